// Block groups: a 32-byte text header ("%d %d %d": block count, frame, configuration)
// followed by fixed-size pixel blocks, moved with one gather write on TCP or as one
// datagram on UDP. A group of 0 blocks is a control group.
#ifndef VORA_BLOCK_GROUP_H
#define VORA_BLOCK_GROUP_H

#include <sys/uio.h>

#include <memory>
#include <vector>

#include "voraBlock.h"
#include "voraBuf.h"

class voraBlockGroup;

// What groups and block buffers share: somewhere blocks and groups go back to.
class voraBlockPool
{
  public:
    virtual ~voraBlockPool() = default;
    virtual int isFull() = 0;
    virtual int pushBack(voraPixelBlock* block) = 0;
    virtual int returnBG(voraBlockGroup* group) = 0;
    virtual int returnBlocks(voraBlockGroup* group) = 0;
    virtual int garbageCollection() { return 0; }
};

const int VORA_GROUP_HEADER_SIZE = 32;

class voraBlockGroup : public voraBlockPool
{
  public:
    static constexpr int PIXEL_DATA = 1;
    static constexpr int CONFIG_UPDATE = 2;
    static constexpr int END_FRAME = 3;

    // Constructor flags.
    static constexpr int OWN_BLOCKS = 1;  // make and own group size / block size pixel blocks
    static constexpr int RING_QUEUE = 2;  // blocking ring instead of a linear queue
    static constexpr int ENABLE_IOV = 8;  // gather/scatter entries for the transports

    voraBlockGroup(int blockBytes, int groupBytes, int flags);
    ~voraBlockGroup() override;
    voraBlockGroup(const voraBlockGroup&) = delete;
    voraBlockGroup& operator=(const voraBlockGroup&) = delete;

    // Slots a group of these sizes has; 0 when either size is not positive.
    static int slotsFor(int blockBytes, int groupBytes);
    // Largest slot count one gather write can carry (one entry is the header).
    static int maxSlots();

    // Points the gather entries at the queued blocks; 1, or 0 when it cannot.
    int genIOV();
    // TCP: bytes written (32 + blocks x block size), or -1.
    int sendData(int sock);
    // TCP: bytes read, 0 when the peer closed before a header, -1 on failure or when
    // the header is refused (bad text, block count outside the slots).
    int readData(int sock);
    // UDP: the datagram's length, or -1 (errno tells why).
    int sendDatagram(int sock);
    // UDP: the length of the next acceptable datagram; stray datagrams are dropped.
    // -1 on failure or when the socket was shut down.
    int readDatagram(int sock);
    // After a read: the group's kind and its blocks' own headers.
    int updateConfig();

    int pushBack(voraPixelBlock* block) override;
    int isFull() override;
    voraPixelBlock* front();
    int next();
    int resetGrp();
    int resetIdx();
    int isEmpty();
    int size();
    int getBlockNum();
    voraPixelBlock* operator[](int index);
    int setRefCnt();
    // Takes back the blocks of another group whose use count runs out; -1 when all
    // were handled, else the index of the first block that did not fit.
    int returnBlocks(voraBlockGroup* group) override;
    int returnBG(voraBlockGroup* group) override;
    int clearBuffers();
    int clear();

    // Prints the header text into header.
    int writeHeader();
    // Reads the three header numbers from a 32-byte header; false when unreadable.
    static bool parseHeader(const char* text, int& blocks, int& frame, int& config);

    bool ownsBlocks = false;
    std::unique_ptr<voraBuf> blocks;
    int type = PIXEL_DATA;
    int blockSize = 0;
    int frameSize = 0;
    int frameID = 0;
    int configID = 0;
    int refCnt = 0;
    int returnedCnt = 0;
    char header[VORA_GROUP_HEADER_SIZE] = {};
    int blockNum = 0;
    std::vector<iovec> iov;

  private:
    int transfer(int sock, bool sending, int first, int entries, long total);

    int slots = 0;
    // Block entries of iov that point at a block buffer.
    int iovBlocks = 0;
    std::vector<voraPixelBlock*> ownBlocks;
    std::vector<iovec> resumeIov;
};

#endif
