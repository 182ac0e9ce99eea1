// Widget label: text in the object's font and colour, and the background quad when the
// description asks for one.
#include "overlayLabel.h"

#include <GL/glew.h>
#include <tinyxml.h>

#include "overlayDrawing.h"

overlayLabel::overlayLabel()
{
    objectType = "label";
    drawZ = -1;
}

void overlayLabel::parseSpecificInfo(TiXmlElement* specific)
{
    hasBackground = specific && specific->FirstChildElement("background") != nullptr;
}

void overlayLabel::drawBackground()
{
    glColor4ub((GLubyte)backgroundColor.r, (GLubyte)backgroundColor.g, (GLubyte)backgroundColor.b,
               (GLubyte)(currentAlpha & 255));
    drawPlainRect((float)x, (float)y, (float)width, (float)height, drawZ);
}

void overlayLabel::draw()
{
    if (labelText.empty() || !currentFont)
        return;
    if (hasBackground)
        drawBackground();
    currentFont->drawText(labelText.c_str(), fontX, fontY, drawZ + 0.001f, fontColor, currentAlpha & 255);
}
