// Conversion of bus epochs into engine inputs and of the engine's answer into
// the epoch record.
#include "matchedrtk/adapter/MatchedEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "gnss/constants/GnssConstants.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/lsq/LsqFix.h"
#include "gnss/lsq/StationCodes.h"
#include "gnss/sollog/SolutionLogBodies.h"
#include "common/util/MathConstants.h"

namespace {
constexpr int kMaxWeek = 3153;

// Signal slot of an observation by system field (0 GPS, 1 GLONASS, 3 Galileo,
// 4 BDS) and signal type; -1 when the signal has no slot.
int SlotOf(int sys, int type)
{
    if (type == 0 || (sys == 4 && type == 4) || (sys == 3 && (type == 1 || type == 2))) return 0;
    if (type == 5 || type == 9 || (sys == 4 && (type == 1 || type == 5 || type == 17)) || (sys == 3 && type == 17) ||
        ((sys == 0 || sys == 1) && (type == 1 || type == 17)))
        return 1;
    if ((sys == 4 && (type == 6 || type == 21)) || (sys == 3 && (type == 6 || type == 12)) || (sys == 0 && type == 14))
        return 2;
    return -1;
}

int SystemCode(int sysField)
{
    switch (sysField) {
    case 0: return 0;
    case 1: return 1;
    case 3: return 2;
    case 4: return 3;
    default: return -1;
    }
}

bool InSystemRange(int code, int index)
{
    switch (code) {
    case 0: return index >= 1 && index <= 37;
    case 1: return index >= 38 && index <= 61;
    case 2: return index >= 75 && index <= 160;
    case 3: return index >= 161 && index <= 223;
    default: return false;
    }
}

// Satellite index of an observation in the common index space.
int MapIndex(int sysField, int number)
{
    if (sysField == 3 && number <= 74) return number + 74;
    if (sysField == 4 && number <= 160) return number + 160;
    if (sysField == 1 && number <= 37) return number + 37;
    return number;
}

std::string Bounded(const char* s, size_t len) { return std::string(s, strnlen(s, len)); }

bool AnyPresent(const StSatObs_t& e)
{
    return e.auSlotPresent[0] || e.auSlotPresent[1] || e.auSlotPresent[2];
}

double Seconds(uint16_t week, double sow) { return week * kSecondsPerWeek_s + sow; }
}  // namespace

EBaseRecvType_t BaseRecvTypeFromDescriptor(const char* descriptor, size_t len)
{
    const std::string d = Bounded(descriptor, len);
    static const struct {
        const char* text;
        EBaseRecvType_t type;
    } kTypes[] = {{"VELMARO", BASE_RECV_VELMARO}, {"NOV", BASE_RECV_NOV},         {"LEICA", BASE_RECV_LEICA},
                  {"TRIMBLE", BASE_RECV_TRIMBLE}, {"TOPCON", BASE_RECV_TOPCON},   {"TPS", BASE_RECV_TOPCON},
                  {"JAVAD", BASE_RECV_JAVAD},     {"SEPT", BASE_RECV_SEPT}};
    for (const auto& t : kTypes)
        if (d.find(t.text) != std::string::npos) return t.type;
    return BASE_RECV_OTHER;
}

void SatPairGeometry(const StSatPos_t& b, const StSatPos_t& r, StSatPosRec_t& out)
{
    out.adBasePos[0] = b.dX;
    out.adBasePos[1] = b.dY;
    out.adBasePos[2] = b.dZ;
    out.adRoverPos[0] = r.dX;
    out.adRoverPos[1] = r.dY;
    out.adRoverPos[2] = r.dZ;
    out.adBaseVel[0] = b.dVx;
    out.adBaseVel[1] = b.dVy;
    out.adBaseVel[2] = b.dVz;
    out.adRoverVel[0] = r.dVx;
    out.adRoverVel[1] = r.dVy;
    out.adRoverVel[2] = r.dVz;
    out.dBaseClock_m = b.dClkBias;
    out.dRoverClock_m = r.dClkBias;
    out.dRoverClock2_m = r.dTgd1;
}

MatchedEngine::MatchedEngine() { ResetHistory(); }

void MatchedEngine::ResetHistory()
{
    for (auto* h : {&m_BaseLock, &m_RoverLock})
        for (auto& sat : *h)
            for (LockRec& l : sat) l = LockRec{-1.0, -1.0, 0};
    std::memset(m_Screen, 0, sizeof m_Screen);
    for (double& c : m_ScreenStation) c = 0.0;
    m_ScreenFailed = m_ScreenChecked = 0;
    for (int i = 0; i < 3; ++i) m_RoverPos[i] = m_ExtVelocity[i] = m_RoverGeo[i] = 0.0;
    m_RoverPosInvalid = 1;
    m_RoverPosTime = GPSTime();
    ResetStationSteps(m_StationSteps);
    m_StationChange = EStationChange::None;
    m_bBaseLocksRestart = 0;
    m_bBaseMoving = 0;
}

