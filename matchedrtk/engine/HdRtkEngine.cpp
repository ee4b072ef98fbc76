// HdRtkEngine: construction, setters and the per-epoch flow.
#include "matchedrtk/engine/HdRtkEngine.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "common/framer/RecModule.h"
#include "common/util/MathConstants.h"

namespace {

bool StampSet(const HdEpochStamp& t) { return t.ms != 0 || t.week != 0; }

void ClearEpoch(HdEpochData& e)
{
    e.week = 0;
    e.sow = 0.0;
    e.count = 0;
    e.singleFreq = 0;
    e.idle = 0.0f;
    std::memset(&e.list, 0, sizeof e.list);
    for (HdSatGeom& g : e.geom) g = HdSatGeom{};
    std::memset(e.obsOf, -1, sizeof e.obsOf);
    std::memset(&e.sats, 0, sizeof e.sats);
    for (HdBitSet& s : e.outlierSets) s.Clear();
}

// Seconds from (w2, s2) to (w1, s1), whole weeks included. A result more
// than half a week negative gets half a week (302400 s) added, not the whole
// week an unwrap would add: the base age and the epoch interval are defined
// that way. The age never meets it (base and rover are within 100 s before
// it is taken); the interval meets it only when the base's week goes back
// (a restarted stream), and there it stays negative, so the gap neither
// counts as long (the ionosphere states are kept) nor is capped at 50 s.
double TimeDiff(uint16_t w1, double s1, uint16_t w2, double s2)
{
    double d = (static_cast<double>(w1) - w2) * kSecondsPerWeek_s + (s1 - s2);
    if (d < -302400.0) d += 302400.0;
    return d;
}
}  // namespace

HdRtkEngine::HdRtkEngine()
    : m_RoverPos(&m_Baseline.m_Rover), m_SnrTmpltA(51.0, 22.0), m_SnrTmpltB(50.0, 17.0), m_Noise(24 * 24)
{
    static const int kFilterOf[HD_SYSTEMS][HD_SLOTS] = {{0, 4, 8}, {1, 5, -1}, {3, 7, 10}, {2, 6, 9}};
    for (int s = 0; s < HD_SYSTEMS; ++s)
        for (int k = 0; k < HD_SLOTS; ++k)
            m_PostfitFilterOf[s][k] = kFilterOf[s][k] >= 0 ? &m_PostfitFilters[kFilterOf[s][k]] : nullptr;
    for (int s = 0; s < HD_SYSTEMS; ++s) {
        m_SysMasks[s].Clear();
        const HdCarrierRow& row = HdCarrierTable[s];
        for (int b = row.firstSat - 1; b <= row.lastSat - 1; ++b) m_SysMasks[s].Set(b);
    }
    ResetHistory();
}

void HdRtkEngine::ResetHistory()
{
    HdKalmanFilter::ResetHistory();
    ClearEpoch(m_BaseEpoch);
    ClearEpoch(m_RoverEpoch);
    m_IonoFilter.Reset();
    for (HdBlockStats& b : m_BlockStats) b = HdBlockStats{};
    // The templates a new engine starts from, one per frequency group.
    m_SnrTmpltA.Reset(51.0, 22.0);
    m_SnrTmpltB.Reset(50.0, 17.0);
    for (HdRatioFilter& f : m_PostfitFilters) f.Init(5, 0.0);
    m_LastPosSigma = 9999.0;
    for (auto& c : m_GloSdClock) c.valid = 0, c.value = 0.0;
    m_DeadReckonTimer.Init(180);
    m_DeadReckonArmed = 0;
    // The rover's height stands at the base's until the first solution.
    m_Solution = HdRtkSolution{};
    m_Solution.covScale = 1.0;
    if (m_BaseStation.m_Accepted) m_Solution.height = m_BaseStation.m_Geodetic.z;
    m_BaseCount = m_RoverCount = 0;
    std::memset(m_IonoAmp, 0, sizeof m_IonoAmp);
    std::memset(&m_Geom, 0, sizeof m_Geom);
    for (int k = 0; k < HD_SLOTS; ++k) {
        m_Flagged[k].Clear();
        m_CodeSets[k].Clear();
        m_PhaseSets[k].Clear();
    }
    m_FlaggedAll.Clear();
    m_Detected.Clear();
    m_DetectedAmb.Clear();
    m_Common.Clear();
    m_Overrun = 0;
    m_DopWork.SetSize(4, 4);
    m_DopWork.Clear();
}

HdRtkEngine::~HdRtkEngine() = default;

const HdBitSet& HdRtkEngine::SysMask(int system) const { return m_SysMasks[system]; }

// ---------------------------------------------------------------------------
int HdRtkEngine::SetBaseStation(const HdBaseStationRec& rec)
{
    SetBaseRecvType(rec.recvType);
    m_IonoMemory.Clear();
    m_IonoFilter.Reset();
    const double d = HdCoord::Difference(m_BaseStation.m_Ecef, rec.ecef).Norm();
    if (m_BaseRingMode == 1 && m_BaseStation.m_Accepted) {
        const double s = GetPositionSigma();
        if (d > s + 10.0) AddPositionVariance((d - s) * (d - s) * 0.25);
    }
    char label[5] = {0, 0, 0, 0, 0};
    std::memcpy(label, rec.label, 4);
    m_BaseStation.Set(rec.ecef, 2, label[0] ? label : "1", rec.offset, 0, 1);
    m_BaseStation.m_Accepted = 1;
    SetPreviousBaseCoord(m_BaseStation.m_Ecef);
    m_Solution.height = m_BaseStation.m_Geodetic.z;
    TraceMsg("Base coordinate changed: %4s %12.3lf %12.3lf %12.3lf", m_BaseStation.m_Label, m_BaseStation.m_Ecef.x,
             m_BaseStation.m_Ecef.y, m_BaseStation.m_Ecef.z);
    TraceMsg("Check for known reference coordinate passed");
    return 1;
}

