// The manager's registry of application windows: each registered application together with
// the window instance that streams it, in registration order. Only this class knows how the
// two records of a window are kept together; the main thread alone uses it.
#ifndef VORA_WINDOW_LIST_H
#define VORA_WINDOW_LIST_H

#include <cstddef>
#include <memory>
#include <vector>

#include "appInExec.h"
#include "displayInstance.h"

class windowList
{
  public:
    windowList();
    ~windowList();
    windowList(const windowList&) = delete;
    windowList& operator=(const windowList&) = delete;

    // Takes both records of one window (the instance streams the application); they stay
    // together until remove.
    void add(std::unique_ptr<appInExec> app, std::unique_ptr<displayInstance> inst);
    // The application with instance id instID and its position, or null (position untouched).
    appInExec* findApp(int instID, int* position = nullptr) const;
    // The window instance of instance id instID, or null.
    displayInstance* findInstance(int instID) const;
    // The application registered through client id clientID, or null.
    appInExec* findByClient(int clientID) const;
    // The window instance whose application is client clientID, or null.
    displayInstance* instanceOfClient(int clientID) const;
    // Frees the application and its instance; false when instID is unknown.
    bool remove(int instID);
    // Frees every window.
    void clear();

    size_t size() const { return windows.size(); }
    bool empty() const { return windows.empty(); }
    // The application and the instance of the window at position i (0 .. size() - 1).
    appInExec* appAt(size_t i) const { return windows[i].app.get(); }
    displayInstance* instanceAt(size_t i) const { return windows[i].inst.get(); }

  private:
    struct window {
        std::unique_ptr<appInExec> app;
        std::unique_ptr<displayInstance> inst;
    };
    // Instances go before their applications, which they point to.
    static void release(window& w);

    std::vector<window> windows;
};

#endif
