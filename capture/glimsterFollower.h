// The window follower: reads the wall manager's window information (40001) as a user
// interface and tells the audio manager where glimster's own window is.
#ifndef VORA_GLIMSTER_FOLLOWER_H
#define VORA_GLIMSTER_FOLLOWER_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

class mube;

struct windowInfo {
    std::string name;
    int instanceID = 0;
    int left = 0, right = 0, bottom = 0, top = 0;
    int seventh = 0;
    int stackPosition = 0;
};

// Reads "name id left right bottom top value position" from at most length bytes. The
// seven numbers are the last seven words, so a name with blanks keeps them in place; false
// when they are missing or not whole numbers.
bool parseWindowInfo(const char* text, size_t length, windowInfo& info);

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
