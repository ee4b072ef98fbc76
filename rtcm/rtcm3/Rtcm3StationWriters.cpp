// Station position (1005, 1006), antenna and receiver descriptors (1007,
// 1008, 1033) and broadcast ephemerides (1019, 1020, 1042/63, 1044, 1045,
// 1046) of the RTCM 3 encoder, and the binary GLONASS record of RTCM1020B.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "rtcm/rtcm3/Rtcm3Encoder.h"
#include "gnss/constants/GnssConstants.h"
#include "rtcm/rtcm3/Rtcm3Rounding.h"
#include "common/util/zol_util.h"
#include "common/util/ByteOrder.h"

namespace {

using rtcm3enc::Round;
using rtcm3enc::Scale;
using rtcm3enc::ScaleSc;

// Stops at the limit when there is no terminator, so a completely filled text field can be
// measured.
size_t TextLength(const char* s, size_t max)
{
    size_t n = 0;
    while (n < max && s[n] != '\0') ++n;
    return n;
}

// a + sep + b, cut to the field (size - 1 characters).
void Join(char* out, size_t size, const char* a, const char* sep, const char* b)
{
    // Takes at most 32 characters of each part and keeps one place free, so the result is
    // terminated even when it is cut.
    size_t n = 0;
    for (const char* part : {a, sep, b})
        for (size_t i = 0; part[i] != '\0' && i < 32 && n + 1 < size; ++i) out[n++] = part[i];
    out[n] = '\0';
}

// A descriptor is an 8-bit length followed by that many characters, without a terminator; an empty
// text is just the length 0.
void Text(CBitWriter& w, const char* s, size_t max)
{
    const size_t n = TextLength(s, max);
    w.U(8, n);
    w.Chars(s, n);
}

// Crs to the rate of right ascension: the orbit block 1019 and 1044 share.
void GpsOrbit(CBitWriter& w, const StGpsEphem_t& e)
{
    // The 344 bits from here on are common to both messages, so a change of width or order affects
    // both. The fields around this block differ and stay with the caller.
    w.S(16, Scale(e.dCrs, -5));
    w.S(16, ScaleSc(e.dDeltaN, -43));
    w.S(32, ScaleSc(e.dM0, -31));
    w.S(16, Scale(e.dCuc, -29));
    // Eccentricity is never negative and uses all 32 bits unsigned: 0.01 becomes 85899346.
    w.U(32, static_cast<uint64_t>(Scale(e.dEcc, -33)));
    w.S(16, Scale(e.dCus, -29));
    w.U(32, static_cast<uint64_t>(Scale(std::sqrt(e.dA > 0 ? e.dA : 0.0), -19)));
    // Units of 16 s: 345600 becomes 21600.
    w.U(16, static_cast<uint64_t>(Round(e.dToe / 16.0)));
    w.S(16, Scale(e.dCic, -29));
    w.S(32, ScaleSc(e.dOmega0, -31));
    w.S(16, Scale(e.dCis, -29));
    w.S(32, ScaleSc(e.dI0, -31));
    w.S(16, Scale(e.dCrc, -5));
    w.S(32, ScaleSc(e.dOmega, -31));
    w.S(24, ScaleSc(e.dOmegaDot, -43));
}

} // namespace

// Writes 152 bits for 1005 and 16 more, the antenna height, for 1006. Nothing is sent without a
// valid reference, or while all three coordinates are practically zero, which would place the
// station at the centre of the Earth.
int CRTCMMsgV31Encoder::EncodeStation(uint8_t* out, int capacity, int msg)
{
    if (out == nullptr || !m_iRefValid) return 0;
    const double x = m_stRefCoord.dX, y = m_stRefCoord.dY, z = m_stRefCoord.dZ;
    if (std::fabs(x) < 1e-7 && std::fabs(y) < 1e-7 && std::fabs(z) < 1e-7) return 0;
    // The 38-bit fields hold +-13,743 km: a position beyond them is not sent.
    const double lim = 13743895.3472;
    // The limit is 2^37 units of 0.1 mm. Written as a negated "inside" test it also refuses a
    // coordinate that is not a number, since every comparison with one is false.
    if (!(std::fabs(x) < lim && std::fabs(y) < lim && std::fabs(z) < lim)) return 0;
    uint8_t buf[64] = {};
    CBitWriter w(buf, sizeof buf, 24);
    w.U(12, static_cast<uint64_t>(msg));
    w.U(12, static_cast<uint64_t>(m_iStationId));
    w.U(6, 0);
    // The next four bits are the GPS, GLONASS and Galileo service indicators, all set, and the
    // reference station indicator, cleared.
    w.U(1, 1);
    w.U(1, 1);
    w.U(1, 1);
    w.U(1, 0);
    // Coordinates count in 0.1 mm, so 1234567.8912 m becomes 12345678912, beyond 32 bits; Round
    // therefore returns 64.
    w.S(38, Round(x / 0.0001));
    w.U(1, 1);
    w.U(1, 0);
    w.S(38, Round(y / 0.0001));
    w.U(2, 0);
    w.S(38, Round(z / 0.0001));
    if (msg == 1006) {
        const int64_t h = Round(m_dAntHeight / 0.0001);
        // The height is clamped to the unsigned field instead of wrapping: 1.5 m gives 15000, -0.2
        // m gives 0 and 8 m gives 65535, which is 6.5535 m.
        w.U(16, static_cast<uint64_t>(h < 0 ? 0 : h > 65535 ? 65535 : h));
    }
    return Rtcm3FinishWriter(out, capacity, buf, w);
}

