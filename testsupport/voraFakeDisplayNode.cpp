// Fake display node: REG_GRCV out, RCV_INIT in.
#include "voraFakeDisplayNode.h"

#include "voraMessage.h"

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
    return init.parse(msg.payload.c_str(), nodeIndex) == 0;
}
