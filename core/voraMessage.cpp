// Building, reading and rewriting control messages in their fixed text header, reading and
// writing them whole on a toolkit connection, and assembling them from pieces as they arrive.
#include "voraMessage.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ZORBELnet_tcpClient_c.h"

namespace
{

// Keeps a control message as one block of bytes: four nine-byte text slots for total length,
// destination, code and application code, then the payload. The slot pointers and data all point
// into that block, so an init has to succeed before the setters work, and destroy clears them
// together. Callers give payload lengths, while the size slot counts the header too. A direct read
// takes the length slot, checks it, allocates and fetches the rest; the assembler follows the same
// path over bytes that arrive in pieces, and both judge the length with parseTotalLength.
bool fitsSlot(long long value) { return value >= VORA_MESSAGE_MIN_VALUE && value <= VORA_MESSAGE_MAX_LENGTH; }

// Callers have checked that the value fits in eight characters.
void writeSlot(char* slot, int value)
{
    // Sixteen characters hold any 32-bit int with its sign and NUL, so the cap below serves only
    // to leave the slot's last byte for a terminator.
    char text[16];
    int length = snprintf(text, sizeof(text), "%d", value);
    if (length > VORA_MESSAGE_SLOT_SIZE - 1)
        length = VORA_MESSAGE_SLOT_SIZE - 1;
    // Clearing the whole slot first leaves no old digits behind: 42 written over 12345678 becomes
    // "42" and seven NULs.
    memset(slot, 0, VORA_MESSAGE_SLOT_SIZE);
    memcpy(slot, text, length);
}

int readSlot(char* slot)
{
    // A received slot may fill all nine bytes, and atoi would then run on into the next slot. The
    // terminator goes into the message itself, so reading a field can change the buffer.
    slot[VORA_MESSAGE_SLOT_SIZE - 1] = '\0';
    return atoi(slot);
}

// Common body of the three single-field setters. They pass a null slot when there is no buffer,
// and both checks come before the write, so a refused value leaves the old one in place.
int setSlot(char* slot, int value, const char* failure)
{
    if (slot == nullptr) {
        fprintf(stderr, "%s\n", failure);
        return -1;
    }
    if (!fitsSlot(value)) {
        fprintf(stderr, "voraMessage : value %d does not fit its slot\n", value);
        return -1;
    }
    writeSlot(slot, value);
    return 0;
}

}  // namespace

// Returns the total length, or -1 with the members as they were. A buffer held before is not freed
// here, so an owner that is done with it calls destroy first.
int voraMessage::init(int length)
{
    if (length < VORA_MESSAGE_HEADER_SIZE || length > VORA_MESSAGE_MAX_LENGTH) {
        fprintf(stderr, "voraMessage::init : invalid message length %d\n", length);
        return -1;
    }
    // The extra zeroed byte keeps a text payload terminated even when it fills the message.
    // totalLength leaves it out, so write does not send it.
    char* bytes = new (std::nothrow) char[(size_t)length + 1]();
    if (bytes == nullptr) {
        fprintf(stderr, "voraMessage::init : cannot allocate %d bytes\n", length);
        return -1;
    }
    buffer = bytes;
    sizeSlot = buffer;
    destSlot = buffer + VORA_MESSAGE_SLOT_SIZE;
    codeSlot = buffer + 2 * VORA_MESSAGE_SLOT_SIZE;
    appCodeSlot = buffer + 3 * VORA_MESSAGE_SLOT_SIZE;
    // A message of header size only has null data, and setData then fails even for a length of 0.
    data = length > VORA_MESSAGE_HEADER_SIZE ? buffer + VORA_MESSAGE_HEADER_SIZE : nullptr;
    totalLength = length;
    writeSlot(sizeSlot, length);
    return length;
}

