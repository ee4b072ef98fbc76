// UDP on 127.0.0.1: gather send and scatter receive of whole datagrams.
#include "osal/osal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kMaxParts = 8;

// Receive buffers. Nothing on the bus paces a sender, so a receiver's buffer
// must hold the largest burst it is handed while it is busy: a port gets a
// whole epoch of log output at once (up to one record per log slot, 600,
// mostly of 1-2 KB, each costing twice its bytes or more in the kernel's
// bookkeeping) and may be held meanwhile in a write to a slow client; the
// main program takes every port's commands and the baseband's packages of up
// to 64 KB. The kernel books twice the size asked, and caps it at
// net.core.rmem_max.
constexpr int kBusRcvBuf = 2 * 1024 * 1024;
constexpr int kMainRcvBuf = 4 * 1024 * 1024;

std::atomic<bool> g_bCapLogged{false};

void SizeReceiveBuffer(int iSock, int iAsk)
{
    (void)setsockopt(iSock, SOL_SOCKET, SO_RCVBUF, &iAsk, sizeof(iAsk));
    int iGot = 0;
    socklen_t uLen = sizeof(iGot);
    if (getsockopt(iSock, SOL_SOCKET, SO_RCVBUF, &iGot, &uLen) != 0) iGot = 0;
    // Once per process: a capped buffer loses bursts, which is worth a line
    // but not a failure.
    if (iGot / 2 < iAsk && !g_bCapLogged.exchange(true))
        vl_SysLog(2, "UDP receive buffer capped at %d bytes of %d asked: raise net.core.rmem_max\n", iGot / 2, iAsk);
}

int ToIovec(const StUdpPart_t* pstParts, int iCount, iovec* pstIov)
{
    if (pstParts == nullptr || iCount <= 0 || iCount > kMaxParts) return -1;
    for (int i = 0; i < iCount; ++i) {
        if (pstParts[i].pvData == nullptr && pstParts[i].uiLen != 0) return -1;
        pstIov[i].iov_base = pstParts[i].pvData;
        pstIov[i].iov_len = pstParts[i].uiLen;
    }
    return 0;
}

} // namespace

extern "C" int vl_InitUDPWithIP(const char* pcIp, unsigned short usPort, int iFlag)
{
    sockaddr_in stAddr{};
    stAddr.sin_family = AF_INET;
    stAddr.sin_port = htons(usPort);
    if (inet_pton(AF_INET, pcIp != nullptr ? pcIp : "127.0.0.1", &stAddr.sin_addr) != 1) return -1;
    int iSock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (iSock < 0) return -1;
    SizeReceiveBuffer(iSock, iFlag != 0 ? kMainRcvBuf : kBusRcvBuf);
    if (bind(iSock, reinterpret_cast<sockaddr*>(&stAddr), sizeof(stAddr)) != 0) {
        close(iSock);
        return -1;
    }
    return iSock;
}

extern "C" int vl_SendUDPMsg(int iSock, const StUdpPart_t* pstParts, int iCount, unsigned short usPort)
{
    iovec astIov[kMaxParts];
    if (iSock < 0 || usPort == 0 || ToIovec(pstParts, iCount, astIov) != 0) return -1;
    sockaddr_in stTo{};
    stTo.sin_family = AF_INET;
    stTo.sin_port = htons(usPort);
    stTo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    msghdr stMsg{};
    stMsg.msg_name = &stTo;
    stMsg.msg_namelen = sizeof(stTo);
    stMsg.msg_iov = astIov;
    stMsg.msg_iovlen = static_cast<size_t>(iCount);
    ssize_t n;
    do {
        n = sendmsg(iSock, &stMsg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

extern "C" int vl_RcvUDPMsgFrom(int iSock, StUdpPart_t* pstParts, int iCount, unsigned int uiTimeoutMs,
                                unsigned short* pusFromPort)
{
    iovec astIov[kMaxParts];
    if (iSock < 0 || ToIovec(pstParts, iCount, astIov) != 0) return -1;
    if (uiTimeoutMs != 0) {
        pollfd stPoll{iSock, POLLIN, 0};
        int r;
        do {
            r = poll(&stPoll, 1, static_cast<int>(uiTimeoutMs > 0x7fffffffU ? 0x7fffffffU : uiTimeoutMs));
        } while (r < 0 && errno == EINTR);
        if (r < 0) return -1;
        if (r == 0) return -2;
    }
    sockaddr_in stFrom{};
    msghdr stMsg{};
    stMsg.msg_name = &stFrom;
    stMsg.msg_namelen = sizeof(stFrom);
    stMsg.msg_iov = astIov;
    stMsg.msg_iovlen = static_cast<size_t>(iCount);
    ssize_t n;
    do {
        n = recvmsg(iSock, &stMsg, uiTimeoutMs != 0 ? MSG_DONTWAIT : 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? -2 : -1;
    // Tell each part how much of the datagram landed in it.
    size_t uRest = static_cast<size_t>(n);
    for (int i = 0; i < iCount; ++i) {
        size_t uPart = uRest < pstParts[i].uiLen ? uRest : pstParts[i].uiLen;
        pstParts[i].uiLen = static_cast<unsigned int>(uPart);
        uRest -= uPart;
    }
    if (pusFromPort != nullptr) *pusFromPort = ntohs(stFrom.sin_port);
    return static_cast<int>(n);
}

extern "C" int vl_RcvUDPMsg(int iSock, StUdpPart_t* pstParts, int iCount, unsigned int uiTimeoutMs)
{
    return vl_RcvUDPMsgFrom(iSock, pstParts, iCount, uiTimeoutMs, nullptr);
}

extern "C" int vl_GetUDPUnreadBufferLen(int iSock)
{
    int iLen = 0;
    if (iSock < 0 || ioctl(iSock, FIONREAD, &iLen) != 0) return -1;
    return iLen;
}

extern "C" int vl_UDPDatagramWaits(int iSock)
{
    if (iSock < 0) return -1;
    pollfd stPoll{iSock, POLLIN, 0};
    int r;
    do {
        r = poll(&stPoll, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || (stPoll.revents & POLLNVAL) != 0) return -1;
    return (stPoll.revents & POLLIN) != 0 ? 1 : 0;
}

extern "C" long long vl_GetUDPDrops(int iSock)
{
    if (iSock < 0) return -1;
    uint32_t auiInfo[SK_MEMINFO_VARS] = {};
    socklen_t uLen = sizeof(auiInfo);
    if (getsockopt(iSock, SOL_SOCKET, SO_MEMINFO, auiInfo, &uLen) != 0 ||
        uLen < (SK_MEMINFO_DROPS + 1) * sizeof(uint32_t))
        return -1;
    return auiInfo[SK_MEMINFO_DROPS];
}

extern "C" unsigned short vl_GetUDPPort(int iSock)
{
    sockaddr_in stAddr{};
    socklen_t uLen = sizeof(stAddr);
    if (iSock < 0 || getsockname(iSock, reinterpret_cast<sockaddr*>(&stAddr), &uLen) != 0) return 0;
    return ntohs(stAddr.sin_port);
}

extern "C" int vl_CloseUDP(int iSock)
{
    if (iSock < 0) return -1;
    return close(iSock) == 0 ? 0 : -1;
}
