/*
 * Screens solutions, station blocks and observations for usable numbers, moves base and rover data
 * in and out of the epoch record, and edits observation lists. Storing or loading a channel table
 * copies it whole and then rebuilds the index of the copy, so the source stays untouched. The base
 * and rover halves are stored separately but share one station block, which only the base store
 * writes.
 */
#include "gnss/chan/EpochRec.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstring>

namespace {
constexpr double kMaxCoord_m = 1e8;

bool Finite(double v) { return std::isfinite(v); }
bool FiniteAll(const float* v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}
bool Coordinate(double v) { return std::fabs(v) < kMaxCoord_m; }  // NaN fails too
}  // namespace

bool RtkSolutionIsUsable(const StRtkSolution_t& s)
{
    // Written as a negated range test so that a NaN time, for which both comparisons are false, is
    // refused.
    if (!(s.dSecOfWeek >= 0.0 && s.dSecOfWeek < kSecondsPerWeek_s)) return false;
    // Must precede the loop, which trusts this count as its bound into astSat. Entries past the
    // count are not examined.
    if (s.usSatCount > RTK_SOL_SAT_ENTRIES) return false;
    for (int i = 0; i < s.usSatCount; ++i) {
        const StRtkSatEntry_t& e = s.astSat[i];
        for (const StRtkAmbSlot_t& a : e.astAmb)
            if (!Finite(a.dAmbiguity) || !Finite(a.dVariance)) return false;
        if (!Finite(e.stCombined.dAmbiguity) || !Finite(e.stCombined.dVariance)) return false;
        if (!Finite(e.dPhaseResidualSum) || !Finite(e.dDdIono) || !Finite(e.dDdTrop)) return false;
    }
    if (!Finite(s.dTropScale)) return false;
    for (double b : s.adBaseline)
        if (!Coordinate(b)) return false;
    if (!FiniteAll(s.afStd, 3) || !FiniteAll(s.afCov, 9) || !std::isfinite(s.fPdop) || !FiniteAll(s.afDop, 3) ||
        !std::isfinite(s.fZero))
        return false;
    if (!Finite(s.dLat) || !Finite(s.dLon) || !Finite(s.dHeight)) return false;
    return Coordinate(s.dX) && Coordinate(s.dY) && Coordinate(s.dZ) && Coordinate(s.dHeight);
}

bool RangeObsIsUsable(const StRangeObs_t& o)
{
    // The range and phase limits also refuse NaN and infinity, since such values fail the
    // comparison; the float fields have no limit and need isfinite.
    return std::fabs(o.dPsr) < 1e9 && std::fabs(o.dAdr) <= 1e9 && std::isfinite(o.fPsrStd) &&
           std::isfinite(o.fAdrStd) && std::isfinite(o.fDoppler) && std::isfinite(o.fCn0) &&
           std::isfinite(o.fLockTime);
}

// Compacts in place, kept trailing i. With 5 observations of which 1 and 3 are unusable, entry 2
// moves to 1 and 4 to 2, then entries 3 and 4 are cleared and count becomes 3.
uint32_t DropUnusableRangeObs(StRangeObs_t* obs, uint32_t& count)
{
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!RangeObsIsUsable(obs[i])) continue;
        if (kept != i) obs[kept] = obs[i];
        ++kept;
    }
    const uint32_t dropped = count - kept;
    if (dropped != 0) std::memset(&obs[kept], 0, dropped * sizeof(StRangeObs_t));
    count = kept;
    return dropped;
}

bool StationBlockIsUsable(const StStationBlock_t& st)
{
    return Coordinate(st.dX) && Coordinate(st.dY) && Coordinate(st.dZ) && Finite(st.dLat) && Finite(st.dLon) &&
           Coordinate(st.dHeight);
}

void EpochRecInit(StEpochRec_t& stRec)
{
    stRec.iBaseRingMode = 0;
    stRec.iReliability = 3;
}

void EpochRecCopySolution(StEpochRec_t& stDst, const StEpochRec_t& stSrc)
{
    // memcpy must not be given overlapping ranges, so copying a record onto itself stops here.
    if (&stDst == &stSrc) return;
    std::memcpy(&stDst.stSolution, &stSrc.stSolution, sizeof(StRtkSolution_t));
}

