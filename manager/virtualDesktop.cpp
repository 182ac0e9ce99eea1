// Tile-layout reader, tile positions with mullions, desktop links and window placement on
// a desktop.
#include "virtualDesktop.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "appInExec.h"
#include "voraDisplayConfig.h"
#include "voraUtil.h"

namespace
{

// Room for any token of a layout file; longer ones are cut by the reader.
const int kTokenBytes = 4096;

// Next token of the layout file; false at the end of the file.
bool readToken(FILE* f, std::string& token)
{
    char buf[kTokenBytes];
    // A negative result from getToken counts as the end of the file. In that case token keeps its
    // old text, so a caller that goes on after false must clear it.
    if (getToken(f, buf, sizeof(buf)) < 0)
        return false;
    token = buf;
    return true;
}

std::string upper(const std::string& word)
{
    std::string out = word;
    for (char& c : out)
        c = (char)toupper((unsigned char)c);
    return out;
}

bool isDigits(const std::string& text)
{
    // Empty text is refused, which is also what makes isDisplayName reject "0." and ".0".
    if (text.empty())
        return false;
    for (char c : text)
        if (!isdigit((unsigned char)c))
            return false;
    return true;
}

// A host name (labels of letters, digits and inner hyphens) or a dotted address.
bool isHostName(const std::string& host)
{
    if (host.empty() || host.size() > VORA_HOST_MAX)
        return false;
    size_t start = 0;
    // The loop runs while start is at most the size, so a trailing dot still yields one last,
    // empty label. For "ab." start becomes 3, end is also 3, and the name is refused.
    while (start <= host.size()) {
        size_t end = host.find('.', start);
        if (end == std::string::npos)
            end = host.size();
        if (end == start)
            return false;
        if (host[start] == '-' || host[end - 1] == '-')
            return false;
        for (size_t i = start; i < end; i++)
            if (!isalnum((unsigned char)host[i]) && host[i] != '-')
                return false;
        start = end + 1;
    }
    return true;
}

// digits[.digits], as an X display on a host is written.
bool isDisplayName(const std::string& display)
{
    if (display.empty() || display.size() > VORA_DISPLAY_MAX)
        return false;
    size_t dot = display.find('.');
    if (dot == std::string::npos)
        return isDigits(display);
    // A second dot ends up in the part after the first one and fails isDigits there, so "0.1"
    // passes and "0.1.2" does not.
    return isDigits(display.substr(0, dot)) && isDigits(display.substr(dot + 1));
}

// Reads an int token; false at the end of the file.
bool readInt(FILE* f, int& value)
{
    std::string token;
    if (!readToken(f, token))
        return false;
    // Text without a leading number reads as 0 and is not an error here; the callers' range checks
    // decide whether 0 is acceptable. "RESOLUTION wide high" therefore ends as out of range.
    value = (int)strtol(token.c_str(), nullptr, 10);
    return true;
}

bool readFloat(FILE* f, float& value)
{
    std::string token;
    if (!readToken(f, token))
        return false;
    // strtod also accepts "nan" and "inf", so a caller has to check the range in a way that
    // refuses them.
    value = (float)strtod(token.c_str(), nullptr);
    return true;
}

// Mullion width in pixels.
int mullionPixels(float inches, int ppi) { return (int)floorf(inches * (float)ppi + 0.5f); }

// Limits far beyond any wall that keep every pixel position of a desktop within an int:
// 1000 tiles of 65536 pixels plus mullions of 10 inches at 10000 pixels per inch.
const int kMaxGridSide = 1000;
// With these limits a row takes at most 1000 x 65536 = 65,536,000 pixels of tiles and 1000 x 2 x
// 100,000 = 200,000,000 of mullions. The sum of about 266 million stays well below the int limit
// of about 2147 million.
const float kMaxMullionInches = 10.0f;
const int kMaxPPI = 10000;
const int kMaxOffset = 1000000;

// Keeps a fifth of w on a desktop side of the given length along one axis (pos and size are
// w's fields of that axis); a window hanging over both ends shrinks about its centre.
void keepOnDesktop(voraRect& w, int& pos, int& size, int length)
{
    // For a size of 100 on a length of 1000, a is 80 and b is 20. A pos of -90 becomes -80 and a
    // pos of 995 becomes 980, so 20 pixels stay visible in both cases.
    int a = (int)(size * 0.8), b = (int)(size * 0.2);
    if (pos + a < 0)
        pos = -a;
    else if (pos + b > length)
        pos = length - b;
    // pos and size refer to fields of w, so this test sees the position just corrected above.
    if (pos < 0 && pos + size > length) {
        float c = (float)(pos + size / 2);
        float half = (float)(size / 2 + 1);
        // Both ends overhang here, so both quotients are below 1 and the factor can only shrink.
        // The 1 added to half covers the pixel lost when an odd size is halved, and it keeps the
        // divisor above zero. Size 1200 at -100 on a length of 1000 gives 500 / 601, about 0.83.
        w.scale(std::max(c / half, ((float)length - c) / half));
    }
}

}  // namespace

