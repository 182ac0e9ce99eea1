// The wall console: one connection to the wall manager's user-interface listener, a loop
// that turns typed lines into control messages, and a reader thread that prints replies.
#ifndef VORA_TAVISH_CONSOLE_H
#define VORA_TAVISH_CONSOLE_H

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "mube.h"
#include "tavishCommand.h"

class tavishConsole
{
  public:
    tavishConsole(FILE* input, FILE* output);
    ~tavishConsole();
    tavishConsole(const tavishConsole&) = delete;
    tavishConsole& operator=(const tavishConsole&) = delete;

    // Reads the settings, tries the manager once, registers and starts the reader thread; 0.
    // Without usable settings, or when no manager answers, it logs what to fix and returns 1;
    // -1 when the thread cannot be created. A non-zero result is the console's exit status.
    int start(const char* settingsFile);
    // Reads commands until exit, shutdown or the end of the input; the exit status (0).
    int run();

    // Reads one line into line (newline included): leading blank lines are skipped, a line
    // over the bound is read to its end and flagged. False at the end of the input.
    static bool readLine(FILE* input, std::string& line, bool& tooLong);

  private:
    static void* readThread(void* self);
    void readLoop();
    void stop();
    // Waits up to ms on the wake pipe; true when the console is stopping.
    bool waitForStop(int ms);
    int send(const tavishCommand& command);
    // The reader saw the manager's end of the connection: says so once and closes it, so
    // later commands fail visibly instead of going nowhere.
    void managerGone();

    FILE* in;
    FILE* out;
    mube client;
    // Guards client's connection: it keeps per-call state, so the input loop's sends and the
    // reader thread's receives never overlap.
    std::mutex connLock;
    int wakePipe[2] = {-1, -1};
    pthread_t reader{};
    bool readerRunning = false;
    std::atomic<bool> stopping{false};
};

#endif
