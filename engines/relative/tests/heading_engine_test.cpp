// The heading engine over a recorded two-antenna pair (static_1m_2024:
// base.obs as the base antenna, rover.obs as the rover antenna, both
// surveyed): one heading RTK result carried over the following epochs
// against the surveyed heading, pitch and length; the states the engine
// must reach on bad input; the length learning, the modes and the attitude.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engines/relative/tests/HeadingRun.h"

using headingrun::Pair;

namespace {

class HeadingEngineRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pair_.Open());
        pair_.Attitude(heading_, pitch_, length_);
        headingrun::MakeHeadingResult(pair_, *rtk_);
        ASSERT_GE(rtk_->stSolution.usSatCount, 8) << "the survey gives too few integer ambiguities";
    }
    void CarryOverTwoMinutes();
    int Run(StArtkSolution_t& out) { return eng_->ProcessEpoch(pair_.base.get(), pair_.roverEp.get(), pair_.eph.get(), rtk_.get(), &out); }
    static double HeadingError(double a, double b)
    {
        double d = a - b;
        while (d > 180.0) d -= 360.0;
        while (d < -180.0) d += 360.0;
        return d;
    }

    Pair pair_;
    double heading_ = 0, pitch_ = 0, length_ = 0;
    std::unique_ptr<StEpochRec_t> rtk_ = std::make_unique<StEpochRec_t>();
    std::unique_ptr<HeadingEngine> eng_ = std::make_unique<HeadingEngine>();
};

} // namespace

TEST_F(HeadingEngineRun, OneResultCarriedOverTwoMinutesGivesTheSurveyedAttitude) { CarryOverTwoMinutes(); }

// The receiver's time went back (the pair replayed again): started afresh,
// the engine gives the first pass's solutions again, epoch by epoch, to the
// millimetre and the thousandth of a degree, as a fresh engine; nothing of
// the later time (the last good solution the velocity is differenced
// against, the slip memory, the learnt length) is carried into the second.
TEST_F(HeadingEngineRun, StartedAfreshAfterTheTimeWentBackGivesTheFirstPassesSolutions)
{
    const std::string dir = headingrun::DataDir();
    for (const int32_t mode : {HeadingMode_FixLength, HeadingMode_Static}) {
        SCOPED_TRACE(mode == HeadingMode_Static ? "STATIC (running means)" : "fixed length (length learning)");
        eng_ = std::make_unique<HeadingEngine>();
        eng_->SetMode(mode);
        auto pass = [&](std::vector<StArtkSolution_t>* outs) {
            ASSERT_TRUE(pair_.baseObs.Open(dir + "base.obs") && pair_.roverObs.Open(dir + "rover.obs"));
            for (int k = 0; k < 60; ++k) {
                ASSERT_TRUE(pair_.Next()) << k;
                StArtkSolution_t out;
                memset(&out, 0, sizeof(out));
                Run(out);
                outs->push_back(out);
            }
        };
        std::vector<StArtkSolution_t> first, second;
        ASSERT_NO_FATAL_FAILURE(pass(&first));
        eng_->StartAfresh();
        ASSERT_NO_FATAL_FAILURE(pass(&second));
        EXPECT_EQ(eng_->Mode(), mode);
        int fixed = 0;
        for (size_t i = 0; i < first.size(); ++i) {
            const StArtkSolution_t &a = first[i], &b = second[i];
            EXPECT_EQ(b.iStatus, a.iStatus) << "epoch " << i;
            EXPECT_EQ(b.iVelStatus, a.iVelStatus) << "epoch " << i;
            EXPECT_EQ(b.iAmbType, a.iAmbType) << "epoch " << i;
            if (a.iStatus != 0 || b.iStatus != 0) continue;
            fixed += a.iAmbType > 8;
            EXPECT_LE(std::hypot(b.adVector_m[0] - a.adVector_m[0], b.adVector_m[1] - a.adVector_m[1],
                                 b.adVector_m[2] - a.adVector_m[2]),
                      0.001)
                << "epoch " << i;
            EXPECT_NEAR(b.stHeading.fHeading_deg, a.stHeading.fHeading_deg, 0.001) << "epoch " << i;
            EXPECT_NEAR(b.stHeading.fBaselineLen_m, a.stHeading.fBaselineLen_m, 0.001) << "epoch " << i;
        }
        EXPECT_GE(fixed, 50);
    }
}

// The RTK result may reference each group to a low satellite; its multipath
// would then enter every double difference of the group (the solve weighs
// them one by one): on this pair the heading would be 0.2 degree off.
TEST_F(HeadingEngineRun, ResultWithLowReferencesGivesTheSurveyedAttitude)
{
    headingrun::MakeHeadingResult(pair_, *rtk_, 16, 0.0, true);
    CarryOverTwoMinutes();
}