int displayNode::computeDimension()
{
    // A node with one tile is a 1 x 1 grid wherever that tile sits. An empty node gets the same
    // result and is refused later by finishDesktop.
    if (tileList.size() < 2) {
        dimX = 1;
        dimY = 1;
        return 0;
    }
    // The sets count distinct values and not the span between them: tiles in columns 4 and 5 of
    // rows 0 and 1 give 2 x 2, and columns 0 and 5 also count as two.
    std::set<int> cols, rows;
    for (const tileInfo* tile : tileList) {
        cols.insert(tile->col);
        rows.insert(tile->row);
    }
    dimX = (int)cols.size();
    dimY = (int)rows.size();
    return 0;
}

// The grid starts at 0 x 0, so a section that lists tiles but no DIMENSIONS fails the grid check
// in finishDesktop.
virtualDesktop::virtualDesktop() : dimX(0), dimY(0), PPI(0), desktopID(0), table(false), formatError(false) {}

virtualDesktop::~virtualDesktop() {}

// The result is false in every case, so a reader can log, set the flag and leave in one return
// statement. The flag matters because parseConfigfile also returns false at a normal end.
bool virtualDesktop::fail(const char* what)
{
    vora::printLog("virtualDesktop::parseConfigfile : %s", what);
    formatError = true;
    return false;
}

// Moves a completed node into nodeList and leaves the caller's pointer null, ready for the next
// one. A null node is no error: it means that no DISPLAYNODE has been read yet.
bool virtualDesktop::finishNode(std::unique_ptr<displayNode>& node)
{
    if (!node)
        return true;
    if (node->ip.empty())
        return fail("no IP address specified for a node");
    // A zero in either dimension, from a missing DIM or from one that says 0, asks for the grid to
    // be derived. This has to wait until the node's tiles have been read.
    if (node->dimX * node->dimY == 0)
        node->computeDimension();
    nodeList.push_back(std::move(node));
    return true;
}

