// rtcmstream: writes the long RTCM 3 stream the benchmarks decode, a
// recording repeated until it holds MIB mebibytes, each copy's MSM epochs
// moved on in time past the one before.
//
//   rtcmstream IN OUT MIB
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/RtcmPortPath.h"
#include "bench/ToolOutput.h"

namespace {

int Usage(FILE* to)
{
    std::fprintf(to, "usage: rtcmstream IN OUT MIB\n");
    if (to != stdout) return 2;
    std::fprintf(to,
                 "Writes a long RTCM 3 stream for the benchmarks: the recording IN repeated until the stream\n"
                 "holds MIB mebibytes, each copy's observation epochs moved on in time past the copy before,\n"
                 "so that a decoder sees one continuous stream.\n"
                 "  IN    an RTCM 3 recording (a file of frames)\n"
                 "  OUT   the stream written\n"
                 "  MIB   its size in mebibytes, a whole number from 1 to 4096\n"
                 "Standard error gets \"BYTES bytes, N copies\". Exit status: 0 written, 1 an input that\n"
                 "cannot be read or holds no RTCM 3 frame, or OUT that cannot be written, 2 a wrong argument\n"
                 "(OUT the same file as IN is one: nothing is written).\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool help = argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"));
    if (help) return Usage(stdout);
    for (int i = 1; i < argc; ++i)
        if (!std::strncmp(argv[i], "--", 2)) {
            std::fprintf(stderr, "rtcmstream: unknown option %s\n", argv[i]);
            return Usage(stderr);
        }
    if (argc != 4) {
        std::fprintf(stderr, "rtcmstream: needs IN OUT MIB; %d argument(s) given\n", argc - 1);
        return Usage(stderr);
    }
    if (tooloutput::OutputIsAnInput("rtcmstream", argv[2], {argv[1]})) return 2;
    char* end = nullptr;
    const long mib = std::strtol(argv[3], &end, 10);
    if (end == argv[3] || *end != '\0' || mib <= 0 || mib > 4096) {
        std::fprintf(stderr, "rtcmstream: MIB is a whole number from 1 to 4096, not %s\n", argv[3]);
        return 2;
    }
    // Only a regular file is read: a pipe nothing writes to would hold the
    // program in its open for ever (not opened to wait for a writer).
    const int fd = open(argv[1], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info{};
    const bool statted = fd >= 0 && fstat(fd, &info) == 0;
    const int why = errno;
    if (fd >= 0) close(fd);
    if (!statted || !S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "rtcmstream: %s: cannot open: %s\n", argv[1],
                     !statted                ? std::strerror(why)
                     : S_ISDIR(info.st_mode) ? "it is a folder"
                                             : "not a regular file (a pipe or a device)");
        return 1;
    }
    const std::vector<unsigned char> one = rtcmpath::ReadFile(argv[1]);
    if (one.empty()) {
        std::fprintf(stderr, "rtcmstream: %s is empty\n", argv[1]);
        return 1;
    }
    // Bytes without one whole frame (a text) are no recording to repeat:
    // copies of them would read as a stream that went well.
    size_t firstLen = 0;
    if (rtcmpath::detail::NextFrame(one, 0, &firstLen) == one.size()) {
        std::fprintf(stderr, "rtcmstream: %s: no RTCM 3 frame in its %zu bytes\n", argv[1], one.size());
        return 1;
    }
    const std::vector<unsigned char> s = rtcmpath::RepeatedInTime(one, static_cast<size_t>(mib) << 20);
    tooloutput::OutputFile out;
    if (!out.Open(argv[2]) || std::fwrite(s.data(), 1, s.size(), out.File()) != s.size() || !out.Commit()) {
        std::fprintf(stderr, "rtcmstream: %s: cannot write: %s; nothing written\n", argv[2], std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "%zu bytes, %zu copies\n", s.size(), s.size() / one.size());
    return 0;
}
