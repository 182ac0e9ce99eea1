// The display node's compositor: per tile, the montages of the windows covering it, drawn
// back to front by depth with shadows, fade-in and the draw-object passes, then one swap
// for the whole window (after the swap barrier when asked); and the per-tile screenshots.
#pragma once
#include <string>

#include "displayContext.h"
#include "voraDisplayConfig.h"
#include "voraDraw.h"
#include "voraMontage.h"

class dispSharedData;

// Window montages per tile.
static const int VORA_MAX_TILE_MONTAGES = 50;
// Longest screenshot directory a user interface may name.
static const int VORA_SCREENSHOT_DIR_MAX = 511;
// Where screenshots may go, said with every refused directory.
static const char* const VORA_SCREENSHOT_WHERE = "screenshots are written below VORA_SCREENSHOT_ROOT or VORA_DIRECTORY";

class voraDisplay
{
  public:
    displayContext* context;
    voraDisplayConfig config;
    voraMontage* montages[VORA_MAX_NODE_TILES][VORA_MAX_TILE_MONTAGES];
    int montageCount[VORA_MAX_NODE_TILES];
    int tileNum = 0;
    bool dirty = false;
    int lastTile = -1;
    voraDraw drawManager;
    // Screenshot directories are resolved below this directory.
    std::string screenshotRoot = ".";

    voraDisplay(displayContext* ctx, voraDisplayConfig& cfg);
    ~voraDisplay();
    voraDisplay(const voraDisplay&) = delete;
    voraDisplay& operator=(const voraDisplay&) = delete;

    // Slot of the montage on its tile, or -1.
    int addMontage(voraMontage* m);
    int removeMontage(voraMontage* m);
    // Puts a montage on screen; 0, or -1 when it is not in the table.
    int replaceMontage(voraMontage* m);

    int changeBGColor(int red, int green, int blue);
    void setupTile(int tile);
    void update();
    // Draws every tile; with barrier waits at the swap barrier, with swap shows the picture
    // (overlays included). 0.
    int updateScreen(dispSharedData* shared, bool barrier, bool swap);
    // Takes part in one barrier round without waiting for its release.
    void passBarrier(dispSharedData* shared);
    // Drops the count of unreleased barrier entries when the sync client connected again.
    void forgetOldBarriers(dispSharedData* shared);
    void drawAppMontage(voraMontage* m, int overrideAlpha);
    void drawAppShadow(int windowID);
    // SAVE_SCREENSHOT payload "%s %d %d %d"; 0, or -1 (logged) when nothing could be written.
    int saveScreenshot(char* payload);
    // Why dir is refused as a screenshot directory (absolute, "..", no root), or null.
    const char* screenshotRefusal(const char* dir) const;

    void addDrawObjectInstance(char* payload);
    void removeDrawObject(char* payload);
    void forwardObjectMessage(char* payload);
    void showObject(char* payload);
    void updateAppBounds(int windowID, int x, int y, int width, int height, voraRotation orientation);
    void updateAppBounds(char* payload);
    void updateAppDepth(int windowID, float depth);
    void updateObjectPosition(char* payload);
    void onAppShutdown(int windowID);

    // Shadow width for a window of w x h pixels: 5 percent of the smaller side, 25 to 75.
    static int shadowSize(int w, int h);
    // The window's viewport origin of a tile, from the tile's place among the node's tiles.
    void tileOrigin(int tile, int& x, int& y) const;

  private:
    appWindowInfo& windowRecord(int windowID);
    voraRect tileRectangle(int tile) const;
    // Barrier entries whose release has not been read yet.
    int outstandingBarriers = 0;
    // The sync client's reconnection count when the entries above were made.
    int barrierGeneration = 0;
    int tileCol[VORA_MAX_NODE_TILES];
    int tileRow[VORA_MAX_NODE_TILES];
};

// Opens directory dir (relative, no "..") below root without following links and creates
// file name in it; the descriptor, or -1 with errno set.
int voraOpenBelowRoot(const std::string& root, const char* dir, const char* name);
