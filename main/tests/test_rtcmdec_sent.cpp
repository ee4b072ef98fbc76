// What the decoder module hands on, byte for byte: every base epoch datagram
// the RTK engine process gets (all 9112 bytes, the unused observation
// entries included), every SSR record message it sends to the main program
// and the module's log record (base range, base epoch and reference
// station, tails included), on a registered endpoint of a private bus beside
// a stand-in engine that reads every datagram. The recordings'
// digests are those of the module before its copies were cut; a copy that
// leaves stale bytes in a tail, or sends a record other than the published
// one, changes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "main/tests/RtcmDecModule.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "common/device/ZolDeviceIO.h"
#include "main/env/ZolEnvironment.h"
#include "common/framer/CPBufParticipate.h"
#include "main/rtcmdec/RTCMDecoderMgr.h"
#include "rtcm/ssr/RtcmSsrDecoder.h"
#include "common/util/zol_util.h"

namespace {

constexpr size_t kEpochMsgSize = 9112;
constexpr size_t kEpochMsgPrefix = kEpochMsgSize - sizeof(StBaseObsEpoch_t);
// The record's parts the module writes (the rest is never touched).
constexpr size_t kLogBytes = offsetof(StRtcmDecoderLogData_t, aucRest);

StZolEnviroment_t* Env() { return g_pstZolEnviroment; }
CRTCMDecoder_Mgr& Mgr() { return Env()->clDecoder; }

struct Digest {
    uint64_t h = 1469598103934665603ull;
    void Add(const void* p, size_t n)
    {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
};

std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bus, the stand-in engine and ZOLMain's modules on a registered
// endpoint; set up once per program.
class SentBytes : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool ready = false;
        if (s_ok || ready) return;
        ready = true;
        static zoltest::TestBus bus;
        if (!bus.Start()) return;
        static CComm engine("MRTK0", 0);
        static CComm main("ZOLMain", 0);
        if (engine.Register() != 0 || main.Register() != 0) return;
        if (!zoltest::WaitOnBus(main, {"MRTK0"})) return;
        RegisterModulesAndLogs(&main);
        s_pEngine = &engine;
        s_pMain = &main;
        s_ok = true;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_ok) << "no private bus: zolregistry did not start or the endpoints did not register";
        StZolEnviroment_t* env = Env();
        ResetDecoderModuleToFresh(env);
        std::memset(&env->stRangeEpoch.stHeader, 0, sizeof env->stRangeEpoch.stHeader);
        for (uint32_t id : {175u, 11472u, 283u, 11449u, 11450u}) env->clLogRegistry.SetOnChangedById(id, false);
        ASSERT_EQ(UnreadData(s_pEngine), 0) << "a datagram of an earlier case is still unread";
        ASSERT_EQ(UnreadData(s_pMain), 0) << "an SSR message of an earlier case is still unread";
    }

    // Data datagrams waiting for an endpoint; the registry's table updates
    // on its way are taken and dropped.
    static int UnreadData(CComm* c)
    {
        int data = 0;
        std::string buf(65536, '\0');
        while (c->GetUnReadMsgLen() > 0) {
            unsigned long len = buf.size();
            ECommType_t type = ECommType_None;
            if (c->Receive(1, &buf[0], &len, &type, ECommType_None) == 0 && type == ECommType_Data) ++data;
        }
        return data;
    }

    // The next datagram an endpoint (by default the stand-in engine) gets
    // (empty after 10 s).
    static std::string NextDatagram(CComm* c = nullptr)
    {
        if (c == nullptr) c = s_pEngine;
        std::string buf(65536, '\0');
        for (;;) {
            unsigned long len = buf.size();
            ECommType_t type = ECommType_None;
            if (c->Receive(10000, &buf[0], &len, &type, ECommType_None) != 0) return std::string();
            if (type == ECommType_Data) return buf.substr(0, len);
        }
    }

    static bool s_ok;
    static CComm* s_pEngine;
    static CComm* s_pMain; // the module's own endpoint: SSR records come back to it
};
bool SentBytes::s_ok = false;
CComm* SentBytes::s_pEngine = nullptr;
CComm* SentBytes::s_pMain = nullptr;

