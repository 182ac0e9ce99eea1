// One MOVE_WINDOW on a wall of 24 display nodes (6 x 4 tiles) with 100 windows and 10 user
// interfaces: the messages and bytes orvath sends for it and the time until the last
// layout is out, beside the loopback message rate of the same run; then the time from
// orvath's start to its user-interface listener for 4, 16 and 64 stub nodes, launched
// through the loopback ssh rig when it can run here (beside the same remote starts of a
// program that ends at once) and registering directly otherwise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
#include "voraSshRig.h"

namespace
{

// Limit given to waitExit once VORA_SHUTDOWN has gone out. In startupBenchmark a negative result
// from that wait leads to stop(), so the next node count starts without the old process.
const int kWait = 5000;
// Remote starts the manager runs at once.
const int kStartsAtOnce = 16;

// Steady clock, so that a change of the system time cannot bend a measured interval. Only
// differences between two calls mean anything.
double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string gridLayout(int cols, int rows, int firstHost)
{
    std::string text =
        "TILEDISPLAY DIMENSIONS " + std::to_string(cols) + " " + std::to_string(rows) + " RESOLUTION 1920 1080\n";
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            text += "DISPLAYNODE IP 127.0.0." + std::to_string(firstHost + r * cols + c) + " MONITORS 1 (" +
                    std::to_string(c) + " " + std::to_string(r) + ")\n";
    return text;
}

// Reads every message that arrives at the peers until none came for quietMs.
struct Tally {
    long messages = 0;
    long bytes = 0;
    // Milliseconds from startMs to the moment drain had read the latest layout message; 0 when
    // none arrived.
    double lastLayoutMs = 0;
};

// One thread serves all the peers, so the counts need no lock. The quiet time starts afresh with
// each poll, which means the call returns at least quietMs after the last message; that tail is
// not part of lastLayoutMs.
Tally drain(std::vector<voraFakePeer*>& peers, double startMs, int quietMs)
{
    Tally t;
    std::vector<struct pollfd> fds;
    for (voraFakePeer* p : peers)
        fds.push_back({p->socketFd(), POLLIN, 0});
    for (;;) {
        // 0 means that nothing came for quietMs, a negative value that poll failed; both end the
        // count.
        int ready = poll(fds.data(), fds.size(), quietMs);
        if (ready <= 0)
            break;
        for (size_t i = 0; i < fds.size(); i++) {
            if (!(fds[i].revents & POLLIN))
                continue;
            voraFakeMessage msg;
            // One message is taken per ready peer and pass, so a peer with a long queue does not
            // hold up the others. What is left in a socket makes the next poll return at once.
            if (!peers[i]->receive(msg, 1000)) {
                // poll skips negative descriptors. The entry is kept rather than erased because
                // fds[i] and peers[i] must go on naming the same peer.
                fds[i].fd = -1;
                continue;
            }
            t.messages++;
            // The header travels too, so it is added to the size of the body.
            t.bytes += VORA_MESSAGE_HEADER_SIZE + (long)msg.raw.size();
            // Just these three codes count as layout. Each one overwrites the time, so the last to
            // be read stays.
            if (msg.code == RCV_UPDATE_DISPLAY || msg.code == RCV_CLEAR_DISPLAY || msg.code == TESK_STREAM_INFO)
                t.lastLayoutMs = nowMs() - startMs;
        }
    }
    return t;
}

// 64-byte messages from one loopback TCP connection to another, per second.
double loopbackMessageRate()
{
    const int count = 200000;
    int client = -1, server = -1;
    if (voraLoopbackPair(client, server) != 0)
        return 0;
    double start = nowMs();
    // TCP keeps no message bounds, so the reader counts bytes: it ends after 64 * 200000 =
    // 12800000, taking up to 64 messages with one read.
    std::thread reader([&] {
        char buf[64 * 64];
        long total = 0;
        while (total < 64L * count) {
            ssize_t n = read(server, buf, sizeof(buf));
            if (n <= 0)
                break;
            total += n;
        }
    });
    char msg[64] = {0};
    // One write per message, so that the rate includes a system call for each 64 bytes, not just
    // the copying.
    for (int i = 0; i < count; i++)
        (void)!write(client, msg, sizeof(msg));
    // The clock stops after the join, when the last byte has been read and not merely written.
    reader.join();
    double seconds = (nowMs() - start) / 1000.0;
    close(client);
    close(server);
    return count / seconds;
}

// Builds the whole wall first, then lets the set-up traffic run dry, and only then times a single
// move. The fakes stay in this function's vectors until the end, as the peers list holds bare
// pointers to them.
void moveBenchmark()
{
    voraManagerProcess mgr;
    if (mgr.startWith(gridLayout(6, 4, 2)) != 0 || !mgr.waitListening()) {
        fprintf(stderr, "orvath did not start\n");
        return;
    }
    std::vector<std::unique_ptr<voraFakeDisplayNode>> nodes;
    for (int i = 0; i < 24; i++) {
        nodes.emplace_back(new voraFakeDisplayNode());
        nodes.back()->connectTo("127.0.0.1", mgr.systemPort);
        nodes.back()->registerNode(i, 0);
        voraRcvInit init;
        // The answer is awaited before the next node registers, so the nodes join one by one in
        // index order.
        nodes.back()->waitInit(init);
    }
    mgr.waitUiListener();
    std::vector<std::unique_ptr<voraFakeUserInterface>> uis;
    for (int i = 0; i < 10; i++) {
        uis.emplace_back(new voraFakeUserInterface());
        uis.back()->connectTo("127.0.0.1", mgr.uiPort);
        uis.back()->registerUI();
    }
    std::vector<std::unique_ptr<voraFakeApplication>> apps;
    for (int i = 0; i < 100; i++) {
        apps.emplace_back(new voraFakeApplication());
        voraFakeAppFields f;
        // A 10 by 10 grid in steps of 1000 and 400, smaller than the 1500 x 900 windows, so
        // neighbours overlap. Window 57 lies at 7000, 2000. The wall is 11520 x 4320, and the
        // bottom row (3600 + 900 = 4500) reaches past its edge.
        f.x = (i % 10) * 1000;
        f.y = (i / 10) * 400;
        f.width = 1500;
        f.height = 900;
        apps.back()->connectTo("127.0.0.1", mgr.systemPort);
        apps.back()->registerApp(f);
        apps.back()->waitInstance();
        // instID is read only after waitInstance. Every node then reports the streams of this
        // window as connected, as a real wall would before a move.
        for (auto& n : nodes)
            n->send(0, RCV_STREAMS_CONNECTED, std::to_string(apps.back()->instID));
    }
    std::vector<voraFakePeer*> peers;
    for (auto& n : nodes)
        peers.push_back(n.get());
    for (auto& u : uis)
        peers.push_back(u.get());
    for (auto& a : apps)
        peers.push_back(a.get());
    // Messages the peers have already recorded are dropped here; the drain below takes what is
    // still on its way. Without both, set-up traffic would be counted as part of the move.
    for (voraFakePeer* p : peers)
        p->received().clear();
    drain(peers, nowMs(), 500);

    // Taken before the send, so the figure includes the request's own way to orvath.
    double start = nowMs();
    uis[0]->send(0, MOVE_WINDOW, "0 3000 1500");
    Tally t = drain(peers, start, 500);
    printf("bench/manager_moves: one MOVE_WINDOW, 24 nodes, 100 windows, 10 user interfaces\n");
    printf("  messages sent %ld, bytes %ld, last layout out after %.3f ms\n", t.messages, t.bytes, t.lastLayoutMs);
    // Puts the layout time in proportion: at 1000000 messages per second, 500 messages would need
    // 0.5 ms on bare loopback.
    double rate = loopbackMessageRate();
    printf("  loopback rate of 64-byte messages: %.0f per second (%.3f ms for %ld of them)\n", rate,
           t.messages / rate * 1000.0, t.messages);
    uis[0]->sendEmpty(0, VORA_SHUTDOWN);
    mgr.proc.waitExit(kWait);
}

// The machine's own cost of the launch: one remote start per host of a program that ends at
// once, as many at a time as the manager runs, with the manager's ssh options. Milliseconds,
// or -1.
double bareRemoteStarts(voraSshRig& rig, const std::vector<std::string>& hosts)
{
    std::string list;
    for (const std::string& h : hosts)
        list += h + " ";
    // printf repeats its format for each argument and so puts one host on each line; xargs starts
    // one ssh per line with the host in place of {}. With -f, ssh goes to the background just
    // before the remote command runs, so mainly connecting and logging in are timed.
    std::string script = "printf '%s\\n' " + list + "| xargs -P " + std::to_string(kStartsAtOnce) +
                         " -I {} /usr/bin/ssh -fx -o ConnectTimeout=5 -- {} env DISPLAY=:0.0 /bin/true";
    std::vector<std::string> args = rig.wrapper();
    // The wrapper's first word is the program and the rest are its arguments. The shell goes
    // behind them, so the script runs inside the rig, where the hosts can be reached.
    std::string program = args.front();
    args.erase(args.begin());
    args.insert(args.end(), {"/bin/sh", "-c", script});
    voraChildProcess run;
    double start = nowMs();
    if (run.start(program, args) != 0 || run.waitExit(60000) != 0) {
        fprintf(stderr, "bare remote starts failed: %s\n", run.stderrText().c_str());
        return -1;
    }
    return nowMs() - start;
}

// Runs one orvath for the given number of nodes and times it up to the open listener. Both routes
// share the clock and the layout; they differ in who brings up the nodes, orvath through ssh or
// this process.
void startupBenchmark(int nodeCount)
{
    std::string why;
    bool viaSsh = voraSshRig::available(why);
    voraSshRig rig;
    voraManagerProcess mgr;
    std::vector<std::string> hosts;
    // 4 nodes give 4 x 1, 16 give 8 x 2 and 64 give 8 x 8. The count must fill the grid: 12 would
    // give 8 x 2, a layout with four nodes that have no host here.
    int cols = nodeCount <= 4 ? nodeCount : 8;
    int rows = (nodeCount + cols - 1) / cols;
    // The same addresses, in the same order, as gridLayout writes with firstHost 2; the two must
    // change together.
    for (int i = 0; i < nodeCount; i++)
        hosts.push_back("127.0.0." + std::to_string(2 + i));
    // A rig that cannot start is no failure of the benchmark: the run falls back to direct
    // registering and prints the reason.
    if (viaSsh && rig.start(hosts) != 0) {
        why = rig.error;
        viaSsh = false;
    }
    if (viaSsh) {
        // The wrapper and the stub must be in place before startWith, since orvath launches its
        // nodes from then on.
        mgr.wrapper = rig.wrapper();
        mgr.dir.makeDir("launched");
        std::string stub = mgr.dir.makeDir("bin") + "/wendral";
        std::filesystem::copy_file(voraBuildPath("bin/vora_stub_wendral"), stub);
        chmod(stub.c_str(), 0755);
    }
    // Setting up the rig and copying the stub stay outside the measured time.
    double start = nowMs();
    mgr.startWith(gridLayout(cols, rows, 2));
    std::vector<std::unique_ptr<voraFakeDisplayNode>> nodes;
    if (!viaSsh) {
        mgr.waitListening();
        // All nodes register before any answer is awaited, so waiting for one does not delay the
        // next.
        for (int i = 0; i < nodeCount; i++) {
            nodes.emplace_back(new voraFakeDisplayNode());
            nodes.back()->connectTo("127.0.0.1", mgr.systemPort);
            nodes.back()->registerNode(i, 0);
        }
        // Each node then listens on the stream port its answer names.
        for (auto& node : nodes) {
            voraRcvInit init;
            node->waitInit(init);
        }
    }
    bool open = mgr.waitUiListener(120000);
    double ms = nowMs() - start;
    printf("  %2d nodes (%s): user-interface listener open after %.1f ms%s%s\n", nodeCount,
           viaSsh ? "launched through ssh" : ("registering directly; " + why).c_str(), ms,
           open ? "" : " (never opened)", nodeCount == 64 ? "; target: under 3000 ms" : "");
    // This client connects just to ask for the shutdown. If the listener never opened, nothing is
    // sent and the process is stopped after the wait below.
    voraFakeUserInterface ui;
    if (open && ui.connectTo("127.0.0.1", mgr.uiPort) == 0)
        ui.sendEmpty(0, VORA_SHUTDOWN);
    if (mgr.proc.waitExit(kWait) < 0)
        mgr.proc.stop();
    // Runs after orvath has ended, so the two sets of remote starts do not compete for the
    // machine.
    if (viaSsh) {
        double bare = bareRemoteStarts(rig, hosts);
        if (bare > 0)
            printf("      the same %d remote starts of /bin/true, up to %d at once, through the same rig: %.1f ms "
                   "(start-up / bare starts = %.2f)\n",
                   nodeCount, kStartsAtOnce, bare, ms / bare);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    voraBuildDirFromSelf();
    moveBenchmark();
    printf("bench/manager_moves: start-up to the user-interface listener\n");
    for (int n : {4, 16, 64})
        startupBenchmark(n);
    return 0;
}
