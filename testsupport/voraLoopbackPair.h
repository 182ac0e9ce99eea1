// Two ends of one loopback TCP connection with no-delay on, for benchmarks and tests that
// need a plain connection to compare with.
#ifndef VORA_LOOPBACK_PAIR_H
#define VORA_LOOPBACK_PAIR_H

// Fills client and server with the two descriptors; 0, or -1. The caller closes both.
int voraLoopbackPair(int& client, int& server);

#endif
