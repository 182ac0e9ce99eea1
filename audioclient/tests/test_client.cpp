// ruv::VoraAudioClient against the fake audio manager and a private jackd with the dummy
// driver: registration in all the ways the manager may answer, the settings messages byte
// for byte, the RTP stream and RTCP reports on the ports of the confirmation, and the
// unregister at destruction.
#include "VoraAudioClient.h"
#include "audioTestUtil.h"
#include "voraFakeAudioManager.h"
#include "voraFreePort.h"
#include "voraJackServer.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

using Manager = voraFakeAudioManager;
using ruv::VoraAudioClient;

namespace
{
const int replyWaitMs = 3000;

Manager::Arg intArg(int v) { return Manager::intArg(v); }

Manager::Arg floatArg(float v)
{
    Manager::Arg a;
    a.type = 'f';
    a.f = v;
    return a;
}

Manager::Arg stringArg(const std::string& s)
{
    Manager::Arg a;
    a.type = 's';
    a.s = s;
    return a;
}

// The frame bytes the manager should log for a message, from the fake's own encoder.
std::string frameBytes(const std::string& address, const std::string& tags, const std::vector<Manager::Arg>& args)
{
    std::string f = Manager::frameOf(address, tags, args);
    return f.substr(1, f.size() - 2);
}

bool udpPortTaken(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    bool taken = bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0;
    close(fd);
    return taken;
}

bool halfCallback(unsigned int channels, unsigned int frames, float** buffers, void* userData)
{
    static_cast<std::atomic<int>*>(userData)->fetch_add(1);
    for (unsigned int c = 0; c < channels; ++c)
        for (unsigned int f = 0; f < frames; ++f)
            buffers[c][f] = 0.5f;
    return true;
}

bool failingCallback(unsigned int, unsigned int, float** buffers, void*)
{
    buffers[0][0] = 0.9f;
    return false;
}
}  // namespace

class ClientTest : public testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        if (!voraJackServer::available())
            return;
        jack = new voraJackServer;
        if (!jack->start(48000, 256, 2)) {
            delete jack;
            jack = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete jack;
        jack = nullptr;
    }
    void SetUp() override
    {
        audioTestApp();
        if (!voraJackServer::available())
            GTEST_SKIP() << "jackd is not installed";
        ASSERT_NE(jack, nullptr) << "jackd is installed but the test's server did not start";
        ASSERT_GT(manager.start(), 0);
    }
    std::unique_ptr<VoraAudioClient> makeClient(unsigned int channels = 2, const char* host = "127.0.0.1")
    {
        return std::make_unique<VoraAudioClient>(channels, VORA_AUDIO_BASIC, "src one", host, quint16(manager.port()),
                                                 0);
    }
    static Manager::Script confirm(int id)
    {
        Manager::Script s;
        s.id = id;
        return s;
    }
    static Manager::Script reply(Manager::Reply how, int id = 0)
    {
        Manager::Script s;
        s.how = how;
        s.id = id;
        return s;
    }

    static voraJackServer* jack;
    Manager manager;
};
voraJackServer* ClientTest::jack = nullptr;

TEST_F(ClientTest, UnregisteredClientSendsNothing)
{
    auto client = makeClient();
    EXPECT_EQ(client->getId(), -1);
    EXPECT_EQ(client->setMute(true), 2);
    EXPECT_EQ(client->setGlobalMute(true), 2);
    EXPECT_EQ(client->setVolume(0.5f), 2);
    EXPECT_EQ(client->setGlobalVolume(0.5f), 2);
    EXPECT_EQ(client->setSolo(true), 2);
    EXPECT_EQ(client->setDelay(1.0f), 2);
    EXPECT_EQ(client->setPosition(1, 2, 3, 4, 5), 2);
    EXPECT_EQ(client->setType(VORA_AUDIO_ARRAY, 100), 2);
    const int ports[2] = {1, 2};
    EXPECT_EQ(client->setPhysicalInputs(ports), 2);
    client.reset();
    EXPECT_EQ(manager.connectionsAccepted(), 0);

    VoraAudioClient bare;
    EXPECT_EQ(bare.getNumChannels(), 1u);
    EXPECT_EQ(bare.start(0, 0, 1, 1, 0, 100), 5) << "no manager address";

    QtLogCapture log;
    VoraAudioClient nobody(1, VORA_AUDIO_BASIC, "x", "127.0.0.1", quint16(voraFreePort()), 0);
    EXPECT_EQ(nobody.start(0, 0, 1, 1, 0, 500), 4);
    EXPECT_TRUE(log.contains("VoraAudioClient::start() couldn't connect to RUV"));
}

