// Readiness notification to the service manager.
#include "common/device/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "osal/osal.h"

int NotifyServiceReady()
{
    const char* pcSock = getenv("NOTIFY_SOCKET");
    if (pcSock == nullptr) return 1;
    // A name the notice cannot go to is said in the system log: whoever
    // waits for the notice learns there why it did not come.
    if ((pcSock[0] != '/' && pcSock[0] != '@') || strlen(pcSock) < 2) {
        vl_SysLog(3, "NOTIFY_SOCKET \"%s\" is neither an absolute path nor @name: readiness not sent\n", pcSock);
        return 1;
    }
    sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    size_t uLen = strlen(pcSock);
    // A path longer than the address holds would name another file: it is
    // refused, never cut. (An abstract name is only bytes, cut to the field.)
    if (pcSock[0] == '/' && uLen >= sizeof(sa.sun_path)) {
        vl_SysLog(3, "NOTIFY_SOCKET %s is %zu bytes, more than the %zu a Unix socket path holds: readiness not sent\n",
                  pcSock, uLen, sizeof(sa.sun_path) - 1);
        return 1;
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        vl_SysLog(3, "readiness not sent: no Unix socket (%s)\n", strerror(errno));
        return 1;
    }
    memcpy(sa.sun_path, pcSock, uLen < sizeof(sa.sun_path) ? uLen : sizeof(sa.sun_path));
    if (sa.sun_path[0] == '@') sa.sun_path[0] = '\0';
    size_t uAddrLen = uLen + 2;
    if (uAddrLen > sizeof(sa)) uAddrLen = sizeof(sa);
    static const char kReady[] = "READY=1";
    ssize_t n = sendto(fd, kReady, sizeof(kReady) - 1, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa),
                       static_cast<socklen_t>(uAddrLen));
    const int iErr = errno;
    close(fd);
    if (n != static_cast<ssize_t>(sizeof(kReady) - 1)) {
        vl_SysLog(3, "readiness not sent to NOTIFY_SOCKET %s: %s\n", pcSock, strerror(iErr));
        return 1;
    }
    return 0;
}
