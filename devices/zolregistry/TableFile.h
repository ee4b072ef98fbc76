// The registry's device table kept in a file, so that a registry started
// again (after a crash, say) knows every device still on the bus: devices
// do not register again on their own, and one that starts later must find
// its peers in the table it is sent, and they must learn its new port.
#ifndef ZOL_DEVICES_ZOLREGISTRY_TABLEFILE_H
#define ZOL_DEVICES_ZOLREGISTRY_TABLEFILE_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "devices/zolregistry/Registration.h"
#include "common/bus/Comm.h"
#include "osal/osal.h"

namespace zolregistry {

// "<run-time root>/registry/table-<port>.bin": one file per bus port, under
// the run-time root of the receiver the registry serves.
inline std::string TableFilePath(long port)
{
    const char* pcRoot = getenv("ZOL20_PROC_PATH");
    std::string root = pcRoot != nullptr && pcRoot[0] != '\0' ? pcRoot : "/tmp/zol20";
    return root + "/registry/table-" + std::to_string(port) + ".bin";
}

// True while a socket of this host is bound to 127.0.0.1:port. Alone it is
// no proof that the device that registered from the port is still there:
// once it has ended, any other socket of the host may be given the number.
inline bool PortBound(unsigned int uiPort)
{
    if (uiPort == 0 || uiPort > 65535) return false;
    int iSock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (iSock < 0) return true; // cannot tell: keep the entry
    sockaddr_in stAddr;
    memset(&stAddr, 0, sizeof(stAddr));
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(static_cast<uint16_t>(uiPort));
    stAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bInUse = bind(iSock, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0 && errno == EADDRINUSE;
    close(iSock);
    return bInUse;
}

// The inodes of the UDP sockets of this host bound to port on 127.0.0.1 (or
// on every address), from the kernel's socket list; false when the list
// cannot be read.
inline bool UdpSocketsAt(unsigned int uiPort, std::vector<unsigned long long>* pInodes)
{
    pInodes->clear();
    FILE* pf = fopen("/proc/net/udp", "re");
    if (pf == nullptr) return false;
    char acLine[512];
    // "  sl  local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ..."
    // The address is the network-order word printed as a number, the port
    // in host order.
    bool bHeading = true;
    while (fgets(acLine, sizeof(acLine), pf) != nullptr) {
        if (bHeading) {
            bHeading = false;
            continue;
        }
        unsigned int uiAddr = 0, uiLocalPort = 0;
        unsigned long long ullInode = 0;
        if (sscanf(acLine, " %*u: %8x:%4x %*s %*x %*s %*s %*s %*u %*d %llu", &uiAddr, &uiLocalPort, &ullInode) != 3)
            continue;
        if (uiLocalPort != uiPort) continue;
        if (uiAddr != htonl(INADDR_LOOPBACK) && uiAddr != htonl(INADDR_ANY)) continue;
        pInodes->push_back(ullInode);
    }
    fclose(pf);
    return true;
}

// The inode of the one socket bound to 127.0.0.1:port; 0 when there is none,
// more than one, or no way to tell.
inline unsigned long long BoundSocketInode(unsigned int uiPort)
{
    std::vector<unsigned long long> inodes;
    if (uiPort == 0 || uiPort > 65535 || !UdpSocketsAt(uiPort, &inodes) || inodes.size() != 1) return 0;
    return inodes[0];
}

// True while the device that registered from port is still there: the very
// socket it registered from (known by its inode, which the host does not
// hand out again soon) is still bound at port. With no inode known (a table
// kept before they were, a socket that could not be told) any socket bound
// at the port counts.
inline bool HolderAlive(unsigned int uiPort, unsigned long long ullInode)
{
    if (uiPort == 0 || uiPort > 65535) return false;
    std::vector<unsigned long long> inodes;
    if (ullInode == 0 || !UdpSocketsAt(uiPort, &inodes)) return PortBound(uiPort);
    return std::find(inodes.begin(), inodes.end(), ullInode) != inodes.end();
}

// One record of the socket file kept beside the table (48 bytes, host order).
struct StHolderSocket_t {
    char szName[ZOL_COMM_NAME_LEN]; // NUL-terminated
    uint32_t uiPort;
    uint32_t uiZero;
    uint64_t ullInode;
};
static_assert(sizeof(StHolderSocket_t) == 48, "socket file record is 48 bytes");

// "table-<port>.bin" -> "table-<port>.sockets": the socket each name
// registered from, beside the table (whose layout devices share).
inline std::string SocketFilePath(const std::string& tablePath)
{
    const std::string ext = ".bin";
    if (tablePath.size() >= ext.size() && tablePath.compare(tablePath.size() - ext.size(), ext.size(), ext) == 0)
        return tablePath.substr(0, tablePath.size() - ext.size()) + ".sockets";
    return tablePath + ".sockets";
}

// The socket (inode) each registered name came from, with the port it had.
class HolderSockets {
public:
    void Note(const char* pcName, unsigned int uiPort, unsigned long long ullInode)
    {
        m_recs[pcName] = Rec{uiPort, ullInode};
    }
    // The inode noted for name at that very port; 0 when none is.
    unsigned long long Inode(const char* pcName, unsigned int uiPort) const
    {
        auto it = m_recs.find(pcName);
        return it != m_recs.end() && it->second.uiPort == uiPort ? it->second.ullInode : 0;
    }
    void Clear() { m_recs.clear(); }

    // Writes the sockets of the names in the table; false when not kept.
    bool Save(const std::string& path, const StCommDevTable_t* pstTable) const
    {
        std::vector<StHolderSocket_t> recs;
        for (const StCommDevEntry_t& e : pstTable->astDev) {
            if (e.uiPort == 0 || e.szName[0] == '\0') continue;
            StHolderSocket_t r;
            memset(&r, 0, sizeof(r));
            memcpy(r.szName, e.szName, strnlen(e.szName, sizeof(r.szName) - 1));
            r.uiPort = e.uiPort;
            r.ullInode = Inode(r.szName, e.uiPort);
            if (r.ullInode != 0) recs.push_back(r);
        }
        return vl_SaveFile(path.c_str(), recs.data(), static_cast<int>(recs.size() * sizeof(StHolderSocket_t))) == 0;
    }

    // Reads what Save wrote. A missing or damaged file leaves nothing noted
    // (every name then falls back to "its port is bound").
    void Load(const std::string& path)
    {
        m_recs.clear();
        int h = vl_OpenFile(path.c_str(), VL_FILE_READ);
        if (h < 0) return;
        std::vector<StHolderSocket_t> recs(ZOL_COMM_DEV_SLOTS + 1);
        const int n = vl_ReadFile(h, recs.data(), static_cast<int>(recs.size() * sizeof(StHolderSocket_t)));
        vl_CloseFile(h);
        if (n < 0 || n % static_cast<int>(sizeof(StHolderSocket_t)) != 0 ||
            n > ZOL_COMM_DEV_SLOTS * static_cast<int>(sizeof(StHolderSocket_t))) {
            vl_SysLog(3, "zolregistry: %s is no socket list, not used\n", path.c_str());
            return;
        }
        for (int i = 0; i < n / static_cast<int>(sizeof(StHolderSocket_t)); ++i) {
            StHolderSocket_t& r = recs[static_cast<size_t>(i)];
            r.szName[sizeof(r.szName) - 1] = '\0';
            if (r.szName[0] != '\0' && r.uiPort != 0 && r.ullInode != 0) Note(r.szName, r.uiPort, r.ullInode);
        }
    }

private:
    struct Rec {
        unsigned int uiPort;
        unsigned long long ullInode;
    };
    std::map<std::string, Rec> m_recs;
};

// Writes the table and, beside it, the socket of each name; false when
// either could not be kept.
inline bool SaveTable(const std::string& path, const StCommDevTable_t* pstTable, const HolderSockets& holders)
{
    std::string dir = path.substr(0, path.rfind('/'));
    if (vl_CreateDir(dir.c_str(), '/') != 0) return false;
    const bool bTable = vl_SaveFile(path.c_str(), pstTable, static_cast<int>(sizeof(*pstTable))) == 0;
    return holders.Save(SocketFilePath(path), pstTable) && bTable;
}

// Reads the table kept at path into pstTable with only the entries whose
// holder is still there (HolderAlive, with the sockets kept beside the
// table), entered afresh (home and overflow slots as a registration places
// them). Returns the number of devices kept, -1 when there is no usable file
// (pstTable is then left empty).
inline int LoadLiveTable(const std::string& path, StCommDevTable_t* pstTable, HolderSockets* pHolders)
{
    memset(pstTable, 0, sizeof(*pstTable));
    pHolders->Load(SocketFilePath(path));
    int h = vl_OpenFile(path.c_str(), VL_FILE_READ);
    if (h < 0) return -1;
    static StCommDevTable_t stKept;
    char cMore = 0;
    const int n = vl_ReadFile(h, &stKept, static_cast<int>(sizeof(stKept)));
    const int iMore = vl_ReadFile(h, &cMore, 1);
    vl_CloseFile(h);
    if (n != static_cast<int>(sizeof(stKept)) || iMore != 0) {
        vl_SysLog(3, "zolregistry: %s is no device table, not used\n", path.c_str());
        return -1;
    }
    int iKept = 0;
    for (int i = 0; i < ZOL_COMM_DEV_SLOTS; ++i) {
        StCommDevEntry_t& e = stKept.astDev[i];
        if (e.uiPort == 0) continue;
        e.szName[sizeof(e.szName) - 1] = '\0';
        if (e.szName[0] == '\0' || !HolderAlive(e.uiPort, pHolders->Inode(e.szName, e.uiPort))) continue;
        if (Enter(pstTable, e.szName, static_cast<unsigned short>(e.uiPort)) >= 0) ++iKept;
    }
    return iKept;
}

} // namespace zolregistry

#endif // ZOL_DEVICES_ZOLREGISTRY_TABLEFILE_H
