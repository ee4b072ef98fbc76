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
#include <string>
#include <thread>
#include <vector>

#include "../../gnss/tests/ToolRunner.h"
#include "../../rtcm/rtcm3/tests/RinexObsFile.h"
#include "ReceiverHarness.h"
#include "ZolTestSupport.h"
#include "coord/Coord.h"
#include "decoder/RTCMDecoder.h"
#include "geoid/zol_geoid.h"
#include "util/zol_util.h"

namespace {

using namespace rinextest;

constexpr double kC = 299792458.0;
constexpr double kPi = 3.14159265358979323846;

std::string DataDir()
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    return std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/rinex/static_1m_2024/";
}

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
};

// BDS geostationary satellites track signal types the MSM writers do not
// encode (their D2 types).
bool BdsGeo(char sys, int prn) { return sys == 'C' && ((prn >= 1 && prn <= 5) || (prn >= 59 && prn <= 63)); }

struct Frame {
    int number;
    std::vector<uint8_t> body;
};

// Cuts the port's bytes into RTCM 3 frames; every byte must belong to a
// frame whose CRC-24Q holds.
bool CutFrames(const std::string& s, std::vector<Frame>* frames, std::string* err)
{
    size_t i = 0;
    while (i < s.size()) {
        if (static_cast<uint8_t>(s[i]) != 0xD3 || i + 6 > s.size()) {
            *err = "byte " + std::to_string(i) + " is not the start of a frame";
            return false;
        }
        const size_t len = ((static_cast<uint8_t>(s[i + 1]) & 3u) << 8) | static_cast<uint8_t>(s[i + 2]);
        if (i + 3 + len + 3 > s.size()) {
            *err = "frame at " + std::to_string(i) + " is cut short";
            return false;
        }
        const unsigned crc = crc24q_hash(0, s.data() + i, static_cast<int>(3 + len));
        const unsigned got = (static_cast<unsigned>(static_cast<uint8_t>(s[i + 3 + len])) << 16) |
                             (static_cast<unsigned>(static_cast<uint8_t>(s[i + 4 + len])) << 8) |
                             static_cast<uint8_t>(s[i + 5 + len]);
        if (crc != got) {
            *err = "frame at " + std::to_string(i) + " fails its CRC-24Q";
            return false;
        }
        Frame f;
        f.body.assign(s.begin() + static_cast<long>(i) + 3, s.begin() + static_cast<long>(i + 3 + len));
        f.number = len >= 2 ? (f.body[0] << 4) | (f.body[1] >> 4) : -1;
        frames->push_back(f);
        i += 6 + len;
    }
    return true;
}

