// Observation, compressed-range, BINEX and raw-frame log handlers on small
// epochs built here: known answers of the record layouts, the empty and the
// full epoch, values past the fields' ranges, raw-frame stores and their
// header times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "logs/navdata/ObsLogs.h"
#include "logs/solution/forms/LogForms.h"
#include "gnss/util/GnssUtil.h"
#include "common/util/zol_util.h"

namespace {

// The two masks cover bits 10 to 12 of the track status, next to the five channel bits that
// Status() fills from bit 5.
constexpr uint32_t kPhaseLock = 0xC00, kCodeLock = 0x1000;

// Builds a track status with phase and code lock set. The parts are only ORed, so a channel must
// stay within 0 to 31: 32 << 5 is 0x400 and would land in the lock bits. Example: Status(1, 0, 4)
// gives 0x10000 | 0x1C00 | 0x80 = 0x11C80.
uint32_t Status(uint32_t sys, uint32_t type, uint32_t channel = 0)
{
    return kPhaseLock | kCodeLock | (sys << 16) | (type << 21) | (channel << 5);
}

// `dop` as the record holds it: the range rate's sign, so the logs print
// its negation (positive for an approaching satellite).
StRangeObs_t Obs(uint16_t sat, uint32_t status, double psr, double adr, float dop, float cn0, float lock)
{
    StRangeObs_t o{};
    o.usSatIndex = sat;
    o.dPsr = psr;
    o.dAdr = adr;
    o.fDoppler = dop;
    o.fCn0 = cn0;
    o.fLockTime = lock;
    o.fPsrStd = 0.06f;
    o.fAdrStd = 0.01f;
    o.uiTrackStatus = status;
    return o;
}

// Bit field with bit 0 = least significant bit of byte 0 (compressed logs).
uint64_t BitsLE(const uint8_t* b, int pos, int n)
{
    uint64_t v = 0;
    // Bit i of the result comes from bit pos + i of the buffer, so a field may start inside a byte
    // and cross several. The 36-bit pseudorange at bit 60 of a RANGECMP record starts in the upper
    // half of byte 7.
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>((b[(pos + i) / 8] >> ((pos + i) % 8)) & 1u) << i;
    return v;
}
// Two's complement of n bits: with the top bit set, 2^n is taken off. A 28-bit field holding
// 268119373 reads as 268119373 - 268435456 = -316083. n must be at least 1 and below 63 for the
// shifts to hold.
int64_t SignedLE(const uint8_t* b, int pos, int n)
{
    const uint64_t v = BitsLE(b, pos, n);
    return (v >> (n - 1)) & 1u ? static_cast<int64_t>(v) - (int64_t{1} << n) : static_cast<int64_t>(v);
}
// Most significant bit first (BINEX items).
uint64_t BitsBE(const uint8_t* b, int pos, int n)
{
    uint64_t v = 0;
    // The value is shifted up before each new bit, so the first bit read ends as the most
    // significant. With pos a multiple of 8 this reads a big-endian integer, which the BINEX tests
    // use for 16-, 32- and 64-bit items.
    for (int i = 0; i < n; ++i) v = v << 1 | ((b[(pos + i) / 8] >> (7 - (pos + i) % 8)) & 1u);
    return v;
}

// Fixture that stands in for the receiver: it owns one range epoch, a header template, a port and
// an output buffer, and hands pointers to them to the log modules. A test changes epoch_ or tmpl_
// directly and the next handler call sees the change, with no new call of the source setters.
class ObsLogs : public ::testing::Test {
protected:
    void SetUp() override
    {
        memset(&epoch_, 0, sizeof(epoch_));
        memset(&second_, 0, sizeof(second_));
        epoch_.stHeader.aucSync[0] = 0xAA;
        epoch_.stHeader.aucSync[1] = 0x44;
        epoch_.stHeader.aucSync[2] = 0x12;
        epoch_.stHeader.ucHeaderLen = 28;
        epoch_.stHeader.usMsgId = 43;
        epoch_.stHeader.ucTimeStatus = 160;
        epoch_.stHeader.usWeek = 2320;
        // 116400 s into the week, which is Monday 08:20:00. The tests that compare times expect
        // this value back, either in milliseconds or as 116400.0 s.
        epoch_.stHeader.uiMsOfWeek = 116400000;
        memset(&tmpl_, 0, sizeof(tmpl_));
        // Status 160 counts as fine time for the handlers, while the tests use 120 and 180 as
        // values that do not. The template repeats the epoch's week and time, so both sources
        // agree unless a test changes one of them.
        tmpl_.ucTimeStatus = 160;
        tmpl_.usWeek = 2320;
        tmpl_.uiMs = 116400000;
        StNavLogSources_t nav = {};
        nav.pstTemplate = &tmpl_;
        // A fixed clock keeps the results independent of when the test runs.
        nav.pfnNowMs = []() -> uint32_t { return 1000; };
        NavLogs_SetSources(&nav);
        StObsLogSources_t s = {};
        s.pstPrimary = &epoch_;
        s.pstSecondary = &second_;
        s.piLeapSeconds = &leap_;
        ObsLogs_SetSources(&s);
        memset(&port_, 0, sizeof(port_));
        strcpy(port_.szPortName, "COM1");
        // This address has to show up at byte 7 of a binary header, which the RANGEB test checks.
        port_.ucPortAddr = 0x20;
        port_.ucActive = 1;
        // Handlers get a bare pointer and no buffer size, so the buffer must have the full
        // ZOL_LOG_OUT_ROOM that they may count on.
        out_.assign(ZOL_LOG_OUT_ROOM, 0);
    }
    // The sources point into this fixture object, which gtest destroys after the test. Clearing
    // them keeps a later test from reading freed memory.
    void TearDown() override
    {
        NavLogs_SetSources(nullptr);
        ObsLogs_SetSources(nullptr);
    }
    // Appends at uiObsCount without a bound check, so a test may add at most MAX_RANGE_OBS
    // records. Setting the count back to 0 lets a test refill the epoch from the first record.
    void Add(const StRangeObs_t& o) { epoch_.astObs[epoch_.uiObsCount++] = o; }
    // Runs a handler with the length cleared first, so a length of 0 afterwards means that this
    // call wrote nothing. The one-byte default data suits handlers that take their content from
    // the sources: a null pointer would be turned down with 2 before they look at the epoch.
    int Call(ZolLogHandler_t h, int* len, const void* data = "x", int dataLen = 1)
    {
        *len = 0;
        return h(data, dataLen, &port_, out_.data(), len, nullptr);
    }
    std::string Text(int len) const { return std::string(out_.data(), static_cast<size_t>(len)); }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(out_.data()); }

