/*
 * Turns solution records into fixed-size binary log bodies. There are two sources: the RTK
 * solution inside an epoch record, and the engines' StArtkSolution_t. Fields a filler does not set
 * go out as 0, and the rest are copied, converted or narrowed through small helpers for counts,
 * ages, masks and station text. The fillers keep no state between calls, so they can run in any
 * order.
 */
#include "gnss/sollog/SolutionLogBodies.h"

#include <cmath>
#include <cstring>

namespace
{
// Position types of the RTK kinds 1..17.
const uint32_t kPosTypeOfKind[17] = {32, 32, 32, 33, 34, 34, 34, 34, 49, 48, 48, 48, 33, 50, 50, 50, 50};

// A 16-bit count as a body byte; counts beyond a byte saturate rather than wrap.
uint8_t CountByte(uint16_t usCount) { return usCount > 255 ? 255 : static_cast<uint8_t>(usCount); }

// Compares the whole word rather than testing bits: mode 5 gives 1, modes 4 and 7 give 0.
uint8_t ExtSolStatus(uint32_t uiMode) { return uiMode == 5 ? 1 : 0; }

// Bits above the low 16 are dropped: 0x12345 gives high 0x23 and low 0x45.
void SplitMask(uint32_t uiMask, uint8_t& ucHigh, uint8_t& ucLow)
{
    ucHigh = static_cast<uint8_t>((uiMask >> 8) & 0xffu);
    ucLow = static_cast<uint8_t>(uiMask & 0xffu);
}

// Whole seconds of an age as a byte: (unsigned)(age + 0.001), kept within
// 0..255 (a negative, huge or undefined age would otherwise be undefined
// behaviour or wrap to a small number).
uint8_t AgeByte(float fAge)
{
    // The added 0.001 lifts an age just short of a whole second, so 2.9995 becomes 3 and not 2.
    const double d = static_cast<double>(fAge) + 0.001;
    // The negated test also catches NaN, for which d > 0.0 is false.
    if (!(d > 0.0)) return 0;
    if (d >= 255.0) return 255;
    return static_cast<uint8_t>(static_cast<unsigned>(d));
}
}  // namespace

uint32_t RtkKindToPosType(unsigned uKind)
{
    // Kinds count from 1 and the table from 0: kind 5 reads entry 4 and gives 34.
    if (uKind < 1 || uKind > 17) return 0;
    return kPosTypeOfKind[uKind - 1];
}

// Digits are produced lowest first, then copied in reverse. 12345 is cut to 2345, fills the field
// and returns 4; 10007 is cut to 7, the same text as identifier 7.
int FormatStationIdField(char acField[4], uint32_t uiStationId)
{
    // Written by hand: the text may fill all four characters, and a
    // terminator written by a formatting call would land on the next field.
    char acDigits[4];
    int iLen = 0;
    uint32_t u = uiStationId % 10000u;
    // The body runs before the test, so identifier 0 still yields the text "0" with length 1.
    do {
        acDigits[iLen++] = static_cast<char>('0' + u % 10u);
        u /= 10u;
    } while (u != 0 && iLen < 4);
    for (int i = 0; i < 4; ++i) acField[i] = i < iLen ? acDigits[iLen - 1 - i] : '\0';
    return iLen;
}

void FillBaseStationLogRec(StPositionLogBody_t& stBody, const StEpochRec_t& stRec)
{
    FillBaseStationLogRec(stBody, stRec.stSolution);
}

// Status 0 is written for whatever solution is passed in; nothing here tests it. Undulation and
// both ages keep the 0 from the memset.
void FillBaseStationLogRec(StPositionLogBody_t& stBody, const StRtkSolution_t& stSol)
{
    std::memset(&stBody, 0, sizeof(stBody));
    stBody.uiSolStatus = 0;
    stBody.uiPosType = stSol.uiPosType;
    stBody.dLat_deg = stSol.dLat * kRadToDegIcd;
    stBody.dLon_deg = stSol.dLon * kRadToDegIcd;
    stBody.dHeight_m = stSol.dHeight;
    stBody.uiDatum = SOLLOG_DATUM_WGS84;
    for (int i = 0; i < 3; ++i) stBody.afStd_m[i] = stSol.afStd[i];
    FormatStationIdField(stBody.acStationId, stSol.uiBaseStationId);
    stBody.ucTracked = CountByte(stSol.ausCount[0]);
    stBody.ucInSolution = CountByte(stSol.ausCount[1]);
    stBody.ucSecondCount = CountByte(stSol.ausCount[2]);
    stBody.ucMultiFreq = CountByte(stSol.ausCount[3]);
    stBody.ucExtSolStatus = ExtSolStatus(stSol.uiMode);
    SplitMask(stSol.uiSignalMask, stBody.ucSignalMaskHigh, stBody.ucSignalMaskLow);
}

