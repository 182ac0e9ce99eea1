// Message framing of the performance daemon. The length is checked against the largest
// message before anything is allocated; consumed bytes are dropped in bulk, not per message.
#include "ZORBELnet_perfMessageReader_c.h"
#include "ZORBELnet_datapack_c.h"
#include "ZORBELnet_perfDaemonClient_c.h"

#include <cstdlib>
#include <cstring>

// Collects stream bytes in pending, where start marks the first byte not yet handed out and never
// passes the end. The owner calls next until it returns NEED_MORE, then append with new bytes. A
// refused length makes the reader bad for good, since the next message can no longer be found;
// only clear makes it usable again.
ZORBELnet_perfMessageReader_c::ZORBELnet_perfMessageReader_c() : start(0), badLength(0), bad(false) {}

// The caller must have made sure that 4 bytes are there.
static int lengthAt(const char* bytes)
{
    int length = 0;
    ZORBELnet_datapack_c unpacker;
    unpacker.initUnpack(bytes, 4);
    unpacker.unpackInt(&length);
    return length;
}

static bool lengthAllowed(int length)
{
    return length >= 0 && length <= ZORBELnet_perfDaemonClient_c::MAX_MESSAGE_SIZE;
}

// With a prefix that says 10 and 7 bytes buffered, the whole is 14 and the result 7. Before the
// prefix is complete, only its own missing bytes count.
size_t ZORBELnet_perfMessageReader_c::wanted() const
{
    size_t have = pending.size() - start;
    if (bad)
        return 0;
    if (have < 4)
        return 4 - have;
    int length = lengthAt(pending.data() + start);
    if (!lengthAllowed(length))
        return 0;
    size_t whole = 4 + (size_t)length;
    return have >= whole ? 0 : whole - have;
}

void ZORBELnet_perfMessageReader_c::append(const char* bytes, size_t n)
{
    if (!bytes || n == 0)
        return;
    // Drop what was handed out before growing, so the buffer stays near one message.
    if (start > 0 && start >= pending.size() / 2) {
        // Moving the rest down only once half is used keeps copying cheap: of 100 bytes with start
        // at 60, 40 move; with start at 40, nothing does.
        pending.erase(pending.begin(), pending.begin() + (long)start);
        start = 0;
    }
    pending.insert(pending.end(), bytes, bytes + n);
}

int ZORBELnet_perfMessageReader_c::next(char** data, int* size)
{
    *data = nullptr;
    *size = 0;
    if (bad)
        return BAD_LENGTH;
    size_t have = pending.size() - start;
    if (have < 4)
        return NEED_MORE;
    int length = lengthAt(pending.data() + start);
    if (!lengthAllowed(length)) {
        bad = true;
        badLength = length;
        return BAD_LENGTH;
    }
    if (have < 4 + (size_t)length)
        return NEED_MORE;
    char* message = (char*)malloc((size_t)length + 1);
    // start has not moved yet, so the same message can be asked for again.
    if (!message)
        return MEM_ALLOC_ERR;
    memcpy(message, pending.data() + start + 4, (size_t)length);
    message[length] = '\0';
    start += 4 + (size_t)length;
    if (start == pending.size()) {
        pending.clear();
        start = 0;
    }
    *data = message;
    *size = length;
    return OK;
}

void ZORBELnet_perfMessageReader_c::clear()
{
    pending.clear();
    start = 0;
    bad = false;
    badLength = 0;
}

int ZORBELnet_perfMessageReader_c::tagOf(const char* data, int size)
{
    const int tagLength = ZORBELnet_perfDaemonClient_c::TAG_LENGTH;
    if (!data || size < tagLength)
        return NO_TAG;
    if (memcmp(data, ZORBELnet_perfDaemonClient_c::SUBSCRIBER_TAG, (size_t)tagLength) == 0)
        return SUBSCRIBER;
    if (memcmp(data, ZORBELnet_perfDaemonClient_c::SENDER_TAG, (size_t)tagLength) == 0)
        return SENDER;
    return NO_TAG;
}

void ZORBELnet_perfMessageReader_c::writeRecord(FILE* file, const char* data, int size)
{
    if (!file)
        return;
    // Text ends at the first NUL or at size, whichever comes first: the 5 bytes "ab", NUL, "cd"
    // are written as "ab".
    int textLength = data && size > 0 ? (int)strnlen(data, (size_t)size) : 0;
    fprintf(file, "%.*s\n", textLength, data ? data : "");
    fflush(file);
}
