// A correction station that changes under the rover, from the station's
// observations through our RTCM 3 encoder and the rover's decoder into the RTK
// process's adapter and engine: a base restarted in place, another receiver
// under the same number at the same mark (its signals locked longer), a
// station moved a little, a network's station (RTKNETWORK VRS, marked
// physical) moved 500 m with single- and dual-frequency corrections, and a
// moving base. Whatever the change, no fixed position lies further from the
// surveyed rover than its stated error: a phase of the new receiver is never
// solved with the old one's integer; and a move that is no moving base's
// step starts the station's lock times again, said in the system log.
// Recording: static_1m_2024 (base.obs as the station, rover.obs as the
// rover, both surveyed).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/RinexFixture.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "devices/testsupport/Rtcm3RoundTrip.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "gnss/constants/GnssConstants.h"
#include "gnss/coord/Coord.h"
#include "gnss/ephem/Ephemeris.h"
#include "matchedrtk/adapter/MatchedEngine.h"
#include "rtcm/decoder/RTCMDecoder.h"

namespace {

using rtcm3rt::Bytes;

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// The surveyed antennas of the recording (ellipsoidal heights).
CCoord Surveyed(double latDeg, double lonDeg, double h)
{
    return GeodeticToXyz(StGeodeticPos_t{latDeg * kDeg, lonDeg * kDeg, h});
}

// Carrier wavelength of a range observation (system field and signal type
// as the RTK process slots them), 0 for a signal it does not take.
double WavelengthOf(const StRangeObs_t& o)
{
    const int sys = static_cast<int>((o.uiTrackStatus >> 16) & 7u);
    const int type = static_cast<int>((o.uiTrackStatus >> 21) & 31u);
    const int k = static_cast<int>(o.usGloFreq) - 7;
    if (type == 0 || (sys == 4 && type == 4) || (sys == 3 && (type == 1 || type == 2))) {
        if (sys == 1) return GloG1Wavelength_m(k);
        return sys == 4 ? kBdsB1IWavelength_m : kGpsL1Wavelength_m;
    }
    if (type == 5 || type == 9 || (sys == 4 && (type == 1 || type == 5 || type == 17)) || (sys == 3 && type == 17) ||
        ((sys == 0 || sys == 1) && (type == 1 || type == 17))) {
        if (sys == 1) return GloG2Wavelength_m(k);
        return sys == 0 ? kGpsL2Wavelength_m : kGalileoE5bWavelength_m;
    }
    if ((sys == 4 && (type == 6 || type == 21)) || (sys == 3 && (type == 6 || type == 12)) || (sys == 0 && type == 14))
        return sys == 4 ? kBdsB3IWavelength_m : kGpsL5Wavelength_m;
    return 0.0;
}

bool FirstFrequency(const StRangeObs_t& o)
{
    const int sys = static_cast<int>((o.uiTrackStatus >> 16) & 7u);
    const int type = static_cast<int>((o.uiTrackStatus >> 21) & 31u);
    return type == 0 || (sys == 4 && type == 4) || (sys == 3 && (type == 1 || type == 2));
}

// The decoder object with the epochs it hands over.
struct Decoder {
    std::unique_ptr<RTCMDecoder> dec{new RTCMDecoder};
    static std::vector<StBaseObsEpoch_t>* s_pEpochs;
    std::vector<StBaseObsEpoch_t> epochs;
    explicit Decoder(CEphemeris* store)
    {
        ResetRtcmDecoderGlobals();
        s_pEpochs = &epochs;
        dec->m_pfnBaseEpoch = [](StBaseObsEpoch_t* e) { s_pEpochs->push_back(*e); };
        dec->SetEphemeris(store);
    }
    ~Decoder() { s_pEpochs = nullptr; }
    void Feed(const Bytes& frame)
    {
        const Bytes p = rtcm3rt::Payload(frame);
        if (p.empty()) return;
        Bytes f(ZOL_RTCM_FRAME_HEADER_SIZE + p.size());
        const uint32_t kind = ERtcmFrameKind_RTCM30;
        const uint16_t num = static_cast<uint16_t>(BitsRead(p.data(), p.size(), 0, 12));
        const uint16_t n = static_cast<uint16_t>(p.size());
        std::memcpy(f.data(), &kind, 4);
        std::memcpy(f.data() + 4, &num, 2);
        std::memcpy(f.data() + 6, &n, 2);
        std::memcpy(f.data() + ZOL_RTCM_FRAME_HEADER_SIZE, p.data(), p.size());
        dec->DecodeFrame(reinterpret_cast<const StRtcmFrame_t*>(f.data()), static_cast<int>(f.size()));
    }
};
std::vector<StBaseObsEpoch_t>* Decoder::s_pEpochs = nullptr;

enum class Change { Restart, Successor, Move, Moving };

struct Case {
    const char* what;
    Change change;
    bool singleFrequency;
    int network;      // RTKNETWORK: 1 VRS
    double move_m;    // the station's move (east), or its speed (m/s) when moving
    bool newIntegers; // the station's phases take other whole cycles from the change on
    bool restartSaid; // the decoder says the lock times start again
    bool fixes = true; // the engine fixes on these corrections
};

// The station's observations at rover epoch k with the change of the case from
// epoch kChange on, and the position it states.
constexpr int kChange = 40;
constexpr int kEpochs = 100;

void ApplyChange(const Case& c, int k, StRangeEpoch_t& ep, CEphemeris& eph, const CCoord& at, CCoord& stated)
{
    stated = at;
    if (c.singleFrequency) {
        uint32_t n = 0;
        for (uint32_t i = 0; i < ep.uiObsCount; ++i)
            if (FirstFrequency(ep.astObs[i])) ep.astObs[n++] = ep.astObs[i];
        ep.uiObsCount = n;
    }
    if (k < kChange) return;
    const double east = c.change == Change::Moving ? c.move_m * (k - kChange + 1) : c.move_m;
    const StGeodeticPos_t g = XyzToGeodetic(at.dX, at.dY, at.dZ);
    stated = CCoord(at.dX - std::sin(g.dLon) * east, at.dY + std::cos(g.dLon) * east, at.dZ);
    const double t = ep.stHeader.uiMsOfWeek / 1000.0;
    for (uint32_t i = 0; i < ep.uiObsCount; ++i) {
        StRangeObs_t& o = ep.astObs[i];
        const double lam = WavelengthOf(o);
        if (east != 0.0) {
            // The antenna where the station says it is: every range from there.
            StSatPos_t s{};
            const double tau = o.dPsr / kSpeedOfLight_mps;
            if (!eph.ComputeSatPosDirect(o.usSatIndex, EPHEM_KEY_CURRENT, 1, t - tau, tau, at, s, 0)) continue;
            const double d = std::hypot(s.dX - stated.dX, s.dY - stated.dY, s.dZ - stated.dZ) -
                             std::hypot(s.dX - at.dX, s.dY - at.dY, s.dZ - at.dZ);
            o.dPsr += d;
            if (lam > 0.0 && o.dAdr != 0.0) o.dAdr += d / lam;
        }
        // Another receiver's phases: a cycle or two off the old ones, the
        // worst for a filter that kept the old integers.
        if (c.newIntegers && o.dAdr != 0.0 && o.usSatIndex % 4 == 1) o.dAdr += 1.0;
        if (c.change == Change::Restart) o.fLockTime = static_cast<float>(k - kChange);
        if (c.change == Change::Successor) o.fLockTime += 600.0f;
    }
}

struct Outcome {
    int fixedBefore = 0, fixedAfter = 0, off = 0;
    double worst = 0.0;
    std::string offAt;
};

// East, north, up of d at the geodetic position g.
void Enu(const StGeodeticPos_t& g, const double d[3], double enu[3])
{
    const double sl = std::sin(g.dLat), cl = std::cos(g.dLat), so = std::sin(g.dLon), co = std::cos(g.dLon);
    enu[0] = -so * d[0] + co * d[1];
    enu[1] = -sl * co * d[0] - sl * so * d[1] + cl * d[2];
    enu[2] = cl * co * d[0] + cl * so * d[1] + sl * d[2];
}

} // namespace

