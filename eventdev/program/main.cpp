// ZolEventDev: answers event marks with the event logs (see CEventDev).
#include <cstdio>
#include <cstring>

#include "eventdev/device/EventDev.h"
#include "osal/osal.h"

namespace {

// The one device object, built before the main function runs.
CEventDev s_clEventDev;

int Usage(FILE* to)
{
    fprintf(to, "usage: ZolEventDev\n"
                "The event device: answers event marks with the event logs, on the bus named by\n"
                "ZOL_KNOWN_PORT. It takes no arguments.\n");
    return to == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) return Usage(stdout);
    if (argc > 1) {
        fprintf(stderr, "ZolEventDev: unknown argument %s (it takes none)\n", argv[1]);
        return Usage(stderr);
    }
    vl_OpenLog(ZOL_EVENT_DEVICE);
    if (s_clEventDev.Init(ZOL_EVENT_DEVICE) != 0) {
        vl_SysLog(3, "ZolEventDev: could not register on the bus\n");
        // Non-zero, so that the service manager sees the failure and starts
        // the device again.
        return 1;
    }
    s_clEventDev.Run();
    for (;;) vl_SleepTask(100000);
}