MatchedEngine::~MatchedEngine() = default;

double MatchedEngine::Wavelength(int sysField, int slot, int index, int k)
{
    const bool gal = sysField == 3 && index >= 75 && index <= 110;
    switch (slot) {
    case 0:
        if (sysField == 0 || gal) return kGpsL1Wavelength_m;
        if (sysField == 1) return GloG1Wavelength_m(k - 7);
        if (sysField == 4) return kBdsB1IWavelength_m;
        return 1.0;
    case 1:
        if (sysField == 0) return kGpsL2Wavelength_m;
        if (sysField == 1) return GloG2Wavelength_m(k - 7);
        if (sysField == 4 || gal) return kGalileoE5bWavelength_m;
        return 1.0;
    default:
        if (sysField == 0 || gal) return kGpsL5Wavelength_m;
        if (sysField == 4) return kBdsB3IWavelength_m;
        return 1.0;
    }
}

int MatchedEngine::Process(const StBaseObsEpoch_t& base, const StRangeEpoch_t& rover, CEphemeris& eph,
                           const void* /*knownPosition*/, StEpochRec_t& rec, int baseRingMode, bool screen)
{
    m_Base = base;
    m_Rover = rover;
    m_Rover.uiObsCount = std::min<uint32_t>(m_Rover.uiObsCount, MAX_RANGE_OBS);
    m_Base.uiObsCount = std::min<uint32_t>(m_Base.uiObsCount, MAX_RANGE_OBS);
    const double roverSec = m_Rover.stHeader.uiMsOfWeek / 1000.0;
    uint32_t week = m_Rover.stHeader.usWeek;
    if (m_Base.dSecOfWeek - roverSec > 302400.0) week -= 1;
    if (m_Base.dSecOfWeek - roverSec < -302400.0) week += 1;
    m_Base.uiWeek = week;
    if (m_Rover.stHeader.usWeek > kMaxWeek) return 0;
    m_Eph = &eph;
    m_Rec = &rec;

    // Same station (identifier and descriptor) at another position, or another
    // station; a step of a moving base, the same receiver going on, only
    // for a correction station's epochs (the receiver's own, as its base,
    // move with each fix).
    const StStationBlock_t& st = m_Base.stStation;
    const StStationRef_t before{m_Station.iStationId, m_Station.dX,          m_Station.dY, m_Station.dZ,
                                false,                m_Station.acDescriptor, sizeof m_Station.acDescriptor};
    const StStationRef_t now{st.iStationId, st.dX, st.dY, st.dZ, false, st.acDescriptor, sizeof st.acDescriptor};
    if (screen) {
        m_StationChange = JudgeStationChange(m_StationSteps, before, now, Seconds(m_Base.uiWeek, m_Base.dSecOfWeek),
                                             m_bMovingBaseDeclared);
    } else {
        // The receiver's own epochs as its base move by the fix's noise: a
        // move of 2.45 mm or less is none.
        ResetStationSteps(m_StationSteps);
        m_StationChange = JudgeStationChange(m_StationSteps, before, now, 0.0, false);
        const double dx = st.dX - m_Station.dX, dy = st.dY - m_Station.dY, dz = st.dZ - m_Station.dZ;
        if (m_StationChange == EStationChange::Moved && !(dx * dx + dy * dy + dz * dz > 6e-06))
            m_StationChange = EStationChange::None;
        ResetStationSteps(m_StationSteps);
    }
    if (m_StationChange == EStationChange::Other) m_bBaseChanged = 1;
    else if (m_StationChange != EStationChange::None) m_bBaseMoved = 1;
    m_Station = st;
    if (m_RoverPosInvalid) {
        m_RoverPos[0] = m_Station.dX;
        m_RoverPos[1] = m_Station.dY;
        m_RoverPos[2] = m_Station.dZ;
    }
    ConvertBaseObs();
    ConvertRoverObs();
    ComputeSatPositions();
    if (m_RoverPosTime != GPSTime(m_Rover.stHeader.usWeek, roverSec)) RefreshRoverPosition();
    ComputeBaseSatPositions();
    // A moving base (heading) has no station position to check against, and
    // the receiver's own epochs (base ring) were checked as they came.
    const int ringMode = baseRingMode >= 0 ? baseRingMode : m_BaseRingMode;
    m_bStationEpoch = screen ? 1 : 0;
    if (screen && m_HeadingMode == 0 && ringMode == 0 && ScreenBaseEpoch()) return kBaseRefused;
    if (baseRingMode >= 0) {
        // Another base: the engine starts afresh within this epoch; what was
        // taken of the epoch here (the station's phase references, the
        // rover's position) stands.
        SetBaseRingMode(baseRingMode);
        m_Core.Reset(RTK_RESET_WHOLE, 1);
        ForgetLockTimes();
    }
    RunEngine();
    if (m_HeadingMode == 0) StoreEpochRecord();
    return 1;
}

