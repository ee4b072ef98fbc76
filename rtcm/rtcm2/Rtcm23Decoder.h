// RTCM 2.3 input of a rover: differential corrections (types 1, 9, 31, 34
// and the system's own 41, 42) into a correction set, station positions
// (3, 24, 32), and base observation epochs assembled from types 18 and 19.
#ifndef ZOL_RTCM_RTCM2_RTCM23DECODER_H
#define ZOL_RTCM_RTCM2_RTCM23DECODER_H

#include <cstddef>
#include <cstdint>

#include "gnss/chan/ChannelMap.h"
#include "rtcm/bits/RTCMBit.h"
#include "gnss/corr/DgpsCorrSet.h"
#include "gnss/obs/ObsRecords.h"
#include "rtcm/rtcm2/Rtcm23Msg.h"
#include "gnss/time/GPSTime.h"

class CEphemeris;
class CRTCMMsgV23;

// Kinds of an epoch (type 18 carrier, type 19 pseudorange, per system and frequency).
enum {
    RTCM23_KIND_GPS_L1_CARRIER = 0x01,
    RTCM23_KIND_GPS_L2_CARRIER = 0x02,
    RTCM23_KIND_GPS_L1_RANGE = 0x04,
    RTCM23_KIND_GPS_L2_RANGE = 0x08,
    RTCM23_KIND_GLO_L1_CARRIER = 0x10,
    RTCM23_KIND_GLO_L2_CARRIER = 0x20,
    RTCM23_KIND_GLO_L1_RANGE = 0x40,
    RTCM23_KIND_GLO_L2_RANGE = 0x80,
};

// The 14-bit PRC value of types 41/42 that marks a correction not to be used
// (the most negative value; no usable correction reaches it).
constexpr int RTCM23_TYPE41_DO_NOT_USE = -8192;

// The shared records come through the decoder base: the reference-station
// record whose epoch receives the published base epochs, the output, the
// approximate ranges (reset when the station moves) and the receiver time
// (week 0: none yet).
class CRTCMMsgObsV23 : public CRTCMDecoderObs {
public:
    enum { CHANNELS = 70 };

    CRTCMMsgObsV23();
    ~CRTCMMsgObsV23() override = default;
    CRTCMMsgObsV23(const CRTCMMsgObsV23&) = delete;
    CRTCMMsgObsV23& operator=(const CRTCMMsgObsV23&) = delete;

    // GLONASS satellites need a healthy ephemeris for their frequency.
    void SetEphemeris(const CEphemeris* pEphem) { m_pclEphem = pEphem; }

    // One message payload (data words, three bytes each); the message number
    // is taken from the payload.
    void Decode(const unsigned char* payload, int length, int msgNumber) override;
    // The same, answering the type handled, 0 for a type without handler, -1
    // for a payload that does not hold the message its header announces.
    int DecodeMessage(const uint8_t* payload, size_t length);
    // A holder's payload of protocol 1 (RTCM 2.3); others are ignored.
    int OnPayload(const CRTCMMsgV23& frame);

    // GPS - UTC seconds for the GLONASS time tags (18 unless told otherwise).
    void SetLeapSeconds(int32_t iLeap) { m_iLeapSeconds = iLeap; }

    const StDgpsCorrSet_t& CorrSet() const { return m_stCorr.stSet; }
    StDgpsCorrHolder_t& CorrHolder()
    {
        ++m_uiCorrGeneration;
        return m_stCorr;
    }
    // Moves on whenever the correction set may have changed (a correction
    // message handled, or the holder handed out for writing): a copy taken
    // at one count still equals the set while the count stays.
    uint32_t CorrGeneration() const { return m_uiCorrGeneration; }
    const StStationBlock_t& Station() const { return m_stStation; }
    uint8_t Kinds() const { return m_ucKinds; }
    uint8_t LastKinds() const { return m_ucLastKinds; }
    double EpochInterval() const { return m_dInterval; }

