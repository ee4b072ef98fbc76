// The replay's units: RINEX readers on good and bad input, the conversion of
// observations (signal types, Doppler sign and derivation, lock time), the
// control sentences, the output schedule, and packages taken in by the real
// intake.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/zolbaseband/EventMarks.h"
#include "devices/zolbaseband/ObsConverter.h"
#include "devices/zolbaseband/PackageWriter.h"
#include "devices/zolbaseband/PeriodControl.h"
#include "devices/zolbaseband/Replay.h"
#include "gnss/rinex/RinexNav.h"
#include "gnss/rinex/RinexObs.h"
#include "devices/zolbaseband/SbasMessages.h"
#include "devices/zolbaseband/SocketQueue.h"
#include "gnss/sbas/sbas_message.h"
#include "devices/testsupport/bb_fixture.h"
#include "common/device/ZolMsg.h"
#include "engines/pvt/engine/PVT.h"
#include "gnss/constants/GnssConstants.h"
#include "gnss/ephem/Ephemeris.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

using rinex::ObsEpoch;
using rinex::ObsReader;

// A header line: content padded to 60 characters, then the label.
std::string H(std::string content, const std::string& label)
{
    content.resize(60, ' ');
    return content + label + "\n";
}

std::string Header3(const std::string& types = H("G    4 C1C L1C D1C S1C", "SYS / # / OBS TYPES"),
                    bool end = true)
{
    std::string s = H("     3.04           OBSERVATION DATA    M", "RINEX VERSION / TYPE");
    s += H(" -3817680.9841  3562840.0688  3650158.4543", "APPROX POSITION XYZ");
    s += types;
    s += H("    18", "LEAP SECONDS");
    s += H("  2024     6    24     8    20    0.0000000     GPS", "TIME OF FIRST OBS");
    if (end) s += H("", "END OF HEADER");
    return s;
}

// One observation field: value, loss-of-lock indicator and strength digit.
std::string F(double v, int lli = -1, int ssi = -1)
{
    char b[32];
    std::snprintf(b, sizeof(b), "%14.3f%c%c", v, lli < 0 ? ' ' : '0' + lli, ssi < 0 ? ' ' : '0' + ssi);
    return b;
}
std::string Blank() { return std::string(16, ' '); }

std::string Epoch3(int sec, int n, int flag = 0)
{
    char b[64];
    std::snprintf(b, sizeof(b), "> 2024 06 24 08 20 %2d.0000000  %d%3d\n", sec, flag, n);
    return b;
}

std::string Sat(const std::string& id, double c1 = 22000000.123, double l1 = 115000000.456, double d1 = -1234.5,
                double s1 = 45.25)
{
    return id + F(c1) + F(l1, 0, 7) + F(d1) + F(s1) + "\n";
}

struct Reports {
    std::vector<std::string> lines;
    rinex::Report Sink()
    {
        return [this](int, const std::string& t) { lines.push_back(t); };
    }
    bool Has(const std::string& frag) const
    {
        for (const auto& l : lines)
            if (l.find(frag) != std::string::npos) return true;
        return false;
    }
    int Count(const std::string& frag) const
    {
        int n = 0;
        for (const auto& l : lines) n += l.find(frag) != std::string::npos ? 1 : 0;
        return n;
    }
    std::string All() const
    {
        std::string s;
        for (const auto& l : lines) s += l + "\n";
        return s;
    }
};

// Reads every epoch of a text; returns the count (-1 when Open failed).
int ReadAll(const std::string& text, Reports& rep, std::vector<ObsEpoch>* out = nullptr)
{
    std::istringstream in(text);
    ObsReader r(rep.Sink());
    if (!r.OpenStream(&in, "t.obs")) return -1;
    ObsEpoch e;
    int n = 0;
    while (r.Next(e)) {
        ++n;
        if (out) out->push_back(e);
    }
    return n;
}

struct BadInputCase {
    const char* name;
    std::string text;
    int epochs;           // -1: Open refuses the file
    const char* report;   // fragment of a reported line
};

TEST(RinexObsReader, BadInputIsReportedAndTheRestIsRead)
{
    const std::string ok = Epoch3(1, 1) + Sat("G05");
    const std::vector<BadInputCase> cases = {
        {"not RINEX", "hello\n", -1, "not a RINEX file"},
        {"navigation file", H("     3.04           N: GNSS NAV DATA    M", "RINEX VERSION / TYPE"), -1,
         "not an observation file"},
        {"version 1", H("     1.00           OBSERVATION DATA    G", "RINEX VERSION / TYPE"), -1,
         "is not 2.x or 3.x"},
        {"header cut", Header3(H("G    4 C1C L1C D1C S1C", "SYS / # / OBS TYPES"), false), -1, "header cut"},
        {"no observation types", Header3(""), -1, "no observation types"},
        {"garbled epoch line", Header3() + "> 2024 06 24 xx 20  0.0000000  0  1\n" + Sat("G05") + ok, 1,
         "garbled epoch line"},
        {"epoch cut by the next one", Header3() + Epoch3(0, 3) + Sat("G05") + ok, 2, "epoch cut (1 of 3"},
        {"epoch cut at the end", Header3() + ok + Epoch3(2, 2) + Sat("G07"), 2, "epoch cut at the end"},
        {"unknown system in a satellite line", Header3() + Epoch3(0, 2) + Sat("X05") + Sat("G07"), 1,
         "unknown satellite 'X05'"},
        {"unknown system in the header",
         Header3(H("G    4 C1C L1C D1C S1C", "SYS / # / OBS TYPES") + H("X    1 C1C", "SYS / # / OBS TYPES")) + ok, 1,
         "unknown satellite system 'X'"},
        {"event flag", Header3() + Epoch3(0, 1, 4) + H("EVENT", "COMMENT") + ok, 1, "event flag 4 record skipped"},
        {"unreadable value", Header3() + Epoch3(0, 1) + "G05" + std::string("    abcdefg.123  ") + F(1.0) + "\n", 1,
         "unreadable observation value 'abcdefg"},
        {"line that is no epoch", Header3() + "garbage here\n" + ok, 1, "expected an epoch line"},
    };
    for (const auto& c : cases) {
        Reports rep;
        const int n = ReadAll(c.text, rep);
        EXPECT_EQ(c.epochs, n) << c.name << "\n" << rep.All();
        EXPECT_TRUE(rep.Has(c.report)) << c.name << ": expected a report with '" << c.report << "', got\n"
                                       << rep.All();
    }
}

TEST(RinexObsReader, MissingFileIsReported)
{
    Reports rep;
    ObsReader r(rep.Sink());
    EXPECT_FALSE(r.Open("/nonexistent/dir/x.obs"));
    EXPECT_TRUE(rep.Has("cannot read observation file /nonexistent/dir/x.obs")) << rep.All();
}

TEST(RinexObsReader, Rinex3ValuesIndicatorsAndGpsTime)
{
    Reports rep;
    std::vector<ObsEpoch> ep;
    const std::string text = Header3() + Epoch3(7, 2) + Sat("G05", 21234567.891, 111222333.444, -321.125, 44.5) +
                             "G12" + F(23456789.012, -1, 6) + F(123.0, 1, 5) + Blank() + F(38.0) + "\n";
    ASSERT_EQ(1, ReadAll(text, rep, &ep)) << rep.All();
    // 2024-06-24 is a Monday of GPS week 2320.
    EXPECT_EQ(2320, ep[0].iWeek);
    EXPECT_EQ((86400LL + 8 * 3600 + 20 * 60 + 7) * 1000, ep[0].llMsOfWeek);
    ASSERT_EQ(2u, ep[0].aSat.size());
    EXPECT_EQ(21234567.891, ep[0].aSat[0].aValue[0].dValue);
    EXPECT_EQ(111222333.444, ep[0].aSat[0].aValue[1].dValue);
    EXPECT_EQ(7, ep[0].aSat[0].aValue[1].iSsi);
    EXPECT_EQ(1, ep[0].aSat[1].aValue[1].iLli);
    EXPECT_FALSE(ep[0].aSat[1].aValue[2].bPresent);
}

// An observation field (F14.3, then the loss-of-lock and strength digits) is
// read as strtod reads its text: the usual plain decimals, the shapes that
// are not (another point, an exponent), signed zeros and the extremes of the
// field, and fields that are not a number, which are left out and reported.
// Each field is read where the line goes on after it and where the line ends
// with it.
TEST(RinexObsReader, ObservationFieldsReadAsStrtodReadsThem)
{
    struct Case {
        const char* field;  // 14 characters
        const char* after;  // the two indicator characters
        bool present;
        int lli, ssi;
    } cases[] = {
        {"  21234567.891", "07", true, 0, 7},
        {"9999999999.999", "  ", true, -1, -1},
        {"-999999999.999", " 9", true, -1, 9},
        {"         0.000", "1 ", true, 1, -1},
        {"        -0.000", "x5", true, -1, 5},
        {"        -0.125", "  ", true, -1, -1},
        {"          .125", "  ", true, -1, -1},
        {"         -.125", "  ", true, -1, -1},
        {"        +7.500", "  ", true, -1, -1},
        {"   -1234.5    ", "  ", true, -1, -1},
        {"      12.34567", "  ", true, -1, -1},
        {"   1.2345E+03 ", "  ", true, -1, -1},
        {"   0000001.001", "  ", true, -1, -1},
        {"  12 34567.891", "  ", false, -1, -1},
        {"   1234567.8x1", "  ", false, -1, -1},
        {"  - 123456.789", "  ", false, -1, -1},
        {"  123456.7-891", "  ", false, -1, -1},
        {"   12345678.9.", "  ", false, -1, -1},
        {"             -", "  ", false, -1, -1},
        {"              ", "1 ", false, 1, -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::strlen(c.field), 14u) << c.field;
        std::string trimmed = c.field;
        trimmed.erase(0, trimmed.find_first_not_of(' '));
        trimmed.erase(trimmed.find_last_not_of(' ') + 1);
        const double want = std::strtod(trimmed.c_str(), nullptr);
        for (int end : {0, 1, 2}) {
            // G01: the field, then S1C (the line goes on: 0), or the field
            // (1) or the field and its first indicator (2) as the line's last
            // characters.
            const bool last = end != 0;
            std::string sat = std::string("G01") + F(1.0) + c.field;
            if (!last) sat += std::string(c.after) + F(2.0) + F(3.0);
            if (end == 2) sat += c.after[0];
            Reports rep;
            std::vector<ObsEpoch> ep;
            ASSERT_EQ(1, ReadAll(Header3() + Epoch3(0, 1) + sat + "\n", rep, &ep)) << rep.All();
            ASSERT_EQ(1u, ep[0].aSat.size());
            const rinex::ObsValue& v = ep[0].aSat[0].aValue[1];
            EXPECT_EQ(v.bPresent, c.present) << "'" << c.field << "' last " << last;
            if (c.present) {
                EXPECT_EQ(v.dValue, want) << "'" << c.field << "' last " << last;
                EXPECT_EQ(std::signbit(v.dValue), std::signbit(want)) << "'" << c.field << "'";
            }
            const bool blank = trimmed.empty();
            EXPECT_EQ(rep.Has("unreadable observation value"), !c.present && !blank) << c.field << rep.All();
            EXPECT_EQ(v.iLli, end == 1 ? -1 : c.lli) << "'" << c.field << "' end " << end;
            EXPECT_EQ(v.iSsi, last ? -1 : c.ssi) << "'" << c.field << "' last " << last;
            if (!last) {
                EXPECT_EQ(ep[0].aSat[0].aValue[3].dValue, 3.0);
            }
        }
    }
}

// Epochs read one after another into the same epoch keep nothing of the
// one before: fewer satellites, blank fields and indicators where the epoch
// before had values, a satellite line that is skipped.
TEST(RinexObsReader, AnEpochKeepsNothingOfTheEpochBefore)
{
    const std::string text = Header3() + Epoch3(0, 3) + Sat("G01", 1.0, 2.0, 3.0, 4.0) +
                             "G02" + F(5.0, 1, 2) + F(6.0, 3, 4) + F(7.0, 5, 6) + F(8.0, 7, 8) + "\n" +
                             Sat("G03", 9.0, 10.0, 11.0, 12.0) + Epoch3(1, 3) + "G02" + Blank() + Blank() +
                             F(13.0) + "\n" + "X07" + F(1.0) + "\n" + "G04" + F(14.0) + "\n" + Epoch3(2, 1) +
                             "G05\n";
    std::istringstream in(text);
    Reports rep;
    ObsReader r(rep.Sink());
    ASSERT_TRUE(r.OpenStream(&in, "t.obs"));
    ObsEpoch e;
    ASSERT_TRUE(r.Next(e));
    ASSERT_EQ(3u, e.aSat.size());
    EXPECT_EQ(6.0, e.aSat[1].aValue[1].dValue);
    EXPECT_EQ(3, e.aSat[1].aValue[1].iLli);

    ASSERT_TRUE(r.Next(e));
    EXPECT_EQ(1000LL + (86400LL + 8 * 3600 + 20 * 60) * 1000, e.llMsOfWeek);
    ASSERT_EQ(2u, e.aSat.size()) << rep.All();
    EXPECT_EQ(2, e.aSat[0].iPrn);
    EXPECT_EQ(4, e.aSat[1].iPrn);
    const struct {
        uint32_t sat, type;
        bool present;
        double value;
    } want[] = {{0, 0, false, 0.0}, {0, 1, false, 0.0}, {0, 2, true, 13.0}, {0, 3, false, 0.0},
                {1, 0, true, 14.0}, {1, 1, false, 0.0}, {1, 2, false, 0.0}, {1, 3, false, 0.0}};
    for (const auto& w : want) {
        const rinex::ObsValue& v = e.aSat[w.sat].aValue[w.type];
        EXPECT_EQ(v.bPresent, w.present) << w.sat << " " << w.type;
        EXPECT_EQ(v.dValue, w.value) << w.sat << " " << w.type;
        EXPECT_EQ(v.iLli, -1) << w.sat << " " << w.type;
        EXPECT_EQ(v.iSsi, -1) << w.sat << " " << w.type;
    }
    EXPECT_TRUE(rep.Has("unknown satellite 'X07'")) << rep.All();

    ASSERT_TRUE(r.Next(e));
    ASSERT_EQ(1u, e.aSat.size());
    EXPECT_EQ(5, e.aSat[0].iPrn);
    for (const rinex::ObsValue& v : e.aSat[0].aValue) EXPECT_FALSE(v.bPresent);
    EXPECT_FALSE(r.Next(e));
}

