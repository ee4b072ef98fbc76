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
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "gnss/rinex/RinexObs.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/util/zol_util.h"

namespace {

constexpr long long kWeekMs = 604800000LL;
const char* const kConvbin = "/usr/bin/convbin";

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

// ---- RINEX 3 observation files --------------------------------------------------

struct Value {
    double v = 0.0;
    int lli = 0;
};
// time (GPS ms) -> satellite ("G05") -> code ("C1C") -> value
using ObsMap = std::map<long long, std::map<std::string, std::map<std::string, Value>>>;

// Every value of an observation file by epoch time, satellite and code, as
// the RINEX reader gives them.
bool ReadRinexObs(const std::string& path, ObsMap& out, std::string& err)
{
    rinex::ObsReader reader([&err](int level, const std::string& text) {
        if (level == 0) err = text;
    });
    if (!reader.Open(path)) return false;
    rinex::ObsEpoch ep;
    while (reader.Next(ep)) {
        const long long t = ep.iWeek * kWeekMs + ep.llMsOfWeek;
        for (const rinex::SatObs& sat : ep.aSat) {
            char id[8];
            std::snprintf(id, sizeof id, "%c%02d", sat.cSys, sat.iPrn);
            const std::vector<std::string>& codes = reader.Header().mTypes.at(sat.cSys);
            for (size_t k = 0; k < sat.aValue.size() && k < codes.size(); ++k) {
                if (!sat.aValue[k].bPresent) continue;
                Value v;
                v.v = sat.aValue[k].dValue;
                if (sat.aValue[k].iLli >= 0) v.lli = sat.aValue[k].iLli;
                out[t][id][codes[k]] = v;
            }
        }
    }
    return true;
}


// ---- GPS subframes ------------------------------------------------------------------

using Frame = zoltest::BinaryLogFrame;


// Bits of the 30 data bytes of a subframe (ten words' 24 data bits), word
// and bit counted from 1 as IS-GPS-200 counts them.
uint32_t SfBits(const uint8_t* sf, int word, int bit, int n)
{
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) {
        const int b = (word - 1) * 24 + bit - 1 + k;
        v = v << 1 | ((sf[b / 8] >> (7 - b % 8)) & 1u);
    }
    return v;
}
int64_t SfSigned(uint32_t v, int n) { return (v & (1u << (n - 1))) ? static_cast<int64_t>(v) - (int64_t{1} << n) : v; }

