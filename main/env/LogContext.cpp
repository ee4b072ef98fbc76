/*
 * Gives log formatters read access to the environment behind g_pstZolEnviroment, which must be set
 * before the functions that use it are called. Most return a field or its address without copying,
 * so a pointer shows later changes and is valid only while the environment exists. LogPvtDebugText
 * is the exception to plain reading: it has the PVT manager write the text first.
 */
#include "main/base/env/LogContext.h"

#include "main/env/EnvInit.h"
#include "main/env/ZolEnvironment.h"

const OEM4_BINARY_HEADER* LogEpochHeader() { return &g_pstZolEnviroment->stHeaderTemplate; }

const OEM4_BINARY_HEADER* LogObsEpochHeader()
{
    // The cast below relies on both headers having the same layout. Only the size is checked here;
    // a reordering of fields has to be matched by hand.
    static_assert(sizeof(StRangeEpochHeader_t) == sizeof(OEM4_BINARY_HEADER), "epoch header is a binary header");
    return reinterpret_cast<const OEM4_BINARY_HEADER*>(&g_pstZolEnviroment->stRangeEpoch.stHeader);
}

const StPvtSolutionSet_t* LogPrimaryPvtSet() { return &g_pstZolEnviroment->stPvtSolutionSet; }

int LogLeapSeconds() { return g_pstZolEnviroment->iLeapSeconds; }

int LogUtcReceived() { return g_pstZolEnviroment->stNavStores.stGpsIonoUtc.ucUtcValid != 0 ? 1 : 0; }

const uint8_t* LogClockRecord() { return g_pstZolEnviroment->aucClockRecord; }

double LogNewestBaseTime() { return g_pstZolEnviroment->dNewestBaseTime; }

double LogNewestBaseTimeAt(double t) { return NewestBaseTimeAt(g_pstZolEnviroment, t); }

const StBestSolution_t* LogBestSolution() { return &g_pstZolEnviroment->stBestSolution; }

const StRangeEpoch_t* LogRangeEpoch() { return &g_pstZolEnviroment->stRangeEpoch; }

uint32_t LogOdoCodeWord() { return g_pstZolEnviroment->uiOdoCodeWord; }

// The accessors return a bare pointer without a length, so these checks stop the build if a block
// changes size.
static_assert(sizeof(StZolEnviroment_t::aucProvision) == 536, "provisioned items are 536 bytes");
static_assert(sizeof(StZolEnviroment_t::aucProvisionTail) == 132, "provision tail is 132 bytes");
const uint8_t* LogProvision() { return g_pstZolEnviroment->aucProvision; }

const uint8_t* LogProvisionTail() { return g_pstZolEnviroment->aucProvisionTail; }

static_assert(sizeof(StZolEnviroment_t::aucSatVisRecord) == 8040, "visibility record is 8040 bytes");
const uint8_t* LogSatVisRecord() { return g_pstZolEnviroment->aucSatVisRecord; }

int LogNmeaTalker() { return g_pstZolEnviroment->iNmeaTalker; }

float LogElevationCutoff_deg() { return g_pstZolEnviroment->stSignalMask.afElevationCutoff_deg[0]; }

int LogSatClockEnabled() { return g_pstZolEnviroment->ucSatClockEnable != 0 ? 1 : 0; }

const StPpsTimeResult_t* LogPpsTimeResult() { return &g_pstZolEnviroment->stPpsTimeResult; }

int32_t LogSatClockAddend()
{
    // Casting first makes the sum signed: words 5 and 0xFFFFFFFE with an offset of 10 give 5 - 2 +
    // 10 = 13.
    const StZolEnviroment_t* env = g_pstZolEnviroment;
    return static_cast<int32_t>(env->auiCvts[0]) + static_cast<int32_t>(env->auiCvts[1]) + env->iSatClockOffset;
}

const StOdoRecordA_t* LogOdometerA() { return &g_pstZolEnviroment->stOdoA; }

static_assert(sizeof(StZolEnviroment_t::aucOdoB) == LOG_ODOMETER_B_SIZE, "ODOMETER10 record is 28 bytes");
const uint8_t* LogOdometerB() { return g_pstZolEnviroment->aucOdoB; }

const char* LogBBDebugText(size_t* len)
{
    const StDebugText_t& t = g_pstZolEnviroment->stBBDebugText;
    // Capped at the buffer size. Use the length, as a full buffer has no room for a terminator.
    if (len != nullptr) *len = t.uiLen < sizeof t.acText ? t.uiLen : sizeof t.acText;
    return t.acText;
}

const char* LogPvtDebugText(size_t* len)
{
    // Not const, because each call rewrites this one buffer and so replaces the text an earlier
    // caller still points to.
    StDebugText_t& t = g_pstZolEnviroment->stPvtDebugText;
    int n = 0;
    g_pstZolEnviroment->clPvtMgr.WriteDebugMsg(t.acText, static_cast<int>(sizeof t.acText), &n);
    // Must precede the cast to size_t, where -1 would become a huge length.
    if (n < 0) n = 0;
    if (n > static_cast<int>(sizeof t.acText)) n = static_cast<int>(sizeof t.acText);
    if (len != nullptr) *len = static_cast<size_t>(n);
    return t.acText;
}

const StBuf_t* LogCurrentMessage() { return g_pstZolEnviroment->pstCurrentMsg; }

const StVmrZolHeader_t* LogStatusHeader() { return &g_pstZolEnviroment->stVmrHeader; }

const char* LogRunRoot() { return g_pstZolEnviroment->szRunRoot; }

const char* LogModeText() { return g_pstZolEnviroment->clLogTriggerTimer.ModeText(); }

const StProductInfo_t* LogProductInfo() { return &g_pstZolEnviroment->clLogTriggerTimer.ProductInfo(); }

const int16_t* LogRotationAngles() { return g_pstZolEnviroment->clLogTriggerTimer.asRotationAngle; }

const char* LogKeptCommandText(uint32_t cmdId) { return KeptCommandText(cmdId); }

int LogRtkTimeout_s() { return g_pstZolEnviroment->iRtkTimeoutS; }

int LogClockSwitchLevel() { return g_pstZolEnviroment->iClockSwitchLevel; }

int LogPortAddress(const char* name, uint8_t* addr) { return g_pstZolEnviroment->clLogRegistry.GetPortAddress(name, addr); }
