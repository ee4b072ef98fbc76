/*
 * Decodes RTCM message bodies into the base station's shared epoch: GPS and QZSS observations,
 * station position and texts, and ephemerides. Decode dispatches by message number. An observation
 * message is unpacked, tested by Accept, run through the lock tables and then written entry by
 * entry. Observations are dropped until a 1005 or 1006 has given a station position, and
 * afterwards when their station ID differs from the stored one. An observation with a new time
 * first hands over the epoch before it, so messages must arrive in time order. Ephemerides bypass
 * the epoch and go to the store after a plausibility test.
 */
#include "rtcm/rtcm3/RTCMGPSDecoder.h"

#include <cmath>
#include <cstring>

#include "gnss/ephem/EphemFit.h"
#include "gnss/ephem/Ephemeris.h"
#include "rtcm/rtcm3/RTCMEphemDecode.h"
#include "rtcm/rtcm3/RTCMLegacyObsView.h"
#include "rtcm/rtcm3/RTCMMsmView.h"

using rtcmmsm::FillMsmCell;
using rtcmmsm::MsmBody;
using rtcmmsm::MsmSatInvalid;
using rtcmmsm::ReadMsmBody;
using rtcmmsm::TrackMsmCellLocks;
#include "gnss/constants/GnssConstants.h"
#include "gnss/time/GPSTime.h"
#include "common/util/zol_util.h"

const double kRtcmLambdaL1 = kGpsL1Wavelength_m;
const double kRtcmLambdaL2 = kGpsL2Wavelength_m;
const double kRtcmLambdaL5 = kGpsL5Wavelength_m;

namespace
{
// Bits of uiTrackStatus. A consumer learns from these, not from zero values, whether pseudorange
// and phase are there and whether the pseudorange was smoothed.
const uint32_t kPsrPresent = 0x1000u;
const uint32_t kPhasePresent = 0x0C00u;
const uint32_t kSmoothed = 0x20000000u;

// The signal type sits from bit 21 up; StoreMsm shifts it back down by 21 to get the type again.
inline uint32_t SignalBits(uint32_t type) { return type << 21; }

// A reference position further than this from the one before sets base
// type 1 (a jump).
constexpr double kStationJump_m = 1000.0;

} // namespace

// The signal ID picks band and type, then the satellite number picks the wavelength. ID 16 gives
// band 1, type 17 and the L2 wavelength; ID 9 gives band 1, type 9 for GPS but no band for
// satellite 33. Without a band the status is 0 and the wavelength 1.0, so a caller may still
// divide by it. Each output pointer may be null.
bool MsmSignalSlot(int sig, int satId, int* band, uint32_t* status, double* lambda)
{
    int b = 3;
    uint32_t type = 0;
    // QZSS IDs 9 and 10 are its L6 signals, not L2 P and P(Y).
    const bool qzssL6 = satId >= 33 && satId <= 37 && (sig == 9 || sig == 10);
    if (sig >= 2 && sig <= 4) { b = 0; type = 0; }
    else if (sig >= 8 && sig <= 10 && !qzssL6) { b = 1; type = 9; }
    else if (sig >= 15 && sig <= 17) { b = 1; type = 17; }
    else if (sig >= 22 && sig <= 24) { b = 2; type = 14; }
    double lam = 1.0;
    if (b == 0) lam = (satId >= 38 && satId <= 61) ? 0.1875974550432164 : kRtcmLambdaL1;
    if (b == 1) lam = (satId >= 38 && satId <= 61) ? 0.2411967279127068 : kRtcmLambdaL2;
    if (b == 2) lam = satId >= 38 ? 1.0 : kRtcmLambdaL5;
    if (satId >= 62) lam = 1.0;
    if (band != nullptr) *band = b;
    if (status != nullptr) *status = b == 3 ? 0 : SignalBits(type);
    if (lambda != nullptr) *lambda = lam;
    return b != 3;
}