constexpr double kPi = 3.1415926535898;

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
        // Read once for every case of the program: the cases only read it,
        // and a sanitized read of the whole recording costs seconds.
        static ObsMap s_file;
        static std::string s_path, s_err;
        static bool s_read = false;
        if (s_path != obs_) {
            s_file.clear();
            s_err.clear();
            s_read = ReadRinexObs(obs_, s_file, s_err);
            s_path = obs_;
        }
        ASSERT_TRUE(s_read) << s_err;
        file_ = &s_file;
        work_ = zoltest::MakeTempRoot();
    }
    void TearDown() override
    {
        rx_.Stop();
        if (std::getenv("ZOL_KEEP_OBSLOG_FILES") == nullptr) zoltest::RemoveTree(work_);
        else fprintf(stderr, "kept %s\n", work_.c_str());
    }

    // Types the requests (port, line), replays the whole recording at full
    // speed (with the replay's further options) and waits until both ports
    // fall silent.
    void Run(const std::vector<std::pair<std::string, std::string>>& requests, const std::vector<std::string>& more = {})
    {
        std::string problem;
        ASSERT_TRUE(Replay(rx_, {"COM1", "COM2"}, requests, more, &untaken_, &problem)) << problem;
    }

    // Run on the caller's receiver with these ports (COM1 and COM2
    // first); false with *problem set when a step failed.
    bool Replay(zoltest::Receiver& rx, const std::vector<std::string>& ports,
                const std::vector<std::pair<std::string, std::string>>& requests, const std::vector<std::string>& more,
                int* untaken, std::string* problem) const
    {
        zoltest::ReceiverOptions o;
        o.bCom2 = true;
        if (!rx.Start(o)) return Fail(problem, rx.Error());
        for (size_t i = 2; i < ports.size(); ++i)
            if (!rx.AddPort(ports[i])) return Fail(problem, "port " + ports[i] + " did not start: " + rx.Error());
        // ZOLMain takes no epoch in its first 3 s, and ends that protection
        // only on a message that finds its queue empty: the requests typed
        // afterwards end it before the replay's packages queue up.
        rx.EndStartProtection();
        for (const auto& r : requests) {
            if (!rx.Type(r.second, r.first)) return Fail(problem, "cannot type " + r.second);
            const std::string ok = "$command," + r.second + ",response: OK";
            if (rx.ReadUntil(ok, zoltest::kFaultOnlyMs, r.first).find(ok) == std::string::npos)
                return Fail(problem, "no OK for " + r.second + ": " + rx.Received(r.first));
        }
        // More lines after pauses, should the first ones have found the queue
        // busy (a repeated LOG request replaces itself).
        for (int k = 0; k < 5; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            if (!rx.Type(requests.back().second, requests.back().first)) return Fail(problem, "cannot type again");
            const std::string again = "$command," + requests.back().second + ",response: OK";
            rx.Clear(requests.back().first);
            if (rx.ReadUntil(again, zoltest::kFaultOnlyMs, requests.back().first).find(again) == std::string::npos)
                return Fail(problem, "no OK for " + requests.back().second + " typed again");
        }
        for (const std::string& port : ports) rx.Clear(port);
        std::vector<std::string> args = {"--rinex", obs_, nav_, "--pace", "max"};
        args.insert(args.end(), more.begin(), more.end());
        if (!rx.StartReplay(args)) return Fail(problem, rx.Error());
        const std::string replayOut = rx.ReplayProcess()->ReadAll(240000);
        const int rc = rx.ReplayProcess()->Wait(5000);
        if (rc != 0) return Fail(problem, "the replay ended with " + std::to_string(rc) + ": " + replayOut);
        // An epoch ZOLMain did not take in (the first one, when its start
        // protection was still on under load) is reported by the replay.
        *untaken = zoltest::SysLogCount("no epoch record from ZOLMain", rx.SysLogPath());
        size_t last = 0;
        for (int quiet = 0; quiet < 6;) {
            size_t now = 0;
            for (const std::string& port : ports) {
                rx.ReadUntil("\x01never\x02", port == "COM1" || port == "COM2" ? 250 : 50, port);
                now += rx.Received(port).size();
            }
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
        return true;
    }

    static bool Fail(std::string* problem, const std::string& what)
    {
        *problem = what;
        return false;
    }

    // What a port of this case gave.
    virtual std::string Received(const std::string& port) { return rx_.Received(port); }

    std::string Save(const std::string& port, const std::string& name)
    {
        const std::string path = work_ + "/" + name;
        std::ofstream(path, std::ios::binary) << Received(port);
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

    // The file's epochs ZOLMain took in: all, or all but the first when the
    // replay reports an epoch not taken (a copy made only then).
    const ObsMap& Taken() const
    {
        if (untaken_ == 0) return *file_;
        if (taken_.empty()) {
            taken_ = *file_;
            taken_.erase(taken_.begin());
        }
        return taken_;
    }

    std::string obs_, nav_, work_;
    const ObsMap* file_ = nullptr; // the recording (read once)
    mutable ObsMap taken_;         // Taken() when the first epoch was not taken
    int untaken_ = 0;
    zoltest::Receiver rx_;
};

// ---- one replay for the cases that only read ---------------------------------

// The logs one case reads from the shared replay, (its port, log): made at
// namespace scope beside the case, before any case runs, so that the one
// replay carries the logs of them all.
class SharedLogs {
public:
    SharedLogs(std::initializer_list<std::pair<std::string, std::string>> logs) : m_logs(logs) { All().push_back(this); }
    SharedLogs(const SharedLogs&) = delete;
    SharedLogs& operator=(const SharedLogs&) = delete;
    // The logs the case reads on one of its ports (in the order given).
    std::vector<std::string> On(const std::string& port) const
    {
        std::vector<std::string> out;
        for (const auto& l : m_logs)
            if (l.first == port) out.push_back(l.second);
        return out;
    }
    std::vector<std::string> Ports() const
    {
        std::vector<std::string> out;
        for (const auto& l : m_logs)
            if (std::find(out.begin(), out.end(), l.first) == out.end()) out.push_back(l.first);
        return out;
    }
    static std::vector<const SharedLogs*>& All()
    {
        static std::vector<const SharedLogs*> all;
        return all;
    }

private:
    std::vector<std::pair<std::string, std::string>> m_logs;
};

// The cases of this suite read one replay of the whole recording: every
// case's logs are requested before it, each set of logs a case reads on one
// port on a port of its own (two cases asking for the very same set share
// it), so no case sees another's logs. Cases that replay something more
// (ObsLogsReceiver) keep a receiver of their own.
class ObsLogsStreams : public ObsLogsReceiver {
public:
    static void TearDownTestSuite() { Shared().reset(); }

protected:
    // Starts the shared replay if no case of the suite did yet and makes
    // Received() read this case's ports of it.
    void Read(const SharedLogs& logs)
    {
        std::unique_ptr<OneReplay>& run = Shared();
        if (run == nullptr) {
            run = std::make_unique<OneReplay>();
            static const char* const kPorts[] = {"COM1",  "COM2",  "COM3",  "ICOM1", "ICOM2", "ICOM3",
                                                 "ICOM4", "ICOM5", "ICOM6", "ICOM7", "ICOM8"};
            std::vector<std::string> ports{"COM1", "COM2"};
            std::vector<std::pair<std::string, std::string>> requests;
            size_t next = 0;
            for (const SharedLogs* l : SharedLogs::All())
                for (const std::string& mine : l->Ports()) {
                    const std::vector<std::string> set = l->On(mine);
                    if (run->portOf.count(set) != 0) continue;
                    if (next == std::size(kPorts)) {
                        run->problem = "more sets of logs than ports";
                        break;
                    }
                    const std::string port = kPorts[next++];
                    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
                    run->portOf[set] = port;
                    for (const std::string& log : set) requests.emplace_back("COM1", "LOG " + port + " " + log);
                }
            if (run->problem.empty() && !requests.empty())
                run->ok = Replay(run->rx, ports, requests, {}, &run->untaken, &run->problem);
        }
        ASSERT_TRUE(run->ok) << "the shared replay: " << run->problem;
        untaken_ = run->untaken;
        logs_ = &logs;
    }

    std::string Received(const std::string& port) override
    {
        std::unique_ptr<OneReplay>& run = Shared();
        if (logs_ == nullptr || run == nullptr) {
            ADD_FAILURE() << "Received before Read";
            return "";
        }
        const auto it = run->portOf.find(logs_->On(port));
        if (it == run->portOf.end()) {
            ADD_FAILURE() << "the case reads no logs on " << port;
            return "";
        }
        return run->rx.Received(it->second);
    }

private:
    struct OneReplay {
        zoltest::Receiver rx;
        std::map<std::vector<std::string>, std::string> portOf; // a set of logs -> its port
        int untaken = 0;
        bool ok = false;
        std::string problem;
    };
    static std::unique_ptr<OneReplay>& Shared()
    {
        static std::unique_ptr<OneReplay> run;
        return run;
    }
    const SharedLogs* logs_ = nullptr;
};

struct Tolerance {
    double code_m, phase_cyc, doppler_hz, cn0;
    double cn0Min = 0.0, cn0Max = 1000.0; // range the log carries
};

// Signal class of an observation: system, code and, for BDS, whether the
// satellite is geostationary (the receiver gives their signals other
// types). "C C7I GEO", "G L2L".
std::string SignalClass(const std::string& sat, const std::string& code)
{
    std::string k = std::string(1, sat[0]) + " " + code;
    const int prn = std::atoi(sat.c_str() + 1);
    if (sat[0] == 'C' && (prn <= 5 || prn >= 59)) k += " GEO";
    return k;
}

// QZSS satellites beyond J05 have no place in the receiver's satellite
// numbers; the replay leaves them out.
bool Replayed(const std::string& sat) { return !(sat[0] == 'J' && std::atoi(sat.c_str() + 1) > 5); }

// Codes the reader names its own way for the file's signals: "G 2L" -> "2S"
// (the same signal under another tracking-mode letter).
using Aliases = std::map<std::string, std::string>;

// The reader's value of a file observation: the same code or its alias.
const Value* Lookup(const std::map<std::string, Value>& sat, char sys, const std::string& code, const Aliases& alias)
{
    auto it = sat.find(code);
    if (it != sat.end()) return &it->second;
    const auto a = alias.find(std::string(1, sys) + " " + code.substr(1));
    if (a == alias.end()) return nullptr;
    it = sat.find(code.substr(0, 1) + a->second);
    return it != sat.end() ? &it->second : nullptr;
}

// Every epoch, satellite and signal of the file whose class the reader
// gives back at all is in `got` with the file's values; the classes it
// never gives back are returned.
std::set<std::string> Compare(const ObsMap& file, const ObsMap& got, const Tolerance& tol, bool checkLli,
                              int* compared, const Aliases& alias)
{
    std::set<std::string> known, all;
    for (const auto& e : file)
        for (const auto& s : e.second) {
            const auto ge = got.find(e.first);
            const auto gs = ge == got.end() ? nullptr : &ge->second;
            if (!Replayed(s.first)) continue;
            for (const auto& c : s.second) {
                if (c.first[0] == 'X') continue; // the file's channel numbers
                std::string cls = SignalClass(s.first, c.first);
                const bool seen = known.count(cls) != 0;
                if (!seen) all.insert(cls);
                if (gs == nullptr || seen) continue;
                const auto sat = gs->find(s.first);
                if (sat != gs->end() && Lookup(sat->second, s.first[0], c.first, alias) != nullptr)
                    known.insert(std::move(cls));
            }
        }
    int n = 0, misses = 0;
    const std::map<std::string, std::map<std::string, Value>>* prev = nullptr;
    for (const auto& e : file) {
        const auto* before = prev;
        prev = &e.second;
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
                const Value* g = gs == ge->second.end() ? nullptr : Lookup(gs->second, s.first[0], c.first, alias);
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
                // The logs give the Doppler with the file's (RINEX's) sign.
                case 'D': limit = tol.doppler_hz; break;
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

const SharedLogs kRangeLogs({{"COM1", "RANGEB ONTIME 1"},
                             {"COM2", "RANGECMPB ONTIME 1"},
                             {"COM2", "GLOEPHEMERISB ONCHANGED"}});

TEST_F(ObsLogsStreams, RangebAndRangecmpbReadBackByConvbinGiveTheReplayedObservations)
{
    ASSERT_NO_FATAL_FAILURE(Read(kRangeLogs));
    const std::string rangeObs = work_ + "/rangeb.obs", cmpObs = work_ + "/rangecmpb.obs";
    Convbin("nov", Save("COM1", "rangeb.bin"), rangeObs, "");
    Convbin("nov", Save("COM2", "rangecmpb.bin"), cmpObs, "");
    ObsMap range, cmp;
    std::string err;
    ASSERT_TRUE(ReadRinexObs(rangeObs, range, err)) << err;
    ASSERT_TRUE(ReadRinexObs(cmpObs, cmp, err)) << err;
    const ObsMap& taken = Taken();
    EXPECT_EQ(taken.size(), range.size()) << "RANGEB epochs read back";

    int n = 0;
    // convbin names L2C 2S; GLONASS L2 C/A keeps its name (2C).
    const Aliases alias = {{"G 2L", "2S"}, {"J 2L", "2S"}};
    // Full values: the record's doubles and floats.
    const std::set<std::string> unknown = Compare(taken, range, {0.001, 0.001, 0.001, 0.1}, true, &n, alias);
    EXPECT_GT(n, 30000) << "observations compared";
    // Signals convbin 2.4.3 b34 does not read from these logs: B2I and B3I
    // of the BDS satellites that are not geostationary (signal types 17 and
    // 21 of the tracking status).
    std::set<std::string> kConvbinUnknown;
    for (const char* c : {"C6I", "C7I", "D6I", "D7I", "L6I", "L7I", "S6I", "S7I"}) kConvbinUnknown.insert(std::string("C ") + c);
    EXPECT_EQ(Join(kConvbinUnknown), Join(unknown)) << "signals convbin does not give back from RANGEB";

    // Compressed values: 1/128 m code, 1/256 cycle phase and Hz Doppler,
    // whole dB-Hz (rounded) from 20 to 51 dB-Hz.
    const std::set<std::string> unknownCmp =
        Compare(taken, cmp, {1.0 / 256 + 0.001, 1.0 / 512 + 0.001, 1.0 / 512 + 0.001, 0.5 + 0.05, 20.0, 51.0}, true, &n,
                alias);
    EXPECT_GT(n, 30000) << "compressed observations compared";
    EXPECT_EQ(Join(kConvbinUnknown), Join(unknownCmp)) << "signals convbin does not give back from RANGECMPB";
}

const SharedLogs kBinexLogs({{"COM1", "BINEX7F05 ONTIME 1"}});

TEST_F(ObsLogsStreams, Binex7f05ReadBackByConvbinGivesTheReplayedObservations)
{
    ASSERT_NO_FATAL_FAILURE(Read(kBinexLogs));
    const std::string out = work_ + "/binex.obs";
    Convbin("binex", Save("COM1", "binex.bnx"), out, "");
    ObsMap got;
    std::string err;
    ASSERT_TRUE(ReadRinexObs(out, got, err)) << err;
    const ObsMap& taken = Taken();
    EXPECT_EQ(taken.size(), got.size()) << "BINEX epochs read back";
    int n = 0;
    // Millimetre code, phase against the code in 2e-5 m, Doppler in 1/256 Hz.
    // C/N0: convbin reads the coarse 0.4 dB-Hz steps but takes the two
    // fraction bits as a signed step of 0.2 dB-Hz (0.1 dB-Hz in the
    // record), so C/N0 is checked to 0.8 dB-Hz.
    // convbin's names of the record's codes: GPS 20 (L2 semi-codeless) 2N,
    // 11 (L2C) 2C; Galileo E1 1A, E5a 5I, E5b 7I; GLONASS L2 C/A keeps its
    // name (2C).
    const Aliases alias = {{"G 2W", "2N"}, {"G 2L", "2C"}, {"E 1C", "1A"}, {"E 5Q", "5I"}, {"E 7Q", "7I"}};
    const std::set<std::string> unknown =
        Compare(taken, got, {0.0011, 0.0011, 1.0 / 256 + 0.001, 0.8 + 0.01}, false, &n, alias);
    EXPECT_GT(n, 30000) << "observations compared";
    // Not given back: the signals of the geostationary BDS satellites (their
    // signal types have observation code 0 in the records), the code of GPS
    // L2 semi-codeless (convbin reads code 20 as codeless 2N, phase only),
    // and QZSS L2C and L5, which convbin 2.4.3 b34 does not read from 0x7F-05
    // records.
    std::set<std::string> expect = {"G C2W"};
    for (const char* t : {"C", "L", "D", "S"}) {
        for (const char* b : {"2I", "6I", "7I"}) expect.insert(std::string("C ") + t + b + " GEO");
        for (const char* b : {"2L", "5Q"}) expect.insert(std::string("J ") + t + b);
    }
    EXPECT_EQ(Join(expect), Join(unknown)) << "signals convbin does not give back from the BINEX records";
}

const SharedLogs kGpsSubframeLogs({{"COM1", "RAWGPSSUBFRAMEB ONCHANGED"}, {"COM2", "RAWEPHEMB ONCHANGED"}});

TEST_F(ObsLogsStreams, GpsSubframesComeOutBitForBitAndTheirEphemeridesThroughRawephemb)
{
    ASSERT_NO_FATAL_FAILURE(Read(kGpsSubframeLogs));
    rinexnav::File nav;
    ASSERT_TRUE(rinexnav::Read(nav_, nav));
    // The GPS records of the file by satellite and IODE.
    auto find = [&nav](int prn, uint32_t iode) -> const rinexnav::Record* {
        for (const auto& r : nav.records)
            if (r.cSys == 'G' && r.iPrn == prn && static_cast<uint32_t>(r.adVal[3]) == iode) return &r;
        return nullptr;
    };
    const long long first = file_->begin()->first, last = file_->rbegin()->first;
    std::map<int, int> perSat;
    int frames = 0;
    for (const Frame& f : zoltest::BinaryLogFrames(Received("COM1"))) {
        if (f.id != 25) continue;
        ASSERT_EQ(48, f.BodyLen());
        ++frames;
        uint32_t prn, id;
        memcpy(&prn, f.Body() + 4, 4);
        memcpy(&id, f.Body() + 8, 4);
        const uint8_t* sf = f.Body() + 12;
        const std::string tag = "G" + std::to_string(prn) + " subframe " + std::to_string(id);
        EXPECT_EQ(0x8Bu, SfBits(sf, 1, 1, 8)) << tag << ": preamble";
        EXPECT_EQ(id, SfBits(sf, 2, 20, 3)) << tag << ": subframe ID of the HOW";
        // The header carries the start of the subframe: one 6-s step before
        // the time of week the HOW gives, on the file's own epochs.
        const uint32_t tow = SfBits(sf, 2, 1, 17);
        EXPECT_EQ((f.TimeMs() % kWeekMs), (tow - 1) * 6000LL) << tag;
        EXPECT_GE(f.TimeMs(), first - 6000) << tag;
        EXPECT_LE(f.TimeMs(), last) << tag;
        EXPECT_EQ(1, file_->count(f.TimeMs())) << tag << " starts at a time the file has no epoch for";
        ++perSat[static_cast<int>(prn)];
        // The values the subframe carries are those of a record of the file.
        if (id == 1) {
            const uint32_t iodc = SfBits(sf, 3, 23, 2) << 8 | SfBits(sf, 8, 1, 8);
            const rinexnav::Record* r = find(static_cast<int>(prn), iodc & 0xFF);
            ASSERT_NE(nullptr, r) << tag << ": no record with IODC " << iodc;
            EXPECT_EQ(static_cast<uint32_t>(r->adVal[26]), iodc) << tag;
            EXPECT_EQ(static_cast<uint32_t>(r->adVal[21]) % 1024, SfBits(sf, 3, 1, 10)) << tag << ": week";
            EXPECT_NEAR(r->adVal[0], SfSigned(SfBits(sf, 10, 1, 22), 22) * std::ldexp(1.0, -31), std::ldexp(1.0, -32))
                << tag << ": af0";
            EXPECT_NEAR(r->adVal[1], SfSigned(SfBits(sf, 9, 9, 16), 16) * std::ldexp(1.0, -43), std::ldexp(1.0, -44))
                << tag << ": af1";
            EXPECT_NEAR(r->adVal[25], SfSigned(SfBits(sf, 7, 17, 8), 8) * std::ldexp(1.0, -31), std::ldexp(1.0, -32))
                << tag << ": TGD";
        } else if (id == 2) {
            const rinexnav::Record* r = find(static_cast<int>(prn), SfBits(sf, 3, 1, 8));
            ASSERT_NE(nullptr, r) << tag << ": no record with IODE " << SfBits(sf, 3, 1, 8);
            EXPECT_NEAR(r->adVal[4], SfSigned(SfBits(sf, 3, 9, 16), 16) * std::ldexp(1.0, -5), std::ldexp(1.0, -6))
                << tag << ": Crs";
            const uint32_t m0 = SfBits(sf, 4, 17, 8) << 24 | SfBits(sf, 5, 1, 24);
            EXPECT_NEAR(r->adVal[6], SfSigned(m0, 32) * std::ldexp(1.0, -31) * kPi, std::ldexp(1.0, -32) * kPi)
                << tag << ": M0";
            const uint32_t e = SfBits(sf, 6, 17, 8) << 24 | SfBits(sf, 7, 1, 24);
            EXPECT_NEAR(r->adVal[8], e * std::ldexp(1.0, -33), std::ldexp(1.0, -34)) << tag << ": e";
            const uint32_t a = SfBits(sf, 8, 17, 8) << 24 | SfBits(sf, 9, 1, 24);
            EXPECT_NEAR(r->adVal[10], a * std::ldexp(1.0, -19), std::ldexp(1.0, -20)) << tag << ": sqrt A";
            EXPECT_NEAR(r->adVal[11], SfBits(sf, 10, 1, 16) * 16.0, 8.0) << tag << ": toe";
        } else {
            ASSERT_EQ(3u, id) << tag;
            const rinexnav::Record* r = find(static_cast<int>(prn), SfBits(sf, 10, 1, 8));
            ASSERT_NE(nullptr, r) << tag << ": no record with IODE " << SfBits(sf, 10, 1, 8);
            const uint32_t i0 = SfBits(sf, 5, 17, 8) << 24 | SfBits(sf, 6, 1, 24);
            EXPECT_NEAR(r->adVal[15], SfSigned(i0, 32) * std::ldexp(1.0, -31) * kPi, std::ldexp(1.0, -32) * kPi)
                << tag << ": i0";
            EXPECT_NEAR(r->adVal[18], SfSigned(SfBits(sf, 9, 1, 24), 24) * std::ldexp(1.0, -43) * kPi,
                        std::ldexp(1.0, -44) * kPi)
                << tag << ": Omega dot";
            EXPECT_NEAR(r->adVal[19], SfSigned(SfBits(sf, 10, 9, 14), 14) * std::ldexp(1.0, -43) * kPi,
                        std::ldexp(1.0, -44) * kPi)
                << tag << ": IDOT";
        }
    }
    // Five minutes: subframes 1-3 of ten frames for every GPS satellite
    // tracked throughout.
    EXPECT_GE(perSat.size(), 8u) << "GPS satellites with subframes";
    EXPECT_GT(frames, 200) << "subframes";

    // The raw ephemeris sets assembled from those subframes, read by convbin,
    // are the file's records.
    const std::string navOut = work_ + "/rawephem.nav";
    Convbin("nov", Save("COM2", "rawephem.bin"), work_ + "/rawephem.obs", navOut);
    rinexnav::File got;
    ASSERT_TRUE(rinexnav::Read(navOut, got)) << "convbin wrote no navigation file";
    int records = 0;
    for (const auto& g : got.records) {
        if (g.cSys != 'G') continue;
        ++records;
        const rinexnav::Record* r = find(g.iPrn, static_cast<uint32_t>(g.adVal[3]));
        ASSERT_NE(nullptr, r) << "convbin's G" << g.iPrn << " IODE " << g.adVal[3] << " is no record of the file";
        EXPECT_EQ(r->adVal[11], g.adVal[11]) << "G" << g.iPrn << " toe";
        EXPECT_NEAR(r->adVal[10], g.adVal[10], std::ldexp(1.0, -19)) << "G" << g.iPrn << " sqrt A";
        EXPECT_NEAR(r->adVal[8], g.adVal[8], std::ldexp(1.0, -33)) << "G" << g.iPrn << " e";
        EXPECT_NEAR(r->adVal[6], g.adVal[6], std::ldexp(1.0, -31) * kPi) << "G" << g.iPrn << " M0";
        EXPECT_NEAR(r->adVal[0], g.adVal[0], std::ldexp(1.0, -31)) << "G" << g.iPrn << " af0";
    }
    EXPECT_GE(records, 8) << "GPS records convbin read from RAWEPHEMB";
}

const SharedLogs kQzssSubframeLogs({{"COM1", "QZSSRAWSUBFRAMEB ONCHANGED"}});

// The QZSS satellites of the recording broadcast their LNAV subframes 1-3 in
// the GPS layout; they come out of QZSSRAWSUBFRAMEB with the satellite
// number 193-197, the time of their start, and the values of the file's
// QZSS records.
TEST_F(ObsLogsStreams, QzssSubframesComeOutOfTheQzssRawSubframeLog)
{
    ASSERT_NO_FATAL_FAILURE(Read(kQzssSubframeLogs));
    rinexnav::File nav;
    ASSERT_TRUE(rinexnav::Read(nav_, nav));
    auto find = [&nav](int prn, uint32_t iode) -> const rinexnav::Record* {
        for (const auto& r : nav.records)
            if (r.cSys == 'J' && r.iPrn == prn && static_cast<uint32_t>(r.adVal[3]) == iode) return &r;
        return nullptr;
    };
    std::map<uint32_t, std::set<uint32_t>> idsPerSat;
    for (const Frame& f : zoltest::BinaryLogFrames(Received("COM1"))) {
        if (f.id != 1330) continue;
        ASSERT_EQ(44u, static_cast<size_t>(f.BodyLen()));
        uint32_t sat, id;
        memcpy(&sat, f.Body(), 4);
        memcpy(&id, f.Body() + 4, 4);
        const uint8_t* sf = f.Body() + 8;
        const std::string tag = "QZSS " + std::to_string(sat) + " subframe " + std::to_string(id);
        ASSERT_GE(sat, 193u) << tag;
        ASSERT_LE(sat, 197u) << tag;
        EXPECT_EQ(0x8Bu, SfBits(sf, 1, 1, 8)) << tag << ": preamble";
        EXPECT_EQ(id, SfBits(sf, 2, 20, 3)) << tag << ": subframe ID of the HOW";
        EXPECT_EQ((f.TimeMs() % kWeekMs), (SfBits(sf, 2, 1, 17) - 1) * 6000LL) << tag << ": start time";
        EXPECT_EQ(1, file_->count(f.TimeMs())) << tag << " starts at a time the file has no epoch for";
        const int prn = static_cast<int>(sat) - 192;
        if (id == 1) {
            const uint32_t iodc = SfBits(sf, 3, 23, 2) << 8 | SfBits(sf, 8, 1, 8);
            const rinexnav::Record* r = find(prn, iodc & 0xFF);
            ASSERT_NE(nullptr, r) << tag << ": no J" << prn << " record with IODC " << iodc;
            EXPECT_EQ(static_cast<uint32_t>(r->adVal[21]) % 1024, SfBits(sf, 3, 1, 10)) << tag << ": week";
            EXPECT_NEAR(r->adVal[0], SfSigned(SfBits(sf, 10, 1, 22), 22) * std::ldexp(1.0, -31), std::ldexp(1.0, -32))
                << tag << ": af0";
        } else if (id == 2) {
            const rinexnav::Record* r = find(prn, SfBits(sf, 3, 1, 8));
            ASSERT_NE(nullptr, r) << tag << ": no J" << prn << " record with IODE " << SfBits(sf, 3, 1, 8);
            const uint32_t a = SfBits(sf, 8, 17, 8) << 24 | SfBits(sf, 9, 1, 24);
            EXPECT_NEAR(r->adVal[10], a * std::ldexp(1.0, -19), std::ldexp(1.0, -20)) << tag << ": sqrt A";
            const uint32_t e = SfBits(sf, 6, 17, 8) << 24 | SfBits(sf, 7, 1, 24);
            EXPECT_NEAR(r->adVal[8], e * std::ldexp(1.0, -33), std::ldexp(1.0, -34)) << tag << ": e";
        } else {
            ASSERT_EQ(3u, id) << tag;
            const rinexnav::Record* r = find(prn, SfBits(sf, 10, 1, 8));
            ASSERT_NE(nullptr, r) << tag << ": no J" << prn << " record with IODE " << SfBits(sf, 10, 1, 8);
            const uint32_t i0 = SfBits(sf, 5, 17, 8) << 24 | SfBits(sf, 6, 1, 24);
            EXPECT_NEAR(r->adVal[15], SfSigned(i0, 32) * std::ldexp(1.0, -31) * kPi, std::ldexp(1.0, -32) * kPi)
                << tag << ": i0";
        }
        idsPerSat[sat].insert(id);
    }
    // Five minutes: all three subframes of every QZSS satellite the file
    // observes with a record (J02 and J03).
    ASSERT_GE(idsPerSat.size(), 2u) << "QZSS satellites with subframes";
    for (const auto& kv : idsPerSat) EXPECT_EQ(3u, kv.second.size()) << "QZSS " << kv.first;
}

// ---- GLONASS strings ------------------------------------------------------------------

// Days from the GPS epoch (6 January 1980) to a civil date.
long long DaysFromGpsEpoch(int y, int m, int d)
{
    auto civil = [](long long yy, long long mm, long long dd) {
        yy -= mm <= 2;
        const long long era = (yy >= 0 ? yy : yy - 399) / 400;
        const long long yoe = yy - era * 400;
        const long long doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
        return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
    };
    return civil(y, m, d) - civil(1980, 1, 6);
}

// Bit k (1-85, as the GLONASS ICD counts them) of a string given as 11 bytes,
// most significant first, right-aligned.
uint32_t StrBits(const uint8_t* s, int low, int n)
{
    uint32_t v = 0;
    for (int k = low + n - 1; k >= low; --k) v = v << 1 | ((s[10 - (k - 1) / 8] >> ((k - 1) % 8)) & 1u);
    return v;
}
double StrSignMag(const uint8_t* s, int low, int n, int scale)
{
    const uint32_t v = StrBits(s, low, n);
    const double mag = std::ldexp(static_cast<double>(v & ((1u << (n - 1)) - 1)), scale);
    return (v >> (n - 1)) != 0 ? -mag : mag;
}

// Syndrome of the Hamming code of a string: bits 1-8 are check bits 1-8,
// bits 9-84 the data bits, which take the places 3, 5, 6, 7, 9, ... of the
// code word that are no power of two; check bit i sits at place 2^(i-1).
// Zero, with an even count of ones over all 85 bits, for a good string.
uint32_t StrSyndrome(const uint8_t* s, int* ones)
{
    uint32_t syn = 0;
    *ones = 0;
    int place = 2;
    for (int k = 1; k <= 85; ++k) {
        const uint32_t b = StrBits(s, k, 1);
        *ones += static_cast<int>(b);
        if (k <= 7) {
            if (b) syn ^= 1u << (k - 1);
            continue;
        }
        if (k == 8 || k == 85) continue;   // the overall check bit, the idle bit
        place += 1;
        while ((place & (place - 1)) == 0) place += 1;
        if (b) syn ^= static_cast<uint32_t>(place);
    }
    return syn;
}

const SharedLogs kGlonassStringLogs({{"COM1", "GLORAWSTRINGB ONCHANGED"}, {"COM1", "GLORAWEPHEMB ONCHANGED"}});

// The GLONASS satellites of the recording broadcast strings 1-5 of each 30-s
// frame, one every 2 s; GLORAWSTRINGB passes each on with its slot,
// frequency number and the time of its start, and every field, read by the
// ICD's string layouts, is that of the file's record of the satellite (the
// one nearest the string's time) within one step of its scale. GLORAWEPHEMB
// sends the strings 1-4 of each whole frame as one set with the record's tb.
TEST_F(ObsLogsStreams, GlonassStringsComeOutOfTheStringAndRawEphemerisLogs)
{
    ASSERT_NO_FATAL_FAILURE(Read(kGlonassStringLogs));
    rinexnav::File nav;
    ASSERT_TRUE(rinexnav::Read(nav_, nav));
    const int leap = rinexnav::kLeapSeconds2024;
    // GPS ms of a record's tb (its epoch is UTC).
    auto tbGps = [leap](const rinexnav::Record& r) {
        return (DaysFromGpsEpoch(r.iYear, r.iMonth, r.iDay) * 86400 + r.iHour * 3600 + r.iMinute * 60) * 1000LL +
               std::llround(r.dSecond * 1000.0) + leap * 1000LL;
    };
    auto nearest = [&](int slot, long long t) -> const rinexnav::Record* {
        const rinexnav::Record* best = nullptr;
        for (const auto& r : nav.records)
            if (r.cSys == 'R' && r.iPrn == slot && (best == nullptr || std::llabs(tbGps(r) - t) < std::llabs(tbGps(*best) - t)))
                best = &r;
        return best;
    };
    std::map<int, std::set<uint32_t>> stringsPerSat;
    std::set<std::pair<int, std::string>> sent;   // slot, string bytes
    size_t sets = 0;
    const std::vector<Frame> frames = zoltest::BinaryLogFrames(Received("COM1"));
    for (const Frame& f : frames) {
        if (f.id != 722) continue;
        ASSERT_EQ(14, f.BodyLen());
        const uint8_t* b = f.Body();
        const int slot = b[0];
        const int freq = static_cast<int8_t>(b[1]);
        const uint8_t* s = b + 2;
        const uint32_t m = StrBits(s, 81, 4);
        const std::string tag = "R" + std::to_string(slot) + " string " + std::to_string(m);
        ASSERT_TRUE(slot >= 1 && slot <= 24) << tag;
        EXPECT_EQ(0, s[0] >> 4) << tag << ": idle bit";
        EXPECT_EQ(0, b[13]) << tag;
        int ones = 0;
        EXPECT_EQ(0u, StrSyndrome(s, &ones)) << tag << ": Hamming check bits";
        EXPECT_EQ(0, ones % 2) << tag << ": overall check bit";
        ASSERT_TRUE(m >= 1 && m <= 5) << tag;
        // The header has the GPS time of the string's start; the frames of
        // GLONASS time begin on whole 30 s of UTC (+3 h).
        const long long start = f.TimeMs();
        EXPECT_EQ(1, file_->count(start)) << tag << " starts at a time the file has no epoch for";
        const long long moscow = start - leap * 1000LL + 3 * 3600000LL;
        EXPECT_EQ(static_cast<long long>(m), moscow % 30000 / 2000 + 1) << tag << ": out of the frame's order";
        const long long frameStart = moscow - moscow % 30000;
        const long long day = moscow / 86400000 - DaysFromGpsEpoch(1996, 1, 1);   // days of the four-year intervals
        const rinexnav::Record* r = nearest(slot, start);
        ASSERT_NE(nullptr, r) << tag << ": no record";
        const std::vector<double>& v = r->adVal;
        EXPECT_EQ(static_cast<int>(v[10]), freq) << tag << ": frequency number";
        const uint32_t health = v[6] != 0.0 ? 1u : 0u;
        const long long tbMoscow = (tbGps(*r) - leap * 1000LL + 3 * 3600000LL) % 86400000;
        const uint32_t tb = static_cast<uint32_t>(tbMoscow / 900000);
        auto axis = [&](int k, const char* name) {
            // position, velocity, acceleration at record numbers k, k+1, k+2 (km)
            EXPECT_NEAR(v[k], StrSignMag(s, 9, 27, -11), std::ldexp(1.0, -12)) << tag << " " << name;
            EXPECT_NEAR(v[k + 1], StrSignMag(s, 41, 24, -20), std::ldexp(1.0, -21)) << tag << " " << name << "'";
            EXPECT_NEAR(v[k + 2], StrSignMag(s, 36, 5, -30), std::ldexp(1.0, -31)) << tag << " " << name << "''";
        };
        if (m == 1) {
            EXPECT_EQ(1u, StrBits(s, 77, 2)) << tag << ": P1, tb every 30 min";
            const long long tk = frameStart % 86400000 / 1000;
            EXPECT_EQ(static_cast<uint32_t>(tk / 3600), StrBits(s, 72, 5)) << tag << ": tk hours";
            EXPECT_EQ(static_cast<uint32_t>(tk % 3600 / 60), StrBits(s, 66, 6)) << tag << ": tk minutes";
            EXPECT_EQ(static_cast<uint32_t>(tk % 60 / 30), StrBits(s, 65, 1)) << tag << ": tk 30 s";
            axis(3, "x");
        } else if (m == 2) {
            EXPECT_EQ(health, StrBits(s, 80, 1)) << tag << ": Bn";
            EXPECT_EQ(tb & 1u, StrBits(s, 77, 1)) << tag << ": P2";
            EXPECT_EQ(tb, StrBits(s, 70, 7)) << tag << ": tb";
            axis(7, "y");
        } else if (m == 3) {
            EXPECT_EQ(frameStart / 30000 % 5 != 4 ? 1u : 0u, StrBits(s, 80, 1)) << tag << ": P3";
            EXPECT_NEAR(v[1], StrSignMag(s, 69, 11, -40), std::ldexp(1.0, -41)) << tag << ": gamma";
            EXPECT_EQ(health, StrBits(s, 65, 1)) << tag << ": ln";
            axis(11, "z");
        } else if (m == 4) {
            EXPECT_NEAR(-v[0], StrSignMag(s, 59, 22, -30), std::ldexp(1.0, -31)) << tag << ": tau n";
            EXPECT_EQ(static_cast<uint32_t>(v[14]), StrBits(s, 49, 5)) << tag << ": En";
            EXPECT_EQ(static_cast<uint32_t>(day % 1461 + 1), StrBits(s, 16, 11)) << tag << ": NT";
            EXPECT_EQ(static_cast<uint32_t>(slot), StrBits(s, 11, 5)) << tag << ": n";
            EXPECT_EQ(1u, StrBits(s, 9, 2)) << tag << ": M";
        } else {
            EXPECT_EQ(static_cast<uint32_t>(day % 1461 + 1), StrBits(s, 70, 11)) << tag << ": NA";
            EXPECT_EQ(static_cast<uint32_t>(day / 1461 + 1), StrBits(s, 32, 5)) << tag << ": N4";
            EXPECT_EQ(health, StrBits(s, 9, 1)) << tag << ": ln";
        }
        stringsPerSat[slot].insert(m);
        sent.emplace(slot, std::string(reinterpret_cast<const char*>(s), 11));
    }
    for (const Frame& f : frames) {
        if (f.id != 792) continue;
        ASSERT_EQ(68, f.BodyLen());
        const uint8_t* b = f.Body();
        uint16_t sat, chan;
        uint32_t week, ms, count;
        memcpy(&sat, b, 2);
        memcpy(&chan, b + 2, 2);
        memcpy(&week, b + 8, 4);
        memcpy(&ms, b + 12, 4);
        memcpy(&count, b + 16, 4);
        const int slot = sat - 37;
        const std::string tag = "R" + std::to_string(slot) + " ephemeris strings";
        ASSERT_TRUE(slot >= 1 && slot <= 24) << tag;
        EXPECT_EQ(4u, count) << tag;
        const rinexnav::Record* r = nearest(slot, f.TimeMs());
        ASSERT_NE(nullptr, r) << tag;
        EXPECT_EQ(static_cast<int>(r->adVal[10]) + 7, chan) << tag << ": frequency channel";
        EXPECT_EQ(tbGps(*r), week * kWeekMs + ms) << tag << ": tb";
        for (int k = 0; k < 4; ++k) {
            const uint8_t* s = b + 20 + 12 * k;
            EXPECT_EQ(static_cast<uint32_t>(k + 1), StrBits(s, 81, 4)) << tag;
            EXPECT_EQ(1u, sent.count({slot, std::string(reinterpret_cast<const char*>(s), 11)}))
                << tag << ": string " << k + 1 << " is none GLORAWSTRINGB sent";
        }
        ++sets;
    }
    // Five minutes: all five strings of every GLONASS satellite with a
    // record, and a set of each whole frame.
    ASSERT_GE(stringsPerSat.size(), 4u) << "GLONASS satellites with strings";
    for (const auto& kv : stringsPerSat) EXPECT_EQ(5u, kv.second.size()) << "R" << kv.first;
    EXPECT_GE(sets, stringsPerSat.size() * 9) << "ephemeris string sets";
    std::cout << sent.size() << " strings of " << stringsPerSat.size() << " satellites, " << sets << " sets\n";
}

// ---- GPS almanacs ---------------------------------------------------------------------

// One almanac page of a recorded GPS subframe as the test decodes it, with
// the configuration and 6-bit health of the latest page 25 before it.
struct AlmanacPage {
    uint32_t prn = 0, toa = 0, health = 0, config = 0, health6 = 0, configSeen = 0, healthSeen = 0;
    double e = 0, omegaDot = 0, sqrtA = 0, omega0 = 0, w = 0, m0 = 0, af0 = 0, af1 = 0, di = 0;
};

// The almanac pages of an LNAV subframe file ("week tow prn x n hex", ten
// 32-bit words of 30 bits), decoded by the page layouts of IS-GPS-200 (data
// bits counted from 1 in each word); WNa of the health pages by week mod 256.
std::vector<AlmanacPage> ReadAlmanacPages(const std::string& path, std::set<uint32_t>& wna)
{
    std::vector<AlmanacPage> pages;
    uint32_t config[33] = {}, health6[33] = {};
    bool configSeen = false, healthSeen = false;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        int week, tow, prn, x, n;
        std::string hex;
        if (!(s >> week >> tow >> prn >> x >> n >> hex) || hex.size() != 80) continue;
        uint32_t d[11];
        for (int i = 0; i < 10; ++i) d[i + 1] = (static_cast<uint32_t>(std::stoul(hex.substr(8 * i, 8), nullptr, 16)) >> 6) & 0xFFFFFF;
        auto f = [&d](int word, int first, int bits) { return (d[word] >> (25 - first - bits)) & ((1u << bits) - 1); };
        auto sgn = [](uint32_t v, int bits) { return v >> (bits - 1) ? static_cast<double>(v) - std::ldexp(1.0, bits) : v; };
        const uint32_t sf = f(2, 20, 3), svid = f(3, 3, 6);
        if ((sf != 4 && sf != 5) || f(3, 1, 2) != 1) continue;
        if (sf == 5 && svid == 51) {
            wna.insert(f(3, 17, 8));
            for (int sv = 1; sv <= 24; ++sv) health6[sv] = f(4 + (sv - 1) / 4, 1 + 6 * ((sv - 1) % 4), 6);
            healthSeen = true;
            continue;
        }
        if (sf == 4 && svid == 63) {
            // SV 1-4 in word 3 after the page head, six per word in words 4-7,
            // SV 29-32 at the head of word 8; health of SV 25-32 after them.
            for (int sv = 1; sv <= 4; ++sv) config[sv] = f(3, 9 + 4 * (sv - 1), 4);
            for (int sv = 5; sv <= 28; ++sv) config[sv] = f(4 + (sv - 5) / 6, 1 + 4 * ((sv - 5) % 6), 4);
            for (int sv = 29; sv <= 32; ++sv) config[sv] = f(8, 1 + 4 * (sv - 29), 4);
            const uint32_t h[8] = {f(8, 19, 6), f(9, 1, 6), f(9, 7, 6), f(9, 13, 6), f(9, 19, 6), f(10, 1, 6), f(10, 7, 6), f(10, 13, 6)};
            for (int sv = 25; sv <= 32; ++sv) health6[sv] = h[sv - 25];
            configSeen = true;
            continue;
        }
        if (svid < 1 || svid > 32) continue;
        AlmanacPage p;
        p.prn = svid;
        p.e = f(3, 9, 16) * std::ldexp(1.0, -21);
        p.toa = f(4, 1, 8) * 4096;
        p.di = sgn(f(4, 9, 16), 16) * std::ldexp(1.0, -19);
        p.omegaDot = sgn(f(5, 1, 16), 16) * std::ldexp(1.0, -38);
        p.health = f(5, 17, 8);
        p.sqrtA = f(6, 1, 24) * std::ldexp(1.0, -11);
        p.omega0 = sgn(f(7, 1, 24), 24) * std::ldexp(1.0, -23);
        p.w = sgn(f(8, 1, 24), 24) * std::ldexp(1.0, -23);
        p.m0 = sgn(f(9, 1, 24), 24) * std::ldexp(1.0, -23);
        p.af0 = sgn(f(10, 1, 8) << 3 | f(10, 20, 3), 11) * std::ldexp(1.0, -20);
        p.af1 = sgn(f(10, 9, 11), 11) * std::ldexp(1.0, -38);
        p.config = config[svid];
        p.health6 = health6[svid];
        p.configSeen = configSeen;
        p.healthSeen = svid > 24 ? configSeen : healthSeen;
        pages.push_back(p);
    }
    return pages;
}

// The almanac pages of recorded GPS subframes (another day's hour, shifted to
// the recording) come out of ALMANACB: every entry is one of the file's pages
// of its PRN, field by field in the record's units, with the configuration
// and health of the pages 25 sent before it.
TEST_F(ObsLogsReceiver, GpsAlmanacsOfRecordedSubframesComeOutOfTheAlmanacLog)
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    const std::string lnav = std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/sbas_navbits/cssrlib_046r_gpslnav.txt";
    ASSERT_TRUE(std::ifstream(lnav).good()) << "recording missing: " << lnav;
    std::set<uint32_t> wna;
    const std::vector<AlmanacPage> pages = ReadAlmanacPages(lnav, wna);
    ASSERT_FALSE(pages.empty());
    ASSERT_FALSE(wna.empty());
    Run({{"COM1", "LOG COM1 ALMANACB ONCHANGED"}}, {"--gps-lnav", lnav});
    std::set<uint32_t> prns;
    for (const Frame& f : zoltest::BinaryLogFrames(Received("COM1"))) {
        if (f.id != 73) continue;
        uint32_t n;
        memcpy(&n, f.Body(), 4);
        ASSERT_EQ(static_cast<int>(4 + 112 * n), f.BodyLen());
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* e = f.Body() + 4 + 112 * i;
            uint32_t u[8];
            double v[11];
            memcpy(u, e, 8);
            memcpy(v, e + 8, 88);
            memcpy(u + 2, e + 96, 16);
            const std::string tag = "PRN " + std::to_string(u[0]);
            ASSERT_TRUE(u[0] >= 1 && u[0] <= 32) << tag;
            EXPECT_EQ(1u, wna.count(u[1] % 256)) << tag << ": week " << u[1] << " is of no WNa the file sends";
            bool found = false;
            for (const AlmanacPage& p : pages) {
                if (p.prn != u[0] || p.toa != v[0]) continue;
                const double a = p.sqrtA * p.sqrtA;
                found = std::fabs(v[1] - p.e) <= 1e-12 && std::fabs(v[2] - p.omegaDot * kPi) <= 1e-20 &&
                        std::fabs(v[3] - p.omega0 * kPi) <= 1e-12 && std::fabs(v[4] - p.w * kPi) <= 1e-12 &&
                        std::fabs(v[5] - p.m0 * kPi) <= 1e-12 && std::fabs(v[6] - p.af0) <= 1e-15 &&
                        std::fabs(v[7] - p.af1) <= 1e-20 && std::fabs(v[8] - std::sqrt(3.986005e14 / (a * a * a))) <= 1e-15 &&
                        std::fabs(v[9] - a) <= 1e-3 && std::fabs(v[10] - (0.3 + p.di) * kPi) <= 1e-12 &&
                        u[3] == p.health && (!p.configSeen || (u[2] == p.config && u[5] == ((p.config >> 3) & 1u))) &&
                        (!p.healthSeen || u[4] == p.health6);
                if (found) break;
            }
            EXPECT_TRUE(found) << tag << ": toa " << v[0] << " e " << v[1] << " config " << u[2] << " health " << u[3] << "/"
                               << u[4] << " matches no almanac page of the file";
            prns.insert(u[0]);
        }
    }
    // Five minutes of the hour: the almanac pages of about ten satellites.
    EXPECT_GE(prns.size(), 8u) << "satellites with almanacs";
    std::cout << prns.size() << " satellites' almanacs\n";
}