    StRangeEpoch_t epoch_, second_;
    OEM4_BINARY_HEADER tmpl_;
    int leap_ = 18;
    StLogOutPort_t port_;
    std::vector<char> out_;
};

// The checksum is the last four bytes, in the machine's byte order, and covers all bytes before
// it, header included. The message must be at least four bytes long. memcpy is used because the
// checksum need not be aligned.
bool CrcOk(const uint8_t* msg, int len)
{
    uint32_t crc;
    memcpy(&crc, msg + len - 4, 4);
    return crc == CalculateCRC32(reinterpret_cast<const char*>(msg), len - 4);
}

// ---- range logs ---------------------------------------------------------------

TEST_F(ObsLogs, EmptyEpochGivesHeaderCountAndChecksumOnly)
{
    int len;
    ASSERT_EQ(0, Call(Log_RANGEB, &len));
    // 28 header bytes, 4 for the count and 4 for the checksum.
    EXPECT_EQ(36, len);
    EXPECT_TRUE(CrcOk(Bytes(), len));
    ASSERT_EQ(0, Call(Log_RANGEA, &len));
    const std::string a = Text(len);
    EXPECT_EQ(0u, a.find("#RANGEA,COM1,"));
    // The body is the count 0 alone, so the checksum mark follows it directly.
    EXPECT_NE(std::string::npos, a.find(";0*")) << a;
    ASSERT_EQ(0, Call(Log_RANGECMPB, &len));
    EXPECT_EQ(36, len);
    ASSERT_EQ(0, Call(Log_RANGECMP2B, &len));
    EXPECT_EQ(36, len);
    // In RANGECMP2 this word is the number of data bytes that follow, not a count of observations.
    // It must be 0 here as well.
    uint32_t L;
    memcpy(&L, Bytes() + 28, 4);
    EXPECT_EQ(0u, L);
    // An empty epoch is no BINEX record.
    EXPECT_EQ(1, Call(Log_BINEX7F05, &len));
    EXPECT_EQ(0, len);
}

TEST_F(ObsLogs, RangeNegatesPhaseAndRenumbersQzss)
{
    // Index 35 carries GPS system bits in the record but is a QZSS satellite. The handler has to
    // add 160 to the index, giving 195, and also change the system bits to 5.
    Add(Obs(35, Status(0, 0), 21000000.123, 12.5, 1234.5f, 45.25f, 12.5f));
    Add(Obs(40, Status(1, 0), 20000000.0, 3.0, 0.0f, 40.0f, 1.0f));   // GLONASS slot 3
    // BDS indexes start at 161 for C01, so 165 must come out as 5. GLONASS above keeps its offset
    // in this log.
    Add(Obs(165, Status(4, 0), 38000000.0, 1.0, 0.0f, 40.0f, 1.0f));  // BDS C05
    int len;
    ASSERT_EQ(0, Call(Log_RANGEB, &len));
    ASSERT_EQ(28 + 4 + 3 * 44 + 4, len);
    EXPECT_EQ(0x20, Bytes()[7]) << "port address";
    EXPECT_TRUE(CrcOk(Bytes(), len));
    StRangeObs_t o;
    // Records start at byte 32, after the 28-byte header and the count, and follow each other
    // every 44 bytes. Copying one out avoids reading its doubles from an unaligned address.
    memcpy(&o, Bytes() + 32, sizeof(o));
    EXPECT_EQ(195, o.usSatIndex);
    EXPECT_EQ(5u, (o.uiTrackStatus >> 16) & 7) << "QZSS system";
    EXPECT_EQ(-12.5, o.dAdr);
    memcpy(&o, Bytes() + 32 + 44, sizeof(o));
    EXPECT_EQ(40, o.usSatIndex) << "GLONASS with the start offset 37";
    memcpy(&o, Bytes() + 32 + 88, sizeof(o));
    EXPECT_EQ(5, o.usSatIndex);
    ASSERT_EQ(0, Call(Log_RANGEA, &len));
    const std::string a = Text(len);
    // The Doppler 1234.5 prints negated, like the phase. C/N0 45.25 prints as 45.2 because the
    // value is an exact tie and printf rounds ties to the even digit.
    EXPECT_NE(std::string::npos, a.find(";3,195,0,21000000.123,0.060,-12.500000,0.010,-1234.500,45.2,12.500,"))
        << a;
    const size_t star = a.rfind('*');
    char crc[16];
    // The ASCII checksum covers the text between '#' and '*', both left out: star - 1 characters
    // from index 1. RANGEA prints it in lower-case hex, and it would not match in upper case.
    snprintf(crc, sizeof crc, "%08x", CalculateCRC32(a.data() + 1, static_cast<int>(star - 1)));
    EXPECT_EQ(std::string(crc) + "\r\n", a.substr(star + 1));
    ASSERT_EQ(0, Call(Log_RANGEH, &len));
    EXPECT_EQ(0u, Text(len).find("<RANGEH COM1 ")) << "abbreviated header of the secondary antenna";
    // OBSVM reports QZSS as 195 too.
    StLogTypeEntry_t entry{};
    entry.uiMsgId = 12;
    strcpy(entry.szName, "OBSVMB");
    len = 0;
    // OBSVMB is called directly because it needs a type entry, while Call() passes null for it.
    ASSERT_EQ(0, Log_OBSVMB("x", 1, &port_, out_.data(), &len, &entry));
    // This log has a 24-byte header and 40-byte records, so the satellite number of the first
    // record sits at 24 + 4 + 2.
    ASSERT_EQ(24 + 4 + 3 * 40 + 4, len);
    uint16_t sat;
    memcpy(&sat, Bytes() + 24 + 4 + 2, 2);
    EXPECT_EQ(195, sat);
}

TEST_F(ObsLogs, FullEpochOf200SignalsFitsEveryForm)
{
    // Six records share each satellite number, so 200 records use the numbers 1 to 34. They stay
    // below 35, where the renumbering to QZSS starts. The types alternate between 0 and 9, so a
    // satellite holds repeated signals too.
    for (int i = 0; i < MAX_RANGE_OBS; ++i)
        Add(Obs(static_cast<uint16_t>(1 + i / 6), Status(0, i % 2 ? 9u : 0u), 2.1e7 + i, 1.1e8 + i, -3456.789f,
                45.0f, 300.0f));
    epoch_.uiObsCount = 250; // a count past the record is read as 200
    const ZolLogHandler_t handlers[] = {Log_RANGEB, Log_RANGEA, Log_RANGE, Log_RANGECMPB, Log_RANGECMPA,
                                        Log_RANGECMP2B, Log_RANGECMP2A, Log_BINEX7F05};
    for (ZolLogHandler_t h : handlers) {
        int len;
        EXPECT_EQ(0, Call(h, &len));
        EXPECT_GT(len, 0);
        EXPECT_LE(len, ZOL_LOG_OUT_ROOM);
    }
    int len;
    ASSERT_EQ(0, Call(Log_RANGEB, &len));
    // 8836 bytes. A handler that trusted the count of 250 would give 11036 and read past the
    // record array.
    EXPECT_EQ(28 + 4 + 200 * 44 + 4, len);
}

