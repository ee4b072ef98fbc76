// Single-point position, velocity and DOP logs and the PVT result dump:
// exact bodies, the binary DOP length, twins, and bad records.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "logs/solution/tests/TestLogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "logs/solution/tests/SolutionLogTestSupport.h"
#include "logs/solution/psr/PsrLogs.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "common/util/zol_util.h"
#include "common/util/zol_util.h"

namespace {

// Runs the position, velocity and DOP handlers on one known solution set and compares their ASCII
// bodies and binary frames with expected values. SetUp puts the header of EpochHeader into the
// shared test context and a fresh Solution into set_, which a test may alter before it runs a
// handler through the fixture. Binary frames are a 28-byte header, a body and a 4-byte CRC, so the
// checks use offsets from 28. The result dump is different: it takes its data from the context and
// not from the record it is given.
OEM4_BINARY_HEADER EpochHeader()
{
    OEM4_BINARY_HEADER h;
    memset(&h, 0, sizeof(h));
    InitBinaryLogHeader(&h);
    h.usSequence = 3;
    h.ucTimeStatus = 160;
    h.usWeek = 2320;
    h.uiMs = 116400000;
    h.uiTimeStamp = 0;
    h.usRxSwVersion = 18;
    return h;
}

using soltest::CheckedBody;
using soltest::Port;

// A computed single-point solution (heights above the geoid, as the PVT
// manager leaves them).
StPvtSolutionSet_t Solution()
{
    StPvtSolutionSet_t s;
    memset(&s, 0, sizeof(s));
    StPvtResult_t& r = s.stResult;
    r.uiStatus = 0;
    // The result keeps angles in radians, and the factor is pi / 180, so 35.1 must come back as
    // 35.10000000000 degrees in the log.
    r.dLat = 35.1 * 0.017453292519943334;
    r.dLon = 136.9 * 0.017453292519943334;
    r.dHeight = 62.25;
    r.dX = -3747000.0; // any point away from a fixed position
    r.stPos.uiPosType = 16;
    r.stPos.fUndulation_m = 37.5f;
    r.stPos.uiDatumId = 61;
    r.stPos.fLatStd_m = 1.25f;
    r.stPos.fLonStd_m = 0.75f;
    r.stPos.fHeightStd_m = 2.5f;
    r.stPos.ucTracked = 20;
    r.stPos.ucUsed = 3;
    r.stPos.ucExtStatus = 6;
    r.stPos.ucGpsGloMask = 0x33;
    r.stVel.uiVelType = 8;
    r.stVel.fLatency_s = 0.5f;
    r.stVel.dHorSpeed_mps = 2.5;
    r.stVel.dTrack_deg = 90.0;
    r.stVel.dVertSpeed_mps = 0.035;
    r.dVelEast_mps = 2.5;
    r.dVelUp_mps = 0.035;
    r.stDop.fGdop = 2.0f;
    r.stDop.fPdop = 1.5f;
    r.stDop.fHdop = 0.75f;
    r.stDop.fTdop = 1.0f;
    r.stDop.fElevCutoff_deg = 5.0f;
    // The ASCII DOP log prints this count and the identifiers after it, whereas the length of the
    // binary one follows ucUsed. Both are 3 here so that the two forms agree.
    r.stDop.uiSatCount = 3;
    r.stDop.auiSat[0] = 5;
    r.stDop.auiSat[1] = 13;
    r.stDop.auiSat[2] = 161;
    return s;
}


class PsrLogTest : public soltest::SolutionLogFixture {
protected:
    void SetUp() override
    {
        TestLogContext().stHeaderTemplate = EpochHeader();
        set_ = Solution();
        ResetOutput();
    }
};

} // namespace

