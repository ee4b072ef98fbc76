// Every correction recording of the data folder through the receiver's path
// (the port's buffer and framer chain in the stream's receive mode, then the
// decoder module) and through the decoder object alone, folded into one
// digest per recording: the base epochs, DGPS sets and base-range records
// they produced, field by field. The digests are those of the decoders
// before their speed-ups; a decoder that reads one bit differently changes
// them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/ToolRunner.h"
#include "main/tests/RtcmDecModule.h"
#include "rtcm/decoder/RTCMDecoder.h"
#include "main/env/ZolEnvironment.h"
#include "common/framer/CPBufParticipate.h"
#include "gnss/rinex/RinexObs.h"
#include "main/rtcmdec/RTCMDecoderMgr.h"

namespace {

struct Digest {
    uint64_t h = 1469598103934665603ull;
    void Add(const void* p, size_t n)
    {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    }
    // By value: the records are packed, their fields not aligned.
    template <class T>
    void Value(T v)
    {
        Add(&v, sizeof v);
    }
};

Digest* g_pDigest = nullptr;

// StBaseObsEpoch_t is packed: its used bytes are its fields.
void AddEpoch(Digest& d, const StBaseObsEpoch_t& e)
{
    const uint32_t n = e.uiObsCount < MAX_RANGE_OBS ? e.uiObsCount : MAX_RANGE_OBS;
    d.Add(&e, offsetof(StBaseObsEpoch_t, astObs));
    d.Add(e.astObs, n * sizeof(StRangeObs_t));
}

void OnEpoch(StBaseObsEpoch_t* e)
{
    if (g_pDigest != nullptr) AddEpoch(*g_pDigest, *e);
}

void OnDgps(StDgpsCorrSet_t* s)
{
    if (g_pDigest == nullptr) return;
    g_pDigest->Value(s->uiGpsCount);
    g_pDigest->Value(s->uiGloCount);
    g_pDigest->Value(s->uiBdsCount);
    g_pDigest->Value(s->uiGalCount);
}

void OnStation(unsigned char* block)
{
    if (g_pDigest != nullptr) g_pDigest->Add(block, RTCM_STATION_INFO_BYTES);
}

std::string DataPath(const std::string& rel)
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    return std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/" + rel;
}

std::vector<unsigned char> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The port's frames of a stream, read by read as the port receives them.
template <typename OnFrame>
void PortFrames(const std::vector<unsigned char>& s, ERecvDataType_t mode, OnFrame onFrame)
{
    auto port = std::make_unique<CCPBufParticipate>();
    port->Initialize(mode);
    std::vector<unsigned char> read(2048);
    std::vector<char> frame(4096);
    for (size_t pos = 0; pos < s.size(); pos += read.size()) {
        const size_t n = std::min(read.size(), s.size() - pos);
        std::memcpy(read.data(), s.data() + pos, n);
        port->RecvData(read.data(), static_cast<int>(n));
        for (;;) {
            const int r = port->HasData();
            if (r != 0 && r != 4) break;
            int type = 0, len = static_cast<int>(frame.size());
            const int g = port->GetData(&type, frame.data(), &len);
            if (g == 4) continue;
            if (g != 0 || len <= 0) break;
            if (type == ERecvDataType_RTCM30 || type == ERecvDataType_RTCM23 || type == ERecvDataType_CMR)
                onFrame(frame.data(), len);
        }
    }
}

uint64_t DecoderObjectDigest(const std::vector<unsigned char>& s, ERecvDataType_t mode)
{
    Digest d;
    g_pDigest = &d;
    ResetRtcmDecoderGlobals();
    auto dec = std::make_unique<RTCMDecoder>();
    dec->m_pfnBaseEpoch = OnEpoch;
    dec->m_pfnDgps = OnDgps;
    dec->m_pfnStationInfo = OnStation;
    dec->SetLeapSeconds(18);
    long frames = 0;
    PortFrames(s, mode, [&](const char* f, int len) {
        dec->DecodeFrame(reinterpret_cast<const StRtcmFrame_t*>(f), len);
        ++frames;
    });
    d.Value(frames);
    g_pDigest = nullptr;
    return d.h;
}