void HdRtkEngine::MoveBaseStation(const HdCoord& ecef)
{
    if (m_BaseStation.m_Status != 0 && StateCount() >= 3) {
        const HdCoord step = HdCoord::Difference(ecef, m_BaseStation.m_Ecef);
        m_X[0] -= step.x;
        m_X[1] -= step.y;
        m_X[2] -= step.z;
    }
    char label[sizeof m_BaseStation.m_Label];
    std::memcpy(label, m_BaseStation.m_Label, sizeof label);
    label[sizeof label - 1] = '\0';
    m_BaseStation.Set(ecef, 2, label, HdCoord(), 0, 1);
    m_BaseStation.m_Accepted = 1;
    SetPreviousBaseCoord(m_BaseStation.m_Ecef);
    m_Solution.height = m_BaseStation.m_Geodetic.z;
}

void HdRtkEngine::SetKnownBaseline(const HdStation& rover) { m_Baseline.SetKnown(m_BaseStation, rover); }

void HdRtkEngine::SetOptions(const HdKfOptions& options, const HdCoord& antennaOffset)
{
    m_Options = options;
    m_RoverPos->SetOffset(antennaOffset);
}

void HdRtkEngine::SetIonoParams(const double* c)
{
    for (int i = 0; i < 4; ++i) {
        m_Options.klobAlpha[i] = c[i];
        m_Options.klobBeta[i] = c[4 + i];
    }
    if (m_IonoParamCalls < 3) {
        ++m_IonoParamCalls;
        RemoveAllIonoStates();
    }
}

void HdRtkEngine::SetGloSdReference(int flag)
{
    m_Options.gloSdRefMode = static_cast<uint8_t>(flag != 0);
    if (!flag) {
        RemoveSystemAmbs(1);
        RemoveGloBiasState();
    }
}

void HdRtkEngine::SetFixMode(int flag)
{
    const uint8_t f = static_cast<uint8_t>(flag != 0);
    if (f == m_Options.fixMode) return;
    m_Options.checkEngineEnabled = f;
    Reset(RTK_RESET_KALMAN, 1);
    m_Options.fixMode = f;
}

void HdRtkEngine::EnableSystem(int system, int flag)
{
    if (system < 0 || system > 3) return;
    const uint8_t f = static_cast<uint8_t>(flag != 0);
    for (int k = 0; k < 2; ++k) m_Options.codeEnabled[system][k] = m_Options.phaseEnabled[system][k] = f;
    if (!(system == 1 && f)) m_Options.codeEnabled[system][2] = m_Options.phaseEnabled[system][2] = f;
}

void HdRtkEngine::SetDynamics(int value)
{
    if (value == 1) {
        m_Options.staticMode = 1;
    } else {
        m_Options.staticMode = 0;
        m_Options.autoDynamics = static_cast<uint8_t>(value == 0);
    }
}

void HdRtkEngine::SetReferenceSatellites(const int* sats)
{
    static const int kFirst[HD_SYSTEMS] = {1, 38, 75, 161};
    static const int kLast[HD_SYSTEMS] = {37, 61, 160, 223};
    for (int s = 0; s < HD_SYSTEMS; ++s)
        if (sats[s] >= kFirst[s] && sats[s] <= kLast[s]) m_Options.fixedRefSat[s] = sats[s] - 1;
}

void HdRtkEngine::SetBaseRingMode(int mode)
{
    if (mode == m_BaseRingMode) return;
    m_BaseRingMode = mode;
    if (mode == 1) {
        m_Options.ionoAgeLimit = 5;
        m_Options.ionoMemoryEnabled = 0;
        m_IonoAgeing.SetLimit(5);
        m_Options.checkEngineEnabled = 0;
    } else {
        m_Options.ionoAgeLimit = 120;
        m_Options.ionoMemoryEnabled = 1;
        m_IonoAgeing.SetLimit(120);
        m_Options.checkEngineEnabled = 1;
    }
    Reset(RTK_RESET_WHOLE, 1);
}

void HdRtkEngine::SetReliability(int level)
{
    if (level >= 1 && level <= 4 && level != m_Options.reliabilityLevel) m_Options.reliabilityLevel = level;
}

// ---------------------------------------------------------------------------
void HdRtkEngine::OrderSystems(const HdBitSet& C, int* order) const
{
    int count[HD_SYSTEMS];
    for (int s = 0; s < HD_SYSTEMS; ++s) {
        order[s] = s;
        HdBitSet x(C);
        x.And(m_SysMasks[s]);
        count[s] = x.Count();
    }
    for (int i = 0; i < HD_SYSTEMS; ++i)
        for (int j = i + 1; j < HD_SYSTEMS; ++j)
            if (count[order[j]] > count[order[i]]) {
                const int t = order[i];
                order[i] = order[j];
                order[j] = t;
            }
}

