// The status, satellite, pass-through, tick, odometer and enciphered
// solution logs on small fixtures in a test log context.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/LogHandlerOutput.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/enumtext/zol_enumtext.h"
#include "logs/solution/tests/TestLogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "logs/solution/periph/PeriphLogs.h"
#include "logs/solution/pvtsol/PvtSolLog.h"
#include "logs/solution/convert/SolutionConverters.h"
#include "logs/solution/satellite/SatelliteLogs.h"
#include "logs/solution/status/StatusLogs.h"
#include "common/util/zol_util.h"

namespace {

// The logs take their input from one shared context: a test plants records in it through this
// pointer, emits a log and checks the bytes or text that come back. What one test plants would
// reach the next, so SetUp resets the context.
CTestLogContext* Env() { return &TestLogContext(); }

using namespace zoltest::logout;

std::vector<std::string> Split(const std::string& s, char sep) { return zoltest::SplitFields(s, sep); }

// Gives each test its own temporary directory and a reset context stamped with week 2320 and
// 116400000 ms. AddVis and AddObs then fill the two satellite inputs, the visibility record and
// the range epoch.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = zoltest::MakeTempRoot();
        // An empty root would turn the paths below into /nvm, /gpio and /syslog.txt at the top of
        // the file system, so the test ends here instead.
        ASSERT_FALSE(root_.empty());
        // The last argument 1 overwrites the value left by the previous test, whose directory
        // TearDown has already removed.
        setenv("ZOL20_PROC_PATH", root_.c_str(), 1);
        setenv("ZOL_NVM_DIR", (root_ + "/nvm").c_str(), 1);
        setenv("ZOL_GPIO_DIR", (root_ + "/gpio").c_str(), 1);
        setenv("ZOL_SYSLOG_FILE", (root_ + "/syslog.txt").c_str(), 1);
        Env()->Reset();
        // The same header goes to all three places a log may take its time from. A test that must
        // tell the sources apart changes one of them, as the odometer case does.
        OEM4_BINARY_HEADER h = Header(2320, 116400000);
        memcpy(Env()->aucSatVisRecord, &h, sizeof h);
        memcpy(&Env()->stRangeEpoch.stHeader, &h, sizeof h);
        Env()->stHeaderTemplate = h;
    }
    void TearDown() override { zoltest::RemoveTree(root_); }

    void SetGpio(int line, const char* level)
    {
        mkdir((root_ + "/gpio").c_str(), 0700);
        std::ofstream(root_ + "/gpio/" + std::to_string(line)) << level;
    }

    // Satellite i of the visibility record.
    void AddVis(uint16_t sat, int16_t freq, double el, double az)
    {
        uint8_t* p = Env()->aucSatVisRecord;
        uint32_t n;
        // The count is the 32-bit word at byte 36, after the 28-byte header and two flag words.
        // Entries of 40 bytes follow from byte 40, so with two satellites present the new one
        // starts at byte 120. The record holds 200 entries, and callers must stay below that.
        memcpy(&n, p + 36, 4);
        uint8_t* e = p + 40 + 40 * n;
        memset(e, 0, 40);
        memcpy(e, &sat, 2);
        memcpy(e + 2, &freq, 2);
        memcpy(e + 8, &el, 8);
        memcpy(e + 16, &az, 8);
        // Writes both flags and the raised count in one go, since they are three adjacent words.
        // The flags are what the text logs print as TRUE,TRUE; on a reset record they print
        // FALSE,FALSE.
        const uint32_t flags[3] = {1, 1, n + 1};
        memcpy(p + 28, flags, sizeof flags);
    }
    void AddObs(uint16_t sat, uint32_t system, uint32_t signal, float cn0 = 45.0f)
    {
        StRangeEpoch_t& e = Env()->stRangeEpoch;
        // The count is raised as the entry is taken, so the next call gets the next slot. The
        // entry is cleared first, because only some of its fields are set below.
        StRangeObs_t& o = e.astObs[e.uiObsCount++];
        memset(&o, 0, sizeof o);
        o.usSatIndex = sat;
        o.usGloFreq = 7;
        o.dPsr = 2.2e7;
        o.fCn0 = cn0;
        // The system sits from bit 16 and the signal from bit 21. System 1 with signal 0 gives
        // 0x00010000, and system 0 with signal 9 gives 0x01200000.
        o.uiTrackStatus = (system << 16) | (signal << 21);
    }

    // Temporary directory owned by the running test; the environment variables set in SetUp point
    // into it, and TearDown deletes it.
    std::string root_;
};

