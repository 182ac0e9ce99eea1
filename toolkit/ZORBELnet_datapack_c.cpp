// Native-order packer: each step checks the space first, so a short or hostile buffer
// gives FAILED and an unchanged position instead of a read or write past its end.
#include "ZORBELnet_datapack_c.h"

#include <cstdio>
#include <cstring>

// Copies values between a caller's buffer and variables, one after another at a single running
// position. initPack or initUnpack has to come first, since checkspace refuses each step while the
// buffer is null. The data carries no types or counts, so a reader must unpack the same types and
// counts in the order they were packed. The buffer stays the caller's and must live as long as it
// is being used here.
ZORBELnet_datapack_c::ZORBELnet_datapack_c() : bufferSize(0), position(0), buffer(nullptr) {}

void ZORBELnet_datapack_c::initPack(char* start, int size)
{
    if (!start)
        fprintf(stderr, "ZORBELnet_datapack_c::initPack WARNING: buffer is NULL\n");
    buffer = start;
    // A null buffer or a size of 0 or less leaves no room, so any step that moves bytes fails.
    bufferSize = start && size > 0 ? size : 0;
    position = 0;
}

void ZORBELnet_datapack_c::initUnpack(const char* start, int size)
{
    if (!start)
        fprintf(stderr, "ZORBELnet_datapack_c::initUnpack WARNING: buffer is NULL\n");
    // One pointer member serves both directions. After initUnpack only the unpacking methods may
    // be used, because packing would write into the caller's const data.
    buffer = const_cast<char*>(start);
    bufferSize = start && size > 0 ? size : 0;
    position = 0;
}

int ZORBELnet_datapack_c::checkspace(long long n) const
{
    if (n < 0 || !buffer)
        return FAILED;
    // Compares with what is left instead of adding to position. With size 10 and position 8, n = 2
    // fits and n = 3 fails. The 64-bit n holds the byte count of the largest int count, 4 or 8
    // bytes each.
    return n > (long long)bufferSize - position ? FAILED : OK;
}

// The one place where packing writes and advances. A null source fails even for length 0.
int ZORBELnet_datapack_c::put(const void* bytes, long long length)
{
    if (!bytes || checkspace(length) != OK)
        return FAILED;
    memcpy(buffer + position, bytes, (size_t)length);
    // The cast loses nothing: checkspace has limited length to what is left of an int-sized
    // buffer.
    position += (int)length;
    return OK;
}

int ZORBELnet_datapack_c::take(void* bytes, long long length)
{
    if (!bytes || checkspace(length) != OK)
        return FAILED;
    // memcpy lets a value begin at any offset, so an int after a single char needs no padding.
    memcpy(bytes, buffer + position, (size_t)length);
    position += (int)length;
    return OK;
}

int ZORBELnet_datapack_c::packChar(char value) { return put(&value, 1); }
int ZORBELnet_datapack_c::unpackChar(char* value) { return take(value, 1); }
// The literal 4 is the size in the buffer and relies on an int of 4 bytes.
int ZORBELnet_datapack_c::packInt(int value) { return put(&value, 4); }
int ZORBELnet_datapack_c::unpackInt(int* value) { return take(value, 4); }
int ZORBELnet_datapack_c::packInt32(int32_t value) { return put(&value, 4); }
int ZORBELnet_datapack_c::unpackInt32(int32_t* value) { return take(value, 4); }
int ZORBELnet_datapack_c::packFloat(float value) { return put(&value, 4); }
int ZORBELnet_datapack_c::unpackFloat(float* value) { return take(value, 4); }
int ZORBELnet_datapack_c::packInt64(int64_t value) { return put(&value, 8); }
int ZORBELnet_datapack_c::unpackInt64(int64_t* value) { return take(value, 8); }
int ZORBELnet_datapack_c::packDouble(double value) { return put(&value, 8); }
int ZORBELnet_datapack_c::unpackDouble(double* value) { return take(value, 8); }

