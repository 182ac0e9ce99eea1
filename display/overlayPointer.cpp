// Pointer overlay: the shapes a user interface selects by message, drawn at the pointer's
// hot spot, and the fade of touch pointers driven by the update tick.
#include "overlayPointer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "voraDraw.h"
#include "voraDrawImage.h"
#include "voraUtil.h"

// A touch pointer's fade: one step of 25 every 50 ms, from 255 to hidden in eleven ticks.
static const double FADE_INTERVAL_US = 50000;
static const int FADE_STEP = 25;
// Degrees to radians, for the circle loops that count in whole degrees.
static const float DEG = 0.017453277f;

// Truncates to a whole width between 1 and 4, so 0.6 gives 1 and 9 gives 4. The cap before the
// cast keeps a huge scale from overflowing the int.
static int lineWidthFor(float factor) { return std::min(4, std::max(1, (int)std::min(factor, 1e6f))); }

overlayPointer::overlayPointer() { objectType = "pointer"; }

// The texture belongs to this object, so destruction needs the GL context that holds it to be
// current.
overlayPointer::~overlayPointer()
{
    if (pointerTexture)
        glDeleteTextures(1, &pointerTexture);
}

bool overlayPointer::isTouchPointer() const { return tooltip.find("pqlabs") != std::string::npos; }

void overlayPointer::parseGraphicsInfo(TiXmlElement* graphics)
{
    // The old texture goes first, since its only handle here is about to be overwritten.
    if (pointerTexture)
        glDeleteTextures(1, &pointerTexture);
    pointerTexture = getTextureFromXml(graphics, "image");
}

// Works for touch pointers only, and at most once per interval. From 255, ten steps leave 5; the
// eleventh gives -20, which is set to 0 and hides the pointer until a move message shows it again.
void overlayPointer::update(double now)
{
    if (!isTouchPointer() || now - lastUpdate <= FADE_INTERVAL_US)
        return;
    lastUpdate = now;
    if (fading) {
        fadeAlpha -= FADE_STEP;
        if (fadeAlpha < 0) {
            fadeAlpha = 0;
            fading = false;
            isVisible = false;
        }
    }
    currentAlpha = fadeAlpha;
    setDirty();
}

