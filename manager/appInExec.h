// The wall manager's record of one registered application: its window rectangle on its
// desktop and what it told the manager when it registered.
#ifndef VORA_APP_IN_EXEC_H
#define VORA_APP_IN_EXEC_H

#include <string>

#include "voraRect.h"

// The base rectangle is the window on the desktop named by desktopID.
class appInExec : public voraRect
{
  public:
    appInExec()
        : clientID(-1), appID(0), instID(-1), protocol(0), imageWidth(0), imageHeight(0), bandwidth(0), frameRate(0),
          desktopID(0), audio(0)
    {
    }

    int clientID;
    std::string name;
    int appID;
    int instID;
    std::string launcherID;
    int protocol;  // 0 TCP, 1 UDP; UDP windows get frame-rate control
    int imageWidth, imageHeight;
    int bandwidth;  // Mbit/s asked for
    int frameRate;
    int desktopID;
    int audio;
    std::string streamIP;
};

#endif
