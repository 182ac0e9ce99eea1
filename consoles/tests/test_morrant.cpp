// The bridge console as a real process: against a real single-node bridge master (retrying
// until it is up, shutdown ending the master, quit, admin with a stray word), against a bare
// listener for the exact bytes and the printed replies, and without its settings.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "loopbackPeer.h"
#include "voraBridgeProcess.h"
#include "voraChildProcess.h"
#include "voraFakePeer.h"
#include "voraMessage.h"
#include "voraTempDir.h"

namespace
{

const char retryLine[] = "messageInterface::init() : retry to connect to master";

// A message to or from the console (destination 0): text with its NUL, or no payload.
std::string wire(int code, const std::string& payload, bool withPayload = true)
{
    return withPayload ? voraMessageBytes(0, code, payload) : voraMessageRawBytes(0, code, "");
}

int countOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

class MorrantTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        program = voraBuildPath("bin/morrant");
        ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
    }
    // Starts the console in dir (keldrin.conf found there) with VORA_DIRECTORY set to it.
    void startConsole(voraTempDir& dir, bool withDirectory = true)
    {
        console.enableInput();
        std::vector<std::string> env = {"HOME=" + dir.path()};
        env.push_back(withDirectory ? "VORA_DIRECTORY=" + dir.path() : "VORA_DIRECTORY");
        ASSERT_EQ(console.start(program, {}, env, dir.path()), 0);
    }

    std::string program;
    voraChildProcess console;
};

TEST_F(MorrantTest, RetriesUntilTheMasterIsUpThenShutsItDown)
{
    voraBridgeProcess bridge;
    bridge.dir.write("keldrin.conf", bridge.settings());
    startConsole(bridge.dir);
    // The master is not up: the retry line comes about once a second.
    ASSERT_TRUE(console.waitForStdout(retryLine, 5000)) << console.stdoutText();
    for (int waited = 0; waited < 50 && countOf(console.stdoutText(), retryLine) < 2; waited++)
        usleep(100000);
    EXPECT_GE(countOf(console.stdoutText(), retryLine), 2);

    ASSERT_EQ(bridge.startWith(), 0);
    ASSERT_TRUE(bridge.waitReady()) << bridge.proc.stderrText();
    ASSERT_TRUE(bridge.proc.waitForStdout("msgClient 0 connected", 5000)) << bridge.proc.stdoutText();

    ASSERT_TRUE(console.type("shutdown\n"));
    EXPECT_EQ(console.waitExit(5000), 0);
    EXPECT_TRUE(bridge.proc.waitForStdout("shuting down vora bridge....", 5000)) << bridge.proc.stdoutText();
    EXPECT_EQ(bridge.proc.waitExit(10000), 0) << bridge.proc.stderrText();
}

TEST_F(MorrantTest, AdminAndQuitLeaveTheMasterRunning)
{
    voraBridgeProcess bridge;
    ASSERT_EQ(bridge.startWith(), 0);
    ASSERT_TRUE(bridge.waitReady()) << bridge.proc.stderrText();
    startConsole(bridge.dir);
    ASSERT_TRUE(bridge.proc.waitForStdout("msgClient 0 connected", 5000));

    // admin takes no rest of line: the 3 is a word of its own, and unknown.
    ASSERT_TRUE(console.type("admin 3\n"));
    const std::string dropped = "message 1009 from client 0 belongs to no application; dropped";
    ASSERT_TRUE(bridge.proc.waitForStderr(dropped, 5000)) << bridge.proc.stderrText();
    ASSERT_TRUE(console.type("quit\n"));
    EXPECT_EQ(console.waitExit(5000), 0);
    EXPECT_TRUE(bridge.proc.waitForStderr("connection to client 0 was shutdown", 5000));
    EXPECT_EQ(bridge.proc.countStderr("belongs to no application"), 1);
    EXPECT_TRUE(bridge.proc.running());
    EXPECT_EQ(bridge.proc.stdoutText().find("shuting down"), std::string::npos);
}

