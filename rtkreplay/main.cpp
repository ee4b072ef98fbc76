// rtkreplay: runs the RTK engine over a base and a rover RINEX observation
// file with RINEX navigation files and prints one line per rover epoch and a
// summary.
//
//   rtkreplay BASE.obs ROVER.obs NAV... [--base X,Y,Z] [--truth X,Y,Z] [--static] [--adapter]
//             [--elev-mask DEG] [--dynamics auto|static|dynamic] [--reliability 1..4] [--float]
//
// The RTK settings a user gives the receiver by command are options here:
// --elev-mask is the RTK elevation mask (RTKELEVMASK USER DEG; a satellite
// below it at both receivers is left out), --dynamics the rover's dynamics
// (RTKDYNAMICS; --static is --dynamics static), --reliability the fix
// reliability level (CONFIG RTK RELIABILITY), --float keeps the solution
// float (RTKCOMMAND FLOAT). Without them the engine keeps its own defaults
// (the adapter its 2 degree mask, the engine fed directly none of its own
// beyond the engine's).
//
// With --adapter the epochs go through the process's adapter as range
// observations (lock times counted from the first epoch or the last loss of
// lock), with the adapter's satellite positions, checking engine and
// solution record; without it they go to one engine directly.
// The engine runs kinematic unless --static is given (a survey whose rover
// stands still; with 30 s epochs the kinematic filter restarts at every gap).
// Satellites used: GPS and QZSS (L1 C/A, L2, L5), GLONASS (G1, G2; frequency
// numbers from the observation header, else from the navigation records),
// Galileo (E1, E5b, E5a, I/NAV orbits) and BDS (B1I, B2I, B3I; a RINEX 3.02
// file's C1I is read as C2I). The base position comes from the base file's header
// unless --base is given; the run then says so in one line on stderr and its
// summary says base=header (a header position is often only a rough one).
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/util/HeapPages.h"
#include "common/util/MathConstants.h"
#include "gnss/coord/Coord.h"
#include "matchedrtk/adapter/MatchedEngine.h"
#include "matchedrtk/engine/HdBaseline.h"
#include "matchedrtk/engine/HdRtkEngine.h"
#include "gnss/ephem/Ephemeris.h"
#include "rtkreplay/NavEphemerides.h"
#include "rtkreplay/ObsInput.h"
#include "gnss/constants/GnssConstants.h"

// Built with RTKREPLAY_EXACT_POSITIONS (the rtkreplay_exact program) the
// positions print with every bit, so that two builds can be compared.
#ifdef RTKREPLAY_EXACT_POSITIONS
#define RTKREPLAY_XYZ "%.17g"
#else
#define RTKREPLAY_XYZ "%.4f"
#endif

