// ID-to-position table.
#include "voraIndexTable.h"

#include "voraUtil.h"

// A table wider than this would be a list of unrelated IDs, not a dense range.
static const long long maxTableSize = 1LL << 24;

// Lookup by ID is a single subtraction: the table has one slot for each number from the lowest ID
// to the highest, and idList keeps the way back from position to ID. For the IDs 12, 10, 15 it has
// six slots holding 1, -1, 0, -1, -1, 2. setTable changes only the forward direction, so getID
// still answers from the original list.
int voraIndexTable::generateTable(const int* ids, int count)
{
    if (ids == nullptr || count <= 0) {
        vora::printLog("voraIndexTable::generateTable : no table entry");
        return -1;
    }
    int lowest = ids[0], highest = ids[0];
    for (int i = 1; i < count; ++i) {
        if (ids[i] < lowest)
            lowest = ids[i];
        if (ids[i] > highest)
            highest = ids[i];
    }
    // Widened first, because the distance between two int values can exceed an int.
    long long size = (long long)highest - lowest + 1;
    if (size <= 0 || size > maxTableSize) {
        vora::printLog("voraIndexTable::generateTable : invalid table size");
        return -1;
    }
    minID = lowest;
    table.assign((size_t)size, -1);
    idList.assign(ids, ids + count);
    // With a duplicate ID the last position wins, though getID still returns that ID for each of
    // its positions.
    for (int i = 0; i < count; ++i)
        table[(size_t)(ids[i] - lowest)] = i;
    return 0;
}

int voraIndexTable::setTable(int id, int index)
{
    long long slot = (long long)id - minID;
    if (slot < 0 || slot >= (long long)table.size()) {
        vora::printLog("voraIndexTable::setIndex : ID is out of range");
        return -1;
    }
    table[(size_t)slot] = index;
    return 0;
}

int voraIndexTable::getIndex(int id) const
{
    long long slot = (long long)id - minID;
    if (slot < 0 || slot >= (long long)table.size()) {
        vora::printLog("voraIndexTable::getIndex : ID is out of range");
        return -1;
    }
    // An unused number inside the range also gives -1, but without a log line.
    return table[(size_t)slot];
}

int voraIndexTable::getID(int index) const
{
    if (index < 0 || index >= (int)idList.size()) {
        vora::printLog("voraIndexTable::getID : Index is out of range");
        return -1;
    }
    return idList[(size_t)index];
}
