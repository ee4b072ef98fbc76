// rtcmdecode: a correction stream file through the receiver's path (port
// framer in RTCM 3 receive mode, ZOLMain's correction decoder module) and
// every base epoch the module publishes written to a file, as the base-range
// record it logs (header, time, count and the observations it holds). Timed
// as a whole process beside convbin writing RINEX from the same file.
//
// By default the module runs off any bus, as a converter runs: it decodes,
// assembles and publishes each base epoch as in the receiver, and its RTK
// bridge sends nothing (no RTK engine is there to take it).
//
// With --bus it runs on a registered endpoint of a private bus, as in the
// receiver: the program starts a registry of its own (under a fresh run-time
// root, removed at the end) and a stand-in for the RTK engine process, and
// each whole-second base epoch goes out to it as a datagram. The stand-in
// never reads; what does not fit its socket is dropped by the system, not by
// the sender. The start-up (registry and registrations) is part of the time
// of every input that has bytes; an empty one starts no bus.
//
//   rtcmdecode [--bus] IN OUT   prints frames, epochs and observations to
//                               stderr; the records are the same either way
//
// Bytes without one whole RTCM 3 frame (a text) are refused with status 1
// and OUT is not written; an empty input is an empty stream (empty OUT).
//
// With ZOL_RTCMDECODE_SEND_CPU=1 in the environment it also prints the
// datagrams sent and the CPU time spent sending them (every datagram of the
// bus leaves through sendmsg, which this program passes through and times
// with the thread's CPU clock): how much of the whole is the sending.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/RtcmPortPath.h"
#include "bench/ToolOutput.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "common/util/HeapPages.h"

namespace {

bool   g_bTimeSends = false;
long   g_lSends = 0;
double g_dSendCpu_s = 0.0;

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

} // namespace

// The bus library's sendmsg resolves to this one (the program's own symbols
// come first, in a static link as in a dynamic one), which makes the system
// call itself.
extern "C" ssize_t sendmsg(int fd, const struct msghdr* msg, int flags)
{
    const auto next = [](int f, const struct msghdr* m, int fl) {
        return static_cast<ssize_t>(syscall(SYS_sendmsg, f, m, fl));
    };
    if (!g_bTimeSends) return next(fd, msg, flags);
    const double t0 = ThreadCpuSeconds();
    const ssize_t n = next(fd, msg, flags);
    g_dSendCpu_s += ThreadCpuSeconds() - t0;
    ++g_lSends;
    return n;
}

// An empty input needs no module: the environment is built when the first
// bytes are decoded, not before the entry function.
bool ZolEnvironmentOnDemand() { return true; }

namespace {

// The private bus of --bus: its registry, the stand-in RTK engine and
// ZOLMain's endpoint, on which the module table is built. False (and a line
// on stderr) when it cannot be set up.
bool StartPrivateBus()
{
    // The test bus writes the system log at the debug level; this program
    // keeps the level its caller set (ZOL_SYSLOG_LEVEL) or the log's
    // default, as a receiver does.
    const char* callerLevel = std::getenv("ZOL_SYSLOG_LEVEL");
    const std::string level = callerLevel != nullptr ? callerLevel : "";
    static zoltest::TestBus bus;
    const bool started = bus.Start();
    if (callerLevel != nullptr)
        setenv("ZOL_SYSLOG_LEVEL", level.c_str(), 1);
    else
        unsetenv("ZOL_SYSLOG_LEVEL");
    if (!started) {
        std::fprintf(stderr, "rtcmdecode: no private bus: zolregistry did not start\n");
        return false;
    }
    static CComm engine("MRTK0", 0);
    static CComm main("ZOLMain", 0);
    if (engine.Register() != 0 || main.Register() != 0 || !zoltest::WaitOnBus(main, {"MRTK0"})) {
        std::fprintf(stderr, "rtcmdecode: the endpoints did not register on the private bus\n");
        return false;
    }
    rtcmpath::MainEnvironment(&main);
    return true;
}

struct Counts {
    long frames = 0, epochs = 0, obs = 0;
};

// The stream through the port and the module; each published epoch written
// as soon as its frame has gone in (the module publishes at most one epoch
// per frame, into one record).
Counts Decode(const unsigned char* in, size_t size, std::FILE* out)
{
    rtcmpath::PortToDecoder path(ERecvDataType_RTCM30, rtcmpath::DecoderState::AsStarted);
    StZolEnviroment_t* env = path.Env();
    env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_BASERANGEB, false);
    Counts c;
    for (size_t pos = 0; pos < size;) {
        const size_t k = size - pos < ZOL_IO_READ_SIZE ? size - pos : ZOL_IO_READ_SIZE;
        c.frames += path.FeedReadFrom(in + pos, static_cast<int>(k), [&] {
            if (!env->clLogRegistry.GetOnChangedById(RTCMDEC_LOG_BASERANGEB)) return;
            env->clLogRegistry.SetOnChangedById(RTCMDEC_LOG_BASERANGEB, false);
            const StBaseRangeData_t& d = env->stRtcmDecoderLog.stBaseRange;
            const size_t head = offsetof(StBaseRangeData_t, astObs);
            const int count = d.iObsCount < 0 ? 0 : (d.iObsCount > MAX_RANGE_OBS ? MAX_RANGE_OBS : d.iObsCount);
            std::fwrite(&d, 1, head + static_cast<size_t>(count) * sizeof(StRangeObs_t), out);
            ++c.epochs;
            c.obs += count;
        });
        pos += k;
    }
    return c;
}

