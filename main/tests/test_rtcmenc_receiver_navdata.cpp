// End to end, navigation data: the ephemerides and ionosphere parameters the
// replay sends, out of the port as RTCM 4011, RTCM1020B, IGMAS33 and IGMAS34.
#include "main/tests/RtcmBaseReceiverFixture.h"
#include "common/util/zol_util.h"
#include "rtcm/bits/BitIO.h"

using namespace rtcmbase;

namespace {

// The records of one system of a RINEX 3 navigation file: the values of
// each record in file order (the three of its first line, then four per
// line), keyed by satellite number.
std::multimap<int, std::vector<double>> NavRecords(const std::string& path, char sys, int lines)
{
    std::multimap<int, std::vector<double>> out;
    std::ifstream f(path);
    std::string line;
    bool header = true;
    auto num = [](const std::string& l, size_t col) {
        if (l.size() < col + 1) return 0.0;
        std::string t = l.substr(col, 19);
        for (char& c : t)
            if (c == 'D') c = 'E';
        return std::atof(t.c_str());
    };
    while (std::getline(f, line)) {
        if (header) {
            header = line.find("END OF HEADER") == std::string::npos;
            continue;
        }
        if (line.size() < 4 || line[0] != sys) continue;
        const int prn = std::atoi(line.substr(1, 2).c_str());
        std::vector<double> v;
        for (int k = 0; k < 3; ++k) v.push_back(num(line, 23 + 19 * k));
        for (int l = 0; l < lines && std::getline(f, line); ++l)
            for (int k = 0; k < 4; ++k) v.push_back(num(line, 4 + 19 * k));
        out.emplace(prn, v);
    }
    return out;
}

} // namespace

// The BDS ephemerides the replay sends, out of the port as message 4011
// (this design's 30-field layout) every ten seconds: every frame passes its
// CRC and carries, field for field within its resolution, one of the
// recording's BDS navigation records.
TEST_F(RtcmLegacyStreams, Rtcm4011CarriesTheReplayedBdsEphemerides)
{
    const std::string s = Carried("rtcm4011");
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    const auto nav = NavRecords(dir_ + "base.nav", 'C', 7);
    ASSERT_GT(nav.size(), 10u) << "BDS records of base.nav";
    constexpr double kBdsPi = 3.1415926535898;
    long matched = 0;
    std::set<int> sats;
    for (const Frame& f : frames) {
        ASSERT_EQ(f.number, 4011);
        ASSERT_EQ(f.body.size(), 64u); // 512 bits
        CBitReader r(f.body.data(), f.body.size());
        r.Skip(12);
        const int prn = static_cast<int>(r.U(6));
        const int week = static_cast<int>(r.U(13));
        r.Skip(1 + 4);
        const double idot = r.S(14) * std::ldexp(kBdsPi, -43);
        r.Skip(5);
        const double toe = r.U(17) * 8.0;
        r.Skip(11 + 5);
        const double a1 = r.S(22) * std::ldexp(1.0, -50);
        const double crs = r.S(18) * std::ldexp(1.0, -6);
        const double a0 = r.S(24) * std::ldexp(1.0, -33);
        const double dn = r.S(16) * std::ldexp(kBdsPi, -43);
        const double m0 = r.S(32) * std::ldexp(kBdsPi, -31);
        r.Skip(24);
        const double e = r.U(32) * std::ldexp(1.0, -33);
        const double sqrtA = r.U(32) * std::ldexp(1.0, -19);
        const double omega0 = r.S(32) * std::ldexp(kBdsPi, -31);
        const double i0 = r.S(32) * std::ldexp(kBdsPi, -31);
        r.Skip(32 + 18 + 18);
        const double toc = r.U(17) * 8.0;
        r.Skip(18 + 18 + 18);
        const double tgd1 = r.S(10) * 1e-10;
        ASSERT_TRUE(r.Ok());
        // The record of that satellite with that toe.
        const std::vector<double>* v = nullptr;
        auto range = nav.equal_range(prn);
        for (auto it = range.first; it != range.second; ++it)
            if (std::fabs(it->second[11] - toe) < 0.5) v = &it->second;
        ASSERT_NE(v, nullptr) << "C" << prn << " toe " << toe << " is not in base.nav";
        // Record: a0 a1 a2 | AODE Crs dn M0 | Cuc e Cus sqrtA | toe Cic Omega0 Cis |
        // i0 Crc omega OmegaDot | IDOT - week - | acc SatH1 TGD1 TGD2
        const std::vector<double>& n = *v;
        EXPECT_NEAR(a0, n[0], std::ldexp(1.0, -33)) << "C" << prn;
        EXPECT_NEAR(a1, n[1], std::ldexp(1.0, -50)) << "C" << prn;
        EXPECT_NEAR(crs, n[4], std::ldexp(1.0, -6)) << "C" << prn;
        EXPECT_NEAR(dn, n[5], std::ldexp(kBdsPi, -43)) << "C" << prn;
        EXPECT_NEAR(m0, n[6], std::ldexp(kBdsPi, -31)) << "C" << prn;
        EXPECT_NEAR(e, n[8], std::ldexp(1.0, -33)) << "C" << prn;
        EXPECT_NEAR(sqrtA, n[10], std::ldexp(1.0, -19)) << "C" << prn;
        EXPECT_NEAR(omega0, n[13], std::ldexp(kBdsPi, -31)) << "C" << prn;
        EXPECT_NEAR(i0, n[15], std::ldexp(kBdsPi, -31)) << "C" << prn;
        EXPECT_NEAR(idot, n[19], std::ldexp(kBdsPi, -43)) << "C" << prn;
        EXPECT_EQ(week, static_cast<int>(n[21])) << "C" << prn << " BDT week";
        EXPECT_NEAR(tgd1, n[25], 0.51e-10) << "C" << prn;
        EXPECT_EQ(toc, toe) << "C" << prn; // broadcast records have toc = toe
        sats.insert(prn);
        ++matched;
    }
    std::printf("RTCM4011: %zu frames, %zu satellites\n", frames.size(), sats.size());
    EXPECT_GE(sats.size(), 10u);
    // Every satellite about every ten seconds over the five minutes.
    EXPECT_GE(matched, static_cast<long>(sats.size()) * 29);
}

