// The manager's window registry: an application and its window instance kept as one entry,
// found by instance id or client id.
#include "windowList.h"

windowList::windowList() {}

windowList::~windowList() { clear(); }

void windowList::release(window& w)
{
    w.inst.reset();
    w.app.reset();
}

// Both pointers must be non-null, because the lookups dereference them unchecked.
void windowList::add(std::unique_ptr<appInExec> app, std::unique_ptr<displayInstance> inst)
{
    window w;
    w.app = std::move(app);
    w.inst = std::move(inst);
    // Growing the vector moves only the owning pointers, so addresses handed out by the find
    // methods stay valid until that window is removed.
    windows.push_back(std::move(w));
}

appInExec* windowList::findApp(int instID, int* position) const
{
    for (size_t i = 0; i < windows.size(); i++) {
        if (windows[i].app->instID == instID) {
            if (position != nullptr)
                *position = (int)i;
            return windows[i].app.get();
        }
    }
    return nullptr;
}

displayInstance* windowList::findInstance(int instID) const
{
    int position = -1;
    // The id is matched against the application's record; the instance is then taken from the same
    // entry.
    if (findApp(instID, &position) == nullptr)
        return nullptr;
    return windows[position].inst.get();
}

appInExec* windowList::findByClient(int clientID) const
{
    for (const window& w : windows)
        if (w.app->clientID == clientID)
            return w.app.get();
    return nullptr;
}

displayInstance* windowList::instanceOfClient(int clientID) const
{
    for (const window& w : windows)
        if (w.inst->clientID == clientID)
            return w.inst.get();
    return nullptr;
}

bool windowList::remove(int instID)
{
    int position = -1;
    if (findApp(instID, &position) == nullptr)
        return false;
    // Must precede erase, which move-assigns later entries down and would free this application
    // before its instance. Removing position 0 of three shifts 1 and 2 to 0 and 1, so positions
    // found earlier go stale.
    release(windows[position]);
    windows.erase(windows.begin() + position);
    return true;
}

void windowList::clear()
{
    for (window& w : windows)
        release(w);
    windows.clear();
}
