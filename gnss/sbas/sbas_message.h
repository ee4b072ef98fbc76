// Decoded SBAS L1 messages.
//
// A 250-bit SBAS message (8-bit preamble, 6-bit type, 212 data bits, 24-bit
// CRC) is decoded into the record of its type: 32-bit little-endian words,
// word 0 the PRN of the broadcasting GEO, the other fields in message order as
// integers in the units of the broadcast (type 9 alone carries floats in SI
// units). These are the records the SBAS message stores keep and the SBAS
// logs print; the correction store applies the scale factors.
#pragma once

#include <cstddef>
#include <cstdint>

// Type 1: PRN mask. Mask position j (1-210) is bit 7 - ((j - 1) % 8) of
// aucMask[(j - 1) / 8].
struct StSbasPrnMaskMsg_t {
    uint32_t uiPrn;
    uint8_t aucMask[27];
    uint8_t ucUnused;
    uint32_t uiIodp;
};
static_assert(sizeof(StSbasPrnMaskMsg_t) == 36, "type 1 record");

// Types 2-5: fast corrections (0.125 m) and UDREIs of 13 mask slots.
struct StSbasFastCorrMsg_t {
    uint32_t uiPrn;
    uint32_t uiIodf;
    uint32_t uiIodp;
    int32_t aiFc[13];
    uint32_t auiUdrei[13];
};
static_assert(sizeof(StSbasFastCorrMsg_t) == 116, "types 2-5 record");

// Type 6: integrity information.
struct StSbasIntegrityMsg_t {
    uint32_t uiPrn;
    uint32_t auiIodf[4];    // IODF of types 2, 3, 4, 5
    uint32_t auiUdrei[51];  // mask slots 1-51
    uint32_t uiReserved;
};
static_assert(sizeof(StSbasIntegrityMsg_t) == 228, "type 6 record");

// Type 7: fast-correction degradation factors.
struct StSbasDegradationMsg_t {
    uint32_t uiPrn;
    uint32_t uiSystemLatency;  // t_lat, s
    uint32_t uiIodp;
    uint32_t uiSpare;
    uint32_t auiAi[51];        // degradation factor indicator per mask slot
};
static_assert(sizeof(StSbasDegradationMsg_t) == 220, "type 7 record");

// Type 9: GEO navigation message; position, velocity, acceleration in
// metres, m/s, m/s^2 and the clock terms in s, s/s.
struct StSbasGeoNavMsg_t {
    uint32_t uiPrn;
    uint32_t uiIodn;  // the 8 reserved bits ahead of t0
    uint32_t uiT0;    // 16 s
    uint32_t uiUra;
    double dX, dY, dZ;
    double dXdot, dYdot, dZdot;
    double dXacc, dYacc, dZacc;
    double dAGf0, dAGf1;
};
static_assert(sizeof(StSbasGeoNavMsg_t) == 104, "type 9 record");

// Type 10: degradation parameters, raw indicators in message order.
struct StSbasDegradationParamMsg_t {
    uint32_t uiPrn;
    uint32_t uiBrrc, uiCltcLsb, uiCltcV1, uiIltcV1, uiCltcV0, uiIltcV0;
    uint32_t uiCgeoLsb, uiCgeoV, uiIgeo, uiCer, uiCionoStep, uiIiono;
    uint32_t uiCionoRamp, uiRssUdre, uiRssIono, uiCcovariance;
};
static_assert(sizeof(StSbasDegradationParamMsg_t) == 68, "type 10 record");

// Type 12: SBAS network time / UTC offset parameters.
struct StSbasTimeOffsetMsg_t {
    uint32_t uiPrn;
    int32_t iA1Snt;      // 2^-50 s/s
    int32_t iA0Snt;      // 2^-30 s
    uint32_t uiT0t;      // 2^12 s
    uint32_t uiWnT;
    int32_t iDtLs;       // s
    uint32_t uiWnLsf;
    uint32_t uiDn;
    int32_t iDtLsf;      // s
    uint32_t uiUtcStandard;
    uint32_t uiGpsTow;   // s
    uint32_t uiGpsWeek;
    uint32_t uiGlonassIndicator;
};
static_assert(sizeof(StSbasTimeOffsetMsg_t) == 52, "type 12 record");

// Type 17: GEO almanacs.
struct StSbasGeoAlmanac_t {
    uint16_t usDataId;
    uint16_t usPrn;
    uint32_t uiHealth;
    int32_t iX, iY;   // 2600 m
    int32_t iZ;       // 26000 m
    int32_t iXdot, iYdot;  // 10 m/s
    int32_t iZdot;    // 40 m/s
};
static_assert(sizeof(StSbasGeoAlmanac_t) == 32, "type 17 block");
struct StSbasGeoAlmanacMsg_t {
    uint32_t uiPrn;
    uint32_t uiT0;  // 64 s
    StSbasGeoAlmanac_t astAlm[3];
    uint32_t uiReserved;
};
static_assert(sizeof(StSbasGeoAlmanacMsg_t) == 108, "type 17 record");

// Type 18: IGP mask of one band; IGP bit j (1-201) is bit 7 - ((j - 1) % 8)
// of aucMask[(j - 1) / 8].
struct StSbasIgpMaskMsg_t {
    uint32_t uiPrn;
    uint32_t uiNumBands;
    uint32_t uiBand;
    uint32_t uiIodi;
    uint8_t aucMask[26];
    uint8_t aucPad[2];
    uint32_t uiSpare;
};
static_assert(sizeof(StSbasIgpMaskMsg_t) == 48, "type 18 record");

