// A capture card for tests, loaded by glimster in place of the card library: scripted
// devices and display modes, UYVY frames with the frame index in their first bytes, audio
// ramps at 48 kHz, frames without signal, late frames and failing time stamps, and a log of
// every call with the balance of references written when the process ends.
//
// Settings: VORA_FAKE_CARD names a script (lines below; defaults without one), and
// VORA_FAKE_CARD_LOG the call log.
//   device CONNECTION_BITS DETECTION NAME...      one device (the first line replaces the default)
//   mode WIDTH HEIGHT DURATION SCALE FLAGS NAME... one display mode of every device
//   frames N          frames delivered after StartStreams (0: until StopStreams)
//   rowpad BYTES      extra bytes at the end of every row
//   nosignal I...     frames flagged as without input signal
//   late I...         frames delivered one and a half frame times late
//   notimestamp I...  frames whose hardware time stamp fails
//   unsupported I...  modes that DoesSupportVideoMode refuses
//   audio 0|1         audio packets with the frames (default 1)
//   realtime 0|1      frames paced at the mode's rate (default 1)
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "captureCard.h"

namespace
{
// One frame lasts duration / scale seconds: 1000 over 25000 gives 0.04 s, or 25 frames a second. A
// mode has no id of its own; its position in cardScript::modes serves as the id.
struct modeScript {
    long width;
    long height;
    cardTimeValue duration;
    cardTimeScale scale;
    uint32_t flags;
    std::string name;
};

// connections is a bit mask, so one device can offer several inputs, and detection is the answer
// given for the input format detection flag.
struct deviceScript {
    int connections;
    bool detection;
    std::string name;
};

// The initial values are the whole set-up when no script is named, and a script changes only what
// its lines mention.
struct cardScript {
    std::vector<deviceScript> devices{{CARD_CONNECTION_SDI | CARD_CONNECTION_HDMI, true, "Fake Capture Card"}};
    std::vector<modeScript> modes{{720, 576, 1000, 25000, 0, "PAL"},
                                  {1280, 720, 1000, 50000, CARD_DISPLAY_MODE_SUPPORTS_3D, "HD 720p 50"},
                                  {320, 240, 1000, 25000, 0, "Test 320x240"}};
    long frames = 0;
    long rowPad = 0;
    // The first three sets hold frame indices counted from 0 at each StartStreams; unsupported
    // holds positions in modes.
    std::set<long> noSignal, late, noTimestamp, unsupported;
    bool audio = true;
    bool realtime = true;
};

// The call log and the count of live objects, shared by every object of the library.
class cardLog
{
  public:
    // Runs when the library's static objects are destroyed. The number written counts objects, not
    // single references: an object still held three times adds one, and 0 means that everything
    // created was also released for the last time.
    ~cardLog()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (out)
            fprintf(out, "references outstanding %d\n", live.load());
        if (out)
            fclose(out);
        out = nullptr;
    }
    // The format attribute counts the implicit this as argument 1, hence 2 and 3. The lock covers
    // the whole line, so lines from the capture thread and the program do not mix.
    void write(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The file is opened at the first call only. opened is set before the attempt, so without
        // a path, or after a failed open, later calls return quietly instead of trying again.
        if (!opened) {
            opened = true;
            const char* path = getenv("VORA_FAKE_CARD_LOG");
            if (path && *path)
                out = fopen(path, "we");
        }
        if (!out)
            return;
        va_list args;
        va_start(args, format);
        vfprintf(out, format, args);
        va_end(args);
        fputc('\n', out);
        // Flushed after each line so that the log is complete up to the last call even if the
        // process is killed.
        fflush(out);
    }
    // Raised and lowered by the constructor and destructor of counted. It is atomic because
    // objects are created and destroyed on the capture thread as well as on the program's threads.
    std::atomic<int> live{0};

  private:
    // Guards out (the capture thread and the program's threads log at once).
    std::mutex mutex;
    FILE* out = nullptr;
    bool opened = false;
};

cardLog callLog;

