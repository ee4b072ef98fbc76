// Broadcast navigation-data stores: ephemerides, almanacs, time and
// ionosphere/UTC parameters, SBAS messages, BDS differential and wide-area
// corrections and the pass-through frame.
//
// Ionosphere and UTC message body (messages 36, 37 and 90; 64 bytes):
//   0 alpha0-3 (float)   16 beta0-3 (float)   32 source byte   33 ionosphere valid
//   34 u16 reference week   36 A0 (double)   44 A1 (double)
//   52 i8 leap seconds   53 i8 future leap seconds   54 u16 future leap week
//   56 u8 reference time / 4096   57 u8 day number   60 UTC valid
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "main/bb/BBIntakeInternal.h"
#include "osal/osal.h"
#include "common/util/ByteOrder.h"
#include "common/util/RepeatedLine.h"
#include "gnss/constants/GnssConstants.h"

using bb::ByteView;

namespace {

// Keeps the receiver's latest broadcast navigation data, one store cell per satellite for most
// kinds. The entry writers step through a message's fixed-size entries, pick the cell by satellite
// number and hand the record on; ephemerides are first judged by their clock reference and, for
// GPS and QZSS, by the receiver's time. A cell is compared with the new record before it is
// overwritten, because the comparison decides whether readers see a change. The verdict on GPS
// ephemerides is kept in the stores and later decides whether a GPS ionosphere and UTC set is
// believed. Handlers taking a message slot fill the correction tables and mark the dependent logs.
constexpr double kTol20 = 1.0 / (1 << 20);   // 2^-20

// Doubles at an offset of the old and new records differ by more than tol
// (a value that is not a number differs unless its bits are equal).
bool DoubleDiffers(const ByteView& a, const ByteView& b, uint32_t off, double dTol)
{
    const double x = a.F64(off);
    const double y = b.F64(off);
    // Equal bits are settled first, so an unchanged value that is not a number does not count as a
    // change with each repeat of the record.
    if (std::memcmp(&x, &y, sizeof(x)) == 0) {
        return false;
    }
    // Written as a negated "within tolerance" because a comparison with a value that is not a
    // number is false: such a value then counts as different. A difference of exactly the
    // tolerance does not count.
    return !(std::fabs(x - y) <= dTol);
}

bool BytesDiffer(const ByteView& a, const ByteView& b, uint32_t off, uint32_t len)
{
    for (uint32_t i = 0; i < len; ++i) {
        if (a.U8(off + i) != b.U8(off + i)) {
            return true;
        }
    }
    return false;
}

// The cell convention after the comparison: changed (or first write) marks
// changed and clears acknowledged; every write sets present and updated.
void ApplyFlags(StEphFlags_t& f, bool bChanged)
{
    // The old ucPresent must be read before it is set below; otherwise a first record that happens
    // to equal the cell's initial content would never be marked as changed. When nothing changed,
    // ucChanged and ucAcknowledged keep their state, so an earlier change not yet taken by a
    // reader is not lost.
    if (bChanged || f.ucPresent == 0) {
        f.ucChanged = 1;
        f.ucAcknowledged = 0;
    }
    f.ucPresent = 1;
    f.ucUpdated = 1;
}

// GPS rule: health, IODE, week, week of the time of week, whole seconds of toe.
bool GpsLikeChanged(const ByteView& o, const ByteView& n)
{
    // Offsets count from the start of the record, which follows the entry's own satellite word.
    // Orbit and clock terms are not compared: a record that differs in those alone is still copied
    // into the cell, but raises no change. QZSS records are judged by the same offsets.
    return o.U32(12) != n.U32(12) || o.U32(16) != n.U32(16) || o.U32(24) != n.U32(24) ||
           o.U32(28) != n.U32(28) || bb::WholeSeconds(o.F64(32)) != bb::WholeSeconds(n.F64(32));
}

void MarkLog(StBBIntakeContext_t* pstCtx, uint32_t uiId)
{
    // The host is optional; without one the stores are still filled and no subscription is told.
    if (pstCtx->pHost != nullptr) {
        pstCtx->pHost->MarkLogChanged(uiId);
    }
}

template <typename Data>
void WriteSbasCell(StSbasCell_t<Data>* pstStore, int iCell, const StBBMsgHeader_t& hdr, const uint8_t* pucBody)
{
    StSbasCell_t<Data>& c = pstStore[iCell];
    uint32_t uiFirst;
    // The first word of an SBAS body is its satellite number, which is at least 120 for a
    // satellite that has a cell. A zero there therefore means that the cell has not been filled
    // yet, and this must be read before the copy at the end replaces it. ucFirstFill is only set
    // here, not cleared.
    std::memcpy(&uiFirst, &c.stData, 4);
    if (uiFirst == 0) {
        c.ucFirstFill = 1;
    }
    c.ucUpdated = 1;
    c.usWeek = static_cast<uint16_t>(hdr.sWeek);
    c.uiMs = static_cast<uint32_t>(hdr.iMs);
    std::memcpy(&c.stData, pucBody, sizeof(Data));
}

// Coefficient steps of the broadcast scale: alpha0 2^-30, alpha1 2^-27,
// alpha2/3 2^-24, beta0 2^11, beta1 2^14, beta2/3 2^16.
const double kAlphaTol[4] = {std::ldexp(1.0, -30), std::ldexp(1.0, -27), std::ldexp(1.0, -24), std::ldexp(1.0, -24)};
const double kBetaTol[4] = {std::ldexp(1.0, 11), std::ldexp(1.0, 14), std::ldexp(1.0, 16), std::ldexp(1.0, 16)};

// Shared steps of messages 36 and 37.
void UpdateIonoUtc(const ByteView& b, StBBIonoUtcRecord_t* r, uint16_t usWeek, uint32_t uiMs)
{
    // The ionosphere half and the UTC half carry their own valid bytes and are taken
    // independently: a message with one valid half leaves the other half's stored values as they
    // were. Each half has its own changed flag, and the two are joined in bAny for the common one.
    StIonoParams_t& p = r->stParams;
    bool bAny = false;
    if (b.U8(33) == 1) {
        // The first valid set counts as changed even if its coefficients lie within a step of what
        // the record holds, such as a set near zero meeting a zeroed record.
        bool bChanged = r->ucIonoValid == 0;
        double adA[4], adB[4];
        for (int i = 0; i < 4; ++i) {
            adA[i] = b.F32(static_cast<uint32_t>(4 * i));
            adB[i] = b.F32(static_cast<uint32_t>(16 + 4 * i));
            // A move of exactly one broadcast step is not a change. For beta0 the step is 2048:
            // going from 100352 to 102400 is stored quietly, going to 104448 raises the flag.
            if (std::fabs(adA[i] - p.dAlpha[i]) > kAlphaTol[i] || std::fabs(adB[i] - p.dBeta[i]) > kBetaTol[i]) {
                bChanged = true;
            }
        }
        // Values are stored whether or not they count as changed, so the next message is compared
        // with the last set received and not with the last set that raised the flag.
        for (int i = 0; i < 4; ++i) {
            p.dAlpha[i] = adA[i];
            p.dBeta[i] = adB[i];
        }
        r->ucIonoValid = 1;
        r->ucAnyUpdate = 1;
        r->ucUpdated = 1;
        r->ucSource = b.U8(32);
        if (bChanged) {
            r->ucIonoChanged = 1;
            bAny = true;
        }
    }
    if (b.U8(60) == 1) {
        // The two leap second counts are signed bytes, read as such so that a negative count keeps
        // its sign; the weeks and the day are unsigned.
        const int32_t iLeap = b.I8(52);
        const int32_t iFutureLeap = b.I8(53);
        const int32_t iFutureWeek = b.U16(54);
        const int32_t iDay = b.U8(57);
        const uint32_t uiRefWeek = b.U16(34);
        // The reference time is broadcast in units of 4096 s: a byte of 98 gives 401408 s of the
        // week. The multiplication is unsigned 32-bit, and even a byte of 255 stays far below
        // overflow.
        const uint32_t uiRefTime = b.U8(56) * 4096u;
        const double dA0 = b.F64(36);
        const double dA1 = b.F64(44);
        // The whole numbers must match exactly, while A0 and A1 may move by less than 2^-30 and
        // 2^-50. The negated comparisons make a value that is not a number count as a change. All
        // of this has to be worked out before the assignments below replace the old values.
        const bool bChanged = r->ucUtcValid == 0 || iLeap != p.iLeapSec || iFutureLeap != p.iFutureLeapSec ||
                              iFutureWeek != p.iFutureLeapWeek || iDay != p.iFutureLeapDay ||
                              uiRefWeek != p.uiRefWeek || uiRefTime != p.uiRefTime_s ||
                              !(std::fabs(dA0 - p.dA0) < std::ldexp(1.0, -30)) ||
                              !(std::fabs(dA1 - p.dA1) < std::ldexp(1.0, -50));
        p.iLeapSec = iLeap;
        p.iFutureLeapSec = iFutureLeap;
        p.iFutureLeapWeek = iFutureWeek;
        p.iFutureLeapDay = iDay;
        p.uiRefWeek = uiRefWeek;
        p.uiRefTime_s = uiRefTime;
        p.dA0 = dA0;
        p.dA1 = dA1;
        p.uiReserved = 0;
        r->ucUtcValid = 1;
        r->ucAnyUpdate = 1;
        r->ucUpdated = 1;
        if (bChanged) {
            r->ucUtcChanged = 1;
            bAny = true;
        }
    }
    // Only a real change withdraws the acknowledgement; a repeat of the same set leaves a reader's
    // acknowledgement standing while ucUpdated still shows that data arrived.
    if (bAny) {
        r->ucChanged = 1;
        r->ucAcknowledged = 0;
    }
    // The time is stored with each message, also when neither half was valid, so it tells when a
    // message last came and not when the parameters last changed.
    r->usWeek = usWeek;
    r->uiMs = uiMs;
}

}  // namespace

