// Navigation-data modules: the log module's triggers (ONCE, ONCHANGED,
// ONTIME, the ionosphere/UTC first skip, the coarse-time latch), the record
// each log family hands its handler, and the manager that saves new
// ephemerides to NVM, hands them to the ephemeris store and whose items come
// back at start (bad items are never loaded).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/cmd/cp_log.h"
#include "main/env/EpochBook.h"
#include "main/env/NavRestore.h"
#include "main/env/ZolEnvironment.h"
#include "modules/navdata/LogTriggerEphem.h"
#include "modules/navdata/NavDataMgr.h"
#include "modules/navdata/NavLogRecords.h"
#include "osal/osal.h"
#include "common/parser/CmdHeader.h"
#include "logs/navdata/ssr/SsrRecords.h"

namespace {

// The environment is one global object shared by every test in this program. What a test writes
// there stays until something resets it, which is why the fixtures clear the navigation stores and
// single tests reset the other parts they touch.
StZolEnviroment_t* Env() { return g_pstZolEnviroment; }

// What a handler was given, per call.
struct Call {
    uint32_t             id;
    std::string          port;
    std::vector<uint8_t> record;
};
// Recorder only appends to this list. Epoch() empties it before each epoch, while a test that
// calls OutputFamily directly has to clear it itself, or calls left from an earlier step are
// counted again.
std::vector<Call> g_calls;

// Stands in for the real log handlers. It copies the record bytes into the call, so the checks
// after the epoch do not depend on how long the module's buffer lives. It then reports one byte of
// output and returns 0, as a handler that succeeded.
int Recorder(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
             const StLogTypeEntry_t* entry)
{
    Call c;
    c.id = entry->uiMsgId;
    c.port = port->szPortName;
    c.record.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    g_calls.push_back(c);
    out[0] = 'x';
    *outLen = 1;
    return 0;
}

// Smallest command message for OnCommand: a buffer header, the command header at
// ZOL_BUF_HEADER_SIZE and 68 further bytes, all zero but for the size and the command id. The
// alignment to 8 is needed because a plain char array gives none, and both headers are reached by
// casting into it.
struct CmdMsg {
    alignas(8) char buf[ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + 68] = {};
    int size = sizeof(buf);
    explicit CmdMsg(uint32_t id)
    {
        StBuf_t* b = reinterpret_cast<StBuf_t*>(buf);
        b->uiSize = sizeof(buf);
        reinterpret_cast<StCmdHeader_t*>(buf + ZOL_BUF_HEADER_SIZE)->uiCmdId = id;
    }
    const StBuf_t* Msg() const { return reinterpret_cast<const StBuf_t*>(buf); }
};

// Zeroes the broadcast stores and the saved ionosphere sets only. The SSR orbit store, the range
// epoch and the ephemeris store clEphemeris keep their content, so tests using those reset them
// separately.
void ClearStores()
{
    memset(&Env()->stNavStores, 0, sizeof(Env()->stNavStores));
    memset(&Env()->stSavedIono, 0, sizeof(Env()->stSavedIono));
}

// Fills the cell of one satellite; cells count from 0, so satellite 5 is in astGpsEph[4] and prn
// must be at least 1. Week 2320 equals the week Epoch() and the manager fixture set, so the record
// counts as current. isNew sets only the changed flag; the present flag is set either way.
void PutGps(int prn, uint32_t iode, bool isNew)
{
    StGpsEphCell_t& c = Env()->stNavStores.astGpsEph[prn - 1];
    StGpsEphem_t e{};
    e.uSatIndex = static_cast<uint32_t>(prn);
    e.uIode1 = e.uIode2 = iode;
    e.uWeek = e.uZWeek = 2320;
    e.dToe = 122400.0;
    e.dA = 26559960.0;
    memcpy(&c.stEph, &e, sizeof(e));
    c.stFlags.ucPresent = 1;
    c.stFlags.ucChanged = isNew ? 1 : 0;
}

// Drives the log module without a receiver: Request() enters a log request, Epoch() runs one
// epoch, and Recorder notes what would have been written. The logs in kLogs are registered for
// this path. Tests of other ids, such as 11411 and 60040, call OutputFamily with an entry of their
// own.
class TriggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = zoltest::MakeTempRoot();
        setenv("ZOL20_PROC_PATH", root_.c_str(), 1);
        setenv("ZOL_SYSLOG_FILE", (root_ + "/syslog.txt").c_str(), 1);
        ModuleTable_Init(&table_);
        reg_.Init();
        reg_.SetDefaultPeriod(1000);
        ASSERT_EQ(0, m_.Create(&comm_, &table_, &reg_, "LogTriggerEphem", 4, 0));
        for (const auto& l : kLogs) m_.AddLog(Recorder, l.name, l.id, 0x104);
        ClearStores();
        g_calls.clear();
    }
    void TearDown() override { zoltest::RemoveTree(root_); }

    // The request goes into reg_ first and the module is told second. The message carries nothing
    // but the command id and a zeroed body, so port, log, trigger and period can reach the module
    // only through the table it was given in Create.
    void Request(const char* port, uint32_t id, uint32_t trigger, uint32_t period = 0)
    {
        StLogCmd_t c;
        memset(&c, 0, sizeof(c));
        // Copies one byte less than the field holds; as the structure was zeroed just before, the
        // name stays terminated even when it is too long.
        strncpy(c.szPortName, port, sizeof(c.szPortName) - 1);
        c.ulLogId = id;
        c.ulTrigger = trigger;
        c.ulPeriod = period;
        reg_.ApplyLogCommand(LogCmd_Log, &c);
        CmdMsg msg(LogCmd_Log);
        ASSERT_EQ(0, m_.OnCommand(Env(), msg.Msg(), msg.size));
    }
    // One epoch through the module; returns the handler calls it made.
    std::vector<Call> Epoch(uint32_t ms, uint8_t status = 160)
    {
        // Prepares the epoch header and hands it to the module. The header is zeroed each time, so
        // nothing of the previous epoch remains, and is then filled through its OEM4 binary
        // layout, since that is what goes in front of the records. Status 160 stands for fine time
        // in these tests, 100 and 120 for coarse time.
        g_calls.clear();
        StRangeEpochHeader_t& h = Env()->stRangeEpoch.stHeader;
        memset(&h, 0, sizeof(h));
        auto* o = reinterpret_cast<OEM4_BINARY_HEADER*>(&h);
        o->ucSync[0] = 0xAA;
        o->ucTimeStatus = status;
        o->usWeek = 2320;
        o->uiMs = ms;
        EXPECT_EQ(0, m_.OnEpochData(Env(), Env()->BBPackage(), 0, 0));
        // Returned by value, so a test can keep the calls of one epoch while the next one clears
        // the list.
        return g_calls;
    }

    struct LogRow {
        const char* name;
        uint32_t    id;
    };
    static constexpr LogRow kLogs[] = {{"GPSEPHEMB", 7},    {"GPSEPHEMA", 11573}, {"IONUTCB", 6},
                                       {"RAWEPHEMB", 41},   {"ALMANACB", 73},     {"GLOCLOCKA", 60054},
                                       {"GALINAVEPHEMERISB", 1309}, {"BD2EPHEMB", 1047}};

    std::string root_;
    CComm comm_{"UNREGISTERED", 0};
    StModuleTable_t table_;
    LogRequestTable reg_;
    CLogTriggerEphem m_;
};
// Before C++17 a static constexpr array that is bound to a reference, as the range loop in SetUp
// does, needs this definition outside the class or linking fails. From C++17 on it is redundant
// but still allowed.
constexpr TriggerTest::LogRow TriggerTest::kLogs[];

