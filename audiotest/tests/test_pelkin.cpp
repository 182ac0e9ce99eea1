// pelkin driven through its widgets under Qt's offscreen platform: registration with the
// test audio manager, the messages each control sends, the noise it streams, a refused
// registration, and the physical inputs on a private jackd.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTextBrowser>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "pelkin.h"
#include "voraFakeAudioManager.h"
#include "voraJackServer.h"

namespace
{
// Runs a real window against a private JACK server and a fake audio manager, and checks both the
// log text and the messages that arrive. Each test gets fresh servers and a fresh window, while
// one QApplication serves the whole suite. Tests act on widgets found by object name, so signals
// pass through the window's own slots to its client. Those that need a registration go through
// registerSource() first, since the control slots do nothing without a client.
class pelkinTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        // Must be set before QApplication is constructed, which is when Qt picks its platform
        // plugin.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps references to argc and argv, so both must outlive it; locals would
        // dangle.
        static int argc = 1;
        static char name[] = "pelkin";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }

    void SetUp() override
    {
        // A skip in SetUp also skips the test body. TearDown still runs, and resetting a null
        // window is harmless.
        if (!voraJackServer::available())
            GTEST_SKIP() << "no jackd";
        ASSERT_TRUE(jack.start(48000, 256, 2)) << jack.output();
        ASSERT_GT(manager.start(), 0);
        window.reset(new pelkin());
        // The manager's port is known only once it has started, so it is typed into the form
        // afterwards.
        window->findChild<QLineEdit*>("ruvPortEdit")->setText(QString::number(manager.port()));
    }
    // Destroys the window and its client while the JACK server and manager are still alive.
    void TearDown() override { window.reset(); }

    template <class T> T* widget(const char* name) { return window->findChild<T*>(name); }
    std::string logText() { return widget<QTextBrowser>("debugBrowser")->toPlainText().toStdString(); }
    // Presses the register button until the manager's answer comes within the window's
    // short time-out (a loaded machine may need a second try).
    bool registerSource()
    {
        for (int attempt = 0; attempt < 20; attempt++) {
            // Each press after a failure builds a new client. The loop stops at the first success,
            // which also disables the button.
            widget<QPushButton>("connectButton")->click();
            if (window->client() && window->client()->isRegistered())
                return true;
        }
        return false;
    }
    void pump(int ms)
    {
        // Handles pending Qt events about every 10 ms: pump(200) makes 20 rounds.
        for (int i = 0; i < ms / 10; i++) {
            app->processEvents();
            usleep(10000);
        }
    }

    static QApplication* app;
    voraJackServer jack;
    voraFakeAudioManager manager;
    std::unique_ptr<pelkin> window;
};
QApplication* pelkinTest::app = nullptr;

TEST_F(pelkinTest, ControlsSendNothingBeforeARegistration)
{
    widget<QSlider>("volumeSlider")->setValue(33);
    widget<QSpinBox>("xBox")->setValue(10);
    widget<QRadioButton>("muteRadioButton")->click();
    // The slots return before logging when there is no client, so even the log stays empty.
    EXPECT_EQ(logText(), "");
    EXPECT_TRUE(manager.messages().empty());
}

TEST_F(pelkinTest, RegisteredControlsSendTheirMessagesAndNoiseStreams)
{
    widget<QSpinBox>("channelBox")->setValue(2);
    ASSERT_TRUE(registerSource()) << logText();
    EXPECT_NE(logText().find("RUV registration confirmed"), std::string::npos);
    voraFakeAudioManager::Message reg;
    ASSERT_TRUE(manager.waitForMessage("/ruv/app/register", 1000, &reg));
    ASSERT_GE(reg.args.size(), 2u);
    EXPECT_EQ(reg.args[0].s, "pelkin");
    EXPECT_EQ(reg.args[1].i, 2);
    EXPECT_FALSE(widget<QPushButton>("connectButton")->isEnabled());
    EXPECT_TRUE(widget<QPushButton>("disconnectButton")->isEnabled());

    widget<QSlider>("volumeSlider")->setValue(33);
    voraFakeAudioManager::Message volume;
    ASSERT_TRUE(manager.waitForMessage("/ruv/set/volume", 2000, &volume));
    ASSERT_EQ(volume.args.size(), 2u);
    // The slider runs from 0 to 99, so 33 arrives as a third.
    EXPECT_NEAR(volume.args[1].f, 33.0 / 99.0, 1e-6);
    // setValue() signals only a change, so dropping to 0 first ensures that 99 is one, even if the
    // slider already stood there.
    widget<QSlider>("globalVolumeSlider")->setValue(0);
    widget<QSlider>("globalVolumeSlider")->setValue(99);
    voraFakeAudioManager::Message global;
    ASSERT_TRUE(manager.waitForMessage("/ruv/set/volume", 2000, &global, 3));
    // Global volume uses the same message path as the source's own, told apart by -1 as first
    // argument.
    EXPECT_EQ(global.args[0].i, -1);
    EXPECT_FLOAT_EQ(global.args[1].f, 1.0f);

    widget<QSpinBox>("xBox")->setValue(120);
    voraFakeAudioManager::Message position;
    ASSERT_TRUE(manager.waitForMessage("/ruv/set/position", 2000, &position));
    // One leading argument, then x, y, width, height and depth. Only x was changed, so the 100 is
    // the form's own width.
    ASSERT_EQ(position.args.size(), 6u);
    EXPECT_EQ(position.args[1].i, 120);
    EXPECT_EQ(position.args[3].i, 100);

    widget<QRadioButton>("muteRadioButton")->click();
    ASSERT_TRUE(manager.waitForMessage("/ruv/set/mute", 2000));
    EXPECT_NE(logText().find("Sending mute message to RUV..."), std::string::npos);

    voraFakeAudioManager::Script type;
    manager.scriptType(type);
    widget<QComboBox>("audioTypeBox")->setCurrentIndex(2);
    voraFakeAudioManager::Message typeRequest;
    ASSERT_TRUE(manager.waitForMessage("/ruv/set/type", 2000, &typeRequest));
    EXPECT_EQ(typeRequest.args[1].i, 2);
    // Either outcome passes, because the reply may miss the window's 10 ms limit on a loaded
    // machine; the request itself was checked above.
    EXPECT_TRUE(logText().find("Type set request confirmed") != std::string::npos ||
                logText().find("Request to set type failed") != std::string::npos);

    int id = window->client()->getId();
    EXPECT_TRUE(manager.waitForPackets(id, 50, 5000));
    // Packets alone could carry silence, so some must hold nonzero samples.
    EXPECT_GT(manager.stream(id).nonZeroPayloads, 0u) << "the noise reaches the manager";

    widget<QPushButton>("disconnectButton")->click();
    EXPECT_TRUE(manager.waitForMessage("/ruv/app/unregister", 2000));
    EXPECT_TRUE(widget<QPushButton>("connectButton")->isEnabled());
    EXPECT_TRUE(widget<QSpinBox>("channelBox")->isEnabled());
}

