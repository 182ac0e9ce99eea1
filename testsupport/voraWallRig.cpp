// The end-to-end wall of the tests: Xvfb per node, the ssh rig, orvath and its nodes.
#include "voraWallRig.h"

#include <sys/stat.h>
#include <unistd.h>

#include "jpegReader.h"
#include "voraChildProcess.h"
#include "voraFreePort.h"
#include "voraMessageCodes.h"

bool voraWallRig::available(std::string& why)
{
    if (!voraSshRig::available(why))
        return false;
    if (!xvfbServer::available()) {
        why = "no Xvfb";
        return false;
    }
    return true;
}

int voraWallRig::start(int nodes, int width, int height, int syncLevel, const std::string& extraSettings)
{
    tileWidth = width;
    tileHeight = height;
    std::vector<std::string> hosts;
    std::string layout = "TILEDISPLAY\nDIMENSIONS " + std::to_string(nodes) + " 1\nMULLIONS 0 0 0 0\nRESOLUTION " +
                         std::to_string(width) + " " + std::to_string(height) + "\nPPI 100\n";
    for (int node = 0; node < nodes; node++) {
        screens.emplace_back(new xvfbServer());
        if (screens.back()->start(width, height) != 0) {
            error = "an Xvfb did not start";
            return -1;
        }
        std::string host = "127.0.0." + std::to_string(2 + node);
        hosts.push_back(host);
        layout += "DISPLAYNODE IP " + host + ":" + std::to_string(voraFreePortPair()) + ":" +
                  screens.back()->display.substr(1) + " MONITORS 1 (" + std::to_string(node) + " 0)\n";
    }
    if (rig.start(hosts) != 0) {
        error = "ssh rig: " + rig.error;
        return -1;
    }
    mgr.wrapper = rig.wrapper();
    std::string bin = mgr.dir.makeDir("bin");
    std::string program = nodeProgram.empty() ? voraBuildPath("bin/wendral") : nodeProgram;
    if (symlink(program.c_str(), (bin + "/wendral").c_str()) != 0) {
        error = "no wendral in the build tree";
        return -1;
    }
    std::string extra = "receiverSyncPort " + std::to_string(voraFreePort()) + "\nsyncBarrierPort " +
                        std::to_string(voraFreePort()) + "\nsyncLevel " + std::to_string(syncLevel) +
                        "\nrefreshInterval 60\nwinStep 2\n" + extraSettings;
    if (mgr.startWith(layout, extra) != 0) {
        error = "orvath did not start";
        return -1;
    }
    if (!mgr.waitUiListener(30000)) {
        error = "the user-interface listener did not open:\n" + mgr.proc.stderrText() + rig.daemonLog();
        return -1;
    }
    if (ui.connectTo("127.0.0.1", mgr.uiPort) != 0 || ui.registerUI() != 0) {
        error = "the user interface could not register";
        return -1;
    }
    // Each node writes the line for its TCP and its UDP listener.
    for (int wait = 0; wait < 300 && mgr.proc.countStderr("is waiting TCP connections") < 2 * nodes; wait++)
        usleep(100000);
    // Without frame synchronisation no node runs a sync master.
    if (syncLevel > 0 && !mgr.proc.waitForStderr("mainLoopThread() has started", 30000)) {
        error = "the display nodes did not come up:\n" + mgr.proc.stderrText();
        return -1;
    }
    return 0;
}

std::string voraWallRig::applicationSettings(const std::string& extra) const
{
    return "FSIP 127.0.0.1\nFSPORT " + std::to_string(mgr.systemPort) + "\n" + extra;
}

int voraWallRig::screenshots(const std::string& dir, std::vector<tile>& tiles)
{
    mgr.dir.makeDir(dir);
    if (ui.send(0, SAVE_SCREENSHOT, dir + " 0 0 0") != 0) {
        error = "the screenshot request was not sent";
        return -1;
    }
    tiles.assign(screens.size(), tile());
    for (size_t t = 0; t < screens.size(); t++) {
        std::string name = mgr.dir.path(dir + "/screen-" + std::to_string(t) + "-0.jpg");
        bool read = false;
        for (int wait = 0; wait < 100 && !read; wait++) {
            usleep(100000);
            read = readJpeg(name, tiles[t].rgb, tiles[t].width, tiles[t].height);
        }
        if (!read || tiles[t].width != tileWidth || tiles[t].height != tileHeight) {
            error = "no whole screenshot " + name;
            return -1;
        }
    }
    return 0;
}

int voraWallRig::shutdown(int timeoutMs)
{
    if (ui.sendEmpty(0, VORA_SHUTDOWN) != 0)
        return -1;
    return mgr.proc.waitExit(timeoutMs);
}
