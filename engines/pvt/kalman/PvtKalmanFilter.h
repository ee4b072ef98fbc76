// The 11-state PVT filter of the single-point engine: ECEF position, four
// system clock offsets (GPS/QZSS, GLONASS, Galileo, BDS), ECEF velocity and
// clock drift. It adapts its process noise to the observed dynamics,
// predicts, absorbs receiver clock jumps and is updated one scalar
// measurement at a time with the Doppler and pseudorange rows.
#ifndef PVT_KALMAN_PVTKALMANFILTER_H
#define PVT_KALMAN_PVTKALMANFILTER_H

#include <cstdint>

#include "gnss/chan/ChannelMap.h"
#include "gnss/ephem/SatPos.h"
#include "engines/pvt/engine/PvtMeasurement.h"
#include "gnss/matrix/HdMatrix.h"
#include "gnss/time/GPSTime.h"

// Index layout shared by state, covariance and design rows: 0 to 2 position, 3 to 6 clock offsets,
// 7 to 9 velocity, 10 clock drift. The code uses these numbers directly, so changing the count or
// order means changing the loops too.
constexpr int PVT_KF_STATES = 11;

class CPvtKalmanFilter
{
public:
    CPvtKalmanFilter();

    void Reset();
    void InitFromSolution(const GPSTime& stTime, const double* pdState, int iMode);
    // Needed once per epoch before the noise methods, which mostly cap or conditionally replace
    // the scale and would otherwise inherit the last one.
    void BeginEpoch() { m_dNoiseScale = 1.0; }
    double GetNoiseScale() const { return m_dNoiseScale; }
    int CheckCovariance();
    void ChooseNoiseScale(const StPvtMeasSet_t& stMeas, const StPrnChannelMap_t& stMap,
                          const float (*pafRefCn0)[PVT_SLOTS], const StPvtSysSignal_t* pstSys);
    void AdaptNoise(const StPvtMeasSet_t& stMeas, StSatPos_t* const* ppSat, const StPvtVelocityBlock_t& stVel,
                    int iDgpsInUse, const GPSTime& stTime, const StPvtSysSignal_t* pstSys);
    void Predict(const GPSTime& stTime);
    void HandleClockJumps(const uint32_t* puiCounts, HdVector& w, double* pdJumps);
    void UpdateDoppler(const HdVector& y, const HdMatrix& G, const HdVector& W, int n);
    int UpdateRanges(const HdMatrix& A, const HdVector& w, const HdMatrix& P, const uint32_t* puiCounts,
                     const uint32_t* puiSats, int iStates, HdVector& v);
    void Restore();
    void GetSolution(HdVector& x, HdMatrix& Q) const;
    int ScalarUpdate(const double* pdH, double y, double w, double* pdPostfit);

    void LocalNoise(double a, double b, double out[3][3]) const;
    static void LocalVelocity(const double* pdVel, double dLat, double dLon, double* pdEast, double* pdNorth,
                              double* pdUp, double* pdSpeed3d);
    void LimitNoiseScale(double& s, int b, int c, double M, int h) const;

    // All three low bits must be set; InitFromSolution takes them from its mode argument.
    bool Ready() const { return (m_usStateWord & 7) == 7; }
    uint16_t StateWord() const { return m_usStateWord; }
    // Drives the correction timers and the density formulas. Predict uses it as its step just
    // while the filter time has week 0.
    void SetInterval(double dInterval) { m_dInterval = dInterval; }
    // Angles in radians; they orient the horizontal and vertical noise and must follow the
    // position.
    void SetLatLon(double dLat, double dLon) { m_dLat = dLat; m_dLon = dLon; }
    double State(int i) const { return m_adX[i]; }
    double Cov(int i, int j) const { return m_adP[i][j]; }
    void SetCov(int i, int j, double v) { m_adP[i][j] = v; }
    void SetState(int i, double v) { m_adX[i] = v; }
    // The state as Predict left it, unaffected by later updates.
    const double* PredictedState() const { return m_adXPred; }
    double PosNoiseH() const { return m_dQpH; }
    double PosNoiseV() const { return m_dQpV; }
    double AccNoiseH() const { return m_dQaH; }
    double AccNoiseV() const { return m_dQaV; }
    double ProcessNoise(int i, int j) const { return m_adQk[i][j]; }
    uint16_t StaticCounter() const { return m_usStatic; }
    uint16_t MotionCounter() const { return m_usMotion; }
    void SetNoiseScale(double s) { m_dNoiseScale = s; }
    void SetStaticCounter(uint16_t v) { m_usStatic = v; }
    void SetMotionCounter(uint16_t v) { m_usMotion = v; }
    void SetTime(const GPSTime& t) { m_stTime = t; }

private:
    double m_adP[PVT_KF_STATES][PVT_KF_STATES];
    double m_adSpare[PVT_KF_STATES][PVT_KF_STATES];
    // Covariance snapshot from Predict, paired with m_adXPred for Restore.
    double m_adPPred[PVT_KF_STATES][PVT_KF_STATES];
    double m_adAccDensity[3][3];
    double m_adQk[PVT_KF_STATES][PVT_KF_STATES];
    double m_adX[PVT_KF_STATES];
    // Correction from the latest successful scalar update, not the sum over the epoch.
    double m_adDx[PVT_KF_STATES];
    double m_adXPred[PVT_KF_STATES];
    // Point about which residuals and design rows are formed; it stays fixed during the updates so
    // that they can run one after another.
    double m_adXLin[PVT_KF_STATES];
    double m_dLat = 0.0;
    double m_dLon = 0.0;
    uint16_t m_usStateWord = 0;
    // Consecutive epochs that passed the static test.
    uint16_t m_usStatic = 0;
    // Time since corrections came into use; one timer is zeroed while the other runs.
    double m_dStartTimer = 0.0;
    double m_dStopTimer = 0.0;
    double m_dInterval = 1.0;
    // Copy taken by AdaptNoise so that LimitNoiseScale sees the same block.
    StPvtVelocityBlock_t m_stVel;
    // Densities per unit time, for position (Qp) and acceleration (Qa), horizontal and vertical.
    // AdaptNoise overwrites these start values once the filter is ready.
    double m_dQpH = 1.0;
    double m_dQpV = 0.5;
    double m_dQaH = 0.25;
    double m_dQaV = 0.25;
    double m_dDriftDensity = 10.0;
    // Variance added to each clock offset per Predict, equal to a sigma of 1e4.
    double m_dClockNoise = 1e8;
    double m_dNoiseScale = 1.0;
    uint32_t m_uiDopplerInconsistent = 0;
    GPSTime m_stTime;
    // Counts from the previous epoch, in a different order from PVT_SYS_*, so the first two
    // entries sum directly for the drop test.
    uint16_t m_ausCounts[4] = {0, 0, 0, 0};  // GPS/QZSS, BDS, GLONASS, Galileo
    // Stillness score limited to 128 by AdaptNoise; higher means longer or clearer stillness,
    // despite the name.
    uint16_t m_usMotion = 0;
};

#endif
