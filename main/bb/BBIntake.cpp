// The two passes over a baseband package and the half-epoch synthesis.
#include "main/bb/BBIntake.h"

#include <cstring>

#include "main/bb/BBIntakeInternal.h"
#include "gnss/constants/GnssConstants.h"
#include "osal/osal.h"
#include "common/util/ByteOrder.h"
#include "common/util/RepeatedLine.h"

using bb::ByteView;

namespace {

// How the first pass treats a message.
enum class Pass1 : uint8_t {
    // The treatment also decides what the second pass sees: Slot and StoreHeader raise the list's
    // counter, while Skip, Store and Debug leave no trace in the list.
    Skip,         // passed over by its length
    Slot,         // copied into the message list
    Store,        // written into a store, takes no slot
    StoreHeader,  // written into a store, its header takes a slot
    Debug,        // handed to the debug loggers, skipped by its own rule
};

// What of the body the first pass takes.
enum class Body : uint8_t {
    None,
    Entries,      // iCount entries of uiSize bytes, at most usLimit
    Fixed,        // one body of uiSize bytes
    MsgBytes,     // the first uiSize bytes of the message itself, header included
    Rest,         // length - 16 bytes
    WideArea,     // a 4-byte prefix, then iCount entries of uiSize bytes, at most usLimit
    PassThrough,
};

// Second-pass handler kinds.
enum class Pass2 : uint8_t {
    // None marks rules whose slot, if they take one, is passed over by ProcessBBPackage without
    // touching the handled count or the completion bits. Message 160 is such a case: its body is
    // copied into a slot, but no handler runs.
    None, Range, RawGps, RawGlo, RawBd2, RawGal, RawSbas, SatVis, GpsIonUtc, BdsIonUtc,
    IonoSet10, StateBlock, Version, Bd2SbasInfo, IonoSet8, WideArea, RawQzss, TimeHeader,
    IonoUtcSet, RawBd3, Pps, GloEphString, TimeFlag, AuxRecord,
};

// One row covers the ids ucFirst to ucLast, both included. For a Slot row with Entries, usLimit
// times usSize bounds what lands in a slot, so a new row's product must fit the slot body:
// ParseMessage clamps to BB_SLOT_BODY_SIZE for Body::Rest alone. The largest product among the
// slot rows is message 19, 200 * 44 = 8800 bytes. WideArea rows add 4 bytes for their prefix, as
// in 4 + 300 * 16 = 4804.
struct MsgRule {
    uint8_t ucFirst;
    uint8_t ucLast;
    Pass1 pass1;
    Body body;
    uint16_t usLimit;
    // Its meaning follows the body kind: the size of one entry for Entries and WideArea, of the
    // whole body for Fixed, and of the message with its header for MsgBytes. It is 0 where the
    // size isn't fixed by the table.
    uint16_t usSize;
    const char* pcLimitText;   // reported (level 0) when the count passes the limit
    Pass2 pass2;
    // Set in the package record when the second-pass handler returns 0. A handled message with -1
    // still counts as handled, but sets no bit through the table.
    int iBit;                  // completion bit, -1 none
};

// One table drives both passes.
const MsgRule kRules[] = {
    {19, 19, Pass1::Slot, Body::Entries, 200, 44, "RANGE ObsCount=%d", Pass2::Range, BBBIT_RANGE},
    {26, 26, Pass1::Slot, Body::Entries, 16, 48, "RAWGPSSUBFRAME ObsNum:%d\r\n", Pass2::RawGps, -1},
    {27, 27, Pass1::Slot, Body::Entries, 24, 20, "RAWGLOSTRING ObsNum:%d\r\n", Pass2::RawGlo, -1},
    {28, 28, Pass1::Slot, Body::Entries, 115, 48, "RAWBD2SUBFRAME ObsNum:%d\r\n", Pass2::RawBd2, -1},
    {29, 29, Pass1::Slot, Body::Entries, 48, 40, "RAWGALSUBFRAME ObsNum:%d\r\n", Pass2::RawGal, -1},
    {31, 31, Pass1::Slot, Body::Entries, 32, 40, "RAWSBASFRAME ObsNum:%d\r\n", Pass2::RawSbas, -1},
    {32, 35, Pass1::Slot, Body::Entries, 32, 20, nullptr, Pass2::SatVis, BBBIT_SATVIS},
    {36, 36, Pass1::Slot, Body::Fixed, 0, 64, nullptr, Pass2::GpsIonUtc, BBBIT_GPSIONUTC},
    {37, 37, Pass1::Slot, Body::Fixed, 0, 64, nullptr, Pass2::BdsIonUtc, BBBIT_BDSIONUTC},
    {38, 38, Pass1::Slot, Body::Fixed, 0, 88, nullptr, Pass2::IonoSet10, BBBIT_IONOSET10},
    {39, 39, Pass1::Slot, Body::Rest, 0, 0, nullptr, Pass2::StateBlock, BBBIT_STATEBLOCK},
    {41, 41, Pass1::Skip, Body::None, 0, 0, nullptr, Pass2::None, -1},
    {43, 43, Pass1::Debug, Body::None, 0, 0, nullptr, Pass2::None, -1},
    {45, 45, Pass1::Slot, Body::MsgBytes, 0, 52, nullptr, Pass2::Version, BBBIT_BBVERSION},
    {47, 47, Pass1::Slot, Body::Entries, 56, 8, "BD2SBASINFO ObsNum:%d\r\n", Pass2::Bd2SbasInfo, BBBIT_BD2SBASINFO},
    {61, 61, Pass1::Store, Body::Entries, 37, 228, "GPSEPH ObsNum:%d\r\n", Pass2::None, -1},
    {62, 62, Pass1::Store, Body::Entries, 63, 236, "BD2EPH ObsNum:%d\r\n", Pass2::None, -1},
    {63, 63, Pass1::Store, Body::Entries, 24, 148, "GLOEPH ObsNum:%d\r\n", Pass2::None, -1},
    {64, 64, Pass1::Store, Body::Entries, 36, 228, "GALEPH ObsNum:%d\r\n", Pass2::None, -1},
    {65, 65, Pass1::StoreHeader, Body::Fixed, 0, 36, nullptr, Pass2::None, -1},
    {66, 69, Pass1::StoreHeader, Body::Fixed, 0, 116, nullptr, Pass2::None, -1},
    {70, 70, Pass1::StoreHeader, Body::Fixed, 0, 228, nullptr, Pass2::None, -1},
    {73, 73, Pass1::StoreHeader, Body::Fixed, 0, 104, nullptr, Pass2::None, -1},
    {81, 81, Pass1::StoreHeader, Body::Fixed, 0, 108, nullptr, Pass2::None, -1},
    {82, 82, Pass1::StoreHeader, Body::Fixed, 0, 48, nullptr, Pass2::None, -1},
    {83, 84, Pass1::StoreHeader, Body::Fixed, 0, 132, nullptr, Pass2::None, -1},
    {85, 85, Pass1::StoreHeader, Body::Fixed, 0, 144, nullptr, Pass2::None, -1},
    {86, 86, Pass1::StoreHeader, Body::Fixed, 0, 56, nullptr, Pass2::None, -1},
    {89, 89, Pass1::StoreHeader, Body::Fixed, 0, 40, nullptr, Pass2::None, -1},
    {90, 90, Pass1::Slot, Body::Fixed, 0, 64, nullptr, Pass2::IonoSet8, BBBIT_IONOSET8},
    {91, 91, Pass1::Store, Body::Entries, 5, 232, "QZSSEPH ObsNum:%d\r\n", Pass2::None, -1},
    {92, 92, Pass1::Slot, Body::WideArea, 300, 16, nullptr, Pass2::WideArea, -1},
    {93, 93, Pass1::Slot, Body::WideArea, 5, 36, nullptr, Pass2::WideArea, -1},
    {94, 94, Pass1::Slot, Body::Fixed, 0, 76, nullptr, Pass2::WideArea, -1},
    {95, 95, Pass1::Slot, Body::WideArea, 300, 16, nullptr, Pass2::WideArea, -1},
    {96, 96, Pass1::Slot, Body::Entries, 56, 48, "RAWQZSSSUBFRAME ObsNum:%d\r\n", Pass2::RawQzss, BBBIT_RAWQZSS},
    {97, 97, Pass1::StoreHeader, Body::Entries, 37, 112, "GPSALM ObsNum:%d\r\n", Pass2::None, -1},
    {98, 98, Pass1::StoreHeader, Body::Entries, 63, 92, "BD2ALM ObsNum:%d\r\n", Pass2::None, -1},
    {99, 99, Pass1::StoreHeader, Body::Entries, 24, 76, "GLOALM ObsNum:%d\r\n", Pass2::None, -1},
    {100, 100, Pass1::StoreHeader, Body::Entries, 36, 100, "GALALM ObsNum:%d\r\n", Pass2::None, -1},
    {101, 101, Pass1::StoreHeader, Body::Entries, 5, 108, "QZSSALM ObsNum:%d\r\n", Pass2::None, -1},
    {102, 102, Pass1::StoreHeader, Body::Fixed, 0, 37, nullptr, Pass2::None, -1},
    {103, 103, Pass1::Slot, Body::None, 0, 0, nullptr, Pass2::TimeHeader, BBBIT_TIMEHEADER},
    {104, 104, Pass1::Store, Body::Entries, 63, 248, "BD3EPH ObsNum:%d\r\n", Pass2::None, -1},
    {105, 105, Pass1::Slot, Body::Fixed, 0, 76, nullptr, Pass2::IonoUtcSet, BBBIT_IONOUTCSET},
    {106, 106, Pass1::Slot, Body::Entries, 52, 120, "RAWBD3SUBFRAME ObsNum:%d\r\n", Pass2::RawBd3, -1},
    {146, 147, Pass1::Debug, Body::None, 0, 0, nullptr, Pass2::None, -1},
    {148, 148, Pass1::Slot, Body::MsgBytes, 0, 104, nullptr, Pass2::Pps, -1},
    {150, 150, Pass1::StoreHeader, Body::PassThrough, 0, 0, nullptr, Pass2::None, -1},
    {153, 153, Pass1::StoreHeader, Body::Entries, 63, 96, "BD3ALM ObsNum:%d\r\n", Pass2::None, -1},
    {154, 154, Pass1::StoreHeader, Body::Entries, 63, 36, "BD3SIMALM ObsNum:%d\r\n", Pass2::None, -1},
    {155, 155, Pass1::StoreHeader, Body::Fixed, 0, 20, nullptr, Pass2::None, -1},
    {156, 156, Pass1::StoreHeader, Body::Fixed, 0, 108, nullptr, Pass2::None, -1},
    {157, 157, Pass1::StoreHeader, Body::Fixed, 0, 32, nullptr, Pass2::None, -1},
    {158, 158, Pass1::Store, Body::Entries, 63, 248, "BD3EPH ObsNum:%d\r\n", Pass2::None, -1},
    {159, 159, Pass1::Slot, Body::Entries, 56, 56, "RAWGLOEPHSTRING ObsNum:%d\r\n", Pass2::GloEphString, BBBIT_RAWGLOEPHSTRING},
    {160, 160, Pass1::Slot, Body::Entries, 32, 120, "RAWGPSCNAVSUBFRAME ObsNum:%d\r\n", Pass2::None, -1},
    {161, 161, Pass1::Store, Body::Entries, 37, 264, "GPSCNAVEPHL1C ObsNum:%d\r\n", Pass2::None, -1},
    {162, 162, Pass1::Store, Body::Entries, 37, 264, "GPSCNAVEPHL5 ObsNum:%d\r\n", Pass2::None, -1},
    {163, 163, Pass1::Slot, Body::Fixed, 0, 24, nullptr, Pass2::TimeFlag, -1},
    {177, 177, Pass1::Slot, Body::MsgBytes, 0, 100, nullptr, Pass2::AuxRecord, -1},
};

// Stands for ids that no row covers. It is recognised by its address, not its contents, so message
// 41, whose row also says Skip, still counts as a known id.
const MsgRule kSkipRule = {0, 0, Pass1::Skip, Body::None, 0, 0, nullptr, Pass2::None, -1};

// Scans the rows in order and takes the first match, so overlapping ranges would be decided by
// position. The result refers to static data and stays valid; id 67 falls in the 66 to 69 row, id
// 40 in none and gets kSkipRule.
const MsgRule& FindRule(uint8_t ucId)
{
    for (const MsgRule& r : kRules) {
        if (ucId >= r.ucFirst && ucId <= r.ucLast) {
            return r;
        }
    }
    return kSkipRule;
}

bool IsKnownId(uint8_t ucId)
{
    return &FindRule(ucId) != &kSkipRule;
}

// 7 days * 86400 s * 1000 ms. Valid times of week run from 0 to one below this.
constexpr int kMaxMsOfWeek = 604800000;

// State of one first-pass walk.
struct Walk {
    const uint8_t* pucPkg;
    StBBMsgList_t* pstList;
    StBBHalfEpoch_t* pstHalf;
    StBBIntakeContext_t* pstCtx;
    bool bZeroRangeReported;
};

// Entries actually present and wanted: the header's count, lowered to the
// limit (reported with the message's text) and to the entries the message
// bytes hold (reported as a cut message).
int CountEntries(const MsgRule& rule, const StBBMsgHeader_t& hdr, uint32_t uiBodyAvail)
{
    int iCount = hdr.iCount;
    // Zero and negative counts end here, which keeps the later conversion to unsigned from turning
    // a negative count into a huge one.
    if (iCount < 1) {
        return 0;
    }
    if (rule.usLimit != 0 && iCount > rule.usLimit) {
        // Rows without a text are still capped. Of these, the visibility messages have their own
        // report and the wide-area ones are cut to the limit silently.
        if (rule.pcLimitText != nullptr) {
            vl_SysLog(0, rule.pcLimitText, iCount);
        } else if (rule.pass2 == Pass2::SatVis) {
            vl_SysLog(0, "Week:%d, Sec:%d, SATVIS ObsNum:%d > MAX_NUM, Type:%d\r\n", hdr.sWeek, hdr.iMs / 1000,
                      iCount, hdr.ucMsgId);
        }
        iCount = rule.usLimit;
    }
    const uint32_t uiPresent = rule.usSize ? uiBodyAvail / rule.usSize : 0;
    if (static_cast<uint32_t>(iCount) > uiPresent) {
        vl_SysLog(3, "BB msg %d cut: %d entries of %d bytes, %u body bytes\r\n", hdr.ucMsgId, iCount,
                  rule.usSize, uiBodyAvail);
        iCount = static_cast<int>(uiPresent);
    }
    return iCount;
}

// Observation message: QZSS renumbering, the zero-range report, the
// leap-second count and the half-epoch package.
uint32_t CopyObservations(Walk& w, const StBBMsgHeader_t& hdr, const uint8_t* pucBody, int iCount,
                          StBBMsgSlot_t& slot)
{
    StBBIntakeContext_t* ctx = w.pstCtx;
    // The shift cache holds range steps of one epoch. Clearing it for each observation message
    // keeps a satellite's second signal from picking up a step computed for an earlier epoch.
    if (ctx->pstShiftCache != nullptr) {
        std::memset(ctx->pstShiftCache, 0, sizeof(StBBShiftCache_t));
    }
    // This is written in the first pass, so the second-pass collectors that read it get this
    // package's value even when their message came before the observations.
    if (ctx->piLeapSeconds != nullptr) {
        *ctx->piLeapSeconds = hdr.ucLeapSec;
    }

    StBBHalfEpoch_t* half = w.pstHalf;
    // The extra epoch is built only when the host's minimum period is 25 ms while the baseband
    // runs at 50 ms, and only from epochs on a 10 ms grid. A time of 1050 ms qualifies and yields
    // 1075 ms; 1055 ms doesn't qualify. A missing host or period pointer turns the synthesis off.
    const bool bHalf = ctx->pHost != nullptr && ctx->pHost->GetMinPeriod() == 25 && ctx->piCurrentBBPeriod != nullptr &&
                       *ctx->piCurrentBBPeriod == 50 && hdr.iMs >= 0 && hdr.iMs % 10 == 0;
    uint8_t* pucHalfMsg = half->aucData + BB_PKG_HEADER_SIZE;
    if (bHalf) {
        // Leaves room for the package and message headers; entries are appended behind them. The
        // message header is filled in after the loop, once the kept count is known, and the
        // package header by FinishHalfEpoch.
        half->uiLength = BB_PKG_HEADER_SIZE + BB_MSG_HEADER_SIZE;   // the latest observation message wins
    }

    uint32_t uiKept = 0;
    for (int i = 0; i < iCount; ++i) {
        StRangeObs_t obs;
        // Copied to a local because the entry may sit at an unaligned address in the package, and
        // because the renumbering below must not alter the caller's bytes.
        std::memcpy(&obs, pucBody + static_cast<size_t>(i) * sizeof(StRangeObs_t), sizeof(obs));
        if (ObsSystem(obs.uiTrackStatus) == 5) {
            // For system 5, satellite numbers 193 to 197 become 33 to 37, and bits 16 to 18 of the
            // tracking status are cleared. Other numbers of that system are dropped, which is why
            // the kept count can be lower than iCount.
            if (obs.usSatIndex < 193 || obs.usSatIndex > 197) {
                continue;
            }
            obs.usSatIndex = static_cast<uint16_t>(obs.usSatIndex - 160);
            obs.uiTrackStatus &= ~(0x7u << 16);
        }
        // At most one such observation is reported per package, since the flag lives in the Walk.
        // The observation itself is still kept in the slot and in the half epoch.
        if (!w.bZeroRangeReported && (obs.dPsr == 0.0 || obs.dAdr == 0.0)) {
            // A signal tracked without carrier phase (or code) is in every
            // package while it lasts: said at once, then once a minute.
            static const char* const kZeroRange =
                "Week:%d, Sec:%d, BBRawRange dPsr=%f, dAdr=%f (%u packages with one since the last report)\r\n";
            if (ctx->pstZeroRangeLine != nullptr)
                SayRepeated(*ctx->pstZeroRangeLine, 0, kZeroRange, hdr.sWeek, hdr.iMs / 1000, obs.dPsr, obs.dAdr);
            else
                vl_SysLog(0, kZeroRange, hdr.sWeek, hdr.iMs / 1000, obs.dPsr, obs.dAdr, 1u);
            w.bZeroRangeReported = true;
        }
        std::memcpy(&slot.astObs[uiKept], &obs, sizeof(obs));
        if (bHalf) {
            StRangeObs_t shifted;
            // An observation that can't be shifted goes in unchanged rather than being left out,
            // so the half epoch holds as many entries as the slot, in the same order. That order
            // matters: the shift of a later signal may use the step cached by the satellite's
            // first one.
            if (HalfEpochShiftObs(&obs, &shifted, 50, ctx->pstShiftCache) != 1) {
                shifted = obs;
            }
            std::memcpy(half->aucData + half->uiLength, &shifted, sizeof(shifted));
            half->uiLength += sizeof(shifted);
        }
        ++uiKept;
    }

    if (bHalf) {
        // The half epoch's own header: 25 ms later (into the next week at the
        // week's end), and the count and length of the entries it holds.
        StBBMsgHeader_t h = hdr;
        // Widened to 64 bits so that adding 25 can't overflow whatever time the header carries. At
        // the week's end 604799980 becomes 604800005, which wraps to 5 ms of the next week.
        int64_t llMs = static_cast<int64_t>(hdr.iMs) + 25;
        if (llMs >= kMaxMsOfWeek) {
            llMs -= kMaxMsOfWeek;
            h.sWeek = static_cast<int16_t>(h.sWeek + 1);
        }
        h.iMs = static_cast<int32_t>(llMs);
        h.iCount = static_cast<int32_t>(uiKept);
        // Fits 16 bits because the count is capped at 200 beforehand: 16 + 200 * 44 = 8816.
        h.usMsgLen = static_cast<uint16_t>(BB_MSG_HEADER_SIZE + uiKept * sizeof(StRangeObs_t));
        std::memcpy(pucHalfMsg, &h, sizeof(h));
    }
    return uiKept;
}

// Visibility entries of the first pass: implausible elevation or azimuth is
// reported and not kept.
uint32_t CopySatVis(const StBBMsgHeader_t& hdr, const uint8_t* pucBody, int iCount, StBBMsgSlot_t& slot)
{
    // Kept entries are packed together from the start of the slot body, so with entry 1 of 3
    // rejected, entry 2 lands at offset 20. The caller must use the returned count, not the
    // header's.
    uint32_t uiKept = 0;
    for (int i = 0; i < iCount; ++i) {
        const uint8_t* e = pucBody + i * 20;
        ByteView v(e, 20);
        // A 20-byte entry has the satellite number in byte 0, the elevation in degrees at offset 4
        // and the azimuth at offset 12. Exactly 90.0 and 360.0 are accepted.
        const double dEl = v.F64(4);
        const double dAz = v.F64(12);
        if (dEl > 90.0) {
            vl_SysLog(0, "Week:%d, Sec:%d, MsgID:%d, dElevation:%.2f, PRN:%d\r\n", hdr.sWeek, hdr.iMs / 1000,
                      hdr.ucMsgId, dEl, e[0]);
            continue;
        }
        if (dAz > 360.0) {
            vl_SysLog(0, "Week:%d, Sec:%d, MsgID:%d, dAzimuth:%.2f, PRN:%d\r\n", hdr.sWeek, hdr.iMs / 1000,
                      hdr.ucMsgId, dAz, e[0]);
            continue;
        }
        std::memcpy(slot.aucBody + uiKept * 20, e, 20);
        ++uiKept;
    }
    return uiKept;
}

// One message of the first pass; pucMsg holds uiMsgBytes bytes (the whole
// message, never past the package end).
void ParseMessage(Walk& w, const uint8_t* pucMsg, uint32_t uiMsgBytes)
{
    StBBMsgHeader_t hdr;
    std::memcpy(&hdr, pucMsg, sizeof(hdr));
    const MsgRule& rule = FindRule(hdr.ucMsgId);
    StBBIntakeContext_t* ctx = w.pstCtx;
    StBBMsgList_t* list = w.pstList;
    const uint8_t* pucBody = pucMsg + BB_MSG_HEADER_SIZE;
    // Rules that read the body rely on the walk in ParseBBPackage, which ends at an ordinary
    // message shorter than its header; this difference therefore doesn't wrap below zero for them.
    const uint32_t uiBodyAvail = uiMsgBytes - BB_MSG_HEADER_SIZE;

    switch (rule.pass1) {
    case Pass1::Skip:
        return;
    case Pass1::Debug:
        if (ctx->pHost != nullptr) {
            ctx->pHost->HandleDebugMessage(pucMsg, uiMsgBytes);
        }
        return;
    case Pass1::Store: {
        // The count may come back as 0, and the store function is called even then. Since stores
        // are written during this pass, they are filled before any second-pass handler runs,
        // whatever the message order in the package.
        const int iCount = CountEntries(rule, hdr, uiBodyAvail);
        bb::StoreEphemerisEntries(hdr, pucBody, iCount, ctx);
        return;
    }
    case Pass1::Slot:
    case Pass1::StoreHeader:
        break;
    }

    // Size of what the message carries, checked before anything is stored.
    int iCount = hdr.iCount;
    uint32_t uiCopy = 0;   // body bytes into the slot
    switch (rule.body) {
    case Body::None:
        break;
    case Body::Entries:
        iCount = CountEntries(rule, hdr, uiBodyAvail);
        uiCopy = static_cast<uint32_t>(iCount) * rule.usSize;
        break;
    case Body::Fixed:
        // A longer body is accepted and its surplus ignored; a shorter one drops the whole
        // message, because a fixed record has no usable partial form.
        if (uiBodyAvail < rule.usSize) {
            vl_SysLog(3, "BB msg %d dropped: body of %u bytes, %d expected\r\n", hdr.ucMsgId, uiBodyAvail, rule.usSize);
            return;
        }
        uiCopy = rule.usSize;
        break;
    case Body::MsgBytes:
        if (uiMsgBytes < rule.usSize) {
            vl_SysLog(3, "BB msg %d dropped: %u bytes, %d expected\r\n", hdr.ucMsgId, uiMsgBytes, rule.usSize);
            return;
        }
        // The table's size includes the header, which travels separately in slot.stHeader. Message
        // 45 with 52 bytes thus copies 36 body bytes.
        uiCopy = rule.usSize - BB_MSG_HEADER_SIZE;
        break;
    case Body::Rest:
        // The one body kind whose size comes straight from the message, so it has to be clamped
        // here to what a slot can hold.
        uiCopy = uiBodyAvail < BB_SLOT_BODY_SIZE ? uiBodyAvail : BB_SLOT_BODY_SIZE;
        break;
    case Body::WideArea: {
        if (uiBodyAvail < 4) {
            vl_SysLog(3, "BB msg %d dropped: body of %u bytes\r\n", hdr.ucMsgId, uiBodyAvail);
            return;
        }
        // The prefix is taken off before counting entries and added back to the copy size. Message
        // 93 with 3 entries copies 4 + 3 * 36 = 112 bytes.
        iCount = CountEntries(rule, hdr, uiBodyAvail - 4);
        uiCopy = 4 + static_cast<uint32_t>(iCount) * rule.usSize;
        break;
    }
    case Body::PassThrough:
        if (uiMsgBytes < 32) {
            vl_SysLog(3, "BB msg %d dropped: %u bytes, 32 expected\r\n", hdr.ucMsgId, uiMsgBytes);
            return;
        }
        break;
    }

    // Store part of the store-and-header messages.
    if (rule.pass1 == Pass1::StoreHeader) {
        if (rule.body == Body::Entries) {
            bb::StoreAlmanacEntries(hdr, pucBody, iCount, ctx);
        } else if (rule.body == Body::PassThrough) {
            bb::StorePassThrough(pucMsg, uiMsgBytes, ctx);
        } else if (hdr.ucMsgId >= BBMSG_SBAS_TYPE1 && hdr.ucMsgId <= BBMSG_SBAS_89) {
            bb::StoreSbasMessage(hdr, pucBody, uiCopy, ctx);
        } else {
            bb::StoreSingleRecord(hdr, pucBody, uiCopy, ctx);
        }
        uiCopy = 0;   // only the header is listed
    }

    // The counter goes up even when no slot is free. A value above BB_MSG_SLOTS is how
    // ParseBBPackage and ProcessBBPackage learn of the overflow, so anyone indexing the slots by
    // it must clamp it first.
    const uint32_t uiIndex = list->usMsgCounter;
    list->usMsgCounter = uiIndex + 1;
    if (uiIndex >= BB_MSG_SLOTS) {
        return;   // the list is full; reported by the walk
    }
    StBBMsgSlot_t& slot = list->astSlot[uiIndex];
    slot.stHeader = hdr;
    uint32_t uiBodyLen = uiCopy;

    if (rule.pass2 == Pass2::Range) {
        const uint32_t uiKept = CopyObservations(w, hdr, pucBody, iCount, slot);
        // The header in the slot must agree with the entries behind it. With 10 observations
        // received and 2 dropped, the count becomes 8 and the body length 8 * 44 = 352.
        slot.stHeader.iCount = static_cast<int32_t>(uiKept);
        uiBodyLen = uiKept * sizeof(StRangeObs_t);
    } else if (rule.pass2 == Pass2::SatVis) {
        const uint32_t uiKept = CopySatVis(hdr, pucBody, iCount, slot);
        slot.stHeader.iCount = static_cast<int32_t>(uiKept);
        uiBodyLen = uiKept * 20;
    } else {
        if (rule.body == Body::Entries || rule.body == Body::WideArea) {
            // Replaces the received count with the capped one, so handlers that loop over iCount
            // stay within the copied entries.
            slot.stHeader.iCount = iCount;
        }
        if (rule.body == Body::MsgBytes) {
            std::memcpy(slot.aucBody, pucMsg + BB_MSG_HEADER_SIZE, uiCopy);
        } else if (uiCopy > 0) {
            std::memcpy(slot.aucBody, pucBody, uiCopy);
        }
    }
    list->auiBodyLen[uiIndex] = uiBodyLen;
}

// Check word and final header of the half-epoch package.
void FinishHalfEpoch(const uint8_t* pucPkg, StBBHalfEpoch_t* pstHalf)
{
    if (pstHalf->uiLength == 0) {
        return;
    }
    std::memcpy(pstHalf->aucData, pucPkg, BB_PKG_HEADER_SIZE);
    uint32_t uiCheck = 0;
    for (uint32_t off = 0; off + 4 <= pstHalf->uiLength; off += 4) {
        uint32_t v;
        std::memcpy(&v, pstHalf->aucData + off, 4);
        uiCheck ^= v;
    }
    std::memcpy(pstHalf->aucData + pstHalf->uiLength, &uiCheck, 4);
    pstHalf->uiLength += 4;
    std::memcpy(pstHalf->aucData + offsetof(StBBPkgHeader_t, uiTotalLen), &pstHalf->uiLength, 4);
}

// Message 36 into the GPS set, unless it comes with navigation data of
// another time: another day's set would move every position by its
// ionosphere, so the set in force stays.
int TakeGpsIonoUtc(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBIntakeContext_t* pstCtx)
{
    if (pstCtx->pstNav == nullptr) return 1;
    if (bb::GpsIonoUtcOfAnotherTime(slot.stHeader, slot.aucBody, uiBodyLen, *pstCtx->pstNav)) {
        if (pstCtx->pstOtherTimeIonoLine != nullptr)
            SayRepeated(*pstCtx->pstOtherTimeIonoLine, 3,
                        "BB: GPS ionosphere and UTC parameters of another time than the receiver's (%d/%d; UTC "
                        "reference week %u, the GPS ephemerides given %s): left out (%u left out since the last "
                        "report)\r\n",
                        slot.stHeader.sWeek, slot.stHeader.iMs / 1000,
                        static_cast<unsigned>(LoadLe<uint16_t>(slot.aucBody + 34)),
                        pstCtx->pstNav->ucGpsNavOtherTime ? "all of another time" : "of its time");
        // Leaving the set out isn't a failure: with 0, ProcessBBPackage still sets the message's
        // completion bit and counts it as handled.
        return 0;
    }
    return UpdateGpsIonoUtc(slot.aucBody, uiBodyLen, &pstCtx->pstNav->stGpsIonoUtc,
                            static_cast<uint16_t>(slot.stHeader.sWeek), static_cast<uint32_t>(slot.stHeader.iMs));
}

}  // namespace

