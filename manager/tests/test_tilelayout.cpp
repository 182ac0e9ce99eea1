// Tile-layout reader: tile positions with mullions, node addresses, grids, links, format
// errors with their log texts, and window placement on a desktop.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "appInExec.h"
#include "virtualDesktop.h"

namespace
{

// Reads every desktop section of text, then the links, as the manager does.
struct Layout {
    // Each desktop has its own allocation, so its address stays the same while the vector grows,
    // and the pointers handed to the links remain valid.
    std::vector<std::unique_ptr<virtualDesktop>> desktops;
    // Declared after desktops and so destroyed before them; a link holds pointers to its two
    // desktops.
    std::vector<std::unique_ptr<displayConnection>> links;
    // Stays 0 when the text has a single desktop, because the link reader is not run then.
    int linkResult = 0;
    std::string log;

    explicit Layout(const std::string& text)
    {
        FILE* f = fmemopen((void*)text.data(), text.size(), "r");
        testing::internal::CaptureStderr();
        bool more = true;
        for (int j = 0; more; j++) {
            desktops.emplace_back(new virtualDesktop());
            desktops.back()->desktopID = j;
            // All calls share f, so each goes on where the one before left the stream. The return
            // value decides whether another desktop is read.
            more = desktops.back()->parseConfigfile(f, j > 0);
            // A desktop with a format error ends the loop whatever more says, but it stays in the
            // list so that a test can look at its formatError.
            if (desktops.back()->formatError)
                break;
        }
        // The link reader takes plain pointers; the unique_ptrs in desktops go on owning the
        // objects.
        std::vector<virtualDesktop*> raw;
        for (auto& d : desktops)
            raw.push_back(d.get());
        if (desktops.size() > 1)
            linkResult = parseDisplayConnections(f, raw, links);
        // Taken after both readers have run, so log holds the messages of the desktops and of the
        // links.
        log = testing::internal::GetCapturedStderr();
        fclose(f);
    }
    // There is no range check, so i must be below desktops.size(). Desktop 0 is there for any
    // text, since the loop body runs at least once.
    virtualDesktop& d(int i = 0) { return *desktops[i]; }
};

// %MULLIONS% has no line end of its own: its replacement brings one, or is empty so that the
// reader's defaults apply.
const char* kTwoByOne = "TILEDISPLAY\n"
                        "DIMENSIONS 2 1\n"
                        "%MULLIONS%"
                        "RESOLUTION 1920 1080\n"
                        "PPI %PPI%\n"
                        "DISPLAYNODE IP 127.0.0.2 MONITORS 1 (0 0)\n"
                        "DISPLAYNODE IP 127.0.0.3 MONITORS 1 (1 0)\n";

std::string twoByOne(const std::string& mullions, const std::string& ppi)
{
    std::string text = kTwoByOne;
    // 10 and 5 are the lengths of the two placeholders and must change with them. If a placeholder
    // is not found, replace throws std::out_of_range.
    text.replace(text.find("%MULLIONS%"), 10, mullions);
    text.replace(text.find("%PPI%"), 5, ppi);
    return text;
}

}  // namespace

