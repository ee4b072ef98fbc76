// RTCM 3 observation decoder of GPS and QZSS: legacy 1001-1004 and MSM3-MSM7
// (1073-1077, QZSS 1113-1117) into the base epoch, the station messages
// 1005, 1006 and 1033 for every constellation, and every ephemeris message
// handed to the ephemeris decoding.
#ifndef ZOL_RTCM_RTCMGPSDECODER_H
#define ZOL_RTCM_RTCMGPSDECODER_H

#include <cstdint>
#include <memory>

#include "common/util/RepeatedLine.h"
#include "gnss/obs/StationStep.h"
#include "rtcm/station/RTCMBaseStation.h"
#include "rtcm/rtcm3/RTCMMsgV31.h"
#include "rtcm/rtcm3/RTCMMsgV32.h"
#include "rtcm/rtcm3/RTCMMsmView.h"

class CEphemeris;

// Wavelengths (m).
extern const double kRtcmLambdaL1;
extern const double kRtcmLambdaL2;
extern const double kRtcmLambdaL5;

// GPS/QZSS MSM signal ID to band slot (0 L1, 1 L2, 2 L5, 3 none), its status
// bits (signal type) and wavelength for a satellite ID (QZSS: its index,
// 33-37); false for a signal outside the table.
bool MsmSignalSlot(int signalId, int satId, int* band, uint32_t* status, double* lambda);

class CRTCMGPSMsgObsV31 : public CRTCMDecoderObs {
public:
    CRTCMGPSMsgObsV31();
    ~CRTCMGPSMsgObsV31() override;

    void Decode(const unsigned char* payload, int length, int msgNumber) override;
    int Hook1() override { return 0; }
    int Hook2() override { return 1; }

    // A reference position (0.0001 m units) more than 1000 m from the stored
    // one sets base type 1 unless it is already in force.
    void CheckStationJump(int64_t x, int64_t y, int64_t z);

    // Where ephemerides go and the environment's base-kind word (both may
    // stay null).
    CEphemeris* m_pEphemeris;
    int32_t*    m_piEnvBaseType;

    int32_t m_iHeadingMode;
    int32_t m_iBaseType;
    int32_t m_bNoStationPosition;
    double  m_dLastGpsTime;
    double  m_dLastQzssTime;
    // MSM cells left out (GPS; QZSS keeps a signal of no known kind).
    rtcmmsm::MsmLeftOut m_stLeftOutGps;
    rtcmmsm::MsmLeftOut m_stLeftOutQzss;
    // Ephemerides of the stream that did not fit what the receiver knows
    // (gnss/ephem/EphemFit.h): refused, counted, and said in the system log
    // at most once a minute.
    uint32_t m_uiEphemRefused;
    RepeatedLine m_clEphemRefusedLine;
    // The receiver was told its base moves (MODE MOVINGBASE): a new
    // position of the same station keeps its lock times. The station's
    // steps judge that otherwise (gnss/obs/StationStep.h); a move that
    // starts the lock times again is said (at most once a minute).
    bool m_bMovingBaseDeclared;
    StStationSteps_t m_stStationSteps;
    uint32_t m_uiLockRestarts;
    RepeatedLine m_clLockRestartLine;

private:
    StBaseObsEpoch_t* Epoch();
    bool Accept(int stationId, double t, double* lastTime);
    void BeginEpoch(StBaseObsEpoch_t& e, double t);
    void RefreshApproxRanges(double t);
    void StoreLegacy(int msg, const unsigned char* payload, int length);
    void StoreMsm(int msg, const unsigned char* payload, int length, bool qzss);
    void StoreStationPosition(const CRTCMMSGV31_1005& m);
    void Store1033(const CRTCMMSGV31_1033& m);
    void SetBaseType(int type);
    // An ephemeris message into the store when it fits.
    void TakeEphemeris(int msg, const unsigned char* payload, int length);
    StRangeObs_t* NextEntry();

    // Message objects, built once: the MSM ones are far too large for a
    // stack frame. The legacy observations are read straight from the body
    // (RTCMLegacyObsView.h).
    std::unique_ptr<CRTCMMSGV31_1006> m_p1006;
    std::unique_ptr<CRTCMMSGV31_1005> m_p1005;
    std::unique_ptr<CRTCMMSGV31_1007> m_p1007;
    std::unique_ptr<CRTCMMSGV31_1033> m_p1033;
    std::unique_ptr<rtcmmsm::MsmBody> m_pMsm; // the last MSM body read
};

#endif // ZOL_RTCM_RTCMGPSDECODER_H
