// One recorded hour of SBAS messages (several GEOs) through the decoder and
// the correction store, and a comparison of the corrections with an
// independent DO-229 evaluation (rnx2rtkp with an SBAS message file).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "coord/Coord.h"
#include "sbas/sbas_correction.h"
#include "sbas/sbas_message.h"

namespace fs = std::filesystem;

namespace {

constexpr double kLight = 299792458.0;
constexpr double kOmegaE = 7.2921151467e-5;
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

struct SbasLine {
    int week = 0;
    int tow = 0;
    int prn = 0;
    int type = 0;
    std::string text;
    std::vector<uint8_t> bytes;
};

std::string DataDir()
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    return env && *env ? env : ZOL_DATA_DIR;
}

std::string SbasFile() { return DataDir() + "/anchors/sbas_navbits/cssrlib_046r_sbas.txt"; }
std::string NavFile() { return DataDir() + "/anchors/sbas_navbits/cssrlib_046r_rnx.nav"; }

std::vector<SbasLine> ReadLines(const std::string& path)
{
    std::vector<SbasLine> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        SbasLine l;
        const size_t colon = line.find(" : ");
        if (colon == std::string::npos) continue;
        if (std::sscanf(line.c_str(), "%d %d %d %d", &l.week, &l.tow, &l.prn, &l.type) != 4) continue;
        const std::string hex = line.substr(colon + 3);
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            l.bytes.push_back(static_cast<uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        }
        if (l.bytes.size() < 29) continue;
        l.text = line;
        out.push_back(std::move(l));
    }
    return out;
}

// The recording mixes L1 messages with L5 ones (4-bit preamble); a line is
// taken as L1 when its type field agrees with the type the recorder noted.
bool IsL1(const SbasLine& l)
{
    const uint8_t pre = l.bytes[0];
    return (pre == 0x53 || pre == 0x9A || pre == 0xC6) && (l.bytes[1] >> 2) == l.type;
}

// Decodes and stores one L1 line; returns the decoder's result.
int Feed(SbasCorrectionStore* store, const SbasLine& l)
{
    StSbasMessage_t msg;
    int type = -1;
    const int rc = SbasDecodeMessage(l.bytes.data(), SBAS_MSG_PAYLOAD_BITS, static_cast<uint32_t>(l.prn),
                                     static_cast<uint16_t>(l.week), static_cast<uint32_t>(l.tow) * 1000u, &msg, &type);
    if (rc == SBAS_DECODE_OK && IsL1(l)) SbasInputMessage(store, &msg, type);
    return rc;
}

