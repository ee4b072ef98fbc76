// RTCM 3 output of a reference station. Encode turns one observation epoch
// into the per-epoch state (satellite list, legacy observation tables, MSM
// values, BDS parts); the writers then frame the messages a port asked for
// from that state, the station settings and the broadcast ephemerides. Every
// payload is written with the one bit writer (bits/BitIO.h) into the frame
// buffer: 0xD3, six zero bits, 10-bit length, payload, CRC-24Q.
#ifndef ZOL_RTCM_RTCM3_RTCM3ENCODER_H
#define ZOL_RTCM_RTCM3_RTCM3ENCODER_H

#include <cstddef>
#include <cstdint>

#include "rtcm/bits/BitIO.h"
#include "rtcm/bits/RTCMBit.h"
#include "gnss/coord/Coord.h"
#include "common/device/Oem4Header.h"
#include "gnss/ephem/EphemRecords.h"
#include "gnss/obs/ObsRecords.h"
#include "rtcm/station/RTCMLockTables.h"

class CEphemeris;

enum {
    RTCM3_ENC_SATS = 70,       // list entries per epoch
    RTCM3_ENC_SATNUM = 224,    // satellite numbers 0-223 (SBAS PRN 120-158 share 111-160, never used otherwise)
    RTCM3_ENC_SLOTS = 5,       // signal slots per satellite
    RTCM3_PORT_LOGS = 600,     // entries of a port's log list
    RTCM3_MAX_PAYLOAD = 1023,  // bytes
    RTCM3_FRAME_OVERHEAD = 6,  // header 3, CRC 3
};

// The systems of the MSM writers.
enum ERtcm3MsmSys_t { MSM_GPS = 0, MSM_GLO, MSM_GAL, MSM_QZS, MSM_BDS, MSM_SBAS, MSM_SYSTEMS };

// One entry of the served port's log list: log identifier and ONTIME period.
struct StRtcm3PortLog_t {
    int32_t  iLogId;
    uint32_t uiPeriodMs;
};

// The base-antenna record of BASEANTENNAMODEL.
struct StRtcm3BaseAntenna_t {
    char     acDescriptor[31]; // at most 30 characters, zero-terminated
    char     acSerial[31];
    uint8_t  ucSetupId;
    uint8_t  ucType;           // 0 NO, 1 USER
    uint32_t uiValid;          // non-zero once the command was given
};
static_assert(sizeof(StRtcm3BaseAntenna_t) == 68, "base-antenna record is 68 bytes");

// The receiver's product texts of message 1033.
struct StRtcm3ProductInfo_t {
    char szModel[32];
    char szAppVersion[32];
    char szBasebandVersion[32];
    char szSerial[32];
};

// Frames a payload of `bits` bits (written at byte 3 of `frame`): header and
// CRC-24Q. The frame length, or 0 when the payload exceeds 1023 bytes.
int Rtcm3FinishFrame(uint8_t* frame, size_t bits);
// Frames what a bit writer wrote from bit 24 of `buf` and copies the frame
// to `out`: its length, or 0 when the writer failed or the frame does not fit
// `capacity`.
int Rtcm3FinishWriter(uint8_t* out, int capacity, uint8_t* buf, const CBitWriter& w);
// URA variance (m^2) to its 4-bit index: exact match with the table, else 0.
int UraVarianceToIndex(double variance);

// The binary GLONASS ephemeris record of log RTCM1020B: the 28-byte header
// (from the template, message 902, body 69 bytes), the body and its CRC-32.
enum { RTCM1020B_BODY_BYTES = 69, RTCM1020B_RECORD_BYTES = 28 + 69 + 4 };
// Writes the record of one GLONASS satellite (38-61); the day numbers come
// from the template's week and milliseconds. 101, or 0 without room or for
// another satellite.
int WriteGlo1020bRecord(uint8_t* out, int capacity, const OEM4_BINARY_HEADER& headerTemplate, const StGloEphem_t& e,
                        int leapSeconds);

class CRTCMMsgV31Encoder : public CRTCMMsgEncoder {
public:
    CRTCMMsgV31Encoder();

    // One epoch. Nothing changes when the epoch or the store is missing or
    // the epoch claims more than 200 observations.
    void Encode(const StRangeEpoch_t* epoch, const CEphemeris* ephem, const CCoord* ref, StRTCMLockTables_t* locks);

