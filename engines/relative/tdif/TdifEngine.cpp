// The epoch sequence of the time-differenced carrier engine: satellite
// positions, corrections, start and continuity of the filter, prediction,
// result and the consistency check against the single-point solution.
#include "engines/relative/tdif/TDIFEngine.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include "gnss/constants/GnssConstants.h"
#include "common/util/MathConstants.h"
#include "gnss/time/EpochStep.h"

namespace {
// Ceiling for the continuity time in the anchor branch of ProcessEpoch. The interval is added only
// while the sum is at most 3599999 ms, so the last addition may carry it past the hour by less
// than one interval.
constexpr double kMaxContinuity_ms = 3600000.0;
// Quality time stops growing once it reaches one day. Only the threshold of 5000 ms in
// CheckInitialisation depends on it, so the cap merely bounds the sum.
constexpr double kMaxQuality_ms = 86400000.0;
constexpr double kMaxGap_ms = 20000.0;
constexpr double kDopUnavailable = 999.0;

// Broadcast ionosphere used until valid records arrive.
const StIonoParams_t kDefaultGpsIono = {
    {6.51925802230835e-09, 1.490116119384766e-08, -5.960464477539062e-08, -1.192092895507812e-07},
    {77824.0, 32768.0, -65536.0, -196608.0}, 0, 0, 0.0, 0.0, 0, 0, 0, 0, 0};
const StIonoParams_t kDefaultBdsIono = {
    {2.887099981307983e-08, 1.490116119384766e-07, -2.205371856689453e-06, 4.827976226806641e-06},
    {184320.0, -1359872.0, 8323072.0, -6619136.0}, 0, 0, 0.0, 0.0, 0, 0, 0, 0, 0};

double Sq(double x) { return x * x; }

uint32_t MsKey(double dSeconds) { return static_cast<uint32_t>(std::floor(dSeconds * 1000.0 + 0.5)); }

bool Finite3(const double* a) { return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]); }

}  // namespace

// --- epoch block ----------------------------------------------------------

StTdifSatRecord_t* StTdifEpochBlock_t::Find(uint32_t uSat)
{
    if (uSat < 1 || uSat > TDIF_MAX_SAT) return nullptr;
    const uint32_t k = auiIndex[uSat - 1];
    // auiIndex holds record number plus one, with 0 for an absent satellite, so a block cleared
    // with memset finds nothing. The test against usCount also rejects an index pointing beyond
    // the filled records.
    return (k == 0 || k > usCount || k > TDIF_MAX_ENTRIES) ? nullptr : &astRec[k - 1];
}

const StTdifSatRecord_t* StTdifEpochBlock_t::Find(uint32_t uSat) const
{
    // The cast only reuses the lookup above, which modifies nothing; the result goes back to the
    // caller as a pointer to const.
    return const_cast<StTdifEpochBlock_t*>(this)->Find(uSat);
}

// --- construction and setters ----------------------------------------------

CTDIFEngine::CTDIFEngine()
    : m_Dop(4, 4, 16),
      m_DopInv(4, 4, 16),
      m_PosCov(3, 3, 9),
      m_VelCov(3, 3, 9),
      m_H(0, 6, 6 * 2 * TDIF_MAX_MEAS), m_R(0, 0, 4 * TDIF_MAX_MEAS * TDIF_MAX_MEAS), m_z(0, 2 * TDIF_MAX_MEAS)
{
    // The defaults go both to the engine and to the correction builder, which must work with the
    // same ionosphere. No bit of m_uiIonoValid is set for them, so the first broadcast set is
    // range-checked and passed on even if its coefficients equal the defaults.
    m_stGpsIono = kDefaultGpsIono;
    m_stBdsIono = kDefaultBdsIono;
    m_clDgps.SetGpsIonoParams(kDefaultGpsIono);
    m_clDgps.SetBdsIonoParams(kDefaultBdsIono);
    DgpsCorrSetInit(&m_stCorr);
    m_stCorr.dAgeLimit_s = DGPS_DEFAULT_AGE_LIMIT_S;
    const double temp = 15.0, press = 1013.25, hum = 50.0;
    m_clTrop.SetMeteo(&temp, &press, &hum);
    ClearHistory();
}

int CTDIFEngine::SetGpsIonoParams(const StIonoParams_t& p)
{
    // Repeated broadcasts of the set already in use count as accepted but stop here, so they do
    // not request a rebuild of the corrections each time.
    if ((m_uiIonoValid & 1) && SameKlobucharCoefficients(p, m_stGpsIono)) return 1;
    // A set outside the broadcast range is refused before anything is stored, so the coefficients
    // in use stay as they were.
    if (!KlobucharInBroadcastRange(p)) return 0;
    m_stGpsIono = p;
    m_uiIonoValid |= 1;
    m_clDgps.SetGpsIonoParams(p);
    // Corrections built with the old coefficients no longer match the engine's, hence the rebuild
    // request. The GPS setter passes 1 and the BDS setter 2; ComputeSatPositions passes 4 for a
    // changed ephemeris issue.
    m_clDgps.RequestRebuild(1);
    return 1;
}

int CTDIFEngine::SetBdsIonoParams(const StIonoParams_t& p)
{
    if ((m_uiIonoValid & 2) && SameKlobucharCoefficients(p, m_stBdsIono)) return 1;
    if (!KlobucharInBroadcastRange(p)) return 0;
    m_stBdsIono = p;
    m_uiIonoValid |= 2;
    m_clDgps.SetBdsIonoParams(p);
    m_clDgps.RequestRebuild(2);
    return 1;
}

void CTDIFEngine::SetDgpsTimeout(double dSeconds)
{
    // A NaN or infinite limit is ignored and the earlier one stays in force.
    if (std::isfinite(dSeconds)) m_stCorr.dAgeLimit_s = dSeconds;
}

// --- geometry helpers ----------------------------------------------------

double CTDIFEngine::TrackDegrees(double n, double e)
{
    // On an axis the direction is taken from atan2, folded into [0, 360).
    if (std::fabs(n) < 1e-10 || std::fabs(e) < 1e-10) {
        if (std::fabs(n) < 1e-10 && std::fabs(e) < 1e-10) return 0.0;
        double a = std::atan2(e, n) * 180.0 / kPiIcd;
        if (a < 0.0) a += 360.0;
        // Adding 360 to a tiny negative angle can round to exactly 360.0, which lies outside the
        // half-open range, so it is folded to 0.
        return a >= 360.0 ? 0.0 : a;
    }
    // Off the axes the angle is found in the first quadrant and then unfolded by the signs. For n
    // = -1, e = 1 the arctangent gives 45 and the result is 135; for n = 1, e = -1 it is 315.
    const double angle = std::atan(std::fabs(e / n)) * 180.0 / kPiIcd;
    if (e > 0.0 && n < 0.0) return 180.0 - angle;
    if (e < 0.0 && n < 0.0) return 180.0 + angle;
    if (e < 0.0 && n > 0.0) return 360.0 - angle;
    return angle;
}

