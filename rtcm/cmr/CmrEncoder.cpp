/*
 * Turns one receiver epoch into framed CMR messages. Encode reduces the observations to one row
 * per satellite, with L1 values from L1Step and L2 values added by L2Step, and the writers then
 * pick rows by satellite range. The observation and reference writers therefore depend on an
 * earlier Encode call, which also sets the epoch time and the reference position. Each message is
 * packed into a local buffer and wrapped by CmrFrameMessage, and a writer returns the bytes
 * written or 0.
 */
#include "rtcm/cmr/CmrEncoder.h"
#include "rtcm/station/GloL2Signals.h"

#include <cmath>
#include <cstring>

#include "gnss/constants/GnssConstants.h"
#include "common/util/zol_util.h"

namespace {

// Wider than what is sent: rows are also built for 33 to 37, but WriteCmrObs takes only 1 to 32.
bool IsGps(unsigned sat) { return sat >= 1 && sat <= 37; }
bool IsGlo(unsigned sat) { return sat >= 38 && sat <= 61; }
bool IsBds(unsigned sat) { return sat >= 161 && sat <= 223; }
bool IsL2Signal(unsigned sig) { return sig == 5 || sig == 9 || sig == 17; }

// Each satellite has two neighbouring words, slot 0 for L1 and slot 1 for L2: satellite 5 uses
// words 10 and 11. Without a table the counter is sent as 0.
uint16_t SlipOf(const StRTCMLockTables_t* pLocks, unsigned sat, int slot)
{
    if (pLocks == nullptr || sat > RTCM_LOCK_SATS) return 0;
    return static_cast<uint16_t>(pLocks->aiCmrWord[2 * sat + static_cast<unsigned>(slot)]);
}

// A message of MAX_RECORDS_PER_MESSAGE full records fits the length byte and
// has no room for one more: a reader takes a full message as "more of the
// system may follow" and any other as the system's last.
static_assert(6 + 15 * CRTCMCMREncoder::MAX_RECORDS_PER_MESSAGE <= CMR_MAX_MESSAGE_BYTES, "message too long");
// For scale, 16 records take 6 + 15 * 16 = 246 bytes and 17 would take 261, more than a length
// byte can hold.
static_assert(6 + 15 * (CRTCMCMREncoder::MAX_RECORDS_PER_MESSAGE + 1) > CMR_MAX_MESSAGE_BYTES,
              "a split message must be full");

} // namespace

// For GLONASS k is the channel plus 7, so k = 7 means channel 0; other systems ignore it.
double CmrL1Wavelength(unsigned sat, int k)
{
    if (IsGlo(sat)) return GloG1Wavelength_m(k - 7);
    if (IsBds(sat)) return kBdsB1IWavelength_m;
    return kGpsL1Wavelength_m;
}

double CmrL2Wavelength(unsigned sat, int k)
{
    if (IsGlo(sat)) return GloG2Wavelength_m(k - 7);
    // BeiDou B2I shares its carrier frequency with Galileo E5b, so that constant serves here.
    if (IsBds(sat)) return kGalileoE5bWavelength_m;
    return kGpsL2Wavelength_m;
}

CRTCMCMREncoder::CRTCMCMREncoder()
    : m_usCount(0), m_uiMsOfWeek(0), m_uiStationId(0), m_pclRefPos(nullptr), m_dClock_m(0.0), m_iLeapSeconds(18)
{
    memset(m_ausClockValid, 0, sizeof(m_ausClockValid));
    memset(m_asClockOffset, 0, sizeof(m_asClockOffset));
    memset(m_astRow, 0, sizeof(m_astRow));
}

