// A whole wall on this machine for end-to-end tests: display nodes in a row on 127.0.0.2,
// 127.0.0.3, ..., each on an Xvfb of its own, started by a real orvath through the loopback
// ssh rig, a registered user interface, and screenshots of every tile read back as RGB.
#ifndef VORA_WALL_RIG_H
#define VORA_WALL_RIG_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "voraChildProcess.h"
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
    // How a display node was started: its arguments (program first) and its environment.
    struct nodeLaunch {
        std::vector<std::string> args, env;
    };

    // False, with the reason, when root, sshd, unshare or Xvfb is missing.
    static bool available(std::string& why);

    // prepare, then startManager.
    int start(int nodes, int tileWidth, int tileHeight, int syncLevel, const std::string& extraSettings = "");
    // Starts an Xvfb of tileWidth x tileHeight per node and the ssh rig for the nodes' hosts,
    // and makes mgr a manager of this wall (adopt); orvath does not run yet, so a test can put
    // files into mgr.dir first. 0, or -1 with the reason in error.
    int prepare(int nodes, int tileWidth, int tileHeight);
    // Starts mgr with layout() and managerSettings(syncLevel, extraSettings), waits until the
    // user-interface listener is open, registers the user interface, and waits until every
    // node listens and (at sync levels above 0) the sync master runs. 0, or -1 with the reason.
    int startManager(int syncLevel, const std::string& extraSettings = "");
    // The wall's tile layout: one tile per node in a row, fresh stream ports at each call;
    // empty when no free pair of ports is left.
    std::string layout() const;
    // orvath.conf lines of this wall: fresh sync ports, the sync level, a 60 Hz refresh, two
    // steps per window change, then extra.
    static std::string managerSettings(int syncLevel, const std::string& extra = "");
    // Makes other a manager of this wall: it runs through the ssh rig and starts the node
    // program from its own bin/. 0, or -1 with the reason.
    int adopt(voraManagerProcess& other);
    // Settings text for an application of this wall: the manager's address and system port.
    std::string applicationSettings(const std::string& extra = "") const;

    // Asks for screenshots into dir (below the manager's directory) and reads every tile.
    // 0, or -1 with the reason in error.
    int screenshots(const std::string& dir, std::vector<tile>& tiles);
    // Reads the screenshot of one tile only (the other nodes may be gone), asked for through
    // via (the wall's user interface when null) and again every 3 s, as a node that is just
    // registering misses a request sent before. 0, or -1 with the reason.
    int tileScreenshot(const std::string& dir, int tileIndex, tile& out, voraFakeUserInterface* via = nullptr);
    // The pixel at desktop (x, y), y upward, as the screen of its tile shows it now.
    // False when that screen cannot be read.
    bool screenPixel(int x, int y, int rgb[3]) const;

    // The running display node with this index of mgr: -1 when none runs.
    pid_t nodePid(int nodeIndex) const;
    // Kills that node with SIGKILL, waits until it is gone and says how it was started.
    // 0, or -1 with the reason.
    int killNode(int nodeIndex, nodeLaunch& launch);
    // Starts a killed node again, as proc, the way the manager had started it. 0, or -1.
    int restartNode(const nodeLaunch& launch, voraChildProcess& proc);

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