// m_bNoStationPosition starts at 1, which makes Accept and Store1033 drop their messages until
// Decode has read a station position.
CRTCMGPSMsgObsV31::CRTCMGPSMsgObsV31()
    : m_pEphemeris(nullptr), m_piEnvBaseType(nullptr), m_iHeadingMode(0), m_iBaseType(0), m_bNoStationPosition(1),
      m_dLastGpsTime(0.0), m_dLastQzssTime(0.0), m_uiEphemRefused(0), m_bMovingBaseDeclared(false),
      m_stStationSteps{0.0}, m_uiLockRestarts(0), m_p1006(new CRTCMMSGV31_1006),
      m_p1005(new CRTCMMSGV31_1005), m_p1007(new CRTCMMSGV31_1007), m_p1033(new CRTCMMSGV31_1033), m_pMsm(new rtcmmsm::MsmBody)
{
}

CRTCMGPSMsgObsV31::~CRTCMGPSMsgObsV31() {}

// Null as long as no base station is attached; callers test for that before they touch the epoch.
inline StBaseObsEpoch_t* CRTCMGPSMsgObsV31::Epoch()
{
    return m_pBaseStation != nullptr ? &m_pBaseStation->m_stEpoch : nullptr;
}

// Clears and returns the slot behind the last entry but does not count it. The caller commits it
// by raising uiObsCount; without that, the next call hands out the same slot again. Null means no
// epoch or a full one.
inline StRangeObs_t* CRTCMGPSMsgObsV31::NextEntry()
{
    StBaseObsEpoch_t* e = Epoch();
    if (e == nullptr || e->uiObsCount >= MAX_RANGE_OBS) return nullptr;
    StRangeObs_t* o = &e->astObs[e->uiObsCount];
    std::memset(o, 0, sizeof *o);
    return o;
}

// Keeps the member and the environment's word, when there is one, at the same value; changes of
// base type should go through here.
void CRTCMGPSMsgObsV31::SetBaseType(int type)
{
    m_iBaseType = type;
    if (m_piEnvBaseType != nullptr) *m_piEnvBaseType = type;
}

void CRTCMGPSMsgObsV31::Decode(const unsigned char* payload, int length, int msg)
{
    if (payload == nullptr || msg == 0 || length <= 0) return;
    switch (msg) {
    case 1001:
    case 1002:
    case 1003:
    case 1004:
        StoreLegacy(msg, payload, length);
        MarkSystemReceived(m_pOutput, RTCM_SYS_GPS);
        return;
    case 1005:
    case 1006: {
        // The 1006 object is used through its 1005 part, so one path stores both messages.
        CRTCMMSGV31_1005& m = msg == 1005 ? *m_p1005 : static_cast<CRTCMMSGV31_1005&>(*m_p1006);
        if (RtcmDecodeBody(m, payload, length) != ERtcmDecode_OK) return;
        StoreStationPosition(m);
        // Cleared after StoreStationPosition, which reads the flag to tell a first position from a
        // change and stays silent about the first.
        if (m_bNoStationPosition) {
            m_bNoStationPosition = 0;
            g_iNoStationPosition = 0;
        }
        return;
    }
    case 1007:
        RtcmDecodeBody(*m_p1007, payload, length); // nothing kept
        return;
    case 1033:
        if (RtcmDecodeBody(*m_p1033, payload, length) == ERtcmDecode_OK) Store1033(*m_p1033);
        return;
    case 1019:
    case 1020:
    case 1042:
    case 63:
    case 1044:
    case 1045:
    case 1046:
        TakeEphemeris(msg, payload, length);
        return;
    default:
        break;
    }
    // Message numbers ending in 1 or 2 match neither range and are ignored, like other unknown
    // numbers.
    if (msg >= 1073 && msg <= 1077) StoreMsm(msg, payload, length, false);
    else if (msg >= 1113 && msg <= 1117) StoreMsm(msg, payload, length, true);
}