// Starts a satellite's row and must run before L2Step, which measures its phase and range against
// the quantised L1 range set here.
void CRTCMCMREncoder::L1Step(StRow_t& row, const StRangeObs_t& o, const StRTCMLockTables_t* pLocks)
{
    const unsigned sat = o.usSatIndex;
    const double l1 = CmrL1Wavelength(sat, o.usGloFreq);
    // The clock term with the range moved to the corrected time (the receiver's
    // Doppler is positive when the range grows).
    const double clock = m_dClock_m * (1.0 - o.fDoppler * l1 / kSpeedOfLight_mps);
    const double p = o.dPsr - clock;
    row.usSat = static_cast<uint16_t>(sat);
    // Only the part within a light millisecond is sent. A GPS range of 22000000 m holds 73 whole
    // milliseconds and 115150.566 m, which is 4840962 eighths of a wavelength.
    row.iL1Code = static_cast<int32_t>(std::trunc(std::fmod(p, kLightMillisecond_m) * 8.0 / l1));
    const double whole = std::trunc(p / kLightMillisecond_m);
    // This is the range the decoder will rebuild, with the clock term added back. Taking phase and
    // L2 differences from it keeps the rounding of the code field out of them, and the clock term
    // drops out of the decoded carrier and L2 range as well.
    row.dL1Quantised_m = clock + row.iL1Code * l1 / 8.0 + whole * kLightMillisecond_m;
    // Whole multiples of 2048 cycles are dropped to fit the field: a difference of 3000.5 cycles
    // leaves 952.5, sent as 243840.
    row.iL1Phase = static_cast<int32_t>(std::trunc(std::fmod(row.dL1Quantised_m / l1 - o.dAdr, 2048.0) * 256.0));
    row.ucL1PhaseValid = (o.uiTrackStatus & 0xC00u) == 0xC00u ? 1 : 0;
    // The row stays without L2 unless a later observation of the same satellite reaches L2Step.
    row.ucL2Present = row.ucL2CodeValid = row.ucL2PhaseValid = 0;
    row.iL2RangeDiff_cm = row.iL2Phase = 0;
    row.usL1Slip = SlipOf(pLocks, sat, 0);
    row.usL2Slip = SlipOf(pLocks, sat, 1);
    row.usL2Snr = 0;
    if (o.fCn0 >= 60.0f) row.usL1Snr = 15;
    else {
        // Steps of 2 from 28: 45 gives 8, which the decoder reads as 44. Values from 25 up to 28
        // would turn negative or zero and are sent as 0.
        double s = std::trunc((o.fCn0 - 28.0) / 2.0);
        row.usL1Snr = static_cast<uint16_t>(s < 0 ? 0 : s);
    }
}

void CRTCMCMREncoder::L2Step(StRow_t& row, const StRangeObs_t& o, const StRTCMLockTables_t* pLocks)
{
    const double l2 = CmrL2Wavelength(row.usSat, o.usGloFreq);
    row.iL2Phase = static_cast<int32_t>(std::round(std::fmod(row.dL1Quantised_m / l2 - o.dAdr, 2048.0) * 256.0));
    // In centimetres, so the limit below is 327.67 m either way.
    const double diff = std::trunc((o.dPsr - row.dL1Quantised_m) * 100.0);
    row.ucL2Present = 1;
    // A difference the 16-bit field cannot hold is sent as no valid L2 code.
    if (std::fabs(diff) <= 32767.0) {
        row.iL2RangeDiff_cm = static_cast<int32_t>(diff);
        row.ucL2CodeValid = 1;
    } else {
        row.iL2RangeDiff_cm = 0;
        row.ucL2CodeValid = 0;
    }
    row.ucL2PhaseValid = (o.uiTrackStatus & 0xC00u) == 0xC00u ? 1 : 0;
    row.usL2Slip = SlipOf(pLocks, row.usSat, 1);
    row.usL2Snr = o.fCn0 >= 60.0f ? 15 : static_cast<uint16_t>(std::trunc(o.fCn0 / 4.0));
}