TEST(TileLayout, MullionsPlaceTilesOfATwoByOneDesktop)
{
    // Mullions are inches in the order left, right, bottom, top, and ppi turns them into pixels.
    // In the first row the gap is (0.5 + 0.5) * 100 = 100, so the second tile starts at 1920 + 100
    // = 2020 and the width is 2020 + 1920 = 3940. The outer mullions add nothing, and ppi 0 closes
    // the gap.
    struct Case {
        std::string mullions, ppi;
        int secondX, width;
    } cases[] = {
        {"MULLIONS 0.5 0.5 0.5 0.5\n", "100", 2020, 3940},
        // Default mullions 0, 1, 0, 1 inch: only a right mullion after column 0.
        {"", "100", 2020, 3940},
        {"MULLIONS 0.5 0.5 0.5 0.5\n", "0", 1920, 3840},
    };
    for (const Case& c : cases) {
        Layout layout(twoByOne(c.mullions, c.ppi));
        virtualDesktop& d = layout.d();
        ASSERT_FALSE(d.formatError) << layout.log;
        ASSERT_EQ(d.tileList.size(), 2u);
        EXPECT_EQ(d.tileList[0]->x, 0);
        EXPECT_EQ(d.tileList[1]->x, c.secondX) << c.mullions << " ppi " << c.ppi;
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, 1080);
        EXPECT_EQ(d.tileList[1]->nodeIndex, 1);
        EXPECT_EQ(d.tileList[1]->tileID, 1);
        // Tile edges are fractions of the desktop width: the right one is (2020 + 1920) / 3940 =
        // 1, the left one 2020 / 3940, about 0.513. The cast keeps the expected value from being
        // an integer division.
        EXPECT_FLOAT_EQ(d.tileList[1]->right, 1.0f);
        EXPECT_FLOAT_EQ(d.tileList[1]->left, (float)c.secondX / c.width);
    }
}

TEST(TileLayout, TwoRowsStackWithTopMullionAndOffsetsShiftATile)
{
    // The layout keywords are accepted in lower case too. The two extra numbers in (0 0 10 -5) are
    // a pixel offset for that tile.
    Layout layout("tiledisplay dimensions 1 2 resolution 100 50 ppi 10 mullions 0 0 1 2\n"
                  "displaynode ip n1 monitors 2 (0 0 10 -5) (0 1)\n");
    virtualDesktop& d = layout.d();
    ASSERT_FALSE(d.formatError) << layout.log;
    ASSERT_EQ(d.tileList.size(), 2u);
    // Top mullion 20 px after row 0, bottom mullion 10 px before row 1.
    EXPECT_EQ(d.tileList[1]->y, 80);
    // Row 1 starts at 50 + 20 + 10 = 80 and is 50 high, which makes 130; the offset of the first
    // tile does not change the desktop's height.
    EXPECT_EQ(d.height, 130);
    EXPECT_EQ(d.tileList[0]->x, 10);
    EXPECT_EQ(d.tileList[0]->y, -5);
}

TEST(TileLayout, NodeAddressesPortsAndDisplays)
{
    // An address is host, then optionally a port, then optionally a display. Without them the port
    // reads as 0 and the display as "0.0". For refused rows only the log is compared, so their
    // host, port and display are fillers.
    struct Case {
        const char* ip;
        bool ok;
        const char* host;
        int port;
        const char* display;
        const char* log;
    } cases[] = {
        {"10.0.0.5:22000:0.1", true, "10.0.0.5", 22000, "0.1", ""},
        {"node7", true, "node7", 0, "0.0", ""},
        {"wall-3.example.org:21000", true, "wall-3.example.org", 21000, "0.0", ""},
        {":22000", false, "", 0, "", "no IP address specified for a node"},
        {"a;rm", false, "", 0, "", "invalid host name or address for a node"},
        {"-oProxyCommand=x", false, "", 0, "", "invalid host name or address for a node"},
        {"host:abc", false, "", 0, "", "invalid port for a node"},
        {"host:70000", false, "", 0, "", "invalid port for a node"},
        {"host:21000:0;x", false, "", 0, "", "invalid display for a node"},
        {"host:21000:0.", false, "", 0, "", "invalid display for a node"},
        {"host:21000:123456789012", false, "", 0, "", "invalid display for a node"},
    };
    for (const Case& c : cases) {
        Layout layout(std::string("TILEDISPLAY DIMENSIONS 1 1 RESOLUTION 10 10 DISPLAYNODE IP ") + c.ip +
                      " MONITORS 1 (0 0)");
        virtualDesktop& d = layout.d();
        EXPECT_EQ(!d.formatError, c.ok) << c.ip << ": " << layout.log;
        if (!c.ok) {
            EXPECT_NE(layout.log.find(std::string("virtualDesktop::parseConfigfile : ") + c.log), std::string::npos)
                << c.ip << ": " << layout.log;
            continue;
        }
        ASSERT_EQ(d.nodeList.size(), 1u) << c.ip;
        EXPECT_EQ(d.nodeList[0]->ip, c.host);
        EXPECT_EQ(d.nodeList[0]->localPort, c.port);
        EXPECT_EQ(d.nodeList[0]->display, c.display);
    }
    // The limit for a host name lies between these two: 128 characters are refused, and the same
    // name less one character, 127, is accepted.
    std::string longHost(128, 'a');
    Layout tooLong("TILEDISPLAY DIMENSIONS 1 1 RESOLUTION 10 10 DISPLAYNODE IP " + longHost + " MONITORS 1 (0 0)");
    EXPECT_TRUE(tooLong.d().formatError);
    Layout longest("TILEDISPLAY DIMENSIONS 1 1 RESOLUTION 10 10 DISPLAYNODE IP " + longHost.substr(1) +
                   " MONITORS 1 (0 0)");
    EXPECT_FALSE(longest.d().formatError) << longest.log;
}

