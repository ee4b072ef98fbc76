// libFuzzer target of the gnss library's RINEX reader as the files are read
// by path (observation file, epoch by epoch, and navigation file with every
// record converted into the store's records). The first byte picks the
// reader; the rest is the file's text, written to the private run-time root.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gnss/rinex/RinexNav.h"
#include "gnss/rinex/RinexObs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const char* root = getenv("ZOL20_PROC_PATH");
    const std::string path = std::string(root != nullptr ? root : "/tmp") + "/fuzz.rnx";
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    fwrite(data + 1, 1, size - 1, f);
    fclose(f);
    const rinex::Report quiet = [](int, const std::string&) {};
    if ((data[0] & 1) == 0) {
        rinex::ObsReader obs(quiet);
        if (!obs.Open(path)) return 0;
        rinex::ObsEpoch ep;
        // A file gives at most one epoch per line, so this ends.
        while (obs.Next(ep)) {
            for (const rinex::SatObs& s : ep.aSat)
                if (s.aValue.size() != obs.Header().mTypes.at(s.cSys).size()) abort();
        }
        (void)obs.Rewind();
    } else {
        rinex::NavData nav;
        rinex::ReadNavFile(path, nav, quiet);
        for (const rinex::NavRecord& r : nav.aRecord) {
            StGpsEphem_t g;
            StBdsEphem_t b;
            StGalEphem_t e;
            StGloEphem_t r0;
            (void)rinex::ToGpsEphem(r, g);
            (void)rinex::ToBdsEphem(r, b);
            (void)rinex::ToGalEphem(r, e);
            (void)rinex::ToGloEphem(r, nav.iLeapSeconds, r0);
            (void)rinex::RecordGpsTime(r, 18);
        }
    }
    return 0;
}
