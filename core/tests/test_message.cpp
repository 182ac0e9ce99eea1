// voraMessage on the wire: header bytes, getters and setters, refused values and length slots,
// the one read and write over a connection and the assembler that takes messages piece by piece.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZORBELnet_tcpClient_c.h"
#include "loopbackPeer.h"
#include "voraFakePeer.h"
#include "voraMessage.h"
#include "voraUtil.h"

namespace
{
// Takes all bytes of the slot, including those behind the first NUL, so comparisons with padded()
// check the padding as well as the digits.
std::string slot(const char* bytes) { return std::string(bytes, VORA_MESSAGE_SLOT_SIZE); }
std::string padded(const char* digits)
{
    std::string s(digits);
    s.resize(VORA_MESSAGE_SLOT_SIZE, '\0');
    return s;
}
}  // namespace

TEST(VoraMessage, OneCharacterTextGivesThe38ByteWireForm)
{
    voraMessage msg;
    // Four slots of 9 bytes make a 36 byte header, and "a" with its NUL adds 2. The arguments are
    // destination, code, application code, size and data.
    ASSERT_EQ(msg.init(3, 1000, 0, 2, "a"), 38);
    EXPECT_EQ(msg.totalLength, 38);
    // The slots hold decimal text in the order total length, destination, code, application code;
    // the payload starts at byte 36.
    EXPECT_EQ(slot(msg.getBuffer()), padded("38"));
    EXPECT_EQ(slot(msg.getBuffer() + 9), padded("3"));
    EXPECT_EQ(slot(msg.getBuffer() + 18), padded("1000"));
    EXPECT_EQ(slot(msg.getBuffer() + 27), padded("0"));
    EXPECT_EQ(std::string(msg.getBuffer() + 36, 2), std::string("a\0", 2));
    // One byte beyond the message is also NUL, so the buffer is longer than totalLength and a
    // payload without its own terminator still ends.
    EXPECT_EQ(msg.getBuffer()[38], '\0');
    EXPECT_EQ(msg.getDest(), 3);
    EXPECT_EQ(msg.getCode(), 1000);
    EXPECT_EQ(msg.getAppCode(), 0);
    EXPECT_EQ(msg.getSize(), 2);
    EXPECT_STREQ(msg.getData(), "a");
    msg.destroy();
    EXPECT_EQ(msg.getBuffer(), nullptr);
    EXPECT_EQ(msg.getData(), nullptr);
}

TEST(VoraMessage, BareMessageHasNoPayloadEvenAfterAPayloadOne)
{
    voraMessage msg;
    ASSERT_EQ(msg.init(0, 1, 0, 5, "abcd"), 41);
    msg.destroy();
    // Reusing the object must not let the earlier payload show through: a total of 36 means header
    // only, so getData() gives null, not a pointer to the end of the header.
    ASSERT_EQ(msg.init(0, NOTIFY_APP_SHUTDOWN, 0, 0, nullptr), 36);
    EXPECT_EQ(msg.getData(), nullptr);
    EXPECT_EQ(msg.getSize(), 0);
    EXPECT_EQ(msg.getCode(), NOTIFY_APP_SHUTDOWN);
    msg.destroy();
}

TEST(VoraMessage, WithoutBufferGettersGiveZeroAndSettersFail)
{
    voraMessage msg;
    EXPECT_EQ(msg.getDest(), 0);
    EXPECT_EQ(msg.getCode(), 0);
    EXPECT_EQ(msg.getAppCode(), 0);
    EXPECT_EQ(msg.getSize(), 0);
    EXPECT_EQ(msg.setDest(1), -1);
    EXPECT_EQ(msg.setCode(1), -1);
    EXPECT_EQ(msg.setAppCode(1), -1);
    // Even size 0 fails here, because there is no header to write it into.
    EXPECT_EQ(msg.setSize(0), -1);
    EXPECT_EQ(msg.setData(1, "x"), -1);
}

