// Building and removing the test's network namespaces with ip.
#include "voraNetnsRig.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace
{

// Builds a small private network by running the ip program once per step: a bridge on the host,
// then for each node a namespace and a veth pair that links it to the bridge. Names and addresses
// all derive from the process id through tag and subnet, which start() sets before anything else
// uses them. The made count and the bridge flag record what stop() has to delete, so a failed
// start and the destructor clean up the same way.
const char* ipPath = "/usr/sbin/ip";

// Runs ip with these arguments, its output discarded; true when it succeeded.
bool ip(const std::vector<std::string>& args)
{
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        FILE* null = freopen("/dev/null", "w", stdout);
        (void)null;
        null = freopen("/dev/null", "w", stderr);
        (void)null;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(ipPath));
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(ipPath, argv.data());
        // Reached only when execv fails; the parent sees a non-zero status and reports false.
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) < 0)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

voraNetnsRig::~voraNetnsRig() { stop(); }

bool voraNetnsRig::available(std::string& why)
{
    if (geteuid() != 0) {
        why = "network namespaces need root";
        return false;
    }
    if (access(ipPath, X_OK) != 0) {
        why = std::string("network namespaces need ") + ipPath;
        return false;
    }
    return true;
}

std::string voraNetnsRig::name(int k) const { return tag + "n" + std::to_string(k); }
std::string voraNetnsRig::hostAddress() const { return subnet + "1"; }
// The host has .1, so namespace 0 gets .2, namespace 1 gets .3 and so on.
std::string voraNetnsRig::address(int k) const { return subnet + std::to_string(k + 2); }

std::vector<std::string> voraNetnsRig::exec(int k) const { return {ipPath, "netns", "exec", name(k)}; }

int voraNetnsRig::start(int count)
{
    // Must run before tag changes, since stop() rebuilds the names of an earlier start from it.
    stop();
    int pid = (int)getpid();
    // Linux limits device names to 15 characters: "vt" and at most seven digits leave six for the
    // letter and the node number.
    tag = "vt" + std::to_string(pid % 10000000);
    // A /24 of 10.0.0.0/8 picked by the process id, so parallel runs keep apart.
    subnet = "10." + std::to_string(100 + pid % 150) + "." + std::to_string((pid / 150) % 250) + ".";
    std::string bridge = tag + "b";
    if (!ip({"link", "add", bridge, "type", "bridge"}) || !ip({"addr", "add", hostAddress() + "/24", "dev", bridge}) ||
        !ip({"link", "set", bridge, "up"})) {
        error = "cannot make the bridge device " + bridge;
        // Set even though a step failed, so that stop() also removes a bridge that was added but
        // not brought up.
        bridgeMade = true;
        stop();
        return -1;
    }
    bridgeMade = true;
    for (int k = 0; k < count; k++) {
        std::string ns = name(k), host = tag + "h" + std::to_string(k), peer = tag + "p" + std::to_string(k);
        // Counted before the steps run, so stop() also removes a node that is only half made.
        made = k + 1;
        // The order matters: the peer is moved into the namespace before it gets its address, as a
        // move drops the addresses of a device. A new namespace starts with its loopback device
        // down, hence the last step.
        bool ok = ip({"netns", "add", ns}) && ip({"link", "add", host, "type", "veth", "peer", "name", peer}) &&
                  ip({"link", "set", peer, "netns", ns}) && ip({"link", "set", host, "master", bridge}) &&
                  ip({"link", "set", host, "up"}) &&
                  ip({"netns", "exec", ns, ipPath, "addr", "add", address(k) + "/24", "dev", peer}) &&
                  ip({"netns", "exec", ns, ipPath, "link", "set", peer, "up"}) &&
                  ip({"netns", "exec", ns, ipPath, "link", "set", "lo", "up"});
        if (!ok) {
            error = "cannot make namespace " + ns;
            stop();
            return -1;
        }
    }
    return 0;
}

void voraNetnsRig::stop()
{
    for (int k = 0; k < made; k++) {
        // Deleting the host end removes its peer in the namespace as well. Failures are ignored,
        // since some of these may not exist.
        ip({"link", "del", tag + "h" + std::to_string(k)});
        ip({"netns", "del", name(k)});
    }
    made = 0;
    if (bridgeMade)
        ip({"link", "del", tag + "b"});
    bridgeMade = false;
}
