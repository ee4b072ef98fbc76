// The matched and fast RTK logs on hand-made records: the fields and texts
// each form prints, the edge cases of their bodies, and bad records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "logs/solution/tests/TestLogContext.h"
#include "modules/records/rtk/RtkLogRecords.h"
#include "logs/solution/rtk/RtkLogs.h"
#include "common/enumtext/zol_enumtext.h"
#include "common/util/zol_util.h"

namespace {

// Radians per degree. The records hold latitude, longitude and angles in radians while the tests
// write degrees, so a latitude of 35.13469901 * kDeg must print again as 35.13469901000.
constexpr double kDeg = 0.017453292519943334;

// The address 0x20 comes back in the binary header, where the position test compares it, so change
// both together.
StLogOutPort_t Port()
{
    StLogOutPort_t p;
    memset(&p, 0, sizeof p);
    strcpy(p.szPortName, "COM1");
    p.ucPortAddr = 0x20;
    p.ucActive = 1;
    return p;
}

// Week and milliseconds are the only parts that vary. The milliseconds given here are what the
// tests expect at offset 16 of a binary output.
OEM4_BINARY_HEADER Header(uint16_t week, uint32_t ms)
{
    OEM4_BINARY_HEADER h;
    memset(&h, 0, sizeof h);
    h.ucSync[0] = 0xAA;
    h.ucSync[1] = 0x44;
    h.ucSync[2] = 0x12;
    h.ucHeaderLen = 28;
    h.ucTimeStatus = 160;
    h.usWeek = week;
    h.uiMs = ms;
    return h;
}

// Builds a record on the heap with each unset byte zero, including the satellite entries. Tests
// rely on that: they add just the satellites, references or spreads they examine and may count on
// nothing else being present.
std::unique_ptr<StMatchedLogRec_t> Matched()
{
    auto r = std::make_unique<StMatchedLogRec_t>();
    memset(r.get(), 0, sizeof *r);
    r->stHeader = Header(2320, 30600000);
    StRtkSolution_t& s = r->stSolution;
    s.usWeek = 2320;
    // The same instant as the header: 30600.0 s of the week is 30600000 ms.
    s.dSecOfWeek = 30600.0;
    // Mode 5 with position type 50 is the ordinary solved case; the logs print them as 01 and
    // NARROW_INT.
    s.uiMode = 5;
    s.uiPosType = 50;
    s.dLat = 35.13469901 * kDeg;
    s.dLon = 136.97757549 * kDeg;
    s.dHeight = 104.8626;
    s.dX = -3742384.1234;
    s.dY = 3500859.5678;
    s.dZ = 3648956.9012;
    s.afStd[0] = 0.005f;
    s.afStd[1] = 0.004f;
    s.afStd[2] = 0.009f;
    s.adBaseline[0] = 0.5;
    s.adBaseline[1] = -0.25;
    s.adBaseline[2] = 0.75;
    s.ausCount[0] = 20;
    s.ausCount[1] = 18;
    s.ausCount[2] = 17;
    s.ausCount[3] = 16;
    s.uiSignalMask = 0x1234;
    s.uiExtStatus = 0xabcd;
    // Six digits on purpose: the station field holds four characters, so the logs have to shorten
    // the number to 3456.
    s.uiBaseStationId = 123456;
    // A bit is set above the low byte so that the test can tell a masked value from the whole one:
    // 0x101 would print as 257, its low byte as 1.
    r->uiBaseEpochFlag = 0x101;
    r->iReliability = 3;
    return r;
}

// The fast counterpart of Matched(), with status 0 for a computed position. Its time is half a
// second later, which gives the differential age test a fractional part to check.
std::unique_ptr<StFastLogRec_t> Fast()
{
    auto r = std::make_unique<StFastLogRec_t>();
    memset(r.get(), 0, sizeof *r);
    r->stHeader = Header(2320, 30600500);
    r->usWeek = 2320;
    r->uiMs = 30600500;
    StArtkSolution_t& s = r->stSolution;
    s.iStatus = 0;
    s.uiMode = 5;
    s.uiPosType = 50;
    s.uiStationId = 7;
    s.dLat = 35.0 * kDeg;
    s.dLon = 137.0 * kDeg;
    s.dHeight = 100.0;
    s.fGdop = 2.0f;
    s.fPdop = 1.5f;
    s.fHdop = 0.8f;
    s.fTdop = 0.6f;
    // The tracked, used and multi-frequency counts are separate from the list below, but usUsed
    // also tells the DOP log how many of the ausUsed entries to print.
    s.usTracked = 8;
    s.usUsed = 3;
    s.usMultiFreq = 9;
    s.ausUsed[0] = 5;
    s.ausUsed[1] = 12;
    s.ausUsed[2] = 165;
    s.fDiffAge_s = 1.5f;
    // Non-zero, so the velocity starts as not computed; the velocity test sets it to 0 before it
    // expects SOL_COMPUTED.
    s.iVelStatus = 1;
    s.fElevMask_deg = 5.0f;
    return r;
}

typedef int (*Handler)(const void*, int, StLogOutPort_t*, char*, int*, const StLogTypeEntry_t*);

// Runs one handler and returns exactly the bytes it reports, so binary zeros survive in the
// string. The length starts at 0, which makes a handler that sends nothing yield an empty string.
// Pass expect as 1 for records that must be refused.
std::string Emit(Handler h, const void* rec, int len, int expect = 0)
{
    // Static because 64 KiB is large for a stack frame. Each call overwrites it, so the result has
    // to be copied out before the next handler runs.
    static char out[65536];
    int n = 0;
    StLogOutPort_t p = Port();
    EXPECT_EQ(expect, h(rec, len, &p, out, &n, nullptr));
    return std::string(out, static_cast<size_t>(n));
}

// The body of a '#' log: between ';' and '*'.
std::string Body(const std::string& s)
{
    // The search for '*' starts at the end because the checksum follows the last one. A text
    // without both marks in this order gives an empty body, which then fails the field count
    // checks.
    const size_t a = s.find(';'), b = s.rfind('*');
    if (a == std::string::npos || b == std::string::npos || b < a) return "";
    return s.substr(a + 1, b - a - 1);
}

// Splits at each comma and keeps empty fields, quotes included. A trailing comma therefore adds
// one empty last field: "0,0," gives three fields, and an empty string gives one.
std::vector<std::string> Fields(const std::string& s)
{
    std::vector<std::string> f;
    size_t i = 0;
    for (;;) {
        const size_t j = s.find(',', i);
        f.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
        if (j == std::string::npos) break;
        i = j + 1;
    }
    return f;
}

// A binary output: header fields and a good CRC.
struct Bin {
    uint16_t id, len;
    uint8_t addr;
    uint32_t ms;
    std::string body;
};
// Reads the fields at their header offsets: identifier at 4, port address at 7, body length at 8
// and milliseconds at 16. Copying with memcpy avoids any alignment demand on the string's data.
Bin Binary(const std::string& s)
{
    Bin b{};
    // The smallest possible output is the 28-byte header and the 4-byte CRC. EXPECT doesn't stop
    // the function, so the return below is what keeps the copies from reading past a short string.
    EXPECT_GE(s.size(), 32u);
    if (s.size() < 32) return b;
    memcpy(&b.id, s.data() + 4, 2);
    memcpy(&b.len, s.data() + 8, 2);
    b.addr = static_cast<uint8_t>(s[7]);
    memcpy(&b.ms, s.data() + 16, 4);
    // The header's length counts the body alone, so the header and the CRC are added to reach the
    // full size.
    EXPECT_EQ(s.size(), 28u + b.len + 4u);
    uint32_t crc;
    memcpy(&crc, s.data() + s.size() - 4, 4);
    // The CRC covers header and body, that is everything before its own four bytes.
    EXPECT_EQ(crc, CalculateCRC32(s.data(), static_cast<int>(s.size() - 4)));
    b.body = s.substr(28, b.len);
    return b;
}

} // namespace

