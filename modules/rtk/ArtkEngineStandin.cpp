#include "rtk/ArtkEngineStandin.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kDefaultAgeLimit_s = 100;
// Without carrier-phase propagation a matched result stands only for the
// epochs up to the next one the process answers (once a second, a second
// late): an older one would be a stale position reported as RTK.
constexpr double kMaxReferenceAge_s = 2.0;

double SolutionTime(const StRtkSolution_t& s) { return s.usWeek * 604800.0 + s.dSecOfWeek; }

} // namespace

CArtkEngineStandin::CArtkEngineStandin()
    : m_iResetCount(0), m_iLastResetMode(0), m_iIonoCount(0), m_uiBaseAgeLimit_s(kDefaultAgeLimit_s)
{
    memset(&m_stSatBlock, 0, sizeof m_stSatBlock);
}

void CArtkEngineStandin::Reset(int mode)
{
    ++m_iResetCount;
    m_iLastResetMode = mode;
}

void CArtkEngineStandin::SetIonoParams(const StIonoParams_t&) { ++m_iIonoCount; }

int CArtkEngineStandin::ProcessEpoch(const StRangeEpoch_t& epoch, CEphemeris*, int, const StEpochRec_t& matched,
                                     StArtkSolution_t& solution)
{
    const StRtkSolution_t& m = matched.stSolution;
    const double t = epoch.stHeader.usWeek * 604800.0 + epoch.stHeader.uiMsOfWeek * 0.001;
    const double age = t - SolutionTime(m);
    // A reference from the future, or older than the age limit or than the
    // process's answers allow, says nothing about this epoch.
    if (m.uiMode == 0 || m.uiPosType == 0 || !(age >= -0.5) || age > m_uiBaseAgeLimit_s || age > kMaxReferenceAge_s)
        return 1;
    solution.usWeek = epoch.stHeader.usWeek;
    solution.dSecOfWeek = epoch.stHeader.uiMsOfWeek * 0.001;
    solution.uiStationId = m.uiBaseStationId;
    solution.iStatus = 0;
    solution.uiMode = m.uiMode;
    solution.uiPosType = m.uiPosType;
    solution.iAmbType = m.iRtkKind;
    for (int i = 0; i < 4; ++i) solution.ausRefSat[i] = m.ausRefSat[i];
    for (int i = 0; i < 3; ++i) {
        solution.adVector_m[i] = 0.0;
        solution.afStdNeu_m[i] = m.afStd[i];
        solution.afStdXyz_m[i] = m.afStd[i];
    }
    solution.dLat = m.dLat;
    solution.dLon = m.dLon;
    solution.dHeight = m.dHeight;
    solution.dX = m.dX;
    solution.dY = m.dY;
    solution.dZ = m.dZ;
    solution.fPdop = m.afDop[0];
    solution.fHdop = m.afDop[1];
    solution.fVdop = m.afDop[2];
    solution.fGdop = m.afDop[0];
    solution.fTdop = 0.0f;
    solution.usTracked = m.ausCount[0];
    uint16_t n = 0;
    const int sats = m.usSatCount < RTK_SOL_SAT_ENTRIES ? m.usSatCount : RTK_SOL_SAT_ENTRIES;
    for (int i = 0; i < sats && n < ARTK_SAT_LIST; ++i)
        if (m.astSat[i].usSatIndex != 0) solution.ausUsed[n++] = m.astSat[i].usSatIndex;
    solution.usUsed = n;
    solution.usMultiFreq = m.ausCount[3];
    solution.fSolAge_s = static_cast<float>(age < 0.0 ? 0.0 : age);
    solution.uiSignalMask = m.uiSignalMask;
    return 0;
}
