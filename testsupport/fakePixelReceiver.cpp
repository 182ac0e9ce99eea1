// Fake TCP pixel receiver on loopback for the streamer tests and benchmarks.
#include "fakePixelReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "voraLoopbackPair.h"
#include "voraSocketBytes.h"
#include "voraStreamRegistration.h"

// Serves a loopback listener on one accept thread and gives each accepted connection its own
// reader thread. A reader takes a 128-byte registration, then loops over groups of a 32-byte
// header and its blocks, gathering a frame privately until a group of zero blocks ends it. Results
// are published under the mutex, and changed wakes the waiting callers, who get copies. In
// counting mode only the totals grow, so waitForFrames still works while frames() and groups()
// gain nothing.
fakePixelReceiver::fakePixelReceiver(int listenPort, const char* address)
{
    listener = voraListenLoopback(port, address, listenPort);
    if (listener >= 0)
        acceptThread = std::thread([this] { serve(); });
}

// The order matters. The accept thread is joined first, so peers and readers can no longer grow.
// Shutting the peers down then wakes readers blocked in a read, and the descriptors are closed
// only after the joins, so no reader can touch a number the system has reused.
fakePixelReceiver::~fakePixelReceiver()
{
    stopping = true;
    if (listener >= 0)
        shutdown(listener, SHUT_RDWR);
    if (acceptThread.joinable())
        acceptThread.join();
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (int fd : peers)
            shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& reader : readers)
        if (reader.joinable())
            reader.join();
    for (int fd : peers)
        close(fd);
    if (listener >= 0)
        close(listener);
}

void fakePixelReceiver::serve()
{
    while (!stopping) {
        pollfd entry{listener, POLLIN, 0};
        // The 100 ms limit lets the loop look at stopping again even when nobody connects.
        if (poll(&entry, 1, 100) <= 0)
            continue;
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        // The size before the push is the sender's index, so the first connection is 0.
        int sender = (int)peers.size();
        peers.push_back(fd);
        readers.emplace_back([this, fd, sender] { readStream(fd, sender); });
    }
}

void fakePixelReceiver::readStream(int fd, int sender)
{
    char reg[129] = {0};
    if (!voraReadExact(fd, reg, 128))
        return;
    reg[128] = '\0';
    std::vector<int> values = registrationValues(reg);
    {
        std::lock_guard<std::mutex> lock(mutex);
        registrationText = reg;
    }
    changed.notify_all();
    // The text is already published here, so waitForRegistration succeeds even for a registration
    // this reader refuses. The socket then stays open until the destructor.
    if (values.size() != 13 || values[4] <= 0)
        return;
    size_t blockBytes = static_cast<size_t>(values[4]);
    std::vector<unsigned char> blocks;
    receivedFrame current;
    char header[33];
    while (!stopping) {
        if (!voraReadExact(fd, header, 32))
            return;
        header[32] = '\0';
        groupSeen group{0, 0, 0};
        if (sscanf(header, "%d %d %d", &group.blockNum, &group.frameID, &group.configID) != 3 || group.blockNum < 0 ||
            group.blockNum > 4096)
            return;
        // A header "3 7 1" with blocks of 12416 bytes announces a payload of 37248 bytes; a
        // control group has none. The buffer only grows, so later groups reuse it.
        size_t payload = blockBytes * static_cast<size_t>(group.blockNum);
        if (blocks.size() < payload)
            blocks.resize(payload);
        if (payload > 0 && !voraReadExact(fd, blocks.data(), payload))
            return;
        bytes += 32 + payload;
        // Read once per group, so that parsing and recording agree even if setCounting is called
        // in between.
        bool keeping = !counting;
        // Blocks under 128 bytes have no room for a header; their groups are still recorded, but
        // without blocks or frame numbers.
        if (keeping && blockBytes >= 128) {
            for (int i = 0; i < group.blockNum; i++) {
                const unsigned char* at = blocks.data() + (size_t)i * blockBytes;
                receivedBlock block{};
                char text[129] = {0};
                memcpy(text, at, 128);
                sscanf(text, "%d %d %d %d %d %d %d %d", &block.bufSize, &block.flag, &block.x, &block.y, &block.width,
                       &block.height, &block.frameID, &block.blockID);
                block.pixels.assign(at + 128, at + blockBytes);
                current.blocks.push_back(std::move(block));
            }
            // Control groups pass here too, so the frame ends up with the numbers of its last
            // group.
            current.frameID = group.frameID;
            current.configID = group.configID;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            groupCount++;
            if (keeping) {
                seen.push_back(group);
                if (group.blockNum == 0) {
                    current.ended = true;
                    current.sender = sender;
                    ended.push_back(std::move(current));
                    current = receivedFrame();
                }
            }
            // Raised under the mutex, so a waiter cannot miss the change between testing its
            // condition and going to sleep.
            if (group.blockNum == 0)
                ++frameEnds;
        }
        if (group.blockNum == 0)
            changed.notify_all();
    }
}

// The text is never cleared, so once one sender has registered, later calls return at once with
// the latest text.
std::string fakePixelReceiver::waitForRegistration(int timeoutMS)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(timeoutMS), [this] { return !registrationText.empty(); });
    return registrationText;
}

std::string fakePixelReceiver::registration()
{
    std::lock_guard<std::mutex> lock(mutex);
    return registrationText;
}

int fakePixelReceiver::groupsSeen()
{
    std::lock_guard<std::mutex> lock(mutex);
    return groupCount;
}

std::vector<receivedFrame> fakePixelReceiver::frames()
{
    std::lock_guard<std::mutex> lock(mutex);
    return ended;
}

// Frame ends of all senders are added together, and the count runs from construction, not from
// this call.
bool fakePixelReceiver::waitForFrames(int n, int timeoutMS)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMS), [this, n] { return frameEnds >= n; });
}

std::vector<fakePixelReceiver::groupSeen> fakePixelReceiver::groups()
{
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
}

// The order is relied on: readStream takes the block size from index 4.
std::vector<int> fakePixelReceiver::registrationValues(const std::string& text)
{
    voraStreamRegistration reg;
    if (reg.parse(text.c_str()) != 0)
        return {};
    return {reg.streamType, reg.frameRate,   reg.winID,      reg.groupSize,   reg.blockBytes,  reg.nodeNum, reg.pixFmt,
            reg.blockWidth, reg.blockHeight, reg.imageWidth, reg.imageHeight, reg.asyncUpdate, reg.regExtra};
}
