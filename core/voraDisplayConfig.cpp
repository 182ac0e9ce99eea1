// Writers and readers of the display-node launch line and of the RCV_INIT payload, and the
// tile geometry record that a display node builds from RCV_INIT.
#include "voraDisplayConfig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "voraUtil.h"

// Settings travel as bare values separated by blanks, without names, so each format and its parse
// must keep the same field order. The launch line comes back already split into argv, whereas
// RCV_INIT is cut up by nextToken. Both parse methods write straight into the object's fields, so
// an RCV_INIT text that fails halfway leaves the earlier fields changed. toDisplayConfig then
// copies what parse has stored and relies on it for the check of the grid size.
voraDisplayConfig::voraDisplayConfig()
    : tileWidth(0), tileHeight(0), tileCols(0), tileRows(0), displayID(0), winX(0), winY(0), fullScreen(0)
{
}

namespace
{

// Next token of text from pos, separated by blank, comma, tab or newline; false at the end.
bool nextToken(const char* text, size_t& pos, std::string& token)
{
    static const char* separators = " ,\t\n";
    // The end test comes first because strchr also finds the terminating zero of separators;
    // without it the skip would run past the text. A run of separators counts as one, so "5,,7"
    // gives 5 and 7 and no empty token.
    while (text[pos] != '\0' && strchr(separators, text[pos]) != nullptr)
        pos++;
    size_t start = pos;
    while (text[pos] != '\0' && strchr(separators, text[pos]) == nullptr)
        pos++;
    token.assign(text + start, pos - start);
    return pos > start;
}

// strtol gives 0 for a word that does not start with a number and 12 for "12px", so the parse
// methods detect a missing value but not a malformed one.
int toInt(const std::string& token) { return (int)strtol(token.c_str(), nullptr, 10); }

// The remote start passes the command word by word, so a value must be one word.
bool isOneWord(const std::string& word)
{
    if (word.empty())
        return false;
    for (char c : word)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            return false;
    return true;
}

}  // namespace

voraLaunchLine::voraLaunchLine()
    : managerPort(0), nodeIndex(0), syncPort(0), desktopID(0), globalSync(0), barrierPort(0), refreshRate(0),
      pollInterval(0), syncLevel(0)
{
}

int voraLaunchLine::format(const char* dir, std::string& out) const
{
    // The null test must come first, since isOneWord takes a std::string, which cannot be built
    // from a null pointer.
    if (dir == nullptr || !isOneWord(dir) || !isOneWord(managerHost)) {
        vora::printLog("voraLaunchLine::format : installation directory [%s] or manager host [%s] is "
                       "not one word",
                       dir != nullptr ? dir : "", managerHost.c_str());
        return -1;
    }
    char numbers[160];
    // An int takes at most 11 characters and its blank one more, so the nine values need at most
    // 108 of the 160.
    snprintf(numbers, sizeof(numbers), " %d %d %d %d %d %d %d %d %d", managerPort, nodeIndex, syncPort, desktopID,
             globalSync ? 1 : 0, barrierPort, refreshRate, pollInterval, syncLevel);
    out = std::string("VORA_DIRECTORY=") + dir + " " + dir + "/bin/wendral " + managerHost + numbers;
    return 0;
}

int voraLaunchLine::parse(int argc, const char* const* argv)
{
    // argc includes the program name, so ten arguments make 11.
    if (argc < 11 || argv == nullptr) {
        vora::printLog("VORA receiver : More arguments are needed");
        return -1;
    }
    managerHost = argv[1];
    int* fields[] = {&managerPort, &nodeIndex,   &syncPort,     &desktopID, &globalSync,
                     &barrierPort, &refreshRate, &pollInterval, &syncLevel};
    // Field 0 takes argv[2], the manager port, and field 8 takes argv[10], the sync level.
    for (int i = 0; i < 9; i++)
        *fields[i] = (int)strtol(argv[2 + i], nullptr, 10);
    return 0;
}

voraRcvInit::voraRcvInit()
    : rcvBufSize(0), sendBufSize(0), mtu(0), streamPort(0), bufSizeMB(0), fullScreen(0), nodeCount(0), tileWidth(0),
      tileHeight(0), tileCols(0), tileRows(0), winX(0), winY(0)
{
}

