// A fake external audio manager for the audio client's tests, on loopback only: a TCP
// listener that reads SLIP-framed OSC (its own codec, independent of the library's),
// answers register and set/type requests as the test scripts, logs every message byte for
// byte, and UDP receivers that check each confirmed source's RTP stream and RTCP reports.
#ifndef VORA_FAKE_AUDIO_MANAGER_H
#define VORA_FAKE_AUDIO_MANAGER_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class voraFakeAudioManager
{
  public:
    // One OSC argument as the fake decoded it.
    struct Arg {
        char type = 0;
        int32_t i = 0;
        float f = 0;
        std::string s;
    };
    // One message received: its decoded form and its bytes (unescaped, and as framed).
    struct Message {
        std::string address;
        std::string tags;
        std::vector<Arg> args;
        std::string bytes;
        std::string frame;
        int connection = 0;
    };

    // How a request is answered.
    enum class Reply {
        Confirm,     // at once, in one write
        Deny,        // the refusal with denyCode
        Silent,      // never
        Late,        // after delayMs
        Split,       // the frame in two writes, pauseMs apart
        JunkBefore,  // junk bytes, then the frame, in one write
        TwoFrames,   // the reply and extraFrame (another whole frame) in one write
        Malformed    // rawReply written verbatim instead of a reply
    };
    struct Script {
        Reply how = Reply::Confirm;
        int id = 0;
        int sampleRate = 48000;
        int bufferSize = 256;
        // 0: the fake picks a base where the source's four ports are free.
        int basePort = 0;
        int denyCode = 7;
        int delayMs = 0;
        int pauseMs = 50;
        // -1: confirm the type asked for.
        int confirmType = -1;
        // Written verbatim before the reply (JunkBefore) or as the reply (Malformed).
        std::string rawReply = std::string("\x01junk\x02", 6);
        // Whole frame bytes written right after the reply (TwoFrames).
        std::string extraFrame;
    };

    // The RTP stream and RTCP reports of one confirmed source, as received.
    struct SenderReport {
        uint32_t ssrc = 0, ntpSeconds = 0, ntpFraction = 0, rtpTimestamp = 0, packetCount = 0, octetCount = 0;
    };
    struct Stream {
        int id = -1;
        int rtpPort = 0, rtcpPort = 0;
        uint64_t packets = 0;
        uint64_t badPackets = 0;       // wrong version, payload type, SSRC or size
        uint64_t sequenceGaps = 0;     // packets missing between consecutive sequence numbers
        uint64_t timestampJumps = 0;   // timestamps that did not advance by the frame count
        uint64_t nonZeroPayloads = 0;  // packets with any sample other than 0
        uint16_t firstSequence = 0, lastSequence = 0;
        uint32_t firstTimestamp = 0, lastTimestamp = 0;
        int lastPayloadBytes = 0;
        std::string lastPayload;
        uint64_t badReports = 0;
        std::vector<SenderReport> reports;
        double firstPacketSeconds = 0, lastPacketSeconds = 0;
    };

    voraFakeAudioManager();
    ~voraFakeAudioManager();

    // Listens on address (a loopback address) at port, or at a free port when it is 0; the
    // port, or -1.
    int start(const std::string& address = "127.0.0.1", int port = 0);
    int port() const { return listenPort; }
    const std::string& address() const { return listenAddress; }

    // Scripts for the next register and set/type requests; each holds until replaced.
    void scriptRegister(const Script& script);
    void scriptType(const Script& script);

    // Every message received so far, in order.
    std::vector<Message> messages();
    int count(const std::string& address);
    // Waits until the n-th (from 1) message with that address has come; copies it to out.
    bool waitForMessage(const std::string& address, int timeoutMs, Message* out = nullptr, int nth = 1);
    // Every frame received, one line each: connection, address, then the bytes in hex.
    std::string log();
    // True once that many connections have been closed by the client.
    bool waitForClosed(int closed, int timeoutMs);
    int connectionsAccepted();

    // True once every late or split write has gone out.
    bool waitForDelayedWrites(int timeoutMs);
    // Writes bytes verbatim to the newest connection.
    bool sendRaw(const std::string& bytes);
    // A whole SLIP frame of an OSC message with the fake's own encoder ("i", "f", "s" args).
    static std::string frameOf(const std::string& address, const std::string& tags, const std::vector<Arg>& args);
    static std::string oscBytes(const std::string& address, const std::string& tags, const std::vector<Arg>& args);
    static Arg intArg(int32_t value);

    // The stream of source id (or of the last confirmed source when -1).
    Stream stream(int id = -1);
    // Waits until the source has sent that many RTP packets / RTCP reports.
    bool waitForPackets(int id, uint64_t packets, int timeoutMs);
    bool waitForReports(int id, size_t reports, int timeoutMs);
    // The base port of the last confirmation.
    int lastBasePort();

  private:
    struct Connection;
    struct Receiver;
    struct Delayed {
        int connection;
        std::string bytes;
        double due;
    };

    void loop();
    void accept();
    void readConnection(Connection& connection);
    void handleMessage(Connection& connection, const Message& message);
    void answer(Connection& connection, const Script& script, const std::string& frame);
    int openReceivers(int id, int basePort);
    void readRtp(Receiver& receiver);
    void readRtcp(Receiver& receiver);
    bool writeTo(int connection, const std::string& bytes);

    std::string listenAddress;
    int listenFd = -1;
    int listenPort = -1;
    int wakeFd[2] = {-1, -1};
    std::thread worker;
    bool stopping = false;

    // Guards every member below (test thread against the fake's thread).
    std::mutex lock;
    std::condition_variable changed;
    Script registerScript, typeScript;
    std::vector<Message> received;
    std::vector<Connection*> connections;
    std::vector<Receiver*> receivers;
    std::vector<Delayed> delayed;
    int closedCount = 0;
    int lastBase = 0;
    int lastId = -1;
};

#endif
