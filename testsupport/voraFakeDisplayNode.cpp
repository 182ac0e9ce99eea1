// Fake display node: REG_GRCV out, RCV_INIT in, and a listener on the stream port.
#include "voraFakeDisplayNode.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "voraMessage.h"

voraFakeDisplayNode::~voraFakeDisplayNode() { stopServingStreams(); }

int voraFakeDisplayNode::registerNode(int node, int desktop)
{
    nodeIndex = node;
    desktopID = desktop;
    return send(0, REG_GRCV, std::to_string(node) + " " + std::to_string(desktop));
}

bool voraFakeDisplayNode::waitInit(voraRcvInit& init, int timeoutMs)
{
    voraFakeMessage msg;
    if (!waitFor(RCV_INIT, msg, timeoutMs))
        return false;
    if (init.parse(msg.payload.c_str(), nodeIndex) != 0)
        return false;
    if (servesStreams)
        serveStreams(init.streamPort);
    return true;
}

int voraFakeDisplayNode::serveStreams(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    // Every fake node of a test (and of tests beside it) listens on the same port.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, (sockaddr*)&addr, sizeof(addr)) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    listeners.push_back(fd);
    return 0;
}

void voraFakeDisplayNode::stopServingStreams()
{
    for (int fd : listeners)
        close(fd);
    listeners.clear();
}
