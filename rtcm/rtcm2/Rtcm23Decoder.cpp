/*
 * Turns RTCM 2.3 payloads into corrections, a station position and base observation epochs.
 * DecodeMessage picks a handler by message type; corrections go straight into the correction set,
 * while types 18 and 19 fill one buffer per system until the epoch is complete or its time
 * changes. FlushBaseEpoch then merges both buffers into the shared station record, notifies the
 * owner and starts over. Types 18 and 19 need a receiver time, because the messages carry only the
 * time within the hour.
 */
#include "gnss/constants/GnssConstants.h"
#include "rtcm/rtcm2/Rtcm23Decoder.h"

#include <cmath>
#include <cstring>

#include "rtcm/station/RTCMBaseStation.h"
#include "rtcm/station/RTCMLockTables.h"
#include "gnss/coord/Coord.h"
#include "gnss/ephem/Ephemeris.h"
#include "osal/osal.h"
#include "common/util/MathConstants.h"

namespace {

// Half the span of the transmitted phase in cycles: a 32-bit count of 1/256 cycle runs from -2^23
// to just below 2^23, so one full wrap is 2^24 cycles.
constexpr double kTwo23 = 8388608.0;
constexpr double kTwo28 = 268435456.0;

// Status words of the assembled observations.
constexpr uint32_t kCodeLocked = 0x1000;
// Both carrier words lie in the low 12 bits and kCodeLocked just above them, so carrier and range
// messages can each set their own part of a status word. Together they fill the mask 0x1C00 that
// CmrUpdateSlipCounters asks for.
constexpr uint32_t kCarrierL1 = 0xC04;
constexpr uint32_t kCarrierL2 = 0xC0B;

uint32_t RangeStatus(bool glonass, bool l1, int64_t code)
{
    unsigned sys = glonass ? 1 : 0;
    unsigned sig = 0;
    if (!glonass) sig = l1 ? 0 : (code ? 9 : 17);
    else sig = l1 ? 0 : (code ? 5 : 1);
    // The system goes in from bit 16 and the signal from bit 21: a GPS L2 range with a nonzero
    // code flag gives 0x1000 | 9 << 21 = 0x01201000.
    return kCodeLocked | (sys << 16) | (sig << 21);
}

} // namespace

int CRTCMMsgV23::Input(const uint8_t* data, int length)
{
    // A rejected payload leaves the one held before untouched.
    if (data == nullptr || length < 0 || length > MAX_PAYLOAD) return 0;
    memcpy(m_aucData, data, static_cast<size_t>(length));
    m_iLength = length;
    // The message type is the upper six bits of the second byte; a payload shorter than two bytes
    // gets type 0.
    m_iType = length >= 2 ? (data[1] >> 2) : 0;
    return 1;
}

CRTCMMsgObsV23::CRTCMMsgObsV23()
    : m_pclEphem(nullptr), m_dInterval(0.0),
      m_iLeapSeconds(18), m_ucKinds(0), m_ucLastKinds(0)
{
    memset(&m_stGpsEpoch, 0, sizeof(m_stGpsEpoch));
    memset(&m_stGloEpoch, 0, sizeof(m_stGloEpoch));
    memset(&m_stStation, 0, sizeof(m_stStation));
    memset(m_astChan, 0, sizeof(m_astChan));
    m_aiGloStreak[0] = m_aiGloStreak[1] = 0;
    PrnChannelMapInit(&m_stChanMap);
    PrnChannelMapReset(&m_stChanMap);
    DgpsCorrSetInit(&m_stCorr);
    memset(m_aucStoredOnce, 0, sizeof(m_aucStoredOnce));
}

int CRTCMMsgObsV23::OnPayload(const CRTCMMsgV23& frame)
{
    if (frame.ProtocolType() != 1) return 0;
    return DecodeMessage(frame.Payload(), static_cast<size_t>(frame.PayloadLength()));
}

void CRTCMMsgObsV23::Decode(const unsigned char* payload, int length, int)
{
    if (length > 0) DecodeMessage(payload, static_cast<size_t>(length));
}

