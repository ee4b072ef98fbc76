/*
 * Turns one epoch of GPS, GLONASS, Galileo and BDS observations into a position, velocity and
 * clock solution. ProcessEpoch computes satellite positions, chooses signal slots, converts,
 * orders and flags the measurements, takes in corrections and calls ComputeSolution, which
 * smooths, selects, linearises and solves by least squares or the Kalman filter. The stages share
 * state through members: m_stMeas holds the records, m_stChanMap maps satellites to channels and
 * m_ausSatFlags gathers per-satellite bits, so the order of calls matters. InputBestSolution and
 * PropagateToTime form a separate path that extrapolates stored solution records to an event time.
 */
#include "engine/PVT.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sbas/sbas_correction.h"
#include "solution/FunMsgFormat.h"
#include "stat/Chi2Table.h"

namespace
{
constexpr double kRadToDeg = 57.295779513082195;
constexpr double kDegToRad = 0.017453292519943334;
constexpr double kTwoPi = 6.2831853071796;
// Reference wavelengths in metres for rescaling ionospheric delays, which grow with the square of
// the wavelength. A delay given at GPS L1 goes to the 0.24421 m slot with the factor (0.24421 /
// 0.19029)^2 = 1.647.
constexpr double kGpsL1 = 0.19029367279836487;
constexpr double kBdsB1I = 0.19203948631027648;

// Frequency table: wavelength of slots 0, 1, 2 per system (GLONASS by k).
constexpr double kWavelength[PVT_SYSTEMS][PVT_SLOTS] = {
    {0.19029367279836487, 0.24421021342456825, 0.25482804879085386},
    {0.18713636579275905, 0.2406038988764045, 1.0},
    {0.19029367279836487, 0.2483493695843067, 0.25482804879085386},
    {0.19203948631027648, 0.2483493695843067, 0.2363324646044209},
};

// Added to slot-1 pseudoranges of the converted L2 signal, SatIndex 1 to 37.
constexpr double kGpsL2Bias[37] = {
    0.4074, 0.0, -0.095, -0.128, -0.1094, -0.1985, 0.1085, -0.301, 0.1823, 0.4314, 0.0, -0.1028, 0.0,
    0.0, -0.066, 0.0, 0.0795, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0246, -0.1766, 0.3181, -0.0462, 0.0,
    -0.0336, -0.138, -0.1415, -0.0153, 0.0, 0.0, 0.0, 0.0, 0.0,
};

// L1 code bias per GPS PRN 1 to 32.
constexpr double kGpsL1Bias[32] = {
    0.331, -0.3894, 0.3061, 0.3208, 0.3927, 0.2671, 0.1772, -0.126, -0.0084, 0.2824, -0.092,
    0.2713, 0.1601, -0.1892, 0.4218, -0.3828, 0.2602, 0.1124, -0.6949, -0.6112, -0.5585, -0.7915,
    -0.0567, 0.3184, -0.2662, 0.0147, -0.0018, -0.295, 0.3469, -0.141, 0.2716, 0.4536,
};

// Group-delay factors (f1/fk)^2 of GPS slots.
constexpr double kGpsTgdFactor[3] = {1.0, 1.64694444444444, 1.79327032136106};

// Signal-usage bits per system and slot.
constexpr uint32_t kSignalBit[PVT_SYSTEMS][PVT_SLOTS] = {
    {0x1, 0x2, 0x4}, {0x10, 0x20, 0x0}, {0x100, 0x200, 0x400}, {0x40, 0x80, 0x08},
};

// Result-record order (GPS, GLONASS, BDS, Galileo) of an internal system code.
constexpr int kResultSlot[PVT_SYSTEMS] = {0, 1, 3, 2};

// In use until SetGpsIonoParams accepts a set. The memset gives a defined value to whatever the
// two four-element arrays do not cover, because the record is assigned and passed on as a whole.
const StIonoParams_t kDefaultGpsIono = [] {
    StIonoParams_t p;
    std::memset(&p, 0, sizeof(p));
    const double a[4] = {6.51925802230835e-09, 1.490116119384766e-08, -5.960464477539062e-08, -1.192092895507812e-07};
    const double b[4] = {77824, 32768, -65536, -196608};
    for (int i = 0; i < 4; ++i) { p.dAlpha[i] = a[i]; p.dBeta[i] = b[i]; }
    return p;
}();

// The counterpart for BDS. Its values lie inside the limits of KlobucharInRange; the largest beta,
// 8323072, is just below 2^23 = 8388608.
const StIonoParams_t kDefaultBdsIono = [] {
    StIonoParams_t p;
    std::memset(&p, 0, sizeof(p));
    const double a[4] = {2.887099981307983e-08, 1.490116119384766e-07, -2.205371856689453e-06, 4.827976226806641e-06};
    const double b[4] = {184320, -1359872, 8323072, -6619136};
    for (int i = 0; i < 4; ++i) { p.dAlpha[i] = a[i]; p.dBeta[i] = b[i]; }
    return p;
}();

double Sq(double x) { return x * x; }
}  // namespace

// Returns the bearing in radians, counted clockwise from north; note that north comes first in the
// argument list. North 0 and east -1 give atan2 = -pi/2, which is lifted by a full turn to 3 pi/2,
// or 270 degrees. It serves for satellite azimuths and for the track of the velocity.
double AzimuthFromEnu(double dNorth, double dEast)
{
    // With both components near zero the direction would be rounding noise, so the bearing is set
    // to 0.
    if (std::fabs(dNorth) < 1e-10 && std::fabs(dEast) < 1e-10) return 0.0;
    double a = std::atan2(dEast, dNorth);
    if (a < 0.0) a += kTwoPi;
    return a;
}

// ---------------------------------------------------------------------------
// Construction and settings

CL_PVT::CL_PVT()
    : m_mR(3, 3, 100), m_mRProp(3, 3, 9), m_mPosCovNeu(3, 3, 100), m_vVelNeu(3, 100),
      m_mA(PVT_MAX_CHANNELS, 7, PVT_MAX_CHANNELS * 7), m_mP(PVT_MAX_CHANNELS, PVT_MAX_CHANNELS, PVT_MAX_CHANNELS * PVT_MAX_CHANNELS),
      m_vW(PVT_MAX_CHANNELS, PVT_MAX_CHANNELS), m_vV(PVT_MAX_CHANNELS, PVT_MAX_CHANNELS), m_vX(11, 11),
      m_mQ(7, 7, 49), m_mN(PVT_MAX_CHANNELS, PVT_MAX_CHANNELS, PVT_MAX_CHANNELS * PVT_MAX_CHANNELS),
      m_mD4(4, 4, 16), m_mRv(PVT_MAX_CHANNELS, PVT_MAX_CHANNELS, PVT_MAX_CHANNELS * PVT_MAX_CHANNELS),
      m_mG(PVT_MAX_CHANNELS, 4, PVT_MAX_CHANNELS * 4), m_vWd(PVT_MAX_CHANNELS, PVT_MAX_CHANNELS),
      m_vY(PVT_MAX_CHANNELS, PVT_MAX_CHANNELS), m_vVd(PVT_MAX_CHANNELS, PVT_MAX_CHANNELS), m_vDx(4, 4),
      m_mCv(4, 4, 16), m_mRd(PVT_MAX_CHANNELS, PVT_MAX_CHANNELS, PVT_MAX_CHANNELS * PVT_MAX_CHANNELS)
{
    std::memset(m_astSatPos, 0, sizeof(m_astSatPos));
    // The satellite index is the subscript here, and a null pointer means that no position was
    // computed for that satellite this epoch.
    std::memset(m_apSatPos, 0, sizeof(m_apSatPos));
    std::memset(&m_stResult, 0, sizeof(m_stResult));
    m_stGpsIono = kDefaultGpsIono;
    m_stBdsIono = kDefaultBdsIono;
    std::memset(m_afBds3Iono, 0, sizeof(m_afBds3Iono));
    const float bds3[9] = {12.25f, -1.0f, 4.625f, 3.875f, -4.125f, -0.125f, -0.5f, 1.125f, 1.0f};
    std::memcpy(m_afBds3Iono, bds3, sizeof(bds3));
    PrnChannelMapInit(&m_stChanMap);
    std::memset(&m_stMeas, 0, sizeof(m_stMeas));
    // A negative time marks a slot that has not been seen yet. FlagMeasurements then sets its
    // first-sight flags instead of comparing lock times.
    for (auto& sat : m_astHistory)
        for (auto& h : sat) { h.dTime_s = -1.0; h.dLockTime_s = -1.0; h.uiStatus = 0; }
    for (auto& d : m_astDual) DualFreqSmootherInit(&d);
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
    std::memset(m_afRefCn0, 0, sizeof(m_afRefCn0));
    std::memset(m_aiChanSat, 0, sizeof(m_aiChanSat));
    std::memset(m_aiSelected, 0, sizeof(m_aiSelected));
    std::memset(m_ausSatFlags, 0, sizeof(m_ausSatFlags));
    std::memset(m_adIonoDelay_m, 0, sizeof(m_adIonoDelay_m));
    std::memset(m_adTropDelay_m, 0, sizeof(m_adTropDelay_m));
    std::memset(m_auiRowSats, 0, sizeof(m_auiRowSats));
    std::memset(m_auiVelSats, 0, sizeof(m_auiVelSats));
    std::memset(m_aiLockMark, 0, sizeof(m_aiLockMark));
    std::memset(m_szDebug, 0, sizeof(m_szDebug));
    std::memset(&m_stLocalEpoch, 0, sizeof(m_stLocalEpoch));
    std::memset(&m_stVelBlock, 0, sizeof(m_stVelBlock));
    std::memset(&m_stExclHist, 0, sizeof(m_stExclHist));
    std::memset(m_astExtEphem, 0, sizeof(m_astExtEphem));
    std::memset(m_astSbasCorr, 0, sizeof(m_astSbasCorr));
    std::memset(m_aucSolCur, 0, sizeof(m_aucSolCur));
    std::memset(m_aucSolPrev, 0, sizeof(m_aucSolPrev));
    DgpsCorrSetInit(&m_stCorr);
    std::memset(&m_stStation, 0, sizeof(m_stStation));
    // The differential part is handed the same ionosphere sets as the engine. SetGpsIonoParams and
    // SetBdsIonoParams repeat this pairing, so both sides work with equal parameters.
    m_cDgps.SetGpsIonoParams(m_stGpsIono);
    m_cDgps.SetBdsIonoParams(m_stBdsIono);

    // Default signal configuration: GPS L1+L2, GLONASS G1, Galileo E1+E5b, BDS B1I+B2I.
    std::memset(m_astSys, 0, sizeof(m_astSys));
    // With one frequency iSecondary equals iPrimary, which SlotPairMask relies on to return a
    // single bit. For GLONASS both are 0 and the mask is 1; for GPS the slots 0 and 1 give the
    // mask 3.
    const int freq[PVT_SYSTEMS] = {2, 1, 2, 2};
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        m_astSys[s].iFreqCount = freq[s];
        m_astSys[s].iPrimary = 0;
        m_astSys[s].iSecondary = freq[s] == 2 ? 1 : 0;
        m_astSys[s].iThird = 2;
    }

    // Sea-level standard conditions: 15 degrees Celsius, 1013.25 hPa and 50 percent humidity.
    const double temp = 15.0, press = 1013.25, hum = 50.0;
    m_cTrop.SetMeteo(&temp, &press, &hum);

    // While this flag is set the filter path is closed. ComputeSolution clears it when an accepted
    // solution with a Doppler velocity starts the filter.
    m_iResetFlag = 1;
    m_dInterval = 1.0;
    m_stResult.uiStatus = SOL_INSUFFICIENT_OBS;
    InitDopRecord(&m_stResult.stDop, static_cast<float>(m_dElevMask_deg));
    m_stResult.stPos.uiSolStatus = SOL_INSUFFICIENT_OBS;
    m_stResult.stPos.uiPosType = POSTYPE_NONE;
    m_stResult.stPos.uiDatumId = PVT_DATUM_WGS84;
    m_stResult.stVel.uiSolStatus = SOL_INSUFFICIENT_OBS;
    m_stResult.stVel.uiVelType = POSTYPE_NONE;
    // Seven unknowns for the position: three coordinates and one receiver clock per system. Four
    // for the velocity: three components and the clock drift.
    m_cSrf.Init(7);
    m_cVelSrf.Init(4);
}

// Releases what the Init calls of the constructor set up: the correction set, the dual-frequency
// smoothers and the channel map. A further Init call in the constructor needs its counterpart
// here.
CL_PVT::~CL_PVT()
{
    DgpsCorrSetDestruct(&m_stCorr);
    for (auto& d : m_astDual) DualFreqSmootherDestruct(&d);
    PrnChannelMapDestruct(&m_stChanMap);
}

// A timeout of exactly 0 in element 0 switches differential work off: UpdateDifferential then
// clears the held corrections at each call. Otherwise it is the largest time difference allowed
// between base and rover epochs, in seconds.
void CL_PVT::SetDgpsTimeout(double dTimeout_s)
{
    m_adTimeout_s[0] = dTimeout_s;
    m_adTimeout_s[1] = dTimeout_s;
}

// Takes latitude and longitude in degrees and height in metres. With a null pointer it leaves the
// position alone and serves as a getter. The returned pointer refers to the member, so a later set
// or clear changes what the caller sees through it.
const CCoord* CL_PVT::SetFixedPosition(const double* pdLatLonHeight)
{
    if (pdLatLonHeight != nullptr)
        m_stFixed = CCoord::FromGeodetic(pdLatLonHeight[0] * kDegToRad, pdLatLonHeight[1] * kDegToRad,
                                         pdLatLonHeight[2]);
    return &m_stFixed;
}

void CL_PVT::ClearFixedPosition() { m_stFixed = CCoord(); }

void CL_PVT::SetDebugOutput(int iEnable)
{
    m_iDebug = iEnable;
    m_cDgps.SetDebug(iEnable != 0);
}

// Bit 0 of the option switches the ionospheric delay off and bit 1 the tropospheric delay, as
// SignalChoice reads them. The arguments 1 and 2 thus give option 3, no modelled delays. A special
// value of 256 overrides both and puts the option back to 0.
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
    // The limits follow from 8-bit signed broadcast fields times their scale factors. The first
    // alpha has the scale 2^-30, so its magnitude cannot pass 128 * 2^-30 = 2^-23; the first beta
    // has the scale 2^11 and reaches 2^18.
    const double la[4] = {std::ldexp(1.0, -23), std::ldexp(1.0, -20), std::ldexp(1.0, -17), std::ldexp(1.0, -17)};
    const double lb[4] = {std::ldexp(1.0, 18), std::ldexp(1.0, 21), std::ldexp(1.0, 23), std::ldexp(1.0, 23)};
    for (int i = 0; i < 4; ++i) {
        // Written as a negated comparison so that a NaN, for which every comparison is false, is
        // rejected too.
        if (!(std::fabs(p.dAlpha[i]) <= la[i])) return false;
        if (!(std::fabs(p.dBeta[i]) <= lb[i])) return false;
    }
    return true;
}

// Compares for exact equality, which suits its use: a repeated broadcast decodes to identical
// numbers, while a change in one coefficient must count as a new set.
bool SameKlobuchar(const StIonoParams_t& a, const StIonoParams_t& b)
{
    for (int i = 0; i < 4; ++i)
        if (a.dAlpha[i] != b.dAlpha[i] || a.dBeta[i] != b.dBeta[i]) return false;
    return true;
}
}  // namespace

// Returns 1 when a set was taken over, and 0 both for a repeat and for a set out of range, which
// leaves the old one in force. The flag test matters for the first set: it is accepted even if it
// equals the built-in default, because flag 1 records that a set has arrived.
int CL_PVT::SetGpsIonoParams(const StIonoParams_t& stParams)
{
    if (SameKlobuchar(stParams, m_stGpsIono) && (m_iIonoFlags & 1)) return 0;
    if (!KlobucharInRange(stParams)) return 0;
    m_iIonoChanged = 1;
    m_iIonoFlags |= 1;
    m_stGpsIono = stParams;
    m_cDgps.SetGpsIonoParams(stParams);
    return 1;
}

// Works as SetGpsIonoParams does, with flag 2. ComputeIonoTropo looks at the two flags to decide
// which set a system uses.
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

// Checks the nine coefficients before storing them, so a null pointer, a NaN or a value over its
// limit leaves the held set unchanged and returns 0. Flag 0x10 lets ComputeIonoTropo use this
// model for BDS, provided the BDS signals in use are B1C or B2a.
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

// Zeroed records have ucPrn 0, which ComputeCnavOrbit takes as absent because it compares that
// field with the satellite index.
void CL_PVT::ClearExtendedEphemeris() { std::memset(m_astExtEphem, 0, sizeof(m_astExtEphem)); }

// Gives the satellites of four systems one common numbering: GPS unchanged, GLONASS 1 to 24 as 38
// to 61, Galileo 1 to 36 as 75 to 110, BDS 1 to 63 as 161 to 223. A GLONASS, Galileo or BDS number
// above its range gives 0, which belongs to no satellite. IndexAgrees and SystemOfIndex hold the
// same ranges and must change together with this one.
int CL_PVT::PrnToIndex(int iSys, int iPrn)
{
    switch (iSys) {
    case PVT_SYS_GLO: return iPrn < 25 ? iPrn + 37 : 0;
    case PVT_SYS_GAL: return iPrn < 37 ? iPrn + 74 : 0;
    case PVT_SYS_BDS: return iPrn < 64 ? iPrn + 160 : 0;
    default: return iPrn;
    }
}

// Gives the bits of kSignalBit, except that BDS slots carrying B1C or B2a get the bits 2048 and
// 4096 of their own. Mode bit 0x10 says the newer signals are in use, and bits 0x01 and 0x02 say
// in which slot. Slots outside the tables give 0.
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

// Appends to the epoch's text buffer. vsnprintf returns the length the full text would have had,
// so the advance is limited to what was stored: with 20 bytes left, a text of 50 characters adds
// 19 and the last byte holds the terminator. The next call then finds room 1 and returns.
void CL_PVT::Debug(const char* szFormat, ...)
{
    if (!m_iDebug) return;
    const int room = PVT_DEBUG_SIZE - m_iDebugLen;
    if (room <= 1) return;
    va_list ap;
    va_start(ap, szFormat);
    const int n = std::vsnprintf(m_szDebug + m_iDebugLen, static_cast<size_t>(room), szFormat, ap);
    va_end(ap);
    // A record that does not fit is cut at the end of the buffer.
    if (n > 0) m_iDebugLen += std::min(n, room - 1);
}

// Writes a head, the collected text, a closing mark and then the text of the differential part,
// and returns the length without the terminating zero. The collected text is given up and cleared
// once it has been copied, even if it had to be cut to fit.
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
    if (iBody > 0) {
        std::memcpy(pszOut + len, m_szDebug, static_cast<size_t>(iBody));
        len += iBody;
    }
    // The copy includes the terminating zero, but len does not count it. Text appended from the
    // differential part therefore starts on that zero and continues the string.
    std::memcpy(pszOut + len, kEnd, sizeof(kEnd));
    len += iEnd;
    std::memset(m_szDebug, 0, sizeof(m_szDebug));
    m_iDebugLen = 0;
    if (len + 1 < iSize) len += static_cast<int>(m_cDgps.DebugText(pszOut + len, static_cast<size_t>(iSize - len)));
    return len;
}

// ---------------------------------------------------------------------------
// Classification helpers

int CL_PVT::SystemOfStatus(uint32_t uiStatus, unsigned uSatIndex)
{
    // Bits 16 to 18 of the tracking status give the system in the receiver's numbering. The table
    // turns 3 into Galileo (2) and 4 into BDS (3), and treats 5 as GPS. Results above 3 stand for
    // systems the engine does not use, and callers drop them with a test for sys > 3.
    static const int kMap[8] = {0, 1, 4, 2, 3, 0, 7, 7};
    (void)uSatIndex;
    return kMap[(uiStatus >> 16) & 7];
}

// Guards against a status word and a satellite index that name different systems. Indices 62 to 74
// and 111 to 160 belong to none of them. Without this check such an observation would be processed
// with the signals and clock of the wrong system.
bool CL_PVT::IndexAgrees(int iSys, unsigned q)
{
    switch (iSys) {
    case PVT_SYS_GPS: return q >= 1 && q <= 37;
    case PVT_SYS_GLO: return q >= 38 && q <= 61;
    case PVT_SYS_GAL: return q >= 75 && q <= 110;
    case PVT_SYS_BDS: return q >= 161 && q <= 223;
    default: return false;
    }
}

// The inverse of the index offsets in PrnToIndex, for places that hold a satellite index but no
// status word. Callers must test for -1 before using the result as a subscript.
int CL_PVT::SystemOfIndex(unsigned q)
{
    if (q >= 1 && q <= 37) return PVT_SYS_GPS;
    if (q >= 38 && q <= 61) return PVT_SYS_GLO;
    if (q >= 161 && q <= 223) return PVT_SYS_BDS;
    if (q >= 75 && q <= 110) return PVT_SYS_GAL;
    return -1;
}

// Less the offset of 160 these are BDS numbers 1 to 5 and 59 to 63, the geostationary satellites.
// They get lower weights, and a solution built from them alone is refused by LinearizeRanges.
bool CL_PVT::IsBdsGeo(unsigned q) { return (q >= 161 && q <= 165) || (q >= 219 && q <= 223); }

// GLONASS satellites transmit on their own carriers, so the wavelength follows from the channel
// number k: 0 gives c / 1.602 GHz = 0.18714 m, the value in the table. ConvertObservations passes
// the receiver's frequency field less 7 as k. Arguments outside the table give 0.
double CL_PVT::SlotWavelength(int iSys, int iSlot, int iGloK)
{
    if (iSys == PVT_SYS_GLO) {
        if (iSlot == 0) return PVT_LIGHT_SPEED / (1.602e9 + iGloK * 562500.0);
        if (iSlot == 1) return PVT_LIGHT_SPEED / (1.246e9 + iGloK * 437500.0);
        return 1.0;
    }
    if (iSys < 0 || iSys >= PVT_SYSTEMS || iSlot < 0 || iSlot >= PVT_SLOTS) return 0.0;
    return kWavelength[iSys][iSlot];
}

// ---------------------------------------------------------------------------
// Epoch entry

void CL_PVT::BeginResult()
{
    // Resets status, counts and quality fields but leaves coordinates, velocity and clocks alone,
    // because the next solution is linearised around them. ProcessEpoch calls it a second time
    // when it restarts the filter within an epoch.
    StPvtResult_t& r = m_stResult;
    r.usWeek = m_stTime.usWeek;
    r.dSecOfWeek = m_stTime.dSeconds;
    r.stPos.uiSolStatus = SOL_INSUFFICIENT_OBS;
    r.stPos.uiPosType = POSTYPE_NONE;
    r.stPos.uiDatumId = PVT_DATUM_WGS84;
    r.stVel.uiSolStatus = SOL_INSUFFICIENT_OBS;
    r.stVel.uiVelType = POSTYPE_NONE;
    // At the start of an epoch this is still the count of the previous one. ConvertObservations
    // renews m_ucTracked later, and the output fields are filled from it again.
    r.stPos.ucTracked = m_ucTracked;
    r.stPos.ucUsed = 0;
    r.stPos.ucSigCount1 = 0;
    r.stPos.ucSigCount2 = 0;
    r.stPos.ucReserved = 0;
    r.stPos.ucExtStatus = 0;
    r.stPos.ucGalBdsMask = 0;
    r.stPos.ucGpsGloMask = 0;
    InitDopRecord(&r.stDop, static_cast<float>(m_dElevMask_deg));
    r.dEllipseMajor_m = r.dEllipseMinor_m = r.dEllipseOrient_deg = r.dEllipseValue = 0.0;
    r.uiExcluded = 0;
    r.uiRedundancy = 0;
    r.uiFlags = 0;
    r.fDiffAgeNewest_s = 0.0f;
    r.stPos.fDiffAge_s = 0.0f;
    r.fDiffAgeOldest_s = 0.0f;
    r.ucSigCount1 = 0;
    r.ucSigCount2 = 0;
}

// Clears what holds for a single epoch. Smoothers, lock history, exclusion history and the channel
// map live on. The system counts are saved first, since ConvertObservations sets them to zero.
void CL_PVT::BeginEpoch()
{
    std::memcpy(m_auiPrevSysCount, m_auiSysCount, sizeof(m_auiSysCount));
    m_cKf.BeginEpoch();
    BeginResult();
    m_iIntegrityWord = 0;
    m_uiSignalMask = 0;
    m_uiDualRows = 0;
    std::memset(m_ausSatFlags, 0, sizeof(m_ausSatFlags));
    std::memset(m_aucDualRestart, 0, sizeof(m_aucDualRestart));
    std::memset(m_aucSingleRestart, 0, sizeof(m_aucSingleRestart));
    std::memset(m_aiSelected, 0, sizeof(m_aiSelected));
    std::memset(m_auiSelCount, 0, sizeof(m_auiSelCount));
    std::memset(m_auiDualCount, 0, sizeof(m_auiDualCount));
    std::memset(m_aiDualWord, 0, sizeof(m_aiDualWord));
    m_pSbas = nullptr;
    std::memset(m_astSbasCorr, 0, sizeof(m_astSbasCorr));
    std::memset(m_astBdsWa, 0, sizeof(m_astBdsWa));
    std::memset(m_adWaMean, 0, sizeof(m_adWaMean));
    std::memset(m_aiWaMean, 0, sizeof(m_aiWaMean));
    m_iBdsWideInUse = 0;
    std::memset(m_aiSbasAvail, 0, sizeof(m_aiSbasAvail));
    std::memset(m_adSbasMean, 0, sizeof(m_adSbasMean));
    std::memset(m_auiSbasCount, 0, sizeof(m_auiSbasCount));
    m_iSbasCount = 0;
    m_iSbasInUse = 0;
    m_iSecondChance = 0;
    // Debug text that has not been fetched with DebugText by now is lost.
    m_iDebugLen = 0;
    m_szDebug[0] = '\0';
    m_iDiffRefresh = 1;
    // The rate class is also the number of rows a solution may have: LinearizeRanges stops there.
    // Any value other than 28 further turns on the exclusion history and the removal of rows in
    // place.
    m_iRateClass = 28;
    m_iRestarted = 0;
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        // Code 16 marks a delay that is not modelled. The entries are renewed when
        // ComputeIonoTropo runs.
        m_aiIonoModel[s] = (m_iIonoTropoOption & 1) ? 16 : 0;
        m_aiTropModel[s] = (m_iIonoTropoOption & 2) ? 16 : 0;
    }
}

// Used when the filter covariance or the result itself cannot be believed. With the coordinates at
// zero the next epoch finds no receiver position and computes the satellites twice, as on a cold
// start. Corrections, ionosphere sets, signal configuration and exclusion history are kept.
void CL_PVT::FullReset()
{
    m_iPositionValid = 0;
    m_uiSignalMask = 0;
    m_iResetFlag = 1;
    m_iDgpsInUse = 0;
    m_iStandaloneUse = 0;
    m_iSbasInUse = 0;
    std::memset(&m_stResult, 0, sizeof(m_stResult));
    m_stResult.uiStatus = SOL_INSUFFICIENT_OBS;
    m_stResult.stPos.uiSolStatus = SOL_INSUFFICIENT_OBS;
    m_stResult.stPos.uiPosType = POSTYPE_NONE;
    m_stResult.stPos.uiDatumId = PVT_DATUM_WGS84;
    m_stResult.stVel.uiSolStatus = SOL_INSUFFICIENT_OBS;
    m_stResult.stVel.uiVelType = POSTYPE_NONE;
    InitDopRecord(&m_stResult.stDop, static_cast<float>(m_dElevMask_deg));
    m_cKf.Reset();
    PrnChannelMapReset(&m_stChanMap);
    std::memset(m_afRefCn0, 0, sizeof(m_afRefCn0));
    std::memset(m_aiChanSat, 0, sizeof(m_aiChanSat));
}

