// ARTKEngine: the epoch - taking RTK results as references, the steps of
// each epoch, the completion of the solution record and the hand-over of a
// good epoch as the next reference.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engines/relative/artk/ARTKEngine.h"
#include "gnss/constants/GnssConstants.h"
#include "gnss/ephem/Ephemeris.h"
#include "gnss/sollog/SolutionLogBodies.h"
#include "gnss/time/EpochStep.h"
#include "common/util/MathConstants.h"

namespace {
// Ceiling of the two consecutive-epoch counters: they stay at 256 instead of running on and
// wrapping to 0.
constexpr uint16_t kCountMax = 256;

// Difference of two seconds-of-week values, with one week added when it falls below wrapBelow.
// With -302400, later 10 and earlier 604790 give -604780 and so 20 s. A small negative difference
// stays negative, which lets callers see that the order is reversed.
double SecondsBetween(double later, double earlier, double wrapBelow)
{
    double d = later - earlier;
    if (d < wrapBelow) d += kSecondsPerWeek_s;
    return d;
}

} // namespace

// Ends in Reset, which copies the elevation mask into both solutions, so the mask must have its
// value before this runs.
void ARTKEngine::InitEngineState()
{
    m_uiAgeLimit_s = 100;
    m_pstRover = nullptr;
    memset(&m_stCurObs, 0, sizeof(m_stCurObs));
    m_usBaseWeek = 0;
    m_dBaseSec = 0.0;
    memset(&m_stRefObs, 0, sizeof(m_stRefObs));
    memset(&m_stRefBlock, 0, sizeof(m_stRefBlock));
    m_usTracked = 0;
    memset(&m_stRtk, 0, sizeof(m_stRtk));
    m_bHaveRtk = false;
    m_pstOut = nullptr;
    memset(m_adRot, 0, sizeof(m_adRot));
    static const StIonoParams_t kDefaultIono = [] {
        StIonoParams_t p;
        memset(&p, 0, sizeof(p));
        const double a[4] = {7.450580596923828e-09, -1.490116119384766e-08, -5.960464477539063e-08, 1.192092895507813e-07};
        const double b[4] = {90112, -65536, -131072, 458752};
        for (int i = 0; i < 4; ++i) {
            p.dAlpha[i] = a[i];
            p.dBeta[i] = b[i];
        }
        return p;
    }();
    m_stIono = kDefaultIono;
    m_usConsecutive = 0;
    m_usConsecutiveVel = 0;
    Reset(0);
}

void ARTKEngine::Reset(int)
{
    memset(&m_stRefSol, 0, sizeof(m_stRefSol));
    memset(&m_stLastSol, 0, sizeof(m_stLastSol));
    // Zero means computed, so a cleared record would pass for a solution at the Earth's centre:
    // both statuses must be set to 1 after the memset.
    for (StArtkSolution_t* s : {&m_stRefSol, &m_stLastSol}) {
        s->iStatus = 1;
        s->iVelStatus = 1;
        s->fElevMask_deg = static_cast<float>(m_dElevMask_deg);
    }
    memset(m_adRefCov, 0, sizeof(m_adRefCov));
    memset(m_aiTrop, 0, sizeof(m_aiTrop));
    memset(m_aiObliq, 0, sizeof(m_aiObliq));
    m_iRefBank = 0;
    m_usT0Week = 0;
    m_dT0Sec = 0.0;
    m_iLastHeadingFlag = 0;
    m_iNewRef = 0;
}