TEST(RinexObsReader, Rinex2EpochsWithContinuedSatelliteLists)
{
    std::string s = H("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE");
    s += H("     4    C1    L1    P2    L2", "# / TYPES OF OBSERV");
    s += H("", "END OF HEADER");
    // 13 satellites: the list goes on in a second line.
    s += " 05  4  2  0  0  0.0000000  0 13G01G02G03G04G05G06G07G08G09G10G11G12\n";
    s += std::string(32, ' ') + "G13\n";
    for (int i = 1; i <= 13; ++i) s += F(20000000.0 + i) + F(1000.5 + i, 1) + F(20000002.0 + i) + F(800.25 + i) + "\n";
    Reports rep;
    std::vector<ObsEpoch> ep;
    ASSERT_EQ(1, ReadAll(s, rep, &ep)) << rep.All();
    ASSERT_EQ(13u, ep[0].aSat.size());
    EXPECT_EQ(13, ep[0].aSat[12].iPrn);
    EXPECT_EQ(20000013.0, ep[0].aSat[12].aValue[0].dValue);
    EXPECT_EQ(1, ep[0].aSat[0].aValue[1].iLli);
    // 2005-04-02 is a Saturday of GPS week 1316.
    EXPECT_EQ(1316, ep[0].iWeek);
    EXPECT_EQ(6 * 86400000LL, ep[0].llMsOfWeek);
}

// RINEX 2 event records (flags 2 to 5) may leave the epoch time blank, as
// recorders write a header change: skipped as events, not as garbled lines.
TEST(RinexObsReader, Rinex2EventRecordWithoutATimeIsSkippedAsAnEvent)
{
    std::string s = H("     2.11           OBSERVATION DATA    G (GPS)", "RINEX VERSION / TYPE");
    s += H("     2    C1    L1", "# / TYPES OF OBSERV");
    s += H("", "END OF HEADER");
    s += " 05  4  2  0  0  0.0000000  0  1G01\n" + F(20000001.0) + F(1001.5) + "\n";
    s += std::string(28, ' ') + "4  1\n";
    s += H("RINEX FILE SPLICE", "COMMENT");
    s += " 05  4  2  0  0 30.0000000  0  1G01\n" + F(20000002.0) + F(1002.5) + "\n";
    Reports rep;
    std::vector<ObsEpoch> ep;
    ASSERT_EQ(2, ReadAll(s, rep, &ep)) << rep.All();
    EXPECT_EQ(20000002.0, ep[1].aSat[0].aValue[0].dValue);
    EXPECT_TRUE(rep.Has("event flag 4 record skipped")) << rep.All();
    EXPECT_FALSE(rep.Has("garbled")) << rep.All();
}

TEST(RinexObsReader, Rinex2TypesMapToRinex3Codes)
{
    EXPECT_EQ("C1C", rinex::Rinex2Code('G', "C1"));
    EXPECT_EQ("C2W", rinex::Rinex2Code('G', "P2"));
    EXPECT_EQ("L2W", rinex::Rinex2Code('G', "L2"));
    EXPECT_EQ("C2L", rinex::Rinex2Code('G', "C2"));
    EXPECT_EQ("C2C", rinex::Rinex2Code('R', "C2"));
    EXPECT_EQ("C2P", rinex::Rinex2Code('R', "P2"));
    EXPECT_EQ("", rinex::Rinex2Code('G', "X9"));
}

// The header's codes as every reader takes them: RINEX 3.02 named BDS B1I
// band 1 (C1I ..., attributes I, Q, X), 3.03 on band 2, leaving band 1 to
// B1C; the version of the header decides. The codes as the file spells
// them stay beside. A code the table does not know is named once per file
// (not per column kind, not per epoch); channel numbers (X1) are no code.
TEST(RinexObsReader, CodesReadInTheCurrentSpellingByTheHeadersVersion)
{
    struct Case {
        const char* version;
        const char* types;   // of BDS
        std::vector<std::string> want;
        const char* named;   // a code named as unknown, "" none
    } const cases[] = {
        {"3.02", "C    8 C1I L1I D1I S1I C1Q C1X C7I C6I", {"C2I", "L2I", "D2I", "S2I", "C2Q", "C2X", "C7I", "C6I"}, ""},
        {"3.02", "C    3 C2I L2I X1 ", {"C2I", "L2I", "X1 "}, ""},
        {"3.03", "C    3 C2I L2I C1X", {"C2I", "L2I", "C1X"}, ""},
        {"3.04", "C    4 C1D C1P C1X C5X", {"C1D", "C1P", "C1X", "C5X"}, ""},
        {"3.04", "C    4 C1I L1I C9Z L9Z", {"C1I", "L1I", "C9Z", "L9Z"}, "C C1I"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.types);
        std::string text = Header3(H("G    2 C1C L1C", "SYS / # / OBS TYPES") + H(c.types, "SYS / # / OBS TYPES"));
        text.replace(5, 4, c.version);
        Reports rep;
        for (int pass = 0; pass < 2; ++pass) {
            std::istringstream in(text);
            ObsReader r(rep.Sink());
            ASSERT_TRUE(r.OpenStream(&in, "t.obs")) << rep.All();
            EXPECT_EQ(c.want, r.Header().mTypes.at('C'));
            EXPECT_EQ(std::vector<std::string>({"C1C", "L1C"}), r.Header().mTypes.at('G'));
            const std::vector<std::string>& file = r.Header().mFileTypes.at('C');
            ASSERT_EQ(c.want.size(), file.size());
            for (size_t k = 0; k < file.size(); ++k) EXPECT_EQ(std::string(c.types).substr(7 + 4 * k, 3), file[k]);
        }
        int named = 0;
        for (const std::string& l : rep.lines) named += l.find("is not a RINEX 3 code") != std::string::npos;
        if (*c.named == '\0') {
            EXPECT_EQ(0, named) << rep.All();
            continue;
        }
        // Each pass is a file of its own: C1I and C9Z named in each, L1I and
        // L9Z not again.
        EXPECT_EQ(4, named) << rep.All();
        EXPECT_TRUE(rep.Has("observation code " + std::string(c.named))) << rep.All();
    }
}

// A RINEX 3.02 file's C1I is BDS B1I to the replay: signal type 0 (4 on a
// geostationary satellite) on the B1I carrier, as C2I is in a later file.
TEST(ObsConversion, Rinex302BdsB1IIsReplayedAsB1I)
{
    for (const char* version : {"3.02", "3.04"}) {
        SCOPED_TRACE(version);
        const bool v302 = std::string(version) == "3.02";
        std::string text = Header3(H(v302 ? "C    3 C1I L1I C7I" : "C    3 C2I L2I C7I", "SYS / # / OBS TYPES"));
        text.replace(5, 4, version);
        text += Epoch3(0, 2) + "C03" + F(3.7e7) + F(1.9e8) + F(3.7e7) + "\n" + "C20" + F(2.2e7) + F(1.1e8) +
                F(2.2e7) + "\n";
        std::istringstream in(text);
        Reports rep;
        ObsReader r(rep.Sink());
        ASSERT_TRUE(r.OpenStream(&in, "t.obs")) << rep.All();
        ObsEpoch e;
        ASSERT_TRUE(r.Next(e)) << rep.All();
        zolbb::ObsConverter conv(rep.Sink());
        zolbb::ConvertedEpoch out;
        conv.Convert(e, r.Header(), out);
        ASSERT_EQ(4u, out.aObs.size()) << rep.All();
        const unsigned want[4][2] = {{163, 4}, {163, 5}, {180, 0}, {180, 17}};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(want[i][0], out.aObs[i].usSatIndex) << i;
            EXPECT_EQ(want[i][1], (out.aObs[i].uiTrackStatus >> 21) & 31u) << i;
        }
        EXPECT_DOUBLE_EQ(kSpeedOfLight_mps / kBdsB1I_Hz, out.adWavelength_m[0]);
        EXPECT_DOUBLE_EQ(1.9e8, out.aObs[0].dAdr);
        EXPECT_FALSE(rep.Has("has no baseband signal")) << rep.All();
    }
}

