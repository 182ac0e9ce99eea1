// Thumbnail and rated thumbnail: state handling on top of the button's, the shrink
// animation of the update tick, and drawing at the current scale.
#include "overlayThumbnail.h"

#include <GL/glew.h>
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "overlayDrawing.h"
#include "overlayMessage.h"

// Animation ticks come at most once per 100 ms.
static const double SHRINK_INTERVAL_US = 100000;

overlayThumbnail::overlayThumbnail() { objectType = "thumbnail"; }

// The button reads its part first. A multiplier outside the range between 0 and 100, or one that
// is not finite, leaves the current value in place.
void overlayThumbnail::parseSpecificInfo(TiXmlElement* specific)
{
    overlayButton::parseSpecificInfo(specific);
    TiXmlElement* thumb = specific ? specific->FirstChildElement("thumbnail") : nullptr;
    if (!thumb)
        return;
    float multiplier = 0;
    if (thumb->QueryFloatAttribute("scaleMultiplier", &multiplier) == TIXML_SUCCESS && std::isfinite(multiplier) &&
        multiplier > 0 && multiplier < 100)
        scaleMultiplier = multiplier;
    int outline = 0;
    if (thumb->QueryIntAttribute("drawOutline", &outline) == TIXML_SUCCESS)
        outlineOn = outline != 0;
}

// State changes with code 0 go through the button, and code 1 sets the drag position here. The
// scale and the drawing order are then derived from the resulting state, so the button has to run
// first.
void overlayThumbnail::parseMessage(char* line)
{
    int code = 0, v[2] = {0, 0};
    int got = readObjectMessage(line, code, v, 2);
    if (got < 0)
        return;
    int released = 0;
    if (code == 0 && got >= 1) {
        // The second value matters only when the state becomes gone; the value 1 asks for the
        // shrink animation.
        if (v[0] == STATE_GONE && got >= 2)
            released = v[1];
        overlayButton::parseMessage(line);
    } else if (code == 1 && got >= 2) {
        dragX = v[0];
        dragY = v[1];
        state = STATE_DRAGGED;
    }
    if (state == STATE_OVER || state == STATE_DRAGGED) {
        delayDraw = true;
    } else if (state == STATE_GONE) {
        // A released thumbnail that is not a toggle starts at full zoom and lets update() shrink
        // it. Otherwise it drops to normal size at once.
        if (code == 0 && released == 1 && !toggle) {
            currentScale = scaleMultiplier;
            shrinking = true;
        } else {
            currentScale = 1.0f;
        }
        delayDraw = false;
    }
    setDirty();
}

void overlayThumbnail::update(double now)
{
    if (now - lastUpdate <= SHRINK_INTERVAL_US)
        return;
    lastUpdate = now;
    if (shrinking) {
        // Spreads the way back to 1 over 10 * shrinkTime ticks: a multiplier of 3 and a shrinkTime
        // of 1 take off 0.2 per tick and finish in ten.
        currentScale -= (scaleMultiplier - 1) / (10 * shrinkTime);
        // A small tolerance keeps float steps of 0.2 from leaving 1.0000001 behind.
        if (currentScale <= 1.0f + 1e-4f) {
            currentScale = 1.0f;
            shrinking = false;
        }
    }
    setDirty();
}

// Gives the lower left corner of the image at scale s. The image grows around its centre: x 100,
// width 80 and scale 2 give 60, so it covers 60 to 220. While dragged, the message position is the
// corner itself, with no centring.
void overlayThumbnail::imageCorner(float s, float& cornerX, float& cornerY) const
{
    if (state == STATE_DRAGGED) {
        cornerX = (float)dragX;
        cornerY = (float)dragY;
        return;
    }
    cornerX = x - (s * width - width) * 0.5f;
    cornerY = y - (s * height - height) * 0.5f;
}

void overlayThumbnail::drawScaledTexture(GLuint texture, float s)
{
    drawTexturedQuad(texture, s * width, s * height, drawZ);
}

// Draws from the origin, so the caller must already have moved the matrix to the image corner. It
// leaves texturing off, which draw() turns on again at its end.
void overlayThumbnail::drawFrame(float s, float r, float g, float b)
{
    float w = s * width, h = s * height;
    glDisable(GL_TEXTURE_2D);
    glLineWidth((float)std::min(4, std::max(1, (int)std::min(displayScale * 2, 1e6f))));
    glColor4f(r, g, b, (currentAlpha & 255) / 255.0f);
    glBegin(GL_LINE_LOOP);
    glVertex3f(0, 0, drawZ);
    glVertex3f(0, h, drawZ);
    glVertex3f(w, h, drawZ);
    glVertex3f(w, 0, drawZ);
    glEnd();
}

// Uses the full multiplier, not the current scale, because the states that show the box draw the
// image at that scale. The band lies along the top edge: height 60, multiplier 3 and text size 12
// put it between 168 and 180.
void overlayThumbnail::drawTooltipBox(int opacity)
{
    float band = (float)tooltipSize;
    glDisable(GL_TEXTURE_2D);
    glColor4ub(50, 50, 50, 220);
    glBegin(GL_QUADS);
    glVertex3f(0, scaleMultiplier * height - band, drawZ);
    glVertex3f(scaleMultiplier * width, scaleMultiplier * height - band, drawZ);
    glVertex3f(scaleMultiplier * width, scaleMultiplier * height, drawZ);
    glVertex3f(0, scaleMultiplier * height, drawZ);
    glEnd();
    currentFont = getFont(tooltipSize);
    if (currentFont)
        currentFont->drawText(tooltip.c_str(), 3, (int)(height * scaleMultiplier - tooltipSize), drawZ + 0.001f,
                              fontColor, opacity & 255);
}