TEST(TileLayout, NodeGridComesFromItsTilesUnlessGiven)
{
    // Only node b states its own grid and position. Node a covers columns 0 to 1 and rows 0 to 1,
    // so its grid must come out as 2 x 2, and c with its single tile as 1 wide.
    Layout layout("TILEDISPLAY DIMENSIONS 3 2 RESOLUTION 10 10\n"
                  "DISPLAYNODE IP a MONITORS 4 (0 0) (1 0) (0 1) (1 1)\n"
                  "DISPLAYNODE IP b DIM (1 1) POS (30 40) MONITORS 1 (2 0)\n"
                  "DISPLAYNODE IP c MONITORS 1 (2 1)\n");
    virtualDesktop& d = layout.d();
    ASSERT_FALSE(d.formatError) << layout.log;
    ASSERT_EQ(d.nodeList.size(), 3u);
    EXPECT_EQ(d.nodeList[0]->dimX, 2);
    EXPECT_EQ(d.nodeList[0]->dimY, 2);
    EXPECT_EQ(d.nodeList[1]->posX, 30);
    EXPECT_EQ(d.nodeList[1]->posY, 40);
    EXPECT_EQ(d.nodeList[2]->dimX, 1);
    EXPECT_EQ(d.tileList[5]->nodeIndex, 2);
    // With no PPI in the text the default mullions add no pixels, so the size is 3 * 10 by 2 * 10.
    EXPECT_EQ(d.width, 30);
    EXPECT_EQ(d.height, 20);
}

