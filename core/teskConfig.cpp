// Reader of the application settings file: one keyword per setting followed by its
// values; unknown tokens are skipped and a later keyword overrides an earlier one.
#include "teskConfig.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "data_path.h"
#include "voraUtil.h"

namespace
{

// Token buffer well beyond every text field, so an over-long value is seen as such.
const int TOKEN_BYTES = 4096;

// Any other text counts as false, including "1" and "yes".
bool isTrue(const char* value) { return strcasecmp(value, "true") == 0; }

// Reads the settings file token by token and applies each keyword to a teskConfig.
class settingsReader
{
  public:
    // The reader borrows the open file and writes straight into target; init opens and closes the
    // file.
    settingsReader(FILE* settings, teskConfig& target) : file(settings), cfg(target) {}

    // Each pass takes one keyword, and apply then takes that keyword's values from the same file
    // position. A refused value does not stop the loop: later settings are still applied, and only
    // the result tells that something was refused.
    int run()
    {
        char token[TOKEN_BYTES];
        while (getToken(file, token, TOKEN_BYTES) >= 0) {
            // Only the keyword is upper-cased; values keep their case, which matters where apply
            // compares them with strcmp.
            vora::toupper(token);
            apply(token);
        }
        return refused ? -1 : 0;
    }

  private:
    // The value buffer must hold TOKEN_BYTES characters. A file that ends right after a keyword
    // counts as a refusal, so run returns -1.
    bool nextValue(const char* keyword, char* value)
    {
        if (getToken(file, value, TOKEN_BYTES) >= 0)
            return true;
        vora::printLog("teskConfig: keyword %s has no value", keyword);
        refused = true;
        return false;
    }

    // This only logs and sets the flag; the field keeps its earlier value because the callers
    // return without assigning it.
    void refuse(const char* keyword, const char* value, const char* why)
    {
        vora::printLog("teskConfig: %s %s refused (%s)", keyword, value, why);
        refused = true;
    }

    // Base-10 integer covering the whole token, within [low, high].
    bool readInt(const char* keyword, int& field, long low = INT_MIN, long high = INT_MAX)
    {
        char value[TOKEN_BYTES];
        if (!nextValue(keyword, value))
            return false;
        // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
        // refuse a good number.
        errno = 0;
        char* end = nullptr;
        long number = strtol(value, &end, 10);
        // For "abc" end stays at the start, and for "12x" it stops at the x; both are refused
        // rather than read in part.
        if (end == value || *end != '\0' || errno == ERANGE) {
            refuse(keyword, value, "not a number");
            return false;
        }
        // The default bounds are those of int, so the cast below cannot lose digits.
        if (number < low || number > high) {
            refuse(keyword, value, "out of range");
            return false;
        }
        field = static_cast<int>(number);
        return true;
    }

    void readText(const char* keyword, char* field, int capacity)
    {
        char value[TOKEN_BYTES];
        if (!nextValue(keyword, value))
            return;
        // The capacity includes the terminator, so a 16-byte field takes at most 15 characters. A
        // longer text is refused instead of being cut short by snprintf.
        if (static_cast<int>(strlen(value)) >= capacity) {
            refuse(keyword, value, "too long");
            return;
        }
        snprintf(field, static_cast<size_t>(capacity), "%s", value);
    }

    void readBool(const char* keyword, bool& field)
    {
        // The value goes through a local buffer, so a missing one leaves the field as it was
        // instead of turning it to false.
        char value[TOKEN_BYTES];
        if (nextValue(keyword, value))
            field = isTrue(value);
    }

    // Value chosen from names compared without case; other values leave the field.
    void readChoice(const char* keyword, int& field, const char* const* names, const int* values, int count)
    {
        char value[TOKEN_BYTES];
        if (!nextValue(keyword, value))
            return;
        // names and values are parallel arrays of count entries. A text that matches none is not a
        // refusal: no line is logged and the result of run is unaffected.
        for (int i = 0; i < count; ++i) {
            if (strcasecmp(value, names[i]) == 0) {
                field = values[i];
                return;
            }
        }
    }

    void readProtocol(const char* keyword, int& field)
    {
        static const char* const names[] = {"TCP", "UDP"};
        // These are the protocol numbers the transports use, and checkValues compares nwProtocol
        // with 1 to apply the datagram limit.
        static const int values[] = {0, 1};
        readChoice(keyword, field, names, values, 2);
    }

