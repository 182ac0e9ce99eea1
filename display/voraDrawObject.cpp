// Draw object base: description reading, layout against the parent rectangle, label
// fitting, redraw of the tree, the update tick with the selection pulse, common messages.
#include "voraDrawObject.h"

#include <GL/glew.h>
#include <tinyxml.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "voraDraw.h"
#include "voraUtil.h"

// Shared by all objects, so selected windows pulse in step. update() moves it between 120 and 255.
int voraDrawObject::selLineWidth = 120;
// Change of selLineWidth per step; its sign flips at either end of the range.
float voraDrawObject::selPulseDir = 7.0f;
// Set by the first selected "app" object that steps the pulse. While it is true the others skip
// the step; otherwise several selected windows would speed the pulse up.
bool voraDrawObject::selUpdated = false;
// One font per point size, owned here. getFont hands out plain pointers into this map, so objects
// must not delete their currentFont.
std::map<int, std::unique_ptr<Font>> voraDrawObject::fonts;

// Font sizes the shared set holds.
static const int MIN_FONT_SIZE = 8;
static const int MAX_FONT_SIZE = 200;
// The update tick does work at most once per this many microseconds.
static const double UPDATE_INTERVAL_US = 50000;
// Coordinates, sizes and factors from descriptions and messages are kept within this, so
// that layout sums and float conversions never overflow an int.
static const int COORD_LIMIT = 1 << 24;

// Takes a long long so that parsed text can be limited before it is narrowed: 3000000000 becomes
// 16777216 instead of wrapping to a negative int.
static int clampCoord(long long value)
{
    return (int)std::min<long long>(std::max<long long>(value, -COORD_LIMIT), COORD_LIMIT);
}

// NaN and infinity become 0, because a comparison with NaN is false and min and max would not
// reliably remove it.
static float saneFloat(float value)
{
    if (!std::isfinite(value))
        return 0;
    return std::min(std::max(value, (float)-COORD_LIMIT), (float)COORD_LIMIT);
}

// Limits before converting, since casting an out-of-range double to int is undefined. The cast
// cuts toward zero, so callers that need rounding down call floor first.
static int toInt(double value)
{
    if (!std::isfinite(value))
        return 0;
    return (int)std::min(std::max(value, (double)-COORD_LIMIT), (double)COORD_LIMIT);
}

voraDrawObject::voraDrawObject()
{
    markerRect.x = 0;
    markerRect.y = 0;
    markerRect.width = 100;
    markerRect.height = 100;
    markerRect.updateBoundary();
    backgroundColor.r = backgroundColor.g = backgroundColor.b = 55;
    lastUpdate = vora::getTime();
}

// Child ids are copied and the links cut before the manager is called. By the time a child is
// removed it no longer names this object as its parent, and this object's map no longer holds a
// pointer to it. Without a manager the children are just detached.
voraDrawObject::~voraDrawObject()
{
    // The subtree goes with the object; each child leaves through the manager.
    std::vector<int> childIDs;
    for (auto& entry : children)
        childIDs.push_back(entry.second->objectID);
    for (auto& entry : children)
        entry.second->parentID = -1;
    children.clear();
    if (!manager)
        return;
    for (int id : childIDs)
        manager->removeObject(id);
}

// Sets the id, the manager and the type before calling init() without arguments, so that step can
// already use them. The type name is cut at MAX_TYPE_LENGTH, and strnlen reads no further than
// that.
void voraDrawObject::init(int id, voraDraw* owner, const char* typeName)
{
    objectID = id;
    manager = owner;
    lastUpdate = vora::getTime();
    if (typeName)
        objectType.assign(typeName, strnlen(typeName, MAX_TYPE_LENGTH));
    init();
}

void voraDrawObject::setDirty()
{
    if (manager)
        manager->setDirty();
}

// Applies the given alpha at once, with no steps in between, and asks for a redraw.
void voraDrawObject::fade(fadeDir direction, int unused, int value)
{
    currentAlpha = value;
    setDirty();
}

// ---- fonts

