// glimster's audio source: the audio manager client lives on a thread of its own that runs
// an event loop, so its sockets and report timers work while the main thread only waits.
// Every call is carried out on that thread, one at a time; the hand-over uses our own lock
// and condition, so every thread sees what the other wrote.
#ifndef VORA_GLIMSTER_AUDIO_H
#define VORA_GLIMSTER_AUDIO_H

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "VoraAudioClient.h"

class glimsterAudio
{
  public:
    // Starts the thread; needs a Qt application object in the process.
    glimsterAudio();
    ~glimsterAudio();

    // Creates the client and registers the source, waiting up to timeoutMs for the manager;
    // the client's result code.
    int start(unsigned int channels, const std::string& name, const std::string& address, quint16 port, int x, int y,
              int width, int height, unsigned int timeoutMs);
    // The sample rate the manager confirmed; 0 before a registration.
    int confirmedRate();
    int setPhysicalInputs(const int* ports);
    void setAudioCallback(ruv::VoraAudioCallback callback, void* userData);
    // 2 when there is no registered client (also after stop).
    int setPosition(int x, int y, int width, int height, int depth);
    // Deletes the client (which unregisters the source) and ends the thread; idempotent.
    void stop();

  private:
    // Runs task on the client's thread and returns once it has run.
    void runOnThread(const std::function<void()>& task);
    void threadBody();

    std::thread thread;
    int wakeFd = -1;
    // Guards tasks, done, running and client: the callers (main thread, window follower)
    // against the client's thread.
    std::mutex taskMutex;
    std::condition_variable taskDone;
    std::deque<std::function<void()>> tasks;
    unsigned long long queued = 0, done = 0;
    bool running = false;
    // Serialises the callers, so one task is in flight at a time.
    std::mutex callMutex;
    // Touched only on the client's thread.
    ruv::VoraAudioClient* client = nullptr;
};

#endif
