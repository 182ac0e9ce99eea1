// Stream layout texts: written by the wall manager, read back by streamers and display nodes.
#include "streamGroup.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "voraToken.h"
#include "voraUtil.h"

// Turns a window and its streams into space-separated decimal text and back. createMessage writes
// five numbers for the window and five for each stream, and parseMessage expects the same order;
// createRcvMsg and parseRcvMsg handle a single window. addImageInfo needs window, the streams and
// their displayRect filled in first, since it derives each imageRect from them. The bridge variant
// reads another form: a count, then pairs of last block and receiver.
void streamInfo::printImageInfo() const
{
    printf("Display Info : %d %d %d %d\n", displayRect.x, displayRect.y, displayRect.width, displayRect.height);
    printf("Image Info : %d %d %d %d\n", imageRect.x, imageRect.y, imageRect.width, imageRect.height);
}

void streamGroup::init() { streams.clear(); }

void streamGroup::addStream(const streamInfo& stream) { streams.push_back(stream); }

int streamGroup::createRcvMsg(int instID, char* text, int size) const
{
    if (text == nullptr || size <= 0)
        return -1;
    int length = snprintf(text, size, "%d %d %d %d %d %d %d", instID, window.x, window.y, window.width, window.height,
                          rcvNum, (int)window.rotation);
    // snprintf returns the length the text needs without its terminator, so a result equal to size
    // already means the last character was cut.
    if (length < 0 || length >= size) {
        vora::printLog("streamGroup::createRcvMsg : buffer of %d bytes is too small", size);
        return -1;
    }
    return length;
}

// Takes the first number as x, so the text must start after the instID that createRcvMsg puts in
// front. Numbers that are missing leave their fields at 0, and the returned count tells the caller
// how many were read.
int streamGroup::parseRcvMsg(const char* text)
{
    int v[6] = {0, 0, 0, 0, 0, 0};
    int read = text != nullptr ? vora::scanInts(text, v, 6) : 0;
    window = voraRect();
    window.x = v[0];
    window.y = v[1];
    window.width = v[2];
    window.height = v[3];
    rcvNum = v[4];
    // Keeps the two lowest bits, so any number maps to 0..3: 5 becomes 1.
    window.rotation = (voraRotation)(v[5] & 3);
    return read;
}

int streamGroup::createMessage(voraMessage& msg, int code) const
{
    std::string text;
    // Five ints of at most 11 characters, a space after each and the terminator come to 61 bytes,
    // so no entry is truncated.
    char number[80];
    snprintf(number, sizeof(number), "%d %d %d %d %d ", window.x, window.y, window.width, window.height,
             (int)window.rotation);
    text += number;
    for (const streamInfo& stream : streams) {
        snprintf(number, sizeof(number), "%d %d %d %d %d ", stream.displayRect.x, stream.displayRect.y,
                 stream.displayRect.width, stream.displayRect.height, stream.receiverID);
        text += number;
    }
    // An upper bound, one entry for the window and one per stream, computed in 64 bits so that it
    // can't wrap before the check. The copy below relies on VORA_LAYOUT_ENTRY_SIZE covering the
    // longest entry and the terminator.
    long long room = ((long long)streams.size() + 1) * VORA_LAYOUT_ENTRY_SIZE;
    if (room > VORA_MESSAGE_MAX_LENGTH - VORA_MESSAGE_HEADER_SIZE) {
        vora::printLog("streamGroup::createMessage : too many streams (%d)", (int)streams.size());
        return -1;
    }
    if (msg.init(0, code, 0, (int)room, nullptr) < 0)
        return -1;
    memcpy(msg.getData(), text.c_str(), text.size() + 1);
    // Shrinks the message from the reserved room to the text actually written, terminator
    // included.
    msg.setSize((int)text.size() + 1);
    return 0;
}