// The station, GLONASS ephemeris and MSM frames of one type alone, as a port
// asking only for them would carry them: the last MSM frame of each epoch
// closes it (multiple-message bit cleared, CRC-24Q renewed).
std::vector<Frame> MsmAlone(const std::vector<Frame>& frames, int type)
{
    auto msm = [type](int n) { return n == 1070 + type || n == 1080 + type || n == 1090 + type || n == 1120 + type; };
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
        EXPECT_TRUE(rx_.Start(o)) << rx_.Error();
        const auto started = std::chrono::steady_clock::now();
        // The board's RINEX recorder also takes FIX; a sink stands in for it.
        recorder_ = std::make_unique<zoltest::Process>(
            std::vector<std::string>{"zolbus", "recv", "RINEX", "--timeout", "900000"});
        EXPECT_TRUE(zoltest::WaitOnBus({"RINEX"})) << "the RINEX stand-in did not come up";
        // FIX POSITION takes the height above the geoid.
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
        std::this_thread::sleep_until(started + std::chrono::milliseconds(3500));
        EXPECT_TRUE(rx_.StartReplay({"--rinex", dir_ + "base.obs", dir_ + "base.nav", "--pace", "max"})) << rx_.Error();
        const std::string replayOut = rx_.ReplayProcess()->ReadAll(240000);
        EXPECT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << replayOut;
        if (rx_.MainProcess()->Wait(0) != -1) ADD_FAILURE() << "ZOLMain ended: " << rx_.MainProcess()->ReadAll(1000);
        // Until the port has been quiet for two seconds.
        size_t last = 0;
        int quiet = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (quiet < 4 && std::chrono::steady_clock::now() < end) {
            const size_t n = rx_.ReadUntil("\x01never\x02", 500, "COM2").size();
            quiet = n == last ? quiet + 1 : 0;
            last = n;
        }
        return rx_.Received("COM2");
    }

    // convbin over the captured stream; false with a message on failure.
    bool Convbin(const std::string& stream, const std::string& name, Rinex* out, std::string* err)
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
        const int rc = zoltest::RunProgram({convbin_, "-r", "rtcm3", "-od", "-os", "-tr", day, when, "-o",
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
    // resolution.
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
        EXPECT_GE(ours.epochs.size(), base_.epochs.size() - 1) << "epochs the stream lost";
        long compared = 0, missing = 0, clockSet = 0;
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
            ASSERT_GE(ks.size(), 4u) << "GPS L1 codes of epoch " << key(oe);
            std::nth_element(ks.begin(), ks.begin() + static_cast<long>(ks.size() / 2), ks.end());
            if (estimate) (*clock)[key(oe)] = ks[ks.size() / 2];
            ASSERT_TRUE(clock->count(key(oe))) << "no clock term for epoch " << key(oe);
            const double K = clock->at(key(oe));
            EXPECT_LT(std::fabs(K), 1e-3 * kC) << "clock term of epoch " << key(oe);
            if (std::fabs(K) > 1.0) ++clockSet;
            for (const RinexSat& s : be->second->sats) {
                auto it = got.find(std::string(1, s.sys) + std::to_string(s.prn));
                for (const Code& c : kCodes) {
                    if (c.sys != s.sys) continue;
                    const std::string b = c.rinex, o = c.sent;
                    if (!s.val.count("C" + b) || !s.val.count("L" + b) || !s.val.count("D" + b)) continue;
                    if (it == got.end() || !it->second->val.count("C" + o) || !it->second->val.count("L" + o)) {
                        if (!BdsGeo(s.sys, s.prn)) ++missing;
                        continue;
                    }
                    const RinexSat& q = *it->second;
                    const double lam = lambda(c, s.prn);
                    const double rate = -s.val.at("D" + b) * lam;
                    const double shift = -K + K / kC * rate;
                    EXPECT_NEAR(q.val.at("C" + o), s.val.at("C" + b) + shift, res.code_m)
                        << s.sys << s.prn << " C" << b << " epoch " << key(oe);
                    // Whole cycles apart: the phase is aligned to the code at lock start.
                    const double dl = q.val.at("L" + o) - (s.val.at("L" + b) + shift / lam);
                    EXPECT_NEAR(dl - std::round(dl), 0.0, res.phase_cyc) << s.sys << s.prn << " L" << b;
                    if (doppler) {
                        EXPECT_TRUE(q.val.count("D" + o)) << s.sys << s.prn << " D" << o;
                        if (q.val.count("D" + o)) {
                            EXPECT_NEAR(q.val.at("D" + o), s.val.at("D" + b), res.doppler_Hz) << s.sys << s.prn << " D" << b;
                        }
                    }
                    ++compared;
                }
            }
        }
        std::printf("compared %ld signals, %ld missing, clock term set in %ld of %zu epochs\n", compared, missing,
                    clockSet, ours.epochs.size());
        EXPECT_GT(compared, 30000);
        EXPECT_LT(missing, compared / 100) << "signals the stream lost";
        EXPECT_GT(clockSet, static_cast<long>(ours.epochs.size()) / 2) << "the clock term was never estimated";
        // The station position of 1005, within 0.1 mm.
        EXPECT_NEAR(ours.approx[0], ref_.dX, 1e-4);
        EXPECT_NEAR(ours.approx[1], ref_.dY, 1e-4);
        EXPECT_NEAR(ours.approx[2], ref_.dZ, 1e-4);
    }

    std::string dir_, convbin_, rnx2rtkp_;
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
    for (int n : {1074, 1077, 1084, 1087, 1094, 1097, 1124, 1127}) EXPECT_GE(count[n], 300) << n;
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
        ASSERT_GE(decoded.size(), ours.epochs.size() - 1) << "epochs our decoder assembled";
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
        conf << "pos1-posmode       =kinematic\npos1-frequency     =l1+2\npos1-soltype       =forward\n"
                "pos1-elmask        =15\npos1-dynamics      =off\npos1-ionoopt       =brdc\npos1-tropopt       =saas\n"
                "pos1-sateph        =brdc\npos1-navsys        =1\npos2-armode        =continuous\n"
                "pos2-gloarmode     =off\npos2-arthres       =3\nant2-postype       =rinexhead\nout-solformat      =xyz\n";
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
    std::ifstream pos(tmp_.File("rtk.pos"));
    std::string line;
    long epochs = 0, good = 0;
    while (std::getline(pos, line)) {
        if (line.empty() || line[0] == '%') continue;
        char d[16], t[16];
        double x, y, z;
        int q = 0;
        if (std::sscanf(line.c_str(), "%15s %15s %lf %lf %lf %d", d, t, &x, &y, &z, &q) != 6) continue;
        ++epochs;
        const double e = std::sqrt((x - truth.dX) * (x - truth.dX) + (y - truth.dY) * (y - truth.dY) +
                                   (z - truth.dZ) * (z - truth.dZ));
        if (q == 1 && e < 0.02) ++good;
    }
    std::printf("rnx2rtkp: %ld of %ld epochs fixed within 2 cm\n", good, epochs);
    ASSERT_GT(epochs, 250) << "rnx2rtkp gave too few solutions";
    EXPECT_GE(static_cast<double>(good) / static_cast<double>(epochs), 0.95) << good << " of " << epochs;
}
