#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "engines/pvt/engine/PVT.h"

namespace
{
uint32_t Status(uint32_t sysField, uint32_t sig, bool bPhase = true)
{
    return 0x1000u | (bPhase ? 0xC00u : 0u) | (sysField << 16) | (sig << 21);
}

std::unique_ptr<StRangeEpoch_t> EmptyEpoch(int week, double sow)
{
    auto ep = std::make_unique<StRangeEpoch_t>();
    std::memset(ep.get(), 0, sizeof(StRangeEpoch_t));
    ep->stHeader.usWeek = static_cast<uint16_t>(week);
    ep->stHeader.uiMsOfWeek = static_cast<uint32_t>(std::lround(sow * 1000.0));
    return ep;
}
}  // namespace

TEST(PvtEngine, ConstructsWithNoSolutionRecord)
{
    auto pvt = std::make_unique<CL_PVT>();
    const StPvtResult_t& r = pvt->Result();
    EXPECT_EQ(+r.uiStatus, 1u);
    EXPECT_EQ(+r.stPos.uiSolStatus, 1u);
    EXPECT_EQ(+r.stVel.uiSolStatus, 1u);
    EXPECT_EQ(+r.stPos.uiPosType, 0u);
    EXPECT_EQ(+r.stPos.uiDatumId, 61u);
    EXPECT_EQ(+r.stDop.fGdop, 9999.0f);
    EXPECT_EQ(+r.stDop.fElevCutoff_deg, 5.0f);
    EXPECT_EQ(pvt->ResetFlag(), 1);
    // Default signal use: GPS and Galileo two frequencies, GLONASS one, BDS two.
    EXPECT_EQ(pvt->SysSignal(PVT_SYS_GPS).iFreqCount, 2);
    EXPECT_EQ(pvt->SysSignal(PVT_SYS_GLO).iFreqCount, 1);
    EXPECT_EQ(pvt->SysSignal(PVT_SYS_GAL).iFreqCount, 2);
    EXPECT_EQ(pvt->SysSignal(PVT_SYS_BDS).iSecondary, 1);
}

// Slot chooser over the counts of slots 0, 1, 2 with its threshold.
TEST(PvtEngine, ChooseSlotsTable)
{
    struct Case {
        int c0, c1, c2, t;
        int freq, primary, secondary, usable;
    } cases[] = {
        {0, 0, 0, 5, 0, 0, 0, 0},     // nothing populated
        {7, 0, 0, 5, 1, 0, 0, 7},     // one slot
        {0, 4, 4, 5, 1, 1, 2, 4},     // slots 1 and 2 tie: slot 1
        {0, 3, 6, 5, 1, 2, 1, 6},
        {8, 7, 0, 5, 2, 0, 1, 7},     // slot 0 and another: both
        {9, 3, 0, 5, 1, 0, 1, 9},     // weaker below threshold, stronger above: one on the stronger
        {12, 0, 4, 5, 1, 0, 2, 12},
        {3, 9, 0, 5, 1, 1, 0, 9},     // stronger is slot 1
        {10, 9, 8, 5, 2, 0, 1, 9},    // all three: slots 0 and 1
        {10, 5, 9, 5, 2, 0, 2, 9},    // slot 1 too weak against the threshold: 0 and 2
        {10, 12, 11, 6, 2, 0, 2, 10}, // BDS rule: max(m1-3, m1/2) >= m2 fails -> slots 0 and 2
        {10, 12, 11, 5, 2, 0, 1, 10}, // the same counts for another system: slots 0 and 1
    };
    for (const auto& c : cases) {
        StPvtSysSignal_t b;
        std::memset(&b, 0, sizeof(b));
        b.aiSlotCount[0] = c.c0;
        b.aiSlotCount[1] = c.c1;
        b.aiSlotCount[2] = c.c2;
        const int usable = CL_PVT::ChooseSlots(b, c.t);
        const std::string tag = std::to_string(c.c0) + "," + std::to_string(c.c1) + "," + std::to_string(c.c2);
        EXPECT_EQ(b.iFreqCount, c.freq) << tag;
        if (c.freq > 0) {
            EXPECT_EQ(b.iPrimary, c.primary) << tag;
        }
        if (c.freq == 2) {
            EXPECT_EQ(b.iSecondary, c.secondary) << tag;
        }
        EXPECT_EQ(usable, c.usable) << tag;
    }
}

TEST(PvtEngine, CopyEpochConvertsQzssL2cOnly)
{
    auto pvt = std::make_unique<CL_PVT>();
    auto in = EmptyEpoch(2320, 100.0);
    in->uiObsCount = 3;
    in->astObs[0].usSatIndex = 35;
    in->astObs[0].uiTrackStatus = Status(5, 17);
    in->astObs[1].usSatIndex = 5;
    in->astObs[1].uiTrackStatus = Status(0, 17);
    in->astObs[2].usSatIndex = 35;
    in->astObs[2].uiTrackStatus = Status(5, 0);
    auto out = EmptyEpoch(0, 0);
    pvt->CopyEpoch(in.get(), out.get());
    EXPECT_EQ((out->astObs[0].uiTrackStatus >> 21) & 0x1f, 5u);
    EXPECT_NE(out->astObs[0].uiTrackStatus & (1u << 26), 0u);
    EXPECT_EQ(out->astObs[1].uiTrackStatus, in->astObs[1].uiTrackStatus);
    EXPECT_EQ(out->astObs[2].uiTrackStatus, in->astObs[2].uiTrackStatus);
}

