// OSC messages, SLIP framing, frame reassembly, and the OSC client and server over
// loopback TCP and UDP.
#include "OscClient.h"
#include "OscFrameReader.h"
#include "OscMessage.h"
#include "OscServer.h"
#include "OscTcpSocketReader.h"
#include "audioTestUtil.h"
#include "voraFreePort.h"

#include <QTcpSocket>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Byte literals with known wire forms are run through message writing and reading, then through
// SLIP escaping and the frame reader, and finally through real loopback sockets. The helpers chain
// these stages: frame() writes, escapes and delimits a message, and cut() feeds pieces to a
// reader, unescapes the frames it returns and parses them. Expected bytes and inputs carry
// explicit lengths because they contain NUL bytes that would end a plain C string. The network
// tests run their event loop by hand, so a sent message shows up in the result list after
// runEventsUntil() has let the server read.
QByteArray bytes(const char* data, int size) { return QByteArray(data, size); }

// A failed write is recorded as a test failure here, and the string still comes back for the
// caller's comparison. It keeps embedded NULs, so the comparison covers the padding too.
std::string written(OscMessage& message)
{
    QByteArray out;
    EXPECT_TRUE(message.write(out));
    return out.toStdString();
}

// One received message, copied out of the signal.
struct Received {
    std::string address;
    std::string tags;
    std::string sender;
};
}  // namespace

// Strings end in at least one NUL and are padded to a multiple of four. "/ruv/set/mute" has 13
// characters and takes 16 bytes, ",ii" takes 4 and two integers take 8, which gives 28. "abc" fits
// in 4 bytes, while "abcd" needs 8 because its terminator no longer fits.
TEST(OscMessageTest, WritesTheWireBytes)
{
    struct Case {
        const char* what;
        // A function rather than stored arguments, because init() is variadic and the cases pass
        // different numbers and types of values.
        std::function<void(OscMessage&)> build;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"no arguments", [](OscMessage& m) { m.init("/a", nullptr); }, std::string("/a\0\0,\0\0\0", 8)},
        {"two integers", [](OscMessage& m) { m.init("/ruv/set/mute", "ii", 3, 1); },
         std::string("/ruv/set/mute\0\0\0,ii\0\0\0\0\3\0\0\0\1", 28)},
        {"string of 3", [](OscMessage& m) { m.init("/a", "s", "abc"); }, std::string("/a\0\0,s\0\0abc\0", 12)},
        {"string of 4", [](OscMessage& m) { m.init("/a", "s", "abcd"); }, std::string("/a\0\0,s\0\0abcd\0\0\0\0", 16)},
        {"float", [](OscMessage& m) { m.init("/abc", "f", 1.0); }, std::string("/abc\0\0\0\0,f\0\0\x3f\x80\0\0", 16)},
        {"negative int", [](OscMessage& m) { m.init("/a", "i", -2); }, std::string("/a\0\0,i\0\0\xff\xff\xff\xfe", 12)},
    };
    for (const Case& c : cases) {
        OscMessage message;
        c.build(message);
        EXPECT_EQ(written(message), c.expected) << c.what;
    }

    // A message that was not initialised has nothing to write, and write() says so by its result.
    OscMessage empty;
    QByteArray out;
    EXPECT_FALSE(empty.write(out));
}

TEST(OscMessageTest, InitTakesOneValuePerTypeAndStopsAtAnUnknownOne)
{
    OscMessage message;
    EXPECT_FALSE(message.init(nullptr, "i", 1));
    EXPECT_TRUE(message.init("/x", nullptr));
    EXPECT_EQ(message.argCount(), 0);

    // The type string is taken from left to right, so 5 is stored before the unknown "x" ends the
    // call. A false result therefore does not mean that the message is empty.
    EXPECT_FALSE(message.init("/x", "ix", 5, 6));
    ASSERT_EQ(message.argCount(), 1);
    EXPECT_TRUE(message.typeMatches("i"));

    osc_arg arg;
    EXPECT_TRUE(message.getArg(0, arg));
    EXPECT_EQ(arg.value.i, 5);
    EXPECT_FALSE(message.getArg(1, arg));
    EXPECT_FALSE(message.getArg(-1, arg));

    // Re-init clears, and strings are copies.
    char text[] = "hello";
    // The 0.25 travels through the variadic call as a double and is stored as a float. It has an
    // exact binary form, so the equality check below needs no tolerance.
    EXPECT_TRUE(message.init("/y", "sfi", text, 0.25, 9));
    text[0] = 'J';
    ASSERT_TRUE(message.getArg(0, arg));
    EXPECT_STREQ(arg.value.s, "hello");
    ASSERT_TRUE(message.getArg(1, arg));
    EXPECT_EQ(arg.value.f, 0.25f);
}

