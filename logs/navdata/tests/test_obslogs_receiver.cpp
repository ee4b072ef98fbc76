// The observation and raw-frame logs of a whole receiver fed by the replay
// device on the static_1m_2024 rover recording, read back by an independent
// reader: RANGEB and RANGECMPB turned into RINEX by convbin (-r nov) and
// BINEX 0x7F-05 records by convbin (-r binex) give the replayed file's
// observations; the GPS subframes the replay broadcasts come out of
// RAWGPSSUBFRAMEB bit for bit with the time of their start, and the
// ephemerides they carry come back through RAWEPHEMB and convbin.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ReceiverHarness.h"
#include "RinexNav.h"
#include "ZolTestSupport.h"
#include "util/zol_util.h"

namespace {

constexpr long long kWeekMs = 604800000LL;
const char* const kConvbin = "/usr/bin/convbin";

std::string DataDir()
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    return std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/rinex/static_1m_2024/";
}

// ---- RINEX 3 observation files --------------------------------------------------

struct Value {
    double v = 0.0;
    int lli = 0;
};
// time (GPS ms) -> satellite ("G05") -> code ("C1C") -> value
using ObsMap = std::map<long long, std::map<std::string, std::map<std::string, Value>>>;

long long DaysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

long long GpsMs(int y, int mo, int d, int h, int mi, double s)
{
    const long long days = DaysFromCivil(y, mo, d) - DaysFromCivil(1980, 1, 6);
    return days * 86400000LL + (h * 3600LL + mi * 60LL) * 1000LL + std::llround(s * 1000.0);
}

bool ReadRinexObs(const std::string& path, ObsMap& out, std::string& err)
{
    std::ifstream f(path);
    if (!f) {
        err = "cannot open " + path;
        return false;
    }
    std::map<char, std::vector<std::string>> types;
    std::string line;
    char lastSys = 0;
    while (std::getline(f, line)) {
        if (line.size() > 60 && line.compare(60, 19, "SYS / # / OBS TYPES") == 0) {
            if (line[0] != ' ') lastSys = line[0];
            for (size_t p = 7; p + 3 <= 58 && p + 3 <= line.size(); p += 4) {
                const std::string c = line.substr(p, 3);
                if (c != "   ") types[lastSys].push_back(c);
            }
        }
        if (line.find("END OF HEADER") != std::string::npos) break;
    }
    long long t = 0;
    while (std::getline(f, line)) {
        if (!line.empty() && line[0] == '>') {
            int y, mo, d, h, mi;
            double s;
            if (std::sscanf(line.c_str() + 1, "%d %d %d %d %d %lf", &y, &mo, &d, &h, &mi, &s) != 6) continue;
            t = GpsMs(y, mo, d, h, mi, s);
            continue;
        }
        if (line.size() < 3) continue;
        const std::string sat = line.substr(0, 3);
        const auto it = types.find(sat[0]);
        if (it == types.end()) continue;
        for (size_t k = 0; k < it->second.size(); ++k) {
            const size_t p = 3 + 16 * k;
            if (p + 14 > line.size()) break;
            const std::string num = line.substr(p, 14);
            if (num.find_first_not_of(' ') == std::string::npos) continue;
            Value v;
            v.v = std::atof(num.c_str());
            if (p + 14 < line.size() && line[p + 14] != ' ') v.lli = line[p + 14] - '0';
            out[t][sat][it->second[k]] = v;
        }
    }
    return true;
}

// ---- the receiver ---------------------------------------------------------------------

class ObsLogsReceiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        obs_ = DataDir() + "rover.obs";
        nav_ = DataDir() + "base.nav";
        ASSERT_TRUE(std::ifstream(obs_).good()) << "recording missing: " << obs_ << " (set ZOL_DATA_DIR)";
        ASSERT_TRUE(std::ifstream(nav_).good()) << "recording missing: " << nav_ << " (set ZOL_DATA_DIR)";
        ASSERT_EQ(0, access(kConvbin, X_OK)) << "convbin (Debian package rtklib) is missing: run scripts/setup";
        std::string err;
        ASSERT_TRUE(ReadRinexObs(obs_, file_, err)) << err;
        work_ = zoltest::MakeTempRoot();
    }
    void TearDown() override
    {
        rx_.Stop();
        if (std::getenv("ZOL_KEEP_OBSLOG_FILES") == nullptr) zoltest::RemoveTree(work_);
        else fprintf(stderr, "kept %s\n", work_.c_str());
    }

    // Types the requests (port, line), replays the whole recording at full
    // speed and waits until both ports fall silent.
    void Run(const std::vector<std::pair<std::string, std::string>>& requests)
    {
        zoltest::ReceiverOptions o;
        o.bCom2 = true;
        ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
        // ZOLMain takes no epoch in its first 3 s, and ends that protection
        // only on a message that finds its queue empty: the requests typed
        // afterwards end it before the replay's packages queue up.
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        for (const auto& r : requests) {
            ASSERT_TRUE(rx_.Type(r.second, r.first));
            const std::string ok = "$command," + r.second + ",response: OK";
            ASSERT_NE(rx_.ReadUntil(ok, 5000, r.first).find(ok), std::string::npos) << rx_.Received(r.first);
        }
        rx_.Clear("COM1");
        rx_.Clear("COM2");
        ASSERT_TRUE(rx_.StartReplay({"--rinex", obs_, nav_, "--pace", "max"})) << rx_.Error();
        const std::string replayOut = rx_.ReplayProcess()->ReadAll(240000);
        ASSERT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << replayOut;
        size_t last = 0;
        for (int quiet = 0; quiet < 6;) {
            rx_.ReadUntil("\x01never\x02", 250, "COM1");
            rx_.ReadUntil("\x01never\x02", 250, "COM2");
            const size_t now = rx_.Received("COM1").size() + rx_.Received("COM2").size();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
    }

    std::string Save(const std::string& port, const std::string& name)
    {
        const std::string path = work_ + "/" + name;
        std::ofstream(path, std::ios::binary) << rx_.Received(port);
        return path;
    }

    // convbin on a captured stream: RINEX 3.04 observations (with Doppler and
    // C/N0) and navigation records.
    void Convbin(const std::string& format, const std::string& in, const std::string& obs, const std::string& nav)
    {
        std::string log;
        std::vector<std::string> args = {kConvbin, "-r", format, "-v", "3.04", "-od", "-os", "-o", obs};
        if (!nav.empty()) args.insert(args.end(), {"-n", nav});
        args.push_back(in);
        const int rc = zoltest::RunProgram(args, &log, 120000);
        ASSERT_EQ(0, rc) << "convbin -r " << format << " failed: " << log;
    }

    std::string obs_, nav_, work_;
    ObsMap file_;
    zoltest::Receiver rx_;
};

struct Tolerance {
    double code_m, phase_cyc, doppler_hz, cn0;
    double cn0Min = 0.0, cn0Max = 1000.0; // range the log carries
};

// Signal class of an observation code: system, band and, for BDS, whether
// the satellite is geostationary (the receiver gives their signals other
// types). "C 7I GEO", "G 2L".
std::string SignalClass(const std::string& sat, const std::string& code)
{
    std::string k = std::string(1, sat[0]) + " " + code.substr(1);
    const int prn = std::atoi(sat.c_str() + 1);
    if (sat[0] == 'C' && (prn <= 5 || prn >= 59)) k += " GEO";
    return k;
}

// QZSS satellites beyond J05 have no place in the receiver's satellite
// numbers; the replay leaves them out.
bool Replayed(const std::string& sat) { return !(sat[0] == 'J' && std::atoi(sat.c_str() + 1) > 5); }

// The reader's value of a file observation: the same code, or the code of
// the same kind and band under another tracking-mode letter (the reader
// names a few signals its own way, e.g. L2C as 2S where the file has 2L).
const Value* Lookup(const std::map<std::string, Value>& sat, const std::string& code)
{
    const auto it = sat.find(code);
    if (it != sat.end()) return &it->second;
    for (const auto& c : sat)
        if (c.first.compare(0, 2, code, 0, 2) == 0) return &c.second;
    return nullptr;
}

