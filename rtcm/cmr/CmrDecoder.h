// CMR input of a rover: observation messages (types 0, 3, 5) appended to the
// shared base epoch, the reference position (type 1); the description
// (type 2) is read and dropped. An epoch is handed on once every expected
// system is in and none has a full last message (more of it may follow),
// else when the next epoch begins.
#ifndef ZOL_RTCM_CMR_CMRDECODER_H
#define ZOL_RTCM_CMR_CMRDECODER_H

#include <cstddef>
#include <cstdint>

#include "common/util/RepeatedLine.h"
#include "rtcm/bits/RTCMBit.h"
#include "rtcm/cmr/CmrMsg.h"
#include "gnss/obs/ObsRecords.h"
#include "gnss/obs/StationStep.h"

class CEphemeris;

// The shared records come through the decoder base: lock tables, the
// reference-station record, the output, the approximate ranges and the
// receiver time (week 0: none yet).
class CRTCMMsgObsCMR : public CRTCMDecoderObs {
public:
    enum { SYS_GPS = 4, SYS_GLO = 2, SYS_BDS = 1 };

    CRTCMMsgObsCMR();
    ~CRTCMMsgObsCMR() override = default;
    CRTCMMsgObsCMR(const CRTCMMsgObsCMR&) = delete;
    CRTCMMsgObsCMR& operator=(const CRTCMMsgObsCMR&) = delete;

    // GLONASS satellites need a healthy ephemeris for their frequency.
    void SetEphemeris(const CEphemeris* pEphem) { m_pclEphem = pEphem; }

    // One CMR message (from its version and station byte on); the message
    // number is not used.
    void Decode(const unsigned char* payload, int length, int msgNumber) override;
    // The same, answering the type handled, -1 when the message is shorter
    // than its fields, 0 for a type without handler.
    int DecodeMessage(const uint8_t* payload, size_t length);

    // Folds an epoch time (s) into the 240-s window around the receiver time:
    // seconds and week.
    static void FoldTime(double t, double tref, int week, double* pT, int* pWeek);

    bool ReferenceKnown() const { return m_bRefKnown; }

    // The receiver was told its base moves (MODE MOVINGBASE): a new position
    // of the same station keeps its lock times. The station's steps judge
    // that otherwise (gnss/obs/StationStep.h); a move that starts the lock
    // times again is counted and said (at most once a minute).
    bool m_bMovingBaseDeclared = false;
    StStationSteps_t m_stStationSteps{0.0};
    uint32_t m_uiLockRestarts = 0;
    RepeatedLine m_clLockRestartLine;
    uint8_t SystemsReceived() const { return m_ucReceived; }
    uint8_t SystemsExpected() const { return m_ucExpected; }

private:
    int Observations(const CMRMsgType0& m, int sys);
    void Reference(const CMRMsgType1& m);
    void Notify();
    bool ApproxRange(unsigned sat, double* pRange) const;

    const CEphemeris* m_pclEphem;
    bool m_bRefKnown;
    bool m_bRangesValid;
    uint8_t m_ucReceived;
    uint8_t m_ucExpected;
    uint8_t m_ucShortEpochs;
    uint8_t m_ucOpen; // the system whose last message was full (0: none)
    CMRMsgType0 m_clObsMsg; // the observation message being decoded (large: kept, not on the stack)
};

#endif
