// Table from integer IDs to their positions in a list of IDs, sized from the smallest to the
// largest ID so that a lookup is one index.
#ifndef VORA_INDEX_TABLE_H
#define VORA_INDEX_TABLE_H

#include <vector>

class voraIndexTable
{
  public:
    // Builds the table for count IDs; 0, or -1 when there are none or the range is too wide.
    int generateTable(const int* ids, int count);
    // Sets the position of one ID; 0, or -1 when the ID is outside the table.
    int setTable(int id, int index);
    // Position of an ID (-1 when it has none), or -1 when the ID is outside the table.
    int getIndex(int id) const;
    // ID at a position of the list, or -1 when the position is outside it.
    int getID(int index) const;

  private:
    int minID = 0;
    std::vector<int> table;
    std::vector<int> idList;
};

#endif
