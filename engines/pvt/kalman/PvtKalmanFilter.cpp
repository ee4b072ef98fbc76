/*
 * Runs an extended Kalman filter over position, clock offsets, velocity and clock drift. An epoch
 * first picks a noise scale from signal counts, then turns Doppler, velocity and static evidence
 * into process-noise densities, which Predict folds into the covariance. Predict also freezes the
 * linearization point m_adXLin and takes the snapshots that Restore goes back to. Clock-jump
 * handling and the scalar updates work on residuals taken about that point, so they must follow
 * Predict. The noise methods must precede it, because Predict consumes the densities and advances
 * m_stTime.
 */
#include "engines/pvt/kalman/PvtKalmanFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
double Sq(double x) { return x * x; }
}  // namespace

CPvtKalmanFilter::CPvtKalmanFilter()
{
    // Reset does not touch these four members, so they get their start value here; a later Reset
    // leaves their last contents in place.
    std::memset(m_adAccDensity, 0, sizeof(m_adAccDensity));
    std::memset(m_adQk, 0, sizeof(m_adQk));
    std::memset(m_adDx, 0, sizeof(m_adDx));
    std::memset(&m_stVel, 0, sizeof(m_stVel));
    Reset();
}

// Zeroes the state and restores a wide diagonal covariance. Clearing the state word makes Ready()
// false until InitFromSolution sets the bits again. The static and motion counters, the noise
// scale, the densities and m_stTime survive a Reset.
void CPvtKalmanFilter::Reset()
{
    std::memset(m_adX, 0, sizeof(m_adX));
    std::memset(m_adP, 0, sizeof(m_adP));
    std::memset(m_adPPred, 0, sizeof(m_adPPred));
    std::memset(m_adSpare, 0, sizeof(m_adSpare));
    std::memset(m_adXLin, 0, sizeof(m_adXLin));
    for (int i = 0; i < PVT_KF_STATES; ++i) {
        // These are variances: 1e6 is a sigma of 1000 for position, velocity and drift, 1e12 a
        // sigma of a million for the clock offsets at 3 to 6. Such wide values let the first
        // measurements dominate the start state.
        const double d = (i >= 3 && i <= 6) ? 1e12 : 1e6;
        m_adP[i][i] = d;
        m_adPPred[i][i] = d;
    }
    m_usStateWord = 0;
    m_dStartTimer = 0.0;
    m_dStopTimer = 0.0;
}

// Starts over at stTime. pdState is used if iMode has the bit of value 4 and the pointer is not
// null, and must then hold all 11 values; otherwise the state stays zero. The covariance keeps its
// wide Reset values either way.
void CPvtKalmanFilter::InitFromSolution(const GPSTime& stTime, const double* pdState, int iMode)
{
    Reset();
    if ((iMode & 4) && pdState != nullptr) std::memcpy(m_adX, pdState, sizeof(m_adX));
    std::memcpy(m_adXPred, m_adX, sizeof(m_adX));
    std::memcpy(m_adXLin, m_adX, sizeof(m_adX));
    // Reset has just cleared the word, so it now holds exactly the low 16 bits of iMode. iMode 7
    // completes the ready bits and the next line makes it 15; iMode 3 stays 3 and Ready() is
    // false.
    m_usStateWord = static_cast<uint16_t>(m_usStateWord | (iMode & 0xffff));
    if ((m_usStateWord & 7) == 7) m_usStateWord |= 8;
    m_stTime = stTime;
}