// Closes the last node, checks the section as a whole and then computes positions. The checks
// stand here and not in the readers because the keywords may come in any order, so DIMENSIONS or
// RESOLUTION can follow MONITORS.
bool virtualDesktop::finishDesktop(std::unique_ptr<displayNode>& node)
{
    if (!finishNode(node))
        return false;
    char what[256];
    for (const std::unique_ptr<tileInfo>& tile : tileList) {
        if (tile->col < 0 || tile->col >= dimX || tile->row < 0 || tile->row >= dimY) {
            snprintf(what, sizeof(what), "invalid file format - tile (%d %d) outside the %d x %d grid", tile->col,
                     tile->row, dimX, dimY);
            return fail(what);
        }
    }
    // Testing the width is enough, since RESOLUTION reads width and height together and refuses
    // either one below 1.
    if (!tileList.empty() && tileRect.width < 1) {
        snprintf(what, sizeof(what), "RESOLUTION is missing from desktop %d: its tiles would have no size", desktopID);
        return fail(what);
    }
    std::map<std::pair<int, int>, int> owners;
    for (const std::unique_ptr<tileInfo>& tile : tileList) {
        // emplace leaves an existing entry alone, so on a clash placed.first still names the node
        // that claimed the cell first. A node that lists the same cell twice is caught too.
        auto placed = owners.emplace(std::make_pair(tile->col, tile->row), tile->nodeIndex);
        if (!placed.second) {
            snprintf(what, sizeof(what), "MONITORS tile (%d %d) of display node %d is already display node %d's",
                     tile->col, tile->row, tile->nodeIndex, placed.first->second);
            return fail(what);
        }
    }
    for (size_t i = 0; i < nodeList.size(); i++) {
        const displayNode& node = *nodeList[i];
        long long grid = (long long)node.dimX * node.dimY;
        if (node.tileList.empty()) {
            snprintf(what, sizeof(what), "display node %zu (%s) has no MONITORS tile", i, node.ip.c_str());
            return fail(what);
        }
        // The grid is tested as well as the tile count, because DIM may claim more cells than
        // there are tiles: two tiles with DIM ( 1000 1000 ) must not pass.
        if ((int)node.tileList.size() > VORA_MAX_NODE_TILES || grid > VORA_MAX_NODE_TILES) {
            snprintf(what, sizeof(what),
                     "display node %zu (%s) has %zu tiles in a %d x %d grid; a display node shows at most %d", i,
                     node.ip.c_str(), node.tileList.size(), node.dimX, node.dimY, VORA_MAX_NODE_TILES);
            return fail(what);
        }
    }
    updateDesktop();
    return true;
}

// Splits host[:port[:display]] at the first two colons. "node7:5000:0.1" sets all three parts,
// while "node7::0.1" leaves the port as it was and sets the display.
bool virtualDesktop::readIP(const char* value, displayNode& node)
{
    std::string text = value;
    std::string host = text, port, display;
    size_t colon = text.find(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        size_t second = port.find(':');
        if (second != std::string::npos) {
            display = port.substr(second + 1);
            port = port.substr(0, second);
        }
    }
    if (host.empty())
        return fail("no IP address specified for a node");
    if (!isHostName(host))
        return fail("invalid host name or address for a node");
    if (!port.empty()) {
        // The length is checked before the value is compared, so atoi gets at most five digits and
        // cannot overflow.
        if (!isDigits(port) || port.size() > 5 || atoi(port.c_str()) > 65535)
            return fail("invalid port for a node");
        node.localPort = atoi(port.c_str());
    }
    if (!display.empty()) {
        if (!isDisplayName(display))
            return fail("invalid display for a node");
        node.display = display;
    }
    node.ip = host;
    return true;
}

// Reads a count and then that many groups of ( col row ) or ( col row offsetX offsetY ), for
// example 2 ( 0 0 ) ( 1 0 30 -10 ). A count of zero or less adds no tile, and finishDesktop
// refuses a node that ends up with none.
bool virtualDesktop::readMonitors(FILE* f, displayNode& node)
{
    int count = 0;
    if (!readInt(f, count))
        return fail("invalid file format - MONITORS count expected");
    for (int i = 0; i < count; i++) {
        std::string token;
        if (!readToken(f, token) || token != "(")
            return fail("invalid file format - \"(\" expected");
        std::unique_ptr<tileInfo> tile(new tileInfo());
        if (!readInt(f, tile->col) || !readInt(f, tile->row))
            return fail("invalid file format - \")\" expected");
        if (!readToken(f, token))
            return fail("invalid file format - \")\" expected");
        // The token after the row decides the form: a closing bracket ends the short one, and
        // anything else is taken as the X offset.
        if (token != ")") {
            tile->offsetX = (int)strtol(token.c_str(), nullptr, 10);
            if (!readInt(f, tile->offsetY) || !readToken(f, token) || token != ")")
                return fail("invalid file format - \")\" expected");
            if (abs(tile->offsetX) > kMaxOffset || abs(tile->offsetY) > kMaxOffset)
                return fail("MONITORS offset out of range");
        }
        // The tile points at the desktop's own template, so it also sees MULLIONS and RESOLUTION
        // values read later. The desktop must outlive the tile and stay at the same address.
        tile->mullions = &tileRect;
        // The node joins nodeList only in finishNode, so the present size of the list is the index
        // it will get.
        tile->nodeIndex = (int)nodeList.size();
        tile->tileID = (int)tileList.size();
        // The plain pointer has to be taken before the move below empties the unique_ptr. It stays
        // valid when the desktop's list grows, because the tile itself does not move.
        node.tileList.push_back(tile.get());
        tileList.push_back(std::move(tile));
    }
    return true;
}

