// Per-satellite jump detector of one carrier combination (cycle slips and the
// double-differenced ionosphere-change check) and the elevation template of
// the expected signal-to-noise ratio.
#ifndef MATCHEDRTK_ENGINE_HDSLIPDETECTOR_H
#define MATCHEDRTK_ENGINE_HDSLIPDETECTOR_H

#include <cstdint>
#include <utility>

#include "matchedrtk/engine/HdSupport.h"
#include "gnss/matrix/HdMatrix.h"

class HdSlipDetector {
public:
    HdSlipDetector();
    virtual ~HdSlipDetector() {}
    void Reset();
    // values: one per member of S, in ascending satellite order; t: GPS seconds.
    void Detect(HdBitSet& out, const HdBitSet& S, const double* values, double t);
    // pred: one predicted change per member of S; refs: reference flag
    // position per system.
    void CheckDdTec(HdBitSet& out, const HdBitSet& S, const double* pred, const uint8_t* refs,
                    const HdEpochStamp& t1, const HdEpochStamp& t2) const;

    double m_Threshold;
    uint32_t m_Window;
    double m_LastTime[HD_SAT_FLAGS];
    double m_LastValue[HD_SAT_FLAGS];
    double m_PrevTime[HD_SAT_FLAGS];
    double m_PrevValue[HD_SAT_FLAGS];
};

class HdSnrTmplt {
public:
    HdSnrTmplt(double A, double B);
    virtual ~HdSnrTmplt() = default;
    void Reset(double A, double B);
    double Template(double elDeg) const;
    int Update(double elDeg, double snr);
    // (weight factor, distance d of the SNR from the template limited to +-30)
    std::pair<double, double> Weight(double elDeg, double snr) const;
    const HdVector& Params() const { return m_x; }
    const HdMatrix& Covariance() const { return m_P; }

private:
    HdVector m_x;
    HdMatrix m_P;
};

double HdSnrWeight(double d);

#endif
