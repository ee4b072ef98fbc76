// Test helper: rnx2rtkp in kinematic mode (GPS, L1+L2, continuous ambiguity
// resolution, base position from its RINEX header) and the count of its
// fixed solutions near a known position.
#ifndef ZOL_RTCM_TESTS_RTKORACLE_H
#define ZOL_RTCM_TESTS_RTKORACLE_H

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "devices/testsupport/ZolTestSupport.h"

namespace rinextest
{
constexpr const char* kRtkKinematicConf =
    "pos1-posmode       =kinematic\npos1-frequency     =l1+2\npos1-soltype       =forward\n"
    "pos1-elmask        =15\npos1-dynamics      =off\npos1-ionoopt       =brdc\npos1-tropopt       =saas\n"
    "pos1-sateph        =brdc\npos1-navsys        =1\npos2-armode        =continuous\n"
    "pos2-gloarmode     =off\npos2-arthres       =3\nant2-postype       =rinexhead\nout-solformat      =xyz\n";

// Solutions of an rnx2rtkp .pos file (ECEF output) and those fixed within
// `tolerance` metres of `truth`.
inline void CountFixedNear(const std::string& posFile, const double truth[3], double tolerance, long* epochs,
                           long* good)
{
    *epochs = *good = 0;
    for (const zoltest::SolutionRow& r : zoltest::ReadSolutionRows(posFile)) {
        if (r.v.size() < 4) continue;
        const double x = r.v[0], y = r.v[1], z = r.v[2];
        const int q = static_cast<int>(r.v[3]);
        ++*epochs;
        const double e = std::sqrt((x - truth[0]) * (x - truth[0]) + (y - truth[1]) * (y - truth[1]) +
                                   (z - truth[2]) * (z - truth[2]));
        if (q == 1 && e < tolerance) ++*good;
    }
}
} // namespace rinextest

#endif
