// glimster's audio source: the audio manager client lives on a thread of its own that runs
// an event loop, so its sockets and report timers work while the main thread only waits.
// Every call is carried out on that thread, one at a time.
#ifndef VORA_GLIMSTER_AUDIO_H
#define VORA_GLIMSTER_AUDIO_H

#include <QObject>
#include <QThread>

#include <memory>
#include <mutex>
#include <string>

#include "VoraAudioClient.h"

class glimsterAudio
{
  public:
    glimsterAudio();
    ~glimsterAudio();

    // Creates the client and registers the source, waiting up to timeoutMs for the manager;
    // the client's result code. Needs a Qt application object in the process.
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
    bool hasClient();

  private:
    template <class F> void runOnThread(F function);

    QThread thread;
    std::unique_ptr<QObject> context;
    // Guards client: the window follower's setPosition against set-up and stop on the main
    // thread, so the client is used by one thread at a time and never after deletion.
    std::mutex clientMutex;
    ruv::VoraAudioClient* client = nullptr;
};

#endif
