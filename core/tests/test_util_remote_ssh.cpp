// Remote start end to end through the ssh rig's daemon on 127.0.0.2: the command runs with
// DISPLAY set, and shell syntax inside its words stays data. Needs what the rig needs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "voraSshRig.h"
#include "voraTempDir.h"
#include "voraUtil.h"

namespace
{

// Starts commands through execRemBin and a private ssh daemon, then judges them by the files and
// output they leave. SetUp brings the daemon up before any start; remoteStart makes the call in a
// forked child and reports its exit code. The remote command can outlive that call, so waitFor
// polls for its traces instead of checking once.
bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Tries once every 100 ms, so 100 tries last about ten seconds. An empty text is found in any
// content and makes this a wait for existence alone; the exists() test is needed then, as readFile
// returns an empty string for a missing file too.
bool waitFor(const std::string& path, const std::string& text, int tenthsOfSecond)
{
    for (int i = 0; i < tenthsOfSecond; ++i) {
        if (exists(path) && readFile(path).find(text) != std::string::npos)
            return true;
        vora::usleep(100000);
    }
    return false;
}

class RemoteStartSsh : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        std::string why;
        // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body as well.
        if (!voraSshRig::available(why))
            GTEST_SKIP() << why;
        ASSERT_EQ(rig.start({"127.0.0.2"}), 0) << rig.error;
        dir = tempDir.path();
    }

    // Runs execRemBin in a child whose home is the rig's, with stdout to a file.
    int remoteStart(const std::string& command, const char* display, const std::string& output)
    {
        pid_t child = fork();
        if (child == 0) {
            // The exit codes 90, 92 and 93 tell the parent which step failed: entering the home,
            // redirecting stdout or the start itself.
            if (rig.enterPrivateHome() != 0)
                _exit(90);
            if (!freopen(output.c_str(), "w", stdout))
                _exit(92);
            int result = execRemBin("127.0.0.2", command.c_str(), display);
            // _exit does not flush stdio and runs no destructors, which keeps the child from
            // tearing down the rig it shares with the parent; the captured text would be lost
            // without this flush.
            fflush(stdout);
            _exit(result == 0 ? 0 : 93);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child ended by a signal has no exit code and is reported as -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    voraSshRig rig;
    voraTempDir tempDir;
    std::string dir;
};

}  // namespace

TEST_F(RemoteStartSsh, RunsTheCommandWithDisplayAndKeepsShellSyntaxAsData)
{
    std::string output = dir + "/out.txt";
    // ${IFS} would become a blank in a shell but holds none itself, so each trap stays one word.
    // If a shell did evaluate the words, FILE or FILE2 would appear.
    std::string command = "/usr/bin/touch " + dir + "/started " + dir + "/it's " + dir + "/x;touch${IFS}" + dir +
                          "/FILE " + dir + "/$(touch${IFS}" + dir + "/FILE2)";
    ASSERT_EQ(remoteStart(command, nullptr, output), 0) << readFile(output);
    EXPECT_TRUE(waitFor(dir + "/started", "", 100)) << readFile(output) << rig.daemonLog();
    // touch makes its files one after the other.
    EXPECT_TRUE(waitFor(dir + "/it's", "", 100));
    EXPECT_NE(readFile(output).find(
                  " sshCmd = /usr/bin/ssh -fx -o ConnectTimeout=5 -- 127.0.0.2 'env' 'DISPLAY=:0.0' '/usr/bin/touch'"),
              std::string::npos)
        << readFile(output);

    std::string envOutput = dir + "/env.txt";
    // The display is given without a colon: "7.1" must arrive as ":7.1", just as a null display
    // became ":0.0" above.
    ASSERT_EQ(remoteStart("/usr/bin/env", "7.1", envOutput), 0);
    EXPECT_TRUE(waitFor(envOutput, "DISPLAY=:7.1", 100)) << readFile(envOutput);

    // Absence cannot be polled for, so a wrongly started touch gets another 0.3 s to leave its
    // file.
    vora::usleep(300000);
    EXPECT_FALSE(exists(dir + "/FILE"));
    EXPECT_FALSE(exists(dir + "/FILE2"));
}
