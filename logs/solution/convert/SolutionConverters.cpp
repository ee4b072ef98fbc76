/*
 * Turns one PVT solution set into output record bodies, runs the survey position average, and
 * carries a station position forward to a later epoch. The record fillers read the set and write a
 * caller-owned body; the two position fillers share the station, count and differential-age
 * helpers and come in pairs, one form fetching the newest base time from the log context and the
 * other taking it as an argument. The averager and the station motion keep their memory in state
 * structs the caller passes back on each call, so one struct must stay with one receiver.
 */
#include "logs/solution/convert/SolutionConverters.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "modules/records/best/BestSolution.h"
#include "gnss/coord/Coord.h"
#include "logs/solution/context/LogContext.h"
#include "common/geoid/zol_geoid.h"

namespace {

// Fixed positions nearer the Earth's centre than this are not real ones.
constexpr double kFixedMinRadius_m = 3189068.5;

// Only a computed PSRDIFF solution with a base time above zero gets a recalculated age; the rest
// keep the age stored in the solution. With the solution at second 345600.5 and the base at
// 345599.0 of the same week, the result is 1.5 s.
float DifferentialAge(const StPvtSolutionSet_t& set, uint32_t uiStatus, uint32_t uiType, double dBase_s)
{
    if (uiStatus == SOL_COMPUTED && uiType == POSTYPE_PSRDIFF && dBase_s > 1e-7)
        return static_cast<float>(set.usWeek * kSecondsPerWeek_s + set.uiMs * 0.001 - dBase_s);
    return set.stResult.stPos.fDiffAge_s;
}

void CopyStation(StPositionStatus_t* pstBody, const StPvtResult_t& r)
{
    // The zeroed buffer pads a short identifier with NULs, and the "%.4s" limit stops the read
    // after four characters when the source has no NUL. The station field may not be larger than
    // these eight bytes.
    char acText[8] = {};
    snprintf(acText, sizeof acText, "%.4s", r.stPos.acStationId);
    memcpy(pstBody->acStationId, acText, sizeof pstBody->acStationId);
}

void CopyCounts(StPositionStatus_t* pstBody, const StPvtResult_t& r)
{
    // Eight bytes go over as one block starting at ucTracked, so the members that follow it must
    // keep the same layout on both sides.
    memcpy(&pstBody->ucTracked, &r.stPos.ucTracked, 8);
}

} // namespace