void MatchedEngine::ConvertBaseObs()
{
    std::memset(&m_BaseList, 0, sizeof m_BaseList);
    m_BaseList.usWeek = static_cast<uint16_t>(m_Base.uiWeek);
    m_BaseList.dSecOfWeek = m_Base.dSecOfWeek;
    m_BaseList.uStationId = static_cast<uint32_t>(m_Station.iStationId);
    ConvertRangeObs(m_Base.astObs, m_Base.uiObsCount, m_BaseList, 1);
}

void MatchedEngine::ConvertRoverObs()
{
    std::memset(&m_RoverList, 0, sizeof m_RoverList);
    m_RoverList.usWeek = m_Rover.stHeader.usWeek;
    m_RoverList.dSecOfWeek = m_Rover.stHeader.uiMsOfWeek / 1000.0;
    m_RoverList.fIdle = static_cast<float>(m_Rover.stHeader.ucIdle);
    m_RoverSatCount = static_cast<uint16_t>(ConvertRangeObs(m_Rover.astObs, m_Rover.uiObsCount, m_RoverList, 0));
}

int MatchedEngine::ConvertRangeObs(const StRangeObs_t* obs, uint32_t count, StObsList_t& list, int isBase)
{
    count = std::min<uint32_t>(count, MAX_RANGE_OBS);
    const bool nov = isBase && Bounded(m_Station.acDescriptor, sizeof m_Station.acDescriptor).find("NOV") !=
                                   std::string::npos;
    int seen = 0, lastSeen = -1;
    int n = 0;  // entries in use
    int prev = -1;
    bool full = false;
    // Opens (or reuses an empty last) entry for a new satellite; false when full.
    auto open = [&](int index, int code) -> StSatObs_t* {
        if (n == OBS_LIST_ENTRIES && AnyPresent(list.astSat[n - 1])) return nullptr;
        if (n == 0 || AnyPresent(list.astSat[n - 1])) ++n;
        StSatObs_t& e = list.astSat[n - 1];
        std::memset(&e, 0, sizeof e);
        e.usSatIndex = static_cast<uint16_t>(index);
        e.iSystem = code;
        return &e;
    };
    auto fill = [&](StSatObs_t& e, int k, const StRangeObs_t& o, double wl) {
        StSatObsSlot_t& s = e.astSlot[k];
        s.dPsr = o.dPsr;
        s.dPhase = o.dAdr;
        s.dDoppler = o.fDoppler;
        s.fCn0 = o.fCn0;
        s.fPsrStd = o.fPsrStd;
        s.fPhaseStd = o.fAdrStd;
        s.fLockTime = o.fLockTime;
        s.uiTrackStatus = o.uiTrackStatus;
        s.dWavelength = wl;
        e.sGloFreq = static_cast<int16_t>(o.usGloFreq);
        e.auSlotPresent[k] = 1;
    };
    for (uint32_t i = 0; i < count && !full; ++i) {
        const StRangeObs_t& o = obs[i];
        if (!(o.dPsr <= 9e7 && o.dPsr >= 1000.0)) continue;
        const int sysField = static_cast<int>((o.uiTrackStatus >> 16) & 7u);
        const int type = static_cast<int>((o.uiTrackStatus >> 21) & 31u);
        const int index = MapIndex(sysField, o.usSatIndex);
        if (index != lastSeen) ++seen;
        lastSeen = index;
        const int code = SystemCode(sysField);
        if (code < 0 || !InSystemRange(code, index) || !m_Eph->HasHealthyEphem(static_cast<unsigned>(index)))
            continue;
        StSatObs_t* e = nullptr;
        if (index != prev) {
            e = open(index, code);
            if (!e) {
                full = true;
                break;
            }
        } else if (n > 0 && list.astSat[n - 1].usSatIndex == index) {
            e = &list.astSat[n - 1];
        }
        prev = index;
        if (!e) continue;
        const int k = SlotOf(sysField, type);
        if (k < 0) continue;
        fill(*e, k, o, Wavelength(sysField, k, index, o.usGloFreq));
        if (nov && k == 1 && index >= 33 && index <= 37 && (type == 1 || type == 17)) {
            e->astSlot[k].dPhase -= 0.25;
            e->astSlot[k].fLockTime = 0.0f;
        }
    }
    // BDS B1C and B2a as a satellite of their own (index - 50).
    if (!full && n < OBS_LIST_ENTRIES) {
        prev = -1;
        for (uint32_t i = 0; i < count; ++i) {
            const StRangeObs_t& o = obs[i];
            if (!(o.dPsr <= 9e7 && o.dPsr >= 1000.0)) continue;
            if (((o.uiTrackStatus >> 16) & 7u) != 4u) continue;
            const int type = static_cast<int>((o.uiTrackStatus >> 21) & 31u);
            const int index = MapIndex(4, o.usSatIndex);
            if (index < 161 || index > 223 || !m_Eph->HasHealthyEphem(static_cast<unsigned>(index))) continue;
            const int listIndex = index <= 210 ? index - 50 : index;
            StSatObs_t* e = nullptr;
            if (index != prev) {
                e = open(listIndex, index <= 210 ? 2 : 3);
                if (!e) {
                    n = OBS_LIST_ENTRIES;
                    break;
                }
            } else if (n > 0 && list.astSat[n - 1].usSatIndex == listIndex) {
                e = &list.astSat[n - 1];
            }
            prev = index;
            if (!e || index > 210) continue;
            if (type == 8) fill(*e, 0, o, kGpsL1Wavelength_m);
            if (type == 12) fill(*e, 2, o, kGpsL5Wavelength_m);
        }
    }
    list.uCount = static_cast<uint32_t>(n);
    return seen;
}

