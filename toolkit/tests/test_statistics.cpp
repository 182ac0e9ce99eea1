// The traffic statistics and the statistics record: the window algorithms against figures
// worked by hand, the record's fields and their order, and where the record goes.
#include "ZORBELnet_perfMonitor_c.h"
#include "ZORBELnet_socketbase_c.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Base = ZORBELnet_socketbase_c;
using Monitor = ZORBELnet_perfMonitor_c;

// A bandwidth or a delay needs the time between two receives, so the first call only moves the
// totals and the second gives the first sample. With one sample, average, minimum and maximum all
// equal it, and the deviation is 0.
TEST(Statistics, FirstAndSecondReceive)
{
    Base stats;
    stats.incrementDataRead(100);
    EXPECT_EQ(stats.getTotalDataRead(), 100u);
    EXPECT_EQ(stats.getPacketsRead(), 1);
    EXPECT_EQ(stats.getSTABandwidth(), 0.0) << "the first receive adds no window sample";
    EXPECT_EQ(stats.getAverageInterMesgDelay(), 0.0);

    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stats.incrementDataRead(200);
    EXPECT_EQ(stats.getTotalDataRead(), 300u);
    EXPECT_EQ(stats.getPacketsRead(), 2);
    EXPECT_GT(stats.getInstantReceiveBandwidth(), 0.0);
    EXPECT_DOUBLE_EQ(stats.getSTABandwidth(), stats.getInstantReceiveBandwidth());
    EXPECT_DOUBLE_EQ(stats.getBurstiness(), 0.0);
    // Delays are in seconds. The bound is 4 ms although the sleep was 5, which leaves room for
    // clock rounding.
    EXPECT_GT(stats.getInstantInterMesgDelay(), 0.004);
    EXPECT_DOUBLE_EQ(stats.getAverageInterMesgDelay(), stats.getInstantInterMesgDelay());
    EXPECT_DOUBLE_EQ(stats.getMinInterMesgDelay(), stats.getInstantInterMesgDelay());
    EXPECT_DOUBLE_EQ(stats.getMaxInterMesgDelay(), stats.getInstantInterMesgDelay());
}