// Long-term half of types 24 and 25 (106 bits). With velocity code 1 it
// carries one satellite with rates; with velocity code 0 two satellites
// without, the second in the words that code 1 uses for the rates.
struct StSbasLongTermHalf_t {
    uint32_t uiVelocityCode;
    uint32_t uiMaskNo;    // PRN mask number 1-51 (0: none)
    uint32_t uiIode;
    int32_t iDx, iDy, iDz;  // 0.125 m
    int32_t iDaf0;        // 2^-31 s
    uint32_t uiMaskNo2;   // code 0: second satellite's mask number
    uint32_t uiIode2;     // code 0: its IODE
    int32_t iDxdot;       // code 1: 2^-11 m/s;  code 0: second dx (0.125 m)
    int32_t iDydot;       // code 1: 2^-11 m/s;  code 0: second dy
    int32_t iDzdot;       // code 1: 2^-11 m/s;  code 0: second dz
    int32_t iDaf1;        // code 1: 2^-39 s/s;  code 0: second daf0 (2^-31 s)
    uint32_t uiT0;        // code 1: 16 s
    uint32_t uiIodp;
    uint32_t uiSpare;
};
static_assert(sizeof(StSbasLongTermHalf_t) == 64, "long-term half");

// Type 24: mixed fast and long-term corrections.
struct StSbasMixedCorrMsg_t {
    uint32_t uiPrn;
    int32_t aiFc[6];
    uint32_t auiUdrei[6];
    uint32_t uiIodp;
    uint32_t uiBlockId;
    uint32_t uiIodf;
    uint32_t uiSpare;
    StSbasLongTermHalf_t stHalf;
};
static_assert(sizeof(StSbasMixedCorrMsg_t) == 132, "type 24 record");

// Type 25: long-term corrections, two halves.
struct StSbasLongTermMsg_t {
    uint32_t uiPrn;
    StSbasLongTermHalf_t astHalf[2];
};
static_assert(sizeof(StSbasLongTermMsg_t) == 132, "type 25 record");

// Type 26: ionospheric delays of one block of 15 IGPs.
struct StSbasIgpDelay_t {
    uint32_t uiGivd;   // 0.125 m
    uint32_t uiGivei;
};
struct StSbasIonoDelayMsg_t {
    uint32_t uiPrn;
    uint32_t uiBand;
    uint32_t uiBlock;
    uint32_t uiReserved;
    StSbasIgpDelay_t astIgp[15];
    uint32_t uiIodi;
    uint32_t uiSpare;
};
static_assert(sizeof(StSbasIonoDelayMsg_t) == 144, "type 26 record");

// Type 28: clock-ephemeris covariance matrix of two satellites.
struct StSbasCovarianceBlock_t {
    uint16_t usMaskNo;
    uint16_t usScale;
    uint16_t usE11, usE22, usE33, usE44;
    int16_t sE12, sE13, sE14, sE23, sE24, sE34;
};
struct StSbasCovarianceMsg_t {
    uint32_t uiPrn;
    uint32_t uiIodp;
    StSbasCovarianceBlock_t astBlock[2];
};
static_assert(sizeof(StSbasCovarianceMsg_t) == 56, "type 28 record");

// One decoded message: the record of its type (the largest is 228 bytes)
// and the GPS time of its reception.
union UnSbasRecord_t {
    uint32_t auiWord[57];
    StSbasPrnMaskMsg_t stMask;
    StSbasFastCorrMsg_t stFast;
    StSbasIntegrityMsg_t stIntegrity;
    StSbasDegradationMsg_t stDegradation;
    StSbasGeoNavMsg_t stGeoNav;
    StSbasDegradationParamMsg_t stDegradationParam;
    StSbasTimeOffsetMsg_t stTimeOffset;
    StSbasGeoAlmanacMsg_t stGeoAlmanac;
    StSbasIgpMaskMsg_t stIgpMask;
    StSbasMixedCorrMsg_t stMixed;
    StSbasLongTermMsg_t stLongTerm;
    StSbasIonoDelayMsg_t stIonoDelay;
    StSbasCovarianceMsg_t stCovariance;
};
static_assert(sizeof(UnSbasRecord_t) >= 228, "room for the largest record");

struct StSbasMessage_t {
    UnSbasRecord_t unRecord;
    uint16_t usWeek;       // GPS week of reception
    uint16_t usReserved;
    uint32_t uiMsOfWeek;   // GPS milliseconds of week of reception
};

enum ESbasDecodeResult_t {
    SBAS_DECODE_OK = 0,
    SBAS_DECODE_UNKNOWN_TYPE = 1,   // well-formed, but a type without a record here
    SBAS_DECODE_BAD_ARGUMENT = 2,   // null pointer
    SBAS_DECODE_TOO_SHORT = 3,      // fewer than the 226 bits ahead of the CRC
    SBAS_DECODE_BAD_PREAMBLE = 4,   // not an L1 preamble (0x53, 0x9A, 0xC6)
};

// Bits of a message ahead of its CRC: preamble, type and data.
enum : uint32_t { SBAS_MSG_PAYLOAD_BITS = 226, SBAS_MSG_BITS = 250 };

// Decodes the message whose bits start, most significant bit first, at
// pucBits; uiNumBits is the number of valid bits there (226 for a message
// without its CRC, 250 with it). No bit at or beyond uiNumBits is ever read.
// Fills *pstOut (record, week, milliseconds) and *piType (the message type,
// also for SBAS_DECODE_UNKNOWN_TYPE). Types decoded: 0 (no record beyond the
// PRN), 1-7, 9, 10, 12, 17, 18, 24-26 and 28.
int SbasDecodeMessage(const uint8_t* pucBits, uint32_t uiNumBits, uint32_t uiPrn, uint16_t usWeek,
                      uint32_t uiMsOfWeek, StSbasMessage_t* pstOut, int* piType);

// Bytes of the record of a message type (0 for a type without a record).
size_t SbasRecordSize(int type);
