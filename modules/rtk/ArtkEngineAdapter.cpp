/*
 * Runs the engine for one epoch, then snapshots its channel table for SatBlock().
 */
#include "modules/rtk/ArtkEngineAdapter.h"

#include <cstring>

CArtkEngineAdapter::CArtkEngineAdapter() { memset(&m_stSatBlock, 0, sizeof m_stSatBlock); }

int CArtkEngineAdapter::ProcessEpoch(const StRangeEpoch_t& epoch, CEphemeris* ephemeris, int flags,
                                     const StEpochRec_t& matched, StArtkSolution_t& solution)
{
    // Early return leaves solution and the satellite block as they were.
    if (ephemeris == nullptr) return 1;
    m_clEngine.ProcessEpoch(&epoch, ephemeris, flags, &matched, &solution);
    // Runs even when iStatus is nonzero; the header asserts equal sizes.
    memcpy(&m_stSatBlock, &m_clEngine.CurrentTable(), sizeof m_stSatBlock);
    return solution.iStatus == 0 ? 0 : 1;
}