TEST(MatchedLogs, PositionFieldsStationSolutionAgeAndTime)
{
    auto r = Matched();
    const std::vector<std::string> f = Fields(Body(Emit(Log_MATCHEDPOSA, r.get(), sizeof *r)));
    // A fatal check, because the lines below index up to f[20] and would read outside the vector
    // if the log were shorter.
    ASSERT_EQ(f.size(), 21u);
    EXPECT_EQ(f[0], "SOL_COMPUTED");
    EXPECT_EQ(f[1], "NARROW_INT");
    EXPECT_EQ(f[2], "35.13469901000");
    EXPECT_EQ(f[6], "WGS84");
    EXPECT_EQ(f[7], "0.0050");
    EXPECT_EQ(f[10], "\"3456\""); // 123456 keeps its last four digits, nothing behind them
    EXPECT_EQ(f[12], "3.000");    // the reliability level
    EXPECT_EQ(f[13], "20");
    EXPECT_EQ(f[17], "1");        // low byte of the base-epoch flag
    EXPECT_EQ(f[18], "01");       // mode 5
    EXPECT_EQ(f[19], "12");
    EXPECT_EQ(f[20], "34");
    // Height above the geoid plus the undulation is the ellipsoidal height.
    EXPECT_NEAR(std::atof(f[4].c_str()) + std::atof(f[5].c_str()), 104.8626, 1e-3);

    const Bin b = Binary(Emit(Log_MATCHEDPOSB, r.get(), sizeof *r));
    EXPECT_EQ(b.id, 96);
    EXPECT_EQ(b.len, 72);
    EXPECT_EQ(b.addr, 0x20);
    EXPECT_EQ(b.ms, 30600000u);
    // The station identifier lies at offset 52 of the 72-byte body, cut to the same four digits as
    // in the text form.
    EXPECT_EQ(b.body.substr(52, 4), "3456");

    // The same record with another mode and a short station number: mode 1 prints 00, and 12
    // prints without padding between its quotes.
    r->stSolution.uiMode = 1;
    r->stSolution.uiBaseStationId = 12;
    const std::string s = Emit(Log_MATCHEDPOSA, r.get(), sizeof *r);
    EXPECT_NE(s.find(",\"12\","), std::string::npos) << s;
    EXPECT_EQ(Fields(Body(s))[18], "00");
}

