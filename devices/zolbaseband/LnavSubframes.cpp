// GPS LNAV subframes 1-3 built from a RINEX navigation record.
#include "devices/zolbaseband/LnavSubframes.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>

namespace zolbb {

namespace {


// Record numbers in RINEX order (clock terms first).
enum : size_t {
    kAf0 = 0, kAf1, kAf2, kIode, kCrs, kDeltaN, kM0, kCuc, kEcc, kCus, kSqrtA, kToe, kCic, kOmega0, kCis, kI0,
    kCrc, kOmega, kOmegaDot, kIdot, kL2Codes, kWeek, kL2P, kAccuracy, kHealth, kTgd, kIodc, kTxTime, kFit, kCount
};

// Quantizer of one subframe: round(v / 2^scale) as a pattern of `bits`
// bits. A value its field cannot hold (or no number at all) is never cut to
// the field's width: it marks the subframe unbuildable, so that the record
// is left out rather than broadcast with another value.
struct Quantizer {
    bool ok = true;
    // Two's complement.
    uint32_t S(double v, int scale, int bits)
    {
        const double x = std::round(std::ldexp(v, -scale));
        const double lim = std::ldexp(1.0, bits - 1);
        if (!(x >= -lim && x < lim)) return Fail();
        return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x)) & Mask(bits));
    }
    // Unsigned.
    uint32_t U(double v, int scale, int bits)
    {
        const double x = std::round(std::ldexp(v, -scale));
        if (!(x >= 0.0 && x < std::ldexp(1.0, bits))) return Fail();
        return static_cast<uint32_t>(static_cast<uint64_t>(x) & Mask(bits));
    }
    // An angle in semicircles: +1 and -1 are the same angle, so the pattern
    // wraps; only a value that is no angle at all fails.
    uint32_t A(double v, int scale, int bits)
    {
        const double x = std::round(std::ldexp(v, -scale));
        if (!(std::fabs(v) <= 2.0)) return Fail();
        return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(x)) & Mask(bits));
    }
    static uint64_t Mask(int bits) { return bits >= 32 ? 0xFFFFFFFFull : ((1ull << bits) - 1); }
    uint32_t Fail()
    {
        ok = false;
        return 0;
    }
};

// Parity masks of D25-D30 over data bits d1 (bit 23) to d24 (bit 0).
constexpr uint32_t kMask[6] = {0xEC7CD2, 0x763E69, 0xBB1F34, 0x5D8F9A, 0xAEC7CD, 0x2DEA27};

uint32_t Odd(uint32_t v)
{
    v ^= v >> 16;
    v ^= v >> 8;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1u;
}

}  // namespace

// URA index of an accuracy in metres (IS-GPS-200 20.3.3.3.1.3).
uint32_t UraIndex(double m)
{
    static const double kUra[15] = {2.4, 3.4, 4.85, 6.85, 9.65, 13.65, 24.0, 48.0, 96.0, 192.0, 384.0, 768.0,
                                    1536.0, 3072.0, 6144.0};
    for (uint32_t i = 0; i < 15; ++i)
        if (m <= kUra[i]) return i;
    return 15;
}

uint32_t LnavParity(uint32_t d, uint32_t d29, uint32_t d30)
{
    d &= 0xFFFFFF;
    const uint32_t p25 = d29 ^ Odd(d & kMask[0]);
    const uint32_t p26 = d30 ^ Odd(d & kMask[1]);
    const uint32_t p27 = d29 ^ Odd(d & kMask[2]);
    const uint32_t p28 = d30 ^ Odd(d & kMask[3]);
    const uint32_t p29 = d30 ^ Odd(d & kMask[4]);
    const uint32_t p30 = d29 ^ Odd(d & kMask[5]);
    return (p25 << 5) | (p26 << 4) | (p27 << 3) | (p28 << 2) | (p29 << 1) | p30;
}

