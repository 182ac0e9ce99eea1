// Widget button: images from the description with fallbacks to the shared default, and the
// state machine of message 0.
#include "overlayButton.h"

#include <tinyxml.h>

#include "overlayDrawing.h"
#include "overlayMessage.h"
#include "voraDrawImage.h"

// Turns state messages into the image a button shows: parseMessage hands message 0 to setState,
// which sets currentTexture for the next draw. savedTexture holds the image to return to when the
// over state ends. The textures belong to the button except for the shared default, and the
// destructor deletes them through OpenGL, so a button must go while its context is current.
GLuint overlayButton::default_tex = 0;

overlayButton::overlayButton()
{
    objectType = "button";
    // A load that gave 0 is tried again by the next button.
    if (default_tex == 0)
        default_tex = getTextureFromFile("images/default_button_up.png");
    upTexture = downTexture = overTexture = currentTexture = savedTexture = default_tex;
    drawZ = -1;
}

overlayButton::~overlayButton()
{
    // Down and over may share the up image; each loaded texture goes once.
    GLuint owned[3] = {upTexture, downTexture, overTexture};
    for (int i = 0; i < 3; i++) {
        bool seen = false;
        for (int j = 0; j < i; j++)
            seen = seen || owned[j] == owned[i];
        // Comparing with earlier slots prevents a double delete: 7, 7, 9 deletes 7 once, then 9.
        // The default is skipped because other buttons still use it.
        if (owned[i] && owned[i] != default_tex && !seen)
            glDeleteTextures(1, &owned[i]);
    }
}

void overlayButton::parseGraphicsInfo(TiXmlElement* graphics)
{
    upTexture = getTextureFromXml(graphics, "up");
    // The up image must be settled first, since down and over fall back to it.
    if (!upTexture)
        upTexture = default_tex;
    downTexture = getTextureFromXml(graphics, "down");
    if (!downTexture)
        downTexture = upTexture;
    overTexture = getTextureFromXml(graphics, "over");
    if (!overTexture)
        overTexture = upTexture;
    currentTexture = savedTexture = upTexture;
}

void overlayButton::parseSpecificInfo(TiXmlElement* specific)
{
    // Only the presence of the element counts, not its content.
    toggle = specific && specific->FirstChildElement("toggle") != nullptr;
}

void overlayButton::setState(int value)
{
    state = value;
    switch (value) {
    case STATE_PRESSED:
        isDown = true;
        currentTexture = savedTexture = downTexture;
        break;
    case STATE_RELEASED:
        isDown = false;
        currentTexture = savedTexture = upTexture;
        break;
    case STATE_OVER:
        // A toggle leaves savedTexture alone, so it returns to its pressed or released image
        // afterwards; a plain button first saves the image it is showing.
        if (toggle) {
            currentTexture = downTexture;
        } else {
            savedTexture = currentTexture;
            currentTexture = overTexture;
        }
        fade(FADE_IN, 0, 255);
        break;
    case STATE_GONE:
        currentTexture = savedTexture;
        fade(FADE_OUT, 0, alpha);
        break;
    default:
        break;
    }
}

void overlayButton::parseMessage(char* line)
{
    int code = 0, value = 0;
    if (readObjectMessage(line, code, &value, 1) == 1 && code == 0)
        setState(value);
    setDirty();
}

void overlayButton::drawTexture(GLuint texture)
{
    // The shift is left on the matrix for the caller to undo. draw pops it before drawLabel, whose
    // font position is not relative to the button.
    glTranslatef((float)x, (float)y, 0);
    drawTexturedQuad(texture, (float)width, (float)height, drawZ);
}

void overlayButton::drawLabel(int opacity)
{
    if (!labelText.empty() && currentFont)
        currentFont->drawText(labelText.c_str(), fontX, fontY, drawZ + 0.001f, fontColor, opacity & 255);
}

void overlayButton::draw()
{
    glPushMatrix();
    glColor4ub(255, 255, 255, (GLubyte)(currentAlpha & 255));
    drawTexture(currentTexture);
    glPopMatrix();
    drawLabel(currentAlpha);
}