void ARTKEngine::StartAfresh()
{
    // InitEngineState puts the age limit and the ionosphere record back to their defaults, so both
    // are saved across it.
    const uint32_t limit = m_uiAgeLimit_s;
    const StIonoParams_t iono = m_stIono;
    InitEngineState();
    m_uiAgeLimit_s = limit;
    m_stIono = iono;
    memset(&m_stDD, 0, sizeof(m_stDD));
    memset(&m_stCurTable, 0, sizeof(m_stCurTable));
    memset(&m_stRefTable, 0, sizeof(m_stRefTable));
    memset(&m_stPairedRef, 0, sizeof(m_stPairedRef));
    memset(&m_stPairedCur, 0, sizeof(m_stPairedCur));
    // Zero is not the mark for an unpaired satellite; the entries are single bytes, so memset can
    // write the mark itself.
    memset(m_aucPairing, ARTK_NOT_PAIRED, sizeof(m_aucPairing));
    m_clApproxPos = CCoord();
    m_clAnchor = CCoord();
    m_dClock_s = 0.0;
    m_dBaseline2_m2 = 0.0;
    m_dBaseAge_s = 0.0;
    memset(m_adX, 0, sizeof(m_adX));
    memset(m_adCov, 0, sizeof(m_adCov));
    m_dSigma0 = 0.0;
    // Zero switches off the backward test for the next epoch, and ProcessEpoch then takes that
    // epoch's time as the new mark.
    m_dLastRover_s = 0.0;
}

int ARTKEngine::SetIonoParams(const StIonoParams_t& p)
{
    const double la[4] = {std::ldexp(1.0, -23), std::ldexp(1.0, -20), std::ldexp(1.0, -17), std::ldexp(1.0, -17)};
    const double lb[4] = {std::ldexp(1.0, 18), std::ldexp(1.0, 21), std::ldexp(1.0, 23), std::ldexp(1.0, 23)};
    // The comparisons are negated so that a NaN coefficient is refused as well. Nothing is stored
    // until all eight have passed, so a refused record leaves the earlier one in force.
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(p.dAlpha[i]) <= la[i]) || !(std::fabs(p.dBeta[i]) <= lb[i])) return 0;
    m_stIono = p;
    // Only the reference bank needs this: ProcessEpoch builds the other bank anew for each epoch
    // it solves.
    BuildAtmosphereTables(m_stRefObs, m_stRefSol.dLat, m_stRefSol.dLon, m_stRefSol.dHeight, m_iRefBank);
    return 1;
}

