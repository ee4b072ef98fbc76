#include "devices/zolbaseband/SocketQueue.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zolbb {

long UdpUnreadBytes(const std::string& table, unsigned port)
{
    // "  sl  local_address rem_address   st tx_queue rx_queue ...", then one
    // line a socket: "  12: 0100007F:AFC8 00000000:0000 07 00000000:00000000 ..."
    // (addresses and queues in hexadecimal, the address in network order
    // read as a host word).
    std::istringstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        unsigned addr = 0, local = 0, tx = 0;
        unsigned long rx = 0;
        if (std::sscanf(line.c_str(), " %*u: %8x:%4x %*x:%*x %*x %8x:%8lx", &addr, &local, &tx, &rx) != 4) continue;
        if (local != port || (addr != 0x0100007Fu && addr != 0)) continue;
        return static_cast<long>(rx);
    }
    return -1;
}

long UdpUnreadBytes(unsigned port)
{
    std::ifstream in("/proc/net/udp");
    if (!in) return -1;
    std::ostringstream text;
    text << in.rdbuf();
    return UdpUnreadBytes(text.str(), port);
}

}  // namespace zolbb