TEST_F(TriggerTest, OnceGivesEveryValidSatelliteOnce)
{
    // Two satellites are valid but not new and one is new. All three must come out, because ONCE
    // goes by the present flag and not by the changed flag. Satellite 32 covers the high end of
    // the numbering.
    PutGps(3, 10, false);
    PutGps(5, 11, false);
    PutGps(32, 12, true);
    Request("COM1", 7, EMsgTrigger_Once);
    std::vector<Call> c = Epoch(1000);
    ASSERT_EQ(3u, c.size());
    const int prns[] = {3, 5, 32};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(7u, c[i].id);
        EXPECT_EQ("COM1", c[i].port);
        // 252 bytes are the 28-byte binary header and the 224-byte ephemeris, so the body starts
        // at offset 28, with the satellite number as its first field.
        ASSERT_EQ(252u, c[i].record.size());
        uint32_t prn;
        memcpy(&prn, c[i].record.data() + 28, 4);
        EXPECT_EQ(static_cast<uint32_t>(prns[i]), prn);
        EXPECT_EQ(0, memcmp(c[i].record.data() + 28, &Env()->stNavStores.astGpsEph[prns[i] - 1], 224));
        // The epoch header goes in front unchanged.
        EXPECT_EQ(1000u, reinterpret_cast<const OEM4_BINARY_HEADER*>(c[i].record.data())->uiMs);
    }
    // The request was used up by the first epoch; the satellites are still valid, yet nothing more
    // is written.
    EXPECT_TRUE(Epoch(2000).empty());
}

TEST_F(TriggerTest, OnChangedGivesOneFramePerNewEphemerisPerPort)
{
    Request("COM1", 7, EMsgTrigger_OnChanged);
    Request("COM2", 7, EMsgTrigger_OnChanged);
    EXPECT_TRUE(Epoch(1000).empty()); // nothing valid yet
    PutGps(5, 11, false);
    EXPECT_TRUE(Epoch(2000).empty()); // valid, not new
    PutGps(7, 20, true);
    // Satellite 5 is still valid but not new, so only satellite 7 is sent, once for each of the
    // two ports and in the order of the requests.
    std::vector<Call> c = Epoch(3000);
    ASSERT_EQ(2u, c.size());
    EXPECT_EQ("COM1", c[0].port);
    EXPECT_EQ("COM2", c[1].port);
    for (const Call& k : c) EXPECT_EQ(7u, k.record[28]);
    // The module leaves the changed flag as it is, so the test has to clear it to end the output.
    // While it stays set, each further epoch sends the record again.
    Env()->stNavStores.astGpsEph[6].stFlags.ucChanged = 0;
    EXPECT_TRUE(Epoch(4000).empty());
}

// LOG ... ONCHANGED also asks once: an ephemeris that is new in the epoch
// the request is first served goes out once per port, not twice.
TEST_F(TriggerTest, NewEphemerisInTheFirstEpochOfARequestGoesOutOnce)
{
    PutGps(4, 9, false);
    PutGps(8, 10, true);
    Request("COM1", 7, EMsgTrigger_OnChanged);
    std::vector<Call> c = Epoch(1000);
    // Both satellites are valid, so the ONCE part alone accounts for two records. Were the
    // ONCHANGED pass to run over them as well, satellite 8 would come a second time and the count
    // would be 3.
    ASSERT_EQ(2u, c.size());
    EXPECT_EQ(4u, c[0].record[28]);
    EXPECT_EQ(8u, c[1].record[28]);
    EXPECT_EQ(1u, Epoch(2000).size()); // satellite 8 still marked new: the ONCHANGED pass alone
}

