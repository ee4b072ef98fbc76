// Stand-alone least-squares point fix: synthetic epochs built with the fix's
// own measurement model (exact answers), the residual test and its
// exclusions, the refusals, and a real recorded epoch against the surveyed
// position and against an independent single-point solver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/ToolRunner.h"
#include "gnss/chan/ChannelTable.h"
#include "gnss/coord/Coord.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/lsq/LsqFix.h"
#include "gnss/rinex/RinexObs.h"
#include "gnss/time/GPSTime.h"

namespace
{
constexpr double kC = 299792458.0;
constexpr double kPi = 3.14159265358979323846;
constexpr double kD2R = kPi / 180.0;

// Tracking-status system codes and the status word of an observation.
enum { SYS_GPS = 0, SYS_GLO = 1, SYS_SBAS = 2, SYS_GAL = 3, SYS_BDS = 4, SYS_QZSS = 5 };
uint32_t Status(int iSys, int iSig) { return (static_cast<uint32_t>(iSys) << 16) | (static_cast<uint32_t>(iSig) << 21); }

// Receiver of the synthetic epochs (the recording's surveyed base).
const StGeodeticPos_t kTruthGeo = {35.134707705 * kD2R, 136.977577939 * kD2R, 104.853};

struct SatSpec {
    unsigned uSat;
    int iSys;          // tracking-status code
    double dAz_deg;
    double dEl_deg;
    int iSig = 0;
    uint16_t usGloFreq = 7;
};

// A synthetic epoch and channel table whose pseudoranges follow the fix's
// model exactly at the true position, so a correct fix lands on it.
class Scene
{
public:
    Scene()
    {
        m_stTruth = CCoord::FromGeodetic(kTruthGeo.dLat, kTruthGeo.dLon, kTruthGeo.dHeight);
        std::memset(&m_stEpoch, 0, sizeof(m_stEpoch));
        std::memset(&m_stTable, 0, sizeof(m_stTable));
        m_adClk_s[SYS_GPS] = 2.5e-4;
        m_adClk_s[SYS_GLO] = 2.5e-4 + 3e-8;
        m_adClk_s[SYS_GAL] = 2.5e-4 - 2e-8;
        m_adClk_s[SYS_BDS] = 2.5e-4 + 5e-8;
    }

    // Adds a satellite with an observation; returns the observation index.
    int Add(const SatSpec& s, double dPsrError = 0.0)
    {
        StSatPos_t stSat{};
        const CCoord stPos = SatAt(s.dAz_deg, s.dEl_deg);
        stSat.dX = stPos.dX;
        stSat.dY = stPos.dY;
        stSat.dZ = stPos.dZ;
        // Distinct clock terms so that a wrong choice shows as kilometres.
        stSat.dClkBias = 1e-4 + 1e-6 * s.uSat;
        stSat.dClkBias2 = stSat.dClkBias + 4e-6;
        stSat.dTgd1 = 5e-9 * (1 + s.uSat % 3);
        stSat.dTgd2 = 8e-9;
        // A velocity of orbital size, different per satellite.
        stSat.dVx = 2000.0 * std::cos(s.uSat * 1.3);
        stSat.dVy = 2500.0 * std::sin(s.uSat * 0.7);
        stSat.dVz = 1500.0 * std::cos(s.uSat * 2.1);
        stSat.usSatIndex = static_cast<uint16_t>(s.uSat);
        stSat.sFreqChan = static_cast<int16_t>(s.usGloFreq);
        stSat.ucE1bOk = m_bGalInav ? 1 : 0;
        const StRcvPos_t stRcv = {m_stTruth.dX, m_stTruth.dY, m_stTruth.dZ, kTruthGeo.dLat, kTruthGeo.dLon};
        ComputeAzEl(stSat, stRcv);
        if (m_uEntries < CHANNEL_TABLE_ENTRIES) m_stTable.astSat[m_uEntries++] = stSat;
        ChannelTableRebuildIndex(m_stTable);

        StRangeObs_t& o = m_stEpoch.astObs[m_stEpoch.uiObsCount];
        std::memset(&o, 0, sizeof(o));
        o.usSatIndex = static_cast<uint16_t>(s.uSat);
        o.usGloFreq = s.usGloFreq;
        o.dPsr = ModelPsr(stSat, s.iSys) + dPsrError;
        o.fCn0 = 45.0f;
        o.uiTrackStatus = Status(s.iSys, s.iSig);
        o.fDoppler = static_cast<float>(ModelDoppler(stSat, s.iSys, s.usGloFreq));
        return static_cast<int>(m_stEpoch.uiObsCount++);
    }