TEST(RinexNavReader, GalileoIonosphereOfTheHeader)
{
    const struct {
        const char* line;
        bool valid;
        double ai0, ai1, ai2;
    } cases[] = {
        {"GAL    1.6175E+02  6.6016E-01  1.9379E-02  0.0000E+00", true, 161.75, 0.66016, 0.019379},
        {"GAL    1.6175E+02  x.6016E-01  1.9379E-02  0.0000E+00", false, 0, 0, 0},
        {"GPSA   1.8626E-08  2.2352E-08 -1.1921E-07 -5.9605E-08", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Reports rep;
        rinex::NavData nav;
        std::istringstream in(H("     3.04           N: GNSS NAV DATA    M: MIXED", "RINEX VERSION / TYPE") +
                              H(c.line, "IONOSPHERIC CORR") + H("", "END OF HEADER"));
        rinex::ReadNavStream(in, "gal.nav", nav, rep.Sink());
        EXPECT_EQ(c.valid, nav.stGal.bValid) << c.line;
        if (!c.valid) continue;
        EXPECT_EQ(c.ai0, nav.stGal.adAi[0]);
        EXPECT_EQ(c.ai1, nav.stGal.adAi[1]);
        EXPECT_EQ(c.ai2, nav.stGal.adAi[2]);
    }
}

TEST(RinexNavReader, BadFilesAreReportedAndReadableRecordsKept)
{
    Reports rep;
    rinex::NavData nav;
    EXPECT_FALSE(rinex::ReadNavFile("/nonexistent/x.nav", nav, rep.Sink()));
    EXPECT_TRUE(rep.Has("cannot read navigation file")) << rep.All();

    std::string hdr = H("     3.04           N: GNSS NAV DATA    M: MIXED", "RINEX VERSION / TYPE");
    hdr += H("GPSA   1.8626E-08  2.2352E-08 -1.1921E-07 -5.9605E-08", "IONOSPHERIC CORR");
    hdr += H("GPSB   1.2902E+05  1.6384E+05 -1.9661E+05 -2.6214E+05", "IONOSPHERIC CORR");
    hdr += H("", "END OF HEADER");
    // The second number of each orbit line lands, among others, on a GPS
    // record's health, the fourth on a GLONASS record's health and channel:
    // a negative health fits no field.
    auto rec = [](const std::string& id, int lines, const char* second = " 9.821875000000E+01",
                  const char* fourth = " 1.714815412488E+00", const char* when = " 2024 06 24 10 00 00") {
        std::string r = id + when + "-1.774230040610E-04-1.364242052659E-12 0.000000000000E+00\n";
        // toe (third orbit line) and week (fifth) those of the epoch line.
        for (int i = 1; i < lines; ++i)
            r += std::string(i == 3 ? "     1.224000000000E+05" : "     7.200000000000E+01") + second +
                 (i == 5 ? " 2.320000000000E+03" : " 4.293035965037E-09") + fourth + "\n";
        return r;
    };
    std::istringstream in(hdr + rec("G05", 8) + rec("G06", 3) + rec("X01", 8) + rec("G08", 8, "-9.821875000000E+01") +
                          rec("R09", 4, " 9.821875000000E+01", "-5.000000000000E+09") +
                          // Record times outside the calendar: month 0, hour 24, a negative second.
                          rec("G10", 8, " 9.821875000000E+01", " 1.714815412488E+00", " 2024 00 24 10 00 00") +
                          rec("G11", 8, " 9.821875000000E+01", " 1.714815412488E+00", " 2024 06 24 24 00 00") +
                          rec("G12", 8, " 9.821875000000E+01", " 1.714815412488E+00", " 2024 06 24 10 00-9") +
                          rec("G07", 8));
    Reports rep2;
    rinex::NavData nav2;
    ASSERT_TRUE(rinex::ReadNavStream(in, "t.nav", nav2, rep2.Sink()));
    ASSERT_EQ(2u, nav2.aRecord.size()) << rep2.All();
    EXPECT_EQ(5, nav2.aRecord[0].iPrn);
    EXPECT_EQ(7, nav2.aRecord[1].iPrn);
    EXPECT_TRUE(rep2.Has("record cut")) << rep2.All();
    EXPECT_TRUE(rep2.Has("out of range, skipped")) << rep2.All();
    EXPECT_TRUE(rep2.Has("garbled record line skipped")) << rep2.All();
    // What is kept converts without leaving its fields' ranges.
    StGpsEphem_t eph{};
    ASSERT_TRUE(rinex::ToGpsEphem(nav2.aRecord[0], eph));
    EXPECT_EQ(98u, eph.uHealth);
    EXPECT_TRUE(rep2.Has("system 'X' are not replayed")) << rep2.All();
    EXPECT_TRUE(nav2.stGps.bIono);
    EXPECT_DOUBLE_EQ(1.2902E+05, nav2.stGps.adBeta[0]);

    std::istringstream cut(H("     3.04           N: GNSS NAV DATA    M: MIXED", "RINEX VERSION / TYPE"));
    Reports rep3;
    rinex::NavData nav3;
    EXPECT_FALSE(rinex::ReadNavStream(cut, "c.nav", nav3, rep3.Sink()));
    EXPECT_TRUE(rep3.Has("header cut")) << rep3.All();
}

namespace {

// A record of eight lines (GLONASS four) whose epoch line, toe and week are
// as given; the other numbers those of a GPS record of 24 June 2024.
std::string NavRecordText(const std::string& id, const std::string& when, const char* toe, const char* week)
{
    const bool glo = id[0] == 'R';
    std::string r = id + " " + when + "-1.774230040610E-04-1.364242052659E-12 0.000000000000E+00\n";
    for (int i = 1; i < (glo ? 4 : 8); ++i)
        r += std::string("    ") + (i == 3 ? toe : " 7.200000000000E+01") + " 9.821875000000E+01" +
             (i == 5 ? week : " 4.293035965037E-09") + " 1.714815412488E+00\n";
    return r;
}

}  // namespace

// A record whose clock reference (its epoch line) lies further from its
// ephemeris reference (toe and week) than a record of its system serves is
// left out, for every system whose record has both (GPS, QZSS, Galileo,
// BDS; a GLONASS epoch line is both): said once, counted at the end of the
// file. The second of 24 June 2024 10:00 is 122400 s of GPS week 2320 (BDS
// week 964).
TEST(RinexNavReader, ARecordWhoseClockReferenceLiesFarFromItsEphemerisReferenceIsLeftOut)
{
    const char* toe = " 1.224000000000E+05";
    const char* gpsWeek = " 2.320000000000E+03";
    const char* bdsWeek = " 9.640000000000E+02";
    const struct Row {
        const char* what;
        const char* id;
        const char* when;
        const char* week;
        bool kept;
    } rows[] = {
        {"GPS, toc at toe", "G05", "2024 06 24 10 00 00", gpsWeek, true},
        {"GPS, toc 3 h after toe: the span's end", "G05", "2024 06 24 13 00 00", gpsWeek, true},
        {"GPS, toc 3 h 1 min after toe", "G05", "2024 06 24 13 01 00", gpsWeek, false},
        {"GPS, the epoch line a year off", "G05", "2023 06 24 10 00 00", gpsWeek, false},
        {"GPS, the epoch line a week off", "G05", "2024 06 17 10 00 00", gpsWeek, false},
        {"QZSS, the epoch line a year off", "J02", "2023 06 24 10 00 00", gpsWeek, false},
        {"Galileo, toc 6 h after toe: the span's end", "E05", "2024 06 24 16 00 00", gpsWeek, true},
        {"Galileo, the epoch line a year off", "E05", "2023 06 24 10 00 00", gpsWeek, false},
        {"BDS, toc at toe", "C05", "2024 06 24 10 00 00", bdsWeek, true},
        {"BDS, the epoch line a year off", "C05", "2023 06 24 10 00 00", bdsWeek, false},
        {"GLONASS, the epoch line a year off: both its references", "R05", "2023 06 24 10 00 00", gpsWeek, true},
    };
    const std::string hdr = H("     3.04           N: GNSS NAV DATA    M: MIXED", "RINEX VERSION / TYPE") +
                            H("", "END OF HEADER");
    for (const Row& r : rows) {
        Reports rep;
        rinex::NavData nav;
        std::istringstream in(hdr + NavRecordText(r.id, r.when, toe, r.week));
        ASSERT_TRUE(rinex::ReadNavStream(in, "one.nav", nav, rep.Sink())) << r.what;
        EXPECT_EQ(r.kept ? 1u : 0u, nav.aRecord.size()) << r.what << ": " << rep.All();
        ASSERT_EQ(1u, nav.aFile.size()) << r.what;
        EXPECT_EQ(r.kept ? 0 : 1, nav.aFile[0].lClockRefFar) << r.what;
        EXPECT_EQ(!r.kept, rep.Has("clock reference")) << r.what << ": " << rep.All();
    }
    // Several in one file: the first said with its line, then one count.
    Reports rep;
    rinex::NavData nav;
    std::istringstream in(hdr + NavRecordText("G05", "2023 06 24 10 00 00", toe, gpsWeek) +
                          NavRecordText("G06", "2024 06 24 10 00 00", toe, gpsWeek) +
                          NavRecordText("E07", "2023 06 24 10 00 00", toe, gpsWeek) +
                          NavRecordText("C08", "2023 06 24 10 00 00", toe, bdsWeek));
    ASSERT_TRUE(rinex::ReadNavStream(in, "three.nav", nav, rep.Sink()));
    ASSERT_EQ(1u, nav.aRecord.size()) << rep.All();
    EXPECT_EQ(6, nav.aRecord[0].iPrn);
    EXPECT_EQ(1, rep.Count("clock reference 2023-06-24 10:00:00")) << rep.All();
    EXPECT_TRUE(rep.Has("line 3: G05 clock reference 2023-06-24 10:00:00 lies 366.0 days")) << rep.All();
    EXPECT_TRUE(rep.Has("three.nav: 3 record(s) left out")) << rep.All();
    EXPECT_EQ(3, nav.aFile[0].lClockRefFar);
}

// Each file's header set is its own: a later file takes the place of an
// earlier one's ionosphere, UTC or leap seconds only where it has them, and
// the header set of a file judged of another date is left out.
TEST(RinexNavReader, EachFilesHeaderSetIsItsOwn)
{
    const std::string v3 = H("     3.04           N: GNSS NAV DATA    M: MIXED", "RINEX VERSION / TYPE");
    const std::string ionoA = H("GPSA   1.8626E-08  2.2352E-08 -1.1921E-07 -5.9605E-08", "IONOSPHERIC CORR") +
                              H("GPSB   1.2902E+05  1.6384E+05 -1.9661E+05 -2.6214E+05", "IONOSPHERIC CORR");
    const std::string utcA = H("GPUT -9.3132257462E-10-7.993605777E-15 319488 2320", "TIME SYSTEM CORR") +
                             H("    18", "LEAP SECONDS");
    const std::string v2 = H("     2.10           N: GPS NAV DATA", "RINEX VERSION / TYPE");
    const std::string old = H("    1.1180D-08  1.4900D-08 -5.9600D-08 -5.9600D-08", "ION ALPHA") +
                            H("    8.8060D+04  1.6380D+04 -1.9660D+05 -1.3110D+05", "ION BETA") +
                            H("   -2.793967723850D-09-5.329070518200D-15    61440     1061", "DELTA-UTC: A0,A1,T,W") +
                            H("    13", "LEAP SECONDS");
    const std::string end = H("", "END OF HEADER");
    const std::string rec = NavRecordText("G05", "2024 06 24 10 00 00", " 1.224000000000E+05", " 2.320000000000E+03");
    auto read = [](rinex::NavData& nav, const std::string& name, const std::string& text) {
        std::istringstream in(text);
        Reports rep;
        ASSERT_TRUE(rinex::ReadNavStream(in, name, nav, rep.Sink())) << rep.All();
    };
    {
        SCOPED_TRACE("a file without ionosphere lines after one with them");
        rinex::NavData nav;
        read(nav, "a.nav", v3 + ionoA + utcA + end + rec);
        read(nav, "b.nav", v3 + end + rec);
        EXPECT_TRUE(nav.stGps.bIono);
        EXPECT_DOUBLE_EQ(1.8626E-08, nav.stGps.adAlpha[0]);
        EXPECT_TRUE(nav.stGps.bUtc);
        EXPECT_EQ(18, nav.iLeapSeconds);
        ASSERT_EQ(2u, nav.aFile.size());
        EXPECT_EQ(0u, nav.aFile[1].uRecordBegin - nav.aFile[0].uRecordEnd);
    }
    {
        SCOPED_TRACE("an alpha line without its beta line is no set");
        rinex::NavData nav;
        read(nav, "a.nav", v3 + ionoA + end + rec);
        read(nav, "b.nav", v3 + H("GPSA   9.0000E-08  2.2352E-08 -1.1921E-07 -5.9605E-08", "IONOSPHERIC CORR") + end);
        EXPECT_DOUBLE_EQ(1.8626E-08, nav.stGps.adAlpha[0]);
        EXPECT_FALSE(nav.aFile[1].stGps.bIono);
    }
    for (const bool oldFirst : {false, true}) {
        SCOPED_TRACE(oldFirst ? "the 2005 file first, left out" : "the 2005 file after, left out");
        rinex::NavData nav;
        const std::string oldFile = v2 + old + end;
        if (oldFirst) read(nav, "old.nav", oldFile);
        read(nav, "right.nav", v3 + ionoA + utcA + end + rec);
        if (!oldFirst) read(nav, "old.nav", oldFile);
        EXPECT_EQ(oldFirst ? 2320 : 1061, nav.stGps.iRefWeek) << "both files' sets read";
        std::vector<bool> keep(2, true);
        keep[oldFirst ? 0 : 1] = false;
        rinex::KeepNavHeaders(nav, keep);
        ASSERT_EQ(2u, nav.aFile.size());
        ASSERT_EQ(1u, nav.aRecord.size());
        EXPECT_DOUBLE_EQ(1.8626E-08, nav.stGps.adAlpha[0]);
        EXPECT_DOUBLE_EQ(1.2902E+05, nav.stGps.adBeta[0]);
        EXPECT_EQ(2320, nav.stGps.iRefWeek);
        EXPECT_DOUBLE_EQ(-9.3132257462E-10, nav.stGps.dA0);
        EXPECT_EQ(18, nav.iLeapSeconds);
    }
}

// RINEX 4 keeps each record in a block opened by a "> KIND SAT MESSAGE" line:
// the legacy-message ephemerides are taken, every other block is passed over
// whole, however many lines it has.
TEST(RinexNavReader, Rinex4LegacyEphemeridesAreTakenOtherBlocksSkipped)
{
    const std::string g13 =
        "G13 2025 02 15 18 00 00 6.965249776840E-04 1.023181539495E-12 0.000000000000E+00\n"
        "     1.010000000000E+02-7.703125000000E+01 4.406969282245E-09 1.114932992109E+00\n"
        "    -4.081055521965E-06 8.894380182028E-03 6.379559636116E-06 5.153683347702E+03\n"
        "     5.832000000000E+05-1.080334186554E-07-3.777436014172E-01 8.009374141693E-08\n"
        "     9.733973561470E-01 2.636250000000E+02 9.615782508053E-01-8.241414716575E-09\n"
        "    -3.882304570711E-10 1.000000000000E+00 2.353000000000E+03 0.000000000000E+00\n"
        "     2.000000000000E+00 0.000000000000E+00-1.117587089539E-08 1.010000000000E+02\n"
        "     5.760060000000E+05 0.000000000000E+00\n";
    std::string g05 = g13;
    g05.replace(1, 2, "05");
    // A modernised-message record: nine lines, the first like a legacy one.
    std::string g30cnav = g13;
    g30cnav.replace(1, 2, "30");
    g30cnav += "     1.000000000000E+00 2.000000000000E+00\n";
    const std::string text =
        H("     4.02           NAVIGATION DATA     M", "RINEX VERSION / TYPE") + H("    18", "LEAP SECONDS") +
        H("", "END OF HEADER") + "> EPH G13 LNAV\n" + g13 + "> EPH G30 CNAV\n" + g30cnav +
        "> ION G13 LNAV\n    2025 02 15 18 00 00 1.0E-08 2.0E-08 3.0E-08\n     4.0E+04 5.0E+04 6.0E+04\n" +
        "> EPH S22 SBAS\nS22 2025 02 15 15 59 44 0.000000000000E+00 0.000000000000E+00 5.760000000000E+05\n"
        "    -3.389392800000E+04 0.000000000000E+00 0.000000000000E+00 1.000000000000E+00\n" +
        "> EPH G05 LNAV\n" + g05;
    Reports rep;
    rinex::NavData nav;
    std::istringstream in(text);
    ASSERT_TRUE(rinex::ReadNavStream(in, "v4.nav", nav, rep.Sink())) << rep.All();
    ASSERT_EQ(2u, nav.aRecord.size()) << rep.All();
    EXPECT_EQ(13, nav.aRecord[0].iPrn);
    EXPECT_EQ(5, nav.aRecord[1].iPrn);
    EXPECT_EQ(18, nav.iLeapSeconds);
    StGpsEphem_t eph{};
    ASSERT_TRUE(rinex::ToGpsEphem(nav.aRecord[1], eph));
    EXPECT_EQ(101u, eph.uIode1);
    EXPECT_DOUBLE_EQ(583200.0, rinex::RecordGpsTime(nav.aRecord[1], 18) - 2353 * 604800.0);
    EXPECT_TRUE(rep.Has("EPH CNAV blocks are not replayed")) << rep.All();
    EXPECT_TRUE(rep.Has("ION LNAV blocks are not replayed")) << rep.All();
    EXPECT_TRUE(rep.Has("EPH SBAS blocks are not replayed")) << rep.All();
    EXPECT_FALSE(rep.Has("garbled")) << rep.All();
    EXPECT_FALSE(nav.stGps.bIono);

    // A version beyond 4 is refused.
    std::istringstream v5(H("     5.00           NAVIGATION DATA     M", "RINEX VERSION / TYPE") + H("", "END OF HEADER"));
    Reports rep5;
    rinex::NavData nav5;
    EXPECT_FALSE(rinex::ReadNavStream(v5, "v5.nav", nav5, rep5.Sink()));
    EXPECT_TRUE(rep5.Has("is not 2.x, 3.x or 4.x")) << rep5.All();
}

// RINEX 4 B-CNAV1/B-CNAV2 blocks are kept apart from the legacy records and
// become the receiver's BDS-3 records; B-CNAV3 is skipped, a cut record is
// reported. Known answers: the C32 B-CNAV1 record of the SBAS hour's file.
TEST(RinexNavReader, Rinex4Bds3CivilMessagesBecomeBds3Records)
{
    const std::string c32 =
        "C32 2025 02 15 16 00 00-9.241934749298E-04-1.636024649088E-11 0.000000000000E+00\n"
        "    -1.952648162842E-03 4.921875000000E-01 3.849624638032E-09 2.658758362861E+00\n"
        "     1.210719347000E-08 6.594749866053E-04 2.361834049225E-06 5.282626476686E+03\n"
        "     5.760000000000E+05 1.676380634308E-08-1.056702695132E+00-3.352761268616E-08\n"
        "     9.805279224209E-01 3.230000000000E+02-9.220445179409E-01-7.084937973248E-09\n"
        "     1.050043738536E-10 1.499783454144E-14 3.000000000000E+00 5.760000000000E+05\n"
        "     0.000000000000E+00-5.000000000000E+00 0.000000000000E+00-1.000000000000E+00\n"
        "    -5.820766091347E-10                   -2.793967723846E-09-3.667082637548E-09\n"
        "     1.000000000000E+00 0.000000000000E+00 0.000000000000E+00 2.000000000000E+01\n";
    std::string c20cut = c32.substr(0, c32.find('\n', c32.find('\n', c32.find('\n') + 1) + 1) + 1);
    c20cut.replace(1, 2, "20");
    const std::string text = H("     4.02           NAVIGATION DATA     M", "RINEX VERSION / TYPE") +
                             H("", "END OF HEADER") + "> EPH C32 CNV1\n" + c32 + "> EPH C32 CNV3\n" + c32 +
                             "> EPH C20 CNV2\n" + c20cut + "> EPH C32 CNV2\n" + c32;
    Reports rep;
    rinex::NavData nav;
    std::istringstream in(text);
    ASSERT_TRUE(rinex::ReadNavStream(in, "bds3.nav", nav, rep.Sink())) << rep.All();
    EXPECT_TRUE(nav.aRecord.empty());
    ASSERT_EQ(2u, nav.aBds3.size()) << rep.All();
    EXPECT_EQ(1, nav.aBds3[0].iBds3Signal);
    EXPECT_EQ(2, nav.aBds3[1].iBds3Signal);
    EXPECT_TRUE(rep.Has("EPH CNV3 blocks are not replayed")) << rep.All();
    EXPECT_TRUE(rep.Has("BDS-3 civil-message record cut")) << rep.All();

    StBds3Ephem_t e;
    ASSERT_TRUE(rinex::ToBds3Ephem(nav.aBds3[0], e));
    EXPECT_EQ(192, +e.ucSatIndex);
    EXPECT_EQ(0, +e.ucHealth);
    EXPECT_EQ(3, +e.ucSatType);
    EXPECT_EQ(20, +e.usIodc);
    EXPECT_EQ(20, +e.usIode);
    uint16_t week;
    std::memcpy(&week, reinterpret_cast<const uint8_t*>(&e) + 8, 2);
    EXPECT_EQ(997, week);   // GPS week 2353
    EXPECT_EQ(576000.0, +e.dToe);
    EXPECT_EQ(576000.0, +e.dToc);   // Saturday 16:00 BDS time
    EXPECT_NEAR(5.282626476686E+03 * 5.282626476686E+03 - 27906100.0, e.dDeltaA, 1e-6);
    EXPECT_EQ(-1.952648162842E-03, +e.dAdot);
    EXPECT_EQ(3.849624638032E-09, +e.dDeltaN0);
    EXPECT_EQ(1.499783454144E-14, +e.dDeltaN0Dot);
    EXPECT_EQ(2.658758362861E+00, +e.dM0);
    EXPECT_EQ(6.594749866053E-04, +e.dEcc);
    EXPECT_EQ(-9.220445179409E-01, +e.dOmega);
    EXPECT_EQ(1.210719347000E-08, +e.dCuc);
    EXPECT_EQ(2.361834049225E-06, +e.dCus);
    EXPECT_EQ(3.230000000000E+02, +e.dCrc);
    EXPECT_EQ(4.921875000000E-01, +e.dCrs);
    EXPECT_EQ(1.676380634308E-08, +e.dCic);
    EXPECT_EQ(-3.352761268616E-08, +e.dCis);
    EXPECT_EQ(9.805279224209E-01, +e.dI0);
    EXPECT_EQ(1.050043738536E-10, +e.dIdot);
    EXPECT_EQ(-1.056702695132E+00, +e.dOmega0);
    EXPECT_EQ(-7.084937973248E-09, +e.dOmegaDot);
    EXPECT_EQ(-2.793967723846E-09, +e.dTgd1);
    EXPECT_EQ(-3.667082637548E-09, +e.dTgd2);
    EXPECT_EQ(-9.241934749298E-04, +e.dA0);
    EXPECT_EQ(-1.636024649088E-11, +e.dA1);
    EXPECT_EQ(0u, +e.uSource);
    ASSERT_TRUE(rinex::ToBds3Ephem(nav.aBds3[1], e));
    EXPECT_EQ(1u, +e.uSource);
    // toe 576000 s BDS time of GPS week 2353 is 14 s later in GPS time.
    EXPECT_DOUBLE_EQ(2353 * 604800.0 + 576014.0, rinex::Bds3RecordGpsTime(nav.aBds3[0]));
}

// The navigation file of the recorded SBAS hour (RINEX 4.02): every legacy
// ephemeris of it, nothing of the other messages.
TEST(RinexNavReader, Rinex4FileOfTheSbasHour)
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    const std::string path =
        std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/sbas_navbits/cssrlib_046r_rnx.nav";
    Reports rep;
    rinex::NavData nav;
    ASSERT_TRUE(rinex::ReadNavFile(path, nav, rep.Sink())) << "navigation file of the SBAS hour missing: " << path;
    std::map<char, int> bySys;
    for (const rinex::NavRecord& r : nav.aRecord) ++bySys[r.cSys];
    // 35 GPS and 6 QZSS LNAV, 36 FDMA, 94 INAV + 92 FNAV records in the file;
    // QZSS J07 has no place in the receiver's numbering.
    EXPECT_EQ(35, bySys['G']) << rep.All();
    EXPECT_EQ(4, bySys['J']) << rep.All();
    EXPECT_TRUE(rep.Has("satellite J7 has no place")) << rep.All();
    EXPECT_EQ(36, bySys['R']) << rep.All();
    EXPECT_EQ(186, bySys['E']) << rep.All();
    EXPECT_EQ(0, bySys['C']) << rep.All();
    // 20 B-CNAV1 and 21 B-CNAV2 records, kept apart.
    std::map<int, int> bySignal;
    for (const rinex::NavRecord& r : nav.aBds3) ++bySignal[r.iBds3Signal];
    EXPECT_EQ(20, bySignal[1]) << rep.All();
    EXPECT_EQ(21, bySignal[2]) << rep.All();
    EXPECT_FALSE(rep.Has("garbled")) << rep.All();
    EXPECT_FALSE(rep.Has("record cut")) << rep.All();
}

