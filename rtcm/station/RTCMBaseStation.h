// The reference-station record in which the decoders assemble the base
// epoch, and the state the four RTCM 3 observation decoders share.
#ifndef ZOL_RTCM_RTCMBASESTATION_H
#define ZOL_RTCM_RTCMBASESTATION_H

#include <stdint.h>

#include "rtcm/bits/RTCMBit.h"
#include "rtcm/station/RTCMLockTables.h"
#include "gnss/obs/ObsRecords.h"

// System bits of the received-systems byte and of the epoch masks.
enum {
    RTCM_SYS_GPS = 8,
    RTCM_SYS_GLO = 4,
    RTCM_SYS_GAL = 2,
    RTCM_SYS_BDS = 1,
};

// The system bit of every system-wide satellite number below 224 (GPS and
// QZSS 1-37, GLONASS 38-61, Galileo 75-110, BDS 161-223; 0 between them):
// the epoch checks look up each observation's system here.
struct StRtcmSystemBits_t {
    uint8_t aucBit[224];
};

constexpr StRtcmSystemBits_t MakeRtcmSystemBits()
{
    StRtcmSystemBits_t t{};
    for (int s = 1; s <= 37; ++s) t.aucBit[s] = RTCM_SYS_GPS;
    for (int s = 38; s <= 61; ++s) t.aucBit[s] = RTCM_SYS_GLO;
    for (int s = 75; s <= 110; ++s) t.aucBit[s] = RTCM_SYS_GAL;
    for (int s = 161; s <= 223; ++s) t.aucBit[s] = RTCM_SYS_BDS;
    return t;
}

inline constexpr StRtcmSystemBits_t kRtcmSystemBits = MakeRtcmSystemBits();

// RTCM_SYS_ bit of a satellite number; 0 for a number of no system.
inline uint8_t RtcmSystemBitOf(int sat) { return sat >= 0 && sat < 224 ? kRtcmSystemBits.aucBit[sat] : 0; }

// Byte offsets of the descriptor fields within the base epoch.
enum {
    RTCM_BASE_RCV_TYPE = 68,
    RTCM_BASE_ANT_SETUP = 100,
    RTCM_BASE_ANT_DESC = 104,
    RTCM_BASE_RCV_FIRMWARE = 136,
    RTCM_BASE_RCV_SERIAL = 168,
    RTCM_BASE_ANT_SERIAL = 200,
    RTCM_BASE_TEXT = 32,
    RTCM_STATION_INFO_BYTES = 28179,
};

class CRTCMBaseStation {
public:
    CRTCMBaseStation();
    virtual ~CRTCMBaseStation() {}

    // Empties the observations; week, seconds and the station block stay,
    // and the seconds become the last published time. Entries past the
    // count must be zero already (writers fill from the count up).
    void ClearObservations();
    // As constructed: station ID 9999, seconds -1.0, all else zero.
    void Reset();
    void CopyEpoch(StBaseObsEpoch_t* destination) const;

    // Descriptor text of the epoch (at most 32 characters, NUL-terminated).
    void Text(int offset, char* out, int size) const;
    // Stores up to 32 characters at a descriptor field; the rest of the
    // field is cleared.
    void SetText(int offset, const char* text, int count);

    uint8_t          m_ucRecvSystems;
    uint32_t         m_uiReserved;
    StBaseObsEpoch_t m_stEpoch;
    double           m_dLastPublished;
    unsigned char    m_aucStationInfo[RTCM_STATION_INFO_BYTES];
};

// State shared by the four observation decoders (one per program).
extern uint8_t g_ucRecvSysMask;    // systems whose legacy message arrived for this epoch
extern uint8_t g_ucExpectSysMask;  // systems expected in every epoch
extern int32_t g_iIncompleteEpochs;
extern double  g_dLastGpsObsTime;  // s of week; 604801.0: none
extern int32_t g_iRtcmLeapSeconds; // GPS - UTC
extern int32_t g_iNoStationPosition;
// Back to the program-start values (for a restart of decoding and tests).
void ResetRtcmDecoderGlobals();

// Epoch-completion step of the legacy messages: the system joins both masks;
// when all expected systems arrived the epoch is complete.
void MarkSystemReceived(CRTCMObsOutput* output, uint8_t systemBit);

// Refreshes the approximate ranges for the station of the table at the
// station epoch's time: 1, or 0 when a pointer is missing or no time is set.
int UpdateApproxRangeTable(StApproxRangeTable_t* table);

// URA index 0-15 to its variance (m^2); any other index 0.
double UraIndexToVariance(int index);

#endif // ZOL_RTCM_RTCMBASESTATION_H
