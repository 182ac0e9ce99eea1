// Pointer queues: the serial queue, the single- and multi-reader rings and the
// random-access buffer. Every state test happens under the queue's own mutex.
#include "voraBuf.h"

#include "voraUtil.h"

voraBuf::voraBuf() {}

voraBuf::~voraBuf() {}

// Base defaults for queues without a blocking mode or separate readers: the flag is accepted
// without effect, and the per-reader calls return null.
int voraBuf::setBlockingFlag(bool) { return 0; }
char* voraBuf::front(int) { return nullptr; }
char* voraBuf::next(int) { return nullptr; }

int voraBuf::initArray(int n)
{
    if (n < 1) {
        vora::printLog("voraBuf::initArray : invalid array length");
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Pointers held before are forgotten, not deleted; the queue does not own what they point to.
    entries.assign(n, nullptr);
    bufLen = n;
    readIdx = writeIdx = count = 0;
    full = false;
    empty = true;
    return 0;
}

char* voraBuf::operator[](int index)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (entries.empty()) {
        vora::printLog("voraBuf::operator[] : buffer is NULL");
        return nullptr;
    }
    if (index < 0 || index >= bufLen) {
        vora::printLog("voraBuf::operator[] : invalid index %d", index);
        return nullptr;
    }
    // index is a raw slot number, independent of the read position; queuedAt is the one that
    // counts from the oldest entry.
    return entries[index];
}

void voraBuf::reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Only the bookkeeping is cleared. The old pointers stay in their slots and can still be
    // reached through operator[] until overwritten.
    count = 0;
    full = false;
    empty = true;
    readIdx = writeIdx = 0;
}

void voraBuf::resetIdx()
{
    std::lock_guard<std::mutex> lock(mutex);
    // count, full and empty keep their values; reset is the call that also empties the queue.
    readIdx = writeIdx = 0;
}

int voraBuf::getCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    return count;
}

char* voraBuf::queuedAt(int i)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (i < 0 || i >= count || bufLen == 0)
        return nullptr;
    // i is counted from the read position and wraps: with 4 slots and readIdx 3, i = 2 is slot 1.
    return entries[(readIdx + i) % bufLen];
}

bool voraBuf::isFull()
{
    std::lock_guard<std::mutex> lock(mutex);
    // A snapshot: another thread can change the state as soon as the mutex is released, so
    // pushBack tests it again itself.
    return full;
}

bool voraBuf::isEmpty()
{
    std::lock_guard<std::mutex> lock(mutex);
    return empty;
}

// Takes no lock; the calling pushBack must hold the mutex. A full or unallocated ring logs the
// caller's text, while a null entry is refused silently, since null is what front returns for
// "nothing there".
int voraBuf::ringStore(char* entry, const char* fullText)
{
    if (full || bufLen == 0) {
        vora::printLog("%s", fullText);
        return 0;
    }
    if (entry == nullptr)
        return 0;
    entries[writeIdx] = entry;
    writeIdx = (writeIdx + 1) % bufLen;
    // Equal indices occur both in a full and in an empty ring, so flags tell them apart. With 3
    // slots, three stores from slot 0 bring writeIdx back to 0, and the ring is full.
    if (writeIdx == readIdx)
        full = true;
    empty = false;
    count++;
    return 1;
}

void voraBuf::ringDrop()
{
    // The caller holds the mutex and has checked that an entry exists; otherwise count would go
    // below 0 and readIdx would pass writeIdx.
    entries[readIdx] = nullptr;
    readIdx = (readIdx + 1) % bufLen;
    if (readIdx == writeIdx)
        empty = true;
    count--;
    full = false;
}

// ---- voraSerialBuf

int voraSerialBuf::pushBack(char* entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (full || bufLen == 0 || entry == nullptr)
        return 0;
    // writeIdx never wraps here. With 4 slots the fourth push sets full, and next does not clear
    // it, so slots are reusable only after reset or initArray.
    entries[writeIdx++] = entry;
    empty = false;
    if (writeIdx >= bufLen)
        full = true;
    count++;
    return 1;
}

char* voraSerialBuf::front()
{
    if (empty)
        return nullptr;
    return entries[readIdx];
}

