// CMR output of a reference station: each epoch is reduced to a table of at
// most 70 satellites quantised as the observation messages carry them; the
// writers frame observation (types 0, 3, 5), reference position (1) and
// description (2) messages from it.
#ifndef ZOL_RTCM_CMR_CMRENCODER_H
#define ZOL_RTCM_CMR_CMRENCODER_H

#include <cstdint>

#include "rtcm/station/RTCMLockTables.h"
#include "rtcm/cmr/CmrMsg.h"
#include "gnss/coord/Coord.h"
#include "gnss/obs/ObsRecords.h"

class CEphemeris;

// One frame: 0x02, status 0x00, type 0x93, length L, L message bytes,
// checksum (type + L + message bytes, modulo 256), 0x03.
constexpr uint8_t CMR_FRAME_START = 0x02;
constexpr uint8_t CMR_FRAME_TYPE = 0x93;
constexpr uint8_t CMR_FRAME_END = 0x03;

// Frames a message of `bytes` (at most 255) into `out`; the frame length, 0
// when it does not fit (a capacity of bytes + 5 or less).
int CmrFrameMessage(uint8_t* out, int length, const uint8_t* msg, int bytes);

class CRTCMCMREncoder {
public:
    enum { MAX_ROWS = 70, MAX_RECORDS_PER_MESSAGE = 16 };
    enum { SYS_GPS = 0, SYS_GLO = 1, SYS_GAL = 2, SYS_BDS = 3 };

    struct StRow_t {
        uint16_t usSat;
        int32_t iL1Code;
        double dL1Quantised_m;
        int32_t iL1Phase;
        uint8_t ucL1PhaseValid;
        uint8_t ucL2Present;
        int32_t iL2RangeDiff_cm;
        int32_t iL2Phase;
        uint8_t ucL2CodeValid;
        uint8_t ucL2PhaseValid;
        uint16_t usL1Slip;
        uint16_t usL2Slip;
        uint16_t usL1Snr;
        uint16_t usL2Snr;
    };

    CRTCMCMREncoder();
    virtual ~CRTCMCMREncoder() = default;
    CRTCMCMREncoder(const CRTCMCMREncoder&) = delete;
    CRTCMCMREncoder& operator=(const CRTCMCMREncoder&) = delete;

    // One observation epoch; the ephemeris store is not used. The slip
    // counters of `pLocks` are brought up to this epoch first.
    void Encode(const StRangeEpoch_t* pEpoch, CEphemeris* pEphem, const CCoord* pRefPos, StRTCMLockTables_t* pLocks);

    void SetStationId(uint32_t uiId) { m_uiStationId = uiId; }
    void SetReceiverClockTerm(double dClock_m) { m_dClock_m = dClock_m; }
    void SetLeapSeconds(int32_t iLeap) { m_iLeapSeconds = iLeap; }

    // Writers: (buffer, capacity, port) -> bytes of the frames written, 0 for nothing.
    int WriteCmrObs(uint8_t* out, int length, int port);
    int WriteCmrGloObs(uint8_t* out, int length, int port);
    int WriteCmrBdsObs(uint8_t* out, int length, int port);
    int WriteCmrRef(uint8_t* out, int length, int port);
    int WriteCmrDesc(uint8_t* out, int length, int port);

    uint16_t RowCount() const { return m_usCount; }
    const StRow_t& Row(int i) const { return m_astRow[i]; }
    // Epoch time field of a message type.
    uint32_t EpochField(int type) const;

private:
    void L1Step(StRow_t& row, const StRangeObs_t& o, const StRTCMLockTables_t* pLocks);
    void L2Step(StRow_t& row, const StRangeObs_t& o, const StRTCMLockTables_t* pLocks);
    int WriteObs(uint8_t* out, int length, unsigned first, unsigned last, unsigned offset, int type, int sys,
                 bool emptyMessage);
    void RefHeader(CMRRefHeader& h, int type) const;

    uint16_t m_usCount;
    uint32_t m_uiMsOfWeek;
    uint16_t m_ausClockValid[4];
    int16_t m_asClockOffset[4];
    StRow_t m_astRow[MAX_ROWS];
    uint32_t m_uiStationId;
    const CCoord* m_pclRefPos;
    double m_dClock_m;
    int32_t m_iLeapSeconds;
};

// Carrier wavelengths (m) of the CMR codecs; k the GLONASS frequency field
// (channel + 7).
double CmrL1Wavelength(unsigned sat, int k);
double CmrL2Wavelength(unsigned sat, int k);

#endif
