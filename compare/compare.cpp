// zolcompare: runs each recorded pair of data/anchors/rinex through this
// receiver and through rnx2rtkp and prints one table, ours beside the peer's.
//
//   zolcompare [--only NAME]... [--data DIR] [--no-receiver] [--no-heading] [--no-two-receivers] [--no-variants]
//              [--slow] [--check]
//   zolcompare --through-peer [--only NAME]...
//
// --only NAME (several allowed) takes the recordings named: the three of
// data/ or any folder NAME under ZOL_DATA_DIR/anchors/rinex holding the
// usual files (base.obs, rover.obs, base.nav, base_position.txt and
// rover_position.txt, the positions as latitude, longitude and ellipsoidal
// height); a NAME with no such folder ends the run with status 2 and one
// line naming where it looked; a folder missing one of the files gets one
// line naming the files missing.
//
// The programs it runs are those in its own folder (the build's bin folder or
// an install's; ZOL_BIN_DIR names another). The recordings are the source
// tree's data/ for the build's zolcompare and the copy installed with it
// (share/zol of the prefix) for an installed one; --data DIR (or
// ZOL_DATA_DIR) names another folder holding anchors/rinex. What is missing
// is named on stderr, with where it was looked for, and the run ends with
// status 1.
//
// --through-peer prints the other table, RTK through a peer (ThroughPeer):
// per recording (and the static pair with its base clock 0.45 ms behind,
// with and without the base's Doppler),
// rnx2rtkp kinematic with the recording as base and with our base
// receiver's MSM7 and MSM4 (read by convbin) as base; our rover with the RTK
// engine process on our MSM4 and on str2str's MSM7 (RTKLIB's encoder) of the
// same observations, fed epoch by epoch on COM2.
//
// --check: the exit status is 1 also when ours solves fewer epochs (single
// point) or fixes fewer (RTK) than the peer on a recording.
//
// The receivers a row starts take their ports from the settings scripts/run
// reads: ZOL_KNOWN_PORT the bus registry's, ZOL_COM1_TCP_PORT and
// ZOL_COM2_TCP_PORT the TCP ports of COM1 and COM2; a rover beside its base
// takes the next bus port and COM ports 10 higher, as scripts/run --rtk
// gives them. A setting not given: a free port for each receiver.
//
// Per recording:
//  - single point of the rover file: the whole receiver (ZOLMain on a private
//    bus, the replay device at full pace) logging BESTPOSA every epoch, against
//    rnx2rtkp single (broadcast ionosphere, Saastamoinen, 5 degree mask);
//  - RTK of the pair: the offline replay of the RTK engine (rtkreplay) and of
//    the RTK engine process's adapter (rtkreplay --adapter), against rnx2rtkp
//    kinematic (L1+L2, all systems of the files, continuous ambiguity
//    resolution with GLONASS and BDS, 15 degree mask, forward); and RTK
//    through two whole receivers (base sending RTCM 3 over TCP to a rover
//    with the RTK engine process, both replaying one recorded epoch per
//    second of wall time: a pair of 30 s epochs replays as in real time, only
//    thirty times sooner; --slow replays both in real time), counted per
//    rover epoch by the solution of that epoch: BESTPOSA, or MATCHEDPOSA of
//    the epoch where only that one is fixed (the matched result of an epoch
//    comes after the epoch's own output);
//  - heading, where the pair's two antennas stand still and are surveyed
//    (static_1m_2024): the receiver with the RTK engine process in MODE
//    HEADING2 (base.obs first antenna, rover.obs second, real time, first
//    150 epochs) logging HEADINGA (and, for an epoch HEADINGA has no heading
//    for, the heading of BSLNXYZA of that epoch), against rnx2rtkp movingbase
//    (L1+L2, 10 degree mask, continuous AR) on the same epochs; RMS of the
//    fixed headings (degrees) to the surveyed baseline in the horizontal
//    column.
//  - the single-point variants of a RINEX 3 rover (scripts/rinex_variant.py):
//    Galileo E1 alone, BDS B1I alone, GPS with its second frequency on the
//    satellites of even number only; the receiver beside rnx2rtkp single on
//    the same variant (--no-variants leaves them out);
//  - RTK of GPS alone (both files cut to GPS by scripts/rinex_variant.py
//    where they are RINEX 3) at the RTK elevation mask of 15 degrees:
//    rtkreplay --elev-mask 15 and its adapter against rnx2rtkp kinematic
//    (GPS only, same mask); with GLONASS or all systems a weak second
//    frequency does not show.
// Columns: epochs of the rover file, epochs solved, epochs fixed, horizontal
// and vertical RMS of the solved (single point) or fixed (RTK) epochs to the
// surveyed rover position ("-" where the rover moves and no survey exists).
// A pair whose files share no epoch, or whose base position is unknown, gets
// one line saying so.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/LogStream.h"
#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/geoid/zol_geoid.h"
#include "gnss/rinex/RinexObs.h"
#include "gnss/constants/GnssConstants.h"

namespace {

struct Pair {
    std::string name, dir, base, rover;
    std::vector<std::string> nav;
    bool hasBase = false, hasTruth = false, staticRover = true;
    double basePos[3] = {0, 0, 0}, truth[3] = {0, 0, 0};
    std::string navsys = "63";  // rnx2rtkp: GPS, SBAS, GLONASS, Galileo, QZSS, BDS
    std::string baseFile;       // rnx2rtkp's base observations when not the recording's (a full path)
    std::string roverFile;      // the rover observations when not the recording's (a full path)
    std::vector<std::string> replayArgs;  // rtkreplay's options beyond the files and --base
};

// The run's bound (--bound SECONDS; 0: none): every wait on a program ends
// by it, so that a run that hangs still ends, before whoever started it
// gives up on it, with its table and the last lines of what it waited on.
long long g_boundEndMs = 0;
int g_boundSeconds = 0;

long long SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A wait of `wantMs`, cut to what is left of the run's bound.
int LeftMs(int wantMs)
{
    if (g_boundEndMs == 0) return wantMs;
    return static_cast<int>(std::max(0LL, std::min<long long>(wantMs, g_boundEndMs - SteadyMs())));
}

bool PastBound() { return g_boundEndMs != 0 && SteadyMs() >= g_boundEndMs; }

std::string BoundText() { return "no end within the run's bound (--bound " + std::to_string(g_boundSeconds) + ")"; }

// The last lines of a program's output, one text.
std::string LastLines(const std::string& text, size_t count = 6)
{
    size_t at = text.size();
    while (at > 0 && (text[at - 1] == '\n' || text[at - 1] == '\r')) --at;
    const size_t end = at;
    for (size_t n = 0; n < count && at > 0; ++n) {
        const size_t nl = text.rfind('\n', at - 1);
        at = nl == std::string::npos ? 0 : nl;
    }
    std::string last = text.substr(at, end - at);
    for (char& c : last)
        if (c == '\n' || c == '\r' || c == '|') c = c == '|' ? '/' : ' ';
    return last.empty() ? "(nothing)" : last;
}

// What a receiver's processes said last, for a row that found no end.
std::string ReceiverLastLines(zoltest::Receiver& rx, const std::string& replayOut)
{
    std::string said = "the replay's last lines: " + LastLines(replayOut);
    if (rx.MainProcess() != nullptr) said += "; ZOLMain's: " + LastLines(rx.MainProcess()->ReadAll(1000));
    return said;
}

// A pair's file by name: the recording's, or the one given in its place.
std::string BaseObs(const Pair& p) { return p.baseFile.empty() ? p.dir + p.base : p.baseFile; }
std::string RoverObs(const Pair& p) { return p.roverFile.empty() ? p.dir + p.rover : p.roverFile; }

struct Row {
    std::string program;
    long epochs = 0, solved = 0, fixed = 0;
    double rmsH = -1, rmsV = -1;
    std::string note;
};

void Ecef(double lat, double lon, double h, double* xyz)
{
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2 - f);
    const double sl = std::sin(lat * kDegToRadIcd), cl = std::cos(lat * kDegToRadIcd);
    const double N = a / std::sqrt(1 - e2 * sl * sl);
    xyz[0] = (N + h) * cl * std::cos(lon * kDegToRadIcd);
    xyz[1] = (N + h) * cl * std::sin(lon * kDegToRadIcd);
    xyz[2] = (N * (1 - e2) + h) * sl;
}

// ECEF to WGS-84 latitude, longitude (degrees) and ellipsoidal height.
void Geodetic(const double* xyz, double* llh)
{
    const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2 - f);
    const double r = std::sqrt(xyz[0] * xyz[0] + xyz[1] * xyz[1]);
    double lat = std::atan2(xyz[2], r * (1 - e2)), h = 0;
    for (int k = 0; k < 10; ++k) {
        const double sl = std::sin(lat), N = a / std::sqrt(1 - e2 * sl * sl);
        h = r / std::cos(lat) - N;
        lat = std::atan2(xyz[2], r * (1 - e2 * N / (N + h)));
    }
    llh[0] = lat / kDegToRadIcd;
    llh[1] = std::atan2(xyz[1], xyz[0]) / kDegToRadIcd;
    llh[2] = h;
}

bool ReadLatLonH(const std::string& path, double* xyz)
{
    std::ifstream f(path);
    double lat, lon, h;
    if (!(f >> lat >> lon >> h)) return false;
    Ecef(lat, lon, h, xyz);
    return true;
}

// The approximate position of an observation file's header; false when the
// file cannot be read or gives none.
bool ApproxPos(const std::string& path, double* xyz)
{
    rinex::ObsReader r([](int, const std::string&) {});
    if (!r.Open(path)) return false;
    const double* a = r.Header().adApproxXyz;
    for (int i = 0; i < 3; ++i) xyz[i] = a[i];
    return xyz[0] != 0 || xyz[1] != 0 || xyz[2] != 0;
}

