// orvath as a real process on loopback with fake peers: start-up refusals and exit
// statuses, client numbering, routing by code and origin, broken framing, the
// user-interface listener, the connection-manager report and shutdown.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "voraFakeApplication.h"
#include "voraFakeConnectionManager.h"
#include "voraFakeDisplayNode.h"
#include "voraFakeUserInterface.h"
#include "voraFreePort.h"
#include "voraLoopbackPair.h"
#include "voraManagerProcess.h"
#include "voraMessage.h"

namespace
{

// Each test writes a layout and settings into a directory of its own, starts orvath there and
// judges it from outside: by its exit status, the lines it prints, and the messages fake peers
// receive over TCP. Wall carries the usual sequence, which has to run in order: up() starts the
// process, registerAll() brings in the display nodes, and only then can uiConnect() succeed,
// because the user-interface port opens after the last node. Positive checks wait up to a limit
// and return early, while checks that something does not happen spend their full, shorter wait.
const int kWait = 5000;

// A running orvath with a row of n display nodes, all registered, and the UI listener open.
struct Wall {
    voraManagerProcess mgr;
    // Index i holds node i, because registerAll() starts from an empty list and adds in order. The
    // pointers keep each node at a fixed address while the vector grows. Being declared after mgr,
    // the nodes are destroyed before it.
    std::vector<std::unique_ptr<voraFakeDisplayNode>> nodes;

    // True once system clients can connect; no node is registered yet and the user-interface port
    // is still closed. The extra text goes into the settings, for example "receiverStreamPort
    // 21500".
    bool up(int nodeCount, const std::string& extra = "")
    {
        if (mgr.startWith(voraManagerProcess::rowLayout(nodeCount), extra) != 0)
            return false;
        return mgr.waitListening();
    }
    // Nodes come in strictly one after another, each waiting for its answer before the next
    // connects, so client numbers follow node order: node i becomes 1000 + i, or 1002 + i when two
    // peers connected earlier. The count must equal the one given to up(); with fewer nodes the
    // user-interface listener stays closed and this returns false.
    bool registerAll(int nodeCount)
    {
        for (int i = 0; i < nodeCount; i++) {
            nodes.emplace_back(new voraFakeDisplayNode());
            if (nodes.back()->connectTo("127.0.0.1", mgr.systemPort) != 0)
                return false;
            if (nodes.back()->registerNode(i, 0) != 0)
                return false;
            voraRcvInit init;
            if (!nodes.back()->waitInit(init))
                return false;
        }
        return mgr.waitUiListener();
    }
    // Needs registerAll() first, since nothing listens on uiPort before that. The order in which
    // interfaces connect sets their ids: the first is 0, the second 1.
    bool uiConnect(voraFakeUserInterface& ui, bool objectUI = false)
    {
        return ui.connectTo("127.0.0.1", mgr.uiPort) == 0 && ui.registerUI(objectUI) == 0;
    }
};

// Tells whether something listens on the port. The kernel completes the handshake without the
// listener calling accept(), so true does not show that the manager has served the connection. On
// a closed loopback port connect() is refused at once, so a false answer costs no wait.
bool tcpAccepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    bool ok = connect(fd, (sockaddr*)&addr, sizeof(addr)) == 0;
    close(fd);
    return ok;
}

}  // namespace