    double ModelPsr(const StSatPos_t& stSat, int iSys) const
    {
        const CCoord stSatPos(stSat.dX, stSat.dY, stSat.dZ);
        const double dRange = (m_stTruth - stSatPos).Norm();
        const double dEl = m_stTruth.ElevationTo(stSatPos);
        const double dQ = 0.934096225661553 * std::cos(dEl);
        const double dTrop = 2.0 / std::sqrt(1.0 - dQ * dQ);
        const double dIono = std::sin(dEl) < 0.05 ? 46.0 : 2.3 / std::sin(dEl);
        double dSatClk = stSat.dClkBias;
        if (iSys == SYS_GPS) dSatClk = stSat.dClkBias - stSat.dTgd1;
        if (iSys == SYS_GAL) {
            dSatClk = (stSat.ucE1bOk || stSat.ucE5bOk) ? stSat.dClkBias - stSat.dTgd1 : stSat.dClkBias2 - stSat.dTgd2;
        }
        return dRange - kC * dSatClk + dTrop + dIono + kC * m_adClk_s[iSys];
    }

    static double Wavelength(int iSys, uint16_t usGloFreq)
    {
        if (iSys == SYS_GLO) return kC / (1.602e9 + (usGloFreq - 7.0) * 562500.0);
        if (iSys == SYS_BDS) return 0.19203948631027648;
        return 0.19029367279836487;
    }

    // Doppler of the receiver velocity and clock drift: positive while the
    // range shrinks.
    double ModelDoppler(const StSatPos_t& stSat, int iSys, uint16_t usGloFreq) const
    {
        const CCoord stSatPos(stSat.dX, stSat.dY, stSat.dZ);
        const CCoord stD = m_stTruth - stSatPos;
        const double dR = stD.Norm();
        const double e[3] = {stD.dX / dR, stD.dY / dR, stD.dZ / dR};
        const double dRate = -(e[0] * (stSat.dVx - m_adVel[0]) + e[1] * (stSat.dVy - m_adVel[1]) +
                               e[2] * (stSat.dVz - m_adVel[2])) + m_adVel[3];
        return -dRate / Wavelength(iSys, usGloFreq);
    }

    CCoord SatAt(double dAz_deg, double dEl_deg) const
    {
        const double sl = std::sin(kTruthGeo.dLat), cl = std::cos(kTruthGeo.dLat);
        const double so = std::sin(kTruthGeo.dLon), co = std::cos(kTruthGeo.dLon);
        const double E[3] = {-so, co, 0.0};
        const double N[3] = {-sl * co, -sl * so, cl};
        const double U[3] = {cl * co, cl * so, sl};
        const double az = dAz_deg * kD2R, el = dEl_deg * kD2R;
        double d[3];
        for (int i = 0; i < 3; ++i) d[i] = std::cos(el) * std::sin(az) * E[i] + std::cos(el) * std::cos(az) * N[i] + std::sin(el) * U[i];
        const double p[3] = {m_stTruth.dX, m_stTruth.dY, m_stTruth.dZ};
        const double b = p[0] * d[0] + p[1] * d[1] + p[2] * d[2];
        const double c = p[0] * p[0] + p[1] * p[1] + p[2] * p[2] - 26560e3 * 26560e3;
        const double rho = -b + std::sqrt(b * b - c);
        return CCoord(p[0] + rho * d[0], p[1] + rho * d[1], p[2] + rho * d[2]);
    }

    StLsqFix_t Apriori(double dx, double dy, double dz) const
    {
        StLsqFix_t f{};
        f.dX = m_stTruth.dX + dx;
        f.dY = m_stTruth.dY + dy;
        f.dZ = m_stTruth.dZ + dz;
        return f;
    }

    double Error(const StLsqFix_t& f) const { return m_stTruth.DistanceTo(f.dX, f.dY, f.dZ); }

