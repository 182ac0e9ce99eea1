// Setters of the application widget and its XML description: relative sizes for the
// buffer, the element and attribute order the display reads, and Base64 image embedding.
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "appUI.h"
#include "appWidget.h"
#include "tesk.h"
#include "voraMessage.h"
#include "voraUtil.h"

// The whole text of one 1203 message, numbers and blanks included.
static const size_t WIDGET_MESSAGE_BYTES = 1024;

// Six significant digits without trailing zeros: 0.25 gives "0.25" and a third gives "0.333333".
std::string toString(float value)
{
    char text[64];
    snprintf(text, sizeof(text), "%g", (double)value);
    return text;
}

std::string toString(int value)
{
    char text[16];
    snprintf(text, sizeof(text), "%d", value);
    return text;
}

// Packs three bytes into a 24-bit group and writes it as four 6-bit indexes into the alphabet: the
// bytes 77, 97, 110 become "TWFu". A lone last byte 77 becomes "TQ==". Zero bytes give an empty
// string.
std::string voraEncodeBase64(const unsigned char* bytes, size_t length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < length because length - 2 would wrap around for an unsigned length of 0
    // or 1.
    for (; i + 2 < length; i += 3) {
        unsigned group = (unsigned)bytes[i] << 16 | (unsigned)bytes[i + 1] << 8 | bytes[i + 2];
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    if (i < length) {
        // One or two bytes are left. An absent second byte counts as zero bits, and '=' fills the
        // places that carry no data.
        unsigned group = (unsigned)bytes[i] << 16 | (i + 1 < length ? (unsigned)bytes[i + 1] << 8 : 0);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += i + 1 < length ? alphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// ---- setters

void appWidget::setSize(int w, int h)
{
    widthType = heightType = 1;
    width = w;
    height = h;
    // Moves labelAlignment off its unset value of -1, so from here on getXML writes the attribute
    // with the label.
    labelAlignment = 1;
}

void appWidget::setPos(int newX, int newY)
{
    setX(newX);
    setY(newY);
}

void appWidget::setX(int newX)
{
    // Type 1 makes normalizeCoords derive relX from the pixel position. It replaces an earlier
    // alignX, as the last call decides the type.
    xType = 1;
    x = newX;
}

void appWidget::setY(int newY)
{
    yType = 1;
    y = newY;
}

void appWidget::align(objAlignment xAlign, objAlignment yAlign, int xMarginPixels, int yMarginPixels)
{
    alignX(xAlign, xMarginPixels);
    alignY(yAlign, yMarginPixels);
}

void appWidget::alignX(objAlignment alignment, int margin)
{
    // Type 2 makes addPosition write the alignment number in place of relX, and normalizeCoords
    // then leaves relX untouched.
    xType = 2;
    xAlignment = alignment;
    xMargin = margin;
}

void appWidget::alignY(objAlignment alignment, int margin)
{
    yType = 2;
    yAlignment = alignment;
    yMargin = margin;
}

void appWidget::setTooltip(const char* text, int size)
{
    // Null is stored as an empty text, for which getXML writes no tooltip element.
    tooltip = text ? text : "";
    tooltipSize = size;
}

void appWidget::setLabel(const char* text, int size)
{
    labelText = text ? text : "";
    fontSize = size;
    // winID stays -1 until sendWidgetInfo first describes the widget; that description will carry
    // the stored label, so no update is needed before it.
    if (winID == -1)
        return;
    char update[WIDGET_MESSAGE_BYTES];
    snprintf(update, sizeof(update), "%d %d %s", OBJ_SET_LABEL, fontSize, labelText.c_str());
    sendWidgetMessage(update);
}

// Packs the colour as red * 65536 + green * 256 + blue after limiting each part to 0..255, so that
// no part spills into its neighbour: (300, -5, 16) becomes (255, 0, 16), which is 16711696. The
// result is never negative and so cannot be mistaken for -1, the mark of an unset colour.
static int colourOf(int r, int g, int b)
{
    auto byte = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    return byte(r) * 65536 + byte(g) * 256 + byte(b);
}

void appWidget::setFontColor(int r, int g, int b) { fontColor = colourOf(r, g, b); }

void appWidget::setBackgroundColor(int r, int g, int b) { backgroundColor = colourOf(r, g, b); }

void appWidget::setAlpha(int a) { alpha = a; }

bool appWidget::operator==(const char* typeName) const
{
    // A null name matches no type, which makes operator!= true for it.
    return typeName && strncmp(widgetType, typeName, sizeof(widgetType)) == 0;
}

int appWidget::sendWidgetMessage(const char* text)
{
    if (!owner || !text)
        return -1;
    char message[WIDGET_MESSAGE_BYTES];
    int length = snprintf(message, sizeof(message), "%d %d %s", widgetID, winID, text);
    if (length < 0)
        return -1;
    // snprintf returns the length the whole text would have had, so 1024 or more means that it was
    // cut. The shortened message is still sent, with its terminating zero.
    if ((size_t)length >= sizeof(message))
        vora::printLog("appWidget::sendWidgetMessage : text of widget %d cut to %zu bytes", widgetID,
                       sizeof(message) - 1);
    return owner->sendMessage(OBJECT_MESSAGE, message);
}

// ---- description

void appWidget::normalizeCoords(int bufWidth, int bufHeight)
{
    // Keeps the divisions below from dividing by zero; the relative values then keep their
    // defaults or those of an earlier call.
    if (bufWidth <= 0 || bufHeight <= 0) {
        vora::printLog("appWidget::normalizeCoords : buffer of %d x %d, relative sizes left as they are", bufWidth,
                       bufHeight);
        return;
    }
    // Font sizes are taken relative to the height, like relH. In a buffer of 1920 x 1080 a width
    // of 480 gives relW 0.25 and a font size of 27 gives 0.025.
    relFontSize = (float)fontSize / (float)bufHeight;
    relTooltipSize = (float)tooltipSize / (float)bufHeight;
    relW = (float)width / (float)bufWidth;
    relH = (float)height / (float)bufHeight;
    if (xType == 1)
        relX = (float)x / (float)bufWidth;
    if (yType == 1)
        relY = (float)y / (float)bufHeight;
}

// LinkEndChild hands each new node to its parent, so deleting the document frees the whole tree.
// The element is returned for the caller to add attributes.
static TiXmlElement* addTextElement(TiXmlElement* parent, const char* name, const std::string& text)
{
    TiXmlElement* element = new TiXmlElement(name);
    element->LinkEndChild(new TiXmlText(text.c_str()));
    parent->LinkEndChild(element);
    return element;
}

// One of "x" and "y": its type, the margin when set, and the value the type calls for.
static void addPosition(TiXmlElement* common, const char* name, int type, int margin, float relative,
                        objAlignment alignment)
{
    TiXmlElement* element = new TiXmlElement(name);
    element->SetAttribute("type", type);
    if (margin != 0)
        element->SetAttribute("margin", margin);
    // Any type other than 1 or 2 leaves the element without a value.
    if (type == 1)
        element->LinkEndChild(new TiXmlText(toString(relative).c_str()));
    else if (type == 2)
        element->LinkEndChild(new TiXmlText(toString((int)alignment).c_str()));
    common->LinkEndChild(element);
}

void appWidget::addCommonInfo(TiXmlElement* root)
{
    root->SetAttribute("widgetType", widgetType);
    root->SetAttribute("isGlobal", 1);
    root->SetAttribute("drawOrder", 1);
    root->SetAttribute("displayID", 0);
    root->SetAttribute("parentID", parentID);
    root->SetAttribute("parentOrder", parentOrder);

    TiXmlElement* common = new TiXmlElement("common");
    addTextElement(common, "w", toString(relW))->SetAttribute("type", widthType);
    addTextElement(common, "h", toString(relH))->SetAttribute("type", heightType);
    addPosition(common, "x", xType, xMargin, relX, xAlignment);
    addPosition(common, "y", yType, yMargin, relY, yAlignment);
    addTextElement(common, "z", "1")->SetAttribute("offset", toString(zOffset).c_str());
    root->LinkEndChild(common);
}

void appWidget::addEventInfo(TiXmlElement* root)
{
    // Holds one entry for each registration, so an event registered twice is listed twice; a
    // widget without events still gets the empty list.
    TiXmlElement* list = new TiXmlElement("events");
    for (int event : events)
        addTextElement(list, "event", toString(event));
    root->LinkEndChild(list);
}

// Builds the tree from the current fields. normalizeCoords has to run first, or the relative
// values are out of date. Empty texts and values of -1 count as unset and are left out, while the
// "specific" and "graphics" elements are always present for the virtual hooks to fill.
TiXmlDocument* appWidget::getXML()
{
    TiXmlDocument* doc = new TiXmlDocument();
    TiXmlElement* root = new TiXmlElement("widget");
    doc->LinkEndChild(root);
    addCommonInfo(root);
    addEventInfo(root);

    TiXmlElement* specific = new TiXmlElement("specific");
    if (!labelText.empty()) {
        TiXmlElement* text = addTextElement(specific, "label", labelText);
        text->SetAttribute("fontSize", fontSize);
        text->SetAttribute("relativeFontSize", toString(relFontSize).c_str());
        if (labelAlignment != -1)
            text->SetAttribute("labelAlignment", labelAlignment);
    }
    if (!tooltip.empty()) {
        TiXmlElement* tip = addTextElement(specific, "tooltip", tooltip);
        tip->SetAttribute("fontSize", tooltipSize);
        tip->SetAttribute("relativeTooltipSize", toString(relTooltipSize).c_str());
    }
    root->LinkEndChild(specific);
    // The element is already linked, but the tree holds this same node, so whatever the hook
    // appends still ends up in the document, after label and tooltip.
    addSpecificInfo(specific);

    TiXmlElement* graphics = new TiXmlElement("graphics");
    if (fontColor != -1)
        addTextElement(graphics, "fontColor", toString(fontColor));
    if (backgroundColor != -1)
        addTextElement(graphics, "backgroundColor", toString(backgroundColor));
    if (alpha != -1)
        addTextElement(graphics, "alpha", toString(alpha));
    root->LinkEndChild(graphics);
    addGraphicsInfo(graphics);
    return doc;
}

void appWidget::addGraphicsElement(TiXmlElement* parent, const char* name, const std::string& imagePath)
{
    if (!parent || imagePath.empty())
        return;
    std::string encoded = getFileAsBase64(imagePath);
    // An unreadable image is left out, so the display falls back to its default.
    if (encoded.empty())
        return;
    TiXmlElement* element = new TiXmlElement(name);
    element->SetAttribute("format", 0);
    element->LinkEndChild(new TiXmlText(encoded.c_str()));
    parent->LinkEndChild(element);
}

std::string appWidget::getFileAsBase64(const std::string& imagePath)
{
    const char* dir = getenv("VORA_DIRECTORY");
    if (!dir) {
        vora::printLog("appWidget::getFileAsBase64 : VORA_DIRECTORY is not set, image %s left out", imagePath.c_str());
        return "";
    }
    std::string fileName = std::string(dir) + "/" + imagePath;
    // Opening at the end lets tellg report the file size.
    std::ifstream in(fileName, std::ios::binary | std::ios::ate);
    if (!in) {
        fprintf(stderr, "\nTESK: Couldn't open widget image file: %s\n\n", fileName.c_str());
        return "";
    }
    std::streamoff size = in.tellg();
    // Checked before the buffer is allocated. A file of exactly the limit, 33554432 bytes, is
    // accepted and grows to 44739244 characters in Base64.
    if (size < 0 || size > MAX_IMAGE_FILE_BYTES) {
        vora::printLog("appWidget::getFileAsBase64 : image file %s has a size of %lld bytes, refused", fileName.c_str(),
                       (long long)size);
        return "";
    }
    std::vector<unsigned char> bytes((size_t)size);
    in.seekg(0);
    // An empty file skips the read and yields an empty string, which addGraphicsElement treats
    // like an unreadable image.
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        fprintf(stderr, "\n\nTESK: Error while reading widget image file: %s\n\n", fileName.c_str());
        return "";
    }
    return voraEncodeBase64(bytes.data(), bytes.size());
}