void EpochRecStore(StEpochRec_t& stRec, const StObsList_t& stBaseObs, const StStationBlock_t& stStation,
                   const StChannelTable_t& stBaseTable)
{
    stRec.stBaseObs = stBaseObs;
    stRec.stStation = stStation;
    stRec.stBaseTable = stBaseTable;
    // Works on the record's copy and also recounts its uCount, whatever count the caller's table
    // carried.
    ChannelTableRebuildIndex(stRec.stBaseTable);
}

void EpochRecLoad(const StEpochRec_t& stRec, StObsList_t& stObsOut, StStationBlock_t& stStationOut,
                  StChannelTable_t& stTableOut)
{
    stObsOut = stRec.stBaseObs;
    stStationOut = stRec.stStation;
    stTableOut = stRec.stBaseTable;
    ChannelTableRebuildIndex(stTableOut);
}

void EpochRecGetObs(const StEpochRec_t& stRec, StObsList_t& stObsOut) { stObsOut = stRec.stBaseObs; }

void EpochRecStore2(StEpochRec_t& stRec, const StObsList_t& stRoverObs, const StChannelTable_t& stRoverTable)
{
    stRec.stRoverObs = stRoverObs;
    stRec.stRoverTable = stRoverTable;
    ChannelTableRebuildIndex(stRec.stRoverTable);
}

void EpochRecLoad2(const StEpochRec_t& stRec, StObsList_t& stObsOut, StStationBlock_t& stStationOut,
                   StChannelTable_t& stTableOut)
{
    stObsOut = stRec.stRoverObs;
    // The whole block is copied first and its position overwritten after; the other order would
    // bring the base position back.
    stStationOut = stRec.stStation;
    const StRtkSolution_t& stSol = stRec.stSolution;
    stStationOut.dX = stSol.dX;
    stStationOut.dY = stSol.dY;
    stStationOut.dZ = stSol.dZ;
    stStationOut.dLat = stSol.dLat;
    stStationOut.dLon = stSol.dLon;
    stStationOut.dHeight = stSol.dHeight;
    stTableOut = stRec.stRoverTable;
    ChannelTableRebuildIndex(stTableOut);
}

uint32_t EpochRecRebuildIndex(StEpochRec_t& stRec)
{
    ChannelTableRebuildIndex(stRec.stRoverTable);
    return ChannelTableRebuildIndex(stRec.stBaseTable);
}

uint32_t ObsListRemoveAt(StObsList_t& stList, int& iPos)
{
    // A list that arrived with a count above its 70 entries is walked only
    // over the entries it has.
    const uint32_t uCount = stList.uCount < OBS_LIST_ENTRIES ? stList.uCount : OBS_LIST_ENTRIES;
    // The sign is tested before the cast, which would turn a negative position into a huge
    // unsigned one.
    if (iPos < 0 || static_cast<uint32_t>(iPos) >= uCount) return 0;
    const uint32_t uAt = static_cast<uint32_t>(iPos);
    if (uAt + 1 < uCount) {
        // Source and destination overlap, hence memmove. Removing position 2 of 5 moves two
        // entries; the old last entry stays in memory beyond the new count.
        std::memmove(&stList.astSat[uAt], &stList.astSat[uAt + 1], (uCount - uAt - 1) * sizeof(StSatObs_t));
    }
    stList.uCount = uCount - 1;
    // Removing position 0 leaves -1 here, which the caller's loop increment brings back to 0.
    --iPos;
    // Also 0 after the only entry is removed, so a caller can tell that from a refused position
    // only by iPos or the stored count.
    return stList.uCount;
}

uint32_t ObsQualityMask(const StSatObsSlot_t& stSlot)
{
    const uint32_t uiW = stSlot.uiTrackStatus;
    uint32_t uiMask;
    if ((uiW & 0x1000u) == 0 || stSlot.dPsr < 100.0) {
        uiMask = 0x0c;  // code not locked or no plausible range
    } else if ((uiW & 0xc00u) != 0xc00u) {
        uiMask = 0x04;  // carrier without phase lock or parity
    } else {
        uiMask = 0;
    }
    // A carrier without lock time is unusable too. The bit is set, not added:
    // adding it to 0x04 or 0x0c would turn "carrier unusable" into the code
    // bit (0x08) or into a bit of no meaning (0x10).
    if (static_cast<double>(stSlot.fLockTime) < 0.01) uiMask |= 0x04;
    return uiMask;
}
