/*
 * Rebuilds base station observations from CMR messages and appends them to the shared base epoch.
 * DecodeMessage picks a handler by message type. A reference message has to come first, because
 * observations are dropped until the station position is known and approximate ranges are needed
 * to restore full pseudoranges. Observation messages of GPS, GLONASS and BeiDou are folded to the
 * receiver's week time and joined under one epoch time. Bit masks of the systems received and
 * expected, shared by these steps, decide when Notify hands the epoch on.
 */
#include "rtcm/cmr/CmrDecoder.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstring>

#include "rtcm/station/RTCMBaseStation.h"
#include "rtcm/station/RTCMLockTables.h"
#include "rtcm/cmr/CmrEncoder.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/time/GPSTime.h"

namespace {

} // namespace

CRTCMMsgObsCMR::CRTCMMsgObsCMR()
    : m_pclEphem(nullptr), m_bRefKnown(false), m_bRangesValid(false), m_ucReceived(0), m_ucExpected(0),
      m_ucShortEpochs(0), m_ucOpen(0)
{
}

void CRTCMMsgObsCMR::Notify()
{
    if (m_pOutput != nullptr) m_pOutput->OnEpochComplete();
}

// Valid indexes run up to and including RTCM_LOCK_SATS. On false *pRange is left untouched, so the
// caller must skip the satellite.
bool CRTCMMsgObsCMR::ApproxRange(unsigned sat, double* pRange) const
{
    if (m_pApproxRange == nullptr || sat > RTCM_LOCK_SATS) return false;
    const StApproxRangeEntry_t& e = m_pApproxRange->astEntry[sat];
    if (!e.iValid) return false;
    *pRange = e.dRange;
    return true;
}

void CRTCMMsgObsCMR::Decode(const unsigned char* payload, int length, int)
{
    if (length > 0) DecodeMessage(payload, static_cast<size_t>(length));
}

// The answer tells that the message was parsed, not that it was used: an observation type comes
// back even when Observations refused the content. 0 stands both for a GPS observation message and
// for a type without handler.
int CRTCMMsgObsCMR::DecodeMessage(const uint8_t* payload, size_t length)
{
    const int type = CmrMsgType(payload, length);
    switch (type) {
    case 0:
    case 3:
    case 5: {
        CMRMsgType0& m = m_clObsMsg;
        if (!m.Decode(payload, length)) return -1;
        Observations(m, type == 0 ? SYS_GPS : (type == 3 ? SYS_GLO : SYS_BDS));
        // A system whose last message was full may still have messages to
        // come: the epoch waits for them.
        if (m_ucReceived == m_ucExpected && m_ucOpen == 0) Notify();
        return type;
    }
    case 1: {
        CMRMsgType1 m;
        if (!m.Decode(payload, length)) return -1;
        Reference(m);
        return type;
    }
    case 2: {
        CMRMsgType2 m;
        if (!m.Decode(payload, length)) return -1;
        return type;
    }
    default:
        return 0;
    }
}

void CRTCMMsgObsCMR::Reference(const CMRMsgType1& m)
{
    if (m_pBaseStation == nullptr) return;
    // Coordinates arrive in whole millimetres: 1234567 becomes 1234.567 m.
    const double x = static_cast<double>(m.clX.Value()) * 0.001;
    const double y = static_cast<double>(m.clY.Value()) * 0.001;
    const double z = static_cast<double>(m.clZ.Value()) * 0.001;
    StBaseObsEpoch_t& e = m_pBaseStation->m_stEpoch;
    StStationBlock_t& st = e.stStation;
    const int32_t id = static_cast<int32_t>(m.clStation.Value());
    // The station's time: its epoch's (the one before this message), or
    // the rover's before it has one.
    double t = 0.0;
    if (e.dSecOfWeek >= 0.0 && e.uiWeek != 0) t = e.uiWeek * kSecondsPerWeek_s + e.dSecOfWeek;
    else if (m_pRoverTime != nullptr && m_pRoverTime->usWeek != 0)
        t = m_pRoverTime->usWeek * kSecondsPerWeek_s + m_pRoverTime->dSeconds;
    const StStationRef_t before{st.iStationId, st.dX, st.dY, st.dZ, false, nullptr, 0};
    const StStationRef_t now{id, x, y, z, false, nullptr, 0};
    // The old and new positions are compared before the record is overwritten below; after that
    // the step could no longer be judged.
    const EStationChange change = JudgeStationChange(m_stStationSteps, before, now, t, m_bMovingBaseDeclared);
    if (m_bRefKnown && change == EStationChange::None) return;
    const bool known = m_bRefKnown;
    m_bRefKnown = true;
    st.iStationId = id;
    st.dX = x;
    st.dY = y;
    st.dZ = z;
    // These ranges belong to the old position. They are cleared here, and UpdateApproxRangeTable
    // is called only once the new coordinates are stored.
    if (m_pApproxRange != nullptr) {
        memset(m_pApproxRange->astEntry, 0, sizeof(m_pApproxRange->astEntry));
        m_pApproxRange->dEpochTime = 0.0;
    }
    // A step of a moving base is the same receiver going on; any other move
    // or another station starts the lock times again.
    if (!known || !KeepsLockTimes(change)) {
        ResetRTCMLockTables(m_pLockTables);
        ++m_uiLockRestarts;
        // The first reference resets the lock tables and is counted too, but there is no earlier
        // station to report a change from.
        if (known)
            SayRepeated(m_clLockRestartLine, 5,
                        "CMR: station %d %s: the lock times of its signals start again (%u such changes since the "
                        "last report)\r\n",
                        id, change == EStationChange::Other ? "is another station" : "moved, not as a moving base");
    }
    UpdateApproxRangeTable(m_pApproxRange);
}

