// Draw-object manager: turns 1200-1204 payloads into objects and changes, binds children
// that arrive before their parents, follows window bounds and runs the draw passes.
#include "voraDraw.h"

#include <GL/glew.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "glslUtil.h"
#include "overlayApp.h"
#include "overlayButton.h"
#include "overlayIcon.h"
#include "overlayLabel.h"
#include "overlayMenu.h"
#include "overlayPanel.h"
#include "overlayPointer.h"
#include "overlaySizer.h"
#include "overlaySplitter.h"
#include "overlayThumbnail.h"
#include "voraUtil.h"

// Characters that end a header token.
static const char* const TOKEN_SEPARATORS = " ,\t\n{}()";

// Wraps any integer into 0 to 3, so a value read from a message is always a valid quarter turn: 5
// gives 1, and -1 gives (-1 + 4) % 4 = 3. The added 4 is needed because % keeps the sign of a
// negative operand.
static voraRotation toRotation(int value) { return (voraRotation)(((value % 4) + 4) % 4); }

// Only the display id is kept from the configuration; draw() and shownOnThisDisplay() compare it
// with each object's own.
voraDraw::voraDraw(bool& dirtyFlag, voraDisplayConfig config) : dirty(dirtyFlag), displayID(config.displayID)
{
    voraDrawObject::initFonts();
    drawSizerOutlines = 0;
}

voraDraw::~voraDraw()
{
    // removeObject() erases the entry it is given, so the map shrinks on each round and begin()
    // has to be read afresh.
    while (!objects.empty())
        removeObject(objects.begin()->first);
    // Waiting objects were never registered or attached to a parent, so they can be deleted
    // directly. The swap empties the member list before the first destructor runs.
    std::vector<voraDrawObject*> waiting;
    waiting.swap(waitingObjects);
    for (voraDrawObject* object : waiting)
        delete object;
}

// Maps the type name of a payload to a new object, or null for an unknown or missing name. The
// match is exact and case-sensitive, and the caller owns the result until it is registered or
// queued. A new kind of object needs a line here.
voraDrawObject* voraDraw::createDrawObject(const char* typeName)
{
    if (!typeName)
        return nullptr;
    if (strcmp(typeName, "app") == 0)
        return new overlayApp();
    if (strcmp(typeName, "pointer") == 0)
        return new overlayPointer();
    if (strcmp(typeName, "button") == 0)
        return new overlayButton();
    if (strcmp(typeName, "icon") == 0)
        return new overlayIcon();
    if (strcmp(typeName, "label") == 0)
        return new overlayLabel();
    if (strcmp(typeName, "menu") == 0)
        return new overlayMenu();
    if (strcmp(typeName, "sizer") == 0)
        return new overlaySizer();
    if (strcmp(typeName, "panel") == 0)
        return new overlayPanel();
    if (strcmp(typeName, "thumbnail") == 0)
        return new overlayThumbnail();
    if (strcmp(typeName, "kessalineThumbnail") == 0)
        return new overlayKessalineThumbnail();
    if (strcmp(typeName, "splitter") == 0)
        return new overlaySplitter();
    return nullptr;
}

voraDrawObject* voraDraw::getDrawObject(int id)
{
    auto found = objects.find(id);
    return found == objects.end() ? nullptr : found->second;
}

// Scans the whole registry and returns the first object of type "app" for the window. An overlay
// still waiting for its parent is not found.
voraDrawObject* voraDraw::getAppOverlay(int windowID)
{
    for (auto& entry : objects)
        if (entry.second->appID == windowID && *entry.second == "app")
            return entry.second;
    return nullptr;
}

