// matchedrtk as a heading instance on a private bus, with this test in the
// place of the main program ("ZOLMain"): it asks for ephemerides with LOG
// commands, takes the second antenna's epochs as its master and the first
// antenna's epochs of the same time, and answers with results of its kind.
// Recording: static_1m_2024, rover.obs as the master antenna, base.obs as
// the other; the heading of each fixed result is compared with the surveyed
// baseline (GeographicLib's CartConvert).
#include <gtest/gtest.h>

#include <algorithm>
#include <signal.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "matchedrtk/tests/HeadingPair.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "matchedrtk/device/MatchedRTKDev.h"
#include "common/device/ZolMsg.h"
#include "common/parser/CmdHeader.h"

namespace {

using headingpair::HeadingDiff;
using headingpair::HeadingOf;
using headingpair::Recording;
using headingpair::SurveyedHeading;

class HeadingInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every epoch passes the processor-load gate.
        setenv("ZOL_CPU_IDLE", "100", 1);
        ASSERT_TRUE(bus_.Start());
        main_ = std::make_unique<CComm>("ZOLMain", 0);
        ASSERT_EQ(0, main_->Register());
        buf_.resize(70000);
    }

    uint32_t PortOf(const char* name)
    {
        int i = Comm_SearchNameIdx(&main_->GetHandle()->stDevTable, name);
        return i < 0 ? 0 : main_->GetHandle()->stDevTable.astDev[i].uiPort;
    }

    std::unique_ptr<zoltest::Process> StartInstance(const char* name)
    {
        const uint32_t before = PortOf(name);
        auto p = std::make_unique<zoltest::Process>(std::vector<std::string>{"matchedrtk", name});
        for (int i = 0; i < 250; ++i) {
            const uint32_t now = PortOf(name);
            if (now != 0 && now != before) return p;
            Receive(20);
        }
        ADD_FAILURE() << name << " did not register";
        return p;
    }

    void Send(const char* to, uint32_t kind, const std::vector<uint8_t>& body)
    {
        const std::vector<uint8_t> m = mrtktest::BusMessage(kind, body);
        ASSERT_EQ(0, main_->Send(to, ECommType_Data, reinterpret_cast<const char*>(m.data()), m.size()));
    }

    // One data message for this device, or null after the time-out.
    const StBuf_t* Receive(int timeoutMs)
    {
        unsigned long len = buf_.size();
        ECommType_t type = ECommType_None;
        if (main_->Receive(timeoutMs, buf_.data(), &len, &type, ECommType_None) != 0 || type != ECommType_Data ||
            len < ZOL_BUF_HEADER_SIZE)
            return nullptr;
        return reinterpret_cast<const StBuf_t*>(buf_.data());
    }

    // The command texts of the LOG records that arrive within timeoutMs.
    // The requests that come within the time-out; with `settle` set, the
    // collection ends that long after the fourth request (one set) instead,
    // so a slow start is waited for and a repeated set is still seen.
    std::vector<std::string> LogRequests(int timeoutMs, std::string* parser = nullptr, int settleMs = 0)
    {
        std::vector<std::string> texts;
        long long end = zoltest::MonotonicMs() + timeoutMs;
        for (long long now; (now = zoltest::MonotonicMs()) < end;) {
            const StBuf_t* b = Receive(static_cast<int>(end - now));
            if (b == nullptr || b->uiType != ECommDataTyp_USRCMD || b->uiSize < ZOL_BUF_HEADER_SIZE + ZOL_CMD_HEADER_SIZE)
                continue;
            const StCmdHeader_t* c = reinterpret_cast<const StCmdHeader_t*>(ZolBufBody(b));
            texts.emplace_back(c->szCmdText, strnlen(c->szCmdText, sizeof c->szCmdText));
            if (parser != nullptr) *parser = std::string(c->szParseDev, strnlen(c->szParseDev, sizeof c->szParseDev));
            if (settleMs > 0 && texts.size() == 4) end = std::min(end, zoltest::MonotonicMs() + settleMs);
        }
        return texts;
    }

    zoltest::TestBus bus_;
    std::unique_ptr<CComm> main_;
    std::vector<char> buf_;
};

