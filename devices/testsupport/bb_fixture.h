// Test fixture of the baseband intake: the records and stores the intake
// fills (as the environment holds them), a host that records what the intake
// asks of the rest of the program, and a private system log.
#ifndef MAIN_TESTS_BB_FIXTURE_H
#define MAIN_TESTS_BB_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "main/bb/BBIntake.h"
#include "devices/testsupport/bb_package_builder.h"

namespace bbtest {

// Stands in for the program behind the intake: each notifying call appends its argument to a
// vector in call order, so a test can check what was asked, how often and in which order. Nothing
// here clears the vectors, so they add up over all packages a test feeds.
struct RecordingHost : IBBIntakeHost {
    // GetMinPeriod() hands this value to the intake; a test sets it before calling Process to try
    // another period.
    int iMinPeriod = 1000;
    std::vector<uint32_t> marked;
    std::vector<std::vector<uint8_t>> pps;
    std::vector<StBBVersionBlock_t> versions;
    std::vector<std::vector<uint8_t>> debug;

    void MarkLogChanged(uint32_t id) override { marked.push_back(id); }
    int GetMinPeriod() override { return iMinPeriod; }
    // The n bytes are copied, so the recorded message stays valid after the caller reuses its
    // buffer.
    void SendPpsMessage(const uint8_t* m, uint32_t n) override { pps.emplace_back(m, m + n); }
    void SetBBVersion(const StBBVersionBlock_t& v) override { versions.push_back(v); }
    void HandleDebugMessage(const uint8_t* m, uint32_t n) override { debug.emplace_back(m, m + n); }
    bool Marked(uint32_t id) const
    {
        for (uint32_t x : marked) if (x == id) return true;
        return false;
    }
};

// Everything the intake touches, zeroed like the static environment.
struct IntakeWorld {
    StRangeEpoch_t epochs[3];
    StBBNavStores_t nav;
    StBBEnvRecords_t records;
    StBBDebugText_t debugText;
    StSignalMask_t mask;
    StSatVisTableEntry_t visTable[SATVIS_TABLE_SIZE];
    StBBMsgList_t list;
    StBBShiftCache_t cache;
    StBBHalfEpoch_t half;
    StBBPackage_t pkg;
    OEM4_BINARY_HEADER headerTemplate;
    uint8_t systemRecord[36];
    // The context holds the addresses of these three ints, so a test can change them between
    // packages without touching ctx.
    int leap = 18;
    int dualAntenna = 0;
    int bbPeriod = 1000;
    RecordingHost host;
    // Its pointers lead to members of this same object. A copied or moved IntakeWorld would still
    // point into the old one, so keep it in place and pass it by pointer or reference.
    StBBIntakeContext_t ctx;
    // The RepeatedLine members are left out of the memset calls below and rely on their own
    // construction.
    RepeatedLine zeroRange;
    RepeatedLine otherTime, otherTimeIono, clockRef;

    IntakeWorld()
    {
        std::memset(epochs, 0, sizeof(epochs));
        std::memset(&nav, 0, sizeof(nav));
        std::memset(&records, 0, sizeof(records));
        std::memset(&debugText, 0, sizeof(debugText));
        std::memset(&mask, 0, sizeof(mask));
        std::memset(visTable, 0, sizeof(visTable));
        std::memset(&list, 0, sizeof(list));
        std::memset(&cache, 0, sizeof(cache));
        std::memset(&half, 0, sizeof(half));
        std::memset(&pkg, 0, sizeof(pkg));
        std::memset(&headerTemplate, 0, sizeof(headerTemplate));
        std::memset(systemRecord, 0, sizeof(systemRecord));
        ctx.pstEpochAnt1 = &epochs[0];
        ctx.pstEpochAnt2 = &epochs[1];
        ctx.pstEpochAnt3 = &epochs[2];
        ctx.pstNav = &nav;
        ctx.pstRecords = &records;
        ctx.pstDebugText = &debugText;
        ctx.piLeapSeconds = &leap;
        ctx.pstSignalMask = &mask;
        ctx.pstVisTable = visTable;
        ctx.piDualAntennaMode = &dualAntenna;
        ctx.piCurrentBBPeriod = &bbPeriod;
        ctx.pucSystemRecord = systemRecord;
        ctx.pstHeaderTemplate = &headerTemplate;
        ctx.pHost = &host;
        ctx.pstMsgList = &list;
        ctx.pstShiftCache = &cache;
        ctx.pstZeroRangeLine = &zeroRange;
        ctx.pstOtherTimeLine = &otherTime;
        ctx.pstOtherTimeIonoLine = &otherTimeIono;
        ctx.pstClockRefLine = &clockRef;
    }