// Payload is "id type widget window xml", for example "7 button 3 12 <...>". Returns 1 for a
// refused payload and 0 otherwise, also when the object only joined the waiting list. All parsing
// is done before the old object with this id is removed, so a malformed payload leaves that one in
// place.
int voraDraw::addObjectInstance(char* payload)
{
    if (!payload)
        return 1;
    int id = 0, widget = 0, window = 0;
    const char* typeStart = vora::tokenSeek(payload, 1);
    const char* numbers = vora::tokenSeek(payload, 2);
    // The type is not terminated inside the payload, so its length is measured up to the next
    // separator and checked against MAX_TYPE_LENGTH before it is copied.
    size_t typeLength = typeStart ? strcspn(typeStart, TOKEN_SEPARATORS) : 0;
    if (sscanf(payload, "%d", &id) != 1 || !typeStart || !numbers || typeLength == 0 ||
        typeLength > voraDrawObject::MAX_TYPE_LENGTH || sscanf(numbers, "%d %d", &widget, &window) != 2) {
        vora::printLog("voraDraw::addObjectInstance : malformed object header");
        return 1;
    }
    std::string typeName(typeStart, typeLength);

    const char* xml = vora::tokenSeek(payload, 4);
    TiXmlDocument doc;
    if (xml)
        doc.Parse(xml);
    // Stays null when the XML is absent, does not parse or holds no element; all three cases end
    // in the refusal below.
    TiXmlElement* root = xml && !doc.Error() ? doc.FirstChildElement() : nullptr;
    if (!root) {
        fprintf(stderr, "\n\nError while parsing drawObject XML: %s\n",
                doc.Error() ? doc.ErrorDesc() : "no description");
        return 1;
    }
    voraDrawObject* object = createDrawObject(typeName.c_str());
    if (!object) {
        fprintf(stderr, "\n\nNo object created for type: %s\n", typeName.c_str());
        return 1;
    }
    if (object->parseXml(root) != 0) {
        fprintf(stderr, "\n\nError while parsing drawObject XML: %s\n", "incomplete description");
        // Nothing else refers to the object yet, so it has to be freed here.
        delete object;
        return 1;
    }
    // The ids from the header are set after parseXml(), so they override anything stored there,
    // and before init().
    object->widgetID = widget;
    object->appID = window;
    object->init(id, this, typeName.c_str());

    // An object of the same id, registered or waiting, gives way to the new one.
    removeObject(id);
    // One call removes one object, looking in the registry first and in the waiting list only if
    // the id is not registered. The second call catches a waiting object that the first one did
    // not reach.
    removeObject(id);

    // Window -1 means the object belongs to no window and works out its bounds itself. Other
    // objects take the recorded bounds of their window, or get them from a later bounds update if
    // there is no record yet.
    if (window == -1) {
        object->updateBounds();
    } else {
        auto record = appWindows.find(window);
        if (record != appWindows.end()) {
            const appWindowInfo& info = record->second;
            // A window at the wall's left or bottom edge has x or y 0: its size says it is known.
            if (info.width != 0 && info.height != 0)
                object->updateParentBounds(info.x, info.y, info.width, info.height, info.orientation);
            object->updateParentDepth(info.depth);
        }
    }

    // A top-level object is registered at once, a child only when its parent is found. Each
    // registration may supply the parent others wait for, hence the queue check.
    if (object->parentID == -1 || addToParent(object)) {
        objects[id] = object;
        checkObjectQueue();
    } else {
        waitingObjects.push_back(object);
    }
    return 0;
}

// Before binding, parentID holds the parent's widget id, which is matched only within the same
// window; binding replaces it with the parent's object id. With parentID 3 in window 12, a match
// on object 7 changes parentID to 7. It must therefore not run again on a bound object. Returns 0
// and changes nothing if no parent is registered.
int voraDraw::addToParent(voraDrawObject* object)
{
    voraDrawObject* parent = nullptr;
    for (auto& entry : objects) {
        if (entry.second != object && entry.second->widgetID == object->parentID &&
            entry.second->appID == object->appID) {
            parent = entry.second;
            break;
        }
    }
    if (!parent)
        return 0;
    object->parentID = parent->objectID;
    parent->addChild(object);
    return 1;
}

// Starts over after each binding, because the object just registered may be the parent of one
// passed earlier. If A waits for B and B for C, registering C binds B in the first round and A in
// the second. Each further round has a shorter list, so the loop ends.
void voraDraw::checkObjectQueue()
{
    bool boundOne = true;
    while (boundOne) {
        boundOne = false;
        for (size_t i = 0; i < waitingObjects.size(); i++) {
            voraDrawObject* object = waitingObjects[i];
            if (addToParent(object)) {
                waitingObjects.erase(waitingObjects.begin() + (long)i);
                objects[object->objectID] = object;
                boundOne = true;
                break;
            }
        }
    }
}

