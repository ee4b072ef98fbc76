// CMR input of a rover: observation messages (types 0, 3, 5) appended to the
// shared base epoch, the reference position (type 1); the description
// (type 2) is read and dropped.
#ifndef RTCM_ENCODE_CMR_CMRDECODER_H
#define RTCM_ENCODE_CMR_CMRDECODER_H

#include <cstddef>
#include <cstdint>

#include "cmr/CmrLock.h"
#include "cmr/CmrMsg.h"
#include "codec/BaseEpochOutput.h"
#include "obs/ObsRecords.h"
#include "time/GPSTime.h"

class CEphemeris;

// Approximate ranges from the base station to the satellites at the base
// epoch, which resolve the whole light-milliseconds the CMR code leaves out.
class CCmrRangeSource {
public:
    virtual ~CCmrRangeSource() = default;
    // Range (m) of the satellite; false when the table has none.
    virtual bool ApproxRange(unsigned uSat, double* pRange_m) const = 0;
    // Recomputes the table for the base epoch now in force.
    virtual void Update() = 0;
    // True when the table no longer fits the time (seconds of week).
    virtual bool IsStale(double dSecOfWeek) const = 0;
    // Empties the table (entries and time).
    virtual void Clear() = 0;
};

// Approximate range plus the value's offset within one light-millisecond,
// the offset brought into +-half a light-millisecond.
double CmrPseudorangeModulo(double dApprox_m, double dValue_m);

class CRTCMMsgObsCMR {
public:
    enum { SYS_GPS = 4, SYS_GLO = 2, SYS_BDS = 1 };

    CRTCMMsgObsCMR();
    virtual ~CRTCMMsgObsCMR() = default;
    CRTCMMsgObsCMR(const CRTCMMsgObsCMR&) = delete;
    CRTCMMsgObsCMR& operator=(const CRTCMMsgObsCMR&) = delete;

    // The shared records: lock table, the base epoch and its system mask,
    // the owner, the approximate ranges, the receiver time (week 0: none)
    // and the ephemeris store. Any may be null.
    void Attach(StCmrLockTable_t* pLocks, StBaseObsEpoch_t* pBase, uint8_t* pSysMask, CBaseEpochOutput* pOutput,
                CCmrRangeSource* pRanges, const GPSTime* pRxTime, const CEphemeris* pEphem);
    void SetLeapSeconds(int32_t iLeap) { m_iLeapSeconds = iLeap; }

    // One CMR message (from its version and station byte on). Returns the
    // type handled, -1 when the message is shorter than its fields, 0 for a
    // type without handler.
    int Decode(const uint8_t* payload, size_t length);

    // Folds an epoch time (s) into the 240-s window around the receiver time:
    // seconds and week.
    static void FoldTime(double t, double tref, int week, double* pT, int* pWeek);

    bool ReferenceKnown() const { return m_bRefKnown; }
    uint8_t SystemsReceived() const { return m_ucReceived; }
    uint8_t SystemsExpected() const { return m_ucExpected; }

private:
    int Observations(const CMRMsgType0& m, int sys);
    void Reference(const CMRMsgType1& m);
    void Notify();

    StCmrLockTable_t* m_pstLocks;
    StBaseObsEpoch_t* m_pstBase;
    uint8_t* m_pucSysMask;
    CBaseEpochOutput* m_pclOutput;
    CCmrRangeSource* m_pclRanges;
    const GPSTime* m_pstRxTime;
    const CEphemeris* m_pclEphem;
    bool m_bRefKnown;
    bool m_bRangesValid;
    uint8_t m_ucReceived;
    uint8_t m_ucExpected;
    uint8_t m_ucShortEpochs;
    int32_t m_iLeapSeconds;
    CMRMsgType0 m_clObsMsg; // the observation message being decoded (large: kept, not on the stack)
};

#endif