TEST_F(ObsLogs, BadArgumentsWriteNothing)
{
    const ZolLogHandler_t handlers[] = {Log_RANGEB, Log_RANGECMPB, Log_RANGECMP2A, Log_BINEX7F05,
                                        Log_RAWGPSSUBFRAMEB, Log_GLORAWSTRINGA};
    for (ZolLogHandler_t h : handlers) {
        // The length is not cleared between the three calls, so output from any of them shows in
        // the final check.
        int len = 0;
        EXPECT_EQ(2, h(nullptr, 1, &port_, out_.data(), &len, nullptr));
        // A length with the sign bit set is negative as an int: 0x80000001 becomes -2147483647. It
        // must be refused before it is used as a size.
        EXPECT_EQ(2, h("x", static_cast<int>(0x80000000u | 1u), &port_, out_.data(), &len, nullptr));
        EXPECT_EQ(2, h("x", 1, nullptr, out_.data(), &len, nullptr));
        EXPECT_EQ(0, len);
    }
}

TEST_F(ObsLogs, CcproSentenceTimeAndPhase)
{
    // 10 ms into the week is earlier than the 18 leap seconds, so the UTC time wraps back into the
    // week before: 0.010 - 18 + 604800 = 604782.010.
    epoch_.stHeader.uiMsOfWeek = 10;
    Add(Obs(74 + 11, Status(3, 2, 7), 23000000.5, 12.5, 0.0f, 40.0f, 1.0f)); // E11 E1
    int len;
    ASSERT_EQ(0, Call(Log_CCPRO, &len));
    const std::string s = Text(len);
    // The phase is printed in metres: 12.5 cycles x 0.190293673 m = 2.378670910. Index 74 + 11
    // comes out as satellite 11 and channel 7 as 07.
    EXPECT_EQ(0u, s.find("$GAPRO,11,E1,07,Q,0000,604782.010,23000000.500000,2378.670910,0.000000*")) << s;
    unsigned x = 0;
    // The checksum is the XOR of the characters between '$' and '*', both left out, printed as two
    // upper-case hex digits.
    for (size_t i = 1; i < s.find('*'); ++i) x ^= static_cast<uint8_t>(s[i]);
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X\r\n", x);
    EXPECT_EQ(tail, s.substr(s.find('*')));
}

// ---- RANGECMP ---------------------------------------------------------------------

TEST_F(ObsLogs, RangecmpRecordFieldsAndRanges)
{
    struct Case {
        float lock_s;
        float cn0;
        float psrStd;
        uint32_t lockField;
        uint32_t cn0Field;
        uint32_t psrStdCode;
    };
    // Lock time is stored in 1/32 s, so 200 s gives 6400. C/N0 is stored less 20 and held within 0
    // to 31: 15 gives 0, 45 gives 25, and 60 gives 31 instead of 40. A lock time of 70000 s would
    // be 2240000 and, if wrapped at 21 bits, would read as only 142848.
    const Case cases[] = {
        {200.0f, 15.0f, 0.06f, 6400, 0, 0},
        {1.0f, 60.0f, 0.1f, 32, 31, 1},
        // Past 2^21 / 32 s the lock time saturates instead of wrapping.
        {70000.0f, 45.0f, 200.0f, 2097151, 25, 15},
    };
    for (const Case& c : cases) {
        // Each case starts again from an empty epoch, so the record under test is the first one.
        epoch_.uiObsCount = 0;
        StRangeObs_t o = Obs(5, Status(0, 0), 21000000.5, 110000000.25, 1234.7f, c.cn0, c.lock_s);
        o.fPsrStd = c.psrStd;
        Add(o);
        int len;
        ASSERT_EQ(0, Call(Log_RANGECMPB, &len));
        ASSERT_EQ(28 + 4 + 24 + 4, len);
        const uint8_t* r = Bytes() + 32;
        EXPECT_EQ(o.uiTrackStatus, BitsLE(r, 0, 32));
        // 1234.7 x 256 = 316083.2, negated and rounded.
        EXPECT_EQ(-316083, SignedLE(r, 32, 28)) << "Doppler x 256, rounded";
        EXPECT_EQ(static_cast<uint64_t>(std::llround(21000000.5 * 128)), BitsLE(r, 60, 36));
        EXPECT_EQ(c.psrStdCode, BitsLE(r, 128, 4));
        EXPECT_EQ(5u, BitsLE(r, 136, 8));
        EXPECT_EQ(c.lockField, BitsLE(r, 144, 21)) << c.lock_s;
        EXPECT_EQ(c.cn0Field, BitsLE(r, 165, 5)) << c.cn0;
        // Phase: the log's ADR (negated) plus whole 2^23-cycle rolls of the
        // pseudorange in L1 cycles, in 1/256 cycle.
        const double n = std::trunc(21000000.5 / 0.19029367279836487 / 8388608.0);
        const int64_t want = std::llround((-110000000.25 + n * 8388608.0) * 256.0);
        // The field is read unsigned, so the expected value is cut to its low 32 bits for the
        // comparison.
        EXPECT_EQ(static_cast<uint32_t>(want), BitsLE(r, 96, 32));
    }
}

// ---- RANGECMP2 --------------------------------------------------------------------