TEST(VoraMessage, SettersRewriteSlotsAndSizeOnlyShrinks)
{
    voraMessage msg;
    ASSERT_EQ(msg.init(0, 0, 0, 10, "123456789"), 46);
    // A slot holds 8 characters and a NUL, which bounds values to -9999999..99999999. The minus
    // sign takes one of the 8 places.
    EXPECT_EQ(msg.setDest(-9999999), 0);
    EXPECT_EQ(msg.setCode(99999999), 0);
    EXPECT_EQ(msg.setAppCode(12), 0);
    EXPECT_EQ(msg.getDest(), -9999999);
    EXPECT_EQ(msg.getCode(), 99999999);
    EXPECT_EQ(msg.getAppCode(), 12);
    // Nine characters do not fit. The refusal comes before the slot is written, so the old
    // destination remains.
    EXPECT_EQ(msg.setDest(100000000), -1);
    EXPECT_EQ(msg.setCode(-10000000), -1);
    EXPECT_EQ(msg.getDest(), -9999999);

    EXPECT_EQ(msg.setSize(11), -1);
    // The total slot is rewritten with the size: 36 + 4 = 40. From then on 4 is the limit, so 5 is
    // refused although the message was created with room for 10.
    EXPECT_EQ(msg.setSize(4), 0);
    EXPECT_EQ(msg.totalLength, 40);
    EXPECT_EQ(slot(msg.getBuffer()), padded("40"));
    EXPECT_EQ(msg.setSize(5), -1);
    // setData() shrinks the size too, here from 4 to 3, which is why the set() with 4 bytes below
    // is refused and the one with 2 passes.
    EXPECT_EQ(msg.setData(3, "xyz"), 0);
    EXPECT_EQ(msg.getSize(), 3);
    EXPECT_EQ(std::string(msg.getData(), 3), "xyz");
    EXPECT_EQ(msg.set(1, 2, 3, 4, "abcd"), -1);
    EXPECT_EQ(msg.set(1, 2, 3, 2, "ab"), 0);
    EXPECT_EQ(msg.getCode(), 2);
    EXPECT_EQ(msg.getSize(), 2);
    msg.destroy();
}

TEST(VoraMessage, InitRefusesValuesThatDoNotFit)
{
    // The columns are destination, code, application code and size. The last size gives 36 + MAX -
    // 35, one more than the maximum length.
    const int cases[][4] = {
        {100000000, 1, 0, 0},
        {0, -10000000, 0, 0},
        {0, 1, 123456789, 0},
        {0, 1, 0, -1},
        {0, 1, 0, VORA_MESSAGE_MAX_LENGTH - 35},
    };
    for (const auto& c : cases) {
        voraMessage msg;
        EXPECT_EQ(msg.init(c[0], c[1], c[2], c[3], nullptr), -1) << c[0] << " " << c[1] << " " << c[2] << " " << c[3];
        EXPECT_EQ(msg.getBuffer(), nullptr);
    }
    voraMessage msg;
    // The one-argument form takes a total length, so 35 is one byte short of a header.
    EXPECT_EQ(msg.init(35), -1);
    EXPECT_EQ(msg.init(VORA_MESSAGE_MAX_LENGTH + 1), -1);
}

TEST(VoraMessage, LengthSlotParsing)
{
    // The parser takes nine bytes and reads at most eight, so "123456789" gives 12345678. It is
    // stricter than atoi, which would accept " 40" and read "4x0" as 4: only digits up to the NUL
    // count, and the value must be at least 36.
    struct Case {
        std::string bytes;
        int expected;
    } cases[] = {
        {padded("36"), 36},
        {padded("38"), 38},
        {padded("99999999"), 99999999},
        {std::string("99999999X", 9), 99999999},  // ninth byte is forced to NUL
        {padded("35"), -1},
        {padded("0"), -1},
        {padded(""), -1},
        {padded("-40"), -1},
        {padded(" 40"), -1},
        {padded("4x0"), -1},
        {std::string("123456789", 9), 12345678},
    };
    for (const Case& c : cases)
        EXPECT_EQ(voraMessage::parseTotalLength(c.bytes.c_str()), c.expected) << c.bytes;
    EXPECT_EQ(voraMessage::parseTotalLength(nullptr), -1);
}

namespace
{
// A toolkit connection to a raw loopback peer.
struct ConnectedPair {
    loopbackPeer peer;
    ZORBELnet_tcpClient_c conn;
    // Connecting before accepting works on one thread because TCP completes the connection against
    // the listening socket; acceptPeer() then picks it up.
    bool up()
    {
        conn.setTimeOut(1);
        return conn.connectToServer("127.0.0.1", peer.port) >= 0 && peer.acceptPeer();
    }
};
}  // namespace