TEST(TileLayout, FormatErrorsAreLoggedAndEndTheRead)
{
    // The case table keeps a pointer into this string, so it must be finished before the table is
    // built and outlive the loop. Every tile lies inside the grid and is named once, so the number
    // of tiles on one node is what gets refused.
    std::string hundredAndOneTiles = "TILEDISPLAY DIMENSIONS 101 1 RESOLUTION 9 9 DISPLAYNODE IP a MONITORS 101";
    for (int col = 0; col < 101; col++)
        hundredAndOneTiles += " (" + std::to_string(col) + " 0)";
    // Several rows also lack RESOLUTION, but they must still log the fault named beside them. The
    // rows for a doubled tile, a node without tiles and too many tiles do give it, so a missing
    // RESOLUTION cannot be what refuses them.
    struct Case {
        const char* text;
        const char* log;
    } cases[] = {
        {"TILEDISPLAY DIMENSIONS 1 1 DISPLAYNODE MONITORS 1 (0 0)", "no IP address specified for a node"},
        {"TILEDISPLAY DIMENSIONS 1 1 DISPLAYNODE IP a MONITORS 1 0 0)", "invalid file format - \"(\" expected"},
        {"TILEDISPLAY DIMENSIONS 1 1 DISPLAYNODE IP a MONITORS 1 (0 0 1 2 3)", "invalid file format - \")\" expected"},
        {"TILEDISPLAY DIMENSIONS 2 1 DISPLAYNODE IP a MONITORS 1 (2 0)",
         "invalid file format - tile (2 0) outside the 2 x 1 grid"},
        {"TILEDISPLAY DIMENSIONS 2 1 DISPLAYNODE IP a MONITORS 1 (0 -1)",
         "invalid file format - tile (0 -1) outside the 2 x 1 grid"},
        {"TILEDISPLAY DIMENSIONS 1 1 IP a", "IP before DISPLAYNODE"},
        {"TILEDISPLAY DIMENSIONS 0 1", "DIMENSIONS out of range"},
        {"TILEDISPLAY MULLIONS 0 1e30 0 1", "MULLIONS out of range"},
        {"TILEDISPLAY MULLIONS 0 -1 0 1", "MULLIONS out of range"},
        {"TILEDISPLAY PPI 2000000000", "PPI out of range"},
        {"TILEDISPLAY DIMENSIONS 1 1 DISPLAYNODE IP a MONITORS 1 (0 0 2000000000 0)", "MONITORS offset out of range"},
        {"TILEDISPLAY DIMENSIONS 1 1 DISPLAYNODE IP a DIM 1 1", "invalid file format - \"(\" expected"},
        {"TILEDISPLAY DIMENSIONS 1 1 DISPLAYNODE IP a MONITORS 1 (0 0)", "RESOLUTION is missing from desktop 0"},
        {"TILEDISPLAY DIMENSIONS 2 1 RESOLUTION 9 9 DISPLAYNODE IP a MONITORS 2 (0 0) (0 0)",
         "MONITORS tile (0 0) of display node 0 is already display node 0's"},
        {"TILEDISPLAY DIMENSIONS 1 1 RESOLUTION 9 9 DISPLAYNODE IP a DISPLAYNODE IP b MONITORS 1 (0 0)",
         "display node 0 (a) has no MONITORS tile"},
        {hundredAndOneTiles.c_str(), "display node 0 (a) has 101 tiles in a 101 x 1 grid"},
    };
    for (const Case& c : cases) {
        Layout layout(c.text);
        EXPECT_TRUE(layout.d().formatError) << c.text;
        EXPECT_NE(layout.log.find(std::string("virtualDesktop::parseConfigfile : ") + c.log), std::string::npos)
            << c.text << " logged " << layout.log;
    }
}

TEST(TileLayout, ResolutionAfterMonitorsStillSizesTheTiles)
{
    // The tiles are listed before their size is known, so the size has to reach tiles already
    // read: 2 * 100 = 200 wide.
    Layout layout("TILEDISPLAY DIMENSIONS 2 1 DISPLAYNODE IP a MONITORS 2 (0 0) (1 0) RESOLUTION 100 50");
    ASSERT_FALSE(layout.d().formatError) << layout.log;
    EXPECT_EQ(layout.d().tileList[1]->width, 100);
    EXPECT_EQ(layout.d().width, 200);
}

// Desktop 0 is a wall of 2000 x 500, desktop 1 a table of 800 x 600. The text stops right after
// DISPLAY_CONNECTIONS so that each test can append its own CONNECTION lines.
const char* kLinkedDesktops = "TILEDISPLAY DIMENSIONS 2 1 RESOLUTION 1000 500\n"
                              "DISPLAYNODE IP a MONITORS 1 (0 0)\nDISPLAYNODE IP b MONITORS 1 (1 0)\n"
                              "TILEDISPLAY DIMENSIONS 1 1 RESOLUTION 800 600 TABLE yes\n"
                              "DISPLAYNODE IP c MONITORS 1 (0 0)\n"
                              "DISPLAY_CONNECTIONS\n";

