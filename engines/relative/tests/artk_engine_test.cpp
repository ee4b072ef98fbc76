// The ARTK engine over the recorded static pair: an RTK result at the
// surveyed position carried forward epoch by epoch, against the survey;
// the age limit, a result of the wrong kind, reset, ionosphere records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/ArtkRtkResult.h"
#include "devices/testsupport/RinexFixture.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "engines/relative/artk/ARTKEngine.h"
#include "gnss/ephem/Ephemeris.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

constexpr double kDeg = M_PI / 180.0;

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

class ArtkEngineRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string dir = DataDir();
        std::ifstream pos(dir + "rover_position.txt");
        ASSERT_TRUE(rinexnav::Read(dir + "base.nav", nav_) && obs_.Open(dir + "rover.obs") && (pos >> lat_ >> lon_ >> h_))
            << "recorded data not found under " << dir << " (ZOL_DATA_DIR)";
        truth_ = CCoord::FromGeodetic(lat_ * kDeg, lon_ * kDeg, h_);
        ep_ = std::make_unique<StRangeEpoch_t>();
        ASSERT_TRUE(obs_.Next(*ep_));
        rinexfixture::LoadNav(nav_, ep_->stHeader.uiMsOfWeek / 1000.0, *eph_);
    }
    // An integer RTK result at the surveyed position for the current epoch:
    // its rover list and channel table as the RTK process returns them.
    void MakeResult(int kind = 16, uint32_t posType = 50) { MakeArtkRtkResult(*rtk_, *ep_, *eph_, truth_, kind, posType); }
    double HorizontalAndUpError(const StArtkSolution_t& o, double* up) const
    {
        const double d[3] = {o.dX - truth_.dX, o.dY - truth_.dY, o.dZ - truth_.dZ};
        const double sp = std::sin(lat_ * kDeg), cp = std::cos(lat_ * kDeg);
        const double sl = std::sin(lon_ * kDeg), cl = std::cos(lon_ * kDeg);
        const double n = -sp * cl * d[0] - sp * sl * d[1] + cp * d[2];
        const double e = -sl * d[0] + cl * d[1];
        *up = cp * cl * d[0] + cp * sl * d[1] + sp * d[2];
        return std::sqrt(n * n + e * e);
    }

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

TEST_F(ArtkEngineRun, CarriesAnRtkResultForwardWithinFiveCentimetres)
{
    StArtkSolution_t out;
    MakeResult();
    // The epoch of the result itself has nothing to difference against yet
    // beyond itself; the engine solves from the next epoch on.
    EXPECT_EQ(eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, rtk_.get(), &out), 1);
    int epochs = 0, computed = 0, within = 0;
    for (int k = 1; k <= 95 && obs_.Next(*ep_); ++k) {
        if (k == 60) MakeResult(); // a newer RTK result replaces the reference
        ++epochs;
        EXPECT_EQ(eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, rtk_.get(), &out), 1) << k;
        if (out.iStatus != 0) continue;
        ++computed;
        double up = 0;
        const double hor = HorizontalAndUpError(out, &up);
        if (hor < 0.05 && std::fabs(up) < 0.05) ++within;
        EXPECT_EQ(out.dSecOfWeek, ep_->stHeader.uiMsOfWeek / 1000.0);
        EXPECT_EQ(out.uiStationId, 7u);
        EXPECT_GT(out.usUsed, 5);
        EXPECT_LE(out.iAmbType, 16);
        EXPECT_GT(out.fPdop, 0.0f);
    }
    ASSERT_GT(epochs, 90);
    EXPECT_GE(computed * 10, epochs * 9) << computed << " of " << epochs;
    EXPECT_GE(within * 10, epochs * 9) << within << " of " << epochs << " within 5 cm";
    // A static receiver: the last velocity is near zero.
    EXPECT_EQ(out.iVelStatus, 0);
    EXPECT_LT(out.dHorSpeed_mps, 0.05);
    EXPECT_GT(out.stArtk.usGoodCount, 10);
}

