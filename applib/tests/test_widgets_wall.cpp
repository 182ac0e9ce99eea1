// Widgets of an application on a real display node: the descriptions the application sends
// are relayed, as the wall manager does, to a wendral under Xvfb, which draws them over the
// window where their alignment puts them; a user interface's pointer moves across the
// screen; and a press coming back as a widget event reaches the application's callback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "appWidgetKinds.h"
#include "tesk.h"
#include "teskTestConfig.h"
#include "teskTestPeers.h"
#include "voraChildProcess.h"
#include "voraDisplayConfig.h"
#include "voraFakeWallManager.h"
#include "voraFreePort.h"
#include "voraMessage.h"
#include "voraTempDir.h"
#include "xvfbServer.h"

namespace
{
const int SCREEN = 256;
const char* const VERA = "/usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf";

std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool reddish(uint32_t colour) { return (colour >> 16 & 255) > 150 && (colour >> 8 & 255) < 90; }

struct widgetsOnTheWall : public testing::Test {
    xvfbServer screen;
    voraTempDir install;
    voraFakeWallManager wall;
    voraChildProcess node;
    fakeManager manager;
    tesk app;
    int objectCount = 0;

    // The screen pixel at (x, y) with y from the bottom, as the wall counts.
    uint32_t pixel(int x, int y)
    {
        std::vector<uint32_t> rgb;
        int w = 0, h = 0;
        if (!screen.readScreen(rgb, w, h) || w != SCREEN || h != SCREEN)
            return 0xdeadbeef;
        return rgb[(size_t)(SCREEN - 1 - y) * w + x];
    }
    // Waits until the screen shows what `shown` asks for at (x, y).
    bool waitPixel(int x, int y, bool (*shown)(uint32_t))
    {
        for (int i = 0; i < 50; i++) {
            if (shown(pixel(x, y)))
                return true;
            usleep(100000);
        }
        return false;
    }
    // Relays the application's next 1200 to the node under the next object id.
    bool relayAddObject(std::string* text = nullptr)
    {
        peerMessage add;
        if (!manager.waitFor(ADD_OBJECT, add))
            return false;
        if (text)
            *text = add.text;
        return wall.send(0, ADD_OBJECT, std::to_string(++objectCount) + " " + add.text) == 0;
    }
};
}  // namespace

TEST_F(widgetsOnTheWall, widgetsShowOverTheWindowAndPressesComeBack)
{
    if (!xvfbServer::available() || access(VERA, R_OK) != 0)
        GTEST_SKIP() << "no Xvfb or font";
    ASSERT_EQ(screen.start(SCREEN, SCREEN), 0);
    install.makeDir("fonts");
    ASSERT_EQ(symlink(VERA, install.path("fonts/Vera.ttf").c_str()), 0);
    const char* source = getenv("VORA_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    install.write("images/default_button_up.png",
                  fileBytes(std::string(source) + "/display/images/default_button_up.png"));

    // The display node, told one tile of the whole screen and the window's place on it.
    int wallPort = wall.listenOn();
    ASSERT_GT(wallPort, 0);
    std::vector<std::string> args = {"127.0.0.1", std::to_string(wallPort), "0", "0", "0", "0", "0", "60", "0", "0"};
    ASSERT_EQ(node.start(voraBuildPath("bin/wendral"), args,
                         {"DISPLAY=" + screen.display, "VORA_DIRECTORY=" + install.path()}),
              0);
    ASSERT_TRUE(wall.acceptNode(10000)) << node.stderrText();
    voraFakeMessage reg;
    ASSERT_TRUE(wall.waitFor(REG_GRCV, reg, 10000));
    int streamPort = voraFreePortPair();
    ASSERT_EQ(wall.send(0, RCV_INIT, voraTestNodeInit(streamPort, SCREEN)), 0);
    ASSERT_TRUE(node.waitForStderr("is waiting TCP connections on port", 10000)) << node.stderrText();
    ASSERT_EQ(wall.send(0, RCV_UPDATE_APP_BOUNDS, "5 0 0 256 256 0"), 0);

    // The application: a button at the top right, a menu at the bottom left, a label.
    std::atomic<int> presses{0};
    auto* play = new button();
    play->setSize(64, 32);
    play->align(ALIGN_RIGHT_IN, ALIGN_TOP_IN, 8, 8);
    play->onUp([&](int, button*) { presses++; });
    auto* choices = new menu();
    choices->setSize(64, 32);
    choices->setPos(8, 8);
    choices->addMenuItem("Open", nullptr);
    choices->addMenuItem("Close", nullptr);
    auto* caption = new label();
    caption->setLabel("Playing", 16);
    caption->setPos(100, 120);
    app.addWidget(play);
    app.addWidget(choices);
    app.addWidget(caption);
    ASSERT_EQ(manager.start(), 0);
    teskConfig cfg = makeTestConfig(manager.port(), SCREEN, SCREEN);
    ASSERT_EQ(app.init(cfg), 0);
    peerMessage appReg;
    ASSERT_TRUE(manager.waitFor(REG_APP, appReg));
    manager.send(VORA_INIT_MSG, "5 8388608 65536 9000");
    std::string text;
    ASSERT_TRUE(relayAddObject(&text));
    EXPECT_EQ(text.rfind("button 1 5\n", 0), 0u);
    ASSERT_TRUE(relayAddObject(&text));
    EXPECT_EQ(text.rfind("menu 2 5\n", 0), 0u);
    ASSERT_TRUE(relayAddObject());

    auto drawn = [](uint32_t c) { return c != 0 && c != 0xdeadbeef; };
    auto dark = [](uint32_t c) { return c == 0; };
    EXPECT_TRUE(waitPixel(SCREEN - 8 - 32, SCREEN - 8 - 16, drawn)) << node.stderrText();
    EXPECT_TRUE(waitPixel(8 + 32, 8 + 16, drawn));
    EXPECT_EQ(pixel(SCREEN / 2, SCREEN - 24), 0u);

    // The menu opens over the area a user interface names.
    ASSERT_EQ(wall.send(0, OBJECT_MESSAGE, "2 10 8 200 100 50\n2 12 1"), 0);
    EXPECT_TRUE(waitPixel(190, 60, drawn));

    // A user's pointer appears where it is moved, and follows the next move.
    ASSERT_EQ(wall.send(0, ADD_OBJECT,
                        "100 pointer -1 -1\n<widget><common><w type=\"0\">40</w><h type=\"0\">60</h>"
                        "<x type=\"0\">0</x><y type=\"0\">0</y><z>2</z></common><specific/></widget>"),
              0);
    ASSERT_EQ(wall.send(0, OBJECT_MESSAGE, "100 1 100 200"), 0);
    EXPECT_TRUE(waitPixel(114, 167, reddish));
    ASSERT_EQ(wall.send(0, OBJECT_MESSAGE, "100 1 150 120"), 0);
    EXPECT_TRUE(waitPixel(164, 87, reddish));
    EXPECT_TRUE(waitPixel(114, 167, dark));

    // The press on the button, as the wall manager hands it back.
    manager.send(APP_WIDGET_EVENT, "1 1 x");
    for (int i = 0; i < 300 && presses == 0; i++) {
        voraMessage msg;
        if (app.checkMsg(msg, false) == 1)
            msg.destroy();
        usleep(10000);
    }
    EXPECT_EQ(presses, 1);

    ASSERT_EQ(wall.sendEmpty(0, RCV_SHUTDOWN), 0);
    EXPECT_EQ(node.waitExit(10000), 0) << node.stderrText();
}
