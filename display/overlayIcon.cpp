// Widget icon: its image is loaded once from the description; a missing one draws with
// texture 0.
#include "overlayIcon.h"

#include "overlayDrawing.h"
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
    glTranslatef((float)x, (float)y, 0);
    drawTexturedQuad(texture, (float)width, (float)height, drawZ);
}

void overlayIcon::draw()
{
    glPushMatrix();
    glColor4ub(255, 255, 255, (GLubyte)(currentAlpha & 255));
    drawTexture(iconTexture);
    glPopMatrix();
}