namespace {

struct Options {
    const char* base = nullptr;
    const char* rover = nullptr;
    std::vector<const char*> nav;
    bool hasBase = false, hasTruth = false;
    bool staticMode = false;
    bool adapter = false;
    bool floatOnly = false;
    double elevMask_deg = -1.0;  // below 0: not given
    int dynamics = -1;           // 0 auto, 1 static, 2 dynamic; -1 not given
    int reliability = 0;         // 1..4; 0 not given
    double basePos[3] = {0, 0, 0};
    double truth[3] = {0, 0, 0};
};

bool ParseXyz(const char* s, double* out)
{
    char* end = nullptr;
    for (int i = 0; i < 3; ++i) {
        out[i] = std::strtod(s, &end);
        if (end == s || !std::isfinite(out[i])) return false;
        if (i < 2) {
            if (*end != ',') return false;
            s = end + 1;
        }
    }
    return *end == '\0';
}

// The usage: asked for (--help, on stdout, status 0) or after a wrong
// argument (stderr, 2).
int Usage(FILE* to = stderr)
{
    std::fprintf(to, "usage: rtkreplay BASE.obs ROVER.obs NAV... [--base X,Y,Z] [--truth X,Y,Z] [--static] [--adapter]\n"
                     "                 [--elev-mask DEG] [--dynamics auto|static|dynamic] [--reliability 1..4] [--float]\n"
                     "Runs the receiver's RTK engine over a base and a rover recording, epoch by epoch as the\n"
                     "receiver would with the base's corrections, and prints each rover position:\n"
                     "  BASE.obs       RINEX observation file (2.11 or 3.x) of the base\n"
                     "  ROVER.obs      RINEX observation file of the rover; epochs both files hold are solved\n"
                     "  NAV            RINEX navigation files with the ephemerides of the same days (one or more)\n"
                     "  --base X,Y,Z   the base's surveyed position (ECEF metres, near the earth's surface).\n"
                     "                 Without it the base file's APPROX POSITION XYZ is taken, often the base\n"
                     "                 receiver's own rough fix, metres off: every rover position moves with it.\n"
                     "                 Give the survey here whenever it is known (a latitude, longitude and\n"
                     "                 height become X Y Z with: echo LAT LON HEIGHT | CartConvert)\n"
                     "  --truth X,Y,Z  the rover's known position (ECEF metres): the summary then gives the\n"
                     "                 fixed positions' horizontal and vertical RMS errors from it\n"
                     "  --static       the rover stands still (a survey); the same as --dynamics static.\n"
                     "                 Default: kinematic\n"
                     "  --adapter      the epochs go through the RTK process's adapter as range observations\n"
                     "                 (its satellite positions, checks and solution record), as in the\n"
                     "                 receiver; default: straight to one engine\n"
                     "  --elev-mask    the RTK elevation mask in degrees, 0 to 90 (the RTKELEVMASK command): a\n"
                     "                 satellite below it at both receivers is left out\n"
                     "  --dynamics     the rover's dynamics, auto, static or dynamic (the RTKDYNAMICS command)\n"
                     "  --reliability  the fix reliability level, 1 to 4 (CONFIG RTK RELIABILITY)\n"
                     "  --float        keep the solution float, never fixed (RTKCOMMAND FLOAT)\n"
                     "Without the four settings the engine keeps its own defaults.\n"
                     "Standard output gets one line per rover epoch, \"week seconds-of-week X Y Z QUALITY N\"\n"
                     "(ECEF metres, 0 0 0 without a solution; QUALITY fixed, float or other; N the satellites\n"
                     "both epochs hold, with --adapter those the solution used), then one line\n"
                     "\"summary epochs=E fixed=F fix_rate=R rms_h=H rms_u=U epochs_per_s=S base=B\" (rms_h and\n"
                     "rms_u need --truth, else \"-\"; S the epochs the engine solves per second of its own time;\n"
                     "B where the base position came from: \"given\" by --base, or \"header\", the base file's\n"
                     "APPROX POSITION XYZ).\n"
                     "Exit status: 0 done, 1 an input that cannot be used (named on stderr), 2 a wrong argument.\n");
    return to == stdout ? 0 : 2;
}

// Columns of one frequency slot: code, phase, Doppler, SNR (-1 when absent).
struct SlotColumns {
    int code = -1, phase = -1, doppler = -1, snr = -1;
    char attr = 0;  // tracking code of the RINEX 3 signal ('C', 'W', 'L', ...)
};

// Systems the replay takes, in the order of its column tables.
constexpr int kSystems = 5;
constexpr char kSysLetter[kSystems] = {'G', 'R', 'E', 'C', 'J'};

int SystemSlot(char sys)
{
    for (int i = 0; i < kSystems; ++i)
        if (kSysLetter[i] == sys) return i;
    return -1;
}

// Engine system code (0 GPS/QZSS, 1 GLONASS, 2 Galileo, 3 BDS) of a table row.
int EngineSystem(int row) { return row == 4 ? 0 : (row == 1 ? 1 : (row == 2 ? 2 : (row == 3 ? 3 : 0))); }

// Satellite index of a system letter and PRN (0 when outside the engine's
// numbering): GPS 1-32, QZSS 33-37, GLONASS 38-61, Galileo 75-110, BDS 161-223.
int SatIndexOf(char sys, int prn)
{
    switch (sys) {
    case 'G': return prn >= 1 && prn <= 32 ? prn : 0;
    case 'J': return prn >= 1 && prn <= 5 ? 32 + prn : 0;
    case 'R': return prn >= 1 && prn <= 24 ? 37 + prn : 0;
    case 'E': return prn >= 1 && prn <= 36 ? 74 + prn : 0;
    case 'C': return prn >= 1 && prn <= 63 ? 160 + prn : 0;
    default: return 0;
    }
}

// Signals by system and slot, preferred first; RINEX 3 codes, then RINEX 2
// types (GPS). Slots follow the engine's carrier table: GPS/QZSS L1, L2, L5;
// GLONASS G1, G2; Galileo E1, E5b, E5a; BDS B1I, B2I, B3I. The codes are
// those the reader gives, in the spelling of RINEX 3.03 and later.
SlotColumns FindSlot(const ObsInput& r, char sys, int slot)
{
    static const char* const kGps[3][5] = {{"1C", "1W", "1X", "1P", ""}, {"2W", "2L", "2X", "2S", "2P"},
                                           {"5Q", "5X", "5I", "", ""}};
    static const char* const kGlo[3][5] = {{"1C", "1P", "", "", ""}, {"2C", "2P", "", "", ""}, {"", "", "", "", ""}};
    static const char* const kGal[3][5] = {{"1C", "1X", "1B", "", ""}, {"7Q", "7X", "7I", "", ""},
                                           {"5Q", "5X", "5I", "", ""}};
    static const char* const kBds[3][5] = {{"2I", "2X", "", "", ""}, {"7I", "7X", "", "", ""}, {"6I", "6X", "", "", ""}};
    static const char* const kQzs[3][5] = {{"1C", "1X", "", "", ""}, {"2L", "2X", "2S", "", ""}, {"5Q", "5X", "5I", "", ""}};
    const char* const(*t)[5] = sys == 'E' ? kGal : sys == 'R' ? kGlo : sys == 'C' ? kBds : sys == 'J' ? kQzs : kGps;
    SlotColumns c;
    for (const char* s : t[slot]) {
        if (!*s) continue;
        const std::string C = std::string("C") + s, L = std::string("L") + s;
        if (r.TypeIndex(sys, C.c_str()) >= 0 && r.TypeIndex(sys, L.c_str()) >= 0) {
            c.code = r.TypeIndex(sys, C.c_str());
            c.phase = r.TypeIndex(sys, L.c_str());
            c.doppler = r.TypeIndex(sys, (std::string("D") + s).c_str());
            c.snr = r.TypeIndex(sys, (std::string("S") + s).c_str());
            c.attr = s[1];
            return c;
        }
    }
    if (r.Version() < 3.0 && (sys == 'G' || sys == 'R')) {
        static const char* const kCode2[3][2] = {{"C1", "P1"}, {"P2", "C2"}, {"C5", ""}};
        static const char* const kPh2[3] = {"L1", "L2", "L5"};
        static const char* const kD2[3] = {"D1", "D2", "D5"};
        static const char* const kS2[3] = {"S1", "S2", "S5"};
        if (sys == 'R' && slot == 2) return c;
        c.phase = r.TypeIndex(sys, kPh2[slot]);
        for (const char* s : kCode2[slot])
            if (*s && c.code < 0) c.code = r.TypeIndex(sys, s);
        c.doppler = r.TypeIndex(sys, kD2[slot]);
        c.snr = r.TypeIndex(sys, kS2[slot]);
    }
    return c;
}

// GLONASS carrier wavelengths of a frequency number (G1, G2).
double GloWavelength(int slot, int k)
{
    return slot == 0 ? GloG1Wavelength_m(k) : GloG2Wavelength_m(k);
}

// Fills one observation entry; false when the satellite has no usable first
// code. gloK: the GLONASS frequency number of the satellite.
bool FillObs(const ReplaySatObs& so, const SlotColumns* cols, int gloK, StSatObs_t& o)
{
    const int row = SystemSlot(so.sys);
    const int sys = EngineSystem(row);
    std::memset(&o, 0, sizeof o);
    o.usSatIndex = static_cast<uint16_t>(SatIndexOf(so.sys, so.prn));
    o.iSystem = sys;
    if (sys == 1) o.sGloFreq = static_cast<int16_t>(gloK + 7);
    for (int k = 0; k < 3; ++k) {
        StSatObsSlot_t& q = o.astSlot[k];
        const SlotColumns& c = cols[k];
        q.dWavelength = sys == 1 ? (k < 2 ? GloWavelength(k, gloK) : 1.0) : HdCarrierTable[sys].wavelength[k];
        const double P = c.code >= 0 ? so.val[c.code] : 0.0;
        const double L = c.phase >= 0 ? so.val[c.phase] : 0.0;
        if (P == 0.0 && L == 0.0) {
            q.ucFlags = HD_OBS_MISSING;
            continue;
        }
        q.dPsr = P;
        q.dPhase = L;
        q.dDoppler = c.doppler >= 0 ? so.val[c.doppler] : 0.0;
        q.fCn0 = static_cast<float>(c.snr >= 0 ? so.val[c.snr] : 0.0);
        if (P == 0.0) q.ucFlags |= HD_OBS_CODE_UNUSABLE;
        if (L == 0.0) q.ucFlags |= HD_OBS_PHASE_UNUSABLE;
        if (c.phase >= 0 && (so.lli[c.phase] & 1)) q.ucFlags |= HD_OBS_LOCK_SLIP;
        o.auSlotPresent[k] = 1;
    }
    return o.astSlot[0].dPsr > 0.0;
}

// Broadcast ephemerides: the record of each satellite closest to a time is
// loaded into the store when it changes.
class EphemerisSource {
public:
    explicit EphemerisSource(const NavEphemerides& nav) : m_Nav(nav)
    {
        for (int& k : m_Loaded) k = -1;
        for (double& t : m_AskedAt) t = std::numeric_limits<double>::quiet_NaN();
        // Each satellite's usable records in file order with their times, from
        // the list of its system: a search per epoch and satellite looks at
        // those only.
        auto index = [this](unsigned sat, unsigned lo, unsigned hi, bool usable, double t, size_t i) {
            if (sat >= lo && sat <= hi && usable) m_Times[sat].push_back({t, static_cast<int>(i)});
        };
        for (size_t i = 0; i < nav.Glo().size(); ++i) {
            const StGloEphem_t& e = nav.Glo()[i];
            index(e.usSatIndex, 38, 61, e.uHealth == 0, e.usEphWeek * kSecondsPerWeek_s + e.uEphTimeMs / 1000.0, i);
        }
        for (size_t i = 0; i < nav.Gal().size(); ++i) {
            const StGalEphem_t& e = nav.Gal()[i];
            const bool usable = !(e.ucE1bHealth || e.ucE1bDvs || e.ucE5bHealth || e.ucE5bDvs);
            index(e.uSatIndex, 75, 110, usable, e.uWeek * kSecondsPerWeek_s + e.uToe, i);
        }
        for (size_t i = 0; i < nav.Bds().size(); ++i) {
            const StBdsEphem_t& e = nav.Bds()[i];
            index(e.uSatIndex, 161, 223, !(e.uHealth & 1u), e.uWeek * kSecondsPerWeek_s + e.dToe, i);
        }
        // QZSS records often flag signals the replay does not use: only GPS
        // health is taken as given.
        for (size_t i = 0; i < nav.Gps().size(); ++i) {
            const StGpsEphem_t& e = nav.Gps()[i];
            index(e.uSatIndex, 1, 37, e.uSatIndex > 32 || e.uHealth == 0, e.uWeek * kSecondsPerWeek_s + e.dToe, i);
        }
    }

