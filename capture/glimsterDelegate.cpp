// glimster's input callback and the audio ring's period callback.
#include "glimsterDelegate.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>

#include "audioRing.h"
#include "teskProcedural.h"
#include "voraUtil.h"

namespace
{
// Writes the whole buffer, retrying short writes; a failure ends the attempt.
void writeAll(int fd, const void* data, size_t bytes)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (bytes > 0) {
        // A write may take only part: if 4096 of 10000 bytes go out, p moves on by 4096 and 5904
        // remain. An error or a zero return leaves the rest unwritten.
        ssize_t n = write(fd, p, bytes);
        if (n <= 0)
            return;
        p += n;
        bytes -= (size_t)n;
    }
}
}  // namespace

// Only a reference to the state is kept, so it must outlive this object. The reference count
// starts at 0, so a holder calls AddRef before its Release.
GlimsterDelegate::GlimsterDelegate(glimsterCapture& state) : capture(state) {}

cardResult GlimsterDelegate::QueryInterface(cardInterfaceId, void** out)
{
    if (out)
        *out = nullptr;
    return E_NOINTERFACE;
}

uint32_t GlimsterDelegate::AddRef()
{
    std::lock_guard<std::mutex> lock(refMutex);
    return (uint32_t)++refCount;
}

uint32_t GlimsterDelegate::Release()
{
    // The count is copied out so that the guard has released refMutex before delete this destroys
    // that mutex.
    int count;
    {
        std::lock_guard<std::mutex> lock(refMutex);
        count = --refCount;
    }
    if (count <= 0)
        delete this;
    return (uint32_t)(count < 0 ? 0 : count);
}

cardResult GlimsterDelegate::VideoInputFormatChanged(uint32_t, IDeckLinkDisplayMode*, uint32_t)
{
    for (int i = 0; i < 3; i++)
        fprintf(stderr, "VideoInputFormatChanged VideoInputFormatChanged VideoInputFormatChanged\n");
    return CARD_OK;
}

cardResult GlimsterDelegate::VideoInputFrameArrived(IDeckLinkVideoInputFrame* frame, IDeckLinkAudioInputPacket* audio)
{
    if (frame)
        videoPart(frame);
    if (audio)
        audioPart(audio);
    // The skip mark holds for one frame only. It affects the picture alone; audio arriving with a
    // dropped frame is still passed on.
    capture.skip = false;
    return CARD_OK;
}

void GlimsterDelegate::videoPart(IDeckLinkVideoInputFrame* frame)
{
    // The first frame sets the zero point of the card's clock, against which later frames are
    // numbered.
    if (!capture.started) {
        cardTimeValue time = 0, duration = 0;
        if (frame->GetHardwareReferenceTimestamp(capture.timeScale, &time, &duration) == CARD_OK)
            capture.startReference = time;
        capture.previousFrameTime = vora::getTime();
        capture.started = true;
    }
    // Frames without a signal are neither shown nor written, yet they still advance frameCounter
    // below.
    if (frame->GetFlags() & CARD_FRAME_HAS_NO_INPUT_SOURCE) {
        fprintf(stderr, "Frame received (#%" PRIu64 ") - No input signal detected\n", capture.frameCounter);
    } else if (capture.options.useVora) {
        cardTimeValue time = 0, duration = 0;
        if (frame->GetHardwareReferenceTimestamp(capture.timeScale, &time, &duration) == CARD_OK) {
            // Behind the card's clock: frames have been lost before this one.
            if (duration > 0 && (time - capture.startReference) / duration > (cardTimeValue)capture.frameCounter) {
                // Elapsed time divided by duration is the frame number the clock expects. With a
                // duration of 1000 and 5000 elapsed that is 5; a counter of 4 moves to 5 here and
                // the frame is dropped. One extra step is made per frame, so a gap of two costs
                // two dropped frames.
                capture.frameCounter++;
                capture.skip = true;
            }
            // Too slow: this frame came later than the rate allows.
            double now = vora::getTime();
            double interval = now - capture.previousFrameTime;
            double rate = interval > 0 ? 1000000.0 / interval : std::numeric_limits<double>::infinity();
            // Times are in microseconds. At 30 fps the limit is 28.5, so an interval above roughly
            // 35088 drops the frame. A zero interval counts as an infinite rate and passes.
            if (!(rate > 0.95 * capture.fps)) {
                capture.frameCounter++;
                capture.skip = true;
            }
            // Also stored for dropped frames, so the interval runs from one arrival to the next
            // and not from the last frame shown.
            capture.previousFrameTime = vora::getTime();
        } else {
            // Without a hardware time there is no pacing: the stream time is only logged and the
            // frame is shown.
            frame->GetStreamTime(&time, &duration, capture.timeScale);
            vora::printLog("SOFT Time: %10ld %10ld %10ld", (long)time, (long)duration, (long)capture.timeScale);
        }
        if (capture.skip) {
            vora::printLogNL("#");
            capture.framesDropped++;
        } else {
            showFrame(frame);
        }
    } else if (capture.videoFd >= 0) {
        void* bytes = nullptr;
        long rowBytes = frame->GetRowBytes();
        long height = frame->GetHeight();
        // The raw file receives the buffer as the card lays it out, including any row padding.
        if (frame->GetBytes(&bytes) == CARD_OK && bytes && rowBytes > 0 && height > 0)
            writeAll(capture.videoFd, bytes, (size_t)rowBytes * (size_t)height);
    }
    capture.frameCounter++;
    // The limit counts dropped and signal-less frames too. The counter can advance by more than
    // one per frame, hence >= and not ==. A limit of 0 means none.
    if (capture.options.frameLimit > 0 && capture.frameCounter >= (uint64_t)capture.options.frameLimit &&
        capture.requestStop)
        capture.requestStop();
}

