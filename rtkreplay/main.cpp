// rtkreplay: runs the RTK engine over a base and a rover RINEX observation
// file with RINEX navigation files and prints one line per rover epoch and a
// summary.
//
//   rtkreplay BASE.obs ROVER.obs NAV... [--base X,Y,Z] [--truth X,Y,Z] [--static] [--adapter]
//
// With --adapter the epochs go through the process's adapter as range
// observations (lock times counted from the first epoch or the last loss of
// lock), with the adapter's satellite positions, checking engine and
// solution record; without it they go to one engine directly.
// The engine runs kinematic unless --static is given (a survey whose rover
// stands still; with 30 s epochs the kinematic filter restarts at every gap).
// Satellites used: GPS (L1 C/A, L2, L5) and Galileo (E1, E5b, E5a, I/NAV
// orbits). The base position comes from the
// base file's header unless --base is given.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "coord/Coord.h"
#include "adapter/MatchedEngine.h"
#include "engine/HdBaseline.h"
#include "engine/HdRtkEngine.h"
#include "ephem/Ephemeris.h"
#include "rinex/RinexReader.h"

namespace {
constexpr double kC = 299792458.0;

struct Options {
    const char* base = nullptr;
    const char* rover = nullptr;
    std::vector<const char*> nav;
    bool hasBase = false, hasTruth = false;
    bool staticMode = false;
    bool adapter = false;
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

int Usage()
{
    std::fprintf(stderr, "usage: rtkreplay BASE.obs ROVER.obs NAV... [--base X,Y,Z] [--truth X,Y,Z] [--static] [--adapter]\n");
    return 2;
}

// Columns of one frequency slot: code, phase, Doppler, SNR (-1 when absent).
struct SlotColumns {
    int code = -1, phase = -1, doppler = -1, snr = -1;
};

// Signals by system and slot, preferred first; RINEX 3 codes, then RINEX 2
// types (GPS). Galileo slots follow the engine's carrier table: E1, E5b, E5a.
SlotColumns FindSlot(const RinexObsReader& r, char sys, int slot)
{
    static const char* const kGps[3][4] = {{"1C", "1W", "1X", "1P"}, {"2W", "2L", "2X", "2S"}, {"5Q", "5X", "5I", ""}};
    static const char* const kGal[3][4] = {{"1C", "1X", "1B", ""}, {"7Q", "7X", "7I", ""}, {"5Q", "5X", "5I", ""}};
    SlotColumns c;
    for (const char* s : (sys == 'E' ? kGal : kGps)[slot]) {
        if (!*s) continue;
        const std::string C = std::string("C") + s, L = std::string("L") + s;
        if (r.TypeIndex(sys, C.c_str()) >= 0 && r.TypeIndex(sys, L.c_str()) >= 0) {
            c.code = r.TypeIndex(sys, C.c_str());
            c.phase = r.TypeIndex(sys, L.c_str());
            c.doppler = r.TypeIndex(sys, (std::string("D") + s).c_str());
            c.snr = r.TypeIndex(sys, (std::string("S") + s).c_str());
            return c;
        }
    }
    if (r.version < 3.0 && sys == 'G') {
        static const char* const kCode2[3][2] = {{"C1", "P1"}, {"P2", "C2"}, {"C5", ""}};
        static const char* const kPh2[3] = {"L1", "L2", "L5"};
        static const char* const kD2[3] = {"D1", "D2", "D5"};
        static const char* const kS2[3] = {"S1", "S2", "S5"};
        c.phase = r.TypeIndex('G', kPh2[slot]);
        for (const char* s : kCode2[slot])
            if (*s && c.code < 0) c.code = r.TypeIndex('G', s);
        c.doppler = r.TypeIndex('G', kD2[slot]);
        c.snr = r.TypeIndex('G', kS2[slot]);
    }
    return c;
}

// Fills one observation entry; false when the satellite has no usable L1 code.
bool FillObs(const RinexSatObs& so, const SlotColumns* cols, StSatObs_t& o)
{
    const int sys = so.sys == 'E' ? 2 : 0;
    std::memset(&o, 0, sizeof o);
    o.usSatIndex = static_cast<uint16_t>(sys == 2 ? 74 + so.prn : so.prn);
    o.iSystem = sys;
    for (int k = 0; k < 3; ++k) {
        StSatObsSlot_t& q = o.astSlot[k];
        const SlotColumns& c = cols[k];
        q.dWavelength = HdCarrierTable[sys].wavelength[k];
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
    EphemerisSource(const std::vector<StGpsEphem_t>& gps, const std::vector<StGalEphem_t>& gal) : m_Gps(gps), m_Gal(gal)
    {
        for (int& k : m_Loaded) k = -1;
    }

    // Loads the record of a satellite (GPS 1..32, Galileo 75..110) closest
    // to the time into the store; false when there is none.
    bool Load(int index, int week, double sow)
    {
        if (index < 1 || index > 110) return false;
        const bool gal = index >= 75;
        int best = -1;
        double bestDt = gal ? 14400.0 : 7200.0;
        const size_t n = gal ? m_Gal.size() : m_Gps.size();
        for (size_t i = 0; i < n; ++i) {
            unsigned sat, wk;
            double toe;
            if (gal) {
                const StGalEphem_t& e = m_Gal[i];
                if (e.ucE1bHealth || e.ucE1bDvs || e.ucE5bHealth || e.ucE5bDvs) continue;
                sat = e.uSatIndex, wk = e.uWeek, toe = e.uToe;
            } else {
                const StGpsEphem_t& e = m_Gps[i];
                if (e.uHealth != 0) continue;
                sat = e.uSatIndex, wk = e.uWeek, toe = e.dToe;
            }
            if (static_cast<int>(sat) != index) continue;
            const double dt = std::fabs((week - static_cast<int>(wk)) * 604800.0 + sow - toe);
            if (dt <= bestDt) {
                bestDt = dt;
                best = static_cast<int>(i);
            }
        }
        if (best < 0) return false;
        if (m_Loaded[index] != best) {
            if (gal)
                m_Store.SetGalEphem(m_Gal[static_cast<size_t>(best)]);
            else
                m_Store.SetGpsEphem(m_Gps[static_cast<size_t>(best)]);
            m_Loaded[index] = best;
        }
        return true;
    }

    CEphemeris& Store() { return m_Store; }

    // index: satellite index (GPS 1..32, Galileo 75..110).
    bool SatPos(int index, int week, double sow, double psr, const HdCoord& rcv, double* pos, double* vel,
                double* clk_m)
    {
        if (!Load(index, week, sow)) return false;
        StSatPos_t out{};
        const CCoord r(rcv.x, rcv.y, rcv.z);
        if (!m_Store.ComputeSatPosDirect(static_cast<unsigned>(index), EPHEM_KEY_CURRENT, 1, sow - psr / kC,
                                         psr / kC, r, out, 0))
            return false;
        pos[0] = out.dX;
        pos[1] = out.dY;
        pos[2] = out.dZ;
        vel[0] = out.dVx;
        vel[1] = out.dVy;
        vel[2] = out.dVz;
        *clk_m = out.dClkBias * kC;
        return true;
    }

private:
    const std::vector<StGpsEphem_t>& m_Gps;
    const std::vector<StGalEphem_t>& m_Gal;
    CEphemeris m_Store;
    int m_Loaded[111];
};

// Range observations of one RINEX epoch as the receiver reports them: GPS
// (L1 C/A, L2, L5) and Galileo (E1, E5b, E5a). Lock times run from the first
// epoch of a signal or its last loss of lock (start: per system, PRN, slot).
uint32_t ToRangeObs(const RinexObsEpoch& ep, const SlotColumns (*cols)[3], double t, double (*start)[40][3],
                    EphemerisSource& eph, StRangeObs_t* out)
{
    static const int kType[2][3] = {{0, 5, 14}, {1, 17, 12}};
    uint32_t n = 0;
    for (int i = 0; i < ep.count; ++i) {
        const RinexSatObs& so = ep.sat[i];
        const int g = so.sys == 'E' ? 1 : 0;
        if (!((so.sys == 'G' && so.prn >= 1 && so.prn <= 32) || (g && so.prn >= 1 && so.prn <= 36))) continue;
        eph.Load(g ? 74 + so.prn : so.prn, ep.week, ep.sow);
        for (int k = 0; k < 3 && n < MAX_RANGE_OBS; ++k) {
            const SlotColumns& c = cols[g][k];
            const double P = c.code >= 0 ? so.val[c.code] : 0.0;
            const double L = c.phase >= 0 ? so.val[c.phase] : 0.0;
            double& s0 = start[g][so.prn][k];
            if (P == 0.0) {
                s0 = -1.0;
                continue;
            }
            if (L == 0.0 || (so.lli[c.phase] & 1))
                s0 = -1.0;
            if (L != 0.0 && s0 < 0.0) s0 = t;
            StRangeObs_t& o = out[n++];
            std::memset(&o, 0, sizeof o);
            o.usSatIndex = static_cast<uint16_t>(so.prn);
            o.dPsr = P;
            o.fPsrStd = 0.5f;
            o.dAdr = L;
            o.fAdrStd = 0.01f;
            o.fDoppler = static_cast<float>(c.doppler >= 0 ? so.val[c.doppler] : 0.0);
            const double snr = c.snr >= 0 ? so.val[c.snr] : 0.0;
            o.fCn0 = static_cast<float>(snr > 0.0 ? snr : 45.0);
            o.fLockTime = static_cast<float>(L != 0.0 ? t - s0 + 1.0 : 0.0);
            o.uiTrackStatus = 0x1000u | (L != 0.0 ? 0xC00u : 0u) | (static_cast<uint32_t>(g ? 3 : 0) << 16) |
                              (static_cast<uint32_t>(kType[g][k]) << 21);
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
}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--base") || !std::strcmp(argv[i], "--truth")) {
            const bool base = argv[i][2] == 'b';
            if (i + 1 >= argc || !ParseXyz(argv[i + 1], base ? opt.basePos : opt.truth)) {
                std::fprintf(stderr, "rtkreplay: %s needs X,Y,Z in metres\n", argv[i]);
                return 2;
            }
            (base ? opt.hasBase : opt.hasTruth) = true;
            ++i;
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
    if (files.size() < 3) return Usage();
    opt.base = files[0];
    opt.rover = files[1];
    opt.nav.assign(files.begin() + 2, files.end());

    RinexObsReader baseRd, roverRd;
    if (!baseRd.Open(opt.base)) {
        std::fprintf(stderr, "rtkreplay: %s: %s\n", opt.base, baseRd.Error().c_str());
        return 1;
    }
    if (!roverRd.Open(opt.rover)) {
        std::fprintf(stderr, "rtkreplay: %s: %s\n", opt.rover, roverRd.Error().c_str());
        return 1;
    }
    RinexNavReader nav;
    for (const char* n : opt.nav)
        if (!nav.Read(n)) {
            std::fprintf(stderr, "rtkreplay: %s: %s\n", n, nav.Error().c_str());
            return 1;
        }
    if (nav.Gps().empty()) {
        std::fprintf(stderr, "rtkreplay: no GPS ephemeris in the navigation files\n");
        return 1;
    }
    if (!opt.hasBase) {
        if (!baseRd.hasApproxPos || (baseRd.approxPos[0] == 0.0 && baseRd.approxPos[1] == 0.0)) {
            std::fprintf(stderr, "rtkreplay: %s has no base position; give --base X,Y,Z\n", opt.base);
            return 1;
        }
        std::memcpy(opt.basePos, baseRd.approxPos, sizeof opt.basePos);
    }
    // Columns by system (0 GPS, 1 Galileo) and slot.
    SlotColumns baseCols[2][3], roverCols[2][3];
    for (int k = 0; k < 3; ++k) {
        baseCols[0][k] = FindSlot(baseRd, 'G', k);
        roverCols[0][k] = FindSlot(roverRd, 'G', k);
        baseCols[1][k] = FindSlot(baseRd, 'E', k);
        roverCols[1][k] = FindSlot(roverRd, 'E', k);
    }
    if (baseCols[0][0].code < 0 || roverCols[0][0].code < 0 || baseCols[0][0].phase < 0 || roverCols[0][0].phase < 0) {
        std::fprintf(stderr, "rtkreplay: GPS L1 code and phase are needed in both files\n");
        return 1;
    }

    auto engine = std::make_unique<HdRtkEngine>();
    HdBaseStationRec rec{};
    rec.ecef = HdCoord(opt.basePos[0], opt.basePos[1], opt.basePos[2]);
    std::memcpy(rec.label, "BASE", 4);
    engine->SetBaseStation(rec);
    if (opt.staticMode) engine->SetDynamics(1);
    if (nav.hasIono) {
        double c[8];
        for (int i = 0; i < 4; ++i) {
            c[i] = nav.ionoAlpha[i];
            c[4 + i] = nav.ionoBeta[i];
        }
        engine->SetIonoParams(c);
    }
    EphemerisSource eph(nav.Gps(), nav.Gal());
    HdCoord roverApprox = roverRd.hasApproxPos ? HdCoord(roverRd.approxPos[0], roverRd.approxPos[1], roverRd.approxPos[2])
                                               : rec.ecef;

    auto me = std::make_unique<MatchedEngine>();
    auto rangeBase = std::make_unique<StBaseObsEpoch_t>();
    auto rangeRover = std::make_unique<StRangeEpoch_t>();
    auto outRec = std::make_unique<StEpochRec_t>();
    double lockStart[2][2][40][3];
    for (double* p = &lockStart[0][0][0][0]; p != &lockStart[0][0][0][0] + 2 * 2 * 40 * 3; ++p) *p = -1.0;
    if (opt.adapter) {
        if (opt.staticMode) me->SetDynamics(1);
        if (nav.hasIono) {
            double c[8];
            for (int i = 0; i < 4; ++i) {
                c[i] = nav.ionoAlpha[i];
                c[4 + i] = nav.ionoBeta[i];
            }
            me->SetIonoParams(c);
        }
        std::memset(rangeBase.get(), 0, sizeof *rangeBase);
        rangeBase->stStation.iStationId = 1;
        rangeBase->stStation.dX = opt.basePos[0];
        rangeBase->stStation.dY = opt.basePos[1];
        rangeBase->stStation.dZ = opt.basePos[2];
        EpochRecInit(*outRec);
    }
    auto be = std::make_unique<RinexObsEpoch>();
    auto re = std::make_unique<RinexObsEpoch>();
    auto bl = std::make_unique<StObsList_t>();
    auto rl = std::make_unique<StObsList_t>();
    auto pos = std::make_unique<StSatPosBlock_t>();
    bool haveBase = false;
    long epochs = 0, fixed = 0;
    double sumH = 0.0, sumU = 0.0;
    double busy = 0.0;
    for (;;) {
        const int rr = roverRd.Next(*re);
        if (rr == 0) break;
        if (rr < 0) {
            std::fprintf(stderr, "rtkreplay: %s: %s\n", opt.rover, roverRd.Error().c_str());
            continue;
        }
        const double tr = re->week * 604800.0 + re->sow;
        // The base epoch at the rover time (the latest one not after it).
        while (!haveBase || be->week * 604800.0 + be->sow < tr - 0.5) {
            const int br = baseRd.Next(*be);
            if (br == 0) break;
            if (br < 0) {
                std::fprintf(stderr, "rtkreplay: %s: %s\n", opt.base, baseRd.Error().c_str());
                continue;
            }
            haveBase = true;
        }
        if (!haveBase) break;
        const double tb = be->week * 604800.0 + be->sow;
        if (tb > tr + 0.5) continue;  // no base epoch for this rover epoch
        if (tr - tb > 0.5) break;     // base file ended

        if (opt.adapter) {
            rangeBase->uiWeek = static_cast<uint32_t>(be->week);
            rangeBase->dSecOfWeek = be->sow;
            rangeBase->uiObsCount = ToRangeObs(*be, baseCols, tb, lockStart[0], eph, rangeBase->astObs);
            std::memset(rangeRover.get(), 0, sizeof *rangeRover);
            rangeRover->stHeader.usMsgId = 43;
            rangeRover->stHeader.usWeek = static_cast<uint16_t>(re->week);
            rangeRover->stHeader.uiMsOfWeek = static_cast<uint32_t>(std::llround(re->sow * 1000.0));
            rangeRover->stHeader.ucIdle = 80;
            rangeRover->uiObsCount = ToRangeObs(*re, roverCols, tr, lockStart[1], eph, rangeRover->astObs);
            const auto t0 = std::chrono::steady_clock::now();
            me->Process(*rangeBase, *rangeRover, eph.Store(), nullptr, *outRec);
            busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            ++epochs;
            const StRtkSolution_t& sol = outRec->stSolution;
            const char* q = sol.uiMode >= 2 ? "fixed" : (sol.uiMode == 1 ? "float" : "other");
            double xyz[3] = {0.0, 0.0, 0.0};
            if (sol.uiMode > 0) {
                xyz[0] = sol.dX;
                xyz[1] = sol.dY;
                xyz[2] = sol.dZ;
            }
            if (sol.uiMode >= 2) {
                ++fixed;
                if (opt.hasTruth) {
                    const double d[3] = {xyz[0] - opt.truth[0], xyz[1] - opt.truth[1], xyz[2] - opt.truth[2]};
                    double neu[3];
                    ToLocal(opt.truth, d, neu);
                    sumH += neu[0] * neu[0] + neu[1] * neu[1];
                    sumU += neu[2] * neu[2];
                }
            }
            std::printf("%d %.3f %.4f %.4f %.4f %s %u\n", re->week, re->sow, xyz[0], xyz[1], xyz[2], q,
                        static_cast<unsigned>(sol.ausCount[1]));
            continue;
        }

        std::memset(bl.get(), 0, sizeof *bl);
        std::memset(rl.get(), 0, sizeof *rl);
        std::memset(pos.get(), 0, sizeof *pos);
        bl->usWeek = static_cast<uint16_t>(be->week);
        bl->dSecOfWeek = be->sow;
        bl->uStationId = 1;
        rl->usWeek = static_cast<uint16_t>(re->week);
        rl->dSecOfWeek = re->sow;
        rl->fIdle = 100.0f;
        uint32_t n = 0;
        for (int i = 0; i < re->count && n < OBS_LIST_ENTRIES; ++i) {
            const RinexSatObs& ro = re->sat[i];
            const bool gal = ro.sys == 'E';
            if (!((ro.sys == 'G' && ro.prn >= 1 && ro.prn <= 32) || (gal && ro.prn >= 1 && ro.prn <= 36))) continue;
            const RinexSatObs* bo = nullptr;
            for (int j = 0; j < be->count; ++j)
                if (be->sat[j].sys == ro.sys && be->sat[j].prn == ro.prn) bo = &be->sat[j];
            if (!bo) continue;
            StSatObs_t& ob = bl->astSat[n];
            StSatObs_t& orv = rl->astSat[n];
            if (!FillObs(*bo, baseCols[gal ? 1 : 0], ob) || !FillObs(ro, roverCols[gal ? 1 : 0], orv)) continue;
            StSatPosRec_t& sp = pos->astSat[n];
            const int index = gal ? 74 + ro.prn : ro.prn;
            sp.usSatIndex = static_cast<uint16_t>(index);
            if (!eph.SatPos(index, be->week, be->sow, ob.astSlot[0].dPsr, rec.ecef, sp.adBasePos, sp.adBaseVel,
                            &sp.dBaseClock_m) ||
                !eph.SatPos(index, re->week, re->sow, orv.astSlot[0].dPsr, roverApprox, sp.adRoverPos,
                            sp.adRoverVel, &sp.dRoverClock_m))
                continue;
            ++n;
        }
        bl->uCount = rl->uCount = pos->uCount = n;

        const auto t0 = std::chrono::steady_clock::now();
        const int res = engine->ProcessEpoch(*bl, *rl, *pos, HdExtVelocity{});
        busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++epochs;
        const char* q = "other";
        double xyz[3] = {0.0, 0.0, 0.0};
        if (res & RTK_EPOCH_PROCESSED) {
            const HdCoord p = engine->RoverPosition();
            xyz[0] = p.x;
            xyz[1] = p.y;
            xyz[2] = p.z;
            roverApprox = p;
            const int quality = engine->m_Solution.quality;
            q = quality >= 4 ? "fixed" : (quality >= 2 ? "float" : "other");
            if (quality >= 4) {
                ++fixed;
                if (opt.hasTruth) {
                    const double d[3] = {p.x - opt.truth[0], p.y - opt.truth[1], p.z - opt.truth[2]};
                    double neu[3];
                    ToLocal(opt.truth, d, neu);
                    sumH += neu[0] * neu[0] + neu[1] * neu[1];
                    sumU += neu[2] * neu[2];
                }
            }
        }
        std::printf("%d %.3f %.4f %.4f %.4f %s %u\n", re->week, re->sow, xyz[0], xyz[1], xyz[2], q, n);
    }
    const double rate = epochs ? static_cast<double>(fixed) / epochs : 0.0;
    const double rmsH = (opt.hasTruth && fixed) ? std::sqrt(sumH / fixed) : 0.0;
    const double rmsU = (opt.hasTruth && fixed) ? std::sqrt(sumU / fixed) : 0.0;
    std::printf("summary epochs=%ld fixed=%ld fix_rate=%.4f rms_h=%.4f rms_u=%.4f epochs_per_s=%.1f\n", epochs, fixed,
                rate, rmsH, rmsU, busy > 0.0 ? epochs / busy : 0.0);
    return 0;
}