// North/east/up of a position against the truth.
void Neu(const double* truth, const double* p, double* neu)
{
    const double r = std::sqrt(truth[0] * truth[0] + truth[1] * truth[1]);
    const double lat = std::atan2(truth[2], r * (1 - 0.00669437999014)), lon = std::atan2(truth[1], truth[0]);
    const double d[3] = {p[0] - truth[0], p[1] - truth[1], p[2] - truth[2]};
    const double sp = std::sin(lat), cp = std::cos(lat), sl = std::sin(lon), cl = std::cos(lon);
    neu[0] = -sp * cl * d[0] - sp * sl * d[1] + cp * d[2];
    neu[1] = -sl * d[0] + cl * d[1];
    neu[2] = cp * cl * d[0] + cp * sl * d[1] + sp * d[2];
}

struct Rms {
    double h = 0, v = 0;
    long n = 0;
    void Add(const double* truth, const double* p)
    {
        double e[3];
        Neu(truth, p, e);
        h += e[0] * e[0] + e[1] * e[1];
        v += e[2] * e[2];
        ++n;
    }
    void Put(Row& r) const
    {
        if (n == 0) return;
        r.rmsH = std::sqrt(h / n);
        r.rmsV = std::sqrt(v / n);
    }
};

// Times of the observation epochs of a RINEX file (2 or 3), in
// milliseconds of GPS time.
std::set<long long> EpochTimes(const std::string& path)
{
    std::set<long long> out;
    rinex::ObsReader r([](int, const std::string&) {});
    if (!r.Open(path)) return out;
    rinex::ObsEpoch e;
    while (r.Next(e)) out.insert(e.iWeek * 604800000LL + e.llMsOfWeek);
    return out;
}

bool ShareAnEpoch(const std::set<long long>& a, const std::set<long long>& b)
{
    for (long long t : a)
        if (b.count(t)) return true;
    return false;
}

std::string Tmp()
{
    static std::string t = zoltest::MakeTempRoot();
    return t;
}

// rnx2rtkp with a configuration (xyz rows: x, y, z, Q in v[0..3]); rows with
// fewer numbers are left out.
std::vector<zoltest::SolutionRow> Rnx2rtkp(const std::string& conf, const Pair& p, bool rtk, std::string* note)
{
    std::vector<zoltest::SolutionRow> out;
    const std::string cf = Tmp() + "/cmp.conf", pos = Tmp() + "/cmp.pos";
    std::ofstream(cf) << conf;
    std::vector<std::string> args = {zoltest::FindOnPath("rnx2rtkp"), "-k", cf, "-o", pos, RoverObs(p)};
    if (rtk) args.push_back(BaseObs(p));
    for (const std::string& n : p.nav) args.push_back(p.dir + n);
    std::string text;
    const int rc = zoltest::RunProgram(args, &text, LeftMs(600000));
    if (rc != 0) {
        // Never a row of nothing solved: ours would count as at or above it.
        *note = (rc == -1 ? "rnx2rtkp: " + BoundText() : "rnx2rtkp failed (" + std::to_string(rc) + ")") +
                "; its last lines: " + LastLines(text);
        return out;
    }
    for (zoltest::SolutionRow& row : zoltest::ReadSolutionRows(pos))
        if (row.v.size() >= 4) out.push_back(std::move(row));
    return out;
}

Row PeerSinglePoint(const Pair& p, long epochs)
{
    Row r;
    r.program = "rnx2rtkp single";
    r.epochs = epochs;
    const auto sol = Rnx2rtkp("pos1-posmode=single\npos1-ionoopt=brdc\npos1-tropopt=saas\npos1-elmask=5\n"
                              "pos1-navsys=" + p.navsys + "\nout-solformat=xyz\nout-timeform=tow\n",
                              p, false, &r.note);
    if (!r.note.empty()) r.epochs = 0;
    Rms rms;
    for (const auto& row : sol) {
        ++r.solved;
        if (p.hasTruth) rms.Add(p.truth, &row.v[0]);
    }
    rms.Put(r);
    return r;
}

Row PeerRtk(const Pair& p, long epochs)
{
    Row r;
    r.program = p.navsys == "1" ? "rnx2rtkp kinematic, GPS only" : "rnx2rtkp kinematic";
    r.epochs = epochs;
    char base[200];
    std::snprintf(base, sizeof base, "ant2-postype=xyz\nant2-pos1=%.4f\nant2-pos2=%.4f\nant2-pos3=%.4f\n", p.basePos[0],
                  p.basePos[1], p.basePos[2]);
    const auto sol = Rnx2rtkp("pos1-posmode=kinematic\npos1-frequency=l1+2\npos1-soltype=forward\npos1-elmask=15\n"
                              "pos1-ionoopt=brdc\npos1-tropopt=saas\npos1-navsys=" + p.navsys +
                                  "\npos2-armode=continuous\npos2-gloarmode=on\npos2-bdsarmode=on\npos2-arthres=3\n"
                                  "out-solformat=xyz\nout-timeform=tow\n" + base,
                              p, true, &r.note);
    if (!r.note.empty()) r.epochs = 0;
    Rms rms;
    for (const auto& row : sol) {
        ++r.solved;
        if (row.v[3] != 1) continue;
        ++r.fixed;
        if (p.hasTruth) rms.Add(p.truth, &row.v[0]);
    }
    rms.Put(r);
    return r;
}

std::string Xyz(const double* v)
{
    char b[128];
    std::snprintf(b, sizeof b, "%.4f,%.4f,%.4f", v[0], v[1], v[2]);
    return b;
}

// rtkreplay (the engine directly, or through the process's adapter); false
// with the program's own line when it refuses the pair.
bool OurRtk(const Pair& p, bool adapter, Row& r)
{
    r.program = adapter ? "rtkreplay --adapter" : "rtkreplay";
    std::vector<std::string> args = {zoltest::BinDir() + "/rtkreplay", BaseObs(p), RoverObs(p)};
    for (const std::string& n : p.nav) args.push_back(p.dir + n);
    args.push_back("--base");
    args.push_back(Xyz(p.basePos));
    for (const std::string& a : p.replayArgs) {
        args.push_back(a);
        r.program += " " + a;
    }
    if (p.staticRover && p.name == "static_3km_2005") args.push_back("--static");
    if (adapter) args.push_back("--adapter");
    std::string out;
    const int st = zoltest::RunProgram(args, &out, LeftMs(600000));
    if (st == -1) {
        r.note = "rtkreplay: " + BoundText() + "; its last lines: " + LastLines(out);
        return false;
    }
    std::istringstream in(out);
    std::string line;
    Rms rms;
    while (std::getline(in, line)) {
        if (line.rfind("rtkreplay:", 0) == 0) r.note = line;
        if (line.rfind("summary ", 0) == 0) {
            std::sscanf(line.c_str(), "summary epochs=%ld", &r.epochs);
            continue;
        }
        int week;
        double sow, x[3];
        char q[16];
        unsigned n;
        if (std::sscanf(line.c_str(), "%d %lf %lf %lf %lf %15s %u", &week, &sow, &x[0], &x[1], &x[2], q, &n) != 7)
            continue;
        if (std::strcmp(q, "other") != 0) ++r.solved;
        if (std::strcmp(q, "fixed") != 0) continue;
        ++r.fixed;
        if (p.hasTruth) rms.Add(p.truth, x);
    }
    rms.Put(r);
    return st == 0;
}

// The ports the user chose for the receivers (0: not chosen).
struct PortSettings {
    int bus = 0, com1 = 0, com2 = 0;
};

PortSettings& ChosenPorts()
{
    static PortSettings ports;
    return ports;
}

// Reads ZOL_KNOWN_PORT, ZOL_COM1_TCP_PORT and ZOL_COM2_TCP_PORT before any
// receiver starts (a receiver's bus puts its own ZOL_KNOWN_PORT into the
// environment); false after a line on stderr for a value scripts/run
// refuses too (with a rover beside a base).
bool ReadPortSettings()
{
    struct Setting {
        const char* name;
        int low, high;
        int* to;
    } const settings[] = {{"ZOL_KNOWN_PORT", 2001, 59999, &ChosenPorts().bus},
                          {"ZOL_COM1_TCP_PORT", 1, 65525, &ChosenPorts().com1},
                          {"ZOL_COM2_TCP_PORT", 1, 65525, &ChosenPorts().com2}};
    for (const Setting& s : settings) {
        const char* v = std::getenv(s.name);
        if (v == nullptr || *v == '\0') continue;
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (*end != '\0' || n < s.low || n > s.high) {
            std::fprintf(stderr, "zolcompare: %s must be a number from %d to %d (is %s)\n", s.name, s.low, s.high, v);
            return false;
        }
        *s.to = static_cast<int>(n);
    }
    const PortSettings& p = ChosenPorts();
    if (p.com1 != 0 && (p.com1 == p.com2 || p.com1 + 10 == p.com2 || p.com2 + 10 == p.com1)) {
        std::fprintf(stderr, "zolcompare: ZOL_COM1_TCP_PORT %d and ZOL_COM2_TCP_PORT %d: COM1 and COM2 need a port "
                             "each, and a rover's (10 higher) must not be its base's\n", p.com1, p.com2);
        return false;
    }
    return true;
}

// The chosen ports into a receiver's options; a rover beside its base takes
// the next bus port and COM ports 10 higher.
zoltest::ReceiverOptions WithChosenPorts(zoltest::ReceiverOptions o, bool rover = false)
{
    const PortSettings& p = ChosenPorts();
    if (p.bus != 0) o.busPort = p.bus + (rover ? 1 : 0);
    if (p.com1 != 0) o.com1TcpPort = p.com1 + (rover ? 10 : 0);
    if (p.com2 != 0) o.com2TcpPort = p.com2 + (rover ? 10 : 0);
    return o;
}