// The three messages nest: 1007 has the antenna descriptor and setup ID, 1008 adds the antenna
// serial number, and 1033 adds receiver type, firmware and receiver serial number. Without a valid
// antenna record fixed substitutes are sent, and their serial number and setup ID depend on the
// message.
int CRTCMMsgV31Encoder::EncodeDescriptor(uint8_t* out, int capacity, int msg)
{
    if (out == nullptr) return 0;
    const bool valid = m_stBaseAntenna.uiValid != 0;
    const char* desc = valid ? m_stBaseAntenna.acDescriptor : "ADVNULLANTENNA";
    const char* serial = valid ? m_stBaseAntenna.acSerial : (msg == 1033 ? "a0001" : "A001");
    const int setup = valid ? m_stBaseAntenna.ucSetupId : (msg == 1033 ? 255 : 0);
    uint8_t buf[RTCM3_MAX_PAYLOAD + RTCM3_FRAME_OVERHEAD] = {};
    CBitWriter w(buf, 3 + RTCM3_MAX_PAYLOAD, 24);
    w.U(12, static_cast<uint64_t>(msg));
    w.U(12, static_cast<uint64_t>(m_iStationId));
    Text(w, desc, 30);
    w.U(8, static_cast<uint64_t>(setup));
    if (msg == 1008 || msg == 1033) Text(w, serial, 30);
    if (msg == 1033) {
        // 32 places hold the 31 characters that Text may send, plus the terminator that Join
        // writes.
        char type[32], firmware[32];
        Join(type, sizeof type, "VELMARO", " ", m_stProduct.szModel);
        Join(firmware, sizeof firmware, m_stProduct.szAppVersion, "-", m_stProduct.szBasebandVersion);
        Text(w, type, 31);
        Text(w, firmware, 31);
        Text(w, m_stProduct.szSerial, 31);
    }
    return Rtcm3FinishWriter(out, capacity, buf, w);
}

