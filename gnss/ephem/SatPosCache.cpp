// Satellite position cache: eight precomputed states per satellite and bank,
// Lagrange interpolation between them, advance by one node as time moves on,
// and a per-satellite memo of the last mode-1 result.
#include <cmath>
#include <cstring>

#include "gnss/constants/GnssConstants.h"
#include "gnss/ephem/Ephemeris.h"

namespace
{
constexpr double kHalfWeek = 302400.0;

// Node spacing per system, s; the first node lies 3.5 spacings before the time.
constexpr double kGpsSpacing = 480.0;
constexpr double kGloSpacing = 360.0;
constexpr double kBdsSpacing = 420.0;
// The four spacings divide the week evenly (604800 / 480 = 1260, / 360 = 1680, / 420 = 1440, / 120
// = 5040), so nodes on multiples of the spacing stay on that grid across the week end.
constexpr double kGalSpacing = 120.0;

// The nodes are filled as if seen from the Earth's centre with a nominal
// travel time; the Earth rotation is applied per request.
constexpr double kNodeTravelTime = 0.08;

// A Galileo cache whose node computation failed.
constexpr uint16_t kGalCacheFailed = 100;

// Adds one spacing and wraps at the week end. Exactly 604800 is kept rather than turned into 0:
// with a spacing of 480 s, 604320 is followed by 604800 and then by 480.
double NextNodeTime(double t, double dSpacing)
{
    t += dSpacing;
    if (t > kSecondsPerWeek_s)
    {
        t -= kSecondsPerWeek_s;
    }
    return t;
}
// Node times made increasing across the end of the week, and the request
// time brought onto the same scale.
void UnwrapNodeTimes(const StSatPosCache_t& c, double dTime, double adT[SATPOS_CACHE_NODES], double& dT)
{
    for (int k = 0; k < SATPOS_CACHE_NODES; ++k)
    {
        adT[k] = c.astNode[k][NODE_TIME];
    }
    // The first node is later than the last when the row crosses the week end. Each node is
    // compared with its already raised predecessor, so once one is lifted the later ones follow:
    // 604320, 604800, 480, 960 becomes 604320, 604800, 605280, 605760.
    if (adT[0] > adT[SATPOS_CACHE_NODES - 1])
    {
        for (int k = 1; k < SATPOS_CACHE_NODES; ++k)
        {
            if (adT[k] < adT[k - 1])
            {
                adT[k] += kSecondsPerWeek_s;
            }
        }
    }
    // The request is taken within half a week of the first node: a time just
    // past the week end is ahead of nodes before it, while a time behind the
    // nodes stays behind (and is refused) instead of counting as a week ahead,
    // which would drive the cache forward and out of its ephemeris' window.
    dT = dTime;
    const double dFromFirst = dTime - adT[0];
    // With the first node at 603360, a request at 100 differs by -603260 and becomes 604900. With
    // the first node at 480, a request at 604700 is more than half a week ahead and becomes -100,
    // which InterpolateSatPos refuses.
    if (dFromFirst < -kHalfWeek)
    {
        dT += kSecondsPerWeek_s;
    }
    else if (dFromFirst > kHalfWeek)
    {
        dT -= kSecondsPerWeek_s;
    }
}
}  // namespace

// There is one memo per satellite, shared by both banks, so the issue key stored in it tells which
// ephemeris the result came from. Callers use the pointer without a null check: they ask after a
// cache lookup has succeeded, and the lookup has already checked the index against its system.
StSatPosMemo_t* CEphemeris::MemoOf(unsigned uSat)
{
    if (IsGpsSatIndex(uSat))
    {
        return &m_astGpsMemo[uSat - SATINDEX_GPS_FIRST];
    }
    if (IsGloSatIndex(uSat))
    {
        return &m_astGloMemo[uSat - SATINDEX_GLO_FIRST];
    }
    if (IsGalSatIndex(uSat))
    {
        return &m_astGalMemo[uSat - SATINDEX_GAL_FIRST];
    }
    if (IsBdsSatIndex(uSat))
    {
        return &m_astBdsMemo[uSat - SATINDEX_BDS_FIRST];
    }
    return nullptr;
}

// ---------------------------------------------------------------- cache lookup

