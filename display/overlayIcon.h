// A widget icon on the wall: one image drawn over the object's rectangle.
#pragma once
#include <GL/glew.h>

#include "voraDrawObject.h"

class overlayIcon : public voraDrawObject
{
  public:
    GLuint iconTexture = 0;

    overlayIcon();
    ~overlayIcon() override;
    void parseGraphicsInfo(TiXmlElement* graphics) override;
    void draw() override;
    void parseMessage(char* line) override {}
    virtual void drawTexture(GLuint texture);
};
