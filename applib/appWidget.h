// The application side of a widget: its size, place, texts, colours and the events it
// reports. The registry appUI numbers widgets and hands their events to processEvent.
#ifndef APP_WIDGET_H
#define APP_WIDGET_H

#include <string>
#include <vector>

class appUI;
class tesk;
class TiXmlElement;

// Placement codes of widgets and draw objects.
enum objAlignment {
    ALIGN_CENTER = 0,
    ALIGN_LEFT = 1,
    ALIGN_RIGHT = 2,
    ALIGN_TOP = 3,
    ALIGN_BOTTOM = 4,
    ALIGN_LEFT_OUTSIDE = 5,
    ALIGN_RIGHT_OUTSIDE = 6,
    ALIGN_TOP_OUTSIDE = 7,
    ALIGN_BOTTOM_OUTSIDE = 8
};

class appWidget {
public:
    appWidget();
    appWidget(const appWidget&) = delete;
    appWidget& operator=(const appWidget&) = delete;

    virtual void addSpecificInfo(TiXmlElement* specific) {}
    virtual void addGraphicsInfo(TiXmlElement* graphics) {}
    virtual ~appWidget();
    // Sends 1202 for this widget.
    virtual void destroy();
    virtual void processEvent(int event, char* data) = 0;
    // Drops the first child with that widget id from children.
    virtual void removeWidget(appWidget* child);
    virtual void addChild(appWidget* child);

    void setParentIDs();
    void addChildren();

    int widthType = 1, heightType = 1;
    int width = 50, height = 50;
    float relW = 0, relH = 0;
    int xType = 1, yType = 1;
    int xMargin = 0, yMargin = 0;
    int x = 0, y = 0;
    float relX = 0, relY = 0;
    objAlignment xAlignment = ALIGN_CENTER, yAlignment = ALIGN_CENTER;
    char widgetType[40] = {0};
    std::vector<appWidget*> children;
    std::string labelText;
    int fontSize = 10;
    std::string tooltip;
    int tooltipSize = 10;
    float relTooltipSize = 0;
    int labelAlignment = -1;
    float relFontSize = 0;
    int fontColor = -1;
    int backgroundColor = -1;
    int alpha = -1;
    std::vector<int> events;
    tesk* owner = nullptr;
    appUI* ui = nullptr;
    int winID = -1;
    int parentID = -1;
    int parentOrder = -1;
    int widgetID = -1;
    float zOffset = -0.2f;
};

#endif
