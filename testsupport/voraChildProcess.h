// A program started as a child process for a test, with extra environment variables, its
// standard error (and output) captured, waits for a text to appear and for its exit.
#ifndef VORA_CHILD_PROCESS_H
#define VORA_CHILD_PROCESS_H

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class voraChildProcess
{
  public:
    voraChildProcess();
    // Kills a child that still runs.
    ~voraChildProcess();

    // Starts path with args (argv[1..]) and env entries "NAME=value" added to the test's
    // own environment (a bare "NAME" removes that variable), in directory dir when given.
    // Returns 0, or -1 when it cannot start.
    int start(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
              const std::string& dir = "");

    // Gives the next start a pipe on standard input instead of /dev/null.
    void enableInput() { wantInput = true; }
    // Writes text to the child's standard input; false when it has none or it is closed.
    bool type(const std::string& text);
    // Closes the child's standard input, so that it reads its end.
    void closeInput();

    // True once text has appeared on standard error within timeoutMs.
    bool waitForStderr(const std::string& text, int timeoutMs);
    bool waitForStdout(const std::string& text, int timeoutMs);
    // Number of times text appears on standard error so far.
    int countStderr(const std::string& text);

    // Waits for the exit: the exit status (0..255), 128 + signal for a killed child, or -1
    // when it still runs after timeoutMs.
    int waitExit(int timeoutMs);
    // Sends signal sig (SIGTERM by default) and reaps the child.
    void stop(int sig = 15);
    bool running();

    std::string stderrText();
    std::string stdoutText();
    pid_t pid() const { return child; }

  private:
    void reader(int fd, std::string* sink);
    bool waitFor(const std::string* sink, const std::string& text, int timeoutMs);

    pid_t child;
    int status;
    bool reaped;
    std::atomic<bool> stopping;
    bool wantInput = false;
    int input = -1;
    std::string errText, outText;
    // Guards errText and outText (the two reader threads against the test's thread, which
    // waits on changed for a text).
    std::mutex lock;
    std::condition_variable changed;
    std::thread errReader, outReader;
};

// The build tree's path of a program, from VORA_BUILD_DIR ("bin/orvath" and so on).
std::string voraBuildPath(const std::string& relative);
// Sets VORA_BUILD_DIR, when it is not set, to the build tree of the running program: the
// folder above the one that holds it (build/bench, build/tests), so that a benchmark finds
// the programs wherever it is started from.
void voraBuildDirFromSelf();

#endif