    // Loads the record of a satellite (index 1..223) closest to the time into
    // the store; false when there is none within the record's validity.
    // Base and rover ask at the same time: the second asking finds the
    // answer of the first (the store already holds its record).
    bool Load(int index, int week, double sow)
    {
        if (index < 1 || index > 223) return false;
        const double t = week * kSecondsPerWeek_s + sow;
        if (t == m_AskedAt[index]) return m_Found[index];
        int best = -1;
        if (index >= 38 && index <= 61) {
            best = Closest(m_Times[index], t, 1800.0);
            if (best >= 0 && m_Loaded[index] != best) m_Store.SetGloEphem(m_Nav.Glo()[static_cast<size_t>(best)]);
        } else if (index >= 75 && index <= 110) {
            best = Closest(m_Times[index], t, 14400.0);
            if (best >= 0 && m_Loaded[index] != best) m_Store.SetGalEphem(m_Nav.Gal()[static_cast<size_t>(best)]);
        } else if (index >= 161) {
            // BDS: week and reference time in BDS time, 14 s behind GPS time.
            best = Closest(m_Times[index], t - 14.0, 7200.0);
            if (best >= 0 && m_Loaded[index] != best) m_Store.SetBdsEphem(m_Nav.Bds()[static_cast<size_t>(best)]);
        } else if (index <= 37) {
            best = Closest(m_Times[index], t, 7200.0);
            if (best >= 0 && m_Loaded[index] != best) {
                StGpsEphem_t e = m_Nav.Gps()[static_cast<size_t>(best)];
                if (index > 32) e.uHealth = 0;
                m_Store.SetGpsEphem(e);
            }
        }
        m_AskedAt[index] = t;
        m_Found[index] = best >= 0;
        if (best < 0) return false;
        m_Loaded[index] = best;
        return true;
    }

    CEphemeris& Store() { return m_Store; }

    // index: satellite index (1..223).
    bool SatPos(int index, int week, double sow, double psr, const HdCoord& rcv, double* pos, double* vel,
                double* clk_m)
    {
        if (!Load(index, week, sow)) return false;
        StSatPos_t out{};
        const CCoord r(rcv.x, rcv.y, rcv.z);
        if (!m_Store.ComputeSatPosDirect(static_cast<unsigned>(index), EPHEM_KEY_CURRENT, 1, sow - psr / kSpeedOfLight_mps,
                                         psr / kSpeedOfLight_mps, r, out, 0))
            return false;
        pos[0] = out.dX;
        pos[1] = out.dY;
        pos[2] = out.dZ;
        vel[0] = out.dVx;
        vel[1] = out.dVy;
        vel[2] = out.dVz;
        *clk_m = out.dClkBias * kSpeedOfLight_mps;
        return true;
    }

private:
    // A usable record of a satellite: its reference time (seconds of GPS
    // weeks; BDS records in BDS time) and its place in its system's list.
    struct RecordTime {
        double t;
        int i;
    };

