// The bridge's re-streamer: sends the part of an application's frames that this bridge node
// holds to the display nodes of one wall, straight from the instance's block buffer (one
// reader among the instance's re-streamers), through the node's one sending UDP transport.
#ifndef BRIDGE_STREAMER_H
#define BRIDGE_STREAMER_H

#include <atomic>
#include <cstdint>

#include "rcvSharedData.h"
#include "voraStreamer.h"

class voraBlockBuf;
class voraPixelBlock;

// Threads: the main thread creates it, queues layouts, connects and shuts it down; the
// network thread reads frames and sends; the performance thread takes the counters.
class bridgeStreamer : public voraStreamer
{
  public:
    // Registers as a reader of buffer (settings.readerID); the node's transport comes from
    // shared.
    bridgeStreamer(const streamerConfig& settings, voraBlockBuf* buffer, bridgeSharedData* shared);
    ~bridgeStreamer() override;

    // Queues a wall's layout (30009): for this node alone, or through the instance's sync
    // group from the master's re-streamer so that every node switches at one frame. 0.
    int storeStreamConfig(const char* text);
    // Connects to the wall's display nodes from its receiver list (30101, or 30109 with a
    // port per receiver) and starts the network thread; 0, or -1.
    int initNetworks(char* list, bool withPorts) override;
    // Gives the transport the block buffer as the pool of this streamer's receivers.
    int setupBlockPool() override;
    // Sends one block to every receiver of this wall that shows it; 0, or -1.
    int sendPixelBlock(voraPixelBlock* block);
    // Control groups: kind 0 to all receivers, 1 to those served this frame, 2 to the others.
    int sendControlBlock(int kind);
    // Sends one frame, ended by the buffer's end-of-frame group; the blocks sent, or -1.
    int streamPixelData();
    int streamLoop() override;
    // Stops the network thread and closes this streamer's receivers. 0.
    int shutdown() override;

    // Bytes and frames sent since the last take, for the performance reports.
    uint64_t takeBytes() { return bytesCount.exchange(0); }
    int takeFrames() { return frameCount.exchange(0); }
    // True once the network thread has stopped (a failed send ends it).
    bool hasStopped() const { return !running.load(); }

  private:
    void applyQueuedLayout();
    bool usesSync() const;

    voraBlockBuf* blockBuf;
    bridgeSharedData* shared;
    int frameNumber = 0;
    bool firstFrame = true;
    int updateType = 2;
    std::atomic<uint64_t> bytesCount{0};
    std::atomic<int> frameCount{0};
    bool closed = false;
};

#endif
