// Environment initialisation at start and the saved configuration of the
// commands that reach ZOLMain.
#ifndef ZOL_MAIN_ENV_ENVINIT_H
#define ZOL_MAIN_ENV_ENVINIT_H

#include <cstddef>
#include <cstdint>

#include "common/parser/CmdHeader.h"

// NVM items of ZOLMain: the saved baseband period record (12 bytes) and the
// signal-mask record.
constexpr int kNvmItemBBPeriod = 606;
constexpr int kNvmItemSignalMask = 609;

struct StZolEnviroment_t;
class CZolDeviceBase;

// 0, or 1 when the saved-configuration object could not be initialised.
int InitEnvContext(StZolEnviroment_t* env);
// Acts on one command record whose payload has payloadLen bytes.
void CreateSaveConfigCmds(CZolDeviceBase* device, const StCmdHeader_t* record, size_t payloadLen);
// The text kept for a command saved under its own name (HEADINGMODE,
// RTKTIMEOUT, ...): empty before the first such command, null for a command
// whose text is not kept.
const char* KeptCommandText(uint32_t cmdId);
// Writes the log list's count (the requests the log registry holds that a
// saved line keeps) into "logcount.conf" under the run-time root when it is
// above minCount.
void WriteLogCount(int minCount);
// Asks the NVM device for a factory reset: the FRESET command record from
// ZOLMain to "NVM" on the environment's endpoint.
void SendFresetRecord();

#endif // ZOL_MAIN_ENV_ENVINIT_H