void voraDrawObject::initFonts()
{
    // Loads sizes 8 to 200, 193 fonts in all, on the first call; later calls find the map filled
    // and return.
    if (!fonts.empty())
        return;
    for (int size = MIN_FONT_SIZE; size <= MAX_FONT_SIZE; size++)
        fonts[size] = std::make_unique<Font>(size);
}

// Sizes outside the set get the nearest one, so 300 gives the font of 200. The result is null
// while initFonts has not run, and callers test for that.
Font* voraDrawObject::getFont(int pointSize)
{
    int size = std::min(std::max(pointSize, MIN_FONT_SIZE), MAX_FONT_SIZE);
    auto found = fonts.find(size);
    return found == fonts.end() ? nullptr : found->second.get();
}

// Label size after scaling, at least 8: a fontSize of 20 with scale 1.5 gives 30. There is no
// upper limit here; getFont applies it to the font, while padding follows the unlimited size.
int voraDrawObject::labelPointSize() const
{
    int size = toInt((double)fontSize * scale);
    return size < MIN_FONT_SIZE ? MIN_FONT_SIZE : size;
}

// Sizes the object from its text, for labels with alignment -1. At size 30 this adds 24 to the
// text width and 12 to its height, which leaves room for the 12 pixel pad that updateFontPosition
// puts on each side.
void voraDrawObject::fitAroundLabel()
{
    if (labelText.empty() || labelAlignment != -1)
        return;
    int size = labelPointSize();
    currentFont = getFont(size);
    SDL_Rect text = {0, 0, 0, 0};
    if (currentFont)
        currentFont->textSize(labelText.c_str(), &text);
    width = (int)(0.8 * size) + text.w;
    height = (int)(0.4 * size) + text.h;
}

// Places the text inside the finished rectangle, so x, y, width and height must be final before it
// runs. Alignment 0 centres, 2 sets right, and other values, -1 included, set left.
void voraDrawObject::updateFontPosition()
{
    if (labelText.empty())
        return;
    int size = labelPointSize();
    currentFont = getFont(size);
    SDL_Rect text = {0, 0, 0, 0};
    if (currentFont)
        currentFont->textSize(labelText.c_str(), &text);
    int pad = (int)(size * 0.4);
    if (labelAlignment == 0)
        fontX = (int)(x + width * 0.5 - text.w * 0.5);
    else if (labelAlignment == 2)
        fontX = x + width - text.w - pad;
    else
        fontX = x + pad;
    fontY = (int)(y + height * 0.5 - text.h * 0.5);
}

// ---- layout

void voraDrawObject::updateX(voraRect& p)
{
    int w = width, m = xMargin;
    if (xType == 2) {
        switch (xAlignment) {
        case ALIGN_CENTRE:
            // Both halves are rounded down on their own: a width of 301 in a parent at 0 with
            // width 1920 gives 960 - 150 = 810.
            x = (int)floor(p.width * 0.5) + p.x - (int)floor(w * 0.5);
            break;
        case ALIGN_LEFT_IN:
            // A slide-hidden object sits one pixel beyond the parent's edge, outside it, and its
            // margin is ignored.
            x = isSlideHidden ? p.x - w - 1 : p.x + m;
            break;
        case ALIGN_RIGHT_IN:
            x = isSlideHidden ? toInt(p.right) + 1 : toInt(p.right) - w - m;
            break;
        case ALIGN_LEFT_OUT:
            x = p.x - w - m;
            break;
        case ALIGN_RIGHT_OUT:
            x = toInt(p.right) + m;
            break;
        default:
            x = p.x;
            break;
        }
    } else if (xType == 1) {
        x = toInt(floor((double)p.width * relX)) + p.x;
    } else {
        x = absX;
    }
}