const SharedLogs kInavLogs({{"COM1", "GALINAVRAWWORDB ONCHANGED"}});

// The Galileo satellites of the recording broadcast I/NAV words 1-5 on E1-B
// (in the first 10 s of every 30-s subframe, a word every 2 s);
// GALINAVRAWWORDB passes them on, and the fields of each word, read here by
// the Galileo OS SIS ICD's word layouts, are those of the file's I/NAV record
// of that satellite and issue of data within one step of their scale.
// (convbin reads the frames but builds no ephemeris of them, so the check is
// this decoder.)
TEST_F(ObsLogsStreams, GalileoInavWordsCarryTheFilesEphemerides)
{
    ASSERT_NO_FATAL_FAILURE(Read(kInavLogs));
    rinexnav::File file;
    ASSERT_TRUE(rinexnav::Read(nav_, file));
    // The I/NAV record of a satellite with an issue of data (the newest one
    // the replay may have chosen is any of them: each word is checked against
    // the record of its own IODnav).
    auto find = [&file](int prn, uint32_t iod) -> const rinexnav::Record* {
        for (const auto& r : file.records)
            if (r.cSys == 'E' && r.iPrn == prn && static_cast<uint32_t>(r.adVal[3]) == iod &&
                (static_cast<int>(r.adVal[20]) & 1) != 0)
                return &r;
        return nullptr;
    };
    std::map<uint32_t, std::set<uint32_t>> typesPerSat;
    std::map<uint32_t, uint32_t> iodOf;   // satellite -> IODnav of its last word 1-4
    for (const Frame& f : zoltest::BinaryLogFrames(Received("COM1"))) {
        if (f.id != 1414) continue;
        ASSERT_EQ(28u, static_cast<size_t>(f.BodyLen()));
        uint32_t svid, code;
        memcpy(&svid, f.Body() + 4, 4);
        memcpy(&code, f.Body() + 8, 4);
        EXPECT_EQ(10433u, code) << "E1-B";
        const uint8_t* w = f.Body() + 12;
        int pos = 0;
        auto u = [&](int n) {
            uint64_t v = 0;
            for (int i = 0; i < n; ++i, ++pos) v = v << 1 | ((w[pos / 8] >> (7 - pos % 8)) & 1u);
            return v;
        };
        auto sgn = [&](int n, double scale) {
            const uint64_t v = u(n);
            return static_cast<double>(v >> (n - 1) ? static_cast<int64_t>(v) - (int64_t{1} << n) : static_cast<int64_t>(v)) *
                   scale;
        };
        const uint32_t type = static_cast<uint32_t>(u(6));
        const std::string tag = "E" + std::to_string(svid) + " word " + std::to_string(type);
        ASSERT_GE(type, 1u) << tag;
        ASSERT_LE(type, 5u) << tag;
        typesPerSat[svid].insert(type);
        const double sc31 = std::ldexp(1.0, -31) * kPi, sc43 = std::ldexp(1.0, -43) * kPi;
        if (type == 5) {
            u(11 + 11 + 14 + 5);   // ionosphere: the file header's, checked by the ionosphere logs
            const rinexnav::Record* r = find(static_cast<int>(svid), iodOf[svid]);
            ASSERT_NE(nullptr, r) << tag << ": no record of IODnav " << iodOf[svid];
            EXPECT_NEAR(r->adVal[25], sgn(10, std::ldexp(1.0, -32)), std::ldexp(1.0, -33)) << tag << " BGD E1/E5a";
            EXPECT_NEAR(r->adVal[26], sgn(10, std::ldexp(1.0, -32)), std::ldexp(1.0, -33)) << tag << " BGD E1/E5b";
            u(6);   // health and data validity
            const uint32_t wn = static_cast<uint32_t>(u(12)), tow = static_cast<uint32_t>(u(20));
            // GST of the word's start: the GPS week less 1024, 2 s before the
            // epoch whose package carried it.
            const long long start = f.TimeMs() - 2000;
            EXPECT_EQ(wn, static_cast<uint32_t>(start / kWeekMs) - 1024u) << tag << " WN";
            EXPECT_EQ(tow, static_cast<uint32_t>((start % kWeekMs) / 1000)) << tag << " TOW";
            continue;
        }
        const uint32_t iod = static_cast<uint32_t>(u(10));
        iodOf[svid] = iod;
        const rinexnav::Record* r = find(static_cast<int>(svid), iod);
        ASSERT_NE(nullptr, r) << tag << ": no I/NAV record with IODnav " << iod;
        const std::vector<double>& v = r->adVal;
        if (type == 1) {
            EXPECT_NEAR(v[11], u(14) * 60.0, 30.0) << tag << " toe";
            EXPECT_NEAR(v[6], sgn(32, sc31), sc31) << tag << " M0";
            EXPECT_NEAR(v[8], u(32) * std::ldexp(1.0, -33), std::ldexp(1.0, -33)) << tag << " e";
            EXPECT_NEAR(v[10], u(32) * std::ldexp(1.0, -19), std::ldexp(1.0, -19)) << tag << " sqrt A";
        } else if (type == 2) {
            EXPECT_NEAR(v[13], sgn(32, sc31), sc31) << tag << " Omega0";
            EXPECT_NEAR(v[15], sgn(32, sc31), sc31) << tag << " i0";
            EXPECT_NEAR(v[17], sgn(32, sc31), sc31) << tag << " omega";
            EXPECT_NEAR(v[19], sgn(14, sc43), sc43) << tag << " IDOT";
        } else if (type == 3) {
            EXPECT_NEAR(v[18], sgn(24, sc43), sc43) << tag << " Omega dot";
            EXPECT_NEAR(v[5], sgn(16, sc43), sc43) << tag << " delta n";
            EXPECT_NEAR(v[7], sgn(16, std::ldexp(1.0, -29)), std::ldexp(1.0, -29)) << tag << " Cuc";
            EXPECT_NEAR(v[9], sgn(16, std::ldexp(1.0, -29)), std::ldexp(1.0, -29)) << tag << " Cus";
            EXPECT_NEAR(v[16], sgn(16, std::ldexp(1.0, -5)), std::ldexp(1.0, -5)) << tag << " Crc";
            EXPECT_NEAR(v[4], sgn(16, std::ldexp(1.0, -5)), std::ldexp(1.0, -5)) << tag << " Crs";
        } else {
            EXPECT_EQ(svid, u(6)) << tag << " SVID";
            EXPECT_NEAR(v[12], sgn(16, std::ldexp(1.0, -29)), std::ldexp(1.0, -29)) << tag << " Cic";
            EXPECT_NEAR(v[14], sgn(16, std::ldexp(1.0, -29)), std::ldexp(1.0, -29)) << tag << " Cis";
            // toc: the record's epoch, seconds of the GPS week.
            const double toc = (r->iHour * 3600.0 + r->iMinute * 60.0 + r->dSecond);
            EXPECT_NEAR(std::fmod(toc, 86400.0), std::fmod(u(14) * 60.0, 86400.0), 30.0) << tag << " toc";
            EXPECT_NEAR(v[0], sgn(31, std::ldexp(1.0, -34)), std::ldexp(1.0, -34)) << tag << " af0";
            EXPECT_NEAR(v[1], sgn(21, std::ldexp(1.0, -46)), std::ldexp(1.0, -46)) << tag << " af1";
        }
    }
    // Five minutes: all five words of every Galileo satellite with an I/NAV record.
    ASSERT_GE(typesPerSat.size(), 4u) << "Galileo satellites with I/NAV words";
    for (const auto& kv : typesPerSat) EXPECT_EQ(5u, kv.second.size()) << "E" << kv.first;
}

