// The ARTK engine at the edges of its input, on the recorded static pair:
// a week change between the reference and the current epoch (the recording
// moved in time, its GPS orbits with it), a base whose position jumps
// between RTK results, and RTK results that carry non-finite values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "devices/testsupport/ArtkRtkResult.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "engines/relative/artk/ARTKEngine.h"
#include "gnss/ephem/Ephemeris.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

constexpr double kDeg = M_PI / 180.0;
constexpr double kWeek = 604800.0;
constexpr double kEarthRate = 7.2921151467e-5;

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

class ArtkEdges : public ::testing::Test {
protected:
    // The recording's GPS part, moved by shift_s seconds (0: as recorded).
    void Open(double shift_s)
    {
        shift_ = shift_s;
        const std::string dir = DataDir();
        std::ifstream pos(dir + "rover_position.txt");
        ASSERT_TRUE(rinexnav::Read(dir + "base.nav", nav_) && obs_.Open(dir + "rover.obs") && (pos >> lat_ >> lon_ >> h_))
            << "recorded data not found under " << dir << " (ZOL_DATA_DIR)";
        truth_ = CCoord::FromGeodetic(lat_ * kDeg, lon_ * kDeg, h_);
        ep_ = std::make_unique<StRangeEpoch_t>();
        const double t0 = FirstSow();
        ASSERT_TRUE(Next());
        // For every GPS satellite the record nearest the start, its times
        // moved; the right ascension of the node moves with them so that the
        // satellite stands where it stood.
        std::map<unsigned, const rinexnav::Record*> best;
        for (const auto& r : nav_.records) {
            if (r.cSys != 'G' || rinexnav::SatIndexOf(r) == 0) continue;
            const unsigned q = rinexnav::SatIndexOf(r);
            if (best.count(q) == 0 || std::fabs(rinexnav::EpochSow(r) - t0) < std::fabs(rinexnav::EpochSow(*best[q]) - t0))
                best[q] = &r;
        }
        for (const auto& kv : best) {
            StGpsEphem_t e = rinexnav::ToGps(*kv.second);
            const double toe = e.uWeek * kWeek + e.dToe + shift_s;
            const double toc = e.uWeek * kWeek + e.dToc + shift_s;
            e.uWeek = e.uZWeek = static_cast<uint32_t>(std::floor(toe / kWeek));
            // The node is counted from the start of the week of toe.
            e.dOmega0 += kEarthRate * (toe - e.uWeek * kWeek - e.dToe);
            e.dToe = toe - e.uWeek * kWeek;
            e.dToc = toc - std::floor(toc / kWeek) * kWeek;
            e.dTow = std::fmod(e.dTow + shift_s, kWeek);
            eph_->SetGpsEphem(e);
        }
    }
    double FirstSow()
    {
        rinexobs::Reader r;
        StRangeEpoch_t e;
        r.Open(DataDir() + "rover.obs");
        return r.Next(e) ? e.stHeader.uiMsOfWeek / 1000.0 : 0.0;
    }
    // The next epoch, GPS observations only, moved in time.
    bool Next()
    {
        if (!obs_.Next(*ep_)) return false;
        StRangeEpoch_t& e = *ep_;
        uint32_t n = 0;
        for (uint32_t i = 0; i < e.uiObsCount; ++i)
            if (e.astObs[i].usSatIndex >= 1 && e.astObs[i].usSatIndex <= 32) e.astObs[n++] = e.astObs[i];
        e.uiObsCount = n;
        const double t = e.stHeader.usWeek * kWeek + e.stHeader.uiMsOfWeek / 1000.0 + shift_;
        e.stHeader.usWeek = static_cast<uint16_t>(std::floor(t / kWeek));
        e.stHeader.uiMsOfWeek = static_cast<uint32_t>(std::llround((t - e.stHeader.usWeek * kWeek) * 1000.0)) % 604800000u;
        return true;
    }
    // An integer RTK result for the current epoch at `at`.
    void MakeResult(const CCoord& at) { MakeArtkRtkResult(*rtk_, *ep_, *eph_, at); }
    static double Distance(const StArtkSolution_t& o, const CCoord& p)
    {
        return std::sqrt((o.dX - p.dX) * (o.dX - p.dX) + (o.dY - p.dY) * (o.dY - p.dY) + (o.dZ - p.dZ) * (o.dZ - p.dZ));
    }

    double shift_ = 0;
    rinexnav::File nav_;
    rinexobs::Reader obs_;
    double lat_ = 0, lon_ = 0, h_ = 0;
    CCoord truth_;
    std::unique_ptr<StRangeEpoch_t> ep_;
    std::unique_ptr<CEphemeris> eph_ = std::make_unique<CEphemeris>();
    std::unique_ptr<StEpochRec_t> rtk_ = std::make_unique<StEpochRec_t>();
    std::unique_ptr<ARTKEngine> eng_ = std::make_unique<ARTKEngine>();
};

} // namespace