// Each row gets a fresh process and directory, so no row can be affected by the one before. The
// process must start, then end by itself with status 255 and name the fault on stderr.
TEST(OrvathStartup, RefusesToStartWithAClearLine)
{
    const std::string layout = voraManagerProcess::rowLayout(1);
    struct Case {
        const char* name;
        // The first three rows lack the orvath line as well as the key they are about, yet expect
        // that key to be named. A check that stopped at the missing orvath line first would fail
        // them, so the order of the checks matters here.
        std::string settingsExtra;  // appended to good settings unless replace is set
        bool replace;
        // Text of the tile file. The row with DIM (11 10) lists only one monitor but is refused
        // because its grid has 11 x 10 = 110 places, above the limit of 100.
        std::string layoutText;
        // Looked up as a substring of stderr, so a row may stop early: "the tile config file ["
        // ends before the path, which differs from run to run.
        const char* log;
    } cases[] = {
        {"no system port", "uiPort 5 tileConfiguration tiles.conf", true, layout,
         "orvath::readSettings : systemPort is missing from the settings"},
        {"no ui port", "systemPort 5 tileConfiguration tiles.conf", true, layout,
         "orvath::readSettings : uiPort is missing from the settings"},
        {"no tile file key", "systemPort 5 uiPort 6", true, layout,
         "orvath::readSettings : tileConfiguration is missing from the settings"},
        {"mtu out of range", "MTU 70000", false, layout, "orvath::readSettings : MTU [70000]"},
        {"tile file missing", "tileConfiguration nowhere.conf", false, layout,
         "orvath::init() : fail to open tile config file [nowhere.conf]"},
        {"broken layout", "", false, "TILEDISPLAY DIMENSIONS 1 1 DISPLAYNODE IP a;b",
         "virtualDesktop::parseConfigfile : invalid host name or address for a node"},
        {"no display node", "", false, "TILEDISPLAY DIMENSIONS 1 1", "orvath::init() : the tile layout"},
        {"no orvath line", "systemPort 5 uiPort 6 tileConfiguration tiles.conf", true, layout,
         "orvath::readSettings : orvath (the manager's name and address) is missing from the settings"},
        {"one port for both", "orvath w 127.0.0.1 systemPort 5 uiPort 5 tileConfiguration tiles.conf", true, layout,
         "orvath::readSettings : uiPort [5] is the same as systemPort"},
        {"port with a tail", "orvath w 127.0.0.1 systemPort 46001x uiPort 6 tileConfiguration tiles.conf", true, layout,
         "orvath::readSettings : systemPort [46001x] is not a number in 1..65535"},
        {"no resolution", "", false, "TILEDISPLAY DIMENSIONS 1 1 DISPLAYNODE IP 127.0.0.2 MONITORS 1 (0 0)",
         "virtualDesktop::parseConfigfile : RESOLUTION is missing from desktop 0"},
        {"two nodes on one tile", "", false,
         "TILEDISPLAY DIMENSIONS 2 1 RESOLUTION 10 10 DISPLAYNODE IP 127.0.0.2 MONITORS 1 (0 0) "
         "DISPLAYNODE IP 127.0.0.3 MONITORS 1 (0 0)",
         "virtualDesktop::parseConfigfile : MONITORS tile (0 0) of display node 1 is already display node 0's"},
        {"node without a tile", "", false,
         "TILEDISPLAY DIMENSIONS 1 1 RESOLUTION 10 10 DISPLAYNODE IP 127.0.0.2 MONITORS 1 (0 0) "
         "DISPLAYNODE IP 127.0.0.3",
         "virtualDesktop::parseConfigfile : display node 1 (127.0.0.3) has no MONITORS tile"},
        {"node beyond the tile limit", "", false,
         "TILEDISPLAY DIMENSIONS 1 1 RESOLUTION 10 10 DISPLAYNODE IP 127.0.0.2 DIM (11 10) MONITORS 1 (0 0)",
         "display node 0 (127.0.0.2) has 1 tiles in a 11 x 10 grid; a display node shows at most 100"},
        {"broken second desktop", "", false,
         layout + "TILEDISPLAY DIMENSIONS 1 1 RESOLUTION 10 10 DISPLAYNODE IP a;b MONITORS 1 (0 0)",
         "virtualDesktop::parseConfigfile : invalid host name or address for a node"},
        {"tile file is a directory", "tileConfiguration folder", false, layout,
         "orvath::init() : the tile config file ["},
    };
    for (const Case& c : cases) {
        voraManagerProcess mgr;
        // Made for every row, though only the last one names it. On Linux a directory can be
        // opened for reading and fails only when read, so a missing-file check alone would not
        // catch it.
        mgr.dir.makeDir("folder");
        std::string text = c.replace ? c.settingsExtra + "\n" : mgr.settings(c.settingsExtra);
        // Zero means only that the process was launched; the refusal shows in its exit status.
        ASSERT_EQ(mgr.start(c.layoutText, text), 0);
        EXPECT_EQ(mgr.proc.waitExit(kWait), 255) << c.name;
        EXPECT_NE(mgr.proc.stderrText().find(c.log), std::string::npos) << c.name << ": " << mgr.proc.stderrText();
        // The whole configuration is checked before any display node is started.
        EXPECT_EQ(mgr.proc.stdoutText().find("sshCmd"), std::string::npos) << c.name;
    }

    // The same mistake one level up: orvath.conf itself is a directory. The process is started
    // directly, as there is no settings text to write.
    voraManagerProcess folder;
    folder.dir.makeDir("orvath.conf");
    ASSERT_EQ(folder.proc.start(voraBuildPath("bin/orvath"), {folder.dir.path("orvath.conf")},
                                {"VORA_DIRECTORY=" + folder.dir.path()}, folder.dir.path()),
              0);
    EXPECT_EQ(folder.proc.waitExit(kWait), 255);
    EXPECT_NE(folder.proc.stderrText().find("orvath: the configuration file [" + folder.dir.path("orvath.conf") +
                                            "] is a directory, not a file"),
              std::string::npos)
        << folder.proc.stderrText();
}