// The rover file through the whole receiver, BESTPOSA of every epoch.
bool OurSinglePoint(const Pair& p, long epochs, Row& r, std::string& err)
{
    r.program = "receiver BESTPOSA";
    r.epochs = epochs;
    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    if (!rx.Start(WithChosenPorts(o))) {
        err = rx.Error();
        return false;
    }
    const std::string req = "LOG COM1 BESTPOSA ONTIME 1";
    rx.Type(req);
    const std::string ok = "$command," + req + ",response: OK";
    if (rx.ReadUntil(ok, 5000).find(ok) == std::string::npos) {
        err = "the receiver did not take " + req;
        return false;
    }
    rx.Clear();
    std::vector<std::string> args = {"--rinex", RoverObs(p)};
    for (const std::string& n : p.nav) args.push_back(p.dir + n);
    args.push_back("--pace");
    args.push_back("max");
    if (!rx.StartReplay(args)) {
        err = rx.Error();
        return false;
    }
    const std::string replayOut = rx.ReplayProcess()->ReadAll(LeftMs(600000));
    if (rx.ReplayProcess()->Wait(LeftMs(5000)) == -1) {
        err = "the replay: " + BoundText() + "; " + ReceiverLastLines(rx, replayOut);
        return false;
    }
    // Until the log of the file's last epoch arrived (or nothing more comes).
    std::string got;
    size_t last = 0;
    for (int quiet = 0; quiet < 6 && !PastBound();) {
        got = rx.ReadUntil("\x01never\x02", 500);
        size_t n = 0;
        for (size_t k = got.find("#BESTPOSA,"); k != std::string::npos; k = got.find("#BESTPOSA,", k + 1)) ++n;
        if (n >= static_cast<size_t>(epochs)) break;
        quiet = n == last ? quiet + 1 : 0;
        last = n;
    }
    std::vector<zoltest::AsciiLog> ascii;
    std::vector<zoltest::BinaryLog> binary;
    zoltest::ParseStream(rx.Received(), ascii, binary);
    std::map<long long, bool> seen;
    Rms rms;
    for (const zoltest::AsciiLog& a : ascii) {
        if (a.name != "BESTPOSA" || !a.crcOk || a.body.size() < 6 || seen.count(a.t_ms)) continue;
        seen[a.t_ms] = true;
        if (a.body[0] != "SOL_COMPUTED") continue;
        ++r.solved;
        if (!p.hasTruth) continue;
        double x[3];
        Ecef(std::atof(a.body[2].c_str()), std::atof(a.body[3].c_str()),
             std::atof(a.body[4].c_str()) + std::atof(a.body[5].c_str()), x);
        rms.Add(p.truth, x);
    }
    rms.Put(r);
    rx.Stop();
    return true;
}

// RTK through two whole receivers, as on a site: a base receiver replays the
// base file with its position fixed and sends RTCM 3 (station position and
// MSM4 of every system) on COM2; its bytes go, as they come, over TCP into
// COM2 of a rover receiver that replays the rover file beside it with the
// RTK engine process. Both replay one recorded epoch per second of wall time
// (in real time with slow), the base first. BESTPOSA of every rover epoch:
// solved, fixed (NARROW_INT), RMS of the fixes.
// Per rover epoch, the receiver's solution of that epoch: BESTPOSA, or
// the matched solution stamped with the epoch (MATCHEDPOSA) where it is
// fixed and BESTPOSA is not; the matched result of an epoch comes after
// that epoch's BESTPOSA was due (the first epoch's after its corrections),
// so only this log carries it. Returns the epochs BESTPOSA itself has fixed.
long CountRoverSolutions(const Pair& p, const std::map<long long, zoltest::AsciiLog>& best,
                         const std::map<long long, zoltest::AsciiLog>& matched, Row& r, std::string* notFixedOut)
{
    std::string& notFixed = *notFixedOut;
    Rms rms;
    long bestFixed = 0;
    for (const auto& kv : best) {
        const bool bestFix = kv.second.body[0] == "SOL_COMPUTED" && kv.second.body[1] == "NARROW_INT";
        bestFixed += bestFix;
        const auto m = matched.find(kv.first);
        const bool useMatched = !bestFix && m != matched.end() && m->second.body[0] == "SOL_COMPUTED" &&
                                m->second.body[1] == "NARROW_INT";
        const std::vector<std::string>& b = useMatched ? m->second.body : kv.second.body;
        if (b[0] != "SOL_COMPUTED" || b[1] != "NARROW_INT") {
            char e[80];
            std::snprintf(e, sizeof e, " %.0f:%s", static_cast<double>(kv.first % 604800000LL) / 1000.0,
                          b[0] != "SOL_COMPUTED" ? b[0].c_str() : b[1].c_str());
            if (notFixed.size() < 400) notFixed += e;
        }
        if (b[0] != "SOL_COMPUTED") continue;
        ++r.solved;
        if (b[1] != "NARROW_INT") continue;
        ++r.fixed;
        if (!p.hasTruth) continue;
        double x[3];
        Ecef(std::atof(b[2].c_str()), std::atof(b[3].c_str()), std::atof(b[4].c_str()) + std::atof(b[5].c_str()), x);
        rms.Add(p.truth, x);
    }
    rms.Put(r);
    return bestFixed;
}

bool OurRtkTwoReceivers(const Pair& p, long epochs, bool slow, Row& r, std::string& err)
{
    r.program = "two receivers (RTCM 3 over TCP)";
    r.epochs = epochs;
    zoltest::Receiver base;
    zoltest::ReceiverOptions bo;
    bo.bCom2 = true;
    if (!base.Start(WithChosenPorts(bo))) {
        err = "base: " + base.Error();
        return false;
    }
    auto typeOk = [&](zoltest::Receiver& rx, const std::string& line, const char* who) {
        rx.Type(line);
        const std::string ok = "$command," + line + ",response: OK";
        if (rx.ReadUntil(ok, 5000).find(ok) != std::string::npos) return true;
        err = std::string(who) + " did not take " + line;
        return false;
    };
    double llh[3];
    Geodetic(p.basePos, llh);
    char fix[160];
    std::snprintf(fix, sizeof fix, "FIX POSITION %.9f %.9f %.4f", llh[0], llh[1],
                  llh[2] - GetUndulation(llh[0], llh[1]));
    if (!typeOk(base, fix, "the base")) return false;
    for (const char* l : {"LOG COM2 RTCM1005 ONTIME 10", "LOG COM2 RTCM1074 ONTIME 1", "LOG COM2 RTCM1084 ONTIME 1",
                          "LOG COM2 RTCM1094 ONTIME 1", "LOG COM2 RTCM1124 ONTIME 1", "LOG COM2 RTCM1117 ONTIME 1"})
        if (!typeOk(base, l, "the base")) return false;

    zoltest::Receiver rover;
    zoltest::ReceiverOptions ro;
    ro.bCom2 = true;
    ro.bMatchedRtk = true;
    if (!rover.Start(WithChosenPorts(ro, true))) {
        err = "rover: " + rover.Error();
        return false;
    }
    if (!typeOk(rover, "LOG COM1 BESTPOSA ONTIME 1", "the rover") ||
        !typeOk(rover, "LOG COM1 MATCHEDPOSA ONCHANGED", "the rover"))
        return false;
    rover.Clear();

    std::vector<std::string> args = {"--rinex", p.dir + p.base};
    for (const std::string& n : p.nav) args.push_back(p.dir + n);
    args.push_back("--pace");
    args.push_back(slow ? "realtime" : "period");
    if (!base.StartReplay(args)) {
        err = "base: " + base.Error();
        return false;
    }
    args[1] = p.dir + p.rover;
    if (!rover.StartReplay(args)) {
        err = "rover: " + rover.Error();
        return false;
    }
    // Until BESTPOSA of every rover epoch arrived, or the rover's replay has
    // ended and its receiver stays silent.
    size_t carried = 0;
    bool ended = false;
    int quiet = 0;
    std::string pending, line;
    std::map<long long, zoltest::AsciiLog> best, matched;
    while (best.size() < static_cast<size_t>(epochs) && quiet < 100) {
        if (PastBound()) {
            err = "the rover: " + BoundText() + " (" + std::to_string(best.size()) + " BESTPOSA); " +
                  ReceiverLastLines(rover, line);
            return false;
        }
        const std::string corr = base.ReadUntil("\x01never\x02", 20, "COM2");
        base.Clear("COM2");
        if (!corr.empty()) {
            rover.Write(corr, "COM2");
            carried += corr.size();
        }
        const size_t before = best.size();
        pending += rover.ReadUntil("\x01never\x02", 20);
        rover.Clear();
        const size_t cut = pending.rfind("\r\n");
        if (cut != std::string::npos) {
            std::vector<zoltest::AsciiLog> ascii;
            std::vector<zoltest::BinaryLog> binary;
            zoltest::ParseStream(pending.substr(0, cut + 2), ascii, binary);
            pending.erase(0, cut + 2);
            for (const zoltest::AsciiLog& a : ascii)
                if (a.name == "BESTPOSA" && a.crcOk && a.body.size() >= 6) best.emplace(a.t_ms, a);
                else if (a.name == "MATCHEDPOSA" && a.crcOk && a.body.size() >= 6) matched[a.t_ms] = a; // the last answer
        }
        while (!ended && rover.ReplayProcess()->ReadLine(&line, 1))
            ended = line.find("end of the recording") != std::string::npos;
        quiet = ended && best.size() == before ? quiet + 1 : 0;
    }
    std::string notFixed;
    const long bestFixed = CountRoverSolutions(p, best, matched, r, &notFixed);
    // The fixed count is the table's: an epoch whose BESTPOSA was not fixed
    // counts when its MATCHEDPOSA was.
    std::fprintf(stderr,
                 "%s two receivers: %zu BESTPOSA, %ld fixed (%ld by MATCHEDPOSA where BESTPOSA was not), "
                 "%zu MATCHEDPOSA, %zu correction bytes; not fixed (s of week):%s\n",
                 p.name.c_str(), best.size(), r.fixed, r.fixed - bestFixed, matched.size(), carried,
                 notFixed.c_str());
    if (best.empty()) {
        err = "no BESTPOSA from the rover (" + std::to_string(carried) + " correction bytes carried)";
        return false;
    }
    rover.Stop();
    base.Stop();
    return true;
}

