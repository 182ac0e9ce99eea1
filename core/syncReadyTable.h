// Readiness bookkeeping of the display-wall barrier: which nodes have finished which
// frame of each window, so that a window is released only with a frame that every one
// of its nodes has finished.
#ifndef SYNC_READY_TABLE_H
#define SYNC_READY_TABLE_H

#include <bitset>
#include <map>
#include <utility>
#include <vector>

#include "voraSyncTypes.h"

class syncReadyTable
{
  public:
    // Frames of one window still waiting for some node; older ones are dropped first
    // (about two seconds of frames at 30 Hz).
    static const int MAX_PENDING_FRAMES = 64;
    // Windows tracked; an update for a further window is ignored.
    static const int MAX_WINDOWS = 4096;

    // Node nodeIndex has finished frame of window, which nodeCount nodes show. 1 when the
    // frame became ready, 0 when not yet, -1 when the update is out of range and ignored.
    int report(int window, int frame, int nodeCount, int nodeIndex);
    // The windows that became ready since the last call, in ascending id order, each
    // with the latest frame that became ready.
    std::vector<std::pair<int, int>> takeReady();
    int readyCount() const { return static_cast<int>(ready.size()); }

    // Reads an update text "window frame count node ..."; false when it does not parse.
    static bool parseUpdate(const char* text, int& window, int& frame, int& nodeCount, int& nodeIndex);

  private:
    struct windowState {
        // Latest frame that became ready; reports of it or older frames are stale.
        bool released = false;
        int releasedFrame = 0;
        std::map<int, std::bitset<VORA_SYNC_MAX_NODES>> frames;
    };
    std::map<int, windowState> windows;
    std::map<int, int> ready;
};

#endif