    // The usable record closest to t (the last in file order of equally
    // close ones) within the window; -1 when none is.
    static int Closest(const std::vector<RecordTime>& v, double t, double window)
    {
        double bestDt = window;
        int best = -1;
        for (const RecordTime& r : v) {
            const double dt = std::fabs(t - r.t);
            if (dt <= bestDt) bestDt = dt, best = r.i;
        }
        return best;
    }

    const NavEphemerides& m_Nav;
    CEphemeris m_Store;
    int m_Loaded[224];
    std::vector<RecordTime> m_Times[224];  // usable records of each satellite in file order
    double m_AskedAt[224];                 // time of the last Load of a satellite (NaN: none yet)
    bool m_Found[224] = {};                // and whether it found a record
};

// Range observations of one RINEX epoch as the receiver reports them (signal
// types of the range log per system and slot). Lock times run from the first
// epoch of a signal or its last loss of lock (start: per system row, PRN, slot).
uint32_t ToRangeObs(const ReplayEpoch& ep, const SlotColumns (*cols)[3], const int* gloK, double t,
                    double (*start)[64][3], EphemerisSource& eph, StRangeObs_t* out)
{
    // Rows G, R, E, C, J; QZSS reported in the GPS system field.
    static const int kType[kSystems][3] = {{0, 5, 14}, {0, 5, -1}, {1, 17, 12}, {0, 17, 21}, {0, 17, 14}};
    static const uint32_t kSysField[kSystems] = {0, 1, 3, 4, 0};
    uint32_t n = 0;
    for (int i = 0; i < ep.count; ++i) {
        const ReplaySatObs& so = ep.sat[i];
        const int row = SystemSlot(so.sys);
        const int index = SatIndexOf(so.sys, so.prn);
        if (row < 0 || index == 0 || (row == 1 && gloK[so.prn] < -7)) continue;
        eph.Load(index, ep.week, ep.sow);
        for (int k = 0; k < 3 && n < MAX_RANGE_OBS; ++k) {
            if (kType[row][k] < 0) continue;
            const SlotColumns& c = cols[row][k];
            const double P = c.code >= 0 ? so.val[c.code] : 0.0;
            const double L = c.phase >= 0 ? so.val[c.phase] : 0.0;
            double& s0 = start[row][so.prn][k];
            if (P == 0.0) {
                s0 = -1.0;
                continue;
            }
            if (L == 0.0 || (so.lli[c.phase] & 1))
                s0 = -1.0;
            if (L != 0.0 && s0 < 0.0) s0 = t;
            StRangeObs_t& o = out[n++];
            std::memset(&o, 0, sizeof o);
            o.usSatIndex = static_cast<uint16_t>(row == 4 ? index : so.prn);
            o.usGloFreq = static_cast<uint16_t>(row == 1 ? gloK[so.prn] + 7 : 0);
            o.dPsr = P;
            o.fPsrStd = 0.5f;
            o.dAdr = L;
            o.fAdrStd = 0.01f;
            o.fDoppler = static_cast<float>(c.doppler >= 0 ? so.val[c.doppler] : 0.0);
            const double snr = c.snr >= 0 ? so.val[c.snr] : 0.0;
            o.fCn0 = static_cast<float>(snr > 0.0 ? snr : 45.0);
            o.fLockTime = static_cast<float>(L != 0.0 ? t - s0 + 1.0 : 0.0);
            o.uiTrackStatus = 0x1000u | (L != 0.0 ? 0xC00u : 0u) | (kSysField[row] << 16) |
                              (static_cast<uint32_t>(kType[row][k]) << 21);
        }
    }
    return n;
}

void ToLocal(const double* ref, const double* d, double* neu)
{
    HdCoord g;
    HdToGeodetic(HdCoord(ref[0], ref[1], ref[2]), g);
    const double sp = std::sin(g.x), cp = std::cos(g.x), sl = std::sin(g.y), cl = std::cos(g.y);
    neu[0] = -sp * cl * d[0] - sp * sl * d[1] + cp * d[2];
    neu[1] = -sl * d[0] + cl * d[1];
    neu[2] = cp * cl * d[0] + cp * sl * d[1] + sp * d[2];
}

// One RTK setting with its value (the ranges the receiver's commands take);
// false, with the reason on stderr, when the value is refused.
bool ParseSetting(const char* name, const char* value, Options& opt)
{
    char* end = nullptr;
    if (!std::strcmp(name, "--elev-mask")) {
        const double d = std::strtod(value, &end);
        if (end != value && *end == '\0' && d >= 0.0 && d <= 90.0) {
            opt.elevMask_deg = d;
            return true;
        }
        std::fprintf(stderr, "rtkreplay: --elev-mask needs degrees from 0 to 90, not %s\n", value);
        return false;
    }
    if (!std::strcmp(name, "--dynamics")) {
        static const char* const kNames[] = {"auto", "static", "dynamic"};
        for (int k = 0; k < 3; ++k)
            if (!std::strcmp(value, kNames[k])) {
                opt.dynamics = k;
                return true;
            }
        std::fprintf(stderr, "rtkreplay: --dynamics is auto, static or dynamic, not %s\n", value);
        return false;
    }
    const long r = std::strtol(value, &end, 10);
    if (end != value && *end == '\0' && r >= 1 && r <= 4) {
        opt.reliability = static_cast<int>(r);
        return true;
    }
    std::fprintf(stderr, "rtkreplay: --reliability is 1 to 4, not %s\n", value);
    return false;
}

// How far from the earth's centre a base position may lie: the polar radius
// less 1 km to the equatorial radius plus 10 km (WGS 84).
constexpr double kBaseRadiusMin_m = 6356752.0 - 1000.0;
constexpr double kBaseRadiusMax_m = 6378137.0 + 10000.0;

// Reads the command line; 0, the exit status when it is refused, or -1 when
// the usage was asked for (and printed).
int ParseArgs(int argc, char** argv, Options& opt)
{
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Usage(stdout);
            return -1;
        }
        if (!std::strcmp(argv[i], "--base") || !std::strcmp(argv[i], "--truth")) {
            const bool base = argv[i][2] == 'b';
            if (i + 1 >= argc || !ParseXyz(argv[i + 1], base ? opt.basePos : opt.truth)) {
                std::fprintf(stderr, "rtkreplay: %s needs X,Y,Z in metres\n", argv[i]);
                return 2;
            }
            // A base is a station on the ground, and the rover's known
            // position lies there too: a position far from the earth's
            // surface (the centre, 0,0,0, a mistyped digit, or a latitude,
            // longitude and height) would leave every epoch unsolved, or
            // every error reckoned from it meaningless, without a word.
            const double* xyz = base ? opt.basePos : opt.truth;
            const double r_m = std::sqrt(xyz[0] * xyz[0] + xyz[1] * xyz[1] + xyz[2] * xyz[2]);
            if (!(r_m >= kBaseRadiusMin_m && r_m <= kBaseRadiusMax_m)) {
                std::fprintf(stderr,
                             "rtkreplay: %s %s is %.0f m from the earth's centre: %s lies near its surface "
                             "(%.0f to %.0f m from the centre); give %s X,Y,Z in ECEF metres\n",
                             argv[i], argv[i + 1], r_m, base ? "a base position" : "the rover's known position",
                             kBaseRadiusMin_m, kBaseRadiusMax_m, base ? "the base's" : "the rover's");
                return 2;
            }
            (base ? opt.hasBase : opt.hasTruth) = true;
            ++i;
        } else if (!std::strcmp(argv[i], "--elev-mask") || !std::strcmp(argv[i], "--dynamics") ||
                   !std::strcmp(argv[i], "--reliability")) {
            if (!ParseSetting(argv[i], i + 1 < argc ? argv[i + 1] : "", opt)) return 2;
            ++i;
        } else if (!std::strcmp(argv[i], "--float")) {
            opt.floatOnly = true;
        } else if (!std::strcmp(argv[i], "--static")) {
            opt.staticMode = true;
        } else if (!std::strcmp(argv[i], "--adapter")) {
            opt.adapter = true;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            std::fprintf(stderr, "rtkreplay: unknown option %s\n", argv[i]);
            return Usage();
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() < 3) {
        std::fprintf(stderr, "rtkreplay: needs BASE.obs ROVER.obs NAV...; %zu file(s) given\n", files.size());
        return Usage();
    }
    if (opt.staticMode) {
        if (opt.dynamics >= 0 && opt.dynamics != 1) {
            std::fprintf(stderr, "rtkreplay: --static and --dynamics %s disagree\n", opt.dynamics ? "dynamic" : "auto");
            return 2;
        }
        opt.dynamics = 1;
    }
    opt.base = files[0];
    opt.rover = files[1];
    opt.nav.assign(files.begin() + 2, files.end());
    return 0;
}