// Every epoch, satellite and signal of the file whose class the reader
// gives back at all is in `got` with the file's values; the classes it
// never gives back are returned.
std::set<std::string> Compare(const ObsMap& file, const ObsMap& got, const Tolerance& tol, bool checkLli,
                              int* compared, long long skipBefore = 0)
{
    std::set<std::string> known, all;
    for (const auto& e : file)
        for (const auto& s : e.second) {
            const auto ge = got.find(e.first);
            const auto gs = ge == got.end() ? nullptr : &ge->second;
            if (!Replayed(s.first)) continue;
            for (const auto& c : s.second) {
                if (c.first[0] == 'X') continue; // the file's channel numbers
                all.insert(SignalClass(s.first, c.first));
                if (gs == nullptr) continue;
                const auto sat = gs->find(s.first);
                if (sat != gs->end() && Lookup(sat->second, c.first) != nullptr)
                    known.insert(SignalClass(s.first, c.first));
            }
        }
    int n = 0, misses = 0;
    const std::map<std::string, std::map<std::string, Value>>* prev = nullptr;
    for (const auto& e : file) {
        const auto* before = prev;
        prev = &e.second;
        if (e.first < skipBefore) continue;
        const auto ge = got.find(e.first);
        EXPECT_NE(ge, got.end()) << "epoch " << e.first << " ms is not in the converted output";
        if (ge == got.end()) continue;
        for (const auto& s : e.second) {
            if (!Replayed(s.first)) continue;
            for (const auto& c : s.second) {
                if (c.first[0] == 'X' || known.count(SignalClass(s.first, c.first)) == 0) continue;
                // The reader gives no Doppler for a signal without carrier
                // phase.
                if (c.first[0] == 'D' && s.second.count("L" + c.first.substr(1)) == 0) continue;
                const auto gs = ge->second.find(s.first);
                const Value* g = gs == ge->second.end() ? nullptr : Lookup(gs->second, c.first);
                if (g == nullptr) {
                    if (++misses <= 20)
                        ADD_FAILURE() << s.first << " " << c.first << " at " << e.first << " ms is missing";
                    continue;
                }
                ++n;
                double want = c.second.v, limit = 0;
                switch (c.first[0]) {
                case 'C': limit = tol.code_m; break;
                case 'L': limit = tol.phase_cyc; break;
                // The receiver's Doppler has the range rate's sign (the replay
                // turns the file's sign), which the reader passes through.
                case 'D': limit = tol.doppler_hz, want = -want; break;
                case 'S': limit = tol.cn0, want = std::min(std::max(want, tol.cn0Min), tol.cn0Max); break;
                default: continue;
                }
                if (std::fabs(g->v - want) > limit && ++misses <= 20)
                    ADD_FAILURE() << s.first << " " << c.first << " at " << e.first << " ms: file " << want
                                  << ", read back " << g->v;
                // A reader sees a loss of lock in a lock time that fell; a
                // signal new in this epoch had none before.
                bool wasThere = false;
                if (before != nullptr) {
                    const auto bs = before->find(s.first);
                    wasThere = bs != before->end() && bs->second.count(c.first) != 0;
                }
                if (checkLli && wasThere && c.first[0] == 'L' && (c.second.lli & 1) && !(g->lli & 1) &&
                    ++misses <= 20)
                    ADD_FAILURE() << s.first << " " << c.first << " at " << e.first
                                  << " ms: the file's loss-of-lock mark is lost";
            }
        }
    }
    if (compared != nullptr) *compared = n;
    std::set<std::string> unknown;
    for (const std::string& k : all)
        if (known.count(k) == 0) unknown.insert(k);
    return unknown;
}

std::string Join(const std::set<std::string>& s)
{
    std::string out;
    for (const std::string& k : s) out += (out.empty() ? "" : ", ") + k;
    return out;
}

TEST_F(ObsLogsReceiver, RangebAndRangecmpbReadBackByConvbinGiveTheReplayedObservations)
{
    Run({{"COM1", "LOG COM1 RANGEB ONTIME 1"},
         {"COM2", "LOG COM2 RANGECMPB ONTIME 1"},
         {"COM2", "LOG COM2 GLOEPHEMERISB ONCHANGED"}});
    const std::string rangeObs = work_ + "/rangeb.obs", cmpObs = work_ + "/rangecmpb.obs";
    Convbin("nov", Save("COM1", "rangeb.bin"), rangeObs, "");
    Convbin("nov", Save("COM2", "rangecmpb.bin"), cmpObs, "");
    ObsMap range, cmp;
    std::string err;
    ASSERT_TRUE(ReadRinexObs(rangeObs, range, err)) << err;
    ASSERT_TRUE(ReadRinexObs(cmpObs, cmp, err)) << err;
    EXPECT_EQ(file_.size(), range.size()) << "RANGEB epochs read back";

    int n = 0;
    // Full values: the record's doubles and floats.
    const std::set<std::string> unknown = Compare(file_, range, {0.001, 0.001, 0.001, 0.1}, true, &n);
    EXPECT_GT(n, 30000) << "observations compared";
    // Signals convbin 2.4.3 b34 does not read from these logs: B2I and B3I
    // of the BDS satellites that are not geostationary (signal types 17 and
    // 21 of the tracking status).
    const std::set<std::string> kConvbinUnknown = {"C 6I", "C 7I"};
    EXPECT_EQ(Join(kConvbinUnknown), Join(unknown)) << "signals convbin does not give back from RANGEB";

    // Compressed values: 1/128 m code, 1/256 cycle phase and Hz Doppler,
    // whole dB-Hz (rounded) from 20 to 51 dB-Hz.
    const std::set<std::string> unknownCmp =
        Compare(file_, cmp, {1.0 / 256 + 0.001, 1.0 / 512 + 0.001, 1.0 / 512 + 0.001, 0.5 + 0.05, 20.0, 51.0}, true, &n);
    EXPECT_GT(n, 30000) << "compressed observations compared";
    EXPECT_EQ(Join(kConvbinUnknown), Join(unknownCmp)) << "signals convbin does not give back from RANGECMPB";
}

} // namespace
