// Solution-to-log converters: fixed-position reporting, differential age,
// packed speeds, DOP body and the position averager.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "modules/records/best/BestSolution.h"
#include "logs/solution/convert/SolutionConverters.h"
#include "gnss/coord/Coord.h"
#include "common/geoid/zol_geoid.h"

namespace {

// Radians per degree: multiplying turns degrees into radians, dividing turns them back. SetAt and
// the expected latitude in the first test both use this constant, so the shifts they compute agree
// to rounding.
constexpr double kDeg = 0.017453292519943334;

// A computed single-point solution at (lat, lon, h) with the fixed position
// `fixedOffset_m` metres north of it.
StPvtSolutionSet_t SetAt(double lat_deg, double lon_deg, double h, double fixedOffsetNorth_m, bool fixed)
{
    StPvtSolutionSet_t s;
    // Zeroing leaves uiStatus at 0, which the tests below expect to come out as SOL_COMPUTED, and
    // leaves the fixed position at all zeros unless it is set further down.
    memset(&s, 0, sizeof s);
    StPvtResult_t& r = s.stResult;
    const CCoord P = CCoord::FromGeodetic(lat_deg * kDeg, lon_deg * kDeg, h);
    // The same point is stored both as Cartesian and as geodetic coordinates. The two must
    // describe one place, because a converter may measure distances in one form and report the
    // other.
    r.dX = P.dX;
    r.dY = P.dY;
    r.dZ = P.dZ;
    r.dLat = lat_deg * kDeg;
    r.dLon = lon_deg * kDeg;
    r.dHeight = h;
    r.stPos.uiPosType = POSTYPE_SINGLE;
    r.stPos.fLatStd_m = 1.5f;
    r.stPos.fLonStd_m = 1.25f;
    r.stPos.fHeightStd_m = 3.0f;
    r.stPos.uiDatumId = PVT_DATUM_WGS84;
    r.stPos.ucTracked = 11;
    r.stPos.ucUsed = 9;
    // A negative offset means that no fixed position exists, so adFixedPos_m stays all zero. An
    // offset of 0 would still set one, exactly on the solution.
    if (fixedOffsetNorth_m >= 0) {
        // Metres over the equatorial radius give radians, then degrees: 40 m is about 6.27e-6 rad
        // or 3.59e-4 degrees. The meridian is curved a little more tightly at latitude 31, so the
        // true distance is about 0.4 % shorter than the nominal one.
        const double dLat = fixedOffsetNorth_m / 6378137.0 / kDeg;
        const CCoord F = CCoord::FromGeodetic((lat_deg + dLat) * kDeg, lon_deg * kDeg, h);
        r.adFixedPos_m[0] = F.dX;
        r.adFixedPos_m[1] = F.dY;
        r.adFixedPos_m[2] = F.dZ;
    }
    // The flag is set independently of the coordinates, so a case can have a fixed position nearby
    // while fixing is switched off.
    s.ucFixed = fixed ? 1 : 0;
    return s;
}

} // namespace