int CRTCMMsgObsV23::DecodeMessage(const uint8_t* payload, size_t length)
{
    switch (Rtcm23MsgType(payload, length)) {
    case 1: return HandleType1(payload, length);
    case 9: return HandleType9(payload, length);
    case 31: return HandleType31(payload, length);
    case 34: return HandleType34(payload, length);
    case 41: return HandleType41(payload, length);
    case 42: return HandleType42(payload, length);
    case 3: return HandleType3(payload, length);
    case 24: return HandleType24(payload, length);
    case 32: return HandleType32(payload, length);
    case 18: return HandleType18(payload, length);
    case 19: return HandleType19(payload, length);
    default: return 0;
    }
}

void CRTCMMsgObsV23::Notify()
{
    if (m_pOutput != nullptr) m_pOutput->OnEpochComplete();
}

// ---- differential corrections ----------------------------------------------

int CRTCMMsgObsV23::HandleDiff(const uint8_t* p, size_t n, bool glonass, bool partial)
{
    // Counted before decoding, so a message that fails also moves the count. A reader may copy the
    // set once too often but does not miss a change.
    ++m_uiCorrGeneration;
    // Types 1/9 and 31/34 differ in their last record fields only; both
    // classes are decoded through one object each.
    CRTCMMsgV23Type1 m1;
    CRTCMMsgV23Type31 m31;
    CRTCMMsgV23Base& m = glonass ? static_cast<CRTCMMsgV23Base&>(m31) : m1;
    if (!m.Decode(p, n)) return -1;
    const int type = glonass ? (partial ? 34 : 31) : (partial ? 9 : 1);
    const int kind = glonass ? DGPS_KIND_GLO : DGPS_KIND_GPS;
    const int flag = glonass ? (partial ? 3 : 1) : (partial ? 2 : 0);
    // A full GLONASS set of 1 to 3 satellites is not taken at all.
    if (type == 31 && m.usCount <= 3) return type;
    if (m.usCount > 0) {
        // A full set replaces the corrections of its system, while a partial one (types 9 and 34)
        // only overwrites the satellites it carries. Clearing only when there are records keeps
        // the old set through an empty message.
        if (!partial) DgpsCorrSetClear(&m_stCorr, kind);
        for (int i = 0; i < m.usCount; ++i) {
            int64_t scale, udre, id, prc, rrc, iod;
            if (glonass) {
                const CRTCMMsgV23Type31_obs& o = m31.aclObs[i];
                scale = o.clScale.Value(); udre = o.clUdre.Value(); id = o.clSatId.Value();
                prc = o.clPrc.Value(); rrc = o.clRrc.Value(); iod = o.clTb.Value();
            } else {
                const CRTCMMsgV23Type1_obs& o = m1.aclObs[i];
                scale = o.clScale.Value(); udre = o.clUdre.Value(); id = o.clSatId.Value();
                prc = o.clPrc.Value(); rrc = o.clRrc.Value(); iod = o.clIod.Value();
            }
            StDgpsCorr_t e;
            memset(&e, 0, sizeof(e));
            if (glonass) {
                if (id < 1 || id > 24) continue;
                // GLONASS numbers 1 to 24 become satellite indices 38 to 61, which keeps them
                // apart from GPS in the shared set.
                e.usSatIndex = static_cast<uint16_t>(id + 37);
            } else {
                // The five-bit satellite field cannot hold 32, so 0 stands for it.
                e.usSatIndex = static_cast<uint16_t>(id == 0 ? 32 : id);
            }
            // The most negative value of either field marks the correction as unusable. The entry
            // is still stored, with zero corrections and the flag, so that it replaces an earlier
            // valid one.
            if (prc == -32768 || rrc == -128) {
                e.uiFlags = DGPS_FLAG_UNUSABLE;
            } else {
                // The scale bit makes both steps 16 times coarser: a PRC of 100 is 2 m with scale
                // 0 and 32 m with scale 1.
                e.dPrc = static_cast<double>(prc) * (scale ? 0.32 : 0.02);
                e.dRrc = static_cast<double>(rrc) * (scale ? 0.032 : 0.002);
                e.usUdre = static_cast<uint16_t>(udre);
                e.uiFlags = DGPS_FLAG_VALID;
            }
            e.usIod = static_cast<uint16_t>(iod);
            DgpsCorrSetPut(&m_stCorr, &e);
        }
        m_aucStoredOnce[flag] = 1;
    }
    // Once a message type has stored records, its later messages refresh the time of the set even
    // when they are empty.
    if (m_aucStoredOnce[flag] && m_pRoverTime != nullptr) DgpsCorrSetSetTime(&m_stCorr, *m_pRoverTime, kind);
    Notify();
    return type;
}

