// Double-differenced measurement blocks (one per measurement type), the Kalman
// gain of one block update and the chi-square outlier detection of a block.
#ifndef MATCHEDRTK_ENGINE_HDMEASBLOCK_H
#define MATCHEDRTK_ENGINE_HDMEASBLOCK_H

#include <cstdint>
#include <vector>

#include "matchedrtk/engine/HdStateSpace.h"
#include "matchedrtk/engine/HdSupport.h"
#include "gnss/matrix/HdMatrix.h"

// Measurement types: even = code, odd = carrier phase.
enum EHdMeasType : int32_t {
    HD_GPS_P1 = 0, HD_GPS_L1, HD_GPS_P2, HD_GPS_L2, HD_GPS_P5, HD_GPS_L5,
    HD_GLO_P1, HD_GLO_L1, HD_GLO_P2, HD_GLO_L2,
    HD_BD2_P1, HD_BD2_L1, HD_BD2_P2, HD_BD2_L2, HD_BD2_P3, HD_BD2_L3,
    HD_GAL_E1_CODE, HD_GAL_E1_PHASE, HD_GAL_E5A_CODE, HD_GAL_E5A_PHASE,
    HD_GAL_E5B_CODE, HD_GAL_E5B_PHASE,
    HD_MEAS_TYPES
};

// Entry t: the name of type t; entry 22 + t: the word for rejected data.
extern const char* const HdMeasTypeTexts[2 * HD_MEAS_TYPES];

constexpr uint32_t HD_BLOCK_MAX_SATS = 24;

// Residuals of a block as WeightedRms hands them out.
struct HdBlockResiduals {
    HdBitSet satellites;
    uint32_t count = 0;
    double v[HD_BLOCK_MAX_SATS] = {};
};

class HdMeasBlock {
public:
    explicit HdMeasBlock(int32_t type);
    // Back to the constructed block (workspace kept): no time, satellites,
    // rows or snapshot of an earlier epoch.
    void Reset();

    static int IsPhase(int32_t type) { return type & 1; }
    static int System(int32_t type);
    static int Slot(int32_t type);
    int IsPhase() const { return IsPhase(m_Type); }
    int System() const { return System(m_Type); }
    int Slot() const { return Slot(m_Type); }

    // n = rows of R; the arrays hold n values in satellite order.
    void Load(const HdEpochStamp& time, const double* obs, const double* coefA,
              const double* gloCoef, const HdBitSet& sats, const HdMatrix& R);
    void BuildDesign(const HdBitSet& sats, const HdStateSpace& ss, const double* tropoMap,
                     const double (*los)[3]);
    void PredictResiduals(const double (*los)[3], HdVector& out, const HdVector& dX,
                          double gloBias) const;
    void SubtractStates(const HdVector& X, const HdVector& dX);
    int UpdateResiduals(const HdEpochStamp& time, const HdStateSpace& ss, const HdVector& dx);
    double WeightedRms(int flag, const HdEpochStamp& time, HdBlockResiduals* out) const;
    void RemoveSatellite(int sat);