// Both a shorter and a longer type string must fail, which a comparison of the common prefix would
// get wrong. A null type string stands for no arguments: it matches the bare message and not the
// one with three integers.
TEST(OscMessageTest, TypeMatchingIsExact)
{
    OscMessage message;
    message.init("/x", "iii", 1, 2, 3);
    EXPECT_FALSE(message.typeMatches("ii"));
    EXPECT_TRUE(message.typeMatches("iii"));
    EXPECT_FALSE(message.typeMatches("iiii"));
    EXPECT_FALSE(message.typeMatches(nullptr));
    OscMessage bare;
    bare.init("/x", nullptr);
    EXPECT_TRUE(bare.typeMatches(nullptr));
    EXPECT_TRUE(bare.typeMatches(""));
}

TEST(OscMessageTest, ReadsBackWhatItWrites)
{
    OscMessage out;
    // The values cover distinct risks: a 21-character string that needs three NULs to reach 24
    // bytes, a zero, a negative number, and 40000, which does not fit a signed 16-bit integer and
    // has a byte above 0x7F that must not be sign-extended.
    out.init("/ruv/app/register", "siiiiiiii", "[HDMI-1080i50] [2-32]", 2, 0, -10, 1920, 1080, 3, 1, 40000);
    QByteArray wire;
    ASSERT_TRUE(out.write(wire));
    OscMessage in;
    ASSERT_TRUE(in.read(wire));
    EXPECT_EQ(in.getAddress(), QByteArray("/ruv/app/register"));
    EXPECT_TRUE(in.typeMatches("siiiiiiii"));
    osc_arg arg;
    in.getArg(0, arg);
    EXPECT_STREQ(arg.value.s, "[HDMI-1080i50] [2-32]");
    in.getArg(2, arg);
    EXPECT_EQ(arg.value.i, 0);
    in.getArg(3, arg);
    EXPECT_EQ(arg.value.i, -10);
    in.getArg(8, arg);
    EXPECT_EQ(arg.value.i, 40000);

    // An argument type that consumes nothing, followed by one that does.
    OscMessage typed;
    // "T" has a tag but no data, so the four bytes after the tags belong to "i". The tag still
    // takes an argument index, which is why 7 is found at index 1 and not 0.
    ASSERT_TRUE(typed.read(bytes("/a\0\0,Ti\0\0\0\0\7", 12)));
    EXPECT_TRUE(typed.typeMatches("Ti"));
    typed.getArg(1, arg);
    EXPECT_EQ(arg.value.i, 7);
    // ... and cannot be written again.
    QtLogCapture log;
    QByteArray again;
    EXPECT_FALSE(typed.write(again));
    EXPECT_TRUE(log.contains("Unknown argument type T"));

    // Address only: true without arguments.
    OscMessage bare;
    // Four address characters leave no room for a terminator in the first group, so a full group
    // of four NULs follows.
    EXPECT_TRUE(bare.read(bytes("/abc\0\0\0\0", 8)));
    EXPECT_EQ(bare.argCount(), 0);
}

