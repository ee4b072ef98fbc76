// The BDS message 4011 of this design and the experimental messages 29-37 of
// the RTCM 3 encoder: BDS-3 B1C/B2a ephemerides, broadcast ionosphere
// parameters of BDS, BDS-3, GPS and Galileo, BDS SBAS clock deltas, and two
// messages of zero fields.
#include <algorithm>
#include <cstring>

#include "rtcm/rtcm3/Rtcm3Encoder.h"
#include "rtcm/rtcm3/Rtcm3Rounding.h"
#include "common/util/ByteOrder.h"

namespace {

using rtcm3enc::kBroadcastPi;
using rtcm3enc::Round;
using rtcm3enc::Scale;
using rtcm3enc::ScaleSc;

// v / (pi * 2^exp2), rounded (angles already in radians).
int64_t ScalePi(double v, int exp2) { return Round(std::ldexp(v / kBroadcastPi, -exp2)); }

} // namespace

// Builds message 4011 from one BDS ephemeris in a local buffer and lets Rtcm3FinishWriter deliver
// it. Writing starts at bit 24, leaving three bytes for the frame header. The payload is exactly
// 512 bits, the last one a filler, so it ends on a byte boundary at 64 bytes. Returns 0 for null
// pointers or an ephemeris that fails the range tests.
int CRTCMMsgV31Encoder::Encode4011(uint8_t* out, int capacity, const StBdsEphem_t* e)
{
    if (out == nullptr || e == nullptr) return 0;
    // Satellite indexes 161 to 223 stand for BDS PRN 1 to 63.
    const int prn = static_cast<int>(e->uSatIndex) - 160;
    if (prn < 1 || prn > 63 || e->uWeek < 1356) return 0;
    uint8_t buf[80] = {};
    CBitWriter w(buf, sizeof buf, 24);
    w.U(12, 4011);
    w.U(6, static_cast<uint64_t>(prn));
    // BDS week 0 is GPS week 1356, so GPS week 2300 goes out as 944. The test above refuses
    // earlier weeks, for which this unsigned subtraction would wrap round.
    w.U(13, (e->uWeek - 1356) & 0x1FFFu);
    w.U(1, e->uHealth & 1u);
    w.U(4, static_cast<uint64_t>(UraVarianceToIndex(e->dUraVar)));
    // Angles are stored in radians; ScaleSc turns them into semicircles before applying the power
    // of two.
    w.S(14, ScaleSc(e->dIdot, -43));
    // The issue of data in units of 2048, halves away from zero as every
    // other field.
    w.U(5, static_cast<uint64_t>(Round(e->uIode1 / 2048.0)) & 0x1Fu);
    // Units of 8 s: 345600 becomes 43200, and the last step of the week, 75599, fits the 17 bits.
    w.U(17, static_cast<uint64_t>(Round(e->dToe / 8.0)));
    w.S(11, Scale(e->dA2, -66));
    w.U(5, e->uIodc & 0x1Fu);
    w.S(22, Scale(e->dA1, -50));
    w.S(18, Scale(e->dCrs, -6));
    w.S(24, Scale(e->dA0, -33));
    w.S(16, ScaleSc(e->dDeltaN, -43));
    w.S(32, ScaleSc(e->dM0, -31));
    w.S(24, ScaleSc(e->dOmegaDot, -43));
    w.U(32, static_cast<uint64_t>(Scale(e->dEcc, -33)));
    // The field carries the square root of the semi-major axis. A zero or negative axis gives 0,
    // so sqrt gets no negative argument. At 42164 km the root is about 6493.4, or 3.40e9 units,
    // which needs the full unsigned 32 bits.
    w.U(32, static_cast<uint64_t>(Scale(std::sqrt(e->dA > 0 ? e->dA : 0.0), -19)));
    w.S(32, ScaleSc(e->dOmega0, -31));
    w.S(32, ScaleSc(e->dI0, -31));
    w.S(32, ScaleSc(e->dOmega, -31));
    w.S(18, Scale(e->dCuc, -31));
    w.S(18, Scale(e->dCus, -31));
    w.U(17, static_cast<uint64_t>(Round(e->dToc / 8.0)));
    w.S(18, Scale(e->dCic, -31));
    w.S(18, Scale(e->dCis, -31));
    w.S(18, Scale(e->dCrc, -6));
    // Group delays count in 0.1 ns: 1.2e-8 s becomes 120.
    w.S(10, Round(e->dTgd1 / 1e-10));
    w.S(10, Round(e->dTgd2 / 1e-10));
    w.U(1, 0);
    return Rtcm3FinishWriter(out, capacity, buf, w);
}

