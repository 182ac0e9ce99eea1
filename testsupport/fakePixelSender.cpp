// Scripted pixel sender: builds block groups by hand so that tests control every byte.
#include "fakePixelSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "voraStreamRegistration.h"
#include "voraUtil.h"

// Lays out a whole block group in one reusable buffer, a 32-byte text header followed by blocks
// that each start with a 128-byte text header, and writes it with a single sendRaw. connectTo has
// to succeed first, because sendRaw returns -1 without a socket. The buffer and lastBlocks outlive
// each send, which lets resendPixels repeat the blocks without building them again.
fakePixelSender::fakePixelSender(int block, int groupSize)
    : blockBytes(block), groupBytes(groupSize), group(32 + (size_t)groupSize, 0)
{
}

fakePixelSender::~fakePixelSender() { closeConnection(); }

// Fields not set here keep the values voraStreamRegistration starts with.
std::string fakePixelSender::registration(int instID, int groupSize, int blockSize, int senders, int blockSide,
                                          int imageWidth, int imageHeight)
{
    voraStreamRegistration reg;
    reg.streamType = VORA_BLOCK_NO_SYNC;
    reg.winID = instID;
    reg.groupSize = groupSize;
    reg.blockBytes = blockSize;
    reg.nodeNum = senders;
    reg.blockWidth = reg.blockHeight = blockSide;
    reg.imageWidth = imageWidth;
    reg.imageHeight = imageHeight;
    return reg.text();
}

// Drops any earlier connection first. Each try uses a new socket, and tries are 100 ms apart:
// retryMs 0 gives one try, while 250 gives tries at about 0, 100, 200 and 300 ms.
int fakePixelSender::connectTo(const char* address, int port, const std::string& registrationText, int retryMs)
{
    closeConnection();
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, address, &peer.sin_addr) != 1)
        return -1;
    for (int waited = 0; fd < 0; waited += 100) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, (sockaddr*)&peer, sizeof(peer)) == 0)
            break;
        closeConnection();
        if (waited >= retryMs)
            return -1;
        usleep(100000);
    }
    // The receiver reads exactly 128 bytes, so the text is padded with zeros, and cut at 127
    // characters if longer.
    char text[128] = {};
    snprintf(text, sizeof(text), "%s", registrationText.c_str());
    return sendRaw(text, sizeof(text));
}

int fakePixelSender::sendPixels(int frame, int configID, int firstBlockID, int blocks)
{
    // Keeps the writes below inside the buffer, which was sized for the group's bytes.
    if (blocks < 1 || blocks > slots())
        return -1;
    char* header = group.data();
    memset(header, 0, 32);
    snprintf(header, 32, "%d %d %d", blocks, frame, configID);
    for (int i = 0; i < blocks; i++) {
        // With blocks of 12416 bytes, block 0 starts at byte 32 and block 1 at 12448.
        char* block = header + 32 + (size_t)i * blockBytes;
        int blockID = firstBlockID + i;
        memset(block, 0, 128);
        // Every block claims position 0,0 and size 8 x 8 whatever blockBytes is; only the block
        // number differs within a group. Block 300 gets pixel bytes of 44 (300 & 0xff).
        snprintf(block, 128, "%d %d %d %d %d %d %d %d", blockBytes, 1, 0, 0, 8, 8, frame, blockID);
        memset(block + 128, blockID & 0xff, (size_t)blockBytes - 128);
    }
    lastBlocks = blocks;
    return sendRaw(header, 32 + blocks * blockBytes);
}

// Only the group header changes. The block headers in the buffer keep the frame number they were
// built with.
int fakePixelSender::resendPixels(int frame, int configID)
{
    if (lastBlocks < 1)
        return -1;
    char* header = group.data();
    memset(header, 0, 32);
    snprintf(header, 32, "%d %d %d", lastBlocks, frame, configID);
    return sendRaw(header, 32 + lastBlocks * blockBytes);
}

// A block count of 0 marks the control group. It is built outside the group buffer, so a later
// resendPixels still finds its blocks.
int fakePixelSender::sendControl(int frame, int configID)
{
    char header[32] = {};
    snprintf(header, sizeof(header), "0 %d %d", frame, configID);
    return sendRaw(header, sizeof(header));
}

// For side 64 blockBytes must be 128 + 64 * 64 * 3 = 12416. In a grid 4 wide, column 1 of row 2 is
// block 9 and lies at pixel (64, 128).
int fakePixelSender::sendColourFrame(int frame, int configID, int cols, int rows, int side,
                                     unsigned (*colourOf)(int, int))
{
    int blocks = cols * rows;
    if (cols < 1 || rows < 1 || blocks > slots() || blockBytes != 128 + side * side * 3)
        return -1;
    char* header = group.data();
    memset(header, 0, 32 + (size_t)blocks * blockBytes);
    snprintf(header, 32, "%d %d %d", blocks, frame, configID);
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < cols; c++) {
            int id = r * cols + c;
            char* block = header + 32 + (size_t)id * blockBytes;
            snprintf(block, 128, "%d %d %d %d %d %d %d %d", blockBytes, 1, c * side, r * side, side, side, frame, id);
            unsigned colour = colourOf(c, r);
            for (int p = 0; p < side * side; p++) {
                // Bytes go out as red, green, blue: 0x102030 becomes 10, 20, 30 in hex.
                block[128 + p * 3] = (char)(colour >> 16);
                block[128 + p * 3 + 1] = (char)(colour >> 8);
                block[128 + p * 3 + 2] = (char)colour;
            }
        }
    }
    lastBlocks = blocks;
    if (sendRaw(header, 32 + blocks * blockBytes) != 0)
        return -1;
    return sendControl(frame, configID);
}

// Having no socket counts as closed. Otherwise the socket must become readable in time and then
// yield end of stream or an error; waiting data gives false and costs one byte of it.
bool fakePixelSender::closedByPeer(int timeoutMs)
{
    if (fd < 0)
        return true;
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, timeoutMs) <= 0)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, 0) <= 0;
}

int fakePixelSender::sendRaw(const void* bytes, int length)
{
    if (fd < 0)
        return -1;
    return vora::send(fd, bytes, length) == length ? 0 : -1;
}

// Resetting fd makes repeated calls harmless, and connectTo relies on it to loop for another try.
void fakePixelSender::closeConnection()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}
