// End to end: a whole receiver replays the recorded base of a static pair in
// base mode (FIX POSITION at its surveyed coordinates), the correction logs
// typed on COM1 come out of COM2, and independent tools read them: convbin
// turns the RTCM 3 stream into RINEX that must equal the replayed file within
// each message's resolution once the one clock term per epoch is taken out,
// and rnx2rtkp fixes the recorded rover with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/ToolRunner.h"
#include "devices/testsupport/RinexObsFile.h"
#include "devices/testsupport/RtkOracle.h"
#include "devices/testsupport/ReceiverHarness.h"
#include "main/tests/Rtcm2Walk.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "rtcm/bits/BitIO.h"
#include "gnss/coord/Coord.h"
#include "rtcm/decoder/RTCMDecoder.h"
#include "gnss/ephem/Ephemeris.h"
#include "common/framer/Sentence.h"
#include "common/geoid/zol_geoid.h"
#include "common/util/zol_util.h"

namespace {

using namespace rinextest;

constexpr double kC = 299792458.0;
constexpr double kPi = 3.14159265358979323846;

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

// A recorded signal, the RINEX code convbin names the MSM signal it is sent
// as, and its carrier (GLONASS: by frequency number).
struct Code {
    char sys;
    const char* rinex;
    const char* sent;
    double f0_Hz;
    double fk_Hz;
};
const Code kCodes[] = {
    {'G', "1C", "1C", 1575.42e6, 0},    {'G', "2W", "2W", 1227.60e6, 0},    {'G', "2L", "2X", 1227.60e6, 0},
    {'G', "5Q", "5Q", 1176.45e6, 0},    {'R', "1C", "1C", 1602.0e6, 0.5625e6}, {'R', "2C", "2P", 1246.0e6, 0.4375e6},
    {'E', "1C", "1C", 1575.42e6, 0},    {'E', "7Q", "7Q", 1207.14e6, 0},    {'E', "5Q", "5Q", 1176.45e6, 0},
    {'C', "2I", "2I", 1561.098e6, 0},   {'C', "7I", "7I", 1207.14e6, 0},    {'C', "6I", "6I", 1268.52e6, 0},
    // The other recordings' names of the same signals.
    {'G', "2X", "2X", 1227.60e6, 0},    {'G', "5X", "5Q", 1176.45e6, 0},    {'E', "1X", "1C", 1575.42e6, 0},
    {'E', "7X", "7Q", 1207.14e6, 0},    {'E', "5X", "5Q", 1176.45e6, 0},
    // QZSS: compared only where asked for (convbin reads no QZSS MSM; the
    // test hands it the frames under a GPS message number).
    {'J', "1C", "1C", 1575.42e6, 0},    {'J', "2L", "2X", 1227.60e6, 0},    {'J', "2X", "2X", 1227.60e6, 0},
    {'J', "5Q", "5Q", 1176.45e6, 0},    {'J', "5X", "5Q", 1176.45e6, 0},
};

// BDS geostationary satellites, which track the D2 signal types.
bool BdsGeo(char sys, int prn) { return sys == 'C' && ((prn >= 1 && prn <= 5) || (prn >= 59 && prn <= 63)); }

struct Frame {
    int number;
    std::vector<uint8_t> body;
};

// Cuts the port's bytes into RTCM 3 frames; every byte must belong to a
// frame whose CRC-24Q holds.
bool CutFrames(const std::string& s, std::vector<Frame>* frames, std::string* err)
{
    size_t stray = std::string::npos;
    for (const zoltest::Rtcm3Frame& f : zoltest::Rtcm3Frames(s, &stray))
        frames->push_back({f.number, std::vector<uint8_t>(f.Body(), f.Body() + f.BodyLen())});
    if (stray == std::string::npos) return true;
    *err = "byte " + std::to_string(stray) + " is not in a frame whose CRC-24Q holds";
    return false;
}

// The station, GLONASS ephemeris and MSM frames of one type alone, as a port
// asking only for them would carry them: the last MSM frame of each epoch
// closes it (multiple-message bit cleared, CRC-24Q renewed).
std::vector<Frame> MsmAlone(const std::vector<Frame>& frames, int type)
{
    auto msm = [type](int n) { return n == 1070 + type || n == 1080 + type || n == 1090 + type || n == 1110 + type ||
                                 n == 1120 + type; };
    std::vector<Frame> keep;
    for (const Frame& f : frames)
        if (f.number == 1005 || f.number == 1020 || msm(f.number)) keep.push_back(f);
    for (size_t i = 0; i < keep.size(); ++i) {
        const bool closing = msm(keep[i].number) && (i + 1 == keep.size() || !msm(keep[i + 1].number) ||
                                                     keep[i + 1].number == 1070 + type);
        if (closing) keep[i].body[6] = static_cast<uint8_t>(keep[i].body[6] & ~0x02u); // bit 54
    }
    return keep;
}

// The station frames and the QZSS MSM frames of one type alone, each under
// the GPS message number of its type: QZSS and GPS MSM share their layout,
// signal numbering and carriers, so a decoder that reads GPS MSM reads the
// QZSS cells as satellites 1-10 (QZSS PRN 193-202) of GPS.
std::vector<Frame> QzssAsGps(const std::vector<Frame>& frames, int type)
{
    std::vector<Frame> keep;
    for (const Frame& f : frames) {
        if (f.number != 1005 && f.number != 1110 + type) continue;
        Frame g = f;
        if (f.number != 1005) {
            const int n = 1070 + type;
            g.body[0] = static_cast<uint8_t>(n >> 4);
            g.body[1] = static_cast<uint8_t>(((n & 0xF) << 4) | (g.body[1] & 0x0F));
            g.body[6] = static_cast<uint8_t>(g.body[6] & ~0x02u); // the epoch's last MSM
            g.number = n;
        }
        keep.push_back(g);
    }
    return keep;
}

// convbin's GPS satellites of such a stream as the QZSS ones they are.
void GpsAsQzss(Rinex* r)
{
    for (RinexEpoch& e : r->epochs)
        for (RinexSat& s : e.sats)
            if (s.sys == 'G') s.sys = 'J';
}

std::string Stream(const std::vector<Frame>& frames)
{
    std::string out;
    for (const Frame& f : frames) {
        std::string fr = {static_cast<char>(0xD3), static_cast<char>(f.body.size() >> 8),
                          static_cast<char>(f.body.size() & 0xFF)};
        fr.append(f.body.begin(), f.body.end());
        const unsigned crc = crc24q_hash(0, fr.data(), static_cast<int>(fr.size()));
        fr += static_cast<char>(crc >> 16);
        fr += static_cast<char>(crc >> 8);
        fr += static_cast<char>(crc);
        out += fr;
    }
    return out;
}

// The number after "key": in one line of gpsdecode's JSON (from pos on);
// false when the key is not there.
bool JsonNumber(const std::string& line, const std::string& key, double* v, size_t pos = 0)
{
    const size_t k = line.find("\"" + key + "\":", pos);
    if (k == std::string::npos) return false;
    *v = std::strtod(line.c_str() + k + key.size() + 3, nullptr);
    return true;
}

// One RTCM 2.3 message as gpsdecode prints it: header fields and, per
// satellite, its fields by name.
struct GpsdRtcm2 {
    int type = -1, station = -1, f = 0;
    double zcount = 0, tom_us = 0;
    double xyz[3] = {0, 0, 0};
    std::vector<std::map<std::string, double>> sats;
};

bool ParseGpsdRtcm2(const std::string& line, GpsdRtcm2* m)
{
    if (line.size() < 20 || line.compare(0, 16, "{\"class\":\"RTCM2\"") != 0 || line.back() != '}') return false;
    double v = 0;
    if (!JsonNumber(line, "type", &v)) return false;
    m->type = static_cast<int>(v);
    if (!JsonNumber(line, "station_id", &v) || !JsonNumber(line, "zcount", &m->zcount)) return false;
    m->station = static_cast<int>(v);
    JsonNumber(line, "tom", &m->tom_us);
    if (JsonNumber(line, "f", &v)) m->f = static_cast<int>(v);
    JsonNumber(line, "x", &m->xyz[0]);
    JsonNumber(line, "y", &m->xyz[1]);
    JsonNumber(line, "z", &m->xyz[2]);
    for (size_t i = line.find("{\"ident\":"); i != std::string::npos; i = line.find("{\"ident\":", i + 1)) {
        const size_t end = line.find('}', i);
        const std::string sat = line.substr(i, end - i);
        std::map<std::string, double> f;
        for (const char* key : {"ident", "g", "pseudorange", "carrierphase", "prc", "iod", "udre", "rrc"})
            if (JsonNumber(sat, key, &v)) f[key] = v;
        m->sats.push_back(f);
    }
    return true;
}

// How closely each observation kind must come back.
struct Resolution {
    double code_m;
    double phase_cyc;
    double doppler_Hz; // 0: the messages carry none
};

class RtcmBaseReceiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = DataDir();
        ASSERT_TRUE(std::ifstream(dir_ + "base.obs").good()) << "recording missing under " << dir_ << " (ZOL_DATA_DIR)";
        ASSERT_TRUE(std::ifstream(dir_ + "base.nav").good()) << "recording missing under " << dir_;
        std::ifstream pos(dir_ + "base_position.txt");
        ASSERT_TRUE(pos >> lat_ >> lon_ >> h_) << "base_position.txt missing under " << dir_;
        StGeodeticPos_t g{lat_ * kPi / 180.0, lon_ * kPi / 180.0, h_};
        ref_ = CCoord(g);
        ASSERT_TRUE(ReadRinex(dir_ + "base.obs", &base_)) << "cannot read " << dir_ << "base.obs";
        ASSERT_GE(base_.epochs.size(), 300u);
        convbin_ = testtools::FindTool("convbin");
        rnx2rtkp_ = testtools::FindTool("rnx2rtkp");
        ASSERT_FALSE(convbin_.empty()) << "convbin (Debian package rtklib) is not installed: run scripts/setup";
        ASSERT_FALSE(rnx2rtkp_.empty()) << "rnx2rtkp (Debian package rtklib) is not installed: run scripts/setup";
    }
    void TearDown() override { rx_.Stop(); }

    // Base mode at the surveyed position, the requests typed on COM1, the
    // whole recording replayed at full speed; returns what came out of COM2.
    std::string Run(const std::vector<std::string>& requests)
    {
        zoltest::ReceiverOptions o;
        o.bCom2 = true;
        // A receiver that did not come up has nothing to replay into: the
        // replay would wait for ZOLMain on the bus for good.
        if (!rx_.Start(o)) {
            ADD_FAILURE() << "the receiver did not start: " << rx_.Error();
            return "";
        }
        for (const std::string& port : extraPorts_)
            if (!rx_.AddPort(port)) {
                ADD_FAILURE() << "port " << port << " did not start: " << rx_.Error();
                return "";
            }
        // The board's RINEX recorder also takes FIX; a sink stands in for it.
        recorder_ = std::make_unique<zoltest::Process>(
            std::vector<std::string>{"zolbus", "recv", "RINEX", "--timeout", "900000"});
        EXPECT_TRUE(zoltest::WaitOnBus({"RINEX"})) << "the RINEX stand-in did not come up";
        // FIX POSITION takes the height above the geoid.
        if (CanGetUndulationData() != 1) ADD_FAILURE() << "no geoid grid (VELMARO_DATA_NAME; ctest sets it to ZOL_GEOID_GRID, scripts/setup installs it)";
        char fix[160];
        std::snprintf(fix, sizeof fix, "FIX POSITION %.9f %.9f %.6f", lat_, lon_,
                      h_ - static_cast<double>(GetUndulation(lat_, lon_)));
        std::vector<std::string> all{fix};
        all.insert(all.end(), requests.begin(), requests.end());
        for (const std::string& r : all) {
            EXPECT_TRUE(rx_.Type(r));
            const std::string ok = "$command," + r + ",response: OK";
            EXPECT_NE(rx_.ReadUntil(ok, 5000).find(ok), std::string::npos) << rx_.Received();
        }
        rx_.Clear("COM2");
        for (const std::string& port : extraPorts_) rx_.Clear(port);
        std::vector<std::string> replay{"--rinex", obs_.empty() ? dir_ + "base.obs" : obs_,
                                        nav_.empty() ? dir_ + "base.nav" : nav_, "--pace", "max"};
        replay.insert(replay.end(), replayExtra_.begin(), replayExtra_.end());
        if (!rx_.StartReplay(replay)) {
            ADD_FAILURE() << rx_.Error();
            return "";
        }
        return AfterReplay();
    }

    // Waits for the replay device to end and for the ports to have been
    // quiet for five seconds (ZOLMain may still be at work on the last
    // epochs on a loaded machine); returns what came out of COM2.
    std::string AfterReplay()
    {
        const std::string replayOut = rx_.ReplayProcess()->ReadAll(240000);
        EXPECT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << replayOut;
        if (rx_.MainProcess()->Wait(0) != -1) ADD_FAILURE() << "ZOLMain ended: " << rx_.MainProcess()->ReadAll(1000);
        size_t last = 0;
        int quiet = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (quiet < 10 && std::chrono::steady_clock::now() < end) {
            size_t n = rx_.ReadUntil("\x01never\x02", 500, "COM2").size();
            for (const std::string& port : extraPorts_) n += rx_.ReadUntil("\x01never\x02", 100, port).size();
            quiet = n == last ? quiet + 1 : 0;
            last = n;
        }
        return rx_.Received("COM2");
    }

    // convbin over the captured stream; false with a message on failure.
    bool Convbin(const std::string& stream, const std::string& name, Rinex* out, std::string* err,
                 const std::string& format = "rtcm3")
    {
        {
            std::ofstream f(tmp_.File(name + ".rtcm3"), std::ios::binary);
            f.write(stream.data(), static_cast<std::streamsize>(stream.size()));
        }
        const RinexEpoch& first = base_.epochs.front();
        char day[32], when[32];
        std::snprintf(day, sizeof day, "%04d/%02d/%02d", first.y, first.mo, first.d);
        std::snprintf(when, sizeof when, "%02d:%02d:%02d", first.h, first.mi, static_cast<int>(first.s));
        std::string log;
        const int rc = zoltest::RunProgram({convbin_, "-r", format, "-od", "-os", "-tr", day, when, "-o",
                                            tmp_.File(name + ".obs"), tmp_.File(name + ".rtcm3")},
                                           &log, 120000);
        if (rc != 0) {
            *err = "convbin failed (" + std::to_string(rc) + "): " + log;
            return false;
        }
        if (!ReadRinex(tmp_.File(name + ".obs"), out)) {
            *err = "convbin wrote no RINEX: " + log;
            return false;
        }
        return true;
    }

    // Every carried signal of every epoch against the replayed file. The
    // stream has the reference receiver's clock term K taken out of code and
    // phase, and the range moved to the corrected time: sent = recorded - K +
    // (K / c) * range rate. K is one value per epoch for every system, found
    // from the GPS L1 codes; everything else must then agree within the
    // resolution. The Doppler comes back as the recorded one less the drift
    // of K, the same for every signal of an epoch.
    void CompareWithRecording(const Rinex& ours, const Resolution& res, bool doppler,
                              std::map<long long, double>* clock)
    {
        const bool estimate = clock->empty();
        std::map<long long, const RinexEpoch*> byTime;
        auto key = [](const RinexEpoch& e) {
            int week = 0;
            uint32_t ms = 0;
            GpsTime(e, &week, &ms);
            return week * 604800000LL + ms;
        };
        for (const RinexEpoch& e : base_.epochs) byTime[key(e)] = &e;
        EXPECT_GE(ours.epochs.size(), base_.epochs.size() - 2) << "epochs the stream lost";
        long compared = 0, missing = 0, missingGeo = 0, clockSet = 0, jumps = 0;
        std::map<std::string, long long> wholeCycles;
        std::map<std::string, long> missingBy;
        double worstCode = 0, worstPhase = 0, worstDoppler = 0;
        struct Drift {
            double mps, lam;
            std::string what;
        };
        std::vector<Drift> drifts;
        std::map<long long, double> drift;
        for (const RinexEpoch& oe : ours.epochs) {
            auto be = byTime.find(key(oe));
            ASSERT_NE(be, byTime.end()) << "an epoch the recording does not have";
            std::map<std::string, const RinexSat*> got;
            for (const RinexSat& s : oe.sats) got[std::string(1, s.sys) + std::to_string(s.prn)] = &s;
            auto lambda = [&](const Code& c, int prn) {
                const int k = c.sys == 'R' ? base_.gloFreq.at(prn) : 0;
                return kC / (c.f0_Hz + c.fk_Hz * k);
            };
            // The clock term of the epoch, from the first comparison.
            std::vector<double> ks;
            for (const RinexSat& s : be->second->sats) {
                auto it = got.find(std::string(1, s.sys) + std::to_string(s.prn));
                if (s.sys != 'G' || it == got.end() || !s.val.count("C1C") || !s.val.count("D1C") ||
                    !it->second->val.count("C1C"))
                    continue;
                const double rate = -s.val.at("D1C") * lambda(kCodes[0], s.prn);
                ks.push_back((s.val.at("C1C") - it->second->val.at("C1C")) / (1.0 - rate / kC));
            }
            if (estimate) {
                ASSERT_GE(ks.size(), 4u) << "GPS L1 codes of epoch " << key(oe);
                std::nth_element(ks.begin(), ks.begin() + static_cast<long>(ks.size() / 2), ks.end());
                (*clock)[key(oe)] = ks[ks.size() / 2];
            }
            ASSERT_TRUE(clock->count(key(oe))) << "no clock term for epoch " << key(oe);
            const double K = clock->at(key(oe));
            EXPECT_LT(std::fabs(K), 1e-3 * kC) << "clock term of epoch " << key(oe);
            if (std::fabs(K) > 1.0) ++clockSet;
            for (const RinexSat& s : be->second->sats) {
                auto it = got.find(std::string(1, s.sys) + std::to_string(s.prn));
                for (const Code& c : kCodes) {
                    if (c.sys != s.sys || (!systems_.empty() && systems_.find(c.sys) == std::string::npos)) continue;
                    // The receiver numbers QZSS PRN 193-197 only (J01-J05).
                    if (c.sys == 'J' && (systems_.find('J') == std::string::npos || s.prn > 5)) continue;
                    if (!codes_.empty() && codes_.find(std::string(1, c.sys) + c.rinex) == std::string::npos) continue;
                    const std::string b = c.rinex;
                    const auto alias = sentAs_.find(std::string(1, c.sys) + c.rinex);
                    const std::string o = alias != sentAs_.end() ? alias->second : c.sent;
                    if (!s.val.count("C" + b) || !s.val.count("L" + b) || !s.val.count("D" + b)) continue;
                    if (it == got.end() || !it->second->val.count("C" + o) || !it->second->val.count("L" + o)) {
                        if (it != got.end() && OtherOfGroupSent(c.sys, b, *it->second)) continue;
                        ++missing;
                        ++missingBy[std::string(1, s.sys) + " " + b];
                        if (BdsGeo(s.sys, s.prn)) ++missingGeo;
                        continue;
                    }
                    const RinexSat& q = *it->second;
                    const double lam = lambda(c, s.prn);
                    const double rate = -s.val.at("D" + b) * lam;
                    const double shift = -K + K / kC * rate;
                    EXPECT_NEAR(q.val.at("C" + o), s.val.at("C" + b) + shift, res.code_m)
                        << s.sys << s.prn << " C" << b << " epoch " << key(oe);
                    worstCode = std::max(worstCode, std::fabs(q.val.at("C" + o) - s.val.at("C" + b) - shift));
                    // Whole cycles apart: the phase is aligned to the code at lock start.
                    const double dl = q.val.at("L" + o) - (s.val.at("L" + b) + shift / lam);
                    EXPECT_NEAR(dl - std::round(dl), 0.0, res.phase_cyc) << s.sys << s.prn << " L" << b;
                    // The whole cycles between the two stay as they were set at
                    // lock start: a jump is a slip the stream did not have.
                    const std::string sig = std::string(1, s.sys) + std::to_string(s.prn) + " L" + b;
                    const auto was = wholeCycles.find(sig);
                    if (was != wholeCycles.end() && was->second != std::llround(dl)) {
                        ++jumps;
                        const auto lli = q.lli.find("L" + o);
                        if (lli == q.lli.end() || (lli->second & 1) == 0)
                            ADD_FAILURE() << "whole cycles of " << sig << " moved by " << std::llround(dl) - was->second
                                          << " at " << key(oe) << " with no loss of lock";
                    }
                    wholeCycles[sig] = std::llround(dl);
                    worstPhase = std::max(worstPhase, std::fabs(dl - std::round(dl)));
                    if (doppler) {
                        EXPECT_TRUE(q.val.count("D" + o)) << s.sys << s.prn << " D" << o;
                        if (q.val.count("D" + o))
                            drifts.push_back({(q.val.at("D" + o) - s.val.at("D" + b)) * lam, lam,
                                              std::string(1, s.sys) + std::to_string(s.prn) + " D" + b});
                    }
                    ++compared;
                }
            }
            // The Doppler is that of the phase sent: the recorded one less the
            // drift of the clock term, one value per epoch for every signal.
            if (!drifts.empty()) {
                std::vector<double> v;
                for (const auto& d : drifts) v.push_back(d.mps);
                std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
                const double kdot = v[v.size() / 2];
                for (const auto& d : drifts) {
                    EXPECT_NEAR(d.mps / d.lam, kdot / d.lam, res.doppler_Hz) << d.what << " epoch " << key(oe);
                    worstDoppler = std::max(worstDoppler, std::fabs((d.mps - kdot) / d.lam));
                }
                drift[key(oe)] = kdot;
                drifts.clear();
            }
        }
        // ... and that drift is the rate of the clock term the phases lost.
        long rates = 0;
        double worstRate = 0;
        for (const auto& d : drift) {
            auto a = clock->find(d.first - 1000), b = clock->find(d.first + 1000);
            if (a == clock->end() || b == clock->end()) continue;
            EXPECT_NEAR(d.second, (b->second - a->second) / 2.0, 2.0) << "clock drift of epoch " << d.first;
            worstRate = std::max(worstRate, std::fabs(d.second - (b->second - a->second) / 2.0));
            ++rates;
        }
        if (doppler) std::printf("clock drift in %ld epochs, at most %.3f m/s from the rate of K\n", rates, worstRate);
        if (doppler) {
            EXPECT_GT(rates, static_cast<long>(ours.epochs.size()) / 2) << "epochs with a clock drift";
        }
        std::printf("compared %ld signals, %ld missing, clock term set in %ld of %zu epochs; largest difference: code "
                    "%.4f m, phase %.4f cycle, Doppler %.4f Hz; %ld whole-cycle jumps (each must carry a loss of lock)\n",
                    compared, missing, clockSet, ours.epochs.size(), worstCode, worstPhase, worstDoppler, jumps);
        EXPECT_GT(compared, minCompared_);
        EXPECT_LT(missing, compared / 100) << "signals the stream lost";
        for (const auto& m : missingBy) std::printf("  missing %s: %ld\n", m.first.c_str(), m.second);
        // The geostationary BDS satellites (C01-C05, C59-C63) track the D2
        // signal types; the MSM carry them as B1I, B2I and B3I.
        EXPECT_EQ(missingGeo, 0) << "signals of geostationary BDS satellites the stream lost";
        EXPECT_GT(clockSet, static_cast<long>(ours.epochs.size()) / 2) << "the clock term was never estimated";
        // The station position of 1005, within 0.1 mm.
        EXPECT_NEAR(ours.approx[0], ref_.dX, 1e-4);
        EXPECT_NEAR(ours.approx[1], ref_.dY, 1e-4);
        EXPECT_NEAR(ours.approx[2], ref_.dZ, 1e-4);
    }

    // Another recording replayed as the base: its observation and navigation
    // files and the station's ECEF position (m).
    void UseRecording(const std::string& obs, const std::string& nav, double x, double y, double z)
    {
        obs_ = obs;
        nav_ = nav;
        ASSERT_TRUE(std::ifstream(obs).good()) << "recording missing: " << obs << " (ZOL_DATA_DIR)";
        ASSERT_TRUE(std::ifstream(nav).good()) << "recording missing: " << nav;
        ref_ = CCoord(x, y, z);
        const StGeodeticPos_t g = ref_.ToGeodetic();
        lat_ = g.dLat * 180.0 / kPi;
        lon_ = g.dLon * 180.0 / kPi;
        h_ = g.dHeight;
        base_ = Rinex();
        ASSERT_TRUE(ReadRinex(obs, &base_)) << "cannot read " << obs;
    }

    // Whether a message that carries one signal of a group per satellite
    // (1004's L2: L2C where tracked, else P(Y)) sent another of the group.
    bool OtherOfGroupSent(char sys, const std::string& rinex, const RinexSat& q) const
    {
        const std::string me = std::string(1, sys) + rinex;
        if (oneOf_.count(me) == 0) return false;
        for (const std::string& other : oneOf_) {
            if (other == me || other[0] != sys) continue;
            const auto alias = sentAs_.find(other);
            const std::string o = alias != sentAs_.end() ? alias->second : other.substr(1);
            if (q.val.count("C" + o)) return true;
        }
        return false;
    }

    // Ports started beside COM2, and arguments added to the replay's.
    std::vector<std::string> extraPorts_;
    std::vector<std::string> replayExtra_;
    std::string dir_, convbin_, rnx2rtkp_;
    std::string obs_, nav_; // another recording than the static base (UseRecording)
    std::string systems_; // systems compared ("GR"); empty: all
    long minCompared_ = 30000; // signals a whole recording gives at least
    std::string codes_;   // signals compared ("G1C G2W"); empty: all
    std::set<std::string> oneOf_; // signals of which a message carries one per satellite ("G2W", "G2L")
    std::map<std::string, std::string> sentAs_; // convbin's name of a recorded signal where not kCodes' ("R2C" -> "2C")
    double lat_ = 0, lon_ = 0, h_ = 0;
    CCoord ref_;
    Rinex base_;
    testtools::TempDir tmp_;
    zoltest::Receiver rx_;
    std::unique_ptr<zoltest::Process> recorder_;
};

