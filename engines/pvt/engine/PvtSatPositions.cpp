// Satellite positions of the single-point engine: broadcast and extended
// ephemerides, issue-of-data choice, elevation and azimuth.
#include "gnss/constants/GnssConstants.h"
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

// Gives the angle from north towards east in the range 0 to two pi. A direction due west has north
// 0 and east -1, so atan2 returns -pi/2 and the result is 3 pi/2. Two vanishing components give 0.
double AzimuthFromEnu(double dNorth, double dEast)
{
    if (std::fabs(dNorth) < 1e-10 && std::fabs(dEast) < 1e-10) return 0.0;
    double a = std::atan2(dEast, dNorth);
    if (a < 0.0) a += kTwoPiIcd;
    return a;
}

// ---------------------------------------------------------------------------
// Satellite positions

void SetGpsExtEphem(CL_PVT* pEngine, const uint8_t* pucRecord)
{
    if (pEngine == nullptr || pucRecord == nullptr) return;
    StGpsExtEphem_t rec;
    // Copying avoids any alignment demand on the byte pointer; the caller must provide a full
    // record. The PRN then indexes the table directly, hence the range check.
    std::memcpy(&rec, pucRecord, sizeof(rec));
    if (rec.ucPrn < 1 || rec.ucPrn > 37) return;
    StGpsExtEphem_t& held = pEngine->m_astExtEphem[rec.ucPrn];
    // A record with the same status, reference time and PRN leaves the held one alone, even if
    // other fields differ.
    if (held.ucStatus != rec.ucStatus || held.dToe != rec.dToe || held.ucPrn != rec.ucPrn) held = rec;
}

namespace
{
// Brings a time difference into half a week either way, so that times on both sides of a week
// change compare correctly. Time 100 against a reference of 604000 gives -603900 and folds to 900
// s. It folds once, so the input must lie within one and a half weeks.
double FoldWeek(double dt)
{
    if (dt > 302400.0) return dt - kSecondsPerWeek_s;
    if (dt < -302400.0) return dt + kSecondsPerWeek_s;
    return dt;
}
}  // namespace

