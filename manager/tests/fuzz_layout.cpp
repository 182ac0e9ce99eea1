// libFuzzer target for the manager's readers of outside text: the first byte picks the
// settings reader or the tile-layout reader (with links and a window placed on each desktop).
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "appInExec.h"
#include "orvath.h"
#include "virtualDesktop.h"

// The low bit of the first byte chooses the reader and the remaining bytes are the file it reads.
// An odd first byte feeds the settings reader of a fresh manager; an even one builds desktops,
// then links, then places a window across each link.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One byte is the selector, so at least one more is needed for the stream to have any text.
    if (size < 2)
        return 0;
    // The stream reads straight from this copy, so the string has to outlive the fclose at the
    // end.
    std::string text((const char*)data + 1, size - 1);
    FILE* f = fmemopen(&text[0], text.size(), "r");
    if (f == nullptr)
        return 0;
    if (data[0] & 1) {
        orvath mgr;
        mgr.readSettings(f);
    } else {
        // Declared before the links so that it is destroyed after them; the links point into these
        // desktops.
        std::vector<std::unique_ptr<virtualDesktop>> desktops;
        bool more = true;
        // The cap of 64 bounds the work that one input can cause.
        for (int j = 0; more && j < 64; j++) {
            desktops.emplace_back(new virtualDesktop());
            desktops.back()->desktopID = j;
            more = desktops.back()->parseConfigfile(f, j > 0);
            if (desktops.back()->formatError)
                break;
        }
        std::vector<virtualDesktop*> raw;
        for (auto& d : desktops)
            raw.push_back(d.get());
        std::vector<std::unique_ptr<displayConnection>> links;
        if (raw.size() > 1)
            parseDisplayConnections(f, raw, links);
        for (auto& link : links) {
            appInExec app;
            app.x = -50;
            app.y = 20;
            app.width = 300;
            app.height = 200;
            link->desktops[0]->locateApp(app, link.get(), 0);
            link->desktops[1]->locateApp(app, link.get(), 1);
        }
    }
    fclose(f);
    return 0;
}
