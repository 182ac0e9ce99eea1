// The grid of pixel blocks over an image: block IDs row by row from the origin, the part
// of the grid a viewport needs, and per block ID the list of receivers that must get it.
#ifndef VORA_BLOCK_PARTITION_H
#define VORA_BLOCK_PARTITION_H

#include <vector>

#include "voraBlock.h"
#include "voraRect.h"

// One entry of a block's receiver list; the first entry's count is the list length.
struct pixelBlockMap {
    pixelBlockMap(int id = 0, int rcv = 0) : blockID(id), rcvID(rcv) {}
    virtual ~pixelBlockMap() = default;
    int blockID;
    int rcvID;
    int count = 0;
    pixelBlockMap* next = nullptr;
};

// A display node's entry: also the cell's position inside the visible area.
struct tileBlockMap : public pixelBlockMap {
    tileBlockMap(int id, int rcv, int cellX, int cellY) : pixelBlockMap(id, rcv), x(cellX), y(cellY) {}
    int x;
    int y;
};

class voraBlockPartition
{
  public:
    voraBlockPartition() : voraBlockPartition(0, 0, 0, 0) {}
    voraBlockPartition(int cellWidth, int cellHeight, int imageWidth, int imageHeight);
    voraBlockPartition(const voraBlockPartition& other);
    voraBlockPartition& operator=(const voraBlockPartition& other);
    ~voraBlockPartition();

    int initBlockTable();
    int clearBlockTable();
    // Sets the block's ID and its cell's rectangle; -1 for an ID outside the grid.
    int getBlock(int id, voraPixelBlock* block);
    int setViewPort(const voraRect& rect);
    // ID of visible block number index, or -1.
    int getVisibleBlockID(int index);
    // The visible block's ID and its cell cropped to the viewport; -1 when out of scope.
    int getVisibleBlock(int index, voraPixelBlock* block);
    int adjustBlockCoord(voraPixelBlock* block);
    int getBlockPosition(voraPixelBlock* block);
    // Takes ownership of entry; 1 when added, 0 when refused (and freed).
    int insertBlockMap(pixelBlockMap* entry);
    // Entries for receiver over the IDs first..last (clamped to the grid); count added.
    int setStreamInfo(int receiver, int firstID, int lastID);
    // Entries for receiver over every block the rectangle needs; count added.
    int setStreamInfo(int receiver, const voraRect& rect);
    int genBlockTable(int tile);
    int setTileLayout(const voraRect& tile);
    pixelBlockMap* getBlockMap(int id);

    voraRect imageRect;
    int blockWidth = 0;
    int blockHeight = 0;
    int rows = 0;
    int cols = 0;
    int visibleBlockNum = 0;
    int blockNum = 0;
    voraRect viewPort;
    voraRect visibleArea;
    voraRect windowRect;
    int visRows = 0;
    int visCols = 0;
    int firstCol = 0;
    int firstRow = 0;
    // Per block ID the head of its receiver list; empty until initBlockTable.
    std::vector<pixelBlockMap*> blockTable;
    int mapCount = 0;

  private:
    void copyFrom(const voraBlockPartition& other);
    void freeLists();
    void resetRect(voraRect& rect);
    bool tableMade = false;
};

#endif