TEST(OrvathStartup, EnvironmentAndSettingsFile)
{
    // Both files are in place and valid, so the absent variable is the only reason left to refuse.
    // The bare "VORA_DIRECTORY" entry, without "=", has to leave the variable unset for the
    // expected line to appear.
    voraManagerProcess noDir;
    noDir.dir.write("orvath.conf", noDir.settings());
    noDir.dir.write("tiles.conf", voraManagerProcess::rowLayout(1));
    ASSERT_EQ(noDir.proc.start(voraBuildPath("bin/orvath"), {"orvath.conf"}, {"VORA_DIRECTORY"}, noDir.dir.path()), 0);
    EXPECT_EQ(noDir.proc.waitExit(kWait), 255);
    EXPECT_NE(noDir.proc.stderrText().find("orvath: cannot find the environment variable VORA_DIRECTORY"),
              std::string::npos)
        << noDir.proc.stderrText();

    voraManagerProcess missing;
    ASSERT_EQ(missing.proc.start(voraBuildPath("bin/orvath"), {"absent.conf"}, {"VORA_DIRECTORY=" + missing.dir.path()},
                                 missing.dir.path()),
              0);
    EXPECT_EQ(missing.proc.waitExit(kWait), 255);
    std::string log = missing.proc.stderrText();
    // The name is logged before the file is looked for, so a mistyped argument can be recognised
    // from the log even when the start fails.
    EXPECT_NE(log.find("orvath using configuration file <absent.conf>"), std::string::npos) << log;
    EXPECT_NE(log.find("orvath: cannot find the file [absent.conf]"), std::string::npos) << log;
}

TEST(OrvathStartup, APortInUseStopsItWithAFailureStatus)
{
    voraManagerProcess mgr;
    int bound = 0;
    int fd = voraListenLoopback(bound, "0.0.0.0", mgr.systemPort);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(mgr.startWith(voraManagerProcess::rowLayout(1)), 0);
    EXPECT_EQ(mgr.proc.waitExit(kWait), 255);
    EXPECT_NE(mgr.proc.stderrText().find("fsServer::init() : cannot listen for system clients"), std::string::npos);
    close(fd);

    // The user-interface port taken: the manager stops once the last node is in.
    Wall wall;
    int uiFd = voraListenLoopback(bound, "0.0.0.0", wall.mgr.uiPort);
    ASSERT_GE(uiFd, 0);
    // This succeeds although uiPort is taken, because that port is not bound until the last node
    // has registered. The failure can therefore only show after the registration below.
    ASSERT_TRUE(wall.up(1));
    // registerAll() cannot be used here: it ends by waiting for the user-interface listener, which
    // never opens in this case.
    voraFakeDisplayNode node;
    ASSERT_EQ(node.connectTo("127.0.0.1", wall.mgr.systemPort), 0);
    node.registerNode(0, 0);
    voraRcvInit init;
    ASSERT_TRUE(node.waitInit(init));
    EXPECT_EQ(wall.mgr.proc.waitExit(kWait), 255);
    EXPECT_NE(wall.mgr.proc.stderrText().find("cannot listen for user interfaces"), std::string::npos);
    close(uiFd);
}

