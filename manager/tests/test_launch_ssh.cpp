// orvath launches stub display nodes through "/usr/bin/ssh" and a private ssh daemon on
// 127.0.0.2 and 127.0.0.3, exactly as on a cluster; the stubs register, and a user
// interface drives a window on them until the wall shuts down. A node that never comes
// is named after the registration time-out; a host that hangs is given up on in bounded time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "voraFakeApplication.h"
#include "voraFakeUserInterface.h"
#include "voraLoopbackPair.h"
#include "voraManagerProcess.h"
#include "voraMessage.h"
#include "voraSshRig.h"
#include "voraUtil.h"

namespace
{

const int kWait = 5000;

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool waitFileHas(const std::string& path, const std::string& text, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (readFile(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The socket inodes a process holds open ("socket:[N]" links in /proc/PID/fd).
std::set<std::string> socketsOf(pid_t pid)
{
    std::set<std::string> sockets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        char target[256];
        ssize_t n = readlink(entry.path().c_str(), target, sizeof(target) - 1);
        if (n > 0 && std::string(target, (size_t)n).rfind("socket:", 0) == 0)
            sockets.insert(std::string(target, (size_t)n));
    }
    return sockets;
}

// The ssh clients this manager started: processes of /usr/bin/ssh whose command names the
// manager's directory.
std::vector<pid_t> sshClientsOf(const std::string& dir)
{
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = readFile(entry.path().string() + "/cmdline");
        if (cmdline.rfind("/usr/bin/ssh", 0) == 0 && cmdline.find(dir) != std::string::npos)
            found.push_back((pid_t)atoi(name.c_str()));
    }
    return found;
}

class LaunchSsh : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::string why;
        if (!voraSshRig::available(why))
            GTEST_SKIP() << why;
        ASSERT_EQ(rig.start({"127.0.0.2", "127.0.0.3"}), 0) << rig.error;
        mgr.wrapper = rig.wrapper();
        mgr.dir.makeDir("launched");
        std::string stub = mgr.dir.makeDir("bin") + "/wendral";
        std::filesystem::copy_file(voraBuildPath("bin/vora_stub_wendral"), stub);
        chmod(stub.c_str(), 0755);
    }

    voraSshRig rig;
    voraManagerProcess mgr;
};

}  // namespace

TEST_F(LaunchSsh, StartsEveryNodeAndDrivesAWindowUntilShutdown)
{
    ASSERT_EQ(mgr.startWith(voraManagerProcess::rowLayout(2)), 0);
    ASSERT_TRUE(mgr.waitUiListener(30000)) << mgr.proc.stderrText() << rig.daemonLog();
    for (int node = 0; node < 2; node++) {
        std::string args = readFile(mgr.dir.path("launched/0_" + std::to_string(node) + ".args"));
        EXPECT_EQ(args, "127.0.0.1 " + std::to_string(mgr.systemPort) + " " + std::to_string(node) +
                            " 11000 0 1 11001 120 100 1\nVORA_DIRECTORY=" + mgr.dir.path() + "\nDISPLAY=:0.0\n");
    }
    std::string log0 = mgr.dir.path("launched/0_0.log");
    std::string log1 = mgr.dir.path("launched/0_1.log");
    EXPECT_TRUE(waitFileHas(log0, "20000 8388608 65536 9000 21000 64 1 2 127.0.0.2 1920 1080 1 1 0 0 0 0 0 0", kWait));
    EXPECT_TRUE(
        waitFileHas(log1, "20000 8388608 65536 9000 21000 64 1 2 127.0.0.2 1920 1080 1 1 0 0 1 2020 0 0", kWait));

    voraFakeUserInterface ui;
    ASSERT_EQ(ui.connectTo("127.0.0.1", mgr.uiPort), 0);
    ASSERT_EQ(ui.registerUI(), 0);
    voraFakeApplication app;
    ASSERT_EQ(app.connectTo("127.0.0.1", mgr.systemPort), 0);
    voraFakeAppFields fields;
    fields.x = 1800;
    fields.y = 100;
    ASSERT_EQ(app.registerApp(fields), 0);
    ASSERT_EQ(app.waitInstance(), 0);
    voraFakeMessage msg;
    // The stubs report the window's streams; the user interface then hears of it.
    ASSERT_TRUE(ui.waitFor(UI_APP_INFO, msg, kWait));
    EXPECT_EQ(msg.payload.substr(0, 25), "testapp 0 1800 2200 100 4");
    ASSERT_EQ(ui.send(0, MOVE_WINDOW, "0 -300 0"), 0);
    for (int step = 0; step < 5; step++)
        ASSERT_TRUE(app.waitFor(TESK_STREAM_INFO, msg, kWait));
    // The window has left node 1's tile: one receiver remains.
    EXPECT_TRUE(waitFileHas(log1, "20001 0 1500 100 400 300 1 0", kWait));
    EXPECT_TRUE(waitFileHas(log0, "20010 0 1500 100 400 300 0", kWait));

    ASSERT_EQ(ui.sendEmpty(0, VORA_SHUTDOWN), 0);
    EXPECT_TRUE(app.waitFor(APP_QUIT, msg, kWait));
    EXPECT_TRUE(waitFileHas(log0, "20003", kWait));
    EXPECT_TRUE(waitFileHas(log1, "20003", kWait));
    EXPECT_EQ(mgr.proc.waitExit(kWait), 0) << mgr.proc.stderrText();
}