// Returns 0 with both angles left at zero when the input is unusable, and 1 otherwise. Angles are
// in radians, azimuth clockwise from north within one turn. ComputeSatPositions ignores the return
// value, so there a failure shows up as azimuth and elevation zero.
int CTDIFEngine::AzimuthElevation(const double s[3], const double r[3], double* pdAz, double* pdEl)
{
    *pdAz = *pdEl = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double a = std::fabs(s[i]), b = std::fabs(r[i]);
        // Written as a negated range test so that NaN fails too. A coordinate of exactly zero is
        // also rejected, which catches an unset receiver or satellite position.
        if (!(a >= 1e-10 && a <= 1e10 && b >= 1e-10 && b <= 1e10)) return 0;
    }
    const StGeodeticPos_t g = CCoord(r[0], r[1], r[2]).ToGeodetic();
    // The vector runs from receiver to satellite, the opposite of adLos in the epoch records. It
    // is rotated into up, north and east at the receiver's geodetic latitude and longitude.
    const double d[3] = {s[0] - r[0], s[1] - r[1], s[2] - r[2]};
    const double sp = std::sin(g.dLat), cp = std::cos(g.dLat), sl = std::sin(g.dLon), cl = std::cos(g.dLon);
    const double u = cp * cl * d[0] + cp * sl * d[1] + sp * d[2];
    const double n = -sp * cl * d[0] - sp * sl * d[1] + cp * d[2];
    const double e = -sl * d[0] + cl * d[1];
    // Without a horizontal component the elevation formula would divide by zero and the azimuth
    // has no meaning.
    if (std::fabs(n) < 1e-20 && std::fabs(e) < 1e-20) return 0;
    *pdEl = std::atan(u / std::sqrt(n * n + e * e));
    // Near an axis the ratio e / n may overflow or lose its sign information, so atan2 takes over
    // from the quadrant rules below.
    if (std::fabs(n) < 1e-10 || std::fabs(e) < 1e-10) {
        double a = std::atan2(e, n);
        if (a < 0.0) a += kTwoPiIcd;
        *pdAz = a >= kTwoPiIcd ? 0.0 : a;
        return 1;
    }
    const double angle = std::atan(std::fabs(e / n));
    if (e > 0.0 && n < 0.0) *pdAz = kPiIcd - angle;
    else if (e < 0.0 && n < 0.0) *pdAz = kPiIcd + angle;
    else if (e < 0.0 && n > 0.0) *pdAz = kTwoPiIcd - angle;
    else *pdAz = angle;
    return 1;
}

// Fills m_adRot row by row with north, east and up, so element 3 * a + i takes ECEF axis i into
// local axis a. WriteResult calls this before ComputeDop and CheckConsistency use the matrix.
void CTDIFEngine::RotationNeu(double dLat, double dLon)
{
    const double sp = std::sin(dLat), cp = std::cos(dLat), sl = std::sin(dLon), cl = std::cos(dLon);
    const double rot[9] = {-sp * cl, -sp * sl, cp, -sl, cl, 0.0, cp * cl, cp * sl, sp};
    std::memcpy(m_adRot, rot, sizeof rot);
}

const StSatPos_t* CTDIFEngine::SatPosOf(uint32_t uSat) const
{
    // m_aiSatPos holds the table position plus one. The returned pointer refers to the table that
    // ComputeSatPositions refills, so it must not be kept beyond the epoch.
    if (!HasCurrentPosition(uSat)) return nullptr;
    return &m_astSatPos[m_aiSatPos[uSat - 1] - 1];
}

bool CTDIFEngine::HasValidCorrection(uint32_t uSat)
{
    return DgpsCorrSetFindValid(&m_stCorr, uSat, m_stTime) != nullptr;
}

// --- satellite positions ----------------------------------------------------

int CTDIFEngine::ComputeSatPositions(const StRangeEpoch_t& E, CEphemeris* pEphem, const StPvtResult_t& stPvt)
{
    // The index is cleared before the early return, so that an epoch without ephemerides or with
    // an oversized observation count does not leave satellites pointing at positions of the epoch
    // before.
    std::memset(m_aiSatPos, 0, sizeof m_aiSatPos);
    m_uSatPosCount = 0;
    if (pEphem == nullptr || E.uiObsCount > MAX_RANGE_OBS) return 0;
    const CCoord rcv(stPvt.dX, stPvt.dY, stPvt.dZ);
    const double adRcv[3] = {stPvt.dX, stPvt.dY, stPvt.dZ};
    bool done[TDIF_MAX_SAT + 1] = {};
    bool bIodeFlagged = false;
    const double t = E.stHeader.uiMsOfWeek * 0.001;
    for (uint32_t i = 0; i < E.uiObsCount; ++i) {
        const StRangeObs_t& o = E.astObs[i];
        const int sys = SystemOfStatus(o.uiTrackStatus);
        const uint32_t q = o.usSatIndex;
        // The system decoded from the tracking status must agree with the one implied by the
        // satellite index. A satellite observed on several signals is handled once, through done.
        if (sys < 0 || q < 1 || q > TDIF_MAX_SAT || done[q] || TdifSystemOfSat(q) != sys) continue;
        if (!pEphem->HasHealthyEphem(q)) continue;
        // Set before the checks that follow, so only the first observation of a satellite with a
        // healthy ephemeris is tried. If its pseudorange is not finite or the orbit computation
        // fails, the satellite has no position this epoch.
        done[q] = true;
        if (m_uSatPosCount >= TDIF_MAX_ENTRIES) continue;
        unsigned key = EPHEM_KEY_CURRENT;
        const StDgpsCorr_t* corr = nullptr;
        // The mode of the previous epoch decides, because CountDifferential settles the current
        // one only later in the sequence. In differential mode the ephemeris issue named by the
        // correction is requested, so that orbit and correction belong together.
        if (m_bPrevDiffMode) {
            corr = DgpsCorrSetFindValid(&m_stCorr, q, m_stTime);
            if (corr != nullptr && sys != 3) key = corr->usIod;
        } else if (m_bSbasUsable) {
            key = SbasGetIode(m_pSbas, m_stTime, static_cast<int>(q));
            // If the store lacks the ephemeris issue that SBAS refers to, the current one is used
            // instead of losing the satellite.
            if ((sys == 0 && pEphem->GetGpsEphem(q, key) == nullptr) ||
                (sys == 1 && pEphem->GetGloEphem(q, key) == nullptr))
                key = EPHEM_KEY_CURRENT;
        }
        // Galileo and BDS are computed with the current ephemeris whatever was chosen above, so an
        // issue-specific key survives only for GPS and GLONASS.
        if (key != EPHEM_KEY_CURRENT && (sys == 2 || sys == 3)) key = EPHEM_KEY_CURRENT;
        if (!std::isfinite(o.dPsr)) continue;
        // Signal travel time from the pseudorange: 24000000 m gives about 0.080 s. The orbit is
        // evaluated at t - tau, the approximate time of transmission.
        const double tau = o.dPsr / kSpeedOfLight_mps;
        StSatPos_t sp;
        std::memset(&sp, 0, sizeof sp);
        if (!pEphem->ComputeSatPos(q, key, 1, t - tau, tau, rcv, sp, 0, 0)) continue;
        if (sys == 2 && (sp.ucE1bOk == 0 || sp.ucE5bOk == 0)) continue;
        // The correction refers to another ephemeris issue than the one just used, so a rebuild is
        // requested. The flag limits this to one request per epoch, however many satellites
        // differ.
        if (m_bPrevDiffMode && corr != nullptr && corr->usIod != sp.usIode && !bIodeFlagged) {
            m_clDgps.RequestRebuild(4);
            bIodeFlagged = true;
        }
        const double adSat[3] = {sp.dX, sp.dY, sp.dZ};
        double az = 0.0, el = 0.0;
        AzimuthElevation(adSat, adRcv, &az, &el);
        sp.fAzimuth = static_cast<float>(az);
        sp.fElevation = static_cast<float>(el);
        m_astSatPos[m_uSatPosCount] = sp;
        // The pre-increment stores the table position plus one, leaving 0 to mean that the
        // satellite has no position.
        m_aiSatPos[q - 1] = ++m_uSatPosCount;
    }
    return static_cast<int>(m_uSatPosCount);
}

