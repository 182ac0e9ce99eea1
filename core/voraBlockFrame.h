// A whole frame of an application's image, cut into the pixel blocks of its partition.
// The frame's lines run upward (orientation 1) or downward; block pixels always run from
// the block's bottom row upward.
#ifndef VORA_BLOCK_FRAME_H
#define VORA_BLOCK_FRAME_H

#include "voraBlock.h"
#include "voraBlockPartition.h"

class voraCopyBatch;

class voraBlockFrame : public voraPixelData
{
  public:
    voraBlockFrame(int frameWidth, int frameHeight, int pixelSize, float compressX = 1.0f, float compressY = 1.0f);

    // Takes a copy of the partition whose viewport becomes this frame's rectangle.
    int initFrame(const voraBlockPartition& source);
    // Fills block with the next visible block; 1 while more follow, 0 after the last
    // (the cursor then starts over), -1 when there is nothing to extract. With deferTo the
    // pixels are not copied yet: the block only notes its lines (finishCopy copies them),
    // and the frame must stay unchanged until deferTo has no copy left.
    int extractPixelBlock(voraPixelBlock* block, int orientation, voraCopyBatch* deferTo = nullptr);

    int updateBufferHeader() override { return 0; }
    int updateBlockConfig() override { return 0; }
    int generateBlocks() { return 0; }
    int generateSubFrame() { return 0; }

    voraBlockPartition partition;
    int blockCursor = 0;
    int pixelBytes = 0;
    int lineBytes = 0;
};

#endif