// Reads up to six integers and then acts on the code. Each case checks how many values arrived, so
// a short message changes only the fields it carries.
void overlayPointer::parseMessage(char* line)
{
    if (!line)
        return;
    int id = 0, code = 0;
    if (sscanf(line, "%d %d", &id, &code) != 2)
        return;
    const char* args = vora::tokenSeek(line, 2);
    int v[6] = {0, 0, 0, 0, 0, 0};
    int got = args ? sscanf(args, "%d %d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) : 0;
    // sscanf returns EOF, a negative number, when there is no text left after the code.
    if (got < 0)
        got = 0;
    switch (code) {
    case 0:
        // Returns to the plain arrow without selection or capture; colour, angle and guide stay as
        // they were.
        pointerMode = MODE_ARROW;
        corner = 0;
        selectionOn = captureOn = false;
        break;
    case 1:
        if (got < 2)
            break;
        x = absX = v[0];
        y = absY = v[1];
        // Only the fade decides a touch pointer's visibility; an ordinary pointer that a
        // user interface hid stays hidden while it moves.
        if (isTouchPointer())
            isVisible = true;
        // A move restores full opacity and restarts the fade. Taking the current time puts the
        // first step a full interval after the last move; update() compares it with its own
        // argument, so both must use the same clock.
        currentAlpha = fadeAlpha = 255;
        fading = true;
        lastUpdate = vora::getTime();
        break;
    case 2:
        pointerMode = MODE_FOUR_ARROWS;
        break;
    case 3:
        pointerMode = MODE_DIAGONAL;
        if (got > 0)
            corner = v[0];
        break;
    case 4:
        // activeColour points at one of the three colour arrays and copies nothing, so a later
        // change to mainColour shows at once while that array is active.
        activeColour = darkColour;
        break;
    case 5:
        pointerMode = MODE_ARROW;
        activeColour = mainColour;
        break;
    case 6:
        if (got > 0) {
            markOn = v[0] != 0;
            activeColour = markOn ? markColour : mainColour;
        }
        break;
    case 7:
        // The remainder keeps the sign, so -450 becomes -90, which glRotatef accepts.
        if (got > 0)
            angle = v[0] % 360;
        break;
    case 8:
        pointerMode = MODE_MAGNIFIER;
        break;
    case 9:
        pointerMode = MODE_ROTATE;
        break;
    case 10:
        // Channels come as 0 to 255 and are stored as 0 to 1; a channel that is not sent keeps its
        // value.
        for (int i = 0; i < got && i < 3; i++)
            mainColour[i] = v[i] / 255.0f;
        break;
    case 11:
        // The values come in the order left, right, top, bottom. The rectangle shows only in the
        // arrow shape, which is the one that calls drawSelection().
        for (int i = 0; i < got && i < 4; i++)
            selectionRect[i] = v[i];
        selectionOn = true;
        break;
    case 12: {
        // The first five values go through this table in message order, and the sixth switches the
        // guide on or off. Five values or fewer therefore move the guide without changing whether
        // it shows.
        int* fields[5] = {&guideX1, &guideY1, &guideX2, &guideY2, &guideWidth};
        for (int i = 0; i < got && i < 5; i++)
            *fields[i] = v[i];
        if (got > 5)
            guideOn = v[5] != 0;
        break;
    }
    case 13:
        if (got > 0)
            captureOn = v[0] != 0;
        // The switch takes the first value, so the edges are shifted by one. They go into the same
        // rectangle the selection uses, and drawCapture() shows them only in the crosshair shape.
        for (int i = 1; i < got && i < 5; i++)
            selectionRect[i - 1] = v[i];
        break;
    case 14:
        pointerMode = MODE_CROSSHAIR;
        break;
    default:
        break;
    }
    setDirty();
}

// ---- drawing

void overlayPointer::draw()
{
    // Hidden by SHOW_OBJECT or faded out: nothing shows until the pointer is shown or moved.
    if (!isVisible)
        return;
    float w = (float)width, h = (float)height;
    // The guide has its own wall coordinates, so it is drawn before any translation to the hot
    // spot, whichever shape is active.
    if (guideOn)
        drawSplitter();
    if (isTouchPointer()) {
        // The touch image is made square from the height, and the quad runs half a side each way
        // so that its centre lies on the hot spot.
        width = height;
        w = (float)width;
        glPushMatrix();
        glColor4ub(255, 255, 255, (GLubyte)(currentAlpha & 255));
        glEnable(GL_TEXTURE_2D);
        glTranslatef((float)x, (float)y, 0);
        glBindTexture(GL_TEXTURE_2D, pointerTexture);
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0);
        glVertex3f(-w / 2, -h / 2, drawZ);
        glTexCoord2f(0, 1);
        glVertex3f(-w / 2, h / 2, drawZ);
        glTexCoord2f(1, 1);
        glVertex3f(w / 2, h / 2, drawZ);
        glTexCoord2f(1, 0);
        glVertex3f(w / 2, -h / 2, drawZ);
        glEnd();
        glPopMatrix();
        return;
    }
    glDisable(GL_TEXTURE_2D);
    glColor4f(activeColour[0], activeColour[1], activeColour[2], 1);
    // Some shapes move and rotate the matrix without restoring it; this pair keeps that from
    // reaching later drawing.
    glPushMatrix();
    drawShape(w, h);
    glPopMatrix();
    glEnable(GL_TEXTURE_2D);
}