TEST_F(ObsLogs, Rangecmp2LengthBlocksAndDifferences)
{
    // Three signals of one GPS satellite and one GLONASS signal:
    // L = 4 x 12 + 2 x 10 = 68.
    const double wl1 = 0.19029367279836487;
    // Phases are written as metres divided by the wavelength, so each signal's distance from the
    // base range is plain: 0, 1 and 2 m here. The Dopplers of the other two signals are scaled by
    // the ratio of the carrier frequencies, as for one real range rate.
    Add(Obs(7, Status(0, 0, 3), 21000000.5, 21000000.0 / wl1, 1234.7f, 45.0f, 200.0f));
    Add(Obs(7, Status(0, 17, 3), 21000003.0, 21000001.0 / 0.24421021342456825, 1234.7f / 1.2833333f, 44.0f, 10.f));
    Add(Obs(7, Status(0, 14, 3), 21000004.0, 21000002.0 / 0.25482804879085386, 922.0f, 44.0f, 10.f));
    // Index 45 is slot 8 with the offset 37. The wavelength is that of frequency channel +2, and
    // the 9 set below is the same channel with 7 added, so the two must change together.
    Add(Obs(45, Status(1, 0, 4), 20000000.0, 20000000.0 / (299792458.0 / (1.602e9 + 2 * 562500.0)), -100.f, 40.f,
            1.f));
    epoch_.astObs[3].usGloFreq = 9;
    int len;
    ASSERT_EQ(0, Call(Log_RANGECMP2B, &len));
    uint32_t L;
    memcpy(&L, Bytes() + 28, 4);
    ASSERT_EQ(68u, L);
    ASSERT_EQ(28 + 4 + 68 + 4, len);
    // A satellite block takes 10 bytes and is followed by its signal blocks of 12 bytes each. The
    // base values apply to the signals that follow, up to the next satellite block.
    const uint8_t* sat = Bytes() + 32;
    EXPECT_EQ(3u, BitsLE(sat, 0, 8)) << "channel";
    EXPECT_EQ(7u, BitsLE(sat, 8, 8));
    EXPECT_EQ(0u, BitsLE(sat, 20, 4)) << "GPS";
    EXPECT_EQ(21000000u, BitsLE(sat, 26, 29)) << "base range: the smallest range, whole metres";
    // The base Doppler is cut towards zero, -1234.7 to -1234. The remaining -0.7 goes into the
    // signal block as -179, so base and difference together give the value back.
    EXPECT_EQ(-1234, SignedLE(sat, 55, 21)) << "base Doppler";
    EXPECT_EQ(3u, BitsLE(sat, 76, 4));
    const uint8_t* s1 = sat + 10;
    EXPECT_EQ(1u, BitsLE(s1, 0, 5)) << "L1 C/A";
    EXPECT_EQ(1u, BitsLE(s1, 5, 1));
    EXPECT_EQ(131071u, BitsLE(s1, 8, 17)) << "lock time of 200 s: the field's largest value";
    EXPECT_EQ(25u, BitsLE(s1, 32, 5));
    EXPECT_EQ(64, SignedLE(s1, 45, 14)) << "(0.5 m) x 128";
    EXPECT_EQ(-179, SignedLE(s1, 79, 17)) << "trunc(-0.7 x 256)";
    const uint8_t* s2 = s1 + 12;
    EXPECT_EQ(5u, BitsLE(s2, 0, 5)) << "L2C";
    EXPECT_EQ(384, SignedLE(s2, 45, 14)) << "(3.0 m) x 128";
    // Phase less base range is about 1 m, or 2048 steps. The expected value repeats the
    // calculation because the product can fall just below 21000001, and trunc would then give
    // 2047.
    const int64_t wantPhase2 = static_cast<int64_t>(std::trunc(
        (21000001.0 / 0.24421021342456825 * 0.24421021342456825 - 21000000.0) * 2048.0));
    EXPECT_EQ(wantPhase2, SignedLE(s2, 59, 20));
    // Skips the second and third signal blocks to reach the GLONASS satellite block, 46 bytes
    // after the GPS one.
    const uint8_t* glo = s2 + 24;
    EXPECT_EQ(8u, BitsLE(glo, 8, 8)) << "GLONASS slot";
    EXPECT_EQ(9u, BitsLE(glo, 16, 4));
    EXPECT_EQ(1u, BitsLE(glo, 20, 4));
}

TEST_F(ObsLogs, Rangecmp2LeavesOutASignalPastItsFieldsInsteadOfWrapping)
{
    const double wl1 = 0.19029367279836487;
    Add(Obs(7, Status(0, 0), 21000000.5, 21000000.0 / wl1, -1234.7f, 45.0f, 1.0f));
    // A second signal 100 m away from the base range: 14 bits of 1/128 m
    // reach 64 m only.
    Add(Obs(7, Status(0, 17), 21000100.0, 21000000.0 / 0.24421021342456825, -960.0f, 44.0f, 1.f));
    int len;
    ASSERT_EQ(0, Call(Log_RANGECMP2B, &len));
    uint32_t L;
    memcpy(&L, Bytes() + 28, 4);
    // 10 + 12 bytes. The signal count in the satellite block must drop as well, or a reader would
    // take the next bytes for a second signal.
    EXPECT_EQ(22u, L) << "one satellite block and one signal block";
    EXPECT_EQ(1u, BitsLE(Bytes() + 32, 76, 4)) << "signal count";
    EXPECT_EQ(static_cast<int>(28 + 4 + L + 4), len);
}

// A signal that does not fit comes back every epoch: the system log says so
// once (then once a minute, with the count), not once per signal and epoch.
TEST_F(ObsLogs, Rangecmp2SignalLeftOutEveryEpochIsLoggedOnce)
{
    // mkstemp writes the unique name into this array, so it has to be a writable copy and not a
    // string literal.
    char path[] = "/tmp/zol_obslogs_syslogXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the name is needed, since the log is directed to the file by its path in the
    // environment.
    close(fd);
    setenv("ZOL_SYSLOG_FILE", path, 1);
    const double wl1 = 0.19029367279836487;
    Add(Obs(7, Status(0, 0), 21000000.5, 21000000.0 / wl1, -1234.7f, 45.0f, 1.0f));
    Add(Obs(7, Status(0, 17), 21000100.0, 21000000.0 / 0.24421021342456825, -960.0f, 44.0f, 1.f));
    int len;
    for (int i = 0; i < 50; ++i) ASSERT_EQ(0, Call(Log_RANGECMP2A, &len));
    std::ifstream in(path);
    std::string line;
    int lines = 0, lengths = 0;
    while (std::getline(in, line)) {
        if (line.find("does not fit its block") != std::string::npos) {
            ++lines;
            EXPECT_NE(std::string::npos, line.find("(1 left out since the last report)")) << line;
        }
        // The length line every RANGECMP2 log has, as rarely.
        if (line.find("rangecmp2: Cmp2len=") != std::string::npos) ++lengths;
    }
    // The variable must be cleared before the file goes, so that later tests do not log to this
    // path.
    unsetenv("ZOL_SYSLOG_FILE");
    unlink(path);
    // None when an earlier test of this process said it within the minute.
    EXPECT_LE(lines, 1) << "one line per left-out signal and epoch";
    EXPECT_LE(lengths, 1) << "one length line per log";
}

// ---- BINEX ---------------------------------------------------------------------------

