// Satellite orbits and clocks from the broadcast ephemerides: Keplerian
// orbits (GPS/QZSS, Galileo, BDS with its geostationary frame, BDS-3) and the
// numerical integration of the GLONASS state vector.
#include <cmath>
#include <cstring>

#include "gnss/constants/GnssConstants.h"
#include "gnss/ephem/Ephemeris.h"

namespace
{
// Differences of week seconds are folded into plus or minus this range, so it is also the widest
// window a caller can ask for and still have it mean anything.
constexpr double kHalfWeek = 302400.0;
constexpr double kRelF = -4.442807633e-10;  // relativistic clock constant, s/m^0.5

// Gravitational constants and Earth rotation rates of each system's
// interface document.
constexpr double kWeBds = 7.292115e-5;
constexpr double kWeGlo = 7.292115e-5;

// Largest |t - toe| (GLONASS |t - tb|) accepted by the direct and the at-time functions.
constexpr double kGpsWindowDirect = kGpsEphemSpan_s;
// These spans are compared with the absolute time difference, so each one reaches equally far
// before and after the reference time: 12720 s is 3 h 32 min on either side.
constexpr double kGpsWindowAt = 12720.0;
constexpr double kGalWindowDirect = kGalEphemSpan_s;
constexpr double kGalWindowAt = 22080.0;
constexpr double kBdsWindowDirect = kBdsEphemSpan_s;
constexpr double kBdsWindowAt = 12480.0;
constexpr double kGloWindowDirect = kGloEphemSpan_s;
constexpr double kGloWindowAt = 5040.0;

constexpr double kBdsTimeOffset = 14.0;  // BDS time = GPS time - 14 s
// The BDS-3 record carries only dDeltaA, a difference from one of these two axes. Bds3SatPos picks
// the base by satellite type, and a wrong pick would be off by more than 14000 km.
constexpr double kBds3RefAMeo = 27906100.0;
constexpr double kBds3RefAGeoIgso = 42162200.0;
constexpr double kCos5 = 0.9961946980917455;
constexpr double kSin5 = 0.08715574274765818;

// GLONASS force model constants.
constexpr double kGmGlo = 3.9860044e14;
constexpr double kGloK = 66063087553.1856;          // 1.5 J2 ae^2, m^2
constexpr double kGlo2We = 0.0001458423;            // 2 x Earth rotation
constexpr double kGloWe2 = 5.3174941173225e-9;      // (Earth rotation)^2
constexpr double kGlo2KGm = 5.266555153291661e25;   // 2 K GM
constexpr double kGloStep = 120.0;

// Takes the program-wide satellite index, not a number within BDS, so a record that stores the
// shorter number must have the offset added first, as the BDS EphemOrbitAt does. BDS-3 records do
// not come through here; they carry their own satellite type.
bool IsBdsGeo(unsigned uSat)
{
    return (uSat >= 161 && uSat <= 165) || (uSat >= 219 && uSat <= 223);
}

// Common form into which each Keplerian record is brought, so that one orbit routine serves them
// all. The builders start from a zeroed object: a system without dAdot, dDeltaNDot or bGeo leaves
// them at zero or false, and the terms then drop out of the formulas.
struct KeplerElements
{
    double dToe;
    double dA0;         // semi-major axis at toe, m
    double dAdot;       // BDS-3 rate of the semi-major axis
    double dN0;         // computed mean motion at toe
    double dDeltaN;
    double dDeltaNDot;  // BDS-3
    double dM0;
    double dEcc;
    double dOmega;
    double dCuc, dCus, dCrc, dCrs, dCic, dCis;
    double dI0;
    double dIdot;
    double dOmega0;
    double dOmegaDot;
    double dWe;
    bool bGeo;          // BDS geostationary frame
};

// Clock polynomial around its own reference time dToc, which may differ from the orbit's dToe;
// this is why the two are tested against the window separately.
struct ClockModel
{
    double dToc;
    double dA0, dA1, dA2;
};

// Result of the costly part of the orbit (Kepler's equation, harmonics, rates), which depends on
// tk alone. PlaneToEcef can then be run again on the same plane with a better travel time without
// solving the orbit anew.
struct OrbitPlane
{
    double dTk;
    double dA;
    double dSinE;
    double dXp, dYp, dI;        // in-plane position and inclination
    double dSinI, dCosI;        // of the inclination, for every frame the plane is turned into
    double dXpDot, dYpDot, dIDot;
};

double ClockAt(const ClockModel& c, double t)
{
    // The wrap lets a record from just before the week change serve just after it: t = 100 and
    // dToc = 604700 differ by -604600, which becomes 200 s.
    const double dt = WrapHalfWeek(t - c.dToc);
    return c.dA0 + (c.dA1 + c.dA2 * dt) * dt;
}

// The clock terms serve over the same window around their reference as the
// orbit around its own: a clock evaluated days from its toc (a record whose
// toc and toe disagree) would put the range kilometres off, and the
// satellite would take the whole position with it.
bool ClockServes(const ClockModel& c, double t, double dWindow)
{
    return std::fabs(WrapHalfWeek(t - c.dToc)) <= dWindow;
}

// Kepler's equation by fixed-point iteration. Five passes suffice for nearly
// circular orbits; the eccentric ones (QZSS, Galileo E14/E18 at e = 0.16)
// need more, so iterate on until the anomaly no longer moves.
double SolveKepler(double M, double e)
{
    double E = M;
    for (int i = 0; i < 5; ++i)
    {
        E = M + e * std::sin(E);
    }
    for (int i = 0; i < 40; ++i)
    {
        const double En = M + e * std::sin(E);
        const bool bDone = std::fabs(En - E) < 1e-14;
        E = En;
        if (bDone)
        {
            break;
        }
    }
    return E;
}

// Evaluates the orbit tk seconds from toe; tk must already be wrapped and inside the window. The
// sequence is mean, eccentric and true anomaly, then the harmonic corrections, which all use twice
// the uncorrected argument of latitude phi. The rates at the end are derivatives of these same
// expressions, so a change to one must be carried into the other.
OrbitPlane EvalPlane(const KeplerElements& el, double tk)
{
    OrbitPlane p{};
    p.dTk = tk;
    p.dA = el.dA0 + el.dAdot * tk;
    // The half belongs to the average of a linearly changing mean motion: multiplied by tk below,
    // it gives the quadratic term 0.5 * dDeltaNDot * tk^2 of the anomaly.
    const double n = el.dN0 + el.dDeltaN + 0.5 * el.dDeltaNDot * tk;
    double M = std::fmod(el.dM0 + n * tk, kTwoPiIcd);
    // fmod keeps the sign of its first argument, so a negative anomaly is lifted by one turn: -1
    // rad becomes about 5.283 rad.
    if (M < 0.0)
    {
        M += kTwoPiIcd;
    }
    const double e = el.dEcc;
    const double E = SolveKepler(M, e);
    const double sinE = std::sin(E), cosE = std::cos(E);
    p.dSinE = sinE;
    const double sq = std::sqrt(1.0 - e * e);
    // atan2 keeps the quadrant of the true anomaly over the whole revolution. The common divisor 1
    // - e cosE of both arguments is positive and can be left out.
    const double v = std::atan2(sq * sinE, cosE - e);
    const double phi = v + el.dOmega;
    const double s2 = std::sin(2.0 * phi), c2 = std::cos(2.0 * phi);
    const double u = phi + el.dCus * s2 + el.dCuc * c2;
    const double r = p.dA * (1.0 - e * cosE) + el.dCrs * s2 + el.dCrc * c2;
    p.dI = el.dI0 + el.dCis * s2 + el.dCic * c2 + el.dIdot * tk;
    p.dSinI = std::sin(p.dI);
    p.dCosI = std::cos(p.dI);
    const double su = std::sin(u), cu = std::cos(u);
    p.dXp = r * cu;
    p.dYp = r * su;

    // Analytic rates.
    const double Edot = n / (1.0 - e * cosE);
    const double cv = std::cos(v);
    const double vdot = n * (1.0 + e * cv) * (1.0 + e * cv) / (sq * sq * sq);
    // The harmonics run with 2 phi, and dOmega is constant, so each derivative brings a factor of
    // 2 vdot. The same factor appears in the radius and inclination rates.
    const double udot = vdot * (1.0 + 2.0 * (el.dCus * c2 - el.dCuc * s2));
    // Three parts add up: the motion along the ellipse, the slow change of the axis (BDS-3 only)
    // and the radial harmonics.
    const double rdot = p.dA * e * sinE * Edot + el.dAdot * (1.0 - e * cosE) +
                        2.0 * vdot * (el.dCrs * c2 - el.dCrc * s2);
    p.dIDot = el.dIdot + 2.0 * vdot * (el.dCis * c2 - el.dCic * s2);
    p.dXpDot = rdot * cu - r * su * udot;
    p.dYpDot = rdot * su + r * cu * udot;
    return p;
}

// Expresses position and velocity in axes turned by dAngle about Z; the vector itself stays put. A
// quarter turn takes (1, 0) to (0, -1). It adds no velocity term for a rotating frame, so a caller
// that needs one adds it afterwards, as RotateStateByEarth does.
void RotateZ(double adState[6], double dAngle)
{
    const double c = std::cos(dAngle), s = std::sin(dAngle);
    for (int k = 0; k < 6; k += 3)
    {
        // Both old values are held because the first assignment overwrites the x that the second
        // still needs.
        const double x = adState[k], y = adState[k + 1];
        adState[k] = x * c + y * s;
        adState[k + 1] = y * c - x * s;
    }
}

// Earth-fixed position and velocity from the orbit plane. tau is the travel
// time whose Earth rotation is folded into the node (0 for an instant's own
// frame); rhodot the range rate over c found in a previous pass.
void PlaneToEcef(const KeplerElements& el, const OrbitPlane& p, double tau, double rhodot, double adState[6])
{
    const double we = el.dWe;
    double Om, OmDot;
    if (!el.bGeo)
    {
        // The Earth angle is counted from the start of the week, hence dToe besides dTk. Adding
        // tau turns the axes on to the moment of reception: 0.075 s is about 5.5e-6 rad, or some
        // 145 m at a radius of 26560 km.
        Om = el.dOmega0 + (el.dOmegaDot - we) * p.dTk - we * (el.dToe + tau);
        // The travel time folded into the node changes as the range does, so its rate rhodot
        // scales the Earth rotation in the derivative.
        OmDot = el.dOmegaDot - we * (1.0 + rhodot);
    }
    else
    {
        // The geostationary node leaves out the Earth rotation since toe, because the 5 degree
        // tilt has to be applied before that rotation. It follows at the end of this function, and
        // the rotation over the travel time is left to KeplerDirect.
        Om = el.dOmega0 + el.dOmegaDot * (p.dTk + tau) - we * el.dToe;
        OmDot = el.dOmegaDot;
    }
    Om = std::fmod(Om, kTwoPiIcd);
    const double sO = std::sin(Om), cO = std::cos(Om);
    const double si = p.dSinI, ci = p.dCosI;
    const double X = p.dXp * cO - p.dYp * ci * sO;
    const double Y = p.dXp * sO + p.dYp * ci * cO;
    const double Z = p.dYp * si;
    // Product rule over the in-plane rates, the inclination rate and the node rate. The node part
    // is just OmDot times the turned position, hence X and Y here.
    const double Vx = p.dXpDot * cO - p.dYpDot * ci * sO + p.dYp * si * sO * p.dIDot - Y * OmDot;
    const double Vy = p.dXpDot * sO + p.dYpDot * ci * cO - p.dYp * si * cO * p.dIDot + X * OmDot;
    const double Vz = p.dYpDot * si + p.dYp * ci * p.dIDot;
    if (!el.bGeo)
    {
        adState[0] = X;
        adState[1] = Y;
        adState[2] = Z;
        adState[3] = Vx;
        adState[4] = Vy;
        adState[5] = Vz;
        return;
    }
    // Geostationary frame: rotate by -5 degrees about X, then by the Earth
    // rotation since toe about Z (Y' = Y cos5 - Z sin5, Z' = Y sin5 + Z cos5).
    const double Y1 = Y * kCos5 - Z * kSin5;
    const double Z1 = Y * kSin5 + Z * kCos5;
    const double Vy1 = Vy * kCos5 - Vz * kSin5;
    const double Vz1 = Vy * kSin5 + Vz * kCos5;
    const double ang = we * p.dTk;
    const double c = std::cos(ang), s = std::sin(ang);
    adState[0] = X * c + Y1 * s;
    adState[1] = Y1 * c - X * s;
    adState[2] = Z1;
    // The axes turn with the Earth, so the velocity relative to them gains a term from the
    // position. It uses the final X and Y, which therefore have to be stored before this line.
    adState[3] = Vx * c + Vy1 * s + we * adState[1];
    adState[4] = Vy1 * c - Vx * s - we * adState[0];
    adState[5] = Vz1;
}

// stMain also corrects the satellite's time before the orbit is evaluated; stSecond only yields a
// second bias. With bSecond false that second bias is reported as 0.
struct ClockSet
{
    ClockModel stMain;   // dClkBias
    bool bSecond;        // Galileo F/NAV terms for dClkBias2
    ClockModel stSecond;
};

struct KeplerResult
{
    double adState[6];
    double dClk;
    double dClk2;
};

double RangeTo(const double adState[6], const CCoord& stRcv)
{
    const double dx = adState[0] - stRcv.dX, dy = adState[1] - stRcv.dY, dz = adState[2] - stRcv.dZ;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Projects the velocity on the line from receiver to satellite and divides by the speed of light,
// so the result has no unit and is positive when the satellite recedes. One factor of c in the
// divisor turns dTau back into the range.
double RangeRateOverC(const double adState[6], const CCoord& stRcv, double dTau)
{
    // Written as a negation so that a NaN travel time also ends here, along with zero and negative
    // ones, before it is used as a divisor.
    if (!(dTau > 0.0))
    {
        return 0.0;
    }
    const double dx = adState[0] - stRcv.dX, dy = adState[1] - stRcv.dY, dz = adState[2] - stRcv.dZ;
    return (adState[3] * dx + adState[4] * dy + adState[5] * dz) / (dTau * kSpeedOfLight_mps * kSpeedOfLight_mps);
}

// The direct computation: mode 1 one pass at the given transmission time,
// mode 0 two passes solving the travel time from the reception time.
int KeplerDirect(const KeplerElements& el, const ClockSet& clk, double dWindow, int iMode, double dTime,
                 double dTauEst, const CCoord& stRcv, KeplerResult& res)
{
    if (!std::isfinite(dTime))
    {
        return 0;
    }
    // Any value other than 1 selects the reception-time solution.
    const bool bMode1 = iMode == 1;
    double t = bMode1 ? dTime : dTime - 0.075;
    double tau = bMode1 ? dTauEst : 0.075;
    // Only mode 1 can bring in an unusable estimate. The substitute is good enough to start with,
    // since the inner loop below recomputes the travel time from the range.
    if (!std::isfinite(tau))
    {
        tau = 0.075;
    }
    double rhodot = 0.0;
    const int iPasses = bMode1 ? 1 : 2;
    for (int pass = 0; pass < iPasses; ++pass)
    {
        res.dClk = ClockAt(clk.stMain, t);
        res.dClk2 = clk.bSecond ? ClockAt(clk.stSecond, t) : 0.0;
        // In mode 1 the given time is a satellite clock reading and has to be freed of the clock
        // error: a bias of 0.0005 s would otherwise move a satellite at 4 km/s by 2 m. In mode 0
        // the time comes from the reception time minus the travel time and needs no such
        // correction.
        const double tt = bMode1 ? t - res.dClk : t;
        const double tk = WrapHalfWeek(tt - el.dToe);
        // The window is tested before the orbit is computed, and in mode 0 again in the second
        // pass, because t has moved. The clock is tested at t and the orbit at tt, each against
        // its own reference time.
        if (std::fabs(tk) > dWindow || !ClockServes(clk.stMain, t, dWindow))
        {
            return 0;
        }
        const OrbitPlane p = EvalPlane(el, tk);
        // Periodic relativistic effect of the eccentric orbit. For e = 0.01 and an axis of 26560
        // km it reaches about 2.3e-8 s, nearly 7 m of range. It depends on the orbit and not on
        // the message, so both clocks receive the same amount.
        const double rel = kRelF * el.dEcc * std::sqrt(p.dA) * p.dSinE;
        res.dClk += rel;
        if (clk.bSecond)
        {
            res.dClk2 += rel;
        }
        // Mode 1 keeps the plane and turns it twice, first with the caller's travel time and then
        // with the one found from the range. Mode 0 turns it once per pass, as its second pass
        // brings a new plane anyway.
        const int iInner = bMode1 ? 2 : 1;
        for (int k = 0; k < iInner; ++k)
        {
            PlaneToEcef(el, p, tau, rhodot, res.adState);
            tau = RangeTo(res.adState, stRcv) / kSpeedOfLight_mps;
            rhodot = RangeRateOverC(res.adState, stRcv, tau);
        }
        if (!bMode1 && pass == 0)
        {
            t = dTime - tau - (tau - 0.075) * rhodot;
        }
    }
    // The node of this frame does not hold the Earth rotation during the signal's travel, so the
    // finished state is turned here. For the other orbits PlaneToEcef has already done so, and a
    // second turn would count it twice.
    if (el.bGeo)
    {
        RotateZ(res.adState, RangeTo(res.adState, stRcv) / kSpeedOfLight_mps * el.dWe);
    }
    return 1;
}

// Position, velocity and clock at a satellite time, in the Earth-fixed frame
// of the corrected instant.
int KeplerAt(const KeplerElements& el, const ClockSet& clk, double dWindow, double dTime, KeplerResult& res)
{
    if (!std::isfinite(dTime))
    {
        return 0;
    }
    res.dClk = ClockAt(clk.stMain, dTime);
    res.dClk2 = clk.bSecond ? ClockAt(clk.stSecond, dTime) : 0.0;
    const double tk = WrapHalfWeek(dTime - res.dClk - el.dToe);
    if (std::fabs(tk) > dWindow || !ClockServes(clk.stMain, dTime, dWindow))
    {
        return 0;
    }
    const OrbitPlane p = EvalPlane(el, tk);
    const double rel = kRelF * el.dEcc * std::sqrt(p.dA) * p.dSinE;
    res.dClk += rel;
    if (clk.bSecond)
    {
        res.dClk2 += rel;
    }
    PlaneToEcef(el, p, 0.0, 0.0, res.adState);
    return 1;
}

void StoreState(const KeplerResult& res, StSatPos_t& out)
{
    out.dX = res.adState[0];
    out.dY = res.adState[1];
    out.dZ = res.adState[2];
    out.dVx = res.adState[3];
    out.dVy = res.adState[4];
    out.dVz = res.adState[5];
    out.dClkBias = res.dClk;
    out.dClkBias2 = res.dClk2;
}

// Resets the optional fields of the output, so that values from a satellite computed earlier into
// the same object do not linger. It has to run before the system's own fields are filled in, since
// it would wipe dTgd2 and sFreqChan again.
void ClearIdentity(StSatPos_t& out)
{
    out.dClkBias2 = 0.0;
    out.dTgd2 = 0.0;
    out.sFreqChan = 0;
    out.ucFnavOk = 0;
    out.ucE1bOk = 0;
    out.ucE5bOk = 0;
}

// Orbit angles and harmonic terms that every Keplerian record names alike.
template <typename Ephem>
void CopyKeplerTerms(KeplerElements& el, const Ephem& e)
{
    el.dM0 = e.dM0;
    el.dEcc = e.dEcc;
    el.dOmega = e.dOmega;
    el.dCuc = e.dCuc;
    el.dCus = e.dCus;
    el.dCrc = e.dCrc;
    el.dCrs = e.dCrs;
    el.dCic = e.dCic;
    el.dCis = e.dCis;
    el.dI0 = e.dI0;
    el.dIdot = e.dIdot;
    el.dOmega0 = e.dOmega0;
    el.dOmegaDot = e.dOmegaDot;
}

KeplerElements GpsElements(const StGpsEphem_t& e)
{
    KeplerElements el{};
    el.dToe = e.dToe;
    el.dA0 = e.dA;
    // Mean motion from Kepler's third law, with the gravitational constant of the system. The axis
    // has to be positive, since it is the divisor.
    el.dN0 = std::sqrt(kGmGps_m3ps2 / (e.dA * e.dA * e.dA));
    el.dDeltaN = e.dDeltaN;
    CopyKeplerTerms(el, e);
    el.dWe = kEarthRotation_radps;
    return el;
}

KeplerElements BdsElements(const StBdsEphem_t& e, bool bGeo)
{
    KeplerElements el{};
    el.dToe = e.dToe;
    el.dA0 = e.dA;
    el.dN0 = std::sqrt(kGmGalileoBds_m3ps2 / (e.dA * e.dA * e.dA));
    el.dDeltaN = e.dDeltaN;
    CopyKeplerTerms(el, e);
    el.dWe = kWeBds;
    el.bGeo = bGeo;
    return el;
}

KeplerElements GalElements(const StGalEphem_t& e)
{
    KeplerElements el{};
    el.dToe = static_cast<double>(e.uToe);
    // The Galileo record holds the square root of the axis, unlike the GPS and BDS ones, so it is
    // squared here first.
    el.dA0 = e.dSqrtA * e.dSqrtA;
    el.dN0 = std::sqrt(kGmGalileoBds_m3ps2 / (el.dA0 * el.dA0 * el.dA0));
    el.dDeltaN = e.dDeltaN;
    CopyKeplerTerms(el, e);
    el.dWe = kEarthRotation_radps;
    return el;
}

// Galileo usability flags and clock choice; false when no signal is usable.
bool GalPrepare(const StGalEphem_t& e, StSatPos_t& out, ClockSet& clk)
{
    out.ucFnavOk = (e.uFnavReceived == 1 && e.ucE5aDvs == 0 && e.ucE5aHealth == 0) ? 1 : 0;
    out.ucE1bOk = 0;
    out.ucE5bOk = 0;
    if (e.uInavReceived == 1)
    {
        out.ucE1bOk = (e.ucE1bDvs == 0 && e.ucE1bHealth == 0) ? 1 : 0;
        out.ucE5bOk = (e.ucE5bDvs == 0 && e.ucE5bHealth == 0) ? 1 : 0;
    }
    if (out.ucE5bOk == 0 && out.ucFnavOk == 0 && out.ucE1bOk == 0)
    {
        return false;
    }
    clk.bSecond = true;
    clk.stSecond = ClockModel{static_cast<double>(e.uFnavToc), e.dFnavAf0, e.dFnavAf1, e.dFnavAf2};
    clk.stMain = ClockModel{static_cast<double>(e.uInavToc), e.dInavAf0, e.dInavAf1, e.dInavAf2};
    // Without a usable I/NAV signal the F/NAV clock corrects the time.
    if (out.ucE1bOk == 0 && out.ucE5bOk == 0)
    {
        clk.stMain = clk.stSecond;
    }
    return true;
}

void FillGalIdentity(const StGalEphem_t& e, unsigned uSat, StSatPos_t& out)
{
    out.usSatIndex = static_cast<uint16_t>(uSat);
    out.dTgd1 = e.dBgdE1E5b;
    out.dTgd2 = e.dBgdE1E5a;
    out.usIode = static_cast<uint16_t>(e.uIodNav);
    out.sFreqChan = 0;
}

// GLONASS: integrate the broadcast state from tb over dTarget seconds. False
// (state not computed) for a span no broadcast state is used over: beyond
// the larger of the two windows with a second to spare, or not finite; a
// hostile clock term could otherwise ask for billions of steps. The whole
// steps are taken from the memo when it holds them for this broadcast state
// (the same steps of the same state: the same result), and kept there.
bool GloIntegrate(const StGloEphem_t& e, double dTarget, double adState[6], StGloStepMemo_t* pstMemo)
{
    // The negated comparison also refuses NaN. With the limit of 5041 s at most 42 whole steps can
    // follow.
    if (!(std::fabs(dTarget) <= kGloWindowAt + 1.0))
    {
        return false;
    }
    const double adFrom[9] = {e.dPosX, e.dPosY, e.dPosZ, e.dVelX, e.dVelY, e.dVelZ, e.dAccX, e.dAccY, e.dAccZ};
    const double adAcc[3] = {e.dAccX, e.dAccY, e.dAccZ};
    const int iCount = static_cast<int>(std::fabs(dTarget / kGloStep));
    const double dStep = dTarget < 0.0 ? -kGloStep : kGloStep;
    const int32_t iSign = dTarget < 0.0 ? -1 : 1;
    // The memo fits only when the starting state is identical byte for byte and both number and
    // direction of the steps agree. New broadcast data therefore invalidates it without any
    // explicit reset.
    if (pstMemo != nullptr && pstMemo->uValid != 0 && pstMemo->iSteps == iCount && pstMemo->iSign == iSign &&
        std::memcmp(pstMemo->adFrom, adFrom, sizeof(adFrom)) == 0)
    {
        std::memcpy(adState, pstMemo->adState, 6 * sizeof(double));
    }
    else
    {
        std::memcpy(adState, adFrom, 6 * sizeof(double));
        for (int i = 0; i < iCount; ++i)
        {
            GloRk4Step(adState, adAcc, dStep);
        }
        // Stored before the remainder is added: the memo has to hold the state at a whole step,
        // from which other targets within the same 120 s can go on.
        if (pstMemo != nullptr)
        {
            std::memcpy(pstMemo->adFrom, adFrom, sizeof(adFrom));
            std::memcpy(pstMemo->adState, adState, 6 * sizeof(double));
            pstMemo->iSteps = iCount;
            pstMemo->iSign = iSign;
            pstMemo->uValid = 1;
        }
    }
    // fmod takes the sign of dTarget, so the short step runs in the same direction as the whole
    // ones. A remainder of a microsecond or less is dropped.
    const double dRest = std::fmod(dTarget, kGloStep);
    if (std::fabs(dRest) > 1e-6)
    {
        GloRk4Step(adState, adAcc, dRest);
    }
    return true;
}

void FillGloIdentity(const StGloEphem_t& e, unsigned uSat, StSatPos_t& out)
{
    ClearIdentity(out);
    out.usSatIndex = static_cast<uint16_t>(uSat);
    out.sFreqChan = static_cast<int16_t>(e.usFreqChan);
    out.usIode = static_cast<uint16_t>(e.uIssue);
    out.dTgd1 = e.dDeltaTauN;
}
}  // namespace

// Folds a difference of two week times to the nearer side of the week change. It adds or removes a
// single week only: an input beyond one and a half weeks stays outside the half week, where the
// window tests of the callers refuse it.
double WrapHalfWeek(double dSeconds)
{
    if (dSeconds > kHalfWeek)
    {
        dSeconds -= kSecondsPerWeek_s;
    }
    else if (dSeconds < -kHalfWeek)
    {
        dSeconds += kSecondsPerWeek_s;
    }
    return dSeconds;
}

// Equations of motion in axes that rotate with the Earth: central gravity with the flattening
// term, plus the Coriolis and centrifugal parts in X and Y. adAcc is added as a constant
// acceleration. The position must not be the origin, because its distance is a divisor.
void GloOrbitDerivatives(const double adState[6], const double adAcc[3], double adDeriv[6])
{
    const double x = adState[0], y = adState[1], z = adState[2];
    const double r2 = x * x + y * y + z * z;
    const double r = std::sqrt(r2);
    const double r3 = r2 * r;
    const double r5 = r3 * r2;
    const double g = kGmGlo / r3 * (1.0 - (kGloK / r2) * (5.0 * z * z / r2 - 1.0));
    adDeriv[0] = adState[3];
    adDeriv[1] = adState[4];
    adDeriv[2] = adState[5];
    adDeriv[3] = kGlo2We * adState[4] - x * (g - kGloWe2) + adAcc[0];
    adDeriv[4] = -kGlo2We * adState[3] - y * (g - kGloWe2) + adAcc[1];
    // The flattening term has the factor 3 along Z where X and Y have 1. g already contains the 1,
    // and kGlo2KGm supplies the other 2. The rotation contributes nothing along its own axis.
    adDeriv[5] = adAcc[2] - z * (g + kGlo2KGm / r5);
}

// Classic fourth-order Runge-Kutta step: slopes at the start, twice at the middle and at the end,
// weighted 1, 2, 2, 1. The state is updated in place, but only in the last loop, since each trial
// point starts from the original values. A negative dStep integrates backwards.
void GloRk4Step(double adState[6], const double adAcc[3], double dStep)
{
    double k1[6], k2[6], k3[6], k4[6], w[6];
    GloOrbitDerivatives(adState, adAcc, k1);
    for (int i = 0; i < 6; ++i)
    {
        w[i] = adState[i] + 0.5 * dStep * k1[i];
    }
    GloOrbitDerivatives(w, adAcc, k2);
    for (int i = 0; i < 6; ++i)
    {
        w[i] = adState[i] + 0.5 * dStep * k2[i];
    }
    GloOrbitDerivatives(w, adAcc, k3);
    for (int i = 0; i < 6; ++i)
    {
        w[i] = adState[i] + dStep * k3[i];
    }
    GloOrbitDerivatives(w, adAcc, k4);
    for (int i = 0; i < 6; ++i)
    {
        adState[i] += dStep * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]) / 6.0;
    }
}

