// Pixel transport over one TCP connection per peer: block groups with one gather write,
// single blocks, and whole frames without headers.
#ifndef VORA_TCP_MODULE_H
#define VORA_TCP_MODULE_H

#include <memory>
#include <vector>

#include "streamProtocol.h"

class voraTcpModule : public streamProtocol {
public:
    voraTcpModule();
    ~voraTcpModule() override;

    // 0, or 1 when the listener cannot be made or the mode is unknown.
    int init(voraStreamMode streamMode, int listenPort, const voraNwConfig& settings);

    int setupBlockPool(voraBlockPool* pool, int index) override;
    int checkConnections(char* buf, unsigned flags, int bufSize) override;
    int connect(const char* address, const char* registration) override;
    int send(int index, voraBlock* block, unsigned flags) override;
    // Sends the frame's pixels in pieces of at most groupSize bytes; the bytes sent.
    int sendpixelonly(int index, voraBlockFrame* frame) override;
    int recv(int index, voraBlock* block, unsigned flags) override;
    int sendControl(int index, int frame, int configID) override;
    // Adds the block to the receiver's group; the bytes written when that filled it.
    int sendGrp(int index, voraPixelBlock* block, int configID) override;
    int recvGrp(int index, voraBlockGroup* group) override;
    int flush(int index, int configID) override;
    int getRcvSockFd(int index) override;
    using streamProtocol::close;
    int close() override;

private:
    voraBlockGroup* groupAt(int index);
    int sendGroup(int index, int frame, int configID);
    void returnGroupBlocks(voraBlockGroup* group);

    voraBlockPool* blockPool = nullptr;
    std::vector<std::unique_ptr<voraBlockGroup>> groups;
};

#endif