namespace
{
// Shared steps of the four cache lookups. Rec is the record type; keyOf
// gives a record's issue key; bCurrentMatches tells whether the current
// bank's cache already belongs to the current record (key 0xffff case).
template <typename Rec, typename KeyOf>
StSatPosCache_t* FindCacheCommon(const Rec& cur, const Rec& other, bool bCurHolds, bool bOtherHolds,
                                 StSatPosCache_t* pCurCache, StSatPosCache_t* pOtherCache, unsigned uSat,
                                 unsigned uKey, KeyOf keyOf, bool bCurrentMatches, bool& bRefill)
{
    bRefill = false;
    if (!bCurHolds)
    {
        return nullptr;
    }
    StSatPosCache_t* pCand = pCurCache;
    // For the current key just the current bank is considered. Another key is looked for in the
    // current record first, then in the other bank's. Finding the record is not enough: the cache
    // beside it may still hold nodes of an earlier issue, and then bRefill asks the caller to
    // rebuild it.
    if (uKey == EPHEM_KEY_CURRENT)
    {
        if (bCurrentMatches && pCand->usSatIndex == uSat)
        {
            return pCand;
        }
    }
    else
    {
        if (uKey != keyOf(cur))
        {
            if (!bOtherHolds || keyOf(other) != uKey)
            {
                return nullptr;
            }
            pCand = pOtherCache;
        }
        if (pCand->usIode == uKey && pCand->usSatIndex == uSat)
        {
            return pCand;
        }
    }
    bRefill = true;
    return pCand;
}
}  // namespace

// Finds the cache for this satellite and key and fills it around dTime when it does not match the
// record. The cache returned may be incomplete after a failed fill, so callers check its status
// and node count before use.
StSatPosCache_t* CEphemeris::FindGpsCache(unsigned uSat, unsigned uKey, double dTime)
{
    if (!IsGpsSatIndex(uSat))
    {
        return nullptr;
    }
    const unsigned i = uSat - SATINDEX_GPS_FIRST;
    const unsigned b = m_ausBank[uSat - 1];
    const StGpsEphem_t& cur = m_astGpsEphem[b][i];
    const StGpsEphem_t& oth = m_astGpsEphem[b ^ 1u][i];
    StSatPosCache_t* pCur = &m_astGpsCache[b][i];
    bool bRefill = false;
    StSatPosCache_t* p = FindCacheCommon(
        cur, oth, cur.uSatIndex == uSat, oth.uSatIndex == uSat, pCur, &m_astGpsCache[b ^ 1u][i], uSat, uKey,
        [](const StGpsEphem_t& e) { return static_cast<unsigned>(e.uIode1); }, cur.uIode1 == pCur->usIode, bRefill);
    if (bRefill)
    {
        // FillSatPosCache rebuilds only when this flag is set, so it must be raised before the
        // call.
        m_aucRefill[uSat - 1] = 1;
        FillSatPosCache(uSat, uKey, p, dTime);
    }
    return p;
}

StSatPosCache_t* CEphemeris::FindBdsCache(unsigned uSat, unsigned uKey, double dTime)
{
    if (!IsBdsSatIndex(uSat))
    {
        return nullptr;
    }
    const unsigned i = uSat - SATINDEX_BDS_FIRST;
    const unsigned b = m_ausBank[uSat - 1];
    const StBdsEphem_t& cur = m_astBdsEphem[b][i];
    const StBdsEphem_t& oth = m_astBdsEphem[b ^ 1u][i];
    StSatPosCache_t* pCur = &m_astBdsCache[b][i];
    bool bRefill = false;
    // A BDS issue is overwritten within its half hour, so the current cache is
    // matched by toe rather than by key.
    StSatPosCache_t* p = FindCacheCommon(
        cur, oth, cur.uSatIndex == uSat, oth.uSatIndex == uSat, pCur, &m_astBdsCache[b ^ 1u][i], uSat, uKey,
        [](const StBdsEphem_t& e) { return static_cast<unsigned>(e.uIode1); }, cur.dToe == pCur->dRefTime, bRefill);
    if (bRefill)
    {
        m_aucRefill[uSat - 1] = 1;
        FillSatPosCache(uSat, uKey, p, dTime);
    }
    return p;
}