int voraSerialBuf::next()
{
    if (empty) {
        vora::printLog("voraSerialBuf::next : buffer is empty");
        return 0;
    }
    entries[readIdx++] = nullptr;
    // The reader has caught up with the writer, so nothing is left to read even if free slots
    // remain behind writeIdx.
    if (readIdx >= writeIdx)
        empty = true;
    count--;
    return 1;
}

// ---- voraCircBufSingle

int voraCircBufSingle::setBlockingFlag(bool flag)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Does not wake a reader that is already waiting; releaseLock does that.
    blocking = flag;
    return 0;
}

int voraCircBufSingle::pushBack(char* entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!ringStore(entry, "voraCircBufSingle::pushBack : buffer is full"))
        return 0;
    if (blocking)
        cond.notify_one();
    return 1;
}

char* voraCircBufSingle::front()
{
    std::unique_lock<std::mutex> lock(mutex);
    // wait releases the mutex while sleeping, which lets pushBack in. The loop rechecks the state
    // after spurious wakeups, and ends without an entry once releaseLock has cleared blocking.
    while (blocking && empty)
        cond.wait(lock);
    if (empty)
        return nullptr;
    // The entry stays queued until next is called, so repeated calls return the same pointer.
    return entries[readIdx];
}

int voraCircBufSingle::next()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (empty)
        return 0;
    ringDrop();
    return 1;
}

void voraCircBufSingle::releaseLock()
{
    std::lock_guard<std::mutex> lock(mutex);
    // blocking must be cleared before the wakeup, or the reader would find the ring still empty
    // and go back to sleep. Its front then returns null if nothing is queued.
    blocking = false;
    active = false;
    cond.notify_all();
}

bool voraCircBufSingle::isActive()
{
    std::lock_guard<std::mutex> lock(mutex);
    return active;
}

// ---- voraCircBufMulti

voraCircBufMulti::voraCircBufMulti(bool blockingMode) : blocking(blockingMode) {}

int voraCircBufMulti::setBlockingFlag(bool flag)
{
    std::lock_guard<std::mutex> lock(mutex);
    blocking = flag;
    return 0;
}

int voraCircBufMulti::addReader(int reader)
{
    if (!validReader(reader))
        return -1;
    std::lock_guard<std::mutex> lock(mutex);
    readerState& r = readers[reader];
    // A new reader starts at the oldest entry still in the ring, so it also gets the entries
    // queued before it joined.
    r.readIdx = readIdx;
    r.pending = count;
    r.empty = (count == 0);
    r.active = true;
    // maxReader bounds the loops over readers; it is only ever raised here, and removed readers
    // are skipped by their active flag.
    if (reader > maxReader)
        maxReader = reader;
    return 0;
}

int voraCircBufMulti::removeReader(int reader)
{
    if (!validReader(reader))
        return -1;
    std::lock_guard<std::mutex> lock(mutex);
    readerState& r = readers[reader];
    bool wasEmpty = r.empty;
    // Clearing active ends the wait loop in front, so a reader blocked there wakes up and returns
    // null.
    r.active = false;
    if (blocking && wasEmpty) {
        r.empty = false;
        cond.notify_all();
    }
    return 0;
}

int voraCircBufMulti::distToWriteIdx(int index)
{
    // Takes no lock, so the caller must hold the mutex. Past the wrap, bufLen is added: with 8
    // slots, writeIdx 2 and index 6 give 2 + 8 - 6 = 4.
    if (writeIdx >= index)
        return writeIdx - index;
    return writeIdx + bufLen - index;
}

int voraCircBufMulti::pending(int reader)
{
    if (!validReader(reader))
        return -1;
    std::lock_guard<std::mutex> lock(mutex);
    if (!readers[reader].active)
        return -1;
    return readers[reader].pending;
}

bool voraCircBufMulti::isActiveReader(int reader)
{
    if (!validReader(reader))
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    return readers[reader].active;
}

int voraCircBufMulti::pushBack(char* entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!ringStore(entry, "voraCircBufMulti::pushBack : buffer is full"))
        return 0;
    // An entry is stored once, and each active reader is credited with one more to read; their
    // read indices do not move.
    for (int i = 0; i <= maxReader; i++) {
        if (readers[i].active) {
            readers[i].pending++;
            readers[i].empty = false;
        }
    }
    // All readers wait on one condition variable, so all are woken and each checks its own pending
    // count.
    if (blocking)
        cond.notify_all();
    return 1;
}

