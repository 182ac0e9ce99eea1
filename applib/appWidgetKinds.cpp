// The widget kinds: their type names, callbacks and events, and the elements each adds
// to the description.
#include "appWidgetKinds.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "voraUtil.h"

// Gives each widget kind its type name, its callbacks and its share of the XML. Base constructors
// run first, so the name written by the most derived constructor is the one that stays.
// Registering a callback also appends its event id to events, which getXML lists, so a callback
// has to be registered before the description goes out to be included in it. Events return through
// processEvent, while getXML calls addSpecificInfo and addGraphicsInfo, where a derived kind must
// call its base explicitly to keep the inherited elements.
static void setType(char* field, size_t size, const char* name) { snprintf(field, size, "%s", name); }

// The data word of an event as an integer; false unless the whole word is one.
static bool wordAsInt(const char* data, long& value)
{
    // An empty word needs its own test: strtol would return 0 with end at the terminating zero,
    // and the check below would accept it.
    if (!data || !*data)
        return false;
    char* end = nullptr;
    errno = 0;
    value = strtol(data, &end, 10);
    // "12" passes; "12a" stops at the letter, and a number too large for long sets errno.
    return errno == 0 && end && *end == '\0';
}

button::button() { setType(widgetType, sizeof(widgetType), "button"); }

void button::onDown(buttonCallback callback)
{
    // There is one slot for each event, so a later callback replaces the earlier one.
    onDownCb = std::move(callback);
    events.push_back(WIDGET_EVENT_DOWN);
}

void button::onUp(buttonCallback callback)
{
    onUpCb = std::move(callback);
    events.push_back(WIDGET_EVENT_UP);
}

void button::setUpImage(const char* path) { upImage = path ? path : ""; }

void button::processEvent(int event, char* data)
{
    // An event without a callback, or with another id, is ignored.
    if (event == WIDGET_EVENT_DOWN && onDownCb)
        onDownCb(event, this);
    else if (event == WIDGET_EVENT_UP && onUpCb)
        onUpCb(event, this);
}

void button::addSpecificInfo(TiXmlElement* specific)
{
    if (toggle)
        specific->LinkEndChild(new TiXmlElement("toggle"));
}

void button::addGraphicsInfo(TiXmlElement* graphics)
{
    addGraphicsElement(graphics, "up", upImage);
    addGraphicsElement(graphics, "down", downImage);
    addGraphicsElement(graphics, "over", overImage);
}

thumbnail::thumbnail() { setType(widgetType, sizeof(widgetType), "thumbnail"); }

void thumbnail::addSpecificInfo(TiXmlElement* specific)
{
    // The inherited part comes first here, so a toggle element precedes the thumbnail element.
    button::addSpecificInfo(specific);
    TiXmlElement* element = new TiXmlElement("thumbnail");
    element->SetAttribute("scaleMultiplier", toString(scaleMultiplier).c_str());
    specific->LinkEndChild(element);
}

kessalineThumbnail::kessalineThumbnail() { setType(widgetType, sizeof(widgetType), "kessalineThumbnail"); }

void kessalineThumbnail::onRatingChange(ratingCallback callback)
{
    onRatingChangeCb = std::move(callback);
    events.push_back(WIDGET_EVENT_RATING);
}

void kessalineThumbnail::processEvent(int event, char* data)
{
    if (event != WIDGET_EVENT_RATING) {
        button::processEvent(event, data);
        return;
    }
    long value = 0;
    // The range also guarantees that the cast to int below loses nothing. A refused word leaves
    // the old rating in place and runs no callback.
    if (!wordAsInt(data, value) || value < -1000000 || value > 1000000) {
        vora::printLog("kessalineThumbnail::processEvent : rating \"%s\" of widget %d is not a number",
                       data ? data : "", widgetID);
        return;
    }
    // Stored before the callback runs, so the callback already finds the new value in the widget.
    rating = (int)value;
    if (onRatingChangeCb)
        onRatingChangeCb(event, this);
}

void kessalineThumbnail::addSpecificInfo(TiXmlElement* specific)
{
    TiXmlElement* element = new TiXmlElement("kessalineThumbnail");
    element->SetAttribute("rating", rating);
    specific->LinkEndChild(element);
    // Brings in the toggle and thumbnail elements after this kind's own.
    thumbnail::addSpecificInfo(specific);
}

menu::menu() { setType(widgetType, sizeof(widgetType), "menu"); }

int menu::addMenuItem(const char* caption, menuCallback callback, void* userData)
{
    menuItem item;
    snprintf(item.caption, sizeof(item.caption), "%s", caption ? caption : "");
    // The id equals the item's index, 0 for the first. processEvent uses the reported number
    // directly as an index, so items must keep their positions once added.
    item.id = (int)items.size();
    item.userData = userData;
    item.callback = std::move(callback);
    items.push_back(std::move(item));
    return items.back().id;
}

void menu::processEvent(int event, char* data)
{
    long index = -1;
    // The event number plays no part; the data word alone picks the item. With three items, "0" to
    // "2" are valid and "3" is logged and dropped.
    if (!wordAsInt(data, index) || index < 0 || index >= (long)items.size()) {
        vora::printLog("menu::processEvent : item \"%s\" is outside menu %d of %zu items, ignored", data ? data : "",
                       widgetID, items.size());
        return;
    }
    menuItem& item = items[(size_t)index];
    if (item.callback)
        item.callback(&item);
}

void menu::addSpecificInfo(TiXmlElement* specific)
{
    TiXmlElement* list = new TiXmlElement("menu");
    for (const menuItem& item : items) {
        TiXmlElement* entry = new TiXmlElement("menuItem");
        entry->SetAttribute("id", item.id);
        entry->LinkEndChild(new TiXmlText(item.caption));
        list->LinkEndChild(entry);
    }
    specific->LinkEndChild(list);
    button::addSpecificInfo(specific);
}

icon::icon() { setType(widgetType, sizeof(widgetType), "icon"); }

void icon::addGraphicsInfo(TiXmlElement* graphics) { addGraphicsElement(graphics, "image", image); }

sizer::sizer(int sizerDirection) : direction(sizerDirection) { setType(widgetType, sizeof(widgetType), "sizer"); }

void sizer::addSpecificInfo(TiXmlElement* specific)
{
    TiXmlElement* element = new TiXmlElement("sizer");
    element->SetAttribute("direction", direction);
    specific->LinkEndChild(element);
}

panel::panel(int r, int g, int b)
{
    setType(widgetType, sizeof(widgetType), "panel");
    // The packed colour is never -1, so getXML writes a backgroundColor element for the panel.
    setBackgroundColor(r, g, b);
}

void panel::addSpecificInfo(TiXmlElement* specific)
{
    TiXmlElement* element = new TiXmlElement("fit");
    element->SetAttribute("width", fitWidth ? 1 : 0);
    element->SetAttribute("height", fitHeight ? 1 : 0);
    specific->LinkEndChild(element);
}

// Adds no elements of its own: the text set by setLabel is written by getXML for every kind.
label::label() { setType(widgetType, sizeof(widgetType), "label"); }
