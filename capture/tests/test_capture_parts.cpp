// glimster's parts without a card: the audio ring across its wrap, the window information
// parser, the options with their messages, and the pacing of the capture callback.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "audioRing.h"
#include "glimsterDelegate.h"
#include "glimsterOptions.h"
#include "voraUtil.h"

namespace
{
// Drives the audio ring, the option parser, the connection names and the frame callback directly,
// with no child process or card. The ring tests put interleaved integer samples in as bytes and
// take them out as one float buffer per channel, then look at the counts returned and at the
// silence written for missing frames. The option tests build an argv and compare the result and
// the stored fields. The callback test feeds a hand-made frame to the delegate and reads the
// counters of the capture object the two share.
TEST(AudioRing, SizesFollowChannelsAndDepth)
{
    // The size grows with the bytes of one frame while the number of frames stays the same:
    // 83886080 / 8 and 335544320 / 32 are both 10485760 frames.
    EXPECT_EQ(AudioRing(2, 32).size(), 83886080u);
    EXPECT_EQ(AudioRing(16, 16).size(), 335544320u);
}

// Takes frames of 2 channels of 32 bits and returns channel 0 as the ring's integers.
std::vector<int32_t> takeFrames(AudioRing& ring, unsigned int frames, size_t* taken = nullptr)
{
    // Starts from a value no sample here can have, so a position that take leaves unwritten
    // doesn't pass for sound or silence.
    std::vector<float> left(frames, 99.0f), right(frames, 99.0f);
    float* buffers[2] = {left.data(), right.data()};
    size_t n = ring.take(2, frames, buffers);
    if (taken)
        *taken = n;
    std::vector<int32_t> out;
    // Undoes the scaling of 32-bit samples to floats by multiplying by 2 to the power 31. A float
    // holds 24 significant bits, so larger samples may lose their lowest bits.
    for (unsigned int i = 0; i < frames; i++)
        out.push_back((int32_t)((double)left[i] * 2147483648.0));
    return out;
}

TEST(AudioRing, WrapsOnPutAndTakeAndZeroesMissingFrames)
{
    AudioRing ring(2, 32);
    const size_t frameBytes = 8;
    const size_t capacityFrames = ring.size() / frameBytes;
    // Fill all but 100 frames, read them away, so the next put crosses the end.
    std::vector<int32_t> chunk(2 * 65536);
    size_t filledFrames = 0;
    while (filledFrames + 65536 <= capacityFrames - 100) {
        ASSERT_EQ(ring.put(chunk.data(), chunk.size() * 4), chunk.size() * 4);
        filledFrames += 65536;
        size_t taken = 0;
        takeFrames(ring, 65536 / 8, &taken);
        // After the first take of 8192 frames, 57344 of the 65536 remain, which is exactly 14
        // takes of 4096, so each round ends with an empty ring.
        while (ring.filled() > 0)
            takeFrames(ring, 4096, &taken);
    }
    std::vector<int32_t> ramp;
    for (int i = 0; i < 4000; i++) {
        // Left climbs in steps of 256 and right falls in steps of 1, so swapped channels would
        // show. Only left is compared below, because takeFrames returns channel 0.
        ramp.push_back(i * 256);
        ramp.push_back(-i);
    }
    ASSERT_EQ(ring.put(ramp.data(), ramp.size() * 4), ramp.size() * 4);
    size_t taken = 0;
    std::vector<int32_t> got = takeFrames(ring, 4000, &taken);
    EXPECT_EQ(taken, 4000u) << "one read takes the bytes on both sides of the end";
    for (int i = 0; i < 4000; i++)
        ASSERT_NEAR(got[i], i * 256, 256) << i;
    // Nothing left: every channel of the period is silence.
    std::vector<float> left(64, 1.0f), right(64, 1.0f);
    float* buffers[2] = {left.data(), right.data()};
    EXPECT_EQ(ring.take(2, 64, buffers), 0u);
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(left[i], 0.0f);
        EXPECT_EQ(right[i], 0.0f);
    }
    EXPECT_GE(ring.emptyPeriods(), 1u);
}

TEST(AudioRing, ShortPeriodSilencesEveryChannelBeyondWhatCame)
{
    AudioRing ring(2, 16);
    std::vector<int16_t> samples = {16384, -16384, 8192, -8192};  // two frames
    // put counts bytes and take counts frames: these 8 bytes are two frames of two 16-bit samples,
    // which is why the take of four frames returns 2.
    ring.put(samples.data(), samples.size() * 2);
    std::vector<float> left(4, 7.0f), right(4, 7.0f);
    float* buffers[2] = {left.data(), right.data()};
    EXPECT_EQ(ring.take(2, 4, buffers), 2u);
    // 16-bit samples are scaled by 32768, so 16384 becomes 0.5 and 8192 becomes 0.25.
    EXPECT_FLOAT_EQ(left[0], 0.5f);
    EXPECT_FLOAT_EQ(right[0], -0.5f);
    EXPECT_FLOAT_EQ(left[1], 0.25f);
    EXPECT_FLOAT_EQ(right[1], -0.25f);
    for (int i = 2; i < 4; i++) {
        EXPECT_EQ(left[i], 0.0f);
        EXPECT_EQ(right[i], 0.0f);
    }
    EXPECT_EQ(ring.shortPeriods(), 1u);
}

TEST(AudioRing, DropsWhatDoesNotFit)
{
    AudioRing ring(2, 32);
    std::vector<unsigned char> big(ring.size() + 100, 1);
    // put takes as much as fits and returns that number, so the last 100 bytes are left out; once
    // the ring is full, the next put returns 0.
    EXPECT_EQ(ring.put(big.data(), big.size()), ring.size());
    EXPECT_EQ(ring.put(big.data(), 10), 0u);
}