int CRTCMMsgObsV23::HandleSystemSet(const uint8_t* p, size_t n, bool partial)
{
    ++m_uiCorrGeneration;
    CRTCMMsgV23Type41 m;
    if (!m.Decode(p, n)) return -1;
    const int type = partial ? 42 : 41;
    const int64_t code = m.clHeader.clSystem.Value();
    // Codes 3 and 5 name no system this decoder keeps corrections for.
    if (code == 3 || code == 5) return type;
    int kind = DGPS_KIND_GPS;
    unsigned offset = 0, first = 1, last = 37;
    // Satellite numbers are shifted into the index range of their system: BDS 5 becomes 165, and
    // BDS numbers above 63 pass 223 and are dropped below.
    if (code == 2) { kind = DGPS_KIND_GLO; offset = 37; first = 38; last = 61; }
    if (code == 6) { kind = DGPS_KIND_BDS; offset = 160; first = 161; last = 223; }
    if (!partial && m.usCount > 0 && (code == 1 || code == 2 || code == 6)) DgpsCorrSetClear(&m_stCorr, kind);
    // Both record forms carry the same four leading fields; the fifth field
    // of the 44-bit form is not used.
    const bool ino = m.clHeader.clRecordForm.Value() != 0;
    for (int i = 0; i < m.usCount; ++i) {
        const CRTCMMsgV23Type41_obs& o = ino ? static_cast<const CRTCMMsgV23Type41_obs&>(m.aclInoObs[i]) : m.aclObs[i];
        unsigned sat = static_cast<unsigned>(o.clSatId.Value()) + offset;
        // Number 0 is dropped here, unlike in types 1 and 9, where it means satellite 32.
        if (sat < first || sat > last) continue;
        StDgpsCorr_t e;
        memset(&e, 0, sizeof(e));
        e.usSatIndex = static_cast<uint16_t>(sat);
        e.usIod = static_cast<uint16_t>(o.clIod.Value());
        if (o.clPrc.Value() == RTCM23_TYPE41_DO_NOT_USE) {
            e.uiFlags = DGPS_FLAG_UNUSABLE;
        } else {
            // These records supply no rate, so dRrc stays 0 from the memset. A PRC of 250 is 5 m.
            e.dPrc = static_cast<double>(o.clPrc.Value()) * 0.02;
            e.usUdre = static_cast<uint16_t>(o.clAccuracy.Value());
            e.uiFlags = DGPS_FLAG_VALID;
        }
        DgpsCorrSetPut(&m_stCorr, &e);
    }
    bool stamp = partial || code == 1 || code == 2 || code == 6;
    if (stamp && m_pRoverTime != nullptr) DgpsCorrSetSetTime(&m_stCorr, *m_pRoverTime, kind);
    Notify();
    return type;
}

// ---- station position --------------------------------------------------------

void CRTCMMsgObsV23::ResetObservationState()
{
    // Channel states are indexed through the channel map, so both must be cleared together. The
    // carrier wraps and lock times of the old station mean nothing for the new one.
    memset(m_astChan, 0, sizeof(m_astChan));
    PrnChannelMapReset(&m_stChanMap);
    if (m_pApproxRange != nullptr) {
        memset(m_pApproxRange->astEntry, 0, sizeof(m_pApproxRange->astEntry));
        m_pApproxRange->dEpochTime = 0.0;
        UpdateApproxRangeTable(m_pApproxRange);
    }
}

