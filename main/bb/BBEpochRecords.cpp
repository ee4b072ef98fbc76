// Per-epoch records of a package: observation epoch, visibility list,
// ionosphere sets, state blocks, version block, time header, flag and time
// record, auxiliary records, the forwarded PPS message; and the time-scale
// conversions every header written by the intake uses.
#include <cmath>
#include <cstring>

#include "main/bb/BBIntakeInternal.h"
#include "common/device/ZolMsg.h"
#include "osal/osal.h"
#include "common/util/ByteOrder.h"

using bb::ByteView;

namespace {

// Seven days of 86400 s in milliseconds. The last valid millisecond of a week is kWeekMs - 1, so
// the conversions below turn 604800000 into 0 of the next week.
constexpr int64_t kWeekMs = 604800000;

// Nothing is range-checked here: the week is cut to 16 bits and the milliseconds to 32, so a
// caller must carry week overflow before the call.
void PutWeekMs(void* pvHeader, int64_t llWeek, int64_t llMs)
{
    StoreLe<uint16_t>(pvHeader, bb::HDR_WEEK, static_cast<uint16_t>(llWeek));
    StoreLe<uint32_t>(pvHeader, bb::HDR_MS, static_cast<uint32_t>(llMs));
}

// Zeroes week and milliseconds, so a header that is reused can't keep the time of an earlier
// message, and passes back the 1 the converters return for an unusable time.
int InvalidTime(void* pvHeader)
{
    PutWeekMs(pvHeader, 0, 0);
    return 1;
}

}  // namespace

