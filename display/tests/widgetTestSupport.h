// Helpers shared by the draw-object and overlay tests: a manager on desktop 0, objects
// added from their descriptions, message lines and the bytes of the installed default
// button image.
#pragma once
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "voraDisplayConfig.h"
#include "voraDraw.h"
#include "xvfbFixture.h"

namespace overlayTest
{
// A description with an absolute rectangle, the given root attributes and the inner parts.
inline std::string description(int x, int y, int w, int h, const std::string& rootAttributes = "",
                               const std::string& specific = "", const std::string& graphics = "")
{
    std::ostringstream xml;
    xml << "<widget" << rootAttributes << "><common><w type=\"0\">" << w << "</w><h type=\"0\">" << h
        << "</h><x type=\"0\">" << x << "</x><y type=\"0\">" << y << "</y><z>1</z></common><graphics><alpha>255</alpha>"
        << graphics << "</graphics><specific>" << specific << "</specific></widget>";
    return xml.str();
}

// The default button image as the installation holds it.
inline std::string defaultButtonImage()
{
    const char* source = getenv("VORA_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") + "/display/images/default_button_up.png", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A draw-object manager on desktop 0: objects added from their 1200 texts, message lines
// forwarded as the display node's main thread does.
class drawFixture : public ::testing::Test
{
  protected:
    bool dirty = false;
    voraDisplayConfig config;
    std::unique_ptr<voraDraw> draw;

    void makeDraw()
    {
        config.displayID = 0;
        draw = std::make_unique<voraDraw>(dirty, config);
    }
    // Adds the object "id type widget window" with its description; the manager's result.
    int addObject(int id, const char* type, int widget, int window, const std::string& xml)
    {
        std::string payload =
            std::to_string(id) + " " + type + " " + std::to_string(widget) + " " + std::to_string(window) + "\n" + xml;
        return draw->addObjectInstance(&payload[0]);
    }
    void message(const std::string& text)
    {
        std::string copy = text;
        draw->forwardObjectMessage(&copy[0]);
    }
};

class overlayFixture : public drawFixture
{
  protected:
    voraRect tile;

    void SetUp() override
    {
        VORA_REQUIRE_DISPLAY();
        displayTest::writeFile("images/default_button_up.png", defaultButtonImage());
        voraDrawObject::initFonts();
        makeDraw();
        tile.width = tile.height = displayTest::WINDOW_W;
        tile.updateBoundary();
    }
    template <class T> T* add(int id, const char* type, int widget, int window, const std::string& xml)
    {
        if (addObject(id, type, widget, window, xml) != 0)
            return nullptr;
        return dynamic_cast<T*>(draw->getDrawObject(id));
    }
    // Draws every pass of free objects and of window 5 onto a black frame.
    void drawAll()
    {
        displayTest::beginFrame();
        for (int order : {2, 1, 0})
            draw->draw(tile, order, -1);
        draw->draw(tile, 1, 5);
    }
};
}  // namespace overlayTest