// A CRC covers the transport, not the content: an ephemeris a caster
// relays damaged or of another day is refused rather than put in place of
// the receiver's own.
void CRTCMGPSMsgObsV31::TakeEphemeris(int msg, const unsigned char* payload, int length)
{
    // Without a rover time the judgement gets a default-constructed time.
    const GPSTime now = m_pRoverTime != nullptr ? *m_pRoverTime : GPSTime();
    CEphemeris* store = m_pEphemeris;
    EEphemFit fit = EEphemFit::Fits;
    unsigned sat = 0;
    // A frame whose fields do not decode into a record (a satellite number
    // outside its system's range, say) is refused as one whose fields no
    // broadcast record holds: every ephemeris frame is either taken or
    // counted in the refusal line.
    switch (msg) {
    case 1019:
    case 1044: {
        StGpsEphem_t e{};
        const int r = msg == 1019 ? DecodeGpsEphemeris(payload, length, nullptr, m_pRoverTime, &e)
                                  : DecodeQzssEphemeris(payload, length, nullptr, m_pRoverTime, &e);
        // With no store attached the frame ends here, neither taken nor counted as refused.
        if (store == nullptr) return;
        sat = e.uSatIndex;
        // JudgeEphem runs only on a record that decoded; a failed decode counts as Implausible
        // without looking at its fields.
        fit = r != ERtcmEph_OK ? EEphemFit::Implausible : JudgeEphem(*store, e, now);
        if (fit == EEphemFit::Fits) store->SetGpsEphem(e, EEphemOrigin::Stream);
        break;
    }
    case 1020: {
        StGloEphem_t e{};
        const int r = DecodeGloEphemeris(payload, length, nullptr, m_pRoverTime, g_iRtcmLeapSeconds, &e);
        if (store == nullptr) return;
        sat = e.usSatIndex;
        fit = r != ERtcmEph_OK ? EEphemFit::Implausible : JudgeEphem(*store, e, now);
        if (fit == EEphemFit::Fits) store->SetGloEphem(e, EEphemOrigin::Stream);
        break;
    }
    case 1042:
    case 63: {
        StBdsEphem_t e{};
        const int r = DecodeBdsEphemeris(payload, length, nullptr, &e);
        if (store == nullptr) return;
        sat = e.uSatIndex;
        fit = r != ERtcmEph_OK ? EEphemFit::Implausible : JudgeEphem(*store, e, now);
        if (fit == EEphemFit::Fits) store->SetBdsEphem(e, EEphemOrigin::Stream);
        break;
    }
    // Reached with 1045 and 1046 only, as Decode passes no other numbers beyond the cases above.
    default: {
        StGalEphem_t e{};
        const int r = msg == 1045 ? DecodeGalEphemeris(payload, length, nullptr, &e)
                                  : DecodeGalInavEphemeris(payload, length, nullptr, &e);
        if (store == nullptr) return;
        sat = e.uSatIndex;
        fit = r != ERtcmEph_OK ? EEphemFit::Implausible : JudgeEphem(*store, e, now);
        if (fit == EEphemFit::Fits) store->SetGalEphem(e, EEphemOrigin::Stream);
        break;
    }
    }
    if (fit == EEphemFit::Fits) return;
    // This counter is a running total. The count in the log line is separate: the format's last %u
    // has no argument here and is left to SayRepeated.
    ++m_uiEphemRefused;
    SayRepeated(m_clEphemRefusedLine, 3,
                "RTCM: ephemeris refused: message %d of satellite %u (%s); %u refused since the last report\n", msg,
                sat, EphemFitText(fit));
}

// Duplicate test (when lastTime is given), station test and the start of
// the epoch; false drops the message.
bool CRTCMGPSMsgObsV31::Accept(int stationId, double t, double* lastTime)
{
    if (lastTime != nullptr) {
        // Times are in seconds, so 1e-7 means the same epoch. 1004 and the GPS MSMs share one last
        // time: whichever comes first in an epoch is used and the other is dropped.
        if (std::fabs(t - *lastTime) < 1e-7) return false;
        *lastTime = t;
    }
    // Set ahead of the station test, so it also holds the time of a message that is then dropped
    // for its station.
    g_dLastGpsObsTime = t;
    StBaseObsEpoch_t* e = Epoch();
    if (e == nullptr) return false;
    if (stationId != e->stStation.iStationId || m_bNoStationPosition) return false;
    BeginEpoch(*e, t);
    return true;
}

