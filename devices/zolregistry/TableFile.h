// The registry's device table kept in a file, so that a registry started
// again (after a crash, say) knows every device still on the bus: devices
// do not register again on their own, and one that starts later must find
// its peers in the table it is sent, and they must learn its new port.
#ifndef ZOL_DEVICES_ZOLREGISTRY_TABLEFILE_H
#define ZOL_DEVICES_ZOLREGISTRY_TABLEFILE_H

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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

// True while a socket of this host is bound to 127.0.0.1:port: the device
// that registered from it is still there.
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

// Writes the table; false when it could not be kept.
inline bool SaveTable(const std::string& path, const StCommDevTable_t* pstTable)
{
    std::string dir = path.substr(0, path.rfind('/'));
    if (vl_CreateDir(dir.c_str(), '/') != 0) return false;
    return vl_SaveFile(path.c_str(), pstTable, static_cast<int>(sizeof(*pstTable))) == 0;
}

// Reads the table kept at path into pstTable with only the entries whose
// port is still bound, entered afresh (home and overflow slots as a
// registration places them). Returns the number of devices kept, -1 when
// there is no usable file (pstTable is then left empty).
inline int LoadLiveTable(const std::string& path, StCommDevTable_t* pstTable)
{
    memset(pstTable, 0, sizeof(*pstTable));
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
        if (e.szName[0] == '\0' || !PortBound(e.uiPort)) continue;
        if (Enter(pstTable, e.szName, static_cast<unsigned short>(e.uiPort)) >= 0) ++iKept;
    }
    return iKept;
}

} // namespace zolregistry

#endif // ZOL_DEVICES_ZOLREGISTRY_TABLEFILE_H
