// Every socket the toolkit, the pixel transports and the frame-sync servers and clients open
// (listeners, accepted and outgoing connections) is close-on-exec, so a program that a
// process starts (ssh, a display node) never inherits its ports or connections.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ZORBELnet_tcpClient_c.h"
#include "ZORBELnet_tcpServer_c.h"
#include "voraSyncBBServer.h"
#include "voraSyncClient.h"
#include "voraSyncServer.h"
#include "voraTcpModule.h"
#include "voraUdpModule.h"

namespace
{

// Socket descriptors of this process that a program it starts would inherit.
std::vector<std::string> inheritedSockets()
{
    std::vector<std::string> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = atoi(entry.path().filename().c_str());
        char target[128];
        ssize_t n = readlink(entry.path().c_str(), target, sizeof(target) - 1);
        if (n <= 0 || std::string(target, (size_t)n).rfind("socket:", 0) != 0)
            continue;
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            open.push_back(std::to_string(fd) + " " + std::string(target, (size_t)n));
    }
    return open;
}

}  // namespace

TEST(closeOnExec, noSocketOfTheNetworkClassesIsInherited)
{
    ASSERT_TRUE(inheritedSockets().empty());

    // Toolkit: listener, outgoing and accepted connection.
    ZORBELnet_tcpServer_c server;
    ASSERT_EQ(server.init(0), ZORBELnet_tcpServer_c::OK);
    ZORBELnet_tcpClient_c client;
    ASSERT_GE(client.connectToServer("127.0.0.1", server.getSelfPort()), 0);
    std::unique_ptr<ZORBELnet_tcpClient_c> accepted(server.checkForNewConnections(5));
    ASSERT_TRUE(accepted);

    // Pixel transports: both listeners, a sender's connection and the accepted one.
    voraNwConfig cfg;
    voraTcpModule tcpReceiver, tcpSender;
    ASSERT_EQ(tcpReceiver.init(VORA_STREAM_RECEIVE, 0, cfg), 0);
    ASSERT_EQ(tcpSender.init(VORA_STREAM_SEND, tcpReceiver.getPort(), cfg), 0);
    char info[512];
    int acceptedIndex = -1;
    std::thread acceptor([&] { acceptedIndex = tcpReceiver.checkConnections(info, 0, sizeof(info)); });
    EXPECT_GE(tcpSender.connect("127.0.0.1", "100 30 1 32768 8192 1 5 32 32 64 64 0 0"), 0);
    acceptor.join();
    voraUdpModule udpReceiver;
    ASSERT_EQ(udpReceiver.init(VORA_STREAM_RECEIVE, 0, cfg), 0);

    // Frame sync: the barrier server's two listeners, a level-2 client's two connections and
    // the accepted ones, and the general sync server.
    voraSyncBBServer barrier(2);
    voraSyncBBServer::startupTimes quick;
    quick.dataAcceptDelayUS = 0;
    quick.barrierAcceptDelayUS = 0;
    quick.startPollUS = 5000;
    quick.settleUS = 0;
    quick.greetingTimeoutMS = 300;
    barrier.setStartupTimes(quick);
    ASSERT_EQ(barrier.init(0), 0);
    ASSERT_EQ(barrier.initBarrier(0), 0);
    voraSyncClient syncClient(2);
    ASSERT_EQ(syncClient.connectToServer("127.0.0.1", barrier.getPort(), 0), 0);
    ASSERT_EQ(syncClient.connectToBarrierServer("127.0.0.1", barrier.getBarrierPort(), 0), 0);
    for (int wait = 0; wait < 100 && barrier.connectedNodes() < 1; wait++)
        usleep(20000);
    voraSyncServer general;
    ASSERT_EQ(general.init(0), 0);

    std::vector<std::string> inherited = inheritedSockets();
    EXPECT_TRUE(inherited.empty()) << inherited.size() << " inheritable, first " << inherited.front();
}
