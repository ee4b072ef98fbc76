// Propagation of the latest solution message to an event time.
#include "engines/pvt/engine/PVT.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gnss/sbas/sbas_correction.h"
#include "engines/pvt/solution/FunMsgFormat.h"
#include "gnss/stat/Chi2Table.h"

#include "engines/pvt/engine/PvtEngineTables.h"
#include "common/util/ByteOrder.h"

// ---------------------------------------------------------------------------
// Propagation to an event time

namespace
{

// Reads the message's own time: the week at offset 14 and milliseconds of the week at offset 16,
// turned into seconds.
GPSTime SolutionTime(const uint8_t* m)
{
    return GPSTime(LoadLe<uint16_t>(m, 14), LoadLe<uint32_t>(m, 16) / 1000.0);
}
}  // namespace

// Keeps the two latest solutions for PropagateToTime. A message whose status word at offset 28 is
// nonzero replaces the current one only if none is held yet or the held one is more than 2 s
// older. The buffer must be at least as long as m_aucSolCur.
int CL_PVT::InputBestSolution(const uint8_t* m)
{
    if (m == nullptr) return 1;
    const GPSTime t = SolutionTime(m);
    const bool bHave = m_stSolCurTime.usWeek != 0;
    if (LoadLe<uint32_t>(m, 28) == 0 || !bHave || (t - m_stSolCurTime) > 2.0) {
        // The current record moves to the previous place before it is overwritten, provided it is
        // valid or more than 2 s newer than the one there.
        if (bHave && m_stSolCurTime > m_stSolPrevTime &&
            (LoadLe<uint32_t>(m_aucSolCur, 28) == 0 || (m_stSolCurTime - m_stSolPrevTime) > 2.0)) {
            std::memcpy(m_aucSolPrev, m_aucSolCur, sizeof(m_aucSolPrev));
            m_stSolPrevTime = m_stSolCurTime;
        }
        if (!bHave || (t - m_stSolCurTime) != 0.0) {
            std::memcpy(m_aucSolCur, m, sizeof(m_aucSolCur));
            m_stSolCurTime = t;
        }
    }
    return 1;
}

