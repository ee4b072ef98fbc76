// Measurement preparation of the RTK engine: epoch loading, satellite sets,
// geometry, single and double differences with their noise.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "gnss/constants/GnssConstants.h"
#include "matchedrtk/engine/HdRtkEngine.h"
#include "common/framer/RecModule.h"
#include "common/util/MathConstants.h"

namespace {

// Turns a raw observation list into the double-difference blocks the Kalman filter is updated
// with. LoadEpoch copies one receiver's list, ComputeGeometry adds range, direction and angles,
// and the SNR and flag sets select satellites from the result. FormSingleDifferences then
// subtracts the base from the rover records in place, and BuildDdBlock differences those against a
// reference satellite, with DdMeasurementNoise supplying the covariance. The order matters,
// because the elevation mask needs the computed angles and the double differences need rover
// records that already hold rover minus base. The steps share the base and rover epoch records,
// the options and the filter's ambiguity and ionosphere sets.
bool PsrUsable(double p) { return p >= 1000.0 && p <= 9e7; }

// Flag positions of a system's row, ascending.
template <typename F>
void ForSystem(int sys, F f)
{
    // The carrier table counts satellites from 1 and flag positions count from 0, hence the minus
    // 1 on both ends.
    const HdCarrierRow& row = HdCarrierTable[sys];
    for (int s = row.firstSat - 1; s <= row.lastSat - 1; ++s) f(s);
}

// The members of S among a system's flag positions, ascending.
template <typename F>
void ForSystemMembers(int sys, const HdBitSet& S, F f)
{
    const HdCarrierRow& row = HdCarrierTable[sys];
    HdForMembers(S, row.firstSat - 1, row.lastSat - 1, f);
}
}  // namespace

// A system number outside the table gives an empty set, so callers need no range check of their
// own.
HdBitSet HdRtkEngine::SystemSubset(const HdBitSet& S, int system)
{
    HdBitSet out;
    if (system < 0 || system >= HD_SYSTEMS) return out;
    ForSystemMembers(system, S, [&](int s) { out.Set(s); });
    return out;
}

