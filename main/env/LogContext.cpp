#include "env/LogContext.h"

#include "env/ZolEnvironment.h"

const OEM4_BINARY_HEADER* LogEpochHeader() { return &g_pstZolEnviroment->stHeaderTemplate; }

const OEM4_BINARY_HEADER* LogObsEpochHeader()
{
    static_assert(sizeof(StRangeEpochHeader_t) == sizeof(OEM4_BINARY_HEADER), "epoch header is a binary header");
    return reinterpret_cast<const OEM4_BINARY_HEADER*>(&g_pstZolEnviroment->stRangeEpoch.stHeader);
}

const StPvtSolutionSet_t* LogPrimaryPvtSet() { return &g_pstZolEnviroment->stPvtSolutionSet; }

int LogLeapSeconds() { return g_pstZolEnviroment->iLeapSeconds; }

int LogUtcReceived() { return g_pstZolEnviroment->stNavStores.stGpsIonoUtc.ucUtcValid != 0 ? 1 : 0; }

const uint8_t* LogClockRecord() { return g_pstZolEnviroment->aucClockRecord; }

double LogNewestBaseTime() { return g_pstZolEnviroment->dNewestBaseTime; }