bool BuildLnavSubframe(const rinex::NavRecord& r, int id, uint32_t towNext_s, LnavSubframe& out, int weekShift)
{
    // QZSS broadcasts its LNAV subframes 1-3 in the GPS layout.
    if ((r.cSys != 'G' && r.cSys != 'J') || r.adVal.size() < kCount - 1 || id < 1 || id > 3) return false;
    const std::vector<double>& v = r.adVal;
    Quantizer q;
    uint32_t w[10];
    w[0] = (0x8Bu << 16);                                     // preamble, TLM message 0, flags 0
    w[1] = ((towNext_s / 6) & 0x1FFFF) << 7 | static_cast<uint32_t>(id) << 2;
    const uint32_t iode = static_cast<uint32_t>(v[kIode]) & 0xFF;
    if (id == 1) {
        const uint32_t iodc = static_cast<uint32_t>(v[kIodc]) & 0x3FF;
        // Time of clock from the record's epoch.
        const int dow = [&r]() {
            // Days since Sunday of the record's date (civil calendar).
            int y = r.iYear, m = r.iMonth;
            if (m < 3) y -= 1, m += 12;
            const int jd = 365 * y + y / 4 - y / 100 + y / 400 + (153 * (m - 3) + 2) / 5 + r.iDay;
            return ((jd + 2) % 7 + 7) % 7;   // 0 Sunday
        }();
        const double toc = dow * 86400.0 + r.iHour * 3600.0 + r.iMinute * 60.0 + r.dSecond;
        const uint32_t week = static_cast<uint32_t>(static_cast<int>(v[kWeek]) + weekShift);
        w[2] = (week & 0x3FF) << 14 | (static_cast<uint32_t>(v[kL2Codes]) & 3) << 12 |
               UraIndex(v[kAccuracy]) << 8 | (static_cast<uint32_t>(v[kHealth]) & 0x3F) << 2 | iodc >> 8;
        w[3] = (static_cast<uint32_t>(v[kL2P]) & 1) << 23;
        w[4] = 0;
        w[5] = 0;
        w[6] = q.S(v[kTgd], -31, 8);
        w[7] = (iodc & 0xFF) << 16 | q.U(toc, 4, 16);
        w[8] = q.S(v[kAf2], -55, 8) << 16 | q.S(v[kAf1], -43, 16);
        w[9] = q.S(v[kAf0], -31, 22) << 2;
    } else if (id == 2) {
        const uint32_t m0 = q.A(v[kM0] / kPiIcd, -31, 32);
        const uint32_t e = q.U(v[kEcc], -33, 32);
        const uint32_t a = q.U(v[kSqrtA], -19, 32);
        const uint32_t fit = v.size() > kFit && v[kFit] > 4.0 ? 1u : 0u;
        w[2] = iode << 16 | q.S(v[kCrs], -5, 16);
        w[3] = q.S(v[kDeltaN] / kPiIcd, -43, 16) << 8 | m0 >> 24;
        w[4] = m0 & 0xFFFFFF;
        w[5] = q.S(v[kCuc], -29, 16) << 8 | e >> 24;
        w[6] = e & 0xFFFFFF;
        w[7] = q.S(v[kCus], -29, 16) << 8 | a >> 24;
        w[8] = a & 0xFFFFFF;
        w[9] = q.U(v[kToe], 4, 16) << 8 | fit << 7;
    } else {
        const uint32_t om0 = q.A(v[kOmega0] / kPiIcd, -31, 32);
        const uint32_t i0 = q.A(v[kI0] / kPiIcd, -31, 32);
        const uint32_t om = q.A(v[kOmega] / kPiIcd, -31, 32);
        w[2] = q.S(v[kCic], -29, 16) << 8 | om0 >> 24;
        w[3] = om0 & 0xFFFFFF;
        w[4] = q.S(v[kCis], -29, 16) << 8 | i0 >> 24;
        w[5] = i0 & 0xFFFFFF;
        w[6] = q.S(v[kCrc], -5, 16) << 8 | om >> 24;
        w[7] = om & 0xFFFFFF;
        w[8] = q.S(v[kOmegaDot] / kPiIcd, -43, 24);
        w[9] = iode << 16 | q.S(v[kIdot] / kPiIcd, -43, 14) << 2;
    }
    // Words 2 and 10 end with two bits chosen so that their last two parity
    // bits are 0; the next word then follows a word with D29 = D30 = 0.
    uint32_t d29 = 0, d30 = 0;
    for (int k = 0; k < 10; ++k) {
        uint32_t d = w[k] & 0xFFFFFF;
        if (k == 1 || k == 9) {
            for (uint32_t t = 0; t < 4; ++t) {
                const uint32_t p = LnavParity((d & ~3u) | t, d29, d30);
                if ((p & 3u) == 0) {
                    d = (d & ~3u) | t;
                    break;
                }
            }
        }
        const uint32_t p = LnavParity(d, d29, d30);
        out[static_cast<size_t>(k)] = d << 6 | p;
        d29 = (p >> 1) & 1u;
        d30 = p & 1u;
    }
    return q.ok;
}

namespace {

// BCH(15,11) parity (generator x^4 + x + 1) of 11 information bits.
uint32_t Bch15(uint32_t info11)
{
    uint32_t r = (info11 & 0x7FF) << 4;
    for (int b = 14; b >= 4; --b)
        if (r & (1u << b)) r ^= 0x13u << (b - 4);
    return r & 0xF;
}

// Most-significant-first writer over the 224 information bits of a subframe.
struct InfoBits {
    uint8_t a[28] = {};
    int n = 0;
    void Put(uint32_t v, int bits)
    {
        for (int i = bits - 1; i >= 0; --i, ++n)
            if ((v >> i) & 1u) a[n / 8] = static_cast<uint8_t>(a[n / 8] | (0x80u >> (n % 8)));
    }
    uint32_t Get(int pos, int bits) const
    {
        uint32_t v = 0;
        for (int i = 0; i < bits; ++i) v = v << 1 | ((a[(pos + i) / 8] >> (7 - (pos + i) % 8)) & 1u);
        return v;
    }
};

}  // namespace