// ---- conversion ------------------------------------------------------------

ObsEpoch OneSat(const rinex::ObsHeader& h, char sys, int prn, int sec, const std::vector<rinex::ObsValue>& v)
{
    (void)h;
    ObsEpoch e;
    e.iWeek = 2320;
    e.dSow = 86400.0 + sec;
    e.llMsOfWeek = static_cast<int64_t>(e.dSow * 1000);
    rinex::SatObs s;
    s.cSys = sys;
    s.iPrn = prn;
    s.aValue = v;
    e.aSat.push_back(s);
    return e;
}

rinex::ObsValue V(double d, int lli = -1)
{
    rinex::ObsValue v;
    v.dValue = d;
    v.bPresent = true;
    v.iLli = lli;
    return v;
}

// Signal strength: the file's SNR, else its signal-strength digit (x 6), else
// a nominal 45 dB-Hz (a baseband always reports one; 0 would make the engines
// drop every signal of a file that carries none, as old RINEX 2 files do).
TEST(ObsConversion, SignalStrengthFromTheFileOrNominal)
{
    rinex::ObsHeader h;
    h.mTypes['G'] = {"C1C", "L1C", "C2W", "L2W", "S2W"};
    Reports rep;
    zolbb::ObsConverter conv(rep.Sink());
    zolbb::ConvertedEpoch out;
    rinex::ObsValue l2 = V(7.8e7);
    l2.iSsi = 4;
    std::vector<rinex::ObsValue> v = {V(2.0e7), V(1.0e8), V(2.0e7 + 5), l2, V(38.0)};
    conv.Convert(OneSat(h, 'G', 5, 0, v), h, out);
    ASSERT_EQ(2u, out.aObs.size());
    EXPECT_EQ(45.0f, out.aObs[0].fCn0);  // nothing in the file
    EXPECT_EQ(38.0f, out.aObs[1].fCn0);  // the file's SNR before its digit
    h.mTypes['G'] = {"C1C", "L1C", "C2W", "L2W"};
    conv.Convert(OneSat(h, 'G', 5, 1, {V(2.0e7), V(1.0e8), V(2.0e7 + 5), l2}), h, out);
    ASSERT_EQ(2u, out.aObs.size());
    EXPECT_EQ(24.0f, out.aObs[1].fCn0);  // signal-strength digit 4
}

TEST(ObsConversion, DopplerIsARangeRateAndDerivedWhereTheFileHasNone)
{
    rinex::ObsHeader h;
    h.mTypes['G'] = {"C1C", "L1C", "D1C", "S1C", "C5Q", "L5Q"};
    Reports rep;
    zolbb::ObsConverter conv(rep.Sink());
    zolbb::ConvertedEpoch out;
    const double lambda5 = 299792458.0 / 1176.45e6;
    conv.Convert(OneSat(h, 'G', 5, 0, {V(2.0e7), V(1.0e8), V(-1500.25), V(45.5), V(2.0e7 + 3), V(7.5e7)}), h, out);
    ASSERT_EQ(2u, out.aObs.size());
    // Measured: the file's Doppler, negated.
    EXPECT_EQ(1500.25f, out.aObs[0].fDoppler);
    EXPECT_EQ(0u, out.aObs[0].uiTrackStatus & zolbb::kStatusDopplerDerived);
    EXPECT_EQ(45.5f, out.aObs[0].fCn0);
    EXPECT_EQ(0x1000u | 0xC00u | (0u << 16) | (0u << 21), out.aObs[0].uiTrackStatus);
    // Derived, first epoch: nothing to derive from yet.
    EXPECT_EQ(0.0f, out.aObs[1].fDoppler);
    EXPECT_EQ((14u << 21) | zolbb::kStatusDopplerDerived, out.aObs[1].uiTrackStatus & ((31u << 21) | (1u << 19)));

    // One second later the phase grew by 812.5 cycles: a range rate of
    // +812.5 Hz (the satellite moves away).
    conv.Convert(OneSat(h, 'G', 5, 1, {V(2.0e7 + 10), V(1.0e8 + 5), V(-1500.0), V(45.0), V(2.0e7 + 160), V(7.5e7 + 812.5)}),
                 h, out);
    EXPECT_EQ(812.5f, out.aObs[1].fDoppler);
    EXPECT_TRUE(rep.Has("derived from the carrier-phase change")) << rep.All();

    // A slip (loss-of-lock indicator) on L5: from the code.
    conv.Convert(OneSat(h, 'G', 5, 2, {V(2.0e7 + 20), V(1.0e8 + 9), V(-1500.0), V(45.0), V(2.0e7 + 200), V(7.0e7, 1)}),
                 h, out);
    EXPECT_FLOAT_EQ(static_cast<float>(40.0 / lambda5), out.aObs[1].fDoppler);
}

// Lock time per signal over a few epochs of one satellite. A signal's first
// sighting in the file counts as tracked for one epoch interval (the header's
// INTERVAL, else the time since the previous epoch, else 1 s): a recording
// that starts mid-track must not make its first epoch's carriers unusable.
// A flagged loss of lock or a gap restarts it at 0; a phase left blank while
// the code goes on, back without a flag, keeps its lock (the recording's
// receiver says it tracked through); a time going back starts the file over.
TEST(ObsConversion, LockTimeFromFirstSightingSlipsAndGaps)
{
    struct Step {
        int sec;        // epoch time (s after the first)
        bool present;   // satellite in the epoch
        bool phase;     // carrier phase in the file
        int lli;        // loss-of-lock indicator of the phase (-1 blank)
        float lock;     // expected lock time (s)
    };
    struct Case {
        const char* name;
        double interval;   // header INTERVAL (0: none)
        bool otherFirst;   // another satellite keeps the epochs from the file's start
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"file start, no INTERVAL: one second", 0.0, false,
         {{0, true, true, -1, 1.0f}, {1, true, true, -1, 2.0f}, {2, true, true, -1, 3.0f}}},
        {"file start, INTERVAL 30", 30.0, false, {{0, true, true, -1, 30.0f}, {30, true, true, -1, 60.0f}}},
        {"rises mid-file: time since the previous epoch", 0.0, true,
         {{0, false, true, -1, 0.0f}, {5, true, true, -1, 5.0f}, {10, true, true, -1, 10.0f}}},
        {"flagged loss of lock at first sight", 0.0, false,
         {{0, true, true, 1, 0.0f}, {1, true, true, -1, 1.0f}}},
        {"code only at first sight, phase next", 0.0, false,
         {{0, true, false, -1, 0.0f}, {1, true, true, -1, 1.0f}, {2, true, true, -1, 2.0f}}},
        {"slip later restarts", 0.0, false,
         {{0, true, true, -1, 1.0f}, {1, true, true, -1, 2.0f}, {2, true, true, 1, 0.0f}, {3, true, true, -1, 1.0f}}},
        {"gap after first sight restarts", 0.0, true,
         {{0, true, true, -1, 1.0f}, {1, false, true, -1, 0.0f}, {2, true, true, -1, 0.0f}, {3, true, true, -1, 1.0f}}},
        {"phase left blank, back without a flag: the lock goes on", 0.0, false,
         {{0, true, true, -1, 1.0f}, {1, true, false, -1, 0.0f}, {2, true, false, -1, 0.0f}, {3, true, true, -1, 4.0f}}},
        {"phase left blank, back with a flag: restarts", 0.0, false,
         {{0, true, true, -1, 1.0f}, {1, true, false, -1, 0.0f}, {2, true, true, 1, 0.0f}, {3, true, true, -1, 1.0f}}},
        {"code only for a while, then phase: lock from the phase's first epoch", 0.0, true,
         {{0, true, false, -1, 0.0f}, {1, true, false, -1, 0.0f}, {2, true, true, -1, 1.0f}}},
        {"time going back starts the file over", 0.0, false,
         {{0, true, true, -1, 1.0f}, {1, true, true, -1, 2.0f}, {0, true, true, -1, 1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rinex::ObsHeader h;
        h.mTypes['G'] = {"C1C", "L1C"};
        h.dInterval = c.interval;
        Reports rep;
        zolbb::ObsConverter conv(rep.Sink());
        zolbb::ConvertedEpoch out;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("epoch " + std::to_string(i));
            ObsEpoch e = OneSat(h, 'G', 7, s.sec, {V(2.1e7), V(1.1e8)});
            e.aSat.clear();
            if (c.otherFirst) e.aSat.push_back(OneSat(h, 'G', 3, s.sec, {V(2.2e7), V(1.2e8)}).aSat[0]);
            if (s.present)
                e.aSat.push_back(OneSat(h, 'G', 7, s.sec, {V(2.1e7), s.phase ? V(1.1e8, s.lli) : V(0.0)}).aSat[0]);
            conv.Convert(e, h, out);
            if (!s.present) continue;
            ASSERT_FALSE(out.aObs.empty());
            const StRangeObs_t& o = out.aObs.back();
            ASSERT_EQ(7u, o.usSatIndex);
            EXPECT_EQ(s.lock, o.fLockTime);
            EXPECT_EQ(s.phase ? zolbb::kStatusPhaseLock : 0u, o.uiTrackStatus & zolbb::kStatusPhaseLock);
        }
    }
}

TEST(ObsConversion, SignalsSatelliteNumbersAndUnknownCodes)
{
    rinex::ObsHeader h;
    h.mTypes['C'] = {"C2I", "C7I", "C6I"};
    h.mTypes['J'] = {"C1C", "C2L"};
    h.mTypes['R'] = {"C1C", "C2C"};
    h.mTypes['G'] = {"C1W", "C1C"};
    Reports rep;
    zolbb::ObsConverter conv(rep.Sink());
    conv.SetGloFreq({{1, -4}});
    ObsEpoch e = OneSat(h, 'C', 3, 0, {V(3.7e7), V(3.7e7), V(3.7e7)});
    e.aSat.push_back(OneSat(h, 'C', 20, 0, {V(2.2e7), V(2.2e7), V(2.2e7)}).aSat[0]);
    e.aSat.push_back(OneSat(h, 'J', 2, 0, {V(3.8e7), V(3.8e7)}).aSat[0]);
    e.aSat.push_back(OneSat(h, 'J', 7, 0, {V(3.8e7), V(3.8e7)}).aSat[0]);
    e.aSat.push_back(OneSat(h, 'R', 1, 0, {V(2.1e7), V(2.1e7)}).aSat[0]);
    e.aSat.push_back(OneSat(h, 'R', 9, 0, {V(2.1e7), V(2.1e7)}).aSat[0]);
    e.aSat.push_back(OneSat(h, 'G', 9, 0, {V(2.1e7), V(2.1e7)}).aSat[0]);
    zolbb::ConvertedEpoch out;
    conv.Convert(e, h, out);
    struct Want {
        unsigned sat, sys, type, freq;
    };
    const std::vector<Want> want = {
        {163, 4, 4, 0}, {163, 4, 5, 0}, {163, 4, 6, 0},      // geostationary: D2 types
        {180, 4, 0, 0}, {180, 4, 17, 0}, {180, 4, 21, 0},    // MEO
        {194, 5, 0, 0}, {194, 5, 17, 0},                     // QZSS J02 as the baseband numbers it
        {38, 1, 0, 3}, {38, 1, 1, 3},                        // GLONASS R01 L1 C/A and L2 C/A, channel -4
        {9, 0, 0, 0},                                        // GPS C1W has no signal type
    };
    ASSERT_EQ(want.size(), out.aObs.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].sat, out.aObs[i].usSatIndex) << i;
        EXPECT_EQ(want[i].sys, (out.aObs[i].uiTrackStatus >> 16) & 7u) << i;
        EXPECT_EQ(want[i].type, (out.aObs[i].uiTrackStatus >> 21) & 31u) << i;
        EXPECT_EQ(want[i].freq, out.aObs[i].usGloFreq) << i;
    }
    EXPECT_TRUE(rep.Has("J7 has no place")) << rep.All();
    EXPECT_TRUE(rep.Has("R9 has no frequency number")) << rep.All();
    EXPECT_TRUE(rep.Has("G C1W has no baseband signal")) << rep.All();
}

