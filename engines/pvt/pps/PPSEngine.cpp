// The PPS timing engine: object, epoch order, position source, outputs,
// setters and debug text.
#include "engines/pvt/pps/PPSEngine.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "common/util/RepeatedLine.h"
#include "gnss/time/EpochStep.h"

namespace {


// Only the eight coefficients are filled; every other field stays zero, the UTC terms included.
// WriteOutputs therefore waits for bit 0 of m_uiIonoAvail before it takes a UTC offset from the
// GPS record.
const StIonoParams_t kGpsIonoDefault = [] {
    StIonoParams_t p;
    memset(&p, 0, sizeof p);
    const double a[4] = {6.51925802230835e-09, 1.490116119384766e-08, -5.960464477539062e-08, -1.192092895507812e-07};
    const double b[4] = {77824, 32768, -65536, -196608};
    for (int i = 0; i < 4; ++i) {
        p.dAlpha[i] = a[i];
        p.dBeta[i] = b[i];
    }
    return p;
}();

const StIonoParams_t kBdsIonoDefault = [] {
    StIonoParams_t p;
    memset(&p, 0, sizeof p);
    const double a[4] = {2.887099981307983e-08, 1.490116119384766e-07, -2.205371856689453e-06,
                         4.827976226806641e-06};
    const double b[4] = {184320, -1359872, 8323072, -6619136};
    for (int i = 0; i < 4; ++i) {
        p.dAlpha[i] = a[i];
        p.dBeta[i] = b[i];
    }
    return p;
}();

double Dist(const CCoord& a, const CCoord& b) { return (a - b).Norm(); }

// The largest magnitudes the broadcast coefficient fields can carry.
bool InRange(const StIonoParams_t& p)
{
    // Each limit is 128 steps of a signed 8-bit field: alpha0 has a step of 2^-30, and 128 * 2^-30
    // = 2^-23.
    const double la[4] = {std::ldexp(1.0, -23), std::ldexp(1.0, -20), std::ldexp(1.0, -17), std::ldexp(1.0, -17)};
    const double lb[4] = {std::ldexp(1.0, 18), std::ldexp(1.0, 21), std::ldexp(1.0, 23), std::ldexp(1.0, 23)};
    // The tests are written as !(x <= limit) so that a NaN, which fails every comparison, is
    // rejected too.
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(p.dAlpha[i]) <= la[i]) || !(std::fabs(p.dBeta[i]) <= lb[i])) return false;
    return true;
}

} // namespace

