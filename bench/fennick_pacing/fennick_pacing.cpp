// fennick -f 30 and -f 60 streaming a 640x480 movie to a loopback stream receiver: the mean
// interval between the frames that arrive over ten seconds, against the target, beside a
// bare loop that sleeps the same way for the same rate. Usage: bench_fennick_pacing [seconds].
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fakePixelReceiver.h"
#include "movieWriter.h"
#include "voraChildProcess.h"
#include "voraFakeWallManager.h"
#include "voraMessageCodes.h"
#include "voraTempDir.h"
#include "voraUtil.h"

namespace
{
double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Mean interval of a loop that paces to rate as fennick's main loop does, with no work:
// the machine's own limit for sleeping to a schedule.
double bareLoopInterval(int rate, double runSeconds)
{
    int loops = 0;
    double start = seconds();
    double period = 1000000.0 / rate, deadline = 0;
    while (seconds() - start < runSeconds) {
        double t0 = vora::getTime();
        double now = vora::getTime();
        if (deadline <= 0 || now - deadline > period)
            deadline = t0;
        deadline += period;
        if (deadline > now)
            vora::usleep((long)(deadline - now));
        loops++;
    }
    return (seconds() - start) / loops;
}

// Mean interval between the frames fennick draws at -f rate; -1 when it does not run.
// The player's own frames are counted by its verbose trace (one line per frame drawn);
// received is the mean interval of the frames that reach the receiver.
double fennickInterval(const std::string& movie, int rate, double runSeconds, double& received)
{
    voraTempDir dir;
    voraFakeWallManager manager;
    // A receiver that only counts, so that it never holds the stream back.
    fakePixelReceiver display;
    display.setCounting(true);
    if (manager.serve() != 0 || display.getPort() == 0)
        return -1;
    // The stream itself must not hold the frames back: its own rate is well above the target.
    std::string settings =
        dir.write("fennick.conf", "FSIP 127.0.0.1\nFSPORT " + std::to_string(manager.port()) + "\nFRAMERATE 1000\n");
    voraChildProcess proc;
    if (proc.start(voraBuildPath("bin/fennick"), {"-v", "-v", "-f", std::to_string(rate), movie},
                   {"VORA_APP_CONFIG=" + settings, "VORA_DIRECTORY=" + dir.path()}) != 0)
        return -1;
    voraFakeMessage reg;
    if (!manager.waitForServed(REG_APP, reg, 10000)) {
        fprintf(stderr, "%s", proc.stderrText().c_str());
        return -1;
    }
    manager.sendServed(0, VORA_INIT_MSG, "2 8388608 65536 9000");
    manager.sendServed(0, TESK_CONNECT_TO_RCV_PORT,
                       std::to_string(display.getPort()) + " 1 127.0.0.1 " + std::to_string(display.getPort()) + " 0");
    manager.sendServed(0, TESK_STREAM_INFO, "0 0 640 480 0 0 0 640 480 0 ");
    display.waitForFrames(5, 10000);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int first = display.framesEnded();
    int drawnFirst = proc.countStderr("\n<");
    double start = seconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(runSeconds));
    int last = display.framesEnded();
    int drawnLast = proc.countStderr("\n<");
    double elapsed = seconds() - start;
    manager.sendServed(0, APP_QUIT, nullptr);
    proc.waitExit(10000);
    received = last > first ? elapsed / (double)(last - first) : -1;
    return drawnLast > drawnFirst ? elapsed / (double)(drawnLast - drawnFirst) : -1;
}
}  // namespace

int main(int argc, char** argv)
{
    voraBuildDirFromSelf();
    double runSeconds = argc > 1 ? atof(argv[1]) : 10.0;
    vora::initUtil();
    voraTempDir dir;
    testMovie m;
    m.tileWidth = 640;
    m.tileHeight = 480;
    m.tilesX = m.tilesY = 1;
    m.frameCount = 90;
    std::string movie = dir.path("pacing.pak");
    if (writeTestMovie(movie, m) != 0) {
        fprintf(stderr, "fennick_pacing: cannot write %s\n", movie.c_str());
        return 1;
    }
    printf("%6s %10s %11s %8s %12s %8s %13s %8s\n", "rate", "target ms", "drawn ms", "error", "received ms", "error",
           "bare loop ms", "error");
    bool met = true;
    for (int rate : {30, 60}) {
        double target = 1000.0 / rate;
        double received = 0;
        double player = fennickInterval(movie, rate, runSeconds, received) * 1000.0;
        received *= 1000.0;
        double bare = bareLoopInterval(rate, runSeconds / 2) * 1000.0;
        double error = (player - target) / target * 100.0;
        printf("%6d %10.3f %11.3f %7.2f%% %12.3f %7.2f%% %13.3f %7.2f%%\n", rate, target, player, error, received,
               (received - target) / target * 100.0, bare, (bare - target) / target * 100.0);
        met = met && player > 0 && fabs(error) <= 1.0;
    }
    printf("target: mean interval within 1%%: %s\n", met ? "met" : "NOT met");
    return 0;
}