// Rebuilds the rows from nothing for each epoch. A null or oversized epoch returns before any
// change, so the writers would then repeat the previous one.
void CRTCMCMREncoder::Encode(const StRangeEpoch_t* pEpoch, CEphemeris*, const CCoord* pRefPos,
                             StRTCMLockTables_t* pLocks)
{
    if (pEpoch == nullptr || pEpoch->uiObsCount > MAX_RANGE_OBS) return;
    // Only the pointer is kept, so the position must outlive the later WriteCmrRef call.
    m_pclRefPos = pRefPos;
    // The counters must be brought up to date first, because the rows copy them through SlipOf.
    UpdateCmrSlipCounters(pLocks, pEpoch);
    memset(m_astRow, 0, sizeof(m_astRow));
    m_usCount = 0;
    m_uiMsOfWeek = pEpoch->stHeader.uiMsOfWeek;
    for (int s = 0; s < 4; ++s) {
        m_ausClockValid[s] = 3;
        m_asClockOffset[s] = 0;
    }
    // Satellite of the newest row. 0 is no satellite number here, so it means that there is none
    // yet.
    unsigned lastL1 = 0;
    for (uint32_t i = 0; i < pEpoch->uiObsCount; ++i) {
        const StRangeObs_t& o = pEpoch->astObs[i];
        const unsigned sat = o.usSatIndex;
        const unsigned sig = (o.uiTrackStatus >> 21) & 0x1Fu;
        if (!IsGps(sat) && !IsGlo(sat) && !IsBds(sat)) continue;
        if (sig == 21) continue;
        // Signal 17 is thus an L2 signal for the other systems only, although IsL2Signal accepts
        // it for any satellite.
        if (IsGps(sat) && (sig == 14 || sig == 17)) continue;
        // GLONASS L2 C/A is the satellite's L2 where it has no L2 P.
        if (IsGlo(sat) && sig == 1 && !GloL2CaCarriesL2(pEpoch, i)) continue;
        const bool l2 = IsL2Signal(sig) || (IsGlo(sat) && sig == 1);
        // L2 is attached to the newest row only, so a satellite's L2 observations must follow its
        // L1 before another satellite opens a row; otherwise they are dropped.
        const bool rowOfLast = lastL1 != 0 && sat == lastL1 && m_usCount > 0;
        // An L2 observation without this status bit withdraws the L2 validity already in the row,
        // while an L1 one is just passed over.
        if ((o.uiTrackStatus & 0x1000u) == 0) {
            if (l2 && rowOfLast) {
                m_astRow[m_usCount - 1].ucL2CodeValid = 0;
                m_astRow[m_usCount - 1].ucL2PhaseValid = 0;
            }
            continue;
        }
        if (o.fCn0 < 25.0f) continue;
        if (sig == 0 && sat != lastL1) {
            // The 71st satellite ends the walk; the 70th keeps its L2.
            if (m_usCount >= MAX_ROWS) break;
            L1Step(m_astRow[m_usCount++], o, pLocks);
            lastL1 = sat;
        } else if (l2 && rowOfLast) {
            L2Step(m_astRow[m_usCount - 1], o, pLocks);
        }
    }
}

// Milliseconds within the 240 s window, in the time scale of the message type; the decoder's
// shifts and FoldTime undo this.
uint32_t CRTCMCMREncoder::EpochField(int type) const
{
    const uint64_t t = static_cast<uint64_t>(static_cast<double>(m_uiMsOfWeek) + 0.1);
    if (type == 3) {
        // A week is added so that the first seconds of a week do not turn negative: 5000 ms with
        // 18 leap seconds becomes 604787000, sent as 227000.
        int64_t u = static_cast<int64_t>(t) - 1000LL * m_iLeapSeconds + 604800000LL;
        u %= 604800000LL;
        if (u < 0) u += 604800000LL;
        return static_cast<uint32_t>(u % 240000);
    }
    // 604786000 is a week less 14 s, which subtracts 14 s without going below zero in unsigned
    // arithmetic: 5000 becomes 604791000, sent as 231000.
    if (type == 5) return static_cast<uint32_t>(((t + 604786000ULL) % 604800000ULL) % 240000ULL);
    return static_cast<uint32_t>(t % 240000ULL);
}

// Adds six bytes around the message, so 25 bytes need room for 31. It returns 0 and writes nothing
// when they do not fit or the size exceeds the one length byte.
int CmrFrameMessage(uint8_t* out, int length, const uint8_t* msg, int bytes)
{
    if (out == nullptr || bytes < 0 || bytes > 255 || length <= bytes + 5) return 0;
    out[0] = CMR_FRAME_START;
    out[1] = 0x00;
    out[2] = CMR_FRAME_TYPE;
    out[3] = static_cast<uint8_t>(bytes);
    memcpy(out + 4, msg, static_cast<size_t>(bytes));
    // The check byte covers the type, the length and the message, but not the two bytes before
    // them, so it has to be computed after those are in place.
    out[4 + bytes] = CalculateCRC256(reinterpret_cast<const char*>(out + 2), bytes + 2);
    out[5 + bytes] = CMR_FRAME_END;
    return bytes + 6;
}