// Message 1019 takes GPS satellites 1 to 32; any other message number is written in the 1044
// layout. Both carry nearly the same values in a different order around GpsOrbit, 488 bits against
// 485, so a field added to one branch does not belong at the same place in the other. An
// unsuitable satellite returns 0 before anything reaches the output.
int CRTCMMsgV31Encoder::EncodeGpsEphem(uint8_t* out, int capacity, const StGpsEphem_t* e, int msg)
{
    if (out == nullptr || e == nullptr) return 0;
    const int sat = static_cast<int>(e->uSatIndex);
    uint8_t buf[80] = {};
    CBitWriter w(buf, sizeof buf, 24);
    w.U(12, static_cast<uint64_t>(msg));
    if (msg == 1019) {
        if (sat < 1 || sat > 32) return 0; // QZSS goes out as 1044
        w.U(6, static_cast<uint64_t>(sat));
        // Only the week modulo 1024 is sent: 2300 becomes 252.
        w.U(10, e->uWeek & 0x3FFu);
        w.U(4, static_cast<uint64_t>(UraVarianceToIndex(e->dUraVar)));
        w.U(2, 1);
        w.S(14, ScaleSc(e->dIdot, -43));
        w.U(8, e->uIode1 & 0xFFu);
        w.U(16, static_cast<uint64_t>(Round(e->dToc / 16.0)));
        w.S(8, Scale(e->dAf2, -55));
        w.S(16, Scale(e->dAf1, -43));
        w.S(22, Scale(e->dAf0, -31));
        w.U(10, e->uIodc & 0x3FFu);
        GpsOrbit(w, *e);
        w.S(8, Scale(e->dTgd, -31));
        w.U(6, e->uHealth & 0x3Fu);
        w.U(1, 0);
        w.U(1, 0);
    } else {
        // QZSS satellites are accepted under two numberings: 193 to 202 and 33 to 42 both map to 1
        // to 10. A GPS index such as 5 becomes -27 and is refused.
        const int prn = sat >= 193 ? sat - 192 : sat - 32;
        if (prn < 1 || prn > 10) return 0;
        w.U(4, static_cast<uint64_t>(prn));
        w.U(16, static_cast<uint64_t>(Round(e->dToc / 16.0)));
        w.S(8, Scale(e->dAf2, -55));
        w.S(16, Scale(e->dAf1, -43));
        w.S(22, Scale(e->dAf0, -31));
        w.U(8, e->uIode1 & 0xFFu);
        GpsOrbit(w, *e);
        w.S(14, ScaleSc(e->dIdot, -43));
        w.U(2, 2);
        w.U(10, e->uWeek & 0x3FFu);
        w.U(4, static_cast<uint64_t>(UraVarianceToIndex(e->dUraVar)));
        w.U(6, e->uHealth & 0x3Fu);
        w.S(8, Scale(e->dTgd, -31));
        w.U(10, e->uIodc & 0x3FFu);
        w.U(1, 0);
    }
    return Rtcm3FinishWriter(out, capacity, buf, w);
}

// The caller supplies the message number because the same body goes out under more than one.
// Compared with Encode4011, the clock block with toc comes first, toe follows the root of the
// axis, and the health bit closes the message.
int CRTCMMsgV31Encoder::Encode1042(uint8_t* out, int capacity, const StBdsEphem_t* e, int msgNumber)
{
    if (out == nullptr || e == nullptr) return 0;
    const int prn = static_cast<int>(e->uSatIndex) - 160;
    if (prn < 1 || prn > 63 || e->uWeek < 1356) return 0;
    uint8_t buf[80] = {};
    CBitWriter w(buf, sizeof buf, 24);
    w.U(12, static_cast<uint64_t>(msgNumber));
    w.U(6, static_cast<uint64_t>(prn));
    // The week counts from GPS week 1356, the start of BDS time; earlier weeks were refused above,
    // so the subtraction does not wrap.
    w.U(13, (e->uWeek - 1356) & 0x1FFFu);
    w.U(4, static_cast<uint64_t>(UraVarianceToIndex(e->dUraVar)));
    w.S(14, ScaleSc(e->dIdot, -43));
    w.U(5, e->uIode1 & 0x1Fu);
    // Units of 8 s, not the 16 s of GPS, hence 17 bits.
    w.U(17, static_cast<uint64_t>(Round(e->dToc / 8.0)));
    w.S(11, Scale(e->dA2, -66));
    w.S(22, Scale(e->dA1, -50));
    w.S(24, Scale(e->dA0, -33));
    w.U(5, e->uIodc & 0x1Fu);
    w.S(18, Scale(e->dCrs, -6));
    w.S(16, ScaleSc(e->dDeltaN, -43));
    w.S(32, ScaleSc(e->dM0, -31));
    w.S(18, Scale(e->dCuc, -31));
    w.U(32, static_cast<uint64_t>(Scale(e->dEcc, -33)));
    w.S(18, Scale(e->dCus, -31));
    w.U(32, static_cast<uint64_t>(Scale(std::sqrt(e->dA > 0 ? e->dA : 0.0), -19)));
    w.U(17, static_cast<uint64_t>(Round(e->dToe / 8.0)));
    w.S(18, Scale(e->dCic, -31));
    w.S(32, ScaleSc(e->dOmega0, -31));
    w.S(18, Scale(e->dCis, -31));
    w.S(32, ScaleSc(e->dI0, -31));
    w.S(18, Scale(e->dCrc, -6));
    w.S(32, ScaleSc(e->dOmega, -31));
    w.S(24, ScaleSc(e->dOmegaDot, -43));
    // Tenths of a nanosecond in 10 signed bits, which covers -51.2 to 51.1 ns.
    w.S(10, Round(e->dTgd1 / 1e-10));
    w.S(10, Round(e->dTgd2 / 1e-10));
    w.U(1, e->uHealth & 1u);
    return Rtcm3FinishWriter(out, capacity, buf, w);
}

