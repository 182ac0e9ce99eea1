// Units of the pixel stream: a block is one buffer that starts with a 128-byte text
// header and goes on with its payload, so it can be written to the network and read
// back as it is. Pixel blocks carry part of an image, audio blocks a buffer of sound.
#ifndef VORA_BLOCK_H
#define VORA_BLOCK_H

#include <atomic>
#include <cstdint>

#include "voraPixFmt.h"
#include "voraRect.h"

class voraBlockGroup;
class voraCopyBatch;

// Bytes of the text header at the start of every block buffer.
const int VORA_BLOCK_HEADER_SIZE = 128;

enum voraBlockFlag { VORA_PIXEL_BLOCK = 1, VORA_AUDIO_BLOCK = 5 };

// A buffer with a header; the base of pixel and audio blocks.
class voraBlock
{
  public:
    voraBlock() = default;
    voraBlock(const voraBlock&) = delete;
    voraBlock& operator=(const voraBlock&) = delete;
    virtual int updateBufferHeader() = 0;
    virtual int updateBlockConfig() = 0;
    virtual int getFrameID() = 0;
    virtual ~voraBlock();

    // Owned: the 128-byte header followed by the payload; null when there is none.
    char* buffer = nullptr;
    int bufSize = 0;
    int flag = VORA_PIXEL_BLOCK;
    // Receivers that still have to send this block.
    int refCount = 0;
    int blockID = 0;
};

// Pixels of a rectangle of the image (a block, or a whole frame).
class voraPixelData : public voraRect, public voraBlock
{
  public:
    voraPixelData();
    // 0, or -1 when the buffer cannot be made.
    int allocateBuffer(int size);
    // Sizes the buffer from the rectangle and the pixel size; used for whole frames.
    int initBuffer();
    int releaseBuffer();
    voraPixelData& operator=(const voraRect& rect);
    int getFrameID() override { return frameID; }
    // Payload bytes the rectangle needs at this pixel size.
    long pixelBytesNeeded() const;

    char* pixels = nullptr;
    int frameID = 0;
    voraPixFmt pixelType = PF_RGB888;
    int bytesPerPixel = 3;
    float compX = 1.0f;
    float compY = 1.0f;
};

// One block of the block grid, held by the group that made it.
class voraPixelBlock : public voraPixelData
{
  public:
    explicit voraPixelBlock(int size);
    voraPixelBlock(const voraPixelBlock& other);
    // Writes "%d %d %d %d %d %d %d %d" (size, flag, x, y, width, height, frame, block).
    int updateBufferHeader() override;
    // Reads the header back; 1, or 0 without a buffer or with an unreadable header.
    int updateBlockConfig() override;

    // Leaves the block's pixels to be copied later from lines of a frame: lineCount lines
    // of lineBytes each, the first at first and the next stride bytes on; batch counts it.
    void deferCopy(const char* first, long stride, long lineBytes, int lineCount, voraCopyBatch* batch);
    // Makes the deferred copy, once, whichever thread comes first; a thread that comes
    // while another is copying waits for it. Nothing to do for a block without one.
    void finishCopy();
    // Makes the deferred copy when no other thread has taken it on; true when this call
    // made it. Never waits.
    bool tryCopy();
    // Settles a deferred copy that will not be needed (the block goes to nobody).
    void dropCopy();
    // Copies lineCount lines of lineBytes, stride apart in the source, one after another.
    static void copyLines(char* out, const char* first, long stride, long lineBytes, int lineCount);

    voraBlockGroup* group = nullptr;

  private:
    // Claims the deferred copy for this thread; false when it is made or being made.
    bool claimCopy();

    const char* copyFirst = nullptr;
    long copyStride = 0;
    long copyLineBytes = 0;
    int copyLineCount = 0;
    // The batch of the last deferred copy; set, like the copy fields, by the thread that
    // fills the block before it hands the block on, and read only while a copy is pending.
    voraCopyBatch* copyBatch = nullptr;
    // 0 to be copied, 1 being copied, 2 copied: the connection threads of the receivers that
    // share the block race for the copy.
    std::atomic<int> copyState{2};
};

enum voraSampleFmt { VORA_SAMPLE_FLOAT32 = 0, VORA_SAMPLE_INT16 = 1, VORA_SAMPLE_INT8 = 2, VORA_SAMPLE_UINT8 = 3 };

// One buffer of sound relayed by the bridge.
class voraAudioBlock : public voraBlock
{
  public:
    voraAudioBlock();
    voraAudioBlock(int frame, voraSampleFmt fmt, int sampleBytes, int64_t rate, int channelNum, int frames);
    int updateBufferHeader() override;
    // Reads the ten header values; headerRest points at any text after them.
    int updateBlockConfig() override;
    int getFrameID() override { return frameID; }
    virtual int getTileID() { return tileID; }
    virtual int getgFrameID() { return gFrameID; }
    // Buffer of channels x framesPerBuffer x bytesPerSample after the header.
    int initBuffer();
    int initBuffer(int size);

    int frameID = 0;
    int gFrameID = 0;
    voraSampleFmt sampleFmt = VORA_SAMPLE_FLOAT32;
    int bytesPerSample = 4;
    int channels = 0;
    int framesPerBuffer = 0;
    int64_t sampleRate = 0;
    char* data = nullptr;
    char* headerRest = nullptr;
    int tileID = 0;
    int extra = 0;
};

#endif
