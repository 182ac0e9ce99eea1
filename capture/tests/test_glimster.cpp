// The glimster program against the test capture card: usage and refusals, the raw files of
// a capture, the ways a capture ends, and the input connection set once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "voraChildProcess.h"
#include "voraTempDir.h"

namespace
{
// Runs the built glimster as a child process against a scripted test card and judges it from
// outside. glimsterRun gives each run its own directory and passes the card library, its script
// and its log through the environment. After the child has exited, the tests compare its status,
// its error output, the raw files and the log of calls the card received. Several of them also
// look for "references outstanding 0" in that log, which shows that what glimster took from the
// card was given back.
const int kWait = 15000;

// dir is declared before proc and so destroyed after it: the directory outlives the object that
// handles the child running in it.
struct glimsterRun {
    voraTempDir dir;
    voraChildProcess proc;
    std::string log() const { return dir.path("card.log"); }

    // Starts glimster with args and the test card scripted by script (defaults when empty).
    void start(const std::vector<std::string>& args, const std::string& script = "", std::vector<std::string> env = {})
    {
        // env is taken by value, so these additions stay out of the caller's list.
        env.push_back("VORA_CAPTURE_LIBRARY=" + voraBuildPath("lib/libvora_fake_capture_card.so"));
        env.push_back("VORA_FAKE_CARD_LOG=" + log());
        if (!script.empty())
            env.push_back("VORA_FAKE_CARD=" + dir.write("card.script", script));
        env.push_back("VORA_DIRECTORY=" + dir.path());
        // The child's working directory is dir, so relative names such as "video.raw" land there.
        // A failed ASSERT leaves only this function, not the test that called it.
        ASSERT_EQ(proc.start(voraBuildPath("bin/glimster"), args, env, dir.path()), 0);
    }
    std::string callLog() const
    {
        // The log is read afresh on each call. If it can't be opened the text is empty, so a
        // search for an expected line fails instead of passing.
        std::ifstream in(log());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    int count(const std::string& word) const
    {
        std::string text = callLog();
        int n = 0;
        // Counts the word wherever it occurs, also inside longer words or lines: "SetInt" matches
        // "SetInt 1 2" as well.
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            n++;
        return n;
    }
};

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Glimster, WithoutAModeListsDevicesAndModes)
{
    glimsterRun run;
    run.start({});
    // A missing mode ends with status 0, unlike the refused values in the next test.
    EXPECT_EQ(run.proc.waitExit(kWait), 0);
    std::string err = run.proc.stderrText();
    EXPECT_NE(err.find("No video mode specified\n"), std::string::npos);
    EXPECT_NE(err.find("Usage: glimster -d <card id> -m <mode id> [OPTIONS]"), std::string::npos);
    EXPECT_NE(err.find("\t device 0 [Fake Capture Card]\n"), std::string::npos);
    // The number is padded to two places and the name to twenty, as writeGlimsterUsage formats
    // them, so a change of its format string breaks this line.
    EXPECT_NE(err.find("         2:  Test 320x240         \t 320 x 240 \t 25 FPS\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" Input mode detection supported ?         Yes\n"), std::string::npos);
    EXPECT_NE(err.find("1: SDI, 2: HDMI, "), std::string::npos);
    EXPECT_NE(run.callLog().find("references outstanding 0"), std::string::npos) << run.callLog();
}

TEST(Glimster, RefusalsAndTheirStatus)
{
    struct {
        std::vector<std::string> args;
        std::string message;
        int status;
        // False where the option parser refuses a value, since glimster then ends before it asks
        // for a device. -h is true because the usage text lists the devices.
        bool cardTouched;
    } cases[] = {
        {{"-m", "0", "-c", "4"}, "Invalid argument: Audio Channels must be either 2, 8 or 16\n", 1, false},
        {{"-m", "0", "-s", "24"}, "Invalid argument: Audio Sample Depth must be either 16 bits or 32 bits\n", 1, false},
        {{"-m", "0", "-t", "ltc"}, "Invalid argument: Timecode format \"ltc\" is invalid\n", 1, false},
        {{"-m", "9"}, "Invalid mode 9 specified\n", 1, true},
        {{"-m", "0", "-d", "3"}, "No DeckLink PCI cards found.\n", 1, true},
        {{"-m", "1", "-3", "-m", "0"}, "The display mode PAL is not supported with 3D\n", 1, true},
        {{"-m", "0", "-f", "/nonexistent/dir/video.raw"},
         "Could not open video output file \"/nonexistent/dir/video.raw\"\n",
         1,
         true},
        {{"-m", "0", "-i", "4"}, "Cannot set the input to [4]\n", 1, true},
        {{"-h"}, "Usage: glimster", 0, true},
    };
    for (const auto& c : cases) {
        glimsterRun run;
        run.start(c.args);
        EXPECT_EQ(run.proc.waitExit(kWait), c.status) << c.message;
        EXPECT_NE(run.proc.stderrText().find(c.message), std::string::npos) << run.proc.stderrText();
        // Compares both ways: a refusal by the parser must leave no device request in the log, and
        // the others must leave at least one.
        EXPECT_EQ(run.count("Next device") > 0, c.cardTouched) << c.message << run.callLog();
        EXPECT_NE(run.callLog().find("references outstanding 0"), std::string::npos) << c.message << run.callLog();
    }
}

TEST(Glimster, WithoutTheCardLibraryNamesTheDrivers)
{
    voraTempDir dir;
    voraChildProcess proc;
    // Started without glimsterRun, whose start would name the test card library. The path lies in
    // a fresh directory where no such file exists.
    ASSERT_EQ(proc.start(voraBuildPath("bin/glimster"), {"-m", "0"}, {"VORA_CAPTURE_LIBRARY=" + dir.path("none.so")}),
              0);
    EXPECT_EQ(proc.waitExit(kWait), 1);
    EXPECT_NE(proc.stderrText().find("This application requires the DeckLink drivers installed.\n"), std::string::npos);
}

TEST(Glimster, WritesRawVideoAndAudioAndStopsAtTheFrameLimit)
{
    glimsterRun run;
    // Rows padded by 16 bytes: raw files keep the card's rows as they come.
    run.start({"-m", "2", "-n", "10", "-c", "2", "-s", "32", "-i", "2", "-f", "video.raw", "-a", "audio.raw"},
              "frames 0\nrealtime 1\nrowpad 16\nnosignal 3\n");
    EXPECT_EQ(run.proc.waitExit(kWait), 0) << run.proc.stderrText();
    std::string err = run.proc.stderrText();
    EXPECT_NE(err.find("Selecting mode: Test 320x240\n"), std::string::npos);
    EXPECT_NE(err.find("Input set to: 2\n"), std::string::npos);
    EXPECT_NE(err.find("Frame received (#3) - No input signal detected\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Stopping Capture\n"), std::string::npos);
    // The connection is set once, with the integer setter.
    EXPECT_EQ(run.count("SetInt 1 2"), 1) << run.callLog();
    EXPECT_EQ(run.count("SetInt"), 1);
    std::string video = fileBytes(run.dir.path("video.raw"));
    // 320 pixels of 2 bytes plus 16 bytes of padding make 656 bytes a row, and 240 rows make
    // 157440 bytes a frame.
    const size_t frameBytes = (320 * 2 + 16) * 240;
    ASSERT_EQ(video.size() % frameBytes, 0u);
    size_t frames = video.size() / frameBytes;
    EXPECT_GE(frames, 9u);  // ten frames, less the one without signal
    uint32_t first = 0, second = 0;
    // The card's frames begin with their number in the first four bytes, so reading 0 and then 1
    // shows that the order is kept and that frames start at multiples of frameBytes.
    memcpy(&first, video.data(), 4);
    memcpy(&second, video.data() + frameBytes, 4);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    std::string audio = fileBytes(run.dir.path("audio.raw"));
    ASSERT_GE(audio.size(), 1920u * 8 * 9);  // 48000 / 25 frames a video frame, 2 x 4 bytes
    // 2000 audio frames reach past the 1920 that belong to one video frame, so the join between
    // the first two is compared as well.
    for (size_t i = 0; i < 2000; i++) {
        int32_t left = 0, right = 0;
        memcpy(&left, audio.data() + i * 8, 4);
        memcpy(&right, audio.data() + i * 8 + 4, 4);
        // The expected ramp is i * 256 on the left and one more on the right, so a lost, repeated
        // or swapped sample shows at its index.
        ASSERT_EQ(left, (int32_t)(i * 256)) << i;
        ASSERT_EQ(right, (int32_t)(i * 256 + 1)) << i;
    }
    EXPECT_NE(run.callLog().find("references outstanding 0"), std::string::npos) << run.callLog();
}

TEST(Glimster, NoInputOptionLeavesTheConnectionAlone)
{
    glimsterRun run;
    run.start({"-m", "2", "-n", "2"}, "realtime 0\n");
    EXPECT_EQ(run.proc.waitExit(kWait), 0);
    EXPECT_EQ(run.count("SetInt"), 0) << run.callLog();
    EXPECT_NE(run.proc.stderrText().find("Before Input configured for SDI\n"), std::string::npos);
}

TEST(Glimster, ASignalStopsTheCaptureCleanly)
{
    glimsterRun run;
    run.start({"-m", "2"});
    // Both messages are awaited before the signal, and the pause after them lets the capture run
    // for a while, so that SIGINT meets a capture under way.
    ASSERT_TRUE(run.proc.waitForStderr("Selecting mode:", kWait));
    ASSERT_TRUE(run.proc.waitForStderr("Flicker removal set : 1", kWait));
    usleep(300000);
    kill(run.proc.pid(), SIGINT);
    // Status 0 together with the message for signal 2 shows that glimster handled SIGINT and ended
    // by itself instead of being killed by it.
    EXPECT_EQ(run.proc.waitExit(kWait), 0);
    std::string err = run.proc.stderrText();
    EXPECT_NE(err.find("Caught signal [2]\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Stopping Capture\n"), std::string::npos);
    EXPECT_EQ(run.count("StopStreams"), 1);
    EXPECT_NE(run.callLog().find("references outstanding 0"), std::string::npos) << run.callLog();
}
}  // namespace