std::string voraRcvInit::format() const
{
    char head[256];
    snprintf(head, sizeof(head), "%d %d %d %d %d %d %d ", rcvBufSize, sendBufSize, mtu, streamPort, bufSizeMB,
             fullScreen, nodeCount);
    std::string text = head;
    // syncHost must be one non-empty word: an empty one would vanish between the blanks, and parse
    // would take tileWidth for the host.
    text += syncHost;
    snprintf(head, sizeof(head), " %d %d %d %d %d %d", tileWidth, tileHeight, tileCols, tileRows, winX, winY);
    text += head;
    for (const voraRcvInitTile& tile : tiles) {
        snprintf(head, sizeof(head), " %d %d %d %d", tile.tileID, tile.x, tile.y, tile.fromTop);
        text += head;
    }
    return text;
}

int voraRcvInit::parse(const char* text, int nodeIndex)
{
    if (text == nullptr)
        text = "";
    size_t pos = 0;
    std::string token;
    int* first[] = {&rcvBufSize, &sendBufSize, &mtu, &streamPort, &bufSizeMB, &fullScreen, &nodeCount};
    for (int* field : first) {
        if (!nextToken(text, pos, token)) {
            vora::printLog("wendral::init() : insufficient parameters in RCV_INIT message");
            return -1;
        }
        *field = toInt(token);
    }
    if (!nextToken(text, pos, token)) {
        vora::printLog("wendral::init() : insufficient parameters in RCV_INIT message");
        return -1;
    }
    syncHost = token;
    bool complete = true;
    int* second[] = {&tileWidth, &tileHeight, &tileCols, &tileRows, &winX, &winY};
    for (int* field : second) {
        if (!nextToken(text, pos, token)) {
            complete = false;
            break;
        }
        *field = toInt(token);
    }
    if (!complete) {
        vora::printLog("[%d] YRX::init() : insufficient parameters in RCV_INIT message !", nodeIndex);
        return -1;
    }
    // Checked one by one so that the product cannot overflow.
    if (tileCols < 0 || tileRows < 0 || tileCols > VORA_MAX_NODE_TILES || tileRows > VORA_MAX_NODE_TILES ||
        tileCols * tileRows > VORA_MAX_NODE_TILES) {
        vora::printLog("[%d] YRX::init() : Error creating display object ", nodeIndex);
        return -1;
    }
    // The count is now 0 to 100: 10 by 10 passes, while 20 by 6 would make 120 and has been
    // refused. Zero columns or rows are accepted and leave no tiles.
    int count = tileCols * tileRows;
    tiles.clear();
    for (int k = 0; k < count; k++) {
        voraRcvInitTile tile;
        int* parts[] = {&tile.tileID, &tile.x, &tile.y, &tile.fromTop};
        for (int* part : parts) {
            if (!nextToken(text, pos, token)) {
                vora::printLog("[%d] YRX::init() : insufficient parameters in RCV_INIT message !", nodeIndex);
                return -1;
            }
            *part = toInt(token);
        }
        tiles.push_back(tile);
    }
    // Text after the last expected record is ignored.
    return 0;
}

void voraRcvInit::toDisplayConfig(voraDisplayConfig& cfg, int displayID) const
{
    cfg = voraDisplayConfig();
    cfg.tileWidth = tileWidth;
    cfg.tileHeight = tileHeight;
    cfg.tileCols = tileCols;
    cfg.tileRows = tileRows;
    cfg.displayID = displayID;
    cfg.winX = winX;
    cfg.winY = winY;
    cfg.fullScreen = fullScreen;
    // tiles is public and may hold more than parse allows, so the table size bounds the copy too.
    // Each tile takes the common width and height; tileID and fromTop are not carried over.
    for (size_t k = 0; k < tiles.size() && k < VORA_MAX_NODE_TILES; k++) {
        cfg.tileRect[k].x = tiles[k].x;
        cfg.tileRect[k].y = tiles[k].y;
        cfg.tileRect[k].width = tileWidth;
        cfg.tileRect[k].height = tileHeight;
    }
}
