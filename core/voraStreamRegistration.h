// The stream registration: the 128-byte text of thirteen integers a pixel sender writes when
// it connects to a receiver. The one writer and the one reader of that text, and the range
// checks a receiver applies before it sizes anything from it.
#ifndef VORA_STREAM_REGISTRATION_H
#define VORA_STREAM_REGISTRATION_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "streamerConfig.h"
#include "voraPixFmt.h"

const int VORA_REG_MSG_SIZE = 128;  // stream registration text on the wire
// More senders than any window is drawn by; bounds what a registration may ask for.
const int VORA_MAX_STREAMS = 512;

// What a receiving node lets one registration make it allocate. Checked in 64 bits, so no
// product of two registration values can wrap before it is compared.
struct voraStreamLimits {
    // Widest and tallest image, in pixels.
    int64_t maxImageSide;
    // Bytes of the block buffer that holds one frame of the window.
    int64_t maxFrameBytes;
    // Cells of the image's block partition; each costs a table entry on every node.
    int64_t maxBlocks;
};

// Bytes of one frame of width x height pixels in format (whole 4x4 cells for the DXT
// formats); 0 for a side that is not positive.
int64_t voraFrameBytes(voraPixFmt format, int width, int height);

struct voraStreamRegistration {
    int streamType = VORA_BLOCK_HARD_SYNC;  // VORA_BLOCK_NO_SYNC or VORA_BLOCK_HARD_SYNC
    int frameRate = 30;
    int winID = 0;       // instance id of the window
    int groupSize = 0;   // bytes of a block group
    int blockBytes = 0;  // bytes of one block, header included
    int nodeNum = 1;     // senders of the window
    int pixFmt = PF_RGB888;
    int blockWidth = 64, blockHeight = 64;
    int imageWidth = 0, imageHeight = 0;
    int asyncUpdate = 0;  // 0 or 1
    int regExtra = 0;

    // The registration of a streamer's settings; winID and blockBytes are the streamer's own.
    static voraStreamRegistration fromConfig(const streamerConfig& config, int winID, int blockBytes);

    // Writes the text into buf (size at least VORA_REG_MSG_SIZE), zero-filled to
    // VORA_REG_MSG_SIZE bytes; 0, or -1 when it does not fit.
    int format(char* buf, size_t size) const;
    // The text alone.
    std::string text() const;
    // Reads the thirteen values from the start of text; 0, or -1 when text does not begin
    // with thirteen integers in int range (the fields are then unchanged).
    int parse(const char* text);
    // Reads a stream-connection text: the sender index, a blank and the registration.
    int parseConnection(const char* text, int& connIdx);

    // The values a receiver reads groups with: instance id not negative, 1 to
    // VORA_MAX_STREAMS senders, blocks larger than their header, groups of at least one
    // block and no more blocks than one group read carries.
    bool transferValid() const;
    // The block grid: positive block and image sides, group and block sizes.
    bool gridValid() const;
    // Bytes of one frame in the registered format (whole 4x4 cells for the DXT formats).
    int64_t frameBytes() const;
    // Cells of the block partition, rounded up; 0 for a side that is not positive.
    int64_t blockCount() const;
    // Why the registration exceeds the limits (a short text for the log line), or null.
    const char* exceeds(const voraStreamLimits& limits) const;
};

#endif
