// Legacy observation messages (1001-1004, 1009-1012) and the MSM writers of
// every system, from the epoch state of the encoder.
#include <cstring>

#include "common/enumtext/zol_enumtext.h"
#include "rtcm/rtcm3/Rtcm3Encoder.h"

namespace {

bool InRange(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Log identifiers of the MSM logs of each system (MSM1-MSM7); SBAS has the
// one log RTCM1104.
bool IsMsmLogOf(int system, int logId)
{
    switch (system) {
    case MSM_GPS: return InRange(logId, 1472, 1478);
    case MSM_GLO: return InRange(logId, 1479, 1485);
    case MSM_GAL: return InRange(logId, 1486, 1492);
    case MSM_QZS: return InRange(logId, 1493, 1499);
    case MSM_BDS: return InRange(logId, 1592, 1598);
    case MSM_SBAS: return logId == 2104;
    default: return false;
    }
}

// Indexed by the MSM_ system constants, so the order must follow them and not the message numbers.
// Base plus MSM type is the message number: 1070 + 7 = 1077.
const int kMsmBase[MSM_SYSTEMS] = {1070, 1080, 1090, 1110, 1120, 1100};

} // namespace

// Compares the log recorded as the last MSM of the epoch with the logs of this system; MsmHeader
// derives the multiple message bit from it.
bool CRTCMMsgV31Encoder::IsClosingMsm(int system) const { return IsMsmLogOf(system, m_iClosingMsmLogId); }

// ---- legacy ---------------------------------------------------------------------

int CRTCMMsgV31Encoder::EncodeGpsLegacy(uint8_t* out, int capacity, int msg)
{
    // The message is built in a local buffer and copied to the output only when Close reports a
    // length, so a failed encoding leaves the output untouched.
    uint8_t buf[RTCM3_MAX_PAYLOAD + RTCM3_FRAME_OVERHEAD] = {};
    CBitWriter w(buf, 3 + RTCM3_MAX_PAYLOAD, 24);
    // The 5-bit count holds 31 satellites; further ones are left out.
    int n = LegacySatCount(1, 32);
    // The count is written ahead of the satellites, so the loop below has to stop at the same
    // limit.
    if (n > 31) n = 31;
    // The synchronous flag tells the receiver that more observations of this epoch follow. It is
    // cleared when the closing log is one of the GPS legacy logs, and also when there is no
    // satellite to report.
    const bool more = n > 0 && !InRange(m_iClosingObsLogId, 784, 787);
    w.U(12, static_cast<uint64_t>(msg));
    w.U(12, static_cast<uint64_t>(m_iStationId));
    w.U(30, m_uiEpochMs);
    w.U(1, more ? 1 : 0);
    w.U(5, static_cast<uint64_t>(n));
    w.U(1, m_iSmoothing ? 1 : 0);
    w.U(3, m_iSmoothing ? 3 : 0);
    int written = 0;
    for (int i = 0; i < m_usSatCount && written < n; ++i) {
        const int sat = m_ausSatList[i];
        // The header count comes from LegacySatCount, so this filter must pick the same
        // satellites; otherwise a receiver would read the blocks with the wrong count.
        if (m_aucSatSystem[i] == 2 || !InRange(sat, 1, 32) || !HasLegacyL1(i)) continue;
        ++written;
        w.U(6, static_cast<uint64_t>(sat));
        w.U(1, m_acCodeIndicator[i][0]);
        w.U(24, static_cast<uint64_t>(m_aiPsrMod[i][0]));
        w.S(20, m_aiPhaseMinusCode[i][0]);
        w.U(7, m_ausLockIndicator[i][0]);
        // The even messages add the pseudorange ambiguity and the signal strength; 1003 and 1004
        // add the L2 block. A satellite thus takes 58, 74, 101 or 125 bits in 1001 to 1004, and
        // the order of these branches is the field order.
        if (msg == 1002 || msg == 1004) {
            w.U(8, static_cast<uint64_t>(m_aiAmbiguity[i][0]));
            w.U(8, m_ausCnr[i][0]);
        }
        if (msg == 1003 || msg == 1004) {
            w.U(2, m_acCodeIndicator[i][1]);
            w.S(14, m_aiCodeMinusL1Code[i][1]);
            w.S(20, m_aiPhaseMinusL1Code[i][1]);
            w.U(7, m_ausLockIndicator[i][1]);
        }
        if (msg == 1004) w.U(8, m_ausCnr[i][1]);
    }
    const int len = Close(buf, capacity, w);
    if (len > 0) std::memcpy(out, buf, static_cast<size_t>(len));
    return len;
}

// GLONASS counterpart of the GPS writer, with the same local buffer and copy at the end. Satellite
// numbers 38 to 61 stand for slots 1 to 24, few enough for the 5-bit count without a cut. The
// pseudorange has 25 bits here and its ambiguity 7, against 24 and 8 for GPS.
int CRTCMMsgV31Encoder::EncodeGloLegacy(uint8_t* out, int capacity, int msg)
{
    uint8_t buf[RTCM3_MAX_PAYLOAD + RTCM3_FRAME_OVERHEAD] = {};
    CBitWriter w(buf, 3 + RTCM3_MAX_PAYLOAD, 24);
    const int n = LegacySatCount(38, 61);
    const bool more = n > 0 && !(m_iClosingObsLogId == 791 || m_iClosingObsLogId == 793 ||
                                 m_iClosingObsLogId == 899 || m_iClosingObsLogId == 900);
    // GLONASS time is UTC plus three hours. With 18 leap seconds, GPS epoch 0 becomes 10782000 ms,
    // or 02:59:42. The sum is 64-bit and reduced to one day, since the field holds only a time of
    // day.
    const int64_t tod = (static_cast<int64_t>(m_uiEpochMs) + (10800 - m_iLeapSeconds) * 1000LL) % 86400000LL;
    w.U(12, static_cast<uint64_t>(msg));
    w.U(12, static_cast<uint64_t>(m_iStationId));
    // The C++ remainder keeps the sign of its operand, so a negative result is moved up by one
    // day.
    w.U(27, static_cast<uint64_t>(tod < 0 ? tod + 86400000LL : tod));
    w.U(1, more ? 1 : 0);
    w.U(5, static_cast<uint64_t>(n));
    w.U(1, m_iGloSmoothing ? 1 : 0);
    w.U(3, m_iGloSmoothing ? 5 : 0);
    for (int i = 0; i < m_usSatCount; ++i) {
        const int sat = m_ausSatList[i];
        // As in the GPS writer, this must select the satellites that LegacySatCount counted.
        if (m_aucSatSystem[i] == 2 || !InRange(sat, 38, 61) || !HasLegacyL1(i)) continue;
        w.U(6, static_cast<uint64_t>(sat - 37));
        w.U(1, m_acCodeIndicator[i][0]);
        w.U(5, m_ausGloFreqField[i][0]);
        w.U(25, static_cast<uint64_t>(m_aiPsrMod[i][0]));
        w.S(20, m_aiPhaseMinusCode[i][0]);
        w.U(7, m_ausLockIndicator[i][0]);
        if (msg == 1010 || msg == 1012) {
            w.U(7, static_cast<uint64_t>(m_aiAmbiguity[i][0]));
            w.U(8, m_ausCnr[i][0]);
        }
        if (msg == 1011 || msg == 1012) {
            // L2 code: P for the P types (5, 9), C/A for L2 C/A (1).
            w.U(2, m_acCodeIndicator[i][1] == 1 || m_acCodeIndicator[i][1] == 2 ? 1 : 0);
            w.S(14, m_aiCodeMinusL1Code[i][1]);
            w.S(20, m_aiPhaseMinusL1Code[i][1]);
            w.U(7, m_ausLockIndicator[i][1]);
        }
        if (msg == 1012) w.U(8, m_ausCnr[i][1]);
    }
    const int len = Close(buf, capacity, w);
    if (len > 0) std::memcpy(out, buf, static_cast<size_t>(len));
    return len;
}

// ---- MSM ------------------------------------------------------------------------

bool CRTCMMsgV31Encoder::MsmHeader(CBitWriter& w, int msg, int system, int part, uint64_t satMask,
                                   uint32_t sigMask) const
{
    // Writes the 169 bits that precede the cell mask. The 30-bit epoch has three forms: GPS time
    // of week as it stands, GLONASS day and time of day, and BDS time of week.
    uint64_t epoch = m_uiEpochMs;
    if (system == MSM_GLO) {
        int64_t g = static_cast<int64_t>(m_uiEpochMs) + (10800 - m_iLeapSeconds) * 1000LL;
        if (g < 0) g += 604800000LL;
        const int64_t day = (g / 86400000LL) % 7;
        // The day of week sits above 27 bits of milliseconds of day. With 18 leap seconds, epoch
        // 100000000 becomes 110782000: day 1 and 24382000 ms, packed as 158599728. The modulo 7
        // above turns the hours past the week's end into day 0.
        epoch = static_cast<uint64_t>((day << 27) | (g % 86400000LL));
    } else if (system == MSM_BDS) {
        // Shifts to BDS time, 14 s behind GPS, without going below zero at the start of a week.
        epoch = (static_cast<uint64_t>(m_uiEpochMs) + 604786000ULL) % 604800000ULL;
    }
    bool last = IsClosingMsm(system);
    // BDS data may be split over several messages, and only the final part may end the epoch.
    if (system == MSM_BDS) last = last && part == m_usBdsPartCount - 1;
    const bool glo = system == MSM_GLO;
    const int smoothInd = (m_iSmoothing || (glo && m_iGloSmoothing)) ? 1 : 0;
    // For GLONASS its own smoothing setting takes precedence over the general one.
    const int smoothInt = (glo && m_iGloSmoothing) ? 5 : (m_iSmoothing ? 3 : 0);
    w.U(12, static_cast<uint64_t>(msg));
    w.U(12, static_cast<uint64_t>(m_iStationId));
    w.U(30, epoch);
    // The bit has inverse sense: 1 announces further messages of the same epoch, 0 closes it.
    w.U(1, last ? 0 : 1);
    w.U(3, 0);
    w.U(7, 0);
    w.U(2, 1);
    w.U(2, 0);
    w.U(1, static_cast<uint64_t>(smoothInd));
    w.U(3, static_cast<uint64_t>(smoothInt));
    // The upper half goes first, so the bit of satellite ID 1 leads the mask.
    w.U(32, satMask >> 32);
    w.U(32, satMask & 0xFFFFFFFFull);
    w.U(32, sigMask);
    return w.Ok();
}

// Selects signals and satellites, writes the header with their masks, then the cell mask, the
// satellite fields and the signal fields. The type decides which columns appear. Only BDS accepts
// a part other than 0. Returns 0 for arguments out of range.
int CRTCMMsgV31Encoder::EncodeMsm(uint8_t* out, int capacity, int system, int type, int part)
{
    if (out == nullptr || system < 0 || system >= MSM_SYSTEMS || type < 1 || type > 7) return 0;
    if (system == MSM_BDS) {
        if (part < 0 || part >= m_usBdsPartCount) return 0;
    } else if (part != 0) {
        return 0;
    }
    // Signals of the mask (ascending ID) and their slots.
    int sigSlots[32], nsig = 0;
    uint32_t sigMask = 0;
    for (int id = 1; id <= 32; ++id) {
        if (!m_acMsmSignalOn[system][id]) continue;
        int slot = -1;
        // Searches the signal table for the slot that carries this ID; an enabled ID without a
        // slot stays out of the mask, so mask bits and slots remain paired.
        for (int t = 0; t < 32 && slot < 0; ++t) {
            int s = 0, sid = 0;
            if (Rtcm3MsmSignal(system, t, &s, &sid, nullptr, 7) && sid == id) slot = s;
        }
        if (slot < 0) continue;
        sigSlots[nsig++] = slot;
        // ID 1 is the top bit: ID 2 sets 0x40000000.
        sigMask |= 1u << (32 - id);
    }
    // Satellites: ascending ID, those with a measurement.
    int sats[64], nsat = 0;
    for (int id = 1; id <= 64; ++id) {
        const int s = Rtcm3MsmSatNumber(system, id);
        // An integer millisecond value of 0xFF marks a satellite without a usable rough range.
        if (s < 0 || s >= RTCM3_ENC_SATNUM || m_aiMsmIntMs[s] == 0xFF) continue;
        if (system == MSM_BDS) {
            // The two boundary satellites split BDS into up to three disjoint ranges, each
            // including its upper boundary, so no satellite appears in two parts.
            if (part == 0 && s > m_usBdsLastSat0) continue;
            if (part == 1 && (s <= m_usBdsLastSat0 || s > m_usBdsLastSat1)) continue;
            if (part == 2 && s <= m_usBdsLastSat1) continue;
        } else {
            bool has = false;
            for (int j = 0; j < RTCM3_ENC_SLOTS; ++j) has = has || m_acMsmCell[s][j];
            if (!has) continue;
        }
        // The cell mask holds 64 cells: satellites beyond it are left out.
        if (nsig > 0 && (nsat + 1) * nsig > 64) break;
        sats[nsat++] = s;
    }
    uint64_t satMask = 0;
    for (int i = 0; i < nsat; ++i) {
        const int s = sats[i];
        int id = 0;
        // The list holds satellite numbers, so the ID is searched again. Because the satellites
        // were collected by ascending ID, their list order equals the mask order, on which the
        // data below relies.
        for (int k = 1; k <= 64 && id == 0; ++k)
            if (Rtcm3MsmSatNumber(system, k) == s) id = k;
        satMask |= 1ull << (64 - id);
    }
    uint8_t buf[RTCM3_MAX_PAYLOAD + RTCM3_FRAME_OVERHEAD] = {};
    CBitWriter w(buf, 3 + RTCM3_MAX_PAYLOAD, 24);
    MsmHeader(w, kMsmBase[system] + type, system, part, satMask, sigMask);
    // Cell mask and the cells in order.
    int cellSat[64], cellSlot[64], ncell = 0;
    // Satellites run outside, signals inside. The recorded pairs fix the cell order, and every
    // signal column below must use that same order to match the mask.
    for (int i = 0; i < nsat; ++i)
        for (int k = 0; k < nsig; ++k) {
            const int on = m_acMsmCell[sats[i]][sigSlots[k]] ? 1 : 0;
            w.U(1, static_cast<uint64_t>(on));
            if (on) {
                cellSat[ncell] = sats[i];
                cellSlot[ncell++] = sigSlots[k];
            }
        }
    // Types 1 to 3 send only the rough range within one millisecond; from type 4 the whole
    // milliseconds come too. Types 5 and 7 add the satellite information and the range rates.
    const bool ms = type >= 4, ext = type == 5 || type == 7;
    // Satellite data, one field for all satellites before the next.
    if (ms)
        for (int i = 0; i < nsat; ++i) w.U(8, static_cast<uint64_t>(m_aiMsmIntMs[sats[i]]));
    if (ext)
        for (int i = 0; i < nsat; ++i)
            w.U(4, static_cast<uint64_t>(system == MSM_GLO ? m_aiGloFcn[sats[i]] & 0xF : 0));
    for (int i = 0; i < nsat; ++i) w.U(10, static_cast<uint64_t>(m_aiMsmRoughRange[sats[i]]));
    if (ext)
        for (int i = 0; i < nsat; ++i) w.S(14, m_aiMsmRoughRate[sats[i]]);
    // Signal data.
    const bool hi = type >= 6;
    if (type == 1 || type == 3 || type == 4 || type == 5)
        for (int c = 0; c < ncell; ++c) w.S(15, m_aiMsmFinePsr[cellSat[c]][cellSlot[c]]);
    if (hi)
        for (int c = 0; c < ncell; ++c) w.S(20, m_aiMsmFinePsrExt[cellSat[c]][cellSlot[c]]);
    // Type 1 is code only and type 2 phase only, so type 1 has neither phase nor lock time.
    if (type >= 2 && type <= 5)
        for (int c = 0; c < ncell; ++c) w.S(22, m_aiMsmFinePhase[cellSat[c]][cellSlot[c]]);
    if (hi)
        for (int c = 0; c < ncell; ++c) w.S(24, m_aiMsmFinePhaseExt[cellSat[c]][cellSlot[c]]);
    if (type >= 2 && type <= 5)
        for (int c = 0; c < ncell; ++c) w.U(4, static_cast<uint64_t>(m_aiMsmLock[cellSat[c]][cellSlot[c]]));
    if (hi)
        for (int c = 0; c < ncell; ++c) w.U(10, static_cast<uint64_t>(m_aiMsmLockExt[cellSat[c]][cellSlot[c]]));
    if (type >= 2)
        for (int c = 0; c < ncell; ++c) w.U(1, 0); // half-cycle ambiguity indicator
    if (type == 4 || type == 5)
        for (int c = 0; c < ncell; ++c) w.U(6, static_cast<uint64_t>(m_aiMsmCnr[cellSat[c]][cellSlot[c]]));
    if (hi)
        for (int c = 0; c < ncell; ++c) w.U(10, static_cast<uint64_t>(m_aiMsmCnrExt[cellSat[c]][cellSlot[c]]));
    if (ext)
        for (int c = 0; c < ncell; ++c) w.S(15, m_aiMsmFineRate[cellSat[c]][cellSlot[c]]);
    const int len = Close(buf, capacity, w);
    if (len > 0) std::memcpy(out, buf, static_cast<size_t>(len));
    return len;
}

// ---- 1013 -----------------------------------------------------------------------

int CRTCMMsgV31Encoder::Encode1013(uint8_t* out, int capacity)
{
    // Announces the configured port logs with their intervals, after the station, the UTC date and
    // the leap seconds. Times before the GPS origin are held at the origin.
    if (out == nullptr) return 0;
    // UTC of the epoch: Modified Julian Day and seconds of day.
    int64_t u = static_cast<int64_t>(m_usEpochWeek) * 604800000LL + m_uiEpochMs - m_iLeapSeconds * 1000LL;
    if (u < 0) u = 0;
    // GPS time origin 1980-01-06 is MJD 44244.
    const int64_t mjd = 44244 + u / 86400000LL;
    // For week 2300, epoch 0 and 18 leap seconds, the day is 16099 after the origin, so the MJD is
    // 60343 and the second of day 86382.
    const int64_t sod = (u % 86400000LL) / 1000;
    int n = m_iPortLogCount;
    if (n < 0) n = 0;
    if (n > 31) n = 31; // the 5-bit announcement count
    uint8_t buf[RTCM3_MAX_PAYLOAD + RTCM3_FRAME_OVERHEAD] = {};
    CBitWriter w(buf, 3 + RTCM3_MAX_PAYLOAD, 24);
    w.U(12, 1013);
    w.U(12, static_cast<uint64_t>(m_iStationId));
    w.U(16, static_cast<uint64_t>(mjd));
    w.U(17, static_cast<uint64_t>(sod));
    w.U(5, static_cast<uint64_t>(n));
    w.U(8, static_cast<uint64_t>(m_iLeapSeconds));
    for (int i = 0; i < n; ++i) {
        const int num = ConvertRTCMMsgID(m_astPortLogs[i].iLogId);
        // A log without an RTCM number is announced as 4095, the largest 12-bit value, so that the
        // entries still match the count written above.
        w.U(12, static_cast<uint64_t>(num < 0 ? 4095 : num));
        w.U(1, 1);
        // Intervals count in 0.1 s, with the remainder cut: 1000 ms becomes 10.
        w.U(16, static_cast<uint64_t>(m_astPortLogs[i].uiPeriodMs / 100));
    }
    const int len = Close(buf, capacity, w);
    if (len > 0) std::memcpy(out, buf, static_cast<size_t>(len));
    return len;
}