TEST_F(TriggerTest, FirstIonUtcChangeIsSkipped)
{
    Request("COM1", 6, EMsgTrigger_OnChanged);
    StBBIonoUtcRecord_t& r = Env()->stNavStores.stGpsIonoUtc;
    r.ucIonoValid = 1;
    r.stParams.dAlpha[0] = 1.8626e-8;
    r.ucChanged = 1;
    // The skip counter starts at 1 and is taken down by the first epoch in which the set is marked
    // changed. From then on a change is written normally, as the epoch at 3000 shows.
    EXPECT_EQ(1u, m_.IonoSkip());
    // The ONCE part of the ONCHANGED request sends the valid set at once;
    // the ONCHANGED pass of that epoch is the skipped one.
    std::vector<Call> c = Epoch(1000);
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(0u, m_.IonoSkip());
    r.ucChanged = 0;
    EXPECT_TRUE(Epoch(2000).empty());
    r.ucChanged = 1;
    c = Epoch(3000);
    ASSERT_EQ(1u, c.size());
    // 136 bytes are the 28-byte header and the 108-byte parameter set, the same 108 bytes the
    // manager saves as NVM item 353. The first alpha term opens the body.
    ASSERT_EQ(136u, c[0].record.size());
    double a0;
    memcpy(&a0, c[0].record.data() + 28, 8);
    EXPECT_EQ(1.8626e-8, a0);
}

TEST_F(TriggerTest, CoarseTimeGivesOutputOnlyOnItsFirstDueEpoch)
{
    // The satellite stays marked new through the whole table, so differences between the steps
    // come from the time status alone. At 2000 and 3000 the latch holds output back; the fine
    // epoch at 4000 releases it, which is why the coarse one at 6000 is written again and the one
    // at 7000 is not.
    PutGps(5, 11, true);
    Request("COM1", 7, EMsgTrigger_OnChanged);
    struct {
        uint32_t ms;
        uint8_t  status;
        size_t   calls;
    } steps[] = {
        {1000, 100, 1}, // the first coarse epoch
        {2000, 100, 0}, {3000, 120, 0},
        {4000, 160, 1}, // fine time: output again
        {5000, 160, 1}, {6000, 100, 1}, // the first coarse epoch after a fine one
        {7000, 100, 0},
    };
    for (const auto& s : steps) EXPECT_EQ(s.calls, Epoch(s.ms, s.status).size()) << s.ms;
}

TEST_F(TriggerTest, OnTimeGivesValidRecordsAtItsPeriod)
{
    PutGps(1, 1, false);
    PutGps(2, 2, false);
    m_.usOutputPeriod = 1000; // set by the baseband period control
    // With a period of 2000 ms the epochs at 2000 and 4000 are due and the one at 3000 is not.
    // Neither satellite is marked new, so ONTIME, like ONCE, goes by validity.
    Request("COM1", 7, EMsgTrigger_OnTime, 2000);
    EXPECT_EQ(2u, Epoch(2000).size());
    EXPECT_EQ(0u, Epoch(3000).size());
    EXPECT_EQ(2u, Epoch(4000).size());
}

TEST_F(TriggerTest, GloClockOnTimeIsAlwaysWritten)
{
    m_.usOutputPeriod = 1000;
    Request("COM1", 60054, EMsgTrigger_OnTime, 1000);
    // No store was filled for this log, and a record is still expected: it does not depend on a
    // valid flag. Its 85 bytes are 28 of header and 57 of body, and the header carries message id
    // 719, not the 60054 the log was requested by.
    std::vector<Call> c = Epoch(1000);
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(85u, c[0].record.size());
    const auto* h = reinterpret_cast<const OEM4_BINARY_HEADER*>(c[0].record.data());
    EXPECT_EQ(719, h->usMsgId);
    EXPECT_EQ(57, h->usMsgLen);
    EXPECT_EQ(28, h->ucHeaderLen);
}

TEST_F(TriggerTest, RawEphemerisNeedsAllThreeSubframes)
{
    // ucReceived has one bit per subframe: 3 is binary 011, two of three, and 7 is binary 111, the
    // full set. Both cells are marked new, so completeness is the only thing that keeps satellite
    // 5 out.
    StGpsSubframeCell_t& a = Env()->stNavStores.astGpsSubframe[4];
    a.uiPrn = 5;
    a.ucReceived = 3;
    a.usNewData = 1;
    StGpsSubframeCell_t& b = Env()->stNavStores.astGpsSubframe[6];
    b.uiPrn = 7;
    b.ucReceived = 7;
    b.usNewData = 1;
    Request("COM1", 41, EMsgTrigger_OnChanged);
    std::vector<Call> c = Epoch(1000);
    ASSERT_EQ(1u, c.size()); // satellite 7 only
    for (const Call& k : c) {
        EXPECT_EQ(130u, k.record.size());
        EXPECT_EQ(7u, k.record[28]);
    }
}

TEST_F(TriggerTest, AlmanacListIsBuiltPerPort)
{
    // Takes satellites 1, 3, 5, 7 and 9, leaving empty cells between them. The record must close
    // these gaps: the list follows a 4-byte count after the header, with 112 bytes per entry, so
    // the fifth entry is at 32 + 4 * 112 = 480 and holds satellite 9.
    for (int i = 0; i < 5; ++i) {
        uint32_t prn = static_cast<uint32_t>(2 * i + 1);
        memcpy(Env()->stNavStores.astGpsAlm[prn - 1].aucEntry, &prn, 4);
    }
    Request("COM1", 73, EMsgTrigger_Once);
    Request("COM2", 73, EMsgTrigger_Once);
    std::vector<Call> c = Epoch(1000);
    ASSERT_EQ(2u, c.size());
    for (const Call& k : c) {
        ASSERT_EQ(32u + 5 * 112, k.record.size());
        uint32_t n;
        memcpy(&n, k.record.data() + 28, 4);
        EXPECT_EQ(5u, n);
        const auto* h = reinterpret_cast<const OEM4_BINARY_HEADER*>(k.record.data());
        EXPECT_EQ(4 + 5 * 112, h->usMsgLen);
        EXPECT_EQ(73, h->usMsgId);
        uint32_t last;
        memcpy(&last, k.record.data() + 32 + 4 * 112, 4);
        EXPECT_EQ(9u, last);
    }
}