// First pass: checks the package header, then walks the messages one by one into stores and slots.
// Returns 2 for bad arguments, 1 for a package refused as a whole, and 0 once the walk has run,
// even if it stopped early on a broken message; what was taken up to then stays. Slots are
// appended from the list's current counter, which the caller must have set to 0.
int ParseBBPackage(const uint8_t* pucPkg, int iLength, StBBMsgList_t* pstList, StBBHalfEpoch_t* pstHalf,
                   StBBIntakeContext_t* pstCtx)
{
    if (pucPkg == nullptr || pstList == nullptr || pstHalf == nullptr || pstCtx == nullptr || iLength < 1) {
        return 2;
    }
    // Cleared before the first length check so that a refused package can't leave the previous
    // half epoch looking valid.
    pstHalf->uiLength = 0;
    if (static_cast<uint32_t>(iLength) < BB_PKG_HEADER_SIZE) {
        vl_SysLog(3, "BB package dropped: %d bytes, shorter than its header\r\n", iLength);
        return 1;
    }
    std::memcpy(pstList->aucPkgHead, pucPkg, sizeof(pstList->aucPkgHead));

    uint32_t uiTotal;
    std::memcpy(&uiTotal, pucPkg + offsetof(StBBPkgHeader_t, uiTotalLen), 4);
    // Signed 64-bit arithmetic lets a length field smaller than the header come out negative. The
    // loop below then doesn't run, instead of starting with a huge unsigned remainder.
    const int64_t llDeclared = static_cast<int64_t>(uiTotal) - BB_PKG_HEADER_SIZE;
    if (llDeclared > static_cast<int64_t>(BB_PKG_MAX_BODY)) {
        vl_SysLog(0, "BB size is overhead max val(128K)\r\n");
        return 1;
    }
    // The walk never goes past the bytes received, whatever the header says.
    int64_t llRemaining = llDeclared;
    if (uiTotal > static_cast<uint32_t>(iLength)) {
        vl_SysLog(3, "BB package cut: length field %u, %d bytes received\r\n", uiTotal, iLength);
        llRemaining = static_cast<int64_t>(iLength) - BB_PKG_HEADER_SIZE;
    }

    Walk w{pucPkg, pstList, pstHalf, pstCtx, false};
    uint32_t uiPos = BB_PKG_HEADER_SIZE;
    // Four bytes or fewer end the walk without a report, which leaves room for a trailing check
    // word like the one FinishHalfEpoch appends. Between 5 and 15 bytes is reported as a cut.
    while (llRemaining > 4) {
        if (llRemaining < static_cast<int64_t>(BB_MSG_HEADER_SIZE)) {
            vl_SysLog(3, "BB package cut: %d bytes left, no room for a message header\r\n",
                      static_cast<int>(llRemaining));
            break;
        }
        const uint8_t* pucMsg = pucPkg + uiPos;
        const uint8_t ucId = pucMsg[0];
        uint16_t usLen;
        std::memcpy(&usLen, pucMsg + 2, 2);
        // uiAdvance is the step to the next message. For most ids it is the length field at offset
        // 2, but the three debug kinds below derive theirs differently and so are exempt from the
        // minimum-length test at the end of the chain.
        uint32_t uiAdvance = usLen;
        if (ucId == BBMSG_PMDEBUG) {
            // This kind has its length at offset 14, not counting 4 bytes: a value of 100 advances
            // 104.
            uint16_t us14;
            std::memcpy(&us14, pucMsg + 14, 2);
            uiAdvance = us14 + 4u;
        } else if (ucId == BBMSG_STRDEBUG_146) {
            // Sized by an entry count in byte 1: 20 bytes plus 60 for each entry, so 3 entries
            // advance 200.
            uiAdvance = 20u + 60u * pucMsg[1];
        } else if (ucId == BBMSG_STRDEBUG_147) {
            // The length is rounded up to a multiple of 4 and the 16-byte header added: 10 becomes
            // 12, and the advance is 28.
            uiAdvance = ((usLen + 3u) & ~3u) + 16u;
        } else if (usLen < BB_MSG_HEADER_SIZE) {
            // A length of 0 cannot advance, and anything below 16 cannot hold
            // the header it sits in: the walk ends here.
            if (usLen == 0 && !IsKnownId(ucId)) {
                vl_SysLog(3, "BBPkgMsgHdrLenth: %d, iSendLen:%d\r\n", 0, static_cast<int>(pstHalf->uiLength));
            } else {
                vl_SysLog(3, "BB msg %d with length %d ends the package\r\n", ucId, usLen);
            }
            break;
        }
        // Checked before ParseMessage, which depends on the whole message lying inside the
        // received bytes. A message that runs over is not parsed in part.
        if (uiAdvance > llRemaining) {
            vl_SysLog(3, "BB msg %d of %u bytes runs past the package end (%d bytes left)\r\n", ucId, uiAdvance,
                      static_cast<int>(llRemaining));
            break;
        }
        const uint32_t uiMsgBytes = (ucId == BBMSG_PMDEBUG || ucId == BBMSG_STRDEBUG_146 || ucId == BBMSG_STRDEBUG_147)
                                        ? uiAdvance
                                        : usLen;
        ParseMessage(w, pucMsg, uiMsgBytes);
        uiPos += uiAdvance;
        llRemaining -= uiAdvance;
        // The walk goes on after the list is full, because later messages may still feed the
        // stores. The report therefore repeats for each further message.
        if (pstList->usMsgCounter > BB_MSG_SLOTS) {
            vl_SysLog(0, "usMsgCounter %d > %d\r\n", static_cast<int>(pstList->usMsgCounter),
                      static_cast<int>(BB_MSG_SLOTS));
        }
    }
    FinishHalfEpoch(pucPkg, pstHalf);
    return 0;
}

