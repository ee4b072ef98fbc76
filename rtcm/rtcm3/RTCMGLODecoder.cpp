/*
 * Turns GLONASS observations, from legacy messages or MSM, into entries of the base station's
 * current epoch. Decode picks the path, the message's Moscow time of day is converted to GPS
 * second of week, and Accept decides whether the message may join or open the epoch. Each accepted
 * signal then becomes one entry with pseudorange, phase in cycles, signal strength and lock time.
 * The conversion uses up a GPS time shared through g_dLastGpsObsTime, so once the rover week is
 * known a message is ignored unless that time has been set again. Phase needs the satellite's
 * frequency channel, as GLONASS wavelengths differ by channel.
 */
#include "rtcm/rtcm3/RTCMGLODecoder.h"

#include <cmath>
#include <cstring>
#include "rtcm/rtcm3/RTCMLegacyObsView.h"
#include "rtcm/rtcm3/RTCMMsmView.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/time/GPSTime.h"
#include "common/util/zol_util.h"
#include "gnss/constants/GnssConstants.h"
#include "osal/osal.h"

using rtcmmsm::FillMsmCell;
using rtcmmsm::MsmBody;
using rtcmmsm::MsmSatInvalid;
using rtcmmsm::ReadMsmBody;
using rtcmmsm::TrackMsmCellLocks;

namespace
{
// Bits of uiTrackStatus. An entry's pseudorange or phase counts as present only through these,
// since an unset value is simply zero.
const uint32_t kPsrPresent = 0x1000u;
const uint32_t kPhasePresent = 0x0C00u;
const uint32_t kGlo = 0x10000u;
const uint32_t kSmoothed = 0x20000000u;
} // namespace

namespace
{
// The wavelengths of every channel code a 5-bit field can carry, worked out
// at compile time: two of them are needed for every legacy GLONASS record.
struct GloLambdas {
    double l1[32];
    double l2[32];
};

constexpr GloLambdas MakeGloLambdas()
{
    GloLambdas t{};
    for (int code = 0; code < 32; ++code) {
        // The tables are indexed by the transmitted code, not the channel number: code 0 is
        // channel -7 and code 7 is channel 0.
        t.l1[code] = GloG1Wavelength_m(code - 7);
        t.l2[code] = GloG2Wavelength_m(code - 7);
    }
    return t;
}

constexpr GloLambdas kGloLambdas = MakeGloLambdas();
} // namespace

// A code outside the table is computed directly, so it never indexes out of bounds. An unknown
// channel (-1) is not caught here; callers must filter it first.
double GloLambdaL1(int code) { return code >= 0 && code < 32 ? kGloLambdas.l1[code] : GloG1Wavelength_m(code - 7); }
double GloLambdaL2(int code) { return code >= 0 && code < 32 ? kGloLambdas.l2[code] : GloG2Wavelength_m(code - 7); }

CRTCMGLOMsgObsV31::CRTCMGLOMsgObsV31()
    : m_pEphemeris(nullptr), m_astGloChannel(), m_dLastGloTime(0.0), m_p1020(new CRTCMMSGV31_1020)
{
    // One body buffer belongs to the decoder and is reused by StoreMsm for message after message.
    m_pMsm.reset(new MsmBody);
}

CRTCMGLOMsgObsV31::~CRTCMGLOMsgObsV31() {}

inline StBaseObsEpoch_t* CRTCMGLOMsgObsV31::Epoch()
{
    return m_pBaseStation != nullptr ? &m_pBaseStation->m_stEpoch : nullptr;
}

// Hands out the first free slot, zeroed, but does not count it. The caller must raise uiObsCount
// once the slot is filled; until then a further call clears and returns the same slot. Null means
// no base station or a full epoch.
inline StRangeObs_t* CRTCMGLOMsgObsV31::NextEntry()
{
    StBaseObsEpoch_t* e = Epoch();
    if (e == nullptr || e->uiObsCount >= MAX_RANGE_OBS) return nullptr;
    StRangeObs_t* o = &e->astObs[e->uiObsCount];
    std::memset(o, 0, sizeof *o);
    return o;
}