const std::vector<std::string> kRequests = {"log gpsephemb onchanged", "log gloephemerisb onchanged",
                                            "log bd2ephemb onchanged", "log galephemerisb onchanged"};

bool IsRequestSet(const std::vector<std::string>& got)
{
    if (got.size() != kRequests.size()) return false;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i].compare(0, kRequests[i].size(), kRequests[i]) != 0) return false;
    return true;
}

std::string Join(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& t : v) s += "[" + t + "] ";
    return s;
}

}  // namespace

// MRTKH1: asks for ephemerides at its first matched epoch, then gives one
// result of kind 21 per epoch pair, with the master's header, whose fixed
// baselines point along the surveyed one.
TEST_F(HeadingInstance, ResultsOfItsKindGiveTheSurveyedHeading)
{
    Recording rec;
    ASSERT_TRUE(rec.Open());
    double truth = 0;
    std::string err;
    ASSERT_TRUE(SurveyedHeading(rec, &truth, &err)) << err;
    auto p = StartInstance("MRTKH1");

    // CONFIG HEADING as the port process forwards it: taken, nothing sent back.
    std::vector<uint8_t> cmd(ZOL_CMD_HEADER_SIZE + 4, 0);
    const uint32_t id = 5025, one = 1;
    std::memcpy(&cmd[4], &id, 4);
    std::memcpy(&cmd[ZOL_CMD_HEADER_SIZE], &one, 4);
    Send("MRTKH1", ECommDataTyp_USRCMD, cmd);

    // First epoch pair: no ephemeris yet, the four requests, no result.
    ASSERT_TRUE(rec.Next());
    Send("MRTKH1", ECommDataTyp_DATALOG, rec.MasterLog());
    Send("MRTKH1", ECommDataTyp_DATALOG, rec.RoverLog());
    std::string parser;
    const std::vector<std::string> first = LogRequests(30000, &parser, 1000);
    EXPECT_TRUE(IsRequestSet(first)) << Join(first);
    EXPECT_EQ("MRTKH1", parser);

    for (const auto& log : rec.EphemerisLogs(rec.m->stHeader.usWeek, rec.m->stHeader.uiMsOfWeek / 1000.0))
        Send("MRTKH1", ECommDataTyp_LOGOUT, log);

    const int kEpochs = 90;
    int results = 0, fixed = 0, badHeader = 0, computed = zoltest::SysLogCount("MathcedH use time");
    double sum2 = 0;
    std::set<uint32_t> sent;
    for (int k = 0; k < kEpochs && rec.Next(); ++k) {
        const uint32_t ms = rec.m->stHeader.uiMsOfWeek;
        sent.insert(ms);
        Send("MRTKH1", ECommDataTyp_DATALOG, rec.MasterLog());
        Send("MRTKH1", ECommDataTyp_DATALOG, rec.RoverLog());
        // The instance logs every engine run before it sends its result:
        // wait for the result, or for the run and a quiet moment after it.
        bool got = false;
        const long long end = zoltest::MonotonicMs() + 5000;
        while (!got && zoltest::MonotonicMs() < end) {
            const StBuf_t* b = Receive(100);
            if (b == nullptr) {
                if (zoltest::SysLogCount("MathcedH use time") > computed) break;
                continue;
            }
            ASSERT_NE(ECommDataTyp_USRCMD, b->uiType) << "ephemerides asked for again";
            if (b->uiType != 21) continue;
            ASSERT_EQ(sizeof(StRtkResult_t), b->uiSize);
            const StRtkResult_t* r = reinterpret_cast<const StRtkResult_t*>(b);
            EXPECT_STREQ("MRTKH1", r->szDevName);
            uint16_t logId;
            uint32_t logMs;
            std::memcpy(&logId, r->aucHeader + 4, 2);
            std::memcpy(&logMs, r->aucHeader + 16, 4);
            // A late result of an earlier epoch still carries that epoch's master header.
            got = logMs == ms;
            if (logId != 6002 || sent.count(logMs) == 0) ++badHeader;
            ++results;
            const StRtkSolution_t& s = r->stRec.stSolution;
            if (s.uiPosType < 48 || s.uiPosType > 50) continue;
            ++fixed;
            const double dh = HeadingDiff(HeadingOf(s.adBaseline, rec.masterGeo) - truth);
            sum2 += dh * dh;
        }
        ASSERT_GT(zoltest::SysLogCount("MathcedH use time"), computed) << "no heading epoch computed at " << ms;
        computed = zoltest::SysLogCount("MathcedH use time");
    }
    const double rms = fixed > 0 ? std::sqrt(sum2 / fixed) : -1;
    std::printf("surveyed heading %.3f deg; %d results, %d fixed, heading RMS %.3f deg\n", truth, results, fixed, rms);
    EXPECT_EQ(0, badHeader) << "results without the master's header";
    EXPECT_GE(results, kEpochs * 9 / 10);
    EXPECT_GE(fixed, kEpochs * 3 / 4);
    EXPECT_LT(rms, 0.1) << "heading RMS against the survey";
    EXPECT_EQ(-1, p->Wait(0)) << "the instance ended";
}

