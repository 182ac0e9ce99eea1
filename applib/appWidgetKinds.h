// The kinds of application widget: buttons, thumbnails (plain and rated), menus, icons,
// and the sizers, panels and labels that arrange and caption them.
#ifndef APP_WIDGET_KINDS_H
#define APP_WIDGET_KINDS_H

#include <functional>
#include <string>
#include <vector>

#include "appWidget.h"

class button;
class thumbnail;
class kessalineThumbnail;
struct menuItem;

// Event ids that widgets report.
const int WIDGET_EVENT_DOWN = 0;
const int WIDGET_EVENT_UP = 1;
const int WIDGET_EVENT_RATING = 3;

typedef std::function<void(int eventID, button* source)> buttonCallback;
typedef std::function<void(int eventID, thumbnail* source)> ratingCallback;
typedef std::function<void(menuItem* item)> menuCallback;

class button : public appWidget
{
  public:
    button();
    void onDown(buttonCallback callback);
    void onUp(buttonCallback callback);
    void setUpImage(const char* path);
    void processEvent(int event, char* data) override;
    void addSpecificInfo(TiXmlElement* specific) override;
    void addGraphicsInfo(TiXmlElement* graphics) override;

    buttonCallback onDownCb;
    buttonCallback onUpCb;
    // Image paths relative to $VORA_DIRECTORY.
    std::string upImage, downImage, overImage;
    bool toggle = false;
};

class thumbnail : public button
{
  public:
    thumbnail();
    void setScaleMultiplier(float value) { scaleMultiplier = value; }
    void addSpecificInfo(TiXmlElement* specific) override;

    float scaleMultiplier = 1.4f;
};

class kessalineThumbnail : public thumbnail
{
  public:
    kessalineThumbnail();
    void onRatingChange(ratingCallback callback);
    void processEvent(int event, char* data) override;
    void addSpecificInfo(TiXmlElement* specific) override;

    int rating = 0;
    ratingCallback onRatingChangeCb;
};

struct menuItem {
    // Longest caption kept, without its terminating zero.
    static const size_t CAPTION_MAX = 255;
    char caption[CAPTION_MAX + 1] = {0};
    int id = 0;
    void* userData = nullptr;
    menuCallback callback;
};

class menu : public button
{
  public:
    menu();
    // Appends an item (its caption cut at 255 characters); returns its index.
    int addMenuItem(const char* caption, menuCallback callback, void* userData = nullptr);
    void processEvent(int event, char* data) override;
    void addSpecificInfo(TiXmlElement* specific) override;

    std::vector<menuItem> items;
};

class icon : public appWidget
{
  public:
    icon();
    void processEvent(int event, char* data) override {}
    void addGraphicsInfo(TiXmlElement* graphics) override;

    std::string image;
};

class sizer : public appWidget
{
  public:
    // 0 lines the children up left to right, any other value top to bottom.
    explicit sizer(int sizerDirection);
    void processEvent(int event, char* data) override {}
    void addSpecificInfo(TiXmlElement* specific) override;
    void addChild(appWidget* child) override { appWidget::addChild(child); }

    int direction = 0;
};

class panel : public appWidget
{
  public:
    panel(int r, int g, int b);
    void setFitWidth(bool fit) { fitWidth = fit; }
    void processEvent(int event, char* data) override {}
    void addSpecificInfo(TiXmlElement* specific) override;

    bool fitWidth = true, fitHeight = true;
};

class label : public appWidget
{
  public:
    label();
    void processEvent(int event, char* data) override {}
};

#endif
