// libFuzzer target of rtkreplay's input: observation epochs and ephemerides
// read through the RINEX reader (files are read by path, so each input is
// written to a private file first).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "rtkreplay/NavEphemerides.h"
#include "rtkreplay/ObsInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const std::string path = "/tmp/fuzz_rinexreader_" + std::to_string(getpid()) + ".txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    const rinex::Report quiet = [](int, const std::string&) {};
    if (data[0] & 1) {
        NavEphemerides nav;
        nav.Read(path, quiet);
        int k = 0;
        for (int slot = 0; slot <= 25; ++slot) (void)nav.GloFrequency(slot, &k);
    } else {
        ObsInput obs(quiet);
        if (obs.Open(path)) {
            auto ep = std::make_unique<ReplayEpoch>();
            for (int i = 0; i < 10000; ++i)
                if (!obs.Next(*ep)) break;
            int k = 0;
            for (int slot = 0; slot <= 24; ++slot) (void)obs.GloFrequency(slot, &k);
            (void)obs.TypeIndex('G', "C1C");
            (void)obs.TypeIndex('R', "P2");
        }
    }
    std::remove(path.c_str());
    return 0;
}
