// Construction, settings, ionosphere inputs and debug text of the single-point engine.
#include "engines/pvt/engine/PVT.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "gnss/sbas/sbas_correction.h"
#include "engines/pvt/solution/FunMsgFormat.h"
#include "gnss/stat/Chi2Table.h"

#include "engines/pvt/engine/PvtEngineTables.h"

// ---------------------------------------------------------------------------
// Construction and settings

CL_PVT::CL_PVT()
    : m_mR(3, 3, 100), m_mRProp(3, 3, 9), m_mPosCovNeu(3, 3, 100), m_vVelNeu(3, 100),
      m_mA(PVT_MAX_CHANNELS, 7, PVT_MAX_CHANNELS * 7), m_mP(PVT_MAX_CHANNELS * PVT_MAX_CHANNELS),
      m_vW(PVT_MAX_CHANNELS, PVT_MAX_CHANNELS), m_vV(PVT_MAX_CHANNELS, PVT_MAX_CHANNELS), m_vX(11, 11),
      m_mQ(7, 7, 49), m_mN(PVT_MAX_CHANNELS * PVT_MAX_CHANNELS),
      m_mD4(4, 4, 16), m_mRv(PVT_MAX_CHANNELS * PVT_MAX_CHANNELS),
      m_mG(PVT_MAX_CHANNELS, 4, PVT_MAX_CHANNELS * 4), m_vWd(PVT_MAX_CHANNELS, PVT_MAX_CHANNELS),
      m_vY(PVT_MAX_CHANNELS, PVT_MAX_CHANNELS), m_vVd(PVT_MAX_CHANNELS, PVT_MAX_CHANNELS), m_vDx(4, 4),
      m_mCv(4, 4, 16), m_mRd(PVT_MAX_CHANNELS * PVT_MAX_CHANNELS)
{
    // The four channel-square matrices are workspace (taken by capacity, so
    // their 38 kB each are pages of their own, zero until an epoch uses
    // them, rather than heap cleared at start), sized as before.
    for (HdMatrix* m : {&m_mP, &m_mN, &m_mRv, &m_mRd}) m->SetSize(PVT_MAX_CHANNELS, PVT_MAX_CHANNELS);
    m_stGpsIono = kDefaultGpsIono;
    m_stBdsIono = kDefaultBdsIono;
    // The array is cleared over its full size first, then the nine coefficients are copied in.
    // They stay within the limits SetBdsGlobalIono tests, for instance 12.25 against 128 and
    // -4.125 against 32.
    std::memset(m_afBds3Iono, 0, sizeof(m_afBds3Iono));
    const float bds3[9] = {12.25f, -1.0f, 4.625f, 3.875f, -4.125f, -0.125f, -0.5f, 1.125f, 1.0f};
    std::memcpy(m_afBds3Iono, bds3, sizeof(bds3));
    std::memset(m_szDebug, 0, sizeof(m_szDebug));
    std::memset(m_astExtEphem, 0, sizeof(m_astExtEphem));
    // The differential part holds its own copy of both ionosphere sets. SetGpsIonoParams and
    // SetBdsIonoParams pass on later sets the same way, so the two copies must start equal.
    m_cDgps.SetGpsIonoParams(m_stGpsIono);
    m_cDgps.SetBdsIonoParams(m_stBdsIono);
    const double temp = 15.0, press = 1013.25, hum = 50.0;
    m_cTrop.SetMeteo(&temp, &press, &hum);
    PrnChannelMapInit(&m_stChanMap);
    for (auto& d : m_astDual) DualFreqSmootherInit(&d);
    DgpsCorrSetInit(&m_stCorr);
    // This comes last because ClearHistory resets the dual-frequency smoothers and reads the age
    // limit in m_stCorr, both of which the calls above must have initialised.
    ClearHistory();
}