// Takes the GPS day from a reference time and the time within the day from the GLONASS stamp tg
// (ms, Moscow time), and returns GPS second of week. It consumes the shared reference, so calling
// it twice for one message can give different results.
double CRTCMGLOMsgObsV31::GloTimeOfDayToGps(int64_t tg)
{
    int64_t r = 0;
    // 604801.0 lies past the end of any week and marks "no time waiting"; the rover time is the
    // fallback.
    if (g_dLastGpsObsTime != 604801.0)
        r = static_cast<int64_t>(g_dLastGpsObsTime * 1000.0 + 0.5);
    else if (m_pRoverTime != nullptr)
        r = static_cast<int64_t>(static_cast<uint32_t>(m_pRoverTime->dSeconds * 1000.0 + 0.5));
    const int64_t day = 86400000;
    // Moscow is 3 h ahead of UTC and GPS is ahead by the leap seconds: with 18 of them d is
    // 10782000 ms.
    const int64_t d = (10800 - static_cast<int64_t>(g_iRtcmLeapSeconds)) * 1000;
    const int64_t b = (r / day) * day;
    int64_t g;
    // With the reference at midnight and tg = 10781000, the result is 1 s before midnight. The
    // other branch would place it almost a day later. Otherwise, tg = 0 gives 75618000 ms,
    // 21:00:18 of the reference day.
    if (r % day <= 10 && tg <= d)
        g = b + tg - d; // the GLONASS epoch belongs to the GPS day before
    else
        g = b + ((tg - d + day) % day);
    if (g < 0)
        g += 604800000;
    else if (g >= 604800000)
        g -= 604800000;
    // Marks the shared time as used, whether or not the message is accepted later; Decode tests
    // this value.
    g_dLastGpsObsTime = 604801.0;
    return g * 0.001;
}

void CRTCMGLOMsgObsV31::Decode(const unsigned char* payload, int length, int msg)
{
    if (payload == nullptr || msg == 0 || length <= 0) return;
    // Each GPS, BDS or Galileo message time serves at most one GLONASS message.
    if (g_dLastGpsObsTime == 604801.0 && m_pRoverTime != nullptr && m_pRoverTime->usWeek != 0) return;
    switch (msg) {
    case 1009:
    case 1010:
    case 1011:
    case 1012:
        StoreLegacy(msg, payload, length);
        MarkSystemReceived(m_pOutput, RTCM_SYS_GLO);
        return;
    case 1020:
        RtcmDecodeBody(*m_p1020, payload, length); // nothing kept
        return;
    default:
        break;
    }
    if (msg >= 1083 && msg <= 1087) StoreMsm(msg, payload, length);
}

void CRTCMGLOMsgObsV31::BeginEpoch(StBaseObsEpoch_t& e, double t)
{
    // Times within 0.1 ms count as the same epoch. On a change, the old epoch is announced before
    // its time is overwritten.
    if (std::fabs(t - e.dSecOfWeek) > 1e-4) {
        if (e.uiObsCount > 0 && m_pOutput != nullptr) m_pOutput->OnEpochComplete();
        if (g_ucRecvSysMask != 0 && g_ucExpectSysMask > g_ucRecvSysMask) {
            // When systems stay away for a ninth epoch in a row, the expected set shrinks to what
            // actually arrives.
            if (++g_iIncompleteEpochs > 8) g_ucExpectSysMask = g_ucRecvSysMask;
        } else {
            g_iIncompleteEpochs = 0;
        }
        g_ucRecvSysMask = 0;
        // Off the 10 ms grid the epoch keeps its old time; Accept notices this by comparing the
        // times again afterwards.
        if (static_cast<int64_t>(t * 1000.0 + 0.5) % 10 == 0) {
            e.dSecOfWeek = t;
            const int week = m_pRoverTime != nullptr ? m_pRoverTime->usWeek : 0;
            const double sow = m_pRoverTime != nullptr ? m_pRoverTime->dSeconds : 0.0;
            e.uiWeek = static_cast<uint32_t>(GetWeekForWeekSlip(week, sow, t));
        }
    }
    m_pBaseStation->m_ucRecvSystems |= RTCM_SYS_GLO;
}