TEST_F(ArtkEngineRun, NoSolutionWithoutAReferenceOrWithOldBaseData)
{
    StArtkSolution_t out;
    // No RTK result, and one of single-point kind: nothing.
    EXPECT_EQ(eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, nullptr, &out), 0);
    EXPECT_EQ(out.iStatus, 1);
    MakeResult(16, 16);
    EXPECT_EQ(eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, rtk_.get(), &out), 0);
    EXPECT_EQ(out.iStatus, 1);
    // A good result with a limit of 5 s: solutions for 5 s, then none.
    MakeResult();
    eng_->m_uiAgeLimit_s = 5;
    EXPECT_EQ(eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, rtk_.get(), &out), 1);
    std::vector<int> status;
    for (int k = 1; k <= 7 && obs_.Next(*ep_); ++k) {
        eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, rtk_.get(), &out);
        status.push_back(out.iStatus);
    }
    EXPECT_EQ(status, (std::vector<int>{0, 0, 0, 0, 0, 1, 1}));
    // Reset forgets the reference; the same result (same second) is not
    // taken again.
    eng_->Reset(0);
    EXPECT_EQ(eng_->ReferenceSolution().iStatus, 1);
    EXPECT_EQ(eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, rtk_.get(), &out), 0);
}

// The receiver's time went back (the recording replayed again, with the
// RTK results of its epochs again): the engine sees the step itself and
// starts afresh, so the second pass gives the first pass's solutions and
// velocities, epoch by epoch, to the millimetre; nothing of the later time
// (the last solution the velocity is differenced against, the RTK result,
// the counters) is carried into it.
TEST_F(ArtkEngineRun, RecordingReplayedAgainGivesTheFirstPassesSolutions)
{
    auto pass = [&](std::vector<StArtkSolution_t>* outs) {
        StArtkSolution_t out;
        MakeResult();
        eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, rtk_.get(), &out);
        outs->push_back(out);
        for (int k = 1; k <= 45 && obs_.Next(*ep_); ++k) {
            if (k == 25) MakeResult();
            eng_->ProcessEpoch(ep_.get(), eph_.get(), 0, rtk_.get(), &out);
            outs->push_back(out);
        }
    };
    std::vector<StArtkSolution_t> first, second;
    pass(&first);
    ASSERT_TRUE(obs_.Open(DataDir() + "rover.obs"));
    ASSERT_TRUE(obs_.Next(*ep_));
    pass(&second);
    ASSERT_EQ(first.size(), 46u);
    ASSERT_EQ(second.size(), first.size());
    int computed = 0, velocities = 0;
    for (size_t i = 0; i < first.size(); ++i) {
        const StArtkSolution_t &a = first[i], &b = second[i];
        EXPECT_EQ(b.iStatus, a.iStatus) << "epoch " << i;
        EXPECT_EQ(b.iVelStatus, a.iVelStatus) << "epoch " << i;
        EXPECT_EQ(b.iAmbType, a.iAmbType) << "epoch " << i;
        EXPECT_EQ(b.iVelType, a.iVelType) << "epoch " << i;
        if (a.iStatus == 0 && b.iStatus == 0) {
            ++computed;
            EXPECT_LE(std::hypot(b.dX - a.dX, b.dY - a.dY, b.dZ - a.dZ), 0.001) << "epoch " << i;
        }
        if (a.iVelStatus == 0 && b.iVelStatus == 0) {
            ++velocities;
            EXPECT_LE(std::hypot(b.adVelXyz_mps[0] - a.adVelXyz_mps[0], b.adVelXyz_mps[1] - a.adVelXyz_mps[1],
                                 b.adVelXyz_mps[2] - a.adVelXyz_mps[2]),
                      0.001)
                << "epoch " << i;
        }
    }
    EXPECT_GE(computed, 40);
    EXPECT_GE(velocities, 35);
}

TEST_F(ArtkEngineRun, IonosphereRecordsOutsideTheBroadcastRangesAreRefused)
{
    StIonoParams_t p;
    memset(&p, 0, sizeof p);
    rinexfixture::GpsKlobuchar(nav_, p);
    EXPECT_EQ(eng_->SetIonoParams(p), 1);
    StIonoParams_t bad = p;
    bad.dAlpha[0] = 1e-6; // above 2^-23
    EXPECT_EQ(eng_->SetIonoParams(bad), 0);
    bad = p;
    bad.dBeta[3] = std::nan("");
    EXPECT_EQ(eng_->SetIonoParams(bad), 0);
}