// Counterpart of updateX with y growing upward, so top is the larger edge. With a parent top of
// 1080, a height of 100 and a margin of 10, ALIGN_TOP_IN gives 970.
void voraDrawObject::updateY(voraRect& p)
{
    int h = height, m = yMargin;
    if (yType == 2) {
        switch (yAlignment) {
        case ALIGN_CENTRE:
            y = (int)floor(p.height * 0.5) + p.y - (int)floor(h * 0.5);
            break;
        case ALIGN_TOP_IN:
            y = isSlideHidden ? toInt(p.top) + 1 : toInt(p.top) - h - m;
            break;
        case ALIGN_BOTTOM_IN:
            y = isSlideHidden ? p.y - h - 1 : p.y + m;
            break;
        case ALIGN_ABOVE:
            y = toInt(p.top) + m;
            break;
        case ALIGN_BELOW:
            y = p.y - h - m;
            break;
        default:
            y = p.y;
            break;
        }
    } else if (yType == 1) {
        y = toInt(floor((double)p.height * relY)) + p.y;
    } else {
        y = absY;
    }
}

// Passes on the bounds this object was given, not its own rectangle, so relative sizes and fonts
// in the whole tree refer to the same area. A child has a parentID, so updateParentBounds does not
// lay it out by itself and updateBounds has to follow.
void voraDrawObject::updateChildrenBounds()
{
    for (auto& entry : children) {
        voraDrawObject* child = entry.second;
        child->updateParentBounds(parentBounds.x, parentBounds.y, parentBounds.width, parentBounds.height,
                                  parentBounds.rotation);
        child->updateBounds();
    }
}

// Lays out the subtree. Children come first because an object with children takes its size from
// theirs. Its own size must then be known before updateX and updateY, as right, top and centre
// alignment subtract it.
void voraDrawObject::updateBounds()
{
    updateChildrenBounds();
    // For objects of a window the font follows the bounds' height: 1080 with relFontSize 0.02
    // gives 21. This must precede the sizing below, since fitAroundLabel uses fontSize.
    if (!labelText.empty() && widgetID >= 0)
        fontSize = toInt(floor((double)parentBounds.height * relFontSize));
    if (!tooltip.empty() && widgetID >= 0)
        tooltipSize = toInt(floor((double)parentBounds.height * relTooltipSize));

    // Children decide the size first, then the w and h settings, and last the label when its
    // alignment is -1. The scale applies to absolute sizes but not to fractions.
    if (!children.empty()) {
        fitAroundChildren();
    } else if (labelText.empty() || labelAlignment != -1) {
        width = widthType == 1 ? toInt(floor((double)parentBounds.width * relW)) : toInt((double)absW * scale);
        height = heightType == 1 ? toInt(floor((double)parentBounds.height * relH)) : toInt((double)absH * scale);
    } else {
        fitAroundLabel();
    }

    // A top-level object is placed in the bounds it was given, a child in its parent's current
    // rectangle. If the parent is not registered, the default rectangle is used.
    voraRect parentRect;
    if (parentID == -1) {
        parentRect = parentBounds;
    } else {
        voraDrawObject* parent = manager ? manager->getDrawObject(parentID) : nullptr;
        if (parent)
            parentRect = *parent;
    }
    updateX(parentRect);
    updateY(parentRect);
    // Edges must match the new x, y and size before the hook and the children use them.
    updateBoundary();
    onNewParentBounds();
    // Runs after this object has its new place, because the child pass at the start still saw its
    // previous rectangle.
    positionChildren();
    if (!labelText.empty())
        updateFontPosition();
}

// Climbs to the top-level object and lays out from there, since a change in one child can resize
// its parents and move its siblings. While a parent is not registered nothing is laid out.
void voraDrawObject::refresh()
{
    voraDrawObject* top = this;
    // A parent chain longer than the registry is a loop; stop rather than spin.
    size_t steps = manager ? manager->objects.size() + 1 : 1;
    while (top->parentID != -1) {
        voraDrawObject* parent = manager ? manager->getDrawObject(top->parentID) : nullptr;
        if (!parent || steps-- == 0)
            return;
        top = parent;
    }
    top->updateBounds();
}

