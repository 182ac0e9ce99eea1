// glimster: live video from one input of a capture card on the wall (as an application of
// the application library, pixel format 12) with its sound sent to the audio manager, which
// learns where the window is; or the raw video and audio written to files.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "audioRing.h"
#include "captureCardLoader.h"
#include "glimsterAudio.h"
#include "glimsterDelegate.h"
#include "glimsterFollower.h"
#include "glimsterOptions.h"
#include "mube.h"
#include "tesk.h"
#include "teskProcedural.h"
#include "voraMessageCodes.h"
#include "voraUtil.h"

namespace
{
// How long the audio manager may take to answer the registration.
const unsigned int RUV_REGISTER_TIMEOUT_MS = 5000;
const quint16 RUV_PORT = 7770;
const uint32_t CARD_SAMPLE_RATE = 48000;

// The wake-up pipe of the main thread's wait: the signal handler, the -n limit and the wall
// manager's quit each write one byte (write is safe in a signal handler).
int stopPipe[2] = {-1, -1};
// The capture loop in main tests this flag and not the pipe's content; the pipe only cuts its poll
// short.
std::atomic<bool> stopRequested{false};
// Set when the wall manager's quit parked the capture thread inside its callback.
std::atomic<bool> quitFromWall{false};

void wakeMain()
{
    // Set before the byte is written, so that a main thread woken by the byte already finds the
    // request.
    stopRequested = true;
    if (stopPipe[1] >= 0) {
        char byte = 1;
        // The write end is non-blocking, so a full pipe makes this fail instead of hanging the
        // handler. Nothing is lost by that, because the unread bytes already there wake the poll.
        ssize_t ignored = write(stopPipe[1], &byte, 1);
        (void)ignored;
    }
}

// The message is put together by hand and sent with write, because the stdio functions may not be
// called from a signal handler. The capture itself is not touched here; wakeMain leaves the
// clean-up to the main thread.
void myQuit(int signalNumber)
{
    char text[40] = "Caught signal [";
    size_t at = strlen(text);
    char digits[12];
    int n = 0;
    unsigned int value = (unsigned int)signalNumber;
    // Digits come out lowest first: 15 is stored as '5', '1', and the loop below copies them
    // backwards to give "15". The do loop makes 0 yield one digit.
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value && n < 11);
    while (n > 0)
        text[at++] = digits[--n];
    // The prefix is 15 characters and the digits at most 11, so with these two the text stays
    // within 28 of the 40 bytes. It needs no terminator, since write is given the length.
    text[at++] = ']';
    text[at++] = '\n';
    ssize_t ignored = write(STDERR_FILENO, text, at);
    (void)ignored;
    wakeMain();
}

// capture.ring is a plain pointer to the object that ring owns, so the two have to be set and
// cleared together, as main and cleanUp do.
glimsterCapture capture;
std::unique_ptr<glimsterAudio> audio;
std::unique_ptr<AudioRing> ring;

// The wall manager's quit, on the capture thread inside processMessages: the main thread
// does the whole clean-up, so this thread only asks for it and then stays here (the
// callback must not return into the library's own tear-down of the tesk).
void decklinkQuit(tesk*)
{
    // Stored before the wake-up: once main sees stopRequested from this call, cleanUp also sees
    // that the capture thread is parked and does not call StopStreams, which would wait for a
    // callback that never returns.
    quitFromWall = true;
    wakeMain();
    for (;;)
        pause();
}

void requestStopFromCapture() { wakeMain(); }

// Everything the clean-up frees, each once.
struct cardObjects {
    IDeckLinkIterator* iterator = nullptr;
    IDeckLink* device = nullptr;
    IDeckLinkInput* input = nullptr;
    IDeckLinkAttributes* attributes = nullptr;
    IDeckLinkConfiguration* configuration = nullptr;
    IDeckLinkDisplayModeIterator* modes = nullptr;
    IDeckLinkDisplayMode* mode = nullptr;
    // True only between a successful StartStreams and cleanUp, which uses it to decide whether
    // there are streams to stop.
    bool streaming = false;
};