TEST(SbasRealData, StoreHoldsMasksCorrectionsAndGridAfterOneHour)
{
    if (!fs::exists(SbasFile())) GTEST_FAIL() << "recorded SBAS messages not found under " << DataDir();
    const std::vector<SbasLine> lines = ReadLines(SbasFile());
    ASSERT_EQ(lines.size(), 39561u);

    auto store = std::make_unique<SbasCorrectionStore>();
    std::map<int, int> results;
    for (const SbasLine& l : lines) {
        const int rc = Feed(store.get(), l);
        ++results[rc];
        if (rc == SBAS_DECODE_OK) results[100] += IsL1(l);
    }
    // L5 messages mostly carry no L1 preamble
    EXPECT_GT(results[100], 18000);
    EXPECT_GT(results[SBAS_DECODE_BAD_PREAMBLE], 0);
    EXPECT_EQ(results[SBAS_DECODE_TOO_SHORT], 0);

    const std::set<int> geos = {122, 130, 134, 137};
    for (const StSbasBank_t& b : store->astBank) {
        EXPECT_TRUE(geos.count(b.usGeoPrn)) << b.usGeoPrn;  // 143 and 144 are not GEO PRNs
        EXPECT_NE(b.astMask[0].stTime.usWeek, 0) << b.usGeoPrn;
        EXPECT_NE(b.astMask[0].aucSat[0], 0) << b.usGeoPrn;
        EXPECT_EQ(b.uiFlags, SBAS_BANK_FAST | SBAS_BANK_LONG_TERM) << b.usGeoPrn;
        int fast = 0, longTerm = 0;
        for (int sat = 1; sat <= 32; ++sat) {
            fast += b.astFast[sat - 1].stTime.usWeek != 0;
            longTerm += b.astLong[sat - 1].stTime.usWeek != 0;
        }
        EXPECT_GT(fast, 10) << b.usGeoPrn;
        EXPECT_GT(longTerm, 10) << b.usGeoPrn;
    }
    int validIgps = 0;
    for (const StSbasIonoPart_t& p : store->astIono) {
        for (const StSbasIgpRecord_t& g : p.astGrid) validIgps += g.ucValid;
    }
    EXPECT_GT(validIgps, 20);

    const GPSTime end(2353, 583199.0);
    ASSERT_TRUE(SbasUpdateTime(store.get(), end));
    int corrected = 0;
    for (int sat = 1; sat <= 32; ++sat) {
        StSatCorrection_t c;
        if (SbasGetSatCorrection(store.get(), end, nullptr, sat, 0.7, 1.0, &c) &&
            (c.usFlags & (SATCORR_LONG_TERM | SATCORR_FAST)) == (SATCORR_LONG_TERM | SATCORR_FAST)) {
            ++corrected;
            EXPECT_LT(std::fabs(c.dPrc), 100.0);
            EXPECT_LT(std::fabs(c.dClock), 100.0);
        }
    }
    EXPECT_GE(corrected, 5);
    // The GEO in use at the end covers Australia: a delay over Sydney
    ASSERT_EQ(store->usGeoPrnInUse, 122);
    const double rcv[2] = {-33.87 * kDeg, 151.21 * kDeg};
    StSatCorrection_t c;
    EXPECT_TRUE(SbasGetSatCorrection(store.get(), end, rcv, 1, 45 * kDeg, 0.0, &c));
    EXPECT_NE(c.usFlags & SATCORR_IONO, 0);
    EXPECT_GT(c.dIono, 0.0);
    EXPECT_LT(c.dIono, 30.0);
}

// ---------------- independent evaluation ----------------

std::string FindProgram(const char* name)
{
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        const fs::path p = fs::path(dir) / name;
        if (!dir.empty() && fs::exists(p)) return p.string();
    }
    return "";
}

struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string t = (fs::temp_directory_path() / "sbas_oracle_XXXXXX").string();
        if (mkdtemp(t.data())) path = t;
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// GPS seconds of week of a calendar time in week 2353 (Sunday 2025-02-09).
double SecondsOfWeek(int day, int hour, int minute, double second)
{
    return (day - 9) * 86400.0 + hour * 3600.0 + minute * 60.0 + second;
}

struct SatState {
    double rs[3];
    double dtsNs;
};

void WriteObs(const fs::path& file, const CCoord& rcv, const std::vector<double>& epochs,
              const std::vector<std::map<int, double>>& prs)
{
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%9.2f%11s%-20s%-20s%-20s\n", 3.04, "", "OBSERVATION DATA", "G", "RINEX VERSION / TYPE");
    std::fprintf(f, "%14.4f%14.4f%14.4f%18s%-20s\n", rcv.dX, rcv.dY, rcv.dZ, "", "APPROX POSITION XYZ");
    std::fprintf(f, "G  %3d%-54s%-20s\n", 1, " C1C", "SYS / # / OBS TYPES");
    std::fprintf(f, "%6d%6d%6d%6d%6d%13.7f%5s%3s%9s%-20s\n", 2025, 2, 15, 17, 0, 0.0, "", "GPS", "", "TIME OF FIRST OBS");
    std::fprintf(f, "%-60s%-20s\n", "", "END OF HEADER");
    for (size_t k = 0; k < epochs.size(); ++k) {
        const double sod = epochs[k] - 6 * 86400.0;
        const int h = static_cast<int>(sod / 3600), m = static_cast<int>(std::fmod(sod, 3600.0) / 60);
        std::fprintf(f, "> %4d %2d %2d %2d %2d%11.7f  0%3zu\n", 2025, 2, 15, h, m, std::fmod(sod, 60.0), prs[k].size());
        for (const auto& [prn, pr] : prs[k]) std::fprintf(f, "G%02d%14.3f  \n", prn, pr);
    }
    std::fclose(f);
}

