/*
 * Turns BeiDou and Galileo MSM messages into range observations in the base station's current
 * epoch. Each Decode accepts its own message numbers, unpacks the payload into a body kept by the
 * object, and checks the station before anything is stored. BeginEpoch must run before
 * StoreMsmCells: it publishes the previous epoch when the time changes, and the cells are then
 * appended to the epoch. Both systems share that epoch, the lock tables and the global time and
 * system masks, and differ in their MsmSystem entry.
 */
#include "rtcm/rtcm3/RTCMBDSGALDecoder.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "gnss/constants/GnssConstants.h"
#include "rtcm/rtcm3/RTCMMsmView.h"
#include "gnss/time/GPSTime.h"
#include "common/util/zol_util.h"

using rtcmmsm::FillMsmCell;
using rtcmmsm::MsmBody;
using rtcmmsm::MsmSatInvalid;
using rtcmmsm::ReadMsmBody;
using rtcmmsm::TrackMsmCellLocks;

const double kRtcmLambdaB1 = kBdsB1IWavelength_m;
// B2I and Galileo E5b use the same carrier frequency, so one constant serves both.
const double kRtcmLambdaB2 = kGalileoE5bWavelength_m;
const double kRtcmLambdaB3 = kBdsB3IWavelength_m;

namespace
{
const double kLambdaL1 = kGpsL1Wavelength_m;
const double kLambdaL5 = kGpsL5Wavelength_m;
const uint32_t kSmoothed = 0x20000000u;
const uint32_t kBds = 0x40000u;
const uint32_t kGal = 0x30000u;

// The signal type lies in bits 21 to 25 of the tracking status; StoreMsmCells takes it out again
// with the reverse shift and a 5-bit mask.
inline uint32_t Type(uint32_t t) { return t << 21; }

// Hands out the first free entry, zeroed, but does not count it. The caller raises uiObsCount once
// the entry is filled; until then the next call returns the same entry. Null means no station or a
// full epoch.
StRangeObs_t* NextEntry(CRTCMBaseStation* st)
{
    if (st == nullptr || st->m_stEpoch.uiObsCount >= MAX_RANGE_OBS) return nullptr;
    StRangeObs_t* o = &st->m_stEpoch.astObs[st->m_stEpoch.uiObsCount];
    std::memset(o, 0, sizeof *o);
    return o;
}

// New epoch time: publish what is held, keep the expected set honest.
void BeginEpoch(CRTCMDecoderObs& d, double t, double newTime, uint8_t bit)
{
    StBaseObsEpoch_t& e = d.m_pBaseStation->m_stEpoch;
    // Messages whose time differs by no more than newTime join the epoch already open, which is
    // how several systems come together in one.
    if (std::fabs(t - e.dSecOfWeek) > newTime) {
        // Has to come before the time and week are overwritten, so that the held observations go
        // out under their own epoch time.
        if (e.uiObsCount > 0 && d.m_pOutput != nullptr) d.m_pOutput->OnEpochComplete();
        if (g_ucRecvSysMask != 0 && g_ucExpectSysMask > g_ucRecvSysMask) {
            // On the ninth short epoch in a row the expected set shrinks to what arrives, so a
            // system that has stopped is no longer waited for.
            if (++g_iIncompleteEpochs > 8) g_ucExpectSysMask = g_ucRecvSysMask;
        } else {
            g_iIncompleteEpochs = 0;
        }
        e.dSecOfWeek = t;
        g_ucRecvSysMask = 0;
        const int week = d.m_pRoverTime != nullptr ? d.m_pRoverTime->usWeek : 0;
        const double sow = d.m_pRoverTime != nullptr ? d.m_pRoverTime->dSeconds : 0.0;
        // The messages give only a time within the week, so the week is derived from the rover's
        // clock; without one, week and seconds go in as 0.
        e.uiWeek = static_cast<uint32_t>(GetWeekForWeekSlip(week, sow, t));
    }
    d.m_pBaseStation->m_ucRecvSystems |= bit;
}

bool StationOk(const CRTCMDecoderObs& d, int stationId)
{
    return d.m_pBaseStation != nullptr && stationId == d.m_pBaseStation->m_stEpoch.stStation.iStationId &&
           g_iNoStationPosition == 0;
}

struct MsmSystem {
    const char* name; // for the system log
    int idMax;        // highest ID that yields entries
    int trackMax;     // highest ID whose lock is tracked
    int indexBase;    // satellite index = base + ID
    bool smoothing;   // the smoothing indicator is honoured
    bool (*signal)(int, double*, uint32_t*);
};

void StoreMsmCells(CRTCMDecoderObs& d, const MsmBody& b, const MsmSystem& sys, double trackTime,
                   rtcmmsm::MsmLeftOut& leftOut)
{
    const int type = b.type;
    const uint32_t smooth = sys.smoothing && b.smoothIndicator == 1 ? kSmoothed : 0u;
    // Runs over the whole body before any cell is skipped, so lock times also advance for cells
    // not stored below, and MsmLockTime further down reads updated tables.
    TrackMsmCellLocks(d.m_pLockTables, b, sys.trackMax, sys.indexBase, trackTime);
    leftOut.Station(b.stationId);
    rtcmmsm::MsmTypesUsed used;
    const StApproxRangeEntry_t* const approx = rtcmmsm::MsmApproxRanges(d.m_pApproxRange);
    const int ncell = rtcmmsm::MsmCellsToStore(b, approx);
    for (int ci = 0; ci < ncell; ++ci) {
        const int s = b.cellSat[ci];
        const int id = b.satId[s];
        if (id > sys.idMax || MsmSatInvalid(b, s)) continue;
        const int sat = sys.indexBase + id;
        // MSM3 carries no whole milliseconds of range, so its cells are usable only with an
        // approximate range for the satellite.
        if (type == 3 && !approx[sat].iValid) continue;
        const int slot = b.cellSig[ci];
        double lam = 1.0;
        uint32_t sigBits = 0;
        if (!sys.signal(b.sigId[slot], &lam, &sigBits)) {
            leftOut.Count(sys.name, b.sigId[slot], false);
            continue;
        }
        // One entry per satellite and signal type: Galileo signals 22 and 23 both map to type 12,
        // so the second for a satellite is counted as left out.
        if (!used.Take(s, (sigBits >> 21) & 31u)) {
            leftOut.Count(sys.name, b.sigId[slot], true);
            continue;
        }
        StRangeObs_t* o = NextEntry(d.m_pBaseStation);
        if (o == nullptr) {
            // ncell - ci counts this cell and all those after it.
            leftOut.CountFull(sys.name, ncell - ci);
            return;
        }
        const double approxRange = type == 3 ? approx[sat].dRange : 0.0;
        const uint32_t st = sigBits | smooth | FillMsmCell(b, s, ci, approxRange, lam, o);
        o->fLockTime = static_cast<float>(MsmLockTime(d.m_pLockTables, sat, b.sigId[slot]));
        o->uiTrackStatus = st;
        o->usSatIndex = static_cast<uint16_t>(sat);
        // Counting last makes the entry part of the epoch only when it is complete.
        ++d.m_pBaseStation->m_stEpoch.uiObsCount;
    }
}
} // namespace

