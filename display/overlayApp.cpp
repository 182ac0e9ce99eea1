// Window frame overlay: draws the frame of a window and carries the window's translucency,
// minimized state and shadow flag, which the compositor reads through the manager.
#include "overlayApp.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "voraDraw.h"
#include "voraUtil.h"

// Draws a window's frame in immediate-mode OpenGL and changes it through text messages.
// parseMessage updates the edges, frame state, corner marks and flags that later calls of draw and
// drawCurtain read, and passes minimize and shadow changes to the manager for the window in appID.
// draw chooses the line style from the frame state; drawOutline takes the line width from its
// caller, while drawCorners sets its own. drawCurtain is not part of draw and needs its own call.
overlayApp::overlayApp() { objectType = "app"; }

void overlayApp::onNewParentBounds()
{
    // The frame grows by one unit on each side: x 100 and width 200 become x 99 and width 202. The
    // change is relative, so fresh window bounds must be in place before each call, or the frame
    // grows again.
    x -= 1;
    y -= 1;
    width += 2;
    height += 2;
    updateBoundary();
    // Message 2 divides by this ratio to turn a horizontal drag into a vertical one. A zero height
    // gives 1 instead of a division by zero.
    aspect = height != 0 ? (float)width / (float)height : 1.0f;
    // New bounds clear the record's shadow flag; a frame with its shadow on keeps it.
    if (shadowOn && manager && appID != -1) {
        // Looking up with find leaves a window without a record alone instead of adding one.
        auto record = manager->appWindows.find(appID);
        if (record != manager->appWindows.end())
            record->second.shadow = true;
    }
}

int overlayApp::clampedLineWidth(float factor) const
{
    // The value is bounded before the cast because converting a number outside the range of int is
    // undefined; NaN and infinity give 1. The result stays within 1 to 4: factor 10 at scale 0.25
    // gives 2.5, cut to 2, while factor 5 at scale 1 gives 4.
    double value = factor * displayScale;
    int width = std::isfinite(value) ? (int)std::min(std::max(value, -1e6), 1e6) : 1;
    return std::min(4, std::max(1, width));
}

// transparency runs from 0 to 1 but currentAlpha from 0 to 255, hence the division: 51 becomes
// 0.2.
float overlayApp::outlineOpacity() const { return transparencyOn ? transparency : currentAlpha / 255.0f; }

void overlayApp::draw()
{
    glDisable(GL_TEXTURE_2D);
    glPushMatrix();
    switch (frameState) {
    case FRAME_NORMAL:
        // A selected frame gets the selection band in place of the outline; an unselected one
        // shows its outline only while the shadow is on. Corner marks are drawn in both cases.
        if (isSelected) {
            drawSelection();
        } else {
            glLineWidth((float)clampedLineWidth(4));
            if (shadowOn)
                drawOutline();
        }
        glEnable(GL_LINE_STIPPLE);
        // The pattern alternates single bits, each stretched over 8 pixels, which gives dashes of
        // 8 on and 8 off.
        glLineStipple(8, 0x5555);
        drawCorners();
        glDisable(GL_LINE_STIPPLE);
        break;
    case FRAME_MOVING:
    case FRAME_RESIZING:
        glEnable(GL_LINE_STIPPLE);
        glLineStipple(8, 0x5555);
        glLineWidth((float)clampedLineWidth(5));
        drawOutline();
        drawCorners();
        glDisable(GL_LINE_STIPPLE);
        break;
    case FRAME_MINIMIZED:
        glLineWidth(1);
        drawOutline();
        break;
    default:
        break;
    }
    if (!tooltip.empty() && shadowOn && !curtainOn && frameState != FRAME_MINIMIZED) {
        // The title is drawn relative to the frame's lower left corner; glPopMatrix undoes the
        // shift.
        glTranslatef((float)x, (float)y, 0);
        drawFontBackground();
    }
    glPopMatrix();
    glEnable(GL_TEXTURE_2D);
}

void overlayApp::drawSelection()
{
    // selLineWidth acts as the band's opacity here, with 255 opaque; the width comes from
    // clampedLineWidth.
    float p = selLineWidth / 255.0f;
    float l = left, r = right, b = bottom, t = top;
    // Height and width are cut to whole units before halving: bottom 10 and top 15.7 give 5, then
    // 2.5.
    float hv = (int)(t - b) * 0.5f, hw = (int)(r - l) * 0.5f;
    glLineWidth((float)clampedLineWidth(10));
    // Corners and side midpoints alternate, so smooth shading runs from yellow at each corner to
    // dark red near the middle of each side, 4 units outside the edges.
    glBegin(GL_LINE_LOOP);
    glColor4f(1, 1, 0, p);
    glVertex3f(l - 4, b - 4, drawZ);
    glColor4f(0.6f, 0, 0, p);
    glVertex3f(l - 4, t + 4 - hv, drawZ);
    glColor4f(1, 1, 0, p);
    glVertex3f(l - 4, t + 4, drawZ);
    glColor4f(0.6f, 0, 0, p);
    glVertex3f(l - 4 + hw, t + 4, drawZ);
    glColor4f(1, 1, 0, p);
    glVertex3f(r + 4, t + 4, drawZ);
    glColor4f(0.6f, 0, 0, p);
    glVertex3f(r + 4, t + 4 - hv, drawZ);
    glColor4f(1, 1, 0, p);
    glVertex3f(r + 4, b - 4, drawZ);
    glColor4f(0.6f, 0, 0, p);
    glVertex3f(r + 4 - hw, b - 4, drawZ);
    glEnd();
    glLineWidth((float)clampedLineWidth(3));
    glColor4f(0.2f, 0.2f, 0.2f, 1);
    glBegin(GL_LINE_LOOP);
    glVertex3f(l + 1, b + 1, drawZ);
    glVertex3f(l + 1, t - 1, drawZ);
    glVertex3f(r - 1, t - 1, drawZ);
    glVertex3f(r - 1, b + 1, drawZ);
    glEnd();
}