    // The key must already be upper-cased, since the comparisons are exact. An unknown key
    // consumes nothing, so whatever follows it is tried as a keyword next.
    void apply(const char* key)
    {
        char value[TOKEN_BYTES];
        if (!strcmp(key, "APPNAME"))
            readText(key, cfg.appName, sizeof(cfg.appName));
        else if (!strcmp(key, "FSIP"))
            readText(key, cfg.fsIP, sizeof(cfg.fsIP));
        else if (!strcmp(key, "FSPORT"))
            readInt(key, cfg.fsPort);
        else if (!strcmp(key, "BRIDGEON"))
            readBool(key, cfg.bridgeOn);
        else if (!strcmp(key, "BRIDGEIP"))
            readText(key, cfg.bridgeIP, sizeof(cfg.bridgeIP));
        else if (!strcmp(key, "BRIDGEPORT"))
            readInt(key, cfg.bridgePort);
        else if (!strcmp(key, "MASTERIP"))
            readText(key, cfg.masterIP, sizeof(cfg.masterIP));
        else if (!strcmp(key, "NWID"))
            readInt(key, cfg.nwID);
        else if (!strcmp(key, "MSGPORT"))
            readInt(key, cfg.msgPort);
        else if (!strcmp(key, "SYNCPORT"))
            readInt(key, cfg.syncPort);
        else if (!strcmp(key, "NODENUM"))
            readInt(key, cfg.nodeNum);
        else if (!strcmp(key, "APPID"))
            readInt(key, cfg.appID);
        else if (!strcmp(key, "LAUNCHERID"))
            readText(key, cfg.launcherID, sizeof(cfg.launcherID));
        else if (!strcmp(key, "PIXELBLOCKSIZE")) {
            // This keyword takes two values, width then height. The height is read even when the
            // width is refused; otherwise it would be taken for the next keyword. The minimum of 4
            // is the one checkValues demands.
            readInt(key, cfg.blockWidth, 4);
            readInt(key, cfg.blockHeight, 4);
        } else if (!strcmp(key, "BLOCKTHRESHOLD"))
            readInt(key, cfg.blockThreshold);
        else if (!strcmp(key, "WINX"))
            readInt(key, cfg.winX);
        else if (!strcmp(key, "WINY"))
            readInt(key, cfg.winY);
        else if (!strcmp(key, "WINWIDTH"))
            readInt(key, cfg.winWidth);
        else if (!strcmp(key, "WINHEIGHT"))
            readInt(key, cfg.winHeight);
        else if (!strcmp(key, "NWPROTOCOL"))
            readProtocol(key, cfg.nwProtocol);
        else if (!strcmp(key, "ASYNCUPDATE"))
            readBool(key, cfg.asyncUpdate);
        else if (!strcmp(key, "SYNCMODE"))
            readInt(key, cfg.syncMode);
        else if (!strcmp(key, "STREAMIP"))
            readText(key, cfg.streamIP, sizeof(cfg.streamIP));
        else if (!strcmp(key, "FRAMERATE"))
            readInt(key, cfg.frameRate, 1);
        else if (!strcmp(key, "COMPRESSION")) {
            if (!nextValue(key, value))
                return;
            // The match is case-sensitive: "RLE" gives 1, while "rle" or any unknown name gives 0
            // without a refusal.
            if (!strcmp(value, "RLE"))
                cfg.compression = 1;
            else if (!strcmp(value, "LUV"))
                cfg.compression = 2;
            else if (!strcmp(value, "DXT"))
                cfg.compression = 3;
            else
                cfg.compression = 0;
        } else if (!strcmp(key, "STREAMTYPE")) {
            if (!nextValue(key, value))
                return;
            // Any text other than the exact hard-sync name selects VORA_BLOCK_NO_SYNC.
            cfg.streamType = !strcmp(value, "VORA_BLOCK_HARD_SYNC") ? VORA_BLOCK_HARD_SYNC : VORA_BLOCK_NO_SYNC;
        } else if (!strcmp(key, "GROUPSIZE")) {
            if (!nextValue(key, value))
                return;
            long number = getnumber(value);
            // The range check has to come before the cast to int. Whether the group can hold a
            // block is not tested here, because PIXELBLOCKSIZE may come later in the file; init
            // checks that once everything is read.
            if (number < 1 || number > INT_MAX) {
                refuse(key, value, "not a size");
                return;
            }
            cfg.groupSize = static_cast<int>(number);
        } else if (!strcmp(key, "AUTOBLOCKSIZE"))
            readBool(key, cfg.autoBlockSize);
        else if (!strcmp(key, "MAXBANDWIDTH"))
            readInt(key, cfg.maxBandWidth, 1);
        else if (!strcmp(key, "MAXCHECKINTERVAL"))
            readInt(key, cfg.maxCheckInterval);
        else if (!strcmp(key, "FLOWWINDOW"))
            readInt(key, cfg.flowWindow);
        else if (!strcmp(key, "AUDIOON") || !strcmp(key, "AUDIO"))
            readBool(key, cfg.audioOn);
        else if (!strcmp(key, "AUDIOKEYFRAME"))
            readInt(key, cfg.audioKeyFrame);
        else if (!strcmp(key, "AUDIOTYPE")) {
            static const char* const names[] = {"capture", "fwcapture", "play", "read", "appData"};
            // Each number belongs to the name at the same position above, so "fwcapture" gives 32
            // and "read" gives 4; keep both lists in step when adding a type.
            static const int values[] = {1, 32, 2, 4, 16};
            readChoice(key, cfg.audioType, names, values, 5);
        } else if (!strcmp(key, "AUDIOFILE"))
            readText(key, cfg.audioFileName, sizeof(cfg.audioFileName));
        else if (!strcmp(key, "AUDIOPORT"))
            readInt(key, cfg.audioPort);
        else if (!strcmp(key, "DEVICENUM"))
            readInt(key, cfg.deviceNum);
        else if (!strcmp(key, "SAMPLINGRATE")) {
            // readInt writes through an int reference, so the rate is read into a local and
            // assigned only once it has been accepted.
            int rate = 0;
            if (readInt(key, rate))
                cfg.samplingRate = rate;
        } else if (!strcmp(key, "SAMPLEFORMAT")) {
            static const char* const names[] = {"float32", "int16", "int8", "uint8"};
            // The codes follow the order of the names, so "float32" is 0 and "uint8" is 3.
            static const int values[] = {0, 1, 2, 3};
            readChoice(key, cfg.sampleFmt, names, values, 4);
        } else if (!strcmp(key, "CHANNELS"))
            readInt(key, cfg.channels);
        else if (!strcmp(key, "FRAMEPERBUFFER"))
            readInt(key, cfg.framesPerBuffer);
        else if (!strcmp(key, "SYNCTYPE")) {
            static const char* const names[] = {"none", "audiodriven", "graphicdriven"};
            static const int values[] = {0, 1, 2};
            readChoice(key, cfg.syncType, names, values, 3);
        } else if (!strcmp(key, "AUDIONWPROTOCOL"))
            readProtocol(key, cfg.audioNwProtocol);
        else if (!strcmp(key, "RENDERBUFX"))
            readInt(key, cfg.renderBufX);
        else if (!strcmp(key, "RENDERBUFY"))
            readInt(key, cfg.renderBufY);
        else if (!strcmp(key, "SWEXP")) {
            int on = 0;
            // Only the number 1 has an effect; any other number leaves swexp as it was.
            if (readInt(key, on) && on == 1)
                cfg.swexp = true;
        }
    }