int MatchedEngine::ComputePositions(StObsList_t& list, StChannelTable_t& table, const CCoord& rcv, double rxTime)
{
    std::memset(&table, 0, sizeof table);
    int made = 0;
    for (int i = 0; i < static_cast<int>(std::min<uint32_t>(list.uCount, OBS_LIST_ENTRIES)); ++i) {
        StSatObs_t& e = list.astSat[i];
        int k = 0;
        while (k < OBS_SLOTS && !e.auSlotPresent[k]) ++k;
        if (k == OBS_SLOTS || made >= CHANNEL_TABLE_ENTRIES) {
            ObsListRemoveAt(list, i);
            continue;
        }
        const bool remapped = e.usSatIndex >= 111 && e.usSatIndex <= 160;
        const unsigned ephIndex = e.usSatIndex + (remapped ? 50u : 0u);
        const double tau = e.astSlot[k].dPsr / kSpeedOfLight_mps;
        StSatPos_t& out = table.astSat[made];
        std::memset(&out, 0, sizeof out);
        // A position, velocity or clock that is not finite (an ephemeris
        // record spoiled on the bus) drops the satellite.
        if (!m_Eph->ComputeSatPosDirect(ephIndex, EPHEM_KEY_CURRENT, 1, rxTime - tau, tau, rcv, out, 0) ||
            !std::isfinite(out.dX) || !std::isfinite(out.dY) || !std::isfinite(out.dZ) || !std::isfinite(out.dVx) ||
            !std::isfinite(out.dVy) || !std::isfinite(out.dVz) || !std::isfinite(out.dClkBias) ||
            !std::isfinite(out.dTgd1)) {
            std::memset(&out, 0, sizeof out);
            ObsListRemoveAt(list, i);
            continue;
        }
        out.usSatIndex = e.usSatIndex;
        const double elev = rcv.ElevationTo(CCoord(out.dX, out.dY, out.dZ));
        out.fElevation = static_cast<float>(elev);
        e.dElevation_deg = static_cast<double>(static_cast<float>(elev)) * 180.0 / kPi;
        ++made;
    }
    ChannelTableRebuildIndex(table);
    return made;
}

int MatchedEngine::ComputeSatPositions()
{
    return ComputePositions(m_RoverList, m_RoverTable, CCoord(m_RoverPos[0], m_RoverPos[1], m_RoverPos[2]),
                            m_Rover.stHeader.uiMsOfWeek / 1000.0);
}

int MatchedEngine::ComputeBaseSatPositions()
{
    return ComputePositions(m_BaseList, m_BaseTable, CCoord(m_Station.dX, m_Station.dY, m_Station.dZ),
                            m_Base.dSecOfWeek);
}

