/*
 * Maps an observation's satellite number and signal type to a small index, then uses that index as
 * a bit number and array position to filter observations. The filter copies survivors in input
 * order, and an observation must pass the exclusion, elevation and C/N0 tests in turn. No state is
 * kept between calls.
 */
#include "main/bb/SignalMask.h"

#include <cstring>

namespace {

struct SignalMapRow {
    unsigned uiFirstSat;
    unsigned uiLastSat;
    // Count of used entries in the two arrays. The rest are zero, so scanning past it would let
    // type 0 on a Galileo satellite match the padding and return index 0, a GPS signal.
    unsigned uiPairs;
    unsigned auType[10];
    unsigned auIndex[10];
};

// Signal type -> index per constellation; every pair not listed is unknown.
const SignalMapRow kSignalMap[] = {
    {1, 32, 6, {0, 5, 6, 9, 14, 17}, {0, 1, 3, 1, 3, 2}},                              // GPS
    {33, 37, 4, {0, 9, 14, 17}, {19, 20, 22, 21}},                                     // QZSS as GPS 33-37
    {38, 61, 3, {0, 1, 5}, {10, 11, 11}},                                              // GLONASS
    {75, 110, 5, {1, 2, 6, 12, 17}, {12, 12, 13, 13, 14}},                             // Galileo
    {161, 223, 10, {0, 4, 5, 6, 8, 12, 17, 21, 23, 28}, {4, 7, 8, 9, 15, 17, 5, 6, 16, 18}},  // BDS
};

}  // namespace

unsigned int GetSignalIndex(const StRangeObs_t* pstObs)
{
    if (pstObs == nullptr) {
        return SIGNAL_INDEX_UNKNOWN;
    }
    const unsigned uiSat = pstObs->usSatIndex;
    const unsigned uiType = ObsSignalType(pstObs->uiTrackStatus);
    // The satellite ranges do not overlap, so the first matching row decides. For example, type 17
    // gives index 2 on satellite 10 but 5 on satellite 170.
    for (const SignalMapRow& row : kSignalMap) {
        if (uiSat < row.uiFirstSat || uiSat > row.uiLastSat) {
            continue;
        }
        for (unsigned i = 0; i < row.uiPairs; ++i) {
            if (row.auType[i] == uiType) {
                return row.auIndex[i];
            }
        }
        return SIGNAL_INDEX_UNKNOWN;
    }
    return SIGNAL_INDEX_UNKNOWN;
}

int ApplySignalMasks(const StRangeObs_t* pstObs, int iCount, const StSignalMask_t* pstMask,
                     const StSatVisTableEntry_t* pstVisTable, StRangeObs_t* pstOut)
{
    if (pstObs == nullptr || pstOut == nullptr || iCount <= 0) {
        return 0;
    }
    // A null mask becomes an all-zero one, so no test below rejects anything.
    StSignalMask_t stNone{};
    const StSignalMask_t& mask = pstMask ? *pstMask : stNone;
    int iOut = 0;
    for (int i = 0; i < iCount && iOut < static_cast<int>(MAX_RANGE_OBS); ++i) {
        const StRangeObs_t& obs = pstObs[i];
        const unsigned uiSat = obs.usSatIndex;
        // Also keeps the uiSat - 1 table lookup below within its 223 entries.
        if (uiSat == 0 || uiSat > SATVIS_TABLE_SIZE) {
            continue;
        }
        const unsigned n = GetSignalIndex(&obs);
        const uint32_t bit = 1u << n;
        if (mask.uiExcluded & bit) {
            continue;
        }
        if (n < SIGNAL_INDEX_COUNT && (mask.uiElevationMasked & bit)) {
            const float fCutoff = mask.afElevationCutoff_deg[n];
            // A cut-off above 90 degrees drops the signal even without a visibility table or
            // report.
            if (fCutoff > 90.0f) {
                continue;
            }
            if (pstVisTable != nullptr) {
                const StSatVisTableEntry_t& vis = pstVisTable[uiSat - 1];
                // Without a positive report time the elevation is not used and the observation
                // goes on to the C/N0 test.
                if (vis.dTime_s > 0.0 && vis.stEntry.dElevation_deg < fCutoff) {
                    continue;
                }
            }
        }
        if (n < SIGNAL_INDEX_COUNT && (mask.uiCn0Masked & bit)) {
            if (mask.afCn0Threshold_dBHz[n] > obs.fCn0) {
                continue;
            }
        }
        std::memcpy(&pstOut[iOut], &obs, sizeof(StRangeObs_t));
        ++iOut;
    }
    return iOut;
}