// One body serves both Galileo messages: 1045 takes the F/NAV clock and health, any other number
// the I/NAV ones, while the orbit fields are common. The ephemeris is refused unless the matching
// navigation message has been received, since its clock values would otherwise be missing.
int CRTCMMsgV31Encoder::EncodeGalEphem(uint8_t* out, int capacity, const StGalEphem_t* e, int msg)
{
    if (out == nullptr || e == nullptr) return 0;
    if (msg == 1045 ? e->uFnavReceived != 1 : e->uInavReceived != 1) return 0;
    // Satellite indexes 75 to 110 stand for Galileo 1 to 36.
    const int prn = static_cast<int>(e->uSatIndex) - 74;
    if (prn < 1 || prn > 36) return 0;
    const bool fnav = msg == 1045;
    uint8_t buf[80] = {};
    CBitWriter w(buf, sizeof buf, 24);
    w.U(12, static_cast<uint64_t>(msg));
    w.U(6, static_cast<uint64_t>(prn));
    // Galileo weeks count from GPS week 1024, so 2300 becomes 1276. Earlier weeks give 0 instead
    // of a wrapped unsigned difference.
    w.U(12, e->uWeek > 1024 ? (e->uWeek - 1024) & 0xFFFu : 0);
    w.U(10, e->uIodNav & 0x3FFu);
    w.U(8, e->ucSisa);
    w.S(14, ScaleSc(e->dIdot, -43));
    // Times count in whole minutes with the remainder cut: 345600 s becomes 5760. The clock
    // reference and the three coefficients after it must come from the same navigation message.
    w.U(14, (fnav ? e->uFnavToc : e->uInavToc) / 60);
    w.S(6, Scale(fnav ? e->dFnavAf2 : e->dInavAf2, -59));
    w.S(21, Scale(fnav ? e->dFnavAf1 : e->dInavAf1, -46));
    w.S(31, Scale(fnav ? e->dFnavAf0 : e->dInavAf0, -34));
    w.S(16, Scale(e->dCrs, -5));
    w.S(16, ScaleSc(e->dDeltaN, -43));
    w.S(32, ScaleSc(e->dM0, -31));
    w.S(16, Scale(e->dCuc, -29));
    w.U(32, static_cast<uint64_t>(Scale(e->dEcc, -33)));
    w.S(16, Scale(e->dCus, -29));
    // This record already stores the root of the semi-major axis, unlike the GPS and BDS ones, so
    // no sqrt is taken.
    w.U(32, static_cast<uint64_t>(Scale(e->dSqrtA, -19)));
    w.U(14, e->uToe / 60);
    w.S(16, Scale(e->dCic, -29));
    w.S(32, ScaleSc(e->dOmega0, -31));
    w.S(16, Scale(e->dCis, -29));
    w.S(32, ScaleSc(e->dI0, -31));
    w.S(16, Scale(e->dCrc, -5));
    w.S(32, ScaleSc(e->dOmega, -31));
    w.S(24, ScaleSc(e->dOmegaDot, -43));
    w.S(10, Scale(e->dBgdE1E5a, -32));
    // F/NAV closes with E5a status and 7 zero bits, for 496 bits in all. I/NAV adds the second
    // group delay and the E5b and E1-B status, for 504.
    if (fnav) {
        w.U(2, e->ucE5aHealth & 3u);
        w.U(1, e->ucE5aDvs & 1u);
        w.U(7, 0);
    } else {
        w.S(10, Scale(e->dBgdE1E5b, -32));
        w.U(2, e->ucE5bHealth & 3u);
        w.U(1, e->ucE5bDvs & 1u);
        w.U(2, e->ucE1bHealth & 3u);
        w.U(1, e->ucE1bDvs & 1u);
        w.U(2, 0);
    }
    return Rtcm3FinishWriter(out, capacity, buf, w);
}

