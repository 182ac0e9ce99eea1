// A stopwatch on the process clock that can be paused and resumed; used for frame pacing and
// performance figures.
#ifndef VORA_TIMER_H
#define VORA_TIMER_H

class voraTimer
{
  public:
    double startTime = 0;    // microseconds on the vora::getTime clock
    double accumulated = 0;  // microseconds collected before the last start
    bool paused = true;

    void reset();
    void pausedReset();
    void pause();
    void resume();
    // Time collected so far in microseconds; with restart the timer then starts anew.
    double getTimeUS(bool restart = false);
    double getTimeSec();
};

#endif
