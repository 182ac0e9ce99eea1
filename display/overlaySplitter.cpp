// Splitter bar: its x (or y) is the centre line of the bar across its direction; the
// buffer shortens the bar at both ends.
#include "overlaySplitter.h"

#include <tinyxml.h>

#include <cmath>

#include "overlayDrawing.h"
#include "overlayMessage.h"
#include "voraDrawImage.h"

// Shows a bar image that a message switches between an active and a normal state. Messages and the
// XML only set fields, and draw() works out the rectangle from them on each call. The active state
// multiplies the bar's thickness and sets delayDraw, which the normal state clears.
overlaySplitter::overlaySplitter()
{
    objectType = "splitter";
    drawZ = -1;
}

overlaySplitter::~overlaySplitter()
{
    if (splitterTexture)
        glDeleteTextures(1, &splitterTexture);
}

void overlaySplitter::parseGraphicsInfo(TiXmlElement* graphics)
{
    // The texture is owned here, so the old one is released before its handle is replaced.
    if (splitterTexture)
        glDeleteTextures(1, &splitterTexture);
    splitterTexture = getTextureFromXml(graphics, "image");
}

void overlaySplitter::parseSpecificInfo(TiXmlElement* specific)
{
    TiXmlElement* splitter = specific ? specific->FirstChildElement("splitter") : nullptr;
    if (!splitter)
        return;
    float multiplier = 0;
    if (splitter->QueryFloatAttribute("scaleMultiplier", &multiplier) == TIXML_SUCCESS && std::isfinite(multiplier))
        scaleMultiplier = multiplier;
    splitter->QueryIntAttribute("direction", &direction);
    splitter->QueryIntAttribute("buffer", &buffer);
}

void overlaySplitter::parseMessage(char* line)
{
    int code = 0, v[2] = {0, 0};
    int got = readObjectMessage(line, code, v, 2);
    // A malformed line leaves code at 0 but gives a count of -1, so the count check is what
    // rejects it.
    if (code == 0 && got >= 1) {
        state = v[0];
        if (got >= 2)
            buffer = v[1];
        if (state == 0)
            delayDraw = true;
        else if (state == 1)
            delayDraw = false;
    }
    setDirty();
}

void overlaySplitter::drawTexture(GLuint texture, float s)
{
    float w = 0, h = 0, cornerX = 0, cornerY = 0;
    if (direction != 0) {
        // Only the thickness is scaled, around the centre line: x 500, width 10 and scale 4 cover
        // 480 to 520. A buffer of 20 takes 10 off each end.
        w = width * s;
        h = (float)(height - buffer);
        cornerX = x - 0.5f * w;
        cornerY = y + 0.5f * buffer;
    } else {
        h = height * s;
        w = (float)(width - buffer);
        cornerX = x + 0.5f * buffer;
        cornerY = y - 0.5f * h;
    }
    glTranslatef(cornerX, cornerY, 0);
    drawTexturedQuad(texture, w, h, drawZ);
}

void overlaySplitter::draw()
{
    glPushMatrix();
    glColor4ub(255, 255, 255, (GLubyte)(currentAlpha & 255));
    drawTexture(splitterTexture, state == 0 ? scaleMultiplier : 1.0f);
    glPopMatrix();
}