// RTCM1020B: one 101-byte binary record per GLONASS satellite every ten
// seconds, each with a good CRC-32, whose slot, frequency channel and state
// vector are those of one of the recording's GLONASS records.
TEST_F(RtcmLegacyStreams, Rtcm1020bCarriesTheReplayedGlonassEphemerides)
{
    const std::string s = Carried("rtcm1020b");
    ASSERT_EQ(s.size() % 101, 0u) << s.size() << " bytes";
    ASSERT_GT(s.size(), 101u * 10);
    const auto nav = NavRecords(dir_ + "base.nav", 'R', 3);
    ASSERT_GT(nav.size(), 5u) << "GLONASS records of base.nav";
    std::set<int> slots;
    long records = 0;
    for (size_t i = 0; i + 101 <= s.size(); i += 101) {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(s.data() + i);
        ASSERT_EQ(b[0], 0xAA);
        ASSERT_EQ(b[1], 0x44);
        ASSERT_EQ(b[2], 0x12);
        uint16_t id = 0, len = 0;
        std::memcpy(&id, b + 4, 2);
        std::memcpy(&len, b + 8, 2);
        EXPECT_EQ(id, 902);
        EXPECT_EQ(len, 69);
        uint32_t crc = 0;
        std::memcpy(&crc, b + 97, 4);
        EXPECT_EQ(crc, CalculateCRC32(reinterpret_cast<const char*>(b), 97)) << "record " << records;
        const uint8_t* d = b + 28;
        EXPECT_EQ(d[0], 0xFC);
        EXPECT_EQ(d[1], 0x03);
        const int slot = d[2];
        const int channel = static_cast<int>(d[3]) - 7;
        auto i32 = [d](int off) {
            int32_t v = 0;
            std::memcpy(&v, d + off, 4);
            return v;
        };
        // Position in km at 2^-11 km.
        const double x = i32(16) * std::ldexp(1.0, -11), y = i32(25) * std::ldexp(1.0, -11),
                     z = i32(34) * std::ldexp(1.0, -11);
        const double vx = i32(12) * std::ldexp(1.0, -20);
        // Record: -TauN GammaN tk | X Xdot Xacc health | Y Ydot Yacc k | Z Zdot Zacc age
        const std::vector<double>* v = nullptr;
        auto range = nav.equal_range(slot);
        for (auto it = range.first; it != range.second; ++it)
            if (std::fabs(it->second[3] - x) < 1e-3 && std::fabs(it->second[7] - y) < 1e-3 &&
                std::fabs(it->second[11] - z) < 1e-3)
                v = &it->second;
        ASSERT_NE(v, nullptr) << "R" << slot << " at " << x << " " << y << " " << z << " km is not in base.nav";
        EXPECT_EQ(channel, static_cast<int>((*v)[10])) << "R" << slot;
        EXPECT_NEAR(vx, (*v)[4], std::ldexp(1.0, -20)) << "R" << slot;
        slots.insert(slot);
        ++records;
    }
    std::printf("RTCM1020B: %ld records, %zu satellites\n", records, slots.size());
    EXPECT_GE(slots.size(), 5u);
    EXPECT_GE(records, static_cast<long>(slots.size()) * 29);
}

