// ZOLMain: the main program of the receiver. It initialises its device,
// announces readiness to the service manager and runs the message loop.
#include <cstdlib>

#include "dispatch/ZolMain.h"
#include "env/ZolEnvironment.h"
#include "osal.h"

namespace {

CZolMain s_clZolMain;

} // namespace

int main(int, char** argv)
{
    vl_SetTaskPriority(75);
    s_clZolMain.Init(ZOL_MAIN_DEVICE_NAME);
    s_clZolMain.Send_Init_Cmd();
    NotifyServiceReady();
    const char* pcPeriod = getenv("DEFAULT_BB_PERIOD");
    if (pcPeriod != nullptr) g_pstZolEnviroment->iDefaultBBPeriod = atoi(pcPeriod);
    vl_OpenLog(argv[0]);
    for (;;) s_clZolMain.MsgHandle();
}
