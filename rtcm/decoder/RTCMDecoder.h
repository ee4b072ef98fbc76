// The correction-stream decoder object: routes every framed correction
// message (RTCM 3, RTCM 2.3, CMR) to its decoders, owns the state they
// share (lock tables, approximate ranges, reference station, rover time,
// correction set) and hands each complete base epoch and the current
// differential corrections to its owner's callbacks.
#ifndef ZOL_RTCM_DECODER_RTCMDECODER_H
#define ZOL_RTCM_DECODER_RTCMDECODER_H

#include <cstddef>
#include <cstdint>

#include "rtcm/rtcm3/RTCMBDSGALDecoder.h"
#include "rtcm/station/RTCMBaseStation.h"
#include "rtcm/rtcm3/RTCMGLODecoder.h"
#include "rtcm/rtcm3/RTCMGPSDecoder.h"
#include "rtcm/station/RTCMLockTables.h"
#include "rtcm/cmr/CmrDecoder.h"
#include "gnss/corr/DgpsCorrSet.h"
#include "common/device/Oem4Header.h"
#include "common/device/ZolMsg.h"
#include "common/framer/RecModule.h"
#include "gnss/obs/ObsRecords.h"
#include "rtcm/rtcm2/Rtcm23Decoder.h"
#include "gnss/time/GPSTime.h"

class CEphemeris;

// The MSM message numbers whose multiple-message bit closes an epoch: MSM1
// of GPS to MSM7 of BDS as one range, then MSM1 to MSM7 of NavIC (a stream
// may end its epoch with a system no decoder takes); and the bit of the
// multiple-message flag in an MSM body.
enum {
    RTCM_MSM_FIRST = 1071,
    RTCM_MSM_LAST = 1127,
    RTCM_MSM_NAVIC_FIRST = 1131,
    RTCM_MSM_NAVIC_LAST = 1137,
    RTCM_MSM_MULTIPLE_BIT = 54,
};

// True for a message number of the ranges above.
inline bool RtcmClosesMsmEpoch(int msg)
{
    return (msg >= RTCM_MSM_FIRST && msg <= RTCM_MSM_LAST) ||
           (msg >= RTCM_MSM_NAVIC_FIRST && msg <= RTCM_MSM_NAVIC_LAST);
}

// A base epoch on its way to the RTK engine process: bus kind 9, message ID
// 6002, body length 9032.
#pragma pack(push, 1)
struct StBaseObsEpochMsg_t {
    StBuf_t            stBuf;
    OEM4_BINARY_HEADER stHeader;
    StBaseObsEpoch_t   stEpoch;
};
#pragma pack(pop)
static_assert(sizeof(StBaseObsEpochMsg_t) == 9112, "base epoch message is 9112 bytes");
static_assert(offsetof(StBaseObsEpochMsg_t, stHeader) == 52, "StBaseObsEpochMsg_t layout");
static_assert(offsetof(StBaseObsEpochMsg_t, stEpoch) == 80, "StBaseObsEpochMsg_t layout");

enum { RTCM_BASE_EPOCH_MSG_ID = 6002 };

typedef void (*RtcmBaseEpochCallback_t)(StBaseObsEpoch_t* epoch);
typedef void (*RtcmStationInfoCallback_t)(unsigned char* block);
typedef void (*RtcmDgpsCallback_t)(StDgpsCorrSet_t* set);

class RTCMDecoder : public CRTCMObsOutput {
public:
    RTCMDecoder();
    ~RTCMDecoder() override;
    RTCMDecoder(const RTCMDecoder&) = delete;
    RTCMDecoder& operator=(const RTCMDecoder&) = delete;

    // One framed message of `length` bytes (header and payload); the payload
    // given to the decoders is bounded by the bytes that arrived and by the
    // frame's own payload length. Always 1.
    int DecodeFrame(const StRtcmFrame_t* frame, int length);

    // Hands the assembled epoch (when it holds observations) to the base
    // callback, clears it, then passes the current corrections on.
    void OnEpochComplete() override;

    // GPS - UTC for the RTCM 2.3 decoder and the GLONASS time conversions;
    // 0 is ignored.
    void SetLeapSeconds(int count);
    // Approximate ranges of the station epoch from the ephemeris store.
    int UpdateApproxRanges();
    // Where ephemerides go and the environment's base-kind word (both may be
    // null).
    void SetEphemeris(CEphemeris* ephemeris);
    void SetEnvBaseType(int32_t* baseType);

    // Kept for callers of the decoder interface; they have nothing to do.
    int PassThrough(int value) const { return value; }
    int Nothing() const { return 0; }

    RtcmBaseEpochCallback_t   m_pfnBaseEpoch;
    RtcmStationInfoCallback_t m_pfnStationInfo;
    RtcmDgpsCallback_t        m_pfnDgps;

    CRTCMGPSMsgObsV31 m_clGps;
    CRTCMGLOMsgObsV31 m_clGlo;
    CRTCMBD2MsgObsV31 m_clBds;
    CRTCMGALMsgObsV31 m_clGal;

    StRTCMLockTables_t   m_stLockTables;
    CRTCMBaseStation     m_clBaseStation;
    StApproxRangeTable_t m_stApproxRange;
    GPSTime              m_stRoverTime;

    CRTCMMsgObsCMR m_clCmr;
    CRTCMMsgObsV23 m_clRtcm23;

    StDgpsCorrHolder_t m_stCorr;

private:
    // The correction set's generation that m_stCorr holds a copy of.
    uint32_t m_uiCorrCopiedAt = 0;
    bool     m_bCorrCopied = false;

    // Whether the systems of the stream ever share an epoch time: over a
    // window of handed-out epochs, the systems seen, whether two of them had
    // observations at one time, and each system's last time (GPS/QZSS,
    // GLONASS, Galileo, BDS). Told once to the system log when they never do.
    uint8_t  m_ucWindowSystems = 0;
    bool     m_bWindowShared = false;
    int      m_iWindowEpochs = 0;
    double   m_adSystemTime[4] = {-1.0, -1.0, -1.0, -1.0};
    bool     m_bApartReported = false;

    void Wire(CRTCMDecoderObs& decoder);
    void CheckSystemsLineUp(const StBaseObsEpoch_t& epoch);
};

#endif // ZOL_RTCM_DECODER_RTCMDECODER_H
