// Six-state Kalman filter of the time-differenced carrier engine: ECEF
// position and velocity with a constant-velocity model, updated with
// between-satellite single differences (carrier, code, Doppler) and guarded by
// a chi-square test of the post-fit residuals that may exclude measurements.
// Also the per-epoch satellite bookkeeping those exclusions maintain.
#ifndef RELATIVE_TDIF_TDIFEKFILTER_H
#define RELATIVE_TDIF_TDIFEKFILTER_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "gnss/matrix/HdMatrix.h"
#include "gnss/time/GPSTime.h"

constexpr uint32_t TDIF_MAX_MEAS = 70;     // rows of a measurement kind
constexpr uint32_t TDIF_MAX_SAT = 223;     // satellite indexes 1..223
constexpr uint32_t TDIF_SYSTEMS = 4;       // 0 GPS, 1 GLONASS, 2 Galileo, 3 BDS

// Measurement kinds of CTDIFEKFilter::Update.
constexpr int TDIF_KIND_CARRIER = 0;
constexpr int TDIF_KIND_CODE = 1;
constexpr int TDIF_KIND_DOPPLER = 2;

// System number of a satellite index (0 GPS 1-37, 1 GLONASS 38-61,
// 2 Galileo 75-110, 3 BDS 161-223); -1 for any other index.
int TdifSystemOfSat(uint32_t uSat);

// Entry i of the residual-test table: the three kind scales {0.8, 0.25, 0.8}
// followed by the 95 % chi-square quantiles for 1 to 36 degrees of freedom
// (entry 3 + g: g + 1 degrees of freedom). Indexes outside 0..38 are clamped.
double TdifResidualTestEntry(int i);

// Per-epoch satellite bookkeeping (current and previous epoch kept by the
// engine). Lists hold satellite indexes in the row order of the measurements;
// per-satellite arrays are indexed by satellite index - 1.
struct StTdifSatBook_t {
    uint32_t auRefSat[TDIF_SYSTEMS];           // reference satellite per system
    uint32_t uRefSat;                          // overall reference satellite
    uint32_t auDopplerList[TDIF_MAX_MEAS];
    uint32_t auCodeList[TDIF_MAX_MEAS];
    uint32_t auCarrierList[TDIF_MAX_MEAS];
    uint32_t auReplaceRef[TDIF_MAX_SAT];       // 1: must not be reference next epoch
    uint32_t auSysCount[TDIF_SYSTEMS];
    uint32_t auSysRemoved[TDIF_SYSTEMS];
    uint32_t auState1[TDIF_MAX_SAT];
    uint32_t auState2[TDIF_MAX_SAT];
    uint32_t auState3[TDIF_MAX_SAT];

    void Reset();
    // Removes the entry at a list position of a measurement kind (see the
    // .cpp for the words each kind clears). Positions 70 and beyond and
    // unknown kinds change nothing.
    void RemoveEntry(int iKind, uint32_t uPos);
    // Gives up the reference of every system that lost too many satellites.
    void ReleaseReferences();
    void SetSystemCounts(uint32_t uGps, uint32_t uGlo, uint32_t uGal, uint32_t uBds);
};
static_assert(sizeof(StTdifSatBook_t) == 4460, "StTdifSatBook_t layout");
static_assert(offsetof(StTdifSatBook_t, uRefSat) == 16, "StTdifSatBook_t layout");
static_assert(offsetof(StTdifSatBook_t, auDopplerList) == 20, "StTdifSatBook_t layout");
static_assert(offsetof(StTdifSatBook_t, auCodeList) == 300, "StTdifSatBook_t layout");
static_assert(offsetof(StTdifSatBook_t, auCarrierList) == 580, "StTdifSatBook_t layout");
static_assert(offsetof(StTdifSatBook_t, auReplaceRef) == 860, "StTdifSatBook_t layout");
static_assert(offsetof(StTdifSatBook_t, auSysCount) == 1752, "StTdifSatBook_t layout");
static_assert(offsetof(StTdifSatBook_t, auSysRemoved) == 1768, "StTdifSatBook_t layout");
static_assert(offsetof(StTdifSatBook_t, auState1) == 1784, "StTdifSatBook_t layout");
static_assert(offsetof(StTdifSatBook_t, auState2) == 2676, "StTdifSatBook_t layout");
static_assert(offsetof(StTdifSatBook_t, auState3) == 3568, "StTdifSatBook_t layout");
static_assert(std::is_trivially_copyable<StTdifSatBook_t>::value, "StTdifSatBook_t is copied whole");

