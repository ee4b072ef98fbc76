// Ionosphere memory (double-differenced ionosphere of the last fixed solution,
// per satellite, with the geometry it was taken under) and the two-state
// ionosphere filter that fits measured delays to the broadcast model.
#ifndef MATCHEDRTK_ENGINE_HDIONO_H
#define MATCHEDRTK_ENGINE_HDIONO_H

#include <cstdint>

#include "matchedrtk/engine/HdGeometry.h"
#include "matchedrtk/engine/HdSupport.h"
#include "gnss/matrix/HdMatrix.h"

class HdIonoMemory {
public:
    HdIonoMemory() { Clear(); }
    void Clear();
    void Forget(int sat);
    int Lookup(int week, const double* basePos, const double* posStates, double sow, double elDeg,
               double azDeg, int sat, double* value, double* variance, int refSat) const;
    void Store(int week, const double* basePos, const double* baseline, double sow,
               const HdGeometry& geom, const HdBitSet& A, const HdBitSet& B,
               const double* values, const double* variances, const uint8_t* refs);
    int ReReference(int week, int refSat, int system, double sow);
    int IsNear(const double* basePos, const double* baseline) const;

    double m_LastStoreTime;
    uint8_t m_Valid;
    double m_BasePos[3];
    double m_Baseline[3];
    double m_Time[HD_SAT_FLAGS];
    float m_Azimuth[HD_SAT_FLAGS];
    float m_Elevation[HD_SAT_FLAGS];
    double m_Value[HD_SAT_FLAGS];
    float m_Variance[HD_SAT_FLAGS];
    uint8_t m_Reference[HD_SAT_FLAGS];
};

class HdIonoFilter {
public:
    static constexpr uint32_t kMaxObs = 64;

    HdIonoFilter();
    virtual ~HdIonoFilter() = default;
    void Reset();
    int Predict(const HdEpochStamp& t);
    // y: measured delays, m: model delays, r: variances, n observations.
    int Update(const double* y, const double* m, const double* r, uint32_t n);
    int CheckRange();
    double Scale() const;
    double Bias() const { return m_x[0]; }
    double RawScale() const { return m_x[1]; }
    const HdMatrix& Covariance() const { return m_P; }

private:
    double m_InitScale = 1.0;
    double m_InitScaleVar = 1.0;
    double m_ScaleNoise = 0.01;
    double m_InitBias = 0.0;
    double m_InitBiasVar = 2500.0;
    double m_BiasNoise = 0.0025;
    HdMatrix m_P;
    HdVector m_x;
    HdEpochStamp m_LastTime;

    // Workspace sized at construction for kMaxObs observations.
    HdMatrix m_H, m_R, m_S, m_K, m_KH, m_KHP, m_PH;
    HdVector m_e, m_e2, m_dx;
};

// 95 % chi-square quantile for dof degrees of freedom.
double HdChi2Quantile95(int dof);

#endif
