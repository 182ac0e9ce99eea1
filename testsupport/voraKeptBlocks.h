// A block pool for senders whose blocks stay with the caller: a benchmark that sends the
// same blocks again and again needs nothing back from the transport.
#ifndef VORA_KEPT_BLOCKS_H
#define VORA_KEPT_BLOCKS_H

#include "voraBlockGroup.h"

class voraKeptBlocks : public voraBlockPool
{
  public:
    int isFull() override { return 0; }
    int pushBack(voraPixelBlock*) override { return 0; }
    int returnBG(voraBlockGroup*) override { return -1; }
    int returnBlocks(voraBlockGroup*) override { return -1; }
};

#endif
