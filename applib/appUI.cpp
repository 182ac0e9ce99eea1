// Widget registry and the parts of the widget base that the registry relies on:
// registration of trees, removal, and event hand-out.
#include "appUI.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "appWidget.h"
#include "tesk.h"
#include "voraMessage.h"
#include "voraUtil.h"

// Gives each widget a number and keeps it in a map under that number, which is also how incoming
// events find their target. A tree enters through appUI::addWidget, which registers the children
// by way of appWidget::addChildren; a child added to a registered parent comes in through
// appWidget::addChild. Until sendInitialWidgetInfo has set shown, widgets only wait in the map,
// and afterwards addWidget describes new ones at once. Registration, description, removal and
// event lookup all run under widgetLock.
appWidget::appWidget() {}

appWidget::~appWidget() {}

void appWidget::destroy()
{
    if (!owner)
        return;
    char text[64];
    snprintf(text, sizeof(text), "%d %d", widgetID, winID);
    owner->sendMessage(REMOVE_OBJECT, text);
}

void appWidget::removeWidget(appWidget* child)
{
    for (size_t i = 0; i < children.size(); i++) {
        if (children[i]->widgetID == child->widgetID) {
            children.erase(children.begin() + i);
            return;
        }
    }
}

void appWidget::addChild(appWidget* child)
{
    // Counting from the highest order, not from the number of children, avoids duplicates after a
    // removal: with orders 0, 1, 2 and 1 removed, the next child gets 3, where the size would give
    // 2 again.
    int highest = -1;
    for (appWidget* existing : children)
        if (existing->parentOrder > highest)
            highest = existing->parentOrder;
    child->parentOrder = highest + 1;
    // An unregistered parent has no id to pass on yet; addWidget makes up for it through
    // setParentIDs.
    if (widgetID != -1)
        child->parentID = widgetID;
    children.push_back(child);
    if (ui)
        ui->addWidget(child);
}

void appWidget::setParentIDs()
{
    for (appWidget* child : children)
        child->parentID = widgetID;
}

void appWidget::addChildren()
{
    for (appWidget* child : children)
        ui->addWidget(child);
}

appUI::appUI(tesk* teskOwner) : owner(teskOwner) {}

appUI::~appUI()
{
    std::lock_guard<std::recursive_mutex> hold(widgetLock);
    // The appWidget destructor leaves children alone, so each member of a tree is deleted through
    // its own map entry.
    for (auto& entry : widgets)
        delete entry.second;
    widgets.clear();
}

void appUI::addWidget(appWidget* widget)
{
    if (!widget || widget->ui == this)
        return;
    std::lock_guard<std::recursive_mutex> hold(widgetLock);
    bool wasRegistered = widget->ui != nullptr;
    widget->widgetID = ++lastWidgetID;
    widget->owner = owner;
    widgets[widget->widgetID] = widget;
    if (shown && !wasRegistered)
        sendWidgetInfo(widget);
    // Must be set before addChildren, which registers the children through this pointer.
    widget->ui = this;
    if (!widget->children.empty()) {
        widget->setParentIDs();
        widget->addChildren();
    }
}

void appUI::removeWidget(appWidget* widget)
{
    if (!widget)
        return;
    std::lock_guard<std::recursive_mutex> hold(widgetLock);
    if (widgets.count(widget->widgetID) == 0)
        return;
    if (!widget->children.empty()) {
        for (auto it = widgets.begin(); it != widgets.end();) {
            if (it->second->parentID == widget->widgetID) {
                delete it->second;
                it = widgets.erase(it);
            } else {
                ++it;
            }
        }
        widget->children.clear();
    }
    widget->destroy();
    widgets.erase(widget->widgetID);
    // Unlinks the widget from its parent, which would otherwise keep a pointer to deleted memory.
    if (widget->parentID != -1) {
        auto parent = widgets.find(widget->parentID);
        if (parent != widgets.end())
            parent->second->removeWidget(widget);
    }
    delete widget;
}

void appUI::sendWidgetInfo(appWidget* widget)
{
    if (!widget)
        return;
    std::lock_guard<std::recursive_mutex> hold(widgetLock);
    widget->winID = owner->getWinID();
    // Has to precede getXML, which writes the relative sizes computed here.
    widget->normalizeCoords(bufWidth, bufHeight);
    std::unique_ptr<TiXmlDocument> doc(widget->getXML());
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    doc->Accept(&printer);
    char header[128];
    snprintf(header, sizeof(header), "%.39s %d %d\n", widget->widgetType, widget->widgetID, widget->winID);
    std::string text = header;
    text += printer.CStr();
    owner->sendMessage(ADD_OBJECT, text.c_str());
}

void appUI::sendInitialWidgetInfo()
{
    std::lock_guard<std::recursive_mutex> hold(widgetLock);
    owner->getBufferResolution(bufWidth, bufHeight);
    for (auto& entry : widgets)
        entry.second->setParentIDs();
    for (auto& entry : widgets)
        sendWidgetInfo(entry.second);
    // Set under the lock that addWidget also takes, so a widget added meanwhile is described
    // either by the loop above or by addWidget, not missed between them.
    shown = true;
}

void appUI::processWidgetEvent(const char* text)
{
    if (!text)
        return;
    int event = 0;
    int id = 0;
    // The data word is read within its field; a longer word is cut there.
    char data[512] = {0};
    // The data word is optional: "0 7" converts two fields and leaves data empty.
    if (sscanf(text, "%d %d %511s", &event, &id, data) < 2) {
        vora::printLog("appUI::processWidgetEvent : unreadable widget event \"%.64s\"", text);
        return;
    }
    std::lock_guard<std::recursive_mutex> hold(widgetLock);
    auto found = widgets.find(id);
    if (found == widgets.end())
        return;
    found->second->processEvent(event, data);
}
