// What this machine's loopback TCP can move, for the benchmarks' anchors: one sender thread
// and one reader thread per connection, writes of several MiB with the kernel's own buffer
// sizing, for a fixed time.
#ifndef VORA_LARGE_WRITE_LOOP_H
#define VORA_LARGE_WRITE_LOOP_H

#include <cstddef>

// Bytes per second over all connections together; 0 when the sockets cannot be set up.
double voraLargeWriteBytesPerSecond(int connections, double seconds, size_t writeBytes = 4u << 20);

#endif
