// Flow queue and sliding window of the UDP pacing.
#include "streamFlowData.h"

#include <cmath>

// Keeps a ring of the last windowSize intervals with their totals, and turns the frame at the head
// of the queue into a packet rate. insertWindow closes an interval: it moves intervalPackets into
// the oldest slot and restarts the count at zero. Without queue bytes, queue and curGroup stay
// null and the rate is 0.
streamFlowData::streamFlowData(int windowLength, int queueBytes, int groupBytes, int blockBytes)
    : windowSize(windowLength > 0 ? windowLength : 1)
{
    window.assign(windowSize, windowEntry{});
    if (queueBytes > 0) {
        queue.reset(new voraBlockBuf(queueBytes, groupBytes, blockBytes, 0));
        curGroup = queue->getFreeBlocks();
    }
}

void streamFlowData::insertWindow(double sendTime, double elapsed)
{
    window[windowPos] = windowEntry{sendTime, elapsed, intervalPackets};
    intervalPackets = 0.0;
    if (++windowPos >= windowSize)
        windowPos = 0;
    // Summed afresh, so an emptied window reads exactly zero.
    windowPackets = windowElapsed = windowSend = 0.0;
    for (const windowEntry& e : window) {
        windowPackets += e.packetCount;
        windowElapsed += e.elapsedTime;
        windowSend += e.sendTime;
    }
}

double streamFlowData::getPacketRate(int mtu)
{
    if (!queue || mtu <= 0)
        return 0.0;
    voraBlockGroup* next = queue->front();
    if (next == nullptr)
        return 0.0;
    double needed = std::ceil((double)next->frameSize / mtu);
    // A frame of 10000 bytes at mtu 1450 needs 7 packets; at 30 frames per second that is 210 /
    // 1000000 = 0.00021 per microsecond.
    return needed * frameRate.load() / 1000000.0;
}