TEST_F(pelkinTest, AnUnansweredRegistrationFailsAndLaterChangesSendNothing)
{
    voraFakeAudioManager::Script silent;
    silent.how = voraFakeAudioManager::Reply::Silent;
    manager.scriptRegister(silent);
    // A single press, since registerSource() would keep retrying against a silent manager.
    widget<QPushButton>("connectButton")->click();
    EXPECT_NE(logText().find("RUV registration failed"), std::string::npos) << logText();
    EXPECT_TRUE(widget<QPushButton>("connectButton")->isEnabled());
    // Counted after the press, so that only messages caused by the later change could raise it.
    size_t before = manager.messages().size();
    widget<QSpinBox>("xBox")->setValue(5);
    // The failed client is still held, so the slot passes its null check and logs, though nothing
    // may reach the manager.
    EXPECT_NE(logText().find("Sending position message to RUV..."), std::string::npos);
    // Gives a stray message 200 ms to arrive before the counts are compared.
    pump(200);
    EXPECT_EQ(manager.messages().size(), before);
}

TEST_F(pelkinTest, PhysicalInputsConnectTheCapturePorts)
{
    widget<QSpinBox>("channelBox")->setValue(2);
    // Must be ticked before registering, because the connect slot reads it only then.
    widget<QCheckBox>("inputCheckbox")->setChecked(true);
    ASSERT_TRUE(registerSource()) << logText();
    // A second client inspects the connections from outside; JackNoStartServer makes it fail
    // rather than launch a server of its own.
    jack_client_t* probe = jack_client_open("pelkin-probe", JackNoStartServer, nullptr);
    ASSERT_NE(probe, nullptr);
    for (int k = 1; k <= 2; k++) {
        std::string capture = "system:capture_" + std::to_string(k);
        jack_port_t* port = jack_port_by_name(probe, capture.c_str());
        ASSERT_NE(port, nullptr) << capture;
        // Returns null for an unconnected port; otherwise the caller frees the array with
        // jack_free.
        const char** links = jack_port_get_all_connections(probe, port);
        ASSERT_NE(links, nullptr) << capture << " is connected to nothing";
        EXPECT_NE(std::string(links[0]).find("KIV-client"), std::string::npos) << links[0];
        jack_free(links);
    }
    jack_client_close(probe);
}

// Needs no window or server because fillNoise() is static.
TEST(pelkinNoise, IsSymmetricAroundZero)
{
    std::vector<float> left(48000), right(48000);
    float* buffers[2] = {left.data(), right.data()};
    pelkin::fillNoise(2, 48000, buffers);
    for (const auto* channel : {&left, &right}) {
        double sum = 0, low = 0, high = 0;
        for (float v : *channel) {
            sum += v;
            low = std::min(low, (double)v);
            high = std::max(high, (double)v);
        }
        // The mean of 48000 uniform samples deviates by about 0.577 / sqrt(48000) = 0.0026, so
        // 0.02 leaves over seven deviations of room.
        EXPECT_NEAR(sum / channel->size(), 0.0, 0.02);
        // About 0.5% of samples, some 240 of 48000, fall below -0.99, and as many above 0.99, so
        // missing either end by chance is practically impossible.
        EXPECT_LT(low, -0.99);
        EXPECT_GT(high, 0.99);
        EXPECT_GE(low, -1.0);
        EXPECT_LT(high, 1.0);
    }
    EXPECT_NE(left, right) << "each channel gets its own samples";
}
}  // namespace