    // The read position is shared by run and nextValue, which is what pairs each keyword with the
    // values after it.
    FILE* file;
    teskConfig& cfg;
    // Once set it stays set, so one bad value anywhere in the file makes run return -1.
    bool refused = false;
};

}  // namespace

int teskConfig::setAppName(const char* name)
{
    // A null or over-long name is turned down before the copy, so appName keeps its previous text.
    if (name == nullptr || strlen(name) > static_cast<size_t>(VORA_NAME_LEN)) {
        fprintf(stderr, "teskConfig::setAppName : the length of application name exceed VORA_NAME_LEN\n");
        return -1;
    }
    snprintf(appName, sizeof(appName), "%s", name);
    return 0;
}

// A result of -1 does not mean that nothing changed: when the file was found and read, the
// settings that were accepted stay applied. When no file could be opened, no field is touched.
int teskConfig::init(const char* fileName)
{
    vora::initUtil();
    // A missing variable is only logged; the search for the file still goes on.
    if (getenv("VORA_DIRECTORY") == nullptr) {
        vora::printLog("teskConfig: cannot find the environment variable VORA_DIRECTORY");
        vora::printLog("teskConfig:      using current and home directories as default");
    }
    if (fileName == nullptr || fileName[0] == '\0') {
        vora::printLog("teskConfig: cannot find the file [%s]", fileName ? fileName : "");
        return -1;
    }
    // The conf directory is searched first, so a file there hides one of the same name in the
    // applications directory.
    std::string path = data_path("/applications/conf").get_file(fileName);
    if (path.empty())
        path = data_path("/applications").get_file(fileName);
    if (path.empty()) {
        vora::printLog("teskConfig: cannot find the file [%s]", fileName);
        return -1;
    }
    vora::printLog("teskConfig: using [%s] configuration file", path.c_str());
    // The "e" opens the file close-on-exec, so a program started meanwhile by another thread does
    // not inherit the descriptor.
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        vora::printLog("teskConfig: fail to open tesk config file [%s]\n", path.c_str());
        return -1;
    }
    // The copy has to be taken before the reader runs, because the reader overwrites the fields in
    // place. It holds only the streamerConfig part, which is where the four restored fields live.
    streamerConfig before = *this;
    int result = settingsReader(file, *this).run();
    fclose(file);
    // Values that only make sense together (a group against its blocks and protocol):
    // when they do not fit, the stream keeps its previous shape.
    if (checkValues() != 0) {
        // The four go back together, since restoring one alone could pair an old group size with
        // new blocks. If UDP is chosen with a group above 65507 bytes on the wire, the block size
        // is also restored, even if it was valid by itself.
        blockWidth = before.blockWidth;
        blockHeight = before.blockHeight;
        groupSize = before.groupSize;
        nwProtocol = before.nwProtocol;
        result = -1;
    }
    return result;
}
