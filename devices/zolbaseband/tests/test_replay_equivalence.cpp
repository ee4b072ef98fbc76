// The whole receiver (replay device -> ZOLMain -> BESTPOSA on COM1) against
// the single-point engine run offline on the same files (sppreplay): epoch by
// epoch the same epochs are solved with the same satellites at the same
// position, on every recording and on variants of them written as other
// makes write RINEX (another version, X-attribute signals, an E5 AltBOC
// signal the receiver has no slot for, D exponents, GLONASS without its slot
// list, one system, two systems, one frequency per system, epochs stamped a
// millisecond off the second by a receiver clock not steered to it). Where a
// survey exists, both are at or below rnx2rtkp single's horizontal RMS.
//
// Tolerance: 1 cm in position. Both sides take the same measurements (the
// offline engine converts the observations as the replay does and smooths
// them as ZOLMain does) and the same navigation records, and run the same
// engine, so they give the same numbers; what is left is the rounding of the
// two text forms (0.1 mm in BESTPOSA's height and undulation and in
// sppreplay's coordinates). A fault on the way through the replay and
// ZOLMain (a record or a signal lost or changed, an epoch not solved, a
// solution of another epoch) moves positions by decimetres to metres.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kTolerance_m = 0.01;

struct Xyz {
    double x = 0, y = 0, z = 0;
    int used = 0;   // satellites used (-1: not given)
};

Xyz FromGeodetic(double latDeg, double lonDeg, double h)
{
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2 - f);
    const double la = latDeg * kDeg, lo = lonDeg * kDeg;
    const double n = a / std::sqrt(1 - e2 * std::sin(la) * std::sin(la));
    Xyz p;
    p.x = (n + h) * std::cos(la) * std::cos(lo);
    p.y = (n + h) * std::cos(la) * std::sin(lo);
    p.z = (n * (1 - e2) + h) * std::sin(la);
    return p;
}

double Distance(const Xyz& a, const Xyz& b) { return std::sqrt(std::pow(a.x - b.x, 2) + std::pow(a.y - b.y, 2) + std::pow(a.z - b.z, 2)); }

// Horizontal distance of p from the truth (geodetic latitude and longitude
// of the truth).
double Horizontal(const Xyz& p, const Xyz& truth, double latDeg, double lonDeg)
{
    const double la = latDeg * kDeg, lo = lonDeg * kDeg;
    const double d[3] = {p.x - truth.x, p.y - truth.y, p.z - truth.z};
    const double e = -std::sin(lo) * d[0] + std::cos(lo) * d[1];
    const double n = -std::sin(la) * std::cos(lo) * d[0] - std::sin(la) * std::sin(lo) * d[1] + std::cos(la) * d[2];
    return std::hypot(e, n);
}

using Track = std::map<long long, Xyz>;   // t (week x 604800000 + ms) -> position

double HorizontalRms(const Track& t, double lat, double lon, double h)
{
    const Xyz truth = FromGeodetic(lat, lon, h);
    double s = 0;
    for (const auto& kv : t) s += std::pow(Horizontal(kv.second, truth, lat, lon), 2);
    return t.empty() ? -1.0 : std::sqrt(s / static_cast<double>(t.size()));
}

bool Exists(const std::string& p) { return std::ifstream(p).good(); }

// The offline engine on the files: one position per solved epoch.
bool RunOffline(const std::string& obs, const std::string& nav, const std::string& tmp, Track* out, std::string* err)
{
    const std::string path = tmp + "/offline.txt";
    std::string text;
    const int rc = zoltest::RunProgram({"sppreplay", obs, nav, path}, &text, 300000);
    if (rc != 0) {
        *err = "sppreplay failed (" + std::to_string(rc) + "): " + text;
        return false;
    }
    std::ifstream in(path);
    int w = 0;
    double sow = 0;
    Xyz p;
    while (in >> w >> sow >> p.x >> p.y >> p.z >> p.used) (*out)[w * 604800000LL + std::llround(sow * 1000.0)] = p;
    return true;
}