struct Recording {
    const char* file;
    ERecvDataType_t mode;
    int datagrams;   // base epochs sent to the engine
    int ssr;         // SSR record messages the module sent to the main program
    uint64_t digest; // of every datagram and of the log record at each new base range
};

const Recording kRecordings[] = {
#include "main/tests/rtcmdec_sent_digests.inc"
};

TEST_F(SentBytes, EveryRecordingSendsTheSameBytesAsBefore)
{
    const bool print = std::getenv("ZOL_PRINT_DIGESTS") != nullptr;
    int all = 0, allSsr = 0;
    for (const Recording& r : kRecordings) {
        SCOPED_TRACE(r.file);
        SetUp();
        const std::vector<unsigned char> s = ReadFile(zoltest::DataDir() + "/anchors/" + r.file);
        ASSERT_FALSE(s.empty()) << "recording " << r.file << " not found under ZOL_DATA_DIR";
        StZolEnviroment_t* env = Env();
        Digest d;
        int datagrams = 0, ssr = 0;
        auto ssrOracle = std::make_unique<CRtcmSsrDecoder>();
        auto port = std::make_unique<CCPBufParticipate>();
        port->Initialize(r.mode);
        std::vector<unsigned char> read(ZOL_IO_READ_SIZE);
        std::vector<char> frame(ZOL_IO_FRAME_MSG_SIZE - ZOL_BUF_HEADER_SIZE);
        for (size_t pos = 0; pos < s.size(); pos += read.size()) {
            const size_t n = std::min(read.size(), s.size() - pos);
            std::memcpy(read.data(), s.data() + pos, n);
            port->RecvData(read.data(), static_cast<int>(n));
            for (;;) {
                const int h = port->HasData();
                if (h != 0 && h != 4) break;
                int type = 0, len = static_cast<int>(frame.size());
                const int g = port->GetData(&type, frame.data(), &len);
                if (g == 4) continue;
                if (g != 0 || len <= 0) break;
                if (type != ERecvDataType_RTCM30 && type != ERecvDataType_RTCM23 && type != ERecvDataType_CMR) continue;
                // SSR records completed by this frame, by a decoder of the test's own.
                int ssrDue = 0;
                const StRtcmFrame_t* f = reinterpret_cast<const StRtcmFrame_t*>(frame.data());
                if (f->uiKind == ERtcmFrameKind_RTCM30 && len >= ZOL_RTCM_FRAME_HEADER_SIZE) {
                    const int body = std::min(len - ZOL_RTCM_FRAME_HEADER_SIZE, static_cast<int>(f->usPayloadLen));
                    if (ssrOracle->Decode(f->aucPayload, body) == RtcmSsr_Complete)
                        ssrDue = __builtin_popcount(ssrOracle->CompletedMask());
                }
                const int before = env->clRtkMatched.m_iBaseEpochsSeen;
                Mgr().OnRtcmData(env, frame.data(), len);
                for (int k = 0; k < ssrDue; ++k) {
                    const std::string m = NextDatagram(s_pMain);
                    ASSERT_FALSE(m.empty()) << "SSR message " << ssr << " not received";
                    d.Add(m.data(), m.size());
                    ++ssr;
                }
                const int published = env->clRtkMatched.m_iBaseEpochsSeen - before;
                const double sec = LastPublishedBaseEpoch()->dSecOfWeek;
                // Only whole seconds (to the millisecond) go to the engine.
                if (published > 0 && isMultiple_double(sec, 1.0) != 0) {
                    for (int k = 0; k < published; ++k) {
                        const std::string g2 = NextDatagram();
                        ASSERT_EQ(g2.size(), kEpochMsgSize) << "base epoch " << datagrams << " not received whole";
                        d.Add(g2.data(), g2.size());
                        ++datagrams;
                    }
                }
                if (env->clLogRegistry.GetOnChangedById(RTCMDEC_LOG_BASERANGEB)) {
                    env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_BASERANGEB, false);
                    d.Add(&env->stRtcmDecoderLog, kLogBytes);
                }
            }
        }
        d.Add(&env->stRtcmDecoderLog, kLogBytes);
        EXPECT_EQ(UnreadData(s_pEngine), 0) << "the engine got more datagrams than base epochs were sent";
        EXPECT_EQ(UnreadData(s_pMain), 0) << "the main program got more SSR messages than records completed";
        all += datagrams;
        if (print)
            std::printf("    {\"%s\", %s, %d, %d, 0x%016llxull},\n", r.file,
                        r.mode == ERecvDataType_RTCM23 ? "ERecvDataType_RTCM23" : "ERecvDataType_RTCM30", datagrams,
                        ssr, static_cast<unsigned long long>(d.h));
        EXPECT_EQ(datagrams, r.datagrams);
        EXPECT_EQ(ssr, r.ssr);
        allSsr += ssr;
        EXPECT_EQ(d.h, r.digest);
    }
    // A table that sees no datagram would pass for any sender.
    EXPECT_GT(all, 100);
    EXPECT_GT(allSsr, 100);
}