// Keeps both epochs on one ephemeris issue. When a satellite's issue has changed, its previous
// position, velocity, clock and line of sight are computed again with the new issue; otherwise the
// step between two ephemerides would look like motion in the time difference. It compares against
// this epoch's positions, so ComputeSatPositions must have run.
void CTDIFEngine::RecomputePreviousSatPositions(CEphemeris* pEphem)
{
    if (pEphem == nullptr) return;
    const CCoord rcv(m_stPrev.adRcv[0], m_stPrev.adRcv[1], m_stPrev.adRcv[2]);
    for (uint32_t i = 0; i < m_stPrev.usCount && i < TDIF_MAX_ENTRIES; ++i) {
        StTdifSatRecord_t& r = m_stPrev.astRec[i];
        const uint32_t q = r.stEntry.usSat;
        const StSatPos_t* now = SatPosOf(q);
        if (now == nullptr || now->usIode == r.uiIode) continue;
        double psr = 0.0;
        // The first valid slot supplies the pseudorange for the travel time. Without one psr stays
        // 0 and the orbit is evaluated at the reception time itself.
        for (uint32_t s = 0; s < TDIF_SLOTS; ++s)
            if (r.stEntry.auiValid[s]) {
                psr = r.stEntry.astSlot[s].dPsr;
                break;
            }
        const unsigned key = TdifSystemOfSat(q) == 3 ? EPHEM_KEY_CURRENT : now->usIode;
        const double tau = psr / kSpeedOfLight_mps;
        StSatPos_t sp;
        std::memset(&sp, 0, sizeof sp);
        if (!pEphem->ComputeSatPos(q, key, 1, m_stPrev.dSeconds - tau, tau, rcv, sp, 0, 0)) {
            // The record keeps its old position and issue, and this word marks that the two epochs
            // could not be brought to the same ephemeris.
            r.uiPrevFailed = 1;
            continue;
        }
        r.adSatPos[0] = sp.dX;
        r.adSatPos[1] = sp.dY;
        r.adSatPos[2] = sp.dZ;
        r.adSatVel[0] = sp.dVx;
        r.adSatVel[1] = sp.dVy;
        r.adSatVel[2] = sp.dVz;
        r.dClock_s = sp.dClkBias;
        r.dTgd1_s = sp.dTgd1;
        r.dTgd2_s = sp.dTgd2;
        r.uiIode = sp.usIode;
        // The line of sight points from satellite to receiver, from the receiver position stored
        // with the previous block, as BuildEpochBlock forms it for the current one.
        const double d[3] = {rcv.dX - sp.dX, rcv.dY - sp.dY, rcv.dZ - sp.dZ};
        r.dRange = std::sqrt(Sq(d[0]) + Sq(d[1]) + Sq(d[2]));
        for (int k = 0; k < 3; ++k) r.adLos[k] = r.dRange > 0.0 ? d[k] / r.dRange : 0.0;
    }
}

// --- corrections --------------------------------------------------------------

void CTDIFEngine::TakeDgpsCorrections(const StBaseObsEpoch_t* pstBase, const StDgpsCorrSet_t* pstCorr,
                                      CEphemeris* pEphem)
{
    auto moved = [this](const StStationBlock_t& st) {
        // Squared distance, so 0.01 corresponds to 10 cm. A shift of 8 cm in both X and Y gives
        // 0.0128 and counts as a moved station, which makes the corrections held so far worthless.
        return Sq(st.dX - m_stStation.dX) + Sq(st.dY - m_stStation.dY) + Sq(st.dZ - m_stStation.dZ) > 0.01;
    };
    auto clearAll = [this]() {
        for (int k = 0; k < DGPS_KINDS; ++k) DgpsCorrSetClear(&m_stCorr, k);
    };
    // Raw base observations take precedence over ready-made corrections. With at least four of
    // them the method ends in this branch even if the builder's update fails, so pstCorr is not
    // looked at in that epoch.
    if (pstBase != nullptr && pstBase->uiObsCount >= 4 && pstBase->uiObsCount <= MAX_RANGE_OBS) {
        if (moved(pstBase->stStation)) clearAll();
        m_stStation = pstBase->stStation;
        if (pEphem != nullptr && m_clDgps.Update(*pstBase, *pEphem)) {
            DgpsCorrSetAssign(&m_stCorr, &m_clDgps.Holder());
            // From here on ready-made sets are ignored, so that the two sources do not alternate.
            // ClearHistory lifts this.
            m_bOwnCorr = true;
        }
        return;
    }
    if (pstCorr != nullptr && !m_bOwnCorr &&
        (pstCorr->uiGpsCount + pstCorr->uiGloCount + pstCorr->uiBdsCount + pstCorr->uiGalCount) != 0) {
        if (moved(pstCorr->stGpsStation)) clearAll();
        m_stStation = pstCorr->stGpsStation;
        // Only the set itself is replaced; the age limit lies outside stSet and keeps the value
        // given by SetDgpsTimeout.
        m_stCorr.stSet = *pstCorr;
    }
}

// Fills m_astSbas for observed satellites that have a position and returns how many keep a
// long-term correction. The table is cleared first, so with SBAS unusable the later steps find no
// flags set.
int CTDIFEngine::ComputeSbasCorrections(SbasCorrectionStore* pSbas, const StPvtResult_t& stPvt)
{
    std::memset(m_astSbas, 0, sizeof m_astSbas);
    if (!m_bSbasUsable || pSbas == nullptr) return 0;
    const double latlon[2] = {m_adLlh[0], m_adLlh[1]};
    const CCoord rcv(stPvt.dX, stPvt.dY, stPvt.dZ);
    SbasClearFlags(pSbas);
    int n = 0;
    for (uint32_t i = 0; i < m_stObs.uiCount; ++i) {
        const uint32_t q = m_stObs.astEntry[i].usSat;
        const StSatPos_t* sp = SatPosOf(q);
        if (sp == nullptr) continue;
        StSatCorrection_t& e = m_astSbas[q - 1];
        SbasGetSatCorrection(pSbas, m_stTime, latlon, static_cast<int>(q), sp->fElevation, sp->fAzimuth, &e);
        // A long-term correction applies to one ephemeris issue only. On a mismatch its flag is
        // dropped, which also makes the satellite fail the two-flag test in ScreenSbasCorrections
        // and BuildEpochBlock.
        if ((e.usFlags & SATCORR_LONG_TERM) && e.uiIode != sp->usIode) {
            e.usFlags = static_cast<uint16_t>(e.usFlags & ~SATCORR_LONG_TERM);
        } else {
            SbasRangeCorrection(pSbas, rcv, CCoord(sp->dX, sp->dY, sp->dZ), &e);
        }
        if (e.usFlags & SATCORR_LONG_TERM) ++n;
    }
    return n;
}

// Decides per system whether SBAS is usable and forms the mean total correction. Satellites with
// index up to 13 count as good, those up to 8 also as best, and only the best enter the mean.
void CTDIFEngine::ScreenSbasCorrections()
{
    uint32_t good[TDIF_SYSTEMS] = {}, best[TDIF_SYSTEMS] = {};
    double sum[TDIF_SYSTEMS] = {};
    for (uint32_t i = 0; i < m_stObs.uiCount; ++i) {
        const StTdifObsEntry_t& en = m_stObs.astEntry[i];
        const StSatCorrection_t& e = m_astSbas[en.usSat - 1];
        if ((e.usFlags & 0x3) != 0x3 || en.uiSystem >= TDIF_SYSTEMS) continue;
        if (e.uiUdrei <= 13) ++good[en.uiSystem];
        if (e.uiUdrei <= 8) {
            ++best[en.uiSystem];
            sum[en.uiSystem] += e.dTotal;
        }
    }
    for (uint32_t s = 0; s < TDIF_SYSTEMS; ++s) {
        // At least three best and six good satellites are needed. If a system falls short its mean
        // is not touched, so the last one formed stays in use below and in BuildEpochBlock.
        m_abSbasSys[s] = best[s] > 2 && good[s] > 5;
        if (m_abSbasSys[s]) m_adSbasMean[s] = sum[s] / best[s];
    }
    for (uint32_t i = 0; i < m_stObs.uiCount; ++i) {
        const StTdifObsEntry_t& en = m_stObs.astEntry[i];
        StSatCorrection_t& e = m_astSbas[en.usSat - 1];
        if ((e.usFlags & 0x3) != 0x3 || en.uiSystem >= TDIF_SYSTEMS) continue;
        // An outlier is weakened rather than removed. With a mean of 3.0, a total of 7.5 is 4.5
        // away and its variance grows by 16, the square of the 4.0 limit.
        if (std::fabs(e.dTotal - m_adSbasMean[en.uiSystem]) > 4.0) e.dVariance += 16.0;
    }
}

