// The compositor: montage table, per-tile projection, depth order with draw passes,
// shadows and fade-in, the swap barrier, and the JPEG screenshot of every tile.
#include "voraDisplay.h"

#include <GL/glew.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "glslUtil.h"
#include "overlayApp.h"
#include "rcvSharedData.h"
#include "voraImage.h"
#include "voraSyncClient.h"
#include "voraUtil.h"

// A record younger than this fades its new montages in.
static const double FADE_WINDOW_US = 2000000.0;

// Fixes the number of tiles, empties the montage table and gives each tile a column and row in the
// node's window. Later methods rely on tileNum staying within the size of these tables.
voraDisplay::voraDisplay(displayContext* ctx, voraDisplayConfig& cfg)
    : context(ctx), config(cfg), drawManager(dirty, cfg)
{
    // Multiplied as long long, so a large column and row count cannot overflow before it is
    // checked.
    long long tiles = (long long)config.tileCols * config.tileRows;
    if (tiles > VORA_MAX_NODE_TILES || tiles < 0) {
        vora::printLog("voraDisplay::init() : The tile number exceeds the maximum");
        tiles = tiles < 0 ? 0 : VORA_MAX_NODE_TILES;
    }
    tileNum = (int)tiles;
    for (int t = 0; t < VORA_MAX_NODE_TILES; t++) {
        montageCount[t] = 0;
        for (int s = 0; s < VORA_MAX_TILE_MONTAGES; s++)
            montages[t][s] = nullptr;
        tileCol[t] = tileRow[t] = 0;
    }
    // A tile's place in the window follows its place on the desktop, whatever the order
    // of the records: rows count up from the lowest tile, columns from the leftmost.
    std::set<int> xs, ys;
    // A set sorts the positions and drops duplicates, so the place of a value in it is its rank.
    // With tiles at x 1920 and x 0, the first gets column 1 and the second column 0.
    for (int t = 0; t < tileNum; t++) {
        xs.insert(config.tileRect[t].x);
        ys.insert(config.tileRect[t].y);
    }
    // More distinct positions than columns or rows mean that the tiles are not lined up in a grid.
    // The ranks could then point outside the window, so the order of the records is used instead.
    bool grid = (int)xs.size() <= config.tileCols && (int)ys.size() <= config.tileRows;
    for (int t = 0; t < tileNum; t++) {
        if (grid) {
            tileCol[t] = (int)std::distance(xs.begin(), xs.find(config.tileRect[t].x));
            tileRow[t] = (int)std::distance(ys.begin(), ys.find(config.tileRect[t].y));
        } else {
            // Row by row: with 3 columns, tile 4 gets column 1 and row 1. The test for zero
            // columns avoids a division by zero.
            tileCol[t] = config.tileCols > 0 ? t % config.tileCols : 0;
            tileRow[t] = config.tileCols > 0 ? t / config.tileCols : 0;
        }
    }
}

voraDisplay::~voraDisplay() {}

// The tile's lower left corner in the node's window, in pixels. Its place on the desktop comes
// from tileRectangle instead, and the two must not be mixed.
void voraDisplay::tileOrigin(int tile, int& x, int& y) const
{
    x = tileCol[tile] * config.tileWidth;
    y = tileRow[tile] * config.tileHeight;
}

voraRect voraDisplay::tileRectangle(int tile) const
{
    // Works on a copy, so computing the edges leaves the configuration unchanged.
    voraRect r = config.tileRect[tile];
    r.updateBoundary();
    return r;
}

// The subscript makes a default record when the window is unknown, so merely asking for a window
// adds it to the ones updateScreen goes through.
appWindowInfo& voraDisplay::windowRecord(int windowID) { return drawManager.appWindows[windowID]; }