int CRTCMMsgObsV23::HandleStation(const uint8_t* p, size_t n, int type)
{
    double x, y, z, tol;
    const CRTCMMsgV23Header* h;
    CRTCMMsgV23Type3 m3;
    CRTCMMsgV23Type24 m24;
    if (type == 24) {
        if (!m24.Decode(p, n)) return -1;
        x = static_cast<double>(m24.clX.Value()) * 1e-4;
        y = static_cast<double>(m24.clY.Value()) * 1e-4;
        z = static_cast<double>(m24.clZ.Value()) * 1e-4;
        tol = 0.0001;
        h = &m24.clHeader;
    } else {
        if (!m3.Decode(p, n)) return -1;
        x = static_cast<double>(m3.clX.Value()) * 0.01;
        y = static_cast<double>(m3.clY.Value()) * 0.01;
        z = static_cast<double>(m3.clZ.Value()) * 0.01;
        tol = 0.01;
        h = &m3.clHeader;
    }
    StGeodeticPos_t g{};
    // The comparisons are negated so that a NaN, which fails each of them, is rejected too. A
    // position that is not plausible returns the type, not -1, and leaves the station as it was.
    if (CCoord(x, y, z).ToGeodetic(g) != 0 || !(std::fabs(g.dLat) <= kPi / 2) || !(std::fabs(g.dLon) <= kPi) || !(std::fabs(g.dHeight) <= 10000.0))
        return type;
    // The header must announce the exact number of data words: 6 for type 24, 4 for types 3 and
    // 32.
    if (h->clLength.Value() != (type == 24 ? 6 : 4)) return type;
    vl_SysLog(7, "HandleType%d %lld,%lld,%lld,%lld,%lld,%lld,%lld.X=%f,Y=%f,Z=%f.\n", type,
              static_cast<long long>(h->clPreamble.Value()), static_cast<long long>(h->clMsgType.Value()),
              static_cast<long long>(h->clStationId.Value()), static_cast<long long>(h->clZCount.Value()),
              static_cast<long long>(h->clSeqNum.Value()), static_cast<long long>(h->clLength.Value()),
              static_cast<long long>(h->clHealth.Value()), x, y, z);
    const int32_t id = static_cast<int32_t>(h->clStationId.Value());
    // The threshold equals one step of the message's resolution, 0.1 mm for type 24 and 1 cm for
    // the others, so repeats of the same position do not reset the carrier tracking.
    bool moved = std::fabs(x - m_stStation.dX) >= tol || std::fabs(y - m_stStation.dY) >= tol ||
                 std::fabs(z - m_stStation.dZ) >= tol;
    // For types 3 and 32 a new station number alone counts as a move; for type 24 only the
    // coordinates decide.
    if (type != 24 && id != m_stStation.iStationId) moved = true;
    if (!moved) return type;
    // All-zero coordinates mean that no position has been taken yet. The first one is stored
    // without a reset, so observations already being tracked go on.
    bool known = std::fabs(m_stStation.dX) >= 1e-7 || std::fabs(m_stStation.dY) >= 1e-7 ||
                 std::fabs(m_stStation.dZ) >= 1e-7;
    if (known) ResetObservationState();
    m_stStation.dX = x;
    m_stStation.dY = y;
    m_stStation.dZ = z;
    m_stStation.iStationId = id;
    if (type == 32)
        m_stCorr.stSet.stGloStation = m_stStation;
    else
        m_stCorr.stSet.stGpsStation = m_stStation;
    return type;
}

// ---- base observation epochs ---------------------------------------------------

