// Plain loopback TCP for tests and benchmarks: a listener, a connection to a listening port,
// and the two ends of one connection.
#ifndef VORA_LOOPBACK_PAIR_H
#define VORA_LOOPBACK_PAIR_H

// A close-on-exec TCP listener on address:port (port 0 picks a free one), with SO_REUSEADDR
// so that a test can listen again on a port it has just closed; the bound port goes to
// boundPort. The descriptor, or -1.
int voraListenLoopback(int& boundPort, const char* address = "127.0.0.1", int port = 0);

// A close-on-exec TCP connection to address:port (dotted IPv4); the descriptor, or -1.
int voraConnectLoopback(int port, const char* address = "127.0.0.1");

// Fills client and server with the two ends of one connection, no-delay on both unless
// noDelay is false; 0, or -1. The caller closes both.
int voraLoopbackPair(int& client, int& server, bool noDelay = true);

#endif
