// How many bytes a UDP socket on this host holds unread, from the kernel's
// socket table: the replay device watches ZOLMain's main endpoint with it.
#ifndef ZOLBASEBAND_SOCKETQUEUE_H
#define ZOLBASEBAND_SOCKETQUEUE_H

#include <string>

namespace zolbb {

// Bytes waiting in the receive queue of the UDP socket bound to port on
// 127.0.0.1 (or on every address), as `table` (the text of /proc/net/udp)
// gives them; -1 when the table lists no such socket.
long UdpUnreadBytes(const std::string& table, unsigned port);

// The same from this host's table now; -1 also when it cannot be read.
long UdpUnreadBytes(unsigned port);

}  // namespace zolbb

#endif