namespace bb {

// Has to run before any other header write, because it clears all 28 bytes. Message ID, length,
// week and milliseconds stay 0 until the caller fills them in.
void InitLogHeader(void* pvHeader, uint8_t ucIdle, uint8_t ucTimeStatus, int iLeapSeconds)
{
    uint8_t* h = static_cast<uint8_t*>(pvHeader);
    std::memset(h, 0, 28);
    h[0] = 0xAA;
    h[1] = 0x44;
    h[2] = 0x12;
    h[3] = 28;
    h[HDR_IDLE] = ucIdle;
    h[HDR_TIMESTATUS] = ucTimeStatus;
    StoreLe<uint16_t>(h, HDR_LEAP, static_cast<uint16_t>(iLeapSeconds));
}

// Leaves week and milliseconds at 0 and the time status unknown; a caller that has a time must
// write it afterwards.
void InitRawFrameHeader(void* pvHeader, uint16_t usMsgId, uint16_t usMsgLen, int iLeapSeconds)
{
    InitLogHeader(pvHeader, IDLE_DEFAULT, TIME_STATUS_UNKNOWN, iLeapSeconds);
    StoreLe<uint16_t>(pvHeader, HDR_MSGID, usMsgId);
    StoreLe<uint16_t>(pvHeader, HDR_MSGLEN, usMsgLen);
}

// The 64 bits are spread over two 32-bit words: bit 37 is bit 5 of word 1. Higher numbers are
// ignored, which keeps the write inside the array.
void SetCompletionBit(StBBPackage_t* pstRecord, unsigned uiBit)
{
    if (uiBit < 64) {
        pstRecord->auiCompletion[uiBit / 32] |= 1u << (uiBit % 32);
    }
}

// Adds 10 microseconds before truncating, so that a value just under a whole second counts as that
// second: 17.999995 gives 18, while 17.9 gives 17.
int64_t WholeSeconds(double dSeconds)
{
    const double t = dSeconds + 0.00001;
    // The condition is written as a negated range so that NaN fails it too. Converting NaN or a
    // value beyond int64_t is undefined in C++, hence INT64_MIN as the marker.
    if (!(t > -9.0e18 && t < 9.0e18)) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(t);
}

// Drops the fraction (7.9 gives 7). Negative, too large and NaN inputs return 0, because casting
// them directly would be undefined.
uint32_t ToU32(double dValue)
{
    if (!(dValue >= 0.0 && dValue < 4294967296.0)) {
        return 0;
    }
    return static_cast<uint32_t>(dValue);
}

// Fills the epoch header in stages: defaults, then ID and length from the message type, then time,
// and last the length and time stamp that depend on the masked observations and the package
// source.
int HandleObservation(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBPackage_t* pstRecord,
                      StRangeEpoch_t* pstEpoch, StBBIntakeContext_t* pstCtx)
{
    const StBBMsgHeader_t& m = slot.stHeader;
    const bool bTimeSet = m.sWeek > 0 || m.iMs > 0;
    void* h = &pstEpoch->stHeader;
    const int iLeap = pstCtx->piLeapSeconds ? *pstCtx->piLeapSeconds : 0;
    InitLogHeader(h, IDLE_DEFAULT, TIME_STATUS_UNKNOWN, iLeap);
    SetRawFrameLogHeader(h, &m);
    uint16_t usWeek = 0;
    uint32_t uiMs = 0;
    if (m.sWeek > 0 && m.iMs >= 0) {
        usWeek = static_cast<uint16_t>(m.sWeek);
        uiMs = static_cast<uint32_t>(m.iMs);
    }
    PutWeekMs(h, usWeek, uiMs);
    // The time counts as fine only with a positive week and non-negative milliseconds; otherwise
    // usWeek is still 0 and the status stays unknown.
    pstEpoch->stHeader.ucTimeStatus = (bTimeSet && usWeek != 0) ? kTimeStatusFine : TIME_STATUS_UNKNOWN;

    // The count in the message is only a claim. It is limited to the whole observations the body
    // holds, so the mask step isn't told to read past the received bytes.
    int iCount = m.iCount;
    const int iPresent = static_cast<int>(uiBodyLen / sizeof(StRangeObs_t));
    if (iCount > iPresent) {
        iCount = iPresent;
    }
    const int iKept = ApplySignalMasks(slot.astObs, iCount, pstCtx->pstSignalMask, pstCtx->pstVisTable,
                                       pstEpoch->astObs);
    pstEpoch->uiObsCount = static_cast<uint32_t>(iKept);
    // Replaces the length SetRawFrameLogHeader derived from the unfiltered count: 44 bytes per
    // kept observation plus 4, so 10 kept give 444.
    pstEpoch->stHeader.usMsgLen = static_cast<uint16_t>(44 * iKept + 4);

    // A package with no stream bits set in its source supplies its own time stamp and stores it. A
    // stream package reuses that stored stamp, so it depends on a non-stream package having come
    // first; without a record store it gets 0.
    uint32_t uiStamp = pstRecord->stHeader.uiWord2;
    if ((pstRecord->stHeader.ucSource & BB_SRC_STREAM_MASK) == 0) {
        if (pstCtx->pstRecords) {
            pstCtx->pstRecords->uiLastTimeStamp_ms = uiStamp;
        }
    } else {
        uiStamp = pstCtx->pstRecords ? pstCtx->pstRecords->uiLastTimeStamp_ms : 0;
    }
    pstEpoch->stHeader.uiTimeStamp_ms = uiStamp;
    return 0;
}

// Each block has its own marker word, at 20 and 48, which must equal 1. Otherwise just ucValid is
// cleared and the old values remain, so readers must test ucValid first. A body too short to hold
// a marker reads it as 0 and so invalidates that block.
int HandleStateBlocks(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBPackage_t* pstRecord)
{
    const ByteView b(slot.aucBody, uiBodyLen);
    StBBStateBlockA_t& a = pstRecord->stStateBlocks.stA;
    StBBStateBlockB_t& bl = pstRecord->stStateBlocks.stB;
    if (b.U32(20) == 1) {
        a.adF[0] = b.F32(0);
        a.adF[1] = b.F32(4);
        a.adF[2] = b.F32(8);
        b.Copy(a.aucB, 12, 5);
        a.ucValid = 1;
    } else {
        a.ucValid = 0;
    }
    if (b.U32(48) == 1) {
        bl.dD24 = b.F64(24);
        bl.dD32 = b.F64(32);
        bl.uiB45 = b.U8(45);
        bl.uiB44 = b.U8(44);
        bl.iS40 = b.I16(40);
        bl.iS42 = b.I16(42);
        bl.uiB47 = b.U8(47);
        bl.uiB46 = b.U8(46);
        bl.dD52 = b.F64(52);
        bl.dD60 = b.F64(60);
        bl.uiW68 = b.U32(68);
        bl.uiW72 = b.U32(72);
        bl.ucValid = 1;
    } else {
        bl.ucValid = 0;
    }
    return 0;
}

int HandleVersion(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBPackage_t* pstRecord,
                  StBBIntakeContext_t* pstCtx)
{
    const ByteView msg(&slot, BB_MSG_HEADER_SIZE + uiBodyLen);
    // Offsets here count from the start of the message header, not the body. The check is needed
    // because Copy would fill a short block with zeros and overwrite the stored version with it.
    if (!msg.Has(8, sizeof(StBBVersionBlock_t))) {
        return 1;
    }
    msg.Copy(&pstRecord->stVersion, 8, sizeof(StBBVersionBlock_t));
    if (pstCtx->pHost) {
        pstCtx->pHost->SetBBVersion(pstRecord->stVersion);
    }
    if (pstCtx->pstRecords) {
        pstCtx->pstRecords->stVersion = pstRecord->stVersion;
    }
    return 0;
}

// Keeps the time of the latest such message in the shared records. The leap second field is
// written as 0, and the status is fine from week 1 on.
int HandleTimeHeader(const StBBMsgSlot_t& slot, StBBPackage_t* pstRecord, StBBIntakeContext_t* pstCtx)
{
    if (pstCtx->pstRecords == nullptr) {
        return 1;
    }
    const StBBMsgHeader_t& m = slot.stHeader;
    void* h = &pstCtx->pstRecords->stTimeHeader;
    const uint8_t ucIdle = pstCtx->pucSystemRecord ? pstCtx->pucSystemRecord[0] : 0;
    InitLogHeader(h, ucIdle, m.sWeek >= 1 ? kTimeStatusFine : TIME_STATUS_UNKNOWN, 0);
    PutWeekMs(h, m.sWeek, m.iMs);
    StoreLe<uint32_t>(h, HDR_TIMESTAMP, pstRecord->stHeader.uiWord2);
    return 0;
}

// The record is marked valid whatever the body length; bytes the body lacks are stored as 0.
int HandleFlagTime(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBPackage_t* pstRecord)
{
    const ByteView b(slot.aucBody, uiBodyLen);
    b.Copy(pstRecord->stFlagTime.aucData, 0, sizeof(pstRecord->stFlagTime.aucData));
    pstRecord->stFlagTime.ucValid = 1;
    vl_SysLog(0, "Sec:%d, Flag:%d, Time:%d\r\n", slot.stHeader.iMs / 1000, b.U8(0), static_cast<int>(b.U32(4)));
    return 0;
}

int HandleAuxRecord(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBIntakeContext_t* pstCtx)
{
    if (pstCtx->pstRecords == nullptr) {
        return 1;
    }
    const ByteView msg(&slot, BB_MSG_HEADER_SIZE + uiBodyLen);
    // Byte 9 selects the record: 0 goes to the first, anything else to the second. The copy starts
    // at byte 8, so the selector is stored along with the data.
    const int iWhich = msg.U8(9) == 0 ? 0 : 1;
    msg.Copy(pstCtx->pstRecords->aucAux[iWhich], 8, sizeof(pstCtx->pstRecords->aucAux[0]));
    return 0;
}

}  // namespace bb