// Puts the montage into the first free slot of its tile and returns the slot number, or -1. The
// montage stays hidden until replaceMontage shows it.
int voraDisplay::addMontage(voraMontage* m)
{
    if (!m) {
        vora::printLog("voraDisplay::addMontage : Error - input is NULL");
        return -1;
    }
    if (m->tileIdx < 0 || m->tileIdx >= tileNum)
        return -1;
    m->visible = false;
    voraMontage** slots = montages[m->tileIdx];
    for (int s = 0; s < VORA_MAX_TILE_MONTAGES; s++) {
        if (slots[s])
            continue;
        slots[s] = m;
        m->index = s;
        // montageCount is one past the highest slot ever used, not the number of montages. If slot
        // 1 of 3 is emptied the count stays 3 and the next montage goes into slot 1, so loops up
        // to it must skip null slots.
        if (montageCount[m->tileIdx] < s + 1)
            montageCount[m->tileIdx] = s + 1;
        return s;
    }
    vora::printLog("voraDisplay::addMontage : Error - montage list is full");
    return -1;
}

int voraDisplay::removeMontage(voraMontage* m)
{
    if (!m) {
        vora::printLog("voraDisplay::removeMontage : Error - input is NULL");
        return -1;
    }
    // A montage without a valid tile is in no slot, so there is nothing to undo and this is not an
    // error.
    if (m->tileIdx < 0 || m->tileIdx >= tileNum)
        return 0;
    if (m->index >= 0 && m->index < VORA_MAX_TILE_MONTAGES) {
        // replaceMontage may have put another montage into the slot; that one must stay.
        if (montages[m->tileIdx][m->index] == m)
            montages[m->tileIdx][m->index] = nullptr;
        m->index = -1;
    }
    return 0;
}

// Shows the montage in the slot its own index names, pushing out whatever is there. The index has
// to come from addMontage, which also raised montageCount far enough for the slot to be drawn.
int voraDisplay::replaceMontage(voraMontage* m)
{
    if (!m) {
        vora::printLog("voraDisplay::replaceMontage : Error - input is NULL");
        return -1;
    }
    if (m->tileIdx < 0 || m->tileIdx >= tileNum || m->index < 0 || m->index >= VORA_MAX_TILE_MONTAGES)
        return -1;
    m->visible = true;
    montages[m->tileIdx][m->index] = m;
    if (m->texture && m->texture->usePBO)
        m->uploadTexture();
    return 0;
}

int voraDisplay::changeBGColor(int red, int green, int blue)
{
    if (context)
        context->changeBackground(red, green, blue);
    dirty = true;
    return 0;
}