TEST(VoraMessageAssembler, HandsOutMessagesOnlyWhenWholeAndInOrder)
{
    // The three messages take 40, 36 and 5036 bytes, so they are complete after bytes 40, 76 and
    // 5112.
    std::string stream = voraMessageRawBytes(3, 1000, std::string("one\0", 4)) +
                         voraMessageRawBytes(0, NOTIFY_APP_SHUTDOWN, "") +
                         voraMessageRawBytes(1001, 30105, std::string(5000, 'x'));
    voraMessageAssembler assembler;
    std::vector<voraMessage> out;
    std::vector<size_t> completedAt;
    for (size_t i = 0; i < stream.size(); i++) {
        // One byte at a time tries every possible split, including those inside the length slot.
        assembler.append(&stream[i], 1);
        voraMessage msg;
        // Loops because one append may complete several messages; a single next() could leave a
        // finished one waiting.
        while (assembler.next(msg) == voraMessageAssembler::MESSAGE_READY) {
            // The stored messages are read after msg has gone out of scope, and are released by
            // the destroy() calls at the end.
            out.push_back(msg);
            completedAt.push_back(i + 1);
        }
    }
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(completedAt, (std::vector<size_t>{40, 76, stream.size()}));
    EXPECT_EQ(out[0].getCode(), 1000);
    EXPECT_EQ(out[0].getDest(), 3);
    EXPECT_STREQ(out[0].getData(), "one");
    EXPECT_EQ(out[1].getData(), nullptr);
    EXPECT_EQ(out[1].getSize(), 0);
    EXPECT_EQ(std::string(out[2].getBuffer(), out[2].totalLength), stream.substr(76));
    for (voraMessage& msg : out)
        msg.destroy();
    EXPECT_EQ(assembler.buffered(), 0u);
    EXPECT_FALSE(assembler.ready());
}

TEST(VoraMessageAssembler, RefusesBadLengthsForGood)
{
    struct Case {
        std::string slot;
        int maxLength;
        const char* text;
    } cases[] = {
        {padded("35"), VORA_MESSAGE_READ_MAX, "35"},
        {padded("abc"), VORA_MESSAGE_READ_MAX, "abc"},
        {padded("99999999"), VORA_MESSAGE_READ_MAX, "99999999"},
        {padded("1000"), 999, "1000"},
        {std::string("-40\0\0\0\0\0\0", 9), VORA_MESSAGE_READ_MAX, "-40"},
    };
    for (const Case& c : cases) {
        voraMessageAssembler assembler(c.maxLength);
        voraMessage msg;
        // Four bytes already hold the digits of these slots, yet nothing is decided until all nine
        // bytes have arrived.
        assembler.append(c.slot.data(), 4);
        EXPECT_EQ(assembler.next(msg), voraMessageAssembler::NEED_MORE) << c.text;
        assembler.append(c.slot.data() + 4, c.slot.size() - 4);
        // ready() means that next() has something to tell, which includes a bad length; it does
        // not promise a message.
        EXPECT_TRUE(assembler.ready());
        // Without a valid length there is no way to find where the next message starts, so the
        // refusal has to last.
        EXPECT_EQ(assembler.next(msg), voraMessageAssembler::BAD_LENGTH) << c.text;
        EXPECT_STREQ(assembler.lengthText(), c.text);
        // Good bytes after it do not bring the stream back.
        std::string good = voraMessageRawBytes(0, 1, "");
        assembler.append(good.data(), good.size());
        EXPECT_EQ(assembler.next(msg), voraMessageAssembler::BAD_LENGTH) << c.text;
        EXPECT_EQ(msg.getBuffer(), nullptr);
    }
}

TEST(VoraMessageRead, ReadsWholeMessagesAndTellsWhatElseItFound)
{
    ConnectedPair pair;
    ASSERT_TRUE(pair.up());
    voraMessage msg;
    voraMessage::readReport report;
    // A non-blocking read on a silent connection is a result of its own, distinct from a closed
    // peer or a refused length.
    EXPECT_EQ(msg.read(pair.conn, ZORBELnet_tcpClient_c::NON_BLOCKING, VORA_MESSAGE_READ_MAX, &report),
              voraMessage::NOTHING_WAITING);

    std::string first = voraMessageRawBytes(7, RCV_INIT, std::string("abc\0", 4));
    // Both messages go out in one send, so the first read must stop exactly at its own end to
    // leave the second intact.
    ASSERT_TRUE(pair.peer.sendRaw(first + voraMessageRawBytes(0, 2, "")));
    ASSERT_EQ(msg.read(pair.conn, ZORBELnet_tcpClient_c::BLOCKING), voraMessage::MESSAGE_READ);
    EXPECT_EQ(std::string(msg.getBuffer(), msg.totalLength), first);
    EXPECT_EQ(msg.getDest(), 7);
    msg.destroy();
    ASSERT_EQ(msg.read(pair.conn, ZORBELnet_tcpClient_c::NON_BLOCKING), voraMessage::MESSAGE_READ);
    EXPECT_EQ(msg.getCode(), 2);
    EXPECT_EQ(msg.getData(), nullptr);

    // The one write puts the same bytes on the wire.
    EXPECT_EQ(msg.write(pair.conn, ZORBELnet_tcpClient_c::BLOCKING), ZORBELnet_tcpClient_c::OK);
    EXPECT_EQ(pair.peer.readMessage(), voraMessageRawBytes(0, 2, ""));
    msg.destroy();
    // With no buffer there is nothing to send, and write() returns 0 instead of OK.
    EXPECT_EQ(msg.write(pair.conn, ZORBELnet_tcpClient_c::BLOCKING), 0);

    // Above the caller's maximum: refused before anything is allocated, the slot reported.
    ASSERT_TRUE(pair.peer.sendRaw(padded("500")));
    // Only the length slot was sent. The blocking read must refuse on 500 > 499 at once, or it
    // would wait for a body that does not come.
    EXPECT_EQ(msg.read(pair.conn, ZORBELnet_tcpClient_c::BLOCKING, 499, &report), voraMessage::REFUSED);
    EXPECT_EQ(report.total, -1);
    EXPECT_STREQ(report.lengthText, "500");
    EXPECT_EQ(msg.getBuffer(), nullptr);
}