// Touches only header length, message ID and message length, so it can run before or after the
// time is written. An unlisted message type returns 0 and leaves the header as it was.
int SetRawFrameLogHeader(void* pvHeader, const StBBMsgHeader_t* pstMsg)
{
    if (pvHeader == nullptr || pstMsg == nullptr) {
        return 2;
    }
    uint16_t usId = 0;
    uint32_t uiLen = 0;
    switch (pstMsg->ucMsgId) {
    case BBMSG_RANGE: {
        int32_t iCount = pstMsg->iCount;
        // Clamping keeps the length calculation in range: a count of -3 gives length 4, and one
        // above BB_MAX_OBS gives the length of a full epoch.
        if (iCount < 0) iCount = 0;
        if (iCount > static_cast<int32_t>(BB_MAX_OBS)) iCount = BB_MAX_OBS;
        usId = 43;
        uiLen = 44u * static_cast<uint32_t>(iCount) + 4;
        break;
    }
    case BBMSG_RAWGPSSUBFRAME: usId = 25; uiLen = 48; break;
    case BBMSG_RAWGLOSTRING: usId = 722; uiLen = 14; break;
    case BBMSG_RAWBD2SUBFRAME: usId = 1046; uiLen = 44; break;
    case BBMSG_RAWGALSUBFRAME: usId = 1128; uiLen = 44; break;
    case BBMSG_RAWQZSSSUBFRAME: usId = 96; uiLen = 44; break;
    case BBMSG_RAWBD3SUBFRAME: usId = 11406; uiLen = 128; break;
    case BBMSG_RAWGLOEPHSTRING: usId = 792; uiLen = 68; break;
    case BBMSG_RAWGPSCNAVSUBFRAME: usId = 1066; uiLen = 50; break;
    default:
        return 0;
    }
    uint8_t* h = static_cast<uint8_t*>(pvHeader);
    h[3] = 28;
    StoreLe<uint16_t>(h, bb::HDR_MSGID, usId);
    StoreLe<uint16_t>(h, bb::HDR_MSGLEN, static_cast<uint16_t>(uiLen));
    return 0;
}

