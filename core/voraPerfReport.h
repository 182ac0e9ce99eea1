// The two performance reports a display node sends the wall manager once per report interval
// for each window it shows: the frame rate (RCV_FRAME_RATE) and the bandwidth
// (RCV_BANDWIDTH). The one writer and reader of each text.
#ifndef VORA_PERF_REPORT_H
#define VORA_PERF_REPORT_H

#include <cstddef>

// "%d %f": instance id, frames shown per second.
struct voraFrameRateReport {
    int instID = 0;
    double fps = 0;

    // Writes the text into buf; 0, or -1 when it does not fit.
    int format(char* buf, size_t size) const;
    // False when text does not begin with an integer and a number.
    bool parse(const char* text);
};

// "%d %7.2f %7.2f %lld": instance id, Mbit/s received, Mbit/s missing, bytes of one whole
// frame at the node.
struct voraBandwidthReport {
    int instID = 0;
    double receivedMbit = 0;
    double missingMbit = 0;
    long long expectedBytes = 0;

    int format(char* buf, size_t size) const;
    // False when text does not begin with the four values.
    bool parse(const char* text);
};

#endif
