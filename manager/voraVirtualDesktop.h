// The manager's working form of one desktop: starts its display nodes, registers them,
// answers each with its configuration, writes to all of them, keeps windows on the wall
// and cuts a window into one stream per covered tile.
#ifndef VORA_VORA_VIRTUAL_DESKTOP_H
#define VORA_VORA_VIRTUAL_DESKTOP_H

#include <atomic>
#include <string>
#include <vector>

#include "virtualDesktop.h"

class orvath;
class streamGroup;
class voraRcvInit;

class voraVirtualDesktop : public virtualDesktop
{
  public:
    voraVirtualDesktop(orvath* manager, int id);

    // Starts every display node of the desktop through the remote start, a few at once, and
    // returns when every start has ended (or abandon became true). 0; -1 when
    // VORA_DIRECTORY is unset, a launch line cannot be built or a start failed (each failed
    // start is logged with its host). Reads only what the layout fixed, so it may run on a
    // thread of its own while the main thread serves the nodes that are up.
    int launchReceivers(const char* managerAddress, int systemPort, int syncPort, bool global, int barrierPort,
                        int refreshRate, int pollInterval, int level, const std::atomic<bool>* abandon = nullptr);

    // Records a registration. A node registering again is listed again: until one of its
    // connections is lost both get every message, so that a second copy of a node that
    // fails at start-up leaves the first one with everything it missed. Returns 1 for a
    // new node index, 0 for one listed before.
    int regRcv(int clientID, int nodeIndex);
    // Forgets the registration of a lost connection; the node index it had, or -1 when
    // the client was no display node of this desktop.
    int removeRcv(int clientID);

    // The node part of RCV_INIT (sync host, tile size, grid, window position, tiles) into
    // init. 0, or -1 with a log line when there is no such node.
    int getRcvInfo(int nodeIndex, voraRcvInit& init);
    int getLocalPort(int nodeIndex);
    std::string getNodeIPs(int nodeIndex);

    // To every registered node; a null text sends no payload. Returns 0.
    int sendToAll(int code, const char* text);
    int changeBGColor(int red, int green, int blue);

    // True when the window stays on this desktop; otherwise moves it and returns false.
    bool checkLayout(appInExec& app);
    void checkNeighbors(appInExec& app, int edge);

    // One stream per tile that the window covers; nodes collects the distinct node indexes.
    int generateStreamInfo(const appInExec& app, streamGroup& streams, std::vector<int>& nodes, int nodeOffset);

    int regAudioRcv(int clientID, int audioNodeIndex);
    // "port count " then "ip index " per audio node: where an application sends its sound.
    std::string generateAudioRcvInfo(int port);

    std::vector<int> rcvIdxList;
    std::vector<int> rcvClientList;
    std::vector<int> audioRcvIdxList;
    std::vector<int> audioRcvClientList;
    orvath* mgr;
};

#endif
