// rtkreplay's input on small fixtures: observation epochs and ephemerides
// read through the RINEX reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "rtkreplay/NavEphemerides.h"
#include "rtkreplay/ObsInput.h"

namespace {

// Gives the path of a new file holding the text, or an empty string if the file can't be made or
// the write comes up short. That is why callers assert that the path isn't empty before using it.
// The file belongs to the caller, which removes it at the end of its test.
std::string WriteTemp(const std::string& text)
{
    // mkstemp overwrites the six X's in place, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/rinexXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return std::string();
    const ssize_t n = write(fd, text.data(), text.size());
    close(fd);
    return n == static_cast<ssize_t>(text.size()) ? path : std::string();
}

// The reader's reports of one file, gathered.
struct Reports {
    // Every report is appended here with a line end, so a test can search for a fragment without
    // knowing how many reports came or in what order.
    std::string text;
    // The returned function holds a pointer to this object, so the Reports must stay alive and in
    // place as long as a reader may still call it. The tests declare it before the reader, which
    // is therefore destroyed first. The integer argument is dropped.
    rinex::Report Sink()
    {
        return [this](int, const std::string& t) { text += t + "\n"; };
    }
};

// The order of the types line, L1 C1 L2 P2, fixes the columns that the tests index as 0 to 3. The
// damage test also cuts this text by length from its end, so a change to the last line must be
// matched there.
std::string Header2()
{
    return "     2.10           OBSERVATION DATA    G (GPS)             RINEX VERSION / TYPE\n"
           "00000               TRIMBLE 5700        1.24                REC # / TYPE / VERS\n"
           " -3978242.4348  3382841.1715  3649902.7667                  APPROX POSITION XYZ\n"
           "     4    L1    C1    L2    P2                              # / TYPES OF OBSERV\n"
           "                                                            END OF HEADER\n";
}

}  // namespace

TEST(RinexObs, Version2EpochsEventsAndFields)
{
    // Each observation takes 16 characters: 14 of value, one loss-of-lock digit and one strength
    // digit. So "-41706426.6687" is the value -41706426.668 followed by the digit 7, not a number
    // with four decimals.
    const std::string text = Header2() +
        " 05  4  2  0  0  0.0000000  0  2G 3G 7\n"
        " -41706426.6687   24801780.917   -32471209.7934   24801779.3144\n"
        "  -9569341.859    24399954.961    -7436067.0974   24399949.7484\n"
        "                            4  1\n"
        "RINEX FILE SPLICE; other post-header comments skipped       COMMENT\n"
        " 05  4  2  0  0 30.0000000  0  1G 3\n"
        " -41674832.477    24807793.322   -32446591.0424   24807790.7254\n";
    const std::string path = WriteTemp(text);
    ASSERT_FALSE(path.empty());
    Reports rep;
    ObsInput r(rep.Sink());
    // Open reads the header, so version, position and type columns can be asked for before the
    // first Next.
    ASSERT_TRUE(r.Open(path)) << rep.text;
    EXPECT_DOUBLE_EQ(2.10, r.Version());
    double xyz[3];
    EXPECT_TRUE(r.ApproxPos(xyz));
    EXPECT_DOUBLE_EQ(-3978242.4348, xyz[0]);
    EXPECT_EQ(0, r.TypeIndex('G', "L1"));
    EXPECT_EQ(3, r.TypeIndex('G', "P2"));
    EXPECT_EQ(-1, r.TypeIndex('G', "S1"));
    EXPECT_EQ(-1, r.TypeIndex('G', "L1C"));  // RINEX 3 codes name no RINEX 2 column
    auto ep = std::make_unique<ReplayEpoch>();
    // The same ReplayEpoch is passed to each Next call and filled anew, so anything needed from
    // one epoch must be checked before the next call.
    ASSERT_TRUE(r.Next(*ep));
    // 2005-04-02 00:00:00 GPS = week 1316, Saturday 518400 s.
    EXPECT_EQ(1316, ep->week);
    // Saturday is day 6 of a GPS week that begins on Sunday: 6 * 86400 = 518400.
    EXPECT_DOUBLE_EQ(518400.0, ep->sow);
    ASSERT_EQ(2, ep->count);
    EXPECT_EQ('G', ep->sat[0].sys);
    EXPECT_EQ(3, ep->sat[0].prn);
    EXPECT_DOUBLE_EQ(-41706426.668, ep->sat[0].val[0]);
    EXPECT_EQ(7, ep->sat[0].lli[0]);
    // Column 3 is P2, the last field of the line, whose text "24801779.3144" splits into
    // 24801779.314 and the digit 4.
    EXPECT_DOUBLE_EQ(24801779.314, ep->sat[0].val[3]);
    EXPECT_EQ(4, ep->sat[0].lli[2]);  // under anti-spoofing: no slip bit
    EXPECT_EQ(7, ep->sat[1].prn);
    // The event record with a blank date is passed over.
    ASSERT_TRUE(r.Next(*ep));
    EXPECT_DOUBLE_EQ(518430.0, ep->sow);
    // The count falls from 2 to 1, which shows that satellites of the earlier epoch aren't carried
    // over.
    EXPECT_EQ(1, ep->count);
    // The end of the file makes Next return false, and the next check shows that neither this nor
    // the blank event date is reported as damage.
    EXPECT_FALSE(r.Next(*ep));
    EXPECT_EQ(std::string::npos, rep.text.find("garbled")) << rep.text;
    std::remove(path.c_str());
}