// Returns 1 if the covariance passes and 0 if not. It also modifies the matrix: mirrored elements
// are replaced by their average, because rounding in the updates can let the two halves drift
// apart.
int CPvtKalmanFilter::CheckCovariance()
{
    for (int i = 0; i < PVT_KF_STATES; ++i)
        for (int j = i + 1; j < PVT_KF_STATES; ++j) {
            const double m = 0.5 * (m_adP[i][j] + m_adP[j][i]);
            m_adP[i][j] = m_adP[j][i] = m;
        }
    for (int i = 0; i < PVT_KF_STATES; ++i)
        if (m_adP[i][i] < 0.0 || std::isnan(m_adP[i][i])) return 0;
    // Non-negative variances alone do not make a valid covariance, so the leading 2x2 and 3x3
    // determinants of the position block (0) and velocity block (7) are tested too. Variances 1
    // and 1 with covariance 2 pass the diagonal test but give 1 - 4 = -3 here.
    for (int b : {0, 7}) {
        const double (*P)[PVT_KF_STATES] = m_adP;
        const double m2 = P[b][b] * P[b + 1][b + 1] - P[b][b + 1] * P[b + 1][b];
        const double m3 = P[b][b] * (P[b + 1][b + 1] * P[b + 2][b + 2] - P[b + 1][b + 2] * P[b + 2][b + 1]) -
                          P[b][b + 1] * (P[b + 1][b] * P[b + 2][b + 2] - P[b + 1][b + 2] * P[b + 2][b]) +
                          P[b][b + 2] * (P[b + 1][b] * P[b + 2][b + 1] - P[b + 1][b + 1] * P[b + 2][b]);
        if (m2 < 0.0 || m3 < 0.0) return 0;
    }
    return 1;
}

// Sets m_dNoiseScale from the number of firmly locked primary signals and the share of weak, newly
// locked ones. Some combinations match no case and leave the scale as it was, so BeginEpoch has to
// restore 1.0 beforehand.
void CPvtKalmanFilter::ChooseNoiseScale(const StPvtMeasSet_t& stMeas, const StPrnChannelMap_t& stMap,
                                        const float (*pafRefCn0)[PVT_SLOTS], const StPvtSysSignal_t* pstSys)
{
    int cnt[PVT_SYSTEMS] = {0, 0, 0, 0};  // internal order GPS, GLONASS, Galileo, BDS
    int n = 0, m = 0;
    for (uint32_t i = 0; i < stMeas.uiCount && i < PVT_MAX_CHANNELS; ++i) {
        const StPvtMeas_t& r = stMeas.astMeas[i];
        const int s = static_cast<int>(r.uiSystem);
        if (s < 0 || s >= PVT_SYSTEMS) continue;
        const int p = pstSys[s].iPrimary;
        const StPvtSlot_t& x = r.astSlot[p];
        if (!r.auiPresent[p] || (x.ucFlags & 0x08)) continue;
        ++cnt[s];
        if (x.fLockTime_s > 2.0f) ++n;
        // Without a mapped channel the reference is 0, so a new lock would need a C/N0 of -2 or
        // less to count in m.
        const int ch = r.usSatIndex < PRN_MAP_SATS ? stMap.aiSatToChan[r.usSatIndex] : -1;
        const float ref = (ch >= 0 && ch < PVT_MAX_CHANNELS) ? pafRefCn0[ch][p] : 0.0f;
        if (x.fLockTime_s <= 0.01f && x.fCn0 <= ref - 2.0f) ++m;
    }
    const int g = cnt[PVT_SYS_GPS], r = cnt[PVT_SYS_GLO], e = cnt[PVT_SYS_GAL], c = cnt[PVT_SYS_BDS];
    const int systems = (g > 0) + (r > 0) + (e > 0) + (c > 0);
    // Rising limits on n, chosen by the mix of systems. For GPS with Galileo they are 6, 8 and 10:
    // n = 10 gives scale 40, n = 8 gives 10 while m/n is below 0.5, and n = 6 gives 10 or 5 under
    // the stricter ratios 0.1 and 0.2.
    int h = 8, g2 = 10, f = 12;
    switch (systems) {
    case 4: h = 12; g2 = 14; f = 17; break;
    case 3: if (e > 0) { h = 9; g2 = 11; f = 13; } else { h = 10; g2 = 12; f = 15; } break;
    case 2: if (e > 0) { h = 6; g2 = 8; f = 10; } else { h = 8; g2 = 10; f = 12; } break;
    case 1:
        if (c > 0) { h = 5; g2 = 6; f = 8; }
        else if (e > 0) { h = 4; g2 = 5; f = 6; }
        else { h = 4; g2 = 6; f = 8; }
        break;
    default: break;
    }
    const double ratio = n > 0 ? static_cast<double>(m) / n : 0.0;
    if (n >= f) {
        m_dNoiseScale = 40.0;
    } else if (n < g2) {
        if (n >= h) {
            if (ratio < 0.1) m_dNoiseScale = 10.0;
            else if (ratio < 0.2) m_dNoiseScale = 5.0;
        }
        // Overrides the values just chosen: one to three signals of GPS or BDS put the scale back
        // to 1.0, even when n is below h.
        if ((g >= 1 && g <= 3) || (c >= 1 && c <= 3)) m_dNoiseScale = 1.0;
    } else if (ratio < 0.5) {
        m_dNoiseScale = 10.0;
    }
    const GPSTime t(stMeas.usWeek, stMeas.dSecOfWeek);
    // m_stTime is still the previous filter epoch here. Across a gap of more than 5 s, in either
    // direction, the old counts cannot show a sudden loss, so they are cleared and the drop test
    // is skipped.
    if (std::fabs(t - m_stTime) > 5.0) {
        std::memset(m_ausCounts, 0, sizeof(m_ausCounts));
        return;
    }
    // A drop of more than 7 GPS and BDS signals since the last epoch, such as 18 to 10, outranks
    // all choices above.
    if ((m_ausCounts[0] + m_ausCounts[1]) - (g + c) > 7) m_dNoiseScale = 1.0;
    m_ausCounts[0] = static_cast<uint16_t>(g);
    m_ausCounts[1] = static_cast<uint16_t>(c);
    m_ausCounts[2] = static_cast<uint16_t>(r);
    m_ausCounts[3] = static_cast<uint16_t>(e);
}