void CL_PVT::ClearHistory()
{
    // What the epochs built: the filter (with the noise it learnt), the
    // smoothing, the lock history, the exclusions, the satellites, the
    // differential corrections and their station, the solution kept for
    // event marks. The settings, the broadcast inputs and the time of the
    // epoch in hand stay.
    m_stPrevTime = GPSTime();
    m_dInterval = 1.0;
    // At the value 28, IterateFix leaves out the RejectOutliers step, whatever row IntegrityCheck
    // points at.
    m_iRateClass = 28;
    FullReset();
    m_cKf = CPvtKalmanFilter();
    // Seven unknowns: three of position and one receiver clock for each of the four systems.
    m_cSrf.Init(7);
    m_cVelSrf.Init(4);
    // While this is zero an epoch runs without SBAS or BDS wide-area corrections, Doppler velocity
    // and filter prediction. WritePositionType sets it again.
    m_iPositionValid = 0;
    m_iRestarted = 0;
    m_iSatPosCount = 0;
    std::memset(m_astSatPos, 0, sizeof(m_astSatPos));
    std::memset(m_apSatPos, 0, sizeof(m_apSatPos));
    std::memset(&m_stMeas, 0, sizeof(m_stMeas));
    std::memset(&m_stLocalEpoch, 0, sizeof(m_stLocalEpoch));
    // A time of 0.0 is a real second of the week, so the empty slots get -1.0 instead.
    for (auto& sat : m_astHistory)
        for (auto& h : sat) { h.dTime_s = -1.0; h.dLockTime_s = -1.0; h.uiStatus = 0; }
    for (auto& s : m_aSmoother) s = CL_L1CodeSmoother();
    for (auto& d : m_astDual) DualFreqSmootherReset(&d);
    std::memset(m_adSmoothed_m, 0, sizeof(m_adSmoothed_m));
    std::memset(m_adDualS1_m, 0, sizeof(m_adDualS1_m));
    std::memset(m_adDualS2_m, 0, sizeof(m_adDualS2_m));
    std::memset(m_aiDualValid, 0, sizeof(m_aiDualValid));
    std::memset(m_aucDualRestart, 0, sizeof(m_aucDualRestart));
    std::memset(m_aucSingleRestart, 0, sizeof(m_aucSingleRestart));
    std::memset(m_adSmoothWeight, 0, sizeof(m_adSmoothWeight));
    std::memset(m_adClockTerm_m, 0, sizeof(m_adClockTerm_m));
    std::memset(m_adTgd1_m, 0, sizeof(m_adTgd1_m));
    std::memset(m_adTgd2_m, 0, sizeof(m_adTgd2_m));
    std::memset(m_aiSelected, 0, sizeof(m_aiSelected));
    std::memset(m_ausSatFlags, 0, sizeof(m_ausSatFlags));
    std::memset(m_adIonoDelay_m, 0, sizeof(m_adIonoDelay_m));
    std::memset(m_adTropDelay_m, 0, sizeof(m_adTropDelay_m));
    std::memset(m_auiRowSats, 0, sizeof(m_auiRowSats));
    std::memset(m_auiVelSats, 0, sizeof(m_auiVelSats));
    std::memset(m_aiLockMark, 0, sizeof(m_aiLockMark));
    std::memset(&m_stVelBlock, 0, sizeof(m_stVelBlock));
    std::memset(&m_stExclHist, 0, sizeof(m_stExclHist));
    std::memset(m_astSbasCorr, 0, sizeof(m_astSbasCorr));
    std::memset(m_adClockJump, 0, sizeof(m_adClockJump));
    std::memset(m_auiPrevSysCount, 0, sizeof(m_auiPrevSysCount));
    m_iCalibValid = 0;
    m_iRecalibrate = 0;
    std::memset(m_aucSolCur, 0, sizeof(m_aucSolCur));
    std::memset(m_aucSolPrev, 0, sizeof(m_aucSolPrev));
    m_stSolCurTime = GPSTime();
    m_stSolPrevTime = GPSTime();
    // The differential corrections of the later time are within their age
    // limit of the new time when the step is short, and would be applied.
    m_cDgps.ClearHistory();
    // The age limit is a setting, so it is carried across the init and put back whatever
    // DgpsCorrSetInit writes there.
    const double dAgeLimit_s = m_stCorr.dAgeLimit_s;
    DgpsCorrSetInit(&m_stCorr);
    m_stCorr.dAgeLimit_s = dAgeLimit_s;
    std::memset(&m_stStation, 0, sizeof(m_stStation));
    m_iRtcm3Base = 0;
    m_iDgpsInUse = 0;
    m_iStandaloneUse = 0;
    m_iDiffRefresh = 0;

    // Default signal configuration: GPS L1+L2, GLONASS G1, Galileo E1+E5b, BDS B1I+B2I.
    std::memset(m_astSys, 0, sizeof(m_astSys));
    const int freq[PVT_SYSTEMS] = {2, 1, 2, 2};
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        m_astSys[s].iFreqCount = freq[s];
        m_astSys[s].iPrimary = 0;
        // A system with one frequency, here GLONASS, gets slot 0 as secondary, the same as its
        // primary. Code that reads iSecondary has to look at iFreqCount to tell the two cases
        // apart.
        m_astSys[s].iSecondary = freq[s] == 2 ? 1 : 0;
        m_astSys[s].iThird = 2;
    }
    m_iGpsMode = 0;
    // With no mode bits set, SystemSlotMask takes the BDS masks straight from its table.
    m_iBdsMode = 0;
}

