// Stream layouts: how one window is cut into the parts the display nodes show, and how the
// blocks of a bridged stream are divided among bridge nodes; written and read as text.
#ifndef VORA_STREAM_GROUP_H
#define VORA_STREAM_GROUP_H

#include <vector>

#include "voraMessage.h"
#include "voraRect.h"

// Bytes of application layout text reserved per stream (and once for the window).
#define VORA_LAYOUT_ENTRY_SIZE 128

struct streamInfo {
    voraRect displayRect;  // part of the window one display node shows, in wall coordinates
    voraRect imageRect;    // matching part of the application's image, in image pixels
    int receiverID = 0;    // global index of the display node
    int spare1 = 0;
    int spare2 = 0;

    void printImageInfo() const;
};

class streamGroup
{
  public:
    voraRect window;  // the window on the wall; its rotation is the window's
    std::vector<streamInfo> streams;
    int rcvNum = 0;  // distinct display nodes showing the window

    void init();
    void addStream(const streamInfo& stream);
    // "%d %d %d %d %d %d %d": instance id, window x, y, width, height, rcvNum, rotation.
    // Returns the text length, or -1 when the buffer is too small.
    int createRcvMsg(int instID, char* text, int size = VORA_LAYOUT_ENTRY_SIZE) const;
    // Reads that text as a display node keeps it, without the instance id: window x, y,
    // width, height (default boundaries), rcvNum and the rotation in quarter turns. Values
    // missing at the end read as 0, so a short text clears the window; how many were read.
    int parseRcvMsg(const char* text);
    // A message with that code holding the application layout text; 0 or -1.
    int createMessage(voraMessage& msg, int code) const;
    // Reads an application layout text into window and streams; 0, or -1 when no stream
    // entry follows the window or an entry is cut short (no partial stream is added).
    int parseMessage(const char* text);
    // Fills every stream's imageRect from the whole image rectangle.
    void addImageInfo(const voraRect& image);
};

struct blockRange {
    int firstBlock = 0;  // inclusive
    int lastBlock = 0;   // inclusive
    int receiverID = 0;  // bridge node that takes these blocks
};

class bridgeStreamGroup
{
  public:
    std::vector<blockRange> ranges;
    int rangeNum = 0;

    // Reads "count (last receiver)..." into ranges; the first range starts at block 0 and each
    // further one after the previous last. 0, or -1 with the old table kept when the count is
    // negative or the text holds fewer pairs than it announces.
    int parseMessage(const char* text);
};

#endif
