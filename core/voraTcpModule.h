// Pixel transport over one TCP connection per peer: block groups with one gather write,
// each connection written by a thread of its own, single blocks, and whole frames without
// headers.
// Threads: the owner connects, queues groups and closes; each connection's sender thread
// writes its groups; a receiver's accept thread calls checkConnections.
#ifndef VORA_TCP_MODULE_H
#define VORA_TCP_MODULE_H

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "streamProtocol.h"

class voraTcpModule : public streamProtocol
{
  public:
    voraTcpModule();
    ~voraTcpModule() override;

    // 0, or 1 when the listener cannot be made or the mode is unknown.
    int init(voraStreamMode streamMode, int listenPort, const voraNwConfig& settings);

    int setupBlockPool(voraBlockPool* pool, int index) override;
    int checkConnections(char* buf, unsigned flags, int bufSize) override;
    int connect(const char* address, const char* registration) override;
    int send(int index, voraBlock* block, unsigned flags) override;
    // Sends the frame's pixels in pieces of at most groupSize bytes; the bytes sent.
    int sendpixelonly(int index, voraBlockFrame* frame) override;
    int recv(int index, voraBlock* block, unsigned flags) override;
    // Queues the partly filled group and the end-of-frame header behind the blocks
    // handed on; their bytes, or -1 once a write on the connection has failed.
    int sendControl(int index, int frame, int configID) override;
    // Adds the block to the receiver's group; a full group is handed to the connection's
    // thread and its bytes returned. -1 once a write on the connection has failed.
    int sendGrp(int index, voraPixelBlock* block, int configID) override;
    int recvGrp(int index, voraBlockGroup* group) override;
    // Hands on the partly filled group and waits until the connection has written
    // everything; the bytes of that group, or -1 when a write failed.
    int flush(int index, int configID) override;
    // Each connection's thread copies its blocks' pixels just before it writes them, so
    // the copies of a frame run on all connections at once.
    bool makesDeferredCopies() const override { return true; }
    int getRcvSockFd(int index) override;
    using streamProtocol::close;
    int close() override;
    // Stops the connection's thread (groups still queued are not written), gives their
    // blocks back and closes the socket; the index stays taken.
    int dropReceiver(int index) override;

  private:
    struct groupSender;

    groupSender* senderAt(int index);
    // The sender of a connection with groups; null, with a log line, for a bad index.
    groupSender* groupedSender(int index);
    int handOn(groupSender* sender, int frame, int configID);
    int waitIdle(groupSender* sender);
    void runSender(groupSender* sender, int index);
    void returnGroupBlocks(voraBlockGroup* group);
    void stopSenders();

    // Set again by the streamer's thread when it connects a receiver while the
    // connections' threads return blocks to it.
    std::atomic<voraBlockPool*> blockPool{nullptr};
    // Guards the use counts of blocks that two connections share (the sender threads
    // returning blocks to blockPool against each other).
    std::mutex poolMutex;
    std::vector<std::unique_ptr<groupSender>> senders;
};

#endif