bool virtualDesktop::parseConfigfile(FILE* f, bool more)
{
    std::unique_ptr<displayNode> node;
    std::string token;
    while (readToken(f, token)) {
        // Keywords match in any letter case, and a token that matches none of them is skipped.
        std::string key = upper(token);
        if (key == "TILEDISPLAY") {
            // For the first desktop this word opens the section. For later ones the previous call
            // has already consumed it, so more comes in true and the next TILEDISPLAY closes the
            // section.
            if (!more) {
                more = true;
                continue;
            }
            return finishDesktop(node);
        } else if (key == "DIMENSIONS") {
            if (!readInt(f, dimX) || !readInt(f, dimY))
                return fail("DIMENSIONS needs columns and rows");
            if (dimX < 1 || dimY < 1 || dimX > kMaxGridSide || dimY > kMaxGridSide)
                return fail("DIMENSIONS out of range");
        } else if (key == "MULLIONS") {
            if (!readFloat(f, tileRect.left) || !readFloat(f, tileRect.right) || !readFloat(f, tileRect.bottom) ||
                !readFloat(f, tileRect.top))
                return fail("MULLIONS needs four numbers");
            for (float m : {tileRect.left, tileRect.right, tileRect.bottom, tileRect.top})
                if (!(m >= 0.0f && m <= kMaxMullionInches))
                    return fail("MULLIONS out of range");
        } else if (key == "RESOLUTION") {
            if (!readInt(f, tileRect.width) || !readInt(f, tileRect.height))
                return fail("RESOLUTION needs width and height");
            if (tileRect.width < 1 || tileRect.height < 1 || tileRect.width > 65536 || tileRect.height > 65536)
                return fail("RESOLUTION out of range");
        } else if (key == "PPI") {
            if (!readInt(f, PPI))
                return fail("PPI needs a number");
            // A PPI of 0 is accepted and makes the mullions zero pixels wide.
            if (PPI < 0 || PPI > kMaxPPI)
                return fail("PPI out of range");
        } else if (key == "TABLE") {
            if (!readToken(f, token))
                return fail("TABLE needs a value");
            table = upper(token) == "YES";
        } else if (key == "DISPLAYNODE") {
            // A new DISPLAYNODE closes the one before it, which therefore needs its IP by now.
            if (!finishNode(node))
                return false;
            node.reset(new displayNode());
        } else if (key == "IP" || key == "MONITORS" || key == "DIM" || key == "POS") {
            if (!node) {
                std::string what = key + " before DISPLAYNODE";
                return fail(what.c_str());
            }
            if (key == "IP") {
                if (!readToken(f, token))
                    return fail("no IP address specified for a node");
                if (!readIP(token.c_str(), *node))
                    return false;
            } else if (key == "MONITORS") {
                if (!readMonitors(f, *node))
                    return false;
            } else {
                // DIM and POS share one reader, and these pointers pick the fields it fills. The
                // range check below applies to DIM alone.
                int* first = key == "DIM" ? &node->dimX : &node->posX;
                int* second = key == "DIM" ? &node->dimY : &node->posY;
                if (!readToken(f, token) || token != "(")
                    return fail("invalid file format - \"(\" expected");
                if (!readInt(f, *first) || !readInt(f, *second) || !readToken(f, token) || token != ")")
                    return fail("invalid file format - \")\" expected");
                if (key == "DIM" && (*first < 0 || *second < 0 || *first > kMaxGridSide || *second > kMaxGridSide))
                    return fail("DIM out of range");
            }
        } else if (key == "DISPLAY_CONNECTIONS") {
            // The result is false whether or not the checks pass, since no further desktop
            // follows; formatError tells the two apart. The file is left just after this word,
            // where parseDisplayConnections can go on.
            finishDesktop(node);
            return false;
        }
    }
    finishDesktop(node);
    return false;
}

