// The widget registry of a tesk: numbers the widgets, describes them to the wall once the
// window exists and hands the widget events that come back to their widgets.
// Threads: the application's thread adds and removes widgets and runs the events (in
// checkMsg); the message thread describes the widgets when the window id arrives.
#ifndef APP_UI_H
#define APP_UI_H

#include <map>
#include <mutex>

class appWidget;
class tesk;

class appUI
{
  public:
    explicit appUI(tesk* owner);
    ~appUI();
    appUI(const appUI&) = delete;
    appUI& operator=(const appUI&) = delete;

    // Registers the widget (and its children) under the next ids; the widget becomes ours.
    void addWidget(appWidget* widget);
    // Removes and deletes the widget and its children, telling the wall.
    void removeWidget(appWidget* widget);
    void sendWidgetInfo(appWidget* widget);
    // On the window's creation: takes the buffer size and describes every widget.
    void sendInitialWidgetInfo();
    // The text of a widget event: "%d %d %s" (event, widget id, data word).
    void processWidgetEvent(const char* text);

    std::map<int, appWidget*> widgets;
    int lastWidgetID = 0;
    tesk* owner;
    int bufWidth = 0, bufHeight = 0;
    bool shown = false;
    // Guards widgets against the application thread and the message thread at once; a
    // callback may add or remove widgets, so the same thread may take it again.
    std::recursive_mutex widgetLock;
};

#endif
