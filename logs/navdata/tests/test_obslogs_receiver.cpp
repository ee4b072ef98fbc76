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
#include "RinexEphemerides.h"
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


// ---- GPS subframes ------------------------------------------------------------------

struct Frame {
    uint16_t             id;
    long long            t_ms; // header time
    std::vector<uint8_t> body;
};

// Binary frames with a good CRC in a port's byte stream.
std::vector<Frame> Frames(const std::string& s)
{
    std::vector<Frame> out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    for (size_t i = 0; i + 32 <= s.size(); ++i) {
        if (p[i] != 0xAA || p[i + 1] != 0x44 || p[i + 2] != 0x12 || p[i + 3] != 0x1C) continue;
        uint16_t len, id, week;
        uint32_t ms, crc;
        memcpy(&id, p + i + 4, 2);
        memcpy(&len, p + i + 8, 2);
        memcpy(&week, p + i + 14, 2);
        memcpy(&ms, p + i + 16, 4);
        if (i + 32u + len > s.size()) continue;
        memcpy(&crc, p + i + 28 + len, 4);
        if (crc != CalculateCRC32(reinterpret_cast<const char*>(p + i), 28 + len)) continue;
        out.push_back({id, week * kWeekMs + ms, std::vector<uint8_t>(p + i + 28, p + i + 28 + len)});
        i += 31u + len;
    }
    return out;
}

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
        // More lines after pauses, should the first ones have found the queue
        // busy (a repeated LOG request replaces itself).
        for (int k = 0; k < 5; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            ASSERT_TRUE(rx_.Type(requests.back().second, requests.back().first));
            const std::string again = "$command," + requests.back().second + ",response: OK";
            rx_.Clear(requests.back().first);
            ASSERT_NE(rx_.ReadUntil(again, 5000, requests.back().first).find(again), std::string::npos);
        }
        rx_.Clear("COM1");
        rx_.Clear("COM2");
        ASSERT_TRUE(rx_.StartReplay({"--rinex", obs_, nav_, "--pace", "max"})) << rx_.Error();
        const std::string replayOut = rx_.ReplayProcess()->ReadAll(240000);
        ASSERT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << replayOut;
        // An epoch ZOLMain did not take in (the first one, when its start
        // protection was still on under load) is reported by the replay.
        untaken_ = zoltest::SysLogCount("no epoch record from ZOLMain", rx_.SysLogPath());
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

    // The file's epochs ZOLMain took in: all, or all but the first when the
    // replay reports an epoch not taken.
    ObsMap Taken() const
    {
        ObsMap m = file_;
        if (untaken_ > 0) m.erase(m.begin());
        return m;
    }

    std::string obs_, nav_, work_;
    ObsMap file_;
    int untaken_ = 0;
    zoltest::Receiver rx_;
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
                all.insert(SignalClass(s.first, c.first));
                if (gs == nullptr) continue;
                const auto sat = gs->find(s.first);
                if (sat != gs->end() && Lookup(sat->second, s.first[0], c.first, alias) != nullptr)
                    known.insert(SignalClass(s.first, c.first));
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
    const ObsMap taken = Taken();
    EXPECT_EQ(taken.size(), range.size()) << "RANGEB epochs read back";

    int n = 0;
    // convbin names L2C 2S and GLONASS L2 2P.
    const Aliases alias = {{"G 2L", "2S"}, {"J 2L", "2S"}, {"R 2C", "2P"}};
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

TEST_F(ObsLogsReceiver, Binex7f05ReadBackByConvbinGivesTheReplayedObservations)
{
    Run({{"COM1", "LOG COM1 BINEX7F05 ONTIME 1"}});
    const std::string out = work_ + "/binex.obs";
    Convbin("binex", Save("COM1", "binex.bnx"), out, "");
    ObsMap got;
    std::string err;
    ASSERT_TRUE(ReadRinexObs(out, got, err)) << err;
    const ObsMap taken = Taken();
    EXPECT_EQ(taken.size(), got.size()) << "BINEX epochs read back";
    int n = 0;
    // Millimetre code, phase against the code in 2e-5 m, Doppler in 1/256 Hz.
    // C/N0: convbin reads the coarse 0.4 dB-Hz steps but takes the two
    // fraction bits as a signed step of 0.2 dB-Hz (0.1 dB-Hz in the
    // record), so C/N0 is checked to 0.8 dB-Hz.
    // convbin's names of the record's codes: GPS 20 (L2 semi-codeless) 2N,
    // 11 (L2C) 2C; Galileo E1 1A, E5a 5I, E5b 7I; GLONASS L2 2P.
    const Aliases alias = {{"G 2W", "2N"}, {"G 2L", "2C"}, {"E 1C", "1A"}, {"E 5Q", "5I"},
                           {"E 7Q", "7I"}, {"R 2C", "2P"}};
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

TEST_F(ObsLogsReceiver, GpsSubframesComeOutBitForBitAndTheirEphemeridesThroughRawephemb)
{
    Run({{"COM1", "LOG COM1 RAWGPSSUBFRAMEB ONCHANGED"}, {"COM2", "LOG COM2 RAWEPHEMB ONCHANGED"}});
    rinexnav::File nav;
    ASSERT_TRUE(rinexnav::Read(nav_, nav));
    // The GPS records of the file by satellite and IODE.
    auto find = [&nav](int prn, uint32_t iode) -> const rinexnav::Record* {
        for (const auto& r : nav.records)
            if (r.cSys == 'G' && r.iPrn == prn && static_cast<uint32_t>(r.adVal[3]) == iode) return &r;
        return nullptr;
    };
    const long long first = file_.begin()->first, last = file_.rbegin()->first;
    std::map<int, int> perSat;
    int frames = 0;
    for (const Frame& f : Frames(rx_.Received("COM1"))) {
        if (f.id != 25) continue;
        ASSERT_EQ(48u, f.body.size());
        ++frames;
        uint32_t prn, id;
        memcpy(&prn, f.body.data() + 4, 4);
        memcpy(&id, f.body.data() + 8, 4);
        const uint8_t* sf = f.body.data() + 12;
        const std::string tag = "G" + std::to_string(prn) + " subframe " + std::to_string(id);
        EXPECT_EQ(0x8Bu, SfBits(sf, 1, 1, 8)) << tag << ": preamble";
        EXPECT_EQ(id, SfBits(sf, 2, 20, 3)) << tag << ": subframe ID of the HOW";
        // The header carries the start of the subframe: one 6-s step before
        // the time of week the HOW gives, on the file's own epochs.
        const uint32_t tow = SfBits(sf, 2, 1, 17);
        EXPECT_EQ((f.t_ms % kWeekMs), (tow - 1) * 6000LL) << tag;
        EXPECT_GE(f.t_ms, first - 6000) << tag;
        EXPECT_LE(f.t_ms, last) << tag;
        EXPECT_EQ(1, file_.count(f.t_ms)) << tag << " starts at a time the file has no epoch for";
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

} // namespace
