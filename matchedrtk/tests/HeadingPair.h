// A recorded two-antenna pair for the heading instance's tests
// (static_1m_2024): rover.obs as the master antenna, sent as base log 6002
// with the file's approximate position, base.obs as the other antenna, sent
// as RANGEB; ephemeris logs as the main program sends them; the surveyed
// heading from the master to the other antenna through GeographicLib's
// CartConvert.
#ifndef MATCHEDRTK_TESTS_HEADINGPAIR_H
#define MATCHEDRTK_TESTS_HEADINGPAIR_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "matchedrtk/tests/MrtkTestMsg.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/RinexRangeEpochs.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "gnss/obs/ObsRecords.h"

namespace headingpair {

constexpr double kDeg = M_PI / 180.0;

inline double HeadingDiff(double d)
{
    while (d > 180.0) d -= 360.0;
    while (d < -180.0) d += 360.0;
    return d;
}

using mrtktest::AppendLog;

// The recorded pair and its navigation file.
struct Recording {
    rinexnav::File nav;
    rinexobs::Reader master, other;  // rover.obs, base.obs
    double masterXyz[3] = {0, 0, 0}; // the master file's approximate position
    double masterGeo[3] = {0, 0, 0}, otherGeo[3] = {0, 0, 0};
    std::unique_ptr<StRangeEpoch_t> m = std::make_unique<StRangeEpoch_t>();
    std::unique_ptr<StRangeEpoch_t> o = std::make_unique<StRangeEpoch_t>();

    ::testing::AssertionResult Open()
    {
        const std::string dir = zoltest::RinexRecordingDir("static_1m_2024");
        std::ifstream bp(dir + "base_position.txt"), rp(dir + "rover_position.txt"), hdr(dir + "rover.obs");
        if (!rinexnav::Read(dir + "base.nav", nav) || !master.Open(dir + "rover.obs") || !other.Open(dir + "base.obs") ||
            !(rp >> masterGeo[0] >> masterGeo[1] >> masterGeo[2]) || !(bp >> otherGeo[0] >> otherGeo[1] >> otherGeo[2]))
            return ::testing::AssertionFailure() << "recorded data not found under " << dir << " (ZOL_DATA_DIR)";
        std::string line;
        while (std::getline(hdr, line) && line.find("END OF HEADER") == std::string::npos)
            if (line.find("APPROX POSITION XYZ") != std::string::npos)
                std::sscanf(line.c_str(), "%lf %lf %lf", &masterXyz[0], &masterXyz[1], &masterXyz[2]);
        if (masterXyz[0] == 0.0) return ::testing::AssertionFailure() << "rover.obs has no approximate position";
        return ::testing::AssertionSuccess();
    }

    // The next epoch of both files (they hold the same epochs).
    bool Next()
    {
        return master.Next(*m) && other.Next(*o) && m->stHeader.uiMsOfWeek == o->stHeader.uiMsOfWeek &&
               m->stHeader.usWeek == o->stHeader.usWeek;
    }

    // Master epoch as the base log 6002 (header and StBaseObsEpoch_t).
    std::vector<uint8_t> MasterLog() const
    {
        auto b = std::make_unique<StBaseObsEpoch_t>();
        std::memset(b.get(), 0, sizeof *b);
        b->uiWeek = m->stHeader.usWeek;
        b->dSecOfWeek = m->stHeader.uiMsOfWeek / 1000.0;
        b->uiObsCount = m->uiObsCount;
        std::memcpy(b->astObs, m->astObs, sizeof b->astObs);
        b->stStation.iStationId = 999;
        b->stStation.dX = masterXyz[0];
        b->stStation.dY = masterXyz[1];
        b->stStation.dZ = masterXyz[2];
        std::vector<uint8_t> body;
        AppendLog(body, 6002, m->stHeader.usWeek, m->stHeader.uiMsOfWeek, b.get(), sizeof *b, 28 + sizeof *b);
        return body;
    }