// Builds an ECEF matrix with density a across the horizontal plane and b along the local up vector
// u, as a*I + (b - a)*u*u^T. At latitude and longitude 0, u is the x axis and the result is
// diag(b, a, a).
void CPvtKalmanFilter::LocalNoise(double a, double b, double out[3][3]) const
{
    const double u[3] = {std::cos(m_dLat) * std::cos(m_dLon), std::cos(m_dLat) * std::sin(m_dLon), std::sin(m_dLat)};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = (i == j ? a : 0.0) + (b - a) * u[i] * u[j];
}

// Rotates an ECEF vector into east, north and up; angles are in radians and null outputs are
// skipped. At latitude and longitude 0, (1, 2, 3) becomes up 1, east 2, north 3. The rotation
// keeps the length, so the speed equals the norm of v.
void CPvtKalmanFilter::LocalVelocity(const double* v, double dLat, double dLon, double* pdEast, double* pdNorth,
                                     double* pdUp, double* pdSpeed3d)
{
    const double sp = std::sin(dLat), cp = std::cos(dLat), sl = std::sin(dLon), cl = std::cos(dLon);
    const double east = -sl * v[0] + cl * v[1];
    const double north = -sp * cl * v[0] - sp * sl * v[1] + cp * v[2];
    const double up = cp * cl * v[0] + cp * sl * v[1] + sp * v[2];
    if (pdEast != nullptr) *pdEast = east;
    if (pdNorth != nullptr) *pdNorth = north;
    if (pdUp != nullptr) *pdUp = up;
    if (pdSpeed3d != nullptr) *pdSpeed3d = std::sqrt(east * east + north * north + up * up);
}

// Adjusts s from the static-test counts b (matches) and c (mismatches), the speed M and the
// velocity block. It reads m_stVel and both counters, so AdaptNoise calls it after updating them.
// Not all branches lower s: a small mean residual can raise it to 40 or 20.
void CPvtKalmanFilter::LimitNoiseScale(double& s, int b, int c, double M, int h) const
{
    const bool good = m_stVel.uiGood != 0;
    const double mean = m_stVel.dMeanAbs_mps;
    const int n = static_cast<int>(m_stVel.uiRows);
    const bool quiet = m_usMotion < 2 && m_usStatic == 0;
    // The comparison is strict: b = 2 with c = 6 fails it, and so does b = 0 with c = 0. The
    // counters and a low speed can still make either case static-like.
    const bool staticLike = (M <= 1.0 && m_usStatic != 0 && m_usMotion != 0) || c < 3 * b;
    if (!staticLike) {
        if (good) {
            if (mean < 0.05) s = 40.0;
            else if (mean < 0.1) s = 20.0;
            else s = std::min(s, 10.0);
        } else if (!quiet && n < h) {
            s = std::min(s, 5.0);
        }
    } else if (b < 2 * c) {
        // Mixed evidence, for example b = 5 and c = 4.
        if (!quiet && n < h) s = std::min(s, 5.0);
        else if (good && mean >= 0.15) s = std::min(s, 10.0);
    } else {
        // Matches are at least twice the mismatches, such as 9 against 2. A scale above 10 then
        // drops straight to 5 once the mean reaches 0.1.
        if (good && mean >= 0.1 && s > 10.0) s = 5.0;
        else if (!quiet && n < h) s = std::min(s, 5.0);
    }
}