TEST(VoraMessageRead, PeersThatBreakOff)
{
    // The second case cuts a message of 36 + 9 = 45 bytes after 20. The length slot was complete
    // by then, so the report gives 45; in the other two no valid length was read and it stays -1.
    struct Case {
        const char* name;
        std::string bytes;
        voraMessage::readResult result;
        int total;
    } cases[] = {
        {"closed between messages", "", voraMessage::PEER_CLOSED, -1},
        {"closed mid-message", voraMessageRawBytes(0, 20001, "7 0 0 100").substr(0, 20), voraMessage::PEER_CLOSED, 45},
        {"length not a number", padded("4x0") + std::string(40, 'z'), voraMessage::REFUSED, -1},
    };
    for (const Case& c : cases) {
        ConnectedPair pair;
        ASSERT_TRUE(pair.up());
        ASSERT_TRUE(pair.peer.sendRaw(c.bytes));
        // Bytes sent before the close are still delivered, so the reader meets them first and the
        // end of the stream after them.
        pair.peer.dropPeer();
        voraMessage msg;
        voraMessage::readReport report;
        EXPECT_EQ(msg.read(pair.conn, ZORBELnet_tcpClient_c::BLOCKING, VORA_MESSAGE_READ_MAX, &report), c.result)
            << c.name;
        EXPECT_EQ(report.total, c.total) << c.name;
        // Every failed read leaves the message without a buffer, including the one that broke off
        // mid-message, so the caller has nothing to release.
        EXPECT_EQ(msg.getBuffer(), nullptr) << c.name;
    }
}

TEST(VoraMessageAssembler, FillsFromAConnectionWithoutWaiting)
{
    ConnectedPair pair;
    ASSERT_TRUE(pair.up());
    voraMessageAssembler assembler;
    // fill() returns the bytes taken, 0 when none are waiting and -1 once the connection has
    // ended.
    EXPECT_EQ(assembler.fill(pair.conn), 0);
    std::string bytes = voraMessageRawBytes(1, 1003, std::string("0 10 10\0", 8));
    // Eleven bytes cover the length slot and two bytes of the next one: the total of 44 is known
    // but the message is not whole.
    ASSERT_TRUE(pair.peer.sendRaw(bytes.substr(0, 11)));
    int got = 0;
    // Even on loopback the bytes may not be there at the first try, so poll a bounded number of
    // times rather than hang.
    for (int i = 0; i < 200 && got == 0; i++) {
        got = assembler.fill(pair.conn);
        if (got == 0)
            vora::usleep(5000);
    }
    EXPECT_EQ(got, 11);
    voraMessage msg;
    EXPECT_EQ(assembler.next(msg), voraMessageAssembler::NEED_MORE);
    ASSERT_TRUE(pair.peer.sendRaw(bytes.substr(11)));
    // Closing right after the send checks that the remaining 33 bytes are handed over before the
    // close is reported.
    pair.peer.dropPeer();
    int total = 0;
    for (int i = 0; i < 200; i++) {
        got = assembler.fill(pair.conn);
        if (got < 0)
            break;
        total += got;
        vora::usleep(5000);
    }
    EXPECT_EQ(got, -1);
    EXPECT_EQ(total, (int)bytes.size() - 11);
    // The end of the connection does not discard what was buffered; a caller should drain next()
    // after fill() gives -1.
    ASSERT_EQ(assembler.next(msg), voraMessageAssembler::MESSAGE_READY);
    EXPECT_EQ(std::string(msg.getBuffer(), msg.totalLength), bytes);
    msg.destroy();
}