// Computes position, velocity and clock of a GPS satellite from its extended ephemeris. t is the
// transmission time by the satellite clock and tau the signal travel time. It returns 0 and leaves
// out untouched for a missing or unhealthy record, or one more than three hours from its reference
// time.
int CL_PVT::ComputeCnavOrbit(unsigned q, const CCoord& rcv, StSatPos_t& out, double t, double tau) const
{
    if (q < 1 || q > 37) return 0;
    const StGpsExtEphem_t& e = m_astExtEphem[q];
    if (e.ucPrn != q || e.ucStatus != 0) return 0;
    const double dt = FoldWeek(t - e.dToc);
    double clk = e.dAf0 + (e.dAf1 + e.dAf2 * dt) * dt;
    // The clock offset is removed first, since the orbit is defined in system time. The
    // relativistic part is still missing here because it needs the eccentric anomaly; it is added
    // further down.
    const double tk = FoldWeek((t - clk) - e.dToe);
    if (std::fabs(tk) > 10800.0) return 0;
    const double A0 = 26559710.0 + e.dDeltaA;
    // The rate of the mean motion enters with one half because n is multiplied by tk again for the
    // mean anomaly. The reference motion uses A0, while the radius uses the axis A that changes
    // with tk.
    const double n = std::sqrt(kGmGps_m3ps2 / (A0 * A0 * A0)) + e.dDeltaN + 0.5 * e.dDeltaNDot * tk;
    const double A = A0 + e.dADot * tk;
    double M = e.dM0 + n * tk;
    while (M < 0.0) M += kTwoPiIcd;
    while (M >= kTwoPiIcd) M -= kTwoPiIcd;
    double E = M;
    // The error shrinks by about the eccentricity per round, so five fixed rounds suffice for
    // nearly circular orbits: at 0.02 it falls below 1e-9 rad.
    for (int i = 0; i < 5; ++i) E = M + e.dEcc * std::sin(E);
    // The relativistic clock term. With an eccentricity of 0.01 and a square root of A near 5154
    // it reaches about 2.3e-8 s, or 7 m of range.
    clk += -4.442807633e-10 * e.dEcc * std::sqrt(A) * std::sin(E);
    const double sE = std::sin(E), cE = std::cos(E);
    const double nu = std::atan2(std::sqrt(1.0 - e.dEcc * e.dEcc) * sE, cE - e.dEcc);
    const double phi = nu + e.dOmega;
    const double s2 = std::sin(2.0 * phi), c2 = std::cos(2.0 * phi);
    const double u = phi + e.dCus * s2 + e.dCuc * c2;
    const double r = A * (1.0 - e.dEcc * cE) + e.dCrs * s2 + e.dCrc * c2;
    const double inc = e.dI0 + e.dIDot * tk + e.dCis * s2 + e.dCic * c2;
    // Derivatives for the velocity.
    const double Edot = n / (1.0 - e.dEcc * cE);
    const double nudot = Edot * std::sqrt(1.0 - e.dEcc * e.dEcc) / (1.0 - e.dEcc * cE);
    const double udot = nudot * (1.0 + 2.0 * (e.dCus * c2 - e.dCuc * s2));
    const double rdot = A * e.dEcc * sE * Edot + e.dADot * (1.0 - e.dEcc * cE) + 2.0 * nudot * (e.dCrs * c2 - e.dCrc * s2);
    const double idot = e.dIDot + 2.0 * nudot * (e.dCis * c2 - e.dCic * s2);
    const double xo = r * std::cos(u), yo = r * std::sin(u);
    const double xod = rdot * std::cos(u) - r * udot * std::sin(u);
    const double yod = rdot * std::sin(u) + r * udot * std::cos(u);

    double travel = tau;
    double pos[3] = {0, 0, 0}, vel[3] = {0, 0, 0};
    // The first pass uses the travel time from the pseudorange, which still contains the clock
    // errors; the second uses the geometric range. The earth turns while the signal travels, and
    // 0.07 s moves the satellite about 136 m in the rotating frame.
    for (int pass = 0; pass < 2; ++pass) {
        const double Om = e.dOmega0 + (e.dOmegaDot - kEarthRotation_radps) * tk - kEarthRotation_radps * (e.dToe + travel);
        const double cO = std::cos(Om), sO = std::sin(Om), ci = std::cos(inc), si = std::sin(inc);
        pos[0] = xo * cO - yo * ci * sO;
        pos[1] = xo * sO + yo * ci * cO;
        pos[2] = yo * si;
        const double d[3] = {pos[0] - rcv.dX, pos[1] - rcv.dY, pos[2] - rcv.dZ};
        const double rho = std::sqrt(Sq(d[0]) + Sq(d[1]) + Sq(d[2]));
        // Range rate along the line of sight, then the rotation rate it implies.
        double rate = e.dOmegaDot - kEarthRotation_radps;
        // The rotation rate depends on the range rate, which in turn needs the velocity. The
        // second round works with the rate corrected by the first.
        for (int it = 0; it < 2; ++it) {
            vel[0] = xod * cO - yod * ci * sO + yo * si * sO * idot - pos[1] * rate;
            vel[1] = xod * sO + yod * ci * cO - yo * si * cO * idot + pos[0] * rate;
            vel[2] = yod * si + yo * ci * idot;
            const double rhodot = rho > 0.0 ? (d[0] * vel[0] + d[1] * vel[1] + d[2] * vel[2]) / rho : 0.0;
            rate = e.dOmegaDot - kEarthRotation_radps * (1.0 + rhodot / kSpeedOfLight_mps);
        }
        if (pass == 0) travel = rho / kSpeedOfLight_mps;
    }
    // The output is cleared only now, after the last failure exit, so fields not set below, such
    // as elevation and azimuth, are zero.
    std::memset(&out, 0, sizeof(out));
    out.dX = pos[0];
    out.dY = pos[1];
    out.dZ = pos[2];
    out.dVx = vel[0];
    out.dVy = vel[1];
    out.dVz = vel[2];
    out.dClkBias = clk;
    out.dTgd1 = e.fTgd_s;
    out.dTgd2 = e.fTgd_s;
    out.usSatIndex = static_cast<uint16_t>(q);
    // This orbit source supplies no broadcast issue number, so the field is filled with 0xFFFF.
    out.usIode = 0xFFFF;
    return 1;
}