// ---- status logs ----------------------------------------------------------------

TEST_F(Fixture, UptimeBodyCountsDaysHoursMinutes)
{
    char b[64];
    // The body is whole seconds, then days, hours and minutes. 90061 s is 86400 + 3600 + 60 + 1,
    // hence 0001-01-01. 86399999 ms must be cut to 86399 s; rounding up would give a full day.
    struct {
        uint64_t ms;
        const char* body;
    } cases[] = {{90061000ull, "90061,0001-01-01"}, {0, "0,0000-00-00"}, {86399999ull, "86399,0000-23-59"}};
    for (const auto& c : cases) {
        ASSERT_GT(FormatUptimeBody(c.ms, b, sizeof b), 0);
        EXPECT_STREQ(b, c.body);
    }
}

TEST_F(Fixture, LogListOfManyRequestsHoldsWholeEntriesOnly)
{
    // 600 requests on 20 ports: more than the list text holds.
    for (int p = 0; p < 20; ++p) {
        // The list is built from these request files, one per port in a directory of the same name
        // under the root. Writing them directly avoids going through the command parser.
        const std::string dir = root_ + "/ICOM" + std::to_string(p);
        mkdir(dir.c_str(), 0700);
        std::ofstream f(dir + "/ICOM" + std::to_string(p) + ".log");
        for (int i = 0; i < 30; ++i) f << "LOG ICOM" << p << " LOGNUMBER" << i << "A ONTIME 1.000 0.00\r\n";
    }
    StProductInfo_t p;
    memset(&p, 0, sizeof p);
    const std::string a = Emit(Log_LOGLISTA, &p, sizeof p);
    const std::string body = Body(a);
    ASSERT_NE(body, "<bad check>");
    const std::vector<std::string> f = Split(body, ',');
    ASSERT_FALSE(f.empty());
    // The first field is the number of entries listed. A value below 600 proves that the list was
    // cut, and above 0 that it was not simply dropped.
    const int n = std::atoi(f[0].c_str());
    EXPECT_GT(n, 0);
    EXPECT_LT(n, 600);
    // Every listed entry is whole: port, log, trigger, period, offset.
    ASSERT_EQ(f.size(), static_cast<size_t>(1 + 5 * n)) << body.substr(body.size() - 80);
    // Entry i starts at field 1 + 5 * i, so the last field of entry 0 is field 5. Checking the
    // final 0.00 catches an entry that lost its tail while the number of commas stayed right.
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(f[1 + 5 * i].compare(0, 4, "ICOM"), 0) << i;
        EXPECT_EQ(f[2 + 5 * i].compare(0, 9, "LOGNUMBER"), 0) << i;
        EXPECT_EQ(f[5 + 5 * i], "0.00") << i;
    }
    const std::string l = Emit(Log_LISTLOG, nullptr, 0);
    EXPECT_NE(Body(l, true, 1), "<bad check>");
}

// ---- satellite logs ---------------------------------------------------------------