CL_PVT::~CL_PVT()
{
    // These three calls pair with the Init calls in the constructor.
    DgpsCorrSetDestruct(&m_stCorr);
    for (auto& d : m_astDual) DualFreqSmootherDestruct(&d);
    PrnChannelMapDestruct(&m_stChanMap);
}

// Both entries take the same limit. The separate dAgeLimit_s inside m_stCorr is not touched here.
void CL_PVT::SetDgpsTimeout(double dTimeout_s)
{
    m_adTimeout_s[0] = dTimeout_s;
    m_adTimeout_s[1] = dTimeout_s;
}

// Latitude and longitude come in degrees and are converted to radians, while the height is passed
// on as it is. A null argument changes nothing and just reads the stored position. The returned
// pointer refers to the member, so a later set or clear changes what it shows.
const CCoord* CL_PVT::SetFixedPosition(const double* pdLatLonHeight)
{
    if (pdLatLonHeight != nullptr)
        m_stFixed = CCoord::FromGeodetic(pdLatLonHeight[0] * kDegToRadIcd, pdLatLonHeight[1] * kDegToRadIcd,
                                         pdLatLonHeight[2]);
    return &m_stFixed;
}

void CL_PVT::ClearFixedPosition() { m_stFixed = CCoord(); }

void CL_PVT::SetDebugOutput(int iEnable)
{
    m_iDebug = iEnable;
    m_cDgps.SetDebug(iEnable != 0);
}

// Packs two choices into one word: bit 0 from iIono equal to 1, bit 1 from iTrop equal to 2.
// SetIonoTropoConfig(1, 2, 0) therefore gives 3, the value at which ScheduleIonoTropo zeroes both
// delays and computes none. The special value 256 overrides both choices and sets the option back
// to 0.
void CL_PVT::SetIonoTropoConfig(int iIono, int iTrop, int iSpecial)
{
    m_iIonoTropoOption = (iIono == 1) ? 1 : 0;
    if (iTrop == 2) m_iIonoTropoOption = (iIono == 1 ? 1 : 0) | 2;
    if (iSpecial == 256) {
        m_iIonoTropoValue = 256;
        m_iIonoTropoOption = 0;
    } else {
        m_iIonoTropoValue = 0;
    }
}