// Reads up to the end of the line or the first word that is not a number; whatever follows that
// word is ignored. Repeated numbers collapse in the set.
void readNumbers(std::istringstream& in, std::set<long>& into)
{
    long value;
    while (in >> value)
        into.insert(value);
}

// Used after the numbers of a line have been read, so names may contain blanks. Leading blanks go,
// trailing ones stay; if a number before it failed to parse, the stream is in a failed state and
// the name comes out empty.
std::string restOfLine(std::istringstream& in)
{
    std::string rest;
    std::getline(in, rest);
    size_t start = rest.find_first_not_of(" \t");
    return start == std::string::npos ? "" : rest.substr(start);
}

// A file that cannot be opened yields no lines and so gives the defaults, just like a missing
// setting. Unknown keywords are skipped without a message.
cardScript loadScript()
{
    cardScript script;
    const char* path = getenv("VORA_FAKE_CARD");
    if (!path || !*path)
        return script;
    std::ifstream file(path);
    std::string line;
    // Tell whether the built-in lists have been replaced yet: the first device or mode line clears
    // its list, later ones append. Without them, a second line would throw away the first.
    bool ownDevices = false, ownModes = false;
    while (std::getline(file, line)) {
        std::istringstream in(line);
        std::string key;
        if (!(in >> key) || key[0] == '#')
            continue;
        if (key == "device") {
            deviceScript device{0, false, ""};
            int detection = 0;
            in >> device.connections >> detection;
            device.detection = detection != 0;
            device.name = restOfLine(in);
            if (!ownDevices)
                script.devices.clear();
            ownDevices = true;
            script.devices.push_back(device);
        } else if (key == "mode") {
            modeScript mode{0, 0, 0, 0, 0, ""};
            in >> mode.width >> mode.height >> mode.duration >> mode.scale >> mode.flags;
            mode.name = restOfLine(in);
            if (!ownModes)
                script.modes.clear();
            ownModes = true;
            script.modes.push_back(mode);
        } else if (key == "frames") {
            in >> script.frames;
        } else if (key == "rowpad") {
            in >> script.rowPad;
        } else if (key == "nosignal") {
            readNumbers(in, script.noSignal);
        } else if (key == "late") {
            readNumbers(in, script.late);
        } else if (key == "notimestamp") {
            readNumbers(in, script.noTimestamp);
        } else if (key == "unsupported") {
            readNumbers(in, script.unsupported);
        } else if (key == "audio") {
            // The keyword without a value leaves this at 1, so "audio" alone means on.
            int on = 1;
            in >> on;
            script.audio = on != 0;
        } else if (key == "realtime") {
            int on = 1;
            in >> on;
            script.realtime = on != 0;
        }
    }
    return script;
}

// The script is read once, at the first call, so the environment must be set before then.
// Initialisation of a local static is thread-safe and the object is const to its callers, which
// lets the capture thread read it without a lock.
const cardScript& script()
{
    static cardScript loaded = loadScript();
    return loaded;
}

// Reference counting shared by every fake object.
template <class Interface> class counted : public Interface
{
  public:
    // kind is kept as a bare pointer and must outlive the object; the derived classes pass string
    // literals.
    explicit counted(const char* kind) : kindName(kind) { callLog.live++; }
    cardResult QueryInterface(cardInterfaceId, void** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return (uint32_t)++refs; }
    // The new count is held in a local because the members are gone after the delete. The log line
    // comes first for the same reason: it needs kindName.
    uint32_t Release() override
    {
        int left = --refs;
        if (left == 0) {
            callLog.write("Release %s (last)", kindName);
            delete this;
        }
        return (uint32_t)(left < 0 ? 0 : left);
    }

  protected:
    // Protected, so nothing outside can delete an object through a counted pointer; the normal end
    // is the last Release.
    ~counted() override { callLog.live--; }
    // Starts at 1: whoever creates an object owns that reference and must release it, without an
    // AddRef of its own.
    std::atomic<int> refs{1};
    const char* kindName;
};