// Draws the shape for the current mode. Parts given in wall coordinates, such as the selection and
// the capture frame, must come before the translation to the hot spot.
void overlayPointer::drawShape(float w, float h)
{
    float px = (float)x, py = (float)y;
    switch (pointerMode) {
    case MODE_FOUR_ARROWS:
        for (int k = 0; k < 4; k++) {
            glPushMatrix();
            glTranslatef(px, py, 0);
            glRotatef((float)(angle + 90 * k), 0, 0, 1);
            // drawCursor() puts the tip at the origin and the body below it, so this shift leaves
            // a gap of 10 around the hot spot: with h = 40 the arrow runs from 10 out to 30.
            glTranslatef(0, h / 2 + 10, 0);
            drawCursor(w / 2, h / 2);
            glPopMatrix();
        }
        break;
    case MODE_DIAGONAL: {
        // Corners 1 and 3 share one diagonal and other values use the other; the loop adds the
        // opposite arrow half a turn away.
        float r = (corner == 1 || corner == 3) ? 135.0f : 45.0f;
        for (float rotation : {r, r + 180}) {
            glPushMatrix();
            glTranslatef(px, py, 0);
            glRotatef(rotation, 0, 0, 1);
            glTranslatef(0, h / 1.5f, 0);
            drawCursor(w / 1.5f, h / 1.5f);
            glPopMatrix();
        }
        break;
    }
    case MODE_MAGNIFIER: {
        // o is a tenth of the radius but serves as an angle in degrees. With w = 100, R is 50 and
        // o is 5, so the handle leaves the rim between 265 and 275 degrees and is 85 long.
        float R = w / 2, o = 0.1f * R;
        glTranslatef(px, py, 0);
        glRotatef((float)angle, 0, 0, 1);
        // The inner matrix limits the 35 degree tilt to lens and handle, so the plus and minus
        // signs and the side arrows do not lean with them.
        glPushMatrix();
        glRotatef(35, 0, 0, 1);
        glColor4f(1, 1, 1, 0.2f);
        drawDisc(R, 5);
        glColor4f(1, 1, 1, 1);
        glLineWidth(std::max(1.0f, R / 10));
        glBegin(GL_LINE_LOOP);
        for (int d = 0; d < 360; d += 5)
            glVertex3f(R * cosf(d * DEG), R * sinf(d * DEG), drawZ);
        glEnd();
        float yTop = R * sinf((270 - o) * DEG), yLow = yTop - 1.7f * R;
        float xLeft = R * cosf((270 - o) * DEG), xRight = R * cosf((270 + o) * DEG);
        glBegin(GL_POLYGON);
        glVertex3f(xLeft, yTop, drawZ);
        glVertex3f(xLeft, yLow, drawZ);
        glVertex3f(xRight, yLow, drawZ);
        glVertex3f(xRight, yTop, drawZ);
        glVertex3f(xLeft, yTop, drawZ);
        glEnd();
        glPopMatrix();
        float arm = (R - o) / 2;
        glBegin(GL_LINES);
        glVertex3f(-arm, 0.25f * R, drawZ);
        glVertex3f(arm, 0.25f * R, drawZ);
        glVertex3f(0, 0.25f * R - arm, drawZ);
        glVertex3f(0, 0.25f * R + arm, drawZ);
        glVertex3f(-arm, -0.5f * R, drawZ);
        glVertex3f(arm, -0.5f * R, drawZ);
        glEnd();
        // The two arrows stand beside the lens. Each is moved out by its own length, so their
        // bases meet and the tips point in opposite directions.
        glTranslatef(R + 0.7f * R, 0, 0);
        for (float rotation : {0.0f, 180.0f}) {
            glPushMatrix();
            glRotatef(rotation, 0, 0, 1);
            glTranslatef(0, 1.05f * R, 0);
            drawCursor(0.7f * R, 1.05f * R);
            glPopMatrix();
        }
        break;
    }
    case MODE_ROTATE: {
        // The radius comes to 0.8 of the width, so 80 for a width of 100. Two arcs half a turn
        // apart form the ring, and four small arrows fill its middle.
        float r = 1.2f * (w / 1.5f);
        glTranslatef(px, py, 0);
        glRotatef((float)angle, 0, 0, 1);
        glColor4f(1, 1, 1, 1);
        glLineWidth(std::max(1.0f, r / 10));
        for (float rotation : {0.0f, 180.0f}) {
            glPushMatrix();
            glRotatef(rotation, 0, 0, 1);
            drawRotateArrows(r);
            glPopMatrix();
        }
        float a = (w / 1.5f) / 2.5f, b = (h / 1.5f) / 2.5f;
        for (int k = 0; k < 4; k++) {
            glPushMatrix();
            glRotatef((float)(angle + 90 * k), 0, 0, 1);
            glTranslatef(0, b + 10, 0);
            drawCursor(a, b);
            glPopMatrix();
        }
        break;
    }
    case MODE_CROSSHAIR: {
        // The frame is in wall coordinates, so it precedes the translation, which here is undone
        // again before the cross is drawn at px and py.
        if (captureOn)
            drawCapture();
        glPushMatrix();
        glTranslatef(px, py, 0);
        glColor4f(0.7f, 0.7f, 0.7f, 0.7f);
        drawDisc(w / 5, 20);
        glPopMatrix();
        glLineWidth((float)lineWidthFor(displayScale));
        glColor4f(0.8f, 0.8f, 0.8f, 0.7f);
        glBegin(GL_LINES);
        glVertex3f(px - h / 2, py, drawZ);
        glVertex3f(px + h / 2, py, drawZ);
        glVertex3f(px, py - h / 2, drawZ);
        glVertex3f(px, py + h / 2, drawZ);
        glEnd();
        break;
    }
    default:
        if (selectionOn)
            drawSelection();
        glTranslatef(px, py, 0);
        glPushMatrix();
        // The tooltip has its own matrix and is drawn before the rotation below, so the text stays
        // level while the arrow turns.
        glTranslatef(w / 1.7f, -h - (float)(tooltipSize / 4), 0);
        drawTooltip();
        glPopMatrix();
        glDisable(GL_TEXTURE_2D);
        glRotatef((float)(angle + 30), 0, 0, 1);
        drawCursor(w, h);
        break;
    }
}