TEST(OrvathServer, UiListenerOpensOnlyWhenEveryNodeIsIn)
{
    Wall wall;
    ASSERT_TRUE(wall.up(2));
    EXPECT_FALSE(tcpAccepts(wall.mgr.uiPort));
    voraFakeDisplayNode first, again, second;
    voraRcvInit init;
    ASSERT_EQ(first.connectTo("127.0.0.1", wall.mgr.systemPort), 0);
    first.registerNode(0, 0);
    ASSERT_TRUE(first.waitInit(init));
    EXPECT_EQ(init.streamPort, 21000);
    EXPECT_EQ(init.nodeCount, 2);
    // The host of node 0, sent to every node of the desktop.
    EXPECT_EQ(init.syncHost, "127.0.0.2");
    ASSERT_EQ(init.tiles.size(), 1u);
    // The same node again (a restart) is answered but not counted twice.
    ASSERT_EQ(again.connectTo("127.0.0.1", wall.mgr.systemPort), 0);
    again.registerNode(0, 0);
    ASSERT_TRUE(again.waitInit(init));
    // Two registrations have now been answered on a two-node wall. Counting registrations instead
    // of distinct nodes would give 2 of 2 and open the listener here.
    EXPECT_FALSE(wall.mgr.waitUiListener(300));
    EXPECT_FALSE(tcpAccepts(wall.mgr.uiPort));

    ASSERT_EQ(second.connectTo("127.0.0.1", wall.mgr.systemPort), 0);
    second.registerNode(1, 0);
    ASSERT_TRUE(second.waitInit(init));
    // The second tile starts at 2020 rather than 1920 because the row leaves 100 pixels between
    // tiles: 1920 + 100 = 2020. The whole row is then 2020 + 1920 = 3940 wide, the width the
    // connection manager is told.
    EXPECT_EQ(init.tiles[0].x, 2020);
    EXPECT_EQ(init.tiles[0].tileID, 1);
    ASSERT_TRUE(wall.mgr.waitUiListener());
    EXPECT_EQ(wall.mgr.proc.countStderr("user interfaces can connect"), 1);

    // A registration naming no node of the layout is not answered.
    voraFakeDisplayNode stranger;
    ASSERT_EQ(stranger.connectTo("127.0.0.1", wall.mgr.systemPort), 0);
    stranger.registerNode(5, 0);
    voraFakeMessage msg;
    EXPECT_FALSE(stranger.waitFor(RCV_INIT, msg, 300));
    // The silence above could also mean a slow manager; this line shows that the registration was
    // read and turned down.
    EXPECT_TRUE(wall.mgr.proc.waitForStderr("fsCore/REG_GRCV : no display node 5 on desktop 0", kWait));
}