// ---- ephemerides ------------------------------------------------------------

void StoreGpsEphem(StGpsEphCell_t* pstCell, const uint8_t* pucRecord)
{
    if (pstCell == nullptr || pucRecord == nullptr) {
        return;
    }
    // Both views start at the first byte, so the ephemeris has to be the cell's first member with
    // the flags behind the copied bytes. The old view looks straight into the cell: the flags must
    // be settled before the copy, or the record would be compared with itself.
    const ByteView o(pstCell, sizeof(StGpsEphem_t));
    const ByteView n(pucRecord, sizeof(StGpsEphem_t));
    ApplyFlags(pstCell->stFlags, GpsLikeChanged(o, n));
    std::memcpy(reinterpret_cast<uint8_t*>(pstCell), pucRecord, sizeof(StGpsEphem_t));
}

void StoreQzssEphem(StQzssEphCell_t* pstCell, const uint8_t* pucRecord)
{
    if (pstCell == nullptr || pucRecord == nullptr) {
        return;
    }
    // Same steps as for GPS, with the size of the QZSS record. StoreEphemerisEntries calls this
    // for the satellite's own cell and StoreGpsEphem for its GPS-side copy, so each of the two
    // cells keeps its own flags.
    const ByteView o(pstCell, sizeof(StQzssEphem_t));
    const ByteView n(pucRecord, sizeof(StQzssEphem_t));
    ApplyFlags(pstCell->stFlags, GpsLikeChanged(o, n));
    std::memcpy(reinterpret_cast<uint8_t*>(pstCell), pucRecord, sizeof(StQzssEphem_t));
}

void StoreBd2Ephem(StBdsEphCell_t* pstCell, const uint8_t* pucRecord)
{
    if (pstCell == nullptr || pucRecord == nullptr) {
        return;
    }
    const ByteView o(pstCell, sizeof(StBdsEphem_t));
    const ByteView n(pucRecord, sizeof(StBdsEphem_t));
    // Five words and the whole seconds of the toe decide, one word more than for GPS (the one at
    // offset 20). Other differences are copied without being marked.
    const bool bChanged = o.U32(12) != n.U32(12) || o.U32(16) != n.U32(16) || o.U32(20) != n.U32(20) ||
                          o.U32(24) != n.U32(24) || o.U32(28) != n.U32(28) ||
                          bb::WholeSeconds(o.F64(32)) != bb::WholeSeconds(n.F64(32));
    ApplyFlags(pstCell->stFlags, bChanged);
    std::memcpy(reinterpret_cast<uint8_t*>(pstCell), pucRecord, sizeof(StBdsEphem_t));
}

void StoreGloEphem(StGloEphCell_t* pstCell, const uint8_t* pucRecord)
{
    if (pstCell == nullptr || pucRecord == nullptr) {
        return;
    }
    const ByteView o(pstCell, sizeof(StGloEphem_t));
    const ByteView n(pucRecord, sizeof(StGloEphem_t));
    // Week, time, time offset, issue and health identify a GLONASS record; position, velocity and
    // the other terms are replaced without being compared.
    const bool bChanged = o.U16(offsetof(StGloEphem_t, usEphWeek)) != n.U16(offsetof(StGloEphem_t, usEphWeek)) ||
                          o.U32(offsetof(StGloEphem_t, uEphTimeMs)) != n.U32(offsetof(StGloEphem_t, uEphTimeMs)) ||
                          o.U32(offsetof(StGloEphem_t, uTimeOffset)) != n.U32(offsetof(StGloEphem_t, uTimeOffset)) ||
                          o.U32(offsetof(StGloEphem_t, uIssue)) != n.U32(offsetof(StGloEphem_t, uIssue)) ||
                          o.U32(offsetof(StGloEphem_t, uHealth)) != n.U32(offsetof(StGloEphem_t, uHealth));
    ApplyFlags(pstCell->stFlags, bChanged);
    std::memcpy(reinterpret_cast<uint8_t*>(pstCell), pucRecord, sizeof(StGloEphem_t));
}

