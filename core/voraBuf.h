// Pointer queues through which blocks, block groups and sync messages pass between a
// network thread and its consumers. Each queue has one mutex and one condition; a full
// queue refuses a new entry instead of blocking its writer.
#ifndef VORA_BUF_H
#define VORA_BUF_H

#include <condition_variable>
#include <mutex>
#include <vector>

// Abstract queue of entry pointers with a fixed number of slots made by initArray.
class voraBuf
{
  public:
    voraBuf();
    virtual ~voraBuf();
    voraBuf(const voraBuf&) = delete;
    voraBuf& operator=(const voraBuf&) = delete;

    virtual int setBlockingFlag(bool flag);
    // 1 when the entry was queued, 0 when refused (full queue or null entry).
    virtual int pushBack(char* entry) = 0;
    virtual char* front() = 0;
    virtual int next() = 0;
    virtual char* front(int reader);
    virtual char* next(int reader);
    virtual void releaseLock() = 0;

    // Makes n empty slots; n below 1 makes none.
    int initArray(int n);
    char* operator[](int index);
    void reset();
    void resetIdx();

    int getCount();
    int getLen() const { return bufLen; }
    // The i-th entry counted from the read position; null past the last one.
    char* queuedAt(int i);
    bool isFull();
    bool isEmpty();

  protected:
    // Ring steps, called with the mutex held: store at the write position (1, or 0 with
    // fullText logged when full, or for a null entry), and drop the entry at the read
    // position.
    int ringStore(char* entry, const char* fullText);
    void ringDrop();

    int readIdx = 0;
    int writeIdx = 0;
    int count = 0;
    int bufLen = 0;
    std::vector<char*> entries;
    // Guards the ring and its flags (the queue's writer against its reader or readers);
    // readers of a blocking queue wait on cond for an entry.
    std::mutex mutex;
    std::condition_variable cond;
    bool full = false;
    bool empty = true;
};

// Linear queue: fills once from slot 0 to the last and is emptied only by reset.
// One thread at a time fills and drains it, so front and next take no lock.
class voraSerialBuf : public voraBuf
{
  public:
    int pushBack(char* entry) override;
    char* front() override;
    int next() override;
    void releaseLock() override {}
};

// Ring with one reader; in blocking mode the reader sleeps in front while it is empty.
class voraCircBufSingle : public voraBuf
{
  public:
    explicit voraCircBufSingle(bool blockingMode = false) : blocking(blockingMode) {}
    int setBlockingFlag(bool flag) override;
    int pushBack(char* entry) override;
    char* front() override;
    int next() override;
    // Wakes a reader waiting in front; used at shutdown.
    void releaseLock() override;
    bool isActive();

    int ringID = 0;

  private:
    bool blocking;
    bool active = true;
};

// Ring shared by up to 100 readers; a slot is freed when the slowest active reader has
// passed it. Each reader counts the entries it has still to read, so a full ring never
// looks empty to its slowest reader.
class voraCircBufMulti : public voraBuf
{
  public:
    static constexpr int MAX_READERS = 100;

    explicit voraCircBufMulti(bool blockingMode = false);
    int setBlockingFlag(bool flag) override;
    int pushBack(char* entry) override;
    // The queue-level front returns null: entries are read through a reader.
    char* front() override { return nullptr; }
    int next() override;
    char* front(int reader) override;
    // Advances the reader; returns the entry that the slowest reader has now passed
    // (the caller may recycle it), else null.
    char* next(int reader) override;
    void releaseLock() override;

    int addReader(int reader);
    int removeReader(int reader);
    int distToWriteIdx(int index);
    // Entries the reader has still to read; -1 for an unknown or inactive reader.
    int pending(int reader);
    bool isActiveReader(int reader);

  private:
    struct readerState {
        int readIdx = 0;
        int pending = 0;
        bool empty = true;
        bool active = false;
    };
    bool validReader(int reader) const { return reader >= 0 && reader < MAX_READERS; }

    bool blocking;
    int maxReader = -1;
    readerState readers[MAX_READERS];
};

// Random-access buffer: entries stay in their slots until removed in any order; the
// used slots form one list and the free slots another. Its next walks slots by
// reference, so the reader form of the base stays hidden on purpose.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Woverloaded-virtual"
#endif
class voraRAB : public voraBuf
{
  public:
    explicit voraRAB(int n);
    int pushBack(char*) override { return 0; }
    char* front() override { return nullptr; }
    int next() override { return 0; }
    void releaseLock() override {}

    // 1 when stored, 0 when no slot is free.
    int insert(char* entry);
    // Moves index to the next slot of its list.
    int next(int& index);
    // Unlinks slot from the used list; prev is the used slot before it (-1 for the head).
    int remove(int slot, int prev);
    int getUsedHead();

  private:
    std::vector<int> links;
    int usedHead = -1;
    int usedTail = -1;
    int freeHead = 0;
    int freeTail = -1;
};
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#endif
