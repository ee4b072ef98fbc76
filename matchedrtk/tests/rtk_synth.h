// Synthetic base/rover epochs for the RTK engine tests: a fixed GPS sky seen
// from a base and a rover a known baseline apart, known integer ambiguities,
// optional noise, cycle slips, outages and troposphere/ionosphere delays that
// follow the engine's own models (so that the models remove them exactly).
#ifndef MATCHEDRTK_TESTS_RTK_SYNTH_H
#define MATCHEDRTK_TESTS_RTK_SYNTH_H

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "matchedrtk/engine/HdBaseline.h"
#include "matchedrtk/engine/HdRtkEngine.h"

struct RtkSynthSat {
    int index;        // satellite index: GPS 1..37, GLONASS 38..61, Galileo 75..110
    double az0_deg;
    double el0_deg;
    double rate_deg;  // azimuth drift per second
    double cn0;
    int sys = 0;      // 0 GPS, 1 GLONASS, 2 Galileo
    int gloK = 0;     // GLONASS frequency number
    double cn0L2 = 0.0;  // second-frequency C/N0; 0: 6 dB below the first
};

class RtkSynth {
public:
    static constexpr double kC = 299792458.0;
    static constexpr double kPi = 3.14159265358979323846;

    // Base at the geodetic position (deg, deg, m); rover = base + the local
    // (north, east, up) offset in metres.
    RtkSynth(double latDeg, double lonDeg, double h, double north, double east, double up, unsigned seed = 7)
        : rng(seed)
    {
        HdCoord g(latDeg * kPi / 180.0, lonDeg * kPi / 180.0, h);
        HdToEcef(g, base);
        const double sp = std::sin(g.x), cp = std::cos(g.x), sl = std::sin(g.y), cl = std::cos(g.y);
        // local -> ECEF
        n_[0] = -sp * cl; n_[1] = -sp * sl; n_[2] = cp;
        e_[0] = -sl; e_[1] = cl; e_[2] = 0.0;
        u_[0] = cp * cl; u_[1] = cp * sl; u_[2] = sp;
        rover = HdCoord(base.x + north * n_[0] + east * e_[0] + up * u_[0],
                        base.y + north * n_[1] + east * e_[1] + up * u_[1],
                        base.z + north * n_[2] + east * e_[2] + up * u_[2]);
        const RtkSynthSat sky[] = {{2, 30, 75, 0.002, 48}, {5, 110, 52, 0.003, 46}, {7, 200, 38, 0.002, 44},
                                   {12, 290, 44, 0.003, 45}, {15, 350, 25, 0.002, 41}, {18, 160, 20, 0.002, 40},
                                   {21, 60, 30, 0.003, 43}, {26, 250, 63, 0.002, 47}, {29, 10, 55, 0.002, 47}};
        sats.assign(std::begin(sky), std::end(sky));
        DrawAmbiguities();
    }

    // New integers for every satellite of `sats` (call after changing it).
    void DrawAmbiguities()
    {
        std::uniform_int_distribution<int> amb(-300000, 300000);
        for (size_t i = 0; i < sats.size() && i < 80; ++i)
            for (int k = 0; k < 2; ++k) {
                Nb[i][k] = amb(rng);
                Nr[i][k] = amb(rng);
            }
    }

    // Satellite ECEF position at time t (s after the start): 20200 km out
    // from the base along the sky direction, drifting in azimuth.
    void SatPos(size_t i, double t, double* X) const
    {
        const double az = (sats[i].az0_deg + sats[i].rate_deg * t) * kPi / 180.0;
        const double el = sats[i].el0_deg * kPi / 180.0;
        const double dn = std::cos(el) * std::cos(az), de = std::cos(el) * std::sin(az), du = std::sin(el);
        const double r = 20200e3;
        const double p[3] = {base.x, base.y, base.z};
        for (int c = 0; c < 3; ++c) X[c] = p[c] + r * (dn * n_[c] + de * e_[c] + du * u_[c]);
    }

    // One epoch at time t (s after the start) into the two lists and the
    // position block.
    void Epoch(double t, StObsList_t& b, StObsList_t& r, StSatPosBlock_t& pos)
    {
        std::memset(&b, 0, sizeof b);
        std::memset(&r, 0, sizeof r);
        std::memset(&pos, 0, sizeof pos);
        const double sow = sow0 + t;
        b.usWeek = r.usWeek = week;
        b.dSecOfWeek = sow + baseLag;
        r.dSecOfWeek = sow;
        b.uStationId = 1;
        r.fIdle = 80.0f;
        std::normal_distribution<double> gauss(0.0, 1.0);
        uint32_t n = 0;
        for (size_t i = 0; i < sats.size() && n < OBS_LIST_ENTRIES; ++i) {
            if (outage.size() > i && outage[i].first <= t && t < outage[i].second) continue;
            double X[3], Xp[3];
            SatPos(i, t, X);
            SatPos(i, t + 1.0, Xp);
            StSatPosRec_t& sp = pos.astSat[n];
            sp.usSatIndex = static_cast<uint16_t>(sats[i].index);
            for (int c = 0; c < 3; ++c) {
                sp.adBasePos[c] = sp.adRoverPos[c] = X[c];
                sp.adBaseVel[c] = sp.adRoverVel[c] = Xp[c] - X[c];
            }
            const double satClk = kC * (1e-5 + 1e-9 * i);
            sp.dBaseClock_m = sp.dRoverClock_m = satClk;
            Fill(b.astSat[n], i, base, X, satClk, kC * 1e-4, t, false, gauss);
            Fill(r.astSat[n], i, rover, X, satClk, kC * 3e-4, t, true, gauss);
            ++n;
        }
        b.uCount = r.uCount = n;
        pos.uCount = n;
    }

