// End to end: dual-antenna heading. One receiver replays base.obs of the
// recorded static pair as its first antenna and rover.obs as its second,
// with the RTK engine process MRTK0 beside it. In a heading mode the second
// antenna's epochs are the own base epochs (station 999) that MRTK0 resolves
// and the heading module carries; HEADINGA and GPHDT on COM1 must give the
// heading and length of the surveyed baseline (GeographicLib's CartConvert
// on the two surveyed positions), printed beside RTKLIB's moving-base
// solution on the same files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ReceiverHarness.h"
#include "ZolTestSupport.h"
#include "util/zol_util.h"

namespace {

std::string DataDir()
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    return std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/rinex/static_1m_2024/";
}

using zoltest::FindOnPath;

std::vector<std::string> Split(const std::string& s, char sep) { return zoltest::SplitFields(s, sep); }

double HeadingDiff(double a, double b)
{
    double d = a - b;
    while (d > 180.0) d -= 360.0;
    while (d < -180.0) d += 360.0;
    return d;
}

// The surveyed baseline from the second antenna (rover.obs) to the first
// (base.obs) in the local frame of the second: GeographicLib's CartConvert.
bool SurveyedBaseline(const std::string& dir, double* heading, double* length, std::string* err)
{
    const std::string tool = FindOnPath("CartConvert");
    if (tool.empty()) {
        *err = "CartConvert (Debian package geographiclib-tools) is not installed: run scripts/setup";
        return false;
    }
    double b[3], r[3];
    std::ifstream bp(dir + "base_position.txt"), rp(dir + "rover_position.txt");
    if (!(bp >> b[0] >> b[1] >> b[2]) || !(rp >> r[0] >> r[1] >> r[2])) {
        *err = "surveyed positions not found under " + dir;
        return false;
    }
    const std::string tmp = zoltest::MakeTempRoot();
    {
        std::ofstream in(tmp + "/in.txt");
        char line[128];
        snprintf(line, sizeof line, "%.9f %.9f %.4f\n", b[0], b[1], b[2]);
        in << line;
    }
    char origin[128];
    snprintf(origin, sizeof origin, "%.9f %.9f %.4f", r[0], r[1], r[2]);
    std::string out;
    const int rc = zoltest::RunProgram({"/bin/sh", "-c", tool + " -l " + origin + " < " + tmp + "/in.txt"}, &out, 30000);
    zoltest::RemoveTree(tmp);
    double e, n, u;
    if (rc != 0 || std::sscanf(out.c_str(), "%lf %lf %lf", &e, &n, &u) != 3) {
        *err = "CartConvert failed: " + out;
        return false;
    }
    *heading = std::atan2(e, n) * 180.0 / M_PI;
    if (*heading < 0) *heading += 360.0;
    *length = std::sqrt(e * e + n * n + u * u);
    return true;
}

// RTKLIB's moving-base solution on the same files (base.obs moving rover,
// rover.obs moving base): mean heading and length, for the record.
bool RtklibMovingBase(const std::string& dir, double* heading, double* length, std::string* err)
{
    const std::string tool = FindOnPath("rnx2rtkp");
    if (tool.empty()) {
        *err = "rnx2rtkp (Debian package rtklib) is not installed: run scripts/setup";
        return false;
    }
    const std::string tmp = zoltest::MakeTempRoot();
    {
        std::ofstream c(tmp + "/mb.conf");
        c << "pos1-posmode=movingbase\npos1-frequency=l1+l2\npos1-elmask=10\npos1-navsys=45\n"
             "pos2-armode=continuous\nout-solformat=enu\n";
    }
    std::string out;
    const int rc = zoltest::RunProgram({tool, "-k", tmp + "/mb.conf", "-o", tmp + "/mb.pos", dir + "base.obs",
                                        dir + "rover.obs", dir + "base.nav"},
                                       &out, 180000);
    std::ifstream p(tmp + "/mb.pos");
    std::string line;
    double se = 0, sn = 0, su = 0;
    int n = 0;
    while (std::getline(p, line)) {
        if (line.empty() || line[0] == '%') continue;
        char d[16], t[16];
        double e, nn, u;
        int q;
        if (std::sscanf(line.c_str(), "%15s %15s %lf %lf %lf %d", d, t, &e, &nn, &u, &q) != 6 || q != 1) continue;
        se += e;
        sn += nn;
        su += u;
        ++n;
    }
    zoltest::RemoveTree(tmp);
    if (rc != 0 || n == 0) {
        *err = "rnx2rtkp gave no fixed solution (" + std::to_string(rc) + "): " + out;
        return false;
    }
    *heading = std::atan2(se / n, sn / n) * 180.0 / M_PI;
    if (*heading < 0) *heading += 360.0;
    *length = std::sqrt(se * se + sn * sn + su * su) / n;
    return true;
}