// The base epochs our own decoder assembles from the stream.
std::vector<StBaseObsEpoch_t>* g_decoded = nullptr;
void OnDecoded(StBaseObsEpoch_t* e)
{
    if (g_decoded != nullptr && e != nullptr) g_decoded->push_back(*e);
}

} // namespace

TEST_F(RtcmBaseReceiver, MsmStreamsThroughConvbinOurDecoderAndRtk)
{
    const std::string s =
        Run({"LOG COM2 RTCM1005 ONTIME 10", "LOG COM2 RTCM1020 ONTIME 10", "LOG COM2 RTCM1077 ONTIME 1", "LOG COM2 RTCM1087 ONTIME 1",
             "LOG COM2 RTCM1097 ONTIME 1", "LOG COM2 RTCM1127 ONTIME 1", "LOG COM2 RTCM1074 ONTIME 1",
             "LOG COM2 RTCM1084 ONTIME 1", "LOG COM2 RTCM1094 ONTIME 1", "LOG COM2 RTCM1124 ONTIME 1"});
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    std::map<int, int> count;
    for (const Frame& f : frames) ++count[f.number];
    // 1005 every ten seconds, and once more when the position was fixed.
    EXPECT_GE(count[1005], 30);
    EXPECT_LE(count[1005], 32);
    // The receiver may take the first epoch before its time is fine.
    for (int n : {1074, 1077, 1084, 1087, 1094, 1097, 1124, 1127}) EXPECT_GE(count[n], 299) << n;
    // GLONASS ephemerides (which MSM4 needs for the GLONASS wavelengths).
    EXPECT_GE(count[1020], 30);
    EXPECT_EQ(count.size(), 10u);

    // MSM7 first: it gives the clock term of each epoch.
    const std::vector<Frame> msm7 = MsmAlone(frames, 7);
    Rinex ours;
    ASSERT_TRUE(Convbin(Stream(msm7), "msm7", &ours, &err)) << err;
    std::map<long long, double> clock;
    CompareWithRecording(ours, {0.002, 0.003, 0.003}, true, &clock);
    // MSM4: code in 2^-24 ms, phase in 2^-29 ms, no Doppler; the clock terms
    // are those the MSM7 comparison found.
    {
        SCOPED_TRACE("MSM4");
        Rinex msm4;
        ASSERT_TRUE(Convbin(Stream(MsmAlone(frames, 4)), "msm4", &msm4, &err)) << err;
        CompareWithRecording(msm4, {0.0105, 0.0045, 0}, false, &clock);
    }

    // Our own decoder gives what convbin gives.
    {
        std::vector<StBaseObsEpoch_t> decoded;
        g_decoded = &decoded;
        auto dec = std::make_unique<RTCMDecoder>();
        dec->m_pfnBaseEpoch = OnDecoded;
        int week = 0;
        uint32_t ms = 0;
        GpsTime(base_.epochs.front(), &week, &ms);
        for (const Frame& f : msm7) {
            if (f.number == 1077 && f.body.size() > 7) {
                const uint32_t tow = (static_cast<uint32_t>(f.body[3]) << 22) | (f.body[4] << 14) | (f.body[5] << 6) |
                                     (f.body[6] >> 2);
                dec->m_stRoverTime = GPSTime(week, tow * 0.001);
            }
            std::vector<uint8_t> b(ZOL_RTCM_FRAME_HEADER_SIZE + f.body.size());
            const uint32_t kind = ERtcmFrameKind_RTCM30;
            const uint16_t num = static_cast<uint16_t>(f.number), n = static_cast<uint16_t>(f.body.size());
            std::memcpy(b.data(), &kind, 4);
            std::memcpy(b.data() + 4, &num, 2);
            std::memcpy(b.data() + 6, &n, 2);
            std::memcpy(b.data() + 8, f.body.data(), f.body.size());
            dec->DecodeFrame(reinterpret_cast<const StRtcmFrame_t*>(b.data()), static_cast<int>(b.size()));
        }
        g_decoded = nullptr;
        // Our decoder takes observations from the first station message on
        // (every 10 s; the first epoch may come before the time is fine).
        ASSERT_GE(decoded.size(), ours.epochs.size() - 11) << "epochs our decoder assembled";
        std::map<long long, const RinexEpoch*> byTime;
        for (const RinexEpoch& e : ours.epochs) {
            int w = 0;
            uint32_t m = 0;
            GpsTime(e, &w, &m);
            byTime[m] = &e;
        }
        long matched = 0;
        for (const StBaseObsEpoch_t& e : decoded) {
            auto it = byTime.find(std::llround(e.dSecOfWeek * 1000.0));
            if (it == byTime.end()) continue;
            for (uint32_t i = 0; i < e.uiObsCount; ++i) {
                const StRangeObs_t& o = e.astObs[i];
                const int q = o.usSatIndex;
                if (((o.uiTrackStatus >> 21) & 31u) != 0) continue; // the first signal of each system
                char sys = 0;
                int prn = 0;
                if (q >= 1 && q <= 32) sys = 'G', prn = q;
                else if (q >= 38 && q <= 61) sys = 'R', prn = q - 37;
                else if (q >= 161 && q <= 223) sys = 'C', prn = q - 160;
                else continue;
                const std::string code = sys == 'C' ? "2I" : "1C";
                for (const RinexSat& r : it->second->sats) {
                    if (r.sys != sys || r.prn != prn || !r.val.count("C" + code)) continue;
                    EXPECT_NEAR(o.dPsr, r.val.at("C" + code), 0.0015) << sys << prn;
                    EXPECT_NEAR(-o.fDoppler, r.val.at("D" + code), 0.003) << sys << prn;
                    ++matched;
                }
            }
        }
        EXPECT_GT(matched, 5000) << "first signals our decoder and convbin both gave";
    }

    // RTK: the recorded rover against the base that convbin made from the stream.
    {
        std::ofstream conf(tmp_.File("rtk.conf"));
        conf << kRtkKinematicConf;
    }
    std::string log;
    ASSERT_EQ(zoltest::RunProgram({rnx2rtkp_, "-k", tmp_.File("rtk.conf"), "-o", tmp_.File("rtk.pos"),
                                   dir_ + "rover.obs", tmp_.File("msm7.obs"), dir_ + "base.nav"},
                                  &log, 240000),
              0)
        << log;
    double rlat = 0, rlon = 0, rh = 0;
    {
        std::ifstream p(dir_ + "rover_position.txt");
        ASSERT_TRUE(p >> rlat >> rlon >> rh) << "rover_position.txt missing under " << dir_;
    }
    StGeodeticPos_t rg{rlat * kPi / 180.0, rlon * kPi / 180.0, rh};
    const CCoord truth(rg);
    const double want[3] = {truth.dX, truth.dY, truth.dZ};
    long epochs = 0, good = 0;
    CountFixedNear(tmp_.File("rtk.pos"), want, 0.02, &epochs, &good);
    std::printf("rnx2rtkp: %ld of %ld epochs fixed within 2 cm\n", good, epochs);
    ASSERT_GT(epochs, 250) << "rnx2rtkp gave too few solutions";
    EXPECT_GE(static_cast<double>(good) / static_cast<double>(epochs), 0.95) << good << " of " << epochs;
}


