// ZOLMain: the main program of the receiver. It initialises its device,
// announces readiness to the service manager and runs the message loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main/dispatch/ZolMain.h"
#include "main/env/BBPeriod.h"
#include "main/env/ZolEnvironment.h"
#include "osal/osal.h"

namespace {

CZolMain s_clZolMain;

// ZOLMain takes no arguments: its settings come from the environment and
// the NVM device.
int Usage(FILE* to)
{
    fprintf(to, "usage: ZOLMain\n"
                "The receiver's main program: joins the bus named by ZOL_KNOWN_PORT and keeps its\n"
                "state under ZOL20_PROC_PATH (default /tmp/zol20). It takes no arguments.\n");
    return to == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) return Usage(stdout);
    if (argc > 1) {
        fprintf(stderr, "ZOLMain: unknown argument %s (it takes none)\n", argv[1]);
        return Usage(stderr);
    }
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
    for (;;) s_clZolMain.MsgHandle();
}