// Re-expresses an Earth-fixed state in the Earth-fixed axes of dInterval seconds later. Unlike a
// bare RotateZ it also adds the velocity caused by the turning axes, using the position after the
// rotation.
void RotateStateByEarth(const double adState[6], double adOut[6], double dInterval)
{
    for (int i = 0; i < 6; ++i)
    {
        adOut[i] = adState[i];
    }
    RotateZ(adOut, dInterval * kWeGlo);
    adOut[3] += kWeGlo * adOut[1];
    adOut[4] -= kWeGlo * adOut[0];
}

// Turns the state into the axes of the moment of reception, using the travel time that follows
// from the range before the turn, and returns that time in seconds. It must be applied once only,
// and not to results of the direct functions, which already contain this rotation.
double CEphemeris::ApplySagnac(const CCoord& stRcv, StSatPos_t& stOut)
{
    double adState[6] = {stOut.dX, stOut.dY, stOut.dZ, stOut.dVx, stOut.dVy, stOut.dVz};
    const double dTau = RangeTo(adState, stRcv) / kSpeedOfLight_mps;
    RotateZ(adState, dTau * kEarthRotation_radps);
    stOut.dX = adState[0];
    stOut.dY = adState[1];
    stOut.dZ = adState[2];
    stOut.dVx = adState[3];
    stOut.dVy = adState[4];
    stOut.dVz = adState[5];
    return dTau;
}