void HeadingEngineRun::CarryOverTwoMinutes()
{
    StArtkSolution_t out;
    int epochs = 0, fixed = 0, lengthWithin = 0;
    double sumH2 = 0, sumP2 = 0;
    for (int k = 0; k < 120; ++k) {
        if (k > 0) {
            ASSERT_TRUE(pair_.Next()) << k;
        }
        memset(&out, 0, sizeof(out));
        ++epochs;
        ASSERT_EQ(Run(out), 1) << k;
        if (out.iStatus != 0) continue;
        EXPECT_EQ(out.dSecOfWeek, pair_.roverEp->stHeader.uiMsOfWeek / 1000.0);
        EXPECT_EQ(out.uiStationId, 999u);
        EXPECT_EQ(out.fElevMask_deg, 2.0f);
        if (out.iAmbType < 9) continue;
        ++fixed;
        const double dh = HeadingError(out.stHeading.fHeading_deg, heading_);
        sumH2 += dh * dh;
        sumP2 += (out.stHeading.fPitch_deg - pitch_) * (out.stHeading.fPitch_deg - pitch_);
        if (std::fabs(out.stHeading.fBaselineLen_m - length_) <= 0.002) ++lengthWithin;
        EXPECT_GT(out.stHeading.fHeadingStd_deg, 0.0f);
        EXPECT_LT(out.stHeading.fHeadingStd_deg, 1.0f);
        EXPECT_GT(out.usUsed, 6);
    }
    ASSERT_GE(fixed * 100, epochs * 95) << fixed << " fixed of " << epochs;
    const double rmsH = std::sqrt(sumH2 / fixed), rmsP = std::sqrt(sumP2 / fixed);
    EXPECT_LT(rmsH, 0.1) << "heading RMS against the survey (deg), surveyed " << heading_;
    EXPECT_LT(rmsP, 0.3) << "pitch RMS against the survey (deg), surveyed " << pitch_;
    EXPECT_GE(lengthWithin * 100, fixed * 95) << lengthWithin << " of " << fixed << " within 2 mm of " << length_;
    // The velocity of a still baseline.
    EXPECT_EQ(out.iVelStatus, 0);
    EXPECT_LT(out.dHorSpeed_mps, 0.01);
}


// Bad input ends the epoch in the engine's states: nothing computed, or a
// solution not reported as fixed; nothing crashes.
TEST_F(HeadingEngineRun, BadInputGivesNoFixedHeading)
{
    struct Case {
        const char* what;
        int ret;       // ProcessEpoch's result
        bool computed; // status 0
        bool fixed;    // type 9 or more
    } cases[] = {
        {"RTK result with mode word 0", 0, false, false},
        {"no RTK result held", 0, false, false},
        {"rover antenna lost every satellite", 0, false, false},
        {"base antenna lost every satellite", 0, false, false},
        {"antennas swapped against the result", -1, false, false},
        {"baseline 0.25 m longer in the result (FIXLENGTH)", 1, true, false},
        {"baseline 0.25 m longer in the result (VARIABLELENGTH)", 1, true, true},
    };
    for (const Case& c : cases) {
        HeadingEngine eng;
        StArtkSolution_t out;
        memset(&out, 0, sizeof(out));
        auto rtk = std::make_unique<StEpochRec_t>(*rtk_);
        auto rover = std::make_unique<StRangeEpoch_t>(*pair_.roverEp);
        auto base = std::make_unique<StBaseObsEpoch_t>(*pair_.base);
        const StEpochRec_t* r = rtk.get();
        const std::string what = c.what;
        if (what.find("mode word 0") != std::string::npos) rtk->stSolution.uiMode = 0;
        if (what.find("no RTK") != std::string::npos) r = nullptr;
        if (what.find("rover antenna") != std::string::npos) rover->uiObsCount = 0;
        if (what.find("base antenna") != std::string::npos) base->uiObsCount = 0;
        if (what.find("swapped") != std::string::npos) {
            memcpy(base->astObs, pair_.roverEp->astObs, sizeof(base->astObs));
            base->uiObsCount = pair_.roverEp->uiObsCount;
            memcpy(rover->astObs, pair_.baseEp->astObs, sizeof(rover->astObs));
            rover->uiObsCount = pair_.baseEp->uiObsCount;
        }
        if (what.find("longer") != std::string::npos) headingrun::MakeHeadingResult(pair_, *rtk, 16, 0.25);
        if (what.find("VARIABLELENGTH") != std::string::npos) eng.SetMode(HeadingMode_VariableLength);
        const int ret = eng.ProcessEpoch(base.get(), rover.get(), pair_.eph.get(), r, &out);
        if (c.ret >= 0) {
            EXPECT_EQ(ret, c.ret) << c.what;
        }
        EXPECT_EQ(out.iStatus == 0, c.computed) << c.what;
        EXPECT_EQ(out.iStatus == 0 && out.iAmbType >= 9, c.fixed) << c.what << " type " << out.iAmbType;
        EXPECT_EQ(out.dSecOfWeek, pair_.roverEp->stHeader.uiMsOfWeek / 1000.0) << c.what;
        if (!c.computed) {
            EXPECT_EQ(out.iVelStatus, 1) << c.what;
            EXPECT_EQ(eng.LastGood().iStatus, 1) << c.what << ": the last good solution is kept";
        }
        if (what.find("FIXLENGTH") != std::string::npos) {
            EXPECT_EQ(out.iAmbType, 7) << "narrow-lane integer 16 lowered to 7";
            EXPECT_NEAR(out.stHeading.fBaselineLen_m, length_, 0.005) << "the solve still finds the true length";
        }
    }
}