TEST_F(ClientTest, RegistersStreamsReportsAndUnregisters)
{
    manager.scriptRegister(confirm(3));
    auto client = makeClient(2);
    ASSERT_EQ(client->start(10, 20, 640, 480, 2, replyWaitMs), 0);
    EXPECT_EQ(client->getId(), 3);
    EXPECT_EQ(client->getSampleRate(), 48000);
    EXPECT_EQ(client->getBufferSize(), 256u);

    // The registration as sent, byte for byte, with the control connection's local port.
    Manager::Message reg;
    ASSERT_TRUE(manager.waitForMessage("/ruv/app/register", 1000, &reg));
    EXPECT_EQ(reg.frame, frameBytes("/ruv/app/register", "siiiiiiii",
                                    {stringArg("src one"), intArg(2), intArg(10), intArg(20), intArg(640), intArg(480),
                                     intArg(2), intArg(0), intArg(client->getReplyPort())}));
    EXPECT_NE(client->getReplyPort(), 0);

    // RTP to B + 4N, reports to B + 4N + 1, the client's RTCP socket on B + 4N + 3.
    const int base = manager.lastBasePort();
    Manager::Stream s = manager.stream(3);
    EXPECT_EQ(s.rtpPort, base + 12);
    EXPECT_EQ(s.rtcpPort, base + 13);
    EXPECT_TRUE(udpPortTaken(base + 15));
    ASSERT_TRUE(manager.waitForPackets(3, 50, 5000));
    // Reports are queued to the thread that registered, and go out while it runs its event loop.
    ASSERT_TRUE(runEventsUntil([&] { return manager.stream(3).reports.size() >= 1; }, 5000))
        << "no sender report after a second of audio";
    s = manager.stream(3);
    EXPECT_EQ(s.badPackets, 0u);
    EXPECT_EQ(s.lastPayloadBytes, 2 * 256 * 2);
    EXPECT_EQ(s.nonZeroPayloads, 0u) << "without callback or inputs the source streams silence";
    EXPECT_EQ(s.reports[0].ssrc, 3u);
    EXPECT_EQ(s.badReports, 0u);

    // The application's callback supplies the samples from the next period on.
    std::atomic<int> calls{0};
    client->setAudioCallback(halfCallback, &calls);
    ASSERT_TRUE(runEventsUntil([&] { return manager.stream(3).nonZeroPayloads >= 3; }, 5000));
    std::string payload = manager.stream(3).lastPayload;
    ASSERT_GE(payload.size(), 2u);
    EXPECT_EQ(uint8_t(payload[0]), 0x40);  // 0.5 codes as 16384
    EXPECT_EQ(uint8_t(payload[1]), 0x00);
    EXPECT_GT(calls.load(), 0);

    // Every setting, byte for byte and in order.
    EXPECT_EQ(client->setPosition(1, 2, 3, 4, 5), 0);
    EXPECT_EQ(client->setVolume(0.75f), 0);
    EXPECT_EQ(client->setGlobalVolume(0.25f), 0);
    EXPECT_EQ(client->setMute(true), 0);
    EXPECT_EQ(client->setGlobalMute(false), 0);
    EXPECT_EQ(client->setSolo(true), 0);
    EXPECT_EQ(client->setDelay(0.125f), 0);
    ASSERT_TRUE(manager.waitForMessage("/ruv/set/delay", 2000));
    std::vector<std::string> expected = {
        frameBytes("/ruv/set/position", "iiiiii", {intArg(3), intArg(1), intArg(2), intArg(3), intArg(4), intArg(5)}),
        frameBytes("/ruv/set/volume", "if", {intArg(3), floatArg(0.75f)}),
        frameBytes("/ruv/set/volume", "if", {intArg(-1), floatArg(0.25f)}),
        frameBytes("/ruv/set/mute", "ii", {intArg(3), intArg(1)}),
        frameBytes("/ruv/set/mute", "ii", {intArg(-1), intArg(0)}),
        frameBytes("/ruv/set/solo", "ii", {intArg(3), intArg(1)}),
        frameBytes("/ruv/set/delay", "if", {intArg(3), floatArg(0.125f)}),
    };
    std::vector<Manager::Message> all = manager.messages();
    ASSERT_EQ(all.size(), 1 + expected.size()) << manager.log();
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ(all[k + 1].frame, expected[k]) << all[k + 1].address;

    // A second start or init is refused while registered.
    EXPECT_EQ(client->start(0, 0, 1, 1, 0, 100), 5);
    EXPECT_EQ(client->init(1, VORA_AUDIO_BASIC, "y", "127.0.0.1", 1, 0), 5);

    client.reset();
    Manager::Message gone;
    ASSERT_TRUE(manager.waitForMessage("/ruv/app/unregister", 2000, &gone));
    EXPECT_EQ(gone.frame, frameBytes("/ruv/app/unregister", "i", {intArg(3)}));
    EXPECT_TRUE(manager.waitForClosed(1, 2000));
    EXPECT_FALSE(udpPortTaken(base + 15)) << "the RTCP socket is closed with the client";
}