StSatPosCache_t* CEphemeris::FindGloCache(unsigned uSat, unsigned uKey, double dTime)
{
    if (!IsGloSatIndex(uSat))
    {
        return nullptr;
    }
    const unsigned i = uSat - SATINDEX_GLO_FIRST;
    const unsigned b = m_ausBank[uSat - 1];
    const StGloEphem_t& cur = m_astGloEphem[b][i];
    const StGloEphem_t& oth = m_astGloEphem[b ^ 1u][i];
    StSatPosCache_t* pCur = &m_astGloCache[b][i];
    bool bRefill = false;
    StSatPosCache_t* p = FindCacheCommon(
        cur, oth, cur.usSatIndex == uSat, oth.usSatIndex == uSat, pCur, &m_astGloCache[b ^ 1u][i], uSat, uKey,
        [](const StGloEphem_t& e) { return static_cast<unsigned>(e.uIssue); }, cur.uIssue == pCur->usIode, bRefill);
    if (bRefill)
    {
        m_aucRefill[uSat - 1] = 1;
        FillSatPosCache(uSat, uKey, p, dTime);
    }
    return p;
}

StSatPosCache_t* CEphemeris::FindGalCache(unsigned uSat, unsigned uKey, double dTime)
{
    if (!IsGalSatIndex(uSat))
    {
        return nullptr;
    }
    const unsigned i = uSat - SATINDEX_GAL_FIRST;
    const unsigned b = m_ausBank[uSat - 1];
    const StGalEphem_t& cur = m_astGalEphem[b][i];
    const StGalEphem_t& oth = m_astGalEphem[b ^ 1u][i];
    StSatPosCache_t* pCur = &m_astGalCache[b][i];
    bool bRefill = false;
    StSatPosCache_t* p = FindCacheCommon(
        cur, oth, cur.uSatIndex == uSat, oth.uSatIndex == uSat, pCur, &m_astGalCache[b ^ 1u][i], uSat, uKey,
        [](const StGalEphem_t& e) { return static_cast<unsigned>(e.uIodNav); }, cur.uIodNav == pCur->usIode,
        bRefill);
    if (bRefill)
    {
        m_aucRefill[uSat - 1] = 1;
        FillSatPosCache(uSat, uKey, p, dTime);
    }
    return p;
}

// ---------------------------------------------------------------- fill and advance