class CTDIFEKFilter {
public:
    static constexpr int FLAGS_NONE = 0;
    static constexpr int FLAGS_INITIALISED = 3;
    static constexpr double DEFAULT_ACCEL_NOISE = 400.0;

    CTDIFEKFilter();
    virtual ~CTDIFEKFilter() = default;
    CTDIFEKFilter(const CTDIFEKFilter&) = delete;
    CTDIFEKFilter& operator=(const CTDIFEKFilter&) = delete;

    // Position (m) and velocity (m/s), each with a 3 x 3 covariance. Only acts
    // when the filter is not initialised yet.
    void Init(const double adPos[3], const HdMatrix& posCov, const double adVel[3], const HdMatrix& velCov);
    void Reset();
    // Everything the filter holds of earlier epochs (its state, the
    // corrections it summed, its noise and time) as at start.
    void StartAfresh();
    // Adapts the acceleration noise to the motion; call before Predict.
    // adVelEnu: the single-point east, north, up velocity (used only when
    // bHasVelocity); adPrevEnu: the engine's previous east, north, up output.
    void SetProcessNoise(double dContinuity_ms, const double adVelEnu[3], const double adPrevEnu[3],
                         double dStaticDuration_s, double dAgeLimit_s, bool bHasVelocity);
    int Predict(const GPSTime& stTime, double dStaticDuration_s);
    // H (n x 6), R (n x n) and z (n) are the engine's measurement matrices;
    // rows removed by the residual test are removed from them in place and
    // from the kind's list of the book.
    int Update(HdMatrix& H, HdMatrix& R, HdVector& z, int iKind, StTdifSatBook_t& stBook);
    double GetResidualRms(int iKind) const;
    void SetPosition(double dX, double dY, double dZ);
    int CheckCovariance() const;
    void InflateCovariance(double dValue);

    // Latitude and longitude (rad) at which the noise is rotated into ECEF.
    void SetLatLon(double dLat_rad, double dLon_rad) { m_dLat_rad = dLat_rad; m_dLon_rad = dLon_rad; }
    // Interval (s) since the previous epoch, set by the engine every epoch.
    void SetInterval(double dInterval_s) { m_dInterval_s = dInterval_s; }

    int Flags() const { return m_iFlags; }
    bool IsInitialised() const { return m_iFlags == FLAGS_INITIALISED; }
    const HdVector& State() const { return m_X; }
    const HdMatrix& Covariance() const { return m_P; }
    const HdMatrix& AccumulatedCorrection() const { return m_dXAcc; }
    double HorizontalNoise() const { return m_dQh; }
    double VerticalNoise() const { return m_dQv; }
    const GPSTime& LastPredictionTime() const { return m_stTime; }

private:
    int ComputeGain(const HdMatrix& H, const HdMatrix& R, const HdVector& z);
    int ResidualTest(HdMatrix& H, HdMatrix& R, HdVector& z, int iKind, StTdifSatBook_t& stBook);
    double Statistic(const HdMatrix& R, uint32_t n);

    HdVector m_X;
    HdMatrix m_P;
    HdMatrix m_Work;       // 6 x 6
    HdMatrix m_dXAcc;      // 6 x 1, sum of every applied correction
    HdMatrix m_Phi;
    HdMatrix m_Q;
    int m_iFlags = FLAGS_NONE;
    GPSTime m_stTime;
    double m_dQh = 0.0;
    double m_dQv = 0.0;
    double m_dLat_rad = 0.0;
    double m_dLon_rad = 0.0;
    double m_adResidual[3] = {0.0, 0.0, 0.0};
    double m_dInterval_s = 0.0;

    // Gain workspace, sized once for the largest measurement set.
    HdMatrix m_PHt;        // 6 x n
    HdMatrix m_S;          // n x n, inverted in place
    HdMatrix m_K;          // 6 x n
    HdMatrix m_HK;         // n x n
    HdMatrix m_Rinv;       // n x n
    HdMatrix m_KH;         // 6 x 6
    HdVector m_r;          // post-fit residuals
    HdVector m_Kz;         // 6
    bool m_bGainValid = false;
    uint32_t m_uGainRows = 0;
};

#endif
