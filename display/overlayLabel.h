// A widget label on the wall: its text, optionally over a plain background, and the menu
// entry kind that an open menu draws as one row of its list.
#pragma once
#include "voraDrawObject.h"

class overlayLabel : public voraDrawObject
{
  public:
    bool hasBackground = false;

    overlayLabel();
    void parseSpecificInfo(TiXmlElement* specific) override;
    void draw() override;
    void parseMessage(char* line) override {}

  protected:
    void drawBackground();
};

// One row of a menu's list; made and owned by the menu, never registered with the manager.
class labelMenuItem : public overlayLabel
{
  public:
    int entryID = 0;
};
