// DGPS correction generator: turns one epoch of a reference station's raw
// observations at a known position into pseudorange corrections, one per
// satellite and constellation, with the reference receiver's common clock
// offset estimated robustly and removed per constellation.
//
// Reference role (UpdateReference): the RTCM 2.3 encoder feeds the receiver's
// own epoch and the configured base position. Rover role (Update): the engines
// feed the base-station epoch decoded from the correction stream and merge the
// built set into their own.
#ifndef GNSS_DGPS_DGPS_H
#define GNSS_DGPS_DGPS_H

#include <cstddef>
#include <cstdint>

#include "gnss/chan/ChannelMap.h"
#include "gnss/coord/Coord.h"
#include "gnss/corr/DgpsCorrSet.h"
#include "gnss/ephem/SatPos.h"
#include "gnss/iono/IonoModels.h"
#include "gnss/obs/ObsRecords.h"
#include "gnss/time/GPSTime.h"
#include "gnss/trop/TropModel.h"

class CEphemeris;

constexpr int CDGPS_MAX_OBS = 70;               // observations taken per epoch
constexpr size_t CDGPS_DEBUG_TEXT_SIZE = 2048;  // collected debug text
// Room a caller gives DebugText for the whole sentence.
constexpr size_t CDGPS_DEBUG_SENTENCE_SIZE = CDGPS_DEBUG_TEXT_SIZE + 256;

// BDS option word bits.
constexpr uint32_t CDGPS_BDS_OPT_B1 = 0x01;
constexpr uint32_t CDGPS_BDS_OPT_B2 = 0x02;
constexpr uint32_t CDGPS_BDS_OPT_NEW = 0x10;   // with 0x01 / 0x02: the BDS-3 signals only
constexpr uint32_t CDGPS_BDS_OPT_ORBIT3 = 0x20;  // BDS-3 broadcast orbits

// One observation of the converted and selected lists.
struct StDgpsObs_t {
    uint16_t usSatIndex;
    uint16_t usFreqWord;   // GLONASS frequency number + 7, Galileo second input word, else 0
    uint8_t ucSystem;      // 0 GPS, 1 GLONASS, 2 Galileo, 3 BDS
    uint8_t ucQuality;     // FlagQuality bits
    uint8_t ucBaseBits;    // the code-lock part of the quality bits
    uint8_t ucSignal;      // signal type (tracking status bits 21-25)
    double dPsr_m;
    double dAdr_cyc;
    float fDoppler_Hz;
    int32_t iCn0;          // dB-Hz, truncated
    double dWavelength_m;
    float fPsrStd_m;
    float fAdrStd_cyc;
    float fLockTime_s;
    uint32_t uiTrackStatus;
};

struct StDgpsObsList_t {
    uint32_t uiWeek;
    double dSecOfWeek;
    uint32_t uiCount;
    StDgpsObs_t astObs[CDGPS_MAX_OBS];
};

class CDGPS {
public:
    CDGPS();
    virtual ~CDGPS() = default;
    CDGPS(const CDGPS&) = delete;
    CDGPS& operator=(const CDGPS&) = delete;

    // Forgets what the epochs built (the corrections, the code smoothing, the
    // lock memory, the last epoch and identifier), as at construction; the
    // settings (frequency choices, BDS option, age limit, broadcast
    // ionosphere, debug) stay. The constructor and a step back of time call it.
    void ClearHistory();

    // Reference role. False for a count outside 1..200 and for an epoch equal
    // in time (to the millisecond) and identifier to the last one.
    bool UpdateReference(const StRangeEpoch_t& stEpoch, CEphemeris& clEphem, const CCoord& stRefPos,
                         uint32_t uiIdentifier);
    // Rover role. 1 when corrections were rebuilt, else 0.
    int Update(const StBaseObsEpoch_t& stEpoch, CEphemeris& clEphem);
    // Age of a kind's corrections at stTime: |stTime - kind time|, at most 10000 s.
    void UpdateKindAge(const GPSTime& stTime, int iKind);
    // The name the single-point engine uses for the same refresh.
    void GetKindTime(const GPSTime& stTime, int iKind) { UpdateKindAge(stTime, iKind); }

    // Take a broadcast record when its coefficients lie within the broadcast
    // ranges (true when taken or already held).
    bool SetGpsIonoParams(const StIonoParams_t& stParams);
    bool SetBdsIonoParams(const StIonoParams_t& stParams);
    // Request bits: non-zero asks the rover role to rebuild even when the base
    // epoch has not changed.
    void RequestRebuild(uint32_t uiBits) { m_uiDC2Update |= uiBits; }
    uint32_t PendingRebuild() const { return m_uiDC2Update; }