int virtualDesktop::updateDesktop()
{
    int ppi = PPI;
    // Half pixels round up: 0.5 inch at 75 pixels per inch is 37.5 and becomes 38.
    int mL = mullionPixels(tileRect.left, ppi), mR = mullionPixels(tileRect.right, ppi);
    int mB = mullionPixels(tileRect.bottom, ppi), mT = mullionPixels(tileRect.top, ppi);
    // One running position for each row and one for each column; a tile takes the present value
    // and then moves it on by its own size.
    std::vector<long> rowX(dimY > 0 ? dimY : 0, 0), colY(dimX > 0 ? dimX : 0, 0);
    for (std::unique_ptr<tileInfo>& tile : tileList) {
        // RESOLUTION may come after MONITORS: every tile takes the desktop's tile size.
        tile->width = tileRect.width;
        tile->height = tileRect.height;
    }
    for (int c = 0; c < dimX; c++) {
        for (std::unique_ptr<tileInfo>& tile : tileList) {
            if (tile->col != c || tile->row < 0 || tile->row >= dimY)
                continue;
            long& x = rowX[tile->row];
            // Mullions count between tiles and not at the outer border. With tiles 1920 wide and
            // mullions of 10 on both sides, two columns start at 0 and 1940 and the row ends at
            // 3860.
            if (c > 0)
                x += mL;
            tile->x = (int)x;
            x += tile->width;
            if (c < dimX - 1)
                x += mR;
        }
    }
    // The same walk goes upward from row 0, so y grows from the bottom of the desktop.
    for (int r = 0; r < dimY; r++) {
        for (std::unique_ptr<tileInfo>& tile : tileList) {
            if (tile->row != r || tile->col < 0 || tile->col >= dimX)
                continue;
            long& y = colY[tile->col];
            if (r > 0)
                y += mB;
            tile->y = (int)y;
            y += tile->height;
            if (r < dimY - 1)
                y += mT;
        }
    }
    x = 0;
    y = 0;
    // The desktop's size comes from where the top row and the rightmost column ended. It must be
    // set before the loop below, which divides by this rectangle.
    width = dimY > 0 ? (int)rowX[dimY - 1] : 0;
    height = dimX > 0 ? (int)colY[dimX - 1] : 0;
    for (std::unique_ptr<tileInfo>& tile : tileList) {
        // Offsets are added after the walk, so they shift one tile without moving its neighbours
        // or changing the desktop's size.
        tile->x += tile->offsetX;
        tile->y += tile->offsetY;
        if (width > 0 && height > 0)
            *tile /= *this;
    }
    return 0;
}

int parseDisplayConnections(FILE* f, const std::vector<virtualDesktop*>& desktops,
                            std::vector<std::unique_ptr<displayConnection>>& connList)
{
    // The order must match the EDGE_ values, because the index found here is stored as the edge.
    // These names match in capitals only, unlike CONNECTION.
    static const char* edgeNames[] = {"LEFT", "RIGHT", "BOTTOM", "TOP"};
    std::string token;
    while (readToken(f, token)) {
        if (upper(token) != "CONNECTION")
            continue;
        std::unique_ptr<displayConnection> link(new displayConnection());
        for (int side = 0; side < 2; side++) {
            int id = -1;
            if (!readInt(f, id))
                id = -1;
            virtualDesktop* desktop = nullptr;
            for (virtualDesktop* d : desktops)
                if (d->desktopID == id)
                    desktop = d;
            if (desktop == nullptr) {
                vora::printLog("Can't find a display specified in display connection");
                return -1;
            }
            link->desktops[side] = desktop;
            if (!readToken(f, token))
                token.clear();
            int edge = -1;
            for (int e = 0; e < 4; e++)
                if (token == edgeNames[e])
                    edge = e;
            if (edge < 0) {
                vora::printLog("Error in parsing display connection : invalid edge name");
                return -1;
            }
            link->edges[side] = edge;
        }
        if (!readInt(f, link->offset))
            link->offset = 0;
        // Both desktops list the link only once it is complete, so a failed one leaves none.
        link->desktops[0]->linkList.push_back(link.get());
        // A link between two edges of the same desktop is listed once; checkNeighbors tries both
        // of its sides anyway.
        if (link->desktops[1] != link->desktops[0])
            link->desktops[1]->linkList.push_back(link.get());
        connList.push_back(std::move(link));
    }
    return 0;
}