// Runs the first pass, then hands each listed slot to its handler and gathers the results in
// pstRecord. Returns 2 for missing arguments, 1 for a refused package, and 0 otherwise; a handler
// that fails doesn't change the return value, it merely leaves its message uncounted and its bit
// unset.
int ProcessBBPackage(const uint8_t* pucPkg, int iLength, StBBPackage_t* pstRecord, StBBHalfEpoch_t* pstHalf,
                     StBBIntakeContext_t* pstCtx)
{
    if (pucPkg == nullptr || pstRecord == nullptr || iLength < 1 || pstCtx == nullptr ||
        pstCtx->pstMsgList == nullptr || pstHalf == nullptr) {
        return 2;
    }
    StBBMsgList_t* list = pstCtx->pstMsgList;
    // ParseMessage appends at this counter, so without the reset the previous package's messages
    // would be handled again.
    list->usMsgCounter = 0;
    const int iParse = ParseBBPackage(pucPkg, iLength, list, pstHalf, pstCtx);
    if (iParse != 0) {
        return iParse == 1 ? 1 : 2;
    }

    std::memset(&pstRecord->stHeader, 0, sizeof(pstRecord->stHeader));
    std::memcpy(&pstRecord->stHeader, list->aucPkgHead, sizeof(list->aucPkgHead));

    // Picks the epoch that receives the observations. Stream 1 goes to the second antenna and
    // stream 2 to the third; any other stream goes to the first, or to the second when the
    // dual-antenna mode is nonzero.
    const uint8_t ucStream = pstRecord->stHeader.ucSource & BB_SRC_STREAM_MASK;
    StRangeEpoch_t* pstEpoch = pstCtx->pstEpochAnt1;
    if (ucStream == 1) {
        pstEpoch = pstCtx->pstEpochAnt2;
    } else if (ucStream == 2) {
        pstEpoch = pstCtx->pstEpochAnt3;
    } else if (pstCtx->piDualAntennaMode != nullptr && *pstCtx->piDualAntennaMode != 0) {
        pstEpoch = pstCtx->pstEpochAnt2;
    }
    if (pstEpoch != nullptr) {
        // Emptied before the handlers run, so a package without observations leaves an empty epoch
        // and not the last one's data.
        pstEpoch->uiObsCount = 0;
    }

    uint32_t uiSlots = list->usMsgCounter;
    if (uiSlots > BB_MSG_SLOTS) {
        vl_SysLog(0, "usMsgCounter %d > %d\r\n", static_cast<int>(uiSlots), static_cast<int>(BB_MSG_SLOTS));
        uiSlots = BB_MSG_SLOTS;
    }
    if (uiSlots == 0) {
        return 0;
    }

    uint32_t uiHandled = 0;
    for (uint32_t i = 0; i < uiSlots; ++i) {
        const StBBMsgSlot_t& slot = list->astSlot[i];
        const uint32_t uiBodyLen = list->auiBodyLen[i];
        // The rule is found again from the id kept in the slot header, so the slots need not store
        // it. Both passes agree because they read the same table.
        const MsgRule& rule = FindRule(slot.stHeader.ucMsgId);
        // Handlers return 0 for success. Starting from 1 makes a message count as not handled
        // unless its case says otherwise.
        int iResult = 1;
        switch (rule.pass2) {
        case Pass2::None:
            continue;
        case Pass2::Range:
            iResult = pstEpoch ? bb::HandleObservation(slot, uiBodyLen, pstRecord, pstEpoch, pstCtx) : 1;
            break;
        case Pass2::RawGps:
            iResult = bb::HandleRawGps(slot, uiBodyLen, pstRecord, pstCtx);
            break;
        case Pass2::RawGlo:
            iResult = CollectGloStrings(&slot, uiBodyLen, &pstRecord->stRawGlo,
                                        pstCtx->piLeapSeconds ? *pstCtx->piLeapSeconds : 0);
            break;
        case Pass2::RawBd2:
            iResult = bb::HandleRawBd2(slot, uiBodyLen, pstRecord, pstCtx);
            break;
        case Pass2::RawGal:
            iResult = CollectGalPages(&slot, uiBodyLen, &pstRecord->stRawGal,
                                      pstCtx->piLeapSeconds ? *pstCtx->piLeapSeconds : 0);
            break;
        case Pass2::RawSbas:
            iResult = CollectSbasFrames(&slot, uiBodyLen, &pstRecord->stRawSbas,
                                        pstCtx->piLeapSeconds ? *pstCtx->piLeapSeconds : 0);
            break;
        case Pass2::SatVis:
            // Passing the current count makes each message append behind the earlier ones, so
            // messages 32 to 35 build up one common list.
            iResult = AppendSatVisibility(&slot, uiBodyLen, &pstRecord->stSatVis,
                                          static_cast<int>(pstRecord->stSatVis.uiCount));
            break;
        case Pass2::GpsIonUtc:
            iResult = TakeGpsIonoUtc(slot, uiBodyLen, pstCtx);
            break;
        case Pass2::BdsIonUtc:
            // BDS week 0 is GPS week 1356, so the header's week is moved to the GPS count: 800
            // becomes 2156.
            iResult = pstCtx->pstNav
                          ? UpdateBdsIonoUtc(slot.aucBody, uiBodyLen, &pstCtx->pstNav->stBdsIonoUtc,
                                             static_cast<uint16_t>(slot.stHeader.sWeek + 1356),
                                             static_cast<uint32_t>(slot.stHeader.iMs))
                          : 1;
            break;
        case Pass2::IonoSet10:
            iResult = CopyIonoSet10(slot.aucBody, uiBodyLen, &pstRecord->stIonoSet10);
            break;
        case Pass2::StateBlock:
            iResult = bb::HandleStateBlocks(slot, uiBodyLen, pstRecord);
            break;
        case Pass2::Version:
            iResult = bb::HandleVersion(slot, uiBodyLen, pstRecord, pstCtx);
            break;
        case Pass2::Bd2SbasInfo:
            iResult = bb::HandleBd2SbasInfo(slot, uiBodyLen, pstCtx);
            break;
        case Pass2::IonoSet8:
            iResult = CopyIonoUtcSet(slot.aucBody, uiBodyLen, &pstRecord->stIonoUtc8);
            break;
        case Pass2::WideArea:
            iResult = bb::HandleWideArea(slot, uiBodyLen, pstCtx);
            break;
        case Pass2::RawQzss:
            iResult = bb::HandleRawQzss(slot, uiBodyLen, pstRecord, pstCtx);
            break;
        case Pass2::TimeHeader:
            iResult = bb::HandleTimeHeader(slot, pstRecord, pstCtx);
            break;
        case Pass2::IonoUtcSet:
            iResult = pstCtx->pstNav ? UpdateIonoUtcSet(slot.aucBody, uiBodyLen, &pstCtx->pstNav->stIonoUtcSet) : 1;
            break;
        case Pass2::RawBd3:
            iResult = bb::HandleRawBd3(slot, uiBodyLen, pstRecord, pstCtx);
            break;
        case Pass2::Pps:
            // Passes the slot itself as one run of bytes, header first. This relies on aucBody
            // following stHeader directly in StBBMsgSlot_t, so no field may be put between them.
            iResult = ForwardBBPpsMsg(reinterpret_cast<const uint8_t*>(&slot), BB_MSG_HEADER_SIZE + uiBodyLen,
                                      pstCtx->pstHeaderTemplate, pstCtx->pHost);
            break;
        case Pass2::GloEphString:
            iResult = bb::HandleGloEphStrings(slot, uiBodyLen, pstCtx);
            break;
        case Pass2::TimeFlag:
            iResult = bb::HandleFlagTime(slot, uiBodyLen, pstRecord);
            break;
        case Pass2::AuxRecord:
            iResult = bb::HandleAuxRecord(slot, uiBodyLen, pstCtx);
            break;
        }
        if (iResult != 0) {
            continue;
        }
        if (rule.iBit >= 0) {
            bb::SetCompletionBit(pstRecord, static_cast<unsigned>(rule.iBit));
        }
        // The time header sets its completion bit but stays out of uiMsgCount, so a package with
        // nothing else handled reports 0 messages.
        if (rule.pass2 != Pass2::TimeHeader) {
            ++uiHandled;
        }
    }
    pstRecord->uiMsgCount = uiHandled;
    return 0;
}

