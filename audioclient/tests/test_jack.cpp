// The JACK audio interface against private jackd servers with the dummy driver (started
// and stopped by pid), its own server start, and the timer-driven virtual interface.
#include "JackAudioInterface.h"
#include "VirtualAudioInterface.h"
#include "audioTestUtil.h"
#include "voraJackServer.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using ruv::JackAudioInterface;
using ruv::VirtualAudioInterface;

namespace
{

// What an interface with other settings says of a server running at 48000 Hz, 256 frames.
const char* const runningAt48000 = "JackAudioInterface::start ERROR: JACK is running with incorrect parameters: sample "
                                   "rate = 48000, buffer size = 256";
// What the periods looked like, written on the audio thread.
struct Periods {
    std::atomic<int> calls{0};
    std::atomic<int> withInputs{0};
    std::atomic<unsigned> largestFrames{0};
    std::atomic<float> firstSample{0.0f};
};

bool record(unsigned int channels, unsigned int frames, float** inputs, float**, void* userData)
{
    Periods* p = static_cast<Periods*>(userData);
    p->calls++;
    if (inputs) {
        p->withInputs++;
        p->firstSample = inputs[0][0];
    }
    if (frames > p->largestFrames)
        p->largestFrames = frames;
    return true;
}

// Process ids of this process's children running program (by /proc), with their command lines.
std::vector<std::pair<pid_t, std::string>> childrenNamed(const std::string& program)
{
    std::vector<std::pair<pid_t, std::string>> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        pid_t pid = atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t parent;
        rest >> state >> parent;
        std::string comm = line.substr(line.find('(') + 1, close - line.find('(') - 1);
        if (parent != getpid() || comm != program)
            continue;
        std::ifstream cmd("/proc/" + std::string(entry->d_name) + "/cmdline");
        std::string text((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
        found.push_back({pid, text});
    }
    if (proc)
        closedir(proc);
    return found;
}

void stopChild(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// JACK allows eight servers on the whole machine; while other test runs hold them, a start
// is refused. Tries again for up to a minute.
template <class F> bool retryWhileServersAreTaken(F attempt)
{
    for (int tries = 0; tries < 60; ++tries) {
        if (attempt())
            return true;
        QThread::msleep(1000);
    }
    return false;
}

// Stands in for the probe's open: fails the first `failures` opens with `status`, then opens
// for real; counts the opens. Put back on destruction.
struct FailingProbe {
    static std::atomic<int> failures, calls;
    static std::atomic<unsigned> status;
    static jack_client_t* open(jack_status_t* out)
    {
        if (calls++ < failures) {
            *out = jack_status_t(status.load());
            return nullptr;
        }
        return jack_client_open("test", JackNoStartServer, out);
    }
    FailingProbe(int count, unsigned bits) : saved(JackAudioInterface::openProbeClient)
    {
        failures = count;
        calls = 0;
        status = bits;
        JackAudioInterface::openProbeClient = open;
    }
    ~FailingProbe() { JackAudioInterface::openProbeClient = saved; }
    jack_client_t* (*saved)(jack_status_t*);
};
std::atomic<int> FailingProbe::failures{0};
std::atomic<int> FailingProbe::calls{0};
std::atomic<unsigned> FailingProbe::status{0};

class JackTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        audioTestApp();
        if (!voraJackServer::available())
            GTEST_SKIP() << "jackd is not installed";
    }
};
}  // namespace

TEST_F(JackTest, StartJackRefusesUnknownSettingsAndWaitsUntilTheServerAnswers)
{
    voraJackServer name;  // a private name, no server under it yet
    QtLogCapture log;
    struct Case {
        uint32_t rate, period;
    } refused[] = {{12345, 256}, {48000, 100}, {48000, 0}, {48000, 1 << 20}, {0, 256}};
    for (const Case& c : refused) {
        EXPECT_LT(JackAudioInterface::start_jack(c.rate, c.period), 0) << c.rate << " " << c.period;
        EXPECT_TRUE(childrenNamed("jackd").empty());
    }
    EXPECT_TRUE(log.contains("JackAudioInterface::start_jack() refusing sample rate 12345"));

    EXPECT_FALSE(JackAudioInterface::jack_server_is_running());
    pid_t pid = -1;
    ASSERT_TRUE(retryWhileServersAreTaken([&] { return (pid = JackAudioInterface::start_jack(48000, 128)) > 0; }));
    // Ready on return: no sleep needed before a client opens.
    EXPECT_TRUE(JackAudioInterface::jack_server_is_running());
    stopChild(pid);
    EXPECT_FALSE(name.answers());
}

