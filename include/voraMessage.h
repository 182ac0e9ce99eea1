// The control message of every connection: a 36-byte header of four 9-byte decimal slots
// (total length, destination, code, application code), then the payload.
#ifndef VORA_MESSAGE_H
#define VORA_MESSAGE_H

#include "voraMessageCodes.h"

#define VORA_MESSAGE_HEADER_SIZE 36
#define VORA_MESSAGE_SLOT_SIZE 9
// Eight decimal characters per slot.
#define VORA_MESSAGE_MAX_LENGTH 99999999
#define VORA_MESSAGE_MIN_VALUE (-9999999)

// The owner frees the buffer with destroy; the destructor frees nothing, so copies of a
// message share its buffer.
class voraMessage
{
  public:
    char* destSlot = nullptr;
    char* codeSlot = nullptr;
    char* appCodeSlot = nullptr;
    char* sizeSlot = nullptr;
    char* data = nullptr;    // payload, null when there is none
    char* buffer = nullptr;  // the whole message plus one zero byte
    int totalLength = 0;
    int clientID = 0;  // bridge control channel's client index; not sent

    // A zeroed message of totalLength bytes (header included); returns it, or -1 when the
    // length is below 36, above 99999999 or cannot be allocated.
    int init(int totalLength);
    // A message of these parts; the payload is copied when not null. Returns the total length,
    // or -1 when a value does not fit its slot.
    int init(int dest, int code, int appCode, int payloadLength, const void* payload);

    int getDest();
    int getCode();
    int getAppCode();
    int getSize();  // payload length
    char* getData() { return data; }
    char* getBuffer() { return buffer; }

    int setDest(int dest);
    int setCode(int code);
    int setAppCode(int appCode);
    // Shortens the payload to payloadLength; -1 when that exceeds the current length.
    int setSize(int payloadLength);
    // Rewrites all four slots and the payload within the existing buffer; -1 when it does not fit.
    int set(int dest, int code, int appCode, int payloadLength, const void* payload);
    // setSize, then copies the payload; -1 when it does not fit.
    int setData(int payloadLength, const void* payload);
    int destroy();

    // The total length in a received 9-byte length slot, or -1 when it is not a number from
    // 36 to 99999999. Readers check it before allocating anything.
    static int parseTotalLength(const char* slot);
};

#endif
