// The RTK bridge, fast-RTK and drive modules on a private bus: what goes to
// the RTK engine process each epoch, which results are taken, what the
// fast-RTK set holds under each setting, and the drive modules' records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/cmd/cp_log.h"
#include "main/env/ZolEnvironment.h"
#include "common/parser/CmdHeader.h"
#include "modules/rtk/MovingBaseSpread.h"
#include "modules/rtk/RtkCorrectionAge.h"

namespace {

constexpr uint16_t kWeek = 2320;
constexpr uint32_t kMs = 30600000; // a whole second and a multiple of 600 s
constexpr double kDeg = 0.017453292519943334;

StZolEnviroment_t* Env() { return g_pstZolEnviroment; }
CRTKMatched& Bridge() { return Env()->clRtkMatched; }
CRTKFast& Fast() { return Env()->clRtkFast; }

struct Msg {
    uint32_t kind = 0, size = 0;
    std::string body; // after the 52-byte header
    uint16_t FirstId() const
    {
        uint16_t id = 0;
        if (body.size() >= 6) memcpy(&id, body.data() + 4, 2);
        return id;
    }
};

std::vector<uint8_t> CommandMsg(uint32_t id, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> m(ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE + payload.size(), 0);
    StBuf_t* b = reinterpret_cast<StBuf_t*>(m.data());
    b->uiSize = static_cast<uint32_t>(m.size());
    memcpy(m.data() + ZOL_BUF_HEADER_SIZE + 4, &id, 4);
    if (!payload.empty()) memcpy(m.data() + ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE, payload.data(), payload.size());
    return m;
}

std::vector<uint8_t> Word(uint32_t w)
{
    std::vector<uint8_t> v(4);
    memcpy(v.data(), &w, 4);
    return v;
}

template <class M>
int Command(M& module, uint32_t id, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> m = CommandMsg(id, payload);
    return module.OnCommand(Env(), reinterpret_cast<const StBuf_t*>(m.data()), static_cast<int>(m.size()));
}

void SetEpoch(uint32_t ms, uint8_t status = 160, uint16_t week = kWeek)
{
    StRangeEpoch_t& e = Env()->stRangeEpoch;
    memset(&e.stHeader, 0, sizeof e.stHeader);
    e.stHeader.aucSync[0] = 0xAA;
    e.stHeader.aucSync[1] = 0x44;
    e.stHeader.aucSync[2] = 0x12;
    e.stHeader.ucHeaderLen = 28;
    e.stHeader.usMsgId = 43;
    e.stHeader.ucTimeStatus = status;
    e.stHeader.usWeek = week;
    e.stHeader.uiMsOfWeek = ms;
    e.uiObsCount = 0;
}

double EpochTime(uint32_t ms) { return kWeek * 604800.0 + ms * 0.001; }

// A kind-18 result as the engine process sends it.
std::vector<uint8_t> Result(double sow, uint16_t week = kWeek, const char* sender = "MRTK0", uint32_t mode = 5,
                            uint32_t size = ZOL_RTK_RESULT_SIZE)
{
    std::vector<uint8_t> m(ZOL_RTK_RESULT_SIZE, 0);
    StBuf_t* b = reinterpret_cast<StBuf_t*>(m.data());
    b->uiSize = size;
    b->uiType = 18;
    strncpy(b->szDevName, sender, sizeof b->szDevName - 1);
    StEpochRec_t* r = reinterpret_cast<StEpochRec_t*>(m.data() + ZOL_RTK_RESULT_HEADER_SIZE);
    r->stSolution.usWeek = week;
    r->stSolution.dSecOfWeek = sow;
    r->stSolution.uiMode = mode;
    r->stSolution.uiPosType = 50;
    r->stSolution.dLat = 35.0 * kDeg;
    r->stSolution.dLon = 137.0 * kDeg;
    r->stSolution.dHeight = 100.0;
    r->stSolution.afStd[0] = r->stSolution.afStd[1] = r->stSolution.afStd[2] = 0.01f;
    r->stSolution.afDop[0] = 1.5f;
    r->stSolution.ausCount[0] = 12;
    r->iBaseRingMode = 1;
    r->iReliability = 3;
    return m;
}

// A result of the engine process with one field spoiled as a hostile peer
// (or an engine state gone non-finite) would send it.
std::vector<uint8_t> Spoiled(double sow, void (*spoil)(StRtkSolution_t&))
{
    std::vector<uint8_t> m = Result(sow);
    spoil(reinterpret_cast<StEpochRec_t*>(m.data() + ZOL_RTK_RESULT_HEADER_SIZE)->stSolution);
    return m;
}

int Take(const std::vector<uint8_t>& m) { return Bridge().HandleMatchedResult(Env(), reinterpret_cast<const StBuf_t*>(m.data())); }

// An engine that counts what it is asked and reports a fixed solution.
class CountingEngine : public IArtkEngine {
public:
    int ProcessEpoch(const StRangeEpoch_t& e, CEphemeris*, int, const StEpochRec_t&, StArtkSolution_t& s) override
    {
        ++runs;
        s.iStatus = 0;
        s.uiMode = 5;
        s.uiPosType = 50;
        s.usWeek = e.stHeader.usWeek;
        s.fPdop = 1.0f;
        return 0;
    }
    void Reset(int mode) override
    {
        ++resets;
        lastReset = mode;
    }
    void SetIonoParams(const StIonoParams_t&) override {}
    void SetBaseAgeLimit(uint32_t s) override { limit = s; }
    uint32_t GetBaseAgeLimit() const override { return limit; }
    const StArtkSatBlock_t& SatBlock() const override { return block; }
    int runs = 0, resets = 0, lastReset = -1;
    uint32_t limit = 0;
    StArtkSatBlock_t block{};
};

class RtkModules : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        bus_ = new zoltest::TestBus();
        ASSERT_TRUE(bus_->Start());
        main_ = new CComm("ZOLMain", 0);
        ASSERT_EQ(0, main_->Register());
        rtk_ = new CComm("MRTK0", 0);
        ASSERT_EQ(0, rtk_->Register());
        port_ = new CComm("COM1", 0);
        ASSERT_EQ(0, port_->Register());
        static char scratch[65536];
        for (const long long until = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs;
             (main_->Search("MRTK0") != 0 || main_->Search("COM1") != 0) && zoltest::MonotonicMs() < until;) {
            unsigned long len = sizeof(scratch);
            ECommType_t type;
            main_->Receive(20, scratch, &len, &type, ECommType_Data);
        }
        Env()->pclZolComm = main_;
        RegisterModulesAndLogs(main_);
    }
    static void TearDownTestSuite()
    {
        Fast().SetEngine(nullptr);
        Env()->pclZolComm = nullptr;
        delete port_;
        delete rtk_;
        delete main_;
        delete bus_;
    }
    void SetUp() override
    {
        engine_ = CountingEngine();
        Fast().SetEngine(&engine_);
        Env()->iRtkTimeoutS = 20;
        Env()->dNewestBaseTime = 0.0;
        memset(&Env()->stNavStores.astGpsEph, 0, sizeof Env()->stNavStores.astGpsEph);
        memset(&Env()->stNavStores.astGalEph, 0, sizeof Env()->stNavStores.astGalEph);
        Env()->stNavStores.stGpsIonoUtc.ucChanged = 0;
        Command(Bridge(), 97, Word(0));
        Command(Fast(), 97, Word(0));
        Command(Fast(), 5020, Word(0));
        Bridge().m_uiFullEphPeriodMs = 1000;
        memset(Bridge().m_aucResult, 0, sizeof Bridge().m_aucResult);
        Fast().m_dLastEpochTime_s = 0.0;   // each case starts its own time
        engine_ = CountingEngine();
        Drain(rtk_, 50);
        Drain(port_, 20);
    }
    void TearDown() override { Fast().SetEngine(nullptr); }
    // What reached a device, in order.
    static std::vector<Msg> Drain(CComm* c, int waitMs = 200)
    {
        std::vector<Msg> out;
        static char buf[65536];
        for (;;) {
            unsigned long len = sizeof(buf);
            ECommType_t type = ECommType_None;
            if (c->Receive(waitMs, buf, &len, &type, ECommType_Data) != 0) break;
            if (type != ECommType_Data || len < ZOL_BUF_HEADER_SIZE) continue;
            const StBuf_t* b = reinterpret_cast<const StBuf_t*>(buf);
            Msg m;
            m.kind = b->uiType;
            m.size = b->uiSize;
            m.body.assign(buf + ZOL_BUF_HEADER_SIZE, len - ZOL_BUF_HEADER_SIZE);
            out.push_back(m);
            waitMs = 50;
        }
        return out;
    }
    static void GpsEphemeris(int index, bool changed)
    {
        StGpsEphCell_t& c = Env()->stNavStores.astGpsEph[index];
        const uint32_t sat = static_cast<uint32_t>(index + 1);
        memcpy(&c.stEph, &sat, 4);
        c.stFlags.ucPresent = 1;
        c.stFlags.ucChanged = changed ? 1 : 0;
    }
    static void RequestLog(CZolModule& m, uint32_t id, uint32_t trigger)
    {
        StLogCmd_t c;
        memset(&c, 0, sizeof c);
        strcpy(c.szPortName, "COM1");
        c.ulLogId = id;
        c.ulTrigger = trigger;
        c.ulPeriod = 1000;
        Env()->clLogRegistry.ApplyLogCommand(1, &c);
        std::vector<uint8_t> p(sizeof c);
        memcpy(p.data(), &c, sizeof c);
        Command(m, 1, p);
    }
    int Epoch(CZolModule& m) { return m.OnEpochData(Env(), &Env()->stBBPackage, 0, 0); }

    static zoltest::TestBus* bus_;
    static CComm* main_;
    static CComm* rtk_;
    static CComm* port_;
    CountingEngine engine_;
};

