// The application object's set-up: the block size, the OpenGL description of its format,
// the image geometry, the registration text and init, which opens the channel and starts
// the streamer and the message thread.
#include "tesk.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appUI.h"
#include "envInterface.h"
#include "syncGroup.h"
#include "voraBlockStreamer.h"
#include "voraDoubleBuf.h"
#include "voraGLFormat.h"
#include "voraMessage.h"
#include "voraSyncClient.h"
#include "voraSyncServer.h"

namespace
{
// Bound of the stack buffer in which sendRegistration formats either registration text; snprintf
// cuts whatever does not fit.
const int REG_TEXT_BYTES = 2048;

// Euclid's algorithm: the pair (a, b) becomes (b, a % b) until the remainder is 0. From 640 and
// 480 it goes to (480, 160), then (160, 0), and returns 160. chooseBlockSize passes two positive
// sides, so the result is at least 1 and can be divided by.
int greatestCommonDivisor(int a, int b)
{
    while (b != 0) {
        int rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// A registration field that is empty or holds a separator would shift the fields after it.
bool isSingleWord(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return false;
    // isspace is defined only for EOF and values that fit an unsigned char, so a negative char has
    // to be cast first.
    for (const char* c = text; *c; c++)
        if (isspace((unsigned char)*c) || *c == ',')
            return false;
    return true;
}
}  // namespace

// TCP with uncompressed pixels: blocks from the buffer's shape instead of the settings.
int tesk::chooseBlockSize()
{
    // Protocol 1 only raises the flag here; the streamer's setNwConfig later picks the block sides
    // from the MTU.
    if (config.nwProtocol == 1) {
        config.autoBlockSize = true;
    } else if (isCompressedFormat(config.pixFmt)) {
        // A compressed format keeps the configured sides. Nothing below replaces them, so a zero
        // or negative side has to be refused here.
        if (config.blockWidth <= 0 || config.blockHeight <= 0) {
            vora::printLog("tesk::init : block size %d x %d is not usable", config.blockWidth, config.blockHeight);
            return -1;
        }
    } else if (config.renderBufX > 0 && config.renderBufY > 0) {
        vora::printLog("BLOCK> Block sizes specified: %d x %d", config.blockWidth, config.blockHeight);
        // Squares of side g tile the buffer without a remainder, and n counts them: 640 x 480
        // gives g = 160 and n = 4 * 3 = 12.
        int g = greatestCommonDivisor(config.renderBufX, config.renderBufY);
        int n = (config.renderBufX / g) * (config.renderBufY / g);
        // A single block or more than 99 are turned down: 1000 x 1000 gives n = 1, and 1920 x 1080
        // gives g = 120 and n = 16 * 9 = 144. Both take the fixed split instead.
        if (n >= 2 && n <= 99) {
            vora::printLog("BLOCK> using GCD approach: gcd[%d, %d]  = %d -- %d blocks", config.renderBufX,
                           config.renderBufY, g, n);
            config.blockWidth = g;
            config.blockHeight = g;
        } else {
            vora::printLog("BLOCK> using 50 blocks approach");
            // Ten columns by five rows, in integer division: 1920 x 1080 becomes 192 x 216. A
            // buffer narrower than 10 or lower than 5 pixels gets a side of 0, which the check
            // below refuses.
            config.blockWidth = config.renderBufX / 10;
            config.blockHeight = config.renderBufY / 5;
        }
        vora::printLog("BLOCK> New block sizes: %d x %d", config.blockWidth, config.blockHeight);
        if (config.blockWidth <= 0 || config.blockHeight <= 0) {
            vora::printLog("tesk::init : buffer %d x %d gives a block side of 0", config.renderBufX, config.renderBufY);
            return -1;
        }
        // A group must hold at least one block's pixels and 128 bytes more. For 160 x 160 blocks
        // of 3-byte pixels that is 76928; a larger configured group is kept.
        long needed = (long)config.blockWidth * config.blockHeight * getPixelSize(config.pixFmt) + 128;
        if (config.groupSize < needed) {
            vora::printLog("Adjusting groupSize from %d to %d\n", config.groupSize, (int)needed);
            config.groupSize = (int)needed;
        }
    } else if (config.rendering) {
        // Only a rendering instance needs a buffer, so a master that does not render passes with
        // an empty one.
        vora::printLog("tesk::init : buffer size %d x %d is not usable", config.renderBufX, config.renderBufY);
        return -1;
    }
    // A -1 in either side replaces both, so a height given without a width becomes 500 too.
    if (config.winWidth == -1 || config.winHeight == -1) {
        config.winWidth = 500;
        config.winHeight = 500;
    }
    return 0;
}

// Sets bytesPerPixel, which settleImageGeometry, registrationBandwidth and the streamer's
// constructor read, so it has to run before them.
void tesk::chooseGLFormat()
{
    // The format, internal format and type an application reads its frame with.
    voraGLFormat gl = voraGLFormatOf(config.pixFmt);
    glFormat = (int)gl.format;
    glInternalFormat = gl.internalFormat;
    glType = (int)gl.type;
    bytesPerPixel = getPixelSize(config.pixFmt);
}

// Derives the buffer from the whole image or the image from the buffer, through the share of the
// image that the map covers. With a share of 0.5, an image 2000 wide gives a buffer of 1000; with
// no image size set, a buffer of 1000 gives an image of 2000.
int tesk::settleImageGeometry()
{
    voraRect& map = config.imageMap;
    float spanX = map.right - map.left;
    float spanY = map.top - map.bottom;
    // Both spans are divisors below. The negated comparisons refuse NaN as well as zero and
    // negative spans.
    if (!(spanX > 0.0f) || !(spanY > 0.0f)) {
        vora::printLog("tesk::init : image map boundaries %g %g %g %g give an empty part", map.left, map.right,
                       map.bottom, map.top);
        return -1;
    }
    if (config.imageWidth > 0 && config.imageHeight > 0) {
        // A given image size wins and overwrites the configured buffer size. Adding 0.5 before
        // floor rounds to the nearest pixel: 1001 * 0.5 = 500.5 becomes 501.
        config.renderBufX = (int)floor(config.imageWidth * spanX + 0.5);
        config.renderBufY = (int)floor(config.imageHeight * spanY + 0.5);
    } else {
        config.imageWidth = (int)floor(config.renderBufX / spanX + 0.5);
        config.imageHeight = (int)floor(config.renderBufY / spanY + 0.5);
    }
    // Rounding can leave nothing: an image 10 wide with a share of 0.04 gives floor(0.9) = 0.
    if (config.renderBufX <= 0 || config.renderBufY <= 0) {
        vora::printLog("tesk::init : buffer size %d x %d is not usable", config.renderBufX, config.renderBufY);
        return -1;
    }
    map.width = config.renderBufX;
    map.height = config.renderBufY;
    map.locate();
    frameBytes = config.renderBufX * config.renderBufY * bytesPerPixel;
    return 0;
}

// Checks the strings that sendRegistration writes between blanks, and names the offending one in
// the log. Entries of the two arrays belong together by index.
int tesk::checkRegistrationFields()
{
    const char* fields[] = {config.appName, config.streamIP, config.launcherID};
    const char* names[] = {"application name", "stream address", "launcher id"};
    for (int i = 0; i < 3; i++) {
        if (!isSingleWord(fields[i])) {
            vora::printLog("tesk::init : %s [%s] must be one word without blanks", names[i], fields[i]);
            return -1;
        }
    }
    if (config.bridgeOn && config.fsIP[0] != '\0' && !isSingleWord(config.fsIP)) {
        vora::printLog("tesk::init : wall manager address [%s] must be one word without blanks", config.fsIP);
        return -1;
    }
    return 0;
}

// Works on its own copy of the settings and returns 0 or -1. The settings are checked before
// anything is opened; then come the sync server, the channel, the sync client with the
// registration, the streamer and, last, the message thread.
int tesk::init(teskConfig& cfg)
{
    if (initDone || running) {
        vora::printLog("tesk::init : already initialised");
        return -1;
    }
    config = cfg;
    if (checkRegistrationFields() != 0)
        return -1;
    if (chooseBlockSize() != 0)
        return -1;
    // Has to come before settleImageGeometry, which multiplies by bytesPerPixel to get frameBytes.
    chooseGLFormat();
    if (!config.rendering && !config.master) {
        vora::printLog("tesk::init() : incorrect configuration in rendering/master option\n");
        return -1;
    }
    if (config.rendering && settleImageGeometry() != 0)
        return -1;

    // The state of a run is set before the message thread exists.
    connDoneCount = 0;
    networkDone = false;
    fps = 0;
    bandwidth = 0;
    aggBandwidth = 0;
    perfInterval = 0;
    reportCountdown = config.nodeNum;
    reportedNodes.clear();
    registeredNodes.clear();
    registered = false;
    running = true;

    // Only two or more nodes need synchronising. Adding appID gives each application its own port.
    // The server has to listen before this master's own sync client connects to it further down.
    if (config.master && config.nodeNum >= 2) {
        syncServer = new voraSyncServer();
        if (syncServer->init(config.syncPort + config.appID) != 0) {
            vora::printLog("TESK : Error init'ing the sync server object\n");
            running = false;
            return -1;
        }
        vora::printLog("TESK sync server created\n");
    }

    // The bridge takes precedence, then an address given with a port of at least 1; otherwise the
    // channel finds the wall manager through orvath.conf.
    channel = new envInterface();
    int channelResult;
    if (config.bridgeOn)
        channelResult = channel->init(config, config.bridgeIP, config.bridgePort);
    else if (config.fsIP[0] != '\0' && config.fsPort >= 1)
        channelResult = channel->init(config, config.fsIP, config.fsPort);
    else
        channelResult = channel->init(config);
    if (channelResult == -1) {
        running = false;
        return -1;
    }

    // The copied settings may bring a pointer along; it is replaced only by a client created
    // below.
    config.syncClient = nullptr;
    if (config.master) {
        // A rendering master is itself one of the nodes: with nodeNum 4 it waits for 3 slaves,
        // while a master that does not render waits for all 4.
        slavesToWait = config.nodeNum;
        if (config.rendering) {
            slavesToWait = config.nodeNum - 1;
            if (config.nodeNum > 1) {
                config.syncClient = new voraSyncClient(-1);
                if (config.syncClient->connectToServer("127.0.0.1", config.syncPort + config.appID, -1) != 0) {
                    vora::printLog("Tesk::init() : fail to connect to sync master\n");
                    running = false;
                    return -1;
                }
                vora::printLog("Connected to TESK sync master\n");
            }
        }
        // With no slave to wait for, the master registers at once.
        if (slavesToWait < 1)
            sendRegistration(true);
    } else {
        if (config.nodeNum > 1) {
            config.syncClient = new voraSyncClient(-1);
            if (config.syncClient->connectToServer(config.masterIP, config.syncPort + config.appID, -1) != 0) {
                vora::printLog("Tesk::init() : fail to connect to sync master\n");
                running = false;
                return -1;
            }
            vora::printLog("Connected to TESK sync master\n");
        }
        // A slave reports its image size to the master instead of registering. Two ints, a blank
        // and the NUL need at most 24 bytes.
        char text[64];
        snprintf(text, sizeof(text), "%d %d", config.imageWidth, config.imageHeight);
        sendMessage(TESK_REG_SLAVE, text);
    }

    {
        // Messages left in the queue are dropped before the message thread starts.
        std::lock_guard<std::mutex> lock(queueMutex);
        for (voraMessage& msg : appMsgQueue)
            msg.destroy();
        appMsgQueue.clear();
    }

    if (config.rendering) {
        // Built only now because it takes the settings with block size, geometry and sync client
        // settled.
        voraBlockStreamer* blockStreamer = new voraBlockStreamer(config, bytesPerPixel);
        streamer = blockStreamer;
        doubleBuf = blockStreamer->getDoubleBuffer();
        if (doubleBuf == nullptr) {
            vora::printLog("tesk::init : the streamer has no frame buffer");
            running = false;
            return -1;
        }
    } else {
        // The zero spans make registrationBandwidth count the whole image.
        config.imageMap.left = config.imageMap.right = 0;
        config.imageMap.bottom = config.imageMap.top = 0;
        streamer = nullptr;
    }

    // The thread works on this object, so it starts after the other members are in place. A failed
    // pthread_create leaves the id undefined, hence the reset to 0.
    if (pthread_create(&msgThreadID, nullptr, msgThread, this) != 0) {
        msgThreadID = 0;
        vora::printLog("TESK : can't create msgThread\n");
        running = false;
        return -1;
    }
    initDone = true;
    return 0;
}

// Megabits per second for the whole image, rounded to the nearest: 1024 x 768 at 30 frames and 3
// bytes per pixel is 566231040 bits, so 566.
int tesk::registrationBandwidth()
{
    const voraRect& map = config.imageMap;
    float spanX = map.right - map.left;
    float spanY = map.top - map.bottom;
    double pixels;
    if (spanX > 0.0f && spanY > 0.0f) {
        // Scales this instance's part up to the full image: a buffer 1000 wide with a share of 0.5
        // counts as 2000.
        float across = (float)config.renderBufX / spanX;
        float down = (float)config.renderBufY / spanY;
        pixels = (double)across * (double)down;
    } else {
        // A master that does not render streams nothing itself: count the whole image.
        pixels = (double)config.imageWidth * config.imageHeight;
    }
    return (int)floor(config.frameRate * pixels * bytesPerPixel * 8.0 / 1000000.0 + 0.5);
}

// Sends the bridge's or the wall manager's text, at most once per init; a repeated call is no
// error and returns 0. fromInit decides whether the extra text is appended for the wall manager.
int tesk::sendRegistration(bool fromInit)
{
    if (registered) {
        vora::printLog("tesk : already registered, registration not repeated");
        return 0;
    }
    registered = true;
    char text[REG_TEXT_BYTES];
    if (config.bridgeOn) {
        if (fromInit)
            vora::printLog("send TESK register message to vora bridge\n");
        // Partly filled blocks count as whole ones: 650 x 480 in blocks of 160 gives 5 * 3 = 15. A
        // side of 0 yields 0 instead of a division by zero.
        int across = config.blockWidth > 0 ? (int)ceilf((float)config.imageWidth / (float)config.blockWidth) : 0;
        int down = config.blockHeight > 0 ? (int)ceilf((float)config.imageHeight / (float)config.blockHeight) : 0;
        snprintf(text, sizeof(text), "%s %d %d %d %d %d %s %d %d %d %d %d", config.appName, config.winX, config.winY,
                 config.winWidth, config.winHeight, config.nwProtocol, config.fsIP[0] ? config.fsIP : "0.0.0.0",
                 config.fsPort, config.imageWidth, config.imageHeight, across * down, config.audioOn ? 1 : 0);
        return sendMessage(BRIDGE_REG_APP, text);
    }
    int length = snprintf(text, sizeof(text), "%s %d %d %d %d %d %s %d %d %d %d %d %d %s", config.appName, config.winX,
                          config.winY, config.winWidth, config.winHeight, registrationBandwidth(), config.streamIP,
                          config.imageWidth, config.imageHeight, config.audioOn ? 1 : 0, config.nwProtocol,
                          config.frameRate, config.appID, config.launcherID);
    // snprintf returns the length the full text needs, so text + length lies inside the buffer
    // only when nothing was cut. An empty extra text still leaves a trailing blank.
    if (fromInit && length >= 0 && length < (int)sizeof(text))
        snprintf(text + length, sizeof(text) - length, " %s", config.extraRegText);
    return sendMessage(REG_APP, text);
}