TEST(SolutionConverters, FixedPositionReportingByDistance)
{
    ResetUndulation();
    // The offsets bracket two limits: between 40 and 60 m the status turns into a warning but the
    // fixed position is still reported, and by 2000 m the computed position is reported with its
    // own deviations. With the flag off, a fixed position 40 m away still zeroes the deviations
    // although the computed position is sent.
    struct Case {
        double offset_m;
        bool fixed;
        uint32_t status, type;
        bool reportsFixed, zeroStd;
    } cases[] = {
        {40, true, SOL_COMPUTED, POSTYPE_FIXEDPOS, true, true},
        {60, true, SOL_INTEGRITY_WARNING, POSTYPE_FIXEDPOS, true, true},
        {2000, true, SOL_INVALID_FIX, POSTYPE_SINGLE, false, false},
        {40, false, SOL_COMPUTED, POSTYPE_SINGLE, false, true},
        {-1, false, SOL_COMPUTED, POSTYPE_SINGLE, false, false}, // no fixed position at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset_m);
        StPvtSolutionSet_t s = SetAt(31.0, 121.0, 20.0, c.offset_m, c.fixed);
        StPositionStatus_t b;
        // The fill pattern makes a field that the converter forgets to write show up as garbage
        // instead of passing as a zero.
        memset(&b, 0xCC, sizeof b);
        FillPositionRecordAt(&b, &s, 0.0);
        // The unary plus hands the macro a copy of the value. EXPECT_EQ takes its arguments by
        // reference, and a reference cannot be bound to a member of a packed struct.
        EXPECT_EQ(+b.uiSolStatus, c.status);
        EXPECT_EQ(+b.uiPosType, c.type);
        const double expectLat = c.reportsFixed ? 31.0 + c.offset_m / 6378137.0 / kDeg : 31.0;
        // A tolerance of 1e-9 degrees is about 0.1 mm on the ground, far below the 40 m shift
        // being told apart.
        EXPECT_NEAR(+b.dLat_deg, expectLat, 1e-9);
        // A fixed position goes through Cartesian coordinates and back, and its ellipsoidal height
        // of 20 m is then reduced by the undulation, hence the 1 mm tolerance. The computed height
        // is passed on unchanged and can be compared exactly.
        if (c.reportsFixed) EXPECT_NEAR(+b.dHeight_m, 20.0 - GetUndulation(b.dLat_deg, b.dLon_deg), 1e-3);
        else EXPECT_DOUBLE_EQ(+b.dHeight_m, 20.0);
        EXPECT_EQ(+b.fLatStd_m, c.zeroStd ? 0.0f : 1.5f);
        EXPECT_EQ(+b.fHeightStd_m, c.zeroStd ? 0.0f : 3.0f);
        EXPECT_EQ(+b.ucTracked, 11);
        EXPECT_EQ(+b.ucUsed, 9);
    }
}

TEST(SolutionConverters, NoSolutionReportsTheFixSettingOfTypePositionOnly)
{
    for (uint32_t type : {FIXTYPE_POSITION, FIXTYPE_HEIGHT, FIXTYPE_NONE}) {
        SCOPED_TRACE(type);
        StPvtSolutionSet_t s = SetAt(31.0, 121.0, 20.0, -1, false);
        s.stResult.uiStatus = SOL_INSUFFICIENT_OBS;
        // The setting lies far from the solution at 31/121, so the result shows which source was
        // used. The values are exact in binary, which allows the comparisons below to use
        // EXPECT_EQ.
        s.stFix = StFixPosition_t{type, 10.5, 20.25, 30.0};
        StPositionStatus_t b;
        FillPositionRecordAt(&b, &s, 0.0);
        EXPECT_EQ(+b.uiSolStatus, SOL_INSUFFICIENT_OBS);
        EXPECT_EQ(+b.fLatStd_m, 0.0f);
        if (type == FIXTYPE_POSITION) {
            EXPECT_EQ(+b.uiPosType, POSTYPE_FIXEDPOS);
            EXPECT_EQ(+b.dLat_deg, 10.5);
            EXPECT_EQ(+b.dLon_deg, 20.25);
            EXPECT_EQ(+b.dHeight_m, 30.0);
            // The undulation has to belong to the reported point, not to the solution's own
            // coordinates.
            EXPECT_EQ(+b.fUndulation_m, GetUndulation(10.5, 20.25));
        } else {
            EXPECT_EQ(+b.uiPosType, 0u);
            EXPECT_EQ(+b.dLat_deg, 0.0);
            EXPECT_EQ(+b.dHeight_m, 0.0);
        }
    }
}

TEST(SolutionConverters, DifferentialAgeOfPsrdiffFromTheNewestBaseEpoch)
{
    struct Case {
        uint32_t status, type;
        // Base time in seconds since the start of week 0, that is week * 604800 plus seconds of
        // week; 0 means no base epoch.
        double base;
        float expect;
    } cases[] = {
        {SOL_COMPUTED, POSTYPE_PSRDIFF, 2300 * 604800.0 + 99.5, 0.5f}, // age from the base time
        {SOL_COMPUTED, POSTYPE_PSRDIFF, 0.0, 7.0f},                    // no base epoch: the result's age
        {SOL_COMPUTED, POSTYPE_SINGLE, 2300 * 604800.0 + 99.5, 7.0f},
        {SOL_INSUFFICIENT_OBS, POSTYPE_PSRDIFF, 2300 * 604800.0 + 99.5, 7.0f},
    };
    for (const Case& c : cases) {
        StPvtSolutionSet_t s = SetAt(31.0, 121.0, 20.0, -1, false);
        s.usWeek = 2300;
        // 100000 ms is second 100 of the week, so a base epoch at second 99.5 gives an age of 0.5
        // s. The stored age of 7 s differs from that, which shows where the reported value came
        // from.
        s.uiMs = 100000;
        s.stResult.uiStatus = c.status;
        s.stResult.stPos.uiPosType = c.type;
        // The type is kept in two places of the result. Both are set, so the case holds whichever
        // one a converter reads.
        s.stResult.uiPosType = c.type;
        s.stResult.stPos.fDiffAge_s = 7.0f;
        StPositionStatus_t b, p;
        FillPositionRecordAt(&b, &s, c.base);
        FillPseudorangePositionRecordAt(&p, &s, c.base);
        EXPECT_FLOAT_EQ(+b.fDiffAge_s, c.expect);
        EXPECT_FLOAT_EQ(p.fDiffAge_s, c.expect);
    }
}