void CRTCMGPSMsgObsV31::BeginEpoch(StBaseObsEpoch_t& e, double t)
{
    // Messages of the same time add their entries to the same epoch. A new time closes the old
    // one, and OnEpochComplete must run before dSecOfWeek and the masks below are overwritten.
    if (std::fabs(t - e.dSecOfWeek) > 1e-7) {
        if (e.uiObsCount > 0 && m_pOutput != nullptr) m_pOutput->OnEpochComplete();
        // Stops waiting for a system that has gone silent. With mask 7 expected and 3 received,
        // the ninth such epoch in a row lowers the expectation to 3; an epoch that does not fall
        // short starts the count again.
        if (g_ucRecvSysMask != 0 && g_ucExpectSysMask > g_ucRecvSysMask) {
            if (++g_iIncompleteEpochs > 8) g_ucExpectSysMask = g_ucRecvSysMask;
        } else {
            g_iIncompleteEpochs = 0;
        }
        e.dSecOfWeek = t;
        g_ucRecvSysMask = 0;
        // The message carries seconds of week only, so the week number is derived from the rover's
        // time.
        const int week = m_pRoverTime != nullptr ? m_pRoverTime->usWeek : 0;
        const double sow = m_pRoverTime != nullptr ? m_pRoverTime->dSeconds : 0.0;
        e.uiWeek = static_cast<uint32_t>(GetWeekForWeekSlip(week, sow, t));
    }
    // Outside the test for a new time, so each accepted message sets the bit, QZSS ones included.
    m_pBaseStation->m_ucRecvSystems |= RTCM_SYS_GPS;
}

// Rebuilds the table only when it is stale for this time, so several messages of one epoch do not
// each pay for it.
void CRTCMGPSMsgObsV31::RefreshApproxRanges(double t)
{
    if (m_pApproxRange == nullptr) return;
    if (IsApproxRangeStale(m_pApproxRange, t)) {
        UpdateApproxRangeTable(m_pApproxRange);
        SetApproxRangeEnabled(m_pApproxRange, 1);
    }
}

