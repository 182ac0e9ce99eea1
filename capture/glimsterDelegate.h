// The capture callback of glimster: paces the card's frames to the wall (dropping late ones),
// writes the raw files and puts each frame's audio into the ring. The state the callbacks
// share with the set-up lives in glimsterCapture.
#ifndef VORA_GLIMSTER_DELEGATE_H
#define VORA_GLIMSTER_DELEGATE_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "captureCard.h"
#include "glimsterOptions.h"

class AudioRing;
class tesk;
typedef void (*teskCallback)(tesk*);

// Set up by the main thread before the streams start; afterwards the capture thread owns
// the counters and the main thread reads only what is atomic.
struct glimsterCapture {
    glimsterOptions options;
    double fps = 0;
    cardTimeScale timeScale = 0;
    long width = 0;
    long height = 0;
    tesk* wall = nullptr;
    AudioRing* ring = nullptr;
    int videoFd = -1;
    int audioFd = -1;
    // Called on the capture thread when the -n limit is reached.
    void (*requestStop)() = nullptr;
    // The quit callback handed to processMessages.
    teskCallback quit = nullptr;

    // Capture-thread state.
    uint64_t frameCounter = 0;
    bool skip = false;
    bool started = false;
    cardTimeValue startReference = 0;
    double previousFrameTime = 0;
    // Packed rows for a card whose rows carry padding; sized at set-up.
    std::vector<unsigned char> packed;
    std::atomic<uint64_t> framesShown{0};
    std::atomic<uint64_t> framesDropped{0};
    std::atomic<uint64_t> framesRefused{0};
};

class GlimsterDelegate : public IDeckLinkInputCallback
{
  public:
    explicit GlimsterDelegate(glimsterCapture& capture);

    cardResult QueryInterface(cardInterfaceId iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;
    cardResult VideoInputFormatChanged(uint32_t events, IDeckLinkDisplayMode* mode, uint32_t flags) override;
    cardResult VideoInputFrameArrived(IDeckLinkVideoInputFrame* frame, IDeckLinkAudioInputPacket* audio) override;

  private:
    ~GlimsterDelegate() override = default;
    void videoPart(IDeckLinkVideoInputFrame* frame);
    void showFrame(IDeckLinkVideoInputFrame* frame);
    void audioPart(IDeckLinkAudioInputPacket* audio);

    glimsterCapture& capture;
    // Guards refCount (the card library and the program may add and drop references from
    // different threads).
    std::mutex refMutex;
    int refCount = 0;
};

// The ring's audio callback for the audio manager client: takes one period of the capture's
// channels from the ring (user data is the ring). Returns true.
bool handle_kiv_audio_callback(unsigned int channels, unsigned int frames, float** buffers, void* userData);

#endif