TEST_F(ClientTest, TypeChangesWaitForTheirAnswer)
{
    manager.scriptRegister(confirm(1));
    auto client = makeClient(1);
    ASSERT_EQ(client->start(0, 0, 100, 100, 0, replyWaitMs), 0);

    EXPECT_EQ(client->setType(VORA_AUDIO_BASIC, replyWaitMs), 0);
    EXPECT_EQ(manager.count("/ruv/set/type"), 0) << "the type in force is not asked for again";

    EXPECT_EQ(client->setType(VORA_AUDIO_ARRAY, replyWaitMs), 0);
    EXPECT_EQ(client->getType(), VORA_AUDIO_ARRAY);
    Manager::Message asked;
    ASSERT_TRUE(manager.waitForMessage("/ruv/set/type", 1000, &asked));
    EXPECT_EQ(asked.frame, frameBytes("/ruv/set/type", "iii", {intArg(1), intArg(2), intArg(client->getReplyPort())}));

    manager.scriptType(reply(Manager::Reply::Deny));
    EXPECT_EQ(client->setType(VORA_AUDIO_TRACKED, replyWaitMs), 1);
    EXPECT_EQ(client->getType(), VORA_AUDIO_ARRAY);

    // A confirmation of another type than the one asked for.
    Manager::Script other;
    other.confirmType = 0;
    manager.scriptType(other);
    EXPECT_EQ(client->setType(VORA_AUDIO_TRACKED, replyWaitMs), 1);
    EXPECT_EQ(client->getType(), VORA_AUDIO_BASIC);

    QtLogCapture log;
    manager.scriptType(reply(Manager::Reply::Silent));
    EXPECT_EQ(client->setType(VORA_AUDIO_ARRAY, 200), 4);
    EXPECT_TRUE(log.contains("VoraAudioClient::setType() timed out waiting for response to set/type request"));
}