int Usage(FILE* to)
{
    std::fprintf(to, "usage: rtcmdecode [--bus] IN OUT\n");
    if (to != stdout) return 2;
    std::fprintf(to,
                 "Decodes an RTCM 3 correction stream as the receiver does (a port's framer, then ZOLMain's\n"
                 "correction decoder) and writes every base epoch the decoder assembles:\n"
                 "  IN     the RTCM 3 stream (a file of frames, as a port receives them)\n"
                 "  OUT    written: each base epoch as the receiver's base-range record (header, time, count\n"
                 "         and the observations it holds)\n"
                 "  --bus  run the decoder on a registered endpoint of a private bus of its own (a registry\n"
                 "         and a stand-in RTK engine it starts and stops), each base epoch sent as in the\n"
                 "         receiver; the records written are the same\n"
                 "Standard error gets the counts: \"frames F epochs E obs O rtk-bridge N\"\n"
                 "(ZOL_RTCMDECODE_SEND_CPU=1 adds the datagrams sent and their CPU time).\n"
                 "Exit status: 0 decoded (an empty IN gives an empty OUT), 1 bytes without one RTCM 3 frame\n"
                 "or a file that cannot be read or written (named on stderr; OUT is then not written), 2 a\n"
                 "wrong argument (OUT the same file as IN is one: nothing is written).\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    HeapInHugePages();
    const bool help = argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"));
    if (help) return Usage(stdout);
    const bool onBus = argc >= 2 && std::strcmp(argv[1], "--bus") == 0;
    for (int i = onBus ? 2 : 1; i < argc; ++i)
        if (!std::strncmp(argv[i], "--", 2)) {
            std::fprintf(stderr, "rtcmdecode: unknown option %s\n", argv[i]);
            return Usage(stderr);
        }
    if (argc != (onBus ? 4 : 3)) {
        std::fprintf(stderr, "rtcmdecode: needs two files, IN OUT; %d given\n", argc - (onBus ? 2 : 1));
        return Usage(stderr);
    }
    const char* inPath = argv[argc - 2];
    const char* outPath = argv[argc - 1];
    if (tooloutput::OutputIsAnInput("rtcmdecode", outPath, {inPath})) return 2;
    // The stream is mapped, not read: the port takes its reads' bytes where
    // they lie, as from the read buffer a device read fills.
    // Opened without waiting: a pipe that nothing writes to would otherwise
    // hold the program in its open for ever.
    const int fd = open(inPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info{};
    // Only a regular file is mapped: a pipe or a device shows no size, and
    // taking it as an empty stream would say a run that read nothing went well.
    const bool statted = fd >= 0 && fstat(fd, &info) == 0;
    if (!statted || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "rtcmdecode: %s: cannot open: %s\n", inPath,
                     !statted                ? std::strerror(errno)
                     : S_ISDIR(info.st_mode) ? "it is a folder"
                                             : "not a regular file (a pipe or a device cannot be mapped)");
        if (fd >= 0) close(fd);
        return 1;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    unsigned char* in = nullptr;
    if (size > 0) {
        void* m = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (m == MAP_FAILED) {
            std::fprintf(stderr, "rtcmdecode: %s: cannot map: %s\n", inPath, std::strerror(errno));
            close(fd);
            return 1;
        }
        in = static_cast<unsigned char*>(m);
        madvise(m, size, MADV_SEQUENTIAL);
    }
    close(fd);
    // Bytes without one whole frame (a text file) are not a correction
    // stream: said, and nothing written. An empty stream is one, with
    // nothing in it (the benchmarks time the start-up on it, as convbin's).
    size_t firstLen = 0;
    if (size > 0 && rtcmpath::detail::NextFrame(in, size, 0, &firstLen) == size) {
        std::fprintf(stderr, "rtcmdecode: %s: no RTCM 3 frame in its %zu bytes\n", inPath, size);
        if (in != nullptr) munmap(in, size);
        return 1;
    }
    tooloutput::OutputFile outFile;
    if (!outFile.Open(outPath)) {
        std::fprintf(stderr, "rtcmdecode: %s: cannot write: %s\n", outPath, std::strerror(errno));
        return 1;
    }
    std::FILE* out = outFile.File();
    // The records go out in large writes, as a converter writing a file does;
    // 256 kB of buffer: a larger one costs more in pages first touched (1 MB:
    // 196 page faults more on the testglo stream) than its fewer writes save.
    static char outBuf[256u << 10];
    std::setvbuf(out, outBuf, _IOFBF, sizeof outBuf);
    const char* timeSends = std::getenv("ZOL_RTCMDECODE_SEND_CPU");
    g_bTimeSends = timeSends != nullptr && std::strcmp(timeSends, "1") == 0;
    // Nothing to decode: no bus to start and no module to run (the output
    // is the empty file a converter leaves).
    if (size == 0) {
        if (!outFile.Commit()) {
            std::fprintf(stderr, "rtcmdecode: %s: write failed: %s; nothing written\n", outPath, std::strerror(errno));
            return 1;
        }
        std::fprintf(stderr, "frames 0 epochs 0 obs 0 rtk-bridge 0\n");
        return 0;
    }
    if (onBus && !StartPrivateBus()) {
        outFile.Discard();
        return 1;
    }
    const Counts c = Decode(in, size, out);
    munmap(in, size);
    if (!outFile.Commit()) {
        std::fprintf(stderr, "rtcmdecode: %s: write failed: %s; nothing written\n", outPath, std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "frames %ld epochs %ld obs %ld rtk-bridge %d\n", c.frames, c.epochs, c.obs,
                 rtcmpath::MainEnvironment()->clRtkMatched.m_iBaseEpochsSeen);
    if (g_bTimeSends) std::fprintf(stderr, "sends %ld send-cpu-ms %.3f\n", g_lSends, 1e3 * g_dSendCpu_s);
    return 0;
}
