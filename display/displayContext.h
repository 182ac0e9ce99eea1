// The rendering context through which the display node reaches its window, and its one
// implementation: a single SDL OpenGL window over the node's whole tile grid.
#pragma once
#include "voraDisplayConfig.h"
#include "voraRect.h"

class displayContext
{
  public:
    voraDisplayConfig config;

    virtual ~displayContext() {}

    // Opens the window for the configuration; 0, or -1 on failure.
    virtual int init(voraDisplayConfig& cfg) = 0;
    virtual void clearScreen() {}
    virtual void setupViewport(int tile, voraRect& viewport) {}
    virtual void finishTile(int tile) {}
    virtual void refreshScreen() {}
    virtual void changeBackground(int red, int green, int blue) {}
    virtual void selectTile(int tile) {}
    virtual void checkEvent() {}
};

class sdlSingleContext : public displayContext
{
  public:
    bool windowCreated = false;

    sdlSingleContext() {}
    ~sdlSingleContext() override;
    // Connects to the X display named by DISPLAY, trying again after a short pause when the
    // server refuses or hangs up (an X server that resets drops connections while it does);
    // each retry is logged. 0, or -1 after the last attempt.
    int openDisplay(int attempts, int firstPauseMs);
    int init(voraDisplayConfig& cfg) override;
    void clearScreen() override;
    void setupViewport(int tile, voraRect& viewport) override;
    void refreshScreen() override;
    void changeBackground(int red, int green, int blue) override;
    void checkEvent() override;
};
