// A fake display node: registers with the wall manager as a given node of a desktop and
// reads the RCV_INIT it gets back; everything else arrives as plain messages.
#ifndef VORA_FAKE_DISPLAY_NODE_H
#define VORA_FAKE_DISPLAY_NODE_H

#include "voraDisplayConfig.h"
#include "voraFakePeer.h"

class voraFakeDisplayNode : public voraFakePeer
{
  public:
    // Sends REG_GRCV "node desktop"; 0, or -1.
    int registerNode(int nodeIndex, int desktopID);
    // Waits for RCV_INIT and parses it into init; false on time-out or a bad text.
    bool waitInit(voraRcvInit& init, int timeoutMs = 5000);

    int nodeIndex = 0;
    int desktopID = 0;
};

#endif