TEST_F(Fixture, SatVisWithNoAndWithSeventySatellites)
{
    // Emit wants a message argument, but these logs draw their satellites from the context, so
    // four zero bytes do.
    int dummy = 0;
    std::string b = Emit(Log_SATVISB, &dummy, 4);
    // An empty record still gives a full message: 28 bytes of header, 12 for the two flags and the
    // count, and 4 of CRC.
    ASSERT_EQ(b.size(), 28u + 12u + 4u);
    EXPECT_TRUE(BinaryCrcOk(b));
    EXPECT_EQ(Body(Emit(Log_SATVISA, &dummy, 4)), "FALSE,FALSE,0");

    // The first 37 satellites are numbered 1 to 37 and the rest 198 to 230. The last one, i = 69,
    // is 161 + 69 = 230 with elevation 10 + 34.5 = 44.5, which the text check below looks up at
    // entry 69.
    for (int i = 0; i < 70; ++i) AddVis(static_cast<uint16_t>(i < 37 ? i + 1 : 161 + i), 0, 10.0 + i * 0.5, 100.25);
    b = Emit(Log_SATVISB, &dummy, 4);
    EXPECT_EQ(b.size(), 28u + 12u + 40u * 70u + 4u);
    EXPECT_TRUE(BinaryCrcOk(b));
    const std::vector<std::string> f = Split(Body(Emit(Log_SATVISA, &dummy, 4)), ',');
    ASSERT_EQ(f.size(), 3u + 7u * 70u);
    EXPECT_EQ(f[2], "70");
    EXPECT_EQ(f[3 + 7 * 69], "230");
    EXPECT_EQ(f[3 + 7 * 69 + 3], "44.5");
    // A count above what the record holds is read as the record's size.
    const uint32_t huge = 100000;
    // Only the count word is changed. The length of the output then shows the limit: 200 entries
    // of 40 bytes, however large the count.
    memcpy(Env()->aucSatVisRecord + 36, &huge, 4);
    EXPECT_EQ(Emit(Log_SATVISB, &dummy, 4).size(), 28u + 12u + 40u * 200u + 4u);
}

TEST_F(Fixture, SatVis2WritesFourSystemsAndSignedGlonassFrequency)
{
    int dummy = 0;
    AddVis(5, 0, 30.0, 40.0);
    AddVis(42, 4, 20.0, 50.0);   // GLONASS channel -3
    AddVis(80, 0, 25.0, 60.0);   // Galileo E06
    const std::string b = Emit(Log_SATVIS2B, &dummy, 4);
    // Each of the four systems gets its own message of 28 + 16 + 4 = 48 bytes, even BeiDou with no
    // satellite. Four of them make 192 bytes, and the three 40-byte entries bring the total to
    // 312.
    ASSERT_EQ(b.size(), (28u + 16u + 4u) * 4u + 40u * 3u);
    const std::string a = Emit(Log_SATVIS2A, &dummy, 4);
    const std::vector<std::string> lines = Split(a, '\n');
    ASSERT_EQ(lines.size(), 4u) << a;
    EXPECT_EQ(Body(lines[0] + "\n"), "GPS,TRUE,TRUE,1,5,0,30.0,40.0,0.000,0.000");
    // The stored frequency 4 is printed less 7, giving -3. The ASCII form puts a plus sign before
    // the signed value, hence 42+-3, while the abbreviated form below prints 42-3.
    EXPECT_EQ(Body(lines[1]).substr(0, 26), "GLONASS,TRUE,TRUE,1,42+-3,");
    // Galileo index 80 is printed as 80 - 74 = 6. The index of a GPS or GLONASS satellite is
    // printed unchanged.
    EXPECT_EQ(Body(lines[2]).substr(0, 22), "GALILEO,TRUE,TRUE,1,6,");
    EXPECT_EQ(Body(lines[3]), "BEIDOU,TRUE,TRUE,0");
    const std::string ab = Emit(Log_SATVIS2, &dummy, 4);
    EXPECT_NE(ab.find("<\t\t42-3 0 20.0 50.0"), std::string::npos) << ab;
}

