// The frame of one application window: outline, selection pulse, corner marks, title,
// the curtain behind the window, and the window's translucency, minimized and shadow flags.
#pragma once
#include "voraDrawObject.h"

class overlayApp : public voraDrawObject
{
  public:
    // Frame states.
    static constexpr int FRAME_NORMAL = 10;
    static constexpr int FRAME_MOVING = 11;
    static constexpr int FRAME_RESIZING = 12;
    static constexpr int FRAME_MINIMIZED = 13;

    int frameState = FRAME_NORMAL;
    int cornerMarks[4] = {0, 0, 0, 0};
    float aspect = 1.0f;
    int cornerSize = 250;
    bool curtainOn = false;
    bool shadowOn = false;
    float frameColour[3] = {1, 1, 1};
    float cornerFill[4] = {1, 1, 1, 0.3f};
    float* activeFrameColour = frameColour;
    bool transparencyOn = false;
    float transparency = 0.4f;

    overlayApp();
    void onNewParentBounds() override;
    void draw() override;
    void parseMessage(char* line) override;
    // The dark curtain, drawn before the window's pixels so that it lies behind them.
    void drawCurtain();

  private:
    int clampedLineWidth(float factor) const;
    void drawSelection();
    void drawOutline();
    void drawCorners();
    void drawOneCorner();
    void drawFontBackground();
    // Opacity of the outline: the transparency when on, else the current alpha.
    float outlineOpacity() const;
};