// IGMAS33: the GPS Klobuchar coefficients the replay sends from the
// navigation file's header, in 8-bit fields at their scales.
TEST_F(RtcmLegacyStreams, Igmas33CarriesTheReplayedGpsIonosphere)
{
    double alpha[4] = {0, 0, 0, 0}, beta[4] = {0, 0, 0, 0};
    {
        std::ifstream f(dir_ + "base.nav");
        std::string line;
        bool a = false, b = false;
        while (std::getline(f, line) && line.find("END OF HEADER") == std::string::npos) {
            double* c = line.compare(0, 4, "GPSA") == 0 ? alpha : line.compare(0, 4, "GPSB") == 0 ? beta : nullptr;
            if (c == nullptr) continue;
            (c == alpha ? a : b) = true;
            for (int k = 0; k < 4; ++k) c[k] = std::atof(line.substr(5 + 12 * k, 12).c_str());
        }
        ASSERT_TRUE(a && b) << "no GPSA/GPSB ionosphere lines in base.nav";
    }
    const std::string s = Carried("igmas33");
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    ASSERT_GE(frames.size(), 29u);
    // The file's coefficients are the broadcast ones (per semicircle): each
    // field is the broadcast integer exactly.
    const double scale[8] = {std::ldexp(1.0, -30), std::ldexp(1.0, -27), std::ldexp(1.0, -24), std::ldexp(1.0, -24),
                             std::ldexp(1.0, 11),  std::ldexp(1.0, 14),  std::ldexp(1.0, 16),  std::ldexp(1.0, 16)};
    const double want[8] = {alpha[0], alpha[1], alpha[2], alpha[3], beta[0], beta[1], beta[2], beta[3]};
    for (const Frame& f : frames) {
        ASSERT_EQ(f.number, 33);
        ASSERT_EQ(f.body.size(), 10u); // 80 bits
        CBitReader r(f.body.data(), f.body.size());
        r.Skip(12);
        for (int k = 0; k < 8; ++k) {
            const int64_t field = r.S(8);
            EXPECT_EQ(field, std::llround(want[k] / scale[k])) << "coefficient " << k;
            if (&f == &frames.front()) std::printf("IGMAS33 field %d: %lld\n", k, static_cast<long long>(field));
        }
        EXPECT_EQ(r.U(4), 0u);
        ASSERT_TRUE(r.Ok());
    }
}

// IGMAS34: the Galileo ionosphere coefficients of the navigation file's
// header, which the replay sends as the baseband's Galileo ionosphere block.
TEST_F(RtcmLegacyStreams, Igmas34CarriesTheReplayedGalileoIonosphere)
{
    double ai[3] = {0, 0, 0};
    {
        std::ifstream f(dir_ + "base.nav");
        std::string line;
        bool found = false;
        while (std::getline(f, line) && line.find("END OF HEADER") == std::string::npos) {
            if (line.compare(0, 4, "GAL ") != 0) continue;
            for (int k = 0; k < 3; ++k) ai[k] = std::atof(line.substr(5 + 12 * k, 12).c_str());
            found = true;
        }
        ASSERT_TRUE(found) << "no GAL ionosphere line in base.nav";
    }
    const std::string s = Carried("igmas34");
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    ASSERT_GE(frames.size(), 29u);
    // On a loaded machine the first frames may go before the replay's
    // Galileo ionosphere block has reached the receiver: they carry zeros.
    // From the first frame with the coefficients on, every frame has them.
    auto noCoefficients = [](const Frame& f) {
        if (f.body.size() != 7u) return false;
        CBitReader r(f.body.data(), f.body.size());
        r.Skip(12);
        return r.U(11) == 0 && r.S(11) == 0 && r.S(14) == 0;
    };
    size_t first = 0;
    while (first < frames.size() && noCoefficients(frames[first])) ++first;
    ASSERT_LE(first, 3u) << "frames without the Galileo ionosphere";
    for (size_t i = first; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        ASSERT_EQ(f.number, 34);
        ASSERT_EQ(f.body.size(), 7u); // 56 bits
        CBitReader r(f.body.data(), f.body.size());
        r.Skip(12);
        EXPECT_NEAR(r.U(11) / 4.0, ai[0], 0.125);
        const double s1 = kPi * std::ldexp(1.0, -8), s2 = kPi * kPi * std::ldexp(1.0, -15);
        EXPECT_NEAR(static_cast<double>(r.S(11)) * s1, ai[1], s1 * 0.5);
        EXPECT_NEAR(static_cast<double>(r.S(14)) * s2, ai[2], s2 * 0.5);
        EXPECT_EQ(r.U(5), 0u); // no disturbance flags
        EXPECT_EQ(r.U(3), 0u);
        ASSERT_TRUE(r.Ok());
    }
}