// ---------------------------------------------------------------------------
HdBitSet HdRtkEngine::LoadEpoch(const StObsList_t& list, HdEpochData& rec, const StSatPosBlock_t& positions,
                                int receiver)
{
    HdBitSet present;
    rec.week = list.usWeek;
    rec.sow = list.dSecOfWeek;
    // The count is clamped before anything is copied, so an oversized count in the input cannot
    // run past the fixed arrays.
    rec.count = list.uCount < OBS_LIST_ENTRIES ? list.uCount : OBS_LIST_ENTRIES;
    {  // the word after the station ID
        uint32_t word = 0;
        std::memcpy(&word, reinterpret_cast<const uint8_t*>(&list) + 24, sizeof word);
        // Only the value 1 marks a single-frequency receiver; any other value leaves the higher
        // slots in use in FlagSet and UpdateSnrTemplates.
        rec.singleFreq = word == 1 ? 1u : 0u;
    }
    rec.idle = list.fIdle;
    // The header and the entries in use: every reader of the list stops at
    // its count (Obs() through obsOf, FindObs at uCount), so the 15 kB of a
    // whole list need not be copied twice an epoch.
    std::memcpy(&rec.list, &list, offsetof(StObsList_t, astSat) + rec.count * sizeof(StSatObs_t));
    rec.list.uCount = rec.count;
    // Geometry, index and channel table are wiped first, because the loop below skips entries with
    // continue and a skipped one must not show values of the previous epoch.
    for (HdSatGeom& g : rec.geom) g = HdSatGeom{};
    std::memset(rec.obsOf, -1, sizeof rec.obsOf);
    std::memset(&rec.sats, 0, sizeof rec.sats);
    const uint32_t npos = positions.uCount < OBS_LIST_ENTRIES ? positions.uCount : OBS_LIST_ENTRIES;

    for (uint32_t i = 0; i < rec.count; ++i) {
        StSatObs_t& o = rec.list.astSat[i];
        const int b = static_cast<int>(o.usSatIndex & 0xFF) - 1;
        // An entry with an index outside the flag range keeps its place in the list but gets no
        // obsOf link, so Obs() and Geom() cannot reach it.
        if (b < 0 || b > HD_SAT_FLAGS - 1) continue;
        // The link is set before the exclusion and position tests, so a non-null Obs() does not
        // mean the satellite takes part; the returned set decides that. If an index occurs twice,
        // the later entry wins.
        rec.obsOf[b] = static_cast<int8_t>(i);
        if (m_Options.excludedSats[b]) continue;
        const int sys = o.iSystem;
        if (sys >= 0 && sys < HD_SYSTEMS) {
            for (int j = 0; j < HD_SLOTS; ++j) {
                // The slot loop ends at the first slot with neither code nor phase enabled; slots
                // after it are not examined, even if enabled.
                if (!m_Options.codeEnabled[sys][j] && !m_Options.phaseEnabled[sys][j]) break;
                const StSatObsSlot_t& q = o.astSlot[j];
                // An unusable pseudorange, a raised flag or an absent slot drops the filter's
                // ambiguity for that slot, whichever receiver's list is being loaded. The range
                // test is written as a negation so that NaN counts as unusable.
                if (!(q.dPsr <= 9e7 && q.dPsr >= 1000.0) || q.ucFlags != 0 || o.auSlotPresent[j] == 0)
                    RemoveAmbState(j, b);
            }
        }
        HdSatGeom& g = rec.geom[i];
        StSatPos_t& cp = rec.sats.astSat[i];
        // Positions are paired with observations by place in the list, not by satellite index, so
        // both lists must have the same order. An entry beyond the position count keeps an
        // all-zero position and is rejected below.
        if (i < npos) {
            const StSatPosRec_t& p = positions.astSat[i];
            const double* pos = receiver ? p.adRoverPos : p.adBasePos;
            const double* vel = receiver ? p.adRoverVel : p.adBaseVel;
            for (int k = 0; k < 3; ++k) {
                g.pos[k] = pos[k];
                g.vel[k] = vel[k];
            }
            g.clock = receiver ? p.dRoverClock_m : p.dBaseClock_m;
        }
        // A satellite without a usable position takes no part in the epoch.
        bool finite = std::isfinite(g.clock) && (g.pos[0] != 0.0 || g.pos[1] != 0.0 || g.pos[2] != 0.0);
        // Velocity is tested as well, since it goes into the channel table along with the
        // position.
        for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(g.pos[k]) && std::isfinite(g.vel[k]);
        // The channel table entry stays zero for a rejected satellite, and its flag stays out of
        // the returned set.
        if (!finite) continue;
        // The channel table the base and baseline initialisation read.
        cp.dX = g.pos[0];
        cp.dY = g.pos[1];
        cp.dZ = g.pos[2];
        cp.dVx = g.vel[0];
        cp.dVy = g.vel[1];
        cp.dVz = g.vel[2];
        // The clock is kept in metres in the geometry but in seconds in the channel table.
        cp.dClkBias = g.clock / kSpeedOfLight_mps;
        cp.usSatIndex = static_cast<uint16_t>(b + 1);
        cp.sFreqChan = o.sGloFreq;
        // Wavelengths and GLONASS channels are shared filter state, taken from the rover's list
        // alone; loading the base leaves them as they are.
        if (receiver) {
            m_SatWavelength[b][0] = o.astSlot[0].dWavelength;
            m_SatWavelength[b][1] = o.astSlot[1].dWavelength;
            m_GloChannel[b] = o.sGloFreq;
        }
        present.Set(b);
    }
    // The table was zeroed and refilled by hand, so its index has to be rebuilt before anyone
    // looks up a satellite in it.
    ChannelTableRebuildIndex(rec.sats);
    for (HdBitSet& s : rec.outlierSets) s.Clear();
    return present;
}

// Collects the satellites with at least one of the mask bits raised in slot k. The result is empty
// for slots above 0 of a single-frequency receiver, and systems whose phase is disabled in that
// slot add nothing.
static HdBitSet FlagSet(const HdKfOptions& o, const HdBitSet& S, const HdEpochData& rec, int k, uint8_t mask)
{
    HdBitSet out;
    if (k < 0 || k >= HD_SLOTS || (k > 0 && rec.singleFreq)) return out;
    for (int sys = 0; sys < HD_SYSTEMS; ++sys) {
        if (!o.phaseEnabled[sys][k]) continue;
        ForSystemMembers(sys, S, [&](int s) {
            const StSatObs_t* ob = rec.Obs(s);
            if (ob && (ob->astSlot[k].ucFlags & mask)) out.Set(s);
        });
    }
    return out;
}

HdBitSet HdRtkEngine::BuildFlaggedSet(const HdBitSet& S, const HdEpochData& rec, int slot) const
{
    return FlagSet(m_Options, S, rec, slot, HD_OBS_LOCK_SLIP | HD_OBS_PHASE_UNUSABLE);
}