TEST_F(Fixture, BestSatsMasksAddPerObservationAndGlonassStaysListed)
{
    int dummy = 0;
    AddVis(3, 0, 30.0, 40.0);
    AddVis(7, 0, 30.0, 40.0);
    AddVis(40, 9, 30.0, 40.0);
    AddVis(9, 0, 30.0, 40.0);
    AddObs(3, 0, 0);
    AddObs(3, 0, 9);
    AddObs(7, 0, 0);
    AddObs(7, 0, 0);
    AddObs(40, 1, 0);
    AddObs(9, 0, 0);
    // Solution list: satellites 3 and 7 (9 is tracked but not used).
    StDopRecord_t& d = Env()->stPvtSolutionSet.stResult.stDop;
    // The log reads the used satellites from this list. GPS satellite 9 is tracked and visible but
    // absent here, so it must not appear; GLONASS 40 is absent too and appears all the same.
    d.uiSatCount = 2;
    d.auiSat[0] = 3;
    d.auiSat[1] = 7;
    // Satellite 3 has signals 0 and 9, worth 1 and 2, which gives 3. Satellite 7 has signal 0
    // twice and gives 1 + 1 = 2, where an OR of the bits would give 1. The 9 after GLONASS 40
    // matches the raw frequency in the visibility record, not the 7 in the observation.
    EXPECT_EQ(Body(Emit(Log_BESTSATSA, &dummy, 4)),
              "3,GPS,3,GOOD,00000003,GPS,7,GOOD,00000002,GLONASS,40+9,GOOD,00000001");
    EXPECT_EQ(Emit(Log_BESTSATSB, &dummy, 4).size(), 28u + 4u + 16u * 3u + 4u);
}