// Returns 1 if the current ephemeris is present, healthy, belongs to q and has a clock reference
// time within three hours of stTime. For BDS, iKind 1 selects the BDS-3 record and other values
// the legacy one; for the other systems iKind has no effect.
int CL_PVT::CheckEphemerisAge(CEphemeris* pEphem, const GPSTime& stTime, int iSys, unsigned q, int iKind) const
{
    if (pEphem == nullptr) return 0;
    double toe = 0.0, toc = 0.0, af0 = 0.0, af1 = 0.0, af2 = 0.0;
    if (iSys == PVT_SYS_BDS && iKind == 1) {
        const StBds3Ephem_t* e = pEphem->GetCurrentBds3Ephem(q);
        if (e == nullptr || e->ucSatIndex != q || e->ucHealth != 0) return 0;
        toe = e->dToe; toc = e->dToc; af0 = e->dA0; af1 = e->dA1; af2 = e->dA2;
    } else if (iSys == PVT_SYS_BDS) {
        const StBdsEphem_t* e = pEphem->GetBdsEphem(q, EPHEM_KEY_CURRENT);
        if (e == nullptr || e->uSatIndex != q || e->uHealth != 0) return 0;
        toe = e->dToe; toc = e->dToc; af0 = e->dA0; af1 = e->dA1; af2 = e->dA2;
    } else {
        const StGpsEphem_t* e = pEphem->GetGpsEphem(q, EPHEM_KEY_CURRENT);
        if (e == nullptr || e->uSatIndex != q || e->uHealth != 0) return 0;
        toe = e->dToe; toc = e->dToc; af0 = e->dAf0; af1 = e->dAf1; af2 = e->dAf2;
    }
    const double dt1 = FoldWeek(stTime.dSeconds - toe);
    double dt2 = stTime.dSeconds - toc;
    dt2 -= af0 + (af1 + af2 * dt1) * dt1;
    dt2 = FoldWeek(dt2);
    return std::fabs(dt2) <= 10800.0 ? 1 : 0;
}

