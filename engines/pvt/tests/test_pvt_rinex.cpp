// Known-answer test on a recorded static RINEX pair: the single-point fix of
// every epoch against the surveyed antenna position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "RinexNav.h"
#include "RinexObs.h"
#include "engine/PVT.h"

namespace
{
std::string DataDir()
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    return std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/rinex/static_1m_2024/";
}

// Keeps for every satellite the record closest to the epoch time.
void LoadNav(const rinexnav::File& nav, double sow, CEphemeris& eph)
{
    std::map<unsigned, const rinexnav::Record*> best;
    for (const auto& r : nav.records) {
        const unsigned q = rinexnav::SatIndexOf(r);
        if (q == 0) continue;
        if (r.cSys == 'E' && !rinexnav::IsInav(r)) continue;
        auto it = best.find(q);
        if (it == best.end() || std::fabs(rinexnav::EpochSow(r) - sow) < std::fabs(rinexnav::EpochSow(*it->second) - sow))
            best[q] = &r;
    }
    for (const auto& kv : best) {
        const rinexnav::Record& r = *kv.second;
        switch (r.cSys) {
        case 'G': eph.SetGpsEphem(rinexnav::ToGps(r)); break;
        case 'J': {
            StGpsEphem_t e = rinexnav::ToGps(r);
            e.uHealth = 0;  // this recording marks every QZSS record unhealthy
            eph.SetGpsEphem(e);
            break;
        }
        case 'C': eph.SetBdsEphem(rinexnav::ToBds(r)); break;
        case 'E': eph.SetGalEphem(rinexnav::ToGal(r)); break;
        case 'R': eph.SetGloEphem(rinexnav::ToGlo(r)); break;
        default: break;
        }
    }
}

bool GpsKlobuchar(const rinexnav::File& nav, StIonoParams_t& p)
{
    std::memset(&p, 0, sizeof(p));
    int got = 0;
    for (const std::string& l : nav.header) {
        if (l.size() < 60 || l.find("IONOSPHERIC CORR") == std::string::npos) continue;
        double* dst = nullptr;
        if (l.compare(0, 4, "GPSA") == 0) dst = p.dAlpha;
        else if (l.compare(0, 4, "GPSB") == 0) dst = p.dBeta;
        if (dst == nullptr) continue;
        for (int i = 0; i < 4; ++i) dst[i] = rinexnav::ParseField(l, 5 + 12 * i) ;
        ++got;
    }
    return got == 2;
}
}  // namespace

TEST(PvtRinex, StaticFixMatchesSurveyedPosition)
{
    const std::string dir = DataDir();
    rinexnav::File nav;
    rinexobs::Reader obs;
    std::ifstream posFile(dir + "base_position.txt");
    if (!rinexnav::Read(dir + "base.nav", nav) || !obs.Open(dir + "base.obs") || !posFile)
        GTEST_SKIP() << "recorded data not found under " << dir;
    double lat = 0, lon = 0, h = 0;
    posFile >> lat >> lon >> h;
    const CCoord truth = CCoord::FromGeodetic(lat * M_PI / 180.0, lon * M_PI / 180.0, h);

    auto eph = std::make_unique<CEphemeris>();
    auto pvt = std::make_unique<CL_PVT>();
    StIonoParams_t iono;
    ASSERT_TRUE(GpsKlobuchar(nav, iono));
    ASSERT_EQ(pvt->SetGpsIonoParams(iono), 1);

    auto ep = std::make_unique<StRangeEpoch_t>();
    StPvtResult_t res;
    int epochs = 0, fixes = 0;
    double sumH = 0, sumU = 0, sumV = 0;
    double maxH = 0;
    bool loaded = false;
    while (obs.Next(*ep)) {
        if (!loaded) {
            LoadNav(nav, ep->stHeader.uiMsOfWeek / 1000.0, *eph);
            loaded = true;
        }
        ++epochs;
        const int st = pvt->ProcessEpoch(ep.get(), eph.get(), nullptr, nullptr, nullptr, nullptr, nullptr, &res);
        if (st != 0) continue;
        ++fixes;
        const CCoord p(res.dX, res.dY, res.dZ);
        const double sp = std::sin(lat * M_PI / 180), cp = std::cos(lat * M_PI / 180);
        const double sl = std::sin(lon * M_PI / 180), cl = std::cos(lon * M_PI / 180);
        const double d[3] = {p.dX - truth.dX, p.dY - truth.dY, p.dZ - truth.dZ};
        const double n = -sp * cl * d[0] - sp * sl * d[1] + cp * d[2];
        const double e = -sl * d[0] + cl * d[1];
        const double u = cp * cl * d[0] + cp * sl * d[1] + sp * d[2];
        sumH += n * n + e * e;
        sumU += u * u;
        maxH = std::max(maxH, std::sqrt(n * n + e * e));
        sumV += res.stVel.dHorSpeed_mps * res.stVel.dHorSpeed_mps;
        EXPECT_EQ(+res.uiPosType, 16u);
        EXPECT_EQ(+res.stPos.uiPosType, 16u);
        EXPECT_LT(+res.stDop.fPdop, 5.0f);
        EXPECT_GT(+res.stDop.uiSatCount, 6u);
        EXPECT_EQ(+res.stPos.uiDatumId, 61u);
    }
    ASSERT_GT(epochs, 250);
    const double rmsH = std::sqrt(sumH / std::max(fixes, 1));
    const double rmsU = std::sqrt(sumU / std::max(fixes, 1));
    const double rmsV = std::sqrt(sumV / std::max(fixes, 1));
    std::printf("epochs %d fixes %d  horizontal RMS %.2f m (max %.2f)  up RMS %.2f m  speed RMS %.3f m/s\n", epochs,
                fixes, rmsH, maxH, rmsU, rmsV);
    EXPECT_GE(fixes, epochs - 5);
    EXPECT_LT(rmsH, 3.5);
    EXPECT_LT(rmsU, 3.0);
    EXPECT_LT(rmsV, 0.05);
}
