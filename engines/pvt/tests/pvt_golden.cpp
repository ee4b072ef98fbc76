// Prints a fingerprint of everything the single-point engine hands out over
// the recorded RINEX files: per epoch the status, a hash of the whole result
// record and a hash of the engine's debug text. Two builds that print the
// same lines computed the same bits; scripts/golden-outputs compares them.
//
//   pvt_golden DATA_DIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "devices/testsupport/RinexFixture.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "gnss/coord/Coord.h"
#include "engines/pvt/engine/PVT.h"

namespace
{
// Each byte is mixed in by exclusive or and then spread by a multiplication modulo 2^64, so the
// order of the bytes matters as well as their values. With len 0 the start value comes back.
uint64_t Fnv1a(const void* data, size_t len)
{
    const auto* p = static_cast<const unsigned char*>(data);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < len; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

// The record is hashed as raw memory over its full size, so a changed struct layout alters the
// fingerprint even when the computed values agree. The status is printed apart, which lets a
// difference be narrowed down to status, record or debug text.
void PrintEpoch(const char* name, int epoch, int status, const StPvtResult_t& res, const CL_PVT& pvt)
{
    const char* dbg = pvt.CollectedDebug();
    std::printf("%s %d %d %016llx %016llx\n", name, epoch, status,
                static_cast<unsigned long long>(Fnv1a(&res, sizeof res)),
                static_cast<unsigned long long>(Fnv1a(dbg, std::strlen(dbg))));
}

// Single point over one observation file.
bool SinglePoint(const std::string& obsPath, const std::string& navPath, const char* name)
{
    rinexnav::File nav;
    rinexobs::Reader obs;
    if (!rinexnav::Read(navPath, nav) || !obs.Open(obsPath)) {
        std::fprintf(stderr, "pvt_golden: cannot read %s or %s\n", obsPath.c_str(), navPath.c_str());
        return false;
    }
    auto eph = std::make_unique<CEphemeris>();
    auto pvt = std::make_unique<CL_PVT>();
    StIonoParams_t iono;
    if (rinexfixture::GpsKlobuchar(nav, iono)) pvt->SetGpsIonoParams(iono);
    pvt->SetDebugOutput(1);
    auto ep = std::make_unique<StRangeEpoch_t>();
    auto res = std::make_unique<StPvtResult_t>();
    // The hash takes in padding and fields the engine may leave alone, so the bytes need a defined
    // start. The record is not cleared between epochs: whatever a call leaves untouched enters the
    // next hash with its old value.
    std::memset(res.get(), 0, sizeof *res);
    bool loaded = false;
    int epoch = 0;
    while (obs.Next(*ep)) {
        // Loading waits for the first epoch because LoadNav takes a time of week in seconds. It
        // happens once per run.
        if (!loaded) {
            rinexfixture::LoadNav(nav, ep->stHeader.uiMsOfWeek / 1000.0, *eph);
            loaded = true;
        }
        const int st = pvt->ProcessEpoch(ep.get(), eph.get(), nullptr, nullptr, nullptr, nullptr, nullptr, res.get());
        PrintEpoch(name, epoch++, st, *res, *pvt);
    }
    // A readable file without a single epoch counts as a failure. The engine's status does not: it
    // is only printed.
    return epoch > 0;
}

// Code differential: rover epochs corrected by the base epochs of the same
// time, the base at its surveyed position.
bool Differential(const std::string& dir)
{
    rinexnav::File nav;
    rinexobs::Reader baseObs, roverObs;
    std::ifstream basePos(dir + "base_position.txt");
    // File names are appended directly, so dir must end with a slash.
    if (!rinexnav::Read(dir + "base.nav", nav) || !baseObs.Open(dir + "base.obs") || !roverObs.Open(dir + "rover.obs") ||
        !basePos) {
        std::fprintf(stderr, "pvt_golden: recorded data not found under %s\n", dir.c_str());
        return false;
    }
    double b[3];
    basePos >> b[0] >> b[1] >> b[2];
    // The file gives latitude and longitude in degrees, then the height; the conversion takes
    // radians.
    const CCoord baseXyz = CCoord::FromGeodetic(b[0] * M_PI / 180.0, b[1] * M_PI / 180.0, b[2]);
    auto eph = std::make_unique<CEphemeris>();
    auto pvt = std::make_unique<CL_PVT>();
    StIonoParams_t iono;
    if (rinexfixture::GpsKlobuchar(nav, iono)) pvt->SetGpsIonoParams(iono);
    pvt->SetDgpsTimeout(30.0);
    pvt->SetDebugOutput(1);
    auto rover = std::make_unique<StRangeEpoch_t>();
    auto baseEp = std::make_unique<StRangeEpoch_t>();
    auto base = std::make_unique<StBaseObsEpoch_t>();
    auto res = std::make_unique<StPvtResult_t>();
    std::memset(res.get(), 0, sizeof *res);
    bool loaded = false;
    int epoch = 0;
    // Epochs are paired by their order in the two files and no times are compared, so both
    // recordings must hold the same epochs from the start. The shorter file ends the run.
    while (roverObs.Next(*rover) && baseObs.Next(*baseEp)) {
        if (!loaded) {
            rinexfixture::LoadNav(nav, rover->stHeader.uiMsOfWeek / 1000.0, *eph);
            loaded = true;
        }
        // The same record serves every epoch, so fields not set below must not keep earlier
        // contents.
        std::memset(base.get(), 0, sizeof(StBaseObsEpoch_t));
        base->uiWeek = baseEp->stHeader.usWeek;
        base->uiObsCount = baseEp->uiObsCount;
        base->dSecOfWeek = baseEp->stHeader.uiMsOfWeek / 1000.0;
        // Every 60th epoch the base stays silent, so the corrections age.
        if (epoch % 60 == 59) base->dSecOfWeek -= 1.0;
        base->stStation.iStationId = 1023;
        base->stStation.dX = baseXyz.dX;
        base->stStation.dY = baseXyz.dY;
        base->stStation.dZ = baseXyz.dZ;
        // Copies the whole array, not just uiObsCount entries. Both arrays therefore need the same
        // element type and length; the reader has zeroed the unused tail.
        std::memcpy(base->astObs, baseEp->astObs, sizeof(base->astObs));
        const int st = pvt->ProcessEpoch(rover.get(), eph.get(), base.get(), nullptr, nullptr, nullptr, nullptr, res.get());
        PrintEpoch("differential", epoch++, st, *res, *pvt);
    }
    return epoch > 0;
}
}  // namespace

int main(int argc, char** argv)
{
    const bool help = argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"));
    // The argument count is tested first, so argv[1] is read only when it exists. A leading dash
    // is refused as an unknown option. Exit codes are 0 for success or help, 1 for a failed run
    // and 2 for wrong usage.
    if (argc != 2 || help || argv[1][0] == '-') {
        std::fprintf(help ? stdout : stderr, "usage: pvt_golden DATA_DIR\n");
        return help ? 0 : 2;
    }
    const std::string data = argv[1];
    const std::string s24 = data + "/anchors/rinex/static_1m_2024/";
    const std::string k21 = data + "/anchors/rinex/kinematic_5km_2021/";
    bool ok = SinglePoint(s24 + "base.obs", s24 + "base.nav", "static_base");
    // The call stands before "&& ok" so that it still runs after an earlier failure; the other way
    // round, the remaining runs would print no lines.
    ok = SinglePoint(s24 + "rover.obs", s24 + "base.nav", "static_rover") && ok;
    ok = SinglePoint(k21 + "SEPT265G.21O", k21 + "SEPT2650.21P", "kinematic_rover") && ok;
    ok = SinglePoint(k21 + "3034265G.21O", k21 + "SEPT2650.21P", "kinematic_base") && ok;
    ok = Differential(s24) && ok;
    return ok ? 0 : 1;
}
