// Plain loopback TCP connections for tests and benchmarks: a connection to a listening port,
// and the two ends of one connection with no-delay on.
#ifndef VORA_LOOPBACK_PAIR_H
#define VORA_LOOPBACK_PAIR_H

// A close-on-exec TCP connection to address:port (dotted IPv4); the descriptor, or -1.
int voraConnectLoopback(int port, const char* address = "127.0.0.1");

// Fills client and server with the two descriptors; 0, or -1. The caller closes both.
int voraLoopbackPair(int& client, int& server);

#endif
