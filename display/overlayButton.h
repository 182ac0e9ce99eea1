// A widget button on the wall: up, down and over images with a shared default image,
// toggle behaviour, and the pressed/released/over/gone states that user interfaces send.
#pragma once
#include <GL/glew.h>

#include "voraDrawObject.h"

class overlayButton : public voraDrawObject
{
  public:
    // States of message 0.
    static constexpr int STATE_PRESSED = 0;
    static constexpr int STATE_RELEASED = 1;
    static constexpr int STATE_OVER = 2;
    static constexpr int STATE_GONE = 3;

    int state = STATE_GONE;
    bool toggle = false;
    bool isDown = false;
    GLuint upTexture = 0, downTexture = 0, overTexture = 0;
    GLuint currentTexture = 0;
    GLuint savedTexture = 0;
    // "images/default_button_up.png", loaded by the first button and kept for the process.
    static GLuint default_tex;

    overlayButton();
    ~overlayButton() override;
    void parseGraphicsInfo(TiXmlElement* graphics) override;
    void parseSpecificInfo(TiXmlElement* specific) override;
    void draw() override;
    void parseMessage(char* line) override;
    virtual void drawTexture(GLuint texture);

  protected:
    // Applies a state of message 0.
    void setState(int value);
    void drawLabel(int opacity);
};