TEST(PvtEngine, MoreThan200ObservationsGiveAnEmptySet)
{
    auto pvt = std::make_unique<CL_PVT>();
    auto obs = std::make_unique<StRangeObs_t[]>(201);
    for (int i = 0; i < 201; ++i) {
        obs[i].usSatIndex = static_cast<uint16_t>(1 + i % 30);
        obs[i].uiTrackStatus = Status(0, 0);
    }
    auto set = std::make_unique<StPvtMeasSet_t>();
    EXPECT_EQ(pvt->ConvertObservations(obs.get(), 201, set.get()), 0);
    EXPECT_EQ(set->uiCount, 0u);
}

// Records of one system in input order; ordering keeps the first 16 GPS, 16
// GLONASS, 16 Galileo and 24 BDS, each by elevation, and clears the rest.
TEST(PvtEngine, OrderMeasurementsLimitsAndSorts)
{
    struct Case { int gps, bds, expGps, expBds; } cases[] = {{20, 20, 16, 20}, {30, 40, 16, 24}};
    for (const auto& c : cases) {
        auto pvt = std::make_unique<CL_PVT>();
        auto set = std::make_unique<StPvtMeasSet_t>();
        std::memset(set.get(), 0, sizeof(StPvtMeasSet_t));
        int k = 0;
        for (int i = 0; i < c.gps && k < 70; ++i, ++k) {
            set->astMeas[k].usSatIndex = static_cast<uint16_t>(1 + i);
            set->astMeas[k].uiSystem = PVT_SYS_GPS;
            set->astMeas[k].dElev_deg = 10.0 + i;  // rising: the sort must reverse them
        }
        for (int i = 0; i < c.bds && k < 70; ++i, ++k) {
            set->astMeas[k].usSatIndex = static_cast<uint16_t>(161 + i);
            set->astMeas[k].uiSystem = PVT_SYS_BDS;
            set->astMeas[k].dElev_deg = 5.0 + (i % 7);
        }
        set->uiCount = static_cast<uint32_t>(k);
        pvt->OrderMeasurements(set.get());
        ASSERT_EQ(set->uiCount, static_cast<uint32_t>(c.expGps + c.expBds)) << c.gps;
        for (int i = 0; i < c.expGps; ++i) {
            EXPECT_EQ(set->astMeas[i].uiSystem, static_cast<uint32_t>(PVT_SYS_GPS));
            if (i > 0) {
                EXPECT_GE(set->astMeas[i - 1].dElev_deg, set->astMeas[i].dElev_deg);
            }
        }
        EXPECT_EQ(set->astMeas[0].usSatIndex, 16);  // highest of the first 16 kept
        for (int i = c.expGps; i < c.expGps + c.expBds; ++i) {
            EXPECT_EQ(set->astMeas[i].uiSystem, static_cast<uint32_t>(PVT_SYS_BDS));
            if (i > c.expGps) {
                EXPECT_GE(set->astMeas[i - 1].dElev_deg, set->astMeas[i].dElev_deg);
            }
        }
        for (int i = c.expGps + c.expBds; i < 70; ++i) EXPECT_EQ(set->astMeas[i].usSatIndex, 0) << i;
    }
}

TEST(PvtEngine, StatusQualityFlags)
{
    struct Case { uint32_t status; float lock; uint8_t flags; } cases[] = {
        {0x1C00, 10.0f, 0x00}, {0x0C00, 10.0f, 0x0C}, {0x1400, 10.0f, 0x04}, {0x1C00, 0.005f, 0x04}, {0x0000, 0.0f, 0x0C},
    };
    for (const auto& c : cases) {
        StPvtSlot_t s;
        std::memset(&s, 0, sizeof(s));
        s.uiStatus = c.status;
        s.fLockTime_s = c.lock;
        EXPECT_EQ(CL_PVT::StatusQualityFlags(s), c.flags) << std::hex << c.status;
    }
}