int FillPositionLogRec(StPositionLogBody_t& stBody, const StArtkSolution_t& stSol)
{
    std::memset(&stBody, 0, sizeof(stBody));
    stBody.uiSolStatus = static_cast<uint32_t>(stSol.iStatus);
    // Only the type is cleared when the solution is not computed; position, deviations and counts
    // are still copied.
    stBody.uiPosType = stSol.iStatus == 0 ? stSol.uiPosType : 0;
    stBody.dLat_deg = stSol.dLat * kRadToDegIcd;
    stBody.dLon_deg = stSol.dLon * kRadToDegIcd;
    stBody.dHeight_m = stSol.dHeight;
    stBody.uiDatum = SOLLOG_DATUM_WGS84;
    for (int i = 0; i < 3; ++i) stBody.afStd_m[i] = stSol.afStdNeu_m[i];
    const int iLen = FormatStationIdField(stBody.acStationId, stSol.uiStationId);
    stBody.fDiffAge_s = stSol.fDiffAge_s;
    stBody.fSolAge_s = stSol.fSolAge_s;
    stBody.ucTracked = CountByte(stSol.usTracked);
    stBody.ucInSolution = CountByte(stSol.usUsed);
    // This record has a single count of used satellites, so it fills both fields.
    stBody.ucSecondCount = CountByte(stSol.usUsed);
    stBody.ucMultiFreq = CountByte(stSol.usMultiFreq);
    stBody.ucExtSolStatus = ExtSolStatus(stSol.uiMode);
    SplitMask(stSol.uiSignalMask, stBody.ucSignalMaskHigh, stBody.ucSignalMaskLow);
    return iLen;
}

void FillRtkVelLogRec(StVelocityLogBody_t& stBody, const StArtkSolution_t& stSol)
{
    std::memset(&stBody, 0, sizeof(stBody));
    // Velocity has its own status word, so this body can report a computed velocity while the
    // position body does not, and the reverse.
    stBody.uiSolStatus = static_cast<uint32_t>(stSol.iVelStatus);
    stBody.uiVelType = stSol.iVelStatus == 0 && stSol.iVelType >= 1 && stSol.iVelType <= 17
                           ? RtkKindToPosType(static_cast<unsigned>(stSol.iVelType))
                           : 0;
    std::memcpy(&stBody.fLatency_s, &stSol.fVelLatency_s, sizeof(float));  // unchanged, bit for bit
    stBody.fAge_s = stSol.fDiffAge_s;
    stBody.dHorSpeed_mps = stSol.dHorSpeed_mps;
    stBody.dTrack_deg = stSol.dTrack_deg;
    stBody.dVertSpeed_mps = stSol.dVertSpeed_mps;
}

int FillHeadingLogRec(StHeadingLogBody_t& stBody, const StArtkSolution_t& stSol)
{
    std::memset(&stBody, 0, sizeof(stBody));
    // Reads the union's heading part, so the record must come from the heading engine. An RTK
    // engine record would have reserved and covariance bytes taken for length and angles.
    const StHeadingExtra_t& stH = stSol.stHeading;
    stBody.uiSolStatus = static_cast<uint32_t>(stSol.iStatus);
    stBody.uiPosType = stSol.iStatus == 0 ? stSol.uiPosType : 0;
    stBody.fBaselineLen_m = stH.fBaselineLen_m;
    stBody.fHeading_deg = stH.fHeading_deg;
    stBody.fPitch_deg = stH.fPitch_deg;
    stBody.fHeadingStd_deg = stH.fHeadingStd_deg;
    stBody.fPitchStd_deg = stH.fPitchStd_deg;
    const int iLen = FormatStationIdField(stBody.acStationId, stSol.uiStationId);
    stBody.ucTracked = CountByte(stSol.usTracked);
    stBody.ucInSolution = CountByte(stSol.usUsed);
    stBody.ucInSolution2 = CountByte(stSol.usUsed);
    stBody.ucMultiFreq = CountByte(stSol.usMultiFreq);
    // The age has only one byte here, against a float in the position body.
    stBody.ucSolAge_s = AgeByte(stSol.fSolAge_s);
    stBody.ucExtSolStatus = ExtSolStatus(stSol.uiMode);
    SplitMask(stSol.uiSignalMask, stBody.ucSignalMaskHigh, stBody.ucSignalMaskLow);
    return iLen;
}