HdBitSet HdRtkEngine::BuildMissingSet(const HdBitSet& S, const HdEpochData& rec, int slot) const
{
    return FlagSet(m_Options, S, rec, slot, HD_OBS_MISSING);
}

// A GPS second-frequency signal tracked without its code (L2 P(Y)) reads
// about 10 dB below the first frequency of the same satellite: its mask is
// 10 dB lower, at the rover as at the base (an L2 P(Y) of 21 to 28 dB-Hz on
// a satellite in the middle of the sky is a sound signal).
static HdBitSet SnrSet(const HdKfOptions& o, const HdBitSet& S, const HdEpochData& rec, int system, int k, bool code)
{
    HdBitSet out;
    if (system < 0 || system >= HD_SYSTEMS || k < 0 || k >= HD_SLOTS) return out;
    double m = o.snrMask[k];
    // A mask of 35 becomes 25 here, while a mask of 10 or less is left alone so that it cannot
    // reach zero or below.
    if (system == 0 && k == 1 && m > 10) m -= 10;
    // The option is in degrees but the list holds radians once ComputeGeometry has run, so that
    // call must come first for this record.
    const double elMin = o.elevMask * kPi / 180.0;
    ForSystemMembers(system, S, [&](int s) {
        const StSatObs_t* ob = rec.Obs(s);
        if (!ob) return;
        // The negated comparison also drops a satellite whose elevation is NaN.
        if (!(ob->dElevation_deg >= elMin)) return;  // radians after the geometry
        const StSatObsSlot_t& q = ob->astSlot[k];
        if (code) {
            if ((q.ucFlags & HD_OBS_CODE_UNUSABLE) || !PsrUsable(q.dPsr)) return;
        } else {
            // A phase within 1e-8 of zero is taken as no phase at all; NaN fails the test too.
            if ((q.ucFlags & HD_OBS_PHASE_UNUSABLE) || !(std::fabs(q.dPhase) >= 1e-8)) return;
        }
        const double snr = q.fCn0;
        // A value of 0.1 or less passes whatever the mask, so a signal without an SNR reading is
        // not masked out.
        if (snr <= 0.1 || snr >= m) out.Set(s);
    });
    return out;
}

// Base and rover are held to the same masks (the receiver flag is kept for
// the callers that name it).
HdBitSet HdRtkEngine::BuildSnrCodeSet(const HdBitSet& S, const HdEpochData& rec, int system, int slot,
                                      int /*isBase*/) const
{
    return SnrSet(m_Options, S, rec, system, slot, true);
}

HdBitSet HdRtkEngine::BuildSnrPhaseSet(const HdBitSet& S, const HdEpochData& rec, int system, int slot,
                                       int /*isBase*/) const
{
    return SnrSet(m_Options, S, rec, system, slot, false);
}

// A satellite enters a slot's set only if it passes at both base and rover. The systems are then
// merged, which is why the output sets are cleared first.
void HdRtkEngine::BuildSnrSets(const HdBitSet& C, HdBitSet* codeSets, HdBitSet* phaseSets) const
{
    for (int k = 0; k < HD_SLOTS; ++k) {
        codeSets[k].Clear();
        phaseSets[k].Clear();
    }
    for (int sys = 0; sys < HD_SYSTEMS; ++sys)
        for (int k = 0; k < HD_SLOTS; ++k) {
            HdBitSet c = BuildSnrCodeSet(C, m_BaseEpoch, sys, k, 1);
            c.And(BuildSnrCodeSet(C, m_RoverEpoch, sys, k, 0));
            codeSets[k].Or(c);
            HdBitSet p = BuildSnrPhaseSet(C, m_BaseEpoch, sys, k, 1);
            p.And(BuildSnrPhaseSet(C, m_RoverEpoch, sys, k, 0));
            phaseSets[k].Or(p);
        }
}