// RTCM 2.3 types 1, 3, 18 and 19 from the port: every word of the stream
// belongs to a message whose parity and length hold (RTCM 10402.3), convbin
// reads back the recorded pseudoranges and carrier phases of GPS and
// GLONASS, time-tagged at the epoch moved by the receiver clock, and gpsd's
// gpsdecode reads every message with the station, the recorded values and
// the time tags. The station identifier is set: gpsdecode 3.22 does not
// find the first message of a stream whose identifier is a multiple of 64
// (the fourth byte of each header is then a '@', which its packet lexer
// takes for another protocol's lead-in before it has locked on).
TEST_F(RtcmBaseReceiver, Rtcm23StreamThroughConvbinAndGpsdecode)
{
    const std::string gpsdecode = testtools::FindTool("gpsdecode");
    ASSERT_FALSE(gpsdecode.empty()) << "gpsdecode (Debian package gpsd-clients) is not installed: run scripts/setup";
    const std::string s = Run({"DGPSTXID RTCMV3 205", "LOG COM2 RTCM1 ONTIME 1", "LOG COM2 RTCM3 ONTIME 10",
                               "LOG COM2 RTCM1819 ONTIME 1"});
    ASSERT_GT(s.size(), 10000u);
    std::map<int, int> count;
    std::string err;
    ASSERT_TRUE(WalkRtcm2(s, &count, &err)) << err;
    EXPECT_GE(count[1], 300);
    EXPECT_GE(count[3], 30);
    EXPECT_GE(count[18], 4 * 290);
    EXPECT_GE(count[19], 4 * 300);
    EXPECT_EQ(count.size(), 4u);

    Rinex ours;
    ASSERT_TRUE(Convbin(s, "rtcm2", &ours, &err, "rtcm2")) << err;
    // convbin gives no epoch in the first ten seconds (it waits for its
    // second station message).
    EXPECT_GE(ours.epochs.size(), base_.epochs.size() - 11);
    std::map<long long, const RinexEpoch*> byTime;
    auto key = [](const RinexEpoch& e) {
        int week = 0;
        uint32_t ms = 0;
        GpsTime(e, &week, &ms);
        return week * 604800LL + (ms + 500) / 1000; // the nearest second
    };
    for (const RinexEpoch& e : base_.epochs) byTime[key(e)] = &e;
    // The recorded code of each sent one: GPS L2 P(Y) and GLONASS L2 C/A are
    // sent with the P code indicator.
    const struct {
        char sys;
        const char* sent;
        const char* recorded;
    } kPairs[] = {{'G', "1C", "1C"}, {'G', "2P", "2W"}, {'R', "1C", "1C"}, {'R', "2P", "2C"}};
    long codes = 0, phases = 0;
    for (const RinexEpoch& oe : ours.epochs) {
        auto be = byTime.find(key(oe));
        ASSERT_NE(be, byTime.end()) << "an epoch the recording does not have";
        for (const RinexSat& q : oe.sats) {
            const RinexSat* r = nullptr;
            for (const RinexSat& x : be->second->sats)
                if (x.sys == q.sys && x.prn == q.prn) r = &x;
            ASSERT_NE(r, nullptr) << q.sys << q.prn << " is not in the recording";
            for (const auto& p : kPairs) {
                if (p.sys != q.sys) continue;
                const std::string o = p.sent, b = p.recorded;
                if (q.val.count("C" + o) && r->val.count("C" + b)) {
                    // Truncated to 0.02 m; the files hold 0.001 m.
                    const double d = q.val.at("C" + o) - r->val.at("C" + b);
                    EXPECT_LE(d, 0.0011) << q.sys << q.prn << " C" << b;
                    EXPECT_GT(d, -0.0211) << q.sys << q.prn << " C" << b;
                    ++codes;
                }
                if (q.val.count("L" + o) && r->val.count("L" + b)) {
                    // Within 2^23 cycles, in 1/256 cycle.
                    const double d = q.val.at("L" + o) - r->val.at("L" + b);
                    EXPECT_NEAR(d - std::round(d / 16777216.0) * 16777216.0, 0.0, 1.0 / 256 + 0.0011)
                        << q.sys << q.prn << " L" << b;
                    ++phases;
                }
            }
        }
    }
    std::printf("RTCM 2.3: %d type 1, %d type 3, %d type 18, %d type 19; convbin: %ld codes, %ld phases\n", count[1],
                count[3], count[18], count[19], codes, phases);
    EXPECT_GT(codes, 8000);
    EXPECT_GT(phases, 8000);

    // gpsdecode: one JSON object per message, nothing else.
    std::string json;
    ASSERT_EQ(zoltest::RunProgram({"/bin/sh", "-c", "exec \"$0\" -j < \"$1\"", gpsdecode, tmp_.File("rtcm2.rtcm3")},
                                  &json, 120000),
              0)
        << json.substr(0, 2000);
    std::map<int, int> gpsdCount;
    // Second of the hour of each recorded epoch (the recording lies within one hour).
    std::map<long, const RinexEpoch*> byHourSecond;
    for (const RinexEpoch& e : base_.epochs) byHourSecond[std::lround(e.mi * 60 + e.s)] = &e;
    long gpsdCodes = 0, gpsdPhases = 0, bad = 0;
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back(); // gpsd ends its lines with CR LF
        GpsdRtcm2 m;
        if (!ParseGpsdRtcm2(line, &m)) {
            if (++bad < 5) ADD_FAILURE() << "not an RTCM 2 object of gpsdecode: " << line.substr(0, 300);
            continue;
        }
        ++gpsdCount[m.type];
        EXPECT_EQ(m.station, 205) << line.substr(0, 200);
        if (m.type == 3) {
            EXPECT_NEAR(m.xyz[0], ref_.dX, 0.006);
            EXPECT_NEAR(m.xyz[1], ref_.dY, 0.006);
            EXPECT_NEAR(m.xyz[2], ref_.dZ, 0.006);
        }
        if (m.type != 18 && m.type != 19) continue;
        for (const auto& sat : m.sats) {
            const bool glo = sat.at("g") != 0;
            // GLONASS messages are tagged in UTC, 18 s behind GPS time.
            const double t = m.zcount + m.tom_us * 1e-6 + (glo ? 18.0 : 0.0);
            auto e = byHourSecond.find(std::lround(std::fmod(t, 3600.0)));
            ASSERT_NE(e, byHourSecond.end()) << "time tag " << t << ": " << line.substr(0, 200);
            const RinexSat* r = nullptr;
            for (const RinexSat& x : e->second->sats)
                if (x.sys == (glo ? 'R' : 'G') && x.prn == static_cast<int>(sat.at("ident"))) r = &x;
            ASSERT_NE(r, nullptr) << (glo ? 'R' : 'G') << sat.at("ident") << " at " << t;
            const std::string code = m.f == 0 ? "1C" : (glo ? "2C" : "2W");
            if (m.type == 19 && r->val.count("C" + code)) {
                const double d = sat.at("pseudorange") * 0.02 - r->val.at("C" + code);
                EXPECT_LE(d, 0.0011) << r->sys << r->prn << " C" << code << " at " << t;
                EXPECT_GT(d, -0.0211) << r->sys << r->prn << " C" << code << " at " << t;
                ++gpsdCodes;
            }
            if (m.type == 18 && r->val.count("L" + code)) {
                // The 32-bit field as gpsdecode prints it (unsigned), in 1/256
                // cycle, with the type-18 sign (convbin turns it round as well).
                const double phase = static_cast<int32_t>(static_cast<uint32_t>(sat.at("carrierphase"))) / 256.0;
                const double d = -phase - r->val.at("L" + code);
                EXPECT_NEAR(d - std::round(d / 16777216.0) * 16777216.0, 0.0, 1.0 / 256 + 0.0011)
                    << r->sys << r->prn << " L" << code << " at " << t;
                ++gpsdPhases;
            }
        }
    }
    std::printf("gpsdecode: %d type 1, %d type 3, %d type 18, %d type 19; %ld codes, %ld phases\n", gpsdCount[1],
                gpsdCount[3], gpsdCount[18], gpsdCount[19], gpsdCodes, gpsdPhases);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(gpsdCount, count) << "messages gpsdecode did not read";
    EXPECT_GT(gpsdCodes, 8000);
    EXPECT_GT(gpsdPhases, 8000);
}