bool RunCommand(const std::string& cmd)
{
    return std::system(cmd.c_str()) == 0;
}

// Broadcast satellite states at each epoch from a trace of a broadcast-only run.
std::map<std::pair<int, int>, SatState> BroadcastStates(const fs::path& trace, const std::vector<double>& epochs)
{
    std::map<std::pair<int, int>, SatState> out;
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        int y, mo, d, h, mi, sat;
        double s, x, yy, z, dts;
        if (std::sscanf(line.c_str(), "4 %d/%d/%d %d:%d:%lf sat=%d rs=%lf %lf %lf dts=%lf", &y, &mo, &d, &h, &mi, &s, &sat,
                        &x, &yy, &z, &dts) != 11)
            continue;
        if (x == 0.0 && yy == 0.0) continue;
        const double t = SecondsOfWeek(d, h, mi, s);
        for (size_t k = 0; k < epochs.size(); ++k) {
            if (std::fabs(t - epochs[k]) < 1.0 && !out.count({static_cast<int>(k), sat})) {
                out[{static_cast<int>(k), sat}] = SatState{{x, yy, z}, dts};
            }
        }
    }
    return out;
}

struct OracleSat {
    double t = 0;          // signal transmission time, s of week
    bool longTerm = false, fast = false;
    double drs[3] = {0, 0, 0};
    double ddtsM = 0;  // clock correction as printed, metres
    double prc = 0;
};
struct OracleIono {
    double lat, lon, az, el, dion;
};
struct OracleEpoch {
    double t = 0;
    long consumed = -1;  // messages taken in before this epoch
    std::map<int, OracleSat> sats;
    std::vector<OracleIono> iono;
};

std::vector<OracleEpoch> ParseSbasTrace(const fs::path& trace)
{
    std::vector<OracleEpoch> epochs;
    std::ifstream in(trace);
    std::string line;
    int sat = 0;
    double satTime = 0;
    OracleIono pendingIono{};
    bool havePending = false;
    while (std::getline(in, line)) {
        int y, mo, d, h, mi, n;
        double s;
        long isbs;
        if (std::sscanf(line.c_str(), "3 rtkpos  : time=%d/%d/%d %d:%d:%lf", &y, &mo, &d, &h, &mi, &s) == 6) {
            OracleEpoch e;
            e.t = SecondsOfWeek(d, h, mi, s);
            epochs.push_back(e);
            continue;
        }
        if (const char* p = std::strstr(line.c_str(), "isbs=")) {
            // printed as the next epoch's input starts: the messages the
            // previous epoch had taken in
            if (std::sscanf(p, "isbs=%ld", &isbs) == 1 && !epochs.empty() && epochs.back().consumed < 0)
                epochs.back().consumed = isbs;
            continue;
        }
        if (epochs.empty()) continue;
        OracleEpoch& e = epochs.back();
        if (std::sscanf(line.c_str(), "4 satpos_sbas: time=%d/%d/%d %d:%d:%lf sat=%d", &y, &mo, &d, &h, &mi, &s, &n) == 7) {
            sat = n;
            satTime = SecondsOfWeek(d, h, mi, s);
            e.sats[sat].t = satTime;
            continue;
        }
        double a, b, c, dd;
        if (std::sscanf(line.c_str(), "5 sbslongcorr: sat=%d drs=%lf %lf %lf ddts=%lf", &n, &a, &b, &c, &dd) == 5) {
            OracleSat& o = e.sats[n];
            o.longTerm = true;
            o.ddtsM = dd;
            continue;
        }
        if (std::sscanf(line.c_str(), "5 sbsfastcorr: sat=%d prc=%lf", &n, &a) == 2) {
            e.sats[n].fast = true;
            e.sats[n].prc = a;
            continue;
        }
        if (std::sscanf(line.c_str(), "5 sbssatcorr: sat=%d drs=%lf %lf %lf", &n, &a, &b, &c) == 4) {
            e.sats[n].drs[0] = a;
            e.sats[n].drs[1] = b;
            e.sats[n].drs[2] = c;
            continue;
        }
        if (std::sscanf(line.c_str(), "4 sbsioncorr: pos=%lf %lf azel=%lf %lf", &a, &b, &c, &dd) == 4) {
            pendingIono = OracleIono{a, b, c, dd, 0};
            havePending = true;
            continue;
        }
        if (havePending && std::sscanf(line.c_str(), "5 sbsioncorr: dion=%lf", &a) == 1) {
            pendingIono.dion = a;
            e.iono.push_back(pendingIono);
            havePending = false;
        }
    }
    return epochs;
}