// Opens the observation files and reads the navigation files, and takes the
// base position from the base file's header unless one was given; false
// (with the reason on stderr) when any of it fails.
bool OpenInputs(Options& opt, ObsInput& baseRd, ObsInput& roverRd, NavEphemerides& nav, const rinex::Report& report)
{
    std::vector<const char*> inputs = {opt.base, opt.rover};
    inputs.insert(inputs.end(), opt.nav.begin(), opt.nav.end());
    for (const char* f : inputs)
        if (access(f, R_OK) != 0) {
            std::fprintf(stderr, "rtkreplay: %s: cannot open: %s\n", f, std::strerror(errno));
            return false;
        }
    if (!baseRd.Open(opt.base) || !roverRd.Open(opt.rover)) return false;
    for (const char* n : opt.nav)
        if (!nav.Read(n, report)) return false;
    if (nav.Gps().empty() && nav.Glo().empty() && nav.Gal().empty() && nav.Bds().empty()) {
        std::fprintf(stderr, "rtkreplay: no ephemeris in the navigation files\n");
        return false;
    }
    if (!opt.hasBase) {
        if (!baseRd.ApproxPos(opt.basePos) || (opt.basePos[0] == 0.0 && opt.basePos[1] == 0.0)) {
            std::fprintf(stderr, "rtkreplay: %s has no base position; give --base X,Y,Z\n", opt.base);
            return false;
        }
        // A header position may be the receiver's own rough fix: the run
        // says which one it took, since every rover position hangs on it.
        std::fprintf(stderr,
                     "rtkreplay: base position %.4f,%.4f,%.4f from the APPROX POSITION XYZ of %s (no --base given)\n",
                     opt.basePos[0], opt.basePos[1], opt.basePos[2], opt.base);
    }
    return true;
}

// Columns by system row (G, R, E, C, J) and slot of both files.
struct Columns {
    SlotColumns base[kSystems][3], rover[kSystems][3];
};

// The columns of both files; false when no system has a first-frequency code
// and phase in both.
bool FindColumns(const ObsInput& baseRd, const ObsInput& roverRd, Columns& cols)
{
    SlotColumns(*baseCols)[3] = cols.base;
    SlotColumns(*roverCols)[3] = cols.rover;
    bool anyL1 = false;
    for (int r = 0; r < kSystems; ++r) {
        for (int k = 0; k < 3; ++k) {
            baseCols[r][k] = FindSlot(baseRd, kSysLetter[r], k);
            roverCols[r][k] = FindSlot(roverRd, kSysLetter[r], k);
        }
        if (r == 4) {
            // QZSS shares the GPS double differences: its L2 (L2C only) joins
            // them only where the GPS L2 is an L2C signal too, as an L2C and an
            // L2 P(Y) carrier may differ by a quarter cycle between makes.
            auto l2c = [](char a) { return a == 'L' || a == 'X' || a == 'S'; };
            if (!l2c(baseCols[0][1].attr) || !l2c(roverCols[0][1].attr)) baseCols[4][1] = roverCols[4][1] = SlotColumns();
        }
        if (baseCols[r][0].code >= 0 && roverCols[r][0].code >= 0 && baseCols[r][0].phase >= 0 &&
            roverCols[r][0].phase >= 0)
            anyL1 = true;
    }
    if (!anyL1) std::fprintf(stderr, "rtkreplay: no system has a first-frequency code and phase in both files\n");
    return anyL1;
}

// GLONASS frequency numbers per slot: the observation headers, else the
// navigation records; -99 when neither knows the slot (it is skipped).
void GloFrequencies(const ObsInput& baseRd, const ObsInput& roverRd, const NavEphemerides& nav, int* gloK)
{
    for (int slot = 0; slot <= 24; ++slot) {
        gloK[slot] = -99;
        int k = 0;
        if (slot >= 1 && roverRd.GloFrequency(slot, &k)) gloK[slot] = k;
        else if (slot >= 1 && baseRd.GloFrequency(slot, &k)) gloK[slot] = k;
        else if (slot >= 1 && nav.GloFrequency(slot, &k)) gloK[slot] = k;
    }
}

