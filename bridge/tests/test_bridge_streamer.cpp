// One re-streamer in this process, between a block buffer filled by the test and a display
// node stand-in: a send that fails gives the block's uses back so that its group returns to
// the pool, and a streamer without a block partition refuses to send.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "bridgeStreamer.h"
#include "rcvSharedData.h"
#include "voraBlock.h"
#include "voraBlockBuf.h"
#include "voraBlockGroup.h"
#include "voraBlockPartition.h"
#include "voraUdpModule.h"
#include "wallNodeStandIn.h"

namespace
{

const int blockBytes = 64 * 64 * 3 + 128;
const int groupBytes = blockBytes;  // one block per group
const int groups = 4;

// Queues one block of the frame in a group of its own, pixels set to the block id.
voraBlockGroup* pushBlock(voraBlockBuf& buf, int frame, int blockID)
{
    voraBlockGroup* group = buf.getFreeBlocks();
    if (group == nullptr)
        return nullptr;
    group->type = voraBlockGroup::PIXEL_DATA;
    group->frameID = frame;
    group->blockNum = 1;
    voraPixelBlock* block = (*group)[0];
    block->blockID = blockID;
    block->frameID = frame;
    block->x = 0;
    block->y = 0;
    block->width = 64;
    block->height = 64;
    memset((char*)block->buffer + 128, blockID & 0xff, blockBytes - 128);
    block->updateBufferHeader();
    return buf.pushBack(group) ? group : nullptr;
}

// The data pool's fill in percent, from the buffer's own report.
int dataPoolPercent(voraBlockBuf& buf)
{
    char info[256];
    buf.getBufInfo(info, sizeof(info));
    int percent = -1;
    const char* at = strstr(info, "data pool : ");
    if (at != nullptr)
        sscanf(at, "data pool : %d", &percent);
    return percent;
}

bool waitForPool(voraBlockBuf& buf, int percent, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (dataPoolPercent(buf) == percent)
            return true;
        usleep(10000);
    }
    return dataPoolPercent(buf) == percent;
}

// A re-streamer of a 64 x 64 image (one block) towards one stand-in display node.
struct streamerRig {
    streamerRig() : node(blockBytes, groupBytes), buf(groups * groupBytes, groupBytes, blockBytes, flags)
    {
        voraNwConfig cfg;
        cfg.blockSize = 9000;
        cfg.groupSize = 65536;
        transport.reset(new voraUdpModule());
        sendOk = transport->init(VORA_STREAM_SEND, 0, cfg) == 0;
        shared.sendNwObj = transport.get();
        shared.nodeID = 0;
        shared.nodeNum = 1;
        settings.nodeNum = 1;
        settings.readerID = 0;
        settings.master = true;
        settings.blockWidth = 64;
        settings.blockHeight = 64;
        settings.imageWidth = 64;
        settings.imageHeight = 64;
        settings.blockThreshold = blockBytes;
        settings.groupSize = groupBytes;
        settings.frameRate = 200;
        settings.pixFmt = PF_RGB888;
        streamer.reset(new bridgeStreamer(settings, &buf, &shared));
    }
    ~streamerRig()
    {
        streamer.reset();
        shared.sendNwObj = nullptr;
    }
    // Connects the stand-in and queues the layout that shows the one block there.
    int connect()
    {
        std::string list = "4000 1 127.0.0.1 " + std::to_string(node.listPort()) + " 0";
        if (streamer->storeStreamConfig("0 0 64 64 0 0 0 64 64 0") != 0)
            return -1;
        return streamer->initNetworks(&list[0], true);
    }

    static const int flags = voraBlockBuf::OWN_BLOCKS | voraBlockBuf::MULTI_READER | voraBlockBuf::CTRL_POOL;
    wallNodeStandIn node;
    voraBlockBuf buf;
    std::unique_ptr<voraUdpModule> transport;
    bool sendOk = false;
    bridgeSharedData shared;
    streamerConfig settings;
    std::unique_ptr<bridgeStreamer> streamer;
};

TEST(BridgeStreamer, FailedSendGivesTheBlockBackToThePool)
{
    streamerRig rig;
    ASSERT_TRUE(rig.sendOk && rig.node.ok());
    ASSERT_EQ(rig.connect(), 0);
    ASSERT_FALSE(rig.node.waitForRegistration(5000).empty());

    // Frames that go out (a display node ends a frame when the next one begins): their
    // groups come back once the transport has sent them.
    for (int frame = 1; frame <= 2; frame++) {
        ASSERT_NE(pushBlock(rig.buf, frame, 0), nullptr);
        ASSERT_EQ(rig.buf.finishFrame(), 1);
    }
    ASSERT_TRUE(rig.node.waitForFrame(1, 5000));
    EXPECT_EQ(rig.node.blocksOf(1), std::set<int>{0});
    EXPECT_EQ(rig.node.damagedBlocks(), 0);
    ASSERT_TRUE(waitForPool(rig.buf, 100, 5000)) << dataPoolPercent(rig.buf);

    // The receiver's flow is closed under the streamer: the next send fails, the network
    // thread ends, and the group it could not send is free again, not parked for ever.
    rig.transport->close(rig.streamer->rcvTable[0].connIdx, 2);
    ASSERT_NE(pushBlock(rig.buf, 3, 0), nullptr);
    ASSERT_EQ(rig.buf.finishFrame(), 1);
    for (int waited = 0; waited < 500 && !rig.streamer->hasStopped(); waited++)
        usleep(10000);
    ASSERT_TRUE(rig.streamer->hasStopped());
    EXPECT_TRUE(waitForPool(rig.buf, 100, 5000)) << dataPoolPercent(rig.buf);
}

TEST(BridgeStreamer, WithoutAPartitionNothingIsSent)
{
    streamerRig rig;
    ASSERT_TRUE(rig.sendOk && rig.node.ok());
    voraBlockGroup* group = pushBlock(rig.buf, 1, 0);
    ASSERT_NE(group, nullptr);
    voraBlockPartition* kept = rig.streamer->partition;
    rig.streamer->partition = nullptr;
    EXPECT_EQ(rig.streamer->sendPixelBlock((*group)[0]), -1);
    rig.streamer->partition = kept;
}

}  // namespace