TEST(PvtEngine, AzimuthAndElevation)
{
    EXPECT_EQ(AzimuthFromEnu(0.0, 0.0), 0.0);
    EXPECT_NEAR(AzimuthFromEnu(0.0, -1.0) * 57.29577951308232, 270.0, 1e-9);
    EXPECT_NEAR(AzimuthFromEnu(1.0, 1.0) * 57.29577951308232, 45.0, 1e-9);

    const CCoord rcv = CCoord::FromGeodetic(0.6, 2.4, 50.0);
    StSatPos_t sat;
    std::memset(&sat, 0, sizeof(sat));
    // 20000 km straight up from a receiver position: elevation and azimuth 0.
    const CCoord up(std::cos(0.6) * std::cos(2.4), std::cos(0.6) * std::sin(2.4), std::sin(0.6));
    sat.dX = rcv.dX + 2e7 * up.dX;
    sat.dY = rcv.dY + 2e7 * up.dY;
    sat.dZ = rcv.dZ + 2e7 * up.dZ;
    CL_PVT::SetElevationAzimuth(sat, rcv);
    EXPECT_NEAR(sat.fElevation, M_PI / 2, 1e-3);
    // East of the receiver at the horizon plane raised by 45 degrees.
    const CCoord east(-std::sin(2.4), std::cos(2.4), 0.0);
    sat.dX = rcv.dX + 1e7 * (east.dX + up.dX);
    sat.dY = rcv.dY + 1e7 * (east.dY + up.dY);
    sat.dZ = rcv.dZ + 1e7 * (east.dZ + up.dZ);
    EXPECT_EQ(CL_PVT::SetElevationAzimuth(sat, rcv), 1);
    EXPECT_NEAR(sat.fElevation * 57.29577951308232, 45.0, 1e-4);
    EXPECT_NEAR(sat.fAzimuth * 57.29577951308232, 90.0, 1e-4);
    // A receiver near the origin or with a zero coordinate gives 0 and 0.
    EXPECT_EQ(CL_PVT::SetElevationAzimuth(sat, CCoord(10, 10, 10)), 1);
    EXPECT_EQ(CL_PVT::SetElevationAzimuth(sat, CCoord(6378137.0, 0.0, 0.0)), 0);
    EXPECT_EQ(sat.fElevation, 0.0f);
    EXPECT_EQ(sat.fAzimuth, 0.0f);
}

// Receivers taken in turn (two engines, or a position that moves): each
// satellite's angles are those of its own receiver, never of the one before.
TEST(PvtEngine, ElevationFollowsTheReceiverOfEachCall)
{
    const CCoord a = CCoord::FromGeodetic(0.6, 2.4, 50.0), b = CCoord::FromGeodetic(-0.6, -1.0, 10.0);
    auto straightUp = [](const CCoord& r, double lat, double lon) {
        StSatPos_t s;
        std::memset(&s, 0, sizeof(s));
        s.dX = r.dX + 2e7 * std::cos(lat) * std::cos(lon);
        s.dY = r.dY + 2e7 * std::cos(lat) * std::sin(lon);
        s.dZ = r.dZ + 2e7 * std::sin(lat);
        return s;
    };
    for (int round = 0; round < 2; ++round) {
        StSatPos_t overA = straightUp(a, 0.6, 2.4), overB = straightUp(b, -0.6, -1.0);
        ASSERT_EQ(CL_PVT::SetElevationAzimuth(overA, a), 1);
        ASSERT_EQ(CL_PVT::SetElevationAzimuth(overB, b), 1);
        EXPECT_NEAR(overA.fElevation, M_PI / 2, 1e-3);
        EXPECT_NEAR(overB.fElevation, M_PI / 2, 1e-3);
        // Seen from the other receiver, each is far from straight up.
        StSatPos_t aFromB = straightUp(a, 0.6, 2.4);
        ASSERT_EQ(CL_PVT::SetElevationAzimuth(aFromB, b), 1);
        EXPECT_LT(aFromB.fElevation, 0.5);
    }
}

TEST(PvtEngine, IonosphereRecordsAreVettedAndTakenOnce)
{
    auto pvt = std::make_unique<CL_PVT>();
    StIonoParams_t p;
    std::memset(&p, 0, sizeof(p));
    p.dAlpha[0] = std::ldexp(1.0, -22);  // above its 2^-23 limit
    EXPECT_EQ(pvt->SetGpsIonoParams(p), 0);
    EXPECT_EQ(pvt->IonoFlags(), 0);
    EXPECT_EQ(pvt->IonoChanged(), 0);
    p.dAlpha[0] = 1.8626e-08;
    p.dBeta[0] = 1.2902e+05;
    EXPECT_EQ(pvt->SetGpsIonoParams(p), 1);
    EXPECT_EQ(pvt->SetGpsIonoParams(p), 0);  // same record again
    EXPECT_EQ(pvt->IonoFlags(), 1);
    EXPECT_EQ(pvt->SetBdsIonoParams(p), 1);
    EXPECT_EQ(pvt->IonoFlags(), 3);
    p.dBeta[3] = std::ldexp(1.0, 23) * 1.5;
    EXPECT_EQ(pvt->SetBdsIonoParams(p), 0);
}

TEST(PvtEngine, IonoTropoConfigTable)
{
    struct Case { int iono, trop, special, word, value; } cases[] = {
        {1, 2, 0, 3, 0}, {16, 16, 0, 0, 0}, {1, 1, 256, 0, 256}, {1, 16, 0, 1, 0}, {16, 2, 0, 2, 0},
    };
    auto pvt = std::make_unique<CL_PVT>();
    for (const auto& c : cases) {
        pvt->SetIonoTropoConfig(c.iono, c.trop, c.special);
        EXPECT_EQ(pvt->OptionWord(), c.word) << c.iono << "," << c.trop << "," << c.special;
        EXPECT_EQ(pvt->OptionValue(), c.value);
    }
}

