// The manager's record of one application window on the wall: which display nodes the
// application streams to, the window's stream layout, animated moves and resizes, the
// display nodes' reports on the window and frame-rate control of UDP streams.
#ifndef VORA_DISPLAY_INSTANCE_H
#define VORA_DISPLAY_INSTANCE_H

#include <cstdint>
#include <string>
#include <vector>

#include "streamGroup.h"
#include "voraRect.h"

class orvath;
class appInExec;
class voraMessage;

class displayInstance
{
  public:
    // Sends the receiver list and the first layout at once.
    displayInstance(orvath* manager, int id, appInExec* application);

    int connectSenders();
    int initStreams();
    // Keeps the window on the wall and computes its streams; true when the layout check
    // moved the window to another desktop or pulled it back.
    bool generateStreamInfo();
    int streamInfoToSender();
    int modifyStream();
    int changeWindow(const voraRect& change, int steps);
    int requestPerformanceInfo(int interval);
    int stopPerformanceInfo();
    int parseMsg(voraMessage* msg);

    // The display-node layout text (20001) of the current streams.
    std::string layoutText();

    int instID;
    orvath* mgr;
    appInExec* app;
    std::vector<int> rcvList;
    streamGroup streams;
    int totalNodes;
    int clientID;
    int zValue;
    int reportCount;
    int pendingConnects;
    float displayFPS;
    float lastBandwidth, lastLoss;
    float sumBandwidth, sumLoss;
    float frameRate;
    int64_t sumBytes;

  private:
    int sendFrameRate(const char* rateText);
    int restoreFrameRate();
    void accumulateBandwidth(const std::string& payload);
    void reportPerformance(const std::string& appText);
    int appStuck();
};

#endif