zoltest::TestBus* RtkModules::bus_ = nullptr;
CComm* RtkModules::main_ = nullptr;
CComm* RtkModules::rtk_ = nullptr;
CComm* RtkModules::port_ = nullptr;

} // namespace

TEST_F(RtkModules, FeedingOfOneEpochByTimeSettingAndBaseAge)
{
    struct Case {
        const char* what;
        uint32_t ms;
        uint8_t status;
        uint32_t setting;   // CONFIG RTK
        bool changed;       // the GPS ephemeris is new this epoch
        double baseAge_s;   // < 0: no base data yet
        int ephemMsgs;
        bool rover;
    };
    const Case cases[] = {
        {"whole second before any result", kMs, 160, 0, false, -1, 1, true},
        {"half second, nothing new", kMs + 500, 160, 0, false, -1, 0, false},
        {"half second, a new ephemeris", kMs + 500, 160, 0, true, -1, 1, false},
        {"no fine time", kMs, 20, 0, true, -1, 0, false},
        {"CONFIG RTK 2", kMs, 160, 2, true, 1, 0, false},
        {"fresh base", kMs, 160, 0, false, 1, 1, true},
        {"base as old as the time-out", kMs, 160, 0, false, 20, 1, true},
        {"stale base", kMs, 160, 0, false, 21, 1, false},
    };
    for (const Case& c : cases) {
        SetUp();
        Command(Bridge(), 97, Word(c.setting));
        GpsEphemeris(4, c.changed);
        if (c.baseAge_s >= 0) Env()->dNewestBaseTime = EpochTime(c.ms) - c.baseAge_s;
        SetEpoch(c.ms, c.status);
        Drain(rtk_, 30); // the forwarded CONFIG RTK
        EXPECT_EQ(Epoch(Bridge()), 0) << c.what;
        int ephem = 0;
        bool rover = false;
        for (const Msg& m : Drain(rtk_)) {
            ASSERT_EQ(m.kind, 9u) << c.what;
            if (m.FirstId() == 7) {
                ++ephem;
                EXPECT_EQ(m.size, 52u + 28u + 224u) << c.what; // one image, no gap behind it
                uint32_t sat;
                memcpy(&sat, m.body.data() + 28, 4);
                EXPECT_EQ(sat, 5u) << c.what;
            }
            if (m.FirstId() == 43) {
                rover = true;
                EXPECT_EQ(m.size, 8888u) << c.what;
            }
        }
        EXPECT_EQ(ephem, c.ephemMsgs) << c.what;
        EXPECT_EQ(rover, c.rover) << c.what;
    }
}

