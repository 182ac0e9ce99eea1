// The bridge console: one client connection to the bridge master's control channel, a loop
// that turns typed words into control messages, and a reader thread that prints replies.
#ifndef MORRANT_CONSOLE_H
#define MORRANT_CONSOLE_H

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "messageInterface.h"

// Characters a command word and the rest of its line may each hold.
#define MORRANT_WORD_MAX 1023
#define MORRANT_REST_MAX 1023

// Threads: the main thread runs start and run and only writes on the channel; the reader
// thread only reads from it. Both print to the output.
class morrantConsole
{
  public:
    morrantConsole(FILE* input, FILE* output);
    // Stops the reader and closes the connection.
    ~morrantConsole();
    morrantConsole(const morrantConsole&) = delete;
    morrantConsole& operator=(const morrantConsole&) = delete;

    // Reads masterIP and msgPort from the settings file and connects, retrying once a second
    // until the master accepts. -1 (logged) when the settings cannot be found or read; the
    // console then runs unconnected.
    int initInterface(const char* settingsFile);
    // Starts the reader thread; -1 when it cannot be created.
    int startReader();
    // Reads commands until exit, quit, shutdown or the end of the input; the exit status (0).
    int run();

  private:
    static void* readThread(void* self);
    void readLoop();
    void stop();
    // The next whitespace-delimited word; false at the end of the input. A word beyond the
    // bound is read to its end and comes back flagged.
    bool readWord(std::string& word, bool& tooLong);
    // The rest of the current line, its newline included; false when it exceeds the bound
    // (the line is then read to its end and dropped).
    bool readRest(std::string& rest);
    void printMessage(voraMessage& msg);

    FILE* in;
    FILE* out;
    messageInterface channel;
    pthread_t reader{};
    bool readerRunning = false;
    std::atomic<bool> stopping{false};
};

#endif
