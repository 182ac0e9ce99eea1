// Application settings files read by teskConfig::init from a temporary HOME: every
// keyword with its value forms, the search order, and refused values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "teskConfig.h"
#include "voraTempDir.h"

namespace
{

// Runs teskConfig::init on real files below a throwaway home directory, so the user's own settings
// stay out of the results. SetUp builds the directory tree before each test, write puts a text in
// one of the searched directories and hands back the bare name, and init has to find the file from
// that name. The status and the fields are checked separately, because a refused value makes init
// return -1 while the other values of the same file still take effect. The last two tests need no
// file and check the name limit and the defaults directly.
class SettingsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        home = homeDir.path();
        // Copied into a string because the setenv below can invalidate the pointer from getenv; an
        // unset HOME is kept as "" since a string cannot be built from null.
        oldHome = getenv("HOME") ? getenv("HOME") : "";
        setenv("HOME", home.c_str(), 1);
        unsetenv("VORA_DIRECTORY");
        // Parents come first, as mkdir creates one level at a time.
        for (const char* dir : {"/.voraConfig", "/.voraConfig/applications", "/.voraConfig/applications/conf"})
            mkdir((home + dir).c_str(), 0700);
    }

    // The environment is shared by the whole process, so tests that run later would otherwise look
    // below a directory that is gone.
    void TearDown() override { setenv("HOME", oldHome.c_str(), 1); }

    // Writes the file under ~/.voraConfig + sub and returns its bare name.
    std::string write(const std::string& text, const std::string& sub = "/applications/conf")
    {
        // The process id separates test runs in parallel, the counter separates the files of one
        // test; ValueForms alone writes one per case.
        std::string name = "sync_settings_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".conf";
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before init opens it.
        std::ofstream(home + "/.voraConfig" + sub + "/" + name) << text;
        return name;
    }

    voraTempDir homeDir;
    std::string home;
    std::string oldHome;
    int counter = 0;
};

}  // namespace

TEST_F(SettingsTest, EveryKeywordIsRead)
{
    // Keywords and values are pairs split by blanks or line ends. The lower-case nwprotocol shows
    // that the keyword's case does not matter there, and the closing unknownword 17 that an
    // unknown pair does not make init fail.
    const std::string text =
        "APPNAME viewer FSIP 10.0.0.1 FSPORT 20002 BRIDGEON TRUE BRIDGEIP 10.0.0.2 BRIDGEPORT 40000\n"
        "MASTERIP 10.0.0.3 NWID 4 MSGPORT 21000 SYNCPORT 22000 NODENUM 3 APPID 7 LAUNCHERID launch-1\n"
        "PIXELBLOCKSIZE 32,32 BLOCKTHRESHOLD 9 WINX 10 WINY 20 WINWIDTH 640 WINHEIGHT 480\n"
        "nwprotocol udp ASYNCUPDATE false SYNCMODE 2 STREAMIP 10.0.0.4 FRAMERATE 60 COMPRESSION DXT\n"
        "STREAMTYPE VORA_BLOCK_NO_SYNC GROUPSIZE 32k AUTOBLOCKSIZE true MAXBANDWIDTH 800\n"
        "MAXCHECKINTERVAL 500 FLOWWINDOW 8 AUDIO true AUDIOKEYFRAME 50 AUDIOTYPE APPDATA\n"
        "AUDIOFILE /tmp/sound.raw AUDIOPORT 5000 DEVICENUM 2 SAMPLINGRATE 48000 SAMPLEFORMAT INT16\n"
        "CHANNELS 6 FRAMEPERBUFFER 256 SYNCTYPE GraphicDriven AUDIONWPROTOCOL Udp\n"
        "RENDERBUFX 1920 RENDERBUFY 1080 SWEXP 1 unknownword 17\n";
    teskConfig cfg;
    ASSERT_EQ(cfg.init(write(text).c_str()), 0);
    EXPECT_STREQ(cfg.appName, "viewer");
    EXPECT_STREQ(cfg.fsIP, "10.0.0.1");
    EXPECT_EQ(cfg.fsPort, 20002);
    EXPECT_TRUE(cfg.bridgeOn);
    EXPECT_STREQ(cfg.bridgeIP, "10.0.0.2");
    EXPECT_EQ(cfg.bridgePort, 40000);
    EXPECT_STREQ(cfg.masterIP, "10.0.0.3");
    EXPECT_EQ(cfg.nwID, 4);
    EXPECT_EQ(cfg.msgPort, 21000);
    EXPECT_EQ(cfg.syncPort, 22000);
    EXPECT_EQ(cfg.nodeNum, 3);
    EXPECT_EQ(cfg.appID, 7);
    EXPECT_STREQ(cfg.launcherID, "launch-1");
    // One keyword fills two fields: "32,32" is split at the comma into width and height.
    EXPECT_EQ(cfg.blockWidth, 32);
    EXPECT_EQ(cfg.blockHeight, 32);
    EXPECT_EQ(cfg.blockThreshold, 9);
    EXPECT_EQ(cfg.winX, 10);
    EXPECT_EQ(cfg.winY, 20);
    EXPECT_EQ(cfg.winWidth, 640);
    EXPECT_EQ(cfg.winHeight, 480);
    EXPECT_EQ(cfg.nwProtocol, 1);
    EXPECT_FALSE(cfg.asyncUpdate);
    EXPECT_EQ(cfg.syncMode, 2);
    EXPECT_STREQ(cfg.streamIP, "10.0.0.4");
    EXPECT_EQ(cfg.frameRate, 60);
    EXPECT_EQ(cfg.compression, 3);
    EXPECT_EQ(cfg.streamType, VORA_BLOCK_NO_SYNC);
    // The k suffix multiplies by 1024: 32k is 32 * 1024 = 32768.
    EXPECT_EQ(cfg.groupSize, 32768);
    EXPECT_TRUE(cfg.autoBlockSize);
    EXPECT_EQ(cfg.maxBandWidth, 800);
    EXPECT_EQ(cfg.maxCheckInterval, 500);
    EXPECT_EQ(cfg.flowWindow, 8);
    EXPECT_TRUE(cfg.audioOn);
    EXPECT_EQ(cfg.audioKeyFrame, 50);
    EXPECT_EQ(cfg.audioType, 16);
    EXPECT_STREQ(cfg.audioFileName, "/tmp/sound.raw");
    EXPECT_EQ(cfg.audioPort, 5000);
    EXPECT_EQ(cfg.deviceNum, 2);
    EXPECT_EQ(cfg.samplingRate, 48000);
    EXPECT_EQ(cfg.sampleFmt, 1);
    EXPECT_EQ(cfg.channels, 6);
    EXPECT_EQ(cfg.framesPerBuffer, 256);
    EXPECT_EQ(cfg.syncType, 2);
    EXPECT_EQ(cfg.audioNwProtocol, 1);
    EXPECT_EQ(cfg.renderBufX, 1920);
    EXPECT_EQ(cfg.renderBufY, 1080);
    EXPECT_TRUE(cfg.swexp);
}