// Derives the four densities that Predict reads. Before Ready() it returns at once and the
// previous densities stay in force. SetInterval and SetLatLon must be current, since the timers,
// dt and the rotations depend on them.
void CPvtKalmanFilter::AdaptNoise(const StPvtMeasSet_t& stMeas, StSatPos_t* const* ppSat,
                                  const StPvtVelocityBlock_t& stVel, int iDgpsInUse, const GPSTime& stTime,
                                  const StPvtSysSignal_t* pstSys)
{
    (void)stTime;
    if (!Ready()) return;
    m_stVel = stVel;
    const double* pos = m_adX;

    auto rangeRate = [&](const StPvtMeas_t& r, int slot) { return r.astSlot[slot].dDoppler_Hz * r.astSlot[slot].dWavelength_m; };
    auto losRate = [&](const StSatPos_t& sp) {
        const double d[3] = {sp.dX - pos[0], sp.dY - pos[1], sp.dZ - pos[2]};
        const double rho = std::sqrt(Sq(d[0]) + Sq(d[1]) + Sq(d[2]));
        if (rho <= 0.0) return 0.0;
        return (d[0] * sp.dVx + d[1] * sp.dVy + d[2] * sp.dVz) / rho;
    };

    // 1. Reference satellite.
    int ref = -1;
    // The strongest primary signal wins and a tie keeps the earlier one. Starting at -1 lets a
    // C/N0 of 0 qualify.
    float best = -1.0f;
    for (uint32_t i = 0; i < stMeas.uiCount; ++i) {
        const StPvtMeas_t& r = stMeas.astMeas[i];
        const int p = pstSys[r.uiSystem].iPrimary;
        if (!r.auiPresent[p] || ppSat[r.usSatIndex] == nullptr) continue;
        if (r.astSlot[p].fCn0 > best) { best = r.astSlot[p].fCn0; ref = static_cast<int>(i); }
    }
    double K = 0.0;
    if (ref >= 0) {
        const StPvtMeas_t& r = stMeas.astMeas[ref];
        // Measured rate minus the rate caused by satellite motion leaves the receiver clock drift
        // plus receiver motion. Subtracting K from other satellites cancels the common drift.
        K = rangeRate(r, pstSys[r.uiSystem].iPrimary) - losRate(*ppSat[r.usSatIndex]);
    }

    // 2. Dual-frequency Doppler consistency.
    int n2 = 0, differ = 0;
    for (uint32_t i = 0; i < stMeas.uiCount && n2 < 28; ++i) {
        const StPvtMeas_t& r = stMeas.astMeas[i];
        const StPvtSysSignal_t& b = pstSys[r.uiSystem];
        if (b.iFreqCount != 2 || b.iSecondary == b.iPrimary || !r.auiPresent[b.iSecondary] || !r.auiPresent[b.iPrimary])
            continue;
        ++n2;
        if (std::fabs(rangeRate(r, b.iPrimary) - rangeRate(r, b.iSecondary)) > 0.8) ++differ;
    }
    // Needs at least 8 pairs and a strict majority: of 8 pairs, 5 must differ by more than 0.8
    // m/s, while 4 are not enough.
    m_uiDopplerInconsistent = (n2 >= 8 && differ * 2 > n2) ? 1 : 0;

    // 3. Static test over GPS/QZSS.
    int bOk = 0, cBad = 0;
    for (uint32_t i = 0; i < stMeas.uiCount; ++i) {
        const StPvtMeas_t& r = stMeas.astMeas[i];
        if (r.uiSystem != PVT_SYS_GPS || ppSat[r.usSatIndex] == nullptr) continue;
        const int p = pstSys[PVT_SYS_GPS].iPrimary;
        if (!r.auiPresent[p]) continue;
        // Receiver motion projects differently on each line of sight, so it shows up as a
        // mismatch, whereas a stationary receiver leaves values near zero. A GPS reference
        // satellite counts itself as a match.
        if (std::fabs(rangeRate(r, p) - losRate(*ppSat[r.usSatIndex]) - K) < 0.12) ++bOk;
        else ++cBad;
    }
    const bool isStatic = bOk > 9 || (bOk > cBad && bOk > 3);
    // The counter saturates at 50000 rather than wrapping its 16 bits, and one failed epoch
    // restarts it from 0.
    if (isStatic) { if (m_usStatic < 50000) ++m_usStatic; }
    else m_usStatic = 0;

    // 4. Speed of a good velocity block.
    int systems = 0;
    for (int s = 0; s < PVT_SYSTEMS; ++s)
        if (pstSys[s].iFreqCount > 0) ++systems;
    // At least 10 rows must remain after taking off one per configured system, so four systems
    // need 14. Otherwise E stays 0 and the filter's own speed decides alone.
    const bool good = static_cast<int>(stVel.uiRows) - systems >= 10 && stVel.uiGood && !m_uiDopplerInconsistent;
    double E = 0.0;
    if (good) LocalVelocity(stVel.adVel_mps, m_dLat, m_dLon, nullptr, nullptr, nullptr, &E);

    // 5. Differential boost.
    double gb = 0.0;
    if (!iDgpsInUse) {
        if (m_dStopTimer < 5000.0) m_dStopTimer += m_dInterval;
        m_dStartTimer = 0.0;
        // Switching corrections on or off can shift the position solution, so extra position noise
        // lets the filter follow. After a switch-off the boost is 10 for 10 s; after a switch-on
        // it is 10 for the first second and then fades, reaching 2 at 5 s.
        if (m_dStopTimer > 0.001 && m_dStopTimer <= 10.0) gb = 10.0;
    } else {
        if (m_dStartTimer < 5000.0) m_dStartTimer += m_dInterval;
        m_dStopTimer = 0.0;
        if (m_dStartTimer > 0.001 && m_dStartTimer <= 1.0) gb = 10.0;
        else if (m_dStartTimer > 1.0 && m_dStartTimer <= 10.0) gb = 10.0 / m_dStartTimer;
    }

    // 6. Velocity-difference terms.
    const double dt = m_dInterval;
    double aH = 0.1, aV = 0.05, pH = 0.2, pV = 0.1;
    if (good && dt > 0.0) {
        const double dv[3] = {stVel.adVel_mps[0] - m_adX[7], stVel.adVel_mps[1] - m_adX[8], stVel.adVel_mps[2] - m_adX[9]};
        double de, dn, du;
        LocalVelocity(dv, m_dLat, m_dLon, &de, &dn, &du, nullptr);
        const double dh2 = de * de + dn * dn, du2 = du * du;
        // Predict multiplies by the interval again, so these give variances matching the observed
        // difference. With dt = 2 and dh2 = 0.25, aH = 0.125 yields a velocity variance of 0.25,
        // and pH = 0.5 yields a position variance of 1, the square of 2 * 0.5.
        aH = dh2 / dt;
        aV = du2 / dt;
        pH = dt * dh2;
        pV = dt * du2;
    }

    // 7. Filter velocity.
    double fe, fn, fu, I;
    LocalVelocity(&m_adX[7], m_dLat, m_dLon, &fe, &fn, &fu, &I);
    const double Vh = std::sqrt(fe * fe + fn * fn);

    // 8. Densities.
    const unsigned z = m_usStatic;
    if (good) {
        m_dQpH = gb + pH;
        m_dQpV = gb + pV;
        m_dQaH = aH;
        m_dQaV = aV;
    } else if (z >= 1 && z <= 19) {
        // Noise shrinks as the static run grows: z = 4 gives 0.25 for position and 0.0125 for
        // acceleration. The case order guarantees z is not 0 here.
        m_dQpH = m_dQpV = gb + 1.0 / z;
        m_dQaH = m_dQaV = 0.05 / z;
    } else if (z >= 20) {
        m_dQpH = m_dQpV = gb + 0.05;
        m_dQaH = m_dQaV = 0.025;
    } else if (dt > 0.0) {
        // With no good velocity block and no static run, noise grows with the square of the
        // filter's speed. At 10 m/s and dt = 1 the horizontal position term is 1 and the
        // acceleration term 0.25.
        m_dQpH = gb + dt * 0.01 * Vh * Vh;
        m_dQpV = gb + dt * 0.01 * fu * fu;
        const double k = (Vh < 3.0 && std::fabs(fu) < 3.0) ? 0.01 : 0.0025;
        m_dQaH = k * Vh * Vh / dt;
        m_dQaV = k * fu * fu / dt;
    } else {
        // No interval: keep the floors.
        m_dQpH = m_dQpV = gb + 0.01;
        m_dQaH = m_dQaV = 0.0025;
    }
    // The floors keep the covariance from collapsing, which would make the filter ignore new
    // measurements.
    m_dQaH = std::max(m_dQaH, 0.0025);
    m_dQaV = std::max(m_dQaV, 0.0025);
    m_dQpH = std::max(m_dQpH, 0.01);
    m_dQpV = std::max(m_dQpV, 0.01);

    // 9. Motion counter and noise scale.
    double sPrime = m_dNoiseScale;
    // s aliases the member and will scale the position densities; sPrime keeps the scale from
    // before the motion test for the acceleration densities.
    double& s = m_dNoiseScale;
    const double M = std::max(E, I);
    const double F = stVel.dVariance;
    if (I > 2.0 || E > 2.0) {
        m_usMotion = 0;
    } else if (I > 1.0 || E > 1.0) {
        // The cap rises smoothly from 5 at 1 m/s; at 1.5 m/s it is 5 + 1.25 * 10 = 17.5.
        s = std::min(s, 5.0 + (M * M - 1.0) * 10.0);
        m_usMotion = m_usMotion <= 3 ? 2 : static_cast<uint16_t>(m_usMotion / 2);
    } else if ((m_usStatic != 0 || m_usMotion > 1) && gb == 0.0) {
        s = std::min(s, 5.0);
        unsigned mc = m_usMotion;
        // Low variance and low speed build up the counter; a variance from 0.1 to 0.5 leaves it
        // alone, and above 0.5 it falls back to 2.
        if (F < 0.05) {
            if (M < 0.05) mc += 5;
            else if (M < 0.1) mc += 3;
            else if (M < 0.15) mc += 1;
        } else if (F < 0.1) {
            if (M < 0.1) mc += 4;
            else if (M < 0.15) mc += 2;
            else if (M < 0.2) mc += 1;
        } else if (F > 0.5) {
            mc = 2;
        }
        mc = std::min(mc, 128u);
        // Faster motion erodes the counter, so long stillness outlasts a brief disturbance. At 0.3
        // m/s, 128 becomes 32, 8, 2 and then 0, and the scale stays 0.1 while the counter exceeds
        // 1.
        if (M > 0.5) {
            mc /= 8;
            if (mc > 10) s = 0.1;
        } else {
            if (M > 0.25) mc /= 4;
            if (mc > 1) s = 0.1;
        }
        m_usMotion = static_cast<uint16_t>(mc);
    }

    // 10.
    LimitNoiseScale(sPrime, bOk, cBad, M, n2 / 2);
    // Scaling comes after the floors, so with s = 0.1 a position density of 0.01 ends at 0.001.
    m_dQaH *= sPrime;
    m_dQaV *= sPrime;
    m_dQpH *= s;
    m_dQpV *= s;
}