// ---------------------------------------------------------------- GPS and QZSS

int CEphemeris::GpsSatPosDirect(unsigned uSat, unsigned uKey, int iMode, double dTime, double dTau,
                                const CCoord& stRcv, StSatPos_t& out)
{
    const StGpsEphem_t* e = GetGpsEphem(uSat, uKey);
    if (e == nullptr || e->uHealth != 0)
    {
        return 0;
    }
    ClearIdentity(out);
    out.usSatIndex = static_cast<uint16_t>(uSat);
    out.dTgd1 = e->dTgd;
    out.usIode = static_cast<uint16_t>(e->uIode1);
    const ClockSet clk{ClockModel{e->dToc, e->dAf0, e->dAf1, e->dAf2}, false, ClockModel{}};
    KeplerResult res{};
    if (!KeplerDirect(GpsElements(*e), clk, kGpsWindowDirect, iMode, dTime, dTau, stRcv, res))
    {
        return 0;
    }
    StoreState(res, out);
    return 1;
}

// Same record and clock as the direct variant, but evaluated at the satellite's own time and with
// a different window. iMode and dTau have no effect, and the receiver position matters only when
// bSagnac asks for the rotation.
int CEphemeris::GpsSatPosAt(unsigned uSat, unsigned uKey, int /*iMode*/, double dTime, double /*dTau*/,
                            const CCoord& stRcv, StSatPos_t& out, bool bSagnac)
{
    const StGpsEphem_t* e = GetGpsEphem(uSat, uKey);
    if (e == nullptr || e->uHealth != 0)
    {
        return 0;
    }
    ClearIdentity(out);
    out.usSatIndex = static_cast<uint16_t>(uSat);
    out.dTgd1 = e->dTgd;
    out.usIode = static_cast<uint16_t>(e->uIode1);
    const ClockSet clk{ClockModel{e->dToc, e->dAf0, e->dAf1, e->dAf2}, false, ClockModel{}};
    KeplerResult res{};
    if (!KeplerAt(GpsElements(*e), clk, kGpsWindowAt, dTime, res))
    {
        return 0;
    }
    StoreState(res, out);
    if (bSagnac)
    {
        ApplySagnac(stRcv, out);
    }
    return 1;
}