int HdRtkEngine::UpdateSystemBlock(HdMeasBlock* block, int sys, const HdBitSet& S, const HdBitSet& deweight,
                                   HdBitSet& used)
{
    const int ref = m_RefSat[sys];
    if (!block || ref == HD_NO_SAT) return 0;
    HdBitSet out = BuildDdBlock(*block, ref, S, m_Los, m_TropoRows, m_IonoAmp, deweight);
    if (out.Empty()) {
        block->m_Satellites.Clear();
        return 0;
    }
    for (int s = 0; s < HD_SAT_FLAGS; ++s) m_Geom.sinEl[s] = m_SinElev[s];
    for (int s = 0; s < HD_SAT_FLAGS; ++s) m_Geom.elDeg[s] = m_ElevDeg[s];
    for (int s = 0; s < HD_SAT_FLAGS; ++s) m_Geom.azDeg[s] = m_AzimDeg[s];
    m_Geom.basePos[0] = m_BaseStation.m_Ecef.x;
    m_Geom.basePos[1] = m_BaseStation.m_Ecef.y;
    m_Geom.basePos[2] = m_BaseStation.m_Ecef.z;
    HdBlockInput in;
    in.los = m_Los;
    in.tropoMap = m_TropoRows;
    in.geom = &m_Geom;
    in.ionoAmp = m_IonoAmp;
    in.ionoZenith = 0.0;
    in.warning = &deweight;
    const int r = UpdateBlock(*block, out, in);
    if (r > 0) {
        used.Set(ref);
        used.Or(out);
    }
    return r;
}

void HdRtkEngine::FillSatTable(const HdBitSet& C)
{
    for (HdSolutionSat& e : m_Solution.sats) e = HdSolutionSat{};
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!C.Has(s)) continue;
        HdSolutionSat& e = m_Solution.sats[s];
        e.tracked = 1;
        e.azimDeg = static_cast<int32_t>(m_AzimDeg[s]);
        e.elevDeg = static_cast<int32_t>(m_ElevDeg[s]);
    }
    HdBitSet used;
    for (int sys = 0; sys < HD_SYSTEMS; ++sys) {
        if (m_RefSat[sys] == HD_NO_SAT) continue;
        used.Set(m_RefSat[sys]);
        for (int k = 0; k < HD_SLOTS; ++k) {
            const int i = sys * HD_SLOTS + k;
            HdBitSet a(m_BlockStats[i].residuals.satellites);
            a.Or(m_BlockStats[12 + i].residuals.satellites);
            a.And(m_SysMasks[sys]);
            used.Or(a);
        }
    }
    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!used.Has(s)) continue;
        HdSolutionSat& e = m_Solution.sats[s];
        e.used[0] = e.used[1] = 1;
        const StSatObs_t* o = m_RoverEpoch.Obs(s);
        e.snr = o ? o->astSlot[0].fCn0 : 0.0;
    }
}

// ---------------------------------------------------------------------------
int HdRtkEngine::ProcessEpoch(const StObsList_t& base, const StObsList_t& rover, const StSatPosBlock_t& satpos,
                              const HdExtVelocity& velocity)
{
    // Per-epoch state cleared before the stages run.
    m_Options.extVelocity = velocity;
    m_Solution.computed = 0;
    m_ResetMarker[0] = m_ResetMarker[1] = 0;
    for (HdBitSet& c : m_CheckSet) c.Clear();
    m_BaseCount = base.uCount;
    m_RoverCount = rover.uCount;
    return ProcessEpochBody(base, rover, satpos);
}

int HdRtkEngine::ProcessEpochBody(const StObsList_t& base, const StObsList_t& rover, const StSatPosBlock_t& satpos)
{
    HdKfOptions& o = m_Options;
    if (!AcceptEpochTimes(base, rover)) return 0;
    HdBitSet C;
    if (!LoadCommonSatellites(base, rover, satpos, C)) return 0;
    StampEpoch(rover);
    int predFlag = 1;
    int result = CheckPredictionGap(&predFlag);
    if ((m_QcEngine == 1 || !o.ionoMemoryEnabled) && m_IonoMemory.m_Valid) m_IonoMemory.Clear();
    if (!SettleBaseAndBaseline(C)) return 0;
    HdBitSet slip[HD_SLOTS];
    BuildSlipSets(C, slip);
    if (o.snrWeighting) UpdateSnrTemplates(m_RoverEpoch);

    const HdMatrix& rot = m_RoverPos->m_Rotation;
    PredictFilter(rot, slip);
    PrepareRoverGeometry(C);
    FormObservations(C);
    HandleCycleSlips();
    ChooseReferences(C);
    LimitSatelliteBudget(FindUsableAndStrong());
    if (!EnoughData(C)) return 0;

    HdBitSet U;
    if (!UpdateMeasurements(C, U)) return 0;
    double pdop = 0.0, hdop = 0.0, vdop = 0.0;
    FinishUpdates(rot, U, &pdop, &hdop, &vdop);
    const bool checkReset = CheckPositionHealth();
    if (checkReset) result |= RTK_EPOCH_CHECK_RESET;
    const int fix = TryAmbiguityFix(rot, pdop, checkReset);
    if (fix < 0) return 0;
    if (fix > 0) result |= RTK_EPOCH_FIXED;
    if (CheckResiduals()) result |= RTK_EPOCH_CHECK_RESET;
    FillEpochSolution(C, rover, pdop, hdop, vdop, result);
    StoreIonoMemory();

    m_LastEpochTime = m_EpochTime;
    result |= predFlag;
    if (m_EpochTime.AbsDiffMs(m_FilterStartTime) > static_cast<uint32_t>(o.ionoCheckWindow) * 1000u)
        result |= RTK_EPOCH_IONO_WINDOW;
    return result;
}