    // CRC-24Q over the 3 header bytes and the payload, stored behind them;
    // returns the CRC.
    static uint32_t AppendCrc24q(size_t payloadBits, uint8_t* frame);

    // Legacy observation messages.
    int Encode1001(uint8_t* out, int capacity) { return EncodeGpsLegacy(out, capacity, 1001); }
    int Encode1002(uint8_t* out, int capacity) { return EncodeGpsLegacy(out, capacity, 1002); }
    int Encode1003(uint8_t* out, int capacity) { return EncodeGpsLegacy(out, capacity, 1003); }
    int Encode1004(uint8_t* out, int capacity) { return EncodeGpsLegacy(out, capacity, 1004); }
    int Encode1009(uint8_t* out, int capacity) { return EncodeGloLegacy(out, capacity, 1009); }
    int Encode1010(uint8_t* out, int capacity) { return EncodeGloLegacy(out, capacity, 1010); }
    int Encode1011(uint8_t* out, int capacity) { return EncodeGloLegacy(out, capacity, 1011); }
    int Encode1012(uint8_t* out, int capacity) { return EncodeGloLegacy(out, capacity, 1012); }
    // 1104 is SBAS MSM4 in RTCM 10403.
    int Encode1104(uint8_t* out, int capacity) { return EncodeMsm(out, capacity, MSM_SBAS, 4, 0); }

    // Station and descriptor messages.
    int Encode1005(uint8_t* out, int capacity) { return EncodeStation(out, capacity, 1005); }
    int Encode1006(uint8_t* out, int capacity) { return EncodeStation(out, capacity, 1006); }
    int Encode1007(uint8_t* out, int capacity) { return EncodeDescriptor(out, capacity, 1007); }
    int Encode1008(uint8_t* out, int capacity) { return EncodeDescriptor(out, capacity, 1008); }
    int Encode1033(uint8_t* out, int capacity) { return EncodeDescriptor(out, capacity, 1033); }
    int Encode1013(uint8_t* out, int capacity);

    // Ephemeris messages, one satellite each (null: nothing to send).
    int Encode1019(uint8_t* out, int capacity, const StGpsEphem_t* e) { return EncodeGpsEphem(out, capacity, e, 1019); }
    int Encode1044(uint8_t* out, int capacity, const StGpsEphem_t* e) { return EncodeGpsEphem(out, capacity, e, 1044); }
    int Encode1020(uint8_t* out, int capacity, const StGloEphem_t* e);
    int Encode1042(uint8_t* out, int capacity, const StBdsEphem_t* e, int msgNumber);
    int Encode1045(uint8_t* out, int capacity, const StGalEphem_t* e) { return EncodeGalEphem(out, capacity, e, 1045); }
    int Encode1046(uint8_t* out, int capacity, const StGalEphem_t* e) { return EncodeGalEphem(out, capacity, e, 1046); }

    // BDS message 4011 of this design, one satellite (null: nothing).
    int Encode4011(uint8_t* out, int capacity, const StBdsEphem_t* e);

    // The experimental messages 29-37 (logs IGMAS29-IGMAS37). 29 and 30: a
    // BDS-3 B1C or B2a ephemeris (null: nothing). 31 and 33: the eight
    // Klobuchar coefficients of BDS and GPS. 32: the nine BDS-3 ionosphere
    // coefficients. 34: the 29-byte Galileo ionosphere record. 35: the BDS
    // SBAS clock-delta list (28-byte header, count, 16-byte entries), read
    // only as far as `listBytes`. 36 and 37: fixed frames of zero fields.
    int EncodeIgmas29(uint8_t* out, int capacity, const StBds3Ephem_t* e) { return EncodeIgmasBds3(out, capacity, e, 29); }
    int EncodeIgmas30(uint8_t* out, int capacity, const StBds3Ephem_t* e) { return EncodeIgmasBds3(out, capacity, e, 30); }
    int EncodeIgmas31(uint8_t* out, int capacity, const double klobuchar[8]) { return EncodeIgmasKlobuchar(out, capacity, klobuchar, 31); }
    int EncodeIgmas32(uint8_t* out, int capacity, const float coeff[9]);
    int EncodeIgmas33(uint8_t* out, int capacity, const double klobuchar[8]) { return EncodeIgmasKlobuchar(out, capacity, klobuchar, 33); }
    int EncodeIgmas34(uint8_t* out, int capacity, const uint8_t galIono[29]);
    int EncodeIgmas35(uint8_t* out, int capacity, const uint8_t* list, size_t listBytes);
    int EncodeIgmas36(uint8_t* out, int capacity);
    int EncodeIgmas37(uint8_t* out, int capacity);

