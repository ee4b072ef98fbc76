// RTCM 2.3 output of a reference station: corrections (types 1, 9, 31, 34 and
// the system's own 41, 42), station position (3, 32) and the uncorrected
// carrier phases and pseudoranges for RTK (18, 19). Encode digests one epoch;
// the writers build messages from it and hand out the port's packed bytes.
#ifndef ZOL_RTCM_RTCM2_RTCM23ENCODER_H
#define ZOL_RTCM_RTCM2_RTCM23ENCODER_H

#include <cstdint>

#include "gnss/chan/ChannelMap.h"
#include "gnss/coord/Coord.h"
#include "gnss/dgps/DGPS.h"
#include "gnss/obs/ObsRecords.h"
#include "rtcm/rtcm2/Rtcm23Msg.h"
#include "rtcm/rtcm2/Rtcm23StreamOut.h"

class CEphemeris;
struct StIonoParams_t;

class CRTCMMsgV23Encoder {
public:
    enum { CHANNELS = PRN_MAP_CHANNELS, GROUPS = 4, SEQ_PORTS = 21 };
    enum { GROUP_GPS_L1 = 0, GROUP_GPS_L2 = 1, GROUP_GLO_L1 = 2, GROUP_GLO_L2 = 3 };
    enum { TIME_GPS = 0, TIME_GLO = 1, TIME_BDS = 2 };

    CRTCMMsgV23Encoder();
    virtual ~CRTCMMsgV23Encoder() = default;
    CRTCMMsgV23Encoder(const CRTCMMsgV23Encoder&) = delete;
    CRTCMMsgV23Encoder& operator=(const CRTCMMsgV23Encoder&) = delete;

    // One observation epoch of the receiver, with the ephemeris store and the
    // reference position (kept by pointer for the station messages).
    void Encode(const StRangeEpoch_t* pEpoch, CEphemeris& clEphem, const CCoord* pRefPos);
    // What the epochs built (lock times and losses, sequence numbers, the
    // partial-set cursors, the corrections' history), as at construction:
    // the constructor and a step back of time call it. Settings stay.
    void ClearHistory();

    void SetStationId(uint32_t uiId) { m_uiStationId = uiId; }
    uint32_t StationId() const { return m_uiStationId; }
    // The receiver clock term of this epoch, metres.
    void SetReceiverClockTerm(double dClock_m) { m_dClock_m = dClock_m; }
    // The broadcast ionosphere record handed to the correction computation.
    void SetIonoSource(const StIonoParams_t* pIono) { m_pstIono = pIono; }

    // GPS - UTC seconds for the GLONASS time tags (18 unless told otherwise).
    void SetLeapSeconds(int32_t iLeap) { m_iLeapSeconds = iLeap; }

    void ComputeZCounts(uint32_t uiMsOfWeek);
    uint32_t ZCount(int system) const { return m_auiTime[2 * system]; }
    uint32_t Microseconds(int system) const { return m_auiTime[2 * system + 1]; }

    // Writers: (output, capacity, port slot 0-20) -> bytes placed, 0 for nothing.
    int WriteType1(uint8_t* out, int length, int port);
    int WriteType9(uint8_t* out, int length, int port);
    int WriteType31(uint8_t* out, int length, int port);
    int WriteType34(uint8_t* out, int length, int port);
    int WriteType3(uint8_t* out, int length, int port);
    int WriteType32(uint8_t* out, int length, int port);
    int WriteType41Gps(uint8_t* out, int length, int port);
    int WriteType41Glonass(uint8_t* out, int length, int port);
    int WriteType41Bds(uint8_t* out, int length, int port);
    int WriteType42(uint8_t* out, int length, int port);
    int WriteRtcm1819(uint8_t* out, int length, int port);

    // The corrections the writers send (filled by Encode).
    CDGPS& Dgps() { return m_clDgps; }
    const CRTCMMsgV23Type19& RangeGroup(int g) const { return m_aclRange[g]; }
    const CRTCMMsgV23Type18& CarrierGroup(int g) const { return m_aclCarrier[g]; }
    CRTCMV23StreamOut& Stream() { return m_clStream; }

    // The partial-set cursors shared by every encoder and port.
    static int s_iType9Cursor;
    static int s_iType34Cursor;
    static int s_iType42Cursor;

private:
    struct StSatList_t {
        int iCount;
        unsigned auSat[RTCM23_MAX_RECORDS];
    };

    bool ValidPort(int port) const { return port >= 0 && port < SEQ_PORTS; }
    unsigned NextSeq(int port);
    // Header, then encode and append 6 + 3N bytes to the port's stream.
    void AppendMessage(CRTCMMsgV23Base& m, int type, uint32_t zcount, int words, int health, int port);
    void ListRange(unsigned first, unsigned last, int max, StSatList_t* out) const;
    void ListPartial(int* cursor, unsigned first, unsigned last, int probes, StSatList_t* out) const;
    int WriteDiff(uint8_t* out, int length, int port, int type, const StSatList_t& sats);
    int WriteStation(uint8_t* out, int length, int port, int type);
    int WriteSystemSet(uint8_t* out, int length, int port, int type, int code, const StSatList_t& sats);
    void PackRangeMessage(int group, int port);
    void PackCarrierMessage(int group, int port, bool last);

    uint32_t m_auiTime[6];
    CRTCMMsgV23Type19 m_aclRange[GROUPS];
    CRTCMMsgV23Type18 m_aclCarrier[GROUPS];
    uint32_t m_uiStationId;
    const CCoord* m_pclRefPos;
    int32_t m_iLeapSeconds;
    float m_afLockTime[2 * CHANNELS];
    uint16_t m_ausLoss[2 * CHANNELS];
    StPrnChannelMap_t m_stChanMap;
    CRTCMV23StreamOut m_clStream;
    CDGPS m_clDgps;
    uint32_t m_auiSeq[SEQ_PORTS];
    double m_dClock_m;
    const StIonoParams_t* m_pstIono;
};

#endif