TEST_F(ObsLogs, BinexFrameLengthAndCheck)
{
    // 127 and 128 lie on either side of the step from one length byte to two, which also changes
    // the check from one byte to a CRC of two. 300 gives an upper length byte other than 1.
    for (int n : {1, 127, 128, 300}) {
        std::vector<uint8_t> msg(static_cast<size_t>(n), 0x5A);
        msg[0] = 0x05;
        uint8_t rec[400];
        const int len = BinexFrame(0x7F, msg.data(), n, rec, sizeof(rec));
        ASSERT_GT(len, 0) << n;
        EXPECT_EQ(0xE2, rec[0]);
        EXPECT_EQ(0x7F, rec[1]);
        if (n <= 127) {
            EXPECT_EQ(n, rec[2]);
            EXPECT_EQ(3 + n + 1, len);
            // The check covers record ID, length and message but not the sync byte 0xE2, hence the
            // start at rec + 1.
            EXPECT_EQ(BinexChecksum(rec + 1, 2 + n), rec[len - 1]);
        } else {
            // The high seven bits come first, with 128 added to say that another byte follows: 300
            // becomes 130 and 44, and 128 becomes 0x81 0x00.
            EXPECT_EQ((n >> 7) + 128, rec[2]);
            EXPECT_EQ(n & 0x7F, rec[3]);
            EXPECT_EQ(4 + n + 2, len);
            // The CRC is written high byte first, unlike the checksum of the other binary logs
            // here.
            EXPECT_EQ(Crc16(rec + 1, 3 + n), rec[len - 2] << 8 | rec[len - 1]);
        }
    }
    uint8_t small[8];
    uint8_t msg[16] = {5};
    // The record would need 3 + 16 + 1 = 20 bytes. A return of 0 reports the lack of room.
    EXPECT_EQ(0, BinexFrame(0x7F, msg, 16, small, sizeof(small))) << "does not fit";
}

TEST_F(ObsLogs, Binex7f05EpochTimeAndFirstSignal)
{
    // Week 0, 60.5 s: minute 1 and 500 ms.
    epoch_.stHeader.usWeek = 0;
    epoch_.stHeader.uiMsOfWeek = 60500;
    const double psr = 36842391.470, wl = 0.19203948631027648;
    // The phase is the code range in cycles plus a quarter cycle, so the phase field, which holds
    // the difference from the code, has a small known value.
    Add(Obs(161 + 9, Status(4, 0), psr, psr / wl + 0.25, -1404.75f, 44.3f, 5.f));   // C10 B1I
    Add(Obs(161 + 9, Status(4, 17), psr - 2.238, 1.0e8, 1000.0f, 40.0f, 5.f));     // its B2I
    uint8_t msg[512];
    const int n = BuildBinex7F05Message(&epoch_, msg, sizeof(msg));
    ASSERT_GT(n, 0);
    EXPECT_EQ(0x05, msg[0]);
    EXPECT_EQ(1u, BitsBE(msg + 1, 0, 32));
    EXPECT_EQ(500u, BitsBE(msg + 5, 0, 16));
    EXPECT_EQ(0xC0, msg[7]) << "one satellite";
    const uint8_t fixed[8] = {0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x4B, 0x01};
    EXPECT_EQ(0, memcmp(msg + 8, fixed, 8));
    const uint8_t* p = msg + 16;
    EXPECT_EQ(10, p[0]) << "C10";
    EXPECT_EQ(4 + 16 * 2, p[1]) << "BDS, two signals";
    EXPECT_EQ(0xC0 + 1, p[2]) << "B1I, first signal";
    EXPECT_EQ(0x80 + 0x04, p[3]) << "narrow phase, Doppler present";
    EXPECT_EQ(0x1D, p[4]);
    // 110 x 0.4 is 44.0, and the 0.3 left over goes in tenths into the top two bits of the range
    // field.
    EXPECT_EQ(110, p[5]) << "C/N0 44.3: 110 x 0.4";
    const uint64_t range = BitsBE(p + 6, 0, 40);
    EXPECT_EQ(3u, range >> 38) << "C/N0 fraction 0.3";
    // The range is split into units of 64 mm and a rest in millimetres: 36842391.470 m gives N =
    // 575662366 and a rest of 46.
    const uint64_t N = (range >> 6) & 0xFFFFFFFF, rem = range & 63;
    EXPECT_NEAR(psr, N * 0.064 + rem * 0.001, 0.0005);
    // Phase against the code: B = -P - wavelength x (negated phase).
    const int64_t C = static_cast<int64_t>(BitsBE(p + 11, 2, 22)) - ((BitsBE(p + 11, 2, 1)) ? (1 << 22) : 0);
    EXPECT_NEAR(0.25 * wl, C * 2e-5, 2e-5);
    EXPECT_EQ(static_cast<uint64_t>(1404.75 * 256), BitsBE(p + 14, 0, 24));
}

// The record length is BINEX's unsigned variable-length integer (UBNXI) in
// one or two bytes; the public vectors of its sizes, as far as a record
// length reaches (two bytes), frame and read back.
TEST_F(ObsLogs, BinexRecordLengthsFollowTheUbnxiVectors)
{
    const char* dir = std::getenv("ZOL_DATA_DIR");
    // An empty environment variable counts as not set, and the directory given by the build is
    // used instead.
    const std::string path = std::string(dir != nullptr && *dir ? dir : ZOL_DATA_DIR) +
                             "/anchors/binex_vectors/gnsstk_test_input_binex_types_Ubnxi.txt";
    std::ifstream f(path);
    ASSERT_TRUE(f.good()) << "BINEX vectors missing: " << path << " (set ZOL_DATA_DIR)";
    std::string line;
    int checked = 0, beyond = 0;
    // The message buffer covers 16383, the largest two-byte length. The record then needs 2 + 2 +
    // 16383 + 2 = 16389 bytes, which fits in 16400.
    std::vector<uint8_t> msg(16384, 0x11), rec(16400);
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        long long value = 0;
        int size = 0;
        ASSERT_EQ(2, std::sscanf(line.c_str(), "%lld %d", &value, &size)) << line;
        if (value < 1 || size > 2 || size == 0) {
            // Lengths of three bytes and more, and 0, are no record length.
            ++beyond;
            continue;
        }
        const int n = static_cast<int>(value);
        msg[0] = 0x05;
        const int len = BinexFrame(0x7F, msg.data(), n, rec.data(), static_cast<int>(rec.size()));
        ASSERT_GT(len, 0) << n;
        // What remains of the record after sync, ID, message and check must be the length bytes.
        // For 128 that is 134 - 2 - 128 - 2 = 2.
        const int lengthBytes = len - 2 - n - (n <= 127 ? 1 : 2);
        EXPECT_EQ(size, lengthBytes) << n;
        const int back = lengthBytes == 1 ? rec[2] : ((rec[2] & 0x7F) << 7) | rec[3];
        EXPECT_EQ(n, back);
        EXPECT_EQ(0, memcmp(rec.data() + 2 + lengthBytes, msg.data(), static_cast<size_t>(n)));
        ++checked;
    }
    // The exact counts make the test fail if the vector file is cut short or changed; with no
    // lines to read, the loop alone would pass.
    EXPECT_EQ(3, checked) << "127, 128 and 16383";
    EXPECT_EQ(6, beyond);
}