// Heading (degrees) of the surveyed baseline from the second antenna
// (rover.obs) to the first (base.obs), in the local frame of the second.
double SurveyedHeading(const Pair& p)
{
    double neu[3];
    Neu(p.truth, p.basePos, neu);
    double h = std::atan2(neu[1], neu[0]) / kDegToRadIcd;
    return h < 0 ? h + 360.0 : h;
}

double HeadingDiff(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d < -180.0) d += 360.0;
    return d;
}

constexpr int kHeadingEpochs = 150;

// rnx2rtkp moving base (base.obs moving rover, rover.obs moving base) over
// the first epochs: fixed headings against the survey.
Row PeerHeading(const Pair& p, double truth, long long firstMs)
{
    Row r;
    r.program = "rnx2rtkp movingbase";
    r.epochs = kHeadingEpochs;
    const std::string cf = Tmp() + "/mb.conf", pos = Tmp() + "/mb.pos";
    std::ofstream(cf) << "pos1-posmode=movingbase\npos1-frequency=l1+l2\npos1-elmask=10\npos1-navsys=45\n"
                         "pos2-armode=continuous\nout-solformat=enu\nout-timeform=tow\n";
    std::vector<std::string> args = {zoltest::FindOnPath("rnx2rtkp"), "-k", cf, "-o", pos, p.dir + p.base,
                                     p.dir + p.rover};
    for (const std::string& n : p.nav) args.push_back(p.dir + n);
    std::string text;
    const int rc = zoltest::RunProgram(args, &text, LeftMs(600000));
    if (rc != 0) {
        r.note = (rc == -1 ? "rnx2rtkp: " + BoundText() : "rnx2rtkp failed (" + std::to_string(rc) + ")") +
                 "; its last lines: " + LastLines(text);
        r.epochs = 0;
        return r;
    }
    double sum2 = 0;
    // enu rows: east, north, up, Q in v[0..3].
    for (const zoltest::SolutionRow& row : zoltest::ReadSolutionRows(pos)) {
        if (row.v.size() < 4) continue;
        const long long t = row.week * 604800000LL + std::llround(row.sow * 1000.0);
        if (t < firstMs || t >= firstMs + kHeadingEpochs * 1000LL) continue;
        ++r.solved;
        if (row.v[3] != 1) continue;
        ++r.fixed;
        const double d = HeadingDiff(std::atan2(row.v[0], row.v[1]) / kDegToRadIcd, truth);
        sum2 += d * d;
    }
    if (r.fixed) r.rmsH = std::sqrt(sum2 / r.fixed);
    return r;
}

// The receiver with two antennas: HEADINGA of the first epochs.
bool OurHeading(const Pair& p, double truth, Row& r, long long* firstMs, std::string& err)
{
    r.program = "receiver HEADINGA";
    r.epochs = kHeadingEpochs;
    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bMatchedRtk = true;
    if (!rx.Start(WithChosenPorts(o))) {
        err = rx.Error();
        return false;
    }
    for (const char* line : {"MODE HEADING2", "HEADING ENABLE", "LOG COM1 HEADINGA ONTIME 1",
                             "LOG COM1 BSLNXYZA ONCHANGED"}) {
        rx.Type(line);
        // The answer to MODE names the devices it could not reach (an RTK
        // stand-in of a device this set-up has no need of); any answer does.
        const std::string echo = std::string("$command,") + line + ",response";
        const std::string got = rx.ReadUntil(echo, 5000);
        if (got.find(echo) == std::string::npos) {
            err = std::string("the receiver did not answer ") + line + ": " + got.substr(0, 200);
            return false;
        }
    }
    rx.Clear();
    std::vector<std::string> args = {"--rinex", p.dir + p.base};
    for (const std::string& n : p.nav) args.push_back(p.dir + n);
    args.push_back("--rinex2");
    args.push_back(p.dir + p.rover);
    for (const char* a : {"--pace", "realtime", "--count"}) args.push_back(a);
    args.push_back(std::to_string(kHeadingEpochs));
    if (!rx.StartReplay(args)) {
        err = rx.Error();
        return false;
    }
    rx.ReadUntil("#NOSUCHLOG", (kHeadingEpochs + 15) * 1000);
    std::vector<zoltest::AsciiLog> ascii;
    std::vector<zoltest::BinaryLog> binary;
    zoltest::ParseStream(rx.Received(), ascii, binary);
    // Per epoch, the receiver's heading of that epoch: HEADINGA, or where it
    // has none, the heading of the matched baseline stamped with the epoch
    // (BSLNXYZA): the in-process heading engine of an epoch needs a matched
    // result of an earlier one, so only the baseline log carries the first.
    std::map<long long, const zoltest::AsciiLog*> heading, baseline;
    for (const zoltest::AsciiLog& a : ascii) {
        if (!a.crcOk || a.body.size() < 5) continue;
        if (a.name == "HEADINGA") heading.emplace(a.t_ms, &a);
        if (a.name == "BSLNXYZA") baseline.emplace(a.t_ms, &a);
    }
    double sum2 = 0;
    long fromBaseline = 0;
    for (const auto& kv : heading) {
        if (*firstMs == 0 || kv.first < *firstMs) *firstMs = kv.first;
        const std::vector<std::string>& h = kv.second->body;
        double deg = std::atof(h[3].c_str());
        bool solved = h[0] == "SOL_COMPUTED", fixed = solved && h[1].find("_INT") != std::string::npos;
        const auto b = baseline.find(kv.first);
        if (!solved && b != baseline.end() && b->second->body[0] == "SOL_COMPUTED") {
            const std::vector<std::string>& v = b->second->body;
            const double end[3] = {p.truth[0] + std::atof(v[2].c_str()), p.truth[1] + std::atof(v[3].c_str()),
                                   p.truth[2] + std::atof(v[4].c_str())};
            double neu[3];
            Neu(p.truth, end, neu);
            deg = std::atan2(neu[1], neu[0]) / kDegToRadIcd;
            solved = true;
            fixed = v[1].find("_INT") != std::string::npos;
            ++fromBaseline;
        }
        if (!solved) continue;
        ++r.solved;
        if (!fixed) continue;
        ++r.fixed;
        const double d = HeadingDiff(deg, truth);
        sum2 += d * d;
    }
    std::fprintf(stderr, "%s heading: %zu HEADINGA, %zu BSLNXYZA, %ld epochs from the baseline\n", p.name.c_str(),
                 heading.size(), baseline.size(), fromBaseline);
    if (r.fixed) r.rmsH = std::sqrt(sum2 / r.fixed);
    rx.Stop();
    return true;
}

std::string Num(double v, const char* fmt)
{
    if (v < 0) return "-";
    char b[32];
    std::snprintf(b, sizeof b, fmt, v);
    return b;
}

void PrintRow(const std::string& rec, const std::string& kind, const Row& r)
{
    if (!r.note.empty() && r.epochs == 0) {
        std::printf("| %s | %s | %s | %s |\n", rec.c_str(), kind.c_str(), r.program.c_str(), r.note.c_str());
        return;
    }
    const std::string rate = r.epochs ? Num(100.0 * r.fixed / r.epochs, "%.1f %%") : "-";
    std::printf("| %s | %s | %s | %ld | %ld | %s | %s | %s |\n", rec.c_str(), kind.c_str(), r.program.c_str(),
                r.epochs, r.solved, kind.rfind("single point", 0) != 0 ? rate.c_str() : "-", Num(r.rmsH, "%.3f").c_str(),
                Num(r.rmsV, "%.3f").c_str());
}

// ---- variants of a recording ---------------------------------------------------

// An observation file's header as the RINEX reader gives it: RINEX 3 codes
// per system in the current spelling and as the file spells them (column
// for column, for rinex_variant.py's rules), the version and the file's
// system letter. `ok` false when the file cannot be read.
struct ObsHeaderView {
    bool ok = false;
    double version = 0.0;
    char fileSys = 0;
    std::map<char, std::vector<std::string>> codes, fileCodes;  // RINEX 3 only
};

ObsHeaderView ReadObsHeader(const std::string& path)
{
    ObsHeaderView v;
    rinex::ObsReader r([](int, const std::string&) {});
    if (!r.Open(path)) return v;
    const rinex::ObsHeader& h = r.Header();
    v.ok = true;
    v.version = h.dVersion;
    v.fileSys = h.cFileSys;
    if (h.dVersion >= 3.0) {
        v.codes = h.mTypes;
        v.fileCodes = h.mFileTypes;
    }
    return v;
}

// A GPS-only RINEX 2 file (its header's system letter).
bool GpsOnlyRinex2(const ObsHeaderView& h) { return h.ok && h.version < 3.0 && h.fileSys == 'G'; }

// scripts/rinex_variant.py of the source tree, or the copy installed with
// this program.
std::string VariantScript()
{
    return zoltest::RunFromBuildTree() ? std::string(ZOL_SOURCE_DIR) + "/scripts/rinex_variant.py"
                                       : zoltest::InstalledDataDir() + "/rinex_variant.py";
}

// A variant of an observation file by scripts/rinex_variant.py; false with
// the script's words in *err.
bool MakeVariant(const std::string& in, const std::string& out, const std::vector<std::string>& opts, std::string* err)
{
    std::vector<std::string> args = {"/usr/bin/python3", VariantScript(), "obs", in, out};
    args.insert(args.end(), opts.begin(), opts.end());
    std::string text;
    if (zoltest::RunProgram(args, &text, 120000) == 0) return true;
    *err = "rinex_variant.py: " + text.substr(0, text.find('\n'));
    return false;
}

// The single-point variants of a rover: one system alone on one signal, or
// GPS with its second frequency on some satellites only.
struct SppVariant {
    const char* label;
    char sys;
    const char* navsys;  // rnx2rtkp's system mask
};
constexpr SppVariant kSppVariants[] = {
    {"Galileo E1 alone", 'E', "8"},
    {"BDS B1I alone", 'C', "32"},
    {"GPS, L2 on even-numbered satellites only", 'G', "1"},
};

