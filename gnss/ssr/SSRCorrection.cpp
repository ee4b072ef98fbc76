/*
 * Turns a decoded SSR correction set into a satellite position and clock correction, then into a
 * range correction. ApplyOrbitClock finds the satellite's record, matches it to the broadcast
 * ephemeris, evaluates the clock and orbit terms at the requested time and rotates the orbit part
 * into the axes of the broadcast state. ApplyToRange works on the struct that call filled, so it
 * has to run second. Both use the caller's set, not the member copy.
 */
#include "gnss/ssr/SSRCorrection.h"

#include <cmath>
#include <cstring>
#include "gnss/constants/GnssConstants.h"

namespace {

// Folds a difference of two times of week across the rollover: 10 - 604790 = -604780 becomes 20.
double WrapWeek(double d)
{
    if (d > 302400.0) d -= kSecondsPerWeek_s;
    else if (d < -302400.0) d += kSecondsPerWeek_s;
    return d;
}

// The stored number must match the slot, so a zeroed slot reads as empty. The pointer refers into
// the caller's set.
const StSsrGpsSat_t* Record(const StSsrCorrSet_t& set, int sat)
{
    if (sat < 1 || sat > SSR_GPS_SATS) return nullptr;
    const StSsrGpsSat_t& r = set.astGps[sat - 1];
    return r.ucPrn == sat ? &r : nullptr;
}

}  // namespace

CSSRCorrection::CSSRCorrection() : m_stTime()
{
    std::memset(&m_stSet, 0, sizeof(m_stSet));
    std::memset(m_aucReserved, 0, sizeof(m_aucReserved));
}

CSSRCorrection::~CSSRCorrection() = default;

double CSSRCorrection::UpdateIntervalSeconds(int iIndicator)
{
    // RTCM SSR update interval table
    static const double kSeconds[16] = {1, 2, 5, 10, 15, 30, 60, 120, 240, 300, 600, 900, 1800, 3600, 7200, 10800};
    return iIndicator >= 0 && iIndicator <= 15 ? kSeconds[iIndicator] : 0.0;
}

uint32_t CSSRCorrection::GetIode(const StSsrCorrSet_t& stSet, int iSatIndex) const
{
    const StSsrGpsSat_t* r = Record(stSet, iSatIndex);
    return r ? r->ucIode : 0xffffu;
}

bool CSSRCorrection::ApplyOrbitClock(const StSsrCorrSet_t& stSet, const StSatPos_t& stSat, StSatCorrection_t* pstOut,
                                     double dTime) const
{
    if (!pstOut) return false;
    std::memset(pstOut, 0, sizeof(*pstOut));
    const StSsrGpsSat_t* r = Record(stSet, stSat.usSatIndex);
    // The negated comparison also rejects a NaN radial term; the output is already zeroed here.
    if (!r || stSat.usIode != r->ucIode || !(std::fabs(r->dRadial) < 15.0)) return false;

    // orbit frame from the broadcast state
    const double rv[3] = {stSat.dX, stSat.dY, stSat.dZ};
    const double vv[3] = {stSat.dVx, stSat.dVy, stSat.dVz};
    const double vn = std::sqrt(vv[0] * vv[0] + vv[1] * vv[1] + vv[2] * vv[2]);
    const double rxv[3] = {rv[1] * vv[2] - rv[2] * vv[1], rv[2] * vv[0] - rv[0] * vv[2], rv[0] * vv[1] - rv[1] * vv[0]};
    const double cn = std::sqrt(rxv[0] * rxv[0] + rxv[1] * rxv[1] + rxv[2] * rxv[2]);
    // Zero velocity, or velocity parallel to position, leaves no orbit frame and would divide by
    // zero.
    if (!(vn > 0) || !(cn > 0)) return false;
    double along[3], cross[3], radial[3];
    for (int i = 0; i < 3; ++i) {
        along[i] = vv[i] / vn;
        cross[i] = rxv[i] / cn;
    }
    // Along x cross points outward and is perpendicular to the velocity, not exactly along the
    // position vector.
    radial[0] = along[1] * cross[2] - along[2] * cross[1];
    radial[1] = along[2] * cross[0] - along[0] * cross[2];
    radial[2] = along[0] * cross[1] - along[1] * cross[0];

    const int ind = stSet.cUpdateInterval;
    const double half = ind >= 0 && ind <= 15 ? UpdateIntervalSeconds(ind) / 2.0 : 5400.0;
    // Corrections refer to the middle of the update interval: indicator 5 (30 s) gives epoch + 15
    // s.
    const double tRef = stSet.uiGpsEpochTime + half;

    const double dt = WrapWeek(dTime - tRef);
    const double clock = r->dC0 + r->dC1 * dt + r->dC2 * dt * dt;
    // The orbit terms use the time less the satellite clock offset, with metres turned into
    // seconds.
    const double dto = WrapWeek(dTime - (clock / kSpeedOfLight_mps + stSat.dClkBias) - tRef);

    const double dr = r->dRadial + r->dRadialRate * dto;
    const double da = r->dAlong + r->dAlongRate * dto;
    const double dc = r->dCross + r->dCrossRate * dto;
    pstOut->dDx = along[0] * da + radial[0] * dr + cross[0] * dc;
    pstOut->dDy = along[1] * da + radial[1] * dr + cross[1] * dc;
    pstOut->dDz = along[2] * da + radial[2] * dr + cross[2] * dc;
    pstOut->dClock = clock;
    pstOut->uiIode = stSat.usIode;
    pstOut->uiUdrei = 1;
    pstOut->dVariance = 0.1;
    pstOut->usFlags = SATCORR_SSR;
    return true;
}

int CSSRCorrection::ApplyToRange(const StSsrCorrSet_t& /*stSet*/, const CCoord& stRcv, const CCoord& stSat,
                                 StSatCorrection_t* pstCorr) const
{
    if (!pstCorr) return 1;
    const CCoord los = stSat - stRcv;
    const double rho = los.Norm();
    // Dividing by rho makes this a projection in metres; coincident points give 0.
    pstCorr->dOrbitRange = rho > 0 ? los.Dot(CCoord(pstCorr->dDx, pstCorr->dDy, pstCorr->dDz)) / rho : 0.0;
    pstCorr->dTotal = pstCorr->dOrbitRange + pstCorr->dClock;
    return 1;
}