int MatchedEngine::RefreshRoverPosition()
{
    m_RoverPosInvalid = 1;
    StLsqFix_t fix{};
    fix.dX = m_RoverPos[0];
    fix.dY = m_RoverPos[1];
    fix.dZ = m_RoverPos[2];
    if (LsqSinglePointFix(m_Rover, m_RoverTable, fix, m_LsqWork) == LSQFIX_OK) {
        m_RoverPos[0] = fix.dX;
        m_RoverPos[1] = fix.dY;
        m_RoverPos[2] = fix.dZ;
        if (std::fabs(fix.dX - m_Station.dX) + std::fabs(fix.dY - m_Station.dY) + std::fabs(fix.dZ - m_Station.dZ) <
            300000.0) {
            m_RoverPosInvalid = 0;
            m_RoverPosTime = GPSTime(m_Rover.stHeader.usWeek, m_Rover.stHeader.uiMsOfWeek / 1000.0);
            const StGeodeticPos_t g = XyzToGeodetic(fix.dX, fix.dY, fix.dZ);
            m_RoverGeo[0] = g.dLat;
            m_RoverGeo[1] = g.dLon;
            m_RoverGeo[2] = g.dHeight;
        }
    }
    return m_RoverPosInvalid;
}

bool MatchedEngine::ScreenBaseEpoch()
{
    // A phase follows its code within the ionosphere's divergence and the
    // code's noise (metres over a minute); a phase made up does not. (A phase
    // taken up again after a loss of lock may step by the whole range a
    // stream's phase field spans: that satellite alone is left out for the
    // epoch. Lock times are not trusted for this: the stream carries them.)
    constexpr double kDivergenceLimit_m = 150.0;
    constexpr double kReferenceAge_s = 60.0;
    constexpr int kMinLeft = 4;
    const double t = Seconds(m_BaseList.usWeek, m_BaseList.dSecOfWeek);
    const uint32_t n = std::min<uint32_t>(m_BaseList.uCount, OBS_LIST_ENTRIES);
    // Another place is another station: its phases are compared afresh.
    {
        const double dx = m_Station.dX - m_ScreenStation[0], dy = m_Station.dY - m_ScreenStation[1],
                     dz = m_Station.dZ - m_ScreenStation[2];
        if (!(dx * dx + dy * dy + dz * dz <= 1.0)) std::memset(m_Screen, 0, sizeof m_Screen);
        m_ScreenStation[0] = m_Station.dX, m_ScreenStation[1] = m_Station.dY, m_ScreenStation[2] = m_Station.dZ;
    }
    double res[OBS_LIST_ENTRIES];
    bool hasRes[OBS_LIST_ENTRIES], bad[OBS_LIST_ENTRIES];
    for (uint32_t i = 0; i < n; ++i) {
        StSatObs_t& e = m_BaseList.astSat[i];
        hasRes[i] = bad[i] = false;
        const StSatPos_t* sp = ChannelTableFind(m_BaseTable, e.usSatIndex);
        if (sp == nullptr || e.usSatIndex < 1 || e.usSatIndex > CHANNEL_TABLE_SATS) continue;
        for (int k = 0; k < OBS_SLOTS; ++k) {
            if (!e.auSlotPresent[k]) continue;
            const StSatObsSlot_t& s = e.astSlot[k];
            if (!hasRes[i]) {
                const double dx = sp->dX - m_Station.dX, dy = sp->dY - m_Station.dY, dz = sp->dZ - m_Station.dZ;
                res[i] = s.dPsr - std::sqrt(dx * dx + dy * dy + dz * dz) + kSpeedOfLight_mps * sp->dClkBias;
                hasRes[i] = true;
            }
            if (!(std::fabs(s.dPhase) >= 1e-8)) continue;
            ScreenRec& r = m_Screen[e.usSatIndex - 1][k];
            const double div = s.dPhase * s.dWavelength - s.dPsr;
            // An older epoch (taken again when a newer one was refused) is
            // held to the newest reference as well; only a newer one moves it.
            const double dt = std::fabs(t - r.t);
            if (r.t > 0.0 && dt > 0.0 && dt <= kReferenceAge_s && !(std::fabs(div - r.divergence_m) <= kDivergenceLimit_m))
                bad[i] = true;
            if (t > r.t) r = ScreenRec{t, div};
        }
    }
    // The base clock and the codes off it (a system the station keeps on a
    // millisecond of its own is left out whole).
    // (Cleared: the compiler cannot see that the screen reads only the m
    // entries filled.)
    double clockRes[OBS_LIST_ENTRIES] = {};
    int system[OBS_LIST_ENTRIES] = {}, entry[OBS_LIST_ENTRIES];
    bool off[OBS_LIST_ENTRIES];
    int m = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (!hasRes[i]) continue;
        clockRes[m] = res[i];
        system[m] = StationCodeSystem(m_BaseList.astSat[i].usSatIndex);
        entry[m++] = static_cast<int>(i);
    }
    const StStationClockScreen_t clock = ScreenStationClock(clockRes, system, m, off);
    m_ScreenChecked = m_ScreenFailed = 0;
    int checkedOn = 0, failedOn = 0;
    for (int k = 0; k < m; ++k) {
        const int i = entry[k];
        if (off[k]) bad[i] = true;
        ++m_ScreenChecked;
        m_ScreenFailed += bad[i] ? 1 : 0;
        if ((clock.uSystemsOff & (1u << system[k])) != 0) continue;
        ++checkedOn;
        failedOn += bad[i] ? 1 : 0;
    }
    if (m_ScreenFailed == 0) return false;
    // Codes whole milliseconds apart in more than a quarter of the satellites
    // (no clock holds a clear majority) are a stream spoiled as a whole, not a
    // few bad satellites: the codes that share a clock may be shifted alike
    // (their phases with them) and put the satellites a millisecond off in
    // time, which the double differences do not cancel (up to a metre).
    if (clock.bRefused) return true;
    if (2 * failedOn > checkedOn || m_ScreenChecked - m_ScreenFailed < kMinLeft) return true;
    for (int i = static_cast<int>(n) - 1; i >= 0; --i) {
        // The removal steps its position argument back: a copy, so that the
        // entry before a removed one is still looked at.
        int at = i;
        if (hasRes[i] && bad[i]) ObsListRemoveAt(m_BaseList, at);
    }
    return false;
}

