// A widget panel: a background (or a curtain drawn down from its top) with an optional
// border, sized around its children or by its own description, movable by message.
#pragma once
#include "voraDrawObject.h"

class overlayPanel : public voraDrawObject
{
  public:
    bool fitWidth = false, fitHeight = false;
    int borderWidth = 0;
    bool curtainOn = false;
    int curtainDirection = 1;
    float curtainFraction = 0;

    overlayPanel();
    void parseSpecificInfo(TiXmlElement* specific) override;
    void positionChildren() override;
    void fitAroundChildren() override;
    void draw() override;
    void parseMessage(char* line) override;

  private:
    void drawBackground();
    void drawCurtain();
};