// ---------------------------------------------------------------- Galileo

int CEphemeris::GalSatPosDirect(unsigned uSat, unsigned uKey, int iMode, double dTime, double dTau,
                                const CCoord& stRcv, StSatPos_t& out)
{
    const StGalEphem_t* e = GetGalEphem(uSat, uKey);
    if (e == nullptr)
    {
        return 0;
    }
    ClockSet clk{};
    if (!GalPrepare(*e, out, clk))
    {
        return 0;
    }
    FillGalIdentity(*e, uSat, out);
    KeplerResult res{};
    if (!KeplerDirect(GalElements(*e), clk, kGalWindowDirect, iMode, dTime, dTau, stRcv, res))
    {
        return 0;
    }
    StoreState(res, out);
    return 1;
}

int CEphemeris::GalSatPosAt(unsigned uSat, unsigned uKey, int /*iMode*/, double dTime, double /*dTau*/,
                            const CCoord& stRcv, StSatPos_t& out, bool bSagnac)
{
    const StGalEphem_t* e = GetGalEphem(uSat, uKey);
    if (e == nullptr)
    {
        return 0;
    }
    ClockSet clk{};
    if (!GalPrepare(*e, out, clk))
    {
        return 0;
    }
    FillGalIdentity(*e, uSat, out);
    KeplerResult res{};
    if (!KeplerAt(GalElements(*e), clk, kGalWindowAt, dTime, res))
    {
        return 0;
    }
    StoreState(res, out);
    if (bSagnac)
    {
        ApplySagnac(stRcv, out);
    }
    return 1;
}

