// Ephemeris messages read into the ephemeris store's records.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/ToolRunner.h"
#include "rtcm/rtcm3/RTCMEphemDecode.h"
#include "rtcm/rtcm3/RTCMMsgEphem.h"
#include "devices/testsupport/Rtcm3Frames.h"
#include "gnss/coord/Coord.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/ephem/SatPos.h"
#include "gnss/time/GPSTime.h"

using rtcm3test::Bytes;

namespace
{
// Checks the ephemeris decoders mostly by round trip: a test sets raw integer fields in a message
// object, Body packs them into bytes, and the decoder's record is compared in scaled units.
// Changing one field and packing again gives the rejected cases. The last test decodes recorded
// frames instead, with a store behind the decoder, and compares them with convbin's navigation
// file. kPi has the 13 decimals of the GPS interface specification; full pi lies about 15 units in
// the last place away, more than the 4 that EXPECT_DOUBLE_EQ allows.
const double kPi = 3.1415926535898;

template <class TMsg>
Bytes Body(TMsg& m)
{
    // Rounds up to whole bytes, and the zero fill leaves the spare bits zero: 488 bits give 61
    // bytes, 511 bits give 64.
    Bytes b(static_cast<size_t>((m.GetBitLength() + 7) / 8), 0);
    m.Encode(b.data(), static_cast<int>(b.size()));
    return b;
}

TEST(Rtcm3Ephem, GpsWeekUraAndScales)
{
    auto m = std::make_unique<CRTCMMSGV31_1019>();
    auto& r = m->m_Records[0];
    r.m_MsgNumber.SetValue(1019);
    r.m_SatID.SetValue(5);
    r.m_Week.SetValue(300);
    r.m_URA.SetValue(4);
    r.m_IODE.SetValue(77);
    r.m_SqrtA.SetValue(2702000000u); // 5153.6... m^0.5
    // Signed fields are passed as two's complement cast to unsigned. This is -2^30, which the
    // scale of 2^-31 turns into half a semicircle.
    r.m_M0.SetValue(static_cast<uint64_t>(-1073741824LL)); // -0.5 semicircle
    r.m_Af0.SetValue(static_cast<uint64_t>(-2));
    // Sent in steps of 16 s, so 100 comes back as 1600 s.
    r.m_Toe.SetValue(100);
    r.m_Health.SetValue(0);
    const Bytes b = Body(*m);
    ASSERT_EQ(b.size(), 61u);

    // The message has only ten bits of week; the rover's week supplies the bits above them, 2350
    // giving 2048.
    const GPSTime rover(2350, 1000.0); // 0x092E
    StGpsEphem_t e;
    // No store is needed to decode: with a null one the result is just written to e.
    ASSERT_EQ(DecodeGpsEphemeris(b.data(), 61, nullptr, &rover, &e), ERtcmEph_OK);
    EXPECT_EQ(e.uSatIndex, 5u);
    EXPECT_EQ(e.uWeek, 2348u); // 0x0800 + 300, no roll-over correction
    EXPECT_EQ(e.uZWeek, 2348u);
    // The record holds a variance in square metres, not the index: URA 4 is entry 4 of the table
    // tested below.
    EXPECT_DOUBLE_EQ(e.dUraVar, 56.0);
    EXPECT_EQ(e.uIode1, 77u);
    EXPECT_EQ(e.uIode2, 77u);
    const double sqrtA = 2702000000.0 / 524288.0;
    EXPECT_DOUBLE_EQ(e.dA, sqrtA * sqrtA);
    EXPECT_DOUBLE_EQ(e.dM0, -0.5 * kPi);
    EXPECT_DOUBLE_EQ(e.dAf0, -2.0 * std::ldexp(1.0, -31));
    EXPECT_DOUBLE_EQ(e.dToe, 1600.0);
    EXPECT_EQ(e.uAntiSpoof, 0u);

    // One byte short is refused.
    EXPECT_EQ(DecodeGpsEphemeris(b.data(), 60, nullptr, &rover, &e), ERtcmEph_BadLength);
    EXPECT_EQ(DecodeGpsEphemeris(nullptr, 61, nullptr, &rover, &e), ERtcmEph_Null);
    // r refers into the message, so packing it again changes just the satellite. 33 fits the field
    // but is no GPS number.
    r.m_SatID.SetValue(33); // a QZSS entry of the store
    const Bytes q = Body(*m);
    EXPECT_EQ(DecodeGpsEphemeris(q.data(), 61, nullptr, &rover, &e), ERtcmEph_BadSat);
}

TEST(Rtcm3Ephem, UraTable)
{
    // From index 6 on each entry is four times the one before, a doubling of the standard
    // deviation; index 15 still gives a finite number.
    const double want[16] = {4, 7.84, 16, 32.49, 56, 127.69, 256, 1024, 4096, 16384, 65536, 262144, 1048576,
                             4194304, 16777216, 67108864};
    for (int i = 0; i < 16; ++i) EXPECT_DOUBLE_EQ(UraVariance(i), want[i]);
}

TEST(Rtcm3Ephem, BdsWeekAndSemiMajorAxis)
{
    auto m = std::make_unique<CRTCMMSGV31_63>();
    auto& r = m->m_Records[0];
    r.m_MsgNumber.SetValue(1042);
    r.m_SatID.SetValue(19);
    r.m_Week.SetValue(950);
    r.m_SqrtA.SetValue(3000000000u);
    r.m_TGD1.SetValue(static_cast<uint64_t>(-25));
    r.m_A2.SetValue(static_cast<uint64_t>(-1));
    r.m_Toe.SetValue(45000);
    r.m_Health.SetValue(1);
    const Bytes b = Body(*m);
    StBdsEphem_t e;
    ASSERT_EQ(DecodeBdsEphemeris(b.data(), 64, nullptr, &e), ERtcmEph_OK);
    // BDS satellites sit 160 above their number in the store: 19 becomes 179.
    EXPECT_EQ(e.uSatIndex, 179u);
    // BDS weeks begin 1356 weeks after GPS weeks: 950 + 1356 = 2306.
    EXPECT_EQ(e.uWeek, 2306u);
    const double sqrtA = 3000000000.0 / 524288.0;
    EXPECT_DOUBLE_EQ(e.dA, sqrtA * sqrtA);
    // The group delay is sent in steps of 0.1 ns.
    EXPECT_DOUBLE_EQ(e.dTgd1, -25e-10);
    EXPECT_DOUBLE_EQ(e.dA2, -std::ldexp(1.0, -66));
    // Steps of 8 s: 45000 * 8 = 360000, with no shift between BDS and GPS time added.
    EXPECT_DOUBLE_EQ(e.dToe, 360000.0);
    EXPECT_EQ(e.uHealth, 1u);
    r.m_SatID.SetValue(0);
    const Bytes z = Body(*m);
    EXPECT_EQ(DecodeBdsEphemeris(z.data(), 64, nullptr, &e), ERtcmEph_BadSat);
}

TEST(Rtcm3Ephem, GalileoKeepsSqrtAAndGpsWeek)
{
    auto m = std::make_unique<CRTCMMSGV31_1045>();
    auto& r = m->m_Records[0];
    r.m_MsgNumber.SetValue(1045);
    r.m_SatID.SetValue(36);
    r.m_Week.SetValue(1300);
    r.m_SqrtA.SetValue(2852000000u);
    r.m_Toe.SetValue(100);
    r.m_Toc.SetValue(101);
    r.m_Af0.SetValue(static_cast<uint64_t>(-3));
    r.m_E5aHealth.SetValue(2);
    r.m_E5aValidity.SetValue(1);
    r.m_Reserved.SetValue(0x55);
    const Bytes b = Body(*m);
    StGalEphem_t e;
    ASSERT_EQ(DecodeGalEphemeris(b.data(), 62, nullptr, &e), ERtcmEph_OK);
    // Galileo numbers are offset by 74, so 36 gives 110. It is the highest number accepted; 37 is
    // refused below.
    EXPECT_EQ(e.uSatIndex, 110u);
    // Galileo weeks count from GPS week 1024: 1300 + 1024 = 2324.
    EXPECT_EQ(e.uWeek, 2324u);
    // This record keeps the root itself, where the GPS and BDS records keep its square.
    EXPECT_DOUBLE_EQ(e.dSqrtA, 2852000000.0 / 524288.0);
    // Toe and Toc are sent in minutes: 100 gives 6000 s and 101 gives 6060 s.
    EXPECT_EQ(e.uToe, 6000u);
    EXPECT_EQ(e.uFnavToc, 6060u);
    EXPECT_DOUBLE_EQ(e.dFnavAf0, -3.0 * std::ldexp(1.0, -34));
    // Message 1045 carries the F/NAV data, so only that half of the record is marked as received.
    EXPECT_EQ(e.uFnavReceived, 1u);
    EXPECT_EQ(e.uInavReceived, 0u);
    EXPECT_EQ(e.ucE5aHealth, 2);
    EXPECT_EQ(e.ucE5aDvs, 1);
    EXPECT_EQ(e.ucReserved, 0x55);
    r.m_SatID.SetValue(37);
    const Bytes bad = Body(*m);
    EXPECT_EQ(DecodeGalEphemeris(bad.data(), 62, nullptr, &e), ERtcmEph_BadSat);
}

TEST(Rtcm3Ephem, GlonassFrameTimeHealthFlagsAndSignMagnitude)
{
    auto m = std::make_unique<CRTCMMSGV31_1020>();
    auto& r = m->m_Records[0];
    r.m_MsgNumber.SetValue(1020);
    r.m_SatID.SetValue(24);
    r.m_FreqChannel.SetValue(3); // channel -4
    // Hours from bit 7, minutes from bit 1 and a half-minute flag in bit 0: 1 h 2 min 30 s is 3750
    // s.
    r.m_Tk.SetValue((1u << 7) | (2u << 1) | 1u);
    r.m_BnMsb.SetValue(1);
    r.m_P1.SetValue(2);
    r.m_P2.SetValue(1);
    r.m_P4.SetValue(1);
    r.m_Tb.SetValue(40); // 10:00 Moscow
    // GLONASS fields are sign and magnitude, not two's complement: bit 26 is the sign, and 2048
    // steps of 2^-11 km make 1 km.
    r.m_Xn.SetValue((1ULL << 26) | 2048); // -1 km
    // The same form in a 22-bit field: the sign in bit 21 and a magnitude of 1024 steps of 2^-30
    // s.
    r.m_TauN.SetValue((1ULL << 21) | 1024);
    r.m_En.SetValue(3);
    r.m_M.SetValue(1);
    const Bytes b = Body(*m);
    ASSERT_EQ(b.size(), 45u);
    const GPSTime rover(2000, 2 * 86400.0 + 7 * 3600.0 + 5); // 07:00 GPS on day 2
    StGloEphem_t e;
    ASSERT_EQ(DecodeGloEphemeris(b.data(), 45, nullptr, &rover, 18, &e), ERtcmEph_OK);
    // GLONASS slots are offset by 37 in the store: 24 becomes 61.
    EXPECT_EQ(e.usSatIndex, 61);
    EXPECT_EQ(e.usFreqChan, 3);
    EXPECT_EQ(e.uTk, 3750u);
    EXPECT_EQ(e.uHealth, 4u);
    // P1 = 2 fills the low bits and the set P2 and P4 add 4 and 16, 22 in all.
    EXPECT_EQ(e.uFlags, 2u | (1u << 2) | (1u << 4));
    EXPECT_EQ(e.uIssue, 40u);
    EXPECT_DOUBLE_EQ(e.dPosX, -1000.0);
    EXPECT_DOUBLE_EQ(e.dTauN, -1024.0 * std::ldexp(1.0, -30));
    EXPECT_EQ(e.uAge, 3u);
    EXPECT_EQ(e.ucSatType, 1);
    // tb 10:00 Moscow = 07:00 UTC = 07:00:18 GPS on the rover's day.
    EXPECT_EQ(e.usEphWeek, 2000);
    EXPECT_EQ(e.uEphTimeMs, static_cast<uint32_t>((2 * 86400 + 7 * 3600 + 18) * 1000));

    // Across the week start: tb 00:15 Moscow is the previous GPS day.
    r.m_Tb.SetValue(1);
    const Bytes w = Body(*m);
    const GPSTime early(2000, 100.0);
    ASSERT_EQ(DecodeGloEphemeris(w.data(), 45, nullptr, &early, 18, &e), ERtcmEph_OK);
    EXPECT_EQ(e.usEphWeek, 1999);
    EXPECT_EQ(e.uEphTimeMs, static_cast<uint32_t>((604800 - 86400 + 900 - 10800 + 86400 + 18) * 1000));
    // Without a rover time the reference time stays empty.
    ASSERT_EQ(DecodeGloEphemeris(w.data(), 45, nullptr, nullptr, 18, &e), ERtcmEph_OK);
    EXPECT_EQ(e.uEphTimeMs, 0u);
    EXPECT_EQ(DecodeGloEphemeris(w.data(), 44, nullptr, nullptr, 18, &e), ERtcmEph_BadLength);
}

TEST(Rtcm3Ephem, QzssNumbersStayInTheirRange)
{
    unsigned char b[61] = {0};
    // The message is written bit by bit as offset, width and value; 446 holds the week, 456 the
    // URA index and 214 the root of the semi-major axis.
    setbitu(b, 0, 12, 1044);
    setbitu(b, 12, 4, 5);
    setbitu(b, 446, 10, 100);
    setbitu(b, 456, 4, 4);
    setbitu(b, 214, 32, 2702000000u);
    const GPSTime rover(2350, 0.0);
    StGpsEphem_t e;
    ASSERT_EQ(DecodeQzssEphemeris(b, 61, nullptr, &rover, &e), ERtcmEph_OK);
    // QZSS satellites sit 32 above their number in the message, so 5 becomes 37, the last index
    // before GLONASS.
    EXPECT_EQ(e.uSatIndex, 37u);
    EXPECT_EQ(e.uWeek, 2048u + 100u);
    EXPECT_DOUBLE_EQ(e.dUraVar, 56.0);
    setbitu(b, 12, 4, 6); // would be index 38, a GLONASS entry
    EXPECT_EQ(DecodeQzssEphemeris(b, 61, nullptr, &rover, &e), ERtcmEph_BadSat);
}

// The recorded streams' ephemerides agree with an independent decoder's
// RINEX navigation file, and the GLONASS record gives usable positions.
TEST(Rtcm3Ephem, RecordedAgreeWithConvbinAndStore)
{
    const std::string input = rtcm3test::Anchor("rtklib_testglo.rtcm3");
    const auto frames = rtcm3test::Frames(rtcm3test::ReadFile(input));
    if (frames.empty()) FAIL() << "recorded data not found under ZOL_DATA_DIR";
    if (testtools::FindTool("convbin").empty()) FAIL() << "convbin not installed";
    testtools::TempDir dir;
    const std::string cmd = testtools::FindTool("convbin") + " -r rtcm3 -tr 2009/12/18 23:07:00 -o '" +
                            dir.File("o.obs") + "' -n '" + dir.File("o.nav") + "' '" + input + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    rinexnav::File nav;
    ASSERT_TRUE(rinexnav::Read(dir.File("o.nav"), nav));
    // The relative tolerance covers the limited digits of a RINEX navigation file; the tiny
    // absolute term only matters for values at or next to zero.
    const auto near12 = [](double a, double b) {
        return std::fabs(a - b) <= 1e-11 * std::fmax(std::fabs(a), std::fabs(b)) + 1e-25;
    };

    auto store = std::make_unique<CEphemeris>();
    const GPSTime rover(1562, 5 * 86400.0 + 23 * 3600.0 + 7 * 60.0); // 2009-12-18 23:07 GPS
    int gps = 0, glo = 0, positions = 0;
    for (const auto& m : frames) {
        const int len = static_cast<int>(m.body.size());
        if (m.number == 1019) {
            StGpsEphem_t e;
            ASSERT_EQ(DecodeGpsEphemeris(m.body.data(), len, store.get(), &rover, &e), ERtcmEph_OK);
            for (const auto& rec : nav.records) {
                // The issue number must match too, since the file can hold several ephemerides of
                // one satellite. Frames without a match are not compared, which is why the count
                // is checked at the end.
                if (rec.cSys != 'G' || rec.iPrn != static_cast<int>(e.uSatIndex) || rec.adVal[3] != e.uIode1) continue;
                const auto& v = rec.adVal;
                EXPECT_TRUE(near12(v[0], e.dAf0));
                EXPECT_TRUE(near12(v[6], e.dM0));
                EXPECT_TRUE(near12(v[8], e.dEcc));
                EXPECT_TRUE(near12(v[10] * v[10], e.dA));
                EXPECT_TRUE(near12(v[11], e.dToe));
                EXPECT_TRUE(near12(v[17], e.dOmega));
                EXPECT_TRUE(near12(v[19], e.dIdot));
                EXPECT_EQ(v[21], e.uWeek);
                EXPECT_EQ(v[24], e.uHealth);
                EXPECT_TRUE(near12(v[25], e.dTgd));
                ++gps;
                break;
            }
            // Decoding with a store also files the record there, where it must be found as the
            // current one.
            EXPECT_NE(store->GetGpsEphem(e.uSatIndex, EPHEM_KEY_CURRENT), nullptr);
        }
        if (m.number == 1020) {
            StGloEphem_t e;
            ASSERT_EQ(DecodeGloEphemeris(m.body.data(), len, store.get(), &rover, 15, &e), ERtcmEph_OK);
            for (const auto& rec : nav.records) {
                if (rec.cSys != 'R' || rec.iPrn != e.usSatIndex - 37) continue;
                const auto& v = rec.adVal;
                // GLONASS records have no issue number to match, so the X coordinate, converted
                // from km to m, picks the right one to within 1 mm.
                if (std::fabs(v[3] * 1000.0 - e.dPosX) > 1e-3) continue;
                // RINEX stores the clock bias with the opposite sign to the broadcast TauN.
                EXPECT_TRUE(near12(v[0], -e.dTauN));
                EXPECT_TRUE(near12(v[1], e.dGamma));
                EXPECT_TRUE(near12(v[7] * 1000.0, e.dPosY));
                EXPECT_TRUE(near12(v[11] * 1000.0, e.dPosZ));
                EXPECT_TRUE(near12(v[4] * 1000.0, e.dVelX));
                EXPECT_EQ(v[10], static_cast<double>(e.usFreqChan) - 7.0);
                // The record's reference time is the RINEX epoch (GPS = UTC + 15 s in 2009).
                int week = 0;
                double sow = 0;
                rinexnav::WeekSeconds(rec.iYear, rec.iMonth, rec.iDay, rec.iHour, rec.iMinute, rec.dSecond, week, sow);
                EXPECT_EQ(e.usEphWeek, week);
                EXPECT_NEAR(e.uEphTimeMs * 0.001, sow + 15.0, 1e-6);
                ++glo;
                break;
            }
            // A position at the frame's own reference time lies on a GLONASS orbit.
            StSatPos_t pos;
            const CCoord station(-3869297.5138, 3436571.3345, 3717369.3757);
            if (store->ComputeSatPos(e.usSatIndex, EPHEM_KEY_CURRENT, 0, e.uEphTimeMs * 0.001, 0.0, station, pos, 0,
                                     0)) {
                const double r = std::sqrt(pos.dX * pos.dX + pos.dY * pos.dY + pos.dZ * pos.dZ);
                // GLONASS orbits are nearly circular at about 25,500 km from the Earth's centre; a
                // wrong unit or reference time handling would show as a wrong radius.
                EXPECT_NEAR(r, 25.5e6, 0.2e6);
                ++positions;
            }
        }
    }
    // These floors keep the test from passing when no record matched or no position could be
    // computed.
    EXPECT_GT(gps, 5);
    EXPECT_GT(glo, 5);
    EXPECT_GT(positions, 5);
}
} // namespace