const SharedLogs kFnavLogs({{"COM1", "GALFNAVRAWPAGEB ONCHANGED"}});

// F/NAV on E5a-I: pages 1-3 of each 50-s subframe (one every 10 s) of the
// Galileo satellites with an F/NAV record; GALFNAVRAWPAGEB passes them on and
// each field, read by the OS SIS ICD's page layouts, is that of the file's
// F/NAV record of the page's IODnav within one step of its scale.
TEST_F(ObsLogsStreams, GalileoFnavPagesCarryTheFilesEphemerides)
{
    ASSERT_NO_FATAL_FAILURE(Read(kFnavLogs));
    rinexnav::File file;
    ASSERT_TRUE(rinexnav::Read(nav_, file));
    auto find = [&file](int prn, uint32_t iod) -> const rinexnav::Record* {
        for (const auto& r : file.records)
            if (r.cSys == 'E' && r.iPrn == prn && static_cast<uint32_t>(r.adVal[3]) == iod &&
                (static_cast<int>(r.adVal[20]) & 2) != 0)
                return &r;
        return nullptr;
    };
    std::map<uint32_t, std::set<uint32_t>> typesPerSat;
    for (const Frame& f : zoltest::BinaryLogFrames(Received("COM1"))) {
        if (f.id != 1413) continue;
        ASSERT_EQ(35u, static_cast<size_t>(f.BodyLen()));
        uint32_t svid;
        memcpy(&svid, f.Body() + 4, 4);
        const uint8_t* w = f.Body() + 8;
        int pos = 0;
        auto u = [&](int n) {
            uint64_t v = 0;
            for (int i = 0; i < n; ++i, ++pos) v = v << 1 | ((w[pos / 8] >> (7 - pos % 8)) & 1u);
            return v;
        };
        auto sgn = [&](int n, double scale) {
            const uint64_t v = u(n);
            return static_cast<double>(v >> (n - 1) ? static_cast<int64_t>(v) - (int64_t{1} << n) : static_cast<int64_t>(v)) *
                   scale;
        };
        const uint32_t type = static_cast<uint32_t>(u(6));
        const std::string tag = "E" + std::to_string(svid) + " page " + std::to_string(type);
        ASSERT_GE(type, 1u) << tag;
        ASSERT_LE(type, 3u) << tag;
        typesPerSat[svid].insert(type);
        if (type == 1) {
            EXPECT_EQ(svid, u(6)) << tag << " SVID";
        }
        const uint32_t iod = static_cast<uint32_t>(u(10));
        const rinexnav::Record* r = find(static_cast<int>(svid), iod);
        ASSERT_NE(nullptr, r) << tag << ": no F/NAV record with IODnav " << iod;
        const std::vector<double>& v = r->adVal;
        const double sc31 = std::ldexp(1.0, -31) * kPi, sc43 = std::ldexp(1.0, -43) * kPi;
        if (type == 1) {
            const double toc = r->iHour * 3600.0 + r->iMinute * 60.0 + r->dSecond;
            EXPECT_NEAR(std::fmod(toc, 86400.0), std::fmod(u(14) * 60.0, 86400.0), 30.0) << tag << " toc";
            EXPECT_NEAR(v[0], sgn(31, std::ldexp(1.0, -34)), std::ldexp(1.0, -34)) << tag << " af0";
            EXPECT_NEAR(v[1], sgn(21, std::ldexp(1.0, -46)), std::ldexp(1.0, -46)) << tag << " af1";
            u(6 + 8 + 11 + 11 + 14 + 5);   // af2, SISA, ionosphere
            // The receiver's record of an issue holds one E1/E5a delay: the
            // file's I/NAV and F/NAV records of the issue may differ in it.
            const double bgd = sgn(10, std::ldexp(1.0, -32));
            bool match = false;
            for (const auto& x : file.records)
                match = match || (x.cSys == 'E' && x.iPrn == static_cast<int>(svid) && x.adVal[3] == iod &&
                                  std::fabs(x.adVal[25] - bgd) <= std::ldexp(1.0, -33));
            EXPECT_TRUE(match) << tag << " BGD E1/E5a " << bgd << " is in no record of the issue";
            u(2);
        } else if (type == 2) {
            EXPECT_NEAR(v[6], sgn(32, sc31), sc31) << tag << " M0";
            EXPECT_NEAR(v[18], sgn(24, sc43), sc43) << tag << " Omega dot";
            EXPECT_NEAR(v[8], u(32) * std::ldexp(1.0, -33), std::ldexp(1.0, -33)) << tag << " e";
            EXPECT_NEAR(v[10], u(32) * std::ldexp(1.0, -19), std::ldexp(1.0, -19)) << tag << " sqrt A";
            EXPECT_NEAR(v[13], sgn(32, sc31), sc31) << tag << " Omega0";
            EXPECT_NEAR(v[19], sgn(14, sc43), sc43) << tag << " IDOT";
        } else {
            EXPECT_NEAR(v[15], sgn(32, sc31), sc31) << tag << " i0";
            EXPECT_NEAR(v[17], sgn(32, sc31), sc31) << tag << " omega";
            EXPECT_NEAR(v[5], sgn(16, sc43), sc43) << tag << " delta n";
            EXPECT_NEAR(v[7], sgn(16, std::ldexp(1.0, -29)), std::ldexp(1.0, -29)) << tag << " Cuc";
            EXPECT_NEAR(v[9], sgn(16, std::ldexp(1.0, -29)), std::ldexp(1.0, -29)) << tag << " Cus";
            EXPECT_NEAR(v[16], sgn(16, std::ldexp(1.0, -5)), std::ldexp(1.0, -5)) << tag << " Crc";
            EXPECT_NEAR(v[4], sgn(16, std::ldexp(1.0, -5)), std::ldexp(1.0, -5)) << tag << " Crs";
            EXPECT_NEAR(v[11], u(14) * 60.0, 30.0) << tag << " toe";
        }
        // GST of the page's start: 10 s before the epoch whose package carried it.
        const long long start = f.TimeMs() - 10000;
        EXPECT_EQ(u(12), static_cast<uint64_t>(start / kWeekMs) - 1024u) << tag << " WN";
        EXPECT_EQ(u(20), static_cast<uint64_t>((start % kWeekMs) / 1000)) << tag << " TOW";
    }
    ASSERT_GE(typesPerSat.size(), 4u) << "Galileo satellites with F/NAV pages";
    for (const auto& kv : typesPerSat) EXPECT_EQ(3u, kv.second.size()) << "E" << kv.first;
}