TEST(MatchedLogs, MatchedSolutionListsGpsAndBdsEntriesInRecordOrder)
{
    auto r = Matched();
    StRtkSolution_t& s = r->stSolution;
    // The indexes test the edges of the systems the log lists: 3 and 37 count as GPS, 170 and 223
    // as BDS, while 40, 80 and 224 must be left out.
    const uint16_t sats[] = {3, 40, 170, 80, 37, 223, 224};
    for (int i = 0; i < 7; ++i) {
        s.astSat[i].usSatIndex = sats[i];
        s.astSat[i].astAmb[0].uiKind = 1;
        // The value grows with the position, 10.25, 11.25 and so on, so a printed ambiguity shows
        // which entry it came from.
        s.astSat[i].astAmb[0].dAmbiguity = 10.25 + i;
    }
    // An entry beyond the entry count still counts: all 70 are walked.
    s.astSat[69].usSatIndex = 5;
    s.usSatCount = 7;
    // Slot 0 and slot 3 are the reference satellites that fields 4 and 5 print.
    s.ausRefSat[0] = 3;
    s.ausRefSat[3] = 170;
    const std::vector<std::string> f = Fields(Body(Emit(Log_MATCHEDSOLUTIONA, r.get(), sizeof *r)));
    ASSERT_GE(f.size(), 10u);
    EXPECT_EQ(f[0], "SOL_COMPUTED");
    EXPECT_EQ(f[2], "3"); // 3, 37, 5
    EXPECT_EQ(f[3], "2"); // 170, 223
    EXPECT_EQ(f[4], "3");
    EXPECT_EQ(f[5], std::to_string(170 & 0xff));
    EXPECT_EQ(f[9], "5");
    // Ten summary fields, then seven for each of the five listed entries, 45 in all. The exact
    // count also shows that no trailing comma follows the last entry.
    ASSERT_EQ(f.size(), 10u + 5u * 7u);
    // GPS and BDS entries stay mixed as they stand in the record; they aren't grouped by system.
    // Entry i starts at field 10 + 7 * i.
    const int order[] = {3, 170, 37, 223, 5};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f[10 + 7 * i], std::to_string(order[i]));
    EXPECT_EQ(f[11], GetMatchAmbiguityType(1));
    EXPECT_EQ(f[12], "10.2500");

    const Bin b = Binary(Emit(Log_MATCHEDSOLUTIONB, r.get(), sizeof *r));
    EXPECT_EQ(b.id, 2020);
    // A fixed part of 40 bytes and 40 for each entry: 240 bytes for five.
    EXPECT_EQ(b.len, 40 + 40 * 5);
    EXPECT_EQ(b.ms, 30600000u);

    // Mode 0: the summary says INVALID_FIX while the position log stays computed.
    for (auto& e : s.astSat) e.usSatIndex = 0;
    s.uiMode = 0;
    const std::string t = Emit(Log_MATCHEDSOLUTIONA, r.get(), sizeof *r);
    EXPECT_EQ(Fields(Body(t))[0], "INVALID_FIX");
    EXPECT_EQ(Body(t).substr(Body(t).size() - 2), "0,") << t; // no entries: count and comma before '*'
    EXPECT_EQ(Fields(Body(Emit(Log_MATCHEDPOSA, r.get(), sizeof *r)))[0], "SOL_COMPUTED");
}

