// Work that a receiving process's worker threads hand to its main thread: a typed event with
// a short text and an object pointer, and the sync event that carries a release of any length.
#ifndef VORA_EVENT_H
#define VORA_EVENT_H

#include <memory>

// Event types; the handling belongs to the display node and the bridge.
const int EVENT_MESSAGE = 100;            // param: the received voraMessage
const int EVENT_STREAM_CONNECTION = 101;  // text: sender index and registration; param: transport
const int EVENT_FRAME_READY = 102;        // text: instance id
const int EVENT_REFRESH = 103;
const int EVENT_SYNC = 104;               // a voraSyncEvent carrying the release
const int EVENT_STREAMS_CONNECTED = 105;  // text: instance id
const int EVENT_AUDIO_CONNECTION = 106;   // text: registration; param: transport
const int EVENT_SLAVE_PERF = 200;
const int EVENT_MASTER_PERF = 201;
const int EVENT_APP_STREAM_END = 202;  // text: "%d %d" wall client index, window id
const int EVENT_BRIDGE_SHUTDOWN = 203;

// Bytes of an event's text, its terminator included.
const int VORA_EVENT_MSG_SIZE = 1284;

// The poster creates an event with new; whoever takes it from the queue deletes it.
class voraEvent
{
  public:
    // Copies text (null gives an empty text; a longer one is cut at 1283 characters).
    voraEvent(int type, const char* text, void* param);
    // Virtual so that a sync event deleted through this type frees its buffer.
    virtual ~voraEvent() = default;
    voraEvent(const voraEvent&) = delete;
    voraEvent& operator=(const voraEvent&) = delete;

    int eventType;
    char eventMsg[VORA_EVENT_MSG_SIZE];
    void* param;  // travels with the event, not owned by it
    int length = 0;
};

// A sync release in a buffer of its own, so that its size never depends on eventMsg.
class voraSyncEvent : public voraEvent
{
  public:
    // A buffer of length bytes (none when length is not positive); param is not owned.
    voraSyncEvent(int type, int length, void* param);

    // Copies text and its terminator into data and makes length the text's length; -1 when
    // data or text is null, the text is empty, or it is longer than the buffer.
    int setMsg(const char* text);
    // Copies bytes raw binary bytes into data and makes length bytes; -1 when bytes is not
    // positive or more than the buffer holds.
    int setData(const void* source, int bytes);
    // Bytes data holds.
    int capacity() const { return dataSize; }

    char* data = nullptr;

  private:
    std::unique_ptr<char[]> storage;
    int dataSize = 0;
};

#endif