bool CRTCMMsgObsV23::MessageTime(int64_t zcount, int64_t tom_us, bool glonass, GPSTime* pOut) const
{
    if (m_pRoverTime == nullptr || m_pRoverTime->usWeek == 0) return false;
    // The Z-count steps by 0.6 s, and the microseconds are rounded to 10 ms: a count of 1000 with
    // 204000 us gives 600 + 0.20 = 600.20 s into the hour.
    double t = static_cast<double>(zcount) * 0.6 + std::floor(0.5 + static_cast<double>(tom_us) * 1e-4) * 0.01;
    // GLONASS messages are tagged in UTC, so the leap seconds bring them to GPS time; a sum past
    // the hour wraps on the next line.
    if (glonass) t += m_iLeapSeconds;
    if (t >= 3600.0) t -= 3600.0;
    const double rx = m_pRoverTime->dSeconds;
    t += 3600.0 * std::floor(rx / 3600.0);
    // Picks the hour that puts the epoch within half an hour of the receiver. At 7190 s a tag of 6
    // s first gives 3606, which is 3584 s behind, so it becomes 7206.
    if (t - rx > 1800.0) t -= 3600.0;
    else if (rx - t > 1800.0) t += 3600.0;
    int week = m_pRoverTime->usWeek;
    // Carries the result across the week boundary: at receiver second 5 a tag of 3598 s becomes -2
    // and then 604798 of the previous week.
    if (t < 0) { t += kSecondsPerWeek_s; --week; }
    else if (t >= kSecondsPerWeek_s) { t -= kSecondsPerWeek_s; ++week; }
    *pOut = GPSTime(week, t);
    return true;
}

void CRTCMMsgObsV23::AdvanceEpoch(const GPSTime& t, bool glonass, int idx)
{
    if (!glonass) {
        m_aiGloStreak[idx] = 0;
        m_stCurGps = t;
        // A time of exactly 0 stands for no earlier epoch, so the first message starts without an
        // interval and without a flush.
        if (m_stPrevGps.dSeconds == 0.0) m_stPrevGps = t;
        double d = m_stCurGps - m_stPrevGps;
        if (std::fabs(d) > 0.01) {
            m_dInterval = d;
            // The first message of a new epoch publishes the one before it. If CheckCompletion has
            // already done so, the buffers are empty and nothing is reported. The flush also sets
            // the previous time to the current one, so the other messages of this epoch see no
            // change.
            FlushBaseEpoch();
        }
    } else {
        ++m_aiGloStreak[idx];
        m_stCurGlo = t;
        if (m_stPrevGlo.dSeconds == 0.0) m_stPrevGlo = t;
        double d = m_stCurGlo - m_stPrevGlo;
        if (std::fabs(d) > 0.01) {
            m_dInterval = d;
            // In a mixed stream the GPS times drive the flush, as each GPS message sets this
            // streak back to 0. GLONASS takes over after three messages of one type without a GPS
            // one between them; holding the streak at 2 lets the next change of time flush at
            // once.
            if (m_aiGloStreak[idx] > 2) {
                m_aiGloStreak[idx] = 2;
                FlushBaseEpoch();
            }
        }
    }
    StBaseObsEpoch_t& buf = glonass ? m_stGloEpoch : m_stGpsEpoch;
    const GPSTime& cur = glonass ? m_stCurGlo : m_stCurGps;
    // The time is written after a possible flush, which publishes the buffer with its old time and
    // then zeroes it.
    buf.uiWeek = cur.usWeek;
    buf.dSecOfWeek = cur.dSeconds;
}

unsigned CRTCMMsgObsV23::RecordSatellite(int64_t id, bool glonass, uint16_t* pFreq) const
{
    *pFreq = 0;
    if (!glonass) return id == 0 ? 32u : static_cast<unsigned>(id);
    unsigned sat = static_cast<unsigned>(id) + 37;
    // The record carries no frequency channel, so it comes from the ephemeris; without a healthy
    // one the satellite is skipped.
    const StGloEphem_t* e = m_pclEphem != nullptr ? m_pclEphem->GetHealthyEphemInfo(sat) : nullptr;
    if (e == nullptr) return 0;
    *pFreq = e->usFreqChan;
    return sat;
}

int CRTCMMsgObsV23::PlaceSlot(const StBaseObsEpoch_t& buf, unsigned sat, bool l1, bool search, int* pNext)
{
    // The buffer holds pairs, L1 in the even slot and L2 in the odd one after it. When the other
    // message of this frequency came first, carrier and range must share a slot, so a satellite
    // not found there is dropped.
    if (search) {
        for (int s = l1 ? 0 : 1; s < MAX_RANGE_OBS; s += 2)
            if (buf.astObs[s].usSatIndex == sat) return s;
        return -1;
    }
    if (l1) {
        // L1 records fill slots 0, 2, 4 and so on. The counter moves only when a record is placed,
        // so skipped satellites leave no gaps.
        int s = *pNext;
        if (s >= MAX_RANGE_OBS) return -1;
        *pNext = s + 2;
        return s;
    }
    // An L2 record goes beside the L1 record of the same satellite.
    for (int s = 0; s + 1 < MAX_RANGE_OBS; s += 2)
        if (buf.astObs[s].usSatIndex == sat) return s + 1;
    for (int s = 0; s + 1 < MAX_RANGE_OBS; s += 2)
        if (buf.astObs[s].usSatIndex == 0) return s + 1;
    return -1;
}

