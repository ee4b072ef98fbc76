// libFuzzer target of the replay device's RINEX readers.
#include <cstdint>
#include <sstream>
#include <string>

#include "devices/zolbaseband/ObsConverter.h"
#include "gnss/rinex/RinexNav.h"
#include "gnss/rinex/RinexObs.h"

// The low bit of the first byte picks the reader: odd means a navigation file, even an observation
// file, and the remaining bytes are its text. Both are parsed from a string stream. A navigation
// input is read whole and then converted record by record, while observations are read and
// converted one epoch at a time.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const bool bNav = (data[0] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const rinex::Report quiet = [](int, const std::string&) {};
    std::istringstream in(text);
    if (bNav) {
        rinex::NavData nav;
        rinex::ReadNavStream(in, "fuzz.nav", nav, quiet);
        // Each record goes through all four conversions regardless of its satellite system, so
        // every converter also meets records of other systems.
        for (const rinex::NavRecord& r : nav.aRecord) {
            StGpsEphem_t g;
            StBdsEphem_t b;
            StGloEphem_t r2;
            StGalEphem_t e;
            rinex::ToGpsEphem(r, g);
            rinex::ToBdsEphem(r, b);
            rinex::ToGloEphem(r, 18, r2);
            rinex::ToGalEphem(r, e);
            (void)rinex::RecordGpsTime(r, 18);
        }
        for (const rinex::NavRecord& r : nav.aBds3) {
            StBds3Ephem_t b3;
            rinex::ToBds3Ephem(r, b3);
            (void)rinex::Bds3RecordGpsTime(r);
        }
        return 0;
    }
    rinex::ObsReader reader(quiet);
    if (!reader.OpenStream(&in, "fuzz.obs")) return 0;
    zolbb::ObsConverter conv(quiet);
    conv.SetGloFreq(reader.Header().mGloFreq);
    rinex::ObsEpoch ep;
    zolbb::ConvertedEpoch out;
    for (int n = 0; n < 10000 && reader.Next(ep); ++n) conv.Convert(ep, reader.Header(), out);
    return 0;
}