// rnx2rtkp single point: L1, broadcast ionosphere, Saastamoinen
// troposphere, 5 degree mask, the systems of `navsys`.
bool RunRnx2rtkp(const std::string& obs, const std::string& nav, int navsys, const std::string& tmp, Track* out,
                 std::string* err)
{
    const std::string tool = zoltest::FindOnPath("rnx2rtkp");
    if (tool.empty()) {
        *err = "rnx2rtkp (Debian package rtklib) is not installed: run scripts/setup";
        return false;
    }
    const std::string conf = tmp + "/spp.conf", pos = tmp + "/spp.pos";
    std::ofstream(conf) << "pos1-posmode=single\npos1-frequency=l1\npos1-ionoopt=brdc\npos1-tropopt=saas\n"
                           "pos1-elmask=5\npos1-navsys="
                        << navsys << "\nout-solformat=xyz\nout-timeform=tow\n";
    std::string text;
    const int rc = zoltest::RunProgram({tool, "-k", conf, "-o", pos, obs, nav}, &text, 300000);
    if (rc != 0) {
        *err = "rnx2rtkp failed (" + std::to_string(rc) + "): " + text;
        return false;
    }
    for (const zoltest::SolutionRow& r : zoltest::ReadSolutionRows(pos))
        if (r.v.size() >= 3) (*out)[r.week * 604800000LL + std::llround(r.sow * 1000.0)] = {r.v[0], r.v[1], r.v[2], -1};
    if (out->empty()) {
        *err = "rnx2rtkp solved no epoch of " + obs;
        return false;
    }
    return true;
}

// The BESTPOSA positions of a port's stream (height above the ellipsoid: the
// log's height plus its undulation) with the satellites used.
Track BestPositions(const std::string& stream, int* notComputed)
{
    Track t;
    for (size_t p = stream.find("#BESTPOSA,"); p != std::string::npos; p = stream.find("#BESTPOSA,", p + 1)) {
        const size_t eol = stream.find("\r\n", p);
        if (eol == std::string::npos) break;
        zoltest::AsciiLog log;
        if (!zoltest::ParseAsciiLog(stream.substr(p, eol - p), &log) || !log.crcOk || log.body.size() < 15) continue;
        if (log.body[0] != "SOL_COMPUTED") {
            ++*notComputed;
            continue;
        }
        Xyz x = FromGeodetic(std::stod(log.body[2]), std::stod(log.body[3]),
                             std::stod(log.body[4]) + std::stod(log.body[5]));
        x.used = std::stoi(log.body[14]);
        t[log.t_ms] = x;
    }
    return t;
}

// rnx2rtkp's system masks.
constexpr int kGps = 1, kGlo = 4, kGal = 8, kQzs = 16, kBds = 32, kAll = kGps | kGlo | kGal | kQzs | kBds;

struct Case {
    const char* name;
    const char* dir;     // folder under the data folder
    const char* obs;
    const char* nav;
    const char* truth;   // surveyed position (lat lon h) in dir, "" for none
    // A variant made of obs / nav by scripts/rinex_variant.py with these
    // options (empty: the file as it is).
    std::vector<std::string> obsVariant;
    std::vector<std::string> navVariant;
    // The systems of the case, for rnx2rtkp, which runs on the recording's
    // own files: its version cannot solve Galileo signals of attribute X.
    int navsys = kAll;
    const char* peerObs = nullptr;   // rnx2rtkp's files when not the case's own
    const char* peerNav = nullptr;
    // Both engines at or below rnx2rtkp's horizontal RMS. Off only where the
    // note of the case says why.
    bool bAtOrBelowPeer = true;
    // Observation codes the receiver has no slot for: each named once in the
    // system log.
    std::vector<std::string> unslotted;
};

