// Cuts a daemon connection's byte stream into messages (4-byte native length, then the
// bytes) as pieces arrive, so a half-sent message never makes its reader wait.
#ifndef ZORBELNET_PERFMESSAGEREADER_C_H
#define ZORBELNET_PERFMESSAGEREADER_C_H

#include <cstddef>
#include <cstdio>
#include <vector>

class ZORBELnet_perfMessageReader_c
{
  public:
    static constexpr int OK = 0;
    static constexpr int NEED_MORE = 1;
    static constexpr int BAD_LENGTH = 2;
    static constexpr int MEM_ALLOC_ERR = 3;

    // Kinds of client a first message can announce.
    static constexpr int NO_TAG = 0;
    static constexpr int SUBSCRIBER = 1;
    static constexpr int SENDER = 2;

    ZORBELnet_perfMessageReader_c();

    // Bytes still missing before the next message is whole (0 when one is, or the stream is bad).
    size_t wanted() const;
    void append(const char* bytes, size_t n);
    // OK hands out the next message as a new malloc'd buffer of *size bytes plus a NUL
    // after them; NEED_MORE until it is whole; BAD_LENGTH for a negative or oversized length.
    int next(char** data, int* size);
    // The length that made the stream bad.
    int getBadLength() const { return badLength; }
    size_t buffered() const { return pending.size() - start; }
    void clear();

    // Which tag a message begins with; compares only bytes the message holds.
    static int tagOf(const char* data, int size);
    // Writes a record as one text line, never past its size even without a NUL.
    static void writeRecord(FILE* file, const char* data, int size);

  private:
    std::vector<char> pending;
    size_t start;
    int badLength;
    bool bad;
};

#endif