// Removes the registered object with this id, or failing that the first waiting one; an unknown id
// is ignored.
void voraDraw::removeObject(int id)
{
    auto found = objects.find(id);
    if (found == objects.end()) {
        for (size_t i = 0; i < waitingObjects.size(); i++) {
            if (waitingObjects[i]->objectID == id) {
                voraDrawObject* object = waitingObjects[i];
                waitingObjects.erase(waitingObjects.begin() + (long)i);
                delete object;
                return;
            }
        }
        return;
    }
    voraDrawObject* object = found->second;
    // Out of the registry first, so nothing reached during the teardown finds it.
    objects.erase(found);
    // The delayed list holds plain pointers, so an entry left behind would be drawn after the
    // object is deleted.
    delayedObjects.erase(std::remove(delayedObjects.begin(), delayedObjects.end(), object), delayedObjects.end());
    // For a registered object parentID is already an object id, so it can be looked up directly.
    if (object->parentID != -1) {
        voraDrawObject* parent = getDrawObject(object->parentID);
        if (parent)
            parent->removeChild(id);
    }
    delete object;
}

// Handles one message per line, "id code arguments", and cuts the payload apart in place. A line
// without two leading numbers, or whose id is not registered, is skipped and the rest still run.
// This also holds for the codes that concern a whole window, and messages to a waiting object are
// dropped.
void voraDraw::forwardObjectMessage(char* payload)
{
    if (!payload)
        return;
    char* save = nullptr;
    for (char* line = strtok_r(payload, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
        int id = 0, code = 0;
        if (sscanf(line, "%d %d", &id, &code) != 2)
            continue;
        voraDrawObject* object = getDrawObject(id);
        if (!object)
            continue;
        const char* args = vora::tokenSeek(line, 2);
        if (code == OBJ_INIT_APP_BOUNDS) {
            int window = 0, x = 0, y = 0, w = 0, h = 0, orientation = 0;
            float depth = 0;
            // All seven values must be read before anything is stored, so a short line never
            // leaves a window with partial bounds.
            if (args && sscanf(args, "%d %d %d %d %d %d %f", &window, &x, &y, &w, &h, &orientation, &depth) == 7)
                updateInitialBounds(window, x, y, w, h, toRotation(orientation), depth);
            else
                vora::printLog("voraDraw::forwardObjectMessage : incomplete window bounds");
        } else if (code == OBJ_RESET_APP) {
            int window = 0;
            if (args && sscanf(args, "%d", &window) == 1)
                resetApp(window);
        } else if (code == OBJ_SIZER_OUTLINES) {
            int flag = 0;
            if (args && sscanf(args, "%d", &flag) == 1)
                drawSizerOutlines = flag;
        } else if (code >= 0 && code <= OBJ_KIND_CODE_MAX) {
            object->parseMessage(line);
        } else {
            object->parseCommonMessage(line);
        }
    }
}

void voraDraw::showObject(char* payload)
{
    if (!payload)
        return;
    // The defaults cover a short payload: "7 0" hides object 7, while "7" alone shows it.
    int id = -1, show = 1;
    sscanf(payload, "%d %d", &id, &show);
    voraDrawObject* object = getDrawObject(id);
    if (object)
        object->showObject(show != 0, true);
}

// Called by objects that want to be drawn after the others; draw() empties the list before it
// returns.
void voraDraw::delayDraw(voraDrawObject* object) { delayedObjects.push_back(object); }

bool voraDraw::shownOnThisDisplay(voraDrawObject* object)
{
    if (object->displayID != displayID)
        return false;
    // An object tied to a widget has no known place until its parent's bounds arrive, so it does
    // not count as shown before that.
    if (object->widgetID >= 0 && !object->hasParentBounds)
        return false;
    // Every ancestor must be visible too; the chain is bounded by the registry's size.
    size_t steps = objects.size() + 1;
    for (voraDrawObject* at = object; at && steps-- > 0;
         at = at->parentID == -1 ? nullptr : getDrawObject(at->parentID))
        if (!at->isVisible)
            return false;
    return true;
}

// Draws the top-level objects of one window and one draw order, then the delayed objects, then the
// menus, so that later ones lie on top. Children are not drawn from this loop.
void voraDraw::draw(voraRect& tile, int order, int windowID)
{
    GLprintError("voraDraw", __LINE__);
    std::vector<voraDrawObject*> menus;
    for (auto& entry : objects) {
        voraDrawObject* object = entry.second;
        // Menus are collected only in the order 1 pass for window -1, but from all windows and at
        // any depth in the object tree.
        if (order == 1 && windowID == -1 && *object == "menu" && shownOnThisDisplay(object))
            menus.push_back(object);
        if (object->isVisible && object->displayID == displayID && object->drawOrder == order &&
            object->appID == windowID && object->parentID == -1) {
            object->redraw(false);
            // The current color is OpenGL state that outlasts a call, so it goes back to opaque
            // white before the next object draws.
            glColor4f(1, 1, 1, 1);
        }
    }
    // Each entry is taken off before its redraw, so objects queued meanwhile are still drawn in
    // this pass. An object must not queue itself again from redraw(true), or the loop would not
    // end.
    while (!delayedObjects.empty()) {
        voraDrawObject* object = delayedObjects.front();
        delayedObjects.pop_front();
        object->redraw(true);
    }
    for (voraDrawObject* menu : menus)
        menu->drawMenu();
    GLprintError("voraDraw", __LINE__);
}

void voraDraw::drawCurtain(int windowID)
{
    // The cast gives null for a missing overlay as well, so one test covers both cases.
    overlayApp* frame = dynamic_cast<overlayApp*>(getAppOverlay(windowID));
    if (frame && frame->isVisible && shownOnThisDisplay(frame))
        frame->drawCurtain();
}

void voraDraw::update()
{
    double now = vora::getTime();
    for (auto& entry : objects)
        entry.second->update(now);
    // A time stamp of 0 marks a window record not yet seen by an update; it gets the current time
    // once and keeps it.
    for (auto& record : appWindows)
        if (record.second.timeStamp == 0)
            record.second.timeStamp = now;
    // Shared by all objects, so it is cleared only after each of them had its update.
    voraDrawObject::selUpdated = false;
}

// Returns a separate list, so callers do not walk the registry itself while they call into the
// objects.
std::vector<voraDrawObject*> voraDraw::topLevelObjects(int windowID)
{
    std::vector<voraDrawObject*> result;
    for (auto& entry : objects)
        if (entry.second->appID == windowID && entry.second->parentID == -1)
            result.push_back(entry.second);
    return result;
}

// Creates the window record if needed, then passes bounds and depth to the window's top-level
// objects. Objects that arrive later read the same record in addObjectInstance().
void voraDraw::updateInitialBounds(int windowID, int x, int y, int width, int height, voraRotation orientation,
                                   float depth)
{
    appWindowInfo& info = appWindows[windowID];
    info.x = x;
    info.y = y;
    info.width = width;
    info.height = height;
    info.depth = depth;
    info.orientation = orientation;
    info.shadow = false;
    for (voraDrawObject* object : topLevelObjects(windowID)) {
        object->updateParentBounds(x, y, width, height, orientation);
        object->updateParentDepth(depth);
    }
}

// Like updateInitialBounds(), but the recorded depth stays as it is.
void voraDraw::updateAppBounds(int windowID, int x, int y, int width, int height, voraRotation orientation)
{
    appWindowInfo& info = appWindows[windowID];
    info.x = x;
    info.y = y;
    info.width = width;
    info.height = height;
    info.orientation = orientation;
    info.shadow = false;
    for (voraDrawObject* object : topLevelObjects(windowID))
        object->updateParentBounds(x, y, width, height, orientation);
}

void voraDraw::updateAppDepth(int windowID, float depth)
{
    // For a window not seen before this creates a record with a depth but no bounds, which is why
    // a record alone does not prove that the bounds are known.
    appWindows[windowID].depth = depth;
    for (voraDrawObject* object : topLevelObjects(windowID))
        object->updateParentDepth(depth);
}

// Sends the recorded depth and bounds to the window's top-level objects again; without a record
// nothing happens.
void voraDraw::resetApp(int windowID)
{
    auto found = appWindows.find(windowID);
    if (found == appWindows.end())
        return;
    // A copy, so the values stay the same even if a call below changes the record.
    appWindowInfo info = found->second;
    for (voraDrawObject* object : topLevelObjects(windowID)) {
        object->updateParentDepth(info.depth);
        object->updateParentBounds(info.x, info.y, info.width, info.height, info.orientation);
    }
}

void voraDraw::minimizeApp(int windowID, bool minimized) { appWindows[windowID].minimized = minimized; }

// Forgets only the window's record; its draw objects stay registered until they are removed by id.
void voraDraw::onAppShutdown(int windowID) { appWindows.erase(windowID); }