// rinex_variant.py's --codes of a variant from the rover's codes of the
// system (current spelling, and as the file spells them, column for
// column); "" when the rover has nothing of it.
std::string VariantCodes(const SppVariant& v, const std::vector<std::string>& codes,
                         const std::vector<std::string>& fileCodes)
{
    // Band and attribute, current spelling to the file's.
    std::map<std::string, std::string> bands;
    for (size_t k = 0; k < codes.size() && k < fileCodes.size(); ++k)
        if (codes[k][0] == 'C' || codes[k][0] == 'L') bands[codes[k].substr(1)] = fileCodes[k].substr(1);
    // BDS B1I is "2I" (a RINEX 3.02 file's "1I" reads so); Galileo E1 any
    // attribute of band 1.
    auto kept = [&](const std::string& b) {
        if (v.sys == 'E') return b[0] == '1';
        if (v.sys == 'C') return b == "2I";
        return true;
    };
    std::string out;
    bool any = false;
    for (const auto& [b, fileBand] : bands) {
        if (v.sys == 'G') {
            any = true;
            if (b[0] != '2') continue;
            // The second frequency blanked on the satellites of odd number.
            for (int prn = 1; prn <= 32; prn += 2) {
                char rule[16];
                std::snprintf(rule, sizeof rule, "G%02d:%s=", prn, fileBand.c_str());
                out += (out.empty() ? "" : ",") + std::string(rule);
            }
            continue;
        }
        if (kept(b)) any = true;
        else out += (out.empty() ? "" : ",") + std::string(1, v.sys) + ":" + fileBand + "=";
    }
    return any ? (out.empty() ? "-" : out) : "";
}

// The single-point rows of a rover's variants, the receiver (when asked)
// beside rnx2rtkp single on each.
int SinglePointVariants(const Pair& p, long epochs, bool receiver)
{
    const ObsHeaderView h = ReadObsHeader(RoverObs(p));
    const std::map<char, std::vector<std::string>>& codes = h.codes;
    if (codes.empty()) {
        std::printf("| %s | single point variants | - | the rover is not RINEX 3: no variants made |\n", p.name.c_str());
        return 0;
    }
    int bad = 0;
    for (const SppVariant& v : kSppVariants) {
        const std::string kind = std::string("single point, ") + v.label;
        const auto it = codes.find(v.sys);
        const std::string rules = it == codes.end() ? "" : VariantCodes(v, it->second, h.fileCodes.at(v.sys));
        if (rules.empty()) {
            std::printf("| %s | %s | - | the rover has no such signal |\n", p.name.c_str(), kind.c_str());
            continue;
        }
        Pair q = p;
        q.roverFile = Tmp() + "/variant_" + v.sys + ".obs";
        q.navsys = v.navsys;
        // The rover's own version: its codes keep the meaning they have there.
        char version[16];
        std::snprintf(version, sizeof version, "%.2f", h.version);
        std::vector<std::string> opts = {"--systems", std::string(1, v.sys), "--version", version};
        if (rules != "-") {
            opts.push_back("--codes");
            opts.push_back(rules);
        }
        std::string err;
        if (!MakeVariant(RoverObs(p), q.roverFile, opts, &err)) {
            std::printf("| %s | %s | - | %s |\n", p.name.c_str(), kind.c_str(), err.c_str());
            ++bad;
            continue;
        }
        if (receiver) {
            Row r;
            if (!OurSinglePoint(q, epochs, r, err)) {
                r.note = "receiver did not run: " + err;
                r.epochs = 0;
                ++bad;
            }
            PrintRow(p.name, kind, r);
        }
        PrintRow(p.name, kind, PeerSinglePoint(q, epochs));
        std::fflush(stdout);
    }
    return bad;
}

// Single point of the base file, to the base's position (surveyed, or the
// station's published or header position), beside rnx2rtkp single on it.
// The runs that failed.
int BaseSinglePoint(const Pair& p, bool receiver)
{
    const std::string kind = "single point, base file";
    if (!p.hasBase) {
        std::printf("| %s | %s | - | the base position is unknown (no header position, no survey) |\n", p.name.c_str(),
                    kind.c_str());
        return 0;
    }
    Pair q = p;
    q.roverFile = p.dir + p.base;
    std::memcpy(q.truth, p.basePos, sizeof q.truth);
    q.hasTruth = true;
    const long epochs = static_cast<long>(EpochTimes(q.roverFile).size());
    int bad = 0;
    if (receiver) {
        Row r;
        std::string err;
        if (!OurSinglePoint(q, epochs, r, err)) {
            r.note = "receiver did not run: " + err;
            r.epochs = 0;
            ++bad;
        }
        PrintRow(p.name, kind, r);
    }
    PrintRow(p.name, kind, PeerSinglePoint(q, epochs));
    std::fflush(stdout);
    return bad;
}

// The rows of rtkreplay and of its adapter on a pair, the programs below
// the peer's fixes into *below; the number of runs that failed.
int ReplayRows(const Pair& p, const std::string& kind, const Row& peer, std::vector<std::string>* below)
{
    int bad = 0;
    for (bool adapter : {false, true}) {
        Row r;
        if (!OurRtk(p, adapter, r)) {
            r.epochs = 0;
            if (r.note.empty()) r.note = "rtkreplay failed";
            ++bad;
        }
        PrintRow(p.name, kind, r);
        if (r.fixed < peer.fixed)
            below->push_back(p.name + " " + kind + " " + r.program + ": " + std::to_string(r.fixed) +
                             " fixed, rnx2rtkp " + std::to_string(peer.fixed));
    }
    return bad;
}

// RTK of GPS alone at the 15 degree RTK elevation mask: rtkreplay and its
// adapter beside rnx2rtkp; the programs below the peer go into *below.
int GpsOnlyRtk(const Pair& p, long epochs, std::vector<std::string>* below)
{
    Pair g = p;
    g.navsys = "1";
    g.replayArgs = {"--elev-mask", "15"};
    const ObsHeaderView base = ReadObsHeader(p.dir + p.base), rover = ReadObsHeader(p.dir + p.rover);
    const bool rinex3 = !base.codes.empty() && !rover.codes.empty();
    if (rinex3) {
        g.baseFile = Tmp() + "/gps_base.obs";
        g.roverFile = Tmp() + "/gps_rover.obs";
        std::string err;
        if (!MakeVariant(p.dir + p.base, g.baseFile, {"--systems", "G"}, &err) ||
            !MakeVariant(p.dir + p.rover, g.roverFile, {"--systems", "G"}, &err)) {
            std::printf("| %s | RTK, GPS only | - | %s |\n", p.name.c_str(), err.c_str());
            return 1;
        }
    } else if (!GpsOnlyRinex2(base) || !GpsOnlyRinex2(rover)) {
        std::printf("| %s | RTK, GPS only | - | mixed RINEX 2 files: not cut to GPS |\n", p.name.c_str());
        return 0;
    }
    const Row peer = PeerRtk(g, epochs);
    const int bad = ReplayRows(g, "RTK, GPS only", peer, below) + (peer.note.empty() ? 0 : 1);
    PrintRow(p.name, "RTK, GPS only", peer);
    return bad;
}

// ---- RTK through a peer ------------------------------------------------------

// Calendar date and time ("YYYY/MM/DD", "hh:mm:ss") of milliseconds of GPS
// time (week x 604800000 + ms of week), as convbin's -tr takes them.
void GpsCalendar(long long ms, std::string* day, std::string* tod)
{
    const long long s = ms / 1000;
    const long days = static_cast<long>(s / 86400) + 3657 + 719468; // days since 0000-03-01
    const long era = days / 146097, doe = days - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9, y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    const long sec = static_cast<long>(s % 86400);
    char a[64], b[64];
    std::snprintf(a, sizeof a, "%04ld/%02ld/%02ld", y, m, d);
    std::snprintf(b, sizeof b, "%02ld:%02ld:%02ld", sec / 3600, sec / 60 % 60, sec % 60);
    *day = a;
    *tod = b;
}

// A base receiver replaying the pair's base file at full pace with its
// position fixed, logging RTCM1005, RTCM1020 and the MSM of one type of GPS,
// GLONASS, Galileo and BDS on COM2; what came out of COM2.
bool OurBaseStream(const Pair& p, int type, std::string* stream, std::string& err)
{
    zoltest::Receiver base;
    zoltest::ReceiverOptions bo;
    bo.bCom2 = true;
    if (!base.Start(WithChosenPorts(bo))) {
        err = "base: " + base.Error();
        return false;
    }
    double llh[3];
    Geodetic(p.basePos, llh);
    char fix[160];
    std::snprintf(fix, sizeof fix, "FIX POSITION %.9f %.9f %.4f", llh[0], llh[1],
                  llh[2] - GetUndulation(llh[0], llh[1]));
    std::vector<std::string> lines = {fix, "LOG COM2 RTCM1005 ONTIME 10", "LOG COM2 RTCM1020 ONTIME 10"};
    for (int sys : {1070, 1080, 1090, 1120}) lines.push_back("LOG COM2 RTCM" + std::to_string(sys + type) + " ONTIME 1");
    for (const std::string& l : lines) {
        base.Type(l);
        const std::string ok = "$command," + l + ",response: OK";
        if (base.ReadUntil(ok, 5000).find(ok) == std::string::npos) {
            err = "the base did not take " + l;
            return false;
        }
    }
    base.Clear("COM2");
    std::vector<std::string> args = {"--rinex", p.dir + p.base};
    for (const std::string& n : p.nav) args.push_back(p.dir + n);
    args.push_back("--pace");
    args.push_back("max");
    if (!base.StartReplay(args)) {
        err = "base: " + base.Error();
        return false;
    }
    const std::string replayOut = base.ReplayProcess()->ReadAll(LeftMs(600000));
    if (base.ReplayProcess()->Wait(LeftMs(5000)) == -1) {
        err = "base: the replay: " + BoundText() + "; " + ReceiverLastLines(base, replayOut);
        return false;
    }
    // Until the port has been quiet for five seconds (the last epochs may
    // still be at work).
    size_t last = 0;
    for (int quiet = 0, rounds = 0; quiet < 10 && rounds < 240; ++rounds) {
        const size_t n = base.ReadUntil("\x01never\x02", 500, "COM2").size();
        quiet = n == last ? quiet + 1 : 0;
        last = n;
    }
    *stream = base.Received("COM2");
    base.Stop();
    if (stream->empty()) {
        err = "nothing came out of the base's COM2";
        return false;
    }
    return true;
}