// The test collects the samples as they are made and works out the figures again from its own
// list. 150 receives give 149 samples; the window is the last 100 of them, indices 49 to 148,
// while the average delay covers all 149.
TEST(Statistics, ReceiveWindowHoldsTheLastHundredBandwidths)
{
    Base stats;
    std::vector<double> seen;
    double delaySum = 0;
    for (int i = 0; i < 150; i++) {
        // A pause on every tenth turn makes some intervals much longer than others, so the
        // bandwidths spread and the burstiness has something to measure.
        if (i % 10 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        // Sizes grow from 1000 to 6513 bytes, so a window that dropped the wrong samples would
        // give another mean.
        stats.incrementDataRead(1000 + 37 * (unsigned long)i);
        if (i > 0) {
            seen.push_back(std::fabs(stats.getInstantReceiveBandwidth()));
            delaySum += stats.getInstantInterMesgDelay();
        }
    }
    ASSERT_EQ(seen.size(), 149u);
    double mean = 0;
    for (size_t i = seen.size() - 100; i < seen.size(); i++)
        mean += seen[i];
    mean /= 100;
    // Burstiness is the mean absolute distance from the window's mean, not a standard deviation.
    double deviation = 0;
    for (size_t i = seen.size() - 100; i < seen.size(); i++)
        deviation += std::fabs(seen[i] - mean);
    deviation /= 100;
    // The tolerance scales with the mean because the bandwidths depend on the machine's speed; it
    // only has to absorb floating-point rounding.
    EXPECT_NEAR(stats.getSTABandwidth(), mean, 1e-6 * mean);
    EXPECT_NEAR(stats.getBurstiness(), deviation, 1e-6 * mean);
    EXPECT_NEAR(stats.getAverageInterMesgDelay(), delaySum / 149, 1e-9);
    EXPECT_EQ(stats.getPacketsRead(), 150);
}

// Averages and jitter work on magnitudes, while minimum, maximum and the instant value keep the
// sign. For -2 and 4 the mean is (2 + 4) / 2 = 3, both samples lie 1 away from it, and the minimum
// is still -2.
TEST(Statistics, LatencyFigures)
{
    struct Case {
        std::vector<double> samples;
        double sta, jitter, average, min, max;
    } cases[] = {
        {{2, 4}, 3, 1, 3, 2, 4},
        {{-2, 4}, 3, 1, 3, -2, 4},
        {{-3, -5}, 4, 1, 4, -5, -3},
        {{7}, 7, 0, 7, 7, 7},
    };
    for (const Case& k : cases) {
        // The figures build up over an object's life, so each row needs a new one.
        Base stats;
        for (double s : k.samples)
            stats.setInstantLatency(s);
        EXPECT_DOUBLE_EQ(stats.getSTALatency(), k.sta);
        EXPECT_DOUBLE_EQ(stats.getJitter(), k.jitter);
        EXPECT_DOUBLE_EQ(stats.getAverageLatency(), k.average);
        EXPECT_DOUBLE_EQ(stats.getMinLatency(), k.min);
        EXPECT_DOUBLE_EQ(stats.getMaxLatency(), k.max);
        EXPECT_DOUBLE_EQ(stats.getInstantLatency(), k.samples.back());
    }

    // 1..150: the window holds 51..150, the average covers all samples.
    Base stats;
    for (int i = 1; i <= 150; i++)
        stats.setInstantLatency(i);
    // The mean of 51..150 is 100.5. The distances from it run from 0.5 to 49.5 on either side and
    // average 25, and the mean of 1..150 is 75.5.
    EXPECT_DOUBLE_EQ(stats.getSTALatency(), 100.5);
    EXPECT_DOUBLE_EQ(stats.getJitter(), 25);
    EXPECT_DOUBLE_EQ(stats.getAverageLatency(), 75.5);
}

TEST(Statistics, SendCounters)
{
    Base stats;
    stats.incrementDataSent(10);
    // Puts a measurable time between the two sends, so the bandwidths have an interval to divide
    // by.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stats.incrementDataSent(30);
    EXPECT_EQ(stats.getTotalDataSent(), 40u);
    EXPECT_EQ(stats.getPacketsSent(), 2);
    EXPECT_GT(stats.getInstantSendBandwidth(), 0.0);
    EXPECT_GT(stats.getAverageSendBandwidth(), 0.0);
    // A division by a zero interval would show up here as infinity or NaN, and infinity would pass
    // the check above.
    EXPECT_TRUE(std::isfinite(stats.getAverageSendBandwidth()));
}

// Splits a record into its keys and values.
static std::vector<std::pair<std::string, std::string>> fields(const std::string& record)
{
    // Words are cut at white space and split at their first '=', so this works only for records
    // whose values hold no spaces. A word without '=' becomes a key with an empty value.
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(record);
    std::string word;
    while (in >> word) {
        size_t eq = word.find('=');
        out.emplace_back(word.substr(0, eq), eq == std::string::npos ? "" : word.substr(eq + 1));
    }
    return out;
}

TEST(PerfMonitor, RecordFieldsInOrderWithWideTotals)
{
    Monitor monitor;
    monitor.setIPs("10.1.2.3", "10.4.5.6");
    monitor.setIPs(nullptr, "10.4.5.7");
    monitor.setPorts(4000, 5000);
    // Both totals are above 4294967295, so a counter or print format of 32 bits would show a
    // different number.
    monitor.incrementDataRead(5000000000UL);
    monitor.incrementDataSent(6000000000UL);
    monitor.updateStats("tiles", nullptr);
    auto got = fields(monitor.getRecord());
    const char* keys[] = {"TIME",       "SELF_IP",      "REMOTE_IP",   "SELF_PORT", "REMOTE_PORT", "STREAM_INFO",
                          "COMMENT",    "MIN_LAT",      "AVG_LAT",     "MAX_LAT",   "INST_LAT",    "STAL",
                          "JITTER",     "MIN_IMD",      "AVG_IMD",     "MAX_IMD",   "INST_IMD",    "AVG_RBW",
                          "INST_RBW",   "AVG_SBW",      "INST_SBW",    "STAB",      "BURSTINESS",  "TOTAL_READ",
                          "TOTAL_SENT", "PACKETS_READ", "PACKETS_SENT"};
    // This has to stop the test on a mismatch, because the loop below indexes keys by the record's
    // own field count.
    ASSERT_EQ(got.size(), sizeof(keys) / sizeof(keys[0]));
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i].first, keys[i]);
    EXPECT_EQ(got[1].second, "10.1.2.3");
    EXPECT_EQ(got[2].second, "10.4.5.7");
    EXPECT_EQ(got[3].second, "4000");
    EXPECT_EQ(got[4].second, "5000");
    EXPECT_EQ(got[5].second, "tiles");
    // A null comment is printed as the word NULL, which keeps the field from being empty.
    EXPECT_EQ(got[6].second, "NULL");
    // No latency was set, and the minimum then reads as zero rather than as some large starting
    // value.
    EXPECT_EQ(got[7].second, "0.000000");
    EXPECT_EQ(got[23].second, "5000000000") << "64-bit totals print whole";
    EXPECT_EQ(got[24].second, "6000000000");
    EXPECT_EQ(got[25].second, "1");
    EXPECT_EQ(got[26].second, "1");
}

