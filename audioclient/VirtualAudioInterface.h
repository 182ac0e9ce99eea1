// ruv::VirtualAudioInterface: an audio interface without a sound device; its own thread
// delivers one period without input buffers per buffer-size frames of elapsed time.
#ifndef VIRTUAL_AUDIO_INTERFACE_H
#define VIRTUAL_AUDIO_INTERFACE_H

#include "KivAudioInterface.h"

#include <QThread>

#include <atomic>

namespace ruv
{
class VirtualAudioInterface : public KivAudioInterface, public QThread
{
  public:
    VirtualAudioInterface(uint32_t numChannels, uint32_t bufferSize, uint32_t sampleRate);
    ~VirtualAudioInterface() override;

    // Starts the thread; true.
    bool go() override;
    // Sets the stop flag and waits for the thread; true (at once the second time).
    bool stop() override;
    int64_t framesDelivered() const { return frames.load(); }

  protected:
    void run() override;

  private:
    double periodMs;
    std::atomic<int64_t> frames{0};
    // Written by stop, read by the thread: the only state the two share.
    std::atomic<bool> stopRequested{false};
};
}  // namespace ruv

#endif
