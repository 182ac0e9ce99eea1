// Base of every overlay a display node draws: geometry relative to its window or parent,
// colours, label and tooltip, the XML description reader, layout, redraw and the common
// object messages 1001 to 1007.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "Font.h"
#include "voraObjectCodes.h"
#include "voraRect.h"

class TiXmlElement;
class voraDraw;

enum fadeDir { FADE_IN = 0, FADE_OUT = 1 };

class voraDrawObject : public voraRect
{
  public:
    voraDraw* manager = nullptr;
    std::string objectType;
    int objectID = 0;
    float zOffset = 0;
    bool delayDraw = false;
    bool isSelected = false;
    std::map<int, voraDrawObject*> children;
    bool markerVisible = false;
    voraRect markerRect;
    int fontX = 0, fontY = 0;
    int fontSize = 0;
    int labelAlignment = -1;
    float relFontSize = 0;
    Font* currentFont = nullptr;
    int tooltipSize = 0;
    float relTooltipSize = 0;
    std::string tooltip;
    int tooltipWidth = 0;
    std::string labelText;
    int drawOrder = 1;
    int displayID = 0;
    int appID = -1;
    int widgetID = -1;
    int parentID = -1;
    int parentOrder = -1;
    voraRect parentBounds;
    bool hasParentBounds = false;
    bool isVisible = true;
    bool isSlideHidden = false;
    float drawZ = 0;
    WIDGET_color fontColor;
    WIDGET_color backgroundColor;
    int alpha = 200;
    int currentAlpha = 0;
    int fadeAlpha = 0;
    double lastUpdate = 0;
    bool fading = true;
    int widthType = 0, heightType = 0;
    int absW = 0, absH = 0;
    float relW = 0, relH = 0;
    int xType = 0, yType = 0;
    int xMargin = 0, yMargin = 0;
    int absX = 0, absY = 0;
    float relX = 0, relY = 0;
    int xAlignment = 0, yAlignment = 0;
    float scale = 1.0f;
    float displayScale = 1.0f;

    // The selection pulse of window frames, shared by every object.
    static int selLineWidth;
    static float selPulseDir;
    static bool selUpdated;
    // The label fonts by point size, 8 to 200, made once.
    static std::map<int, std::unique_ptr<Font>> fonts;

    // Longest kind name an object keeps.
    static constexpr size_t MAX_TYPE_LENGTH = 255;

    voraDrawObject();
    virtual ~voraDrawObject();
    voraDrawObject(const voraDrawObject&) = delete;
    voraDrawObject& operator=(const voraDrawObject&) = delete;

    virtual void update(double now);
    virtual void onNewParentDepth() {}
    virtual void onNewParentBounds() {}
    virtual void init() {}
    virtual void parseGraphicsInfo(TiXmlElement* graphics) {}
    virtual void parseSpecificInfo(TiXmlElement* specific) {}
    virtual void positionChildren() {}
    virtual void fitAroundChildren() {}
    virtual void drawTooltip();
    virtual void draw() = 0;
    virtual void parseMessage(char* line) = 0;
    // Draws an open list above every other object of the pass; only menus have one.
    virtual void drawMenu() {}

    void init(int id, voraDraw* owner, const char* typeName);
    bool operator==(const char* typeName) const { return typeName && objectType == typeName; }
    bool operator!=(const char* typeName) const { return !(*this == typeName); }
    void setDirty();
    void fade(fadeDir direction, int unused, int value);
    void updateX(voraRect& parent);
    void updateY(voraRect& parent);
    void updateParentDepth(float depth);
    void redraw(bool force);
    static void initFonts();
    static Font* getFont(int pointSize);
    void fitAroundLabel();
    void updateFontPosition();
    void updateBounds();
    void refresh();
    void parseCommonMessage(char* line);
    void removeChild(int id);
    void showObject(bool show, bool setVisibility);
    void updateParentBounds(int x, int y, int width, int height, voraRotation orientation);
    void updateChildrenBounds();
    // Reads the description; 0, or -1 when a required element or attribute is missing.
    int parseXml(TiXmlElement* root);
    void addChild(voraDrawObject* child);

  protected:
    // The label's point size: fontSize times scale, at least 8.
    int labelPointSize() const;
};