TEST(MatchedLogs, RtkDataEntriesReferencesAndTheBodyLimit)
{
    struct Case {
        const char* what;
        int sats;       // solution entries
        int refGroups;  // active groups with a reference satellite
        int entries;    // expected body entries
    };
    const Case cases[] = {
        {"no entries", 0, 0, 0},
        {"entries then references", 3, 2, 5},
        // 70 entries and four references would not fit: the body holds 70.
        {"a full solution and references", 70, 4, 70},
        // More entries than the solution holds: an empty body.
        {"a count past the solution", 71, 0, 0},
    };
    // Each case runs the binary and text forms on the same record, so the entry count has to agree
    // between the two.
    for (const Case& c : cases) {
        auto r = Matched();
        StRtkSolution_t& s = r->stSolution;
        s.usSatCount = static_cast<uint16_t>(c.sats);
        // The second bound protects the test itself: the array has 70 entries, so in the 71 case
        // only the count goes beyond it.
        for (int i = 0; i < c.sats && i < 70; ++i) {
            s.astSat[i].usSatIndex = static_cast<uint16_t>(1 + i);
            s.astSat[i].stCombined.uiKind = 1;
            s.astSat[i].dPhaseResidualSum = 0.5;
        }
        // A group needs both a reference satellite and a non-zero count in slot 1 to be active.
        // The indexes from 100 on can't be mistaken for the ordinary ones, which start at 1.
        for (int g = 0; g < c.refGroups; ++g) {
            s.ausRefSat[g] = static_cast<uint16_t>(100 + g);
            s.ausSlot1Count[g] = 1;
        }
        const Bin b = Binary(Emit(Log_RTKDATAB, r.get(), sizeof *r));
        // 108 fixed bytes and 12 for each entry: five entries give 168, a full body of 70 gives
        // 948.
        EXPECT_EQ(b.len, 108 + 12 * c.entries) << c.what;
        const std::string a = Body(Emit(Log_RTKDATAA, r.get(), sizeof *r));
        const std::vector<std::string> f = Fields(a);
        ASSERT_GE(f.size(), 30u) << c.what;
        // Field 29 is the entry count and the last of the 30 fixed fields; three fields for each
        // entry follow.
        EXPECT_EQ(f[29], std::to_string(c.entries)) << c.what;
        if (c.entries == 0) {
            EXPECT_EQ(a.substr(a.size() - 2), "0,") << c.what << ": " << a;
            const std::string ab = Emit(Log_RTKDATA, r.get(), sizeof *r);
            EXPECT_EQ(ab.substr(ab.size() - 9), "<\t0 0\r\n\r\n") << c.what; // the empty closing line
        } else {
            EXPECT_EQ(f.size(), 30u + 3u * c.entries) << c.what;
            EXPECT_NE(a.back(), ',') << c.what;
        }
        // This compares pointers, not text. The loop variable refers to the array's own elements,
        // so it picks out the second case.
        if (c.what == cases[1].what) {
            // References follow the ordinary entries with value 0.
            EXPECT_EQ(f[30 + 9], "100");
            // Three ordinary entries of three fields fill f[30] to f[38], so the first reference
            // begins at f[39].
            EXPECT_EQ(f[30 + 10], "REFERENCE");
            EXPECT_EQ(f[30 + 11], "0.000000000");
            EXPECT_EQ(f[0], "SOL_COMPUTED");
            EXPECT_EQ(f[2], "0000abcd");
            EXPECT_EQ(f[11], GetRTKDataSearcherType(5));
        }
    }
}