// Holds a copy of its script entry. Its id is the position in the script, the same number that
// EnableVideoInput and DoesSupportVideoMode take.
class fakeMode : public counted<IDeckLinkDisplayMode>
{
  public:
    fakeMode(int index, const modeScript& mode) : counted("display mode"), index(index), mode(mode) {}
    cardResult GetName(char* buffer, size_t size) override
    {
        if (!buffer || size == 0)
            return CARD_FAIL;
        snprintf(buffer, size, "%s", mode.name.c_str());
        return CARD_OK;
    }
    cardDisplayModeId GetDisplayMode() override { return (cardDisplayModeId)index; }
    long GetWidth() override { return mode.width; }
    long GetHeight() override { return mode.height; }
    cardResult GetFrameRate(cardTimeValue* duration, cardTimeScale* scale) override
    {
        if (duration)
            *duration = mode.duration;
        if (scale)
            *scale = mode.scale;
        return CARD_OK;
    }
    uint32_t GetFlags() override { return mode.flags; }

  private:
    int index;
    modeScript mode;
};

class fakeModeIterator : public counted<IDeckLinkDisplayModeIterator>
{
  public:
    fakeModeIterator() : counted("display mode iterator") {}
    // Hands out modes in script order, each a new object whose one reference passes to the caller.
    // At the end the result is CARD_FALSE with a null pointer, which differs from the CARD_FAIL
    // given for a null out.
    cardResult Next(IDeckLinkDisplayMode** out) override
    {
        if (!out)
            return CARD_FAIL;
        *out = nullptr;
        if (next >= script().modes.size())
            return CARD_FALSE;
        *out = new fakeMode((int)next, script().modes[next]);
        next++;
        return CARD_OK;
    }

  private:
    size_t next = 0;
};

class fakeFrame : public counted<IDeckLinkVideoInputFrame>
{
  public:
    // UYVY takes two bytes a pixel, so 720 pixels with a row pad of 16 give rows of 1456 bytes.
    // The pad bytes stay 0, which exposes a reader that assumes width * 2 instead of asking
    // GetRowBytes.
    fakeFrame(const modeScript& mode, long rowPad) : counted("video frame"), mode(mode)
    {
        rowBytes = mode.width * 2 + rowPad;
        pixels.assign((size_t)rowBytes * (size_t)mode.height, 0);
        // Light grey on the left half, dark grey on the right (UYVY, neutral colour).
        for (long y = 0; y < mode.height; y++)
            for (long x = 0; x + 1 < mode.width; x += 2) {
                unsigned char luma = x < mode.width / 2 ? 180 : 60;
                // Four bytes describe two pixels as U, Y, V, Y, which is why x advances by 2. With
                // an odd width the last column stays 0.
                unsigned char* p = &pixels[(size_t)y * rowBytes + (size_t)x * 2];
                p[0] = 128;
                p[1] = luma;
                p[2] = 128;
                p[3] = luma;
            }
    }
    // Turns the same object into the next frame. Only the first four bytes of the picture change,
    // so the grey pattern is drawn just once, in the constructor. The index is stored in the
    // machine's byte order: on a little-endian machine frame 258 begins with 2, 1, 0, 0.
    void prepare(long frameIndex, bool noSignal, bool timestampFails)
    {
        index = frameIndex;
        flags = noSignal ? CARD_FRAME_HAS_NO_INPUT_SOURCE : 0;
        failTimestamp = timestampFails;
        uint32_t value = (uint32_t)frameIndex;
        memcpy(pixels.data(), &value, sizeof(value));
    }
    long GetWidth() override { return mode.width; }
    long GetHeight() override { return mode.height; }
    long GetRowBytes() override { return rowBytes; }
    uint32_t GetFlags() override { return flags; }
    cardResult GetBytes(void** buffer) override
    {
        if (!buffer)
            return CARD_FAIL;
        *buffer = pixels.data();
        return CARD_OK;
    }
    cardResult GetStreamTime(cardTimeValue* time, cardTimeValue* duration, cardTimeScale scale) override
    {
        return timeIn(scale, time, duration);
    }
    cardResult GetHardwareReferenceTimestamp(cardTimeScale scale, cardTimeValue* time, cardTimeValue* duration) override
    {
        if (failTimestamp)
            return CARD_FAIL;
        return timeIn(scale, time, duration);
    }