// Moves one observation 25 ms ahead, half of the 50 ms period, using its Doppler. Returns 1 when
// pstOut was written and -1 when the input is refused, in which case pstOut is untouched and the
// caller has to supply a fallback. pstCache may be null; each signal then uses its own Doppler.
int HalfEpochShiftObs(const StRangeObs_t* pstObs, StRangeObs_t* pstOut, int iPeriod_ms, StBBShiftCache_t* pstCache)
{
    constexpr unsigned kSatCount = sizeof(StBBShiftCache_t::astSat) / sizeof(StBBShiftCache_t::astSat[0]);
    // The satellite index is checked against the cache size because it is used below as a direct
    // index into astSat.
    if (pstObs == nullptr || pstOut == nullptr || iPeriod_ms != 50 || pstObs->usSatIndex >= kSatCount) {
        return -1;
    }
    // Every signal with a carrier moves with its epoch: BDS up to 223, the
    // BDS-3 and QZSS signals included.
    const unsigned n = GetSignalIndex(pstObs);
    if (n > 22) {
        return -1;
    }
    double dFreq_Hz;
    switch (n) {
    case 0: case 12: case 15: case 16: case 19: dFreq_Hz = kGpsL1_Hz; break;   // L1, E1, B1C, QZSS L1
    case 1: case 2: case 20: case 21: dFreq_Hz = kGpsL2_Hz; break;             // L2, QZSS L2
    case 3: case 13: case 17: case 18: case 22: dFreq_Hz = kGpsL5_Hz; break;   // L5, E5a, B2a, QZSS L5
    case 4: case 7: dFreq_Hz = kBdsB1I_Hz; break;
    case 6: case 9: dFreq_Hz = kBdsB3I_Hz; break;
    // The stored channel is offset by 7 to stay non-negative: 0 stands for channel -7 and 13 for
    // channel 6. GLONASS frequencies differ by channel, so the wavelength has to be worked out per
    // satellite.
    case 10: dFreq_Hz = GloG1Frequency_Hz(static_cast<int>(pstObs->usGloFreq) - 7); break;
    case 11: dFreq_Hz = GloG2Frequency_Hz(static_cast<int>(pstObs->usGloFreq) - 7); break;
    // With n at most 22, the indexes that end up here are 5, 8 and 14.
    default: dFreq_Hz = kGalileoE5b_Hz; break;   // B2I, E5b
    }
    const double dLambda_m = kSpeedOfLight_mps / dFreq_Hz;
    const unsigned uiSat = pstObs->usSatIndex;
    const unsigned uiType = ObsSignalType(pstObs->uiTrackStatus);
    const bool bFirstSignal = uiType == 0 || (uiSat >= 75 && uiSat <= 110 && (uiType == 1 || uiType == 2));
    // Doppler in Hz times wavelength gives metres per second, and 50 * 0.001 * 0.5 is 0.025 s. At
    // 1000 Hz on L1, with a wavelength of about 0.1903 m, the step is about 4.757 m.
    const double dOwnStep_m = pstObs->fDoppler * dLambda_m * 50 * 0.001 * 0.5;
    double dStep_m = dOwnStep_m;
    if (pstCache != nullptr) {
        StBBShiftCacheEntry_t& c = pstCache->astSat[uiSat];
        // The satellite's first signal leaves its range step for the others, so they move by the
        // same distance and their differences don't pick up Doppler noise. This works only if the
        // first signal comes earlier in the message; otherwise a signal falls back to its own
        // step.
        if (bFirstSignal) {
            c.ucValid = 1;
            c.usSatIndex = static_cast<uint16_t>(uiSat);
            c.dRangeStep_m = dOwnStep_m;
        } else if (c.ucValid && c.usSatIndex == uiSat) {
            dStep_m = c.dRangeStep_m;
        }
    }
    *pstOut = *pstObs;
    // A positive Doppler shortens both values. The range changes in metres and the carrier in
    // cycles of the signal's own wavelength: a cached step of 4.757 m is 25 cycles on L1 but about
    // 19.48 on L2.
    pstOut->dPsr -= dStep_m;
    pstOut->dAdr -= dStep_m / dLambda_m;
    // Extends a running lock by the same 25 ms, in seconds. A lock time of 0 stays 0, so a signal
    // without lock doesn't appear to have gained one.
    if (pstOut->fLockTime > 0.0f) {
        pstOut->fLockTime += 0.025f;
    }
    return 1;
}

// Appends as much text as fits and drops the rest without a report. No terminating zero is
// written, so readers have to go by uiLen.
void AppendBBDebugText(StBBDebugText_t* pstBuffer, const char* pcText, int iLength)
{
    if (pstBuffer == nullptr || pcText == nullptr || iLength <= 0) {
        return;
    }
    // Clamps a length already beyond the buffer, which keeps the subtraction below from wrapping.
    // With 10 bytes free and 25 offered, 10 are copied and uiLen becomes BB_DEBUG_TEXT_SIZE; later
    // calls then copy nothing.
    const uint32_t uiCur = pstBuffer->uiLen < BB_DEBUG_TEXT_SIZE ? pstBuffer->uiLen : BB_DEBUG_TEXT_SIZE;
    const uint32_t uiRoom = BB_DEBUG_TEXT_SIZE - uiCur;
    const uint32_t uiWant = static_cast<uint32_t>(iLength);
    const uint32_t uiTake = uiWant < uiRoom ? uiWant : uiRoom;
    std::memcpy(pstBuffer->acText + uiCur, pcText, uiTake);
    pstBuffer->uiLen = uiTake < uiWant ? BB_DEBUG_TEXT_SIZE : uiCur + uiTake;
}