// The message already carries GPS week and milliseconds, so they are copied unchanged. Both must
// be above 0; otherwise the header time is zeroed and 1 returned.
int GpsFrameTimeToGpsTime(const StBBMsgHeader_t* pstMsg, void* pvHeader)
{
    if (pstMsg == nullptr || pvHeader == nullptr) {
        return 2;
    }
    if (!(pstMsg->sWeek > 0 && pstMsg->iMs > 0)) {
        return InvalidTime(pvHeader);
    }
    PutWeekMs(pvHeader, pstMsg->sWeek, pstMsg->iMs);
    return 0;
}

int GalTimeToGpsTime(const StBBMsgHeader_t* pstMsg, void* pvHeader)
{
    if (pstMsg == nullptr || pvHeader == nullptr) {
        return 2;
    }
    if (!(pstMsg->sWeek > 0 && pstMsg->iMs > 0)) {
        return InvalidTime(pvHeader);
    }
    // Galileo week 0 is GPS week 1024, and the seconds of the week agree. Week 200 with 604800000
    // ms becomes week 1225, 0 ms.
    int64_t llWeek = static_cast<int64_t>(pstMsg->sWeek) + 1024;
    int64_t llMs = pstMsg->iMs;
    if (llMs > kWeekMs - 1) {
        llWeek += 1;
        llMs -= kWeekMs;
    }
    PutWeekMs(pvHeader, llWeek, llMs);
    return 0;
}

int BdsTimeToGpsTime(const StBBMsgHeader_t* pstMsg, void* pvHeader)
{
    if (pstMsg == nullptr || pvHeader == nullptr) {
        return 2;
    }
    if (!(pstMsg->sWeek > 0 && pstMsg->iMs > 0)) {
        return InvalidTime(pvHeader);
    }
    // BeiDou week 0 is GPS week 1356 and its clock runs 14 s behind GPS. Week 800 with 604790000
    // ms becomes 604804000 ms, which carries to week 2157, 4000 ms.
    int64_t llWeek = static_cast<int64_t>(pstMsg->sWeek) + 1356;
    int64_t llMs = static_cast<int64_t>(pstMsg->iMs) + 14000;
    if (llMs > kWeekMs - 1) {
        llWeek += 1;
        llMs -= kWeekMs;
    }
    PutWeekMs(pvHeader, llWeek, llMs);
    return 0;
}