void overlayApp::drawOutline()
{
    float o = outlineOpacity();
    float l = left, r = right, b = bottom, t = top;
    glBegin(GL_LINE_LOOP);
    glColor4f(0.5f, 0.5f, 0.5f, o);
    glVertex3f(l, b, drawZ);
    glColor4f(activeFrameColour[0], activeFrameColour[1], activeFrameColour[2], o);
    glVertex3f(l, t, drawZ);
    glVertex3f(r, t, drawZ);
    glColor4f(0.5f, 0.5f, 0.5f, o);
    glVertex3f(r, b, drawZ);
    glEnd();
    GLfloat lineWidth = 1;
    // The second loop moves outward by the width in force, so that it lies beside the first: with
    // width 4 and left at 100 it runs at 96.
    glGetFloatv(GL_LINE_WIDTH, &lineWidth);
    float L = (float)(int)lineWidth;
    glBegin(GL_LINE_LOOP);
    glColor4f(0, 0, 0, o);
    glVertex3f(l - L, b - L, drawZ);
    glColor4f(0.5f, 0.5f, 0.5f, o);
    glVertex3f(l - L, t + L, drawZ);
    glVertex3f(r + L, t + L, drawZ);
    glColor4f(0, 0, 0, o);
    glVertex3f(r + L, b - L, drawZ);
    glEnd();
}

void overlayApp::drawCurtain()
{
    if (!curtainOn)
        return;
    GLfloat lineWidth = 1;
    glGetFloatv(GL_LINE_WIDTH, &lineWidth);
    float L = (float)(int)lineWidth;
    // The curtain sits 0.8 lower in z than the frame and reaches one line width past each edge, as
    // far as the outer loop of drawOutline does at the same width.
    float z = drawZ - 0.8f;
    glDisable(GL_TEXTURE_2D);
    // The darkness follows transparency even while transparencyOn is false.
    glColor4f(0, 0, 0, transparency);
    glBegin(GL_QUADS);
    glVertex3f(left - L, bottom - L, z);
    glVertex3f(right + L, bottom - L, z);
    glVertex3f(right + L, top + L, z);
    glVertex3f(left - L, top + L, z);
    glEnd();
    glEnable(GL_TEXTURE_2D);
}

void overlayApp::drawCorners()
{
    glLineWidth(2);
    // The order matches cornerMarks: lower left, upper left, upper right, lower right. One shape
    // is drawn towards positive x and y, then turned to point into the frame; at the upper right,
    // 180 degrees sends it left and down.
    const struct {
        float angle;
        bool atRight, atTop;
    } corners[4] = {{0, false, false}, {270, false, true}, {180, true, true}, {90, true, false}};
    for (int i = 0; i < 4; i++) {
        // Message 4 can store other numbers than 0 and 1; only 1 draws the corner.
        if (cornerMarks[i] != 1)
            continue;
        glPushMatrix();
        glTranslatef(corners[i].atRight ? right : left, corners[i].atTop ? top : bottom, 0);
        glRotatef(corners[i].angle, 0, 0, 1);
        drawOneCorner();
        glPopMatrix();
    }
}

void overlayApp::drawOneCorner()
{
    float c = (float)cornerSize;
    glColor4f(activeFrameColour[0], activeFrameColour[1], activeFrameColour[2], 0.7f);
    glBegin(GL_LINE_STRIP);
    glVertex3f(0, c, drawZ);
    glVertex3f(c, c, drawZ);
    glVertex3f(c, 0, drawZ);
    glEnd();
    glColor4f(0, 0, 0, 0.7f);
    glBegin(GL_LINE_STRIP);
    glVertex3f(2, c - 2, drawZ);
    glVertex3f(c - 2, c - 2, drawZ);
    glVertex3f(c - 2, 2, drawZ);
    glEnd();
    glColor4f(cornerFill[0], cornerFill[1], cornerFill[2], cornerFill[3]);
    glBegin(GL_QUADS);
    // The fill is offset slightly in z so that it does not compete with the lines for the same
    // depth.
    glVertex3f(0, c, drawZ + 0.001f);
    glVertex3f(c, c, drawZ + 0.001f);
    glVertex3f(c, 0, drawZ + 0.001f);
    glVertex3f(0, 0, drawZ + 0.001f);
    glEnd();
}