TEST_F(SettingsTest, ValueForms)
{
    // A pointer to member lets one table name different int fields. The bool fields have another
    // type and are checked after the loop.
    struct Case {
        std::string text;
        int teskConfig::*field;
        int expected;
    };
    // Unknown words are not errors here but select a fallback, which need not be the default:
    // STREAMTYPE whatever gives 100 although the default is 103. Case matters for RLE, which gives
    // 1 while rle gives 0, but not for appData. A repeated keyword keeps its last value, and an
    // empty file leaves the defaults.
    const std::vector<Case> cases = {
        {"COMPRESSION rle", &teskConfig::compression, 0},
        {"COMPRESSION RLE", &teskConfig::compression, 1},
        {"COMPRESSION LUV", &teskConfig::compression, 2},
        {"STREAMTYPE VORA_BLOCK_HARD_SYNC", &teskConfig::streamType, 103},
        {"STREAMTYPE whatever", &teskConfig::streamType, 100},
        {"NWPROTOCOL tcp", &teskConfig::nwProtocol, 0},
        {"NWPROTOCOL carrier-pigeon", &teskConfig::nwProtocol, 0},
        {"GROUPSIZE 64k", &teskConfig::groupSize, 65536},
        {"GROUPSIZE 0x8000", &teskConfig::groupSize, 32768},
        {"AUDIOTYPE appData", &teskConfig::audioType, 16},
        {"AUDIOTYPE fwcapture", &teskConfig::audioType, 32},
        {"AUDIOTYPE unknown", &teskConfig::audioType, 0},
        {"SAMPLEFORMAT UINT8", &teskConfig::sampleFmt, 3},
        {"SYNCTYPE none", &teskConfig::syncType, 0},
        {"WINX 1 WINX 2", &teskConfig::winX, 2},
        {"", &teskConfig::nodeNum, 1},
    };
    for (const Case& c : cases) {
        // A new object per case, so each expected value starts from the defaults and not from the
        // case before.
        teskConfig cfg;
        EXPECT_EQ(cfg.init(write(c.text).c_str()), 0) << c.text;
        EXPECT_EQ(cfg.*c.field, c.expected) << c.text;
    }
    teskConfig cfg;
    // yes and 2 are read as false without making init fail.
    ASSERT_EQ(cfg.init(write("BRIDGEON yes ASYNCUPDATE TRUE SWEXP 2").c_str()), 0);
    EXPECT_FALSE(cfg.bridgeOn);
    EXPECT_TRUE(cfg.asyncUpdate);
    EXPECT_FALSE(cfg.swexp);
}

