// Building, reading and rewriting control messages in their fixed text header.
#include "voraMessage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

bool fitsSlot(long long value) { return value >= VORA_MESSAGE_MIN_VALUE && value <= VORA_MESSAGE_MAX_LENGTH; }

// Callers have checked that the value fits in eight characters.
void writeSlot(char* slot, int value)
{
    char text[16];
    int length = snprintf(text, sizeof(text), "%d", value);
    if (length > VORA_MESSAGE_SLOT_SIZE - 1)
        length = VORA_MESSAGE_SLOT_SIZE - 1;
    memset(slot, 0, VORA_MESSAGE_SLOT_SIZE);
    memcpy(slot, text, length);
}

int readSlot(char* slot)
{
    slot[VORA_MESSAGE_SLOT_SIZE - 1] = '\0';
    return atoi(slot);
}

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

int voraMessage::init(int length)
{
    if (length < VORA_MESSAGE_HEADER_SIZE || length > VORA_MESSAGE_MAX_LENGTH) {
        fprintf(stderr, "voraMessage::init : invalid message length %d\n", length);
        return -1;
    }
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
    data = length > VORA_MESSAGE_HEADER_SIZE ? buffer + VORA_MESSAGE_HEADER_SIZE : nullptr;
    totalLength = length;
    writeSlot(sizeSlot, length);
    return length;
}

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

int voraMessage::destroy()
{
    delete[] buffer;
    buffer = nullptr;
    sizeSlot = destSlot = codeSlot = appCodeSlot = data = nullptr;
    totalLength = 0;
    return 0;
}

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