// Reads the record by byte offset instead of by member, so these offsets must change together with
// the layout of StBds3Ephem_t. The writes follow the field order of the message, not that of the
// record, and must not be reordered. The payload is 615 bits, well within the 96-byte buffer.
int CRTCMMsgV31Encoder::EncodeIgmasBds3(uint8_t* out, int capacity, const StBds3Ephem_t* e, int msg)
{
    if (out == nullptr || e == nullptr) return 0;
    // Offsets of the 248-byte record, as the record layout gives them.
    const uint8_t sat = LoadLe<uint8_t>(e, 0);
    const uint8_t health = LoadLe<uint8_t>(e, 1);
    uint8_t buf[96] = {};
    CBitWriter w(buf, sizeof buf, 24);
    w.U(12, static_cast<uint64_t>(msg));
    w.U(6, static_cast<uint64_t>(sat - 160));
    w.U(13, static_cast<uint64_t>(LoadLe<uint16_t>(e, 8) - 1356));
    w.U(2, LoadLe<uint8_t>(e, 2));
    w.U(8, LoadLe<uint16_t>(e, 4));
    w.U(11, LoadLe<uint32_t>(e, 228));
    w.S(5, LoadLe<int8_t>(e, 232));
    w.S(5, LoadLe<int8_t>(e, 233));
    w.U(3, LoadLe<uint8_t>(e, 234));
    w.U(3, LoadLe<uint8_t>(e, 235));
    w.S(15, ScalePi(LoadLe<double>(e, 140), -44));
    // Units of 300 s: 345600 becomes 1152, and the last step of a week, 2015, still fits 11 bits.
    w.U(11, static_cast<uint64_t>(Round(LoadLe<double>(e, 164) / 300.0)));
    w.S(11, Scale(LoadLe<double>(e, 220), -66));
    w.S(22, Scale(LoadLe<double>(e, 212), -50));
    w.S(25, Scale(LoadLe<double>(e, 204), -34));
    w.U(10, LoadLe<uint16_t>(e, 6));
    w.S(24, Scale(LoadLe<double>(e, 108), -8));
    w.S(17, ScalePi(LoadLe<double>(e, 44), -44));
    w.S(23, ScalePi(LoadLe<double>(e, 52), -57));
    // 33-bit fields: the upper 32 bits of the two's complement value and
    // its lowest bit, which is the 33-bit value itself.
    w.S(33, ScalePi(LoadLe<double>(e, 60), -32));
    w.S(21, Scale(LoadLe<double>(e, 84), -30));
    // This is the one 33-bit field written unsigned; at 2^-34 per unit it reaches just under 0.5.
    w.U(33, static_cast<uint64_t>(Scale(LoadLe<double>(e, 68), -34)));
    w.S(21, Scale(LoadLe<double>(e, 92), -30));
    w.S(26, Scale(LoadLe<double>(e, 28), -9));
    w.S(25, Scale(LoadLe<double>(e, 36), -21));
    w.U(11, static_cast<uint64_t>(Round(LoadLe<double>(e, 20) / 300.0)));
    w.S(16, Scale(LoadLe<double>(e, 116), -30));
    w.S(33, ScalePi(LoadLe<double>(e, 148), -32));
    w.S(16, Scale(LoadLe<double>(e, 124), -30));
    w.S(33, ScalePi(LoadLe<double>(e, 132), -32));
    w.S(24, Scale(LoadLe<double>(e, 100), -8));
    w.S(33, ScalePi(LoadLe<double>(e, 76), -32));
    w.S(19, ScalePi(LoadLe<double>(e, 156), -44));
    w.S(12, Scale(LoadLe<double>(e, 172), -34));
    w.S(12, Scale(LoadLe<double>(e, 180), -34));
    // The only value that depends on the message number: 29 takes the one at offset 196, any other
    // number the one at 188.
    w.S(12, Scale(LoadLe<double>(e, msg == 29 ? 196 : 188), -34));
    // The health byte is split into a two-bit value and three single flags: 0x0D gives 1, then 1,
    // 1 and 0.
    w.U(2, health & 3u);
    w.U(1, (health >> 2) & 1u);
    w.U(1, (health >> 3) & 1u);
    w.U(1, (health >> 4) & 1u);
    w.U(4, LoadLe<uint8_t>(e, 3));
    return Rtcm3FinishWriter(out, capacity, buf, w);
}