void CRTCMGPSMsgObsV31::StoreLegacy(int msg, const unsigned char* payload, int length)
{
    rtcmlegacy::LegacyObsHeader hd;
    rtcmlegacy::LegacyObsRecord recs[rtcmlegacy::kMaxLegacyRecords];
    if (rtcmlegacy::ReadLegacyObs(payload, length, msg, &hd, recs) != ERtcmDecode_OK) return;
    const int n = static_cast<int>(hd.numSats);
    const rtcmlegacy::LegacyObsHeader* h = &hd;
    const double t = h->epochTime * 0.001;
    // Only 1004 is tested for duplicates; 1001 to 1003 pass a null last time and neither check nor
    // record one.
    if (!Accept(static_cast<int>(h->stationId), t, msg == 1004 ? &m_dLastGpsTime : nullptr)) return;
    // 1001 and 1003 lack the count of whole light milliseconds, so their pseudorange needs an
    // approximate range to be resolved.
    const bool needRanges = msg == 1001 || msg == 1003;
    if (needRanges) RefreshApproxRanges(t);

    const bool l2 = msg == 1003 || msg == 1004;
    // Continuity first, so that the entries carry this message's lock times.
    for (int i = 0; i < n; ++i) {
        if (recs[i].sat < 1 || recs[i].sat > 32) continue; // not a GPS number: dropped
        // -524288, the lowest value of a 20-bit signed field, marks a phase that is not valid; the
        // tracker is told so.
        TrackLockContinuity(m_pLockTables, recs[i].l1Lock, recs[i].sat, 0, t, recs[i].l1PhrPsr == -524288);
        if (l2)
            TrackLockContinuity(m_pLockTables, static_cast<int>(recs[i].l2Lock), recs[i].sat, 1, t,
                                recs[i].l2PhrPsr == -524288);
    }
    const uint32_t smooth = h->smoothInterval != 0 ? kSmoothed : 0u;
    for (int i = 0; i < n; ++i) {
        const rtcmlegacy::LegacyObsRecord& r = recs[i];
        if (r.sat < 1 || r.sat > 32) continue;
        double approx = 0.0;
        if (needRanges) {
            // An unresolved pseudorange would be wrong by whole light milliseconds, so a satellite
            // without an approximate range is left out. This table is indexed by the satellite
            // number itself.
            if (m_pApproxRange == nullptr || !m_pApproxRange->astEntry[r.sat].iValid) continue;
            approx = m_pApproxRange->astEntry[r.sat].dRange;
        }
        // In metres: a remainder of 5000000 with 70 whole milliseconds gives 100000 + 70 *
        // 299792.458 = 21085472.06 m.
        const double pr =
            needRanges ? PseudorangeModulo(approx, r.l1Psr * 0.02) : r.l1Psr * 0.02 + r.l1Amb * kLightMillisecond_m;
        const bool phaseOk = r.l1PhrPsr != -524288;
        StRangeObs_t* o = NextEntry();
        // A full epoch ends the message; entries already counted stay.
        if (o == nullptr) return;
        o->usSatIndex = static_cast<uint16_t>(r.sat);
        // Without a valid phase, 1004 still keeps its pseudorange. The other messages then keep
        // neither, and the entry is counted without presence bits.
        if (msg == 1004) {
            o->dPsr = pr;
            o->uiTrackStatus = kPsrPresent;
            if (phaseOk) {
                // The phase field is an offset from the pseudorange in steps of 0.0005 m. A value
                // of 2000 adds 1 m before the division turns metres into cycles.
                o->dAdr = (pr + r.l1PhrPsr * 0.0005) / kRtcmLambdaL1;
                o->uiTrackStatus |= kPhasePresent;
            }
        } else if (phaseOk) {
            o->dPsr = pr;
            o->dAdr = (pr + r.l1PhrPsr * 0.0005) / kRtcmLambdaL1;
            o->uiTrackStatus = kPsrPresent | kPhasePresent;
        }
        // 1001 and 1003 carry no signal strength, so a fixed 40 is used; otherwise a field of 180
        // gives 45.
        o->fCn0 = (msg == 1002 || msg == 1004) ? static_cast<float>(r.l1Cnr * 0.25) : 40.0f;
        // The table holds five lock times per satellite, L1 first and L2 next: satellite 3 uses
        // entries 10 and 11.
        const int k0 = 5 * (r.sat - 1);
        o->fLockTime = static_cast<float>(m_pLockTables != nullptr ? m_pLockTables->adLegacyLockTime[k0] : 0.0);
        o->uiTrackStatus |= smooth;
        ++Epoch()->uiObsCount;
        if (!l2) continue;

        StRangeObs_t* q = NextEntry();
        if (q == nullptr) return;
        q->usSatIndex = static_cast<uint16_t>(r.sat);
        // -8192 marks an L2 pseudorange that is not valid. The L2 phase is then dropped too, and
        // the entry is counted with its type and smoothing bits alone.
        const bool diffOk = r.l2PsrDiff != -8192;
        if (diffOk) {
            q->dPsr = pr + r.l2PsrDiff * 0.02;
            q->uiTrackStatus = kPsrPresent;
            if (r.l2PhrPsr != -524288) {
                // The L2 phase offset refers to the L1 pseudorange, hence pr and not q->dPsr.
                q->dAdr = (pr + r.l2PhrPsr * 0.0005) / kRtcmLambdaL2;
                q->uiTrackStatus |= kPhasePresent;
            }
        }
        q->fCn0 = msg == 1004 ? static_cast<float>(r.l2Cnr * 0.25) : (diffOk ? 30.0f : 0.0f);
        q->fLockTime = static_cast<float>(m_pLockTables != nullptr ? m_pLockTables->adLegacyLockTime[k0 + 1] : 0.0);
        // Added with |= since the presence bits are already set; a plain assignment would lose
        // them.
        q->uiTrackStatus |= SignalBits(r.l2Code == 0 ? 17u : 5u) | smooth;
        ++Epoch()->uiObsCount;
    }
}