// Sends all rows with satellites from first to last, or nothing: the whole size is checked before
// the first byte is written, so a caller never gets part of a system.
int CRTCMCMREncoder::WriteObs(uint8_t* out, int length, unsigned first, unsigned last, unsigned offset, int type,
                              int sys, bool emptyMessage)
{
    if (out == nullptr || length <= 0) return 0;
    int rows[MAX_ROWS];
    int n = 0;
    for (int i = 0; i < m_usCount; ++i)
        if (m_astRow[i].usSat >= first && m_astRow[i].usSat <= last) rows[n++] = i;
    // With emptyMessage set, an epoch without satellites still goes out as one message with count
    // 0.
    if (n == 0 && !emptyMessage) return 0;
    // More than 16 satellites do not fit one message (length byte, 5-bit
    // count): they go out in several messages of the same epoch.
    const int messages = n == 0 ? 1 : (n + MAX_RECORDS_PER_MESSAGE - 1) / MAX_RECORDS_PER_MESSAGE;
    int needed = 0;
    for (int k = 0; k < messages; ++k) {
        int c = n - k * MAX_RECORDS_PER_MESSAGE;
        if (c > MAX_RECORDS_PER_MESSAGE) c = MAX_RECORDS_PER_MESSAGE;
        // Six bytes of frame, six of header and 15 per satellite: 20 satellites make messages of
        // 16 and 4 records, 252 + 72 = 324 bytes.
        needed += 6 + 6 + 15 * c;
    }
    if (length < needed) return 0;
    int written = 0;
    for (int k = 0; k < messages; ++k) {
        int start = k * MAX_RECORDS_PER_MESSAGE;
        int c = n - start > MAX_RECORDS_PER_MESSAGE ? MAX_RECORDS_PER_MESSAGE : n - start;
        if (c < 0) c = 0;
        CMRMsgType0 m;
        m.clVersion.SetValue(3);
        m.clStation.SetValue(m_uiStationId);
        m.clType.SetValue(type);
        m.clCount.SetValue(c);
        m.clEpoch.SetValue(EpochField(type));
        m.clClockValid.SetValue(m_ausClockValid[sys]);
        m.clClockOffset.SetValue(m_asClockOffset[sys]);
        for (int j = 0; j < c; ++j) {
            const StRow_t& r = m_astRow[rows[start + j]];
            CMRMsgType0_obs& o = m.aclObs[j];
            // Brings the number into 1 to 32 for the five-bit field, where 32 reads as 0 and the
            // decoder turns it back into 32.
            o.clSat.SetValue(r.usSat - offset);
            o.clPCode.SetValue(0);
            o.clL1PhaseValid.SetValue(r.ucL1PhaseValid);
            // Set for each record, with or without L2 data, so that all records have the same 15
            // bytes the size sum above counts on.
            o.clL2Follows.SetValue(1);
            o.clL1Code.SetValue(r.iL1Code);
            o.clL1Phase.SetValue(r.iL1Phase);
            o.clL1Snr.SetValue(r.usL1Snr);
            o.clL1Slip.SetValue(r.usL1Slip);
            // The decoder makes an L2 entry only when this is 1, so a row without valid L2 code
            // yields no L2 phase either.
            o.clL2CodeAvail.SetValue(r.ucL2CodeValid);
            o.clL2CodeType.SetValue(r.ucL2Present);
            o.clL2CodeValid.SetValue(r.ucL2CodeValid);
            o.clL2PhaseValid.SetValue(r.ucL2PhaseValid);
            o.clPhaseFull.SetValue(1);
            o.clReserved.SetValue(0);
            o.clL2RangeDiff.SetValue(r.iL2RangeDiff_cm);
            o.clL2Phase.SetValue(r.iL2Phase);
            o.clL2Snr.SetValue(r.usL2Snr);
            o.clL2Slip.SetValue(r.usL2Slip);
        }
        m.usCount = static_cast<uint16_t>(c);
        uint8_t msg[255];
        memset(msg, 0, sizeof(msg));
        const int bytes = static_cast<int>(m.GetBitLength() / 8);
        m.Encode(msg, static_cast<size_t>(bytes));
        written += CmrFrameMessage(out + written, length - written, msg, bytes);
    }
    return written;
}