// ---------------------------------------------------------------- BDS

int CEphemeris::BdsSatPosDirect(unsigned uSat, unsigned uKey, int iMode, double dTime, double dTau,
                                const CCoord& stRcv, StSatPos_t& out)
{
    const StBdsEphem_t* e = GetBdsEphem(uSat, uKey);
    if (e == nullptr || e->uHealth != 0)
    {
        return 0;
    }
    ClearIdentity(out);
    out.usSatIndex = static_cast<uint16_t>(uSat);
    out.dTgd1 = e->dTgd1;
    out.dTgd2 = e->dTgd2;
    out.usIode = static_cast<uint16_t>(e->uIode1);
    const ClockSet clk{ClockModel{e->dToc, e->dA0, e->dA1, e->dA2}, false, ClockModel{}};
    KeplerResult res{};
    // The whole computation runs in BDS time, with toe and toc left as broadcast: a GPS time of
    // 1000 s enters as 986 s. A result below zero at the start of the week is handled by the wrap
    // of the differences.
    if (!KeplerDirect(BdsElements(*e, IsBdsGeo(uSat)), clk, kBdsWindowDirect, iMode, dTime - kBdsTimeOffset, dTau,
                      stRcv, res))
    {
        return 0;
    }
    StoreState(res, out);
    return 1;
}