namespace {

// Frame start tk of the GLONASS string: hours (5 bits), minutes (6), 30 s (1).
uint32_t GloTk(uint32_t s)
{
    // Takes seconds of the day: 45930, or 12:45:30, packs as 12 * 128 + 45 * 2 + 1 = 1627.
    return ((s / 3600) & 0x1Fu) << 7 | (((s % 3600) / 60) & 0x3Fu) << 1 | ((s % 60) >= 30 ? 1u : 0u);
}

// Day within the four-year interval and the interval number of a GPS time,
// in Moscow time; both 0 for week 0.
void GloDayNumbers(uint16_t week, uint32_t ms, int leapSeconds, int64_t* na, int64_t* n4)
{
    *na = 0;
    *n4 = 0;
    // Week 0 means that no time is known yet; the zeros already stored are the answer.
    if (week == 0) return;
    // Adds three hours and removes the leap seconds to reach Moscow time in whole seconds since
    // the GPS origin.
    const int64_t t = static_cast<int64_t>(week * kSecondsPerWeek_s + ms * 0.001 + 10800 - leapSeconds);
    // 504489600 s is the span from 1980-01-06 to 1996-01-01, where interval 1 begins; 126230400 s
    // is one interval of 1461 days. Week 2300 with 18 leap seconds leaves 886561182 s, so E is 7
    // with 2948382 s over: day 35 of interval 8. Both numbers count from 1.
    const int64_t tp = t - 504489600LL;
    const int64_t E = tp / 126230400LL;
    *na = (tp - E * 126230400LL) / 86400 + 1;
    *n4 = E + 1;
}

} // namespace

// Builds a complete binary log: the header from the template, a body at fixed byte offsets, and
// the CRC. The week and milliseconds in the template matter, because the day numbers are computed
// from them. Returns the full record length, or 0 without touching the output when the buffer is
// too small or the slot is outside 1 to 24.
int WriteGlo1020bRecord(uint8_t* out, int capacity, const OEM4_BINARY_HEADER& headerTemplate, const StGloEphem_t& e,
                        int leapSeconds)
{
    if (out == nullptr || capacity < RTCM1020B_RECORD_BYTES) return 0;
    const int slot = static_cast<int>(e.usSatIndex) - 37;
    if (slot < 1 || slot > 24) return 0;
    OEM4_BINARY_HEADER h = headerTemplate;
    h.ucHeaderLen = 28;
    h.usMsgId = 902;
    h.usMsgLen = RTCM1020B_BODY_BYTES;
    std::memcpy(out, &h, sizeof h);
    uint8_t* b = out + sizeof h;
    // Some body bytes are not assigned below, 55 and 58 to 61 among them; clearing keeps old
    // buffer contents out of the record and its CRC.
    std::memset(b, 0, RTCM1020B_BODY_BYTES);
    const uint32_t flags = e.uFlags;
    // The two bytes are the message number 1020, 0x03FC, low byte first.
    b[0] = 0xFC;
    b[1] = 0x03;
    b[2] = static_cast<uint8_t>(slot);
    b[3] = static_cast<uint8_t>(e.usFreqChan & 0xFFu);
    b[4] = 1;
    b[5] = 1;
    b[6] = static_cast<uint8_t>(flags & 3u);
    StoreLe(b + 7, static_cast<uint16_t>(GloTk(e.uTk)));
    b[9] = static_cast<uint8_t>((e.uHealth >> 2) & 1u);
    b[10] = static_cast<uint8_t>((flags >> 2) & 1u);
    b[11] = static_cast<uint8_t>(e.uIssue & 0xFFu);
    const double vel[3] = {e.dVelX, e.dVelY, e.dVelZ}, pos[3] = {e.dPosX, e.dPosY, e.dPosZ},
                 acc[3] = {e.dAccX, e.dAccY, e.dAccZ};
    // Each axis takes nine bytes: velocity at 12, position at 16 and acceleration at 20 for X,
    // then the same 9 and 18 bytes further on. Stored metres become kilometres first, so 3000 m/s
    // is 3 * 2^20 = 3145728.
    for (int k = 0; k < 3; ++k) {
        StoreLe(b + 12 + 9 * k, static_cast<int32_t>(Scale(vel[k] / 1000.0, -20)));
        StoreLe(b + 16 + 9 * k, static_cast<int32_t>(Scale(pos[k] / 1000.0, -11)));
        b[20 + 9 * k] = static_cast<uint8_t>(static_cast<int8_t>(Scale(acc[k] / 1000.0, -30)));
    }
    // The flag bits are not used in numeric order: bit 3 goes here, bit 5 to byte 43 and bit 4 to
    // byte 50.
    b[39] = static_cast<uint8_t>((flags >> 3) & 1u);
    StoreLe(b + 40, static_cast<int16_t>(Scale(e.dGamma, -40)));
    b[42] = static_cast<uint8_t>(e.uP & 3u);
    b[43] = static_cast<uint8_t>((flags >> 5) & 1u);
    // The whole clock bias: its low 16 bits alone would lose the value.
    StoreLe(b + 44, static_cast<int32_t>(Scale(e.dTauN, -30)));
    b[48] = static_cast<uint8_t>(static_cast<int8_t>(Scale(e.dDeltaTauN, -30)));
    b[49] = static_cast<uint8_t>(e.uAge & 0xFFu);
    b[50] = static_cast<uint8_t>((flags >> 4) & 1u);
    b[51] = static_cast<uint8_t>(e.uFt & 0xFFu);
    StoreLe(b + 52, e.usNt);
    b[54] = e.ucSatType == 1 ? 1 : 0;
    int64_t na = 0, n4 = 0;
    GloDayNumbers(h.usWeek, h.uiMs, leapSeconds, &na, &n4);
    StoreLe(b + 56, static_cast<uint16_t>(na));
    b[62] = static_cast<uint8_t>(n4);
    // The CRC covers header and body, so it has to follow the last change to either.
    const uint32_t crc = CalculateCRC32(reinterpret_cast<const char*>(out), static_cast<int>(sizeof h) + RTCM1020B_BODY_BYTES);
    StoreLe(out + sizeof h + RTCM1020B_BODY_BYTES, crc);
    return RTCM1020B_RECORD_BYTES;
}