    CCoord m_stTruth;
    StRangeEpoch_t m_stEpoch;
    StChannelTable_t m_stTable;
    uint32_t m_uEntries = 0;
    double m_adClk_s[8] = {};
    double m_adVel[4] = {0.0, 0.0, 0.0, 0.0};  // receiver velocity (m/s) and drift (m/s)
    bool m_bGalInav = true;
};

// Eight GPS satellites spread over the sky.
const SatSpec kGps8[] = {
    {3, SYS_GPS, 10, 75}, {7, SYS_GPS, 60, 40},   {9, SYS_GPS, 120, 25}, {14, SYS_GPS, 170, 55},
    {17, SYS_GPS, 220, 30}, {22, SYS_GPS, 280, 45}, {25, SYS_GPS, 330, 20}, {30, SYS_GPS, 95, 65},
};

TEST(LsqFix, GpsOnlyEpochLandsOnTheTruePositionAndClock)
{
    Scene s;
    for (const SatSpec& sp : kGps8) s.Add(sp);
    StLsqFix_t f = s.Apriori(3000.0, -2000.0, 1500.0);
    ASSERT_EQ(LsqSinglePointFix(s.m_stEpoch, s.m_stTable, f), LSQFIX_OK);
    EXPECT_LT(s.Error(f), 1e-3);
    EXPECT_NEAR(f.dClkGps, s.m_adClk_s[SYS_GPS], 1e-12);
    EXPECT_EQ(f.dClkGlo, 0.0);
    EXPECT_EQ(f.dClkBds, 0.0);
    EXPECT_EQ(f.dClkGal, 0.0);
}

TEST(LsqFix, FourConstellationsEachGetTheirOwnClock)
{
    Scene s;
    s.m_bGalInav = false;  // Galileo: clock and group delay of the second set
    const SatSpec kSats[] = {
        {4, SYS_GPS, 30, 60},   {12, SYS_GPS, 150, 35},  {19, SYS_GPS, 260, 50},  {28, SYS_GPS, 340, 25},
        {40, SYS_GLO, 80, 45, 0, 5},  {45, SYS_GLO, 200, 30, 0, 9}, {52, SYS_GLO, 300, 70, 0, 1},
        {77, SYS_GAL, 10, 30, 1}, {85, SYS_GAL, 120, 65, 2}, {99, SYS_GAL, 240, 40, 1},
        {163, SYS_BDS, 60, 20}, {170, SYS_BDS, 180, 55}, {190, SYS_BDS, 290, 35},
    };
    for (const SatSpec& sp : kSats) s.Add(sp);
    StLsqFix_t f = s.Apriori(-1500.0, 800.0, 2500.0);
    ASSERT_EQ(LsqSinglePointFix(s.m_stEpoch, s.m_stTable, f), LSQFIX_OK);
    EXPECT_LT(s.Error(f), 1e-3);
    EXPECT_NEAR(f.dClkGps, s.m_adClk_s[SYS_GPS], 1e-12);
    EXPECT_NEAR(f.dClkGlo, s.m_adClk_s[SYS_GLO], 1e-12);
    EXPECT_NEAR(f.dClkGal, s.m_adClk_s[SYS_GAL], 1e-12);
    EXPECT_NEAR(f.dClkBds, s.m_adClk_s[SYS_BDS], 1e-12);
}

TEST(LsqFix, GalileoWithInavUsesTheFirstClockSet)
{
    Scene s;
    s.m_bGalInav = true;
    const SatSpec kSats[] = {
        {5, SYS_GPS, 30, 60}, {13, SYS_GPS, 150, 35}, {21, SYS_GPS, 260, 50},
        {77, SYS_GAL, 10, 30, 1}, {85, SYS_GAL, 120, 65, 2}, {99, SYS_GAL, 240, 40, 1}, {101, SYS_GAL, 320, 20, 2},
    };
    for (const SatSpec& sp : kSats) s.Add(sp);
    StLsqFix_t f = s.Apriori(500.0, 500.0, -500.0);
    ASSERT_EQ(LsqSinglePointFix(s.m_stEpoch, s.m_stTable, f), LSQFIX_OK);
    EXPECT_LT(s.Error(f), 1e-3);
    EXPECT_NEAR(f.dClkGal, s.m_adClk_s[SYS_GAL], 1e-12);
}

TEST(LsqFix, ObservationsThatFailTheTestsAreNotUsed)
{
    Scene s;
    for (const SatSpec& sp : kGps8) s.Add(sp);
    // Each of these carries a pseudorange 5 km off: any of them taken into
    // the fit would move it by far more than a millimetre.
    const double kBad = 5000.0;
    s.Add({122, SYS_SBAS, 200, 40}, kBad);                 // SBAS
    s.Add({34, SYS_QZSS, 100, 80}, kBad);                  // QZSS system code
    s.Add({11, SYS_GPS, 45, 50, 1}, kBad);                 // GPS second signal
    s.Add({80, SYS_GAL, 135, 50, 0}, kBad);                // Galileo signal type 0
    s.Add({41, SYS_GPS, 250, 60}, kBad);                   // GLONASS number under a GPS status
    s.m_stEpoch.astObs[s.Add({16, SYS_GPS, 300, 60}, kBad)].fCn0 = 24.9f;  // weak signal
    s.m_stEpoch.astObs[s.Add({18, SYS_GPS, 20, 35}, kBad)].dPsr = 1000.0;  // range at the lower end
    s.m_stEpoch.astObs[s.Add({20, SYS_GPS, 75, 35}, kBad)].dPsr = 9e7;     // range at the upper end
    s.Add({23, SYS_GPS, 190, 8}, kBad);                    // below the 10-degree mask of 13 usable
    const int iNoEntry = s.Add({27, SYS_GPS, 10, 50}, kBad);
    s.m_stTable.astSat[iNoEntry].usSatIndex = 0;  // its table entry is gone
    ChannelTableRebuildIndex(s.m_stTable);

    StLsqFix_t f = s.Apriori(2000.0, 2000.0, 2000.0);
    ASSERT_EQ(LsqSinglePointFix(s.m_stEpoch, s.m_stTable, f), LSQFIX_OK);
    EXPECT_LT(s.Error(f), 1e-3);
}

TEST(LsqFix, OneFaultyRangeIsExcluded)
{
    Scene s;
    for (const SatSpec& sp : kGps8) s.Add(sp);
    s.Add({2, SYS_GPS, 200, 70});
    s.Add({6, SYS_GPS, 30, 30}, 30000.0);
    StLsqFix_t f = s.Apriori(1000.0, -1000.0, 500.0);
    ASSERT_EQ(LsqSinglePointFix(s.m_stEpoch, s.m_stTable, f), LSQFIX_OK);
    EXPECT_LT(s.Error(f), 1e-3);
    EXPECT_NEAR(f.dClkGps, s.m_adClk_s[SYS_GPS], 1e-12);
}

TEST(LsqFix, ThreeFaultsAreExcludedAFourthEndsTheFix)
{
    const double kErr[] = {20000.0, -25000.0, 30000.0, -35000.0};
    const SatSpec kExtra[] = {{1, SYS_GPS, 200, 70}, {2, SYS_GPS, 250, 20}, {5, SYS_GPS, 140, 60},
                              {6, SYS_GPS, 30, 30},  {8, SYS_GPS, 310, 65}, {10, SYS_GPS, 190, 40}};
    {
        Scene s;
        for (const SatSpec& sp : kGps8) s.Add(sp);
        for (int k = 0; k < 6; ++k) s.Add(kExtra[k], k < 3 ? kErr[k] : 0.0);
        StLsqFix_t f = s.Apriori(100.0, 100.0, 100.0);
        ASSERT_EQ(LsqSinglePointFix(s.m_stEpoch, s.m_stTable, f), LSQFIX_OK);
        EXPECT_LT(s.Error(f), 1e-3);
    }
    {
        Scene s;
        for (const SatSpec& sp : kGps8) s.Add(sp);
        for (int k = 0; k < 6; ++k) s.Add(kExtra[k], k < 4 ? kErr[k] : 0.0);
        StLsqFix_t f = s.Apriori(100.0, 100.0, 100.0);
        const StLsqFix_t before = f;
        EXPECT_EQ(LsqSinglePointFix(s.m_stEpoch, s.m_stTable, f), LSQFIX_NO_CONVERGENCE);
        EXPECT_EQ(std::memcmp(&f, &before, sizeof(f)), 0);  // nothing written on failure
    }
}

TEST(LsqFix, AFaultWithNoRedundancyLeftToExcludeEndsTheFix)
{
    // Five satellites, four parameters: after one exclusion nothing would be
    // left to test.
    Scene s;
    for (int k = 0; k < 4; ++k) s.Add(kGps8[k]);
    s.Add(kGps8[4], 30000.0);
    StLsqFix_t f = s.Apriori(0.0, 0.0, 0.0);
    EXPECT_EQ(LsqSinglePointFix(s.m_stEpoch, s.m_stTable, f), LSQFIX_NO_CONVERGENCE);
}

TEST(LsqFix, RefusalsForTooFewSatellitesWeakGeometryAndSingularNormals)
{
    {  // three usable observations
        Scene s;
        for (int k = 0; k < 3; ++k) s.Add(kGps8[k]);
        s.Add({122, SYS_SBAS, 200, 40});
        StLsqFix_t f = s.Apriori(0, 0, 0);
        EXPECT_EQ(LsqSinglePointFix(s.m_stEpoch, s.m_stTable, f), LSQFIX_TOO_FEW);
    }
    {  // four usable, one of them below the mask: three rows for four parameters
        Scene s;
        for (int k = 0; k < 3; ++k) s.Add(kGps8[k]);
        s.Add({4, SYS_GPS, 180, 3});
        StLsqFix_t f = s.Apriori(0, 0, 0);
        EXPECT_EQ(LsqSinglePointFix(s.m_stEpoch, s.m_stTable, f), LSQFIX_TOO_FEW);
    }
    {  // one GLONASS satellite adds a parameter as well as a row
        Scene s;
        for (int k = 0; k < 3; ++k) s.Add(kGps8[k]);
        s.Add({44, SYS_GLO, 200, 50});
        StLsqFix_t f = s.Apriori(0, 0, 0);
        EXPECT_EQ(LsqSinglePointFix(s.m_stEpoch, s.m_stTable, f), LSQFIX_TOO_FEW);
    }
    {  // all satellites in one small patch of sky
        Scene s;
        const SatSpec kPatch[] = {{1, SYS_GPS, 100, 60}, {2, SYS_GPS, 101, 61}, {3, SYS_GPS, 102, 60},
                                  {4, SYS_GPS, 101, 59}, {5, SYS_GPS, 100.5, 60.5}};
        for (const SatSpec& sp : kPatch) s.Add(sp);
        StLsqFix_t f = s.Apriori(10, 10, 10);
        EXPECT_EQ(LsqSinglePointFix(s.m_stEpoch, s.m_stTable, f), LSQFIX_TOO_FEW);
    }
    {  // satellites in the equator plane seen from the Earth's centre: the
       // height column is zero and the normal matrix singular
        StRangeEpoch_t stEpoch{};
        StChannelTable_t stTable{};
        const double kR = 2.6e7;
        const double kPos[4][3] = {{kR, 0, 0}, {-kR, 0, 0}, {0, kR, 0}, {0, -kR, 0}};
        for (int k = 0; k < 4; ++k) {
            StSatPos_t& e = stTable.astSat[k];
            e.dX = kPos[k][0];
            e.dY = kPos[k][1];
            e.dZ = kPos[k][2];
            e.fElevation = 1.0f;
            e.usSatIndex = static_cast<uint16_t>(k + 1);
            StRangeObs_t& o = stEpoch.astObs[stEpoch.uiObsCount++];
            o.usSatIndex = static_cast<uint16_t>(k + 1);
            o.dPsr = kR;
            o.fCn0 = 40.0f;
        }
        ChannelTableRebuildIndex(stTable);
        StLsqFix_t f{};
        EXPECT_EQ(LsqSinglePointFix(stEpoch, stTable, f), LSQFIX_SINGULAR);
    }
}

TEST(LsqFix, ElevationMaskFollowsTheNumberOfUsableSatellites)
{
    // n usable satellites: n - 4 good ones, three with faults the residual
    // test removes, and one more fault low in the sky. Masked, it leaves
    // three exclusions and an exact fix; above the mask it is a fourth fault
    // and the fix ends.
    const struct { int n; double dMask_deg; } kCases[] = {{12, 5.0}, {13, 10.0}, {14, 10.0}, {15, 15.0},
                                                          {18, 15.0}, {19, 20.0}, {22, 20.0}};
    for (const auto& c : kCases) {
        for (const double dOffset : {-0.2, 0.2}) {
            Scene s;
            unsigned uSat = 1;
            for (int k = 0; k < c.n - 4; ++k, ++uSat) {
                s.Add({uSat, SYS_GPS, std::fmod(k * 137.5, 360.0), 25.0 + std::fmod(k * 23.0, 60.0)});
            }
            const double kFault[] = {20000.0, -25000.0, 30000.0};
            for (int k = 0; k < 3; ++k, ++uSat) s.Add({uSat, SYS_GPS, 70.0 + 100.0 * k, 40.0 + 10.0 * k}, kFault[k]);
            s.Add({uSat, SYS_GPS, 15.0, c.dMask_deg + dOffset}, -35000.0);
            StLsqFix_t f = s.Apriori(300.0, -300.0, 300.0);
            const int iResult = LsqSinglePointFix(s.m_stEpoch, s.m_stTable, f);
            if (dOffset < 0) {
                ASSERT_EQ(iResult, LSQFIX_OK) << c.n << " usable, low satellite masked";
                EXPECT_LT(s.Error(f), 1e-3) << c.n;
            } else {
                EXPECT_EQ(iResult, LSQFIX_NO_CONVERGENCE) << c.n << " usable, low satellite used";
            }
        }
    }
}

TEST(LsqFix, VelocityAndDriftComeFromTheDopplers)
{
    Scene s;
    s.m_adVel[0] = 12.5;
    s.m_adVel[1] = -7.25;
    s.m_adVel[2] = 3.0;
    s.m_adVel[3] = 45.0;  // clock drift, m/s
    const SatSpec kSats[] = {
        {4, SYS_GPS, 30, 60}, {12, SYS_GPS, 150, 35}, {19, SYS_GPS, 260, 50}, {28, SYS_GPS, 340, 25},
        {40, SYS_GLO, 80, 45, 0, 2}, {45, SYS_GLO, 200, 30, 0, 12}, {163, SYS_BDS, 60, 20}, {170, SYS_BDS, 180, 55},
    };
    for (const SatSpec& sp : kSats) s.Add(sp);
    StLsqFix_t f = s.Apriori(200.0, 100.0, -300.0);
    ASSERT_EQ(LsqSinglePointFix(s.m_stEpoch, s.m_stTable, f), LSQFIX_OK);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(f.adVel[j], s.m_adVel[j], 2e-3) << j;
}

// ---------------------------------------------------------------------------
// RINEX real fields: read as strtod reads the field with its D exponent as an
// E and its blanks around taken off; blank, partly numeric or infinite fields
// are refused; a field is clipped at the end of its line.
TEST(RinexFields, RealFieldsReadAsStrtodReadsThem)
{
    struct Case {
        const char* line;
        size_t pos, width;
        bool ok;
        double value;
    } cases[] = {
        {" 1.234567890123D-04", 0, 19, true, 1.234567890123e-04},
        {" -9.876543210000d+02", 1, 19, true, -9.876543210000e+02},
        {"   +3.5D+01        ", 0, 19, true, 35.0},
        {"x 7.290000000000E-05", 1, 19, true, 7.29e-05},
        {"    2.5D+00", 0, 19, true, 2.5},  // the line ends inside the field
        {"                   ", 0, 19, false, 0.0},
        {"   abc             ", 0, 19, false, 0.0},
        {"   1.0 2.0         ", 0, 19, false, 0.0},
        {"   1.0D+400        ", 0, 19, false, 0.0},
        {"   nan             ", 0, 19, false, 0.0},
        {"   1.5D+00", 12, 19, false, 0.0},  // past the end of the line
        {"         1.000D-02", 0, 100, true, 0.01},  // wider than any RINEX field
    };
    for (const Case& c : cases) {
        double v = -1.0;
        EXPECT_EQ(rinex::ParseReal(c.line, c.pos, c.width, v), c.ok) << "'" << c.line << "'";
        if (c.ok) EXPECT_EQ(v, c.value) << "'" << c.line << "'";
        else EXPECT_EQ(v, -1.0) << "'" << c.line << "'";
    }
    // Shapes at the edges of the fast reading, each as strtod reads it:
    // rounding at half an ulp, subnormals, underflow to zero (accepted, as
    // strtod gives a finite 0), overflow (refused), a plus sign, hexadecimal,
    // an exponent without digits, signed zero.
    for (const char* text : {"2.2250738585072011e-308", "4.9D-324", "1.0D-400", "9007199254740993.",
                             "1.7976931348623158D+308", "1.7976931348623159D+308", "+1.5D+00", "0x10", "1.5E",
                             "-0.0D+00", "-.5D-03", "0.1000000000000000055511151231257827", "7.D0"}) {
        std::string field = text;
        for (char& ch : field)
            if (ch == 'D') ch = 'E';
        char* end = nullptr;
        const double want = std::strtod(field.c_str(), &end);
        const bool ok = *end == '\0' && std::isfinite(want);
        const std::string line = "  " + std::string(text) + "  ";
        double got = -1.0;
        ASSERT_EQ(rinex::ParseReal(line, 0, line.size(), got), ok) << text;
        if (ok) {
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text;
        }
    }
    std::string wide(90, ' ');
    wide.replace(70, 8, "4.25D-01");
    double v = 0.0;
    EXPECT_TRUE(rinex::ParseReal(wide, 0, 90, v));
    EXPECT_EQ(v, 0.425);
}

// Navigation values as the files write them (13 significant digits, a D or E
// exponent, a leading point in older files) over the exponents the records
// use and beyond them: the same bits as strtod, whichever way the field is read.
TEST(RinexFields, NavigationValuesReadAsStrtodReadsThemBitForBit)
{
    std::mt19937_64 rng(20050402);
    std::uniform_int_distribution<long long> mantissa(0, 9999999999999LL);
    std::uniform_int_distribution<int> exponent(-40, 40);
    int checked = 0;
    for (int k = 0; k < 60000; ++k) {
        const long long m = mantissa(rng);
        const int e = exponent(rng);
        const bool negative = (k & 1) != 0;
        char field[40];
        switch (k % 3) {
        case 0:  // " 1.234567890123D-04"
            std::snprintf(field, sizeof field, "%s%lld.%012lldD%+03d", negative ? "-" : " ", m / 1000000000000LL,
                          m % 1000000000000LL, e);
            break;
        case 1:  // " .1234567890123D-03"
            std::snprintf(field, sizeof field, "%s.%013lldD%+03d", negative ? "-" : " ", m, e);
            break;
        default:  // "-1.234567890123E-04", three exponent digits where needed
            std::snprintf(field, sizeof field, "%s%lld.%012lldE%+03d", negative ? "-" : " ", m / 1000000000000LL,
                          m % 1000000000000LL, e);
        }
        std::string text = field;
        for (char& ch : text)
            if (ch == 'D') ch = 'E';
        const double want = std::strtod(text.c_str(), nullptr);
        const std::string line = std::string("  ") + field;
        double got = -1.0;
        ASSERT_TRUE(rinex::ParseReal(line, 2, 19, got)) << field;
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << field << " read as " << got << " not " << want;
        ++checked;
    }
    EXPECT_EQ(checked, 60000);
}

// ---------------------------------------------------------------------------
// A recorded epoch

struct ObsGps {
    int iPrn;
    double dC1C, dD1C, dS1C;
};

// GPS C1C, D1C and S1C of the first epoch of an observation file, its GPS
// time and the header's approximate position.
bool ReadFirstGpsEpoch(const std::string& path, int& iWeek, double& dSow, std::vector<ObsGps>& out, CCoord& stApprox)
{
    rinex::ObsReader in([](int, const std::string&) {});
    if (!in.Open(path)) return false;
    const rinex::ObsHeader& h = in.Header();
    stApprox.dX = h.adApproxXyz[0];
    stApprox.dY = h.adApproxXyz[1];
    stApprox.dZ = h.adApproxXyz[2];
    const auto types = h.mTypes.find('G');
    if (types == h.mTypes.end()) return false;
    int iC = -1, iD = -1, iS = -1;
    for (size_t k = 0; k < types->second.size(); ++k) {
        if (types->second[k] == "C1C") iC = static_cast<int>(k);
        if (types->second[k] == "D1C") iD = static_cast<int>(k);
        if (types->second[k] == "S1C") iS = static_cast<int>(k);
    }
    if (iC < 0 || iD < 0 || iS < 0) return false;
    rinex::ObsEpoch e;
    if (!in.Next(e)) return false;
    iWeek = e.iWeek;
    dSow = e.dSow;
    for (const rinex::SatObs& sat : e.aSat) {
        if (sat.cSys != 'G') continue;
        const auto value = [&sat](int k) {
            const size_t u = static_cast<size_t>(k);
            return u < sat.aValue.size() && sat.aValue[u].bPresent ? sat.aValue[u].dValue : 0.0;
        };
        const ObsGps o{sat.iPrn, value(iC), value(iD), value(iS)};
        if (o.dC1C > 0.0) out.push_back(o);
    }
    return true;
}

std::string DataFile(const std::string& name)
{
    return testtools::DataDir() + "/anchors/rinex/static_1m_2024/" + name;
}

bool ReadKnownPosition(CCoord& stOut)
{
    std::ifstream in(DataFile("base_position.txt"));
    double dLat = 0, dLon = 0, dH = 0;
    if (!(in >> dLat >> dLon >> dH)) return false;
    stOut = CCoord::FromGeodetic(dLat * kD2R, dLon * kD2R, dH);
    return true;
}

class LsqFixRecorded : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::ifstream(DataFile("base.obs")) || !std::ifstream(DataFile("base.nav"))) {
            GTEST_FAIL() << "recorded RINEX data not found under " << DataFile("");
        }
        ASSERT_TRUE(ReadKnownPosition(m_stKnown));
        std::vector<ObsGps> obs;
        ASSERT_TRUE(ReadFirstGpsEpoch(DataFile("base.obs"), m_iWeek, m_dSow, obs, m_stApprox));

        // For each GPS satellite the record nearest in time.
        rinexnav::File nav;
        ASSERT_TRUE(rinexnav::Read(DataFile("base.nav"), nav));
        std::map<int, const rinexnav::Record*> best;
        for (const rinexnav::Record& r : nav.records) {
            if (r.cSys != 'G') continue;
            const double d = std::fabs(rinexnav::EpochSow(r) - m_dSow);
            auto it = best.find(r.iPrn);
            if (it == best.end() || d < std::fabs(rinexnav::EpochSow(*it->second) - m_dSow)) best[r.iPrn] = &r;
        }
        m_pEph.reset(new CEphemeris());
        for (const auto& kv : best) m_pEph->SetGpsEphem(rinexnav::ToGps(*kv.second));

        // Channel table and epoch: the first five to twelve satellites as they come.
        std::memset(&m_stTable, 0, sizeof(m_stTable));
        std::memset(&m_stEpoch, 0, sizeof(m_stEpoch));
        const StGeodeticPos_t stGeo = m_stApprox.ToGeodetic();
        const StRcvPos_t stRcv = {m_stApprox.dX, m_stApprox.dY, m_stApprox.dZ, stGeo.dLat, stGeo.dLon};
        uint32_t uEntries = 0;
        for (const ObsGps& o : obs) {
            if (o.iPrn < 1 || o.iPrn > 32 || best.find(o.iPrn) == best.end()) continue;
            StSatPos_t stSat{};
            const double dTau = o.dC1C / kC;
            if (m_pEph->ComputeSatPos(static_cast<unsigned>(o.iPrn), EPHEM_KEY_CURRENT, 1, m_dSow - dTau, dTau,
                                      m_stApprox, stSat, 0, 0) != 1)
                continue;
            ComputeAzEl(stSat, stRcv);
            m_stTable.astSat[uEntries++] = stSat;
            StRangeObs_t& r = m_stEpoch.astObs[m_stEpoch.uiObsCount++];
            r.usSatIndex = static_cast<uint16_t>(o.iPrn);
            r.dPsr = o.dC1C;
            r.fDoppler = static_cast<float>(o.dD1C);
            r.fCn0 = static_cast<float>(o.dS1C);
            r.uiTrackStatus = Status(SYS_GPS, 0);
        }
        ChannelTableRebuildIndex(m_stTable);
        ASSERT_GE(m_stEpoch.uiObsCount, 5u);
    }

    CCoord m_stKnown, m_stApprox;
    int m_iWeek = 0;
    double m_dSow = 0.0;
    std::unique_ptr<CEphemeris> m_pEph;
    StChannelTable_t m_stTable;
    StRangeEpoch_t m_stEpoch;
};