int MatchedEngine::ComputeBasePosition()
{
    StRangeEpoch_t ep{};
    ep.stHeader.usWeek = static_cast<uint16_t>(m_Base.uiWeek);
    ep.stHeader.uiMsOfWeek = static_cast<uint32_t>(std::lround(m_Base.dSecOfWeek * 1000.0));
    ep.uiObsCount = m_Base.uiObsCount;
    std::memcpy(ep.astObs, m_Base.astObs, sizeof ep.astObs);
    StLsqFix_t fix{};
    fix.dX = m_Station.dX;
    fix.dY = m_Station.dY;
    fix.dZ = m_Station.dZ;
    const int r = LsqSinglePointFix(ep, m_BaseTable, fix, m_LsqWork);
    if (r == LSQFIX_OK) {
        m_Station.dX = fix.dX;
        m_Station.dY = fix.dY;
        m_Station.dZ = fix.dZ;
        const StGeodeticPos_t g = XyzToGeodetic(fix.dX, fix.dY, fix.dZ);
        m_Station.dLat = g.dLat;
        m_Station.dLon = g.dLon;
        m_Station.dHeight = g.dHeight;
    }
    m_bBaseMoved = 1;
    return r;
}

uint8_t MatchedEngine::BaseSlipFlags(const StSatObsSlot_t& s, int index, int k, double t)
{
    LockRec& h = m_BaseLock[index - 1][k];
    uint32_t f = ObsQualityMask(s);
    const double lock = s.fLockTime;
    if (m_bBaseLocksRestart || lock < h.lastLock ||
        (lock < 120.0 && h.lastEpoch > 0.0 && (t - lock - 0.1) > (h.lastEpoch - h.lastLock)))
        f |= 0x40;
    h = LockRec{t, lock, s.uiTrackStatus};
    return static_cast<uint8_t>(f);
}

uint8_t MatchedEngine::RoverSlipFlags(const StSatObsSlot_t& s, int index, int k, double t)
{
    LockRec& h = m_RoverLock[index - 1][k];
    uint32_t f = ObsQualityMask(s);
    const double lock = s.fLockTime;
    if (h.lastEpoch > 0.0 && (t - lock - 0.1) > (h.lastEpoch - h.lastLock)) f |= 0x40;
    if (s.fPhaseStd > 0.15f) f |= 0x04;
    if (s.fPsrStd > 10.0f || s.fCn0 < 25.0f) f |= 0x0C;
    h = LockRec{t, lock, s.uiTrackStatus};
    return static_cast<uint8_t>(f);
}