// Advances state and covariance to stTime, then records the result as both linearization point and
// restore point.
void CPvtKalmanFilter::Predict(const GPSTime& stTime)
{
    double dt = m_dInterval;
    // Week 0 marks a filter time that was not set, so the configured interval stands in for the
    // difference.
    if (m_stTime.usWeek != 0) dt = stTime - m_stTime;
    m_stTime = stTime;
    for (int i = 0; i < 3; ++i) m_adX[i] += dt * m_adX[7 + i];
    for (int k = 3; k <= 6; ++k) m_adX[k] += dt * m_adX[10];

    // P = Phi P Phi^T with Phi = I + dt at (i, 7 + i), i = 0..2.
    double T[PVT_KF_STATES][PVT_KF_STATES];
    // Works in two passes: T becomes Phi P by adding velocity rows to position rows, then the
    // matching columns are added to complete the product. T holds the intermediate values that the
    // second pass reads.
    std::memcpy(T, m_adP, sizeof(T));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < PVT_KF_STATES; ++j) T[i][j] += dt * m_adP[7 + i][j];
    std::memcpy(m_adP, T, sizeof(T));
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < PVT_KF_STATES; ++i) m_adP[i][j] += dt * T[i][7 + j];

    double Sp[3][3], Sa[3][3];
    LocalNoise(m_dQpH, m_dQpV, Sp);
    LocalNoise(m_dQaH, m_dQaV, Sa);
    std::memcpy(m_adAccDensity, Sa, sizeof(Sa));
    std::memset(m_adQk, 0, sizeof(m_adQk));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Acceleration noise integrated over dt reaches velocity, position and their cross
            // terms. For dt = 2 and a density of 3 this gives 6 for velocity, 8 for position and 6
            // for the cross term.
            m_adQk[i][j] = dt * Sp[i][j] + dt * dt * dt / 3.0 * Sa[i][j];
            m_adQk[i][7 + j] = m_adQk[7 + i][j] = dt * dt / 2.0 * Sa[i][j];
            m_adQk[7 + i][7 + j] = dt * Sa[i][j];
        }
    // The clock terms are added per call without dt. Their size leaves the offsets nearly free to
    // be estimated again in each epoch.
    for (int k = 3; k <= 6; ++k) m_adQk[k][k] = m_dClockNoise;
    m_adQk[10][10] = dt * m_dDriftDensity;
    for (int i = 0; i < PVT_KF_STATES; ++i)
        for (int j = 0; j < PVT_KF_STATES; ++j) m_adP[i][j] += m_adQk[i][j];

    std::memcpy(m_adXPred, m_adX, sizeof(m_adX));
    std::memcpy(m_adXLin, m_adX, sizeof(m_adX));
    std::memcpy(m_adPPred, m_adP, sizeof(m_adP));
    std::memset(m_adDx, 0, sizeof(m_adDx));
}

