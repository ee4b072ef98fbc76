// Compact binary frames of the best solution for links of low bandwidth:
// PRU (position), VEL (velocity), DRU (position change since the last whole
// second), POS (position, time and quality), GPN (error statistics), each
// 0xFE, three tag letters, payload, sum check byte, 0xFF; and ODOCODEB
// (speed, local date and time, odometer direction; 24 bytes closed by a
// CRC-32). Every handler takes the best-solution record (StBestSolution_t).
#ifndef ZOL_LOGS_COMPACT_COMPACTFRAMES_H
#define ZOL_LOGS_COMPACT_COMPACTFRAMES_H

#include <cstdint>

#include "modules/records/best/BestSolution.h"
#include "main/base/registry/LogRequestTable.h"

#define ZOL_LOG_PRU 8007
#define ZOL_LOG_VEL 8008
#define ZOL_LOG_DRU 8009
#define ZOL_LOG_POS 8010
#define ZOL_LOG_GPN 8011
#define ZOL_LOG_ODOCODEB 1070

constexpr int PRU_PAYLOAD = 8;
constexpr int VEL_PAYLOAD = 8;
constexpr int DRU_PAYLOAD = 8;
constexpr int POS_PAYLOAD = 51;
constexpr int GPN_PAYLOAD = 15;
constexpr int ODOCODE_FRAME = 24;

// Tenths of a second since the start of GPS time, modulo 250.
uint8_t CompactSequence(uint16_t usWeek, uint32_t uiMs);

// The leap seconds the time-of-day outputs subtract: the receiver's count
// when it is at least 18 (else, with a system-log line, the baseband's
// count when above 17, else 18).
int LeapSecondsOrDefault(int iReceiverCount, int iBasebandCount);

// Payload builders (zeroed first); `header` is the epoch's binary header or
// null. They are what the handlers frame.
void BuildPruPayload(const StBestSolution_t& rec, uint8_t out[PRU_PAYLOAD]);
void BuildVelPayload(const StBestSolution_t& rec, const OEM4_BINARY_HEADER* header, uint8_t out[VEL_PAYLOAD]);
void BuildPosPayload(const StBestSolution_t& rec, const OEM4_BINARY_HEADER* header, int iLeap,
                     uint8_t out[POS_PAYLOAD]);
void BuildGpnPayload(const StBestSolution_t& rec, const OEM4_BINARY_HEADER* header, uint8_t out[GPN_PAYLOAD]);
// The frame from the velocity block and the epoch header; false when the
// velocity is not computed.
bool BuildOdoCodeFrame(const StBestSolution_t& rec, const OEM4_BINARY_HEADER& header, int iLeap, uint16_t usDirection,
                       uint8_t out[ODOCODE_FRAME]);

// The DRU reference: position and time of the last whole-second epoch, kept
// for the process (one reference whichever port asks).
struct StDruReference_t {
    double dTime_s;
    double dLat_deg;
    double dLon_deg;
};
void BuildDruPayload(const StBestSolution_t& rec, const OEM4_BINARY_HEADER* header, StDruReference_t* ref,
                     uint8_t out[DRU_PAYLOAD]);
void ResetDruReference();

#define ZOL_COMPACT_HANDLER(name)                                                                                  \
    int name(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,                          \
             const StLogTypeEntry_t* entry)

ZOL_COMPACT_HANDLER(Log_PRU);
ZOL_COMPACT_HANDLER(Log_VEL);
ZOL_COMPACT_HANDLER(Log_DRU);
ZOL_COMPACT_HANDLER(Log_POS);
ZOL_COMPACT_HANDLER(Log_GPN);
ZOL_COMPACT_HANDLER(Log_ODOCODEB);

#undef ZOL_COMPACT_HANDLER

#endif // ZOL_LOGS_COMPACT_COMPACTFRAMES_H
