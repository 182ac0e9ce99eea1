// Test frames with known pixels sent block by block through a pixel transport, the
// receiving side that puts a frame back together from the block groups it reads, and a
// receiving and a sending transport connected on loopback.
#ifndef VORA_TEST_STREAM_H
#define VORA_TEST_STREAM_H

#include <memory>
#include <string>
#include <thread>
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

// What crossFrame saw: the blocks sent, the blocks placed, the control group's frame number.
struct testCrossing {
    int sent = -1;
    int placed = -1;
    int ended = 0;
};

// Sends frameID from source through sender's connection receiverIndex on a thread of its
// own while sink puts it back together from the receiver's connection senderIndex.
testCrossing crossFrame(testFrameSender& source, streamProtocol& sender, int receiverIndex, testFrameAssembler& sink,
                        streamProtocol& receiver, int senderIndex, voraBlockGroup& group, int frameID, int configID);

// Stream settings for blockSide x blockSide RGB blocks (with their header), blocksPerGroup
// of them to a group.
voraNwConfig testGroupConfig(int blockSide, int blocksPerGroup);

// A receiving and a sending transport of one kind: the receiver on a free loopback port,
// the sender connected to it with the registration text reg. The indexes stay -1 when
// set-up fails.
template <class Transport> struct testTransportLink {
    Transport receiver;
    Transport sender;
    char info[VORA_CONN_INFO_SIZE] = {};  // what the receiver got: sender index and registration
    int senderIndex = -1;                 // the receiver's index of the sender
    int receiverIndex = -1;               // the sender's index of the receiver

    testTransportLink(const voraNwConfig& receiveCfg, const voraNwConfig& sendCfg, const std::string& reg)
    {
        if (receiver.init(VORA_STREAM_RECEIVE, 0, receiveCfg) != 0)
            return;
        sender.init(VORA_STREAM_SEND, receiver.getPort(), sendCfg);
        std::thread acceptor([this] { senderIndex = receiver.checkConnections(info, 0, sizeof(info)); });
        receiverIndex = sender.connect("127.0.0.1", reg.c_str());
        acceptor.join();
    }
};

#endif
