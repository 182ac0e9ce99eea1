// Start-up of a tesk: block-size rules and their log lines, refused settings, and the
// registration texts the wall manager receives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tesk.h"
#include "teskTestConfig.h"
#include "teskTestPeers.h"
#include "voraMessage.h"

namespace
{
// One row: buffer, protocol, format and configured block sides, then the expected sides. A null
// logLine means that no log line is looked for.
struct blockCase {
    int width, height, protocol, pixFmt, cfgBlockW, cfgBlockH;
    int expectW, expectH;
    const char* logLine;
};
}  // namespace

TEST(teskInit, BlockSizeFollowsBufferProtocolAndFormat)
{
    // The first two rows tile evenly, 4 x 3 squares each. 1920 x 1080 would need 144 squares and
    // 1000 x 1000 only one, so both fall back to a tenth of the width by a fifth of the height.
    // The last two, protocol 1 and a compressed format, keep the configured sides.
    const blockCase cases[] = {
        {640, 480, 0, 5, 64, 64, 160, 160, "BLOCK> using GCD approach: gcd[640, 480]  = 160 -- 12 blocks"},
        {1024, 768, 0, 5, 64, 64, 256, 256, "BLOCK> New block sizes: 256 x 256"},
        {1920, 1080, 0, 5, 64, 64, 192, 216, "BLOCK> using 50 blocks approach"},
        {1000, 1000, 0, 5, 64, 64, 100, 200, "BLOCK> using 50 blocks approach"},
        {640, 480, 1, 5, 64, 32, 64, 32, nullptr},
        {640, 480, 0, 11, 128, 128, 128, 128, nullptr},
    };
    for (const blockCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " protocol " +
                     std::to_string(c.protocol) + " format " + std::to_string(c.pixFmt));
        fakeManager manager;
        ASSERT_EQ(manager.start(), 0);
        teskConfig cfg = makeTestConfig(manager.port(), c.width, c.height);
        cfg.nwProtocol = c.protocol;
        cfg.pixFmt = (voraPixFmt)c.pixFmt;
        cfg.blockWidth = c.cfgBlockW;
        cfg.blockHeight = c.cfgBlockH;
        // Declared after the manager, so each pass destroys the tesk while its manager still
        // exists.
        std::unique_ptr<tesk> t(new tesk());
        testing::internal::CaptureStderr();
        int result = t->init(cfg);
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_EQ(result, 0);
        EXPECT_EQ(t->config.blockWidth, c.expectW);
        EXPECT_EQ(t->config.blockHeight, c.expectH);
        if (c.logLine) {
            EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        }
        if (c.protocol == 1) {
            EXPECT_TRUE(t->config.autoBlockSize);
        }
        if (c.protocol == 0 && c.pixFmt == 5) {
            // The group must have room for one block of 3-byte pixels and 128 bytes: at least
            // 76928 for 160 x 160.
            EXPECT_GE(t->config.groupSize, c.expectW * c.expectH * 3 + 128);
        }
        // A rendering master with a single node waits for no slave, so init itself must have sent
        // the registration.
        peerMessage reg;
        EXPECT_TRUE(manager.waitFor(REG_APP, reg));
    }
}