// CMR from the port read back by our own decoder: one base epoch for each
// epoch sent (BDS, more than 16 satellites, comes in two messages), and the
// GPS, GLONASS and BDS codes and phases of every epoch are the recorded ones
// with the one clock term of the epoch taken out (code within 1/8 cycle, phase
// within 1/256 cycle plus what the clock term estimated from those codes
// leaves).
TEST_F(RtcmBaseReceiver, CmrStreamReadBackByOurDecoder)
{
    const std::string s = Run({"LOG COM2 CMRREF ONTIME 10", "LOG COM2 CMROBS ONTIME 1", "LOG COM2 CMRGLOOBS ONTIME 1",
                               "LOG COM2 CMRBD2OBS ONTIME 1"});
    ASSERT_GT(s.size(), 10000u);
    std::vector<char> buf(s.begin(), s.end());
    CSentence_CMR framer;
    framer.InitBuf(buf.data(), static_cast<int>(buf.size()));
    std::vector<StBaseObsEpoch_t> decoded;
    g_decoded = &decoded;
    auto dec = std::make_unique<RTCMDecoder>();
    dec->m_pfnBaseEpoch = OnDecoded;
    dec->SetLeapSeconds(18); // GLONASS epochs are in UTC; the recording's leap seconds
    // CMR carries no GLONASS frequency numbers: the decoder takes them from
    // its GLONASS ephemerides (here records holding the numbers of the
    // recording's header and a stand-in position).
    auto store = std::make_unique<CEphemeris>();
    for (const auto& kv : base_.gloFreq) {
        StGloEphem_t g;
        std::memset(&g, 0, sizeof g);
        g.usSatIndex = static_cast<uint16_t>(37 + kv.first);
        g.usFreqChan = static_cast<uint16_t>(kv.second + 7);
        g.usEphWeek = 2320;
        g.dPosX = 1.9e7; // a record with no position is not taken
        store->SetGloEphem(g);
        ASSERT_NE(store->GetGloEphem(37 + kv.first, EPHEM_KEY_CURRENT), nullptr) << "R" << kv.first;
    }
    dec->SetEphemeris(store.get());
    // The approximate ranges come from the recording, not from these records.
    dec->m_stApproxRange.pEphemeris = nullptr;
    size_t epoch = 0;
    int frames = 0, obsFrames = 0;
    // The epochs whose observations follow the first reference message: the
    // decoder hands on each of them once.
    bool refSeen = false;
    int refAxes = 0;
    std::set<size_t> sentEpochs;
    std::vector<char> rec(2048);
    while (framer.HasData() == ZOL_FRAMER_READY) {
        int n = static_cast<int>(rec.size());
        if (framer.GetDataFromBuf(rec.data(), &n, nullptr) <= 0) break;
        const StRtcmFrame_t* f = reinterpret_cast<const StRtcmFrame_t*>(rec.data());
        const int type = f->usPayloadLen >= 2 ? f->aucPayload[1] >> 5 : -1;
        ++frames;
        if (type == 1) {
            refSeen = true;
            // The reference position: ECEF X, Y, Z as 34-bit signed millimetres
            // at bits 48, 96 and 144 of the message.
            for (int axis = 0; axis < 3; ++axis) {
                const uint64_t raw = BitsRead(f->aucPayload, f->usPayloadLen, 48 + 48 * axis, 34);
                const int64_t mm = raw >= (1ULL << 33) ? static_cast<int64_t>(raw) - (1LL << 34) : static_cast<int64_t>(raw);
                const double want = axis == 0 ? ref_.dX : axis == 1 ? ref_.dY : ref_.dZ;
                EXPECT_NEAR(mm * 0.001, want, 0.0005) << "CMR type 1 axis " << axis;
                ++refAxes;
            }
        }
        // Each epoch's GPS observations open it (their epoch field holds the
        // milliseconds modulo 240 s); the recording gives the approximate
        // ranges that resolve the whole milliseconds.
        if (type == 0) {
            ++obsFrames;
            const uint64_t field = BitsRead(f->aucPayload, f->usPayloadLen, 16, 18);
            for (size_t k = epoch; k < base_.epochs.size(); ++k) {
                int w = 0;
                uint32_t m = 0;
                GpsTime(base_.epochs[k], &w, &m);
                if (m % 240000u == field) {
                    epoch = k;
                    break;
                }
            }
            if (refSeen) sentEpochs.insert(epoch);
        }
        const RinexEpoch& e = base_.epochs[epoch];
        int week = 0;
        uint32_t ms = 0;
        GpsTime(e, &week, &ms);
        dec->m_stRoverTime = GPSTime(week, ms * 0.001 + 0.3);
        StApproxRangeTable_t& t = dec->m_stApproxRange;
        t.iEnabled = 1;
        for (const RinexSat& q : e.sats) {
            const int index = q.sys == 'G'                 ? q.prn
                              : q.sys == 'R'                 ? 37 + q.prn
                              : q.sys == 'C' && q.prn <= 32 ? 160 + q.prn
                                                             : 0;
            const char* code = q.sys == 'C' ? "C2I" : "C1C";
            if (index == 0 || !q.val.count(code)) continue;
            t.astEntry[index] = {1, index, q.val.at(code)};
        }
        dec->DecodeFrame(f, n);
    }
    g_decoded = nullptr;
    EXPECT_GE(refAxes, 3 * 29) << "CMR reference messages";
    EXPECT_GE(obsFrames, static_cast<int>(base_.epochs.size()) - 1);
    // Observations count from the first reference message (every 10 s); the
    // receiver may take the first epoch before its time is fine.
    ASSERT_GE(decoded.size(), base_.epochs.size() - 11) << frames << " frames";
    EXPECT_EQ(decoded.size(), sentEpochs.size()) << "base epochs handed on for the epochs sent";
    std::set<long long> decodedTimes;
    for (const StBaseObsEpoch_t& d : decoded)
        EXPECT_TRUE(decodedTimes.insert(d.uiWeek * 604800000LL + std::llround(d.dSecOfWeek * 1000.0)).second)
            << "a second base epoch of the same time: " << d.dSecOfWeek;
    std::map<long long, const RinexEpoch*> byTime;
    for (const RinexEpoch& e : base_.epochs) {
        int w = 0;
        uint32_t m = 0;
        GpsTime(e, &w, &m);
        byTime[w * 604800000LL + m] = &e;
    }
    long codes = 0, phases = 0, gloCodes = 0, bdsCodes = 0, withoutGps = 0;
    for (const StBaseObsEpoch_t& d : decoded) {
        auto it = byTime.find(d.uiWeek * 604800000LL + std::llround(d.dSecOfWeek * 1000.0));
        ASSERT_NE(it, byTime.end()) << "an epoch the recording does not have: " << d.dSecOfWeek;
        struct Pair {
            const StRangeObs_t* o;
            const RinexSat* r;
            const char* band;
            double lam;
        };
        std::vector<Pair> pairs;
        for (uint32_t i = 0; i < d.uiObsCount; ++i) {
            const StRangeObs_t& o = d.astObs[i];
            const int q = o.usSatIndex;
            const bool l2 = ((o.uiTrackStatus >> 21) & 31u) != 0;
            const char sys = q <= 32 ? 'G' : (q >= 38 && q <= 61) ? 'R' : (q >= 161 && q <= 192) ? 'C' : 0;
            if (sys == 0) continue;
            const int prn = sys == 'G' ? q : sys == 'R' ? q - 37 : q - 160;
            for (const RinexSat& r : it->second->sats) {
                if (r.sys != sys || r.prn != prn) continue;
                const char* band = sys == 'G'   ? (l2 ? "2W" : "1C")
                                   : sys == 'C' ? (l2 ? "7I" : "2I")
                                                : (l2 ? "2C" : "1C");
                const int k = sys == 'R' ? base_.gloFreq.at(prn) : 0;
                const double f = sys == 'G'   ? (l2 ? 1227.60e6 : 1575.42e6)
                                 : sys == 'C' ? (l2 ? 1207.14e6 : 1561.098e6)
                                              : (l2 ? 1246.0e6 + 0.4375e6 * k : 1602.0e6 + 0.5625e6 * k);
                if (r.val.count(std::string("C") + band) && r.val.count(std::string("D") + band))
                    pairs.push_back({&o, &r, band, kC / f});
            }
        }
        // The clock term of the epoch from the GPS L1 codes.
        std::vector<double> ks;
        for (const Pair& p : pairs) {
            if (p.r->sys != 'G' || std::string(p.band) != "1C") continue;
            const double rate = -p.r->val.at("D1C") * p.lam;
            ks.push_back((p.r->val.at("C1C") - p.o->dPsr) / (1.0 - rate / kC));
        }
        if (ks.size() < 4) {
            ++withoutGps;
            continue;
        }
        std::nth_element(ks.begin(), ks.begin() + static_cast<long>(ks.size() / 2), ks.end());
        double K = ks[ks.size() / 2];
        // The codes are cut to 1/8 cycle; the L1 phases give the clock term
        // to the millimetre (what is left of it is the same for all).
        std::vector<double> rest;
        for (const Pair& p : pairs) {
            if (p.r->sys != 'G' || std::string(p.band) != "1C" || p.o->dAdr == 0.0 || !p.r->val.count("L1C")) continue;
            const double rate = -p.r->val.at("D1C") * p.lam;
            const double dl = p.o->dAdr - (p.r->val.at("L1C") + (-K + K / kC * rate) / p.lam);
            rest.push_back((dl - std::round(dl)) * p.lam);
        }
        ASSERT_GE(rest.size(), 4u) << d.dSecOfWeek;
        std::nth_element(rest.begin(), rest.begin() + static_cast<long>(rest.size() / 2), rest.end());
        K -= rest[rest.size() / 2];
        for (const Pair& p : pairs) {
            const std::string b = p.band;
            const double rate = -p.r->val.at("D" + b) * p.lam;
            const double shift = -K + K / kC * rate;
            // L1 code in 1/8 cycle; L2 as a difference to it in centimetres.
            const bool l1 = b == "1C" || b == "2I";
            EXPECT_NEAR(p.o->dPsr, p.r->val.at("C" + b) + shift, l1 ? p.lam / 8 + 0.002 : 0.012)
                << p.r->sys << p.r->prn << " C" << b << " at " << d.dSecOfWeek;
            ++codes;
            if (p.r->sys == 'R') ++gloCodes;
            if (p.r->sys == 'C') ++bdsCodes;
            if (p.o->dAdr != 0.0 && p.r->val.count("L" + b)) {
                const double dl = p.o->dAdr - (p.r->val.at("L" + b) + shift / p.lam);
                EXPECT_NEAR(dl - std::round(dl), 0.0, 1.0 / 256 + 0.004) << p.r->sys << p.r->prn << " L" << b;
                ++phases;
            }
        }
    }
    std::printf("CMR: %d frames, %zu epochs decoded, %ld codes (%ld GLONASS, %ld BDS), %ld phases\n", frames,
                decoded.size(), codes, gloCodes, bdsCodes, phases);
    EXPECT_LE(withoutGps, 2) << "epochs decoded without their GPS observations";
    EXPECT_GT(codes, 8000);
    EXPECT_GT(gloCodes, 2000);
    EXPECT_GT(bdsCodes, 5000);
    EXPECT_GT(phases, 8000);
}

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
TEST_F(RtcmBaseReceiver, Rtcm4011CarriesTheReplayedBdsEphemerides)
{
    const std::string s = Run({"LOG COM2 RTCM4011 ONTIME 10"});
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
TEST_F(RtcmBaseReceiver, Rtcm1020bCarriesTheReplayedGlonassEphemerides)
{
    const std::string s = Run({"LOG COM2 RTCM1020B ONTIME 10"});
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
TEST_F(RtcmBaseReceiver, Igmas33CarriesTheReplayedGpsIonosphere)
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
    const std::string s = Run({"LOG COM2 IGMAS33 ONTIME 10"});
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
TEST_F(RtcmBaseReceiver, Igmas34CarriesTheReplayedGalileoIonosphere)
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
    const std::string s = Run({"LOG COM2 IGMAS34 ONTIME 10"});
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

namespace {

// gpsdecode's reading of an RTCM 2.3 byte stream: its messages in order;
// false with a message when it fails or prints anything else.
bool Gpsdecode(const std::string& tool, const std::string& path, std::vector<GpsdRtcm2>* out, std::string* err)
{
    std::string json;
    if (zoltest::RunProgram({"/bin/sh", "-c", "exec \"$0\" -j < \"$1\"", tool, path}, &json, 120000) != 0) {
        *err = "gpsdecode failed: " + json.substr(0, 2000);
        return false;
    }
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        GpsdRtcm2 m;
        if (!ParseGpsdRtcm2(line, &m)) {
            *err = "not an RTCM 2 object of gpsdecode: " + line.substr(0, 300);
            return false;
        }
        out->push_back(m);
    }
    return true;
}

} // namespace

// RTCM 2.3 on two ports at once (ICOM1 and ICOM2, whose addresses once
// shared one output slot with COM1), ICOM1's observations held to
// the half second by an offset beside a station message without one: each
// port's bytes are one unbroken parity chain, gpsdecode reads every message
// of both, and the held messages carry the whole second they were made at.
// The replay device starts at the period the offset needs (100 ms).
TEST_F(RtcmBaseReceiver, Rtcm23OnTwoPortsWithAnOffsetReadWholeByGpsdecode)
{
    const std::string gpsdecode = testtools::FindTool("gpsdecode");
    ASSERT_FALSE(gpsdecode.empty()) << "gpsdecode (Debian package gpsd-clients) is not installed: run scripts/setup";
    extraPorts_ = {"ICOM1", "ICOM2"};
    replayExtra_ = {"--count", "60", "--period", "100"};
    Run({"DGPSTXID RTCMV3 205", "LOG ICOM1 RTCM1819 ONTIME 1 0.5", "LOG ICOM1 RTCM3 ONTIME 10",
         "LOG ICOM2 RTCM1819 ONTIME 1", "LOG ICOM2 RTCM3 ONTIME 10"});
    for (const std::string port : {"ICOM1", "ICOM2"}) {
        SCOPED_TRACE(port);
        const std::string s = rx_.Received(port);
        std::map<int, int> count;
        std::string err;
        ASSERT_TRUE(WalkRtcm2(s, &count, &err)) << err << " (" << s.size() << " bytes)";
        EXPECT_GE(count[3], 5);
        EXPECT_GE(count[18], 4 * 50);
        EXPECT_GE(count[19], 4 * 50);
        // One set of observations per second, not two.
        EXPECT_LE(count[19], 4 * 61);
        {
            std::ofstream f(tmp_.File(port + ".rtcm2"), std::ios::binary);
            f.write(s.data(), static_cast<std::streamsize>(s.size()));
        }
        std::vector<GpsdRtcm2> msgs;
        ASSERT_TRUE(Gpsdecode(gpsdecode, tmp_.File(port + ".rtcm2"), &msgs, &err)) << err;
        std::map<int, int> read;
        long offSecond = 0;
        for (const GpsdRtcm2& m : msgs) {
            ++read[m.type];
            EXPECT_EQ(m.station, 205);
            // Measurements of the whole second (GLONASS in UTC, a whole
            // number of seconds behind).
            if (m.type == 18 || m.type == 19) {
                const double t = m.zcount + m.tom_us * 1e-6;
                if (std::fabs(t - std::round(t)) > 0.0015) ++offSecond;
            }
        }
        EXPECT_EQ(read, count) << "messages gpsdecode did not read";
        EXPECT_EQ(offSecond, 0) << "observations not of a whole second";
        std::printf("%s: %d type 3, %d type 18, %d type 19; gpsdecode read %zu messages\n", port.c_str(), count[3],
                    count[18], count[19], msgs.size());
    }
}

// LOG COM2 RTCM1074 ONTIME 2 1: each output is made at an even second and
// sent at the odd second after it. The first replay ends on an even second
// (the recording's whole GPS seconds are even at even indices), so its last
// output is held for an offset that does not come; the second replay starts
// 90 s later on an odd second, an offset. The old output must not go out
// there as a new one: every MSM after the gap is of an epoch after it.
TEST_F(RtcmBaseReceiver, OutputHeldWhenTheEpochsStopIsNotSentAfterAGap)
{
    auto tows = [](const std::string& s, std::string* err) {
        std::vector<Frame> frames;
        std::vector<uint32_t> t;
        if (!CutFrames(s, &frames, err)) return t;
        for (const Frame& f : frames)
            if (f.number == 1074)
                t.push_back((static_cast<uint32_t>(f.body[3]) << 22) | (f.body[4] << 14) | (f.body[5] << 6) |
                            (f.body[6] >> 2));
        return t;
    };
    replayExtra_ = {"--count", "11"};
    std::string err;
    const std::vector<uint32_t> before = tows(Run({"LOG COM2 RTCM1074 ONTIME 2 1"}), &err);
    ASSERT_TRUE(err.empty()) << err;
    ASSERT_GE(before.size(), 4u) << "the first replay's outputs";
    ASSERT_EQ(before.front() % 2000, 0u) << "the recording's first epoch is not an even second";
    rx_.Clear("COM2");
    ASSERT_TRUE(rx_.StartReplay({"--rinex", dir_ + "base.obs", dir_ + "base.nav", "--pace", "max", "--start", "101",
                                 "--count", "10"}))
        << rx_.Error();
    const std::vector<uint32_t> after = tows(AfterReplay(), &err);
    ASSERT_TRUE(err.empty()) << err;
    // Made at 102, 104, 106 and 108 s, sent at the odd seconds after them.
    EXPECT_GE(after.size(), 4u);
    const uint32_t last = *std::max_element(before.begin(), before.end());
    for (uint32_t t : after) EXPECT_GE(t, last + 90000u) << "an output of " << t << " ms went out after the gap";
}

// LOG COM2 RTCM1005 ONTIME 2 0.5: one station frame every two seconds, sent
// at the half second after the even second. RTCM1074 every half second on
// the same port tells each frame's epoch (the station frame goes first in
// an epoch's output). The replay device starts at the period the offset
// needs (100 ms).
TEST_F(RtcmBaseReceiver, StationFrameEveryTwoSecondsAtTheHalfSecond)
{
    replayExtra_ = {"--count", "40", "--period", "100"};
    const std::string s = Run({"LOG COM2 RTCM1005 ONTIME 2 0.5", "LOG COM2 RTCM1074 ONTIME 0.5"});
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    std::vector<uint32_t> at;
    size_t msm = 0, station = 0;
    bool pending = false;
    for (const Frame& f : frames) {
        if (f.number == 1005) {
            ++station;
            pending = true;
        } else if (f.number == 1074) {
            ++msm;
            const uint32_t tow = (static_cast<uint32_t>(f.body[3]) << 22) | (f.body[4] << 14) | (f.body[5] << 6) |
                                 (f.body[6] >> 2);
            if (pending) at.push_back(tow);
            pending = false;
        }
    }
    EXPECT_GE(msm, 78u);
    ASSERT_GE(at.size(), 19u);
    // The first may be the extra one that FIX POSITION asks for.
    for (size_t i = 1; i < at.size(); ++i) {
        EXPECT_EQ(at[i] % 2000, 500u) << "station frame at " << at[i];
        EXPECT_EQ(at[i] - at[i - 1], i == 1 && at[0] % 2000 != 500 ? at[i] - at[0] : 2000u);
    }
    std::printf("%zu station frames beside %zu MSM frames\n", station, msm);

}

// BASESTATIONB of a base at a fixed position: every record's station
// coordinates are the FIX position (given as height above the geoid) in
// ECEF, within 0.01 m, and the records come whole (header length, CRC-32).
TEST_F(RtcmBaseReceiver, BaseStationRecordCarriesTheFixedPosition)
{
    replayExtra_ = {"--count", "20"};
    const std::string s = Run({"BASESTATIONB COM2 1"});
    size_t i = 0;
    int records = 0;
    double worst = 0;
    while (i + 28 <= s.size()) {
        ASSERT_EQ(s.compare(i, 3, "\xAA\x44\x12"), 0) << "no binary header at byte " << i;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data() + i);
        const size_t len = p[8] | (p[9] << 8);
        const uint16_t id = static_cast<uint16_t>(p[4] | (p[5] << 8));
        ASSERT_LE(i + 28 + len + 4, s.size()) << "record cut short";
        uint32_t crc = 0;
        std::memcpy(&crc, p + 28 + len, 4);
        EXPECT_EQ(crc, CalculateCRC32(s.data() + i, static_cast<int>(28 + len)));
        EXPECT_EQ(id, 6002);
        double xyz[3];
        std::memcpy(xyz, p + 28 + 20, sizeof xyz);
        ++records;
        i += 28 + len + 4;
        // The first epoch may come before the receiver has a position: zero.
        if (records == 1 && xyz[0] == 0.0 && xyz[1] == 0.0 && xyz[2] == 0.0) continue;
        const double d = std::sqrt((xyz[0] - ref_.dX) * (xyz[0] - ref_.dX) + (xyz[1] - ref_.dY) * (xyz[1] - ref_.dY) +
                                   (xyz[2] - ref_.dZ) * (xyz[2] - ref_.dZ));
        EXPECT_LT(d, 0.01) << "record " << records << ": " << xyz[0] << " " << xyz[1] << " " << xyz[2];
        worst = std::max(worst, d);
    }
    EXPECT_EQ(i, s.size());
    EXPECT_GE(records, 18);
    std::printf("BASESTATIONB: %d records, largest distance from the FIX position %.4f m\n", records, worst);
}