namespace
{
// 1 when a Klobuchar set stays within the broadcast ranges.
bool KlobucharInRange(const StIonoParams_t& p)
{
    // Each limit is the largest magnitude of a signed 8-bit field times its scale, for example 128
    // * 2^-30 = 2^-23 for the first alpha.
    const double la[4] = {std::ldexp(1.0, -23), std::ldexp(1.0, -20), std::ldexp(1.0, -17), std::ldexp(1.0, -17)};
    const double lb[4] = {std::ldexp(1.0, 18), std::ldexp(1.0, 21), std::ldexp(1.0, 23), std::ldexp(1.0, 23)};
    for (int i = 0; i < 4; ++i) {
        // Written as a negated comparison so that a NaN, which fails any ordering test, is refused
        // too.
        if (!(std::fabs(p.dAlpha[i]) <= la[i])) return false;
        if (!(std::fabs(p.dBeta[i]) <= lb[i])) return false;
    }
    return true;
}

// Exact comparison is enough to recognise a repeated broadcast, which decodes to the same doubles.
// A NaN never equals itself, so such a set counts as different and is then stopped by the range
// check.
bool SameKlobuchar(const StIonoParams_t& a, const StIonoParams_t& b)
{
    for (int i = 0; i < 4; ++i)
        if (a.dAlpha[i] != b.dAlpha[i] || a.dBeta[i] != b.dBeta[i]) return false;
    return true;
}
}  // namespace

// Returns 1 when the set was taken. A 0 means either unchanged or out of range, and in both cases
// the stored set stays in use.
int CL_PVT::SetGpsIonoParams(const StIonoParams_t& stParams)
{
    // The flag bit is tested along with the values, so a first received set that happens to equal
    // the built-in defaults is still taken and marked as received.
    if (SameKlobuchar(stParams, m_stGpsIono) && (m_iIonoFlags & 1)) return 0;
    if (!KlobucharInRange(stParams)) return 0;
    m_iIonoChanged = 1;
    m_iIonoFlags |= 1;
    m_stGpsIono = stParams;
    m_cDgps.SetGpsIonoParams(stParams);
    return 1;
}

// Follows the GPS setter step by step, with bit 2 of m_iIonoFlags and the same range limits.
int CL_PVT::SetBdsIonoParams(const StIonoParams_t& stParams)
{
    if (SameKlobuchar(stParams, m_stBdsIono) && (m_iIonoFlags & 2)) return 0;
    if (!KlobucharInRange(stParams)) return 0;
    m_iIonoChanged = 1;
    m_iIonoFlags |= 2;
    m_stBdsIono = stParams;
    m_cDgps.SetBdsIonoParams(stParams);
    return 1;
}

void CL_PVT::SetBdsQIonoParams(const uint8_t*) {}

void CL_PVT::SetElevationMask(double dMask_deg)
{
    if (dMask_deg <= 90.0 && m_dElevMask_deg >= 0.0) m_dElevMask_deg = dMask_deg;
}

// The nine coefficients are taken together or not at all: one value beyond its limit, or a NaN,
// leaves the stored set as it was. Unlike the Klobuchar setters it does not compare with the
// stored set, so a repeat also raises m_iIonoChanged.
int CL_PVT::SetBdsGlobalIono(const float* c)
{
    static const float kLimit[9] = {128, 16, 32, 32, 32, 16, 16, 16, 16};
    if (c == nullptr) return 0;
    for (int i = 0; i < 9; ++i)
        if (!(std::fabs(c[i]) <= kLimit[i])) return 0;
    std::memcpy(m_afBds3Iono, c, sizeof(float) * 9);
    m_iIonoFlags |= 0x10;
    m_iIonoChanged = 1;
    return 1;
}

void CL_PVT::ClearExtendedEphemeris() { std::memset(m_astExtEphem, 0, sizeof(m_astExtEphem)); }

// Maps a PRN within its system to one index shared by the per-satellite arrays. GLONASS 1 becomes
// 38, Galileo 1 becomes 75 and BDS 1 becomes 161; other systems keep the PRN. A PRN above the
// system's range gives 0, which is not a satellite. Only the upper bound is tested, so callers
// pass 1 or more.
int CL_PVT::PrnToIndex(int iSys, int iPrn)
{
    switch (iSys) {
    case PVT_SYS_GLO: return iPrn < 25 ? iPrn + 37 : 0;
    case PVT_SYS_GAL: return iPrn < 37 ? iPrn + 74 : 0;
    case PVT_SYS_BDS: return iPrn < 64 ? iPrn + 160 : 0;
    default: return iPrn;
    }
}