TEST_F(ClientTest, RepliesThatArriveInPiecesOrWithExtrasStillRegister)
{
    struct Case {
        const char* what;
        Manager::Script script;
        const char* warning;
    };
    Manager::Script split = reply(Manager::Reply::Split, 2);
    split.pauseMs = 150;
    Manager::Script junk = reply(Manager::Reply::JunkBefore, 2);
    Manager::Script two = reply(Manager::Reply::TwoFrames, 2);
    // A stray type confirmation behind the registration's answer: no set/type is pending.
    two.extraFrame = Manager::frameOf("/ruv/type/confirm", "i", {intArg(2)});
    std::vector<Case> cases = {
        {"split over two writes", split, nullptr},
        {"junk before the frame", junk, "VoraAudioClient::readFromSocket() Invalid message fragment received"},
        {"two frames in one write", two, "dropping type confirmation with no set/type request pending"},
    };
    for (const Case& c : cases) {
        QtLogCapture log;
        manager.scriptRegister(c.script);
        auto client = makeClient(1);
        EXPECT_EQ(client->start(0, 0, 1, 1, 0, replyWaitMs), 0) << c.what;
        EXPECT_EQ(client->getId(), 2) << c.what;
        EXPECT_EQ(client->getType(), VORA_AUDIO_BASIC) << c.what;
        if (c.warning) {
            EXPECT_TRUE(log.contains(c.warning)) << c.what << ": " << log.text();
        }
    }
}

TEST_F(ClientTest, RefusedSilentAndLateRegistrations)
{
    QtLogCapture log;
    manager.scriptRegister(reply(Manager::Reply::Deny));
    auto client = makeClient(1);
    EXPECT_EQ(client->start(0, 0, 1, 1, 0, replyWaitMs), 1);
    EXPECT_EQ(client->getId(), -1);

    manager.scriptRegister(reply(Manager::Reply::Silent));
    EXPECT_EQ(client->start(0, 0, 1, 1, 0, 200), 4);
    EXPECT_TRUE(log.contains("VoraAudioClient::start() timed out waiting for response to register request"));

    // A confirmation that comes after the time-out answers nothing: the next start drops it,
    // gives that registration back, and registers anew on the same connection.
    Manager::Script late = reply(Manager::Reply::Late, 4);
    late.delayMs = 300;
    manager.scriptRegister(late);
    EXPECT_EQ(client->start(0, 0, 1, 1, 0, 100), 4);
    EXPECT_EQ(client->getId(), -1);
    // No event loop runs in between: the stale reply waits in the kernel.
    ASSERT_TRUE(manager.waitForDelayedWrites(5000));
    manager.scriptRegister(confirm(5));
    EXPECT_EQ(client->start(0, 0, 1, 1, 0, replyWaitMs), 0);
    EXPECT_EQ(client->getId(), 5);
    Manager::Message back;
    ASSERT_TRUE(manager.waitForMessage("/ruv/app/unregister", 1000, &back));
    EXPECT_EQ(back.args[0].i, 4);
    EXPECT_EQ(manager.count("/ruv/app/register"), 4);
    EXPECT_EQ(manager.connectionsAccepted(), 1);
}

TEST_F(ClientTest, BadConfirmationsAreGivenBackBeforeAnythingIsBuilt)
{
    struct Case {
        const char* what;
        int id, sampleRate, bufferSize, basePort;
        bool unregisters;
    } cases[] = {
        {"negative id", -1, 48000, 256, 30000, false},
        {"ports past 65535", 1, 48000, 256, 65530, true},
        {"id past the port range", 20000, 48000, 256, 1000, true},
        {"sample rate 0", 0, 0, 256, 30000, true},
        {"buffer size too large", 0, 48000, 1 << 20, 30000, true},
        {"buffer size 0", 0, 48000, 0, 30000, true},
        // Figures in range that the JACK server does not run at: the interface fails.
        {"another sample rate than the server's", 0, 44100, 256, 0, true},
    };
    for (const Case& c : cases) {
        Manager fresh;
        ASSERT_GT(fresh.start(), 0);
        Manager::Script s;
        s.id = c.id;
        s.sampleRate = c.sampleRate;
        s.bufferSize = c.bufferSize;
        s.basePort = c.basePort;
        fresh.scriptRegister(s);
        VoraAudioClient client(1, VORA_AUDIO_BASIC, "bad", "127.0.0.1", quint16(fresh.port()), 0);
        EXPECT_EQ(client.start(0, 0, 1, 1, 0, replyWaitMs), 1) << c.what;
        EXPECT_EQ(client.getId(), -1) << c.what;
        if (c.unregisters) {
            Manager::Message back;
            ASSERT_TRUE(fresh.waitForMessage("/ruv/app/unregister", 1000, &back)) << c.what;
            EXPECT_EQ(back.args[0].i, c.id) << c.what;
        } else {
            EXPECT_EQ(fresh.count("/ruv/app/unregister"), 0) << c.what;
        }
    }
}

