// Widget thumbnails: a button that grows while the pointer is over it, follows the pointer
// while dragged, shrinks back after a release, and the rated kind with its coloured frame.
#pragma once
#include "overlayButton.h"

class overlayThumbnail : public overlayButton
{
  public:
    // The dragged state that message 1 sets.
    static constexpr int STATE_DRAGGED = 4;

    int dragX = 0, dragY = 0;
    float scaleMultiplier = 1.4f;
    float currentScale = 1.0f;
    float shrinkTime = 0.2f;
    bool shrinking = false;
    bool outlineOn = false;

    overlayThumbnail();
    void update(double now) override;
    void parseSpecificInfo(TiXmlElement* specific) override;
    void draw() override;
    void parseMessage(char* line) override;

  protected:
    // The image's lower left corner: the drag point while dragged, else where an image of
    // scale s grows around the rectangle's centre.
    void imageCorner(float s, float& cornerX, float& cornerY) const;
    void drawScaledTexture(GLuint texture, float s);
    void drawFrame(float s, float r, float g, float b);
    void drawTooltipBox(int opacity);
    // The label, or the tooltip box while the pointer is over (and, when asked, while dragged).
    void drawCaption(int opacity, float cornerX, float cornerY, bool tooltipWhenDragged);
};

class overlayKessalineThumbnail : public overlayThumbnail
{
  public:
    int rating = 0;

    overlayKessalineThumbnail();
    void parseSpecificInfo(TiXmlElement* specific) override;
    void draw() override;
    void parseMessage(char* line) override;
    void drawRating(float s);
};
