// Free ports for tests: bind port 0 on a loopback address and read the port back, so
// tests running in parallel never collide on a fixed number.
#ifndef VORA_FREE_PORT_H
#define VORA_FREE_PORT_H

#include <sys/socket.h>

// A port that was free on address a moment ago (SOCK_STREAM or SOCK_DGRAM); -1 on failure.
int voraFreePort(const char* address = "127.0.0.1", int type = SOCK_STREAM);

// Two free ports p and p + 1 (a TCP port and the UDP port above it); -1 on failure.
int voraFreePortPair(const char* address = "127.0.0.1");

#endif