// Runs one epoch and returns the solution status. A null epoch changes nothing and returns the
// last status. The ephemeris object is kept in m_pEphem and must stay valid during the call, since
// the solution reads it for accuracies and may compute the satellites again.
int CL_PVT::ProcessEpoch(const StRangeEpoch_t* pstEpoch, CEphemeris* pEphem, const StBaseObsEpoch_t* pstBase,
                         const StDgpsCorrSet_t* pstCorrSet, SbasCorrectionStore* pSbas, void* pUnused,
                         CBDSbasCorrection* pBdsbas, StPvtResult_t* pstResultOut)
{
    (void)pUnused;
    if (pstEpoch == nullptr) return static_cast<int>(m_stResult.uiStatus);

    // 1.
    m_pEphem = pEphem;
    m_stTime = GPSTime(pstEpoch->stHeader.usWeek, pstEpoch->stHeader.uiMsOfWeek / 1000.0);

    // 2.
    BeginEpoch();

    // 3.
    m_pSbas = nullptr;
    m_pBdsbas = nullptr;
    if (pSbas != nullptr && SbasUpdateTime(pSbas, m_stTime)) m_pSbas = pSbas;
    if (pBdsbas != nullptr) m_pBdsbas = pBdsbas;

    // 4.
    if (m_stPrevTime.usWeek != 0) {
        // A previous week of 0 means that no epoch has been completed, so there is no interval to
        // form.
        m_dInterval = m_stTime - m_stPrevTime;
        m_cKf.SetInterval(m_dInterval);
        // A repeated or backward time stamp is not solved again while a position is held.
        // pstResultOut is not written in this case, and m_stPrevTime keeps its value.
        if (m_dInterval <= 0.0 && m_iPositionValid) return static_cast<int>(m_stResult.uiStatus);
        // After a gap of more than five seconds the filter prediction and the exclusions are given
        // up. The coordinates stay in m_stResult, so the new solution still starts near the old
        // position although it no longer counts as valid.
        if (m_dInterval > 5.0) {
            m_iResetFlag = 1;
            m_cKf.Reset();
            m_iPositionValid = 0;
            std::memset(m_auiPrevSysCount, 0, sizeof(m_auiPrevSysCount));
            std::memset(&m_stExclHist, 0, sizeof(m_stExclHist));
        }
        // An interval of 0.02 s gives 20 rows, 0.05 s gives 24, and 0.1 s keeps the 28 set by
        // BeginEpoch. The odd limits leave a little slack for time stamps that are not exact.
        if (m_dInterval > 0.0 && m_dInterval < 0.025999) m_iRateClass = 20;
        else if (m_dInterval > 0.0 && m_dInterval < 0.050999) m_iRateClass = 24;
    }

    // 5-6.
    CopyEpoch(pstEpoch, &m_stLocalEpoch);
    // Satellite positions come first because AdaptSignals and ConvertObservations both skip
    // satellites without one. AdaptSignals in turn must precede the conversion, which maps signals
    // to slots by the configuration it chose.
    ComputeSatPositions(&m_stLocalEpoch, pEphem, m_stResult);
    // Without a receiver position the satellites are computed again once the
    // first position has converged.
    m_iSatPassWord = m_iNoRcvPos ? 1 : 0;

    // 7.
    if (m_stLocalEpoch.uiObsCount <= PVT_MAX_OBS) AdaptSignals(&m_stLocalEpoch);

    // 8-10.
    std::memset(&m_stMeas, 0, sizeof(m_stMeas));
    m_stMeas.usWeek = m_stTime.usWeek;
    m_stMeas.dSecOfWeek = pstEpoch->stHeader.uiMsOfWeek / 1000.0;
    const uint32_t uiObs = m_stLocalEpoch.uiObsCount;
    m_ucTracked = static_cast<uint8_t>(ConvertObservations(m_stLocalEpoch.astObs, uiObs, &m_stMeas));
    // The ordering moves whole records, so it has to come before later stages that rely on records
    // grouped by system with the highest satellite first.
    OrderMeasurements(&m_stMeas);
    FlagMeasurements(&m_stMeas);

    // 11.
    UpdateDifferential(pEphem, pstBase, pstCorrSet);

    // 12.
    int status = ComputeSolution(&m_stLocalEpoch, m_apSatPos, 4, &m_stResult);
    m_stResult.uiStatus = static_cast<uint32_t>(status);

    // 13-14. Restart and filter tests.
    const double noise = m_cKf.GetNoiseScale();
    // Applies to epochs in which the filter took part. A failed solution with more than ten
    // satellites and a noise scale above 39.5 points to a filter that has lost track, so the
    // filter is dropped and the epoch solved once more by least squares. Otherwise a covariance
    // that fails its check leads to a full reset.
    if (!m_iResetFlag && m_cKf.Ready()) {
        const uint32_t counted = m_auiSysCount[0] + m_auiSysCount[1] + m_auiSysCount[2] + m_auiSysCount[3];
        if (status != 0 && counted > 10 && noise + 0.5 > 40.0) {
            BeginResult();
            m_cKf.Reset();
            m_iResetFlag = 1;
            m_iRestarted = 1;
            status = ComputeSolution(&m_stLocalEpoch, m_apSatPos, 4, &m_stResult);
            m_stResult.uiStatus = static_cast<uint32_t>(status);
            // The second attempt may have started the filter afresh from its own solution, so the
            // new covariance is checked before the next epoch builds on it.
            if (m_cKf.Ready() && !m_iResetFlag && !m_cKf.CheckCovariance()) {
                FullReset();
                status = static_cast<int>(m_stResult.uiStatus);
            }
        } else if (!m_cKf.CheckCovariance()) {
            FullReset();
            m_iRestarted = 1;
            status = static_cast<int>(m_stResult.uiStatus);
        }
    }

    // 15. Plausibility.
    const StPvtResult_t& r = m_stResult;
    // Last guard before output. The height may range from -20 km to 2000 km, wider than
    // HeightAcceptable inside the solution. A failure resets everything, so the status becomes
    // SOL_INSUFFICIENT_OBS and the branch for failed solutions below fills the output.
    const bool bPlausible = r.dHeight >= -20000.0 && r.dHeight <= 2000000.0 && !std::isnan(r.dLat) &&
                            !std::isnan(r.dLon) && !std::isnan(r.dHeight) && !std::isnan(r.stDop.fGdop) &&
                            !std::isnan(r.stDop.fHdop) && !std::isnan(r.stDop.fTdop) &&
                            !std::isnan(r.afPosStdNeu_m[0]) && !std::isnan(r.afPosStdNeu_m[1]) &&
                            !std::isnan(r.afPosStdNeu_m[2]) && !std::isnan(r.stVel.dTrack_deg);
    if (!bPlausible) {
        FullReset();
        m_iRestarted = 1;
        status = static_cast<int>(m_stResult.uiStatus);
    }

    // 17. Output stage.
    StPvtResult_t& o = m_stResult;
    o.usWeek = m_stTime.usWeek;
    o.dSecOfWeek = m_stTime.dSeconds;
    // Converts the drift from metres per second to seconds per second and reverses its sign. A
    // drift of 3 m/s becomes about -1e-8.
    o.dClockDrift_sps = -o.dClockDrift_mps / PVT_LIGHT_SPEED;
    // Set at the end, so an epoch that returned early for its time stamp does not become the
    // reference for the next interval.
    m_stPrevTime = m_stTime;
    const uint32_t used = m_auiSysCount[0] + m_auiSysCount[1] + m_auiSysCount[2] + m_auiSysCount[3];
    o.fElevMask_deg = static_cast<float>(m_dElevMask_deg);
    std::memcpy(o.auiSysCount, m_auiSysCount, sizeof(o.auiSysCount));
    o.uiTracked = m_ucTracked;
    if (o.uiStatus != SOL_COMPUTED) {
        o.stPos.uiSolStatus = o.uiStatus;
        o.stVel.uiSolStatus = o.uiStatus;
        o.stPos.uiDatumId = PVT_DATUM_WGS84;
        o.stPos.uiPosType = POSTYPE_NONE;
        o.stVel.uiVelType = POSTYPE_NONE;
        o.stPos.ucTracked = m_ucTracked;
        o.stPos.ucSigCount1 = static_cast<uint8_t>(used);
        // Without a solution this field carries the reason bits instead of a signal count: 1 for a
        // pending filter restart, 2 for an exclusion by the integrity check, 4 for a restart in
        // this epoch. A value of 5 means restarted and still waiting for a filter start.
        o.stPos.ucSigCount2 = static_cast<uint8_t>((m_iResetFlag ? 1 : 0) | (m_iIntegrityWord ? 2 : 0) |
                                                   (m_iRestarted ? 4 : 0));
        o.stPos.fSolAge_s += static_cast<float>(m_dInterval);
        o.dTimeWithoutSol_s += m_dInterval;
        // After more than 15 seconds without a solution the next accepted one starts the filter
        // anew, because the old prediction says little by then.
        if (o.dTimeWithoutSol_s > 15.0) m_iResetFlag = 1;
        o.uiConsecutiveSol = 0;
        o.uiConsecutiveVel = 0;
    } else {
        o.dTimeWithoutSol_s = 0.0;
        // The low bits hold the number of GPS satellites with usable SBAS corrections.
        // OrderMeasurements keeps at most 16 GPS records, so the count cannot reach the marks 0x20
        // for SBAS and 0x40 for BDS wide-area corrections.
        uint8_t src = static_cast<uint8_t>(m_auiSbasCount[PVT_SYS_GPS] & 0xff);
        if (m_iSbasInUse) src |= 0x20;
        if (m_iBdsWideInUse) src |= 0x40;
        o.stPos.ucReserved = src;
        o.dHdop = o.stDop.fHdop;
        // The vertical part follows from PDOP^2 = HDOP^2 + VDOP^2: 2.5 and 1.5 give sqrt(6.25 -
        // 2.25) = 2. Rounding of the float values can make the difference slightly negative, hence
        // the clamp before the root.
        const double v2 = Sq(o.stDop.fPdop) - Sq(o.stDop.fHdop);
        o.dVdop = std::sqrt(v2 > 0.0 ? v2 : 0.0);
        if (o.uiConsecutiveSol < 1000) ++o.uiConsecutiveSol;
    }

    // 18.
    if (pstResultOut != nullptr) {
        *pstResultOut = m_stResult;
        std::memset(pstResultOut->aucFixedLead, 0, sizeof(pstResultOut->aucFixedLead));
        pstResultOut->adFixedPos_m[0] = m_stFixed.dX;
        pstResultOut->adFixedPos_m[1] = m_stFixed.dY;
        pstResultOut->adFixedPos_m[2] = m_stFixed.dZ;
    }
    return static_cast<int>(m_stResult.uiStatus);
}

// ---------------------------------------------------------------------------
// Differential corrections

void CL_PVT::UpdateDifferential(CEphemeris* pEphem, const StBaseObsEpoch_t* pstBase, const StDgpsCorrSet_t* pstSet)
{
    // Corrections come either from base station observations, turned into corrections by m_cDgps,
    // or as a finished set. Observations win when both are given. With neither, the held set
    // stays, and DgpsCorrSetFindValid decides for each satellite whether it can still be used.
    auto clearSet = [this]() {
        for (int k = 0; k < DGPS_KINDS; ++k) DgpsCorrSetClear(&m_stCorr, k);
    };
    if (m_adTimeout_s[0] == 0.0) {
        m_iDiffRefresh = 0;
        clearSet();
        Debug("DcOut;");
        return;
    }
    m_cDgps.ClearUpdate();
    // Without ephemerides nothing new is taken in, but m_iDiffRefresh keeps its value 1, so
    // corrections already held may still serve this epoch.
    if (pEphem == nullptr) return;
    auto moved = [this](double x, double y, double z) {
        return Sq(x - m_stStation.dX) + Sq(y - m_stStation.dY) + Sq(z - m_stStation.dZ);
    };
    if (pstBase != nullptr && pstBase->uiObsCount >= 4) {
        Debug("B3,%.3f,%d,", pstBase->dSecOfWeek, static_cast<int>(pstBase->uiObsCount));
        m_iRtcm3Base = 1;
        if (m_iStandalone && !m_iStandaloneUse) m_iStandaloneUse = 1;
        const GPSTime tb(static_cast<int>(pstBase->uiWeek), pstBase->dSecOfWeek);
        // Base data too far from the rover time is refused and the held corrections go with it.
        // Clearing m_iDiffRefresh keeps CountSignals from choosing a differential solution.
        if (std::fabs(m_stTime - tb) > m_adTimeout_s[0]) {
            m_iDiffRefresh = 0;
            clearSet();
            Debug("B3DcOut;");
            return;
        }
        const StStationBlock_t& st = pstBase->stStation;
        // The limit is a squared distance, so 0.01 means 10 cm. Corrections pull the solution into
        // the frame of the station coordinates; if these move, the filter state and the held
        // corrections refer to the wrong point and are dropped.
        if (moved(st.dX, st.dY, st.dZ) > 0.01 && !m_iResetFlag) {
            m_cKf.Reset();
            m_iResetFlag = 1;
            clearSet();
        }
        m_stStation = st;
        for (int k = 0; k < DGPS_KINDS; ++k) m_cDgps.GetKindTime(m_stTime, k);
        if (m_cDgps.Update(*pstBase, *pEphem)) DgpsCorrSetAssign(&m_stCorr, &m_cDgps.Holder());
        Debug("dcV3.2=%d,", m_iRtcm3Base);
        return;
    }
    if (pstSet != nullptr && (pstSet->uiGpsCount + pstSet->uiGloCount + pstSet->uiBdsCount + pstSet->uiGalCount) != 0) {
        m_iRtcm3Base = 0;
        if (m_iStandalone && !m_iStandaloneUse) m_iStandaloneUse = 1;
        const StStationBlock_t& st = pstSet->stGpsStation;
        const double d2 = moved(st.dX, st.dY, st.dZ);
        if (d2 > 0.01 && !m_iResetFlag) {
            m_cKf.Reset();
            m_iResetFlag = 1;
            clearSet();
            Debug("B2Reset,%.2f,", d2);
        }
        m_stStation = st;
        // The finished set replaces the held one as a whole, so a satellite missing from it has no
        // correction left over from an earlier set.
        m_stCorr.stSet = *pstSet;
        Debug("dcV2.3=%d,", m_iRtcm3Base);
    }
}

// Fills the SBAS correction of each measured satellite that has a position and a channel. It needs
// a valid receiver position because the ionospheric part depends on where the line of sight
// passes. VetSbasCorrections must follow before the corrections are used.
int CL_PVT::ApplySbas(StSatPos_t** ppSat)
{
    if (m_pSbas == nullptr || !m_iPositionValid) return 0;
    const CCoord rcv(m_stResult.dX, m_stResult.dY, m_stResult.dZ);
    const double latlon[2] = {m_stResult.dLat, m_stResult.dLon};
    SbasClearFlags(m_pSbas);
    int count = 0;
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const unsigned q = m.usSatIndex;
        const int ch = m_stChanMap.aiSatToChan[q];
        const StSatPos_t* sp = ppSat[q];
        if (sp == nullptr || ch < 0 || ch >= PVT_MAX_CHANNELS) continue;
        StSatCorrection_t& e = m_astSbasCorr[ch];
        std::memset(&e, 0, sizeof(e));
        SbasGetSatCorrection(m_pSbas, m_stTime, latlon, static_cast<int>(q), sp->fElevation, sp->fAzimuth, &e);
        if (!(e.usFlags & SATCORR_LONG_TERM)) continue;
        // An orbit correction belongs to one issue of the broadcast ephemeris and would be wrong
        // on top of another. ComputeSatPositions asks for the matching issue; where that failed,
        // the long-term flag is removed and no range correction is computed.
        if (e.uiIode == sp->usIode) {
            ++count;
            SbasRangeCorrection(m_pSbas, rcv, CCoord(sp->dX, sp->dY, sp->dZ), &e);
        } else {
            e.usFlags = static_cast<uint16_t>(e.usFlags & ~SATCORR_LONG_TERM);
        }
    }
    return count;
}

// Fills the BDS wide-area corrections per channel and forms their means per system. A valid
// receiver position is needed for the projection onto the line of sight. The corrections are
// marked as usable later, in MarkDualFrequencyCorrections.
int CL_PVT::ApplyBdsWideArea(StSatPos_t** ppSat)
{
    if (m_pBdsbas == nullptr || !m_iPositionValid || m_pEphem == nullptr) return 0;
    const CCoord rcv(m_stResult.dX, m_stResult.dY, m_stResult.dZ);
    double sum[PVT_SYSTEMS][4] = {};
    int n[PVT_SYSTEMS][4] = {};
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const unsigned q = m.usSatIndex;
        const int s = static_cast<int>(m.uiSystem);
        const int ch = m_stChanMap.aiSatToChan[q];
        const StSatPos_t* sp = ppSat[q];
        if (s > 3 || sp == nullptr || ch < 0 || ch >= PVT_MAX_CHANNELS || !m_pEphem->HasHealthyEphem(q)) continue;
        double issue = 0.0;
        if (s == PVT_SYS_GPS) {
            const StGpsEphem_t* e = m_pEphem->GetGpsEphem(q, EPHEM_KEY_CURRENT);
            if (e != nullptr) {
                // BDS time runs 14 seconds behind GPS time, so the GPS reference time is moved to
                // that scale: 7200 becomes 7186.
                issue = e->dToe - 14.0;
                if (issue < -302400.0) issue += 604800.0;
            }
        } else if (s == PVT_SYS_BDS) {
            const StBdsEphem_t* e = m_pEphem->GetBdsEphem(q, EPHEM_KEY_CURRENT);
            if (e != nullptr) issue = e->dToe;
        }
        StBdsWaCorrection_t& w = m_astBdsWa[ch];
        std::memset(&w, 0, sizeof(w));
        m_pBdsbas->ApplyToRange(m_stTime, issue, m_stResult.dLat, m_stResult.dLon, rcv, static_cast<int>(q), *sp, &w);
        // Sums the three clock terms by signal, each under its own flag bit, and below the orbit
        // term under the bits 0x70. Index 3 of the sums is the orbit term.
        for (int k = 0; k < 3; ++k)
            if (w.usFlags & (1u << k)) {
                sum[s][k] += w.adClock[k];
                ++n[s][k];
            }
        if (w.usFlags & 0x70) {
            sum[s][3] += w.dOrbitRange;
            ++n[s][3];
        }
    }
    // A mean needs at least five satellites. WideAreaClockTerm gives it to satellites without a
    // correction of their own, so that they sit at the same level as the corrected ones and do not
    // show up as outliers.
    for (int s = 0; s < PVT_SYSTEMS; ++s)
        for (int k = 0; k < 4; ++k)
            if (n[s][k] > 4) {
                m_adWaMean[s][k] = sum[s][k] / n[s][k];
                m_aiWaMean[s][k] = 1;
            }
    return 1;
}

// Sets 0x1000 where a satellite has both the slot 0 code and its wide-area correction, and 0x2000
// where this holds for the pair in use. It must run after SmoothMeasurements, which sets the slot
// bits tested here, and before CheckCycleSlips, which counts the two marks.
int CL_PVT::MarkDualFrequencyCorrections(StSatPos_t** ppSat)
{
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const unsigned q = m.usSatIndex;
        const int s = static_cast<int>(m.uiSystem);
        const int ch = m_stChanMap.aiSatToChan[q];
        if (s > 3 || ppSat[q] == nullptr || ch < 0 || ch >= PVT_MAX_CHANNELS) continue;
        const uint16_t f = m_astBdsWa[ch].usFlags;
        if ((m_ausSatFlags[q] & 0x1) && (f & 0x201) == 0x201) m_ausSatFlags[q] |= 0x1000;
        const int pair = SlotPairMask(s);
        if ((m_ausSatFlags[q] & pair) == pair && (f & 0x203) == 0x203) m_ausSatFlags[q] |= 0x2000;
    }
    return 1;
}

// Returns the wide-area correction in metres for one measurement, from the satellite itself where
// it is marked as corrected and otherwise from the means of its system. iMeas is the position in
// m_stMeas and ch the channel number; the two differ in general.
double CL_PVT::WideAreaClockTerm(int s, int iMeas, int iDual, int ch) const
{
    static const double kRatio[PVT_SYSTEMS] = {1.64694444444444, 1.6530612244898, 1.70324619362252, 1.672418845159437};
    double c1, c2, orbit;
    const uint16_t flags = m_ausSatFlags[m_stMeas.astMeas[iMeas].usSatIndex];
    if (ch >= 0 && ch < PVT_MAX_CHANNELS && (flags & (iDual ? 0x2000 : 0x1000))) {
        const StBdsWaCorrection_t& e = m_astBdsWa[ch];
        c1 = e.adClock[0];
        c2 = e.adClock[1];
        orbit = e.dOrbitRange;
    } else {
        c1 = m_adWaMean[s][0];
        c2 = m_adWaMean[s][1];
        orbit = m_adWaMean[s][3];
    }
    if (!iDual) return orbit + c1;
    // Clock corrections combine like the codes they belong to, while the orbit part does not
    // depend on frequency and is added once. For GPS, c1 = 1 and c2 = 2 give (2 - 1.647) / (1 -
    // 1.647) = -0.546, and equal terms stay as they are.
    const double k = kRatio[s];
    return orbit + (c2 - k * c1) / (1.0 - k);
}

// Decides per system whether the SBAS corrections may be used and returns 1 if at least one system
// qualifies. The mean of the good corrections becomes the level for satellites without one.
int CL_PVT::VetSbasCorrections()
{
    uint32_t eligible[PVT_SYSTEMS] = {0, 0, 0, 0}, summed[PVT_SYSTEMS] = {0, 0, 0, 0};
    double sum[PVT_SYSTEMS] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const int s = static_cast<int>(m.uiSystem);
        const int ch = m_stChanMap.aiSatToChan[m.usSatIndex];
        if (s > 3 || ch < 0 || ch >= PVT_MAX_CHANNELS) continue;
        const StSatCorrection_t& e = m_astSbasCorr[ch];
        if ((e.usFlags & 0x3) != 0x3) continue;
        if (e.uiUdrei <= 13) ++eligible[s];
        if (e.uiUdrei <= 8) {
            sum[s] += e.dTotal;
            ++summed[s];
        }
    }
    int any = 0;
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        // At least three satellites with an accuracy indicator of 8 or less and six with 13 or
        // less are required. With fewer, the system is solved without SBAS.
        if (summed[s] > 2 && eligible[s] > 5) {
            m_adSbasMean[s] = sum[s] / summed[s];
            m_aiSbasAvail[s] = 1;
            any = 1;
        }
        m_auiSbasCount[s] = eligible[s];
    }
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const int s = static_cast<int>(m.uiSystem);
        const int ch = m_stChanMap.aiSatToChan[m.usSatIndex];
        if (s > 3 || ch < 0 || ch >= PVT_MAX_CHANNELS) continue;
        StSatCorrection_t& e = m_astSbasCorr[ch];
        if ((e.usFlags & 0x3) != 0x3) continue;
        const double mean = m_aiSbasAvail[s] ? m_adSbasMean[s] : 0.0;
        // A correction more than 4 m from the mean of its system is kept, but its variance grows
        // by 16, the square of those 4 m, so that it weighs less.
        if (std::fabs(e.dTotal - mean) > 4.0) e.dVariance += 16.0;
    }
    return any;
}

// Gives the ages of the newest and the oldest correction among the systems that took part in the
// solution, judged by the primary signal bit in the mask. GPS corrections 2 s old together with
// BDS corrections 6 s old yield 2 and 6.
void CL_PVT::CorrectionAges(const GPSTime& stTime, const StDgpsCorrHolder_t& stSet, uint32_t uiSignalMask,
                            const StPvtSysSignal_t* pstSys, float* pfNewest, float* pfOldest)
{
    // Correction kind of each internal system: GPS, GLONASS, Galileo, BDS.
    static const int kKind[PVT_SYSTEMS] = {DGPS_KIND_GPS, DGPS_KIND_GLO, DGPS_KIND_GAL, DGPS_KIND_BDS};
    bool any = false;
    GPSTime newest, oldest;
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        if (pstSys[s].iFreqCount == 0) continue;
        if (!(uiSignalMask & kSignalBit[s][pstSys[s].iPrimary])) continue;
        GPSTime t;
        DgpsCorrSetGetTime(&t, &stSet, kKind[s]);
        if (!any || t > newest) newest = t;
        if (!any || t < oldest) oldest = t;
        any = true;
    }
    if (!any) newest = oldest = GPSTime();
    *pfNewest = static_cast<float>(stTime - newest);
    *pfOldest = static_cast<float>(stTime - oldest);
}

// ---------------------------------------------------------------------------
// Measurement preparation

void CL_PVT::CopyEpoch(const StRangeEpoch_t* pstIn, StRangeEpoch_t* pstOut) const
{
    // The count is copied unchanged even if it is too large, and the loop below is limited
    // instead. Later stages see the excessive count and refuse the epoch.
    std::memcpy(pstOut, pstIn, sizeof(StRangeEpoch_t));
    const uint32_t n = std::min<uint32_t>(pstOut->uiObsCount, PVT_MAX_OBS);
    for (uint32_t i = 0; i < n; ++i) {
        StRangeObs_t& o = pstOut->astObs[i];
        const int sys = SystemOfStatus(o.uiTrackStatus, o.usSatIndex);
        const uint32_t sig = (o.uiTrackStatus >> 21) & 0x1f;
        // Signal 17 is stored as bits 21 and 25. Clearing these and setting 21 and 23 turns it
        // into signal 5, and bit 26 remembers the conversion. ConvertObservations uses that bit to
        // add the bias for the converted signal, and the weighting uses it to raise the variance.
        if (sys == PVT_SYS_GPS && o.usSatIndex >= 33 && o.usSatIndex <= 37 && sig == 17) {
            o.uiTrackStatus &= ~((1u << 21) | (1u << 25));
            o.uiTrackStatus |= (1u << 21) | (1u << 23) | (1u << 26);
        }
    }
}

