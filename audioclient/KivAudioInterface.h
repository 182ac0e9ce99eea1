// ruv::KivAudioInterface: the clock and source of a registered source's audio. Once per
// period it hands the period's input buffers to one callback; subclasses drive it from JACK
// (JackAudioInterface) or from a timer thread (VirtualAudioInterface).
#ifndef KIV_AUDIO_INTERFACE_H
#define KIV_AUDIO_INTERFACE_H

#include <cstdint>
#include <vector>

namespace ruv
{
// One period: channels, frames, input buffers (or none), output buffers (or none), user
// data; false reports a failure. Runs on the interface's audio thread.
typedef bool (*KivAudioCallback)(unsigned int channels, unsigned int frames, float** inputs, float** outputs,
                                 void* userData);

class KivAudioInterface
{
  public:
    KivAudioInterface(uint32_t numChannels, uint32_t bufferSize, uint32_t sampleRate);
    virtual ~KivAudioInterface();
    KivAudioInterface(const KivAudioInterface&) = delete;
    KivAudioInterface& operator=(const KivAudioInterface&) = delete;

    // Starts delivering periods; false when it cannot.
    virtual bool go() = 0;
    virtual bool stop() = 0;
    // Set before go(): the audio thread reads the pair without a lock.
    bool setAudioCallback(KivAudioCallback newCallback, void* newUserData);

    uint32_t getNumChannels() const { return numChannels; }
    uint32_t getBufferSize() const { return bufferSize; }
    uint32_t getSampleRate() const { return sampleRate; }

  protected:
    uint32_t numChannels;
    uint32_t bufferSize;
    uint32_t sampleRate;
    KivAudioCallback callback = nullptr;
    void* userData = nullptr;
    // One array of bufferSize floats per channel; a period never writes more than that.
    float** inputBuffers;
    float** outputBuffers;

  private:
    std::vector<std::vector<float>> inputStore, outputStore;
    std::vector<float*> inputPointers, outputPointers;
};
}  // namespace ruv

#endif
