// Runs the audio manager client on its own event-loop thread.
#include "glimsterAudio.h"

#include <QMetaObject>

glimsterAudio::glimsterAudio() : context(new QObject)
{
    context->moveToThread(&thread);
    thread.start();
}

glimsterAudio::~glimsterAudio() { stop(); }

template <class F> void glimsterAudio::runOnThread(F function)
{
    if (QThread::currentThread() == &thread)
        function();
    else
        QMetaObject::invokeMethod(context.get(), function, Qt::BlockingQueuedConnection);
}

int glimsterAudio::start(unsigned int channels, const std::string& name, const std::string& address, quint16 port,
                         int x, int y, int width, int height, unsigned int timeoutMs)
{
    std::lock_guard<std::mutex> lock(clientMutex);
    if (!thread.isRunning())
        return ruv::VORA_AUDIO_NO_MANAGER;
    int result = ruv::VORA_AUDIO_REFUSED;
    runOnThread([&] {
        if (!client)
            client = new ruv::VoraAudioClient(channels, VORA_AUDIO_BASIC, name.c_str(), address.c_str(), port, 0);
        result = client->start(x, y, width, height, 0, timeoutMs);
    });
    return result;
}

int glimsterAudio::confirmedRate()
{
    std::lock_guard<std::mutex> lock(clientMutex);
    int rate = 0;
    if (client)
        runOnThread([&] { rate = client->getSampleRate(); });
    return rate;
}

int glimsterAudio::setPhysicalInputs(const int* ports)
{
    std::lock_guard<std::mutex> lock(clientMutex);
    int result = ruv::VORA_AUDIO_NOT_REGISTERED;
    if (client)
        runOnThread([&] { result = client->setPhysicalInputs(ports); });
    return result;
}

void glimsterAudio::setAudioCallback(ruv::VoraAudioCallback callback, void* userData)
{
    std::lock_guard<std::mutex> lock(clientMutex);
    if (client)
        runOnThread([&] { client->setAudioCallback(callback, userData); });
}

int glimsterAudio::setPosition(int x, int y, int width, int height, int depth)
{
    std::lock_guard<std::mutex> lock(clientMutex);
    int result = ruv::VORA_AUDIO_NOT_REGISTERED;
    if (client)
        runOnThread([&] { result = client->setPosition(x, y, width, height, depth); });
    return result;
}

bool glimsterAudio::hasClient()
{
    std::lock_guard<std::mutex> lock(clientMutex);
    return client != nullptr;
}

void glimsterAudio::stop()
{
    std::lock_guard<std::mutex> lock(clientMutex);
    if (!thread.isRunning())
        return;
    runOnThread([&] {
        delete client;
        client = nullptr;
    });
    thread.quit();
    thread.wait();
}