void CRTCMGPSMsgObsV31::StoreMsm(int msg, const unsigned char* payload, int length, bool qzss)
{
    // The last digit is the MSM type: 1074 gives 4, 1117 gives 7.
    const int type = msg % 10;
    MsmBody& b = *m_pMsm;
    if (ReadMsmBody(payload, length, type, &b) != ERtcmDecode_OK) return;
    const double t = b.epochTime * 0.001;
    // QZSS has a last time of its own; sharing the GPS one would drop its message as a duplicate
    // when both carry the same epoch time.
    if (!Accept(static_cast<int>(b.stationId), t, qzss ? &m_dLastQzssTime : &m_dLastGpsTime)) return;
    // MSM3 is the one type here that needs approximate ranges, and they must be fresh before its
    // cells are selected and filled.
    if (type == 3) RefreshApproxRanges(t);

    const uint32_t smooth = b.smoothIndicator == 1 ? kSmoothed : 0u;
    // IDs beyond the system's numbers are dropped, not taken as another
    // system's satellites.
    const int idMax = qzss ? 5 : 32;
    // QZSS IDs 1 to 5 become satellites 33 to 37, which keeps them apart from GPS in the epoch and
    // the lock tables.
    const int base = qzss ? 32 : 0;
    // Continuity of every present cell first.
    TrackMsmCellLocks(m_pLockTables, b, idMax, base, t);
    rtcmmsm::MsmLeftOut& leftOut = qzss ? m_stLeftOutQzss : m_stLeftOutGps;
    leftOut.Station(b.stationId);
    rtcmmsm::MsmTypesUsed used;
    const StApproxRangeEntry_t* const approx = rtcmmsm::MsmApproxRanges(m_pApproxRange);
    const int ncell = rtcmmsm::MsmCellsToStore(b, approx);
    for (int ci = 0; ci < ncell; ++ci) {
        const int s = b.cellSat[ci];
        const int id = b.satId[s];
        if (id > idMax || MsmSatInvalid(b, s)) continue;
        const int sat = base + id;
        if (type == 3 && !approx[sat].iValid) continue;
        const int slot = b.cellSig[ci];
        int band = 3;
        uint32_t sigBits = 0;
        double lam = 1.0;
        // QZSS passes the shifted number, because MsmSignalSlot recognises its L6 signals by
        // satellites 33 to 37.
        if (!MsmSignalSlot(b.sigId[slot], qzss ? sat : id, &band, &sigBits, &lam)) {
            if (!qzss) {
                leftOut.Count("GPS", b.sigId[slot], false);
                continue;
            }
            // An unknown QZSS signal is kept under type 31 with wavelength 1.0, where GPS leaves
            // such a cell out.
            sigBits = SignalBits(31);
            lam = 1.0;
        }
        // Several signal IDs share a type: 2, 3 and 4 all give type 0. A cell whose type this
        // satellite has already used is counted as left out, so that one satellite does not get
        // two entries of the same type.
        if (!used.Take(s, sigBits >> 21)) {
            leftOut.Count(qzss ? "QZSS" : "GPS", b.sigId[slot], true);
            continue;
        }
        StRangeObs_t* o = NextEntry();
        if (o == nullptr) {
            // Counts this cell and those behind it: with 60 cells and a full epoch at index 50,
            // that is 10.
            leftOut.CountFull(qzss ? "QZSS" : "GPS", ncell - ci);
            return;
        }
        const double approxRange = type == 3 ? approx[sat].dRange : 0.0;
        const uint32_t st = sigBits | smooth | FillMsmCell(b, s, ci, approxRange, lam, o);
        // Looked up by signal ID, not by type; TrackMsmCellLocks has brought it up to date for
        // this message above.
        o->fLockTime = static_cast<float>(MsmLockTime(m_pLockTables, sat, b.sigId[slot]));
        o->uiTrackStatus = st;
        o->usSatIndex = static_cast<uint16_t>(sat);
        ++Epoch()->uiObsCount;
    }
}

