// Writers and readers of the display node's frame-rate and bandwidth reports.
#include "voraPerfReport.h"

#include <cstdio>

namespace
{
// Each format writes one line of text that the matching parse reads back, and parse changes the
// fields only once every value has been read. A result from snprintf equal to size already counts
// as cut, since the NUL needs a place too.
bool fits(int written, size_t size) { return written >= 0 && (size_t)written < size; }
}  // namespace

int voraFrameRateReport::format(char* buf, size_t size) const
{
    if (buf == nullptr || size == 0)
        return -1;
    return fits(snprintf(buf, size, "%d %f", instID, fps), size) ? 0 : -1;
}

bool voraFrameRateReport::parse(const char* text)
{
    int id = 0;
    double rate = 0;
    if (text == nullptr || sscanf(text, "%d %lf", &id, &rate) != 2)
        return false;
    instID = id;
    fps = rate;
    return true;
}

int voraBandwidthReport::format(char* buf, size_t size) const
{
    if (buf == nullptr || size == 0)
        return -1;
    // Width 7 pads small values with blanks, which sscanf skips, so parse still reads them,
    // rounded to two decimals.
    return fits(snprintf(buf, size, "%d %7.2f %7.2f %lld", instID, receivedMbit, missingMbit, expectedBytes), size)
               ? 0
               : -1;
}

bool voraBandwidthReport::parse(const char* text)
{
    int id = 0;
    double received = 0, missing = 0;
    long long bytes = 0;
    if (text == nullptr || sscanf(text, "%d %lf %lf %lld", &id, &received, &missing, &bytes) != 4)
        return false;
    instID = id;
    receivedMbit = received;
    missingMbit = missing;
    expectedBytes = bytes;
    return true;
}
