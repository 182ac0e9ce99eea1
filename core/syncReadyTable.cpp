// Readiness per (window, frame) for the display-wall barrier.
#include "syncReadyTable.h"

#include <cstdio>
#include <cstring>

int syncReadyTable::report(int window, int frame, int nodeCount, int nodeIndex)
{
    if (nodeIndex < 0 || nodeIndex >= VORA_SYNC_MAX_NODES)
        return -1;
    if (nodeCount < 1 || nodeCount > VORA_SYNC_MAX_NODES)
        return -1;
    auto found = windows.find(window);
    if (found == windows.end()) {
        if (static_cast<int>(windows.size()) >= MAX_WINDOWS)
            return -1;
        found = windows.emplace(window, windowState()).first;
    }
    windowState& state = found->second;
    if (state.released && frame <= state.releasedFrame)
        return 0;
    auto& nodes = state.frames[frame];
    nodes.set(static_cast<size_t>(nodeIndex));
    int reported = static_cast<int>(nodes.count());
    if (reported > nodeCount)
        fprintf(stderr, "\n\t ActRcv %d > YRXlist %d\n", nodeCount, reported);
    if (reported < nodeCount) {
        if (static_cast<int>(state.frames.size()) > MAX_PENDING_FRAMES)
            state.frames.erase(state.frames.begin());
        return 0;
    }
    // This frame and every older one of the window are settled.
    ready[window] = frame;
    state.released = true;
    state.releasedFrame = frame;
    state.frames.erase(state.frames.begin(), state.frames.upper_bound(frame));
    return 1;
}

std::vector<std::pair<int, int>> syncReadyTable::takeReady()
{
    std::vector<std::pair<int, int>> result(ready.begin(), ready.end());
    ready.clear();
    return result;
}

bool syncReadyTable::parseUpdate(const char* text, int& window, int& frame, int& nodeCount, int& nodeIndex)
{
    voraSyncUpdate update;
    if (!update.parse(text))
        return false;
    window = update.group;
    frame = update.frame;
    nodeCount = update.argument;
    nodeIndex = update.type;
    return true;
}
