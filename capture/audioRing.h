// The byte ring between the capture thread, which puts each frame's audio in, and the audio
// thread, which takes one period out and converts it to float channels.
#ifndef VORA_AUDIO_RING_H
#define VORA_AUDIO_RING_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class AudioRing
{
  public:
    // Sample frames the ring holds per channel: about 218 s at 48 kHz.
    static constexpr size_t FRAMES_PER_CHANNEL = 0xA00000;
    // Bytes one period may take at the least; larger periods get a larger scratch.
    static constexpr size_t MIN_SCRATCH_BYTES = 65536;

    // channels interleaved samples of depth bits (16 or 32); maxPeriodFrames sizes the
    // scratch so that no period allocates. size() is 0 when the buffer cannot be had.
    AudioRing(int channels, int depth, size_t maxPeriodFrames = 8192);

    size_t size() const { return capacity; }
    int channels() const { return channelCount; }
    int depth() const { return sampleBits; }

    // Capture thread only: copies as much of bytes as fits, wrapping at the end; returns
    // the bytes taken (the rest is dropped).
    size_t put(const void* bytes, size_t count);
    // Audio thread only: fills frames samples of each of outChannels buffers from the ring,
    // zeroing what the ring cannot give on every channel. Returns the sample frames taken.
    size_t take(unsigned int outChannels, unsigned int frames, float** buffers);

    // Bytes written and not yet read.
    size_t filled() const { return (size_t)(writeCount.load(std::memory_order_acquire) - readCount.load()); }
    // Periods that found the ring empty, and periods that got fewer frames than asked;
    // counted here because the audio thread must not write to a terminal.
    uint64_t emptyPeriods() const { return emptyCount.load(); }
    uint64_t shortPeriods() const { return shortCount.load(); }

  private:
    int channelCount;
    int sampleBits;
    size_t frameBytes;
    size_t capacity = 0;
    std::unique_ptr<unsigned char[]> buffer;
    std::vector<unsigned char> scratch;
    // Bytes ever written (owned by the capture thread) and ever read (owned by the audio
    // thread); each side reads the other's with acquire, so no byte is read before it is
    // written or overwritten before it is read.
    std::atomic<uint64_t> writeCount{0};
    std::atomic<uint64_t> readCount{0};
    std::atomic<uint64_t> emptyCount{0};
    std::atomic<uint64_t> shortCount{0};
};

#endif
