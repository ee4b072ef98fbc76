// Estimation state of one RTK engine: state vector, covariance, corrections
// since the last prediction and the satellite sets that say which
// per-satellite states exist and in which order.
//
// State order: baseline x, y, z; velocity (3, optional); GLONASS bias
// (optional); troposphere (optional); one ionosphere state per member of
// m_IonoSet; then one ambiguity state per member of m_AmbSet[0], [1], [2].
// Per-satellite states are double differences against m_RefSat of the
// satellite's system, in ascending satellite order inside each group.
#ifndef MATCHEDRTK_ENGINE_HDSTATESPACE_H
#define MATCHEDRTK_ENGINE_HDSTATESPACE_H

#include <cstdint>
#include <vector>

#include "matchedrtk/engine/HdGeometry.h"
#include "matchedrtk/engine/HdIono.h"
#include "matchedrtk/engine/HdSupport.h"
#include "gnss/matrix/HdMatrix.h"

constexpr uint32_t HD_MAX_STATES = 120;
constexpr int HD_STATES_NO_ROOM = 45;

class HdStateSpace {
public:
    HdStateSpace();
    virtual ~HdStateSpace();
    HdStateSpace(const HdStateSpace&) = delete;
    HdStateSpace& operator=(const HdStateSpace&) = delete;

    void RestoreState(const double* cov, const double* x);
    void Predict(const HdMatrix& F, const HdMatrix& Q);
    // The same for F given by its rows' entries and a Q whose only entries
    // off the diagonal lie in its leading block Qb (qd: the diagonal beyond
    // it), to the last bit (HdMatrixPropagate).
    void Predict(const HdRowEntries& F, const HdMatrix& Qb, const HdVector& qd);
    void ApplyCorrection(const HdMatrix& dP, const HdVector& dx);
    // ApplyCorrection for a symmetric decrement of which only the entries on
    // and above the diagonal are given (the rest is not read).
    void ApplyCorrectionUpper(const HdMatrix& dP, const HdVector& dx);
    // ApplyCorrectionUpper for the decrement W W' given by its rows W' on the
    // listed states (the others' columns are zero), while the covariance is
    // exactly symmetric (then the same to the last bit): the decrement is
    // formed and subtracted in one pass over the listed states.
    void ApplyGainRows(const HdMatrix& Wt, const std::vector<uint32_t>& states, const HdVector& dx);
    void AddPositionVariance(double value);
    double GetPositionSigma() const;
    void GetIonoStates(HdVector& out) const;
    void GetIonoSigmas(HdVector& out) const;
    void GetAmbStates(HdVector& out, int slot) const;

    int AddVelocityStates(const double* values, const HdMatrix& cov);
    int SetVelocity(const double* values, const double* variances);
    int AddGloBiasState(double value, double variance);
    int AddTropoState(double sigma, double value);
    int RemoveVelocityStates();
    int RemoveTropoState();
    int RemoveGloBiasState();

    void RemoveState(uint32_t index);
    int RemoveAmbState(int slot, int sat);
    void RemoveSlotAmbs(int slot);
    void RemoveAllAmbs();
    void RemoveSystemAmbs(int system);
    void RemoveSystemSlotAmbs(int system, int slot);
    void RemoveAmbsInSet(const HdBitSet& set, int slot);
    int RemoveSetState(int sat, HdBitSet& set, uint32_t firstIndex);
    int RemoveIonoState(int sat);
    void RemoveAllIonoStates();
    void RemoveSystemIonoStates(int system);
    void RemoveIonoInSet(const HdBitSet& set);

    // values: indexed by the rank among all members of S. geom is not read.
    int AddAmbStates(const HdBitSet& S, const HdVector& values, const void* geom, double sigma,
                     int slot);
    // amp: per-satellite ionosphere magnitude (m) by flag position.
    int AddIonoStates(const HdBitSet& S, const HdGeometry& geom, const float* amp, double zenith,
                      double latDeg, double localHour, int shortBaseline);

    void ResetStates(int flags, int soft);
    // Everything the epochs built: no states, no references, no remembered
    // ionosphere, no epoch times. The constructor calls it; so does the
    // engine's whole reset.
    void ResetHistory();
    void RemoveNonPositionStates();
    int SetPosition(const double* pos, const double* variances);
    int SetPositionCov(const double* pos, const HdMatrix& cov);
    void ReleaseSatellites(const HdBitSet& S);
    int ChangeRefSat(int system, int newRef);

    // Layout helpers.
    uint32_t StateCount() const { return m_X.Length(); }
    uint32_t VelocityIndex() const { return 3; }
    uint32_t GloBiasIndex() const { return 3 + 3u * m_HasVelocity; }
    uint32_t TropoIndex() const { return 3 + 3u * m_HasVelocity + m_HasGloBias; }
    uint32_t IonoStart() const { return 3 + 3u * m_HasVelocity + m_HasGloBias + m_HasTropo; }
    uint32_t AmbStart(int slot) const;
    bool Fits(int k) const { return m_P.Rows() + static_cast<uint32_t>(k) <= m_X.Capacity(); }

    HdMatrix m_P;
    HdVector m_X;
    HdVector m_dX;
    HdBitSet m_AmbSet[HD_SLOTS];
    HdBitSet m_IonoSet;
    HdBitSet m_FixedSet[HD_SLOTS];
    HdBitSet m_ConfirmedSet[HD_SLOTS];
    HdBitSet m_CheckSet[HD_SLOTS];
    uint8_t m_HasTropo = 0;
    uint8_t m_HasGloBias = 0;
    uint8_t m_HasVelocity = 0;
    uint8_t m_RefSat[HD_SYSTEMS];
    int32_t m_QcEngine = 0;
    HdIonoMemory m_IonoMemory;
    HdEpochStamp m_EpochTime;
    HdEpochStamp m_LastEpochTime;
    HdEpochStamp m_PrevEpochTime;
    HdEpochStamp m_FilterStartTime;
    float m_BaseAge = 0.0f;
    float m_EpochInterval = 0.0f;
    int32_t m_BaseRingMode = 0;

private:
    void DifferenceToReference(const int32_t* ref);
    void InsertState(uint32_t index, double value, double variance);
    void StaleRemovalForBudget(const HdBitSet& New, const HdBitSet& S, bool iono, int slot);
    uint32_t SystemStart(const HdBitSet& set, uint32_t blockStart, int system) const;

    // Workspace for the transformations, sized for the whole state budget.
    HdMatrix m_Work;
    HdMatrix m_Work2;
    HdVector m_WorkV;
    // A reference change's differencing: per state, the state it is
    // differenced to (-1: none).
    std::vector<int32_t> m_DiffRef;
};

#endif
