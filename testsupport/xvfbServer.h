// An Xvfb of a test's own: picks a free display number, exposes its screen as a file
// that tests read back, and stops with the object.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "voraTempDir.h"

class xvfbServer
{
  public:
    xvfbServer() {}
    ~xvfbServer() { stop(); }
    xvfbServer(const xvfbServer&) = delete;
    xvfbServer& operator=(const xvfbServer&) = delete;

    // True when an Xvfb program is installed.
    static bool available();
    // Starts a screen of width x height x 24 and sets DISPLAY; 0, or -1 on failure.
    int start(int width, int height);
    void stop();
    // The screen as 0xRRGGBB values, top row first; false when it cannot be read.
    bool readScreen(std::vector<uint32_t>& rgb, int& width, int& height) const;

    std::string display;  // ":N"
    std::string fbDir;    // directory of the screen file
    pid_t pid = -1;

  private:
    std::unique_ptr<voraTempDir> screenDir;  // holds fbDir while the server runs
};
