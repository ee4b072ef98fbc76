// Random RTK results through ZOLMain's result intake (and, when taken, the
// matched logs): nothing may read outside the message, and no accepted
// result may carry a value not finite into the logs or the fast engine's
// reference.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <cstring>

#include "common/bus/Comm.h"
#include "main/env/ZolEnvironment.h"
#include "common/cmd/cp_log.h"
#include "common/parser/CmdHeader.h"

int RegisterModulesAndLogs(CComm* comm);

namespace
{
alignas(8) uint8_t g_msg[ZOL_RTK_RESULT_SIZE + 64];

void Request(uint32_t id)
{
    StLogCmd_t c;
    std::memset(&c, 0, sizeof c);
    std::strcpy(c.szPortName, "COM1");
    c.ulLogId = id;
    c.ulTrigger = 1; // ONCHANGED
    c.ulPeriod = 1000;
    g_pstZolEnviroment->clLogRegistry.ApplyLogCommand(1, &c);
    // The module learns of the request as ZOLMain's modules do: a LOG command.
    static uint8_t cmd[ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + sizeof(StLogCmd_t)];
    std::memset(cmd, 0, sizeof cmd);
    StBuf_t* b = reinterpret_cast<StBuf_t*>(cmd);
    b->uiSize = sizeof cmd;
    const uint32_t logCmd = 1;
    std::memcpy(cmd + ZOL_BUF_HEADER_SIZE + 4, &logCmd, 4);
    std::memcpy(cmd + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, &c, sizeof c);
    g_pstZolEnviroment->clRtkMatched.OnCommand(g_pstZolEnviroment, b, static_cast<int>(sizeof cmd));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An endpoint that never registers: the logs are formatted, their sends
    // fail quietly.
    static CComm* comm = [] {
        CComm* c = new CComm("ZOLMain", 0);
        g_pstZolEnviroment->pclZolComm = c;
        RegisterModulesAndLogs(c);
        std::strcpy(g_pstZolEnviroment->clRtkMatched.m_szRtkDev, "MRTK0");
        Request(11537); // MATCHEDPOSA
        Request(2022);  // MATCHEDRESULTB
        Request(11541); // MATCHEDSOLUTIONA
        return c;
    }();
    (void)comm;
    if (size < 1) return 0;
    StZolEnviroment_t* env = g_pstZolEnviroment;
    CRTKMatched& m = env->clRtkMatched;
    const uint8_t control = data[0];
    ++data;
    --size;
    size_t n = size < sizeof g_msg ? size : sizeof g_msg;
    std::memset(g_msg, 0, sizeof g_msg);
    std::memcpy(g_msg, data, n);
    if (n < ZOL_BUF_HEADER_SIZE) n = ZOL_BUF_HEADER_SIZE;
    StBuf_t* msg = reinterpret_cast<StBuf_t*>(g_msg);
    if (msg->uiSize > n) msg->uiSize = static_cast<uint32_t>(n);
    std::memset(m.m_aucResult, 0, sizeof m.m_aucResult);
    StRangeEpochHeader_t& h = env->stRangeEpoch.stHeader;
    std::memset(&h, 0, sizeof h);
    if (control & 1) {
        StRtkSolution_t s;
        std::memcpy(&s, g_msg + ZOL_RTK_RESULT_HEADER_SIZE, sizeof s);
        h.usWeek = s.usWeek;
        if (s.dSecOfWeek >= 0.0 && s.dSecOfWeek < 604800.0) h.uiMsOfWeek = static_cast<uint32_t>(s.dSecOfWeek * 1000.0);
    }
    if (m.HandleMatchedResult(env, msg) == 0 && !RtkSolutionIsUsable(m.Result().stSolution)) abort();
    return 0;
}