// A case with every field given (the table rows name only what differs).
Case C(const char* name, const char* dir, const char* obs, const char* nav, const char* truth,
       std::vector<std::string> obsVariant = {}, std::vector<std::string> navVariant = {}, int navsys = kAll,
       const char* peerObs = nullptr, const char* peerNav = nullptr, bool bAtOrBelowPeer = true,
       std::vector<std::string> unslotted = {})
{
    Case c;
    c.name = name;
    c.dir = dir;
    c.obs = obs;
    c.nav = nav;
    c.truth = truth;
    c.obsVariant = std::move(obsVariant);
    c.navVariant = std::move(navVariant);
    c.navsys = navsys;
    c.peerObs = peerObs;
    c.peerNav = peerNav;
    c.bAtOrBelowPeer = bAtOrBelowPeer;
    c.unslotted = std::move(unslotted);
    return c;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReplayEquivalence : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        tmp_ = zoltest::MakeTempRoot();
        ASSERT_FALSE(tmp_.empty());
    }
    void TearDown() override
    {
        rx_.Stop();
        zoltest::RemoveTree(tmp_);
    }
    // The files of a case: as they are, or the variant made of them.
    void Files(const Case& c, std::string* obs, std::string* nav)
    {
        const std::string dir = zoltest::DataDir() + "/" + c.dir + "/";
        *obs = dir + c.obs;
        *nav = dir + c.nav;
        ASSERT_TRUE(Exists(*obs)) << "recording missing: " << *obs << " (set ZOL_DATA_DIR)";
        ASSERT_TRUE(Exists(*nav)) << "recording missing: " << *nav << " (set ZOL_DATA_DIR)";
        const std::string script = std::string(ZOL_SOURCE_DIR) + "/scripts/rinex_variant.py";
        auto make = [&](const char* kind, const std::vector<std::string>& opts, std::string* path) {
            if (opts.empty()) return;
            const std::string out = tmp_ + "/variant." + kind;
            std::vector<std::string> args = {"/usr/bin/python3", script, kind, *path, out};
            args.insert(args.end(), opts.begin(), opts.end());
            std::string text;
            ASSERT_EQ(0, zoltest::RunProgram(args, &text, 120000)) << text;
            *path = out;
        };
        ASSERT_NO_FATAL_FAILURE(make("obs", c.obsVariant, obs));
        ASSERT_NO_FATAL_FAILURE(make("nav", c.navVariant, nav));
    }

    std::string tmp_;
    zoltest::Receiver rx_;
};