int parse(std::vector<const char*> words, glimsterOptions& options)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("glimster"));
    for (const char* w : words)
        argv.push_back(const_cast<char*>(w));
    // argv ends with a null pointer as in main, and the count passed below leaves it out.
    argv.push_back(nullptr);
    return parseGlimsterOptions((int)argv.size() - 1, argv.data(), options);
}

TEST(GlimsterOptions, ValuesAndRefusals)
{
    struct {
        std::vector<const char*> words;
        int result;
    } cases[] = {
        {{"-c", "4"}, 1},   {{"-c", "8"}, 0},    {{"-s", "24"}, 1}, {{"-s", "16"}, 0}, {{"-p", "3"}, 1},
        {{"-t", "ltc"}, 1}, {{"-t", "vitc"}, 0}, {{"-h"}, 2},       {{"-x"}, 2},       {{"-m", "two"}, 1},
    };
    for (const auto& c : cases) {
        glimsterOptions options;
        EXPECT_EQ(parse(c.words, options), c.result) << c.words[0];
    }
    glimsterOptions later;
    // -m is given twice to show that the later value wins.
    ASSERT_EQ(parse({"-m", "1", "-m", "2", "-d", "1", "-i", "2", "-n", "50", "-v", "-3", "-j"}, later), 0);
    EXPECT_EQ(later.mode, 2);
    EXPECT_EQ(later.card, 1);
    EXPECT_TRUE(later.inputGiven);
    EXPECT_EQ(later.input, 2);
    EXPECT_EQ(later.frameLimit, 50);
    EXPECT_TRUE(later.useVora && later.stereo3D && later.physicalInputs);
    glimsterOptions none;
    ASSERT_EQ(parse({"-m", "0"}, none), 0);
    EXPECT_FALSE(none.inputGiven);
}

TEST(GlimsterOptions, AnAddressIsTakenOnlyWhenAttached)
{
    glimsterOptions apart;
    // The separate word is no argument of -u, so the parse still succeeds and the default address
    // stays.
    ASSERT_EQ(parse({"-u", "10.0.0.5"}, apart), 0);
    EXPECT_TRUE(apart.useRUV);
    EXPECT_EQ(apart.ruvIP, "127.0.0.1");
    glimsterOptions attached;
    ASSERT_EQ(parse({"-u10.0.0.5"}, attached), 0);
    EXPECT_EQ(attached.ruvIP, "10.0.0.5");
}

TEST(ConnectionName, NamesEachBit)
{
    const char* names[] = {"SDI", "HDMI", "OpticalSDI", "Component", "Composite", "SVideo"};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(connectionName(1 << i), names[i]);
    EXPECT_EQ(connectionName(3), "UNKNOWN");
}

// A frame of the test's own, with a time stamp at its index.
class testFrame : public IDeckLinkVideoInputFrame
{
  public:
    long index = 0;
    // 8 pixels of 2 bytes over 4 rows, in step with the 16 row bytes and the height reported
    // below.
    std::vector<unsigned char> bytes = std::vector<unsigned char>(8 * 2 * 4);
    cardResult QueryInterface(cardInterfaceId, void**) override { return E_NOINTERFACE; }
    // The frame lives on the test's stack, so the reference count is a constant and Release never
    // deletes it.
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    long GetWidth() override { return 8; }
    long GetHeight() override { return 4; }
    long GetRowBytes() override { return 16; }
    uint32_t GetFlags() override { return 0; }
    cardResult GetBytes(void** out) override
    {
        *out = bytes.data();
        return CARD_OK;
    }
    // The scale asked for is ignored: times are in steps of 1000, which at the capture's time
    // scale of 25000 is 40 ms a frame.
    cardResult GetStreamTime(cardTimeValue* t, cardTimeValue* d, cardTimeScale) override
    {
        *t = index * 1000;
        *d = 1000;
        return CARD_OK;
    }
    cardResult GetHardwareReferenceTimestamp(cardTimeScale, cardTimeValue* t, cardTimeValue* d) override
    {
        *t = index * 1000;
        *d = 1000;
        return CARD_OK;
    }
};

TEST(GlimsterDelegate, DropsAFrameThatCameTooLateAndCountsOncePerCallback)
{
    vora::initUtil();
    glimsterCapture capture;
    capture.options.useVora = true;
    capture.fps = 25;
    capture.timeScale = 25000;
    capture.width = 8;
    capture.height = 4;
    GlimsterDelegate* delegate = new GlimsterDelegate(capture);
    delegate->AddRef();
    testFrame frame;
    delegate->VideoInputFrameArrived(&frame, nullptr);
    EXPECT_EQ(capture.frameCounter, 1u);
    // 40 ms after the previous frame at 25 fps is exactly the rate: shown.
    frame.index = 1;
    // Times are in microseconds. The limit of 0.95 x 25 = 23.75 frames a second lies at about 42.1
    // ms, so some 2 ms may pass before the callback without turning this into a drop.
    capture.previousFrameTime = vora::getTime() - 40000;
    delegate->VideoInputFrameArrived(&frame, nullptr);
    EXPECT_EQ(capture.framesDropped, 0u);
    EXPECT_EQ(capture.frameCounter, 2u);
    // 43 ms after: about 23.3 frames a second, below 0.95 x 25: dropped.
    frame.index = 2;
    capture.previousFrameTime = vora::getTime() - 43000;
    delegate->VideoInputFrameArrived(&frame, nullptr);
    EXPECT_EQ(capture.framesDropped, 1u);
    EXPECT_EQ(capture.frameCounter, 4u) << "the late frame also counts as the one it stands for";
    EXPECT_FALSE(capture.skip) << "the skip flag is cleared at the end of the callback";
    delegate->Release();
}
}  // namespace