TEST_F(SettingsTest, SearchOrderAndMissingFile)
{
    teskConfig cfg;
    EXPECT_EQ(cfg.init("no_such_settings_file.conf"), -1);
    EXPECT_EQ(cfg.frameRate, 30);
    // Found under /applications when /applications/conf has no such file.
    ASSERT_EQ(cfg.init(write("FRAMERATE 24", "/applications").c_str()), 0);
    // The same object failed to load a file just before, so a failed init does not keep a later
    // one from working.
    EXPECT_EQ(cfg.frameRate, 24);
}

TEST_F(SettingsTest, BadValuesAreRefusedAndKeepPreviousValues)
{
    const std::string longName(300, 'a');
    struct Case {
        std::string text;
        int teskConfig::*field;
        int kept;
    };
    // GROUPSIZE 100 is below one default block of 64 * 64 * 3 + 128 = 12416 bytes, and 99999999999
    // does not fit an int. With 80k over UDP both settings fall back together, the protocol to 0
    // and the group size to 32767, so no half of the refused pair stays.
    const std::vector<Case> cases = {
        {"FRAMERATE 0", &teskConfig::frameRate, 30},
        {"FRAMERATE -5", &teskConfig::frameRate, 30},
        {"FRAMERATE fast", &teskConfig::frameRate, 30},
        {"FSPORT 99999999999", &teskConfig::fsPort, 0},
        {"PIXELBLOCKSIZE 2 2", &teskConfig::blockWidth, 64},
        {"MAXBANDWIDTH 0", &teskConfig::maxBandWidth, 1000},
        {"GROUPSIZE 100", &teskConfig::groupSize, 32767},
        {"GROUPSIZE 12x", &teskConfig::groupSize, 32767},
        // Six 12416-byte blocks and the header do not fit one datagram.
        {"NWPROTOCOL UDP GROUPSIZE 80k", &teskConfig::groupSize, 32767},
        {"NWPROTOCOL UDP GROUPSIZE 80k", &teskConfig::nwProtocol, 0},
        {"FRAMERATE", &teskConfig::frameRate, 30},
    };
    for (const Case& c : cases) {
        teskConfig cfg;
        // The appended pair also follows the bare FRAMERATE, so the word after that keyword is
        // NODENUM, which is not a number.
        EXPECT_EQ(cfg.init(write(c.text + " NODENUM 2").c_str()), -1) << c.text;
        EXPECT_EQ(cfg.*c.field, c.kept) << c.text;
    }
    teskConfig cfg;
    EXPECT_EQ(cfg.init(write("APPNAME " + longName + " NODENUM 2").c_str()), -1);
    EXPECT_STREQ(cfg.appName, "");
    EXPECT_EQ(cfg.nodeNum, 2) << "the other values are still applied";
    EXPECT_EQ(cfg.init(write("FSIP " + std::string(200, '1')).c_str()), -1);
    EXPECT_STREQ(cfg.fsIP, "");
}

TEST(TeskConfig, SetAppNameIsBounded)
{
    teskConfig cfg;
    EXPECT_EQ(cfg.setAppName("viewer"), 0);
    EXPECT_EQ(cfg.setAppName(std::string(256, 'x').c_str()), -1);
    EXPECT_STREQ(cfg.appName, "viewer");
    // 255 characters are the longest name taken. The refused 256 above left "viewer" whole instead
    // of storing a shortened name.
    EXPECT_EQ(cfg.setAppName(std::string(255, 'y').c_str()), 0);
    EXPECT_EQ(std::string(cfg.appName).size(), 255u);
}

TEST(StreamerConfig, Defaults)
{
    teskConfig cfg;
    EXPECT_EQ(cfg.blockWidth, 64);
    EXPECT_EQ(cfg.groupSize, 32767);
    EXPECT_EQ(cfg.streamType, VORA_BLOCK_HARD_SYNC);
    EXPECT_EQ(cfg.pixFmt, PF_RGB888);
    // 12288 pixel bytes and a 128-byte header make 12416, so the default group of 32767 bytes
    // holds two blocks.
    EXPECT_EQ(cfg.blockBytes(), 64 * 64 * 3 + 128);
    EXPECT_STREQ(cfg.launcherID, "none");
    EXPECT_STREQ(cfg.streamIP, "127.0.0.1");
    EXPECT_EQ(cfg.winWidth, -1);
    // The defaults pass the checks as they stand, even with winWidth at -1.
    EXPECT_EQ(cfg.checkValues(), 0);
}