// Draws an arrowhead with its tip at the origin, pointing up, in two passes: white at full size,
// then the active colour at 85 percent. The shift centres the inner one: with b = 40 the white
// spans 0 to -40 and the colour -3 to -37, leaving an even rim of 3 at both ends.
void overlayPointer::drawCursor(float a, float b)
{
    for (int pass = 0; pass < 2; pass++) {
        float sa = pass == 0 ? a : 0.85f * a, sb = pass == 0 ? b : 0.85f * b;
        float shift = pass == 0 ? 0 : -0.075f * b;
        if (pass == 0)
            glColor4f(1, 1, 1, 1);
        else
            glColor4f(activeColour[0], activeColour[1], activeColour[2], 1);
        glBegin(GL_TRIANGLES);
        glVertex3f(0, shift, drawZ);
        glVertex3f(-sa / 2, shift - sb, drawZ);
        glVertex3f(0, shift + sb / 5 - sb, drawZ);
        glVertex3f(0, shift, drawZ);
        glVertex3f(0, shift + sb / 5 - sb, drawZ);
        glVertex3f(sa / 2, shift - sb, drawZ);
        glEnd();
    }
}

// Fills a polygon around the origin in the current colour. The step must be positive or the loop
// would not end; 20 gives 18 corners, 5 gives 72.
void overlayPointer::drawDisc(float radius, int step)
{
    glBegin(GL_POLYGON);
    for (int d = 0; d < 360; d += step)
        glVertex3f(radius * cosf(d * DEG), radius * sinf(d * DEG), drawZ);
    glVertex3f(radius * cosf(DEG), radius * sinf(DEG), drawZ);
    glEnd();
}

