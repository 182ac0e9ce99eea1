// Packs scalars and arrays into a caller's byte buffer and unpacks them again, in native
// byte order, checking the space left before every step (nothing moves when it fails).
#ifndef ZORBELNET_DATAPACK_C_H
#define ZORBELNET_DATAPACK_C_H

#include <cstdint>

class ZORBELnet_datapack_c
{
  public:
    static constexpr int OK = 0;
    static constexpr int FAILED = -1;

    ZORBELnet_datapack_c();

    // Start at the buffer's beginning; the packer never writes past size bytes.
    void initPack(char* buffer, int size);
    void initUnpack(const char* buffer, int size);
    // FAILED when fewer than n bytes remain (or n is negative), else OK.
    int checkspace(long long n) const;
    int getPosition() const { return position; }

    int packChar(char value);
    int unpackChar(char* value);
    int packInt(int value);
    int unpackInt(int* value);
    int packInt32(int32_t value);
    int unpackInt32(int32_t* value);
    int packFloat(float value);
    int unpackFloat(float* value);
    // Longs travel as their low 32 bits and come back without sign extension.
    int packLong(long value);
    int unpackLong(long* value);
    int packUnsignedLong(unsigned long value);
    int unpackUnsignedLong(unsigned long* value);
    int packInt64(int64_t value);
    int unpackInt64(int64_t* value);
    int packDouble(double value);
    int unpackDouble(double* value);

    int packIntArray(const int* values, int count);
    int unpackIntArray(int* values, int count);
    int packInt32Array(const int32_t* values, int count);
    int unpackInt32Array(int32_t* values, int count);
    int packFloatArray(const float* values, int count);
    int unpackFloatArray(float* values, int count);
    int packLongArray(const long* values, int count);
    int unpackLongArray(long* values, int count);
    int packInt64Array(const int64_t* values, int count);
    int unpackInt64Array(int64_t* values, int count);
    int packDoubleArray(const double* values, int count);
    int unpackDoubleArray(double* values, int count);

    int pack(const void* bytes, int length);
    int unpack(void* bytes, int length);

  private:
    int put(const void* bytes, long long length);
    int take(void* bytes, long long length);

    int bufferSize;
    int position;
    char* buffer;
};

#endif
