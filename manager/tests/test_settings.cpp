// The manager's settings reader: the orvath line, case-sensitive keys, suffixed sizes,
// required keys and range checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "orvath.h"

namespace
{

// Construction does the whole read: it runs one settings text through readSettings and keeps the
// manager, the return value and what was logged, so that a test can compare all three afterwards.
struct Read {
    orvath mgr;
    int result;
    std::string log;
    explicit Read(const std::string& text)
    {
        // The stream reads text's own bytes, so text has to live until fclose; a temporary from
        // the caller does, since it lasts through the constructor. Mode "r" never writes through
        // the cast.
        FILE* f = fmemopen((void*)text.data(), text.size(), "r");
        // gtest allows one stderr capture at a time, so it is ended before the constructor returns
        // and the next Read can begin its own.
        testing::internal::CaptureStderr();
        result = mgr.readSettings(f);
        log = testing::internal::GetCapturedStderr();
        fclose(f);
    }
};

// The leading space keeps the first key apart from the text it is appended to, otherwise
// "systemPort 20002" would run on as 20002uiPort. systemPort and the orvath line are left to each
// test.
const std::string kRequired = " uiPort 20003 tileConfiguration tiles.conf\n";

}  // namespace

TEST(Settings, OrvathLineCanHandOverTheSystemPortKey)
{
    // systemPort stands where a second address could be, yet it must still be read as a key.
    // uiAddress then falls back to the first address.
    Read r("orvath wall 10.0.0.1 systemPort 20002" + kRequired);
    ASSERT_EQ(r.result, 0) << r.log;
    EXPECT_EQ(r.mgr.name, "wall");
    EXPECT_EQ(r.mgr.address, "10.0.0.1");
    EXPECT_EQ(r.mgr.uiAddress, "10.0.0.1");
    EXPECT_EQ(r.mgr.systemPort, 20002);
    EXPECT_EQ(r.mgr.uiPort, 20003);

    Read third("orvath wall 10.0.0.1 10.0.0.9 systemPort 20002" + kRequired);
    ASSERT_EQ(third.result, 0) << third.log;
    EXPECT_EQ(third.mgr.uiAddress, "10.0.0.9");
}

TEST(Settings, OrvathLineSwallowsAFollowingUiPortKey)
{
    // The word uiPort becomes the second address and its number is skipped.
    Read r("orvath wall 10.0.0.1 uiPort 20003 systemPort 20002 tileConfiguration t\n");
    EXPECT_EQ(r.mgr.uiAddress, "uiPort");
    // The key was used up as an address, so the check for required keys finds no uiPort although
    // the word is in the text.
    EXPECT_EQ(r.result, -1);
    EXPECT_NE(r.log.find("orvath::readSettings : uiPort is missing from the settings"), std::string::npos);
}

TEST(Settings, ValuesAsWritten)
{
    Read r("orvath wall 10.0.0.1 10.0.0.1 systemPort 1 SystemPort 5 globalSync No rcvNwBufSize 8m sendNwBufSize 64k "
           "MTU 1500 "
           "winStep 3 winStep 4 NRM 2 audio true conManager cm.example 7000 fullScreen 0 syncLevel -1" +
           kRequired);
    ASSERT_EQ(r.result, 0) << r.log;
    EXPECT_EQ(r.mgr.systemPort, 1);  // SystemPort and its value are skipped
    EXPECT_FALSE(r.mgr.globalSync);
    // The suffixes count in 1024s: 8m is 8 * 1024 * 1024 = 8388608 and 64k is 64 * 1024 = 65536.
    EXPECT_EQ(r.mgr.nwCfg.rcvBufSize, 8388608);
    EXPECT_EQ(r.mgr.nwCfg.sendBufSize, 65536);
    EXPECT_EQ(r.mgr.nwCfg.mtu, 1500);
    // winStep is given as 3 and then as 4; the later value wins.
    EXPECT_EQ(r.mgr.winStep, 4);
    EXPECT_TRUE(r.mgr.NRM);
    EXPECT_TRUE(r.mgr.audio);
    EXPECT_TRUE(r.mgr.conManagerOn);
    EXPECT_EQ(r.mgr.conManagerIP, "cm.example");
    EXPECT_EQ(r.mgr.conManagerPort, 7000);
    EXPECT_EQ(r.mgr.fullScreen, 0);
    EXPECT_EQ(r.mgr.syncLevel, -1);
    EXPECT_EQ(r.mgr.tileConfiguration, "tiles.conf");

    // globalSync goes off for "no" in either letter case, but "off" leaves it on.
    struct Case {
        const char* value;
        bool on;
    } syncs[] = {{"no", false}, {"NO", false}, {"off", true}, {"YES", true}};
    for (const Case& c : syncs) {
        Read s(std::string("orvath wall 10.0.0.1 10.0.0.1 systemPort 1 globalSync ") + c.value + kRequired);
        EXPECT_EQ(s.mgr.globalSync, c.on) << c.value;
    }
}