// Bits of the 224 information bits of a BDS D1 subframe, counted from 0.
uint32_t InfoBits(const uint8_t* d, int pos, int n)
{
    uint32_t v = 0;
    for (int k = 0; k < n; ++k) v = v << 1 | ((d[(pos + k) / 8] >> (7 - (pos + k) % 8)) & 1u);
    return v;
}

// A field of a D1 subframe: where it sits (split fields give both parts),
// its scale, its sign, and the record number it is broadcast from.
struct D1Field {
    const char* name;
    int subframe;
    int pos, bits, pos2, bits2;
    bool isSigned;
    int scale;        // power of two
    bool semicircle;  // the record holds radians
    int record;       // number in the record (RINEX order)
    double unit;      // factor of the record value (TGD: 0.1 ns steps)
};

const D1Field kD1Fields[] = {
    {"AODC", 1, 39, 5, 0, 0, false, 0, false, 28, 1},
    {"toc", 1, 61, 17, 0, 0, false, 3, false, 11, 1},  // the file's records have toc = toe
    {"TGD1", 1, 78, 10, 0, 0, true, 0, false, 25, 1e10},
    {"TGD2", 1, 88, 10, 0, 0, true, 0, false, 26, 1e10},
    {"a2", 1, 162, 11, 0, 0, true, -66, false, 2, 1},
    {"a0", 1, 173, 24, 0, 0, true, -33, false, 0, 1},
    {"a1", 1, 197, 22, 0, 0, true, -50, false, 1, 1},
    {"AODE", 1, 219, 5, 0, 0, false, 0, false, 3, 1},
    {"delta n", 2, 38, 16, 0, 0, true, -43, true, 5, 1},
    {"Cuc", 2, 54, 18, 0, 0, true, -31, false, 7, 1},
    {"M0", 2, 72, 32, 0, 0, true, -31, true, 6, 1},
    {"e", 2, 104, 32, 0, 0, false, -33, false, 8, 1},
    {"Cus", 2, 136, 18, 0, 0, true, -31, false, 9, 1},
    {"Crc", 2, 154, 18, 0, 0, true, -6, false, 16, 1},
    {"Crs", 2, 172, 18, 0, 0, true, -6, false, 4, 1},
    {"sqrt A", 2, 190, 32, 0, 0, false, -19, false, 10, 1},
    {"i0", 3, 53, 32, 0, 0, true, -31, true, 15, 1},
    {"Cic", 3, 85, 18, 0, 0, true, -31, false, 12, 1},
    {"OMEGA dot", 3, 103, 24, 0, 0, true, -43, true, 18, 1},
    {"Cis", 3, 127, 18, 0, 0, true, -31, false, 14, 1},
    {"IDOT", 3, 145, 14, 0, 0, true, -43, true, 19, 1},
    {"OMEGA0", 3, 159, 32, 0, 0, true, -31, true, 13, 1},
    {"omega", 3, 191, 32, 0, 0, true, -31, true, 17, 1},
};