TEST_F(ObsLogs, BinexEphemerisRecords)
{
    // GPS: satellite 1 is written as 0; the 128-byte message takes two
    // length bytes 0x81 0x00 and a CRC.
    std::vector<uint8_t> img(28 + 224, 0);
    // Message length in the header. 224 fits in its low byte, so the high byte can stay zero.
    img[8] = 224;
    // Offsets count from the start of the body, after the 28-byte header. memcpy is needed because
    // some doubles, such as the one at 4, are not aligned to eight bytes.
    auto put32 = [&img](int off, uint32_t v) { memcpy(&img[static_cast<size_t>(28 + off)], &v, 4); };
    auto putD = [&img](int off, double v) { memcpy(&img[static_cast<size_t>(28 + off)], &v, 8); };
    put32(0, 1);
    put32(24, 2320);
    putD(4, 345600.5);
    putD(32, 352800.0);
    put32(16, 77);
    // The record holds the semi-major axis and BINEX its square root. A perfect square, exact in a
    // double, makes the root a whole number that can be compared.
    putD(40, 26560000.0 * 26560000.0);
    int len;
    ASSERT_EQ(0, Call(Log_BINEX0101, &len, img.data(), static_cast<int>(img.size())));
    const uint8_t* r = Bytes();
    ASSERT_EQ(2 + 2 + 128 + 2, len);
    EXPECT_EQ(0xE2, r[0]);
    EXPECT_EQ(0x01, r[1]);
    EXPECT_EQ(0x81, r[2]);
    EXPECT_EQ(0x00, r[3]);
    EXPECT_EQ(0x01, r[4]) << "subrecord";
    EXPECT_EQ(0x00, r[5]) << "satellite 1";
    EXPECT_EQ(2320u, BitsBE(r + 6, 0, 16));
    EXPECT_EQ(345600u, BitsBE(r + 8, 0, 32)) << "record time truncated";
    EXPECT_EQ(352800u, BitsBE(r + 12, 0, 32));
    EXPECT_EQ(77u, BitsBE(r + 4 + 32, 0, 32)) << "IODE";
    // Doubles are big-endian in the record. BitsBE turns the eight bytes into an integer, whose
    // bits are then copied into a double.
    uint64_t a = BitsBE(r + 4 + 56, 0, 64);
    double sqrtA;
    memcpy(&sqrtA, &a, 8);
    EXPECT_DOUBLE_EQ(26560000.0, sqrtA);
    EXPECT_EQ(516u, BitsBE(r + 4 + 126, 0, 16));
    EXPECT_EQ(Crc16(r + 1, 3 + 128), BitsBE(r + len - 2, 0, 16));

    // BDS: index 161 is written as 1; a group delay of -1e-9 s gives 1013.
    std::vector<uint8_t> bds(28 + 232, 0);
    bds[8] = 232;
    // Unlike the GPS helpers above, these offsets include the 28 header bytes: satellite at 28 +
    // 0, week at 28 + 24.
    auto bput32 = [&bds](int off, uint32_t v) { memcpy(&bds[static_cast<size_t>(off)], &v, 4); };
    auto bputD = [&bds](int off, double v) { memcpy(&bds[static_cast<size_t>(off)], &v, 8); };
    bput32(28, 161);
    bput32(52, 2320);
    bputD(200, -1e-9);
    bputD(252, 2.0);
    ASSERT_EQ(0, Call(Log_BINEX0105, &len, bds.data(), static_cast<int>(bds.size())));
    r = Bytes();
    const int n = r[2];
    ASSERT_LE(n, 127);
    ASSERT_EQ(3 + n + 1, len);
    EXPECT_EQ(0x05, r[3]);
    EXPECT_EQ(0x01, r[4]) << "C01";
    // The BDS week count starts 1356 weeks after the GPS one, so 2320 becomes 964.
    EXPECT_EQ(2320u - 1356u, BitsBE(r + 5, 0, 16));
    // The message ends at r + 3 + n, so the last items are found by counting back from there: this
    // one at six bytes, the next at four.
    EXPECT_EQ(2u * 2048u, BitsBE(r + 3 + n - 6, 0, 16)) << "geostationary kind";
    // The group delay sits above the lowest four bits of the word, hence the factor 16 on 1013.
    EXPECT_EQ(static_cast<uint32_t>(2 + 16 * 1013) + 50331648u, BitsBE(r + 3 + n - 4, 0, 32));
    EXPECT_EQ(BinexChecksum(r + 1, 2 + n), r[len - 1]);
}

// ---- base station, base range, reference station, measurement quality ---------

TEST_F(ObsLogs, BasestationbNeedsFineTimeAndCarriesTheStationBlock)
{
    Add(Obs(5, Status(0, 0), 21000000.0, 1.0e8, 0.0f, 45.0f, 1.0f));
    tmpl_.ucTimeStatus = 120;
    int len;
    // Without fine time the handler reports success and writes nothing, unlike an empty epoch in
    // BINEX7F05, which returns 1.
    EXPECT_EQ(0, Call(Log_BASESTATIONB, &len));
    EXPECT_EQ(0, len) << "no fine time: nothing";
    tmpl_.ucTimeStatus = 160;
    ASSERT_EQ(0, Call(Log_BASESTATIONB, &len));
    ASSERT_EQ(28 + 9032 + 4, len);
    EXPECT_TRUE(CrcOk(Bytes(), len));
    StBaseObsEpoch_t b;
    memcpy(&b, Bytes() + 28, sizeof(b));
    EXPECT_EQ(2320u, b.uiWeek);
    EXPECT_EQ(1u, b.uiObsCount);
    // The epoch's 116400000 ms are given here in seconds.
    EXPECT_EQ(116400.0, b.dSecOfWeek);
    EXPECT_EQ(999, b.stStation.iStationId);
    EXPECT_STREQ("VELMARO", b.stStation.acDescriptor);
    const double psr = b.astObs[0].dPsr;
    EXPECT_EQ(21000000.0, psr);
}

// Base-range record as the correction decoder keeps it: header, flag word,
// seconds, count, entries, the base epoch at 8848 and the station record at
// 17880 (its 41 bytes: status, X, Y, Z, health, type byte, five-character ID).
struct BaseRecord {
    // The count at 40 is followed by the entries at 44. 200 entries of 44 bytes end at 8844,
    // before the base epoch at 8848, which in turn takes 9032 bytes up to the station record.
    std::vector<uint8_t> b = std::vector<uint8_t>(17880 + 64, 0);
    // memcpy lets a value go to any offset, aligned or not. The caller must keep off + sizeof(T)
    // within the buffer.
    template <typename T> void Put(size_t off, T v) { memcpy(&b[off], &v, sizeof(v)); }
};

