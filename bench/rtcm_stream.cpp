// rtcmstream: writes the long RTCM 3 stream the benchmarks decode, a
// recording repeated until it holds MIB mebibytes, each copy's MSM epochs
// moved on in time past the one before.
//
//   rtcmstream IN OUT MIB
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/RtcmPortPath.h"

int main(int argc, char** argv)
{
    const bool help = argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"));
    char* end = nullptr;
    const long mib = argc == 4 ? std::strtol(argv[3], &end, 10) : 0;
    const bool mibOk = argc == 4 && end != argv[3] && *end == '\0' && mib > 0 && mib <= 4096;
    if (argc == 4 && !mibOk) std::fprintf(stderr, "rtcmstream: MIB is a whole number from 1 to 4096, not %s\n", argv[3]);
    if (!mibOk) {
        std::fprintf(help ? stdout : stderr, "usage: rtcmstream IN OUT MIB\n");
        return help ? 0 : 2;
    }
    const std::vector<unsigned char> one = rtcmpath::ReadFile(argv[1]);
    if (one.empty()) {
        std::fprintf(stderr, "rtcmstream: %s is missing or empty\n", argv[1]);
        return 1;
    }
    const std::vector<unsigned char> s = rtcmpath::RepeatedInTime(one, static_cast<size_t>(mib) << 20);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(s.data(), 1, s.size(), out) != s.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "rtcmstream: cannot write %s\n", argv[2]);
        return 1;
    }
    std::fprintf(stderr, "%zu bytes, %zu copies\n", s.size(), s.size() / one.size());
    return 0;
}