// Both times inside the week and base and rover close enough (a NaN
// fails); the epoch interval and the base's age.
bool HdRtkEngine::AcceptEpochTimes(const StObsList_t& base, const StObsList_t& rover)
{
    const double bs = base.dSecOfWeek, rs = rover.dSecOfWeek;
    if (!(bs >= 0.0 && bs <= kSecondsPerWeek_s) || !(rs >= 0.0 && rs < kSecondsPerWeek_s)) return false;
    const double sep = std::fabs((bs - rs) + (static_cast<double>(base.usWeek) - rover.usWeek) * kSecondsPerWeek_s);
    if (!(sep < (m_BaseRingMode == 1 ? 100.0 : 10.0))) return false;

    if (StampSet(m_FilterStartTime)) {
        double iv = TimeDiff(base.usWeek, bs, m_BaseEpoch.week, m_BaseEpoch.sow);
        float f = static_cast<float>(iv);
        if (f > 50.0f) f = 50.0f;
        m_EpochInterval = f;
    } else {
        m_EpochInterval = 0.0f;
    }
    if (m_BaseRingMode == 1) {
        DropLargeIonoStates();
        if (m_EpochInterval > 5.1f) RemoveAllIonoStates();
    }
    {
        float a = static_cast<float>(std::fabs(TimeDiff(base.usWeek, bs, rover.usWeek, rs)));
        if (a > 50.0f) a = 50.0f;
        m_BaseAge = a;
    }
    return true;
}

// Base and rover observations into the epoch stores; C receives the
// satellites both hold, less the systems whose first phase is off. False
// when none is left.
bool HdRtkEngine::LoadCommonSatellites(const StObsList_t& base, const StObsList_t& rover, const StSatPosBlock_t& satpos,
                                       HdBitSet& C)
{
    const HdKfOptions& o = m_Options;
    HdBitSet B = LoadEpoch(base, m_BaseEpoch, satpos, 0);
    HdBitSet R = LoadEpoch(rover, m_RoverEpoch, satpos, 1);
    C = B;
    C.And(R);
    for (int s = 0; s < HD_SYSTEMS; ++s)
        if (!o.phaseEnabled[s][0]) C.AndMask(HdOtherSystemMasks.row[s]);
    if (C.Empty()) return false;
    m_Common = C;
    return true;
}

// The epoch time; the first epoch also starts the filter clocks.
void HdRtkEngine::StampEpoch(const StObsList_t& rover)
{
    const double rs = rover.dSecOfWeek;
    m_EpochTime.ms = static_cast<uint32_t>(rs * 1000.0 + 0.5) % HD_WEEK_MS;
    m_EpochTime.week = rover.usWeek;
    if (!StampSet(m_FilterStartTime)) m_FilterStartTime = m_EpochTime;
    if (!StampSet(m_LastEpochTime)) m_LastEpochTime = m_EpochTime;
    if (!StampSet(m_PrevEpochTime)) m_PrevEpochTime = m_EpochTime;
}

// A gap too long to predict over restarts the filter (not in static mode);
// returns the gap-reset bit then, and *predFlag becomes 3. An interval
// within the prediction limit over which only the velocity cannot be
// trusted (too fast, or too uncertain: at 30 s epochs the velocity noise
// alone gives it some 650 m/s) restarts the motion states only: the
// ambiguities, the atmosphere states and the fix history do not depend on
// the rover's motion and carry over.
int HdRtkEngine::CheckPredictionGap(int* predFlag)
{
    const HdKfOptions& o = m_Options;
    int result = 0;
    const uint32_t dt = m_LastEpochTime.AbsDiffMs(m_EpochTime);
    if (dt >= 0.2 * o.maxPredictionMs) {
        double v = 0.0, sv = 0.0;
        if (m_HasVelocity) {
            const uint32_t i = VelocityIndex();
            v = std::sqrt(m_X[i] * m_X[i] + m_X[i + 1] * m_X[i + 1] + m_X[i + 2] * m_X[i + 2]);
            sv = std::sqrt(m_P(i, i) + m_P(i + 1, i + 1) + m_P(i + 2, i + 2));
        }
        const bool longGap = dt >= static_cast<uint32_t>(o.maxPredictionMs);
        if (longGap || v * dt > 1e6 || sv * dt > 3e6) {
            TraceMsg("Too large prediction interval: %ld", static_cast<long>(dt));
            if (!o.staticMode && !longGap) {
                // The prediction adds them back with their initial sigma.
                RemoveVelocityStates();
            } else if (!o.staticMode) {
                Reset(RTK_RESET_KALMAN, 5);
                m_LastEpochTime = m_FilterStartTime = m_PrevEpochTime = m_EpochTime;
                result |= RTK_EPOCH_GAP_RESET;
                *predFlag = 3;
            }
        }
    }
    m_DeadReckonTimer.Advance(dt);
    return result;
}

// The base position (checked again while not accepted) and the geometry
// from it; the baseline, initialised on its first epoch. False when either
// is missing.
bool HdRtkEngine::SettleBaseAndBaseline(const HdBitSet& C)
{
    const HdKfOptions& o = m_Options;
    const HdEpochView baseView = m_BaseEpoch.View();
    const HdEpochView roverView = m_RoverEpoch.View();
    if (m_BaseStation.m_Status == 0 || (!m_BaseStation.m_Accepted && m_BaseStation.m_Status > 1) ||
        o.baseCoordMode) {
        m_BaseStation.CheckCoordinate(o.baseCoordMode, m_BaseStation.m_Label, C, baseView);
        if (m_BaseStation.m_Status != 0) SetPreviousBaseCoord(m_BaseStation.m_Ecef);
    }
    if (m_BaseStation.m_Status == 0) return false;  // no base position: nothing to difference against
    ComputeGeometry(C, m_BaseStation.m_Ecef, m_BaseEpoch);

    if (m_Baseline.m_Status == 0 && !m_Baseline.Init(C, baseView, roverView, m_BaseStation, nullptr)) return false;
    return true;
}

