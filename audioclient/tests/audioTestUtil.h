// Helpers of the audio client tests: a Qt application for the process, Qt's warning and
// debug output collected for checks, and an event-loop wait with a bound.
#ifndef AUDIO_TEST_UTIL_H
#define AUDIO_TEST_UTIL_H

#include <functional>
#include <string>

// Makes sure the process has a QCoreApplication.
void audioTestApp();

// Collects every line Qt's message output writes while it lives (and still prints them).
class QtLogCapture
{
  public:
    QtLogCapture();
    ~QtLogCapture();
    bool contains(const std::string& text) const;
    int count(const std::string& text) const;
    std::string text() const;
    void clear();
};

// Runs the event loop until done() is true or timeoutMs pass; returns done().
bool runEventsUntil(const std::function<bool()>& done, int timeoutMs);

#endif