// The remote shells that carry the display nodes inherit none of the manager's listeners
// or connections, so a manager that ends leaves its ports free.
TEST_F(LaunchSsh, RemoteShellsHoldNoneOfTheManagersSockets)
{
    ASSERT_EQ(mgr.startWith(voraManagerProcess::rowLayout(2)), 0);
    ASSERT_TRUE(mgr.waitUiListener(30000)) << mgr.proc.stderrText() << rig.daemonLog();
    std::set<std::string> managerSockets = socketsOf(mgr.proc.pid());
    ASSERT_GE(managerSockets.size(), 4u);  // both listeners and both nodes
    std::vector<pid_t> shells = sshClientsOf(mgr.dir.path());
    ASSERT_EQ(shells.size(), 2u);
    for (pid_t shell : shells) {
        for (const std::string& socket : socketsOf(shell))
            EXPECT_EQ(managerSockets.count(socket), 0u) << "ssh " << shell << " holds the manager's " << socket;
    }
    voraFakeUserInterface ui;
    ASSERT_EQ(ui.connectTo("127.0.0.1", mgr.uiPort), 0);
    ASSERT_EQ(ui.registerUI(), 0);
    ASSERT_EQ(ui.sendEmpty(0, VORA_SHUTDOWN), 0);
    EXPECT_EQ(mgr.proc.waitExit(kWait), 0) << mgr.proc.stderrText();
}

TEST_F(LaunchSsh, NamesANodeThatNeverRegisters)
{
    // The second node's host has no daemon: its launch fails and it never comes.
    std::string layout = voraManagerProcess::rowLayout(1) + "DISPLAYNODE IP 127.0.0.9 MONITORS 1 (1 0)\n";
    layout.replace(layout.find("DIMENSIONS 1 1"), 14, "DIMENSIONS 2 1");
    ASSERT_EQ(mgr.startWith(layout), 0);
    EXPECT_TRUE(mgr.proc.waitForStderr(
        "orvath : display node 1 of desktop 0 (127.0.0.9) has not registered 15 seconds after its launch", 30000))
        << mgr.proc.stderrText();
    EXPECT_EQ(mgr.proc.countStderr("has not registered"), 1);
    EXPECT_FALSE(mgr.proc.waitForStderr("user interfaces can connect", 10));
}

TEST_F(LaunchSsh, AHostThatNeverAnswersHoldsNeitherTheStartNorTheOtherNodes)
{
    // Node 0's host takes connections and never says a word, as a hung machine would.
    int silentPort = 0;
    int silent = voraListenLoopback(silentPort, "127.0.0.9", rig.port);
    ASSERT_GE(silent, 0);
    std::string layout = voraManagerProcess::rowLayout(2, "127.0.0.9");
    layout.replace(layout.find("127.0.0.10"), 10, "127.0.0.2");
    ASSERT_EQ(mgr.startWith(layout), 0);

    // The node that is up registers and is answered while the other start still hangs.
    std::string log1 = mgr.dir.path("launched/0_1.log");
    EXPECT_TRUE(waitFileHas(log1, "20000 8388608 65536 9000 21000 64 1 2 127.0.0.9", 15000)) << mgr.proc.stderrText();
    EXPECT_EQ(mgr.proc.countStderr("127.0.0.9 failed"), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(mgr.proc.waitForStderr("execRemBin : the start on host 127.0.0.9 failed (ssh exit status 255)", 30000))
        << mgr.proc.stderrText();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(VORA_REMOTE_START_SECONDS));
    EXPECT_TRUE(mgr.proc.waitForStderr("not every display node of desktop 0 could be started", kWait));
    EXPECT_EQ(mgr.proc.countStderr("127.0.0.2 failed"), 0);
    EXPECT_TRUE(mgr.proc.running());
    close(silent);
}

TEST_F(LaunchSsh, ManyNodesOnOneHostStartTogetherAndTheirOutputReachesTheLog)
{
    const int nodes = 12;
    std::string layout = "TILEDISPLAY DIMENSIONS " + std::to_string(nodes) + " 1 RESOLUTION 640 480\n";
    for (int i = 0; i < nodes; i++)
        layout += "DISPLAYNODE IP 127.0.0.2 MONITORS 1 (" + std::to_string(i) + " 0)\n";
    ASSERT_EQ(mgr.startWith(layout), 0);
    ASSERT_TRUE(mgr.waitUiListener(60000)) << mgr.proc.stderrText() << rig.daemonLog();
    for (int i = 0; i < nodes; i++) {
        std::string line = "stub wendral 127.0.0.1_" + std::to_string(i) + "_0 started";
        EXPECT_TRUE(mgr.proc.waitForStdout(line, kWait)) << line;
    }
    EXPECT_EQ(mgr.proc.countStderr("execRemBin :"), 0) << mgr.proc.stderrText();
}