// Feeds the SNR-against-elevation templates with clean signals and returns the number of samples,
// so one satellite can count twice. The enable switches consulted are those of system 0, for
// satellites of every system.
int HdRtkEngine::UpdateSnrTemplates(const HdEpochData& rec)
{
    const uint8_t dirty = HD_OBS_CODE_UNUSABLE | HD_OBS_PHASE_UNUSABLE | HD_OBS_LOCK_SLIP | HD_OBS_OUTLIER;
    int n = 0;
    for (uint32_t i = 0; i < rec.count; ++i) {
        const StSatObs_t& o = rec.list.astSat[i];
        const int b = static_cast<int>(o.usSatIndex & 0xFF) - 1;
        const double e = (b >= 0 && b < HD_SAT_FLAGS) ? m_ElevDeg[b] : 0.0;
        if ((m_Options.codeEnabled[0][0] || m_Options.phaseEnabled[0][0]) && !(o.astSlot[0].ucFlags & dirty)) {
            m_SnrTmpltA.Update(e, o.astSlot[0].fCn0);
            ++n;
        }
        if (!rec.singleFreq && (m_Options.codeEnabled[0][1] || m_Options.phaseEnabled[0][1]) &&
            !(o.astSlot[1].ucFlags & dirty)) {
            m_SnrTmpltB.Update(e, o.astSlot[1].fCn0);
            ++n;
        }
    }
    return n;
}

// ---------------------------------------------------------------------------
double HdRtkEngine::ElevationAngle(const HdCoord& P, const double* X)
{
    const double u[3] = {P.x - X[0], P.y - X[1], P.z - X[2]};
    const double nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    const double np = P.Norm();
    if (nu <= 0.0 || np <= 0.0) return 0.0;
    double c = (P.x * u[0] + P.y * u[1] + P.z * u[2]) / nu / np;
    // Rounding can push the cosine just past 1, where acos would return NaN.
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    return std::acos(c) - kPi / 2.0;
}

// Measures the angle between north and the satellite direction, both taken in the plane
// perpendicular to the receiver vector, and returns 0 to 2 pi clockwise from north. Degenerate
// cases, such as a satellite straight overhead, give 0.
double HdRtkEngine::AzimuthAngle(const HdCoord& P, const double* X)
{
    double p2 = P.x * P.x + P.y * P.y + P.z * P.z;
    if (p2 == 0.0) p2 = 1e-10;
    const double f = (P.x * X[0] + P.y * X[1] + P.z * X[2]) / p2;
    const double h[3] = {X[0] - P.x * f, X[1] - P.y * f, X[2] - P.z * f};
    const double z = P.z == 0.0 ? 1e-10 : P.z;
    // This vector is perpendicular to P, since its dot product with P cancels. It points north for
    // positive z and south for negative z, hence the flip below.
    double n[3] = {-P.x, -P.y, (P.x * P.x + P.y * P.y) / z};
    if (P.z < 0.0)
        for (double& v : n) v = -v;
    const double nn = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const double nh = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    if (nn <= 0.0 || nh <= 0.0) return 0.0;
    double c = (n[0] * h[0] + n[1] * h[1] + n[2] * h[2]) / (nn * nh);
    if (c > 1.0) c = 1.0;
    if (c < -1.0) c = -1.0;
    double sn = std::sqrt(1.0 - c * c);
    // The cosine cannot tell east from west. The z component of P cross X is negative for a
    // satellite to the west, so a cosine of 0 there gives -pi/2, returned as 3 pi/2.
    if (P.x * X[1] - P.y * X[0] < 0.0) sn = -sn;
    double a = std::atan2(sn, c);
    if (a < 0.0) a += 2.0 * kPi;
    return a;
}

// Despite their names, the two angle fields receive radians here. Range and line of sight are
// undifferenced at this point, so this must run for both receivers before FormSingleDifferences.
void HdRtkEngine::ComputeGeometry(const HdBitSet& S, const HdCoord& P, HdEpochData& rec)
{
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!S.Has(s)) continue;
        HdSatGeom* g = rec.Geom(s);
        StSatObs_t* o = rec.Obs(s);
        if (!g || !o) continue;
        const HdCoord X(g->pos[0], g->pos[1], g->pos[2]);
        g->range = g->los.UnitDirection(X, P);
        o->dElevation_deg = ElevationAngle(P, g->pos);
        o->dAzimuth_deg = AzimuthAngle(P, g->pos);
    }
}

// Adds the baseline state to the base coordinate and takes off the rover's offset, turned from the
// local frame into ECEF. Without a 3 by 3 rotation the offset is not applied.
HdCoord HdRtkEngine::RoverPosition() const
{
    HdCoord p(m_BaseStation.m_Ecef.x + m_X[0], m_BaseStation.m_Ecef.y + m_X[1], m_BaseStation.m_Ecef.z + m_X[2]);
    const HdMatrix& R = m_RoverPos->m_Rotation;
    const HdCoord& o = m_RoverPos->m_Offset;
    if (R.Rows() == 3 && R.Cols() == 3) {
        // R' o: local offset into ECEF.
        p.x -= R(0, 0) * o.x + R(1, 0) * o.y + R(2, 0) * o.z;
        p.y -= R(0, 1) * o.x + R(1, 1) * o.y + R(2, 1) * o.z;
        p.z -= R(0, 2) * o.x + R(1, 2) * o.y + R(2, 2) * o.z;
    }
    return p;
}