TEST(MatchedLogs, BaselineAndWholeRecord)
{
    auto r = Matched();
    const std::vector<std::string> f = Fields(Body(Emit(Log_BSLNXYZA, r.get(), sizeof *r)));
    ASSERT_EQ(f.size(), 17u);
    EXPECT_EQ(f[1], "NARROW_INT");
    EXPECT_EQ(f[2], "0.5000");
    EXPECT_EQ(f[3], "-0.2500");
    EXPECT_EQ(f[8], "\"3456\"");
    EXPECT_EQ(f[14], "01");
    // The binary baseline body has a fixed length of 56 bytes, with no entries to add.
    EXPECT_EQ(Binary(Emit(Log_BSLNXYZB, r.get(), sizeof *r)).len, 56);

    const std::string w = Emit(Log_MATCHEDRESULTB, r.get(), sizeof *r);
    ASSERT_EQ(w.size(), 9932u);
    const Bin b = Binary(w);
    EXPECT_EQ(b.id, 2022);
    EXPECT_EQ(b.len, 9900);
    // The solution is copied byte for byte. It starts 32 bytes into the output, which is 4 bytes
    // into the body after the 28-byte header.
    EXPECT_EQ(0, memcmp(w.data() + 32, &r->stSolution, sizeof r->stSolution));
}

// A moving base's position uncertainty the record carries (mm: horizontal,
// up) comes with the position log's deviations, in quadrature; the baseline
// log keeps the baseline's.
TEST(MatchedLogs, MovingBaseSpreadWidensThePositionNotTheBaseline)
{
    auto r = Matched();
    // Millimetres here, metres in the log. The horizontal value applies to both horizontal
    // deviations and swamps their few millimetres, so both print as 1.2000.
    r->ausBaseSpread_mm[0] = 1200;
    r->ausBaseSpread_mm[1] = 2500;
    const std::vector<std::string> p = Fields(Body(Emit(Log_MATCHEDPOSA, r.get(), sizeof *r)));
    ASSERT_EQ(p.size(), 21u);
    EXPECT_EQ(p[7], "1.2000");  // sqrt(0.005^2 + 1.2^2)
    EXPECT_EQ(p[8], "1.2000");
    EXPECT_EQ(p[9], "2.5000");
    EXPECT_EQ(p[1], "NARROW_INT");
    const std::vector<std::string> b = Fields(Body(Emit(Log_BSLNXYZA, r.get(), sizeof *r)));
    ASSERT_EQ(b.size(), 17u);
    EXPECT_EQ(b[5], "0.0050");
    EXPECT_EQ(b[6], "0.0040");
    EXPECT_EQ(b[7], "0.0090");
}

