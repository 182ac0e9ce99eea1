// Child console processes for tests, driven through pipes.
#include "voraConsoleProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

// Starts a console program on three pipes, feeds its input from the test's thread and gathers its
// output in two threads. The collected texts are shared under lock, and each append wakes the
// waits on changed. A positive child means a process not yet reaped; waitExit sets it back to -1
// and keeps the result in exitStatus. The threads run until their pipe closes, so the child has to
// end before they can be joined.
extern char** environ;

voraConsoleProcess::~voraConsoleProcess() {
  closeInput();
  // A timeout of 0 still checks once, so a child that has already ended is reaped here and not
  // killed.
  if (child > 0 && waitExit(0) < 0) {
    kill(child, SIGKILL);
    waitExit(5000);
  }
  if (outReader.joinable()) outReader.join();
  if (errReader.joinable()) errReader.join();
}

int voraConsoleProcess::start(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
                              const std::vector<std::string>& env, const std::vector<std::string>& unset) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) < 0) return -1;
  if (pipe2(outPipe, O_CLOEXEC) < 0 || pipe2(errPipe, O_CLOEXEC) < 0) return -1;
  // argv holds pointers into these strings, so they must stay unchanged until the exec.
  std::vector<std::string> argvText;
  argvText.push_back(path);
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : argvText) argv.push_back(&text[0]);
  argv.push_back(nullptr);
  // The environment is built before fork: the child only calls async-signal-safe functions.
  std::vector<std::string> envText;
  for (char** entry = environ; *entry; entry++) {
    std::string text(*entry);
    std::string name = text.substr(0, text.find('='));
    bool dropped = false;
    for (const std::string& gone : unset) dropped = dropped || gone == name;
    // A variable given in env is left out of the copy, so it appears just once in the result.
    // Names in unset affect only the inherited entries: a name in both lists ends up set to the
    // value from env.
    for (const std::string& given : env) dropped = dropped || given.substr(0, given.find('=')) == name;
    if (!dropped) envText.push_back(text);
  }
  envText.insert(envText.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& text : envText) envp.push_back(&text[0]);
  envp.push_back(nullptr);
  // Writing to a child that has gone then fails in type instead of ending the test. The child
  // restores the default, since an ignored signal would stay ignored after the exec.
  signal(SIGPIPE, SIG_IGN);
  child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (!dir.empty() && chdir(dir.c_str()) < 0) _exit(126);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The child's ends are closed here so that the readers see the end of output when the child
  // exits, and writes fail once nobody reads the input.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  input = inPipe[1];
  outReader = std::thread(&voraConsoleProcess::collect, this, outPipe[0], &outText);
  errReader = std::thread(&voraConsoleProcess::collect, this, errPipe[0], &errText);
  return 0;
}

void voraConsoleProcess::collect(int fd, std::string* sink) {
  char bytes[4096];
  for (;;) {
    ssize_t n = read(fd, bytes, sizeof(bytes));
    if (n <= 0) break;
    // The lock is taken only after the read, so a silent child does not block a test that looks at
    // the text.
    std::lock_guard<std::mutex> guard(lock);
    sink->append(bytes, (size_t)n);
    changed.notify_all();
  }
  close(fd);
}

bool voraConsoleProcess::type(const std::string& text) {
  if (input < 0) return false;
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(input, text.data() + written, text.size() - written);
    if (n <= 0) return false;
    written += (size_t)n;
  }
  return true;
}

void voraConsoleProcess::closeInput() {
  if (input >= 0) close(input);
  input = -1;
}

bool voraConsoleProcess::waitFor(const std::string* sink, const std::string& text, int timeoutMs) {
  std::unique_lock<std::mutex> guard(lock);
  // The condition is tested before sleeping and again at the timeout, so text that has already
  // arrived counts.
  return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                          [&] { return sink->find(text) != std::string::npos; });
}

bool voraConsoleProcess::waitForStdout(const std::string& text, int timeoutMs) {
  return waitFor(&outText, text, timeoutMs);
}

bool voraConsoleProcess::waitForStderr(const std::string& text, int timeoutMs) {
  return waitFor(&errText, text, timeoutMs);
}

std::string voraConsoleProcess::stdoutText() {
  std::lock_guard<std::mutex> guard(lock);
  return outText;
}

std::string voraConsoleProcess::stderrText() {
  std::lock_guard<std::mutex> guard(lock);
  return errText;
}

int voraConsoleProcess::waitExit(int timeoutMs) {
  // Once the child is reaped, later calls return the stored status; before any start that is -1.
  if (child <= 0) return exitStatus;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Forgetting the pid keeps the destructor from signalling a number the system may have given
      // to another process.
      child = -1;
      // The readers end once the child's output pipes close.
      if (outReader.joinable()) outReader.join();
      // With both readers joined, the collected texts are complete when the status is returned.
      if (errReader.joinable()) errReader.join();
      return exitStatus;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    usleep(10000);
  }
}