double HdRtkEngine::ComputeDop(const HdEpochData& rec, const HdBitSet& S, const HdMatrix& R, double* vdop,
                               double* hdop) const
{
    if (S.Count() < 4) return 99.0;
    double N[4][4] = {};
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!S.Has(s)) continue;
        const HdSatGeom* g = rec.Geom(s);
        if (!g) continue;
        const double row[4] = {g->los.x, g->los.y, g->los.z, 1.0};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) N[i][j] += row[i] * row[j];
    }
    HdMatrix& Q = m_DopWork;
    Q.SetSize(4, 4);
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t j = 0; j < 4; ++j) Q(i, j) = N[i][j];
    if (!Q.Invert()) return 99.0;
    double L[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = 0.0;
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) {
                    // Without a three-row rotation the identity stands in, and the horizontal and
                    // vertical parts then refer to the ECEF axes.
                    const double ra = (R.Rows() == 3) ? R(static_cast<uint32_t>(i), static_cast<uint32_t>(a)) : (i == a);
                    const double rb = (R.Rows() == 3) ? R(static_cast<uint32_t>(j), static_cast<uint32_t>(b)) : (j == b);
                    v += ra * Q(static_cast<uint32_t>(a), static_cast<uint32_t>(b)) * rb;
                }
            L[i][j] = v;
        }
    const double pdop = std::sqrt(L[0][0] + L[1][1] + L[2][2]);
    if (!std::isfinite(pdop)) return 99.0;
    // Values above 99 are scaled together to keep their proportions: a PDOP of 198 gives a factor
    // of 0.5, so 99 is returned and both parts are halved.
    const double f = pdop > 99.0 ? 99.0 / pdop : 1.0;
    *hdop = f * std::sqrt(L[0][0] + L[1][1]);
    *vdop = f * std::sqrt(L[2][2]);
    return f * pdop;
}

// ---------------------------------------------------------------------------
int HdRtkEngine::FormSingleDifferences(const HdBitSet& C, const HdEpochData& base, HdEpochData& rover,
                                       const HdBitSet& codeSet)
{
    for (HdBitSet& s : rover.outlierSets) s.Clear();
    const uint32_t cap = HdIonoFilter::kMaxObs;
    double y[HdIonoFilter::kMaxObs], m[HdIonoFilter::kMaxObs], r[HdIonoFilter::kMaxObs];
    uint32_t n = 0;
    const bool scaling = m_Options.ionoFilterScaling && m_Options.ionoModel;
    for (int sys = 0; sys < HD_SYSTEMS; ++sys) {
        ForSystem(sys, [&](int s) {
            if (!C.Has(s)) return;
            const StSatObs_t* b = base.Obs(s);
            StSatObs_t* o = rover.Obs(s);
            const HdSatGeom* gb = base.Geom(s);
            HdSatGeom* gr = rover.Geom(s);
            if (!b || !o || !gb || !gr) return;
            gr->range -= gb->range;
            gr->clock -= gb->clock;
            if (m_Options.tropoModel) gr->tropo -= gb->tropo;
            // The filter sample needs the undifferenced pseudoranges and ionosphere of both
            // receivers, so it is taken before the subtractions below. Satellites beyond the cap
            // are still differenced but give no sample.
            if (scaling && codeSet.Has(s) && n < cap) {
                const double q = HdCarrierTable[sys].ratioSq[0];
                m[n] = (gr->iono + gb->iono) / 2.0 * (q - 1.0);
                // The variance grows towards the horizon: at 30 degrees the sine is 0.5 and it
                // doubles. The floor of 1e-3 rad prevents division by zero or a negative variance.
                r[n] = (m_Options.codeVariance[sys][0] + m_Options.codeVariance[sys][1]) /
                       std::sin(o->dElevation_deg > 1e-3 ? o->dElevation_deg : 1e-3);
                // Range and clocks cancel between two slots of one receiver, which leaves mainly
                // the ionosphere difference; the two receivers are then averaged.
                y[n] = ((o->astSlot[1].dPsr - o->astSlot[0].dPsr) + (b->astSlot[1].dPsr - b->astSlot[0].dPsr)) / 2.0;
                ++n;
            }
            if (m_Options.ionoModel) gr->iono -= gb->iono;
            for (int k = 0; k < HD_SLOTS; ++k) {
                if (!o->auSlotPresent[k]) continue;
                StSatObsSlot_t& qr = o->astSlot[k];
                const StSatObsSlot_t& qb = b->astSlot[k];
                // A flag raised at either receiver counts against the difference, so from here on
                // the rover's flags speak for both.
                qr.ucFlags = static_cast<uint8_t>(qr.ucFlags | qb.ucFlags);
                qr.dPsr -= qb.dPsr;
                qr.dPhase -= qb.dPhase;
                qr.dDoppler -= qb.dDoppler;
                if (qr.ucFlags & HD_OBS_OUTLIER) rover.outlierSets[k].Set(s);
            }
        });
    }
    if (scaling && n > 0) m_IonoFilter.Update(y, m, r, n);
    return static_cast<int>(n);
}

