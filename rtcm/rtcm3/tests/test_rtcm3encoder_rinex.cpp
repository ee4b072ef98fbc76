// The RTCM 3 encoder fed epoch by epoch from a recorded base RINEX file:
// convbin turns the stream back into RINEX equal to the recording within each
// message's resolution, and rnx2rtkp fixes the recorded rover with it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/ToolRunner.h"
#include "devices/testsupport/RinexObsFile.h"
#include "devices/testsupport/RtkOracle.h"
#include "devices/testsupport/Rtcm3Frames.h"
#include "gnss/coord/Coord.h"
#include "gnss/ephem/Ephemeris.h"
#include "rtcm/rtcm3/Rtcm3Encoder.h"

namespace {

// Runs one recording through a chain of stages in which each stage writes a file to a temporary
// directory for the next to read. The recorded epochs become an RTCM 3 stream, convbin makes that
// RINEX, and rnx2rtkp solves the rover from it. One encoder and one set of lock tables serve all
// epochs, so the epochs must be fed in order. The kCodes table drives both the feeding and the
// comparison, which keeps the two on the same signals.
constexpr double kPi = 3.14159265358979323846;

using namespace rinextest;

// The recorded codes the encoder is given, and the RINEX code convbin names
// the MSM signal each is sent as.
struct Code {
    char sys;
    const char* rinex;
    // Differs from the recorded code in one row: GPS 2L is looked up as 2X in convbin's output.
    const char* sent;
};
const Code kCodes[] = {
    {'G', "1C", "1C"}, {'G', "2W", "2W"}, {'G', "2L", "2X"}, {'G', "5Q", "5Q"}, {'R', "1C", "1C"}, {'R', "2C", "2C"},
    {'E', "1C", "1C"}, {'E', "7Q", "7Q"}, {'E', "5Q", "5Q"}, {'C', "2I", "2I"}, {'C', "7I", "7I"}, {'C', "6I", "6I"},
};

std::unique_ptr<StRangeEpoch_t> ToEpoch(const RinexEpoch& r, const Rinex& file)
{
    auto e = std::make_unique<StRangeEpoch_t>();
    FillRangeEpoch(r, file, kCodes, e.get());
    return e;
}

std::string Dir() { return rtcm3test::DataDir() + "/anchors/rinex/static_1m_2024/"; }

} // namespace

