// A console program run as a child process for a test: its standard input is a pipe the
// test writes commands into, its standard output and error are collected as they come.
#ifndef VORA_CONSOLE_PROCESS_H
#define VORA_CONSOLE_PROCESS_H

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class voraConsoleProcess {
 public:
  voraConsoleProcess() = default;
  // Kills a child that still runs.
  ~voraConsoleProcess();
  voraConsoleProcess(const voraConsoleProcess&) = delete;
  voraConsoleProcess& operator=(const voraConsoleProcess&) = delete;

  // Starts path with args (argv[1..]) in dir, with env entries "NAME=value" set and names in
  // unset removed from the test's own environment. 0, or -1 when it cannot start.
  int start(const std::string& path, const std::vector<std::string>& args, const std::string& dir,
            const std::vector<std::string>& env = {}, const std::vector<std::string>& unset = {});

  // Writes text to the child's standard input; false when the pipe is closed.
  bool type(const std::string& text);
  // Closes the child's standard input (its end of input).
  void closeInput();

  // True once text has appeared within timeoutMs.
  bool waitForStdout(const std::string& text, int timeoutMs);
  bool waitForStderr(const std::string& text, int timeoutMs);
  std::string stdoutText();
  std::string stderrText();

  // The exit status (0..255), 128 + signal when killed, or -1 while it still runs after
  // timeoutMs.
  int waitExit(int timeoutMs);

 private:
  void collect(int fd, std::string* sink);
  bool waitFor(const std::string* sink, const std::string& text, int timeoutMs);

  pid_t child = -1;
  int input = -1;
  int exitStatus = -1;
  std::string outText, errText;
  std::mutex lock;
  std::condition_variable changed;
  std::thread outReader, errReader;
};

#endif