// Stores the area that fractions and alignments refer to. Just the top-level object lays out here;
// it passes the bounds down itself, so children are not laid out twice. Setting hasParentBounds
// lets redraw show objects that belong to a window.
void voraDrawObject::updateParentBounds(int px, int py, int pw, int ph, voraRotation orientation)
{
    parentBounds.x = clampCoord(px);
    parentBounds.y = clampCoord(py);
    parentBounds.width = clampCoord(pw);
    parentBounds.height = clampCoord(ph);
    parentBounds.rotation = orientation;
    parentBounds.updateBoundary();
    hasParentBounds = true;
    if (parentID == -1)
        updateBounds();
}

// The sign is turned for drawing: depth 5 with zOffset 0.5 gives a drawZ of -5.5.
void voraDrawObject::updateParentDepth(float depth)
{
    drawZ = -(depth + zOffset);
    onNewParentDepth();
}

// Children are keyed by parentOrder, so a parent holds one child per key and a second one with the
// same key replaces the first. The new child is in the map before the old one is removed, so
// layouts set off by the removal already see it.
void voraDrawObject::addChild(voraDrawObject* child)
{
    if (!child || child == this)
        return;
    auto found = children.find(child->parentOrder);
    voraDrawObject* displaced = found != children.end() ? found->second : nullptr;
    children[child->parentOrder] = child;
    if (displaced && displaced != child && manager) {
        // The earlier child of that key leaves with its subtree, so nothing points at it.
        displaced->parentID = -1;
        manager->removeObject(displaced->objectID);
    }
    refresh();
}

// Unlinks the child without deleting it, then lays the tree out again so the parent can shrink.
// The search goes by id, not by key, and stops at once because erase invalidates the iterator.
void voraDrawObject::removeChild(int id)
{
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (it->second->objectID == id) {
            children.erase(it);
            break;
        }
    }
    refresh();
}

// Showing walks down with setVisibility false, which restores the children's alpha but keeps their
// own isVisible. Hiding does not walk down; with isVisible false, redraw returns before it reaches
// the children, except for a "pointer" object.
void voraDrawObject::showObject(bool show, bool setVisibility)
{
    if (setVisibility)
        isVisible = show;
    if (show) {
        currentAlpha = alpha;
        for (auto& entry : children)
            entry.second->showObject(true, false);
    } else {
        currentAlpha = 0;
    }
    refresh();
}

// ---- drawing

void voraDrawObject::redraw(bool force)
{
    if (!isVisible && objectType != "pointer")
        return;
    if (widgetID >= 0 && !hasParentBounds)
        return;
    // Objects with delayDraw are queued with the manager instead of being drawn now; force skips
    // the queue, so the queued draw does not queue itself again.
    if (delayDraw && !force && manager)
        manager->delayDraw(this);
    else
        draw();
    if (markerVisible) {
        // Saves the attributes so that the colour and the disabled texturing do not carry over to
        // the children.
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glDisable(GL_TEXTURE_2D);
        glColor4f(1, 1, 1, 1);
        glBegin(GL_LINE_LOOP);
        glVertex3f(markerRect.left, markerRect.bottom, drawZ);
        glVertex3f(markerRect.left, markerRect.top, drawZ);
        glVertex3f(markerRect.right, markerRect.top, drawZ);
        glVertex3f(markerRect.right, markerRect.bottom, drawZ);
        glEnd();
        glPopAttrib();
    }
    for (auto& entry : children)
        entry.second->redraw(false);
}

// Draws around the current matrix origin, so the caller places the tooltip by setting the matrix
// first. Uses tooltipWidth as the distance between the two rounded ends.
void voraDrawObject::drawTooltip()
{
    if (tooltip.empty())
        return;
    float s = (float)tooltipSize;
    // At size 16 the radius is 10 and the centre is raised by 9, so the shape reaches from -1 to
    // 19 around the text line.
    float r = 0.5f * s + 0.125f * s;
    const float toRadians = 0.017453277f;
    glDisable(GL_TEXTURE_2D);
    glPushMatrix();
    glTranslatef(0, 0.5f * s + 0.0625f * s, 0);
    glColor4f(0, 0, 0, 0.5f);
    glBegin(GL_POLYGON);
    // The left half circle runs from 90 to 270 degrees, the right one from 270 to 450, shifted by
    // the text width. The polygon joins them with straight edges at top and bottom.
    for (int a = 90; a <= 270; a += 10)
        glVertex3f(r * cosf(a * toRadians), r * sinf(a * toRadians), drawZ);
    for (int a = 270; a <= 450; a += 10)
        glVertex3f(r * cosf(a * toRadians) + tooltipWidth, r * sinf(a * toRadians), drawZ);
    glEnd();
    glPopMatrix();
    currentFont = getFont(tooltipSize);
    if (currentFont)
        currentFont->drawText(tooltip.c_str(), 0, 0, drawZ, fontColor, 255);
}