// Returns true only if the epoch has the message's time when it is done, so the store methods may
// append at once. It can complete the previous epoch on the way.
bool CRTCMGLOMsgObsV31::Accept(int stationId, double t, bool duplicateTest, bool refresh)
{
    if (duplicateTest) {
        if (std::fabs(t - m_dLastGloTime) < 1e-7) return false;
        m_dLastGloTime = t;
    }
    StBaseObsEpoch_t* e = Epoch();
    if (e == nullptr || stationId != e->stStation.iStationId || g_iNoStationPosition != 0) return false;
    // Must precede the reading of ranges in StoreLegacy: messages without full pseudoranges are
    // resolved from this table.
    if (refresh && std::fabs(t - e->dSecOfWeek) > 1e-7 && m_pApproxRange != nullptr &&
        IsApproxRangeStale(m_pApproxRange, t)) {
        UpdateApproxRangeTable(m_pApproxRange);
        SetApproxRangeEnabled(m_pApproxRange, 1);
    }
    BeginEpoch(*e, t);
    // A GLONASS message opens an epoch only on a 10 ms boundary, but joins the
    // epoch another system opened at its own millisecond: bases that stamp
    // their epochs a millisecond past the second (x.001 s) date all their
    // systems alike, and their GLONASS belongs to that epoch.
    if (std::fabs(t - e->dSecOfWeek) <= 1e-4) return true;
    if (!m_bOffEpochReported) {
        m_bOffEpochReported = true;
        vl_SysLog(3, "RTCM 3 GLONASS of station %d at %.3f s of week is off the 10 ms grid and no other system's "
                     "epoch has that time: its observations are left out\r\n",
                  stationId, t);
    }
    return false;
}

// Prefers the channel from a healthy ephemeris, then the one in m_astGloChannel, and returns -1 if
// neither has it. The satellite index must be 38 or higher, as the table starts at slot 1.
int CRTCMGLOMsgObsV31::ChannelCode(int sat) const
{
    if (m_pEphemeris != nullptr) {
        const StGloEphem_t* e = m_pEphemeris->GetHealthyEphemInfo(static_cast<unsigned>(sat));
        if (e != nullptr) return e->usFreqChan;
    }
    const StGloChannel_t& c = m_astGloChannel[sat - 38];
    return c.iValid != 0 ? c.usChannelCode : -1;
}