// The navigation files' Klobuchar coefficients (alpha, then beta).
void IonoCoefficients(const NavEphemerides& nav, double* c)
{
    for (int i = 0; i < 4; ++i) {
        c[i] = nav.ionoAlpha[i];
        c[4 + i] = nav.ionoBeta[i];
    }
}

// The run over the epochs both files share: each rover epoch with the base
// epoch of its time, through the adapter or to the engine directly, one line
// per epoch and a summary.
class Replay {
public:
    Replay(const Options& opt, ObsInput& baseRd, ObsInput& roverRd, const NavEphemerides& nav, const Columns& cols)
        : m_opt(opt), m_baseRd(baseRd), m_roverRd(roverRd), m_cols(cols), m_nav(nav), m_eph(nav)
    {
        GloFrequencies(baseRd, roverRd, nav, m_gloK);
        m_rec.ecef = HdCoord(opt.basePos[0], opt.basePos[1], opt.basePos[2]);
        std::memcpy(m_rec.label, "BASE", 4);
        double c[8];
        IonoCoefficients(nav, c);
        // The engine fed directly: only when the adapter (which holds its
        // own) is not used.
        if (!opt.adapter) {
            m_engine = std::make_unique<HdRtkEngine>();
            m_engine->SetBaseStation(m_rec);
            if (opt.dynamics >= 0) m_engine->SetDynamics(opt.dynamics);
            if (opt.reliability) m_engine->SetReliability(opt.reliability);
            if (opt.floatOnly) m_engine->SetFixMode(0);
            if (nav.hasIono) m_engine->SetIonoParams(c);
        }
        double roverXyz[3];
        m_roverApprox = roverRd.ApproxPos(roverXyz) ? HdCoord(roverXyz[0], roverXyz[1], roverXyz[2]) : m_rec.ecef;
        for (double* p = &m_lockStart[0][0][0][0]; p != &m_lockStart[0][0][0][0] + 2 * kSystems * 64 * 3; ++p) *p = -1.0;
        // The adapter, its range epochs and its solution record only when
        // the run goes through it: each is megabytes of workspace to build
        // and clear.
        if (opt.adapter) {
            m_me = std::make_unique<MatchedEngine>();
            m_rangeBase = std::make_unique<StBaseObsEpoch_t>();
            m_rangeRover = std::make_unique<StRangeEpoch_t>();
            m_outRec = std::make_unique<StEpochRec_t>();
            if (opt.dynamics >= 0) m_me->SetDynamics(opt.dynamics);
            if (opt.reliability) m_me->SetReliability(opt.reliability);
            if (opt.floatOnly) m_me->RtkCommand(3);
            if (opt.elevMask_deg >= 0.0) m_me->SetElevationMask(opt.elevMask_deg);
            if (nav.hasIono) m_me->SetIonoParams(c);
            std::memset(m_rangeBase.get(), 0, sizeof *m_rangeBase);
            m_rangeBase->stStation.iStationId = 1;
            m_rangeBase->stStation.dX = opt.basePos[0];
            m_rangeBase->stStation.dY = opt.basePos[1];
            m_rangeBase->stStation.dZ = opt.basePos[2];
            EpochRecInit(*m_outRec);
        }
    }

    // All epochs; the exit status.
    int Run()
    {
        bool haveBase = false;
        for (;;) {
            if (!m_roverRd.Next(*m_re)) break;
            const double tr = m_re->week * kSecondsPerWeek_s + m_re->sow;
            NoteCoverage(tr);
            // The base epoch at the rover time (the latest one not after it).
            while (!haveBase || m_be->week * kSecondsPerWeek_s + m_be->sow < tr - 0.5) {
                if (!m_baseRd.Next(*m_be)) break;
                haveBase = true;
            }
            if (!haveBase) break;
            const double tb = m_be->week * kSecondsPerWeek_s + m_be->sow;
            if (tb > tr + 0.5) continue;  // no base epoch for this rover epoch
            if (tr - tb > 0.5) break;     // base file ended
            if (m_opt.adapter)
                AdapterEpoch(tb, tr);
            else
                EngineEpoch();
        }
        return Summary();
    }

private:
    // One epoch pair through the adapter, as range observations.
    void AdapterEpoch(double tb, double tr)
    {
        const ReplayEpoch& be = *m_be;
        const ReplayEpoch& re = *m_re;
        m_rangeBase->uiWeek = static_cast<uint32_t>(be.week);
        m_rangeBase->dSecOfWeek = be.sow;
        m_rangeBase->uiObsCount = ToRangeObs(be, m_cols.base, m_gloK, tb, m_lockStart[0], m_eph, m_rangeBase->astObs);
        std::memset(m_rangeRover.get(), 0, sizeof *m_rangeRover);
        m_rangeRover->stHeader.usMsgId = 43;
        m_rangeRover->stHeader.usWeek = static_cast<uint16_t>(re.week);
        m_rangeRover->stHeader.uiMsOfWeek = static_cast<uint32_t>(std::llround(re.sow * 1000.0));
        m_rangeRover->stHeader.ucIdle = 80;
        m_rangeRover->uiObsCount = ToRangeObs(re, m_cols.rover, m_gloK, tr, m_lockStart[1], m_eph, m_rangeRover->astObs);
        const auto t0 = std::chrono::steady_clock::now();
        m_me->Process(*m_rangeBase, *m_rangeRover, m_eph.Store(), nullptr, *m_outRec);
        m_busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++m_epochs;
        const StRtkSolution_t& sol = m_outRec->stSolution;
        const char* q = sol.uiMode >= 2 ? "fixed" : (sol.uiMode == 1 ? "float" : "other");
        double xyz[3] = {0.0, 0.0, 0.0};
        if (sol.uiMode > 0) {
            xyz[0] = sol.dX;
            xyz[1] = sol.dY;
            xyz[2] = sol.dZ;
        }
        if (sol.uiMode >= 2) CountFix(xyz);
        std::printf("%d %.3f " RTKREPLAY_XYZ " " RTKREPLAY_XYZ " " RTKREPLAY_XYZ " %s %u\n", re.week, re.sow, xyz[0], xyz[1], xyz[2], q,
                    static_cast<unsigned>(sol.ausCount[1]));
    }

