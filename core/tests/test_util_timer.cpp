// The stopwatch: paused time is not counted, restart starts anew; and the log line format.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include "voraTimer.h"
#include "voraUtil.h"

// Runs voraTimer through pause, resume and reset with real sleeps, then checks the text that
// printLog and printLogNL write. A sleep may overrun, so readings that include one are held to
// lower bounds, while two readings of a paused timer must be exactly equal. The log test points
// the stderr of the whole process at a temporary file and must put it back before its first check
// on the text.
TEST(VoraTimer, PausedTimeIsNotCounted)
{
    voraTimer timer;
    timer.pausedReset();
    EXPECT_EQ(timer.getTimeUS(), 0.0);
    vora::usleep(5000);
    EXPECT_EQ(timer.getTimeUS(), 0.0);

    timer.resume();
    vora::usleep(20000);
    timer.pause();
    double frozen = timer.getTimeUS();
    EXPECT_GE(frozen, 20000.0);
    vora::usleep(20000);
    EXPECT_EQ(timer.getTimeUS(), frozen);
    timer.pause();  // pausing twice adds nothing
    EXPECT_EQ(timer.getTimeUS(), frozen);

    timer.resume();
    vora::usleep(10000);
    // With true the call returns the time so far and counting begins anew, so the next reading is
    // smaller although the timer still runs.
    double running = timer.getTimeUS(true);
    EXPECT_GE(running, frozen + 10000.0);
    EXPECT_LT(timer.getTimeUS(), running);
    EXPECT_FALSE(timer.paused);
    EXPECT_NEAR(timer.getTimeSec() * 1e6, timer.getTimeUS(), 1000.0);

    timer.reset();
    EXPECT_EQ(timer.accumulated, 0.0);
    EXPECT_FALSE(timer.paused);
}

TEST(VoraLog, LineFormatsAndCutsLongTexts)
{
    vora::initUtil();
    FILE* capture = tmpfile();
    ASSERT_NE(capture, nullptr);
    fflush(stderr);
    int saved = dup(fileno(stderr));
    dup2(fileno(capture), fileno(stderr));
    vora::printLog("hello %d", 42);
    vora::printLogNL("part");
    std::string longText(5000, 'q');
    vora::printLog("%s", longText.c_str());
    // Text still buffered when the descriptor is switched back would go to the real stderr and be
    // missing from the capture.
    fflush(stderr);
    dup2(saved, fileno(stderr));
    close(saved);

    rewind(capture);
    std::string all;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), capture)) > 0)
        all.append(chunk, n);
    fclose(capture);
    std::smatch match;
    // "part" ends in " -- " without a newline, so the stamp of the third line follows on the same
    // line.
    ASSERT_TRUE(std::regex_search(all, match, std::regex(R"(^\[ *\d+\.\d{3}\] hello 42\n\[ *\d+\.\d{3}\] part -- \[)")))
        << all.substr(0, 80);
    size_t lastOpen = all.rfind('[');
    // The long text holds no bracket, so the last "[" opens the third stamp. After it, 2047 of the
    // 5000 characters and the newline remain.
    std::string last = all.substr(all.find("] ", lastOpen) + 2);
    EXPECT_EQ(last, std::string(2047, 'q') + "\n");
}