// A receiver clock not steered to the second stamps its epochs on either
// side of it (x.999 s as well as x.001 s): with a log of the module due every
// second, each such epoch still goes to the engine process; one a
// hundredth of a second or more off the second does not.
TEST_F(RtkModules, RoverEpochsOnEitherSideOfTheWholeSecond)
{
    Bridge().usOutputPeriod = 1000; // set by the baseband period control
    RequestLog(Bridge(), 11537, 2);  // MATCHEDPOSA ONTIME 1
    struct Case {
        int offsetMs;
        bool rover;
    } cases[] = {{0, true}, {-1, true}, {-9, true}, {1, true}, {9, true}, {-10, false}, {10, false}, {-500, false}};
    uint32_t ms = kMs;
    for (const Case& c : cases) {
        ms += 2000; // a new epoch each time
        SetEpoch(static_cast<uint32_t>(static_cast<int>(ms) + c.offsetMs));
        EXPECT_EQ(Epoch(Bridge()), 0);
        bool rover = false;
        for (const Msg& m : Drain(rtk_, c.rover ? 200 : 50))
            if (m.FirstId() == 43) rover = true;
        EXPECT_EQ(rover, c.rover) << "epoch " << c.offsetMs << " ms off the second";
    }
    RequestLog(Bridge(), 11537, 0);
    Bridge().usOutputPeriod = 0;
}

TEST_F(RtkModules, AllEphemeridesEverySecondUntilTheFirstResultThenOnlyNewOnes)
{
    GpsEphemeris(0, false);
    GpsEphemeris(1, false);
    Env()->stNavStores.astGalEph[3].stFlags.ucPresent = 1;
    auto ephemIds = [&](uint32_t ms) {
        SetEpoch(ms);
        Epoch(Bridge());
        std::vector<uint16_t> ids;
        for (const Msg& m : Drain(rtk_))
            if (m.FirstId() != 43) ids.push_back(m.FirstId());
        return ids;
    };
    EXPECT_EQ(ephemIds(kMs + 1000), (std::vector<uint16_t>{7, 1122}));
    ASSERT_EQ(Take(Result((kMs + 1000) * 0.001)), 0);
    EXPECT_EQ(Bridge().m_uiFullEphPeriodMs, 600000u);
    EXPECT_TRUE(ephemIds(kMs + 2000).empty());
    GpsEphemeris(1, true);
    const std::vector<uint16_t> one = ephemIds(kMs + 3000);
    EXPECT_EQ(one, std::vector<uint16_t>{7});
    GpsEphemeris(1, false);
    ASSERT_EQ(Take(Result((kMs + 3000) * 0.001)), 0);
    EXPECT_EQ(ephemIds(kMs + 600000), (std::vector<uint16_t>{7, 1122}));
    ASSERT_EQ(Take(Result((kMs + 600000) * 0.001)), 0);
    EXPECT_EQ(ephemIds(kMs + 600000 + 2000).size(), 0u);
    // No answer for more than 10 s: the process may have started again, so
    // it gets everything each second once more.
    EXPECT_EQ(ephemIds(kMs + 600000 + 11000), (std::vector<uint16_t>{7, 1122}));
    EXPECT_EQ(ephemIds(kMs + 600000 + 12000), (std::vector<uint16_t>{7, 1122}));
}

