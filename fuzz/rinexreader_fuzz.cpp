// libFuzzer target of the offline tools' RINEX readers (they read files by
// path, so each input is written to a private file first).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "rinex/RinexReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    static const std::string path = "/tmp/fuzz_rinexreader_" + std::to_string(getpid()) + ".txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    if (data[0] & 1) {
        RinexNavReader nav;
        nav.Read(path.c_str());
        int k = 0;
        for (int slot = 0; slot <= 25; ++slot) (void)nav.GloFrequency(slot, &k);
    } else {
        RinexObsReader obs;
        if (obs.Open(path.c_str())) {
            auto ep = std::make_unique<RinexObsEpoch>();
            for (int i = 0; i < 10000; ++i)
                if (obs.Next(*ep) == 0) break;
            for (int slot = 0; slot <= 24; ++slot) (void)obs.gloFreq[slot];
        }
    }
    std::remove(path.c_str());
    return 0;
}