TEST(SolutionConverters, StationIdentifierOfFourCharactersKeepsAllFour)
{
    StPvtSolutionSet_t s = SetAt(31.0, 121.0, 20.0, -1, false);
    // Four characters fill the field and leave no room for a terminating zero, so the comparison
    // is by length and not as a string.
    memcpy(s.stResult.stPos.acStationId, "AB12", 4);
    StPositionStatus_t b;
    FillPositionRecordAt(&b, &s, 0.0);
    EXPECT_EQ(memcmp(b.acStationId, "AB12", 4), 0);
    // The record is reused on purpose: the zero padding of the short identifier must overwrite the
    // "B12" left by the first call.
    memcpy(s.stResult.stPos.acStationId, "7\0\0\0", 4);
    FillPositionRecordAt(&b, &s, 0.0);
    EXPECT_EQ(memcmp(b.acStationId, "7\0\0\0", 4), 0);
}

TEST(SolutionConverters, PackSpeedWord)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The word holds the horizontal speed in cm/s in the upper 16 bits and the upward speed in
    // cm/s in the lower 16. North 3 and east 4 m/s give 5 m/s, thus 500. Fractions are cut off:
    // 0.035 m/s is 3.5 cm/s and packs as 3. A NaN packs as 0.
    struct Case {
        float n, e, up;
        uint32_t word;
    } cases[] = {
        {3.0f, 4.0f, -0.5f, 500u << 16},          // negative vertical packs as 0
        {2.5f, 0.0f, 0.035f, (250u << 16) | 3u},
        {0.0f, 0.0f, 0.0f, 0u},
        {1e9f, 0.0f, 1e9f, 0xFFFFFFFFu},          // saturated, low 16 bits kept
        {nan, 0.0f, nan, 0u},
    };
    for (const Case& c : cases) EXPECT_EQ(PackSpeedWord(c.n, c.e, c.up), c.word) << c.n << "," << c.up;
}

TEST(SolutionConverters, VelocityBodyPacksTheSpeedsNotTheirDeviations)
{
    StPvtSolutionSet_t s = SetAt(31.0, 121.0, 20.0, -1, false);
    StPvtResult_t& r = s.stResult;
    r.stVel.uiVelType = POSTYPE_DOPPLER_VELOCITY;
    r.stVel.dHorSpeed_mps = 2.5;
    r.stVel.dTrack_deg = 90.0;
    r.dVelNorth_mps = 0.0;
    r.dVelEast_mps = 2.5;
    r.dVelUp_mps = 0.031;
    // Packed by mistake, these deviations would give 28 and 20 cm/s, clearly different from the
    // 250 and 3 expected from 2.5 and 0.031 m/s.
    r.afVelStdNeu_mps[0] = r.afVelStdNeu_mps[1] = r.afVelStdNeu_mps[2] = 0.2f;
    StVelocityStatus_t b;
    FillVelocityRecord(&b, &s);
    EXPECT_EQ(+b.uiVelType, POSTYPE_DOPPLER_VELOCITY);
    EXPECT_EQ(+b.dHorSpeed_mps, 2.5);
    EXPECT_EQ(+b.uiDriftWord, (250u << 16) | 3u);
}