// Every value is checked before anything is allocated. The payload limit is the maximum less the
// header, so the sum passed to the other init cannot overflow.
int voraMessage::init(int dest, int code, int appCode, int payloadLength, const void* payload)
{
    if (!fitsSlot(dest) || !fitsSlot(code) || !fitsSlot(appCode) || payloadLength < 0 ||
        payloadLength > VORA_MESSAGE_MAX_LENGTH - VORA_MESSAGE_HEADER_SIZE) {
        fprintf(stderr, "voraMessage::init : value does not fit its slot\n");
        return -1;
    }
    if (init(payloadLength + VORA_MESSAGE_HEADER_SIZE) < 0)
        return -1;
    writeSlot(destSlot, dest);
    writeSlot(codeSlot, code);
    writeSlot(appCodeSlot, appCode);
    if (payload != nullptr && payloadLength > 0)
        memcpy(data, payload, payloadLength);
    return totalLength;
}

// The getters return 0 when there is no buffer, which a stored 0 also gives, so the result alone
// does not show a failure.
int voraMessage::getDest()
{
    if (buffer == nullptr) {
        fprintf(stderr, "fail to get destination\n");
        return 0;
    }
    return readSlot(destSlot);
}

int voraMessage::getCode()
{
    if (buffer == nullptr) {
        fprintf(stderr, "fail to get code\n");
        return 0;
    }
    return readSlot(codeSlot);
}

int voraMessage::getAppCode()
{
    if (buffer == nullptr) {
        fprintf(stderr, "fail to get application code\n");
        return 0;
    }
    return readSlot(appCodeSlot);
}

int voraMessage::getSize()
{
    if (buffer == nullptr) {
        fprintf(stderr, "fail to get size of message\n");
        return 0;
    }
    return readSlot(sizeSlot) - VORA_MESSAGE_HEADER_SIZE;
}

int voraMessage::setDest(int dest) { return setSlot(buffer ? destSlot : nullptr, dest, "fail to set destination"); }
int voraMessage::setCode(int code) { return setSlot(buffer ? codeSlot : nullptr, code, "fail to set code"); }
int voraMessage::setAppCode(int appCode)
{
    return setSlot(buffer ? appCodeSlot : nullptr, appCode, "fail to set application code");
}

// Can only keep or shorten the message: totalLength follows the new size, so after a cut from 100
// payload bytes to 40 a later request for 100 is refused. The allocation itself stays as it is.
int voraMessage::setSize(int payloadLength)
{
    if (buffer == nullptr || payloadLength < 0 || payloadLength + VORA_MESSAGE_HEADER_SIZE > totalLength) {
        fprintf(stdout, "vora message buffer overflow\n");
        return -1;
    }
    totalLength = payloadLength + VORA_MESSAGE_HEADER_SIZE;
    writeSlot(sizeSlot, totalLength);
    return 0;
}

// Rewrites all fields in place. totalLength is left alone and still bounds the next call, so a
// short payload may be followed by a longer one.
int voraMessage::set(int dest, int code, int appCode, int payloadLength, const void* payload)
{
    if (buffer == nullptr || !fitsSlot(dest) || !fitsSlot(code) || !fitsSlot(appCode) || payloadLength < 0 ||
        payloadLength + VORA_MESSAGE_HEADER_SIZE > totalLength) {
        fprintf(stdout, "vora message buffer overflow\n");
        return -1;
    }
    writeSlot(destSlot, dest);
    writeSlot(codeSlot, code);
    writeSlot(appCodeSlot, appCode);
    writeSlot(sizeSlot, payloadLength + VORA_MESSAGE_HEADER_SIZE);
    if (payload != nullptr && payloadLength > 0)
        memcpy(buffer + VORA_MESSAGE_HEADER_SIZE, payload, payloadLength);
    return 0;
}

// Goes through setSize, so each shorter payload also lowers the limit for the next.
int voraMessage::setData(int payloadLength, const void* payload)
{
    if (buffer == nullptr || data == nullptr) {
        fprintf(stderr, "fail to set data\n");
        return -1;
    }
    if (setSize(payloadLength) < 0)
        return -1;
    if (payload != nullptr && payloadLength > 0)
        memcpy(data, payload, payloadLength);
    return 0;
}