TEST_F(LsqFixRecorded, FixOfTheFirstEpochIsWithinTenMetresOfTheSurveyedPosition)
{
    StLsqFix_t f{};
    f.dX = m_stApprox.dX + 3000.0;  // a-priori kilometres away
    f.dY = m_stApprox.dY - 2000.0;
    f.dZ = m_stApprox.dZ + 1500.0;
    ASSERT_EQ(LsqSinglePointFix(m_stEpoch, m_stTable, f), LSQFIX_OK);
    const double dErr = m_stKnown.DistanceTo(f.dX, f.dY, f.dZ);
    std::printf("GPS satellites %u, fix error %.2f m, clock %.9f s, speed %.3f m/s\n", m_stEpoch.uiObsCount, dErr,
                f.dClkGps, std::sqrt(f.adVel[0] * f.adVel[0] + f.adVel[1] * f.adVel[1] + f.adVel[2] * f.adVel[2]));
    EXPECT_LT(dErr, 10.0);
    // A static receiver: the Doppler velocity is small.
    EXPECT_LT(std::fabs(f.adVel[0]) + std::fabs(f.adVel[1]) + std::fabs(f.adVel[2]), 1.0);
}

TEST_F(LsqFixRecorded, FixAgreesWithAnIndependentSinglePointSolver)
{
    const std::string tool = testtools::FindTool("rnx2rtkp");
    if (tool.empty()) GTEST_FAIL() << "rnx2rtkp not installed";
    testtools::TempDir dir;
    char acTime[64];
    const StCalendarTime_t c = GPSTimeToCalendar(GPSTime(m_iWeek, m_dSow));
    std::snprintf(acTime, sizeof(acTime), "%04d/%02d/%02d %02d:%02d:%02.0f", c.iYear, c.iMonth, c.iDay, c.iHour,
                  c.iMinute, c.dSecond);
    const std::string ts(acTime);
    // GPS only, broadcast ionosphere, standard troposphere, 5-degree mask.
    std::ofstream(dir.File("spp.conf")) << "pos1-navsys=1\npos1-ionoopt=brdc\npos1-tropopt=saas\npos1-elmask=5\n";
    const std::string cmd = "'" + tool + "' -k '" + dir.File("spp.conf") + "' -p 0 -e -ts " + ts.substr(0, 10) + " " + ts.substr(11) + " -te " +
                            ts.substr(0, 10) + " " + ts.substr(11) + " -o '" + dir.File("out.pos") + "' '" +
                            DataFile("base.obs") + "' '" + DataFile("base.nav") + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::istringstream lines(testtools::ReadFile(dir.File("out.pos")));
    std::string line;
    CCoord stTool;
    bool bFound = false;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '%') continue;
        std::istringstream ss(line);
        std::string date, time;
        if (ss >> date >> time >> stTool.dX >> stTool.dY >> stTool.dZ) bFound = true;
        break;
    }
    ASSERT_TRUE(bFound) << testtools::ReadFile(dir.File("out.pos"));

    StLsqFix_t f{};
    f.dX = m_stApprox.dX;
    f.dY = m_stApprox.dY;
    f.dZ = m_stApprox.dZ;
    ASSERT_EQ(LsqSinglePointFix(m_stEpoch, m_stTable, f), LSQFIX_OK);
    // The two differ in their atmosphere models (ours: fixed delays by
    // elevation; the solver: broadcast ionosphere and a standard troposphere),
    // which moves mostly the height and the clock.
    const StNeuVector_t d = GeodeticDiffToNeu(XyzToGeodetic(f.dX, f.dY, f.dZ), stTool.ToGeodetic());
    std::printf("difference to the independent solver: north %.2f m, east %.2f m, up %.2f m (its error %.2f m)\n",
                d.dNorth, d.dEast, d.dUp, m_stKnown.DistanceTo(stTool));
    EXPECT_LT(std::hypot(d.dNorth, d.dEast), 2.0);
    EXPECT_LT(std::fabs(d.dUp), 15.0);
}
}  // namespace

