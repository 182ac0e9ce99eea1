// The wall manager's dispatcher: registers applications, display nodes and user
// interfaces, applies window commands, tells user interfaces about windows, numbers the
// applications' draw objects and shuts the wall down.
#ifndef VORA_FS_CORE_H
#define VORA_FS_CORE_H

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class orvath;
class streamPortProbe;
class appInExec;
class displayInstance;
class voraMessage;
struct voraRect;

class fsCore
{
  public:
    fsCore();
    ~fsCore();

    void init(orvath* manager);
    // Handles one message with a code up to 9999; returns 0.
    int parseMessage(voraMessage* msg, int sender);

    // Logs every display node that has not been answered yet; returns how many.
    int logMissingNodes(int seconds);
    // Steps the probes of answered nodes' stream ports; a node is counted in once its port
    // takes connections (or its probe gives up, logged).
    void checkNodeProbes();
    bool probingNodes() const { return !probes.empty(); }
    // A system client's connection was dropped: a display node is logged with its host
    // and index and no longer written to.
    void clientLost(int clientID);

    void windowChanged(int instID, bool fromObjectUI);
    void bringToFront(int instID);
    void clearAppInstance(int instID);

    int winSteps;
    int rcvRegCount;

  private:
    appInExec* findApp(int instID);
    displayInstance* findInstance(int instID);

    // One handler per code: each reads its own payload.
    void timeBlock();
    void notifyAppShutdown(int instID);
    void shutdownApp(int instID);
    void moveCommand(const std::string& payload);
    void resizeCommand(const std::string& payload);
    void perfInfoRequest(int code, const std::string& payload);
    void changeBGColor(const std::string& payload);
    void updateWinProp(int instID, bool fromObjectUI);
    void relayToApp(int code, const std::string& payload);
    void rotateCommand(const std::string& payload);
    void regApp(const std::string& payload, int sender);
    void regRcv(const std::string& payload, int sender);
    // Counts an answered node in; the last one opens the user-interface listener.
    void countNode();
    void regAudioRcv(const std::string& payload, int sender);
    void regUI(const std::string& payload, bool hasPayload, int sender);
    void moveWindow(int instID, const voraRect& change);
    void rotateWindow(int instID, int degrees);
    void pushToBack(int instID);
    void changeDepth(const std::string& payload);
    void nrmReply(const std::string& payload);
    // Creates the window instance (which sends the receiver list and first layout) and
    // registers the window.
    void initDisp(std::unique_ptr<appInExec> app);
    void initAudio(appInExec* app);
    void shutdownWall();
    void sendDisplayInfo(int ui);
    std::string appInfoText(const appInExec& app, int zValue, bool flag);
    void sendAppInfo(int instID, int ui, bool flag);
    void sendAppInfo(int ui);
    void sendAdminInfo(int ui);
    void sendAppStatus(const std::string& payload, int sender);
    void sendToUIs(int code, const char* text);
    int sendToApp(appInExec* app, int code, const char* text);
    // Sends every window's layout anew: to the display nodes and, so that it connects to a
    // node that came back, to its application.
    void resendLayouts();
    void drawObject(int code, const std::string& payload, int sender);
    int widgetToObjID(int widgetID, int windowID);

    orvath* mgr;
    // Applications waiting for a network-resource answer, each with its own instance id.
    std::vector<std::unique_ptr<appInExec>> pendingApps;
    // (desktop, node) pairs answered with RCV_INIT.
    std::set<std::pair<int, int>> answeredNodes;
    struct nodeProbe {
        int desktop, node;
        std::unique_ptr<streamPortProbe> probe;
    };
    // Answered nodes whose stream port has not answered yet.
    std::vector<nodeProbe> probes;
    bool uiOpened;
};

#endif