// A label takes precedence over the tooltip, so the tooltip appears only when there is no label or
// no font for it. Call this in wall coordinates, after the image's matrix has been popped.
void overlayThumbnail::drawCaption(int opacity, float cornerX, float cornerY, bool tooltipWhenDragged)
{
    glPushMatrix();
    if (!labelText.empty() && currentFont) {
        // The label is placed from the thumbnail's own position, so a drag shifts it by the
        // distance between the two.
        if (state == STATE_DRAGGED)
            glTranslatef((float)(dragX - x), (float)(dragY - y), 0);
        drawLabel(opacity);
    } else if (!tooltip.empty() && (state == STATE_OVER || (tooltipWhenDragged && state == STATE_DRAGGED))) {
        glTranslatef(cornerX, cornerY, 0);
        drawTooltipBox(opacity);
    }
    glPopMatrix();
}

void overlayThumbnail::draw()
{
    int a = currentAlpha & 255;
    // Hovering shows full size at once; other states use currentScale, which carries the shrink
    // animation.
    float s = state == STATE_OVER ? scaleMultiplier : currentScale, cornerX = 0, cornerY = 0;
    if (state == STATE_DRAGGED)
        a = 150;
    imageCorner(s, cornerX, cornerY);
    glPushMatrix();
    glTranslatef(cornerX, cornerY, 0);
    glColor4ub(255, 255, 255, (GLubyte)a);
    drawScaledTexture(currentTexture, s);
    // Selection wins over the plain outline, so only one frame is drawn.
    if (isSelected)
        drawFrame(s, 0.8f, 0.8f, 0);
    else if (outlineOn)
        drawFrame(s, 1, 1, 1);
    glPopMatrix();

    drawCaption(a, cornerX, cornerY, false);
    glEnable(GL_TEXTURE_2D);
}

// ---- rated thumbnail

overlayKessalineThumbnail::overlayKessalineThumbnail() { objectType = "kessalineThumbnail"; }

void overlayKessalineThumbnail::parseSpecificInfo(TiXmlElement* specific)
{
    // Without its own element nothing is read, not even the thumbnail and button parts.
    TiXmlElement* rated = specific ? specific->FirstChildElement("kessalineThumbnail") : nullptr;
    if (!rated)
        return;
    rated->QueryIntAttribute("rating", &rating);
    overlayThumbnail::parseSpecificInfo(specific);
}

void overlayKessalineThumbnail::parseMessage(char* line)
{
    int code = 0, value = 0;
    // A rating needs exactly one value read and code 2. The line still goes on to the thumbnail,
    // which handles states and drags.
    if (readObjectMessage(line, code, &value, 1) == 1 && code == 2)
        rating = value;
    overlayThumbnail::parseMessage(line);
}

// Differs from the plain thumbnail while dragged: it stays enlarged and opaque and may show its
// tooltip. In other states except hovering the scale is fixed at 1, so the shrink animation does
// not show here.
void overlayKessalineThumbnail::draw()
{
    int a = state == STATE_DRAGGED ? 255 : currentAlpha & 255;
    float s = (state == STATE_DRAGGED || state == STATE_OVER) ? scaleMultiplier : 1.0f, cornerX = 0, cornerY = 0;
    imageCorner(s, cornerX, cornerY);
    glPushMatrix();
    glTranslatef(cornerX, cornerY, 0);
    glColor4ub(255, 255, 255, (GLubyte)a);
    drawScaledTexture(currentTexture, s);
    glPopMatrix();

    drawCaption(a, cornerX, cornerY, true);

    glPushMatrix();
    glTranslatef(cornerX, cornerY, 0);
    drawRating(s);
    glPopMatrix();
    glEnable(GL_TEXTURE_2D);
}

void overlayKessalineThumbnail::drawRating(float s)
{
    if (rating < 1)
        return;
    static const unsigned char colours[5][3] = {{0, 255, 0}, {50, 205, 0}, {120, 135, 0}, {200, 55, 0}, {255, 0, 0}};
    // Ratings above 5 share the last colour while the number printed stays as given: 7 uses index
    // 4 and prints 7. Ratings below 1 have returned already, so the index cannot be negative.
    const unsigned char* colour = colours[std::min(rating, 5) - 1];
    glDisable(GL_TEXTURE_2D);
    glColor4ub(colour[0], colour[1], colour[2], 255);
    // The offset is half the line width, which keeps the frame just outside the image. A
    // displayScale of 0.5 gives e = 2, a line of 4 and an offset of 2; from e = 4 on the line
    // stays at 8.
    int e = (int)std::min(5 * displayScale, 1e6f);
    float offset = 0;
    if (e > 3) {
        glLineWidth(8);
        offset = 4;
    } else {
        int m = std::max(e, 1);
        glLineWidth((float)(2 * m));
        offset = (float)m;
    }
    float w = s * width, h = s * height;
    glBegin(GL_LINE_LOOP);
    glVertex3f(-offset, -offset, drawZ);
    glVertex3f(-offset, h + offset, drawZ);
    glVertex3f(w + offset, h + offset, drawZ);
    glVertex3f(w + offset, -offset, drawZ);
    glEnd();
    // Sixteen characters hold any 32-bit value with its sign and terminator.
    char text[16];
    snprintf(text, sizeof(text), "%d", rating);
    if (Font* font = getFont(tooltipSize))
        font->drawText(text, 2, 2, drawZ + 0.001f, fontColor, 255);
}
