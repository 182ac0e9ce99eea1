// Network settings of one pixel stream, copied by value into every transport. Sizes are
// in bytes, the bandwidth in bytes per microsecond (Mbit/s times 0.125).
#ifndef VORA_NW_CONFIG_H
#define VORA_NW_CONFIG_H

struct voraNwConfig {
    int rcvBufSize = 8388608;      // SO_RCVBUF of every socket
    int sendBufSize = 65536;       // SO_SNDBUF of every socket; bytes of a UDP flow's queue
    int mtu = 9000;                // bytes per packet in the UDP pacing arithmetic
    int blockSize = 0;             // one pixel block including its 128-byte header
    int groupSize = 0;             // one block group; 0 disables group transfer
    double maxBandWidth = 1000.0;  // UDP pacing ceiling
    int maxCheckInterval = 1000;   // microseconds: upper bound of a UDP pacing interval
    int flowWindow = 5;            // intervals in the UDP sliding window
};

#endif
