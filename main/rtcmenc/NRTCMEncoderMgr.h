// The correction encoder module of ZOLMain: with a reference position set it
// turns each due observation epoch into RTCM 3, RTCM 2.3 and CMR output and
// publishes its 83 correction logs to the ports that asked for them.
#ifndef ZOL_MAIN_RTCMENC_NRTCMENCODERMGR_H
#define ZOL_MAIN_RTCMENC_NRTCMENCODERMGR_H

#include <cstdint>

#include "rtcm/cmr/CmrEncoder.h"
#include "logs/solution/convert/SolutionConverters.h"
#include "gnss/coord/Coord.h"
#include "main/base/module/ZolModule.h"
#include "gnss/obs/ObsRecords.h"
#include "rtcm/rtcm2/Rtcm23Encoder.h"
#include "rtcm/rtcm3/Rtcm3Encoder.h"
#include "rtcm/station/RTCMLockTables.h"

class CEphemeris;

// What every correction log handler receives as its record.
struct StCorrHandlerRecord_t {
    CRTCMMsgV31Encoder* pRtcm3;
    CRTCMMsgV23Encoder* pRtcm23;
    CRTCMCMREncoder*    pCmr;
    const CEphemeris*   pEphemeris; // the current ephemerides of the ephemeris logs
};

// Command identifiers the module acts on.
enum {
    NRTCM_CMD_MODE = 7,
    NRTCM_CMD_FIX = 44,
    NRTCM_CMD_DGPSTXID = 144,
    NRTCM_CMD_POSAVE = 173,
    NRTCM_CMD_MOVINGBASE = 763,
    NRTCM_CMD_BASEANTENNA = 870,
    NRTCM_CMD_PSRSMOOTH = 1013,
    NRTCM_CMD_XYZPOSITION = 1020,
    NRTCM_CMD_ANTENNADELTA = 1021,
    NRTCM_CMD_HEADING = 5020,
    NRTCM_NOTIFY_REFPOS = 60015,
    NRTCM_DELAY_SLOTS = 24,
    // Room for an epoch's RTCM 2.3 observations of every system or a full
    // set of ephemerides (1032 bytes held neither).
    NRTCM_DELAY_BYTES = 8192,
};

// Log identifiers of the station logs requested once more when a reference is set.
enum { NRTCM_LOG_1005 = 788, NRTCM_LOG_1006 = 789, NRTCM_LOG_1020B = 11610 };

class CNRTCM_Encoder_Mgr : public CZolModule {
public:
    CNRTCM_Encoder_Mgr();
    ~CNRTCM_Encoder_Mgr() override;

    int Init(void*) override { return 0; }
    int Exit() override { return 0; }
    int OnNotify(int eventId, const void* record, int length) override;
    int OnCommand(StZolEnviroment_t* env, const StBuf_t* msg, int size) override;
    int OnEpochData(StZolEnviroment_t* env, StBBPackage_t* package, int arg1, int arg2) override;
    int OnRtcmData(StZolEnviroment_t*, const void*, int) override { return 0; }
    void OnTimeWentBack(StZolEnviroment_t* env, const GPSTime& stNow) override;

    // 0: corrections made and published (or no kind wanted); 1: none this epoch.
    int EncodeEpoch(StZolEnviroment_t* env);
    // Publishing loop over the module's logs; 2 without bus or buffer.
    int SendLogs(char* sendBuffer, const StRangeEpoch_t* epoch, const StCorrHandlerRecord_t* record, int length);
    // The receiver clock terms (m) of GPS, GLONASS, Galileo and BDS from the
    // epoch, the store and the reference; 299792458 where not set.
    void EstimateReceiverClock(const StRangeEpoch_t* epoch, CEphemeris* ephem, const CCoord& ref);
    // Each satellite's geometric range rate from its ephemeris and the
    // reference position, into the RTCM 3 encoder's table.
    void EstimateRangeRates(const StRangeEpoch_t* epoch, CEphemeris* ephem, const CCoord& ref);
    // The first set term of GPS, GLONASS, Galileo, BDS, else 0.
    double GetReceiverClockTerm() const;
    // The rate (m/s) of that same term, from its satellite's Doppler; 0 when none.
    double GetReceiverClockRate() const;
    // Reference from {mode 3, latitude, longitude (deg), height above the geoid (m)}; mode 0 clears it.
    void SetReferencePosition(int mode, double latDeg, double lonDeg, double height);
    void SetStationIds(int64_t id);

    CRTCMMsgV31Encoder m_clRtcm3;
    CRTCMMsgV23Encoder m_clRtcm23;
    CRTCMCMREncoder    m_clCmr;
    StCorrHandlerRecord_t m_stHandlerRecord;
    int32_t  m_iFixed;
    int32_t  m_iMoving;
    int32_t  m_iAveragedApplied;
    StStationMotion_t m_stMotion; // the moving-base reference's motion state
    int32_t  m_aiSysPresent[7]; // GPS, GLONASS, Galileo, BDS, QZSS, 0, SBAS
    CCoord   m_clRefPos;
    char     m_aacTxId[14][10];
    StRTCMLockTables_t m_stLocks;
    // One held output per log and port: outputs differ between ports (the
    // RTCM 2.3 chain, the closing MSM of the port's list).
    struct StDelayed_t {
        int32_t  iLogId;
        int32_t  iPortIndex;
        int32_t  iLength;
        uint8_t  ucChainStart; // RTCM 2.3 chain state the output was made behind
        uint16_t usMadeWeek;   // the epoch it was made at: it goes out only at
        uint32_t uiMadeMs;     // the offset behind that epoch, never later
        uint8_t  aucData[NRTCM_DELAY_BYTES];
    } m_astDelayed[NRTCM_DELAY_SLOTS];
    int32_t  m_iNextDelayed;
    const StRangeEpoch_t* m_pstEpoch;
    int32_t  m_iWantRtcm3;
    int32_t  m_iWantRtcm23;
    int32_t  m_iWantCmr;
    double   m_adClockTerm[4];
    double   m_adClockRate[4]; // m/s, beside each term
    StRangeEpoch_t m_stLocal;
    // Correction logs are requested but no reference position is set: said
    // once in the system log (again after a position came and went).
    int32_t  m_iToldNoReference = 0;
    // Per registry port: the RTCM 2.3 parity state (D29*, D30*) of the last word sent.
    uint8_t  m_aucRtcm23Wire[ZOL_LOG_PORTS_MAX];

private:
    void UpdateOutputKinds();
    // What the epochs built (lock tables, held outputs, the reference's motion,
    // the RTCM 2.3 encoder's history), as at construction: the constructor and
    // a step back of time call it.
    void ClearHistory();
    // Takes a newly finished position average as the fixed reference, once.
    void AdoptAveragedReference(StZolEnviroment_t* env);
    void RequestStationOnce();
    void PreparePort(const char* portName);
    int FindDelayed(int32_t logId, int32_t portIndex) const;
    StLogRuntime_t m_astPortRuntime[ZOL_LOG_TYPES_MAX];
};

#endif // ZOL_MAIN_RTCMENC_NRTCMENCODERMGR_H