void StoreGalEphem(StGalEphCell_t* pstCell, const uint8_t* pucRecord)
{
    if (pstCell == nullptr || pucRecord == nullptr) {
        return;
    }
    const ByteView o(pstCell, sizeof(StGalEphem_t));
    const ByteView n(pucRecord, sizeof(StGalEphem_t));
    // Remembered for the two message-specific tests below: on a first write they must fire
    // whatever the old bytes hold, as ApplyFlags does for the common flags.
    const bool bPresent = pstCell->stFlags.ucPresent != 0;
    const uint32_t offF = offsetof(StGalEphem_t, uFnavReceived);
    const uint32_t offI = offsetof(StGalEphem_t, uInavReceived);
    const uint32_t offIod = offsetof(StGalEphem_t, uIodNav);
    const uint32_t offWeek = offsetof(StGalEphem_t, uWeek);
    const uint32_t offE1 = offsetof(StGalEphem_t, ucE1bHealth);
    const uint32_t offE5a = offsetof(StGalEphem_t, ucE5aHealth);
    const uint32_t offE5b = offsetof(StGalEphem_t, ucE5bHealth);
    const bool bIod = o.U32(offIod) != n.U32(offIod);
    const bool bE1 = o.U8(offE1) != n.U8(offE1);
    const bool bE5a = o.U8(offE5a) != n.U8(offE5a);
    const bool bE5b = o.U8(offE5b) != n.U8(offE5b);
    // Only a higher week counts. A record whose week is lower, with the issue, the health bytes
    // and the received marks unchanged, is stored but not marked.
    const bool bNewerWeek = n.U32(offWeek) > o.U32(offWeek);
    // The received marks are compared with "greater": a message type that becomes available (0 to
    // 1) is a change, one that disappears is not.
    const bool bChanged = bIod || bE1 || bE5a || bE5b || n.U32(offF) > o.U32(offF) || n.U32(offI) > o.U32(offI) ||
                          bNewerWeek;
    // F/NAV and I/NAV readers have flags of their own. F/NAV reacts to the E5a health and I/NAV,
    // below, to E1b and E5b; the issue and a newer week concern both. If only the E1b health
    // moves, the common and the I/NAV flags are raised and F/NAV readers are left in peace. A
    // record without the message type does not touch that type's flags.
    if (n.U32(offF) == 1 && (!bPresent || o.U32(offF) != 1 || bIod || bE5a || bNewerWeek)) {
        pstCell->ucFnavChanged = 1;
        pstCell->ucFnavAcknowledged = 0;
    }
    if (n.U32(offI) == 1 && (!bPresent || o.U32(offI) != 1 || bIod || bE1 || bE5b || bNewerWeek)) {
        pstCell->ucInavChanged = 1;
        pstCell->ucInavAcknowledged = 0;
    }
    ApplyFlags(pstCell->stFlags, bChanged);
    std::memcpy(reinterpret_cast<uint8_t*>(pstCell), pucRecord, sizeof(StGalEphem_t));
}

void StoreBd3Ephem(StBds3EphCell_t* pstCell, const uint8_t* pucRecord, int iMsgId, int iCommon)
{
    if (pstCell == nullptr || pucRecord == nullptr) {
        return;
    }
    // The delivered record is 244 bytes, the 248-byte entry less its satellite word, and ends
    // where uSource begins. That member is kept by the store, so the comparison and the copy must
    // stop before it.
    constexpr uint32_t kCopied = offsetof(StBds3Ephem_t, uSource);   // 244
    const ByteView o(pstCell, sizeof(StBds3Ephem_t));
    const ByteView n(pucRecord, kCopied);
    bool bChanged = bb::WholeSeconds(o.F64(offsetof(StBds3Ephem_t, dToe))) !=
                        bb::WholeSeconds(n.F64(offsetof(StBds3Ephem_t, dToe))) ||
                    o.U8(1) != n.U8(1) || o.U8(3) != n.U8(3) || o.U16(6) != n.U16(6) || o.U16(4) != n.U16(4) ||
                    o.U16(8) != n.U16(8) || o.U16(10) != n.U16(10) || DoubleDiffers(o, n, 12, kTol20) ||
                    DoubleDiffers(o, n, 28, kTol20) || DoubleDiffers(o, n, 44, kTol20) ||
                    BytesDiffer(o, n, 232, 4) || o.U32(236) != n.U32(236) || o.U32(240) != n.U32(240);
    // Covers the 21 doubles from offset 60 to 220, ending at byte 228, and stops at the first that
    // differs by more than 2^-20 (about 9.5e-7, an absolute bound).
    for (uint32_t off = 60; off <= 220 && !bChanged; off += 8) {
        bChanged = DoubleDiffers(o, n, off, kTol20);
    }
    // The common cell is written from both the B1C and the B2a message, so a switch of origin
    // counts as a change even when the parameters agree. The old origin must be read before it is
    // replaced; the copy at the end stops short of it and does not undo the write.
    if (iCommon) {
        const uint32_t uiSource = iMsgId == BBMSG_BD3EPH_B2A ? 1 : 0;
        if (o.U32(kCopied) != uiSource) {
            bChanged = true;
        }
        StoreLe<uint32_t>(reinterpret_cast<uint8_t*>(pstCell) + kCopied, uiSource);
    }
    ApplyFlags(pstCell->stFlags, bChanged);
    std::memcpy(reinterpret_cast<uint8_t*>(pstCell), pucRecord, kCopied);
}

void StoreGpsCnavEphem(StGpsCnavEphCell_t* pstCell, const uint8_t* pucRecord)
{
    if (pstCell == nullptr || pucRecord == nullptr) {
        return;
    }
    const ByteView o(pstCell->aucEph, GPS_CNAV_EPH_SIZE);
    const ByteView n(pucRecord, GPS_CNAV_EPH_SIZE);
    // The record is kept as raw bytes and compared by offset: small fields exactly, the reference
    // time by whole seconds, doubles within 2^-20. Bytes 52 to 67 take part in neither this list
    // nor the loop below; they are copied but raise no change.
    bool bChanged = o.U8(1) != n.U8(1) || o.U8(2) != n.U8(2) || BytesDiffer(o, n, 12, 4) || o.U16(8) != n.U16(8) ||
                    o.U16(10) != n.U16(10) || o.U16(16) != n.U16(16) || o.U16(18) != n.U16(18) ||
                    bb::WholeSeconds(o.F64(28)) != bb::WholeSeconds(n.F64(28)) || DoubleDiffers(o, n, 20, kTol20) ||
                    DoubleDiffers(o, n, 36, kTol20) || DoubleDiffers(o, n, 44, kTol20);
    // Covers 24 doubles, the last from 252 to 260, which is the end of the record (the 264-byte
    // entry less its satellite word).
    for (uint32_t off = 68; off <= 252 && !bChanged; off += 8) {
        bChanged = DoubleDiffers(o, n, off, kTol20);
    }
    ApplyFlags(pstCell->stFlags, bChanged);
    std::memcpy(pstCell->aucEph, pucRecord, GPS_CNAV_EPH_SIZE);
}

int SbasStoreCell(uint32_t uiSat)
{
    // Two number ranges share one run of 27 cells: 120-141 take cells 0-21 and 183-187 take 22-26,
    // so satellite 185 lands in cell 24. The SBAS stores written through WriteSbasCell all use
    // this index, and their size has to follow if a range grows.
    if (uiSat >= 120 && uiSat <= 141) {
        return static_cast<int>(uiSat - 120);
    }
    if (uiSat >= 183 && uiSat <= 187) {
        return static_cast<int>(uiSat - 183 + 22);
    }
    return -1;
}

// ---- ionosphere and UTC --------------------------------------------------------

bool IonoUtcRefWeekFar(unsigned uiRefWeek, unsigned uiWeek)
{
    // A week below 1024 may be a broadcast's cut week: not judged.
    if (uiRefWeek < 1024 || uiWeek == 0) return false;
    // The weeks are made signed before the subtraction; as unsigned numbers, a reference week
    // earlier than the receiver's would wrap to a huge difference. A distance of exactly the reach
    // is still accepted.
    return std::abs(static_cast<int>(uiRefWeek) - static_cast<int>(uiWeek)) > kUtcRefWeekReach;
}

int UpdateGpsIonoUtc(const uint8_t* pucBody, uint32_t uiBodyLen, StBBIonoUtcRecord_t* pstRecord, uint16_t usWeek,
                     uint32_t uiMs)
{
    if (pucBody == nullptr || pstRecord == nullptr) {
        return 2;
    }
    // GPS and BDS bodies share one layout and one set of rules, so a change in UpdateIonoUtc acts
    // on both; the two entry points differ only in the record the caller passes.
    UpdateIonoUtc(ByteView(pucBody, uiBodyLen), pstRecord, usWeek, uiMs);
    return 0;
}