void CRTCMGLOMsgObsV31::StoreLegacy(int msg, const unsigned char* payload, int length)
{
    rtcmlegacy::LegacyObsHeader hd;
    rtcmlegacy::LegacyObsRecord recs[rtcmlegacy::kMaxLegacyRecords];
    if (rtcmlegacy::ReadLegacyObs(payload, length, msg, &hd, recs) != ERtcmDecode_OK) return;
    const int n = static_cast<int>(hd.numSats);
    const rtcmlegacy::LegacyObsHeader* h = &hd;
    const int64_t tod = static_cast<int64_t>(h->epochTime);
    const double t = GloTimeOfDayToGps(tod);
    // These two carry the pseudorange without its whole multiples of 2 ms of light travel, so an
    // approximate range has to supply them.
    const bool needRanges = msg == 1009 || msg == 1011;
    if (!Accept(static_cast<int>(h->stationId), t, msg == 1012, needRanges)) return;

    const bool l2 = msg == 1011 || msg == 1012;
    const double todS = tod * 0.001;
    // Lock times are tracked for the whole message before anything is stored, so a satellite
    // skipped below still has its lock history kept up. -524288, the lowest 20-bit value, marks a
    // missing phase.
    for (int i = 0; i < n; ++i) {
        if (recs[i].sat < 1 || recs[i].sat > 24) continue; // not a GLONASS slot: dropped
        TrackLockContinuity(m_pLockTables, recs[i].l1Lock, recs[i].sat + 37, 0, todS, recs[i].l1PhrPsr == -524288);
        if (l2)
            TrackLockContinuity(m_pLockTables, static_cast<int>(recs[i].l2Lock), recs[i].sat + 37, 1, todS,
                                recs[i].l2PhrPsr == -524288);
    }
    const uint32_t smooth = h->smoothIndicator == 1 ? kSmoothed : 0u;
    for (int i = 0; i < n; ++i) {
        const rtcmlegacy::LegacyObsRecord& r = recs[i];
        if (r.sat < 1 || r.sat > 24) continue;
        const int sat = r.sat + 37;
        double approx = 0.0;
        if (needRanges) {
            if (m_pApproxRange == nullptr || !m_pApproxRange->astEntry[sat].iValid) continue;
            approx = m_pApproxRange->astEntry[sat].dRange;
        }
        // 599584.916 m is 2 ms of light travel. With l1Psr 500000 and l1Amb 33: 10000 +
        // 19786302.228 = 19796302.228 m.
        const double pr =
            needRanges ? GlonassPseudorangeModulo(approx, r.l1Psr * 0.02) : r.l1Psr * 0.02 + r.l1Amb * 599584.916;
        const bool phaseOk = r.l1PhrPsr != -524288;
        StRangeObs_t* o = NextEntry();
        if (o == nullptr) return;
        o->usSatIndex = static_cast<uint16_t>(sat);
        o->usGloFreq = static_cast<uint16_t>(r.channel);
        uint32_t st = kGlo | smooth;
        if (msg == 1012) {
            o->dPsr = pr;
            st |= kPsrPresent;
            if (phaseOk) {
                // The phase is sent as a difference from the pseudorange in 0.5 mm steps; the sum
                // in metres divided by the wavelength gives cycles.
                o->dAdr = (pr + r.l1PhrPsr * 0.0005) / GloLambdaL1(r.channel);
                st |= kPhasePresent;
            }
        } else if (phaseOk) {
            o->dPsr = pr;
            o->dAdr = (pr + r.l1PhrPsr * 0.0005) / GloLambdaL1(r.channel);
            st |= kPsrPresent | kPhasePresent;
        }
        o->uiTrackStatus = st;
        // The other two messages carry no signal strength, so a fixed 40 stands in. Transmitted
        // values are quarter dB-Hz: 180 is 45.
        o->fCn0 = (msg == 1010 || msg == 1012) ? static_cast<float>(r.l1Cnr * 0.25) : 40.0f;
        // Five lock slots per satellite, from index 1: satellite 38 starts at 185, with L1 there
        // and L2 in the next.
        const int k0 = 5 * (sat - 1);
        o->fLockTime = static_cast<float>(m_pLockTables != nullptr ? m_pLockTables->adLegacyLockTime[k0] : 0.0);
        // Has to happen before the L2 entry is requested, or NextEntry would clear this one.
        ++Epoch()->uiObsCount;
        if (!l2) continue;

        StRangeObs_t* q = NextEntry();
        if (q == nullptr) return;
        q->usSatIndex = static_cast<uint16_t>(sat);
        q->usGloFreq = static_cast<uint16_t>(r.channel);
        uint32_t st2 = kGlo | smooth | ((msg == 1011 || r.l2Code == 1) ? (5u << 21) : (1u << 21));
        // -8192, the lowest 14-bit value, marks a missing L2 pseudorange; L2 phase is then left
        // out too. Both L2 differences refer to the L1 pseudorange, hence pr in each sum.
        if (r.l2PsrDiff != -8192) {
            q->dPsr = pr + r.l2PsrDiff * 0.02;
            st2 |= kPsrPresent;
            if (r.l2PhrPsr != -524288) {
                q->dAdr = (pr + r.l2PhrPsr * 0.0005) / GloLambdaL2(r.channel);
                st2 |= kPhasePresent;
            }
        }
        q->uiTrackStatus = st2;
        q->fCn0 = msg == 1012 ? static_cast<float>(r.l2Cnr * 0.25) : 30.0f;
        q->fLockTime = static_cast<float>(m_pLockTables != nullptr ? m_pLockTables->adLegacyLockTime[k0 + 1] : 0.0);
        ++Epoch()->uiObsCount;
    }
}

// L1 C/A, L2 C/A and L2 P have their signal types; L1 P has none of its
// own (taken as L1 C/A it would give the satellite a second L1).
bool GloMsmSignal(int sid, uint32_t* type)
{
    uint32_t t = 0;
    // The types are the numbers StoreMsm shifts to bit 21 of the status, the same 1 and 5 that
    // StoreLegacy uses for L2.
    if (sid == 2) t = 0;
    else if (sid == 8) t = 1;
    else if (sid == 9) t = 5;
    else return false;
    if (type != nullptr) *type = t;
    return true;
}

