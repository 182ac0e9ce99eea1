// The control message of every connection: a 36-byte header of four 9-byte decimal slots
// (total length, destination, code, application code), then the payload.
#ifndef VORA_MESSAGE_H
#define VORA_MESSAGE_H

#include <cstddef>
#include <string>

#include "voraMessageCodes.h"

#define VORA_MESSAGE_HEADER_SIZE 36
#define VORA_MESSAGE_SLOT_SIZE 9
// Eight decimal characters per slot.
#define VORA_MESSAGE_MAX_LENGTH 99999999
#define VORA_MESSAGE_MIN_VALUE (-9999999)
// Largest message any reader of the system takes. The biggest the system writes (an
// embedded widget image, a long stream layout) is a few MB; a length slot above this is
// taken for a stream out of frame, so a hostile peer cannot make a reader allocate or wait
// for up to the slot's 99999999 bytes.
#define VORA_MESSAGE_READ_MAX (64 * 1024 * 1024)

class ZORBELnet_tcpClient_c;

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

    // What read found.
    enum readResult {
        MESSAGE_READ = 1,     // a whole message is in this object
        NOTHING_WAITING = 0,  // a non-blocking first read found no byte
        PEER_CLOSED = -1,     // the peer went or the connection failed (see the report)
        REFUSED = -2,         // the length slot is not acceptable, or no room for the message
    };
    // Details for the caller's own log line.
    struct readReport {
        int status = 0;  // toolkit status of the transfer that ended the read
        // The announced total length when it was acceptable, else -1. PEER_CLOSED with a
        // length means the message had begun; REFUSED with a length means no memory.
        int total = -1;
        char lengthText[VORA_MESSAGE_SLOT_SIZE] = {};  // the length slot as it came, NUL-ended
    };
    // Reads one whole message from conn: the length slot in firstMode (the toolkit's
    // NON_BLOCKING polls), then the rest in blocking mode straight into a buffer sized from
    // the slot (36 to maxLength bytes). A buffer held before is not freed, as with init;
    // after anything but MESSAGE_READ the message holds no buffer.
    readResult read(ZORBELnet_tcpClient_c& conn, int firstMode, int maxLength = VORA_MESSAGE_READ_MAX,
                    readReport* report = nullptr);
    // Writes the whole message in one call of the toolkit in mode; the toolkit's status, or
    // 0 when the message has no buffer (nothing is written).
    int write(ZORBELnet_tcpClient_c& conn, int mode);
};

// Cuts a control connection's byte stream into whole messages as pieces arrive, for a
// server that reads its clients without blocking: feed it what a read gave and take out
// every message that is whole. A bad length slot leaves the stream bad for good, because
// its framing is lost; memory grows only with the bytes that really arrived.
class voraMessageAssembler
{
  public:
    enum nextResult { MESSAGE_READY, NEED_MORE, BAD_LENGTH };

    explicit voraMessageAssembler(int maxLength = VORA_MESSAGE_READ_MAX);

    void append(const char* bytes, size_t count);
    // Takes what conn has waiting without blocking, at most chunk bytes, and appends it:
    // the bytes taken, 0 when none were waiting, -1 when the peer has closed or the read failed.
    int fill(ZORBELnet_tcpClient_c& conn, size_t chunk = 65536);
    // MESSAGE_READY: msg holds the next message in a new buffer that the caller destroys.
    // NEED_MORE: it has not all arrived. BAD_LENGTH: its length slot is not a number from
    // 36 to the maximum (lengthText tells what it held); every later call says the same.
    nextResult next(voraMessage& msg);
    // True when next would not answer NEED_MORE.
    bool ready() const;
    // The length slot that made the stream bad, NUL-ended.
    const char* lengthText() const { return badSlot; }
    // The total length in the next message's slot; 0 while the slot is incomplete, -1 when bad.
    int announcedLength() const { return nextLength(); }
    // Bytes held that belong to messages not handed out yet.
    size_t buffered() const { return pending.size() - start; }
    void clear();

  private:
    // The next message's total length, 0 while its slot is incomplete, -1 when it is bad.
    int nextLength() const;

    std::string pending;
    size_t start = 0;
    int maxLength;
    bool bad = false;
    char badSlot[VORA_MESSAGE_SLOT_SIZE] = {};
};

#endif