TEST(PvtEngine, DebugTextOnlyWhenEnabled)
{
    auto pvt = std::make_unique<CL_PVT>();
    char buf[4096];
    buf[0] = 'x';
    EXPECT_EQ(pvt->DebugText(buf, sizeof buf), 0);
    EXPECT_EQ(buf[0], 'x');
    pvt->SetDebugOutput(1);
    auto ep = EmptyEpoch(2320, 1000.0);
    StPvtResult_t r;
    pvt->ProcessEpoch(ep.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &r);
    const int n = pvt->DebugText(buf, sizeof buf);
    ASSERT_GT(n, 0);
    const std::string s(buf, static_cast<size_t>(n));
    EXPECT_EQ(s.rfind("$PVTDEBUG,2320,1000.000,SatCnt:00,LsFlag=1,", 0), 0u) << s;
    EXPECT_NE(s.find("DcOut;"), std::string::npos) << s;
    EXPECT_EQ(s.substr(s.size() - 6), "*End\r\n");
    // The collected text is emptied by each read.
    const int n2 = pvt->DebugText(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n2)).find("DcOut"), std::string::npos);
}

TEST(PvtEngine, ErrorEllipse)
{
    struct Case { double a, d, b, major, minor, orient; } cases[] = {
        {4, 0, 1, 2, 1, 0}, {1, 0, 4, 2, 1, 90}, {2.5, 1.5, 2.5, 2, 1, 45}, {2.5, -1.5, 2.5, 2, 1, 135}, {3, 0, 3, std::sqrt(3.0), std::sqrt(3.0), 0},
    };
    for (const auto& c : cases) {
        StPvtResult_t r;
        std::memset(&r, 0, sizeof(r));
        const double cov[4] = {c.a, c.d, c.d, c.b};
        CL_PVT::ErrorEllipse(&r, cov, 1.25);
        EXPECT_NEAR(r.dEllipseMajor_m, c.major, 1e-12) << c.a << "," << c.d << "," << c.b;
        EXPECT_NEAR(r.dEllipseMinor_m, c.minor, 1e-12);
        EXPECT_NEAR(r.dEllipseOrient_deg, c.orient, 1e-9);
        EXPECT_EQ(r.dEllipseValue, 1.25);
    }
}

TEST(PvtEngine, DopplerMeasurementWeight)
{
    auto pvt = std::make_unique<CL_PVT>();
    // GPS, elevation above 20 deg: g = sin(e)/0.75, h = CN0/40.
    const double e = 0.6;
    const double l = std::sin(e) / 0.75 * 1.0 * 1.0;  // CN0 40, value 5: no extra factor
    double w = l * l * 100.0;
    w = w < 4.0 ? 1.0 : (w > 100.0 ? 25.0 : w / 4.0);
    EXPECT_DOUBLE_EQ(pvt->MeasurementWeight(5, 1, 0, e, 5.0, 40.0, 0.0), w);
    // Low satellite, weak signal: the floor of 1.
    EXPECT_DOUBLE_EQ(pvt->MeasurementWeight(5, 1, 0, 0.2, 5.0, 15.0, 0.0), 1.0);
    // Two slots compared with a small difference: factor 1.8, capped at 25.
    EXPECT_DOUBLE_EQ(pvt->MeasurementWeight(5, 2, 0, 1.2, 20.0, 50.0, 0.1), 25.0);
    // BDS geostationary satellites get half, Galileo 1 / (count + 2).
    const double base = pvt->MeasurementWeight(5, 1, 0, e, 5.0, 40.0, 0.0);
    EXPECT_DOUBLE_EQ(pvt->MeasurementWeight(162, 1, 0, e, 5.0, 40.0, 0.0), base / 2.0);
    EXPECT_DOUBLE_EQ(pvt->MeasurementWeight(80, 1, 1, e, 5.0, 40.0, 0.0), base / 3.0);
}

// Epochs without ephemerides: no solution; the time without a solution and
// the solution age grow by the interval (1 s from construction on the first
// epoch), counters stay 0.
TEST(PvtEngine, EpochsWithoutSolutionAccumulateTime)
{
    auto pvt = std::make_unique<CL_PVT>();
    StPvtResult_t r;
    for (int i = 0; i < 17; ++i) {
        auto ep = EmptyEpoch(2320, 5000.0 + i);
        EXPECT_EQ(pvt->ProcessEpoch(ep.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &r), 1);
    }
    EXPECT_DOUBLE_EQ(r.dTimeWithoutSol_s, 17.0);
    EXPECT_FLOAT_EQ(+r.stPos.fSolAge_s, 17.0f);
    EXPECT_EQ(+r.uiConsecutiveSol, 0u);
    EXPECT_EQ(+r.stPos.uiSolStatus, 1u);
    EXPECT_EQ(+r.stPos.uiDatumId, 61u);
    EXPECT_EQ(+r.usWeek, 2320);
    EXPECT_DOUBLE_EQ(r.dSecOfWeek, 5016.0);
    EXPECT_EQ(pvt->ResetFlag(), 1);
    // No fixed position: the copy carries exact zeros.
    EXPECT_EQ(r.adFixedPos_m[0], 0.0);
    EXPECT_EQ(r.adFixedPos_m[1], 0.0);
    EXPECT_EQ(r.adFixedPos_m[2], 0.0);
}