    // The other antenna's epoch as RANGEB.
    std::vector<uint8_t> RoverLog() const
    {
        StRangeEpoch_t e = *o;
        e.stHeader.usMsgId = 43;
        e.stHeader.ucTimeStatus = 180;
        const size_t len = 32 + 44 * static_cast<size_t>(e.uiObsCount);
        std::vector<uint8_t> body(len);
        std::memcpy(body.data(), &e, len);
        return body;
    }

    // Ephemeris logs as the main program sends them (one message per kind),
    // the record of each satellite closest to the time given.
    std::vector<std::vector<uint8_t>> EphemerisLogs(uint16_t week, double sow) const
    {
        std::map<unsigned, const rinexnav::Record*> best;
        for (const auto& r : nav.records) {
            const unsigned q = rinexnav::SatIndexOf(r);
            if (q == 0 || (r.cSys == 'E' && !rinexnav::IsInav(r))) continue;
            auto it = best.find(q);
            if (it == best.end() ||
                std::fabs(rinexnav::EpochSow(r) - sow) < std::fabs(rinexnav::EpochSow(*it->second) - sow))
                best[q] = &r;
        }
        std::vector<uint8_t> gps, glo, gal, bds;
        const uint32_t ms = static_cast<uint32_t>(sow * 1000.0);
        for (const auto& kv : best) {
            const rinexnav::Record& r = *kv.second;
            switch (r.cSys) {
            case 'G':
            case 'J': {
                StGpsEphem_t e = rinexnav::ToGps(r);
                if (r.cSys == 'J') e.uHealth = 0;
                AppendLog(gps, 7, week, ms, &e, sizeof e, 256);
                break;
            }
            case 'R': {
                StGloEphem_t e = rinexnav::ToGlo(r);
                AppendLog(glo, 723, week, ms, &e, sizeof e, 176);
                break;
            }
            case 'E': {
                StGalEphem_t e = rinexnav::ToGal(r);
                AppendLog(gal, 1122, week, ms, &e, sizeof e, 256);
                break;
            }
            case 'C': {
                StBdsEphem_t e = rinexnav::ToBds(r);
                AppendLog(bds, 1047, week, ms, &e, sizeof e, 264);
                break;
            }
            default: break;
            }
        }
        std::vector<std::vector<uint8_t>> out;
        for (auto* v : {&gps, &glo, &gal, &bds})
            if (!v->empty()) out.push_back(*v);
        return out;
    }
};

// The surveyed baseline from the master antenna to the other in the master's
// local frame: CartConvert -l.
inline bool SurveyedHeading(const Recording& rec, double* heading, std::string* err)
{
    const std::string tool = zoltest::FindOnPath("CartConvert");
    if (tool.empty()) {
        *err = "CartConvert (Debian package geographiclib-tools) is not installed: run scripts/setup";
        return false;
    }
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, "echo %.9f %.9f %.4f | %s -l %.9f %.9f %.4f", rec.otherGeo[0], rec.otherGeo[1],
                  rec.otherGeo[2], tool.c_str(), rec.masterGeo[0], rec.masterGeo[1], rec.masterGeo[2]);
    std::string out;
    double e, n, u;
    if (zoltest::RunProgram({"/bin/sh", "-c", cmd}, &out, 30000) != 0 || std::sscanf(out.c_str(), "%lf %lf %lf", &e, &n, &u) != 3) {
        *err = "CartConvert failed: " + out;
        return false;
    }
    *heading = std::atan2(e, n) / kDeg;
    if (*heading < 0) *heading += 360.0;
    return true;
}

// Heading of an ECEF baseline in the local frame at a geodetic position (deg).
inline double HeadingOf(const double b[3], const double geo[3])
{
    const double sp = std::sin(geo[0] * kDeg), cp = std::cos(geo[0] * kDeg);
    const double sl = std::sin(geo[1] * kDeg), cl = std::cos(geo[1] * kDeg);
    const double n = -sp * cl * b[0] - sp * sl * b[1] + cp * b[2];
    const double e = -sl * b[0] + cl * b[1];
    double h = std::atan2(e, n) / kDeg;
    return h < 0 ? h + 360.0 : h;
}

}  // namespace headingpair

#endif
