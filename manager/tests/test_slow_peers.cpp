// orvath against peers that trickle their messages, user interfaces that never read what
// they are sent, and a flood of short connections, while a probe user interface asks for
// the status every 50 ms and times every answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "voraFakeDisplayNode.h"
#include "voraFakePeer.h"
#include "voraFakeUserInterface.h"
#include "voraManagerProcess.h"
#include "voraMessage.h"

namespace
{

const int kWait = 5000;

using steadyClock = std::chrono::steady_clock;

long long msBetween(steadyClock::time_point from, steadyClock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// A running manager with one registered display node.
struct Wall {
    voraManagerProcess mgr;
    voraFakeDisplayNode node;

    bool up()
    {
        if (mgr.startWith(voraManagerProcess::rowLayout(1)) != 0 || !mgr.waitListening())
            return false;
        voraRcvInit init;
        return node.connectTo("127.0.0.1", mgr.systemPort) == 0 && node.registerNode(0, 0) == 0 &&
               node.waitInit(init) && mgr.waitUiListener();
    }
    bool uiConnect(voraFakeUserInterface& ui, bool registered = true)
    {
        return ui.connectTo("127.0.0.1", mgr.uiPort) == 0 && (!registered || ui.registerUI() == 0);
    }
};

// Asks for the status every 50 ms on its own thread; keeps the longest wait for an answer.
struct Probe {
    voraFakeUserInterface ui;
    std::thread worker;
    std::atomic<bool> stopping{false};
    std::atomic<long long> worstMs{0};
    std::atomic<int> answers{0};
    std::atomic<bool> unanswered{false};

    void start()
    {
        worker = std::thread([this] {
            while (!stopping) {
                auto asked = steadyClock::now();
                voraFakeMessage msg;
                if (ui.send(0, APP_STATUS_REQ, "probe") != 0 || !ui.waitFor(UI_APP_STATUS, msg, kWait)) {
                    unanswered = true;
                    return;
                }
                long long waited = msBetween(asked, steadyClock::now());
                worstMs = std::max<long long>(worstMs, waited);
                answers++;
                ui.received().clear();  // the relays it also gets
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    void stop()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
    }
    ~Probe() { stop(); }
};

}  // namespace

TEST(OrvathSlowPeers, TricklingAndMutePeersNeverHoldTheLoop)
{
    Wall wall;
    ASSERT_TRUE(wall.up());
    Probe probe;
    ASSERT_TRUE(wall.uiConnect(probe.ui));
    voraFakeMessage msg;
    ASSERT_TRUE(probe.ui.waitFor(UI_DISPLAY_INFO, msg, kWait));
    probe.start();

    // Ten user interfaces that never read a byte they are sent.
    std::vector<std::unique_ptr<voraFakeUserInterface>> mute;
    for (int i = 0; i < 10; i++) {
        mute.emplace_back(new voraFakeUserInterface());
        ASSERT_TRUE(wall.uiConnect(*mute.back()));
    }

    // A system peer that trickles a message's payload, one that trickles its header, and
    // a user interface whose status request arrives byte by byte but whole in time.
    std::string announced = voraMessageBytes(0, APP_PERF_INFO, std::string(80, 'p'));
    voraFakePeer payloadTrickler, headerTrickler;
    ASSERT_EQ(payloadTrickler.connectTo("127.0.0.1", wall.mgr.systemPort), 0);
    ASSERT_EQ(headerTrickler.connectTo("127.0.0.1", wall.mgr.systemPort), 0);
    voraFakeUserInterface slowAsker;
    ASSERT_TRUE(wall.uiConnect(slowAsker, false));
    std::thread trickle([&] {
        std::string request = voraMessageBytes(0, APP_STATUS_REQ, "slow");
        payloadTrickler.sendRaw(announced.substr(0, 36));
        for (size_t i = 0; i < 16; i++) {
            if (i < announced.size() - 36)
                payloadTrickler.sendRaw(announced.substr(36 + i, 1));
            if (i < 8)
                headerTrickler.sendRaw(announced.substr(i, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        for (char byte : request) {
            slowAsker.sendRaw(std::string(1, byte));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    // Meanwhile a 1 MB depth list, relayed to every user interface, again and again: the
    // mute ones fall behind until they are dropped.
    voraFakeUserInterface sender;
    ASSERT_TRUE(wall.uiConnect(sender, false));
    std::string depths = "0" + std::string(1024 * 1024, ' ');
    for (int i = 0; i < 24; i++)
        if (sender.send(0, CHANGE_DEPTH, depths) != 0) {
            ADD_FAILURE() << "the manager dropped a sender that kept sending (relay " << i << ")";
            break;
        }

    EXPECT_TRUE(slowAsker.waitFor(UI_APP_STATUS, msg, 15000));
    trickle.join();
    EXPECT_TRUE(payloadTrickler.waitClosed(kWait));
    EXPECT_TRUE(headerTrickler.waitClosed(kWait));
    EXPECT_TRUE(wall.mgr.proc.waitForStderr("the rest of a 117-byte message did not arrive", kWait));
    EXPECT_TRUE(wall.mgr.proc.waitForStderr("the message header did not arrive whole", kWait));
    for (auto& ui : mute)
        EXPECT_TRUE(ui->waitClosed(15000));
    EXPECT_GE(wall.mgr.proc.countStderr("bytes it does not take; dropping it"), 10);

    probe.stop();
    EXPECT_FALSE(probe.unanswered);
    EXPECT_GT(probe.answers, 20);
    printf("probe: %d answers, worst wait %lld ms\n", probe.answers.load(), probe.worstMs.load());
    // The wall used to freeze for a second per stuck peer; now nobody holds the loop.
    EXPECT_LT(probe.worstMs, 1100);
    EXPECT_TRUE(wall.mgr.proc.running());
}

TEST(OrvathSlowPeers, ShortConnectionsDoNotUseUpUserInterfaceIds)
{
    Wall wall;
    ASSERT_TRUE(wall.up());
    voraFakeUserInterface first;
    ASSERT_TRUE(wall.uiConnect(first));
    voraFakeMessage msg;
    ASSERT_TRUE(first.waitFor(UI_DISPLAY_INFO, msg, kWait));
    first.disconnect();
    ASSERT_TRUE(wall.mgr.proc.waitForStdout("connection to client 0 was terminated", kWait));
    // A health check that connects and goes, 999 times more.
    for (int i = 1; i < 1000; i++) {
        voraFakePeer check;
        ASSERT_EQ(check.connectTo("127.0.0.1", wall.mgr.uiPort), 0) << i;
        check.disconnect();
        if (i % 4 == 3) {
            ASSERT_TRUE(wall.mgr.proc.waitForStderr("UI " + std::to_string(i) + " connected", kWait)) << i;
        }
    }
    ASSERT_TRUE(wall.mgr.proc.waitForStdout("connection to client 999 was terminated", kWait));

    // The next one gets the id freed first, and nothing of the user interface that had it.
    voraFakeUserInterface heir, other;
    ASSERT_TRUE(wall.uiConnect(heir, false));
    ASSERT_TRUE(wall.mgr.proc.waitForStderr("UI 0 connected", kWait));
    ASSERT_TRUE(wall.uiConnect(other));
    ASSERT_TRUE(other.waitFor(UI_DISPLAY_INFO, msg, kWait));
    ASSERT_EQ(other.send(0, CHANGE_DEPTH, "1 0 0"), 0);
    ASSERT_TRUE(other.waitFor(UI_Z_ORDER, msg, kWait));
    EXPECT_FALSE(heir.waitFor(UI_Z_ORDER, msg, 300));
    ASSERT_EQ(heir.registerUI(), 0);
    EXPECT_TRUE(heir.waitFor(UI_DISPLAY_INFO, msg, kWait));
    ASSERT_EQ(heir.send(0, APP_STATUS_REQ, "x"), 0);
    EXPECT_TRUE(heir.waitFor(UI_APP_STATUS, msg, kWait));
    EXPECT_EQ(wall.mgr.proc.countStderr("ids are taken"), 0);
}