// Runs each listed handler on a null record, a negative length and a length one byte short. All
// must return 1 and leave the output length at 0.
TEST(RtkLogs, BadRecordsSendNothing)
{
    auto m = Matched();
    auto f = Fast();
    const Handler matched[] = {Log_MATCHEDPOSA, Log_MATCHEDPOSB, Log_RTKDATAA, Log_RTKDATA, Log_BSLNXYZA,
                               Log_MATCHEDSOLUTIONA, Log_MATCHEDRESULTB};
    const Handler fast[] = {Log_RTKPOSA, Log_RTKVELA, Log_RTKDOPA, Log_FASTSOLUTIONA, Log_FASTRTKSOLUTIONB};
    for (Handler h : matched) {
        EXPECT_EQ(Emit(h, nullptr, sizeof *m, 1), "");
        EXPECT_EQ(Emit(h, m.get(), -1, 1), "");
        EXPECT_EQ(Emit(h, m.get(), sizeof *m - 1, 1), ""); // never read past a short record
    }
    for (Handler h : fast) {
        EXPECT_EQ(Emit(h, nullptr, sizeof *f, 1), "");
        // The most negative int, which a check that subtracts from the length or negates it could
        // get wrong.
        EXPECT_EQ(Emit(h, f.get(), static_cast<int>(0x80000000u), 1), "");
        EXPECT_EQ(Emit(h, f.get(), sizeof *f - 1, 1), "");
    }
}

TEST(FastLogs, PositionCountsDifferentialAgeAndNoSolution)
{
    auto r = Fast();
    StArtkSolution_t& s = r->stSolution;
    s.usTracked = 8;
    s.usUsed = 10;      // bytes 65 and 66
    s.usMultiFreq = 9;  // byte 67
    // The newest base time lives in the shared test context, so it is set here rather than
    // assumed. Zero stands for no base epoch.
    TestLogContext().dNewestBaseTime = 0.0;
    std::vector<std::string> f = Fields(Body(Emit(Log_RTKPOSA, r.get(), sizeof *r)));
    ASSERT_EQ(f.size(), 21u);
    EXPECT_EQ(f[1], "NARROW_INT");
    EXPECT_EQ(f[10], "\"7\"");
    EXPECT_EQ(f[11], "1.500"); // no base epoch yet: the engine's age
    // Used 10 and multi-frequency 9 are both above the 8 tracked satellites, yet the four printed
    // counts are each 8. Joining them checks all four at once.
    EXPECT_EQ(f[13] + f[14] + f[15] + f[16], "8888");

    // Weeks and seconds joined into one count of seconds. The record is at 30600.5 s of the same
    // week, so the age becomes 2.5 s in place of the engine's 1.5 s.
    TestLogContext().dNewestBaseTime = 2320 * 604800.0 + 30598.0;
    f = Fields(Body(Emit(Log_RTKPOSA, r.get(), sizeof *r)));
    EXPECT_EQ(f[11], "2.500");

    // Without a solution the type prints as NONE although uiPosType is still 50, and the age goes
    // back to the engine's 1.500 although a base epoch is present.
    s.iStatus = 1;
    f = Fields(Body(Emit(Log_RTKPOSA, r.get(), sizeof *r)));
    EXPECT_EQ(f[0], "INSUFFICIENT_OBS");
    EXPECT_EQ(f[1], "NONE");
    EXPECT_EQ(f[11], "1.500");
    // Put back to zero because later tests share this context.
    TestLogContext().dNewestBaseTime = 0.0;
    const Bin b = Binary(Emit(Log_RTKPOSB, r.get(), sizeof *r));
    EXPECT_EQ(b.id, 141);
    EXPECT_EQ(b.ms, 30600500u);
}

