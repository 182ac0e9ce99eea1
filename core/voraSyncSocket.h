// Socket helpers of the frame synchronisation classes: the options every sync socket
// carries, the port a listener got, and closing.
#ifndef VORA_SYNC_SOCKET_H
#define VORA_SYNC_SOCKET_H

#include <sys/types.h>

namespace voraSyncSocket
{

// TCP_NODELAY and SO_OOBINLINE; 0, or -1 and errno names the option that failed.
int setNoDelay(int fd);
int setOobInline(int fd);

// Port a bound socket listens on, -1 when it cannot be read.
int boundPort(int fd);

// Shuts a socket down in both directions and closes it; a negative fd is skipped.
void closeSocket(int& fd);

}  // namespace voraSyncSocket

#endif