// Both numberings of the BDS-3 signals: this design's own B1C (7) and B2a
// (19), which our encoder sends, and those of the standard's later
// editions that other makes send: B1C 1D, 1P, 1X (30-32), B2a 5D, 5P, 5X
// (22-24) and B2b 7D (25, on the B2I carrier, in its slot).
bool BdsMsmSignal(int sid, double* lam, uint32_t* status)
{
    double l = 0.0;
    uint32_t t = 0;
    if (sid >= 2 && sid <= 4) { l = kRtcmLambdaB1; t = 0; }
    else if ((sid >= 14 && sid <= 16) || sid == 25) { l = kRtcmLambdaB2; t = 17; }
    else if (sid >= 8 && sid <= 10) { l = kRtcmLambdaB3; t = 21; }
    else if (sid == 7 || (sid >= 30 && sid <= 32)) { l = kLambdaL1; t = 8; }
    else if (sid == 19 || (sid >= 22 && sid <= 24)) { l = kLambdaL5; t = 12; }
    else return false;
    // Either output may be null, and an unknown signal leaves both untouched.
    if (lam != nullptr) *lam = l;
    if (status != nullptr) *status = kBds | Type(t);
    return true;
}

bool GalMsmSignal(int sid, double* lam, uint32_t* status)
{
    double l = 0.0;
    uint32_t t = 0;
    if (sid == 2) { l = kLambdaL1; t = 2; }
    else if (sid >= 3 && sid <= 6) { l = kLambdaL1; t = 1; }
    else if (sid >= 14 && sid <= 16) { l = kRtcmLambdaB2; t = 17; }
    else if (sid >= 22 && sid <= 24) { l = kLambdaL5; t = 12; }
    else return false;
    if (lam != nullptr) *lam = l;
    if (status != nullptr) *status = kGal | Type(t);
    return true;
}

