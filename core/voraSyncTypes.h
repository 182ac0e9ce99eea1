// Values and records shared by the frame synchronisation classes: sync levels, group
// policies, update types, the fixed message size and the record of one connected peer.
#ifndef VORA_SYNC_TYPES_H
#define VORA_SYNC_TYPES_H

#include <netinet/in.h>

// Every sync text travels in a buffer of exactly this many bytes.
const int VORA_SYNC_MSG_SIZE = 1280;

// Node indexes of the display-wall barrier fit a 100-bit set.
const int VORA_SYNC_MAX_NODES = 100;

// The display wall's sync level.
enum voraSyncLevel { SYNC_APP_SERVER = -1, SYNC_NONE = 0, SYNC_DATA_ONLY = 1, SYNC_SWAP_BARRIER = 2, SYNC_NTP = 3 };

// When a syncGroup is released.
enum syncPolicy { SYNC_POLICY_FIXED_RATE = 1, SYNC_POLICY_ALL = 2, SYNC_POLICY_HALF = 3 };

// Fourth value of an update sent to a voraSyncServer.
enum syncUpdateType {
    SYNC_UPDATE_WITH_COUNT = 1,
    SYNC_UPDATE_FRAME_DONE = 2,
    SYNC_UPDATE_HIGHEST_FRAME = 3,
    SYNC_UPDATE_HOLD = 4
};

// One connected slave or display node.
struct syncSlaveData {
    int sock = -1;
    int barrierSock = -1;
    sockaddr_in address{};
    int nodeIndex = -1;
};

// One release as the sync client hands it out; the taker frees text (delete[]) and the
// record (delete).
struct syncMsg {
    int frame = 0;
    char* text = nullptr;
};

#endif
