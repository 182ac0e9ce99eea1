// An invisible widget that lines its children up in a row or a column and takes the size
// around them; its outline shows only when the manager is asked to draw sizer outlines.
#pragma once
#include "voraDrawObject.h"

class overlaySizer : public voraDrawObject
{
  public:
    // 0 lays the children out left to right; any other value top to bottom.
    int direction = 0;

    overlaySizer();
    void parseSpecificInfo(TiXmlElement* specific) override;
    void positionChildren() override;
    void fitAroundChildren() override;
    void draw() override;
    void parseMessage(char* line) override {}
};
