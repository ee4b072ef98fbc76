/*
 * Checks the dilution-of-precision records and the position status record against values worked
 * out independently. The DOP tests build a design matrix from a list of satellites, pass it to
 * ComputeDop with unit weights, and compare the outcome with a plain inverse of the normal matrix.
 * ComputeDop also fills the 4x4 matrix that ComputeLocalDop needs, so the local step has to come
 * second. The weight matrix N is both input and output and must be set up again before another
 * call. The status tests feed FillPositionStatus a mostly zero result and check the rules for
 * fixed positions, units and station identifiers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engines/pvt/solution/FunMsgFormat.h"
#include "engines/pvt/solution/PvtRecords.h"

namespace
{
// Line-of-sight rows for satellites given by azimuth and elevation (deg) at a
// receiver latitude/longitude, with the clock column of each row's system.
struct Sky {
    double az, el;
    int sys;     // 0 GPS, 1 GLONASS, 2 Galileo, 3 BDS
    uint32_t sat;
};

// Fills A with one row per satellite: three direction components, then four clock columns in the
// order of Sky::sys. A and sats must have room for n rows.
void BuildDesign(HdMatrix& A, uint32_t* sats, const Sky* sky, int n, double lat, double lon)
{
    HdMatrix R(3, 3, 9);
    EcefToLocalRotation(R, lat, lon);
    A.SetSize(n, 7);
    // Only one clock column per row is written below; the others have to be zero already.
    A.Clear();
    for (int i = 0; i < n; ++i) {
        const double az = sky[i].az * M_PI / 180.0, el = sky[i].el * M_PI / 180.0;
        const double neu[3] = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az), std::sin(el)};
        // The columns of R are north, east and up in earth-fixed axes, so the product turns the
        // local direction into that frame. The minus sign is there because a range shrinks as the
        // receiver moves towards the satellite. A satellite at the zenith gives minus the up
        // column.
        for (int k = 0; k < 3; ++k) A(i, k) = -(R(k, 0) * neu[0] + R(k, 1) * neu[1] + R(k, 2) * neu[2]);
        A(i, 3 + sky[i].sys) = 1.0;
        sats[i] = sky[i].sat;
    }
}

// One system only, so just the first clock column is filled and four unknowns remain for six rows.
// The satellite numbers have gaps, which keeps list position and satellite number apart: position
// 4 holds satellite 7.
const Sky kGps[] = {
    {0, 80, 0, 1}, {45, 30, 0, 2}, {135, 40, 0, 3}, {225, 25, 0, 5}, {315, 50, 0, 7}, {90, 15, 0, 9},
};
}  // namespace

TEST(DopRecord, InitSetsNotAvailableAndCutoff)
{
    StDopRecord_t r;
    // The fill pattern exposes any checked field that InitDopRecord fails to write.
    std::memset(&r, 0x5a, sizeof(r));
    InitDopRecord(&r, 5.0f);
    EXPECT_EQ(r.fGdop, 9999.0f);
    EXPECT_EQ(r.fPdop, 9999.0f);
    EXPECT_EQ(r.fHdop, 9999.0f);
    EXPECT_EQ(r.fHtdop, 9999.0f);
    EXPECT_EQ(r.fTdop, 9999.0f);
    EXPECT_EQ(r.fElevCutoff_deg, 5.0f);
    EXPECT_EQ(r.uiSatCount, 0u);
    EXPECT_EQ(r.auiSat[69], 0u);
}

TEST(DopRecord, SingleSystemMatchesDirectInverse)
{
    const double lat = 0.6, lon = 2.4;
    HdMatrix A(70, 7, 490), D4(4, 4, 16), N(70, 70, 4900);
    uint32_t sats[70] = {};
    BuildDesign(A, sats, kGps, 6, lat, lon);
    // N goes in as the 6x6 weight matrix and comes back as the 4x4 inverse of the normal matrix,
    // the three empty clock columns having been dropped.
    N.SetSize(6, 6);
    N.SetIdentity();
    StDopRecord_t rec;
    ComputeDop(&rec, A, sats, 6, 5.0f, D4, false, N);

    // Direct (G^T G)^-1 of the four used columns.
    HdMatrix M(4, 4, 16);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            double s = 0.0;
            for (int i = 0; i < 6; ++i) s += A(i, a) * A(i, b);
            M(a, b) = s;
        }
    ASSERT_NE(M.Invert(), 0);
    EXPECT_NEAR(rec.fTdop, std::sqrt(M(3, 3)), 1e-5);
    EXPECT_NEAR(rec.fPdop, std::sqrt(M(0, 0) + M(1, 1) + M(2, 2)), 1e-5);
    // GDOP covers position and clock together, so its square is the sum of the other two squares.
    EXPECT_NEAR(rec.fGdop * rec.fGdop, rec.fPdop * rec.fPdop + rec.fTdop * rec.fTdop, 1e-4);
    EXPECT_EQ(rec.uiSatCount, 6u);
    EXPECT_EQ(rec.auiSat[4], 7u);
    EXPECT_EQ(rec.auiSat[6], 0u);
    EXPECT_EQ(rec.fElevCutoff_deg, 5.0f);
    // HDOP and HTDOP are left for the local step.
    EXPECT_EQ(rec.fHdop, 0.0f);
    // Unit weights: N returns (G^T G)^-1 itself.
    ASSERT_EQ(N.Rows(), 4u);
    EXPECT_NEAR(N(0, 0), M(0, 0), 1e-9);

    // Local DOPs: rotate rows to north/east/up first and invert directly.
    HdMatrix R(3, 3, 9);
    EcefToLocalRotation(R, lat, lon);
    // Works from the D4 that ComputeDop filled above.
    StDopRecord_t loc = ComputeLocalDop(nullptr, D4, R, rec);
    HdMatrix L(4, 4, 16);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            double s = 0.0;
            for (int i = 0; i < 6; ++i) {
                auto neu = [&](int c) {
                    if (c == 3) return 1.0;
                    // Multiplies by the transpose of R, which turns the earth-fixed direction back
                    // into north, east and up. Column 3 is the clock, which a rotation leaves at
                    // 1.
                    return A(i, 0) * R(0, c) + A(i, 1) * R(1, c) + A(i, 2) * R(2, c);
                };
                s += neu(a) * neu(b);
            }
            L(a, b) = s;
        }
    ASSERT_NE(L.Invert(), 0);
    EXPECT_NEAR(loc.fHdop, std::sqrt(L(0, 0) + L(1, 1)), 1e-5);
    // HTDOP takes north, east and clock but leaves out up, which is element (2, 2).
    EXPECT_NEAR(loc.fHtdop, std::sqrt(L(0, 0) + L(1, 1) + L(3, 3)), 1e-5);
    EXPECT_EQ(loc.fPdop, rec.fPdop);
}

TEST(DopRecord, ClockVariancesOfAllSystemsAreSummedIntoTdop)
{
    // Ten satellites for seven unknowns, with at least two per system, so that each of the four
    // clocks can be estimated.
    const Sky sky[] = {
        {0, 80, 0, 1}, {45, 30, 0, 2}, {135, 40, 0, 3}, {225, 25, 0, 5},
        {315, 50, 1, 40}, {90, 15, 1, 41},
        {200, 35, 3, 170}, {20, 60, 3, 171},
        {280, 20, 2, 80}, {160, 55, 2, 81},
    };
    HdMatrix A(70, 7, 490), D4(4, 4, 16), N(70, 70, 4900);
    uint32_t sats[70] = {};
    BuildDesign(A, sats, sky, 10, 0.6, 2.4);
    N.SetSize(10, 10);
    N.SetIdentity();
    StDopRecord_t rec = ComputeDop(nullptr, A, sats, 10, 5.0f, D4, false, N);
    HdMatrix M(7, 7, 49);
    for (int a = 0; a < 7; ++a)
        for (int b = 0; b < 7; ++b) {
            double s = 0.0;
            for (int i = 0; i < 10; ++i) s += A(i, a) * A(i, b);
            M(a, b) = s;
        }
    ASSERT_NE(M.Invert(), 0);
    EXPECT_NEAR(rec.fTdop, std::sqrt(M(3, 3) + M(4, 4) + M(5, 5) + M(6, 6)), 1e-4);
    // D4 has a single clock row for four clocks, and its diagonal element holds the sum of their
    // variances.
    EXPECT_NEAR(D4(3, 3), M(3, 3) + M(4, 4) + M(5, 5) + M(6, 6), 1e-9);
    EXPECT_EQ(N.Rows(), 7u);
}

// A clock column without satellites is dropped; by the satellite list, or by
// the column contents with the column selection.
TEST(DopRecord, EmptyClockColumnsAreRemoved)
{
    // GPS and BeiDou only: clock columns 4 and 5 stay empty, so five of the seven unknowns are
    // left.
    const Sky sky[] = {{0, 80, 0, 1}, {45, 30, 0, 2}, {135, 40, 0, 3}, {225, 25, 3, 170}, {315, 50, 3, 171}, {90, 15, 3, 172}};
    HdMatrix A(70, 7, 490), D4(4, 4, 16), N(70, 70, 4900);
    uint32_t sats[70] = {};
    BuildDesign(A, sats, sky, 6, 0.6, 2.4);
    for (bool sel : {false, true}) {
        // The call before has left its 5x5 result in N, so the unit weights are restored for each
        // pass.
        N.SetSize(6, 6);
        N.SetIdentity();
        StDopRecord_t rec = ComputeDop(nullptr, A, sats, 6, 5.0f, D4, sel, N);
        // A failed inversion would show as 9999 here.
        EXPECT_LT(rec.fPdop, 100.0f) << sel;
        EXPECT_EQ(N.Rows(), 5u) << sel;
    }
}

TEST(DopRecord, SingularGeometryGivesDefaultRecord)
{
    HdMatrix A(70, 7, 490), D4(4, 4, 16), N(70, 70, 4900);
    A.SetSize(6, 7);
    A.Clear();
    uint32_t sats[6] = {1, 2, 3, 4, 5, 6};
    // Six identical rows have rank 1, so the normal matrix cannot be inverted. The record must
    // then fall back to 9999 and a count of 0 although six satellites were passed in, while the
    // cutoff is kept.
    for (int i = 0; i < 6; ++i) { A(i, 0) = 0.3; A(i, 1) = -0.5; A(i, 2) = 0.8; A(i, 3) = 1.0; }
    N.SetSize(6, 6);
    N.SetIdentity();
    StDopRecord_t rec = ComputeDop(nullptr, A, sats, 6, 7.5f, D4, false, N);
    EXPECT_EQ(rec.fGdop, 9999.0f);
    EXPECT_EQ(rec.fPdop, 9999.0f);
    EXPECT_EQ(rec.fHdop, 9999.0f);
    EXPECT_EQ(rec.fHtdop, 9999.0f);
    EXPECT_EQ(rec.fTdop, 9999.0f);
    EXPECT_EQ(rec.fElevCutoff_deg, 7.5f);
    EXPECT_EQ(rec.uiSatCount, 0u);
}

namespace
{
// Angles are in radians, and every field not set here is zero.
StPvtResult_t ResultAt(double lat, double lon, double h)
{
    StPvtResult_t r;
    std::memset(&r, 0, sizeof(r));
    r.dLat = lat;
    r.dLon = lon;
    r.dHeight = h;
    return r;
}
}  // namespace

TEST(PositionStatus, FixedPositionRules)
{
    const double lat = 0.613, lon = 2.39, h = 100.0;
    const CCoord P = CCoord::FromGeodetic(lat, lon, h);
    // The normal of the ellipsoid at P. Moving along it changes the height alone, so the expected
    // height is simply h plus the offset.
    const CCoord up(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
    HdMatrix cov(3, 3, 9);
    cov.Clear();
    // The standard deviations are the roots: 2 and 3 m, and 1000 m for the height, which the
    // record limits to 999.
    cov(0, 0) = 4.0; cov(1, 1) = 9.0; cov(2, 2) = 1e6;
    // The fixed position is moved away from the solution step by step. Offsets of 30 and 50 m keep
    // status 0, 60 m gives 13 and 1500 m gives 19. Only the last case reports deviations from the
    // covariance; the others report zero.
    struct { double offset; uint32_t status; uint32_t type; bool stdZero; } cases[] = {
        {30.0, 0, 1, true}, {50.0, 0, 1, true}, {60.0, 13, 1, true}, {1500.0, 19, 1, false},
    };
    for (const auto& c : cases) {
        StPvtResult_t r = ResultAt(lat, lon, h);
        const CCoord F(P.dX + up.dX * c.offset, P.dY + up.dY * c.offset, P.dZ + up.dZ * c.offset);
        StPositionStatus_t b;
        FillPositionStatus(&b, F, POSTYPE_SINGLE, r, 1.5f, cov, false, 12, 9, 0x0141);
        EXPECT_EQ(b.uiSolStatus, c.status) << c.offset;
        EXPECT_EQ(b.uiPosType, c.type) << c.offset;
        EXPECT_NEAR(b.dHeight_m, h + c.offset, 1e-3) << c.offset;
        if (c.stdZero) {
            EXPECT_EQ(b.fLatStd_m, 0.0f);
        } else {
            EXPECT_FLOAT_EQ(b.fLatStd_m, 2.0f);
            EXPECT_FLOAT_EQ(b.fLonStd_m, 3.0f);
            EXPECT_FLOAT_EQ(b.fHeightStd_m, 999.0f);
        }
        EXPECT_EQ(b.uiDatumId, 61u);
        EXPECT_EQ(b.ucTracked, 12);
        EXPECT_EQ(b.ucUsed, 9);
        // The mask 0x0141 is split by bytes: the low byte 0x41 goes to GPS and GLONASS, the high
        // byte 0x01 to Galileo and BeiDou.
        EXPECT_EQ(b.ucGpsGloMask, 0x41);
        EXPECT_EQ(b.ucGalBdsMask, 0x01);
        EXPECT_EQ(b.ucExtStatus, 2);
    }
}

TEST(PositionStatus, NoFixedPositionUsesSolutionInDegrees)
{
    StPvtResult_t r = ResultAt(0.613, -1.2, 55.5);
    r.uiStatus = 0;
    r.ucSigCount1 = 3;
    r.ucSigCount2 = 4;
    HdMatrix cov(3, 3, 9);
    cov.Clear();
    cov(0, 0) = 1.0; cov(1, 1) = 2.25; cov(2, 2) = 16.0;
    // With a default CCoord as the fixed position, the solution itself is reported, its radians
    // converted to degrees.
    StPositionStatus_t b = FillPositionStatus(nullptr, CCoord(), POSTYPE_SBAS, r, 0.0f, cov, true, 20, 15, 0);
    EXPECT_EQ(b.uiPosType, POSTYPE_SBAS);
    EXPECT_DOUBLE_EQ(b.dLat_deg, 0.613 * 57.295779513082195);
    EXPECT_DOUBLE_EQ(b.dLon_deg, -1.2 * 57.295779513082195);
    EXPECT_DOUBLE_EQ(b.dHeight_m, 55.5);
    EXPECT_FLOAT_EQ(b.fLonStd_m, 1.5f);
    EXPECT_FLOAT_EQ(b.fHeightStd_m, 4.0f);
    EXPECT_EQ(b.ucExtStatus, 6);
    EXPECT_EQ(b.ucSigCount1, 3);
    EXPECT_EQ(b.ucSigCount2, 4);
    EXPECT_EQ(b.fSolAge_s, 0.0f);
}

TEST(PositionStatus, StationIdentifierForDifferentialType)
{
    // The identifier field has four characters and no room for a terminator after a four-digit
    // number, so the comparison uses memcmp on all four bytes.
    struct { const char* text; char expect[4]; } cases[] = {
        {"1023", {'1', '0', '2', '3'}}, {"1234", {'1', '2', '3', '4'}}, {"7", {'7', 0, 0, 0}},
    };
    HdMatrix cov(3, 3, 9);
    cov.Clear();
    for (const auto& c : cases) {
        StPvtResult_t r = ResultAt(0.6, 2.4, 10.0);
        // A short text is copied with its terminator, "7" as two bytes; a four-character text
        // fills the field without one.
        std::memcpy(r.stPos.acStationId, c.text, std::strlen(c.text) < 4 ? std::strlen(c.text) + 1 : 4);
        StPositionStatus_t b = FillPositionStatus(nullptr, CCoord(), POSTYPE_PSRDIFF, r, 3.5f, cov, false, 8, 8, 0);
        EXPECT_EQ(std::memcmp(b.acStationId, c.expect, 4), 0) << c.text;
        EXPECT_EQ(b.fDiffAge_s, 3.5f);
        EXPECT_EQ(b.ucExtStatus, 8);
    }
    // Other types carry no station identifier.
    StPvtResult_t r = ResultAt(0.6, 2.4, 10.0);
    // Copies the terminator too. The identifier is present in the result, so an empty field below
    // comes from the position type.
    std::memcpy(r.stPos.acStationId, "99", 3);
    StPositionStatus_t b = FillPositionStatus(nullptr, CCoord(), POSTYPE_SINGLE, r, 0.0f, cov, false, 8, 8, 0);
    EXPECT_EQ(b.acStationId[0], 0);
}
