// Events of the receiving processes: the fixed text of a plain event and the sized buffer of
// a sync event, both filled with bounded copies.
#include "voraEvent.h"

#include <cstring>

#include "voraUtil.h"

voraEvent::voraEvent(int type, const char* text, void* eventParam) : eventType(type), param(eventParam)
{
    eventMsg[0] = '\0';
    if (text != nullptr) {
        strncpy(eventMsg, text, VORA_EVENT_MSG_SIZE - 1);
        eventMsg[VORA_EVENT_MSG_SIZE - 1] = '\0';
    }
}

voraSyncEvent::voraSyncEvent(int type, int bufferLength, void* eventParam) : voraEvent(type, nullptr, eventParam)
{
    if (bufferLength > 0) {
        // One hidden byte more keeps a text of the full length terminated.
        storage.reset(new (std::nothrow) char[(size_t)bufferLength + 1]);
        if (storage) {
            memset(storage.get(), 0, (size_t)bufferLength + 1);
            data = storage.get();
            dataSize = bufferLength;
            length = bufferLength;
        } else {
            vora::printLog("voraSyncEvent::voraSyncEvent : fail to allocate %d bytes", bufferLength);
        }
    }
}

int voraSyncEvent::setMsg(const char* text)
{
    if (data == nullptr || text == nullptr)
        return -1;
    size_t textLength = strlen(text);
    if (textLength == 0)
        return -1;
    if (textLength > (size_t)dataSize) {
        vora::printLog("voraSyncEvent::setMsg : %zu characters do not fit %d bytes", textLength, dataSize);
        return -1;
    }
    memcpy(data, text, textLength + 1);
    length = (int)textLength;
    return length;
}

int voraSyncEvent::setData(const void* source, int bytes)
{
    if (data == nullptr || source == nullptr || bytes <= 0)
        return -1;
    if (bytes > dataSize) {
        vora::printLog("voraSyncEvent::setData : %d bytes do not fit %d bytes", bytes, dataSize);
        return -1;
    }
    memcpy(data, source, (size_t)bytes);
    length = bytes;
    return length;
}
