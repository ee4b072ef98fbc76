/*
 * Carries the stateless part of the PVT managers' work: the functions take the environment and the
 * caller's engines as arguments and keep nothing between calls. A command is first unpacked by
 * ReadPvtCommand and then applied by ApplySharedPvtCommand, partly to the caller's engines and
 * partly to receiver-wide settings. In an epoch, the ionosphere and SBAS hand-overs feed the
 * engines and the correction store, and PvtComputeDue then decides whether a solution is worth
 * computing.
 */
#include "modules/pvtmgr/PvtMgrCommon.h"

#include <cmath>

#include "main/env/ZolEnvironment.h"
#include "modules/pvtmgr/PVTMgr.h"
#include "common/geoid/zol_geoid.h"
#include "gnss/sbas/sbas_message.h"

namespace {

enum : uint32_t {
    kCmdLog = 1,
    kCmdUnlog = 36,
    kCmdUnlogAll = 38,
    kCmdStandalone = 98,
    kCmdDgpsTimeout = 127,
    kCmdUndulation = 214,
    kCmdSbas = 652,
    kCmdSbasTimeout = 20004,
    kLogPvtDebug = 57018,
    kUnlogAll = 0xFFFF,
};

} // namespace

void ReadPvtCommand(const StBuf_t* msg, int size, StPvtCmdPayload_t& p)
{
    // The identifier lies 4 bytes into the command header, so 8 bytes behind the buffer header are
    // the least that can hold it. On a shorter message p is left as it came, with bHasCmd false if
    // it was fresh.
    if (msg == nullptr || size < ZOL_BUF_HEADER_SIZE + 8) return;
    const uint8_t* m = reinterpret_cast<const uint8_t*>(msg);
    memcpy(&p.uiCmd, m + ZOL_BUF_HEADER_SIZE + 4, 4);
    p.bHasCmd = true;
    const int iStart = ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE;
    if (size <= iStart) return;
    int n = size - iStart;
    // Payload beyond the size of p.b is dropped.
    if (n > static_cast<int>(sizeof p.b)) n = static_cast<int>(sizeof p.b);
    memcpy(p.b, m + iStart, static_cast<size_t>(n));
    p.len = n;
}

void SendPvtBusMessage(CComm* comm, const char* dest, uint32_t kind, const void* body, uint32_t bodyLen,
                       uint32_t total)
{
    if (comm == nullptr || g_pstZolEnviroment == nullptr) return;
    char* buf = g_pstZolEnviroment->acSendBuffer;
    // Clears what the previous message left in the shared buffer, so the bytes behind the body go
    // out as 0. The caller must keep header plus body within total, and total within acSendBuffer.
    memset(buf, 0, total);
    StBuf_t* h = reinterpret_cast<StBuf_t*>(buf);
    h->uiSize = total;
    h->uiType = kind;
    memcpy(buf + ZOL_BUF_HEADER_SIZE, body, bodyLen);
    comm->Send(dest, ECommType_Data, buf, total);
}

void SendPvtGpioState(CComm* comm, uint32_t uiSolStatus)
{
    const uint32_t body[2] = {ZOL_GPIO_PVT_STATE, uiSolStatus != 0 ? 1u : 0u};
    SendPvtBusMessage(comm, ZOL_GPIO_DEVICE, ZOL_GPIO_MSG_KIND, body, sizeof body, ZOL_GPIO_MSG_SIZE);
}

bool DopRecordChanged(const StDopRecord_t& d, const StDopRecord_t& prev)
{
    bool bDiffer = d.uiSatCount != prev.uiSatCount;
    const float a[5] = {d.fGdop, d.fPdop, d.fHdop, d.fHtdop, d.fTdop};
    const float b[5] = {prev.fGdop, prev.fPdop, prev.fHdop, prev.fHtdop, prev.fTdop};
    for (int i = 0; i < 5; ++i) {
        // Hundredths are truncated, not rounded: 1.234 and 1.239 both give 123 and count as equal,
        // while 1.241 gives 124 and counts as a change.
        const double x = a[i] * 100.0, y = b[i] * 100.0;
        // NaN fails both comparisons and so takes the bitwise branch, as converting it to an
        // integer would be undefined.
        const bool bInRange = std::fabs(x) < 2e9 && std::fabs(y) < 2e9;
        if (bInRange ? static_cast<int32_t>(x) != static_cast<int32_t>(y) : memcmp(&a[i], &b[i], 4) != 0)
            bDiffer = true;
    }
    return bDiffer;
}