// Expects now in microseconds on the same clock as vora::getTime, which sets lastUpdate at the
// start.
void voraDrawObject::update(double now)
{
    if (now - lastUpdate <= UPDATE_INTERVAL_US)
        return;
    lastUpdate = now;
    fading = false;
    if (isSelected && objectType == "app" && !selUpdated) {
        selUpdated = true;
        // From 120 with steps of 7 the value reaches 253, then 260, which is cut to 255 and turns
        // the direction. Setting it back to the limit keeps the next step in range, so the
        // direction is not flipped twice in a row.
        selLineWidth = (int)(selLineWidth + selPulseDir);
        if (selLineWidth > 255) {
            selLineWidth = 255;
            selPulseDir = -selPulseDir;
        } else if (selLineWidth < 120) {
            selLineWidth = 120;
            selPulseDir = -selPulseDir;
        }
        setDirty();
    }
}

// ---- common messages

void voraDrawObject::parseCommonMessage(char* line)
{
    if (!line)
        return;
    int id = 0, code = 0;
    if (sscanf(line, "%d %d", &id, &code) != 2)
        return;
    char* args = vora::tokenSeek(line, 2);
    switch (code) {
    case OBJ_SET_LABEL:
        // Token 2 is the font size and the label text starts at token 3; without a token 3 the old
        // label stays.
        if (args && sscanf(args, "%d", &fontSize) == 1)
            fontSize = clampCoord(fontSize);
        if (const char* text = vora::tokenSeek(line, 3))
            labelText = text;
        refresh();
        break;
    case OBJ_MARKER_RECT: {
        int l = 0, r = 0, t = 0, b = 0;
        int got = args ? sscanf(args, "%d %d %d %d", &l, &r, &t, &b) : 0;
        // The order is left, right, top, bottom. A shorter list changes just the leading edges,
        // and even an empty one turns the marker on.
        markerVisible = true;
        if (got > 0)
            markerRect.left = (float)l;
        if (got > 1)
            markerRect.right = (float)r;
        if (got > 2)
            markerRect.top = (float)t;
        if (got > 3)
            markerRect.bottom = (float)b;
        refresh();
        break;
    }
    case OBJ_SET_SCALE:
        // sscanf accepts "nan" and "inf" for %f, so the value is cleaned before layout multiplies
        // by it.
        if (args && sscanf(args, "%f", &scale) == 1)
            scale = saneFloat(scale);
        refresh();
        break;
    case OBJ_SLIDE_HIDDEN: {
        int value = 0;
        if (args && sscanf(args, "%d", &value) == 1)
            isSlideHidden = value != 0;
        refresh();
        break;
    }
    case OBJ_SELECT: {
        int value = 0;
        // Selection does not change the layout, so no refresh follows; update() animates it.
        if (args && sscanf(args, "%d", &value) == 1)
            isSelected = value != 0;
        break;
    }
    case OBJ_SET_SIZE:
        // These are the unscaled sizes; updateBounds applies the scale and ignores them for a side
        // given as a fraction.
        if (args)
            sscanf(args, "%d %d", &absW, &absH);
        absW = clampCoord(absW);
        absH = clampCoord(absH);
        refresh();
        break;
    case OBJ_SET_POS:
        if (args)
            sscanf(args, "%d %d", &absX, &absY);
        absX = clampCoord(absX);
        absY = clampCoord(absY);
        refresh();
        break;
    default:
        break;
    }
}

