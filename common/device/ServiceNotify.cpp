// Readiness notification to the service manager.
#include "common/device/ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int NotifyServiceReady()
{
    const char* pcSock = getenv("NOTIFY_SOCKET");
    if (pcSock == nullptr || (pcSock[0] != '/' && pcSock[0] != '@') || strlen(pcSock) < 2) return 1;
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    size_t uLen = strlen(pcSock);
    memcpy(sa.sun_path, pcSock, uLen < sizeof(sa.sun_path) ? uLen : sizeof(sa.sun_path));
    if (sa.sun_path[0] == '@') sa.sun_path[0] = '\0';
    size_t uAddrLen = uLen + 2;
    if (uAddrLen > sizeof(sa)) uAddrLen = sizeof(sa);
    static const char kReady[] = "READY=1";
    ssize_t n = sendto(fd, kReady, sizeof(kReady) - 1, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa),
                       static_cast<socklen_t>(uAddrLen));
    close(fd);
    return n == static_cast<ssize_t>(sizeof(kReady) - 1) ? 0 : 1;
}