int CEphemeris::BdsSatPosAt(unsigned uSat, unsigned uKey, int /*iMode*/, double dTime, double /*dTau*/,
                            const CCoord& stRcv, StSatPos_t& out, bool bSagnac)
{
    const StBdsEphem_t* e = GetBdsEphem(uSat, uKey);
    if (e == nullptr || e->uHealth != 0)
    {
        return 0;
    }
    ClearIdentity(out);
    out.usSatIndex = static_cast<uint16_t>(uSat);
    out.dTgd1 = e->dTgd1;
    out.dTgd2 = e->dTgd2;
    out.usIode = static_cast<uint16_t>(e->uIode1);
    const ClockSet clk{ClockModel{e->dToc, e->dA0, e->dA1, e->dA2}, false, ClockModel{}};
    KeplerResult res{};
    if (!KeplerAt(BdsElements(*e, IsBdsGeo(uSat)), clk, kBdsWindowAt, dTime - kBdsTimeOffset, res))
    {
        return 0;
    }
    StoreState(res, out);
    if (bSagnac)
    {
        ApplySagnac(stRcv, out);
    }
    return 1;
}

// Works like BdsSatPosDirect, but takes the geostationary frame from the satellite type in the
// record instead of the index, and adds the rates of axis and mean motion. Types other than 1 to 3
// are refused, as no reference axis is defined for them.
int CEphemeris::Bds3SatPos(unsigned uSat, unsigned uKey, int iMode, double dTime, double dTau, const CCoord& stRcv,
                           StSatPos_t& out)
{
    const StBds3Ephem_t* e = GetBds3Ephem(uSat, uKey);
    if (e == nullptr || e->ucHealth != 0 || e->ucSatType < 1 || e->ucSatType > 3)
    {
        return 0;
    }
    ClearIdentity(out);
    out.usSatIndex = static_cast<uint16_t>(uSat);
    out.dTgd1 = e->dTgd1;
    out.dTgd2 = e->dTgd2;
    out.usIode = e->usIodc;
    // ComputeSatPosDirect presets 0, so 1 or 2 tells its caller that a BDS-3 record was used and
    // which kind of source it had.
    out.sSource = static_cast<int16_t>(e->uSource == 0 ? 1 : 2);

    KeplerElements el{};
    el.dToe = e->dToe;
    el.dA0 = (e->ucSatType == 3 ? kBds3RefAMeo : kBds3RefAGeoIgso) + e->dDeltaA;
    // The axis goes into a division and a square root next; the negated test stops a NaN as well
    // as a zero or negative sum.
    if (!(el.dA0 > 0.0))
    {
        return 0;
    }
    el.dAdot = e->dAdot;
    el.dN0 = std::sqrt(kGmGalileoBds_m3ps2 / (el.dA0 * el.dA0 * el.dA0));
    el.dDeltaN = e->dDeltaN0;
    el.dDeltaNDot = e->dDeltaN0Dot;
    CopyKeplerTerms(el, *e);
    el.dWe = kWeBds;
    el.bGeo = e->ucSatType == 1;
    const ClockSet clk{ClockModel{e->dToc, e->dA0, e->dA1, e->dA2}, false, ClockModel{}};
    KeplerResult res{};
    if (!KeplerDirect(el, clk, kBdsWindowDirect, iMode, dTime - kBdsTimeOffset, dTau, stRcv, res))
    {
        return 0;
    }
    StoreState(res, out);
    return 1;
}

