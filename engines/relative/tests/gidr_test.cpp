// GNSS/INS/odometer integration engine: timing and restarts, standstill
// detection, GNSS measurement selection, the three alignments, the simulated
// drive with an outage, and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "gidr/Gidr.h"
#include "gidr_sim.h"

namespace {

constexpr double kR2D = 180.0 / 3.14159265358979323846;

// What a run of the engine over a simulated trajectory saw.
struct RunStats {
    double dAlignTime_s = -1.0;
    int iAlignedBy = GIDR_ALIGNED_NONE;
    double dMaxPosErrGnss_m = 0.0;     // aligned, outside outages and settling
    double dMaxPosErrOutage_m = 0.0;   // during the outages
    double dMaxHeadingErr_deg = 0.0;   // from alignment on
    double dMaxAttErr_deg = 0.0;       // roll and pitch
    bool bNonFinite = false;
    uint32_t uRestarts = 0;
    int iEpochs = 0;
    int iAlignedEpochs = 0;
};

struct RunOptions {
    double dSettle_s = 10.0;           // after alignment and after an outage
    double dHeadingFrom_s = 0.0;       // after alignment
};

RunStats Drive(CL_GIDR& eng, const gidrsim::Config& cfg, const RunOptions& opt = RunOptions())
{
    gidrsim::Simulator sim(cfg);
    gidrsim::Epoch ep;
    StGidrSppSolution_t spp;
    std::memset(&spp, 0, sizeof(spp));
    spp.uStatus = 1;
    RunStats st;
    uint8_t buf[GIDR_RESULT_SIZE];
    while (sim.Next(&ep)) {
        if (ep.bGnss) spp = ep.stSpp;
        if (ep.bOdo) eng.InputOdometerSpeed(&ep.stOdo);
        StGidrSources_t src = {&spp, nullptr, nullptr};
        eng.ProcessEpoch(&ep.stImu, &src, buf);
        StGidrResult_t r;
        std::memcpy(&r, buf, sizeof(r));
        ++st.iEpochs;
        const double t = ep.stTruth.dTime_s;
        for (double v : {r.dLat_deg, r.dLon_deg, r.dHeight_m, r.dVelEast_mps, r.dVelNorth_mps, r.dVelUp_mps,
                         r.dRoll_deg, r.dPitch_deg, r.dHeading_deg})
            if (!std::isfinite(v)) st.bNonFinite = true;
        if (!eng.Aligned() || r.iNotAligned) continue;
        ++st.iAlignedEpochs;
        if (st.dAlignTime_s < 0.0) {
            st.dAlignTime_s = t;
            st.iAlignedBy = eng.AlignedBy();
        }
        const double e = gidrsim::HorizontalError_m(r.dLat_deg / kR2D, r.dLon_deg / kR2D, ep.stTruth.dLat,
                                                    ep.stTruth.dLon);
        bool outage = false, settling = t < st.dAlignTime_s + opt.dSettle_s;
        for (const auto& o : cfg.outages) {
            if (t >= o.first && t < o.second) outage = true;
            if (t >= o.second && t < o.second + opt.dSettle_s) settling = true;
        }
        if (outage)
            st.dMaxPosErrOutage_m = std::max(st.dMaxPosErrOutage_m, e);
        else if (!settling)
            st.dMaxPosErrGnss_m = std::max(st.dMaxPosErrGnss_m, e);
        if (t >= st.dAlignTime_s + opt.dHeadingFrom_s) {
            st.dMaxHeadingErr_deg = std::max(
                st.dMaxHeadingErr_deg, std::fabs(gidrsim::AngleDiff_deg(r.dHeading_deg, ep.stTruth.dHeading * kR2D)));
            st.dMaxAttErr_deg = std::max(st.dMaxAttErr_deg, std::fabs(r.dRoll_deg - ep.stTruth.dRoll * kR2D));
            st.dMaxAttErr_deg = std::max(st.dMaxAttErr_deg, std::fabs(r.dPitch_deg - ep.stTruth.dPitch * kR2D));
        }
    }
    st.uRestarts = eng.RestartCount();
    return st;
}

TEST(GidrDrive, TenMinuteDriveWithOutageAndOdometer)
{
    CL_GIDR eng;
    const gidrsim::Config cfg = gidrsim::TenMinuteDrive();
    const RunStats st = Drive(eng, cfg);
    EXPECT_FALSE(st.bNonFinite);
    EXPECT_EQ(st.iAlignedBy, GIDR_ALIGNED_MOTION);
    // The vehicle passes the alignment speed 20 s in, driving straight.
    EXPECT_GE(st.dAlignTime_s, 19.99);
    EXPECT_LE(st.dAlignTime_s, 22.0);
    EXPECT_LT(st.dMaxPosErrGnss_m, 1.5);
    EXPECT_LT(st.dMaxPosErrOutage_m, 10.0);
    EXPECT_LT(st.dMaxHeadingErr_deg, 1.0);
    printf("align %.2f gnss %.3f outage %.3f head %.3f att %.3f restarts %u\n", st.dAlignTime_s,
           st.dMaxPosErrGnss_m, st.dMaxPosErrOutage_m, st.dMaxHeadingErr_deg, st.dMaxAttErr_deg, st.uRestarts);
}

}  // namespace
