// A splitter bar that user interfaces place between areas of the wall: an image stretched
// along its direction, widened and drawn on top while it is active.
#pragma once
#include <GL/glew.h>

#include "voraDrawObject.h"

class overlaySplitter : public voraDrawObject
{
  public:
    float scaleMultiplier = 4.0f;
    int direction = 0;
    // 0 active, 1 normal.
    int state = 1;
    GLuint splitterTexture = 0;
    int buffer = 0;

    overlaySplitter();
    ~overlaySplitter() override;
    void parseGraphicsInfo(TiXmlElement* graphics) override;
    void parseSpecificInfo(TiXmlElement* specific) override;
    void draw() override;
    void parseMessage(char* line) override;

  private:
    void drawTexture(GLuint texture, float s);
};