// Chooses one or two slots for a system from the number of satellites seen on each, and returns
// how many satellites that choice can use. A pair is limited by its weaker slot, so one frequency
// wins where the pair would lose too many satellites. The argument t is the count that a pair has
// to exceed to be taken without further comparison.
int CL_PVT::ChooseSlots(StPvtSysSignal_t& b, int t)
{
    const int c[3] = {b.aiSlotCount[0], b.aiSlotCount[1], b.aiSlotCount[2]};
    const int populated = (c[0] > 0) + (c[1] > 0) + (c[2] > 0);
    auto set = [&](int f, int p, int s, int th) {
        b.iFreqCount = f;
        b.iPrimary = p;
        b.iSecondary = s;
        b.iThird = th;
    };
    if (populated == 0) {
        set(0, 0, 0, 0);
        return 0;
    }
    if (populated == 1) {
        const int k = c[0] > 0 ? 0 : (c[1] > 0 ? 1 : 2);
        set(1, k, k, k);
        return c[k];
    }
    // Without slot 0 no pair is formed, and the better filled of the other two is used alone.
    if (populated == 2 && c[0] == 0) {
        const int k = c[1] >= c[2] ? 1 : 2;
        set(1, k, 3 - k, 0);
        return c[k];
    }
    if (populated == 2) {
        const int o = c[1] > 0 ? 1 : 2;
        // The pair is given up when the weak slot lies below t and the strong one above it, or
        // when the strong one leads by more than three satellites or more than double. Counts of
        // 10 and 8 stay a pair with 8 usable, since 10 <= min(16, 11); 10 and 4 with t = 5 give
        // slot 0 or 1 alone with 10.
        const int strong = c[0] >= c[o] ? 0 : o;
        const int weak = strong == 0 ? o : 0;
        const int w = c[weak], st = c[strong];
        if ((w < t && st > t) || st > std::min(2 * w, w + 3)) {
            set(1, strong, weak, 3 - o);
            return st;
        }
        set(2, 0, o, 3 - o);
        return std::min(c[0], c[o]);
    }
    // The pair 0-1 is preferred unless 0-2 has clearly more satellites. With 6 against 9 it stays,
    // since 9 <= min(12, 9); with 6 against 10 it does not.
    const int m1 = std::min(c[0], c[1]), m2 = std::min(c[0], c[2]);
    bool bPair01 = m2 <= std::min(2 * m1, m1 + 3) && t < m1;
    // For BDS, recognised by the threshold 6, the preference turns round: 0-1 must lead clearly.
    // With m1 = 9 the limit is max(6, 4) = 6, so m2 = 6 keeps 0-1 and m2 = 7 moves to 0-2.
    if (bPair01 && t == 6 && !(std::max(m1 - 3, m1 / 2) >= m2)) bPair01 = false;  // BDS
    if (bPair01) {
        set(2, 0, 1, 2);
        return m1;
    }
    if (t < m2) {
        set(2, 0, 2, 1);
        return m2;
    }
    // Neither pair exceeds t here. The two best filled slots are compared by the same margin of
    // three satellites or double, and the better one is used alone if it is clearly ahead.
    int bi = 0;
    for (int k = 1; k < 3; ++k)
        if (c[k] > c[bi]) bi = k;
    int oi = -1;
    for (int k = 0; k < 3; ++k)
        if (k != bi && (oi < 0 || c[k] > c[oi])) oi = k;
    if (c[bi] > std::min(2 * c[oi], c[oi] + 3)) {
        set(1, bi, oi, 3 - bi - oi);
        return c[bi];
    }
    if (bi == 0 || oi == 0) {
        const int other = bi == 0 ? oi : bi;
        set(2, 0, other, 3 - other);
        return std::min(c[0], c[other]);
    }
    const int k = c[1] >= c[2] ? 1 : 2;
    set(1, k, 3 - k, 0);
    return c[k];
}

// Sets the frequency count and the slots of each system in m_astSys from this epoch's
// observations, and the modes that say whether GPS L1C or BDS B1C/B2a take the place of the older
// signals. The change marks tell SmoothMeasurements which smoothers hold data of another signal
// and have to start again.
void CL_PVT::AdaptSignals(const StRangeEpoch_t* pstEpoch)
{
    StPvtSysSignal_t old[PVT_SYSTEMS];
    std::memcpy(old, m_astSys, sizeof(old));
    const int oldBdsMode = m_iBdsMode;
    m_iBdsMode = 0;
    m_iGpsMode = 0;
    for (auto& b : m_astSys) b.aiSlotCount[0] = b.aiSlotCount[1] = b.aiSlotCount[2] = 0;

    // Categories: slots 0-2 of each system, then BDS B1C, BDS B2a, GPS L1C.
    enum { CAT_B1C = 3, CAT_B2A = 4, CAT_L1C = 5, CATS = 6 };
    uint8_t seen[224];
    std::memset(seen, 0, sizeof(seen));
    double cn0Sum[PVT_SYSTEMS][CATS];
    int count[PVT_SYSTEMS][CATS];
    std::memset(cn0Sum, 0, sizeof(cn0Sum));
    std::memset(count, 0, sizeof(count));
    const uint32_t nobs = std::min<uint32_t>(pstEpoch->uiObsCount, PVT_MAX_OBS);
    for (uint32_t i = 0; i < nobs; ++i) {
        const StRangeObs_t& o = pstEpoch->astObs[i];
        const unsigned q = o.usSatIndex;
        if (q < 1 || q > PVT_MAX_SATINDEX) continue;
        const int sys = SystemOfStatus(o.uiTrackStatus, q);
        if (sys > 3 || !IndexAgrees(sys, q)) continue;
        if (m_apSatPos[q] == nullptr) continue;
        if (!(o.uiTrackStatus & 0x1000) || o.fCn0 < 26.0f) continue;
        const uint32_t sig = (o.uiTrackStatus >> 21) & 0x1f;
        int cat = -1;
        if (sig == 0 || (sys == PVT_SYS_GAL && (sig == 1 || sig == 2))) cat = 0;
        else if (sig == 5 || sig == 9 || sig == 17) cat = 1;
        else if (sig == 6 || sig == 14 || sig == 21) cat = 2;
        else if (sys == PVT_SYS_GAL && sig == 12 && m_apSatPos[q]->ucFnavOk) cat = 2;
        else if (sys == PVT_SYS_BDS && (sig == 8 || sig == 23)) cat = CAT_B1C;
        else if (sys == PVT_SYS_BDS && (sig == 12 || sig == 28)) cat = CAT_B2A;
        else if (sys == PVT_SYS_GPS && (sig == 3 || sig == 11)) cat = CAT_L1C;
        // A satellite counts once per category even if several of its signals fall into it, as the
        // Galileo signals 1 and 2 do. The counts are therefore satellites, not observations.
        if (cat < 0 || (seen[q] & (1u << cat))) continue;
        seen[q] = static_cast<uint8_t>(seen[q] | (1u << cat));
        ++count[sys][cat];
        cn0Sum[sys][cat] += o.fCn0;
    }
    for (int sys = 0; sys < PVT_SYSTEMS; ++sys)
        for (int k = 0; k < PVT_SLOTS; ++k) m_astSys[sys].aiSlotCount[k] = count[sys][k];

    const int order[PVT_SYSTEMS] = {PVT_SYS_GPS, PVT_SYS_GLO, PVT_SYS_GAL, PVT_SYS_BDS};
    int usable[PVT_SYSTEMS] = {0, 0, 0, 0};
    // The threshold for a pair is 6 satellites for BDS and 5 for the other systems; ChooseSlots
    // also recognises BDS by it.
    for (int s : order) usable[s] = ChooseSlots(m_astSys[s], s == PVT_SYS_BDS ? 6 : 5);

    // GPS L1C in place of (or beside) the other GPS signals.
    const int n = count[PVT_SYS_GPS][CAT_L1C];
    StPvtSysSignal_t& g = m_astSys[PVT_SYS_GPS];
    // Mode 17 makes ConvertObservations fill GPS slot 0 from the L1C signals 3 and 11 and ignore
    // signal 0. A single L1C satellite is not enough to consider the change.
    if (n > 1) {
        const double a = cn0Sum[PVT_SYS_GPS][CAT_L1C] / n;
        const double sum0 = cn0Sum[PVT_SYS_GPS][0];
        bool chosen = false;
        auto alone = [&](int secondary) {
            g.iFreqCount = 1;
            g.iPrimary = 0;
            g.iSecondary = secondary;
            g.iThird = 0;
            m_iGpsMode = 17;
            usable[PVT_SYS_GPS] = n;
            chosen = true;
        };
        if (g.iFreqCount == 0) {
            alone(0);
        } else if (g.iFreqCount == 1 && g.iPrimary == 0) {
            const int k = g.aiSlotCount[0];
            if ((k < n && a > sum0) || (k < 5 && n > 4) || (n > 4 && sum0 < 30.0)) alone(0);
        } else if (g.iFreqCount == 1) {
            // GPS has so far been placed on slot 1 or 2 alone. If L1C and that slot both have
            // enough satellites they form a pair: 8 and 7 satellites become two frequencies with 7
            // usable. If L1C has more satellites than a slot with five or fewer, it is used alone.
            const int slot = g.iPrimary, k = g.aiSlotCount[slot];
            if (k > 5 || n <= k) {
                if (std::min(n, k) > 5 || k == n) {
                    g.iFreqCount = 2;
                    g.iPrimary = 0;
                    g.iSecondary = slot;
                    m_iGpsMode = 17;
                    usable[PVT_SYS_GPS] = std::min(n, k);
                    chosen = true;
                }
            } else {
                alone(slot);
            }
        } else if (g.iFreqCount == 2) {
            const int c1 = g.aiSlotCount[g.iPrimary], c2 = g.aiSlotCount[g.iSecondary];
            if (std::min(c1, c2) < n) {
                if (std::max(c1, c2) < 5 && 5 <= n) {
                    alone(g.iPrimary);
                } else if (g.iPrimary == 0 && n >= std::min(2 * c1, c1 + 3)) {
                    m_iGpsMode = 17;
                    chosen = true;
                    if (n < std::min(2 * c2, c2 + 3)) {
                        usable[PVT_SYS_GPS] = std::min(n, c1);
                    } else {
                        g.iFreqCount = 1;
                        usable[PVT_SYS_GPS] = n;
                    }
                }
            }
        }
        // From here on slot 0 stands for L1C, so the reduction to one frequency and the change
        // marks below have to see its count.
        if (chosen) g.aiSlotCount[0] = n;
        Debug("GpsL1c,%d,%02x,%d,%d;", n, m_iGpsMode, g.iFreqCount, usable[PVT_SYS_GPS]);
    }

    // BDS B1C/B2a in place of B1I/B2I.
    const int nb1c = count[PVT_SYS_BDS][CAT_B1C], nb2a = count[PVT_SYS_BDS][CAT_B2A];
    if (nb1c > 0 || nb2a > 0) {
        StPvtSysSignal_t t;
        std::memset(&t, 0, sizeof(t));
        t.aiSlotCount[0] = nb1c;
        t.aiSlotCount[1] = nb2a;
        const int u = ChooseSlots(t, 5);
        StPvtSysSignal_t& b = m_astSys[PVT_SYS_BDS];
        // The newer signals replace the older ones if more satellites can use them and no
        // frequency is lost. ChooseSlots sees them as slots 0 and 1, so the rest of the engine
        // needs no slots of its own for them.
        if (u > usable[PVT_SYS_BDS] && t.iFreqCount >= b.iFreqCount) {
            b = t;
            usable[PVT_SYS_BDS] = u;
            // Bit 0x10 says that the newer signals are in use, and the low bits name their slots.
            // Both frequencies together give 0x13, B1C alone 0x11.
            m_iBdsMode = 0x10 | (1 << t.iPrimary) | (t.iFreqCount == 2 ? (1 << t.iSecondary) : 0);
        }
        Debug("B1c2a,%d,%02x,%d,%d,%d,%d,%d,%02x;", u, m_iBdsMode, nb1c, nb2a, b.iFreqCount, b.iPrimary,
              b.iSecondary, oldBdsMode);
    }

    // With few satellites over several systems every system uses one frequency.
    int systems = 0, total = 0;
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        if (usable[s] > 0) ++systems;
        total += usable[s];
    }
    if (systems >= 2 && total <= 11) {
        for (auto& b : m_astSys) {
            if (b.iFreqCount < 2) continue;
            // Of the two other slots the better filled one is compared with the primary and takes
            // its place if more satellites have it. On a tie the primary stays, which avoids a
            // needless restart of the smoothers.
            const int alt = b.aiSlotCount[b.iSecondary] >= b.aiSlotCount[b.iThird] ? b.iSecondary : b.iThird;
            b.iFreqCount = 1;
            if (b.aiSlotCount[alt] > b.aiSlotCount[b.iPrimary]) {
                b.iSecondary = b.iPrimary;
                b.iPrimary = alt;
            }
        }
    }
    if (m_astSys[PVT_SYS_GLO].iFreqCount == 2) m_astSys[PVT_SYS_GLO].iFreqCount = 1;
    Debug("adaption=%d;", total);

    // Change marks against the configuration of the previous epoch.
    m_iChangeMask = 0;
    int counted = 0, changedSats = 0;
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        StPvtSysSignal_t& b = m_astSys[s];
        Debug("%d,%d,%d,%d,%d,%d,%d;", s, b.iFreqCount, b.iPrimary, b.iSecondary, b.aiSlotCount[0], b.aiSlotCount[1],
              b.aiSlotCount[2]);
        b.iSlotWord4 = 2;
        b.iChange = 0;
        counted += b.aiSlotCount[0] + b.aiSlotCount[1] + b.aiSlotCount[2];
        if (s == PVT_SYS_GPS && m_iGpsMode != 0) b.iChange = 1;
        // A new primary slot gives mark 3, whose two bits restart the single and the dual
        // smoother. A change of the second slot alone gives 2, since the single-frequency smoother
        // does not depend on it. Mark 1, set for L1C use, restarts the single smoother.
        if (b.iPrimary != old[s].iPrimary) {
            b.iChange = 3;
            m_iChangeMask |= 1 << s;
            changedSats += b.aiSlotCount[b.iPrimary];
        } else if (b.iFreqCount == 2 &&
                   (b.iSecondary != old[s].iSecondary || (s == PVT_SYS_BDS && ((m_iBdsMode ^ oldBdsMode) & 0x13)))) {
            b.iChange = 2;
            changedSats += b.aiSlotCount[b.iSecondary];
        }
        if (b.iChange >= 2) m_iParamsChanged |= 0x8;
    }
    // Raises a separate mark when more than half of the counted slot entries sit on changed
    // signals.
    if (changedSats * 2 > counted && changedSats > 0) m_iChangeMask |= 0x10;
    m_iBdsModeCore = m_iBdsMode & ((1 << m_astSys[PVT_SYS_BDS].iPrimary) | 0x10 | ((m_iBds3Word & 0x10) ? 0x20 : 0));
}

// Gathers the observations of a satellite into one record with up to three slots, and returns the
// number of satellites seen, including those rejected below. Observations of one satellite must
// stand next to each other, since a change of index opens a new record. The count per system in
// m_auiSysCount uses the order of the result record.
int CL_PVT::ConvertObservations(const StRangeObs_t* pstObs, uint32_t uiCount, StPvtMeasSet_t* pstSet)
{
    std::memset(m_auiSysCount, 0, sizeof(m_auiSysCount));
    std::memset(pstSet->astMeas, 0, sizeof(pstSet->astMeas));
    pstSet->uiCount = 0;
    if (uiCount > PVT_MAX_OBS) return 0;

    int distinct = 0;
    unsigned prev = 0;
    int cur = -1;  // record of the satellite being filled
    for (uint32_t i = 0; i < uiCount; ++i) {
        const StRangeObs_t& o = pstObs[i];
        const unsigned q = o.usSatIndex;
        if (i == 0 || q != prev) ++distinct;
        const bool bNewSat = (cur < 0) || pstSet->astMeas[cur].usSatIndex != q;
        prev = q;
        if (q < 1 || q > PVT_MAX_SATINDEX) continue;
        // When the set is full no new satellite is accepted, but further signals of the current
        // one still go into its record.
        if (bNewSat && pstSet->uiCount >= PVT_MAX_CHANNELS) continue;
        const int sys = SystemOfStatus(o.uiTrackStatus, q);
        if (sys > 3) continue;
        if (m_astSys[sys].iFreqCount == 0) continue;
        if (!IndexAgrees(sys, q)) continue;
        if (m_apSatPos[q] == nullptr) continue;
        if (!(o.uiTrackStatus & 0x1000)) continue;
        const bool bExt = sys == PVT_SYS_GPS && HasExtendedEphemeris(q);
        // A satellite needs a healthy broadcast ephemeris or, for GPS, an extended record; a
        // position alone does not suffice.
        if ((m_pEphem == nullptr || !m_pEphem->HasHealthyEphem(q)) && !bExt) continue;

        const uint32_t sig = (o.uiTrackStatus >> 21) & 0x1f;
        int slot = -1;
        switch (sys) {
        case PVT_SYS_GPS:
            if (sig == 0 && !(m_iGpsMode & 0x11)) slot = 0;
            else if ((sig == 3 || sig == 11) && m_iGpsMode != 0) slot = 0;
            else if (sig == 5 || sig == 9 || sig == 17) slot = 1;
            else if (sig == 6 || sig == 14 || sig == 21) slot = 2;
            break;
        case PVT_SYS_GLO:
            if (sig == 0) slot = 0;
            else if (sig == 5 || sig == 9 || sig == 17) slot = 1;
            else if (sig == 6 || sig == 14 || sig == 21) slot = 2;
            break;
        case PVT_SYS_GAL:
            if (sig == 0 || sig == 1 || sig == 2) slot = 0;
            else if (sig == 5 || sig == 9 || sig == 17) slot = 1;
            else if (sig == 6 || sig == 14 || sig == 21 || sig == 12) slot = 2;
            break;
        case PVT_SYS_BDS:
            if ((sig == 0 || sig == 4) && !(m_iBdsMode & 0x11)) slot = 0;
            else if ((sig == 8 || sig == 23) && m_iBdsMode != 0) slot = 0;
            else if ((sig == 5 || sig == 9 || sig == 17) && !(m_iBdsMode & 0x12)) slot = 1;
            else if ((sig == 12 || sig == 28) && m_iBdsMode != 0) slot = 1;
            else if ((sig == 6 || sig == 14 || sig == 21) && !(m_iBdsMode & 0x10)) slot = 2;
            break;
        default:
            break;
        }
        if (slot < 0) continue;

        // The record is opened once a signal has found a slot, so satellites with nothing but
        // unusable signals leave no empty record and are not counted.
        if (bNewSat) {
            cur = static_cast<int>(pstSet->uiCount++);
            StPvtMeas_t& m = pstSet->astMeas[cur];
            m.usSatIndex = static_cast<uint16_t>(q);
            m.uiSystem = static_cast<uint32_t>(sys);
            const StSatPos_t* sp = m_apSatPos[q];
            m.dElev_deg = sp->fElevation * kRadToDeg;
            m.dAzim_deg = sp->fAzimuth * kRadToDeg;
            if (sys == PVT_SYS_GLO || sys == PVT_SYS_GAL) m.sFreq = static_cast<int16_t>(o.usGloFreq);
            ++m_auiSysCount[kResultSlot[sys]];
        }
        StPvtMeas_t& m = pstSet->astMeas[cur];
        // The first signal of a slot stays. GPS signals 9 and 17 both map to slot 1, and the one
        // listed first by the receiver is used.
        if (m.auiPresent[slot]) continue;
        StPvtSlot_t& s = m.astSlot[slot];
        s.dPsr_m = o.dPsr;
        s.dAdr_cyc = o.dAdr;
        s.dDoppler_Hz = o.fDoppler;
        // Cuts the signal strength to whole dB-Hz, so 43.7 becomes 43 and 25.9 falls below the
        // limit of 26 used in later stages.
        s.fCn0 = static_cast<float>(static_cast<int>(o.fCn0) % 256);
        s.fPsrStd_m = o.fPsrStd;
        s.fAdrStd_cyc = o.fAdrStd;
        s.fLockTime_s = o.fLockTime;
        s.uiStatus = o.uiTrackStatus;
        // The slot table holds the wavelengths of B1I and B2I. Slots filled with B1C or B2a need
        // their own values, since the carrier in cycles is converted to metres with this field.
        if (sys == PVT_SYS_BDS && (sig == 8 || sig == 23)) s.dWavelength_m = 0.19029367279836487;
        else if (sys == PVT_SYS_BDS && (sig == 12 || sig == 28)) s.dWavelength_m = 0.25482804879085386;
        else s.dWavelength_m = SlotWavelength(sys, slot, static_cast<int>(o.usGloFreq) - 7);
        if (sys == PVT_SYS_GPS && slot == 1 && (o.uiTrackStatus & (1u << 26)) && q >= 1 && q <= 37)
            s.dPsr_m += kGpsL2Bias[q - 1];
        m.auiPresent[slot] = 1;
        // GLONASS is solved on one frequency, yet with the second slot named here CheckCycleSlips
        // can compare its two carriers.
        if (sys == PVT_SYS_GLO && slot == 1 && m_astSys[PVT_SYS_GLO].iPrimary != 1)
            m_astSys[PVT_SYS_GLO].iSecondary = 1;
    }
    return distinct;
}

// Regroups the records as GPS, GLONASS, Galileo, BDS, each group from high to low elevation. The
// thinning in SelectSatellites cuts from the end of a group, and RejectOutliers finds the rows of
// a system from the counts of the groups before it, so both depend on this order.
void CL_PVT::OrderMeasurements(StPvtMeasSet_t* pstSet)
{
    static const int kLimit[PVT_SYSTEMS] = {16, 16, 16, 24};  // GPS, GLONASS, Galileo, BDS
    int lists[PVT_SYSTEMS][24];
    int len[PVT_SYSTEMS] = {0, 0, 0, 0};
    const int count = static_cast<int>(pstSet->uiCount);
    for (int i = 0; i < count; ++i) {
        const int s = static_cast<int>(pstSet->astMeas[i].uiSystem);
        // The caps apply in the order of the input, before the sort by elevation.
        if (s < 0 || s >= PVT_SYSTEMS || len[s] >= kLimit[s]) continue;
        lists[s][len[s]++] = i;
    }
    for (int s = 0; s < PVT_SYSTEMS; ++s)
        for (int a = 0; a < len[s]; ++a)
            for (int b = 0; b + 1 < len[s] - a; ++b)
                if (pstSet->astMeas[lists[s][b]].dElev_deg < pstSet->astMeas[lists[s][b + 1]].dElev_deg)
                    std::swap(lists[s][b], lists[s][b + 1]);
    // GLONASS gives way when the total exceeds the channel capacity.
    const int others = len[0] + len[2] + len[3];
    if (others + len[1] > PVT_MAX_CHANNELS) len[1] = std::max(0, PVT_MAX_CHANNELS - others);

    StPvtMeas_t* tmp = m_astMeasScratch;
    int k = 0;
    for (int s = 0; s < PVT_SYSTEMS; ++s)
        for (int a = 0; a < len[s]; ++a) tmp[k++] = pstSet->astMeas[lists[s][a]];
    Debug("ele,%d,%d,%d,%d,%d,%d,", len[0], len[1], len[2], len[3], k, count);
    std::memset(pstSet->astMeas, 0, sizeof(pstSet->astMeas));
    std::memcpy(pstSet->astMeas, tmp, sizeof(StPvtMeas_t) * static_cast<size_t>(k));
    pstSet->uiCount = static_cast<uint32_t>(k);
}

// Translates tracking status into quality bits: 0x04 speaks against the carrier, 0x08 against the
// code. Without status bit 0x1000 both are set; a missing bit of 0xC00 or a lock time under 10 ms
// affects the carrier alone. FlagMeasurements adds further reasons to the same bits.
uint8_t CL_PVT::StatusQualityFlags(const StPvtSlot_t& s)
{
    uint8_t f = 0;
    if (!(s.uiStatus & 0x1000)) f |= 0x0C;
    else if ((s.uiStatus & 0xC00) != 0xC00) f |= 0x04;
    if (s.fLockTime_s < 0.01f) f |= 0x04;
    return f;
}

// Judges the slots in use of each record and keeps time and lock time for the comparison in the
// next epoch. SmoothMeasurements reads the flags to decide whether a smoother goes on or starts
// again.
int CL_PVT::FlagMeasurements(StPvtMeasSet_t* pstSet)
{
    const int count = static_cast<int>(pstSet->uiCount);
    int low = 0;
    for (int i = 0; i < count; ++i)
        if (pstSet->astMeas[i].dElev_deg <= 0.0) ++low;
    // Elevations were computed from the held position. More than two satellites at or below the
    // horizon show that this position is wrong, so the epoch is solved as a cold start.
    if (low > 2) m_iPositionValid = 0;

    const double now = m_stTime.dSeconds;
    bool bSecondary = false;
    for (int i = 0; i < count; ++i) {
        StPvtMeas_t& m = pstSet->astMeas[i];
        const int s = static_cast<int>(m.uiSystem);
        const StPvtSysSignal_t& b = m_astSys[s];
        if (b.iFreqCount == 0) continue;
        int slots[2] = {b.iPrimary, -1};
        if (b.iFreqCount == 2 && b.iSecondary != b.iPrimary && m.auiPresent[b.iSecondary]) slots[1] = b.iSecondary;
        for (int k = 0; k < 2; ++k) {
            const int sl = slots[k];
            if (sl < 0 || sl >= PVT_SLOTS) continue;
            StPvtSlot_t& x = m.astSlot[sl];
            uint8_t f = StatusQualityFlags(x);
            StPvtSlotHistory_t& h = m_astHistory[m.usSatIndex - 1][sl];
            if (h.dTime_s < 0.0) {
                // The first sight of a slot includes bit 0x40, the mark for a possible slip, so
                // the smoothers start fresh.
                f |= 0xC0;
            } else {
                const double dt = now - h.dTime_s;
                // An unbroken lock grows by the elapsed time, less a tolerance of 0.05 s. After
                // 100 s of lock and 1 s of elapsed time the counter must show at least 100.95; a
                // value of 3 means that tracking was lost in between. From 7200 s on the test just
                // asks whether the lock covers the elapsed time.
                if (x.fLockTime_s < 7200.0f && (dt - x.fLockTime_s - 0.05) > -h.dLockTime_s) f |= 0x40;
                else if (x.fLockTime_s < dt) f |= 0x40;
            }
            if (x.fAdrStd_cyc > 0.1501f) f |= 0x04;
            if (x.fPsrStd_m > 10.0f) f |= 0x08;
            // The limit falls with the slot number: 26, 20 and 14 dB-Hz.
            if (x.fCn0 < 26.0f - 6.0f * sl) f |= 0x0C;
            // The second signal must also stay within 6 dB of the first one when it is below 26
            // dB-Hz itself.
            if (k == 1 && x.fCn0 < 26.0f && std::fabs(x.fCn0 - m.astSlot[slots[0]].fCn0) > 6.0f) f |= 0x0C;
            x.ucFlags = f;
            h.dTime_s = now;
            h.dLockTime_s = x.fLockTime_s;
            h.uiStatus = x.uiStatus;
            if (k == 1) bSecondary = true;
        }
        if (s != PVT_SYS_BDS && (m.astSlot[0].ucFlags & 0x0C)) m.astSlot[1].ucFlags = 0x0C;
    }
    pstSet->uiSingleFreqOnly = bSecondary ? 0 : 1;
    return count;
}

// ---------------------------------------------------------------------------
// Satellite positions

void SetGpsExtEphem(CL_PVT* pEngine, const uint8_t* pucRecord)
{
    if (pEngine == nullptr || pucRecord == nullptr) return;
    StGpsExtEphem_t rec;
    // Copied bytewise because the caller's buffer need not be aligned. It must hold a full record
    // of 260 bytes.
    std::memcpy(&rec, pucRecord, sizeof(rec));
    if (rec.ucPrn < 1 || rec.ucPrn > 37) return;
    StGpsExtEphem_t& held = pEngine->m_astExtEphem[rec.ucPrn];
    // The PRN is the subscript, which is why its range was checked before. A repeat with the same
    // status and reference time leaves the held record untouched.
    if (held.ucStatus != rec.ucStatus || held.dToe != rec.dToe || held.ucPrn != rec.ucPrn) held = rec;
}

namespace
{
// Brings a time difference into half a week either way, for times on both sides of the week
// change: 10 - 604790 = -604780 becomes 20. A single step is enough for two times of week.
double FoldWeek(double dt)
{
    if (dt > 302400.0) return dt - 604800.0;
    if (dt < -302400.0) return dt + 604800.0;
    return dt;
}
}  // namespace