// MRTKH (kind 20, which may take a master again) asks once per epoch even
// though its requests come back to it as messages; killed and started
// again, it has to ask anew and goes on.
TEST_F(HeadingInstance, AsksOncePerEpochAndAgainAfterARestart)
{
    Recording rec;
    ASSERT_TRUE(rec.Open());
    auto p = StartInstance("MRTKH");
    // Messages before any epoch: nothing to ask for.
    std::vector<uint8_t> cmd(ZOL_CMD_HEADER_SIZE + 4, 0);
    const uint32_t id = 5021;
    std::memcpy(&cmd[4], &id, 4);
    Send("MRTKH", ECommDataTyp_USRCMD, cmd);
    EXPECT_TRUE(LogRequests(500).empty());

    ASSERT_TRUE(rec.Next());
    Send("MRTKH", ECommDataTyp_DATALOG, rec.MasterLog());
    Send("MRTKH", ECommDataTyp_DATALOG, rec.RoverLog());
    const std::vector<std::string> once = LogRequests(30000, nullptr, 1000);
    EXPECT_TRUE(IsRequestSet(once)) << once.size() << " requests: " << Join(once);

    ASSERT_EQ(0, kill(p->Pid(), SIGKILL));
    EXPECT_EQ(128 + SIGKILL, p->Wait(5000));
    p = StartInstance("MRTKH");
    ASSERT_TRUE(rec.Next());
    Send("MRTKH", ECommDataTyp_DATALOG, rec.MasterLog());
    Send("MRTKH", ECommDataTyp_DATALOG, rec.RoverLog());
    const std::vector<std::string> again = LogRequests(30000, nullptr, 1000);
    EXPECT_TRUE(IsRequestSet(again)) << again.size() << " requests: " << Join(again);

    // With ephemerides it computes and answers with kind 20.
    for (const auto& log : rec.EphemerisLogs(rec.m->stHeader.usWeek, rec.m->stHeader.uiMsOfWeek / 1000.0))
        Send("MRTKH", ECommDataTyp_LOGOUT, log);
    int kind20 = 0;
    for (int k = 0; k < 5 && rec.Next(); ++k) {
        Send("MRTKH", ECommDataTyp_DATALOG, rec.MasterLog());
        Send("MRTKH", ECommDataTyp_DATALOG, rec.RoverLog());
        for (const StBuf_t* b; (b = Receive(3000)) != nullptr;) {
            EXPECT_NE(ECommDataTyp_USRCMD, b->uiType) << "ephemerides asked for again";
            if (b->uiType == 20) {
                ++kind20;
                break;
            }
        }
    }
    EXPECT_GE(kind20, 4);
    EXPECT_EQ(-1, p->Wait(0));
}