    // MSM1-MSM7 of a system; BDS in parts 0-2.
    int EncodeMsm(uint8_t* out, int capacity, int system, int type, int part);

    // Settings (kept from epoch to epoch).
    int32_t m_iStationId;
    int32_t m_iSmoothing;
    int32_t m_iGloSmoothing;
    double  m_dAntHeight;
    double  m_dAntEast;
    double  m_dAntNorth;
    StRtcm3BaseAntenna_t m_stBaseAntenna;
    StRtcm3ProductInfo_t m_stProduct;
    // GPS - UTC seconds: the receiver's one value, handed in by the module.
    int32_t m_iLeapSeconds;
    // Receiver clock term of the epoch (m); 0 when none is known.
    double  m_dClockTerm_m;
    // The rate of the clock term (m/s), taken out of the MSM phase-range
    // rates as the term is taken out of the ranges and phases.
    double  m_dClockRate_mps;
    // Each satellite's geometric range rate at the epoch (m/s, positive when
    // the range grows), from its ephemeris and the reference position; set
    // by the module before Encode, ok 0 where none could be computed. It
    // moves code and phase over the clock term: the same kind of number every
    // epoch, also where the Doppler is missing or only estimated.
    double  m_adRangeRate_mps[RTCM3_ENC_SATNUM];
    uint8_t m_aucRangeRateOk[RTCM3_ENC_SATNUM];
    // Whether each satellite's clock term last moved with the ephemeris rate
    // (1) or the Doppler (2); 0 before its first epoch. Kept across epochs.
    uint8_t m_aucRateSource[RTCM3_ENC_SATNUM];
    // Code indicator + 1 of the L2 values each GPS/GLONASS satellite last had
    // in the legacy messages (0: none yet), kept across epochs.
    uint8_t m_aucLegacyL2Code[RTCM3_ENC_SATNUM];

    // Port state, set before each handler call.
    int32_t m_iPortLogCount;
    StRtcm3PortLog_t m_astPortLogs[RTCM3_PORT_LOGS];
    int32_t m_iClosingMsmLogId;
    int32_t m_iClosingObsLogId;

    // Epoch state.
    CCoord   m_stRefCoord;
    int32_t  m_iRefValid;
    uint16_t m_usEpochWeek;
    uint32_t m_uiEpochMs;
    uint16_t m_usSatCount;
    uint16_t m_ausSatList[RTCM3_ENC_SATS];
    uint8_t  m_aucSatSystem[RTCM3_ENC_SATS]; // system bits of the entry (2 = SBAS)

    // Legacy tables, frequency f = 0 (L1), 1 (L2), 2 (third).
    int32_t  m_aiPsrMod[RTCM3_ENC_SATS][3];
    int32_t  m_aiAmbiguity[RTCM3_ENC_SATS][3];
    double   m_adCodeRange[RTCM3_ENC_SATS][3];
    int32_t  m_aiPhaseMinusCode[RTCM3_ENC_SATS][3];
    int32_t  m_aiPhaseMinusL1Code[RTCM3_ENC_SATS][3];
    int32_t  m_aiCodeMinusL1Code[RTCM3_ENC_SATS][3];
    uint8_t  m_acCodeIndicator[RTCM3_ENC_SATS][3];
    uint16_t m_ausLockIndicator[RTCM3_ENC_SATS][3];
    uint16_t m_ausCnr[RTCM3_ENC_SATS][3];
    uint16_t m_ausGloFreqField[RTCM3_ENC_SATS][2];