TEST(SolutionConverters, DopBodyComputesHtdopAndCopiesTheSatellites)
{
    StPvtSolutionSet_t s = SetAt(31.0, 121.0, 20.0, -1, false);
    StDopRecord_t& d = s.stResult.stDop;
    d.fGdop = 2.0f;
    d.fPdop = 1.8f;
    d.fHdop = 3.0f;
    d.fTdop = 4.0f;
    // A stale value that must not be copied: the converter works out sqrt(3^2 + 4^2) = 5 from HDOP
    // and TDOP.
    d.fHtdop = 99.0f;
    d.fElevCutoff_deg = 5.0f;
    d.uiSatCount = 2;
    d.auiSat[0] = 5;
    d.auiSat[1] = 17;
    StDopRecord_t b;
    FillDopRecord(&b, &s);
    EXPECT_FLOAT_EQ(+b.fHtdop, 5.0f);
    EXPECT_EQ(+b.uiSatCount, 2u);
    EXPECT_EQ(+b.auiSat[1], 17u);
    EXPECT_EQ(+b.fElevCutoff_deg, 5.0f);
}

TEST(SolutionConverters, AveragingStartsAfterTheFourthSolutionAndStaysFinished)
{
    StPvtResult_t r;
    memset(&r, 0, sizeof r);
    // Elements 0, 4 and 8 are the diagonal of the 3x3 covariance, so each axis has a variance of 4
    // m^2.
    r.adPosCov[0] = r.adPosCov[4] = r.adPosCov[8] = 4.0;
    r.dX = 100.0;
    StPosAverage_t st;
    memset(&st, 0, sizeof st);
    for (uint32_t n = 1; n <= 3; ++n) {
        r.uiConsecutiveSol = n;
        EXPECT_EQ(UpdatePositionAverage(&r, &st, 3, 1.0), 0);
        EXPECT_EQ(st.uiFlags, 0u) << n;
    }
    // The fourth solution in a row starts the average with its own position, and this epoch
    // already counts as the first second of the accumulated time.
    r.uiConsecutiveSol = 4;
    EXPECT_EQ(UpdatePositionAverage(&r, &st, 3, 1.0), 0);
    EXPECT_EQ(st.uiFlags, POSAVE_RUNNING);
    EXPECT_EQ(st.adPos_m[0], 100.0);
    // Equal variances: the plain mean, variance halved.
    r.dX = 104.0;
    EXPECT_EQ(UpdatePositionAverage(&r, &st, 3, 1.0), 0);
    // Weighting by inverse variance gives (100/4 + 104/4) / (1/4 + 1/4) = 102, with a variance of
    // 1 / (1/4 + 1/4) = 2.
    EXPECT_DOUBLE_EQ(st.adPos_m[0], 102.0);
    EXPECT_DOUBLE_EQ(st.adVar_m2[0], 2.0);
    EXPECT_EQ(UpdatePositionAverage(&r, &st, 3, 1.0), 0); // 3 s accumulated: not above 3
    // The fourth second exceeds the limit of 3, so the average finishes and the call returns 1.
    EXPECT_EQ(UpdatePositionAverage(&r, &st, 3, 1.0), 1);
    EXPECT_TRUE(st.uiFlags & POSAVE_FINISHED);
    const double x = st.adPos_m[0];
    // Once finished, the state outranks the status of the epoch: a failed solution still returns 1
    // and leaves the position alone.
    r.uiStatus = SOL_INSUFFICIENT_OBS;
    EXPECT_EQ(UpdatePositionAverage(&r, &st, 3, 1.0), 1);
    EXPECT_EQ(st.adPos_m[0], x);
}

TEST(SolutionConverters, AveragingIgnoresFailedEpochs)
{
    StPvtResult_t r;
    memset(&r, 0, sizeof r);
    // Ten solutions in a row would be enough to start, so only the status keeps the average from
    // running here.
    r.uiConsecutiveSol = 10;
    r.uiStatus = SOL_NO_CONVERGENCE;
    StPosAverage_t st;
    memset(&st, 0, sizeof st);
    EXPECT_EQ(UpdatePositionAverage(&r, &st, 60, 1.0), 0);
    EXPECT_EQ(st.uiFlags, 0u);
}

TEST(SolutionConverters, LocalOffsetOfOneKilometreNorthAndEast)
{
    // At the equator one metre north is 1 / M radians, M = a (1 - e^2).
    double off[3] = {1000.0, 1000.0, 2.0};
    const double pos[3] = {0.0, 0.0, 0.0};
    double out[3];
    ApplyLocalOffset(off, pos, out);
    EXPECT_NEAR(out[0], 1000.0 / (6378137.0 * (1 - 0.006694380004260814)), 1e-12);
    EXPECT_NEAR(out[1], 1000.0 / 6378137.0, 1e-12);
    EXPECT_EQ(out[2], 2.0);
    // The offset array is overwritten as well: after the call its first element holds radians, so
    // a caller must not reuse it as metres.
    EXPECT_EQ(off[0], out[0]);
}

