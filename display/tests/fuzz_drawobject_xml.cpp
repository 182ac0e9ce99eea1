// Fuzzes the draw-object description reader and the object messages without OpenGL:
// the input is an ADD_OBJECT description, then (after a NUL) OBJECT_MESSAGE lines.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "voraDisplayConfig.h"
#include "voraDraw.h"
#include "voraTempDir.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Fonts open without a window; glyphs are then measured from their metrics.
    static voraTempDir install;
    if (!install.path().empty()) {
        std::string fonts = install.makeDir("fonts");
        if (symlink("/usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf", (fonts + "/Vera.ttf").c_str()) == 0)
            setenv("VORA_DIRECTORY", install.path().c_str(), 1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input((const char*)data, size);
    size_t split = input.find('\0');
    std::string xml = input.substr(0, split);
    std::string lines = split == std::string::npos ? "" : input.substr(split + 1);

    bool dirty = false;
    voraDisplayConfig config;
    voraDraw draw(dirty, config);
    // Two objects of one window, the second bound under the first when the text allows it.
    std::string first = "1 app 1 5\n" + xml;
    std::string second = "2 app 2 5\n" + xml;
    std::string raw = xml;
    draw.addObjectInstance(&first[0]);
    draw.addObjectInstance(&second[0]);
    draw.addObjectInstance(&raw[0]);
    draw.updateAppBounds(5, 10, 20, 300, 200, (voraRotation)0);
    draw.forwardObjectMessage(&lines[0]);
    std::string show = lines;
    draw.showObject(&show[0]);
    draw.update();
    draw.removeObject(1);
    return 0;
}
