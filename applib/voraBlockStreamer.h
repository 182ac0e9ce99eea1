// The stream sender of a rendering application node: the double buffer the application
// draws into, the block size (from the MTU for UDP), the block partition and pool, and the
// network thread that cuts each frame into blocks and sends them to the display nodes.
#ifndef VORA_BLOCK_STREAMER_H
#define VORA_BLOCK_STREAMER_H

#include <atomic>
#include <vector>

#include "voraCopyBatch.h"
#include "voraStreamer.h"

class voraBlockGroup;
class voraBlockFrame;
class voraDoubleBuf;
class voraPixelBlock;

class voraBlockStreamer : public voraStreamer
{
  public:
    voraBlockStreamer(streamerConfig& cfg, int bytesPerPixel);
    ~voraBlockStreamer() override;

    // Creates the frames and the double buffer; 0, or -1 when it exists already.
    int createDoubleBuffer();
    voraDoubleBuf* getDoubleBuffer() override { return doubleBuf; }
    // Takes the network settings, sizes the blocks, builds the partition and the pool; 0,
    // or -1 when the settings give no usable block.
    int setNwConfig(voraNwConfig& cfg) override;
    int setupBlockPool() override;
    int streamLoop() override;
    // Sends one frame as blocks and ends it with a control group to every receiver; 0 or -1.
    int streamPixelData(voraBlockFrame* frame);
    // Sends one block to the receivers that show it; 0 or -1.
    int sendPixelBlock(voraPixelBlock* block);
    // Control groups: type 0 to all receivers, 1 to those served, 2 to the others; 0 or -1.
    int sendControlBlock(int unused, int type);
    int shutdown() override;

    // True once the network thread has stopped on a failure.
    bool hasFailed() const { return failed; }

    voraDoubleBuf* doubleBuf = nullptr;
    int bytesPerPixel;
    float compX = 1.0f;
    float compY = 1.0f;
    float ratio = 1.0f;
    voraBlockGroup* blockSource = nullptr;

  private:
    voraPixelBlock* takeFreeBlock();
    void applyQueuedLayout();
    int syncWithNodes();
    void stopOnFailure();

    std::atomic<bool> failed{false};
    // The pixel copies of the frame being sent that the connections have still to make.
    voraCopyBatch frameCopies;
    // The frame's blocks with deferred copies, in the order they were handed on.
    std::vector<voraPixelBlock*> deferred;
};

#endif
