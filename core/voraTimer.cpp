// Pausable stopwatch on the monotonic process clock.
#include "voraTimer.h"

#include "voraUtil.h"

// Keeps time as a finished sum plus one open span: pause folds the span into the sum, resume opens
// a new one, and a read adds both.
void voraTimer::reset()
{
    startTime = vora::getTime();
    accumulated = 0;
    paused = false;
}

void voraTimer::pausedReset()
{
    startTime = vora::getTime();
    accumulated = 0;
    paused = true;
}

void voraTimer::pause()
{
    // A repeated pause must not add the same span twice.
    if (!paused)
        accumulated += vora::getTime() - startTime;
    paused = true;
}

void voraTimer::resume()
{
    startTime = vora::getTime();
    paused = false;
}

double voraTimer::getTimeUS(bool restart)
{
    double now = vora::getTime();
    double elapsed = accumulated + (paused ? 0.0 : now - startTime);
    if (restart) {
        startTime = now;
        accumulated = 0;
        paused = false;
    }
    return elapsed;
}

double voraTimer::getTimeSec() { return getTimeUS(false) / 1000000.0; }