int ZORBELnet_datapack_c::packLong(long value)
{
    // Keeps 4 bytes whatever the platform's long is: -1 is stored as 0xFFFFFFFF, which unpackLong
    // returns as 4294967295 where long has 64 bits.
    uint32_t low = (uint32_t)value;
    return put(&low, 4);
}

int ZORBELnet_datapack_c::unpackLong(long* value)
{
    if (!value)
        return FAILED;
    // Read into a local first, so *value is untouched when too few bytes remain.
    uint32_t low;
    if (take(&low, 4) != OK)
        return FAILED;
    *value = (long)low;
    return OK;
}

int ZORBELnet_datapack_c::packUnsignedLong(unsigned long value)
{
    uint32_t low = (uint32_t)value;
    return put(&low, 4);
}

int ZORBELnet_datapack_c::unpackUnsignedLong(unsigned long* value)
{
    if (!value)
        return FAILED;
    uint32_t low;
    if (take(&low, 4) != OK)
        return FAILED;
    *value = (unsigned long)low;
    return OK;
}

int ZORBELnet_datapack_c::packIntArray(const int* values, int count)
{
    // 4LL makes the product 64-bit: a count of 600000000 is 2400000000 bytes, beyond an int.
    return count < 0 ? FAILED : put(values, 4LL * count);
}

int ZORBELnet_datapack_c::unpackIntArray(int* values, int count)
{
    return count < 0 ? FAILED : take(values, 4LL * count);
}

int ZORBELnet_datapack_c::packInt32Array(const int32_t* values, int count)
{
    return count < 0 ? FAILED : put(values, 4LL * count);
}

int ZORBELnet_datapack_c::unpackInt32Array(int32_t* values, int count)
{
    return count < 0 ? FAILED : take(values, 4LL * count);
}

int ZORBELnet_datapack_c::packFloatArray(const float* values, int count)
{
    return count < 0 ? FAILED : put(values, 4LL * count);
}

int ZORBELnet_datapack_c::unpackFloatArray(float* values, int count)
{
    return count < 0 ? FAILED : take(values, 4LL * count);
}

int ZORBELnet_datapack_c::packLongArray(const long* values, int count)
{
    // Space for the whole array is checked first, so the packLong calls below cannot fail and no
    // half array is written. The elements go one by one because a long may take 8 bytes in memory
    // but takes 4 in the buffer.
    if (!values || count < 0 || checkspace(4LL * count) != OK)
        return FAILED;
    for (int i = 0; i < count; i++)
        packLong(values[i]);
    return OK;
}

int ZORBELnet_datapack_c::unpackLongArray(long* values, int count)
{
    // The same check up front means that either all values are filled or none is, and position
    // moves by 4 * count or not at all.
    if (!values || count < 0 || checkspace(4LL * count) != OK)
        return FAILED;
    for (int i = 0; i < count; i++)
        unpackLong(&values[i]);
    return OK;
}

int ZORBELnet_datapack_c::packInt64Array(const int64_t* values, int count)
{
    return count < 0 ? FAILED : put(values, 8LL * count);
}

int ZORBELnet_datapack_c::unpackInt64Array(int64_t* values, int count)
{
    return count < 0 ? FAILED : take(values, 8LL * count);
}

int ZORBELnet_datapack_c::packDoubleArray(const double* values, int count)
{
    return count < 0 ? FAILED : put(values, 8LL * count);
}

int ZORBELnet_datapack_c::unpackDoubleArray(double* values, int count)
{
    return count < 0 ? FAILED : take(values, 8LL * count);
}

// Writes the bytes without a length in front, so the reader has to know it already or have
// unpacked it before.
int ZORBELnet_datapack_c::pack(const void* bytes, int length) { return length < 0 ? FAILED : put(bytes, length); }

int ZORBELnet_datapack_c::unpack(void* bytes, int length) { return length < 0 ? FAILED : take(bytes, length); }