int GloTimeToGpsTime(const StBBMsgHeader_t* pstMsg, void* pvHeader, int iLeapSeconds)
{
    if (pstMsg == nullptr || pvHeader == nullptr) {
        return 2;
    }
    // For GLONASS, sWeek holds the number of the four-year interval and sDay the day within it,
    // counted from 1.
    const int64_t llN4 = pstMsg->sWeek;
    const int64_t llNt = pstMsg->sDay;
    if (!(llN4 >= 0 && llNt >= 0 && pstMsg->iMs >= 0)) {
        return InvalidTime(pvHeader);
    }
    // Days since 1 January 2008, two days into GPS week 1460; GLONASS time
    // runs 3 hours ahead of UTC.
    const int64_t llDays = (llN4 - 4) * 1461 + llNt - 1;
    int64_t llWeek = llDays / 7 + 1460;
    // 162000 s is the two-day offset less the 3 hours; leap seconds lead from UTC to GPS. Interval
    // 8, day 1, 0 ms, 18 leap seconds: 5844 days give week 2294, remainder 6, so 680418 s, which
    // carries to week 2295, 75618 s. The sum stays below two weeks, so one carry is enough.
    int64_t llMs = ((llDays % 7) * 86400 + iLeapSeconds + 162000) * 1000 + pstMsg->iMs;
    if (llMs > kWeekMs - 1) {
        llWeek += 1;
        llMs -= kWeekMs;
    }
    PutWeekMs(pvHeader, llWeek, llMs);
    return 0;
}

// Writes from iStart on, so a list can be built from several messages by passing the previous
// uiCount. An early return for bad arguments leaves the list untouched; a stop inside the loop
// keeps the entries already written and still updates uiCount.
int AppendSatVisibility(const StBBMsgSlot_t* pstSlot, uint32_t uiBodyLen, StSatVisList_t* pstList, int iStart)
{
    if (pstSlot == nullptr || pstList == nullptr) {
        return 2;
    }
    const StBBMsgHeader_t& m = pstSlot->stHeader;
    if (m.iCount < 1 || m.iCount > 32 || iStart < 0 || iStart >= static_cast<int>(BB_SATVIS_MAX)) {
        return 1;
    }
    const ByteView b(pstSlot->aucBody, uiBodyLen);
    uint32_t uiCount = static_cast<uint32_t>(iStart);
    int iResult = 0;
    for (int i = 0; i < m.iCount; ++i) {
        const uint32_t off = static_cast<uint32_t>(i) * 20;
        // A body shorter than its count ends the loop without an error, keeping the complete
        // 20-byte entries.
        if (!b.Has(off, 20)) {
            break;
        }
        if ((b.U8(off + 1) & 0x04) == 0) {
            continue;
        }
        const unsigned uiSat = b.U8(off);
        if (uiSat >= 224) {
            vl_SysLog(0, "Week:%d, Sec:%d, PRN %d Bigger MAX_PRN\r\n", m.sWeek, m.iMs / 1000, uiSat);
            iResult = 2;
            break;
        }
        if (uiCount >= BB_SATVIS_MAX) {
            vl_SysLog(0, "Week:%d, Sec:%d, Sat Num is more than MAX_CHAN\r\n", m.sWeek, m.iMs / 1000);
            iResult = 1;
            break;
        }
        StSatVisEntry_t& e = pstList->astEntry[uiCount];
        std::memset(&e, 0, sizeof(e));
        e.usSatIndex = static_cast<uint16_t>(uiSat);
        e.usValue = m.ucMsgId == BBMSG_SATVIS_1 ? b.U16(off + 2) : 0;
        e.dElevation_deg = b.F64(off + 4);
        e.dAzimuth_deg = b.F64(off + 12);
        ++uiCount;
    }
    pstList->uiCount = uiCount;
    return iResult;
}

