// Panel: fits its width or height to the sum of its children when asked, places each child
// by its own alignment inside, and draws its background, curtain and border.
#include "overlayPanel.h"

#include <GL/glew.h>
#include <tinyxml.h>

#include <algorithm>
#include <cmath>

#include "overlayDrawing.h"
#include "overlayMessage.h"

// Sizes a panel, places its children and draws it as a plain rectangle or a curtain with an
// optional border. Fit flags and the border width come from the XML description, and messages
// later move the panel or switch its curtain. Sizing reads the children's current sizes, while
// placing reads the panel's own rectangle, so the children must have their sizes before the panel
// does and the panel its position before theirs. This limit caps sizes here at 16777216, up to
// which a float still holds each whole number exactly.
static const long long SIZE_LIMIT = 1 << 24;

overlayPanel::overlayPanel()
{
    objectType = "panel";
    drawZ = -1;
}

void overlayPanel::parseSpecificInfo(TiXmlElement* specific)
{
    if (!specific)
        return;
    if (TiXmlElement* fit = specific->FirstChildElement("fit")) {
        int value = 0;
        if (fit->QueryIntAttribute("width", &value) == TIXML_SUCCESS)
            fitWidth = value != 0;
        value = 0;
        if (fit->QueryIntAttribute("height", &value) == TIXML_SUCCESS)
            fitHeight = value != 0;
    }
    if (TiXmlElement* border = specific->FirstChildElement("border")) {
        int value = 0;
        // A negative width becomes 0, which switches the border off in draw().
        if (border->QueryIntAttribute("width", &value) == TIXML_SUCCESS)
            borderWidth = (int)std::min<long long>(std::max(value, 0), SIZE_LIMIT);
    }
}

// Type 1 takes a fraction of the parent, rounded down: 1001 at 0.5 gives 500. Other types scale
// the absolute size. The result is checked and clamped while still a double, because converting
// NaN or an out-of-range value to int is undefined.
static int ownSize(int type, int parentSize, float relative, int absolute, float scale)
{
    double value = type == 1 ? floor((double)parentSize * relative) : (double)absolute * scale;
    if (!std::isfinite(value))
        return 0;
    return (int)std::min(std::max(value, (double)-SIZE_LIMIT), (double)SIZE_LIMIT);
}

void overlayPanel::fitAroundChildren()
{
    // Both axes add up size plus margin, so children of 100 and 50 with margins of 10 give 170.
    // The sums are 64-bit so that large children cannot overflow before the cap.
    long long sumW = 0, sumH = 0;
    for (auto& entry : children) {
        sumW += (long long)entry.second->width + entry.second->xMargin;
        sumH += (long long)entry.second->height + entry.second->yMargin;
    }
    width = fitWidth ? (int)std::min(sumW, SIZE_LIMIT) : ownSize(widthType, parentBounds.width, relW, absW, scale);
    height = fitHeight ? (int)std::min(sumH, SIZE_LIMIT) : ownSize(heightType, parentBounds.height, relH, absH, scale);
}

void overlayPanel::positionChildren()
{
    for (auto& entry : children) {
        voraDrawObject* child = entry.second;
        child->updateY(*this);
        child->updateX(*this);
        child->updateBoundary();
        child->updateFontPosition();
        // Grandchildren are placed from the child's rectangle, so this comes after the child's own
        // x and y are set.
        child->positionChildren();
    }
}

void overlayPanel::parseMessage(char* line)
{
    int code = 0, v[2] = {0, 0};
    // A line without id and code gives -1 and leaves code at 0, so it enters the first case and
    // stops at the count check.
    int got = readObjectMessage(line, code, v, 2);
    switch (code) {
    case 0:
    case 1:
        if (got < 2)
            break;
        // Both axes switch to absolute placement, otherwise refresh() would not work from absX and
        // absY. Code 0 moves relative to the current position (x 100 and value 5 give 105); code 1
        // sets it.
        xType = yType = 0;
        absX = code == 0 ? x + v[0] : v[0];
        absY = code == 0 ? y + v[1] : v[1];
        refresh();
        break;
    case 2: {
        float fraction = 0;
        const char* args = objectMessageArgs(line);
        // The integer reader cannot deliver a fraction, so the text is scanned again with the
        // direction skipped: "7 2 1 0.35" gives direction 1 and fraction 0.35.
        if (got >= 1 && args && sscanf(args, "%*d %f", &fraction) == 1 && std::isfinite(fraction)) {
            curtainOn = true;
            curtainDirection = v[0];
            curtainFraction = fraction;
        }
        break;
    }
    case 3:
        curtainOn = false;
        break;
    default:
        break;
    }
    setDirty();
}

void overlayPanel::drawBackground()
{
    glColor4ub((GLubyte)backgroundColor.r, (GLubyte)backgroundColor.g, (GLubyte)backgroundColor.b,
               (GLubyte)(currentAlpha & 255));
    drawPlainRect((float)x, (float)y, (float)width, (float)height, drawZ);
}

void overlayPanel::drawCurtain()
{
    GLfloat clear[4] = {0, 0, 0, 0};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    float band = 0.25f * height;
    float top = (float)(y + height);
    // The fade is centred on the curtain's lower line. With height 400 and fraction 0.5 the band
    // is 100, the solid part ends at y + 250 and the fade reaches zero at y + 150, around the line
    // y + 200.
    float edge = top - (float)(int)(height * curtainFraction) + 0.5f * band;
    glColor4f(clear[0], clear[1], clear[2], 0.9f);
    glBegin(GL_QUADS);
    glVertex3f((float)x, edge, drawZ);
    glVertex3f((float)(x + width), edge, drawZ);
    glVertex3f((float)(x + width), top, drawZ);
    glVertex3f((float)x, top, drawZ);
    glVertex3f((float)x, edge, drawZ);
    glVertex3f((float)(x + width), edge, drawZ);
    // The colour changes in the middle of the second quad, so its alpha runs from 0.9 at the edge
    // down to 0.
    glColor4f(clear[0], clear[1], clear[2], 0);
    glVertex3f((float)(x + width), edge - band, drawZ);
    glVertex3f((float)x, edge - band, drawZ);
    glEnd();
}

void overlayPanel::draw()
{
    glDisable(GL_TEXTURE_2D);
    if (curtainOn && curtainDirection == 1)
        drawCurtain();
    else
        drawBackground();
    if (borderWidth > 0) {
        float b = (float)borderWidth, z = drawZ + 0.002f;
        // The width is capped as a float before the cast to keep the conversion in range, then
        // held between 1 and 4.
        glLineWidth((float)std::min(4, std::max(1, (int)std::min(borderWidth * displayScale, 1e6f))));
        glColor4ub(255, 255, 255, (GLubyte)(currentAlpha & 255));
        glBegin(GL_LINE_LOOP);
        glVertex3f(x - b, y - b, z);
        glVertex3f(x - b, y + height + b, z);
        glVertex3f(x + width + b, y + height + b, z);
        glVertex3f(x + width + b, y - b, z);
        glEnd();
    }
    glEnable(GL_TEXTURE_2D);
}