void overlayApp::drawFontBackground()
{
    float band = (float)tooltipSize;
    glDisable(GL_TEXTURE_2D);
    glColor4ub(50, 50, 50, 220);
    glBegin(GL_QUADS);
    // The band takes the top tooltipSize units: with height 300 and size 20 it covers 280 to 300.
    glVertex3f(0, height - band, drawZ);
    glVertex3f((float)width, height - band, drawZ);
    glVertex3f((float)width, (float)height, drawZ);
    glVertex3f(0, (float)height, drawZ);
    glEnd();
    Font* font = getFont(tooltipSize);
    // Without a font the band stays empty. A transparency of 0.5 gives a text opacity of 127.
    if (font) {
        int opacity = transparencyOn ? (int)(255 * transparency) : 255;
        font->drawText(tooltip.c_str(), 3, height - tooltipSize, drawZ + 0.001f, fontColor, opacity);
    }
}

void overlayApp::parseMessage(char* line)
{
    if (!line)
        return;
    int id = 0, code = 0;
    if (sscanf(line, "%d %d", &id, &code) != 2)
        return;
    const char* args = vora::tokenSeek(line, 2);
    int a = 0, b = 0, c = 0, d = 0;
    // got counts the values read after the code and can be negative when none follow. The cases
    // test it, so a value that was not sent leaves its setting unchanged.
    int got = args ? sscanf(args, "%d %d %d %d", &a, &b, &c, &d) : 0;
    switch (code) {
    case 0:
        // This message ends a move or resize but leaves a minimized frame minimized.
        if (frameState != FRAME_MINIMIZED)
            frameState = FRAME_NORMAL;
        for (int& mark : cornerMarks)
            mark = 0;
        if (got > 0)
            cornerSize = a;
        if (got > 1)
            displayID = b;
        activeFrameColour = frameColour;
        break;
    case 1:
        frameState = FRAME_MOVING;
        // The values are offsets applied to the edges only. The title is placed by x, y, width and
        // height, which stay as they are here.
        if (got > 0) {
            left += a;
            right += a;
        }
        if (got > 1) {
            top += b;
            bottom += b;
        }
        break;
    case 2: {
        frameState = FRAME_RESIZING;
        if (got < 3)
            break;
        // The vertical share comes from the aspect ratio, not from b, to keep the proportions.
        // With aspect 2, a 20 and corner 1, left rises by 20 and bottom by 10.
        float dist = (float)a, across = aspect != 0 ? dist / aspect : 0;
        switch (c) {
        case 1:
            left += dist;
            bottom += across;
            break;
        case 2:
            left += dist;
            top -= across;
            break;
        case 3:
            right += dist;
            top += across;
            break;
        case 4:
            right += dist;
            bottom -= across;
            break;
        default:
            break;
        }
        if (c >= 1 && c <= 4)
            cornerMarks[c - 1] = 1;
        break;
    }
    case 4:
        // Corners are numbered from 1, and the range test keeps the index inside the four marks.
        if (got > 1 && a >= 1 && a <= 4)
            cornerMarks[a - 1] = b;
        break;
    case 5:
        frameState = FRAME_RESIZING;
        // Unlike messages 1 and 2, these are absolute edges, in the order left, right, top,
        // bottom; a shorter line sets only the first ones.
        if (got > 0)
            left = (float)a;
        if (got > 1)
            right = (float)b;
        if (got > 2)
            top = (float)c;
        if (got > 3)
            bottom = (float)d;
        break;
    case 6:
        // The flag acts on this frame's own window, whatever id the line names.
        if (got > 1) {
            frameState = b != 0 ? FRAME_MINIMIZED : FRAME_NORMAL;
            if (manager && appID != -1)
                manager->minimizeApp(appID, b != 0);
        }
        break;
    case 7:
        if (got > 0) {
            // The frame keeps its own copy as well as the record's, because onNewParentBounds
            // restores the record from it.
            shadowOn = a != 0;
            if (manager && appID != -1)
                manager->appWindows[appID].shadow = shadowOn;
        }
        break;
    case 8:
        if (got > 0)
            curtainOn = a != 0;
        break;
    case 9: {
        float value = 0;
        // NaN and infinity are refused before clamping; finite values are held to 0 to 1, so 1.7
        // becomes 1.
        if (args && sscanf(args, "%f", &value) == 1 && std::isfinite(value)) {
            transparency = std::min(std::max(value, 0.0f), 1.0f);
            transparencyOn = true;
        }
        break;
    }
    case 10:
        // With the switch off, outlineOpacity goes back to currentAlpha.
        transparencyOn = false;
        frameState = FRAME_NORMAL;
        transparency = 1.0f;
        break;
    default:
        break;
    }
    setDirty();
}