// Refuses an index outside BDS before any record is looked up; otherwise identical to Bds3SatPos.
int CEphemeris::Bds3SatPosChecked(unsigned uSat, unsigned uKey, int iMode, double dTime, double dTau,
                                  const CCoord& stRcv, StSatPos_t& out)
{
    if (!IsBdsSatIndex(uSat))
    {
        return 0;
    }
    return Bds3SatPos(uSat, uKey, iMode, dTime, dTau, stRcv, out);
}

// ---------------------------------------------------------------- GLONASS

int CEphemeris::GloSatPosDirect(unsigned uSat, unsigned uKey, int iMode, double dTime, const CCoord& stRcv,
                                StSatPos_t& out)
{
    const StGloEphem_t* e = GetGloEphem(uSat, uKey);
    if (e == nullptr || e->uHealth != 0 || !std::isfinite(dTime))
    {
        return 0;
    }
    FillGloIdentity(*e, uSat, out);
    const double tb = e->uEphTimeMs * 0.001;
    const bool bMode1 = iMode == 1;
    double t = bMode1 ? dTime : dTime - 0.075;
    const double dt = WrapHalfWeek(t - tb);
    if (std::fabs(dt) > kGloWindowDirect)
    {
        return 0;
    }
    const double h = e->dTauN - e->dGamma * dt;
    // The broadcast clock offset is a few milliseconds at most; a record
    // whose terms give a second or more (or nothing finite) is no clock.
    if (!(std::fabs(h) < 1.0))
    {
        return 0;
    }
    // h is what has to be added to the satellite's clock reading to get system time, while
    // dClkBias is the satellite's clock error as for the other systems; hence the opposite sign.
    out.dClkBias = -h;
    double adState[6];
    if (bMode1)
    {
        // The integration target is the corrected time: dt comes from the clock reading, and h
        // takes the clock error out of it.
        if (!GloIntegrate(*e, dt + h, adState, &m_astGloSteps[uSat - SATINDEX_GLO_FIRST]))
        {
            return 0;
        }
    }
    else
    {
        if (!GloIntegrate(*e, dt, adState, &m_astGloSteps[uSat - SATINDEX_GLO_FIRST]))
        {
            return 0;
        }
        t = dTime - RangeTo(adState, stRcv) / kSpeedOfLight_mps;
        // The second target lies only milliseconds from the first, so the whole steps usually come
        // from the memo and just the short remaining step is computed again. The wrap is repeated
        // because t has changed.
        if (!GloIntegrate(*e, WrapHalfWeek(t - tb), adState, &m_astGloSteps[uSat - SATINDEX_GLO_FIRST]))
        {
            return 0;
        }
    }
    // The state was integrated in the axes of the transmission instant; the Earth rotation during
    // the travel time brings the position into those of reception.
    const double dAngle = RangeTo(adState, stRcv) / kSpeedOfLight_mps * kWeGlo;
    const double c = std::cos(dAngle), s = std::sin(dAngle);
    out.dX = adState[0] * c + adState[1] * s;
    out.dY = adState[1] * c - adState[0] * s;
    out.dZ = adState[2];
    out.dVx = adState[3];
    out.dVy = adState[4];
    out.dVz = adState[5];
    return 1;
}

int CEphemeris::GloSatPosAt(unsigned uSat, unsigned uKey, int /*iMode*/, double dTime, double /*dTau*/,
                            const CCoord& stRcv, StSatPos_t& out, bool bSagnac)
{
    const StGloEphem_t* e = GetGloEphem(uSat, uKey);
    if (e == nullptr || e->uHealth != 0 || !std::isfinite(dTime))
    {
        return 0;
    }
    FillGloIdentity(*e, uSat, out);
    const double tb = e->uEphTimeMs * 0.001;
    const double dt = WrapHalfWeek(dTime - tb);
    if (std::fabs(dt) > kGloWindowAt)
    {
        return 0;
    }
    const double h = e->dTauN - e->dGamma * dt;
    // The window test above and this bound on h together keep dt + h within the 5041 s that
    // GloIntegrate accepts.
    if (!(std::fabs(h) < 1.0))
    {
        return 0;
    }
    out.dClkBias = -h;
    double adState[6];
    if (!GloIntegrate(*e, dt + h, adState, &m_astGloSteps[uSat - SATINDEX_GLO_FIRST]))
    {
        return 0;
    }
    out.dX = adState[0];
    out.dY = adState[1];
    out.dZ = adState[2];
    out.dVx = adState[3];
    out.dVy = adState[4];
    out.dVz = adState[5];
    if (bSagnac)
    {
        ApplySagnac(stRcv, out);
    }
    return 1;
}