// Clears only this object's pointers. A copy that shares the buffer must not be used or destroyed
// afterwards.
int voraMessage::destroy()
{
    delete[] buffer;
    buffer = nullptr;
    sizeSlot = destSlot = codeSlot = appCodeSlot = data = nullptr;
    totalLength = 0;
    return 0;
}

// Stricter than readSlot, because this length decides an allocation: "12a", " 12" and "-5" all
// give -1, where atoi would accept them.
int voraMessage::parseTotalLength(const char* slot)
{
    if (slot == nullptr)
        return -1;
    long long value = 0;
    int digits = 0;
    while (digits < VORA_MESSAGE_SLOT_SIZE - 1 && slot[digits] >= '0' && slot[digits] <= '9') {
        value = value * 10 + (slot[digits] - '0');
        ++digits;
    }
    // Digits, then the slot's terminator (a full slot has its ninth byte forced to NUL).
    if (digits == 0 || (digits < VORA_MESSAGE_SLOT_SIZE - 1 && slot[digits] != '\0'))
        return -1;
    if (value < VORA_MESSAGE_HEADER_SIZE || value > VORA_MESSAGE_MAX_LENGTH)
        return -1;
    return (int)value;
}

// Only the length slot is read in firstMode. After MESSAGE_READ the caller owns the buffer; after
// any other result there is none. When a length is refused, the rest of that message is still
// unread, so the next bytes on the connection are not the start of a message.
voraMessage::readResult voraMessage::read(ZORBELnet_tcpClient_c& conn, int firstMode, int maxLength, readReport* report)
{
    readReport local;
    readReport& r = report ? *report : local;
    r = readReport();
    // Like init, forget any buffer held before without freeing it (copies may share it).
    buffer = nullptr;
    // With buffer already null this frees nothing and just resets the slot pointers and the
    // length.
    destroy();
    char slotBytes[VORA_MESSAGE_SLOT_SIZE];
    int count = VORA_MESSAGE_SLOT_SIZE;
    r.status = conn.read(slotBytes, &count, firstMode);
    // Having no data counts as idle only if the caller asked not to block; in another mode the
    // same status ends as PEER_CLOSED.
    if (r.status == ZORBELnet_tcpClient_c::NON_BLOCKING_HAS_NO_DATA && firstMode == ZORBELnet_tcpClient_c::NON_BLOCKING)
        return NOTHING_WAITING;
    if (r.status != ZORBELnet_tcpClient_c::OK)
        return PEER_CLOSED;
    slotBytes[VORA_MESSAGE_SLOT_SIZE - 1] = '\0';
    // Stored before the check, so the caller can show the text of a refused length.
    memcpy(r.lengthText, slotBytes, VORA_MESSAGE_SLOT_SIZE);
    int total = parseTotalLength(slotBytes);
    if (total < 0 || total > maxLength)
        return REFUSED;
    r.total = total;
    if (init(total) < 0)
        return REFUSED;
    // init has written the size slot, so this read starts at the second slot. It blocks because
    // stopping here would lose the place inside the message.
    count = total - VORA_MESSAGE_SLOT_SIZE;
    r.status = conn.read(buffer + VORA_MESSAGE_SLOT_SIZE, &count, ZORBELnet_tcpClient_c::BLOCKING);
    if (r.status != ZORBELnet_tcpClient_c::OK) {
        destroy();
        return PEER_CLOSED;
    }
    return MESSAGE_READ;
}

int voraMessage::write(ZORBELnet_tcpClient_c& conn, int mode)
{
    if (buffer == nullptr)
        return 0;
    int count = totalLength;
    return conn.write(buffer, &count, mode);
}

voraMessageAssembler::voraMessageAssembler(int maxLength) : maxLength(maxLength) {}

