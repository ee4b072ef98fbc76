// Recorded data for the benchmarks: the folder (ZOL_DATA_DIR from the
// environment, else the build's setting) and the static_1m_2024 pair read
// once into memory as range epochs with its navigation records and surveyed
// positions, so that a timed loop only runs the code under test.
#ifndef ZOL_BENCH_BENCHDATA_H
#define ZOL_BENCH_BENCHDATA_H

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/RinexFixture.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "gnss/coord/Coord.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/iono/IonoModels.h"
#include "gnss/obs/ObsRecords.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace benchdata {

using zoltest::DataDir;

// Surveyed position file: latitude and longitude (degrees) and height (m).
inline bool ReadLatLonH(const std::string& path, CCoord* xyz)
{
    std::ifstream in(path);
    double lat = 0, lon = 0, h = 0;
    if (!(in >> lat >> lon >> h)) return false;
    *xyz = CCoord::FromGeodetic(lat * M_PI / 180.0, lon * M_PI / 180.0, h);
    return true;
}

// Horizontal distance between a position and the truth (m).
inline double Horizontal(const CCoord& p, const CCoord& truth)
{
    const double lat = std::atan2(truth.dZ, std::hypot(truth.dX, truth.dY));
    const double lon = std::atan2(truth.dY, truth.dX);
    const double d[3] = {p.dX - truth.dX, p.dY - truth.dY, p.dZ - truth.dZ};
    const double n = -std::sin(lat) * std::cos(lon) * d[0] - std::sin(lat) * std::sin(lon) * d[1] + std::cos(lat) * d[2];
    const double e = -std::sin(lon) * d[0] + std::cos(lon) * d[1];
    return std::hypot(n, e);
}

// Positions taken against the truth: how many, and their horizontal RMS
// (-1 with none).
struct HorizontalRms {
    long lCount = 0;
    double dSum_m2 = 0.0;
    void Add(const CCoord& p, const CCoord& truth)
    {
        const double h = Horizontal(p, truth);
        dSum_m2 += h * h;
        ++lCount;
    }
    double Rms_m() const { return lCount > 0 ? std::sqrt(dSum_m2 / static_cast<double>(lCount)) : -1.0; }
};

// The static_1m_2024 recording: base and rover epochs, the navigation file,
// an ephemeris store loaded for the first epoch, the GPS broadcast
// ionosphere and both surveyed positions. ZOL_BENCH_EPOCHS (when set) keeps
// only that many epochs of each file, for the quick runs that only prove a
// benchmark works.
struct StaticPair {
    std::string strDir;
    std::string strError;
    rinexnav::File nav;
    std::vector<StRangeEpoch_t> aBase, aRover;
    std::unique_ptr<CEphemeris> pEph = std::make_unique<CEphemeris>();
    StIonoParams_t stIono{};
    bool bIono = false;
    CCoord clBase, clRover;

    bool Load()
    {
        strDir = DataDir() + "/anchors/rinex/static_1m_2024/";
        if (!rinexnav::Read(strDir + "base.nav", nav)) return Fail("base.nav");
        if (!ReadLatLonH(strDir + "base_position.txt", &clBase)) return Fail("base_position.txt");
        if (!ReadLatLonH(strDir + "rover_position.txt", &clRover)) return Fail("rover_position.txt");
        if (!ReadAll(strDir + "base.obs", aBase)) return Fail("base.obs");
        if (!ReadAll(strDir + "rover.obs", aRover)) return Fail("rover.obs");
        rinexfixture::LoadNav(nav, aRover.front().stHeader.uiMsOfWeek / 1000.0, *pEph);
        bIono = rinexfixture::GpsKlobuchar(nav, stIono);
        return true;
    }

private:
    bool Fail(const std::string& what)
    {
        strError = "recording " + strDir + what + " not found or unreadable (ZOL_DATA_DIR)";
        return false;
    }
    static bool ReadAll(const std::string& path, std::vector<StRangeEpoch_t>& out)
    {
        rinexobs::Reader r;
        if (!r.Open(path)) return false;
        const char* limit = std::getenv("ZOL_BENCH_EPOCHS");
        const size_t most = limit != nullptr && std::atol(limit) > 0 ? static_cast<size_t>(std::atol(limit)) : SIZE_MAX;
        auto ep = std::make_unique<StRangeEpoch_t>();
        while (out.size() < most && r.Next(*ep)) out.push_back(*ep);
        return !out.empty();
    }
};

}  // namespace benchdata

#endif
