// Pointer queues: refusal when full, blocking readers, several readers sharing a ring,
// the random-access buffer's lists, and a writer racing two readers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "voraBuf.h"

namespace
{

// Small integers cast to pointers stand in for queued data; the tests compare them and do not
// dereference them. A ring gets its array, and a shared ring its readers, before the first push.
// Writers take 0 from pushBack as a refusal, while readers pair front, which only looks, with
// next, which moves on. In the blocking tests a second thread sits in front until a push, a
// release or the removal of its reader ends the wait, and it is joined before its results are
// checked.
char* entry(intptr_t n) { return reinterpret_cast<char*>(n); }

TEST(CircBufSingle, RefusesWhenFullAndKeepsOrder)
{
    voraCircBufSingle ring(false);
    ring.initArray(4);
    for (int i = 1; i <= 4; i++)
        ASSERT_EQ(1, ring.pushBack(entry(i)));
    // Four entries fill an array of four, so no slot is given up to tell a full ring from an empty
    // one.
    EXPECT_TRUE(ring.isFull());
    EXPECT_EQ(0, ring.pushBack(entry(5)));
    EXPECT_EQ(entry(1), ring.front());
    EXPECT_EQ(1, ring.next());
    // The one next above freed one slot, so entry 5 now fits; the loop below must still find 2, 3,
    // 4, 5 in that order although the ring has wrapped.
    EXPECT_EQ(1, ring.pushBack(entry(5)));
    for (int i = 2; i <= 5; i++) {
        ASSERT_EQ(entry(i), ring.front());
        ring.next();
    }
    EXPECT_EQ(nullptr, ring.front());
    EXPECT_EQ(0, ring.next());
    // Null is refused even with room, because front uses null to say the ring is empty.
    EXPECT_EQ(0, ring.pushBack(nullptr));
}

TEST(CircBufSingle, BlockingReaderWakesOnPushAndOnRelease)
{
    voraCircBufSingle ring(true);
    ring.initArray(2);
    std::atomic<char*> seen{nullptr};
    std::thread reader([&] { seen = ring.front(); });
    // The push may land before or after the reader reaches front; both orders must deliver entry
    // 7, so no sleep is needed.
    ring.pushBack(entry(7));
    reader.join();
    EXPECT_EQ(entry(7), seen.load());
    // front left entry 7 in place. Without this next the waiter below would get it at once instead
    // of waiting.
    ring.next();

    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        seen = ring.front();
        returned = true;
    });
    ring.releaseLock();
    waiter.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(nullptr, seen.load());
    EXPECT_FALSE(ring.isActive());
}

TEST(CircBufMulti, LastReaderToPassRecyclesTheEntry)
{
    // Both orders are run because recycling must depend on who passes last, not on the reader's
    // number. With first = 0, next(0) gives null and next(1) hands entry 9 back.
    for (int first : {0, 1}) {
        voraCircBufMulti ring(false);
        ring.initArray(4);
        ring.addReader(0);
        ring.addReader(1);
        ring.pushBack(entry(9));
        EXPECT_EQ(entry(9), ring.front(first));
        EXPECT_EQ(nullptr, ring.next(first)) << "first reader " << first;
        EXPECT_EQ(nullptr, ring.front(first));
        EXPECT_EQ(entry(9), ring.next(1 - first)) << "first reader " << first;
        EXPECT_EQ(0, ring.getCount());
    }
}

TEST(CircBufMulti, FullRingDoesNotLookEmptyToTheSlowReader)
{
    // With three entries in three slots the write position is back where the slow reader stands,
    // so comparing positions alone would read as empty.
    voraCircBufMulti ring(false);
    ring.initArray(3);
    ring.addReader(0);
    ring.addReader(1);
    for (int i = 1; i <= 3; i++)
        ASSERT_EQ(1, ring.pushBack(entry(i)));
    EXPECT_TRUE(ring.isFull());
    EXPECT_EQ(0, ring.pushBack(entry(4)));
    // The fast reader passes everything; nothing may be recycled yet.
    for (int i = 1; i <= 3; i++) {
        ASSERT_EQ(entry(i), ring.front(0));
        ASSERT_EQ(nullptr, ring.next(0));
    }
    EXPECT_EQ(3, ring.pending(1));
    for (int i = 1; i <= 3; i++) {
        ASSERT_EQ(entry(i), ring.front(1));
        ASSERT_EQ(entry(i), ring.next(1));
    }
    EXPECT_EQ(0, ring.getCount());
}