// Gives the signal bit of a slot, or 0 for an index out of range and for the third GLONASS slot.
// In BDS mode, bit 0x10 enables the alternative signals and the low bits pick the slots: mode 0x11
// yields 2048 for slot 0 but still 128 for slot 1.
int CL_PVT::SystemSlotMask(int iSys, int iSlot) const
{
    static const int kMask[PVT_SYSTEMS][PVT_SLOTS] = {{1, 2, 4}, {16, 32, 0}, {256, 512, 1024}, {64, 128, 8}};
    if (iSys < 0 || iSys >= PVT_SYSTEMS || iSlot < 0 || iSlot >= PVT_SLOTS) return 0;
    if (iSys == PVT_SYS_BDS && (m_iBdsMode & 0x10)) {
        if (iSlot == 0 && (m_iBdsMode & 0x01)) return 2048;
        if (iSlot == 1 && (m_iBdsMode & 0x02)) return 4096;
    }
    return kMask[iSys][iSlot];
}

void CL_PVT::Debug(const char* szFormat, ...)
{
    if (!m_iDebug) return;
    const int room = PVT_DEBUG_SIZE - m_iDebugLen;
    if (room <= 1) return;
    va_list ap;
    va_start(ap, szFormat);
    // vsnprintf returns the full length the text would need, even when it cut it. With room 10 and
    // a 15-character record, nine characters are stored and the length grows by 9; the next call
    // then finds room 1 and returns.
    const int n = std::vsnprintf(m_szDebug + m_iDebugLen, static_cast<size_t>(room), szFormat, ap);
    va_end(ap);
    // A record that does not fit is cut at the end of the buffer.
    if (n > 0) m_iDebugLen += std::min(n, room - 1);
}

// Returns the number of characters written without the terminator. A successful read empties the
// collected text, so each record is handed out once.
int CL_PVT::DebugText(char* pszOut, int iSize)
{
    if (!m_iDebug || pszOut == nullptr || iSize <= 0) return 0;
    static const char kEnd[] = "*End\r\n";
    const int iEnd = static_cast<int>(sizeof(kEnd) - 1);
    char szHead[160];
    int iHead = std::snprintf(szHead, sizeof(szHead), "$PVTDEBUG,%d,%.3lf,SatCnt:%02d,LsFlag=%d,", m_stMeas.usWeek,
                              m_stMeas.dSecOfWeek, static_cast<int>(m_stMeas.uiCount), m_iResetFlag);
    if (m_iDgpsInUse)
        iHead += std::snprintf(szHead + iHead, sizeof(szHead) - static_cast<size_t>(iHead), "%.3f,%.3f",
                               m_stResult.fDiffAgeNewest_s, m_stResult.fDiffAgeOldest_s);
    iHead += std::snprintf(szHead + iHead, sizeof(szHead) - static_cast<size_t>(iHead), ",ARTK=%d,%d,%d;",
                           m_iStandalone, m_iStandaloneUse, m_iDebugLen);
    // A buffer without room for the head and the closing takes nothing and
    // the collected text waits for the next read.
    if (iHead + iEnd + 1 > iSize) return 0;
    int len = 0;
    std::memcpy(pszOut, szHead, static_cast<size_t>(iHead));
    len += iHead;
    // The collected records are cut to the room left before the closing.
    const int iBody = std::min(m_iDebugLen, iSize - 1 - len - iEnd);
    // The size check above keeps iBody from going negative. With iSize 200 and a head of 80 the
    // limit is 200 - 1 - 80 - 6 = 113 characters.
    if (iBody > 0) {
        std::memcpy(pszOut + len, m_szDebug, static_cast<size_t>(iBody));
        len += iBody;
    }
    // The copy includes the terminator but len stops before it, so the text is complete here and
    // the differential part's text can start by overwriting that byte.
    std::memcpy(pszOut + len, kEnd, sizeof(kEnd));
    len += iEnd;
    // Records that did not fit into this read are dropped along with those that did.
    std::memset(m_szDebug, 0, sizeof(m_szDebug));
    m_iDebugLen = 0;
    if (len + 1 < iSize) len += static_cast<int>(m_cDgps.DebugText(pszOut + len, static_cast<size_t>(iSize - len)));
    return len;
}
