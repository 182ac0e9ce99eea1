// Slave side of frame synchronisation: sends frame updates to a voraSyncServer or the
// display-wall barrier server and receives their releases, either through a reader
// thread that sorts them into one ring per group or by direct reads.
#ifndef VORA_SYNC_CLIENT_H
#define VORA_SYNC_CLIENT_H

#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include <mutex>
#include <utility>
#include <vector>

#include "voraBuf.h"
#include "voraSyncTypes.h"

class voraSyncClient
{
  public:
    // Entries of one group's release ring.
    static const int RING_SIZE = 64;
    // Largest text a release may attach; a longer announcement is a broken stream.
    static const int MAX_ATTACHED_TEXT = 1 << 20;

    explicit voraSyncClient(int syncLevel);
    ~voraSyncClient();
    voraSyncClient(const voraSyncClient&) = delete;
    voraSyncClient& operator=(const voraSyncClient&) = delete;

    // Dotted IPv4 address; up to 50 attempts 1 s apart; sends id as the greeting unless
    // it is -1. 0 or -1.
    int connectToServer(const char* address, int port, int id);
    // Level 2 only: the swap-barrier connection, greeting included. 0 or -1.
    int connectToBarrierServer(const char* address, int port, int id);

    // Creates the group's ring; the first group starts the reader thread. 0 or -1.
    int addSyncGroup(int groupID);
    int removeSyncGroup(int groupID);

    // Writes one update text in 1280 bytes on the data connection; 0 or -1. The newest
    // update of each window to a barrier server is sent again after a reconnection, so
    // that a new master learns where every node is.
    int sendSlaveUpdate(int frame, int group, int argument, int type, int extra);
    int sendSlaveUpdateToBBS(int frame, int group, int argument, int type, int extra);
    // The window is gone at this node: its last update is not sent again.
    void forgetWindow(int group);

    // Next release of the group, waiting for it; null for an unknown group or at
    // shutdown. The caller frees the record and its text.
    syncMsg* waitForSync(int groupID);

    // Direct reads, for a client without groups.
    // One release: its frame, and a new text (caller frees with delete[]) when one is
    // attached; -1 when the master is lost.
    int waitForSyncData(char*& text);
    // The first 4 waiting bytes as an integer, without consuming them; waits until all
    // 4 are there; -1 when the connection ends first.
    int waitForSyncPeek();
    // Reads exactly length bytes (1280 at level -1 or for length <= 0); 0 or -1.
    int waitForSync(char* buffer, int length);
    // One whole phase-1 release into buffer: its length is peeked and checked against
    // the format and bufLen before anything after it is read. The length, or -1 (a
    // malformed release also closes the connection, which can no longer be framed).
    int waitForRelease(char* buffer, int bufLen);
    // 1 when a 1280-byte message was waiting and is now in buffer, 0 when none, -1.
    int checkSync(char* buffer);

    // Barrier entry "argument id" in 1280 bytes; the bytes written, or -1.
    int sendRefreshBarrier(int argument);
    // One 1280-byte barrier release; with nonBlocking, -1 at once when none is waiting.
    // The bytes read, 0 when the server closed, -1.
    int recvRefreshBarrier(bool nonBlocking);

    // Checks a phase-1 length against the format (4 + 8 x pairs) and a buffer size.
    static bool validReleaseLength(int length, int bufLen);
    // Reads the (window, frame) pairs of a whole phase-1 release, skipping unfilled
    // pairs (-1, -1); false when the message does not hold what its length says.
    static bool parseRelease(const char* msg, int len, std::vector<std::pair<int, int>>& pairs);
    // Reads a release header "group frame length ..." (a text within 1280 bytes); false
    // when malformed or the length is out of range.
    static bool parseReleaseHeader(const char* msg, int& group, int& frame, int& length);

    // After a lost master: connects both connections again to the same address, ports
    // and greeting, waiting 250 ms after a failed attempt and twice as long after each
    // further one, at most 2 s, until it succeeds or the client is stopping (wake). The
    // descriptors keep their numbers, so other threads go on using them. 0, or -1 when
    // stopping or when the client never connected.
    int reconnect();
    // Counts the reconnections; a change tells barrier users that entries of the old
    // connection will never be released.
    int getGeneration() const { return generation; }

    // Wakes every read waiting on the connections and marks the client stopping; the
    // owner calls it before joining the threads that read from it.
    void wake();
    int getSyncLevel() const { return syncLevel; }
    bool isStopping() const { return stopping; }

    // Second value of barrier entries; set by the owner.
    int id = 0;

  private:
    static void* readerThread(void* arg);
    int readSyncMsg();
    int connectWithRetry(int& fd, const char* address, int port, int id, const char* who);
    voraCircBufSingle* findRing(int groupID);

    // One connect and greeting on a new socket; the socket, or -1.
    int connectOnce(int port);
    int syncLevel;
    // Where the connections went, for reconnect.
    sockaddr_in serverAddr{};
    int dataPort = -1;
    int barrierPort = -1;
    int greetingID = -1;
    std::atomic<int> generation{0};
    // Windows whose newest barrier-server update is kept for a new master.
    static const size_t MAX_KEPT_UPDATES = 4096;
    std::map<int, std::string> lastUpdates;
    // Guards lastUpdates and keeps whole updates apart on the data connection (the
    // node's main thread against the reconnecting reader thread).
    std::mutex updateMutex;
    int sock = -1;
    int barrierSock = -1;
    int maxGroupID = -1;
    std::vector<voraCircBufSingle*> rings;
    // Rings removed while a waiter may still sit in them; freed at destruction.
    std::vector<voraCircBufSingle*> retiredRings;
    // Guards rings, retiredRings, maxGroupID and threadStarted (the owner adding or removing
    // groups against the reader thread and the waiters looking a ring up).
    std::mutex ringMutex;
    pthread_t thread{};
    bool threadStarted = false;
    std::atomic<bool> stopping{false};
};

#endif
