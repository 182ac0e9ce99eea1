// Test frames with known pixels sent block by block through a pixel transport, and the
// receiving side that puts a frame back together from the block groups it reads.
#ifndef VORA_TEST_STREAM_H
#define VORA_TEST_STREAM_H

#include <memory>
#include <vector>

#include "streamProtocol.h"
#include "voraBlockFrame.h"
#include "voraBlockGroup.h"
#include "voraBlockPartition.h"

// RGB value of image column c, row r (rows upward) in frame number frame.
unsigned char testPixel(int frame, int c, int r, int channel);

class testFrameSender
{
  public:
    testFrameSender(int width, int height, int blockWidth, int blockHeight, int poolBlocks = 64);
    // Cuts a frame with testPixel values into blocks, sends every block to receiver and
    // ends the frame with a control group; the blocks sent, or -1.
    int sendFrame(streamProtocol& nw, int receiver, int frameID, int configID);
    int blockBytes() const { return bytesPerBlock; }

    voraBlockFrame frame;
    voraBlockPartition partition;
    std::unique_ptr<voraBlockGroup> pool;

  private:
    int bytesPerBlock;
};

class testFrameAssembler
{
  public:
    testFrameAssembler(int width, int height, int blockWidth, int blockHeight);
    // Reads groups from sender until a control group; the pixel blocks placed, or -1.
    // frameOut is the control group's frame number.
    int receiveFrame(streamProtocol& nw, int sender, voraBlockGroup& group, int& frameOut);
    // Places the blocks of one pixel group; their number, or -1 for a block off the image.
    int placeGroup(voraBlockGroup& group);
    // Pixels that differ from testPixel of the frame.
    long mismatches(int frame) const;

    int width;
    int height;
    voraBlockPartition partition;
    std::vector<unsigned char> image;
};

#endif