    int32_t m_Type;
    HdEpochStamp m_Time;
    HdBitSet m_Satellites;
    HdMatrix m_H;
    HdMatrix m_R;
    HdVector m_v;
    // Snapshot of the state layout taken when H was built.
    HdBitSet m_SnapAmb[HD_SLOTS];
    HdBitSet m_SnapIono;
    HdBitSet m_SnapFixed[HD_SLOTS];
    HdBitSet m_SnapConfirmed[HD_SLOTS];
    HdBitSet m_SnapCheck[HD_SLOTS];
    uint8_t m_SnapTropo = 0;
    uint8_t m_SnapGloBias = 0;
    uint8_t m_SnapVelocity = 0;
    uint8_t m_SnapRefSat[HD_SYSTEMS];
    HdVector m_CoefA;
    HdVector m_GloCoef;

private:
    // Where the nonzero entries of each row of H lie (at most kRowCols per
    // row; kDenseRow: more), noted when H is built, so that residual updates
    // walk those columns only. Valid while m_RowColsShape matches H.
    enum : uint8_t { kRowCols = 12, kDenseRow = 0xFF };
    void IndexRows();
    // The state layout of ss is the one taken when H was built.
    bool SameLayout(const HdStateSpace& ss) const;
    double RowDot(uint32_t row, const double* x) const;
    void SubtractRowProducts(const double* x);
    uint8_t m_RowColCount[HD_BLOCK_MAX_SATS] = {};
    uint8_t m_RowCols[HD_BLOCK_MAX_SATS][kRowCols] = {};
    uint32_t m_RowColsShape[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t m_SnapStates = 0xFFFFFFFFu;  // states of the snapshot (H's columns when built)
    HdVector m_Dxb;  // workspace of UpdateResiduals
};

class HdKalmanGain {
public:
    // A gain with its workspace but no block yet; Bind before use.
    HdKalmanGain();
    HdKalmanGain(HdMeasBlock& block, const HdMatrix& P);
    // Points the gain at a block and the state covariance and computes it.
    void Bind(HdMeasBlock& block, const HdMatrix& P);
    // Factors the innovation covariance of the block's current rows and
    // forms what the outlier test reads (valid cleared when it is not
    // positive definite).
    void Compute();
    // dx = K v and dP = K H P, the decrement HdStateSpace::ApplyCorrection
    // takes (exactly symmetric).
    void GetCorrection(HdMatrix& dP, HdVector& dx);
    // The same with dP on and above its diagonal only (for
    // HdStateSpace::ApplyCorrectionUpper); those entries are GetCorrection's.
    void GetCorrectionUpper(HdMatrix& dP, HdVector& dx);
    // dx = K v and the gain's rows W' = L^-1 H P (rows x states) on the
    // states whose column of H P is not zero, listed in states (the other
    // columns of W' and entries of dx are zero); the decrement is W W'
    // (for HdStateSpace::ApplyGainRows). Valid gain only.
    const HdMatrix& GainRowsAndStep(HdVector& dx, std::vector<uint32_t>& states);
    double Redundancy(double n) const;
    // r' R^-1 r of the postfit residuals; -1 without a valid gain.
    double ChiSquare();
    // I - H K of the current block (observations x observations), after a
    // Compute that gave a valid gain.
    const HdMatrix& ResidualMap();

    const HdMatrix* m_pR = nullptr;
    const HdMatrix* m_pH = nullptr;
    const HdVector* m_pV = nullptr;
    HdVector m_r;  // postfit residuals H K v - v
    HdMeasBlock* m_pBlock = nullptr;
    uint8_t m_Valid = 0;
    const HdMatrix* m_pP = nullptr;

private:
    void ForwardSolve(const double* b, double* x) const;
    void BackSolve(const double* b, double* x) const;
    void GainRows(HdVector& dx);

    uint32_t m_Rows = 0;  // rows of the block when last computed
    HdMatrix m_HPc;   // H P on the columns it may have nonzero (m_HPCols)
    std::vector<uint32_t> m_HPCols;
    HdMatrix m_HP;    // the whole H P (GainRows)
    HdMatrix m_L;     // Cholesky factor of H P H' + R (lower triangle)
    HdMatrix m_Sinv;  // (H P H' + R)^-1
    HdMatrix m_Q;     // R S^-1 = I - H K (formed by ResidualMap)
    HdVector m_QDiag;  // its diagonal
    bool m_QPending = false;  // m_Q not yet formed for the current block
    HdVector m_Lv;    // L^-1 v
    HdVector m_Siv;   // S^-1 v
    HdMatrix m_W;     // P H' L^-T, the gain's rows: K = W L^-1
    HdMatrix m_Wt;
    HdMatrix m_HPm;  // H P and W' on the states listed by GainRowsAndStep
    HdMatrix m_Wc;
    HdVector m_dxc;
};

// Tests a block before its update. Returns the number of isolated satellites
// when the block passes, -1 when nothing usable is left (S emptied), -2 when
// the gain cannot be computed.
int DetectOutliers(HdKalmanGain& gain, HdBitSet& S, const HdBitSet& warning, int maxIso,
                   double scale, const HdEpochStamp& time, int32_t type, int* dof);

#endif
