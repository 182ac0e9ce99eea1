// Pixel and audio blocks: buffer allocation and the 128-byte header texts.
// Headers that arrive from a peer are cut at byte 127 before they are parsed.
#include "voraBlock.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "voraCopyBatch.h"
#include "voraUtil.h"

// Keeps a text header and the payload behind it in one heap buffer, which the block owns and frees
// here. updateBufferHeader prints the fields into the header before sending, and updateBlockConfig
// reads them back from a received one. pixels and data point into the buffer, so they are valid
// only until the next allocation or release. A pixel block can also have its payload copied later:
// deferCopy notes the source, and copyState goes from 0 (pending) to 1 (claimed by one thread) to
// 2 (finished).
voraBlock::~voraBlock() { delete[] buffer; }

// ---- voraPixelData

voraPixelData::voraPixelData()
{
    x = y = width = height = 0;
    left = 0.0f;
    right = 1.0f;
    bottom = 0.0f;
    top = 1.0f;
    rotation = static_cast<voraRotation>(0);
}

int voraPixelData::allocateBuffer(int size)
{
    // The new buffer is obtained before the old one is freed, so a failure, or a size of zero or
    // less, leaves the block as it was.
    char* fresh = size > 0 ? new (std::nothrow) char[size] : nullptr;
    if (fresh == nullptr) {
        vora::printLog("voraBlock::allocateBuffer : fail to allocate %d bytes", size);
        return -1;
    }
    delete[] buffer;
    buffer = fresh;
    bufSize = size;
    // Only the header is cleared; the pixels hold whatever the memory held.
    std::memset(buffer, 0, VORA_BLOCK_HEADER_SIZE < size ? VORA_BLOCK_HEADER_SIZE : size);
    pixels = size >= VORA_BLOCK_HEADER_SIZE ? buffer + VORA_BLOCK_HEADER_SIZE : nullptr;
    return 0;
}

long voraPixelData::pixelBytesNeeded() const
{
    // Computed in double, since the product of the sizes could overflow an int. A fraction is
    // rounded up: 5 x 1 pixels of one byte with compX 2 and compY 1 need 2.5 bytes and get 3.
    double bytes = (double)width * (double)height * bytesPerPixel / ((double)compX * (double)compY);
    return (long)std::ceil(bytes);
}

int voraPixelData::initBuffer()
{
    long size = pixelBytesNeeded() + VORA_BLOCK_HEADER_SIZE;
    // An image without any pixel bytes is refused too. The check stands before the release, so a
    // refused size keeps the old buffer.
    if (size <= VORA_BLOCK_HEADER_SIZE || size > INT32_MAX) {
        vora::printLog("voraPixelBlock::initBuffer : incorrect block size");
        return -1;
    }
    // Freeing first avoids holding two large buffers at once; if the allocation then fails, the
    // block has none.
    releaseBuffer();
    return allocateBuffer((int)size);
}

int voraPixelData::releaseBuffer()
{
    delete[] buffer;
    buffer = nullptr;
    pixels = nullptr;
    bufSize = 0;
    return 0;
}

// Takes over only the rectangle part; the buffer stays, even if the new size no longer matches it.
voraPixelData& voraPixelData::operator=(const voraRect& rect)
{
    voraRect::operator=(rect);
    return *this;
}

// ---- voraPixelBlock

voraPixelBlock::voraPixelBlock(int size)
{
    flag = VORA_PIXEL_BLOCK;
    allocateBuffer(size);
}

// The fields are not taken from other but read from the copied header, so the header of other must
// be up to date. Fields that the header does not carry keep their defaults.
voraPixelBlock::voraPixelBlock(const voraPixelBlock& other) : voraPixelData()
{
    if (other.buffer != nullptr && allocateBuffer(other.bufSize) == 0) {
        std::memcpy(buffer, other.buffer, bufSize);
        updateBlockConfig();
    }
}