TEST(ObsConversion, MoreThan200SignalsKeepTheFirst200)
{
    rinex::ObsHeader h;
    h.mTypes['G'] = {"C1C", "C2W", "C2L", "C5Q"};
    h.mTypes['E'] = {"C1C", "C5Q", "C7Q"};
    h.mTypes['C'] = {"C2I", "C7I", "C6I"};
    ObsEpoch e;
    e.iWeek = 2320;
    for (int p = 1; p <= 32; ++p) e.aSat.push_back(OneSat(h, 'G', p, 0, {V(2e7), V(2e7), V(2e7), V(2e7)}).aSat[0]);
    for (int p = 1; p <= 30; ++p) e.aSat.push_back(OneSat(h, 'E', p, 0, {V(2e7), V(2e7), V(2e7)}).aSat[0]);
    for (int p = 6; p <= 30; ++p) e.aSat.push_back(OneSat(h, 'C', p, 0, {V(2e7), V(2e7), V(2e7)}).aSat[0]);
    Reports rep;
    zolbb::ObsConverter conv(rep.Sink());
    zolbb::ConvertedEpoch out;
    conv.Convert(e, h, out);
    EXPECT_EQ(200u, out.aObs.size());
    EXPECT_EQ(128 + 90 + 75 - 200, out.iDropped);
}

TEST(ObsConversion, CarryForwardMovesEachSatelliteByItsFirstSignalsRangeRate)
{
    zolbb::ConvertedEpoch in;
    in.iWeek = 2320;
    in.llMsOfWeek = 604799900;
    StRangeObs_t a{};
    a.usSatIndex = 5;
    a.dPsr = 2.0e7;
    a.dAdr = 1.0e8;
    a.fDoppler = 1000.0f;
    a.fLockTime = 3.0f;
    a.uiTrackStatus = 0x1C00;
    StRangeObs_t b = a;
    b.dAdr = 7.0e7;
    b.fDoppler = 747.0f;
    in.aObs = {a, b};
    const double l1 = 299792458.0 / 1575.42e6, l5 = 299792458.0 / 1176.45e6;
    in.adWavelength_m = {l1, l5};
    zolbb::ConvertedEpoch out;
    zolbb::CarryForward(in, 200, out);
    EXPECT_EQ(2321, out.iWeek);
    EXPECT_EQ(100, out.llMsOfWeek);
    const double step = 1000.0 * l1 * 0.2;
    EXPECT_DOUBLE_EQ(2.0e7 + step, out.aObs[0].dPsr);
    EXPECT_DOUBLE_EQ(1.0e8 + step / l1, out.aObs[0].dAdr);
    EXPECT_DOUBLE_EQ(2.0e7 + step, out.aObs[1].dPsr);
    EXPECT_DOUBLE_EQ(7.0e7 + step / l5, out.aObs[1].dAdr);
    EXPECT_FLOAT_EQ(3.2f, out.aObs[1].fLockTime);
}

// ---- control sentences and schedule -----------------------------------------

TEST(ControlSentence, OnlyAllowedPeriodsAreTaken)
{
    struct Case {
        std::string body;
        zolbb::LogSentence want;
        long period;
    };
    const std::vector<Case> cases = {
        {"$LOG,200\r\n", zolbb::LogSentence::Period, 200},
        {"$LOG,1000\r\n", zolbb::LogSentence::Period, 1000},
        {std::string("$LOG,10\r\n\0", 10), zolbb::LogSentence::Period, 10},
        {"$LOG,50", zolbb::LogSentence::Period, 50},
        {"$LOG,300\r\n", zolbb::LogSentence::NotAllowed, 300},
        {"$LOG,25\r\n", zolbb::LogSentence::NotAllowed, 25},
        {"$LOG,2000\r\n", zolbb::LogSentence::NotAllowed, 2000},
        {"$LOG,0\r\n", zolbb::LogSentence::NotAllowed, 0},
        {"$LOG,abc\r\n", zolbb::LogSentence::BadNumber, -1},
        {"$LOG,\r\n", zolbb::LogSentence::BadNumber, -1},
        {"$LOG,-200\r\n", zolbb::LogSentence::BadNumber, -1},
        {"$LOG,2 00\r\n", zolbb::LogSentence::BadNumber, -1},
        {"$LOG,99999999999999\r\n", zolbb::LogSentence::BadNumber, -1},
        {"$TRACKMODE,1\r\n", zolbb::LogSentence::NotLog, -1},
        {"", zolbb::LogSentence::NotLog, -1},
    };
    for (const auto& c : cases) {
        long p = -1;
        EXPECT_EQ(c.want, zolbb::ParseLogSentence(c.body.data(), c.body.size(), p)) << zolbb::Printable(c.body.data(), c.body.size());
        if (c.period >= 0) {
            EXPECT_EQ(c.period, p) << c.body;
        }
    }
}

TEST(OutputSchedule, ANewPeriodStartsAtItsNextMultiple)
{
    zolbb::Schedule s;
    EXPECT_EQ(1000, s.Period());
    EXPECT_EQ(6000, s.After(5000));
    s.Request(200);
    EXPECT_EQ(5200, s.After(5000));
    EXPECT_EQ(5400, s.After(5200));
    s.Request(1000);
    EXPECT_EQ(6000, s.After(5400));
    s.Request(500);
    EXPECT_EQ(6500, s.After(6000));
    s.Request(200);
    EXPECT_EQ(6600, s.After(6500));
}

// ---- event marks --------------------------------------------------------------

TEST(EventMarks, MarksFallOnTheMultiplesOfTheirPeriodWithinTheInterval)
{
    struct Case {
        int64_t every, from, to;
        std::vector<int64_t> want;
    };
    constexpr int64_t W = 604800000LL;
    const std::vector<Case> cases = {
        {370, 1000, 2000, {1110, 1480, 1850}},
        {370, 1110, 1480, {1110}},                      // the start belongs, the end does not
        {1000, 5000, 6000, {5000}},
        {1, 7000, 7005, {7000, 7001, 7002, 7003, 7004}}, // 1 kHz
        {370, 2000, 2000, {}},
        {370, 2000, 1000, {}},                          // backwards: nothing
        {0, 0, 100000, {}},                             // not configured
        {400, 2320 * W + 116399900, 2320 * W + 116400500, {2320 * W + 116400000, 2320 * W + 116400400}},
    };
    for (const Case& c : cases) {
        zolbb::EventMarks m(c.every);
        EXPECT_EQ(c.want, m.Between(c.from, c.to)) << c.every << " " << c.from << " " << c.to;
    }
    zolbb::EventMarks m(500);
    m.SetEnabled(false);
    EXPECT_TRUE(m.Between(0, 10000).empty());
    m.SetEnabled(true);
    EXPECT_EQ(20u, m.Between(0, 10000).size());
}

TEST(EventMarks, TheMessageCarriesTheMarkTimeForTheEventDevice)
{
    zolbb::EventMarks m(370);
    // Week 2320, 116412.370 s: the last millisecond of a week is covered below.
    const int64_t t = 2320 * 604800000LL + 116412370;
    const std::vector<uint8_t> a = m.Message(t, 4242);
    const std::vector<uint8_t> b = m.Message(2321 * 604800000LL - 1, 7);
    ASSERT_EQ(132u, a.size());
    auto u32 = [](const std::vector<uint8_t>& v, size_t off) {
        uint32_t x = 0;
        std::memcpy(&x, v.data() + off, 4);
        return x;
    };
    EXPECT_EQ(132u, u32(a, 0));
    EXPECT_EQ(37u, u32(a, 4));
    const size_t B = ZOL_BUF_HEADER_SIZE;
    EXPECT_EQ(4242u, u32(a, B + 16));
    EXPECT_EQ(0, a[B + 64]); // marks counted
    EXPECT_EQ(1, a[B + 65]);
    EXPECT_EQ(2320u, u32(a, B + 68));
    EXPECT_EQ(116412u, u32(a, B + 72));
    EXPECT_EQ(370000000u, u32(a, B + 76));
    EXPECT_EQ(1, b[B + 64]);
    EXPECT_EQ(2320u, u32(b, B + 68));
    EXPECT_EQ(604799u, u32(b, B + 72));
    EXPECT_EQ(999000000u, u32(b, B + 76));
    EXPECT_EQ(2u, m.Sent());
}

TEST(EventMarks, TheEventConfigSentenceSwitchesTheInput)
{
    const struct {
        std::string body;
        zolbb::EventConfigSentence want;
    } cases[] = {
        {"$EVENTCONFIG,1,0,100\r\n", zolbb::EventConfigSentence::Enable},
        {std::string("$EVENTCONFIG,0,0,0\r\n\0", 21), zolbb::EventConfigSentence::Disable},
        {"$EVENTCONFIG,1", zolbb::EventConfigSentence::Enable},
        {"$EVENTCONFIG,2,0,10\r\n", zolbb::EventConfigSentence::Bad},
        {"$EVENTCONFIG,10,0,10\r\n", zolbb::EventConfigSentence::Bad},
        {"$EVENTCONFIG,\r\n", zolbb::EventConfigSentence::Bad},
        {"$EVENTCONFIG", zolbb::EventConfigSentence::NotEvent},
        {"$LOG,1000\r\n", zolbb::EventConfigSentence::NotEvent},
        {"", zolbb::EventConfigSentence::NotEvent},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.want, zolbb::ParseEventConfig(c.body.data(), c.body.size())) << zolbb::Printable(c.body.data(), c.body.size());
}

// ---- packages through the intake --------------------------------------------

class PackageIntake : public bbtest::IntakeTest {};

TEST_F(PackageIntake, EpochPackageGivesTheEpochVisibilityAndTimeRecords)
{
    std::vector<StRangeObs_t> obs(3);
    for (size_t i = 0; i < obs.size(); ++i) {
        obs[i].usSatIndex = static_cast<uint16_t>(5 + i);
        obs[i].dPsr = 2.1e7 + 0.123456789 * i;
        obs[i].dAdr = 1.1e8 + i;
        obs[i].fDoppler = -1234.5f;
        obs[i].fCn0 = 44.25f;
        obs[i].fLockTime = 12.0f;
        obs[i].uiTrackStatus = 0x1C00;
    }
    obs[2].usSatIndex = 193;                 // QZSS
    obs[2].uiTrackStatus |= 5u << 16;
    zolbb::PackageWriter pw;
    pw.Begin(123456, 5);
    ASSERT_TRUE(pw.AddRange(2320, 30000200, 18, obs));
    ASSERT_TRUE(pw.AddSatVis(2320, 30000200, {{5, 45.5, 270.25}, {6, 10.0, 1.0}}));
    ASSERT_TRUE(pw.AddTimeHeader(2320, 30000200));
    ASSERT_TRUE(pw.AddPps(2320, 30000000));
    const std::vector<uint8_t>& msg = pw.Finish();
    EXPECT_EQ(8u, reinterpret_cast<const StBuf_t*>(msg.data())->uiType);
    EXPECT_EQ(msg.size(), reinterpret_cast<const StBuf_t*>(msg.data())->uiSize);
    const std::vector<uint8_t> pkg(msg.begin() + 60, msg.end());
    ASSERT_EQ(0, w->Process(pkg)) << Log();
    EXPECT_TRUE(w->Bit(BBBIT_RANGE));
    EXPECT_TRUE(w->Bit(BBBIT_SATVIS));
    EXPECT_TRUE(w->Bit(BBBIT_TIMEHEADER));
    const StRangeEpoch_t& ep = w->epochs[0];
    EXPECT_EQ(160, ep.stHeader.ucTimeStatus);
    EXPECT_EQ(2320, ep.stHeader.usWeek);
    EXPECT_EQ(30000200u, ep.stHeader.uiMsOfWeek);
    EXPECT_EQ(123456u, ep.stHeader.uiTimeStamp_ms);
    EXPECT_EQ(18, w->leap);
    ASSERT_EQ(3u, ep.uiObsCount);
    EXPECT_EQ(0, std::memcmp(&ep.astObs[0], &obs[0], sizeof(StRangeObs_t)));
    EXPECT_EQ(33, ep.astObs[2].usSatIndex);
    EXPECT_EQ(0u, (ep.astObs[2].uiTrackStatus >> 16) & 7u);
    ASSERT_EQ(2u, w->pkg.stSatVis.uiCount);
    StSatVisEntry_t vis0;
    std::memcpy(&vis0, &w->pkg.stSatVis.astEntry[0], sizeof(vis0));
    EXPECT_EQ(45.5, vis0.dElevation_deg);
    EXPECT_EQ(270.25, vis0.dAzimuth_deg);
    EXPECT_EQ(5, w->pkg.stHeader.ucRateHz);
    ASSERT_EQ(1u, w->host.pps.size());
}

TEST_F(PackageIntake, NavigationPackageFillsTheStores)
{
    StGpsEphem_t g{};
    g.uSatIndex = 7;
    g.uIode1 = 42;
    g.dToe = 122400.0;
    g.dToc = 122400.0;
    g.uWeek = 2320;
    StGpsEphem_t q = g;
    q.uSatIndex = 35;   // QZSS J03
    StGloEphem_t r{};
    r.usSatIndex = 40;
    r.uIssue = 33;
    rinex::IonoUtc iono;
    iono.bIono = true;
    iono.adAlpha[0] = 1.8626E-08;
    iono.adBeta[0] = 1.2902E+05;
    iono.bUtc = true;
    iono.dA0 = -9.3132257462E-10;
    iono.iRefTime_s = 319488;
    iono.iRefWeek = 2320;
    // Sent at the records' reference time: a record hours from the
    // message's time is of another time and left out.
    zolbb::PackageWriter pw;
    pw.Begin(1, 1);
    ASSERT_TRUE(pw.AddGpsEph({g}, 2320, 122400000));
    ASSERT_TRUE(pw.AddQzssEph({q}, 2320, 122400000));
    ASSERT_TRUE(pw.AddGloEph({r}, 2320, 122400000));
    ASSERT_TRUE(pw.AddIonoUtc(false, iono, 18, 2320, 122400000));
    rinex::GalIono gal;
    gal.bValid = true;
    gal.adAi[0] = 161.75;
    gal.adAi[1] = 0.66016;
    gal.adAi[2] = 0.019379;
    ASSERT_TRUE(pw.AddGalIono(gal, 2320, 122400000));
    const std::vector<uint8_t>& msg = pw.Finish();
    ASSERT_EQ(0, w->Process(std::vector<uint8_t>(msg.begin() + 60, msg.end()))) << Log();
    EXPECT_FALSE(w->Bit(BBBIT_RANGE));
    // Cells are packed: records are copied out before they are read.
    StGpsEphem_t g7, g35;
    std::memcpy(&g7, &w->nav.astGpsEph[6].stEph, sizeof(g7));
    std::memcpy(&g35, &w->nav.astGpsEph[34].stEph, sizeof(g35));
    StGloEphem_t r3;
    std::memcpy(&r3, &w->nav.astGloEph[2].stEph, sizeof(r3));
    EXPECT_EQ(42u, g7.uIode1);
    EXPECT_EQ(1, w->nav.astGpsEph[6].stFlags.ucChanged);
    EXPECT_EQ(35u, g35.uSatIndex);
    EXPECT_EQ(33u, r3.uIssue);
    EXPECT_EQ(1, w->nav.stGpsIonoUtc.ucIonoValid);
    EXPECT_EQ(1, w->nav.stGpsIonoUtc.ucUtcValid);
    StIonoParams_t params;
    std::memcpy(&params, &w->nav.stGpsIonoUtc.stParams, sizeof(params));
    EXPECT_EQ(static_cast<double>(static_cast<float>(1.8626E-08)), params.dAlpha[0]);
    EXPECT_EQ(18, params.iLeapSec);
    EXPECT_EQ(319488u, params.uiRefTime_s);
    // The Galileo ionosphere as state block A; block B (Galileo UTC) absent.
    EXPECT_TRUE(w->Bit(BBBIT_STATEBLOCK));
    StBBStateBlocks_t blocks;
    std::memcpy(&blocks, &w->pkg.stStateBlocks, sizeof(blocks));
    EXPECT_EQ(1, blocks.stA.ucValid);
    EXPECT_EQ(161.75, blocks.stA.adF[0]);
    EXPECT_NEAR(0.66016, blocks.stA.adF[1], 1e-7);
    EXPECT_NEAR(0.019379, blocks.stA.adF[2], 1e-8);
    EXPECT_EQ(0, blocks.stB.ucValid);
}