char* voraCircBufMulti::front(int reader)
{
    if (!validReader(reader))
        return nullptr;
    std::unique_lock<std::mutex> lock(mutex);
    readerState& r = readers[reader];
    // Waits on this reader's own backlog rather than on the ring being empty, because the ring may
    // still hold entries that only slower readers need.
    while (blocking && r.active && r.pending == 0)
        cond.wait(lock);
    if (!r.active || r.pending == 0)
        return nullptr;
    return entries[r.readIdx];
}

char* voraCircBufMulti::next(int reader)
{
    if (!validReader(reader))
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    readerState& r = readers[reader];
    if (!r.active || r.pending == 0)
        return nullptr;
    r.readIdx = (r.readIdx + 1) % bufLen;
    r.pending--;
    r.empty = (r.pending == 0);
    // The oldest slot is free once no active reader still has it to read, that is once
    // every active reader has fewer entries left than the ring holds.
    int slowest = 0;
    for (int i = 0; i <= maxReader; i++) {
        if (readers[i].active && readers[i].pending > slowest)
            slowest = readers[i].pending;
    }
    // With 3 entries and two readers at 3 pending each, the first reader's step leaves slowest at
    // 3 and returns null. The second brings it to 2, so the oldest slot is dropped and its pointer
    // is returned, telling the caller that no active reader still needs it.
    if (slowest >= count)
        return nullptr;
    char* passed = entries[readIdx];
    ringDrop();
    return passed;
}

int voraCircBufMulti::next()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (count == 0)
        return 0;
    // Drops the ring's oldest entry without consulting or changing the readers' own positions.
    ringDrop();
    return 1;
}

void voraCircBufMulti::releaseLock()
{
    std::lock_guard<std::mutex> lock(mutex);
    blocking = false;
    cond.notify_all();
}

// ---- voraRAB

voraRAB::voraRAB(int n)
{
    if (initArray(n) != 0)
        return;
    // One links array threads two lists through the slots, free and used, with -1 as the end mark.
    // For n = 3 the free list starts as 1, 2, -1, with head 0 and tail 2.
    links.resize(n);
    for (int i = 0; i < n; i++)
        links[i] = i + 1 < n ? i + 1 : -1;
    freeHead = 0;
    freeTail = n - 1;
}

int voraRAB::insert(char* entry)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (freeHead < 0 || bufLen == 0) {
        vora::printLog("voraRAB::insert : buffer is full");
        return 0;
    }
    int slot = freeHead;
    freeHead = links[slot];
    if (freeHead < 0)
        freeTail = -1;
    entries[slot] = entry;
    links[slot] = -1;
    // New slots join the used list at its tail, so walking from getUsedHead with next visits
    // entries in insertion order, whatever their slot numbers.
    if (usedTail >= 0)
        links[usedTail] = slot;
    else
        usedHead = slot;
    usedTail = slot;
    count++;
    empty = false;
    if (freeHead < 0)
        full = true;
    return 1;
}

int voraRAB::next(int& index)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (index < 0 || index >= bufLen) {
        vora::printLog("voraRAB::next : invalid index");
        return 0;
    }
    // Steps to the following slot and still returns 1 at the end of the list, where index becomes
    // -1. Callers have to test index, too; calling again with -1 returns 0.
    index = links[index];
    return 1;
}

int voraRAB::remove(int slot, int prev)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (slot < 0 || slot >= bufLen || usedHead < 0)
        return 0;
    // The head has no predecessor, so prev is ignored for it. For other slots the list is singly
    // linked, and prev must be the slot directly before, which the links test confirms.
    if (slot == usedHead) {
        usedHead = links[slot];
        if (usedHead < 0)
            usedTail = -1;
    } else {
        if (prev < 0 || prev >= bufLen || links[prev] != slot)
            return 0;
        links[prev] = links[slot];
        if (slot == usedTail)
            usedTail = prev;
    }
    entries[slot] = nullptr;
    // The slot's link is cut here, so a walk that removes entries must fetch the following index
    // before calling remove.
    links[slot] = -1;
    if (freeTail >= 0)
        links[freeTail] = slot;
    else
        freeHead = slot;
    // Freed slots go to the tail of the free list, so a slot is reused only after those already
    // free.
    freeTail = slot;
    count--;
    full = false;
    if (count == 0)
        empty = true;
    return 1;
}

int voraRAB::getUsedHead()
{
    std::lock_guard<std::mutex> lock(mutex);
    return usedHead;
}