void CEphemeris::FillSatPosCache(unsigned uSat, unsigned uKey, StSatPosCache_t* pC, double dTime)
{
    // Two flags per satellite choose the work: m_aucRefill rebuilds the nodes around dTime,
    // m_aucAdvance drops the oldest node and appends one. Refill is tested first. Success is not
    // returned; it shows in iNodeCount and, for Galileo, also in usStatus.
    if (uSat < 1 || uSat > SATINDEX_MAX || pC == nullptr)
    {
        return;
    }
    double dSpacing = 0.0;
    int (CEphemeris::*pfnAt)(unsigned, unsigned, int, double, double, const CCoord&, StSatPos_t&, bool) = nullptr;
    double dRefTime = 0.0;
    // uKey may be the current key, so the record's own issue is kept here. Nodes are computed for
    // that issue, which keeps one cache from mixing two ephemerides.
    unsigned uRecKey = 0;
    uint16_t usHealth = 0;
    double dTgd1 = 0.0, dTgd2 = 0.0;
    bool bFound = false;
    const bool bGal = IsGalSatIndex(uSat);
    if (IsGpsSatIndex(uSat))
    {
        dSpacing = kGpsSpacing;
        pfnAt = &CEphemeris::GpsSatPosAt;
        if (const StGpsEphem_t* e = GetGpsEphem(uSat, uKey))
        {
            bFound = true;
            dRefTime = e->dToe;
            uRecKey = e->uIode1;
            usHealth = static_cast<uint16_t>(e->uHealth);
            dTgd1 = e->dTgd;
        }
    }
    else if (IsGloSatIndex(uSat))
    {
        dSpacing = kGloSpacing;
        pfnAt = &CEphemeris::GloSatPosAt;
        if (const StGloEphem_t* e = GetGloEphem(uSat, uKey))
        {
            bFound = true;
            dRefTime = static_cast<double>(e->uEphTimeMs);
            uRecKey = e->uIssue;
            usHealth = static_cast<uint16_t>(e->uHealth);
            dTgd1 = e->dDeltaTauN;
        }
    }
    else if (bGal)
    {
        dSpacing = kGalSpacing;
        pfnAt = &CEphemeris::GalSatPosAt;
        if (const StGalEphem_t* e = GetGalEphem(uSat, uKey))
        {
            bFound = true;
            dRefTime = static_cast<double>(e->uToe);
            uRecKey = e->uIodNav;
            // A nonzero status makes ComputeSatPos and CachedCommon refuse the cache; it becomes 0
            // once all eight nodes are in. The other systems store their health word here, so for
            // them a partial fill shows in the node count alone.
            usHealth = 1;  // filling
            dTgd1 = e->dBgdE1E5b;
            dTgd2 = e->dBgdE1E5a;
        }
    }
    else if (IsBdsSatIndex(uSat))
    {
        dSpacing = kBdsSpacing;
        pfnAt = &CEphemeris::BdsSatPosAt;
        if (const StBdsEphem_t* e = GetBdsEphem(uSat, uKey))
        {
            bFound = true;
            dRefTime = e->dToe;
            uRecKey = e->uIode1;
            usHealth = static_cast<uint16_t>(e->uHealth);
            dTgd1 = e->dTgd1;
            dTgd2 = e->dTgd2;
        }
    }
    else
    {
        m_aucRefill[uSat - 1] = 0;
        m_aucAdvance[uSat - 1] = 0;
        return;
    }

    const CCoord stOrigin;
    StSatPos_t stNode{};
    // Computes one node for the record's issue; on failure the slot is left as it was. stNode
    // outlives the call, so the fill below can read the frequency channel and signal flags from
    // it.
    auto evalNode = [&](double t, double* pdNode) -> bool {
        if (!(this->*pfnAt)(uSat, uRecKey, 1, t, kNodeTravelTime, stOrigin, stNode, false))
        {
            return false;
        }
        pdNode[NODE_TIME] = t;
        pdNode[NODE_X] = stNode.dX;
        pdNode[NODE_Y] = stNode.dY;
        pdNode[NODE_Z] = stNode.dZ;
        pdNode[NODE_VX] = stNode.dVx;
        pdNode[NODE_VY] = stNode.dVy;
        pdNode[NODE_VZ] = stNode.dVz;
        pdNode[NODE_CLK] = stNode.dClkBias;
        pdNode[NODE_CLK2] = stNode.dClkBias2;
        return true;
    };

    if (m_aucRefill[uSat - 1] != 0)
    {
        if (!bFound)
        {
            return;  // nothing to build from; the flag stays set
        }
        // A cache already built from this record, with the same issue and a reference time within
        // 1 s, is kept and the request is just cleared.
        if (std::fabs(pC->dRefTime - dRefTime) <= 1.0 && pC->usIode == uRecKey)
        {
            m_aucRefill[uSat - 1] = 0;
            return;
        }
        // Puts the request between the fourth and fifth nodes, where an eight-point polynomial is
        // most accurate. For GPS at 100000, t0 is 98320 and k is 204, so t is 97920; that is 400 s
        // short, more than half a spacing, and is rounded up to 98400. The middle nodes are then
        // 99840 and 100320.
        double t0 = dTime - 3.5 * dSpacing;
        if (t0 < 0.0)
        {
            // For GPS a request at 100 gives t0 = -1580, wrapped to 603220. The first node becomes
            // 603360 and the fourth 604800, which is 100 s before the request once unwrapped.
            t0 += kSecondsPerWeek_s;
        }
        else if (t0 >= kSecondsPerWeek_s)  // a request time unwrapped past the week end
        {
            t0 -= kSecondsPerWeek_s;
        }
        std::memset(pC, 0, sizeof(*pC));
        pC->dRefTime = dRefTime;
        pC->usIode = static_cast<uint16_t>(uRecKey);
        pC->usSatIndex = static_cast<uint16_t>(uSat);
        pC->dTgd1 = dTgd1;
        pC->dTgd2 = dTgd2;
        pC->usStatus = usHealth;
        pC->iNodeCount = 0;
        // A NaN or infinite time cannot be converted to int below. Such a request leaves a cache
        // with zero nodes, which interpolation refuses.
        if (std::isfinite(t0))
        {
            const int k = static_cast<int>(t0 / dSpacing);
            double t = k * dSpacing;
            if (t0 - t > dSpacing / 2.0)
            {
                t += dSpacing;
            }
            for (int n = 0; n < SATPOS_CACHE_NODES; ++n)
            {
                if (!evalNode(t, pC->astNode[n]))
                {
                    if (bGal)
                    {
                        pC->usStatus = kGalCacheFailed;
                    }
                    break;
                }
                ++pC->iNodeCount;
                if (n == 0)
                {
                    pC->sFreqChan = stNode.sFreqChan;
                    if (bGal)
                    {
                        pC->ucE1bOk = stNode.ucE1bOk;
                        pC->ucFnavOk = stNode.ucFnavOk;
                        pC->ucE5bOk = stNode.ucE5bOk;
                    }
                }
                t = NextNodeTime(t, dSpacing);
            }
            if (bGal && pC->iNodeCount == SATPOS_CACHE_NODES)
            {
                pC->usStatus = 0;
            }
        }
        else if (bGal)
        {
            pC->usStatus = kGalCacheFailed;
        }
        // Cleared after a partial fill too. The cache now carries the issue and satellite, so
        // later lookups for that issue take it as present and do not fill it again; its node count
        // keeps it from being used.
        m_aucRefill[uSat - 1] = 0;
        return;
    }

    if (m_aucAdvance[uSat - 1] != 0)
    {
        m_aucAdvance[uSat - 1] = 0;
        if (pC->iNodeCount < 1)
        {
            return;
        }
        const double tNext = NextNodeTime(pC->astNode[SATPOS_CACHE_NODES - 1][NODE_TIME], dSpacing);
        std::memmove(pC->astNode[0], pC->astNode[1], sizeof(pC->astNode[0]) * (SATPOS_CACHE_NODES - 1));
        // On failure the last slot still holds a copy of the node now before it. Two equal times
        // would divide by zero in the Lagrange weights, so the count drops to seven and
        // InterpolateSatPos returns 0.
        if (!bFound || !evalNode(tNext, pC->astNode[SATPOS_CACHE_NODES - 1]))
        {
            --pC->iNodeCount;  // refused until rebuilt
        }
    }
}

