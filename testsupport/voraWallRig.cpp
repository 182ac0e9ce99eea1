// The end-to-end wall of the tests: Xvfb per node, the ssh rig, orvath and its nodes.
#include "voraWallRig.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "jpegReader.h"
#include "voraFreePort.h"
#include "voraMessageCodes.h"

namespace
{
// The NUL-separated strings of a /proc file of a process (its arguments or environment).
std::vector<std::string> procStrings(const std::string& pidText, const char* file)
{
    // A process that has ended in the meantime has no such file; the stream then yields nothing
    // and the result is an empty vector, which callers must allow for.
    std::ifstream in("/proc/" + pidText + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> parts;
    std::string part;
    for (char c : text.str()) {
        // A string is stored when its NUL is reached, so "a", NUL, "b", NUL gives two parts, and
        // two NULs in a row keep an empty argument in its place. That keeps the argument positions
        // right for nodePid.
        if (c) {
            part += c;
        } else {
            parts.push_back(part);
            part.clear();
        }
    }
    return parts;
}
}  // namespace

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
    if (prepare(nodes, width, height) != 0)
        return -1;
    return startManager(syncLevel, extraSettings);
}

int voraWallRig::prepare(int nodes, int width, int height)
{
    tileWidth = width;
    tileHeight = height;
    std::vector<std::string> hosts;
    for (int node = 0; node < nodes; node++) {
        // Each successful start also sets DISPLAY for this whole process, so after the loop it
        // names the last node's screen.
        screens.emplace_back(new xvfbServer());
        if (screens.back()->start(width, height) != 0) {
            error = "an Xvfb did not start";
            return -1;
        }
        hosts.push_back("127.0.0." + std::to_string(2 + node));
    }
    if (rig.start(hosts) != 0) {
        error = "ssh rig: " + rig.error;
        return -1;
    }
    return adopt(mgr);
}

// Reads the display names and tile size that prepare stored, so it describes the wall only after
// prepare has succeeded.
std::string voraWallRig::layout() const
{
    std::string text = "TILEDISPLAY\nDIMENSIONS " + std::to_string(screens.size()) +
                       " 1\nMULLIONS 0 0 0 0\nRESOLUTION " + std::to_string(tileWidth) + " " +
                       std::to_string(tileHeight) + "\nPPI 100\n";
    for (size_t node = 0; node < screens.size(); node++) {
        int streamPort = voraFreePortPair();
        if (streamPort < 0)
            return "";
        text += "DISPLAYNODE IP 127.0.0." + std::to_string(2 + node) + ":" + std::to_string(streamPort) + ":" +
                screens[node]->display.substr(1) + " MONITORS 1 (" + std::to_string(node) + " 0)\n";
    }
    return text;
}

std::string voraWallRig::managerSettings(int syncLevel, const std::string& extra)
{
    return "receiverSyncPort " + std::to_string(voraFreePort()) + "\nsyncBarrierPort " +
           std::to_string(voraFreePort()) + "\nsyncLevel " + std::to_string(syncLevel) +
           "\nrefreshInterval 60\nwinStep 2\n" + extra;
}

int voraWallRig::adopt(voraManagerProcess& other)
{
    other.wrapper = rig.wrapper();
    std::string bin = other.dir.makeDir("bin");
    std::string program = nodeProgram.empty() ? voraBuildPath("bin/wendral") : nodeProgram;
    // symlink() fails when the name already exists, so a manager can be adopted only once. nodePid
    // later recognises the nodes of mgr by this bin/wendral path.
    if (symlink(program.c_str(), (bin + "/wendral").c_str()) != 0) {
        error = "no wendral in the build tree";
        return -1;
    }
    return 0;
}