// Works on a copy of the window in three steps: carry it over from the linked desktop, keep it
// within reach, then set it against the edge it entered by.
void virtualDesktop::locateApp(appInExec& app, displayConnection* link, int side)
{
    voraRect w = app;
    const virtualDesktop& D = *this;
    if (link != nullptr) {
        int k = side == 1 ? 1 : 0;
        const virtualDesktop& O = *link->desktops[1 - k];
        int e = link->edges[k];
        int eOther = link->edges[1 - k];
        // The offset counts with opposite signs from the two ends. With offset 100 and heights of
        // 1080 here and 2160 there, y 1500 arrives as 100 + 540 + 1500 - 1080 = 1060, and the way
        // back gives 1500 again.
        int s = 1 - 2 * k;
        int off = link->offset;
        int oldX = w.x, oldY = w.y;
        // On a table the window is turned according to its entry edge, and the old x becomes the
        // position along that edge. The sizes used are those after the turn, so rotate has to come
        // first.
        if (D.table) {
            if (e == EDGE_LEFT) {
                w.rotate((voraRotation)1);
                w.x = 0;
                w.y = oldX - O.width / 2 + D.height / 2 + s * off;
            } else if (e == EDGE_RIGHT) {
                w.rotate((voraRotation)3);
                w.x = D.width - w.width;
                // This edge runs against the old x axis, so the position is mirrored. The
                // mirroring is also why the offset has the same sign in both directions here.
                w.y = O.width / 2 - oldX + off + D.height / 2 - w.height;
            } else if (e == EDGE_BOTTOM) {
                w.rotate((voraRotation)2);
                w.x = D.width / 2 + off + O.width / 2 - oldX - w.width;
                w.y = 0;
            } else {
                w.x = s * off + D.width / 2 - O.width / 2 + oldX;
                w.y = D.height - w.height;
            }
        } else if (O.table) {
            // The centre is taken before the turn, since the position along the table's edge is
            // measured from it. The turn then completes the rotation to four steps: 1 is answered
            // by 3, and 0 stays 0.
            int cx = w.x + w.width / 2, cy = w.y + w.height / 2;
            w.rotate((voraRotation)((4 - (int)w.rotation) % 4));
            if (eOther == EDGE_LEFT)
                w.x = cy + s * off + D.width / 2 - w.width / 2 - O.height / 2;
            else if (eOther == EDGE_RIGHT)
                w.x = off + D.width / 2 - w.width / 2 + O.height / 2 - cy;
            else if (eOther == EDGE_BOTTOM)
                w.x = off + D.width / 2 - w.width / 2 + O.width / 2 - cx;
            else
                w.x = cx - O.width / 2 + s * off + D.width / 2 - w.width / 2;
            w.y = 0;
        } else {
            if (e == EDGE_LEFT)
                w.x = 0;
            else if (e == EDGE_RIGHT)
                w.x = D.width - w.width;
            w.y = s * off + D.height / 2 + oldY - O.height / 2;
        }
    }

    // At least a fifth of the window stays on the desktop, across and then up.
    keepOnDesktop(w, w.x, w.width, D.width);
    keepOnDesktop(w, w.y, w.height, D.height);

    // Repeated after the limits because they may have moved or shrunk the window, and at the right
    // and top edges the position depends on its size.
    if (link != nullptr) {
        int e = link->edges[side == 1 ? 1 : 0];
        if (e == EDGE_LEFT)
            w.x = 0;
        else if (e == EDGE_RIGHT)
            w.x = D.width - w.width;
        else if (e == EDGE_BOTTOM)
            w.y = 0;
        else
            w.y = D.height - w.height;
    }
    // Only the rectangle is written back; the app's desktopID is left for the caller to change.
    static_cast<voraRect&>(app) = w;
}