// Expects the residuals in w grouped in clock order, with puiCounts giving the group sizes. Large
// common offsets move from the residuals into the clock state.
void CPvtKalmanFilter::HandleClockJumps(const uint32_t* puiCounts, HdVector& w, double* pdJumps)
{
    uint32_t first = 0;
    for (int g = 0; g < 4; ++g) {
        const int k = 3 + g;
        const uint32_t n = puiCounts[g];
        if (pdJumps != nullptr) pdJumps[g] = 0.0;
        if (n > 0) {
            double mean = 0.0;
            for (uint32_t i = first; i < first + n && i < w.Length(); ++i) mean += w[i];
            mean /= n;
            if (std::fabs(mean) > 1000.0) {
                if (pdJumps != nullptr) pdJumps[g] = mean;
                // State and linearization point shift together, or ScalarUpdate would subtract the
                // jump a second time. Residuals 300010 and 299990 give a shift of 300000 and
                // become 10 and -10.
                m_adX[k] += mean;
                m_adXLin[k] = m_adX[k];
                for (uint32_t i = first; i < first + n && i < w.Length(); ++i) w[i] -= mean;
            }
        } else if (m_adP[k][k] < 1e12) {
            // A system without rows loses its correlations and its offset, so a stale clock cannot
            // influence the solution when the system returns.
            for (int j = 0; j < PVT_KF_STATES; ++j) m_adP[k][j] = m_adP[j][k] = 0.0;
            m_adP[k][k] = 1e12;
            m_adX[k] = 0.0;
        }
        first += n;
    }
}