// Satellites flagged or missing on either side, per slot: the slips the
// prediction takes.
void HdRtkEngine::BuildSlipSets(const HdBitSet& C, HdBitSet* slip)
{
    const HdKfOptions& o = m_Options;
    m_FlaggedAll.Clear();
    for (int k = 0; k < HD_SLOTS; ++k) {
        HdBitSet fl = BuildFlaggedSet(C, m_RoverEpoch, k);
        fl.Or(BuildFlaggedSet(C, m_BaseEpoch, k));
        HdBitSet mi = BuildMissingSet(C, m_RoverEpoch, k);
        mi.Or(BuildMissingSet(C, m_BaseEpoch, k));
        if (k == 2) {
            fl.AndMask(HdOtherSystemMasks.row[1]);
            mi.AndMask(HdOtherSystemMasks.row[1]);
        }
        slip[k] = mi;
        if (o.slipOnFlagged) slip[k].Or(fl);
        m_Flagged[k] = fl;
        m_FlaggedAll.Or(fl);
    }
}

// The filter set up after the baseline's first epoch, then predicted.
void HdRtkEngine::PredictFilter(const HdMatrix& rot, const HdBitSet* slip)
{
    if (!m_BaselineInitDone) {
        const HdCoord& b = m_Baseline.m_Baseline;
        if (m_Baseline.m_Status == 3) {
            ResetAfterInit(m_BaseStation, m_Baseline);
            TraceMsg(" * Known baseline init: %12.3lf %12.3lf %12.3lf %12.3lf", b.x, b.y, b.z, b.Norm());
        } else {
            ResetAfterInit2(m_BaseStation, m_Baseline);
            TraceMsg(" * Computed baseline init: %12.3lf %12.3lf %12.3lf %12.3lf", b.x, b.y, b.z, b.Norm());
        }
    }
    if (Predict(rot, slip) == 1) m_Baseline.SetFromVector(m_BaseStation, HdCoord(m_X[0], m_X[1], m_X[2]));
    m_IonoFilter.Predict(m_EpochTime);
    m_LocalDay.SetPosition(m_RoverPos->m_Geodetic.x * 180.0 / kPi, m_RoverPos->m_Geodetic.y * 180.0 / kPi);
}

// Rover geometry at the predicted position, troposphere and ionosphere
// models of both sides, and the satellites' angles.
void HdRtkEngine::PrepareRoverGeometry(const HdBitSet& C)
{
    const HdKfOptions& o = m_Options;
    m_PrevEpochTime = m_EpochTime;
    const HdCoord roverPos = RoverPosition();
    ComputeGeometry(C, roverPos, m_RoverEpoch);
    UpdateIonoScale();

    HdCoord roverGeo;
    HdToGeodetic(roverPos, roverGeo);
    if (o.tropoModel) {
        // TroposphereDelay of each satellite, the standard atmosphere at each
        // station's height taken once for the epoch.
        struct Station {
            double h, P = 0.0, T = 0.0, e = 0.0;
        } base{m_BaseStation.m_Geodetic.z}, rover{roverGeo.z};
        const bool model = o.tropoModel >= 1 && o.tropoModel <= 3;
        for (Station* st : {&base, &rover})
            if (model && std::isfinite(st->h))
                StandardAtmosphere(st->h, o.surfaceTemp_degC, o.surfacePressure_hPa, o.surfaceHumidity, &st->P,
                                   &st->T, &st->e);
        auto delay = [&](double E, const Station& st) {
            if (!model || !std::isfinite(E) || !std::isfinite(st.h)) return 0.0;
            return TroposphereDelayIn(o.tropoModel, E, st.h, st.P, st.T, st.e);
        };
        HdForMembers(C, 0, HD_SAT_FLAGS - 1, [&](int s) {
            HdSatGeom* gb = m_BaseEpoch.Geom(s);
            HdSatGeom* gr = m_RoverEpoch.Geom(s);
            const StSatObs_t* ob = m_BaseEpoch.Obs(s);
            const StSatObs_t* orv = m_RoverEpoch.Obs(s);
            if (!gb || !gr || !ob || !orv) return;
            gb->tropo = delay(ob->dElevation_deg, base);
            gr->tropo = delay(orv->dElevation_deg, rover);
        });
    }
    if (o.ionoModel) {
        ApplyIonoModel(m_BaseEpoch, m_BaseStation.m_Geodetic, C);
        ApplyIonoModel(m_RoverEpoch, roverGeo, C);
    }

    for (int s = 0; s < HD_SAT_FLAGS; ++s) {
        if (!C.Has(s)) continue;
        const StSatObs_t* orv = m_RoverEpoch.Obs(s);
        if (orv) SetSatAngles(s, orv->dElevation_deg, orv->dAzimuth_deg);
    }
}

// SNR sets of code and phase, and the single differences.
void HdRtkEngine::FormObservations(const HdBitSet& C)
{
    BuildSnrSets(C, m_CodeSets, m_PhaseSets);
    HdBitSet codeUnion(m_CodeSets[0]);
    codeUnion.Or(m_CodeSets[1]);
    codeUnion.Or(m_CodeSets[2]);

    FormSingleDifferences(C, m_BaseEpoch, m_RoverEpoch, codeUnion);
}

