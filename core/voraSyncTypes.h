// Values and records shared by the frame synchronisation classes: sync levels, group
// policies, update types, the fixed message size and the record of one connected peer.
#ifndef VORA_SYNC_TYPES_H
#define VORA_SYNC_TYPES_H

#include <netinet/in.h>

#include <cstddef>

// Every sync text travels in a buffer of exactly this many bytes.
const int VORA_SYNC_MSG_SIZE = 1280;
// Milliseconds a sync server gives a peer to complete a message it has begun: a peer that
// stalls mid-message is dropped instead of holding the loop that serves every node.
const int VORA_SYNC_READ_WAIT_MS = 2000;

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

// The update a slave or display node sends in a VORA_SYNC_MSG_SIZE buffer: "%d %d %d %d %d"
// (group, frame, argument, type, extra). A voraSyncServer reads the argument as a slave
// count or hold frame and the type as a syncUpdateType; the barrier server reads them as
// the window's node count and the sender's node index. The one writer and reader.
struct voraSyncUpdate {
    int group = 0;
    int frame = 0;
    int argument = 0;
    int type = 0;
    int extra = 0;

    // Writes the text into buf, zero-filled to size; 0, or -1 when it does not fit.
    int format(char* buf, size_t size) const;
    // Reads a received buffer of at most VORA_SYNC_MSG_SIZE bytes, terminated or not; false
    // when it does not begin with four integers (a missing extra reads as 0).
    bool parse(const char* text);
};

// The header of a voraSyncServer release, VORA_SYNC_MSG_SIZE bytes: "%d %d %d %d" (group,
// frame, bytes of the text attached behind the header, kind). The one writer and reader.
struct voraSyncRelease {
    int group = 0;
    int frame = 0;
    int length = 0;
    int kind = 0;

    int format(char* buf, size_t size) const;
    // As voraSyncUpdate::parse, for the four values of a release.
    bool parse(const char* text);
};

// One release as the sync client hands it out; the taker frees text (delete[]) and the
// record (delete).
struct syncMsg {
    int frame = 0;
    char* text = nullptr;
};

#endif
