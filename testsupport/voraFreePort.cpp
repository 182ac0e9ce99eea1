// Free loopback ports for tests. Ports come from below the kernel's ephemeral range, so the
// outgoing connections of concurrent tests never take a port a test was given but has not yet
// bound. Each process claims a block of ports with a lock file that the kernel releases when
// the process ends, so test processes running at once never share a port.
#include "voraFreePort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// Ports are handed out in steps of two, so p + 1 (the UDP port beside a stream port, the
// control port beside a data port) is never given to another caller.
const int blockPorts = 128;
const int lowestPort = 10000;
const char* claimFolder = "/tmp/vora-test-ports";

// Guards the claimed blocks and the next port: tests may ask for ports from several threads.
std::mutex claimMutex;
std::vector<int> claimedFds;
int nextPort = 0;
int blockEnd = 0;

int ephemeralLow()
{
    int low = 32768, high = 60999;
    if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "re")) {
        if (fscanf(f, "%d %d", &low, &high) != 2)
            low = 32768;
        fclose(f);
    }
    return low;
}

bool bindable(const char* address, int type, int port)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    bool ok = inet_pton(AF_INET, address, &addr.sin_addr) == 1 && bind(fd, (sockaddr*)&addr, sizeof(addr)) == 0;
    close(fd);
    return ok;
}

// Claims a block no live process holds (this one's own included: a second lock on a file it
// holds fails); false when every block is taken. Called with claimMutex held.
bool claimBlock()
{
    int top = ephemeralLow();
    int blocks = (top - lowestPort) / blockPorts;
    if (blocks <= 0)
        return false;
    mkdir(claimFolder, 01777);
    int first = (int)(getpid() % blocks);
    for (int i = 0; i < blocks; i++) {
        int start = lowestPort + ((first + i) % blocks) * blockPorts;
        std::string path = std::string(claimFolder) + "/" + std::to_string(start) + ".lock";
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        claimedFds.push_back(fd);
        nextPort = start;
        blockEnd = start + blockPorts;
        return true;
    }
    return false;
}

// The next two ports p, p + 1 of this process's blocks for which check(p) holds; -1 when none.
template <typename Check> int handOut(Check check)
{
    std::lock_guard<std::mutex> lock(claimMutex);
    for (int tries = 0; tries < 4096; tries++) {
        if (nextPort + 1 >= blockEnd && !claimBlock())
            return -1;
        int port = nextPort;
        nextPort += 2;
        if (check(port))
            return port;
    }
    return -1;
}

}  // namespace

int voraFreePort(const char* address, int type)
{
    return handOut([&](int port) { return bindable(address, type, port) && bindable(address, type, port + 1); });
}

int voraFreePortPair(const char* address)
{
    return handOut([&](int port) {
        return bindable(address, SOCK_STREAM, port) && bindable(address, SOCK_STREAM, port + 1) &&
               bindable(address, SOCK_DGRAM, port + 1);
    });
}