int UpdateBdsIonoUtc(const uint8_t* pucBody, uint32_t uiBodyLen, StBBIonoUtcRecord_t* pstRecord, uint16_t usWeek,
                     uint32_t uiMs)
{
    if (pucBody == nullptr || pstRecord == nullptr) {
        return 2;
    }
    UpdateIonoUtc(ByteView(pucBody, uiBodyLen), pstRecord, usWeek, uiMs);
    return 0;
}

int CopyIonoUtcSet(const uint8_t* pucBody, uint32_t uiBodyLen, StBBIonoUtcRecord_t* pstRecord)
{
    if (pucBody == nullptr || pstRecord == nullptr) {
        return 2;
    }
    const ByteView b(pucBody, uiBodyLen);
    StIonoParams_t& p = pstRecord->stParams;
    // Unlike UpdateGpsIonoUtc, nothing is compared: each valid half counts as changed. The time,
    // the source and ucUpdated are not touched here.
    if (b.U8(33) == 1) {
        for (int i = 0; i < 4; ++i) {
            p.dAlpha[i] = b.F32(static_cast<uint32_t>(4 * i));
            p.dBeta[i] = b.F32(static_cast<uint32_t>(16 + 4 * i));
        }
        pstRecord->ucIonoValid = 1;
        pstRecord->ucChanged = 1;
        pstRecord->ucAcknowledged = 0;
    }
    if (b.U8(60) == 1) {
        p.iLeapSec = b.I8(52);
        p.iFutureLeapSec = b.I8(53);
        p.iFutureLeapWeek = b.U16(54);
        p.iFutureLeapDay = b.U8(57);
        p.uiRefWeek = b.U16(34);
        p.uiRefTime_s = b.U8(56) * 4096u;
        p.dA0 = b.F64(36);
        p.dA1 = b.F64(44);
        p.uiReserved = 0;
        pstRecord->ucUtcValid = 1;
        pstRecord->ucChanged = 1;
    }
    return 0;
}

// The 76-byte set is nine doubles (coefficients and parameters) and a
// 32-bit word; differences of 2^-50 or less in a double do not count.
int UpdateIonoUtcSet(const uint8_t* pucBody, uint32_t uiBodyLen, StBdsExtraIonoUtc_t* pstRecord)
{
    if (pucBody == nullptr || pstRecord == nullptr) {
        return 2;
    }
    const ByteView o(pstRecord->aucData, BB_IONOUTCSET_SIZE);
    const ByteView n(pucBody, uiBodyLen);
    // A first set always counts as changed. The word at offset 72 has to match exactly, since the
    // tolerance applies to the nine doubles before it.
    bool bChanged = pstRecord->ucPresent == 0 || o.U32(72) != n.U32(72);
    for (uint32_t off = 0; off < 72 && !bChanged; off += 8) {
        bChanged = DoubleDiffers(o, n, off, std::ldexp(1.0, -50));
    }
    if (bChanged) {
        pstRecord->ucChanged = 1;
        pstRecord->ucAcknowledged = 0;
    }
    // Must follow the comparison, because the old view looks into this same buffer.
    n.Copy(pstRecord->aucData, 0, BB_IONOUTCSET_SIZE);
    pstRecord->ucUpdated = 1;
    pstRecord->ucPresent = 1;
    return 0;
}

