// ZOLMain's modules and logs on an endpoint that never registers (the logs
// are formatted, their sends fail quietly), with logs requested on COM1 the
// way a LOG command requests them, so that what the input changes is also
// formatted.
#ifndef ZOL_FUZZ_MAINFUZZRIG_H
#define ZOL_FUZZ_MAINFUZZRIG_H

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "common/bus/Comm.h"
#include "common/cmd/cp_log.h"
#include "main/env/ZolEnvironment.h"
#include "common/parser/CmdHeader.h"

namespace mainfuzz {

// Every module learns of the request as from a LOG command record.
inline void RequestOnCom1(uint32_t id, uint32_t trigger)
{
    StZolEnviroment_t* env = g_pstZolEnviroment;
    StLogCmd_t c;
    std::memset(&c, 0, sizeof c);
    std::strcpy(c.szPortName, "COM1");
    c.ulLogId = id;
    c.ulTrigger = trigger; // 1 ONCHANGED, 2 ONTIME
    c.ulPeriod = 1000;
    env->clLogRegistry.ApplyLogCommand(1, &c);
    static uint8_t cmd[ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + sizeof(StLogCmd_t)];
    std::memset(cmd, 0, sizeof cmd);
    StBuf_t* b = reinterpret_cast<StBuf_t*>(cmd);
    b->uiSize = sizeof cmd;
    const uint32_t logCmd = 1;
    std::memcpy(cmd + ZOL_BUF_HEADER_SIZE + 4, &logCmd, 4);
    std::memcpy(cmd + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, &c, sizeof c);
    for (unsigned int i = 0; i < ZOL_MODULE_SLOTS; ++i) {
        CZolModule* m = nullptr;
        if (ModuleTable_Get(&env->stModuleTable, i, &m) == 0) m->OnCommand(env, b, static_cast<int>(sizeof cmd));
    }
}

// Once per process: the modules, and the logs given requested on COM1.
inline void Setup(std::initializer_list<uint32_t> onChanged)
{
    CComm* c = new CComm("ZOLMain", 0);
    g_pstZolEnviroment->pclZolComm = c;
    RegisterModulesAndLogs(c);
    for (uint32_t id : onChanged) RequestOnCom1(id, 1);
}

} // namespace mainfuzz

#endif // ZOL_FUZZ_MAINFUZZRIG_H