  private:
    // Time is derived from the frame index, not from a clock, so a frame delivered late still
    // carries its regular stamp. For 1000/25000 and a requested scale of 1000000, a frame lasts
    // 1000 * 1000000 / 25000 = 40000 and frame 3 starts at 120000. The multiplication comes first
    // because dividing integers first would lose the fraction.
    cardResult timeIn(cardTimeScale scale, cardTimeValue* time, cardTimeValue* duration)
    {
        if (scale <= 0 || mode.scale <= 0)
            return CARD_FAIL;
        cardTimeValue frameDuration = mode.duration * scale / mode.scale;
        if (time)
            *time = index * frameDuration;
        if (duration)
            *duration = frameDuration;
        return CARD_OK;
    }
    modeScript mode;
    long rowBytes = 0;
    std::vector<unsigned char> pixels;
    long index = 0;
    uint32_t flags = 0;
    bool failTimestamp = false;
};

class fakeAudio : public counted<IDeckLinkAudioInputPacket>
{
  public:
    fakeAudio(uint32_t depth, uint32_t channels) : counted("audio packet"), depth(depth), channels(channels) {}
    // The next count sample frames of the ramp: sample s of channel c is s * 256 + c (32
    // bits) or s + c * 1000 (16 bits), counted from the first frame of the capture.
    void prepare(long count)
    {
        frames = count;
        bytes.resize((size_t)count * channels * (depth / 8));
        for (long i = 0; i < count; i++, sample++)
            for (uint32_t c = 0; c < channels; c++) {
                // Samples are interleaved by channel: with 2 channels of 16 bits, sample frame 2
                // of channel 1 lies at (2 * 2 + 1) * 2 = byte 10.
                size_t at = ((size_t)i * channels + c) * (depth / 8);
                if (depth == 32) {
                    // The low byte names the channel and the rest the sample, so swapped channels
                    // and lost samples both show up. The value wraps once sample reaches 8388608,
                    // about 175 seconds at 48 kHz.
                    int32_t v = (int32_t)(sample * 256 + c);
                    memcpy(&bytes[at], &v, 4);
                } else {
                    int16_t v = (int16_t)(sample + c * 1000);
                    memcpy(&bytes[at], &v, 2);
                }
            }
    }
    long GetSampleFrameCount() override { return frames; }
    cardResult GetBytes(void** buffer) override
    {
        if (!buffer)
            return CARD_FAIL;
        *buffer = bytes.data();
        return CARD_OK;
    }

  private:
    uint32_t depth;
    uint32_t channels;
    long frames = 0;
    // Runs on from packet to packet, so the ramp has no break at packet borders. A new capture
    // starts at 0 because deliver creates a new packet object.
    int64_t sample = 0;
    std::vector<unsigned char> bytes;
};

