// One sending flow of the UDP transport: the groups queued for one receiver and the
// sliding window of what the pacing thread sent it over the last intervals.
#ifndef STREAM_FLOW_DATA_H
#define STREAM_FLOW_DATA_H

#include <atomic>
#include <memory>
#include <vector>

#include "voraBlockBuf.h"

struct windowEntry {
    double sendTime = 0.0;     // microseconds of the interval spent sending
    double elapsedTime = 0.0;  // microseconds the interval lasted
    double packetCount = 0.0;  // packets of mtu bytes sent in it
};

class streamFlowData
{
  public:
    // Without a queue size the flow only keeps a window (the transport's own window).
    streamFlowData(int windowLength, int queueBytes, int groupBytes, int blockBytes);

    // Moves the window on by one interval.
    void insertWindow(double sendTime, double elapsed);
    // Packets per microsecond the flow's frames need at its frame rate.
    double getPacketRate(int mtu);

    std::vector<windowEntry> window;
    int windowSize;
    int windowPos = 0;
    double windowPackets = 0.0;
    double windowElapsed = 0.0;
    double windowSend = 0.0;
    std::atomic<double> frameRate{1.0};
    std::atomic<int> frameSize{0};
    double intervalPackets = 0.0;
    std::atomic<bool> active{true};
    // Set by the sending thread once an inactive flow's queue went back to its pool.
    std::atomic<bool> closed{false};
    voraBlockGroup* curGroup = nullptr;
    std::unique_ptr<voraBlockBuf> queue;
    std::atomic<voraBlockPool*> blockPool{nullptr};
    int udpSocket = -1;
};

#endif