// --- filter start, prediction -----------------------------------------------

void CTDIFEngine::CheckInitialisation(const StPvtResult_t& stPvt)
{
    // The week difference is taken in double so that it can be negative. From 604799.5 s of one
    // week to 0.5 s of the next the result is 604800 + 0.5 - 604799.5 = 1 s.
    const double gap = (static_cast<double>(m_stTime.usWeek) - m_stPrevTime.usWeek) * kSecondsPerWeek_s + m_stTime.dSeconds -
                       m_stPrevTime.dSeconds;
    const double ms = std::floor(gap * 1000.0 + 0.5);
    // Week 0 marks that there is no earlier epoch, so the first epoch has an interval of 0 and
    // adds nothing to the accumulators.
    if (m_stPrevTime.usWeek != 0 && ms < kMaxGap_ms && ms >= 0.0) {
        m_dInterval_ms = ms;
    } else {
        // A gap of 20 s or more (or time running backwards) starts the
        // accumulators again; the filter keeps running.
        m_dInterval_ms = 0.0;
        m_dQuality_ms = 0.0;
        m_dContinuity_ms = 0.0;
    }
    // A height above 2000 km or below -20 km in the last stored position means the filter has run
    // away, so it must be started again from a single-point solution.
    if (m_clFilter.IsInitialised() && (m_adLlh[2] > 2000000.0 || m_adLlh[2] < -20000.0)) {
        m_clFilter.Reset();
        m_dQuality_ms = 0.0;
    }
    // With an anchor the single-point checks do not apply: CheckConsistency starts the filter from
    // the anchor itself at the end of the epoch.
    if (m_bAnchor) {
        if (m_dQuality_ms < kMaxQuality_ms) m_dQuality_ms += m_dInterval_ms;
        m_dAgeLimit_s = 0.0;
        return;
    }
    m_dAgeLimit_s = m_dAgeLimitConfig_s;
    // A failed single-point solution clears both accumulators, but only status 1 also stops the
    // filter; with other codes it continues on prediction and its own measurements.
    if (stPvt.uiStatus != 0) {
        m_dQuality_ms = 0.0;
        m_dContinuity_ms = 0.0;
        if (stPvt.uiStatus == 1) m_clFilter.Reset();
        return;
    }
    if (stPvt.stPos.ucUsed < 6) {
        m_dQuality_ms = 0.0;
        m_dContinuity_ms = 0.0;
        return;
    }
    // Poor or non-finite standard deviations only delay a start. The continuity time is kept, so a
    // running filter is not affected. The sum in the second test turns non-finite if one of its
    // terms is.
    if (stPvt.afPosStdEcef_m[0] >= 10.0f || stPvt.afPosStdEcef_m[1] >= 10.0f || stPvt.afPosStdEcef_m[2] >= 10.0f ||
        !std::isfinite(stPvt.afPosStdEcef_m[0] + stPvt.afPosStdEcef_m[1] + stPvt.afPosStdEcef_m[2])) {
        m_dQuality_ms = 0.0;
        return;
    }
    if (m_dQuality_ms < kMaxQuality_ms) m_dQuality_ms += m_dInterval_ms;
    // The filter starts after more than 5 s of unbroken good solutions. At 1 Hz, counted from a
    // cleared sum, the fifth good epoch reaches 5000 ms and is not enough; the sixth starts the
    // filter.
    if (!m_clFilter.IsInitialised() && m_dQuality_ms > 5000.0) {
        const double pos[3] = {stPvt.dX, stPvt.dY, stPvt.dZ};
        // The quality time is kept on this exit, so the start is tried again with the next good
        // epoch.
        if (!Finite3(pos) || !Finite3(stPvt.adVelEcef_mps)) return;
        std::memcpy(m_adPos, pos, sizeof pos);
        std::memcpy(m_adVel, stPvt.adVelEcef_mps, sizeof m_adVel);
        m_adLlh[0] = stPvt.dLat;
        m_adLlh[1] = stPvt.dLon;
        m_adLlh[2] = stPvt.dHeight;
        m_PosCov.SetFromArray(stPvt.adPosCov);
        m_VelCov.SetFromArray(stPvt.adVelCov);
        m_clFilter.Init(m_adPos, m_PosCov, m_adVel, m_VelCov);
        m_dContinuity_ms = 0.0;
    }
}

// Runs up to three times per epoch, each time with a newer state: after the start check, after the
// prediction, and after the result has been written. The last one leaves the final position in
// m_stCur, which the next epoch takes over as m_stPrev. Without a started filter it changes
// nothing.
void CTDIFEngine::BuildEpochBlock()
{
    if (!m_clFilter.IsInitialised()) return;
    const HdVector& X = m_clFilter.State();
    m_stCur.dSeconds = m_stTime.dSeconds;
    m_stCur.usWeek = m_stTime.usWeek;
    for (int k = 0; k < 3; ++k) m_stCur.adRcv[k] = X[k];
    uint32_t n = 0;
    for (uint32_t i = 0; i < m_stObs.uiCount && n < TDIF_MAX_ENTRIES; ++i) {
        const StTdifObsEntry_t& en = m_stObs.astEntry[i];
        const StSatPos_t* sp = SatPosOf(en.usSat);
        if (sp == nullptr) continue;
        // The same entries in the same order every time: a rebuild within the
        // epoch keeps each record's usability words and atmosphere terms.
        StTdifSatRecord_t& r = m_stCur.astRec[n];
        const double d[3] = {X[0] - sp->dX, X[1] - sp->dY, X[2] - sp->dZ};
        r.dRange = std::sqrt(Sq(d[0]) + Sq(d[1]) + Sq(d[2]));
        for (int k = 0; k < 3; ++k) r.adLos[k] = r.dRange > 0.0 ? d[k] / r.dRange : 0.0;
        const StSatCorrection_t& sb = m_astSbas[en.usSat - 1];
        if ((sb.usFlags & 0x3) == 0x3) {
            r.adSbas[0] = sb.dOrbitRange;
            r.adSbas[1] = sb.dClock;
            r.adSbas[2] = sb.dPrc;
            r.dSbasClock = sb.dTotal;
        } else {
            r.adSbas[0] = r.adSbas[1] = r.adSbas[2] = 0.0;
            // A satellite without both correction flags gets the mean of its system, so that it is
            // not offset by the whole correction against the corrected satellites.
            r.dSbasClock = en.uiSystem < TDIF_SYSTEMS ? m_adSbasMean[en.uiSystem] : 0.0;
        }
        r.adSatPos[0] = sp->dX;
        r.adSatPos[1] = sp->dY;
        r.adSatPos[2] = sp->dZ;
        r.adSatVel[0] = sp->dVx;
        r.adSatVel[1] = sp->dVy;
        r.adSatVel[2] = sp->dVz;
        r.dClock_s = sp->dClkBias;
        r.dTgd1_s = sp->dTgd1;
        r.dTgd2_s = sp->dTgd2;
        r.uiIode = sp->usIode;
        // The entry is copied whole, so elevation and azimuth must be written after it or they
        // would be overwritten.
        r.stEntry = en;
        r.stEntry.dElevation = sp->fElevation;
        r.stEntry.dAzimuth = sp->fAzimuth;
        // Stores the record position plus one, as Find expects.
        m_stCur.auiIndex[en.usSat - 1] = ++n;
    }
    m_stCur.usCount = static_cast<uint16_t>(n);
}