TEST(teskInit, RefusesSettingsThatCannotStream)
{
    // Each case spoils an otherwise usable configuration through a lambda without captures, which
    // converts to the plain function pointer, and names a part of the log line that must explain
    // the refusal.
    struct refusal {
        const char* what;
        void (*spoil)(teskConfig&);
        const char* logPart;
    };
    const refusal cases[] = {
        {"tiny buffer",
         [](teskConfig& c) {
             // The common divisor of 7 and 200 is 1, which means 1400 blocks and so the fixed
             // split, where 7 / 10 is 0.
             c.renderBufX = 7;
             c.renderBufY = 200;
         },
         "block side of 0"},
        {"empty buffer",
         [](teskConfig& c) {
             // An empty buffer skips the block calculation and is refused because this instance
             // renders.
             c.renderBufX = 0;
             c.renderBufY = 0;
         },
         "not usable"},
        {"empty image part", [](teskConfig& c) { c.imageMap.right = c.imageMap.left; }, "empty part"},
        {"name with a blank", [](teskConfig& c) { snprintf(c.appName, sizeof(c.appName), "my viewer"); }, "one word"},
        {"empty name", [](teskConfig& c) { c.appName[0] = '\0'; }, "one word"},
        {"stream address with a blank", [](teskConfig& c) { snprintf(c.streamIP, sizeof(c.streamIP), "a b"); },
         "one word"},
        {"neither renders nor is master",
         [](teskConfig& c) {
             // The fields and the block size still pass here, so the refusal comes from the check
             // of the two flags.
             c.rendering = false;
             c.master = false;
         },
         "incorrect configuration in rendering/master option"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // Port 1 never answers: a refusal must come before any connection attempt.
        teskConfig cfg = makeTestConfig(1, 640, 480);
        c.spoil(cfg);
        tesk t;
        testing::internal::CaptureStderr();
        EXPECT_EQ(t.init(cfg), -1);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.logPart), std::string::npos) << log;
        // A refused tesk can still be called: it reports not ready, swaps with -1 and has no
        // buffer.
        EXPECT_FALSE(t.isReady());
        EXPECT_EQ(t.swapBuffer(1), -1);
        EXPECT_EQ(t.getBuffer(), nullptr);
    }
}

// Compares the registration word by word with fields set to distinct values, so a swapped or
// shifted field shows up.
TEST(teskInit, RegistrationTextCarriesFourteenFieldsAndTheExtraText)
{
    fakeManager manager;
    ASSERT_EQ(manager.start(), 0);
    teskConfig cfg = makeTestConfig(manager.port(), 1024, 768, "viewer");
    // 1024 * 768 * 3 * 8 * 30 is 566231040 bits per second, hence the 566 expected as the sixth
    // field.
    cfg.frameRate = 30;
    cfg.winX = 12;
    cfg.winY = 34;
    // The missing width alone makes both window sides 500.
    cfg.winWidth = -1;
    cfg.appID = 3;
    snprintf(cfg.launcherID, sizeof(cfg.launcherID), "L7");
    tesk t;
    ASSERT_EQ(t.init(cfg), 0);
    peerMessage reg;
    ASSERT_TRUE(manager.waitFor(REG_APP, reg));
    std::vector<std::string> field = reg.words();
    const std::vector<std::string> expected = {"viewer", "12",  "34", "500", "500", "566", "127.0.0.1",
                                               "1024",   "768", "0",  "0",   "30",  "3",   "L7"};
    EXPECT_EQ(field, expected);
    // The text sent by init carries the (empty) extra text after one more blank.
    ASSERT_FALSE(reg.text.empty());
    EXPECT_EQ(reg.text.back(), ' ');
}

// With the bridge on, init connects to the bridge's address, and the wall manager's address only
// travels inside the text.
TEST(teskInit, BridgeRegistrationCountsBlocks)
{
    fakeManager bridge;
    ASSERT_EQ(bridge.start(), 0);
    teskConfig cfg = makeTestConfig(0, 640, 480, "viewer");
    cfg.bridgeOn = true;
    snprintf(cfg.bridgeIP, sizeof(cfg.bridgeIP), "127.0.0.1");
    cfg.bridgePort = bridge.port();
    // Never contacted in this test; it has to reappear unchanged as fields 6 and 7.
    snprintf(cfg.fsIP, sizeof(cfg.fsIP), "10.0.0.9");
    cfg.fsPort = 20001;
    tesk t;
    ASSERT_EQ(t.init(cfg), 0);
    peerMessage reg;
    ASSERT_TRUE(bridge.waitFor(BRIDGE_REG_APP, reg));
    // 640 x 480 over TCP gives 160 x 160 blocks: 4 x 3 of them.
    std::vector<std::string> field = reg.words();
    // The bridge's text has 12 fields, without bandwidth, frame rate, application id or launcher
    // id.
    ASSERT_EQ(field.size(), 12u);
    EXPECT_EQ(field[0], "viewer");
    EXPECT_EQ(field[6], "10.0.0.9");
    EXPECT_EQ(field[7], "20001");
    EXPECT_EQ(field[8], "640");
    EXPECT_EQ(field[9], "480");
    EXPECT_EQ(field[10], "12");
}