// Turns a usable RTK result into the reference: solution, observations, station block, satellite
// table, covariance and atmosphere bank 0. A result that is refused leaves the present reference
// in place. m_iNewRef tells FillSolution that the reference has just been replaced, which changes
// what the velocity is differenced against.
void ARTKEngine::TakeMatchedResult(const StEpochRec_t& rtk)
{
    m_iNewRef = 0;
    const StRtkSolution_t& s = rtk.stSolution;
    if (s.uiMode == 0 || s.iRtkKind == 0 || s.uiPosType < 32 || s.uiPosType > 50) return;
    // False only for NaN, which would otherwise reach the floor comparison and the ages below.
    if (!(s.dSecOfWeek == s.dSecOfWeek)) return;
    // A position or covariance that is not a number cannot anchor anything.
    for (double v : {s.dX, s.dY, s.dZ, s.dLat, s.dLon, s.dHeight})
        if (!std::isfinite(v)) return;
    for (float v : s.afCov)
        if (!std::isfinite(v)) return;
    // One result is taken per whole second. The 0.001 absorbs rounding in the time: 99.9995 and
    // 100.0 both give 100 and count as the same result.
    if (m_bHaveRtk && std::floor(s.dSecOfWeek + 0.001) == std::floor(m_stRtk.stSolution.dSecOfWeek + 0.001)) return;
    const double roverSec = m_pstRover != nullptr ? m_pstRover->stHeader.uiMsOfWeek / 1000.0 : s.dSecOfWeek;
    // m_dBaseSec still belongs to the result taken before this one; it is overwritten only further
    // down. The age therefore says whether the present chain is still within its limit.
    const double age = SecondsBetween(roverSec, m_dBaseSec, -86400.0);
    // A result of kind 8 or lower does not displace a chain whose last solution was computed with
    // an integer type, as long as that chain's base data are young enough. Once an epoch fails,
    // m_stLastSol has status 1 and such a result is accepted again.
    if (s.iRtkKind <= 8 && age <= m_uiAgeLimit_s && m_stLastSol.iStatus == 0 && m_stLastSol.iAmbType > 8) return;

    m_stRtk = rtk;
    m_bHaveRtk = true;
    EpochRecRebuildIndex(m_stRtk);
    m_usBaseWeek = m_stRtk.stBaseObs.usWeek;
    m_dBaseSec = m_stRtk.stBaseObs.dSecOfWeek;
    EpochRecLoad2(m_stRtk, m_stRefObs, m_stRefBlock, m_stRefTable);

    StArtkSolution_t& r = m_stRefSol;
    r.usWeek = s.usWeek;
    r.dSecOfWeek = s.dSecOfWeek;
    r.iStatus = 0;
    r.iAmbType = s.iRtkKind;
    r.uiMode = s.uiMode;
    r.uiPosType = s.uiPosType;
    r.usUsed = s.ausCount[1];
    for (int i = 0; i < 3; ++i) {
        r.adVector_m[i] = s.adBaseline[i];
        r.afStdNeu_m[i] = s.afStd[i];
        r.afStdXyz_m[i] = s.afCov[i];
    }
    r.dLat = s.dLat;
    r.dLon = s.dLon;
    r.dHeight = s.dHeight;
    r.dX = s.dX;
    r.dY = s.dY;
    r.dZ = s.dZ;
    // FillSolution adds this to the covariance of its own solve. CommitEpoch does not touch it, so
    // it stays that of the RTK result while own solutions take over as reference.
    for (int i = 0; i < 9; ++i) m_adRefCov[i] = s.afCov[i];
    BuildAtmosphereTables(m_stRefObs, s.dLat, s.dLon, s.dHeight, 0);
    m_iRefBank = 0;
    m_iNewRef = 1;

    // A heading or moving-base RTK process: extrapolated integer solutions
    // age out after 50 s.
    const int32_t w = m_stRtk.iBaseRingMode;
    StArtkSolution_t& last = m_stLastSol;
    // T0 is the time of the first integer result in ring mode 1; week 0 with zero seconds means
    // not set.
    const bool t0Set = m_usT0Week != 0 || m_dT0Sec > 1e-6;
    if (last.iAmbType > 8) {
        // The lowered type reaches the velocity type, through ComputeVelocity, and the test above
        // when the next result arrives. The first branch goes by the age of the base data with the
        // mode at 0 both times. The second applies on leaving mode 1 and counts from T0: T0 at 100
        // s and a result at 151 s give 51 s, so the type is lowered.
        if (w == 0 && m_iLastHeadingFlag == 0 && last.fDiffAge_s > 50.0f) last.iAmbType = DDLoweredType(last.iAmbType, 7);
        else if (m_iLastHeadingFlag == 1 && w != 1 && t0Set &&
                 (static_cast<double>(s.usWeek) - m_usT0Week) * kSecondsPerWeek_s + (s.dSecOfWeek - m_dT0Sec) > 50.0)
            last.iAmbType = DDLoweredType(last.iAmbType, 7);
    }
    m_iLastHeadingFlag = w;
    if (w == 1) {
        // Later results in mode 1 do not move T0, so the times measured from it cover the whole
        // stretch; any other mode clears it.
        if (!t0Set && s.iRtkKind > 8) {
            m_usT0Week = s.usWeek;
            m_dT0Sec = s.dSecOfWeek;
        }
    } else {
        m_usT0Week = 0;
        m_dT0Sec = 0.0;
    }
}