void voraMessageAssembler::append(const char* bytes, size_t count)
{
    if (bytes == nullptr || count == 0)
        return;
    // Drop what was handed out before growing, so the buffer stays near one message.
    if (start > 0 && start >= pending.size() / 2) {
        // Waiting until half is used up limits the copying: with 100 bytes held, nothing moves at
        // start 40, and at 50 the remaining 50 move to the front.
        pending.erase(0, start);
        start = 0;
    }
    pending.append(bytes, count);
}

// Makes one successful recv at most and returns its byte count, 0 when nothing is waiting, or -1
// on close or error. chunk must be above 0, since recv would return 0 for it and that reads as a
// close.
int voraMessageAssembler::fill(ZORBELnet_tcpClient_c& conn, size_t chunk)
{
    char bytes[65536];
    if (chunk > sizeof(bytes))
        chunk = sizeof(bytes);
    for (;;) {
        ssize_t got = ::recv(conn.getSocketId(), bytes, chunk, MSG_DONTWAIT);
        if (got > 0) {
            append(bytes, (size_t)got);
            return (int)got;
        }
        if (got == 0)
            return -1;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

// Gives 0 while the length slot is incomplete and -1 for an unusable length. It works on a copy,
// so the pending bytes stay as received.
int voraMessageAssembler::nextLength() const
{
    if (bad)
        return -1;
    if (pending.size() - start < (size_t)VORA_MESSAGE_SLOT_SIZE)
        return 0;
    char slotBytes[VORA_MESSAGE_SLOT_SIZE];
    memcpy(slotBytes, pending.data() + start, VORA_MESSAGE_SLOT_SIZE);
    slotBytes[VORA_MESSAGE_SLOT_SIZE - 1] = '\0';
    int total = voraMessage::parseTotalLength(slotBytes);
    return total < 0 || total > maxLength ? -1 : total;
}

// Also true for a bad length, so that a caller waiting on it goes on to next and gets BAD_LENGTH.
bool voraMessageAssembler::ready() const
{
    int total = nextLength();
    return total < 0 || (total > 0 && pending.size() - start >= (size_t)total);
}

// One chunk can hold several messages, so call this until it returns NEED_MORE. Each ready message
// has a new buffer that the caller must destroy. BAD_LENGTH repeats until clear is called.
voraMessageAssembler::nextResult voraMessageAssembler::next(voraMessage& msg)
{
    int total = nextLength();
    if (total < 0) {
        // Saved once, so later calls keep the slot that stopped the stream.
        if (!bad) {
            bad = true;
            memcpy(badSlot, pending.data() + start, VORA_MESSAGE_SLOT_SIZE);
            badSlot[VORA_MESSAGE_SLOT_SIZE - 1] = '\0';
        }
        return BAD_LENGTH;
    }
    if (total == 0 || pending.size() - start < (size_t)total)
        return NEED_MORE;
    if (msg.init(total) < 0) {
        // Without room for it the message cannot be skipped either: the stream is given up.
        bad = true;
        memcpy(badSlot, pending.data() + start, VORA_MESSAGE_SLOT_SIZE);
        badSlot[VORA_MESSAGE_SLOT_SIZE - 1] = '\0';
        return BAD_LENGTH;
    }
    memcpy(msg.getBuffer() + VORA_MESSAGE_SLOT_SIZE, pending.data() + start + VORA_MESSAGE_SLOT_SIZE,
           (size_t)total - VORA_MESSAGE_SLOT_SIZE);
    start += (size_t)total;
    if (start == pending.size()) {
        pending.clear();
        start = 0;
    }
    return MESSAGE_READY;
}

// Discards bytes not yet handed out and lifts the bad state, so the next append must begin at the
// start of a message.
void voraMessageAssembler::clear()
{
    pending.clear();
    start = 0;
    bad = false;
    memset(badSlot, 0, sizeof(badSlot));
}
