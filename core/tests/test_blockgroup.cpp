// Block groups on the wire: the exact bytes of a gather write, resumption after writes
// cut short, the control group, hostile headers and stray datagrams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "voraBlockGroup.h"
#include "voraSocketBytes.h"

// Cuts the next sendmsg on one descriptor to a given number of bytes, so that the
// group's resumption runs at a chosen offset.
static std::atomic<int> cutFd{-1};
// A negative value means no cut is armed. The sendmsg() below sets it back to -1 when it uses a
// cut, so one store shortens one call.
static std::atomic<long> cutBytes{-1};

// Defining sendmsg here puts this function in place of the C library's for the test program. It
// passes the call on through the raw system call, since calling sendmsg by name would recurse into
// itself.
extern "C" ssize_t sendmsg(int fd, const struct msghdr* msg, int flags)
{
    long cut = cutBytes.load();
    if (fd != cutFd.load() || cut < 0)
        return syscall(SYS_sendmsg, fd, msg, flags);
    // Disarmed before sending, so the call that resumes the transfer goes through whole.
    cutBytes = -1;
    // The entries are copied because the caller's list is const and still describes the full
    // transfer. With a 32-byte header entry followed by 12416-byte blocks, a cut of 12548 keeps
    // the header, the first block and 100 bytes of the second.
    std::vector<iovec> part;
    long left = cut;
    for (size_t i = 0; i < msg->msg_iovlen && left > 0; i++) {
        iovec e = msg->msg_iov[i];
        if ((long)e.iov_len > left)
            e.iov_len = left;
        left -= e.iov_len;
        part.push_back(e);
    }
    msghdr m = *msg;
    m.msg_iov = part.data();
    m.msg_iovlen = part.size();
    return syscall(SYS_sendmsg, fd, &m, flags);
}