TEST(RinexObs, Version3EpochAndCodes)
{
    // The G and E lists differ on purpose, so a code has to be looked up under its own system. On
    // the G05 line, the second field "111970066.64207" is the value 111970066.642, loss-of-lock 0
    // and strength 7. The E11 line ends right after its loss-of-lock digit 6, so the strength is
    // absent.
    const std::string text =
        "     3.04           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n"
        "G    4 C1C L1C S1C C2W                                      SYS / # / OBS TYPES\n"
        "E    2 C1C L1C                                              SYS / # / OBS TYPES\n"
        "                                                            END OF HEADER\n"
        "> 2024 06 24 08 20 00.0000000  0  2\n"
        "G05  21307044.523   111970066.64207        48.250    21307040.141  \n"
        "E11  25000000.000   131375000.0006\n";
    const std::string path = WriteTemp(text);
    ASSERT_FALSE(path.empty());
    Reports rep;
    ObsInput r(rep.Sink());
    ASSERT_TRUE(r.Open(path)) << rep.text;
    EXPECT_EQ(1, r.TypeIndex('G', "L1C"));
    EXPECT_EQ(3, r.TypeIndex('G', "C2W"));
    // C2W stands in the G list only, so asking for it under E gives -1 and not the GPS column 3.
    EXPECT_EQ(-1, r.TypeIndex('E', "C2W"));
    auto ep = std::make_unique<ReplayEpoch>();
    ASSERT_TRUE(r.Next(*ep));
    EXPECT_EQ(2320, ep->week);
    // Monday 08:20 is 86400 + 8 * 3600 + 20 * 60 = 116400 seconds into the week.
    EXPECT_DOUBLE_EQ(116400.0, ep->sow);
    ASSERT_EQ(2, ep->count);
    EXPECT_EQ(5, ep->sat[0].prn);
    EXPECT_DOUBLE_EQ(111970066.642, ep->sat[0].val[1]);
    EXPECT_EQ(0, ep->sat[0].lli[1]);
    EXPECT_DOUBLE_EQ(48.25, ep->sat[0].val[2]);
    EXPECT_EQ('E', ep->sat[1].sys);
    EXPECT_EQ(6, ep->sat[1].lli[1]);
    EXPECT_FALSE(r.Next(*ep));
    std::remove(path.c_str());
}

