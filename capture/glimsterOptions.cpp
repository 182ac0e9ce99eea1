// glimster's options and usage text.
#include "glimsterOptions.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "voraUtil.h"

namespace
{
// Whole decimal number in the int range; false for anything else.
bool readInt(const char* text, long long low, long long high, long long& value)
{
    // An empty text is refused here because strtoll would read it as 0 with the end pointer
    // already on the terminator, and it would pass the check below.
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtoll sets errno on failure but never clears it, so a value left by an earlier call would
    // make a good number look out of range.
    errno = 0;
    long long v = strtoll(text, &end, 10);
    // Any character left after the number refuses the text: "5x" stops at the x, and "two" stops
    // at its first letter with v at 0. On refusal value keeps what it held before, so callers must
    // look at the result first.
    if (errno || *end || v < low || v > high)
        return false;
    value = v;
    return true;
}

// Each entry is one output line, and writeGlimsterUsage adds the line break. Adjacent literals
// with no comma between them form a single entry, as in the two long mplayer lines. -d and -m are
// absent because writeGlimsterUsage prints them itself, together with their lists.
const char* const OPTION_TEXT[] = {"    -i <video input number>",
                                   "    -p <pixelformat>",
                                   "         0:  8 bit YUV (4:2:2) (default)",
                                   "         1:  10 bit YUV (4:2:2)",
                                   "         2:  10 bit RGB (4:4:4)",
                                   "    -t <format>          Print timecode",
                                   "     rp188:  RP 188",
                                   "      vitc:  VITC",
                                   "    serial:  Serial Timecode",
                                   "    -f <filename>        Filename raw video will be written to",
                                   "    -a <filename>        Filename raw audio will be written to",
                                   "    -c <channels>        Audio Channels (2, 8 or 16 - default is 2)",
                                   "    -s <depth>           Audio Sample Depth (16 or 32 - default is 32)",
                                   "    -n <frames>          Number of frames to capture (default is unlimited)",
                                   "    -3                   Capture Stereoscopic 3D (Requires 3D Hardware support)",
                                   "    -u <RUV IP>          stream using RUV (audio), 127.0.0.1 by default ",
                                   "    -j                   physical inputs for RUV inputs (audio)",
                                   "    -v                   stream using VORA (video)",
                                   "",
                                   "Capture video and/or audio to a file. Raw video and/or audio can be viewed with "
                                   "mplayer eg:",
                                   "",
                                   "    Capture -m2 -n 50 -f video.raw -a audio.raw",
                                   "    mplayer video.raw -demuxer rawvideo -rawvideo pal:uyvy -audiofile audio.raw "
                                   "-audio-demuxer 20 -rawaudio rate=48000"};
}  // namespace