TEST_F(JackTest, AServerThatEndsAtOnceIsReapedAndReported)
{
    voraJackServer name;
    // A server name jackd cannot make its files for: it exits right after it starts.
    const std::string unusable = "no/such/dir/" + name.name();
    setenv("JACK_DEFAULT_SERVER", unusable.c_str(), 1);
    QtLogCapture log;
    EXPECT_LT(JackAudioInterface::start_jack(48000, 256), 0);
    EXPECT_TRUE(log.contains("JackAudioInterface::start_jack() jackd ended before it answered"));
    EXPECT_TRUE(childrenNamed("jackd").empty()) << "the ended child is reaped, no zombie stays";
    JackAudioInterface audio(1, 256, 48000, "never");
    EXPECT_FALSE(audio.go());
    EXPECT_TRUE(log.contains("JackAudioInterface::start: Couldn't start JACK server"));
    setenv("JACK_DEFAULT_SERVER", name.name().c_str(), 1);
}

TEST_F(JackTest, GoStartsAServerWhenNoneRunsAndChecksItsSettings)
{
    voraJackServer name;
    Periods periods;
    {
        JackAudioInterface audio(2, 256, 48000, "started");
        audio.setAudioCallback(record, &periods);
        ASSERT_TRUE(retryWhileServersAreTaken([&] { return audio.go(); }));
        auto servers = childrenNamed("jackd");
        ASSERT_EQ(servers.size(), 1u);
        // Stopped by its pid whatever the checks below find.
        struct Reaper {
            pid_t pid;
            ~Reaper() { stopChild(pid); }
        } reaper{servers[0].first};
        EXPECT_EQ(servers[0].second, std::string("jackd\0-ddummy\0-r48000\0-p256\0", 28));
        EXPECT_EQ(audio.serverSampleRate(), 48000u);
        ASSERT_TRUE(runEventsUntil([&] { return periods.calls > 10; }, 5000));
        EXPECT_EQ(periods.withInputs, 0) << "no input buffers before setPhysicalInputs";

        // A second interface with other settings finds the server running and refuses it.
        QtLogCapture log;
        JackAudioInterface other(2, 256, 44100, "other");
        EXPECT_FALSE(other.go());
        EXPECT_TRUE(log.contains(runningAt48000));
        EXPECT_EQ(childrenNamed("jackd").size(), 1u) << "no second server";
        EXPECT_TRUE(audio.stop());
        EXPECT_EQ(audio.serverSampleRate(), 0u);
        EXPECT_EQ(childrenNamed("jackd").size(), 1u) << "the server stays when the interface stops";
    }
}

TEST_F(JackTest, AFailingProbeBesideARunningServerStartsNoSecondOne)
{
    voraJackServer server;
    ASSERT_TRUE(server.start(48000, 256)) << server.output();
    // A busy server can fail the probe's open either way: as if none were there (could not
    // connect) or reached but failed. Brief failures are outlasted by the probe's tries; the
    // longer ones make go() start a jackd, which ends at once beside the running server,
    // and go() goes on with the running one. Either way its settings are checked and no
    // second jackd stays.
    struct Case {
        int failures;
        unsigned status;
    } cases[] = {{1, JackFailure | JackServerFailed},
                 {1, JackFailure | JackServerError},
                 {5, JackFailure | JackServerFailed},
                 {12, JackFailure | JackServerError}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.failures << " failures with status 0x" << std::hex << c.status);
        FailingProbe failing(c.failures, c.status);
        QtLogCapture log;
        JackAudioInterface other(2, 256, 44100, "other");
        EXPECT_FALSE(other.go());
        EXPECT_TRUE(log.contains(runningAt48000));
        EXPECT_FALSE(log.contains("JackAudioInterface::start: Couldn't start JACK server"));
        EXPECT_GT(FailingProbe::calls, c.failures);
        auto servers = childrenNamed("jackd");
        ASSERT_EQ(servers.size(), 1u) << "no second server";
        EXPECT_EQ(servers[0].first, server.pid());
    }

    // The running server answers start_jack's poll before its child has ended: that answer
    // is not the child's, and no pid of an ending child is reported.
    QtLogCapture log;
    EXPECT_EQ(JackAudioInterface::start_jack(44100, 256), 0);
    EXPECT_TRUE(log.contains("JackAudioInterface::start_jack() another JACK server answers; using it"));
    auto servers = childrenNamed("jackd");
    ASSERT_EQ(servers.size(), 1u) << "the child is reaped";
    EXPECT_EQ(servers[0].first, server.pid());
}

