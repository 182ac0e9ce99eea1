// Window commands of the manager's dispatcher: moves, resizes, rotations, depth order, and
// the bounds that display nodes and user interfaces hear after each change.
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
#include "voraMessage.h"
#include "voraUtil.h"
#include "voraVirtualDesktop.h"

using namespace fsCoreText;

void fsCore::moveCommand(const std::string& payload)
{
    float dx = 0, dy = 0;
    int id = 0;
    // Only the id is required; offsets that are missing stay 0.
    if (sscanf(payload.c_str(), "%d %f %f", &id, &dx, &dy) < 1)
        return;
    if (findApp(id) == nullptr) {
        printf("FsCore/MOVE_WINDOW : app %d doesn't exist\n", id);
        fflush(stdout);
        return;
    }
    // Twice kCoordMax is the longest way between two allowed positions. The test is written as a
    // negation so that NaN, which fails every comparison, is refused too, and it must come before
    // the casts because converting an out-of-range float to int is undefined.
    if (!(fabsf(dx) <= 2 * kCoordMax && fabsf(dy) <= 2 * kCoordMax)) {
        vora::printLog("fsCore/MOVE_WINDOW : refusing a move by (%g, %g)", dx, dy);
        return;
    }
    voraRect change;
    // The casts cut toward zero: an offset of -3.9 moves the window by -3.
    change.x = (int)dx;
    change.y = (int)dy;
    change.width = 0;
    change.height = 0;
    moveWindow(id, change);
}

void fsCore::resizeCommand(const std::string& payload)
{
    int id = 0, left = 0, right = 0, bottom = 0, top = 0;
    if (sscanf(payload.c_str(), "%d %d %d %d %d", &id, &left, &right, &bottom, &top) != 5) {
        vora::printLog("fsCore/RESIZE_WINDOW : needs an instance id and four edges");
        return;
    }
    appInExec* app = findApp(id);
    if (app == nullptr) {
        printf("FsCore/RESIZE_WINDOW : app %d doesn't exist\n", id);
        fflush(stdout);
        return;
    }
    // The edges are widened to long before subtracting, and a right edge at or left of the left
    // one gives a size below 1, which is refused.
    if (!placeable(left, bottom, (long)right - left, (long)top - bottom)) {
        vora::printLog("fsCore/RESIZE_WINDOW : refusing a window of %ld x %ld", (long)right - left, (long)top - bottom);
        return;
    }
    // moveWindow takes differences, not edges. A window at x 100 with width 400, resized to the
    // edges 150 and 650, gets a change of 50 in x and 100 in width.
    voraRect change;
    change.x = left - app->x;
    change.y = bottom - app->y;
    change.width = (right - left) - app->width;
    change.height = (top - bottom) - app->height;
    moveWindow(id, change);
}

void fsCore::rotateCommand(const std::string& payload)
{
    int id = 0, degrees = 0;
    if (sscanf(payload.c_str(), "%d %d", &id, &degrees) != 2)
        return;
    rotateWindow(id, degrees);
}

void fsCore::updateWinProp(int instID, bool fromObjectUI)
{
    if (findApp(instID) == nullptr) {
        printf("FsCore/UPDATE_WIN_PROP : app %d doesn't exist\n", instID);
        fflush(stdout);
        return;
    }
    windowChanged(instID, fromObjectUI);
}

// Reports what the application holds at this moment, so callers must have applied their change
// first. Display nodes hear the bounds before the user interfaces do.
void fsCore::windowChanged(int instID, bool fromObjectUI)
{
    appInExec* app = findApp(instID);
    if (app == nullptr) {
        printf("FsCore/windowChanged ::Invalid App ID %d\n", instID);
        fflush(stdout);
        return;
    }
    char text[128];
    snprintf(text, sizeof(text), "%d %d %d %d %d %d", instID, app->x, app->y, app->width, app->height,
             (int)app->rotation * 90);
    mgr->sendToAllRcvs(RCV_UPDATE_APP_BOUNDS, text);
    // The loop runs over a copy because sendAppInfo writes to uiList when a send fails.
    std::vector<int> uis = mgr->uiList;
    for (int ui : uis)
        if (ui >= 0)
            sendAppInfo(instID, ui, fromObjectUI);
}