// GLONASS strings and ephemeris-string sets as the replay writes them: the
// intake's string records give back slot, frequency number and the string
// bit for bit, stamped with the GPS time of the string's end; the
// ephemeris-string store holds the four strings with the channel. A GPS
// almanac record lands in its PRN's cell whole.
TEST_F(PackageIntake, GlonassStringsAndGpsAlmanacsComeThroughTheIntakeWhole)
{
    StGloEphem_t e{};
    e.usSatIndex = 37 + 5;
    e.uIssue = 45;
    e.dPosX = 1.0e7;
    e.dVelY = -1234.5;
    e.dTauN = 3e-5;
    // 2024-06-24 08:20:18 GPS: 08:20:00 UTC, 11:20:00 Moscow, the end of string 1.
    const long long end = 2320 * 604800000LL + (86400 + 8 * 3600 + 20 * 60 + 18) * 1000LL;
    const zolbb::GloTime t = zolbb::GloTimeOfGps(end, 18);
    const zolbb::GloTime frame = zolbb::GloTimeOfGps(end - 2000, 18);
    zolbb::PackageWriter::GloEntry one;
    one.uSat = e.usSatIndex;
    one.iFreq = -4;
    ASSERT_TRUE(zolbb::BuildGloString(e, 1, frame, one.string));
    zolbb::PackageWriter::GloEphEntry set;
    set.uSat = e.usSatIndex;
    set.iFreq = -4;
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(zolbb::BuildGloString(e, k + 1, frame, set.strings[static_cast<size_t>(k)]));
    std::vector<uint8_t> alm(112, 0);
    alm[0] = 9;
    for (size_t i = 4; i < alm.size(); ++i) alm[i] = static_cast<uint8_t>(i);
    zolbb::PackageWriter pw;
    pw.Begin(1, 1);
    ASSERT_TRUE(pw.AddGloStrings({one}, t));
    ASSERT_TRUE(pw.AddGloEphStrings({set}, t));
    ASSERT_TRUE(pw.AddGpsAlmanacs(alm, 1, 2320, 30000000));
    const std::vector<uint8_t>& msg = pw.Finish();
    ASSERT_EQ(0, w->Process(std::vector<uint8_t>(msg.begin() + 60, msg.end()))) << Log();
    const StRawGloGroup_t& g = w->pkg.stRawGlo;
    ASSERT_EQ(1, +g.ucCount);
    const StRawGloStringRec_t& r = g.astRec[0];
    EXPECT_EQ(5, +r.ucSlot);
    EXPECT_EQ(-4, static_cast<int8_t>(r.ucFreq));
    EXPECT_EQ(0, std::memcmp(r.aucString, one.string.data(), 11));
    EXPECT_EQ(2320, +r.stHeader.usWeek);
    EXPECT_EQ(static_cast<uint32_t>(end % 604800000LL), r.stHeader.uiMs);
    EXPECT_TRUE(w->Bit(BBBIT_RAWGLOEPHSTRING));
    const StGloEphStringCell_t& c = w->nav.astGloEphString[4];
    EXPECT_EQ(42, +c.usSatIndex);
    EXPECT_EQ(3, +c.usFreqChan);
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(0, std::memcmp(c.aucString[k], set.strings[k].data(), 11)) << "string " << k + 1;
    EXPECT_EQ(0, std::memcmp(w->nav.astGpsAlm[8].aucEntry, alm.data(), 112));
}

// ---- the replay of a recording ------------------------------------------------

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

// The static recording's rover observations with its navigation file.
zolbb::ReplayOptions RoverRecording()
{
    zolbb::ReplayOptions o;
    o.strObs = DataDir() + "rover.obs";
    o.aNav = {DataDir() + "base.nav"};
    return o;
}

TEST(ReplayOfARecording, EpochsEphemeridesAndPeriodChange)
{
    zolbb::ReplayOptions o = RoverRecording();
    ASSERT_TRUE(std::ifstream(o.strObs).good()) << "recording missing: " << o.strObs << " (ZOL_DATA_DIR)";
    Reports rep;
    zolbb::Replay r(rep.Sink());
    o.lStart = 3;
    o.lCount = 4;
    ASSERT_TRUE(r.Open(o)) << rep.All();
    zolbb::Schedule s;
    zolbb::Output out;
    ASSERT_TRUE(r.Next(s, 0, out));
    // Start after three epochs: 08:20:03 on Monday of week 2320.
    EXPECT_EQ(2320, out.iWeek);
    EXPECT_EQ((86400 + 8 * 3600 + 20 * 60 + 3) * 1000LL, out.llMsOfWeek);
    EXPECT_TRUE(out.bRecorded);
    EXPECT_GE(out.aPackage.size(), 2u);   // ephemerides first, then the epoch
    EXPECT_GT(out.uObsCount, 100u);
    s.Request(200);
    std::vector<int64_t> times;
    std::vector<bool> recorded;
    while (r.Next(s, 0, out)) {
        times.push_back(out.llMsOfWeek);
        recorded.push_back(out.bRecorded);
        EXPECT_EQ(1u, out.aPackage.size()) << out.llMsOfWeek;   // no ephemeris again within 30 s
    }
    // 200 ms apart up to the last recorded epoch of the slice (08:20:06).
    ASSERT_EQ(15u, times.size());
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_EQ((86400 + 8 * 3600 + 20 * 60 + 3) * 1000LL + 200 * static_cast<int64_t>(i + 1), times[i]);
        EXPECT_EQ((i + 1) % 5 == 0, recorded[i]) << i;
    }
}

// Epochs a recording's receiver sent dated behind a newer one (0.6 and 0.4 s
// behind, one after the other): each goes out as recorded, right after the
// epoch before it, and the schedule goes on from the newer epoch.
TEST(ReplayOfARecording, EveryEpochDatedBehindGoesOutAsRecorded)
{
    const std::string src = DataDir() + "rover.obs";
    std::ifstream in(src);
    ASSERT_TRUE(in.good()) << "recording missing: " << src << " (ZOL_DATA_DIR)";
    std::string header, line;
    std::vector<std::string> epochs;
    while (std::getline(in, line)) {
        if (epochs.empty() && line[0] != '>') {
            header += line + "\n";
            continue;
        }
        if (line[0] == '>') {
            if (epochs.size() == 5) break;
            epochs.emplace_back();
        }
        epochs.back() += line + "\n";
    }
    ASSERT_EQ(5u, epochs.size());
    // Epoch 1's observations dated 1.4 and 1.6 s, behind epoch 2.
    auto dated = [&](const std::string& sec) {
        std::string e = epochs[1];
        const size_t at = e.find(" 1.0000000");
        e.replace(at, 10, " " + sec);
        return e;
    };
    const std::string path = ::testing::TempDir() + "behind_" + std::to_string(getpid()) + ".obs";
    std::ofstream(path) << header << epochs[0] << epochs[1] << epochs[2] << dated("1.4000000") << dated("1.6000000")
                        << epochs[3] << epochs[4];
    Reports rep;
    zolbb::Replay r(rep.Sink());
    zolbb::ReplayOptions o;
    o.strObs = path;
    o.aNav = {DataDir() + "base.nav"};
    ASSERT_TRUE(r.Open(o)) << rep.All();
    zolbb::Schedule s;
    zolbb::Output out;
    std::vector<std::pair<int64_t, bool>> got;
    int64_t first = -1;
    while (r.Next(s, 0, out) && got.size() < 20) {
        if (first < 0) first = out.llMsOfWeek;
        got.emplace_back(out.llMsOfWeek - first, out.bBehind);
    }
    std::remove(path.c_str());
    const std::vector<std::pair<int64_t, bool>> expected = {{0, false},    {1000, false}, {2000, false}, {1400, true},
                                                            {1600, true}, {3000, false}, {4000, false}};
    EXPECT_EQ(expected, got);
}

TEST(ReplayOfARecording, SecondAntennaObservationsGoBeforeTheEpochOfTheSameTime)
{
    const std::string obs = DataDir() + "base.obs";
    const std::string obs2 = DataDir() + "rover.obs";
    ASSERT_TRUE(std::ifstream(obs2).good()) << "recording missing: " << obs2 << " (ZOL_DATA_DIR)";
    Reports rep;
    zolbb::Replay r(rep.Sink());
    zolbb::ReplayOptions o;
    o.strObs = obs;
    o.strObs2 = obs2;
    o.aNav = {DataDir() + "base.nav"};
    o.lCount = 3;
    ASSERT_TRUE(r.Open(o)) << rep.All();
    zolbb::Schedule s;
    s.Request(500);
    zolbb::Output out;
    // The package's source byte: bus header and preamble, then byte 16 of
    // the package header.
    auto source = [](const std::vector<uint8_t>& p) { return p.size() > 76 ? p[76] : 0xFF; };
    int recorded = 0, between = 0;
    while (r.Next(s, 0, out)) {
        ASSERT_FALSE(out.aPackage.empty());
        EXPECT_EQ(0, source(out.aPackage.back())) << "the epoch package comes last";
        if (out.bRecorded) {
            // Both files hold every whole second: the second antenna's
            // observations of that time come just before the epoch.
            ++recorded;
            ASSERT_GE(out.aPackage.size(), 2u);
            EXPECT_EQ(1, source(out.aPackage[out.aPackage.size() - 2])) << out.llMsOfWeek;
            EXPECT_GT(out.uObsCount2, 50u) << out.llMsOfWeek;
        } else {
            // Carried-forward times: the second file is never extrapolated.
            ++between;
            EXPECT_EQ(0u, out.uObsCount2) << out.llMsOfWeek;
            for (const auto& p : out.aPackage) EXPECT_EQ(0, source(p));
        }
    }
    EXPECT_EQ(3, recorded);
    EXPECT_GT(between, 0);

    zolbb::Replay bad(rep.Sink());
    o.strObs2 = "/nonexistent/second.obs";
    EXPECT_FALSE(bad.Open(o)) << "an unreadable second file stops the replay";
}

TEST(ReplayOfARecording, WithoutNavigationDataTheObservationsStillCome)
{
    const std::string obs = DataDir() + "rover.obs";
    ASSERT_TRUE(std::ifstream(obs).good()) << "recording missing: " << obs << " (ZOL_DATA_DIR)";
    Reports rep;
    zolbb::Replay r(rep.Sink());
    zolbb::ReplayOptions o;
    o.strObs = obs;
    o.aNav = {"/nonexistent/none.nav"};
    o.lCount = 2;
    ASSERT_TRUE(r.Open(o));
    EXPECT_TRUE(rep.Has("cannot read navigation file /nonexistent/none.nav")) << rep.All();
    EXPECT_TRUE(rep.Has("no navigation data")) << rep.All();
    zolbb::Schedule s;
    zolbb::Output out;
    int n = 0;
    while (r.Next(s, 0, out)) {
        ++n;
        EXPECT_EQ(1u, out.aPackage.size());
    }
    EXPECT_EQ(2, n);
}

// A navigation file that is read and is not one (an observation file given in
// its place) is a wrong input: nothing is replayed, and the reason is told.
TEST(ReplayOfARecording, AnObservationFileGivenAsNavigationDataIsRefused)
{
    const std::string obs = DataDir() + "rover.obs";
    ASSERT_TRUE(std::ifstream(obs).good()) << "recording missing: " << obs << " (ZOL_DATA_DIR)";
    Reports rep;
    zolbb::Replay r(rep.Sink());
    zolbb::ReplayOptions o;
    o.strObs = obs;
    o.aNav = {obs};
    EXPECT_FALSE(r.Open(o));
    EXPECT_TRUE(rep.Has("not a navigation file")) << rep.All();
}

}  // namespace

namespace {

TEST(ReplayOfARecording, Rinex2PairEvery30SecondsAndALoopThatMovesOnAWeek)
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    const std::string dir = std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/rinex/static_3km_2005/";
    ASSERT_TRUE(std::ifstream(dir + "07590920.05o").good()) << "recording missing under " << dir << " (ZOL_DATA_DIR)";
    Reports rep;
    zolbb::Replay r(rep.Sink());
    zolbb::ReplayOptions o;
    o.strObs = dir + "07590920.05o";
    o.aNav = {dir + "07590920.05n"};
    o.lCount = 2;
    o.bLoop = true;
    ASSERT_TRUE(r.Open(o)) << rep.All();
    zolbb::Schedule s;
    std::vector<zolbb::Output> outs(5);
    for (auto& out : outs) ASSERT_TRUE(r.Next(s, 0, out)) << rep.All();
    // 2005-04-02 00:00:00 GPS: Saturday of week 1316; the file's epochs are
    // 30 s apart, longer than anything carried forward.
    EXPECT_EQ(1316, outs[0].iWeek);
    EXPECT_EQ(6 * 86400000LL, outs[0].llMsOfWeek);
    EXPECT_EQ(6 * 86400000LL + 30000, outs[1].llMsOfWeek);
    EXPECT_TRUE(outs[1].bRecorded);
    EXPECT_GE(outs[0].uObsCount, 12u);
    EXPECT_EQ(2u, outs[0].aPackage.size());   // GPS ephemerides and ionosphere, then the epoch
    // The loop starts again one week later, with the ephemerides again.
    EXPECT_TRUE(outs[2].bRestarted);
    EXPECT_EQ(1317, outs[2].iWeek);
    EXPECT_EQ(6 * 86400000LL, outs[2].llMsOfWeek);
    EXPECT_EQ(2u, outs[2].aPackage.size());
    EXPECT_EQ(1317, outs[3].iWeek);
    EXPECT_EQ(1318, outs[4].iWeek);
    EXPECT_EQ(2, r.LoopCount());
}

}  // namespace