TEST_F(RtkModules, ResultsFromElsewhereOutOfOrderOrFarFromTheEpochAreRefused)
{
    RequestLog(Bridge(), 11537, 1); // MATCHEDPOSA ONCHANGED
    SetEpoch(kMs);
    const double t = kMs * 0.001;
    ASSERT_EQ(Take(Result(t - 1)), 0);
    std::vector<Msg> out = Drain(port_);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].body.find("#MATCHEDPOSA"), std::string::npos);
    EXPECT_EQ(Env()->stMatchedLogRec.stHeader.uiMs, kMs - 1000);
    EXPECT_EQ(Env()->stMatchedLogRec.stHeader.usWeek, kWeek);
    EXPECT_EQ(Env()->stMatchedLogRec.uiBaseEpochFlag, 1u);

    struct Case {
        const char* what;
        std::vector<uint8_t> msg;
    };
    const Case bad[] = {
        {"another sender", Result(t, kWeek, "MRTK1")},
        {"no sender", Result(t, kWeek, "")},
        {"short", Result(t, kWeek, "MRTK0", 5, ZOL_RTK_RESULT_SIZE - 1)},
        {"the same time again", Result(t - 1)},
        {"older than the kept one", Result(t - 2)},
        {"another week", Result(t, kWeek - 1)},
        {"no week", Result(t, 0)},
        {"far from the epoch", Result(t + 3600)},
        {"time past the week", Result(604800.5)},
        {"time NaN", Spoiled(t, [](StRtkSolution_t& s) { s.dSecOfWeek = std::nan(""); })},
        {"latitude NaN", Spoiled(t, [](StRtkSolution_t& s) { s.dLat = std::nan(""); })},
        {"X infinite", Spoiled(t, [](StRtkSolution_t& s) { s.dX = std::numeric_limits<double>::infinity(); })},
        {"baseline NaN", Spoiled(t, [](StRtkSolution_t& s) { s.adBaseline[2] = std::nan(""); })},
        {"height 1e9 m", Spoiled(t, [](StRtkSolution_t& s) { s.dHeight = 1e9; })},
        {"standard deviation NaN",
         Spoiled(t, [](StRtkSolution_t& s) { s.afStd[0] = std::numeric_limits<float>::quiet_NaN(); })},
        {"DOP infinite", Spoiled(t, [](StRtkSolution_t& s) { s.afDop[0] = std::numeric_limits<float>::infinity(); })},
        {"ambiguity NaN", Spoiled(t, [](StRtkSolution_t& s) {
             s.usSatCount = 3;
             s.astSat[2].stCombined.dAmbiguity = std::nan("");
         })},
        {"satellite count beyond the entries", Spoiled(t, [](StRtkSolution_t& s) { s.usSatCount = 200; })},
    };
    for (const Case& c : bad) {
        EXPECT_EQ(Take(c.msg), 1) << c.what;
        EXPECT_TRUE(Drain(port_, 50).empty()) << c.what;
        EXPECT_EQ(Bridge().Result().stSolution.dSecOfWeek, t - 1) << c.what;
    }
    EXPECT_EQ(Bridge().HandleMatchedResult(Env(), nullptr), 2);
    ASSERT_EQ(Take(Result(t)), 0);
    EXPECT_EQ(Drain(port_).size(), 1u);
    // A kept result from an earlier run does not block the current ones.
    SetEpoch(kMs - 3600000);
    ASSERT_EQ(Take(Result(t - 3601)), 0);
    RequestLog(Bridge(), 11537, 0);
    Bridge().usOutputPeriod = 0;
}

// The engine process answers a rover epoch whose base epoch has not come yet
// without a solution, and answers it again once the base epoch is in (a
// base of 10-s or 30-s epochs whose epochs come just after the rover's, as
// rover epochs of the same rate meet them): the second answer of
// that epoch is taken, every epoch of such a stream would otherwise keep
// its empty answer. A solution is never displaced by another answer of its
// epoch.
TEST_F(RtkModules, AnEpochAnsweredWithoutSolutionTakesItsAnswerOnceItsBaseCame)
{
    RequestLog(Bridge(), 11537, 1); // MATCHEDPOSA ONCHANGED
    SetEpoch(kMs);
    const double t = kMs * 0.001;
    auto empty = [](double sow) {
        return Spoiled(sow, [](StRtkSolution_t& s) {
            s.uiMode = 0;
            s.uiPosType = 0;
        });
    };
    struct Step {
        const char* what;
        std::vector<uint8_t> msg;
        int taken;            // HandleMatchedResult's answer
        uint32_t keptMode;    // the kept result's solution state after it
        double keptSow;
    };
    const Step steps[] = {
        {"the epoch 10 s before, fixed", Result(t - 10), 0, 5, t - 10},
        {"the epoch before its base came", empty(t), 0, 0, t},
        {"the same epoch once its base came", Result(t, kWeek, "MRTK0", 4), 0, 4, t},
        {"the same epoch answered again", Result(t, kWeek, "MRTK0", 5), 1, 4, t},
        {"the same epoch without solution", empty(t), 1, 4, t},
        {"an older epoch", Result(t - 10), 1, 4, t},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(Take(s.msg), s.taken) << s.what;
        EXPECT_EQ(Drain(port_, s.taken == 0 ? 200 : 50).size(), s.taken == 0 ? 1u : 0u) << s.what;
        EXPECT_EQ(Bridge().Result().stSolution.uiMode, s.keptMode) << s.what;
        EXPECT_EQ(Bridge().Result().stSolution.dSecOfWeek, s.keptSow) << s.what;
    }
    RequestLog(Bridge(), 11537, 0);
    Bridge().usOutputPeriod = 0;
}