// Computes position, velocity and clock of a GPS satellite from its extended record, for time t at
// transmission in seconds of week. tau is the signal travel time from the pseudorange. Returns 0
// and leaves out untouched if the record is absent, not usable or more than three hours from its
// reference time.
int CL_PVT::ComputeCnavOrbit(unsigned q, const CCoord& rcv, StSatPos_t& out, double t, double tau) const
{
    if (q < 1 || q > 37) return 0;
    const StGpsExtEphem_t& e = m_astExtEphem[q];
    if (e.ucPrn != q || e.ucStatus != 0) return 0;
    constexpr double mu = 3.986005e14, we = 7.2921151467e-5;
    const double dt = FoldWeek(t - e.dToc);
    double clk = e.dAf0 + (e.dAf1 + e.dAf2 * dt) * dt;
    // The measured transmission time contains the satellite clock error, which is removed before
    // the orbit time is formed.
    const double tk = FoldWeek((t - clk) - e.dToe);
    if (std::fabs(tk) > 10800.0) return 0;
    const double A0 = 26559710.0 + e.dDeltaA;
    // The mean motion follows from the semi-major axis at the reference time, while the radius
    // further below uses the axis with its drift applied.
    const double n = std::sqrt(mu / (A0 * A0 * A0)) + e.dDeltaN + 0.5 * e.dDeltaNDot * tk;
    const double A = A0 + e.dADot * tk;
    double M = e.dM0 + n * tk;
    while (M < 0.0) M += kTwoPi;
    while (M >= kTwoPi) M -= kTwoPi;
    double E = M;
    // Solves Kepler's equation by repeated insertion. Each step shrinks the error by about the
    // eccentricity: for 0.02 the five steps leave some 0.02^6 = 6.4e-11 rad, less than 2 mm along
    // the orbit.
    for (int i = 0; i < 5; ++i) E = M + e.dEcc * std::sin(E);
    // The relativistic effect of the elliptical orbit on the satellite clock. It needs the
    // eccentric anomaly and so comes after the polynomial part.
    clk += -4.442807633e-10 * e.dEcc * std::sqrt(A) * std::sin(E);
    const double sE = std::sin(E), cE = std::cos(E);
    const double nu = std::atan2(std::sqrt(1.0 - e.dEcc * e.dEcc) * sE, cE - e.dEcc);
    const double phi = nu + e.dOmega;
    const double s2 = std::sin(2.0 * phi), c2 = std::cos(2.0 * phi);
    const double u = phi + e.dCus * s2 + e.dCuc * c2;
    const double r = A * (1.0 - e.dEcc * cE) + e.dCrs * s2 + e.dCrc * c2;
    const double inc = e.dI0 + e.dIDot * tk + e.dCis * s2 + e.dCic * c2;
    // Derivatives for the velocity.
    const double Edot = n / (1.0 - e.dEcc * cE);
    const double nudot = Edot * std::sqrt(1.0 - e.dEcc * e.dEcc) / (1.0 - e.dEcc * cE);
    // The harmonic corrections depend on twice the argument of latitude, so their rates carry the
    // factor 2 and swap sine and cosine.
    const double udot = nudot * (1.0 + 2.0 * (e.dCus * c2 - e.dCuc * s2));
    const double rdot = A * e.dEcc * sE * Edot + e.dADot * (1.0 - e.dEcc * cE) + 2.0 * nudot * (e.dCrs * c2 - e.dCrc * s2);
    const double idot = e.dIDot + 2.0 * nudot * (e.dCis * c2 - e.dCic * s2);
    const double xo = r * std::cos(u), yo = r * std::sin(u);
    const double xod = rdot * std::cos(u) - r * udot * std::sin(u);
    const double yod = rdot * std::sin(u) + r * udot * std::cos(u);

    double travel = tau;
    double pos[3] = {0, 0, 0}, vel[3] = {0, 0, 0};
    // The Earth turns while the signal travels, and the position is expressed in the frame at
    // reception. The first pass takes the travel time from the code, which includes the receiver
    // clock error; the second takes it from the distance just found. A clock error of 1 ms would
    // otherwise shift the satellite by about 1.9 m.
    for (int pass = 0; pass < 2; ++pass) {
        const double Om = e.dOmega0 + (e.dOmegaDot - we) * tk - we * (e.dToe + travel);
        const double cO = std::cos(Om), sO = std::sin(Om), ci = std::cos(inc), si = std::sin(inc);
        pos[0] = xo * cO - yo * ci * sO;
        pos[1] = xo * sO + yo * ci * cO;
        pos[2] = yo * si;
        const double d[3] = {pos[0] - rcv.dX, pos[1] - rcv.dY, pos[2] - rcv.dZ};
        const double rho = std::sqrt(Sq(d[0]) + Sq(d[1]) + Sq(d[2]));
        // Range rate along the line of sight, then the rotation rate it implies.
        double rate = e.dOmegaDot - we;
        // The turn of the frame changes with the travel time, and this changes with the range
        // rate. The range rate in turn needs the velocity, so the two are settled in two rounds.
        for (int it = 0; it < 2; ++it) {
            vel[0] = xod * cO - yod * ci * sO + yo * si * sO * idot - pos[1] * rate;
            vel[1] = xod * sO + yod * ci * cO - yo * si * cO * idot + pos[0] * rate;
            vel[2] = yod * si + yo * ci * idot;
            const double rhodot = rho > 0.0 ? (d[0] * vel[0] + d[1] * vel[1] + d[2] * vel[2]) / rho : 0.0;
            rate = e.dOmegaDot - we * (1.0 + rhodot / PVT_LIGHT_SPEED);
        }
        if (pass == 0) travel = rho / PVT_LIGHT_SPEED;
    }
    std::memset(&out, 0, sizeof(out));
    out.dX = pos[0];
    out.dY = pos[1];
    out.dZ = pos[2];
    out.dVx = vel[0];
    out.dVy = vel[1];
    out.dVz = vel[2];
    out.dClkBias = clk;
    // The record has a single group delay, which serves both terms.
    out.dTgd1 = e.fTgd_s;
    out.dTgd2 = e.fTgd_s;
    out.usSatIndex = static_cast<uint16_t>(q);
    out.usIode = 0xFFFF;
    return 1;
}

// Returns 1 when the current ephemeris belongs to satellite q, is healthy and its clock reference
// lies within three hours. For BDS, iKind 1 asks for the BDS-3 record and other values for the
// older one. A reference of 3600 at time 604000 differs by 600400, which folds to -4400 and
// passes.
int CL_PVT::CheckEphemerisAge(CEphemeris* pEphem, const GPSTime& stTime, int iSys, unsigned q, int iKind) const
{
    if (pEphem == nullptr) return 0;
    double toe = 0.0, toc = 0.0, af0 = 0.0, af1 = 0.0, af2 = 0.0;
    if (iSys == PVT_SYS_BDS && iKind == 1) {
        const StBds3Ephem_t* e = pEphem->GetCurrentBds3Ephem(q);
        if (e == nullptr || e->ucSatIndex != q || e->ucHealth != 0) return 0;
        toe = e->dToe; toc = e->dToc; af0 = e->dA0; af1 = e->dA1; af2 = e->dA2;
    } else if (iSys == PVT_SYS_BDS) {
        const StBdsEphem_t* e = pEphem->GetBdsEphem(q, EPHEM_KEY_CURRENT);
        if (e == nullptr || e->uSatIndex != q || e->uHealth != 0) return 0;
        toe = e->dToe; toc = e->dToc; af0 = e->dA0; af1 = e->dA1; af2 = e->dA2;
    } else {
        const StGpsEphem_t* e = pEphem->GetGpsEphem(q, EPHEM_KEY_CURRENT);
        if (e == nullptr || e->uSatIndex != q || e->uHealth != 0) return 0;
        toe = e->dToe; toc = e->dToc; af0 = e->dAf0; af1 = e->dAf1; af2 = e->dAf2;
    }
    const double dt1 = FoldWeek(stTime.dSeconds - toe);
    double dt2 = stTime.dSeconds - toc;
    dt2 -= af0 + (af1 + af2 * dt1) * dt1;
    dt2 = FoldWeek(dt2);
    return std::fabs(dt2) <= 10800.0 ? 1 : 0;
}

// Decides which kind of ephemeris to use, from what the well-received satellites offer.
// m_iCnavWord becomes 2 when more GPS satellites have an extended record than a broadcast one: 3
// against 8 allows the extended records. m_iBds3Word with bit 0x10 makes ComputeSatPositions ask
// for the BDS-3 kind. It has to run before the satellite loop.
void CL_PVT::CheckCnavAndBds3(const StRangeEpoch_t* pstEpoch, CEphemeris* pEphem)
{
    if (pstEpoch->uiObsCount == 0 || pstEpoch->uiObsCount > PVT_MAX_OBS || pEphem == nullptr) return;
    int broadcast = 0, extended = 0;
    bool seenGps[38] = {};
    uint16_t bdsAge[224] = {};  // 0x001/0x100 legacy fresh/stale, 0x002/0x200 BDS-3
    bool bdsChecked[224] = {};
    // Counts per signal family: B1I, B2I, B3I, B1C, B2a; [0] fresh legacy, [1] fresh BDS-3.
    int fam[2][5] = {};
    for (uint32_t i = 0; i < pstEpoch->uiObsCount; ++i) {
        const StRangeObs_t& o = pstEpoch->astObs[i];
        if (!(o.uiTrackStatus & 0x1000) || o.fCn0 < 26.0f) continue;
        const unsigned q = o.usSatIndex;
        if (q < 1 || q > PVT_MAX_SATINDEX) continue;
        const int sys = SystemOfStatus(o.uiTrackStatus, q);
        if (sys == PVT_SYS_GPS && q <= 37) {
            if (seenGps[q]) continue;
            seenGps[q] = true;
            if (pEphem->HasHealthyEphem(q)) ++broadcast;
            if (HasExtendedEphemeris(q)) ++extended;
        } else if (sys == PVT_SYS_BDS && pEphem->HasHealthyEphem(q)) {
            if (!bdsChecked[q]) {
                bdsChecked[q] = true;
                bdsAge[q] = static_cast<uint16_t>((CheckEphemerisAge(pEphem, m_stTime, sys, q, 0) ? 0x001 : 0x100) |
                                                  (CheckEphemerisAge(pEphem, m_stTime, sys, q, 1) ? 0x002 : 0x200));
            }
            // Both kinds of ephemeris are stale for this satellite, so it has no say.
            if ((bdsAge[q] & 0x300) == 0x300) continue;
            const uint32_t sig = (o.uiTrackStatus >> 21) & 0x1f;
            int f = -1;
            if (sig == 0) f = 0;
            else if (sig == 17) f = 1;
            else if (sig == 21) f = 2;
            else if (sig == 8 || sig == 23) f = 3;
            else if (sig == 12 || sig == 28) f = 4;
            if (f < 0) continue;
            if (bdsAge[q] & 0x001) ++fam[0][f];
            if (bdsAge[q] & 0x002) ++fam[1][f];
        }
    }
    m_iCnavWord = (extended != 0 && extended > broadcast) ? 2 : 1;
    Debug("cnav,%d,%d;%d;", broadcast, extended, m_iCnavWord);
    // L and N are the natural pairings: old signals with old ephemerides, new signals with BDS-3
    // ones. L3 and N2 are the crossed pairings. The natural ones are tried first and need more
    // than five satellites: L = 9 and N = 7 give 0, while L = 4 and N = 8 give 0x110.
    const int L = std::max(fam[0][0], std::max(fam[0][1], fam[0][2]));
    const int N = std::max(fam[1][3], fam[1][4]);
    const int L3 = std::max(fam[1][0], std::max(fam[1][1], fam[1][2]));
    const int N2 = std::max(fam[0][3], fam[0][4]);
    int w;
    if (L >= N && L > 5) w = 0;
    else if (N > 5 && N > L) w = 0x110;
    else if (N2 >= L3 && N2 > 5) w = 0x100;
    else if ((L3 <= N2 || L3 < 6) && std::max(L3, N) <= std::max(L, N2) && (N < N2 || N <= L)) w = 0;
    else w = 0x10;
    m_iBds3Word = w;
    Debug("ckbd3,%02x;%d,%d;%d,%d;%d,%d;%d,%d;", w, fam[0][0], fam[0][2], fam[1][3], fam[1][4], fam[1][0], fam[1][2],
          fam[0][3], fam[0][4]);
}

// Writes elevation and azimuth in radians into the satellite record. If a coordinate is close to
// zero or absurdly large, as with a receiver position not yet known, both angles become 0 and the
// function returns 0. ComputeIonoTropo reads a zero angle as not yet computed and tries again.
int CL_PVT::SetElevationAzimuth(StSatPos_t& stSat, const CCoord& stRcv)
{
    const double s[3] = {stSat.dX, stSat.dY, stSat.dZ};
    const double r[3] = {stRcv.dX, stRcv.dY, stRcv.dZ};
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(s[i]) < 1e-10 || std::fabs(s[i]) > 1e10 || std::fabs(r[i]) < 1e-10 || std::fabs(r[i]) > 1e10) {
            stSat.fElevation = 0.0f;
            stSat.fAzimuth = 0.0f;
            return 0;
        }
    }
    const StGeodeticPos_t g = stRcv.ToGeodetic();
    const double d[3] = {s[0] - r[0], s[1] - r[1], s[2] - r[2]};
    const double sp = std::sin(g.dLat), cp = std::cos(g.dLat), sl = std::sin(g.dLon), cl = std::cos(g.dLon);
    // Projects the line of sight onto the local north, east and up directions at the receiver's
    // geodetic latitude and longitude.
    const double north = -sp * cl * d[0] - sp * sl * d[1] + cp * d[2];
    const double east = -sl * d[0] + cl * d[1];
    const double up = cp * cl * d[0] + cp * sl * d[1] + sp * d[2];
    if (std::fabs(north) < 1e-20 && std::fabs(east) < 1e-20) {
        stSat.fElevation = 0.0f;
        stSat.fAzimuth = 0.0f;
        return 0;
    }
    stSat.fElevation = static_cast<float>(std::atan(up / std::sqrt(north * north + east * east)));
    stSat.fAzimuth = static_cast<float>(AzimuthFromEnu(north, east));
    return 1;
}

// Refills m_astSatPos and the pointer table m_apSatPos and returns the number of satellites.
// ComputeSolution calls it again with its first position; since its ppSat is the same table, it
// sees the new values at once.
int CL_PVT::ComputeSatPositions(const StRangeEpoch_t* pstEpoch, CEphemeris* pEphem, const StPvtResult_t& stResult)
{
    const CCoord rcv(stResult.dX, stResult.dY, stResult.dZ);
    // A squared distance below 1000 means that the position is within some 32 m of the Earth's
    // centre, that is, none has been found yet.
    m_iNoRcvPos = (Sq(rcv.dX) + Sq(rcv.dY) + Sq(rcv.dZ)) < 1000.0 ? 1 : 0;
    std::memset(m_astSatPos, 0, sizeof(m_astSatPos));
    std::memset(m_apSatPos, 0, sizeof(m_apSatPos));
    m_iSatPosCount = 0;
    if (pstEpoch->uiObsCount > PVT_MAX_OBS || pEphem == nullptr) return 0;

    CheckCnavAndBds3(pstEpoch, pEphem);
    bool done[224];
    std::memset(done, 0, sizeof(done));
    const double t = pstEpoch->stHeader.uiMsOfWeek / 1000.0;
    for (uint32_t i = 0; i < pstEpoch->uiObsCount; ++i) {
        const StRangeObs_t& o = pstEpoch->astObs[i];
        const unsigned q = o.usSatIndex;
        if (q < 1 || q > PVT_MAX_SATINDEX || done[q]) continue;
        const int sys = SystemOfStatus(o.uiTrackStatus, q);
        if (sys > 3) continue;
        // Set before the computation is tried, so a satellite that fails is not tried again with
        // its next signal.
        done[q] = true;
        const double tau = o.dPsr / PVT_LIGHT_SPEED;
        StSatPos_t sp;
        std::memset(&sp, 0, sizeof(sp));
        if (sys == PVT_SYS_GPS && !pEphem->HasHealthyEphem(q) && HasExtendedEphemeris(q) && (m_iCnavWord & 2)) {
            if (m_iSatPosCount >= PVT_MAX_CHANNELS) continue;
            if (!ComputeCnavOrbit(q, rcv, sp, t - tau, tau)) {
                Debug("L1cF,%d;", q);
                continue;
            }
            SetElevationAzimuth(sp, rcv);
            m_astSatPos[m_iSatPosCount] = sp;
            m_apSatPos[q] = &m_astSatPos[m_iSatPosCount];
            ++m_iSatPosCount;
            continue;
        }
        if (!pEphem->HasHealthyEphem(q)) {
            if (sys == PVT_SYS_GPS && q >= 33) Debug("EphFail:%d,", q);
            continue;
        }
        if (m_iSatPosCount >= PVT_MAX_CHANNELS) continue;
        const unsigned kind = (sys == PVT_SYS_BDS && (m_iBds3Word & 0x10)) ? 3u : 0u;
        // The issue of data follows the corrections in use, so that a
        // corrected satellite is computed from the ephemeris its correction
        // refers to: an RTCM 2.3 correction names its own issue.
        unsigned key = EPHEM_KEY_CURRENT;
        const StDgpsCorr_t* corr = nullptr;
        // On the first call of an epoch this is still the decision of the previous epoch, because
        // CountSignals decides anew later on.
        if (m_iDgpsInUse) {
            corr = DgpsCorrSetFindValid(&m_stCorr, q, m_stTime);
            if (!m_iRtcm3Base && sys != PVT_SYS_BDS && corr != nullptr) key = corr->usIod;
        } else if (m_iPositionValid && m_pSbas != nullptr) {
            key = SbasGetIode(m_pSbas, m_stTime, static_cast<int>(q));
            if (sys == PVT_SYS_BDS || sys == PVT_SYS_GAL) key = EPHEM_KEY_CURRENT;
        }
        // If the issue asked for is not held, the current ephemeris is used and the satellite
        // stays in the solution. ApplySbas then notices the different issue and leaves the
        // long-term correction out.
        if (key != EPHEM_KEY_CURRENT && ((sys == PVT_SYS_GPS && pEphem->GetGpsEphem(q, key) == nullptr) ||
                                         (sys == PVT_SYS_GLO && pEphem->GetGloEphem(q, key) == nullptr)))
            key = EPHEM_KEY_CURRENT;
        if (!pEphem->ComputeSatPos(q, key, 1, t - tau, tau, rcv, sp, 0, kind)) {
            if (sys == PVT_SYS_GPS && q >= 33) Debug("Fail:%d,", q);
            continue;
        }
        if (corr != nullptr && corr->usIod != sp.usIode) m_iParamsChanged |= 0x4;
        if (sys == PVT_SYS_GAL) {
            bool bAlt = false;
            // Galileo sends two sets of clock data. With signal 12 or 6 observed, a valid F/NAV
            // part is enough; without them both the E1B and E5b health marks are required.
            for (uint32_t j = 0; j < pstEpoch->uiObsCount; ++j) {
                const StRangeObs_t& p = pstEpoch->astObs[j];
                const uint32_t sig = (p.uiTrackStatus >> 21) & 0x1f;
                if (p.usSatIndex == q && (sig == 12 || sig == 6)) bAlt = true;
            }
            if (!((sp.ucE1bOk && sp.ucE5bOk) || (bAlt && sp.ucFnavOk))) continue;
        }
        SetElevationAzimuth(sp, rcv);
        m_astSatPos[m_iSatPosCount] = sp;
        m_apSatPos[q] = &m_astSatPos[m_iSatPosCount];
        ++m_iSatPosCount;
    }
    return m_iSatPosCount;
}

// ---------------------------------------------------------------------------
// Solution-core helpers

void CL_PVT::UpdateReferenceCn0(double dInterval)
{
    // The reference is the strongest signal of a channel, lowered by 0.02 dB per second so that it
    // follows a lasting change: after one minute it has come down by 1.2 dB. Intervals of zero,
    // below zero or an hour and more do not lower it.
    if (dInterval < 3600.0 && dInterval > 0.0)
        for (auto& ch : m_afRefCn0)
            for (auto& v : ch)
                if (v > 0.0f) v -= static_cast<float>(0.02 * dInterval);
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        int ch = -1;
        if (!PrnChannelMapGetOrAdd(&m_stChanMap, m.usSatIndex, &ch) || ch < 0 || ch >= PVT_MAX_CHANNELS) continue;
        // A channel that has passed to another satellite must not keep the peak of the old one, so
        // the first value is taken even if it is lower.
        const bool bNew = m_aiChanSat[ch] != m.usSatIndex;
        m_aiChanSat[ch] = m.usSatIndex;
        for (int s = 0; s < PVT_SLOTS; ++s) {
            if (!m.auiPresent[s]) continue;
            if (bNew || m.astSlot[s].fCn0 > m_afRefCn0[ch][s]) m_afRefCn0[ch][s] = m.astSlot[s].fCn0;
        }
    }
}

// Gives the slot bits that a satellite needs for the pair in use: slots 0 and 2 give 5. If both
// are the same slot the result is a single bit.
int CL_PVT::SlotPairMask(int iSys) const
{
    const int a = m_astSys[iSys].iPrimary, b = m_astSys[iSys].iSecondary;
    if (a == b) return 1 << a;
    return (1 << a) | (1 << b);
}

// Returns k, the squared frequency ratio of slots a and b, and writes the combination free of the
// ionosphere. For a range of 100 m with 5 m of delay on the first code and 1.64694 * 5 = 8.235 m
// on the second, (108.235 - 1.64694 * 105) / (1 - 1.64694) = 100. Without a usable pair k is 0 and
// the second code is passed on.
double CL_PVT::IonoFreeCoefficient(double dP1, double dP2, int iSys, int a, int b, double* pdOut) const
{
    // (f0 / fk)^2 per system for slots 1 and 2.
    static const double kRatio[PVT_SYSTEMS][3] = {
        {1.0, 1.64694444444444, 1.79327032136106},
        {1.0, 1.6530612244898, 0.0},
        {1.0, 1.70324619362252, 1.79327032136106},
        {1.0, 1.672418845159437, 1.51448751300728},
    };
    double k = 0.0;
    // B1C and B2a share their frequencies with GPS L1 and L5, so they need that ratio instead of
    // the one for the BDS slots.
    const bool bB1c2a = iSys == PVT_SYS_BDS && (m_iBdsMode & 0x10) && (m_iBdsMode & ((1 << a) | (1 << b)));
    if (bB1c2a) k = 1.79327032136106;
    else if (a == 0 && b >= 1 && b <= 2) k = kRatio[iSys][b];
    else if (a == 1 && b == 2 && kRatio[iSys][1] != 0.0) k = kRatio[iSys][2] / kRatio[iSys][1];
    if (pdOut != nullptr) *pdOut = (k != 0.0 && k != 1.0) ? (dP2 - k * dP1) / (1.0 - k) : dP2;
    return k;
}

// Gives the group delay of the combined code in metres, which SignalChoice subtracts from the
// satellite clock. It is 0 for GPS slots 0 and 1 because the broadcast clock already refers to
// that combination.
double CL_PVT::CombinedGroupDelay(int iSys, int a, int b, double T1, double T2, double k) const
{
    switch (iSys) {
    case PVT_SYS_GPS:
        return (a == 0 && b == 2) ? T1 : 0.0;
    case PVT_SYS_BDS:
        if ((m_iBdsMode & 0x10) || (m_iBdsMode & ((1 << a) | (1 << b)))) return (k != 1.0) ? (T2 - k * T1) / (1.0 - k) : 0.0;
        if (a == 0 && b == 1) return (T2 - 1.672418845159437 * T1) / -0.6724188451594371;
        // The broadcast BDS clock refers to B3I, which therefore has no delay of its own. This
        // leaves -k * T1 / (1 - k), written with a positive divisor: T1 = 3 m gives 3 * 1.51449 /
        // 0.51449 = 8.83 m. The line below does the same for slots 1 and 2.
        if (a == 0 && b == 2) return T1 * 1.51448751300728 / 0.5144875130072799;
        if (a == 1 && b == 2) return T2 * 0.9055671175858482 / -0.09443288241415182;
        return 0.0;
    default:
        return 0.0;
    }
}

// Fills the per-channel arrays with smoothed codes, clock terms and group delays, and sets the
// slot bits that later stages test. A satellite that leaves this loop early has no slot bit and so
// takes no part in the solution.
int CL_PVT::SmoothMeasurements(StSatPos_t** ppSat)
{
    int count = 0;
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        StPvtMeas_t& m = m_stMeas.astMeas[i];
        const unsigned q = m.usSatIndex;
        const int ch = m_stChanMap.aiSatToChan[q];
        if (ch < 0 || ch >= PVT_MAX_CHANNELS) continue;
        const int s = static_cast<int>(m.uiSystem);
        const StPvtSysSignal_t& b = m_astSys[s];
        if (b.iFreqCount == 0) continue;
        const int p = b.iPrimary;
        if (!m.auiPresent[p]) continue;
        // With at least five satellites tracked and a position held, satellites under the
        // elevation mask are left out. In a cold start their elevations mean nothing and they stay
        // in.
        if (m_ucTracked >= 5 && m_iPositionValid && m.dElev_deg < m_dElevMask_deg) continue;
        ++count;
        m_ausSatFlags[q] = static_cast<uint16_t>((m_ausSatFlags[q] & 0x04) | (1u << p));

        // Dual-frequency smoother of the channel.
        const StPvtSlot_t& x = m.astSlot[p];
        const int sec = b.iSecondary;
        bool bDualRestart = true;
        m_aiDualValid[ch] = 0;
        if (b.iFreqCount == 2 && sec != p && sec >= 0 && sec < PVT_SLOTS && m.auiPresent[sec]) {
            const StPvtSlot_t& y = m.astSlot[sec];
            // The dual smoother needs an unbroken carrier on both signals for at least five
            // seconds and an unchanged pair of slots. Otherwise it is reset below instead of being
            // fed carriers that do not belong together.
            const bool bBad = ((x.ucFlags | y.ucFlags) & 0x44) != 0 || x.fLockTime_s < 5.0f ||
                              y.fLockTime_s < 5.0f || (b.iChange & 2);
            if (!bBad) {
                const double k = Sq(y.dWavelength_m / x.dWavelength_m);
                double s1 = 0.0, s2 = 0.0, factor = 1.0;
                if (DualFreqSmootherUpdate(&m_astDual[ch], x.dPsr_m, x.dAdr_cyc * x.dWavelength_m, y.dPsr_m,
                                           y.dAdr_cyc * y.dWavelength_m, k, &s1, &s2, &factor)) {
                    bDualRestart = false;
                    m_adDualS1_m[ch] = s1;
                    m_adDualS2_m[ch] = s2;
                    m_aiDualValid[ch] = 1;
                    // The bits of the pair say that both smoothed codes of this epoch are valid.
                    // SelectSatellites and SignalChoice ask for them before they form an
                    // ionosphere-free row.
                    m_ausSatFlags[q] = static_cast<uint16_t>((m_ausSatFlags[q] & ~(1u << p)) | SlotPairMask(s));
                }
            }
        }
        if (bDualRestart) {
            DualFreqSmootherReset(&m_astDual[ch]);
            // Remembered for the weighting, which raises the variance of a two-frequency row after
            // a restart.
            m_aucDualRestart[q] = 1;
        }

        const double carrier = x.dAdr_cyc * x.dWavelength_m;
        uint32_t n = 0;
        // After a slip, under a second of lock, a change of signal or a bad carrier without a dual
        // result, the old smoothing is worthless and the raw code is used.
        if ((bDualRestart && (x.ucFlags & 0x04)) || x.fLockTime_s < 1.0f || (x.ucFlags & 0x40) ||
            (b.iChange & 1)) {
            m_aucSingleRestart[q] = static_cast<uint8_t>(m_aSmoother[ch].Reset(m_stTime));
            m_adSmoothed_m[ch] = x.dPsr_m;
        } else {
            double sm = x.dPsr_m;
            if (m_aSmoother[ch].Update(m_stTime, x.dPsr_m, carrier, &sm, &n, static_cast<uint16_t>(q))) {
                m_adSmoothed_m[ch] = sm;
            } else {
                m_adSmoothed_m[ch] = x.dPsr_m;
                // The smoother refused the measurement. The satellite is taken out of the count
                // and loses its slot bit, so the raw code stored above does not reach the
                // solution.
                --count;
                m_ausSatFlags[q] = static_cast<uint16_t>(m_ausSatFlags[q] & ~(1u << p));
            }
        }
        m_adSmoothWeight[ch] = m_aSmoother[ch].GetWeight(n);
        const StSatPos_t* sp = ppSat[q];
        if (sp != nullptr) {
            // Clock and group delays are kept in metres so that they can be added to ranges
            // directly. Galileo on slot 2 uses the second clock of the record when it has been
            // marked as valid.
            m_adClockTerm_m[ch] = sp->dClkBias * PVT_LIGHT_SPEED;
            if (s == PVT_SYS_GAL && p == 2 && sp->ucE1bOk) m_adClockTerm_m[ch] = sp->dClkBias2 * PVT_LIGHT_SPEED;
            m_adTgd1_m[ch] = sp->dTgd1 * PVT_LIGHT_SPEED;
            m_adTgd2_m[ch] = sp->dTgd2 * PVT_LIGHT_SPEED;
            if (s == PVT_SYS_BDS && p == 2) m_adTgd1_m[ch] = 0.0;
        }
    }
    m_uiSmoothedCount = static_cast<uint32_t>(count);
    return count;
}