TEST_F(TriggerTest, DisabledPortEntriesAreSkipped)
{
    PutGps(5, 11, true);
    // OutputFamily is called directly with a hand-made port list, past the request table. The
    // first port has a name but ucActive is 0, so only COM2 gets the record. A missing entry or
    // header gives 2, whereas an unknown trigger number gives 0 and simply writes nothing.
    StLogOutPort_t ports[2] = {};
    strcpy(ports[0].szPortName, "COM1");
    strcpy(ports[1].szPortName, "COM2");
    ports[1].ucActive = 1;
    StLogTypeEntry_t e = {};
    e.uiMsgId = 7;
    e.pfnHandler = Recorder;
    OEM4_BINARY_HEADER h = {};
    g_calls.clear();
    EXPECT_EQ(0, m_.OutputFamily(NavTrigger_OnChanged, ports, 2, Env(), &e, &h));
    ASSERT_EQ(1u, g_calls.size());
    EXPECT_EQ("COM2", g_calls[0].port);
    EXPECT_EQ(2, m_.OutputFamily(NavTrigger_OnChanged, ports, 2, Env(), nullptr, &h));
    EXPECT_EQ(2, m_.OutputFamily(NavTrigger_OnChanged, ports, 2, Env(), &e, nullptr));
    g_calls.clear();
    EXPECT_EQ(0, m_.OutputFamily(5, ports, 2, Env(), &e, &h)); // not a trigger
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(TriggerTest, SsrLogsGetOnePackedImagePerSystemHoldingSatellites)
{
    // The fixture does not clear the SSR store, so it is done here. This also leaves uiNewData at
    // 0, and the ONCE call below must write all the same.
    memset(&Env()->stSsrOrbit, 0, sizeof(Env()->stSsrOrbit));
    // The template gets week 2111 and the epoch header 2320, so the week found in a record tells
    // which of the two it was started from.
    Env()->stHeaderTemplate = {};
    Env()->stHeaderTemplate.usWeek = 2111;
    const char systems[4] = {'G', 'R', 'C', 'E'};
    const uint32_t counts[4] = {2, 0, 40, 1};   // GLONASS empty; BDS claims more than a record holds
    for (int k = 0; k < 4; ++k) {
        StSsrOrbitRecord_t r = {};
        r.stCommon.cSystem = systems[k];
        r.stCommon.uiSatCount = counts[k];
        for (int i = 0; i < 32; ++i) {
            r.astSat[i].ucSat = static_cast<uint8_t>(i + 1);
            r.astSat[i].dRadial_m = 0.5 * i;
        }
        memcpy(Env()->stSsrOrbit.aucRec[k], &r, sizeof(r));
    }
    StLogOutPort_t port = {};
    strcpy(port.szPortName, "COM1");
    port.ucActive = 1;
    StLogTypeEntry_t e = {};
    e.uiMsgId = 11411;
    e.pfnHandler = Recorder;
    OEM4_BINARY_HEADER epoch = {};
    epoch.usWeek = 2320;
    g_calls.clear();
    EXPECT_EQ(0, m_.OutputFamily(NavTrigger_Once, &port, 1, Env(), &e, &epoch));
    ASSERT_EQ(3u, g_calls.size());
    // GLONASS claims no satellites and gets no record. The BDS count of 40 is cut to the 32
    // entries a record holds, so a handler that loops over the count stays inside it.
    const uint32_t want[3] = {2, 32, 1};
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<uint8_t>& r = g_calls[i].record;
        // The body is 30 bytes of common part and 32 entries of 53 bytes: 30 + 1696 = 1726, and
        // with the header 1754. The full length is sent even when only one satellite is filled.
        ASSERT_EQ(1754u, r.size());
        const auto* h = reinterpret_cast<const OEM4_BINARY_HEADER*>(r.data());
        EXPECT_EQ(11278, h->usMsgId);
        EXPECT_EQ(1726, h->usMsgLen);
        EXPECT_EQ(2111, h->usWeek) << "SSR records start from the header template";
        uint32_t n;
        memcpy(&n, r.data() + 28 + 20, 4);
        EXPECT_EQ(want[i], n);
        double radial;
        // Offsets are header 28, common part 30, one whole entry 53 and 5 bytes into the next. The
        // stored value there is 0.5 * 1 = 0.5 for every system, so the 0.0 expected for Galileo,
        // which claims one satellite, proves that unused entries are not copied.
        memcpy(&radial, r.data() + 28 + 30 + 53 + 5, 8);   // second satellite, packed
        // entries past the count are left zero
        EXPECT_DOUBLE_EQ(want[i] >= 2 ? 0.5 : 0.0, radial);
    }
    EXPECT_EQ('C', g_calls[1].record[28]);
    // ONCHANGED only while the store took data this epoch
    g_calls.clear();
    Env()->stSsrOrbit.uiNewData = 0;
    EXPECT_EQ(0, m_.OutputFamily(NavTrigger_OnChanged, &port, 1, Env(), &e, &epoch));
    EXPECT_TRUE(g_calls.empty());
    Env()->stSsrOrbit.uiNewData = 1;
    EXPECT_EQ(0, m_.OutputFamily(NavTrigger_OnChanged, &port, 1, Env(), &e, &epoch));
    EXPECT_EQ(3u, g_calls.size());
}