TEST_F(ObsLogs, BaseRangeFormsAndTheReferenceStation)
{
    BaseRecord r;
    // Starts from the current sources so that the epoch and leap seconds set by the fixture stay
    // in place.
    StObsLogSources_t s = ObsLogs_Sources();
    s.pucBaseRange = r.b.data();
    s.uiBaseRangeSize = static_cast<uint32_t>(r.b.size());
    s.uiBaseEpochOffset = 8848;
    s.uiRefStationOffset = 17880;
    s.uiBaseValidMask = 1;
    ObsLogs_SetSources(&s);
    r.Put<uint16_t>(14, 2320);
    r.Put<double>(32, 116400.0);
    r.Put<int32_t>(40, 1);
    StRangeObs_t o = Obs(40, Status(1, 0), 20000000.0, -3.0, 0.0f, 40.0f, 1.0f);
    memcpy(&r.b[44], &o, sizeof(o));
    r.Put<int32_t>(8848 + 16, 70001);          // station ID
    r.Put<double>(8848 + 20, -3817680.9841);   // X
    const ZolLogHandler_t forms[] = {Log_BASERANGEB, Log_BASERANGEA, Log_BASERANGE};
    int len;
    for (ZolLogHandler_t h : forms) EXPECT_EQ(1, Call(h, &len, r.b.data(), static_cast<int>(r.b.size())))
        << "flag word without the valid bit";
    // Bit 0 is the one selected by uiBaseValidMask. The same record that was refused with 1 is now
    // accepted.
    r.Put<uint32_t>(28, 1);
    ASSERT_EQ(0, Call(Log_BASERANGEB, &len, r.b.data(), static_cast<int>(r.b.size())));
    ASSERT_EQ(28 + 4 + 44 + 4, len);
    OEM4_BINARY_HEADER h;
    memcpy(&h, Bytes(), sizeof(h));
    EXPECT_EQ(283, h.usMsgId);
    // 70001 - 65536 = 4465, the number that also appears in the ASCII header below.
    EXPECT_EQ(static_cast<uint16_t>(70001), h.usSequence) << "low 16 bits of the station ID";
    EXPECT_EQ(116400000u, h.uiMs);
    // The sign and the part below a centimetre are dropped: -3817680.9841 m gives 381768098.
    EXPECT_EQ(381768098u, h.uiTimeStamp) << "|X| in cm";
    StRangeObs_t got;
    memcpy(&got, Bytes() + 32, sizeof(got));
    EXPECT_EQ(3, got.usSatIndex) << "GLONASS slot, no offset";
    ASSERT_EQ(0, Call(Log_BASERANGEA, &len, r.b.data(), static_cast<int>(r.b.size())));
    EXPECT_EQ(0u, Text(len).find("#BASERANGEA,COM1,4465,")) << Text(len);
    EXPECT_EQ(1, Call(Log_BASERANGEB, &len, nullptr, 0)) << "no record";

    // Reference station: type text and quoted identifier.
    r.Put<double>(17880 + 4, 1.5);
    r.b[17880 + 32] = 4;
    memcpy(&r.b[17880 + 36], "0012", 5);
    // No record is passed here: the station comes from the base-range sources, so the one-byte
    // default data is enough.
    ASSERT_EQ(0, Call(Log_REFSTATIONA, &len));
    EXPECT_NE(std::string::npos, Text(len).find(";00000000,1.500,0.000,0.000,0,RTCMV3,\"0012\"*")) << Text(len);
    ASSERT_EQ(0, Call(Log_REFSTATIONB, &len));
    EXPECT_EQ(28 + 44 + 4, len);

    // No base epoch yet (week 0): with no station stored (status 1, as the
    // receiver starts) nothing goes out; a station without an epoch goes
    // out at the receiver's time, never with week 0.
    r.Put<uint16_t>(14, 0);
    r.Put<uint32_t>(16, 0);
    r.Put<uint32_t>(17880, 1);
    EXPECT_EQ(1, Call(Log_REFSTATIONB, &len));
    EXPECT_EQ(0, len);
    EXPECT_EQ(1, Call(Log_REFSTATIONA, &len));
    // Status 0 marks a stored station. The week is still 0, so the time has to come from the
    // template.
    r.Put<uint32_t>(17880, 0);
    ASSERT_EQ(0, Call(Log_REFSTATIONB, &len));
    memcpy(&h, Bytes(), sizeof(h));
    EXPECT_EQ(tmpl_.usWeek, h.usWeek);
    EXPECT_EQ(tmpl_.uiMs, h.uiMs);
    EXPECT_NE(0, h.usWeek);
}

TEST_F(ObsLogs, BbmeasqaTwoMessagesFromTheBasebandRecord)
{
    std::vector<uint8_t> rec(44708, 0);
    // Each stored block is 120 bytes, a 28-byte header and 92 bytes of body, and goes out as 124
    // with its checksum. The two blocks end at 44463 + 240 = 44703.
    rec[44463 + 28] = 7;              // first block, body byte 0
    rec[44463 + 120 + 28 + 1] = 9;    // second block, body byte 1
    int len;
    ASSERT_EQ(0, Call(Log_BBMEASQAB, &len, rec.data(), static_cast<int>(rec.size())));
    ASSERT_EQ(2 * 124, len);
    EXPECT_TRUE(CrcOk(Bytes(), 124));
    EXPECT_TRUE(CrcOk(Bytes() + 124, 124));
    EXPECT_EQ(7, Bytes()[28]);
    EXPECT_EQ(9, Bytes()[124 + 29]);
    ASSERT_EQ(0, Call(Log_BBMEASQAA, &len, rec.data(), static_cast<int>(rec.size())));
    const std::string a = Text(len);
    EXPECT_EQ(0u, a.find("#BBMEASQAA,COM1,"));
    EXPECT_NE(std::string::npos, a.find("\r\n#BBMEASQAA,")) << "two lines";
    // 200 bytes hold the first block but not the whole second one. The handler must refuse the
    // record before writing the first.
    EXPECT_EQ(2, Call(Log_BBMEASQAB, &len, rec.data(), 44463 + 200)) << "a record without both blocks";
    EXPECT_EQ(0, len);
    // The stored header starts with zeros, so a sync byte here would mean that the header was
    // filled in place.
    EXPECT_EQ(0, rec[44463]) << "the caller's record is not written";
}

