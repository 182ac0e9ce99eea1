// A user's pointer on the wall: six cursor shapes, colours, a selection rectangle, a
// capture frame, a splitting guide, and the touch pointer drawn as an image that fades out.
#pragma once
#include <GL/glew.h>

#include "voraDrawObject.h"

class overlayPointer : public voraDrawObject
{
  public:
    // Shapes chosen by the messages.
    static constexpr int MODE_ARROW = 10;
    static constexpr int MODE_FOUR_ARROWS = 11;
    static constexpr int MODE_DIAGONAL = 12;
    static constexpr int MODE_MAGNIFIER = 13;
    static constexpr int MODE_ROTATE = 14;
    static constexpr int MODE_CROSSHAIR = 15;

    GLuint pointerTexture = 0;
    int pointerMode = MODE_ARROW;
    int corner = 0;
    int angle = 0;
    bool markOn = false;
    float mainColour[3] = {0.9f, 0.1f, 0.1f};
    float darkColour[3] = {0.7f, 0, 0};
    float markColour[3] = {0.8f, 0.85f, 0};
    float* activeColour = mainColour;
    int selectionRect[4] = {0, 0, 0, 0};  // left, right, top, bottom
    bool selectionOn = false;
    bool captureOn = false;
    bool guideOn = false;
    int guideX1 = 0, guideY1 = 0, guideX2 = 0, guideY2 = 0;
    int guideWidth = 50;

    overlayPointer();
    ~overlayPointer() override;
    void update(double now) override;
    void parseGraphicsInfo(TiXmlElement* graphics) override;
    void draw() override;
    void parseMessage(char* line) override;
    // A pointer whose tooltip names the touch frame: drawn as its image, fading out.
    bool isTouchPointer() const;

  private:
    void drawCursor(float a, float b);
    void drawShape(float w, float h);
    void drawSelection();
    void drawCapture();
    void drawSplitter();
    void drawRotateArrows(float r);
    void drawDisc(float radius, int step);
};