// rnx2rtkp kinematic (as PeerRtk) with the stream, turned into RINEX by
// convbin, as its base.
Row PeerOnStream(const Pair& p, const std::string& stream, const std::string& name, long epochs)
{
    const std::string in = Tmp() + "/" + name + ".rtcm3", obs = Tmp() + "/" + name + ".obs";
    std::ofstream(in, std::ios::binary).write(stream.data(), static_cast<std::streamsize>(stream.size()));
    const std::set<long long> t = EpochTimes(p.dir + p.base);
    std::string day, tod;
    GpsCalendar(t.empty() ? 0 : *t.begin(), &day, &tod);
    std::string log;
    Pair q = p;
    q.baseFile = obs;
    Row r;
    if (zoltest::RunProgram({zoltest::FindOnPath("convbin"), "-r", "rtcm3", "-tr", day, tod, "-o", obs, in}, &log,
                            120000) != 0 ||
        !std::ifstream(obs)) {
        r.note = "convbin read nothing of the stream";
        return r;
    }
    r = PeerRtk(q, epochs);
    return r;
}

// The rover receiver (with the RTK engine process) replaying the rover file
// one epoch per second, fed the stream on COM2 epoch by epoch: each MSM
// epoch (its frames up to the one that closes it, with the station frames
// before them) goes in when the rover's BESTPOSA of the epoch before it has
// come out. Counted as OurRtkTwoReceivers counts.
bool OurRoverOnStream(const Pair& p, const std::string& stream, long epochs, Row& r, std::string& err)
{
    // The stream's epochs: GPS (or Galileo) milliseconds of week of the
    // MSM frames, BDS less its 14 s; the closing frame ends a chunk.
    std::vector<std::pair<long long, std::string>> chunks;
    std::string pending;
    long long chunkMs = -1;
    for (size_t i = 0; i + 6 <= stream.size();) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(stream.data()) + i;
        const size_t len = static_cast<size_t>(((b[1] & 3) << 8) | b[2]);
        if (b[0] != 0xD3 || i + len + 6 > stream.size() || len < 8) {
            ++i;
            continue;
        }
        const int msg = (b[3] << 4) | (b[4] >> 4);
        pending.append(stream, i, len + 6);
        if (msg >= 1071 && msg <= 1127) {
            const long long t = (static_cast<long long>(b[6]) << 22) | (b[7] << 14) | (b[8] << 6) | (b[9] >> 2);
            if (chunkMs < 0 && ((msg >= 1071 && msg <= 1077) || (msg >= 1091 && msg <= 1097))) chunkMs = t;
            if (chunkMs < 0 && msg >= 1121) chunkMs = (t + 14000) % 604800000LL;
            if (((b[3 + 6] >> 1) & 1) == 0) { // multiple-message bit (payload bit 54) clear: the epoch ends
                chunks.emplace_back(chunkMs, pending);
                pending.clear();
                chunkMs = -1;
            }
        }
        i += len + 6;
    }
    if (chunks.empty()) {
        err = "the stream holds no MSM epoch";
        return false;
    }
    zoltest::Receiver rover;
    zoltest::ReceiverOptions ro;
    ro.bCom2 = true;
    ro.bMatchedRtk = true;
    if (!rover.Start(WithChosenPorts(ro, true))) {
        err = "rover: " + rover.Error();
        return false;
    }
    for (const std::string l : {"LOG COM1 BESTPOSA ONTIME 1", "LOG COM1 MATCHEDPOSA ONCHANGED"}) {
        rover.Type(l);
        const std::string ok = "$command," + l + ",response: OK";
        if (rover.ReadUntil(ok, 5000).find(ok) == std::string::npos) {
            err = "the rover did not take " + l;
            return false;
        }
    }
    rover.Clear();
    const std::set<long long> times = EpochTimes(p.dir + p.rover);
    const long long first = times.empty() ? 0 : *times.begin() % 604800000LL;
    const long long step = times.size() > 1 ? *std::next(times.begin()) - *times.begin() : 1000;
    size_t next = 0;
    auto feedUpTo = [&](long long ms) {
        std::string out;
        while (next < chunks.size() && chunks[next].first <= ms) out += chunks[next++].second;
        if (!out.empty()) rover.Write(out, "COM2");
    };
    feedUpTo(first);
    std::vector<std::string> args = {"--rinex", p.dir + p.rover};
    for (const std::string& n : p.nav) args.push_back(p.dir + n);
    args.push_back("--pace");
    args.push_back("period");
    if (!rover.StartReplay(args)) {
        err = "rover: " + rover.Error();
        return false;
    }
    bool ended = false;
    int quiet = 0;
    std::string buffered, line;
    std::map<long long, zoltest::AsciiLog> best, matched;
    while (best.size() < static_cast<size_t>(epochs) && quiet < 100) {
        if (PastBound()) {
            err = "the rover: " + BoundText() + " (" + std::to_string(best.size()) + " BESTPOSA); " +
                  ReceiverLastLines(rover, line);
            return false;
        }
        const size_t before = best.size();
        buffered += rover.ReadUntil("\x01never\x02", 20);
        rover.Clear();
        const size_t cut = buffered.rfind("\r\n");
        if (cut != std::string::npos) {
            std::vector<zoltest::AsciiLog> ascii;
            std::vector<zoltest::BinaryLog> binary;
            zoltest::ParseStream(buffered.substr(0, cut + 2), ascii, binary);
            buffered.erase(0, cut + 2);
            for (const zoltest::AsciiLog& a : ascii)
                if (a.name == "BESTPOSA" && a.crcOk && a.body.size() >= 6) {
                    best.emplace(a.t_ms, a);
                    feedUpTo(a.t_ms % 604800000LL + step);
                } else if (a.name == "MATCHEDPOSA" && a.crcOk && a.body.size() >= 6) {
                    // An epoch answered before its base epoch came (no
                    // solution) is answered again once it is in: the last
                    // answer counts.
                    matched[a.t_ms] = a;
                }
        }
        while (!ended && rover.ReplayProcess()->ReadLine(&line, 1))
            ended = line.find("end of the recording") != std::string::npos;
        quiet = ended && best.size() == before ? quiet + 1 : 0;
    }
    r.epochs = epochs;
    std::string notFixed;
    CountRoverSolutions(p, best, matched, r, &notFixed);
    std::fprintf(stderr, "%s rover on a stream of %zu epochs: %zu BESTPOSA, %zu MATCHEDPOSA; not fixed (s of week):%s\n",
                 p.name.c_str(), chunks.size(), best.size(), matched.size(), notFixed.c_str());
    rover.Stop();
    if (best.empty()) {
        err = "no BESTPOSA from the rover";
        return false;
    }
    return true;
}

// The first frame of an RTCM 3 message number in a stream ("" when none),
// and whether the stream holds one.
std::string FirstFrame(const std::string& stream, int number)
{
    for (size_t i = 0; i + 6 <= stream.size();) {
        const unsigned char* b = reinterpret_cast<const unsigned char*>(stream.data()) + i;
        const size_t len = static_cast<size_t>(((b[1] & 3) << 8) | b[2]);
        if (b[0] != 0xD3 || i + len + 6 > stream.size() || len < 2) {
            ++i;
            continue;
        }
        if (((b[3] << 4) | (b[4] >> 4)) == number) return stream.substr(i, len + 6);
        i += len + 6;
    }
    return "";
}

bool HasMessage(const std::string& stream, int number) { return !FirstFrame(stream, number).empty(); }

// The table of RTK through a peer: rnx2rtkp with the recording as base and
// with our base stream (MSM7, MSM4) as base; our rover (two whole receivers'
// worth: a base receiver made the stream) on our MSM4 as it came and on the
// same observations re-encoded by str2str (RTKLIB's encoder) as MSM7.
// The static pair, and the names its clock-shifted bases go by through a
// peer (each may be asked for by --only on its own, so that runs of them go
// side by side).
const char kStaticPair[] = "static_1m_2024";
const char* const kClockShifted[] = {"static_1m_2024 (base clock -0.45 ms)",
                                     "static_1m_2024 (base clock -0.45 ms, no Doppler)"};

