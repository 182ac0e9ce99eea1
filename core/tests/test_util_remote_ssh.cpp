// Remote start end to end through a private ssh daemon on 127.0.0.2: the command runs with
// DISPLAY set, and shell syntax inside its words stays data. Needs root, sshd and ssh-keygen.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "voraTempDir.h"
#include "voraUtil.h"

namespace
{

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

int freePort(const char* address)
{
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, address, &addr.sin_addr);
    if (bind(probe, (sockaddr*)&addr, sizeof(addr)) != 0) {
        close(probe);
        return -1;
    }
    socklen_t size = sizeof(addr);
    getsockname(probe, (sockaddr*)&addr, &size);
    close(probe);
    return ntohs(addr.sin_port);
}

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
        if (getuid() != 0 || !exists("/usr/sbin/sshd") || !exists("/usr/bin/ssh") || !exists("/usr/bin/ssh-keygen"))
            GTEST_SKIP() << "needs root, sshd, ssh and ssh-keygen";
        dir = tempDir.path();
        home = dir + "/home";
        mkdir(home.c_str(), 0700);
        mkdir((home + "/.ssh").c_str(), 0700);
        port = freePort("127.0.0.2");
        ASSERT_GT(port, 0);
        std::string keys = "ssh-keygen -q -t ed25519 -N '' -f " + dir +
                           "/host_key && ssh-keygen -q -t ed25519 -N '' -f " + home + "/.ssh/id_ed25519 && cp " + home +
                           "/.ssh/id_ed25519.pub " + dir + "/authorized_keys";
        ASSERT_EQ(system(keys.c_str()), 0);
        std::ofstream(dir + "/sshd_config")
            << "ListenAddress 127.0.0.2:" << port << "\nHostKey " << dir << "/host_key\nAuthorizedKeysFile " << dir
            << "/authorized_keys\nPasswordAuthentication no\nPermitRootLogin "
               "prohibit-password\nUsePAM no\nStrictModes no\nPidFile "
            << dir << "/sshd.pid\n";
        std::ofstream(home + "/.ssh/config") << "Host 127.0.0.2\n  Port " << port
                                             << "\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n"
                                                "  BatchMode yes\n  LogLevel ERROR\n";
        mkdir("/run/sshd", 0755);
        std::string start = "/usr/sbin/sshd -f " + dir + "/sshd_config -E " + dir + "/sshd.log";
        ASSERT_EQ(system(start.c_str()), 0);
        ASSERT_TRUE(waitFor(dir + "/sshd.pid", "", 50)) << readFile(dir + "/sshd.log");
        sshdPid = atoi(readFile(dir + "/sshd.pid").c_str());
    }

    void TearDown() override
    {
        if (sshdPid > 0)
            kill(sshdPid, SIGTERM);
    }

    // Runs execRemBin in a child whose home is the test's, with stdout to a file.
    int remoteStart(const std::string& command, const char* display, const std::string& output)
    {
        pid_t child = fork();
        if (child == 0) {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                _exit(90);
            const char* realHome = getpwuid(getuid())->pw_dir;
            if (mount(home.c_str(), realHome, nullptr, MS_BIND, nullptr) != 0)
                _exit(91);
            if (!freopen(output.c_str(), "w", stdout))
                _exit(92);
            int result = execRemBin("127.0.0.2", command.c_str(), display);
            fflush(stdout);
            _exit(result == 0 ? 0 : 93);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    voraTempDir tempDir;
    std::string dir, home;
    int port = -1;
    int sshdPid = -1;
};

}  // namespace

TEST_F(RemoteStartSsh, RunsTheCommandWithDisplayAndKeepsShellSyntaxAsData)
{
    std::string output = dir + "/out.txt";
    std::string command = "/usr/bin/touch " + dir + "/started " + dir + "/it's " + dir + "/x;touch${IFS}" + dir +
                          "/FILE " + dir + "/$(touch${IFS}" + dir + "/FILE2)";
    ASSERT_EQ(remoteStart(command, nullptr, output), 0) << readFile(output);
    EXPECT_TRUE(waitFor(dir + "/started", "", 100)) << readFile(output) << readFile(dir + "/sshd.log");
    // touch makes its files one after the other.
    EXPECT_TRUE(waitFor(dir + "/it's", "", 100));
    EXPECT_NE(readFile(output).find(
                  " sshCmd = /usr/bin/ssh -fx -o ConnectTimeout=5 -- 127.0.0.2 'env' 'DISPLAY=:0.0' '/usr/bin/touch'"),
              std::string::npos)
        << readFile(output);

    std::string envOutput = dir + "/env.txt";
    ASSERT_EQ(remoteStart("/usr/bin/env", "7.1", envOutput), 0);
    EXPECT_TRUE(waitFor(envOutput, "DISPLAY=:7.1", 100)) << readFile(envOutput);

    vora::usleep(300000);
    EXPECT_FALSE(exists(dir + "/FILE"));
    EXPECT_FALSE(exists(dir + "/FILE2"));
}