// ZOLMain's module table, built once for the program.
StZolEnviroment_t* MainModules()
{
    static bool registered = false;
    if (!registered) {
        static CComm comm("ZOLMain", 0); // never registered: nothing leaves the process
        RegisterModulesAndLogs(&comm);
        registered = true;
    }
    return g_pstZolEnviroment;
}

uint64_t ModuleDigest(const std::vector<unsigned char>& s, ERecvDataType_t mode)
{
    StZolEnviroment_t* env = MainModules();
    // The module's state back to a fresh receiver's (other tests of this
    // program drive the same module).
    ResetDecoderModuleToFresh(env);
    CRTCMDecoder_Mgr& m = env->clDecoder;
    env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_BASERANGEB, false);
    env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_REFSTATIONB, false);
    Digest d;
    PortFrames(s, mode, [&](const char* f, int len) {
        m.OnRtcmData(env, f, len);
        if (env->clLogRegistry.GetOnChangedById(RTCMDEC_LOG_BASERANGEB)) {
            env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_BASERANGEB, false);
            const StBaseRangeData_t& r = env->stRtcmDecoderLog.stBaseRange;
            d.Value(r.stHeader.usWeek);
            d.Value(r.stHeader.uiMs);
            d.Value(r.uiFlags);
            d.Value(r.dSecOfWeek);
            d.Value(r.iObsCount);
            const int n = r.iObsCount < 0 ? 0 : (r.iObsCount > MAX_RANGE_OBS ? MAX_RANGE_OBS : r.iObsCount);
            d.Add(r.astObs, static_cast<size_t>(n) * sizeof(StRangeObs_t));
            AddEpoch(d, env->stRtcmDecoderLog.stBaseEpoch);
        }
        if (env->clLogRegistry.GetOnChangedById(RTCMDEC_LOG_REFSTATIONB)) {
            env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_REFSTATIONB, false);
            const StRefStationData_t& r = env->stRtcmDecoderLog.stRefStation;
            d.Value(r.dX);
            d.Value(r.dY);
            d.Value(r.dZ);
            d.Add(r.szStationId, sizeof r.szStationId);
        }
    });
    return d.h;
}

struct Case {
    const char* file;
    ERecvDataType_t mode;
    uint64_t object; // digest through the decoder object
    uint64_t module; // digest through the decoder module
};

const Case kCases[] = {
#include "main/tests/rtcmdec_recording_digests.inc"
};

TEST(DecoderRecordings, EveryRecordingDecodesAsBefore)
{
    const bool print = std::getenv("ZOL_PRINT_DIGESTS") != nullptr;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const std::vector<unsigned char> s = ReadFile(DataPath(c.file));
        ASSERT_FALSE(s.empty()) << "recording " << c.file << " not found under ZOL_DATA_DIR";
        const uint64_t object = DecoderObjectDigest(s, c.mode);
        const uint64_t module = ModuleDigest(s, c.mode);
        if (print)
            std::printf("    {\"%s\", %s, 0x%016llxull, 0x%016llxull},\n", c.file,
                        c.mode == ERecvDataType_RTCM23 ? "ERecvDataType_RTCM23" : "ERecvDataType_RTCM30",
                        static_cast<unsigned long long>(object), static_cast<unsigned long long>(module));
        EXPECT_EQ(object, c.object);
        EXPECT_EQ(module, c.module);
    }
}

// A digest that sees nothing would pass for any decoder: the recordings
// with observations must give base epochs on both paths.
TEST(DecoderRecordings, TheDigestsSeeBaseEpochs)
{
    const std::vector<unsigned char> s = ReadFile(DataPath("rtcm3/gpsd_ublox-zed-f9t-rtcm3.log"));
    ASSERT_FALSE(s.empty()) << "recording not found under ZOL_DATA_DIR";
    Digest none;
    long frames = 0;
    PortFrames(s, ERecvDataType_RTCM30, [&](const char*, int) { ++frames; });
    none.Value(frames);
    EXPECT_NE(DecoderObjectDigest(s, ERecvDataType_RTCM30), none.h);
    EXPECT_NE(ModuleDigest(s, ERecvDataType_RTCM30), Digest().h);
}