bool BuildBdsD1Subframe(const rinex::NavRecord& r, int id, uint32_t sow_s, LnavSubframe& out, int weekShift)
{
    // BDS record numbers: AODE at 3, BDT week 21, accuracy 23, SatH1 24,
    // TGD1 25, TGD2 26, AODC 28.
    if (r.cSys != 'C' || r.adVal.size() < 29 || id < 1 || id > 3) return false;
    const std::vector<double>& v = r.adVal;
    Quantizer q;
    InfoBits b;
    b.Put(0x712, 11);
    b.Put(0, 4);
    b.Put(static_cast<uint32_t>(id), 3);
    b.Put(sow_s & 0xFFFFF, 20);
    if (id == 1) {
        int y = r.iYear, m = r.iMonth;
        if (m < 3) y -= 1, m += 12;
        const int jd = 365 * y + y / 4 - y / 100 + y / 400 + (153 * (m - 3) + 2) / 5 + r.iDay;
        const int dow = ((jd + 2) % 7 + 7) % 7;
        const double toc = dow * 86400.0 + r.iHour * 3600.0 + r.iMinute * 60.0 + r.dSecond;
        b.Put(static_cast<uint32_t>(v[24]) & 1, 1);
        b.Put(static_cast<uint32_t>(v[28]) & 0x1F, 5);
        b.Put(UraIndex(v[23]), 4);
        b.Put(static_cast<uint32_t>(static_cast<int>(v[21]) + weekShift) & 0x1FFF, 13);
        b.Put(q.U(toc, 3, 17), 17);
        b.Put(q.S(v[25] * 1e10, 0, 10), 10);  // 0.1 ns
        b.Put(q.S(v[26] * 1e10, 0, 10), 10);
        for (int k = 0; k < 8; ++k) b.Put(0, 8);  // ionosphere: not in the record
        b.Put(q.S(v[kAf2], -66, 11), 11);
        b.Put(q.S(v[kAf0], -33, 24), 24);
        b.Put(q.S(v[kAf1], -50, 22), 22);
        b.Put(static_cast<uint32_t>(v[kIode]) & 0x1F, 5);
    } else if (id == 2) {
        b.Put(q.S(v[kDeltaN] / kPiIcd, -43, 16), 16);
        b.Put(q.S(v[kCuc], -31, 18), 18);
        b.Put(q.A(v[kM0] / kPiIcd, -31, 32), 32);
        b.Put(q.U(v[kEcc], -33, 32), 32);
        b.Put(q.S(v[kCus], -31, 18), 18);
        b.Put(q.S(v[kCrc], -6, 18), 18);
        b.Put(q.S(v[kCrs], -6, 18), 18);
        b.Put(q.U(v[kSqrtA], -19, 32), 32);
        b.Put(q.U(v[kToe], 3, 17) >> 15, 2);
    } else {
        b.Put(q.U(v[kToe], 3, 17) & 0x7FFF, 15);
        b.Put(q.A(v[kI0] / kPiIcd, -31, 32), 32);
        b.Put(q.S(v[kCic], -31, 18), 18);
        b.Put(q.S(v[kOmegaDot] / kPiIcd, -43, 24), 24);
        b.Put(q.S(v[kCis], -31, 18), 18);
        b.Put(q.S(v[kIdot] / kPiIcd, -43, 14), 14);
        b.Put(q.A(v[kOmega0] / kPiIcd, -31, 32), 32);
        b.Put(q.A(v[kOmega] / kPiIcd, -31, 32), 32);
        b.Put(0, 1);
    }
    if (b.n != 224 || !q.ok) return false;
    BdsWordsOfInfoBits(b.a, out);
    return true;
}

void BdsWordsOfInfoBits(const uint8_t* info, LnavSubframe& out)
{
    InfoBits b;
    for (int i = 0; i < 28; ++i) b.a[i] = info[i];
    const uint32_t w1 = b.Get(0, 26);
    out[0] = w1 << 4 | Bch15(w1 & 0x7FF);
    for (int k = 1; k < 10; ++k) {
        const uint32_t d = b.Get(26 + 22 * (k - 1), 22);
        out[static_cast<size_t>(k)] = (Bch15(d >> 11) << 26) | (Bch15(d & 0x7FF) << 22) | d;
    }
}

}  // namespace zolbb