// Writes eight ionosphere coefficients as signed bytes after the given message number, so several
// messages can share this body. Twelve bits of number, 64 of data and 4 of filler make 10 bytes.
int CRTCMMsgV31Encoder::EncodeIgmasKlobuchar(uint8_t* out, int capacity, const double c[8], int msg)
{
    if (out == nullptr || c == nullptr) return 0;
    // The store keeps the coefficients in broadcast units (seconds per
    // semicircle to the power k): the fields are the broadcast integers.
    const double scale[8] = {std::ldexp(1.0, -30), std::ldexp(1.0, -27), std::ldexp(1.0, -24), std::ldexp(1.0, -24),
                             std::ldexp(1.0, 11),  std::ldexp(1.0, 14),  std::ldexp(1.0, 16),  std::ldexp(1.0, 16)};
    uint8_t buf[32] = {};
    CBitWriter w(buf, sizeof buf, 24);
    w.U(12, static_cast<uint64_t>(msg));
    // Dividing by the scale recovers the broadcast integer: 1.1176e-8 in the first place gives 12,
    // and 90112 in the fifth, with its scale of 2048, gives 44.
    for (int k = 0; k < 8; ++k) w.S(8, Round(c[k] / scale[k]));
    w.U(4, 0);
    return Rtcm3FinishWriter(out, capacity, buf, w);
}

int CRTCMMsgV31Encoder::EncodeIgmas32(uint8_t* out, int capacity, const float coeff[9])
{
    if (out == nullptr || coeff == nullptr) return 0;
    // The first coefficient has two bits more than the rest; with the number and two filler bits
    // the payload is 11 bytes.
    static const unsigned kWidth[9] = {10, 8, 8, 8, 8, 8, 8, 8, 8};
    uint8_t buf[32] = {};
    CBitWriter w(buf, sizeof buf, 24);
    w.U(12, 32);
    // Units of one eighth: 12.5 becomes 100. An 8-bit field therefore spans -16 to 15.875.
    for (int k = 0; k < 9; ++k) w.S(kWidth[k], Round(static_cast<double>(coeff[k]) * 8.0));
    w.U(2, 0);
    return Rtcm3FinishWriter(out, capacity, buf, w);
}

// The input is a packed 29-byte record: three little-endian doubles at offsets 0, 8 and 16, then
// five flag bytes of which only the lowest bit is sent.
int CRTCMMsgV31Encoder::EncodeIgmas34(uint8_t* out, int capacity, const uint8_t galIono[29])
{
    if (out == nullptr || galIono == nullptr) return 0;
    const double pi = kBroadcastPi;
    uint8_t buf[32] = {};
    CBitWriter w(buf, sizeof buf, 24);
    w.U(12, 34);
    w.U(11, static_cast<uint64_t>(Round(LoadLe<double>(galIono, 0) * 4.0)));
    // The second value is divided by pi and the third by pi squared before scaling. A second value
    // of pi/2 gives 0.5 / 2^-8 = 128; a third of pi*pi/8 gives 4096.
    w.S(11, Round(LoadLe<double>(galIono, 8) / (pi * std::ldexp(1.0, -8))));
    w.S(14, Round(LoadLe<double>(galIono, 16) / (pi * pi * std::ldexp(1.0, -15))));
    for (int k = 0; k < 5; ++k) w.U(1, galIono[24 + k] & 1u);
    w.U(3, 0);
    return Rtcm3FinishWriter(out, capacity, buf, w);
}