TEST(OrvathServer, ANodeCountsOnceItsStreamPortTakesConnections)
{
    // Stream ports of this test's own: fake nodes of other tests listen on the default.
    int streamPort = voraFreePortPair();
    Wall late;
    ASSERT_TRUE(late.up(1, "receiverStreamPort " + std::to_string(streamPort)));
    voraFakeDisplayNode node;
    // Must be set before the node registers, otherwise the fake opens its stream ports by itself
    // and the manager finds them at once.
    node.servesStreams = false;
    voraRcvInit init;
    ASSERT_EQ(node.connectTo("127.0.0.1", late.mgr.systemPort), 0);
    node.registerNode(0, 0);
    ASSERT_TRUE(node.waitInit(init));
    // The node is registered and answered but must not count yet. The 600 ms stay well below the
    // 3000 ms after which the manager counts a node in anyway, so the listener opening later is
    // due to serveStreams().
    EXPECT_FALSE(late.mgr.waitUiListener(600));
    EXPECT_FALSE(tcpAccepts(late.mgr.uiPort));
    node.serveStreams(init.streamPort);
    ASSERT_TRUE(late.mgr.waitUiListener(kWait));
    EXPECT_EQ(late.mgr.proc.countStderr("does not take stream connections"), 0);

    // A node whose ports never answer is counted in after a bounded wait, with a line.
    Wall silent;
    ASSERT_TRUE(silent.up(1, "receiverStreamPort " + std::to_string(streamPort)));
    // Both walls use the same stream port and node address. If the first node kept listening, the
    // second manager would reach it and take the mute node for a working one.
    node.stopServingStreams();
    voraFakeDisplayNode mute;
    mute.servesStreams = false;
    ASSERT_EQ(mute.connectTo("127.0.0.1", silent.mgr.systemPort), 0);
    mute.registerNode(0, 0);
    ASSERT_TRUE(mute.waitInit(init));
    EXPECT_TRUE(silent.mgr.proc.waitForStderr("fsCore : display node 0 of desktop 0 (127.0.0.2) does not take stream "
                                              "connections on port " +
                                                  std::to_string(streamPort) + " within 3000 ms; counted in without it",
                                              10000));
    EXPECT_TRUE(silent.mgr.waitUiListener(kWait));
}

