// Timings of the correction codecs: RTCM 3 and RTCM 2.3 framing and decoding
// of recorded streams (bytes and frames per second), CMR framing and decoding
// of a stream our encoder makes from a recording, MSM encoding of a full
// epoch, and the decode program beside convbin as whole processes on streams
// with ephemerides and station messages. The recordings are found through
// ZOL_DATA_DIR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchData.h"
#include "bench/RtcmPortPath.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "rtcm/cmr/CmrEncoder.h"
#include "rtcm/decoder/RTCMDecoder.h"
#include "gnss/ephem/Ephemeris.h"
#include "common/framer/Sentence.h"
#include "rtcm/rtcm3/Rtcm3Encoder.h"

namespace {

std::vector<unsigned char> Recording(const std::string& name, const char* folder = "rtcm3")
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    const std::string path =
        std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/" + folder + "/" + name;
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The recording the stream benchmark repeats: MSM7 of GPS, GLONASS, Galileo
// and BDS behind 1005, 1230 and 4072, interleaved with other binary and NMEA.
const char* const kMsm7Recording = "gpsd_ublox-zed-f9t-rtcm3.log";
// Size of the repeated stream, as the decode program and convbin get it.
constexpr size_t kStreamBytes = 32u << 20;

const char* const kStreams[] = {
    "gpsd_ublox-zed-f9t-rtcm3.log",  // MSM7 of GPS, GLONASS, Galileo, BDS behind 1005
    "rtklib_GMSD7_20121014.rtcm3",   // MSM7 and ephemerides, 4 minutes
    "gpsd_rtcm3-2.log",              // legacy 1004/1012 and station messages
};

// ZOLMain's modules on a registered endpoint of a private bus, beside a
// stand-in for the RTK engine process: each base epoch goes out to it as a
// datagram, as in a receiver taking corrections. The stand-in never reads;
// what does not fit its socket is dropped by the system, not by the sender.
// Null (and the benchmark fails) when the bus cannot be set up.
StZolEnviroment_t* BusEnvironment()
{
    static StZolEnviroment_t* env = []() -> StZolEnviroment_t* {
        static zoltest::TestBus bus;
        if (!bus.Start()) return nullptr;
        static CComm engine("MRTK0", 0);
        static CComm main("ZOLMain", 0);
        if (engine.Register() != 0 || main.Register() != 0) return nullptr;
        if (!zoltest::WaitOnBus(main, {"MRTK0"})) return nullptr;
        return rtcmpath::MainEnvironment(&main);
    }();
    return env;
}

// The receiver's path over a stream: the port buffer and framer chain in
// RTCM 3 receive mode, fed in reads of the port's read size, and every frame
// to ZOLMain's correction decoder module. One pass per iteration, each with
// a fresh port buffer and decoder state.
void RunPortPath(benchmark::State& st, const std::vector<unsigned char>& stream,
                 ERecvDataType_t mode = ERecvDataType_RTCM30)
{
    if (BusEnvironment() == nullptr) {
        st.SkipWithError("no private bus: zolregistry did not start or the endpoints did not register");
        return;
    }
    int64_t frames = 0;
    for (auto _ : st) {
        st.PauseTiming();
        auto path = std::make_unique<rtcmpath::PortToDecoder>(mode);
        st.ResumeTiming();
        frames += path->Feed(stream.data(), stream.size());
    }
    if (frames == 0) st.SkipWithError("the port framer found no frame");
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(stream.size()));
    st.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    st.counters["bytes"] = static_cast<double>(stream.size());
}

// The 4-system MSM7 recording repeated to 32 MiB, each copy later in time.
void BM_Rtcm3PortPathStream(benchmark::State& st)
{
    static const std::vector<unsigned char> stream = rtcmpath::RepeatedInTime(Recording(kMsm7Recording), kStreamBytes);
    if (stream.empty()) {
        st.SkipWithError("recording not found under ZOL_DATA_DIR");
        return;
    }
    st.SetLabel(std::string(kMsm7Recording) + " x" + std::to_string(stream.size() / Recording(kMsm7Recording).size()));
    RunPortPath(st, stream);
}
BENCHMARK(BM_Rtcm3PortPathStream)->Unit(benchmark::kMillisecond);