// Decides for the whole epoch which ephemeris sources are used and stores the answer in
// m_iCnavWord and m_iBds3Word. ComputeSatPositions calls it ahead of its satellite loop, which
// reads both words. With an empty or oversized epoch the earlier words stay in force.
void CL_PVT::CheckCnavAndBds3(const StRangeEpoch_t* pstEpoch, CEphemeris* pEphem)
{
    if (pstEpoch->uiObsCount == 0 || pstEpoch->uiObsCount > PVT_MAX_OBS || pEphem == nullptr) return;
    int broadcast = 0, extended = 0;
    bool seenGps[38] = {};
    uint16_t bdsAge[224] = {};  // 0x001/0x100 legacy fresh/stale, 0x002/0x200 BDS-3
    bool bdsChecked[224] = {};
    // Counts per signal family: B1I, B2I, B3I, B1C, B2a; [0] fresh legacy, [1] fresh BDS-3.
    int fam[2][5] = {};
    for (uint32_t i = 0; i < pstEpoch->uiObsCount; ++i) {
        const StRangeObs_t& o = pstEpoch->astObs[i];
        if (!(o.uiTrackStatus & 0x1000) || o.fCn0 < 26.0f) continue;
        const unsigned q = o.usSatIndex;
        if (q < 1 || q > PVT_MAX_SATINDEX) continue;
        const int sys = SystemOfStatus(o.uiTrackStatus, q);
        if (sys == PVT_SYS_GPS && q <= 37) {
            // GPS counts satellites, so further signals of one already seen are skipped. The BDS
            // counts below are per signal; there just the age check is done once per satellite.
            if (seenGps[q]) continue;
            seenGps[q] = true;
            if (pEphem->HasHealthyEphem(q)) ++broadcast;
            if (HasExtendedEphemeris(q)) ++extended;
        } else if (sys == PVT_SYS_BDS && pEphem->HasHealthyEphem(q)) {
            if (!bdsChecked[q]) {
                bdsChecked[q] = true;
                bdsAge[q] = static_cast<uint16_t>((CheckEphemerisAge(pEphem, m_stTime, sys, q, 0) ? 0x001 : 0x100) |
                                                  (CheckEphemerisAge(pEphem, m_stTime, sys, q, 1) ? 0x002 : 0x200));
            }
            // Both ephemerides are stale, so the satellite supports neither choice. If both are
            // fresh, it is counted in both rows.
            if ((bdsAge[q] & 0x300) == 0x300) continue;
            const uint32_t sig = (o.uiTrackStatus >> 21) & 0x1f;
            int f = -1;
            if (sig == 0) f = 0;
            else if (sig == 17) f = 1;
            else if (sig == 21) f = 2;
            else if (sig == 8 || sig == 23) f = 3;
            else if (sig == 12 || sig == 28) f = 4;
            if (f < 0) continue;
            if (bdsAge[q] & 0x001) ++fam[0][f];
            if (bdsAge[q] & 0x002) ++fam[1][f];
        }
    }
    // The extended ephemerides are enabled only when they cover more satellites than the broadcast
    // ones: 8 against 6 gives 2, while 8 against 8 gives 1.
    m_iCnavWord = (extended != 0 && extended > broadcast) ? 2 : 1;
    Debug("cnav,%d,%d;%d;", broadcast, extended, m_iCnavWord);
    // L and N pair the signals with their own ephemeris generation, legacy and BDS-3. L3 and N2
    // are the crossed cases: legacy signals with BDS-3 data, and B1C or B2a with legacy data.
    const int L = std::max(fam[0][0], std::max(fam[0][1], fam[0][2]));
    const int N = std::max(fam[1][3], fam[1][4]);
    const int L3 = std::max(fam[1][0], std::max(fam[1][1], fam[1][2]));
    const int N2 = std::max(fam[0][3], fam[0][4]);
    int w;
    // Matching generations come first and need more than 5 signals; the crossed cases follow. Bit
    // 0x10 selects the BDS-3 ephemeris, and 0x100 goes with the cases where B1C or B2a lead. With
    // L = 4 and N = 7 the word is 0x110; with L = 8 and N = 7 it is 0.
    if (L >= N && L > 5) w = 0;
    else if (N > 5 && N > L) w = 0x110;
    else if (N2 >= L3 && N2 > 5) w = 0x100;
    else if ((L3 <= N2 || L3 < 6) && std::max(L3, N) <= std::max(L, N2) && (N < N2 || N <= L)) w = 0;
    else w = 0x10;
    m_iBds3Word = w;
    Debug("ckbd3,%02x;%d,%d;%d,%d;%d,%d;%d,%d;", w, fam[0][0], fam[0][2], fam[1][3], fam[1][4], fam[1][0], fam[1][2],
          fam[0][3], fam[0][4]);
}