TEST_F(JackTest, PhysicalInputsAreConnectedOrNothingStays)
{
    voraJackServer server;
    ASSERT_TRUE(server.start(44100, 256, 2)) << server.output();
    QtLogCapture log;
    Periods periods;
    JackAudioInterface audio(2, 256, 44100, "inputs");
    audio.setAudioCallback(record, &periods);
    EXPECT_FALSE(audio.setPhysicalInputs(std::vector<int>{1, 2}.data())) << "no client yet";
    ASSERT_TRUE(audio.go());

    const int missing[2] = {1, 5};
    EXPECT_FALSE(audio.setPhysicalInputs(missing));
    EXPECT_TRUE(log.contains(
        "JackAudioInterface::SetPhysicalInputs ERROR: couldn't connect system:capture_5 to inputs:input_2"));
    EXPECT_EQ(jack_port_by_name(audio.getClient(), "inputs:input_1"), nullptr) << "a failed call leaves no port behind";

    const int both[2] = {1, 2};
    ASSERT_TRUE(audio.setPhysicalInputs(both));
    for (const char* name : {"inputs:input_1", "inputs:input_2"}) {
        jack_port_t* port = jack_port_by_name(audio.getClient(), name);
        ASSERT_NE(port, nullptr) << name;
        const char** sources = jack_port_get_all_connections(audio.getClient(), port);
        ASSERT_NE(sources, nullptr) << name;
        EXPECT_EQ(std::string(sources[0]), std::string("system:capture_") + name[strlen(name) - 1]);
        jack_free(sources);
    }
    ASSERT_TRUE(runEventsUntil([&] { return periods.withInputs > 5; }, 5000));

    JackAudioInterface wide(3, 256, 44100, "wide");
    ASSERT_TRUE(wide.go());
    const int three[3] = {1, 2, 1};
    EXPECT_FALSE(wide.setPhysicalInputs(three)) << "three channels, two capture ports";
    EXPECT_EQ(jack_port_by_name(wide.getClient(), "wide:input_1"), nullptr);

    // An exact name that is taken: the client does not open.
    JackAudioInterface twin(2, 256, 44100, "inputs");
    EXPECT_FALSE(twin.go());
    EXPECT_TRUE(log.contains("JackAudioInterface::start Couldn't open JACK client"));
}

TEST_F(JackTest, PeriodsLongerThanTheBuffersAreCut)
{
    voraJackServer server;
    ASSERT_TRUE(server.start(48000, 128, 2)) << server.output();
    QtLogCapture log;
    Periods periods;
    JackAudioInterface audio(1, 128, 48000, "cut");
    audio.setAudioCallback(record, &periods);
    ASSERT_TRUE(audio.go());
    const int first[1] = {1};
    ASSERT_TRUE(audio.setPhysicalInputs(first));
    ASSERT_TRUE(runEventsUntil([&] { return periods.calls > 5; }, 5000));
    ASSERT_EQ(jack_set_buffer_size(audio.getClient(), 512), 0);
    ASSERT_TRUE(runEventsUntil(
        [&] {
            return log.contains(
                "JackAudioInterface::jack_buffer_size_changed() WARNING: JACK buffer size changed to 512");
        },
        5000));
    int before = periods.calls;
    ASSERT_TRUE(runEventsUntil([&] { return periods.calls > before + 5; }, 5000));
    EXPECT_EQ(periods.largestFrames.load(), 128u);

    // A server that goes away only warns.
    server.stop();
    EXPECT_TRUE(runEventsUntil(
        [&] { return log.contains("JackAudioInterface::jack_shutdown() JACK server shut down..."); }, 5000));
}

TEST(VirtualAudioTest, DeliversPeriodsAtTheSampleClock)
{
    Periods periods;
    VirtualAudioInterface audio(2, 480, 48000);
    audio.setAudioCallback(record, &periods);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(audio.go());
    QThread::msleep(1000);
    EXPECT_TRUE(audio.stop());
    const double seconds = clock.elapsed() / 1000.0;
    // About 100 periods a second; the bound is loose for a loaded machine.
    EXPECT_GT(periods.calls, int(60 * seconds));
    EXPECT_LE(periods.calls, int(100 * seconds) + 2);
    EXPECT_EQ(periods.withInputs, 0);
    EXPECT_EQ(audio.framesDelivered(), int64_t(periods.calls) * 480);
    EXPECT_TRUE(audio.stop());
}
