// A fake display node: registers with the wall manager as a given node of a desktop, reads
// the RCV_INIT it gets back and then listens on the stream port it names (which the manager
// checks before it counts the node in); it accepts no stream. Everything else arrives as
// plain messages.
#ifndef VORA_FAKE_DISPLAY_NODE_H
#define VORA_FAKE_DISPLAY_NODE_H

#include <vector>

#include "voraDisplayConfig.h"
#include "voraFakePeer.h"

class voraFakeDisplayNode : public voraFakePeer
{
  public:
    // Sends REG_GRCV "node desktop"; 0, or -1.
    int registerNode(int nodeIndex, int desktopID);
    voraFakeDisplayNode() = default;
    voraFakeDisplayNode(const voraFakeDisplayNode&) = delete;
    voraFakeDisplayNode& operator=(const voraFakeDisplayNode&) = delete;
    ~voraFakeDisplayNode() override;
    // Waits for RCV_INIT and parses it into init; false on time-out or a bad text. Then
    // listens on its stream port, unless servesStreams is off.
    bool waitInit(voraRcvInit& init, int timeoutMs = 5000);
    // Listens on port of every address. Other fakes may share it; -1 when it cannot (a
    // listener of the test's own on that port serves it then).
    int serveStreams(int port);
    void stopServingStreams();

    int nodeIndex = 0;
    int desktopID = 0;
    bool servesStreams = true;

  private:
    std::vector<int> listeners;
};

#endif