TEST(OscMessageTest, RefusesMalformedBytes)
{
    struct Case {
        QByteArray input;
        const char* warning;  // nullptr: refused without a warning
    };
    // The lengths decide what is wrong in many of these. With ",i" the header takes 8 bytes: a
    // total of 8 leaves no argument, 10 leaves half an integer, and 16 leaves a second value
    // without a tag. In the 11-byte case the string "ab" has its terminator, but its padding would
    // need a twelfth byte.
    std::vector<Case> cases = {
        {QByteArray(), nullptr},
        {bytes("abc\0", 4), nullptr},
        {bytes("/a\0\0,b\0\0\0\0\0\4abcd", 16), "OSC blob type not supported"},
        {bytes("/a\0\0,i\0\0\0\0\0\1\0\0\0\2", 16), "more arguments than there are types in the type string"},
        {bytes("/a\0\0,i\0\0", 8), "missing argument 0"},
        {bytes("/a\0\0,ii\0\0\0\0\1", 12), "missing argument 1"},
        {bytes("/a\0\0,i\0\0\0\1", 10), "missing part of int argument 0"},
        {bytes("/a\0\0,f\0\0\0\1", 10), "missing part of float argument 0"},
        {bytes("/a\0\0,s\0\0abcd", 12), "string argument 0 not null-terminated"},
        {bytes("/a\0\0,s\0\0ab\0x", 12), "string argument 0 not null-padded"},
        // Padding that would run past the end of the input.
        {bytes("/a\0\0,s\0\0ab\0", 11), "string argument 0 padding runs past the end"},
        // Type tags that never end.
        {bytes("/a\0\0,ii", 7), "type tags not null-terminated"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so that a warning from an earlier input cannot satisfy this
        // one.
        QtLogCapture log;
        OscMessage message;
        EXPECT_FALSE(message.read(c.input)) << c.input.toHex().constData();
        if (c.warning) {
            EXPECT_TRUE(log.contains(c.warning)) << c.input.toHex().constData() << ": " << log.text();
        }
    }
}

TEST(OscMessageTest, PrintsEveryArgument)
{
    OscMessage message;
    // The literal is split before "ab" because those letters are hex digits and would be read as
    // part of the \x2a escape. The parts add up to 24 bytes: 4 for the address, 8 for the padded
    // tags, and 4 each for the integer, the string and the float.
    ASSERT_TRUE(message.read(bytes("/p\0\0,isTf\0\0\0\0\0\0\x2a"
                                   "ab\0\0\x3f\0\0\0",
                                   24)));
    testing::internal::CaptureStdout();
    message.print();
    std::string text = testing::internal::GetCapturedStdout();
    // The argument without data keeps its place in the numbering, and the float after it is still
    // read from the right bytes.
    EXPECT_EQ(text, "OscMessage: address = /p, 4 arguments\n"
                    "Argument 0 has type i, value 42\n"
                    "Argument 1 has type s, value ab\n"
                    "Argument 2 has type T, value unknown (unrecognized type)\n"
                    "Argument 3 has type f, value 0.500000\n");
}

// 0xDB becomes DB DD and 0xC0 becomes DB DC. The escape byte needs its own code: if 0xC0 were
// replaced first and 0xDB in a second pass, the DB just inserted would be escaped again.
TEST(SlipTest, EscapesBothSpecialBytes)
{
    QByteArray data = bytes("\xDB\xC0", 2);
    OscMessage::slipEncode(data);
    EXPECT_EQ(data, bytes("\xDB\xDD\xDB\xDC", 4));
    OscMessage::slipDecode(data);
    EXPECT_EQ(data, bytes("\xDB\xC0", 2));

    // Puts each byte value in front of both special bytes, 768 bytes in total. This includes the
    // run DB DB C0, which must become DB DD DB DD DB DC and come back unchanged.
    QByteArray all;
    for (int k = 0; k < 256; ++k)
        all.append(char(k)).append(char(0xDB)).append(char(0xC0));
    QByteArray coded = all;
    OscMessage::slipEncode(coded);
    // Framing rests on this: a 0xC0 inside the coded data would be taken for the end of the frame.
    EXPECT_FALSE(coded.contains(char(0xC0)));
    OscMessage::slipDecode(coded);
    EXPECT_EQ(coded, all);
}

namespace
{
// Escaping has to come before the delimiters are added, or the two outer 0xC0 bytes would be
// escaped as well and no frame would be seen.
QByteArray frame(OscMessage& message)
{
    QByteArray out;
    message.write(out);
    OscMessage::slipEncode(out);
    return char(0xC0) + out + char(0xC0);
}

// Feeds stream in the given pieces and returns the addresses of the messages found.
std::vector<std::string> cut(OscFrameReader& reader, const std::vector<QByteArray>& pieces, QByteArray* junk = nullptr,
                             int* overlong = nullptr)
{
    std::vector<std::string> found;
    for (const QByteArray& piece : pieces) {
        // The same reader takes all the pieces, because it carries an unfinished frame from one
        // feed to the next.
        OscFrameReader::Result result = reader.feed(piece);
        if (junk)
            junk->append(result.junk);
        // Added to the caller's count, which must therefore start at a known value.
        if (overlong)
            *overlong += result.overlongFrames;
        // Taken by value because slipDecode() changes its argument. A frame that does not parse is
        // listed as "(bad)", so wrong framing breaks the comparison instead of going unnoticed.
        for (QByteArray f : result.frames) {
            OscMessage::slipDecode(f);
            OscMessage message;
            if (message.read(f))
                found.push_back(message.getAddress().toStdString());
            else
                found.push_back("(bad)");
        }
    }
    return found;
}
}  // namespace

TEST(OscFrameReaderTest, EverySplitOfAStreamGivesTheSameMessages)
{
    OscMessage a, b, c;
    // All four bytes of this integer need escaping, so it takes 8 bytes on the wire.
    a.init("/one", "i", 0xC0DBC0DB);  // escapes inside the frame
    b.init("/two", "s", "x");
    c.init("/three\xDB", "f", 2.0);
    const QByteArray stream = frame(a) + frame(b) + frame(c);
    const std::vector<std::string> expected = {"/one", "/two", "/three\xDB"};
    // Every cut into two and three reads: frames split before their closing 0xC0, right
    // after an opening 0xC0, inside an escape pair, and two frames in one read.
    for (int i = 0; i <= stream.size(); ++i) {
        // Starting at i makes the middle piece empty at first, which covers the two-read splits
        // and an empty read. The stream is 59 bytes long, so 1830 splits are tried.
        for (int j = i; j <= stream.size(); ++j) {
            OscFrameReader reader;
            QByteArray junk;
            auto found = cut(reader, {stream.left(i), stream.mid(i, j - i), stream.mid(j)}, &junk);
            ASSERT_EQ(found, expected) << "cut at " << i << " and " << j;
            ASSERT_TRUE(junk.isEmpty());
        }
    }
}

TEST(OscFrameReaderTest, JunkAndOverlongFramesCostNoFollowingMessage)
{
    OscMessage m;
    m.init("/ok", "i", 1);

    // Junk before the first frame, in the same read.
    OscFrameReader reader;
    QByteArray junk;
    EXPECT_EQ(cut(reader, {"garbage" + frame(m)}, &junk), std::vector<std::string>{"/ok"});
    EXPECT_EQ(junk, QByteArray("garbage"));

    // Junk alone in a read, the frame in the next one.
    OscFrameReader second;
    // cut() appends to the junk it is given, so the first part's text must go.
    junk.clear();
    EXPECT_EQ(cut(second, {"garbage", frame(m)}, &junk), std::vector<std::string>{"/ok"});
    EXPECT_EQ(junk, QByteArray("garbage"));

    // A frame that never closes is dropped at the cap; the reader takes up the next frame.
    OscFrameReader third;
    int overlong = 0;
    // There is no closing 0xC0. The one that opens the next frame must be taken as an opening, or
    // the content of "/ok" would fall outside a frame.
    QByteArray endless = char(0xC0) + QByteArray(OscFrameReader::maxFrameBytes + 10, 'z');
    EXPECT_EQ(cut(third, {endless.left(40000), endless.mid(40000), frame(m)}, nullptr, &overlong),
              std::vector<std::string>{"/ok"});
    // One broken frame counts once, although it arrived in two reads.
    EXPECT_EQ(overlong, 1);
    EXPECT_LE(third.partial().size(), OscFrameReader::maxFrameBytes);
}

class OscNetworkTest : public testing::Test
{
  protected:
    void SetUp() override { audioTestApp(); }
};

TEST_F(OscNetworkTest, ServerReceivesOverTcpAndUdpWithTheSenderText)
{
    // Port 0 lets the system choose a free port, so clients must ask port() after start().
    OscServer server(0);
    ASSERT_TRUE(server.start());
    ASSERT_NE(server.port(), 0);
    std::vector<Received> got;
    // The receiver owns the message and deletes it. The sender text is copied into a string before
    // the handler returns.
    QObject::connect(&server, &OscServer::messageReady, [&](OscMessage* message, const char* sender) {
        got.push_back({message->getAddress().toStdString(), message->getTypeTags().toStdString(), sender});
        delete message;
    });

    OscMessage message;
    message.init("/ruv/set/volume", "if", 4, 0.5);
    osc_address to;
    to.host = QHostAddress("127.0.0.1");
    to.port = server.port();
    EXPECT_TRUE(OscClient::sendUdp(&message, &to));
    // Each send is waited for before the next, since UDP and TCP arrive with no common order and
    // the checks below go by index.
    ASSERT_TRUE(runEventsUntil([&] { return got.size() == 1; }, 5000));
    EXPECT_TRUE(OscClient::sendTcp(&message, &to));
    ASSERT_TRUE(runEventsUntil([&] { return got.size() == 2; }, 5000));

    OscClient client;
    ASSERT_TRUE(client.init("127.0.0.1", server.port(), QAbstractSocket::TcpSocket));
    // Both special bytes travel inside the string, so this also covers escaping on the client's
    // own socket.
    message.init("/own/socket", "s", "with \xC0 and \xDB inside");
    EXPECT_TRUE(client.send(&message));
    ASSERT_TRUE(runEventsUntil([&] { return got.size() == 3; }, 5000));
    EXPECT_TRUE(client.disconnect());

    // The exact text matters for both transports: plain IPv4, without a port or an IPv6-mapped
    // prefix.
    for (const Received& r : got)
        EXPECT_EQ(r.sender, "127.0.0.1");
    EXPECT_EQ(got[0].address, "/ruv/set/volume");
    EXPECT_EQ(got[1].tags, "if");
    EXPECT_EQ(got[2].address, "/own/socket");
}

TEST_F(OscNetworkTest, TcpReaderKeepsFramesAcrossWritesAndSkipsJunk)
{
    OscServer server(0);
    ASSERT_TRUE(server.start());
    std::vector<Received> got;
    QObject::connect(&server, &OscServer::messageReady, [&](OscMessage* message, const char* sender) {
        got.push_back({message->getAddress().toStdString(), message->getTypeTags().toStdString(), sender});
        delete message;
    });
    QtLogCapture log;
    QTcpSocket peer;
    peer.connectToHost("127.0.0.1", server.port());
    ASSERT_TRUE(peer.waitForConnected(5000));

    OscMessage a, b;
    a.init("/a", "i", 1);
    b.init("/b", "ii", 2, 3);
    QByteArray first = frame(a);
    // An opening 0xC0 alone, the rest later; then junk and two frames in one write.
    peer.write(first.left(1));
    peer.flush();
    // The condition stays false, so the loop runs for the full 100 ms and the server can read the
    // lone 0xC0 before the rest is sent.
    runEventsUntil([] { return false; }, 100);
    peer.write(first.mid(1));
    // The junk lies between one frame's closing 0xC0 and the next one's opening 0xC0, where a
    // reader that mixed up the two would return it as a frame.
    peer.write("junk" + frame(b) + frame(a));
    peer.flush();
    ASSERT_TRUE(runEventsUntil([&] { return got.size() == 3; }, 5000)) << log.text();
    EXPECT_EQ(got[0].address, "/a");
    EXPECT_EQ(got[1].address, "/b");
    EXPECT_EQ(got[2].address, "/a");
}

TEST_F(OscNetworkTest, ReportsWhatItCannotReach)
{
    QtLogCapture log;
    // The port must have no listener, so that both ways of connecting below fail.
    int port = voraFreePort();
    OscClient client;
    EXPECT_FALSE(client.init("127.0.0.1", quint16(port), QAbstractSocket::TcpSocket));
    EXPECT_TRUE(log.contains("Couldn't connect to host: "));

    OscMessage message;
    message.init("/x", nullptr);
    osc_address to;
    to.host = QHostAddress("127.0.0.1");
    to.port = quint16(port);
    EXPECT_FALSE(OscClient::sendTcp(&message, &to));
    EXPECT_TRUE(log.contains("OscClient::SendTcp Couldn't connect to host: "));
    EXPECT_FALSE(OscClient::sendFromSocket(nullptr, nullptr));

    OscServer first(0);
    ASSERT_TRUE(first.start());
    // The first server is still alive and holds the port, so the second cannot listen on it.
    OscServer second(first.port());
    EXPECT_FALSE(second.start());
    EXPECT_TRUE(log.contains("OscServer::start(): TCP server couldn't listen on port"));
}
