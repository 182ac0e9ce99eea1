// Scatter/gather list: the capacity doubles as entries are added, so a list built once
// per frame reaches its size in a few steps and is then reused without allocation.
#include "ZORBELnet_iovec_c.h"
#include "ZORBELnet_print.h"

#include <new>

ZORBELnet_iovec_c::ZORBELnet_iovec_c(int capacity) : count(0), capacity(capacity < 1 ? 1 : capacity) {}

ZORBELnet_iovec_c::~ZORBELnet_iovec_c() = default;

int ZORBELnet_iovec_c::add(void* start, int length)
{
    bool first = iov.capacity() == 0;
    try {
        if (first) {
            iov.reserve((size_t)capacity);
        } else if (count == capacity) {
            iov.reserve((size_t)capacity * 2);
            capacity *= 2;
        }
        struct iovec entry;
        entry.iov_base = start;
        entry.iov_len = length < 0 ? 0 : (size_t)length;
        iov.push_back(entry);
    } catch (const std::bad_alloc&) {
        zorbelPrint(first ? "ZORBELnet_iovec_c :: add() :: malloc - out of memory"
                          : "ZORBELnet_iovec_c :: add() :: realloc - out of memory");
        return 0;
    }
    count++;
    return 1;
}

int ZORBELnet_iovec_c::removeAt(int index)
{
    if (index < 0 || index >= count)
        return 0;
    iov.erase(iov.begin() + index);
    count--;
    return 1;
}

void ZORBELnet_iovec_c::removeAll()
{
    iov.clear();
    count = 0;
}