namespace
{

// The fixture leaves 128 bytes of each block for its own header. The other 12288 are pixels, which
// is 64 * 64 * 3.
const int kBlock = 12416;

// Two connected stream sockets, closed together at the end of the scope. A stream keeps no message
// boundaries, so a reader has to find the end of a group from its header.
struct StreamPair {
    int fds[2];
    StreamPair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }
    ~StreamPair()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

// Three stamped blocks with distinct pixels, owned by the test.
struct ThreeBlocks {
    // Deleted in the destructor, so a group these are pushed into must be built without
    // OWN_BLOCKS, or both would free them.
    std::vector<voraPixelBlock*> blocks;
    ThreeBlocks()
    {
        for (int i = 0; i < 3; i++) {
            auto* b = new voraPixelBlock(kBlock);
            b->width = b->height = 64;
            b->x = 64 * i;
            b->frameID = 5;
            b->blockID = i;
            // The block index shifts the pattern, so at any given offset the three blocks hold
            // different bytes and a swapped block shows up in the comparison.
            for (int p = 0; p < kBlock - 128; p++)
                b->pixels[p] = (char)(p * 7 + i);
            // Has to follow the field assignments: wire() copies the raw buffer, and the reading
            // test expects x and blockID back from those bytes.
            b->updateBufferHeader();
            blocks.push_back(b);
        }
    }
    ~ThreeBlocks()
    {
        for (auto* b : blocks)
            delete b;
    }
    // Builds the expected transfer independently of the group's own sending code: the text "3
    // frame config" padded with zeros to 32 bytes, then the three buffers whole. That makes 32 + 3
    // * 12416 = 37280 bytes.
    std::string wire(int frame, int config) const
    {
        char header[32] = {};
        std::snprintf(header, sizeof(header), "3 %d %d", frame, config);
        std::string out(header, 32);
        for (auto* b : blocks)
            out.append(b->buffer, kBlock);
        return out;
    }
};

// Sending and reading happen on one thread, so the whole group has to fit in the socket's buffer
// before anything is read.
TEST(BlockGroupWire, GatherWriteResumesAtAnyCut)
{
    // No cut, inside the header, in the middle of the second block.
    for (long cut : {-1L, 30L, 32L + kBlock + 100}) {
        StreamPair pair;
        ThreeBlocks three;
        voraBlockGroup group(kBlock, 65536, voraBlockGroup::ENABLE_IOV);
        for (auto* b : three.blocks)
            ASSERT_EQ(1, group.pushBack(b));
        ASSERT_EQ(1, group.genIOV());
        // Set after genIOV() and still expected in the header, so the header text must not be
        // fixed at the time the list is generated.
        group.frameID = 5;
        group.configID = 2;
        cutFd = pair.fds[0];
        cutBytes = cut;
        // The return value must be the full total even when the first write was short, which shows
        // that the remainder was sent from the right offset.
        ASSERT_EQ(37280, group.sendData(pair.fds[0])) << "cut " << cut;
        // Stops the hook from matching a later socket that gets the same descriptor number.
        cutFd = -1;
        std::string wire = voraReadUpTo(pair.fds[1], 37280);
        ASSERT_EQ(37280u, wire.size());
        // c_str() ends at the first zero byte, so this compares the header's text without its
        // padding. The blocks after byte 32 are compared in full below.
        EXPECT_EQ(std::string("3 5 2"), std::string(wire.c_str()));
        EXPECT_TRUE(wire.substr(32) == three.wire(5, 2).substr(32)) << "cut " << cut;
    }
}

TEST(BlockGroupWire, ScatterReadOfDribbledBytesRestoresBlocks)
{
    StreamPair pair;
    ThreeBlocks three;
    std::string wire = three.wire(5, 2);
    std::thread writer([&] {
        for (size_t at = 0; at < wire.size();) {
            // Seven-byte pieces split the header over several reads. The fifth piece covers bytes
            // 28 to 34, so it carries the header's end together with the first three bytes of
            // block 0. From offset 70 on the pieces are 4001 bytes, which do not line up with
            // block borders either.
            size_t piece = at < 64 ? 7 : 4001;
            if (piece > wire.size() - at)
                piece = wire.size() - at;
            ::send(pair.fds[0], wire.data() + at, piece, 0);
            at += piece;
            usleep(200);
        }
    });
    voraBlockGroup group(kBlock, 65536, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    // 65536 / 12416 rounds down to 5 slots, more than the three blocks that arrive.
    ASSERT_EQ(5, group.size());
    EXPECT_EQ(37280, group.readData(pair.fds[1]));
    writer.join();
    ASSERT_EQ(1, group.updateConfig());
    EXPECT_EQ(voraBlockGroup::PIXEL_DATA, group.type);
    EXPECT_EQ(3, group.blockNum);
    // Only the blocks announced by the header count as filled, not the five slots.
    EXPECT_EQ(3, group.getBlockNum());
    EXPECT_EQ(5, group.frameID);
    EXPECT_EQ(2, group.configID);
    for (int i = 0; i < 3; i++) {
        // front() looks at the current block and next() steps past it, so the loop checks arrival
        // order as well as content.
        voraPixelBlock* b = group.front();
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(i, b->blockID);
        EXPECT_EQ(64 * i, b->x);
        EXPECT_EQ(&group, b->group);
        EXPECT_EQ(0, std::memcmp(b->pixels, three.blocks[i]->pixels, kBlock - 128)) << "block " << i;
        group.next();
    }
}

// A group without blocks still sends its 32-byte header. The bytes sent right behind it prove that
// the reader stops there and takes nothing that belongs to the next message.
TEST(BlockGroupWire, ControlGroupIsItsHeaderAlone)
{
    StreamPair pair;
    voraBlockGroup sender(kBlock, 65536, voraBlockGroup::ENABLE_IOV);
    sender.genIOV();
    sender.frameID = 41;
    sender.configID = 3;
    ASSERT_EQ(32, sender.sendData(pair.fds[0]));
    ::send(pair.fds[0], "NEXT", 4, 0);

    voraBlockGroup reader(kBlock, 65536, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    ASSERT_EQ(32, reader.readData(pair.fds[1]));
    EXPECT_STREQ("0 41 3", reader.header);
    reader.updateConfig();
    // A block count of 0 is what turns the group into a CONFIG_UPDATE. The sender sets no type
    // itself.
    EXPECT_EQ(voraBlockGroup::CONFIG_UPDATE, reader.type);
    EXPECT_EQ(41, reader.frameID);
    EXPECT_EQ(0, reader.getBlockNum());
    EXPECT_EQ("NEXT", voraReadUpTo(pair.fds[1], 4));
}

TEST(BlockGroupWire, HostileHeaderIsRefusedBeforeAnyBlockIsRead)
{
    // The group has 5 slots, so a count of 6 is the smallest that does not fit. 2147483647 is the
    // largest int, and multiplying it by the block size would overflow.
    const char* headers[] = {"6 1 1", "-1 1 1", "2147483647 1 1", "garbage", ""};
    for (const char* text : headers) {
        StreamPair pair;
        char header[32] = {};
        // Copying at most 31 bytes keeps a final zero, so these headers are all terminated. The
        // unterminated one is built separately below.
        std::strncpy(header, text, sizeof(header) - 1);
        ::send(pair.fds[0], header, 32, 0);
        ::send(pair.fds[0], "SENTINEL", 8, 0);
        voraBlockGroup group(kBlock, 65536, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
        EXPECT_EQ(-1, group.readData(pair.fds[1])) << "header \"" << text << "\"";
        // Finding the sentinel intact shows that exactly the 32 header bytes were consumed.
        EXPECT_EQ("SENTINEL", voraReadUpTo(pair.fds[1], 8)) << "header \"" << text << "\"";
    }
    // A header without any terminator in its 32 bytes.
    StreamPair pair;
    std::string full(32, '1');
    ::send(pair.fds[0], full.data(), 32, 0);
    voraBlockGroup group(kBlock, 65536, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    EXPECT_EQ(-1, group.readData(pair.fds[1]));
}

// An end of stream at a group boundary is an orderly close and gives 0. One inside a group gives
// -1, here after the whole header and 5000 of the first block's 12416 bytes.
TEST(BlockGroupWire, PeerClosingBetweenGroupsReadsZero)
{
    StreamPair pair;
    shutdown(pair.fds[0], SHUT_WR);
    voraBlockGroup group(kBlock, 65536, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    EXPECT_EQ(0, group.readData(pair.fds[1]));

    StreamPair cut;
    ThreeBlocks three;
    std::string wire = three.wire(1, 1);
    ::send(cut.fds[0], wire.data(), 32 + 5000, 0);
    shutdown(cut.fds[0], SHUT_WR);
    EXPECT_EQ(-1, group.readData(cut.fds[1]));
}

// Two UDP sockets on loopback, each connected to the other, so plain send() needs no address and
// datagrams from other senders are filtered out.
struct UdpPair {
    int a = -1, b = -1;
    UdpPair()
    {
        a = socket(AF_INET, SOCK_DGRAM, 0);
        b = socket(AF_INET, SOCK_DGRAM, 0);
        // The port stays 0, so the system picks a free one for each socket. getsockname() then
        // reads the chosen ports, which the two connect() calls need.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(a, (sockaddr*)&addr, sizeof(addr));
        bind(b, (sockaddr*)&addr, sizeof(addr));
        sockaddr_in pa{}, pb{};
        socklen_t len = sizeof(pa);
        getsockname(a, (sockaddr*)&pa, &len);
        len = sizeof(pb);
        getsockname(b, (sockaddr*)&pb, &len);
        connect(a, (sockaddr*)&pb, sizeof(pb));
        connect(b, (sockaddr*)&pa, sizeof(pa));
        // Asks for a larger receive buffer, because the tests queue datagrams before anyone reads
        // and UDP drops what does not fit.
        int big = 1 << 20;
        setsockopt(b, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    }
    ~UdpPair()
    {
        close(a);
        close(b);
    }
};

TEST(BlockGroupDatagram, StrayAndShortDatagramsAreDropped)
{
    const int block = 1000;
    UdpPair udp;
    std::string body(2 * block, 'p');
    // Sends a 32-byte header and the given amount of filler. The two are independent, so a header
    // can announce more than the datagram holds.
    auto datagram = [&](const char* header, size_t blocksBytes) {
        char h[32] = {};
        std::strncpy(h, header, sizeof(h) - 1);
        std::string d(h, 32);
        d += body.substr(0, blocksBytes);
        ::send(udp.a, d.data(), d.size(), 0);
    };
    ::send(udp.a, "scan", 4, 0);   // shorter than a header
    ::send(udp.a, "", 0, 0);       // empty
    datagram("9 1 1", 2 * block);  // more blocks than slots
    datagram("-2 1 1", 0);         // negative count
    datagram("2 1 1", block);      // shorter than it announces
    datagram("2 7 4", 2 * block);  // the one to keep

    voraBlockGroup group(block, 3 * block, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    // One call has to skip the five unusable datagrams and return the sixth. The group has 3
    // slots, so the count of 9 cannot fit, while 2 blocks give 32 + 2000 bytes.
    EXPECT_EQ(32 + 2 * block, group.readDatagram(udp.b));
    EXPECT_EQ(2, group.blockNum);
    EXPECT_EQ(7, group.frameID);
    EXPECT_EQ(4, group.configID);
}

TEST(BlockGroupDatagram, SendsOneDatagramAndWakesOnShutdown)
{
    const int block = 1000;
    UdpPair udp;
    // The pool owns the blocks that the sender only borrows. It is declared first and so destroyed
    // last.
    voraBlockGroup pool(block, 2 * block, voraBlockGroup::OWN_BLOCKS);
    voraBlockGroup sender(block, 2 * block, voraBlockGroup::ENABLE_IOV);
    sender.pushBack(pool[0]);
    sender.pushBack(pool[1]);
    sender.genIOV();
    sender.frameID = 3;
    ASSERT_EQ(32 + 2 * block, sender.sendDatagram(udp.a));

    voraBlockGroup reader(block, 2 * block, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    EXPECT_EQ(32 + 2 * block, reader.readDatagram(udp.b));
    EXPECT_EQ(3, reader.frameID);

    // Starts at 1, a value that readDatagram() should not return here, so the check cannot pass on
    // the initial value.
    std::atomic<int> result{1};
    std::thread waiting([&] { result = reader.readDatagram(udp.b); });
    usleep(20000);
    // shutdown() wakes a thread blocked in a receive on this socket. Closing the descriptor would
    // not reliably do so.
    shutdown(udp.b, SHUT_RDWR);
    waiting.join();
    EXPECT_EQ(-1, result.load());
}

TEST(BlockGroup, TooManySlotsForOneTransferHasNoIovec)
{
    // One-byte blocks give IOV_MAX + 10 slots, more entries than the system takes in a single
    // call. The group then keeps no list and sendData() fails.
    voraBlockGroup group(1, IOV_MAX + 10, voraBlockGroup::ENABLE_IOV);
    EXPECT_TRUE(group.iov.empty());
    EXPECT_EQ(-1, group.sendData(0));
    // A block size of 0 must give no slots rather than a division by zero. A group built that way
    // reports size -1 and counts as empty.
    EXPECT_EQ(0, voraBlockGroup::slotsFor(0, 100));
    voraBlockGroup none(0, 100, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    EXPECT_EQ(-1, none.size());
    EXPECT_EQ(1, none.isEmpty());
}

TEST(BlockGroup, ReturnBlocksTakesBackOnlyBlocksNoLongerInUse)
{
    voraBlockGroup pool(100, 400, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::RING_QUEUE);
    ASSERT_EQ(4, pool.getBlockNum());
    voraPixelBlock* shared = pool.front();
    pool.next();
    voraPixelBlock* single = pool.front();
    pool.next();
    // The counts match the groups below: one block is pushed into both, the other into the first
    // only.
    shared->refCount = 2;
    single->refCount = 1;
    voraBlockGroup first(100, 400, voraBlockGroup::ENABLE_IOV);
    first.pushBack(shared);
    first.pushBack(single);
    voraBlockGroup second(100, 400, voraBlockGroup::ENABLE_IOV);
    second.pushBack(shared);
    // Two of the four blocks are out. Returning the first group brings back the single one, giving
    // 3, while the shared one still has a user. Returning the second group releases it and gives
    // 4. The return value is -1 both times, so progress shows only in getBlockNum().
    EXPECT_EQ(-1, pool.returnBlocks(&first));
    EXPECT_EQ(3, pool.getBlockNum());
    EXPECT_EQ(-1, pool.returnBlocks(&second));
    EXPECT_EQ(4, pool.getBlockNum());
}

}  // namespace
