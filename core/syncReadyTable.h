// Readiness bookkeeping of the display-wall barrier: the newest frame of each window that
// every one of its nodes has finished. A node reports the frames of a window in order,
// so a report of a frame also tells that the node has finished every earlier one; a node
// that comes back at a later frame (or to a new sync master) thus lets the others catch
// up to it instead of waiting for a frame it will never report.
#ifndef SYNC_READY_TABLE_H
#define SYNC_READY_TABLE_H

#include <bitset>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "voraSyncTypes.h"

class syncReadyTable
{
  public:
    // Windows tracked; an update for a further window is ignored.
    static const int MAX_WINDOWS = 4096;

    // Node nodeIndex has finished frame of window, which nodeCount nodes show. 1 when a
    // frame became ready, 0 when not yet, -1 when the update is out of range and ignored.
    // A frame older than one already released makes the releases name the released
    // frame again, for the node that is behind, until one has reached it: 2.
    int report(int window, int frame, int nodeCount, int nodeIndex);
    // The windows that became ready since the last call, in ascending id order, each
    // with the latest frame that became ready; also the windows whose released frame a
    // node that is behind has not been sent yet.
    std::vector<std::pair<int, int>> takeReady();
    // The last release reached these nodes.
    void delivered(const std::set<int>& nodes);
    int readyCount() const { return static_cast<int>(ready.size()); }
    // The node's connection to the server closed: every window it showed stops waiting for
    // it, until it reports that window again. The windows that became ready by this.
    int nodeLeft(int nodeIndex);
    // Drops everything known of a window whose instance id may be given again.
    void forgetWindow(int window);

    // Reads an update text "window frame count node ..."; false when it does not parse.
    static bool parseUpdate(const char* text, int& window, int& frame, int& nodeCount, int& nodeIndex);

  private:
    struct windowState {
        // Latest frame that became ready; reports of it or older frames are stale.
        bool released = false;
        int releasedFrame = 0;
        // Node count of the latest report.
        int nodeCount = 0;
        // The frame each node that shows the window reported last.
        std::map<int, int> latest;
        // Nodes that showed the window and left; they count as having finished every frame.
        std::bitset<VORA_SYNC_MAX_NODES> departed;
    };
    // Marks the newest frame that enough nodes have finished ready; true when it is new.
    bool settle(int window, windowState& state);
    std::map<int, windowState> windows;
    std::map<int, int> ready;
    // Windows whose released frame is still to reach these nodes, which reported an older one.
    std::map<int, std::set<int>> owed;
};

#endif