TEST(PvtEngine, RateClassFollowsTheInterval)
{
    struct Case { double dt; int rate; } cases[] = {{0.02, 20}, {0.04, 24}, {0.06, 28}, {1.0, 28}};
    for (const auto& c : cases) {
        auto pvt = std::make_unique<CL_PVT>();
        StPvtResult_t r;
        auto a = EmptyEpoch(2320, 100.0);
        auto b = EmptyEpoch(2320, 100.0 + c.dt);
        pvt->ProcessEpoch(a.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &r);
        EXPECT_EQ(pvt->RateClass(), 28);
        pvt->ProcessEpoch(b.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &r);
        EXPECT_EQ(pvt->RateClass(), c.rate) << c.dt;
        EXPECT_NEAR(pvt->Interval(), c.dt, 1e-9);
    }
}

TEST(PvtEngine, FixedPositionIsCopiedOut)
{
    auto pvt = std::make_unique<CL_PVT>();
    const double llh[3] = {35.0, 137.0, 100.0};
    const CCoord* f = pvt->SetFixedPosition(llh);
    const CCoord expect = CCoord::FromGeodetic(35.0 * 0.017453292519943334, 137.0 * 0.017453292519943334, 100.0);
    EXPECT_DOUBLE_EQ(f->dX, expect.dX);
    StPvtResult_t r;
    auto ep = EmptyEpoch(2320, 100.0);
    pvt->ProcessEpoch(ep.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &r);
    EXPECT_DOUBLE_EQ(r.adFixedPos_m[0], expect.dX);
    EXPECT_DOUBLE_EQ(r.adFixedPos_m[1], expect.dY);
    EXPECT_DOUBLE_EQ(r.adFixedPos_m[2], expect.dZ);
    pvt->ClearFixedPosition();
    auto ep2 = EmptyEpoch(2320, 101.0);
    pvt->ProcessEpoch(ep2.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &r);
    EXPECT_EQ(r.adFixedPos_m[0], 0.0);
}

// Ionosphere-free combinations remove a first-order delay scaled by the
// squared frequency ratio of the pair.
TEST(PvtEngine, IonoFreeCoefficientRemovesIonosphere)
{
    auto pvt = std::make_unique<CL_PVT>();
    struct Case { int sys, a, b; double k; } cases[] = {
        {PVT_SYS_GPS, 0, 1, 1.64694444444444}, {PVT_SYS_GPS, 0, 2, 1.79327032136106},
        {PVT_SYS_GLO, 0, 1, 1.6530612244898},  {PVT_SYS_GAL, 0, 1, 1.70324619362252},
        {PVT_SYS_GAL, 0, 2, 1.79327032136106}, {PVT_SYS_BDS, 0, 1, 1.672418845159437},
        {PVT_SYS_BDS, 0, 2, 1.51448751300728}, {PVT_SYS_GPS, 1, 2, 1.79327032136106 / 1.64694444444444},
    };
    const double rho = 21000000.0, iono = 7.5;
    for (const auto& c : cases) {
        double out = 0.0;
        const double k = pvt->IonoFreeCoefficient(rho + iono, rho + c.k * iono, c.sys, c.a, c.b, &out);
        EXPECT_DOUBLE_EQ(k, c.k) << c.sys << ":" << c.a << c.b;
        EXPECT_NEAR(out, rho, 1e-6) << c.sys << ":" << c.a << c.b;
    }
    double out = 0.0;
    EXPECT_EQ(pvt->IonoFreeCoefficient(1.0, 2.0, PVT_SYS_GPS, 2, 1, &out), 0.0);
    EXPECT_EQ(out, 2.0);
}

TEST(PvtEngine, CombinedGroupDelay)
{
    auto pvt = std::make_unique<CL_PVT>();
    const double T1 = 1.2, T2 = -0.7;
    EXPECT_EQ(pvt->CombinedGroupDelay(PVT_SYS_GPS, 0, 1, T1, T2, 1.6469), 0.0);
    EXPECT_EQ(pvt->CombinedGroupDelay(PVT_SYS_GPS, 0, 2, T1, T2, 1.7932), T1);
    EXPECT_EQ(pvt->CombinedGroupDelay(PVT_SYS_GAL, 0, 1, T1, T2, 1.7), 0.0);
    EXPECT_DOUBLE_EQ(pvt->CombinedGroupDelay(PVT_SYS_BDS, 0, 1, T1, T2, 0.0),
                     (T2 - 1.672418845159437 * T1) / -0.6724188451594371);
    EXPECT_DOUBLE_EQ(pvt->CombinedGroupDelay(PVT_SYS_BDS, 0, 2, T1, T2, 0.0), T1 * 1.51448751300728 / 0.5144875130072799);
    EXPECT_DOUBLE_EQ(pvt->CombinedGroupDelay(PVT_SYS_BDS, 1, 2, T1, T2, 0.0),
                     T2 * 0.9055671175858482 / -0.09443288241415182);
}