TEST_F(HeadingEngineRun, TrackedCountIsTheNumberOfSatellitesOfTheRoverEpoch)
{
    StArtkSolution_t out;
    rtk_->stSolution.uiMode = 0;
    ASSERT_EQ(Run(out), 0);
    std::vector<unsigned> seen;
    for (uint32_t i = 0; i < pair_.roverEp->uiObsCount; ++i)
        if (seen.empty() || seen.back() != pair_.roverEp->astObs[i].usSatIndex) seen.push_back(pair_.roverEp->astObs[i].usSatIndex);
    EXPECT_EQ(out.usTracked, seen.size());
    EXPECT_EQ(out.iStatus, 1);
    EXPECT_EQ(out.usUsed, 0);
}

// STATIC reports running means of the RTK result's attitude; headings are
// averaged on the circle (a north-pointing baseline seen at 359 and 1 degrees
// reads 0, not 180).
TEST_F(HeadingEngineRun, StaticModeReportsTheMeansOfTheIntegerSolutions)
{
    struct Case {
        double first_deg, second_deg, mean_deg;
    };
    const Case cases[] = {{359.0, 1.0, 0.0}, {350.0, 20.0, 5.0}, {10.0, 20.0, 15.0}, {179.0, 181.0, 180.0},
                          {300.0, 330.0, 315.0}};
    StArtkSolution_t out;
    const double lat = pair_.baseLat * headingrun::kDeg, lon = pair_.baseLon * headingrun::kDeg;
    double R[9];
    DDEnuRotation(lat, lon, R);
    const double* b0 = rtk_->stSolution.adBaseline;
    const double L = std::sqrt(b0[0] * b0[0] + b0[1] * b0[1] + b0[2] * b0[2]);
    for (const Case& c : cases) {
        eng_ = std::make_unique<HeadingEngine>();
        eng_->SetMode(HeadingMode_Static);
        const double headings[2] = {c.first_deg, c.second_deg};
        for (int k = 0; k < 2; ++k) {
            const double h = headings[k] * headingrun::kDeg;
            const double n = L * std::cos(h), e = L * std::sin(h);
            double* v = rtk_->stSolution.adBaseline;
            for (int i = 0; i < 3; ++i) v[i] = R[i] * n + R[3 + i] * e;
            ASSERT_TRUE(pair_.Next());
            ASSERT_EQ(Run(out), 1);
            ASSERT_EQ(out.iStatus, 0);
            ASSERT_GE(out.iAmbType, 9);
        }
        EXPECT_LT(HeadingError(out.stHeading.fHeading_deg, c.mean_deg), 1e-3) << c.first_deg << " " << c.second_deg;
        EXPECT_GT(HeadingError(out.stHeading.fHeading_deg, c.mean_deg), -1e-3) << c.first_deg << " " << c.second_deg;
        EXPECT_GE(out.stHeading.fHeading_deg, 0.0f);
        EXPECT_LT(out.stHeading.fHeading_deg, 360.0f);
    }
    EXPECT_NEAR(out.stHeading.fBaselineLen_m, L, 1e-4);
    EXPECT_EQ(eng_->StaticCount(), 2u);
    // The record keeps the solved vector itself.
    double bt[3];
    pair_.Baseline(bt);
    EXPECT_NEAR(out.adVector_m[0], bt[0], 0.01);
}