TEST(RinexObs, DamagedInputGivesAReason)
{
    // Each case gives the input, whether Open should accept it, and a fragment its report must
    // contain. The third case drops the last 61 of the closing header line's 74 characters, which
    // leaves 13 blanks and no END OF HEADER label. The last three have a sound header, so their
    // trouble shows only in Next: month 13, a letter in the seconds, and one satellite announced
    // with no data after it.
    struct Case { std::string text; bool opens; const char* says; } cases[] = {
        {"     4.10           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n", false, "version"},
        {"     3.04           NAVIGATION DATA     M                   RINEX VERSION / TYPE\n", false, "observation"},
        {Header2().substr(0, Header2().size() - 61), false, "END OF HEADER"},
        {Header2() + " 05 13  2  0  0  0.0000000  0  1G 3\n", true, "garbled epoch"},
        {Header2() + " 05  4  2  0  0  x.0000000  0  1G 3\n", true, "garbled epoch"},
        {Header2() + " 05  4  2  0  0  0.0000000  0  1G 3\n", true, "epoch cut"},
    };
    for (const Case& c : cases) {
        const std::string path = WriteTemp(c.text);
        ASSERT_FALSE(path.empty());
        Reports rep;
        ObsInput r(rep.Sink());
        const bool opened = r.Open(path);
        EXPECT_EQ(c.opens, opened) << c.text;
        if (opened) {
            auto ep = std::make_unique<ReplayEpoch>();
            // Two outcomes pass: Next returns false, or it returns an epoch without satellites.
            // What must not happen is that damaged input yields a satellite.
            EXPECT_FALSE(r.Next(*ep) && ep->count > 0) << c.text;
        }
        // One sink serves both Open and Next, so the reason is found whichever of them gave it.
        EXPECT_NE(std::string::npos, rep.text.find(c.says)) << rep.text;
        std::remove(path.c_str());
    }
    // A fresh Reports, so the "cannot read" checked below can't come from one of the cases above.
    Reports rep;
    ObsInput missing(rep.Sink());
    EXPECT_FALSE(missing.Open("/nonexistent/file.obs"));
    EXPECT_NE(std::string::npos, rep.text.find("cannot read")) << rep.text;
}

