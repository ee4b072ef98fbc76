// The double-difference forming and weighted least squares shared by the
// in-process relative engines. The ARTK engine differences a reference epoch
// (side A) against the current epoch (side B) of one receiver; the heading
// engine differences the base antenna (side A) against the rover antenna
// (side B) of one instant. The differences between the two are parameters
// of the setup; the engine-specific parts of the solve (a motion constraint
// on the normal matrix, the completion of the solution) are hooks.
#ifndef ZOL_ENGINES_RELATIVE_ARTK_DDSOLVER_H
#define ZOL_ENGINES_RELATIVE_ARTK_DDSOLVER_H

#include <cstdint>

#include "engines/relative/artk/DDList.h"
#include "gnss/chan/ChannelTable.h"
#include "gnss/chan/EpochRec.h"
#include "gnss/coord/Coord.h"
#include "gnss/sollog/ArtkSolution.h"

// Per system group: the reference satellite's side A range, its single
// differences per slot and slot pair, and its side B position.
struct StDDRefSat_t {
    bool   bPresent;
    double dRange_m;
    bool   abSlot[OBS_SLOTS];
    double adSD_m[OBS_SLOTS];
    bool   abPair[3]; // (0,1), (0,2), (1,2)
    double adPair_m[3];
    CCoord clSatB;
};

// One formed double-difference observation.
struct StDDObs_t {
    double dRefRange_m;
    double dObs_m;
    double dBias_m;
    double dIono_m;
    double dTrop_m;
    double dVar_m2;
    CCoord clSat;
};

enum EDDEngine_t {
    DDEngine_Artk = 0,    // satellite clocks in the ranges, time-differenced weights
    DDEngine_Heading = 1, // no clock terms, same-instant weights, wider chi-square test
};

struct StDDSolverSetup_t {
    int                     iEngine = DDEngine_Artk;
    const StChannelTable_t* pstTableA = nullptr;
    const StChannelTable_t* pstTableB = nullptr;
    const uint8_t*          pucPairing = nullptr; // 223 entries by satellite index - 1
    CCoord                  clAnchor;             // side A's position
    double                  dBaseline2_m2 = 0.0;  // squared RTK baseline length
    double                  dAgeTerm_m2 = 0.0;    // variance growth with the base data's age
    double                  adX0[3] = {0.0, 0.0, 0.0}; // start vector from the anchor
};

class IDDSolverHooks {
public:
    // Called in every iteration with N = A^T W A before its inversion.
    virtual void ConstrainNormal(double N[9], int observations, int excluded);
    // A converged solve: the list of the used entries, the vector from the
    // anchor, N^-1 and the unit-weight deviation.
    virtual void Converged(StDDList_t& list, const double x[3], const double Q[9], double sigma0) = 0;

protected:
    ~IDDSolverHooks() = default;
};

// Forms the observations of the paired lists against the anchor and solves
// them (one system group left out at a time after a failure): 0 when a
// solution was produced, 1 otherwise. Unusable entries leave the list.
int DDFormDoubleDifferences(const StDDSolverSetup_t& setup, IDDSolverHooks& hooks, const StObsList_t& sideA,
                            const StObsList_t& sideB, StDDList_t& list);
// Iterated weighted least squares with chi-square test and exclusion:
// 0 converged, 1 fewer than 3 observations, 2 no convergence or too many
// exclusions, 3 singular normal matrix.
int DDSolveLeastSquares(const StDDSolverSetup_t& setup, IDDSolverHooks& hooks, const StDDRefSat_t refs[RTK_SIGNAL_GROUPS],
                        StDDObs_t* items, StDDList_t& list, int count);

// Small matrix helpers of the engines.
// Gauss-Jordan inverse of an n x n matrix (n <= 4) with partial pivoting;
// false when a pivot is below 2.22e-16.
bool DDInvertSmall(double* m, int n);
// M = R Q R^T for 3 x 3 matrices.
void DDRotate(const double R[9], const double Q[9], double M[9]);
// North/east/up rotation at a latitude and longitude (rad).
void DDEnuRotation(double lat_rad, double lon_rad, double R[9]);
// An integer type lowered to its float type; 9 becomes `nine`.
int32_t DDLoweredType(int32_t t, int32_t nine);

// Completion steps shared by the engines' solution records.
// Reference satellites, listed and used satellites, counts, signal mask,
// status 0, type (the largest entry type) and mode word. The heading engine
// lists every entry and counts types 5-8 and 14-17 as multi-frequency.
void EngineFillSatelliteLists(const StDDList_t& list, StArtkSolution_t& out, uint32_t mode, bool heading);
// GDOP, PDOP, HDOP, VDOP, TDOP of the used satellites at the record's
// position, with R the local north/east/up rotation there.
void EngineComputeDop(StArtkSolution_t& out, const StChannelTable_t& table, const double R[9]);

#endif // ZOL_ENGINES_RELATIVE_ARTK_DDSOLVER_H
