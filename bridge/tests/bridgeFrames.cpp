// The frames of the bridge's end-to-end tests.
#include "bridgeFrames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "voraMessageCodes.h"

// Drives and checks the frames of an end-to-end run: the senders push numbered blocks, scripted
// replies tell the bridge where to stream, and what the two display nodes received is compared
// with the expected split. A failed ASSERT leaves only the function it stands in, so a caller that
// must stop has to check for the failure itself.
void sendBridgeFrames(const std::vector<fakePixelSender*>& senders, const std::vector<int>& lastBlocks, int first,
                      int last)
{
    for (int frame = first; frame <= last; frame++) {
        int start = 0;
        for (size_t k = 0; k < senders.size(); k++) {
            // With lastBlocks {37, 79}, sender 0's last group starts at 36 and holds min(4, 2) = 2
            // blocks, and sender 1 starts at 38.
            for (int block = start; block <= lastBlocks[k]; block += 4)
                ASSERT_EQ(senders[k]->sendPixels(frame, 0, block, std::min(4, lastBlocks[k] - block + 1)), 0);
            ASSERT_EQ(senders[k]->sendControl(frame, 0), 0);
            start = lastBlocks[k] + 1;
        }
        usleep(30000);
    }
}

void answerAsWall(voraFakeWallManager& wall, int windowID, const std::string& host, wallNodeStandIn& left,
                  wallNodeStandIn& right)
{
    ASSERT_EQ(wall.send(0, VORA_INIT_MSG, std::to_string(windowID) + " 8388608 65536 9000"), 0);
    ASSERT_EQ(wall.send(0, TESK_CONNECT_TO_RCV_PORT,
                        "4000 2 " + host + " " + std::to_string(left.listPort()) + " 0 " + host + " " +
                            std::to_string(right.listPort()) + " 1"),
              0);
    ASSERT_EQ(wall.send(0, TESK_STREAM_INFO, "0 0 640 480 0 0 0 320 480 0 320 0 320 480 1"), 0);
}

void expectWholeFrames(wallNodeStandIn& left, wallNodeStandIn& right, int first, int last, int timeoutMs)
{
    std::set<int> leftBlocks, rightBlocks;
    // Ids run row by row, so the column picks the side: id 14 is in column 4 and goes left, id 15
    // goes right.
    for (int id = 0; id < bridgeColumns * bridgeRows; id++)
        (id % bridgeColumns < bridgeColumns / 2 ? leftBlocks : rightBlocks).insert(id);
    for (int frame = first; frame <= last; frame++) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        ASSERT_TRUE(left.waitForFrame(frame, timeoutMs));
        ASSERT_TRUE(right.waitForFrame(frame, timeoutMs));
        EXPECT_EQ(left.blocksOf(frame), leftBlocks);
        EXPECT_EQ(right.blocksOf(frame), rightBlocks);
    }
    EXPECT_EQ(left.damagedBlocks(), 0);
    EXPECT_EQ(right.damagedBlocks(), 0);
}