int voraPixelBlock::updateBufferHeader()
{
    if (buffer == nullptr || bufSize < VORA_BLOCK_HEADER_SIZE) {
        vora::printLog("voraPixelBlock::updateBufferHeader : buffer is null");
        return -1;
    }
    std::memset(buffer, 0, VORA_BLOCK_HEADER_SIZE);
    int n = std::snprintf(buffer, VORA_BLOCK_HEADER_SIZE, "%d %d %d %d %d %d %d %d", bufSize, flag, x, y, width, height,
                          frameID, blockID);
    // snprintf returns the length the whole text would have needed, so a value of the header size
    // or more means it was cut.
    if (n < 0 || n >= VORA_BLOCK_HEADER_SIZE) {
        vora::printLog("voraPixelBlock::updateBufferHeader : block header has been truncated.");
        return -1;
    }
    return 0;
}

// Returns 1 for success and 0 for failure, unlike updateBufferHeader with its 0 and -1. The
// numbers go into an array first, so a header that does not read leaves the fields unchanged.
int voraPixelBlock::updateBlockConfig()
{
    if (buffer == nullptr || bufSize < VORA_BLOCK_HEADER_SIZE) {
        vora::printLog("voraPixelBlock::updateBlockConfig : buffer is null");
        return 0;
    }
    buffer[VORA_BLOCK_HEADER_SIZE - 1] = '\0';
    int values[8];
    if (vora::scanInts(buffer, values, 8) != 8)
        return 0;
    // values[0], the size in the header, is the sender's; bufSize stays this buffer's.
    flag = values[1];
    x = values[2];
    y = values[3];
    width = values[4];
    height = values[5];
    frameID = values[6];
    blockID = values[7];
    return 1;
}

// Gathers lines that lie stride bytes apart at the source into one packed run at out.
void voraPixelBlock::copyLines(char* out, const char* first, long stride, long lineBytes, int lineCount)
{
    // Block lines lie a frame line apart, beyond the reach of the hardware prefetcher;
    // fetching a few lines ahead keeps the copy from waiting on each one.
    const int ahead = 6;
    const char* src = first;
    for (int i = 0; i < lineCount; i++, src += stride) {
        if (i + ahead < lineCount) {
            const char* next = src + ahead * stride;
            for (long off = 0; off < lineBytes; off += 64)
                __builtin_prefetch(next + off);
        }
        std::memcpy(out, src, lineBytes);
        out += lineBytes;
    }
}

// Notes a copy for later; the source memory must stay valid until copyState is 2. Without a batch
// the block is marked as finished at once and nothing will be copied.
void voraPixelBlock::deferCopy(const char* first, long stride, long lineBytes, int lineCount, voraCopyBatch* batch)
{
    copyFirst = first;
    copyStride = stride;
    copyLineBytes = lineBytes;
    copyLineCount = lineCount;
    copyBatch = batch;
    // The batch must count the block before the store below publishes it, or another thread could
    // finish the copy and call done() before add().
    if (batch != nullptr)
        batch->add();
    // The release store makes the copy fields above visible to the thread that claims the block.
    copyState.store(batch != nullptr ? 0 : 2, std::memory_order_release);
}

bool voraPixelBlock::claimCopy()
{
    int expected = 0;
    // The exchange from 0 to 1 succeeds for exactly one thread, so a block is never copied twice.
    return copyState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
}

bool voraPixelBlock::tryCopy()
{
    if (copyState.load(std::memory_order_acquire) == 2 || !claimCopy())
        return false;
    copyLines(pixels, copyFirst, copyStride, copyLineBytes, copyLineCount);
    // The pointer is read before the store of 2, because the block may be reused or deleted by
    // another thread from then on. done() comes last, so a block the batch counts as done is
    // already finished.
    voraCopyBatch* batch = copyBatch;
    copyState.store(2, std::memory_order_release);
    batch->done();
    return true;
}

// When this returns, the copy is over, whether this thread made it or another one did.
void voraPixelBlock::finishCopy()
{
    if (tryCopy())
        return;
    // Another thread is copying this block: one memcpy, never a wait on a peer.
    while (copyState.load(std::memory_order_acquire) != 2)
        std::this_thread::yield();
}

// Gives up a pending copy: the state becomes 2 without the pixels being filled, and the batch is
// still told. If another thread has already claimed the copy, this returns without waiting, so the
// source may still be in use.
void voraPixelBlock::dropCopy()
{
    if (copyState.load(std::memory_order_acquire) == 2 || !claimCopy())
        return;
    voraCopyBatch* batch = copyBatch;
    copyState.store(2, std::memory_order_release);
    batch->done();
}