// The port's half of that path alone: the same stream in reads of the
// port's read size through the port buffer and framer chain in RTCM 3 receive
// mode, every frame taken out into the port's frame area, none decoded.
void BM_Rtcm3PortFramerStream(benchmark::State& st)
{
    static const std::vector<unsigned char> stream = rtcmpath::RepeatedInTime(Recording(kMsm7Recording), kStreamBytes);
    if (stream.empty()) {
        st.SkipWithError("recording not found under ZOL_DATA_DIR");
        return;
    }
    static unsigned char read[ZOL_IO_READ_SIZE];
    alignas(8) static char frame[ZOL_IO_FRAME_MSG_SIZE - ZOL_BUF_HEADER_SIZE];
    int64_t frames = 0, payload = 0;
    for (auto _ : st) {
        st.PauseTiming();
        auto port = std::make_unique<CCPBufParticipate>();
        port->Initialize(ERecvDataType_RTCM30);
        st.ResumeTiming();
        for (size_t pos = 0; pos < stream.size(); pos += ZOL_IO_READ_SIZE) {
            const int n = static_cast<int>(std::min<size_t>(ZOL_IO_READ_SIZE, stream.size() - pos));
            std::memcpy(read, stream.data() + pos, static_cast<size_t>(n));
            port->RecvData(read, n);
            for (;;) {
                const int r = port->HasData();
                if (r != 0 && r != 4) break;
                int type = 0;
                int len = static_cast<int>(sizeof frame);
                const int g = port->GetData(&type, frame, &len);
                if (g == 4) continue;
                if (g != 0 || len <= 0) break;
                benchmark::DoNotOptimize(frame);
                payload += len;
                ++frames;
            }
        }
    }
    if (frames == 0) st.SkipWithError("the port framer found no frame");
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(stream.size()));
    st.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    st.counters["payload"] = static_cast<double>(payload) / static_cast<double>(st.iterations());
}
BENCHMARK(BM_Rtcm3PortFramerStream)->Unit(benchmark::kMillisecond);

// CRC-24Q over one frame's header and body, at the frame sizes a correction
// stream carries (a station record, short messages, MSM of a few to many
// satellites, the longest frame), 1024 frames of that size in turn.
void BM_Crc24qFrame(benchmark::State& st)
{
    const int n = static_cast<int>(st.range(0));
    std::vector<char> buf(static_cast<size_t>(n) * 1024);
    uint32_t seed = 1;
    for (char& c : buf) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    unsigned int sum = 0;
    for (auto _ : st)
        for (size_t k = 0; k < 1024; ++k) sum += crc24q_hash(0, buf.data() + k * static_cast<size_t>(n), n);
    benchmark::DoNotOptimize(sum);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(buf.size()));
}
BENCHMARK(BM_Crc24qFrame)->Arg(11)->Arg(22)->Arg(33)->Arg(47)->Arg(63)->Arg(100)->Arg(183)->Arg(400)->Arg(1026);