void CRTCMGLOMsgObsV31::StoreMsm(int msg, const unsigned char* payload, int length)
{
    const int type = msg % 10;
    MsmBody& b = *m_pMsm;
    if (ReadMsmBody(payload, length, type, &b) != ERtcmDecode_OK) return;
    // The GLONASS MSM epoch field has the day of week above 27 bits of time of day; the mask
    // removes the day.
    const int64_t tod = static_cast<int64_t>(b.epochTime & 0x7FFFFFFu);
    const double t = GloTimeOfDayToGps(tod);
    if (!Accept(static_cast<int>(b.stationId), t, true, false)) return;

    const uint32_t smooth = b.smoothIndicator == 1 ? kSmoothed : 0u;
    const double todS = tod * 0.001;
    const bool hasExt = type == 5 || type == 7;
    // IDs beyond 24 are dropped, not taken as another system's numbers.
    TrackMsmCellLocks(m_pLockTables, b, 24, 37, todS);
    int noChannel = 0;
    m_stLeftOut.Station(b.stationId);
    rtcmmsm::MsmTypesUsed used;
    const StApproxRangeEntry_t* const approx = rtcmmsm::MsmApproxRanges(m_pApproxRange);
    const int ncell = rtcmmsm::MsmCellsToStore(b, approx);
    for (int ci = 0; ci < ncell; ++ci) {
        const int s = b.cellSat[ci];
        const int id = b.satId[s];
        if (id > 24 || MsmSatInvalid(b, s)) continue;
        const int sat = id + 37;
        // MSM3 has no full ranges, so without an approximate range the cell cannot be resolved.
        if (type == 3 && !approx[sat].iValid) continue;
        const int slot = b.cellSig[ci];
        const int sid = b.sigId[slot];
        uint32_t sigType = 0;
        if (!GloMsmSignal(sid, &sigType)) {
            m_stLeftOut.Count("GLONASS", sid, false);
            continue;
        }
        // Lets one cell per satellite and signal type through; a later one of the same type is
        // counted as left out.
        if (!used.Take(s, sigType)) {
            m_stLeftOut.Count("GLONASS", sid, true);
            continue;
        }
        // MSM5 and MSM7 carry the channel code with the satellite; other types depend on
        // ChannelCode. Without a code there is no wavelength, and the cell is skipped and counted.
        const int code = hasExt ? b.ext[s] : ChannelCode(sat);
        if (code < 0) {
            ++noChannel;
            continue;
        }
        const double lam = sigType == 0 ? GloLambdaL1(code) : GloLambdaL2(code);
        const uint32_t sigBits = sigType << 21;
        StRangeObs_t* o = NextEntry();
        if (o == nullptr) {
            // The count covers this cell and all those after it, since the loop ends here.
            m_stLeftOut.CountFull("GLONASS", ncell - ci);
            break;
        }
        const double approxRange = type == 3 ? approx[sat].dRange : 0.0;
        // FillMsmCell writes the measurements into the zeroed slot and returns status bits, which
        // are joined with system, signal and smoothing bits.
        const uint32_t st = kGlo | sigBits | smooth | FillMsmCell(b, s, ci, approxRange, lam, o);
        o->fLockTime = static_cast<float>(MsmLockTime(m_pLockTables, sat, sid));
        o->uiTrackStatus = st;
        o->usSatIndex = static_cast<uint16_t>(sat);
        o->usGloFreq = static_cast<uint16_t>(code);
        ++Epoch()->uiObsCount;
    }
    ReportNoChannel(msg, static_cast<int>(b.stationId), noChannel);
}

void CRTCMGLOMsgObsV31::ReportNoChannel(int msg, int stationId, int cells)
{
    // The flag keeps a lasting lack of channels from filling the log with every message.
    if (cells == 0 || m_bNoChannelReported) return;
    m_bNoChannelReported = true;
    vl_SysLog(3, "RTCM 3 GLONASS %d of station %d: %d signal(s) without a frequency channel (no 1020 ephemeris, no "
                 "MSM5/MSM7 extended information, not tracked here) are left out\r\n",
              msg, stationId, cells);
}