TEST(OrvathServer, NumbersClientsAndRoutesByCodeAndOrigin)
{
    Wall wall;
    ASSERT_TRUE(wall.up(1));
    // Connections 1000 and 1001, then the display node 1002.
    voraFakePeer a, b;
    ASSERT_EQ(a.connectTo("127.0.0.1", wall.mgr.systemPort), 0);
    // Numbers are given in order of connection, so b may connect only after a has been logged. The
    // log counts from 0 while messages address the same client as 1000 plus that number.
    ASSERT_TRUE(wall.mgr.proc.waitForStderr("sysClient (YRX) 0 connected", kWait));
    ASSERT_EQ(b.connectTo("127.0.0.1", wall.mgr.systemPort), 0);
    ASSERT_TRUE(wall.mgr.proc.waitForStderr("sysClient (YRX) 1 connected", kWait));
    ASSERT_TRUE(wall.registerAll(1));
    voraFakeUserInterface ui, other;
    ASSERT_TRUE(wall.uiConnect(ui));
    ASSERT_TRUE(wall.uiConnect(other));
    voraFakeMessage msg;
    ASSERT_TRUE(ui.waitFor(UI_DISPLAY_INFO, msg, kWait));
    EXPECT_EQ(msg.payload, "1 1 1\n1920 1080\n1920 1080 0\n");
    ASSERT_TRUE(other.waitFor(UI_DISPLAY_INFO, msg, kWait));

    // 20000 and above from a system client, 10000 and above from a user interface: passed on
    // unchanged to the destination.
    voraFakePeer& node = *wall.nodes[0];
    ASSERT_EQ(node.send(1001, TESK_FRAME_RATE, "12", 7), 0);
    ASSERT_TRUE(b.waitFor(TESK_FRAME_RATE, msg, kWait));
    EXPECT_EQ(msg.payload, "12");
    EXPECT_EQ(msg.appCode, 7);
    EXPECT_EQ(msg.dest, 1001);
    ASSERT_EQ(ui.send(1000, APP_WIDGET_EVENT, "3 click"), 0);
    ASSERT_TRUE(a.waitFor(APP_WIDGET_EVENT, msg, kWait));
    EXPECT_EQ(msg.payload, "3 click");
    // Destinations below 1000 are user interfaces and those from 1000 up are system clients, so 1
    // is the second interface. The code 40050 has no name here, which shows that codes in this
    // range are forwarded without being known.
    ASSERT_EQ(ui.send(1, 40050, "to the other UI"), 0);
    ASSERT_TRUE(other.waitFor(40050, msg, kWait));
    // Code 10104 lies in the range that is kept from going onward when a system client sends it;
    // coming from a user interface it reaches the node. The origin decides, not the code alone.
    ASSERT_EQ(ui.send(1002, 10104, "0 30.0"), 0);
    ASSERT_TRUE(node.waitFor(10104, msg, kWait));

    // 10000 to 19999 from a system client go to windows, never onward.
    ASSERT_EQ(node.send(1001, RCV_FRAME_RATE, "42 30.0"), 0);
    ASSERT_TRUE(wall.mgr.proc.waitForStderr("orvath::msgToDisp : window 42 doesn't exist", kWait));
    ASSERT_TRUE(wall.mgr.proc.waitForStderr("orvath::APP to DISP msg: 42 30.0", kWait));
    ASSERT_EQ(a.send(1001, APP_PERF_INFO, "report"), 0);
    EXPECT_FALSE(b.waitFor(RCV_FRAME_RATE, msg, 200));
    EXPECT_FALSE(b.waitFor(APP_PERF_INFO, msg, 200));

    // Codes up to 9999 go to the dispatcher from either side; unknown ones are dropped.
    ASSERT_EQ(ui.send(0, 9000, "nothing"), 0);
    ASSERT_EQ(a.send(1001, 9000, "nothing"), 0);
    // Sent on the same connection after the unknown code, so an answer proves that the unknown
    // message was passed over without harming the stream. No application has registered in this
    // test, and the answer is "0".
    ASSERT_EQ(ui.send(0, APP_STATUS_REQ, "testapp"), 0);
    ASSERT_TRUE(ui.waitFor(UI_APP_STATUS, msg, kWait));
    EXPECT_EQ(msg.payload, "0");
    EXPECT_FALSE(b.waitFor(9000, msg, 200));

    // The first client goes; the next connection is 1003 and 1000 is never reused.
    a.disconnect();
    // Without this wait c could connect while client 0 still counts as present, and a new number
    // would then prove nothing about reuse.
    ASSERT_TRUE(wall.mgr.proc.waitForStderr("Can't read a message from YRX 0", kWait));
    voraFakePeer c;
    ASSERT_EQ(c.connectTo("127.0.0.1", wall.mgr.systemPort), 0);
    ASSERT_TRUE(wall.mgr.proc.waitForStderr("sysClient (YRX) 3 connected", kWait));
    ASSERT_EQ(node.send(1003, TESK_FRAME_RATE, "to c"), 0);
    ASSERT_TRUE(c.waitFor(TESK_FRAME_RATE, msg, kWait));
    EXPECT_EQ(msg.payload, "to c");

    // Three messages in one write from a user interface are all handled.
    std::string three;
    for (const char* text : {"one", "two", "three"}) {
        voraMessage m;
        // The length includes the closing zero byte, so "one" is sent as 4 bytes. Destination 1003
        // is c.
        m.init(1003, TESK_FRAME_RATE, 0, (int)strlen(text) + 1, text);
        // Appended by length, because the message contains zero bytes that would end a C string
        // early. The copy has to be made before destroy().
        three.append(m.getBuffer(), m.totalLength);
        m.destroy();
    }
    ASSERT_EQ(ui.sendRaw(three), 0);
    std::vector<std::string> got;
    // Stops at the first message that fails to come, so the comparison below shows which ones
    // arrived and also checks their order.
    for (int i = 0; i < 3 && c.waitFor(TESK_FRAME_RATE, msg, kWait); i++)
        got.push_back(msg.payload);
    EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_TRUE(wall.mgr.proc.running());
}