// The RTK result is taken before anything else is prepared, so a new reference already serves this
// same epoch. A null rover, ephemeris or output returns 0 with the output untouched.
int ARTKEngine::ProcessEpoch(const StRangeEpoch_t* rover, CEphemeris* eph, int, const StEpochRec_t* rtk,
                             StArtkSolution_t* out)
{
    if (rover == nullptr || eph == nullptr || out == nullptr) return 0;
    // The one rule for an epoch behind the last one: further back than a
    // late epoch, the reference, the last solution (which the velocity is
    // differenced against) and the RTK result all belong to a later time.
    const double roverTime_s = rover->stHeader.usWeek * kSecondsPerWeek_s + rover->stHeader.uiMsOfWeek / 1000.0;
    if (m_dLastRover_s > 0.0 && StepOfEpoch(roverTime_s, m_dLastRover_s) == EpochStep::Back) StartAfresh();
    // The mark only moves forward, so a slightly late epoch does not lower it. After StartAfresh
    // it is 0 and takes the earlier time here.
    if (roverTime_s > m_dLastRover_s) m_dLastRover_s = roverTime_s;
    m_pstRover = rover;
    if (rtk != nullptr) TakeMatchedResult(*rtk);
    const double roverSec = rover->stHeader.uiMsOfWeek / 1000.0;

    // The record starts as a copy of the reference, so fields the solve does not rewrite keep the
    // reference's values, whether or not this epoch is solved.
    if (m_stRefSol.iStatus == 0) {
        *out = m_stRefSol;
        double since = roverSec - m_stRefSol.dSecOfWeek;
        if (since < 0.0) since += kSecondsPerWeek_s;
        out->fSolAge_s = static_cast<float>(since);
    } else {
        memset(out, 0, sizeof(*out));
    }
    // A good reference has just brought its status 0 along, so both statuses must be set back to
    // not computed.
    out->iStatus = 1;
    out->iVelStatus = 1;
    out->usWeek = rover->stHeader.usWeek;
    out->dSecOfWeek = roverSec;
    uint16_t tracked = 0;
    unsigned prev = 0;
    const int nObs = rover->uiObsCount < static_cast<uint32_t>(MAX_RANGE_OBS) ? static_cast<int>(rover->uiObsCount) : MAX_RANGE_OBS;
    for (int i = 0; i < nObs; ++i) {
        const unsigned sat = rover->astObs[i].usSatIndex;
        // Counts changes of index, so the signals of one satellite must lie next to each other: 5,
        // 5, 7 counts two, but 5, 7, 5 counts three.
        if (sat != 0 && sat != prev) ++tracked;
        prev = sat;
    }
    m_usTracked = tracked;
    out->usTracked = tracked;
    out->usMultiFreq = 0;
    out->usUsed = 0;
    out->uiSignalMask = 0;
    out->stArtk.usGoodCount = 0;
    out->stArtk.usGoodVelCount = 0;

    const double baseAge = (static_cast<double>(rover->stHeader.usWeek) - m_usBaseWeek) * kSecondsPerWeek_s + (roverSec - m_dBaseSec);
    // Written as a negated comparison so that a NaN age also ends the epoch. Base data newer than
    // the rover give a negative age and pass.
    if (m_stRefSol.iStatus != 0 || !(baseAge <= m_uiAgeLimit_s)) {
        m_usConsecutive = m_usConsecutiveVel = 0;
        // Storing the failed record, status 1, keeps a later velocity from being differenced
        // across the failure when a new reference arrives.
        m_stLastSol = *out;
        return 0;
    }
    m_pclEph = eph;
    m_clApproxPos = CCoord(m_stRefSol.dX, m_stRefSol.dY, m_stRefSol.dZ);

    StObsList_t& cur = m_stCurObs;
    memset(&cur, 0, sizeof(cur));
    cur.usWeek = rover->stHeader.usWeek;
    cur.dSecOfWeek = roverSec;
    ScreenObservations(rover->astObs, nObs, cur);
    ComputeSatellites(cur, roverSec);
    // A reference satellite computed with another ephemeris issue is
    // computed again with the current one.
    const CCoord refPos(m_stRefBlock.dX, m_stRefBlock.dY, m_stRefBlock.dZ);
    // Both epochs of a satellite must use the same ephemeris issue, or the difference between the
    // two issues' orbits and clocks would enter the time difference as if the rover had moved.
    for (uint32_t i = 0; i < m_stCurTable.uCount && i < static_cast<uint32_t>(CHANNEL_TABLE_ENTRIES); ++i) {
        const StSatPos_t& c = m_stCurTable.astSat[i];
        StSatPos_t* r = ChannelTableFind(m_stRefTable, c.usSatIndex);
        if (r == nullptr || r->usIode == c.usIode) continue;
        const StSatObs_t* e = nullptr;
        for (uint32_t k = 0; k < m_stRefObs.uCount && k < static_cast<uint32_t>(OBS_LIST_ENTRIES); ++k)
            if (m_stRefObs.astSat[k].usSatIndex == c.usSatIndex) e = &m_stRefObs.astSat[k];
        if (e == nullptr) continue;
        int s = -1;
        // The first occupied slot is enough: its pseudorange serves only for the travel time, for
        // example 21000 km / c = 0.07 s, and that is subtracted from the reference time to get the
        // transmission time.
        for (int k = 0; k < OBS_SLOTS && s < 0; ++k)
            if (e->auSlotPresent[k] != 0) s = k;
        if (s < 0) continue;
        const bool pseudo = c.usSatIndex >= ENGINE_PSEUDO_FIRST && c.usSatIndex <= ENGINE_PSEUDO_LAST;
        const double tau = e->astSlot[s].dPsr / kSpeedOfLight_mps;
        StSatPos_t p;
        memset(&p, 0, sizeof(p));
        // Pseudo satellites are asked for under an index 50 higher. On failure the old entry stays
        // in the table.
        if (eph->ComputeSatPos(pseudo ? c.usSatIndex + 50u : c.usSatIndex, 0xFFFF, 1, m_stRefObs.dSecOfWeek - tau, tau,
                               refPos, p, 1, 0) == 0)
            continue;
        // Puts back the list's own index in place of the shifted one, so that the table entry can
        // still be found; the elevation is taken from the current epoch.
        p.usSatIndex = c.usSatIndex;
        p.fElevation = c.fElevation;
        *r = p;
    }

    EstimateReceiverClock(cur);
    // The current epoch goes into the bank the reference does not occupy, since the double
    // differences need both.
    BuildAtmosphereTables(cur, m_stRefSol.dLat, m_stRefSol.dLon, m_stRefSol.dHeight, (m_iRefBank + 1) % 2);
    PairEpochs(m_stRefObs, cur);
    // Three position components are unknown, so at least three double differences are needed.
    if (BuildDoubleDifferenceList() > 2) {
        // The steps below write through this pointer: FillSolution does nothing without it and
        // CommitEpoch dereferences it unchecked. It is cleared after use because the record
        // belongs to the caller.
        m_pstOut = out;
        m_clAnchor = refPos;
        m_dBaseline2_m2 = 0.0;
        for (int i = 0; i < 3; ++i) m_dBaseline2_m2 += m_stRtk.stSolution.adBaseline[i] * m_stRtk.stSolution.adBaseline[i];
        m_dBaseAge_s = roverSec - m_dBaseSec;
        // The return value is not needed: CommitEpoch reads the outcome from the record's status,
        // and 1 is returned for an attempted solve even when it failed.
        FormDoubleDifferences(m_stPairedRef, m_stPairedCur, m_stDD);
        CommitEpoch(cur);
        m_pstOut = nullptr;
        return 1;
    }
    m_usConsecutive = m_usConsecutiveVel = 0;
    m_stLastSol = *out;
    return 0;
}