// ---- raw frames -----------------------------------------------------------------------

#pragma pack(push, 1)
struct GpsSlot {
    OEM4_BINARY_HEADER h;
    uint32_t word1, prn, id;
    uint8_t sf[30];
    uint8_t pad[2];
    uint32_t last;
};
struct GloSlot {
    OEM4_BINARY_HEADER h;
    uint8_t slot;
    int8_t freq;
    uint8_t str[11];
    uint8_t last;
};
// Each kind of frame has its slots followed by a count and a ready byte. The handlers find them
// through the offsets given in RawFrames::SetUp, so the fields may move as long as those come from
// offsetof.
struct Store {
    GpsSlot gps[4];
    uint8_t gpsCount, gpsReady;
    GloSlot glo[4];
    uint8_t gloCount, gloReady;
};
#pragma pack(pop)

// Adds the raw-frame store to the fixture. The sources describe only its layout; the store itself
// goes in as the handler's data, through CallStore().
class RawFrames : public ObsLogs {
protected:
    void SetUp() override
    {
        ObsLogs::SetUp();
        memset(&store_, 0, sizeof(store_));
        // The base SetUp must have run first, since its sources are read back and extended here.
        StObsLogSources_t s = ObsLogs_Sources();
        s.astRawStore[RawStore_Gps] = {offsetof(Store, gps), sizeof(GpsSlot), 4, offsetof(Store, gpsCount), 1,
                                       offsetof(Store, gpsReady)};
        s.astRawStore[RawStore_Glo] = {offsetof(Store, glo), sizeof(GloSlot), 4, offsetof(Store, gloCount), 1,
                                       offsetof(Store, gloReady)};
        ObsLogs_SetSources(&s);
    }
    int CallStore(ZolLogHandler_t h, int* len) { return Call(h, len, &store_, sizeof(store_)); }
    Store store_;
};

TEST_F(RawFrames, GpsSubframeTimeFromItsTowUnderFineTimeOnly)
{
    struct Case {
        uint8_t timeStatus;
        uint32_t tow;
        uint16_t week;
        uint32_t ms;
    };
    // The time is the TOW count x 6 s less one subframe of 6 s: 100 gives 594 s. For 0 it is -6 s,
    // which wraps to 604794 s of week 2319.
    const Case cases[] = {
        {160, 0, 2319, 604794000}, // TOW count 0: the last subframe of the week before
        {160, 100, 2320, 594000},
        {180, 0, 2320, 116400000}, // not fine: the epoch's time
    };
    for (const Case& c : cases) {
        tmpl_.ucTimeStatus = c.timeStatus;
        store_.gpsReady = 1;
        store_.gpsCount = 1;
        GpsSlot& g = store_.gps[0];
        g.prn = 5;
        g.id = 1;
        // The 17-bit count is spread over three bytes: the high eight bits, the next eight, and
        // the last bit at the top of byte 5. For 100 the bytes are 0, 50 and 0.
        g.sf[3] = static_cast<uint8_t>(c.tow >> 9);
        g.sf[4] = static_cast<uint8_t>(c.tow >> 1);
        g.sf[5] = static_cast<uint8_t>((c.tow & 1) << 7);
        int len;
        ASSERT_EQ(0, CallStore(Log_RAWGPSSUBFRAMEB, &len));
        ASSERT_EQ(28 + 48 + 4, len);
        OEM4_BINARY_HEADER h;
        memcpy(&h, Bytes(), sizeof(h));
        EXPECT_EQ(25, h.usMsgId);
        EXPECT_EQ(48, h.usMsgLen);
        EXPECT_EQ(c.week, h.usWeek) << c.tow;
        EXPECT_EQ(c.ms, h.uiMs) << c.tow;
        // The subframe follows the three 32-bit words word1, prn and id.
        EXPECT_EQ(0, memcmp(Bytes() + 28 + 12, g.sf, 30)) << "subframe bytes as held";
        EXPECT_TRUE(CrcOk(Bytes(), len));
    }
}

TEST_F(RawFrames, StoreNotReadyOrEmptyAndGlonassText)
{
    int len;
    // A store that is not ready gives 1, while a ready one with no slot in use gives 0 and no
    // output.
    EXPECT_EQ(1, CallStore(Log_RAWGPSSUBFRAMEA, &len)) << "store not ready";
    store_.gpsReady = 1;
    EXPECT_EQ(0, CallStore(Log_RAWGPSSUBFRAMEA, &len));
    EXPECT_EQ(0, len) << "no slot in use";
    // A count past the store's slots is bounded by them.
    store_.gpsCount = 100;
    EXPECT_EQ(0, CallStore(Log_RAWGPSSUBFRAMEB, &len));
    // Four messages of 80 bytes, one for each slot that exists.
    EXPECT_EQ(4 * (28 + 48 + 4), len);
    // GLONASS: 2500 ms under fine time moves to the end of the week before;
    // the text closes in upper-case hex.
    store_.gloReady = 1;
    store_.gloCount = 1;
    store_.glo[0].slot = 3;
    store_.glo[0].freq = -4;
    for (int i = 0; i < 11; ++i) store_.glo[0].str[i] = static_cast<uint8_t>(0xA0 + i);
    tmpl_.uiMs = 2500;
    ASSERT_EQ(0, CallStore(Log_GLORAWSTRINGA, &len));
    std::string a = Text(len);
    // 604798 s is two seconds before the end of week 2319, so the week has to step back along with
    // the time.
    EXPECT_NE(std::string::npos, a.find(",2319,604798.000,")) << a;
    EXPECT_NE(std::string::npos, a.find(";3,-4,a0a1a2a3a4a5a6a7a8a9aa,0*")) << a;
    const size_t star = a.rfind('*');
    char crc[16];
    snprintf(crc, sizeof crc, "%08X", CalculateCRC32(a.data() + 1, static_cast<int>(star - 1)));
    EXPECT_EQ(std::string(crc) + "\r\n", a.substr(star + 1));
    tmpl_.uiMs = 5400;
    ASSERT_EQ(0, CallStore(Log_GLORAWSTRINGB, &len));
    OEM4_BINARY_HEADER h;
    memcpy(&h, Bytes(), sizeof(h));
    // 5400 ms gives a time that is still in the same week, so the milliseconds are checked here
    // without a wrap.
    EXPECT_EQ(3000u, h.uiMs);
    // A record shorter than the store it should hold is refused.
    len = 0;
    // Called directly because CallStore() always passes the full size of the store.
    EXPECT_EQ(2, Log_GLORAWSTRINGB(&store_, 10, &port_, out_.data(), &len, nullptr));
    EXPECT_EQ(0, len);
}

} // namespace