// RTCM 1033 carries the receiver's product texts: convbin writes them into
// the RINEX header's receiver line (serial, type, firmware version): the type
// is "VELMARO " with the board model, the firmware the application version,
// a dash and the baseband version, both as the VERSION log gives them.
TEST_F(RtcmBaseReceiver, Rtcm1033CarriesTheProductTexts)
{
    replayExtra_ = {"--count", "25"};
    const std::string s =
        Run({"LOG COM2 RTCM1033 ONTIME 10", "LOG COM2 RTCM1005 ONTIME 10", "LOG COM2 RTCM1077 ONTIME 1"});
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err;
    int n1033 = 0;
    for (const Frame& f : frames) n1033 += f.number == 1033;
    EXPECT_GE(n1033, 2);
    Rinex ours;
    ASSERT_TRUE(Convbin(s, "r1033", &ours, &err)) << err;
    std::ifstream f(tmp_.File("r1033.obs"));
    std::string line, rec;
    while (std::getline(f, line) && line.find("END OF HEADER") == std::string::npos)
        if (line.find("REC # / TYPE / VERS") != std::string::npos) rec = line;
    ASSERT_FALSE(rec.empty()) << "no receiver line in convbin's header";
    const std::string type = rec.substr(20, 20), version = rec.substr(40, 20);
    std::printf("convbin's receiver line: %s\n", rec.c_str());
    ASSERT_EQ(type.compare(0, 8, "VELMARO "), 0) << rec;
    EXPECT_NE(type[8], ' ') << "no board model: " << rec;
    const size_t dash = version.find('-');
    ASSERT_NE(dash, std::string::npos) << rec;
    EXPECT_GT(dash, 0u) << "no application version: " << rec;
    EXPECT_NE(version[dash + 1], ' ') << "no baseband version: " << rec;
}

// MSM4 to MSM7 of GPS, GLONASS, Galileo, QZSS and BDS from one running base,
// each type read back alone by convbin (which reads no QZSS MSM, nor MSM1-3
// of these signals) and held against the recording within
// its fields' resolution (code 2^-24 ms in MSM4-5, 2^-29 ms in MSM6-7; phase
// 2^-29 and 2^-31 ms; rates 0.0001 m/s in MSM5 and MSM7).
TEST_F(RtcmBaseReceiver, MsmFourToSevenReadBackByConvbin)
{
    std::vector<std::string> req{"LOG COM2 RTCM1005 ONTIME 10", "LOG COM2 RTCM1020 ONTIME 10"};
    for (int type = 4; type <= 7; ++type)
        for (int base : {1070, 1080, 1090, 1110, 1120})
            req.push_back("LOG COM2 RTCM" + std::to_string(base + type) + " ONTIME 1");
    const std::string s = Run(req);
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    std::map<int, int> count;
    for (const Frame& f : frames) ++count[f.number];
    for (int type = 4; type <= 7; ++type)
        for (int base : {1070, 1080, 1090, 1110, 1120}) EXPECT_GE(count[base + type], 299) << base + type;
    std::map<long long, double> clock;
    const struct {
        int type;
        Resolution res;
        bool doppler;
    } kTypes[] = {{7, {0.002, 0.003, 0.003}, true},
                  {6, {0.002, 0.003, 0}, false},
                  {5, {0.0105, 0.0045, 0.003}, true},
                  {4, {0.0105, 0.0045, 0}, false}};
    for (const auto& t : kTypes) {
        SCOPED_TRACE("MSM" + std::to_string(t.type));
        std::printf("MSM%d: ", t.type);
        Rinex ours;
        ASSERT_TRUE(Convbin(Stream(MsmAlone(frames, t.type)), "msm" + std::to_string(t.type), &ours, &err)) << err;
        CompareWithRecording(ours, t.res, t.doppler, &clock);
    }
    std::printf("frames:");
    for (const auto& c : count) std::printf(" %d x%d", c.first, c.second);
    std::printf("\n");
}

// The legacy observation messages 1004 (GPS L1/L2) and 1012 (GLONASS L1/L2)
// read back by convbin: codes within their 0.02 m (and 0.02 m more for L2),
// phases within 0.0005 m, once the clock term of the epoch (found from the
// MSM7 of the same epochs) is taken out.
TEST_F(RtcmBaseReceiver, LegacyObservationsReadBackByConvbin)
{
    const std::string s = Run({"LOG COM2 RTCM1005 ONTIME 10", "LOG COM2 RTCM1004 ONTIME 1", "LOG COM2 RTCM1012 ONTIME 1",
                               "LOG COM2 RTCM1077 ONTIME 1", "LOG COM2 RTCM1087 ONTIME 1", "LOG COM2 RTCM1097 ONTIME 1",
                               "LOG COM2 RTCM1127 ONTIME 1", "LOG COM2 RTCM1020 ONTIME 10"});
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    std::map<int, int> count;
    for (const Frame& f : frames) ++count[f.number];
    EXPECT_GE(count[1004], 299);
    EXPECT_GE(count[1012], 299);
    // The clock term of each epoch from the MSM7 of the same epochs (the
    // legacy codes are too coarse to find it).
    std::map<long long, double> clock;
    {
        Rinex msm7;
        ASSERT_TRUE(Convbin(Stream(MsmAlone(frames, 7)), "msm7", &msm7, &err)) << err;
        std::printf("MSM7: ");
        CompareWithRecording(msm7, {0.002, 0.003, 0.003}, true, &clock);
    }
    std::vector<Frame> legacy;
    for (const Frame& f : frames)
        if (f.number == 1005 || f.number == 1004 || f.number == 1012 || f.number == 1020) legacy.push_back(f);
    Rinex ours;
    ASSERT_TRUE(Convbin(Stream(legacy), "legacy", &ours, &err)) << err;
    // GPS L2 goes as 2D or 2X by the satellite's signal: left out here.
    systems_ = "GR";
    codes_ = "G1C R1C R2C";
    sentAs_ = {{"R2C", "2C"}};
    minCompared_ = 8000;
    std::printf("1004/1012: ");
    CompareWithRecording(ours, {0.0211, 0.0045, 0}, false, &clock);
}


namespace {

// Bits pos .. pos + len - 1 of a frame body, most significant first.
uint64_t BodyBits(const std::vector<uint8_t>& b, size_t pos, int len)
{
    uint64_t v = 0;
    for (int i = 0; i < len; ++i, ++pos)
        v = (v << 1) | ((pos / 8 < b.size() ? b[pos / 8] >> (7 - pos % 8) : 0) & 1u);
    return v;
}

// A legacy observation message and the fuller one of its pair: the header
// (time field, sync bit, satellite count), the fuller message's record fields
// and those of them the shorter one carries.
struct LegacyPair {
    int shorter, fuller;
    int headerBits, timeBits, syncBit;
    std::vector<int> fields; // widths of the fuller message's record
    std::vector<int> kept;   // indices of the fields the shorter one carries
};
const LegacyPair kLegacyPairs[] = {
    {1001, 1002, 64, 30, 54, {6, 1, 24, 20, 7, 8, 8}, {0, 1, 2, 3, 4}},
    {1003, 1004, 64, 30, 54, {6, 1, 24, 20, 7, 8, 8, 2, 14, 20, 7, 8}, {0, 1, 2, 3, 4, 7, 8, 9, 10}},
    {1009, 1010, 61, 27, 51, {6, 1, 5, 25, 20, 7, 7, 8}, {0, 1, 2, 3, 4, 5}},
    {1011, 1012, 61, 27, 51, {6, 1, 5, 25, 20, 7, 7, 8, 2, 14, 20, 7, 8}, {0, 1, 2, 3, 4, 5, 8, 9, 10, 11}},
};

// The fields of each satellite record, and the header bits other than the
// message number and the sync bit, of one message.
std::vector<std::vector<uint64_t>> LegacyRecords(const Frame& f, const LegacyPair& p, const std::vector<int>& widths,
                                                 uint64_t* header)
{
    *header = 0;
    for (int i = 12; i < p.headerBits; ++i)
        if (i != p.syncBit) *header = (*header << 1) | BodyBits(f.body, static_cast<size_t>(i), 1);
    const int n = static_cast<int>(BodyBits(f.body, static_cast<size_t>(p.syncBit + 1), 5));
    std::vector<std::vector<uint64_t>> recs;
    size_t pos = static_cast<size_t>(p.headerBits);
    for (int s = 0; s < n; ++s) {
        std::vector<uint64_t> r;
        for (int w : widths) {
            r.push_back(BodyBits(f.body, pos, w));
            pos += static_cast<size_t>(w);
        }
        recs.push_back(r);
    }
    return recs;
}

// A legacy message as gpsdecode prints it: its time field and per satellite
// the named numbers of L1 and L2.
struct GpsdLegacy {
    int type = 0;
    long long tow = -1;
    std::map<int, std::map<std::string, double>> sats; // ident -> "L1.prange" -> value
};

bool ParseGpsdLegacy(const std::string& line, GpsdLegacy* m)
{
    double v = 0;
    if (line.compare(0, 16, "{\"class\":\"RTCM3\"") != 0 || !JsonNumber(line, "type", &v)) return false;
    m->type = static_cast<int>(v);
    if (JsonNumber(line, "tow", &v)) m->tow = static_cast<long long>(v);
    for (size_t i = line.find("{\"ident\":"); i != std::string::npos;) {
        const size_t next = line.find("{\"ident\":", i + 1);
        const std::string sat = line.substr(i, next == std::string::npos ? std::string::npos : next - i);
        JsonNumber(sat, "ident", &v);
        std::map<std::string, double>& f = m->sats[static_cast<int>(v)];
        const size_t l2 = sat.find("\"L2");
        const std::string l1 = sat.substr(0, l2);
        for (const char* key : {"prange", "delta", "lockt", "amb", "CNR"})
            if (JsonNumber(l1, key, &v)) f[std::string("L1.") + key] = v;
        if (l2 != std::string::npos)
            for (const char* key : {"ind", "prange", "delta", "lockt", "CNR"})
                if (JsonNumber(sat, key, &v, l2)) f[std::string("L2.") + key] = v;
        i = next;
    }
    return true;
}

// Milliseconds of the GPS day of a RINEX epoch.
long long DayMs(const RinexEpoch& e)
{
    return (e.h * 3600LL + e.mi * 60LL) * 1000LL + std::llround(e.s * 1000.0);
}

} // namespace

