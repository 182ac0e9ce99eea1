// Readiness per window for the display-wall barrier, from the newest frame of each node.
#include "syncReadyTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>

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
    state.nodeCount = nodeCount;
    // Frames come in order from a node: an older one means the node shows the window
    // anew (it came back, or the id names a new window there).
    state.latest[nodeIndex] = frame;
    state.departed.reset(static_cast<size_t>(nodeIndex));
    int atFrame = 0;
    for (const auto& entry : state.latest)
        if (entry.second == frame)
            atFrame++;
    if (atFrame > nodeCount)
        fprintf(stderr, "\n\t ActRcv %d > YRXlist %d\n", nodeCount, atFrame);
    // The wall went past this frame without the node (it came back, or it just took the
    // window): it waits for a release that was sent before it could use it. The releases
    // name the wall's frame again until one has reached the node, so that it catches up;
    // the nodes that have it already ignore it.
    bool behindTheWall = state.released && frame <= state.releasedFrame;
    auto owedHere = owed.find(window);
    if (!behindTheWall && owedHere != owed.end() && owedHere->second.erase(nodeIndex) > 0 && owedHere->second.empty())
        owed.erase(owedHere);
    if (settle(window, state))
        return 1;
    if (behindTheWall) {
        owed[window].insert(nodeIndex);
        return 2;
    }
    return 0;
}

bool syncReadyTable::settle(int window, windowState& state)
{
    if (state.nodeCount < 1)
        return false;
    std::vector<int> frames;
    for (const auto& entry : state.latest)
        if (!state.departed.test(static_cast<size_t>(entry.first)))
            frames.push_back(entry.second);
    if (frames.empty())
        return false;
    std::sort(frames.begin(), frames.end(), std::greater<int>());
    int waitingFor = state.nodeCount - static_cast<int>(state.departed.count());
    if (waitingFor > static_cast<int>(frames.size()))
        return false;
    // Every node has finished the waitingFor-th newest frame; with only departed nodes
    // left to wait for, the newest one.
    int frame = waitingFor <= 0 ? frames.front() : frames[static_cast<size_t>(waitingFor - 1)];
    if (state.released && frame <= state.releasedFrame)
        return false;
    ready[window] = frame;
    state.released = true;
    state.releasedFrame = frame;
    return true;
}

int syncReadyTable::nodeLeft(int nodeIndex)
{
    if (nodeIndex < 0 || nodeIndex >= VORA_SYNC_MAX_NODES)
        return 0;
    int settled = 0;
    delivered({nodeIndex});
    for (auto& entry : windows) {
        windowState& state = entry.second;
        if (state.latest.count(nodeIndex) == 0 || state.departed.test(static_cast<size_t>(nodeIndex)))
            continue;
        state.departed.set(static_cast<size_t>(nodeIndex));
        if (settle(entry.first, state))
            settled++;
    }
    return settled;
}

void syncReadyTable::forgetWindow(int window)
{
    windows.erase(window);
    ready.erase(window);
    owed.erase(window);
}

void syncReadyTable::delivered(const std::set<int>& nodes)
{
    for (auto entry = owed.begin(); entry != owed.end();) {
        for (int node : nodes)
            entry->second.erase(node);
        entry = entry->second.empty() ? owed.erase(entry) : std::next(entry);
    }
}

std::vector<std::pair<int, int>> syncReadyTable::takeReady()
{
    std::map<int, int> pairs;
    pairs.swap(ready);
    for (const auto& entry : owed) {
        auto found = windows.find(entry.first);
        if (found != windows.end() && pairs.count(entry.first) == 0)
            pairs[entry.first] = found->second.releasedFrame;
    }
    return std::vector<std::pair<int, int>>(pairs.begin(), pairs.end());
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