// Slips detected on slot pairs remove the ambiguities they touch, the
// reference satellites' ambiguities counted in.
void HdRtkEngine::HandleCycleSlips()
{
    HdBitSet A[HD_SLOTS];
    for (int k = 0; k < HD_SLOTS; ++k) {
        A[k] = m_AmbSet[k];
        for (int s = 0; s < HD_SYSTEMS; ++s) A[k].Set(m_RefSat[s]);
    }

    {
        // Slips of the slot pair (a, b): the single-difference member and
        // the base member over the pair's phase sets, minus the flagged, on
        // satellites with ambiguities on both slots.
        auto pairSlips = [&](int a, int b, int sdMember, int baseMember) {
            HdBitSet p(m_PhaseSets[a]);
            p.And(m_PhaseSets[b]);
            HdBitSet S = DetectSlips(sdMember, p, m_RoverEpoch);
            S.Or(DetectSlips(baseMember, p, m_BaseEpoch));
            S.Minus(m_Flagged[a]);
            S.Minus(m_Flagged[b]);
            S.And(A[a]);
            S.And(A[b]);
            return S;
        };
        const HdBitSet S01 = pairSlips(0, 1, 1, 4);
        HdBitSet S02, S12;
        if (!m_PhaseSets[2].Empty()) {
            S02 = pairSlips(0, 2, 2, 5);
            S12 = pairSlips(1, 2, 3, 6);
        }
        m_Detected = S01;
        m_Detected.Or(S02);
        m_Detected.Or(S12);
        HdBitSet anyA(A[0]);
        anyA.Or(A[1]);
        anyA.Or(A[2]);
        m_DetectedAmb = m_Detected;
        m_DetectedAmb.And(anyA);
        HdBitSet s0(S01), s1(S01), s2(S02);
        s0.Or(S02);
        s0.And(A[0]);
        s1.Or(S12);
        s1.And(A[1]);
        s2.Or(S12);
        s2.And(A[2]);
        RemoveAmbsInSet(s0, 0);
        RemoveAmbsInSet(s1, 1);
        RemoveAmbsInSet(s2, 2);
    }
}

// A reference satellite per system (a fixed one when set); a change of
// reference carries the ambiguities over where that is safe.
void HdRtkEngine::ChooseReferences(const HdBitSet& C)
{
    const HdKfOptions& o = m_Options;
    {
        HdBitSet K(m_PhaseSets[0]);
        K.Or(m_PhaseSets[1]);
        K.Or(m_PhaseSets[2]);
        K.And(C);
        HdBitSet Z;
        if (!o.relaxedMode) {
            for (int s = 0; s < HD_SAT_FLAGS; ++s) {
                if (!C.Has(s)) continue;
                const int n = (m_PhaseSets[0].Has(s) ? 1 : 0) + (m_PhaseSets[1].Has(s) ? 1 : 0) +
                              (m_PhaseSets[2].Has(s) ? 1 : 0);
                if (n < 2) Z.Set(s);
            }
            if (Z == C) Z.Clear();
        }
        HdBitSet V(Z);
        V.Or(m_FlaggedAll);
        V.Or(m_Detected);
        static const int kRefOrder[HD_SYSTEMS] = {0, 1, 3, 2};
        int newRef[HD_SYSTEMS];
        bool anyRef = false;
        for (int sys : kRefOrder) {
            const int f = o.fixedRefSat[sys];
            if (f >= 0 && f < HD_SAT_FLAGS && HdSystemOfFlag(f) == sys)
                newRef[sys] = f;
            else
                newRef[sys] = SelectReference(K, V, sys);
            if (newRef[sys] != HD_NO_SAT) anyRef = true;
        }
        if (anyRef) {
            for (int sys = 0; sys < HD_SYSTEMS; ++sys) {
                const int c = newRef[sys];
                const int p = m_RefSat[sys];
                if (c == HD_NO_SAT) {
                    RemoveSystemAmbs(sys);
                    m_RefSat[sys] = HD_NO_SAT;
                    continue;
                }
                auto unsafe = [&](int sat, int k) {
                    return m_Flagged[k].Has(sat) || !C.Has(sat) || m_DetectedAmb.Has(sat);
                };
                ChangeReference(sys, c);
                for (int k = 0; k < HD_SLOTS; ++k)
                    if (unsafe(c, k)) RemoveSystemSlotAmbs(sys, k);
                if (c != p) m_IonoMemory.ReReference(m_EpochTime.week, c, sys, m_EpochTime.ms / 1000.0);
                if (p != HD_NO_SAT && p != c)
                    for (int k = 0; k < HD_SLOTS; ++k)
                        if (unsafe(p, k)) RemoveAmbState(k, p);
            }
            const int g = m_RefSat[1];
            if (g != HD_NO_SAT && HdSystemOfFlag(g) == 1) {
                for (int k = 0; k < 2; ++k) {
                    HdGloSdRef& r = m_GloSdRef[k];
                    const bool keep = r.refSat == g && C.Has(g) && m_PhaseSets[k].Has(g) && !m_Flagged[k].Has(g) &&
                                      !m_DetectedAmb.Has(g);
                    if (!keep) {
                        TraceMsg("SD GLONASS Reference Reset on L%d", k + 1);
                        r.refSat = HD_NO_SAT;
                        r.valid = 0;
                        r.filter.Reset(0.0);
                    }
                }
            }
        }
    }
}

// Usable satellites (code or phase on any slot), and per slot the strong
// ones. Returns the usable set.
HdBitSet HdRtkEngine::FindUsableAndStrong()
{
    HdBitSet E;
    for (int k = 0; k < HD_SLOTS; ++k) {
        E.Or(m_CodeSets[k]);
        E.Or(m_PhaseSets[k]);
    }
    m_StrongSats[HD_SLOTS].Clear();
    for (int k = 0; k < HD_SLOTS; ++k) {
        m_StrongSats[k].Clear();
        for (int s = 0; s < HD_SAT_FLAGS; ++s) {
            if (!E.Has(s)) continue;
            const StSatObs_t* orv = m_RoverEpoch.Obs(s);
            // A receiver that reports no SNR (0) is not taken as weak: the
            // SNR masks treat it the same way. A GPS second-frequency signal
            // tracked without its code (L2 P(Y)) reads about 10 dB below the
            // first frequency of the same satellite, as the base's SNR mask
            // of that slot allows for: held to the first frequency's 35
            // dB-Hz it leaves only the highest satellites on two frequencies,
            // and on baselines where only those are searched nothing fixes.
            const float strong = (k == 1 && HdSystemOfFlag(s) == 0) ? 25.0f : 35.0f;
            if (orv && (orv->astSlot[k].fCn0 >= strong || orv->astSlot[k].fCn0 <= 0.1f)) m_StrongSats[k].Set(s);
        }
        m_StrongSats[HD_SLOTS].Or(m_StrongSats[k]);
    }
    return E;
}

