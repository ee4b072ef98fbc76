// HeadingEngine: the epoch, the baseline length learning, the template
// preparation with its reference checks, the solve's motion constraint and
// the completion of the solution record with the attitude.
#include "gnss/constants/GnssConstants.h"
#include "engines/relative/heading/HeadingEngine.h"

#include <cmath>
#include <cstring>

#include "gnss/ephem/Ephemeris.h"
#include "gnss/sollog/SolutionLogBodies.h"

namespace {
// Beyond this age the last good position no longer serves as approximate rover position, and
// ComputeRoverSatellites uses the station plus the RTK baseline.
constexpr double kRoverPositionAge_s = 100.0;
constexpr double kElevMask_deg = 2.0;
// Horizontal extent (squared) below which a baseline counts as vertical.
constexpr double kVerticalLimit_m2 = 1e-12;

// The result can be negative for a satellite without a group, so it must be tested before it is
// used as an array index.
int Group(unsigned idx) { return DDGroupOf(idx); }

double Length(const double v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Searches a fixed-size field that may lack a terminator: the loop bound keeps the comparison
// inside the field, and a zero byte ends the search early.
bool ContainsText(const char* field, size_t size, const char* text)
{
    const size_t n = strlen(text);
    for (size_t i = 0; i + n <= size; ++i) {
        if (field[i] == '\0') return false;
        if (memcmp(field + i, text, n) == 0) return true;
    }
    return false;
}

// Float and integer types of a reference satellite by its present slots.
void ReferenceTypes(const StSatObs_t& e, int32_t& F, int32_t& I)
{
    static const int32_t kF[8] = {-9, 1, 2, 5, 3, 6, 7, 8};    // index: slot0 * 4 + slot1 * 2 + slot2
    static const int32_t kI[8] = {0, 10, 11, 14, 12, 15, 16, 17};
    // With slots 0 and 1 present and slot 2 absent, k is 4 + 2 = 6, which gives float type 7 and
    // integer type 16. The types are on the same scale as those of UpdateEntryKind, so they can be
    // compared.
    const int k = (e.auSlotPresent[0] != 0 ? 4 : 0) + (e.auSlotPresent[1] != 0 ? 2 : 0) + (e.auSlotPresent[2] != 0 ? 1 : 0);
    F = kF[k];
    I = kI[k];
}

} // namespace

HeadingEngine::HeadingEngine()
    : m_uiAgeLimit_s(100), m_pstBase(nullptr), m_pstRover(nullptr), m_pclEph(nullptr), m_dElevMask_deg(kElevMask_deg),
      m_usTracked(0), m_pstRtk(nullptr), m_pstOut(nullptr), m_uiLearnedCount(0), m_dLearnedLength_m(0.0),
      m_dRtkLength_m(0.0), m_uiLastRtkMs(0), m_iMode(HeadingMode_FixLength), m_uiStaticCount(0), m_dMeanLength_m(0.0),
      m_dMeanHeading_deg(0.0), m_dMeanPitch_deg(0.0), m_adW{}, m_bConstrained(false)
{
    StartAfresh();
}

// Drops everything learned or carried from earlier epochs. The mode, the elevation mask, the age
// limit and the ephemeris pointer keep their values.
void HeadingEngine::StartAfresh()
{
    m_pstBase = nullptr;
    m_pstRover = nullptr;
    m_usTracked = 0;
    m_pstRtk = nullptr;
    m_pstOut = nullptr;
    m_clRoverApprox = CCoord();
    m_uiLearnedCount = 0;
    m_dLearnedLength_m = m_dRtkLength_m = 0.0;
    m_uiLastRtkMs = 0;
    m_uiStaticCount = 0;
    m_dMeanLength_m = m_dMeanHeading_deg = m_dMeanPitch_deg = 0.0;
    memset(m_adW, 0, sizeof(m_adW));
    m_bConstrained = false;
    memset(&m_stRoverTable, 0, sizeof(m_stRoverTable));
    memset(&m_stBaseTable, 0, sizeof(m_stBaseTable));
    memset(&m_stPairedBase, 0, sizeof(m_stPairedBase));
    memset(&m_stPairedRover, 0, sizeof(m_stPairedRover));
    memset(&m_stStation, 0, sizeof(m_stStation));
    // Zero would be a valid position in the paired lists, so the table is filled with the marker
    // for an unpaired satellite instead.
    memset(m_aucPairing, HEADING_NOT_PAIRED, sizeof(m_aucPairing));
    memset(&m_stTemplate, 0, sizeof(m_stTemplate));
    memset(&m_stLastGood, 0, sizeof(m_stLastGood));
    // Status 0 means a good solution. After the clearing the record would count as one, so both
    // states are set to 1.
    m_stLastGood.iStatus = 1;
    m_stLastGood.iVelStatus = 1;
    memset(m_adRoverRot, 0, sizeof(m_adRoverRot));
    memset(m_adBaseRot, 0, sizeof(m_adBaseRot));
    memset(m_astSlip, 0, sizeof(m_astSlip));
    memset(&m_stRoverCopy, 0, sizeof(m_stRoverCopy));
    memset(&m_stRoverList, 0, sizeof(m_stRoverList));
    memset(&m_stBaseList, 0, sizeof(m_stBaseList));
}

HeadingEngine::~HeadingEngine() = default;

// Setting the present mode again changes nothing. A real change restarts the learned length and
// the static mean, and clearing m_uiLastRtkMs lets the current RTK result be examined again.
void HeadingEngine::SetMode(int32_t mode)
{
    if (mode == m_iMode) return;
    m_iMode = mode;
    m_uiLearnedCount = 0;
    m_uiLastRtkMs = 0;
    m_uiStaticCount = 0;
}

// Runs one epoch: RTK template, baseline length, screening, clock alignment, satellites, pairing,
// template preparation, solve. The result 0 means that no solve was tried; 1 means that it ran,
// and out->iStatus tells whether it succeeded. The base, rtk and out pointers are stored, not
// owned.
int HeadingEngine::ProcessEpoch(const StBaseObsEpoch_t* base, const StRangeEpoch_t* rover, CEphemeris* eph,
                                const StEpochRec_t* rtk, StArtkSolution_t* out)
{
    if (rover == nullptr || out == nullptr) return 0;
    memcpy(&m_stRoverCopy, rover, sizeof(m_stRoverCopy));
    m_pstRover = &m_stRoverCopy;
    const uint32_t obsCount = m_stRoverCopy.uiObsCount < MAX_RANGE_OBS ? m_stRoverCopy.uiObsCount : MAX_RANGE_OBS;
    uint16_t tracked = 0;
    unsigned previous = 0;
    for (uint32_t i = 0; i < obsCount; ++i) {
        const unsigned s = m_stRoverCopy.astObs[i].usSatIndex;
        // Counts changes of the satellite index, so the observations of one satellite must be
        // adjacent: 5, 5, 7, 7, 7 counts as two.
        if (s != 0 && s != previous) ++tracked;
        previous = s;
    }
    m_usTracked = tracked;
    out->usWeek = m_stRoverCopy.stHeader.usWeek;
    out->dSecOfWeek = m_stRoverCopy.stHeader.uiMsOfWeek / 1000.0;
    // The record is marked invalid before the input checks, so an early return leaves no solution
    // of an earlier epoch standing as valid.
    out->iStatus = 1;
    out->iVelStatus = 1;
    out->usTracked = tracked;
    out->usMultiFreq = 0;
    out->usUsed = 0;
    out->uiSignalMask = 0;

    if (rtk == nullptr || base == nullptr || eph == nullptr || static_cast<int32_t>(rtk->stSolution.uiMode) < 1) return 0;

    m_pclEph = eph;
    m_pstBase = base;
    m_pstRtk = rtk;
    m_pstOut = out;
    m_stStation = base->stStation;
    static_assert(sizeof(StDDList_t) <= sizeof(StRtkSolution_t) - offsetof(StRtkSolution_t, ausRefSat),
                  "the template is the solution's list");
    // The reference satellites and entries of the RTK solution are copied as one block, because
    // the preparation below changes them and the RTK record must stay as it is.
    memcpy(&m_stTemplate, &rtk->stSolution.ausRefSat, sizeof(m_stTemplate));
    // The count comes from outside and bounds the loops over the entries, so it is cut to the size
    // of the array.
    if (m_stTemplate.usCount > RTK_SOL_SAT_ENTRIES) m_stTemplate.usCount = RTK_SOL_SAT_ENTRIES;

    UpdateBaselineLength();

    memset(&m_stRoverList, 0, sizeof(m_stRoverList));
    m_stRoverList.usWeek = m_stRoverCopy.stHeader.usWeek;
    m_stRoverList.dSecOfWeek = m_stRoverCopy.stHeader.uiMsOfWeek / 1000.0;
    ScreenObservations(m_stRoverCopy.astObs, static_cast<int>(obsCount), m_stRoverList, 0);
    memset(&m_stBaseList, 0, sizeof(m_stBaseList));
    m_stBaseList.usWeek = static_cast<uint16_t>(base->uiWeek);
    m_stBaseList.dSecOfWeek = base->dSecOfWeek;
    m_stBaseList.uStationId = static_cast<uint32_t>(base->stStation.iStationId);
    const uint32_t baseCount = base->uiObsCount < MAX_RANGE_OBS ? base->uiObsCount : MAX_RANGE_OBS;
    ScreenObservations(base->astObs, static_cast<int>(baseCount), m_stBaseList, 1);

    AlignReceiverClocks(m_stBaseList, m_stRoverList);
    ComputeRoverSatellites(m_stRoverList);
    ComputeBaseSatellites(m_stBaseList);
    PairObservations(m_stBaseList, m_stRoverList, *rtk);

    // With too few entries there is no solve, and out keeps the invalid status set above.
    if (PrepareTemplate() == 0) return 0;

    FormDoubleDifferences(m_stPairedBase, m_stPairedRover, m_stTemplate);
    if (out->iStatus == 0) {
        memset(&m_stLastGood, 0, sizeof(m_stLastGood));
        // The good record serves the next epoch as approximate position, velocity reference and
        // motion constraint. It is stored only after the solve, because ComputeVelocity still
        // needs the previous one. Bytes past HEADING_LAST_GOOD_BYTES stay zero.
        memcpy(&m_stLastGood, out, HEADING_LAST_GOOD_BYTES);
    }
    return 1;
}

// Learns the antenna distance from successive RTK results. m_dRtkLength_m follows each new result
// of a kind above 11, while the learned length also asks for the satellite, quality and mode
// conditions below.
void HeadingEngine::UpdateBaselineLength()
{
    if (m_iMode == HeadingMode_VariableLength || m_pstRtk == nullptr) return;
    const StRtkSolution_t& r = m_pstRtk->stSolution;
    // The small addition keeps truncation from losing a millisecond when a product such as 100200
    // comes out just below the whole number.
    const uint32_t t = static_cast<uint32_t>(static_cast<int64_t>(r.dSecOfWeek * 1000.0 + 0.001));
    // The same RTK result can be handed in over several epochs; counting it again would fill the
    // learning count with copies.
    if (t == m_uiLastRtkMs) return;
    m_uiLastRtkMs = t;
    if (r.iRtkKind <= 11) return;
    m_dRtkLength_m = Length(r.adBaseline);
    // The satellites (offset 9196) and the value at 9124 qualify a result
    // for the learned length.
    if (!(r.ausCount[2] > 8 && r.afDop[0] <= 3.0f && static_cast<int32_t>(r.uiMode) == 5)) return;
    if (m_uiLearnedCount == 0) {
        m_dLearnedLength_m = m_dRtkLength_m;
        m_uiLearnedCount = 1;
    } else if (m_uiLearnedCount < 60) {
        // During the first 60 results each length must lie within 0.1 m of the one before, because
        // the learned value is simply replaced each time. A jump starts the count again at 1 and
        // restarts the static mean.
        if (std::fabs(m_dLearnedLength_m - m_dRtkLength_m) > 0.1) {
            m_uiLearnedCount = 1;
            m_uiStaticCount = 0;
        } else {
            ++m_uiLearnedCount;
        }
        m_dLearnedLength_m = m_dRtkLength_m;
    } else {
        // From 60 on it is a running mean: the next result enters with weight 1/61, the one after
        // with 1/62.
        m_dLearnedLength_m = (m_dRtkLength_m + m_uiLearnedCount * m_dLearnedLength_m) / (m_uiLearnedCount + 1);
        ++m_uiLearnedCount;
    }
}

uint32_t HeadingEngine::ScreenObservations(const StRangeObs_t* obs, int count, StObsList_t& list, int baseFlag)
{
    if (m_pclEph == nullptr) {
        list.uCount = 0;
        return 0;
    }
    // The station descriptor is looked at for the base side only; for the rover the flag is false.
    const bool nov = baseFlag != 0 && ContainsText(m_stStation.acDescriptor, sizeof(m_stStation.acDescriptor), "NOV");
    return EngineScreenObservations(obs, count, list, *m_pclEph, EngineObs_Heading, nov);
}

// Keeps the satellites that are an entry of the template or the reference of their group. The
// others cannot form a double difference, so no satellite position is computed for them.
void HeadingEngine::RemoveOutsideTemplate(StObsList_t& list) const
{
    for (int i = 0; i < static_cast<int>(list.uCount) && i < OBS_LIST_ENTRIES; ++i) {
        const unsigned idx = list.astSat[i].usSatIndex;
        const int g = Group(idx);
        bool keep = g >= 0 && m_stTemplate.asRefSat[g] == static_cast<int16_t>(idx);
        for (int k = 0; k < m_stTemplate.usCount && !keep; ++k) keep = m_stTemplate.astEntry[k].usSatIndex == idx;
        if (!keep) ObsListRemoveAt(list, i);
    }
}

uint32_t HeadingEngine::ComputeRoverSatellites(StObsList_t& rover)
{
    if (m_pclEph == nullptr || m_pstRtk == nullptr) {
        memset(&m_stRoverTable, 0, sizeof(m_stRoverTable));
        rover.uCount = 0;
        return 0;
    }
    const double t = m_stRoverCopy.stHeader.uiMsOfWeek / 1000.0;
    // The week difference is included, so the age stays right when the last good solution lies
    // before the week change.
    const double age = (static_cast<double>(rover.usWeek) - m_stLastGood.usWeek) * kSecondsPerWeek_s +
                       (rover.dSecOfWeek - m_stLastGood.dSecOfWeek);
    const double* b = m_pstRtk->stSolution.adBaseline;
    // The last good position is used when it is valid and at most 100 s old. The choice is made
    // before the satellite computation, which takes this position as input.
    if (m_stLastGood.iStatus != 0 || age > kRoverPositionAge_s)
        m_clRoverApprox = CCoord(m_stStation.dX + b[0], m_stStation.dY + b[1], m_stStation.dZ + b[2]);
    else
        m_clRoverApprox = CCoord(m_stLastGood.dX, m_stLastGood.dY, m_stLastGood.dZ);
    RemoveOutsideTemplate(rover);
    return EngineComputeSatellites(rover, t, m_clRoverApprox, *m_pclEph, m_stRoverTable);
}

// Mirror of ComputeRoverSatellites, with the known station coordinates and the base's own epoch
// time. Without ephemerides the table and the list are emptied.
uint32_t HeadingEngine::ComputeBaseSatellites(StObsList_t& base)
{
    if (m_pclEph == nullptr) {
        memset(&m_stBaseTable, 0, sizeof(m_stBaseTable));
        base.uCount = 0;
        return 0;
    }
    const CCoord station(m_stStation.dX, m_stStation.dY, m_stStation.dZ);
    RemoveOutsideTemplate(base);
    return EngineComputeSatellites(base, base.dSecOfWeek, station, *m_pclEph, m_stBaseTable);
}

int32_t HeadingEngine::UpdateEntryKind(StDDEntry_t& e)
{
    // Rows: slot 0 code 12, 3, 0 by slot 1 code 11, 2, 0; columns: slot 2
    // code 10, 1, 0.
    static const int32_t kType[3][3][3] = {
        {{17, 16, 16}, {15, 12, 12}, {12, 12, 12}},
        {{14, 11, 11}, {10, 8, 7}, {10, 6, 3}},
        {{11, 11, 11}, {10, 5, 2}, {10, 1, 0}},
    };
    const int32_t c0 = e.astSlot[0].iCode, c1 = e.astSlot[1].iCode, c2 = e.astSlot[2].iCode;
    // Index 0 stands for integer, 1 for float, and 2 for any other code, which includes an unused
    // slot.
    const int r0 = c0 == AMB_L1_INT ? 0 : (c0 == AMB_L1_FLOAT ? 1 : 2);
    const int r1 = c1 == AMB_L2_INT ? 0 : (c1 == AMB_L2_FLOAT ? 1 : 2);
    const int r2 = c2 == AMB_L3_INT ? 0 : (c2 == AMB_L3_FLOAT ? 1 : 2);
    // Integer in slots 0 and 1 with slot 2 unused reads kType[0][0][2] = 16; a single integer in
    // slot 0 gives 12, and three unused slots give 0.
    e.iType = kType[r0][r1][r2];
    return e.iType;
}

// Used when a group's reference is lost or weaker than its entries. The entry with the highest
// type takes over; on a tie the first one wins, and type 0 is not eligible.
void HeadingEngine::SwitchReference(int g)
{
    StDDList_t& t = m_stTemplate;
    int best = -1;
    int32_t bestType = 0;
    for (int k = 0; k < t.usCount; ++k)
        if (Group(t.astEntry[k].usSatIndex) == g && t.astEntry[k].iType > bestType) {
            best = k;
            bestType = t.astEntry[k].iType;
        }
    if (best < 0) {
        // No entry is fit to be the reference, so the whole group leaves the template.
        t.asRefSat[g] = 0;
        for (int k = 0; k < t.usCount; ++k)
            if (Group(t.astEntry[k].usSatIndex) == g) DDListRemoveAt(t, k);
        return;
    }
    RebaseGroup(g, best);
}

// Looks for an entry that stands higher at the rover than the present reference and has enough
// integer slots. The result is its position in the template, or -1 when the reference should stay.
int HeadingEngine::HigherReferenceEntry(int g, unsigned ref) const
{
    const uint8_t RL = PairingOf(ref);
    if (RL == HEADING_NOT_PAIRED) return -1;
    const StDDList_t& t = m_stTemplate;
    // Integer slots of an entry; -1 when a slot is float (a float reference
    // would make the group's slots float).
    auto integerSlots = [](const StDDEntry_t& e) {
        static const int32_t kInt[OBS_SLOTS] = {AMB_L1_INT, AMB_L2_INT, AMB_L3_INT};
        int n = 0;
        for (int s = 0; s < OBS_SLOTS; ++s) {
            if (e.astSlot[s].iCode == kInt[s]) ++n;
            else if (e.astSlot[s].iCode > 0) return -1;
        }
        return n;
    };
    // A dual-frequency group keeps a dual-frequency reference.
    int need = 0;
    for (int k = 0; k < t.usCount; ++k)
        if (Group(t.astEntry[k].usSatIndex) == g && integerSlots(t.astEntry[k]) > need) need = integerSlots(t.astEntry[k]);
    // Two integer slots suffice even where some entry has three. With entries of 2, 2 and 1
    // integer slots at 40, 55 and 70 deg and a reference at 30 deg, the one at 55 deg is chosen.
    if (need > 2) need = 2;
    int best = -1;
    double bestElev = m_stPairedRover.astSat[RL].dElevation_deg;
    for (int k = 0; k < t.usCount; ++k) {
        const StDDEntry_t& e = t.astEntry[k];
        const uint8_t L = PairingOf(e.usSatIndex);
        // need is 0 when no entry of the group is purely integer, and then nothing qualifies.
        if (Group(e.usSatIndex) != g || L == HEADING_NOT_PAIRED || integerSlots(e) < need || need == 0) continue;
        if (m_stPairedRover.astSat[L].dElevation_deg > bestElev) {
            best = k;
            bestElev = m_stPairedRover.astSat[L].dElevation_deg;
        }
    }
    return best;
}

// Changes a group's differences from the old reference R to the new one B through (E - R) - (B -
// R) = E - B. The old reference becomes an entry only if the caller has appended it first, as
// PrepareTemplate does.
void HeadingEngine::RebaseGroup(int g, int best)
{
    StDDList_t& t = m_stTemplate;
    const StDDEntry_t B = t.astEntry[best];
    for (int k = 0; k < t.usCount; ++k) {
        StDDEntry_t& E = t.astEntry[k];
        if (k == best || Group(E.usSatIndex) != g) continue;
        E.dIonoDD -= B.dIonoDD;
        E.dTropDD -= B.dTropDD;
        for (int s = 0; s < OBS_SLOTS; ++s) {
            StDDSlot_t& es = E.astSlot[s];
            const StDDSlot_t& bs = B.astSlot[s];
            if (bs.iCode > 0 && es.iCode > 0) {
                es.dBias -= bs.dBias;
                // The new value is a difference of two uncertain ones, so the variances add
                // although the biases subtract.
                es.dVariance += bs.dVariance;
                // The lower code wins, so an integer bias combined with a float one counts as
                // float.
                if (bs.iCode < es.iCode) es.iCode = bs.iCode;
            } else if (bs.iCode <= 0 && es.iCode > 0) {
                // The new reference has nothing in this slot, so no difference can be formed there
                // and the entry loses it.
                es.iCode = 0;
            }
        }
    }
    t.asRefSat[g] = static_cast<int16_t>(B.usSatIndex);
    // A satellite cannot be differenced with itself. The entry is removed last, because its
    // position best is still compared in the loop above.
    DDListRemoveAt(t, best);
}

// Fits the RTK template to what both receivers see now. First entries and slots without a pair go,
// then each group's reference is checked and perhaps replaced. Returns the entries left, or 0 for
// two or fewer, since three coordinates need at least three differences.
int HeadingEngine::PrepareTemplate()
{
    StDDList_t& t = m_stTemplate;
    int32_t largest[RTK_SIGNAL_GROUPS] = {0, 0, 0, 0};
    for (int k = 0; k < t.usCount; ++k) {
        StDDEntry_t& e = t.astEntry[k];
        const uint8_t L = PairingOf(e.usSatIndex);
        if (L == HEADING_NOT_PAIRED) {
            DDListRemoveAt(t, k);
            continue;
        }
        bool changed = false;
        for (int s = 0; s < OBS_SLOTS; ++s) {
            // A double difference needs the signal at base and rover; a slot missing on either
            // side is cleared and the entry's type worked out again.
            const bool both = m_stPairedBase.astSat[L].auSlotPresent[s] != 0 && m_stPairedRover.astSat[L].auSlotPresent[s] != 0;
            if (!both && e.astSlot[s].iCode != 0) {
                e.astSlot[s].iCode = 0;
                changed = true;
            }
        }
        if (changed) UpdateEntryKind(e);
        const int g = Group(e.usSatIndex);
        // The strongest type per group is remembered for the comparison with the reference in the
        // second pass.
        if (g >= 0 && e.iType > largest[g]) largest[g] = e.iType;
    }
    if (t.usCount <= 2) return 0;

    for (int g = 0; g < RTK_SIGNAL_GROUPS; ++g) {
        const unsigned r = t.asRefSat[g] > 0 ? static_cast<unsigned>(t.asRefSat[g]) : 0u;
        if (r == 0) continue;
        const uint8_t L = PairingOf(r);
        // The old reference has no observations left, so it is replaced without being kept as an
        // entry.
        if (L == HEADING_NOT_PAIRED) {
            SwitchReference(g);
        } else {
            int32_t F, I;
            ReferenceTypes(m_stPairedRover.astSat[L], F, I);
            // The reference has no type of its own in the template, so it is given the integer or
            // float type for its slots, whichever matches the group's best entry.
            const int32_t J = largest[g] < 9 ? F : I;
            // The solve weighs each double difference on its own, so the
            // reference's multipath and phase-centre error enters every
            // difference of the group alike: a reference below an integer
            // entry of its group gives way to the highest such entry.
            const int higher = J >= largest[g] ? HigherReferenceEntry(g, r) : -1;
            if ((J < largest[g] || higher >= 0) && t.usCount < RTK_SOL_SAT_ENTRIES) {
                StDDEntry_t& e = t.astEntry[t.usCount];
                // The old reference joins the list with zero bias and zero corrections, its
                // difference with itself. Rebasing then turns these into proper values against the
                // new reference, so the satellite is not lost.
                memset(&e, 0, sizeof(e));
                e.usSatIndex = static_cast<uint16_t>(r);
                e.astSlot[0].iCode = (J == 12 || J == 15 || J == 16) ? AMB_L1_INT : ((J == 3 || J == 6 || J == 7) ? AMB_L1_FLOAT : 0);
                e.astSlot[1].iCode = (J == 11 || J == 14 || J == 16) ? AMB_L2_INT : ((J == 2 || J == 5 || J == 7) ? AMB_L2_FLOAT : 0);
                e.astSlot[2].iCode = (J == 10 || J == 14 || J == 15) ? AMB_L3_INT : ((J == 1 || J == 5 || J == 6) ? AMB_L3_FLOAT : 0);
                e.iType = J;
                t.usCount = static_cast<uint16_t>(t.usCount + 1);
                if (higher >= 0) RebaseGroup(g, higher);
                else SwitchReference(g);
            }
        }
        // Read again because the reference may have been replaced just above.
        const unsigned ref = t.asRefSat[g] > 0 ? static_cast<unsigned>(t.asRefSat[g]) : 0u;
        const uint8_t RL = PairingOf(ref);
        if (ref == 0 || RL == HEADING_NOT_PAIRED) continue;
        for (int s = 0; s < OBS_SLOTS; ++s) {
            // What the reference does not track cannot be differenced for any entry of the group,
            // so the slot is cleared throughout.
            if (m_stPairedRover.astSat[RL].auSlotPresent[s] != 0) continue;
            for (int k = 0; k < t.usCount; ++k)
                if (Group(t.astEntry[k].usSatIndex) == g) t.astEntry[k].astSlot[s].iCode = 0;
        }
    }
    // The second pass can remove entries too, so the minimum is tested again.
    return t.usCount <= 2 ? 0 : t.usCount;
}

// Asks for a last good solution and an RTK result with types above 9. Since iVelType is the lower
// type of two solutions, two strong ones in succession are needed.
bool HeadingEngine::ConstraintConditions() const
{
    return m_pstRtk != nullptr && m_stLastGood.iStatus == 0 && m_stLastGood.iAmbType > 9 && m_stLastGood.iVelType > 9 &&
           m_pstRtk->stSolution.iRtkKind > 9;
}

// Sets up and runs the solve, with the base as side A and the rover as side B. The start vector
// and the weights in m_adW are prepared here; ConstrainNormal uses the weights.
int HeadingEngine::FormDoubleDifferences(const StObsList_t& sideA, const StObsList_t& sideB, StDDList_t& list)
{
    if (m_pstRtk == nullptr || m_pstOut == nullptr) return 1;
    const StRtkSolution_t& r = m_pstRtk->stSolution;
    StDDSolverSetup_t s;
    s.iEngine = DDEngine_Heading;
    s.pstTableA = &m_stBaseTable;
    s.pstTableB = &m_stRoverTable;
    s.pucPairing = m_aucPairing;
    s.clAnchor = CCoord(m_stStation.dX, m_stStation.dY, m_stStation.dZ);
    s.dBaseline2_m2 = r.adBaseline[0] * r.adBaseline[0] + r.adBaseline[1] * r.adBaseline[1] + r.adBaseline[2] * r.adBaseline[2];
    const double* x0 = r.adBaseline;
    // The RTK baseline is the normal start. When it is older than a strong last heading solution,
    // that solution's vector is closer in time and is used.
    if (m_stLastGood.iAmbType > 9 && r.dSecOfWeek < m_stLastGood.dSecOfWeek) x0 = m_stLastGood.adVector_m;
    for (int c = 0; c < 3; ++c) s.adX0[c] = x0[c];

    memset(m_adW, 0, sizeof(m_adW));
    m_bConstrained = (m_iMode == HeadingMode_LowDynamic || m_iMode == HeadingMode_Tractor) && ConstraintConditions();
    if (m_bConstrained) {
        double dt = m_pstOut->dSecOfWeek - m_stLastGood.dSecOfWeek;
        // Just after the week change the difference is about -604800 s and is brought back to a
        // small positive one.
        if (dt < -86400.0) dt += kSecondsPerWeek_s;
        double s2 = 1.0;
        if (m_stLastGood.iVelStatus == 0) {
            s2 = m_stLastGood.dHorSpeed_mps * m_stLastGood.dHorSpeed_mps + m_stLastGood.dVertSpeed_mps * m_stLastGood.dVertSpeed_mps;
            // The floor of (5 mm/s)^2 keeps the weight finite for an antenna at rest, where the
            // speed would be zero.
            if (!(s2 >= 2.5e-5)) s2 = 2.5e-5;
        }
        // Outside this span the computed weight stays zero, since the last vector says little
        // about the present one.
        if (dt >= 0.01 && dt < 10.0) {
            for (int c = 0; c < 3; ++c) s.adX0[c] = m_stLastGood.adVector_m[c];
            const double d = dt < 0.1 ? 0.01 : dt * dt;
            // Speed times elapsed time is the expected change of the vector: 2 m/s over 0.2 s is
            // 0.4 m, a weight of 1 / 0.16 = 6.25. Below 0.1 s the time counts as 0.1 s.
            const double w = 1.0 / (s2 * d);
            m_adW[0] = m_adW[4] = m_adW[8] = w;
        }
    }
    return DDFormDoubleDifferences(s, *this, sideA, sideB, list);
}

// Adds the motion weights to the normal matrix N, which holds the solution nearer to its start
// vector. Whether they are added depends on the mode and on how many observations have been
// excluded.
void HeadingEngine::ConstrainNormal(double N[9], int n, int excluded)
{
    if (!m_bConstrained) return;
    if (m_iMode == HeadingMode_LowDynamic) {
        // Integer division: with n = 9 up to two exclusions are allowed, with n = 12 or more up to
        // three.
        if (!(excluded < 4 && excluded < n / 3)) return;
        const double t = 1.33 * (N[0] + N[4] + N[8]);
        for (int i = 0; i < 3; ++i)
            if (m_adW[4 * i] < t) m_adW[4 * i] = t;
    } else if (m_iMode == HeadingMode_Tractor) {
        // One excluded observation is enough to leave the constraint out in this mode.
        if (excluded != 0) return;
    } else {
        return;
    }
    for (int i = 0; i < 9; ++i) N[i] += m_adW[i];
}

void HeadingEngine::Converged(StDDList_t& list, const double x[3], const double Q[9], double)
{
    FillSolution(list, x, Q);
}

// Completes the output record. The attitude comes before the quality test, which needs the
// baseline length from it, and the velocity comes last because it takes over the type that may
// have been lowered.
int HeadingEngine::FillSolution(const StDDList_t& list, const double x[3], const double Q[9])
{
    if (m_pstOut == nullptr || m_pstRtk == nullptr) return 1;
    StArtkSolution_t& out = *m_pstOut;
    const StRtkSolution_t& rtk = m_pstRtk->stSolution;
    out.usWeek = m_stPairedRover.usWeek;
    out.dSecOfWeek = m_stPairedRover.dSecOfWeek;
    out.usTracked = m_usTracked;
    out.uiStationId = static_cast<uint32_t>(m_stStation.iStationId);
    // In this engine the field carries the mode number instead of an age.
    out.fSolAge_s = static_cast<float>(m_iMode);
    double age = m_stPairedRover.dSecOfWeek - rtk.dSecOfWeek;
    // Across the week change, 0.2 s minus 604799.8 s becomes 0.4 s.
    if (age < -302400.0) age += kSecondsPerWeek_s;
    out.fDiffAge_s = static_cast<float>(age);

    for (int c = 0; c < 3; ++c) out.adVector_m[c] = x[c];
    out.dX = m_stStation.dX + x[0];
    out.dY = m_stStation.dY + x[1];
    out.dZ = m_stStation.dZ + x[2];
    m_clRoverApprox = CCoord(out.dX, out.dY, out.dZ);
    const StGeodeticPos_t geo = m_clRoverApprox.ToGeodetic();
    out.dLat = geo.dLat;
    out.dLon = geo.dLon;
    out.dHeight = geo.dHeight;
    DDEnuRotation(geo.dLat, geo.dLon, m_adRoverRot);
    // Rounding can leave a tiny negative variance, and the absolute value keeps the square root
    // from giving NaN.
    for (int i = 0; i < 3; ++i) out.afStdXyz_m[i] = static_cast<float>(std::sqrt(std::fabs(Q[4 * i])));
    double M[9];
    DDRotate(m_adRoverRot, Q, M);
    for (int i = 0; i < 3; ++i) out.afStdNeu_m[i] = static_cast<float>(std::sqrt(std::fabs(M[4 * i])));

    // In static mode the attitude is taken from the RTK baseline, while adVector_m above still
    // holds the vector solved here.
    const double* b = m_iMode == HeadingMode_Static ? rtk.adBaseline : x;
    ComputeAttitude(b, Q);

    EngineFillSatelliteLists(list, out, rtk.uiMode, true);
    EngineComputeDop(out, m_stRoverTable, m_adRoverRot);
    out.fElevMask_deg = static_cast<float>(m_dElevMask_deg);

    int32_t t = out.iAmbType;
    // The number of entries asked for follows the reliability setting: 1 and 2 give 4, 3 gives 5,
    // 4 and above give 7.
    int m = 2 * m_pstRtk->iReliability - 1;
    if (m < 4) m = 4;
    if (m > 7) m = 7;
    const double L = out.stHeading.fBaselineLen_m;
    if (t >= 9) {
        // A strong type is kept only with a PDOP up to 10, a summed variance up to 0.25 m^2,
        // enough entries, and a length within 0.2 m of the RTK length. From 60 learned results on,
        // the learned length is tested as well.
        bool keep = out.fPdop <= 10.0f && Q[0] + Q[4] + Q[8] <= 0.25 && list.usCount >= m;
        if (keep && m_iMode != HeadingMode_VariableLength)
            keep = std::fabs(L - m_dRtkLength_m) <= 0.2 &&
                   (m_uiLearnedCount < 60 || std::fabs(L - m_dLearnedLength_m) <= 0.2);
        if (!keep) t = DDLoweredType(t, 3);
    }
    out.iAmbType = t;
    out.uiPosType = RtkKindToPosType(static_cast<unsigned>(t > 0 ? t : 0));

    if (m_iMode == HeadingMode_Static && t > 8) {
        StHeadingExtra_t& h = out.stHeading;
        // The first value seeds the means and is put out unchanged; smoothing starts with the
        // second.
        if (m_uiStaticCount == 0) {
            m_uiStaticCount = 1;
            m_dMeanLength_m = h.fBaselineLen_m;
            m_dMeanHeading_deg = h.fHeading_deg;
            m_dMeanPitch_deg = h.fPitch_deg;
        } else {
            const double c = m_uiStaticCount;
            m_dMeanLength_m = (h.fBaselineLen_m + c * m_dMeanLength_m) / (c + 1.0);
            // Headings are averaged on the circle: the new value enters by its
            // shortest angular distance from the mean, so 359 and 1 give 0.
            double dh = h.fHeading_deg - m_dMeanHeading_deg;
            // Brings the difference into -180 to 180: from 350 to 10 deg, -340 becomes +20.
            dh -= 360.0 * std::floor((dh + 180.0) / 360.0);
            m_dMeanHeading_deg += dh / (c + 1.0);
            // The mean may have stepped over north, so it is brought back to 0 to 360.
            m_dMeanHeading_deg -= 360.0 * std::floor(m_dMeanHeading_deg / 360.0);
            m_dMeanPitch_deg = (h.fPitch_deg + c * m_dMeanPitch_deg) / (c + 1.0);
            ++m_uiStaticCount;
            h.fBaselineLen_m = static_cast<float>(m_dMeanLength_m);
            h.fHeading_deg = static_cast<float>(m_dMeanHeading_deg);
            h.fPitch_deg = static_cast<float>(m_dMeanPitch_deg);
        }
    }
    ComputeVelocity(out, m_stLastGood, m_adRoverRot);
    return 1;
}

// Turns the baseline into north, east, up at the base and derives length, heading, pitch and their
// deviations. The axes are those of the base, not of the rover as for the position deviations in
// FillSolution.
void HeadingEngine::ComputeAttitude(const double b[3], const double Q[9])
{
    if (m_pstOut == nullptr) return;
    StHeadingExtra_t& h = m_pstOut->stHeading;
    // The base's geodetic position goes into the engine's station copy.
    const StGeodeticPos_t g = CCoord(m_stStation.dX, m_stStation.dY, m_stStation.dZ).ToGeodetic();
    m_stStation.dLat = g.dLat;
    m_stStation.dLon = g.dLon;
    m_stStation.dHeight = g.dHeight;
    DDEnuRotation(g.dLat, g.dLon, m_adBaseRot);
    double v[3];
    for (int r = 0; r < 3; ++r) v[r] = m_adBaseRot[3 * r] * b[0] + m_adBaseRot[3 * r + 1] * b[1] + m_adBaseRot[3 * r + 2] * b[2];
    const double n = v[0], e = v[1], u = v[2];
    for (int r = 0; r < 3; ++r) h.adBaselineNeu_m[r] = v[r];
    const double h2 = n * n + e * e;
    const double L = std::sqrt(h2 + u * u);
    // With east as the first argument the angle runs clockwise from north: 1 m west and 0 m north
    // gives -90, which becomes 270.
    double heading = std::atan2(e, n) * kRadToDegIcd;
    if (heading < 0.0) heading += 360.0;
    h.fBaselineLen_m = static_cast<float>(L);
    h.fHeading_deg = static_cast<float>(heading);
    // Positive when the rover antenna is higher than the base antenna.
    h.fPitch_deg = static_cast<float>(std::atan2(u, std::sqrt(h2)) * kRadToDegIcd);
    double M[9];
    DDRotate(m_adBaseRot, Q, M);
    const double Mnn = M[0], Mne = M[1], Mnu = M[2], Mee = M[4], Meu = M[5], Muu = M[8];
    // A vertical (or zero) baseline has no heading deviation to give.
    if (h2 > kVerticalLimit_m2) {
        // First-order propagation of the covariance. For 2 m due north and an east variance of
        // 1e-4 m^2, vh is 4e-4 / 16 = 2.5e-5, a deviation of about 0.29 deg; a longer baseline
        // makes it smaller.
        const double vh = (n * n * Mee - 2.0 * n * e * Mne + e * e * Mnn) / (h2 * h2);
        // For a level baseline this reduces to the up variance divided by the squared length.
        const double vp = (h2 * Muu - 2.0 * u * (n * Mnu + e * Meu) + u * u * (n * n * Mnn + 2.0 * n * e * Mne + e * e * Mee) / h2) /
                          (L * L * L * L);
        h.fHeadingStd_deg = static_cast<float>(std::sqrt(std::fabs(vh)) * kRadToDegIcd);
        h.fPitchStd_deg = static_cast<float>(std::sqrt(std::fabs(vp)) * kRadToDegIcd);
    } else {
        h.fHeadingStd_deg = 0.0f;
        h.fPitchStd_deg = 0.0f;
    }
}

// Velocity from the change between two baseline vectors, hence relative to the base. All outputs
// are first set to invalid and zero, so each early return leaves a consistent record.
void HeadingEngine::ComputeVelocity(StArtkSolution_t& cur, const StArtkSolution_t& prev, const double R[9])
{
    cur.iVelStatus = 1;
    cur.iVelType = 0;
    cur.fVelLatency_s = 0.0f;
    for (int i = 0; i < 3; ++i) {
        cur.adVelXyz_mps[i] = cur.adVelNeu_mps[i] = 0.0;
        cur.afVelStdXyz_mps[i] = cur.afVelStdNeu_mps[i] = 0.0f;
    }
    cur.dHorSpeed_mps = cur.dVertSpeed_mps = cur.dTrack_deg = 0.0;
    if (prev.iStatus != 0 || cur.iStatus != 0) return;
    // The velocity is no better than the weaker of the two solutions, so the lower type is taken.
    cur.iVelType = cur.iAmbType < prev.iAmbType ? cur.iAmbType : prev.iAmbType;
    double dt = cur.dSecOfWeek - prev.dSecOfWeek;
    if (dt < -302400.0) dt += kSecondsPerWeek_s;
    // The same epoch twice, or one going back in time, gives no usable interval; the velocity
    // stays invalid.
    if (dt < 0.001) return;
    cur.iVelStatus = 0;
    for (int i = 0; i < 3; ++i) cur.adVelXyz_mps[i] = (cur.adVector_m[i] - prev.adVector_m[i]) / dt;
    // A mean velocity belongs to the middle of the interval, so at one solution per second it is
    // 0.5 s old.
    cur.fVelLatency_s = static_cast<float>(dt / 2.0);
    for (int r = 0; r < 3; ++r)
        cur.adVelNeu_mps[r] = R[3 * r] * cur.adVelXyz_mps[0] + R[3 * r + 1] * cur.adVelXyz_mps[1] + R[3 * r + 2] * cur.adVelXyz_mps[2];
    cur.dHorSpeed_mps = std::sqrt(cur.adVelNeu_mps[0] * cur.adVelNeu_mps[0] + cur.adVelNeu_mps[1] * cur.adVelNeu_mps[1]);
    cur.dVertSpeed_mps = cur.adVelNeu_mps[2];
    double track = std::atan2(cur.adVelNeu_mps[1], cur.adVelNeu_mps[0]) * kRadToDegIcd;
    if (track < 0.0) track += 360.0;
    cur.dTrack_deg = track;
    for (int i = 0; i < 3; ++i) {
        // The deviations are added directly, which is larger than their root sum of squares: 0.01
        // m and 0.01 m over 0.2 s give 0.1 m/s.
        cur.afVelStdXyz_mps[i] = static_cast<float>((cur.afStdXyz_m[i] + prev.afStdXyz_m[i]) / dt);
        cur.afVelStdNeu_mps[i] = static_cast<float>((cur.afStdNeu_m[i] + prev.afStdNeu_m[i]) / dt);
    }
}
