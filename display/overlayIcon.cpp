// Widget icon: its image is loaded once from the description; a missing one draws with
// texture 0.
#include "overlayIcon.h"

#include "voraDrawImage.h"

overlayIcon::overlayIcon()
{
    objectType = "icon";
    drawZ = -1;
}

overlayIcon::~overlayIcon()
{
    if (iconTexture)
        glDeleteTextures(1, &iconTexture);
}

void overlayIcon::parseGraphicsInfo(TiXmlElement* graphics)
{
    if (iconTexture)
        glDeleteTextures(1, &iconTexture);
    iconTexture = getTextureFromXml(graphics, "image");
}

void overlayIcon::drawTexture(GLuint texture)
{
    glEnable(GL_TEXTURE_2D);
    glTranslatef((float)x, (float)y, 0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(0, 0, drawZ);
    glTexCoord2f(0, 1);
    glVertex3f(0, (float)height, drawZ);
    glTexCoord2f(1, 1);
    glVertex3f((float)width, (float)height, drawZ);
    glTexCoord2f(1, 0);
    glVertex3f((float)width, 0, drawZ);
    glEnd();
}

void overlayIcon::draw()
{
    glPushMatrix();
    glColor4ub(255, 255, 255, (GLubyte)(currentAlpha & 255));
    drawTexture(iconTexture);
    glPopMatrix();
}