// Above the satellite budget only the chosen satellites keep their sets.
void HdRtkEngine::LimitSatelliteBudget(const HdBitSet& E)
{
    const HdKfOptions& o = m_Options;
    {
        HdBitSet refs;
        for (int s = 0; s < HD_SYSTEMS; ++s) refs.Set(m_RefSat[s]);
        HdBitSet Er(E);
        Er.Minus(refs);
        if (Er.Count() > 44 - o.m_SatBudgetCut) {
            HdBitSet L = LimitSatellites(Er);
            L.Or(refs);
            for (int k = 0; k < HD_SLOTS; ++k) {
                m_CodeSets[k].And(L);
                m_PhaseSets[k].And(L);
            }
        }
    }
}

// More common satellites than the systems in use need.
bool HdRtkEngine::EnoughData(const HdBitSet& C) const
{
    {
        const int n = C.Count();
        if (n <= 3) return false;
        if (n <= 6) {
            int systems = 0;
            for (int s = 0; s < HD_SYSTEMS; ++s) {
                HdBitSet x(C);
                x.And(m_SysMasks[s]);
                if (!x.Empty()) ++systems;
            }
            if (n - systems < 4) return false;
        }
    }
    return true;
}

// Code updates while the filter converges, then phase updates, system by
// system; U receives the satellites used. False when an update failed and
// the filter was reset.
bool HdRtkEngine::UpdateMeasurements(const HdBitSet& C, HdBitSet& U)
{
    HdKfOptions& o = m_Options;
    PruneAmbiguities(m_PhaseSets);
    // The covariance is taken as it comes for the first block; the run ends
    // on every way out.
    struct BlockRun {
        HdKalmanFilter& kf;
        explicit BlockRun(HdKalmanFilter& f) : kf(f) { kf.m_BlockRun = true, kf.m_SymmetricP = false; }
        ~BlockRun() { kf.m_BlockRun = false, kf.m_SymmetricP = false; }
    } run(*this);

    int order[HD_SYSTEMS];
    OrderSystems(C, order);
    for (HdBlockStats& b : m_BlockStats) b.residuals.satellites.Clear();

    const double sigma0 = GetPositionSigma();
    if (o.m_ConvergeCount <= 9 || sigma0 > 2.0 || m_RoverEpoch.idle > 40.0f) {
        for (int i = 0; i < HD_SYSTEMS; ++i) {
            const int sys = order[i];
            for (int k = 0; k < HD_SLOTS; ++k) {
                if (!o.codeEnabled[sys][k]) continue;
                HdBitSet S(C);
                S.And(m_CodeSets[k]);
                S.And(m_SysMasks[sys]);
                HdBitSet dw(m_RoverEpoch.outlierSets[k]);
                dw.And(m_SysMasks[sys]);
                const int r = UpdateSystemBlock(CodeBlock(sys, k), sys, S, dw, U);
                if (r == -2) {
                    Reset(RTK_RESET_KALMAN, 9);
                    return false;
                }
            }
        }
        if (U.Count() > 10 && o.m_ConvergeCount < 10) ++o.m_ConvergeCount;
    }

    m_Overrun = 0;
    for (int i = 0; i < HD_SYSTEMS; ++i) {
        const int sys = order[i];
        for (int k = 0; k < HD_SLOTS; ++k) {
            if (!o.phaseEnabled[sys][k]) continue;
            HdBitSet S(C);
            S.And(m_PhaseSets[k]);
            S.And(m_SysMasks[sys]);
            HdBitSet dw(m_Detected);
            dw.And(m_SysMasks[sys]);
            HdMeasBlock* blk = PhaseBlock(sys, k);
            const int r = UpdateSystemBlock(blk, sys, S, dw, U);
            if (r == -2) {
                Reset(RTK_RESET_KALMAN, 9);
                return false;
            }
            if (r == -3) {
                TraceMsg("Matrix overise %d. System %d, L%d Carrier", StateCount(), sys, k + 1);
                ++m_Overrun;
                if (blk) blk->m_Satellites.Clear();
            }
        }
    }
    return true;
}

// DOPs of the satellites used, and the housekeeping after the updates:
// ionosphere states after an overrun, the satellite budget, the GLONASS
// single-difference clock and the known baseline length.
void HdRtkEngine::FinishUpdates(const HdMatrix& rot, const HdBitSet& U, double* pdop, double* hdop, double* vdop)
{
    HdKfOptions& o = m_Options;
    if (*pdop == 0.0 && U.Count() > 3) {
        *pdop = ComputeDop(m_RoverEpoch, U, rot, vdop, hdop);
        m_Solution.computed = 1;
    }
    if (m_Overrun) PruneIonoStates(U);
    if (StateCount() > 100) {
        if (o.m_SatBudgetCut < 20) ++o.m_SatBudgetCut;
    } else if (StateCount() <= 96) {
        if (o.m_SatBudgetCut > 0) --o.m_SatBudgetCut;
    }
    if (o.gloSdRefMode) {
        EstimateGloSdClock(m_CodeSets);
        UpdateGloSdReference(m_RefSat[1], m_PhaseSets);
    }
    if (o.knownBaselineMode) ApplyKnownBaselineLength();
}

