// Event queue and events of the receiving processes: order of front and back posts, texts,
// blocking take, shutdown wake-up and many posting threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rcvSharedData.h"
#include "voraEventQueue.h"
#include "voraTcpModule.h"
#include "voraUtil.h"

namespace
{

// Posts a script of events ('b' back, 'f' front, '-' take one), tagging each with its
// position; returns the tags in the order they come out when the queue is drained.
std::string runScript(const std::string& script)
{
    voraEventQueue queue;
    std::string taken;
    char tag = 'a';
    for (char step : script) {
        if (step == '-') {
            voraEvent* event = queue.getEvent();
            taken += event->eventMsg;
            delete event;
            continue;
        }
        char text[2] = {tag++, '\0'};
        voraEvent* event = new voraEvent(step == 'f' ? EVENT_SYNC : EVENT_MESSAGE, text, nullptr);
        if (step == 'f')
            queue.sendEventToFront(event);
        else
            queue.sendEvent(event);
    }
    while (queue.size() > 0) {
        voraEvent* event = queue.getEvent();
        taken += event->eventMsg;
        delete event;
    }
    return taken;
}

TEST(voraEventQueue, FrontPostsOvertakeWorkButKeepTheirOwnOrder)
{
    struct Case {
        const char* script;
        const char* order;
    } cases[] = {
        {"bbbf", "dabc"},        // one release overtakes three waiting events
        {"bbff", "cdab"},        // two waiting releases come oldest first
        {"fbfb", "acbd"},        // a later release still goes ahead of earlier work
        {"bff-f-bb", "bcdaef"},  // taking a release shortens the front section
        {"f-bf", "acb"},         // an empty front section starts again at the head
    };
    for (const Case& c : cases)
        EXPECT_EQ(runScript(c.script), c.order) << c.script;
}

TEST(voraEventQueue, EventTexts)
{
    voraEventQueue queue;
    queue.sendEvent(EVENT_FRAME_READY, -42, nullptr);
    queue.sendEvent(EVENT_FRAME_READY, 2147483647, nullptr);
    queue.sendEvent(EVENT_REFRESH, (const char*)nullptr, nullptr);
    std::string longText(3000, 'x');
    int marker = 7;
    queue.sendEvent(EVENT_STREAM_CONNECTION, longText.c_str(), &marker);

    const char* expected[] = {"-42", "2147483647", "", nullptr};
    for (const char* text : expected) {
        voraEvent* event = queue.getEvent();
        if (text != nullptr) {
            EXPECT_STREQ(event->eventMsg, text);
            EXPECT_EQ(event->param, nullptr);
        } else {
            EXPECT_EQ(strlen(event->eventMsg), (size_t)VORA_EVENT_MSG_SIZE - 1);
            EXPECT_EQ(event->param, &marker);
            EXPECT_EQ(event->eventType, EVENT_STREAM_CONNECTION);
        }
        EXPECT_EQ(event->length, 0);
        delete event;
    }
    EXPECT_EQ(queue.sendEvent(nullptr), -1);
    EXPECT_EQ(queue.sendEventToFront(nullptr), -1);
}

TEST(voraEventQueue, TakeBlocksUntilPostAndReleaseWakesAtShutdown)
{
    voraEventQueue queue;
    std::atomic<int> taken{0};
    std::atomic<bool> sawNull{false};
    std::thread taker([&] {
        for (;;) {
            voraEvent* event = queue.getEvent();
            if (event == nullptr) {
                sawNull = true;
                return;
            }
            delete event;
            taken++;
        }
    });
    vora::usleep(50000);
    EXPECT_EQ(taken.load(), 0);
    queue.sendEvent(EVENT_REFRESH, 0, nullptr);
    while (taken.load() == 0)
        vora::usleep(1000);
    queue.releaseLock();
    taker.join();
    EXPECT_TRUE(sawNull.load());
    EXPECT_EQ(taken.load(), 1);

    // After release, what is still queued is handed out, then null comes at once.
    queue.sendEvent(EVENT_REFRESH, 1, nullptr);
    voraEvent* last = queue.getEvent();
    ASSERT_NE(last, nullptr);
    delete last;
    EXPECT_EQ(queue.getEvent(), nullptr);
    // Left in the queue: its destructor deletes it (the leak checker watches).
    queue.sendEvent(EVENT_REFRESH, 2, nullptr);
}

TEST(voraEventQueue, ManyProducersLoseNothingAndKeepEachPostersOrder)
{
    const int producers = 6;
    const int perProducer = 4000;
    voraEventQueue queue;
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; p++) {
        threads.emplace_back([&queue, p] {
            for (int i = 0; i < perProducer; i++) {
                char text[32];
                snprintf(text, sizeof(text), "%d %d", p, i);
                // Producer 0 plays the sync thread and posts to the front.
                voraEvent* event = new voraEvent(p == 0 ? EVENT_SYNC : EVENT_MESSAGE, text, nullptr);
                if (p == 0)
                    queue.sendEventToFront(event);
                else
                    queue.sendEvent(event);
            }
        });
    }
    std::vector<int> nextSeq(producers, 0);
    bool ordered = true;
    for (int n = 0; n < producers * perProducer; n++) {
        voraEvent* event = queue.getEvent();
        int p = -1, i = -1;
        ASSERT_EQ(sscanf(event->eventMsg, "%d %d", &p, &i), 2);
        ASSERT_TRUE(p >= 0 && p < producers);
        if (i != nextSeq[p])
            ordered = false;
        nextSeq[p] = i + 1;
        delete event;
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(queue.size(), 0);
    for (int p = 0; p < producers; p++)
        EXPECT_EQ(nextSeq[p], perProducer);
}

TEST(voraSyncEvent, ReleaseTravelsInItsOwnCheckedBuffer)
{
    // A release longer than the fixed text fits its own buffer.
    std::string release(4000, '7');
    voraSyncEvent* event = new voraSyncEvent(EVENT_SYNC, (int)release.size(), nullptr);
    EXPECT_EQ(event->length, 4000);
    EXPECT_EQ(event->setMsg(release.c_str()), 4000);
    EXPECT_EQ(std::string(event->data), release);
    EXPECT_STREQ(event->eventMsg, "");

    EXPECT_EQ(event->setMsg((release + "8").c_str()), -1);  // one character too many
    EXPECT_EQ(event->length, 4000);
    EXPECT_EQ(event->setMsg(""), -1);
    EXPECT_EQ(event->setMsg(nullptr), -1);

    int pairs[4] = {3, 10, 4, 0};  // binary release with zero bytes inside
    EXPECT_EQ(event->setData(pairs, sizeof(pairs)), (int)sizeof(pairs));
    EXPECT_EQ(memcmp(event->data, pairs, sizeof(pairs)), 0);
    EXPECT_EQ(event->setData(pairs, 4001), -1);
    EXPECT_EQ(event->setData(pairs, 0), -1);

    // Deleted through the queue's type, as the main loop does.
    voraEventQueue queue;
    queue.sendEventToFront(event);
    voraEvent* taken = queue.getEvent();
    EXPECT_EQ(taken->eventType, EVENT_SYNC);
    delete taken;

    voraSyncEvent empty(EVENT_SYNC, 0, nullptr);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.setMsg("1 2"), -1);
    EXPECT_EQ(empty.setData(pairs, 4), -1);
}

TEST(rcvSharedData, DefaultsAndOwnQueue)
{
    dispSharedData display;
    EXPECT_EQ(display.nodeID, -1);
    EXPECT_EQ(display.bufSize, 8388608);
    ASSERT_NE(display.eventQueue, nullptr);
    EXPECT_EQ(display.syncClient, nullptr);
    EXPECT_EQ(display.context, nullptr);
    display.eventQueue->sendEvent(EVENT_REFRESH, 0, nullptr);  // freed with the record

    bridgeSharedData bridge;
    EXPECT_EQ(bridge.sendNwObj, nullptr);
    EXPECT_EQ(bridge.msgInf, nullptr);
    EXPECT_FALSE(bridge.frameDrop);
    EXPECT_NE(bridge.eventQueue, display.eventQueue);
    bridge.sendNwObj = new voraTcpModule();  // owned: the leak checker sees it go with the record
}

}  // namespace