// Points the viewport at the tile's part of the window and sets a projection in desktop
// coordinates, so montages and widgets are drawn at their desktop positions on every tile.
void voraDisplay::setupTile(int tile)
{
    // Nothing is done when the tile is already set up. On a node with one tile the set-up
    // therefore carries over from frame to frame, and drawing code must leave the projection and
    // viewport as it found them.
    if (tile == lastTile || tile < 0 || tile >= tileNum)
        return;
    voraRect r = tileRectangle(tile);
    voraRect viewport;
    tileOrigin(tile, viewport.x, viewport.y);
    viewport.width = r.width;
    viewport.height = r.height;
    if (context)
        context->setupViewport(tile, viewport);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(r.left, r.right, r.bottom, r.top, 0, 100000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The near plane is at 0, so without this shift anything at a positive z would be cut off.
    // With it, z from -99998 to 2 is visible.
    glTranslatef(0, 0, -2);
    // What covers what is decided by drawing order alone, which is why updateScreen sorts the
    // windows.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    lastTile = tile;
    GLprintError("voraDisplay", __LINE__);
}

// Moves the fade-in of new montages on, then lets the draw objects update themselves.
void voraDisplay::update()
{
    double now = vora::getTime();
    for (int t = 0; t < tileNum; t++) {
        for (int s = 0; s < montageCount[t]; s++) {
            voraMontage* m = montages[t][s];
            if (!m || !m->visible)
                continue;
            appWindowInfo& record = windowRecord(m->winID);
            // The fade depends on the age of the window's record, not the montage's. Past two
            // seconds the montage is simply made opaque.
            if (now - record.timeStamp > FADE_WINDOW_US) {
                m->fading = false;
                m->alpha = 255;
            } else {
                // Read before the update, which may end the fade: the last step changes the
                // picture too and still needs a redraw.
                bool wasFading = m->fading;
                m->update(now);
                if (wasFading)
                    dirty = true;
            }
        }
    }
    drawManager.update();
}

// Draws each tile from back to front: objects of order 2, windows with their widgets, free objects
// of order 1, minimized windows, objects of order 0. Then it waits at the barrier if asked and
// swaps. Without swap only montages, shadows and curtains are drawn, and the frame stays marked as
// dirty.
int voraDisplay::updateScreen(dispSharedData* shared, bool barrier, bool swap)
{
    if (context)
        context->clearScreen();
    // Back to front: larger depth first; windows of equal depth all drawn, lower id first.
    std::vector<std::pair<float, int>> order;
    for (auto& entry : drawManager.appWindows)
        order.emplace_back(entry.second.depth, entry.first);
    std::sort(order.begin(), order.end(), [](const std::pair<float, int>& a, const std::pair<float, int>& b) {
        if (a.first != b.first)
            return a.first > b.first;
        return a.second < b.second;
    });
    for (int t = 0; t < tileNum; t++) {
        setupTile(t);
        voraRect tileRect = tileRectangle(t);
        // Built anew for each tile, as a window has a separate montage on each. If two slots hold
        // the same window, the higher slot wins.
        std::map<int, voraMontage*> byWindow;
        for (int s = 0; s < montageCount[t]; s++)
            if (montages[t][s])
                byWindow[montages[t][s]->winID] = montages[t][s];
        if (swap)
            drawManager.draw(tileRect, 2, -1);
        std::vector<voraMontage*> minimized;
        for (auto& entry : order) {
            int w = entry.second;
            auto found = byWindow.find(w);
            voraMontage* m = found == byWindow.end() ? nullptr : found->second;
            bool isMinimized = drawManager.appWindows[w].minimized;
            // A window with a visible montage gets curtain, montage and widgets together, so a
            // nearer window covers all three. A minimized one is put aside for later. For the rest
            // only the widgets are drawn.
            if (m && m->visible && !isMinimized) {
                // -1 leaves the montage its own alpha. An application frame with transparency on
                // replaces it: 0.5 gives 127.
                int overrideAlpha = -1;
                overlayApp* frame = dynamic_cast<overlayApp*>(drawManager.getAppOverlay(w));
                if (frame && frame->transparencyOn)
                    overrideAlpha = (int)(255 * frame->transparency);
                drawManager.drawCurtain(w);
                drawAppMontage(m, overrideAlpha);
                if (swap)
                    drawManager.draw(tileRect, 1, w);
            } else if (m && isMinimized) {
                minimized.push_back(m);
            } else if (swap) {
                drawManager.draw(tileRect, 1, w);
            }
        }
        if (swap) {
            drawManager.draw(tileRect, 1, -1);
            // Minimized windows come after all the others and the free objects of order 1, so they
            // lie on top whatever their depth.
            for (voraMontage* m : minimized) {
                GLprintError("voraDisplay", __LINE__);
                drawAppMontage(m, -1);
                drawManager.draw(tileRect, 1, m->winID);
            }
            drawManager.draw(tileRect, 0, -1);
        } else {
            for (voraMontage* m : minimized)
                drawAppMontage(m, -1);
        }
        if (context)
            context->finishTile(t);
    }
    if (barrier && shared && shared->syncClient) {
        // The drawing is finished before the barrier is entered, so after the release only
        // the swap is left and every node swaps at once.
        glFinish();
        // Releases of earlier rounds are read first, so this round waits for its own;
        // entries made before a reconnection are never released.
        forgetOldBarriers(shared);
        shared->syncClient->sendRefreshBarrier(shared->nodeID);
        // Reads one release for each round passBarrier left open, then one for this round. With
        // two open rounds that makes three reads; stopping earlier would let this node swap on an
        // old release.
        for (; outstandingBarriers > 0; outstandingBarriers--)
            shared->syncClient->recvRefreshBarrier(false);
        shared->syncClient->recvRefreshBarrier(false);
    } else {
        glFlush();
    }
    // Only a swap brings the picture to the screen, so only then is the redraw request settled.
    if (swap) {
        if (context)
            context->refreshScreen();
        dirty = false;
    }
    return 0;
}

// A changed generation means the client has reconnected, and releases still owed from the old
// connection will not come. Keeping the count would leave updateScreen waiting for them.
void voraDisplay::forgetOldBarriers(dispSharedData* shared)
{
    int generation = shared->syncClient->getGeneration();
    if (generation != barrierGeneration) {
        barrierGeneration = generation;
        outstandingBarriers = 0;
    }
}

// Takes part in a barrier round without drawing, so the other nodes are not held up. It collects
// the releases that have already arrived and leaves the rest to be read by a later call or by
// updateScreen.
void voraDisplay::passBarrier(dispSharedData* shared)
{
    if (!shared || !shared->syncClient)
        return;
    forgetOldBarriers(shared);
    // A failed entry is not counted, as no release would follow it.
    if (shared->syncClient->sendRefreshBarrier(shared->nodeID) < 0)
        return;
    outstandingBarriers++;
    while (outstandingBarriers > 0 && shared->syncClient->recvRefreshBarrier(true) > 0)
        outstandingBarriers--;
}

void voraDisplay::drawAppMontage(voraMontage* m, int overrideAlpha)
{
    if (!m)
        return;
    // The shadow goes first, so that the montage covers its inner edge.
    if (windowRecord(m->winID).shadow)
        drawAppShadow(m->winID);
    m->draw(overrideAlpha);
}

// Five percent of the shorter side, kept between 25 and 75 pixels: 1000 x 800 gives 40, 400 x 300
// gives 15 and so 25, 4000 x 2000 gives 100 and so 75.
int voraDisplay::shadowSize(int w, int h)
{
    int s = (int)(0.05 * std::min(w, h));
    return std::max(25, std::min(75, s));
}

// Draws a dark border to the left, below and to the right of the window, half opaque at the
// window's lower edge and fading to nothing outwards. The side strips also fade out towards the
// top, where there is no shadow.
void voraDisplay::drawAppShadow(int windowID)
{
    appWindowInfo& r = windowRecord(windowID);
    float x = (float)r.x, y = (float)r.y, W = (float)r.width, H = (float)r.height;
    float s = (float)shadowSize(r.width, r.height);
    // Texturing is off so that the plain vertex colours show.
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);
    auto vertex = [](float vx, float vy, float a) {
        glColor4f(0.1f, 0.1f, 0.1f, a);
        glVertex2f(vx, vy);
    };
    vertex(x - s, y + H, 0);
    vertex(x, y + H, 0);
    vertex(x, y, 0.5f);
    vertex(x - s, y - s, 0);

    vertex(x - s, y - s, 0);
    vertex(x, y, 0.5f);
    vertex(x + W, y, 0.5f);
    vertex(x + W + s, y - s, 0);

    vertex(x + W + s, y + H, 0);
    vertex(x + W, y + H, 0);
    vertex(x + W, y, 0.5f);
    vertex(x + W + s, y - s, 0);
    glEnd();
    // White again, since the current colour may tint textures drawn afterwards.
    glColor4f(1, 1, 1, 1);
    glEnable(GL_TEXTURE_2D);
}