// The program's calls only store settings; StartStreams launches a thread running deliver, which
// calls the callback. The order needed is EnableVideoInput, then StartStreams, and StopStreams
// before another start.
class fakeInput : public counted<IDeckLinkInput>
{
  public:
    fakeInput() : counted("input") {}
    ~fakeInput() override
    {
        // The thread has to end before the callback is released, since deliver may be calling it.
        // Destroying a std::thread that is still joinable would also terminate the process.
        stopThread();
        if (callback)
            callback->Release();
    }
    cardResult SetCallback(IDeckLinkInputCallback* newCallback) override
    {
        callLog.write("SetCallback");
        // The new callback is referenced before the old one is released, so setting the same
        // object again cannot drop its count to zero in between. Null simply removes the callback.
        if (newCallback)
            newCallback->AddRef();
        if (callback)
            callback->Release();
        callback = newCallback;
        return CARD_OK;
    }
    cardResult GetDisplayModeIterator(IDeckLinkDisplayModeIterator** out) override
    {
        callLog.write("GetDisplayModeIterator");
        if (!out)
            return CARD_FAIL;
        *out = new fakeModeIterator();
        return CARD_OK;
    }
    // The verdict is in supported; the result is CARD_OK for a refused or unknown mode too. Format
    // and flags are logged but do not affect the answer.
    cardResult DoesSupportVideoMode(cardDisplayModeId mode, cardPixelFormat format, uint32_t flags,
                                    bool* supported) override
    {
        callLog.write("DoesSupportVideoMode %u %d %u", mode, (int)format, flags);
        if (!supported)
            return CARD_FAIL;
        *supported = mode < script().modes.size() && !script().unsupported.count((long)mode);
        return CARD_OK;
    }
    cardResult EnableVideoInput(cardDisplayModeId mode, cardPixelFormat format, uint32_t flags) override
    {
        callLog.write("EnableVideoInput %u %d %u", mode, (int)format, flags);
        if (mode >= script().modes.size())
            return CARD_FAIL;
        videoMode = (int)mode;
        return CARD_OK;
    }
    // Only 48000 is accepted because deliver works out packet sizes from that rate. Zero channels
    // are refused since audioChannels == 0 is how the class marks audio as switched off.
    cardResult EnableAudioInput(uint32_t rate, uint32_t depth, uint32_t channels) override
    {
        callLog.write("EnableAudioInput %u %u %u", rate, depth, channels);
        if (rate != 48000 || (depth != 16 && depth != 32) || channels == 0)
            return CARD_FAIL;
        audioDepth = depth;
        audioChannels = channels;
        return CARD_OK;
    }
    // Fails without an enabled video mode or while a capture runs. running stays true after the
    // last scripted frame, until StopStreams has joined the thread, so worker is never assigned
    // while joinable.
    cardResult StartStreams() override
    {
        callLog.write("StartStreams");
        if (videoMode < 0 || running)
            return CARD_FAIL;
        running = true;
        // Left set by the previous stop; without the reset the new thread would end at its first
        // wait.
        stop = false;
        worker = std::thread([this] { deliver(); });
        return CARD_OK;
    }
    cardResult StopStreams() override
    {
        callLog.write("StopStreams");
        stopThread();
        return CARD_OK;
    }
    cardResult DisableVideoInput() override
    {
        callLog.write("DisableVideoInput");
        videoMode = -1;
        return CARD_OK;
    }
    cardResult DisableAudioInput() override
    {
        callLog.write("DisableAudioInput");
        audioChannels = 0;
        return CARD_OK;
    }

