// GPS almanac records of recorded LNAV subframes 4 and 5.
#include "devices/zolbaseband/GpsAlmanacs.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "devices/zolbaseband/LnavSubframes.h"
#include "gnss/constants/GnssConstants.h"

namespace zolbb {

namespace {

constexpr double kGm = 3.986005e14;               // m^3/s^2, as the LNAV user algorithm takes it
constexpr double kInclinationRef_sc = 0.3;        // almanac inclinations are offsets from 0.3 semicircles
constexpr int64_t kWeek_ms = 604800000LL;
constexpr int kWords = 10;
constexpr size_t kHexChars = kWords * 8;
constexpr uint32_t kHealthPage5 = 51;             // page 25 of subframe 5: health of SV 1-24
constexpr uint32_t kConfigPage4 = 63;             // page 25 of subframe 4: configurations, health of SV 25-32

int HexNibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Data bits [first, first + n) of a word (bits counted from 1 as IS-GPS-200
// counts them, 24 data bits per word).
uint32_t Field(const uint32_t* d, int word, int first, int n)
{
    return (d[word - 1] >> (24 - (first - 1) - n)) & ((1u << n) - 1);
}
double Signed(uint32_t v, int n) { return (v >> (n - 1)) != 0 ? static_cast<double>(v) - std::ldexp(1.0, n) : v; }

template <typename T>
void Put(std::array<uint8_t, kGpsAlmanacBytes>& r, size_t off, T v)
{
    std::memcpy(r.data() + off, &v, sizeof(T));
}

}  // namespace

bool ReadGpsAlmanacs(const std::string& path, rinex::Report report, std::vector<GpsAlmanacPage>& out,
                     LnavReadCounts& counts)
{
    std::ifstream in(path);
    if (!in) {
        if (report) report(3, "LNAV subframe file " + path + " cannot be read");
        return false;
    }
    uint32_t config[33] = {}, health6[33] = {};
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        ++counts.lLines;
        int week = 0, tow = 0, prn = 0, x = 0, n = 0, used = 0;
        char hex[kHexChars + 2] = {};
        bool ok = std::sscanf(line.c_str(), "%d %d %d %d %d %n", &week, &tow, &prn, &x, &n, &used) == 5 &&
                  week >= 0 && week < 10000 && tow >= 0 && tow <= 604800 && prn >= 1 && prn <= 32 &&
                  std::sscanf(line.c_str() + used, "%81s", hex) == 1 && std::strlen(hex) == kHexChars;
        uint32_t raw[kWords] = {};
        for (size_t i = 0; ok && i < kHexChars; ++i) {
            const int v = HexNibble(hex[i]);
            ok = v >= 0;
            raw[i / 8] = raw[i / 8] << 4 | static_cast<uint32_t>(v < 0 ? 0 : v);
        }
        if (!ok) {
            ++counts.lMalformed;
            continue;
        }
        // The data bits are stored as sent; each word's parity holds with the
        // stored last two bits of the word before (D29* taken as their sum,
        // D30* as 0), word 1 after the zero bits that end every subframe.
        uint32_t d[kWords];
        uint32_t prev = 0;
        for (int i = 0; i < kWords && ok; ++i) {
            const uint32_t w = raw[i] & 0x3FFFFFFF;
            d[i] = w >> 6;
            ok = LnavParity(d[i], ((prev >> 1) ^ prev) & 1u, 0) == (w & 0x3F);
            prev = w;
        }
        if (!ok) {
            ++counts.lBadParity;
            continue;
        }
        const uint32_t subframe = Field(d, 2, 20, 3);
        if (subframe != 4 && subframe != 5) continue;
        const uint32_t dataId = Field(d, 3, 1, 2), svId = Field(d, 3, 3, 6);
        if (dataId != 1) continue;
        if (subframe == 5 && svId == kHealthPage5) {
            for (int sv = 1; sv <= 24; ++sv) health6[sv] = Field(d, 4 + (sv - 1) / 4, 1 + 6 * ((sv - 1) % 4), 6);
            continue;
        }
        if (subframe == 4 && svId == kConfigPage4) {
            // Four 4-bit configurations in word 3 after the page head, six in
            // each of words 4-7, four in word 8; then the health of SV 25-32.
            for (int sv = 1; sv <= 32; ++sv) {
                const int k = sv + 1;   // place of the 4-bit group counted from word 3's first group
                config[sv] = Field(d, 3 + k / 6, 1 + 4 * (k % 6), 4);
            }
            health6[25] = Field(d, 8, 19, 6);
            for (int sv = 26; sv <= 29; ++sv) health6[sv] = Field(d, 9, 1 + 6 * (sv - 26), 6);
            for (int sv = 30; sv <= 32; ++sv) health6[sv] = Field(d, 10, 1 + 6 * (sv - 30), 6);
            continue;
        }
        // Almanacs: subframe 5 pages 1-24 (SV 1-24), subframe 4 pages 2-5 and
        // 7-10 (SV 25-32).
        if (svId < 1 || svId > 32 || (subframe == 5) != (svId <= 24)) continue;
        GpsAlmanacPage p;
        p.llT = static_cast<int64_t>(week) * kWeek_ms + static_cast<int64_t>(tow) * 1000;
        const double toa = Field(d, 4, 1, 8) * 4096.0;
        // The almanac's week: the one that puts toa nearest the page's time.
        int64_t almWeek = week;
        for (int64_t w = week - 1; w <= week + 1; ++w)
            if (std::fabs(static_cast<double>(w) * kSecondsPerWeek_s + toa - p.llT * 0.001) <
                std::fabs(static_cast<double>(almWeek) * kSecondsPerWeek_s + toa - p.llT * 0.001))
                almWeek = w;
        const double sqrtA = Field(d, 6, 1, 24) * std::ldexp(1.0, -11);
        const double a = sqrtA * sqrtA;
        const uint32_t af0 = Field(d, 10, 1, 8) << 3 | Field(d, 10, 20, 3);
        Put(p.aRecord, 0, svId);
        Put(p.aRecord, 4, static_cast<uint32_t>(almWeek));
        Put(p.aRecord, 8, toa);
        Put(p.aRecord, 16, Field(d, 3, 9, 16) * std::ldexp(1.0, -21));
        Put(p.aRecord, 24, Signed(Field(d, 5, 1, 16), 16) * std::ldexp(1.0, -38) * kPiIcd);
        Put(p.aRecord, 32, Signed(Field(d, 7, 1, 24), 24) * std::ldexp(1.0, -23) * kPiIcd);
        Put(p.aRecord, 40, Signed(Field(d, 8, 1, 24), 24) * std::ldexp(1.0, -23) * kPiIcd);
        Put(p.aRecord, 48, Signed(Field(d, 9, 1, 24), 24) * std::ldexp(1.0, -23) * kPiIcd);
        Put(p.aRecord, 56, Signed(af0, 11) * std::ldexp(1.0, -20));
        Put(p.aRecord, 64, Signed(Field(d, 10, 9, 11), 11) * std::ldexp(1.0, -38));
        Put(p.aRecord, 72, a > 0.0 ? std::sqrt(kGm / (a * a * a)) : 0.0);
        Put(p.aRecord, 80, a);
        Put(p.aRecord, 88, (kInclinationRef_sc + Signed(Field(d, 4, 9, 16), 16) * std::ldexp(1.0, -19)) * kPiIcd);
        Put(p.aRecord, 96, config[svId]);
        Put(p.aRecord, 100, Field(d, 5, 17, 8));
        Put(p.aRecord, 104, health6[svId]);
        Put(p.aRecord, 108, static_cast<uint32_t>((config[svId] >> 3) & 1u));
        out.push_back(p);
        ++counts.lAlmanacs;
    }
    return true;
}

}  // namespace zolbb
