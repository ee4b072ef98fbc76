// BDS B-CNAV1 frames, B-CNAV2 messages and D2 pages built from RINEX
// navigation records.
#include "devices/zolbaseband/BdsFrames.h"

#include <cmath>

#include "common/util/zol_util.h"
#include "gnss/constants/GnssConstants.h"

namespace zolbb {

namespace {

constexpr double kMeoRefA_m = 27906100.0;    // reference semi-major axes of the
constexpr double kGeoIgsoRefA_m = 42162200.0;  // civil messages' dA

// Record numbers of a RINEX 4 B-CNAV record (clock terms first).
enum : size_t {
    kA0 = 0, kA1, kA2, kAdot, kCrs, kDn0, kM0, kCuc, kE, kCus, kSqrtA, kToe, kCic, kOmega0, kCis, kI0, kCrc,
    kOmega, kOmegaDot, kIdot, kDn0Dot, kSatType, kTop, kSisaiOe, kSisaiOcb, kSisaiOc1, kSisaiOc2, kIscB1Cd,
    kIscB2ad, kTgdB1Cp, kTgdB2ap, kSismai, kHealth, kIntegrity, kIodc, kCnavCount, kIode = 38
};

// Record numbers of a legacy BDS record.
enum : size_t {
    kAf0 = 0, kAf1, kAf2, kAode, kLCrs, kDeltaN, kLM0, kLCuc, kEcc, kLCus, kLSqrtA, kLToe, kLCic, kLOmega0,
    kLCis, kLI0, kLCrc, kLOmega, kLOmegaDot, kLIdot, kBdtWeek = 21, kAccuracy = 23, kSatH1, kTgd1, kTgd2,
    kAodc = 28, kLegacyCount
};

// round(v / 2^scale) as a pattern of `bits` bits: two's complement ('S'),
// unsigned ('U') or an angle in semicircles ('A', whose pattern wraps: +1
// and -1 are one angle). A value its field cannot hold, or no number at all,
// is never cut to the field's width: it clears *ok, so that the record is
// left out rather than broadcast with another value.
uint64_t Q(bool* ok, double v, int scale, int bits, char kind = 'S')
{
    const double x = std::round(std::ldexp(v, -scale));
    const double lim = std::ldexp(1.0, bits - 1);
    const bool fits = kind == 'U' ? (x >= 0.0 && x < 2.0 * lim) : kind == 'A' ? std::fabs(v) <= 2.0 : (x >= -lim && x < lim);
    if (!fits) {
        *ok = false;
        return 0;
    }
    return static_cast<uint64_t>(static_cast<int64_t>(x)) & ((uint64_t{1} << bits) - 1);
}

// Most-significant-first writer into a fixed byte array.
template <size_t N>
struct Bits {
    std::array<uint8_t, N>& a;
    size_t n = 0;
    bool ok = true;   // every value fitted its field
    explicit Bits(std::array<uint8_t, N>& out) : a(out) { a.fill(0); }
    void Put(uint64_t v, int bits)
    {
        for (int i = bits - 1; i >= 0; --i, ++n)
            if (n < 8 * N && i < 64 && ((v >> i) & 1u)) a[n / 8] = static_cast<uint8_t>(a[n / 8] | (0x80u >> (n % 8)));
    }
    // CRC-24Q of the bytes from `from` up to the current (byte-aligned) position.
    void PutCrc(size_t from)
    {
        Put(crc24q_hash(0, reinterpret_cast<const char*>(a.data() + from), static_cast<int>(n / 8 - from)), 24);
    }
};

int64_t DaysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

uint32_t U(double v) { return static_cast<uint32_t>(static_cast<int64_t>(v)); }

bool IsCnav(const rinex::NavRecord& r, int signal)
{
    return r.cSys == 'C' && r.iBds3Signal == signal && r.adVal.size() >= kCnavCount && r.iPrn >= 1 && r.iPrn <= 63;
}

// Ephemeris parameters I (203 bits) and II (222 bits) of the civil messages.
template <size_t N>
void EphemerisI(Bits<N>& b, const std::vector<double>& v)
{
    const uint32_t type = U(v[kSatType]) & 3;
    const double refA = type == 3 ? kMeoRefA_m : kGeoIgsoRefA_m;
    b.Put(static_cast<uint64_t>(std::llround(v[kToe] / 300.0)) & 0x7FF, 11);
    b.Put(type, 2);
    b.Put(Q(&b.ok, v[kSqrtA] * v[kSqrtA] - refA, -9, 26), 26);
    b.Put(Q(&b.ok, v[kAdot], -21, 25), 25);
    b.Put(Q(&b.ok, v[kDn0] / kPiIcd, -44, 17), 17);
    b.Put(Q(&b.ok, v[kDn0Dot] / kPiIcd, -57, 23), 23);
    b.Put(Q(&b.ok, v[kM0] / kPiIcd, -32, 33, 'A'), 33);
    b.Put(Q(&b.ok, v[kE], -34, 33, 'U'), 33);
    b.Put(Q(&b.ok, v[kOmega] / kPiIcd, -32, 33, 'A'), 33);
}

template <size_t N>
void EphemerisII(Bits<N>& b, const std::vector<double>& v)
{
    b.Put(Q(&b.ok, v[kOmega0] / kPiIcd, -32, 33, 'A'), 33);
    b.Put(Q(&b.ok, v[kI0] / kPiIcd, -32, 33, 'A'), 33);
    b.Put(Q(&b.ok, v[kOmegaDot] / kPiIcd, -44, 19), 19);
    b.Put(Q(&b.ok, v[kIdot] / kPiIcd, -44, 15), 15);
    b.Put(Q(&b.ok, v[kCis], -30, 16), 16);
    b.Put(Q(&b.ok, v[kCic], -30, 16), 16);
    b.Put(Q(&b.ok, v[kCrs], -8, 24), 24);
    b.Put(Q(&b.ok, v[kCrc], -8, 24), 24);
    b.Put(Q(&b.ok, v[kCus], -30, 21), 21);
    b.Put(Q(&b.ok, v[kCuc], -30, 21), 21);
}

// Clock correction parameters (69 bits): toc and a0-a2.
template <size_t N>
void Clock(Bits<N>& b, const rinex::NavRecord& r)
{
    int week = 0;
    double toc = 0.0;
    BdsEpochTime(r, week, toc);
    b.Put(static_cast<uint64_t>(std::llround(toc / 300.0)) & 0x7FF, 11);
    b.Put(Q(&b.ok, r.adVal[kA0], -34, 25), 25);
    b.Put(Q(&b.ok, r.adVal[kA1], -50, 22), 22);
    b.Put(Q(&b.ok, r.adVal[kA2], -66, 11), 11);
}

uint32_t Iode(const std::vector<double>& v)
{
    // A record without its last line has no IODE: the IODC's low 8 bits.
    return v.size() > kIode ? U(v[kIode]) & 0xFF : U(v[kIodc]) & 0xFF;
}

}  // namespace

void BdsEpochTime(const rinex::NavRecord& r, int& week, double& sow_s)
{
    // Week 0 of BDS time began on 1 January 2006.
    const int64_t days = DaysFromCivil(r.iYear, r.iMonth, r.iDay) - DaysFromCivil(2006, 1, 1);
    const int64_t w = days >= 0 ? days / 7 : (days - 6) / 7;
    week = static_cast<int>(w);
    sow_s = static_cast<double>(days - 7 * w) * 86400.0 + r.iHour * 3600.0 + r.iMinute * 60.0 + r.dSecond;
}

bool BuildBcnav1Frame(const rinex::NavRecord& r, uint32_t start_s, Bcnav1Frame& out, int weekShift)
{
    if (!IsCnav(r, 1)) return false;
    const std::vector<double>& v = r.adVal;
    int week = 0;
    double toc = 0.0;
    BdsEpochTime(r, week, toc);
    Bits<110> b(out);
    // Subframe 1: PRN and seconds of hour in 18-s steps.
    b.Put(0, 2);
    b.Put(static_cast<uint32_t>(r.iPrn), 6);
    b.Put((start_s % 3600) / 18, 8);
    // Subframe 2.
    b.Put(static_cast<uint32_t>(week + weekShift) & 0x1FFF, 13);
    b.Put((start_s / 3600) & 0xFF, 8);
    b.Put(U(v[kIodc]) & 0x3FF, 10);
    b.Put(Iode(v), 8);
    EphemerisI(b, v);
    EphemerisII(b, v);
    Clock(b, r);
    b.Put(Q(&b.ok, v[kTgdB2ap], -34, 12), 12);
    b.Put(Q(&b.ok, v[kIscB1Cd], -34, 12), 12);
    b.Put(Q(&b.ok, v[kTgdB1Cp], -34, 12), 12);
    b.Put(0, 7);
    b.PutCrc(2);
    // Subframe 3, page type 1: health, integrity flags (DIF, SIF, AIF in bits
    // 2-0 of the record's flags), SISMAI, the accuracy indices with their
    // reference time; the ionosphere and UTC parameters are in no record.
    b.Put(1, 6);
    b.Put(U(v[kHealth]) & 3, 2);
    b.Put(U(v[kIntegrity]) & 7, 3);
    b.Put(U(v[kSismai]) & 0xF, 4);
    b.Put(U(v[kSisaiOe]) & 0x1F, 5);
    b.Put(static_cast<uint64_t>(std::llround(v[kTop] / 300.0)) & 0x7FF, 11);
    b.Put(U(v[kSisaiOcb]) & 0x1F, 5);
    b.Put(U(v[kSisaiOc1]) & 7, 3);
    b.Put(U(v[kSisaiOc2]) & 7, 3);
    b.Put(0, 74);
    b.Put(0, 97);
    b.Put(0, 27);
    b.PutCrc(77);
    return b.n == 880 && b.ok;
}

bool BuildBcnav2Message(const rinex::NavRecord& r, int type, uint32_t start_s, Bcnav2Message& out, int weekShift)
{
    if (!IsCnav(r, 2) || (type != 10 && type != 11 && type != 30)) return false;
    const std::vector<double>& v = r.adVal;
    Bits<36> b(out);
    b.Put(static_cast<uint32_t>(r.iPrn), 6);
    b.Put(static_cast<uint32_t>(type), 6);
    b.Put((start_s / 3) & 0x3FFFF, 18);
    // Integrity flags: DIF, SIF, AIF of B2a in bits 2-0 of the record's
    // flags, of B1C in bits 5-3.
    const uint32_t flags = U(v[kIntegrity]);
    auto status = [&](bool withHealth) {
        if (withHealth) b.Put(U(v[kHealth]) & 3, 2);
        b.Put(flags & 7, 3);
        b.Put(U(v[kSismai]) & 0xF, 4);
        b.Put((flags >> 3) & 7, 3);
    };
    if (type == 10) {
        int week = 0;
        double toc = 0.0;
        BdsEpochTime(r, week, toc);
        b.Put(static_cast<uint32_t>(week + weekShift) & 0x1FFF, 13);
        status(false);
        b.Put(Iode(v), 8);
        EphemerisI(b, v);
    } else if (type == 11) {
        status(true);
        EphemerisII(b, v);
    } else {
        status(true);
        Clock(b, r);
        b.Put(U(v[kIodc]) & 0x3FF, 10);
        b.Put(Q(&b.ok, v[kTgdB2ap], -34, 12), 12);
        b.Put(Q(&b.ok, v[kIscB2ad], -34, 12), 12);
        b.Put(0, 74);  // ionosphere: in no record
        b.Put(Q(&b.ok, v[kTgdB1Cp], -34, 12), 12);
        b.Put(0, 33);
    }
    b.PutCrc(0);
    return b.n == 288 && b.ok;
}

bool BuildBdsD2Page(const rinex::NavRecord& r, int page, uint32_t sow_s, LnavSubframe& out, int weekShift)
{
    if (r.cSys != 'C' || r.iBds3Signal != 0 || r.adVal.size() < kLegacyCount || page < 1 || page > 10)
        return false;
    const std::vector<double>& v = r.adVal;
    std::array<uint8_t, 28> info;
    Bits<28> b(info);
    b.Put(0x712, 11);
    b.Put(0, 4);
    b.Put(1, 3);   // subframe 1
    b.Put(sow_s & 0xFFFFF, 20);
    b.Put(static_cast<uint32_t>(page), 4);
    const uint64_t a1 = Q(&b.ok, v[kAf1], -50, 22), cuc = Q(&b.ok, v[kLCuc], -31, 18), e = Q(&b.ok, v[kEcc], -33, 32, 'U');
    const uint64_t cic = Q(&b.ok, v[kLCic], -31, 18), i0 = Q(&b.ok, v[kLI0] / kPiIcd, -31, 32, 'A');
    const uint64_t omegaDot = Q(&b.ok, v[kLOmegaDot] / kPiIcd, -43, 24), omega = Q(&b.ok, v[kLOmega] / kPiIcd, -31, 32, 'A');
    switch (page) {
    case 1: {
        int week = 0;
        double toc = 0.0;
        BdsEpochTime(r, week, toc);
        b.Put(U(v[kSatH1]) & 1, 1);
        b.Put(U(v[kAodc]) & 0x1F, 5);
        b.Put(UraIndex(v[kAccuracy]), 4);
        b.Put(static_cast<uint32_t>(static_cast<int>(v[kBdtWeek]) + weekShift) & 0x1FFF, 13);
        b.Put(Q(&b.ok, toc, 3, 17, 'U'), 17);
        b.Put(Q(&b.ok, v[kTgd1] * 1e10, 0, 10), 10);  // 0.1 ns
        b.Put(Q(&b.ok, v[kTgd2] * 1e10, 0, 10), 10);
        break;
    }
    case 2:
        break;  // ionosphere: not in the record
    case 3:
        b.Put(0, 38);
        b.Put(Q(&b.ok, v[kAf0], -33, 24), 24);
        b.Put(a1 >> 18, 4);
        break;
    case 4:
        b.Put(a1 & 0x3FFFF, 18);
        b.Put(Q(&b.ok, v[kAf2], -66, 11), 11);
        b.Put(U(v[kAode]) & 0x1F, 5);
        b.Put(Q(&b.ok, v[kDeltaN] / kPiIcd, -43, 16), 16);
        b.Put(cuc >> 4, 14);
        break;
    case 5:
        b.Put(cuc & 0xF, 4);
        b.Put(Q(&b.ok, v[kLM0] / kPiIcd, -31, 32, 'A'), 32);
        b.Put(Q(&b.ok, v[kLCus], -31, 18), 18);
        b.Put(e >> 22, 10);
        break;
    case 6:
        b.Put(e & 0x3FFFFF, 22);
        b.Put(Q(&b.ok, v[kLSqrtA], -19, 32, 'U'), 32);
        b.Put(cic >> 8, 10);
        break;
    case 7:
        b.Put(cic & 0xFF, 8);
        b.Put(Q(&b.ok, v[kLCis], -31, 18), 18);
        b.Put(Q(&b.ok, v[kLToe], 3, 17, 'U'), 17);
        b.Put(i0 >> 11, 21);
        break;
    case 8:
        b.Put(i0 & 0x7FF, 11);
        b.Put(Q(&b.ok, v[kLCrc], -6, 18), 18);
        b.Put(Q(&b.ok, v[kLCrs], -6, 18), 18);
        b.Put(omegaDot >> 5, 19);
        break;
    case 9:
        b.Put(omegaDot & 0x1F, 5);
        b.Put(Q(&b.ok, v[kLOmega0] / kPiIcd, -31, 32, 'A'), 32);
        b.Put(omega >> 5, 27);
        break;
    default:
        b.Put(omega & 0x1F, 5);
        b.Put(Q(&b.ok, v[kLIdot] / kPiIcd, -43, 14), 14);
        break;
    }
    if (!b.ok) return false;
    BdsWordsOfInfoBits(info.data(), out);
    return true;
}

}  // namespace zolbb
