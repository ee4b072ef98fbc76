// Helpers shared by the intake's source files (not part of its interface).
#ifndef MAIN_BB_BBINTAKEINTERNAL_H
#define MAIN_BB_BBINTAKEINTERNAL_H

#include <cstdint>

#include "main/bb/BBBytes.h"
#include "common/device/Oem4Header.h"
#include "main/bb/BBIntake.h"

namespace bb {

// Byte offsets in a 28-byte binary log header.
constexpr uint32_t HDR_MSGID = 4;
constexpr uint32_t HDR_MSGLEN = 8;
constexpr uint32_t HDR_IDLE = 12;
constexpr uint32_t HDR_TIMESTATUS = 13;
constexpr uint32_t HDR_WEEK = 14;
constexpr uint32_t HDR_MS = 16;
constexpr uint32_t HDR_TIMESTAMP = 20;
constexpr uint32_t HDR_LEAP = 26;

constexpr uint8_t TIME_STATUS_UNKNOWN = 20;
constexpr uint8_t IDLE_DEFAULT = 90;

// Clears the header and writes sync, header length, idle byte, time status
// and leap seconds; message identifier, length and time are written later.
void InitLogHeader(void* pvHeader, uint8_t ucIdle, uint8_t ucTimeStatus, int iLeapSeconds);

// Header of a raw-frame record: idle 90, time status 20, leap seconds,
// identifier and length given (length overrides the generic one).
void InitRawFrameHeader(void* pvHeader, uint16_t usMsgId, uint16_t usMsgLen, int iLeapSeconds);

inline bool GetBit(const StBBPackage_t* pstRecord, unsigned uiBit)
{
    return (pstRecord->auiCompletion[uiBit / 32] >> (uiBit % 32)) & 1u;
}
void SetCompletionBit(StBBPackage_t* pstRecord, unsigned uiBit);

// Whole seconds of a reference time, as the stores compare them; a value
// that is not a finite number compares unequal to any number.
int64_t WholeSeconds(double dSeconds);
// Safe double -> u32 (0 outside the range).
uint32_t ToU32(double dValue);

// Second-pass handlers; each returns 0 when it took its message.
int HandleObservation(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBPackage_t* pstRecord,
                      StRangeEpoch_t* pstEpoch, StBBIntakeContext_t* pstCtx);
int HandleStateBlocks(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBPackage_t* pstRecord);
int HandleVersion(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBPackage_t* pstRecord,
                  StBBIntakeContext_t* pstCtx);
int HandleTimeHeader(const StBBMsgSlot_t& slot, StBBPackage_t* pstRecord, StBBIntakeContext_t* pstCtx);
int HandleFlagTime(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBPackage_t* pstRecord);
int HandleAuxRecord(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBIntakeContext_t* pstCtx);

int HandleRawGps(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBPackage_t* pstRecord,
                 StBBIntakeContext_t* pstCtx);
int HandleRawBd2(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBPackage_t* pstRecord,
                 StBBIntakeContext_t* pstCtx);
int HandleRawBd3(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBPackage_t* pstRecord,
                 StBBIntakeContext_t* pstCtx);
int HandleRawQzss(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBPackage_t* pstRecord,
                  StBBIntakeContext_t* pstCtx);
int HandleGloEphStrings(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBIntakeContext_t* pstCtx);

int HandleBd2SbasInfo(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBIntakeContext_t* pstCtx);
int HandleWideArea(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBIntakeContext_t* pstCtx);

// First-pass store writers; pucMsg/uiAvail is the whole message as far as
// the package holds it, the count already lowered to the limit and to the
// entries present.
void StoreEphemerisEntries(const StBBMsgHeader_t& hdr, const uint8_t* pucBody, int iCount,
                           StBBIntakeContext_t* pstCtx);
// Seconds from an ephemeris record's toe to its toc (both of week, the
// nearer way round the week) and, in dSpan_s, the span a record of its
// system serves; 0 and a span of 0 for records judged by one reference
// alone (GLONASS, whose tb is both) or not here.
double ClockRefGap_s(uint8_t ucMsgId, const uint8_t* pucRecord, uint32_t uiRecordLen, double& dSpan_s);
// A GPS or QZSS ephemeris record whose reference time lies further than its
// span from the message's time (a message with a week: the receiver's time).
bool GpsEphemOfAnotherTime(const StBBMsgHeader_t& hdr, const uint8_t* pucRecord);
// A GPS ionosphere/UTC message that comes with navigation data of another
// time: the GPS ephemerides given are all of another time, or its UTC
// reference week lies beyond the reach of the message's week.
bool GpsIonoUtcOfAnotherTime(const StBBMsgHeader_t& hdr, const uint8_t* pucBody, uint32_t uiBodyLen,
                             const StBBNavStores_t& nav);
void StoreAlmanacEntries(const StBBMsgHeader_t& hdr, const uint8_t* pucBody, int iCount,
                         StBBIntakeContext_t* pstCtx);
void StoreSingleRecord(const StBBMsgHeader_t& hdr, const uint8_t* pucBody, uint32_t uiBodyLen,
                       StBBIntakeContext_t* pstCtx);
void StoreSbasMessage(const StBBMsgHeader_t& hdr, const uint8_t* pucBody, uint32_t uiBodyLen,
                      StBBIntakeContext_t* pstCtx);
void StorePassThrough(const uint8_t* pucMsg, uint32_t uiAvail, StBBIntakeContext_t* pstCtx);

}  // namespace bb

#endif