    // What the main device clears before each package, then both passes.
    int Process(const std::vector<uint8_t>& p)
    {
        // Only per-package state is reset from here on. The stores, records, shift cache, message
        // list and the other two epochs keep their contents, so a test can feed a series of
        // packages and see what carries over.
        std::memset(pkg.auiCompletion, 0, sizeof(pkg.auiCompletion));
        pkg.uiMsgCount = 0;
        std::memset(&pkg.stSatVis, 0, sizeof(pkg.stSatVis));
        // Just the header of the first epoch is cleared; the rest of that epoch stays as the
        // previous package left it.
        std::memset(&epochs[0].stHeader, 0, sizeof(epochs[0].stHeader));
        std::memset(&pkg.stHeader, 0, sizeof(pkg.stHeader));
        half.uiLength = 0;
        return ProcessBBPackage(p.data(), static_cast<int>(p.size()), &pkg, &half, &ctx);
    }

    // Completion bits are packed 32 to a word: bit 37 is bit 5 of word 1. The index must lie
    // within auiCompletion, as it is not checked.
    bool Bit(unsigned b) const { return (pkg.auiCompletion[b / 32] >> (b % 32)) & 1u; }
};

// Each test writes the system log to a file of its own.
class IntakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkstemp writes the chosen name over the X's, so this must be a writable array and not a
        // string literal pointer.
        char tmpl[] = "/tmp/zolbbXXXXXX";
        int fd = mkstemp(tmpl);
        // A failure here leaves SetUp with w still null; GoogleTest then skips the test body but
        // still runs TearDown.
        ASSERT_GE(fd, 0);
        close(fd);
        m_log = tmpl;
        setenv("ZOL_SYSLOG_FILE", m_log.c_str(), 1);
        setenv("ZOL_SYSLOG_LEVEL", "7", 1);
        w = std::make_unique<IntakeWorld>();
    }
    void TearDown() override
    {
        unsetenv("ZOL_SYSLOG_FILE");
        std::remove(m_log.c_str());
    }
    std::string Log() const
    {
        // The file is read afresh on each call, so lines written since the last check are seen; an
        // unreadable file gives an empty string.
        std::ifstream f(m_log);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // The log writes CR and LF as \r and \n.
    static std::string Escaped(const std::string& t)
    {
        // A three-character "a", CR, LF becomes the five characters a\r\n. A backslash already in
        // the text is not doubled.
        std::string o;
        for (char c : t) {
            if (c == '\r') o += "\\r";
            else if (c == '\n') o += "\\n";
            else o += c;
        }
        return o;
    }
    // Matches any part of the log, not a whole line.
    bool LogHas(const std::string& text) const { return Log().find(Escaped(text)) != std::string::npos; }
    int LogCount(const std::string& text) const
    {
        const std::string l = Log();
        const std::string e = Escaped(text);
        int n = 0;
        // The search resumes one character after each hit, so overlapping matches count: "aa" is
        // found twice in "aaa".
        for (size_t p = l.find(e); p != std::string::npos; p = l.find(e, p + 1)) ++n;
        return n;
    }

    std::unique_ptr<IntakeWorld> w;
    std::string m_log;
};

}  // namespace bbtest

#endif
