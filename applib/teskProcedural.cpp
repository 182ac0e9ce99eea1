// The procedural interface: creation from a name and a buffer size, frame hand-over to a
// tesk and its shared copies, message polling with quit and sync callbacks.
#include "teskProcedural.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "voraMessage.h"
#include "voraUtil.h"

// Wraps a tesk in plain functions for an application that draws into a buffer of fixed size.
// createTESK builds the configuration and starts the tesk; the swap functions then hand frames to
// it, two of them to its copies as well, and processMessages deals with at most one message per
// call. A share order adds a copy through addNewClient; a quit order deletes the tesk and ends the
// process. Clients holds the copies of different sources together, so shareSource on a copy tells
// whose frames it takes.
std::vector<tesk*> Clients;

namespace
{
bool utilStarted = false;

// Addresses fill fixed fields; they always keep their terminator.
void copyAddress(char* field, size_t fieldSize, const char* address)
{
    memset(field, 0, fieldSize);
    if (address)
        snprintf(field, fieldSize, "%s", address);
}

bool usable(tesk* t, const char* operation)
{
    if (t == nullptr) {
        vora::printLog("%s : no tesk", operation);
        return false;
    }
    if (!t->isReady()) {
        vora::printLog("%s : the tesk did not start", operation);
        return false;
    }
    return true;
}

// A copy takes frames from its own source only, and only when the frames are alike.
bool feedsFrom(tesk* copy, tesk* source)
{
    // Equal frameBytes also keeps the callers' memcpy, which uses the source's size, within the
    // copy's frame.
    return copy && copy->shareSource == source && copy->isReady() && copy->frameBytes == source->frameBytes;
}
}  // namespace

tesk* createTESK(const char* appName, int width, int height, voraPixFmt pixFmt, const char* fsIP, int rowOrder,
                 int frameRate, teskCallback preInit)
{
    if (!utilStarted) {
        vora::initUtil();
        utilStarted = true;
    }
    const char* name = appName ? appName : "";
    teskConfig cfg;
    tesk* t = new tesk();
    const char* configFile = getenv("VORA_APP_CONFIG");
    if (configFile) {
        vora::printLog("%s> found VORA_APP_CONFIG variable: [%s]", name, configFile);
        cfg.init(configFile);
    } else {
        vora::printLog("%s> using default %s.conf", name, name);
        std::string fileName = std::string(name) + ".conf";
        cfg.init(fileName.c_str());
    }
    cfg.setAppName(name);
    cfg.renderBufX = width;
    cfg.renderBufY = height;
    // If either side is unset, both take the buffer's size: 800 by -1 from the file with a 640 by
    // 480 buffer becomes 640 by 480.
    if (cfg.winWidth == -1 || cfg.winHeight == -1) {
        cfg.winWidth = width;
        cfg.winHeight = height;
    }
    cfg.imageMap.x = 0;
    cfg.imageMap.y = 0;
    cfg.imageMap.width = 0;
    cfg.imageMap.height = 0;
    cfg.imageMap.left = 0.0f;
    cfg.imageMap.right = 1.0f;
    cfg.imageMap.bottom = 0.0f;
    cfg.imageMap.top = 1.0f;
    cfg.pixFmt = pixFmt;
    cfg.rowOrder = rowOrder;
    cfg.frameRate = frameRate;
    cfg.master = true;
    cfg.rendering = true;
    if (fsIP) {
        vora::printLog("Application provided new fsIP: [%s]", fsIP);
        copyAddress(cfg.fsIP, sizeof(cfg.fsIP), fsIP);
    } else {
        vora::printLog("Using application file provided fsIP: [%s]", cfg.fsIP);
    }
    // The tesk exists but has no channel yet, so preInit can add widgets, while a send from it
    // returns -1.
    if (preInit)
        preInit(t);
    if (t->init(cfg) != 0) {
        vora::printLog("createTESK : %s did not start", name);
        delete t;
        return nullptr;
    }
    return t;
}

void deleteTESK(tesk* t)
{
    if (!t)
        return;
    // Copies outlive their source; they must not take frames from a later tesk that
    // happens to get the same address.
    for (tesk* copy : Clients)
        if (copy->shareSource == t)
            copy->shareSource = nullptr;
    // Returns at once when the tesk is already down, as it is after a quit message.
    t->shutdown();
    delete t;
}

void* nextBuffer(tesk* t)
{
    if (!usable(t, "nextBuffer"))
        return nullptr;
    return t->getBuffer();
}

