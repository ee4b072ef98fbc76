// libFuzzer target of the gnss library's RINEX readers (observation file,
// epoch by epoch, and navigation file). The first byte picks the reader; the
// rest is the file's text, written to the private run-time root since the
// readers take a path.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "rinex/RinexReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const char* root = getenv("ZOL20_PROC_PATH");
    const std::string path = std::string(root != nullptr ? root : "/tmp") + "/fuzz.rnx";
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    if ((data[0] & 1) == 0) {
        RinexObsReader obs;
        if (!obs.Open(path.c_str())) return 0;
        RinexObsEpoch ep;
        // Bad epochs are skipped as a reader of a real file would; a file
        // gives at most one epoch per line, so this ends.
        for (int i = 0; i < 100000; ++i) {
            int r = obs.Next(ep);
            if (r == 0) break;
            if (r == 1 && (ep.count < 0 || ep.count > RINEX_MAX_SATS)) abort();
        }
        (void)obs.TypeIndex('G', "C1C");
        (void)obs.TypeIndex('R', "P2");
    } else {
        RinexNavReader nav;
        nav.Read(path.c_str());
        (void)nav.Gps().size();
    }
    return 0;
}