// The legacy observation messages 1001-1004 and 1009-1012 and the station
// messages 1005-1007, 1013 and 1033 of one running base, read by both
// independent decoders: gpsdecode reads every frame of every type; convbin
// (which reads 1002, 1004, 1010 and 1012 only) gives the recording back
// within the fields' resolution once the clock term of each epoch (found from
// the MSM7 of the same epochs) is taken out; gpsdecode's numbers equal
// convbin's; and each shorter message (1001, 1003, 1009, 1011) carries
// bit for bit the fields of its fuller pair, which gpsdecode 3.22 cannot
// check for 1003 and 1011 (it reads their L2 range difference 24 bits wide).
TEST_F(RtcmBaseReceiver, LegacyAndStationMessagesReadBackByGpsdecodeAndConvbin)
{
    const std::string gpsdecode = testtools::FindTool("gpsdecode");
    ASSERT_FALSE(gpsdecode.empty()) << "gpsdecode (Debian package gpsd-clients) is not installed: run scripts/setup";
    std::vector<std::string> req{"LOG COM2 RTCM1005 ONTIME 10", "LOG COM2 RTCM1006 ONTIME 10",
                                 "LOG COM2 RTCM1007 ONTIME 10", "LOG COM2 RTCM1013 ONTIME 10",
                                 "LOG COM2 RTCM1033 ONTIME 10", "LOG COM2 RTCM1020 ONTIME 10"};
    for (int t : {1001, 1002, 1003, 1004, 1009, 1010, 1011, 1012, 1077})
        req.push_back("LOG COM2 RTCM" + std::to_string(t) + " ONTIME 1");
    const std::string s = Run(req);
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    std::map<int, int> count;
    for (const Frame& f : frames) ++count[f.number];
    for (int t : {1001, 1002, 1003, 1004, 1009, 1010, 1011, 1012}) EXPECT_GE(count[t], 299) << t;
    for (int t : {1005, 1006, 1007, 1013, 1033}) EXPECT_GE(count[t], 29) << t;

    // gpsdecode: one object per frame, of the frame's type.
    {
        std::ofstream f(tmp_.File("legacy.rtcm3"), std::ios::binary);
        f.write(s.data(), static_cast<std::streamsize>(s.size()));
    }
    std::string json;
    ASSERT_EQ(zoltest::RunProgram({"/bin/sh", "-c", "exec \"$0\" -j < \"$1\"", gpsdecode, tmp_.File("legacy.rtcm3")},
                                  &json, 120000),
              0)
        << json.substr(0, 500);
    std::map<int, int> read;
    std::map<int, std::map<long long, GpsdLegacy>> legacy; // type -> time field -> message
    std::istringstream lines(json);
    std::string line;
    while (std::getline(lines, line)) {
        GpsdLegacy m;
        if (!ParseGpsdLegacy(line, &m)) {
            ADD_FAILURE() << "not an RTCM 3 object of gpsdecode: " << line.substr(0, 300);
            continue;
        }
        ++read[m.type];
        double v[3];
        if (m.type == 1005 || m.type == 1006) {
            ASSERT_TRUE(JsonNumber(line, "x", &v[0]) && JsonNumber(line, "y", &v[1]) && JsonNumber(line, "z", &v[2]))
                << line;
            EXPECT_NEAR(v[0], ref_.dX, 1e-4) << line;
            EXPECT_NEAR(v[1], ref_.dY, 1e-4) << line;
            EXPECT_NEAR(v[2], ref_.dZ, 1e-4) << line;
        }
        if (m.type == 1006) {
            ASSERT_TRUE(JsonNumber(line, "h", &v[0])) << line;
            EXPECT_EQ(v[0], 0.0) << "antenna height: none was set";
        }
        if (m.type == 1033) {
            EXPECT_NE(line.find("\"receiver\":\"VELMARO "), std::string::npos) << line;
            EXPECT_NE(line.find("\"desc\":\"ADVNULLANTENNA\""), std::string::npos) << line;
        }
        if (m.type == 1007) {
            EXPECT_NE(line.find("\"desc\":\"ADVNULLANTENNA\""), std::string::npos) << line;
        }
        if (m.tow >= 0) legacy[m.type][m.tow] = m;
    }
    std::printf("frames (read by gpsdecode):");
    for (const auto& c : count) {
        std::printf(" %d x%d (%d)", c.first, c.second, read[c.first]);
        EXPECT_EQ(read[c.first], c.second) << "frames of " << c.first << " gpsdecode did not read";
    }
    std::printf("\n");

    // Each shorter message is its fuller pair less the ambiguity and CNR fields.
    for (const LegacyPair& p : kLegacyPairs) {
        std::map<uint64_t, const Frame*> fuller;
        for (const Frame& f : frames)
            if (f.number == p.fuller) fuller[BodyBits(f.body, 24, p.timeBits)] = &f;
        std::vector<int> keptWidths;
        for (int k : p.kept) keptWidths.push_back(p.fields[static_cast<size_t>(k)]);
        int pairs = 0, records = 0;
        for (const Frame& f : frames) {
            if (f.number != p.shorter) continue;
            auto it = fuller.find(BodyBits(f.body, 24, p.timeBits));
            ASSERT_NE(it, fuller.end()) << p.shorter << " without its " << p.fuller;
            uint64_t hs = 0, hf = 0;
            const auto rs = LegacyRecords(f, p, keptWidths, &hs);
            const auto rf = LegacyRecords(*it->second, p, p.fields, &hf);
            EXPECT_EQ(hs, hf) << p.shorter << " header";
            ASSERT_EQ(rs.size(), rf.size()) << p.shorter << " satellites";
            EXPECT_EQ(f.body.size(), (p.headerBits + rs.size() * std::accumulate(keptWidths.begin(), keptWidths.end(), 0u) + 7) / 8)
                << p.shorter << " length";
            for (size_t i = 0; i < rs.size(); ++i) {
                std::vector<uint64_t> want;
                for (int k : p.kept) want.push_back(rf[i][static_cast<size_t>(k)]);
                EXPECT_EQ(rs[i], want) << p.shorter << " record " << i;
                ++records;
            }
            ++pairs;
        }
        std::printf("%d in %d messages, %d records: the fields of %d\n", p.shorter, pairs, records, p.fuller);
        EXPECT_GE(pairs, 299);
    }

    // gpsdecode reads the shorter messages as the fuller ones.
    for (const LegacyPair& p : kLegacyPairs) {
        if (p.shorter == 1003 || p.shorter == 1011) continue; // see above
        long same = 0;
        for (const auto& m : legacy[p.shorter]) {
            auto f = legacy[p.fuller].find(m.first);
            ASSERT_NE(f, legacy[p.fuller].end()) << p.shorter << " at " << m.first;
            ASSERT_EQ(m.second.sats.size(), f->second.sats.size());
            for (const auto& sat : m.second.sats)
                for (const char* key : {"L1.prange", "L1.delta", "L1.lockt"}) {
                    ASSERT_TRUE(sat.second.count(key)) << p.shorter << " " << key;
                    EXPECT_EQ(sat.second.at(key), f->second.sats.at(sat.first).at(key)) << p.shorter << " " << key;
                    ++same;
                }
        }
        EXPECT_GT(same, 3000) << p.shorter;
    }

    // The clock term of each epoch from the MSM7 of the same epochs (the
    // legacy codes are too coarse to find it).
    std::map<long long, double> clock;
    {
        Rinex msm7;
        ASSERT_TRUE(Convbin(Stream(MsmAlone(frames, 7)), "msm7", &msm7, &err)) << err;
        systems_ = "G";
        minCompared_ = 10000;
        std::printf("MSM7: ");
        CompareWithRecording(msm7, {0.002, 0.003, 0.003}, true, &clock);
    }
    // convbin, each fuller message alone (with the sync bit cleared so that
    // the epoch closes), against the recording and against gpsdecode.
    const struct {
        int type;
        const char* codes;
        Resolution res;
    } kFuller[] = {
        {1002, "G1C", {0.0211, 0.0045, 0}},
        {1004, "G1C", {0.0211, 0.0045, 0}},
        {1004, "G2W G2L", {0.0411, 0.0045, 0}},
        {1010, "R1C", {0.0211, 0.0045, 0}},
        {1012, "R1C", {0.0211, 0.0045, 0}},
        {1012, "R2C", {0.0411, 0.0045, 0}},
    };
    for (const auto& t : kFuller) {
        SCOPED_TRACE(std::to_string(t.type) + " " + t.codes);
        std::vector<Frame> alone;
        for (Frame f : frames) {
            if (f.number != 1005 && f.number != 1020 && f.number != t.type) continue;
            if (f.number == t.type) {
                const int sync = t.type < 1009 ? 54 : 51;
                f.body[sync / 8] = static_cast<uint8_t>(f.body[sync / 8] & ~(0x80u >> (sync % 8)));
            }
            alone.push_back(f);
        }
        Rinex ours;
        ASSERT_TRUE(Convbin(Stream(alone), "legacy" + std::to_string(t.type), &ours, &err)) << err;
        systems_ = t.codes[0] == 'G' ? "G" : "R";
        codes_ = t.codes;
        sentAs_ = {{"R2C", "2C"}, {"G2W", "2D"}, {"G2L", "2X"}};
        oneOf_ = {"G2W", "G2L"};
        minCompared_ = t.codes[0] == 'G' ? 2500 : 2000;
        std::printf("%d %s: ", t.type, t.codes);
        CompareWithRecording(ours, t.res, false, &clock);
        // gpsdecode's numbers are convbin's (RINEX gives 0.001 m and cycles).
        long agree = 0;
        for (const RinexEpoch& e : ours.epochs) {
            // GPS: time of week; GLONASS: time of the Moscow day (UTC + 3 h).
            int week = 0;
            uint32_t ms = 0;
            GpsTime(e, &week, &ms);
            const long long tow =
                t.type < 1009 ? static_cast<long long>(ms) : (DayMs(e) + 3 * 3600000LL - 18000LL) % 86400000LL;
            auto m = legacy[t.type].find(tow);
            ASSERT_NE(m, legacy[t.type].end()) << "gpsdecode has no " << t.type << " at " << tow;
            for (const RinexSat& q : e.sats) {
                auto g = m->second.sats.find(q.prn);
                ASSERT_NE(g, m->second.sats.end()) << q.sys << q.prn;
                const std::map<std::string, double>& f = g->second;
                const bool glo = q.sys == 'R';
                const int k = glo ? base_.gloFreq.at(q.prn) : 0;
                const double lm = glo ? 599584.916 : 299792.458;
                const double l1 = f.at("L1.prange") + f.at("L1.amb") * lm;
                const double lam1 = kC / (glo ? 1602.0e6 + 0.5625e6 * k : 1575.42e6);
                EXPECT_NEAR(q.val.at("C1C"), l1, 0.0015) << q.sys << q.prn;
                const double dl1 = q.val.at("L1C") - (l1 + f.at("L1.delta")) / lam1;
                EXPECT_NEAR(dl1 - std::round(dl1), 0.0, 0.002) << q.sys << q.prn;
                ++agree;
                if (f.count("L2.prange") == 0) continue;
                // gpsdecode 3.22 prints the 14-bit L2 - L1 range difference unsigned.
                double d = f.at("L2.prange");
                if (d >= 8192 * 0.02) d -= 16384 * 0.02;
                const double lam2 = kC / (glo ? 1246.0e6 + 0.4375e6 * k : 1227.60e6);
                const std::string o = glo ? "2C" : q.val.count("C2D") ? "2D" : "2X";
                ASSERT_TRUE(q.val.count("C" + o)) << q.sys << q.prn << " " << o;
                EXPECT_NEAR(q.val.at("C" + o), l1 + d, 0.0015) << q.sys << q.prn;
                const double dl2 = q.val.at("L" + o) - (l1 + f.at("L2.delta")) / lam2;
                EXPECT_NEAR(dl2 - std::round(dl2), 0.0, 0.002) << q.sys << q.prn;
                ++agree;
            }
        }
        std::printf("  gpsdecode agrees with convbin on %ld signals\n", agree);
        EXPECT_GT(agree, 2000);
    }
}

// QZSS MSM4 to MSM7 read back by convbin (which reads no QZSS MSM) under the
// GPS message numbers of the same layout: the QZSS cells must give the
// recording's QZSS signals within the fields' resolution, with the clock term
// of each epoch found from the GPS MSM7 of the same epochs.
TEST_F(RtcmBaseReceiver, QzssMsmReadBackByConvbinUnderGpsNumbers)
{
    std::vector<std::string> req{"LOG COM2 RTCM1005 ONTIME 10", "LOG COM2 RTCM1077 ONTIME 1"};
    for (int type = 4; type <= 7; ++type) req.push_back("LOG COM2 RTCM" + std::to_string(1110 + type) + " ONTIME 1");
    const std::string s = Run(req);
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    std::map<long long, double> clock;
    {
        Rinex gps;
        ASSERT_TRUE(Convbin(Stream(MsmAlone(frames, 7)), "gps7", &gps, &err)) << err;
        systems_ = "G";
        minCompared_ = 10000;
        std::printf("GPS MSM7: ");
        CompareWithRecording(gps, {0.002, 0.003, 0.003}, true, &clock);
    }
    const struct {
        int type;
        Resolution res;
        bool doppler;
    } kTypes[] = {{7, {0.002, 0.003, 0.003}, true},
                  {6, {0.002, 0.003, 0}, false},
                  {5, {0.0105, 0.0045, 0.003}, true},
                  {4, {0.0105, 0.0045, 0}, false}};
    systems_ = "J";
    minCompared_ = 900; // J03, three signals, 301 epochs (J07, PRN 199, lies outside the receiver's numbering)
    for (const auto& t : kTypes) {
        SCOPED_TRACE("QZSS MSM" + std::to_string(t.type));
        Rinex ours;
        ASSERT_TRUE(Convbin(Stream(QzssAsGps(frames, t.type)), "qzss" + std::to_string(t.type), &ours, &err)) << err;
        GpsAsQzss(&ours);
        std::printf("QZSS MSM%d: ", t.type);
        CompareWithRecording(ours, t.res, t.doppler, &clock);
    }
}

// A second recording with Doppler, a GEONET reference station (GPS, Galileo,
// QZSS; 360 epochs at 1 Hz), replayed as the base at its published position:
// MSM7 of GPS and Galileo read back by convbin, and of QZSS under the GPS
// message number, against the recording.
TEST_F(RtcmBaseReceiver, SecondRecordingMsm7ReadBackByConvbin)
{
    const std::string k = DataDir() + "../kinematic_5km_2021/";
    UseRecording(k + "3034265G.21O", k + "SEPT2650.21P", -3959400.631, 3385704.533, 3667523.111);
    const std::string s = Run({"LOG COM2 RTCM1005 ONTIME 10", "LOG COM2 RTCM1077 ONTIME 1", "LOG COM2 RTCM1097 ONTIME 1",
                               "LOG COM2 RTCM1117 ONTIME 1"});
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    std::map<long long, double> clock;
    {
        Rinex ge;
        ASSERT_TRUE(Convbin(Stream(MsmAlone(frames, 7)), "ge7", &ge, &err)) << err;
        systems_ = "GE";
        minCompared_ = 10000;
        std::printf("GPS + Galileo MSM7: ");
        CompareWithRecording(ge, {0.002, 0.0045, 0.003}, true, &clock);
    }
    Rinex qzss;
    ASSERT_TRUE(Convbin(Stream(QzssAsGps(frames, 7)), "j7", &qzss, &err)) << err;
    GpsAsQzss(&qzss);
    systems_ = "J";
    minCompared_ = 2000;
    std::printf("QZSS MSM7: ");
    CompareWithRecording(qzss, {0.002, 0.0045, 0.003}, true, &clock);
}



