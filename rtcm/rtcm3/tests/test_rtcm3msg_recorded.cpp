// Message classes against recorded RTCM 3 streams: every frame of a known
// type decodes within its body and re-encodes to the same bytes, and the
// decoded values agree with an independent decoder's RINEX output.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/RinexObsFile.h"
#include "devices/testsupport/ToolRunner.h"
#include "rtcm/rtcm3/RTCMMsgEphem.h"
#include "rtcm/rtcm3/RTCMMsgV31.h"
#include "rtcm/rtcm3/RTCMMsgV32.h"
#include "devices/testsupport/Rtcm3Frames.h"

using rtcm3test::Bytes;

namespace
{
// In metres per second. Times 1e-3 it is the metres light covers in a millisecond, 299792.458, the
// unit of the whole-millisecond ranges in 1004 and MSM7.
const double kClight = 299792458.0;

// The class that carries a message number, or null.
std::unique_ptr<CRTCMMsgBase> MakeFor(int n)
{
    switch (n) {
    case 1001: return std::make_unique<CRTCMMSGV31_1001>();
    case 1002: return std::make_unique<CRTCMMSGV31_1002>();
    case 1003: return std::make_unique<CRTCMMSGV31_1003>();
    case 1004: return std::make_unique<CRTCMMSGV31_1004>();
    case 1009: return std::make_unique<CRTCMMSGV31_1009>();
    case 1010: return std::make_unique<CRTCMMSGV31_1010>();
    case 1011: return std::make_unique<CRTCMMSGV31_1011>();
    case 1012: return std::make_unique<CRTCMMSGV31_1012>();
    case 1005: return std::make_unique<CRTCMMSGV31_1005>();
    case 1006: return std::make_unique<CRTCMMSGV31_1006>();
    case 1007: return std::make_unique<CRTCMMSGV31_1007>();
    case 1008: return std::make_unique<CRTCMMSGV31_1008>();
    case 1033: return std::make_unique<CRTCMMSGV31_1033>();
    case 1019: return std::make_unique<CRTCMMSGV31_1019>();
    case 1020: return std::make_unique<CRTCMMSGV31_1020>();
    case 1045: return std::make_unique<CRTCMMSGV31_1045>();
    // Both numbers carry the same body layout, so one class serves them.
    case 63:
    case 1042: return std::make_unique<CRTCMMSGV31_63>();
    default: break;
    }
    // The last digit is the MSM type whatever the constellation: 1077 and 1127 both give 7, 1086
    // gives 6.
    if (n >= 1071 && n <= 1137) return rtcm3test::MakeMsm(n % 10);
    return nullptr;
}

// Resolves the recording's name to a path and splits the stream into frames. The tests take an
// empty result as a missing recording and fail, so a file that yields no frame ends the same way.
std::vector<rtcm3test::Msg> Load(const char* name)
{
    return rtcm3test::Frames(rtcm3test::ReadFile(rtcm3test::Anchor(name)));
}

// Each frame goes bytes, fields, bytes. The decoded object's own bit length says how much of the
// body it used; that many bytes are encoded again and compared, and whatever lies beyond must be
// zero padding.
TEST(Rtcm3Recorded, EveryKnownFrameRoundTrips)
{
    const char* files[] = {
        "rtklib_testglo.rtcm3",          "gpsd_rtcm3.2.log",        "gpsd_rtcm3-2.log",
        "gpsd_rtcm3.bndm.log",           "gpsd_ublox-zed-f9t-rtcm3.log", "pyrtcm_pygpsdata-NTRIP-USCL00CHL0.log",
        "pyrtcm_pygpsdata-RTCMMSM3.log", "rtklib_GMSD7_20121014.rtcm3",
    };
    // Frames checked per message number. Indexing a number that was never met creates a zero, so
    // the closing loop reports it as a failed count.
    std::map<int, int> decoded;
    for (const char* f : files) {
        const auto frames = Load(f);
        if (frames.empty()) FAIL() << "recorded data not found under ZOL_DATA_DIR: " << f;
        for (const auto& m : frames) {
            auto msg = MakeFor(m.number);
            // Numbers without a class are passed over and not counted.
            if (!msg) continue;
            const int len = static_cast<int>(m.body.size());
            ASSERT_EQ(RtcmDecodeBody(*msg, m.body.data(), len), ERtcmDecode_OK) << f << " " << m.number;
            // Some senders pad the body with zero bytes after the last field.
            const size_t used = static_cast<size_t>((msg->GetBitLength() + 7) / 8);
            // The bit length rounds up to whole bytes: 157 bits give 20. This must hold before the
            // body is cut at that length below, or the range would run past its end.
            ASSERT_LE(used, m.body.size()) << f << " " << m.number;
            // The non-zero fill exposes any byte that Encode leaves unwritten, which a buffer of
            // zeros could hide.
            Bytes out(used, 0x5A);
            msg->Encode(out.data(), static_cast<int>(used));
            if (m.number == 1020) {
                // A sign-magnitude minus zero comes back as plus zero: the
                // re-encoded body must carry the same values.
                auto again = MakeFor(m.number);
                // Decoding the re-encoded bytes into a second object allows a comparison by value,
                // where both forms of zero are equal.
                ASSERT_EQ(RtcmDecodeBody(*again, out.data(), static_cast<int>(used)), ERtcmDecode_OK);
                const auto& a = static_cast<CRTCMMSGV31_1020&>(*msg).m_Records[0].m_Layout;
                const auto& b = static_cast<CRTCMMSGV31_1020&>(*again).m_Records[0].m_Layout;
                for (int i = 0; i < a.m_iCount; ++i) EXPECT_EQ(a.m_apFields[i]->Value(), b.m_apFields[i]->Value());
            } else {
                EXPECT_EQ(out, Bytes(m.body.begin(), m.body.begin() + static_cast<long>(used))) << f << " " << m.number;
            }
            // A non-zero byte here would be data the class never read, not padding.
            for (size_t i = used; i < m.body.size(); ++i) EXPECT_EQ(m.body[i], 0) << f << " " << m.number;
            ++decoded[m.number];
        }
    }
    // Every kind the classes model was met.
    for (int n : {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1012, 1019, 1020, 1033, 1042,
                  1045, 63, 1073, 1076, 1077, 1086, 1087, 1097, 1117, 1127})
        EXPECT_GT(decoded[n], 0) << n;
}

// RINEX observation file: the first epoch's values by satellite and code.
struct ObsEpoch {
    // Satellite, then observation code, then value, as in sat["G05"]["C1C"].
    std::map<std::string, std::map<std::string, double>> sat;
    // The station position from the RINEX file in metres, compared with message 1005.
    double approx[3] = {0, 0, 0};
};

// Holds a single epoch, so the tests compare it only with the first frame of each message number.
ObsEpoch FirstEpoch(const std::string& path)
{
    const rinextest::EpochValues v = rinextest::ReadEpochValues(path, 1);
    ObsEpoch e;
    e.sat = v.sats;
    for (int i = 0; i < 3; ++i) e.approx[i] = v.approx[i];
    return e;
}

// A value printed with 12 significant digits.
::testing::AssertionResult Near12(double rinex, double ours)
{
    // The tolerance is relative to the larger magnitude. For 1.00000000000 the last printed digit
    // is worth 1e-11, so rounding moves it by at most 5e-12, inside the bound. A NaN on either
    // side fails the comparison.
    if (std::fabs(rinex - ours) <= 1e-11 * std::fmax(std::fabs(rinex), std::fabs(ours)) + 1e-25)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << rinex << " vs " << ours;
}

// The observation of a code, or NaN when the file has none.
double Obs(const std::map<std::string, double>& m, const char* code)
{
    // NaN makes EXPECT_NEAR fail, so a missing code that a test requires is reported; for optional
    // codes the callers test for NaN first.
    const auto it = m.find(code);
    return it == m.end() ? std::nan("") : it->second;
}

// Converts a recording to RINEX in the given directory and returns the observation file's path, or
// an empty string when the command exits with an error. The date is needed because the RTCM times
// used here do not fix the week; with nav set, o.nav is written beside o.obs.
std::string RunConvbin(const testtools::TempDir& dir, const std::string& input, const std::string& date,
                       bool nav)
{
    std::string cmd = testtools::FindTool("convbin") + " -r rtcm3 -os -tr " + date + " -o '" + dir.File("o.obs") + "'";
    if (nav) cmd += " -n '" + dir.File("o.nav") + "'";
    cmd += " '" + input + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? dir.File("o.obs") : "";
}

TEST(Rtcm3Recorded, LegacyObservationsAgreeWithConvbin)
{
    const std::string input = rtcm3test::Anchor("rtklib_testglo.rtcm3");
    const auto frames = Load("rtklib_testglo.rtcm3");
    if (frames.empty()) FAIL() << "recorded data not found under ZOL_DATA_DIR";
    if (testtools::FindTool("convbin").empty()) FAIL() << "convbin not installed";
    testtools::TempDir dir;
    const std::string obs = RunConvbin(dir, input, "2009/12/18 00:00:00", false);
    ASSERT_FALSE(obs.empty());
    const ObsEpoch e = FirstEpoch(obs);

    // Each flag closes its branch after one frame, since later frames belong to later epochs than
    // the one read from the RINEX file.
    bool gps = false, glo = false, station = false;
    for (const auto& m : frames) {
        if (m.number == 1004 && !gps) {
            auto d = std::make_unique<CRTCMMSGV31_1004>();
            ASSERT_EQ(RtcmDecodeBody(*d, m.body.data(), static_cast<int>(m.body.size())), ERtcmDecode_OK);
            // 23:07:00 on a Friday.
            ASSERT_EQ(d->m_Header.m_EpochTime.Value(), (5u * 86400u + 23u * 3600u + 7u * 60u) * 1000u);
            int compared = 0;
            for (uint64_t i = 0; i < d->m_Header.m_NumSats.Value(); ++i) {
                const auto& r = d->m_Records[i];
                // Only IDs up to 32 are GPS satellites with a G name in the RINEX file.
                if (r.m_SatID.Value() > 32) continue;
                char id[8];
                std::snprintf(id, sizeof id, "G%02u", static_cast<unsigned>(r.m_SatID.Value()));
                const auto it = e.sat.find(id);
                ASSERT_NE(it, e.sat.end()) << id;
                // Whole light-milliseconds plus a remainder in steps of 0.02 m: 70 and 5000000
                // give 20985472.06 + 100000 = 21085472.06 m.
                const double c1 = r.m_L1Amb.Value() * kClight * 1e-3 + r.m_L1Psr.Value() * 0.02;
                // Value() is unsigned, so a negative difference must pass through int64_t before
                // it is scaled: -50 then gives -1 m instead of a huge positive number.
                const double c2 = c1 + static_cast<int64_t>(r.m_L2PsrDiff.Value()) * 0.02;
                // RINEX prints observations to three decimals; the tolerance is one such step and
                // a little more.
                EXPECT_NEAR(Obs(it->second, "C1C"), c1, 0.0011) << id;
                // The second frequency may be absent for a satellite, and is then skipped; the
                // first is required.
                if (!std::isnan(Obs(it->second, "C2W"))) {
                    EXPECT_NEAR(Obs(it->second, "C2W"), c2, 0.0011) << id;
                }
                EXPECT_NEAR(Obs(it->second, "S1C"), r.m_L1Cnr.Value() * 0.25, 0.0011) << id;
                if (!std::isnan(Obs(it->second, "S2W"))) {
                    EXPECT_NEAR(Obs(it->second, "S2W"), r.m_L2Cnr.Value() * 0.25, 0.0011) << id;
                }
                ++compared;
            }
            // Keeps the test from passing when the loop compared few satellites or none.
            EXPECT_GE(compared, 8);
            gps = true;
        }
        if (m.number == 1012 && !glo) {
            auto d = std::make_unique<CRTCMMSGV31_1012>();
            ASSERT_EQ(RtcmDecodeBody(*d, m.body.data(), static_cast<int>(m.body.size())), ERtcmDecode_OK);
            int compared = 0;
            for (uint64_t i = 0; i < d->m_Header.m_NumSats.Value(); ++i) {
                const auto& r = d->m_Records[i];
                char id[8];
                std::snprintf(id, sizeof id, "R%02u", static_cast<unsigned>(r.m_SatID.Value()));
                const auto it = e.sat.find(id);
                // Unlike the GPS branch, a satellite absent from the RINEX epoch is skipped; the
                // minimum count below still applies.
                if (it == e.sat.end()) continue;
                // The GLONASS whole part counts in units of two light-milliseconds, 2 x 299792.458
                // m.
                const double c1 = r.m_L1Amb.Value() * 599584.916 + r.m_L1Psr.Value() * 0.02;
                const double c2 = c1 + static_cast<int64_t>(r.m_L2PsrDiff.Value()) * 0.02;
                EXPECT_NEAR(Obs(it->second, "C1C"), c1, 0.0011) << id;
                if (!std::isnan(Obs(it->second, "C2C"))) {
                    EXPECT_NEAR(Obs(it->second, "C2C"), c2, 0.0011) << id;
                }
                EXPECT_NEAR(Obs(it->second, "S1C"), r.m_L1Cnr.Value() * 0.25, 0.0011) << id;
                ++compared;
            }
            EXPECT_GE(compared, 5);
            glo = true;
        }
        if (m.number == 1005 && !station) {
            CRTCMMSGV31_1005 d;
            ASSERT_EQ(RtcmDecodeBody(d, m.body.data(), static_cast<int>(m.body.size())), ERtcmDecode_OK);
            // The coordinates are signed counts of 0.1 mm, hence the cast and the scale of 1e-4.
            EXPECT_NEAR(static_cast<int64_t>(d.m_EcefX.Value()) * 1e-4, e.approx[0], 1e-4);
            EXPECT_NEAR(static_cast<int64_t>(d.m_EcefY.Value()) * 1e-4, e.approx[1], 1e-4);
            EXPECT_NEAR(static_cast<int64_t>(d.m_EcefZ.Value()) * 1e-4, e.approx[2], 1e-4);
            station = true;
        }
    }
    EXPECT_TRUE(gps && glo && station);
}

TEST(Rtcm3Recorded, EphemeridesAgreeWithConvbin)
{
    const std::string input = rtcm3test::Anchor("rtklib_testglo.rtcm3");
    const auto frames = Load("rtklib_testglo.rtcm3");
    if (frames.empty()) FAIL() << "recorded data not found under ZOL_DATA_DIR";
    if (testtools::FindTool("convbin").empty()) FAIL() << "convbin not installed";
    testtools::TempDir dir;
    ASSERT_FALSE(RunConvbin(dir, input, "2009/12/18 00:00:00", true).empty());
    rinexnav::File nav;
    ASSERT_TRUE(rinexnav::Read(dir.File("o.nav"), nav));

    // The fields are integers scaled by powers of two. Angles are sent in semicircles and RINEX
    // holds radians, so those are also multiplied by pi.
    const double p2_5 = std::ldexp(1.0, -5), p2_19 = std::ldexp(1.0, -19), p2_31 = std::ldexp(1.0, -31),
                 p2_33 = std::ldexp(1.0, -33), p2_43 = std::ldexp(1.0, -43), p2_11 = std::ldexp(1.0, -11),
                 p2_20 = std::ldexp(1.0, -20), p2_30 = std::ldexp(1.0, -30), pi = 3.1415926535898;
    int gpsSeen = 0, gloSeen = 0;
    for (const auto& m : frames) {
        if (m.number == 1019) {
            auto d = std::make_unique<CRTCMMSGV31_1019>();
            ASSERT_EQ(RtcmDecodeBody(*d, m.body.data(), static_cast<int>(m.body.size())), ERtcmDecode_OK);
            const auto& r = d->m_Records[0];
            for (const auto& rec : nav.records) {
                // A satellite can have several records in the file; the issue number in adVal[3]
                // picks the one made from the same data set.
                if (rec.cSys != 'G' || rec.iPrn != static_cast<int>(r.m_SatID.Value()) ||
                    rec.adVal[3] != static_cast<double>(r.m_IODE.Value()))
                    continue;
                // The indexes follow the order of values in a RINEX navigation record, starting
                // with the clock bias at 0.
                const auto& v = rec.adVal;
                EXPECT_TRUE(Near12(v[0], static_cast<int64_t>(r.m_Af0.Value()) * p2_31));
                EXPECT_TRUE(Near12(v[4], static_cast<int64_t>(r.m_Crs.Value()) * p2_5));
                EXPECT_TRUE(Near12(v[6], static_cast<int64_t>(r.m_M0.Value()) * p2_31 * pi));
                EXPECT_TRUE(Near12(v[8], r.m_Ecc.Value() * p2_33));
                EXPECT_TRUE(Near12(v[10], r.m_SqrtA.Value() * p2_19));
                EXPECT_TRUE(Near12(v[11], r.m_Toe.Value() * 16.0));
                EXPECT_TRUE(Near12(v[18], static_cast<int64_t>(r.m_OmegaDot.Value()) * p2_43 * pi));
                EXPECT_TRUE(Near12(v[26], static_cast<double>(r.m_IODC.Value())));
                ++gpsSeen;
                // A frame without a matching record is not an error in itself; the counts after
                // the loop demand enough matches.
                break;
            }
        }
        if (m.number == 1020) {
            auto d = std::make_unique<CRTCMMSGV31_1020>();
            ASSERT_EQ(RtcmDecodeBody(*d, m.body.data(), static_cast<int>(m.body.size())), ERtcmDecode_OK);
            const auto& r = d->m_Records[0];
            const auto sm = [](const CRTCMBit& f) { return static_cast<double>(static_cast<int64_t>(f.Value())); };
            for (const auto& rec : nav.records) {
                if (rec.cSys != 'R' || rec.iPrn != static_cast<int>(r.m_SatID.Value())) continue;
                const auto& v = rec.adVal;
                // The X position tells the data sets of one satellite apart. One step of the field
                // is 2^-11 km, about 0.49 m, while the tolerance is 1 cm, so neighbouring values
                // cannot both match.
                if (std::fabs(v[3] - sm(r.m_Xn) * p2_11) > 1e-5) continue; // another issue
                // RINEX stores the GLONASS clock bias with the opposite sign to the broadcast
                // value.
                EXPECT_TRUE(Near12(v[0], -sm(r.m_TauN) * p2_30));
                EXPECT_TRUE(Near12(v[1], sm(r.m_GammaN) * std::ldexp(1.0, -40)));
                EXPECT_TRUE(Near12(v[4], sm(r.m_XnDot) * p2_20));
                EXPECT_TRUE(Near12(v[7], sm(r.m_Yn) * p2_11));
                EXPECT_TRUE(Near12(v[11], sm(r.m_Zn) * p2_11));
                EXPECT_TRUE(Near12(v[13], sm(r.m_ZnDotDot) * p2_30));
                // The channel is sent with 7 added, so a field of 8 means channel 1.
                EXPECT_TRUE(Near12(v[10], static_cast<double>(r.m_FreqChannel.Value()) - 7.0));
                ++gloSeen;
                break;
            }
        }
    }
    EXPECT_GT(gpsSeen, 5);
    EXPECT_GT(gloSeen, 5);
}

TEST(Rtcm3Recorded, Msm7AgreesWithConvbin)
{
    const char* name = "gpsd_ublox-zed-f9t-rtcm3.log";
    const auto frames = Load(name);
    if (frames.empty()) FAIL() << "recorded data not found under ZOL_DATA_DIR";
    if (testtools::FindTool("convbin").empty()) FAIL() << "convbin not installed";
    testtools::TempDir dir;
    const std::string obs = RunConvbin(dir, rtcm3test::Anchor(name), "2019/10/17 00:00:00", false);
    ASSERT_FALSE(obs.empty());
    const ObsEpoch e = FirstEpoch(obs);

    for (const auto& m : frames) {
        if (m.number != 1077) continue;
        auto d = std::make_unique<CRTCMMSGV32_MSM7>();
        ASSERT_EQ(RtcmDecodeBody(*d, m.body.data(), static_cast<int>(m.body.size())), ERtcmDecode_OK);
        const uint64_t m1 = d->m_Header.m_SatMask1.Value(), m2 = d->m_Header.m_SatMask2.Value();
        const uint64_t sig = d->m_Header.m_SignalMask.Value();
        const int nsig = d->NumSignals();
        // s counts satellites in the mask and cell counts the cells present; they index the
        // satellite and signal arrays, which have no gaps for absent entries.
        int s = 0, cell = 0, compared = 0;
        for (int id = 1; id <= 64; ++id) {
            // The masks run from the highest bit down: ID 1 is the top bit of the first mask, ID
            // 33 the top bit of the second and ID 64 its lowest.
            const bool on = id <= 32 ? ((m1 >> (32 - id)) & 1) : ((m2 >> (64 - id)) & 1);
            if (!on) continue;
            // Milliseconds: whole ones plus 1024ths, so 70 and 512 give 70.5.
            const double rough = d->m_SatNms[s].m_Value.Value() + d->m_SatRrange[s].m_Value.Value() / 1024.0;
            int k = 0;
            for (int sid = 1; sid <= 32; ++sid) {
                if (!((sig >> (32 - sid)) & 1)) continue;
                // The cell mask has one row per satellite and nsig columns: satellite 2, signal 1
                // of 3 is element 7.
                const int flag = static_cast<int>(d->m_CellMask[s * nsig + k].m_Value.Value());
                // The column advances even for an absent cell, whereas cell moves only past
                // present ones. It must also move for signals that are not compared, or later
                // values would be read from the wrong place.
                ++k;
                if (!flag) continue;
                if (sid == 2) { // L1 C/A
                    // A signed correction in steps of 2^-29 ms, about 0.56 mm.
                    const double fine = static_cast<int64_t>(d->m_SigFPsrExt[cell].m_Value.Value()) *
                                        std::ldexp(1.0, -29);
                    char sat[8];
                    std::snprintf(sat, sizeof sat, "G%02d", id);
                    const auto it = e.sat.find(sat);
                    ASSERT_NE(it, e.sat.end()) << sat;
                    EXPECT_NEAR(it->second.at("C1C"), (rough + fine) * kClight * 1e-3, 0.0011) << sat;
                    ++compared;
                }
                ++cell;
            }
            ++s;
        }
        EXPECT_GE(compared, 5);
        // Only the first 1077 frame matches the epoch read; reaching the end of the loop means
        // there was none.
        return;
    }
    FAIL() << "no 1077 frame";
}

TEST(Rtcm3Recorded, RandomBodiesFailCleanly)
{
    // The fixed seed gives the same bodies on each run.
    std::mt19937 rng(3);
    const int numbers[] = {1001, 1004, 1009, 1012, 1005, 1006, 1007, 1008, 1033, 1019, 1020, 1045,
                           63,   1071, 1072, 1073, 1074, 1075, 1076, 1077};
    int ok = 0, refused = 0;
    for (int trial = 0; trial < 400; ++trial) {
        // 400 trials over 20 numbers give each one 20 bodies.
        const int n = numbers[trial % 20];
        Bytes body(1 + rng() % 300);
        for (auto& c : body) c = static_cast<unsigned char>(rng());
        if (trial % 3 == 0 && body.size() > 22) { // plausible MSM masks now and then
            // The satellite mask starts at bit 73, so these two lines clear satellites 1 to 10 and
            // leave fewer cells to exceed the limit.
            body[9] = 0;
            body[10] &= 0x1F;
        }
        auto msg = MakeFor(n);
        const int r = RtcmDecodeBody(*msg, body.data(), static_cast<int>(body.size()));
        if (r == ERtcmDecode_OK) {
            // An accepted body must not claim more bits than it was given.
            EXPECT_LE(msg->GetBitLength(), 8 * static_cast<int>(body.size()));
            ++ok;
        } else {
            EXPECT_TRUE(r == ERtcmDecode_Short || r == ERtcmDecode_BadCount) << r;
            ++refused;
        }
    }
    // Both outcomes must occur, or one of the branches above would have checked nothing.
    EXPECT_GT(refused, 0);
    EXPECT_GT(ok, 0);
}
} // namespace