// Elevation bands of the satellite selection; Galileo and BDS below 15
// degrees count 2.5 degrees lower.
TEST(PvtEngine, CountSelectionBands)
{
    struct Case { double el; int sys; int band; int overall; } cases[] = {
        {45.0, PVT_SYS_GPS, 0, 0}, {12.0, PVT_SYS_GPS, 1, 0}, {8.0, PVT_SYS_GPS, 2, 1}, {6.0, PVT_SYS_GPS, 3, 2},
        {4.9, PVT_SYS_GPS, -1, -1}, {12.0, PVT_SYS_BDS, 2, 1}, {9.0, PVT_SYS_GAL, 3, 2}, {15.0, PVT_SYS_GAL, 0, 0},
        {25.0, PVT_SYS_GLO, 0, 0}, {17.0, PVT_SYS_GLO, 1, -1}, {13.0, PVT_SYS_GLO, 2, -1}, {6.0, PVT_SYS_GLO, 3, -1},
        {4.0, PVT_SYS_GLO, -1, -1},
    };
    for (const auto& c : cases) {
        uint32_t bands[PVT_SYSTEMS][4] = {};
        uint32_t overall[3] = {0, 0, 0};
        CL_PVT::CountSelection(c.el, c.sys, bands, overall);
        for (int b = 0; b < 4; ++b) EXPECT_EQ(bands[c.sys][b], b == c.band ? 1u : 0u) << c.el << " sys " << c.sys;
        for (int o = 0; o < 3; ++o) EXPECT_EQ(overall[o], o == c.overall ? 1u : 0u) << c.el << " sys " << c.sys;
    }
}

namespace
{
struct SolMsg {
    uint8_t b[184];
};

SolMsg MakeSolution(double t, uint32_t posStatus, uint32_t velStatus, uint32_t type, const CCoord& p, const CCoord& v,
                    float diffAge = 0.0f, float solAge = 0.0f)
{
    SolMsg m;
    std::memset(m.b, 0, sizeof(m.b));
    const uint16_t week = 2320;
    const uint32_t ms = static_cast<uint32_t>(std::lround(t * 1000.0));
    std::memcpy(m.b + 14, &week, 2);
    std::memcpy(m.b + 16, &ms, 4);
    std::memcpy(m.b + 28, &posStatus, 4);
    std::memcpy(m.b + 32, &velStatus, 4);
    std::memcpy(m.b + 36, &type, 4);
    const double xyz[6] = {p.dX, p.dY, p.dZ, v.dX, v.dY, v.dZ};
    std::memcpy(m.b + 40, xyz, sizeof(xyz));
    const float pc[9] = {4, 0, 0, 0, 4, 0, 0, 0, 4};
    const float vc[9] = {0.01f, 0, 0, 0, 0.01f, 0, 0, 0, 0.01f};
    std::memcpy(m.b + 88, pc, sizeof(pc));
    std::memcpy(m.b + 124, vc, sizeof(vc));
    std::memcpy(m.b + 168, &diffAge, 4);
    std::memcpy(m.b + 172, &solAge, 4);
    return m;
}

std::vector<uint8_t> MakeEvent(double t)
{
    std::vector<uint8_t> e(44, 0);
    for (int i = 0; i < 28; ++i) e[i] = static_cast<uint8_t>(0xA0 + i);
    const uint16_t week = 2320;
    const uint32_t sec = static_cast<uint32_t>(t);
    const uint32_t ns = static_cast<uint32_t>(std::lround((t - sec) * 1e9));
    std::memcpy(e.data() + 32, &week, 2);
    std::memcpy(e.data() + 36, &sec, 4);
    std::memcpy(e.data() + 40, &ns, 4);
    return e;
}

double LatOf(const StSolutionAccuracy_t& o, int k)
{
    double v;
    std::memcpy(&v, o.aucPosition + 8 * k, 8);
    return v;
}

float TailFloat(const StSolutionAccuracy_t& o, int k)
{
    float v;
    std::memcpy(&v, o.aucTail + 4 * k, 4);
    return v;
}
}  // namespace

TEST(PvtPropagation, EventTimesAroundTheSolution)
{
    const CCoord p0 = CCoord::FromGeodetic(0.6, 2.4, 100.0);
    const CCoord east(-std::sin(2.4), std::cos(2.4), 0.0);
    const CCoord v(east.dX, east.dY, east.dZ);  // 1 m/s east
    const CCoord p1(p0.dX + v.dX, p0.dY + v.dY, p0.dZ + v.dZ);
    auto pvt = std::make_unique<CL_PVT>();
    SolMsg a = MakeSolution(1000.0, 0, 0, 16, p0, v);
    SolMsg b = MakeSolution(1001.0, 0, 0, 16, p1, v, 0.0f, 0.0f);
    pvt->InputBestSolution(a.b);
    pvt->InputBestSolution(b.b);
    StSolutionAccuracy_t out;

    // 10 ms later: unchanged.
    pvt->PropagateToTime(MakeEvent(1001.01).data(), &out);
    EXPECT_NEAR(LatOf(out, 2), 100.0, 1e-6);
    EXPECT_EQ(out.aucHeader[0], 0xA0);
    EXPECT_EQ(out.auiStatus[0], 0u);

    // Consistent history, 0.5 s: half a metre further east.
    pvt->PropagateToTime(MakeEvent(1001.5).data(), &out);
    const CCoord moved = CCoord::FromGeodetic(LatOf(out, 0) * M_PI / 180, LatOf(out, 1) * M_PI / 180, LatOf(out, 2));
    EXPECT_NEAR(moved.DistanceTo(p1), 0.5, 0.01);
    EXPECT_NEAR(out.afVelNeu_mps[1], 1.0f, 0.01f);

    // 5 s later: statuses 1 and the solution age grows by 5 s.
    pvt->PropagateToTime(MakeEvent(1006.0).data(), &out);
    EXPECT_EQ(out.auiStatus[0], 1u);
    EXPECT_EQ(out.auiStatus[1], 1u);
    EXPECT_FLOAT_EQ(TailFloat(out, 1), 5.0f);

    // The same message again changes nothing.
    pvt->InputBestSolution(b.b);
    pvt->PropagateToTime(MakeEvent(1001.5).data(), &out);
    EXPECT_NEAR(CCoord::FromGeodetic(LatOf(out, 0) * M_PI / 180, LatOf(out, 1) * M_PI / 180, LatOf(out, 2)).DistanceTo(p1),
                0.5, 0.01);
}

