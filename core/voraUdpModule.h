// Pixel transport over UDP: one TCP control connection per peer carries the
// registration and the port exchange; block groups travel as one datagram each over a
// pair of connected UDP sockets, paced by a sending thread near each flow's need and
// never above the maximum bandwidth.
// Threads: the owner connects (or an accept thread accepts) and sends; the sending thread
// paces the queued groups out; a receiver's reading thread calls recvGrp.
#ifndef VORA_UDP_MODULE_H
#define VORA_UDP_MODULE_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "streamFlowData.h"
#include "streamProtocol.h"

class voraUdpModule : public streamProtocol
{
  public:
    voraUdpModule();
    ~voraUdpModule() override;

    // 0, or -1 when the listener cannot be made, the mode is unknown, or a group cannot
    // fit one datagram.
    int init(voraStreamMode streamMode, int listenPort, const voraNwConfig& settings);

    int setupBlockPool(voraBlockPool* pool, int index) override;
    int setFrameSize(int index, int bytes) override;
    int setFrameRate(double fps, int index) override;
    int close(int index, int closeMode) override;
    int checkConnections(char* buf, unsigned flags, int bufSize) override;
    // A sender's block and group sizes (nwCfg) are read here only, on the connecting
    // thread: a sender shared by several streamers may change them between connects.
    int connect(const char* address, const char* registration) override;
    int send(int index, voraBlock* block, unsigned flags) override;
    int sendpixelonly(int index, voraBlockFrame* frame) override;
    int recv(int index, voraBlock* block, unsigned flags) override;
    int sendControl(int index, int frame, int configID) override;
    // Adds the block to the flow's group and queues the group when full; the block's bytes.
    // A flow that failed keeps the block in its filling group and gives -1: dropReceiver
    // then gives it back with the rest. A dropped receiver takes nothing.
    int sendGrp(int index, voraPixelBlock* block, int configID) override;
    int recvGrp(int index, voraBlockGroup* group) override;
    int flush(int index, int configID) override;
    int getRcvSockFd(int index) override;
    int close() override;
    // Also frees the sender's data socket.
    int release(int index) override;
    // Stops the flow, waits (bounded) until the sending thread has given its queued groups
    // back, gives back the blocks of its filling group and frees both descriptors; 0, or -1
    // when index names no receiver.
    int dropReceiver(int index) override;
    // True once a closed sender flow has handed every queued group back to its block pool,
    // so that the pool may go; also true for an index that names no flow.
    bool isDrained(int index);

    // Pacing figures for reports: microseconds per packet, interval, packets per interval.
    double getUsPerPacket() const { return usPerPacket.load(); }
    double getIntervalLength() const { return intervalLength.load(); }
    double getQuota() const { return quota.load(); }
    // Bytes of the largest group this transport's sizes make (header included).
    static long datagramBytes(int blockBytes, int groupBytes);

    std::vector<int> udpSendSockets;
    std::vector<int> udpRcvSockets;

  private:
    static void* sendingThread(void* self);
    void sendLoop();
    int startThread();
    bool checkGroupSizes(const char* who);
    streamFlowData* flowAt(int index);
    // The active flow with a group for sendGrp (withBlock: block is checked too) and flush;
    // null, after a log line for a bad index, a missing block or no group transfer.
    streamFlowData* groupFlow(int index, const voraPixelBlock* block, bool withBlock);
    // Queues the flow's current group with its stamps and wakes the sending thread.
    int queueGroup(streamFlowData* flow, int frame, int configID);
    int bindUdpSocket(int& udpPort);
    void drainFlow(streamFlowData* flow);
    void recycleGroup(streamFlowData* flow, voraBlockGroup* group);
    // Sends one group; false when the flow has to stop.
    bool sendOne(int flowIndex, streamFlowData* flow, voraBlockGroup* group, double& packets);

    std::vector<std::unique_ptr<streamFlowData>> flows;
    std::vector<streamFlowData*> passFlows;
    bool waitingForFlow = true;
    bool idle = true;
    std::atomic<bool> stopping{false};
    bool threadStarted = false;
    pthread_t sendThread{};
    // Guards flows, waitingForFlow and idle (the threads that connect or accept and the
    // caller's sends against the sending thread). The sending thread waits on startCond for
    // the first flow and on dataCond for a queued group.
    std::mutex flowMutex;
    std::condition_variable startCond;
    std::condition_variable dataCond;
    // Guards the returns of blocks to the flows' pools (the sending thread's recycling
    // against a dropReceiver on the caller's thread): a pool's use counts are plain.
    std::mutex poolMutex;
    std::atomic<double> usPerPacket{0.0};
    std::atomic<double> intervalLength{0.0};
    std::atomic<double> quota{0.0};
};

#endif