int ThroughPeer(std::vector<Pair> pairs, const std::vector<std::string>& only)
{
    if (zoltest::FindOnPath("convbin").empty() || zoltest::FindOnPath("str2str").empty()) {
        std::fprintf(stderr, "zolcompare: convbin and str2str (Debian package rtklib) are needed: run scripts/setup\n");
        return 1;
    }
    // The static pair again with its base's receiver clock 0.45 ms behind,
    // and that base again without its Doppler (the replay derives it).
    const auto still = std::find_if(pairs.begin(), pairs.end(), [](const Pair& p) { return p.name == kStaticPair; });
    if (still != pairs.end()) {
        Pair shifted = *still;
        shifted.name = kClockShifted[0];
        shifted.base = "base_clock-0.45ms.obs";
        Pair noDoppler = shifted;
        noDoppler.name = kClockShifted[1];
        noDoppler.base = "base_clock-0.45ms_no_doppler.obs";
        pairs.insert(still + 1, {shifted, noDoppler});
    }
    std::printf("| recording | base stream | rover | epochs | solved | fixed | horizontal RMS (m) | vertical RMS (m) |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    int bad = 0;
    auto row = [](const std::string& rec, const std::string& stream, const std::string& rover, const Row& r) {
        if (!r.note.empty()) {
            std::printf("| %s | %s | %s | %s |\n", rec.c_str(), stream.c_str(), rover.c_str(), r.note.c_str());
            return;
        }
        const std::string rate = r.epochs ? Num(100.0 * r.fixed / r.epochs, "%.1f %%") : "-";
        std::printf("| %s | %s | %s | %ld | %ld | %s | %s | %s |\n", rec.c_str(), stream.c_str(), rover.c_str(),
                    r.epochs, r.solved, rate.c_str(), Num(r.rmsH, "%.3f").c_str(), Num(r.rmsV, "%.3f").c_str());
        std::fflush(stdout);
    };
    for (const Pair& p : pairs) {
        // The shifted pair by its whole name.
        if (!only.empty() && std::find(only.begin(), only.end(), p.name) == only.end()) continue;
        if (!p.hasBase || !std::ifstream(p.dir + p.base) || !std::ifstream(p.dir + p.rover)) {
            std::printf("| %s | - | - | recording or base position missing under %s |\n", p.name.c_str(), p.dir.c_str());
            ++bad;
            continue;
        }
        const long epochs = static_cast<long>(EpochTimes(p.dir + p.rover).size());
        row(p.name, "the recording (RINEX)", "rnx2rtkp kinematic", PeerRtk(p, epochs));
        std::string msm4;
        for (int type : {7, 4}) {
            std::string stream, err;
            const std::string label = "ours, MSM" + std::to_string(type) + " (convbin)";
            if (!OurBaseStream(p, type, &stream, err)) {
                Row r;
                r.note = "base receiver did not run: " + err;
                row(p.name, label, "rnx2rtkp kinematic", r);
                ++bad;
                continue;
            }
            if (type == 4) msm4 = stream;
            Row r = PeerOnStream(p, stream, "ours" + std::to_string(type), epochs);
            bad += r.note.empty() ? 0 : 1;
            row(p.name, label, "rnx2rtkp kinematic", r);
            if (type != 7) continue;
            // The same observations through RTKLIB's own decoder and encoder.
            const std::string in = Tmp() + "/ours7.rtcm3", out = Tmp() + "/peer7.rtcm3";
            double llh[3];
            Geodetic(p.basePos, llh);
            std::string log;
            std::remove(out.c_str());
            // str2str keeps waiting at the end of a file: it is stopped after
            // a time that the conversion of a file of minutes needs many times over.
            zoltest::RunProgram({zoltest::FindOnPath("str2str"), "-in", "file://" + in + "#rtcm3", "-out",
                                 "file://" + out + "#rtcm3", "-msg", "1005(10),1077,1087,1097,1127", "-p",
                                 Num(llh[0], "%.9f"), Num(llh[1], "%.9f"), Num(llh[2], "%.4f")},
                                &log, 20000);
            std::ifstream f(out, std::ios::binary);
            const std::string peer((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            // str2str writes no 1005 of its own here: the station frame of
            // our stream goes in front (the decoder needs the station once).
            std::string peerWithStation = peer;
            if (!HasMessage(peer, 1005)) peerWithStation = FirstFrame(stream, 1005) + peer;
            Row rr;
            std::string e2;
            if (peer.empty()) {
                rr.note = "str2str wrote nothing";
                ++bad;
            } else if (!OurRoverOnStream(p, peerWithStation, epochs, rr, e2)) {
                rr.note = "rover did not run: " + e2;
                ++bad;
            }
            row(p.name, "str2str MSM7 (RTKLIB's encoder of our MSM7's observations) + our 1005", "our rover (receiver + MRTK0)",
                rr);
        }
        if (!msm4.empty()) {
            Row r;
            std::string err;
            if (!OurRoverOnStream(p, msm4, epochs, r, err)) {
                r.note = "rover did not run: " + err;
                ++bad;
            }
            row(p.name, "ours, MSM4", "our rover (receiver + MRTK0)", r);
        }
    }
    zoltest::RemoveTree(Tmp());
    return bad ? 1 : 0;
}
}  // namespace

// The usual files of a recording folder.
constexpr const char* kUsualFiles[] = {"base.obs", "rover.obs", "base.nav", "base_position.txt", "rover_position.txt"};

// A recording folder with the usual file names; the files it lacks in
// *missing.
Pair FolderPair(const std::string& name, std::vector<std::string>* missing)
{
    Pair p;
    p.name = name;
    p.dir = zoltest::RinexRecordingDir(name);
    p.base = "base.obs", p.rover = "rover.obs", p.nav = {"base.nav"};
    for (const char* f : kUsualFiles)
        if (!std::ifstream(p.dir + f)) missing->push_back(f);
    p.hasBase = ReadLatLonH(p.dir + "base_position.txt", p.basePos);
    p.hasTruth = ReadLatLonH(p.dir + "rover_position.txt", p.truth);
    return p;
}

// The recordings of data/ with their own file names.
std::vector<Pair> KnownPairs()
{
    std::vector<Pair> pairs;
    std::vector<std::string> ignored;
    pairs.push_back(FolderPair("static_1m_2024", &ignored));
    {
        Pair p;
        p.name = "kinematic_5km_2021";
        p.dir = zoltest::RinexRecordingDir(p.name);
        p.base = "3034265G.21O", p.rover = "SEPT265G.21O", p.nav = {"SEPT2650.21P"};
        // GEONET 3034 (the data's description); the rover drives, no survey.
        const double b[3] = {-3959400.631, 3385704.533, 3667523.111};
        std::memcpy(p.basePos, b, sizeof b);
        p.hasBase = true;
        p.staticRover = false;
        pairs.push_back(p);
    }
    {
        Pair p;
        p.name = "static_3km_2005";
        p.dir = zoltest::RinexRecordingDir(p.name);
        p.base = "07590920.05o", p.rover = "30400920.05o", p.nav = {"07590920.05n"};
        p.hasBase = ApproxPos(p.dir + p.base, p.basePos);
        p.hasTruth = ApproxPos(p.dir + p.rover, p.truth);
        pairs.push_back(p);
    }
    return pairs;
}

// The pairs a run takes: all of data/, or those named by --only (one of
// data/'s or any folder with the usual files; through a peer also a
// clock-shifted base by its whole name), each once. 0, or the exit status
// when a name is unknown; a folder missing files gets its line in *notes.
// A folder named whole, as the user finds it: absolute, without "." or ".."
// (an installed zolcompare finds its recordings at ../share/... from its own
// folder).
std::string WholePath(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path a = std::filesystem::absolute(path, ec);
    if (ec) return path;
    std::string s = a.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

int ChoosePairs(const std::vector<std::string>& only, bool throughPeer, std::vector<Pair>* pairs,
                std::vector<std::string>* notes)
{
    const std::vector<Pair> known = KnownPairs();
    if (only.empty()) {
        *pairs = known;
        return 0;
    }
    for (const std::string& asked : only) {
        // Through a peer, a clock-shifted base of the static pair is made
        // from that pair.
        const bool shifted = throughPeer && std::find(std::begin(kClockShifted), std::end(kClockShifted), asked) !=
                                                std::end(kClockShifted);
        const std::string name = shifted ? std::string(kStaticPair) : asked;
        if (std::any_of(pairs->begin(), pairs->end(), [&](const Pair& p) { return p.name == name; })) continue;
        const auto k = std::find_if(known.begin(), known.end(), [&](const Pair& p) { return p.name == name; });
        if (k != known.end()) {
            pairs->push_back(*k);
            continue;
        }
        const std::string dir = zoltest::RinexRecordingDir(name);
        struct stat st;
        if (name.empty() || name.find('/') != std::string::npos || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "zolcompare: no recording %s: no folder %s/%s (ZOL_DATA_DIR/anchors/rinex)\n",
                         name.c_str(), WholePath(zoltest::DataDir() + "/anchors/rinex").c_str(), name.c_str());
            return 2;
        }
        std::vector<std::string> missing;
        pairs->push_back(FolderPair(name, &missing));
        if (missing.empty()) continue;
        std::string files;
        for (const std::string& f : missing) files += (files.empty() ? "" : ", ") + f;
        notes->push_back(name + ": missing under " + WholePath(dir) + ": " + files);
    }
    return 0;
}

// What a run needs beside the recordings: the programs beside this one and
// the script that makes the variants of a recording. False after a line on
// stderr naming what is missing and where it was looked for.
bool HaveTools(bool receiver, bool matched)
{
    std::vector<std::string> programs{"rtkreplay"};
    if (receiver) programs.insert(programs.end(), {"zolregistry", "zolnvm", "zoldevices", "ZOLMain", "zolport", "zolbaseband"});
    if (matched) programs.push_back("matchedrtk");
    for (const std::string& name : programs) {
        const std::string path = zoltest::BinDir() + "/" + name;
        if (access(path.c_str(), X_OK) == 0) continue;
        std::fprintf(stderr, "zolcompare: cannot run %s: %s (zolcompare runs the programs in its own folder; "
                             "ZOL_BIN_DIR names another)\n", path.c_str(), std::strerror(errno));
        return false;
    }
    if (access(VariantScript().c_str(), R_OK) != 0) {
        std::fprintf(stderr, "zolcompare: cannot read %s: %s (the script that makes a recording's variants)\n",
                     VariantScript().c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// The folder of recordings is there; false after a line on stderr naming
// where it was looked for.
// 0 when the recordings' folder is there; else the exit status after a line
// on stderr: 2 for a folder the user named (--data or ZOL_DATA_DIR, a wrong
// argument or setting), 1 for the build's or the install's own.
int HaveRecordings()
{
    const std::string dir = WholePath(zoltest::DataDir() + "/anchors/rinex");
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    const bool named = std::getenv("ZOL_DATA_DIR") != nullptr && *std::getenv("ZOL_DATA_DIR");
    std::fprintf(stderr, "zolcompare: no recordings: no folder %s (%s; --data DIR names another folder holding "
                         "anchors/rinex)\n", dir.c_str(),
                 named                         ? "ZOL_DATA_DIR or --data"
                 : zoltest::RunFromBuildTree() ? "the source tree's data folder"
                                               : "installed with zolcompare");
    return named ? 2 : 1;
}

// The usage: asked for (--help, on stdout, status 0, with what each option
// means) or after a wrong argument (stderr, 2).
int Usage(FILE* to)
{
    std::fprintf(to, "usage: zolcompare [--only NAME]... [--data DIR] [--no-receiver] [--no-heading] "
                     "[--no-two-receivers] [--no-variants] [--slow] [--check] [--through-peer] [--bound SECONDS]\n");
    if (to != stdout) return 2;
    std::fprintf(to,
                 "Runs each recorded base and rover pair (data/anchors/rinex) through this receiver and through\n"
                 "rnx2rtkp (RTKLIB) and prints one table, ours beside the peer's: single point of the rover and\n"
                 "the base, RTK of the pair, GPS-only RTK, and the heading of the static pair.\n"
                 "  --only NAME         only this recording (several allowed): a folder NAME under\n"
                 "                      DIR/anchors/rinex holding base.obs, rover.obs, base.nav and the positions\n"
                 "  --data DIR          the folder holding anchors/rinex (default: the recordings of the build\n"
                 "                      or of the install; ZOL_DATA_DIR names one too)\n"
                 "  --no-receiver       leave out the rows of the whole receiver (only the offline replays)\n"
                 "  --no-heading        leave out the heading rows\n"
                 "  --no-two-receivers  leave out RTK with two whole receivers (base and rover)\n"
                 "  --no-variants       leave out the single-point rows of the RINEX 3 rovers' variants (Galileo\n"
                 "                      E1 alone, BDS B1I alone, GPS with half its second frequency)\n"
                 "  --slow              the two receivers replay in real time (default: one recorded epoch per\n"
                 "                      second of wall time)\n"
                 "  --check             exit status 1 also when ours solves (single point) or fixes (RTK) fewer\n"
                 "                      epochs than rnx2rtkp on a recording\n"
                 "  --through-peer      the other table: RTK through a peer's encoder and decoder\n"
                 "  --bound SECONDS     every wait on a program ends SECONDS after the start at the latest: a\n"
                 "                      row that finds no end by then fails with the last lines of the\n"
                 "                      programs it waited on, and the rest of the table follows\n"
                 "Settings, as scripts/run takes them, for the receivers the rows start (each not given: a\n"
                 "free port for each receiver):\n"
                 "  ZOL_KNOWN_PORT      the bus registry's UDP port (2001 to 59999); a rover beside its base\n"
                 "                      takes the next one\n"
                 "  ZOL_COM1_TCP_PORT   the TCP port of COM1 on 127.0.0.1, ZOL_COM2_TCP_PORT that of COM2; a\n"
                 "                      rover beside its base takes them 10 higher\n"
                 "A port in use fails the rows that need it, naming it. ZOL_BIN_DIR names the folder of the\n"
                 "programs to run (default: zolcompare's own).\n"
                 "Exit status: 0 every row ran, 1 a row failed (or --check found ours below the peer),\n"
                 "2 a wrong argument or setting, or a recording NAME not found.\n");
    return 0;
}

int main(int argc, char** argv)
{
    std::vector<std::string> only;
    bool receiver = true, check = false, heading = true, twoReceivers = true, slow = false, throughPeer = false;
    bool variants = true;
    std::vector<std::string> below;
    for (int i = 1; i < argc; ++i) {
        const bool valued =
            !std::strcmp(argv[i], "--only") || !std::strcmp(argv[i], "--data") || !std::strcmp(argv[i], "--bound");
        if (valued && (i + 1 >= argc || argv[i + 1][0] == '\0' || !std::strncmp(argv[i + 1], "--", 2))) {
            std::fprintf(stderr, "zolcompare: %s needs %s\n", argv[i],
                         argv[i][2] == 'o' ? "the NAME of a recording (static_1m_2024, ...)"
                         : argv[i][2] == 'd' ? "a folder DIR"
                                             : "SECONDS");
            return 2;
        }
        if (!std::strcmp(argv[i], "--bound")) {
            char* end = nullptr;
            const long v = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || v < 1 || v > 86400) {
                std::fprintf(stderr, "zolcompare: --bound needs whole SECONDS from 1 to 86400, not %s\n", argv[i]);
                return 2;
            }
            g_boundSeconds = static_cast<int>(v);
        } else if (!std::strcmp(argv[i], "--only")) only.push_back(argv[++i]);
        else if (!std::strcmp(argv[i], "--data")) setenv("ZOL_DATA_DIR", argv[++i], 1);
        else if (!std::strcmp(argv[i], "--no-receiver")) receiver = false;
        else if (!std::strcmp(argv[i], "--check")) check = true;
        else if (!std::strcmp(argv[i], "--no-heading")) heading = false;
        else if (!std::strcmp(argv[i], "--no-two-receivers")) twoReceivers = false;
        else if (!std::strcmp(argv[i], "--no-variants")) variants = false;
        else if (!std::strcmp(argv[i], "--slow")) slow = true;
        else if (!std::strcmp(argv[i], "--through-peer")) throughPeer = true;
        else {
            const bool help = !std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h");
            if (!help) std::fprintf(stderr, "zolcompare: unknown argument %s\n", argv[i]);
            return Usage(help ? stdout : stderr);
        }
    }
    // Each row goes out whole as it is made: a run stopped from outside
    // still leaves the rows it made.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (g_boundSeconds > 0) g_boundEndMs = SteadyMs() + 1000LL * g_boundSeconds;
    if (!ReadPortSettings()) return 2;
    if (const int rc = HaveRecordings()) return rc;
    if (zoltest::FindOnPath("rnx2rtkp").empty()) {
        std::fprintf(stderr, "zolcompare: rnx2rtkp (Debian package rtklib) is not installed: run scripts/setup\n");
        return 1;
    }
    if (!HaveTools(receiver || throughPeer, throughPeer || (receiver && (twoReceivers || heading)))) return 1;
    std::vector<Pair> pairs;
    std::vector<std::string> notes;
    if (const int rc = ChoosePairs(only, throughPeer, &pairs, &notes)) return rc;
    if (throughPeer) return ThroughPeer(pairs, only);
    std::printf("| recording | kind | program | epochs | solved | fixed | horizontal RMS (m) | vertical RMS (m) |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    int bad = 0;
    for (const Pair& p : pairs) {
        const auto note = std::find_if(notes.begin(), notes.end(), [&](const std::string& n) {
            return n.compare(0, p.name.size() + 1, p.name + ":") == 0;
        });
        if (note != notes.end()) {
            std::printf("| %s | - | - | %s |\n", p.name.c_str(), note->c_str() + p.name.size() + 2);
            ++bad;
        }
        if (!std::ifstream(p.dir + p.rover) || !std::ifstream(p.dir + p.base) || p.nav.empty() ||
            !std::ifstream(p.dir + p.nav.front())) {
            if (note == notes.end())
                std::printf("| %s | - | - | recording missing under %s |\n", p.name.c_str(), p.dir.c_str());
            ++bad;
            continue;
        }
        const std::set<long long> roverTimes = EpochTimes(p.dir + p.rover);
        const long epochs = static_cast<long>(roverTimes.size());
        const Row peerSpp = PeerSinglePoint(p, epochs);
        if (!peerSpp.note.empty()) ++bad;
        if (receiver) {
            Row r;
            std::string err;
            if (!OurSinglePoint(p, epochs, r, err)) {
                r.note = "receiver did not run: " + err;
                r.epochs = 0;
                ++bad;
            }
            PrintRow(p.name, "single point", r);
            if (r.solved < peerSpp.solved) below.push_back(p.name + " single point: " + std::to_string(r.solved) +
                                                           " solved, rnx2rtkp " + std::to_string(peerSpp.solved));
        }
        PrintRow(p.name, "single point", peerSpp);
        if (variants) bad += BaseSinglePoint(p, receiver) + SinglePointVariants(p, epochs, receiver);
        if (!p.hasBase) {
            std::printf("| %s | RTK | - | the base position is unknown (no header position, no survey) |\n",
                        p.name.c_str());
            ++bad;
            continue;
        }
        if (!ShareAnEpoch(roverTimes, EpochTimes(p.dir + p.base))) {
            std::printf("| %s | RTK | - | the base and rover files share no epoch: nothing to pair |\n", p.name.c_str());
            ++bad;
            continue;
        }
        const Row peerRtk = PeerRtk(p, epochs);
        if (!peerRtk.note.empty()) ++bad;
        bad += ReplayRows(p, "RTK", peerRtk, &below);
        if (twoReceivers && receiver) {
            Row r;
            std::string err;
            if (!OurRtkTwoReceivers(p, epochs, slow, r, err)) {
                r.note = "receivers did not run: " + err;
                r.epochs = 0;
                ++bad;
            }
            PrintRow(p.name, "RTK", r);
            if (r.fixed < peerRtk.fixed)
                below.push_back(p.name + " " + r.program + ": " + std::to_string(r.fixed) + " fixed, rnx2rtkp " +
                                std::to_string(peerRtk.fixed));
        }
        PrintRow(p.name, "RTK", peerRtk);
        bad += GpsOnlyRtk(p, epochs, &below);
        if (heading && receiver && p.name == "static_1m_2024" && p.hasTruth) {
            const double truth = SurveyedHeading(p);
            Row ours;
            long long firstMs = 0;
            std::string err;
            if (!OurHeading(p, truth, ours, &firstMs, err)) {
                ours.note = "receiver did not run: " + err;
                ours.epochs = 0;
                ++bad;
            }
            PrintRow(p.name, "heading", ours);
            const Row peer = PeerHeading(p, truth, firstMs);
            if (!peer.note.empty()) ++bad;
            PrintRow(p.name, "heading", peer);
            if (ours.fixed < peer.fixed)
                below.push_back(p.name + " heading: " + std::to_string(ours.fixed) + " fixed, rnx2rtkp " +
                                std::to_string(peer.fixed));
        }
        std::fflush(stdout);
    }
    zoltest::RemoveTree(Tmp());
    for (const std::string& b : below) std::printf("below the peer: %s\n", b.c_str());
    return bad || (check && !below.empty()) ? 1 : 0;
}