// ---- voraAudioBlock

voraAudioBlock::voraAudioBlock() { flag = VORA_AUDIO_BLOCK; }

voraAudioBlock::voraAudioBlock(int frame, voraSampleFmt fmt, int sampleBytes, int64_t rate, int channelNum, int frames)
    : frameID(frame), sampleFmt(fmt), bytesPerSample(sampleBytes), channels(channelNum), framesPerBuffer(frames),
      sampleRate(rate)
{
    flag = VORA_AUDIO_BLOCK;
    initBuffer();
}

int voraAudioBlock::initBuffer()
{
    // The cast makes the whole product long: 2 channels of 1024 frames at 2 bytes give 4096. A
    // negative or too large payload becomes 0, which leaves a buffer with only the header.
    long payload = (long)channels * framesPerBuffer * bytesPerSample;
    if (payload < 0 || payload > INT32_MAX - VORA_BLOCK_HEADER_SIZE)
        payload = 0;
    return initBuffer((int)payload + VORA_BLOCK_HEADER_SIZE);
}

int voraAudioBlock::initBuffer(int size)
{
    // Unlike the pixel version, this frees the old buffer first, so after a failed allocation the
    // block has no buffer and a size of 0.
    delete[] buffer;
    buffer = nullptr;
    data = nullptr;
    bufSize = 0;
    if (size < VORA_BLOCK_HEADER_SIZE)
        size = VORA_BLOCK_HEADER_SIZE;
    buffer = new (std::nothrow) char[size];
    if (buffer == nullptr) {
        vora::printLog("voraBlock::allocateBuffer : fail to allocate %d bytes", size);
        return -1;
    }
    std::memset(buffer, 0, VORA_BLOCK_HEADER_SIZE);
    bufSize = size;
    data = buffer + VORA_BLOCK_HEADER_SIZE;
    return 0;
}

int voraAudioBlock::updateBufferHeader()
{
    if (buffer == nullptr || bufSize < VORA_BLOCK_HEADER_SIZE) {
        vora::printLog("voraAudioBlock::updateBufferHeader : buffer is null");
        return -1;
    }
    std::memset(buffer, 0, VORA_BLOCK_HEADER_SIZE);
    int n = std::snprintf(buffer, VORA_BLOCK_HEADER_SIZE, "%d %d %d %" PRId64 " %d %d %d %d %d %d", bufSize, flag,
                          (int)sampleFmt, sampleRate, channels, framesPerBuffer, frameID, gFrameID, tileID, extra);
    // This can happen: nine ints of up to 11 characters, a rate of up to 20 and nine blanks make
    // 128, one more than fits beside the terminator.
    if (n < 0 || n >= VORA_BLOCK_HEADER_SIZE) {
        vora::printLog("voraAudioBlock::updateBufferHeader : block header has been truncated.");
        return -1;
    }
    return 0;
}

int voraAudioBlock::updateBlockConfig()
{
    if (buffer == nullptr || bufSize < VORA_BLOCK_HEADER_SIZE) {
        vora::printLog("voraAudioBlock::updateBlockConfig : buffer is null");
        return 0;
    }
    buffer[VORA_BLOCK_HEADER_SIZE - 1] = '\0';
    // Locals take the values first, so that a header with fewer than ten numbers changes no field.
    int size, kind, fmt, chans, frames, frame, gframe, tile, ext;
    int64_t rate;
    if (std::sscanf(buffer, "%d %d %d %" SCNd64 " %d %d %d %d %d %d", &size, &kind, &fmt, &rate, &chans, &frames,
                    &frame, &gframe, &tile, &ext) != 10)
        return 0;
    flag = kind;
    sampleFmt = static_cast<voraSampleFmt>(fmt);
    sampleRate = rate;
    channels = chans;
    framesPerBuffer = frames;
    frameID = frame;
    gFrameID = gframe;
    tileID = tile;
    extra = ext;
    // Token 10 is the first after the ten numbers. headerRest points into the buffer, so it must
    // not be used once the header is rewritten or the buffer replaced, and it is null when nothing
    // follows.
    headerRest = vora::tokenSeek(buffer, 10);
    return 1;
}