// ---------------------------------------------------------------- interpolation

int CEphemeris::InterpolateSatPos(unsigned uSat, StSatPosCache_t* pC, double dTime, StSatPos_t& out)
{
    if (pC == nullptr || uSat < 1 || uSat > SATINDEX_MAX || !std::isfinite(dTime))
    {
        return 0;
    }
    // These values belong to the ephemeris and are copied, not interpolated. They are written
    // before the time is checked, so out is partly changed even when 0 is returned.
    out.usSatIndex = pC->usSatIndex;
    out.dTgd1 = pC->dTgd1;
    out.usIode = pC->usIode;
    out.sFreqChan = pC->sFreqChan;
    out.dTgd2 = pC->dTgd2;
    out.ucE1bOk = pC->ucE1bOk;
    out.ucFnavOk = pC->ucFnavOk;
    out.ucE5bOk = pC->ucE5bOk;

    double t[SATPOS_CACHE_NODES];
    double T = dTime;
    // Moves the nodes forward until the request is no later than the fifth node. With GPS nodes
    // from 98400 and a request at 100500, the fifth node is 100320 and one advance makes it
    // 100800. The count is tested on each pass because an advance can fail.
    for (int pass = 0; pass <= SATPOS_CACHE_NODES; ++pass)
    {
        if (pC->iNodeCount != SATPOS_CACHE_NODES)
        {
            return 0;
        }
        UnwrapNodeTimes(*pC, dTime, t, T);
        if (T <= t[4])
        {
            break;
        }
        if (pass == SATPOS_CACHE_NODES)
        {
            // Still ahead after eight advances (a request after a long gap):
            // rebuild around the time once rather than refuse a valid request.
            pC->dRefTime = -1.0;
            m_aucRefill[uSat - 1] = 1;
            FillSatPosCache(uSat, pC->usIode, pC, dTime);
            if (pC->iNodeCount != SATPOS_CACHE_NODES)
            {
                return 0;
            }
            UnwrapNodeTimes(*pC, dTime, t, T);
            break;
        }
        m_aucAdvance[uSat - 1] = 1;
        // The cache's own issue is passed, not the caller's key, so the new node comes from the
        // same ephemeris as the seven kept.
        FillSatPosCache(uSat, pC->usIode, pC, T);
    }
    // A cache never moves backwards: a time far behind the nodes is refused.
    if (T < t[3] - 100.0 || T > t[4] + 16.0)
    {
        // Small steps back are still served: 100 s before the fourth node lies after the third,
        // since the shortest spacing is 120 s.
        return 0;
    }

    // Lagrange interpolation of degree seven. A node's weight is 1 at its own time and 0 at the
    // times of the other seven, and the same weight serves every field. The times must be the
    // unwrapped ones, or differences across the week end would be a week off. Velocity is
    // interpolated from its own node values, not derived from position.
    double adSum[NODE_FIELDS] = {};
    for (int k = 0; k < SATPOS_CACHE_NODES; ++k)
    {
        double w = 1.0;
        for (int j = 0; j < SATPOS_CACHE_NODES; ++j)
        {
            if (j != k)
            {
                w *= (T - t[j]) / (t[k] - t[j]);
            }
        }
        for (int f = NODE_X; f < NODE_FIELDS; ++f)
        {
            adSum[f] += w * pC->astNode[k][f];
        }
    }
    out.dX = adSum[NODE_X];
    out.dY = adSum[NODE_Y];
    out.dZ = adSum[NODE_Z];
    out.dVx = adSum[NODE_VX];
    out.dVy = adSum[NODE_VY];
    out.dVz = adSum[NODE_VZ];
    out.dClkBias = adSum[NODE_CLK];
    out.dClkBias2 = adSum[NODE_CLK2];
    return 1;
}