// Regroups a flat list of per-signal entries into one group per satellite with three signal slots
// each, then writes the groups. A null or too short list still yields a message, with time 0 and
// no groups. Even 63 groups take only 4413 bits.
int CRTCMMsgV31Encoder::EncodeIgmas35(uint8_t* out, int capacity, const uint8_t* list, size_t listBytes)
{
    if (out == nullptr) return 0;
    constexpr size_t kHeader = 32, kEntry = 16;
    constexpr int kMaxGroups = 63;
    struct Slot {
        int low, value, high;
    };
    struct Group {
        int sat;
        Slot slot[4]; // signal indexes 1-3
    };
    Group groups[kMaxGroups];
    // Signals that do not arrive are still written, as zeros, so every slot must be cleared first.
    std::memset(groups, 0, sizeof groups);
    int n = 0;
    uint32_t ms = 0;
    if (list != nullptr && listBytes >= kHeader) {
        ms = LoadLe<uint32_t>(list, 16);
        const int32_t count = LoadLe<int32_t>(list, 28);
        // Only the entries that actually arrived are read.
        const size_t room = (listBytes - kHeader) / kEntry;
        // A negative count reads nothing, and a count above the bytes present is cut: 80 bytes
        // hold three entries even if the header says five.
        const size_t entries = count > 0 ? std::min(static_cast<size_t>(count), room) : 0;
        bool dropping = false;
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t* e = list + kHeader + i * kEntry;
            const int index = e[0], sat = e[1];
            if (index < 1 || index > 3) continue;
            // A satellite number of 0 continues the current group. Only the last group is
            // compared, so a satellite that returns after another one opens a second group.
            if (sat != 0 && (n == 0 || sat != groups[n - 1].sat)) {
                // With 63 groups, the most the 6-bit count can state, a further satellite is
                // dropped. The flag stays set so that its continuation entries do not land in the
                // last group.
                dropping = n == kMaxGroups;
                if (!dropping) groups[n++].sat = sat;
            }
            if (n == 0 || dropping) continue;
            const uint16_t pair = LoadLe<uint16_t>(e, 2);
            const double v = LoadLe<int16_t>(e, 4) * 0.1;
            // The value is cut toward zero after the factor 0.1, so -57 becomes -5; the 16-bit
            // source keeps it within the 13-bit field. Of the pair, 0x52 gives low 2 and high 5.
            groups[n - 1].slot[index] = {pair & 0xF, static_cast<int>(v), (pair >> 4) & 0xF};
        }
    }
    uint8_t buf[RTCM3_MAX_PAYLOAD + 8] = {};
    CBitWriter w(buf, sizeof buf, 24);
    w.U(12, 35);
    w.U(12, static_cast<uint64_t>(m_iStationId));
    // BDS time runs 14 s behind GPS time. Adding a week less 14 s before the modulo avoids a
    // negative value: 5000 ms becomes 604791000.
    w.U(30, (static_cast<uint64_t>(ms) + 604786000ULL) % 604800000ULL);
    w.U(6, 1);
    w.U(6, static_cast<uint64_t>(n));
    for (int g = 0; g < n; ++g) {
        w.U(6, static_cast<uint64_t>(groups[g].sat));
        for (int k = 1; k <= 3; ++k) {
            w.U(4, static_cast<uint64_t>(groups[g].slot[k].low));
            w.S(13, groups[g].slot[k].value);
            w.U(4, static_cast<uint64_t>(groups[g].slot[k].high));
        }
    }
    return Rtcm3FinishWriter(out, capacity, buf, w);
}

// Uses no encoder state; the four filler bits bring the payload to 8 bytes.
int CRTCMMsgV31Encoder::EncodeIgmas36(uint8_t* out, int capacity)
{
    uint8_t buf[32] = {};
    CBitWriter w(buf, sizeof buf, 24);
    w.U(12, 36);
    w.S(16, 0);
    w.U(16, 0);
    w.U(16, 0);
    w.U(4, 0);
    return Rtcm3FinishWriter(out, capacity, buf, w);
}

int CRTCMMsgV31Encoder::EncodeIgmas37(uint8_t* out, int capacity)
{
    uint8_t buf[32] = {};
    CBitWriter w(buf, sizeof buf, 24);
    w.U(12, 37);
    w.S(32, 0);
    w.S(32, 0);
    w.U(4, 0);
    return Rtcm3FinishWriter(out, capacity, buf, w);
}