CL_PPSENGINE::CL_PPSENGINE()
{
    memset(m_astSat, 0, sizeof m_astSat);
    // Bytes of 0xff make every int16_t entry -1, which cannot be mistaken for index 0.
    memset(m_asSatOf, 0xff, sizeof m_asSatOf);
    m_iSatCount = 0;
    m_iCfgSystem = 0;
    m_uiPosState = 0;
    m_dAveDuration_s = 0.0;
    memset(m_adAvePos, 0, sizeof m_adAvePos);
    memset(m_adAveVar, 0, sizeof m_adAveVar);
    memset(m_adVel, 0, sizeof m_adVel);
    m_iCfgFreqId = 0;
    m_iUtcOutput = 0;
    m_iCfgValid = 0;
    m_iCfgState = 0;
    memset(m_aiSmoothState, 0, sizeof m_aiSmoothState);
    memset(m_aiSmoothState2, 0, sizeof m_aiSmoothState2);
    memset(m_aiDualRestart, 0, sizeof m_aiDualRestart);
    m_bHavePrev = false;
    memset(m_adWorkGeo, 0, sizeof m_adWorkGeo);
    m_pEphem = nullptr;
    m_iFixed = 0;
    m_iDynamic = 0;
    m_iTimeRefValid = 0;
    m_ucSatCount = 0;
    m_iIonoChanged = 0;
    // The availability word stays 0 although defaults are loaded below, so the first
    // SetGpsIonoParams call is not dismissed as a repeat even if its coefficients equal the
    // defaults.
    m_uiIonoAvail = 0;
    m_stGpsIono = kGpsIonoDefault;
    m_stBdsIono = kBdsIonoDefault;
    m_clDc.SetGpsIono(kGpsIonoDefault);
    m_clDc.SetBdsIono(kBdsIonoDefault);
    const double dTemp = 15.0, dPress = 1013.25, dHum = 50.0;
    m_clTrop.SetMeteo(&dTemp, &dPress, &dHum);
    PrnChannelMapInit(&m_stChanMap);
    memset(&m_stList, 0, sizeof m_stList);
    for (StPpsLockHistory_t& h : m_astLock) {
        for (int k = 0; k < PPS_SLOTS; ++k) {
            h.adTime[k] = -1.0;
            h.adLock[k] = -1.0;
            h.auiStatus[k] = 0;
        }
    }
    m_iSmoothing = 1;
    m_dElevMask_deg = 10.0;
    memset(m_adIono, 0, sizeof m_adIono);
    memset(m_adTrop, 0, sizeof m_adTrop);
    m_dDt_s = 1.0;
    memset(m_astCount, 0, sizeof m_astCount);
    memset(m_astPrevCount, 0, sizeof m_astPrevCount);
    m_uiAvail = 0;
    memset(m_astGeo, 0, sizeof m_astGeo);
    memset(m_asGeoOf, 0xff, sizeof m_asGeoOf);
    memset(m_asObsOf, 0xff, sizeof m_asObsOf);
    m_iGeoCount = 0;
    memset(m_aiSingleOn, 0, sizeof m_aiSingleOn);
    memset(m_aiCombOn, 0, sizeof m_aiCombOn);
    memset(m_aiDriftOn, 0, sizeof m_aiDriftOn);
    memset(m_astSingle, 0, sizeof m_astSingle);
    memset(m_astCombined, 0, sizeof m_astCombined);
    m_pstCfgBlock = &m_astCombined[0];
    memset(&m_stSchedCopy, 0, sizeof m_stSchedCopy);
    memset(&m_stSelected, 0, sizeof m_stSelected);
    memset(&m_stDrift, 0, sizeof m_stDrift);
    memset(m_astPrimaryBias, 0, sizeof m_astPrimaryBias);
    memset(m_astSecondaryBias, 0, sizeof m_astSecondaryBias);
    m_iCorrections = 1;
    memset(m_astDual, 0, sizeof m_astDual);
    for (StDualFreqSmoother_t& d : m_astDual) DualFreqSmootherInit(&d);
    memset(m_adSmooth1, 0, sizeof m_adSmooth1);
    memset(m_adSmooth2, 0, sizeof m_adSmooth2);
    memset(m_adWeight1, 0, sizeof m_adWeight1);
    memset(m_adWeight2, 0, sizeof m_adWeight2);
    memset(m_adDual1, 0, sizeof m_adDual1);
    memset(m_adDual2, 0, sizeof m_adDual2);
    memset(m_adDualWeight, 0, sizeof m_adDualWeight);
    memset(m_aiDualOk, 0, sizeof m_aiDualOk);
    memset(m_ausUsable, 0, sizeof m_ausUsable);
    memset(m_ausDoppler, 0, sizeof m_ausDoppler);
    m_dSolEpochs = 0.0;
    m_clDc.SetDebugEnable(1);
    memset(&m_stTimeResult, 0, sizeof m_stTimeResult);
    m_iHold = 0;
    m_usSigAvail = 0;
    m_iCfgSlot = 3;
    m_iCfgCode = 0;
    m_iBiasInit = 0;
    memset(&m_stSubstitute, 0, sizeof m_stSubstitute);
    m_iSelSystem = 0;
    m_iSelFreq = 0;
    for (int i = 0; i < 4; ++i) m_ausPriority[i] = static_cast<uint16_t>(i);
    m_usHoldover = 0;
    memset(m_afCnMax, 0, sizeof m_afCnMax);
    m_iDebugOn = 1;
    m_acDebug[0] = '\0';
    m_iDebugLen = 0;

    // Single-frequency estimators: GPS L1, L2; Galileo E1, E5b; BDS B1, B2, B3.
    m_aiSingleOn[0][0] = m_aiSingleOn[0][1] = 1;
    m_aiSingleOn[2][0] = m_aiSingleOn[2][1] = 1;
    m_aiSingleOn[3][0] = m_aiSingleOn[3][1] = m_aiSingleOn[3][2] = 1;
    m_aiDriftOn[0][0] = m_aiDriftOn[2][0] = m_aiDriftOn[3][0] = 1;
    // Runs the normal setter to select the GPS combination (slot 3, code 0). It must follow the
    // clearing of the enable words, because it raises one of them. The setter also marks the time
    // reference as valid, which the next line takes back.
    SetTimeReference(0, 3, 2);
    m_iTimeRefValid = 0;
    m_aiCombOn[0] = m_aiCombOn[3] = 1;
    for (int i = 0; i < 4; ++i) m_ausPriority[i] = static_cast<uint16_t>(i);
}

CL_PPSENGINE::~CL_PPSENGINE()
{
    // Pairs with PrnChannelMapInit in the constructor. Copying is deleted in the class, so the map
    // is released once per engine.
    PrnChannelMapDestruct(&m_stChanMap);
}