// Works in passes whose order matters: choose fixed or computed position, fill the deviations,
// replace everything when there were too few observations, and only then work out the age from the
// final status and type.
void FillPositionRecordAt(StPositionStatus_t* pstBody, const StPvtSolutionSet_t* pstSet, double dNewestBase_s)
{
    if (pstBody == nullptr || pstSet == nullptr) return;
    const StPvtResult_t& r = pstSet->stResult;
    const bool bFixed = pstSet->ucFixed != 0;
    pstBody->uiSolStatus = r.uiStatus;
    const CCoord F(r.adFixedPos_m[0], r.adFixedPos_m[1], r.adFixedPos_m[2]);
    const CCoord P(r.dX, r.dY, r.dZ);
    // Straight-line distance in metres between the computed and the fixed position, both
    // Earth-centred. It is worked out even when no position is fixed, so the fixed flag has to be
    // tested with it.
    const double d = (P - F).Norm();
    if (d < FIXED_REPORT_RADIUS_M && bFixed) {
        const StGeodeticPos_t g = F.ToGeodetic();
        // Between 50 m and 1000 m the fixed coordinates still go out, but with a warning status.
        // At 30 m the solution's own status stays; at 200 m it becomes the warning.
        if (d > FIXED_WARNING_RADIUS_M) pstBody->uiSolStatus = SOL_INTEGRITY_WARNING;
        pstBody->uiPosType = POSTYPE_FIXEDPOS;
        pstBody->dLat_deg = g.dLat * kRadToDegIcd;
        pstBody->dLon_deg = g.dLon * kRadToDegIcd;
        // The undulation lookup reads the degrees just stored in the body, so latitude and
        // longitude have to be written first.
        pstBody->dHeight_m = g.dHeight - GetUndulation(pstBody->dLat_deg, pstBody->dLon_deg);
    } else {
        pstBody->uiPosType = r.stPos.uiPosType;
        pstBody->dLat_deg = r.dLat * kRadToDegIcd;
        pstBody->dLon_deg = r.dLon * kRadToDegIcd;
        pstBody->dHeight_m = r.dHeight;
        // Reached with a fixed position only when the solution is 1000 m or more away. The radius
        // test keeps an unset, near-zero fixed position from being reported as an invalid fix.
        if (F.Norm() > kFixedMinRadius_m && bFixed) pstBody->uiSolStatus = SOL_INVALID_FIX;
    }
    pstBody->fUndulation_m = r.stPos.fUndulation_m;
    pstBody->uiDatumId = r.stPos.uiDatumId;
    if (d < FIXED_REPORT_RADIUS_M) {
        pstBody->fLatStd_m = pstBody->fLonStd_m = pstBody->fHeightStd_m = 0.0f;
    } else {
        pstBody->fLatStd_m = r.stPos.fLatStd_m;
        pstBody->fLonStd_m = r.stPos.fLonStd_m;
        pstBody->fHeightStd_m = r.stPos.fHeightStd_m;
    }
    // Tests the status in the body rather than the solution's, so a warning or invalid-fix status
    // set above bypasses this replacement.
    if (pstBody->uiSolStatus == SOL_INSUFFICIENT_OBS) {
        if (pstSet->stFix.ulKind == FIXTYPE_POSITION) {
            pstBody->uiPosType = POSTYPE_FIXEDPOS;
            // The fix values are stored without conversion, unlike the solution's radians, so they
            // must already be in degrees and metres.
            pstBody->dLat_deg = pstSet->stFix.dValue1;
            pstBody->dLon_deg = pstSet->stFix.dValue2;
            pstBody->dHeight_m = pstSet->stFix.dValue3;
            pstBody->fUndulation_m = GetUndulation(pstBody->dLat_deg, pstBody->dLon_deg);
        } else {
            // Position type through height: 28 bytes.
            pstBody->uiPosType = 0;
            pstBody->dLat_deg = pstBody->dLon_deg = pstBody->dHeight_m = 0.0;
        }
        pstBody->fLatStd_m = pstBody->fLonStd_m = pstBody->fHeightStd_m = 0.0f;
    }
    CopyStation(pstBody, r);
    // Takes the body's final status and type: a position switched to FIXEDPOS above no longer
    // counts as PSRDIFF and keeps the stored age.
    pstBody->fDiffAge_s = DifferentialAge(*pstSet, pstBody->uiSolStatus, pstBody->uiPosType, dNewestBase_s);
    pstBody->fSolAge_s = r.stPos.fSolAge_s;
    CopyCounts(pstBody, r);
}

void FillPositionRecord(StPositionStatus_t* pstBody, const StPvtSolutionSet_t* pstSet)
{
    // The arguments are evaluated before the callee's null check, so the set is tested here too;
    // the 0.0 is then never used.
    FillPositionRecordAt(pstBody, pstSet,
                         pstSet != nullptr ? LogNewestBaseTimeAt(pstSet->usWeek * kSecondsPerWeek_s + pstSet->uiMs * 0.001) : 0.0);
}

