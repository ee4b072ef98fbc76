// Trajectory simulator for the GNSS/INS engine tests: a land vehicle driven
// through segments of constant acceleration and yaw rate on an ellipsoidal
// Earth, producing at every IMU record the record as the engine reads it
// (increment counts of a tactical-grade MEMS unit with bias, white noise,
// vibration while moving and quantisation), a single-point GNSS solution at
// every whole second (with noise, outages, jumps and an antenna lever arm)
// and odometer speeds every 100 ms (with noise and scale error, or stuck).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "engines/relative/gidr/Gidr.h"

namespace gidrsim {

struct Segment {
    double dDuration_s;
    double dAccel_mps2;      // along the track
    double dYawRate_dps;
};

struct Config {
    double dLat0_deg = 40.0;
    double dLon0_deg = 116.0;
    double dHeight0_m = 50.0;
    double dHeading0_deg = 30.0;
    double dRoll_deg = 0.0;       // constant vehicle roll and pitch
    double dPitch_deg = 0.0;
    uint16_t usWeek = 2300;
    int32_t iStart_ms = 345600000;
    uint8_t ucModel = GIDR_MODEL_TACTICAL;
    int32_t iImuStep_ms = 10;
    std::vector<Segment> segments;

    // IMU errors.
    double adGyroBias_dph[3] = {5.0, -4.0, 6.0};
    double dGyroArw_dpsh = 0.15;   // deg/sqrt(h)
    double adAccelBias_mg[3] = {1.0, -0.8, 1.2};
    double dAccelVrw_mpsh = 0.05;  // m/s/sqrt(h)
    bool bVibration = true;
    bool bAccumulations = true;

    // GNSS.
    bool bGnss = true;
    double dGnssPosSigma_m = 1.0;
    double dGnssVelSigma_mps = 0.03;
    std::vector<std::pair<double, double>> outages;   // [start, end) s from the start
    std::vector<double> jumps;                        // epochs (s) displaced 100 m north
    double adLever_m[3] = {0.0, 0.0, 0.0};            // IMU to antenna, body axes (down positive)
    uint16_t usSatTracked = 32;
    uint16_t usSatUsed = 12;

    // Odometer.
    bool bOdometer = false;
    bool bOdoStuckZero = false;
    double dOdoSigma_mps = 0.02;
    double dOdoScaleError = 0.002;

    uint64_t uSeed = 20261214;
};

struct Truth {
    double dTime_s;
    double dLat, dLon, dHeight;   // rad, rad, m (ellipsoidal)
    double adVel[3];              // north, east, down
    double dRoll, dPitch, dHeading;
    double dSpeed;
};

struct Epoch {
    StGidrImuRecord_t stImu;
    bool bGnss;                   // a solution is due this record
    StGidrSppSolution_t stSpp;    // status 1 while in an outage
    bool bOdo;
    StGidrOdoSpeed_t stOdo;
    Truth stTruth;
};

// The 10-minute drive: stops, turns, a curve inside a 30 s outage
// (250 s to 280 s).
Config TenMinuteDrive();
// Standing still for the given time with the given attitude.
Config Standing(double dSeconds, double dHeading_deg);

class Simulator {
public:
    explicit Simulator(const Config& cfg);
    // The next IMU record and what comes with it; false after the last
    // segment.
    bool Next(Epoch* pEpoch);
    double Duration_s() const { return m_dDuration; }

private:
    void EarthRates(double lat, double h, const double* vel, double* omega, double* rho, double* M, double* N) const;
    void BodyRates(double t, double* wib, double* fb);
    int32_t Quantise(double value, double scale, double* residual) const;
    bool InOutage(double t) const;

    Config m_cfg;
    std::mt19937_64 m_rng;
    std::normal_distribution<double> m_norm{0.0, 1.0};
    double m_dDuration = 0.0;
    double m_dTime = 0.0;         // s from the start
    size_t m_uSeg = 0;
    double m_dSegStart = 0.0;
    // Kinematic state.
    double m_dLat, m_dLon, m_dHeight;
    double m_dSpeed = 0.0, m_dHeading;
    double m_adGyroResidual[3] = {0, 0, 0};
    double m_adAccelResidual[3] = {0, 0, 0};
    double m_dVibPhase[4];
};

// Horizontal distance (m) between two positions (rad) near each other.
double HorizontalError_m(double lat1, double lon1, double lat2, double lon2);
// Signed angle difference a - b wrapped to +-180 deg.
double AngleDiff_deg(double a, double b);

}  // namespace gidrsim