void overlayPointer::drawRotateArrows(float r)
{
    glBegin(GL_LINE_STRIP);
    for (int d = 0; d < 150; d++)
        glVertex3f(r * cosf(d * DEG), r * sinf(d * DEG), drawZ);
    glEnd();
    glPushMatrix();
    // The head sits where the arc starts, at angle 0, with its two strokes opening upwards so that
    // the tip points down.
    glTranslatef(r, 0, 0);
    glBegin(GL_LINES);
    glVertex3f(0, 0, drawZ);
    glVertex3f(-r / 5, r / 3, drawZ);
    glVertex3f(0, 0, drawZ);
    glVertex3f(r / 5, r / 3, drawZ);
    glEnd();
    glPopMatrix();
}

void overlayPointer::drawSelection()
{
    float l = (float)selectionRect[0], r = (float)selectionRect[1];
    float t = (float)selectionRect[2], b = (float)selectionRect[3];
    glLineWidth((float)lineWidthFor(2 * displayScale));
    glColor4f(1, 1, 1, 0.17f);
    glBegin(GL_QUADS);
    glVertex3f(l, b, drawZ);
    glVertex3f(l, t, drawZ);
    glVertex3f(r, t, drawZ);
    glVertex3f(r, b, drawZ);
    glEnd();
    glColor4ub(137, 224, 224, 204);
    glBegin(GL_LINE_LOOP);
    glVertex3f(l, b, drawZ);
    glVertex3f(l, t, drawZ);
    glVertex3f(r, t, drawZ);
    glVertex3f(r, b, drawZ);
    glEnd();
}

void overlayPointer::drawCapture()
{
    float l = (float)selectionRect[0], r = (float)selectionRect[1];
    float t = (float)selectionRect[2], b = (float)selectionRect[3];
    // The frame is pushed outwards by its own line width, so for ordered edges the dashes lie
    // outside the captured area.
    float g = (float)lineWidthFor(2 * displayScale);
    glLineWidth(g);
    glEnable(GL_LINE_STIPPLE);
    // Alternating pattern bits, each repeated 8 times, give dashes and gaps of 8 pixels.
    glLineStipple(8, 0x5555);
    glColor4f(0.8f, 0.8f, 0.8f, 0.7f);
    glBegin(GL_LINE_LOOP);
    glVertex3f(l - g, b - g, drawZ);
    glVertex3f(l - g, t + g, drawZ);
    glVertex3f(r + g, t + g, drawZ);
    glVertex3f(r + g, b - g, drawZ);
    glEnd();
    glDisable(GL_LINE_STIPPLE);
}

void overlayPointer::drawSplitter()
{
    float x1 = (float)guideX1, y1 = (float)guideY1, x2 = (float)guideX2, y2 = (float)guideY2;
    float s = (float)guideWidth;
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);
    for (float side : {-s, s}) {
        // Equal x values mean a vertical guide, and anything else is taken as horizontal. The
        // shadow fades from black on the line to clear on both sides: x 500 with width 50 covers
        // 450 to 550.
        if (guideX1 == guideX2) {
            glColor4f(0, 0, 0, 1);
            glVertex3f(x1, y1, drawZ);
            glVertex3f(x1, y2, drawZ);
            glColor4f(0, 0, 0, 0);
            glVertex3f(x1 + side, y2, drawZ);
            glVertex3f(x1 + side, y1, drawZ);
        } else {
            glColor4f(0, 0, 0, 1);
            glVertex3f(x1, y1, drawZ);
            glVertex3f(x2, y1, drawZ);
            glColor4f(0, 0, 0, 0);
            glVertex3f(x2, y1 + side, drawZ);
            glVertex3f(x1, y1 + side, drawZ);
        }
    }
    glEnd();
    // The line width may not change between glBegin and glEnd, so the shadow quads are closed
    // first.
    glLineWidth((float)lineWidthFor(4 * displayScale));
    glColor4f(1, 1, 1, 0.6f);
    glBegin(GL_LINES);
    glVertex3f(x1, y1, drawZ);
    glVertex3f(x2, y2, drawZ);
    glEnd();
}