// Each recording once through the same path.
void BM_Rtcm3FrameAndDecode(benchmark::State& st)
{
    const std::vector<unsigned char> stream = Recording(kStreams[st.range(0)]);
    if (stream.empty()) {
        st.SkipWithError("recording not found under ZOL_DATA_DIR");
        return;
    }
    st.SetLabel(kStreams[st.range(0)]);
    RunPortPath(st, stream);
}
BENCHMARK(BM_Rtcm3FrameAndDecode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

const char* const kRtcm2Streams[] = {
    "gpsd_rtcm2.bend.log",     // types 1, 3, 18, 19, 22, 23, 24
    "rtklib_testglo.rtcm2",    // receiver replies, then types 18/19 of GPS and GLONASS, 3, 22
};

// The RTCM 2.3 streams through the same path, the port in RTCM 2.3 mode.
void BM_Rtcm23FrameAndDecode(benchmark::State& st)
{
    const std::vector<unsigned char> stream = Recording(kRtcm2Streams[st.range(0)], "rtcm2");
    if (stream.empty()) {
        st.SkipWithError("recording not found under ZOL_DATA_DIR");
        return;
    }
    st.SetLabel(kRtcm2Streams[st.range(0)]);
    RunPortPath(st, stream, ERecvDataType_RTCM23);
}
BENCHMARK(BM_Rtcm23FrameAndDecode)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// One epoch of 12 GPS, 8 GLONASS, 8 Galileo and 14 BDS satellites with three
// signals each, encoded and written as MSM7 (and MSM4) of every system.
void BM_Rtcm3MsmEncode(benchmark::State& st)
{
    const int type = static_cast<int>(st.range(0));
    auto epoch = std::make_unique<StRangeEpoch_t>();
    std::memset(epoch.get(), 0, sizeof *epoch);
    epoch->stHeader.usWeek = 2320;
    epoch->stHeader.uiMsOfWeek = 116400000;
    epoch->stHeader.ucTimeStatus = 160;
    struct Sys {
        int first, count;
        uint32_t bits;
        int types[3];
    } systems[] = {{1, 12, 0, {0, 9, 17}}, {38, 8, 1, {0, 5, 5}}, {75, 8, 3, {2, 17, 12}}, {161 + 5, 14, 4, {0, 17, 21}}};
    uint32_t n = 0;
    for (const Sys& s : systems)
        for (int k = 0; k < s.count; ++k)
            for (int t : s.types) {
                StRangeObs_t& o = epoch->astObs[n++];
                o.usSatIndex = static_cast<uint16_t>(s.first + k);
                o.usGloFreq = 7;
                o.dPsr = 2.1e7 + 1.0e5 * k + t;
                o.dAdr = o.dPsr / 0.19;
                o.fDoppler = 100.0f * static_cast<float>(k);
                o.fCn0 = 45.0f;
                o.fLockTime = 100.0f;
                o.uiTrackStatus = (s.bits << 16) | (static_cast<uint32_t>(t) << 21) | 0x1C00u;
            }
    epoch->uiObsCount = n;
    auto enc = std::make_unique<CRTCMMsgV31Encoder>();
    auto locks = std::make_unique<StRTCMLockTables_t>();
    ResetRTCMLockTables(locks.get());
    auto store = std::make_unique<CEphemeris>();
    const CCoord ref(-3817681.1, 3562839.4, 3650159.2);
    std::vector<uint8_t> out(1200);
    int64_t bytes = 0;
    for (auto _ : st) {
        enc->Encode(epoch.get(), store.get(), &ref, locks.get());
        for (int sys : {MSM_GPS, MSM_GLO, MSM_GAL})
            bytes += enc->EncodeMsm(out.data(), static_cast<int>(out.size()), sys, type, 0);
        for (int part = 0; part < enc->m_usBdsPartCount; ++part)
            bytes += enc->EncodeMsm(out.data(), static_cast<int>(out.size()), MSM_BDS, type, part);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed(bytes);
    st.counters["epochs/s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Rtcm3MsmEncode)->Arg(4)->Arg(7)->Unit(benchmark::kMicrosecond);

// The base receiver of static_1m_2024 as a CMR reference station: every epoch
// its GPS, GLONASS and BDS observation messages, the reference position every
// tenth epoch. One chunk of bytes per epoch with the epoch's time.
struct CmrStream {
    std::vector<std::vector<char>> aChunk;
    std::vector<GPSTime> aTime;
    size_t uBytes = 0;
};

bool MakeCmrStream(const benchdata::StaticPair& pair, CmrStream& out)
{
    auto enc = std::make_unique<CRTCMCMREncoder>();
    auto locks = std::make_unique<StRTCMLockTables_t>();
    ResetRTCMLockTables(locks.get());
    enc->SetStationId(12);
    std::vector<uint8_t> buf(8192);
    for (size_t k = 0; k < pair.aBase.size(); ++k) {
        const StRangeEpoch_t& e = pair.aBase[k];
        enc->Encode(&e, nullptr, &pair.clBase, locks.get());
        std::vector<char> chunk;
        auto add = [&](int n) { chunk.insert(chunk.end(), buf.data(), buf.data() + n); };
        const int cap = static_cast<int>(buf.size());
        if (k % 10 == 0) add(enc->WriteCmrRef(buf.data(), cap, 0));
        add(enc->WriteCmrObs(buf.data(), cap, 0));
        add(enc->WriteCmrGloObs(buf.data(), cap, 0));
        add(enc->WriteCmrBdsObs(buf.data(), cap, 0));
        out.uBytes += chunk.size();
        out.aChunk.push_back(std::move(chunk));
        out.aTime.emplace_back(e.stHeader.usWeek, e.stHeader.uiMsOfWeek * 0.001 + 0.2);
    }
    return out.uBytes > 0;
}

long g_lCmrEpochs = 0;
long g_lCmrObs = 0;
void CountCmrEpoch(StBaseObsEpoch_t* e)
{
    ++g_lCmrEpochs;
    g_lCmrObs += e->uiObsCount;
}

// The port framer over each epoch's bytes and every message to a fresh stream
// decoder object per pass (with the recording's ephemerides for the
// approximate ranges and the rover time a little after the epoch). Counters:
// frames/s, base epochs and observations the decoder handed on per pass.
void BM_CmrFrameAndDecode(benchmark::State& st)
{
    static benchdata::StaticPair* pair = [] {
        auto* p = new benchdata::StaticPair;
        p->Load();
        return p;
    }();
    static CmrStream* stream = [] {
        auto* s = new CmrStream;
        if (!pair->aBase.empty()) MakeCmrStream(*pair, *s);
        return s;
    }();
    if (pair->aBase.empty()) {
        st.SkipWithError(pair->strError.c_str());
        return;
    }
    if (stream->uBytes == 0) {
        st.SkipWithError("the CMR encoder wrote nothing for the recording");
        return;
    }
    st.SetLabel("static_1m_2024 base as CMR");
    std::vector<char> rec(4096);
    std::vector<std::vector<char>> chunks = stream->aChunk;
    int64_t frames = 0;
    long epochs = 0, obs = 0;
    for (auto _ : st) {
        st.PauseTiming();
        auto dec = std::make_unique<RTCMDecoder>();
        dec->SetEphemeris(pair->pEph.get());
        dec->SetLeapSeconds(18);
        dec->m_pfnBaseEpoch = CountCmrEpoch;
        g_lCmrEpochs = 0;
        g_lCmrObs = 0;
        st.ResumeTiming();
        for (size_t k = 0; k < chunks.size(); ++k) {
            dec->m_stRoverTime = stream->aTime[k];
            CSentence_CMR fr;
            fr.InitBuf(chunks[k].data(), static_cast<int>(chunks[k].size()));
            while (fr.HasData() == ZOL_FRAMER_READY) {
                int n = static_cast<int>(rec.size());
                if (fr.GetDataFromBuf(rec.data(), &n, nullptr) <= 0) break;
                dec->DecodeFrame(reinterpret_cast<const StRtcmFrame_t*>(rec.data()), n);
                ++frames;
            }
        }
        epochs = g_lCmrEpochs;
        obs = g_lCmrObs;
    }
    if (epochs == 0) st.SkipWithError("the decoder handed on no base epoch");
    // One base epoch per recorded epoch: a system sent in several messages
    // must not come out as a second epoch of the same time.
    static std::string split;
    if (epochs != 0 && epochs != static_cast<long>(chunks.size())) {
        split = "the decoder handed on " + std::to_string(epochs) + " base epochs for " +
                std::to_string(chunks.size()) + " recorded";
        st.SkipWithError(split.c_str());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(stream->uBytes));
    st.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    st.counters["epochs"] = static_cast<double>(epochs);
    st.counters["obs"] = static_cast<double>(obs);
}
BENCHMARK(BM_CmrFrameAndDecode)->Unit(benchmark::kMillisecond);

// ---- the decode program beside convbin, whole processes ---------------------

// Processor time (user and system) of one run of a program, its output to
// /dev/null; negative when it could not be started or did not end with 0.
double ProcessCpuSeconds(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1.0;
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0), dup2(null, 1), dup2(null, 2);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru {};
    while (wait4(pid, &status, 0, &ru) < 0)
        if (errno != EINTR) return -1.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1.0;
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// The programs beside this one (the build's bin folder).
std::string OwnBinDir()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string dir(path);
    return dir.substr(0, dir.rfind('/'));
}

long EnvCount(const char* name, long fallback)
{
    const char* v = std::getenv(name);
    char* end = nullptr;
    const long n = v != nullptr ? std::strtol(v, &end, 10) : 0;
    return v != nullptr && end != v && *end == '\0' && n > 0 ? n : fallback;
}

// Real streams that carry ephemerides and the station's position beside
// their observations: the station check judges every epoch of them.
const char* const kStationStreams[] = {
    "rtklib_testglo.rtcm3",                  // 1004/1012 of GPS and GLONASS, 1005, 1019/1020
    "pyrtcm_pygpsdata-NTRIP-USCL00CHL0.log", // MSM6/MSM7 of seven systems, 1005/1006, ephemerides of five
};

// rtcmdecode (port framer and ZOLMain's correction decoder module off any
// bus, every published base epoch written as its base-range record) beside
// convbin writing RINEX observations and navigation from the same bytes, both
// whole processes: a recording repeated in time to ZOL_BENCH_STREAM_MIB
// (default 16) MiB, so that convbin's start-up (timed apart on an empty file
// and shown beside) is a small part of its time. Rounds of one run of each,
// taken in turn (ZOL_BENCH_ROUNDS, default 7), so that a slow spell of the
// machine falls on both; each side's least processor time counts. The
// iteration time is ours; the counters give both, the ratio and the
// start-ups.
void BM_Rtcm3StationStreamBesideConvbin(benchmark::State& st)
{
    const char* name = kStationStreams[st.range(0)];
    const std::vector<unsigned char> one = Recording(name);
    if (one.empty()) {
        st.SkipWithError("recording not found under ZOL_DATA_DIR");
        return;
    }
    const size_t mib = static_cast<size_t>(EnvCount("ZOL_BENCH_STREAM_MIB", 16));
    const std::vector<unsigned char> stream = rtcmpath::RepeatedInTime(one, mib << 20);
    char dir[] = "/tmp/zb-station-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        st.SkipWithError("no temporary folder");
        return;
    }
    const std::string d(dir), in = d + "/stream.rtcm3", empty = d + "/empty.rtcm3";
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
        std::ofstream e(empty, std::ios::binary);
    }
    const std::string decode = OwnBinDir() + "/rtcmdecode";
    auto convbin = [&](const std::string& file) {
        return std::vector<std::string>{"convbin", "-r", "rtcm3", "-od", "-d", d, "-o", d + "/out.obs", file};
    };
    const std::vector<std::vector<std::string>> runs = {
        {decode, in, d + "/out.bin"}, convbin(in), {decode, empty, d + "/empty.bin"}, convbin(empty)};
    const long rounds = EnvCount("ZOL_BENCH_ROUNDS", 7);
    double least[4] = {1e30, 1e30, 1e30, 1e30};
    std::string failed;
    for (auto _ : st) {
        for (long r = 0; r < rounds && failed.empty(); ++r)
            for (size_t k = 0; k < runs.size(); ++k) {
                const double t = ProcessCpuSeconds(runs[k]);
                if (t < 0.0) {
                    failed = runs[k][0] + " did not run to its end (convbin: scripts/setup installs rtklib)";
                    break;
                }
                least[k] = std::min(least[k], t);
            }
        st.SetIterationTime(least[0]);
    }
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
    if (!failed.empty()) {
        static std::string why;
        why = failed;
        st.SkipWithError(why.c_str());
        return;
    }
    st.SetLabel(std::string(name) + " to " + std::to_string(mib) + " MiB");
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(stream.size()));
    st.counters["bytes"] = static_cast<double>(stream.size());
    st.counters["ours_s"] = least[0];
    st.counters["convbin_s"] = least[1];
    st.counters["ratio"] = least[1] / std::max(least[0], 1e-6);
    st.counters["ours_startup_s"] = least[2];
    st.counters["convbin_startup_s"] = least[3];
}
BENCHMARK(BM_Rtcm3StationStreamBesideConvbin)->DenseRange(0, 1)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

} // namespace