namespace {

// The single-point engine on the replay's observations of the static base:
// with the replay's Doppler sign the velocity comes out near zero and the
// filter carries the solution, as on a real baseband.
double StaticSpeedRms(bool bFlipDoppler, int* velocities)
{
    const std::string dir = DataDir();
    Reports rep;
    rinex::ObsReader reader(rep.Sink());
    if (!reader.Open(dir + "base.obs")) return -1.0;
    rinex::NavData nav;
    rinex::ReadNavFile(dir + "base.nav", nav, rep.Sink());
    auto eph = std::make_unique<CEphemeris>();
    for (const rinex::NavRecord& r : nav.aRecord) {
        // The records nearest the recording (08:20-08:25): toc 08:00 to 10:00.
        if (r.iHour < 8 || r.iHour > 10) continue;
        if (r.cSys == 'G') {
            StGpsEphem_t e;
            if (rinex::ToGpsEphem(r, e)) eph->SetGpsEphem(e);
        } else if (r.cSys == 'E') {
            StGalEphem_t e;
            if (rinex::ToGalEphem(r, e) && e.uInavReceived) eph->SetGalEphem(e);
        }
    }
    auto pvt = std::make_unique<CL_PVT>();
    StIonoParams_t iono{};
    for (int i = 0; i < 4; ++i) {
        iono.dAlpha[i] = nav.stGps.adAlpha[i];
        iono.dBeta[i] = nav.stGps.adBeta[i];
    }
    pvt->SetGpsIonoParams(iono);
    zolbb::ObsConverter conv(rep.Sink());
    conv.SetGloFreq(reader.Header().mGloFreq);
    auto ep = std::make_unique<StRangeEpoch_t>();
    rinex::ObsEpoch in;
    zolbb::ConvertedEpoch out;
    double sum = 0.0;
    int n = 0;
    *velocities = 0;
    for (int k = 0; k < 60 && reader.Next(in); ++k) {
        conv.Convert(in, reader.Header(), out);
        std::memset(ep.get(), 0, sizeof(StRangeEpoch_t));
        ep->stHeader.usWeek = static_cast<uint16_t>(out.iWeek);
        ep->stHeader.uiMsOfWeek = static_cast<uint32_t>(out.llMsOfWeek);
        ep->stHeader.ucTimeStatus = 160;
        for (const StRangeObs_t& o : out.aObs) {
            const unsigned sys = (o.uiTrackStatus >> 16) & 7u;
            if (sys != 0 && sys != 3) continue;   // GPS and Galileo
            StRangeObs_t x = o;
            if (bFlipDoppler) x.fDoppler = -x.fDoppler;
            ep->astObs[ep->uiObsCount++] = x;
        }
        StPvtResult_t res;
        if (pvt->ProcessEpoch(ep.get(), eph.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &res) != 0) continue;
        if (res.uiConsecutiveVel == 0) continue;
        ++*velocities;
        sum += res.stVel.dHorSpeed_mps * res.stVel.dHorSpeed_mps;
        ++n;
    }
    return n > 0 ? std::sqrt(sum / n) : -1.0;
}

TEST(ReplayOfARecording, TheEnginesVelocityOfAStaticReceiverIsNearZero)
{
    ASSERT_TRUE(std::ifstream(DataDir() + "base.obs").good()) << "recording missing under " << DataDir();
    int vel = 0;
    const double rms = StaticSpeedRms(false, &vel);
    EXPECT_GE(vel, 50) << "velocity solved in too few epochs";
    EXPECT_GE(rms, 0.0);
    EXPECT_LT(rms, 0.05);
    // The other sign gives the engine no usable velocity.
    int velFlipped = 0;
    const double rmsFlipped = StaticSpeedRms(true, &velFlipped);
    EXPECT_TRUE(velFlipped < 10 || rmsFlipped > 1.0) << velFlipped << " " << rmsFlipped;
}

// ---- recorded SBAS messages ---------------------------------------------------------

std::string SbasFile()
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    return std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/sbas_navbits/cssrlib_046r_sbas.txt";
}

std::string WriteTemp(const std::string& text)
{
    char name[] = "/tmp/zolsbasXXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return "";
    const ssize_t n = write(fd, text.data(), text.size());
    close(fd);
    return n == static_cast<ssize_t>(text.size()) ? name : "";
}

TEST(SbasMessageFile, OnlyWholeL1MessagesWithTheirCrcBitsAreTaken)
{
    // Recorded lines: type 2 of PRN 143, an L5 message, type 63 (no baseband
    // message), then the type 2 line with one data bit flipped, and lines
    // that are not messages at all.
    const std::string good = "2353 579604 143  2 : 5308DFFDFFDFFDFFC005FFDFFDFFDFFC001FFDFFC003BBB8FBBB93B8FB\n";
    const std::string text = good + "2353 579600 122  0 : A03D5555BD957D57D7FFFFFFFFFFFFFFFFFFFFFFFC0000000000000312\n" +
                             "2353 579602 143 63 : 9AFC00000000000000000000000000000000000000000000000000001C\n" +
                             "2353 579605 143  2 : 5308DFFDFFDFFDFFC005FFDFFDFFDFFC001FFDFFC003BBB8FBBB93B9FB\n" +
                             "2353 579606 143  2 : 5308DFFDFF\n" + "2353 579606 143  2 : ZZ08DFFDFFDFFDFFC005FFDFFDFFDFFC001FFDFFC003BBB8FBBB93B8FB\n" +
                             "garbage\n" + "2353 579606 143 2 x : 5308DFFDFFDFFDFFC005FFDFFDFFDFFC001FFDFFC003BBB8FBBB93B8FB\n" + "\n";
    const std::string path = WriteTemp(text);
    ASSERT_FALSE(path.empty());
    Reports rep;
    std::vector<zolbb::SbasRecord> msgs;
    zolbb::SbasReadCounts c;
    ASSERT_TRUE(zolbb::ReadSbasMessages(path, rep.Sink(), msgs, c));
    std::remove(path.c_str());
    EXPECT_EQ(c.lLines, 8);
    EXPECT_EQ(c.lTaken, 1);
    EXPECT_EQ(c.lNotL1, 1);
    EXPECT_EQ(c.lNoMessage, 1);
    EXPECT_EQ(c.lBadParity, 1);
    EXPECT_EQ(c.lMalformed, 4);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0].ucMsgId, 66);
    EXPECT_EQ(msgs[0].iWeek, 2353);
    EXPECT_EQ(msgs[0].llMsOfWeek, 579604000);
    ASSERT_EQ(msgs[0].aRecord.size(), 116u);
    uint32_t prn, iodp;
    std::memcpy(&prn, msgs[0].aRecord.data(), 4);
    std::memcpy(&iodp, msgs[0].aRecord.data() + 8, 4);
    EXPECT_EQ(prn, 143u);
    EXPECT_EQ(iodp, 3u);

    EXPECT_FALSE(zolbb::ReadSbasMessages("/nonexistent/sbas.txt", rep.Sink(), msgs, c));
    EXPECT_TRUE(rep.Has("cannot be read"));
}

// Type-17 messages of the recorded hour: each GEO almanac of a message goes
// out once more as an almanac record keyed by the almanac's own PRN, with
// the message's time; empty blocks give none. Known answers decoded by hand
// from the bits (BDSBAS almanacs: X -12416 x 2600 m, Y 10401 x 2600 m, the
// GEO at 140 deg east).
TEST(SbasMessageFile, EachGeoAlmanacOfATypeSeventeenMessageIsAnAlmanacRecord)
{
    const std::string text = "2353 579645 143 17 : C64482509F00A2849C00120A02BADF2C9280023D434DF3B4F12000EF04\n"
                             "2353 579682 122 17 : 53447A819A2896B800000000000000000000000000000000000000EF70\n";
    const std::string path = WriteTemp(text);
    ASSERT_FALSE(path.empty());
    std::vector<zolbb::SbasRecord> msgs;
    zolbb::SbasReadCounts c;
    ASSERT_TRUE(zolbb::ReadSbasMessages(path, nullptr, msgs, c));
    std::remove(path.c_str());
    EXPECT_EQ(c.lTaken, 2);
    EXPECT_EQ(c.lAlmanacs, 4);
    struct Want {
        size_t uIndex;
        int64_t llMs;
        int32_t aiWord[3];      // PRN, system, health
        uint16_t ausHalf[2];    // data ID, t0
        int32_t aiOrbit[6];
    };
    const Want want[] = {
        {1, 579645000, {130, 1, 0x50}, {0, 956}, {-12416, 10401, 78, 0, 0, 0}},
        {2, 579645000, {144, 1, 0x50}, {0, 956}, {2795, 15961, 74, 0, 0, 0}},
        {3, 579645000, {143, 1, 0x50}, {0, 956}, {-5698, 15183, 36, 0, 0, 0}},
        {5, 579682000, {122, 1, 0x81}, {0, 957}, {-13036, 9646, 0, 0, 0, 0}},
    };
    ASSERT_EQ(msgs.size(), 6u);
    EXPECT_EQ(msgs[0].ucMsgId, 81);
    EXPECT_EQ(msgs[4].ucMsgId, 81);
    for (const Want& w : want) {
        const zolbb::SbasRecord& r = msgs[w.uIndex];
        EXPECT_EQ(r.ucMsgId, 89) << w.uIndex;
        EXPECT_EQ(r.iWeek, 2353);
        EXPECT_EQ(r.llMsOfWeek, w.llMs);
        ASSERT_EQ(r.aRecord.size(), 40u);
        int32_t words[3], orbit[6];
        uint16_t halves[2];
        std::memcpy(words, r.aRecord.data(), sizeof(words));
        std::memcpy(halves, r.aRecord.data() + 12, sizeof(halves));
        std::memcpy(orbit, r.aRecord.data() + 16, sizeof(orbit));
        EXPECT_EQ(0, std::memcmp(words, w.aiWord, sizeof(words))) << w.uIndex << ": " << words[0] << "," << words[1] << "," << words[2];
        EXPECT_EQ(0, std::memcmp(halves, w.ausHalf, sizeof(halves))) << w.uIndex;
        EXPECT_EQ(0, std::memcmp(orbit, w.aiOrbit, sizeof(orbit))) << w.uIndex;
    }
}

// The system word follows the service provider of the health byte.
TEST(SbasMessageFile, AlmanacSystemIsTheServiceProvider)
{
    const struct {
        uint32_t uiHealth;
        uint32_t uiSystem;
    } cases[] = {{0x00, 2}, {0x1F, 3}, {0x21, 4}, {0x30, 5}, {0x40, 6}, {0x50, 1}, {0x81, 1}, {0xF0, 1}};
    for (const auto& k : cases) {
        StSbasGeoAlmanacMsg_t m{};
        m.uiPrn = 131;
        m.astAlm[1].usPrn = 135;
        m.astAlm[1].uiHealth = k.uiHealth;
        uint8_t out[3][zolbb::kSbasAlmanacBytes];
        ASSERT_EQ(1u, zolbb::SbasAlmanacRecords(reinterpret_cast<const uint8_t*>(&m), sizeof(m), out));
        uint32_t prn, sys;
        std::memcpy(&prn, out[0], 4);
        std::memcpy(&sys, out[0] + 4, 4);
        EXPECT_EQ(prn, 135u);
        EXPECT_EQ(sys, k.uiSystem) << std::hex << k.uiHealth;
    }
    uint8_t out[3][zolbb::kSbasAlmanacBytes];
    StSbasGeoAlmanacMsg_t m{};
    EXPECT_EQ(0u, zolbb::SbasAlmanacRecords(reinterpret_cast<const uint8_t*>(&m), sizeof(m) - 1, out));
}

// Every L1 and L5 line with good CRC bits is also a raw frame: the 226
// message bits as recorded and the whole CRC-24Q behind them, so the CRC of
// the 250 bits is 0; lines with bad CRC bits give none.
TEST(SbasMessageFile, RawFramesCarryTheWholeMessageWithItsCrc)
{
    const std::string l1 = "2353 579604 143  2 : 5308DFFDFFDFFDFFC005FFDFFDFFDFFC001FFDFFC003BBB8FBBB93B8FB";
    const std::string l5 = "2353 579600 122  0 : A03D5555BD957D57D7FFFFFFFFFFFFFFFFFFFFFFFC0000000000000312";
    const std::string bad = "2353 579605 143  2 : 5308DFFDFFDFFDFFC005FFDFFDFFDFFC001FFDFFC003BBB8FBBB93B9FB";
    const std::string path = WriteTemp(l1 + "\n" + l5 + "\n" + bad + "\n");
    ASSERT_FALSE(path.empty());
    std::vector<zolbb::SbasRecord> msgs;
    std::vector<zolbb::SbasRawFrame> raw;
    zolbb::SbasReadCounts c;
    ASSERT_TRUE(zolbb::ReadSbasMessages(path, nullptr, msgs, c, &raw));
    std::remove(path.c_str());
    EXPECT_EQ(c.lRawFrames, 2);
    ASSERT_EQ(raw.size(), 2u);
    const struct {
        const std::string* line;
        uint8_t code;
        uint16_t prn;
        int64_t ms;
    } want[] = {{&l1, 0, 143, 579604000}, {&l5, 16, 122, 579600000}};
    for (size_t i = 0; i < 2; ++i) {
        const zolbb::SbasRawFrame& f = raw[i];
        EXPECT_EQ(f.aucEntry[0], want[i].code) << i;
        uint16_t prn;
        std::memcpy(&prn, f.aucEntry + 2, 2);
        EXPECT_EQ(prn, want[i].prn);
        EXPECT_EQ(f.iWeek, 2353);
        EXPECT_EQ(f.llMsOfWeek, want[i].ms);
        // The words back into bits, first bit first.
        uint8_t bits[32];
        for (int k = 0; k < 8; ++k) {
            uint32_t w;
            std::memcpy(&w, f.aucEntry + 8 + 4 * k, 4);
            for (int b = 0; b < 4; ++b) bits[4 * k + b] = static_cast<uint8_t>(w >> (24 - 8 * b));
        }
        const std::string hex = want[i].line->substr(want[i].line->find(" : ") + 3);
        for (size_t b = 0; b < 29; ++b)
            EXPECT_EQ(bits[b], static_cast<uint8_t>(std::stoul(hex.substr(2 * b, 2), nullptr, 16))) << i << " byte " << b;
        // CRC-24Q over all 250 bits leaves nothing.
        uint32_t crc = 0;
        for (uint32_t k = 0; k < 250; ++k) {
            crc ^= static_cast<uint32_t>((bits[k >> 3] >> (7 - (k & 7))) & 1u) << 23;
            crc = (crc & 0x800000u) ? ((crc << 1) ^ 0x1864CFBu) : (crc << 1);
            crc &= 0xFFFFFFu;
        }
        EXPECT_EQ(crc, 0u) << i;
        EXPECT_EQ(bits[31] & 0x3Fu, 0u) << "padding";
    }
}

TEST(SbasMessageFile, TheRecordedHourHasNoBadParity)
{
    ASSERT_TRUE(std::ifstream(SbasFile()).good()) << "recording missing: " << SbasFile();
    std::vector<zolbb::SbasRecord> msgs;
    zolbb::SbasReadCounts c;
    ASSERT_TRUE(zolbb::ReadSbasMessages(SbasFile(), nullptr, msgs, c));
    EXPECT_EQ(c.lLines, 39561);
    EXPECT_EQ(c.lTaken + c.lNotL1 + c.lBadParity + c.lNoMessage + c.lMalformed, c.lLines);
    EXPECT_EQ(c.lBadParity, 0);
    EXPECT_EQ(c.lMalformed, 0);
    EXPECT_GT(c.lTaken, 15000) << c.lNotL1 << " not L1, " << c.lNoMessage << " without a baseband message";
    for (size_t i = 1; i < msgs.size(); ++i) ASSERT_LE(msgs[i - 1].llT, msgs[i].llT) << i;
}