TEST(TileLayout, LinksJoinDesktopsAndBadLinksAreRefused)
{
    // A CONNECTION names a desktop and its edge, the other desktop and its edge, then the offset.
    Layout layout(std::string(kLinkedDesktops) + "CONNECTION 0 RIGHT 1 LEFT 100\n");
    ASSERT_EQ(layout.desktops.size(), 2u);
    EXPECT_TRUE(layout.d(1).table);
    EXPECT_EQ(layout.d(0).width, 2000);
    ASSERT_EQ(layout.linkResult, 0) << layout.log;
    ASSERT_EQ(layout.links.size(), 1u);
    const displayConnection& link = *layout.links[0];
    // Index 0 is the side named first in the CONNECTION line and index 1 the other; locateApp
    // takes the same number as its last argument.
    EXPECT_EQ(link.desktops[0], &layout.d(0));
    EXPECT_EQ(link.desktops[1], &layout.d(1));
    EXPECT_EQ(link.edges[0], EDGE_RIGHT);
    EXPECT_EQ(link.edges[1], EDGE_LEFT);
    EXPECT_EQ(link.offset, 100);
    // One link is entered on both of its desktops, so it can be found from either.
    EXPECT_EQ(layout.d(0).linkList.size(), 1u);
    EXPECT_EQ(layout.d(1).linkList.size(), 1u);

    // Edge names, unlike the layout keywords, must be in capitals. In the last row the first link
    // is good and the second broken, so one link is left both in links and on desktop 0; the other
    // rows leave none.
    struct Case {
        const char* links;
        const char* log;
    } cases[] = {
        {"CONNECTION 0 right 1 LEFT 0\n", "Error in parsing display connection : invalid edge name"},
        {"CONNECTION 0 RIGHT 5 LEFT 0\n", "Can't find a display specified in display connection"},
        {"CONNECTION 0 TOP 1 BOTTOM 0\nCONNECTION 0 LEFT 1 MIDDLE 0\n",
         "Error in parsing display connection : invalid edge name"},
    };
    for (const Case& c : cases) {
        Layout bad(std::string(kLinkedDesktops) + c.links);
        EXPECT_EQ(bad.linkResult, -1) << c.links;
        EXPECT_NE(bad.log.find(c.log), std::string::npos) << bad.log;
        // Links read before the error stay; the broken one is on no desktop.
        EXPECT_EQ(bad.d(0).linkList.size(), bad.links.size());
    }
}

namespace
{

// Sets position and size only; the rest, rotation included, is as appInExec's constructor leaves
// it.
appInExec window(int x, int y, int w, int h)
{
    appInExec app;
    app.x = x;
    app.y = y;
    app.width = w;
    app.height = h;
    return app;
}

}  // namespace

TEST(LocateApp, KeepsAFifthOfTheWindowOnTheDesktop)
{
    // No layout is read here; locateApp gets just the width and height set by hand.
    virtualDesktop d;
    d.width = 3000;
    d.height = 1000;
    // A fifth of a 1000 x 500 window is 200 x 100. So x may go from 200 - 1000 = -800 to 3000 -
    // 200 = 2800, and y from 100 - 500 = -400 to 1000 - 100 = 900, which is why the fourth row
    // stays put. In the last row the width becomes 4000 * 1500 / 2001 = 2998.5, rounded to 2999,
    // and y becomes 250 - 250 * 0.7496 = 62.6, rounded to 63.
    struct Case {
        int x, y, w, h;
        int wantX, wantY, wantW;
    } cases[] = {
        {-900, 0, 1000, 500, -800, 0, 1000},
        {2900, 0, 1000, 500, 2800, 0, 1000},
        {100, -600, 1000, 500, 100, -400, 1000},
        {100, 900, 1000, 500, 100, 900, 1000},
        // Hangs over both sides: scaled about its centre x 1500 by 1500 / 2001.
        {-500, 0, 4000, 500, 0, 63, 2999},
    };
    for (const Case& c : cases) {
        appInExec app = window(c.x, c.y, c.w, c.h);
        // A null link means the window is placed on this desktop without coming from another one.
        // The window is changed in place.
        d.locateApp(app, nullptr, 0);
        EXPECT_EQ(app.width, c.wantW) << c.x;
        EXPECT_EQ(app.y, c.wantY) << c.x;
        // An unchanged width marks the rows that are only moved. For the scaled row wantX is not
        // compared; its centre is.
        if (c.wantW == c.w) {
            EXPECT_EQ(app.x, c.wantX) << c.x;
        } else {
            // In whole numbers the half width is 2999 / 2 = 1499, so the centre is met with x at
            // 1.
            EXPECT_EQ(app.x + app.width / 2, 1500);
        }
    }
}

