// The record that all threads of a receiving process share (node id, block-buffer size, the
// event queue, the sync client), and its extensions for the display node and the bridge.
#ifndef RCV_SHARED_DATA_H
#define RCV_SHARED_DATA_H

#include "voraEventQueue.h"

class voraSyncClient;
class displayContext;
class voraDisplay;
class streamProtocol;
class messageInterface;

// Default bytes of each application's block buffer.
const int VORA_RCV_BUF_SIZE = 8388608;

class rcvSharedData
{
  public:
    // Defaults and a new event queue; built before any thread of the process starts.
    rcvSharedData();
    // Deletes the event queue.
    virtual ~rcvSharedData();
    rcvSharedData(const rcvSharedData&) = delete;
    rcvSharedData& operator=(const rcvSharedData&) = delete;

    int nodeID = -1;                       // display-node or bridge-node index, set by the owner
    int bufSize = VORA_RCV_BUF_SIZE;       // bytes of each application's block buffer
    voraEventQueue* eventQueue = nullptr;  // owned
    voraSyncClient* syncClient = nullptr;  // set by an owner that synchronises frames; not owned
};

// The display node's record: its context and compositor, owned by the node.
class dispSharedData : public rcvSharedData
{
  public:
    displayContext* context = nullptr;
    voraDisplay* displayObj = nullptr;
};

// The bridge's record.
class bridgeSharedData : public rcvSharedData
{
  public:
    // Deletes the sending transport.
    ~bridgeSharedData() override;

    int nodeNum = 0;                      // nodes of the bridge
    streamProtocol* sendNwObj = nullptr;  // the node's one sending transport; owned
    messageInterface* msgInf = nullptr;   // the bridge's control channel; not owned
    bool frameDrop = false;
};

#endif