// A base that stamps its epochs a millisecond past the second (x.001 s) and
// sends MSM7 of GPS, GLONASS, Galileo and BDS: through the port and the
// module, every published epoch carries the GLONASS signals an independent
// converter reads from the same frames, with the same code and phase.
TEST(DecoderRecordings, GlonassOfAnOffSecondBaseIsPublished)
{
    const std::string input = DataPath("rtcm3/gpsd_ublox-zed-f9t-rtcm3.log");
    const std::vector<unsigned char> s = ReadFile(input);
    ASSERT_FALSE(s.empty()) << "recording not found under ZOL_DATA_DIR";
    const std::string convbin = testtools::FindTool("convbin");
    ASSERT_FALSE(convbin.empty()) << "convbin not installed (scripts/setup installs it)";
    testtools::TempDir dir;
    const std::string cmd = convbin + " -r rtcm3 -tr 2019/01/03 08:13:00 -o '" + dir.File("f9t.obs") + "' '" +
                            input + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // RINEX GLONASS L1 C/A code and phase by millisecond of week and slot.
    std::map<int64_t, std::map<int, std::pair<double, double>>> rinex;
    rinex::ObsReader reader(nullptr);
    ASSERT_TRUE(reader.Open(dir.File("f9t.obs")));
    const std::vector<std::string>& types = reader.Header().mTypes.at('R');
    size_t c1 = types.size(), l1 = types.size();
    for (size_t i = 0; i < types.size(); ++i) {
        if (types[i] == "C1C") c1 = i;
        if (types[i] == "L1C") l1 = i;
    }
    ASSERT_LT(c1, types.size());
    ASSERT_LT(l1, types.size());
    rinex::ObsEpoch ep;
    while (reader.Next(ep))
        for (const rinex::SatObs& sat : ep.aSat)
            if (sat.cSys == 'R' && sat.aValue.size() > l1 && sat.aValue[c1].bPresent && sat.aValue[l1].bPresent)
                rinex[ep.llMsOfWeek][sat.iPrn] = {sat.aValue[c1].dValue, sat.aValue[l1].dValue};

    StZolEnviroment_t* env = MainModules();
    ResetDecoderModuleToFresh(env);
    env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_BASERANGEB, false);
    int epochs = 0, withGlo = 0, compared = 0, missing = 0;
    PortFrames(s, ERecvDataType_RTCM30, [&](const char* f, int len) {
        env->clDecoder.OnRtcmData(env, f, len);
        if (!env->clLogRegistry.GetOnChangedById(RTCMDEC_LOG_BASERANGEB)) return;
        env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_BASERANGEB, false);
        const StBaseObsEpoch_t& e = env->stRtcmDecoderLog.stBaseEpoch;
        ++epochs;
        const int64_t ms = static_cast<int64_t>(e.dSecOfWeek * 1000.0 + 0.5);
        EXPECT_EQ(ms % 1000, 1) << e.dSecOfWeek;
        std::map<int, std::pair<double, double>> ours;
        for (uint32_t i = 0; i < e.uiObsCount; ++i) {
            const StRangeObs_t& o = e.astObs[i];
            if (o.usSatIndex < 38 || o.usSatIndex > 61 || ((o.uiTrackStatus >> 21) & 31u) != 0) continue;
            const double psr = o.dPsr, adr = o.dAdr; // packed record: by value
            ours[o.usSatIndex - 37] = {psr, adr};
        }
        withGlo += ours.empty() ? 0 : 1;
        const auto it = rinex.find(ms);
        if (it == rinex.end()) return;
        for (const auto& r : it->second) {
            const auto o = ours.find(r.first);
            if (o == ours.end()) {
                ++missing;
                ADD_FAILURE() << "R" << r.first << " at " << e.dSecOfWeek << " not in the published epoch";
                continue;
            }
            EXPECT_NEAR(o->second.first, r.second.first, 0.002) << "R" << r.first << " at " << e.dSecOfWeek;
            EXPECT_NEAR(o->second.second, r.second.second, 0.002) << "R" << r.first << " at " << e.dSecOfWeek;
            ++compared;
        }
    });
    EXPECT_GE(epochs, 25);
    EXPECT_EQ(withGlo, epochs);
    EXPECT_EQ(missing, 0);
    EXPECT_GE(compared, 180);
}

} // namespace