// Walks dir one component at a time from root, refusing links, so that nothing outside
// the root can be written through a name a user interface chose.
int voraOpenBelowRoot(const std::string& root, const char* dir, const char* name)
{
    if (!dir || !name || dir[0] == '/' || strlen(dir) > (size_t)VORA_SCREENSHOT_DIR_MAX) {
        errno = EINVAL;
        return -1;
    }
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::string path(dir);
    size_t pos = 0;
    // The comparison includes the end so that the last component is handled; pos then becomes size
    // + 1 and the loop stops. Empty parts, as in "a//b", and "." are passed over.
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            close(fd);
            errno = EACCES;
            return -1;
        }
        // Opened relative to the directory already held, so renaming a parent meanwhile cannot
        // redirect the walk. A link or a plain file makes this fail.
        int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close() may change errno, and the caller chooses its message by it.
        int saved = errno;
        close(fd);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        fd = next;
    }
    // The file itself may not be a link either. An existing screenshot of the same name is emptied
    // and overwritten.
    int file = openat(fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    int saved = errno;
    close(fd);
    errno = saved;
    return file;
}

// Why a directory given for screenshots is refused before anything is opened, or null.
const char* voraDisplay::screenshotRefusal(const char* dir) const
{
    if (dir[0] == '/')
        return "absolute path";
    std::string path(dir);
    for (size_t pos = 0; pos <= path.size();) {
        size_t slash = path.find('/', pos);
        if (slash == std::string::npos)
            slash = path.size();
        // Compares the whole component, so a name such as "..a" or "a..b" is allowed.
        if (path.compare(pos, slash - pos, "..") == 0 && slash - pos == 2)
            return "\"..\" leads out of the screenshot root";
        pos = slash + 1;
    }
    if (screenshotRoot.empty())
        return "no screenshot root is set";
    return nullptr;
}