// A message with the time of the current solution does not replace it, even
// when it says something else; it only becomes the history (zero interval,
// so the history is no longer used for the velocity).
TEST(PvtPropagation, MessageWithTheCurrentTimeDoesNotReplaceTheSolution)
{
    const CCoord p0 = CCoord::FromGeodetic(0.6, 2.4, 100.0);
    const CCoord east(-std::sin(2.4), std::cos(2.4), 0.0);
    const CCoord north(-std::sin(0.6) * std::cos(2.4), -std::sin(0.6) * std::sin(2.4), std::cos(0.6));
    const CCoord p1(p0.dX + east.dX, p0.dY + east.dY, p0.dZ + east.dZ);
    const CCoord elsewhere(p1.dX + 10 * north.dX, p1.dY + 10 * north.dY, p1.dZ + 10 * north.dZ);
    auto pvt = std::make_unique<CL_PVT>();
    pvt->InputBestSolution(MakeSolution(1000.0, 0, 0, 16, p0, east).b);
    pvt->InputBestSolution(MakeSolution(1001.0, 0, 0, 16, p1, east).b);
    StSolutionAccuracy_t out;
    pvt->PropagateToTime(MakeEvent(1001.5).data(), &out);
    // Consistent history: the velocity variance stays that of the solution.
    EXPECT_NEAR(out.afVelStdNeu_mps[1], 0.1f, 1e-4);

    pvt->InputBestSolution(MakeSolution(1001.0, 0, 0, 16, elsewhere, CCoord(0, 0, 0)).b);
    pvt->PropagateToTime(MakeEvent(1001.5).data(), &out);
    const CCoord moved = CCoord::FromGeodetic(LatOf(out, 0) * M_PI / 180, LatOf(out, 1) * M_PI / 180, LatOf(out, 2));
    EXPECT_NEAR(moved.DistanceTo(p1), 0.5, 0.01);
    EXPECT_GT(moved.DistanceTo(elsewhere), 9.0);
    EXPECT_NEAR(out.afVelNeu_mps[1], 1.0f, 0.01f);
    // The current solution is now also the previous one: the history is
    // inconsistent and the velocity variance grows by 2 dt^2 sigma^2.
    EXPECT_NEAR(out.afVelStdNeu_mps[1], std::sqrt(0.015f), 1e-4);
}

TEST(PvtPropagation, InconsistentHistoryUsesTheCurrentVelocity)
{
    const CCoord p0 = CCoord::FromGeodetic(0.6, 2.4, 100.0);
    const CCoord east(-std::sin(2.4), std::cos(2.4), 0.0);
    const CCoord p1(p0.dX + 30 * east.dX, p0.dY + 30 * east.dY, p0.dZ + 30 * east.dZ);  // 30 m in 1 s
    auto pvt = std::make_unique<CL_PVT>();
    pvt->InputBestSolution(MakeSolution(1000.0, 0, 0, 17, p0, east, 2.0f).b);
    pvt->InputBestSolution(MakeSolution(1001.0, 0, 0, 17, p1, east, 2.0f).b);
    StSolutionAccuracy_t out;
    pvt->PropagateToTime(MakeEvent(1001.5).data(), &out);
    const CCoord moved = CCoord::FromGeodetic(LatOf(out, 0) * M_PI / 180, LatOf(out, 1) * M_PI / 180, LatOf(out, 2));
    EXPECT_NEAR(moved.DistanceTo(p1), 0.5, 0.01);
    // Differential solutions age their corrections as well.
    EXPECT_FLOAT_EQ(TailFloat(out, 0), 2.5f);
    // Velocity variance grows by 2 dt^2 sigma^2: 0.01 + 0.005.
    EXPECT_NEAR(out.afVelStdNeu_mps[1], std::sqrt(0.015f), 1e-4);
}