TEST(OrvathServer, ABrokenStreamDropsOnlyThatClient)
{
    Wall wall;
    ASSERT_TRUE(wall.up(1));
    ASSERT_TRUE(wall.registerAll(1));
    voraFakeUserInterface ui;
    ASSERT_TRUE(wall.uiConnect(ui));
    voraFakeMessage msg;
    ASSERT_TRUE(ui.waitFor(UI_DISPLAY_INFO, msg, kWait));

    struct Case {
        const char* name;
        // Built with explicit lengths, since the bytes contain zeros. The first 9 hold the size as
        // decimal text padded with zeros, such as "12" and seven zeros. The row announcing 100
        // bytes sends 9 + 20 = 29 and leaves 71 owing.
        std::string bytes;
        // One manager serves all rows and its stderr keeps growing, so each row needs a text of
        // its own to prove its own drop.
        const char* log;
    } cases[] = {
        {"size not a number", std::string("abcdefgh\0", 9) + std::string(27, '\0'),
         "announced a message of [abcdefgh] bytes"},
        {"size below the header", std::string("12\0\0\0\0\0\0\0", 9) + std::string(27, '\0'),
         "announced a message of [12] bytes"},
        {"size beyond any message", std::string("99999999\0", 9), "announced a message of [99999999]"},
        {"rest never comes", std::string("100\0\0\0\0\0\0", 9) + std::string(20, '\0'),
         "the rest of a 100-byte message did not arrive"},
        {"header cut short", std::string("10"), "the message header did not arrive whole"},
    };
    for (const Case& c : cases) {
        voraFakePeer bad;
        ASSERT_EQ(bad.connectTo("127.0.0.1", wall.mgr.systemPort), 0);
        ASSERT_EQ(bad.sendRaw(c.bytes), 0);
        // In the rows with missing bytes the peer stays connected and silent, so the manager has
        // to give up waiting on its own and close within kWait.
        EXPECT_TRUE(bad.waitClosed(kWait)) << c.name;
        EXPECT_TRUE(wall.mgr.proc.waitForStderr(c.log, kWait)) << c.name << wall.mgr.proc.stderrText();
        // Everyone else is still served.
        ASSERT_EQ(ui.send(0, APP_STATUS_REQ, "x"), 0);
        EXPECT_TRUE(ui.waitFor(UI_APP_STATUS, msg, kWait)) << c.name;
    }
    // A user interface that breaks its stream is dropped the same way.
    voraFakeUserInterface badUi;
    ASSERT_TRUE(wall.uiConnect(badUi));
    ASSERT_EQ(badUi.sendRaw(std::string("5\0\0\0\0\0\0\0\0", 9)), 0);
    EXPECT_TRUE(badUi.waitClosed(kWait));
    ASSERT_EQ(ui.send(0, APP_STATUS_REQ, "x"), 0);
    EXPECT_TRUE(ui.waitFor(UI_APP_STATUS, msg, kWait));
}