// The two parts are independent, with marker words at 56 and 84. A part whose marker isn't 1 keeps
// its earlier values, flag and valid byte, so the set accumulates over calls.
int CopyIonoSet10(const uint8_t* pucBody, uint32_t uiBodyLen, StBBIonoSet10_t* pstSet)
{
    if (pucBody == nullptr || pstSet == nullptr) {
        return 2;
    }
    const ByteView b(pucBody, uiBodyLen);
    if (b.U32(56) == 1) {
        pstSet->dF52 = b.F32(52);
        pstSet->dF48 = b.F32(48);
        for (int i = 0; i < 9; ++i) {
            pstSet->adCoef[i] = b.F32(4 * i);
        }
        pstSet->dF36 = b.F32(36);
        pstSet->dI40 = b.I32(40);
        pstSet->dF44 = b.F32(44);
        pstSet->uiFlags |= 1u;
        pstSet->ucValid1 = 1;
    }
    if (b.U32(84) == 1) {
        pstSet->auiBlock2[0] = b.U32(60);
        pstSet->auiBlock2[1] = b.U32(64);
        pstSet->auiBlock2[2] = b.U32(68);
        pstSet->auiBlock2[3] = b.U32(72);
        // Single bytes widened to words; the source order is 78, 83, 81, 82, not ascending.
        pstSet->auiBlock2[4] = b.U8(78);
        pstSet->auiBlock2[5] = b.U8(83);
        pstSet->auiBlock2[6] = b.U8(81);
        pstSet->auiBlock2[7] = b.U8(82);
        pstSet->uiFlags |= 2u;
        pstSet->ucValid2 = 1;
    }
    return 0;
}

// Builds a fixed 160-byte buffer: the StBuf_t header, a 28-byte log header, then 18 message words.
// The whole array is sent, with the unused tail zero. A null host still returns 0.
int ForwardBBPpsMsg(const uint8_t* pucMsg, uint32_t uiMsgLen, const OEM4_BINARY_HEADER* pstTemplate,
                    IBBIntakeHost* pHost)
{
    if (pucMsg == nullptr) {
        return 2;
    }
    const ByteView m(pucMsg, uiMsgLen);
    uint8_t aucOut[160] = {};
    StBuf_t stBuf{};
    stBuf.uiSize = sizeof(aucOut);
    stBuf.uiType = ECommDataTyp_BBPPS;
    std::strncpy(stBuf.szDevName, "ZOLMain", sizeof(stBuf.szDevName) - 1);
    std::memcpy(aucOut, &stBuf, sizeof(stBuf));
    uint8_t* body = aucOut + ZOL_BUF_HEADER_SIZE;
    if (pstTemplate != nullptr) {
        std::memcpy(body, pstTemplate, 28);
    }
    // Before the first epoch the template has no time yet: the record then
    // takes the message's own week and milliseconds, so that it is never
    // logged as week 0.
    OEM4_BINARY_HEADER stHeader;
    // Works on a local copy because body points into a byte array, which needn't be aligned for
    // the header struct.
    std::memcpy(&stHeader, body, sizeof(stHeader));
    if (stHeader.usWeek == 0 && m.Size() >= 12) {
        stHeader.ucSync[0] = 0xAA;
        stHeader.ucSync[1] = 0x44;
        stHeader.ucSync[2] = 0x12;
        stHeader.ucHeaderLen = 28;
        stHeader.usWeek = m.U16(4);
        stHeader.uiMs = m.U32(8);
        std::memcpy(body, &stHeader, sizeof(stHeader));
    }
    // Source offsets of the forwarded words, packed without gaps after the header: the word at 72
    // is the thirteenth and lands at 28 + 12 * 4 = 76. Words beyond a short message become 0.
    static const uint32_t kFieldOffsets[] = {8, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60, 64, 72, 76, 80, 84, 88, 92};
    uint32_t uiOut = 28;
    for (uint32_t uiOff : kFieldOffsets) {
        StoreLe<uint32_t>(body + uiOut, m.U32(uiOff));
        uiOut += 4;
    }
    if (pHost != nullptr) {
        pHost->SendPpsMessage(aucOut, sizeof(aucOut));
    }
    return 0;
}