TEST_F(TriggerTest, SbasLogsGetTheSlotNumberOfEachSlotTaken)
{
    const int slots[3] = {2, 10, 26};
    for (int s : slots) {
        // A slot counts as taken when its satellite number is not zero. The numbering has a gap:
        // slots up to 21 are 120 + slot, later ones 161 + slot, so slots 2, 10 and 26 hold 122,
        // 130 and 187.
        const uint32_t prn = s < 22 ? 120u + static_cast<uint32_t>(s) : 161u + static_cast<uint32_t>(s);
        memcpy(&Env()->stNavStores.astSbasType26[s].stData, &prn, 4);
    }
    Env()->stNavStores.astSbasType26[10].ucUpdated = 1;
    StLogOutPort_t port = {};
    strcpy(port.szPortName, "COM1");
    port.ucActive = 1;
    StLogTypeEntry_t e = {};
    e.uiMsgId = 60040;
    e.pfnHandler = Recorder;
    OEM4_BINARY_HEADER epoch = {};
    g_calls.clear();
    EXPECT_EQ(0, m_.OutputFamily(NavTrigger_OnTime, &port, 1, Env(), &e, &epoch));
    ASSERT_EQ(3u, g_calls.size());
    for (size_t i = 0; i < 3; ++i) {
        // Unlike the other families, the handler gets no header and no message body here, just the
        // 4-byte slot number.
        ASSERT_EQ(4u, g_calls[i].record.size());
        uint32_t slot;
        memcpy(&slot, g_calls[i].record.data(), 4);
        EXPECT_EQ(static_cast<uint32_t>(slots[i]), slot);
    }
    g_calls.clear();
    // Of the three taken slots only slot 10 has ucUpdated set, so ONCHANGED reports that one
    // alone.
    EXPECT_EQ(0, m_.OutputFamily(NavTrigger_OnChanged, &port, 1, Env(), &e, &epoch));
    ASSERT_EQ(1u, g_calls.size());
    EXPECT_EQ(10, g_calls[0].record[0]);
}

TEST_F(TriggerTest, NullArgumentsAreRefused)
{
    EXPECT_EQ(2, m_.OnEpochData(nullptr, Env()->BBPackage(), 0, 0));
    EXPECT_EQ(2, m_.OnEpochData(Env(), nullptr, 0, 0));
    // A module on which Create was never called refuses the epoch with the same code as a null
    // argument.
    CLogTriggerEphem unbound;
    EXPECT_EQ(2, unbound.OnEpochData(Env(), Env()->BBPackage(), 0, 0));
}

// ---- records of the families -------------------------------------------------------

TEST(NavLogRecords, GalileoNavBodiesAreRepackedFromTheStoredRecord)
{
    rinexnav::File f;
    // The environment variable takes precedence over the directory compiled in, so the data can be
    // moved without a rebuild.
    const std::string path = std::string(getenv("ZOL_DATA_DIR") != nullptr ? getenv("ZOL_DATA_DIR") : ZOL_DATA_DIR) +
                             "/anchors/rinex/static_1m_2024/base.nav";
    ASSERT_TRUE(rinexnav::Read(path, f)) << "navigation file missing: " << path;
    // The loop keeps the last Galileo I/NAV record of the file. The pointer goes into f.records,
    // so f has to stay alive and unchanged while rec is used.
    const rinexnav::Record* rec = nullptr;
    for (const auto& r : f.records)
        if (r.cSys == 'E' && rinexnav::IsInav(r)) rec = &r;
    ASSERT_NE(nullptr, rec);
    StGalEphem_t e = rinexnav::ToGal(*rec);
    // A value wider than 16 bits, so that the cut to the 2-byte field shows: 0x12345 becomes
    // 0x2345.
    e.uIodNav = 0x12345;
    // The sizes are exact: the last I/NAV double starts at 176 and the last F/NAV one at 164, each
    // 8 bytes long. A field added to a body would write past these arrays.
    uint8_t inav[184], fnav[172];
    PackGalInavBody(reinterpret_cast<const uint8_t*>(&e), inav);
    PackGalFnavBody(reinterpret_cast<const uint8_t*>(&e), fnav);
    // Reads through memcpy because the packed bodies place doubles at offsets such as 20 and 140,
    // which are not multiples of 8.
    auto d = [](const uint8_t* p, int off) {
        double v;
        memcpy(&v, p + off, 8);
        return v;
    };
    uint32_t idx;
    memcpy(&idx, inav, 4);
    EXPECT_EQ(uint32_t(e.uSatIndex), idx);
    uint16_t iod;
    memcpy(&iod, inav + 12, 2);
    EXPECT_EQ(0x2345, iod); // low half of the issue of data
    EXPECT_EQ(double(e.dM0), d(inav, 24));
    EXPECT_EQ(double(e.dSqrtA), d(inav, 48));
    EXPECT_EQ(double(e.dOmegaDot), d(inav, 88));
    EXPECT_EQ(double(e.dCuc), d(inav, 96));
    EXPECT_EQ(double(e.dCis), d(inav, 136));
    EXPECT_EQ(double(e.dInavAf0), d(inav, 144));
    EXPECT_EQ(double(e.dBgdE1E5b), d(inav, 176));
    EXPECT_EQ(0, inav[6] | inav[7] | inav[10] | inav[11]);
    EXPECT_EQ(double(e.dM0), d(fnav, 20));
    EXPECT_EQ(double(e.dFnavAf0), d(fnav, 140));
    EXPECT_EQ(double(e.dBgdE1E5a), d(fnav, 164));
    uint32_t toe;
    memcpy(&toe, fnav + 12, 4);
    EXPECT_EQ(uint32_t(e.uToe), toe);
}

TEST(NavLogRecords, BdsAlmanacBodiesConvertTheirWholeNumbers)
{
    ClearStores();
    uint8_t* s = Env()->stNavStores.astBd2Alm[0].aucEntry;
    uint32_t sat = 161;
    memcpy(s, &sat, 4);
    // The fraction .75 tells cutting from rounding: 345600 is expected, and rounding would give
    // 345601. As the time shrinks from 8 to 4 bytes, the double stored at offset 16 moves to
    // offset 12 of the body.
    double toa = 345600.75, term = 1.25;
    memcpy(s + 8, &toa, 8);
    memcpy(s + 16, &term, 8);
    uint8_t rec[ZOL_NAV_RECORD_MAX];
    OEM4_BINARY_HEADER h = {};
    ASSERT_EQ(116, BuildNavRecord(Env(), NavFam_BdsAlm, 0, &h, rec));
    uint32_t whole;
    memcpy(&whole, rec + 28 + 8, 4);
    EXPECT_EQ(345600u, whole);
    double t;
    memcpy(&t, rec + 28 + 12, 8);
    EXPECT_EQ(1.25, t);
    uint8_t* s3 = Env()->stNavStores.astBd3Alm[0].aucEntry;
    // A negative value in this field must come out as 0. The satellite number of the cell was left
    // at zero, and the record is still built at its full length of 28 + 96 bytes.
    double neg = -5.5;
    memcpy(s3 + 64, &neg, 8);
    ASSERT_EQ(124, BuildNavRecord(Env(), NavFam_Bd3Alm, 0, &h, rec));
    memcpy(&t, rec + 28 + 64, 8);
    EXPECT_EQ(0.0, t);
}