namespace bb {

// ---- first-pass store writers -------------------------------------------------

// Seconds from a record's toe to its toc (both of week, the nearer way round
// the week), and the span a record of its system serves; 0 with the span 0
// where the record has no separate clock reference (GLONASS: tb is both) or
// is not judged here.
double ClockRefGap_s(uint8_t ucMsgId, const uint8_t* pucRecord, uint32_t uiRecordLen, double& dSpan_s)
{
    const ByteView r(pucRecord, uiRecordLen);
    // Brings a difference of two times of week into plus or minus half a week. With toc 0 and toe
    // 597600 the raw difference is -597600 s; adding 604800 gives 7200 s, the true distance across
    // the week's end.
    auto fold = [](double d) {
        d = std::fmod(d, kSecondsPerWeek_s);
        if (d > kSecondsPerWeek_s / 2) d -= kSecondsPerWeek_s;
        if (d < -kSecondsPerWeek_s / 2) d += kSecondsPerWeek_s;
        return d;
    };
    // The default for messages without a rule here: gap 0 and span 0 pass the caller's test "gap
    // within span", so such records are not held back.
    dSpan_s = 0.0;
    switch (ucMsgId) {
    // QZSS records are read with the offsets of the GPS record, which the store relies on as well
    // when it copies one into a GPS cell.
    case BBMSG_GPSEPH:
    case BBMSG_QZSSEPH:
        dSpan_s = kGpsEphemSpan_s;
        return fold(r.F64(offsetof(StGpsEphem_t, dToc)) - r.F64(offsetof(StGpsEphem_t, dToe)));
    case BBMSG_BD2EPH:
        dSpan_s = kBdsEphemSpan_s;
        return fold(r.F64(offsetof(StBdsEphem_t, dToc)) - r.F64(offsetof(StBdsEphem_t, dToe)));
    case BBMSG_BD3EPH_B1C:
    case BBMSG_BD3EPH_B2A:
        dSpan_s = kBdsEphemSpan_s;
        return fold(r.F64(offsetof(StBds3Ephem_t, dToc)) - r.F64(offsetof(StBds3Ephem_t, dToe)));
    // A Galileo record can carry two clock references, one per message type. Those marked as
    // received are measured against the common toe and the one further away is returned: 600 s for
    // I/NAV and -1200 s for F/NAV give -1200. One bad reference is thus enough to leave the record
    // out. With neither received, the gap is 0.
    case BBMSG_GALEPH: {
        dSpan_s = kGalEphemSpan_s;
        // Held as a double so that a toc earlier than the toe gives a negative difference instead
        // of an unsigned wrap.
        const double toe = r.U32(offsetof(StGalEphem_t, uToe));
        double gap = 0.0;
        if (r.U32(offsetof(StGalEphem_t, uInavReceived)) != 0)
            gap = fold(r.U32(offsetof(StGalEphem_t, uInavToc)) - toe);
        if (r.U32(offsetof(StGalEphem_t, uFnavReceived)) != 0) {
            const double f = fold(r.U32(offsetof(StGalEphem_t, uFnavToc)) - toe);
            if (!(std::fabs(f) <= std::fabs(gap))) gap = f;
        }
        return gap;
    }
    default:
        return 0.0;
    }
}

void StoreEphemerisEntries(const StBBMsgHeader_t& hdr, const uint8_t* pucBody, int iCount, StBBIntakeContext_t* pstCtx)
{
    StBBNavStores_t* nav = pstCtx->pstNav;
    if (nav == nullptr) {
        return;
    }
    // Entry sizes include the leading satellite word. They set both the step through the body and
    // the length given to ClockRefGap_s, so they must match the message layout exactly: a wrong
    // size shifts each entry after the first. An identifier without a size returns before the body
    // is touched.
    uint32_t uiSize = 0;
    switch (hdr.ucMsgId) {
    case BBMSG_GPSEPH: uiSize = 228; break;
    case BBMSG_BD2EPH: uiSize = 236; break;
    case BBMSG_GLOEPH: uiSize = 148; break;
    case BBMSG_GALEPH: uiSize = 228; break;
    case BBMSG_QZSSEPH: uiSize = 232; break;
    case BBMSG_BD3EPH_B1C:
    case BBMSG_BD3EPH_B2A: uiSize = 248; break;
    case BBMSG_GPSCNAVEPHL1C:
    case BBMSG_GPSCNAVEPHL5: uiSize = 264; break;
    default: return;
    }
    // Gathered over the whole message and evaluated after the loop, because one GPS record of the
    // receiver's time outweighs others that are not.
    bool bGpsOfTime = false, bGpsOtherTime = false;
    for (int i = 0; i < iCount; ++i) {
        const uint8_t* e = pucBody + static_cast<size_t>(i) * uiSize;
        uint32_t uiSat;
        std::memcpy(&uiSat, e, 4);
        const uint8_t* rec = e + 4;
        double dSpan_s = 0.0;
        const double dGap_s = ClockRefGap_s(hdr.ucMsgId, rec, uiSize - 4, dSpan_s);
        // Negated so that a gap that is not a number is left out too.
        if (!(std::fabs(dGap_s) <= dSpan_s)) {
            // Clock terms referred to a time the orbit does not serve (an
            // epoch line of another year in the file a replay read, say)
            // would put the satellite's range far off: the record is left
            // out, the satellite keeps what it holds.
            if (pstCtx->pstClockRefLine != nullptr)
                SayRepeated(*pstCtx->pstClockRefLine, 3,
                            "BB: ephemeris of satellite %u (message %u): its clock reference lies %.0f s from its "
                            "ephemeris reference, further than the %.0f s a record serves: left out (%u left out "
                            "since the last report)\r\n",
                            uiSat, static_cast<unsigned>(hdr.ucMsgId), dGap_s, dSpan_s);
            // Comes before the time check: a record dropped here has no say in bGpsOfTime or
            // bGpsOtherTime and leaves the satellite's aucEphOtherTime mark alone.
            continue;
        }
        if (hdr.ucMsgId == BBMSG_GPSEPH || hdr.ucMsgId == BBMSG_QZSSEPH) {
            // Both systems are marked under the GPS-side number, so QZSS satellite 193 uses index
            // 33, the same number its copy gets in the GPS store below.
            const uint32_t uiGpsSat = hdr.ucMsgId == BBMSG_QZSSEPH ? uiSat - 160 : uiSat;
            if (!IsGpsSatIndex(uiGpsSat)) continue;
            if (GpsEphemOfAnotherTime(hdr, rec)) {
                // Another day's (or year's) record would take the place of
                // the one the satellite holds (one kept in NVM, say) and then
                // be aged out itself: the satellite keeps what it holds.
                bGpsOtherTime = true;
                // Tells that this satellite's latest record was left out for its time. The mark is
                // withdrawn as soon as a record of the receiver's time comes.
                nav->aucEphOtherTime[uiGpsSat] = 1;
                if (pstCtx->pstOtherTimeLine != nullptr)
                    SayRepeated(*pstCtx->pstOtherTimeLine, 3,
                                "BB: ephemeris of satellite %u (week %u, toe %.0f s) is of another time than the "
                                "receiver's (%d/%d): left out, the satellite keeps what it holds (%u left "
                                "out since the last report)\r\n",
                                uiGpsSat, ByteView(rec, sizeof(StGpsEphem_t)).U32(offsetof(StGpsEphem_t, uWeek)),
                                ByteView(rec, sizeof(StGpsEphem_t)).F64(offsetof(StGpsEphem_t, dToe)), hdr.sWeek,
                                hdr.iMs / 1000);
                continue;
            }
            bGpsOfTime = true;
            nav->aucEphOtherTime[uiGpsSat] = 0;
        } else if (uiSat >= SATINDEX_GLO_FIRST && uiSat < sizeof(nav->aucEphOtherTime)) {
            // Judged by the first fine epoch (AgeEphemerides).
            nav->aucEphOtherTime[uiSat] = 0;
        }
        switch (hdr.ucMsgId) {
        case BBMSG_GPSEPH:
            if (IsGpsSatIndex(uiSat)) StoreGpsEphem(&nav->astGpsEph[uiSat - 1], rec);
            break;
        case BBMSG_BD2EPH:
            if (IsBdsSatIndex(uiSat)) StoreBd2Ephem(&nav->astBdsEph[uiSat - SATINDEX_BDS_FIRST], rec);
            break;
        case BBMSG_GLOEPH:
            if (IsGloSatIndex(uiSat)) StoreGloEphem(&nav->astGloEph[uiSat - SATINDEX_GLO_FIRST], rec);
            break;
        case BBMSG_GALEPH:
            if (IsGalSatIndex(uiSat)) StoreGalEphem(&nav->astGalEph[uiSat - SATINDEX_GAL_FIRST], rec);
            break;
        case BBMSG_QZSSEPH:
            if (uiSat >= 193 && uiSat <= 197) {
                StoreQzssEphem(&nav->astQzssEph[uiSat - 193], rec);
                // QZSS serves the positioning chain as GPS satellites 33-37;
                // the copy carries its GPS-side index so that it counts as present.
                uint8_t aucGps[sizeof(StGpsEphem_t)];
                // The first word of the record repeats the satellite number, so it can be
                // overwritten in a local copy. The message body itself stays as received.
                std::memcpy(aucGps, rec, sizeof(aucGps));
                const uint32_t uiGpsSat = uiSat - 160;
                std::memcpy(aucGps, &uiGpsSat, 4);
                StoreGpsEphem(&nav->astGpsEph[uiGpsSat - 1], aucGps);
            }
            break;
        case BBMSG_BD3EPH_B1C:
        case BBMSG_BD3EPH_B2A:
            if (IsBdsSatIndex(uiSat)) {
                const uint32_t k = uiSat - SATINDEX_BDS_FIRST;
                // Each BDS-3 record is stored twice. The common cell holds whichever of the two
                // messages came last, together with its origin; the second cell belongs to one
                // signal and is written without an origin. Their flags are independent.
                StoreBd3Ephem(&nav->astBds3Eph[k], rec, hdr.ucMsgId, 1);
                StoreBd3Ephem(hdr.ucMsgId == BBMSG_BD3EPH_B1C ? &nav->astBds3B1cEph[k] : &nav->astBds3B2aEph[k], rec,
                              hdr.ucMsgId, 0);
            }
            break;
        case BBMSG_GPSCNAVEPHL1C:
            if (IsGpsSatIndex(uiSat)) StoreGpsCnavEphem(&nav->astGpsL1cEph[uiSat - 1], rec);
            break;
        case BBMSG_GPSCNAVEPHL5:
            if (IsGpsSatIndex(uiSat)) StoreGpsCnavEphem(&nav->astGpsL5Eph[uiSat - 1], rec);
            break;
        default:
            break;
        }
    }
    // The GPS ionosphere and UTC set is judged by the GPS records it comes
    // with: a QZSS record (of its own time or not) says nothing of it.
    if (hdr.ucMsgId == BBMSG_GPSEPH) {
        // Three outcomes: with at least one record of the receiver's time the mark is cleared;
        // with judged records that were all of another time it is set; with none judged (an empty
        // message, or all dropped earlier) the former verdict stays. GpsIonoUtcOfAnotherTime reads
        // it, so it bears on ionosphere messages handled after this one.
        if (bGpsOfTime) nav->ucGpsNavOtherTime = 0;
        else if (bGpsOtherTime) nav->ucGpsNavOtherTime = 1;
    }
}

bool GpsEphemOfAnotherTime(const StBBMsgHeader_t& hdr, const uint8_t* pucRecord)
{
    // A message without a week: the receiver's time is not known yet, and
    // the first fine epoch ages what is not of its time.
    if (hdr.sWeek <= 0) return false;
    const ByteView r(pucRecord, sizeof(StGpsEphem_t));
    // Both times are counted in seconds from week 0, so the week's end needs no folding. Toe 7200
    // s of week 2300 against 603000 s of week 2299 gives 9000 s. In times of week alone, a record
    // exactly a year old could not be told from a current one.
    const double dRef = r.U32(offsetof(StGpsEphem_t, uWeek)) * kSecondsPerWeek_s + r.F64(offsetof(StGpsEphem_t, dToe));
    const double dNow = hdr.sWeek * kSecondsPerWeek_s + hdr.iMs / 1000;
    // The same span serves GPS and QZSS. A toe that is not a number fails the comparison and
    // counts as of another time.
    return !(std::fabs(dRef - dNow) <= kGpsEphemSpan_s);
}

bool GpsIonoUtcOfAnotherTime(const StBBMsgHeader_t& hdr, const uint8_t* pucBody, uint32_t uiBodyLen,
                             const StBBNavStores_t& nav)
{
    // The verdict on the ephemerides goes first and holds even if this body has no valid UTC part.
    // Only without it is the set judged by its own reference week, which needs both a message week
    // and a valid UTC part.
    if (nav.ucGpsNavOtherTime != 0) return true;
    const ByteView b(pucBody, uiBodyLen);
    if (hdr.sWeek <= 0 || b.U8(60) != 1) return false;
    return IonoUtcRefWeekFar(b.U16(34), static_cast<unsigned>(hdr.sWeek));
}

namespace {

// Flag bytes after the entry: 1, 1 (and 0 where the cell has three).
template <typename Cell>
void PutAlmanac(Cell& c, const uint8_t* e)
{
    // Almanacs are not compared: each entry replaces the old one and sets the first two flags, so
    // a repeat looks the same to a reader as new content. The length copied is that of the cell's
    // own array.
    std::memcpy(c.aucEntry, e, sizeof(c.aucEntry));
    c.aucFlags[0] = 1;
    c.aucFlags[1] = 1;
    // Decided at compile time for each cell type, so that a cell with two flag bytes is never
    // indexed at a third.
    if constexpr (sizeof(c.aucFlags) == 3) {
        c.aucFlags[2] = 0;
    }
}

}  // namespace

void StoreAlmanacEntries(const StBBMsgHeader_t& hdr, const uint8_t* pucBody, int iCount, StBBIntakeContext_t* pstCtx)
{
    StBBNavStores_t* nav = pstCtx->pstNav;
    if (nav == nullptr) {
        return;
    }
    // As with the ephemerides, the size is the step from entry to entry and includes the satellite
    // number, which stays part of the stored entry. Unknown identifiers leave before any entry is
    // read.
    uint32_t uiSize = 0;
    switch (hdr.ucMsgId) {
    case BBMSG_GPSALM: uiSize = 112; break;
    case BBMSG_BD2ALM: uiSize = 92; break;
    case BBMSG_GLOALM: uiSize = 76; break;
    case BBMSG_GALALM: uiSize = 100; break;
    case BBMSG_QZSSALM: uiSize = 108; break;
    case BBMSG_BD3ALM: uiSize = 96; break;
    case BBMSG_BD3SIMALM: uiSize = 36; break;
    default: return;
    }
    for (int i = 0; i < iCount; ++i) {
        const uint8_t* e = pucBody + static_cast<size_t>(i) * uiSize;
        const ByteView v(e, uiSize);
        // Most almanacs begin with the satellite number as a 32-bit word. GLONASS keeps it in byte
        // 8 and the BDS-3 simplified almanac in byte 1, so those two cases read their own and
        // ignore this word.
        const uint32_t uiWordSat = v.U32(0);
        switch (hdr.ucMsgId) {
        case BBMSG_GPSALM:
            if (IsGpsSatIndex(uiWordSat)) PutAlmanac(nav->astGpsAlm[uiWordSat - 1], e);
            break;
        case BBMSG_BD2ALM:
            if (IsBdsSatIndex(uiWordSat)) {
                PutAlmanac(nav->astBd2Alm[uiWordSat - SATINDEX_BDS_FIRST], e);
                // The health half-word sits in the last four bytes of the 92-byte entry. It is
                // copied into a table of its own so that health can be reported for the whole
                // constellation without going through the almanac cells.
                nav->stBdsHealth.ausHealth[uiWordSat - SATINDEX_BDS_FIRST] = v.U16(88);
            }
            break;
        case BBMSG_GLOALM: {
            const uint32_t uiSat = v.U8(8);
            if (IsGloSatIndex(uiSat)) PutAlmanac(nav->astGloAlm[uiSat - SATINDEX_GLO_FIRST], e);
            break;
        }
        case BBMSG_GALALM:
            if (IsGalSatIndex(uiWordSat)) PutAlmanac(nav->astGalAlm[uiWordSat - SATINDEX_GAL_FIRST], e);
            break;
        case BBMSG_QZSSALM:
            if (uiWordSat >= 193 && uiWordSat <= 197) PutAlmanac(nav->astQzssAlm[uiWordSat - 193], e);
            break;
        case BBMSG_BD3ALM:
            if (IsBdsSatIndex(uiWordSat)) PutAlmanac(nav->astBd3Alm[uiWordSat - SATINDEX_BDS_FIRST], e);
            break;
        case BBMSG_BD3SIMALM: {
            const uint32_t uiSat = v.U8(1);
            if (IsBdsSatIndex(uiSat)) PutAlmanac(nav->astBd3SimAlm[uiSat - SATINDEX_BDS_FIRST], e);
            break;
        }
        default:
            break;
        }
    }
    // Flags and logs are raised once per message, after the loop, so that readers find the health
    // table complete for this message and subscriptions do not fire for each satellite.
    if (hdr.ucMsgId == BBMSG_BD2ALM) {
        nav->stBdsHealth.aucFlags[0] = 1;
        nav->stBdsHealth.aucFlags[1] = 1;
        nav->stBdsHealth.aucFlags[2] = 0;
        nav->stBdsHealth.aucFlags[3] = 1;
        MarkLog(pstCtx, 7016);
        MarkLog(pstCtx, 11423);
    }
}

void StoreSingleRecord(const StBBMsgHeader_t& hdr, const uint8_t* pucBody, uint32_t uiBodyLen,
                       StBBIntakeContext_t* pstCtx)
{
    StBBNavStores_t* nav = pstCtx->pstNav;
    if (nav == nullptr) {
        return;
    }
    const ByteView b(pucBody, uiBodyLen);
    switch (hdr.ucMsgId) {
    case BBMSG_GLOTIMEPARAM: {
        // The body packs a double right after four bytes, at offset 4, so the members are read one
        // by one by offset and not copied as a block.
        StGloTimeParams_t& t = nav->stGloTime;
        t.ucB0 = b.U8(0);
        t.ucB1 = b.U8(1);
        t.dD4 = b.F64(4);
        t.usS2 = b.U16(2);
        t.dD12 = b.F64(12);
        t.dD20 = b.F64(20);
        t.dD28 = b.F64(28);
        t.ucB36 = b.U8(36);
        t.aucFlags[0] = 1;
        t.aucFlags[1] = 1;
        break;
    }
    case BBMSG_BD2BGTO:
        // This and the two cases below keep the body as raw bytes and set both flags on each
        // arrival, without comparing.
        b.Copy(nav->stBd2TimeOffset.aucData, 0, sizeof(nav->stBd2TimeOffset.aucData));
        nav->stBd2TimeOffset.aucFlags[0] = nav->stBd2TimeOffset.aucFlags[1] = 1;
        break;
    case BBMSG_BD3BGTO:
        b.Copy(nav->stBd3TimeOffset.aucData, 0, sizeof(nav->stBd3TimeOffset.aucData));
        nav->stBd3TimeOffset.aucFlags[0] = nav->stBd3TimeOffset.aucFlags[1] = 1;
        break;
    case BBMSG_BD3EOP:
        b.Copy(nav->stBd3Eop.aucData, 0, sizeof(nav->stBd3Eop.aucData));
        nav->stBd3Eop.aucFlags[0] = nav->stBd3Eop.aucFlags[1] = 1;
        break;
    default:
        break;
    }
}

void StoreSbasMessage(const StBBMsgHeader_t& hdr, const uint8_t* pucBody, uint32_t uiBodyLen,
                      StBBIntakeContext_t* pstCtx)
{
    StBBNavStores_t* nav = pstCtx->pstNav;
    // The satellite number is the first thing read, so a body without its four bytes is dropped
    // here.
    if (nav == nullptr || uiBodyLen < 4) {
        return;
    }
    uint32_t uiSat;
    std::memcpy(&uiSat, pucBody, 4);
    // One index serves all SBAS tables below. A satellite without a cell is dropped before any of
    // them is touched.
    const int iCell = SbasStoreCell(uiSat);
    if (iCell < 0) {
        return;
    }
    switch (hdr.ucMsgId) {
    case BBMSG_SBAS_TYPE1: WriteSbasCell(nav->astSbasType1, iCell, hdr, pucBody); break;
    case BBMSG_SBAS_TYPE2:
    case BBMSG_SBAS_TYPE3:
    case BBMSG_SBAS_TYPE4:
    case BBMSG_SBAS_TYPE5:
        // Types 2 to 5 share an array of tables, chosen by the distance from the type 2
        // identifier. This holds only while the four identifiers stay consecutive.
        WriteSbasCell(nav->astSbasFast[hdr.ucMsgId - BBMSG_SBAS_TYPE2], iCell, hdr, pucBody);
        break;
    case BBMSG_SBAS_TYPE6: WriteSbasCell(nav->astSbasType6, iCell, hdr, pucBody); break;
    case BBMSG_SBAS_TYPE9: WriteSbasCell(nav->astSbasType9, iCell, hdr, pucBody); break;
    case BBMSG_SBAS_TYPE17: WriteSbasCell(nav->astSbasType17, iCell, hdr, pucBody); break;
    case BBMSG_SBAS_TYPE18: WriteSbasCell(nav->astSbasType18, iCell, hdr, pucBody); break;
    case BBMSG_SBAS_TYPE24: WriteSbasCell(nav->astSbasType24, iCell, hdr, pucBody); break;
    case BBMSG_SBAS_TYPE25: WriteSbasCell(nav->astSbasType25, iCell, hdr, pucBody); break;
    case BBMSG_SBAS_TYPE26: WriteSbasCell(nav->astSbasType26, iCell, hdr, pucBody); break;
    case BBMSG_SBAS_86: WriteSbasCell(nav->astSbas86, iCell, hdr, pucBody); break;
    case BBMSG_SBAS_89: WriteSbasCell(nav->astSbas89, iCell, hdr, pucBody); break;
    default: break;
    }
}

void StorePassThrough(const uint8_t* pucMsg, uint32_t uiAvail, StBBIntakeContext_t* pstCtx)
{
    StBBNavStores_t* nav = pstCtx->pstNav;
    if (nav == nullptr) {
        return;
    }
    const ByteView m(pucMsg, uiAvail);
    StPassThroughFrame_t& f = nav->stPassThrough;
    // Offsets count from the start of the message, not of its body, and the frame data begins at
    // byte 32. These fields are stored for refused frames too.
    f.ucB16 = m.U8(16);
    f.ucB17 = m.U8(17);
    f.ucB18 = m.U8(18);
    f.usS19 = m.U16(19);
    f.ucB21 = m.U8(21);
    f.uiW24 = m.U32(24);
    f.ucB28 = m.U8(28);
    f.ucB29 = m.U8(29);
    f.usS30 = m.U16(30);
    uint32_t uiBits = m.U16(22);
    if (uiBits >= BB_PASSTHROUGH_MAX_BITS) {
        // Header fields only; nothing may be forwarded from a frame whose
        // data was not stored.
        f.usBitLen = static_cast<uint16_t>(uiBits);
        nav->iQcomForward = 0;
        return;
    }
    uint32_t uiBytes = uiBits / 8;
    // Guards the subtraction: with fewer than 32 bytes the unsigned result would wrap to a huge
    // length and the cut below would never apply.
    const uint32_t uiHave = uiAvail > 32 ? uiAvail - 32 : 0;
    // A frame that announces more than arrived is shortened and its bit length lowered to match.
    // With 1000 bits announced (125 bytes) and a message of 132 bytes, 100 bytes are present, so
    // 100 are copied and usBitLen becomes 800.
    if (uiBytes > uiHave) {
        vl_SysLog(3, "BB pass-through frame cut: %u data bytes announced, %u received\r\n", uiBytes, uiHave);
        uiBytes = uiHave;
        uiBits = uiBytes * 8;
    }
    f.usBitLen = static_cast<uint16_t>(uiBits);
    m.Copy(f.aucData, 32, uiBytes);
    // Set last, when length and data are both in place, since it releases the frame for
    // forwarding. A shortened frame is released as well.
    nav->iQcomForward = 1;
}

// ---- second-pass store handlers -----------------------------------------------

int HandleBd2SbasInfo(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBIntakeContext_t* pstCtx)
{
    StBBNavStores_t* nav = pstCtx->pstNav;
    if (nav == nullptr) {
        return 1;
    }
    const ByteView b(slot.aucBody, uiBodyLen);
    StBd2SbasInfo_t& s = nav->stBd2SbasInfo;
    // The announced count alone is not relied on: the loop also ends at the first entry that the
    // body does not hold in full. A count of zero or less does nothing.
    for (int i = 0; i < slot.stHeader.iCount; ++i) {
        const uint32_t off = static_cast<uint32_t>(i) * 8;
        if (!b.Has(off, 8)) {
            break;
        }
        const uint32_t uiSat = b.U16(off);
        if (uiSat < BD2SBASINFO_FIRST || uiSat > BD2SBASINFO_LAST) {
            continue;
        }
        const uint32_t k = uiSat - BD2SBASINFO_FIRST;
        // uiSatCount is the number of distinct satellites seen so far: it grows at a satellite's
        // first entry, while later entries only refresh the value. Nothing here removes a
        // satellite.
        if (!s.aucPresent[k]) {
            s.aucPresent[k] = 1;
            ++s.uiSatCount;
        }
        s.auiValue[k] = b.U32(off + 4);
    }
    return 0;
}

namespace {

// Grid page (message 94) into the grid table; false for a page outside 1-26.
bool UpdateGridTable(const ByteView& b, StBdsGridTable_t& t)
{
    // The 26 pages cover 320 points without a gap: pages 1-12 hold 13 each (0-155), page 13 holds
    // 4 (156-159), pages 14-25 hold 13 each (160-315) and page 26 holds 4 (316-319). Page 15, for
    // instance, starts at 160 + 13 = 173. The table builds up page by page, so points of other
    // pages stay as they were.
    const uint32_t uiPage = b.U32(0);
    int iFirst;
    int iPoints = 13;
    if (uiPage >= 1 && uiPage <= 12) {
        iFirst = 13 * static_cast<int>(uiPage - 1);
    } else if (uiPage == 13) {
        iFirst = 156;
        iPoints = 4;
    } else if (uiPage >= 14 && uiPage <= 25) {
        iFirst = 160 + 13 * static_cast<int>(uiPage - 14);
    } else if (uiPage == 26) {
        iFirst = 316;
        iPoints = 4;
    } else {
        return false;
    }
    for (int j = 0; j < iPoints; ++j) {
        StBdsGridPoint_t& p = t.astPoint[iFirst + j];
        // Delays fill bytes 4-29 and the GIVEI values bytes 30-55, thirteen half-words each, also
        // on the pages that use only four. The delay unit is 0.125 m, so a raw 24 becomes 3.0 m.
        p.dDelay_m = b.U16(4 + 2 * static_cast<uint32_t>(j)) * 0.125;
        p.ucGivei = static_cast<uint8_t>(b.U16(30 + 2 * static_cast<uint32_t>(j)) & 0xFF);
    }
    t.uiTime = b.U32(56);
    return true;
}

// Clock corrections (message 95) into the differential table: one group of
// three 16-byte entries per satellite.
void UpdateDiffTable(const ByteView& entries, uint32_t uiCount, StBdsDiffTable_t& t)
{
    // An incomplete last group is dropped by the division: 8 entries give 2 groups. Only the first
    // entry of each group is read.
    uint32_t uiGroups = uiCount / 3;
    if (uiGroups > BDS_DIFF_MAX) {
        uiGroups = BDS_DIFF_MAX;
    }
    for (uint32_t g = 0; g < uiGroups; ++g) {
        const uint32_t off = g * 48;
        const uint32_t uiSat = entries.U8(off + 5);
        if (uiSat < SATINDEX_BDS_FIRST || uiSat > SATINDEX_BDS_LAST) {
            continue;
        }
        const uint16_t usSat = static_cast<uint16_t>(uiSat - 160);
        uint32_t k = 0;
        // Looks for the satellite's existing record so that a repeat updates it in place. Reaching
        // usCount means that it has none; a new one is then appended, or skipped when the table is
        // full. Records keep their position once given.
        while (k < t.usCount && k < BDS_DIFF_MAX && t.astRec[k].usSat != usSat) {
            ++k;
        }
        if (k == t.usCount) {
            if (t.usCount >= BDS_DIFF_MAX) {
                continue;
            }
            ++t.usCount;
        }
        StBdsDiffRecord_t& r = t.astRec[k];
        const uint16_t usField = entries.U16(off + 6);
        r.usSat = usSat;
        // Bits 12 and 13 must both be set for the correction to count. A field of 0x3025 gives
        // UDREI 5 and indicator 2, and a raw correction of -150 becomes -1.5 m. Otherwise the
        // record stays in the table with zeros, so that an outdated correction does not linger.
        if ((usField & 0x3000) == 0x3000) {
            r.ucUdrei = static_cast<uint8_t>(usField & 0xF);
            r.usIndicator = static_cast<uint16_t>((usField >> 4) & 0xF);
            r.dCorrection_m = entries.I16(off + 8) * 0.01;
        } else {
            r.ucUdrei = 0;
            r.usIndicator = 0;
            r.dCorrection_m = 0.0;
        }
    }
}

}  // namespace

int HandleWideArea(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBIntakeContext_t* pstCtx)
{
    StBBNavStores_t* nav = pstCtx->pstNav;
    if (nav == nullptr) {
        return 1;
    }
    const ByteView b(slot.aucBody, uiBodyLen);
    // The records are stamped with the first antenna's epoch header as it stands when this message
    // is handled. Without an epoch the header keeps the zeros of the memset, which is why header()
    // is called after it.
    const uint8_t* pucEpochHeader =
        pstCtx->pstEpochAnt1 ? reinterpret_cast<const uint8_t*>(&pstCtx->pstEpochAnt1->stHeader) : nullptr;
    auto header = [pucEpochHeader](OEM4_BINARY_HEADER& h) {
        if (pucEpochHeader != nullptr) {
            std::memcpy(&h, pucEpochHeader, sizeof(h));
        }
    };
    // A negative count becomes 0 before the change to unsigned, where it would otherwise pass as a
    // huge number and be taken as the table's maximum.
    const uint32_t uiCount = slot.stHeader.iCount > 0 ? static_cast<uint32_t>(slot.stHeader.iCount) : 0;
    // The entries start after a 4-byte word. The test keeps the subtraction from wrapping for a
    // shorter body.
    const ByteView entries = b.Sub(4, uiBodyLen > 4 ? uiBodyLen - 4 : 0);
    switch (slot.stHeader.ucMsgId) {
    case BBMSG_SBASORBITDELT: {
        StBdsWaOrbitRecord_t& r = nav->stWaOrbit;
        // The whole record is cleared first, here and in the cases below, so that a message with
        // fewer entries leaves none of the previous one behind.
        std::memset(&r, 0, sizeof(r));
        header(r.stHeader);
        const uint32_t n = uiCount < BDSWA_ORBIT_MAX ? uiCount : BDSWA_ORBIT_MAX;
        entries.Copy(r.aucEntry, 0, n * 16);
        r.uiCount = n;
        MarkLog(pstCtx, 60026);
        MarkLog(pstCtx, 60030);
        break;
    }
    case BBMSG_SBASAREADELT: {
        StBdsWaAreaRecord_t& r = nav->stWaArea;
        std::memset(&r, 0, sizeof(r));
        header(r.stHeader);
        const uint32_t n = uiCount < BDSWA_AREA_MAX ? uiCount : BDSWA_AREA_MAX;
        entries.Copy(r.aucEntry, 0, n * 36);
        r.uiCount = n;
        MarkLog(pstCtx, 60025);
        MarkLog(pstCtx, 60029);
        break;
    }
    case BBMSG_SBASIONGRID: {
        StBdsWaGridPageRecord_t& r = nav->stWaGridPage;
        std::memset(&r, 0, sizeof(r));
        header(r.stHeader);
        // Copied from the start of the body and not from the entries, because the first word is
        // the page number that UpdateGridTable reads.
        b.Copy(r.aucPage, 0, sizeof(r.aucPage));
        r.uiCount = 1;
        MarkLog(pstCtx, 60024);
        MarkLog(pstCtx, 60028);
        // The raw page is stored and its logs are marked for any page number, whereas the table's
        // two logs are marked only when the page was in range and the table really took it.
        if (UpdateGridTable(b, nav->stGridTable)) {
            MarkLog(pstCtx, 7017);
            MarkLog(pstCtx, 11424);
        }
        break;
    }
    case BBMSG_SBASCLOCKDELT: {
        StBdsWaClockRecord_t& r = nav->stWaClock;
        std::memset(&r, 0, sizeof(r));
        header(r.stHeader);
        const uint32_t n = uiCount < BDSWA_CLOCK_MAX ? uiCount : BDSWA_CLOCK_MAX;
        entries.Copy(r.aucEntry, 0, n * 16);
        r.uiCount = n;
        // Gets the count already lowered to the record's limit, so the table is built from the
        // same entries that the raw record holds.
        UpdateDiffTable(entries, n, nav->stDiffTable);
        MarkLog(pstCtx, 60027);
        MarkLog(pstCtx, 60031);
        MarkLog(pstCtx, 7015);
        MarkLog(pstCtx, 11422);
        break;
    }
    default:
        // Tells the caller that the message was not taken; no store has been touched at this
        // point.
        return 1;
    }
    return 0;
}

}  // namespace bb