namespace {

template <typename Data>
void PushSbasCell(SbasCorrectionStore* store, StSbasCell_t<Data>& c, int iType)
{
    static_assert(sizeof(Data) <= sizeof(UnSbasRecord_t), "SBAS record fits the message");
    if (c.ucUpdated == 0) return;
    StSbasMessage_t m;
    // A record smaller than the union leaves the rest of it 0.
    memset(&m, 0, sizeof m);
    memcpy(&m.unRecord, &c.stData, sizeof(Data));
    m.usWeek = c.usWeek;
    m.uiMsOfWeek = c.uiMs;
    SbasInputMessage(store, &m, iType);
    // Clearing the mark is what keeps the other manager from entering the same message a second
    // time.
    c.ucUpdated = 0;
}

} // namespace

void PushNewSbasMessages(StZolEnviroment_t* env)
{
    StBBNavStores_t& nav = env->stNavStores;
    SbasCorrectionStore* s = &env->clSbas;
    for (int i = 0; i < SBAS_STORE_CELLS; ++i) {
        PushSbasCell(s, nav.astSbasType1[i], 1);
        // The four fast-correction arrays hold types 2 to 5, so k = 3 is handed over as type 5.
        for (int k = 0; k < 4; ++k) PushSbasCell(s, nav.astSbasFast[k][i], 2 + k);
        PushSbasCell(s, nav.astSbasType6[i], 6);
        PushSbasCell(s, nav.astSbasType18[i], 18);
        PushSbasCell(s, nav.astSbasType24[i], 24);
        PushSbasCell(s, nav.astSbasType25[i], 25);
        PushSbasCell(s, nav.astSbasType26[i], 26);
    }
    // Runs on every call, even when no message was new. The satellites come from
    // stRangeEpochEngine whichever manager calls.
    SbasSetTracked(s, TrackedSbasSatellites(env->stRangeEpochEngine));
}

uint64_t TrackedSbasSatellites(const StRangeEpoch_t& E)
{
    uint64_t mask = 0;
    for (uint32_t i = 0; i < E.uiObsCount && i < MAX_RANGE_OBS; ++i) {
        unsigned q = E.astObs[i].usSatIndex;
        if (q >= 193 && q <= 197) q -= 160;  // QZSS as SBAS numbers it
        // The 64-bit one is needed because shifts reach 63: satellite 193 becomes 33 and sets bit
        // 32. Numbers outside 1 to 64 are left out.
        if (q >= 1 && q <= 64) mask |= uint64_t{1} << (q - 1);
    }
    return mask;
}

void ApplySbasConfig(StZolEnviroment_t* env, uint32_t uiOn, uint32_t uiSystem)
{
    // For system 1 only switching on has an effect; switching off leaves the limit as it is.
    if (uiSystem == 1) {
        if (uiOn != 0) SbasSetLimit(&env->clSbas);
        return;
    }
    if (uiSystem == 7 || uiSystem > 8) return;
    if (uiOn != 0) SbasSetLimit(&env->clSbas);
    else env->clSbas.dFastAgeLimit = 0.0;
}

// CONFIG SBAS writes the same field when it switches a system off, so the later of the two
// commands wins.
void ApplySbasTimeout(StZolEnviroment_t* env, const StPvtCmdPayload_t& p)
{
    // The store keeps one age limit: the fast-correction timeout.
    env->clSbas.dFastAgeLimit = static_cast<double>(p.u32(4));
}

