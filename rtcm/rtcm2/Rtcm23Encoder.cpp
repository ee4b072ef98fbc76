/*
 * Turns one epoch of receiver observations into RTCM 2.3 messages for numbered output ports.
 * Encode computes the time tags, refreshes the differential corrections and sorts GPS and GLONASS
 * observations into four working groups of ranges and carriers. The writers then pick satellites
 * from the corrections or groups, fill a message object, and pass it through AppendMessage to the
 * port's stream, from which they read bytes back. Clock term, leap seconds and ionosphere source
 * must be set before Encode, because it uses them at once. Sequence numbers run per port, while
 * the three partial-set cursors are static and shared by all encoders.
 */
#include "rtcm/rtcm2/Rtcm23Encoder.h"

#include <cmath>
#include <cstring>

#include "gnss/constants/GnssConstants.h"
#include "gnss/iono/IonoModels.h"
#include "rtcm/station/GloL2Signals.h"

namespace {
constexpr double kTwo23 = 8388608.0;
constexpr double kTwo24 = 16777216.0;
// The length field has five bits, so 31 words is the ceiling. At 40 bits a satellite, 18 records
// take 720 bits or 30 words; 19 would need 32.
constexpr int kMaxDiffRecords = 18;   // types 1/9/31/34 within 31 words
// With 13 extra header bits and 32 bits a record, 22 records take 717 bits or 30 words; 23 would
// need 749 bits or 32 words.
constexpr int kMaxSetRecords = 22;    // types 41/42
// One word of frequency and time plus two words a satellite: 1 + 2 * 15 = 31 words, exactly the
// limit.
constexpr int kMaxRtkRecords = 15;    // types 18/19
constexpr int kMsgBuffer = 600;

enum ESys { SYS_GPS, SYS_GLO, SYS_GAL, SYS_BDS, SYS_OTHER };

ESys SysOfField(uint32_t status)
{
    switch ((status >> 16) & 7u) {
    case 0: return SYS_GPS;
    case 1: return SYS_GLO;
    case 3: return SYS_GAL;
    case 4: return SYS_BDS;
    default: return SYS_OTHER; // SBAS, QZSS and the rest
    }
}

// Satellite indices are one numbering across systems, so GLONASS slot 1 is 38 and BeiDou 1 is 161.
// The message ids are made by subtracting 37 or 160.
ESys SysOfSat(unsigned sat)
{
    if (sat >= 1 && sat <= 37) return SYS_GPS;
    if (sat >= 38 && sat <= 61) return SYS_GLO;
    if (sat >= 75 && sat <= 110) return SYS_GAL;
    if (sat >= 161 && sat <= 223) return SYS_BDS;
    return SYS_OTHER;
}

// Floor division for the time tags.
int64_t FloorDiv(int64_t a, int64_t b)
{
    // C++ division truncates toward zero, so a negative inexact quotient is lowered by one: -1 /
    // 600000 gives -1 here, not 0.
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

struct StDiffFields_t {
    int scale, prc, rrc;
};

// Picks the finest scale that holds both values. Scale 0 counts 0.02 m and 0.002 m/s, so its
// limits are 32767 * 0.02 = 655.34 and 127 * 0.002 = 0.254; scale 1 is 16 times coarser. A
// correction of 700 m with a rate of 0.1 m/s takes scale 1 and becomes 2187 and 3, both truncated
// toward zero.
StDiffFields_t DiffFields(const StDgpsCorr_t& e)
{
    const bool unusable = (e.uiFlags & DGPS_FLAG_UNUSABLE) != 0;
    const double prc = e.dPrc, rrc = e.dRrc;
    // The most negative values of the 16-bit and 8-bit fields mean do not use. They stand unless a
    // branch below replaces them, so a correction beyond 10485.44 m goes out marked this way.
    StDiffFields_t f = {0, -32768, -128};
    if (std::fabs(prc) <= 655.34 && std::fabs(rrc) <= 0.254) {
        if (!unusable) f = {0, static_cast<int>(std::trunc(prc / 0.02)), static_cast<int>(std::trunc(rrc / 0.002))};
    } else if (std::fabs(prc) <= 10485.44) {
        if (std::fabs(rrc) > 4.064) f = {0, -32768, -128};
        else if (unusable) f = {1, -32768, -128};
        else f = {1, static_cast<int>(std::trunc(prc / 0.32)), static_cast<int>(std::trunc(rrc / 0.032))};
    }
    return f;
}

int AccuracyCode(unsigned udre)
{
    if (udre == 0) return 2;
    if (udre <= 4) return 10;
    if (udre <= 8) return 12;
    return 13;
}

} // namespace

// Each cursor holds the satellite index to probe next and starts at the first index of its system.
int CRTCMMsgV23Encoder::s_iType9Cursor = 1;
int CRTCMMsgV23Encoder::s_iType34Cursor = 38;
int CRTCMMsgV23Encoder::s_iType42Cursor = 161;

CRTCMMsgV23Encoder::CRTCMMsgV23Encoder()
    : m_uiStationId(0), m_pclRefPos(nullptr), m_iLeapSeconds(18), m_dClock_m(0.0), m_pstIono(nullptr)
{
    // This also rewinds the static cursors, so constructing another encoder restarts the partial
    // sets of those already running.
    ClearHistory();
}

void CRTCMMsgV23Encoder::ClearHistory()
{
    memset(m_auiTime, 0, sizeof(m_auiTime));
    memset(m_afLockTime, 0, sizeof(m_afLockTime));
    memset(m_ausLoss, 0, sizeof(m_ausLoss));
    memset(m_auiSeq, 0, sizeof(m_auiSeq));
    PrnChannelMapInit(&m_stChanMap);
    s_iType9Cursor = 1;
    s_iType34Cursor = 38;
    s_iType42Cursor = 161;
    m_clDgps.ClearHistory();
}

// Fills m_auiTime with a pair per system: the count of 0.6 s steps in the hour, then the
// microseconds into that step. With no clock term, 1000700 ms gives GPS 1667 and 500000; GLONASS,
// 18 s behind, gives 1637 and 500000.
void CRTCMMsgV23Encoder::ComputeZCounts(uint32_t uiMsOfWeek)
{
    const int kOffset_s[3] = {0, m_iLeapSeconds, 14};
    // The clock term in metres becomes whole microseconds, rounded down; 300 m is about 1.0007 us
    // and counts as 1.
    const int64_t clk = static_cast<int64_t>(std::floor(m_dClock_m / kSpeedOfLight_mps * 1e6));
    for (int s = 0; s < 3; ++s) {
        int64_t ms = static_cast<int64_t>(uiMsOfWeek) - 1000LL * kOffset_s[s];
        // Early in the week the slower time scales are still in the previous week, so one week of
        // milliseconds is added.
        if (ms < 0) ms += 604800000LL;
        // Whole milliseconds keep the 0.6 s steps exact.
        int64_t inHour = ms % 3600000LL;
        int64_t z = inHour / 600;
        int64_t us = (inHour - 600 * z) * 1000;
        // On a step boundary a late receiver clock names the previous step's end.
        if (clk > 0 && us == 0) {
            z -= 1;
            us = 600000;
        }
        us -= clk;
        // A clock term beyond one step moves the Z-count rather than leaving
        // the 20-bit time outside the step.
        if (us < 0 || us > 600000) {
            // If 500000 us meets a clock term of -200000 us, the sum 700000 carries one step and
            // leaves 100000.
            int64_t carry = FloorDiv(us, 600000);
            z += carry;
            us -= carry * 600000;
        }
        // The remainder of a negative number is negative in C++, hence the second modulo: step -1
        // at the top of the hour becomes 5999.
        z = ((z % 6000) + 6000) % 6000;
        m_auiTime[2 * s] = static_cast<uint32_t>(z);
        m_auiTime[2 * s + 1] = static_cast<uint32_t>(us);
    }
}

void CRTCMMsgV23Encoder::Encode(const StRangeEpoch_t* pEpoch, CEphemeris& clEphem, const CCoord* pRefPos)
{
    // A rejected epoch returns before anything is cleared, so the writers go on serving the
    // previous groups, time tags and corrections.
    if (pEpoch == nullptr || pEpoch->uiObsCount < 1 || pEpoch->uiObsCount > 199) return;
    for (int g = 0; g < GROUPS; ++g) {
        m_aclRange[g].usCount = 0;
        m_aclCarrier[g].usCount = 0;
    }
    PrnChannelMapAge(&m_stChanMap);
    ComputeZCounts(pEpoch->stHeader.uiMsOfWeek);

    // Only the address is kept, so the position must outlive later calls of WriteType3 and
    // WriteType32. A null pointer makes both return 0.
    m_pclRefPos = pRefPos;
    StDgpsCorrHolder_t& h = m_clDgps.Holder();
    // The correction sets are cleared even when there is no reference position, so corrections of
    // an earlier epoch are not sent under new time tags.
    for (int k = 0; k < DGPS_KINDS; ++k) DgpsCorrSetClear(&h, k);
    if (m_pstIono != nullptr) m_clDgps.SetGpsIonoParams(*m_pstIono);
    if (pRefPos != nullptr) m_clDgps.UpdateReference(*pEpoch, clEphem, *pRefPos, m_uiStationId);

    for (uint32_t i = 0; i < pEpoch->uiObsCount; ++i) {
        const StRangeObs_t& o = pEpoch->astObs[i];
        const uint32_t st = o.uiTrackStatus;
        const unsigned sat = o.usSatIndex;
        const ESys sys = SysOfSat(sat);
        // The system is derived from both the satellite index and the tracking status, and an
        // observation where they disagree is dropped. Only GPS and GLONASS go on to the RTK
        // groups.
        if (sys != SysOfField(st) || (sys != SYS_GPS && sys != SYS_GLO)) continue;
        if ((st & 0x1000u) == 0) continue;
        const unsigned sig = (st >> 21) & 0x1Fu;
        if (sys == SYS_GPS && (sat > 32 || sig == 14 || sig == 17)) continue;
        // GLONASS L2 C/A is the satellite's L2 where it has no L2 P.
        if (sys == SYS_GLO && sig == 1 && !GloL2CaCarriesL2(pEpoch, i)) continue;
        int group;
        if (sys == SYS_GPS && sig == 0) group = GROUP_GPS_L1;
        else if (sys == SYS_GPS && sig == 9) group = GROUP_GPS_L2;
        else if (sys == SYS_GLO && sig == 0) group = GROUP_GLO_L1;
        else if (sys == SYS_GLO && (sig == 5 || sig == 1)) group = GROUP_GLO_L2;
        else continue;

        // Without a free channel the observation is left out and the lock
        // tables stay untouched.
        const bool had = m_stChanMap.aiSatToChan[sat] >= 0;
        int ch = -1;
        if (!PrnChannelMapGetOrAdd(&m_stChanMap, sat, &ch) || ch < 0 || ch >= CHANNELS) continue;
        // A newly assigned channel may still carry another satellite's lock time; without this
        // reset, a shorter lock of the new satellite would count as a loss.
        if (!had) {
            m_afLockTime[2 * ch] = m_afLockTime[2 * ch + 1] = 0.0f;
            m_ausLoss[2 * ch] = m_ausLoss[2 * ch + 1] = 0;
        }
        // Each channel has two slots, L1 at the even index and L2 at the odd one. GLONASS L2 P and
        // L2 C/A share the odd slot.
        const int idx = 2 * ch + (sig == 0 ? 0 : 1);
        // Lock time has to grow between epochs; an equal or shorter one counts as a loss of lock.
        // The counter wraps from 31 to 0 to fit its five bits.
        if (!(o.fLockTime > m_afLockTime[idx])) m_ausLoss[idx] = static_cast<uint16_t>((m_ausLoss[idx] + 1) % 32);
        m_afLockTime[idx] = o.fLockTime;

        // Carrier in [-2^23, 2^23) cycles, 1/256 cycle.
        double phase = std::fmod(-o.dAdr, kTwo24);
        if (phase >= kTwo23) phase -= kTwo24;
        else if (phase < -kTwo23) phase += kTwo24;
        const int64_t carrier = static_cast<int64_t>(phase * 256.0);

        const bool glonass = sys == SYS_GLO;
        // Code indicator: P for GPS L2 P(Y) and GLONASS L2 P, C/A otherwise.
        const int code = (group == GROUP_GPS_L2 || (group == GROUP_GLO_L2 && sig == 5)) ? 1 : 0;
        // GLONASS 38 to 61 becomes 1 to 24. GPS 32 is sent as 0 because the id has five bits.
        const int id = glonass ? static_cast<int>(sat) - 37 : (sat == 32 ? 0 : static_cast<int>(sat));

        const double range = o.dPsr * 50.0;
        CRTCMMsgV23Type19& r = m_aclRange[group];
        // The range counts 0.02 m in an unsigned 32-bit field, which ends just below 85899345.92
        // m. A value outside drops only the type 19 record; the carrier below is judged
        // separately.
        if (range >= 0.0 && range < 4294967296.0 && r.usCount < RTCM23_MAX_RECORDS) {
            CRTCMMsgV23Type19_obs& ro = r.aclObs[r.usCount++];
            ro.clMultiple.SetValue(1);
            ro.clCode.SetValue(code);
            ro.clGlonass.SetValue(glonass ? 1 : 0);
            ro.clSatId.SetValue(id);
            ro.clQuality.SetValue(0);
            ro.clMultipath.SetValue(0);
            ro.clRange.SetValue(static_cast<int64_t>(range));
        }
        // GLONASS carriers wait for a lock time of at least 10, while GPS carriers need both
        // status bits 10 and 11.
        const bool carrierOk = glonass ? o.fLockTime >= 10.0f : (st & 0xC00u) == 0xC00u;
        CRTCMMsgV23Type18& c = m_aclCarrier[group];
        if (carrierOk && c.usCount < RTCM23_MAX_RECORDS) {
            CRTCMMsgV23Type18_obs& co = c.aclObs[c.usCount++];
            // Each record starts with the indicator at 1; PackCarrierMessage clears it where the
            // set ends.
            co.clMultiple.SetValue(1);
            co.clCode.SetValue(code);
            co.clGlonass.SetValue(glonass ? 1 : 0);
            co.clSatId.SetValue(id);
            co.clQuality.SetValue(0);
            co.clLoss.SetValue(m_ausLoss[idx]);
            co.clPhase.SetValue(carrier);
        }
    }
}

// Returns the current number and steps it modulo 8. All message types on a port share the count,
// and the port must already have passed ValidPort.
unsigned CRTCMMsgV23Encoder::NextSeq(int port)
{
    unsigned s = m_auiSeq[port] & 7u;
    m_auiSeq[port] = (s + 1) & 7u;
    return s;
}

// Takes words as the data words after the two header words. Each word carries 24 data bits, so a
// station message of 4 words appends 6 + 3 * 4 = 18 bytes. Every call uses up one sequence number
// of the port.
void CRTCMMsgV23Encoder::AppendMessage(CRTCMMsgV23Base& m, int type, uint32_t zcount, int words, int health, int port)
{
    CRTCMMsgV23Header& h = m.Header();
    h.clPreamble.SetValue(RTCM23_PREAMBLE);
    h.clMsgType.SetValue(type);
    h.clStationId.SetValue(m_uiStationId);
    h.clZCount.SetValue(zcount);
    h.clSeqNum.SetValue(NextSeq(port));
    h.clLength.SetValue(words);
    h.clHealth.SetValue(health);
    uint8_t buf[kMsgBuffer];
    memset(buf, 0, sizeof(buf));
    m.Encode(buf, sizeof(buf));
    m_clStream.Append(buf, 6 + 3 * words, port);
}

// Lists satellites with a correction in ascending index and stops at max, so the highest indices
// are the ones left out.
void CRTCMMsgV23Encoder::ListRange(unsigned first, unsigned last, int max, StSatList_t* out) const
{
    out->iCount = 0;
    for (unsigned s = first; s <= last && out->iCount < max; ++s)
        if (DgpsCorrSetFind(&m_clDgps.Holder(), s) != nullptr) out->auSat[out->iCount++] = s;
}

// Continues where the previous call stopped and collects up to three satellites. With the type 9
// cursor at 31 and corrections for 32, 3 and 5, it wraps after 32, lists those three and leaves
// the cursor at 6. The probe limit ends the search when fewer than three are found.
void CRTCMMsgV23Encoder::ListPartial(int* cursor, unsigned first, unsigned last, int probes, StSatList_t* out) const
{
    out->iCount = 0;
    for (int p = 0; p < probes && out->iCount < 3; ++p) {
        unsigned s = static_cast<unsigned>(*cursor);
        if (s < first || s > last) s = first;
        if (DgpsCorrSetFind(&m_clDgps.Holder(), s) != nullptr) out->auSat[out->iCount++] = s;
        *cursor = static_cast<int>(s == last ? first : s + 1);
    }
}

// Builds types 1 and 9 from one record layout and types 31 and 34 from the other. An empty list
// returns 0 before the stream is touched.
int CRTCMMsgV23Encoder::WriteDiff(uint8_t* out, int length, int port, int type, const StSatList_t& sats)
{
    if (out == nullptr || length <= 0 || !ValidPort(port) || sats.iCount == 0) return 0;
    const bool glonass = type == 31 || type == 34;
    CRTCMMsgV23Type1 m1;
    CRTCMMsgV23Type31 m31;
    CRTCMMsgV23Base& m = glonass ? static_cast<CRTCMMsgV23Base&>(m31) : m1;
    for (int i = 0; i < sats.iCount; ++i) {
        // Dereferenced without a test, so the list must come from ListRange or ListPartial on the
        // same holder, with no clearing in between.
        const StDgpsCorr_t& e = *DgpsCorrSetFind(&m_clDgps.Holder(), sats.auSat[i]);
        const StDiffFields_t f = DiffFields(e);
        if (glonass) {
            CRTCMMsgV23Type31_obs& o = m31.aclObs[i];
            o.clScale.SetValue(f.scale); o.clUdre.SetValue(e.usUdre);
            o.clSatId.SetValue(sats.auSat[i] - 37);
            o.clPrc.SetValue(f.prc); o.clRrc.SetValue(f.rrc);
            o.clChange.SetValue(0); o.clTb.SetValue(e.usIod);
        } else {
            CRTCMMsgV23Type1_obs& o = m1.aclObs[i];
            o.clScale.SetValue(f.scale); o.clUdre.SetValue(e.usUdre);
            o.clSatId.SetValue(sats.auSat[i] == 32 ? 0 : sats.auSat[i]);
            o.clPrc.SetValue(f.prc); o.clRrc.SetValue(f.rrc);
            o.clIod.SetValue(e.usIod);
        }
    }
    m.usCount = static_cast<uint16_t>(sats.iCount);
    AppendMessage(m, type, ZCount(glonass ? TIME_GLO : TIME_GPS), Rtcm23WordsType1(sats.iCount), 6, port);
    return m_clStream.Read(out, length, port);
}

// Sends at most the 18 lowest GPS indices with a correction; the type 9 rotation also reaches
// those above.
int CRTCMMsgV23Encoder::WriteType1(uint8_t* out, int length, int port)
{
    StSatList_t s;
    ListRange(1, 32, kMaxDiffRecords, &s);
    return WriteDiff(out, length, port, 1, s);
}

int CRTCMMsgV23Encoder::WriteType31(uint8_t* out, int length, int port)
{
    StSatList_t s;
    ListRange(38, 61, kMaxDiffRecords, &s);
    return WriteDiff(out, length, port, 31, s);
}

int CRTCMMsgV23Encoder::WriteType9(uint8_t* out, int length, int port)
{
    // Checked before ListPartial as well as in WriteDiff, so that a bad call does not advance the
    // shared cursor and skip satellites. Types 34 and 42 do the same.
    if (out == nullptr || length <= 0 || !ValidPort(port)) return 0;
    StSatList_t s;
    ListPartial(&s_iType9Cursor, 1, 32, 38, &s);
    return WriteDiff(out, length, port, 9, s);
}

int CRTCMMsgV23Encoder::WriteType34(uint8_t* out, int length, int port)
{
    if (out == nullptr || length <= 0 || !ValidPort(port)) return 0;
    StSatList_t s;
    ListPartial(&s_iType34Cursor, 38, 61, 25, &s);
    return WriteDiff(out, length, port, 34, s);
}

int CRTCMMsgV23Encoder::WriteStation(uint8_t* out, int length, int port, int type)
{
    if (out == nullptr || length <= 0 || !ValidPort(port) || m_pclRefPos == nullptr) return 0;
    const CCoord& p = *m_pclRefPos;
    // A coordinate within 1e-7 m of zero on any axis is taken as no position.
    if (std::fabs(p.dX) < 1e-7 || std::fabs(p.dY) < 1e-7 || std::fabs(p.dZ) < 1e-7) return 0;
    CRTCMMsgV23Type3 m3;
    CRTCMMsgV23Type32 m32;
    CRTCMMsgV23Type3& m = type == 32 ? m32 : m3;
    // Rounds to the nearest centimetre for either sign: -1234.567 m becomes -123457, where a bare
    // cast would give -123456.
    m.clX.SetValue(static_cast<int64_t>(std::floor(100.0 * p.dX + 0.5)));
    m.clY.SetValue(static_cast<int64_t>(std::floor(100.0 * p.dY + 0.5)));
    m.clZ.SetValue(static_cast<int64_t>(std::floor(100.0 * p.dZ + 0.5)));
    // Three 32-bit coordinates fill 96 bits, which is exactly 4 words. Type 32 carries the GPS
    // time tag too.
    AppendMessage(m, type, ZCount(TIME_GPS), 4, 6, port);
    return m_clStream.Read(out, length, port);
}

int CRTCMMsgV23Encoder::WriteType3(uint8_t* out, int length, int port) { return WriteStation(out, length, port, 3); }
int CRTCMMsgV23Encoder::WriteType32(uint8_t* out, int length, int port) { return WriteStation(out, length, port, 32); }

// Shared by types 41 and 42; code selects the id offset and time scale, with 1 for GPS, 2 for
// GLONASS and 6 for BeiDou. Unlike type 1, GPS 32 keeps its number here.
int CRTCMMsgV23Encoder::WriteSystemSet(uint8_t* out, int length, int port, int type, int code, const StSatList_t& sats)
{
    if (out == nullptr || length <= 0 || !ValidPort(port) || sats.iCount == 0) return 0;
    CRTCMMsgV23Type41 m;
    const unsigned offset = code == 2 ? 37 : (code == 6 ? 160 : 0);
    for (int i = 0; i < sats.iCount; ++i) {
        const StDgpsCorr_t& e = *DgpsCorrSetFind(&m_clDgps.Holder(), sats.auSat[i]);
        CRTCMMsgV23Type41_obs& o = m.aclObs[i];
        o.clSatId.SetValue(sats.auSat[i] - offset);
        o.clAccuracy.SetValue(AccuracyCode(e.usUdre));
        o.clIod.SetValue(code == 6 ? 1 : e.usIod);
        const bool usable = (e.uiFlags & DGPS_FLAG_UNUSABLE) == 0;
        // There is no scale bit in this record, so 163.83 / 0.02, truncated to 8191, is the
        // largest correction it can hold.
        if (usable && std::fabs(e.dPrc) <= 163.83)
            o.clPrc.SetValue(static_cast<int64_t>(std::trunc(e.dPrc / 0.02)));
        else
            o.clPrc.SetValue(-8192); // the do-not-use value of the 14-bit field
    }
    m.usCount = static_cast<uint16_t>(sats.iCount);
    m.clHeader.clSystem.SetValue(code);
    m.clHeader.clFourth.SetValue(1);
    m.clHeader.clSpareA.SetValue(0);
    m.clHeader.clSpareB.SetValue(0);
    // RecordsFor divides by 32 bits a record for form 0 and by 44 otherwise, so this value must
    // match the records filled above.
    m.clHeader.clRecordForm.SetValue(0);
    const int tsys = code == 2 ? TIME_GLO : (code == 6 ? TIME_BDS : TIME_GPS);
    AppendMessage(m, type, ZCount(tsys), Rtcm23WordsType41(sats.iCount), 0, port);
    return m_clStream.Read(out, length, port);
}

int CRTCMMsgV23Encoder::WriteType41Gps(uint8_t* out, int length, int port)
{
    StSatList_t s;
    ListRange(1, 32, kMaxSetRecords, &s);
    return WriteSystemSet(out, length, port, 41, 1, s);
}

int CRTCMMsgV23Encoder::WriteType41Glonass(uint8_t* out, int length, int port)
{
    StSatList_t s;
    ListRange(38, 61, kMaxSetRecords, &s);
    return WriteSystemSet(out, length, port, 41, 2, s);
}

// At most 22 of the 63 BeiDou indices fit in one message; WriteType42 rotates through the whole
// range, three at a time.
int CRTCMMsgV23Encoder::WriteType41Bds(uint8_t* out, int length, int port)
{
    StSatList_t s;
    ListRange(161, 223, kMaxSetRecords, &s);
    return WriteSystemSet(out, length, port, 41, 6, s);
}

int CRTCMMsgV23Encoder::WriteType42(uint8_t* out, int length, int port)
{
    if (out == nullptr || length <= 0 || !ValidPort(port)) return 0;
    StSatList_t s;
    ListPartial(&s_iType42Cursor, 161, 223, 224, &s);
    return WriteSystemSet(out, length, port, 42, 6, s);
}

// A group of more than 15 satellites goes out in several messages of at most
// 15, each with its own length; the multiple message indicator of type 18
// stays 1 on all but the very last message of the set.
void CRTCMMsgV23Encoder::PackRangeMessage(int group, int port)
{
    const CRTCMMsgV23Type19& w = m_aclRange[group];
    const bool glonass = group == GROUP_GLO_L1 || group == GROUP_GLO_L2;
    // Twenty satellites give one message of 15 and one of 5; an empty group appends nothing.
    for (int start = 0; start < w.usCount; start += kMaxRtkRecords) {
        int n = w.usCount - start < kMaxRtkRecords ? w.usCount - start : kMaxRtkRecords;
        CRTCMMsgV23Type19 m;
        for (int i = 0; i < n; ++i) {
            const CRTCMMsgV23Type19_obs& s = w.aclObs[start + i];
            CRTCMMsgV23Type19_obs& d = m.aclObs[i];
            // A record's layout is built from pointers to its own fields, so only the values are
            // moved, not whole records.
            d.clMultiple.SetValue(s.clMultiple.Value()); d.clCode.SetValue(s.clCode.Value());
            d.clGlonass.SetValue(s.clGlonass.Value()); d.clSatId.SetValue(s.clSatId.Value());
            d.clQuality.SetValue(s.clQuality.Value()); d.clMultipath.SetValue(s.clMultipath.Value());
            d.clRange.SetValue(s.clRange.Value());
        }
        m.usCount = static_cast<uint16_t>(n);
        m.clFreq.SetValue(group == GROUP_GPS_L1 || group == GROUP_GLO_L1 ? 0 : 2);
        m.clSmoothing.SetValue(3);
        // Microseconds and Z-count must come from the same time scale, since together they form
        // one time tag.
        m.clTime.SetValue(Microseconds(glonass ? TIME_GLO : TIME_GPS));
        AppendMessage(m, 19, ZCount(glonass ? TIME_GLO : TIME_GPS), Rtcm23WordsType18(n), 6, port);
    }
}

void CRTCMMsgV23Encoder::PackCarrierMessage(int group, int port, bool last)
{
    const CRTCMMsgV23Type18& w = m_aclCarrier[group];
    const bool glonass = group == GROUP_GLO_L1 || group == GROUP_GLO_L2;
    for (int start = 0; start < w.usCount; start += kMaxRtkRecords) {
        int n = w.usCount - start < kMaxRtkRecords ? w.usCount - start : kMaxRtkRecords;
        // True only for the closing piece of the last group. If that group has 20 carriers, the
        // first 15 keep indicator 1 and the final 5 all get 0.
        const bool final = last && start + n == w.usCount;
        CRTCMMsgV23Type18 m;
        for (int i = 0; i < n; ++i) {
            const CRTCMMsgV23Type18_obs& s = w.aclObs[start + i];
            CRTCMMsgV23Type18_obs& d = m.aclObs[i];
            d.clMultiple.SetValue(final ? 0 : s.clMultiple.Value()); d.clCode.SetValue(s.clCode.Value());
            d.clGlonass.SetValue(s.clGlonass.Value()); d.clSatId.SetValue(s.clSatId.Value());
            d.clQuality.SetValue(s.clQuality.Value()); d.clLoss.SetValue(s.clLoss.Value());
            d.clPhase.SetValue(s.clPhase.Value());
        }
        m.usCount = static_cast<uint16_t>(n);
        m.clFreq.SetValue(group == GROUP_GPS_L1 || group == GROUP_GLO_L1 ? 0 : 2);
        m.clSpare.SetValue(0);
        m.clTime.SetValue(Microseconds(glonass ? TIME_GLO : TIME_GPS));
        AppendMessage(m, 18, ZCount(glonass ? TIME_GLO : TIME_GPS), Rtcm23WordsType18(n), 6, port);
    }
}

int CRTCMMsgV23Encoder::WriteRtcm1819(uint8_t* out, int length, int port)
{
    if (out == nullptr || length <= 0 || !ValidPort(port)) return 0;
    const bool l2 = m_aclRange[GROUP_GPS_L2].usCount > 0;
    const bool g1 = m_aclRange[GROUP_GLO_L1].usCount > 0;
    const bool g2 = m_aclRange[GROUP_GLO_L2].usCount > 0;
    // A group counts as last when no later group holds ranges. With only the two GPS groups filled
    // this is {false, true, true, true}, so GPS L2 closes the set.
    const bool last[GROUPS] = {!l2 && !g1 && !g2, !g1 && !g2, !g2, true};
    for (int g = 0; g < GROUPS; ++g) {
        // Ranges go before carriers in each group, and all messages are appended before the single
        // Read at the end.
        PackRangeMessage(g, port);
        PackCarrierMessage(g, port, last[g]);
    }
    return m_clStream.Read(out, length, port);
}
