// A window's quad on one tile. GL objects go only through deleteTexture, which must run
// on the thread that owns the context.
#include "voraMontage.h"

#include "voraBlock.h"

// Fade-in: eleven steps of 50 ms, 25 opacity each, capped at 255.
static const double FADE_STEP_US = 50000.0;
static const int FADE_STEP_ALPHA = 25;

voraMontage::voraMontage(displayContext* ctx, voraPixFmt pixelFormat) : context(ctx), format(pixelFormat)
{
    texture = voraCreateTexture(0, 0, format);
}

voraMontage::~voraMontage()
{
    delete nextTexture;
    delete texture;
}

void voraMontage::init(voraRect& viewport, voraRect& visibleArea, voraRotation rotation)
{
    if (!texture)
        return;
    voraTexture* target = filling();
    target->init(viewport, visibleArea, rotation);
    // Making the drawn texture anew would blank it until the frame arrives: a larger one
    // is filled beside it instead.
    if (target == texture && texture->made() && texture->tooSmall()) {
        nextTexture = voraCreateTexture(0, 0, format);
        if (nextTexture) {
            nextTexture->usePBO = texture->usePBO;
            nextTexture->init(viewport, visibleArea, rotation);
        }
    }
    updateBoundary();
    renewTexture();
    genTexCoord();
}

int voraMontage::renewTexture()
{
    if (!texture)
        return -1;
    if (context)
        context->selectTile(tileIdx);
    return filling()->renewTexture();
}

int voraMontage::loadPixelBlock(voraPixelBlock* block)
{
    if (!texture)
        return -1;
    if (context)
        context->selectTile(tileIdx);
    return filling()->loadPixelBlock(block);
}

void voraMontage::uploadTexture()
{
    if (!texture)
        return;
    if (nextTexture) {
        texture->deleteTexture();
        delete texture;
        texture = nextTexture;
        nextTexture = nullptr;
    }
    texture->uploadTexture();
    shown = true;
    shownLeft = left;
    shownRight = right;
    shownBottom = bottom;
    shownTop = top;
}

void voraMontage::genTexCoord()
{
    if (texture)
        filling()->genTexCoord();
}

void voraMontage::deleteTexture()
{
    if (nextTexture) {
        nextTexture->deleteTexture();
        delete nextTexture;
        nextTexture = nullptr;
    }
    if (texture)
        texture->deleteTexture();
    shown = false;
}

void voraMontage::draw(int overrideAlpha)
{
    if (texture && shown)
        texture->draw(depth, alpha, overrideAlpha, shownLeft, shownRight, shownBottom, shownTop);
}

void voraMontage::update(double now)
{
    if (!fading || now - fadeTime <= FADE_STEP_US)
        return;
    fadeTime = now;
    alpha += FADE_STEP_ALPHA;
    if (alpha > 255) {
        alpha = 255;
        fading = false;
    }
}
