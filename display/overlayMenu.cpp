// Widget menu: entries read from the description, laid out in rows by their ids when the
// list opens, and drawn with the highlight band at the end of the pass.
#include "overlayMenu.h"

#include <GL/glew.h>
#include <tinyxml.h>

#include "overlayMessage.h"
#include "voraUtil.h"

// Extends a button with a list of text rows. parseSpecificInfo builds the entries and must run
// before init, which prepares only those present at that moment. Message 10 lays them out through
// openList, message 12 picks the highlighted one and message 11 closes the list; other codes go to
// the button. drawMenu is separate from the button's draw and does nothing while the list is
// closed.
overlayMenu::overlayMenu() { objectType = "menu"; }

void overlayMenu::parseSpecificInfo(TiXmlElement* specific)
{
    // Reading a description again replaces the list and destroys the old entries, so pointers to
    // them must not be kept.
    menuEntries.clear();
    TiXmlElement* list = specific ? specific->FirstChildElement("menu") : nullptr;
    for (TiXmlElement* child = list ? list->FirstChildElement() : nullptr; child; child = child->NextSiblingElement()) {
        auto entry = std::make_unique<labelMenuItem>();
        entry->labelAlignment = 1;
        // A missing or non-numeric id stays 0, which places the entry in the top row.
        int id = 0;
        child->QueryIntAttribute("id", &id);
        entry->entryID = id;
        const char* text = child->GetText();
        // GetText returns null for an element without text, and a string must not be built from
        // null.
        entry->labelText = text ? text : "";
        entry->fontSize = fontSize;
        menuEntries.push_back(std::move(entry));
    }
    overlayButton::parseSpecificInfo(specific);
}

void overlayMenu::init()
{
    for (auto& entry : menuEntries)
        entry->init(-1, manager, "label");
}

void overlayMenu::update(double now)
{
    overlayButton::update(now);
    for (auto& entry : menuEntries)
        entry->update(now);
}

void overlayMenu::openList(int l, int r, int t, int b)
{
    // A refused area leaves the previous layout and the open or closed state as they were.
    if (t < b) {
        vora::printLog("overlayMenu::parseMessage : list area with top %d below bottom %d refused", t, b);
        return;
    }
    listRect.x = l;
    listRect.width = r - l;
    listRect.y = b;
    listRect.height = t - b;
    listRect.updateBoundary();
    int n = (int)menuEntries.size();
    if (n > 0) {
        // Whole-number division can leave a strip at the bottom: height 100 with 3 entries gives
        // rows of 33 and 1 unit over.
        int h = listRect.height / n;
        for (auto& entry : menuEntries) {
            // The style is copied at each opening, so a later change to the menu's font size or
            // colours reaches the rows when the list next opens.
            entry->fontSize = fontSize;
            entry->scale = scale;
            entry->fontColor = fontColor;
            entry->backgroundColor = backgroundColor;
            entry->alpha = alpha;
            entry->x = listRect.x;
            entry->width = listRect.width;
            entry->height = h;
            // Rows count down from the top by id, not by position in the list: top 400, row height
            // 33 and id 2 give 400 - 66 - 33 = 301.
            entry->y = (int)(listRect.top - (double)entry->entryID * h - h);
            entry->drawZ = listZ;
            entry->updateBoundary();
            entry->updateFontPosition();
            entry->currentAlpha = 255;
        }
    }
    isClosed = 0;
}

void overlayMenu::parseMessage(char* line)
{
    int code = 0, v[4] = {0, 0, 0, 0};
    int got = readObjectMessage(line, code, v, 4);
    if (got < 0)
        return;
    switch (code) {
    case 10:
        if (got == 4)
            openList(v[0], v[1], v[2], v[3]);
        break;
    case 11:
        isClosed = 1;
        // Clearing the highlight keeps the old band from showing when the list opens again.
        highlighted = -1;
        for (auto& entry : menuEntries)
            entry->currentAlpha = 255;
        break;
    case 12:
        // The number is stored unchecked; drawMenu tests the range before using it.
        if (got > 0)
            highlighted = v[0];
        break;
    default:
        overlayButton::parseMessage(line);
        // The button's parser has already marked the object dirty.
        return;
    }
    setDirty();
}

void overlayMenu::drawSelection(const labelMenuItem& entry)
{
    // The band lies on the row the entry was placed in, whatever its position in the list.
    float z = listZ + 0.003f;
    // The depths are stacked above listZ: row text at 0.001, the outline at 0.002 and this band at
    // 0.003.
    glColor4f(1, 1, 1, 0.3f);
    glBegin(GL_QUADS);
    glVertex3f((float)listRect.x, (float)entry.y, z);
    glVertex3f((float)(listRect.x + listRect.width), (float)entry.y, z);
    glVertex3f((float)(listRect.x + listRect.width), (float)(entry.y + entry.height), z);
    glVertex3f((float)listRect.x, (float)(entry.y + entry.height), z);
    glEnd();
}

void overlayMenu::drawOutline()
{
    float z = listZ + 0.002f;
    glColor4f(1, 1, 1, (currentAlpha & 255) / 255.0f);
    glBegin(GL_LINE_LOOP);
    glVertex3f((float)listRect.x - 1, (float)listRect.y - 1, z);
    glVertex3f((float)listRect.x - 1, (float)(listRect.y + listRect.height) + 1, z);
    glVertex3f((float)(listRect.x + listRect.width) + 1, (float)(listRect.y + listRect.height) + 1, z);
    glVertex3f((float)(listRect.x + listRect.width) + 1, (float)listRect.y - 1, z);
    glEnd();
}

void overlayMenu::drawMenu()
{
    if (isClosed)
        return;
    float savedZ = drawZ;
    drawZ = listZ;
    for (auto& entry : menuEntries)
        entry->draw();
    glDisable(GL_TEXTURE_2D);
    // highlighted is a position in menuEntries, not an id. With ids 2, 0, 1 in that order, 0
    // selects the entry with id 2, and the band appears on the third row.
    if (highlighted >= 0 && highlighted < (int)menuEntries.size())
        drawSelection(*menuEntries[(size_t)highlighted]);
    drawOutline();
    drawZ = savedZ;
    glEnable(GL_TEXTURE_2D);
}
