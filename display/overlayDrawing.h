// Drawing steps that several overlay kinds share: an image over a rectangle from the
// current origin, and a plain rectangle in the colour already set.
#pragma once
#include <GL/glew.h>

// The texture over (0, 0) to (w, h), lower left of the image at the origin.
inline void drawTexturedQuad(GLuint texture, float w, float h, float z)
{
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(0, 0, z);
    glTexCoord2f(0, 1);
    glVertex3f(0, h, z);
    glTexCoord2f(1, 1);
    glVertex3f(w, h, z);
    glTexCoord2f(1, 0);
    glVertex3f(w, 0, z);
    glEnd();
}

// An untextured rectangle in the current colour.
inline void drawPlainRect(float x, float y, float w, float h, float z)
{
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_QUADS);
    glVertex3f(x, y, z);
    glVertex3f(x, y + h, z);
    glVertex3f(x + w, y + h, z);
    glVertex3f(x + w, y, z);
    glEnd();
}
