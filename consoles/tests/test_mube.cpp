// The UI-client helper: where it finds the manager's settings, what it takes from them,
// which failures it reports, and that it reaches the user-interface listener.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "loopbackPeer.h"
#include "mube.h"
#include "voraTempDir.h"

namespace
{

// A private VORA_DIRECTORY and HOME for each test, restored afterwards.
class MubeTest : public ::testing::Test
{
  protected:
    // Both search places are built inside the temporary directory, and the environment is
    // redirected only after the old values are saved. Saving later would make TearDown put the
    // temporary paths back.
    void SetUp() override
    {
        root = dir.makeDir("install");
        dir.makeDir("install/voraConfig");
        dir.makeDir("home/.voraConfig");
        saveEnv("VORA_DIRECTORY", savedVora, hadVora);
        saveEnv("HOME", savedHome, hadHome);
        setenv("VORA_DIRECTORY", root.c_str(), 1);
        setenv("HOME", dir.path("home").c_str(), 1);
    }
    void TearDown() override
    {
        restoreEnv("VORA_DIRECTORY", savedVora, hadVora);
        restoreEnv("HOME", savedHome, hadHome);
    }
    // getenv returns a pointer that a later setenv can invalidate, so the text is copied. The flag
    // keeps an unset variable apart from one set to an empty string.
    static void saveEnv(const char* name, std::string& value, bool& had)
    {
        const char* text = getenv(name);
        had = text != nullptr;
        if (had)
            value = text;
    }
    // A variable that was unset is removed again, since setting it to "" would leave it defined.
    static void restoreEnv(const char* name, const std::string& value, bool had)
    {
        if (had)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    }
    // Relative to the temporary directory: install/... or home/...
    void writeFile(const std::string& relative, const std::string& text) { dir.write(relative, text); }
    // The result of unlink is ignored, so removing a file that does not exist is harmless. The
    // failure cases rely on that in their first round.
    void removeFile(const std::string& relative) { unlink(dir.path(relative).c_str()); }

    voraTempDir dir;
    std::string root;
    std::string savedVora, savedHome;
    bool hadVora = false, hadHome = false;
};

}  // namespace

TEST_F(MubeTest, TakesAddressAndUiPortFromTheFoundFile)
{
    // Both ports are given; the user-interface one must win, from either search place.
    const char* places[] = {"install/voraConfig/mube_wall.conf", "home/.voraConfig/mube_wall.conf"};
    // One place holds the file at a time. It is removed at the end of the round, so the second
    // round can only succeed through the home directory.
    for (const char* place : places) {
        SCOPED_TRACE(place);
        writeFile(place, "orvath wall 10.1.2.3\nsystemPort 20002\nuiPort 20001\ntileConfiguration tiles.conf\n");
        mube client;
        EXPECT_EQ(client.init("mube_wall.conf"), 0);
        ASSERT_NE(client.serverIP, nullptr);
        EXPECT_STREQ(client.serverIP, "10.1.2.3");
        EXPECT_EQ(client.port, 20001);
        removeFile(place);
    }
}

TEST_F(MubeTest, ReportsSettingsItCannotUse)
{
    struct failureCase {
        const char* what;
        const char* fileText;  // null: no file at all
        bool unsetDirectory;
    };
    // The first case has a usable file, so only the missing variable can fail it. The last three
    // have a file that is found but lacks something needed.
    const failureCase cases[] = {
        {"no VORA_DIRECTORY", "orvath wall 127.0.0.1\nuiPort 20001\n", true},
        {"no such file", nullptr, false},
        {"no uiPort", "orvath wall 127.0.0.1\nsystemPort 20002\n", false},
        {"uiPort not a number", "orvath wall 127.0.0.1\nuiPort many\n", false},
        {"no orvath line", "systemPort 20002\nuiPort 20001\n", false},
    };
    for (const failureCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The file of the previous case must go first, or "no such file" would find the one
        // written for the case before it.
        removeFile("install/voraConfig/mube_bad.conf");
        if (c.fileText)
            writeFile("install/voraConfig/mube_bad.conf", c.fileText);
        if (c.unsetDirectory)
            unsetenv("VORA_DIRECTORY");
        mube client;
        // Only one stderr capture can be active at a time. The check before GetCapturedStderr is
        // an EXPECT, so a failure there still reaches the call that ends the capture.
        testing::internal::CaptureStderr();
        EXPECT_EQ(client.init("mube_bad.conf"), -1);
        std::string log = testing::internal::GetCapturedStderr();
        // The missing variable is tested first because that case has file text too. The remaining
        // cases share the message of the last branch.
        std::string expected = c.unsetDirectory ? "mube: cannot find the environment variable VORA_DIRECTORY"
                               : !c.fileText    ? "mube: cannot find any file called [mube_bad.conf]"
                                                : "mube::init : no wall manager address or uiPort in [";
        EXPECT_NE(log.find(expected), std::string::npos) << log;
        // TearDown runs once after the whole loop, so the next case needs the variable restored
        // here.
        setenv("VORA_DIRECTORY", root.c_str(), 1);
    }
}

TEST_F(MubeTest, ConnectsToTheUserInterfaceListener)
{
    loopbackPeer uiListener;
    // This listener is a decoy: a client that took systemPort would connect here, and the poll on
    // the other listener would time out.
    loopbackPeer systemListener;
    ASSERT_GE(uiListener.listener, 0);
    writeFile("install/voraConfig/mube_live.conf", "orvath wall 127.0.0.1\nsystemPort " +
                                                       std::to_string(systemListener.port) + "\nuiPort " +
                                                       std::to_string(uiListener.port) + "\n");
    mube client;
    ASSERT_EQ(client.init("mube_live.conf"), 0);
    // The kernel completes a loopback connection from the listener's backlog, so connect can
    // return before acceptPeer is called in this same thread.
    ASSERT_EQ(client.connect(nullptr), 0);
    struct pollfd wait = {uiListener.listener, POLLIN, 0};
    ASSERT_EQ(poll(&wait, 1, 5000), 1);
    ASSERT_TRUE(uiListener.acceptPeer());
    ASSERT_EQ(client.sendMessage(REG_UI, " "), 0);
    std::string bytes = uiListener.readMessage();
    // 36 bytes of header, the single space and its NUL make 38. The code stands in the header as
    // decimal text from byte 18.
    ASSERT_EQ(bytes.size(), 38u);
    EXPECT_EQ(std::string(bytes.data() + 18, 4), "1000");
}
