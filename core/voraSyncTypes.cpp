// The texts of frame synchronisation: a slave's update and a sync server's release header,
// each with its one writer and reader.
#include "voraSyncTypes.h"

#include <cstdio>
#include <cstring>

#include "voraUtil.h"

namespace
{
// The integers leading a received buffer that need not be terminated.
int leadingInts(const char* text, int* values, int count)
{
    if (text == nullptr)
        return 0;
    char copy[VORA_SYNC_MSG_SIZE + 1];
    size_t len = strnlen(text, VORA_SYNC_MSG_SIZE);
    memcpy(copy, text, len);
    copy[len] = '\0';
    return vora::scanInts(copy, values, count);
}

int formatInts(char* buf, size_t size, const char* format, int a, int b, int c, int d, int e)
{
    if (buf == nullptr || size == 0)
        return -1;
    memset(buf, 0, size);
    int written = snprintf(buf, size, format, a, b, c, d, e);
    return written < 0 || (size_t)written >= size ? -1 : 0;
}
}  // namespace

int voraSyncUpdate::format(char* buf, size_t size) const
{
    return formatInts(buf, size, "%d %d %d %d %d", group, frame, argument, type, extra);
}

bool voraSyncUpdate::parse(const char* text)
{
    int v[5] = {0, 0, 0, 0, 0};
    if (leadingInts(text, v, 5) < 4)
        return false;
    group = v[0];
    frame = v[1];
    argument = v[2];
    type = v[3];
    extra = v[4];
    return true;
}

int voraSyncRelease::format(char* buf, size_t size) const
{
    return formatInts(buf, size, "%d %d %d %d", group, frame, length, kind, 0);
}

bool voraSyncRelease::parse(const char* text)
{
    int v[4];
    if (leadingInts(text, v, 4) < 4)
        return false;
    group = v[0];
    frame = v[1];
    length = v[2];
    kind = v[3];
    return true;
}
