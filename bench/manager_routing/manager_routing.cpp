// Round trip of a 64-byte message that a fake user interface sends through orvath to a fake
// application and that comes back the same way, p50 and p99, with 1 and 100 idle clients
// connected, beside a plain loopback round trip of the same bytes; then the CPU that an
// idle orvath with 10 clients uses over 10 seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "voraFakeApplication.h"
#include "voraFakeDisplayNode.h"
#include "voraFakeUserInterface.h"
#include "voraLoopbackPair.h"
#include "voraManagerProcess.h"
#include "voraMessage.h"
#include "voraSocketBytes.h"

namespace
{

// Rounds per series. The echo thread and the sending loop of plainRoundTrips both count to it, so
// they must use the same number.
const int kRounds = 5000;
// Limit for each single wait; in throughManager one that runs out ends the series.
const int kWait = 5000;

double nowUs()
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sorts the caller's vector in place and needs at least one value. With 5000 rounds p50 is element
// 2500 and p99 element 4950; with fewer the indexes shrink along and stay in range.
void report(const char* what, std::vector<double>& us)
{
    std::sort(us.begin(), us.end());
    printf("%-40s p50 %8.1f us   p99 %8.1f us   (%zu rounds)\n", what, us[us.size() / 2], us[us.size() * 99 / 100],
           us.size());
}

// The same framed bytes over a plain loopback TCP connection, echoed by a thread.
std::vector<double> plainRoundTrips(const std::string& bytes)
{
    int client = -1, server = -1;
    if (voraLoopbackPair(client, server) != 0)
        return {};
    // Reads the full message before writing it back, as orvath's clients do, so that each round
    // carries the bytes once each way.
    std::thread echo([&] {
        std::string buf(bytes.size(), '\0');
        for (int i = 0; i < kRounds; i++)
            if (!voraReadExact(server, &buf[0], buf.size()) || !voraWriteAll(server, buf.data(), buf.size()))
                return;
    });
    std::vector<double> us;
    std::string buf(bytes.size(), '\0');
    for (int i = 0; i < kRounds; i++) {
        double start = nowUs();
        // A failed round ends the series; the rounds before it are still returned.
        if (!voraWriteAll(client, bytes.data(), bytes.size()) || !voraReadExact(client, &buf[0], buf.size()))
            break;
        us.push_back(nowUs() - start);
    }
    shutdown(client, SHUT_RDWR);  // frees the echo thread when a round broke off
    echo.join();
    close(client);
    close(server);
    return us;
}

// User and system time of the process in clock ticks, or -1 when its stat line cannot be read or
// parsed.
long cpuTicks(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
    FILE* f = fopen(path, "r");
    if (f == nullptr)
        return -1;
    char line[1024];
    long ticks = -1;
    if (fgets(line, sizeof(line), f) != nullptr) {
        // The process name stands in brackets and may itself hold blanks or brackets, so fields
        // are counted from the last closing one.
        const char* p = strrchr(line, ')');
        unsigned long utime = 0, stime = 0;
        // p + 2 is the state, field 3. Eleven fields are skipped to reach utime and stime, fields
        // 14 and 15; skipped ones do not count in sscanf's result, hence 2.
        if (p != nullptr && sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
            ticks = (long)(utime + stime);
    }
    fclose(f);
    return ticks;
}

}  // namespace

int main(int argc, char** argv)
{
    voraBuildDirFromSelf();
    voraManagerProcess mgr;
    if (mgr.startWith(voraManagerProcess::rowLayout(1)) != 0 || !mgr.waitListening()) {
        fprintf(stderr, "orvath did not start: %s\n", mgr.proc.stderrText().c_str());
        return 1;
    }
    voraFakeDisplayNode node;
    voraRcvInit init;
    node.connectTo("127.0.0.1", mgr.systemPort);
    node.registerNode(0, 0);
    // The node's answer comes first, then the user-interface listener, which the fake user
    // interface below needs.
    if (!node.waitInit(init) || !mgr.waitUiListener()) {
        fprintf(stderr, "display node not answered\n");
        return 1;
    }
    voraFakeApplication app;  // client 1001
    app.connectTo("127.0.0.1", mgr.systemPort);
    app.registerApp(voraFakeAppFields());
    app.waitInstance();
    voraFakeUserInterface ui;  // client 0
    ui.connectTo("127.0.0.1", mgr.uiPort);
    ui.registerUI();
    voraFakeMessage msg;
    // Waiting for this message and clearing the application's record keeps set-up traffic out of
    // the timed rounds.
    ui.waitFor(UI_DISPLAY_INFO, msg, kWait);
    app.received().clear();

    std::string text(27, 'x');  // 36 + 28 = 64 bytes on the wire
    // Builds the frame that ui.send produces for the same text, so the plain loopback test moves
    // equal bytes. The length counts the closing zero, and the bytes are copied before destroy.
    voraMessage framed;
    framed.init(1001, APP_WIDGET_EVENT, 0, (int)text.size() + 1, text.c_str());
    std::string bytes(framed.getBuffer(), framed.totalLength);
    framed.destroy();

    // One message is under way at a time, so this measures delay and not throughput. The answer
    // goes to client 0 under another code, 40050, so the two directions cannot be confused. A wait
    // that runs out leaves a shorter vector.
    auto throughManager = [&]() {
        std::vector<double> us;
        for (int i = 0; i < kRounds; i++) {
            double start = nowUs();
            ui.send(1001, APP_WIDGET_EVENT, text);
            if (!app.waitFor(APP_WIDGET_EVENT, msg, kWait))
                break;
            app.send(0, 40050, text);
            if (!ui.waitFor(40050, msg, kWait))
                break;
            us.push_back(nowUs() - start);
        }
        return us;
    };

    printf("bench/manager_routing: user interface -> orvath -> application -> orvath -> user interface\n");
    std::vector<double> plain = plainRoundTrips(bytes);
    report("plain loopback TCP round trip", plain);
    std::vector<double> one = throughManager();
    // report indexes into the vector, so an empty one must not reach it.
    if (one.empty()) {
        fprintf(stderr, "no round trip came back\n");
        return 1;
    }
    report("through orvath, 1 idle client", one);
    std::vector<std::unique_ptr<voraFakePeer>> idle;
    for (int i = 0; i < 99; i++) {
        idle.emplace_back(new voraFakePeer());
        idle.back()->connectTo("127.0.0.1", mgr.systemPort);
        // Every fourth connect waits for orvath's own trace, so that connects do not pile up
        // faster than it accepts them. After i = 3 the line must say 5, one more than the idle
        // peers so far. The loop's last wait is at i = 95, so the wait for 100 follows it.
        if (i % 4 == 3)
            mgr.proc.waitForStderr("sysClient (YRX) " + std::to_string(i + 2) + " connected", kWait);
    }
    mgr.proc.waitForStderr("sysClient (YRX) 100 connected", kWait);
    std::vector<double> hundred = throughManager();
    report("through orvath, 100 idle clients", hundred);

    // Idle: the node, the application, the user interface and 7 more idle clients.
    idle.resize(7);
    // Gives orvath time to deal with the 92 peers just dropped, so that this work stays out of the
    // idle figure.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long hz = sysconf(_SC_CLK_TCK);
    long before = cpuTicks(mgr.proc.pid());
    std::this_thread::sleep_for(std::chrono::seconds(10));
    long after = cpuTicks(mgr.proc.pid());
    // Ticks divided by hz are CPU seconds. At 100 ticks per second, 5 ticks are 0.05 s, or 0.50 %
    // of the 10 s; one tick, 0.10 %, is the finest step.
    printf("idle orvath with 10 clients: %.2f %% of one core over 10 s\n",
           100.0 * (double)(after - before) / (double)hz / 10.0);
    ui.sendEmpty(0, VORA_SHUTDOWN);
    mgr.proc.waitExit(kWait);
    return 0;
}