void FillPseudorangePositionRecordAt(StPositionStatus_t* pstBody, const StPvtSolutionSet_t* pstSet,
                                     double dNewestBase_s)
{
    if (pstBody == nullptr || pstSet == nullptr) return;
    const StPvtResult_t& r = pstSet->stResult;
    pstBody->uiSolStatus = r.uiStatus;
    pstBody->uiPosType = r.uiPosType;
    pstBody->dLat_deg = r.dLat * kRadToDegIcd;
    pstBody->dLon_deg = r.dLon * kRadToDegIcd;
    pstBody->dHeight_m = r.dHeight;
    pstBody->fUndulation_m = r.stPos.fUndulation_m;
    pstBody->uiDatumId = r.stPos.uiDatumId;
    // The deviations come in north, east, up order, which matches latitude, longitude and height.
    pstBody->fLatStd_m = r.afPosStdNeu_m[0];
    pstBody->fLonStd_m = r.afPosStdNeu_m[1];
    pstBody->fHeightStd_m = r.afPosStdNeu_m[2];
    CopyStation(pstBody, r);
    pstBody->fDiffAge_s = DifferentialAge(*pstSet, r.uiStatus, r.uiPosType, dNewestBase_s);
    pstBody->fSolAge_s = r.stPos.fSolAge_s;
    CopyCounts(pstBody, r);
}

void FillPseudorangePositionRecord(StPositionStatus_t* pstBody, const StPvtSolutionSet_t* pstSet)
{
    FillPseudorangePositionRecordAt(
        pstBody, pstSet, pstSet != nullptr ? LogNewestBaseTimeAt(pstSet->usWeek * kSecondsPerWeek_s + pstSet->uiMs * 0.001) : 0.0);
}

uint32_t PackSpeedWord(float fFirst, float fSecond, float fVertical)
{
    // Converting a negative, NaN or too large double to an unsigned integer is undefined in C++,
    // so such values are clamped before the cast.
    auto toU32 = [](double v) -> uint32_t {
        if (!(v > 0.0)) return 0; // negative and NaN give 0
        if (v > 4294967295.0) return 4294967295u;
        return static_cast<uint32_t>(v);
    };
    const double h = std::sqrt(static_cast<double>(fFirst) * fFirst + static_cast<double>(fSecond) * fSecond);
    const uint32_t uiH = toU32(h * 100.0);
    const uint32_t uiV = toU32(static_cast<double>(fVertical) * 100.0);
    // Speeds of 3 and 4 m/s give 5 m/s, or 500 (0x01F4); 1.25 m/s vertical gives 125 (0x007D), and
    // the word is 0x01F4007D. Each half holds up to 655.35 m/s and wraps beyond that.
    return ((uiH & 0xffffu) << 16) | (uiV & 0xffffu);
}

void FillVelocityRecord(StVelocityStatus_t* pstBody, const StPvtSolutionSet_t* pstSet)
{
    if (pstBody == nullptr || pstSet == nullptr) return;
    const StPvtResult_t& r = pstSet->stResult;
    // The block copy comes first so that the packed word written below is what remains in the
    // body.
    memcpy(pstBody, &r.stVel, 40);
    // The packed word carries the speeds themselves: horizontal from the
    // north and east components, vertical from the up component.
    pstBody->uiDriftWord = PackSpeedWord(static_cast<float>(r.dVelNorth_mps), static_cast<float>(r.dVelEast_mps),
                                         static_cast<float>(r.dVelUp_mps));
}

void FillDopRecord(StDopRecord_t* pstBody, const StPvtSolutionSet_t* pstSet)
{
    if (pstBody == nullptr || pstSet == nullptr) return;
    const StDopRecord_t& d = pstSet->stResult.stDop;
    pstBody->fGdop = d.fGdop;
    pstBody->fPdop = d.fPdop;
    pstBody->fHdop = d.fHdop;
    pstBody->fTdop = d.fTdop;
    // Worked out here instead of copied: an HDOP of 0.8 and a TDOP of 0.6 give 1.0.
    pstBody->fHtdop = std::sqrt(d.fHdop * d.fHdop + d.fTdop * d.fTdop);
    pstBody->fElevCutoff_deg = d.fElevCutoff_deg;
    pstBody->uiSatCount = d.uiSatCount;
    memcpy(pstBody->auiSat, d.auiSat, sizeof pstBody->auiSat);
}