TEST_F(Fixture, TrackStatNumbersAndEmptyEpoch)
{
    int dummy = 0;
    // With no observation the message still comes, with its four leading fields and a channel
    // count of 0.
    EXPECT_EQ(Body(Emit(Log_TRACKSTATA, &dummy, 4)), "SOL_COMPUTED,NONE,0.0,0");
    // TRACKSTAT prints other numbers than the index: 170 less 160 is 10, 40 plus 27 is 67, and 80
    // less 64 is 16. GPS 5 and the system 2 satellite 125 stay as they are.
    struct {
        uint16_t index;
        uint32_t system;
        int printed;
    } cases[] = {{5, 0, 5}, {170, 4, 10}, {40, 1, 67}, {80, 3, 16}, {125, 2, 125}};
    for (const auto& c : cases) AddObs(c.index, c.system, 0);
    const std::vector<std::string> f = Split(Body(Emit(Log_TRACKSTATA, &dummy, 4)), ',');
    ASSERT_EQ(f.size(), 4u + 10u * 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(std::atoi(f[4 + 10 * i].c_str()), cases[i].printed) << i;
    const std::string b = Emit(Log_TRACKSTATB, &dummy, 4);
    ASSERT_EQ(b.size(), 28u + 16u + 40u * 5u + 4u);
    uint16_t first;
    // The third entry starts at byte 28 + 16 + 80 = 124. It holds GLONASS index 40, so the binary
    // form must carry the converted 67 as well.
    memcpy(&first, b.data() + 28 + 16 + 40 * 2, 2);
    EXPECT_EQ(first, 67);
}

// Splits GSV output into sentences, checking each checksum.
std::vector<std::vector<std::string>> GsvFields(const std::string& s)
{
    std::vector<std::vector<std::string>> out;
    for (const std::string& l : Split(s, '\n')) {
        if (l.empty()) continue;
        const size_t star = l.rfind('*');
        EXPECT_NE(star, std::string::npos) << l;
        char want[8];
        // The checksum covers what lies between the dollar sign and the star, so it starts at
        // character 1 and is star - 1 long. In "$AB*hh" the star is at 3 and two characters count.
        snprintf(want, sizeof want, "%02X", CalculateNMEACheckSum(static_cast<int>(star - 1), l.data() + 1));
        EXPECT_EQ(l.substr(star + 1, 2), want) << l;
        // The cut at the star keeps the checksum and the carriage return out of the last field, so
        // tests can compare that field directly.
        out.push_back(Split(l.substr(0, star), ','));
    }
    return out;
}

TEST_F(Fixture, GsvSentenceSplitsAndLimits)
{
    StGsvList_t list;
    memset(&list, 0, sizeof list);
    // Static because the buffer has the full output room of a log, which is better kept off the
    // stack. The text is read by the length in n, not as a terminated string.
    static char out[ZOL_LOG_OUT_ROOM];
    int n = 0;
    ASSERT_EQ(WriteGsvSentences(&list, 0, out, &n), 0);
    // An empty list must still give one sentence, 1 of 1 with 00 satellites, so that a listener
    // learns nothing is in view.
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)).substr(0, 20), "$GPGSV,1,1,00,,,,*79");

    // Five GPS satellites: 2 sentences, the second with one satellite.
    for (int i = 0; i < 5; ++i) list.astSat[list.uiCount++] = StGsvSat_t{static_cast<uint16_t>(i + 1), 45.7f, 123.9f, 41.2f};
    n = 0;
    ASSERT_EQ(WriteGsvSentences(&list, 0, out, &n), 0);
    auto s = GsvFields(std::string(out, static_cast<size_t>(n)));
    ASSERT_EQ(s.size(), 2u);
    // The joined fields are the sentence total, the sentence number and the satellite count: 2, 1
    // and 05. The count is that of the whole group, so the second sentence repeats 05.
    EXPECT_EQ(s[0][1] + s[0][2] + s[0][3], "2105");
    EXPECT_EQ(s[1][1] + s[1][2] + s[1][3], "2205");
    // Four leading fields and four for the one satellite; the places of the three missing
    // satellites are not padded with empty fields.
    ASSERT_EQ(s[1].size(), 8u);
    // Fractions are cut, not rounded: 45.7 becomes 45 and 123.9 becomes 123.
    EXPECT_EQ(s[1][4] + "," + s[1][5] + "," + s[1][6] + "," + s[1][7], "05,45,123,41");

    // 20 GPS satellites and 3 BDS with per-system talkers: GPS is cut to
    // the 16 its four sentences hold and says so in every sentence.
    memset(&list, 0, sizeof list);
    for (int i = 0; i < 20; ++i) list.astSat[list.uiCount++] = StGsvSat_t{static_cast<uint16_t>(i + 1), 10, 20, 30};
    for (int i = 0; i < 3; ++i) list.astSat[list.uiCount++] = StGsvSat_t{static_cast<uint16_t>(161 + i), 10, 20, 30};
    n = 0;
    ASSERT_EQ(WriteGsvSentences(&list, 1, out, &n), 0);
    s = GsvFields(std::string(out, static_cast<size_t>(n)));
    ASSERT_EQ(s.size(), 5u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s[k][0], "$GPGSV");
        // Field 2, the sentence number, is left out of the join because it changes with k. The
        // rest must read 4 sentences and 16 satellites, not the 20 in the list.
        EXPECT_EQ(s[k][1] + s[k][3], "416");
        EXPECT_EQ(s[k].size(), 4u + 16u);
    }
    EXPECT_EQ(s[4][0], "$BDGSV");
    // BDS index 161 is printed as satellite 01, in a group of its own that counts 1 of 1 with 03
    // satellites.
    EXPECT_EQ(s[4][1] + s[4][2] + s[4][3] + s[4][4], "110301");
    // Without per-system talkers BDS goes as GP too.
    n = 0;
    ASSERT_EQ(WriteGsvSentences(&list, 0, out, &n), 0);
    EXPECT_EQ(GsvFields(std::string(out, static_cast<size_t>(n)))[4][0], "$GPGSV");
}

// ---- tick, odometer, pass-through ---------------------------------------------------

