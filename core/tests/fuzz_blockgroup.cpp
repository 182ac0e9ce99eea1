// Feeds arbitrary bytes to block-group reads as a TCP stream and as datagrams; no
// header may make a read reach outside the group's slots.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "voraBlockGroup.h"
#include "voraUtil.h"

namespace
{
// Five slots of 200 bytes make a 1000-byte group, small enough for short inputs to fill several
// blocks.
const int kBlock = 200;
const int kGroup = 5 * kBlock;
const size_t kMaxInput = 64 * 1024;

void streamRead(const uint8_t* data, size_t size)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
    // One thread sends everything before it reads, so the socket must be able to queue the whole
    // input, at most 64 KiB, or send would block forever.
    int big = 1 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    if (size > 0 && ::send(fds[0], data, size, MSG_NOSIGNAL) < 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    // Ending the write side makes the read after the last byte report end of stream, so the loop
    // below finishes instead of waiting.
    shutdown(fds[0], SHUT_WR);
    voraBlockGroup group(kBlock, kGroup, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    while (group.readData(fds[1]) > 0) {
        group.updateConfig();
        for (int i = 0; i < group.getBlockNum(); i++) {
            // updateConfig has just read headers made of input bytes, and a size claimed there
            // must not replace the slot's real 200.
            voraPixelBlock* block = group[i];
            if (block == nullptr || block->bufSize != kBlock)
                __builtin_trap();
        }
    }
    close(fds[0]);
    close(fds[1]);
}

// Ten bytes starting with 25 give a cut of 25 % 11 = 3, so datagrams of 3 and 7 bytes.
void datagramRead(const uint8_t* data, size_t size)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, fds) != 0)
        return;
    int big = 1 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    // The first byte splits the input into two datagrams.
    size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    ::send(fds[0], data, cut, MSG_NOSIGNAL);
    ::send(fds[0], data + cut, size - cut, MSG_NOSIGNAL);
    // Datagrams already queued can still be read after this; once they are gone, reads return 0
    // rather than block.
    shutdown(fds[1], SHUT_RDWR);
    voraBlockGroup group(kBlock, kGroup, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    while (group.readDatagram(fds[1]) > 0)
        group.updateConfig();
    close(fds[0]);
    close(fds[1]);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The fuzzer calls this function many times in one process, so the setup runs on the first
    // call only.
    static bool started = false;
    if (!started) {
        vora::initUtil();
        started = true;
    }
    if (size > kMaxInput)
        size = kMaxInput;
    streamRead(data, size);
    datagramRead(data, size);
    return 0;
}
