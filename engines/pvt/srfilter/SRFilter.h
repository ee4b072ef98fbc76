// UD-factorised (square-root) estimator with up to 70 states in packed
// triangular storage: an infinite prior and Bierman's scalar measurement
// update. The single-point engine uses it as its least-squares solver.
#ifndef PVT_SRFILTER_SRFILTER_H
#define PVT_SRFILTER_SRFILTER_H

#include "gnss/matrix/HdMatrix.h"

constexpr int SRF_MAX_STATES = 70;
constexpr double SRF_INFINITE_PRIOR = 1e120;

class SRFilter
{
public:
    SRFilter();

    // n states, state zero, diagonal 1e120; n above 70 leaves the object unchanged.
    void Init(int n);
    void Reset();

    // Dense row h from (index, value) pairs, then MeasurementUpdate.
    int AddMeasurement(const int* piIndex, const double* pdValue, int k, double z, double r, double t);
    // 1 when applied; 0 when rejected by the innovation test (t > 0 and
    // |innovation| > t sqrt(innovation variance)), the triangle then restored.
    int MeasurementUpdate(const double* pdH, double z, double r, double t);
    // State s..e (e = -1: the last) and covariance block of U D U^T; 1 on
    // success, 0 with the assertion text printed for invalid indexes.
    int GetSolution(HdVector& x, HdMatrix& P, int s, int e);

    int States() const { return m_iN; }
    double ResidualSum() const { return m_dResidualSum; }
    int UpdateCount() const { return m_iUpdates; }
    double State(int i) const { return (i >= 0 && i < m_iN) ? m_adX[i] : 0.0; }
    double Gain(int i) const { return (i >= 0 && i < m_iN) ? m_adGain[i] : 0.0; }
    // Packed element (i, j), i <= j; 0.0 with the assertion text otherwise.
    double UD(int i, int j) const;

private:
    int Index(int i, int j) const { return i * (2 * m_iN - i + 1) / 2 + (j - i); }
    bool IsIndexValid(int i) const { return i >= 0 && i < m_iN; }

    double m_adUD[SRF_MAX_STATES * SRF_MAX_STATES];
    double m_adX[SRF_MAX_STATES];
    double m_adGain[SRF_MAX_STATES];
    int m_iN;
    double m_adBackup[SRF_MAX_STATES * SRF_MAX_STATES];
    double m_dResidualSum;
    int m_iUpdates;
};

#endif