// Writes each tile from the back buffer to its own JPEG below the screenshot root. A tile that
// fails is skipped and the others are still tried; 0 is returned only if all were written.
int voraDisplay::saveScreenshot(char* payload)
{
    if (!payload) {
        vora::printLog("voraDisplay::saveScreenshot : no directory");
        return -1;
    }
    char dir[VORA_SCREENSHOT_DIR_MAX + 1];
    int unused[3];
    // The directory is the first token; a longer one than the buffer is refused.
    const char* start = payload;
    while (*start == ' ' || *start == '\t')
        start++;
    size_t len = strcspn(start, " \t\r\n");
    if (len == 0) {
        vora::printLog("voraDisplay::saveScreenshot : no directory");
        return -1;
    }
    if (len > (size_t)VORA_SCREENSHOT_DIR_MAX) {
        vora::printLog("voraDisplay::saveScreenshot : directory of %zu characters refused: longer than %d; %s", len,
                       VORA_SCREENSHOT_DIR_MAX, VORA_SCREENSHOT_WHERE);
        return -1;
    }
    memcpy(dir, start, len);
    dir[len] = 0;
    if (const char* why = screenshotRefusal(dir)) {
        vora::printLog("voraDisplay::saveScreenshot : %s refused: %s; %s", dir, why, VORA_SCREENSHOT_WHERE);
        return -1;
    }
    sscanf(start + len, "%d %d %d", &unused[0], &unused[1], &unused[2]);

    GLint packAlignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
    // Rows of three-byte pixels are packed tightly. With an alignment of 4, a row 5 pixels wide
    // would take 16 bytes instead of 15 and run past the buffer. The old value is put back at the
    // end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    int written = 0;
    std::vector<unsigned char> pixels;
    for (int t = 0; t < tileNum; t++) {
        voraRect r = tileRectangle(t);
        char fileName[64];
        char fullName[VORA_SCREENSHOT_DIR_MAX + 80];
        // The name comes from the tile's place on the whole desktop, not in this node's window.
        // With tiles 1920 wide, a right edge at 3840 gives column 1.
        int column = (int)(r.right / (float)config.tileWidth) - 1;
        int row = (int)(r.top / (float)config.tileHeight) - 1;
        snprintf(fileName, sizeof(fileName), "screen-%d-%d.jpg", column, row);
        int n = snprintf(fullName, sizeof(fullName), "%s/%s", dir, fileName);
        if (n < 0 || (size_t)n >= sizeof(fullName))
            continue;
        int w = config.tileWidth, h = config.tileHeight;
        if (w <= 0 || h <= 0)
            continue;
        pixels.assign((size_t)w * (size_t)h * 3, 0);
        int ox = 0, oy = 0;
        tileOrigin(t, ox, oy);
        glReadPixels(ox, oy, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        glFinish();
        // OpenGL delivers the bottom row first, while an image file starts with the top row.
        image_flip(w, h, 3, 1, pixels.data());
        int fd = voraOpenBelowRoot(screenshotRoot, dir, fileName);
        if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            vora::printLog("voraDisplay::saveScreenshot : %s refused: a symbolic link or a file in the path; %s", dir,
                           VORA_SCREENSHOT_WHERE);
            continue;
        }
        if (fd < 0) {
            fprintf(stderr, "Image error: %s: %s\n", fullName, strerror(errno));
            continue;
        }
        FILE* file = fdopen(fd, "wb");
        if (!file) {
            fprintf(stderr, "Image error: %s: %s\n", fullName, strerror(errno));
            // The descriptor passes to the stream only when fdopen succeeds; until then it must be
            // closed here.
            close(fd);
            continue;
        }
        int result = image_write(file, fullName, w, h, 3, 1, pixels.data());
        // Buffered data may be written only at closing, so an error such as a full disk can first
        // show up here.
        if (fclose(file) != 0 && result == 0)
            result = -1;
        if (result == 0)
            written++;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
    if (written < tileNum) {
        vora::printLog("voraDisplay::saveScreenshot : %d of %d tiles written to %s", written, tileNum, dir);
        return -1;
    }
    return 0;
}

// This and the following payload methods ask for a redraw even when the payload is null and
// nothing was passed on.
void voraDisplay::addDrawObjectInstance(char* payload)
{
    if (payload)
        drawManager.addObjectInstance(payload);
    dirty = true;
}

void voraDisplay::removeDrawObject(char* payload)
{
    if (payload)
        drawManager.removeObject((int)strtol(payload, nullptr, 10));
    dirty = true;
}

void voraDisplay::forwardObjectMessage(char* payload)
{
    if (payload)
        drawManager.forwardObjectMessage(payload);
    dirty = true;
}

void voraDisplay::showObject(char* payload)
{
    if (payload)
        drawManager.showObject(payload);
    dirty = true;
}

void voraDisplay::updateAppBounds(int windowID, int x, int y, int width, int height, voraRotation orientation)
{
    drawManager.updateAppBounds(windowID, x, y, width, height, orientation);
    dirty = true;
}

void voraDisplay::updateAppBounds(char* payload)
{
    int id, x, y, w, h, orientation;
    // All six numbers must be read, otherwise the window keeps its old bounds and no redraw is
    // asked for.
    if (!payload || sscanf(payload, "%d %d %d %d %d %d", &id, &x, &y, &w, &h, &orientation) != 6) {
        vora::printLog("voraDisplay::updateAppBounds : malformed bounds");
        return;
    }
    updateAppBounds(id, x, y, w, h, (voraRotation)orientation);
}

void voraDisplay::updateAppDepth(int windowID, float depth)
{
    drawManager.updateAppDepth(windowID, depth);
    dirty = true;
}

// The payload is ignored; the call only asks for a redraw.
void voraDisplay::updateObjectPosition(char*) { dirty = true; }

void voraDisplay::onAppShutdown(int windowID) { drawManager.onAppShutdown(windowID); }