// ---- BDS ---------------------------------------------------------------------

CRTCMBD2MsgObsV31::CRTCMBD2MsgObsV31()
    : m_dLastBdsTime(0.0)
{
    m_pMsm.reset(new MsmBody);
}

CRTCMBD2MsgObsV31::~CRTCMBD2MsgObsV31() {}

void CRTCMBD2MsgObsV31::Decode(const unsigned char* payload, int length, int msg)
{
    if (payload == nullptr || msg == 0 || length <= 0) return;
    // 1104 is SBAS MSM4 in RTCM 10403, not a BDS message: SBAS observations
    // are not taken from corrections.
    if (msg >= 1123 && msg <= 1127) {
        StoreMsm(msg, payload, length);
    }
}

void CRTCMBD2MsgObsV31::StoreMsm(int msg, const unsigned char* payload, int length)
{
    const int type = msg % 10;
    MsmBody& b = *m_pMsm;
    if (ReadMsmBody(payload, length, type, &b) != ERtcmDecode_OK) return;
    const int64_t bdsMs = static_cast<int64_t>(b.epochTime);
    // BeiDou time runs 14 s behind GPS time, and the remainder handles the week end: 604790000 ms
    // + 14000 ms wraps to 4000 ms, or 4 s into the next week.
    const double t = ((bdsMs + 14000) % 604800000) * 0.001;
    m_dLastBdsTime = t;
    // Set before the station check, so messages of another station also update it.
    g_dLastGpsObsTime = t;
    if (!StationOk(*this, static_cast<int>(b.stationId))) return;
    BeginEpoch(*this, t, 1e-7, RTCM_SYS_BDS);
    static const MsmSystem bds = {"BDS", 63, 63, 160, true, BdsMsmSignal};
    // Lock tracking gets the unshifted BeiDou time.
    StoreMsmCells(*this, b, bds, bdsMs * 0.001, m_stLeftOut);
}

// ---- Galileo -----------------------------------------------------------------

CRTCMGALMsgObsV31::CRTCMGALMsgObsV31() : m_dLastGalTime(0.0)
{
    m_pMsm.reset(new MsmBody);
}

CRTCMGALMsgObsV31::~CRTCMGALMsgObsV31() {}

void CRTCMGALMsgObsV31::Decode(const unsigned char* payload, int length, int msg)
{
    if (payload == nullptr || msg < 1093 || msg > 1097 || length <= 0) return;
    const int type = msg % 10;
    MsmBody& b = *m_pMsm;
    if (ReadMsmBody(payload, length, type, &b) != ERtcmDecode_OK) return;
    const double t = b.epochTime * 0.001;
    // Only the first message of a given time is used; a repeat or another MSM type with the same
    // time is dropped.
    if (std::fabs(t - m_dLastGalTime) < 1e-7) return;
    m_dLastGalTime = t;
    g_dLastGpsObsTime = t;
    if (!StationOk(*this, static_cast<int>(b.stationId))) return;
    BeginEpoch(*this, t, 1e-4, RTCM_SYS_GAL);
    // Satellite indices run from 75 to 110 for IDs 1 to 36, and the smoothing indicator is ignored
    // for Galileo.
    static const MsmSystem gal = {"Galileo", 36, 36, 74, false, GalMsmSignal};
    StoreMsmCells(*this, b, gal, t, m_stLeftOut);
}