void CRTCMGPSMsgObsV31::StoreStationPosition(const CRTCMMSGV31_1005& m)
{
    StBaseObsEpoch_t* e = Epoch();
    if (e == nullptr) return;
    int type = 0;
    // With the indicator at 1, the type depends on the receiver text that Store1033 saved, so a
    // 1033 arriving later takes effect at the next 1005 or 1006. This runs even when the position
    // is unchanged, and it replaces a type 1 set by CheckStationJump.
    if (m.m_RefStationIndicator.Value() == 1) {
        char desc[40];
        m_pBaseStation->Text(RTCM_BASE_RCV_TYPE, desc, sizeof desc);
        type = std::strcmp(desc, "VELMARO") == 0 ? 0 : 2;
    }
    SetBaseType(type);
    // The coordinates come in units of 0.0001 m: 12345678 becomes 1234.5678 m. They do not fit 32
    // bits, hence the 64-bit cast.
    const double x = static_cast<int64_t>(m.m_EcefX.Value()) * 0.0001;
    const double y = static_cast<int64_t>(m.m_EcefY.Value()) * 0.0001;
    const double z = static_cast<int64_t>(m.m_EcefZ.Value()) * 0.0001;
    const int id = static_cast<int>(m.m_StationID.Value());
    StStationBlock_t& st = e->stStation;
    // The station's time: its epoch's (the one before this message), or
    // the rover's before it has one.
    double t = 0.0;
    // Week and seconds are joined into one count, so that steps can be compared across the end of
    // a week.
    if (e->dSecOfWeek >= 0.0 && e->uiWeek != 0) t = e->uiWeek * kSecondsPerWeek_s + e->dSecOfWeek;
    else if (m_pRoverTime != nullptr && m_pRoverTime->usWeek != 0)
        t = m_pRoverTime->usWeek * kSecondsPerWeek_s + m_pRoverTime->dSeconds;
    // Both this copy and the differences below must be taken before the stored station is
    // overwritten.
    const StStationRef_t before{st.iStationId, st.dX, st.dY, st.dZ, false, nullptr, 0};
    const StStationRef_t now{id, x, y, z, m.m_RefStationIndicator.Value() == 1, nullptr, 0};
    const EStationChange change = JudgeStationChange(m_stStationSteps, before, now, t, m_bMovingBaseDeclared);
    // An unchanged station returns here, so the regular repeats of the message disturb neither the
    // lock times nor the approximate ranges.
    if (change == EStationChange::None) return;
    const double dx = x - st.dX, dy = y - st.dY, dz = z - st.dZ;
    const bool known = m_bNoStationPosition == 0;
    st.iStationId = id;
    st.dX = x;
    st.dY = y;
    st.dZ = z;
    // In heading mode the new position is stored, but ranges and lock times are left as they are.
    if (m_iHeadingMode != 0) return;
    if (m_pApproxRange != nullptr) {
        // These ranges were computed from the old position; resolving 1001, 1003 or MSM3 with them
        // could give a wrong millisecond count.
        std::memset(m_pApproxRange->astEntry, 0, sizeof m_pApproxRange->astEntry);
        m_pApproxRange->dEpochTime = 0.0;
    }
    // A step of a moving base is the same receiver going on: its trackers
    // still see a restart of lock in the indicators. Any other move, or
    // another station, starts the lock times again, and the RTK process
    // takes that as a loss of lock of every signal of the base.
    if (!KeepsLockTimes(change)) {
        ResetRTCMLockTables(m_pLockTables);
        ++m_uiLockRestarts;
        // The first position also resets the lock tables but is not reported, as there was nothing
        // to change from.
        if (known)
            SayRepeated(m_clLockRestartLine, 5,
                        "RTCM: station %d %s (%.3f m): the lock times of its signals start again (%u such changes "
                        "since the last report)\r\n",
                        id, change == EStationChange::Other ? "is another station" : "moved, not as a moving base",
                        std::sqrt(dx * dx + dy * dy + dz * dz));
    }
    UpdateApproxRangeTable(m_pApproxRange);
}