const SharedLogs kBdsSubframeLogs({{"COM1", "BDSRAWNAVSUBFRAMEB ONCHANGED"}});

// The BDS MEO and IGSO satellites of the recording broadcast their D1
// subframes 1-3 on B1I; they come out of BDSRAWNAVSUBFRAMEB with the PRN, the
// BDS time of their start, and every field of the file's record, read back
// bit by bit from the 224 information bits.
TEST_F(ObsLogsStreams, BdsD1SubframesComeOutOfTheBdsRawSubframeLog)
{
    ASSERT_NO_FATAL_FAILURE(Read(kBdsSubframeLogs));
    rinexnav::File nav;
    ASSERT_TRUE(rinexnav::Read(nav_, nav));
    std::map<uint32_t, std::set<uint32_t>> idsPerSat;
    std::map<uint32_t, uint32_t> toeHigh;  // toe bits 16-15 of subframe 2
    for (const Frame& f : zoltest::BinaryLogFrames(Received("COM1"))) {
        if (f.id != 1695) continue;
        ASSERT_EQ(44u, static_cast<size_t>(f.BodyLen()));
        uint32_t prn, flags, id;
        memcpy(&prn, f.Body() + 4, 4);
        memcpy(&flags, f.Body() + 8, 4);
        memcpy(&id, f.Body() + 12, 4);
        const uint8_t* d = f.Body() + 16;
        const std::string tag = "C" + std::to_string(prn) + " subframe " + std::to_string(id);
        ASSERT_TRUE(prn >= 1 && prn <= 63) << tag << ": no BDS PRN";
        if (prn <= 5 || prn >= 59) continue;   // GEO D2 pages: checked below
        EXPECT_EQ(0u, flags) << tag << ": B1I of a non-GEO";
        EXPECT_EQ(0x712u, InfoBits(d, 0, 11)) << tag << ": preamble";
        EXPECT_EQ(id, InfoBits(d, 15, 3)) << tag << ": subframe ID";
        const uint32_t sow = InfoBits(d, 18, 20);
        EXPECT_EQ(id, sow / 6 % 5 + 1) << tag << ": SOW " << sow << " out of the frame's order";
        // The header has GPS time: BDS time + 14 s.
        EXPECT_EQ(f.TimeMs() % kWeekMs, (sow * 1000LL + 14000) % kWeekMs) << tag << ": start time";
        EXPECT_EQ(1, file_->count(f.TimeMs())) << tag << " starts at a time the file has no epoch for";
        const rinexnav::Record* r = nullptr;
        for (const auto& c : nav.records)
            if (c.cSys == 'C' && c.iPrn == static_cast<int>(prn)) r = &c;
        ASSERT_NE(nullptr, r) << tag << ": no record";
        if (id == 1) {
            EXPECT_EQ(static_cast<uint32_t>(r->adVal[21]), InfoBits(d, 48, 13)) << tag << ": BDS week";
            EXPECT_EQ(static_cast<uint32_t>(r->adVal[24]) & 1, InfoBits(d, 38, 1)) << tag << ": SatH1";
        } else if (id == 2) {
            toeHigh[prn] = InfoBits(d, 222, 2);
        } else {
            ASSERT_EQ(3u, id) << tag;
            if (toeHigh.count(prn) != 0) {
                const uint32_t toe = (toeHigh[prn] << 15 | InfoBits(d, 38, 15)) * 8;
                EXPECT_EQ(static_cast<uint32_t>(r->adVal[11]), toe) << tag << ": toe of subframes 2 and 3";
            }
        }
        for (const D1Field& k : kD1Fields) {
            if (k.subframe != static_cast<int>(id)) continue;
            const uint32_t raw = InfoBits(d, k.pos, k.bits);
            const double n = k.isSigned ? static_cast<double>(SfSigned(raw, k.bits)) : raw;
            double want = r->adVal[static_cast<size_t>(k.record)] * k.unit;
            if (k.semicircle) want /= kPi;
            if (k.record == 28 || k.record == 3) want = static_cast<double>(static_cast<uint32_t>(want) & 0x1F);
            const double step = std::ldexp(1.0, k.scale);
            EXPECT_NEAR(want, n * step, step * 0.5 + 1e-12 * std::fabs(want)) << tag << ": " << k.name;
        }
        idsPerSat[prn].insert(id);
    }
    // Five minutes: all three subframes of every non-GEO satellite observed
    // with a record.
    ASSERT_GE(idsPerSat.size(), 10u) << "BDS satellites with subframes";
    for (const auto& kv : idsPerSat) EXPECT_EQ(3u, kv.second.size()) << "C" << kv.first;
}