    void SetFrequencyChoice(int iKind, uint16_t usChoice);
    uint16_t FrequencyChoice(int iKind) const;
    void SetBdsOption(uint32_t uiOption) { m_uiBdsOption = uiOption; }
    uint32_t BdsOption() const { return m_uiBdsOption; }
    void SetDebug(bool bOn) { m_bDebug = bOn; }

    // The whole sentence "$CDGPSDEBUG,...*END\r\n" when corrections were
    // rebuilt this epoch with debug on; its length, 0 when nothing was
    // written (also when it would not fit in uSize bytes). Then empties the
    // debug text and clears the rebuilt flag.
    size_t DebugText(char* pcBuf, size_t uSize);
    void ClearUpdate();

    bool Rebuilt() const { return m_bRebuilt; }
    StDgpsCorrHolder_t& Holder() { return m_stHolder; }
    const StDgpsCorrHolder_t& Holder() const { return m_stHolder; }
    const StDgpsCorrSet_t& Set() const { return m_stHolder.stSet; }
    double KindAge(int iKind) const { return (iKind >= 0 && iKind < DGPS_KINDS) ? m_adKindAge[iKind] : 0.0; }
    const StDgpsObsList_t& ConvertedList() const { return m_stConverted; }
    const StDgpsObsList_t& SelectedList() const { return m_stSelected; }
    const char* CollectedDebugText() const { return m_acDebug; }

    // Wavelength (m) of signal type iSignal when the choice iFreqChoice of
    // system iSystem (0 GPS, 1 GLONASS, 2 Galileo, 3 BDS) takes it, else 0.
    // iGloK is the GLONASS frequency number + 7.
    static double SignalWavelength(int iSystem, int iFreqChoice, int iSignal, unsigned uSatIndex, int iGloK,
                                   uint32_t uiBdsOption);

    // Robust estimate of a kind's common bias: drops the worst value until
    // the residuals pass the chi-square test (factor 16, GLONASS 25).
    double RobustBias(int iKind, const double* pdValues, const uint16_t* pusSats, int n, double dMean,
                      int* piRemovals = nullptr);

private:
    void ConvertObservations(const StRangeObs_t* pstObs, uint32_t uiCount, uint32_t uiWeek, double dSow);
    void FlagQuality();
    int ProcessEpoch();
    void BuildCorrections(const bool abBuild[DGPS_KINDS]);
    double AtmosphereDelay(int iKind, double dLambda, StSatPos_t& stSat, double dLat, double dLon);
    bool IonoParamsInRange(const StIonoParams_t& p) const;
    void Append(const char* pcFormat, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    StDgpsCorrHolder_t m_stHolder;
    StIonoParams_t m_stGpsIono;
    StIonoParams_t m_stBdsIono;
    uint32_t m_uiIonoPresent = 0;   // bit 0 GPS, bit 1 BDS
    uint32_t m_uiDC2Update = 0;
    int m_iPolicy = 1;              // 1 rover role, 0 reference role
    uint32_t m_uiBdsOption = 0;
    uint32_t m_uiBdsOptionAtRebuild = 0;

    StPrnChannelMap_t m_stChanMap;
    CL_L1CodeSmoother m_aclSmoother[PRN_MAP_CHANNELS];
    double m_adSmoothedCode[PRN_MAP_CHANNELS];
    uint32_t m_auiSmoothCount[PRN_MAP_CHANNELS];

    double m_adLastEpoch[PRN_MAP_SATS][3];
    double m_adLastLock[PRN_MAP_SATS][3];
    float m_afLastLockSeen[PRN_MAP_SATS];

    CCoord m_stRefPos;
    CEphemeris* m_pclEphem = nullptr;

    StDgpsObsList_t m_stConverted;
    StDgpsObsList_t m_stSelected;

    GPSTime m_stEpochTime;
    uint32_t m_uiLastIdentifier = 0;
    uint16_t m_ausFreqAtRebuild[DGPS_KINDS];

    CNBTropModel m_clTrop;
    double m_dZhd_m = 0.0;
    double m_dZwd_m = 0.0;

    double m_adKindAge[DGPS_KINDS];
    StSatPos_t m_stSatPos;          // the satellite of the correction being built

    bool m_bDebug = false;
    bool m_bRebuilt = false;
    char m_acDebug[CDGPS_DEBUG_TEXT_SIZE];
    size_t m_uDebugLen = 0;
};

#endif