void FillErrorEllipseRecord(float* pfOut4, const StPvtSolutionSet_t* pstSet)
{
    if (pfOut4 == nullptr || pstSet == nullptr) return;
    const StPvtResult_t& r = pstSet->stResult;
    pfOut4[0] = static_cast<float>(r.dEllipseValue);
    pfOut4[1] = static_cast<float>(r.dEllipseMajor_m);
    pfOut4[2] = static_cast<float>(r.dEllipseMinor_m);
    pfOut4[3] = static_cast<float>(r.dEllipseOrient_deg);
}

// The state goes from zero flags to running to finished. Epochs without a computed solution change
// nothing and add no time, so the duration counts accepted steps rather than elapsed time.
int UpdatePositionAverage(const StPvtResult_t* pstResult, StPosAverage_t* pstState, int iDuration_s, double dStep_s)
{
    if (pstResult == nullptr || pstState == nullptr) return 0;
    if ((pstState->uiFlags & POSAVE_FINISHED) != 0) return 1;
    if (pstResult->uiStatus != SOL_COMPUTED) return 0;
    // Elements 0, 4 and 8 are the diagonal of the 3x3 covariance, the variances of X, Y and Z.
    double e[3] = {pstResult->adPosCov[0], pstResult->adPosCov[4], pstResult->adPosCov[8]};
    const double sum = e[0] + e[1] + e[2];
    // Small variances are scaled until they add up to 1, keeping their ratios: 0.01, 0.01 and 0.02
    // become 0.25, 0.25 and 0.5. Sums of 1 or more are used as they are.
    if (sum < 1.0 && sum > 0.0) {
        for (double& v : e) v *= 1.0 / sum;
    }
    const double pos[3] = {pstResult->dX, pstResult->dY, pstResult->dZ};
    if ((pstState->uiFlags & POSAVE_RUNNING) != 0) {
        for (int k = 0; k < 3; ++k) {
            const double s = pstState->adVar_m2[k];
            const double den = s + e[k];
            // Two zero variances would divide by zero: keep the state.
            if (!(den > 0.0)) continue;
            // Each position is weighted by the other one's variance. An average of 10 with
            // variance 4 and a new value of 20 with variance 1 give (1*10 + 4*20) / 5 = 18, and
            // the variance falls to 0.8.
            pstState->adPos_m[k] = (e[k] * pstState->adPos_m[k] + s * pos[k]) / den;
            pstState->adVar_m2[k] = s * e[k] / den;
        }
        pstState->dTime_s += dStep_s;
        // The comparison is strict and the seeding step counts as well: with 1 s steps and a
        // duration of 60, the 61st accepted step finishes the average.
        if (pstState->dTime_s > iDuration_s) {
            pstState->uiFlags |= POSAVE_FINISHED;
            return 1;
        }
        return 0;
    }
    // Averaging starts at the fourth consecutive solution or later, and that solution becomes the
    // first average.
    if (pstState->uiFlags == 0 && pstResult->uiConsecutiveSol > 3) {
        pstState->dTime_s = dStep_s;
        pstState->uiFlags = POSAVE_RUNNING;
        for (int k = 0; k < 3; ++k) {
            pstState->adPos_m[k] = pos[k];
            pstState->adVar_m2[k] = e[k];
        }
    }
    return 0;
}