int voraWallRig::startManager(int syncLevel, const std::string& extraSettings)
{
    // The layout is made first because an empty text means that no ports were found, and orvath is
    // then not started at all.
    std::string tiles = layout();
    if (tiles.empty()) {
        error = "no free stream port pair for a node";
        return -1;
    }
    if (mgr.startWith(tiles, managerSettings(syncLevel, extraSettings)) != 0) {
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
    // Each node writes the line for its TCP and its UDP listener; the lines reach orvath's
    // standard error through ssh.
    int nodes = (int)screens.size();
    // Two lines per node are expected, so a wall of 3 nodes waits for 6, looking every 100 ms for
    // at most about 30 s.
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
    // Old contents are dropped, so a caller may pass the same vector again.
    tiles.assign(screens.size(), tile());
    for (size_t t = 0; t < screens.size(); t++) {
        std::string name = mgr.dir.path(dir + "/screen-" + std::to_string(t) + "-0.jpg");
        bool read = false;
        // Each tile has up to 100 tries of 100 ms, about 10 s. readJpeg is simply repeated until
        // the node has written a file that can be read. A file left by an earlier call would end
        // the loop at once, so a new picture needs a new dir.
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

int voraWallRig::tileScreenshot(const std::string& dir, int tileIndex, tile& out, voraFakeUserInterface* via)
{
    // Only the request goes through via; the file is still looked for below mgr's directory.
    voraFakeUserInterface& asking = via ? *via : ui;
    mgr.dir.makeDir(dir);
    std::string name = mgr.dir.path(dir + "/screen-" + std::to_string(tileIndex) + "-0.jpg");
    for (int wait = 0; wait < 120; wait++) {
        // Asks on rounds 0, 30, 60 and 90 of 120, which is every 3 s for about 12 s. Unlike
        // screenshots(), this method leaves comparing the picture's size with the tile to the
        // caller.
        if (wait % 30 == 0 && asking.send(0, SAVE_SCREENSHOT, dir + " 0 0 0") != 0) {
            error = "the screenshot request was not sent";
            return -1;
        }
        usleep(100000);
        if (readJpeg(name, out.rgb, out.width, out.height))
            return 0;
    }
    error = "no screenshot " + name;
    return -1;
}

bool voraWallRig::screenPixel(int x, int y, int rgb[3]) const
{
    // tileWidth is tested first because it is the divisor further on; it is 0 until prepare has
    // run.
    if (tileWidth <= 0 || x < 0 || y < 0 || y >= tileHeight || (size_t)(x / tileWidth) >= screens.size())
        return false;
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    if (!screens[x / tileWidth]->readScreen(pixels, width, height) || width != tileWidth || height != tileHeight)
        return false;
    // The screen has its top row first while y counts upward, so the row is flipped. With tiles of
    // 800 x 600, desktop (900, 0) is screen 1, column 100, row 599.
    uint32_t p = pixels[(size_t)(tileHeight - 1 - y) * width + (x % tileWidth)];
    rgb[0] = (int)(p >> 16 & 255);
    rgb[1] = (int)(p >> 8 & 255);
    rgb[2] = (int)(p & 255);
    return true;
}

pid_t voraWallRig::nodePid(int nodeIndex) const
{
    // The node's arguments: this wall's bin/wendral, then the launch line, whose third
    // argument is the node index.
    std::string program = mgr.dir.path("bin/wendral");
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        // Names with anything but digits in them are not processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::vector<std::string> args = procStrings(name, "cmdline");
        // The program path lies in this manager's own directory, which keeps nodes of other walls
        // on the machine apart. A process that ended during the scan has no arguments and fails
        // the size test, which also has to come before args[3] is read.
        if (args.size() > 3 && args[0] == program && args[3] == std::to_string(nodeIndex))
            return (pid_t)atoi(name.c_str());
    }
    return -1;
}

int voraWallRig::killNode(int nodeIndex, nodeLaunch& launch)
{
    pid_t pid = nodePid(nodeIndex);
    if (pid <= 0) {
        error = "display node " + std::to_string(nodeIndex) + " does not run";
        return -1;
    }
    // Both are read before the kill, since the /proc entries go with the process and restartNode
    // needs them.
    launch.args = procStrings(std::to_string(pid), "cmdline");
    launch.env = procStrings(std::to_string(pid), "environ");
    if (kill(pid, SIGKILL) != 0) {
        error = "display node " + std::to_string(nodeIndex) + " could not be killed";
        return -1;
    }
    // Looks every 20 ms for up to 2 s, so that a node started again does not normally meet the old
    // one still holding its ports.
    for (int wait = 0; wait < 100 && nodePid(nodeIndex) > 0; wait++)
        usleep(20000);
    return 0;
}

int voraWallRig::restartNode(const nodeLaunch& launch, voraChildProcess& proc)
{
    if (launch.args.empty()) {
        error = "no launch line to start the node with";
        return -1;
    }
    // args[0] is the program and is passed separately. The check for empty args above is what
    // makes begin() + 1 valid.
    std::vector<std::string> rest(launch.args.begin() + 1, launch.args.end());
    if (proc.start(launch.args[0], rest, launch.env, mgr.dir.path()) != 0) {
        error = "the display node did not start again";
        return -1;
    }
    return 0;
}

int voraWallRig::shutdown(int timeoutMs)
{
    // The request travels over ui, which startManager connects, so this belongs after a successful
    // start.
    if (ui.sendEmpty(0, VORA_SHUTDOWN) != 0)
        return -1;
    return mgr.proc.waitExit(timeoutMs);
}
