/*
 * Keeps the base epoch that the RTCM decoders fill, with the system masks and counters they share
 * as globals. Decoders add observations to the station's epoch and report legacy messages through
 * MarkSystemReceived, which signals the output object once the expected systems are in.
 * ClearObservations then makes room for the next epoch without losing time or station data. The
 * globals have a reset of their own, so resetting a station leaves them alone.
 */
#include "rtcm/station/RTCMBaseStation.h"

#include <cstring>

#include "rtcm/rtcm3/RTCMEphemDecode.h"
#include "gnss/coord/Coord.h"

uint8_t g_ucRecvSysMask = 0;
uint8_t g_ucExpectSysMask = 0;
int32_t g_iIncompleteEpochs = 0;
double g_dLastGpsObsTime = 604801.0;
int32_t g_iRtcmLeapSeconds = 18;
int32_t g_iNoStationPosition = 1;

void ResetRtcmDecoderGlobals()
{
    g_ucRecvSysMask = 0;
    g_ucExpectSysMask = 0;
    g_iIncompleteEpochs = 0;
    g_dLastGpsObsTime = 604801.0;
    g_iRtcmLeapSeconds = 18;
    g_iNoStationPosition = 1;
}

CRTCMBaseStation::CRTCMBaseStation() { Reset(); }

void CRTCMBaseStation::Reset()
{
    m_ucRecvSystems = 0;
    m_uiReserved = 0;
    std::memset(&m_stEpoch, 0, sizeof m_stEpoch);
    m_stEpoch.stStation.iStationId = 9999;
    m_stEpoch.dSecOfWeek = -1.0;
    m_dLastPublished = 0.0;
    std::memset(m_aucStationInfo, 0, sizeof m_aucStationInfo);
}

void CRTCMBaseStation::ClearObservations()
{
    // Every decoder fills the entries from the count up, each cleared before
    // it is filled, and counts what it filled: the entries past the count
    // are still zero, and only those in use need clearing.
    const uint32_t n = m_stEpoch.uiObsCount < MAX_RANGE_OBS ? m_stEpoch.uiObsCount : MAX_RANGE_OBS;
    std::memset(m_stEpoch.astObs, 0, n * sizeof m_stEpoch.astObs[0]);
    m_stEpoch.uiObsCount = 0;
    m_ucRecvSystems = 0;
    // The epoch's seconds stay in place, so this remembers which time was given out last.
    m_dLastPublished = m_stEpoch.dSecOfWeek;
}

void CRTCMBaseStation::CopyEpoch(StBaseObsEpoch_t* destination) const
{
    if (destination != nullptr) std::memcpy(destination, &m_stEpoch, sizeof m_stEpoch);
}

void CRTCMBaseStation::Text(int offset, char* out, int size) const
{
    if (out == nullptr || size <= 0) return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&m_stEpoch) + offset;
    int n = 0;
    // Stops at the field's end, at the output's room less one, or at a NUL, because a full
    // 32-character field has no terminator of its own.
    while (n < RTCM_BASE_TEXT && n < size - 1 && p[n] != 0) {
        out[n] = static_cast<char>(p[n]);
        ++n;
    }
    out[n] = '\0';
}

void CRTCMBaseStation::SetText(int offset, const char* text, int count)
{
    unsigned char* p = reinterpret_cast<unsigned char*>(&m_stEpoch) + offset;
    if (count < 0) count = 0;
    if (count > RTCM_BASE_TEXT) count = RTCM_BASE_TEXT;
    std::memset(p, 0, RTCM_BASE_TEXT);
    // Copies count bytes without looking for a NUL, so the text must have that many.
    if (text != nullptr && count > 0) std::memcpy(p, text, static_cast<size_t>(count));
}

void MarkSystemReceived(CRTCMObsOutput* output, uint8_t bit)
{
    g_ucRecvSysMask |= bit;
    // The expected set is learned from arrivals. GPS (8) alone completes at once; when GLONASS (4)
    // first comes, the set becomes 12, and the epoch then waits for GPS.
    g_ucExpectSysMask |= bit;
    if (g_ucRecvSysMask == g_ucExpectSysMask) {
        if (output != nullptr) output->OnEpochComplete();
        g_ucRecvSysMask = 0;
    }
}

int UpdateApproxRangeTable(StApproxRangeTable_t* table)
{
    if (table == nullptr || table->pStation == nullptr || table->pEphemeris == nullptr) return 0;
    const StBaseObsEpoch_t& e = table->pStation->m_stEpoch;
    // Catches the -1.0 that Reset leaves as well as a zero time.
    if (e.dSecOfWeek < 1e-7) return 0;
    table->dEpochTime = e.dSecOfWeek;
    UpdateApproxRangesAt(table, CCoord(e.stStation.dX, e.stStation.dY, e.stStation.dZ), e.dSecOfWeek);
    return 1;
}

double UraIndexToVariance(int index) { return (index < 0 || index > 15) ? 0.0 : g_adUraVariance[index]; }