TEST(LocateApp, EnteringThroughLinks)
{
    Layout layout(std::string(kLinkedDesktops) + "CONNECTION 0 RIGHT 1 TOP 0\n");
    ASSERT_EQ(layout.links.size(), 1u);
    virtualDesktop& wall = layout.d(0);
    virtualDesktop& table = layout.d(1);
    displayConnection* link = layout.links[0].get();

    // Into the table through its top edge: no turn, its top at the table's top.
    appInExec onTable = window(1800, 100, 200, 100);
    // The last argument is the side of the link being entered: 1 is the table here, and 0 is the
    // wall further down.
    table.locateApp(onTable, link, 1);
    // y counts upwards from the bottom, so a window flush with the top edge has y = 600 - 100 =
    // 500.
    EXPECT_EQ(onTable.y, table.height - onTable.height);
    EXPECT_EQ((int)onTable.rotation, 0);

    // Back onto the wall from the table: turned back to rotation 0, flush with the right edge.
    appInExec back = window(300, 500, 100, 200);
    // The window starts out turned by one step, so a final rotation of 0 shows that entering the
    // wall turned it back.
    back.rotate((voraRotation)1);
    wall.locateApp(back, link, 0);
    EXPECT_EQ((int)back.rotation, 0);
    // Uses the width the window has after the call rather than the 100 it was made with, so the
    // check holds whatever the turns did to its size.
    EXPECT_EQ(back.x, wall.width - back.width);
}

TEST(LocateApp, BetweenTwoWallsTheEdgeAndOffsetDecide)
{
    // Neither desktop is a table, and their heights differ, 1000 against 600, so the result shows
    // how the two edges are lined up.
    Layout layout("TILEDISPLAY DIMENSIONS 1 1 RESOLUTION 1000 1000 DISPLAYNODE IP a MONITORS 1 (0 0)\n"
                  "TILEDISPLAY DIMENSIONS 1 1 RESOLUTION 1000 600 DISPLAYNODE IP b MONITORS 1 (0 0)\n"
                  "DISPLAY_CONNECTIONS CONNECTION 0 RIGHT 1 LEFT 50\n");
    ASSERT_EQ(layout.links.size(), 1u);
    // These are coordinates on desktop 0, where the window reaches x 1100 and so sticks out 100
    // past the right edge.
    appInExec app = window(900, 400, 200, 100);
    // Entering desktop 1 (side 1) through its left edge: s = -1.
    layout.d(1).locateApp(app, layout.links[0].get(), 1);
    // The window is set flush with the left edge it comes in by, not left hanging 100 over it.
    EXPECT_EQ(app.x, 0);
    // The middles of the two edges are lined up and then shifted by the offset: 400 is the old y,
    // 500 half the height of desktop 0, 300 half that of desktop 1 and 50 the link's offset, which
    // gives 150.
    EXPECT_EQ(app.y, -50 + 300 + 400 - 500);
}