// Tests the difference of two carrier phases in metres, in which range and clocks cancel, so a
// jump points to a slip. Members 4 to 6 repeat the slot pairs of 1 to 3 with detectors of their
// own; member 5, for example, compares slots 0 and 2 using detector 4.
HdBitSet HdRtkEngine::DetectSlips(int member, const HdBitSet& S, const HdEpochData& rec)
{
    static const int kSlots[6][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 1}, {0, 2}, {1, 2}};
    HdBitSet out;
    if (member < 1 || member > 6) return out;
    const int a = kSlots[member - 1][0], b = kSlots[member - 1][1];
    double values[HD_SAT_FLAGS];
    HdBitSet incomplete;
    int n = 0;
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!S.Has(s)) continue;
        const StSatObs_t* o = rec.Obs(s);
        double v = 0.0;
        if (o) {
            v = o->astSlot[b].dWavelength * o->astSlot[b].dPhase - o->astSlot[a].dWavelength * o->astSlot[a].dPhase;
            if ((o->astSlot[a].ucFlags | o->astSlot[b].ucFlags) & HD_OBS_MISSING) incomplete.Set(s);
        } else {
            incomplete.Set(s);
        }
        // One value is stored for each member of S, in ascending order and 0.0 where there is no
        // observation, so the array stays in step with the set handed to the detector.
        values[n++] = v;
    }
    // Time is passed as continuous seconds, so a week change does not look like a jump back.
    m_SlipDetectors[member - 1].Detect(out, S, values, rec.week * kSecondsPerWeek_s + rec.sow);
    // Satellites with a missing signal are reported along with the detected slips, whatever the
    // detector decided.
    out.Or(incomplete);
    return out;
}

// ---------------------------------------------------------------------------
double HdRtkEngine::SnrFactor(int x, int k) const
{
    const StSatObs_t* r = m_RoverEpoch.Obs(x);
    const StSatObs_t* b = m_BaseEpoch.Obs(x);
    if (!r || k < 0 || k >= HD_SLOTS) return 1.0;
    auto clamp = [](double v) { return v < 25.0 ? 25.0 : (v > 55.0 ? 55.0 : v); };
    // The rover record holds single differences by now; its SNR fields are
    // the rover's own (FormSingleDifferences leaves them).
    const double sr = r->astSlot[k].fCn0;
    const double sb = b ? b->astSlot[k].fCn0 : 0.0;
    if (!(sr > 0.0)) return 1.0;
    double S = clamp(sr);
    if (sb > 0.0) S = clamp(sb) < S ? clamp(sb) : S;
    const HdSnrTmplt& t = k < 2 ? m_SnrTmpltA : m_SnrTmpltB;
    return t.Weight(m_ElevDeg[x], S).first;
}