void fsCore::bringToFront(int instID)
{
    std::string pairs;
    char pair[48];
    for (size_t i = 0; i < mgr->windows.size(); i++) {
        displayInstance* inst = mgr->windows.instanceAt(i);
        // Depth 0 is the front and larger values lie deeper. With A, B and C at 0, 1 and 2,
        // raising B gives B 0, A 1 and C 3: gaps may appear, but the order of the others holds.
        inst->zValue = inst->app->instID == instID ? 0 : inst->zValue + 1;
        snprintf(pair, sizeof(pair), "%d %d ", inst->app->instID, inst->zValue);
        pairs += pair;
    }
    std::string text = std::to_string(mgr->windows.size()) + " " + pairs;
    mgr->sendToAllRcvs(RCV_CHANGE_DEPTH, text.c_str());
    sendToUIs(UI_Z_ORDER, text.c_str());
}

void fsCore::pushToBack(int instID)
{
    displayInstance* target = findInstance(instID);
    std::string text = "0 ";
    if (target != nullptr) {
        // Only the target's depth changes, to one more than the deepest of the others: with others
        // at 0 and 3 it becomes 4. Starting at -1 gives a lone window depth 0.
        int deepest = -1;
        for (size_t i = 0; i < mgr->windows.size(); i++)
            if (mgr->windows.instanceAt(i) != target)
                deepest = std::max(deepest, mgr->windows.instanceAt(i)->zValue);
        target->zValue = deepest + 1;
        text = "1 " + std::to_string(instID) + " " + std::to_string(target->zValue) + " ";
    }
    mgr->sendToAllRcvs(RCV_CHANGE_DEPTH, text.c_str());
    sendToUIs(UI_Z_ORDER, text.c_str());
}

void fsCore::changeDepth(const std::string& payload)
{
    mgr->sendToAllRcvs(RCV_CHANGE_DEPTH, payload.c_str());
    sendToUIs(UI_Z_ORDER, payload.c_str());
    std::vector<std::string> w = words(payload);
    // The first word is the count of pairs and is skipped; the loop goes by the words present, so
    // an incomplete last pair is dropped. "2 4 0 5 1" puts window 4 at depth 0 and window 5 at 1.
    // Unknown ids are passed over.
    for (size_t i = 1; i + 1 < w.size(); i += 2) {
        displayInstance* inst = findInstance(toInt(w[i]));
        if (inst != nullptr)
            inst->zValue = toInt(w[i + 1]);
    }
}

void fsCore::moveWindow(int instID, const voraRect& change)
{
    // A step count below 1 in the manager leaves the previous winSteps in force.
    if (mgr->winStep >= 1)
        winSteps = mgr->winStep;
    displayInstance* inst = findInstance(instID);
    if (inst == nullptr)
        return;
    const appInExec& app = *inst->app;
    // Checks the resulting window, not the change, since a small change can still push a window
    // past the limit.
    if (!placeable((long)app.x + change.x, (long)app.y + change.y, (long)app.width + change.width,
                   (long)app.height + change.height)) {
        vora::printLog("fsCore : refusing to move window %d out of reach", instID);
        return;
    }
    // On failure the window is cleared, and neither inst nor app may be used after that; the
    // return also keeps windowChanged from reporting it.
    if (inst->changeWindow(change, winSteps) < 0) {
        clearAppInstance(instID);
        return;
    }
    windowChanged(instID, false);
}

void fsCore::rotateWindow(int instID, int degrees)
{
    appInExec* app = findApp(instID);
    if (app == nullptr) {
        vora::printLog("fsCore::rotateWindow : app %d doesn't exist", instID);
        return;
    }
    // Negative angles are mapped to the same quarter turns as their positive counterparts, so -90
    // and 270 both give 3. The value -1 marks an angle that is none of these.
    int turns = -1;
    if (degrees == 90 || degrees == -270)
        turns = 1;
    if (degrees == 180 || degrees == -180)
        turns = 2;
    if (degrees == 270 || degrees == -90)
        turns = 3;
    if (turns < 0)
        vora::printLog("rotation commnad error : invalid rotation degree");
    else
        app->rotate((voraRotation)turns);
    if (findInstance(instID)->modifyStream() < 0) {
        clearAppInstance(instID);
        return;
    }
    windowChanged(instID, false);
}
