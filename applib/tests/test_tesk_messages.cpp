// Message hand-out of a tesk: widget events run before queued messages and without the
// queue lock, codes are routed by range, and shutdown wakes a blocking checkMsg.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "appWidget.h"
#include "tesk.h"
#include "teskTestConfig.h"
#include "teskTestPeers.h"
#include "voraMessage.h"

namespace
{
// Plays the manager for one tesk: a test sends messages over loopback, waits until the tesk's own
// thread has queued or handled them, then calls checkMsg or looks at running. The widget writes
// its callbacks into the fixture's seen list, so the order of events and fetched messages can be
// compared as plain strings. SetUp returns once the registration has arrived, so a test can send
// at once.
struct probeWidget : public appWidget {
    std::vector<std::string>* log = nullptr;
    bool fetchInside = false;
    void processEvent(int event, char* data) override
    {
        log->push_back("event " + std::to_string(event) + " " + data);
        if (fetchInside) {
            // A callback may poll messages itself; this must not deadlock.
            voraMessage msg;
            // Does not block: with an empty queue a blocking call would hold the callback, and
            // with it the outer checkMsg.
            if (owner->checkMsg(msg, false) == 1) {
                log->push_back("fetched " + std::to_string(msg.getCode()));
                msg.destroy();
            }
        }
    }
};

class teskMessages : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(manager.start(), 0);
        widget = new probeWidget();
        // processEvent writes through this pointer, so it is set before init connects the tesk to
        // the manager.
        widget->log = &seen;
        app.addWidget(widget);
        teskConfig cfg = makeTestConfig(manager.port(), 64, 64);
        ASSERT_EQ(app.init(cfg), 0);
        peerMessage reg;
        ASSERT_TRUE(manager.waitFor(REG_APP, reg));
    }

    // Waits until the message thread has queued something for the application.
    bool waitQueued(size_t messages, size_t events)
    {
        // Gives up after 200 rounds of 10 ms, about 2 s. The inner scope releases the lock before
        // the sleep, otherwise the message thread could hardly add what is being waited for.
        for (int i = 0; i < 200; i++) {
            {
                std::lock_guard<std::mutex> lock(app.queueMutex);
                if (app.appMsgQueue.size() >= messages && app.widgetEventQueue.size() >= events)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    fakeManager manager;
    tesk app;
    probeWidget* widget = nullptr;
    std::vector<std::string> seen;
};
}  // namespace

TEST_F(teskMessages, WidgetEventRunsBeforeTheQueuedMessage)
{
    manager.send(31000, "hello");
    manager.send(APP_WIDGET_EVENT, "1 1 x");
    // The event was sent last. Waiting for both queues makes sure the order seen below comes from
    // checkMsg and not from arrival times.
    ASSERT_TRUE(waitQueued(1, 1));
    voraMessage msg;
    ASSERT_EQ(app.checkMsg(msg, false), 1);
    ASSERT_EQ(seen, std::vector<std::string>({"event 1 x"}));
    EXPECT_EQ(msg.getCode(), 31000);
    EXPECT_STREQ(msg.getData(), "hello");
    msg.destroy();
    EXPECT_EQ(app.checkMsg(msg, false), 0);
}

TEST_F(teskMessages, CallbackMayFetchMessagesItself)
{
    widget->fetchInside = true;
    manager.send(APP_WIDGET_EVENT, "0 1 y");
    manager.send(31012, "sync");
    ASSERT_TRUE(waitQueued(1, 1));
    voraMessage msg;
    // The callback already took 31012, the one queued message, so the outer call finds nothing
    // left and returns 0.
    EXPECT_EQ(app.checkMsg(msg, false), 0);
    EXPECT_EQ(seen, std::vector<std::string>({"event 0 y", "fetched 31012"}));
}

TEST_F(teskMessages, CodesAreRoutedByRange)
{
    // Ignored ranges and unknown codes leave the queue empty; a code from 31000 is queued
    // with its payload, one without payload as such.
    manager.send(30500, "dropped");
    manager.send(1014, "10.0.0.1");
    manager.sendBare(30150);
    manager.sendBare(31500);
    // One queued message of whatever code ends this wait; had 30500 been queued ahead of 31500,
    // the code check below would fail.
    ASSERT_TRUE(waitQueued(1, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    voraMessage msg;
    ASSERT_EQ(app.checkMsg(msg, false), 1);
    EXPECT_EQ(msg.getCode(), 31500);
    EXPECT_EQ(msg.getData(), nullptr);
    msg.destroy();
    EXPECT_EQ(app.checkMsg(msg, false), 0);
    EXPECT_TRUE(app.running);
}

TEST_F(teskMessages, ShutdownWakesABlockingCheck)
{
    // Starts at a value that is neither 0 nor 1, so an unchanged -5 after 100 ms shows that the
    // waiter is still inside checkMsg.
    std::atomic<int> result{-5};
    std::thread waiter([&] {
        voraMessage msg;
        result = app.checkMsg(msg, true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(result, -5);
    // Has to come before the join, which would otherwise wait for a thread that nobody wakes.
    app.shutdown();
    waiter.join();
    EXPECT_EQ(result, 0);
    peerMessage bye;
    EXPECT_TRUE(manager.waitFor(NOTIFY_APP_SHUTDOWN, bye));
}

TEST_F(teskMessages, LostManagerShutsTheTeskDown)
{
    manager.dropConnections();
    // Polls for up to 3 s, because the loss is noticed on another thread.
    for (int i = 0; i < 300 && app.running; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(app.running);
}

TEST_F(teskMessages, InitMessageWithoutTextEndsTheTesk)
{
    manager.sendBare(VORA_INIT_MSG);
    for (int i = 0; i < 300 && app.running; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(app.running);
}