// Clears the flags of weak satellites, counts the usable ones per system and marks those with a
// steady carrier. CountSignals builds on the counts, and SolveDopplerVelocity on the stable mark.
void CL_PVT::CheckCycleSlips()
{
    m_uiLongLocked = 0;
    m_uiStableCount = 0;
    std::memset(m_auiDgpsCorrected, 0, sizeof(m_auiDgpsCorrected));
    std::memset(m_auiUsable, 0, sizeof(m_auiUsable));
    std::memset(m_auiWaC1, 0, sizeof(m_auiWaC1));
    std::memset(m_auiWaC2, 0, sizeof(m_auiWaC2));
    // At high rates satellites excluded recently stay out; one per system is
    // tried again once its exclusion has aged.
    if (m_iRateClass != 28) {
        StPvtExclusionHistory_t& h = m_stExclHist;
        const double frac = m_stTime.dSeconds - std::floor(m_stTime.dSeconds);
        for (int s = 0; s < PVT_SYSTEMS; ++s) {
            if (!(h.usWord & (1u << s))) continue;
            bool renewed = false;
            for (int i = 0; i < h.ausCount[s] && i < 5; ++i) {
                StPvtExclusionEntry_t& e = h.astEntry[s][i];
                const double age = m_stTime - GPSTime(e.usWeek, e.dTime_s);
                // An exclusion is tried again after 5 seconds, or after 2.5 seconds in epochs away
                // from the full second. With one entry per system at a time, a satellite that is
                // still bad can be told apart from the others. The time is renewed, so a further
                // trial waits just as long, and the upper bit lets ReleaseExclusions remove the
                // entry if the solution passes.
                if (!renewed && (age >= 5.0 || (age > 2.5 && frac > 0.1))) {
                    e.usWeek = m_stTime.usWeek;
                    e.dTime_s = m_stTime.dSeconds;
                    e.usFlags = 16;
                    h.usWord = static_cast<uint16_t>(h.usWord | (1u << (4 + s)));
                    renewed = true;
                    Debug("cn,%d,", e.usSatIndex);
                } else {
                    e.usFlags = 1;
                    if (e.usSatIndex < 224) m_ausSatFlags[e.usSatIndex] |= PVT_FLAG_EXCLUDED;
                    Debug("cO,%d,", e.usSatIndex);
                }
            }
        }
    }
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const unsigned q = m.usSatIndex;
        const int s = static_cast<int>(m.uiSystem);
        const int p = m_astSys[s].iPrimary;
        if (m_astSys[s].aiSlotCount[p] <= 0 && m_astSys[s].iFreqCount == 0) continue;
        const int ch = m_stChanMap.aiSatToChan[q];
        const float cn0 = m.astSlot[p].fCn0;
        const float g = (ch >= 0 && ch < PVT_MAX_CHANNELS) ? m_afRefCn0[ch][p] - cn0 : 0.0f;
        // A signal below 26 dB-Hz or more than 15 dB under its reference loses its flags
        // altogether, which bars it from position and velocity in this epoch.
        if (cn0 < 26.0f || g > 15.0f) {
            m_ausSatFlags[q] = 0;
            continue;
        }
        if (m_ausSatFlags[q] & PVT_FLAG_EXCLUDED) {
            // The excluded mark is kept alone; without the slot bits the satellite cannot be
            // selected.
            m_ausSatFlags[q] = PVT_FLAG_EXCLUDED;
            continue;
        }
        if (m_iDiffRefresh && (m_ausSatFlags[q] & PVT_FLAG_DIFF)) ++m_auiDgpsCorrected[s];
        if (m_ausSatFlags[q] & (1u << p)) {
            ++m_auiUsable[s];
            if (m_ausSatFlags[q] & 0x1000) ++m_auiWaC1[s];
        }
        if ((m_ausSatFlags[q] & 0x2000) && (m_ausSatFlags[q] & SlotPairMask(s)) == SlotPairMask(s)) ++m_auiWaC2[s];
        const int pair = SlotPairMask(s);
        if (m_astSys[s].iSecondary != p && (m_ausSatFlags[q] & pair) == pair) ++m_auiDualCount[s];
        if ((m_ausSatFlags[q] & (1u << p)) && m.astSlot[p].fLockTime_s > 1.0f) {
            m_ausSatFlags[q] |= PVT_FLAG_LONG_LOCK;
            ++m_uiLongLocked;
        }
        if (!(cn0 <= 26.0f && g >= 14.0f)) {
            const int sec = m_astSys[s].iSecondary;
            const bool bPair = m_astSys[s].iSlotWord4 == 2 && sec != p && m.auiPresent[sec];
            bool bStable;
            if (bPair) {
                // Two carriers that still agree: no slip on either.
                const double d = m.astSlot[p].dAdr_cyc * m.astSlot[p].dWavelength_m -
                                 m.astSlot[sec].dAdr_cyc * m.astSlot[sec].dWavelength_m;
                bStable = std::fabs(d) < 0.5;
            } else {
                // With one carrier there is nothing to compare, so a strong signal or more than a
                // second of lock has to do.
                bStable = cn0 > 50.0f || m.astSlot[p].fLockTime_s > 1.0f;
            }
            if (bStable) {
                m_ausSatFlags[q] |= PVT_FLAG_STABLE;
                ++m_uiStableCount;
            }
        }
    }
}

// Decides for each system between one and two frequencies, and for the whole solution whether
// differential corrections are used. Returns 1 when the choice rests on wide-area corrections. It
// needs the counts of CheckCycleSlips and has to run before SelectSatellites.
int CL_PVT::CountSignals()
{
    // Without dual-frequency smoothing results every system works on its
    // primary slot; differential use needs refreshed corrections.
    int corrBased = 0;
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        const uint32_t n = m_auiSelCount[s], d = m_auiDualCount[s], c1 = m_auiWaC1[s], c2 = m_auiWaC2[s];
        // Six satellites with corrections for both frequencies are enough for a two-frequency
        // solution. If only the single-frequency corrections reach six, the system works on one
        // frequency.
        if ((c1 < 6 && c2 > 5) || (c1 >= 6 && c2 >= 6)) {
            m_aiDualWord[s] = 1;
            corrBased = 1;
        } else if (c1 >= 6 && c2 < 6) {
            m_aiDualWord[s] = 0;
            corrBased = 1;
        } else if (d + 3 < n || 2 * d < n) {
            m_aiDualWord[s] = 0;
        } else if (d > 0) {
            m_aiDualWord[s] = 1;
        }
    }
    m_aiDualWord[PVT_SYS_GLO] = 0;
    // The number of satellites the solution would have without corrections, which the number of
    // corrected ones is measured against.
    uint32_t M = 0;
    for (int s = 0; s < PVT_SYSTEMS; ++s) M += m_aiDualWord[s] ? m_auiDualCount[s] : m_auiSelCount[s];
    m_iDgpsInUse = 0;
    if (m_iDiffRefresh) {
        uint32_t D = 0;
        int s1 = 0, s2 = 0;
        for (int s = 0; s < PVT_SYSTEMS; ++s) {
            D += m_auiDgpsCorrected[s];
            if (m_auiDgpsCorrected[s] > 0) ++s1;
            if (m_auiUsable[s] > 0) ++s2;
        }
        // Sixteen corrected satellites are enough in any case. From ten on, GLONASS must not
        // dominate: 12 with 2 of GLONASS pass because 12 > 3.6. With fewer, the corrected ones
        // must not fall far behind M, and there must be more of them than unknowns, which are
        // three coordinates and a clock for each of the s1 systems.
        const double D1 = m_auiDgpsCorrected[PVT_SYS_GLO];
        if (D >= 16) m_iDgpsInUse = 1;
        else if (m_iStandalone && m_iStandaloneUse) m_iDgpsInUse = 1;
        else if (D > 9 && D > 1.8 * D1) m_iDgpsInUse = 1;
        else if (D + 3 < M || 2 * D < M) m_iDgpsInUse = (s1 > 0 && s1 < s2 && static_cast<uint32_t>(s1 + 3) < D && D > 1.8 * D1);
        else m_iDgpsInUse = static_cast<uint32_t>(s1 + 3) < D;
    }
    return corrBased;
}

// Counts satellites in elevation bands so that SelectSatellites can see how many would remain
// under each set of masks. The limits match those masks: 20, 15, 12 and 5 degrees for GLONASS, and
// 15, 10, 7.5 and 5 for the rest. The overall count takes GLONASS from 20 degrees on.
void CL_PVT::CountSelection(double el, int iSys, uint32_t (*bands)[4], uint32_t* overall)
{
    // Galileo and BDS have masks higher by 2.5 degrees. Lowering the angle lets them share the
    // limits of GPS: 12 degrees counts as 9.5 and falls into the band from 7.5.
    if ((iSys == PVT_SYS_GAL || iSys == PVT_SYS_BDS) && el < 15.0) el -= 2.5;
    if (iSys == PVT_SYS_GLO) {
        if (el >= 20.0) { ++bands[iSys][0]; ++overall[0]; }
        else if (el >= 15.0) ++bands[iSys][1];
        else if (el >= 12.0) ++bands[iSys][2];
        else if (el >= 5.0) ++bands[iSys][3];
        return;
    }
    if (el >= 15.0) { ++bands[iSys][0]; ++overall[0]; }
    else if (el >= 10.0) { ++bands[iSys][1]; ++overall[0]; }
    else if (el >= 7.5) { ++bands[iSys][2]; ++overall[1]; }
    else if (el >= 5.0) { ++bands[iSys][3]; ++overall[2]; }
}

// Chooses satellites by their flags and sets an elevation mask per system, aiming at 28 rows. With
// plenty of satellites the masks rise and GLONASS is thinned first. LinearizeRanges calls it on
// each pass, because an exclusion changes the flags and with them the selection.
int CL_PVT::SelectSatellites(StSatPos_t** ppSat)
{
    (void)ppSat;
    constexpr double d2r = 0.017453292519943334;
    std::memset(m_aiSelected, 0, sizeof(m_aiSelected));
    std::memset(m_auiSelCount, 0, sizeof(m_auiSelCount));
    for (double& m : m_adSysMask_rad) m = 0.08726646259971667;
    uint32_t bands[PVT_SYSTEMS][4];
    uint32_t overall[3] = {0, 0, 0};
    std::memset(bands, 0, sizeof(bands));
    int selected = 0;
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const unsigned q = m.usSatIndex;
        const int ch = m_stChanMap.aiSatToChan[q];
        if (ch < 0 || ch >= PVT_MAX_CHANNELS) continue;
        m_ausSatFlags[q] = static_cast<uint16_t>(m_ausSatFlags[q] & ~PVT_FLAG_USED_POS);
        const int s = static_cast<int>(m.uiSystem);
        // What a satellite must offer depends on the kind of solution: a correction for a
        // differential one, both smoothed codes for two frequencies, otherwise the primary code.
        uint16_t need = static_cast<uint16_t>(1u << m_astSys[s].iPrimary);
        if (m_iDgpsInUse) need = PVT_FLAG_DIFF;
        else if (m_aiDualWord[s] == 1 && m_astSys[s].iFreqCount == 2) need = static_cast<uint16_t>(SlotPairMask(s));
        if ((m_ausSatFlags[q] & need) != need) continue;
        if (m_iPositionValid && m.dElev_deg * d2r < m_adSysMask_rad[s]) continue;
        m_aiSelected[ch] = static_cast<int>(q);
        ++m_auiSelCount[s];
        ++selected;
        if (m_iPositionValid) CountSelection(m.dElev_deg, s, bands, overall);
    }
    if (selected == 0) return 0;

    // Elevation masks from the counts above each band.
    const int o0 = static_cast<int>(overall[0]), o1 = static_cast<int>(overall[1]), o2 = static_cast<int>(overall[2]);
    const int g0 = static_cast<int>(bands[PVT_SYS_GLO][0]), g1 = static_cast<int>(bands[PVT_SYS_GLO][1]);
    const int g2 = static_cast<int>(bands[PVT_SYS_GLO][2]);
    // The seats left under the target of 28 after the high satellites. With o0 = 20, o1 = 4, o2 =
    // 3 and g1 = g2 = 2 there remain 4, more than g1, and after o2 just 1, not more than g1 + g2.
    // The last branch applies: masks of 5, 15, 7.5 and 7.5 degrees and room for 1 more.
    const int r = 28 - o0;
    double mask[PVT_SYSTEMS] = {5.0, 5.0, 5.0, 5.0};  // GPS, GLONASS, Galileo, BDS
    int room = -1;
    bool bMinThree = false;
    if (o0 >= 28) {
        mask[0] = 10.0; mask[1] = 20.0; mask[2] = 12.0; mask[3] = 12.0;
        room = 28 - o0;
        bMinThree = true;
    } else if (r - o1 < 1) {
        mask[0] = 7.5; mask[1] = 20.0; mask[2] = 10.0; mask[3] = 10.0;
        room = 28 - o0 - o1;
        bMinThree = true;
    } else if (r - o1 <= g1) {
        mask[0] = 7.5; mask[1] = 15.0; mask[2] = 10.0; mask[3] = 10.0;
        room = 28 - o0 - o1;
    } else if (r - o1 - o2 > g1 + g2) {
        // Enough seats for everybody, so GPS keeps the mask of 5 degrees and the others rise a
        // little as the number of satellites grows.
        if (selected < 21) {
            if (selected > 12) { mask[3] = 7.5; mask[1] = 10.0; }
            else mask[1] = 7.5;
        } else if (!m_iPositionValid) {
            mask[3] = 7.5; mask[1] = 10.0;
        } else {
            mask[2] = 7.5; mask[3] = 7.5; mask[1] = 12.0;
        }
    } else {
        mask[0] = 5.0; mask[1] = 15.0; mask[2] = 7.5; mask[3] = 7.5;
        if (28 - o0 - o1 - o2 > 0) room = 28 - o0 - o1 - o2;
    }
    for (int s = 0; s < PVT_SYSTEMS; ++s) m_adSysMask_rad[s] = mask[s] * d2r;

    // GLONASS thinning: keep the highest ones within the room left.
    if (room >= 0 && m_iRateClass == 28) {
        // The satellites counted in g0 already have their seats within o0, so they are added to
        // the room: room 1 and g0 = 4 keep five. Under the two highest sets of masks at least
        // three stay, so that GLONASS can support its own clock unknown.
        int keep = room + g0;
        if (bMinThree && keep <= 2) keep = 3;
        int gloIdx[PVT_MAX_CHANNELS];
        int ng = 0;
        for (uint32_t i = 0; i < m_stMeas.uiCount; ++i)
            if (m_stMeas.astMeas[i].uiSystem == PVT_SYS_GLO) gloIdx[ng++] = static_cast<int>(i);
        if (ng > 0) {
            // GLONASS records are ordered by elevation, highest first.
            int lowestKept = std::min(ng, std::max(keep, 0)) - 1;
            for (int j = std::max(keep, 0); j < ng; ++j) {
                const StPvtMeas_t& m = m_stMeas.astMeas[gloIdx[j]];
                const int ch = m_stChanMap.aiSatToChan[m.usSatIndex];
                if (ch >= 0 && ch < PVT_MAX_CHANNELS && m_aiSelected[ch]) {
                    m_aiSelected[ch] = 0;
                    --m_auiSelCount[PVT_SYS_GLO];
                    --selected;
                }
            }
            if (keep >= ng) lowestKept = ng - 1;
            // LinearizeRanges leaves satellites out by elevation mask, so the mask has to move up
            // to the lowest satellite kept for the thinning to take effect.
            if (lowestKept >= 0) m_adSysMask_rad[PVT_SYS_GLO] = m_stMeas.astMeas[gloIdx[lowestKept]].dElev_deg * d2r;
        }
    }

    // Dual-frequency systems drop the satellites below their masks.
    if (!m_iDgpsInUse && m_iPositionValid) {
        for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
            const StPvtMeas_t& m = m_stMeas.astMeas[i];
            const int s = static_cast<int>(m.uiSystem);
            const int ch = m_stChanMap.aiSatToChan[m.usSatIndex];
            if (m_aiDualWord[s] != 1 || ch < 0 || ch >= PVT_MAX_CHANNELS || !m_aiSelected[ch]) continue;
            if (m.dElev_deg * d2r >= m_adSysMask_rad[s]) continue;
            m_aiSelected[ch] = 0;
            --m_auiSelCount[s];
            --selected;
            if (m_auiDualCount[s] > 0) --m_auiDualCount[s];
        }
    }
    // At high rates the selection is cut to the rows the rate allows.
    if (m_iRateClass < 28 && m_iPositionValid && selected > m_iRateClass) {
        int kept = 0;
        for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
            const StPvtMeas_t& m = m_stMeas.astMeas[i];
            const int s = static_cast<int>(m.uiSystem);
            const int ch = m_stChanMap.aiSatToChan[m.usSatIndex];
            // The other systems are served before GLONASS, in the order of the records, until the
            // rate class is reached.
            if (s == PVT_SYS_GLO || ch < 0 || ch >= PVT_MAX_CHANNELS || !m_aiSelected[ch]) continue;
            if (kept < m_iRateClass && m.dElev_deg * d2r >= m_adSysMask_rad[s]) {
                ++kept;
            } else {
                m_aiSelected[ch] = 0;
                --m_auiSelCount[s];
                --selected;
            }
        }
        const int k = m_iRateClass - kept;
        int mg = 0;
        for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
            const StPvtMeas_t& m = m_stMeas.astMeas[i];
            if (m.uiSystem == PVT_SYS_GLO && !(m_ausSatFlags[m.usSatIndex] & PVT_FLAG_EXCLUDED)) ++mg;
        }
        int quota = mg;
        // GLONASS gets the seats left over, but at least one and at least 30 percent of its
        // satellites: with 7 satellites and no seat left it keeps 2. The total can thus pass the
        // rate class, and LinearizeRanges then stops at the limit.
        if (k < mg) quota = std::max(std::max(1, static_cast<int>(0.3 * mg)), k);
        // GLONASS records are ordered by elevation, highest first.
        double lastKept = -1.0;
        for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
            const StPvtMeas_t& m = m_stMeas.astMeas[i];
            const int ch = m_stChanMap.aiSatToChan[m.usSatIndex];
            if (m.uiSystem != PVT_SYS_GLO || ch < 0 || ch >= PVT_MAX_CHANNELS || !m_aiSelected[ch]) continue;
            if (quota > 0 && m.dElev_deg * d2r >= m_adSysMask_rad[PVT_SYS_GLO]) {
                --quota;
                lastKept = m.dElev_deg;
            } else {
                m_aiSelected[ch] = 0;
                --m_auiSelCount[PVT_SYS_GLO];
                --selected;
            }
        }
        if (lastKept >= 0.0) m_adSysMask_rad[PVT_SYS_GLO] = lastKept * d2r;
    }

    // GPS falls back to one frequency when too few of its satellites have two.
    const uint32_t d = m_auiDualCount[PVT_SYS_GPS], n = m_auiUsable[PVT_SYS_GPS];
    // With 4 of 8 usable GPS satellites on two frequencies the test 4 + 2 < 8 holds, and GPS
    // returns to one frequency. The satellites that were passed over for lack of a second signal
    // are then added.
    if (!m_iDgpsInUse && m_aiDualWord[PVT_SYS_GPS] == 1 && d < 6 && (d + 2 < n || 2 * d < n)) {
        m_aiDualWord[PVT_SYS_GPS] = 0;
        for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
            const StPvtMeas_t& m = m_stMeas.astMeas[i];
            const int ch = m_stChanMap.aiSatToChan[m.usSatIndex];
            if (m.uiSystem != PVT_SYS_GPS || ch < 0 || ch >= PVT_MAX_CHANNELS || m_aiSelected[ch]) continue;
            if (!(m_ausSatFlags[m.usSatIndex] & (1u << m_astSys[PVT_SYS_GPS].iPrimary))) continue;
            if (m_iPositionValid && m.dElev_deg * d2r < m_adSysMask_rad[PVT_SYS_GPS]) continue;
            m_aiSelected[ch] = m.usSatIndex;
            ++m_auiSelCount[PVT_SYS_GPS];
            ++selected;
        }
    }
    return selected;
}

// Returns a variance from the best source in use: differential corrections, then SBAS, then the
// broadcast ephemeris. Without a matching ephemeris, and for Galileo, it adds nothing and returns
// 0.
double CL_PVT::SatelliteAccuracy(int q) const
{
    const int s = SystemOfIndex(static_cast<unsigned>(q));
    if (m_iDgpsInUse) {
        const StDgpsCorr_t* c = DgpsCorrSetFind(&m_stCorr, static_cast<unsigned>(q));
        double a = 4.0;
        // Accuracy classes 0, 1 and 2 give 0.5, 1 and 2; a higher class or a missing correction
        // gives 4.
        if (c != nullptr && c->usUdre <= 2) a = c->usUdre == 0 ? 0.5 : (c->usUdre == 1 ? 1.0 : 2.0);
        return s == PVT_SYS_GLO ? a + 40.0 : a;
    }
    if (m_iSbasCount != 0 && s >= 0 && m_aiSbasAvail[s]) {
        const int ch = m_stChanMap.aiSatToChan[q];
        if (ch >= 0 && ch < PVT_MAX_CHANNELS) return m_astSbasCorr[ch].dVariance;
    }
    if (m_pEphem == nullptr) return 0.0;
    if (s == PVT_SYS_GPS) {
        const StGpsEphem_t* e = m_pEphem->FindHealthyEphem(static_cast<unsigned>(q));
        return e != nullptr ? e->dUraVar : 0.0;
    }
    if (s == PVT_SYS_BDS) {
        const StBdsEphem_t* e = m_pEphem->FindHealthyEphem2(static_cast<unsigned>(q));
        return e != nullptr ? e->dUraVar : 0.0;
    }
    if (s == PVT_SYS_GLO) {
        // Squares of the accuracy steps in metres: index 4 stands for 5 m and gives 25. Values
        // outside the table get twice its last entry, which makes the satellite practically
        // weightless.
        static const double kFt[16] = {1, 4, 6.25, 16, 25, 49, 100, 144, 196, 256, 1024, 4096, 16384, 65536,
                                       262144, 67108864};
        const StGloEphem_t* e = m_pEphem->GetHealthyEphemInfo(static_cast<unsigned>(q));
        if (e == nullptr) return 0.0;
        return e->uFt < 16 ? kFt[e->uFt] : 134217728.0;
    }
    return 0.0;
}

// Returns the weight of a code row as the reciprocal of a variance built from elevation, signal
// strength, smoothing, lock time, remaining delays and the source of corrections. dSmoothTime is
// filled with the lock time by the caller. iKind is nonzero for an ionosphere-free row.
double CL_PVT::SignalWeightTerms(int q, int iKind, int iGpsFlag, double dElev, double dSmoothFactor,
                                 double dSmoothTime, double dCn0) const
{
    const int h = SystemOfIndex(static_cast<unsigned>(q));
    const bool bGeo = IsBdsGeo(static_cast<unsigned>(q));
    const double s = std::sin(dElev);
    // Noise factor from the signal strength: 1 at 50 dB-Hz and 16 at 30 dB-Hz.
    const double t = std::pow(40.0 / (dCn0 - 10.0), 4.0);
    // Low elevation raises the noise, good smoothing lowers it, though not below a factor of 0.4.
    // Without smoothing gain at 30 degrees w is 0.2 / 0.5 = 0.4 and its square 0.16.
    const double w = 0.2 / (std::max(dSmoothFactor, 0.4) * s);
    double P = w * w;
    const int ch = m_stChanMap.aiSatToChan[q];
    if (ch >= 0 && ch < PVT_MAX_CHANNELS && h >= 0) {
        const double G = m_afRefCn0[ch][m_astSys[h].iPrimary];
        // A signal more than 10 dB under its reference is probably obstructed or reflected. A drop
        // of 12 dB adds 24 to the variance.
        if (G - dCn0 > 10.0) P += 2.0 * (G - dCn0);
    }
    const double r = (0.1 / s) * t;
    double S = 0.0;
    // Shortly after lock the smoother has had no time to settle, so the noise is counted many
    // times over in the first five seconds.
    if (dSmoothTime < 1.0) S = 40.0 * (P + r);
    else if (dSmoothTime < 3.0) S = 20.0 * (P + r);
    else if (dSmoothTime < 5.0) S = 5.0 * (P + r);

    // In a differential solution the atmosphere is part of the corrections, so its terms are left
    // out here. The age of the corrections takes their place.
    if (m_iDgpsInUse) {
        const double Rg = h == PVT_SYS_GLO ? 25.0 : 0.0;
        double E = 0.0;
        const StDgpsCorr_t* c = DgpsCorrSetFind(&m_stCorr, static_cast<unsigned>(q));
        if (c != nullptr && (m_ausSatFlags[q] & PVT_FLAG_DIFF)) {
            if (c->uiFlags & 0x10) {
                if (bGeo && dElev < 0.31415926535898003) E = 4.0;
                else if (dElev < 0.26179938779915) E = 2.0;
                else E = 1.0;
            } else if (bGeo && dElev < 0.31415926535898003) {
                E = 2.0;
            }
        }
        static const int kKind[PVT_SYSTEMS] = {DGPS_KIND_GPS, DGPS_KIND_GLO, DGPS_KIND_GAL, DGPS_KIND_BDS};
        GPSTime tk;
        DgpsCorrSetGetTime(&tk, &m_stCorr, h >= 0 ? kKind[h] : 0);
        const double age = std::fabs(m_stTime - tk);
        // The age counts 4 per second, or 6 for Galileo and BDS, divided by 1800 in the next line:
        // after 30 s that is 0.067 or 0.1.
        const double A = age * (4.0 + ((h == PVT_SYS_GAL || h == PVT_SYS_BDS) ? 2.0 : 0.0));
        double Qd = 2.0 * r + P + S + Rg + E + A / 1800.0;
        if (h == PVT_SYS_GLO) {
            if (m_dInterval >= 5.0) Qd += 200.0;
            else if (dSmoothTime < 0.001) Qd += 100.0;
            // Keeps the variance of GLONASS at 25 or more: a value of 10 becomes 28. It therefore
            // supports the geometry without pulling the solution.
            if (Qd < 25.0) Qd = 0.3 * Qd + 25.0;
        }
        // The weight stays between 1/900 and 2, so that no single row dominates and none vanishes
        // from the equations.
        if (Qd > 900.0) return 0.0011111111111111111;
        if (Qd < 0.5) return 2.0;
        return 1.0 / Qd;
    }
    // The modelled delays are taken to be wrong by 30 percent: 10 m of tropospheric delay leave an
    // error of 3 m and a variance of 9.
    const double R = Sq(0.3 * m_adTropDelay_m[q - 1]);
    double Q = Sq(0.3 * m_adIonoDelay_m[q - 1]);
    double U = 0.0, V = 0.0;
    if (h == PVT_SYS_GPS && iGpsFlag) U = 2.0;
    else if (h == PVT_SYS_GLO) U = 16.0;
    else if (h == PVT_SYS_GAL) U = 4.0;
    else if (h == PVT_SYS_BDS) U = q < 177 ? 4.0 : 2.0;
    if (bGeo && dElev < 0.31415926535898003) V = q < 177 ? 9.0 : 4.0;
    // The ionosphere-free combination amplifies the code noise, hence the factor 8.8 on the noise
    // terms. The assignment also drops the ionospheric variance, since that delay is no longer in
    // the code.
    if (iKind != 0) {
        const double a = SatelliteAccuracy(q);
        if (m_aucDualRestart[q]) S = 20.0 * (P + r);
        Q = (a + 8.8 * P + 8.8 * r + S + R + U + V) * 0.36;
    } else {
        const double a = SatelliteAccuracy(q);
        Q += (P + a + r + S + R + U + V) * 0.49;
    }
    const bool bWide = m_pBdsbas != nullptr && h >= 0 && WideAreaForSystem(h);
    // Corrected satellites gain weight. When corrections are in use but not for this satellite's
    // system, its variance grows by 10; GPS is exempt from that.
    if (m_iSbasCount != 0 && h >= 0 && m_aiSbasAvail[h] && ch >= 0 && ch < PVT_MAX_CHANNELS &&
        (m_astSbasCorr[ch].usFlags & 0x3) == 0x3)
        Q *= 0.4;
    else if (bWide)
        Q *= 0.8;
    else if ((m_iSbasCount != 0 || (m_pBdsbas != nullptr && (WideAreaForSystem(0) || WideAreaForSystem(1) ||
                                                              WideAreaForSystem(2) || WideAreaForSystem(3)))) &&
             h != PVT_SYS_GPS)
        Q += 10.0;
    if (h == PVT_SYS_GLO) {
        if (m_dInterval >= 5.0) Q += 200.0;
        else if (dSmoothTime < 0.001) Q += 100.0;
        if (Q < 25.0) Q = 0.3 * Q + 25.0;
    }
    if (Q > 900.0) return 0.0011111111111111111;
    if (Q < 0.5) return 2.0;
    return 1.0 / Q;
}

