// A window's quad on one tile. GL objects go only through deleteTexture, which must run
// on the thread that owns the context.
#include "voraMontage.h"

#include "voraBlock.h"

// Fade-in: eleven steps of 50 ms, 25 opacity each, capped at 255.
static const double FADE_STEP_US = 50000.0;
static const int FADE_STEP_ALPHA = 25;

voraMontage::voraMontage(displayContext* ctx, voraPixFmt format) : context(ctx)
{
    texture = voraCreateTexture(0, 0, format);
}

voraMontage::~voraMontage() { delete texture; }

void voraMontage::init(voraRect& viewport, voraRect& visibleArea, voraRotation rotation)
{
    if (!texture)
        return;
    texture->init(viewport, visibleArea, rotation);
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
    return texture->renewTexture();
}

int voraMontage::loadPixelBlock(voraPixelBlock* block)
{
    if (!texture)
        return -1;
    if (context)
        context->selectTile(tileIdx);
    return texture->loadPixelBlock(block);
}

void voraMontage::uploadTexture()
{
    if (texture)
        texture->uploadTexture();
}

void voraMontage::genTexCoord()
{
    if (texture)
        texture->genTexCoord();
}

void voraMontage::deleteTexture()
{
    if (texture)
        texture->deleteTexture();
}

void voraMontage::draw(int overrideAlpha)
{
    if (texture)
        texture->draw(depth, alpha, overrideAlpha, left, right, bottom, top);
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