// At a jump of the rover's time (a recording replayed again a week later, a
// baseband started over) the engine process starts again and ends the fix
// it had sent with a result without solution state, dated at the first
// epoch of the new times; that epoch's own answer follows once its base
// epoch is in. No fix of the new times stands in the logs, so the empty
// result writes no MATCHEDPOSA (its zeroed fields would print a position at
// latitude 0, longitude 0 that nothing computed): it only stops the fast
// engine's reference. The epoch's computed answer is its one record.
TEST_F(RtkModules, AnEmptyResultAtAJumpOfTheTimeWritesNoRecord)
{
    RequestLog(Bridge(), 11537, 1); // MATCHEDPOSA ONCHANGED
    auto empty = [](double sow, uint16_t week) {
        std::vector<uint8_t> m = Result(sow, week, "MRTK0", 0);
        reinterpret_cast<StEpochRec_t*>(m.data() + ZOL_RTK_RESULT_HEADER_SIZE)->stSolution.uiPosType = 0;
        return m;
    };
    struct Case {
        const char* what;
        uint32_t keptMs;   // the fix kept from before the jump
        uint16_t keptWeek;
        uint32_t epochMs;  // the first epoch of the new times
        uint16_t epochWeek;
    };
    const Case cases[] = {
        {"a week forward (--loop)", kMs + 20000, kWeek - 1, kMs, kWeek},
        {"five minutes back (a baseband started over)", kMs + 300000, kWeek, kMs, kWeek},
        {"two hours forward", kMs - 7200000, kWeek, kMs, kWeek},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetEpoch(c.keptMs, 160, c.keptWeek);
        ASSERT_EQ(Take(Result(c.keptMs * 0.001, c.keptWeek)), 0);
        ASSERT_EQ(Drain(port_).size(), 1u) << "the fix before the jump";
        SetEpoch(c.epochMs, 160, c.epochWeek);
        const double t = c.epochMs * 0.001;
        EXPECT_EQ(Take(empty(t, c.epochWeek)), 0);
        EXPECT_EQ(Bridge().Result().stSolution.uiMode, 0u) << "the fix before the jump still stands";
        EXPECT_EQ(Bridge().Result().stSolution.dSecOfWeek, t);
        // The epoch's own answer: its one record (the records leave in the
        // order of the results, so an empty one would come first).
        EXPECT_EQ(Take(Result(t, c.epochWeek, "MRTK0", 4)), 0);
        EXPECT_EQ(Bridge().Result().stSolution.uiMode, 4u);
        const std::vector<Msg> out = Drain(port_);
        ASSERT_EQ(out.size(), 1u) << "the first: " << (out.empty() ? std::string("none") : out[0].body);
        EXPECT_NE(out[0].body.find("#MATCHEDPOSA"), std::string::npos);
        EXPECT_EQ(out[0].body.find(",NONE,"), std::string::npos) << out[0].body;
    }
    RequestLog(Bridge(), 11537, 0);
    Bridge().usOutputPeriod = 0;
}

TEST_F(RtkModules, CommandsForwardedAndTheSettingsTheyChange)
{
    struct Case {
        uint32_t id, word;
        bool forwarded;
        uint32_t settingAfter;
    };
    const Case cases[] = {
        {97, 2, true, 2},   {5020, 0, true, 2},   {5020, 1, true, 0},   {97, 7, true, 7},   {44, 3, true, 7},
        {98, 1, true, 7},   {99, 1, true, 7},     {183, 0, true, 7},    {763, 1, true, 7},  {5027, 2, true, 7},
        {60004, 15, true, 7}, {7, 5, false, 7},   {910, 30, false, 7},  {97, 0xffffffffu, true, 0xffffffffu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Command(Bridge(), c.id, Word(c.word)), 0);
        const std::vector<Msg> got = Drain(rtk_, c.forwarded ? 200 : 50);
        ASSERT_EQ(got.size(), c.forwarded ? 1u : 0u) << c.id;
        if (c.forwarded) {
            uint32_t id, w;
            memcpy(&id, got[0].body.data() + 4, 4);
            memcpy(&w, got[0].body.data() + ZOL_CMD_HEADER_SIZE, 4);
            EXPECT_EQ(id, c.id);
            EXPECT_EQ(w, c.word);
        }
        EXPECT_EQ(Bridge().m_uiRtkSetting, c.settingAfter) << c.id;
    }
    // A command without its value word is forwarded and changes nothing.
    std::vector<uint8_t> m = CommandMsg(97, {});
    EXPECT_EQ(Bridge().OnCommand(Env(), reinterpret_cast<const StBuf_t*>(m.data()), static_cast<int>(m.size())), 0);
    EXPECT_EQ(Bridge().m_uiRtkSetting, 0xffffffffu);
    EXPECT_EQ(Bridge().OnCommand(Env(), nullptr, 100), 2);
    EXPECT_EQ(Bridge().OnCommand(Env(), reinterpret_cast<const StBuf_t*>(m.data()), 0), 2);
}

TEST_F(RtkModules, BaseEpochsAtWholeSecondsOnly)
{
    auto base = std::make_unique<StBaseObsEpoch_t>();
    memset(base.get(), 0, sizeof *base);
    base->uiWeek = kWeek;
    base->uiObsCount = 1;
    SetEpoch(kMs);
    struct Case {
        double sow;
        uint32_t setting;
        bool sent;
    };
    for (const Case& c : {Case{30600.0, 0, true}, Case{12.5, 0, false}, Case{30601.0, 2, false}}) {
        Command(Bridge(), 97, Word(c.setting));
        Drain(rtk_, 30);
        base->dSecOfWeek = c.sow;
        EXPECT_EQ(Bridge().SendBaseStation(Env(), base.get()), 0);
        const std::vector<Msg> got = Drain(rtk_, c.sent ? 200 : 50);
        ASSERT_EQ(got.size(), c.sent ? 1u : 0u) << c.sow;
        if (!c.sent) continue;
        EXPECT_EQ(got[0].size, 9112u);
        EXPECT_EQ(got[0].FirstId(), 6002);
        uint32_t ms;
        memcpy(&ms, got[0].body.data() + 16, 4);
        EXPECT_EQ(ms, 30600000u);
    }
    EXPECT_EQ(Bridge().SendBaseStation(Env(), nullptr), 2);
}

