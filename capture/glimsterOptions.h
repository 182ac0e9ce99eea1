// glimster's command line: the options with their defaults and checks, the usage text with
// the card's devices and display modes, and the names of input connections.
#ifndef VORA_GLIMSTER_OPTIONS_H
#define VORA_GLIMSTER_OPTIONS_H

#include <string>

#include "captureCard.h"

struct glimsterOptions {
    int card = 0;
    int mode = -1;
    int input = 0;
    bool inputGiven = false;
    int pixelFormat = bmdFormat8BitYUV;
    std::string timecode;
    std::string videoFile;
    std::string audioFile;
    int channels = 2;
    int depth = 32;
    long long frameLimit = -1;
    bool stereo3D = false;
    bool useRUV = false;
    std::string ruvIP = "127.0.0.1";
    bool physicalInputs = false;
    bool useVora = false;
    bool wantUsage = false;
};

// Reads argv with getopt (a later option overrides an earlier one). 0 when the options are
// usable, 1 after writing the message of an invalid value, 2 when the usage text is asked for.
int parseGlimsterOptions(int argc, char** argv, glimsterOptions& options);

// Writes the usage text with one line per device of iterator (may be null) and one per mode
// of modes (may be null) to standard error. Walks and releases what it reads from both.
void writeGlimsterUsage(IDeckLinkIterator* iterator, IDeckLinkDisplayModeIterator* modes);

// "SDI", "HDMI", "OpticalSDI", "Component", "Composite", "SVideo" or "UNKNOWN".
std::string connectionName(int connection);

#endif