// Builds the covariance of the double differences. All of them share the reference satellite, so
// its variance fills the whole matrix and each satellite's own is added on the diagonal: a
// reference of 2 with satellites of 3 and 5 gives rows 5, 2 and 2, 7.
void HdRtkEngine::DdMeasurementNoise(int ref, const HdBitSet& set, HdMatrix& M, const HdBitSet& deweight,
                                     int system, int type, int k, const double* dWord) const
{
    const HdKfOptions& o = m_Options;
    const bool phase = (type & 1) != 0;
    double m;
    if (phase) {
        const double lam = HdCarrierTable[system].wavelength[k];
        // The phase variance option is in cycles squared; the squared wavelength turns it into
        // square metres.
        m = lam * lam * o.phaseVariance[system][k];
        if (system == 1 && (type == HD_GLO_L1 || type == HD_GLO_L2) &&
            (o.networkRtk || m_BaseRecvType != BASE_RECV_VELMARO))
            m *= 4.0;
    } else {
        m = 2.0 * o.codeVariance[system][k];
    }
    // Distance-dependent error scale: a base age of 1 and a 10000 m baseline give 0.0001 + 0.01 =
    // 0.0101.
    const double u = 1e-4 * m_BaseAge + 1e-6 * BaselineLength();
    const double d = k == 0 ? 1.0 : HdCarrierTable[system].ratioSq[k];
    double dist = (d * u * o.distIonoFactor) * (d * u * o.distIonoFactor);
    if (o.ionoEstimation) {
        double a = 0.0;
        if (m_FilterStartTime.ms != 0 || m_FilterStartTime.week != 0) {
            a = m_EpochTime.AbsDiffMs(m_FilterStartTime) / 1000.0;
            if (a > 120.0) a = 120.0;
        }
        // With estimated ionosphere states this term fades out over the filter's first 120
        // seconds: 30 seconds in, 0.75 of it is left, and from 120 on nothing. An unset start time
        // keeps it whole. The geometric term is added afterwards and does not fade.
        dist *= (120.0 - a) / 120.0;
    }
    const double G = system == 0 ? 1.0 : 4.0;
    dist += G * (u * o.distGeomFactor) * (u * o.distGeomFactor);
    // Applies once the system has a fixed ambiguity in slot 0 or 1. G is 4 for both systems
    // admitted here, so the phase sigma doubles.
    if (m_BaseRingMode == 1 && m_BaseAge > 0.9f && phase && (system == 1 || system == 2)) {
        HdBitSet f(m_FixedSet[0]);
        f.Or(m_FixedSet[1]);
        f.AndMask(HdSystemMasks.row[system]);
        if (!f.Empty()) m *= G;
    }
    auto weight = [&](int sat) {
        // With elevation weighting off, the position one past the last satellite is passed, so
        // every satellite gets the same weight.
        return o.elevWeighting ? ElevationWeight(type, sat) : ElevationWeight(type, HD_SAT_FLAGS);
    };
    const double w = weight(ref);
    double I = m * w;
    if (o.snrWeighting) I *= SnrFactor(ref, k);
    I += dist * w;
    // Deweighting adds a sigma of 1 cm to phase or 10 m to code. For the reference it goes into
    // every element, because every difference contains that satellite.
    if (deweight.Has(ref)) I += phase ? 1e-4 : 100.0;

    uint8_t members[HD_SAT_FLAGS];
    int count = 0;
    HdForMembers(set, 0, HD_SAT_FLAGS - 1, [&](int s) { members[count++] = static_cast<uint8_t>(s); });
    uint32_t n = 0;
    for (int x = 0; x < count && n < HD_BLOCK_MAX_SATS; ++x)
        if (HdSystemOfFlag(members[x]) == system) ++n;
    M.SetSize(n, n);
    M.Fill(I);
    uint32_t i = 0;
    for (int x = 0; x < count && i < n; ++x) {
        const int s = members[x];
        if (HdSystemOfFlag(s) != system) continue;
        const double wj = weight(s);
        double N = m * wj * (o.snrWeighting ? SnrFactor(s, k) : 1.0) + dist * wj;
        const StSatObs_t* ob = m_RoverEpoch.Obs(s);
        if (ob) {
            if (phase) {
                const float sg = ob->astSlot[k].fPhaseStd;
                N += static_cast<double>(sg * sg);
            } else {
                N += 100.0 * ob->astSlot[k].fPsrStd;
                if (system == 1) {
                    // GLONASS code noise grows with the channel distance from the reference: a
                    // difference of 3 adds 4 squared, or 16, code variances. dWord is read by row,
                    // so it must follow the ascending order of the set.
                    const double dw = std::fabs(dWord ? dWord[i] : 0.0) + 1.0;
                    N += dw * dw * o.codeVariance[system][k];
                }
            }
        }
        if (deweight.Has(s)) N += phase ? 1e-4 : 100.0;
        M(i, i) += N;
        ++i;
    }
}