TEST(PvtEngine, UncalledMembers)
{
    auto pvt = std::make_unique<CL_PVT>();
    EXPECT_EQ(pvt->GetElevationMask(), 5.0);
    pvt->SetElevationMask(95.0);
    EXPECT_EQ(pvt->GetElevationMask(), 5.0);
    pvt->SetElevationMask(10.0);
    EXPECT_EQ(pvt->GetElevationMask(), 10.0);
    // BDS-3 coefficients: magnitude limits 128, 16, 32, 32, 32, 16, 16, 16, 16.
    float c[9] = {12.25f, -1, 4.625f, 3.875f, -4.125f, -0.125f, -0.5f, 1.125f, 1};
    c[1] = 16.5f;
    EXPECT_EQ(pvt->SetBdsGlobalIono(c), 0);
    EXPECT_EQ(pvt->IonoFlags() & 0x10, 0);
    c[1] = -16.0f;
    EXPECT_EQ(pvt->SetBdsGlobalIono(c), 1);
    EXPECT_EQ(pvt->IonoFlags() & 0x10, 0x10);
    struct { int sys, prn, index; } idx[] = {{PVT_SYS_GLO, 1, 38}, {PVT_SYS_GAL, 36, 110}, {PVT_SYS_BDS, 63, 223}, {PVT_SYS_GLO, 25, 0}};
    for (const auto& k : idx) EXPECT_EQ(CL_PVT::PrnToIndex(k.sys, k.prn), k.index);
    EXPECT_EQ(pvt->SystemSlotMask(PVT_SYS_GPS, 2), 4);
    EXPECT_EQ(pvt->SystemSlotMask(PVT_SYS_GAL, 1), 512);
    EXPECT_EQ(pvt->SystemSlotMask(PVT_SYS_BDS, 2), 8);
}

// The debug sentence stays within the buffer it is given: too small for its
// head and closing, nothing is written and the collected text waits; a
// little larger, the collected records are cut and the sentence still ends
// with its closing.
TEST(PvtEngine, DebugTextKeepsToItsBuffer)
{
    auto pvt = std::make_unique<CL_PVT>();
    pvt->SetDebugOutput(1);
    auto ep = EmptyEpoch(2320, 1000.0);
    StPvtResult_t r;
    pvt->ProcessEpoch(ep.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &r);
    const std::string collected = pvt->CollectedDebug();
    ASSERT_FALSE(collected.empty());
    char small[16];
    memset(small, 'x', sizeof small);
    EXPECT_EQ(pvt->DebugText(small, sizeof small), 0);
    EXPECT_EQ(small[0], 'x');
    EXPECT_EQ(std::string(pvt->CollectedDebug()), collected);

    std::vector<char> buf(4096, 'x');
    const int full = pvt->DebugText(buf.data(), static_cast<int>(buf.size()));
    ASSERT_GT(full, 0);
    const std::string whole(buf.data(), static_cast<size_t>(full));
    // Again, with room for the head, two collected bytes and the closing.
    pvt->ProcessEpoch(EmptyEpoch(2320, 1001.0).get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &r);
    const size_t head = whole.find(';') + 1;
    std::vector<char> tight(head + 2 + 6 + 1 + 8, 'x');
    const int n = pvt->DebugText(tight.data(), static_cast<int>(tight.size()) - 8);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, static_cast<int>(tight.size()) - 8);
    const std::string cut(tight.data(), static_cast<size_t>(n));
    EXPECT_EQ(cut.substr(cut.size() - 6), "*End\r\n");
    for (size_t i = static_cast<size_t>(n) + 1; i < tight.size(); ++i) EXPECT_EQ(tight[i], 'x') << i;
    EXPECT_STREQ(pvt->CollectedDebug(), "");
}

// The Doppler rows' elevation mask follows the count of smoothed
// measurements: 15 degrees from 21 on, 10 degrees from 11 to 20, else the
// configured cut-off.
TEST(PvtEngine, VelocityMaskRisesWithTheSmoothedMeasurements)
{
    const double kDeg = M_PI / 180.0;
    const struct {
        uint32_t smoothed;
        double mask_deg;
    } cases[] = {{0, 5.0}, {10, 5.0}, {11, 10.0}, {20, 10.0}, {21, 15.0}, {40, 15.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(c.mask_deg * kDeg, CL_PVT::VelocityElevationMask_rad(c.smoothed, 5.0), 1e-12) << c.smoothed;
}

// The velocity least squares refuses a geometry whose trace of (G'G)^-1 is
// above 400 (status 2, no exclusion tried), solves one just below, and
// needs five rows (status 1 with four).
TEST(PvtEngine, VelocityGeometryBoundIsATraceOf400)
{
    const struct {
        const char* what;
        int rows;
        double trace;
        int ok;
        uint32_t status;
    } cases[] = {
        {"trace 399.9", 5, 399.9, 1, 0},
        {"trace 400.1", 5, 400.1, 0, 2},
        {"trace 4, four rows", 4, 4.0, 0, 1},
    };
    for (const auto& c : cases) {
        // Rows a*e_k for the four parameters, then zero rows: (G'G)^-1 = I/a^2.
        const double a = std::sqrt(4.0 / c.trace);
        double G[5][4] = {};
        const double y[5] = {0, 0, 0, 0, 0}, w[5] = {1, 1, 1, 1, 1};
        const int lock[5] = {1, 1, 1, 1, 1};
        for (int k = 0; k < 4; ++k) G[k][k] = a;
        auto pvt = std::make_unique<CL_PVT>();
        StPvtResult_t res;
        std::memset(&res, 0, sizeof res);
        res.stVel.uiSolStatus = 99;
        EXPECT_EQ(c.ok, pvt->SolveVelocityRows(G, y, w, lock, c.rows, &res)) << c.what;
        EXPECT_EQ(c.status, +res.stVel.uiSolStatus) << c.what;
        EXPECT_EQ(c.ok ? static_cast<uint16_t>(c.rows) : 0u, +res.usVelRows) << c.what;
    }
}