// Turns the line from receiver to satellite into local north, east and up and stores both angles
// in radians. It returns 0 with both angles zero if no direction can be formed.
int CL_PVT::SetElevationAzimuth(StSatPos_t& stSat, const CCoord& stRcv)
{
    const double s[3] = {stSat.dX, stSat.dY, stSat.dZ};
    const double r[3] = {stRcv.dX, stRcv.dY, stRcv.dZ};
    for (int i = 0; i < 3; ++i) {
        // A zero or absurdly large coordinate on either side is taken as a missing position. A
        // receiver still at 0, 0, 0 ends here.
        if (std::fabs(s[i]) < 1e-10 || std::fabs(s[i]) > 1e10 || std::fabs(r[i]) < 1e-10 || std::fabs(r[i]) > 1e10) {
            stSat.fElevation = 0.0f;
            stSat.fAzimuth = 0.0f;
            return 0;
        }
    }
    // The receiver's latitude and longitude terms, worked out again only
    // for another position (one position serves all satellites of an epoch).
    struct Local {
        double r[3];
        double sp, cp, sl, cl;
        bool valid;
    };
    // Each thread holds its own copy, so no lock is needed. The comparison is on the exact bytes,
    // and the slightest move of the receiver refreshes the terms.
    static thread_local Local local = {{0.0, 0.0, 0.0}, 0.0, 0.0, 0.0, 0.0, false};
    if (!local.valid || std::memcmp(local.r, r, sizeof r) != 0) {
        const StGeodeticPos_t g = stRcv.ToGeodetic();
        std::memcpy(local.r, r, sizeof r);
        local.sp = std::sin(g.dLat);
        local.cp = std::cos(g.dLat);
        local.sl = std::sin(g.dLon);
        local.cl = std::cos(g.dLon);
        local.valid = true;
    }
    const double d[3] = {s[0] - r[0], s[1] - r[1], s[2] - r[2]};
    const double sp = local.sp, cp = local.cp, sl = local.sl, cl = local.cl;
    // The difference vector is not normalised, because both angles depend on ratios of the
    // components alone.
    const double north = -sp * cl * d[0] - sp * sl * d[1] + cp * d[2];
    const double east = -sl * d[0] + cl * d[1];
    const double up = cp * cl * d[0] + cp * sl * d[1] + sp * d[2];
    if (std::fabs(north) < 1e-20 && std::fabs(east) < 1e-20) {
        stSat.fElevation = 0.0f;
        stSat.fAzimuth = 0.0f;
        return 0;
    }
    stSat.fElevation = static_cast<float>(std::atan(up / std::sqrt(north * north + east * east)));
    stSat.fAzimuth = static_cast<float>(AzimuthFromEnu(north, east));
    return 1;
}

