// The window follower: reads the wall manager's window information (40001) as a user
// interface and tells the audio manager where glimster's own window is.
#ifndef VORA_GLIMSTER_FOLLOWER_H
#define VORA_GLIMSTER_FOLLOWER_H

#include <atomic>
#include <functional>
#include <string>

class mube;

// Largest message the follower takes; longer ones are skipped with a log line.
static const int FOLLOWER_MAX_MESSAGE = 4096;

struct windowFollower {
    mube* ui = nullptr;
    // The application's own instance id, -1 before registration.
    std::function<int()> ownInstance;
    // Reports the position (x, y, width, height, depth) to the audio manager.
    std::function<void(int, int, int, int, int)> report;
    std::atomic<bool> stopping{false};
};

// Thread body (the follower): receives control messages until stopping is set or the
// connection ends, acting on 40001 for the own window.
void* readThread(void* follower);

#endif