void FillDopSatListRec(StDopSatListBody_t& stBody, const StArtkSolution_t& stSol)
{
    std::memset(&stBody, 0, sizeof(stBody));
    // Set before the status test so that the cut-off is present even when the rest stays 0.
    stBody.fElevMask_deg = stSol.fElevMask_deg;
    if (stSol.iStatus != 0) return;
    stBody.fGdop = stSol.fGdop;
    stBody.fPdop = stSol.fPdop;
    stBody.fHdop = stSol.fHdop;
    stBody.fTdop = stSol.fTdop;
    const double dH = stSol.fHdop;
    const double dT = stSol.fTdop;
    // Root of the sum of squares: HDOP 0.6 and TDOP 0.8 give 1.0.
    stBody.fHtdop = static_cast<float>(std::sqrt(dH * dH + dT * dT));
    // The limit guards both the source list and the body's array, which hold 70 entries each.
    const uint32_t uN = stSol.usUsed < SOLLOG_DOP_SATS ? stSol.usUsed : SOLLOG_DOP_SATS;
    stBody.uiSatCount = uN;
    for (uint32_t i = 0; i < uN; ++i) stBody.auSat[i] = stSol.ausUsed[i];
}

void FillRtkDataLogRec(StRtkDataLogBody_t& stBody, const StEpochRec_t& stRec)
{
    FillRtkDataLogRec(stBody, stRec.stSolution);
}

void FillRtkDataLogRec(StRtkDataLogBody_t& stBody, const StRtkSolution_t& stSol)
{
    std::memset(&stBody, 0, sizeof(stBody));
    stBody.uiSolStatus = 0;
    stBody.uiPosType = stSol.uiPosType;
    stBody.uiExtStatus = stSol.uiExtStatus;
    for (int i = 0; i < 4; ++i) stBody.aucCount[i] = CountByte(stSol.ausCount[i]);
    stBody.ucExtSolStatus = ExtSolStatus(stSol.uiMode);
    SplitMask(stSol.uiSignalMask, stBody.ucSignalMaskHigh, stBody.ucSignalMaskLow);
    stBody.ucSearcher = 5;
    // Copies 36 bytes, the size of the body's field, so afCov must hold at least that many.
    std::memcpy(stBody.auCov, stSol.afCov, sizeof(stBody.auCov));
    // Only group 0 has its reference here; the other groups' references appear as entries below,
    // and so does group 0's when it is active.
    stBody.uiRefSat = stSol.ausRefSat[0];

    // The body has room for 70 entries: the solution's satellites (at most
    // the 70 it holds) first, then the reference entries while room is left.
    uint32_t uM = 0;
    const uint32_t uSats = stSol.usSatCount < RTK_SOL_SAT_ENTRIES ? stSol.usSatCount : RTK_SOL_SAT_ENTRIES;
    for (uint32_t k = 0; k < uSats && uM < SOLLOG_RTKDATA_ENTRIES; ++k) {
        const StRtkSatEntry_t& stSat = stSol.astSat[k];
        StRtkDataEntry_t& stE = stBody.astEntry[uM++];
        stE.uiSatIndex = stSat.usSatIndex;
        stE.uiKind = stSat.stCombined.uiKind;
        stE.fValue = static_cast<float>(stSat.dPhaseResidualSum);
    }
    for (int g = 0; g < RTK_SIGNAL_GROUPS && uM < SOLLOG_RTKDATA_ENTRIES; ++g) {
        const uint16_t usRef = stSol.ausRefSat[g];
        // One nonzero slot count is enough to make a group active.
        const bool bActive = stSol.ausSlot0Count[g] != 0 || stSol.ausSlot1Count[g] != 0 || stSol.ausSlot2Count[g] != 0;
        if (usRef == 0 || !bActive) continue;
        // Satellites take their places first: after 68 of them two references fit and a third is
        // dropped.
        StRtkDataEntry_t& stE = stBody.astEntry[uM++];
        stE.uiSatIndex = usRef;
        stE.uiKind = SOLLOG_REFERENCE_KIND;
        stE.fValue = 0.0f;
    }
    // Counts satellites and references together; entries past it remain zero.
    stBody.uiEntryCount = uM;
}