// Sends the same ephemeris as a 360-bit RTCM message. It differs from the binary record in two
// ways: signed values use sign and magnitude instead of two's complement, and the day numbers come
// from the encoder's epoch, not from a log header.
int CRTCMMsgV31Encoder::Encode1020(uint8_t* out, int capacity, const StGloEphem_t* e)
{
    if (out == nullptr || e == nullptr) return 0;
    const int slot = static_cast<int>(e->usSatIndex) - 37;
    if (slot < 1 || slot > 24) return 0;
    const uint32_t flags = e->uFlags & 0xFFu;
    const uint32_t tk = GloTk(e->uTk);
    int64_t na = 0, n4 = 0;
    GloDayNumbers(m_usEpochWeek, m_uiEpochMs, m_iLeapSeconds, &na, &n4);
    uint8_t buf[64] = {};
    CBitWriter w(buf, sizeof buf, 24);
    w.U(12, 1020);
    w.U(6, static_cast<uint64_t>(slot));
    w.U(5, e->usFreqChan & 0x1Fu);
    w.U(1, 1);
    w.U(1, 1);
    w.U(2, flags & 3u);
    w.U(12, tk);
    w.U(1, (e->uHealth >> 2) & 1u);
    w.U(1, (flags >> 2) & 1u);
    w.U(7, e->uIssue & 0x7Fu);
    // SM writes the sign bit and then the magnitude, as GLONASS defines its words; S would give a
    // receiver wrong negative values.
    w.SM(24, Scale(e->dVelX / 1000.0, -20));
    w.SM(27, Scale(e->dPosX / 1000.0, -11));
    w.SM(5, Scale(e->dAccX / 1000.0, -30));
    w.SM(24, Scale(e->dVelY / 1000.0, -20));
    w.SM(27, Scale(e->dPosY / 1000.0, -11));
    w.SM(5, Scale(e->dAccY / 1000.0, -30));
    w.SM(24, Scale(e->dVelZ / 1000.0, -20));
    w.SM(27, Scale(e->dPosZ / 1000.0, -11));
    w.SM(5, Scale(e->dAccZ / 1000.0, -30));
    w.U(1, (flags >> 3) & 1u);
    w.SM(11, Scale(e->dGamma, -40));
    w.U(2, e->uP & 3u);
    w.U(1, (flags >> 5) & 1u);
    w.SM(22, Scale(e->dTauN, -30));
    w.SM(5, Scale(e->dDeltaTauN, -30));
    w.U(5, e->uAge & 0x1Fu);
    w.U(1, (flags >> 4) & 1u);
    w.U(4, e->uFt & 0xFu);
    w.U(11, e->usNt & 0x7FFu);
    w.U(2, e->ucSatType == 1 ? 1 : 0);
    w.U(1, 0);
    // Days run from 1 to 1461 and fit 11 bits; 0 goes out while the epoch week is still 0.
    w.U(11, static_cast<uint64_t>(na) & 0x7FFu);
    w.SM(32, 0);
    w.U(5, static_cast<uint64_t>(n4) & 0x1Fu);
    w.SM(22, 0);
    w.U(1, 0);
    w.U(7, 0);
    return Rtcm3FinishWriter(out, capacity, buf, w);
}