  private:
    // Can be called repeatedly, or with no capture started. The join means that no callback is in
    // progress or still to come afterwards. It must not run on the capture thread, for instance
    // from within the callback, because a thread cannot join itself.
    void stopThread()
    {
        {
            // Setting stop under the mutex keeps the wake-up from falling between the waiter's
            // test and its sleep. The lock ends before the join, as the thread needs the mutex to
            // leave its wait.
            std::lock_guard<std::mutex> lock(stopMutex);
            stop = true;
        }
        stopCondition.notify_all();
        if (worker.joinable())
            worker.join();
        running = false;
    }
    // Sleeps until at, or until a stop; false on a stop.
    bool waitUntil(std::chrono::steady_clock::time_point at)
    {
        std::unique_lock<std::mutex> lock(stopMutex);
        // wait_until returns the predicate's value, so a plain time-out gives false and the
        // function true. A time already past still tests stop, which lets unpaced captures end as
        // well.
        return !stopCondition.wait_until(lock, at, [this] { return stop; });
    }
    void deliver()
    {
        const modeScript mode = script().modes[(size_t)videoMode];
        // One frame and one packet object serve the whole capture and are rewritten by prepare. A
        // receiver that keeps a reference keeps the object alive, but sees its contents change
        // with the next frame.
        fakeFrame* frame = new fakeFrame(mode, script().rowPad);
        fakeAudio* packet = audioChannels ? new fakeAudio(audioDepth, audioChannels) : nullptr;
        // The fallback of 0.04 s avoids a division by zero for a mode whose scale is missing or 0.
        double frameSeconds = mode.scale > 0 ? (double)mode.duration / (double)mode.scale : 0.04;
        auto start = std::chrono::steady_clock::now();
        double audioDue = 0;
        long delivered = 0;
        for (long i = 0; script().frames == 0 || i < script().frames; i++) {
            // Each due time is counted from start, so delays do not add up. At 40 ms a frame, a
            // late frame 5 comes at 6.5 * 40 = 260 ms; frame 6, due at 240 ms, follows at once,
            // and frame 7 is back on time at 280 ms.
            auto due =
                start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(
                            frameSeconds * ((double)i + (script().late.count(i) ? 1.5 : 0))));
            // Unpaced frames are due immediately, which also cancels the delay of late frames.
            if (!script().realtime)
                due = std::chrono::steady_clock::now();
            if (!waitUntil(due))
                break;
            frame->prepare(i, script().noSignal.count(i) > 0, script().noTimestamp.count(i) > 0);
            IDeckLinkAudioInputPacket* audio = nullptr;
            if (packet && script().audio) {
                // The fraction of a sample left over is carried to the next frame, so audio keeps
                // step with video. At 1001/30000 a frame is worth 1601.6 samples, and the first
                // packets hold 1601, 1602 and 1601.
                audioDue += 48000.0 * frameSeconds;
                long count = (long)std::floor(audioDue);
                audioDue -= (double)count;
                packet->prepare(count);
                audio = packet;
            }
            // Runs on this thread, so a slow callback delays the following frames; none is
            // dropped.
            if (callback)
                callback->VideoInputFrameArrived(frame, audio);
            delivered++;
        }
        callLog.write("delivered %ld frames", delivered);
        // Gives up only the thread's own reference; a receiver that added one can keep the object
        // beyond the capture.
        frame->Release();
        if (packet)
            packet->Release();
        // After the last scripted frame nothing more arrives until StopStreams.
        std::unique_lock<std::mutex> lock(stopMutex);
        stopCondition.wait(lock, [this] { return stop; });
    }

    IDeckLinkInputCallback* callback = nullptr;
    // Position of the enabled mode in the script, -1 when video input is off.
    int videoMode = -1;
    uint32_t audioDepth = 32;
    uint32_t audioChannels = 0;
    // Touched only by StartStreams and stopThread, not by the capture thread, so it says nothing
    // about whether frames are still arriving.
    bool running = false;
    std::thread worker;
    // Guards stop (the program's thread asks the capture thread to end).
    std::mutex stopMutex;
    std::condition_variable stopCondition;
    bool stop = false;
};

// Answers exactly one flag and one integer from its copy of the device's script line; any other
// id, or a null value, gives CARD_FAIL.
class fakeAttributes : public counted<IDeckLinkAttributes>
{
  public:
    explicit fakeAttributes(const deviceScript& device) : counted("attributes"), device(device) {}
    cardResult GetFlag(cardAttributeId id, bool* value) override
    {
        callLog.write("GetFlag %d", (int)id);
        if (id != CARD_ATTR_INPUT_FORMAT_DETECTION || !value)
            return CARD_FAIL;
        *value = device.detection;
        return CARD_OK;
    }
    cardResult GetInt(cardAttributeId id, int64_t* value) override
    {
        callLog.write("GetInt %d", (int)id);
        if (id != CARD_ATTR_VIDEO_INPUT_CONNECTIONS || !value)
            return CARD_FAIL;
        *value = device.connections;
        return CARD_OK;
    }

  private:
    deviceScript device;
};