    // One epoch pair to the engine directly.
    void EngineEpoch()
    {
        const uint32_t n = FillEngineLists();
        const auto t0 = std::chrono::steady_clock::now();
        const int res = m_engine->ProcessEpoch(*m_bl, *m_rl, *m_pos, HdExtVelocity{});
        m_busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++m_epochs;
        const char* q = "other";
        double xyz[3] = {0.0, 0.0, 0.0};
        if (res & RTK_EPOCH_PROCESSED) {
            const HdCoord p = m_engine->RoverPosition();
            xyz[0] = p.x;
            xyz[1] = p.y;
            xyz[2] = p.z;
            m_roverApprox = p;
            const int quality = m_engine->m_Solution.quality;
            q = quality >= 4 ? "fixed" : (quality >= 2 ? "float" : "other");
            if (quality >= 4) CountFix(xyz);
        }
        std::printf("%d %.3f " RTKREPLAY_XYZ " " RTKREPLAY_XYZ " " RTKREPLAY_XYZ " %s %u\n", m_re->week, m_re->sow, xyz[0], xyz[1], xyz[2], q, n);
    }

    // The engine's base and rover lists and satellite positions of the
    // satellites both epochs have; their count.
    uint32_t FillEngineLists()
    {
        const ReplayEpoch& be = *m_be;
        const ReplayEpoch& re = *m_re;
        // The lists start all zero: their headers and the entries the epoch
        // before wrote (the rest are zero still).
        std::memset(m_bl.get(), 0, offsetof(StObsList_t, astSat) + m_written * sizeof(StSatObs_t));
        std::memset(m_rl.get(), 0, offsetof(StObsList_t, astSat) + m_written * sizeof(StSatObs_t));
        std::memset(m_pos.get(), 0, offsetof(StSatPosBlock_t, astSat) + m_written * sizeof(StSatPosRec_t));
        m_bl->usWeek = static_cast<uint16_t>(be.week);
        m_bl->dSecOfWeek = be.sow;
        m_bl->uStationId = 1;
        m_rl->usWeek = static_cast<uint16_t>(re.week);
        m_rl->dSecOfWeek = re.sow;
        m_rl->fIdle = 100.0f;
        // The base's last record of each system and number, for the rover's
        // satellites to find (cleared again below).
        for (int j = 0; j < be.count; ++j) {
            const int k = BaseKey(be.sat[j]);
            if (k >= 0) m_baseOf[k] = static_cast<int16_t>(j + 1);
        }
        uint32_t n = 0;
        for (int i = 0; i < re.count && n < OBS_LIST_ENTRIES; ++i) {
            const ReplaySatObs& ro = re.sat[i];
            const int row = SystemSlot(ro.sys);
            const int index = SatIndexOf(ro.sys, ro.prn);
            if (row < 0 || index == 0 || (row == 1 && m_gloK[ro.prn] < -7)) continue;
            const ReplaySatObs* bo = nullptr;
            const int key = BaseKey(ro);
            if (key >= 0) {
                if (m_baseOf[key] > 0) bo = &be.sat[m_baseOf[key] - 1];
            } else {
                for (int j = 0; j < be.count; ++j)
                    if (be.sat[j].sys == ro.sys && be.sat[j].prn == ro.prn) bo = &be.sat[j];
            }
            if (!bo) continue;
            StSatObs_t& ob = m_bl->astSat[n];
            StSatObs_t& orv = m_rl->astSat[n];
            const int k = row == 1 ? m_gloK[ro.prn] : 0;
            if (!FillObs(*bo, m_cols.base[row], k, ob) || !FillObs(ro, m_cols.rover[row], k, orv)) continue;
            StSatPosRec_t& sp = m_pos->astSat[n];
            sp.usSatIndex = static_cast<uint16_t>(index);
            if (!m_eph.SatPos(index, be.week, be.sow, ob.astSlot[0].dPsr, m_rec.ecef, sp.adBasePos, sp.adBaseVel,
                              &sp.dBaseClock_m) ||
                !m_eph.SatPos(index, re.week, re.sow, orv.astSlot[0].dPsr, m_roverApprox, sp.adRoverPos,
                              sp.adRoverVel, &sp.dRoverClock_m))
                continue;
            if (BelowMask(sp)) continue;
            ++n;
        }
        for (int j = 0; j < be.count; ++j) {
            const int k = BaseKey(be.sat[j]);
            if (k >= 0) m_baseOf[k] = 0;
        }
        // Entry n may hold a satellite left out half way.
        m_written = n < static_cast<uint32_t>(OBS_LIST_ENTRIES) ? n + 1 : n;
        m_bl->uCount = m_rl->uCount = m_pos->uCount = n;
        return n;
    }

    // The RTK elevation mask as the process's adapter applies it: a
    // satellite is left out when it is below the mask at both receivers.
    bool BelowMask(const StSatPosRec_t& sp) const
    {
        if (m_opt.elevMask_deg < 0.0) return false;
        const double mask = m_opt.elevMask_deg * kDegToRad;
        return HdRtkEngine::ElevationAngle(m_rec.ecef, sp.adBasePos) < mask &&
               HdRtkEngine::ElevationAngle(m_roverApprox, sp.adRoverPos) < mask;
    }

    // Place of a satellite (system and number 1..99) in m_baseOf; -1 for
    // any other.
    static int BaseKey(const ReplaySatObs& o)
    {
        static const char kSystems[] = "GRECJSI";
        const char* p = o.sys != 0 ? std::strchr(kSystems, o.sys) : nullptr;
        if (p == nullptr || o.prn < 1 || o.prn > 99) return -1;
        return static_cast<int>(p - kSystems) * 100 + o.prn;
    }