TEST(FastLogs, DopVelocityAndWholeSet)
{
    auto r = Fast();
    std::string d = Body(Emit(Log_RTKDOPA, r.get(), sizeof *r));
    EXPECT_EQ(d.substr(0, 6), "2.0000");
    // Elevation mask, satellite count, then the satellites themselves.
    EXPECT_NE(d.find(",5.0,3,5,12,165"), std::string::npos) << d;
    // The fixed part is 28 bytes and each satellite adds 4, so three make 40.
    EXPECT_EQ(Binary(Emit(Log_RTKDOPB, r.get(), sizeof *r)).len, 28 + 12);

    r->stSolution.usUsed = 71; // longer than the body holds
    EXPECT_EQ(Binary(Emit(Log_RTKDOPB, r.get(), sizeof *r)).len, 28);
    r->stSolution.usUsed = 3;
    // With no position solution the five DOP values and the count print as zero, and the satellite
    // list is dropped although usUsed is 3. The elevation mask of 5.0 stays.
    r->stSolution.iStatus = 1;
    EXPECT_EQ(Body(Emit(Log_RTKDOPA, r.get(), sizeof *r)), "0.0000,0.0000,0.0000,0.0000,0.0000,5.0,0");

    // The velocity log goes by its own status: iStatus is still 1 here, and the log must say
    // SOL_COMPUTED all the same.
    r->stSolution.iVelStatus = 0;
    r->stSolution.iVelType = 16;
    r->stSolution.dHorSpeed_mps = 1.25;
    r->stSolution.dTrack_deg = 270.5;
    const std::vector<std::string> v = Fields(Body(Emit(Log_RTKVELA, r.get(), sizeof *r)));
    ASSERT_EQ(v.size(), 8u);
    EXPECT_EQ(v[0], "SOL_COMPUTED");
    EXPECT_EQ(v[1], "NARROW_INT");
    EXPECT_EQ(v[4], "1.2500");
    EXPECT_EQ(v[5], "270.500000");

    const std::string w = Emit(Log_FASTRTKSOLUTIONB, r.get(), sizeof *r);
    // 28 header bytes, the 8988-byte body and 4 CRC bytes.
    ASSERT_EQ(w.size(), 9020u);
    const Bin b = Binary(w);
    EXPECT_EQ(b.id, 6001);
    EXPECT_EQ(b.len, 8988);
}

TEST(FastLogs, FastSolutionEntriesAndClockTerms)
{
    auto r = Fast();
    // The clock terms come from the shared PVT result, not from the fast record. It is cleared
    // before use and again at the end so that no other test sees these values.
    StPvtResult_t& p = TestLogContext().stPvtSolutionSet.stResult;
    memset(&p, 0, sizeof p);
    std::string a = Body(Emit(Log_FASTSOLUTIONA, r.get(), sizeof *r));
    EXPECT_EQ(a.substr(a.size() - 4), "0,0,") << a; // no GPS or BDS entries
    EXPECT_NE(a.find(",0.000000000e+00,0.000000000e+00,"), std::string::npos) << a;

    // The first system with measurements gives the clock terms: GLONASS here.
    p.auiSysCount[1] = 4;
    // The length light travels in one millisecond: divided by 299792458 m/s it gives the
    // 1.000000000e-03 expected below. The deviation beside it prints as 2.5, unscaled.
    p.adClock_m[1] = 299792.458;
    p.adClockStd_m[1] = 2.5;
    // Only 7 and 200 are listed, one GPS and one BDS satellite; 40 and 80 belong to neither.
    const uint16_t sats[] = {40, 7, 200, 80};
    for (int i = 0; i < 4; ++i) {
        StArtkSatRecord_t e;
        memset(&e, 0, sizeof e);
        e.usSatIndex = sats[i];
        e.fAngle84_rad = static_cast<float>(30.0 * kDeg);
        e.fAngle80_rad = static_cast<float>(120.0 * kDeg);
        e.adValueB[2] = 0.125;
        // The satellite block is plain bytes, so each entry is built in a local and copied to its
        // place, i times the entry size from the start.
        memcpy(r->aucSatBlock + i * sizeof e, &e, sizeof e);
    }
    a = Body(Emit(Log_FASTSOLUTIONA, r.get(), sizeof *r));
    const std::vector<std::string> f = Fields(a);
    // Thirteen summary fields and nine for each listed satellite, so the second entry starts at
    // f[22].
    ASSERT_EQ(f.size(), 13u + 2u * 9u) << a;
    EXPECT_EQ(f[9], "1.000000000e-03");
    EXPECT_EQ(f[10], "2.500000000e+00");
    EXPECT_EQ(f[11], "1");
    EXPECT_EQ(f[12], "1");
    EXPECT_EQ(f[13], "7");
    EXPECT_EQ(f[14], "30.0");
    EXPECT_EQ(f[15], "120.0");
    EXPECT_EQ(f[21], "0.1250");
    EXPECT_EQ(f[22], "200");
    // 80 fixed bytes and 60 for each of the two satellites, 200 in all.
    EXPECT_EQ(Binary(Emit(Log_FASTSOLUTIONB, r.get(), sizeof *r)).len, 80 + 60 * 2);
    memset(&p, 0, sizeof p);
}
