// Fuzzes the readers of what a sync master sends: the phase-1 release of (window, frame)
// pairs and the 1280-byte release header with its attached length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "voraSyncClient.h"
#include "voraSyncTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* msg = reinterpret_cast<const char*>(data);
    int len = static_cast<int>(size);
    std::vector<std::pair<int, int>> pairs;
    if (voraSyncClient::parseRelease(msg, len, pairs)) {
        if (!voraSyncClient::validReleaseLength(len, len))
            abort();
        if (pairs.size() > static_cast<size_t>((len - 4) / 8))
            abort();
    }
    char header[VORA_SYNC_MSG_SIZE];
    memset(header, 0, sizeof(header));
    memcpy(header, data, size < sizeof(header) ? size : sizeof(header));
    int group = 0, frame = 0, length = 0;
    if (voraSyncClient::parseReleaseHeader(header, group, frame, length) &&
        (length < 0 || length > voraSyncClient::MAX_ATTACHED_TEXT))
        abort();
    return 0;
}
