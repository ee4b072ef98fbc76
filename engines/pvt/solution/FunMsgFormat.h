// Builders of the DOP record, the position status block and the rotated
// accuracy block of the single-point solution. Free functions on caller
// buffers; they keep no state.
#ifndef PVT_SOLUTION_FUNMSGFORMAT_H
#define PVT_SOLUTION_FUNMSGFORMAT_H

#include <cstdint>

#include "gnss/coord/Coord.h"
#include "gnss/matrix/HdMatrix.h"
#include "engines/pvt/solution/PvtRecords.h"

// Holder of the formatting unit; never instantiated, the functions below are free.
class CFunMsgFormat
{
public:
    CFunMsgFormat() = default;
    virtual ~CFunMsgFormat() {}
};

// Zero the record, all DOPs 9999.0, the cut-off, count 0.
void InitDopRecord(StDopRecord_t* pRec, float fCutoff_deg);

// DOPs of the unweighted geometry of the n by 7 design matrix A (3 position
// columns, then clock columns GPS/QZSS, GLONASS, Galileo, BDS). Clock columns
// without satellites are removed: by the systems of the satellite list, or,
// with bColumnSelection, by the columns that hold no element above 0.9.
// D4 receives the position and combined clock block of (G^T G)^-1; N holds
// the weights on entry and (G^T N G)^-1 on return. HDOP and HTDOP are left to
// ComputeLocalDop. A singular geometry gives the default record.
StDopRecord_t ComputeDop(StDopRecord_t* pRec, const HdMatrix& A, const uint32_t* puiSats, int n,
                         float fCutoff_deg, HdMatrix& D4, bool bColumnSelection, HdMatrix& N);

// HDOP and HTDOP from D4 rotated into north, east, up with R (columns: the
// north, east and up unit vectors in ECEF).
StDopRecord_t ComputeLocalDop(StDopRecord_t* pRec, const HdMatrix& D4, const HdMatrix& R, StDopRecord_t stIn);

// The position status block of a solution, with the fixed-position rules.
// covNeu is the 3 by 3 north/east/up position covariance.
StPositionStatus_t FillPositionStatus(StPositionStatus_t* pBlock, const CCoord& stFixed, uint32_t uiPosType,
                                      const StPvtResult_t& stResult, float fDiffAge_s, const HdMatrix& covNeu,
                                      bool bDualFrequency, uint8_t ucTracked, uint8_t ucUsed,
                                      uint32_t uiSignalMask);

// The 120-byte accuracy block of a propagated solution record (28-byte
// header followed by its 156-byte body, read by offset).
StSolutionAccuracy_t RotateSolutionAccuracy(StSolutionAccuracy_t* pBlock, const uint8_t* pucSolution,
                                            const HdMatrix& R);

// Rotation whose columns are the north, east and up unit vectors in ECEF.
void EcefToLocalRotation(HdMatrix& R, double dLat, double dLon);

#endif