// Measures how long the receiver has stood still, then sets the filter's process noise from that
// and predicts to the current time. It reads the usability words and the signal plan, so the
// observations must be screened and the signals selected first.
void CTDIFEngine::TimeUpdate(const StPvtResult_t& stPvt)
{
    // The satellite with the strongest usable signal is the yardstick of
    // the static test.
    const StTdifSatRecord_t* best = nullptr;
    const StTdifSatRecord_t* bestLocked = nullptr;
    float bestCn0 = -1e9f, bestLockedCn0 = -1e9f;
    for (uint32_t i = 0; i < m_stCur.usCount; ++i) {
        const StTdifSatRecord_t& r = m_stCur.astRec[i];
        const uint32_t s = r.stEntry.uiSystem;
        if (s >= TDIF_SYSTEMS || !(r.auiWord[2] & m_stPlan.auiCodeMask[s])) continue;
        // A satellite barred from being reference by the previous epoch's book is not a fit
        // yardstick either, though it is still compared below.
        if (m_stPrevBook.auReplaceRef[r.stEntry.usSat - 1] == 1) continue;
        const StTdifSignal_t& g = r.stEntry.astSlot[m_stPlan.auiCodeSlot[s]];
        if (g.fCn0 > bestCn0) {
            bestCn0 = g.fCn0;
            best = &r;
        }
        if (g.fLockTime >= 0.1f && g.fCn0 > bestLockedCn0) {
            bestLockedCn0 = g.fCn0;
            bestLocked = &r;
        }
    }
    // The strongest signal with at least 0.1 of lock time wins over a stronger one that has only
    // just been acquired; without such a signal the strongest of all is used.
    if (bestLocked != nullptr) best = bestLocked;
    const double dt = m_stCur.dSeconds - m_stPrev.dSeconds + (static_cast<double>(m_stCur.usWeek) - m_stPrev.usWeek) * kSecondsPerWeek_s;
    if (best != nullptr && m_stPrev.usWeek != 0) {
        // Doppler in velocity units less the part caused by the satellite's motion. For a receiver
        // at rest mainly its clock drift remains, which is common to all satellites; receiver
        // motion adds a part that depends on direction and spreads the values.
        auto value = [this](const StTdifSatRecord_t& r) {
            const StTdifSignal_t& g = r.stEntry.astSlot[m_stPlan.auiCodeSlot[r.stEntry.uiSystem]];
            return g.dDoppler * g.dWavelength -
                   (r.adLos[0] * r.adSatVel[0] + r.adLos[1] * r.adSatVel[1] + r.adLos[2] * r.adSatVel[2]);
        };
        const double ref = value(*best);
        uint32_t compared = 0, agree = 0;
        for (uint32_t i = 0; i < m_stCur.usCount; ++i) {
            const StTdifSatRecord_t& r = m_stCur.astRec[i];
            const uint32_t s = r.stEntry.uiSystem;
            if (s >= TDIF_SYSTEMS || !(r.auiWord[2] & m_stPlan.auiCodeMask[s])) continue;
            ++compared;
            if (std::fabs(value(r) - ref) < 0.12) ++agree;
        }
        // Ten agreeing satellites suffice, or at least three that form a majority. The yardstick
        // counts itself. With 7 compared, 4 pass since 8 > 7; with 6 compared, 3 fail since 6 > 6
        // is false. A failed test or a gap over 20 s restarts the static time.
        if ((agree > 9 || (agree > 2 && 2 * agree > compared)) && dt <= 20.0 && dt >= 0.0) m_dStatic_s += dt;
        else m_dStatic_s = 0.0;
    } else {
        m_dStatic_s = 0.0;
    }

    m_clFilter.SetInterval(m_dInterval_ms / 1000.0);
    const bool bPvt = stPvt.uiStatus == 0;
    // Without a valid single-point solution the last stored latitude and longitude orient the
    // noise; these change slowly enough for a rotation.
    m_clFilter.SetLatLon(bPvt ? stPvt.dLat : m_adLlh[0], bPvt ? stPvt.dLon : m_adLlh[1]);
    const double enu[3] = {stPvt.dVelEast_mps, stPvt.dVelNorth_mps, stPvt.dVelUp_mps};
    m_clFilter.SetProcessNoise(m_dContinuity_ms, enu, m_adPrevEnu, m_dStatic_s, m_dAgeLimit_s, bPvt);
    // Predict reports failure with 0. The flag is kept for the rest of the epoch, and the sequence
    // goes on.
    m_bPredictFailed = m_clFilter.Predict(m_stTime, m_dStatic_s) == 0;
}

void CTDIFEngine::RestartAfterTimeStepBack()
{
    // The filter, the epoch blocks differenced against, the accumulators,
    // the corrections and their builder, and the satellite memory all belong
    // to the later time; the first epoch of the new time is taken as a fresh
    // engine takes its first one.
    ClearHistory();
}

// Brings the engine to the state before its first epoch; the constructor and a step back in time
// both use it. Settings survive: ionosphere parameters with their valid bits, and the configured
// age limit. A new member that carries data from one epoch to the next must be cleared here too.
void CTDIFEngine::ClearHistory()
{
    m_clFilter.StartAfresh();
    std::memset(&m_stObs, 0, sizeof m_stObs);
    std::memset(&m_stCur, 0, sizeof m_stCur);
    std::memset(&m_stPrev, 0, sizeof m_stPrev);
    m_stBook.Reset();
    m_stPrevBook.Reset();
    std::memset(&m_stPlan, 0, sizeof m_stPlan);
    std::memset(&m_stResult, 0, sizeof m_stResult);
    // An all-zero result would read as valid, since 0 is the good status, so the three status
    // words are set to 1.
    m_stResult.uiStatus = 1;
    m_stResult.stPos.uiSolStatus = 1;
    m_stResult.stVel.uiSolStatus = 1;
    m_stPrevTime = GPSTime();
    m_dInterval_ms = m_dQuality_ms = m_dContinuity_ms = 0.0;
    m_dAgeLimit_s = m_dAgeLimitConfig_s;
    m_bContinuityLimit = m_bAnchor = false;
    m_dDivergence_ms = m_dStatic_s = 0.0;
    m_bDiffMode = m_bPrevDiffMode = false;
    m_bSbasInUse = m_bSbasUsable = m_bPredictFailed = false;
    for (bool& b : m_abSbasSys) b = false;
    m_uiFlags = m_uiPrevFlags = 0;
    m_uiTracked = m_uiCodeDiffs = m_uiCarrierDiffs = 0;
    m_usSignalMask = 0;
    for (double* v : {m_adPosVarDiag, m_adPos, m_adVel, m_adLlh, m_adPrevEnu})
        for (int k = 0; k < 3; ++k) v[k] = 0.0;
    std::memset(&m_stStation, 0, sizeof m_stStation);
    for (int k = 0; k < DGPS_KINDS; ++k) DgpsCorrSetClear(&m_stCorr, k);
    m_clDgps.ClearHistory();
    m_bOwnCorr = false;
    m_dZhd_m = m_dZwd_m = 0.0;
    std::memset(m_astSatPos, 0, sizeof m_astSatPos);
    std::memset(m_aiSatPos, 0, sizeof m_aiSatPos);
    m_uSatPosCount = 0;
    std::memset(m_astSbas, 0, sizeof m_astSbas);
    for (uint32_t k = 0; k < TDIF_SYSTEMS; ++k) {
        m_adSbasMean[k] = 0.0;
        m_adElevMask_deg[k] = 5.0;
        m_auiDiffMask[k] = 0;
    }
    std::memset(m_afPeakCn0, 0, sizeof m_afPeakCn0);
    m_stSecondDiff.Reset();
    std::memset(m_auiRowSat, 0, sizeof m_auiRowSat);
    std::memset(m_adRot, 0, sizeof m_adRot);
    std::memset(m_auiCopy, 0, sizeof m_auiCopy);
    PrnChannelMapInit(&m_stChanMap);
}

