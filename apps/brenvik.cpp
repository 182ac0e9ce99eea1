// brenvik: shows one side-by-side stereo image on the wall in the six-byte stereo format,
// with a widget bar whose thumbnails switch between left eye first, right eye first and
// mono; it also listens as a user interface to log the wall and its own window's place.
#include <pthread.h>

#include <wand/MagickWand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "appWidgetKinds.h"
#include "brenvikImage.h"
#include "mube.h"
#include "tesk.h"
#include "voraMessageCodes.h"
#include "voraUtil.h"

namespace
{
// Turns one side-by-side image into six-byte stereo frames and keeps them current on the wall.
// main reads the pixels once, renders them into frame and hands that to the application's buffer.
// Thumbnail clicks only store a mode and raise redrawRequest; main's loop then renders again from
// the untouched sourcePixels. A separate reader thread logs wall geometry and window position, and
// is started after the application has been initialised because it asks it for its window ID.
std::string imagePath;
std::vector<unsigned char> sourcePixels;
unsigned int imageWidth = 0, imageHeight = 0;
int halfWidth = 0;
int renderMode = STEREO_LEFT_FIRST;
int redrawRequest = 0;
std::vector<unsigned char> frame;
tesk* application = nullptr;
// Never freed: the reader thread may still block on it while the process ends.
mube* uiConnection = new mube();

// Copies the whole of frame into the buffer the application hands out and swaps it. A null buffer
// skips this frame without a swap. The copy relies on the buffer having the renderBufX by
// renderBufY size that main derives from the same dimensions as frame.
void sendFrame()
{
    void* buffer = application->getBuffer();
    if (buffer == nullptr)
        return;
    memcpy(buffer, frame.data(), frame.size());
    application->swapBuffer(1);
}

// Runs from a thumbnail's release callback. It leaves the rendering to main's loop, so several
// clicks before the loop looks at the flag cost one redraw, in the last mode chosen.
void setMode(int mode, const char* name)
{
    renderMode = mode;
    vora::printLog("Render mode: %s", name);
    redrawRequest = 1;
}

// Reads messages until the connection fails. The payload is copied into a string of its own, so
// parsing no longer depends on the message's storage.
void* readThread(void* arg)
{
    mube* ui = (mube*)arg;
    for (;;) {
        voraMessage msg;
        if (ui->rcvMessageBlk(msg) < 0) {
            // A connection that has failed stays failed: stop instead of polling it.
            vora::printLog("Brenvik> the wall manager's user-interface connection has closed");
            return nullptr;
        }
        int code = msg.getCode();
        const char* text = msg.getData();
        // The length is bounded by the message size as well as by a terminating zero, so text that
        // lacks the zero is not read past its end.
        std::string payload = text ? std::string(text, strnlen(text, msg.getSize())) : std::string();
        if (code == UI_DISPLAY_INFO) {
            vora::printLog("%s", wallInfoLine(payload.c_str()).c_str());
        } else if (code == UI_APP_INFO) {
            std::string line = positionLine(payload.c_str(), application->getWinID());
            // An empty line means the text did not parse or belongs to another window; neither is
            // logged.
            if (!line.empty())
                vora::printLog("%s", line.c_str());
        }
        msg.destroy();
    }
}

// Needs halfWidth and imagePath already set, since the sizes and the caption come from them.
// Returns the bar that holds the caption and the row of thumbnails.
appWidget* buildWidgets()
{
    // A half width of 1920 gives 60 * 1920 / 3840 = 30 pixels; the smallest accepted one, 64,
    // gives 1.
    int side = thumbnailSide(halfWidth);
    struct {
        const char* image;
        int mode;
        const char* name;
    } kinds[] = {{"images/stereo-lr.png", STEREO_LEFT_FIRST, "STEREO_LEFT_FIRST"},
                 {"images/stereo-rl.png", STEREO_RIGHT_FIRST, "STEREO_RIGHT_FIRST"},
                 {"images/stereo-mono.png", STEREO_MONO, "MONO"}};
    thumbnail* thumbs[3];
    for (int i = 0; i < 3; i++) {
        thumbs[i] = new thumbnail();
        thumbs[i]->setUpImage(kinds[i].image);
        thumbs[i]->setSize(side, side);
        thumbs[i]->setScaleMultiplier(1.5f);
        thumbs[i]->setAlpha(80);
        thumbs[i]->alignX(ALIGN_CENTRE, 10);
        int mode = kinds[i].mode;
        const char* name = kinds[i].name;
        // The mode and name are captured by value because kinds and the loop variables are gone
        // when a click arrives; the name points to a string literal, which lives on.
        thumbs[i]->onUp([mode, name](int, button*) { setMode(mode, name); });
    }
    sizer* row = new sizer(0);
    row->align(ALIGN_CENTRE, ALIGN_CENTRE, 4, 4);
    row->addChild(thumbs[0]);
    // The mono thumbnail goes between the two stereo orders, so the row does not follow the order
    // of kinds.
    row->addChild(thumbs[2]);
    row->addChild(thumbs[1]);

    label* caption = new label();
    caption->setSize((int)(side / 2.0), (int)(side / 2.0));
    size_t slash = imagePath.rfind('/');
    // The caption shows the file name only: the text after the last slash, or the whole path when
    // it has none.
    caption->setLabel(slash == std::string::npos ? imagePath.c_str() : imagePath.c_str() + slash + 1, 30);
    caption->alignY(ALIGN_CENTRE, 0);
    caption->setBackgroundColor(255, 255, 255);
    caption->setFontColor(230, 230, 230);

    panel* bar = new panel(37, 37, 37);
    bar->align(ALIGN_CENTRE, ALIGN_BELOW, 5, 4);
    bar->setSize(halfWidth, 30);
    bar->setFitWidth(false);
    bar->setAlpha(150);
    bar->addChild(caption);
    bar->addChild(row);
    return bar;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2) {
        imagePath = argv[1];
    } else if (argc == 3) {
        // With two arguments only -rl selects right eye first; any other first argument gives left
        // eye first.
        renderMode = strcmp(argv[1], "-rl") == 0 ? STEREO_RIGHT_FIRST : STEREO_LEFT_FIRST;
        imagePath = argv[2];
    } else {
        fprintf(stderr, "\n\nUSAGE: brenvik [-lr|rl] file\n");
        return 1;
    }