TEST(CircBufMulti, RemovedReaderNoLongerHoldsSlotsAndWakes)
{
    voraCircBufMulti ring(true);
    ring.initArray(2);
    ring.addReader(0);
    ring.addReader(3);
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        EXPECT_EQ(nullptr, ring.front(3));
        woke = true;
    });
    ring.removeReader(3);
    waiter.join();
    EXPECT_TRUE(woke);
    ring.pushBack(entry(1));
    // With reader 3 gone, reader 0 is the last to pass, so its next hands the entry back at once.
    EXPECT_EQ(entry(1), ring.next(0));
    EXPECT_EQ(nullptr, ring.next(3));
    EXPECT_EQ(nullptr, ring.front(100));
}

TEST(CircBufMulti, WriterAndTwoReadersUnderLoad)
{
    const int total = 20000;
    voraCircBufMulti ring(true);
    ring.initArray(8);
    ring.addReader(0);
    ring.addReader(1);
    std::vector<std::atomic<int>> recycled(total + 1);
    std::atomic<bool> ordered{true};
    auto read = [&](int reader) {
        for (int expect = 1; expect <= total; expect++) {
            char* e = ring.front(reader);
            if (e != entry(expect))
                ordered = false;
            char* passed = ring.next(reader);
            if (passed != nullptr)
                recycled[reinterpret_cast<intptr_t>(passed)]++;
        }
    };
    std::thread r0(read, 0), r1(read, 1);
    // i moves on only after an accepted push, so a refused entry is offered again and the order
    // holds.
    for (int i = 1; i <= total;) {
        if (ring.pushBack(entry(i)))
            i++;
        else
            std::this_thread::yield();
    }
    r0.join();
    r1.join();
    EXPECT_TRUE(ordered);
    // A count of 0 would be a lost entry, 2 an entry handed back to both readers.
    for (int i = 1; i <= total; i++)
        ASSERT_EQ(1, recycled[i].load()) << "entry " << i;
}

TEST(RAB, RemovedSlotIsReusedAtTheEnd)
{
    voraRAB rab(3);
    ASSERT_EQ(1, rab.insert(entry(0xA)));
    ASSERT_EQ(1, rab.insert(entry(0xB)));
    ASSERT_EQ(1, rab.insert(entry(0xC)));
    EXPECT_EQ(0, rab.insert(entry(0xD)));
    auto walk = [&] {
        std::vector<intptr_t> seen;
        std::vector<int> slots;
        for (int s = rab.getUsedHead(); s >= 0; rab.next(s)) {
            seen.push_back(reinterpret_cast<intptr_t>(rab[s]));
            slots.push_back(s);
        }
        return std::make_pair(seen, slots);
    };
    int head = rab.getUsedHead();
    int b = head;
    rab.next(b);
    // remove takes the slot and the one before it in the used list, here b and head; -1 further
    // down says the slot is the head itself.
    ASSERT_EQ(1, rab.remove(b, head));
    EXPECT_EQ((std::vector<intptr_t>{0xA, 0xC}), walk().first);
    ASSERT_EQ(1, rab.insert(entry(0xD)));
    auto after = walk();
    EXPECT_EQ((std::vector<intptr_t>{0xA, 0xC, 0xD}), after.first);
    EXPECT_EQ(b, after.second.back());
    // Removing the head and then everything leaves both lists consistent.
    ASSERT_EQ(1, rab.remove(rab.getUsedHead(), -1));
    ASSERT_EQ(1, rab.remove(rab.getUsedHead(), -1));
    ASSERT_EQ(1, rab.remove(rab.getUsedHead(), -1));
    EXPECT_EQ(-1, rab.getUsedHead());
    // Three inserts succeed only if all three removed slots went back to the free list.
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(1, rab.insert(entry(i + 1)));
}

TEST(SerialBuf, StaysFullAfterReadsUntilReset)
{
    voraSerialBuf serial;
    serial.initArray(2);
    EXPECT_EQ(1, serial.pushBack(entry(1)));
    EXPECT_EQ(1, serial.pushBack(entry(2)));
    EXPECT_TRUE(serial.isFull());
    EXPECT_EQ(0, serial.pushBack(entry(3)));
    EXPECT_EQ(entry(1), serial.front());
    serial.next();
    serial.next();
    EXPECT_EQ(0, serial.next());
    // Reading does not free room here: after both entries are passed the buffer still refuses a
    // push until reset.
    EXPECT_TRUE(serial.isFull());
    EXPECT_EQ(0, serial.pushBack(entry(3)));
    serial.reset();
    EXPECT_EQ(1, serial.pushBack(entry(3)));
}

TEST(Buf, IndexAndArrayChecks)
{
    voraSerialBuf none;
    EXPECT_EQ(nullptr, none[0]);
    EXPECT_EQ(-1, none.initArray(0));
    none.initArray(2);
    EXPECT_EQ(nullptr, none[2]);
    EXPECT_EQ(nullptr, none[-1]);
}

}  // namespace