// Weight of a Doppler row. SolveDopplerVelocity passes the number of signals used as iKind, the
// primary slot as iCount, the lock time as dValue and the difference between the range rates of
// the two carriers as dAge, so the parameter names need care here.
double CL_PVT::MeasurementWeight(int iSat, int iKind, int iCount, double dElev, double dValue, double dCn0,
                                 double dAge) const
{
    // The elevation factor is sin(E) / 0.75 and stays at its value for 20 degrees below that
    // angle. At 48.6 degrees it is 1.
    const double g = dElev < 0.3491 ? 0.4560696443392265 : std::sin(dElev) / 0.75;
    const double h = dCn0 < 20.0 ? 0.5 : dCn0 / 40.0;
    double l = g * h * h;
    if (dValue < 1.0) l *= 0.6;
    else if (dValue > 10.0) l *= 1.2;
    double factor = 1.0;
    // Two carriers that agree confirm each other: within 0.5 m/s and above 20 degrees the factor
    // is 1.8. It falls as the difference grows and does not go below 0.36.
    if (iKind == 2 && dCn0 >= 36.0) {
        if (dAge <= 0.5 && dElev > 0.3491) factor = 1.8;
        else if (dAge <= 5.0 && dElev >= 0.2618) factor = std::max(0.36, 1.8 - 0.36 * dAge);
    }
    double w = Sq(l * factor) * 100.0;
    // Limits the weight to the range 1 to 25 before the reductions below. With an elevation factor
    // of 1, 30 dB-Hz and a lock time of 5 s, l is 0.5625, w is 31.6 and the result 7.9.
    if (w < 4.0) w = 1.0;
    else if (w > 100.0) w = 25.0;
    else w = w / 4.0;
    if (IsBdsGeo(static_cast<unsigned>(iSat))) w /= 2.0;
    if (SystemOfIndex(static_cast<unsigned>(iSat)) == PVT_SYS_GAL) w /= (iCount + 2);
    return w;
}

// Takes the north-east covariance by rows and finds its eigenvalues in closed form; their roots
// are the half axes. The orientation runs clockwise from north, in degrees up to 180. Variances of
// 1 north and 4 east without covariance give axes of 2 and 1 and an orientation of 90.
void CL_PVT::ErrorEllipse(StPvtResult_t* pstResult, const double c[4], double dValue)
{
    const double a = c[0], d = c[1], b = c[3];
    const double r = std::sqrt(4.0 * d * d + Sq(a - b));
    const double major = (a + b + r) / 2.0, minor = (a + b - r) / 2.0;
    pstResult->dEllipseMajor_m = std::sqrt(major > 0.0 ? major : 0.0);
    pstResult->dEllipseMinor_m = std::sqrt(minor > 0.0 ? minor : 0.0);
    double orient = 0.0;
    // With equal variances and no covariance the ellipse is a circle and has no direction, so the
    // angle stays 0.
    if (!(std::fabs(d) < 1e-10 && std::fabs(a - b) < 1e-10)) {
        double ang = std::atan2(2.0 * d, a - b) * kRadToDeg;
        if (ang < 0.0) ang += 360.0;
        orient = ang / 2.0;
    }
    pstResult->dEllipseOrient_deg = orient;
    pstResult->dEllipseValue = dValue;
}

bool CL_PVT::PdopAcceptable(float fPdop) { return !(fPdop > 20.0f); }

// A coarse test inside the solution, with a ceiling of 200 km. ComputeSolution stops at once if it
// fails, before the height enters the result.
bool CL_PVT::HeightAcceptable(double dHeight_m) { return !(dHeight_m < -20000.0 || dHeight_m > 200000.0); }

// Judges a converged solution. s is the root mean square of the residuals, and s times PDOP
// estimates the position error, which may reach 60 m. The limits get stricter with few redundant
// rows and while no filter is running, because then nothing else speaks for the solution.
int CL_PVT::AcceptSolution(const StPvtResult_t& r) const
{
    const double s = r.dPosSigma0;
    const double p = r.stDop.fPdop;
    const double d = s * p;
    const int n = static_cast<int>(r.uiRedundancy);
    const int e = static_cast<int>(r.uiExcluded);
    const double a = r.dTimeWithoutSol_s;
    const int m = static_cast<int>(m_stMeas.uiCount);
    const int R = m_iResetFlag;
    bool accept = d <= 60.0;
    if (s > 30.0 && n < 5) accept = false;
    if (s > 4.0 && s <= 5.0 && n < 3 && R) accept = false;
    if (s > 5.0 && n < 3) accept = false;
    if (s > 10.0 && n <= 4 && R) accept = false;
    if (p > 12.0 && R) accept = false;
    // The sum of the three position variances may not exceed 6400, an error of 80 m.
    if (r.adPosCov[0] + r.adPosCov[4] + r.adPosCov[8] > 6400.0) accept = false;
    // Overrides the refusals above: after more than 15 seconds without a solution a fair
    // differential one is taken if it uses 70 percent of the satellites. The block below cannot
    // undo this, since it asks for 15 seconds or less.
    if (m_iDgpsInUse && d < 30.0 && a > 15.0 && r.stPos.ucUsed >= 0.7 * m) accept = true;
    if (m >= 5 && R && a <= 15.0) {
        // The share of satellites with a settled lock. A low share points to an environment with
        // frequent interruptions, where poor residuals or several exclusions are no longer
        // excused.
        const double q = static_cast<double>(m_uiLongLocked) / m;
        if (q < 0.6 && n < 3 && d > 30.0) accept = false;
        if (q < 0.5) {
            if (e > 2 && d > 30.0) accept = false;
            if (s > 8.0 && n < 5) accept = false;
            if (e > 1 && n < 3) accept = false;
        }
    }
    return accept ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Linearisation and delays

int CL_PVT::ComputeIonoTropo(const StIonoParams_t& stGps, const StIonoParams_t& stBds, const StPvtResult_t& r,
                             StSatPos_t** ppSat, int iSatIndex)
{
    // Fills the ionospheric and tropospheric delays in metres, for all satellites if iSatIndex is
    // 0 and otherwise for that one. The model codes are 1 and 2 for the Klobuchar formula with the
    // GPS or BDS set, 4 for the BDS global model and 16 for none.
    const int o = m_iIonoTropoOption;
    const int t = m_iIonoFlags;
    // If nothing but a BDS set has arrived, the other systems use it too, since a received set is
    // better than the built-in GPS default. Otherwise they use the GPS set.
    const int ionoOther = ((t & 3) == 2) ? 2 : 1;
    int ionoBds = (t & 2) ? 2 : 1;
    if ((m_iBdsMode & 0x10) && (t & 0x10)) ionoBds = 4;
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        const int code = s == PVT_SYS_BDS ? ionoBds : ionoOther;
        if (o == 0) { m_aiIonoModel[s] = code; m_aiTropModel[s] = code; }
        else if (o == 2) { m_aiIonoModel[s] = code; m_aiTropModel[s] = 16; }
        else { m_aiIonoModel[s] = 16; m_aiTropModel[s] = 16; }
    }
    // The zenith delays depend on day, latitude and height of the receiver. They are computed
    // once, and each satellite only needs the mapping to its elevation.
    double zh = 0.0, zw = 0.0;
    if (!(o & 2)) {
        const int day = GPSTimeToDayOfYear(m_stTime).iDayOfYear;
        const double latDeg = r.dLat * kRadToDeg;
        const double height = r.dHeight;
        m_cTrop.SetDayOfYear(&day);
        m_cTrop.SetLatitude(&latDeg);
        m_cTrop.SetHeight(&height);
        zh = m_cTrop.ZenithHydrostatic();
        zw = m_cTrop.ZenithWet();
    }
    const CCoord rcv(r.dX, r.dY, r.dZ);
    for (uint32_t i = 0; i < m_stMeas.uiCount; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const int q = m.usSatIndex;
        if (iSatIndex != 0 && q != iSatIndex) continue;
        const int s = static_cast<int>(m.uiSystem);
        if (s > 3) continue;
        const int p = m_astSys[s].iPrimary;
        if (!m.auiPresent[p]) {
            if (iSatIndex != 0) return 1;
            continue;
        }
        const double lambda = m.astSlot[p].dWavelength_m;
        StSatPos_t* sp = ppSat[q];
        if (sp == nullptr) continue;
        // Angles of exactly zero come from a pass without a receiver position and are computed now
        // that there is one.
        if (sp->fElevation == 0.0f || sp->fAzimuth == 0.0f) SetElevationAzimuth(*sp, rcv);
        const double el = sp->fElevation, az = sp->fAzimuth;
        double I = 0.0;
        if (m_aiIonoModel[s] == 1 || m_aiIonoModel[s] == 2) {
            const StIonoParams_t& ip = m_aiIonoModel[s] == 1 ? stGps : stBds;
            double k = 0.0;
            KlobucharDelay(&k, ip.dAlpha[0], ip.dAlpha[1], ip.dAlpha[2], ip.dAlpha[3], ip.dBeta[0], ip.dBeta[1],
                           ip.dBeta[2], ip.dBeta[3], r.dLat, r.dLon, el, az, m_stTime.dSeconds);
            const double ref = m_aiIonoModel[s] == 1 ? kGpsL1 : kBdsB1I;
            // The model gives the delay at its reference frequency. For GPS slot 2 the factor is
            // (0.25483 / 0.19029)^2 = 1.793, so 5 m become 8.97 m.
            I = k * Sq(lambda / ref);
        } else if (m_aiIonoModel[s] == 4) {
            const float* a = m_afBds3Iono;
            double k = 0.0;
            BdgimDelay(&k, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], r.dLat, r.dLon, el, az,
                       m_stTime.dSeconds);
            I = k * Sq(lambda / kGpsL1);
        }
        double T = 0.0;
        if (m_aiTropModel[s] != 16 && !(o & 2)) T = m_cTrop.SlantDelay(el * kRadToDeg, zh, zw);
        m_adIonoDelay_m[q - 1] = I;
        m_adTropDelay_m[q - 1] = T;
        if (iSatIndex != 0) return 1;
    }
    // Only a full run sets the time of the calibration. A run for one satellite must not, or the
    // delays of the others would seem newer than they are.
    if (iSatIndex == 0) {
        m_dCalibTime_s = m_stTime.dSeconds;
        Debug("nIon,%.3f,bdIon,%d;", m_dCalibTime_s, m_aiIonoModel[PVT_SYS_BDS]);
        m_iCalibValid = 1;
        m_cTrop.Reset();
    }
    return 1;
}

// Forms observed minus computed range for one record, before the receiver clock is taken off.
// Returns 0 if the satellite lacks what the present kind of solution needs. iChan is the position
// in m_stMeas; the channel number ch is looked up from it.
int CL_PVT::SignalChoice(int iChan, double* pdResidual, double dRange)
{
    const StPvtMeas_t& m = m_stMeas.astMeas[iChan];
    const unsigned q = m.usSatIndex;
    const int s = static_cast<int>(m.uiSystem);
    const int p = m_astSys[s].iPrimary;
    const int ch = m_stChanMap.aiSatToChan[q];
    if (ch < 0 || ch >= PVT_MAX_CHANNELS) return 0;
    if (!(m_ausSatFlags[q] & (1u << p))) return 0;

    double P = m_adSmoothed_m[ch];
    const StDgpsCorr_t* corr = nullptr;
    if (m_iDgpsInUse) {
        if (!(m_ausSatFlags[q] & PVT_FLAG_DIFF)) return 0;
        corr = DgpsCorrSetFindValid(&m_stCorr, q, m_stTime);
        if (corr == nullptr) return 0;
        // A correction consists of a range part and, under flag 0x80, a rate that carries it from
        // its reference time to now. A correction of 3 m with 0.01 m/s is worth 3.1 m after 10 s.
        P += corr->dPrc;
        if (corr->uiFlags & 0x80) {
            GPSTime tk;
            DgpsCorrSetGetTime(&tk, &m_stCorr, s == PVT_SYS_GPS ? DGPS_KIND_GPS : s == PVT_SYS_GLO ? DGPS_KIND_GLO
                                                              : s == PVT_SYS_GAL ? DGPS_KIND_GAL : DGPS_KIND_BDS);
            P += corr->dRrc * (m_stTime - tk);
        }
        if (m_iDebug && !m_iRtcm3Base && s == PVT_SYS_GPS) Debug("%2d,%.2f,", q, corr->dPrc);
    } else if (!m_iSecondChance && m_aiDualWord[s] == 1 && s != PVT_SYS_GLO) {
        // Ionosphere-free combination of the dual-smoothed codes.
        if (!m_aiDualValid[ch] || m_astSys[s].iFreqCount != 2) return 0;
        // The flags are tested besides m_aiDualValid because the integrity check takes a satellite
        // out of two-frequency use by clearing its secondary bit.
        const int sec = m_astSys[s].iSecondary;
        const int pair = SlotPairMask(s);
        if ((m_ausSatFlags[q] & pair) != pair) return 0;
        double P1 = m_adDualS1_m[ch], P2 = m_adDualS2_m[ch];
        if (s == PVT_SYS_GPS && q <= 32) {
            if (!m_iSbasInUse) P1 += kGpsL1Bias[q - 1];
            else P2 -= kGpsL1Bias[q - 1];
        }
        double Pif = P2;
        const double k = IonoFreeCoefficient(P1, P2, s, p, sec, &Pif);
        // The clock terms are collected in K: satellite clock less the group delay of the
        // combination, then the SBAS or wide-area correction.
        double K = m_adClockTerm_m[ch] - CombinedGroupDelay(s, p, sec, m_adTgd1_m[ch], m_adTgd2_m[ch], k);
        if (m_iSbasCount != 0 && m_aiSbasAvail[s]) {
            const StSatCorrection_t& e = m_astSbasCorr[ch];
            // A satellite without a correction of its own gets the mean of its system. The
            // corrections share a common offset that goes into the receiver clock, and leaving it
            // out for a few satellites would make them look wrong.
            K += ((e.usFlags & 0x3) == 0x3) ? e.dTotal : m_adSbasMean[s];
            m_iSbasInUse = 1;
        } else if (m_pBdsbas != nullptr && WideAreaForSystem(s)) {
            K += WideAreaClockTerm(s, iChan, 1, ch);
            m_iBdsWideInUse = 1;
        }
        m_uiSignalMask |= kSignalBit[s][p] | kSignalBit[s][sec];
        ++m_uiDualRows;
        ++m_stResult.ucSigCount2;
        const double T = (m_iIonoTropoOption & 2) ? 0.0 : m_adTropDelay_m[q - 1];
        *pdResidual = Pif - (dRange - K + T);
        return 1;
    } else if (s == PVT_SYS_GPS && q <= 32 && !m_iSbasInUse) {
        P += kGpsL1Bias[q - 1];
    }
    double gd = 0.0;
    // The GPS group delay is defined for L1 and grows with the squared frequency ratio: 3 m on
    // slot 0 are 4.94 m on slot 1. BDS needs none on slot 2, the signal its clock refers to.
    if (s == PVT_SYS_GPS) gd = m_adTgd1_m[ch] * kGpsTgdFactor[p];
    else if (s == PVT_SYS_GAL && p == 1) gd = m_adTgd1_m[ch] * 1.70324619362252;
    else if (s == PVT_SYS_GAL && p == 2) gd = m_adTgd2_m[ch] * 1.79327032136106;
    else if (s == PVT_SYS_BDS && p == 1) gd = m_adTgd2_m[ch];
    // A satellite clock that runs ahead shortens the measured code, so K enters the computed range
    // with a minus sign below.
    double K = m_adClockTerm_m[ch] - gd;
    m_uiSignalMask |= kSignalBit[s][p];
    ++m_stResult.ucSigCount1;

    // Differential corrections carry the reference station's atmosphere.
    double I = ((m_iIonoTropoOption & 1) || corr != nullptr) ? 0.0 : m_adIonoDelay_m[q - 1];
    if (corr == nullptr && m_iSbasCount != 0 && m_aiSbasAvail[s]) {
        const StSatCorrection_t& e = m_astSbasCorr[ch];
        // A measured SBAS delay replaces the model. It refers to GPS L1 and is scaled to the
        // wavelength of the primary signal; the wide-area branch below does the same from B1I.
        if ((e.usFlags & SATCORR_IONO) && !(m_iIonoTropoOption & 1))
            I = Sq(m.astSlot[p].dWavelength_m / kGpsL1) * e.dIono;
        K += ((e.usFlags & 0x3) == 0x3) ? e.dTotal : m_adSbasMean[s];
        m_iSbasInUse = 1;
    } else if (corr == nullptr && m_pBdsbas != nullptr && WideAreaForSystem(s)) {
        const StBdsWaCorrection_t& e = m_astBdsWa[ch];
        if ((e.usFlags & BDSWA_IONO) && !(m_iIonoTropoOption & 1))
            I = Sq(m.astSlot[p].dWavelength_m / kBdsB1I) * e.dIono;
        K += WideAreaClockTerm(s, iChan, 0, ch);
        m_iBdsWideInUse = 1;
    }
    const double T = ((m_iIonoTropoOption & 2) || corr != nullptr) ? 0.0 : m_adTropDelay_m[q - 1];
    // Observed minus computed: code less range, satellite clock and delays.
    *pdResidual = P - (dRange - K + I + T);
    return 1;
}

// Builds the equations of one pass: residuals w, design A and diagonal weights P. The columns of A
// are the three coordinates and then the clocks of GPS, GLONASS, Galileo and BDS. Returns 0 as
// soon as one satellite that is not a BDS geostationary one contributes, and 1 otherwise, which
// ends the solution.
int CL_PVT::LinearizeRanges(StSatPos_t** ppSat, StPvtResult_t* pstResult, int iPass, HdVector& w, HdMatrix& A,
                            HdMatrix& P, uint32_t* puiSats, uint32_t* puiRows)
{
    std::memset(puiSats, 0, sizeof(uint32_t) * PVT_MAX_CHANNELS);
    SelectSatellites(ppSat);
    const uint32_t nch = m_stMeas.uiCount;
    w.SetSize(nch);
    A.SetSize(nch, 7);
    P.SetSize(nch, nch);
    w.Clear();
    A.Clear();
    P.Clear();
    std::memset(m_auiUsedCount, 0, sizeof(m_auiUsedCount));
    m_uiDualRows = 0;
    const double rr[3] = {pstResult->dX, pstResult->dY, pstResult->dZ};
    const double rn = std::sqrt(Sq(rr[0]) + Sq(rr[1]) + Sq(rr[2]));
    // The result record stores the BDS clock before the Galileo clock, while the columns follow
    // the internal order, so indices 2 and 3 change places.
    const double clk[PVT_SYSTEMS] = {pstResult->adClock_m[0], pstResult->adClock_m[1], pstResult->adClock_m[3],
                                     pstResult->adClock_m[2]};
    pstResult->ucSigCount1 = 0;
    pstResult->ucSigCount2 = 0;

    int ret = 1;
    for (uint32_t i = 0; i < nch; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const unsigned q = m.usSatIndex;
        const int s = static_cast<int>(m.uiSystem);
        const int ch = m_stChanMap.aiSatToChan[q];
        if (ch < 0 || ch >= PVT_MAX_CHANNELS || ppSat[q] == nullptr) continue;
        const StSatPos_t& sp = *ppSat[q];
        // Masks need trustworthy elevations. Without a valid position satellites are used unmasked
        // until the satellite positions have been computed again from the first fix. Systems with
        // SBAS corrections that pass their test are not masked either.
        bool bUse;
        if (!m_iDgpsInUse && m_pSbas != nullptr && SbasTestFlag(m_pSbas, s) && m_iSbasCount != 0 && m_aiSbasAvail[s] &&
            m_iPositionValid)
            bUse = true;
        else if (!m_iPositionValid && m_iSatPassWord != 2) bUse = true;
        else bUse = sp.fElevation >= m_adSysMask_rad[s];
        if (!bUse) continue;

        const double d[3] = {sp.dX - rr[0], sp.dY - rr[1], sp.dZ - rr[2]};
        const double rho = std::sqrt(Sq(d[0]) + Sq(d[1]) + Sq(d[2]));
        if (rho <= 0.0) continue;
        const double e[3] = {d[0] / rho, d[1] / rho, d[2] / rho};
        // Galileo clocks of the E1/E5a pair come from the F/NAV terms.
        if (s == PVT_SYS_GAL && sp.ucFnavOk &&
            (m_astSys[s].iPrimary == 2 || (m_aiDualWord[s] == 1 && m_astSys[s].iSecondary == 2)))
            m_adClockTerm_m[ch] = sp.dClkBias2 * PVT_LIGHT_SPEED;

        // The next free row is the number of rows accepted so far. If SignalChoice refuses the
        // satellite the count stays, and the next one overwrites the same row; a leftover at the
        // end is cut off below.
        const uint32_t r = m_auiUsedCount[0] + m_auiUsedCount[1] + m_auiUsedCount[2] + m_auiUsedCount[3];
        if (r >= static_cast<uint32_t>(m_iRateClass)) break;
        puiSats[r] = q;
        for (int k = 0; k < 3; ++k) A(r, k) = -e[k];
        for (int k = 3; k < 7; ++k) A(r, k) = 0.0;

        double E = 0.0;
        // The elevation is taken against the direction from the Earth's centre, which is close
        // enough for weights and simple delays. The minimum keeps rounding from pushing the
        // argument of asin above 1.
        if (rn > 0.0) E = std::asin(std::min(1.0, std::fabs(e[0] * rr[0] + e[1] * rr[1] + e[2] * rr[2]) / rn));
        // On the first pass of a cold start the elevations come from a guess, so equal weights are
        // used.
        if (iPass <= 0 && !m_iPositionValid) {
            P(r, r) = 1.0;
        } else {
            // A zero delay marks a satellite that joined after the last calibration. Its delays
            // are computed singly without disturbing the others.
            if ((m_adIonoDelay_m[q - 1] == 0.0 || m_adTropDelay_m[q - 1] == 0.0) && m_iCalibValid &&
                m_iIonoTropoOption != 3)
                ComputeIonoTropo(m_stGpsIono, m_stBdsIono, *pstResult, ppSat, static_cast<int>(q));
            const StPvtSlot_t& x = m.astSlot[m_astSys[s].iPrimary];
            P(r, r) = SignalWeightTerms(static_cast<int>(q), m_iSecondChance ? 0 : m_aiDualWord[s],
                                        (x.uiStatus >> 26) & 1, E, 1.0 - m_adSmoothWeight[ch], x.fLockTime_s,
                                        x.fCn0);
        }
        // Before a calibration exists, rough delays help the cold start to converge. The
        // ionosphere gives 2 m at the zenith and 5.6 m at the horizon; the troposphere gives 2.3 m
        // over the sine, 4.6 m at 30 degrees and at most 46 m.
        if (!m_iPositionValid && iPass > 1 && !m_iCalibValid &&
            (m_adIonoDelay_m[q - 1] == 0.0 || m_adTropDelay_m[q - 1] == 0.0) && m_iIonoTropoOption != 3) {
            const double cE = 0.934096225661553 * std::cos(E);
            m_adIonoDelay_m[q - 1] = (m_iIonoTropoOption & 1) ? 0.0 : 2.0 / std::sqrt(1.0 - cE * cE);
            const double sE = std::sin(E);
            m_adTropDelay_m[q - 1] = (m_iIonoTropoOption & 2) ? 0.0 : (sE < 0.05 ? 2.3 / 0.05 : 2.3 / sE);
        }

        double res = 0.0;
        if (SignalChoice(static_cast<int>(i), &res, rho)) {
            // The clock of the satellite's system is taken off here, so the unknown in column 3 +
            // s is a correction to it, as the coordinates are.
            w[r] = res - clk[s];
            A(r, 3 + s) = 1.0;
            ++m_auiUsedCount[s];
            m_ausSatFlags[q] |= PVT_FLAG_USED_POS;
            if (!IsBdsGeo(q)) ret = 0;
        }
    }
    const uint32_t n = m_auiUsedCount[0] + m_auiUsedCount[1] + m_auiUsedCount[2] + m_auiUsedCount[3];
    if (n < nch) {
        w.SetSize(n);
        // The leading n rows of A keep their places; the n by n weights move up.
        A.SetSize(n, 7);
        // P was laid out nch values wide and must be n wide. Going upwards is essential: each
        // value moves to the same or a lower place, so nothing is overwritten before it has been
        // read. With n = 2 and nch = 3 the weight at place 4 moves to place 3.
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = 0; j < n; ++j) P.Data()[i * n + j] = P.Data()[i * nch + j];
        P.SetSize(n, n);
    }
    for (uint32_t i = n; i < PVT_MAX_CHANNELS; ++i) puiSats[i] = 0;
    *puiRows = n;
    return ret;
}

// ---------------------------------------------------------------------------
// Integrity check