TEST_F(RtkModules, FastEngineRunsOnAnAccurateReferenceAndStopsAsTheSettingsSay)
{
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> commands;
        float refDop;       // value at 9124 of the matched result
        double baseAge_s;
        bool runs;
        int status;         // of the set
    };
    const Case cases[] = {
        {"accurate reference", {}, 1.5f, 1, true, 0},
        {"reference at the limit", {}, 10.0f, 1, false, 1},
        {"CONFIG RTK 2", {{97, 2}}, 1.5f, 1, false, 1},
        {"MODE 5 (heading)", {{7, 5}}, 1.5f, 1, false, 1},
        {"MODE 5 then MODE 1", {{7, 5}, {7, 1}}, 1.5f, 1, true, 0},
        {"HEADING 1 then FIX POSITION", {{5020, 1}, {44, 3}}, 1.5f, 1, true, 0},
        {"HEADING 1 then MOVINGBASESTATION 1", {{5020, 1}, {763, 1}}, 1.5f, 1, true, 0},
        {"stale base", {}, 1.5f, 25, false, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        for (const auto& cmd : c.commands) Command(Fast(), cmd.first, Word(cmd.second));
        std::vector<uint8_t> r = Result(kMs * 0.001 - 1);
        reinterpret_cast<StEpochRec_t*>(r.data() + ZOL_RTK_RESULT_HEADER_SIZE)->stSolution.afDop[0] = c.refDop;
        SetEpoch(kMs - 1000);
        ASSERT_EQ(Take(r), 0) << c.what;
        Env()->dNewestBaseTime = EpochTime(kMs) - c.baseAge_s;
        // A failed run leaves no solution behind.
        Fast().m_stSolution.iStatus = 1;
        SetEpoch(kMs);
        const int runsBefore = engine_.runs;
        EXPECT_EQ(Epoch(Fast()), 0) << c.what;
        EXPECT_EQ(engine_.runs - runsBefore, c.runs ? 1 : 0) << c.what;
        const StFastLogRec_t& set = Env()->stFastLogRec;
        EXPECT_EQ(set.uiMs, kMs) << c.what; // written every due epoch
        EXPECT_EQ(set.usWeek, kWeek) << c.what;
        EXPECT_EQ(set.stSolution.iStatus, c.status) << c.what;
        if (c.baseAge_s > 20) {
            // The reference no longer counts until a new result arrives.
            EXPECT_EQ(Bridge().Result().stSolution.uiMode, 0u);
            EXPECT_EQ(Bridge().Result().stSolution.uiPosType, 0u);
            EXPECT_EQ(engine_.lastReset, 1);
        }
    }
}

TEST_F(RtkModules, FastEngineKeepsRunningOnItsOwnAccurateSolution)
{
    SetEpoch(kMs);
    ASSERT_EQ(Take(Result(kMs * 0.001)), 0);
    Env()->dNewestBaseTime = EpochTime(kMs);
    EXPECT_EQ(Epoch(Fast()), 0);
    EXPECT_EQ(engine_.runs, 1);
    // The matched reference turns inaccurate; the engine's own solution is.
    Bridge().Result().stSolution.uiMode = 0;
    SetEpoch(kMs + 1000);
    EXPECT_EQ(Epoch(Fast()), 0);
    EXPECT_EQ(engine_.runs, 2);
    // RTK restart clears the solution: nothing accurate is left.
    Command(Fast(), 99, Word(1));
    EXPECT_EQ(Fast().m_stSolution.fElevMask_deg, 5.0f);
    SetEpoch(kMs + 2000);
    EXPECT_EQ(Epoch(Fast()), 0);
    EXPECT_EQ(engine_.runs, 2);
    // RTKTIMEOUT reaches the engine and the environment.
    Command(Fast(), 910, Word(45));
    EXPECT_EQ(engine_.limit, 45u);
    EXPECT_EQ(Env()->iRtkTimeoutS, 45);
    EXPECT_EQ(Fast().OnEpochData(Env(), nullptr, 0, 0), 2);
}

// The receiver's time goes back 5 s (its baseband started again): the fast
// engine starts again and runs only from the process's first result of the
// new times; a result sent before the step (later than the epoch) is no
// reference either.
TEST_F(RtkModules, FastEngineStartsAgainWhenTheReceiverTimeGoesBack)
{
    const double t = kMs * 0.001;
    SetEpoch(kMs);
    ASSERT_EQ(Take(Result(t)), 0);
    Env()->dNewestBaseTime = EpochTime(kMs);
    EXPECT_EQ(Epoch(Fast()), 0);
    ASSERT_EQ(engine_.runs, 1);
    EXPECT_EQ(Env()->stFastLogRec.stSolution.iStatus, 0);

    struct Step {
        const char* what;
        uint32_t epochMs;
        double resultSec;   // a result taken before the epoch; 0: none
        bool runs;
    } steps[] = {
        {"5 s back", kMs - 5000, 0.0, false},
        {"a result of before the step arrives late", kMs - 4000, t + 1, false},
        {"the first result of the new times", kMs - 3000, t - 4, true},
        {"and on", kMs - 2000, 0.0, true},
    };
    for (const Step& s : steps) {
        SetEpoch(s.epochMs);
        if (s.resultSec > 0.0) {
            ASSERT_EQ(Take(Result(s.resultSec)), 0) << s.what;
        }
        const int runs = engine_.runs;
        engine_.lastReset = -1;
        EXPECT_EQ(Epoch(Fast()), 0) << s.what;
        EXPECT_EQ(engine_.runs - runs, s.runs ? 1 : 0) << s.what;
        EXPECT_EQ(Env()->stFastLogRec.stSolution.iStatus, s.runs ? 0 : 1) << s.what;
        if (!s.runs) {
            EXPECT_EQ(engine_.lastReset, 1) << s.what;
            EXPECT_EQ(Bridge().Result().stSolution.uiMode, 0u) << s.what;
        }
    }
}