TEST(Rtcm3EncoderRinex, RecordedBaseThroughConvbinAndRtk)
{
    Rinex base;
    ASSERT_TRUE(ReadRinex(Dir() + "base.obs", &base)) << "recorded base not found: " << Dir() << "base.obs";
    ASSERT_GE(base.epochs.size(), 60u);
    const std::string convbin = testtools::FindTool("convbin"), rnx2rtkp = testtools::FindTool("rnx2rtkp");
    ASSERT_FALSE(convbin.empty()) << "convbin not installed (scripts/setup installs rtklib)";
    ASSERT_FALSE(rnx2rtkp.empty()) << "rnx2rtkp not installed (scripts/setup installs rtklib)";
    double lat = 0, lon = 0, h = 0;
    {
        std::ifstream p(Dir() + "base_position.txt");
        // Extraction from a file that did not open fails as well, so this one check covers both a
        // missing file and a malformed one.
        ASSERT_TRUE(p >> lat >> lon >> h) << "base_position.txt missing";
    }
    // The file gives degrees, degrees and metres; only the two angles are converted.
    StGeodeticPos_t g{lat * kPi / 180.0, lon * kPi / 180.0, h};
    const CCoord ref(g);

    auto enc = std::make_unique<CRTCMMsgV31Encoder>();
    auto locks = std::make_unique<StRTCMLockTables_t>();
    // Reset once, before the first Encode, and not again between epochs, so that lock history runs
    // through the whole recording.
    ResetRTCMLockTables(locks.get());
    auto store = std::make_unique<CEphemeris>();
    enc->m_iStationId = 7;
    enc->m_iClosingMsmLogId = 1598; // BDS MSM7 is the port's last MSM log
    testtools::TempDir dir;
    {
        // The enclosing block closes the file, which flushes the stream to disk before convbin
        // opens it.
        std::ofstream out(dir.File("base.rtcm3"), std::ios::binary);
        // An RTCM 3 frame takes at most 3 + 1023 + 3 = 1029 bytes, so any single message fits.
        std::vector<uint8_t> buf(1200);
        for (const RinexEpoch& r : base.epochs) {
            auto e = ToEpoch(r, base);
            // Must come before the message calls of the epoch: they take no observations
            // themselves and work from what the encoder now holds.
            enc->Encode(e.get(), store.get(), &ref, locks.get());
            // A failed ASSERT leaves only this lambda: the message is not written, the test is
            // marked failed and the loop goes on.
            auto put = [&](int n) {
                ASSERT_GT(n, 0);
                out.write(reinterpret_cast<const char*>(buf.data()), n);
            };
            put(enc->Encode1005(buf.data(), static_cast<int>(buf.size())));
            for (int sys : {MSM_GPS, MSM_GLO, MSM_GAL}) put(enc->EncodeMsm(buf.data(), static_cast<int>(buf.size()), sys, 7, 0));
            // BDS can take several messages per epoch, as many as the encoder counted. It goes
            // last, in line with the closing log id set above.
            for (int part = 0; part < enc->m_usBdsPartCount; ++part)
                put(enc->EncodeMsm(buf.data(), static_cast<int>(buf.size()), MSM_BDS, 7, part));
        }
    }
    const RinexEpoch& first = base.epochs.front();
    char when[64];
    // MSM epochs carry no week number, so convbin needs an approximate start time to date the
    // stream.
    std::snprintf(when, sizeof when, "%04d/%02d/%02d %02d:%02d:%02d", first.y, first.mo, first.d, first.h, first.mi,
                  static_cast<int>(first.s));
    const std::string cmd = convbin + " -r rtcm3 -od -os -tr " + when + " -o '" + dir.File("our.obs") + "' '" +
                            dir.File("base.rtcm3") + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Rinex ours;
    ASSERT_TRUE(ReadRinex(dir.File("our.obs"), &ours));
    // The comparison below pairs epochs by index, which needs equal counts.
    ASSERT_EQ(ours.epochs.size(), base.epochs.size());
    // Station position within 0.1 mm.
    EXPECT_NEAR(ours.approx[0], ref.dX, 1e-4);
    EXPECT_NEAR(ours.approx[1], ref.dY, 1e-4);
    EXPECT_NEAR(ours.approx[2], ref.dZ, 1e-4);
    // Every carried signal equal within resolution (phase: whole cycles apart,
    // as aligned to the code at lock start).
    long compared = 0, missing = 0;
    for (size_t i = 0; i < base.epochs.size(); ++i) {
        std::map<std::string, const RinexSat*> got;
        for (const RinexSat& s : ours.epochs[i].sats) got[std::string(1, s.sys) + std::to_string(s.prn)] = &s;
        for (const RinexSat& s : base.epochs[i].sats) {
            auto it = got.find(std::string(1, s.sys) + std::to_string(s.prn));
            for (const Code& c : kCodes) {
                if (c.sys != s.sys) continue;
                const std::string b = c.rinex, o = c.sent;
                // A signal recorded without both code and phase counts neither as compared nor as
                // missing.
                if (!s.val.count("C" + b) || !s.val.count("L" + b)) continue;
                if (it == got.end() || !it->second->val.count("C" + o)) {
                    ++missing;
                    continue;
                }
                const RinexSat& q = *it->second;
                // MSM7 steps the code by 2^-29 ms, about 0.56 mm, and RINEX prints whole
                // millimetres; 1.5 mm leaves room for both roundings.
                EXPECT_NEAR(q.val.at("C" + o), s.val.at("C" + b), 0.0015) << s.sys << s.prn << " C" << b;
                const double dl = q.val.at("L" + o) - s.val.at("L" + b);
                // Only the fraction of a cycle counts: a difference of 12.001 leaves 0.001 and
                // passes, 12.4 leaves 0.4 and fails.
                EXPECT_NEAR(dl - std::round(dl), 0.0, 0.0025) << s.sys << s.prn << " L" << b;
                if (s.val.count("D" + b) && q.val.count("D" + o)) {
                    EXPECT_NEAR(q.val.at("D" + o), s.val.at("D" + b), 0.0025) << s.sys << s.prn << " D" << b;
                }
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 10000);
    // Integer division: with 10050 compared signals at most 99 may be missing.
    EXPECT_LT(missing, compared / 100) << "signals the stream lost";

    // RTK: the recorded rover against the base that convbin made from our stream.
    {
        std::ofstream conf(dir.File("rtk.conf"));
        conf << kRtkKinematicConf;
    }
    // rnx2rtkp takes the first observation file as the rover and the second as the base, so the
    // order of the files matters.
    const std::string rtk = rnx2rtkp + " -k '" + dir.File("rtk.conf") + "' -o '" + dir.File("rtk.pos") + "' '" + Dir() +
                            "rover.obs' '" + dir.File("our.obs") + "' '" + Dir() + "base.nav' >/dev/null 2>&1";
    ASSERT_EQ(std::system(rtk.c_str()), 0);
    double rlat = 0, rlon = 0, rh = 0;
    {
        std::ifstream p(Dir() + "rover_position.txt");
        ASSERT_TRUE(p >> rlat >> rlon >> rh) << "rover_position.txt missing";
    }
    StGeodeticPos_t rg{rlat * kPi / 180.0, rlon * kPi / 180.0, rh};
    const CCoord truth(rg);
    const double want[3] = {truth.dX, truth.dY, truth.dZ};
    long epochs = 0, good = 0;
    CountFixedNear(dir.File("rtk.pos"), want, 0.02, &epochs, &good);
    // Also keeps the ratio below from dividing by zero.
    ASSERT_GT(epochs, 0) << "rnx2rtkp gave no solution";
    EXPECT_GE(static_cast<double>(good) / static_cast<double>(epochs), 0.95) << good << " of " << epochs;
}