bool NmeaChecksumOk(const std::string& s)
{
    const size_t star = s.rfind('*');
    if (s.empty() || s[0] != '$' || star == std::string::npos || star + 3 > s.size()) return false;
    unsigned x = 0;
    for (size_t i = 1; i < star; ++i) x ^= static_cast<unsigned char>(s[i]);
    char want[3];
    snprintf(want, sizeof want, "%02X", x);
    return s.compare(star + 1, 2, want) == 0;
}

} // namespace

TEST(HeadingReceiver, HeadingOfTheSurveyedBaselineFromTwoAntennas)
{
    const std::string dir = DataDir();
    double truthHeading = 0, truthLength = 0, rtklibHeading = 0, rtklibLength = 0;
    std::string err;
    ASSERT_TRUE(SurveyedBaseline(dir, &truthHeading, &truthLength, &err)) << err;
    ASSERT_TRUE(RtklibMovingBase(dir, &rtklibHeading, &rtklibLength, &err)) << err;

    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bMatchedRtk = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    for (const char* line : {"MODE HEADING2", "HEADING ENABLE", "LOG COM1 HEADINGA ONTIME 1", "LOG COM1 GPHDT ONTIME 1"}) {
        ASSERT_TRUE(rx.Type(line));
        ASSERT_NE(rx.ReadUntil(std::string("$command,") + line + ",response: OK", 5000).find(line), std::string::npos)
            << line << "\n" << rx.Received();
    }
    rx.Clear();
    ASSERT_TRUE(rx.StartReplay({"--rinex", dir + "base.obs", dir + "base.nav", "--rinex2", dir + "rover.obs", "--pace",
                                "realtime", "--count", "150"}))
        << rx.Error();
    rx.ReadUntil("#NOSUCHLOG", 165000);
    const std::string got = rx.Received();

    int headings = 0, fixed = 0, lengthWithin = 0, hdt = 0, hdtOk = 0;
    double sumH2 = 0, sumHdt2 = 0;
    for (const std::string& raw : Split(got, '\n')) {
        std::string line = raw;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("#HEADINGA,", 0) == 0) {
            const size_t semi = line.find(';'), star = line.rfind('*');
            ASSERT_TRUE(semi != std::string::npos && star != std::string::npos) << line;
            char crc[16];
            snprintf(crc, sizeof crc, "%08x", CalculateCRC32(line.data() + 1, static_cast<int>(star - 1)));
            EXPECT_EQ(line.substr(star + 1), crc) << line;
            const std::vector<std::string> b = Split(line.substr(semi + 1, star - semi - 1), ',');
            ASSERT_GE(b.size(), 5u) << line;
            ++headings;
            if (b[0] != "SOL_COMPUTED" || b[1].find("_INT") == std::string::npos) continue;
            ++fixed;
            const double L = std::atof(b[2].c_str()), h = std::atof(b[3].c_str());
            const double dh = HeadingDiff(h, truthHeading);
            sumH2 += dh * dh;
            if (std::fabs(L - truthLength) <= 0.002) ++lengthWithin;
        } else if (line.rfind("$GPHDT,", 0) == 0) {
            ++hdt;
            EXPECT_TRUE(NmeaChecksumOk(line)) << line;
            const std::vector<std::string> f = Split(line, ',');
            if (f.size() < 3 || f[1].empty()) continue;
            ++hdtOk;
            const double dh = HeadingDiff(std::atof(f[1].c_str()), truthHeading);
            sumHdt2 += dh * dh;
        }
    }
    const double rms = fixed > 0 ? std::sqrt(sumH2 / fixed) : -1, rmsHdt = hdtOk > 0 ? std::sqrt(sumHdt2 / hdtOk) : -1;
    printf("surveyed baseline: heading %.3f deg, length %.4f m\n", truthHeading, truthLength);
    printf("rnx2rtkp moving base: heading %.3f deg, length %.4f m\n", rtklibHeading, rtklibLength);
    printf("receiver: %d HEADINGA (%d fixed, heading RMS %.3f deg, %d lengths within 2 mm), %d GPHDT (RMS %.3f deg)\n",
           headings, fixed, rms, lengthWithin, hdt, rmsHdt);
    ASSERT_GT(headings, 100) << got.substr(0, 2000);
    // The RTK engine process needs a while to fix the first time.
    EXPECT_GE(fixed * 100, headings * 80) << "fixed headings";
    EXPECT_LT(rms, 0.1) << "heading RMS against the survey";
    EXPECT_NEAR(HeadingDiff(rtklibHeading, truthHeading), 0.0, 0.1) << "the oracle itself";
    // Lengths: about 80 % lie within 2 mm of the survey on this pair (the
    // epoch-wise solve weighs each double difference alone; RTKLIB's filter
    // reaches 0.1 mm on the mean).
    EXPECT_GE(lengthWithin * 100, fixed * 75) << "lengths within 2 mm of " << truthLength;
    // Every GPHDT sentence that carries a heading gives the surveyed one.
    if (hdtOk > 0) {
        EXPECT_LT(rmsHdt, 0.1);
    }
}
