// One application window's textured quad on one tile: its rectangle in desktop
// coordinates, its texture, depth and fade-in.
#pragma once
#include "displayContext.h"
#include "voraRect.h"
#include "voraTexture.h"

class voraPixelBlock;

class voraMontage : public voraRect
{
  public:
    displayContext* context = nullptr;
    // Null for formats without a texture kind: such a montage is never drawn or fed.
    voraTexture* texture = nullptr;
    float depth = 1.0f;
    int index = -1;
    int tileIdx = -1;
    bool visible = false;
    int winID = 0;
    double fadeTime = 0;
    bool fading = true;
    int alpha = 0;

    voraMontage(displayContext* ctx, voraPixFmt format);
    ~voraMontage();
    voraMontage(const voraMontage&) = delete;
    voraMontage& operator=(const voraMontage&) = delete;

    // Viewport in the texture, the texture's size, rotation.
    void init(voraRect& viewport, voraRect& visibleArea, voraRotation rotation);
    int renewTexture();
    int loadPixelBlock(voraPixelBlock* block);
    void uploadTexture();
    void genTexCoord();
    void deleteTexture();
    void draw(int overrideAlpha);
    // One fade step when 50 ms have passed since the last.
    void update(double now);
};
