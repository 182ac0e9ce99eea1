// Fuzzes the sync texts: updates applied to a sync group and to the barrier's readiness
// table, as they arrive in 1280-byte messages.
#include <cstdint>
#include <cstring>

#include "syncGroup.h"
#include "syncReadyTable.h"
#include "voraSyncTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    syncGroup group;
    group.init(0, 2 + (size % 2), 1, 30, 3);
    syncReadyTable table;
    char msg[VORA_SYNC_MSG_SIZE + 1];
    for (size_t offset = 0; offset < size; offset += VORA_SYNC_MSG_SIZE / 16) {
        size_t len = size - offset < VORA_SYNC_MSG_SIZE ? size - offset : VORA_SYNC_MSG_SIZE;
        memset(msg, 0, sizeof(msg));
        memcpy(msg, data + offset, len);
        group.processUpdate(msg);
        int window = 0, frame = 0, count = 0, node = 0;
        if (syncReadyTable::parseUpdate(msg, window, frame, count, node))
            table.report(window, frame, count, node);
    }
    table.takeReady();
    return 0;
}