// Closes an attempted epoch. A failed one only becomes the last solution and clears the counters;
// the reference stays, so the next epoch is again solved against the last good one. A good one
// replaces the reference.
void ARTKEngine::CommitEpoch(const StObsList_t& current)
{
    StArtkSolution_t& out = *m_pstOut;
    m_stLastSol = out;
    if (out.iStatus != 0) {
        m_usConsecutive = m_usConsecutiveVel = 0;
        return;
    }
    if (m_usConsecutive < kCountMax) ++m_usConsecutive;
    if (out.iVelStatus == 0) {
        if (m_usConsecutiveVel < kCountMax) ++m_usConsecutiveVel;
    } else {
        m_usConsecutiveVel = 0;
    }
    out.stArtk.usGoodCount = m_usConsecutive;
    out.stArtk.usGoodVelCount = m_usConsecutiveVel;
    // Copied a second time so that the stored solution carries the updated counters.
    m_stLastSol = out;

    // The good epoch is the next reference.
    m_stRefSol = out;
    m_stRefObs = current;
    m_stRefBlock.dX = out.dX;
    m_stRefBlock.dY = out.dY;
    m_stRefBlock.dZ = out.dZ;
    m_stRefBlock.dLat = out.dLat;
    m_stRefBlock.dLon = out.dLon;
    m_stRefBlock.dHeight = out.dHeight;
    m_stRefTable = m_stCurTable;
    ChannelTableRebuildIndex(m_stRefTable);
    // The banks swap roles: the tables just built for the current epoch become the reference's
    // without being computed again.
    m_iRefBank = (m_iRefBank + 1) % 2;

    // The output (not the reference) moves by the receiver clock's offset
    // along the velocity.
    const double* v = out.adVelXyz_mps;
    const double dt = m_dClock_s;
    // Offsets of a microsecond or less, and velocities whose components add up to 10 m/s or less,
    // are left alone. With 0.0005 s and 20 m/s the position moves 0.01 m. Since the reference and
    // the last solution were copied earlier, later epochs and velocities build on the unshifted
    // position.
    if (out.iVelStatus == 0 && std::fabs(dt) > 1e-6 && std::fabs(dt) < 0.001 && std::fabs(v[0]) < 1000.0 &&
        std::fabs(v[1]) < 1000.0 && std::fabs(v[2]) < 1000.0 && std::fabs(v[0]) + std::fabs(v[1]) + std::fabs(v[2]) > 10.0) {
        out.dX += dt * v[0];
        out.dY += dt * v[1];
        out.dZ += dt * v[2];
        const StGeodeticPos_t g = CCoord(out.dX, out.dY, out.dZ).ToGeodetic();
        out.dLat = g.dLat;
        out.dLon = g.dLon;
        out.dHeight = g.dHeight;
    }
}