    // A fixed epoch: counted, and against the truth when one is given.
    void CountFix(const double* xyz)
    {
        ++m_fixed;
        if (!m_opt.hasTruth) return;
        const double d[3] = {xyz[0] - m_opt.truth[0], xyz[1] - m_opt.truth[1], xyz[2] - m_opt.truth[2]};
        double neu[3];
        ToLocal(m_opt.truth, d, neu);
        m_sumH += neu[0] * neu[0] + neu[1] * neu[1];
        m_sumU += neu[2] * neu[2];
    }

    // Whether four satellites of the rover epoch have an ephemeris of its
    // time (navigation files of another date give none).
    void NoteCoverage(double tr)
    {
        int n = 0;
        for (int i = 0; i < m_re->count && n < 4; ++i) {
            const ReplaySatObs& o = m_re->sat[i];
            if (m_nav.Coverage().CoversSat(rinex::SatIndexOf(o.sys, o.prn), tr)) ++n;
        }
        m_roverEpochs.Add(tr, n >= 4);
    }

    int Summary() const
    {
        if (m_epochs == 0) {
            // A summary of zeros would read like an engine that fixes nothing.
            std::fprintf(stderr, "rtkreplay: %s and %s have no epoch in common\n", m_opt.base, m_opt.rover);
            return 1;
        }
        if (m_fixed == 0 && m_roverEpochs.Epochs() > 0 && m_roverEpochs.Uncovered() == m_roverEpochs.Epochs()) {
            const rinex::NavCoverage& c = m_nav.Coverage();
            std::fprintf(stderr,
                         "rtkreplay: no epoch fixed: no rover epoch (%s to %s GPS time) has four satellites with an "
                         "ephemeris of its time in the navigation files (records of %s to %s): navigation data of "
                         "another date?\n",
                         rinex::GpsDateTimeText(m_roverEpochs.First()).c_str(),
                         rinex::GpsDateTimeText(m_roverEpochs.Last()).c_str(),
                         c.Empty() ? "none" : rinex::GpsDateTimeText(c.FirstRef()).c_str(),
                         c.Empty() ? "none" : rinex::GpsDateTimeText(c.LastRef()).c_str());
            return 1;
        }
        const double rate = m_epochs ? static_cast<double>(m_fixed) / m_epochs : 0.0;
        // Without a truth, or without a fixed epoch to measure, there is no
        // error to give: "-", never a zero that reads as a perfect result.
        char rmsH[32] = "-", rmsU[32] = "-";
        if (m_opt.hasTruth && m_fixed) {
            std::snprintf(rmsH, sizeof rmsH, "%.4f", std::sqrt(m_sumH / m_fixed));
            std::snprintf(rmsU, sizeof rmsU, "%.4f", std::sqrt(m_sumU / m_fixed));
        }
        std::printf("summary epochs=%ld fixed=%ld fix_rate=%.4f rms_h=%s rms_u=%s epochs_per_s=%.1f base=%s\n",
                    m_epochs, m_fixed, rate, rmsH, rmsU, m_busy > 0.0 ? m_epochs / m_busy : 0.0,
                    m_opt.hasBase ? "given" : "header");
        return 0;
    }

    const Options& m_opt;
    ObsInput& m_baseRd;
    ObsInput& m_roverRd;
    const Columns m_cols;
    int m_gloK[25];
    const NavEphemerides& m_nav;
    EphemerisSource m_eph;
    HdBaseStationRec m_rec{};
    HdCoord m_roverApprox;
    std::unique_ptr<HdRtkEngine> m_engine;
    std::unique_ptr<MatchedEngine> m_me;
    std::unique_ptr<StBaseObsEpoch_t> m_rangeBase;
    std::unique_ptr<StRangeEpoch_t> m_rangeRover;
    std::unique_ptr<StEpochRec_t> m_outRec;
    double m_lockStart[2][kSystems][64][3];
    // Not zero-filled: only the satellites an epoch has are written and read.
    std::unique_ptr<ReplayEpoch> m_be{new ReplayEpoch};
    std::unique_ptr<ReplayEpoch> m_re{new ReplayEpoch};
    std::unique_ptr<StObsList_t> m_bl = std::make_unique<StObsList_t>();
    std::unique_ptr<StObsList_t> m_rl = std::make_unique<StObsList_t>();
    std::unique_ptr<StSatPosBlock_t> m_pos = std::make_unique<StSatPosBlock_t>();
    uint32_t m_written = OBS_LIST_ENTRIES;  // entries of the lists an epoch may have written
    int16_t m_baseOf[7 * 100] = {};  // 1 + the base's index of a satellite in this epoch, 0 none
    long m_epochs = 0, m_fixed = 0;
    rinex::EpochCoverage m_roverEpochs;   // rover epochs with four satellites served by the records
    double m_sumH = 0.0, m_sumU = 0.0;
    double m_busy = 0.0;
};
}  // namespace

int main(int argc, char** argv)
{
    HeapInHugePages();
    Options opt;
    if (const int rc = ParseArgs(argc, argv, opt)) return rc < 0 ? 0 : rc;

    // The reader's reports of problems (a file it refuses, a damaged epoch or
    // record) go to stderr, its notes (event records, satellites outside the
    // engine's numbering) do not; a file that cannot be opened at all says
    // so in those words.
    const rinex::Report report = [](int level, const std::string& text) {
        if (level <= 3) std::fprintf(stderr, "rtkreplay: %s\n", text.c_str());
    };
    ObsInput baseRd(report), roverRd(report);
    NavEphemerides nav;
    if (!OpenInputs(opt, baseRd, roverRd, nav, report)) return 1;
    Columns cols;
    if (!FindColumns(baseRd, roverRd, cols)) return 1;
    // The run's workspace (engine, adapter, epochs) is large: on the heap.
    // It is not taken down at the end: the system takes back the process's
    // memory whole, where freeing its mapped matrices one by one costs a
    // system call each (a fifth to a third of a short replay's time).
    // The checked build takes it down and returns, so that its leak check
    // at exit still sees the whole run and the teardown.
#if defined(__SANITIZE_ADDRESS__)
#define ZOL_RTKREPLAY_TEARDOWN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOL_RTKREPLAY_TEARDOWN 1
#endif
#endif
#if defined(ZOL_RTKREPLAY_TEARDOWN)
    return std::make_unique<Replay>(opt, baseRd, roverRd, nav, cols)->Run();
#else
    const int rc = (new Replay(opt, baseRd, roverRd, nav, cols))->Run();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
#endif
}