int CL_PVT::IntegrityCheck(int iLimit, int m, double dVpv, int& iPass, const HdMatrix& A, const HdMatrix& Q,
                           const HdMatrix& P, const HdVector& v, uint32_t* puiSats, int& iExclusions)
{
    // Tests the weighted residual sum and, if it is too large, takes out the worst satellite.
    // Returns -1 if no satellite was taken out, otherwise its row. iPass and iExclusions are
    // changed in place and steer the loop in ComputeSolution, which adds 1 to the pass afterwards.
    const int n = static_cast<int>(P.Rows());
    const int r = n - m;
    double vv = 0.0;
    for (int i = 0; i < n; ++i) vv += v[i] * v[i];
    const double sigma0 = n > m ? std::sqrt(vv / r) : 0.0;
    // The threshold is looked up by redundancy, limited to the ends of the table.
    const int idx = std::max(0, std::min(r, CHI2_THRESHOLD999_COUNT - 1));
    const double chi = g_adChi2Threshold999[idx];

    bool fault;
    // In a cold start the first residuals show the error of the starting point rather than faults,
    // so the limits are enormous in the first two passes and become real from the third on.
    if (!m_iPositionValid) {
        if (iPass == 0) fault = 1e11 * chi < dVpv;
        else if (iPass == 1) fault = 1e6 * chi < dVpv;
        else fault = 2.0 * chi < dVpv;
    } else if (!m_iResetFlag) {
        // With the filter running the first two passes get more tolerance, and more still if fewer
        // than five rows are redundant. Residuals of over 15 m on average count as a fault in any
        // case.
        const double f = r < 5 ? 6.0 : 4.0;
        fault = (iPass <= 1) ? (f * chi < dVpv) : (chi < dVpv);
        if (sigma0 > 15.0) fault = true;
    } else {
        double f = 1.0;
        if (m_auiUsedCount[PVT_SYS_GPS] == 0 && m_auiUsedCount[PVT_SYS_BDS] == 0) f = 5.0;
        fault = f * chi < dVpv;
    }
    if (!fault) {
        // The solution passed with the satellites on trial in it, so their exclusion can end.
        ReleaseExclusions();
        return -1;
    }

    // Redundancy matrix I - A Q A^T P.
    HdMatrix& Rv = m_mRv;
    Rv.SetSize(n, n);
    // Forms A times Q first and multiplies by A transposed afterwards, which keeps the work at n *
    // n * 7. P is diagonal, so a column of the product is just scaled by P(j, j).
    const int c = static_cast<int>(std::min<uint32_t>(A.Cols(), Q.Rows()));
    double AQ[PVT_MAX_CHANNELS][7];
    for (int i = 0; i < n; ++i)
        for (int b = 0; b < c; ++b) {
            double s = 0.0;
            for (int a = 0; a < c; ++a) s += A(i, a) * Q(a, b);
            AQ[i][b] = s;
        }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            for (int b = 0; b < c; ++b) s += AQ[i][b] * A(j, b);
            Rv(i, j) = (i == j ? 1.0 : 0.0) - s * P(j, j);
        }
    // A residual is judged relative to its redundancy, because a faulty row with great influence
    // on the solution hides most of its own error.
    const int k = static_cast<int>(v.MaxDiagonalNormalizedResidual(Rv));
    const unsigned q = puiSats[k];
    const int s = SystemOfIndex(q);
    if (s < 0) return -1;

    const int p = m_astSys[s].iPrimary, sec = m_astSys[s].iSecondary;
    // Takes away only what the present kind of solution relied on. After a differential fault the
    // satellite keeps its slot bits, and after a two-frequency fault its primary bit, so it can
    // return when the solution falls back to the simpler kind.
    if (m_iDgpsInUse) {
        m_ausSatFlags[q] = static_cast<uint16_t>(m_ausSatFlags[q] & ~PVT_FLAG_DIFF);
    } else if (!m_iSecondChance && m_aiDualWord[s]) {
        m_ausSatFlags[q] = static_cast<uint16_t>(m_ausSatFlags[q] & ~(1u << sec));
    } else {
        m_ausSatFlags[q] = static_cast<uint16_t>(m_ausSatFlags[q] & ~((1u << p) | (1u << sec) | PVT_FLAG_DIFF));
    }
    // The filter has already taken in the rejected row, so its state from before the update is
    // brought back.
    if (m_iPositionValid && FilterMode()) m_cKf.Restore();
    m_ausSatFlags[q] = static_cast<uint16_t>(m_ausSatFlags[q] & ~PVT_FLAG_USED_POS);
    ++iExclusions;
    m_iIntegrityWord = 1;
    if (m_uiRowCount > 0) --m_uiRowCount;

    if (m_iRateClass != 28) RecordExclusion(s, q);
    // Up to four exclusions are made as long as enough rows remain. Taking 1 off the pass cancels
    // the increment in the caller, so the pass is repeated rather than used up.
    if (iExclusions <= 4 && static_cast<int>(m_uiRowCount) > m) {
        --iPass;
        if (m_iPositionValid && m_iRateClass != 28) {
            // The system keeps its clock column: the row is removed in place.
            if (m_auiUsedCount[s] > 0) --m_auiUsedCount[s];
            // If the system still has rows, the caller removes the row from the matrices and skips
            // the linearisation. If it was the last one, its clock unknown disappears and the
            // equations have to be built anew.
            if (m_auiUsedCount[s] > 0) m_iRelinSkip = 1;
            Debug("raim,%d,", q);
        }
        return k;
    }
    if (m_iRateClass != 28) std::memset(&m_stExclHist, 0, sizeof(m_stExclHist));
    // Too many faults, so the kind of solution is changed: differential gives way to standalone.
    // Pass -1 becomes 0 in the caller and everything starts over. If the standalone fallback is
    // barred, the pass is set to the limit, which ends the loop.
    if (m_iDgpsInUse) {
        m_iDgpsInUse = 0;
        iExclusions = 0;
        m_uiSignalMask = 0;
        iPass = -1;
        if (m_iStandalone && m_iStandaloneUse) {
            m_iDgpsInUse = 1;
            iPass = iLimit;
        }
        return k;
    }
    if (m_iSecondChance) {
        iPass = iLimit;
        return k;
    }
    // The last resort is a solution on the primary frequency alone; a failure there ends the loop
    // through the branch above.
    m_iSecondChance = 1;
    iPass = -1;
    iExclusions = 0;
    m_uiSignalMask = 0;
    return k;
}

// Notes a rejected satellite for the coming epochs at high rates, where CheckCycleSlips keeps it
// out. A repeated fault renews the time and replaces the trial mark 16 by 1, so the waiting time
// starts again.
void CL_PVT::RecordExclusion(int iSys, unsigned q)
{
    StPvtExclusionHistory_t& h = m_stExclHist;
    h.usWord = static_cast<uint16_t>(h.usWord | (1u << iSys));
    const int n = h.ausCount[iSys];
    for (int i = 0; i < n; ++i) {
        StPvtExclusionEntry_t& e = h.astEntry[iSys][i];
        if (e.usSatIndex != q) continue;
        e.usWeek = m_stTime.usWeek;
        e.dTime_s = m_stTime.dSeconds;
        ++e.usTimes;
        e.usFlags = 1;
        return;
    }
    // A full block keeps its five entries; the sixth satellite is not recorded.
    if (n >= 5) return;
    StPvtExclusionEntry_t& e = h.astEntry[iSys][n];
    e.usSatIndex = static_cast<uint16_t>(q);
    e.usWeek = m_stTime.usWeek;
    e.dTime_s = m_stTime.dSeconds;
    e.usTimes = 1;
    e.usFlags = 1;
    h.ausCount[iSys] = static_cast<uint16_t>(n + 1);
}

// Drops the entries that were on trial when a solution passed its test. A system is looked at only
// if it has entries, shown by bit s, and a trial under way, shown by bit s + 4. Both bits go when
// its list is empty.
void CL_PVT::ReleaseExclusions()
{
    StPvtExclusionHistory_t& h = m_stExclHist;
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        if (!(h.usWord & (1u << s)) || !(h.usWord & (1u << (s + 4)))) continue;
        StPvtExclusionEntry_t kept[5];
        int nk = 0;
        for (int i = 0; i < h.ausCount[s] && i < 5; ++i) {
            const StPvtExclusionEntry_t& e = h.astEntry[s][i];
            const GPSTime te(e.usWeek, e.dTime_s);
            if (!(te > m_stTime) && (e.usFlags & 0x10)) {
                Debug("RR,%d,", e.usSatIndex);
                continue;
            }
            kept[nk++] = e;
        }
        std::memset(h.astEntry[s], 0, sizeof(h.astEntry[s]));
        if (nk == 0) {
            h.ausCount[s] = 0;
            h.usWord = static_cast<uint16_t>(h.usWord & ~((1u << s) | (1u << (s + 4))));
        } else {
            std::memcpy(h.astEntry[s], kept, sizeof(StPvtExclusionEntry_t) * static_cast<size_t>(nk));
            h.ausCount[s] = static_cast<uint16_t>(nk);
        }
    }
}

// Removes row k from the equations in place, so that a high-rate epoch is spared a new
// linearisation. It relies on IntegrityCheck having lowered m_auiUsedCount of the system already.
void CL_PVT::RejectOutliers(HdMatrix& A, HdMatrix& P, HdVector& w, uint32_t* puiSats, int k, StPvtResult_t* r)
{
    const int n = static_cast<int>(A.Rows());
    if (k < 0 || k >= n) return;
    const unsigned q = puiSats[k];
    const int sys = SystemOfIndex(q);
    // Compact A, P and w without row k.
    for (int i = k; i + 1 < n; ++i)
        for (int c = 0; c < 7; ++c) A(i, c) = A(i + 1, c);
    // Resizing P changes the width of its rows and with it the place of each weight. The diagonal
    // is therefore saved first and written back after the resize.
    double diag[PVT_MAX_CHANNELS];
    for (int i = 0, j = 0; i < n; ++i)
        if (i != k) diag[j++] = P(i, i);
    for (int i = k; i + 1 < n; ++i) {
        w[i] = w[i + 1];
        puiSats[i] = puiSats[i + 1];
    }
    puiSats[n - 1] = 0;
    A.SetSize(n - 1, 7);
    P.SetSize(n - 1, n - 1);
    P.Clear();
    for (int i = 0; i < n - 1; ++i) P(i, i) = diag[i];
    w.SetSize(n - 1);
    // Clock jumps taken out of the residuals go back in for the next update.
    uint32_t first = 0;
    // The rows lie in groups by system, so the counts give the range of each. HandleClockJumps
    // runs again in the next pass and expects residuals that still contain the jump.
    for (int g = 0; g < PVT_SYSTEMS; ++g) {
        const uint32_t cnt = m_auiUsedCount[g];
        if (std::fabs(m_adClockJump[g]) > 1000.0)
            for (uint32_t i = first; i < first + cnt && i < w.Length(); ++i) w[i] += m_adClockJump[g];
        first += cnt;
    }
    if (sys >= 0) {
        if ((m_uiSignalMask & 0x151) && r->ucSigCount1 > 0) --r->ucSigCount1;
        static const uint32_t kSecondary[PVT_SYSTEMS] = {0x06, 0x0, 0x600, 0x168};
        if ((m_uiSignalMask & kSecondary[sys]) && r->ucSigCount2 > 0) --r->ucSigCount2;
    }
    m_uiRowCount = static_cast<uint32_t>(n - 1);
    Debug("R2It,%d,", k);
}

// ---------------------------------------------------------------------------
// Doppler velocity

namespace
{
struct DopplerRows {
    double G[PVT_MAX_CHANNELS][4];
    double y[PVT_MAX_CHANNELS];
    double W[PVT_MAX_CHANNELS];
    int lock[PVT_MAX_CHANNELS];
    uint32_t sat[PVT_MAX_CHANNELS];
};
}  // namespace

// Solves velocity and clock drift from the Doppler of the primary signals, linearised around the
// velocity held in the result. A valid position is needed for the lines of sight. The accepted
// rows stay in m_mG, m_vVd and m_vWd for the filter update in the same epoch.
int CL_PVT::SolveDopplerVelocity(StSatPos_t** ppSat, StPvtResult_t* pstResult)
{
    double mask = m_dElevMask_deg * kDegToRad;
    // The mask rises to 15 degrees from 21 smoothed satellites on and to 10 degrees from 11 on;
    // low satellites are wanted only when there are few others.
    if (m_uiSmoothedCount >= 21) mask = 0.26179938779915;
    else if (m_uiSmoothedCount >= 11) mask = 0.17453292519943334;
    m_iVelRows = 0;
    if (!m_iPositionValid) return 0;

    const uint32_t k = m_uiStableCount;
    const double rr[3] = {pstResult->dX, pstResult->dY, pstResult->dZ};
    const double vr[3] = {pstResult->adVelEcef_mps[0], pstResult->adVelEcef_mps[1], pstResult->adVelEcef_mps[2]};
    int n = 0;
    m_mG.SetSize(28, 4);
    m_vY.SetSize(PVT_MAX_CHANNELS);
    m_vVd.SetSize(PVT_MAX_CHANNELS);
    for (uint32_t i = 0; i < m_stMeas.uiCount && n < 28; ++i) {
        const StPvtMeas_t& m = m_stMeas.astMeas[i];
        const unsigned q = m.usSatIndex;
        const int s = static_cast<int>(m.uiSystem);
        const StPvtSysSignal_t& b = m_astSys[s];
        const int p = b.iPrimary;
        const StPvtSlot_t& x = m.astSlot[p];
        if (!(m_ausSatFlags[q] & (1u << p)) || x.fCn0 < 26.0f) continue;
        const StSatPos_t* sp = ppSat[q];
        if (sp != nullptr && sp->fElevation < mask) continue;
        // With ten or more stable satellites there is no need for the others.
        if (k > 9 && !(m_ausSatFlags[q] & PVT_FLAG_STABLE)) continue;
        if (k >= 6) {
            const int ch = m_stChanMap.aiSatToChan[q];
            const float ref = (ch >= 0 && ch < PVT_MAX_CHANNELS) ? m_afRefCn0[ch][p] : 0.0f;
            if (x.fLockTime_s < 0.01f && x.fCn0 < ref - 10.0f) continue;
        }
        int slots = 1;
        double fdiff = 0.0;
        if (b.iFreqCount == 2) {
            const int o = m.auiPresent[b.iSecondary] && b.iSecondary != p ? b.iSecondary
                          : (m.auiPresent[b.iThird] && b.iThird != p ? b.iThird : -1);
            if (o >= 0) {
                // Doppler times wavelength is a range rate and should be nearly the same on both
                // carriers. A difference above 5 m/s, or 3 m/s for GLONASS with enough stable
                // satellites, means that one of the loops has gone astray.
                fdiff = std::fabs(x.dDoppler_Hz * x.dWavelength_m -
                                  m.astSlot[o].dDoppler_Hz * m.astSlot[o].dWavelength_m);
                const double lim = (q >= 38 && q <= 61 && k > 4) ? 3.0 : 5.0;
                if (fdiff > lim) continue;
                slots = 2;
            }
        }
        if (sp == nullptr) continue;
        const double d[3] = {sp->dX - rr[0], sp->dY - rr[1], sp->dZ - rr[2]};
        const double rho = std::sqrt(Sq(d[0]) + Sq(d[1]) + Sq(d[2]));
        if (rho <= 0.0) continue;
        const double e[3] = {d[0] / rho, d[1] / rho, d[2] / rho};
        const double vs[3] = {sp->dVx, sp->dVy, sp->dVz};
        // Observed less expected range rate. The Doppler counts as positive for a growing range,
        // which is e * (vs - vr), so the geometric part is added with receiver minus satellite
        // velocity. The unknowns are corrections to the held velocity and drift.
        double y = x.dDoppler_Hz * x.dWavelength_m - pstResult->dClockDrift_mps;
        for (int c = 0; c < 3; ++c) y += e[c] * (vr[c] - vs[c]);
        double w = MeasurementWeight(static_cast<int>(q), slots, p, sp->fElevation, x.fLockTime_s,
                                     std::fabs(x.fCn0), fdiff);
        // Doubts about the carrier apply to the Doppler as well, so the row stays in but weighs a
        // twentieth.
        if (x.ucFlags & 0x04) w /= 20.0;
        for (int c = 0; c < 3; ++c) m_mG(n, c) = -e[c];
        m_mG(n, 3) = 1.0;
        m_vY[n] = y;
        m_aiLockMark[n] = x.fLockTime_s > 0.0f ? 1 : 0;
        m_auiVelSats[n] = q;
        m_vVd[n] = w;  // row weight until the solve
        m_ausSatFlags[q] |= PVT_FLAG_USED_VEL;
        ++n;
    }
    const int ok = VelocityLeastSquares(n, pstResult);
    if (ok) {
        m_iVelRows = n;
        if (pstResult->uiConsecutiveVel < 1000) ++pstResult->uiConsecutiveVel;
        return 1;
    }
    // Without a solution the old velocity stays in the result. The covariance is set to 0.01 on
    // the diagonal, the elements 0, 4 and 8.
    for (int i = 0; i < 9; ++i) pstResult->adVelCov[i] = (i % 4 == 0) ? 0.01 : 0.0;
    std::memset(&m_stVelBlock, 0, sizeof(m_stVelBlock));
    m_iVelRows = 0;
    pstResult->uiConsecutiveVel = 0;
    return 0;
}

// Solves, tests and removes the worst row until the residuals pass. n is changed in place and
// tells the caller how many rows are left. Failure status 1 means too few rows, 2 bad geometry or
// too many faults. At least five rows are needed for the four unknowns, so that a residual remains
// to be judged.
int CL_PVT::VelocityLeastSquares(int& n, StPvtResult_t* pstResult)
{
    // Rows as gathered: design in m_mG (stride 4), prefit in m_vY, weights in m_vVd.
    double G[PVT_MAX_CHANNELS][4], y[PVT_MAX_CHANNELS], W[PVT_MAX_CHANNELS];
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 4; ++c) G[i][c] = m_mG(i, c);
        y[i] = m_vY[i];
        W[i] = m_vVd[i];
    }
    int exclusions = 0;
    for (;;) {
        m_cVelSrf.Init(4);
        if (n < 5) {
            pstResult->stVel.uiSolStatus = 1;
            return 0;
        }
        // Geometry: trace of (G^T G)^-1.
        m_mCv.SetSize(4, 4);
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
                double s = 0.0;
                for (int i = 0; i < n; ++i) s += G[i][a] * G[i][b];
                m_mCv(a, b) = s;
            }
        // The trace is the square of the geometric dilution without weights, so 400 stands for a
        // value of 20.
        if (m_mCv.Invert() == 0 || m_mCv(0, 0) + m_mCv(1, 1) + m_mCv(2, 2) + m_mCv(3, 3) > 400.0) {
            pstResult->stVel.uiSolStatus = 2;
            return 0;
        }
        const int idx[4] = {0, 1, 2, 3};
        for (int i = 0; i < n; ++i) m_cVelSrf.AddMeasurement(idx, G[i], 4, y[i], 1.0 / W[i], 0.0);
        m_cVelSrf.GetSolution(m_vDx, m_mCv, 0, -1);
        double v[PVT_MAX_CHANNELS];
        double vpv = 0.0, vv = 0.0, absSum = 0.0;
        int locks = 0;
        for (int i = 0; i < n; ++i) {
            double s = y[i];
            for (int c = 0; c < 4; ++c) s -= G[i][c] * m_vDx[c];
            v[i] = s;
            vpv += s * s * W[i];
            vv += s * s;
            if (m_aiLockMark[i]) { absSum += std::fabs(s); ++locks; }
        }
        const double meanAbs = locks > 0 ? absSum / locks : 0.0;
        // The table is entered with the redundancy, rows less four unknowns. Apart from the
        // weighted test, a mean square residual above 1 (m/s)^2 is a fault on its own.
        const int ci = std::max(0, std::min(n - 4, CHI2_THRESHOLD95_COUNT - 1));
        const bool fault = vpv > g_adChi2Threshold95[ci] || vv / (n - 1) > 1.0;
        if (!fault) {
            if (n <= 6 && meanAbs > 2.0) return 0;
            // Accept.
            for (int c = 0; c < 3; ++c) {
                pstResult->afVelStdEcef_mps[c] = static_cast<float>(std::sqrt(std::max(0.0, m_mCv(c, c))));
                pstResult->adVelEcef_mps[c] += m_vDx[c];
            }
            pstResult->dClockDrift_mps += m_vDx[3];
            pstResult->dVelSigma0 = std::sqrt(vv / (n - 1));
            pstResult->usVelRows = static_cast<uint16_t>(n);
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) pstResult->adVelCov[a * 3 + b] = m_mCv(a, b);
            StPvtVelocityBlock_t& vb = m_stVelBlock;
            for (int c = 0; c < 3; ++c) vb.adVel_mps[c] = pstResult->adVelEcef_mps[c];
            vb.dDrift_mps = pstResult->dClockDrift_mps;
            vb.dVariance = n > 4 ? vpv / (n - 4) : vpv;
            vb.dMeanAbs_mps = meanAbs;
            vb.uiRows = static_cast<uint32_t>(n);
            vb.uiGood = 0;
            int need = 5;
            // More satellites must confirm the velocity when over two GPS or BDS satellites are
            // missing from the position. Index 2 is BDS in m_auiSysCount, which follows the result
            // order, while m_auiUsedCount uses the internal order. Its values come from the last
            // position solved, since the velocity is computed first.
            if (m_auiSysCount[0] > m_auiUsedCount[PVT_SYS_GPS] + 2 || m_auiSysCount[2] > m_auiUsedCount[PVT_SYS_BDS] + 2)
                need = 8;
            if (meanAbs < 0.2 && locks >= need) vb.uiGood = 1;
            if (vb.uiGood && n > 6 && exclusions <= 2) pstResult->uiFlags |= 1;
            // The accepted rows stay for the filter update: postfit residuals,
            // design and weights.
            m_mG.SetSize(n, 4);
            m_vVd.SetSize(n);
            m_vWd.SetSize(n);
            // From here on m_vVd holds the residuals and no longer the weights, which move to
            // m_vWd. The filter update reads them in these roles.
            for (int i = 0; i < n; ++i) {
                for (int c = 0; c < 4; ++c) m_mG(i, c) = G[i][c];
                m_vVd[i] = v[i];
                m_vWd[i] = W[i];
            }
            const double* ve = pstResult->adVelEcef_mps;
            double neu[3];
            // The columns of m_mR are north, east and up. The matrix dates from the last position
            // output, which is near enough for turning a velocity.
            for (int c = 0; c < 3; ++c) neu[c] = m_mR(0, c) * ve[0] + m_mR(1, c) * ve[1] + m_mR(2, c) * ve[2];
            for (int c = 0; c < 3; ++c) m_vVelNeu[c] = neu[c];
            StVelocityStatus_t& vs = pstResult->stVel;
            vs.uiSolStatus = 0;
            vs.uiVelType = POSTYPE_DOPPLER_VELOCITY;
            vs.fLatency_s = 0.0f;
            vs.fAge_s = 0.0f;
            vs.dHorSpeed_mps = std::sqrt(neu[0] * neu[0] + neu[1] * neu[1]);
            vs.dTrack_deg = AzimuthFromEnu(neu[0], neu[1]) * kRadToDeg;
            vs.dVertSpeed_mps = neu[2];
            const double drift = pstResult->dClockDrift_mps;
            // Packs the drift in steps of 0.1 m/s with the sign in bit 16: -12.34 m/s gives 123
            // and the bit, or 0x1007B.
            vs.uiDriftWord = static_cast<uint32_t>(std::lround(std::fabs(drift) * 10.0)) | (drift < 0.0 ? 0x10000u : 0u);
            return 1;
        }
        // Fault: exclude the row with the largest normalised residual.
        m_mRd.SetSize(n, n);
        // Builds the same redundancy matrix as IntegrityCheck, here for four unknowns.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double s = 0.0;
                for (int a = 0; a < 4; ++a)
                    for (int b = 0; b < 4; ++b) s += G[i][a] * m_mCv(a, b) * G[j][b];
                m_mRd(i, j) = (i == j ? 1.0 : 0.0) - s * W[j];
            }
        m_vVd.SetSize(n);
        HdVector& vres = m_vVd;
        for (int i = 0; i < n; ++i) vres[i] = v[i];
        const int kx = static_cast<int>(vres.MaxDiagonalNormalizedResidual(m_mRd));
        vres.SetSize(PVT_MAX_CHANNELS);
        const unsigned q = m_auiVelSats[kx];
        m_ausSatFlags[q] = static_cast<uint16_t>(m_ausSatFlags[q] & ~PVT_FLAG_USED_VEL);
        // Closes the gap in the local rows and in the two member arrays together, as row i has to
        // mean the same satellite in all of them.
        for (int i = kx; i + 1 < n; ++i) {
            for (int c = 0; c < 4; ++c) G[i][c] = G[i + 1][c];
            y[i] = y[i + 1];
            W[i] = W[i + 1];
            m_aiLockMark[i] = m_aiLockMark[i + 1];
            m_auiVelSats[i] = m_auiVelSats[i + 1];
        }
        ++exclusions;
        // Four exclusions are allowed; the fifth ends the attempt.
        if (exclusions >= 5 || n - 1 < 4) {
            pstResult->stVel.uiSolStatus = 2;
            return 0;
        }
        --n;
    }
}

// ---------------------------------------------------------------------------
// Solution core

void CL_PVT::ApplySolutionToResult(StPvtResult_t* r, const HdVector& x) const
{
    // Least squares yields corrections, so they are added to the values the equations were
    // linearised around.
    r->dX += x[0];
    r->dY += x[1];
    r->dZ += x[2];
    r->adClock_m[0] += x[3];  // GPS
    r->adClock_m[1] += x[4];  // GLONASS
    r->adClock_m[3] += x[5];  // Galileo
    r->adClock_m[2] += x[6];  // BDS
}

// The filter holds full values, not corrections, so they replace those in the result. The Galileo
// and BDS clocks change places between state order and result order.
void CL_PVT::WriteFilterState(StPvtResult_t* r) const
{
    r->dX = m_cKf.State(0);
    r->dY = m_cKf.State(1);
    r->dZ = m_cKf.State(2);
    r->adClock_m[0] = m_cKf.State(3);
    r->adClock_m[1] = m_cKf.State(4);
    r->adClock_m[3] = m_cKf.State(5);
    r->adClock_m[2] = m_cKf.State(6);
    for (int c = 0; c < 3; ++c) r->adVelEcef_mps[c] = m_cKf.State(7 + c);
    r->dClockDrift_mps = m_cKf.State(10);
}

// The reverse of WriteFilterState, with the same order of states. The two must be changed
// together.
void CL_PVT::CopyStateForFilter(const StPvtResult_t& r, double* x)
{
    x[0] = r.dX;
    x[1] = r.dY;
    x[2] = r.dZ;
    x[3] = r.adClock_m[0];
    x[4] = r.adClock_m[1];
    x[5] = r.adClock_m[3];
    x[6] = r.adClock_m[2];
    for (int c = 0; c < 3; ++c) x[7 + c] = r.adVelEcef_mps[c];
    x[10] = r.dClockDrift_mps;
}

// The Doppler residuals were formed against the velocity in r, but the filter update needs them
// against its predicted state. The difference of the two, seen through the design matrix, is taken
// off: a predicted drift higher by 0.5 m/s lowers each residual by 0.5, since that column is 1. It
// has to run before the prediction overwrites r.
void CL_PVT::ApplyStateCorrection(const double* x, const StPvtResult_t& r, HdVector& S, const HdMatrix& G,
                                  int n) const
{
    if (n <= 3) return;
    const double d[4] = {x[7] - r.adVelEcef_mps[0], x[8] - r.adVelEcef_mps[1], x[9] - r.adVelEcef_mps[2],
                         x[10] - r.dClockDrift_mps};
    for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int c = 0; c < 4; ++c) s += G(i, c) * d[c];
        S[i] -= s;
    }
}

