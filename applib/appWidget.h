// The application side of a widget: its size, place, texts, colours and the events it
// reports. The registry appUI numbers widgets and hands their events to processEvent.
#ifndef APP_WIDGET_H
#define APP_WIDGET_H

#include <cstddef>
#include <string>
#include <vector>

#include "voraObjectCodes.h"

class appUI;
class tesk;
class TiXmlDocument;
class TiXmlElement;

class appWidget
{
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

    // Setters; they take effect in the next description sent, except setLabel, which also
    // updates a widget already shown.
    void setSize(int w, int h);
    void setPos(int newX, int newY);
    void setX(int newX);
    void setY(int newY);
    void align(objAlignment xAlign, objAlignment yAlign, int xMarginPixels = 0, int yMarginPixels = 0);
    void alignX(objAlignment alignment, int margin = 0);
    void alignY(objAlignment alignment, int margin = 0);
    void setTooltip(const char* text, int size);
    void setLabel(const char* text, int size);
    void setFontColor(int r, int g, int b);
    void setBackgroundColor(int r, int g, int b);
    void setAlpha(int a);
    bool operator==(const char* typeName) const;
    bool operator!=(const char* typeName) const { return !(*this == typeName); }
    // Sends 1203 with "%d %d %s" (widget id, window id, text); -1 when not sent.
    int sendWidgetMessage(const char* text);

    // The description: relative sizes for the buffer, then the XML document (the caller
    // deletes it).
    void normalizeCoords(int bufWidth, int bufHeight);
    TiXmlDocument* getXML();
    void addCommonInfo(TiXmlElement* root);
    void addEventInfo(TiXmlElement* root);
    // One image element of Base64 text; nothing when the path is empty or unreadable.
    void addGraphicsElement(TiXmlElement* parent, const char* name, const std::string& imagePath);
    // The bytes of $VORA_DIRECTORY/path in Base64; empty on failure.
    static std::string getFileAsBase64(const std::string& imagePath);
    // Largest image file embedded in a description.
    static constexpr long long MAX_IMAGE_FILE_BYTES = 32LL * 1024 * 1024;

    int widthType = 1, heightType = 1;
    int width = 50, height = 50;
    float relW = 0, relH = 0;
    int xType = 1, yType = 1;
    int xMargin = 0, yMargin = 0;
    int x = 0, y = 0;
    float relX = 0, relY = 0;
    objAlignment xAlignment = ALIGN_CENTRE, yAlignment = ALIGN_CENTRE;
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

// Numbers as the descriptions write them: decimal integers, floats with %g.
std::string toString(float value);
std::string toString(int value);
// Standard Base64 of the bytes, without line breaks.
std::string voraEncodeBase64(const unsigned char* bytes, size_t length);

#endif
