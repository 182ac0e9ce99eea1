// Draw-object numbering of the manager's dispatcher: widgets of applications and user
// interfaces get object ids, and their messages are relayed to the display nodes.
#include "fsCore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appInExec.h"
#include "displayInstance.h"
#include "fsCoreText.h"
#include "fsServer.h"
#include "orvath.h"
#include "voraMessage.h"
#include "voraUtil.h"
#include "voraVirtualDesktop.h"

using namespace fsCoreText;

namespace
{

// Widgets are keyed per window in blocks of this size.
const long long kWidgetKeyBlock = 1000000;

// The key of a widget of a window; a negative widget id is its own key.
long long widgetKey(int widgetID, int windowID)
{
    // The window's block starts at (windowID + 1) * 1000000, so widget 7 of window 2 gets 3000007,
    // while window -1 leaves the widget id unchanged. The sum is made in long long because from
    // window 2147 on it no longer fits an int.
    return widgetID < 0 ? widgetID : widgetID + ((long long)windowID + 1) * kWidgetKeyBlock;
}

}  // namespace

int fsCore::widgetToObjID(int widgetID, int windowID)
{
    if (windowID == -1)
        return -1;
    long long key = widgetKey(widgetID, windowID);
    auto found = mgr->widgetToObj.find((int)key);
    // The search uses the narrowed key, so a key that does not fit an int must count as a miss;
    // its truncated value could otherwise return another widget's object.
    if (key != (int)key || found == mgr->widgetToObj.end())
        return -1;
    return found->second;
}

void fsCore::drawObject(int code, const std::string& payload, int sender)
{
    std::vector<std::string> w = words(payload);
    // An application's objects always belong to its own window.
    appInExec* owner = sender >= VORA_SYS_CLIENT_BASE ? mgr->windows.findByClient(sender) : nullptr;
    // The size is both the next object id and the upper bound of the valid ones. REMOVE_OBJECT
    // below leaves the map entry in place, so a removed id is not handed out again here.
    int objectCount = (int)mgr->objToWidget.size();
    if (code == ADD_OBJECT) {
        if (w.size() < 3) {
            vora::printLog("fsCore/ADD_OBJECT : needs a type, a widget id and a window id");
            return;
        }
        int widgetID = toInt(w[1]);
        int windowID = owner != nullptr ? owner->instID : toInt(w[2]);
        long long key = widgetKey(widgetID, windowID);
        int objectID = objectCount;
        mgr->objToWidget[objectID] = (int)key;
        // A negative widget id is the same key in every window, so it gets an object id but no way
        // back from the widget.
        if (widgetID >= 0)
            mgr->widgetToObj[(int)key] = objectID;
        std::string text = std::to_string(objectID) + " " + w[0] + " " + std::to_string(widgetID) + " " +
                           std::to_string(windowID) + "\n" + afterWords(payload, 3);
        mgr->sendToAllRcvs(ADD_OBJECT, text.c_str());
        if (mgr->objectUI >= 0) {
            // The display nodes already have the full text; only the user interface's copy loses
            // its graphics block. Requiring close > open keeps the unsigned length from wrapping.
            size_t open = text.find("<graphics>");
            size_t close = text.find("</graphics>");
            if (open != std::string::npos && close != std::string::npos && close > open)
                text.erase(open, close + strlen("</graphics>") - open);
            mgr->sendMessage(mgr->objectUI, UI_ADD_OBJECT, text.c_str());
        }
        return;
    }
    int objectID = -1;
    int leading = 1;
    // These messages start with the object id itself. Others start with a widget id and a window
    // id, two words that have to be translated and later skipped.
    if (code == SHOW_OBJECT || sender == mgr->objectUI) {
        objectID = w.empty() ? -1 : toInt(w[0]);
    } else {
        leading = 2;
        if (w.size() >= 2)
            objectID = widgetToObjID(toInt(w[0]), owner != nullptr ? owner->instID : toInt(w[1]));
    }
    if (objectID < 0 || objectID >= objectCount) {
        const char* name = code == REMOVE_OBJECT    ? "REMOVE_OBJECT"
                           : code == OBJECT_MESSAGE ? "OBJECT_MESSAGE"
                                                    : "SHOW_OBJECT";
        printf("fsCore: %s - invalid object ID %d\n", name, objectID);
        fflush(stdout);
        return;
    }
    if (code == SHOW_OBJECT) {
        mgr->sendToAllRcvs(SHOW_OBJECT, payload.c_str());
    } else if (code == REMOVE_OBJECT) {
        mgr->sendToAllRcvs(REMOVE_OBJECT, objectID);
        if (mgr->objectUI >= 0)
            mgr->sendMessage(mgr->objectUI, UI_REMOVE_OBJECT, objectID);
    } else {
        // The leading ids give way to the object id: "7 2 click" for a widget numbered 4 goes out
        // as "4 click".
        std::string text = std::to_string(objectID) + " " + afterWords(payload, leading);
        mgr->sendToAllRcvs(OBJECT_MESSAGE, text.c_str());
        if (mgr->objectUI >= 0 && mgr->objectUI != sender)
            mgr->sendMessage(mgr->objectUI, UI_OBJECT_MESSAGE, text.c_str());
    }
}
