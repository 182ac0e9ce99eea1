// glimster's JACK server helpers against a private server name.
#include <gtest/gtest.h>

#include "glimsterJack.h"
#include "voraJackServer.h"

namespace
{
// Takes the helpers through one server's life: nothing answers, a bad driver name is refused, a
// dummy server starts, its ports are told apart, and it stops. The order matters, since each check
// relies on the state left by the one before.
TEST(GlimsterJack, StartsTellsPortsApartAndStops)
{
    if (!voraJackServer::available())
        GTEST_SKIP() << "no jackd";
    voraJackServer name;  // takes a private server name for this process
    EXPECT_FALSE(jackServerRunning());
    EXPECT_EQ(startJackServer("dummy;rm", 48000, 256, -1), -1) << "a driver that is not one word starts nothing";
    pid_t server = startJackServer("dummy", 48000, 256, -1);
    ASSERT_GT(server, 0);
    EXPECT_TRUE(jackServerRunning());
    // JackNoStartServer keeps this open from launching a server itself.
    jack_client_t* client = jack_client_open("glimster-test", JackNoStartServer, nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(jackPortIsInput(client, "system:playback_1"), 1);
    EXPECT_EQ(jackPortIsInput(client, "system:capture_1"), 0);
    EXPECT_EQ(jackPortIsInput(client, "system:nothing"), -1);
    jack_client_close(client);
    EXPECT_EQ(stopJackServer(server), 0);
    EXPECT_FALSE(jackServerRunning());
}
}  // namespace