// ---------------------------------------------------------------- main entry

int CEphemeris::Bds3Fallback(unsigned uSat, unsigned uKey, int iMode, double dTime, double dTau,
                             const CCoord& stRcv, StSatPos_t& out)
{
    if (IsBdsSatIndex(uSat) && HasBds3Ephem(uSat))
    {
        return Bds3SatPos(uSat, uKey, iMode, dTime, dTau, stRcv, out);
    }
    return 0;
}

// Takes the state from the cache and corrects it for the receiver. With iMode 1 the cache is read
// at dTime itself; otherwise it is read at dTime - 0.075, a nominal travel time, and the position
// is moved afterwards. When the cache cannot serve a BDS satellite, a BDS-3 record is tried before
// giving up with 0.
int CEphemeris::ComputeSatPos(unsigned uSat, unsigned uKey, int iMode, double dTime, double dTau,
                              const CCoord& stRcv, StSatPos_t& out, int iMemo, unsigned uSignalFlags)
{
    out.sSource = 0;
    if (!EverHeld(uSat))
    {
        return 0;
    }
    StSatPosCache_t* pC = nullptr;
    if (IsGpsSatIndex(uSat))
    {
        pC = FindGpsCache(uSat, uKey, dTime);
    }
    else if (IsGloSatIndex(uSat))
    {
        pC = FindGloCache(uSat, uKey, dTime);
    }
    else if (IsGalSatIndex(uSat))
    {
        pC = FindGalCache(uSat, uKey, dTime);
    }
    else if (IsBdsSatIndex(uSat))
    {
        const bool bHas3 = HasBds3Ephem(uSat);
        const bool bHas = HasBdsEphem(uSat);
        // BDS-3 data takes priority when either of the two low signal bits is set, and is also
        // used when no other BDS record is held. Without a BDS-3 record the bits have no effect.
        if (bHas3 && ((uSignalFlags & 3u) != 0 || !bHas))
        {
            return Bds3SatPos(uSat, uKey, iMode, dTime, dTau, stRcv, out);
        }
        if (!bHas)
        {
            return 0;
        }
        pC = FindBdsCache(uSat, uKey, dTime);
    }
    else
    {
        return 0;
    }

    if (pC == nullptr || pC->usStatus != 0 || pC->usSatIndex != uSat || pC->iNodeCount != SATPOS_CACHE_NODES)
    {
        return Bds3Fallback(uSat, uKey, iMode, dTime, dTau, stRcv, out);
    }

    StSatPosMemo_t* pMemo = MemoOf(uSat);
    const bool bMemo = iMemo != 0 && iMode == 1;
    if (bMemo && pMemo->usIode == pC->usIode && std::fabs(pMemo->dTime - dTime) < 1e-8)
    {
        out = pMemo->stResult;
        return 1;
    }

    if (!InterpolateSatPos(uSat, pC, iMode == 1 ? dTime : dTime - 0.075, out))
    {
        return Bds3Fallback(uSat, uKey, iMode, dTime, dTau, stRcv, out);
    }
    const double tau = ApplySagnac(stRcv, out);
    if (iMode != 1)
    {
        // Moves the state from dTime - 0.075 to dTime - tau plus the clock correction. With tau =
        // 0.080 and a correction of 0.0001 s, d is -0.0049 s, about -15 m at 3000 m/s. Over so
        // short a step a straight line along the velocity is enough.
        const double d = 0.075 - tau + out.dClkBias;
        out.dX += out.dVx * d;
        out.dY += out.dVy * d;
        out.dZ += out.dVz * d;
    }
    if (bMemo)
    {
        pMemo->dTime = dTime;
        pMemo->usIode = pC->usIode;
        pMemo->stResult = out;
    }
    return 1;
}