void ApplyLocalOffset(double adOffset[3], const double adPos[3], double adOut[3])
{
    if (adOffset == nullptr || adPos == nullptr || adOut == nullptr) return;
    const double dLat = adPos[0];
    const double dHeight = adPos[2];
    const double s = std::sin(dLat);
    const double W = 1.0 - 0.006694380004260814 * s * s;
    // Divides metres by the ellipsoid's radius of curvature plus the height, along the meridian
    // here and along the parallel below. At the equator and zero height, 100 m north is about
    // 0.00001578 rad. The longitude step grows without bound towards a pole, where the cosine
    // nears 0.
    const double dLatStep = adOffset[0] / (dHeight + 6335439.327202764 / std::pow(W, 1.5));
    const double dLonStep = adOffset[1] / ((6378137.0 / std::sqrt(W) + dHeight) * std::cos(dLat));
    adOffset[0] = dLatStep;
    adOffset[1] = dLonStep;
    adOut[0] = dLat + dLatStep;
    adOut[1] = adPos[1] + dLonStep;
    adOut[2] = dHeight + adOffset[2];
}

int GetStationPositionXYZ(const OEM4_BINARY_HEADER* header, const StBestSolution_t* best, StStationMotion_t* state,
                          double adOut[3])
{
    if (header == nullptr || best == nullptr || state == nullptr || adOut == nullptr) return 1;
    const StPositionStatus_t& p = best->stPos;
    double pos[3] = {p.dLat_deg * kDegToRadIcd, p.dLon_deg * kDegToRadIcd,
                     p.dHeight_m + static_cast<double>(p.fUndulation_m)};
    // The integer division drops the milliseconds, so solutions within one second count as the
    // same velocity epoch below.
    const double recordTime_s = static_cast<double>(best->uiMs / 1000);
    // A fixed position (FIXEDPOS) does not move: the solution's velocity noise
    // would only shift it.
    if (state->uiValid != 0 && p.uiPosType != 1) {
        // From the solution's epoch to this one, with the velocity's rate of change.
        const double w = (static_cast<double>(header->usWeek) - best->usWeek) * kSecondsPerWeek_s + header->uiMs * 0.001 -
                         best->uiMs * 0.001;
        // Only a gap between 0 and 10 s is bridged; outside it the position goes out as solved.
        // The week difference keeps the gap right across a rollover: from 604799.5 s to 1.0 s of
        // the next week is 1.5 s.
        if (w > 0.0 && w < 10.0) {
            double off[3];
            for (int k = 0; k < 3; ++k) off[k] = 0.5 * state->adRate_mps2[k] * w * w + state->adSpeed_mps[k] * w;
            double moved[3];
            ApplyLocalOffset(off, pos, moved);
            std::memcpy(pos, moved, sizeof pos);
        }
    }
    // The output is written before the motion state is updated, so this call uses the rate learned
    // from earlier ones.
    std::memcpy(adOut, pos, sizeof pos);
    const bool newEpoch = recordTime_s != state->dTime_s || best->usWeek != state->usWeek;
    if (newEpoch && best->stVel.uiSolStatus == 0) {
        const bool wasValid = state->uiValid != 0;
        // The interval and the old valid flag must be read before the state takes the new epoch,
        // or the interval would be zero.
        const double dt = (static_cast<double>(best->usWeek) - state->usWeek) * kSecondsPerWeek_s + recordTime_s -
                          state->dTime_s;
        state->stPrev = state->stCur;
        state->stCur = best->stVel;
        state->usWeek = best->usWeek;
        state->dTime_s = recordTime_s;
        state->uiValid = 1;
        // The first velocity block has no predecessor and gives no rate; a step back in time keeps
        // the former rate.
        if (wasValid && dt > 0.0) {
            // Splits speed and track into north, east and up: 10 m/s at a track of 90 degrees is 0
            // north and 10 east.
            auto neu = [](const StVelocityStatus_t& v, double out[3]) {
                const double trk = v.dTrack_deg * kDegToRadIcd;
                out[0] = v.dHorSpeed_mps * std::cos(trk);
                out[1] = v.dHorSpeed_mps * std::sin(trk);
                out[2] = v.dVertSpeed_mps;
            };
            double a[3], b[3];
            neu(state->stCur, a);
            neu(state->stPrev, b);
            for (int k = 0; k < 3; ++k) state->adRate_mps2[k] = (a[k] - b[k]) / dt;
        }
    }
    return 0;
}