void GlimsterDelegate::showFrame(IDeckLinkVideoInputFrame* frame)
{
    void* bytes = nullptr;
    long rowBytes = frame->GetRowBytes();
    // UYVY: two bytes a pixel; the wall takes packed rows of the mode's size.
    long packedRow = capture.width * 2;
    // These checks keep the row copy below inside the card's buffer: the frame must match the
    // mode's size and each row must hold at least packedRow bytes.
    if (frame->GetWidth() != capture.width || frame->GetHeight() != capture.height || rowBytes < packedRow ||
        frame->GetBytes(&bytes) != CARD_OK || !bytes) {
        // Only the first refusal is logged; later ones just raise the counter.
        if (capture.framesRefused++ == 0)
            vora::printLog("glimster : a frame of %ld x %ld with %ld bytes a row does not fit the mode's %ld x %ld; "
                           "such frames are not shown",
                           frame->GetWidth(), frame->GetHeight(), rowBytes, capture.width, capture.height);
        return;
    }
    const unsigned char* pixels = static_cast<const unsigned char*>(bytes);
    // With a width of 1000 and 2048 bytes a row, row 3 is copied from offset 6144 to 6000. Rows
    // without padding go to the wall straight from the card's buffer.
    if (rowBytes != packedRow) {
        for (long row = 0; row < capture.height; row++)
            memcpy(capture.packed.data() + row * packedRow, pixels + row * rowBytes, (size_t)packedRow);
        pixels = capture.packed.data();
    }
    swapWithBuffer(capture.wall, pixels);
    capture.framesShown++;
    // Messages are handled on the capture thread, and only after a frame has been shown.
    processMessages(capture.wall, capture.quit, nullptr);
}

void GlimsterDelegate::audioPart(IDeckLinkAudioInputPacket* audio)
{
    long frames = audio->GetSampleFrameCount();
    void* bytes = nullptr;
    if (frames <= 0 || audio->GetBytes(&bytes) != CARD_OK || !bytes)
        return;
    // The size is in bytes: 1600 frames of 2 channels at 16 bits make 6400.
    size_t count = (size_t)frames * (size_t)capture.options.channels * (size_t)(capture.options.depth / 8);
    // Audio goes to the ring or to the file, never to both. With physical inputs the ring is not
    // fed.
    if (capture.options.useRUV && !capture.options.physicalInputs && capture.ring)
        capture.ring->put(bytes, count);
    else if (capture.audioFd >= 0)
        writeAll(capture.audioFd, bytes, count);
}

bool handle_kiv_audio_callback(unsigned int channels, unsigned int frames, float** buffers, void* userData)
{
    AudioRing* ring = static_cast<AudioRing*>(userData);
    if (ring)
        ring->take(channels, frames, buffers);
    return true;
}
