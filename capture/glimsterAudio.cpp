// Runs the audio manager client on its own event-loop thread.
#include "glimsterAudio.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QEventLoop>
#include <QSocketNotifier>

// Calls from other threads become closures that one thread, owner of the client and of a Qt event
// loop, runs in order. A write to the eventfd wakes the loop's notifier, which drains the queue
// and counts finished tasks, while the caller sleeps on taskDone until the count reaches its
// ticket. The public calls take callMutex first and taskMutex inside it; keep that order.
// Construction returns once running is set, because runOnThread drops tasks before that.
glimsterAudio::glimsterAudio()
{
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::unique_lock<std::mutex> lock(taskMutex);
    thread = std::thread([this] { threadBody(); });
    taskDone.wait(lock, [this] { return running; });
}

glimsterAudio::~glimsterAudio()
{
    stop();
    if (wakeFd >= 0)
        close(wakeFd);
}

void glimsterAudio::threadBody()
{
    QEventLoop loop;
    QSocketNotifier notifier(wakeFd, QSocketNotifier::Read);
    bool quit = false;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        uint64_t count;
        // Reading resets the eventfd counter; left unread, the descriptor would stay readable and
        // fire the notifier again. Several writes can merge into one wake-up, so the loop below
        // drains the queue until it is empty.
        ssize_t ignored = read(wakeFd, &count, sizeof(count));
        (void)ignored;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> lock(taskMutex);
                if (tasks.empty())
                    break;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            if (task)
                task();
            else
                quit = true;
            {
                std::lock_guard<std::mutex> lock(taskMutex);
                // Counted under the lock after the task has run, so a caller that sees its ticket
                // reached also sees the results the task wrote through references.
                done++;
            }
            taskDone.notify_all();
        }
        if (quit)
            loop.quit();
    });
    {
        std::lock_guard<std::mutex> lock(taskMutex);
        running = true;
    }
    taskDone.notify_all();
    loop.exec();
}

void glimsterAudio::runOnThread(const std::function<void()>& task)
{
    std::unique_lock<std::mutex> lock(taskMutex);
    // A dropped task leaves the caller's preset result in place: setPosition after stop returns
    // VORA_AUDIO_NOT_REGISTERED.
    if (!running)
        return;
    tasks.push_back(task);
    // Tickets follow queue order: the third task gets 3 and its caller wakes once done is 3.
    unsigned long long ticket = ++queued;
    uint64_t one = 1;
    ssize_t ignored = write(wakeFd, &one, sizeof(one));
    (void)ignored;
    taskDone.wait(lock, [&] { return done >= ticket; });
}

int glimsterAudio::start(unsigned int channels, const std::string& name, const std::string& address, quint16 port,
                         int x, int y, int width, int height, unsigned int timeoutMs)
{
    std::lock_guard<std::mutex> call(callMutex);
    int result = ruv::VORA_AUDIO_NO_MANAGER;
    runOnThread([&] {
        // A later start reuses the existing client, so its channels, name, address and port have
        // no effect then.
        if (!client)
            client = new ruv::VoraAudioClient(channels, VORA_AUDIO_BASIC, name.c_str(), address.c_str(), port, 0);
        result = client->start(x, y, width, height, 0, timeoutMs);
    });
    return result;
}

int glimsterAudio::confirmedRate()
{
    std::lock_guard<std::mutex> call(callMutex);
    int rate = 0;
    runOnThread([&] { rate = client ? client->getSampleRate() : 0; });
    return rate;
}

int glimsterAudio::setPhysicalInputs(const int* ports)
{
    std::lock_guard<std::mutex> call(callMutex);
    int result = ruv::VORA_AUDIO_NOT_REGISTERED;
    runOnThread([&] {
        if (client)
            result = client->setPhysicalInputs(ports);
    });
    return result;
}

void glimsterAudio::setAudioCallback(ruv::VoraAudioCallback callback, void* userData)
{
    std::lock_guard<std::mutex> call(callMutex);
    runOnThread([&] {
        if (client)
            client->setAudioCallback(callback, userData);
    });
}

int glimsterAudio::setPosition(int x, int y, int width, int height, int depth)
{
    std::lock_guard<std::mutex> call(callMutex);
    int result = ruv::VORA_AUDIO_NOT_REGISTERED;
    runOnThread([&] {
        if (client)
            result = client->setPosition(x, y, width, height, depth);
    });
    return result;
}

void glimsterAudio::stop()
{
    std::lock_guard<std::mutex> call(callMutex);
    if (!thread.joinable())
        return;
    // The client is deleted on its own thread while the event loop still exists, so this task must
    // precede the one that ends the loop.
    runOnThread([&] {
        delete client;
        client = nullptr;
    });
    // An empty task ends the loop.
    runOnThread(std::function<void()>());
    thread.join();
    std::lock_guard<std::mutex> lock(taskMutex);
    running = false;
}