void ARTKEngine::ComputeEnuRotation(double lat, double lon, double R[9]) { DDEnuRotation(lat, lon, R); }

// The semi-axes are the square roots of the eigenvalues of the horizontal 2 x 2 block of M, (p + q
// +- r) / 2. With p = 4, q = 1 and s = 0, r is 3 and the axes are 2 m and 1 m. The absolute value
// in the minor axis keeps a rounding error below zero out of the root.
void ARTKEngine::ComputeErrorEllipse(const double M[9], StArtkSolution_t& out)
{
    const double p = M[0], q = M[4], s = M[1];
    const double r = std::sqrt((p - q) * (p - q) + 4.0 * s * s);
    out.stArtk.fEllipseMajor_m = static_cast<float>(std::sqrt((p + q + r) / 2.0));
    out.stArtk.fEllipseMinor_m = static_cast<float>(std::sqrt(std::fabs(p + q - r) / 2.0));
    double theta = std::atan(2.0 * s / (p - q)) * 180.0 / kPi;
    if (theta < 0.0) theta += 180.0;
    out.stArtk.fEllipseOrient_deg = static_cast<float>(s > 0.0 ? theta / 2.0 : 90.0 + theta / 2.0);
}

void ARTKEngine::FillSatelliteLists(const StDDList_t& list, StArtkSolution_t& out)
{
    EngineFillSatelliteLists(list, out, m_stRtk.stSolution.uiMode, false);
}

// Reads m_adRot, so the rotation must already have been computed for this position.
void ARTKEngine::ComputeDop(StArtkSolution_t& out, const StChannelTable_t& table) { EngineComputeDop(out, table, m_adRot); }