int swapBuffer(tesk* t)
{
    if (!usable(t, "swapBuffer"))
        return -1;
    // Copies are fed before the source swaps, since getBuffer then gives the next frame to draw
    // and no longer the drawn one. Mode 1 may wait, so a slow copy holds up the application.
    for (tesk* copy : Clients) {
        if (!feedsFrom(copy, t))
            continue;
        void* from = t->getBuffer();
        void* to = copy->getBuffer();
        if (from && to)
            memcpy(to, from, t->frameBytes);
        copy->swapBuffer(1);
    }
    return t->swapBuffer(1);
}

int swapWithBuffer(tesk* t, const unsigned char* pixels)
{
    if (!usable(t, "swapWithBuffer"))
        return -1;
    if (!pixels) {
        vora::printLog("swapWithBuffer : no pixels");
        return -1;
    }
    void* to = t->getBuffer();
    // pixels must hold at least frameBytes bytes. The copies read from it too, not from the
    // source's buffer, so here the source can swap first.
    if (to)
        memcpy(to, pixels, t->frameBytes);
    int result = t->swapBuffer(1);
    for (tesk* copy : Clients) {
        if (!feedsFrom(copy, t))
            continue;
        void* copyTo = copy->getBuffer();
        if (copyTo)
            memcpy(copyTo, pixels, t->frameBytes);
        result = copy->swapBuffer(1);
    }
    return result;
}

void* swapAndNextBuffer(tesk* t)
{
    if (!usable(t, "swapAndNextBuffer"))
        return nullptr;
    t->swapBuffer(1);
    return nextBuffer(t);
}

int addNewClient(tesk* t, const char* address)
{
    if (!usable(t, "addNewClient"))
        return -1;
    teskConfig cfg = t->config;
    // The copy streams its own frames: the sync client belongs to the source.
    cfg.syncClient = nullptr;
    copyAddress(cfg.fsIP, sizeof(cfg.fsIP), address);
    tesk* copy = new tesk();
    copy->shareSource = t;
    // Listed before it has started; feedsFrom passes it over until init has succeeded.
    Clients.push_back(copy);
    int result = copy->init(cfg);
    if (result != 0) {
        vora::printLog("addNewClient : the copy for [%s] did not start", address ? address : "");
        for (size_t i = 0; i < Clients.size(); i++) {
            if (Clients[i] == copy) {
                // Taken off the list before the delete, or the next swap would follow a dangling
                // pointer.
                Clients.erase(Clients.begin() + i);
                break;
            }
        }
        delete copy;
    }
    return result;
}

void processMessages(tesk* t, teskCallback quitCb, teskCallback syncCb)
{
    if (!usable(t, "processMessages"))
        return;
    voraMessage msg;
    // Queued widget events run inside this call, even when it hands out no message.
    if (t->checkMsg(msg, false) != 1)
        return;
    const char* text = msg.getSize() > 0 && msg.getData() ? msg.getData() : "";
    // This copy stays valid after msg.destroy, and it ends at a terminator or at the message size,
    // whichever comes first.
    std::string data(text, strnlen(text, msg.getSize() > 0 ? msg.getSize() : 0));
    switch (msg.getCode()) {
    case APP_SYNC_ORDER:
        vora::printLog("Got a SYNC order");
        if (syncCb)
            syncCb(t);
        break;
    case APP_QUIT:
        // exit does not return, so the destroy at the end of the function is not reached on this
        // path. The tesk has already shut down, but it is deleted only after quitCb, which still
        // receives it.
        msg.destroy();
        if (quitCb)
            quitCb(t);
        deleteTESK(t);
        exit(1);
    case APP_SHARE_ORDER:
        vora::printLog("Got a SHARE order with: IP [%s]", data.c_str());
        addNewClient(t, data.c_str());
        break;
    default: {
        std::string header(msg.getBuffer() ? msg.getBuffer() : "", msg.getBuffer() ? strnlen(msg.getBuffer(), 36) : 0);
        vora::printLog("--------------------");
        vora::printLog("Got message: buffer [%s]", header.c_str());
        vora::printLog("\t: data [%s]", data.c_str());
        vora::printLog("\t: code [%d]", msg.getCode());
        vora::printLog("\t: app code [%d]", msg.getAppCode());
        vora::printLog("--------------------");
        break;
    }
    }
    msg.destroy();
}