TEST(SolutionConverters, NullPointersDoNothing)
{
    StPvtSolutionSet_t s;
    memset(&s, 0, sizeof s);
    FillPositionRecord(nullptr, &s);
    FillVelocityRecord(nullptr, &s);
    FillDopRecord(nullptr, &s);
    FillErrorEllipseRecord(nullptr, &s);
    StPositionStatus_t b;
    // With a null source the record must keep this pattern, which reads as 0x5A5A5A5A in a 32-bit
    // field.
    memset(&b, 0x5A, sizeof b);
    FillPositionRecordAt(&b, nullptr, 0.0);
    EXPECT_EQ(+b.uiSolStatus, 0x5A5A5A5Au);
    EXPECT_EQ(UpdatePositionAverage(nullptr, nullptr, 1, 1.0), 0);
}

// The station position is the best solution's block at its ellipsoidal
// height (height above the geoid + undulation); a static receiver is not
// moved, one that speeds up northwards is carried forward by half the rate
// times the elapsed time squared, a fixed position (FIXEDPOS) never.
TEST(SolutionConverters, StationPositionFromTheBestSolution)
{
    StBestSolution_t best;
    memset(&best, 0, sizeof best);
    best.usWeek = 2320;
    best.uiMs = 100000;
    best.stPos.dLat_deg = 35.0;
    best.stPos.dLon_deg = 137.0;
    best.stPos.dHeight_m = 50.0;
    best.stPos.fUndulation_m = 37.5f;
    OEM4_BINARY_HEADER h;
    memset(&h, 0, sizeof h);
    h.usWeek = 2320;
    h.uiMs = 100500;
    StStationMotion_t m;
    // A cleared motion state has no earlier velocity to compare with, so the first call can only
    // store one and set uiValid. That is why the header being 500 ms after the solution moves
    // nothing.
    memset(&m, 0, sizeof m);
    double g[3];
    ASSERT_EQ(GetStationPositionXYZ(&h, &best, &m, g), 0);
    // The output is latitude and longitude in radians and the ellipsoidal height, here 50 + 37.5 =
    // 87.5 m.
    EXPECT_NEAR(g[0], 35.0 * M_PI / 180.0, 1e-12);
    EXPECT_NEAR(g[1], 137.0 * M_PI / 180.0, 1e-12);
    EXPECT_NEAR(g[2], 87.5, 1e-9);
    EXPECT_EQ(m.uiValid, 1u);
    // One second later, 2 m/s northwards where it was still: 2 m/s^2.
    best.uiMs = 101000;
    best.stVel.dHorSpeed_mps = 2.0;
    best.stVel.dTrack_deg = 0.0;
    ASSERT_EQ(GetStationPositionXYZ(&h, &best, &m, g), 0);
    EXPECT_NEAR(m.adRate_mps2[0], 2.0, 1e-12);
    EXPECT_NEAR(m.adRate_mps2[1], 0.0, 1e-12);
    // Half a second after the solution's epoch: 0.25 m further north.
    h.uiMs = 101500;
    // The solution's epoch is unchanged, so the rate of 2 m/s^2 found before is kept and gives 0.5
    // * 2 * 0.5^2 = 0.25 m.
    ASSERT_EQ(GetStationPositionXYZ(&h, &best, &m, g), 0);
    // 6356000 m is close to the meridian radius of curvature at latitude 35, which is enough for a
    // tolerance of 1 cm.
    const double north_m = (g[0] - 35.0 * M_PI / 180.0) * 6356000.0;
    EXPECT_NEAR(north_m, 0.25, 0.01);
    EXPECT_NEAR(g[2], 87.5, 1e-9);
    // A fixed position stays where it is.
    best.stPos.uiPosType = 1;
    ASSERT_EQ(GetStationPositionXYZ(&h, &best, &m, g), 0);
    EXPECT_NEAR(g[0], 35.0 * M_PI / 180.0, 1e-12);
    EXPECT_EQ(GetStationPositionXYZ(nullptr, &best, &m, g), 1);
    EXPECT_EQ(GetStationPositionXYZ(&h, &best, nullptr, g), 1);
}