TEST(RinexNav, GpsRecordsOfVersionTwoAndThree)
{
    // The numbers have D exponents and 19-character fields that may touch, as in
    // "0.420000000000D+02-0.584375000000D+02". They can be split by column only, not at blanks.
    const std::string v2 =
        "     2.10           N: GPS NAV DATA                         RINEX VERSION / TYPE\n"
        "    0.1118D-07  0.7451D-08 -0.5960D-07 -0.5960D-07          ION ALPHA\n"
        "    0.9011D+05  0.4915D+05 -0.1311D+06 -0.3277D+06          ION BETA\n"
        "                                                            END OF HEADER\n"
        " 3 05  4  2  0  0  0.0 0.171037204564D-03 0.227373675443D-11 0.000000000000D+00\n"
        "    0.420000000000D+02-0.584375000000D+02 0.462519265600D-08 0.101526003560D+01\n"
        "   -0.313483178616D-05 0.865420058835D-02 0.102631747723D-04 0.515366429710D+04\n"
        "    0.518400000000D+06 0.260770320892D-07-0.126327829770D+01-0.201165676117D-06\n"
        "    0.953082963090D+00 0.162156250000D+03 0.103428618398D+01-0.787104470340D-08\n"
        "   -0.291440997260D-09 0.100000000000D+01 0.131600000000D+04 0.000000000000D+00\n"
        "    0.200000000000D+01 0.000000000000D+00-0.372529029846D-08 0.420000000000D+02\n"
        "    0.511218000000D+06 0.400000000000D+01\n";
    const std::string path = WriteTemp(v2);
    ASSERT_FALSE(path.empty());
    Reports rep;
    NavEphemerides nav;
    ASSERT_TRUE(nav.Read(path, rep.Sink())) << rep.text;
    ASSERT_EQ(1u, nav.Gps().size());
    const StGpsEphem_t& e = nav.Gps()[0];
    EXPECT_EQ(3u, e.uSatIndex);
    EXPECT_DOUBLE_EQ(0.171037204564e-03, e.dAf0);
    // The first value of the line after the epoch line, 0.42D+02, becomes the integer 42.
    EXPECT_EQ(42u, e.uIode1);
    // The record holds the square root of the semi-major axis, and dA holds its square. The
    // expected value is multiplied out the same way so that the doubles agree.
    EXPECT_DOUBLE_EQ(0.515366429710e+04 * 0.515366429710e+04, e.dA);
    EXPECT_DOUBLE_EQ(518400.0, e.dToe);
    // This comes from the date on the epoch line, whereas dToe above is a field of the fourth
    // line. Here both are 518400.
    EXPECT_DOUBLE_EQ(518400.0, e.dToc);
    EXPECT_EQ(1316u, e.uWeek);
    EXPECT_EQ(0u, e.uHealth);
    EXPECT_DOUBLE_EQ(-0.372529029846e-08, e.dTgd);
    EXPECT_TRUE(nav.hasIono);
    EXPECT_DOUBLE_EQ(0.9011e5, nav.ionoBeta[0]);
    std::remove(path.c_str());

    // Version 3: a GLONASS record (four lines) is passed over, GPS kept (its
    // toe the epoch line's time; the ionosphere set both its lines).
    std::string v3 =
        "     3.04           N: GNSS NAV DATA    M: MIXED            RINEX VERSION / TYPE\n"
        "GPSA   1.1176E-08  7.4506E-09 -5.9605E-08 -5.9605E-08       IONOSPHERIC CORR\n"
        "GPSB   8.8064E+04  0.0000E+00 -1.9661E+05 -6.5536E+04       IONOSPHERIC CORR\n"
        "                                                            END OF HEADER\n"
        "R05 2024 06 24 08 15 00 1.234567890123E-05 0.000000000000E+00 3.000000000000E+01\n"
        "     1.0E+04 1.0E+00 0.0E+00 0.0E+00\n"
        "     1.0E+04 1.0E+00 0.0E+00 1.0E+00\n"
        "     1.0E+04 1.0E+00 0.0E+00 0.0E+00\n"
        "G03 2024 06 24 08 00 00 1.710372045636E-04 2.273736754432E-12 0.000000000000E+00\n";
    for (int l = 0; l < 7; ++l)
        v3 += "     " + std::string(l == 4   ? "1.000000000000E+00 0.000000000000E+00 2.320000000000E+03 0.000000000000E+00"
                                 : l == 2 ? "1.152000000000E+05 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00"
                                          : "1.000000000000E+00 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00") +
              "\n";
    // A Galileo I/NAV record (data sources 517) and an F/NAV one (258).
    for (const char* src : {"5.170000000000E+02", "2.580000000000E+02"}) {
        // Both passes write the same satellite and time, and the two records differ in their data
        // sources alone.
        v3 += "E11 2024 06 24 08 10 00-1.234567890123E-04 1.000000000000E-12 0.000000000000E+00\n";
        for (int l = 0; l < 7; ++l) {
            std::string vals = "1.000000000000E+00 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00";
            if (l == 0) vals = "9.700000000000E+01 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00";
            // The toe 117600 is Monday 08:40, unlike the epoch line's 08:10, so a mix-up of toe
            // and toc would show in the checks.
            if (l == 2) vals = "1.176000000000E+05 1.000000000000E+00 1.000000000000E+00 1.000000000000E+00";
            if (l == 4)
                vals = std::string("1.000000000000E+00 ") + src + " 2.320000000000E+03 0.000000000000E+00";
            // The last two values are the group delays, kept different (1e-9 and 2e-9) so that the
            // check on dBgdE1E5b proves the fourth value was taken and not the third.
            if (l == 5) vals = "3.000000000000E+00 0.000000000000E+00 1.000000000000E-09 2.000000000000E-09";
            v3 += "     " + vals + "\n";
        }
    }
    const std::string p3 = WriteTemp(v3);
    // A new object, so hasIono and the record counts below owe nothing to the version 2 file.
    NavEphemerides nav3;
    ASSERT_TRUE(nav3.Read(p3, rep.Sink())) << rep.text;
    ASSERT_EQ(1u, nav3.Gps().size());
    EXPECT_EQ(3u, nav3.Gps()[0].uSatIndex);
    EXPECT_EQ(2320u, nav3.Gps()[0].uWeek);
    EXPECT_DOUBLE_EQ(115200.0, nav3.Gps()[0].dToc);  // Monday 08:00
    EXPECT_TRUE(nav3.hasIono);
    // Two E11 records went in and one entry comes out; uInavReceived below shows that it holds the
    // I/NAV data.
    ASSERT_EQ(1u, nav3.Gal().size());
    const StGalEphem_t& g = nav3.Gal()[0];
    // Satellite indices run on across systems: E11 has index 85, an offset of 74, while GPS
    // satellite 3 keeps index 3.
    EXPECT_EQ(85u, g.uSatIndex);
    EXPECT_EQ(97u, g.uIodNav);
    EXPECT_EQ(117600u, g.uToe);
    EXPECT_EQ(2320u, g.uWeek);
    EXPECT_EQ(1u, g.uInavReceived);
    EXPECT_DOUBLE_EQ(-1.234567890123e-04, g.dInavAf0);
    EXPECT_EQ(115800u, g.uInavToc);  // Monday 08:10
    EXPECT_DOUBLE_EQ(2e-9, g.dBgdE1E5b);
    std::remove(p3.c_str());
}