TEST(OrvathServer, UserInterfaceIdsNeverReachTheSystemRange)
{
    // The test holds 1000 connections open and the manager holds their other ends. A child process
    // inherits the limit, so it must be raised before up() starts orvath.
    rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2100) {
        // Only the soft limit moves, and never above the hard one: with a hard limit of 1024 the
        // result is 1024 and the test is skipped below, while an unlimited one gives 4096.
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 2100)
        GTEST_SKIP() << "needs 2100 open files, the limit is " << limit.rlim_cur;
    Wall wall;
    ASSERT_TRUE(wall.up(1));
    ASSERT_TRUE(wall.registerAll(1));
    // All peers stay connected to the end so that their ids remain taken. They never register;
    // connecting is enough to use up an id.
    std::vector<std::unique_ptr<voraFakePeer>> uis;
    for (int i = 0; i < 1000; i++) {
        uis.emplace_back(new voraFakePeer());
        ASSERT_EQ(uis.back()->connectTo("127.0.0.1", wall.mgr.uiPort), 0) << i;
        // Keep within the listener's backlog: a dropped SYN costs a second.
        if (i % 4 == 3) {
            // Reached for i = 3, 7 and so on up to 999, so the loop ends with all 1000 connections
            // accepted, and the next one is certain to find no id free.
            ASSERT_TRUE(wall.mgr.proc.waitForStderr("UI " + std::to_string(i) + " connected", kWait));
        }
    }
    voraFakePeer extra;
    // The connection itself succeeds and is then closed by the manager. Its id would have been
    // 1000, which is where the system clients begin.
    ASSERT_EQ(extra.connectTo("127.0.0.1", wall.mgr.uiPort), 0);
    EXPECT_TRUE(extra.waitClosed(kWait));
    EXPECT_TRUE(wall.mgr.proc.waitForStderr("refusing a user interface: all 1000 ids are taken", kWait));
    // The last accepted one still works.
    ASSERT_EQ(uis.back()->send(0, APP_STATUS_REQ, "x"), 0);
    voraFakeMessage msg;
    EXPECT_TRUE(uis.back()->waitFor(UI_APP_STATUS, msg, kWait));
}

TEST(OrvathReport, ConnectionManagerGetsTheBlockAndIsRetried)
{
    int cmPort = voraFreePort();
    Wall wall;
    ASSERT_TRUE(wall.up(2, "conManager 127.0.0.1 " + std::to_string(cmPort)));
    // Succeeds with no connection manager running: the report has its own thread and holds up
    // neither the nodes nor the user interfaces.
    ASSERT_TRUE(wall.registerAll(2)) << wall.mgr.proc.stderrText();
    // Nobody listens yet: the thread retries once a second.
    ASSERT_TRUE(wall.mgr.proc.waitForStderr("orvath : fail to connect to the connection manager", kWait));
    voraFakeConnectionManager cm;
    ASSERT_EQ(cm.start("127.0.0.1", cmPort), cmPort);
    ASSERT_TRUE(cm.waitBlocks(1, 8000));
    std::string block = cm.blocks()[0];
    ASSERT_EQ(block.size(), 2048u);
    std::string text = "100\ntestwall 3.0\n127.0.0.1 " + std::to_string(wall.mgr.systemPort) + "\n127.0.0.1 " +
                       std::to_string(wall.mgr.uiPort) + "\n2 1 3940 1080 1920 1080";
    EXPECT_EQ(block.substr(0, text.size()), text);
    // The text must end exactly here and the rest of the 2048 bytes must be zero, so no stray
    // memory goes out with the block.
    EXPECT_EQ(block.find_first_not_of('\0', text.size()), std::string::npos);
    EXPECT_TRUE(wall.mgr.proc.waitForStderr("connected to connection manager 127.0.0.1", kWait));

    // The manager restarts: the report thread reconnects and sends the same block.
    cm.dropConnection();
    // Counts connections since the fake started, so 2 means one reconnection.
    ASSERT_TRUE(cm.waitConnections(2, 25000));
    ASSERT_TRUE(cm.waitBlocks(2, 8000));
    EXPECT_EQ(cm.blocks().back(), block);

    // Shutdown ends the report thread too: the process exits at once with status 0.
    voraFakeUserInterface ui;
    ASSERT_TRUE(wall.uiConnect(ui));
    ASSERT_EQ(ui.sendEmpty(0, VORA_SHUTDOWN), 0);
    voraFakeMessage msg;
    EXPECT_TRUE(wall.nodes[0]->waitFor(RCV_SHUTDOWN, msg, kWait));
    EXPECT_TRUE(wall.nodes[1]->waitFor(RCV_SHUTDOWN, msg, kWait));
    // The report thread is connected again at this point, so the shutdown has to end it as well; a
    // thread left waiting would keep the process alive past the 3 seconds.
    EXPECT_EQ(wall.mgr.proc.waitExit(3000), 0);
}