TEST_F(ClientTest, MalformedAnswersLeaveTheSourceUnregistered)
{
    Manager::Script three = reply(Manager::Reply::Malformed);
    three.rawReply = Manager::frameOf("/ruv/app/regconfirm", "iii", {intArg(0), intArg(48000), intArg(256)});
    manager.scriptRegister(three);
    auto client = makeClient(1);
    testing::internal::CaptureStdout();
    int result = client->start(0, 0, 1, 1, 0, replyWaitMs);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    EXPECT_NE(out.find("Unknown OSC message:"), std::string::npos) << out;
    EXPECT_NE(out.find("OscMessage: address = /ruv/app/regconfirm, 3 arguments"), std::string::npos);

    // A frame that does not parse, then the manager goes away: the wait ends at once.
    QtLogCapture log;
    Manager::Script garbage = reply(Manager::Reply::Malformed);
    garbage.rawReply = std::string("\xC0/ruv\xC0", 6);
    manager.scriptRegister(garbage);
    EXPECT_EQ(client->start(0, 0, 1, 1, 0, 300), 3);
    EXPECT_TRUE(log.contains("VoraAudioClient::start() couldn't read OSC message from RUV"));
}

TEST_F(ClientTest, StreamGoesToTheControlPeerAndFollowsTheInputs)
{
    manager.scriptRegister(confirm(0));
    // A host name: the stream goes to the address the control connection reached.
    auto client = makeClient(2, "localhost");
    ASSERT_EQ(client->start(0, 0, 1, 1, 0, replyWaitMs), 0);
    ASSERT_TRUE(manager.waitForPackets(0, 10, 5000));

    const int ports[2] = {1, 2};
    ASSERT_EQ(client->setPhysicalInputs(ports), 0);
    // Dummy capture is silence: feed input_1 from a client of the test's own.
    jack_status_t status;
    jack_client_t* feeder = jack_client_open("feeder", JackNoStartServer, &status);
    ASSERT_NE(feeder, nullptr);
    jack_port_t* out = jack_port_register(feeder, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(
        feeder,
        [](jack_nframes_t n, void* port) {
            float* samples = static_cast<float*>(jack_port_get_buffer(static_cast<jack_port_t*>(port), n));
            for (jack_nframes_t k = 0; k < n; ++k)
                samples[k] = 0.25f;
            return 0;
        },
        out);
    ASSERT_EQ(jack_activate(feeder), 0);
    EXPECT_EQ(jack_connect(feeder, "feeder:out", "KIV-client0:input_1"), 0);
    const char** sources = jack_port_get_all_connections(feeder, jack_port_by_name(feeder, "KIV-client0:input_2"));
    ASSERT_NE(sources, nullptr);
    EXPECT_STREQ(sources[0], "system:capture_2");
    jack_free(sources);

    ASSERT_TRUE(runEventsUntil([&] { return manager.stream(0).nonZeroPayloads >= 3; }, 5000));
    std::string payload = manager.stream(0).lastPayload;
    EXPECT_EQ(uint8_t(payload[0]), 0x20);    // 0.25 on channel 1
    EXPECT_EQ(uint8_t(payload[512]), 0x00);  // channel 2 has capture silence only

    // A failing callback sends silence for its period.
    QtLogCapture log;
    client->setAudioCallback(failingCallback, nullptr);
    ASSERT_TRUE(runEventsUntil(
        [&] { return log.contains("VoraAudioClient::send_audio error occurred calling registered audio callback"); },
        5000));
    jack_client_close(feeder);
    client.reset();
    EXPECT_TRUE(manager.waitForMessage("/ruv/app/unregister", 2000));
    Manager::Stream s = manager.stream(0);
    EXPECT_EQ(s.badPackets, 0u);
    EXPECT_EQ(s.timestampJumps, 0u);
}