// GPS 1-32 only: the 5-bit satellite field has no room for QZSS, whose numbers
// would alias G01-G05.
int CRTCMCMREncoder::WriteCmrObs(uint8_t* out, int length, int) { return WriteObs(out, length, 1, 32, 0, 0, SYS_GPS, true); }

// Satellites 38 to 61 are sent as 1 to 24. Without any, no message is written, unlike GPS.
int CRTCMCMREncoder::WriteCmrGloObs(uint8_t* out, int length, int)
{
    return WriteObs(out, length, 38, 61, 37, 3, SYS_GLO, false);
}

int CRTCMCMREncoder::WriteCmrBdsObs(uint8_t* out, int length, int)
{
    return WriteObs(out, length, 161, 192, 160, 5, SYS_BDS, false); // C33-C63 do not fit five bits
}

// Shared by the reference and description messages. Their types take the plain case of EpochField,
// so the time is sent without a shift.
void CRTCMCMREncoder::RefHeader(CMRRefHeader& h, int type) const
{
    h.clVersion.SetValue(3);
    h.clStation.SetValue(m_uiStationId);
    h.clType.SetValue(type);
    const int flags[5] = {0, 0, 0, 1, 0};
    for (int i = 0; i < 5; ++i) h.aclFlag[i].SetValue(flags[i]);
    h.clEpoch.SetValue(EpochField(type));
    h.clMotion.SetValue(1);
    h.clReserved.SetValue(0);
}

int CRTCMCMREncoder::WriteCmrRef(uint8_t* out, int length, int)
{
    if (out == nullptr || m_pclRefPos == nullptr) return 0;
    const CCoord& p = *m_pclRefPos;
    if (p.dX == 0.0 && p.dY == 0.0 && p.dZ == 0.0) return 0; // no position yet
    CMRMsgType1 m;
    m.Layout();
    RefHeader(m, 1);
    // Truncated toward zero to whole millimetres: 1234.5678 m is sent as 1234567, and the error
    // stays below a millimetre.
    m.clX.SetValue(static_cast<int64_t>(std::trunc(p.dX * 1000.0)));
    m.clY.SetValue(static_cast<int64_t>(std::trunc(p.dY * 1000.0)));
    m.clZ.SetValue(static_cast<int64_t>(std::trunc(p.dZ * 1000.0)));
    m.clXAux.SetValue(0);
    m.clYAux.SetValue(0);
    m.clZAux.SetValue(0);
    m.clTrailer1.SetValue(8);
    m.clTrailer2.SetValue(0);
    uint8_t msg[25] = {};
    m.Encode(msg, sizeof(msg));
    return CmrFrameMessage(out, length, msg, static_cast<int>(sizeof(msg)));
}

// Needs no reference position, unlike WriteCmrRef, and takes 87 bytes with its frame.
int CRTCMCMREncoder::WriteCmrDesc(uint8_t* out, int length, int)
{
    if (out == nullptr) return 0;
    CMRMsgType2 m;
    m.Layout();
    RefHeader(m, 2);
    m.clLength.SetValue(75);
    static const char kName[] = "velmaro";
    // The same seven characters go into three places of the text, starting at characters 0, 8 and
    // 24; no other character is set here.
    const int starts[3] = {0, 8, 24};
    for (int f = 0; f < 3; ++f)
        for (int c = 0; c < 7; ++c) m.aclChar[starts[f] + c].SetValue(static_cast<unsigned char>(kName[c]));
    uint8_t msg[81] = {};
    m.Encode(msg, sizeof(msg));
    return CmrFrameMessage(out, length, msg, static_cast<int>(sizeof(msg)));
}