// Applies one measurement with weight w, the inverse of its variance, so no matrix inversion is
// needed. Returns 0 with state and covariance untouched if the innovation variance S is not
// positive and finite. With P = 4, h = 1, w = 1 and z = 5, S is 5, the correction 4, the new
// variance 0.8 and the postfit 1.
int CPvtKalmanFilter::ScalarUpdate(const double* h, double y, double w, double* pdPostfit)
{
    double z = y;
    // y refers to m_adXLin, but earlier updates have moved m_adX, so their effect is taken out
    // before the gain is applied.
    for (int i = 0; i < PVT_KF_STATES; ++i) z -= h[i] * (m_adX[i] - m_adXLin[i]);
    double Ph[PVT_KF_STATES];
    double S = w > 0.0 ? 1.0 / w : 0.0;
    for (int i = 0; i < PVT_KF_STATES; ++i) {
        double s = 0.0;
        for (int j = 0; j < PVT_KF_STATES; ++j) s += m_adP[i][j] * h[j];
        Ph[i] = s;
        S += h[i] * s;
    }
    if (!(S > 0.0) || !std::isfinite(S)) return 0;
    double hdx = 0.0;
    for (int i = 0; i < PVT_KF_STATES; ++i) {
        const double K = Ph[i] / S;
        m_adDx[i] = K * z;
        m_adX[i] += m_adDx[i];
        hdx += h[i] * m_adDx[i];
    }
    // P = P - K h P = P - Ph Ph^T / S.
    for (int i = 0; i < PVT_KF_STATES; ++i)
        for (int j = 0; j < PVT_KF_STATES; ++j) m_adP[i][j] -= Ph[i] * Ph[j] / S;
    if (pdPostfit != nullptr) *pdPostfit = z - hdx;
    return 1;
}