TEST_F(PackageIntake, ReplayedSbasMessagesFillTheStoreWithTheirRecordedTimes)
{
    ASSERT_TRUE(std::ifstream(SbasFile()).good()) << "recording missing: " << SbasFile();
    std::vector<zolbb::SbasRecord> all;
    zolbb::SbasReadCounts c;
    ASSERT_TRUE(zolbb::ReadSbasMessages(SbasFile(), nullptr, all, c));
    Reports rep;
    zolbb::Replay r(rep.Sink());
    zolbb::ReplayOptions o;
    o.strObs = DataDir() + "rover.obs";
    o.aNav = {DataDir() + "base.nav"};
    o.lCount = 5;
    o.strSbas = SbasFile();
    ASSERT_TRUE(r.Open(o)) << rep.All();
    zolbb::Schedule s;
    zolbb::Output out;
    size_t sent = 0;
    int outputs = 0;
    while (r.Next(s, 0, out)) {
        ++outputs;
        for (const auto& pkg : out.aPackage) ASSERT_EQ(0, w->Process(std::vector<uint8_t>(pkg.begin() + 60, pkg.end())));
        sent += out.uSbasCount;
        // the messages of the recorded second that maps onto this epoch
        size_t want = 0;
        for (const zolbb::SbasRecord& m : all) want += m.llT - all.front().llT <= 1000LL * (outputs - 1);
        EXPECT_EQ(sent, want) << outputs;
    }
    ASSERT_EQ(outputs, 5);
    EXPECT_TRUE(rep.Has("another day than the observations")) << rep.All();
    // The last type-26 message of PRN 122 sent is in its cell, with its own time.
    const zolbb::SbasRecord* last = nullptr;
    for (size_t i = 0; i < sent; ++i) {
        uint32_t prn;
        std::memcpy(&prn, all[i].aRecord.data(), 4);
        if (all[i].iType == 26 && prn == 122) last = &all[i];
    }
    ASSERT_NE(last, nullptr);
    const auto& cell = w->nav.astSbasType26[2];
    EXPECT_EQ(0, std::memcmp(&cell.stData, last->aRecord.data(), 144));
    EXPECT_EQ(cell.usWeek, 2353);
    EXPECT_EQ(static_cast<int64_t>(cell.uiMs), last->llMsOfWeek);
    EXPECT_EQ(cell.ucUpdated, 1);
}

// Observations of the messages' own hour: nothing is moved, each message
// goes out before the first epoch at or after its recorded time.
TEST(ReplayOfARecording, SbasMessagesOfTheObservationsHourKeepTheirTimes)
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    const std::string nav =
        std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/sbas_navbits/cssrlib_046r_rnx.nav";
    ASSERT_TRUE(std::ifstream(SbasFile()).good()) << "recording missing: " << SbasFile();
    std::vector<zolbb::SbasRecord> all;
    zolbb::SbasReadCounts c;
    ASSERT_TRUE(zolbb::ReadSbasMessages(SbasFile(), nullptr, all, c));
    std::string obs = H("     3.04           OBSERVATION DATA    G", "RINEX VERSION / TYPE") +
                      H("G    1 C1C", "SYS / # / OBS TYPES") +
                      H("  2025     2    15    17     0   10.0000000     GPS", "TIME OF FIRST OBS") +
                      H("", "END OF HEADER");
    for (int sec : {10, 11, 20}) {
        char b[64];
        std::snprintf(b, sizeof(b), "> 2025 02 15 17 00 %2d.0000000  0  1\n", sec);
        obs += std::string(b) + "G05" + F(21000000.0 + sec) + "\n";
    }
    const std::string path = WriteTemp(obs);
    ASSERT_FALSE(path.empty());
    Reports rep;
    zolbb::Replay r(rep.Sink());
    zolbb::ReplayOptions o;
    o.strObs = path;
    o.aNav = {nav};
    o.strSbas = SbasFile();
    ASSERT_TRUE(r.Open(o)) << rep.All();
    zolbb::Schedule sch;
    zolbb::Output out;
    size_t sent = 0;
    std::vector<int64_t> epochs;
    while (r.Next(sch, 0, out)) {
        sent += out.uSbasCount;
        epochs.push_back(out.llMsOfWeek);
        size_t want = 0;
        for (const zolbb::SbasRecord& m : all) want += m.llT <= 2353 * 604800000LL + out.llMsOfWeek;
        EXPECT_EQ(sent, want) << out.llMsOfWeek;
    }
    unlink(path.c_str());
    EXPECT_EQ(epochs.size(), 3u);
    EXPECT_GT(sent, 0u);
    EXPECT_FALSE(rep.Has("another day")) << rep.All();
}

}  // namespace

// Every satellite of a replayed epoch that the navigation file has an
// ephemeris for is in the epoch's visibility list under the number the
// intake gives its observations (QZSS included).
TEST_F(PackageIntake, ReplayedEpochListsItsObservedSatellitesAsVisible)
{
    zolbb::ReplayOptions o = RoverRecording();
    ASSERT_TRUE(std::ifstream(o.strObs).good()) << "recording missing: " << o.strObs << " (ZOL_DATA_DIR)";
    Reports rep;
    zolbb::Replay r(rep.Sink());
    o.lCount = 2;
    ASSERT_TRUE(r.Open(o)) << rep.All();
    zolbb::Schedule s;
    zolbb::Output out;
    ASSERT_TRUE(r.Next(s, 0, out));
    for (const std::vector<uint8_t>& msg : out.aPackage)
        ASSERT_EQ(0, w->Process(std::vector<uint8_t>(msg.begin() + 60, msg.end()))) << Log();
    ASSERT_TRUE(w->Bit(BBBIT_RANGE));
    const StRangeEpoch_t& ep = w->epochs[0];
    std::set<unsigned> observed, visible;
    for (uint32_t i = 0; i < ep.uiObsCount; ++i) observed.insert(ep.astObs[i].usSatIndex);
    for (uint32_t i = 0; i < w->pkg.stSatVis.uiCount; ++i) {
        StSatVisEntry_t e;
        std::memcpy(&e, &w->pkg.stSatVis.astEntry[i], sizeof(e));
        visible.insert(e.usSatIndex);
    }
    std::string vis;
    for (unsigned v : visible) vis += " " + std::to_string(v);
    int qzss = 0;
    for (unsigned sat : observed) {
        if (sat >= 33 && sat <= 37) {
            ++qzss;
            EXPECT_TRUE(visible.count(sat)) << "QZSS " << sat << " not among" << vis;
        }
    }
    EXPECT_GE(qzss, 2) << "the recording tracks QZSS";
}

// Navigation records with a value that its field of the baseband's words
// cannot hold (an orbit term beyond the field's range, a negative square
// root of the semi-major axis or eccentricity, a GLONASS position beyond its
// 27 bits) are left out whole and counted: the receiver gets neither their
// ephemeris messages nor any word of them, and every other record as before.
TEST_F(PackageIntake, NavigationRecordsTheWordsCannotHoldAreLeftOutAndCounted)
{
    const std::string nav = DataDir() + "base.nav";
    std::ifstream in(nav);
    ASSERT_TRUE(in.good()) << "recording missing: " << nav << " (ZOL_DATA_DIR)";
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    struct Bad {
        const char* sat;   // every record of it is spoiled
        int line;          // broadcast-orbit line (1-7) of the value
        int field;         // 0-3 within the line
        const char* value;
        unsigned satIndex;
    };
    const Bad bad[] = {
        {"G05", 1, 1, " 5.000000000000E+04", 5},     // Crs: 16 bits of 2^-5 m hold 1024 m
        {"J02", 2, 1, "-1.000000000000E-01", 34},    // eccentricity below 0
        {"E04", 2, 0, " 1.000000000000E+00", 78},    // Cuc: 16 bits of 2^-29 rad
        {"C01", 2, 3, "-5.000000000000E+03", 161},   // square root of A below 0 (a GEO: D2 pages)
        {"C23", 4, 1, " 1.000000000000E+05", 183},   // Crc: 18 bits of 2^-6 m
        {"R01", 1, 0, " 1.000000000000E+06", 38},    // X: 27 bits of 2^-11 km
    };
    int spoiled = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        for (const Bad& b : bad) {
            if (lines[i].compare(0, 3, b.sat) != 0) continue;
            std::string& l = lines[i + static_cast<size_t>(b.line)];
            ASSERT_GE(l.size(), 4u + 19u * static_cast<size_t>(b.field + 1)) << l;
            l.replace(4 + 19 * static_cast<size_t>(b.field), 19, b.value);
            ++spoiled;
        }
    }
    ASSERT_GE(spoiled, static_cast<int>(sizeof(bad) / sizeof(bad[0])));
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    const std::string path = WriteTemp(text);
    ASSERT_FALSE(path.empty());

    Reports rep;
    zolbb::Replay r(rep.Sink());
    zolbb::ReplayOptions o;
    o.strObs = DataDir() + "rover.obs";
    o.aNav = {path};
    o.lCount = 2;
    ASSERT_TRUE(r.Open(o)) << rep.All();
    std::remove(path.c_str());
    EXPECT_EQ(spoiled, r.NavLeftOut());
    EXPECT_TRUE(rep.Has(std::to_string(spoiled) + " navigation record(s) left out: a value does not fit its field"))
        << rep.All();
    EXPECT_TRUE(rep.Has("G05 line")) << rep.All();
    zolbb::Schedule s;
    zolbb::Output out;
    while (r.Next(s, 0, out))
        for (const auto& pkg : out.aPackage) ASSERT_EQ(0, w->Process(std::vector<uint8_t>(pkg.begin() + 60, pkg.end())));
    auto held = [&](unsigned q) {
        if (q <= 37) {
            StGpsEphem_t e;
            std::memcpy(&e, &w->nav.astGpsEph[q - 1].stEph, sizeof(e));
            return e.uSatIndex != 0;
        }
        if (q <= 61) {
            StGloEphem_t e;
            std::memcpy(&e, &w->nav.astGloEph[q - 38].stEph, sizeof(e));
            return e.usSatIndex != 0;
        }
        if (q <= 110) {
            StGalEphem_t e;
            std::memcpy(&e, &w->nav.astGalEph[q - 75].stEph, sizeof(e));
            return e.uSatIndex != 0;
        }
        StBdsEphem_t e;
        std::memcpy(&e, &w->nav.astBdsEph[q - 161].stEph, sizeof(e));
        return e.uSatIndex != 0;
    };
    for (const Bad& b : bad) EXPECT_FALSE(held(b.satIndex)) << b.sat << " reached the receiver";
    // Neighbours of each system still come through.
    for (unsigned q : {7u, 35u, 81u, 162u, 184u, 39u}) EXPECT_TRUE(held(q)) << "satellite " << q;
}

// The recordings' navigation files hold no record the words cannot carry.
TEST(ReplayOfARecording, EveryRecordOfTheRecordingsFitsTheBroadcastWords)
{
    const std::string anchors = zoltest::DataDir() + "/anchors/";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"rinex/static_1m_2024/rover.obs", "rinex/static_1m_2024/base.nav"},
        {"rinex/kinematic_5km_2021/SEPT265G.21O", "rinex/kinematic_5km_2021/SEPT2650.21P"},
        {"rinex/static_3km_2005/07590920.05o", "rinex/static_3km_2005/07590920.05n"},
        {"rinex/static_1m_2024/rover.obs", "sbas_navbits/cssrlib_046r_rnx.nav"},
    };
    for (const auto& f : files) {
        ASSERT_TRUE(std::ifstream(anchors + f.second).good()) << "recording missing: " << f.second;
        Reports rep;
        zolbb::Replay r(rep.Sink());
        zolbb::ReplayOptions o;
        o.strObs = anchors + f.first;
        o.aNav = {anchors + f.second};
        // The SBAS hour's file (2025) has no observations of its day here:
        // an empty slice of the 2024 recording carries it, since the replay
        // refuses navigation data that serves none of its epochs.
        if (f.second.find("sbas_navbits") != std::string::npos) o.lCount = 0;
        ASSERT_TRUE(r.Open(o)) << rep.All();
        EXPECT_EQ(0, r.NavLeftOut()) << f.second << ": " << rep.All();
    }
}

namespace {

// The unread bytes of a socket, read from the kernel's table of UDP sockets:
// only the socket at that port on the loopback (or every) address counts.
TEST(SocketQueue, UnreadBytesAreThoseOfTheSocketAtThePort)
{
    const std::string table =
        "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
        "  101: 0100007F:AFC8 00000000:0000 07 00000000:00004440 00:00000000 00000000  1000        0 5001 2 0000000000000000 0\n"
        "  102: 0100007F:AFC9 00000000:0000 07 00000010:00000000 00:00000000 00000000  1000        0 5002 2 0000000000000000 0\n"
        "  103: 00000000:1F90 00000000:0000 07 00000000:00000340 00:00000000 00000000     0        0 5003 2 0000000000000000 0\n"
        "  104: 0200007F:1F91 00000000:0000 07 00000000:00000340 00:00000000 00000000     0        0 5004 2 0000000000000000 0\n";
    const struct {
        unsigned port;
        long unread;
    } kCases[] = {
        {0xAFC8, 0x4440},  // queued on 127.0.0.1
        {0xAFC9, 0},       // nothing queued (bytes waiting to go out do not count)
        {0x1F90, 0x340},   // bound to every address
        {0x1F91, -1},      // another loopback address: not the bus's
        {0x1234, -1},      // no socket at the port
    };
    for (const auto& c : kCases) EXPECT_EQ(c.unread, zolbb::UdpUnreadBytes(table, c.port)) << std::hex << c.port;
    EXPECT_EQ(-1, zolbb::UdpUnreadBytes("", 0xAFC8));
}

// This host's table: a datagram sent to a socket is counted until the socket
// reads it, and then nothing is.
TEST(SocketQueue, ADatagramCountsUntilItIsRead)
{
    const int rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int tx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(rx, 0);
    ASSERT_GE(tx, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(rx, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)));
    socklen_t len = sizeof(sa);
    ASSERT_EQ(0, getsockname(rx, reinterpret_cast<sockaddr*>(&sa), &len));
    const unsigned port = ntohs(sa.sin_port);
    EXPECT_EQ(0, zolbb::UdpUnreadBytes(port));
    // As large as a device table on the bus.
    const std::string datagram(11492, 't');
    ASSERT_EQ(static_cast<ssize_t>(datagram.size()),
              sendto(tx, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)));
    EXPECT_GE(zolbb::UdpUnreadBytes(port), static_cast<long>(datagram.size()));
    char buf[16384];
    ASSERT_EQ(static_cast<ssize_t>(datagram.size()), recv(rx, buf, sizeof(buf), 0));
    EXPECT_EQ(0, zolbb::UdpUnreadBytes(port));
    close(tx);
    close(rx);
    EXPECT_EQ(-1, zolbb::UdpUnreadBytes(port));
}

}  // namespace