    // MSM state by satellite number and slot.
    int32_t m_aiMsmIntMs[RTCM3_ENC_SATNUM];
    int32_t m_aiGloFcn[RTCM3_ENC_SATNUM];
    int32_t m_aiMsmRoughRange[RTCM3_ENC_SATNUM];
    int32_t m_aiMsmRoughRate[RTCM3_ENC_SATNUM];
    uint8_t m_acMsmCell[RTCM3_ENC_SATNUM][RTCM3_ENC_SLOTS];
    int32_t m_aiMsmFinePsr[RTCM3_ENC_SATNUM][RTCM3_ENC_SLOTS];
    int32_t m_aiMsmFinePhase[RTCM3_ENC_SATNUM][RTCM3_ENC_SLOTS];
    int32_t m_aiMsmLock[RTCM3_ENC_SATNUM][RTCM3_ENC_SLOTS];
    int32_t m_aiMsmCnr[RTCM3_ENC_SATNUM][RTCM3_ENC_SLOTS];
    int32_t m_aiMsmFineRate[RTCM3_ENC_SATNUM][RTCM3_ENC_SLOTS];
    int32_t m_aiMsmFinePsrExt[RTCM3_ENC_SATNUM][RTCM3_ENC_SLOTS];
    int32_t m_aiMsmFinePhaseExt[RTCM3_ENC_SATNUM][RTCM3_ENC_SLOTS];
    int32_t m_aiMsmLockExt[RTCM3_ENC_SATNUM][RTCM3_ENC_SLOTS];
    int32_t m_aiMsmCnrExt[RTCM3_ENC_SATNUM][RTCM3_ENC_SLOTS];
    uint8_t m_acMsmSignalOn[MSM_SYSTEMS][33]; // by signal ID 1-32
    uint16_t m_ausBdsPartSats[3];
    uint16_t m_usBdsLastSat0;
    uint16_t m_usBdsLastSat1;
    uint16_t m_usBdsPartCount;

private:
    void ResetEpoch();
    // The range rate that moves an observation over the clock term: the
    // satellite's from its ephemeris, else the observation's Doppler less the
    // clock term's rate.
    double ClockTermRate(const StRangeObs_t& o, double lambda) const;
    // Notes which of the two the satellite's clock term moves with this
    // epoch; 1 when that changed in a way that steps its ranges.
    int NoteRateSource(const StRangeObs_t& o, double lambda);
    void TakeObservation(const StRangeObs_t& o, int entry, int type, int system, const StRTCMLockTables_t* locks,
                         int slipped, bool legacyL2);
    void LegacyValues(const StRangeObs_t& o, int entry, int f, int slot, double lambda, int type,
                      const StRTCMLockTables_t* locks, int slipped);
    void MsmValues(const StRangeObs_t& o, int msmSys, int slot, int sigId, double lambda, const StRTCMLockTables_t* locks,
                   int slipped);
    void DecideBdsParts();
    int EncodeGpsLegacy(uint8_t* out, int capacity, int msg);
    int EncodeGloLegacy(uint8_t* out, int capacity, int msg);
    int EncodeStation(uint8_t* out, int capacity, int msg);
    int EncodeDescriptor(uint8_t* out, int capacity, int msg);
    int EncodeGpsEphem(uint8_t* out, int capacity, const StGpsEphem_t* e, int msg);
    int EncodeGalEphem(uint8_t* out, int capacity, const StGalEphem_t* e, int msg);
    int EncodeIgmasBds3(uint8_t* out, int capacity, const StBds3Ephem_t* e, int msg);
    int EncodeIgmasKlobuchar(uint8_t* out, int capacity, const double c[8], int msg);
    // The frame around a payload written by `w` into out + 3: 0 when the
    // writer overran or the frame does not fit `capacity`.
    static int Close(uint8_t* out, int capacity, const CBitWriter& w);
    bool MsmHeader(CBitWriter& w, int msg, int system, int part, uint64_t satMask, uint32_t sigMask) const;
    bool HasLegacyL1(int entry) const;
    int LegacySatCount(int first, int last) const;
    bool IsClosingMsm(int system) const;
};

// Satellite number of the MSM satellite ID of a system (SBAS: PRN 120-158).
int Rtcm3MsmSatNumber(int system, int id);
// The MSM signal ID and slot of an observation's signal type; false when the
// signal is not carried.
bool Rtcm3MsmSignal(int system, int type, int* slot, int* sigId, double* lambda, int gloFreqField);

#endif // ZOL_RTCM_RTCM3_RTCM3ENCODER_H
