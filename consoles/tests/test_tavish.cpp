// The wall console as a real process against a fake wall manager on loopback: the bytes of
// each command on the wire, refused lines, printed replies, help, the ways it ends, and a
// manager that is not there.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loopbackPeer.h"
#include "voraChildProcess.h"
#include "voraFakePeer.h"
#include "voraFreePort.h"
#include "voraMessage.h"
#include "voraTempDir.h"

namespace
{

// A message to or from the console (destination 0): text with its NUL, or no payload.
std::string wire(int code, const std::string& payload, bool withPayload = true)
{
    // An empty payload with the flag set still carries a NUL, so it differs from the bare header
    // that the flag turned off gives.
    return withPayload ? voraMessageBytes(0, code, payload) : voraMessageRawBytes(0, code, "");
}

// Accepts the console on the fake manager's listener and bounds every later read.
bool acceptConsole(loopbackPeer& manager)
{
    // accept alone could block forever if the console never connects, so poll limits the wait to
    // five seconds.
    struct pollfd wait = {manager.listener, POLLIN, 0};
    if (poll(&wait, 1, 5000) != 1 || !manager.acceptPeer())
        return false;
    // The limit belongs to the accepted socket and so can only be set after acceptPeer. With it, a
    // message that never comes fails the test instead of hanging it.
    struct timeval limit = {5, 0};
    setsockopt(manager.peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    return true;
}

// Only uiPort points at a listener of the test. A console that took systemPort instead would not
// reach it.
std::string settingsFor(int uiPort)
{
    return "orvath wall 127.0.0.1\nsystemPort 1\nuiPort " + std::to_string(uiPort) + "\n";
}

// The help case compares the whole standard output with this text, so column spacing and the blank
// first and last lines count.
const char helpOutput[] = "\n"
                          "exec   app_name config_num (init_x init_y) : execute an app\n"
                          "move   app_id dx dy                  : move window of an app\n"
                          "resize app_id left right bottom top  : resize window of an app\n"
                          "bg     red green blue                : change background color\n"
                          "depth  num_of_change app_id zVal...  : change z-order of windows\n"
                          "perf   app_id report_period(sec)     : request performance info\n"
                          "stopperf  app_id                     : stop performance info report\n"
                          "kill      app_id                     : shutdown an app\n"
                          "shutdown                             : shutdown VORA\n"
                          "admin                                : get administrative info\n"
                          "\n";

// Each test gets its own directory, whose orvath.conf names the port of the fake manager's
// listener. The console is held by pointer so that one test can run several in turn against the
// same listener.
class TavishTest : public ::testing::Test
{
  protected:
    // A failed ASSERT here keeps the test body from running, so a program that was not built is
    // reported by its path and not as a string of timeouts.
    void SetUp() override
    {
        program = voraBuildPath("bin/tavish");
        ASSERT_EQ(access(program.c_str(), X_OK), 0) << program;
        ASSERT_GE(manager.listener, 0);
        writeFile("orvath.conf", settingsFor(manager.port));
    }
    // The console goes first, while the fake manager and the directory it was started in still
    // exist.
    void TearDown() override { console.reset(); }
    void writeFile(const std::string& name, const std::string& text) { dir.write(name, text); }
    void startConsole(const std::vector<std::string>& args = {}, bool withDirectory = true)
    {
        // The entry without "=" stands for a variable that is not set. The settings test relies on
        // it to get the console's complaint about VORA_DIRECTORY.
        std::vector<std::string> env = {"HOME=" + dir.path(),
                                        withDirectory ? "VORA_DIRECTORY=" + dir.path() : "VORA_DIRECTORY"};
        // Replacing the pointer discards the console of an earlier round. Input is enabled before
        // the start so that type() and closeInput() have a stream to work on.
        console.reset(new voraChildProcess());
        console->enableInput();
        ASSERT_EQ(console->start(program, args, env, dir.path()), 0);
    }
    // Starts the console against the fake manager and reads its registration.
    void startRegistered()
    {
        // The registration is consumed here, so the next message a test reads can only come from a
        // line it typed.
        startConsole();
        ASSERT_TRUE(acceptConsole(manager));
        ASSERT_EQ(manager.readMessage(), wire(REG_UI, " "));
    }

    voraTempDir dir;
    std::string program;
    loopbackPeer manager;
    std::unique_ptr<voraChildProcess> console;
};

}  // namespace

TEST_F(TavishTest, SendsOneMessageForEachAcceptedLine)
{
    startRegistered();
    // The five characters of " 7 4 ", 1017 letters and the newline make 1023, or 1024 with the
    // NUL. The command word is not part of this count.
    std::string atBound = " 7 4 " + std::string(1023 - 6, 'q') + "\n";
    struct lineCase {
        std::string typed;
        std::string expected;  // "" for a line refused without sending
    };
    // Command words match whole and in lower case, so EXIT and exits are unknown. Blank lines and
    // leading spaces are skipped. For depth the first number sets how many pairs follow: "2 0 1"
    // has three arguments and is refused, while "2 0 1 1 0" has the required 1 + 2 * 2 = 5. The
    // last entry is an accepted line, so each refused one is followed by a read that would show a
    // stray message.
    const std::vector<lineCase> cases = {
        {"move 3 10 20\n", wire(MOVE_WINDOW, " 3 10 20\n")},
        {"admin\n", wire(ADMIN_INFO_REQ, "", false)},
        {"EXIT\n", ""},
        {"exits\n", ""},
        {"perf\n", ""},
        {"admin extra words\n", ""},
        {"\n\n   perf 1 5\n", wire(PERF_INFO_REQ, " 1 5\n")},
        {"reserved\n", wire(NRM_REPLY, "", false)},
        {"depth 2 0 1\n", ""},
        {"depth 2 0 1 1 0\n", wire(CHANGE_DEPTH, " 2 0 1 1 0\n")},
        {"object_msg" + atBound, wire(OBJECT_MESSAGE, atBound)},
        {"rotate 0 90\n", wire(ROTATE_WINDOW, " 0 90\n")},
    };
    for (const lineCase& c : cases) {
        ASSERT_TRUE(console->type(c.typed));
        // Reading here would only wait for the receive timeout, so the silence is checked by the
        // next accepted line.
        if (c.expected.empty())
            continue;
        SCOPED_TRACE(c.typed.substr(0, 40));
        // A refused line before this one must not have put anything on the wire.
        EXPECT_EQ(manager.readMessage(), c.expected);
    }
    std::string first = wire(MOVE_WINDOW, " 3 10 20\n");
    // The header's 36 bytes, nine characters of text and the NUL make 46.
    EXPECT_EQ(first.size(), 46u);
    EXPECT_EQ(wire(ADMIN_INFO_REQ, "", false).size(), 36u);
    ASSERT_TRUE(console->type("exit\n"));
    EXPECT_EQ(console->waitExit(5000), 0);
    EXPECT_EQ(manager.readMessage(), "");  // closed, nothing more sent
    // The output is examined after the exit, when the console has handled every line. The number
    // in brackets counts the words after the command, such as three for "depth 2 0 1".
    std::string out = console->stdoutText();
    EXPECT_NE(out.find("tavish : unknown command [EXIT]"), std::string::npos) << out;
    EXPECT_NE(out.find("tavish : unknown command [exits]"), std::string::npos);
    EXPECT_NE(out.find("wrong number of arguments (0) for perf"), std::string::npos);
    EXPECT_NE(out.find("wrong number of arguments (2) for admin"), std::string::npos);
    EXPECT_NE(out.find("wrong number of arguments (3) for depth"), std::string::npos);
}

TEST_F(TavishTest, RefusesOverLongLinesWhole)
{
    startRegistered();
    // Run as commands, the tail would shut the wall down or end the console.
    std::string tail;
    // Each round adds 14 characters, so the loop stops after 79 rounds at 1106, past the 1023 that
    // the bound case shows to be accepted.
    while (tail.size() < 1100)
        tail += " shutdown exit";
    ASSERT_TRUE(console->type("move 1 2 3" + tail + "\n"));
    // This line is many times the bound, so dropping just one more piece of it would leave a rest
    // ending in exit to be run as a command.
    ASSERT_TRUE(console->type("object_msg 1 2 " + std::string(20000, 'z') + " exit\n"));
    // Here the command word itself is too long, not the text after it.
    ASSERT_TRUE(console->type(std::string(1100, 'k') + " exit\n"));
    ASSERT_TRUE(console->type("kill 4\n"));
    // That this is the first message read shows that the three long lines sent nothing.
    EXPECT_EQ(manager.readMessage(), wire(SHUTDOWN_APP, " 4\n"));
    EXPECT_EQ(console->waitExit(200), -1);  // still running
    console->closeInput();
    EXPECT_EQ(console->waitExit(5000), 0);
    std::string out = console->stdoutText();
    size_t refusals = 0;
    for (size_t at = out.find("line too long"); at != std::string::npos; at = out.find("line too long", at + 1))
        refusals++;
    // One refusal for each long line: a line handled in pieces would be reported more than once.
    EXPECT_EQ(refusals, 3u) << out;
}

TEST_F(TavishTest, PrintsEveryReceivedMessage)
{
    startRegistered();
    // Far longer than the text a typed line may carry, so replies must not be cut to that bound.
    std::string big(9000, 'b');
    ASSERT_TRUE(manager.sendRaw(wire(UI_APP_INFO, "viewer 0 10 810 20 620 1000 0 0 0 3 launcher 800 600 0")));
    ASSERT_TRUE(manager.sendRaw(wire(UI_APP_SHUTDOWN, "", false)));
    ASSERT_TRUE(manager.sendRaw(wire(UI_ADMIN_INFO, big)));
    // The three replies are matched as one unbroken string, which also checks their order and that
    // nothing is printed between them. A message without a payload still gets its empty text line.
    std::string expected = "Message : 40001\nviewer 0 10 810 20 620 1000 0 0 0 3 launcher 800 600 0\n\n"
                           "Message : 40003\n\n\n"
                           "Message : 40008\n" +
                           big + "\n\n";
    // Only the start of the output is shown on failure, to keep the 9000 letters out of the log.
    EXPECT_TRUE(console->waitForStdout(expected, 5000)) << console->stdoutText().substr(0, 200);
    console->closeInput();
    EXPECT_EQ(console->waitExit(5000), 0);
}

TEST_F(TavishTest, EndsOnExitShutdownAndEndOfInput)
{
    struct endCase {
        const char* typed;
        const char* printed;
        std::string lastMessage;  // after the registration; "" when none
    };
    // The empty line and help end only because the input is closed. The move typed after shutdown
    // must be neither sent nor reported, which the last read and the exact output check.
    const endCase cases[] = {
        {"exit\n", "\n", ""},
        {"", "", ""},
        {"help\n", helpOutput, ""},
        {"shutdown\nmove 1 2 3\n", "", wire(VORA_SHUTDOWN, " ")},
    };
    for (const endCase& c : cases) {
        SCOPED_TRACE(c.typed);
        startRegistered();
        ASSERT_TRUE(console->type(c.typed));
        console->closeInput();
        EXPECT_EQ(console->waitExit(5000), 0);
        // Compared whole, so any extra prompt or notice fails the case.
        EXPECT_EQ(console->stdoutText(), c.printed);
        if (!c.lastMessage.empty()) {
            EXPECT_EQ(manager.readMessage(), c.lastMessage);
        }
        EXPECT_EQ(manager.readMessage(), "");
        // The next round accepts a new console on the same listener, so this connection has to be
        // given up first.
        manager.dropPeer();
    }
}

TEST_F(TavishTest, EndsWithWhatToFixWhenNoManagerAnswers)
{
    int port = voraFreePort();
    // Replaces the file from SetUp, which names a port that does answer.
    writeFile("orvath.conf", settingsFor(port));
    startConsole();
    // The input is still open, so the console must end by itself, with status 1 instead of the 0
    // of a normal end.
    EXPECT_EQ(console->waitExit(5000), 1);
    EXPECT_NE(console->stdoutText().find("fsClient::connect : server is not ready"), std::string::npos);
    std::string log = console->stderrText();
    EXPECT_NE(log.find("tavish : no wall manager answers at 127.0.0.1:" + std::to_string(port) + "; start orvath"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("fail to send"), std::string::npos) << "nothing is sent into the void";
}

TEST_F(TavishTest, EndsWithWhatToFixWithoutUsableSettings)
{
    // The orvath line is left out. The valid orvath.conf from SetUp stays in place, so falling
    // back to it instead of failing would be noticed.
    writeFile("broken.conf", "systemPort 1\nuiPort 5\n");
    struct settingsCase {
        std::vector<std::string> args;
        bool withDirectory;
        const char* cause;  // mube's line
        const char* fix;    // the console's
    };
    // Each case expects two lines on stderr, the helper's cause and the console's advice. The
    // first case has a good settings file, so only the missing variable can stop it.
    const settingsCase cases[] = {
        {{},
         false,
         "mube: cannot find the environment variable VORA_DIRECTORY",
         "tavish : set VORA_DIRECTORY to the wall's installation directory"},
        {{"absent.conf"},
         true,
         "mube: cannot find any file called [absent.conf]",
         "tavish : give the wall manager's settings file [absent.conf]"},
        {{"broken.conf"},
         true,
         "no wall manager address or uiPort in",
         "tavish : give the wall manager's settings file [broken.conf]"},
    };
    for (const settingsCase& c : cases) {
        SCOPED_TRACE(c.cause);
        startConsole(c.args, c.withDirectory);
        EXPECT_EQ(console->waitExit(5000), 1);
        std::string log = console->stderrText();
        EXPECT_NE(log.find(c.cause), std::string::npos) << log;
        EXPECT_NE(log.find(c.fix), std::string::npos) << log;
        EXPECT_EQ(console->stdoutText(), "");
    }
}

TEST_F(TavishTest, SaysSoWhenTheManagerGoesMidSession)
{
    startRegistered();
    ASSERT_TRUE(console->type("kill 4\n"));
    // Reading this message first proves that the session worked before the manager goes away.
    EXPECT_EQ(manager.readMessage(), wire(SHUTDOWN_APP, " 4\n"));
    manager.dropPeer();
    // The notice is awaited before the next command is typed. Otherwise that command could be sent
    // before the console had noticed the closed connection.
    EXPECT_TRUE(console->waitForStderr(
        "tavish : the wall manager at 127.0.0.1:" + std::to_string(manager.port) + " is gone", 5000))
        << console->stderrText();
    // Later commands fail visibly; the console still ends cleanly.
    ASSERT_TRUE(console->type("move 1 2 3\n"));
    EXPECT_TRUE(console->waitForStderr("fail to send the message!", 5000));
    ASSERT_TRUE(console->type("exit\n"));
    EXPECT_EQ(console->waitExit(5000), 0);
    // Counted after the exit, so a second notice caused by the failed move would be included.
    EXPECT_EQ(console->countStderr("is gone"), 1) << "said once";
}

TEST_F(TavishTest, OnlyASingleArgumentNamesTheSettings)
{
    // Both listeners stay open throughout, so the one that receives the connection tells which
    // settings file was read.
    loopbackPeer other;
    writeFile("other.conf", settingsFor(other.port));
    struct argCase {
        std::vector<std::string> args;
        bool reachesOther;
    };
    const argCase cases[] = {
        {{}, false},
        {{"other.conf"}, true},
        {{"other.conf", "more"}, false},
    };
    for (const argCase& c : cases) {
        SCOPED_TRACE(c.args.size());
        startConsole(c.args);
        loopbackPeer& reached = c.reachesOther ? other : manager;
        ASSERT_TRUE(acceptConsole(reached));
        EXPECT_EQ(reached.readMessage(), wire(REG_UI, " "));
        console->closeInput();
        EXPECT_EQ(console->waitExit(5000), 0);
        // The first and third rounds both use the manager's listener, so its peer is dropped
        // before another console is accepted.
        reached.dropPeer();
        // A file that is not used is named, not passed over in silence.
        bool toldUnused = console->stderrText().find("tavish : [other.conf] is not used: with 2 arguments the "
                                                     "settings file is orvath.conf") != std::string::npos;
        // The notice must appear with two arguments and must be absent with none or one, so the
        // check compares both ways.
        EXPECT_EQ(toldUnused, c.args.size() == 2) << console->stderrText();
    }
}