TEST_F(Fixture, TickOdometerAndDebugCopies)
{
    OEM4_BINARY_HEADER h = Header(2300, 345600000);
    h.ucPortAddr = 0x21;
    memcpy(&Env()->stRangeEpoch.stHeader, &h, sizeof h);
    int dummy = 0;
    const std::string t = Emit(Log_TICK1, &dummy, 4);
    // 28 bytes of header and 4 of CRC with no body between them, which is why the length field
    // must read 0.
    ASSERT_EQ(t.size(), 32u);
    OEM4_BINARY_HEADER got;
    memcpy(&got, t.data(), 28);
    EXPECT_EQ(got.usMsgId, 7011);
    EXPECT_EQ(got.usMsgLen, 0);
    EXPECT_EQ(got.usWeek, 2300);
    EXPECT_EQ(got.uiMs, 345600000u);
    EXPECT_EQ(got.ucPortAddr, 0x21);
    EXPECT_TRUE(BinaryCrcOk(t));

    // The template now has 1000 ms while the range epoch keeps 345600000. The time in the odometer
    // header therefore tells which of the two was used.
    Env()->stHeaderTemplate = Header(2320, 1000);
    // The -5 is stored in an unsigned word, and the ASCII log must print it as signed, not as
    // 4294967291.
    Env()->stOdoA = StOdoRecordA_t{1, 2320, 1000, static_cast<uint32_t>(-5)};
    const std::string ob = Emit(Log_ODOMETERB, nullptr, 0);
    ASSERT_EQ(ob.size(), 44u);
    memcpy(&got, ob.data(), 28);
    EXPECT_EQ(got.usMsgId, 1067);
    EXPECT_EQ(got.uiMs, 1000u); // the template's time, not the epoch's
    EXPECT_TRUE(BinaryCrcOk(ob));
    EXPECT_EQ(Body(Emit(Log_ODOMETERA, nullptr, 0)), "1,2320,1000,-5");
    EXPECT_EQ(Emit(Log_ODOMETER10B, nullptr, 0).size(), 60u);
    EXPECT_EQ(Split(Body(Emit(Log_ODOMETER10A, nullptr, 0)), ',').size(), 12u);

    // A debug message of 0 bytes: result 0, nothing added; a text goes out
    // as it is.
    int r = -1;
    EXPECT_TRUE(Emit(Log_BBDebugMsg, &dummy, 4, &r).empty());
    EXPECT_EQ(r, 0);
    // The text has a zero byte after its first 11 characters, so the length is given: 14
    // characters and the closing zero of the literal. A log that copied it as a C string would
    // stop at 11.
    Env()->sBBDebugText = std::string("bb line 1\r\n\0bb", 15);
    EXPECT_EQ(Emit(Log_BBDebugMsg, &dummy, 4, &r), Env()->sBBDebugText);
    EXPECT_EQ(r, 0);
}

// ---- PVTSOL ---------------------------------------------------------------------