TEST(Settings, MissingRequiredKeysAndBadNumbersRefuseTheSettings)
{
    // A text without an orvath line is refused for that alone, as the row with all three other
    // keys shows, so the log is what ties a refusal to its row. 4096m is 4096 * 1048576 =
    // 4294967296, one more than 32 bits can hold.
    struct Case {
        const char* text;
        const char* log;
    } cases[] = {
        {"uiPort 2 tileConfiguration t", "systemPort is missing from the settings"},
        {"systemPort 1 tileConfiguration t", "uiPort is missing from the settings"},
        {"systemPort 1 uiPort 2", "tileConfiguration is missing from the settings"},
        {"systemPort 0 uiPort 2 tileConfiguration t", "systemPort [0] is not a number in 1..65535"},
        {"systemPort 70000 uiPort 2 tileConfiguration t", "systemPort [70000] is not a number"},
        {"systemPort x uiPort 2 tileConfiguration t", "systemPort [x] is not a number"},
        {"systemPort 1 uiPort 2 tileConfiguration t MTU 9k", "MTU [9k] is not a number"},
        {"systemPort 1 uiPort 2 tileConfiguration t MTU 9", "MTU [9] is not a number in 576..65535"},
        {"systemPort 1 uiPort 2 tileConfiguration t rcvNwBufSize 12x", "rcvNwBufSize [12x] is not a size"},
        {"systemPort 1 uiPort 2 tileConfiguration t rcvNwBufSize 4096m", "rcvNwBufSize [4096m] is not a size"},
        {"systemPort 1 uiPort 2 tileConfiguration t fullScreen 3", "fullScreen [3] is not a number in 0..2"},
        {"systemPort 1 uiPort 2 tileConfiguration t syncLevel 4", "syncLevel [4] is not a number"},
        {"systemPort 1 uiPort 2 tileConfiguration t receiverBufSize 4096", "receiverBufSize [4096]"},
        {"systemPort 1 uiPort 2 tileConfiguration t conManager host", "conManager needs a host and a port"},
        {"systemPort 1 uiPort 2 tileConfiguration t", "orvath (the manager's name and address) is missing"},
        {"orvath w h systemPort 7 uiPort 7 tileConfiguration t", "uiPort [7] is the same as systemPort"},
        {"orvath w h systemPort 46001x uiPort 2 tileConfiguration t", "systemPort [46001x] is not a number"},
        {"orvath w h systemPort 1 uiPort 2 tileConfiguration t conManager host 7000x", "conManager needs a host"},
    };
    for (const Case& c : cases) {
        Read r(c.text);
        EXPECT_EQ(r.result, -1) << c.text;
        EXPECT_NE(r.log.find(std::string("orvath::readSettings : ") + c.log), std::string::npos)
            << c.text << " logged " << r.log;
    }
}
