// The wall as the tile-layout file describes it: desktops made of equal tiles driven by
// display nodes, tile positions with the mullions counted in, links between desktops, and
// the rule that keeps a window on a desktop or carries it across a linked edge.
#ifndef VORA_VIRTUAL_DESKTOP_H
#define VORA_VIRTUAL_DESKTOP_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "voraRect.h"

class appInExec;
class virtualDesktop;

// Edges of a desktop, as links name them.
enum { EDGE_LEFT = 0, EDGE_RIGHT = 1, EDGE_BOTTOM = 2, EDGE_TOP = 3 };

// Longest host name and display name the layout accepts.
#define VORA_HOST_MAX 127
#define VORA_DISPLAY_MAX 11

// One screen: its place in the desktop (the base rectangle) and in the grid.
struct tileInfo : public voraRect {
    tileInfo() : mullions(nullptr), nodeIndex(0), tileID(0), col(0), row(0), offsetX(0), offsetY(0) {}
    voraRect* mullions;  // the desktop's tile template
    int nodeIndex;
    int tileID;
    int col, row;  // column 0 is the left, row 0 the bottom
    int offsetX, offsetY;
};

// One display-node process and the tiles it drives.
struct displayNode {
    displayNode() : dimX(0), dimY(0), posX(0), posY(0), localPort(0), display("0.0") {}
    // dimX and dimY from the distinct columns and rows of the node's tiles.
    int computeDimension();

    std::string ip;
    std::vector<tileInfo*> tileList;  // owned by the desktop
    int dimX, dimY;
    int posX, posY;
    int localPort;  // the node's own stream port, 0 when not given
    std::string display;
};

// An audio node of a desktop; no reader in the system fills the list.
struct audioNode {
    std::string ip;
    std::vector<std::string> attached;
    int sampleFormat = 0;  // 0 float32, 1 int16, 2 int8, 3 uint8
    int samplingRate = 44100;
    int channels = 2;
    int framesPerBuffer = 512;
    int deviceID = -1;
};

// A link along one edge of each of two desktops.
struct displayConnection {
    displayConnection() : desktops{nullptr, nullptr}, edges{0, 0}, offset(0) {}
    virtualDesktop* desktops[2];
    int edges[2];
    int offset;  // pixels between the desktops' centres along the shared edge
};

// One desktop; the base rectangle is the desktop itself (x = y = 0).
class virtualDesktop : public voraRect
{
  public:
    virtualDesktop();
    virtual ~virtualDesktop();

    // Reads one desktop section from f. Returns true when another TILEDISPLAY follows;
    // false at the end of the file, at DISPLAY_CONNECTIONS or after a format error, which
    // is logged and leaves formatError set. more is false for the first desktop.
    bool parseConfigfile(FILE* f, bool more);

    // Tile positions and the desktop size; returns 0.
    int updateDesktop();

    // Places the window of app on this desktop, entering through link (side = which side of
    // the link this desktop is), or only keeps it on the desktop when link is null.
    void locateApp(appInExec& app, displayConnection* link, int side);

    std::vector<std::unique_ptr<tileInfo>> tileList;
    std::vector<std::unique_ptr<displayNode>> nodeList;
    std::vector<std::unique_ptr<audioNode>> audioNodeList;
    std::vector<displayConnection*> linkList;  // owned by the manager's connection list
    int dimX, dimY;
    std::string masterIP;  // the desktop's sync host
    voraRect tileRect;     // width and height = RESOLUTION; boundaries hold the mullions in inches
    int PPI;
    int desktopID;
    bool table;
    bool formatError;

  private:
    bool fail(const char* what);
    bool finishNode(std::unique_ptr<displayNode>& node);
    bool finishDesktop(std::unique_ptr<displayNode>& node);
    bool readIP(const char* value, displayNode& node);
    bool readMonitors(FILE* f, displayNode& node);
};

// Reads the desktop links that follow DISPLAY_CONNECTIONS into connList and into both
// desktops' link lists. Returns 0, or -1 after a logged error; links read so far stay.
int parseDisplayConnections(FILE* f, const std::vector<virtualDesktop*>& desktops,
                            std::vector<std::unique_ptr<displayConnection>>& connList);

#endif