TEST(PerfMonitor, LongRecordIsCut)
{
    Monitor monitor;
    // The info text alone is longer than the record can be. The cut leaves 1023 characters, which
    // with the closing zero make 1024 bytes.
    std::string info(2000, 'x');
    monitor.updateStats(info.c_str(), "c");
    EXPECT_EQ(std::string(monitor.getRecord()).size(), 1023u);
}

TEST(PerfMonitor, LogShowAndSendWithoutDaemon)
{
    Monitor monitor;
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(monitor.logStats("a", "b", file), Monitor::OK);
    // 4096 bytes are more than the longest record and its newline, so one fread gets the whole
    // file. The rewind is required between writing and reading the same stream.
    std::string logged(4096, '\0');
    rewind(file);
    logged.resize(fread(&logged[0], 1, logged.size(), file));
    fclose(file);
    EXPECT_EQ(logged, std::string(monitor.getRecord()) + "\n");

    testing::internal::CaptureStdout();
    EXPECT_EQ(monitor.logStats("a", "b", nullptr), Monitor::FAILED);
    // No initSendStats has succeeded on this monitor, so there is no client to send with. The
    // refusal is a message and FAILED, and the monitor can still be used afterwards.
    EXPECT_EQ(monitor.sendStats("a", "b"), Monitor::FAILED);
    EXPECT_EQ(monitor.initSendStats(nullptr, 1), Monitor::FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "File pointer must be given to use logStats.\n"
              "PerfDaemonClient is not initialized. No data will be sent to perf_daemon\n"
              "Invalid ip address for perf_daemon is given. Please verify the address again.\n");

    testing::internal::CaptureStdout();
    int printed = monitor.showStats("a", "b");
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown, "\n" + std::string(monitor.getRecord()) + "\n");
    // The return value counts the characters printed, including the newline before the record and
    // the one after it.
    EXPECT_EQ(printed, (int)shown.size());
}

// Copying and assigning carry over the addresses but not the totals or the record text. The copy's
// record is empty until its own updateStats, which is why that call comes before the fields are
// read.
TEST(PerfMonitor, CopyKeepsAddressesAndStartsFresh)
{
    Monitor monitor;
    monitor.setIPs("1.2.3.4", "5.6.7.8");
    monitor.setPorts(10, 20);
    monitor.incrementDataRead(99);
    monitor.updateStats("x", "y");
    Monitor copy(monitor);
    EXPECT_EQ(copy.getTotalDataRead(), 0u);
    EXPECT_STREQ(copy.getRecord(), "");
    copy.updateStats(nullptr, nullptr);
    auto got = fields(copy.getRecord());
    EXPECT_EQ(got[1].second, "1.2.3.4");
    EXPECT_EQ(got[2].second, "5.6.7.8");

    Monitor assigned;
    // Gives the target a total of its own, to show that assignment clears what was there instead
    // of keeping it.
    assigned.incrementDataSent(5);
    assigned = monitor;
    EXPECT_EQ(assigned.getTotalDataSent(), 0u);
    assigned.updateStats(nullptr, nullptr);
    EXPECT_EQ(fields(assigned.getRecord())[1].second, "1.2.3.4");
}
