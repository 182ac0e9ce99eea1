// A whole wall on this machine for end-to-end tests: display nodes in a row on 127.0.0.2,
// 127.0.0.3, ..., each on an Xvfb of its own, started by a real orvath through the loopback
// ssh rig, a registered user interface, and screenshots of every tile read back as RGB.
#ifndef VORA_WALL_RIG_H
#define VORA_WALL_RIG_H

#include <memory>
#include <string>
#include <vector>

#include "voraFakeUserInterface.h"
#include "voraManagerProcess.h"
#include "voraSshRig.h"
#include "xvfbServer.h"

class voraWallRig
{
  public:
    struct tile {
        std::vector<unsigned char> rgb;
        int width = 0, height = 0;
        // The pixel at desktop-relative (x, y) of this tile, y upward.
        const unsigned char* at(int x, int y) const { return &rgb[((size_t)(height - 1 - y) * width + x) * 3]; }
    };

    // False, with the reason, when root, sshd, unshare or Xvfb is missing.
    static bool available(std::string& why);

    // Starts nodes display nodes of tileWidth x tileHeight in a row at the sync level, waits
    // until the user-interface listener is open, every node listens and (at sync levels
    // above 0) the sync master runs, and registers the user interface. extraSettings goes
    // into orvath.conf. 0 or -1 with the reason in error.
    int start(int nodes, int tileWidth, int tileHeight, int syncLevel, const std::string& extraSettings = "");
    // Settings text for an application of this wall: the manager's address and system port.
    std::string applicationSettings(const std::string& extra = "") const;
    // Asks for screenshots into dir (below the manager's directory) and reads every tile.
    // 0, or -1 with the reason in error.
    int screenshots(const std::string& dir, std::vector<tile>& tiles);
    // Shuts the wall down with 1100; the manager's exit status, or -1.
    int shutdown(int timeoutMs = 15000);

    std::string error;
    std::vector<std::unique_ptr<xvfbServer>> screens;
    voraSshRig rig;
    voraManagerProcess mgr;
    voraFakeUserInterface ui;
    int tileWidth = 0, tileHeight = 0;
    // The program installed as the installation's bin/wendral (set before start); the
    // build's wendral when empty. A benchmark puts a wrapper of its own there.
    std::string nodeProgram;
};

#endif
