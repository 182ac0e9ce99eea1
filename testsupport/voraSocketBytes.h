// Exact-length socket transfers for fake peers, tests and benchmarks. They stand apart from
// core's vora::send and vora::recv so that a fake peer does not lean on the code it tests.
#ifndef VORA_SOCKET_BYTES_H
#define VORA_SOCKET_BYTES_H

#include <cstddef>
#include <string>

enum class voraReadResult { read, closed, timedOut };

// Reads all of length bytes; false when the peer closes or the read fails first.
bool voraReadExact(int fd, void* buffer, size_t length);
// The same within timeoutMs in all, however the peer spreads the bytes; tells a closed
// connection (or a failed read) from a time-out.
voraReadResult voraReadExactWithin(int fd, void* buffer, size_t length, int timeoutMs);
// Up to length bytes; fewer when the peer closes first.
std::string voraReadUpTo(int fd, size_t length);
// Writes all of length bytes without raising SIGPIPE; false when the peer goes first.
bool voraWriteAll(int fd, const void* data, size_t length);

#endif
