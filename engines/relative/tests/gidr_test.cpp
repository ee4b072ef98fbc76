// GNSS/INS/odometer integration engine: timing and restarts, standstill
// detection, GNSS measurement selection, the three alignments, the simulated
// drive with an outage, lever arm and output offset, odometer input, debug
// text, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/cmd/cp_ins.h"
#include "common/geoid/zol_geoid.h"
#include "engines/relative/gidr/Gidr.h"
#include "engines/relative/tests/gidr_sim.h"
#include "engines/relative/ins/InsMath.h"

namespace {

// Engine results are in degrees while the simulator's truth is in radians, so multiplying by this
// takes truth to degrees and dividing takes results to radians.
constexpr double kR2D = 180.0 / 3.14159265358979323846;

// --- running the engine over a simulated trajectory -------------------------

std::vector<gidrsim::Epoch> Simulate(const gidrsim::Config& cfg)
{
    gidrsim::Simulator sim(cfg);
    std::vector<gidrsim::Epoch> out;
    // One record per IMU step: 600 s at 10 ms gives 60000, plus one to cover a quotient that the
    // cast truncates.
    out.reserve(static_cast<size_t>(sim.Duration_s() * 1000.0 / cfg.iImuStep_ms) + 1);
    gidrsim::Epoch e;
    while (sim.Next(&e)) out.push_back(e);
    return out;
}

// The first seconds of a configuration.
gidrsim::Config FirstSeconds(gidrsim::Config cfg, double seconds)
{
    // Whole segments are copied until the limit and the one that crosses it is shortened: segments
    // of 20 s and 30 s cut at 40 s become 20 s and 20 s. The configuration is taken by value, so
    // the caller's stays whole. Outages are left in the list even when they lie past the new end.
    std::vector<gidrsim::Segment> segs;
    double t = 0.0;
    for (const gidrsim::Segment& s : cfg.segments) {
        if (t >= seconds) break;
        gidrsim::Segment c = s;
        c.dDuration_s = std::min(s.dDuration_s, seconds - t);
        segs.push_back(c);
        t += c.dDuration_s;
    }
    cfg.segments = segs;
    return cfg;
}

// What one pass of Drive gathers. Negative alignment time means the engine never aligned. The two
// non-finite flags are kept apart so that a failure tells whether the output record or the
// engine's own state went bad.
struct RunStats {
    double dAlignTime_s = -1.0;
    int iAlignedBy = GIDR_ALIGNED_NONE;
    double dMaxPosErrGnss_m = 0.0;     // aligned, outside outages and settling
    double dMaxPosErrOutage_m = 0.0;   // during the outages
    double dMaxHeadingErr_deg = 0.0;   // from alignment on
    double dMaxAttErr_deg = 0.0;       // roll and pitch
    bool bNonFinite = false;
    bool bNonFiniteState = false;
    uint32_t uRestarts = 0;
    int iAlignedEpochs = 0;
    // Unaligned records are stored too, so the index maps straight to time: at 10 ms steps, index
    // n is the record at (n + 1) x 10 ms.
    std::vector<StGidrResult_t> results;   // one per IMU record
};

// With the defaults, position errors are left out for 10 s after an alignment or an outage, while
// heading and attitude errors count from the aligned record itself.
struct RunOptions {
    double dSettle_s = 10.0;           // after an alignment and after an outage
    double dHeadingFrom_s = 0.0;       // after the alignment
    const std::vector<std::pair<double, double>>* pOutages = nullptr;
};

// Looks at the engine's state behind the output, where a NaN could sit before it reaches a result.
// The covariance is packed: 120 entries are one triangle of a symmetric 15 x 15 matrix, 15 x 16 /
// 2.
bool StateFinite(const CL_GIDR& eng)
{
    bool ok = std::isfinite(eng.Latitude()) && std::isfinite(eng.Longitude()) && std::isfinite(eng.Height()) &&
              std::isfinite(eng.Roll()) && std::isfinite(eng.Pitch()) && std::isfinite(eng.Heading());
    for (int i = 0; i < 3; ++i)
        ok = ok && std::isfinite(eng.Velocity()[i]) && std::isfinite(eng.GyroBias()[i]) &&
             std::isfinite(eng.AccelBias()[i]);
    for (int i = 0; i < 120; ++i) ok = ok && std::isfinite(eng.Covariance()[i]);
    return ok;
}

// Feeds every record to the engine in order and compares each aligned result with the truth of the
// same record. The engine is the caller's and is not reset here, so settings made before the call
// apply and its state can be examined afterwards.
RunStats Drive(CL_GIDR& eng, const std::vector<gidrsim::Epoch>& epochs,
               const std::vector<std::pair<double, double>>& outages, const RunOptions& opt = RunOptions())
{
    StGidrSppSolution_t spp;
    std::memset(&spp, 0, sizeof(spp));
    // Until the first solution arrives the engine is handed a zeroed one, so it must carry the
    // same status the simulator gives during an outage; status 0 would offer latitude and
    // longitude 0 as a position.
    spp.uStatus = 1;
    RunStats st;
    st.results.reserve(epochs.size());
    uint8_t buf[GIDR_RESULT_SIZE];
    // Start of the current aligned stretch, negative while unaligned. It is reset when alignment
    // is lost, unlike st.dAlignTime_s, which keeps the first alignment of the run.
    double lastAlign = -1.0;
    for (const gidrsim::Epoch& ep : epochs) {
        // The last solution stays in place between GNSS epochs, so the engine sees the same one on
        // about a hundred records in a row and has to recognise it as already used.
        if (ep.bGnss) spp = ep.stSpp;
        // The odometer speed goes in before the epoch is processed, so that it is available to the
        // IMU record it came with.
        if (ep.bOdo) eng.InputOdometerSpeed(&ep.stOdo);
        StGidrSources_t src = {&spp, nullptr, nullptr};
        EXPECT_EQ(eng.ProcessEpoch(&ep.stImu, &src, buf), 0);
        StGidrResult_t r;
        // The result is written as bytes; copying it into the struct avoids reading the buffer
        // through a pointer of another type.
        std::memcpy(&r, buf, sizeof(r));
        st.results.push_back(r);
        const double t = ep.stTruth.dTime_s;
        // Finite output is required of every record, so this check comes before the one that skips
        // unaligned records.
        for (double v : {r.dLat_deg, r.dLon_deg, r.dHeight_m, r.dVelEast_mps, r.dVelNorth_mps, r.dVelUp_mps,
                         r.dRoll_deg, r.dPitch_deg, r.dHeading_deg})
            if (!std::isfinite(v)) st.bNonFinite = true;
        if (!StateFinite(eng)) st.bNonFiniteState = true;
        // Either sign of lost alignment ends the stretch, so the settling time starts afresh when
        // a restarted engine aligns again.
        if (!eng.Aligned() || r.iNotAligned) {
            lastAlign = -1.0;
            continue;
        }
        ++st.iAlignedEpochs;
        if (lastAlign < 0.0) lastAlign = t;
        if (st.dAlignTime_s < 0.0) {
            st.dAlignTime_s = t;
            st.iAlignedBy = eng.AlignedBy();
        }
        const double e = gidrsim::HorizontalError_m(r.dLat_deg / kR2D, r.dLon_deg / kR2D, ep.stTruth.dLat,
                                                    ep.stTruth.dLon);
        // Intervals are half open. With an outage from 250 s to 280 s and 10 s of settling, 279.99
        // s counts as outage, 285 s counts in neither maximum, and 290 s counts as GNSS again.
        bool outage = false, settling = t < lastAlign + opt.dSettle_s;
        for (const auto& o : outages) {
            if (t >= o.first && t < o.second) outage = true;
            if (t >= o.second && t < o.second + opt.dSettle_s) settling = true;
        }
        // Outage is tested first, so a record that is both in an outage and settling still counts
        // towards the outage maximum.
        if (outage)
            st.dMaxPosErrOutage_m = std::max(st.dMaxPosErrOutage_m, e);
        else if (!settling)
            st.dMaxPosErrGnss_m = std::max(st.dMaxPosErrGnss_m, e);
        if (t >= lastAlign + opt.dHeadingFrom_s) {
            // Heading goes through the wrapped difference: 359.9 deg against 0.1 deg is an error
            // of 0.2, not 359.8. Roll and pitch below stay near zero in these runs and are
            // subtracted directly.
            st.dMaxHeadingErr_deg = std::max(
                st.dMaxHeadingErr_deg, std::fabs(gidrsim::AngleDiff_deg(r.dHeading_deg, ep.stTruth.dHeading * kR2D)));
            st.dMaxAttErr_deg = std::max(st.dMaxAttErr_deg, std::fabs(r.dRoll_deg - ep.stTruth.dRoll * kR2D));
            st.dMaxAttErr_deg = std::max(st.dMaxAttErr_deg, std::fabs(r.dPitch_deg - ep.stTruth.dPitch * kR2D));
        }
    }
    // The count belongs to the engine, not to this run, and includes the restart a new engine
    // starts with.
    st.uRestarts = eng.RestartCount();
    return st;
}

// Simulates the configuration and takes its outages along, so the error bookkeeping matches the
// gaps in the simulated GNSS.
RunStats Drive(CL_GIDR& eng, const gidrsim::Config& cfg, const RunOptions& opt = RunOptions())
{
    return Drive(eng, Simulate(cfg), cfg.outages, opt);
}

// Text for SCOPED_TRACE, so that a failed limit is reported together with the other figures of the
// run.
std::string Describe(const RunStats& st)
{
    char b[256];
    std::snprintf(b, sizeof(b),
                  "aligned at %.2f s by %d; max error %.3f m with GNSS, %.3f m in outage; heading %.3f deg, "
                  "roll/pitch %.3f deg; restarts %u",
                  st.dAlignTime_s, st.iAlignedBy, st.dMaxPosErrGnss_m, st.dMaxPosErrOutage_m, st.dMaxHeadingErr_deg,
                  st.dMaxAttErr_deg, st.uRestarts);
    return b;
}

// --- single records ------------------------------------------------------------

// A record of the tactical unit (model 16): increments over 10 ms of the
// given body rate (rad/s) and specific force (m/s^2).
StGidrImuRecord_t Record(int32_t ms, const double* rate, const double* force, uint16_t week = 2300,
                         uint8_t model = GIDR_MODEL_TACTICAL)
{
    StGidrImuRecord_t r;
    // Fields not set below stay zero, among them the sums of the raw samples.
    std::memset(&r, 0, sizeof(r));
    r.usWeek = week;
    r.iTime_ms = ms;
    r.ucModel = model;
    // Counts are always scaled with row 3, the tactical unit's, whatever model is passed. The
    // tests that pass other models use them for timing and row selection, where the size of the
    // increments does not matter.
    const StGidrImuParams_t& row = GidrImuParams(3);
    // Sensor axis 0 is body axis 2, axis 1 is body axis 1 reversed, and axis 2 is body axis 0. A
    // level unit's -9.8 on body axis 2 therefore appears on accelerometer 0, as -0.098 m/s over 10
    // ms divided by the scale.
    const double b2s[3][2] = {{2, 1}, {1, -1}, {0, 1}};   // sensor axis i = sign x body axis
    for (int i = 0; i < 3; ++i) {
        const int b = static_cast<int>(b2s[i][0]);
        // Rounding to whole counts means a rate below half a count per record disappears.
        r.aiGyro[i] = static_cast<int32_t>(std::lround(b2s[i][1] * rate[b] * 0.01 / row.dGyroScale));
        r.aiAccel[i] = static_cast<int32_t>(std::lround(b2s[i][1] * force[b] * 0.01 / row.dAccelScale));
    }
    return r;
}

const double kNoRate[3] = {0, 0, 0};
// Body axis 2 points down, so the specific force that holds a resting unit up against gravity is
// negative on it.
const double kLevel[3] = {0, 0, -9.8};

// An engine with its result buffer, for tests that feed records one at a time. The status that
// ProcessEpoch returns is dropped here; Drive is where it is checked. A null source means the
// record comes without GNSS.
struct Feed {
    CL_GIDR eng;
    uint8_t buf[GIDR_RESULT_SIZE];
    StGidrResult_t Step(const StGidrImuRecord_t& r, const StGidrSources_t* src = nullptr)
    {
        eng.ProcessEpoch(&r, src, buf);
        StGidrResult_t out;
        std::memcpy(&out, buf, sizeof(out));
        return out;
    }
};

// --- timing and restarts --------------------------------------------------------

TEST(GidrTiming, BrokenStreamsRestart)
{
    struct Case {
        const char* name;
        uint8_t model;
        uint16_t week1;
        int32_t ms1;
        uint16_t week2;
        int32_t ms2;
        bool restart;
    };
    // The pairs bracket the limits: 210 ms passes and 211 ms restarts. Across the week, 604799990
    // ms is followed by 604800000 ms, which is 0 of the next week, so the rollover is a 10 ms
    // step, while 300 ms into week 2301 is a gap of 310 ms. For models 31 and 72 a short interval
    // of the wrong length restarts as well.
    const Case cases[] = {
        {"gap of 211 ms", 16, 2300, 1000, 2300, 1211, true},
        {"gap of 210 ms", 16, 2300, 1000, 2300, 1210, false},
        {"repeated time", 16, 2300, 1000, 2300, 1000, true},
        {"reversed time", 16, 2300, 1000, 2300, 990, true},
        {"week rollover", 16, 2300, 604799990, 2301, 0, false},
        {"gap across the week", 16, 2300, 604799990, 2301, 300, true},
        {"5 ms increments", 31, 2300, 1000, 2300, 1005, false},
        {"7 ms increments", 31, 2300, 1000, 2300, 1007, true},
        {"3 ms increments", 72, 2300, 1000, 2300, 1003, true},
        {"rate unit 200 ms", 64, 2300, 1000, 2300, 1200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed f;
        f.Step(Record(c.ms1, kNoRate, kLevel, c.week1, c.model));
        // Read after the first record, so that the restart of a new engine is not counted against
        // the second.
        const uint32_t before = f.eng.RestartCount();
        f.Step(Record(c.ms2, kNoRate, kLevel, c.week2, c.model));
        EXPECT_EQ(f.eng.RestartCount() - before, c.restart ? 1u : 0u);
    }
}

// A restart must still keep the time of the record that caused it. Otherwise the next record would
// have no predecessor to be compared with, and five bad intervals would give fewer than five
// restarts.
TEST(GidrTiming, Type1UnitAt7msRestartsAtEveryRecord)
{
    Feed f;
    f.Step(Record(1000, kNoRate, kLevel, 2300, GIDR_MODEL_INC200));
    const uint32_t before = f.eng.RestartCount();
    for (int i = 1; i <= 5; ++i) f.Step(Record(1000 + 7 * i, kNoRate, kLevel, 2300, GIDR_MODEL_INC200));
    EXPECT_EQ(f.eng.RestartCount() - before, 5u);
    EXPECT_EQ(f.eng.ImuType(), 1u);
}

TEST(GidrTiming, ModelCodeSelectsTheParameterRow)
{
    // Model code against parameter row; the last one is a code without a row, which must be
    // reported as unknown and still give a well-formed unaligned result.
    const struct {
        uint8_t model;
        uint32_t type;
    } cases[] = {{16, 3}, {31, 1}, {64, 0}, {72, 2}, {99, GIDR_IMU_UNKNOWN}};
    for (const auto& c : cases) {
        Feed f;
        // Off a 100-ms boundary: no standstill window closes, nothing updates.
        const StGidrResult_t r = f.Step(Record(1010, kNoRate, kLevel, 2300, c.model));
        EXPECT_EQ(f.eng.ImuType(), c.type) << int(c.model);
        EXPECT_EQ(r.iNotAligned, 1);
        EXPECT_EQ(r.iSolStatus, 1);
        if (c.type != GIDR_IMU_UNKNOWN) {
            // The gyro-bias block starts from the row's initial sigma.
            const double s = GidrImuParams(c.type).dGyroBiasSigma;
            // The covariance holds variances, hence the sigma squared on the diagonal.
            EXPECT_DOUBLE_EQ(f.eng.Covariance()[PackedIndex(12, 12)], s * s);
        }
    }
}

// --- standstill ------------------------------------------------------------------

// Feeds whole 100-ms windows of a constant rate and force, starting at
// 10 ms past a window boundary.
void FeedWindows(Feed& f, int32_t* ms, int windows, const double* rate, const double* force)
{
    // Ten records of 10 ms make a window. The caller keeps the time, so successive calls continue
    // one stream: from 1000 ms the first record is 1010 ms and the tenth, at 1100 ms, closes the
    // window.
    for (int i = 0; i < windows * 10; ++i) {
        *ms += 10;
        f.Step(Record(*ms, rate, force));
    }
}

TEST(GidrStandstill, QuietWindowsCountAndOneDeviationStops)
{
    // A step of d in one axis's window mean gives a deviation of
    // 0.125 x 0.875 x d at that window.
    const double k = 0.125 * 0.875;
    struct Case {
        const char* name;
        int axis;          // 0-2 gyro, 3-5 accelerometer
        double deviation;
        int32_t count;     // standstill count after the step window
    };
    // The values lie just either side of the limits, 0.002 rad/s for the gyros and 0.05 m/s2 for
    // the accelerometers. Below the limit the step window counts as the fourth quiet one; above it
    // the count falls to zero rather than holding at three.
    const Case cases[] = {
        {"gyro x 0.0021 rad/s", 0, 0.0021, 0},  {"gyro z 0.0021 rad/s", 2, 0.0021, 0},
        {"gyro y 0.0019 rad/s", 1, 0.0019, 4},  {"accel x 0.051 m/s2", 3, 0.051, 0},
        {"accel z 0.049 m/s2", 5, 0.049, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed f;
        int32_t ms = 1000;
        FeedWindows(f, &ms, 3, kNoRate, kLevel);
        EXPECT_EQ(f.eng.StandstillCount(), 3);
        // The step is added to the level force, so gravity stays in place and only the change is
        // tested: the accelerometer z case goes from -9.8 to -9.352 m/s2.
        double rate[3] = {0, 0, 0}, force[3] = {kLevel[0], kLevel[1], kLevel[2]};
        if (c.axis < 3)
            rate[c.axis] += c.deviation / k;
        else
            force[c.axis - 3] += c.deviation / k;
        FeedWindows(f, &ms, 1, rate, force);
        EXPECT_EQ(f.eng.StandstillCount(), c.count);
    }
}

// --- GNSS measurement --------------------------------------------------------------

StGidrSppSolution_t Spp(double tow_s)
{
    // A usable single-point solution, standing still at 0.7 rad north and 2.0 rad east. The
    // velocity variances are 0.03 squared, in line with the speed sigma, which gives a trace of
    // 0.0027.
    StGidrSppSolution_t s;
    std::memset(&s, 0, sizeof(s));
    s.uPosType = 16;
    s.dTow_s = tow_s;
    s.dLat_rad = 0.7;
    s.dLon_rad = 2.0;
    s.dHeightMsl_m = 40.0;
    s.dSpeedSigma = 0.03;
    s.usSatTracked = 32;
    s.usSatUsed = 12;
    s.uFlags = 3;
    s.adPosCov[0] = s.adPosCov[4] = s.adPosCov[8] = 1.0;
    s.adVelCov[0] = s.adVelCov[4] = s.adVelCov[8] = 0.0009;
    return s;
}

TEST(GidrGnss, SolutionTimeWindowAndReuse)
{
    struct Case {
        const char* name;
        double tow_s;
        int32_t imuMs;
        bool used;
    };
    // A time of 12345.1 s is 12345100 ms, so the accepted age ends at 86 ms, and a solution
    // slightly ahead of the record is taken too. The last case has no age at all and is refused
    // for its time alone.
    const Case cases[] = {
        {"87 ms apart", 12345.1, 12345187, false},
        {"86 ms apart", 12345.1, 12345186, true},
        {"same time", 12345.1, 12345100, true},
        {"solution 50 ms ahead", 12345.1, 12345050, true},
        {"not on 100 ms", 12345.15, 12345150, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed f;
        StGidrSppSolution_t spp = Spp(c.tow_s);
        StGidrSources_t src = {&spp, nullptr, nullptr};
        f.Step(Record(c.imuMs, kNoRate, kLevel), &src);
        // The two low bits stand for position and velocity; both are required for the solution to
        // count as used.
        EXPECT_EQ((f.eng.GnssMeasurement().uAvail & 3) == 3, c.used);
        if (c.used) {
            // The same solution is not used twice.
            f.Step(Record(c.imuMs + 10, kNoRate, kLevel), &src);
            EXPECT_EQ(f.eng.GnssMeasurement().uAvail, 0u);
        }
    }
}

TEST(GidrGnss, SinglePointCovarianceAndVelocityScaling)
{
    Feed f;
    StGidrSppSolution_t spp = Spp(1000.0);
    spp.adVelNEU_mps[0] = 12.0;   // 0.03^2 x 144 = 0.1296 against a trace of 0.0027: scaled
    spp.adVelNEU_mps[2] = 0.2;
    StGidrSources_t src = {&spp, nullptr, nullptr};
    f.Step(Record(1000000, kNoRate, kLevel), &src);
    const StGidrGnssMeas_t& g = f.eng.GnssMeasurement();
    ASSERT_EQ(g.uAvail & 3, 3u);
    EXPECT_EQ(g.iSource, 3);
    // The variances went in as 1.0 each, a trace of 3, and come out tripled.
    EXPECT_NEAR(g.adPosCov[0] + g.adPosCov[4] + g.adPosCov[8], 9.0, 1e-12);
    EXPECT_NEAR(g.adVelCov[0] + g.adVelCov[4] + g.adVelCov[8], 0.1296, 1e-12);
    // The solution's third velocity is up and the measurement's is down, so the sign turns.
    EXPECT_DOUBLE_EQ(g.adVelNED[2], -0.2);
    // At standstill the 0.01 floor is within 0.2 to 5 times the trace: kept.
    Feed f2;
    StGidrSppSolution_t still = Spp(1000.0);
    // The trace is 0.012, and 0.01 / 0.012 is about 0.83, so no scaling applies.
    still.adVelCov[0] = still.adVelCov[4] = still.adVelCov[8] = 0.004;
    StGidrSources_t src2 = {&still, nullptr, nullptr};
    f2.Step(Record(1000000, kNoRate, kLevel), &src2);
    EXPECT_NEAR(f2.eng.GnssMeasurement().adVelCov[0], 0.004, 1e-15);
}

TEST(GidrGnss, FixedRtkPositionIsPreferred)
{
    Feed f;
    StGidrSppSolution_t spp = Spp(1000.0);
    StGidrRtkSolution_t rtk;
    std::memset(&rtk, 0, sizeof(rtk));
    rtk.uValid = 1;
    rtk.uPosType = 50;
    rtk.dTow_s = 1000.0;
    rtk.dLat_rad = 0.70001;
    rtk.dLon_rad = 2.0;
    rtk.dHeightEll_m = 45.0;
    rtk.adPosCov[0] = rtk.adPosCov[4] = rtk.adPosCov[8] = 0.0001;
    rtk.usAgeQuality = 10;
    StGidrSources_t src = {&spp, &rtk, nullptr};
    f.Step(Record(1000000, kNoRate, kLevel), &src);
    const StGidrGnssMeas_t& g = f.eng.GnssMeasurement();
    EXPECT_EQ(g.iSource, 1);
    EXPECT_DOUBLE_EQ(g.dLat, 0.70001);
    // The trace that went in is 0.0003, so it is the lower bound that shows here.
    EXPECT_NEAR(g.adPosCov[0] + g.adPosCov[4] + g.adPosCov[8], 0.01, 1e-12);   // trace at least 0.01
    EXPECT_EQ(g.uAvail & 3, 3u);   // velocity still from the single-point solution

    // A float RTK position is not taken.
    Feed f2;
    // The sources hold a pointer to this solution, so the change reaches the second engine without
    // building them again.
    rtk.uPosType = 34;
    f2.Step(Record(1000000, kNoRate, kLevel), &src);
    EXPECT_EQ(f2.eng.GnssMeasurement().iSource, 3);
}

// --- configuration --------------------------------------------------------------

template <typename T>
T Payload(CmdHandler_t handler, const char* param)
{
    // Runs a command handler on its parameter text and returns the binary payload as T. The length
    // must equal sizeof(T), which ties the record the command writes to the one the engine's
    // setter is fed from. T cannot be deduced and must be a plain struct or number, since it is
    // filled by memcpy.
    char response[512] = {0};
    uint8_t out[1280] = {0};
    int len = 0;
    EXPECT_EQ(handler(param, response, out, &len, 0, ""), 0) << param << ": " << response;
    EXPECT_EQ(len, static_cast<int>(sizeof(T)));
    T rec;
    std::memcpy(&rec, out, sizeof(rec));
    return rec;
}

TEST(GidrConfig, AlignmentSpeedAndMountingRestart)
{
    CL_GIDR eng;
    // 7.5 has an exact binary form, so the comparison below holds even if the speed passes through
    // a float.
    const StAlignmentVel_t vel = Payload<StAlignmentVel_t>(CP_SETALIGNMENTVEL, "7.5");
    eng.SetAlignmentVelocity(vel.fSpeed_mps);
    EXPECT_DOUBLE_EQ(eng.AlignmentSpeed(), 7.5);
    EXPECT_TRUE(eng.RestartPending());
    // A negative speed is not stored but brings back the default of 6 m/s.
    eng.SetAlignmentVelocity(-1.0);
    EXPECT_DOUBLE_EQ(eng.AlignmentSpeed(), 6.0);

    Feed f;
    // The first record uses up the restart that a new engine has pending, so the one seen below
    // comes from the rotation angle.
    f.Step(Record(1000, kNoRate, kLevel));
    EXPECT_FALSE(f.eng.RestartPending());
    // The command counts in hundredths of a degree: 9000 is 90 deg.
    const StRotatAngle_t rot = Payload<StRotatAngle_t>(CP_SETROTATANGLE, "9000 0 0");
    f.eng.SetRotationAngle(rot.ausAngle[0], rot.ausAngle[1], rot.ausAngle[2]);
    EXPECT_TRUE(f.eng.RestartPending());
    const uint32_t before = f.eng.RestartCount();
    // The setter only marks the restart; it is carried out, and counted, with the next record.
    f.Step(Record(1010, kNoRate, kLevel));
    EXPECT_EQ(f.eng.RestartCount(), before + 1);
    // A 90 deg turn about the first axis, then the axis exchange.
    const double* M = f.eng.MountingDcm();
    // One entry of +-1 in each row and column and a determinant of +1: still a proper rotation
    // after the axis exchange, not a mirror image.
    const double expect[9] = {0, 0, -1, 1, 0, 0, 0, -1, 0};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(M[i], expect[i], 1e-12) << i;

    const uint16_t timeout = Payload<uint16_t>(CP_INSTIMEOUT, "200");
    f.eng.SetInsTimeout(timeout);
    EXPECT_EQ(f.eng.InsTimeout(), 200);
}

// --- the drive ---------------------------------------------------------------------

TEST(GidrDrive, TenMinuteDriveWithOutageAndOdometer)
{
    CL_GIDR eng;
    const gidrsim::Config cfg = gidrsim::TenMinuteDrive();
    const RunStats st = Drive(eng, cfg);
    SCOPED_TRACE(Describe(st));
    EXPECT_FALSE(st.bNonFinite);
    EXPECT_FALSE(st.bNonFiniteState);
    EXPECT_EQ(st.iAlignedBy, GIDR_ALIGNED_MOTION);
    // The vehicle reaches the 5 m/s alignment speed 20 s in, driving straight.
    EXPECT_GE(st.dAlignTime_s, 19.99);
    EXPECT_LE(st.dAlignTime_s, 22.0);
    EXPECT_LT(st.dMaxPosErrGnss_m, 1.5);
    EXPECT_GT(st.dMaxPosErrOutage_m, 0.0);
    EXPECT_LT(st.dMaxPosErrOutage_m, 10.0);
    EXPECT_LT(st.dMaxHeadingErr_deg, 1.0);
    EXPECT_EQ(st.uRestarts, 1u);   // the one a new engine starts with

    // The record at the end: standing with GNSS, converged.
    const StGidrResult_t& r = st.results.back();
    EXPECT_EQ(r.iNotAligned, 0);
    EXPECT_EQ(r.iDatum, 61);
    EXPECT_EQ(r.iPosType, 16);
    EXPECT_EQ(r.iSolStatus, 3);
    EXPECT_EQ(r.iStatusBits, 0x41);
    EXPECT_EQ(r.iAlignFlags, 0x130);
    EXPECT_EQ(r.iMode, GIDR_MODE_NORMAL);
    EXPECT_EQ(r.iOdoState, 2);   // valid, forward
    // Aligned by 22 s in a 600 s drive, the time since alignment should be near 578 s; a second
    // alignment on the way would make it shorter.
    EXPECT_GT(r.iSinceAlign_ms, 500000);
    EXPECT_LT(r.iSinceGnss_ms, 1000);
    EXPECT_LT(r.afPosSigma_m[0], 1.5f);
    EXPECT_GT(r.afPosSigma_m[0], 0.0f);
    EXPECT_LT(std::hypot(r.dVelEast_mps, r.dVelNorth_mps), 0.05);
    // During the outage: flagged as coasting, time since GNSS grows.
    const StGidrResult_t& mid = st.results[26999];   // 270 s
    EXPECT_EQ(mid.iStatusBits & 1, 0);
    EXPECT_GT(mid.iSinceGnss_ms, 19000);
    EXPECT_EQ(mid.iSolStatus, 6);
}

TEST(GidrDrive, StaticAlignmentHoldsTheConfiguredAzimuth)
{
    gidrsim::Config cfg = gidrsim::Standing(120.0, 123.4);
    // The vehicle stands tilted so that the levelling is really tested: an engine that assumed
    // zero roll and pitch would be off by 2 deg and fail the 0.5 deg limit.
    cfg.dRoll_deg = 2.0;
    cfg.dPitch_deg = -1.5;
    CL_GIDR eng;
    const StInsIniAzimuth_t az = Payload<StInsIniAzimuth_t>(CP_SETINSINIAZIMUTH, "123.4 0.5");
    eng.SetInsAzimuth(az.dAzimuth_deg, az.fStd_deg);
    const RunStats st = Drive(eng, cfg);
    SCOPED_TRACE(Describe(st));
    EXPECT_FALSE(st.bNonFinite);
    EXPECT_EQ(st.iAlignedBy, GIDR_ALIGNED_STATIC);
    // More than 30 quiet windows, then the next GNSS solution.
    EXPECT_GT(st.dAlignTime_s, 3.0);
    EXPECT_LE(st.dAlignTime_s, 5.0);
    EXPECT_LT(st.dMaxHeadingErr_deg, 0.5);
    // Level from the averaged specific force; the first GNSS velocities
    // still move the tilt by their noise.
    EXPECT_LT(st.dMaxAttErr_deg, 0.5);
    EXPECT_LT(st.dMaxPosErrGnss_m, 1.5);
    EXPECT_NEAR(st.results.back().dHeading_deg, 123.4, 0.5);
}

TEST(GidrDrive, StandingWithoutAzimuthDoesNotAlign)
{
    CL_GIDR eng;
    // 20 s hold 200 windows, far more than static alignment needs, so the missing azimuth is what
    // prevents it. The standstill count at the end confirms that the windows were quiet.
    const RunStats st = Drive(eng, gidrsim::Standing(20.0, 10.0));
    EXPECT_EQ(st.iAlignedEpochs, 0);
    EXPECT_EQ(st.results.back().iNotAligned, 1);
    EXPECT_EQ(st.results.back().iSolStatus, 1);
    EXPECT_GT(eng.StandstillCount(), 30);
}

TEST(GidrDrive, ConfiguredAttitudeAligns)
{
    const gidrsim::Config cfg = FirstSeconds(gidrsim::TenMinuteDrive(), 120.0);
    CL_GIDR eng;
    // Motion alignment out of reach: the configured attitude brings it up.
    eng.SetAlignmentVelocity(100.0);
    // Heading error counts from the alignment on, so the 30 deg given here has to agree with the
    // heading the drive starts with.
    const StInsIniAttitude_t att = Payload<StInsIniAttitude_t>(CP_SETINSINIATTITUDE, "0.0 0.0 30.0 1.0 1.0 1.0");
    eng.SetInsAttitude(att.adAngle_deg[0], att.adAngle_deg[1], att.adAngle_deg[2], att.afStd_deg[0],
                       att.afStd_deg[1], att.afStd_deg[2]);
    const RunStats st = Drive(eng, cfg);
    SCOPED_TRACE(Describe(st));
    EXPECT_EQ(st.iAlignedBy, GIDR_ALIGNED_ATTITUDE);
    EXPECT_LE(st.dAlignTime_s, 2.0);
    EXPECT_LT(st.dMaxHeadingErr_deg, 1.0);
    EXPECT_LT(st.dMaxPosErrGnss_m, 1.5);
}

TEST(GidrDrive, LeverArmMovesGnssToTheImu)
{
    gidrsim::Config cfg = FirstSeconds(gidrsim::TenMinuteDrive(), 150.0);
    cfg.adLever_m[0] = 2.0;
    cfg.adLever_m[1] = 1.0;
    cfg.adLever_m[2] = -1.5;   // antenna above the unit
    const std::vector<gidrsim::Epoch> epochs = Simulate(cfg);

    CL_GIDR with;
    // The third value changes sign against the simulator's: the simulator counts down as positive,
    // the command takes the antenna's height above the unit.
    const StImuToAntOffset_t lever = Payload<StImuToAntOffset_t>(CP_SETIMUTOANTOFFSET, "2.0 1.0 1.5");
    with.SetImuToAntOffset(lever.adOffset_m[0], lever.adOffset_m[1], lever.adOffset_m[2]);
    // Both engines get the same epochs, noise included, so the lever arm setting is the one
    // difference between the runs. Uncorrected, the horizontal arm is hypot(2, 1) = 2.24 m, which
    // is why 1.5 m separates the two.
    const RunStats a = Drive(with, epochs, cfg.outages);
    CL_GIDR without;
    const RunStats b = Drive(without, epochs, cfg.outages);
    SCOPED_TRACE(Describe(a) + " / without: " + Describe(b));
    EXPECT_LT(a.dMaxPosErrGnss_m, 1.5);
    EXPECT_LT(a.dMaxHeadingErr_deg, 1.0);
    EXPECT_GT(b.dMaxPosErrGnss_m, 1.5);
}

TEST(GidrDrive, OutputOffsetMovesTheResult)
{
    // 40 s is enough to be aligned, which happens about 20 s in, and ends well before the outage,
    // so no outages are passed on.
    const std::vector<gidrsim::Epoch> epochs = Simulate(FirstSeconds(gidrsim::TenMinuteDrive(), 40.0));
    CL_GIDR plain, offset;
    const StInsOffset_t off = Payload<StInsOffset_t>(CP_SETINSOFFSET, "3.0 0.0 0.0");
    offset.SetInsOffset(off.adOffset_m[0], off.adOffset_m[1], off.adOffset_m[2]);
    const RunStats a = Drive(plain, epochs, {});
    const RunStats b = Drive(offset, epochs, {});
    const StGidrResult_t& ra = a.results.back();
    const StGidrResult_t& rb = b.results.back();
    ASSERT_EQ(ra.iNotAligned, 0);
    // 3 m ahead along the heading.
    const double d = gidrsim::HorizontalError_m(ra.dLat_deg / kR2D, ra.dLon_deg / kR2D, rb.dLat_deg / kR2D,
                                                rb.dLon_deg / kR2D);
    EXPECT_NEAR(d, 3.0, 0.05);
    // The northward part of the shift shows its direction, which the distance alone does not: at a
    // heading of 30 deg it would be 3 x 0.866 = 2.6 m.
    const double dn = (rb.dLat_deg - ra.dLat_deg) / kR2D * 6371000.0;
    EXPECT_NEAR(dn / 3.0, std::cos(ra.dHeading_deg / kR2D), 0.05);
}

TEST(GidrDrive, OdometerSpeedCarriesTheOutage)
{
    // Through the outage the odometer speed holds the along-track velocity:
    // an odometer that reads 10 % fast drags the position ahead.
    gidrsim::Config good = FirstSeconds(gidrsim::TenMinuteDrive(), 285.0);
    gidrsim::Config fast = good;
    fast.dOdoScaleError = 0.10;
    CL_GIDR a, b;
    const RunStats sa = Drive(a, good);
    const RunStats sb = Drive(b, fast);
    SCOPED_TRACE(Describe(sa) + " / fast odometer: " + Describe(sb));
    EXPECT_LT(sa.dMaxPosErrOutage_m, 10.0);
    // If the engine ignored the odometer in the outage, both runs would drift alike; the ratio
    // shows that the speed is used.
    EXPECT_GT(sb.dMaxPosErrOutage_m, 2.0 * sa.dMaxPosErrOutage_m);
    EXPECT_GT(sb.dMaxPosErrOutage_m, 5.0);
}

TEST(GidrDrive, SinglePointAfterRtkFixesWaitsTheHoldTime)
{
    // RTK fixes from 30 s to 70 s, then single point only: a single-point
    // position is refused (result 4) until the row's 25 s have passed
    // without a position.
    const std::vector<gidrsim::Epoch> v = Simulate(FirstSeconds(gidrsim::TenMinuteDrive(), 110.0));
    CL_GIDR eng;
    StGidrSppSolution_t spp;
    std::memset(&spp, 0, sizeof(spp));
    spp.uStatus = 1;
    StGidrRtkSolution_t rtk;
    std::memset(&rtk, 0, sizeof(rtk));
    uint8_t buf[GIDR_RESULT_SIZE];
    int fixUsed = 0, refused = 0, sppAfter = 0;
    double firstSppAfter = -1.0;
    for (const gidrsim::Epoch& ep : v) {
        const double t = ep.stTruth.dTime_s;
        // Half open, so with a solution every second the last fix offered is the one at 69 s.
        const bool rtkOn = t >= 30.0 && t < 70.0;
        // The RTK solution is refreshed along with the single-point one and takes its position
        // from the truth, without noise.
        if (ep.bGnss) {
            spp = ep.stSpp;
            rtk.uValid = 1;
            rtk.uPosType = 50;
            rtk.usAgeQuality = 1;
            rtk.usSatUsed = 12;
            rtk.dTow_s = ep.stSpp.dTow_s;
            rtk.dLat_rad = ep.stTruth.dLat;
            rtk.dLon_rad = ep.stTruth.dLon;
            rtk.dHeightEll_m = ep.stTruth.dHeight;
            rtk.adPosCov[0] = rtk.adPosCov[4] = rtk.adPosCov[8] = 0.0004;
        }
        // A null pointer withdraws RTK from 70 s on, so no old fix is left for the engine to look
        // at.
        StGidrSources_t src = {&spp, rtkOn ? &rtk : nullptr, nullptr};
        eng.ProcessEpoch(&ep.stImu, &src, buf);
        StGidrResult_t r;
        std::memcpy(&r, buf, sizeof(r));
        // Only records that bring a new solution are judged; on the others there is no new
        // position whose fate could be checked.
        if (!ep.bGnss || !eng.Aligned()) continue;
        // The first fixes are left out while the engine changes over from single point. Those from
        // 32 s to 69 s remain, which gives the 38 required below.
        if (rtkOn && t > 31.0) {
            EXPECT_EQ(eng.LastPositionUpdate(), GIDR_UPDATE_APPLIED) << t;
            EXPECT_EQ(r.iPosType, 50) << t;
            EXPECT_EQ(r.iStatusBits & 3, 3) << t;
            ++fixUsed;
        } else if (t >= 70.0) {
            if (eng.LastPositionUpdate() == GIDR_UPDATE_GATE_TIME) {
                EXPECT_LE(r.iSinceGnss_ms, 25000) << t;
                ++refused;
            } else if (eng.LastPositionUpdate() == GIDR_UPDATE_APPLIED) {
                if (firstSppAfter < 0.0) firstSppAfter = t;
                EXPECT_EQ(r.iPosType, 16) << t;
                ++sppAfter;
            }
        }
    }
    EXPECT_GE(fixUsed, 38);
    // The last fix is at 69 s and the hold lasts 25 s, so the solutions from 70 s to at least 93 s
    // are refused, 24 of them, and the first accepted one falls at 95 s or shortly after.
    EXPECT_GE(refused, 24);
    EXPECT_GE(firstSppAfter, 95.0);
    EXPECT_LE(firstSppAfter, 97.0);
    EXPECT_GT(sppAfter, 10);
}

// --- bad input -----------------------------------------------------------------------

TEST(GidrBadInput, BrokenImuAndGnssRestartOrAreRefused)
{
    // A 130 s drive; the fault comes 60 s in, driving straight at 15 m/s,
    // so a restarted engine aligns again in motion.
    const gidrsim::Config cfg = FirstSeconds(gidrsim::TenMinuteDrive(), 130.0);
    const std::vector<gidrsim::Epoch> clean = Simulate(cfg);
    // At 10 ms per record this is 60 s into the drive, long after the first alignment and with 70
    // s left to align again.
    const size_t at = 6000;
    struct Case {
        const char* name;
        uint32_t restarts;   // beyond the first
        void (*fault)(std::vector<gidrsim::Epoch>&, size_t);
    };
    // Removing 30 records leaves 310 ms between the neighbours, past the 210 ms limit. Swapping
    // two gives steps of +20, -10 and +20 ms, of which the backward one alone restarts. The faults
    // are lambdas without captures, so they fit the plain function pointer.
    const Case cases[] = {
        {"IMU gap of 300 ms", 1,
         [](std::vector<gidrsim::Epoch>& v, size_t i) { v.erase(v.begin() + i, v.begin() + i + 30); }},
        {"repeated IMU record", 1, [](std::vector<gidrsim::Epoch>& v, size_t i) { v.insert(v.begin() + i, v[i]); }},
        {"reversed IMU records", 1, [](std::vector<gidrsim::Epoch>& v, size_t i) { std::swap(v[i], v[i + 1]); }},
        {"saturated gyro", 1,
         [](std::vector<gidrsim::Epoch>& v, size_t i) { v[i].stImu.aiGyro[1] = std::numeric_limits<int32_t>::max(); }},
        {"saturated accelerometer", 1,
         [](std::vector<gidrsim::Epoch>& v, size_t i) { v[i].stImu.aiAccel[0] = std::numeric_limits<int32_t>::min(); }},
        {"NaN in the sample sums", 1,
         [](std::vector<gidrsim::Epoch>& v, size_t i) { v[i].stImu.adSumSpecificForce[2] = std::nan(""); }},
        {"NaN GNSS latitude", 1,
         [](std::vector<gidrsim::Epoch>& v, size_t i) {
             while (!v[i].bGnss) ++i;
             // The fault goes into the next record that carries a solution, as Drive ignores stSpp
             // elsewhere. Drive then repeats that solution until the next second, yet one restart
             // is expected, not one per record.
             v[i].stSpp.dLat_rad = std::nan("");
         }},
        {"infinite GNSS velocity", 1,
         [](std::vector<gidrsim::Epoch>& v, size_t i) {
             while (!v[i].bGnss) ++i;
             v[i].stSpp.adVelNEU_mps[1] = std::numeric_limits<double>::infinity();
         }},
        {"GNSS jumps 100 m", 0,
         [](std::vector<gidrsim::Epoch>& v, size_t i) {
             while (!v[i].bGnss) ++i;
             // 100 m is about 1.57e-5 rad of latitude. The value is finite, so the position is to
             // be refused without a restart; were it taken, the 1.5 m limit below would fail.
             v[i].stSpp.dLat_rad += 100.0 / 6371000.0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages its own copy, so faults do not add up.
        std::vector<gidrsim::Epoch> v = clean;
        c.fault(v, at);
        CL_GIDR eng;
        RunOptions opt;
        opt.dSettle_s = 10.0;
        const RunStats st = Drive(eng, v, {}, opt);
        SCOPED_TRACE(Describe(st));
        EXPECT_FALSE(st.bNonFinite);
        EXPECT_FALSE(st.bNonFiniteState);
        // One for the new engine plus those of the fault. An engine that restarted over and over
        // after the fault would fail here even if it aligned in the end.
        EXPECT_EQ(st.uRestarts, 1u + c.restarts);
        // Aligned again (or still) and accurate at the end.
        EXPECT_TRUE(eng.Aligned());
        EXPECT_LT(st.dMaxPosErrGnss_m, 1.5);
        EXPECT_LT(st.dMaxHeadingErr_deg, 1.0);
    }
}

TEST(GidrBadInput, RepeatedGnssJumpsAreTakenAfterARun)
{
    // The antenna really moved (a new reference, say): after a run of
    // refused positions the engine follows.
    std::vector<gidrsim::Epoch> v = Simulate(FirstSeconds(gidrsim::TenMinuteDrive(), 100.0));
    // From 60 s to the end at 100 s every solution is displaced by the same 100 m, so the refused
    // positions agree with each other. The truth is left where it was.
    for (gidrsim::Epoch& e : v)
        if (e.bGnss && e.stTruth.dTime_s >= 60.0) e.stSpp.dLat_rad += 100.0 / 6371000.0;
    CL_GIDR eng;
    const RunStats st = Drive(eng, v, {});
    EXPECT_FALSE(st.bNonFinite);
    const StGidrResult_t& r = st.results.back();
    // Measured against the undisplaced truth, so following the antenna shows up as an error of
    // about 100 m north, and refusing to the end would leave it near zero.
    const double moved = (r.dLat_deg / kR2D - v.back().stTruth.dLat) * 6371000.0;
    EXPECT_NEAR(moved, 100.0, 3.0);
}

TEST(GidrBadInput, OdometerStuckAtZeroWhileMoving)
{
    gidrsim::Config cfg = gidrsim::TenMinuteDrive();
    cfg.bOdoStuckZero = true;
    CL_GIDR eng;
    const RunStats st = Drive(eng, cfg);
    SCOPED_TRACE(Describe(st));
    EXPECT_FALSE(st.bNonFinite);
    EXPECT_EQ(st.uRestarts, 1u);
    EXPECT_LT(st.dMaxPosErrGnss_m, 1.5);
    // Looser than the 10 m of the drive with a working odometer. Believing the zero speed would
    // leave the position behind by the distance driven in the outage.
    EXPECT_LT(st.dMaxPosErrOutage_m, 15.0);
    EXPECT_LT(st.dMaxHeadingErr_deg, 1.0);
}

// --- odometer input and debug text --------------------------------------------------

TEST(GidrOdometer, SpeedRecordsAndWheelPulses)
{
    CL_GIDR eng;
    // The speed is in tenths of km/h: -360 is -36 km/h, or -10 m/s.
    StGidrOdoSpeed_t s = {2300, 0, 1000, -360};   // 36 km/h backwards
    eng.InputOdometerSpeed(&s);
    EXPECT_TRUE(eng.OdometerValid());
    EXPECT_NEAR(eng.OdometerSpeed(), -10.0, 1e-12);

    StGidrImuRecord_t imu = Record(2000, kNoRate, kLevel);
    StGidrOdometer_t odo;
    std::memset(&odo, 0, sizeof(odo));
    odo.ucMarker = 160;
    odo.ucCount = 1;
    odo.ucType = 1;
    odo.usPulsesPerRev = 100;
    odo.usWheelDiameter_mm = 600;
    // Adding 50 wraps this counter to 44; the unsigned difference is still 50, so both wheels
    // report the same turn.
    odo.auPulses[0] = 4294967290u;   // the counters wrap
    odo.auPulses[1] = 1000;
    // The first pulse record sets the mode and the starting counts; a speed needs a second one.
    eng.InputOdometer(&imu, &odo);
    EXPECT_EQ(eng.Mode(), GIDR_MODE_ODOMETER);
    imu.iTime_ms = 2100;
    odo.auPulses[0] += 50;
    odo.auPulses[1] += 50;
    eng.InputOdometer(&imu, &odo);
    // 50 pulses of 100 per turn of a 0.6 m wheel in 0.1 s.
    EXPECT_NEAR(eng.OdometerSpeed(), 0.5 * 0.6 * 3.14159265358979323846 / 0.1, 1e-9);

    // The same IMU time again, or a record without its marker: not used,
    // and the latter clears the odometer.
    eng.InputOdometer(&imu, &odo);
    // The repeated time already leaves the odometer invalid: there is no interval to divide the
    // pulses by.
    EXPECT_FALSE(eng.OdometerValid());
    odo.ucMarker = 0;
    imu.iTime_ms = 2200;
    eng.InputOdometer(&imu, &odo);
    EXPECT_FALSE(eng.OdometerValid());
}

TEST(GidrDebug, EpochLinesWhileSwitchedOn)
{
    Feed f;
    f.eng.SetDebugOutput(1);
    StGidrSppSolution_t spp = Spp(1000.0);
    StGidrSources_t src = {&spp, nullptr, nullptr};
    f.Step(Record(1000000, kNoRate, kLevel), &src);
    uint32_t len = 0;
    const char* text = f.eng.TakeDebugText(&len);
    ASSERT_NE(text, nullptr);
    // Built from the returned length, so the search does not depend on a terminator.
    const std::string s(text, len);
    // Solution and record are both at 1000.0 s, hence the equal times in ms; without an RTK source
    // its time prints as 0.0.
    EXPECT_NE(s.find("GNSS Result:Source=3;INST=1000000,PVTT=1000000,RTKT=0.0\r\n"), std::string::npos) << s;
    // The height line is ellipsoidal: the height above the geoid plus the
    // grid's undulation there.
    ASSERT_EQ(1, CanGetUndulationData()) << "no geoid grid (VELMARO_DATA_NAME; ctest sets it to ZOL_GEOID_GRID)";
    char want[96];
    // 0.7 rad and 2.0 rad are 40.107 and 114.592 deg. GetUndulation is given degrees as well.
    std::snprintf(want, sizeof want, "Receiver:3,3;40.107,114.592,%.3f;Cnt=0,MsCnt=0\r\n",
                  40.0 + GetUndulation(0.7 * 180.0 / M_PI, 2.0 * 180.0 / M_PI));
    EXPECT_NE(s.find(want), std::string::npos) << s;
    // Taking the text empties the buffer, so a second call has nothing to return and sets the
    // length to zero.
    EXPECT_EQ(f.eng.TakeDebugText(&len), nullptr);
    EXPECT_EQ(len, 0u);
    // Off: nothing collects, and a long run never passes the buffer.
    f.eng.SetDebugOutput(0);
    f.Step(Record(1000010, kNoRate, kLevel), &src);
    EXPECT_EQ(f.eng.TakeDebugText(&len), nullptr);
    f.eng.SetDebugOutput(1);
    // Nearly 400 records without a call to take the text. They follow on from 1000010 ms in 10 ms
    // steps, so the run has no gap, and the length has to stay within the buffer size.
    for (int i = 2; i < 400; ++i) f.Step(Record(1000000 + 10 * i, kNoRate, kLevel), &src);
    EXPECT_NE(f.eng.TakeDebugText(&len), nullptr);
    EXPECT_LE(len, CL_GIDR::DEBUG_TEXT_SIZE);
}

}  // namespace