TEST_F(ArtkEdges, CarriesTheSolutionAcrossAWeekChange)
{
    // The recording moved so that its 25th epoch is the first of a week.
    Open(kWeek - FirstSow() - 25.0);
    ASSERT_FALSE(HasFatalFailure());
    const uint16_t firstWeek = ep_->stHeader.usWeek;
    StArtkSolution_t out;
    MakeResult(truth_);
    eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, rtk_.get(), &out);
    int epochs = 0, within = 0, nextWeek = 0, last = 0;
    for (int k = 1; k <= 50 && Next(); ++k) {
        // Results before and after the change.
        if (k == 20 || k == 30) {
            MakeResult(truth_);
            last = k;
        }
        ++epochs;
        if (ep_->stHeader.usWeek != firstWeek) ++nextWeek;
        eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, rtk_.get(), &out);
        ASSERT_EQ(out.usWeek, ep_->stHeader.usWeek) << k;
        if (out.iStatus != 0) continue;
        if (Distance(out, truth_) < 0.05) ++within;
        // Ages and velocities across the change are those of seconds.
        EXPECT_NEAR(out.fDiffAge_s, k - last, 0.01) << k;
        if (out.iVelStatus == 0) {
            EXPECT_LT(out.dHorSpeed_mps, 0.05) << k;
        }
    }
    ASSERT_GT(nextWeek, 20) << "the recording did not cross the week";
    EXPECT_GE(within * 10, epochs * 9) << within << " of " << epochs << " within 5 cm";
}

TEST_F(ArtkEdges, FollowsABaseWhosePositionJumps)
{
    Open(0.0);
    ASSERT_FALSE(HasFatalFailure());
    // The base moved by a metre: the RTK results move with it, and back.
    const StGeodeticPos_t g = truth_.ToGeodetic();
    const CCoord moved = CCoord::FromGeodetic(g.dLat, g.dLon, g.dHeight + 1.0);
    StArtkSolution_t out;
    MakeResult(truth_);
    eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, rtk_.get(), &out);
    struct Span {
        int from, to;
        const CCoord* at;
        int within = 0, computed = 0;
    };
    Span spans[3] = {{1, 14, &truth_}, {15, 29, &moved}, {30, 45, &truth_}};
    for (int k = 1; k <= 45 && Next(); ++k) {
        if (k == 15) MakeResult(moved);
        if (k == 30) MakeResult(truth_);
        eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, rtk_.get(), &out);
        for (Span& s : spans) {
            if (k < s.from || k > s.to || out.iStatus != 0) continue;
            ++s.computed;
            if (Distance(out, *s.at) < 0.05) ++s.within;
        }
    }
    for (const Span& s : spans) {
        const int n = s.to - s.from + 1;
        EXPECT_GE(s.computed * 10, n * 9) << "epochs " << s.from << "-" << s.to;
        EXPECT_EQ(s.within, s.computed) << "epochs " << s.from << "-" << s.to << " away from the newest result";
    }
}

TEST_F(ArtkEdges, NonFiniteResultsAreNotTaken)
{
    Open(0.0);
    ASSERT_FALSE(HasFatalFailure());
    StArtkSolution_t out;
    struct Case {
        const char* what;
        void (*spoil)(StRtkSolution_t&);
    };
    const Case cases[] = {
        {"time", [](StRtkSolution_t& s) { s.dSecOfWeek = std::nan(""); }},
        {"ECEF position", [](StRtkSolution_t& s) { s.dX = std::nan(""); }},
        {"latitude", [](StRtkSolution_t& s) { s.dLat = std::nan(""); }},
        {"height", [](StRtkSolution_t& s) { s.dHeight = HUGE_VAL; }},
        {"covariance", [](StRtkSolution_t& s) { s.afCov[4] = std::nanf(""); }},
    };
    for (const Case& c : cases) {
        eng_ = std::make_unique<ARTKEngine>();
        MakeResult(truth_);
        c.spoil(rtk_->stSolution);
        eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, rtk_.get(), &out);
        ASSERT_TRUE(Next());
        eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, rtk_.get(), &out);
        EXPECT_EQ(out.iStatus, 1) << c.what;
        EXPECT_EQ(eng_->ReferenceSolution().iStatus, 1) << c.what;
        // A good result afterwards is taken.
        ASSERT_TRUE(Next());
        MakeResult(truth_);
        eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, rtk_.get(), &out);
        ASSERT_TRUE(Next());
        eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, rtk_.get(), &out);
        EXPECT_EQ(out.iStatus, 0) << c.what;
        EXPECT_TRUE(std::isfinite(out.dX) && std::isfinite(out.dLat)) << c.what;
    }
}