class fakeConfiguration : public counted<IDeckLinkConfiguration>
{
  public:
    // The lowest connection bit the device has becomes the initial choice: a mask of 6 selects 2.
    // With none of the bits 1 to 32 present it stays 0.
    explicit fakeConfiguration(const deviceScript& device) : counted("configuration"), device(device)
    {
        for (int bit = 1; bit <= 32; bit <<= 1)
            if (device.connections & bit) {
                connection = bit;
                break;
            }
    }
    // value & (value - 1) is non-zero when more than one bit is set. For a device with mask 3, the
    // value 2 is accepted, 3 is refused as two bits and 4 as a connection the device lacks. A
    // refused value leaves the earlier choice in place.
    cardResult SetInt(cardConfigurationId id, int64_t value) override
    {
        callLog.write("SetInt %d %lld", (int)id, (long long)value);
        if (id != CARD_CFG_VIDEO_INPUT_CONNECTION)
            return CARD_FAIL;
        // One supported connection bit, nothing else.
        if (value <= 0 || (value & (value - 1)) || !(value & device.connections))
            return CARD_FAIL;
        connection = value;
        return CARD_OK;
    }
    cardResult GetInt(cardConfigurationId id, int64_t* value) override
    {
        callLog.write("GetInt %d", (int)id);
        if (id != CARD_CFG_VIDEO_INPUT_CONNECTION || !value)
            return CARD_FAIL;
        *value = connection;
        return CARD_OK;
    }
    // The flicker removal flag is accepted and logged but not stored, so it has no effect on the
    // frames.
    cardResult SetFlag(cardConfigurationId id, bool value) override
    {
        callLog.write("SetFlag %d %d", (int)id, value ? 1 : 0);
        return id == CARD_CFG_FIELD_FLICKER_REMOVAL ? CARD_OK : CARD_FAIL;
    }

  private:
    deviceScript device;
    int64_t connection = 0;
};

class fakeDevice : public counted<IDeckLink>
{
  public:
    explicit fakeDevice(const deviceScript& device) : counted("device"), device(device) {}
    ~fakeDevice() override
    {
        // Drops the device's own references only. A part the program still holds lives on, which
        // works because each part has its own copy of what it needs. The casts give the list a
        // single element type.
        for (cardUnknown* part : {(cardUnknown*)input, (cardUnknown*)attributes, (cardUnknown*)configuration})
            if (part)
                part->Release();
    }
    // Each part is created at the first request and then kept, so repeated requests return the
    // same object with its state. The device keeps the creating reference, and the AddRef below
    // provides the caller's, which the caller must release.
    cardResult QueryInterface(cardInterfaceId iid, void** out) override
    {
        if (!out)
            return CARD_FAIL;
        *out = nullptr;
        cardUnknown* part = nullptr;
        if (iid == CARD_IID_INPUT)
            part = input ? input : (input = new fakeInput());
        else if (iid == CARD_IID_ATTRIBUTES)
            part = attributes ? attributes : (attributes = new fakeAttributes(device));
        else if (iid == CARD_IID_CONFIGURATION)
            part = configuration ? configuration : (configuration = new fakeConfiguration(device));
        callLog.write("QueryInterface %d", (int)iid);
        if (!part)
            return E_NOINTERFACE;
        part->AddRef();
        *out = part;
        return CARD_OK;
    }
    cardResult GetModelName(char* buffer, size_t size) override
    {
        if (!buffer || size == 0)
            return CARD_FAIL;
        snprintf(buffer, size, "%s", device.name.c_str());
        return CARD_OK;
    }

  private:
    deviceScript device;
    fakeInput* input = nullptr;
    fakeAttributes* attributes = nullptr;
    fakeConfiguration* configuration = nullptr;
};

class fakeIterator : public counted<IDeckLinkIterator>
{
  public:
    fakeIterator() : counted("device iterator") {}
    // Builds a new device object for each entry, so two iterators yield separate devices that
    // share no input or configuration state. The caller owns the reference; after the last entry
    // the result is CARD_FALSE.
    cardResult Next(IDeckLink** out) override
    {
        if (!out)
            return CARD_FAIL;
        *out = nullptr;
        if (next >= script().devices.size())
            return CARD_FALSE;
        callLog.write("Next device %zu", next);
        *out = new fakeDevice(script().devices[next]);
        next++;
        return CARD_OK;
    }

  private:
    size_t next = 0;
};
}  // namespace

// C linkage keeps the symbol name unmangled so that it can be looked up by name at run time, and
// default visibility exports it even if the library is built with hidden symbols. The caller
// receives the iterator's only reference.
extern "C" __attribute__((visibility("default"))) IDeckLinkIterator* voraCreateCardIterator()
{
    callLog.write("voraCreateCardIterator");
    return new fakeIterator();
}