// Compares a position in 0.0001 m units with the stored one and changes the base type alone; the
// stored position stays. All zeros on either side means no position, so nothing is judged. A
// difference of 10000001 units on one axis is 1000.0001 m and counts as a jump.
void CRTCMGPSMsgObsV31::CheckStationJump(int64_t x, int64_t y, int64_t z)
{
    StBaseObsEpoch_t* e = Epoch();
    if (e == nullptr || m_iBaseType == 1 || (x == 0 && y == 0 && z == 0)) return;
    const StStationBlock_t& st = e->stStation;
    if (st.dX == 0.0 && st.dY == 0.0 && st.dZ == 0.0) return;
    const double dx = x * 0.0001 - st.dX, dy = y * 0.0001 - st.dY, dz = z * 0.0001 - st.dZ;
    if (std::sqrt(dx * dx + dy * dy + dz * dz) > kStationJump_m) SetBaseType(1);
}

void CRTCMGPSMsgObsV31::Store1033(const CRTCMMSGV31_1033& m)
{
    StBaseObsEpoch_t* e = Epoch();
    if (e == nullptr || m_bNoStationPosition) return;
    // Texts of another station would otherwise be attached to the current position.
    if (static_cast<int>(m.m_StationID.Value()) != e->stStation.iStationId) return;
    // One buffer serves all the texts in turn, so each must be handed to SetText before the next
    // is read into it. The extra byte leaves room for a terminator.
    char text[CRTCMMSGV31_1033::TEXT + 1];
    int n = RtcmTextOf(m.m_RcvType, m.m_RcvTypeCount, CRTCMMSGV31_1033::TEXT, text, sizeof text);
    m_pBaseStation->SetText(RTCM_BASE_RCV_TYPE, text, n);
    const int32_t setup = static_cast<int32_t>(m.m_AntSetupID.Value());
    // The setup ID goes to a byte offset from the start of the epoch, so RTCM_BASE_ANT_SETUP must
    // stay in step with that structure's layout. memcpy avoids any alignment demand on the
    // address.
    std::memcpy(reinterpret_cast<unsigned char*>(e) + RTCM_BASE_ANT_SETUP, &setup, sizeof setup);
    n = RtcmTextOf(m.m_AntDesc, m.m_AntDescCount, CRTCMMSGV31_1033::TEXT, text, sizeof text);
    m_pBaseStation->SetText(RTCM_BASE_ANT_DESC, text, n);
    n = RtcmTextOf(m.m_RcvFirmware, m.m_RcvFirmwareCount, CRTCMMSGV31_1033::TEXT, text, sizeof text);
    m_pBaseStation->SetText(RTCM_BASE_RCV_FIRMWARE, text, n);
    n = RtcmTextOf(m.m_RcvSerial, m.m_RcvSerialCount, CRTCMMSGV31_1033::TEXT, text, sizeof text);
    m_pBaseStation->SetText(RTCM_BASE_RCV_SERIAL, text, n);
    n = RtcmTextOf(m.m_AntSerial, m.m_AntSerialCount, CRTCMMSGV31_1033::TEXT, text, sizeof text);
    m_pBaseStation->SetText(RTCM_BASE_ANT_SERIAL, text, n);
}