// Maps the four columns of G to states 7 to 10. Rows that ScalarUpdate rejects are skipped
// silently.
void CPvtKalmanFilter::UpdateDoppler(const HdVector& y, const HdMatrix& G, const HdVector& W, int n)
{
    double h[PVT_KF_STATES];
    for (int i = 0; i < n; ++i) {
        std::memset(h, 0, sizeof(h));
        for (int c = 0; c < 4; ++c) h[7 + c] = G(i, c);
        ScalarUpdate(h, y[i], W[i], nullptr);
    }
}

// Maps the seven columns of A to states 0 to 6 and takes the weights from the diagonal of P,
// ignoring correlations. Velocity is corrected as well, through its covariance with position.
int CPvtKalmanFilter::UpdateRanges(const HdMatrix& A, const HdVector& w, const HdMatrix& P, const uint32_t* puiCounts,
                                   const uint32_t* puiSats, int iStates, HdVector& v)
{
    (void)puiCounts;
    (void)puiSats;
    (void)iStates;
    const uint32_t n = A.Rows();
    double h[PVT_KF_STATES];
    for (uint32_t i = 0; i < n; ++i) {
        std::memset(h, 0, sizeof(h));
        for (int c = 0; c < 7; ++c) h[c] = A(i, c);
        ScalarUpdate(h, w[i], P(i, i), nullptr);
    }
    v.SetSize(n);
    for (uint32_t i = 0; i < n; ++i) {
        // Residuals are computed after all rows are applied, so they belong to the final state
        // rather than to the moment each row was used.
        double s = w[i];
        for (int c = 0; c < 7; ++c) s -= A(i, c) * (m_adX[c] - m_adXLin[c]);
        v[i] = s;
    }
    return 1;
}

// Undoes the updates since Predict, including any clock shift from HandleClockJumps, because the
// snapshots were taken earlier.
void CPvtKalmanFilter::Restore()
{
    std::memcpy(m_adP, m_adPPred, sizeof(m_adP));
    std::memcpy(m_adX, m_adXPred, sizeof(m_adX));
    std::memcpy(m_adXLin, m_adXPred, sizeof(m_adX));
}

// x receives all 11 states, but Q covers just position and clock offsets.
void CPvtKalmanFilter::GetSolution(HdVector& x, HdMatrix& Q) const
{
    x.SetSize(PVT_KF_STATES);
    for (int i = 0; i < PVT_KF_STATES; ++i) x[i] = m_adX[i];
    Q.SetSize(7, 7);
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j) Q(i, j) = m_adP[i][j];
}