// A field of the D2 subframe-1 pages: where it sits (a field split over two
// pages gives its low part's page too), its scale, sign and record number.
struct D2Field {
    const char* name;
    int page, pos, bits;
    int page2, pos2, bits2;
    bool isSigned;
    int scale;
    bool semicircle;
    int record;
    double unit;
};

const D2Field kD2Fields[] = {
    {"SatH1", 1, 42, 1, 0, 0, 0, false, 0, false, 24, 1},
    {"AODC", 1, 43, 5, 0, 0, 0, false, 0, false, 28, 1},
    {"toc", 1, 65, 17, 0, 0, 0, false, 3, false, 11, 1},  // the file's records have toc = toe
    {"TGD1", 1, 82, 10, 0, 0, 0, true, 0, false, 25, 1e10},
    {"TGD2", 1, 92, 10, 0, 0, 0, true, 0, false, 26, 1e10},
    {"a0", 3, 80, 24, 0, 0, 0, true, -33, false, 0, 1},
    {"a1", 3, 104, 4, 4, 42, 18, true, -50, false, 1, 1},
    {"a2", 4, 60, 11, 0, 0, 0, true, -66, false, 2, 1},
    {"AODE", 4, 71, 5, 0, 0, 0, false, 0, false, 3, 1},
    {"delta n", 4, 76, 16, 0, 0, 0, true, -43, true, 5, 1},
    {"Cuc", 4, 92, 14, 5, 42, 4, true, -31, false, 7, 1},
    {"M0", 5, 46, 32, 0, 0, 0, true, -31, true, 6, 1},
    {"Cus", 5, 78, 18, 0, 0, 0, true, -31, false, 9, 1},
    {"e", 5, 96, 10, 6, 42, 22, false, -33, false, 8, 1},
    {"sqrt A", 6, 64, 32, 0, 0, 0, false, -19, false, 10, 1},
    {"Cic", 6, 96, 10, 7, 42, 8, true, -31, false, 12, 1},
    {"Cis", 7, 50, 18, 0, 0, 0, true, -31, false, 14, 1},
    {"toe", 7, 68, 17, 0, 0, 0, false, 3, false, 11, 1},
    {"i0", 7, 85, 21, 8, 42, 11, true, -31, true, 15, 1},
    {"Crc", 8, 53, 18, 0, 0, 0, true, -6, false, 16, 1},
    {"Crs", 8, 71, 18, 0, 0, 0, true, -6, false, 4, 1},
    {"OMEGA dot", 8, 89, 19, 9, 42, 5, true, -43, true, 18, 1},
    {"OMEGA0", 9, 47, 32, 0, 0, 0, true, -31, true, 13, 1},
    {"omega", 9, 79, 27, 10, 42, 5, true, -31, true, 17, 1},
    {"IDOT", 10, 47, 14, 0, 0, 0, true, -43, true, 19, 1},
};

bool IsGeo(uint32_t prn) { return prn <= 5 || prn >= 59; }

uint32_t Be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

const SharedLogs kBdsGeoLogs({{"COM2", "BD2RAWEPHEMB ONCHANGED"}, {"COM1", "BDSRAWNAVSUBFRAMEB ONCHANGED"}});

// The BDS GEO satellites of the recording broadcast the ten pages of their
// D2 subframe 1 on B1I, one page every 3 s: they come out of
// BDSRAWNAVSUBFRAMEB with the time of their frame and every field of the
// file's record, and the pages gathered come out of BD2RAWEPHEMB.
TEST_F(ObsLogsStreams, BdsGeoD2PagesComeOutOfTheRawSubframeAndRawEphemerisLogs)
{
    ASSERT_NO_FATAL_FAILURE(Read(kBdsGeoLogs));
    rinexnav::File nav;
    ASSERT_TRUE(rinexnav::Read(nav_, nav));
    auto recordOf = [&nav](uint32_t prn) {
        const rinexnav::Record* r = nullptr;
        for (const auto& c : nav.records)
            if (c.cSys == 'C' && c.iPrn == static_cast<int>(prn)) r = &c;
        return r;
    };
    std::map<uint32_t, std::map<uint32_t, std::vector<uint8_t>>> pages;   // PRN -> page -> 28 bytes
    for (const Frame& f : zoltest::BinaryLogFrames(Received("COM1"))) {
        if (f.id != 1695) continue;
        ASSERT_EQ(44u, static_cast<size_t>(f.BodyLen()));
        uint32_t prn, flags, id;
        memcpy(&prn, f.Body() + 4, 4);
        memcpy(&flags, f.Body() + 8, 4);
        memcpy(&id, f.Body() + 12, 4);
        if (!IsGeo(prn)) continue;
        const uint8_t* d = f.Body() + 16;
        const uint32_t sow = InfoBits(d, 18, 20);
        const uint32_t page = InfoBits(d, 38, 4);
        const std::string tag = "C" + std::to_string(prn) + " page " + std::to_string(page);
        EXPECT_EQ(1u, flags) << tag << ": B1I of a GEO";
        EXPECT_EQ(1u, id) << tag << ": subframe";
        EXPECT_EQ(0x712u, InfoBits(d, 0, 11)) << tag << ": preamble";
        EXPECT_EQ(1u, InfoBits(d, 15, 3)) << tag << ": subframe ID";
        EXPECT_EQ(0u, sow % 3) << tag << ": SOW " << sow << " is no frame start";
        EXPECT_EQ(sow / 3 % 10 + 1, page) << tag << ": SOW " << sow << " out of the pages' order";
        EXPECT_EQ(f.TimeMs() % kWeekMs, (sow * 1000LL + 14000) % kWeekMs) << tag << ": start time";
        EXPECT_EQ(1, file_->count(f.TimeMs())) << tag << " starts at a time the file has no epoch for";
        pages[prn][page] = std::vector<uint8_t>(d, d + 28);
    }
    // Five minutes: all ten pages of every GEO observed (seven) with a record.
    ASSERT_GE(pages.size(), 7u) << "GEO satellites with pages";
    for (const auto& kv : pages) {
        const std::string tag = "C" + std::to_string(kv.first);
        ASSERT_EQ(10u, kv.second.size()) << tag;
        const rinexnav::Record* r = recordOf(kv.first);
        ASSERT_NE(nullptr, r) << tag << ": no record";
        auto bits = [&kv](int page, int pos, int n) { return InfoBits(kv.second.at(static_cast<uint32_t>(page)).data(), pos, n); };
        EXPECT_EQ(static_cast<uint32_t>(r->adVal[21]), bits(1, 52, 13)) << tag << ": BDS week";
        for (const D2Field& k : kD2Fields) {
            uint64_t raw = bits(k.page, k.pos, k.bits);
            int n = k.bits;
            if (k.bits2 > 0) {
                raw = raw << k.bits2 | bits(k.page2, k.pos2, k.bits2);
                n += k.bits2;
            }
            const double v = k.isSigned && ((raw >> (n - 1)) & 1u) ? static_cast<double>(raw) - std::ldexp(1.0, n)
                                                                    : static_cast<double>(raw);
            double want = r->adVal[static_cast<size_t>(k.record)] * k.unit;
            if (k.semicircle) want /= kPi;
            if (k.record == 28 || k.record == 3) want = static_cast<double>(static_cast<uint32_t>(want) & 0x1F);
            const double step = std::ldexp(1.0, k.scale);
            EXPECT_NEAR(want, v * step, step * 0.5 + 1e-12 * std::fabs(want)) << tag << ": " << k.name;
        }
    }
    // The raw ephemeris of a GEO: its week and toe, and in group n the words
    // of page n (word 2's information bits first: page number in bits 6-9).
    std::set<uint32_t> whole;
    for (const Frame& f : zoltest::BinaryLogFrames(Received("COM2"))) {
        if (f.id != 412) continue;
        ASSERT_EQ(412u, static_cast<size_t>(f.BodyLen()));
        uint32_t prn, week, toe;
        memcpy(&prn, f.Body(), 4);
        memcpy(&week, f.Body() + 4, 4);
        memcpy(&toe, f.Body() + 8, 4);
        if (!IsGeo(prn)) continue;
        const rinexnav::Record* r = recordOf(prn);
        ASSERT_NE(nullptr, r) << "C" << prn;
        bool all = true;
        for (uint32_t g = 1; g <= 10; ++g) {
            const uint8_t* cell = f.Body() + 12 + 40 * (g - 1);
            const uint32_t w1 = Be32(cell), w2 = Be32(cell + 4);
            if (w1 == 0) {
                all = false;
                continue;
            }
            EXPECT_EQ(0x712u, w1 >> 19) << "C" << prn << " group " << g << ": preamble";
            EXPECT_EQ(g, (w2 >> 14) & 0xF) << "C" << prn << " group " << g << ": page number";
        }
        if (!all) continue;
        EXPECT_EQ(static_cast<uint32_t>(r->adVal[21]) + 1356, week) << "C" << prn;
        EXPECT_EQ(static_cast<uint32_t>(r->adVal[11]), toe) << "C" << prn;
        whole.insert(prn);
    }
    EXPECT_EQ(pages.size(), whole.size()) << "GEOs with all ten pages in BD2RAWEPHEMB";
}

// ---- BDS-3 civil messages ---------------------------------------------------------

// A B-CNAV1 (signal 1) or B-CNAV2 (signal 2) record of a RINEX 4 file, read
// column by column: the epoch (BDS time) and the numbers in file order, a
// blank field 0.
struct CivilRecord {
    int prn = 0, signal = 0;
    int day = 0, hour = 0;   // day of February 2025, hour
    std::vector<double> v;
};

std::vector<CivilRecord> ReadCivilRecords(const std::string& path)
{
    std::vector<CivilRecord> out;
    std::ifstream in(path);
    std::string line;
    auto number = [](const std::string& l, size_t col) {
        if (l.size() <= col) return 0.0;
        std::string f = l.substr(col, 19);
        if (f.find_first_not_of(' ') == std::string::npos) return 0.0;
        for (char& c : f)
            if (c == 'D' || c == 'd') c = 'E';
        return std::stod(f);
    };
    bool inRecord = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("> ", 0) == 0) {
            inRecord = line.size() >= 14 && line.compare(2, 5, "EPH C") == 0 && line.compare(10, 3, "CNV") == 0 &&
                       (line[13] == '1' || line[13] == '2');
            if (!inRecord) continue;
            CivilRecord r;
            r.signal = line[13] - '0';
            if (!std::getline(in, line)) break;
            r.prn = std::stoi(line.substr(1, 2));
            r.day = std::stoi(line.substr(12, 2));
            r.hour = std::stoi(line.substr(15, 2));
            for (size_t col : {23u, 42u, 61u}) r.v.push_back(number(line, col));
            out.push_back(r);
        } else if (inRecord && !out.empty()) {
            for (size_t col : {4u, 23u, 42u, 61u}) out.back().v.push_back(number(line, col));
        }
    }
    return out;
}

uint64_t FrameBits(const uint8_t* p, int pos, int n)
{
    uint64_t v = 0;
    for (int k = pos; k < pos + n; ++k) v = v << 1 | ((p[k / 8] >> (7 - k % 8)) & 1u);
    return v;
}

// CRC-24Q of n bits from pos, one bit at a time (generator 0x1864CFB).
uint32_t Crc24qBits(const uint8_t* p, int pos, int n)
{
    uint32_t crc = 0;
    for (int k = pos; k < pos + n; ++k) {
        const uint32_t top = ((crc >> 23) & 1u) ^ ((p[k / 8] >> (7 - k % 8)) & 1u);
        crc = (crc << 1) & 0xFFFFFFu;
        if (top) crc ^= 0x864CFBu;
    }
    return crc;
}

// A field of the civil messages: offset in its block, width, sign, record
// number, scale 2^k, and the record value's form.
enum class CivilUnit { Plain, SemiCircle, DeltaA, Per300 };
struct CivilField {
    const char* name;
    int pos, bits;
    bool isSigned;
    size_t record;
    int scale;
    CivilUnit unit;
};

