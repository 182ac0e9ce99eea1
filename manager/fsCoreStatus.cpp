// Status texts of the manager's dispatcher for user interfaces: the desktops, one line per
// application window, the administrator's list and the status of applications by name.
#include "fsCore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appInExec.h"
#include "displayInstance.h"
#include "fsCoreText.h"
#include "orvath.h"
#include "voraAppInfo.h"
#include "voraMessage.h"
#include "voraUtil.h"
#include "voraVirtualDesktop.h"

using namespace fsCoreText;

void fsCore::sendDisplayInfo(int ui)
{
    // One text collects three lines for each desktop. Eight ints of at most 11 characters with
    // their separators stay below 100 bytes, so part does not cut them.
    std::string text;
    char part[256];
    for (voraVirtualDesktop* vdt : mgr->vdtList) {
        snprintf(part, sizeof(part), "%d %d %d\n%d %d\n%d %d %d\n", (int)vdt->tileList.size(), vdt->dimX, vdt->dimY,
                 vdt->width, vdt->height, vdt->tileRect.width, vdt->tileRect.height, vdt->desktopID);
        text += part;
    }
    mgr->sendMessage(ui, UI_DISPLAY_INFO, text.c_str());
    // Without connections the user interface gets the desktops alone, not an empty second message.
    if (mgr->connList.empty())
        return;
    text.clear();
    for (const std::unique_ptr<displayConnection>& link : mgr->connList) {
        snprintf(part, sizeof(part), "%d %d %d %d %d\n", link->desktops[0]->desktopID, link->edges[0],
                 link->desktops[1]->desktopID, link->edges[1], link->offset);
        text += part;
    }
    mgr->sendMessage(ui, UI_DISPLAY_CONNECTIONS, text.c_str());
}

// Turns position and size into edges: x 100 and width 400 give left 100 and right 500. The depth
// is a parameter because it is kept in the window's displayInstance, not in the application.
std::string fsCore::appInfoText(const appInExec& app, int zValue, bool flag)
{
    voraAppInfo info;
    info.name = app.name;
    info.instID = app.instID;
    info.left = app.x;
    info.right = app.x + app.width;
    info.bottom = app.y;
    info.top = app.y + app.height;
    info.clientID = app.clientID;
    info.zValue = zValue;
    // The rotation is held in quarter turns, so 3 is reported as 270 degrees.
    info.rotation = (int)app.rotation * 90;
    info.desktopID = app.desktopID;
    info.appID = app.appID;
    info.launcherID = app.launcherID;
    info.imageWidth = app.imageWidth;
    info.imageHeight = app.imageHeight;
    info.fromObjectUI = flag;
    return info.format();
}

void fsCore::sendAppInfo(int instID, int ui, bool flag)
{
    displayInstance* inst = findInstance(instID);
    if (inst == nullptr) {
        printf("FsCore/sendAppInfo ::Invalid App ID %d\n", instID);
        fflush(stdout);
        return;
    }
    std::string text = appInfoText(*inst->app, inst->zValue, flag);
    // The slot stays -1 for a receiver that is not in uiList; a failed send to it is then ignored.
    int slot = -1;
    for (size_t i = 0; i < mgr->uiList.size(); i++)
        if (mgr->uiList[i] == ui)
            slot = (int)i;
    if (mgr->sendMessage(ui, UI_APP_INFO, text.c_str()) < 0 && slot >= 0) {
        vora::printLog("fsCore : uiClient(%d) is stuck or shutdown", slot);
        // The slot is emptied rather than erased, so the other user interfaces keep their
        // positions. windowChanged skips negative entries.
        mgr->uiList[slot] = -1;
    }
}

void fsCore::sendAppInfo(int ui)
{
    // The ids are gathered before anything is sent, so the sending loop does not depend on
    // positions in the window list. Each id is looked up again by the other overload, which logs
    // one that is no longer found.
    std::vector<int> ids;
    for (size_t i = 0; i < mgr->windows.size(); i++)
        ids.push_back(mgr->windows.appAt(i)->instID);
    for (int id : ids)
        sendAppInfo(id, ui, false);
}

void fsCore::sendAdminInfo(int ui)
{
    for (size_t i = 0; i < mgr->windows.size(); i++) {
        const appInExec& app = *mgr->windows.appAt(i);
        // The buffer holds only the fixed text and the numbers; the name is joined as a string, so
        // its length cannot cut the message. Each window goes out as its own message.
        char numbers[512];
        snprintf(numbers, sizeof(numbers),
                 "\n   App Instance ID : %d\n   position (left, right, bottom, top) : ( %d , %d , %d , "
                 "%d )\n   Z-Value : %d\n   %d Rendering Nodes    %d Display Nodes    %d Streams\n",
                 app.instID, app.x, app.x + app.width, app.y, app.y + app.height, mgr->windows.instanceAt(i)->zValue, 0,
                 0, 0);
        std::string text = "App Name : " + app.name + numbers;
        mgr->sendMessage(ui, UI_ADMIN_INFO, text.c_str());
    }
}

void fsCore::sendAppStatus(const std::string& payload, int sender)
{
    // The sender is remembered once, before the payload is checked, so even a request without a
    // name leaves it in the list.
    if (std::find(mgr->statusClients.begin(), mgr->statusClients.end(), sender) == mgr->statusClients.end())
        mgr->statusClients.push_back(sender);
    std::vector<std::string> w = words(payload);
    if (w.empty()) {
        printf("More arguments are needed for this command \n");
        fflush(stdout);
        return;
    }
    int count = 0;
    std::string list;
    for (size_t i = 0; i < mgr->windows.size(); i++) {
        const appInExec* app = mgr->windows.appAt(i);
        // Names must match exactly, and several windows may share one.
        if (app->name != w[0])
            continue;
        count++;
        list += " " + std::to_string(app->instID) + " " + std::to_string(app->clientID);
    }
    // The count comes first, then an instance id and a client id per match: two windows 3 and 5 of
    // clients 101 and 104 give "2 3 101 5 104". No match gives just "0".
    std::string text = std::to_string(count) + list;
    mgr->sendMessage(sender, UI_APP_STATUS, text.c_str());
}