// Appends to the text of the current epoch. Text that does not fit is cut, and once the buffer is
// full further calls do nothing until ResetEpoch or DebugText empties it.
void CL_PPSENGINE::Debug(const char* fmt, ...)
{
    if (m_iDebugOn == 0 || m_iDebugLen >= PPS_DEBUG_SIZE - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(m_acDebug + m_iDebugLen, static_cast<size_t>(PPS_DEBUG_SIZE - m_iDebugLen), fmt, ap);
    va_end(ap);
    // vsnprintf returns the full length even when it cut the text. With 2040 characters held and
    // 20 more wanted, the length becomes 2047, not 2060, and stays on the terminator.
    if (n > 0) m_iDebugLen = std::min(m_iDebugLen + n, PPS_DEBUG_SIZE - 1);
}

// Zeroed flags drop the valid bit, so no bias learned under an earlier reference or stretch of
// time counts as valid any more.
void CL_PPSENGINE::ClearBiases()
{
    memset(m_astPrimaryBias, 0, sizeof m_astPrimaryBias);
    memset(m_astSecondaryBias, 0, sizeof m_astSecondaryBias);
}

// Clears what belongs to one epoch and stamps the output. It needs m_stTime already set. Biases,
// the channel map, the running average of the position and the maximum C/N0 values are left alone,
// as they build up over epochs.
void CL_PPSENGINE::ResetEpoch(uint8_t* pucOut)
{
    memset(pucOut, 0, PPS_OUTPUT_RECORD_SIZE);
    memset(m_ausUsable, 0, sizeof m_ausUsable);
    memset(m_ausDoppler, 0, sizeof m_ausDoppler);
    memset(m_astGeo, 0, sizeof m_astGeo);
    memset(m_asGeoOf, 0xff, sizeof m_asGeoOf);
    memset(m_asObsOf, 0xff, sizeof m_asObsOf);
    m_iGeoCount = 0;
    memset(m_astSingle, 0, sizeof m_astSingle);
    memset(m_astCombined, 0, sizeof m_astCombined);
    memset(&m_stSelected, 0, sizeof m_stSelected);
    memset(&m_stSchedCopy, 0, sizeof m_stSchedCopy);
    memset(&m_stDrift, 0, sizeof m_stDrift);
    memset(m_aiSmoothState, 0, sizeof m_aiSmoothState);
    memset(m_aiSmoothState2, 0, sizeof m_aiSmoothState2);
    memset(m_aiDualRestart, 0, sizeof m_aiDualRestart);
    m_dDt_s = 1.0;
    const uint16_t usWeek = m_stTime.usWeek;
    const double dSec = m_stTime.dSeconds;
    // Adding 0.5 before floor rounds to the nearest millisecond, so a product that lands just
    // below a whole number does not lose one.
    const uint32_t uiMs = static_cast<uint32_t>(std::floor(dSec * 1000.0 + 0.5));
    memcpy(pucOut, &usWeek, 2);
    memcpy(pucOut + 8, &dSec, 8);
    // The clock record carries its own time stamp. WriteOutputs reads the record back before
    // filling it, so these two fields survive to the final copy.
    memcpy(pucOut + PPS_CLOCK_RECORD_OFFSET, &usWeek, 2);
    memcpy(pucOut + PPS_CLOCK_RECORD_OFFSET + 4, &uiMs, 4);
    // Keeps the averaging bit 0x1 and the adopted bit 0x20 but drops the marks of a single epoch:
    // 0x200, 0x400 and 0x480 all become 0 under this mask.
    m_uiPosState &= 0x3f;
    memset(&m_stTimeResult, 0, sizeof m_stTimeResult);
    m_stTimeResult.usWeek = usWeek;
    m_stTimeResult.uiMs = uiMs;
    m_iDebugLen = 0;
    m_acDebug[0] = '\0';
}

// Runs one epoch in a fixed order: reset, position, measurements, clocks, biases, selection,
// drift, outputs. Null input or a late epoch returns 1 with the output untouched. Without a usable
// position it also returns 1, but the output has then been zeroed and stamped with the time.
int CL_PPSENGINE::ProcessEpoch(const StPvtResult_t* pstPvt, const StRangeEpoch_t* pstEpoch, CEphemeris* pEphem,
                               uint8_t* pucPpsOut)
{
    if (pstPvt == nullptr || pstEpoch == nullptr || pucPpsOut == nullptr) return 1;
    m_pEphem = pEphem;
    m_stTime = GPSTime(pstEpoch->stHeader.usWeek, pstEpoch->stHeader.uiMsOfWeek / 1000.0);
    if (m_bHavePrev && StepOfEpoch(m_stTime - m_stPrevTime, 0.0) == EpochStep::Late) {
        // Queued behind a newer epoch: left out, the record of the newer
        // epoch and its state stand.
        SayRepeated(m_stLateEpochs, 4,
                    "PPS: epoch %u/%.3f came after %u/%.3f: left out (%u late epochs since the last report)\r\n",
                    m_stTime.usWeek, m_stTime.dSeconds, m_stPrevTime.usWeek, m_stPrevTime.dSeconds);
        // Puts the newer time back so that state and time agree again, for example in the header
        // that DebugText prints. It has to come after the report, which needs the late time.
        m_stTime = m_stPrevTime;
        return 1;
    }
    ResetEpoch(pucPpsOut);
    if (m_bHavePrev) {
        // Must follow ResetEpoch, which sets the step to 1 s, the value a first epoch keeps.
        // m_stPrevTime advances only when an epoch runs to its end, so epochs refused for lack of
        // a position lengthen this step and can push it over the 10 s limit.
        m_dDt_s = m_stTime - m_stPrevTime;
        const EpochStep step = StepOfEpoch(m_dDt_s, 0.0);
        // A long gap, or time gone back (a restarted baseband): the biases
        // and channel history belong to another stretch of time.
        if (m_dDt_s > 10.0 || step == EpochStep::Back) {
            ClearBiases();
            PrnChannelMapReset(&m_stChanMap);
            memset(m_afCnMax, 0, sizeof m_afCnMax);
        }
    }
    if (SelectPosition(*pstPvt) == 0) return 1;
    StGeodeticPos_t g;
    m_clWork.ToGeodetic(g);
    m_adWorkGeo[0] = g.dLat;
    m_adWorkGeo[1] = g.dLon;
    m_adWorkGeo[2] = g.dHeight;

    // Observations are taken from a copy; no input is changed.
    static_assert(sizeof(StRangeEpoch_t) < 16384, "an epoch copy stays small");
    StRangeEpoch_t stEpoch;
    memcpy(&stEpoch, pstEpoch, sizeof stEpoch);
    if (pEphem != nullptr && ComputeSatellites(stEpoch) > 0) {
        m_ucSatCount = static_cast<uint8_t>(BuildObsList(stEpoch.astObs, stEpoch.uiObsCount));
        SortObsList();
        CountSignals();
        UpdatePairing();
        FlagObsQuality();
        PrnChannelMapAge(&m_stChanMap);
        SmoothCodes();
        TrackMaxCn0(m_dDt_s);
        CheckFreqConsistency();
        ComputeAtmosphere();
        BuildMeasurementTable();
        ComputeLineOfSight();
    } else {
        // With no ephemeris or no satellites the solvers below still run, so the list and counters
        // of the previous epoch must be emptied first.
        memset(&m_stList, 0, sizeof m_stList);
        memset(m_astCount, 0, sizeof m_astCount);
        m_uiAvail = 0;
    }
    uint16_t ausMasks[PPS_SYSTEMS] = {};
    const int iAttempted = SolveClocks(ausMasks);
    UpdateSignalBiases();
    SelectTimeSolution(iAttempted, ausMasks);
    CheckFinalSolution();
    SolveDrift();
    m_stPrevTime = m_stTime;
    m_bHavePrev = true;
    WriteOutputs(pucPpsOut);
    return 0;
}

void CL_PPSENGINE::GetTimeResult(StPpsTimeResult_t* pstOut) const
{
    if (pstOut != nullptr) *pstOut = m_stTimeResult;
}

// Chooses the work position: 1 when one is usable this epoch.
int CL_PPSENGINE::SelectPosition(const StPvtResult_t& r)
{
    // Live position mode. It needs a good solution with at least four in a row. Each assignment
    // here replaces the whole state word, so a running average is dropped and must start afresh
    // after dynamic mode.
    if (m_iDynamic != 0 && m_iFixed == 0) {
        if (r.uiStatus != 0 || r.uiConsecutiveSol <= 3) return 0;
        m_clWork = CCoord(r.dX, r.dY, r.dZ);
        m_uiPosState = PPS_POS_DYNAMIC;
        // Without a valid velocity the epoch is refused, though the work position and the 0x400
        // state have already been set.
        if (r.stVel.uiSolStatus != 0) {
            memset(m_adVel, 0, sizeof m_adVel);
            return 0;
        }
        for (int i = 0; i < 3; ++i) m_adVel[i] = r.adVelEcef_mps[i];
        m_uiPosState = PPS_POS_DYNAMIC_VEL;
        return 1;
    }
    if (r.uiStatus == 0) {
        const double p[3] = {r.dX, r.dY, r.dZ};
        // Elements 0, 4 and 8 are the diagonal of the 3x3 position covariance, the variances of X,
        // Y and Z.
        double v[3] = {r.adPosCov[0], r.adPosCov[4], r.adPosCov[8]};
        const double sum = v[0] + v[1] + v[2];
        // Scales small variances up until they sum to 1, which limits the weight of a very
        // confident fix: 0.04, 0.04, 0.12 become 0.2, 0.2, 0.6. A sum of zero is left alone to
        // avoid dividing by it.
        if (sum < 1.0 && sum > 0.0)
            for (double& x : v) x /= sum;
        if (m_uiPosState & PPS_POS_AVERAGING) {
            for (int i = 0; i < 3; ++i) {
                const double den = m_adAveVar[i] + v[i];
                if (den <= 0.0) continue;
                // Inverse-variance mean per axis: an average of 100 with variance 1 and a new
                // value of 104 with variance 3 give (3 * 100 + 1 * 104) / 4 = 101, with variance
                // 0.75. The position must be updated before the variance, as it uses the old one.
                m_adAvePos[i] = (v[i] * m_adAvePos[i] + m_adAveVar[i] * p[i]) / den;
                m_adAveVar[i] = m_adAveVar[i] * v[i] / den;
            }
            m_dAveDuration_s += m_dDt_s;
        } else if (m_uiPosState == 0 && r.uiConsecutiveSol > 3) {
            m_uiPosState = PPS_POS_AVERAGING;
            m_dAveDuration_s = m_dDt_s;
            for (int i = 0; i < 3; ++i) {
                m_adAvePos[i] = p[i];
                m_adAveVar[i] = v[i];
            }
        }
    }
    // The averaging bit persists, so the average also serves in epochs whose own solution failed.
    if (m_uiPosState & PPS_POS_AVERAGING) {
        const CCoord ave(m_adAvePos[0], m_adAvePos[1], m_adAvePos[2]);
        const double d = Dist(ave, m_clFixed);
        // A fixed position within 10 m of the average is adopted. Once adopted it is kept while
        // m_iFixed is set, even if the average later moves away: adopted at 8 m, it stays at 12 m.
        // One that starts 12 m off is not used until the average comes within 10 m.
        if (d < 10.0) {
            m_clWork = m_clFixed;
            m_uiPosState |= PPS_POS_FIXED_ADOPTED;
        } else if (m_iFixed == 0 || (m_uiPosState & PPS_POS_FIXED_ADOPTED) == 0) {
            m_clWork = ave;
            m_uiPosState &= ~PPS_POS_FIXED_ADOPTED;
        } else {
            m_clWork = m_clFixed;
        }
        return 1;
    }
    if (m_iFixed == 0) return 0;
    if (r.uiStatus != 0) {
        m_clWork = m_clFixed;
        m_uiPosState |= PPS_POS_FIXED_ON_FAIL;
        return 1;
    }
    // Reached with a good solution but too short a run to start the average. The fixed position
    // bridges this only while fewer than four solution epochs are counted; after that the epoch is
    // refused.
    if (m_dSolEpochs < 4.0) {
        m_clWork = m_clFixed;
        return 1;
    }
    return 0;
}

void CL_PPSENGINE::WriteOutputs(uint8_t* pucOut)
{
    StClkDtRecord_t rec;
    memset(&rec, 0, sizeof rec);
    // Starts from the stored record to keep the week and milliseconds that ResetEpoch wrote.
    memcpy(&rec, pucOut + PPS_CLOCK_RECORD_OFFSET, PPS_CLOCK_RECORD_SIZE);
    double adClock[PPS_SYSTEMS] = {};
    bool abHave[PPS_SYSTEMS] = {};
    const bool bValid = (m_stSelected.uiFlags & 1u) != 0;

    // 1. The selected solution.
    int ch = m_iSelSystem;
    const int n = m_stSelected.usUsed;
    if (bValid) {
        if ((m_iCfgState & 1) && (m_stSelected.uiFlags & 0x10)) {
            ch = m_iCfgSystem;
        } else {
            // Priority codes 0 and 1 belong to GPS and codes 2 and 3 to BDS, as assigned in
            // SetTimeReference, so the leading code gives the system.
            const int firstSys = m_ausPriority[0] >= 2 ? 3 : 0;
            if (m_iCfgSystem != firstSys && m_iHold != 0) ch = firstSys;
        }
        if (ch < 0 || ch >= PPS_SYSTEMS) ch = 0;
        uint32_t uiStatus = 1u << ch;
        bool bCount = true;
        if (n >= 1 && n <= 4) {
            uiStatus |= 0x100;
        } else if (n == 0) {
            // A selected solution that used no satellites is reported like a weak one if its
            // variance is below 10. Otherwise its status is zero and it is not counted, yet its
            // clock value is still written below.
            if (m_stSelected.dVariance < 10.0) uiStatus |= 0x100;
            else {
                uiStatus = 0;
                bCount = false;
            }
        }
        rec.uiStatus = uiStatus;
        // The count steers later choices: at 1 the low status byte is masked, and below 4
        // SelectPosition may fall back on the fixed position. The midnight step sets it to 2, so a
        // new day does not trigger the mask again.
        if (bCount) m_dSolEpochs += 1.0;
        // Metres to milliseconds: 299792.458 m is 1 ms.
        adClock[ch] = m_stSelected.dValue_m / kSpeedOfLight_mps * 1000.0;
        abHave[ch] = true;
        rec.uiSystemBits |= 1u << ch;
    }
    Debug("best,%d,%d,", ch, n);

    // 2. The other systems from their first valid single-frequency block.
    for (int s = 0; s < PPS_SYSTEMS; ++s) {
        if (bValid && s == ch) continue;
        for (int slot = 0; slot < PPS_SLOTS; ++slot) {
            const StPpsClockSolution_t& b = m_astSingle[s][slot];
            if ((b.uiFlags & 1u) == 0) continue;
            adClock[s] = b.dValue_m / kSpeedOfLight_mps * 1000.0;
            abHave[s] = true;
            rec.uiSystemBits |= 1u << s;
            Debug("%2d,%d,", 10 * s + slot, b.usUsed);
            break;
        }
    }

    // 3. Whole milliseconds common to every clock, fractions in 0.1 ns.
    int src = -1;
    // The selected clock supplies the whole milliseconds. Without one, the search runs from the
    // highest system number down, so BDS comes before GPS.
    if (bValid && abHave[ch]) src = ch;
    else
        for (int s = PPS_SYSTEMS - 1; s >= 0; --s)
            if (abHave[s]) {
                src = s;
                break;
            }
    double dInt = 0.0;
    // Truncation is toward zero and the same integer is taken from every clock. Clocks of 2.5 and
    // 2.25 ms share the integer 2 and are stored as 5000000 and 2500000 units of 0.1 ns.
    if (src >= 0) dInt = std::trunc(adClock[src]);
    rec.sIntegerMs = static_cast<int16_t>(static_cast<int64_t>(dInt));
    for (int s = 0; s < PPS_SYSTEMS; ++s) {
        if (!abHave[s]) continue;
        const double f = (adClock[s] - dInt) * 1e7;
        // The limit lies just under the int32_t maximum, as converting a larger value would be
        // undefined. A clock 210 ms or more from the common integer is stored as 0, while its
        // system bit stays set.
        rec.aiClock[s] = std::fabs(f) < 2.1e9 ? static_cast<int32_t>(f) : 0;
    }

    // 4. Drift.
    if (m_stDrift.uiFlags & 1u) {
        // The result is in 0.1 ns per second: a drift of 0.299792458 m/s gives 10 units, or 1 ns
        // per second.
        const double d = m_stDrift.dValue_m / kSpeedOfLight_mps * 1e10;
        rec.iDrift = std::fabs(d) < 2.1e9 ? static_cast<int32_t>(d) : 0;
        rec.uiSystemBits |= 0x10;
        // This bit lies in the low byte, so the mask for the first counted epoch clears it too;
        // that mask must stay after this step. The 0x1000 bit is not affected.
        rec.uiStatus |= 0x10;
        if (m_stDrift.usUsed <= 5) rec.uiStatus |= 0x1000;
    }
    // 5. The first counted epoch carries no solution state.
    if (m_dSolEpochs == 1.0) rec.uiStatus &= ~0xffu;

    // 6. GPS-UTC offset.
    if (m_iUtcOutput != 0 && (m_uiIonoAvail & 1u)) {
        const StIonoParams_t& u = m_stGpsIono;
        const int week = m_stTime.usWeek;
        const double leap = IonoUtcLeapSeconds(u, week, m_stTime.dSeconds);
        // GPS-UTC is the leap seconds plus A0 plus A1 times the time since the reference epoch.
        // The week difference carries that time across week boundaries, and 1e9 turns seconds into
        // nanoseconds.
        rec.dUtcOffset_ns = (leap + u.dA0 +
                             u.dA1 * (m_stTime.dSeconds - u.uiRefTime_s + kSecondsPerWeek_s * (week - static_cast<int>(u.uiRefWeek)))) *
                            1e9;
        rec.uiSystemBits |= 0x20;
    }

    // 7. The rest of the record.
    rec.usPosState = static_cast<uint16_t>(m_uiPosState & 0xffff);
    rec.uiSelectedFlags = m_stSelected.uiFlags;
    // Packs three values into decimal digits: a valid configuration with system 3 and frequency 3
    // selected gives 100 + 40 + 3 = 143.
    rec.uiConfigCode = static_cast<uint32_t>(100 * m_iCfgValid + 10 * (m_iSelSystem + 1) + m_iSelFreq);
    rec.usZero = 0;
    rec.dFixedY_m = m_clFixed.dY;
    rec.dFixedZ_m = m_clFixed.dZ;
    rec.adWork_m[0] = m_clWork.dX;
    rec.adWork_m[1] = m_clWork.dY;
    rec.adWork_m[2] = m_clWork.dZ;
    rec.dFixedToWork_m = Dist(m_clFixed, m_clWork);
    rec.dAverageToFixed_m = Dist(CCoord(m_adAvePos[0], m_adAvePos[1], m_adAvePos[2]), m_clFixed);
    rec.ucZero = 0;
    memcpy(pucOut + PPS_CLOCK_RECORD_OFFSET, &rec, PPS_CLOCK_RECORD_SIZE);

    // 8. A new day counts as a continued solution.
    if (std::fmod(m_stTime.dSeconds, 86400.0) == 0.0) m_dSolEpochs = 2.0;

    // 9. Debug.
    Debug("basedx,%d,%d,%d,%d,ddt,%.3lf,%.3lf,%.3lf,%.3lf,", m_ausPriority[0], m_ausPriority[1], m_ausPriority[2],
          m_ausPriority[3], m_astPrimaryBias[m_ausPriority[0] & 3].dBias_m,
          m_astPrimaryBias[m_ausPriority[1] & 3].dBias_m, m_astPrimaryBias[m_ausPriority[2] & 3].dBias_m,
          m_astPrimaryBias[m_ausPriority[3] & 3].dBias_m);
    Debug("anti,%.3lf,%.3lf,%.3lf,%.3lf,", m_astSecondaryBias[0].dBias_m, m_astSecondaryBias[1].dBias_m,
          m_astSecondaryBias[2].dBias_m, m_astSecondaryBias[3].dBias_m);
    Debug("m,%d,%d,", m_iFixed, m_iDynamic);
    Debug("vel,%.3f,%.3f,%.3f,", m_adVel[0], m_adVel[1], m_adVel[2]);
}

// Takes degrees and metres and switches dynamic mode off, since SelectPosition follows the live
// position only when no fixed one is set. A running average is not restarted.
void CL_PPSENGINE::SetFixedPosition(const double* p)
{
    if (p == nullptr) return;
    m_clFixed = CCoord::FromGeodetic(p[0] * kDegToRadIcd, p[1] * kDegToRadIcd, p[2]);
    m_iFixed = 1;
    m_iDynamic = 0;
}

void CL_PPSENGINE::ClearFixedPosition()
{
    m_clFixed = CCoord(0.0, 0.0, 0.0);
    m_iFixed = 0;
}

void CL_PPSENGINE::SetDynamicMode(int iWord)
{
    m_iDynamic = iWord;
    m_iFixed = 0;
}

// Chooses the signal or combination that serves as time reference. The low four bits of iFreqId
// name the signal and bit 0x10 asks for the UTC offset. iKind acts first: 2 returns to the GPS
// combination, 4 sets the hold flag, and 1 clears biases, channel map and maximum C/N0.
void CL_PPSENGINE::SetTimeReference(int iSystem, int iFreqId, int iKind)
{
    const int d = iFreqId & 0xf;
    const int u = iFreqId & 0x10;
    if (iKind == 2) {
        ClearBiases();
        m_pstCfgBlock = &m_astCombined[0];
        m_iCfgSystem = 0;
        m_iCfgFreqId = 3;
        m_iHold = 0;
    } else if (iKind == 4) {
        m_iHold = 1;
    } else if (iKind == 1) {
        ClearBiases();
        PrnChannelMapReset(&m_stChanMap);
        memset(m_afCnMax, 0, sizeof m_afCnMax);
    }

    int slot = -1, code = 0;
    bool bUtcRow = false;
    // The single and combined enables are only raised here, so estimators switched on earlier keep
    // running. Drift slots differ: choosing a signal beyond the first switches off the other drift
    // slots of that system.
    int(&S)[PPS_SYSTEMS][PPS_SLOTS] = m_aiSingleOn;
    int(&D)[PPS_SYSTEMS][PPS_SLOTS] = m_aiDriftOn;
    switch (iSystem) {
    case 0:
        // Slot 3 stands for the dual-frequency combination. For GPS, 0x13 selects it with UTC
        // output through d == 3, while 0x10 alone reaches the last branch, which also leaves the
        // biases in place.
        if (d == 1) { S[0][0] = D[0][0] = 1; slot = 0; code = 1; }
        else if (d == 2) { S[0][1] = D[0][1] = 1; D[0][0] = D[0][2] = 0; slot = 1; code = 4; }
        else if (d == 3 || d == 5) { m_aiCombOn[0] = 1; slot = 3; code = 0; }
        else if (u != 0) { m_aiCombOn[0] = 1; slot = 3; code = 0; bUtcRow = true; }
        break;
    case 1:
        if (d == 1) { S[1][0] = D[1][0] = 1; slot = 0; code = 7; }
        break;
    case 2:
        if (d == 1) { S[2][0] = D[2][0] = 1; slot = 0; code = 8; }
        else if (d == 2) { S[2][1] = D[2][1] = 1; D[2][0] = D[2][2] = 0; slot = 1; code = 11; }
        else if (d == 3) { m_aiCombOn[2] = 1; D[2][0] = 1; slot = 3; code = 9; }
        else if (d == 4) { S[2][2] = D[2][2] = 1; D[2][0] = D[2][1] = 0; slot = 2; code = 12; }
        else if (d == 5) { m_aiCombOn[2] = 1; D[2][0] = 1; slot = 3; code = 10; }
        break;
    case 3:
        if (d == 1) { S[3][0] = 1; slot = 0; code = 3; }
        else if (d == 2) { D[3][1] = 1; D[3][0] = D[3][2] = 0; S[3][1] = 1; slot = 1; code = 5; }
        else if (d == 3 || d == 5) { m_aiCombOn[3] = 1; slot = 3; code = 2; }
        else if (d == 4) { D[3][2] = 1; D[3][0] = D[3][1] = 0; S[3][2] = 1; slot = 2; code = 6; }
        break;
    default: break;
    }

    // Reached for every pair the switch does not know, such as GLONASS with signal 2. The priority
    // order and the UTC output keep their earlier values.
    if (slot < 0) {
        // Refused: recorded as asked, but the selection stays on the GPS combination.
        m_iCfgSystem = iSystem;
        m_iCfgFreqId = d;
        m_iCfgValid = 0;
        m_iCfgState = 16;
        m_iTimeRefValid = 0;
        m_iSelSystem = 0;
        m_iSelFreq = 3;
        m_iCfgSlot = 3;
        m_iCfgCode = 0;
        m_pstCfgBlock = &m_astCombined[0];
        ClearBiases();
        return;
    }
    m_iCfgSystem = iSystem;
    m_iCfgFreqId = bUtcRow ? 3 : d;
    m_iCfgValid = 1;
    m_iCfgState = 1;
    m_iTimeRefValid = 1;
    m_iCfgSlot = slot;
    m_iCfgCode = code;
    if (!bUtcRow) ClearBiases();
    for (int i = 0; i < 4; ++i) m_ausPriority[i] = static_cast<uint16_t>(i);
    // Moves the chosen code to the front and keeps the others in order: code 2 gives 2, 0, 1, 3.
    // Code 0 already leads, and codes from 4 up have no place in the four entries, so both keep 0,
    // 1, 2, 3.
    if (code >= 1 && code <= 3) {
        m_ausPriority[0] = static_cast<uint16_t>(code);
        int k = 1;
        for (int i = 0; i < 4; ++i)
            if (i != code) m_ausPriority[k++] = static_cast<uint16_t>(i);
    }
    // Slot 3 must go to the combined array, because the single array has only slots 0 to 2.
    m_pstCfgBlock = slot == 3 ? &m_astCombined[iSystem] : &m_astSingle[iSystem][slot];
    // The UTC output is switched on for GPS alone, but any accepted choice without bit 0x10
    // switches it off.
    if (iSystem == 0 && u != 0) m_iUtcOutput = 1;
    if (u == 0) m_iUtcOutput = 0;
}

// Returns 1 only when new coefficients were taken over. A repeat or an out-of-range set returns 0
// and leaves the stored record as it was.
int CL_PPSENGINE::SetGpsIonoParams(const StIonoParams_t& st)
{
    bool bSame = (m_uiIonoAvail & 1u) != 0;
    for (int i = 0; i < 4 && bSame; ++i)
        if (st.dAlpha[i] != m_stGpsIono.dAlpha[i] || st.dBeta[i] != m_stGpsIono.dBeta[i]) bSame = false;
    if (bSame) return 0;
    if (!InRange(st)) return 0;
    m_iIonoChanged = 1;
    m_uiIonoAvail |= 1u;
    m_stGpsIono = st;
    // The difference member holds its own copy, which must be updated together with the engine's
    // record.
    m_clDc.SetGpsIono(st);
    return 1;
}

// Writes the engine's sentence and then the difference member's text, and empties what was
// collected, so each epoch's text is delivered once.
int CL_PPSENGINE::DebugText(char* pcBuf, int iRoom)
{
    if (pcBuf == nullptr || iRoom <= 0 || m_iDebugOn == 0) return 0;
    int n = 0;
    if (m_iDebugLen > 0) {
        n = snprintf(pcBuf, static_cast<size_t>(iRoom), "$PPSDEBUG,%d,%.3lf;%.*s*End\r\n", m_stTime.usWeek,
                     m_stTime.dSeconds, m_iDebugLen, m_acDebug);
        if (n < 0) n = 0;
        if (n >= iRoom) n = iRoom - 1;
    }
    m_iDebugLen = 0;
    m_acDebug[0] = '\0';
    // The second text starts on the terminator of the first. If the first filled the buffer, n is
    // iRoom - 1 and the member is not called, so its text waits for a later call.
    if (n < iRoom - 1) n += m_clDc.DebugText(pcBuf + n, iRoom - n);
    return n;
}