class MorrantWireTest : public MorrantTest
{
  protected:
    void SetUp() override
    {
        MorrantTest::SetUp();
        ASSERT_GE(master.listener, 0);
        dir.write("keldrin.conf", "masterIP 127.0.0.1\nmsgPort " + std::to_string(master.port) + "\n");
        startConsole(dir);
        struct pollfd wait = {master.listener, POLLIN, 0};
        ASSERT_EQ(poll(&wait, 1, 5000), 1);
        ASSERT_TRUE(master.acceptPeer());
        struct timeval limit = {5, 0};
        setsockopt(master.peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    }
    // True when nothing more arrives within ms.
    bool quietFor(int ms)
    {
        struct pollfd wait = {master.peer, POLLIN, 0};
        return poll(&wait, 1, ms) == 0;
    }

    voraTempDir dir;
    loopbackPeer master;
};

TEST_F(MorrantWireTest, CommandsOnTheWire)
{
    struct wireCase {
        const char* typed;
        std::string bytes;
    };
    const std::vector<wireCase> cases = {
        {"admin 3\n", wire(ADMIN_INFO_REQ, "", false)},
        {"share 127.0.0.5 4000\n", wire(VORA_APP_SHARE, " 127.0.0.5 4000\n")},
        {"perf 2 1\n", wire(PERF_INFO_REQ, " 2 1\n")},
        {"stopperf 2\n", wire(STOP_PERF_INFO, " 2\n")},
        {"kill 2\n", wire(SHUTDOWN_APP, " 2\n")},
        {"exec app 1\n", wire(EXEC_APP, " app 1\n")},
        {"move 1 5 6\n", wire(MOVE_WINDOW, " 1 5 6\n")},
        {"resize 1 0 10 0 10\n", wire(RESIZE_WINDOW, " 1 0 10 0 10\n")},
        {"bg 1 2 3\n", wire(CHANGE_BG_COLOR, " 1 2 3\n")},
        {"depth 1 2 3\n", wire(CHANGE_DEPTH, " 1 2 3\n")},
        {"rate 1 30\n", wire(APP_FRAME_RATE, " 1 30\n")},
    };
    for (const wireCase& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(console.type(c.typed));
        EXPECT_EQ(master.readRaw(c.bytes.size()), c.bytes);
        EXPECT_TRUE(quietFor(200));
    }
    // Unknown words and help send nothing; a rest of line beyond the bound is refused whole.
    ASSERT_TRUE(console.type("nonsense words here\nhelp\n"));
    ASSERT_TRUE(console.type("move " + std::string(1100, '1') + "\n"));
    EXPECT_TRUE(console.waitForStdout("nothing sent", 5000));
    EXPECT_TRUE(console.waitForStdout("admin                                : get administrative info\n", 5000));
    EXPECT_TRUE(quietFor(300));

    // shutdown: a bare 50002 header, and the console ends at once.
    ASSERT_TRUE(console.type("shutdown\n"));
    EXPECT_EQ(master.readRaw(36), wire(BRIDGE_SHUTDOWN, "", false));
    EXPECT_EQ(console.waitExit(5000), 0);
}

TEST_F(MorrantWireTest, RepliesArePrintedWithinTheirLength)
{
    ASSERT_TRUE(master.sendRaw(wire(40001, "window 3 at 10 20")));
    EXPECT_TRUE(console.waitForStdout("Message : 40001\nwindow 3 at 10 20\n\n", 5000)) << console.stdoutText();
    // A payload without its NUL ends at the message's length, not in what follows.
    voraMessage msg;
    msg.init(0, 40002, 0, 4, "abcd");
    std::string unterminated(msg.getBuffer(), msg.totalLength);
    msg.destroy();
    ASSERT_TRUE(master.sendRaw(unterminated + wire(40003, "next")));
    EXPECT_TRUE(console.waitForStdout("Message : 40002\nabcd\n\nMessage : 40003\nnext\n\n", 5000))
        << console.stdoutText();
    // The end of the input ends the console, and nothing more is sent.
    console.closeInput();
    EXPECT_EQ(console.waitExit(5000), 0);
    EXPECT_EQ(master.readRaw(1), "");
}

TEST_F(MorrantTest, MissingDirectoryOrFileLeavesItUnconnected)
{
    struct errorCase {
        const char* what;
        bool withDirectory;
        bool withFile;
        const char* line;
    };
    const std::vector<errorCase> cases = {
        {"no VORA_DIRECTORY", false, true, "keldrinUI: cannot find the environment variable VORA_DIRECTORY"},
        {"no keldrin.conf", true, false, "morrant: cannot find the file [keldrin.conf]"},
    };
    for (const errorCase& c : cases) {
        SCOPED_TRACE(c.what);
        voraTempDir dir;
        if (c.withFile)
            dir.write("keldrin.conf", "masterIP 127.0.0.1\nmsgPort 9\n");
        voraChildProcess proc;
        proc.enableInput();
        std::vector<std::string> env = {"HOME=" + dir.path()};
        env.push_back(c.withDirectory ? "VORA_DIRECTORY=" + dir.path() : "VORA_DIRECTORY");
        ASSERT_EQ(proc.start(program, {}, env, dir.path()), 0);
        EXPECT_TRUE(proc.waitForStderr(c.line, 5000)) << proc.stderrText();
        // Commands go nowhere and the console still ends as asked.
        ASSERT_TRUE(proc.type("admin\nquit\n"));
        EXPECT_EQ(proc.waitExit(5000), 0);
        EXPECT_EQ(proc.stdoutText().find(retryLine), std::string::npos);
    }
}

}  // namespace
