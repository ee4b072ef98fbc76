// ZolEventDev: answers event marks with the event logs (see CEventDev).
#include "eventdev/device/EventDev.h"
#include "osal/osal.h"

namespace {

// The one device object, built before the main function runs.
CEventDev s_clEventDev;

} // namespace

int main()
{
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