TEST_F(RtkModules, HeadingRecordTakesOnlyTheCurrentOwnBaseHeading)
{
    // The heading module's HEADING image: current, from the own base.
    uint8_t* R = Env()->aucHeadingLog;
    struct Case {
        const char* what;
        uint32_t status;
        const char* station;
        uint32_t ms;
        float heading;
    };
    const Case cases[] = {
        {"current", 0, "999", kMs, 123.5f},
        {"another epoch", 0, "999", kMs - 1000, -1.0f},
        {"another station", 0, "12", kMs, -1.0f},
        {"no solution", 1, "999", kMs, -1.0f},
    };
    for (const Case& c : cases) {
        memset(R, 0, ZOL_HEADING_LOG_SIZE);
        memcpy(R + 16, &c.ms, 4);
        memcpy(R + 28, &c.status, 4);
        const float h = 123.5f;
        memcpy(R + 28 + 12, &h, 4);
        memcpy(R + 28 + 32, c.station, strlen(c.station) + 1);
        R[28 + 43] = 0x55;
        SetEpoch(kMs);
        EXPECT_EQ(Epoch(Env()->clLogBestHeading), 0) << c.what;
        StHeadingRecord_t rec;
        memcpy(&rec, Env()->aucHeadingRecord, sizeof rec);
        EXPECT_EQ(rec.fHeading_deg, c.heading) << c.what;
        EXPECT_EQ(rec.ucSignalMask, c.heading < 0 ? 0 : 0x55) << c.what;
        EXPECT_EQ(rec.aucBody[0], c.heading < 0 ? 1 : 0) << c.what;
        const uint32_t ms = rec.stHeader.uiMs;
        EXPECT_EQ(ms, kMs) << c.what;
    }
}