// CMR sends time modulo 240 s, so the whole windows are restored from the receiver time. With t =
// 100 and tref = 1000, three windows give 820; that is 180 s behind, more than half a window, so
// one more gives 1060. A week is exactly 2520 windows, which lets the same steps work across its
// start.
void CRTCMMsgObsCMR::FoldTime(double t, double tref, int week, double* pT, int* pWeek)
{
    if (t <= tref) {
        t += 240.0 * std::floor((tref - t) / 240.0);
    } else {
        // A time above tref is first taken as last week's. With tref = 50 and t = 200 it becomes
        // 604760 of the week before, 90 s back. With t = 60 it becomes 604620, 230 s back, so a
        // window is added and the wrap below returns 60 in the current week.
        --week;
        t += 240.0 * std::floor((tref + kSecondsPerWeek_s - t) / 240.0);
        if (tref + kSecondsPerWeek_s - t > 120.0) t += 240.0;
    }
    if (tref - t > 120.0) t += 240.0;
    if (t >= kSecondsPerWeek_s) {
        t -= kSecondsPerWeek_s;
        ++week;
    }
    *pT = t;
    *pWeek = week;
}

// Appends one message to the epoch and returns 1, or returns 0 when it cannot be used: no
// reference yet, no receiver week, or another station.
int CRTCMMsgObsCMR::Observations(const CMRMsgType0& m, int sys)
{
    if (!m_bRefKnown || m_pBaseStation == nullptr || m_pRoverTime == nullptr || m_pRoverTime->usWeek == 0) return 0;
    StBaseObsEpoch_t& base = m_pBaseStation->m_stEpoch;
    const int32_t station = static_cast<int32_t>(m.clStation.Value());
    if (sys == SYS_GPS) {
        if (station != base.stStation.iStationId) return 0;
        base.uiWeek = m_pRoverTime->usWeek;
    }
    double t = static_cast<double>(m.clEpoch.Value()) / 1000.0;
    // GLONASS epochs follow UTC and BeiDou time runs 14 s behind GPS time; both are moved to GPS
    // time so that all systems share one epoch time.
    if (sys == SYS_GLO) t += g_iRtcmLeapSeconds;
    if (sys == SYS_BDS) t += 14.0;
    int week = 0;
    FoldTime(t, m_pRoverTime->dSeconds, m_pRoverTime->usWeek, &t, &week);

    if (std::fabs(t - base.dSecOfWeek) > 0.0001) {
        // The finished epoch must go out before its time is replaced below.
        Notify();
        // Expecting a system that has stopped would delay each epoch until the next begins. Two
        // short epochs in a row are tolerated and the third lowers the expectation: with 6
        // expected and 4 received, the mask becomes 4. An epoch that is not short sets the
        // expectation at once and restarts the count.
        if (m_ucExpected > m_ucReceived) {
            if (m_ucShortEpochs++ >= 2) m_ucExpected = m_ucReceived;
        } else {
            m_ucShortEpochs = 0;
            m_ucExpected = m_ucReceived;
        }
        m_ucReceived = 0;
        m_ucOpen = 0;
        base.dSecOfWeek = t;
        base.uiWeek = static_cast<uint32_t>(week);
    }
    // GLONASS and BeiDou entries join only the epoch of the known station, at the same time to
    // within 1e-7 s.
    if (sys != SYS_GPS && (station != base.stStation.iStationId || std::fabs(t - base.dSecOfWeek) > 1e-7)) return 0;

    if (!m_bRangesValid || IsApproxRangeStale(m_pApproxRange, base.dSecOfWeek)) {
        UpdateApproxRangeTable(m_pApproxRange);
        m_bRangesValid = true;
    }

    uint32_t k = base.uiObsCount > MAX_RANGE_OBS ? MAX_RANGE_OBS : base.uiObsCount;
    const double epoch_ms = std::trunc(base.dSecOfWeek * 1000.0 + 0.5);
    for (int i = 0; i < m.usCount; ++i) {
        const CMRMsgType0_obs& r = m.aclObs[i];
        const unsigned field = static_cast<unsigned>(r.clSat.Value());
        unsigned sat;
        if (sys == SYS_GPS) sat = field == 0 ? 32 : field;
        else if (sys == SYS_GLO) {
            if (field < 1 || field > 24) continue;
            sat = field + 37;
        } else {
            // The 5-bit field holds 1 to 31 and 0 for C32, which the
            // encoder writes as its number modulo 32 (as GPS PRN 32).
            sat = (field == 0 ? 32 : field) + 160;
        }
        double approx = 0;
        // The code field holds just the part of the range within one light millisecond, so without
        // an approximate range the satellite cannot be used.
        if (!ApproxRange(sat, &approx)) continue;
        int k7 = 0;
        if (sys == SYS_GLO) {
            // GLONASS wavelengths depend on the satellite's channel. usFreqChan is the channel
            // plus 7, which the wavelength functions subtract again.
            const StGloEphem_t* e = m_pclEphem != nullptr ? m_pclEphem->GetHealthyEphemInfo(sat) : nullptr;
            if (e == nullptr) continue;
            k7 = e->usFreqChan;
        }
        const bool l2 = r.clL2Follows.Value() == 1 && r.clL2CodeAvail.Value() == 1;
        // Entries beyond the epoch's 200 are dropped.
        if (k + (l2 ? 2u : 1u) > MAX_RANGE_OBS) continue;
        const double l1 = CmrL1Wavelength(sat, k7);
        const double l2w = CmrL2Wavelength(sat, k7);
        const bool l1Valid = r.clL1PhaseValid.Value() != 0;
        const int slip = static_cast<int>(r.clL1Slip.Value());

        StRangeObs_t& o1 = base.astObs[k];
        memset(&o1, 0, sizeof(o1));
        o1.usSatIndex = static_cast<uint16_t>(sat);
        o1.usGloFreq = static_cast<uint16_t>(sys == SYS_GLO ? k7 : 0);
        // The field counts eighths of an L1 wavelength: 8000 means 1000 wavelengths, about 190.3 m
        // for GPS, beyond the whole light milliseconds.
        const double p1 = PseudorangeModulo(approx, static_cast<double>(r.clL1Code.Value()) * l1 / 8.0);
        o1.dPsr = p1;
        o1.fPsrStd = 0.1f;
        // The phase field is range minus carrier in 1/256 cycle, so 256 takes one cycle off the
        // range in cycles. The encoder drops multiples of 2048 cycles, hence the result is a
        // carrier with an arbitrary whole-cycle offset.
        o1.dAdr = (sys == SYS_GLO && !l1Valid) ? 0.0 : p1 / l1 - static_cast<double>(r.clL1Phase.Value()) / 256.0;
        o1.fAdrStd = 0.01f;
        o1.fCn0 = static_cast<float>(2 * r.clL1Snr.Value() + 28);
        o1.fLockTime = static_cast<float>(TrackCmrLockTime(m_pLockTables, slip, static_cast<int>(sat), 0, epoch_ms));
        if (sys == SYS_GPS) o1.uiTrackStatus = 0x1C04;
        else if (sys == SYS_GLO) o1.uiTrackStatus = l1Valid ? 0x11C04 : 0x10000;
        else o1.uiTrackStatus = l1Valid ? 0x41C04 : 0x40000;
        ++k;
        if (!l2) continue;

        StRangeObs_t& o2 = base.astObs[k];
        memset(&o2, 0, sizeof(o2));
        o2.usSatIndex = o1.usSatIndex;
        o2.usGloFreq = o1.usGloFreq;
        o2.dAdr = r.clL2PhaseValid.Value() ? p1 / l2w - static_cast<double>(r.clL2Phase.Value()) / 256.0 : 0.0;
        o2.fAdrStd = 0.01f;
        // The difference to the L1 range is in centimetres: 250 adds 2.5 m. Without valid code the
        // pseudorange is 0.
        o2.dPsr = r.clL2CodeValid.Value() ? p1 + static_cast<double>(r.clL2RangeDiff.Value()) * 0.01 : 0.0;
        o2.fPsrStd = 0.1f;
        o2.fCn0 = static_cast<float>(4 * r.clL2Snr.Value());
        o2.fLockTime = static_cast<float>(TrackCmrLockTime(m_pLockTables, slip, static_cast<int>(sat), 1, epoch_ms));
        // Bits 21 to 25 carry the signal number the encoder reads back: 9 or 5 for GPS, chosen by
        // the code type, and 5 for the other two.
        if (sys == SYS_GPS) o2.uiTrackStatus = r.clL2CodeType.Value() ? 0x1201C0Bu : 0xA01C0Bu;
        else if (sys == SYS_GLO) o2.uiTrackStatus = 0xA11C0B;
        else o2.uiTrackStatus = 0xA41C0B;
        ++k;
    }
    base.uiObsCount = k;
    // CMR has no "more follows" flag. A writer fills a message before it
    // starts the next one of the same system and sends one system's
    // messages together: a message that is not full ends its system's run,
    // and so does a message of another system.
    m_ucOpen = static_cast<uint8_t>(m.IsFull() ? sys : 0);
    // The system counts as received even when the message held no usable satellite, so an empty
    // message can still complete the epoch.
    m_ucReceived = static_cast<uint8_t>(m_ucReceived | sys);
    m_pBaseStation->m_ucRecvSystems = static_cast<uint8_t>(m_pBaseStation->m_ucRecvSystems | sys);
    return 1;
}
