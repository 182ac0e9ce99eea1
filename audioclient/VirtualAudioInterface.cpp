// Timer-driven periods: sleep most of a period, then wait in 500 us steps until the clock
// has caught up with the frames delivered, so periods follow elapsed time without drift.
#include "VirtualAudioInterface.h"

#include <QElapsedTimer>
#include <QtGlobal>

namespace ruv
{
VirtualAudioInterface::VirtualAudioInterface(uint32_t numChannels, uint32_t bufferSize, uint32_t sampleRate)
    : KivAudioInterface(numChannels, bufferSize, sampleRate),
      periodMs(sampleRate ? bufferSize * 1000.0 / sampleRate : 0.0)
{
}

VirtualAudioInterface::~VirtualAudioInterface() { stop(); }

bool VirtualAudioInterface::go()
{
    stopRequested = false;
    start();
    return true;
}

bool VirtualAudioInterface::stop()
{
    stopRequested = true;
    wait();
    return true;
}

void VirtualAudioInterface::run()
{
    QElapsedTimer clock;
    clock.start();
    frames = 0;
    while (!stopRequested) {
        if (callback && !callback(numChannels, bufferSize, nullptr, nullptr, KivAudioInterface::userData))
            qWarning("VirtualAudioInterface::run() error occurred calling registered audio callback");
        frames += bufferSize;
        if (periodMs > 2.0)
            QThread::msleep((unsigned long)(periodMs - 2.0));
        while (!stopRequested && sampleRate && clock.elapsed() * int64_t(sampleRate) / 1000 < frames)
            QThread::usleep(500);
    }
}
}  // namespace ruv
