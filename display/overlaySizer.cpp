// Sizer: the sum of the children along its direction and the largest across it; children
// that are hidden or slid out take no room.
#include "overlaySizer.h"

#include <GL/glew.h>
#include <tinyxml.h>

#include <algorithm>

#include "voraDraw.h"

// Stacks its children in a row or column and takes its size from them. Fitting adds their sizes
// along the direction and keeps the largest across it; placing then walks a cursor over the same
// children in the same order. Both passes use one test for who takes room, so the size and the
// placement agree. Children need their sizes before fitting, and the sizer its position before
// placing.
overlaySizer::overlaySizer() { objectType = "sizer"; }

void overlaySizer::parseSpecificInfo(TiXmlElement* specific)
{
    TiXmlElement* sizer = specific ? specific->FirstChildElement("sizer") : nullptr;
    if (sizer)
        sizer->QueryIntAttribute("direction", &direction);
}

// Hidden children are also skipped when placing, so they keep their old position until they take
// room again.
static bool takesRoom(const voraDrawObject* child) { return child->isVisible && !child->isSlideHidden; }

void overlaySizer::fitAroundChildren()
{
    long long along = 0, across = 0;
    for (auto& entry : children) {
        voraDrawObject* child = entry.second;
        if (!takesRoom(child))
            continue;
        long long w = (long long)child->width + child->xMargin, h = (long long)child->height + child->yMargin;
        if (direction == 0) {
            along += w;
            across = std::max(across, h);
        } else {
            along += h;
            across = std::max(across, w);
        }
    }
    long long limit = 1 << 24;
    along = std::min(along, limit);
    width = (int)(direction == 0 ? along : across);
    height = (int)(direction == 0 ? across : along);
}

void overlaySizer::positionChildren()
{
    // A row starts at the left edge, a column at the top edge, since y grows upwards.
    int cursorX = x, cursorTop = y + height;
    for (auto& entry : children) {
        voraDrawObject* child = entry.second;
        if (!takesRoom(child))
            continue;
        if (direction == 0) {
            // The margin comes before the child: from x 100, two children 50 wide with margin 10
            // land at 110 and 170.
            child->x = cursorX + child->xMargin;
            child->updateY(*this);
            cursorX += child->width + child->xMargin;
        } else {
            child->updateX(*this);
            // The cursor drops first because y is the child's lower edge; the margin ends up above
            // it.
            cursorTop -= child->height + child->yMargin;
            child->y = cursorTop;
        }
        child->updateBoundary();
        child->updateFontPosition();
        child->positionChildren();
    }
}

void overlaySizer::draw()
{
    if (!manager || manager->drawSizerOutlines == 0)
        return;
    float z = drawZ + 0.002f;
    glDisable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_LINE_LOOP);
    glVertex3f((float)x, (float)y, z);
    glVertex3f((float)x, (float)(y + height), z);
    glVertex3f((float)(x + width), (float)(y + height), z);
    glVertex3f((float)(x + width), (float)y, z);
    glEnd();
    glEnable(GL_TEXTURE_2D);
}