// ---- the navigation-data manager -----------------------------------------------------------

class NavDataMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = zoltest::MakeTempRoot();
        setenv("ZOL20_PROC_PATH", root_.c_str(), 1);
        setenv("ZOL_SYSLOG_FILE", (root_ + "/syslog.txt").c_str(), 1);
        setenv("ZOL_SYSLOG_LEVEL", "7", 1);
        // Points the NVM at the test's own directory before it is initialised; Item() builds its
        // paths from the same place.
        setenv("ZOL_NVM_DIR", (root_ + "/nvm").c_str(), 1);
        vl_InitNVM(0);
        ModuleTable_Init(&table_);
        ASSERT_EQ(0, m_.Create(&comm_, &table_, &reg_, "NavDataMgr", 0, 0));
        ClearStores();
        // Rebuilds the ephemeris store in place, at the same address within the environment, so
        // that no ephemeris of an earlier test is found. The destructor call and the placement new
        // belong together: leaving out either one leaks or uses a dead object.
        Env()->clEphemeris[0].~CEphemeris();
        new (&Env()->clEphemeris[0]) CEphemeris();
        memset(&Env()->stRangeEpoch.stHeader, 0, sizeof(Env()->stRangeEpoch.stHeader));
        Env()->stRangeEpoch.stHeader.usWeek = 2320;
    }
    void TearDown() override { zoltest::RemoveTree(root_); }

    std::string Item(int id) const { return root_ + "/nvm/item_" + std::to_string(id) + ".bin"; }
    // A missing item reads as an empty vector, so size checks fail cleanly. Check the size before
    // indexing the result.
    std::vector<uint8_t> ReadItem(int id) const
    {
        std::ifstream in(Item(id), std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool Has(int id) const
    {
        struct stat st;
        return stat(Item(id).c_str(), &st) == 0;
    }
    // Writes the file directly, past the manager, which lets a test plant items the manager would
    // not save. The stream creates no directories, so the NVM directory must exist already.
    void WriteItem(int id, const void* p, size_t n)
    {
        std::ofstream out(Item(id), std::ios::binary);
        out.write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
    }
    // One epoch through the manager. The first pass of a CNavDataMgr differs from later ones, so
    // tests have to mind how many passes m_ has already made.
    void Pass() { ASSERT_EQ(0, m_.OnEpochData(Env(), Env()->BBPackage(), 0, 0)); }

    std::string root_;
    CComm comm_{"UNREGISTERED", 0};
    StModuleTable_t table_;
    LogRequestTable reg_;
    CNavDataMgr m_;
};

TEST_F(NavDataMgrTest, NewGpsEphemerisIsSavedAndStored)
{
    PutGps(5, 44, true);
    Pass();
    // GPS items are numbered 129 + satellite, so satellite 5 is item 134, and 133 would be
    // satellite 4, which was not set.
    std::vector<uint8_t> item = ReadItem(134);
    ASSERT_EQ(224u, item.size());
    EXPECT_EQ(0, memcmp(item.data(), &Env()->stNavStores.astGpsEph[4], 224));
    EXPECT_NE(nullptr, Env()->clEphemeris[0].GetGpsEphem(5, 44));
    EXPECT_FALSE(Has(133));
}

TEST_F(NavDataMgrTest, BdsSatellite17IsSavedOnly)
{
    // Items are 289 + satellite here: 305 for satellite 16 and 306 for 17. Both records are alike
    // apart from the number, so the missing store entry for index 177 is due to the satellite
    // number alone.
    for (int n : {16, 17}) {
        StBdsEphCell_t& c = Env()->stNavStores.astBdsEph[n - 1];
        c.stEph.uSatIndex = static_cast<uint32_t>(160 + n);
        c.stEph.uWeek = 2320;
        c.stEph.uIode1 = 3;
        c.stEph.dToe = 122400.0;
        c.stEph.dA = 42162200.0;
        c.stEph.dEcc = 0.001;
        c.stFlags.ucPresent = c.stFlags.ucChanged = 1;
    }
    Pass();
    EXPECT_EQ(232u, ReadItem(306).size());
    EXPECT_EQ(232u, ReadItem(305).size());
    EXPECT_NE(nullptr, Env()->clEphemeris[0].GetBdsEphem(176, EPHEM_KEY_CURRENT));
    EXPECT_EQ(nullptr, Env()->clEphemeris[0].GetBdsEphem(177, EPHEM_KEY_CURRENT));
}

TEST_F(NavDataMgrTest, SignalEphemeridesFollowOnlyANewCommonOne)
{
    StBBNavStores_t& nav = Env()->stNavStores;
    // B1C items are 428 + satellite. Satellite 3 would be 431, which must not appear because its
    // common ephemeris is not marked new; satellite 4 is 432 and is saved along with its two other
    // records.
    nav.astBds3B1cEph[2].stFlags.ucChanged = 1; // satellite 3, common one not new
    nav.astBds3B1cEph[3].stFlags.ucChanged = 1; // satellite 4, all new
    nav.astBds3Eph[3].stFlags.ucChanged = 1;
    nav.astBds3B2aEph[3].stFlags.ucChanged = 1;
    nav.astBds3Eph[3].stEph.ucSatIndex = 164;
    Pass();
    EXPECT_FALSE(Has(431));
    EXPECT_EQ(248u, ReadItem(368).size());
    EXPECT_EQ(248u, ReadItem(432).size());
    EXPECT_EQ(248u, ReadItem(496).size());
}

TEST_F(NavDataMgrTest, ParameterSetsOnTheFirstPassAndWhenNew)
{
    StBBNavStores_t& nav = Env()->stNavStores;
    nav.stGpsIonoUtc.ucIonoValid = 1;
    nav.stGpsIonoUtc.stParams.dAlpha[0] = 1.8626e-8;
    nav.stIonoUtcSet.ucChanged = 1;
    Pass();
    // The GPS set is saved on the first pass though it is not marked changed, being valid is
    // enough. The other set is marked changed but has to wait for the second pass.
    EXPECT_EQ(108u, ReadItem(353).size());
    EXPECT_FALSE(Has(359)); // not on the first pass
    // Deleting the file makes a later write visible: if the item is there again, that pass wrote
    // it.
    remove(Item(353).c_str());
    Pass();
    EXPECT_FALSE(Has(353)); // valid but not new
    EXPECT_EQ(76u, ReadItem(359).size());
    nav.stGpsIonoUtc.ucChanged = 1;
    Pass();
    EXPECT_EQ(108u, ReadItem(353).size());
}

// A Galileo set that arrived once is written once, not again in every epoch
// after it (each write is a synced NVM item); a later change is written again.
TEST_F(NavDataMgrTest, GalileoSetsAreWrittenOncePerChange)
{
    StSavedIonoSets_t& sv = Env()->stSavedIono;
    // Uses up the first pass while the stores are empty, so its special rules play no part in the
    // counts below.
    Pass(); // the first pass
    sv.aucGalIono[0] = 7;
    sv.aucGalIonoState[0] = 1;
    sv.aucGalIonoState[2] = 1;
    sv.aucGalUtc[0] = 9;
    sv.usGalUtcState = 1;
    sv.ucGalUtcByte = 1;
    Pass();
    ASSERT_EQ(29u, ReadItem(356).size());
    ASSERT_EQ(64u, ReadItem(357).size());
    EXPECT_EQ(7, ReadItem(356)[0]);
    EXPECT_EQ(9, ReadItem(357)[0]);
    remove(Item(356).c_str());
    remove(Item(357).c_str());
    for (int epoch = 0; epoch < 3; ++epoch) Pass();
    EXPECT_FALSE(Has(356));
    EXPECT_FALSE(Has(357));
    sv.aucGalIono[0] = 8;
    // Setting this one state byte again is enough to have the changed ionosphere set written, so
    // it is the mark of new data that the manager takes down after a write. The UTC set was not
    // marked again and its item stays away.
    sv.aucGalIonoState[2] = 1;
    Pass();
    ASSERT_EQ(29u, ReadItem(356).size());
    EXPECT_EQ(8, ReadItem(356)[0]);
    EXPECT_FALSE(Has(357));
}

TEST_F(NavDataMgrTest, EphemerisOfAFarWeekIsNeitherSavedNorUsed)
{
    PutGps(9, 5, true);
    StGpsEphCell_t& c = Env()->stNavStores.astGpsEph[8];
    // 2320 - 1024 = 1296, the week a 10-bit GPS week number yields when it is resolved one cycle
    // too early. Such a record is refused for both NVM and the store, and the log says why.
    c.stEph.uWeek = 1296; // 1024 weeks early
    Pass();
    EXPECT_FALSE(Has(138));
    EXPECT_EQ(nullptr, Env()->clEphemeris[0].GetGpsEphem(9, 5));
    EXPECT_TRUE(zoltest::SysLogCount("GPS ephemeris of satellite 9 with week 1296 at week 2320 ignored") > 0);
}

// An ionosphere/UTC set kept in NVM with navigation data of another time
// (an older build kept the set of another year's file) is not given to the
// engines at the first fine epoch; a set of the receiver's time, or one
// without a UTC week to judge it by, is.
TEST_F(NavDataMgrTest, IonoUtcSetOfAnotherTimeKeptInNvmIsNotUsed)
{
    struct Row {
        const char* what;
        uint32_t refWeek;
        bool used;
    };
    // The limit lies beyond 255 weeks: 2320 - 2065 = 255 is still accepted, while 2320 - 1061 =
    // 1259 is not. Week 0 means there is nothing to compare with, and the set is kept.
    const Row rows[] = {
        {"the 2005 set at week 2320", 1061, false},
        {"a set of the receiver's week", 2320, true},
        {"a set of 255 weeks before", 2065, true},
        {"a set without a UTC week", 0, true},
    };
    for (const Row& r : rows) {
        StIonoParams_t p{};
        p.dAlpha[0] = 1.118e-08;
        p.dBeta[0] = 88060.0;
        p.uiRefWeek = r.refWeek;
        WriteItem(353, &p, sizeof(p));
        ClearStores();
        RestoreNavDataFromNVM(129, Env());
        // The restore itself takes every row and marks it new. The judgement comes later in
        // AgeEphemerides, once a fine epoch has given the receiver's week.
        ASSERT_EQ(1, Env()->stNavStores.stGpsIonoUtc.ucChanged) << r.what;
        StRangeEpochHeader_t& h = Env()->stRangeEpoch.stHeader;
        reinterpret_cast<OEM4_BINARY_HEADER*>(&h)->ucTimeStatus = 160;
        h.usWeek = 2320;
        h.uiMsOfWeek = 116400000;
        AgeEphemerides(Env());
        const StBBIonoUtcRecord_t& io = Env()->stNavStores.stGpsIonoUtc;
        EXPECT_EQ(io.ucChanged, r.used ? 1 : 0) << r.what;
        EXPECT_EQ(io.stParams.dAlpha[0], r.used ? 1.118e-08 : 0.0) << r.what;
        // The log file is shared by all rows, so the count is cumulative: the first row writes the
        // message and the others must add none. The rejected row therefore has to stay first.
        EXPECT_EQ(zoltest::SysLogCount("GPS ionosphere and UTC parameters of UTC reference week 1061 are of another "
                                       "time than the receiver's (week 2320): not used"),
                  1)
            << r.what;
    }
}

// Tracked satellites whose ephemerides are all of another time give no
// position: the system log says so at the first epoch, and then counts.
TEST_F(NavDataMgrTest, TrackedSatellitesWithoutAnEphemerisOfTheirTimeAreSaidOnce)
{
    StRangeEpoch_t& ep = Env()->stRangeEpoch;
    ep.stHeader.usWeek = 2320;
    ep.stHeader.uiMsOfWeek = 116400000;
    ep.uiObsCount = 3;
    ep.astObs[0].usSatIndex = 9;
    ep.astObs[1].usSatIndex = 9;   // a second signal
    ep.astObs[2].usSatIndex = 10;
    // This array is indexed by the satellite number itself, unlike the ephemeris cells, which are
    // at number - 1. Satellite 9 is tracked on two signals but counts once, and satellite 10 has
    // no mark, which gives the 1 of 2 in the message.
    Env()->stNavStores.aucEphOtherTime[9] = 1;
    for (int i = 0; i < 3; ++i) Pass();
    EXPECT_EQ(1, zoltest::SysLogCount("navigation data: 1 of 2 tracked satellites unused at 2320/116400: no "
                                      "ephemeris of their time"));
    // A satellite the store holds a record of its time for (a stream's, say)
    // is not counted.
    PutGps(9, 5, true);
    Pass();
    Env()->stRangeEpoch.stHeader.uiMsOfWeek = 122400000;
    Env()->stNavStores.aucEphOtherTime[9] = 1;
    // A new manager has not yet given its message, so its silence shows that the record in the
    // store made the difference, not that the message was already out. The new time also gives the
    // searched text a form the earlier message cannot match.
    CNavDataMgr fresh;
    ASSERT_EQ(0, fresh.Create(&comm_, &table_, &reg_, "NavDataMgr2", 0, 0));
    ASSERT_EQ(0, fresh.OnEpochData(Env(), Env()->BBPackage(), 0, 0));
    EXPECT_EQ(0, zoltest::SysLogCount("tracked satellites unused at 2320/122400"));
    // The range epoch is part of the shared environment and SetUp resets only its header, so the
    // observations are withdrawn here for the tests that follow.
    ep.uiObsCount = 0;
}

TEST_F(NavDataMgrTest, SavedItemsComeBackAtStartAndBadOnesNever)
{
    PutGps(5, 44, true);
    PutGps(6, 45, true);
    Env()->stNavStores.astGpsL1cEph[2].aucEph[0] = 3;
    Env()->stNavStores.astGpsL1cEph[2].stFlags.ucChanged = 1;
    Pass();
    std::vector<uint8_t> good = ReadItem(134);
    ASSERT_EQ(224u, good.size());
    // Item 136 (satellite 7) cut, 137 one byte long, 138 garbage of the right
    // length, 139 satellite 5's record under satellite 10's item.
    WriteItem(136, good.data(), 100);
    // Valid content with one byte too many, so only the length check can refuse it. Together the
    // four bad items exercise the length test in both directions and the satellite test with
    // senseless and with well-formed data.
    std::vector<uint8_t> longer(good);
    longer.push_back(0);
    WriteItem(137, longer.data(), longer.size());
    std::vector<uint8_t> garbage(224, 0xA5);
    WriteItem(138, garbage.data(), garbage.size());
    WriteItem(139, good.data(), good.size());
    // Empties the stores, so whatever is found in them afterwards was read from NVM.
    ClearStores();
    RestoreNavDataFromNVM(129, Env());
    const StBBNavStores_t& nav = Env()->stNavStores;
    EXPECT_EQ(0, memcmp(&nav.astGpsEph[4].stEph, good.data(), 224));
    // Restored records are marked new as well as present, and that mark is what makes the manager
    // pass them to the ephemeris store in its first epoch.
    EXPECT_EQ(1, nav.astGpsEph[4].stFlags.ucChanged);
    EXPECT_EQ(1, nav.astGpsEph[5].stFlags.ucPresent);
    // Cells 6 to 9 are satellites 7 to 10, those of items 136 to 139.
    for (int cell : {6, 7, 8, 9}) EXPECT_EQ(0, nav.astGpsEph[cell].stFlags.ucPresent) << cell;
    EXPECT_EQ(3, nav.astGpsL1cEph[2].aucEph[0]); // the L1C item of satellite 3 reads back into its cell
    EXPECT_EQ(1, nav.astGpsL1cEph[2].stFlags.ucPresent);
    EXPECT_TRUE(zoltest::SysLogCount("NVM item 136 holds less than 224 bytes: ignored") > 0);
    EXPECT_TRUE(zoltest::SysLogCount("NVM item 137 holds more than 224 bytes: ignored") > 0);
    EXPECT_TRUE(zoltest::SysLogCount("NVM item 138 does not hold the ephemeris of its satellite: ignored") > 0);
    EXPECT_TRUE(zoltest::SysLogCount("NVM item 139 does not hold the ephemeris of its satellite: ignored") > 0);
    // The restored ephemerides reach the store in the first epoch.
    Env()->clEphemeris[0].~CEphemeris();
    new (&Env()->clEphemeris[0]) CEphemeris();
    // The first Pass() had already put satellites 5 and 6 into the store, hence the rebuilt store
    // above and a manager without any history, as after a restart.
    CNavDataMgr fresh;
    ASSERT_EQ(0, fresh.Create(&comm_, &table_, &reg_, "NavDataMgr", 0, 0));
    ASSERT_EQ(0, fresh.OnEpochData(Env(), Env()->BBPackage(), 0, 0));
    EXPECT_NE(nullptr, Env()->clEphemeris[0].GetGpsEphem(5, 44));
    EXPECT_NE(nullptr, Env()->clEphemeris[0].GetGpsEphem(6, 45));
}

} // namespace