// ---------------------------------------------------------------- per-system cached forms

int CEphemeris::CachedCommon(unsigned uSat, StSatPosCache_t* pC, int iMode, double dTime, const CCoord& stRcv,
                             StSatPos_t& out, bool bMemo)
{
    // Unlike ComputeSatPos, a refusal here does not lead to Bds3Fallback, and for modes other than
    // 1 the position stays at dTime - 0.075 without a shift along the velocity.
    if (pC == nullptr || pC->usStatus != 0 || pC->usSatIndex != uSat || pC->iNodeCount < SATPOS_CACHE_NODES)
    {
        return 0;
    }
    StSatPosMemo_t* pMemo = MemoOf(uSat);
    if (bMemo && pMemo->usIode == pC->usIode && std::fabs(pMemo->dTime - dTime) < 1e-6)
    {
        out = pMemo->stResult;
        return 1;
    }
    if (!InterpolateSatPos(uSat, pC, iMode == 1 ? dTime : dTime - 0.075, out))
    {
        return 0;
    }
    ApplySagnac(stRcv, out);
    if (bMemo)
    {
        pMemo->dTime = dTime;
        pMemo->usIode = pC->usIode;
        pMemo->stResult = out;
    }
    return 1;
}

int CEphemeris::GpsSatPosCached(unsigned uSat, unsigned uKey, int iMode, double dTime, double /*dTau*/,
                                const CCoord& stRcv, StSatPos_t& out)
{
    // The lookup may fill the cache as a side effect; a null result is passed on and refused in
    // CachedCommon.
    return CachedCommon(uSat, FindGpsCache(uSat, uKey, dTime), iMode, dTime, stRcv, out, true);
}

int CEphemeris::BdsSatPosCached(unsigned uSat, unsigned uKey, int iMode, double dTime, double /*dTau*/,
                                const CCoord& stRcv, StSatPos_t& out)
{
    return CachedCommon(uSat, FindBdsCache(uSat, uKey, dTime), iMode, dTime, stRcv, out, false);
}

int CEphemeris::GloSatPosCached(unsigned uSat, unsigned uKey, int iMode, double dTime, double /*dTau*/,
                                const CCoord& stRcv, StSatPos_t& out)
{
    return CachedCommon(uSat, FindGloCache(uSat, uKey, dTime), iMode, dTime, stRcv, out, false);
}

int CEphemeris::GalSatPosCached(unsigned uSat, unsigned uKey, int iMode, double dTime, double /*dTau*/,
                                const CCoord& stRcv, StSatPos_t& out)
{
    return CachedCommon(uSat, FindGalCache(uSat, uKey, dTime), iMode, dTime, stRcv, out, true);
}
