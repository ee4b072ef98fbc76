// RTCM 3 observation decoder of GLONASS: legacy 1009-1012 and MSM3-MSM7
// (1083-1087) into the base epoch, times converted from GLONASS time of day.
#ifndef ZOL_RTCM_RTCMGLODECODER_H
#define ZOL_RTCM_RTCMGLODECODER_H

#include <memory>

#include "rtcm/station/RTCMBaseStation.h"
#include "rtcm/rtcm3/RTCMMsgEphem.h"
#include "rtcm/rtcm3/RTCMMsgV31.h"
#include "rtcm/rtcm3/RTCMMsgV32.h"
#include "rtcm/rtcm3/RTCMMsmView.h"

class CEphemeris;

// GLONASS wavelengths (m) of channel code m = channel + 7.
double GloLambdaL1(int code);
double GloLambdaL2(int code);

// GLONASS MSM signal ID to signal type (L1 C/A 0, L2 C/A 1, L2 P 5); false
// for a signal without one of its own.
bool GloMsmSignal(int signalId, uint32_t* type);

struct StGloChannel_t {
    uint16_t usSatIndex;
    uint16_t usChannelCode; // channel + 7
    int32_t  iValid;
};

class CRTCMGLOMsgObsV31 : public CRTCMDecoderObs {
public:
    CRTCMGLOMsgObsV31();
    ~CRTCMGLOMsgObsV31() override;

    void Decode(const unsigned char* payload, int length, int msgNumber) override;

    // GLONASS time of day (ms) to GPS seconds of week against the pending
    // GPS observation time (or the rover time); consumes the pending time.
    double GloTimeOfDayToGps(int64_t todMs);

    // Ephemeris store for the frequency channels (may stay null).
    CEphemeris*    m_pEphemeris;
    StGloChannel_t m_astGloChannel[24];
    double         m_dLastGloTime;
    // What the system log has been told once: MSM cells left out for want of
    // a frequency channel, and a GLONASS epoch time no other system has.
    bool           m_bNoChannelReported = false;
    bool           m_bOffEpochReported = false;
    // MSM cells left out: L1 P (ID 3) and the other signals no slot takes.
    rtcmmsm::MsmLeftOut m_stLeftOut;

private:
    StBaseObsEpoch_t* Epoch();
    bool Accept(int stationId, double t, bool duplicateTest, bool refresh);
    void BeginEpoch(StBaseObsEpoch_t& e, double t);
    void StoreLegacy(int msg, const unsigned char* payload, int length);
    void StoreMsm(int msg, const unsigned char* payload, int length);
    int ChannelCode(int sat) const;
    void ReportNoChannel(int msg, int stationId, int cells);
    StRangeObs_t* NextEntry();

    // The legacy observations are read straight from the body
    // (RTCMLegacyObsView.h).
    std::unique_ptr<CRTCMMSGV31_1020> m_p1020;
    std::unique_ptr<rtcmmsm::MsmBody> m_pMsm; // the last MSM body read
};

#endif // ZOL_RTCM_RTCMGLODECODER_H