// Mean velocity between two computed positions; if either is not computed, the velocity fields are
// cleared and marked so. R turns it into north, east and up.
void ARTKEngine::ComputeVelocity(StArtkSolution_t& cur, const StArtkSolution_t& prev, const double R[9], int n)
{
    if (prev.iStatus != 0 || cur.iStatus != 0) {
        cur.iVelStatus = 1;
        cur.iVelType = 0;
        cur.fVelLatency_s = 0.0f;
        for (int i = 0; i < 3; ++i) {
            cur.adVelXyz_mps[i] = cur.adVelNeu_mps[i] = 0.0;
            cur.afVelStdXyz_mps[i] = cur.afVelStdNeu_mps[i] = 0.0f;
        }
        cur.dHorSpeed_mps = cur.dVertSpeed_mps = cur.dTrack_deg = 0.0;
        return;
    }
    // The lower type number of the two: a velocity is no better than its weaker end.
    cur.iVelType = cur.iAmbType < prev.iAmbType ? cur.iAmbType : prev.iAmbType;
    const double dt = SecondsBetween(cur.dSecOfWeek, prev.dSecOfWeek, -302400.0);
    // Too short or negative an interval to divide by; the velocity status stays as it was on
    // entry.
    if (dt < 0.001) return;
    cur.iVelStatus = 0;
    cur.adVelXyz_mps[0] = (cur.dX - prev.dX) / dt;
    cur.adVelXyz_mps[1] = (cur.dY - prev.dY) / dt;
    cur.adVelXyz_mps[2] = (cur.dZ - prev.dZ) / dt;
    // The mean velocity belongs to the middle of the interval, half of it before the current
    // epoch.
    cur.fVelLatency_s = static_cast<float>(dt / 2.0);
    for (int r = 0; r < 3; ++r)
        cur.adVelNeu_mps[r] = R[3 * r] * cur.adVelXyz_mps[0] + R[3 * r + 1] * cur.adVelXyz_mps[1] + R[3 * r + 2] * cur.adVelXyz_mps[2];
    cur.dHorSpeed_mps = std::sqrt(cur.adVelNeu_mps[1] * cur.adVelNeu_mps[1] + cur.adVelNeu_mps[0] * cur.adVelNeu_mps[0]);
    cur.dVertSpeed_mps = cur.adVelNeu_mps[2];
    // Measured from north towards east: a velocity due west gives -90 and so 270 degrees.
    double track = std::atan2(cur.adVelNeu_mps[1], cur.adVelNeu_mps[0]) * 180.0 / kPi;
    if (track < 0.0) track += 360.0;
    cur.dTrack_deg = track;
    for (int i = 0; i < 3; ++i) {
        // The deviations are added, not combined as root sum of squares, which bounds the error of
        // the difference whatever the correlation of the two positions: 0.02 m at both ends over
        // 0.2 s gives 0.2 m/s.
        cur.afVelStdXyz_mps[i] = static_cast<float>((cur.afStdXyz_m[i] + prev.afStdXyz_m[i]) / dt);
        cur.afVelStdNeu_mps[i] = static_cast<float>((cur.afStdNeu_m[i] + prev.afStdNeu_m[i]) / dt);
    }
    for (int i = 0; i < 9; ++i) cur.stArtk.adVelCov[i] = (cur.stArtk.adPosCov[i] + prev.stArtk.adPosCov[i]) / dt;
    if (cur.iVelType > 8) {
        const double sc = static_cast<double>(cur.afStdXyz_m[0]) + cur.afStdXyz_m[1] + cur.afStdXyz_m[2];
        const double sp = static_cast<double>(prev.afStdXyz_m[0]) + prev.afStdXyz_m[1] + prev.afStdXyz_m[2];
        // An integer velocity type needs deviations adding up to at most 0.5 m at both ends, six
        // entries, the same station and at least 0.019 s, so that 50 Hz data at 0.02 s still
        // qualify.
        if (sc > 0.5 || sp > 0.5 || n < 6 || dt < 0.019 || cur.uiStationId != prev.uiStationId)
            cur.iVelType = DDLoweredType(cur.iVelType, 7);
    }
}