// Takes the pointer by reference and nulls it, so an object that was never obtained, or was
// already released, is skipped. That lets cleanUp run from whichever step of main failed.
template <class T> void release(T*& object)
{
    if (object)
        object->Release();
    object = nullptr;
}

// Global so that objects left to the process's end after the wall's quit stay reachable.
cardObjects card;
mube uiLib;
// Shared with the follower thread, as is uiLib: main fills it in before the thread starts, and
// cleanUp joins the thread before freeing what its callbacks reach.
windowFollower follower;
pthread_t followerThread;
bool followerStarted = false;

// Ends main from whichever step it has reached: each part is tested before it is undone, and
// status is handed back so that a caller can return the result directly. The order matters:
// capture first, then the follower thread, the audio output, the ring, and last the card objects
// and the wall, so that users stop before the things they use go away.
int cleanUp(cardObjects& card, int status)
{
    bool parked = quitFromWall;
    // The capture stops first: nothing the callbacks use is freed while one may run. After
    // the wall's quit the capture thread waits inside its callback and is left there.
    if (card.input && card.streaming && !parked) {
        // StopStreams returns once no callback runs any more, which is what makes it possible to
        // free the ring and close the raw files below.
        card.input->StopStreams();
        card.input->DisableVideoInput();
        card.input->DisableAudioInput();
    }
    card.streaming = false;
    if (followerStarted) {
        // Set before the socket is shut down, so a thread whose read ends because of the shutdown
        // already finds the flag. shutdown, unlike close, keeps the descriptor number from being
        // reused while the thread may still hold it.
        follower.stopping = true;
        if (uiLib.conn && uiLib.conn->getSocketId() >= 0)
            shutdown(uiLib.conn->getSocketId(), SHUT_RDWR);
        // The join comes before audio and capture.wall are freed, because the follower's report
        // and ownInstance callbacks use them.
        pthread_join(followerThread, nullptr);
        followerStarted = false;
    }
    if (audio) {
        // The audio callback was registered with the ring's address, so the output has to stop
        // before the ring is freed further down.
        audio->stop();
        audio.reset();
    }
    if (ring) {
        // The counters live in the ring and have to be read before the reset.
        vora::printLog("glimster : audio ring: %llu empty and %llu short periods",
                       (unsigned long long)ring->emptyPeriods(), (unsigned long long)ring->shortPeriods());
        capture.ring = nullptr;
        ring.reset();
    }
    if (capture.videoFd >= 0)
        close(capture.videoFd);
    if (capture.audioFd >= 0)
        close(capture.audioFd);
    // Back to -1, the value that marks a file as not open, so a descriptor is not closed twice.
    capture.videoFd = capture.audioFd = -1;
    release(card.mode);
    release(card.modes);
    release(card.configuration);
    release(card.attributes);
    if (!parked) {
        // The input holds the callback thread, which is parked after the wall's quit.
        release(card.input);
        release(card.device);
    }
    release(card.iterator);
    if (capture.wall) {
        deleteTESK(capture.wall);
        capture.wall = nullptr;
    }
    return status;
}

// failure is a printf format with one %s for the file name. An existing file is emptied. The
// result is negative on failure, and the caller then ends the program.
int openOutput(const std::string& name, const char* failure)
{
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
    if (fd < 0)
        fprintf(stderr, failure, name.c_str());
    return fd;
}

void writeAttributes(IDeckLinkAttributes* attributes)
{
    bool detection = false;
    cardResult result = attributes->GetFlag(CARD_ATTR_INPUT_FORMAT_DETECTION, &detection);
    if (result == CARD_OK)
        fprintf(stderr, " %-40s %s\n", "Input mode detection supported ?", detection ? "Yes" : "No");
    else
        fprintf(stderr, "Could not query the input mode detection attribute- result = %08x\n", (unsigned)result);
    // Starts at 0, so a query that leaves it untouched prints an empty list.
    int64_t connections = 0;
    attributes->GetInt(CARD_ATTR_VIDEO_INPUT_CONNECTIONS, &connections);
    fprintf(stderr, "Supported video input connections (-i [input #]:\n  ");
    const struct {
        int bit;
        const char* text;
    } names[] = {{1, "%d: SDI, "},       {2, "%d: HDMI, "},       {4, "%d: Optical SDI, "},
                 {8, "%d: Component, "}, {16, "%d: Composite, "}, {32, "%d: S-Video, "}};
    // The bits are independent, and each entry's text is a format that takes its own bit: a value
    // of 3 prints "1: SDI, 2: HDMI, ".
    for (const auto& entry : names)
        if (connections & entry.bit)
            fprintf(stderr, entry.text, entry.bit);
    fprintf(stderr, "\n");
}

