// Qt application, message capture and bounded event-loop waits for the audio tests.
#include "audioTestUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <mutex>

namespace
{
// Guards captured (Qt's message handler runs on any thread, the test reads it).
std::mutex captureLock;
std::string captured;
int captures = 0;
QtMessageHandler previous = nullptr;

void collect(QtMsgType, const QMessageLogContext&, const QString& text)
{
    const QByteArray line = text.toLocal8Bit();
    fprintf(stderr, "%s\n", line.constData());
    std::lock_guard<std::mutex> guard(captureLock);
    captured += line.constData();
    captured += "\n";
}
}  // namespace

void audioTestApp()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "audio_test";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

QtLogCapture::QtLogCapture()
{
    std::lock_guard<std::mutex> guard(captureLock);
    if (captures++ == 0)
        previous = qInstallMessageHandler(collect);
    captured.clear();
}

QtLogCapture::~QtLogCapture()
{
    std::lock_guard<std::mutex> guard(captureLock);
    if (--captures == 0)
        qInstallMessageHandler(previous);
}

bool QtLogCapture::contains(const std::string& text) const
{
    std::lock_guard<std::mutex> guard(captureLock);
    return captured.find(text) != std::string::npos;
}

int QtLogCapture::count(const std::string& text) const
{
    std::lock_guard<std::mutex> guard(captureLock);
    int n = 0;
    for (size_t at = captured.find(text); at != std::string::npos; at = captured.find(text, at + 1))
        ++n;
    return n;
}

std::string QtLogCapture::text() const
{
    std::lock_guard<std::mutex> guard(captureLock);
    return captured;
}

void QtLogCapture::clear()
{
    std::lock_guard<std::mutex> guard(captureLock);
    captured.clear();
}

bool runEventsUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}