namespace {

// A field's value by the reader's full definition: 'D' exponents taken,
// strtod, only spaces and line ends after it; nullopt-like false when the
// field is no number. Blank is 0.
bool StrtodField(const std::string& line, size_t start, size_t width, double* out)
{
    // substr throws when the start lies beyond the end of the string, so a field past the line's
    // end is made empty here and then counts as blank, giving 0.
    std::string f = start < line.size() ? line.substr(start, width) : std::string();
    // strtod knows no D exponent: "1.5D+02" would stop at the D, while "1.5E+02" gives 150.
    for (char& c : f)
        if (c == 'D' || c == 'd') c = 'E';
    if (f.find_first_not_of(" \r\n\t") == std::string::npos) {
        *out = 0.0;
        return true;
    }
    char* end = nullptr;
    // When there is no number at all, as in a lone "-", end stays at the start of the field. The
    // skipping of blanks then stops at the "-", and the field is refused below.
    const double v = std::strtod(f.c_str(), &end);
    while (end && *end == ' ') ++end;
    // The finite check also refuses "inf", "nan" and values that overflow a double. On refusal
    // *out keeps its old value.
    if (!end || (*end != '\0' && *end != '\r' && *end != '\n') || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// Compares bytes because == holds 0.0 and -0.0 equal, and the sign of zero is part of what the
// tests check.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The count in the types line is fixed at 1, so the argument must name exactly one code, such as
// "C1C".
std::string Header3(const char* types)
{
    std::string t = std::string("G    1 ") + types;
    // Pads the line to 60 characters so that the label starts in column 61, where RINEX header
    // labels stand.
    t.resize(60, ' ');
    return "     3.04           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n" + t +
           "SYS / # / OBS TYPES\n"
           "                                                            END OF HEADER\n";
}

} // namespace

// Observation fields are read by a shortcut for plain decimals: every shape
// of field gives the value (sign of zero included) the full parse gives, and
// a field the full parse refuses is still refused (left out, read as 0).
TEST(RinexObs, FieldValuesEqualTheFullParse)
{
    // Besides plain decimals, the list has exponents, missing digits on either side of the point,
    // long digit strings and a negative zero. Some entries must be refused: in "         1 2  " a
    // digit follows the blank, "          1.2." has a second point, and "   1234567.12D" has an
    // exponent letter without digits.
    const char* const kFields[] = {
        "  24801780.917", " -41706426.669", "        -0.000", "         0.000", "            1.",
        "            .5", "          +1.5", "     1.5D+02  ", "   1.25E-3    ", "999999999999.9",
        "12345678901234", "1234567890.12345", "   0.000000001", "       -12.345", "      12.3456 ",
        "   123456789.1", "         1 2  ", "          1.2.", "             -", "     .        ",
        // The point where the writers put it (column 11 of 14).
        "    +12345.678", "-123456789.123", "1234567890.123", "         -.500", "          .123",
        " 12 45678.123 ", "   1234567.1 3", "  -  1234.567", "        -0.000", "0000000001.000",
        "   1234567.12D", "--12345678.123",
    };
    for (const char* field : kFields) {
        SCOPED_TRACE(field);
        std::string f(field);
        f.resize(14, ' ');
        // The satellite name takes columns 0 to 2, so the value starts at index 3 and is 14 wide,
        // the same numbers given to StrtodField below. The two blanks stand for the loss-of-lock
        // and strength digits.
        const std::string line = "G01" + f.substr(0, 14) + "  ";
        const std::string path =
            WriteTemp(Header3("C1C") + "> 2024 06 24 08 20  0.0000000  0  1\n" + line + "\n");
        ASSERT_FALSE(path.empty());
        Reports rep;
        ObsInput r(rep.Sink());
        ASSERT_TRUE(r.Open(path)) << rep.text;
        auto ep = std::make_unique<ReplayEpoch>();
        ASSERT_TRUE(r.Next(*ep));
        ASSERT_EQ(1, ep->count);
        double want = 0.0;
        // The full parse decides which branch applies, so a new entry in kFields needs no expected
        // value written by hand.
        if (StrtodField(line, 3, 14, &want)) {
            EXPECT_TRUE(SameBits(want, ep->sat[0].val[0])) << want << " read as " << ep->sat[0].val[0];
            EXPECT_EQ(std::string::npos, rep.text.find("unreadable")) << rep.text;
        } else {
            // A refused field leaves positive zero in the epoch, just as a blank one would, so the
            // report is the only thing that tells them apart. The satellite itself is still
            // delivered.
            EXPECT_TRUE(SameBits(0.0, ep->sat[0].val[0])) << ep->sat[0].val[0];
            EXPECT_NE(std::string::npos, rep.text.find("unreadable observation value")) << rep.text;
        }
        std::remove(path.c_str());
    }
}

// Integer fields (epoch dates, flags, satellite counts and numbers) are read
// by a shortcut for plain integers: each shape gives what strtol gives on
// the field without its blanks, or is refused as the full parse refuses it.
TEST(RinexObs, IntegerFieldsEqualTheFullParse)
{
    // The billion limit is inclusive: 1000000000 passes and 1000000001 is refused. Only spaces are
    // trimmed, so "\t5" is read as 5, because strtol skips a leading tab, but "5\t" is refused for
    // the tab left over. A blank or empty field is refused too, unlike an observation field, which
    // reads as 0.
    const char* const kFields[] = {
        "  12", "12  ", " -3 ", "+7", "0", "-0", "   ", "", " 1 2", "1-", "+", "- 5", "999999999",
        "-999999999", "1000000000", "-1000000000", "1000000001", "0000000000012", "\t5", "5\t", "1.0", "x",
        "12345678901",
    };
    for (const char* raw : kFields) {
        const std::string field(raw);
        SCOPED_TRACE("'" + field + "'");
        // The full definition: blanks trimmed, strtol over all of the rest,
        // within a billion either way.
        const size_t b = field.find_first_not_of(' ');
        const std::string t = b == std::string::npos ? "" : field.substr(b, field.find_last_not_of(' ') - b + 1);
        // Stays null when the trimmed text is empty. wantOk tests for that first, so the null
        // pointer is never followed.
        char* end = nullptr;
        const long want = t.empty() ? 0 : std::strtol(t.c_str(), &end, 10);
        const bool wantOk =
            !t.empty() && end != t.c_str() && *end == '\0' && want >= -1000000000L && want <= 1000000000L;
        // The field inside a line, and running past the end of the line.
        for (const std::string& line : {"ab" + field + "  7", "ab" + field}) {
            // A marker value: after a refusal it must still be there, which shows that ParseInt
            // writes its output on success only.
            int got = 12345;
            // The line with the tail is 5 longer than the field and gets the exact width, so the "
            // 7" must not be read. The other line is only 2 longer and gets 5 extra columns, which
            // reach past its end. With the empty field, the start equals the line's length.
            const bool ok = rinex::ParseInt(line, 2, field.size() + (line.size() == field.size() + 2 ? 5 : 0), got);
            EXPECT_EQ(wantOk, ok);
            EXPECT_EQ(wantOk ? want : 12345, got);
        }
    }
}

// Every observation of the RINEX 3 recordings of the data folder equals, bit
// for bit, the full parse of its field.
TEST(RinexObs, RecordedFieldsEqualTheFullParse)
{
    // A non-empty environment variable takes precedence over the directory built into the program.
    const char* env = std::getenv("ZOL_DATA_DIR");
    const std::string dir = std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/rinex/";
    const char* const kFiles[] = {"static_1m_2024/rover.obs", "static_1m_2024/base.obs",
                                  "kinematic_5km_2021/3034265G.21O", "kinematic_5km_2021/SEPT265G.21O"};
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        Reports rep;
        ObsInput r(rep.Sink());
        // The recordings are required: without them the test fails and isn't skipped.
        ASSERT_TRUE(r.Open(dir + name)) << "recording " << name << " not found under ZOL_DATA_DIR";
        std::FILE* f = std::fopen((dir + name).c_str(), "r");
        ASSERT_NE(nullptr, f);
        // The satellite lines of the file in order, read here as text.
        std::vector<std::string> lines;
        // A line that doesn't fit in the buffer would arrive in pieces, each counted as a
        // satellite line, and the pairing below would slip.
        char buf[8192];
        bool body = false;
        while (std::fgets(buf, sizeof buf, f) != nullptr) {
            std::string l(buf);
            // Only the line feed is removed. A carriage return may stay, as StrtodField accepts
            // one after the number.
            if (!l.empty() && l.back() == '\n') l.pop_back();
            if (!body) {
                body = l.find("END OF HEADER") != std::string::npos;
                continue;
            }
            // Every non-empty body line that doesn't start with '>' is taken for a satellite line,
            // so the recordings must hold no other text lines after the header.
            if (!l.empty() && l[0] != '>') lines.push_back(l);
        }
        std::fclose(f);
        auto ep = std::make_unique<ReplayEpoch>();
        // Counts satellite lines through the whole file and isn't reset per epoch. It pairs the
        // reader's satellites with the text by order alone, so one satellite lost or added shifts
        // all that follow.
        size_t next = 0;
        long values = 0;
        while (r.Next(*ep)) {
            for (int i = 0; i < ep->count; ++i, ++next) {
                ASSERT_LT(next, lines.size());
                const std::string& l = lines[next];
                // Fields start at 3, 19, 35 and so on. The loop ends where the line does, so
                // columns missing at the end of a short line aren't compared.
                for (int k = 0; k < kObsMaxTypes && 3 + 16 * k < static_cast<int>(l.size()); ++k) {
                    double want = 0.0;
                    ASSERT_TRUE(StrtodField(l, 3 + 16 * static_cast<size_t>(k), 14, &want)) << l;
                    ASSERT_TRUE(SameBits(want, ep->sat[i].val[k])) << l << " type " << k;
                    ++values;
                }
            }
        }
        // The loop above can't notice satellites missing at the end; equal counts show that every
        // line was delivered.
        EXPECT_EQ(lines.size(), next);
        EXPECT_TRUE(rep.text.empty()) << rep.text;
        // Keeps the test from passing on a file that yields few or no values to compare.
        EXPECT_GT(values, 10000);
    }
}

// Numbers no field of the record holds (a health of 7e12, a negative issue,
// a week beyond any integer) are never converted blindly (a fuzzing
// finding): the record is left out, and said so.
TEST(RinexNav, RecordsWithFieldsOutOfTheirRangeAreLeftOut)
{
    // One record carries all three bad numbers: an issue of -42, a week of 1.316e30 and a health
    // of 7e12. Any one of them is reason enough to leave it out, so this test doesn't show which
    // was caught.
    const std::string head =
        "     2.10           N: GPS NAV DATA                         RINEX VERSION / TYPE\n"
        "                                                            END OF HEADER\n"
        " 3 05  4  2  0  0  0.0 0.171037204564D-03 0.227373675443D-11 0.000000000000D+00\n"
        "   -0.420000000000D+02-0.584375000000D+02 0.462519265600D-08 0.101526003560D+01\n"
        "   -0.313483178616D-05 0.865420058835D-02 0.102631747723D-04 0.515366429710D+04\n"
        "    0.518400000000D+06 0.260770320892D-07-0.126327829770D+01-0.201165676117D-06\n"
        "    0.953082963090D+00 0.162156250000D+03 0.103428618398D+01-0.787104470340D-08\n"
        "   -0.291440997260D-09 0.100000000000D+01 0.131600000000D+31 0.000000000000D+00\n"
        "    0.200000000000D+01 0.700000000000D+13-0.372529029846D-08 0.420000000000D+02\n"
        "    0.511218000000D+06 0.400000000000D+01\n";
    const std::string path = WriteTemp(head);
    ASSERT_FALSE(path.empty());
    Reports rep;
    NavEphemerides nav;
    // The result of Read isn't checked; what counts is that no record is kept and that the report
    // says why.
    nav.Read(path, rep.Sink());
    EXPECT_TRUE(nav.Gps().empty());
    EXPECT_NE(std::string::npos, rep.text.find("out of range, skipped")) << rep.text;
    std::remove(path.c_str());
}