void CRTCMMsgObsV23::StoreCarrierRecords(StBaseObsEpoch_t& buf, const CRTCMMsgV23Type18& m, int count, bool l1,
                                         bool rangesFirst)
{
    const int f = l1 ? 0 : 1;
    int next = 0;
    for (int i = 0; i < count; ++i) {
        const CRTCMMsgV23Type18_obs& o = m.aclObs[i];
        const bool glonass = o.clGlonass.Value() != 0;
        uint16_t freq = 0;
        unsigned sat = RecordSatellite(o.clSatId.Value(), glonass, &freq);
        if (sat == 0) continue;
        int slot = PlaceSlot(buf, sat, l1, rangesFirst, &next);
        if (slot < 0) continue;
        const double raw = static_cast<double>(o.clPhase.Value()) / 256.0;
        const uint16_t loss = static_cast<uint16_t>(o.clLoss.Value());
        double lock = 0.1, carrier = raw;
        // Read before PrnChannelMapGetOrAdd, which adds the satellite and would hide that it is
        // new. A new satellite starts with both frequencies cleared, so nothing left in the
        // channel carries over.
        const bool had = sat < PRN_MAP_SATS && m_stChanMap.aiSatToChan[sat] >= 0;
        int ch = -1;
        if (PrnChannelMapGetOrAdd(&m_stChanMap, sat, &ch) && ch >= 0 && ch < CHANNELS) {
            if (!had) {
                for (int k = 0; k < 2; ++k) {
                    m_astChan[2 * ch + k].fLockTime = 0.1f;
                    m_astChan[2 * ch + k].usLoss = 0;
                    m_astChan[2 * ch + k].sWrap = 0;
                    m_astChan[2 * ch + k].dLastPhase = 0.0;
                }
            }
            StChanState_t& st = m_astChan[2 * ch + f];
            // A changed loss counter means the carrier slipped, so the lock starts again at 0.1 s.
            // Otherwise it grows by the epoch interval: 0.1 s becomes 1.1 s at 1 Hz.
            if (loss != st.usLoss) {
                lock = 0.1;
                st.usLoss = loss;
            } else {
                lock = st.fLockTime + m_dInterval;
            }
            double d = raw - st.dLastPhase;
            // A jump of more than 2^23 is a wrap of the transmitted phase, not motion. From
            // 8388600 to -8388600 sWrap rises by 2, which adds 2^24 and gives 8388616. A last
            // phase of about 0 means none was seen yet.
            if (std::fabs(d) > kTwo23 && std::fabs(st.dLastPhase) > 1e-6)
                st.sWrap = static_cast<int16_t>(st.sWrap + (d < 0 ? 2 : -2));
            st.dLastPhase = raw;
            carrier = raw + st.sWrap * kTwo23;
            // Past 2^28 cycles the sum starts again from the raw phase. That breaks continuity, so
            // the lock drops to 0.1 s to show it.
            if (std::fabs(carrier) >= kTwo28) {
                lock = 0.1;
                st.sWrap = 0;
                carrier = raw;
            }
            st.fLockTime = static_cast<float>(lock);
        }
        StRangeObs_t& s = buf.astObs[slot];
        s.usSatIndex = static_cast<uint16_t>(sat);
        s.usGloFreq = freq;
        s.dAdr = carrier;
        s.fAdrStd = 0.01f;
        s.fLockTime = static_cast<float>(lock);
        // The bits are added, not assigned, because a range message may have written the code lock
        // and signal of this slot already.
        s.uiTrackStatus |= l1 ? kCarrierL1 : kCarrierL2;
    }
}