// --- the epoch ------------------------------------------------------------------

uint32_t CTDIFEngine::ProcessEpoch(const StRangeEpoch_t* pstEpoch, CEphemeris* pEphem,
                                   const StBaseObsEpoch_t* pstBase, const StDgpsCorrSet_t* pstCorr,
                                   SbasCorrectionStore* pSbas, const StPvtResult_t* pstPvt, StTdifResult_t* pstOut,
                                   const StArtkSolution_t* pstRtk)
{
    // The only exit that leaves the output record unwritten.
    if (pstEpoch == nullptr || pstPvt == nullptr || pstOut == nullptr) return 1;
    const StRangeEpoch_t& E = *pstEpoch;
    const StPvtResult_t& P = *pstPvt;
    m_pEphem = pEphem;

    m_stTime = GPSTime(E.stHeader.usWeek, E.stHeader.uiMsOfWeek / 1000.0);
    // Must come before the current block and book are handed over as previous ones; otherwise data
    // of the later time would be differenced against the new epoch.
    if (m_stPrevTime.usWeek != 0 && StepOfEpoch(m_stTime - m_stPrevTime, 0.0) == EpochStep::Back)
        RestartAfterTimeStepBack();
    PrnChannelMapAge(&m_stChanMap);
    m_usSignalMask = 0;

    // The block left by the last epoch's final rebuild becomes the previous one, and the current
    // one starts empty so that no usability words or indexes carry over.
    m_stPrev = m_stCur;
    std::memset(&m_stCur, 0, sizeof m_stCur);
    m_stPrevBook = m_stBook;
    m_uiCarrierDiffs = 0;
    m_uiCodeDiffs = 0;
    std::memset(m_astSbas, 0, sizeof m_astSbas);

    m_pSbas = pSbas;
    m_bSbasUsable = pSbas != nullptr && SbasUpdateTime(pSbas, m_stTime);

    // An RTK solution serves as anchor only if it is valid, has a position type of 48 to 50 and
    // belongs to this very epoch to the millisecond.
    m_bAnchor = pstRtk != nullptr && (pstRtk->uiPosType >= 48 && pstRtk->uiPosType <= 50) && pstRtk->iStatus == 0 &&
                pstRtk->usWeek == m_stTime.usWeek && MsKey(pstRtk->dSecOfWeek) == MsKey(m_stTime.dSeconds);

    ComputeSatPositions(E, pEphem, P);
    // Needs the positions just computed to see which ephemeris issues have changed. An anchor
    // epoch makes no measurement update, so this work is skipped.
    if (!m_bAnchor) RecomputePreviousSatPositions(pEphem);
    m_uiTracked = BuildObsEpoch(E, pEphem);

    // Comes after the satellite positions, so the ephemeris issue chosen there refers to the
    // corrections held from earlier epochs.
    TakeDgpsCorrections(pstBase, pstCorr, pEphem);
    ComputeSbasCorrections(pSbas, P);
    ScreenSbasCorrections();

    CheckInitialisation(P);

    BuildEpochBlock();
    ComputeIonoTropo(P);
    RecomputePreviousIono();

    m_stBook.Reset();
    ScreenObservations();
    SelectSignals();

    TimeUpdate(P);
    // The lines of sight are formed again at the predicted position, on which the measurement
    // update is to be based.
    if (!m_bAnchor) BuildEpochBlock();

    if (m_clFilter.IsInitialised()) SelectReferenceSats();

    CountDifferential();

    m_stBook.SetSystemCounts(m_stPlan.auiCount[0], m_stPlan.auiCount[1], m_stPlan.auiCount[2], m_stPlan.auiCount[3]);
    // Milliseconds against seconds. In an anchor epoch the age limit is 0, so a positive
    // continuity time sets the flag.
    m_bContinuityLimit = m_dContinuity_ms > m_dAgeLimit_s * 1000.0;

    if (m_stObs.uiCount == 0) {
        m_clFilter.Reset();
        m_uiFlags = 0;
        m_dQuality_ms = 0.0;
    } else if (m_bAnchor) {
        // No measurements are processed here; the code flag makes WriteResult take its valid
        // branch, provided the filter is running.
        m_uiFlags |= TDIF_UPD_CODE;
        if (m_dContinuity_ms <= kMaxContinuity_ms - 1.0) m_dContinuity_ms += m_dInterval_ms;
    } else {
        MeasurementUpdate();
    }

    // With code as the only update and residuals above 30, the filter position is no longer
    // credible. It is moved to the single-point position, and the quality time starts again.
    if (m_uiFlags == TDIF_UPD_CODE && m_clFilter.GetResidualRms(TDIF_KIND_CODE) > 30.0 && P.stPos.uiSolStatus == 0 &&
        m_clFilter.IsInitialised()) {
        m_clFilter.SetPosition(P.dX, P.dY, P.dZ);
        m_dQuality_ms = 0.0;
    }

    WriteResult(&P, pstRtk, pstOut);
    CheckConsistency(P, pstRtk, pstOut);
    // Must follow CheckConsistency, which may have restarted the filter at the anchor position;
    // the next epoch has to difference against that position.
    BuildEpochBlock();

    m_stPrevTime = m_stTime;
    m_bPrevDiffMode = m_bDiffMode;
    m_uiPrevFlags = m_uiFlags;
    // The update steps set bits with |=, so the flags must start from zero in the next epoch.
    m_uiFlags = 0;
    return pstOut->uiStatus;
}

// Marks the satellites that can be corrected differentially and sets the mode when there are at
// least eight. Where a system has a reference, that one must be usable and corrected too, because
// a single difference needs both ends. SelectReferenceSats must have filled the book before.
void CTDIFEngine::CountDifferential()
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < m_stCur.usCount; ++i) {
        const StTdifSatRecord_t& r = m_stCur.astRec[i];
        const uint32_t q = r.stEntry.usSat;
        const uint32_t s = r.stEntry.uiSystem;
        if (q < 1 || q > 222 || s >= TDIF_SYSTEMS) continue;
        const uint32_t mask = m_stPlan.auiCodeMask[s];
        if (!(r.auiWord[0] & mask)) continue;
        const uint32_t ref = m_stBook.auRefSat[s];
        const StTdifSatRecord_t* rr = ref != 0 ? m_stCur.Find(ref) : nullptr;
        if (ref != 0 && (rr == nullptr || !(rr->auiWord[0] & mask))) continue;
        if (!HasValidCorrection(q) || (ref != 0 && !HasValidCorrection(ref))) continue;
        // This mark is independent of the final count; it stays set even when the epoch does not
        // reach differential mode.
        m_auiCopy[0][q - 1] |= TDIF_USE_DGPS;
        ++count;
    }
    m_bDiffMode = count > 7;
}

// --- output ---------------------------------------------------------------------