TEST(SbasRealData, CorrectionsAgreeWithAnIndependentEvaluation)
{
    if (!fs::exists(SbasFile()) || !fs::exists(NavFile())) GTEST_FAIL() << "recorded SBAS data not found under " << DataDir();
    const std::string tool = FindProgram("rnx2rtkp");
    if (tool.empty()) GTEST_FAIL() << "rnx2rtkp not installed";
    TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());

    const int geo = 137;
    std::vector<SbasLine> msgs;
    {
        std::ofstream sbs(tmp.path / "geo.sbs");
        for (const SbasLine& l : ReadLines(SbasFile())) {
            if (l.prn != geo || !IsL1(l)) continue;
            sbs << l.text << "\n";
            msgs.push_back(l);
        }
    }
    ASSERT_GT(msgs.size(), 1000u);

    // Receiver in Tokyo; pairs of epochs so that every compared epoch is
    // followed by one that reports how many messages it had taken in.
    const CCoord rcv = CCoord::FromGeodetic(35.7 * kDeg, 139.7 * kDeg, 50.0);
    const std::vector<double> epochs = {581700, 581730, 582300, 582330, 582900, 582930, 583170};

    // Pseudoranges from broadcast orbits, refined once for the signal travel time.
    std::vector<std::map<int, double>> prs(epochs.size());
    for (auto& m : prs)
        for (int prn = 1; prn <= 32; ++prn) m[prn] = 22e6;
    const fs::path brdcConf = tmp.path / "brdc.conf";
    std::ofstream(brdcConf) << "pos1-posmode=single\npos1-frequency=l1\npos1-elmask=0\npos1-ionoopt=off\n"
                               "pos1-tropopt=off\npos1-sateph=brdc\npos1-navsys=1\n";
    for (int pass = 0; pass < 2; ++pass) {
        WriteObs(tmp.path / "obs.rnx", rcv, epochs, prs);
        ASSERT_TRUE(RunCommand(tool + " -k " + brdcConf.string() + " -x 4 -o " + (tmp.path / "brdc.pos").string() + " " +
                        (tmp.path / "obs.rnx").string() + " " + NavFile() + " > /dev/null 2>&1"));
        const auto states = BroadcastStates(tmp.path / "brdc.pos.trace", epochs);
        std::vector<std::map<int, double>> next(epochs.size());
        for (const auto& [key, st] : states) {
            const CCoord sat(st.rs[0], st.rs[1], st.rs[2]);
            const CCoord los = sat - rcv;
            const double range = los.Norm();
            const CCoord up = CCoord(rcv.dX, rcv.dY, rcv.dZ);
            if (los.Dot(up) / (range * up.Norm()) < std::sin(10 * kDeg)) continue;
            const double sagnac = kOmegaE * (sat.dX * rcv.dY - sat.dY * rcv.dX) / kLight;
            next[key.first][key.second] = range + sagnac - kLight * st.dtsNs * 1e-9;
        }
        prs = next;
    }
    for (const auto& m : prs) ASSERT_GE(m.size(), 5u);
    WriteObs(tmp.path / "obs.rnx", rcv, epochs, prs);

    const fs::path sbasConf = tmp.path / "sbas.conf";
    std::ofstream(sbasConf) << "pos1-posmode=single\npos1-frequency=l1\npos1-elmask=10\npos1-ionoopt=sbas\n"
                               "pos1-tropopt=saas\npos1-sateph=brdc+sbas\npos1-navsys=1\npos1-sbassatsel=0\n";
    ASSERT_TRUE(RunCommand(tool + " -k " + sbasConf.string() + " -x 5 -o " + (tmp.path / "sbas.pos").string() + " " +
                    (tmp.path / "obs.rnx").string() + " " + NavFile() + " " + (tmp.path / "geo.sbs").string() +
                    " > /dev/null 2>&1"));
    const std::vector<OracleEpoch> oracle = ParseSbasTrace(tmp.path / "sbas.pos.trace");
    ASSERT_EQ(oracle.size(), epochs.size());

    int compared = 0, comparedIono = 0;
    for (const OracleEpoch& e : oracle) {
        if (e.consumed <= 0 || e.consumed > static_cast<long>(msgs.size())) continue;
        auto store = std::make_unique<SbasCorrectionStore>();
        for (long i = 0; i < e.consumed; ++i) Feed(store.get(), msgs[i]);
        const GPSTime t(2353, e.t);
        ASSERT_TRUE(SbasUpdateTime(store.get(), t)) << e.t;
        ASSERT_EQ(store->usGeoPrnInUse, geo);
        for (const auto& [sat, o] : e.sats) {
            if (!o.longTerm || !o.fast) continue;
            StSatCorrection_t c;
            ASSERT_TRUE(SbasGetSatCorrection(store.get(), GPSTime(2353, o.t), nullptr, sat, 0.5, 0.5, &c))
                << "epoch " << e.t << " sat " << sat;
            ASSERT_EQ(c.usFlags, SATCORR_LONG_TERM | SATCORR_FAST) << "epoch " << e.t << " sat " << sat;
            EXPECT_NEAR(c.dDx, o.drs[0], 0.1) << "epoch " << e.t << " sat " << sat;
            EXPECT_NEAR(c.dDy, o.drs[1], 0.1) << "epoch " << e.t << " sat " << sat;
            EXPECT_NEAR(c.dDz, o.drs[2], 0.1) << "epoch " << e.t << " sat " << sat;
            EXPECT_NEAR(c.dClock, o.ddtsM, 0.1) << "epoch " << e.t << " sat " << sat;
            EXPECT_NEAR(c.dPrc, o.prc, 0.1) << "epoch " << e.t << " sat " << sat;
            ++compared;
        }
        for (const OracleIono& io : e.iono) {
            double d = 0;
            ASSERT_TRUE(SbasIonoDelay(store.get(), t, io.lat * kDeg, io.lon * kDeg, io.el * kDeg, io.az * kDeg, &d))
                << "epoch " << e.t << " az " << io.az << " el " << io.el;
            EXPECT_NEAR(d, io.dion, 0.3) << "epoch " << e.t << " az " << io.az << " el " << io.el;
            ++comparedIono;
        }
    }
    RecordProperty("compared", compared);
    RecordProperty("comparedIono", comparedIono);
    std::printf("compared %d orbit/clock/fast, %d ionospheric delays\n", compared, comparedIono);
    EXPECT_GE(compared, 15);
    EXPECT_GE(comparedIono, 15);
}

}  // namespace