// Forms observed minus modelled double differences against ref and loads them into the block. The
// returned set leaves out the reference; if it is empty, the block was not loaded. S should hold
// satellites of the reference's system only, because the noise matrix counts just those while this
// loop takes every member.
HdBitSet HdRtkEngine::BuildDdBlock(HdMeasBlock& block, int ref, const HdBitSet& S, double (*los)[3],
                                   double* tropo, float* ionoAmp, const HdBitSet& deweight)
{
    HdBitSet out;
    if (ref < 0 || ref >= HD_SAT_FLAGS || !S.Has(ref)) return out;
    const int k = block.Slot();
    const int sys = HdSystemOfFlag(ref);
    if (sys < 0) return out;
    const bool phase = block.IsPhase() != 0;
    const double g = m_Options.ionoFilterScaling ? m_IonoFilter.Scale() : 1.0;
    const double q = HdCarrierTable[sys].ratioSq[k];
    const StSatObs_t* oref = m_RoverEpoch.Obs(ref);
    const HdSatGeom* gref = m_RoverEpoch.Geom(ref);
    if (!oref || !gref) return out;

    double obs[HD_BLOCK_MAX_SATS], lam[HD_BLOCK_MAX_SATS], dw[HD_BLOCK_MAX_SATS];
    uint8_t members[HD_SAT_FLAGS];
    int count = 0;
    HdForMembers(S, 0, HD_SAT_FLAGS - 1, [&](int s) { members[count++] = static_cast<uint8_t>(s); });
    uint32_t n = 0;
    for (int x = 0; x < count && n < HD_BLOCK_MAX_SATS; ++x) {
        const int j = members[x];
        if (j == ref) continue;
        const StSatObs_t* oj = m_RoverEpoch.Obs(j);
        const HdSatGeom* gj = m_RoverEpoch.Geom(j);
        if (!oj || !gj) continue;
        double o;
        if (phase)
            o = oj->astSlot[k].dWavelength * oj->astSlot[k].dPhase - oref->astSlot[k].dWavelength * oref->astSlot[k].dPhase;
        else
            o = oj->astSlot[k].dPsr - oref->astSlot[k].dPsr;
        // The geometry records already hold rover minus base, so subtracting the reference's
        // completes the double difference. The satellite clock enters a measurement with the
        // opposite sign to range and is therefore added back.
        o -= gj->range - gref->range;
        o += gj->clock - gref->clock;
        const double t = gj->tropo - gref->tropo;
        // Stored even when the troposphere model is off, as is the ionosphere amplitude below.
        // This array goes by row, whereas ionoAmp goes by flag position.
        tropo[n] = t;
        if (m_Options.tropoModel) o -= t;
        const double di = (gj->iono - gref->iono) * q * g;
        // The ionosphere delays code and advances phase by the same amount, hence the opposite
        // sign.
        const double B = phase ? -di : di;
        if (ionoAmp) ionoAmp[j] = static_cast<float>(std::fabs(B));
        if (m_Options.ionoModel) o -= B;
        // Design row: the change of the double difference with the rover
        // position, i.e. the unit vectors from the satellites to the rover.
        los[n][0] = gref->los.x - gj->los.x;
        los[n][1] = gref->los.y - gj->los.y;
        los[n][2] = gref->los.z - gj->los.z;
        obs[n] = o;
        lam[n] = oj->astSlot[k].dWavelength;
        dw[n] = static_cast<double>(oj->sGloFreq - oref->sGloFreq);
        out.Set(j);
        ++n;
    }
    if (n == 0) return out;
    // The noise matrix walks the output set in the same ascending order as the loop above, which
    // keeps its rows matched to obs, lam and dw.
    DdMeasurementNoise(ref, out, m_Noise, deweight, sys, block.m_Type, k, dw);
    block.Load(m_EpochTime, obs, lam, dw, out, m_Noise);
    return out;
}

// Removes the ambiguity states of satellites no longer in the slot's phase set, so the filter
// carries none without a usable phase. phaseSets must have an entry for each slot.
void HdRtkEngine::PruneAmbiguities(const HdBitSet* phaseSets)
{
    for (int k = 0; k < HD_SLOTS; ++k) {
        HdBitSet x(m_AmbSet[k]);
        x.Minus(phaseSets[k]);
        RemoveAmbsInSet(x, k);
    }
}

// Does the same for ionosphere states, against a single set for all slots.
void HdRtkEngine::PruneIonoStates(const HdBitSet& S)
{
    HdBitSet x(m_IonoSet);
    x.Minus(S);
    RemoveIonoInSet(x);
}