// ---------------------------------------------------------------- a record alone

namespace
{
// Checks only what its callers hand on, the position and the clock; the velocity is not looked at.
bool FiniteState(const double adState[6], double dClk)
{
    for (int k = 0; k < 3; ++k)
    {
        if (!std::isfinite(adState[k]))
        {
            return false;
        }
    }
    return std::isfinite(dClk);
}

// Evaluates a record without a CEphemeris object, up to half a week from its reference times and
// without looking at health. On failure neither adXyz nor the clock is written, and pdClock may be
// null when only the position is wanted.
bool KeplerOrbitAt(const KeplerElements& el, const ClockModel& clk, double dTime, double adXyz[3], double* pdClock)
{
    // An eccentricity of 1 or more would give a zero divisor or the root of a negative number in
    // EvalPlane. The negated forms refuse NaN too.
    if (!(el.dA0 > 0.0) || !(el.dEcc >= 0.0 && el.dEcc < 1.0))
    {
        return false;
    }
    KeplerResult res{};
    if (!KeplerAt(el, ClockSet{clk, false, ClockModel{}}, kHalfWeek, dTime, res) || !FiniteState(res.adState, res.dClk))
    {
        return false;
    }
    std::memcpy(adXyz, res.adState, 3 * sizeof(double));
    if (pdClock != nullptr)
    {
        *pdClock = res.dClk;
    }
    return true;
}
}  // namespace

bool EphemOrbitAt(const StGpsEphem_t& e, double dTime, double adXyz[3], double* pdClock)
{
    // The axis is tested first because the && then keeps GpsElements from dividing by a zero axis.
    return e.dA > 0.0 && KeplerOrbitAt(GpsElements(e), ClockModel{e.dToc, e.dAf0, e.dAf1, e.dAf2}, dTime, adXyz, pdClock);
}

bool EphemOrbitAt(const StBdsEphem_t& e, double dTime, double adXyz[3], double* pdClock)
{
    // The record may hold its satellite number with or without the BDS offset. A value below the
    // first BDS index gets the offset added, so that IsBdsGeo compares in the numbering it
    // expects.
    const unsigned uSat = e.uSatIndex < SATINDEX_BDS_FIRST ? e.uSatIndex + SATINDEX_BDS_OFFSET : e.uSatIndex;
    return e.dA > 0.0 && KeplerOrbitAt(BdsElements(e, IsBdsGeo(uSat)), ClockModel{e.dToc, e.dA0, e.dA1, e.dA2},
                                       dTime - kBdsTimeOffset, adXyz, pdClock);
}

bool EphemOrbitAt(const StGalEphem_t& e, double dTime, double adXyz[3], double* pdClock)
{
    // The clock of the message the record came with (I/NAV when it has both).
    const ClockModel clk = e.uInavReceived != 0
                               ? ClockModel{static_cast<double>(e.uInavToc), e.dInavAf0, e.dInavAf1, e.dInavAf2}
                               : ClockModel{static_cast<double>(e.uFnavToc), e.dFnavAf0, e.dFnavAf1, e.dFnavAf2};
    return e.dSqrtA > 0.0 && KeplerOrbitAt(GalElements(e), clk, dTime, adXyz, pdClock);
}

// Passes no memo, as there is no object to keep one, so all steps are computed on each call. Times
// too far from the record are refused by the limit inside GloIntegrate.
bool EphemOrbitAt(const StGloEphem_t& e, double dTime, double adXyz[3], double* pdClock)
{
    const double dt = WrapHalfWeek(dTime - e.uEphTimeMs * 0.001);
    double adState[6];
    if (!std::isfinite(dt) || !GloIntegrate(e, dt, adState, nullptr))
    {
        return false;
    }
    const double dClk = -(e.dTauN - e.dGamma * dt);
    if (!FiniteState(adState, dClk))
    {
        return false;
    }
    std::memcpy(adXyz, adState, 3 * sizeof(double));
    if (pdClock != nullptr)
    {
        *pdClock = dClk;
    }
    return true;
}

// ---------------------------------------------------------------- dispatch

int CEphemeris::ComputeSatPosDirect(unsigned uSat, unsigned uKey, int iMode, double dTime, double dTau,
                                    const CCoord& stRcv, StSatPos_t& out, unsigned uSignalFlags)
{
    out.sSource = 0;
    if (IsGpsSatIndex(uSat))
    {
        return GpsSatPosDirect(uSat, uKey, iMode, dTime, dTau, stRcv, out);
    }
    if (IsGloSatIndex(uSat))
    {
        return GloSatPosDirect(uSat, uKey, iMode, dTime, stRcv, out);
    }
    if (IsGalSatIndex(uSat))
    {
        return GalSatPosDirect(uSat, uKey, iMode, dTime, dTau, stRcv, out);
    }
    if (IsBdsSatIndex(uSat))
    {
        const bool bHas3 = HasBds3Ephem(uSat);
        // Either of the two lowest signal bits makes the BDS-3 record the only choice: if it
        // fails, the other BDS record is not tried.
        if (bHas3 && (uSignalFlags & 3u) != 0)
        {
            return Bds3SatPos(uSat, uKey, iMode, dTime, dTau, stRcv, out);
        }
        if (HasBdsEphem(uSat))
        {
            if (BdsSatPosDirect(uSat, uKey, iMode, dTime, dTau, stRcv, out))
            {
                return 1;
            }
            // The BDS record can fail although it exists, for instance when unhealthy or outside
            // its window. The BDS-3 record then gets its turn and overwrites the identity fields
            // left by the failed attempt.
            return bHas3 ? Bds3SatPos(uSat, uKey, iMode, dTime, dTau, stRcv, out) : 0;
        }
        return bHas3 ? Bds3SatPos(uSat, uKey, iMode, dTime, dTau, stRcv, out) : 0;
    }
    return 0;
}
