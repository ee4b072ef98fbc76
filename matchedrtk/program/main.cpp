// matchedrtk: one RTK engine instance on the bus, named by its only argument
// (MRTK0, MRTK1, MRTKH, MRTKH1, MRTKH2 or another name, which works as MRTK0).
// Started without an argument it prints its usage and runs as MRTK0 (and
// says so on stderr).
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "matchedrtk/device/MatchedRTKDev.h"
#include "common/device/ServiceNotify.h"
#include "osal/osal.h"

namespace {
// A bus name: 1 to 31 letters, digits or underscores.
bool ValidDeviceName(const char* name)
{
    const size_t n = strnlen(name, 32);
    if (n == 0 || n > 31) return false;
    for (size_t i = 0; i < n; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])) && name[i] != '_') return false;
    return true;
}

int Usage(std::FILE* to)
{
    std::fprintf(to, "usage: matchedrtk [DEVName]\n"
                     "One RTK engine instance on the bus, named DEVName (MRTK0, MRTK1, MRTKH, MRTKH1,\n"
                     "MRTKH2; another name of letters, digits and underscores works as MRTK0;\n"
                     "without one: MRTK0).\n");
    return to == stdout ? 0 : 2;
}
}  // namespace

int main(int argc, char** argv)
{
    const char* name = "MRTK0";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return Usage(stdout);
    if (argc > 2) {
        std::fprintf(stderr, "matchedrtk: one device name only, not also %s\n", argv[2]);
        return Usage(stderr);
    }
    if (argc < 2) {
        std::printf("Usage: %s DEVName\n", argv[0]);
        std::fflush(stdout);
        // The usage line is the board's; a person who typed the bare name
        // is told that it runs all the same, and as which instance.
        std::fprintf(stderr, "matchedrtk: no DEVName given; running as MRTK0\n");
    } else {
        name = argv[1];
    }
    if (!ValidDeviceName(name)) {
        std::fprintf(stderr, "matchedrtk: a device name has 1 to 31 letters, digits or underscores, not %s\n", name);
        return Usage(stderr);
    }
    vl_OpenLog(name);
    auto dev = std::make_unique<CMatchedRTKDev>();
    const MatchedInstance inst = MatchedInstanceOf(name);
    dev->SetInstance(inst.resultKind, inst.headingMode);
    if (dev->Init(name) != 0) {
        vl_SysLog(3, "matchedrtk: %s could not register on the bus\n", name);
        std::fprintf(stderr, "matchedrtk: %s could not register on the bus\n", name);
        return 1;
    }
    NotifyServiceReady();
    for (;;) dev->MsgHandle();
}