// One workspace kept through fixes of different sizes, systems, exclusions
// and refusals (as an owner keeps it from epoch to epoch) gives, bit for
// bit, the fix and answer of a workspace of the epoch's own size.
TEST(LsqFix, AKeptWorkspaceGivesTheFreshAnswerBitForBit)
{
    std::vector<std::unique_ptr<Scene>> scenes;
    auto add = [&scenes]() -> Scene& {
        scenes.push_back(std::make_unique<Scene>());
        return *scenes.back();
    };
    {
        Scene& s = add();
        for (const SatSpec& sp : kGps8) s.Add(sp);
    }
    {
        Scene& s = add();
        s.m_bGalInav = false;
        const SatSpec kSats[] = {
            {4, SYS_GPS, 30, 60},        {12, SYS_GPS, 150, 35},      {19, SYS_GPS, 260, 50},
            {28, SYS_GPS, 340, 25},      {40, SYS_GLO, 80, 45, 0, 5}, {45, SYS_GLO, 200, 30, 0, 9},
            {52, SYS_GLO, 300, 70, 0, 1}, {77, SYS_GAL, 10, 30, 1},    {85, SYS_GAL, 120, 65, 2},
            {99, SYS_GAL, 240, 40, 1},   {163, SYS_BDS, 60, 20},      {170, SYS_BDS, 180, 55},
            {190, SYS_BDS, 290, 35},
        };
        for (const SatSpec& sp : kSats) s.Add(sp);
    }
    {
        Scene& s = add();  // one fault: an exclusion
        for (const SatSpec& sp : kGps8) s.Add(sp);
        s.Add({2, SYS_GPS, 200, 70});
        s.Add({6, SYS_GPS, 30, 30}, 30000.0);
    }
    {
        Scene& s = add();  // too few
        for (int k = 0; k < 3; ++k) s.Add(kGps8[k]);
    }
    {
        Scene& s = add();  // small again after large ones
        for (int k = 0; k < 5; ++k) s.Add(kGps8[k], 0.5 * k);
    }
    StLsqWorkspace_t kept(4);  // smaller than most epochs: it grows on the way
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < scenes.size(); ++i) {
            SCOPED_TRACE(i);
            Scene& s = *scenes[i];
            StLsqFix_t fresh = s.Apriori(1000.0, -700.0, 300.0);
            StLsqFix_t reused = fresh;
            const int a = LsqSinglePointFix(s.m_stEpoch, s.m_stTable, fresh);
            const int b = LsqSinglePointFix(s.m_stEpoch, s.m_stTable, reused, kept);
            EXPECT_EQ(a, b);
            EXPECT_EQ(0, std::memcmp(&fresh, &reused, sizeof fresh));
        }
}
