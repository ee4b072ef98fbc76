// What the two PVT managers (first and second antenna) share: reading a
// command's payload, the small messages they send on the bus, the ONCHANGED
// test of their DOP logs, and the hand-over of new SBAS messages and the SBAS
// settings to the one SBAS correction store of the receiver.
#ifndef ZOL_MODULES_PVTMGR_PVTMGRCOMMON_H
#define ZOL_MODULES_PVTMGR_PVTMGRCOMMON_H

#include <cstdint>
#include <cstring>

#include "common/bus/Comm.h"
#include "common/device/ZolMsg.h"
#include "common/parser/CmdHeader.h"
#include "engines/pvt/engine/PVT.h"
#include "modules/records/rtkfast/FastLogRec.h"
#include "engines/pvt/solution/PvtRecords.h"
#include "engines/relative/tdif/TDIFEngine.h"

struct StZolEnviroment_t;

// A command's identifier and payload; payload bytes beyond those that
// arrived read as 0.
struct StPvtCmdPayload_t {
    uint32_t uiCmd = 0;
    bool bHasCmd = false; // the message was long enough to carry an identifier
    uint8_t b[ZOL_CMD_PAYLOAD_MAX] = {};
    int len = 0;
    uint32_t u32(int off) const
    {
        uint32_t v = 0;
        memcpy(&v, b + off, 4);
        return v;
    }
    int32_t i32(int off) const { return static_cast<int32_t>(u32(off)); }
    float f32(int off) const
    {
        float v = 0;
        memcpy(&v, b + off, 4);
        return v;
    }
    double f64(int off) const
    {
        double v = 0;
        memcpy(&v, b + off, 8);
        return v;
    }
};

// Reads identifier and payload of a binary command message of `size` bytes.
void ReadPvtCommand(const StBuf_t* msg, int size, StPvtCmdPayload_t& p);

// Sends a message of `total` bytes (StBuf_t header with size and kind, body
// behind it, the rest zero) through the environment's send buffer.
void SendPvtBusMessage(CComm* comm, const char* dest, uint32_t kind, const void* body, uint32_t bodyLen,
                       uint32_t total);

// The GPIO state message of a PVT manager: 52, then 1 when the solution
// status is not 0.
void SendPvtGpioState(CComm* comm, uint32_t uiSolStatus);

// True when the satellite count differs or any DOP differs in hundredths
// (truncated). Values outside the integer range (or NaN) compare by bits.
bool DopRecordChanged(const StDopRecord_t& now, const StDopRecord_t& prev);

// Hands every SBAS message marked new in the navigation-data store to the
// SBAS correction store and clears its mark; whichever PVT manager runs
// first in an epoch hands a message over. The store is also told which
// satellites the epoch tracks, so that it uses the GEO that corrects them.
void PushNewSbasMessages(StZolEnviroment_t* env);

// Satellites 1-64 of an epoch's observations as a bit set (bit n-1 for
// satellite n; QZSS 193-197 as 33-37).
uint64_t TrackedSbasSatellites(const StRangeEpoch_t& E);

// CONFIG SBAS (system, on/off) applied to the SBAS correction store.
void ApplySbasConfig(StZolEnviroment_t* env, uint32_t uiOn, uint32_t uiSystem);

// CONFIG SBAS TIMEOUT applied to the SBAS correction store.
void ApplySbasTimeout(StZolEnviroment_t* env, const StPvtCmdPayload_t& p);

// The commands both managers apply alike, each to its own engines: LOG and
// UNLOG(ALL) of PVTDebugMsg (the engine's debug output), CONFIG STANDALONE,
// DGPSTIMEOUT, UNDULATION, CONFIG SBAS and CONFIG SBAS TIMEOUT. False when
// the command is none of them.
bool ApplySharedPvtCommand(StZolEnviroment_t* env, CL_PVT& pvt, CTDIFEngine& tdif, const StPvtCmdPayload_t& p);

// Hands the broadcast ionosphere records that changed in this epoch to a
// manager's engines; returns which (PVT_IONO_GPS, PVT_IONO_BDS).
constexpr int PVT_IONO_GPS = 1;
constexpr int PVT_IONO_BDS = 2;
int PushPvtIonoParams(StZolEnviroment_t* env, CL_PVT& pvt, CTDIFEngine& tdif);

// Whether an epoch at ms (milliseconds of week) falls on an output of the
// period: its 25-ms slot (an epoch within a millisecond of one belongs to it)
// is a multiple of the period, or it lies on no slot. False for period 0.
bool PvtEpochOnPeriod(uint32_t ms, uint32_t period);

// Whether a manager computes the epoch at ms: it falls on an output of its
// own output period (P), of the drive module's (Pd) or, while the fast-RTK
// solution is unusable (no mode, not computed, no good velocity, too large
// deviations or PDOP), of the best-solution module's (Pb).
bool PvtComputeDue(uint32_t P, uint32_t Pd, uint32_t Pb, const StFastLogRec_t& fast, uint32_t ms);

#endif // ZOL_MODULES_PVTMGR_PVTMGRCOMMON_H
