// A growable scatter/gather list for the connection's readv and writev: entries of a start
// address and a byte length, allocated on the first add and doubled when full.
#ifndef ZORBELNET_IOVEC_C_H
#define ZORBELNET_IOVEC_C_H

#include <sys/uio.h>
#include <vector>

class ZORBELnet_iovec_c
{
  public:
    // capacity: entries the first add allocates (at least 1).
    explicit ZORBELnet_iovec_c(int capacity);
    ~ZORBELnet_iovec_c();

    // Appends an entry; 1, or 0 when memory runs out.
    int add(void* start, int length);
    // Removes one entry and moves the later ones down; 0 for an index past the last entry.
    int removeAt(int index);
    void removeAll();
    int size() const { return count; }
    int getCapacity() const { return capacity; }
    // The entries in use, for the system's scatter/gather calls; null before the first add.
    const struct iovec* entries() const { return iov.data(); }

  private:
    int count;
    int capacity;
    std::vector<struct iovec> iov;
};

#endif
