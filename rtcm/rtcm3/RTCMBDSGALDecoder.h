// RTCM 3 observation decoders of BDS (MSM3-
// MSM7 1123-1127) and Galileo (MSM3-MSM7 1093-1097).
#ifndef ZOL_RTCM_RTCMBDSGALDECODER_H
#define ZOL_RTCM_RTCMBDSGALDECODER_H

#include <memory>

#include "rtcm/station/RTCMBaseStation.h"
#include "rtcm/rtcm3/RTCMMsgV31.h"
#include "rtcm/rtcm3/RTCMMsgV32.h"
#include "rtcm/rtcm3/RTCMMsmView.h"

// Wavelengths (m).
extern const double kRtcmLambdaB1;
extern const double kRtcmLambdaB2;
extern const double kRtcmLambdaB3;

// MSM signal ID to wavelength and status bits (system and signal type);
// false for a signal outside the system's table.
bool BdsMsmSignal(int signalId, double* lambda, uint32_t* status);
bool GalMsmSignal(int signalId, double* lambda, uint32_t* status);


class CRTCMBD2MsgObsV31 : public CRTCMDecoderObs {
public:
    CRTCMBD2MsgObsV31();
    ~CRTCMBD2MsgObsV31() override;
    void Decode(const unsigned char* payload, int length, int msgNumber) override;

    double m_dLastBdsTime;
    rtcmmsm::MsmLeftOut m_stLeftOut; // MSM cells left out

private:
    void StoreMsm(int msg, const unsigned char* payload, int length);

    std::unique_ptr<rtcmmsm::MsmBody> m_pMsm; // the last MSM body read
};

class CRTCMGALMsgObsV31 : public CRTCMDecoderObs {
public:
    CRTCMGALMsgObsV31();
    ~CRTCMGALMsgObsV31() override;
    void Decode(const unsigned char* payload, int length, int msgNumber) override;

    double m_dLastGalTime;
    rtcmmsm::MsmLeftOut m_stLeftOut; // MSM cells left out

private:
    std::unique_ptr<rtcmmsm::MsmBody> m_pMsm; // the last MSM body read
};

#endif // ZOL_RTCM_RTCMBDSGALDECODER_H
