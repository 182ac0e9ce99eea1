// Block grid, viewport and receiver table of a stream. Cells and visible ranges stay
// inside the grid, so every ID handed out indexes the table.
#include "voraBlockPartition.h"

#include "voraUtil.h"

namespace
{
// Rounds the quotient up, so a partly covered cell counts as a whole one: 1080 over 256 gives
// (1080 + 255) / 256 = 5. A divisor that is not positive gives 0 instead of a division fault.
int ceilDiv(long value, int divisor)
{
    if (divisor <= 0)
        return 0;
    // Integer division truncates toward zero, which already is the ceiling for negative values:
    // -300 / 256 gives -1.
    if (value <= 0)
        return (int)(value / divisor);
    return (int)((value + divisor - 1) / divisor);
}
int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

void voraBlockPartition::resetRect(voraRect& rect)
{
    rect.x = rect.y = rect.width = rect.height = 0;
    rect.left = 0.0f;
    rect.right = 1.0f;
    rect.bottom = 0.0f;
    rect.top = 1.0f;
    rect.rotation = static_cast<voraRotation>(0);
}

voraBlockPartition::voraBlockPartition(int cellWidth, int cellHeight, int imageWidth, int imageHeight)
    : blockWidth(cellWidth), blockHeight(cellHeight)
{
    resetRect(imageRect);
    resetRect(viewPort);
    resetRect(visibleArea);
    resetRect(windowRect);
    imageRect.width = imageWidth;
    imageRect.height = imageHeight;
    // An all-zero call comes from the default constructor and stays silent; other bad cell sizes
    // are logged. Either way the grid has 0 blocks, so the ID range tests elsewhere refuse every
    // ID before they divide by cols.
    if (cellWidth <= 0 || cellHeight <= 0) {
        if (cellWidth != 0 || cellHeight != 0 || imageWidth != 0 || imageHeight != 0)
            vora::printLog("voraBlockPartition : invalid block size %d x %d", cellWidth, cellHeight);
        blockWidth = blockHeight = 0;
        return;
    }
    // A 1920 x 1080 image with 256 x 256 cells gets 5 rows and 8 columns, 40 blocks; the last row
    // reaches past the image.
    rows = imageHeight > 0 ? ceilDiv(imageHeight, cellHeight) : 0;
    cols = imageWidth > 0 ? ceilDiv(imageWidth, cellWidth) : 0;
    blockNum = rows * cols;
}

voraBlockPartition::voraBlockPartition(const voraBlockPartition& other) { copyFrom(other); }

voraBlockPartition& voraBlockPartition::operator=(const voraBlockPartition& other)
{
    // Self-assignment has to be skipped, because freeLists would delete the very entries copyFrom
    // is about to read.
    if (this != &other) {
        freeLists();
        copyFrom(other);
    }
    return *this;
}

voraBlockPartition::~voraBlockPartition() { freeLists(); }

// Makes a deep copy, so both partitions own their lists. The old heads in blockTable are
// overwritten without being deleted; a caller with existing lists must run freeLists first.
void voraBlockPartition::copyFrom(const voraBlockPartition& o)
{
    imageRect = o.imageRect;
    blockWidth = o.blockWidth;
    blockHeight = o.blockHeight;
    rows = o.rows;
    cols = o.cols;
    visibleBlockNum = o.visibleBlockNum;
    blockNum = o.blockNum;
    viewPort = o.viewPort;
    visibleArea = o.visibleArea;
    windowRect = o.windowRect;
    visRows = o.visRows;
    visCols = o.visCols;
    firstCol = o.firstCol;
    firstRow = o.firstRow;
    tableMade = o.tableMade;
    mapCount = o.mapCount;
    blockTable.assign(o.blockTable.size(), nullptr);
    for (size_t id = 0; id < o.blockTable.size(); id++) {
        // tail points at the link to fill next, first the table slot and then each copy's next.
        // This keeps the source order, so the list length held in the first entry stays with the
        // first entry.
        pixelBlockMap** tail = &blockTable[id];
        for (const pixelBlockMap* e = o.blockTable[id]; e != nullptr; e = e->next) {
            // The entry's dynamic type decides what is allocated; copying a tile entry as a plain
            // pixelBlockMap would lose its x and y.
            const auto* tileEntry = dynamic_cast<const tileBlockMap*>(e);
            pixelBlockMap* copy = tileEntry ? new tileBlockMap(*tileEntry) : new pixelBlockMap(*e);
            // The copy constructor also copied next, which still points into the source's list.
            copy->next = nullptr;
            *tail = copy;
            tail = &copy->next;
        }
    }
}

void voraBlockPartition::freeLists()
{
    // Taking each head by reference leaves its slot null once the list is gone. The table keeps
    // its size, so entries can be inserted again without another initBlockTable.
    for (pixelBlockMap*& head : blockTable) {
        while (head != nullptr) {
            pixelBlockMap* following = head->next;
            delete head;
            head = following;
        }
    }
    mapCount = 0;
}

int voraBlockPartition::initBlockTable()
{
    // Must run before entries are inserted, as insertBlockMap refuses them until tableMade is set.
    // A repeated call drops the existing lists and sizes the table to blockNum again.
    freeLists();
    blockTable.assign(blockNum, nullptr);
    tableMade = true;
    return 0;
}

int voraBlockPartition::clearBlockTable()
{
    if (!tableMade) {
        vora::printLog("blockTable is not initialized");
        return -1;
    }
    freeLists();
    return 0;
}

int voraBlockPartition::getBlock(int id, voraPixelBlock* block)
{
    if (id < 0 || id >= blockNum) {
        vora::printLog("voraBlockPartition::getBlock : block ID %d is out of scope", id);
        return -1;
    }
    if (block == nullptr)
        return -1;
    block->blockID = id;
    // IDs run row by row: with 8 columns of 256 x 256 cells, ID 19 is column 3, row 2, at x 768, y
    // 512. The full cell size is reported even where the cell extends past the image.
    block->x = blockWidth * (id % cols);
    block->y = blockHeight * (id / cols);
    block->width = blockWidth;
    block->height = blockHeight;
    return 0;
}

int voraBlockPartition::setViewPort(const voraRect& rect)
{
    // The rectangle is stored as given, even when the call then fails for lack of a cell size.
    // getVisibleBlock later crops to this unclamped rectangle.
    viewPort = rect;
    if (blockWidth <= 0 || blockHeight <= 0) {
        visCols = visRows = visibleBlockNum = 0;
        return -1;
    }
    // The visible cells stay inside the grid even for a viewport that leaves the image.
    firstCol = clampInt(rect.x / blockWidth, 0, cols);
    firstRow = clampInt(rect.y / blockHeight, 0, rows);
    // The start is rounded down and the end up, so partly covered cells are included: x 300 with
    // width 500 and 256-pixel cells needs columns 1 to 3, since 800 / 256 rounds up to 4. Using
    // firstCol as the lower limit keeps the column count from going negative, and the sum is
    // formed as long before the clamp.
    int endCol = clampInt(ceilDiv((long)rect.x + rect.width, blockWidth), firstCol, cols);
    int endRow = clampInt(ceilDiv((long)rect.y + rect.height, blockHeight), firstRow, rows);
    visibleArea.x = firstCol * blockWidth;
    visibleArea.y = firstRow * blockHeight;
    visibleArea.width = endCol * blockWidth - visibleArea.x;
    visibleArea.height = endRow * blockHeight - visibleArea.y;
    visCols = endCol - firstCol;
    visRows = endRow - firstRow;
    visibleBlockNum = visRows * visCols;
    return 0;
}

int voraBlockPartition::getVisibleBlockID(int index)
{
    if (index < 0 || index >= visibleBlockNum) {
        vora::printLog("voraBlockPartition::getVisbleBlockID : index is out of scope");
        return -1;
    }
    // index counts row by row within the visible cells. With 8 grid columns, first cell at column
    // 1, row 2, and 3 visible columns, index 4 gives 1 + 1 + (2 + 1) * 8 = 26. The range test
    // above also guarantees that visCols is not 0.
    return firstCol + index % visCols + (firstRow + index / visCols) * cols;
}

int voraBlockPartition::getVisibleBlock(int index, voraPixelBlock* block)
{
    if (block == nullptr)
        return -1;
    int id = getVisibleBlockID(index);
    if (id < 0 || getBlock(id, block) != 0)
        return -1;
    block->crop(viewPort);
    return 0;
}

int voraBlockPartition::adjustBlockCoord(voraPixelBlock* block)
{
    if (block == nullptr || block->blockID < 0 || block->blockID >= blockNum)
        return -1;
    // Turns image coordinates into coordinates relative to the block's own cell, so blockID must
    // already be set. Each call subtracts again; it is not repeatable on the same block.
    block->x -= blockWidth * (block->blockID % cols);
    block->y -= blockHeight * (block->blockID / cols);
    return 0;
}

int voraBlockPartition::getBlockPosition(voraPixelBlock* block)
{
    if (block == nullptr || block->blockID < 0 || block->blockID >= blockNum)
        return -1;
    // Goes from cell-relative coordinates to positions in the visible area, so the viewport must
    // be set first. For a cell at x 768 and a visible area starting at 256, x 5 becomes 517.
    block->x += blockWidth * (block->blockID % cols) - visibleArea.x;
    block->y += blockHeight * (block->blockID / cols) - visibleArea.y;
    return 0;
}

int voraBlockPartition::insertBlockMap(pixelBlockMap* entry)
{
    if (entry == nullptr) {
        vora::printLog("voraBlockPartition::insertBlockMap : block map is NULL");
        return 0;
    }
    if (entry->blockID < 0 || entry->blockID >= blockNum) {
        vora::printLog("voraBlockPartition::insertBlockMap : blockID is out of scope");
        delete entry;
        return 0;
    }
    if (!tableMade) {
        vora::printLog("blockTable is not initialized");
        delete entry;
        return 0;
    }
    entry->next = nullptr;
    pixelBlockMap*& head = blockTable[entry->blockID];
    if (head == nullptr) {
        // Only the first entry's count is maintained, as the list length. mapCount grows here
        // alone, so it counts blocks that have receivers, not entries.
        entry->count = 1;
        head = entry;
        mapCount++;
        return 1;
    }
    pixelBlockMap* last = head;
    for (pixelBlockMap* e = head; e != nullptr; e = e->next) {
        // A receiver appears once per block; a duplicate is freed and counts as 0. The walk also
        // finds the last entry, where a new receiver is appended.
        if (e->rcvID == entry->rcvID) {
            delete entry;
            return 0;
        }
        last = e;
    }
    last->next = entry;
    head->count++;
    return 1;
}

int voraBlockPartition::setStreamInfo(int receiver, int firstID, int lastID)
{
    if (lastID < firstID) {
        vora::printLog("voraBlockPartition::setStreamInfo : invalid block ID scope");
        return -1;
    }
    int from = firstID < blockNum ? firstID : blockNum;
    int to = lastID < blockNum ? lastID : blockNum;
    if (from < 0)
        from = 0;
    int inserted = 0;
    for (int id = from; id <= to; id++)
        inserted += insertBlockMap(new pixelBlockMap(id, receiver));
    return inserted;
}

int voraBlockPartition::setStreamInfo(int receiver, const voraRect& rect)
{
    // Replaces the partition's current viewport as a side effect. If that fails, visibleBlockNum
    // is 0 and nothing is added.
    setViewPort(rect);
    int inserted = 0;
    for (int i = 0; i < visibleBlockNum; i++)
        inserted += insertBlockMap(new pixelBlockMap(getVisibleBlockID(i), receiver));
    return inserted;
}

int voraBlockPartition::genBlockTable(int tile)
{
    int inserted = 0;
    for (int i = 0; i < visibleBlockNum; i++) {
        int id = getVisibleBlockID(i);
        // The stored position is relative to the visible area's origin, not the image's. The
        // viewport and the block table must therefore both be set up before this call.
        int cellX = blockWidth * (id % cols) - visibleArea.x;
        int cellY = blockHeight * (id / cols) - visibleArea.y;
        inserted += insertBlockMap(new tileBlockMap(id, tile, cellX, cellY));
    }
    return inserted;
}

int voraBlockPartition::setTileLayout(const voraRect& tile)
{
    // The constructor leaves windowRect without area, so the caller has to fill it in before
    // laying out tiles.
    if (windowRect.width <= 0 || windowRect.height <= 0) {
        vora::printLog("voraBlockPartition::setTileLayout : window has no area");
        return -1;
    }
    voraRect part = tile;
    part.normalize(windowRect);
    voraRect wanted = imageRect * part;
    return setViewPort(wanted);
}

pixelBlockMap* voraBlockPartition::getBlockMap(int id)
{
    if (id < 0 || id >= blockNum) {
        vora::printLog("voraBlockPartition::getBlockMap : blockID %d is out of scope", id);
        return nullptr;
    }
    if (!tableMade) {
        vora::printLog("blockTable is not initialized");
        return nullptr;
    }
    // Null also means a valid block without receivers. The list still belongs to the table and is
    // deleted by freeLists.
    return blockTable[id];
}