// A base whose receiver clock runs 0.45 ms behind (the static base recording
// with its clock moved, data/README.md): each observation of epoch T was
// measured 0.45 ms after T. The stream takes the clock term out of code and
// phase and moves them to the epoch time with the range rate, so a peer's
// rover fixes on it, with every system's MSM7 and with MSM4 alike, as on the
// recording itself. Left at the time of measurement, code and phase would be
// off by up to rate x 0.45 ms (a third of a metre) satellite by satellite.
TEST_F(RtcmBaseReceiver, ClockShiftedBaseFixesThePeerAsTheRecordingDoes)
{
    obs_ = dir_ + "base_clock-0.45ms.obs";
    ASSERT_TRUE(std::ifstream(obs_).good()) << "recording missing: " << obs_ << " (ZOL_DATA_DIR)";
    base_ = Rinex();
    ASSERT_TRUE(ReadRinex(obs_, &base_)) << "cannot read " << obs_;
    const std::string s =
        Run({"LOG COM2 RTCM1005 ONTIME 10", "LOG COM2 RTCM1020 ONTIME 10", "LOG COM2 RTCM1077 ONTIME 1",
             "LOG COM2 RTCM1087 ONTIME 1", "LOG COM2 RTCM1097 ONTIME 1", "LOG COM2 RTCM1127 ONTIME 1",
             "LOG COM2 RTCM1074 ONTIME 1", "LOG COM2 RTCM1084 ONTIME 1", "LOG COM2 RTCM1094 ONTIME 1",
             "LOG COM2 RTCM1124 ONTIME 1"});
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    // GPS, GLONASS and Galileo, L1 + L2, continuous ambiguity resolution with
    // GLONASS, the base at its surveyed position. BDS stays out: the recording
    // leaves one B2I phase of C02 blank for an epoch without flagging a loss
    // of lock, the replay device takes the gap for one, and the stream then
    // carries a new lock, on which the peer's continuous fix of a
    // geostationary satellite waits (7 epochs at the end of the file).
    char conf[1024];
    std::snprintf(conf, sizeof conf,
                  "pos1-posmode=kinematic\npos1-frequency=l1+2\npos1-soltype=forward\npos1-elmask=15\n"
                  "pos1-ionoopt=brdc\npos1-tropopt=saas\npos1-navsys=13\npos2-armode=continuous\n"
                  "pos2-gloarmode=on\npos2-arthres=3\nout-solformat=xyz\n"
                  "ant2-postype=xyz\nant2-pos1=%.4f\nant2-pos2=%.4f\nant2-pos3=%.4f\n",
                  ref_.dX, ref_.dY, ref_.dZ);
    std::ofstream(tmp_.File("all.conf")) << conf;
    double rlat = 0, rlon = 0, rh = 0;
    {
        std::ifstream p(dir_ + "rover_position.txt");
        ASSERT_TRUE(p >> rlat >> rlon >> rh) << "rover_position.txt missing under " << dir_;
    }
    StGeodeticPos_t rg{rlat * kPi / 180.0, rlon * kPi / 180.0, rh};
    const CCoord truth(rg);
    const double want[3] = {truth.dX, truth.dY, truth.dZ};
    // Fixed epochs within 2 cm of the surveyed rover with `baseObs` as base.
    auto fixes = [&](const std::string& baseObs, const std::string& name) {
        std::string log;
        EXPECT_EQ(zoltest::RunProgram({rnx2rtkp_, "-k", tmp_.File("all.conf"), "-o", tmp_.File(name + ".pos"),
                                       dir_ + "rover.obs", baseObs, dir_ + "base.nav"},
                                      &log, 240000),
                  0)
            << log;
        long epochs = 0, good = 0;
        CountFixedNear(tmp_.File(name + ".pos"), want, 0.02, &epochs, &good);
        std::string notFixed;
        for (const zoltest::SolutionRow& r : zoltest::ReadSolutionRows(tmp_.File(name + ".pos")))
            if (r.v.size() >= 4 && r.v[3] != 1 && notFixed.size() < 300) notFixed += " " + std::to_string(std::lround(r.sow));
        std::printf("rnx2rtkp with %s as base: %ld of %ld epochs fixed within 2 cm; not fixed (s of week):%s\n",
                    name.c_str(), good, epochs, notFixed.c_str());
        return good;
    };
    const long recorded = fixes(obs_, "the recording");
    ASSERT_GT(recorded, 250) << "the peer does not fix on the recording itself";
    for (int type : {7, 4}) {
        SCOPED_TRACE(type == 7 ? "MSM7" : "MSM4");
        Rinex ours;
        const std::string name = type == 7 ? "msm7" : "msm4";
        ASSERT_TRUE(Convbin(Stream(MsmAlone(frames, type)), name, &ours, &err)) << err;
        EXPECT_GE(ours.epochs.size(), base_.epochs.size() - 2) << "epochs the stream lost";
        EXPECT_GE(fixes(tmp_.File(name + ".obs"), "our " + name), recorded);
    }
}


namespace {

// The data words gpsdecode prints for a message it does not take apart: each
// a word with its 24 data bits above the 6 parity bits (gpsd keeps two more
// bits above them).
std::vector<uint32_t> GpsdDataWords(const std::string& line)
{
    std::vector<uint32_t> w;
    const size_t d = line.find("\"data\":[");
    if (d == std::string::npos) return w;
    for (size_t i = line.find("\"0x", d); i != std::string::npos && i < line.find(']', d); i = line.find("\"0x", i + 1))
        w.push_back((static_cast<uint32_t>(std::strtoul(line.c_str() + i + 1, nullptr, 16)) >> 6) & 0xFFFFFFu);
    return w;
}

} // namespace

// The further RTCM 2.3 correction types of a running base read by gpsdecode:
// every message of types 1, 3, 9, 31, 32, 34, 41 and 42 (parity walked by the
// test and by gpsdecode); type 9 carries type 1's corrections of the same
// time, three satellites a message in turn; type 32 (which gpsdecode prints as data
// words) the station as type 3 does. gpsdecode prints the data words of
// 34, 41 and 42 without taking them apart: the test reads them by their
// layout against types 31, 1 and 41.
TEST_F(RtcmBaseReceiver, Rtcm23CorrectionTypesReadByGpsdecode)
{
    const std::string gpsdecode = testtools::FindTool("gpsdecode");
    ASSERT_FALSE(gpsdecode.empty()) << "gpsdecode (Debian package gpsd-clients) is not installed: run scripts/setup";
    const std::string s =
        Run({"DGPSTXID RTCMV3 205", "LOG COM2 RTCM1 ONTIME 1", "LOG COM2 RTCM3 ONTIME 10", "LOG COM2 RTCM9 ONTIME 1",
             "LOG COM2 RTCM31 ONTIME 1", "LOG COM2 RTCM32 ONTIME 10", "LOG COM2 RTCM34 ONTIME 1",
             "LOG COM2 RTCM41 ONTIME 1", "LOG COM2 RTCM42 ONTIME 1"});
    std::map<int, int> count;
    std::string err;
    std::vector<Rtcm2Message> walked;
    ASSERT_TRUE(WalkRtcm2(s, &count, &err, &walked)) << err;
    // 41 comes as one message per system (GPS, GLONASS, BDS).
    const std::map<int, int> kAtLeast = {{1, 299}, {3, 29}, {9, 299}, {31, 299}, {32, 29}, {34, 299}, {41, 3 * 299}, {42, 299}};
    for (const auto& k : kAtLeast) EXPECT_GE(count[k.first], k.second) << "type " << k.first;
    EXPECT_EQ(count.size(), kAtLeast.size());
    {
        std::ofstream f(tmp_.File("types.rtcm2"), std::ios::binary);
        f.write(s.data(), static_cast<std::streamsize>(s.size()));
    }
    std::string json;
    ASSERT_EQ(zoltest::RunProgram({"/bin/sh", "-c", "exec \"$0\" -j < \"$1\"", gpsdecode, tmp_.File("types.rtcm2")},
                                  &json, 120000),
              0)
        << json.substr(0, 2000);
    std::map<int, int> read;
    std::map<double, std::map<int, std::map<std::string, double>>> type1; // z-count -> satellite -> fields
    std::vector<GpsdRtcm2> type9;
    long stations = 0, bad = 0;
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        GpsdRtcm2 m;
        if (!ParseGpsdRtcm2(line, &m)) {
            if (++bad < 5) ADD_FAILURE() << "not an RTCM 2 object of gpsdecode: " << line.substr(0, 300);
            continue;
        }
        ++read[m.type];
        EXPECT_EQ(m.station, 205) << line.substr(0, 200);
        if (m.type == 1)
            for (const auto& sat : m.sats) type1[m.zcount][static_cast<int>(sat.at("ident"))] = sat;
        if (m.type == 9) type9.push_back(m);
        if (m.type == 32) {
            const std::vector<uint32_t> w = GpsdDataWords(line);
            ASSERT_GE(w.size(), 4u) << line;
            const uint64_t hi = (static_cast<uint64_t>(w[0]) << 24) | w[1], lo = (static_cast<uint64_t>(w[2]) << 24) | w[3];
            m.xyz[0] = static_cast<int32_t>(static_cast<uint32_t>(hi >> 16)) * 0.01;
            m.xyz[1] = static_cast<int32_t>(static_cast<uint32_t>(((hi & 0xFFFF) << 16) | (lo >> 32))) * 0.01;
            m.xyz[2] = static_cast<int32_t>(static_cast<uint32_t>(lo)) * 0.01;
        }
        if (m.type == 3 || m.type == 32) {
            EXPECT_NEAR(m.xyz[0], ref_.dX, 0.006) << "type " << m.type;
            EXPECT_NEAR(m.xyz[1], ref_.dY, 0.006) << "type " << m.type;
            EXPECT_NEAR(m.xyz[2], ref_.dZ, 0.006) << "type " << m.type;
            ++stations;
        }
    }
    long same = 0;
    for (const GpsdRtcm2& m : type9) {
        EXPECT_LE(m.sats.size(), 3u);
        auto t1 = type1.find(m.zcount);
        ASSERT_NE(t1, type1.end()) << "type 9 at z-count " << m.zcount << " without its type 1";
        for (const auto& sat : m.sats) {
            auto one = t1->second.find(static_cast<int>(sat.at("ident")));
            ASSERT_NE(one, t1->second.end()) << "type 9 satellite " << sat.at("ident") << " not in type 1";
            for (const char* key : {"udre", "iod", "prc", "rrc"}) EXPECT_EQ(sat.at(key), one->second.at(key)) << key;
            ++same;
        }
    }
    // Type 34 (which gpsdecode 3.22 does not take apart) by the layout of type
    // 31, records of 40 bits (scale, UDRE, satellite, PRC, RRC, change flag,
    // tb), against the type 31 of the same z-count: the same records, three
    // in turn.
    std::map<uint32_t, std::map<uint64_t, uint64_t>> type31; // z-count field -> satellite -> record
    long same34 = 0;
    for (int pass = 31; pass <= 34; pass += 3)
        for (const Rtcm2Message& m : walked) {
            if (m.type != pass) continue;
            const uint32_t z = m.header[1] >> 11;
            std::vector<uint8_t> body;
            for (uint32_t w : m.words)
                for (int b = 2; b >= 0; --b) body.push_back(static_cast<uint8_t>(w >> (8 * b)));
            const size_t records = m.words.size() * 24 / 40;
            for (size_t k = 0; k < records; ++k) {
                const uint64_t rec = BodyBits(body, 40 * k, 40);
                const uint64_t sat = (rec >> 32) & 0x1F;
                if (pass == 31) {
                    type31[z][sat] = rec;
                    continue;
                }
                auto t = type31.find(z);
                ASSERT_NE(t, type31.end()) << "type 34 at z-count " << z << " without its type 31";
                auto r = t->second.find(sat);
                ASSERT_NE(r, t->second.end()) << "type 34 satellite " << sat << " not in type 31";
                EXPECT_EQ(rec, r->second) << "type 34 record of satellite " << sat;
                ++same34;
            }
        }
    EXPECT_GE(same34, 3 * 299);
    // Types 41 and 42 by their layout (13 bits of system code, spare fields and
    // record form after the header; records of satellite 6, accuracy 4, IOD 8,
    // PRC 14 bits): the GPS set carries type 1's PRC and IOD, the GLONASS set
    // type 31's PRC and tb, of the same z-count; 42 carries BDS records of the
    // BDS set of 41, three in turn.
    std::map<uint32_t, std::map<uint64_t, uint64_t>> type1raw;
    std::map<uint32_t, std::map<uint64_t, uint64_t>> bds41;
    auto bodyOf = [](const Rtcm2Message& m) {
        std::vector<uint8_t> body;
        for (uint32_t w : m.words)
            for (int b = 2; b >= 0; --b) body.push_back(static_cast<uint8_t>(w >> (8 * b)));
        return body;
    };
    for (const Rtcm2Message& m : walked) {
        if (m.type != 1) continue;
        const std::vector<uint8_t> body = bodyOf(m);
        for (size_t k = 0; k < m.words.size() * 24 / 40; ++k) {
            const uint64_t rec = BodyBits(body, 40 * k, 40);
            type1raw[m.header[1] >> 11][(rec >> 32) & 0x1F] = rec;
        }
    }
    std::map<int, long> same41;
    long beyond41 = 0;
    std::set<int> gpsCodes;
    for (int pass = 41; pass <= 42; ++pass)
        for (const Rtcm2Message& m : walked) {
            if (m.type != pass) continue;
            const std::vector<uint8_t> body = bodyOf(m);
            const uint32_t z = m.header[1] >> 11;
            const int code = static_cast<int>(BodyBits(body, 0, 4));
            ASSERT_EQ(BodyBits(body, 12, 1), 0u) << "record form";
            const size_t records = (m.words.size() * 24 - 13) / 32;
            for (size_t k = 0; k < records; ++k) {
                const uint64_t rec = BodyBits(body, 13 + 32 * k, 32);
                const uint64_t sat = rec >> 26, iod = (rec >> 14) & 0xFF;
                int64_t prc = static_cast<int64_t>(rec & 0x3FFF);
                if (prc >= 8192) prc -= 16384;
                if (pass == 41 && code == 6) bds41[z][sat] = rec;
                if (pass == 42) {
                    ASSERT_EQ(code, 6) << "type 42 of another system than BDS";
                    auto t = bds41.find(z);
                    ASSERT_NE(t, bds41.end()) << "type 42 at z-count " << z << " without its type 41";
                    auto r = t->second.find(sat);
                    if (r == t->second.end()) {
                        // One type 41 carries at most 22 records (31 words).
                        EXPECT_EQ(t->second.size(), 22u) << "type 42 satellite " << sat << " not in type 41";
                        ++beyond41;
                        continue;
                    }
                    EXPECT_EQ(rec, r->second) << "type 42 record of C" << sat;
                    ++same41[42];
                    continue;
                }
                if (code == 6) continue;
                const bool gps = code != 2;
                if (gps) gpsCodes.insert(code);
                auto& byZ = gps ? type1raw : type31;
                auto t = byZ.find(z);
                ASSERT_NE(t, byZ.end()) << "type 41 (system " << code << ") at z-count " << z << " without its type "
                                        << (gps ? 1 : 31);
                auto r = t->second.find(gps ? sat % 32 : sat);
                ASSERT_NE(r, t->second.end()) << "type 41 satellite " << sat << " of system " << code;
                // 1/31 record: scale 1, UDRE 2, satellite 5, PRC 16, RRC 8, then IOD 8 (type 1) or change 1 + tb 7.
                const uint64_t o = r->second;
                int64_t prc16 = static_cast<int64_t>((o >> 16) & 0xFFFF);
                if (prc16 >= 32768) prc16 -= 65536;
                if ((o >> 39) == 0 && prc16 > -8192 && prc16 < 8192) {
                    EXPECT_EQ(prc, prc16) << "type 41 PRC of satellite " << sat << " system " << code;
                }
                EXPECT_EQ(iod, gps ? (o & 0xFF) : (o & 0x7F)) << "type 41 IOD of satellite " << sat;
                ++same41[gps ? 0 : 2];
            }
        }
    EXPECT_GE(same41[0], 299 * 8);
    EXPECT_GE(same41[2], 299 * 5);
    EXPECT_EQ(gpsCodes.size(), 1u) << "one system code for the GPS set";
    EXPECT_GE(same41[42] + beyond41, 3 * 299);
    EXPECT_GT(same41[42], 2 * 299);
    std::printf("type 41: %ld GPS records equal type 1's, %ld GLONASS type 31's; type 42: %ld BDS records of type 41, "
                "%ld of satellites past its 22\n",
                same41[0], same41[2], same41[42], beyond41);
    std::printf("RTCM 2.3 walked / read by gpsdecode:");
    for (const auto& c : count) std::printf(" type %d %d/%d", c.first, c.second, read[c.first]);
    std::printf("; %ld type 9 corrections equal type 1's, %ld type 34 equal type 31's, %ld station positions\n", same,
                same34, stations);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(read, count) << "messages gpsdecode did not read";
    // Three satellites a message, the next three each time: over the run
    // type 9 goes round every satellite type 1 has.
    EXPECT_GE(same, 3 * 299);
    std::set<int> in1, in9;
    for (const auto& t : type1)
        for (const auto& sat : t.second) in1.insert(sat.first);
    for (const GpsdRtcm2& m : type9)
        for (const auto& sat : m.sats) in9.insert(static_cast<int>(sat.at("ident")));
    EXPECT_EQ(in9, in1);
}