// Solves one epoch from the prepared records: corrections, smoothing, choice of satellites,
// velocity, filter prediction, then up to five passes of linearisation and integrity test. It
// returns SOL_COMPUTED or the reason for failure. Least squares and the filter share the loop and
// differ only in how a pass is solved.
int CL_PVT::ComputeSolution(const StRangeEpoch_t* pstEpoch, StSatPos_t** ppSat, int iUnused, StPvtResult_t* r)
{
    (void)pstEpoch;
    (void)iUnused;
    // Set-up.
    m_cSrf.Init(7);
    PrnChannelMapAge(&m_stChanMap);
    UpdateReferenceCn0(m_dInterval);
    m_iCountSignalsWord = 0;
    m_iSbasCount = 0;
    // Both kinds of wide-area corrections depend on the receiver position, so they are left out
    // until one is held.
    if (m_iPositionValid && m_pSbas != nullptr) {
        ApplySbas(ppSat);
        m_iSbasCount = VetSbasCorrections();
    }
    if (m_iPositionValid && m_pBdsbas != nullptr) ApplyBdsWideArea(ppSat);
    SmoothMeasurements(ppSat);
    m_uiDgpsCorrected = 0;
    if (m_iDiffRefresh) {
        // Marks the satellites with a valid correction. It has to follow SmoothMeasurements, which
        // rewrites the flags and supplies the slot bit tested here.
        for (unsigned q = 1; q <= PVT_MAX_SATINDEX; ++q) {
            if (m_ausSatFlags[q] == 0) continue;
            const int s = SystemOfIndex(q);
            if (s < 0) continue;
            const int p = m_astSys[s].iPrimary;
            if (p > 2 || !(m_ausSatFlags[q] & (1u << p))) continue;
            if (DgpsCorrSetFindValid(&m_stCorr, q, m_stTime) == nullptr) continue;
            m_ausSatFlags[q] |= PVT_FLAG_DIFF;
            ++m_uiDgpsCorrected;
        }
    }
    MarkDualFrequencyCorrections(ppSat);
    CheckCycleSlips();
    m_iCountSignalsWord = CountSignals();

    // Ionosphere and troposphere calibration schedule.
    Debug("IonTCal,%.3f,%d,%d;", m_dCalibTime_s, m_iIonoFlags, m_iIonoTropoOption);
    if (m_iIonoTropoOption == 1) Debug("n,a;");
    else if (m_iIonoTropoOption == 2) Debug("a,n;");
    else if (m_iIonoTropoOption == 0) Debug("a,a;");
    // The calibration time is cut to the full second, so at high rates the delays are renewed
    // about once per second: after a calibration at 100.3 the next one comes at 101.0. Delays
    // older than ten seconds are discarded.
    const double dT = std::fabs(m_stTime.dSeconds - std::trunc(m_dCalibTime_s));
    if ((dT > 10.0 && m_iCalibValid) || m_iIonoTropoOption == 3) {
        std::memset(m_adIonoDelay_m, 0, sizeof(m_adIonoDelay_m));
        std::memset(m_adTropDelay_m, 0, sizeof(m_adTropDelay_m));
        m_iCalibValid = 0;
        Debug("n,n;");
    }
    if (m_iPositionValid && m_stMeas.uiCount >= 5 && m_iIonoTropoOption != 3) {
        if (dT > 0.999 || !m_iCalibValid) {
            m_iRecalibrate = 0;
            ComputeIonoTropo(m_stGpsIono, m_stBdsIono, *r, ppSat, 0);
        } else if (m_iRecalibrate) {
            ComputeIonoTropo(m_stGpsIono, m_stBdsIono, *r, ppSat, 0);
        }
    }

    // Velocity and filter prediction.
    int velocityOk = 0;
    bool bFilterPath = false;
    if (m_iPositionValid) {
        // The velocity comes before the prediction because AdaptNoise takes its quality from
        // m_stVelBlock.
        velocityOk = SolveDopplerVelocity(ppSat, r);
        if (m_cKf.Ready() && !m_iResetFlag) {
            m_cKf.SetLatLon(r->dLat, r->dLon);
            m_cKf.ChooseNoiseScale(m_stMeas, m_stChanMap, m_afRefCn0, m_astSys);
            m_cKf.AdaptNoise(m_stMeas, ppSat, m_stVelBlock, m_iDgpsInUse, m_stTime, m_astSys);
            m_cKf.Predict(m_stTime);
            // The order matters: the correction compares the prediction with the velocity the
            // Doppler rows were built on, and WriteFilterState replaces that velocity. The
            // predicted position then becomes the point of linearisation.
            ApplyStateCorrection(m_cKf.PredictedState(), *r, m_vVd, m_mG, m_iVelRows);
            WriteFilterState(r);
            if (m_cKf.Ready()) bFilterPath = true;
        }
    }
    // Without the filter path the next accepted solution restarts the filter.
    if (!bFilterPath) m_iResetFlag = 1;

    if (m_iDgpsInUse) {
        // A differential solution does not use the SBAS terms, and the solution type must not name
        // them.
        m_iCountSignalsWord = 0;
        m_iSbasCount = 0;
    }

    int exclusions = 0;
    int pass = 0;
// Entered again when a differential solution is refused at the end. The differential flag is
// cleared before the jump and cannot be set again during the passes, so this happens at most once.
restart:
    m_iRelinSkip = 0;
    exclusions = 0;
    pass = 0;
    HdVector& w = m_vW;
    HdMatrix& A = m_mA;
    HdMatrix& P = m_mP;
    uint32_t rows = 0;
    int params = 4;
    double lastVpv = 0.0;
    while (true) {
        m_cSrf.Reset();
        if (!m_iRelinSkip) {
            m_uiSignalMask = 0;
            const int lr = LinearizeRanges(ppSat, r, pass, w, A, P, m_auiRowSats, &rows);
            Debug("It2,%d,", pass);
            // No satellite, or nothing but BDS geostationary ones, could be used.
            if (lr != 0) return SOL_INSUFFICIENT_OBS;
        } else {
            m_iRelinSkip = 0;
            Debug("ItN,%d,", pass);
        }
        // IntegrityCheck lowers this count itself and compares it with the number of unknowns.
        m_uiRowCount = rows;
        int systems = 0;
        for (int s = 0; s < PVT_SYSTEMS; ++s)
            if (m_auiUsedCount[s] > 0) ++systems;
        // Three coordinates and one clock for each system with rows. Six satellites of two systems
        // have five unknowns and just suffice, because the test below asks for more rows than
        // unknowns.
        params = 3 + systems;
        m_vV.SetSize(rows);
        m_vV.Clear();

        bool bRestart = false;
        if (static_cast<int>(rows) > params) {
            // m_mN goes in as a copy of the weights, so P itself stays intact. Its first three
            // rows and columns are read as the position covariance in the output part, so it must
            // not be used for anything else in between.
            m_mN.SetSize(rows, rows);
            for (uint32_t i = 0; i < rows; ++i)
                for (uint32_t j = 0; j < rows; ++j) m_mN(i, j) = P(i, j);
            ComputeDop(&r->stDop, A, m_auiRowSats, static_cast<int>(rows), static_cast<float>(m_dElevMask_deg),
                       m_mD4, false, m_mN);
        } else if (m_iDgpsInUse) {
            // Differential fallback: the passes restart without corrections.
            m_iDgpsInUse = 0;
            m_uiSignalMask = 0;
            bRestart = true;
        } else {
            if (m_iSecondChance) return SOL_INSUFFICIENT_OBS;
            m_iSecondChance = 1;
            m_uiSignalMask = 0;
            bRestart = true;
        }
        // Poor geometry leads down the same steps as too few rows: first without differential
        // corrections, then on one frequency, then failure.
        if (!bRestart && !PdopAcceptable(r->stDop.fPdop)) {
            if (m_iDgpsInUse) {
                m_iDgpsInUse = 0;
                m_uiSignalMask = 0;
                bRestart = true;
            } else if (m_iSecondChance) {
                m_uiSignalMask = 0;
                return SOL_INSUFFICIENT_OBS;
            } else {
                m_iSecondChance = 1;
                m_uiSignalMask = 0;
                bRestart = true;
            }
        }
        // Starts again at pass 0 without touching the pass counter at the end of the loop. Each
        // restart uses up one fallback, so this cannot go on forever.
        if (bRestart) {
            pass = 0;
            exclusions = 0;
            continue;
        }

        const bool bFilter = FilterMode() != 0;
        if (bFilter) {
            // Clock jumps are taken out of the residuals first, as they would otherwise look like
            // errors in all rows of a system. Doppler and ranges then update the same predicted
            // state.
            m_cKf.HandleClockJumps(m_auiUsedCount, w, m_adClockJump);
            m_cKf.UpdateDoppler(m_vVd, m_mG, m_vWd, m_iVelRows);
            m_cKf.UpdateRanges(A, w, P, m_auiUsedCount, m_auiRowSats, PVT_KF_STATES, m_vV);
            m_cKf.GetSolution(m_vX, m_mQ);
        } else {
            // Least squares.
            const int idx[7] = {0, 1, 2, 3, 4, 5, 6};
            double row[7];
            for (uint32_t i = 0; i < rows; ++i) {
                for (int k = 0; k < 7; ++k) row[k] = A(i, k);
                // The estimator takes a variance, hence the reciprocal of the weight.
                m_cSrf.AddMeasurement(idx, row, 7, w[i], 1.0 / P(i, i), 0.0);
            }
            m_cSrf.GetSolution(m_vX, m_mQ, 0, -1);
            // Residuals after the adjustment, which the integrity test and the quality figures
            // work on.
            for (uint32_t i = 0; i < rows; ++i) {
                double s = w[i];
                for (int k = 0; k < 7; ++k) s -= A(i, k) * m_vX[k];
                m_vV[i] = s;
            }
        }
        double vpv = 0.0;
        for (uint32_t i = 0; i < rows; ++i) vpv += m_vV[i] * m_vV[i] * P(i, i);
        lastVpv = vpv;

        const int ex = IntegrityCheck(5, params, vpv, pass, A, m_mQ, P, m_vV, m_auiRowSats, exclusions);
        // Here the row is cut out and the next pass skips the linearisation. In the other cases
        // LinearizeRanges leaves the satellite out because its flag has gone.
        if (ex >= 0 && m_iRelinSkip && m_iRateClass != 28) {
            RejectOutliers(A, P, w, m_auiRowSats, ex, r);
            rows = A.Rows();
        }
        bool bConverged = false;
        if (ex < 0) {
            double dx2 = 0.0;
            double limit = 1.0;
            // The filter needs no iteration: dx2 stays 0 and the pass counts as converged.
            if (bFilter) {
                WriteFilterState(r);
            } else {
                ApplySolutionToResult(r, m_vX);
                // The step must be shorter than 1 m. In the last pass of a cold start a squared
                // step of 50, some 7 m, is accepted rather than losing the fix.
                limit = (pass == 4 && !m_iPositionValid) ? 50.0 : 1.0;
                dx2 = Sq(m_vX[0]) + Sq(m_vX[1]) + Sq(m_vX[2]);
            }
            if (dx2 < limit) {
                StGeodeticPos_t g;
                const CCoord pos(r->dX, r->dY, r->dZ);
                pos.ToGeodetic(g);
                if (!HeightAcceptable(g.dHeight)) return m_iPositionValid ? SOL_DELTA_POS : SOL_COLD_START;
                r->dLat = g.dLat;
                r->dLon = g.dLon;
                r->dHeight = g.dHeight;
                // The first convergence of a cold start used satellites computed without a
                // receiver position, so their elevations and the delays were unknown. They are
                // computed now and the passes go on; word 2 also turns on the elevation masks in
                // LinearizeRanges.
                if (m_iSatPassWord == 1) {
                    ComputeSatPositions(&m_stLocalEpoch, m_pEphem, *r);
                    m_iSatPassWord = 2;
                    if (!m_iPositionValid && m_iIonoTropoOption != 3) {
                        m_iPositionValid = 1;
                        ComputeIonoTropo(m_stGpsIono, m_stBdsIono, *r, ppSat, 0);
                        m_iPositionValid = 0;
                    }
                    // Gives back two passes so that the solution has time to settle with the new
                    // satellite positions.
                    if (pass > 2) pass -= 2;
                } else {
                    bConverged = true;
                }
            }
        }
        if (bConverged) break;
        ++pass;
        if (pass > 4) return SOL_INSUFFICIENT_OBS;
    }

    // Output.
    r->sRowsUsed = static_cast<int16_t>(rows);
    r->uiStatus = SOL_COMPUTED;
    r->usWeek = m_stTime.usWeek;
    r->dSecOfWeek = m_stTime.dSeconds;
    EcefToLocalRotation(m_mR, r->dLat, r->dLon);
    const double* ve = r->adVelEcef_mps;
    double neu[3];
    for (int c = 0; c < 3; ++c) neu[c] = m_mR(0, c) * ve[0] + m_mR(1, c) * ve[1] + m_mR(2, c) * ve[2];
    for (int c = 0; c < 3; ++c) m_vVelNeu[c] = neu[c];
    r->dVelNorth_mps = neu[0];
    r->dVelEast_mps = neu[1];
    r->dVelUp_mps = neu[2];

    double Cpos[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            // ComputeDop has left the position covariance in m_mN.
            Cpos[a][b] = m_mN(a, b);
            r->adPosCov[a * 3 + b] = Cpos[a][b];
        }
    for (int c = 0; c < 3; ++c) r->afPosStdEcef_m[c] = static_cast<float>(std::sqrt(std::max(0.0, Cpos[c][c])));
    // Turns a covariance from Earth-fixed axes into north, east and up by R^T C R. The
    // intermediate matrix t allows input and output to be independent.
    auto rotate = [this](double out[3][3], const double in[3][3]) {
        double t[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double s = 0.0;
                for (int k = 0; k < 3; ++k) s += in[i][k] * m_mR(k, j);
                t[i][j] = s;
            }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double s = 0.0;
                for (int k = 0; k < 3; ++k) s += m_mR(k, i) * t[k][j];
                out[i][j] = s;
            }
    };
    double Cvel[3][3], CvelNeu[3][3];
    for (int i = 0; i < 9; ++i) Cvel[i / 3][i % 3] = r->adVelCov[i];
    rotate(CvelNeu, Cvel);
    for (int c = 0; c < 3; ++c) r->afVelStdNeu_mps[c] = static_cast<float>(std::sqrt(std::max(0.0, CvelNeu[c][c])));

    Debug("LsV,%.3lf,%.3lf,%.3lf,", r->stVel.dHorSpeed_mps, r->stVel.dTrack_deg, r->stVel.dVertSpeed_mps);
    r->stVel.dHorSpeed_mps = std::sqrt(neu[0] * neu[0] + neu[1] * neu[1]);
    r->stVel.dVertSpeed_mps = neu[2];
    r->stVel.dTrack_deg = AzimuthFromEnu(neu[0], neu[1]) * kRadToDeg;
    // The Doppler solve failed, but the filter supplies a velocity, so it is reported as valid.
    if (FilterMode() && r->stVel.uiSolStatus != 0) {
        r->stVel.uiSolStatus = 0;
        r->stVel.uiVelType = POSTYPE_DOPPLER_VELOCITY;
        Debug("KFV,%.3lf,%.3lf,%.3lf,", r->stVel.dHorSpeed_mps, r->stVel.dTrack_deg, r->stVel.dVertSpeed_mps);
    }

    double vv = 0.0;
    for (uint32_t i = 0; i < rows; ++i) vv += m_vV[i] * m_vV[i];
    r->dPosSigma0 = static_cast<int>(rows) > params ? std::sqrt(vv / (rows - params)) : std::sqrt(vv);
    r->uiRedundancy = static_cast<uint32_t>(static_cast<int>(rows) - params);
    r->uiExcluded = static_cast<uint32_t>(exclusions);
    // Marks a well-supported solution: at least three redundant rows, a PDOP under 4 and no more
    // than two exclusions.
    if (static_cast<int>(rows) - params > 2 && r->stDop.fPdop < 4.0f && exclusions < 3) r->uiFlags |= 2;

    double CposNeu[3][3];
    rotate(CposNeu, Cpos);
    m_mPosCovNeu.SetSize(3, 3);
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) m_mPosCovNeu(a, b) = CposNeu[a][b];
    for (int c = 0; c < 3; ++c) {
        // Rounding can leave a tiny negative variance, hence the clamp at 0. The output is limited
        // to 999 m.
        const double sd = std::sqrt(std::max(0.0, CposNeu[c][c]));
        r->afPosStdNeu_m[c] = static_cast<float>(sd > 999.0 ? 999.0 : sd);
    }
    // Clock standard deviations: state 3 GPS, 4 GLONASS, 5 Galileo, 6 BDS.
    for (int s = 0; s < PVT_SYSTEMS; ++s) {
        if (m_auiUsedCount[s] == 0) continue;
        // Systems without rows keep their old value. A variance that is not positive is reported
        // as 100 m.
        const double qd = m_mQ(3 + s, 3 + s);
        r->adClockStd_m[kResultSlot[s]] = qd > 0.0 ? std::sqrt(qd) : 100.0;
    }
    Debug("dt,%.3lf,%.3lf,%.3lf,%.3lf,%.3lf;", r->adClock_m[0], r->adClock_m[1], r->adClock_m[3], r->adClock_m[2],
          r->dClockDrift_mps);

    uint32_t type = POSTYPE_SINGLE;
    if (m_iDgpsInUse) {
        char text[16];
        // The station number is written as text into a field of four characters. 12 is copied with
        // its terminating zero; 1023 fills the four places without one.
        std::snprintf(text, sizeof(text), "%d", static_cast<int>(m_stStation.iStationId));
        const size_t len = std::strlen(text);
        std::memset(r->stPos.acStationId, 0, sizeof(r->stPos.acStationId));
        std::memcpy(r->stPos.acStationId, text, len < 4 ? len + 1 : 4);
        CorrectionAges(m_stTime, m_stCorr, m_uiSignalMask, m_astSys, &r->fDiffAgeNewest_s, &r->fDiffAgeOldest_s);
        r->stPos.fDiffAge_s = r->fDiffAgeNewest_s;
        if (m_iDgpsInUse) type = POSTYPE_PSRDIFF;
    } else if (m_iSbasCount != 0 || m_iCountSignalsWord != 0) {
        type = POSTYPE_SBAS;
    }
    StPositionStatus_t blk;
    FillPositionStatus(&blk, m_stFixed, type, *r, r->stPos.fDiffAge_s, m_mPosCovNeu, m_uiDualRows != 0, m_ucTracked,
                       static_cast<uint8_t>(rows), m_uiSignalMask);
    r->stPos = blk;
    ComputeLocalDop(&r->stDop, m_mD4, m_mR, r->stDop);
    r->uiPosType = type;
    // Set before the acceptance test: even a refused solution is good enough as a starting point
    // for the next epoch.
    m_iPositionValid = 1;

    if (rows != 0) {
        const double sigmaRms = std::sqrt(vv / rows);
        const double sigma0 = static_cast<int>(rows) > params ? std::sqrt(lastVpv / (static_cast<int>(rows) - params)) : 0.0;
        (void)sigmaRms;
        const double c2[4] = {CposNeu[0][0], CposNeu[0][1], CposNeu[1][0], CposNeu[1][1]};
        ErrorEllipse(r, c2, sigma0);
    }

    // An accepted solution starts the filter if it is waiting and a Doppler velocity exists;
    // without a velocity the state would be incomplete. The reset flag is cleared here and the
    // next epoch can take the filter path.
    if (AcceptSolution(*r)) {
        if (m_iResetFlag && velocityOk) {
            double state[PVT_KF_STATES];
            CopyStateForFilter(*r, state);
            m_cKf.InitFromSolution(m_stTime, state, 7);
            m_iResetFlag = 0;
        }
        return SOL_COMPUTED;
    }
    // A refused differential solution is tried again without corrections. With the filter running,
    // the state from before the update is restored so that the rejected ranges leave no trace.
    if (m_iDgpsInUse) {
        m_iDgpsInUse = 0;
        m_uiSignalMask = 0;
        if (m_iPositionValid && !m_iResetFlag && m_cKf.Ready()) {
            m_cKf.Restore();
            WriteFilterState(r);
        }
        goto restart;
    }
    // No fallback is left. The position stays in the result, but the status tells the caller that
    // its quality was not sufficient.
    r->uiStatus = SOL_VARIANCE;
    r->stPos.uiSolStatus = SOL_VARIANCE;
    r->stVel.uiSolStatus = SOL_VARIANCE;
    return SOL_VARIANCE;
}

// ---------------------------------------------------------------------------
// Propagation to an event time

namespace
{
// Reads a value at a byte offset of a solution record. The copy avoids an access to an address
// that may not be aligned for T; Put is its counterpart.
template <typename T>
T Get(const uint8_t* p, size_t off)
{
    T v;
    std::memcpy(&v, p + off, sizeof(T));
    return v;
}

template <typename T>
void Put(uint8_t* p, size_t off, T v)
{
    std::memcpy(p + off, &v, sizeof(T));
}

// The week stands at offset 14 and the milliseconds of the week at offset 16.
GPSTime SolutionTime(const uint8_t* m)
{
    return GPSTime(Get<uint16_t>(m, 14), Get<uint32_t>(m, 16) / 1000.0);
}
}  // namespace

// Keeps the two latest usable solution records, from which PropagateToTime derives a velocity. A
// record without a solution, nonzero at offset 28, is taken only if nothing is held or the current
// one is more than 2 s old. After a good record at 100.0 a failed one at 100.5 is therefore
// ignored.
int CL_PVT::InputBestSolution(const uint8_t* m)
{
    if (m == nullptr) return 1;
    const GPSTime t = SolutionTime(m);
    const bool bHave = m_stSolCurTime.usWeek != 0;
    if (Get<uint32_t>(m, 28) == 0 || !bHave || (t - m_stSolCurTime) > 2.0) {
        // The current record moves to the previous place before it is overwritten, provided it is
        // newer and either valid or more than 2 s later.
        if (bHave && m_stSolCurTime > m_stSolPrevTime &&
            (Get<uint32_t>(m_aucSolCur, 28) == 0 || (m_stSolCurTime - m_stSolPrevTime) > 2.0)) {
            std::memcpy(m_aucSolPrev, m_aucSolCur, sizeof(m_aucSolPrev));
            m_stSolPrevTime = m_stSolCurTime;
        }
        // A record with the same time stamp as the current one is a repeat. Taking it would make
        // the spacing between the two records zero.
        if (!bHave || (t - m_stSolCurTime) != 0.0) {
            std::memcpy(m_aucSolCur, m, sizeof(m_aucSolCur));
            m_stSolCurTime = t;
        }
    }
    return 1;
}

// Carries the current solution to the time of an event and writes it with its accuracy. The work
// is done on the copy W, so the stored record stays as received for the next event. In W offset 28
// is the position status, 32 the velocity status, 40 the position, 64 the velocity, and 88 and 124
// the variances of the two.
int CL_PVT::PropagateToTime(const uint8_t* ev, StSolutionAccuracy_t* out)
{
    if (ev == nullptr || out == nullptr) return 1;
    std::memset(out, 0, sizeof(*out));
    uint8_t W[184];
    std::memcpy(W, m_aucSolCur, sizeof(W));
    const GPSTime te(Get<uint16_t>(ev, 32), Get<uint32_t>(ev, 36) + Get<uint32_t>(ev, 40) * 1e-9);
    const double dt = te - m_stSolCurTime;
    bool bDiffAge = true;
    auto addAge = [&W](size_t off, double d) { Put<float>(W, off, static_cast<float>(Get<float>(W, off) + d)); };
    // Events up to 20 ms after the solution, or before it, take its position unchanged.
    if (dt > 0.02) {
        // Four seconds or more, or a record without a solution, cannot be bridged. Both statuses
        // are marked as failed and the age of the solution grows by dt.
        if (dt >= 4.0 || Get<uint32_t>(W, 28) != 0) {
            Put<uint32_t>(W, 28, 1);
            Put<uint32_t>(W, 32, 1);
            addAge(172, dt);
            bDiffAge = false;
        } else {
            const double D = m_stSolCurTime - m_stSolPrevTime;
            const uint8_t* P = m_aucSolPrev;
            // The previous record may serve only if it is valid, of the same type and at most 2 s
            // older. The velocity between the two positions must also agree with the reported one
            // to 20 m/s per axis; otherwise a jump lies between them.
            bool bInconsistent = D == 0.0 || Get<uint32_t>(W, 36) != Get<uint32_t>(P, 36) ||
                                 Get<uint32_t>(P, 28) != 0 || D > 2.0;
            for (int k = 0; k < 3 && !bInconsistent; ++k) {
                const double vp = (Get<double>(W, 40 + 8 * k) - Get<double>(P, 40 + 8 * k)) / D;
                if (std::fabs(vp - Get<double>(W, 64 + 8 * k)) > 20.0) bInconsistent = true;
            }
            const bool bVel = Get<uint32_t>(W, 32) == 0;
            double v[3] = {0, 0, 0}, inc[3] = {0, 0, 0}, vvar[3] = {0, 0, 0}, vout[3] = {0, 0, 0};
            bool bApply = true;
            for (int k = 0; k < 3; ++k) {
                const double vc = Get<double>(W, 64 + 8 * k);
                // The variances form 3 by 3 matrices of floats, so the diagonal elements are 16
                // bytes apart.
                const double l = Get<float>(W, 124 + 16 * k);
                if (bInconsistent) {
                    // Without a usable previous record the reported velocity is carried on alone,
                    // and its variance widens the position variance with the square of the time.
                    if (bVel) {
                        v[k] = vc;
                        inc[k] = dt * dt * l;
                        vvar[k] = l + 2.0 * dt * dt * l;
                        vout[k] = vc;
                    }
                } else if (bVel) {
                    const double vp = (Get<double>(W, 40 + 8 * k) - Get<double>(P, 40 + 8 * k)) / D;
                    // e is the variance of the position difference and l that of the reported
                    // velocity. The mean gives the more certain value the greater weight: vc = 10,
                    // vp = 12, e = 1 and l = 0.01 give 10.12 / 1.01 = 10.02.
                    const double e = Get<float>(W, 88 + 16 * k) + Get<float>(P, 88 + 16 * k);
                    v[k] = (e * vc + vp * l) / (e + l);
                    // Records no more than 0.2 s apart are too close for a meaningful
                    // acceleration, since the noise of the velocities would be divided by a small
                    // number. The same holds if the previous velocity is not valid.
                    if (D <= 0.2 || Get<uint32_t>(P, 32) != 0) {
                        inc[k] = e * l / (e + l) + dt * std::fabs(vp - vc);
                        vout[k] = (vc * inc[k] + l * v[k]) / (l + inc[k]);
                        vvar[k] = l + dt * inc[k] * 0.5;
                    } else {
                        // With a wider spacing the change of velocity gives an acceleration, which
                        // is used for the velocity at the event and for the growth of the
                        // variances.
                        const double a = (vc - Get<double>(P, 64 + 8 * k)) / D;
                        const double g = dt * dt * std::fabs(a);
                        inc[k] = e * l / (e + l) + dt * g / 3.0;
                        vvar[k] = l + g * 0.25;
                        vout[k] = (vc * inc[k] + l * v[k]) / (l + inc[k]) + dt * a;
                    }
                } else {
                    bApply = false;
                }
            }
            if (!bInconsistent && !bVel) {
                Put<uint32_t>(W, 28, 1);
                Put<uint32_t>(W, 32, 1);
                Put<uint32_t>(W, 36, 0);
                addAge(172, dt);
            }
            if (bApply) {
                for (int k = 0; k < 3; ++k) {
                    Put<double>(W, 40 + 8 * k, Get<double>(W, 40 + 8 * k) + dt * v[k]);
                    Put<float>(W, 88 + 16 * k, static_cast<float>(Get<float>(W, 88 + 16 * k) + inc[k]));
                    Put<float>(W, 124 + 16 * k, static_cast<float>(vvar[k]));
                    Put<double>(W, 64 + 8 * k, vout[k]);
                }
            }
        }
    }
    // The age of the corrections grows with time only for a differential solution, and not if the
    // record was given up above.
    if (bDiffAge && Get<uint32_t>(W, 36) == POSTYPE_PSRDIFF) addAge(168, dt);
    // Offsets 40, 48 and 56 change their meaning here, from Earth-fixed metres to degrees and
    // height, so the extrapolation has to be finished.
    const StGeodeticPos_t g = XyzToGeodetic(Get<double>(W, 40), Get<double>(W, 48), Get<double>(W, 56));
    Put<double>(W, 40, g.dLat * kRadToDeg);
    Put<double>(W, 48, g.dLon * kRadToDeg);
    Put<double>(W, 56, g.dHeight);
    // A matrix of its own, so that m_mR of the epoch solution is not changed by a request for an
    // event in between.
    HdMatrix& R = m_mRProp;
    EcefToLocalRotation(R, g.dLat, g.dLon);
    RotateSolutionAccuracy(out, W, R);
    // The output takes the header of the event, not that of the solution. It is copied last
    // because RotateSolutionAccuracy writes to the same record.
    std::memcpy(out->aucHeader, ev, sizeof(out->aucHeader));
    return 1;
}