// ---- description

// Integer text of an element; false when the element or its text is missing.
static bool intText(TiXmlElement* element, int& value)
{
    const char* text = element ? element->GetText() : nullptr;
    if (!text)
        return false;
    // Text that is no number reads as 0 and still counts as present. strtoll stops at its own
    // limits on overflow, and clampCoord then brings the value into range.
    value = clampCoord(strtoll(text, nullptr, 10));
    return true;
}

// An int attribute kept within the coordinate limit; false when absent.
static bool intAttribute(TiXmlElement* element, const char* name, int& value)
{
    int read = 0;
    // On failure the value is not touched, so the defaults set in parseXml stay in force.
    if (element->QueryIntAttribute(name, &read) != TIXML_SUCCESS)
        return false;
    value = clampCoord(read);
    return true;
}

static bool floatAttribute(TiXmlElement* element, const char* name, float& value)
{
    float read = 0;
    if (element->QueryFloatAttribute(name, &read) != TIXML_SUCCESS)
        return false;
    value = saneFloat(read);
    return true;
}

static bool floatText(TiXmlElement* element, float& value)
{
    const char* text = element ? element->GetText() : nullptr;
    if (!text)
        return false;
    // strtof also reads "nan" and "inf", which saneFloat turns into 0.
    value = saneFloat(strtof(text, nullptr));
    return true;
}

// The colour is one decimal number holding 8 bits each of red, green and blue: 16744448 gives 255,
// 128, 0. Missing text keeps the current colour.
static void colourText(TiXmlElement* element, WIDGET_color& colour)
{
    const char* text = element ? element->GetText() : nullptr;
    if (!text)
        return;
    long long value = strtoll(text, nullptr, 10);
    colour.r = (value >> 16) & 255;
    colour.g = (value >> 8) & 255;
    colour.b = value & 255;
}

static void boolAttribute(TiXmlElement* element, const char* name, bool& flag)
{
    int value = 0;
    if (element->QueryIntAttribute(name, &value) == TIXML_SUCCESS)
        flag = value != 0;
}

// One of "w" and "h": type 0 an absolute size, 1 a fraction of the parent bounds.
static bool readSize(TiXmlElement* element, int& type, int& absolute, float& relative, int& size)
{
    // Type and text are both required; parseXml rejects the description without them. A fraction
    // is just stored here and becomes pixels in updateBounds, once the parent bounds are known.
    if (!element || element->QueryIntAttribute("type", &type) != TIXML_SUCCESS || !element->GetText())
        return false;
    if (type == 0) {
        intText(element, absolute);
        size = absolute;
    } else if (type == 1) {
        floatText(element, relative);
    }
    return true;
}

// One of "x" and "y": type 0 absolute, 1 a fraction, 2 an alignment code; then the margin.
static bool readPosition(TiXmlElement* element, int& type, int& absolute, float& relative, int& alignment, int& margin,
                         int& position)
{
    // Fractions and alignments are kept for updateX and updateY, which need the parent's
    // rectangle. A missing margin is accepted and keeps the value the caller set.
    if (!element || element->QueryIntAttribute("type", &type) != TIXML_SUCCESS || !element->GetText())
        return false;
    if (type == 0) {
        intText(element, absolute);
        position = absolute;
    } else if (type == 1) {
        floatText(element, relative);
    } else if (type == 2) {
        intText(element, alignment);
    }
    intAttribute(element, "margin", margin);
    return true;
}