// The growth with the differential age in ECEF: h^2 across, u^2 along the
// local vertical, whatever the place (known answers at the equator, the pole
// and 45 degrees north on the 90-degree meridian; 10 s: h = 0.01 m, u =
// 0.02 m).
TEST(RtkCorrectionAge, GrowthAlongTheLocalAxesAtAnyPlace)
{
    struct Case {
        const char* what;
        double lat_deg, lon_deg, age_s;
        double cov[9];
    };
    const double h2 = 1e-4, u2 = 4e-4, m = (u2 - h2) / 2;
    const Case cases[] = {
        {"equator, meridian 0", 0, 0, 10, {u2, 0, 0, 0, h2, 0, 0, 0, h2}},
        {"north pole", 90, 0, 10, {h2, 0, 0, 0, h2, 0, 0, 0, u2}},
        {"45 N 90 E", 45, 90, 10, {h2, 0, 0, 0, h2 + m, m, 0, m, h2 + m}},
        {"no age", 45, 90, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"an age below 0 is none", 45, 90, -3, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const StAgeGrowth_t g = CorrectionAgeGrowth(c.age_s, c.lat_deg * kDeg, c.lon_deg * kDeg);
        const double a = c.age_s > 0 ? c.age_s : 0;
        EXPECT_DOUBLE_EQ(g.adNeu_m[0], 0.001 * a) << c.what;
        EXPECT_DOUBLE_EQ(g.adNeu_m[1], 0.001 * a) << c.what;
        EXPECT_DOUBLE_EQ(g.adNeu_m[2], 0.002 * a) << c.what;
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(g.adEcefCov_m2[i], c.cov[i], 1e-12) << c.what << " element " << i;
    }
}

// A reported RTK solution at its differential age: the deviations grow in
// quadrature, and an integer kind becomes the float kind of its signals
// once the 3D deviation reaches 0.1 m (between 40 and 41 s for an engine
// stating 6, 5 and 12 mm); float kinds, solutions not computed and
// positions that are not RTK stay as they are.
TEST(RtkCorrectionAge, FixEndsWhenTheGrownDeviationReachesAFloatsBest)
{
    struct Case {
        const char* what;
        int32_t status, kind;
        double age_s;
        int32_t kindAfter;
        uint32_t posTypeAfter;
        bool grows;
    };
    const Case cases[] = {
        {"fresh", 0, 16, 1, 16, 50, true},
        {"40 s: 0.099 m", 0, 16, 40, 16, 50, true},
        {"41 s: 0.101 m", 0, 16, 41, 7, 34, true},
        {"wide lane", 0, 9, 60, 3, 32, true},
        {"L1 integer", 0, 11, 60, 2, 32, true},
        {"ionosphere-free integer", 0, 13, 60, 4, 33, true},
        {"float", 0, 6, 60, 6, 34, true},
        {"no age", 0, 16, 0, 16, 50, false},
        {"not computed", 1, 16, 60, 16, 50, false},
    };
    for (const Case& c : cases) {
        StArtkSolution_t s;
        memset(&s, 0, sizeof s);
        s.iStatus = c.status;
        s.iAmbType = c.kind;
        s.uiPosType = RtkKindToPosType(static_cast<unsigned>(c.kind));
        s.dLat = 35 * kDeg, s.dLon = 139 * kDeg;
        const float neu[3] = {0.006f, 0.005f, 0.012f};
        memcpy(s.afStdNeu_m, neu, sizeof neu);
        s.stArtk.fEllipseMajor_m = 0.006f, s.stArtk.fEllipseMinor_m = 0.005f;
        AgeFastSolution(s, c.age_s);
        EXPECT_EQ(s.iAmbType, c.kindAfter) << c.what;
        EXPECT_EQ(s.uiPosType, c.posTypeAfter) << c.what;
        const double h = c.grows ? 0.001 * c.age_s : 0, u = c.grows ? 0.002 * c.age_s : 0;
        EXPECT_NEAR(s.afStdNeu_m[0], std::sqrt(0.006 * 0.006 + h * h), 1e-6) << c.what;
        EXPECT_NEAR(s.afStdNeu_m[1], std::sqrt(0.005 * 0.005 + h * h), 1e-6) << c.what;
        EXPECT_NEAR(s.afStdNeu_m[2], std::sqrt(0.012 * 0.012 + u * u), 1e-6) << c.what;
        EXPECT_NEAR(s.stArtk.fEllipseMinor_m, std::sqrt(0.005 * 0.005 + h * h), 1e-6) << c.what;
        // The ECEF deviations and covariance take the same growth.
        EXPECT_NEAR(s.stArtk.adPosCov[0] + s.stArtk.adPosCov[4] + s.stArtk.adPosCov[8], 2 * h * h + u * u, 1e-9) << c.what;
        EXPECT_NEAR(double(s.afStdXyz_m[0]) * s.afStdXyz_m[0], s.stArtk.adPosCov[0], 1e-9) << c.what;
    }

    // The engine process's result in the matched logs: the same rule.
    StRtkSolution_t m;
    memset(&m, 0, sizeof m);
    m.uiMode = 4;
    m.iRtkKind = 16;
    m.uiPosType = 50;
    m.afStd[0] = 0.006f, m.afStd[1] = 0.005f, m.afStd[2] = 0.012f;
    StRtkSolution_t fresh = m;
    AgeMatchedSolution(fresh, 40);
    EXPECT_EQ(fresh.uiPosType, 50u);
    EXPECT_NEAR(fresh.afStd[2], std::sqrt(0.012 * 0.012 + 0.08 * 0.08), 1e-6);
    AgeMatchedSolution(m, 41);
    EXPECT_EQ(m.iRtkKind, 7);
    EXPECT_EQ(m.uiPosType, 34u);
    EXPECT_NEAR(m.afCov[0] + m.afCov[4] + m.afCov[8], 2 * 0.041 * 0.041 + 0.082 * 0.082, 1e-7);
}

// A moving base's position uncertainty on a reported RTK position: taken
// from the receiver's own single-point deviations (the defaults when it has
// none or they say nothing), added in quadrature north, east and up and
// along the same local axes in ECEF (known answers at the equator on
// meridian 0: north is Z, east Y, up X); the fix stays, and a solution not
// computed or not RTK is left as it is.
TEST(MovingBaseSpread, BaseUncertaintyAddsAlongTheLocalAxesAndTheFixStays)
{
    StPvtResult_t single;
    memset(&single, 0, sizeof single);
    const float neu[3] = {0.6f, 0.5f, 1.2f};
    memcpy(single.afPosStdNeu_m, neu, sizeof neu);
    StPvtResult_t unsolved = single;
    unsolved.uiStatus = 1;
    StPvtResult_t blank;
    memset(&blank, 0, sizeof blank);
    struct Case {
        const char* what;
        const StPvtResult_t* single;
        int32_t status;
        uint32_t posType;
        double n, e, u; // the spread expected; 0: left as it is
    };
    const Case cases[] = {
        {"own single-point deviations", &single, 0, 50, 0.6, 0.5, 1.2},
        {"none of its own", nullptr, 0, 50, 2.0, 2.0, 4.0},
        {"single point not computed", &unsolved, 0, 50, 2.0, 2.0, 4.0},
        {"deviations of 0 say nothing", &blank, 0, 50, 2.0, 2.0, 4.0},
        {"float", &single, 0, 34, 0.6, 0.5, 1.2},
        {"not computed", &single, 1, 50, 0, 0, 0},
        {"single point", &single, 0, 16, 0, 0, 0},
    };
    for (const Case& c : cases) {
        StArtkSolution_t s;
        memset(&s, 0, sizeof s);
        s.iStatus = c.status;
        s.uiPosType = c.posType;
        s.iAmbType = 16;
        const float own[3] = {0.006f, 0.005f, 0.012f};
        memcpy(s.afStdNeu_m, own, sizeof own);
        memcpy(s.afStdXyz_m, own, sizeof own);
        s.stArtk.adPosCov[0] = s.stArtk.adPosCov[4] = s.stArtk.adPosCov[8] = 1e-4;
        SpreadFastSolution(s, MovingBaseSpread(c.single));
        const double add[3] = {c.n, c.e, c.u};
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(s.afStdNeu_m[k], std::sqrt(double(own[k]) * own[k] + add[k] * add[k]), 1e-6) << c.what;
        // ECEF at 0 N 0 E: X up, Y east, Z north (the single-point deviations are floats).
        EXPECT_NEAR(s.stArtk.adPosCov[0], 1e-4 + c.u * c.u, 1e-6) << c.what;
        EXPECT_NEAR(s.stArtk.adPosCov[4], 1e-4 + c.e * c.e, 1e-6) << c.what;
        EXPECT_NEAR(s.stArtk.adPosCov[8], 1e-4 + c.n * c.n, 1e-6) << c.what;
        EXPECT_NEAR(s.stArtk.adPosCov[1], 0.0, 1e-9) << c.what;
        EXPECT_EQ(s.uiPosType, c.posType) << c.what;
        EXPECT_EQ(s.iAmbType, 16) << c.what;
    }
    // Packed for the matched logs: the larger of north and east, and up, in mm.
    uint16_t mm[2] = {0, 0};
    PackBaseSpread(MovingBaseSpread(&single), mm);
    EXPECT_EQ(mm[0], 600);
    EXPECT_EQ(mm[1], 1200);
    PackBaseSpread(StBaseSpread_t{{100.0, 1.0, 70.0}}, mm);
    EXPECT_EQ(mm[0], 65535);
    EXPECT_EQ(mm[1], 65535);
}