const std::vector<CivilField> kCivilEphI = {
    {"toe", 0, 11, false, 11, 0, CivilUnit::Per300},      {"SatType", 11, 2, false, 21, 0, CivilUnit::Plain},
    {"dA", 13, 26, true, 10, -9, CivilUnit::DeltaA},      {"Adot", 39, 25, true, 3, -21, CivilUnit::Plain},
    {"dn0", 64, 17, true, 5, -44, CivilUnit::SemiCircle}, {"dn0dot", 81, 23, true, 20, -57, CivilUnit::SemiCircle},
    {"M0", 104, 33, true, 6, -32, CivilUnit::SemiCircle}, {"e", 137, 33, false, 8, -34, CivilUnit::Plain},
    {"omega", 170, 33, true, 17, -32, CivilUnit::SemiCircle},
};
const std::vector<CivilField> kCivilEphII = {
    {"Omega0", 0, 33, true, 13, -32, CivilUnit::SemiCircle},   {"i0", 33, 33, true, 15, -32, CivilUnit::SemiCircle},
    {"OmegaDot", 66, 19, true, 18, -44, CivilUnit::SemiCircle}, {"IDOT", 85, 15, true, 19, -44, CivilUnit::SemiCircle},
    {"Cis", 100, 16, true, 14, -30, CivilUnit::Plain},          {"Cic", 116, 16, true, 12, -30, CivilUnit::Plain},
    {"Crs", 132, 24, true, 4, -8, CivilUnit::Plain},            {"Crc", 156, 24, true, 16, -8, CivilUnit::Plain},
    {"Cus", 180, 21, true, 9, -30, CivilUnit::Plain},           {"Cuc", 201, 21, true, 7, -30, CivilUnit::Plain},
};
const std::vector<CivilField> kCivilClock = {
    {"a0", 11, 25, true, 0, -34, CivilUnit::Plain},
    {"a1", 36, 22, true, 1, -50, CivilUnit::Plain},
    {"a2", 58, 11, true, 2, -66, CivilUnit::Plain},
};

double CivilValue(const uint8_t* d, int base, const CivilField& f)
{
    const uint64_t raw = FrameBits(d, base + f.pos, f.bits);
    const double n = f.isSigned && ((raw >> (f.bits - 1)) & 1u) ? static_cast<double>(raw) - std::ldexp(1.0, f.bits)
                                                                : static_cast<double>(raw);
    return n * std::ldexp(1.0, f.scale);
}

double CivilWant(const std::vector<double>& v, const CivilField& f)
{
    const double x = v[f.record];
    switch (f.unit) {
    case CivilUnit::SemiCircle: return x / kPi;
    case CivilUnit::DeltaA: return x * x - (v[21] == 3.0 ? 27906100.0 : 42162200.0);
    case CivilUnit::Per300: return x / 300.0;
    default: return x;
    }
}

// The record of the satellite and signal whose value of `key` the message
// carries (within half a step), or null.
const CivilRecord* CivilRecordOf(const std::vector<CivilRecord>& file, int signal, int prn, const uint8_t* d, int base,
                                 const CivilField& key)
{
    for (const CivilRecord& r : file) {
        if (r.signal != signal || r.prn != prn) continue;
        const double step = std::ldexp(1.0, key.scale);
        if (std::fabs(CivilWant(r.v, key) - CivilValue(d, base, key)) <= step * 0.5 + 1e-12) return &r;
    }
    return nullptr;
}

void CheckCivil(const uint8_t* d, int base, const std::vector<CivilField>& fields, const std::vector<double>& v,
                const std::string& tag)
{
    for (const CivilField& f : fields) {
        const double step = std::ldexp(1.0, f.scale);
        const double want = CivilWant(v, f);
        EXPECT_NEAR(want, CivilValue(d, base, f), step * 0.5 + 1e-12 * std::fabs(want)) << tag << ": " << f.name;
    }
}

// The BDS-3 satellites of the recording with a B-CNAV1 or B-CNAV2 record in
// the RINEX 4 file broadcast their frames (every 18 s) and messages 10, 11
// and 30 (every 3 s in turn): they come out of RAWBD3SUBFRAMEB with the
// time the frame carries, every field of the file's record at the place the
// BDS interface documents give it, and CRCs computed here.
TEST_F(ObsLogsReceiver, Bds3CivilFramesComeOutOfTheRawBd3SubframeLog)
{
    const std::string nav4 = zoltest::DataDir() + "/anchors/sbas_navbits/cssrlib_046r_rnx.nav";
    ASSERT_TRUE(std::ifstream(nav4).good()) << "recording missing: " << nav4 << " (set ZOL_DATA_DIR)";
    const std::vector<CivilRecord> file = ReadCivilRecords(nav4);
    ASSERT_GE(file.size(), 40u) << "B-CNAV records in " << nav4;
    for (const CivilRecord& r : file) ASSERT_GE(r.v.size(), 35u) << "C" << r.prn;
    // A second --rinex adds its navigation files to the first one's.
    Run({{"COM1", "LOG COM1 RAWBD3SUBFRAMEB ONCHANGED"}}, {"--rinex", obs_, nav4});

    std::set<int> observed;
    for (const auto& ep : *file_)
        for (const auto& sat : ep.second)
            if (sat.first[0] == 'C') observed.insert(std::stoi(sat.first.substr(1)));
    std::map<std::pair<int, int>, std::set<int>> want, seen;   // (signal, PRN) -> message types (B-CNAV1: 1)
    for (const CivilRecord& r : file)
        if (observed.count(r.prn) != 0) want[{r.signal, r.prn}] = r.signal == 1 ? std::set<int>{1} : std::set<int>{10, 11, 30};
    ASSERT_GE(want.size(), 10u) << "observed BDS-3 satellites with B-CNAV records";

    const CivilField kIodc = {"IODC", 0, 10, false, 34, 0, CivilUnit::Plain};
    for (const Frame& f : zoltest::BinaryLogFrames(Received("COM1"))) {
        if (f.id != 11406) continue;
        ASSERT_EQ(128u, static_cast<size_t>(f.BodyLen()));
        uint32_t prn, flags, zero;
        memcpy(&prn, f.Body() + 4, 4);
        memcpy(&flags, f.Body() + 8, 4);
        memcpy(&zero, f.Body() + 12, 4);
        const uint8_t* d = f.Body() + 16;
        const bool b2a = (flags & 0x10000u) != 0;
        std::string tag = "C" + std::to_string(prn) + (b2a ? " B-CNAV2" : " B-CNAV1");
        EXPECT_EQ(0u, flags & ~0x10000u) << tag << ": no GEO";
        EXPECT_EQ(0u, zero) << tag;
        long long start_s = 0;
        const CivilRecord* r = nullptr;
        if (!b2a) {
            EXPECT_EQ(0u, FrameBits(d, 0, 2)) << tag;
            EXPECT_EQ(prn, FrameBits(d, 2, 6)) << tag << ": PRN of subframe 1";
            start_s = static_cast<long long>(FrameBits(d, 29, 8) * 3600 + FrameBits(d, 8, 8) * 18);
            r = CivilRecordOf(file, 1, static_cast<int>(prn), d, 55, kCivilEphI[0]);
            ASSERT_NE(nullptr, r) << tag << ": toe " << FrameBits(d, 55, 11) * 300 << " of no record";
            EXPECT_EQ(997u, FrameBits(d, 16, 13)) << tag << ": BDS week of 15 February 2025";
            EXPECT_EQ(static_cast<uint64_t>(r->v[34]), FrameBits(d, 37, 10)) << tag << ": IODC";
            const uint64_t iode = r->v.size() > 38 ? static_cast<uint64_t>(r->v[38]) : static_cast<uint64_t>(r->v[34]) % 256;
            EXPECT_EQ(iode, FrameBits(d, 47, 8)) << tag << ": IODE";
            CheckCivil(d, 55, kCivilEphI, r->v, tag);
            CheckCivil(d, 258, kCivilEphII, r->v, tag);
            EXPECT_EQ(static_cast<uint64_t>(r->hour * 12 + 6 * 24 * 12), FrameBits(d, 480, 11)) << tag << ": toc (Saturday)";
            CheckCivil(d, 480, kCivilClock, r->v, tag);
            CheckCivil(d, 549,
                       {{"TGD_B2ap", 0, 12, true, 30, -34, CivilUnit::Plain},
                        {"ISC_B1Cd", 12, 12, true, 27, -34, CivilUnit::Plain},
                        {"TGD_B1Cp", 24, 12, true, 29, -34, CivilUnit::Plain}},
                       r->v, tag);
            EXPECT_EQ(Crc24qBits(d, 16, 576), FrameBits(d, 592, 24)) << tag << ": subframe 2 CRC";
            EXPECT_EQ(1u, FrameBits(d, 616, 6)) << tag << ": page type";
            // Fields as wide as the broadcast gives them (the file has SISMAI -1).
            EXPECT_EQ(static_cast<uint64_t>(static_cast<int64_t>(r->v[32])) & 3u, FrameBits(d, 622, 2)) << tag << ": health";
            EXPECT_EQ(static_cast<uint64_t>(static_cast<int64_t>(r->v[31])) & 15u, FrameBits(d, 627, 4)) << tag << ": SISMAI";
            EXPECT_EQ(Crc24qBits(d, 616, 240), FrameBits(d, 856, 24)) << tag << ": subframe 3 CRC";
            seen[{1, static_cast<int>(prn)}].insert(1);
        } else {
            EXPECT_EQ(prn, FrameBits(d, 0, 6)) << tag << ": PRN";
            const int type = static_cast<int>(FrameBits(d, 6, 6));
            tag += " type " + std::to_string(type);
            start_s = static_cast<long long>(FrameBits(d, 12, 18) * 3);
            if (type == 10) {
                r = CivilRecordOf(file, 2, static_cast<int>(prn), d, 61, kCivilEphI[0]);
                ASSERT_NE(nullptr, r) << tag << ": toe of no record";
                EXPECT_EQ(997u, FrameBits(d, 30, 13)) << tag << ": week";
                CheckCivil(d, 61, kCivilEphI, r->v, tag);
            } else if (type == 11) {
                r = CivilRecordOf(file, 2, static_cast<int>(prn), d, 42, kCivilEphII[0]);
                ASSERT_NE(nullptr, r) << tag << ": Omega0 of no record";
                EXPECT_EQ(static_cast<uint64_t>(static_cast<int64_t>(r->v[32])) & 3u, FrameBits(d, 30, 2)) << tag << ": health";
                CheckCivil(d, 42, kCivilEphII, r->v, tag);
            } else {
                ASSERT_EQ(30, type) << tag;
                r = CivilRecordOf(file, 2, static_cast<int>(prn), d, 111, kIodc);
                ASSERT_NE(nullptr, r) << tag << ": IODC of no record";
                EXPECT_EQ(static_cast<uint64_t>(r->hour * 12 + 6 * 24 * 12), FrameBits(d, 42, 11)) << tag << ": toc";
                CheckCivil(d, 42, kCivilClock, r->v, tag);
                CheckCivil(d, 121,
                           {{"TGD_B2ap", 0, 12, true, 30, -34, CivilUnit::Plain},
                            {"ISC_B2ad", 12, 12, true, 28, -34, CivilUnit::Plain},
                            {"TGD_B1Cp", 98, 12, true, 29, -34, CivilUnit::Plain}},
                           r->v, tag);
            }
            EXPECT_EQ(Crc24qBits(d, 0, 264), FrameBits(d, 264, 24)) << tag << ": CRC";
            seen[{2, static_cast<int>(prn)}].insert(type);
        }
        // GPS time of the frame's start: BDS time + 14 s, at an epoch of the file.
        EXPECT_EQ(f.TimeMs() % kWeekMs, (start_s * 1000 + 14000) % kWeekMs) << tag << ": start time";
        EXPECT_EQ(1, file_->count(f.TimeMs())) << tag << " starts at a time the file has no epoch for";
    }
    EXPECT_EQ(want, seen);
}

} // namespace