void MatchedEngine::BuildEngineInputs()
{
    std::memset(&m_InBase, 0, sizeof m_InBase);
    std::memset(&m_InRover, 0, sizeof m_InRover);
    std::memset(&m_InPos, 0, sizeof m_InPos);
    const double tb = Seconds(m_BaseList.usWeek, m_BaseList.dSecOfWeek);
    const double tr = Seconds(m_RoverList.usWeek, m_RoverList.dSecOfWeek);
    uint32_t n = 0;
    for (uint32_t i = 0; i < std::min<uint32_t>(m_BaseList.uCount, OBS_LIST_ENTRIES); ++i) {
        const StSatObs_t& b = m_BaseList.astSat[i];
        const int idx = b.usSatIndex;
        if (!((idx >= 1 && idx <= 61) || (idx >= 75 && idx <= 223))) continue;
        const StSatPos_t* bp = ChannelTableFind(m_BaseTable, static_cast<unsigned>(idx));
        const StSatPos_t* rp = ChannelTableFind(m_RoverTable, static_cast<unsigned>(idx));
        if (!bp || !rp) continue;
        const StSatObs_t* r = nullptr;
        for (uint32_t j = 0; j < std::min<uint32_t>(m_RoverList.uCount, OBS_LIST_ENTRIES) && !r; ++j)
            if (m_RoverList.astSat[j].usSatIndex == idx) r = &m_RoverList.astSat[j];
        if (!r) continue;
        if (b.dElevation_deg < m_dElevMask && r->dElevation_deg < m_dElevMask) continue;
        StSatObs_t& ob = m_InBase.astSat[n];
        StSatObs_t& orv = m_InRover.astSat[n];
        ob = b;
        orv = *r;
        for (int k = 0; k < OBS_SLOTS; ++k) {
            if (ob.auSlotPresent[k] && orv.auSlotPresent[k]) {
                ob.astSlot[k].ucFlags = BaseSlipFlags(ob.astSlot[k], idx, k, tb);
                orv.astSlot[k].ucFlags = RoverSlipFlags(orv.astSlot[k], idx, k, tr);
            } else {
                ob.auSlotPresent[k] = orv.auSlotPresent[k] = 0;
                ob.astSlot[k].ucFlags = orv.astSlot[k].ucFlags = 0x80;
            }
        }
        StSatPosRec_t& p = m_InPos.astSat[n];
        p.usSatIndex = static_cast<uint16_t>(idx);
        SatPairGeometry(*bp, *rp, p);
        p.dBaseClock_m *= kSpeedOfLight_mps;
        p.dRoverClock_m *= kSpeedOfLight_mps;
        p.dRoverClock2_m *= kSpeedOfLight_mps;
        p.dRoverElev_rad = rp->fElevation;
        ++n;
    }
    m_InPos.uCount = n;
    m_InBase.usWeek = m_BaseList.usWeek;
    m_InBase.dSecOfWeek = m_BaseList.dSecOfWeek;
    m_InBase.uStationId = m_BaseList.uStationId;
    m_InRover.usWeek = m_RoverList.usWeek;
    m_InRover.dSecOfWeek = m_RoverList.dSecOfWeek;
    m_InRover.fIdle = m_RoverList.fIdle;
    m_InBase.uCount = m_InRover.uCount = n;
}