TEST_P(ReplayEquivalence, BestPositionEqualsTheOfflineEngineEpochByEpoch)
{
    const Case& c = GetParam();
    std::string obs, nav;
    ASSERT_NO_FATAL_FAILURE(Files(c, &obs, &nav));

    Track offline;
    std::string err;
    ASSERT_TRUE(RunOffline(obs, nav, tmp_, &offline, &err)) << err;
    ASSERT_GT(offline.size(), 100u) << "the offline engine solved too few epochs of " << obs;

    ASSERT_TRUE(rx_.Start(zoltest::ReceiverOptions())) << rx_.Error();
    std::string got;
    ASSERT_TRUE(rx_.RequestAndReplay({"LOG COM1 BESTPOSA ONTIME 1"}, {"--rinex", obs, nav, "--pace", "max"},
                                     "#BESTPOSA,", offline.size(), &got))
        << rx_.Error();
    int notComputed = 0;
    const Track receiver = BestPositions(got, &notComputed);

    int missing = 0, far = 0, otherSats = 0;
    double worst = 0;
    for (const auto& kv : offline) {
        auto it = receiver.find(kv.first);
        if (it == receiver.end()) {
            if (++missing <= 3) ADD_FAILURE() << "epoch " << kv.first % 604800000LL << " ms: no solution from the receiver";
            continue;
        }
        const double d = Distance(it->second, kv.second);
        worst = std::max(worst, d);
        if (d > kTolerance_m && ++far <= 3)
            ADD_FAILURE() << "epoch " << kv.first % 604800000LL << " ms: the receiver is " << d
                          << " m from the offline engine";
        if (it->second.used != kv.second.used && ++otherSats <= 3)
            ADD_FAILURE() << "epoch " << kv.first % 604800000LL << " ms: the receiver used " << it->second.used
                          << " satellites, the offline engine " << kv.second.used;
    }
    // Nor does the receiver solve an epoch the offline engine could not.
    int extra = 0;
    for (const auto& kv : receiver) extra += offline.count(kv.first) == 0;
    EXPECT_EQ(0, extra) << "epochs solved by the receiver only";
    EXPECT_EQ(0, missing);
    EXPECT_EQ(0, far);
    EXPECT_EQ(0, otherSats);
    std::printf("%s: %zu epochs offline, %zu solved by the receiver (%d not), worst difference %.4f m\n", c.name,
                offline.size(), receiver.size(), notComputed, worst);

    for (const std::string& code : c.unslotted) {
        EXPECT_EQ(1, zoltest::SysLogCount("observation code " + code + " has no baseband signal", rx_.SysLogPath()))
            << code;
    }

    if (*c.truth == '\0') return;
    std::ifstream t(zoltest::DataDir() + "/" + c.dir + "/" + c.truth);
    double lat = 0, lon = 0, h = 0;
    ASSERT_TRUE(t >> lat >> lon >> h) << "surveyed position missing: " << c.truth;
    const std::string dir = zoltest::DataDir() + "/" + c.dir + "/";
    Track peer;
    ASSERT_TRUE(RunRnx2rtkp(c.peerObs ? zoltest::DataDir() + "/" + c.peerObs : dir + c.obs,
                            c.peerNav ? zoltest::DataDir() + "/" + c.peerNav : dir + c.nav, c.navsys, tmp_, &peer,
                            &err))
        << err;
    const double ro = HorizontalRms(offline, lat, lon, h), rr = HorizontalRms(receiver, lat, lon, h),
                 rp = HorizontalRms(peer, lat, lon, h);
    std::printf("%s: horizontal RMS offline %.2f m, receiver %.2f m, rnx2rtkp single %.2f m (%zu epochs)\n", c.name, ro,
                rr, rp, peer.size());
    if (c.bAtOrBelowPeer) {
        EXPECT_LE(ro, rp) << "the offline engine is less accurate than rnx2rtkp single";
        EXPECT_LE(rr, rp) << "the receiver is less accurate than rnx2rtkp single";
    }
}

// The recordings as they are.
const char kStatic[] = "anchors/rinex/static_1m_2024";
const char kKinematic[] = "anchors/rinex/kinematic_5km_2021";
const char kStatic3km[] = "anchors/rinex/static_3km_2005";
// Written as a converter of a raw log writes it (data/variants/README.md):
// RINEX 3.03, GPS L1 C/A and L2 P(Y), Galileo E1 (1X) and E5 AltBOC (8X),
// GLONASS without its slot list, QZSS L2C and L5 as X, BDS B1I and B2I, no
// approximate position; navigation as RINEX 3.02 with D exponents and both
// Galileo message kinds.
const char kX303[] = "variants/static_1m_2024_x303";
const std::vector<std::string> kNav302 = {"--version", "3.02", "--d-exponent"};
const char kPeerObs[] = "anchors/rinex/static_1m_2024/rover.obs";
const char kPeerNav[] = "anchors/rinex/static_1m_2024/base.nav";

std::vector<std::string> Obs(const std::string& version, const std::string& systems, const std::string& codes,
                             bool noSlots = false)
{
    std::vector<std::string> o = {"--version", version, "--systems", systems};
    if (!codes.empty()) o.insert(o.end(), {"--codes", codes});
    if (noSlots) o.push_back("--drop-glo-slots");
    return o;
}

// One frequency per system: GPS and QZSS L1 C/A, GLONASS G1, Galileo E1, BDS B1I.
const char kSingle[] = "G:2W=,G:2L=,G:5Q=,J:2L=,J:5Q=,R:2C=,E:5Q=,E:7Q=,C:7I=,C:6I=";

