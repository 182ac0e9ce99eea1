// Free ports for tests: ports below the ephemeral range from a block this process has claimed,
// so tests running in parallel never collide on a fixed number or with outgoing connections.
#ifndef VORA_FREE_PORT_H
#define VORA_FREE_PORT_H

#include <sys/socket.h>

// A port p that was free on address a moment ago (SOCK_STREAM or SOCK_DGRAM), with p + 1 free
// too and given to no one else; -1 on failure.
int voraFreePort(const char* address = "127.0.0.1", int type = SOCK_STREAM);

// Two free ports p and p + 1 (a TCP port and the UDP port above it); -1 on failure.
int voraFreePortPair(const char* address = "127.0.0.1");

#endif