int MatchedEngine::RunEngine()
{
    // A correction station that moves at each of its epochs is a moving base
    // (gnss/obs/StationStep.h): after its first step (a station set up anew
    // moves once, and the filter starts again), each step a vehicle can make
    // since the step before moves the base under the filter, which stands.
    // Any other move starts the filter again, as before, and the lock times
    // of the station's signals with it (under a network's corrections the
    // filter stands: the base's signals are taken as slipped); so does each
    // move of the receiver's own epochs as its base (base ring).
    constexpr double kMovingBaseGapS = 5.0;
    const double tBase = Seconds(m_BaseList.usWeek, m_BaseList.dSecOfWeek);
    const bool moving = m_bStationEpoch && m_StationChange == EStationChange::MovingBaseStep;
    m_bBaseLocksRestart = m_bStationEpoch && m_StationChange == EStationChange::Moved ? 1 : 0;
    m_StationChange = EStationChange::None;
    // A moving base stays one while its steps go on; a pause longer than a
    // vehicle's gap (or another station) ends it.
    const double lastStep = m_StationSteps.dLastStep_s;
    if (moving) m_bBaseMoving = 1;
    else if (lastStep <= 0.0 || std::fabs(tBase - lastStep) > kMovingBaseGapS) m_bBaseMoving = 0;
    if (moving && m_Network != 1 && m_HeadingMode == 0 && m_BaseRingMode != 1) {
        m_Core.MoveBaseStation(m_Station.dX, m_Station.dY, m_Station.dZ);
        const StGeodeticPos_t g = XyzToGeodetic(m_Station.dX, m_Station.dY, m_Station.dZ);
        m_Station.dLat = g.dLat;
        m_Station.dLon = g.dLon;
        m_Station.dHeight = g.dHeight;
        m_bBaseMoved = 0;
    }
    if (m_bBaseChanged || m_bBaseMoved) {
        const EBaseRecvType_t type = BaseRecvTypeFromDescriptor(m_Station.acDescriptor, sizeof m_Station.acDescriptor);
        m_Core.SetBaseStation(type, m_Station.dX, m_Station.dY, m_Station.dZ);
        if (m_HeadingMode == 0 && m_BaseRingMode != 1) {
            const StGeodeticPos_t g = XyzToGeodetic(m_Station.dX, m_Station.dY, m_Station.dZ);
            m_Station.dLat = g.dLat;
            m_Station.dLon = g.dLon;
            m_Station.dHeight = g.dHeight;
        }
        if (m_Network != 1 && (m_bBaseChanged || (m_HeadingMode == 0 && m_BaseRingMode != 1)))
            m_Core.Reset(RTK_RESET_WHOLE, 3);
        m_bBaseChanged = m_bBaseMoved = 0;
    }
    BuildEngineInputs();
    m_bBaseLocksRestart = 0;
    HdExtVelocity vel{};
    if (!m_RoverPosInvalid) {
        for (int i = 0; i < 3; ++i) vel.v[i] = m_ExtVelocity[i];
        vel.valid = 1;
    }
    vel.second = 1;
    StRtkSolution_t sol{};
    m_Core.ProcessEpoch(m_InBase, m_InRover, m_InPos, vel, sol);
    sol.usWeek = m_RoverList.usWeek;
    sol.dSecOfWeek = m_RoverList.dSecOfWeek;
    sol.ausCount[0] = m_RoverSatCount;
    sol.uiExtStatus = 3u + (sol.uiMode == 5 ? 256u : 0u);
    sol.uiPosType = RtkKindToPosType(static_cast<unsigned>(sol.iRtkKind));
    if (sol.uiPosType == 0 && sol.uiMode > 0) sol.uiPosType = 17;
    sol.uiBaseStationId = static_cast<uint32_t>(m_Station.iStationId);
    sol.ucMovingBase = m_bBaseMoving != 0 && m_HeadingMode == 0 && m_BaseRingMode != 1 ? 1 : 0;
    if (m_Rec) {
        std::memcpy(&m_Rec->stSolution, &sol, sizeof sol);
        m_Rec->stStation = m_Station;
        m_Rec->iBaseRingMode = m_BaseRingMode;
        m_Rec->iReliability = m_Reliability;
    }
    return static_cast<int>(sol.uiMode);
}

void MatchedEngine::StoreEpochRecord()
{
    EpochRecStore(*m_Rec, m_BaseList, m_Station, m_BaseTable);
    EpochRecStore2(*m_Rec, m_RoverList, m_RoverTable);
}

void MatchedEngine::SetIonoParams(const double* c) { m_Core.SetIonoParams(c); }
void MatchedEngine::SetDynamics(int v) { m_Core.SetDynamics(v); }

void MatchedEngine::RtkCommand(int v)
{
    if (v == 1) {
        m_Core.Reset(RTK_RESET_WHOLE, 1);
        ResetHistory();
        return;
    }
    if (v == 0)
        m_Core.SetFixMode(1);
    else if (v == 3)
        m_Core.SetFixMode(0);
    ForgetLockTimes();
}

void MatchedEngine::ForgetLockTimes()
{
    for (auto* h : {&m_BaseLock, &m_RoverLock})
        for (auto& sat : *h)
            for (int k = 0; k < 2; ++k) sat[k].lastEpoch = sat[k].lastLock = -1.0;
}

void MatchedEngine::SetNetworkMode(int v)
{
    if (v == m_Network) return;
    m_Network = v;
    m_Core.SetNetworkMode(v);
}

void MatchedEngine::SetReliability(int v)
{
    if (v == m_Reliability) return;
    m_Reliability = v;
    m_Core.SetReliability(v);
}

void MatchedEngine::SetBaseRingMode(int v)
{
    m_BaseRingMode = v;
    m_Core.SetBaseRingMode(v);
}

void MatchedEngine::EnableSystem(int system, int flag, int gloReference)
{
    if (system < 0 || system > 3) return;
    if (system == 1 && gloReference != m_GloReference) {
        m_GloReference = gloReference;
        m_Core.SetGloSdReference(gloReference);
    }
    m_Core.EnableSystem(system, flag);
}

void MatchedEngine::SetBasePosition(const CCoord& p) { m_Core.SetBaseStation(BASE_RECV_OTHER, p.dX, p.dY, p.dZ); }
void MatchedEngine::SetKnownBaseline(const CCoord& c) { m_Core.SetKnownBaseline(c.dX, c.dY, c.dZ); }
void MatchedEngine::SetReferenceSatellites(const int* s) { m_Core.SetReferenceSatellites(s); }
void MatchedEngine::SetLongBaselineMode(int v) { m_Core.SetLongBaselineMode(v); }