// Hands the current connection back through its second argument, which main uses twice: to check
// that -i took effect and to name the audio source. Connections other than SDI and HDMI are
// returned but not printed.
void writeConnection(IDeckLinkConfiguration* configuration, int64_t& connection)
{
    connection = 0;
    if (configuration->GetInt(CARD_CFG_VIDEO_INPUT_CONNECTION, &connection) != CARD_OK)
        return;
    if (connection == CARD_CONNECTION_SDI)
        fprintf(stderr, "Before Input configured for SDI\n");
    else if (connection == CARD_CONNECTION_HDMI)
        fprintf(stderr, "Before Input configured for HDMI\n");
}

}  // namespace

// Runs the set-up in numbered steps on the main thread, then only waits. From step 2 on, a step
// that cannot continue returns through cleanUp, so anything newly acquired has to be reachable
// from card, capture or the other globals to be freed. Streams start last, because from then on
// the capture thread uses what the earlier steps prepared.
int main(int argc, char** argv)
{
    vora::initUtil();

    // 1. Stop requests, the card library, the audio manager's default address.
    if (pipe2(stopPipe, O_CLOEXEC) < 0) {
        fprintf(stderr, "glimster : no wake-up pipe: %s\n", strerror(errno));
        return 1;
    }
    // Only the write end is non-blocking; the read end is read only after poll reports data. The
    // pipe exists before the handlers are installed, so a signal finds it ready.
    fcntl(stopPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = myQuit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGABRT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A null result is not an error yet: the options are parsed first, so bad values and the usage
    // request are dealt with before step 3 insists on a card library.
    card.iterator = createCardIterator();

    // 2. The options; invalid values end here, before any card is touched.
    glimsterOptions& options = capture.options;
    // 1 ends with status 1, 2 prints the usage text and ends with status 0; other results go on.
    int parsed = parseGlimsterOptions(argc, argv, options);
    if (parsed == 1)
        return cleanUp(card, 1);
    if (parsed == 2) {
        writeGlimsterUsage(card.iterator, nullptr);
        return cleanUp(card, 0);
    }
    // The wall gets 2-byte UYVY pixels, so another format is replaced instead of refused. Without
    // the wall, the chosen format stays for the raw files.
    if (options.useVora && options.pixelFormat != bmdFormat8BitYUV) {
        vora::printLog("VORA works only with pixelFormat 1 (bmdFormat8BitYUV)");
        options.pixelFormat = bmdFormat8BitYUV;
    }

    // 3. The card with index -d.
    if (!card.iterator) {
        fprintf(stderr, "This application requires the DeckLink drivers installed.\n");
        return cleanUp(card, 1);
    }
    {
        IDeckLink* device = nullptr;
        // Runs to the end of the list even after a match, so that each device not chosen is
        // released: with -d 1 and three cards, 0 and 2 are released and 1 is kept. An index past
        // the last card leaves card.device null.
        for (int index = 0; card.iterator->Next(&device) == CARD_OK && device; index++) {
            if (index == options.card && !card.device)
                card.device = device;
            else
                device->Release();
        }
    }
    if (!card.device) {
        fprintf(stderr, "No DeckLink PCI cards found.\n");
        return cleanUp(card, 1);
    }

    // 4. and 5. Input and attributes.
    if (card.device->QueryInterface(CARD_IID_INPUT, (void**)&card.input) != CARD_OK || !card.input)
        return cleanUp(card, 1);
    // Attributes are only printed, so failing to get them is reported and the program goes on,
    // unlike a missing input.
    cardResult result = card.device->QueryInterface(CARD_IID_ATTRIBUTES, (void**)&card.attributes);
    if (result != CARD_OK || !card.attributes)
        fprintf(stderr, "Could not obtain the IDeckLinkAttributes interface - result = %08x\n", (unsigned)result);
    else
        writeAttributes(card.attributes);

    // 6. The callback; the input holds the reference.
    GlimsterDelegate* delegate = new GlimsterDelegate(capture);
    // This reference covers the SetCallback call. After the Release below, main does not use the
    // pointer again.
    delegate->AddRef();
    card.input->SetCallback(delegate);
    delegate->Release();

    // 7. Display modes; without -m the usage text lists them.
    result = card.input->GetDisplayModeIterator(&card.modes);
    if (result != CARD_OK || !card.modes) {
        fprintf(stderr, "Could not obtain the video output display mode iterator - result = %08x\n", (unsigned)result);
        return cleanUp(card, 1);
    }
    if (options.mode < 0) {
        fprintf(stderr, "No video mode specified\n");
        // A fresh iterator is needed, because the search in step 3 has already run card.iterator
        // to its end.
        IDeckLinkIterator* listing = createCardIterator();
        writeGlimsterUsage(listing, card.modes);
        release(listing);
        return cleanUp(card, 0);
    }

    // 9. (before 8: raw files are opened only for a usable mode) The mode with index -m.
    {
        IDeckLinkDisplayMode* mode = nullptr;
        // Unlike the card search, this one stops at the match, since later modes have not been
        // handed out and need no release.
        for (int index = 0; card.modes->Next(&mode) == CARD_OK && mode; index++) {
            if (index == options.mode) {
                card.mode = mode;
                break;
            }
            mode->Release();
        }
    }
    if (!card.mode) {
        fprintf(stderr, "Invalid mode %d specified\n", options.mode);
        return cleanUp(card, 1);
    }
    char modeName[128] = "";
    card.mode->GetName(modeName, sizeof(modeName));
    // Guarantees a terminator even if the name fills the whole buffer.
    modeName[sizeof(modeName) - 1] = '\0';
    bool supported = false;
    if (card.input->DoesSupportVideoMode(card.mode->GetDisplayMode(), (cardPixelFormat)options.pixelFormat, 0,
                                         &supported) != CARD_OK ||
        !supported) {
        fprintf(stderr, "The display mode %s is not supported with the selected pixel format\n", modeName);
        return cleanUp(card, 1);
    }
    if (options.stereo3D && !(card.mode->GetFlags() & CARD_DISPLAY_MODE_SUPPORTS_3D)) {
        fprintf(stderr, "The display mode %s is not supported with 3D\n", modeName);
        return cleanUp(card, 1);
    }
    fprintf(stderr, "Selecting mode: %s\n", modeName);

    // 8. Raw files.
    if (!options.videoFile.empty() &&
        (capture.videoFd = openOutput(options.videoFile, "Could not open video output file \"%s\"\n")) < 0)
        return cleanUp(card, 1);
    // The descriptor is stored before it is tested, so when this open fails, cleanUp still closes
    // a video file opened just above.
    if (!options.audioFile.empty() &&
        (capture.audioFd = openOutput(options.audioFile, "Could not open audio output file \"%s\"\n")) < 0)
        return cleanUp(card, 1);

    // 10. Configuration: the input connection is set once, and only when -i names one.
    result = card.device->QueryInterface(CARD_IID_CONFIGURATION, (void**)&card.configuration);
    if (result != CARD_OK || !card.configuration) {
        fprintf(stderr, "Could not obtain the IDeckLinkConfiguration interface: %08x\n", (unsigned)result);
        return cleanUp(card, 1);
    }
    int64_t connection = 0;
    writeConnection(card.configuration, connection);
    if (card.configuration->SetFlag(CARD_CFG_FIELD_FLICKER_REMOVAL, true) == CARD_OK)
        fprintf(stderr, "Flicker removal set : %d\n", 1);
    else
        fprintf(stderr, "Flicker removal NOT set\n");
    if (options.inputGiven) {
        if (card.configuration->SetInt(CARD_CFG_VIDEO_INPUT_CONNECTION, options.input) != CARD_OK) {
            fprintf(stderr, "Cannot set the input to [%d]\n", options.input);
            return cleanUp(card, 1);
        }
        writeConnection(card.configuration, connection);
        // Setting is not taken as proof: the value read back has to equal the one asked for,
        // otherwise the program ends before capturing from the wrong input.
        if (connection != options.input) {
            fprintf(stderr, "Cannot set the input to [%d]\n", options.input);
            return cleanUp(card, 1);
        }
        fprintf(stderr, "Input set to: %d\n", options.input);
    }

    // 11. Video and audio input.
    uint32_t videoFlags = options.stereo3D ? CARD_VIDEO_INPUT_DUAL_STREAM_3D : 0;
    if (card.input->EnableVideoInput(card.mode->GetDisplayMode(), (cardPixelFormat)options.pixelFormat, videoFlags) !=
        CARD_OK) {
        fprintf(stderr, "Failed to enable video input. Is another application using the card?\n");
        return cleanUp(card, 1);
    }
    if (card.input->EnableAudioInput(CARD_SAMPLE_RATE, options.depth, options.channels) != CARD_OK) {
        fprintf(stderr, "Failed to enable audio input with 48kHz, depth %d, %d channels\n", options.depth,
                options.channels);
        return cleanUp(card, 1);
    }

    // 12. The wall.
    capture.requestStop = requestStopFromCapture;
    capture.quit = decklinkQuit;
    cardTimeValue frameDuration = 0;
    card.mode->GetFrameRate(&frameDuration, &capture.timeScale);
    capture.width = card.mode->GetWidth();
    capture.height = card.mode->GetHeight();
    std::unique_ptr<QCoreApplication> qtApp;
    // QCoreApplication keeps references to argc and argv, so these are static to outlive it. The
    // application object itself is a local of main, destroyed after cleanUp has stopped the audio.
    static int qtArgc = 1;
    static char qtName[] = "glimster";
    static char* qtArgv[] = {qtName, nullptr};
    if (options.useVora) {
        // Time units per second over units per frame: 30000 / 1001 gives about 29.97. A missing
        // duration gives 0 instead of a division by zero.
        capture.fps = frameDuration > 0 ? (double)capture.timeScale / (double)frameDuration : 0;
        vora::printLog("GetFrameRate: %10ld %10ld --> fps %g", (long)capture.timeScale, (long)frameDuration,
                       capture.fps);
        vora::printLog("TESK configuration was initialized by glimster.conf");
        vora::printLog("\twidth %d height %d fps %g\n", (int)capture.width, (int)capture.height, capture.fps);
        // Checked before the sizes are multiplied and narrowed to int: the largest size allowed,
        // 16384 x 16384 at 2 bytes a pixel, is 536870912 bytes, which still fits an int.
        if (capture.width <= 0 || capture.height <= 0 || capture.width > 16384 || capture.height > 16384) {
            fprintf(stderr, "glimster : the mode's size %ld x %ld cannot be streamed\n", capture.width, capture.height);
            return cleanUp(card, 1);
        }
        // Two bytes a pixel with no row padding: 1920 x 1080 takes 4147200 bytes.
        capture.packed.resize((size_t)capture.width * 2 * (size_t)capture.height);
        capture.wall =
            createTESK("glimster", (int)capture.width, (int)capture.height, PF_YUV422, nullptr, 0, 60, nullptr);
        if (!capture.wall) {
            fprintf(stderr, "glimster : the application library did not start; see the lines above\n");
            return cleanUp(card, 1);
        }
        vora::printLog("TESK initialized");
        ring.reset(new AudioRing(options.channels, options.depth));
        // Set while no capture thread runs yet, so the pointer does not change under a callback.
        capture.ring = ring.get();
        if (ring->size() == 0) {
            fprintf(stderr, "glimster : no memory for the audio ring\n");
            return cleanUp(card, 1);
        }
        fprintf(stderr, "Audio ring created\n");

        if (options.useRUV) {
            char source[32];
            snprintf(source, sizeof(source), "[%s-%s] [%d-%d]", connectionName((int)connection).c_str(), modeName,
                     options.channels, options.depth);
            vora::printLog("Using RUV IP: %s", options.ruvIP.c_str());
            qtApp.reset(new QCoreApplication(qtArgc, qtArgv));
            audio.reset(new glimsterAudio());
            // The result is only logged: a failed registration does not end the program, and the
            // audio object stays in place until cleanUp.
            int registered = audio->start(options.channels, source, options.ruvIP, RUV_PORT, 0, 0, (int)capture.width,
                                          (int)capture.height, RUV_REGISTER_TIMEOUT_MS);
            if (registered == ruv::VORA_AUDIO_DONE) {
                vora::printLog("glimster : audio source [%s] registered with the audio manager at %s", source,
                               options.ruvIP.c_str());
                int rate = audio->confirmedRate();
                // A different rate is only warned about, because AudioRing::take hands samples
                // over one for one without resampling.
                if (rate != (int)CARD_SAMPLE_RATE)
                    vora::printLog("glimster : the audio manager runs at %d Hz but the card captures at %u Hz; "
                                   "the sound will play at the wrong speed",
                                   rate, CARD_SAMPLE_RATE);
            } else {
                vora::printLog("glimster : the audio manager at %s did not register the source (result %d); the "
                               "video goes on without sound",
                               options.ruvIP.c_str(), registered);
            }
            if (options.physicalInputs) {
                vora::printLog("Calling SetPhysicalInputs");
                std::vector<int> ports;
                // Port numbers count from 1, one per channel: two channels give 1 and 2.
                for (int k = 1; k <= options.channels; k++)
                    ports.push_back(k);
                audio->setPhysicalInputs(ports.data());
            } else {
                audio->setAudioCallback(handle_kiv_audio_callback, capture.ring);
            }
        }

        // An empty address in the wall's configuration is passed on as null instead of as an empty
        // string.
        const char* managerAddress = capture.wall->config.fsIP[0] ? capture.wall->config.fsIP : nullptr;
        // Each step runs only if the one before succeeded. A failure costs only the window
        // following, so capture goes on.
        if (uiLib.init("orvath.conf") == 0 && uiLib.connect(managerAddress) == 0 &&
            uiLib.sendMessage(REG_UI, " ") == 0) {
            // All fields are filled before the thread is created, so it does not see a half-set
            // follower. The two lambdas capture nothing and read the globals when called, so they
            // test for a null wall or audio at that moment.
            follower.ui = &uiLib;
            follower.ownInstance = [] { return capture.wall ? capture.wall->getWinID() : -1; };
            follower.report = [](int x, int y, int width, int height, int depth) {
                if (audio)
                    audio->setPosition(x, y, width, height, depth);
            };
            // The flag is set only on success, because joining a thread that was never created is
            // undefined.
            if (pthread_create(&followerThread, nullptr, readThread, &follower) == 0)
                followerStarted = true;
            else
                vora::printLog("Cannot create a UI thread\n");
        } else {
            vora::printLog("glimster : no user-interface connection to the wall manager; the window is not "
                           "followed");
        }
    }

    // 13. Capture until a stop is asked for.
    if (card.input->StartStreams() != CARD_OK)
        return cleanUp(card, 1);
    card.streaming = true;
    while (!stopRequested) {
        struct pollfd wait = {stopPipe[0], POLLIN, 0};
        // The timeout makes the loop look at stopRequested at least about once a second, even if
        // no byte arrives. When a signal interrupts the call, revents is still 0, so the read is
        // skipped and the flag is tested at once.
        poll(&wait, 1, 1000);
        if (wait.revents & POLLIN) {
            // Takes up to 16 waiting wake-ups at a time; how many there were does not matter,
            // since the flag carries the request.
            char drain[16];
            ssize_t ignored = read(stopPipe[0], drain, sizeof(drain));
            (void)ignored;
        }
    }
    fprintf(stderr, "Stopping Capture\n");
    return cleanUp(card, 0);
}