void CTDIFEngine::WriteResult(const StPvtResult_t* pstPvt, const StArtkSolution_t* pstRtk, StTdifResult_t* pstOut)
{
    StTdifResult_t& R = m_stResult;
    // Bytes 66 to 69 of the position body: update flags, carrier differences,
    // continuity-limit flag, reserved.
    R.stPos.ucSigCount1 = static_cast<uint8_t>(m_uiFlags);
    R.stPos.ucSigCount2 = static_cast<uint8_t>(m_uiCarrierDiffs > 255 ? 255 : m_uiCarrierDiffs);
    R.stPos.ucReserved = m_bContinuityLimit ? 1 : 0;
    R.stPos.ucExtStatus = 0;
    R.usWeek = m_stTime.usWeek;
    R.dSeconds = m_stTime.dSeconds;
    R.stPos.ucTracked = static_cast<uint8_t>(m_uiTracked > 255 ? 255 : m_uiTracked);

    // Differential corrections take precedence over SBAS in the reported type, as in the choice of
    // the scale factor below.
    const uint32_t type = m_bDiffMode ? POSTYPE_PSRDIFF : (m_bSbasInUse ? POSTYPE_SBAS : POSTYPE_SINGLE);
    // Only status, counts, DOP and age are written here. Position and velocity in m_stResult keep
    // the values of the last valid epoch, so a reader has to go by the status.
    if (m_uiFlags == 0 || !m_clFilter.IsInitialised()) {
        R.uiStatus = 1;
        R.stPos.uiSolStatus = 1;
        R.stVel.uiSolStatus = 1;
        R.stPos.ucUsed = static_cast<uint8_t>(m_uiCodeDiffs > 255 ? 255 : m_uiCodeDiffs);
        std::memset(&R.stDop, 0, sizeof R.stDop);
        R.stDop.fGdop = R.stDop.fPdop = R.stDop.fHdop = R.stDop.fHtdop = R.stDop.fTdop =
            static_cast<float>(kDopUnavailable);
        R.stDop.fElevCutoff_deg = 5.0f;
        R.stPos.fSolAge_s = 0.0f;
    } else {
        const HdVector& X = m_clFilter.State();
        for (int k = 0; k < 3; ++k) {
            R.adPos_m[k] = X[k];
            R.adVel_mps[k] = X[k + 3];
            m_adPos[k] = X[k];
            m_adVel[k] = X[k + 3];
        }
        const StGeodeticPos_t g = CCoord(X[0], X[1], X[2]).ToGeodetic();
        R.adLlh[0] = g.dLat;
        R.adLlh[1] = g.dLon;
        R.adLlh[2] = g.dHeight;
        m_adLlh[0] = g.dLat;
        m_adLlh[1] = g.dLon;
        m_adLlh[2] = g.dHeight;
        R.uiStatus = 0;
        R.stPos.uiSolStatus = 0;
        R.stVel.uiSolStatus = 0;
        R.stPos.uiPosType = type;
        R.stVel.uiVelType = type;
        R.stPos.dLat_deg = g.dLat * kRadToDeg;
        R.stPos.dLon_deg = g.dLon * kRadToDeg;
        R.stPos.dHeight_m = g.dHeight;
        R.stPos.fUndulation_m = 0.0f;
        RotationNeu(g.dLat, g.dLon);

        // Position covariance in north, east, up: diagonal of Rot P Rot^T.
        const HdMatrix& Pm = m_clFilter.Covariance();
        double Pneu[3];
        for (int a = 0; a < 3; ++a) {
            double v = 0.0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) v += m_adRot[3 * a + i] * Pm(i, j) * m_adRot[3 * a + j];
            Pneu[a] = v;
        }
        // The smaller the smallest diagonal term, the larger the scale, so that the reported
        // deviations do not shrink to nothing as the filter converges. A smallest term of 0.05
        // gives kS = 10 and reports 0.5; 0.005 gives 100 and again 0.5.
        double kD = 0.6, kS = 1.0, kB = 0.8;
        const double lo = std::fmin(Pneu[0], std::fmin(Pneu[1], Pneu[2]));
        if (lo < 0.001) {
            kD = 600; kS = 1000; kB = 800;
        } else if (lo < 0.01) {
            kD = 60; kS = 100; kB = 80;
        } else if (lo < 0.1) {
            kD = 6; kS = 10; kB = 8;
        }
        double factor = kS;
        if (m_bDiffMode) {
            factor = kD;
            // Adds a small share for the age of the corrections: with kS = 1 and an age of 10 s
            // the factor grows from 0.6 to 0.604.
            if (pstPvt != nullptr) factor += kS * pstPvt->fDiffAgeNewest_s * 0.4 / 1000.0;
        } else if (m_bSbasInUse) {
            factor = kB;
        }
        if (m_bAnchor && pstRtk != nullptr) {
            R.stPos.fLatStd_m = pstRtk->afStdNeu_m[0];
            R.stPos.fLonStd_m = pstRtk->afStdNeu_m[1];
            R.stPos.fHeightStd_m = pstRtk->afStdNeu_m[2];
        } else {
            R.stPos.fLatStd_m = static_cast<float>(factor * Pneu[0]);
            R.stPos.fLonStd_m = static_cast<float>(factor * Pneu[1]);
            R.stPos.fHeightStd_m = static_cast<float>(factor * Pneu[2]);
            // Without a carrier update the position rests on weaker measurements, so each
            // deviation is raised by 1 m.
            if (!(m_uiFlags & TDIF_UPD_CARRIER)) {
                R.stPos.fLatStd_m += 1.0f;
                R.stPos.fLonStd_m += 1.0f;
                R.stPos.fHeightStd_m += 1.0f;
            }
        }

        double neu[3];
        for (int a = 0; a < 3; ++a)
            neu[a] = m_adRot[3 * a] * X[3] + m_adRot[3 * a + 1] * X[4] + m_adRot[3 * a + 2] * X[5];
        for (int a = 0; a < 3; ++a) R.adVelNeu_mps[a] = neu[a];
        // The rotation yields north, east, up, but SetProcessNoise expects east, north, up, hence
        // the swapped first two elements.
        m_adPrevEnu[0] = neu[1];
        m_adPrevEnu[1] = neu[0];
        m_adPrevEnu[2] = neu[2];
        R.stVel.fLatency_s = 0.0f;
        R.stVel.fAge_s = 0.0f;
        R.stVel.dHorSpeed_mps = std::sqrt(neu[0] * neu[0] + neu[1] * neu[1]);
        R.stVel.dTrack_deg = TrackDegrees(neu[0], neu[1]);
        R.stVel.dVertSpeed_mps = neu[2];
        R.stVel.uiDriftWord = 0;

        // Relies on the rotation matrix set above. It fills the satellite count that the next line
        // reports as used.
        ComputeDop();
        R.stPos.ucUsed = static_cast<uint8_t>(R.stDop.uiSatCount > 255 ? 255 : R.stDop.uiSatCount);
        R.stPos.fSolAge_s = static_cast<float>(m_dContinuity_ms / 1000.0);
    }
    R.stPos.fDiffAge_s = (m_bDiffMode && pstPvt != nullptr) ? pstPvt->fDiffAgeNewest_s : 0.0f;
    char id[8];
    // Four digits padded with zeros: station 7 becomes 0007 and 12345 becomes 2345. Only the
    // digits are copied, so the field has no terminator.
    std::snprintf(id, sizeof id, "%.4d", static_cast<int>(m_stStation.iStationId % 10000));
    std::memcpy(R.stPos.acStationId, id, 4);
    R.stPos.ucGalBdsMask = static_cast<uint8_t>(m_usSignalMask >> 8);
    R.stPos.ucGpsGloMask = static_cast<uint8_t>(m_usSignalMask & 0xff);
    *pstOut = R;
}

