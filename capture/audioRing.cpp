// The capture-to-audio ring: one writer and one reader, each advancing its own counter.
#include "audioRing.h"

#include <algorithm>
#include <cstring>
#include <new>

// Any depth other than 16 is treated as 32, and a channel count below 1 as 1, so frameBytes is at
// least 2 and the divisions in take cannot be by zero.
AudioRing::AudioRing(int channels, int depth, size_t maxPeriodFrames)
    : channelCount(channels > 0 ? channels : 1), sampleBits(depth == 16 ? 16 : 32)
{
    frameBytes = (size_t)channelCount * (size_t)(sampleBits / 8);
    // A whole multiple of frameBytes, so whole-frame puts keep sample frames aligned across the
    // wrap.
    size_t bytes = FRAMES_PER_CHANNEL * frameBytes;
    // Value-initialised: the ring starts as silence.
    buffer.reset(new (std::nothrow) unsigned char[bytes]());
    // If the allocation fails, capacity stays 0: put then accepts nothing and take still fills its
    // outputs with silence.
    if (buffer)
        capacity = bytes;
    scratch.resize(std::max(MIN_SCRATCH_BYTES, maxPeriodFrames * frameBytes));
}

size_t AudioRing::put(const void* bytes, size_t count)
{
    if (!capacity || !bytes)
        return 0;
    uint64_t written = writeCount.load(std::memory_order_relaxed);
    // The counters only grow, so their difference is the fill level, and a full ring (difference
    // equal to capacity) cannot be mistaken for an empty one.
    size_t room = capacity - (size_t)(written - readCount.load(std::memory_order_acquire));
    size_t n = std::min(count, room);
    size_t at = (size_t)(written % capacity);
    size_t first = std::min(n, capacity - at);
    memcpy(buffer.get() + at, bytes, first);
    memcpy(buffer.get(), static_cast<const unsigned char*>(bytes) + first, n - first);
    // Published only after both copies, so a reader that sees the new count also sees the bytes.
    writeCount.store(written + n, std::memory_order_release);
    return n;
}

size_t AudioRing::take(unsigned int outChannels, unsigned int frames, float** buffers)
{
    size_t taken = 0;
    if (capacity) {
        uint64_t read = readCount.load(std::memory_order_relaxed);
        size_t available = (size_t)(writeCount.load(std::memory_order_acquire) - read);
        size_t wanted = std::min((size_t)frames * frameBytes, scratch.size());
        // Rounded down to whole sample frames: with 16-bit stereo (4 bytes a frame) and 10 bytes
        // available, 8 are taken and 2 stay for the next period.
        size_t n = std::min(available, wanted) / frameBytes * frameBytes;
        size_t at = (size_t)(read % capacity);
        size_t first = std::min(n, capacity - at);
        memcpy(scratch.data(), buffer.get() + at, first);
        memcpy(scratch.data() + first, buffer.get(), n - first);
        readCount.store(read + n, std::memory_order_release);
        taken = n / frameBytes;
    }
    if (taken == 0)
        emptyCount++;
    else if (taken < frames)
        shortCount++;
    for (unsigned int k = 0; k < outChannels; k++) {
        float* out = buffers[k];
        if (!out)
            continue;
        size_t i = 0;
        if ((int)k < channelCount) {
            if (sampleBits == 32) {
                const int32_t* words = reinterpret_cast<const int32_t*>(scratch.data());
                for (; i < taken; i++)
                    out[i] = (float)words[i * channelCount + k] * (1.0f / 2147483648.0f);
            } else {
                // Scaled to the range -1 up to just below 1: -32768 gives -1.0 and 16384 gives
                // 0.5.
                const int16_t* words = reinterpret_cast<const int16_t*>(scratch.data());
                for (; i < taken; i++)
                    out[i] = (float)words[i * channelCount + k] * (1.0f / 32768.0f);
            }
        }
        for (; i < frames; i++)
            out[i] = 0.0f;
    }
    return taken;
}
