// ZOLMain: the main program of the receiver. It initialises its device,
// announces readiness to the service manager and runs the message loop.
#include <cstdio>
#include <cstdlib>

#include "main/dispatch/ZolMain.h"
#include "main/env/BBPeriod.h"
#include "main/env/ZolEnvironment.h"
#include "osal/osal.h"

namespace {

CZolMain s_clZolMain;

} // namespace

int main(int, char** argv)
{
    vl_SetTaskPriority(75);
    if (s_clZolMain.Init(ZOL_MAIN_DEVICE_NAME) != 0) {
        // Without its endpoints or its environment the loop would spin on
        // failing receives or run on half-made state.
        vl_SysLog(3, "ZOLMain start-up failed, exiting\n");
        fprintf(stderr, "ZOLMain: start-up failed, see the system log\n");
        return 1;
    }
    s_clZolMain.Send_Init_Cmd();
    NotifyServiceReady();
    const char* pcPeriod = getenv("DEFAULT_BB_PERIOD");
    if (pcPeriod != nullptr) g_pstZolEnviroment->iDefaultBBPeriod = DefaultBBPeriodFromText(pcPeriod);
    vl_OpenLog(argv[0]);
    for (;;) s_clZolMain.MsgHandle();
}