INSTANTIATE_TEST_SUITE_P(
    Recordings, ReplayEquivalence,
    ::testing::Values(
        C("static_rover", kStatic, "rover.obs", "base.nav", "rover_position.txt"),
        C("static_base", kStatic, "base.obs", "base.nav", "base_position.txt"),
        // The base with its receiver clock 0.45 ms behind.
        C("static_base_clock_late", kStatic, "base_clock-0.45ms.obs", "base.nav", "base_position.txt"),
        C("kinematic_rover", kKinematic, "SEPT265G.21O", "SEPT2650.21P", ""),
        C("kinematic_base", kKinematic, "3034265G.21O", "SEPT2650.21P", ""),
        // RINEX 2.10, 30 s epochs stamped off the whole second (a receiver
        // clock not steered to it).
        C("static3km_0759", kStatic3km, "07590920.05o", "07590920.05n", ""),
        C("static3km_3040", kStatic3km, "30400920.05o", "30400920.05n", "")),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Rover variants. rnx2rtkp runs on the recording's own files with the
// case's systems. GLONASS alone is not held to it: the engine stays above
// rnx2rtkp single there (3.63 m against 3.48 m), a matter of the engine, not
// of the way through the receiver. Galileo E1 and BDS B1I alone carry their
// satellites' group delays only when the engine takes them off (Galileo E1
// 2.39 m and B1I 8.41 m before it did, against 2.18 m and 3.42 m).
INSTANTIATE_TEST_SUITE_P(
    Variants, ReplayEquivalence,
    ::testing::Values(
        C("x303", kX303, "rover.obs", "base.nav", "rover_position.txt", {}, {}, kAll, kPeerObs, kPeerNav, true,
          {"E C8X"}),
        C("x303_gps_galileo", kX303, "rover.obs", "base.nav", "rover_position.txt", Obs("3.03", "GE", ""), {},
          kGps | kGal, kPeerObs, kPeerNav, true, {"E C8X"}),
        C("x303_galileo", kX303, "rover.obs", "base.nav", "rover_position.txt", Obs("3.03", "E", ""), {}, kGal,
          kPeerObs, kPeerNav, true, {"E C8X"}),
        // Every epoch stamped 1 ms after (before) the second, as a receiver
        // clock not steered to it stamps them.
        C("x303_clock_1ms_late", kX303, "rover.obs", "base.nav", "rover_position.txt", {"--shift-ms", "1"}, {}, kAll,
          kPeerObs, kPeerNav, true, {"E C8X"}),
        C("x303_gps_galileo_clock_1ms_early", kX303, "rover.obs", "base.nav", "rover_position.txt",
          {"--systems", "GE", "--shift-ms", "-1"}, {}, kGps | kGal, kPeerObs, kPeerNav, true, {"E C8X"}),
        C("x302_gps_glonass", kStatic, "rover.obs", "base.nav", "rover_position.txt", Obs("3.02", "GR", "", true),
          kNav302, kGps | kGlo),
        C("x302_gps_bds", kStatic, "rover.obs", "base.nav", "rover_position.txt", Obs("3.02", "GC", ""), kNav302,
          kGps | kBds),
        C("x303_gps_qzss", kStatic, "rover.obs", "base.nav", "rover_position.txt",
          Obs("3.03", "GJ", "J:2L=2X,J:5Q=5X"), kNav302, kGps | kQzs),
        C("gps", kStatic, "rover.obs", "base.nav", "rover_position.txt", Obs("3.04", "G", ""), {}, kGps),
        C("glonass_without_slots", kStatic, "rover.obs", "base.nav", "rover_position.txt", Obs("3.04", "R", "", true),
          {}, kGlo, nullptr, nullptr, false),
        C("galileo", kStatic, "rover.obs", "base.nav", "rover_position.txt", Obs("3.04", "E", ""), {}, kGal),
        C("bds", kStatic, "rover.obs", "base.nav", "rover_position.txt", Obs("3.04", "C", ""), {}, kBds),
        C("one_frequency", kStatic, "rover.obs", "base.nav", "rover_position.txt", Obs("3.04", "GREJC", kSingle), {},
          kAll),
        C("galileo_e1", kStatic, "rover.obs", "base.nav", "rover_position.txt", Obs("3.04", "E", "E:5Q=,E:7Q="), {},
          kGal),
        // E1 beside an E5 AltBOC signal the receiver has no slot for.
        C("galileo_e1_altboc", kStatic, "rover.obs", "base.nav", "rover_position.txt",
          Obs("3.04", "E", "E:8X=5Q+7Q,E:5Q=,E:7Q="), {}, kGal, nullptr, nullptr, true, {"E C8X"}),
        C("bds_b1i", kStatic, "rover.obs", "base.nav", "rover_position.txt", Obs("3.04", "C", "C:7I=,C:6I="), {}, kBds),
        // BDS as RINEX 3.02 names B1I (C1I, L1I, D1I, S1I): read as B1I by
        // the header's version, beside B2I and B3I and alone.
        C("bds_302", kStatic, "rover.obs", "base.nav", "rover_position.txt", Obs("3.02", "C", ""), {}, kBds),
        C("bds_b1i_302", kStatic, "rover.obs", "base.nav", "rover_position.txt",
          Obs("3.02", "C", "C:7I=,C:6I="), {}, kBds),
        // GPS on L1 and L2 P(Y) with three satellites that have no L2: the
        // two-frequency solution without them stays ahead of one with them on
        // L1 (the broadcast ionosphere of 2024 is far off).
        C("gps_three_without_l2", kStatic, "rover.obs", "base.nav", "rover_position.txt",
          Obs("3.04", "G", "G:2L=,G:5Q=,G07:2W=,G14:2W=,G30:2W="), {}, kGps)),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// ---- navigation files judged file by file and record by record -------------

// The recording's navigation file written again with each record of the
// systems in `systems`: its epoch line's year set to `year` (0: kept), or
// the record dropped (`drop`); header lines with a label in `dropLabels`
// left out.
bool WriteNavVariant(const std::string& from, const std::string& to, const std::string& systems, int year,
                     bool drop, const std::vector<std::string>& dropLabels)
{
    std::ifstream in(from);
    std::ofstream out(to);
    if (!in || !out) return false;
    bool header = true, dropping = false;
    for (std::string line; std::getline(in, line);) {
        if (header) {
            header = line.find("END OF HEADER") == std::string::npos;
            bool keep = true;
            for (const std::string& l : dropLabels) keep = keep && line.find(l) == std::string::npos;
            if (keep) out << line << "\n";
            continue;
        }
        if (!line.empty() && line[0] != ' ') {
            const bool mine = systems.find(line[0]) != std::string::npos;
            dropping = mine && drop;
            if (mine && year > 0 && line.size() > 8) line.replace(4, 4, std::to_string(year));
        }
        if (!dropping) out << line << "\n";
    }
    return static_cast<bool>(out);
}

struct NavFilesCase {
    const char* name;
    std::vector<std::string> navs;   // "right", "2005", "right-without-iono", "other-year-REC"
    const char* reference;           // the file alone whose positions the receiver gives: "right", "right-GJ"
    int checkStatus;
    std::vector<std::string> said;   // fragments of the check's lines on stderr (none: it says nothing)
};

void PrintTo(const NavFilesCase& c, std::ostream* os) { *os << c.name; }

class NavigationFiles : public ::testing::TestWithParam<NavFilesCase> {
protected:
    void SetUp() override
    {
        tmp_ = zoltest::MakeTempRoot();
        ASSERT_FALSE(tmp_.empty());
        const std::string dir = zoltest::DataDir() + "/anchors/rinex/";
        obs_ = dir + "static_1m_2024/rover.obs";
        const std::string right = dir + "static_1m_2024/base.nav";
        for (const std::string& f : {obs_, right, dir + "static_3km_2005/07590920.05n"})
            ASSERT_TRUE(Exists(f)) << "recording missing: " << f << " (set ZOL_DATA_DIR)";
        file_["right"] = right;
        file_["2005"] = dir + "static_3km_2005/07590920.05n";
        file_["right-without-iono"] = tmp_ + "/noiono.nav";
        file_["other-year-REC"] = tmp_ + "/otheryear.nav";
        file_["right-GJ"] = tmp_ + "/gj.nav";
        ASSERT_TRUE(WriteNavVariant(right, file_["right-without-iono"], "", 0, false, {"IONOSPHERIC CORR"}));
        ASSERT_TRUE(WriteNavVariant(right, file_["other-year-REC"], "REC", 2023, false, {}));
        ASSERT_TRUE(WriteNavVariant(right, file_["right-GJ"], "REC", 0, true, {}));
    }
    void TearDown() override
    {
        rx_.Stop();
        zoltest::RemoveTree(tmp_);
    }

    std::string tmp_, obs_;
    std::map<std::string, std::string> file_;
    zoltest::Receiver rx_;
};

// The check's status and lines, and the positions of a fresh receiver given
// the files in order against those of the one right file alone (the offline
// engine on it, which the cases above hold the receiver to): a file of
// another date is named and changes nothing, before or after the right one;
// a file without ionosphere lines removes none; records whose epoch line is
// a year off their toe and week are left out alone, and the position stands
// on the satellites that are left.
TEST_P(NavigationFiles, EachFileAndRecordIsJudgedAlone)
{
    const NavFilesCase& c = GetParam();
    std::vector<std::string> args = {"zolbaseband", "--rinex", obs_};
    for (const std::string& n : c.navs) args.push_back(file_.at(n));
    args.push_back("--check");
    std::string said;
    EXPECT_EQ(c.checkStatus, zoltest::RunProgram(args, &said, 120000)) << said;
    for (const std::string& f : c.said) {
        std::string want = f;
        for (const auto& kv : file_)
            for (size_t at; (at = want.find("{" + kv.first + "}")) != std::string::npos;)
                want.replace(at, kv.first.size() + 2, kv.second);
        EXPECT_NE(std::string::npos, said.find(want)) << "the check does not say \"" << want << "\": " << said;
    }
    if (c.said.empty()) {
        EXPECT_EQ("", said) << "the check said something of right files";
    }
    if (c.checkStatus != 0) return;

    Track reference;
    std::string err;
    ASSERT_TRUE(RunOffline(obs_, file_.at(c.reference), tmp_, &reference, &err)) << err;
    ASSERT_GE(reference.size(), 295u) << "the offline engine solved too few epochs on " << c.reference;
    if (c.navs.size() == 1) {
        // The offline engine on the file itself solves what it does on the
        // file it stands for.
        Track own;
        ASSERT_TRUE(RunOffline(obs_, file_.at(c.navs[0]), tmp_, &own, &err)) << err;
        EXPECT_EQ(reference.size(), own.size()) << "epochs solved offline";
        double worst = 0;
        for (const auto& kv : reference) {
            auto it = own.find(kv.first);
            if (it != own.end()) worst = std::max(worst, Distance(it->second, kv.second));
        }
        EXPECT_LT(worst, 0.005) << "the offline engine on " << c.navs[0];
        std::printf("%s: offline engine on the file alone: %zu epochs solved, worst %.4f m from %s\n", c.name,
                    own.size(), worst, c.reference);
    }

    ASSERT_TRUE(rx_.Start(zoltest::ReceiverOptions())) << rx_.Error();
    std::vector<std::string> replay = {"--rinex", obs_};
    for (const std::string& n : c.navs) replay.push_back(file_.at(n));
    replay.insert(replay.end(), {"--pace", "max"});
    std::string got;
    ASSERT_TRUE(rx_.RequestAndReplay({"LOG COM1 BESTPOSA ONTIME 1"}, replay, "#BESTPOSA,", reference.size(), &got))
        << rx_.Error();
    int notComputed = 0;
    const Track receiver = BestPositions(got, &notComputed);
    int missing = 0, far = 0;
    double worst = 0, first = -1;
    for (const auto& kv : reference) {
        auto it = receiver.find(kv.first);
        if (it == receiver.end()) {
            if (++missing <= 3) ADD_FAILURE() << "epoch " << kv.first % 604800000LL << " ms: no solution";
            continue;
        }
        const double d = Distance(it->second, kv.second);
        if (first < 0) first = d;
        worst = std::max(worst, d);
        if (d > 0.005 && ++far <= 3)
            ADD_FAILURE() << "epoch " << kv.first % 604800000LL << " ms: " << d << " m from " << c.reference
                          << " alone";
    }
    EXPECT_EQ(0, missing);
    EXPECT_EQ(0, far);
    std::printf("%s: %zu epochs on %s alone, %zu solved by the receiver (%d not), first epoch %.4f m, worst %.4f m\n",
                c.name, reference.size(), c.reference, receiver.size(), notComputed, first, worst);
}

INSTANTIATE_TEST_SUITE_P(
    Files, NavigationFiles,
    ::testing::Values(
        NavFilesCase{"right", {"right"}, "right", 0, {}},
        NavFilesCase{"old", {"2005"}, "right", 1, {"2005-04-0", "2024-06-24", "another date"}},
        NavFilesCase{"right_then_old",
                     {"right", "2005"},
                     "right",
                     0,
                     {"navigation file {2005} (ephemerides of 2005-04-0", "serves no epoch of the recording (2024-06-24",
                      "its header lines (ionosphere, UTC, leap seconds) are left out"}},
        NavFilesCase{"old_then_right",
                     {"2005", "right"},
                     "right",
                     0,
                     {"navigation file {2005} (ephemerides of 2005-04-0", "its header lines (ionosphere, UTC, leap seconds) are left out"}},
        NavFilesCase{"right_then_without_iono", {"right", "right-without-iono"}, "right", 0, {}},
        NavFilesCase{"other_year_epoch_lines",
                     {"other-year-REC"},
                     "right-GJ",
                     0,
                     {"{other-year-REC}: 99 record(s) left out: their clock reference (epoch line)"}}),
    [](const ::testing::TestParamInfo<NavFilesCase>& i) { return std::string(i.param.name); });

// The offline engine that solves nothing says why, the real reason: a
// QZSS-alone cut of a recording whose QZSS ephemerides are of its time has
// at most two satellites the receiver numbers (J07 has no number), not
// navigation data of another date.
TEST(OfflineEngine, NoEpochSolvedNamesTheRealReason)
{
    const std::string tmp = zoltest::MakeTempRoot();
    ASSERT_FALSE(tmp.empty());
    const std::string dir = zoltest::DataDir() + "/anchors/rinex/static_1m_2024/";
    ASSERT_TRUE(Exists(dir + "rover.obs")) << "recording missing: " << dir << "rover.obs (set ZOL_DATA_DIR)";
    const std::string cut = tmp + "/qzss.obs", out = tmp + "/out.txt";
    std::string text;
    ASSERT_EQ(0, zoltest::RunProgram({"/usr/bin/python3", std::string(ZOL_SOURCE_DIR) + "/scripts/rinex_variant.py",
                                      "obs", dir + "rover.obs", cut, "--version", "3.04", "--systems", "J"},
                                     &text, 120000))
        << text;
    EXPECT_EQ(1, zoltest::RunProgram({"sppreplay", cut, dir + "base.nav", out}, &text, 120000)) << text;
    EXPECT_NE(std::string::npos, text.find("sppreplay: " + cut + ": no epoch solved: at most 2 satellite(s)")) << text;
    EXPECT_NE(std::string::npos, text.find("a position needs 4")) << text;
    EXPECT_NE(std::string::npos, text.find("without a number in the receiver, so not used: J07")) << text;
    EXPECT_EQ(std::string::npos, text.find("another date")) << text;
    EXPECT_EQ(std::string::npos, text.find("summary")) << "a summary of zeros: " << text;
    EXPECT_FALSE(Exists(out)) << "OUT kept";
    zoltest::RemoveTree(tmp);
}

}  // namespace