// Returns 0, or -1 when "common" or one of its w, h, x, y or z elements is missing or incomplete;
// the object is then partly filled. Defaults are set first so that absent attributes fall back to
// them. "common" is read before the other sections, as they use the scale and may build on the
// geometry.
int voraDrawObject::parseXml(TiXmlElement* root)
{
    if (!root)
        return -1;
    yMargin = xMargin = 0;
    zOffset = 0;
    scale = 1.0f;
    displayScale = 1.0f;
    displayID = 0;
    parentID = -1;
    parentOrder = -1;
    drawOrder = 1;
    isVisible = true;
    isSlideHidden = false;
    fontColor.r = fontColor.g = fontColor.b = 255;
    backgroundColor.r = backgroundColor.g = backgroundColor.b = 55;
    alpha = 200;
    labelAlignment = -1;

    boolAttribute(root, "delayDraw", delayDraw);
    boolAttribute(root, "isVisible", isVisible);
    boolAttribute(root, "isSlideHidden", isSlideHidden);
    intAttribute(root, "displayID", displayID);
    intAttribute(root, "parentID", parentID);
    intAttribute(root, "parentOrder", parentOrder);
    intAttribute(root, "drawOrder", drawOrder);
    floatAttribute(root, "displayScale", displayScale);

    TiXmlElement* common = root->FirstChildElement("common");
    if (!common)
        return -1;
    if (!readSize(common->FirstChildElement("w"), widthType, absW, relW, width) ||
        !readSize(common->FirstChildElement("h"), heightType, absH, relH, height) ||
        !readPosition(common->FirstChildElement("x"), xType, absX, relX, xAlignment, xMargin, x) ||
        !readPosition(common->FirstChildElement("y"), yType, absY, relY, yAlignment, yMargin, y))
        return -1;
    TiXmlElement* z = common->FirstChildElement("z");
    int zText = 0;
    if (!z || !intText(z, zText))
        return -1;
    // z text 0 gives zOffset - 1 and 2 gives zOffset - 9999, so an offset of 0.5 yields -0.5 or
    // -9998.5. Other values leave drawZ alone, and updateParentDepth can set it from a window's
    // depth.
    floatAttribute(z, "offset", zOffset);
    if (zText == 0)
        drawZ = zOffset - 1;
    else if (zText == 2)
        drawZ = zOffset - 9999;
    floatText(common->FirstChildElement("scale"), scale);
    if (TiXmlElement* bounds = common->FirstChildElement("parentBounds")) {
        // Gives the first layout an area to work with but does not set hasParentBounds, so an
        // object of a window still waits for updateParentBounds before it is drawn.
        intAttribute(bounds, "x", parentBounds.x);
        intAttribute(bounds, "y", parentBounds.y);
        intAttribute(bounds, "w", parentBounds.width);
        intAttribute(bounds, "h", parentBounds.height);
        parentBounds.updateBoundary();
    }

    if (TiXmlElement* graphics = root->FirstChildElement("graphics")) {
        colourText(graphics->FirstChildElement("fontColor"), fontColor);
        colourText(graphics->FirstChildElement("backgroundColor"), backgroundColor);
        intText(graphics->FirstChildElement("alpha"), alpha);
        currentAlpha = alpha;
        // Runs after the common colours and alpha are in place, so the type's own reading can use
        // or replace them.
        parseGraphicsInfo(graphics);
    }

    if (TiXmlElement* specific = root->FirstChildElement("specific")) {
        if (TiXmlElement* label = specific->FirstChildElement("label")) {
            const char* text = label->GetText();
            labelText = text ? text : "";
            intAttribute(label, "fontSize", fontSize);
            floatAttribute(label, "relativeFontSize", relFontSize);
            intAttribute(label, "labelAlignment", labelAlignment);
        }
        if (TiXmlElement* tip = specific->FirstChildElement("tooltip")) {
            const char* text = tip->GetText();
            tooltip = text ? text : "";
            intAttribute(tip, "fontSize", tooltipSize);
            floatAttribute(tip, "relativeTooltipSize", relTooltipSize);
        }
        // The scale was read from "common" above, so the tooltip is measured at its scaled size.
        // drawTooltip needs that width for its background.
        tooltipSize = toInt((double)tooltipSize * scale);
        currentFont = getFont(tooltipSize);
        SDL_Rect text = {0, 0, 0, 0};
        if (currentFont)
            currentFont->textSize(tooltip.c_str(), &text);
        tooltipWidth = tooltip.empty() ? 0 : text.w;
        parseSpecificInfo(specific);
    }
    return 0;
}