void CRTCMMsgObsV23::StoreRangeRecords(StBaseObsEpoch_t& buf, const CRTCMMsgV23Type19& m, int count, bool l1,
                                       bool carrierFirst)
{
    int next = 0;
    for (int i = 0; i < count; ++i) {
        const CRTCMMsgV23Type19_obs& o = m.aclObs[i];
        const bool glonass = o.clGlonass.Value() != 0;
        uint16_t freq = 0;
        unsigned sat = RecordSatellite(o.clSatId.Value(), glonass, &freq);
        if (sat == 0) continue;
        int slot = PlaceSlot(buf, sat, l1, carrierFirst, &next);
        if (slot < 0) continue;
        StRangeObs_t& s = buf.astObs[slot];
        s.usSatIndex = static_cast<uint16_t>(sat);
        s.usGloFreq = freq;
        s.dPsr = static_cast<double>(o.clRange.Value()) * 0.02;
        s.fPsrStd = 0.1f;
        s.fCn0 = 40.0f;
        // The carrier record of the slot keeps its phase-lock bits.
        s.uiTrackStatus = (s.uiTrackStatus & 0xFFFu) | RangeStatus(glonass, l1, o.clCode.Value());
    }
}

int CRTCMMsgObsV23::HandleType18(const uint8_t* p, size_t n)
{
    if (m_pRoverTime == nullptr || m_pRoverTime->usWeek == 0) return 18;
    CRTCMMsgV23Type18 m;
    if (!m.Decode(p, n)) return -1;
    // The first record decides the system, and thereby the time scale and buffer, for the whole
    // message; an empty message counts as GPS.
    const bool glonass = m.usCount > 0 && m.aclObs[0].clGlonass.Value() != 0;
    GPSTime t;
    if (!MessageTime(m.clHeader.clZCount.Value(), m.clTime.Value(), glonass, &t)) return 18;
    // Must come before the kinds are read and records stored, since a flush inside it clears
    // m_ucKinds and both buffers.
    AdvanceEpoch(t, glonass, 0);
    const int64_t freq = m.clFreq.Value();
    if (freq == 0 || freq == 2) {
        const bool l1 = freq == 0;
        uint8_t bit = glonass ? (l1 ? RTCM23_KIND_GLO_L1_CARRIER : RTCM23_KIND_GLO_L2_CARRIER)
                              : (l1 ? RTCM23_KIND_GPS_L1_CARRIER : RTCM23_KIND_GPS_L2_CARRIER);
        // Each range bit lies two places above its carrier bit, so 0x02 (GPS L2 carrier) gives
        // 0x08 (GPS L2 range). If that range is already in, the records join its slots.
        uint8_t range = static_cast<uint8_t>(bit << 2);
        bool rangesFirst = (m_ucKinds & range) != 0;
        m_ucKinds |= bit;
        StoreCarrierRecords(glonass ? m_stGloEpoch : m_stGpsEpoch, m, m.usCount, l1, rangesFirst);
    }
    CheckCompletion();
    return 18;
}

int CRTCMMsgObsV23::HandleType19(const uint8_t* p, size_t n)
{
    if (m_pRoverTime == nullptr || m_pRoverTime->usWeek == 0) return 19;
    CRTCMMsgV23Type19 m;
    if (!m.Decode(p, n)) return -1;
    const bool glonass = m.usCount > 0 && m.aclObs[0].clGlonass.Value() != 0;
    GPSTime t;
    if (!MessageTime(m.clHeader.clZCount.Value(), m.clTime.Value(), glonass, &t)) return 19;
    AdvanceEpoch(t, glonass, 1);
    const int64_t freq = m.clFreq.Value();
    if (freq == 0 || freq == 2) {
        const bool l1 = freq == 0;
        uint8_t bit = glonass ? (l1 ? RTCM23_KIND_GLO_L1_RANGE : RTCM23_KIND_GLO_L2_RANGE)
                              : (l1 ? RTCM23_KIND_GPS_L1_RANGE : RTCM23_KIND_GPS_L2_RANGE);
        // The reverse of the shift in HandleType18: 0x40 (GLONASS L1 range) gives 0x10, its
        // carrier.
        uint8_t carrier = static_cast<uint8_t>(bit >> 2);
        bool carrierFirst = (m_ucKinds & carrier) != 0;
        m_ucKinds |= bit;
        StoreRangeRecords(glonass ? m_stGloEpoch : m_stGpsEpoch, m, m.usCount, l1, carrierFirst);
    }
    CheckCompletion();
    return 19;
}

