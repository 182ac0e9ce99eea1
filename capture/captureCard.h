// The capture card interface glimster programs against: the device iterator, devices, their
// attributes, input and configuration, display modes, video frames, audio packets and the
// input callback. The card library behind it is loaded at run time (captureCardLoader).
#ifndef VORA_CAPTURE_CARD_H
#define VORA_CAPTURE_CARD_H

#include <cstddef>
#include <cstdint>

// 0 is success for every call; other values are the library's failure codes.
typedef int32_t cardResult;
static const cardResult CARD_OK = 0;
static const cardResult CARD_FALSE = 1;  // "no more" from an iterator
static const cardResult CARD_FAIL = (cardResult)0x80004005u;
static const cardResult E_NOINTERFACE = (cardResult)0x80000004u;

enum cardInterfaceId : int {
    CARD_IID_INPUT = 1,
    CARD_IID_ATTRIBUTES = 2,
    CARD_IID_CONFIGURATION = 3,
    CARD_IID_INPUT_CALLBACK = 4
};

// Pixel formats of the input; 8-bit YUV 4:2:2 is the one the wall takes (UYVY).
enum cardPixelFormat : int { bmdFormat8BitYUV = 0, bmdFormat10BitYUV = 1, bmdFormat10BitRGB = 2 };

// Video-input-connection bits, as -i gives them.
enum cardVideoConnection : int {
    CARD_CONNECTION_SDI = 1,
    CARD_CONNECTION_HDMI = 2,
    CARD_CONNECTION_OPTICAL_SDI = 4,
    CARD_CONNECTION_COMPONENT = 8,
    CARD_CONNECTION_COMPOSITE = 16,
    CARD_CONNECTION_SVIDEO = 32
};

enum cardAttributeId : int { CARD_ATTR_INPUT_FORMAT_DETECTION = 1, CARD_ATTR_VIDEO_INPUT_CONNECTIONS = 2 };
enum cardConfigurationId : int { CARD_CFG_VIDEO_INPUT_CONNECTION = 1, CARD_CFG_FIELD_FLICKER_REMOVAL = 2 };

// Flags of EnableVideoInput and of a display mode.
static const uint32_t CARD_VIDEO_INPUT_DUAL_STREAM_3D = 1u << 0;
static const uint32_t CARD_DISPLAY_MODE_SUPPORTS_3D = 1u << 0;
// Flag of a video frame whose input has no signal.
static const uint32_t CARD_FRAME_HAS_NO_INPUT_SOURCE = 1u << 0;

typedef int64_t cardTimeValue;
typedef int64_t cardTimeScale;
typedef uint32_t cardDisplayModeId;

// Every object is reference counted: Release once for each object obtained.
class cardUnknown
{
  public:
    virtual cardResult QueryInterface(cardInterfaceId iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

  protected:
    virtual ~cardUnknown() = default;
};

class IDeckLinkDisplayMode : public cardUnknown
{
  public:
    virtual cardResult GetName(char* buffer, size_t size) = 0;
    virtual cardDisplayModeId GetDisplayMode() = 0;
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    virtual cardResult GetFrameRate(cardTimeValue* frameDuration, cardTimeScale* timeScale) = 0;
    virtual uint32_t GetFlags() = 0;
};

class IDeckLinkDisplayModeIterator : public cardUnknown
{
  public:
    // CARD_OK with a mode the caller releases; CARD_FALSE after the last one.
    virtual cardResult Next(IDeckLinkDisplayMode** mode) = 0;
};

class IDeckLinkVideoInputFrame : public cardUnknown
{
  public:
    virtual long GetWidth() = 0;
    virtual long GetHeight() = 0;
    virtual long GetRowBytes() = 0;
    virtual uint32_t GetFlags() = 0;
    virtual cardResult GetBytes(void** buffer) = 0;
    virtual cardResult GetStreamTime(cardTimeValue* frameTime, cardTimeValue* frameDuration,
                                     cardTimeScale timeScale) = 0;
    virtual cardResult GetHardwareReferenceTimestamp(cardTimeScale timeScale, cardTimeValue* frameTime,
                                                     cardTimeValue* frameDuration) = 0;
};

class IDeckLinkAudioInputPacket : public cardUnknown
{
  public:
    virtual long GetSampleFrameCount() = 0;
    virtual cardResult GetBytes(void** buffer) = 0;
};

// Implemented by the program; the library calls it on its capture thread, one call at a time.
class IDeckLinkInputCallback : public cardUnknown
{
  public:
    virtual cardResult VideoInputFormatChanged(uint32_t events, IDeckLinkDisplayMode* mode, uint32_t flags) = 0;
    virtual cardResult VideoInputFrameArrived(IDeckLinkVideoInputFrame* frame, IDeckLinkAudioInputPacket* audio) = 0;
};

class IDeckLinkInput : public cardUnknown
{
  public:
    virtual cardResult SetCallback(IDeckLinkInputCallback* callback) = 0;
    virtual cardResult GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;
    virtual cardResult DoesSupportVideoMode(cardDisplayModeId mode, cardPixelFormat format, uint32_t flags,
                                            bool* supported) = 0;
    virtual cardResult EnableVideoInput(cardDisplayModeId mode, cardPixelFormat format, uint32_t flags) = 0;
    virtual cardResult EnableAudioInput(uint32_t sampleRate, uint32_t sampleDepth, uint32_t channels) = 0;
    virtual cardResult StartStreams() = 0;
    // Returns once no callback runs any more.
    virtual cardResult StopStreams() = 0;
    virtual cardResult DisableVideoInput() = 0;
    virtual cardResult DisableAudioInput() = 0;
};

class IDeckLinkAttributes : public cardUnknown
{
  public:
    virtual cardResult GetFlag(cardAttributeId id, bool* value) = 0;
    virtual cardResult GetInt(cardAttributeId id, int64_t* value) = 0;
};

class IDeckLinkConfiguration : public cardUnknown
{
  public:
    virtual cardResult SetInt(cardConfigurationId id, int64_t value) = 0;
    virtual cardResult GetInt(cardConfigurationId id, int64_t* value) = 0;
    virtual cardResult SetFlag(cardConfigurationId id, bool value) = 0;
};

class IDeckLink : public cardUnknown
{
  public:
    virtual cardResult GetModelName(char* buffer, size_t size) = 0;
};

class IDeckLinkIterator : public cardUnknown
{
  public:
    // CARD_OK with a device the caller releases; CARD_FALSE after the last one.
    virtual cardResult Next(IDeckLink** device) = 0;
};

// The one entry point a card library exports (C linkage): a new device iterator, or null.
#define CARD_ITERATOR_FACTORY "voraCreateCardIterator"
typedef IDeckLinkIterator* (*cardIteratorFactory)();

#endif
