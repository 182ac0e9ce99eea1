// A small voraStreamer subclass for tests and benchmarks: frames are handed in by count;
// the network thread applies queued layouts and sends each frame's blocks (from a test
// image, through the block partition) to the receivers that show them, then ends the
// frame with a control group to every receiver.
#ifndef TEST_STREAMER_H
#define TEST_STREAMER_H

#include <atomic>
#include <memory>

#include "voraStreamer.h"

class voraBlockFrame;
class voraBlockGroup;

class testStreamer : public voraStreamer
{
  public:
    // image: width x height RGB; block size and group size from cfg.
    explicit testStreamer(const streamerConfig& cfg);
    ~testStreamer() override;

    int streamLoop() override;
    int setupBlockPool() override;
    int shutdown() override;

    // Asks the network thread to send n more frames.
    void sendFrames(int n);
    // Frames the network thread has finished.
    int framesSent() const { return sent; }
    // Layouts the network thread has applied.
    int layoutsApplied() const { return applied; }

  private:
    int sendFrame();

    std::unique_ptr<voraBlockFrame> frame;
    std::unique_ptr<voraBlockGroup> pool;
    std::atomic<int> owed{0};
    std::atomic<int> sent{0};
    std::atomic<int> applied{0};
};

#endif
