// Settings of one pixel stream, copied into every streamer; the application object keeps
// its own inside its teskConfig. Filled from the application settings file and by the
// application.
#ifndef STREAMER_CONFIG_H
#define STREAMER_CONFIG_H

#include "voraPixFmt.h"
#include "voraRect.h"

class syncGroup;
class voraSyncClient;

// Stream types of the registration text.
const int VORA_BLOCK_NO_SYNC = 100;
const int VORA_BLOCK_HARD_SYNC = 103;

struct streamerConfig {
    int blockWidth = 64;
    int blockHeight = 64;
    int blockThreshold = 0;
    int nwProtocol = 0;
    int imageWidth = 0;
    int imageHeight = 0;
    int nodeID = 0;
    int renderBufX = 0;
    int renderBufY = 0;
    voraRect imageMap;
    voraPixFmt pixFmt = PF_RGB888;
    int nodeNum = 1;
    // 1: frame-buffer line n holds image row n from y = 0 upward; else the reverse.
    int rowOrder = 0;
    bool master = true;
    bool asyncUpdate = true;
    int compression = 0;
    int frameRate = 30;
    int streamType = VORA_BLOCK_HARD_SYNC;
    int readerID = 0;
    int groupSize = 32767;
    // Mbit/s.
    int maxBandWidth = 1000;
    // Microseconds.
    int maxCheckInterval = 1000;
    int flowWindow = 5;
    bool autoBlockSize = false;
    bool frameDrop = true;
    bool bridgeOn = false;
    bool audioOn = false;
    int audioNwProtocol = 0;
    int audioKeyFrame = 100;
    int audioType = 0;
    int audioPort = 0;
    int deviceNum = 0;
    // 0 float32, 1 int16, 2 int8, 3 uint8.
    int sampleFmt = 0;
    long samplingRate = 44100;
    int channels = 2;
    int framesPerBuffer = 1024;
    int bytesPerSample = 4;
    int syncType = 0;
    char audioFileName[256] = {0};
    int regExtra = 0;
    int syncGroupID = 0;
    syncGroup* syncGroupPtr = nullptr;
    voraSyncClient* syncClient = nullptr;
    // Stream whole frames without headers.
    bool swexp = false;
    char extraRegText[256] = {0};

    // One pixel block of this stream, its 128-byte header included.
    int blockBytes() const;
    // Bytes of one full block group on the wire: header and as many blocks as fit.
    int groupWireBytes() const;
    // Checks the values a stream divides by or sizes from: frame rate >= 1, block sizes
    // >= 4, a group of at least one block, bandwidth > 0, and for UDP a group that fits
    // one datagram. 0, or -1 with one log line per bad value.
    int checkValues() const;
};

#endif