// Debug output, standalone mode and the engine timeouts affect only the engines passed in;
// iDgpsTimeoutS, the undulation and the SBAS settings reach beyond the calling manager. True means
// the identifier was recognised, even if nothing changed, as with LOG of some other log.
bool ApplySharedPvtCommand(StZolEnviroment_t* env, CL_PVT& pvt, CTDIFEngine& tdif, const StPvtCmdPayload_t& p)
{
    switch (p.uiCmd) {
    case kCmdLog:
        if (p.u32(32) == kLogPvtDebug) pvt.SetDebugOutput(1);
        return true;
    case kCmdUnlog: {
        // UNLOG is read as a 16-bit log number, unlike the 32 bits of LOG, so that 0xFFFF can
        // stand for all logs.
        uint16_t usLog = 0;
        memcpy(&usLog, p.b + 32, 2);
        if (usLog == kLogPvtDebug || usLog == kUnlogAll) pvt.SetDebugOutput(0);
        return true;
    }
    case kCmdUnlogAll: pvt.SetDebugOutput(0); return true;
    case kCmdStandalone: pvt.m_iStandalone = p.i32(0); return true;
    case kCmdDgpsTimeout:
        env->iDgpsTimeoutS = p.i32(0);
        pvt.SetDgpsTimeout(static_cast<double>(p.i32(0)));
        tdif.SetDgpsTimeout(static_cast<double>(p.i32(0)));
        return true;
    case kCmdUndulation:
        // Any first word other than 1 drops a set undulation and ignores the float behind it.
        if (p.u32(0) == 1) SetUndulation(p.f32(4));
        else ResetUndulation();
        return true;
    case kCmdSbas: ApplySbasConfig(env, p.u32(0), p.u32(4)); return true;
    case kCmdSbasTimeout: ApplySbasTimeout(env, p); return true;
    default: return false;
    }
}

int PushPvtIonoParams(StZolEnviroment_t* env, CL_PVT& pvt, CTDIFEngine& tdif)
{
    StBBNavStores_t& nav = env->stNavStores;
    int given = 0;
    // The mark is read but not cleared here, unlike the SBAS marks, so both managers can take the
    // same record for their own engines.
    if (nav.stGpsIonoUtc.ucChanged == 1) {
        const StIonoParams_t st = nav.stGpsIonoUtc.stParams;
        pvt.SetGpsIonoParams(st);
        tdif.SetGpsIonoParams(st);
        given |= PVT_IONO_GPS;
    }
    if (nav.stBdsIonoUtc.ucChanged == 1) {
        const StIonoParams_t st = nav.stBdsIonoUtc.stParams;
        pvt.SetBdsIonoParams(st);
        tdif.SetBdsIonoParams(st);
        given |= PVT_IONO_BDS;
    }
    return given;
}

bool PvtEpochOnPeriod(uint32_t ms, uint32_t period)
{
    // Also keeps the modulo below from dividing by 0.
    if (period == 0) return false;
    // The output slots are 25 ms apart. An epoch stamped within a
    // millisecond of a slot (a receiver clock not steered to it) belongs to
    // that slot, as the modules' due test takes it; an epoch on no slot at
    // all (a recording made off the grid) is due for every output, so it is
    // computed whenever a log of it is due. Either way no log goes out with
    // the solution of an earlier epoch under this epoch's time.
    constexpr uint32_t kSlot = 25;
    const uint32_t r = ms % kSlot;
    if (r > 1 && r < kSlot - 1) return true;
    // With a period of 1000, ms 10001 goes down to slot 10000 and is due, 9999 goes up to 10000
    // and is due, and 10024 goes up to 10025 and is not.
    const uint32_t slot = r <= 1 ? ms - r : ms + (kSlot - r);
    return slot % period == 0;
}

bool PvtComputeDue(uint32_t P, uint32_t Pd, uint32_t Pb, const StFastLogRec_t& fast, uint32_t ms)
{
    // A usable fast-RTK solution with a good velocity stands in for this one.
    const bool bFastUnusable = !FastSolutionUsable(fast, fast.usWeek, fast.uiMs) ||
                               fast.stSolution.iVelStatus != 0 || fast.stSolution.iVelType <= 8;
    // Only the best-solution period depends on the fast solution. With P = 1000, Pd = 0 and Pb =
    // 100, an epoch at 10100 is computed only if the fast solution is unusable, while one at 11000
    // is computed regardless.
    return PvtEpochOnPeriod(ms, P) || PvtEpochOnPeriod(ms, Pd) || (PvtEpochOnPeriod(ms, Pb) && bFastUnusable);
}
