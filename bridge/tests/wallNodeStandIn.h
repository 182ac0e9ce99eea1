// A wall's display node as far as its pixel stream goes, for the bridge's tests: a UDP
// receiving transport on a free port, the real pixel receiver into a block buffer, and a
// reader that records every block it gets per frame and checks its pixel bytes.
#ifndef WALL_NODE_STAND_IN_H
#define WALL_NODE_STAND_IN_H

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "rcvSharedData.h"
#include "voraBlockBuf.h"
#include "voraPixelReceiver.h"
#include "voraUdpModule.h"

class wallNodeStandIn
{
  public:
    // Listens for senders (one per bridge node that streams to it) on udpPort (a free port
    // when 0); blocks of blockBytes in groups of groupBytes.
    wallNodeStandIn(int blockBytes, int groupBytes, int senders = 1, int udpPort = 0);
    ~wallNodeStandIn();

    // The port to name in a receiver list with ports (the transport adds one).
    int listPort() const { return port - 1; }
    bool ok() const { return port > 0; }
    // The sender's registration text, once it has connected; "" after the time.
    std::string waitForRegistration(int timeoutMs);
    // True once frame has ended here.
    bool waitForFrame(int frame, int timeoutMs);
    // Block ids received in a frame.
    std::set<int> blocksOf(int frame);
    // Blocks whose pixel bytes were not (block id & 0xff) throughout.
    int damagedBlocks() const { return damaged.load(); }

    // For throughput runs: keeps no block lists and checks no pixels, only counts; a frame
    // is complete when it ended with blocksPerFrame blocks.
    void setCounting(int blocksPerFrame) { countOnly = blocksPerFrame; }
    long framesEnded() const { return endedCount.load(); }
    long framesComplete() const { return completeCount.load(); }
    long long blocksReceived() const { return blockCount.load(); }

  private:
    void acceptAndRead();

    int blockBytes;
    int senders;
    int port = 0;
    rcvSharedData shared;
    std::unique_ptr<voraUdpModule> transport;
    std::unique_ptr<voraBlockBuf> blockBuf;
    std::unique_ptr<voraPixelReceiver> receiver;
    std::atomic<bool> stopping{false};
    std::atomic<int> damaged{0};
    std::atomic<int> countOnly{0};
    std::atomic<long> endedCount{0}, completeCount{0};
    std::atomic<long long> blockCount{0};
    // Guards registration, frames and ended (reader thread against the test).
    std::mutex lock;
    std::string registration;
    std::map<int, std::set<int>> frames;
    std::set<int> ended;
    std::thread reader;
};

#endif