// Options are stored as they are read, so a return of 1 or 2 leaves the earlier ones already set
// in options. Texts are copied into std::string members, so argv need not outlive the call.
int parseGlimsterOptions(int argc, char** argv, glimsterOptions& options)
{
    // getopt keeps its position in a global. Without this reset, a second call in the same
    // process, as the tests make, would start where the last one stopped.
    optind = 1;
    // Silences getopt's own messages; an unknown option or a missing argument comes back as '?'
    // and ends in the default branch.
    opterr = 0;
    int ch;
    long long value = 0;
    while ((ch = getopt(argc, argv, "?h3c:d:s:f:a:m:n:p:t:u::vi:j")) != -1) {
        switch (ch) {
        case 'd':
            if (!readInt(optarg, 0, INT_MAX, value)) {
                fprintf(stderr, "Invalid argument: card id \"%s\" is not a number\n", optarg);
                return 1;
            }
            options.card = (int)value;
            break;
        case 'm':
            if (!readInt(optarg, 0, INT_MAX, value)) {
                fprintf(stderr, "Invalid argument: mode id \"%s\" is not a number\n", optarg);
                return 1;
            }
            // Negative numbers are refused above, so the default of -1 can't come from the command
            // line and marks that no mode was given.
            options.mode = (int)value;
            break;
        case 'i':
            if (!readInt(optarg, 0, INT_MAX, value)) {
                fprintf(stderr, "Invalid argument: video input \"%s\" is not a number\n", optarg);
                return 1;
            }
            options.input = (int)value;
            // 0 is both the default and an accepted argument, so only this flag tells "-i 0" from
            // no -i at all.
            options.inputGiven = true;
            break;
        case 'p': {
            bool number = readInt(optarg, INT_MIN, INT_MAX, value);
            // The result is tested before value, because after a failed read value still holds
            // what an earlier option left there.
            if (!number || value < 0 || value > 2) {
                fprintf(stderr, "Invalid argument: Pixel format %d is not valid\n", number ? (int)value : atoi(optarg));
                return 1;
            }
            options.pixelFormat = (int)value;
            break;
        }
        case 't':
            if (strcmp(optarg, "rp188") && strcmp(optarg, "vitc") && strcmp(optarg, "serial")) {
                fprintf(stderr, "Invalid argument: Timecode format \"%s\" is invalid\n", optarg);
                return 1;
            }
            options.timecode = optarg;
            break;
        case 'f':
            options.videoFile = optarg;
            break;
        case 'a':
            options.audioFile = optarg;
            break;
        case 'c':
            if (!readInt(optarg, 0, 64, value) || (value != 2 && value != 8 && value != 16)) {
                fprintf(stderr, "Invalid argument: Audio Channels must be either 2, 8 or 16\n");
                return 1;
            }
            options.channels = (int)value;
            break;
        case 's':
            if (!readInt(optarg, 0, 64, value) || (value != 16 && value != 32)) {
                fprintf(stderr, "Invalid argument: Audio Sample Depth must be either 16 bits or 32 bits\n");
                return 1;
            }
            options.depth = (int)value;
            break;
        case 'n':
            if (!readInt(optarg, LLONG_MIN, LLONG_MAX, value)) {
                fprintf(stderr, "Invalid argument: frame count \"%s\" is not a number\n", optarg);
                return 1;
            }
            options.frameLimit = value;
            break;
        case '3':
            options.stereo3D = true;
            break;
        case 'u':
            options.useRUV = true;
            // Only an address attached to the option ("-u10.0.0.5") is taken.
            if (optarg && *optarg)
                options.ruvIP = optarg;
            // optarg is null for a bare -u, and a null pointer must not reach %s. In that case
            // ruvIP also keeps its default or the address of an earlier -u.
            vora::printLog("Set useRUV to 1: [%s]", optarg ? optarg : "");
            break;
        case 'j':
            options.physicalInputs = true;
            break;
        case 'v':
            options.useVora = true;
            break;
        // -h, -? and whatever getopt rejects meet here. Reading stops at once, so an invalid value
        // further along goes unreported.
        default:
            options.wantUsage = true;
            return 2;
        }
    }
    return 0;
}

void writeGlimsterUsage(IDeckLinkIterator* iterator, IDeckLinkDisplayModeIterator* modes)
{
    fprintf(stderr, "Usage: glimster -d <card id> -m <mode id> [OPTIONS]\n\n    -d <card id>:\n");
    if (iterator) {
        IDeckLink* device = nullptr;
        // Each device obtained from Next is released after its line is written. The iterator
        // itself is neither rewound nor released, so that stays with the caller.
        for (int index = 0; iterator->Next(&device) == CARD_OK && device; index++) {
            char name[256] = "";
            if (device->GetModelName(name, sizeof(name)) != CARD_OK)
                snprintf(name, sizeof(name), "%s", "Unknown");
            name[sizeof(name) - 1] = '\0';
            fprintf(stderr, "\t device %d [%s]\n", index, name);
            device->Release();
        }
    }
    fprintf(stderr, "    -m <mode id>:\n");
    if (modes) {
        IDeckLinkDisplayMode* mode = nullptr;
        for (int index = 0; modes->Next(&mode) == CARD_OK && mode; index++) {
            char name[256] = "";
            if (mode->GetName(name, sizeof(name)) != CARD_OK)
                name[0] = '\0';
            name[sizeof(name) - 1] = '\0';
            cardTimeValue duration = 0;
            cardTimeScale scale = 0;
            mode->GetFrameRate(&duration, &scale);
            // The rate is scale over duration in floating point: 30000 over 1001 prints 29.97,
            // where integer division would give 29. A duration of 0, which is also its starting
            // value, prints 0 instead of dividing by zero.
            fprintf(stderr, "        %2d:  %-20s \t %li x %li \t %g FPS\n", index, name, mode->GetWidth(),
                    mode->GetHeight(), duration ? (double)scale / (double)duration : 0.0);
            mode->Release();
        }
    }
    for (const char* line : OPTION_TEXT)
        fprintf(stderr, "%s\n", line);
}

std::string connectionName(int connection)
{
    // The match is on one exact value, so a mask that combines two connections, such as 3, ends as
    // UNKNOWN.
    switch (connection) {
    case CARD_CONNECTION_SDI:
        return "SDI";
    case CARD_CONNECTION_HDMI:
        return "HDMI";
    case CARD_CONNECTION_OPTICAL_SDI:
        return "OpticalSDI";
    case CARD_CONNECTION_COMPONENT:
        return "Component";
    case CARD_CONNECTION_COMPOSITE:
        return "Composite";
    case CARD_CONNECTION_SVIDEO:
        return "SVideo";
    default:
        return "UNKNOWN";
    }
}