    int HandleType1(const uint8_t* p, size_t n) { return HandleDiff(p, n, false, false); }
    int HandleType9(const uint8_t* p, size_t n) { return HandleDiff(p, n, false, true); }
    int HandleType31(const uint8_t* p, size_t n) { return HandleDiff(p, n, true, false); }
    int HandleType34(const uint8_t* p, size_t n) { return HandleDiff(p, n, true, true); }
    int HandleType41(const uint8_t* p, size_t n) { return HandleSystemSet(p, n, false); }
    int HandleType42(const uint8_t* p, size_t n) { return HandleSystemSet(p, n, true); }
    int HandleType3(const uint8_t* p, size_t n) { return HandleStation(p, n, 3); }
    int HandleType24(const uint8_t* p, size_t n) { return HandleStation(p, n, 24); }
    int HandleType32(const uint8_t* p, size_t n) { return HandleStation(p, n, 32); }
    int HandleType18(const uint8_t* p, size_t n);
    int HandleType19(const uint8_t* p, size_t n);
    void FlushBaseEpoch();

private:
    struct StChanState_t {
        float fLockTime;
        uint16_t usLoss;
        int16_t sWrap;
        double dLastPhase;
    };

    int HandleDiff(const uint8_t* p, size_t n, bool glonass, bool partial);
    int HandleSystemSet(const uint8_t* p, size_t n, bool partial);
    int HandleStation(const uint8_t* p, size_t n, int type);
    void ResetObservationState();
    void Notify();

    // Epoch time of a type 18/19 message; false without receiver time.
    bool MessageTime(int64_t zcount, int64_t tom_us, bool glonass, GPSTime* pOut) const;
    // Steps 4 and 5 of the epoch bookkeeping (new time, flush); idx 0 type 18, 1 type 19.
    void AdvanceEpoch(const GPSTime& t, bool glonass, int idx);
    // Satellite number of a record; 0 to skip it. *pFreq the GLONASS frequency field.
    unsigned RecordSatellite(int64_t id, bool glonass, uint16_t* pFreq) const;
    // Slot of a record; -1 to drop it. *pNext the running even slot of placement.
    static int PlaceSlot(const StBaseObsEpoch_t& buf, unsigned sat, bool l1, bool search, int* pNext);
    void StoreCarrierRecords(StBaseObsEpoch_t& buf, const CRTCMMsgV23Type18& m, int count, bool l1, bool rangesFirst);
    void StoreRangeRecords(StBaseObsEpoch_t& buf, const CRTCMMsgV23Type19& m, int count, bool l1, bool carrierFirst);
    void CheckCompletion();

    const CEphemeris* m_pclEphem;
    StBaseObsEpoch_t m_stGpsEpoch;
    StBaseObsEpoch_t m_stGloEpoch;
    StStationBlock_t m_stStation;
    GPSTime m_stPrevGps, m_stCurGps, m_stPrevGlo, m_stCurGlo;
    int32_t m_aiGloStreak[2];
    double m_dInterval;
    int32_t m_iLeapSeconds;
    uint8_t m_ucKinds;
    uint8_t m_ucLastKinds;
    StChanState_t m_astChan[2 * CHANNELS];
    StPrnChannelMap_t m_stChanMap;
    StDgpsCorrHolder_t m_stCorr;
    uint32_t m_uiCorrGeneration = 0;
    uint8_t m_aucStoredOnce[4]; // types 1, 31, 9, 34
};

// Holds one RTCM 2.3 payload of at most 2048 bytes, as a port framer hands it.
class CRTCMMsgV23 {
public:
    enum { MAX_PAYLOAD = 2048 };
    CRTCMMsgV23() { Reset(); }
    virtual ~CRTCMMsgV23() = default;
    int Input(const uint8_t* data, int length);
    int PayloadLength() const { return m_iLength; }
    const uint8_t* Payload() const { return m_aucData; }
    int IsComplete() const { return 1; }
    int FrameLength() const { return 0; }
    int ProtocolType() const { return 1; }
    int MsgType() const { return m_iType; }
    void Reset()
    {
        m_iLength = 0;
        m_iType = 0;
    }

private:
    uint8_t m_aucData[MAX_PAYLOAD];
    int m_iLength;
    int m_iType;
};

#endif