// Completes the caller's record from a solve, where x is the change from the anchor. The order
// matters: the rotation is needed for the north, east and up deviations, the ellipse and the DOP,
// and ComputeVelocity reads the deviations, the covariance and the final type.
int ARTKEngine::FillSolution(const StDDList_t& list, const double x[3], const double Qin[9], double sigma0)
{
    if (m_pstOut == nullptr) return 1;
    StArtkSolution_t& out = *m_pstOut;
    out.usWeek = m_stPairedCur.usWeek;
    out.dSecOfWeek = m_stPairedCur.dSecOfWeek;
    out.fSolAge_s = 0.0f;
    out.stArtk.dSigma0 = sigma0;
    out.usTracked = m_usTracked;
    out.uiStationId = static_cast<uint32_t>(m_stRefBlock.iStationId);
    double age = static_cast<float>(out.dSecOfWeek - m_dBaseSec);
    // Handles a week change between base and rover: 1 - 604799 = -604798 becomes 2 s.
    if (age < -302400.0) age += kSecondsPerWeek_s;
    out.fDiffAge_s = static_cast<float>(age);

    for (int i = 0; i < 3; ++i) {
        out.adVector_m[i] = x[i];
    }
    out.dX = m_clAnchor.dX + x[0];
    out.dY = m_clAnchor.dY + x[1];
    out.dZ = m_clAnchor.dZ + x[2];
    const StGeodeticPos_t g = CCoord(out.dX, out.dY, out.dZ).ToGeodetic();
    out.dLat = g.dLat;
    out.dLon = g.dLon;
    out.dHeight = g.dHeight;
    ComputeEnuRotation(g.dLat, g.dLon, m_adRot);
    double Q[9];
    // The anchor's covariance and that of the change from it are added, which treats the two
    // errors as independent.
    for (int i = 0; i < 9; ++i) Q[i] = Qin[i] + m_adRefCov[i];
    memcpy(out.stArtk.adPosCov, Q, sizeof(Q));
    for (int i = 0; i < 3; ++i) out.afStdXyz_m[i] = static_cast<float>(std::sqrt(std::fabs(Q[4 * i])));
    double M[9];
    DDRotate(m_adRot, Q, M);
    for (int i = 0; i < 3; ++i) out.afStdNeu_m[i] = static_cast<float>(std::sqrt(std::fabs(M[4 * i])));

    FillSatelliteLists(list, out);
    ComputeErrorEllipse(M, out);
    ComputeDop(out, m_stCurTable);
    out.fElevMask_deg = static_cast<float>(m_dElevMask_deg);

    int32_t t = out.iAmbType;
    // Entries required for an integer type, from the RTK reliability and held between 4 and 7:
    // reliability 2 gives 3 and so 4, 3 gives 5, 4 gives 7.
    int m = 2 * m_stRtk.iReliability - 1;
    if (m < 4) m = 4;
    if (m > 7) m = 7;
    if (t > 8 && (out.fPdop > 10.0f || list.usCount < m || Q[0] + Q[4] + Q[8] > 1.0)) t = DDLoweredType(t, 3);
    if (t <= 8 && m_stRefSol.iAmbType == AMB_WL_INT) {
        int marked = 0;
        for (int i = 0; i < out.usListCount; ++i) {
            const unsigned s = out.ausList[i];
            if (s >= 1 && s <= CHANNEL_TABLE_SATS && m_stRtk.stSolution.aucSetUnion[s - 1] == 1) ++marked;
        }
        if (marked > 10) t = AMB_WL_INT;
    }
    // No solution ranks above its reference. As CommitEpoch makes this one the next reference, a
    // lowered type carries on until another RTK result is taken.
    if (m_stRefSol.iAmbType < t) t = m_stRefSol.iAmbType;
    if (age > m_uiAgeLimit_s && t > 8) t = DDLoweredType(t, 3);
    out.iAmbType = t;
    out.uiPosType = RtkKindToPosType(static_cast<unsigned>(t));

    // After a new RTK result the reference is no longer this engine's own solution, so the
    // velocity is differenced against the last own one, and the shorter of the two lists counts as
    // its number of entries.
    if (m_iNewRef == 1) {
        const int n = m_stLastSol.usListCount < list.usCount ? m_stLastSol.usListCount : list.usCount;
        ComputeVelocity(out, m_stLastSol, m_adRot, n);
    } else {
        ComputeVelocity(out, m_stRefSol, m_adRot, list.usCount);
    }

    if (m_stRtk.iBaseRingMode == 1 && (m_usT0Week != 0 || m_dT0Sec > 1e-6)) {
        // The deviations grow with the time since T0, by 0.1 mm/s in the horizontal and 0.3 mm/s
        // in height: 100 s add 0.01 m and 0.03 m. They are set afresh from M for each solution, so
        // the growth does not pile up from epoch to epoch.
        const double d = (static_cast<double>(out.usWeek) - m_usT0Week) * kSecondsPerWeek_s + (out.dSecOfWeek - m_dT0Sec);
        if (d > 0.0) {
            out.afStdNeu_m[0] = static_cast<float>(out.afStdNeu_m[0] + d * 1e-4);
            out.afStdNeu_m[1] = static_cast<float>(out.afStdNeu_m[1] + d * 1e-4);
            out.afStdNeu_m[2] = static_cast<float>(out.afStdNeu_m[2] + d * 3e-4);
        }
    }
    return 1;
}
