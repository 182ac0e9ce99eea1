// One application window's textured quad on one tile: its rectangle in desktop
// coordinates, its texture, depth and fade-in. A new layout's rectangle and texture are
// filled while the last uploaded frame is still drawn in its own: they are shown together
// with the frame at the upload.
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
    // The texture drawn; blocks go to the one filling() names.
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

    // Viewport in the texture, the texture's size, rotation: the geometry of the frames
    // that follow, drawn from their upload on.
    void init(voraRect& viewport, voraRect& visibleArea, voraRotation rotation);
    int renewTexture();
    int loadPixelBlock(voraPixelBlock* block);
    // Puts the filled frame on the card and shows it in its own geometry.
    void uploadTexture();
    void genTexCoord();
    void deleteTexture();
    void draw(int overrideAlpha);
    // One fade step when 50 ms have passed since the last.
    void update(double now);
    // The texture blocks are written to: a larger one made for a new layout while the
    // drawn one still shows the frame before, else the drawn one.
    voraTexture* filling() const { return nextTexture ? nextTexture : texture; }

  private:
    voraPixFmt format;
    voraTexture* nextTexture = nullptr;
    // The rectangle of the frame on the card (left, right, bottom, top); none before the
    // first upload.
    bool shown = false;
    float shownLeft = 0, shownRight = 0, shownBottom = 0, shownTop = 0;
};
