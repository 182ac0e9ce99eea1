// The two texts that pass from the wall manager to a display node: the launch line that
// starts the node's process on its host, and the node configuration sent as RCV_INIT.
// Both sides use these writers and readers, so the texts cannot drift apart.
#ifndef VORA_DISPLAY_CONFIG_H
#define VORA_DISPLAY_CONFIG_H

#include <string>
#include <vector>

#include "voraRect.h"

// At most this many tiles per display node; the node's tile table is fixed at this size.
#define VORA_MAX_NODE_TILES 100

// A display node's tile geometry, built from RCV_INIT and copied by the window context,
// the compositor and the draw-object manager.
struct voraDisplayConfig {
    voraDisplayConfig();

    int tileWidth, tileHeight;
    int tileCols, tileRows;
    voraRect tileRect[VORA_MAX_NODE_TILES];
    int displayID;
    int winX, winY;
    int fullScreen;
};

// The ten arguments of the display-node launch line.
class voraLaunchLine
{
  public:
    voraLaunchLine();

    // The remote command "VORA_DIRECTORY=%s %s/bin/wendral %s %d ..." for installation
    // directory dir. The remote start passes it word by word, so -1 (logged) when dir or the
    // host is empty or holds a blank.
    int format(const char* dir, std::string& out) const;

    // Reads argv[1] .. argv[10] as written by format. Returns 0, or -1 after logging
    // "VORA receiver : More arguments are needed" when fewer than ten arguments follow.
    int parse(int argc, const char* const* argv);

    std::string managerHost;
    int managerPort;
    int nodeIndex;
    int syncPort;
    int desktopID;
    int globalSync;
    int barrierPort;
    int refreshRate;
    int pollInterval;
    int syncLevel;
};

// One tile record of RCV_INIT: its number on the desktop, x and y in desktop coordinates,
// and its distance from the top of the desktop.
struct voraRcvInitTile {
    int tileID;
    int x, y;
    int fromTop;
};

// The RCV_INIT (20000) payload: network settings, stream port, buffer size, window mode,
// node count, sync host and the node's tiles.
class voraRcvInit
{
  public:
    voraRcvInit();

    // Writes the payload text; any number of tiles fits.
    std::string format() const;

    // Reads a payload. nodeIndex only names the node in log lines. Returns 0, or -1 with
    // the node's log line for a short text, a grid of more than VORA_MAX_NODE_TILES tiles,
    // or fewer tile records than columns times rows.
    int parse(const char* text, int nodeIndex);

    // Fills cfg from the parsed fields; displayID is the node's desktop id.
    void toDisplayConfig(voraDisplayConfig& cfg, int displayID) const;

    int rcvBufSize;
    int sendBufSize;
    int mtu;
    int streamPort;
    int bufSizeMB;
    int fullScreen;
    int nodeCount;
    std::string syncHost;
    int tileWidth, tileHeight;
    int tileCols, tileRows;
    int winX, winY;
    std::vector<voraRcvInitTile> tiles;
};

#endif