TEST(RtkStationChange, NoFixCarriesTheOldReceiversIntegers)
{
    const std::string dir = zoltest::RinexRecordingDir("static_1m_2024");
    rinexnav::File nav;
    ASSERT_TRUE(rinexnav::Read(dir + "base.nav", nav)) << "navigation file missing: " << dir << "base.nav";
    const CCoord base = Surveyed(35.134707705, 136.977577939, 104.853);
    const CCoord rover = Surveyed(35.13469901, 136.97757549, 104.8626);
    const StGeodeticPos_t roverGeo = XyzToGeodetic(rover.dX, rover.dY, rover.dZ);
    setenv("ZOL_SYSLOG_LEVEL", "5", 1);
    char logPath[] = "/tmp/zt-rtk-station-XXXXXX";
    const int fd = mkstemp(logPath);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("ZOL_SYSLOG_FILE", logPath, 1);
    const Case cases[] = {
        {"base restarted in place", Change::Restart, false, 0, 0.0, true, false},
        {"a same-number successor locked longer at the same mark", Change::Successor, false, 0, 0.0, true, false},
        {"the station moved 3 cm", Change::Move, false, 0, 0.03, true, true},
        // Under RTKNETWORK VRS the engine estimates the ionosphere, and with
        // one frequency it gives no fixed position in the recording's time:
        // none may be off either.
        {"RTKNETWORK VRS, a physical station moved 500 m, single-frequency", Change::Move, true, 1, 500.0, true, true,
         false},
        {"RTKNETWORK VRS, a physical station moved 500 m, dual-frequency", Change::Move, false, 1, 500.0, true, true},
        // Its first step is taken for a move (a station set up anew moves
        // once); the steps after it keep the lock times.
        {"a moving base (1 m/s)", Change::Moving, false, 0, 1.0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        truncate(logPath, 0);
        rinexobs::Reader baseObs, roverObs;
        ASSERT_TRUE(baseObs.Open(dir + "base.obs")) << dir << "base.obs";
        ASSERT_TRUE(roverObs.Open(dir + "rover.obs")) << dir << "rover.obs";
        auto eph = std::make_unique<CEphemeris>();
        auto enc = std::make_unique<rtcm3rt::Encoder>(7);
        Decoder d(eph.get());
        auto engine = std::make_unique<MatchedEngine>();
        engine->SetNetworkMode(c.network);
        auto rec = std::make_unique<StEpochRec_t>();
        auto b = std::make_unique<StRangeEpoch_t>();
        auto r = std::make_unique<StRangeEpoch_t>();
        Outcome out;
        int lockTimesOn[2] = {-1, -1};
        bool loaded = false;
        for (int k = 0; k < kEpochs && baseObs.Next(*b) && roverObs.Next(*r); ++k) {
            ASSERT_EQ(b->stHeader.uiMsOfWeek, r->stHeader.uiMsOfWeek) << "the recordings' epochs differ";
            if (!loaded) rinexfixture::LoadNav(nav, r->stHeader.uiMsOfWeek / 1000.0, *eph);
            loaded = true;
            CCoord stated;
            ApplyChange(c, k, *b, *eph, base, stated);
            enc->enc->Encode(b.get(), eph.get(), &stated, enc->locks.get());
            d.dec->m_stRoverTime = GPSTime(r->stHeader.usWeek, r->stHeader.uiMsOfWeek / 1000.0);
            d.Feed(enc->Station1005());
            const size_t before = d.epochs.size();
            for (const Bytes& f : enc->MsmFrames(7)) d.Feed(f);
            ASSERT_EQ(before + 1, d.epochs.size()) << "epoch " << k << " not handed over";
            // The decoded lock times at the change (and at a moving base's
            // second step): how many go on from the epoch before.
            if (k == kChange || k == kChange + 1) {
                const StBaseObsEpoch_t& now = d.epochs.back();
                const StBaseObsEpoch_t& was = d.epochs[d.epochs.size() - 2];
                int on = 0, all = 0;
                for (uint32_t i = 0; i < now.uiObsCount; ++i)
                    for (uint32_t j = 0; j < was.uiObsCount; ++j)
                        if (was.astObs[j].usSatIndex == now.astObs[i].usSatIndex &&
                            was.astObs[j].uiTrackStatus == now.astObs[i].uiTrackStatus) {
                            ++all;
                            on += now.astObs[i].fLockTime >= was.astObs[j].fLockTime + 0.9f ? 1 : 0;
                        }
                lockTimesOn[k - kChange] = all > 0 ? on : -1;
            }
            std::memset(rec.get(), 0, sizeof *rec);
            engine->Process(d.epochs.back(), *r, *eph, nullptr, *rec, -1, true);
            const StRtkSolution_t& s = rec->stSolution;
            if (s.uiMode == 0 || s.uiPosType < 48 || s.uiPosType > 50) continue;
            (k < kChange ? out.fixedBefore : out.fixedAfter) += 1;
            const double dxyz[3] = {s.dX - rover.dX, s.dY - rover.dY, s.dZ - rover.dZ};
            double enu[3];
            Enu(roverGeo, dxyz, enu);
            // The stated error, three deviations, horizontally and in height.
            const double horizontal = std::hypot(enu[0], enu[1]);
            const double sh = 3.0 * std::hypot(s.afStd[0], s.afStd[1]), su = 3.0 * s.afStd[2];
            out.worst = std::max(out.worst, horizontal);
            if (horizontal > sh || std::fabs(enu[2]) > su) {
                ++out.off;
                char line[120];
                std::snprintf(line, sizeof line, " %d: %.3f m (%.3f) and %.3f m (%.3f);", k, horizontal, sh, enu[2], su);
                out.offAt += line;
            }
        }
        std::printf("%s: %d fixed before the change, %d after; worst horizontal %.3f m; %d off their stated error\n",
                    c.what, out.fixedBefore, out.fixedAfter, out.worst, out.off);
        EXPECT_EQ(0, out.off) << "fixed positions off the surveyed rover by more than their stated error:" << out.offAt;
        if (c.fixes) {
            EXPECT_GT(out.fixedBefore, kChange / 2);
            EXPECT_GT(out.fixedAfter, 0) << "the rover fixes again after the change";
        }
        // A move that is no moving base's step starts every lock time again;
        // a moving base's steps after its first keep them.
        if (c.change == Change::Move) {
            EXPECT_EQ(0, lockTimesOn[0]) << "signals whose lock time went on through the move";
        }
        if (c.change == Change::Moving) {
            EXPECT_GT(lockTimesOn[1], 0);
            EXPECT_EQ(0, lockTimesOn[0]) << "the moving base's first step";
        }
        std::ifstream in(logPath);
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const bool said = log.find("the lock times of its signals start again") != std::string::npos;
        EXPECT_EQ(c.restartSaid, said) << log;
        EXPECT_EQ(c.restartSaid ? 2u : 1u, d.dec->m_clGps.m_uiLockRestarts)
            << "lock restarts of the decoder (its first station's included)";
    }
    unsetenv("ZOL_SYSLOG_FILE");
    unsetenv("ZOL_SYSLOG_LEVEL");
    unlink(logPath);
}