// Fills m_astSatPos and points m_apSatPos at the entries by satellite index, returning their
// number. A null pointer is how AdaptSignals and ConvertObservations recognise a satellite without
// position, so this has to run before them in an epoch.
int CL_PVT::ComputeSatPositions(const StRangeEpoch_t* pstEpoch, CEphemeris* pEphem, const StPvtResult_t& stResult)
{
    const CCoord rcv(stResult.dX, stResult.dY, stResult.dZ);
    // The sum is a squared distance, so the test means less than about 32 m from the earth's
    // centre, which stands for no position at all.
    m_iNoRcvPos = (Sq(rcv.dX) + Sq(rcv.dY) + Sq(rcv.dZ)) < 1000.0 ? 1 : 0;
    // Pointers and positions are cleared together and before the early return, so a rejected epoch
    // leaves no pointer to an old position.
    std::memset(m_astSatPos, 0, sizeof(m_astSatPos));
    std::memset(m_apSatPos, 0, sizeof(m_apSatPos));
    m_iSatPosCount = 0;
    if (pstEpoch->uiObsCount > PVT_MAX_OBS || pEphem == nullptr) return 0;

    CheckCnavAndBds3(pstEpoch, pEphem);
    bool done[224];
    std::memset(done, 0, sizeof(done));
    const double t = pstEpoch->stHeader.uiMsOfWeek / 1000.0;
    for (uint32_t i = 0; i < pstEpoch->uiObsCount; ++i) {
        const StRangeObs_t& o = pstEpoch->astObs[i];
        const unsigned q = o.usSatIndex;
        if (q < 1 || q > PVT_MAX_SATINDEX || done[q]) continue;
        const int sys = SystemOfStatus(o.uiTrackStatus, q);
        if (sys > 3) continue;
        // Marked before the computation, so the first observation with a known system decides, and
        // its pseudorange supplies the travel time. A satellite that fails is not tried again with
        // its next signal.
        done[q] = true;
        const double tau = o.dPsr / kSpeedOfLight_mps;
        StSatPos_t sp;
        std::memset(&sp, 0, sizeof(sp));
        // The extended ephemeris is a substitute: it is used for a GPS satellite without healthy
        // broadcast data, and only when CheckCnavAndBds3 enabled that source.
        if (sys == PVT_SYS_GPS && !pEphem->HasHealthyEphem(q) && HasExtendedEphemeris(q) && (m_iCnavWord & 2)) {
            if (m_iSatPosCount >= PVT_MAX_CHANNELS) continue;
            if (!ComputeCnavOrbit(q, rcv, sp, t - tau, tau)) {
                Debug("L1cF,%d;", q);
                continue;
            }
            SetElevationAzimuth(sp, rcv);
            m_astSatPos[m_iSatPosCount] = sp;
            m_apSatPos[q] = &m_astSatPos[m_iSatPosCount];
            ++m_iSatPosCount;
            continue;
        }
        if (!pEphem->HasHealthyEphem(q)) {
            if (sys == PVT_SYS_GPS && q >= 33) Debug("EphFail:%d,", q);
            continue;
        }
        if (m_iSatPosCount >= PVT_MAX_CHANNELS) continue;
        const unsigned kind = (sys == PVT_SYS_BDS && (m_iBds3Word & 0x10)) ? 3u : 0u;
        // The issue of data follows the corrections in use, so that a
        // corrected satellite is computed from the ephemeris its correction
        // refers to: an RTCM 2.3 correction names its own issue.
        unsigned key = EPHEM_KEY_CURRENT;
        const StDgpsCorr_t* corr = nullptr;
        if (m_iDgpsInUse) {
            // The correction is looked up even where it does not choose the issue, because the
            // comparison after the computation needs it too.
            corr = DgpsCorrSetFindValid(&m_stCorr, q, m_stTime);
            if (!m_iRtcm3Base && sys != PVT_SYS_BDS && corr != nullptr) key = corr->usIod;
        } else if (m_iPositionValid && m_pSbas != nullptr) {
            // With no differential corrections in use but a valid position, the issue comes from
            // the SBAS data. BDS and Galileo return to the current ephemeris.
            key = SbasGetIode(m_pSbas, m_stTime, static_cast<int>(q));
            if (sys == PVT_SYS_BDS || sys == PVT_SYS_GAL) key = EPHEM_KEY_CURRENT;
        }
        // If the requested issue is not held for a GPS or GLONASS satellite, the current ephemeris
        // is used instead of losing the satellite.
        if (key != EPHEM_KEY_CURRENT && ((sys == PVT_SYS_GPS && pEphem->GetGpsEphem(q, key) == nullptr) ||
                                         (sys == PVT_SYS_GLO && pEphem->GetGloEphem(q, key) == nullptr)))
            key = EPHEM_KEY_CURRENT;
        if (!pEphem->ComputeSatPos(q, key, 1, t - tau, tau, rcv, sp, 0, kind)) {
            if (sys == PVT_SYS_GPS && q >= 33) Debug("Fail:%d,", q);
            continue;
        }
        // Reports that the correction refers to another issue than the one the position was
        // computed from, as happens after the fallback above.
        if (corr != nullptr && corr->usIod != sp.usIode) m_iParamsChanged |= 0x4;
        // A Galileo satellite needs both E1b and E5b marked good, or the F/NAV mark together with
        // a tracked signal 12 or 6. Its signals may stand anywhere in the epoch, so all
        // observations are searched. Failing this, no position is stored.
        if (sys == PVT_SYS_GAL) {
            bool bAlt = false;
            for (uint32_t j = 0; j < pstEpoch->uiObsCount; ++j) {
                const StRangeObs_t& p = pstEpoch->astObs[j];
                const uint32_t sig = (p.uiTrackStatus >> 21) & 0x1f;
                if (p.usSatIndex == q && (sig == 12 || sig == 6)) bAlt = true;
            }
            if (!((sp.ucE1bOk && sp.ucE5bOk) || (bAlt && sp.ucFnavOk))) continue;
        }
        SetElevationAzimuth(sp, rcv);
        m_astSatPos[m_iSatPosCount] = sp;
        m_apSatPos[q] = &m_astSatPos[m_iSatPosCount];
        ++m_iSatPosCount;
    }
    return m_iSatPosCount;
}
