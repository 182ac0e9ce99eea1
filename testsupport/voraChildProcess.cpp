// Child processes for tests: fork and exec with an added environment, two reader threads
// that collect standard error and output, and waits on what they collect.
#include "voraChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// Forks a child whose output two reader threads append to errText and outText, while the test's
// thread waits on those texts under the same lock. The stopping flag tells the readers to end once
// their pipe is idle, and start, waitExit and the destructor set it before joining them. The exit
// is collected once, in running, which keeps the status and sets reaped so that waitpid is not
// called again for that child. With reaped true from the beginning, running also answers false
// before the first start.
voraChildProcess::voraChildProcess() : child(-1), status(0), reaped(true), stopping(false) {}

voraChildProcess::~voraChildProcess()
{
    // The input is closed first, then the child is killed, and only then are the readers joined,
    // as they write into members of this object.
    closeInput();
    if (running())
        stop(SIGKILL);
    stopping = true;
    if (errReader.joinable())
        errReader.join();
    if (outReader.joinable())
        outReader.join();
}

int voraChildProcess::start(const std::string& path, const std::vector<std::string>& args,
                            const std::vector<std::string>& env, const std::string& dir)
{
    // A restart reuses the readers: those of the last child end first, and the new ones must
    // not inherit its stop flag, or they quit at the first idle moment of the new child.
    if (running())
        return -1;
    stopping = true;
    if (errReader.joinable())
        errReader.join();
    if (outReader.joinable())
        outReader.join();
    stopping = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Text of the last child must go, or a wait could succeed on its old lines.
        errText.clear();
        outText.clear();
    }
    int errPipe[2], outPipe[2];
    // With O_CLOEXEC only the copies that dup2 puts on 0, 1 and 2 survive the exec. A pipe end
    // left open in the child would keep the other side from seeing the end of the stream.
    if (pipe2(errPipe, O_CLOEXEC) != 0)
        return -1;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(errPipe[0]);
        close(errPipe[1]);
        return -1;
    }
    int inPipe[2] = {-1, -1};
    if (wantInput) {
        if (pipe2(inPipe, O_CLOEXEC) != 0)
            return -1;
        // A child that has gone must fail the write, not end the test.
        signal(SIGPIPE, SIG_IGN);
    }
    std::vector<std::string> argStore;
    argStore.push_back(path);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envStore = env;
    std::vector<char*> envp;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        dup2(errPipe[1], 2);
        dup2(outPipe[1], 1);
        if (wantInput) {
            // An ignored signal stays ignored across exec, so the child gets the default back.
            signal(SIGPIPE, SIG_DFL);
            dup2(inPipe[0], 0);
        } else {
            int devnull = open("/dev/null", O_RDONLY);
            if (devnull >= 0)
                dup2(devnull, 0);
        }
        // A process group of its own keeps a Ctrl-C at the terminal, which goes to the test's
        // group, away from the child.
        setpgid(0, 0);
        for (std::string& e : envStore)
            putenv(&e[0]);
        // These failures happen after start has returned 0; they show up as exit status 126 for
        // the directory and 127 for the program.
        if (!dir.empty() && chdir(dir.c_str()) != 0)
            _exit(126);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // The parent gives up its write ends, or the readers would never see the end of the output.
    close(errPipe[1]);
    close(outPipe[1]);
    if (wantInput) {
        close(inPipe[0]);
        // Drops the input pipe left from an earlier start before the new one is stored.
        closeInput();
        input = inPipe[1];
    }
    child = pid;
    reaped = false;
    errReader = std::thread(&voraChildProcess::reader, this, errPipe[0], &errText);
    outReader = std::thread(&voraChildProcess::reader, this, outPipe[0], &outText);
    return 0;
}

// Background grandchildren (a remote shell gone to the background) may hold the pipe open
// long after the child ended, so the reader also stops when told to and the pipe is idle.
void voraChildProcess::reader(int fd, std::string* sink)
{
    char buf[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        // The 50 ms limit is how long a stop request can go unseen on an idle pipe. Output that is
        // already waiting is still read, since the flag is looked at only when nothing is ready.
        int ready = poll(&p, 1, 50);
        if (ready == 0) {
            if (stopping)
                break;
            continue;
        }
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0)
            break;
        std::lock_guard<std::mutex> guard(lock);
        sink->append(buf, (size_t)n);
        changed.notify_all();
    }
    close(fd);
}

bool voraChildProcess::type(const std::string& text)
{
    size_t written = 0;
    while (input >= 0 && written < text.size()) {
        // A pipe may take only part of the text, so the loop goes on from what was written.
        ssize_t n = write(input, text.data() + written, text.size() - written);
        if (n <= 0)
            return false;
        written += (size_t)n;
    }
    return input >= 0;
}

void voraChildProcess::closeInput()
{
    if (input >= 0)
        close(input);
    input = -1;
}

bool voraChildProcess::waitFor(const std::string* sink, const std::string& text, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    // The whole text so far is searched, so a match split over two reads is found and one that
    // came before the call returns at once. To wait for a repeat of a line, compare countStderr
    // instead.
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return sink->find(text) != std::string::npos; });
}

bool voraChildProcess::waitForStderr(const std::string& text, int timeoutMs)
{
    return waitFor(&errText, text, timeoutMs);
}

bool voraChildProcess::waitForStdout(const std::string& text, int timeoutMs)
{
    return waitFor(&outText, text, timeoutMs);
}

int voraChildProcess::countStderr(const std::string& text)
{
    std::lock_guard<std::mutex> guard(lock);
    int count = 0;
    // The search moves on by one character, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t pos = errText.find(text); pos != std::string::npos; pos = errText.find(text, pos + 1))
        count++;
    return count;
}

std::string voraChildProcess::stderrText()
{
    std::lock_guard<std::mutex> guard(lock);
    return errText;
}

std::string voraChildProcess::stdoutText()
{
    std::lock_guard<std::mutex> guard(lock);
    return outText;
}

bool voraChildProcess::running()
{
    if (reaped)
        return false;
    int st = 0;
    // WNOHANG makes this a poll: the result is 0 while the child runs and its pid once it has
    // ended.
    pid_t r = waitpid(child, &st, WNOHANG);
    if (r == child) {
        status = st;
        reaped = true;
        return false;
    }
    return true;
}

int voraChildProcess::waitExit(int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running()) {
        if (std::chrono::steady_clock::now() > end)
            return -1;
        usleep(5000);
    }
    // No child was ever started, so there is no status to give.
    if (child < 0)
        return -1;
    // Let the readers take the last output.
    stopping = true;
    if (errReader.joinable())
        errReader.join();
    if (outReader.joinable())
        outReader.join();
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

void voraChildProcess::stop(int sig)
{
    if (!running())
        return;
    kill(child, sig);
    // The child has 5 seconds to act on the signal before SIGKILL, which it cannot ignore.
    if (waitExit(5000) < 0) {
        kill(child, SIGKILL);
        waitExit(5000);
    }
}

std::string voraBuildPath(const std::string& relative)
{
    const char* dir = getenv("VORA_BUILD_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/" + relative;
}

void voraBuildDirFromSelf()
{
    if (getenv("VORA_BUILD_DIR") != nullptr)
        return;
    std::error_code error;
    std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", error);
    // The first parent_path drops the program's name and the second its folder. If the link cannot
    // be resolved, the variable stays unset and voraBuildPath falls back to the current directory.
    if (!error)
        setenv("VORA_BUILD_DIR", self.parent_path().parent_path().c_str(), 1);
}