    MagickWandGenesis();
    std::string why;
    sourcePixels = getRGB(imagePath.c_str(), imageWidth, imageHeight, why);
    if (sourcePixels.empty()) {
        fprintf(stderr, "%s %s %ld %s\n", __FILE__, __func__, (long)__LINE__, why.c_str());
        MagickWandTerminus();
        exit(-1);
    }
    // An odd width loses its last column: 201 gives 100, so the views cover columns 0 to 99 and
    // 100 to 199.
    halfWidth = (int)(imageWidth >> 1);

    vora::initUtil();
    teskConfig cfg;
    const char* settings = getenv("VORA_APP_CONFIG");
    if (settings) {
        vora::printLog("Brenvik> found VORA_APP_CONFIG variable: [%s]", settings);
        cfg.init(settings);
    } else {
        vora::printLog("Brenvik> using default Brenvik.conf");
        cfg.init("brenvik.conf");
    }
    cfg.setAppName("brenvik");
    cfg.renderBufX = halfWidth;
    cfg.renderBufY = (int)imageHeight;
    cfg.pixFmt = PF_STEREO_RGB;
    cfg.rowOrder = 0;
    // One missing dimension replaces both, so a window size configured only in part is not used.
    if (cfg.winWidth == -1 || cfg.winHeight == -1) {
        cfg.winWidth = halfWidth;
        cfg.winHeight = (int)imageHeight;
        vora::printLog("Setting wxh : %d x %d", cfg.winWidth, cfg.winHeight);
    }

    // The cast makes the product size_t from the first factor on. At half the width and six bytes
    // a pixel, the frame is never larger than the RGB source.
    frame.assign((size_t)halfWidth * imageHeight * 6, 0);
    application = new tesk();
    application->addWidget(buildWidgets());
    // Rendered ahead of the first sendFrame, which would otherwise show the zeros from assign.
    render(renderMode, sourcePixels.data(), imageWidth, imageHeight, halfWidth, frame.data());

    if (application->init(cfg) != 0) {
        fprintf(stderr, "brenvik: cannot start the application\n");
        exit(1);
    }

    // The position logging is a side line: without the wall manager's settings or its
    // user-interface listener the viewer goes on without it.
    if (uiConnection->init("orvath.conf") == 0 && uiConnection->connect() == 0 &&
        uiConnection->sendMessage(REG_UI, " ") == 0) {
        pthread_t reader;
        if (pthread_create(&reader, nullptr, readThread, uiConnection) != 0)
            vora::printLog("Cannot create a UI thread\n");
        else
            pthread_detach(reader);
    } else {
        vora::printLog("Brenvik> no user-interface connection to the wall manager; positions are not logged");
    }

    sendFrame();
    sendFrame();
    for (;;) {
        voraMessage msg;
        if (application->checkMsg(msg, false)) {
            // The code is taken out before destroy because it is still needed afterwards.
            int code = msg.getCode();
            msg.destroy();
            if (code == APP_QUIT) {
                vora::printLog("Done");
                application->shutdown();
                sourcePixels.clear();
                frame.clear();
                MagickWandTerminus();
                exit(0);
            }
            vora::printLog("Message: code %d", code);
        }
        if (!redrawRequest) {
            // With nothing to redraw the loop rests 10 ms, which keeps it from spinning while it
            // polls for messages.
            vora::usleep(10000);
            continue;
        }
        render(renderMode, sourcePixels.data(), imageWidth, imageHeight, halfWidth, frame.data());
        sendFrame();
        sendFrame();
        redrawRequest = 0;
    }
}