// An epoch of GPS and Galileo satellites (one observation each) whose
// entries past the count hold `fill`: a record from outside need not keep
// its unused entries zero, and the engine gets them as they are.
std::unique_ptr<StBaseObsEpoch_t> DirtyEpoch(double sec, const std::vector<int>& sats, unsigned char fill)
{
    auto e = std::make_unique<StBaseObsEpoch_t>();
    std::memset(e.get(), fill, sizeof *e);
    e->uiWeek = 2200;
    e->dSecOfWeek = sec;
    e->uiObsCount = 0;
    e->stStation.iStationId = 7;
    for (int s : sats) {
        StRangeObs_t& o = e->astObs[e->uiObsCount++];
        std::memset(&o, 0, sizeof o);
        o.usSatIndex = static_cast<uint16_t>(s);
        o.dPsr = 2.2e7 + s;
        o.dAdr = 1.1e8 + s;
    }
    return e;
}

bool AllZero(const void* p, size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// The published epoch travels whole (tail included) to the engine and the
// log record; a derived record in between replaces the log's copy but not
// the epoch later ones are compared with; the base range is zero past its
// count whatever a longer record left there.
TEST_F(SentBytes, PublishedEpochTravelsWholeAndDerivedRecordsDoNotReplaceIt)
{
    StZolEnviroment_t* env = Env();
    const auto e1 = DirtyEpoch(100.0, {3, 80, 12, 85, 20}, 0xA5);
    auto work = std::make_unique<StBaseObsEpoch_t>(*e1);
    OnRtcmBaseObsEpoch(work.get());
    std::string g = NextDatagram();
    ASSERT_EQ(g.size(), kEpochMsgSize);
    EXPECT_EQ(std::memcmp(g.data() + kEpochMsgPrefix, e1.get(), sizeof *e1), 0);
    uint16_t id = 0;
    uint32_t ms = 0;
    std::memcpy(&id, g.data() + ZOL_BUF_HEADER_SIZE + 4, 2);
    std::memcpy(&ms, g.data() + ZOL_BUF_HEADER_SIZE + 16, 4);
    EXPECT_EQ(id, 6002);
    EXPECT_EQ(ms, 100000u);
    EXPECT_EQ(std::memcmp(&env->stRtcmDecoderLog.stBaseEpoch, e1.get(), sizeof *e1), 0);
    EXPECT_EQ(std::memcmp(LastPublishedBaseEpoch(), e1.get(), sizeof *e1), 0);

    // A derived record, later than the next epoch and with 150 entries.
    std::vector<int> many;
    for (int k = 0; k < 150; ++k) many.push_back(1 + k % 32);
    const auto derived = DirtyEpoch(300.0, many, 0x5A);
    EXPECT_EQ(Mgr().HandleDerivedBaseObs(env, derived.get()), 1);
    EXPECT_EQ(std::memcmp(&env->stRtcmDecoderLog.stBaseEpoch, derived.get(), sizeof *derived), 0);
    EXPECT_EQ(std::memcmp(LastPublishedBaseEpoch(), e1.get(), sizeof *e1), 0);
    const StBaseRangeData_t& range = env->stRtcmDecoderLog.stBaseRange;
    ASSERT_EQ(+range.iObsCount, 150);
    EXPECT_TRUE(AllZero(&range.astObs[150], 50 * sizeof(StRangeObs_t)));

    // The next epoch is compared with the published one, not the derived.
    const auto e2 = DirtyEpoch(101.0, {5, 81, 90}, 0x3C);
    work = std::make_unique<StBaseObsEpoch_t>(*e2);
    OnRtcmBaseObsEpoch(work.get());
    g = NextDatagram();
    ASSERT_EQ(g.size(), kEpochMsgSize);
    EXPECT_EQ(std::memcmp(g.data() + kEpochMsgPrefix, e2.get(), sizeof *e2), 0);
    EXPECT_EQ(std::memcmp(LastPublishedBaseEpoch(), e2.get(), sizeof *e2), 0);
    EXPECT_EQ(std::memcmp(&env->stRtcmDecoderLog.stBaseEpoch, e2.get(), sizeof *e2), 0);

    // Its base range, built at the next frame over the derived record's,
    // even when another derived record came in between.
    EXPECT_EQ(Mgr().HandleDerivedBaseObs(env, derived.get()), 1);
    EXPECT_EQ(std::memcmp(LastPublishedBaseEpoch(), e2.get(), sizeof *e2), 0);
    const std::vector<unsigned char> idle = ModuleFrame(ERtcmFrameKind_RTCM30, 1230, {0x4C, 0xE0, 0, 0, 0, 0});
    EXPECT_EQ(Mgr().OnRtcmData(env, idle.data(), static_cast<int>(idle.size())), 0);
    ASSERT_EQ(+range.iObsCount, 3);
    EXPECT_EQ(+range.dSecOfWeek, 101.0);
    EXPECT_EQ(+range.uiFlags, 1u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(+range.astObs[k].usSatIndex, +e2->astObs[k].usSatIndex);
        double adr = 0.0, want = 0.0;
        std::memcpy(&adr, &range.astObs[k].dAdr, sizeof adr);
        std::memcpy(&want, &e2->astObs[k].dAdr, sizeof want);
        EXPECT_EQ(adr, -want);
    }
    EXPECT_TRUE(AllZero(&range.astObs[3], 197 * sizeof(StRangeObs_t)));

    // Epochs whose unused entries are zero after ones whose entries are
    // not (a published one, then a derived record): the log record and the
    // datagram hold each whole, nothing of the record before.
    for (const bool derivedBefore : {false, true}) {
        if (derivedBefore) {
            EXPECT_EQ(Mgr().HandleDerivedBaseObs(env, derived.get()), 1);
        }
        const double sec = derivedBefore ? 103.0 : 102.0;
        const auto clean = DirtyEpoch(sec, {6, 82}, 0);
        work = std::make_unique<StBaseObsEpoch_t>(*clean);
        OnRtcmBaseObsEpoch(work.get());
        g = NextDatagram();
        ASSERT_EQ(g.size(), kEpochMsgSize) << sec;
        EXPECT_EQ(std::memcmp(g.data() + kEpochMsgPrefix, clean.get(), sizeof *clean), 0) << sec;
        EXPECT_EQ(std::memcmp(&env->stRtcmDecoderLog.stBaseEpoch, clean.get(), sizeof *clean), 0) << sec;
        EXPECT_EQ(std::memcmp(LastPublishedBaseEpoch(), clean.get(), sizeof *clean), 0) << sec;
    }
    // A shorter clean epoch after a longer clean one.
    const auto longer = DirtyEpoch(104.0, {7, 83, 8, 84, 9, 85, 10}, 0);
    const auto shorter = DirtyEpoch(105.0, {11, 86}, 0);
    for (const auto* c : {longer.get(), shorter.get()}) {
        work = std::make_unique<StBaseObsEpoch_t>(*c);
        OnRtcmBaseObsEpoch(work.get());
        g = NextDatagram();
        ASSERT_EQ(g.size(), kEpochMsgSize);
        EXPECT_EQ(std::memcmp(g.data() + kEpochMsgPrefix, c, sizeof *c), 0) << c->dSecOfWeek;
        EXPECT_EQ(std::memcmp(&env->stRtcmDecoderLog.stBaseEpoch, c, sizeof *c), 0) << c->dSecOfWeek;
    }

    // An epoch no later than the published one is not published again.
    const auto again = DirtyEpoch(105.0, {5, 81, 90, 7}, 0);
    work = std::make_unique<StBaseObsEpoch_t>(*again);
    const int seen = env->clRtkMatched.m_iBaseEpochsSeen;
    OnRtcmBaseObsEpoch(work.get());
    EXPECT_EQ(env->clRtkMatched.m_iBaseEpochsSeen, seen);
}

} // namespace