    double DdAmbiguity(int sat, int refSat, int k) const
    {
        auto sd = [&](int s) {
            for (size_t i = 0; i < sats.size(); ++i)
                if (sats[i].index - 1 == s) return static_cast<double>(Nr[i][k] - Nb[i][k]) + SlipTotal(i, k);
            return 0.0;
        };
        return sd(sat) - sd(refSat);
    }

    std::mt19937 rng;
    HdCoord base, rover;
    std::vector<RtkSynthSat> sats;
    long Nb[80][2], Nr[80][2];
    uint16_t week = 2320;
    double sow0 = 300000.0;
    double baseLag = 0.0;        // base time minus rover time
    double codeNoise = 0.0;      // m
    double phaseNoise = 0.0;     // m
    bool atmosphere = true;      // include the model delays
    // Cycle slips: satellite position in `sats`, slot, time from which, cycles.
    struct Slip { size_t sat; int slot; double from; long cycles; };
    std::vector<Slip> slips;
    double lastT = 0.0;
    // Outage per satellite position: [from, to).
    std::vector<std::pair<double, double>> outage;

private:
    double SlipTotal(size_t i, int k) const
    {
        double s = 0.0;
        for (const Slip& sl : slips)
            if (sl.sat == i && sl.slot == k && sl.from <= lastT) s += sl.cycles;
        return s;
    }

    void Fill(StSatObs_t& o, size_t i, const HdCoord& P, const double* X, double satClk, double rcvClk, double t,
              bool isRover, std::normal_distribution<double>& gauss)
    {
        lastT = t;
        const double d[3] = {X[0] - P.x, X[1] - P.y, X[2] - P.z};
        const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double el = HdRtkEngine::ElevationAngle(P, X);
        const double az = HdRtkEngine::AzimuthAngle(P, X);
        HdCoord geo;
        HdToGeodetic(P, geo);
        double trop = 0.0, iono = 0.0;
        if (atmosphere) {
            trop = HdRtkEngine::TroposphereDelay(2, el, geo.z, 18.0, 1013.0, 50.0);
            HdKfOptions o0;
            o0.SetDefaults();
            const uint32_t tow = static_cast<uint32_t>((sow0 + t) * 1000.0 + 0.5);
            iono = HdRtkEngine::KlobucharDelay(tow, o0.klobAlpha, o0.klobBeta, geo.x / kPi, geo.y / kPi, el / kPi,
                                               az / kPi);
        }
        const int sys = sats[i].sys;
        o.usSatIndex = static_cast<uint16_t>(sats[i].index);
        o.iSystem = sys;
        o.sGloFreq = static_cast<int16_t>(sys == 1 ? sats[i].gloK + 7 : 0);
        o.dElevation_deg = el * 180.0 / kPi;
        const HdCarrierRow& row = HdCarrierTable[sys];
        for (int k = 0; k < 2; ++k) {
            StSatObsSlot_t& q = o.astSlot[k];
            double lam = row.wavelength[k];
            if (sys == 1) lam = kC / ((k == 0 ? 1602.0e6 + 0.5625e6 * sats[i].gloK : 1246.0e6 + 0.4375e6 * sats[i].gloK));
            const double I = iono * row.ratioSq[k];
            const double base = rho + rcvClk - satClk + trop;
            q.dPsr = base + I + codeNoise * gauss(rng);
            long N = isRover ? Nr[i][k] : Nb[i][k];
            double slip = 0.0;
            if (isRover) slip = SlipTotal(i, k);
            q.dPhase = (base - I + phaseNoise * gauss(rng)) / lam + N + slip;
            q.dDoppler = 0.0;
            const double cn0L2 = sats[i].cn0L2 > 0.0 ? sats[i].cn0L2 : sats[i].cn0 - 6.0;
            q.fCn0 = static_cast<float>(k ? cn0L2 : sats[i].cn0);
            q.dWavelength = lam;
            q.fLockTime = static_cast<float>(t + 100.0);
            o.auSlotPresent[k] = 1;
        }
    }

    double n_[3], e_[3], u_[3];
};

#endif