namespace {

// An MSM frame taken apart: the header bits other than the message number and
// the multiple-message bit, the satellite and signal data as named fields.
struct MsmParts {
    std::string header;
    int sats = 0, cells = 0;
    std::map<std::string, std::vector<uint64_t>> field;
};

MsmParts SplitMsm(const Frame& f)
{
    static const std::map<int, std::vector<std::pair<const char*, int>>> kSat = {
        {1, {{"mod", 10}}}, {2, {{"mod", 10}}}, {3, {{"mod", 10}}}, {4, {{"ms", 8}, {"mod", 10}}}};
    static const std::map<int, std::vector<std::pair<const char*, int>>> kSig = {
        {1, {{"pr", 15}}},
        {2, {{"phase", 22}, {"lock", 4}, {"half", 1}}},
        {3, {{"pr", 15}, {"phase", 22}, {"lock", 4}, {"half", 1}}},
        {4, {{"pr", 15}, {"phase", 22}, {"lock", 4}, {"half", 1}, {"cnr", 6}}}};
    MsmParts m;
    const int type = f.number % 10;
    for (size_t i = 12; i < 169; ++i)
        if (i != 54) m.header += static_cast<char>('0' + BodyBits(f.body, i, 1));
    for (size_t i = 73; i < 137; ++i) m.sats += static_cast<int>(BodyBits(f.body, i, 1));
    int sigs = 0;
    for (size_t i = 137; i < 169; ++i) sigs += static_cast<int>(BodyBits(f.body, i, 1));
    size_t pos = 169;
    for (int i = 0; i < m.sats * sigs; ++i, ++pos) {
        m.header += static_cast<char>('0' + BodyBits(f.body, pos, 1));
        m.cells += static_cast<int>(BodyBits(f.body, pos, 1));
    }
    for (const auto& fw : kSat.at(type))
        for (int s = 0; s < m.sats; ++s, pos += static_cast<size_t>(fw.second))
            m.field[fw.first].push_back(BodyBits(f.body, pos, fw.second));
    for (const auto& fw : kSig.at(type))
        for (int c = 0; c < m.cells; ++c, pos += static_cast<size_t>(fw.second))
            m.field[fw.first].push_back(BodyBits(f.body, pos, fw.second));
    m.field["bits"].push_back(pos);
    return m;
}

} // namespace

// MSM1, MSM2 and MSM3 of every system carry, bit for bit, the fields MSM4 of
// the same epoch carries (no decoder in Debian reads them: convbin 2.4.3 b34
// gives no observations from MSM1-3, gpsdecode prints MSM as bytes; MSM4 is
// held against the recording by MsmFourToSevenReadBackByConvbin): the same
// header, masks, rough ranges modulo 1 ms, and fine ranges (MSM1, MSM3) and
// fine phases, lock times and half-cycle marks (MSM2, MSM3); each frame is
// read whole by gpsdecode.
TEST_F(RtcmBaseReceiver, MsmOneToThreeCarryTheFieldsOfMsmFour)
{
    const std::string gpsdecode = testtools::FindTool("gpsdecode");
    ASSERT_FALSE(gpsdecode.empty()) << "gpsdecode (Debian package gpsd-clients) is not installed: run scripts/setup";
    std::vector<std::string> req{"LOG COM2 RTCM1005 ONTIME 10"};
    for (int type = 1; type <= 4; ++type)
        for (int base : {1070, 1080, 1090, 1110, 1120})
            req.push_back("LOG COM2 RTCM" + std::to_string(base + type) + " ONTIME 1");
    const std::string s = Run(req);
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    // MSM4 by system and time field; BDS comes in parts, in order.
    std::map<std::pair<int, uint64_t>, std::vector<const Frame*>> msm4;
    for (const Frame& f : frames)
        if (f.number % 10 == 4 && f.number != 1005) msm4[{f.number / 10, BodyBits(f.body, 24, 30)}].push_back(&f);
    std::map<int, int> count, checked;
    std::map<std::pair<int, uint64_t>, int> part;
    long cells = 0;
    for (const Frame& f : frames) {
        ++count[f.number];
        const int type = f.number % 10;
        if (f.number == 1005 || type == 4) continue;
        const std::pair<int, uint64_t> key{f.number / 10, BodyBits(f.body, 24, 30)};
        auto four = msm4.find(key);
        ASSERT_NE(four, msm4.end()) << f.number << " without its MSM4";
        const int k = part[{f.number, key.second}]++;
        ASSERT_LT(k, static_cast<int>(four->second.size())) << f.number << ": more parts than MSM4 has";
        const MsmParts a = SplitMsm(f), b = SplitMsm(*four->second[static_cast<size_t>(k)]);
        EXPECT_EQ(a.header, b.header) << f.number << " header and masks";
        for (const auto& fld : a.field) {
            if (fld.first == "bits") continue;
            EXPECT_EQ(fld.second, b.field.at(fld.first)) << f.number << " " << fld.first;
        }
        EXPECT_EQ(f.body.size(), (a.field.at("bits")[0] + 7) / 8) << f.number << " length";
        cells += a.cells;
        ++checked[f.number];
    }
    for (int type = 1; type <= 3; ++type)
        for (int base : {1070, 1080, 1090, 1110, 1120}) {
            const int n = base + type;
            EXPECT_GE(checked[n], 299) << n;
            EXPECT_EQ(checked[n], count[n + 3 - type]) << n << " against MSM4";
        }
    // gpsdecode reads every frame (as bytes).
    {
        std::ofstream f(tmp_.File("msm13.rtcm3"), std::ios::binary);
        f.write(s.data(), static_cast<std::streamsize>(s.size()));
    }
    std::string json;
    ASSERT_EQ(zoltest::RunProgram({"/bin/sh", "-c", "exec \"$0\" -j < \"$1\"", gpsdecode, tmp_.File("msm13.rtcm3")},
                                  &json, 120000),
              0);
    std::map<int, int> read;
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);) {
        double v = 0;
        if (JsonNumber(line, "type", &v)) ++read[static_cast<int>(v)];
    }
    EXPECT_EQ(read, count) << "frames gpsdecode did not read";
    std::printf("MSM1-3 frames checked against MSM4:");
    for (const auto& c : checked) std::printf(" %d x%d", c.first, c.second);
    std::printf("; %ld cells\n", cells);
}

// CMR observations of GPS (type 0), GLONASS (type 3) and BDS (type 5) against
// the recording by their published layout alone: frames cut and their
// checksums summed by the test; the epoch field (GPS time, UTC, BDS time)
// gives the recorded epoch; the L1 (B1I) codes, modulo one light-millisecond
// and truncated to 1/8 cycle, are the recorded codes less one clock term per
// epoch (found from them); the L1 phase fields (code range in cycles less the
// accumulated Doppler, 1/256 cycle) give the recorded phases within whole
// cycles and one term per epoch.
TEST_F(RtcmBaseReceiver, CmrObservationsReadByTheirLayoutGiveTheRecording)
{
    const std::string s = Run({"LOG COM2 CMRREF ONTIME 10", "LOG COM2 CMROBS ONTIME 1", "LOG COM2 CMRGLOOBS ONTIME 1",
                               "LOG COM2 CMRBD2OBS ONTIME 1"});
    std::vector<std::vector<uint8_t>> messages;
    size_t i = 0;
    while (i < s.size()) {
        ASSERT_EQ(static_cast<uint8_t>(s[i]), 0x02) << "byte " << i << " does not start a CMR frame";
        ASSERT_LE(i + 4, s.size());
        const size_t len = static_cast<uint8_t>(s[i + 3]);
        ASSERT_LE(i + 6 + len, s.size()) << "frame at " << i << " cut short";
        unsigned sum = 0;
        for (size_t k = i + 1; k < i + 4 + len; ++k) sum += static_cast<uint8_t>(s[k]);
        EXPECT_EQ(sum & 0xFFu, static_cast<uint8_t>(s[i + 4 + len])) << "checksum of the frame at " << i;
        EXPECT_EQ(static_cast<uint8_t>(s[i + 5 + len]), 0x03) << "end of the frame at " << i;
        messages.emplace_back(s.begin() + static_cast<long>(i) + 4, s.begin() + static_cast<long>(i + 4 + len));
        i += 6 + len;
    }
    const double lm = kC * 1e-3;
    const struct {
        int type;
        char sys;
        const char* code;
        int offsetMs; // of the epoch field from GPS time
        long minSignals;
    } kKinds[] = {{0, 'G', "1C", 0, 3000}, {3, 'R', "1C", -18000, 2000}, {5, 'C', "2I", -14000, 2000}};
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(std::string("CMR type ") + std::to_string(kind.type));
        const std::string C = std::string("C") + kind.code, L = std::string("L") + kind.code,
                          D = std::string("D") + kind.code;
        size_t next = 0; // the recorded epoch the next message may have (the field wraps every 240 s)
        long obs = 0, codes = 0, phases = 0;
        double worstCode = 0, worstPhase = 0;
        for (const std::vector<uint8_t>& m : messages) {
            if (m.size() < 6 || (m[1] >> 5) != kind.type) continue;
            ++obs;
            const int n = static_cast<int>(BodyBits(m, 11, 5));
            const uint32_t field = static_cast<uint32_t>(BodyBits(m, 16, 18));
            const RinexEpoch* epoch = nullptr;
            for (size_t k = next; k < base_.epochs.size() && epoch == nullptr; ++k) {
                int week = 0;
                uint32_t ms = 0;
                GpsTime(base_.epochs[k], &week, &ms);
                if ((ms + 604800000LL + kind.offsetMs) % 240000 == field) {
                    epoch = &base_.epochs[k];
                    next = k + 1;
                }
            }
            ASSERT_NE(epoch, nullptr) << "an epoch field the recording does not have: " << field;
            // The clock term of CMR: the one value by which the codes sent
            // stand apart from the recorded ones, found in turns (the range
            // moved to the corrected time depends on it).
            std::vector<double> ks;
            std::vector<std::pair<int, double>> fractions; // satellite, phase difference within a cycle
            double Kc = 0;
            const int kLast = 4;
            for (int pass = 0; pass <= kLast; ++pass) {
                if (pass > 0) {
                    if (ks.empty()) break;
                    std::nth_element(ks.begin(), ks.begin() + static_cast<long>(ks.size() / 2), ks.end());
                    Kc += ks[ks.size() / 2];
                    ks.clear();
                }
                size_t pos = 48;
                for (int k = 0; k < n; ++k) {
                    const int id = static_cast<int>(BodyBits(m, pos, 5));
                    const int prn = kind.sys != 'R' && id == 0 ? 32 : id; // 0 stands for 32
                    const bool l2 = BodyBits(m, pos + 7, 1) != 0;
                    const bool phaseValid = BodyBits(m, pos + 6, 1) != 0;
                    const uint64_t codeField = BodyBits(m, pos + 8, 24);
                    int64_t ph = static_cast<int64_t>(BodyBits(m, pos + 32, 20));
                    if (ph >= (1 << 19)) ph -= 1 << 20;
                    pos += l2 ? 120 : 64;
                    const RinexSat* r = nullptr;
                    for (const RinexSat& x : epoch->sats)
                        if (x.sys == kind.sys && x.prn == prn) r = &x;
                    ASSERT_NE(r, nullptr) << kind.sys << prn << " is not in the recording";
                    if (!r->val.count(C) || !r->val.count(D)) continue;
                    const double lam = kind.sys == 'G'   ? kC / 1575.42e6
                                       : kind.sys == 'R' ? kC / (1602.0e6 + 0.5625e6 * base_.gloFreq.at(prn))
                                                         : kC / 1561.098e6;
                    const double code = static_cast<double>(codeField) * lam / 8.0;
                    const double shift = -Kc + Kc / kC * (-r->val.at(D) * lam);
                    const double want = r->val.at(C) + shift;
                    double d = code - (want - std::floor(want / lm) * lm);
                    d -= std::round(d / lm) * lm;
                    if (pass < kLast) {
                        ks.push_back(-d);
                        continue;
                    }
                    // Truncated to 1/8 cycle (0.024 m), about a clock term found
                    // from these codes; the file holds 0.001 m.
                    EXPECT_NEAR(d, 0.0, lam / 8.0 + 0.0011) << kind.sys << prn << " code";
                    worstCode = std::max(worstCode, std::fabs(d));
                    ++codes;
                    if (!phaseValid || !r->val.count(L)) continue;
                    // The code range sent less the accumulated Doppler is the
                    // code range less the phase: the recorded phase, the clock
                    // term taken out, follows within whole cycles.
                    const double phase = (want + d) / lam - ph / 256.0;
                    const double dp = phase - (r->val.at(L) + shift / lam);
                    fractions.push_back({prn, dp - std::round(dp)});
                }
            }
            // The clock term found from codes truncated to 1/8 cycle moves every
            // phase of the epoch alike: the phases must agree with one another.
            if (!fractions.empty()) {
                std::vector<double> v;
                for (const auto& f : fractions) v.push_back(f.second);
                std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
                const double common = v[v.size() / 2];
                for (const auto& f : fractions) {
                    double dp = f.second - common;
                    dp -= std::round(dp);
                    EXPECT_NEAR(dp, 0.0, 2.0 / 256 + 0.0022) << kind.sys << f.first << " phase";
                    worstPhase = std::max(worstPhase, std::fabs(dp));
                    ++phases;
                }
            }
        }
        std::printf("CMR type %d: %ld messages; %ld codes (largest %.4f m), %ld phases (largest %.4f cycle) against the "
                    "recording\n",
                    kind.type, obs, codes, worstCode, phases, worstPhase);
        EXPECT_GE(obs, 299);
        EXPECT_GT(codes, kind.minSignals);
        EXPECT_GT(phases, kind.minSignals);
    }
}
