// What the bridge's end-to-end tests share about the frames they send and check: a 640 x 480
// RGB image in 64 x 64 blocks (10 x 8, block ids row by row), sent in groups of four blocks,
// shown left and right of x = 320 by two display nodes of a wall.
#ifndef BRIDGE_FRAMES_H
#define BRIDGE_FRAMES_H

#include <string>
#include <vector>

#include "fakePixelSender.h"
#include "voraFakeWallManager.h"
#include "wallNodeStandIn.h"

const int bridgeBlockBytes = 64 * 64 * 3 + 128;
const int bridgeGroupBytes = 4 * bridgeBlockBytes;
const int bridgeColumns = 10, bridgeRows = 8;

// Sends frames first..last: sender k sends the blocks after lastBlocks[k - 1] up to
// lastBlocks[k] and ends the frame; 30 ms between frames.
void sendBridgeFrames(const std::vector<fakePixelSender*>& senders, const std::vector<int>& lastBlocks, int first,
                      int last);
// A wall manager's answers to the bridge's registration (window id, a receiver list with a
// port per display node on host, the layout of a window at (0, 0) split at x = 320).
void answerAsWall(voraFakeWallManager& wall, int windowID, const std::string& host, wallNodeStandIn& left,
                  wallNodeStandIn& right);
// Every frame first..last arrived whole at both nodes: the left half's blocks at left, the
// right half's at right, no byte damaged.
void expectWholeFrames(wallNodeStandIn& left, wallNodeStandIn& right, int first, int last, int timeoutMs = 10000);

#endif