namespace
{

// atoi without its undefined overflow.
int toInt(const char* token)
{
    // strtoll saturates instead of overflowing, and the tests then narrow the value: "3000000000"
    // gives INT_MAX. A token without digits gives 0.
    long long value = strtoll(token, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return (int)value;
}

// Reads the next count numbers; false when the text ends before them.
bool readNumbers(voraToken& reader, int* values, int count, int& left)
{
    char token[VORA_TOKEN_SIZE];
    for (int i = 0; i < count; ++i) {
        left = reader.getToken(token);
        if (token[0] == '\0')
            return false;
        values[i] = toInt(token);
    }
    return true;
}

}  // namespace

// The old streams are dropped before anything is read. After a -1 for a cut entry, the new window
// and the complete entries before it stay in place, so the result has to be checked before the
// layout is used.
int streamGroup::parseMessage(const char* text)
{
    streams.clear();
    voraToken reader(text);
    int values[5];
    int left = 0;
    if (!readNumbers(reader, values, 5, left) || left == 0) {
        printf("streamGroup::parseMessage() : error while parsing stream info message\n");
        return -1;
    }
    window.x = values[0];
    window.y = values[1];
    window.width = values[2];
    window.height = values[3];
    // % keeps the sign in C++, hence the added 4: -1 gives 3, where a plain % would give -1.
    window.rotation = (voraRotation)(((values[4] % 4) + 4) % 4);
    while (left > 0) {
        char token[VORA_TOKEN_SIZE];
        left = reader.getToken(token);
        // An empty token here is a normal end of the list: createMessage leaves a space after the
        // last number.
        if (token[0] == '\0')
            break;
        values[0] = toInt(token);
        if (!readNumbers(reader, values + 1, 4, left)) {
            vora::printLog("streamGroup::parseMessage : stream entry %d is cut short", (int)streams.size());
            return -1;
        }
        streamInfo stream;
        stream.displayRect.x = values[0];
        stream.displayRect.y = values[1];
        stream.displayRect.width = values[2];
        stream.displayRect.height = values[3];
        stream.receiverID = values[4];
        streams.push_back(stream);
    }
    return 0;
}

void streamGroup::addImageInfo(const voraRect& image)
{
    for (streamInfo& stream : streams) {
        // normalize works on a copy, so displayRect keeps its own units. A stream for which it
        // fails keeps its previous imageRect.
        voraRect part = stream.displayRect;
        if (part.normalize(window) < 0)
            continue;
        stream.imageRect = image * part;
    }
}

int bridgeStreamGroup::parseMessage(const char* text)
{
    voraToken reader(text);
    char token[VORA_TOKEN_SIZE];
    reader.getToken(token);
    if (token[0] == '\0') {
        vora::printLog("bridgeStreamGroup::parseMessage : no range count");
        return -1;
    }
    int count = toInt(token);
    // Checked against the text before anything is allocated.
    int tokensLeft = 0;
    for (const char* c = vora::tokenSeek(text, 1); c != nullptr; c = vora::tokenSeek(c, 1))
        ++tokensLeft;
    // Each range takes two tokens: "2 9 1 19 2" has four after the count, so a count of up to 2
    // passes. A huge count is refused before it can size the vector.
    if (count < 0 || count > tokensLeft / 2) {
        vora::printLog("bridgeStreamGroup::parseMessage : invalid range count %d", count);
        return -1;
    }
    std::vector<blockRange> read((size_t)count);
    // The text holds only last blocks, and each first block follows from the range before: "2 9 1
    // 19 2" gives blocks 0-9 to receiver 1 and 10-19 to receiver 2.
    int first = 0;
    for (blockRange& range : read) {
        reader.getToken(token);
        range.firstBlock = first;
        range.lastBlock = toInt(token);
        reader.getToken(token);
        range.receiverID = toInt(token);
        // Stops at INT_MAX, as adding 1 there would overflow.
        first = range.lastBlock < INT_MAX ? range.lastBlock + 1 : INT_MAX;
    }
    // Swapped in only at the end, so a refused text leaves the earlier ranges untouched.
    ranges.swap(read);
    rangeNum = count;
    return 0;
}