TEST_F(PsrLogTest, AsciiBodies)
{
    struct Case {
        ZolLogHandler_t handler;
        const char* name;
        const char* body;
    } cases[] = {
        {Log_PSRPOSA, "#PSRPOSA,COM1,",
         "SOL_COMPUTED,SINGLE,35.10000000000,136.90000000000,62.2500,37.5000,WGS84,1.2500,0.7500,2.5000,\"\","
         "0.000,0.000,20,3,0,0,0,06,00,33"},
        {Log_PSRVELA, "#PSRVELA,COM1,", "SOL_COMPUTED,DOPPLER_VELOCITY,0.500,0.000,2.5000,90.000000,0.0350,0025000003"},
        {Log_PSRDOPA, "#PSRDOPA,COM1,", "2.0000,1.5000,0.7500,1.2500,1.0000,5.0,3,5,13,161"},
        {Log_PSRPOS2A, "#PSRPOS2A,COM1,", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int r = -1;
        const std::string line = Run(c.handler, &r);
        ASSERT_EQ(r, 0);
        EXPECT_EQ(line.rfind(c.name, 0), 0u) << line;
        const std::string body = CheckedBody(line);
        if (c.body != nullptr) {
            EXPECT_EQ(body, c.body);
        }
    }
}

TEST_F(PsrLogTest, DatumNamesAndStationIdentifier)
{
    struct Case {
        uint32_t datum;
        const char* name;
    } cases[] = {{0, "ERROR"}, {61, "WGS84"}, {86, "TOYM"}, {87, "ERROR"}, {1, "ADIND"}};
    // Copies four characters without a terminator; the log has to stop after them and close the
    // quotes.
    memcpy(set_.stResult.stPos.acStationId, "AB12", 4);
    for (const Case& c : cases) {
        set_.stResult.stPos.uiDatumId = c.datum;
        const std::string body = CheckedBody(Run(Log_PSRPOSA));
        // The latitude deviation 1.2500 follows the datum name, so the search matches the name in
        // its own field and not elsewhere in the line.
        EXPECT_NE(body.find(std::string(",") + c.name + ",1.2500,"), std::string::npos) << body;
        EXPECT_NE(body.find(",\"AB12\","), std::string::npos) << body;
    }
}

TEST_F(PsrLogTest, DopWithoutSatellites)
{
    set_.stResult.stDop.uiSatCount = 0;
    // Both counts are cleared, since each form of the log goes by its own one; the binary body
    // then shrinks to its 28 fixed bytes.
    set_.stResult.stPos.ucUsed = 0;
    EXPECT_EQ(CheckedBody(Run(Log_PSRDOPA)), "2.0000,1.5000,0.7500,1.2500,1.0000,5.0,0");
    const std::string b = Run(Log_PSRDOPB);
    ASSERT_EQ(b.size(), 28u + 28u + 4u);
    uint16_t len;
    memcpy(&len, b.data() + 8, 2);
    EXPECT_EQ(len, 28);
}

TEST_F(PsrLogTest, BinaryDopCarriesTheSatellitesUsedBoundedBy70)
{
    struct Case {
        uint8_t used;
        uint16_t len;
    } cases[] = {{3, 40}, {70, 308}, {200, 308}};
    for (const Case& c : cases) {
        set_.stResult.stPos.ucUsed = c.used;
        const std::string b = Run(Log_PSRDOPB);
        ASSERT_EQ(b.size(), 28u + c.len + 4u) << +c.used;
        uint16_t len;
        memcpy(&len, b.data() + 8, 2);
        EXPECT_EQ(len, c.len);
        uint32_t crc;
        memcpy(&crc, b.data() + 28 + c.len, 4);
        EXPECT_EQ(crc, CalculateCRC32(b.data(), 28 + c.len));
    }
}

TEST_F(PsrLogTest, BinaryFramesAndTwins)
{
    const std::string a = Run(Log_PSRPOSB), b = Run(Log_PSRPOS2B);
    ASSERT_EQ(a.size(), 28u + 72u + 4u);
    ASSERT_EQ(b.size(), a.size());
    EXPECT_EQ(static_cast<uint8_t>(a[0]), 0xAA);
    // The cast matters because char may be signed, and 0xC0 would then compare as a negative
    // number.
    EXPECT_EQ(static_cast<uint8_t>(a[7]), 0xC0); // the port's address
    uint16_t id;
    memcpy(&id, a.data() + 4, 2);
    EXPECT_EQ(id, 47);
    memcpy(&id, b.data() + 4, 2);
    EXPECT_EQ(id, 2057);
    EXPECT_EQ(a[6], 0);
    EXPECT_EQ(b[6], 1);
    // Only the identifier and the type byte differ in the header; bodies match.
    for (size_t i = 0; i < 28; ++i)
        if (i != 4 && i != 5 && i != 6) {
            EXPECT_EQ(a[i], b[i]) << i;
        }
    // Stops before the CRC, which covers the header and therefore differs between the twins.
    EXPECT_EQ(a.substr(28, 72), b.substr(28, 72));
    // Header fields of the epoch are kept.
    uint32_t ms;
    memcpy(&ms, a.data() + 16, 4);
    EXPECT_EQ(ms, 116400000u);
    // The velocity frame's packed speeds.
    const std::string v = Run(Log_PSRVELB);
    ASSERT_EQ(v.size(), 28u + 44u + 4u);
    uint32_t word;
    memcpy(&word, v.data() + 28 + 40, 4);
    // The binary form of the same pair of speeds: 250 cm/s in the upper 16 bits and 3 in the lower
    // ones.
    EXPECT_EQ(word, (250u << 16) | 3u);
}

TEST_F(PsrLogTest, BadRecordsSendNothing)
{
    for (ZolLogHandler_t h : {Log_PSRPOSA, Log_PSRPOSB, Log_PSRVELA, Log_PSRVELB, Log_PSRDOPA, Log_PSRDOPB}) {
        int len = 0;
        EXPECT_EQ(h(nullptr, 1744, &port_, out_.data(), &len, nullptr), 1);
        EXPECT_EQ(h(&set_, -1, &port_, out_.data(), &len, nullptr), 1);
        EXPECT_EQ(h(&set_, 1000, &port_, out_.data(), &len, nullptr), 1); // shorter than a solution set
        EXPECT_EQ(len, 0);
        // No output buffer: nothing added, result 0.
        EXPECT_EQ(h(&set_, 1744, &port_, nullptr, &len, nullptr), 0);
        EXPECT_EQ(len, 0);
    }
}

TEST_F(PsrLogTest, PvtResultDump)
{
    // The dump reads the first PVT manager's result, whatever it is given.
    StPvtSolutionSet_t& primary = TestLogContext().stPvtSolutionSet;
    // The context is shared with other tests, so the solution set and the epoch header are saved
    // here and put back at the end.
    const StPvtSolutionSet_t keep = primary;
    // A fill pattern that differs from zero shows for each byte of the dump whether it was copied
    // from the result or left cleared.
    memset(&primary.stResult, 0x5A, sizeof(primary.stResult));
    StRangeEpochHeader_t& oh = TestLogContext().stRangeEpoch.stHeader;
    const StRangeEpochHeader_t keepHeader = oh;
    // Week 2321 differs from the 2320 of the header template, so finding it in the frame proves
    // that the time comes from the range epoch header.
    oh.usWeek = 2321;
    oh.uiMsOfWeek = 5000;
    // The length byte is cleared in the source, so the 28 expected in the frame must be written by
    // the log.
    oh.ucHeaderLen = 0;
    // Starts at 4 to check that the frame is appended: it must begin at offset 4 and add 28 + 1008
    // + 4 = 1040 bytes.
    int len = 4;
    ASSERT_EQ(Log_PVTRESULTB(&set_, 1744, &port_, out_.data(), &len, nullptr), 0);
    ASSERT_EQ(len, 4 + 1040);
    const uint8_t* m = reinterpret_cast<const uint8_t*>(out_.data() + 4);
    EXPECT_EQ(m[0], 0xAA);
    EXPECT_EQ(m[1], 0x44);
    EXPECT_EQ(m[2], 0x12);
    uint16_t v;
    memcpy(&v, m + 4, 2);
    EXPECT_EQ(v, 6000);
    memcpy(&v, m + 8, 2);
    EXPECT_EQ(v, 1008);
    memcpy(&v, m + 14, 2);
    EXPECT_EQ(v, 2321);
    EXPECT_EQ(m[3], 28);
    // The result right behind the header, then the CRC of both.
    const int gaps[][2] = {{4, 11}, {14, 15}, {714, 715}, {720, 727}, {836, 839}, {988, 991}};
    for (int k = 0; k < 1008; ++k) {
        bool gap = false;
        for (const auto& g : gaps) gap = gap || (k >= g[0] && k <= g[1]);
        EXPECT_EQ(m[28 + k], gap ? 0 : 0x5A) << k;
    }
    uint32_t crc;
    memcpy(&crc, m + 1036, 4);
    EXPECT_EQ(crc, CalculateCRC32(reinterpret_cast<const char*>(m), 1036));
    int n = 0;
    EXPECT_EQ(Log_PVTRESULTB(&set_, 1744, nullptr, out_.data(), &n, nullptr), 2);
    EXPECT_EQ(Log_PVTRESULTB(&set_, 1744, &port_, nullptr, &n, nullptr), 2);
    // The record is not read for its content, yet a null one is still refused with 2.
    EXPECT_EQ(Log_PVTRESULTB(nullptr, 1744, &port_, out_.data(), &n, nullptr), 2);
    EXPECT_EQ(n, 0);
    primary = keep;
    oh = keepHeader;
}

// TDIFPOS and TDIFVEL print the TDIF bodies of the solution set in the
// position and velocity forms; TDIFVEL's last word is one unsigned number.
TEST_F(PsrLogTest, TdifBodies)
{
    // A reference into set_, as is v below, so later changes to the status reach the handlers
    // without another copy.
    StPositionStatus_t& p = set_.stTdif.stPos;
    p.uiSolStatus = 0;
    p.uiPosType = 17;
    p.dLat_deg = 35.5;
    p.dLon_deg = 139.25;
    p.dHeight_m = 10.125;
    p.fUndulation_m = 36.5f;
    p.uiDatumId = 61;
    p.fLatStd_m = 0.5f;
    memcpy(p.acStationId, "0012", 4);
    p.fDiffAge_s = 1.5f;
    p.fSolAge_s = 30.0f;
    p.ucTracked = 14;
    p.ucUsed = 11;
    p.ucSigCount1 = 3;
    p.ucSigCount2 = 9;
    StVelocityStatus_t& v = set_.stTdif.stVel;
    v.uiSolStatus = 0;
    v.uiVelType = 17;
    v.dHorSpeed_mps = 5.0;
    v.dTrack_deg = 306.869898;
    v.dVertSpeed_mps = -0.25;
    // 0x10007 is 65543, which TDIFVELA prints as one number. Split into halves as in PSRVELA it
    // would read 0000100007.
    v.uiDriftWord = 0x10007;
    struct {
        ZolLogHandler_t h;
        const char* name;
        const char* body;
    } cases[] = {
        {Log_TDIFPOSA, "#TDIFPOSA,COM1,",
         "SOL_COMPUTED,PSRDIFF,35.50000000000,139.25000000000,10.1250,36.5000,WGS84,0.5000,0.0000,0.0000,\"0012\","
         "1.500,30.000,14,11,3,9,0,00,00,00"},
        {Log_TDIFVELA, "#TDIFVELA,COM1,", "SOL_COMPUTED,PSRDIFF,0.000,0.000,5.0000,306.869898,-0.2500,65543"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int r = -1;
        const std::string line = Run(c.h, &r);
        ASSERT_EQ(0, r);
        EXPECT_EQ(0u, line.rfind(c.name, 0)) << line;
        EXPECT_EQ(c.body, CheckedBody(line));
    }
    // Binary forms: identifiers, body lengths, the bodies as kept.
    struct {
        ZolLogHandler_t h;
        uint16_t id, len;
        // The body pointers refer to the live structures in set_, so the frame is compared byte
        // for byte with 72 and 44 bytes of them.
        const void* body;
    } bin[] = {{Log_TDIFPOSB, 57026, 72, &p}, {Log_TDIFVELB, 57027, 44, &v}};
    for (const auto& b : bin) {
        const std::string f = Run(b.h);
        ASSERT_EQ(28u + b.len + 4u, f.size());
        uint16_t id, len;
        memcpy(&id, f.data() + 4, 2);
        memcpy(&len, f.data() + 8, 2);
        EXPECT_EQ(b.id, id);
        EXPECT_EQ(b.len, len);
        EXPECT_EQ(0, memcmp(f.data() + 28, b.body, b.len));
        uint32_t crc;
        memcpy(&crc, f.data() + 28 + b.len, 4);
        EXPECT_EQ(CalculateCRC32(f.data(), 28 + b.len), crc);
    }
    // TDIF off: the manager leaves status 1 in both bodies, and the logs say so.
    p.uiSolStatus = 1;
    v.uiSolStatus = 1;
    // Just the status at the start of the body is checked; the other fields still hold the values
    // set above.
    EXPECT_EQ(0u, CheckedBody(Run(Log_TDIFPOSA)).rfind("INSUFFICIENT_OBS,", 0));
    EXPECT_EQ(0u, CheckedBody(Run(Log_TDIFVELA)).rfind("INSUFFICIENT_OBS,", 0));
    int len = 0;
    EXPECT_EQ(1, Log_TDIFPOSA(nullptr, 1744, &port_, out_.data(), &len, nullptr));
    EXPECT_EQ(1, Log_TDIFVELB(&set_, -1, &port_, out_.data(), &len, nullptr));
}
