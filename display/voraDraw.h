// The display node's draw-object manager: objects by id, children waiting for their
// parent, the object messages 1200 to 1204, window records and the draw passes.
#pragma once
#include <deque>
#include <map>
#include <vector>

#include "voraDisplayConfig.h"
#include "voraDrawObject.h"
#include "voraRect.h"

// What the manager knows of one application window.
struct appWindowInfo {
    int x = 0, y = 0, width = 0, height = 0;
    float depth = 0;
    voraRotation orientation = (voraRotation)0;
    double timeStamp = 0;
    bool minimized = false;
    bool shadow = false;
};

class voraDraw
{
  public:
    std::map<int, voraDrawObject*> objects;
    // Objects whose parent has not been registered yet, in order of arrival.
    std::vector<voraDrawObject*> waitingObjects;
    bool& dirty;
    int displayID = 0;
    std::deque<voraDrawObject*> delayedObjects;
    int drawSizerOutlines = 0;
    std::map<int, appWindowInfo> appWindows;

    voraDraw(bool& dirtyFlag, voraDisplayConfig config);
    ~voraDraw();
    voraDraw(const voraDraw&) = delete;
    voraDraw& operator=(const voraDraw&) = delete;

    // ADD_OBJECT payload; 0 when an object was made, 1 when the message was rejected.
    int addObjectInstance(char* payload);
    // Removes a registered or waiting object and, for a registered one, its subtree.
    void removeObject(int id);
    // OBJECT_MESSAGE payload; the text is cut into lines in place.
    void forwardObjectMessage(char* payload);
    void showObject(char* payload);
    voraDrawObject* createDrawObject(const char* typeName);
    voraDrawObject* getDrawObject(int id);
    voraDrawObject* getAppOverlay(int windowID);
    int addToParent(voraDrawObject* object);
    void checkObjectQueue();
    void delayDraw(voraDrawObject* object);
    void draw(voraRect& tile, int order, int windowID);
    // The curtain of a window's frame; the compositor calls it just before the window's pixels.
    void drawCurtain(int windowID);
    void update();
    void setDirty() { dirty = true; }

    void updateInitialBounds(int windowID, int x, int y, int width, int height, voraRotation orientation, float depth);
    void updateAppBounds(int windowID, int x, int y, int width, int height, voraRotation orientation);
    void updateAppDepth(int windowID, float depth);
    void resetApp(int windowID);
    void minimizeApp(int windowID, bool minimized);
    void onAppShutdown(int windowID);

  private:
    // Top-level objects of a window (parentID -1).
    std::vector<voraDrawObject*> topLevelObjects(int windowID);
    bool shownOnThisDisplay(voraDrawObject* object);
};