// Works on the copy W, so the stored solutions stay unchanged and one solution can serve several
// events. Up to 0.02 s after the solution, or before it, the position is not moved.
int CL_PVT::PropagateToTime(const uint8_t* ev, StSolutionAccuracy_t* out)
{
    if (ev == nullptr || out == nullptr) return 1;
    std::memset(out, 0, sizeof(*out));
    uint8_t W[184];
    std::memcpy(W, m_aucSolCur, sizeof(W));
    const GPSTime te(LoadLe<uint16_t>(ev, 32), LoadLe<uint32_t>(ev, 36) + LoadLe<uint32_t>(ev, 40) * 1e-9);
    const double dt = te - m_stSolCurTime;
    bool bDiffAge = true;
    auto addAge = [&W](size_t off, double d) { StoreLe<float>(W, off, static_cast<float>(LoadLe<float>(W, off) + d)); };
    if (dt > 0.02) {
        // From 4 s on, or with an invalid solution, nothing is extrapolated. Position and velocity
        // are both marked invalid and the age at offset 172 grows by dt.
        if (dt >= 4.0 || LoadLe<uint32_t>(W, 28) != 0) {
            StoreLe<uint32_t>(W, 28, 1);
            StoreLe<uint32_t>(W, 32, 1);
            addAge(172, dt);
            bDiffAge = false;
        } else {
            const double D = m_stSolCurTime - m_stSolPrevTime;
            const uint8_t* P = m_aucSolPrev;
            // The previous solution helps only if it is valid, of the same type and at most 2 s
            // older. A zero interval also ends here, which keeps the divisions by D below from
            // being reached.
            bool bInconsistent = D == 0.0 || LoadLe<uint32_t>(W, 36) != LoadLe<uint32_t>(P, 36) ||
                                 LoadLe<uint32_t>(P, 28) != 0 || D > 2.0;
            for (int k = 0; k < 3 && !bInconsistent; ++k) {
                // The velocity implied by the two positions must agree with the reported one
                // within 20 m/s on each axis.
                const double vp = (LoadLe<double>(W, 40 + 8 * k) - LoadLe<double>(P, 40 + 8 * k)) / D;
                if (std::fabs(vp - LoadLe<double>(W, 64 + 8 * k)) > 20.0) bInconsistent = true;
            }
            const bool bVel = LoadLe<uint32_t>(W, 32) == 0;
            double v[3] = {0, 0, 0}, inc[3] = {0, 0, 0}, vvar[3] = {0, 0, 0}, vout[3] = {0, 0, 0};
            bool bApply = true;
            for (int k = 0; k < 3; ++k) {
                const double vc = LoadLe<double>(W, 64 + 8 * k);
                // The step of 16 bytes per axis is the diagonal step of a 3x3 float matrix; l is
                // the velocity variance and e below sums the position variances of both solutions.
                const double l = LoadLe<float>(W, 124 + 16 * k);
                if (bInconsistent) {
                    if (bVel) {
                        v[k] = vc;
                        inc[k] = dt * dt * l;
                        vvar[k] = l + 2.0 * dt * dt * l;
                        vout[k] = vc;
                    }
                } else if (bVel) {
                    const double vp = (LoadLe<double>(W, 40 + 8 * k) - LoadLe<double>(P, 40 + 8 * k)) / D;
                    const double e = LoadLe<float>(W, 88 + 16 * k) + LoadLe<float>(P, 88 + 16 * k);
                    // Each velocity is weighted with the other's variance, so the surer one
                    // dominates. With e = 3, l = 1, vc = 10 and vp = 14 the result is 44 / 4 = 11.
                    v[k] = (e * vc + vp * l) / (e + l);
                    if (D <= 0.2 || LoadLe<uint32_t>(P, 32) != 0) {
                        inc[k] = e * l / (e + l) + dt * std::fabs(vp - vc);
                        vout[k] = (vc * inc[k] + l * v[k]) / (l + inc[k]);
                        vvar[k] = l + dt * inc[k] * 0.5;
                    } else {
                        // The acceleration enters the output velocity and the variances, not the
                        // position step. A change from 10 to 12 m/s over 1 s gives a = 2; at dt =
                        // 0.5 the velocity gains 1 m/s and its variance 0.125.
                        const double a = (vc - LoadLe<double>(P, 64 + 8 * k)) / D;
                        const double g = dt * dt * std::fabs(a);
                        inc[k] = e * l / (e + l) + dt * g / 3.0;
                        vvar[k] = l + g * 0.25;
                        vout[k] = (vc * inc[k] + l * v[k]) / (l + inc[k]) + dt * a;
                    }
                } else {
                    bApply = false;
                }
            }
            if (!bInconsistent && !bVel) {
                StoreLe<uint32_t>(W, 28, 1);
                StoreLe<uint32_t>(W, 32, 1);
                StoreLe<uint32_t>(W, 36, 0);
                addAge(172, dt);
            }
            if (bApply) {
                for (int k = 0; k < 3; ++k) {
                    StoreLe<double>(W, 40 + 8 * k, LoadLe<double>(W, 40 + 8 * k) + dt * v[k]);
                    StoreLe<float>(W, 88 + 16 * k, static_cast<float>(LoadLe<float>(W, 88 + 16 * k) + inc[k]));
                    StoreLe<float>(W, 124 + 16 * k, static_cast<float>(vvar[k]));
                    StoreLe<double>(W, 64 + 8 * k, vout[k]);
                }
            }
        }
    }
    if (bDiffAge && LoadLe<uint32_t>(W, 36) == POSTYPE_PSRDIFF) addAge(168, dt);
    // The coordinates are read before their bytes are overwritten with degrees and height. g stays
    // in radians for the rotation that follows.
    const StGeodeticPos_t g = XyzToGeodetic(LoadLe<double>(W, 40), LoadLe<double>(W, 48), LoadLe<double>(W, 56));
    StoreLe<double>(W, 40, g.dLat * kRadToDegIcd);
    StoreLe<double>(W, 48, g.dLon * kRadToDegIcd);
    StoreLe<double>(W, 56, g.dHeight);
    HdMatrix& R = m_mRProp;
    EcefToLocalRotation(R, g.dLat, g.dLon);
    RotateSolutionAccuracy(out, W, R);
    std::memcpy(out->aucHeader, ev, sizeof(out->aucHeader));
    return 1;
}