void CRTCMMsgObsV23::CheckCompletion()
{
    // Each set pairs carriers with the ranges of the same frequencies: 0x05 is GPS L1 alone, 0x0F
    // GPS L1 and L2, 0x5F the latter with GLONASS L1.
    static const uint8_t kSets[] = {0x05, 0x0F, 0x50, 0xF0, 0x55, 0x5F, 0xF5};
    bool done = m_ucKinds == 0xFF;
    // A partial set completes an epoch only if the last published one had the same kinds.
    // Otherwise a GPS L1 and L2 stream would be cut at 0x05, before its L2 messages. An L1-only
    // stream has its first epoch published by the next time change and later ones as soon as 0x05
    // is reached.
    if (m_ucKinds == m_ucLastKinds)
        for (uint8_t k : kSets) done = done || m_ucKinds == k;
    if (done) FlushBaseEpoch();
}

void CRTCMMsgObsV23::FlushBaseEpoch()
{
    PrnChannelMapAge(&m_stChanMap);
    if (m_pBaseStation != nullptr) {
        StBaseObsEpoch_t& out = m_pBaseStation->m_stEpoch;
        out.stStation = m_stStation;
        memset(out.astObs, 0, sizeof(out.astObs));
        out.uiWeek = m_stGpsEpoch.uiWeek;
        out.dSecOfWeek = m_stGpsEpoch.dSecOfWeek;
        unsigned k = 0;
        // Used slots are closed up, so the even and odd pairing ends here and readers must go by
        // satellite index and status word.
        for (int s = 0; s < MAX_RANGE_OBS; ++s)
            if (m_stGpsEpoch.astObs[s].usSatIndex != 0) out.astObs[k++] = m_stGpsEpoch.astObs[s];
        const unsigned gps = k;
        if (gps == 0) {
            out.uiWeek = m_stGloEpoch.uiWeek;
            out.dSecOfWeek = m_stGloEpoch.dSecOfWeek;
        }
        GPSTime tg(static_cast<int>(m_stGpsEpoch.uiWeek), m_stGpsEpoch.dSecOfWeek);
        GPSTime tr(static_cast<int>(m_stGloEpoch.uiWeek), m_stGloEpoch.dSecOfWeek);
        // GLONASS joins GPS only when both times agree within 1 ms, as the published epoch has a
        // single time; otherwise its records are dropped. Without GPS, GLONASS supplies the time
        // itself.
        if (gps == 0 || std::fabs(tg - tr) < 0.001)
            for (int s = 0; s < MAX_RANGE_OBS && k < MAX_RANGE_OBS; ++s)
                if (m_stGloEpoch.astObs[s].usSatIndex != 0) out.astObs[k++] = m_stGloEpoch.astObs[s];
        out.uiObsCount = k;
        if (k > 0) {
            // The sign is turned only in the published copy; the wrap tracking in m_astChan keeps
            // the sign of the message.
            for (unsigned i = 0; i < k; ++i) out.astObs[i].dAdr = -out.astObs[i].dAdr;
            // Saved before m_ucKinds is cleared below, and only for an epoch with records, so an
            // empty flush does not disturb the comparison in CheckCompletion.
            m_ucLastKinds = m_ucKinds;
            Notify();
        }
    }
    // Cleared even when there is no base station record, so that records of two epochs do not mix.
    memset(&m_stGpsEpoch, 0, sizeof(m_stGpsEpoch));
    memset(&m_stGloEpoch, 0, sizeof(m_stGloEpoch));
    m_ucKinds = 0;
    m_stPrevGps = m_stCurGps;
    m_stPrevGlo = m_stCurGlo;
}