// A position sigma too large or jumping, or too many skipped ambiguities,
// resets the filter in part. True when it did.
bool HdRtkEngine::CheckPositionHealth()
{
    const HdKfOptions& o = m_Options;
    bool checkReset = false;
    const double sigma = GetPositionSigma();
    if (sigma > o.maxPosSigma && !o.staticMode) {
        TraceMsg("Too large RMS: %.2f", sigma);
        Reset(RTK_RESET_AMBIGUITIES, 4);
        checkReset = true;
    } else if (sigma - m_LastPosSigma > o.maxSigmaJump) {
        TraceMsg("Too large position degradation: %.2f", sigma);
        Reset(RTK_RESET_SOFT, 6);
        checkReset = true;
    }
    m_LastPosSigma = sigma;
    {
        int n = 0, sk = 0;
        for (int k = 0; k < HD_SLOTS; ++k)
            for (int s = 0; s < HD_SAT_FLAGS; ++s) {
                if (!m_AmbSet[k].Has(s)) continue;
                ++n;
                if (m_SkipRows[k][s + 1]) ++sk;
            }
        if (n > 0 && (sk >= 8 || 2 * sk >= n) && sk > 0) {
            TraceMsg("Too many skip ambiguities: %d out of %d", sk, n);
            Reset(RTK_RESET_SOFT, 8);
            checkReset = true;
        }
    }
    return checkReset;
}

// Ambiguity resolution when the geometry allows and nothing was reset: 1
// fixed, 0 not, -1 when the search failed and the filter was reset.
int HdRtkEngine::TryAmbiguityFix(const HdMatrix& rot, double pdop, bool checkReset)
{
    HdKfOptions& o = m_Options;
    o.wlFixed = o.ewlFixed = 0;
    m_Solution.ratio = 1.0;
    if (pdop <= o.maxArPdop && !checkReset && o.fixMode) {
        const int r = ResolveAmbiguities(rot, &m_Solution.ratio, &m_Solution.smoothedRatio, &m_Solution.ratioThreshold);
        if (r == -2) {
            Reset(RTK_RESET_KALMAN, 9);
            return -1;
        }
        if (r > 0) {
            o.m_ConvergeCount = 10;
            return 1;
        }
    }
    return 0;
}

// Ambiguity counts, block residuals and the post-fit check of every phase
// block. True when a check reset the filter.
bool HdRtkEngine::CheckResiduals()
{
    const HdKfOptions& o = m_Options;
    bool bad = false;
    CountAmbiguities(m_Solution.fixedCount, m_Solution.stateCount);
    BlockRms(nullptr, nullptr, m_BlockStats);
    for (int s = 0; s < HD_SYSTEMS; ++s)
        for (int k = 0; k < HD_SLOTS; ++k)
            if (o.phaseEnabled[s][k] && CheckPostfitResiduals(m_BlockStats[12 + s * HD_SLOTS + k], s, k))
                bad = true;
    return bad;
}

// The solution record: DOPs, satellites, quality (held below fixed after a
// reset this epoch), reset causes and the rover's time words.
void HdRtkEngine::FillEpochSolution(const HdBitSet& C, const StObsList_t& rover, double pdop, double hdop, double vdop,
                                    int result)
{
    m_Solution.pdop = pdop;
    m_Solution.hdop = hdop;
    m_Solution.vdop = vdop;
    FillSolution();
    FillSatTable(C);

    CheckFixedAmbiguities();
    int q = ClassifySolution();
    if (q != 0) {
        m_DeadReckonTimer.Start();
        m_DeadReckonArmed = 1;
    } else if (m_DeadReckonArmed && m_DeadReckonTimer.Expired()) {
        m_DeadReckonArmed = 0;
        Reset(RTK_RESET_KALMAN, 10);
    }
    m_Solution.covScale = 1.0;
    m_Solution.quality = q;
    ScaleCovarianceByAge(m_Solution);
    if ((result & (RTK_EPOCH_GAP_RESET | RTK_EPOCH_CHECK_RESET)) && q > 3) q = 3;
    m_Solution.quality = q;
    m_Solution.resetFlags = m_ResetFlags;
    m_Solution.resetCause = m_ResetCause;
    m_Solution.roverWeek = rover.usWeek;
    {
        uint32_t w = 0;
        std::memcpy(&w, reinterpret_cast<const uint8_t*>(&rover) + 20, sizeof w);
        m_Solution.roverWord20 = w;
    }
}

// Ionosphere states of satellites fixed on two slots go into the memory
// that bridges the next reference change or restart.
void HdRtkEngine::StoreIonoMemory()
{
    const HdKfOptions& o = m_Options;
    if (o.ionoMemoryEnabled && m_QcEngine == 0) {
        HdBitSet P[HD_SLOTS];
        for (int k = 0; k < HD_SLOTS; ++k) PhaseSatellites(P[k], k);
        HdBitSet K2;
        for (int s = 0; s < HD_SAT_FLAGS; ++s) {
            const int f = (m_FixedSet[0].Has(s) ? 1 : 0) + (m_FixedSet[1].Has(s) ? 1 : 0) + (m_FixedSet[2].Has(s) ? 1 : 0);
            const int p = (P[0].Has(s) ? 1 : 0) + (P[1].Has(s) ? 1 : 0) + (P[2].Has(s) ? 1 : 0);
            if (f >= 2 && p >= 2) K2.Set(s);
        }
        if (!K2.Empty() && !m_IonoSet.Empty()) {
            HdVector vals(0, HD_SAT_FLAGS), sig(0, HD_SAT_FLAGS);
            GetIonoStates(vals);
            GetIonoSigmas(sig);
            const double basePos[3] = {m_BaseStation.m_Ecef.x, m_BaseStation.m_Ecef.y, m_BaseStation.m_Ecef.z};
            const double bl[3] = {m_X[0], m_X[1], m_X[2]};
            m_IonoMemory.Store(m_EpochTime.week, basePos, bl, m_EpochTime.ms / 1000.0, m_Geom, m_IonoSet, K2,
                               &vals[0], &sig[0], m_RefSat);
        }
    }
}