// Builds the normal matrix of a four-unknown position and clock solution from the unit lines of
// sight and inverts it. Only satellites whose marks match the system's difference mask take part.
void CTDIFEngine::ComputeDop()
{
    StDopRecord_t& D = m_stResult.stDop;
    std::memset(&D, 0, sizeof D);
    D.fElevCutoff_deg = 5.0f;
    double N[16] = {};
    uint32_t n = 0;
    for (uint32_t i = 0; i < m_stCur.usCount; ++i) {
        const StTdifSatRecord_t& r = m_stCur.astRec[i];
        const uint32_t q = r.stEntry.usSat, s = r.stEntry.uiSystem;
        if (s >= TDIF_SYSTEMS || !(m_auiCopy[0][q - 1] & m_auiDiffMask[s])) continue;
        const double a[4] = {r.adLos[0], r.adLos[1], r.adLos[2], 1.0};
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 4; ++y) N[4 * x + y] += a[x] * a[y];
        // The list is bounded by its array, but n goes on counting and every matching satellite
        // still enters the matrix; the reported count is capped afterwards.
        if (n < PVT_MAX_CHANNELS) D.auiSat[n] = q;
        ++n;
    }
    D.uiSatCount = n > PVT_MAX_CHANNELS ? PVT_MAX_CHANNELS : n;
    m_Dop.SetFromArray(N);
    HdMatrix& Q = m_DopInv;
    // Invert works in place, so it gets a copy and m_Dop keeps the normal matrix.
    Q = m_Dop;
    if (n < 4 || !Q.Invert()) {
        D.fGdop = D.fPdop = D.fHdop = D.fHtdop = D.fTdop = static_cast<float>(kDopUnavailable);
        return;
    }
    double Pneu[3] = {0, 0, 0};
    // Only the north and east rows are needed. The position sum is the trace of the matrix, which
    // a rotation does not change, so it is taken directly in ECEF.
    for (int a = 0; a < 2; ++a) {
        double v = 0.0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) v += m_adRot[3 * a + i] * Q(i, j) * m_adRot[3 * a + j];
        Pneu[a] = v;
    }
    const double tt = Q(3, 3), pp = Q(0, 0) + Q(1, 1) + Q(2, 2);
    // Rounding in a nearly singular inverse can leave a negative term; it is reported as
    // unavailable instead of giving NaN.
    auto root = [](double v) { return static_cast<float>(v >= 0.0 ? std::sqrt(v) : kDopUnavailable); };
    D.fTdop = root(tt);
    D.fGdop = root(pp + tt);
    D.fPdop = root(pp);
    D.fHdop = root(Pneu[0] + Pneu[1]);
    D.fHtdop = root(Pneu[0] + Pneu[1] + tt);
}

// Compares the filter with the single-point solution and restarts it after a lasting disagreement,
// then handles the anchor. It runs after WriteResult, so in an anchor epoch the new start affects
// the next output and not the one already written.
void CTDIFEngine::CheckConsistency(const StPvtResult_t& P, const StArtkSolution_t* pstRtk, StTdifResult_t* pstOut)
{
    if (m_clFilter.IsInitialised() && P.uiStatus == 0) {
        const HdVector& X = m_clFilter.State();
        const double d[3] = {P.dX - X[0], P.dY - X[1], P.dZ - X[2]};
        double h2 = 0.0;
        for (int a = 0; a < 2; ++a) {
            const double v = m_adRot[3 * a] * d[0] + m_adRot[3 * a + 1] * d[1] + m_adRot[3 * a + 2] * d[2];
            h2 += v * v;
        }
        // The sums are squares, so 20 stands for a distance of about 4.5 m.
        if (Sq(d[0]) + Sq(d[1]) + Sq(d[2]) > 20.0 || h2 > 100.0) {
            m_dDivergence_ms += m_dInterval_ms;
            // The disagreement must last: at 1 Hz the sum exceeds 20000 ms at the twenty-first
            // diverging epoch in a row. One agreeing epoch clears it, while an epoch without a
            // valid single-point solution leaves it as it is.
            if (m_dDivergence_ms > 20000.0) {
                m_clFilter.Reset();
                m_dDivergence_ms = 0.0;
            }
        } else {
            m_dDivergence_ms = 0.0;
        }
    }
    if (!m_bAnchor || pstRtk == nullptr) return;
    const double s2 = Sq(pstRtk->afStdXyz_m[0]) + Sq(pstRtk->afStdXyz_m[1]) + Sq(pstRtk->afStdXyz_m[2]);
    // The sum of variances corresponds to a spatial deviation of 10 m. A weaker anchor is rejected
    // and the filter stays as it was.
    if (s2 > 100.0) {
        pstOut->stPos.ucSigCount1 |= TDIF_UPD_ANCHOR_REJECTED;
        m_stResult.stPos.ucSigCount1 = pstOut->stPos.ucSigCount1;
        return;
    }
    const double pos[3] = {pstRtk->dX, pstRtk->dY, pstRtk->dZ};
    if (!Finite3(pos)) return;
    std::memcpy(m_adPos, pos, sizeof pos);
    m_adLlh[0] = pstRtk->dLat;
    m_adLlh[1] = pstRtk->dLon;
    m_adLlh[2] = pstRtk->dHeight;
    // The anchor's velocity is used only if it is finite and its corrections are younger than 20
    // s; otherwise the single-point velocity takes its place.
    if (pstRtk->fDiffAge_s < 20.0f && Finite3(pstRtk->adVelXyz_mps)) std::memcpy(m_adVel, pstRtk->adVelXyz_mps, sizeof m_adVel);
    else std::memcpy(m_adVel, P.adVelEcef_mps, sizeof m_adVel);
    // Init acts only on a filter that is not initialised, so without this reset the anchor would
    // have no effect.
    m_clFilter.Reset();
    // Both covariances come from the single-point solution, although the position is the anchor's.
    m_PosCov.SetFromArray(P.adPosCov);
    m_VelCov.SetFromArray(P.adVelCov);
    m_clFilter.Init(m_adPos, m_PosCov, m_adVel, m_VelCov);
    m_dAgeLimit_s = 0.0;
    // WriteResult has already copied the result out, so the flag must be set in the caller's
    // record and in m_stResult alike.
    pstOut->stPos.ucSigCount1 |= TDIF_UPD_ANCHOR_INIT;
    m_stResult.stPos.ucSigCount1 = pstOut->stPos.ucSigCount1;
}

// --- peak CN0 memory --------------------------------------------------------

void CTDIFEngine::UpdatePeakCn0()
{
    const double dt = m_stTime - m_stPrevTime;
    // After 10 s a peak has dropped by 0.2. On the first epoch, after a step back or after an hour
    // or more, the decay is skipped and the peaks stay as they are.
    if (m_stPrevTime.usWeek != 0 && dt >= 0.0 && dt < 3600.0)
        for (float& v : m_afPeakCn0)
            if (v > 0.0f) v -= static_cast<float>(0.02 * dt);
    for (uint32_t i = 0; i < m_stCur.usCount; ++i) {
        const StTdifObsEntry_t& en = m_stCur.astRec[i].stEntry;
        int ch = -1;
        // A satellite that gets no channel from the map is passed over, so it has no peak of its
        // own.
        if (!PrnChannelMapGetOrAdd(&m_stChanMap, en.usSat, &ch) || ch < 0 || ch >= PRN_MAP_CHANNELS) continue;
        if (en.astSlot[0].fCn0 > m_afPeakCn0[ch]) m_afPeakCn0[ch] = en.astSlot[0].fCn0;
    }
}

float CTDIFEngine::PeakCn0(uint32_t uSat) const
{
    // This map is indexed by the satellite index itself, unlike the arrays indexed by satellite
    // minus one. A satellite outside the map or without a channel reads as 0, the same as one with
    // no signal recorded.
    if (uSat >= PRN_MAP_SATS) return 0.0f;
    const int ch = m_stChanMap.aiSatToChan[uSat];
    return (ch >= 0 && ch < PRN_MAP_CHANNELS) ? m_afPeakCn0[ch] : 0.0f;
}
