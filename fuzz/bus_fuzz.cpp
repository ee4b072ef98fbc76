// Bus datagrams as a device receives them (header checks, control messages
// applied or delivered) and control messages as the handle applies them
// (device tables, kept records): the first byte chooses the path.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/bus/Comm.h"
#include "osal/osal.h"

namespace {

const char kEnd[] = "END!";

struct Handle {
    StCommHandle_t h;
    int peer = -1;
    Handle()
    {
        memset(&h, 0, sizeof(h));
        int sv[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv) != 0) __builtin_trap();
        h.uiMagic = ZOL_COMM_MAGIC;
        h.iSocket = sv[0];
        h.iMyIndex = -1;
        strcpy(h.szName, "FUZZ");
        if (vl_CreateMutex(&h.iMutex) != 0) __builtin_trap();
        peer = sv[1];
    }
};

// A well-formed raw datagram behind the input, so that the receive returns
// as soon as it has dealt with the input.
void SendEnd(int fd)
{
    char d[sizeof(StCommHeader_t) + sizeof(kEnd)];
    StCommHeader_t head;
    memset(&head, 0, sizeof(head));
    head.uiMagic = ZOL_COMM_MAGIC;
    head.usType = ECommType_Raw;
    head.usLength = sizeof(kEnd);
    memcpy(d, &head, sizeof(head));
    memcpy(d + sizeof(head), kEnd, sizeof(kEnd));
    send(fd, d, sizeof(d), 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Handle* s = new Handle;
    if (size == 0) return 0;
    const char* body = reinterpret_cast<const char*>(data + 1);
    if (data[0] & 1) {
        Comm_HandleControlMsg(&s->h, body, size - 1);
        // Whatever table arrived must stay searchable.
        Comm_Search(&s->h, "ZOLMain");
        Comm_SearchNameIdx(&s->h.stDevTable, "_rtCOM1");
        return 0;
    }
    // Half the datagrams carry a length field that agrees with their bytes,
    // so that the checks behind it are reached.
    static char datagram[70000];
    const size_t n = size - 1 < sizeof(datagram) ? size - 1 : sizeof(datagram);
    memcpy(datagram, body, n);
    if ((data[0] & 2) != 0 && n >= sizeof(StCommHeader_t)) {
        const uint16_t usLength = static_cast<uint16_t>(n - sizeof(StCommHeader_t));
        memcpy(datagram + offsetof(StCommHeader_t, usLength), &usLength, sizeof(usLength));
    }
    if (send(s->peer, datagram, n, 0) < 0) return 0;
    SendEnd(s->peer);
    static char buf[65536];
    for (int i = 0; i < 4; ++i) {
        unsigned long len = sizeof(buf);
        ECommType_t type = ECommType_None;
        if (Comm_Receive(20, &s->h, buf, &len, &type) != 0) break;
        if (len > sizeof(buf)) __builtin_trap();
        if (type == ECommType_Raw && len == sizeof(kEnd) && memcmp(buf, kEnd, sizeof(kEnd)) == 0) break;
    }
    return 0;
}