std::string Hex(const uint8_t* p, size_t n)
{
    std::string s;
    // Two digits and the terminating zero that snprintf adds. The padding in the format keeps
    // small bytes at two digits, as the openssl key and IV arguments need.
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

TEST_F(Fixture, PvtSolDecryptsWithOpensslToTheRecord)
{
    int dummy = 0, r = -1;
    EXPECT_TRUE(Emit(Log_PVTSOLB, &dummy, 4, &r).empty());
    // Result 2 with no output marks the state before provisioning. This has to run before the key
    // and IV are stored below.
    EXPECT_EQ(r, 2) << "nothing before the key is provisioned";

    uint8_t key[32], iv[16];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(0xA0 + i);
    for (int i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(0x10 * (i % 16) + 3);
    // Each provisioned item is stored as a 32-bit length followed by its bytes: the key at 272 and
    // 276, a two-byte item at 140 and 144, and the IV at the start of the tail.
    const uint32_t k = 32, v = 16, sn = 2;
    memcpy(Env()->aucProvision + 272, &k, 4);
    memcpy(Env()->aucProvision + 276, key, 32);
    memcpy(Env()->aucProvision + 140, &sn, 4);
    Env()->aucProvision[144] = 0x34;
    Env()->aucProvision[145] = 0x12;
    memcpy(Env()->aucProvisionTail, &v, 4);
    memcpy(Env()->aucProvisionTail + 4, iv, 16);
    StDopRecord_t& d = Env()->stPvtSolutionSet.stResult.stDop;
    // More satellites than the body has places for, so that the count and the list differ.
    d.uiSatCount = 50;
    for (int i = 0; i < 50; ++i) d.auiSat[i] = static_cast<uint32_t>(i + 1);
    // The best solution is RTK-fixed (NARROW_INT) while the single point is not.
    StPositionStatus_t& best = Env()->stBestSolution.stPos;
    // The record belongs to the shared context, so its content is kept and put back once the
    // messages have been made.
    const StPositionStatus_t savedBest = best;
    best.uiPosType = 50;
    best.dLat_deg = 35.5;
    best.dLon_deg = 139.25;
    best.dHeight_m = 42.5;
    best.fUndulation_m = 37.25f;
    best.ucTracked = 21;
    best.ucUsed = 19;
    StPositionStatus_t single;
    memset(&single, 0, sizeof single);
    FillPositionRecord(&single, &Env()->stPvtSolutionSet);
    // If both solutions had the same type, a log that took one for the other would still pass the
    // type checks at the end.
    ASSERT_NE(single.uiPosType, 50u);

    const std::string m = Emit(Log_PVTSOLB, &dummy, 4, &r);
    ASSERT_EQ(r, 0);
    // 12 header bytes in clear, 224 of ciphertext and 4 of CRC. The ciphertext holds the other 16
    // header bytes and the 208-byte body, which is exactly 14 AES blocks.
    ASSERT_EQ(m.size(), 240u);
    EXPECT_TRUE(BinaryCrcOk(m));
    EXPECT_EQ(static_cast<uint8_t>(m[7]), 0xC0);
    // The two bytes 0x34 and 0x12 provisioned at 144 appear in the clear header, low byte first.
    EXPECT_EQ(static_cast<uint8_t>(m[10]) | static_cast<uint8_t>(m[11]) << 8, 0x1234);
    EXPECT_EQ(Emit(Log_PVTSOLB, &dummy, 4), m) << "same content, same ciphertext";
    const std::string m20 = Emit(Log_PVTSOLA, &dummy, 4, nullptr, Port(0x20));
    // The port address is byte 7, outside the encrypted range. Sending to another port changes
    // that byte but must leave the 224 encrypted bytes equal, and the A log gives the same ones as
    // the B log.
    EXPECT_EQ(m20.substr(12, 224), m.substr(12, 224));
    EXPECT_NE(m20[7], m[7]);
    best = savedBest;

    const std::string tmp = zoltest::MakeTempRoot();
    {
        // The inner block closes the file, so its data is on disk before openssl reads it.
        std::ofstream f(tmp + "/c.bin", std::ios::binary);
        f.write(m.data() + 12, 224);
    }
    std::string out;
    // An independent program decrypts, so a mistake shared by encryption and decryption code
    // cannot hide. Padding is switched off because the plaintext fills its blocks exactly;
    // otherwise openssl would take the end of the body for padding.
    const int rc = zoltest::RunProgram({"/usr/bin/openssl", "enc", "-d", "-aes-256-cbc", "-nopad", "-K",
                                        Hex(key, 32), "-iv", Hex(iv, 16), "-in", tmp + "/c.bin", "-out",
                                        tmp + "/p.bin"},
                                       &out, 20000);
    ASSERT_EQ(rc, 0) << "openssl (Debian package openssl) must be installed: " << out;
    std::string plain;
    {
        std::ifstream f(tmp + "/p.bin", std::ios::binary);
        plain.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    zoltest::RemoveTree(tmp);
    ASSERT_EQ(plain.size(), 224u);
    // Header bytes 12-27: the epoch's time fields.
    uint16_t week;
    uint32_t ms;
    // The plaintext starts at message byte 12, so the week at header byte 14 is found at 2 and the
    // milliseconds at header byte 16 are found at 4.
    memcpy(&week, plain.data() + 2, 2);
    memcpy(&ms, plain.data() + 4, 4);
    EXPECT_EQ(week, 2320);
    EXPECT_EQ(ms, 116400000u);
    // Body: 50 satellites counted, the first 41 numbers listed.
    const char* body = plain.data() + 16;
    uint16_t count, last;
    memcpy(&count, body + 124, 2);
    memcpy(&last, body + 126 + 2 * 40, 2); // the 41st number ends the body
    EXPECT_EQ(count, 50);
    EXPECT_EQ(last, 41);
    // Best fields from the best-solution record, single fields from the PVT solution.
    uint32_t bestType, singleType;
    float bestHeight, bestUnd;
    double bestLat, bestLon;
    memcpy(&bestType, body + 0, 4);
    // The height is a float here. The values planted above, such as 42.5 and 37.25, are exact in
    // binary, so plain equality holds after the conversion.
    memcpy(&bestHeight, body + 4, 4);
    memcpy(&bestLat, body + 8, 8);
    memcpy(&bestLon, body + 16, 8);
    memcpy(&singleType, body + 24, 4);
    memcpy(&bestUnd, body + 48, 4);
    EXPECT_EQ(bestType, 50u);
    EXPECT_EQ(bestHeight, 42.5f);
    EXPECT_EQ(bestLat, 35.5);
    EXPECT_EQ(bestLon, 139.25);
    EXPECT_EQ(bestUnd, 37.25f);
    EXPECT_EQ(static_cast<uint8_t>(body[52]), 21);
    EXPECT_EQ(static_cast<uint8_t>(body[53]), 19);
    EXPECT_EQ(singleType, single.uiPosType);
}


// SATCLOCK: one entry per used satellite of the time solution's GPS, GLONASS
// and BDS blocks (Galileo left out), numbered index, index + 62 and index +
// 39, each clock the residual plus the two CVTCONFIG values and the offset
// word; nothing while the output is disabled.
TEST_F(Fixture, SatClockListsTheTimeSolutionsSatellites)
{
    StPpsTimeResult_t& t = Env()->stPpsTimeResult;
    // Each pair is a satellite index and its clock residual. The blocks are GPS, GLONASS, Galileo
    // and BDS in that order, each with its own count of used satellites.
    t.astSys[0].usUsed = 2;
    t.astSys[0].astSat[0] = {5, 100};
    t.astSys[0].astSat[1] = {12, -50};
    t.astSys[1].usUsed = 1;
    t.astSys[1].astSat[0] = {3, 7};
    t.astSys[2].usUsed = 1; // Galileo: not listed
    t.astSys[2].astSat[0] = {80, 999};
    t.astSys[3].usUsed = 1;
    t.astSys[3].astSat[0] = {10, 20};
    Env()->iSatClockAddend = 10 + 5 + 1; // the two CVT words and the offset
    int dummy = 0, r = -1;
    const std::string b = Emit(Log_SATCLOCKB, &dummy, 4, &r);
    ASSERT_EQ(r, 0);
    ASSERT_EQ(b.size(), 28u + 4 + 24 * 4 + 4);
    EXPECT_TRUE(BinaryCrcOk(b));
    // With the addend of 16, 100 becomes 116, -50 becomes -34, 7 becomes 23 and 20 becomes 36.
    // GLONASS 3 is numbered 3 + 62 = 65 and BDS 10 is 10 + 39 = 49.
    const struct {
        uint32_t sat;
        int32_t clock;
    } want[] = {{5, 116}, {12, -34}, {65, 23}, {49, 36}};
    uint32_t n = 0;
    memcpy(&n, b.data() + 28, 4);
    EXPECT_EQ(n, 4u);
    for (int i = 0; i < 4; ++i) {
        uint32_t sat = 0;
        int32_t clock = 0;
        // Entries start at byte 32, after the header and the count, and are 24 bytes apart. The
        // clock follows the four-byte satellite number.
        memcpy(&sat, b.data() + 32 + 24 * i, 4);
        memcpy(&clock, b.data() + 36 + 24 * i, 4);
        EXPECT_EQ(sat, want[i].sat) << i;
        EXPECT_EQ(clock, want[i].clock) << i;
    }
    const std::string a = Emit(Log_SATCLOCKA, &dummy, 4);
    EXPECT_EQ(Body(a), "4,5,116,0.000,0.000,12,-34,0.000,0.000,65,23,0.000,0.000,49,36,0.000,0.000") << a;
    Env()->ucSatClockEnable = 0;
    // A disabled output still gives a message, only with a count of 0. The returned string lives
    // until the end of this statement, so the count has to be copied here.
    memcpy(&n, Emit(Log_SATCLOCKB, &dummy, 4).data() + 28, 4);
    EXPECT_EQ(n, 0u) << "disabled";
}
} // namespace
