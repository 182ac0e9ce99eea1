// A widget menu on the wall: a button that opens a list of text entries over an area the
// user interface names, with one highlighted entry; the list is drawn above the pass.
#pragma once
#include <memory>
#include <vector>

#include "overlayButton.h"
#include "overlayLabel.h"

class overlayMenu : public overlayButton
{
  public:
    std::vector<std::unique_ptr<labelMenuItem>> menuEntries;
    float listZ = -0.5f;
    voraRect listRect;
    int isClosed = 1;
    int highlighted = -1;

    overlayMenu();
    void update(double now) override;
    void init() override;
    void parseSpecificInfo(TiXmlElement* specific) override;
    void parseMessage(char* line) override;
    void drawMenu() override;

  private:
    void openList(int l, int r, int t, int b);
    void drawSelection(const labelMenuItem& entry);
    void drawOutline();
};
