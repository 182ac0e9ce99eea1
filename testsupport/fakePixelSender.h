// A scripted pixel stream sender for receiver tests and benchmarks: it speaks the TCP stream
// protocol byte by byte (128-byte registration, block groups, control groups) on plain sockets,
// so a test can send well-formed, out-of-order or hostile groups at will.
#ifndef FAKE_PIXEL_SENDER_H
#define FAKE_PIXEL_SENDER_H

#include <string>
#include <vector>

class fakePixelSender
{
  public:
    // blockBytes include the 128-byte block header; a group holds groupBytes / blockBytes blocks.
    fakePixelSender(int blockBytes, int groupBytes);
    ~fakePixelSender();
    fakePixelSender(const fakePixelSender&) = delete;
    fakePixelSender& operator=(const fakePixelSender&) = delete;

    // The 13-value registration text of a stream without sync for a window of imageWidth x
    // imageHeight in square blocks of blockSide.
    static std::string registration(int instID, int groupBytes, int blockBytes, int senders, int blockSide = 64,
                                    int imageWidth = 640, int imageHeight = 480);

    // Connects to address:port, trying again for up to retryMs while nothing listens, and
    // sends the 128-byte registration; 0 or -1.
    int connectTo(const char* address, int port, const std::string& registrationText, int retryMs = 0);
    // One pixel group of frame and layout configID with blocks blocks (at most the group's
    // slots), numbered from firstBlockID; every pixel byte of block b is (b & 0xff). 0 or -1.
    int sendPixels(int frame, int configID, int firstBlockID, int blocks);
    // The group of the last sendPixels again with a new header only: cheap enough for
    // benchmarks that measure the receiving side. 0 or -1.
    int resendPixels(int frame, int configID);
    // The 32-byte control group that ends frame; 0 or -1.
    int sendControl(int frame, int configID);
    // A whole frame of a cols x rows grid of side x side RGB blocks (blockBytes must be
    // 128 + side * side * 3): one group, block (c, r) at (c * side, r * side) filled with
    // colourOf(c, r) as 0xRRGGBB and numbered row by row, then the control group. 0 or -1.
    int sendColourFrame(int frame, int configID, int cols, int rows, int side, unsigned (*colourOf)(int, int));
    // True when the receiver closes its end within timeoutMs.
    bool closedByPeer(int timeoutMs);
    // Bytes as they are; 0 or -1.
    int sendRaw(const void* bytes, int length);
    void closeConnection();

    int slots() const { return groupBytes / blockBytes; }
    int socketFd() const { return fd; }

  private:
    int blockBytes;
    int groupBytes;
    int fd = -1;
    std::vector<char> group;
    int lastBlocks = 0;
};

#endif
