// Raw navigation frames: binary log records of every frame message and the
// GPS, BDS D1/D2 and GLONASS ephemeris-string stores.
#include <cstring>

#include "main/bb/BBIntakeInternal.h"
#include "osal/osal.h"
#include "common/util/zol_util.h"
#include "common/util/ByteOrder.h"

using bb::ByteView;

namespace {

// Without a leap-second pointer the offset counts as 0, so record headers can still be filled. The
// context itself is dereferenced and must not be null.
int Leap(const StBBIntakeContext_t* pstCtx)
{
    return pstCtx->piLeapSeconds ? *pstCtx->piLeapSeconds : 0;
}

// GPS / QZSS LNAV entry: words 2 to 11 of the entry hold the subframe's
// words 10 down to 1.
uint32_t LnavWord(const ByteView& e, int iWord)
{
    // Word 10 starts at byte 8 and word 1 at byte 44. iWord must stay within 1 to 10: 11 would
    // land on bytes 4 to 7, which the callers read as uiWord1.
    return e.U32(static_cast<uint32_t>(4 * (12 - iWord)));
}

// The ten words' 24 data bits (bits 29-6), word 1 first, MSB first.
void LnavData(const ByteView& e, uint8_t* pucOut)
{
    for (int k = 1; k <= 10; ++k) {
        // The 30-bit word is right-aligned, so the shift drops its six parity bits. Word k starts
        // at output byte 3(k-1), for example word 3 fills bytes 6 to 8, and pucOut needs room for
        // 30 bytes.
        const uint32_t d = (LnavWord(e, k) >> 6) & 0xFFFFFF;
        pucOut[3 * (k - 1)] = static_cast<uint8_t>(d >> 16);
        pucOut[3 * (k - 1) + 1] = static_cast<uint8_t>(d >> 8);
        pucOut[3 * (k - 1) + 2] = static_cast<uint8_t>(d);
    }
}

// Less 160, these are BDS PRNs 1 to 5 and 59 to 63, the geostationary satellites. The answer
// selects page-based storage in StoreBd2Subframe and sets bit 0 of the record flags.
bool IsBdsGeo(unsigned uiSat)
{
    return (uiSat >= 161 && uiSat <= 165) || (uiSat >= 219 && uiSat <= 223);
}

bool IsSbasSat(unsigned uiSat)
{
    return (uiSat >= 120 && uiSat <= 141) || (uiSat >= 183 && uiSat <= 187);
}

}  // namespace

// Fills the log record and, when iWithData is set and a store is given, the satellite's subframe
// cell as well. Returns 2 on a null pointer or a PRN outside 1 to 32, before anything is written;
// pucEntry must hold 48 bytes.
int StoreGpsSubframe(const uint8_t* pucEntry, StRawGpsSubframeRec_t* pstRecord, int iWithData,
                     StBBNavStores_t* pstNav)
{
    if (pucEntry == nullptr || pstRecord == nullptr) {
        return 2;
    }
    const ByteView e(pucEntry, 48);
    const unsigned uiPrn = e.U16(2);
    if (uiPrn < 1 || uiPrn > 32) {
        return 2;
    }
    // The subframe ID is bits 20 to 22 of the handover word, which are bits 10 to 8 of the
    // right-aligned value.
    const uint32_t uiSubframe = (LnavWord(e, 2) >> 8) & 0x7;
    pstRecord->uiWord1 = e.U32(4);
    pstRecord->uiPrn = uiPrn;
    pstRecord->uiSubframeId = uiSubframe;
    uint8_t aucData[30];
    LnavData(e, aucData);
    std::memcpy(pstRecord->aucData, aucData, sizeof(aucData));
    pstRecord->uiWord1Copy = e.U32(4);

    // Subframes 4 and 5 still reach the log record, but the cell has room only for the three
    // ephemeris subframes.
    if (iWithData && pstNav != nullptr && uiSubframe >= 1 && uiSubframe <= 3) {
        StGpsSubframeCell_t& c = pstNav->astGpsSubframe[uiPrn - 1];
        const StGpsEphCell_t& eph = pstNav->astGpsEph[uiPrn - 1];
        c.uiPrn = uiPrn;
        // Week and toe start from the decoded ephemeris cell; subframe 2 then replaces toe with
        // the value it carries itself.
        c.uiWeek = eph.stEph.uWeek;
        c.uiToe_s = bb::ToU32(eph.stEph.dToe);
        std::memcpy(c.aucSubframe[uiSubframe - 1], aucData, sizeof(aucData));
        if (uiSubframe == 1) {
            // Assigning instead of OR-ing starts a new set: subframes 1, 2, 3 in order give 1, 3,
            // 7, and the next subframe 1 drops the mask back to 1.
            c.ucReceived = 1;
        } else if (uiSubframe == 2) {
            // Toe is the top 16 bits of word 10 in units of 16 s, so a raw 21600 gives 345600 s.
            c.uiToe_s = 16u * ((LnavWord(e, 10) >> 14) & 0xFFFF);
            c.ucReceived |= 2;
        } else {
            c.ucReceived |= 4;
        }
        c.usNewData = 1;
    }
    return 0;
}

// Stores one D1 subframe or D2 page in the satellite's cell and tracks arrivals in usReceived.
// Week and toe build up over several calls, so the same cell must be passed for a satellite each
// time.
int StoreBd2Subframe(const uint8_t* pucEntry, StBd2SubframeCell_t* pstCell)
{
    if (pucEntry == nullptr || pstCell == nullptr) {
        return 2;
    }
    const ByteView e(pucEntry, 48);
    const unsigned uiSat = e.U16(2);
    if (uiSat < 161 || uiSat > 223) {
        // A rejected number is stored unshifted, while an accepted one is stored less 160: 224
        // stays 224, but 223 becomes 63.
        pstCell->uiSatIndex = uiSat;
        return 2;
    }
    pstCell->uiSatIndex = uiSat - 160;
    uint32_t w[11];
    for (int n = 1; n <= 10; ++n) {
        // In words 2 to 10 the 22 information bits are the low bits and the 8 parity bits lie
        // above them, so the field shifts below count from the end of the information bits.
        w[n] = LnavWord(e, n);
    }
    const uint32_t uiSubframe = (w[1] >> 12) & 0x7;
    int iCell = 0;
    if (IsBdsGeo(uiSat)) {
        if (uiSubframe != 1) {
            // Return value 0 does not mean that words were stored: subframes and pages that are
            // not kept also end here with success, leaving the received mask as it was.
            return 0;
        }
        const int iPage = static_cast<int>((w[2] >> 6) & 0xF);
        if (iPage < 1 || iPage > 10) {
            return 0;
        }
        if (iPage == 1) {
            // Page 1 opens a new set, so the bits of the previous one are cleared. BDS week 0 is
            // GPS week 1356, so a broadcast week of 800 is stored as 2156.
            pstCell->usReceived = 0;
            pstCell->uiWeek = ((w[3] >> 5) & 0x1FFF) + 1356;
        } else if (iPage == 7) {
            // Toe is a 17-bit count of 8 s units split over two words. The upper 2 bits weigh
            // 32768 * 8 = 2^18 s: upper 1 and lower 10432 give 262144 + 83456 = 345600 s.
            pstCell->uiToe_s = ((w[4] >> 7) & 0x7FFF) * 8u + (w[3] & 0x3) * (1u << 18);
        }
        iCell = iPage;
    } else {
        if (uiSubframe < 1 || uiSubframe > 3) {
            return 0;
        }
        if (uiSubframe == 1) {
            pstCell->usReceived = 0;
            pstCell->uiWeek = ((w[3] >> 9) & 0x1FFF) + 1356;
        } else if (uiSubframe == 2) {
            // Only the upper 2 bits of toe are in subframe 2, so until subframe 3 arrives the cell
            // holds a partial value.
            pstCell->uiToe_s = (w[10] & 0x3) * (1u << 18);
        } else {
            // Adds the lower 15 bits to the part left by subframe 2, which must therefore have
            // been stored first. With 262144 s in place, a 10-bit field of 326 and a 5-bit field
            // of 0 add 326 * 256, giving 345600 s.
            pstCell->uiToe_s += ((w[3] >> 17) & 0x1F) * 8u + (w[2] & 0x3FF) * 256u;
        }
        iCell = static_cast<int>(uiSubframe);
    }
    // Word 1 as delivered; words 2-10 with the 22 information bits first and
    // the 8 parity bits last; each stored big-endian.
    uint8_t aucWords[40];
    StoreBe<uint32_t>(aucWords, w[1] & 0x3FFFFFFF);
    for (int n = 2; n <= 10; ++n) {
        // Moves the information bits above the parity: information 1 with parity 0x80 becomes
        // 0x00000180. The top two bits stay zero.
        const uint32_t v = ((w[n] & 0x3FFFFF) << 8) | ((w[n] >> 22) & 0xFF);
        StoreBe<uint32_t>(aucWords + 4 * (n - 1), v);
    }
    std::memcpy(pstCell->auiWords[iCell - 1], aucWords, sizeof(aucWords));
    pstCell->ucNewData = 1;
    // Bit iCell-1 marks the stored page or subframe, so a full D1 set reads 0x7 and a full set of
    // ten D2 pages 0x3FF.
    pstCell->usReceived = static_cast<uint16_t>(pstCell->usReceived | (1u << (iCell - 1)));
    return 0;
}

// Fills the record body and replaces only uiMs in its header, so the caller must set up the header
// first. Returns 2 for a null pointer, a satellite outside 161 to 223 or a type other than 2 and
// 18; pucEntry must hold 120 bytes.
int StoreBd3Frame(const uint8_t* pucEntry, StRawBd3FrameRec_t* pstRecord)
{
    if (pucEntry == nullptr || pstRecord == nullptr) {
        return 2;
    }
    const ByteView e(pucEntry, 120);
    const unsigned uiType = e.U8(0);
    const unsigned uiSat = e.U16(2);
    if (uiSat < 161 || uiSat > 223 || (uiType != 2 && uiType != 18)) {
        return 2;
    }
    auto word = [&e](int k) { return e.U32(static_cast<uint32_t>(4 * k)); };
    pstRecord->uiWord1 = word(1);
    pstRecord->uiPrn = uiSat - 160;
    pstRecord->uiFlags = (IsBdsGeo(uiSat) ? 1u : 0u) | (uiType == 18 ? (1u << 16) : 0u);
    pstRecord->uiZero = 0;
    uint8_t aucData[110] = {};
    uint32_t uiSeconds;
    if (uiType == 2) {
        // The frame starts in the low 16 bits of word 29 and continues down to word 2: 2 + 27 * 4
        // = 110 bytes, exactly the buffer size.
        const uint32_t w29 = word(29);
        aucData[0] = static_cast<uint8_t>(w29 >> 8);
        aucData[1] = static_cast<uint8_t>(w29);
        for (int k = 28, o = 2; k >= 2; --k, o += 4) {
            StoreBe<uint32_t>(aucData + o, word(k));
        }
        // Time of week comes in two parts, an hour count and a count of 18 s steps within the
        // hour.
        uiSeconds = ((word(28) >> 11) & 0xFF) * 3600u + (w29 & 0xFF) * 18u;
    } else {
        // This type has nine words, 36 bytes; the rest of the buffer keeps its initial zeros.
        for (int k = 10, o = 0; k >= 2; --k, o += 4) {
            StoreBe<uint32_t>(aucData + o, word(k));
        }
        uiSeconds = ((word(10) >> 2) & 0x3FFFF) * 3u;
    }
    std::memcpy(pstRecord->aucData, aucData, sizeof(aucData));
    // BDS time runs 14 s behind GPS time, and the modulo keeps the result inside one week: 604794
    // s becomes 604808 s and wraps to 8000 ms.
    const uint64_t ullMs = ((static_cast<uint64_t>(uiSeconds) + 14) * 1000) % 604800000ull;
    pstRecord->stHeader.uiMs = static_cast<uint32_t>(ullMs);
    return 0;
}

int CollectGloStrings(const StBBMsgSlot_t* pstSlot, uint32_t uiBodyLen, StRawGloGroup_t* pstGroup, int iLeapSeconds)
{
    if (pstSlot == nullptr || pstGroup == nullptr) {
        return 2;
    }
    const StBBMsgHeader_t& m = pstSlot->stHeader;
    const ByteView b(pstSlot->aucBody, uiBodyLen);
    int iCount = 0;
    for (int i = 0; i < m.iCount && i < RAW_GLO_MAX; ++i) {
        const uint32_t off = static_cast<uint32_t>(i) * 20;
        // The header count alone does not bound the reads; a body shorter than announced ends the
        // loop at its last complete entry.
        if (!b.Has(off, 20)) {
            break;
        }
        const ByteView e = b.Sub(off, 20);
        const unsigned uiSat = e.U16(2);
        if (uiSat == 0) {
            continue;
        }
        StRawGloStringRec_t& r = pstGroup->astRec[i];
        bb::InitRawFrameHeader(&r.stHeader, 722, 14, iLeapSeconds);
        GloTimeToGpsTime(&m, &r.stHeader, iLeapSeconds);
        if (uiSat < SATINDEX_GLO_FIRST || uiSat > SATINDEX_GLO_LAST) {
            continue;
        }
        if (iCount >= RAW_GLO_MAX) {
            vl_SysLog(0, "GLOSUBFRAME logCount > FRAME_GLO_MAX_NUM\r\n");
            break;
        }
        r.ucSlot = static_cast<uint8_t>(uiSat - 37);
        // The result is stored in an unsigned byte, so inputs below 45 wrap: 45 gives 0 and 44
        // gives 255.
        r.ucFreq = static_cast<uint8_t>(e.U8(1) - 45);
        for (int k = 0; k < 11; ++k) {
            // The entry holds the string last byte first, so bytes 18 down to 8 are copied to 0 up
            // to 10.
            r.aucString[k] = e.U8(static_cast<uint32_t>(18 - k));
        }
        // Eleven bytes are 88 bits; clearing the upper nibble leaves the 84 used for the string.
        r.aucString[0] &= 0x0F;
        r.ucZero = 0;
        ++iCount;
        pstGroup->ucChanged = 1;
    }
    pstGroup->ucCount = static_cast<uint8_t>(iCount);
    return 0;
}

// Sorts 40-byte entries into three lists by signal type, each with its own count and change flag.
// The counts reach the group only after the loop.
int CollectGalPages(const StBBMsgSlot_t* pstSlot, uint32_t uiBodyLen, StRawGalGroup_t* pstGroup, int iLeapSeconds)
{
    if (pstSlot == nullptr || pstGroup == nullptr) {
        return 2;
    }
    const StBBMsgHeader_t& m = pstSlot->stHeader;
    const ByteView b(pstSlot->aucBody, uiBodyLen);
    uint32_t auiCount[3] = {0, 0, 0};
    StRawGalPageRec_t* apList[3] = {pstGroup->astE1, pstGroup->astE5a, pstGroup->astE5b};
    uint8_t* apChanged[3] = {&pstGroup->ucE1Changed, &pstGroup->ucE5aChanged, &pstGroup->ucE5bChanged};
    static const char* const kFull[3] = {"GALE1 logCount > FRAME_GALE1_MAX_NUM\r\n",
                                         "GALE5A logCount > FRAME_GALE5A_MAX_NUM\r\n",
                                         "GALE5B logCount > FRAME_GALE5B_MAX_NUM\r\n"};
    for (int i = 0; i < m.iCount; ++i) {
        const uint32_t off = static_cast<uint32_t>(i) * 40;
        if (!b.Has(off, 40)) {
            break;
        }
        const ByteView e = b.Sub(off, 40);
        const unsigned uiType = e.U8(0);
        int iList;
        if (uiType == 3) {
            iList = 0;
        } else if (uiType == 19) {
            iList = 1;
        } else if (uiType == 27) {
            iList = 2;
        } else {
            continue;
        }
        if (auiCount[iList] >= RAW_GAL_MAX) {
            vl_SysLog(0, "%s", kFull[iList]);
            // A full list drops just this entry; the other two lists can still take later ones.
            continue;
        }
        StRawGalPageRec_t& r = apList[iList][auiCount[iList]];
        bb::InitRawFrameHeader(&r.stHeader, 1128, 44, iLeapSeconds);
        GalTimeToGpsTime(&m, &r.stHeader);
        *apChanged[iList] = 1;
        const unsigned uiSat = e.U16(2);
        if (uiSat < SATINDEX_GAL_FIRST || uiSat > SATINDEX_GAL_LAST) {
            // The count has not moved yet, so the next entry of this type reuses the slot.
            continue;
        }
        r.uiSvid = uiSat - 74;
        r.uiWordType = (e.U32(8) >> 26) & 0x3F;
        r.uiSignalType = uiType;
        r.uiWord1 = e.U32(4);
        uint8_t aucData[28] = {};
        // The E5a list takes 7 words, 28 bytes; the other two take 4 words and leave the last 12
        // bytes zero.
        const int iWords = iList == 1 ? 7 : 4;
        for (int k = 0; k < iWords; ++k) {
            StoreBe<uint32_t>(aucData + 4 * k, e.U32(static_cast<uint32_t>(8 + 4 * k)));
        }
        if (iList == 1) {
            aucData[27] = 0;
            // Keeps 26 * 8 + 6 = 214 bits of the page and zeroes what follows.
            aucData[26] &= 0xFC;
        }
        std::memcpy(r.aucData, aucData, sizeof(aucData));
        ++auiCount[iList];
    }
    pstGroup->uiE1Count = auiCount[0];
    pstGroup->uiE5aCount = auiCount[1];
    pstGroup->uiE5bCount = auiCount[2];
    return 0;
}

int CollectSbasFrames(const StBBMsgSlot_t* pstSlot, uint32_t uiBodyLen, StRawSbasGroup_t* pstGroup, int iLeapSeconds)
{
    if (pstSlot == nullptr || pstGroup == nullptr) {
        return 2;
    }
    const StBBMsgHeader_t& m = pstSlot->stHeader;
    const ByteView b(pstSlot->aucBody, uiBodyLen);
    int iCount = 0;
    for (int i = 0; i < m.iCount; ++i) {
        const uint32_t off = static_cast<uint32_t>(i) * 40;
        if (!b.Has(off, 40)) {
            break;
        }
        const ByteView e = b.Sub(off, 40);
        const unsigned uiSat = e.U16(2);
        if (!IsSbasSat(uiSat)) {
            continue;
        }
        if (iCount >= RAW_SBAS_MAX) {
            vl_SysLog(0, "RAWSBASSUBFRAME logCount > FRAME_SBAS_MAX_NUM\r\n");
            break;
        }
        StRawSbasFrameRec_t& r = pstGroup->astRec[iCount];
        bb::InitRawFrameHeader(&r.stHeader, 973, 48, iLeapSeconds);
        GpsFrameTimeToGpsTime(&m, &r.stHeader);
        const unsigned uiCode = e.U8(0);
        const uint32_t uiFirst = e.U32(8);
        r.uiSignalCode = uiCode;
        r.uiSatIndex = uiSat;
        // The 6-bit message type follows an 8-bit lead for code 0 (32 - 8 - 6 = 18) and a 4-bit
        // lead for code 16 (32 - 4 - 6 = 22). Other codes are logged as type 0.
        r.uiMsgType = uiCode == 0 ? ((uiFirst >> 18) & 0x3F) : uiCode == 16 ? ((uiFirst >> 22) & 0x3F) : 0;
        uint8_t aucData[32];
        e.Copy(aucData, 8, 32);
        std::memcpy(r.aucData, aucData, sizeof(aucData));
        r.uiWord1 = e.U32(4);
        ++iCount;
        pstGroup->ucChanged = 1;
    }
    pstGroup->ucCount = static_cast<uint8_t>(iCount);
    return 0;
}

namespace bb {

int HandleRawGps(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBPackage_t* pstRecord, StBBIntakeContext_t* pstCtx)
{
    const StBBMsgHeader_t& m = slot.stHeader;
    StRawGpsGroup_t& g = pstRecord->stRawGps;
    const ByteView b(slot.aucBody, uiBodyLen);
    int iCount = 0;
    for (int i = 0; i < m.iCount && i < RAW_GPS_MAX; ++i) {
        const uint32_t off = static_cast<uint32_t>(i) * 48;
        if (!b.Has(off, 48)) {
            break;
        }
        StRawGpsSubframeRec_t& r = g.astRec[i];
        InitRawFrameHeader(&r.stHeader, 25, 56, Leap(pstCtx));
        GpsFrameTimeToGpsTime(&m, &r.stHeader);
        // One call fills the log record and the satellite's subframe cell; a null pstNav leaves
        // just the record.
        if (StoreGpsSubframe(slot.aucBody + off, &r, 1, pstCtx->pstNav) != 0) {
            continue;
        }
        ++iCount;
        g.ucChanged = 1;
        if (iCount > RAW_GPS_MAX) {
            vl_SysLog(0, "RAWGPSSUBFRAME logCount > FRAME_GPS_MAX_NUM\r\n");
            break;
        }
    }
    g.ucCount = static_cast<uint8_t>(iCount);
    return 0;
}

int HandleRawBd2(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBPackage_t* pstRecord, StBBIntakeContext_t* pstCtx)
{
    const StBBMsgHeader_t& m = slot.stHeader;
    StRawBd2Group_t& g = pstRecord->stRawBd2;
    const ByteView b(slot.aucBody, uiBodyLen);
    int iCount = 0;
    for (int i = 0; i < m.iCount; ++i) {
        const uint32_t off = static_cast<uint32_t>(i) * 48;
        if (!b.Has(off, 48)) {
            break;
        }
        const ByteView e = b.Sub(off, 48);
        const unsigned uiCode = e.U8(0);
        const unsigned uiSat = e.U16(2);
        if ((uiCode != 26 && uiCode != 34 && uiCode != 42) || uiSat < 161 || uiSat > 223) {
            continue;
        }
        if (iCount >= RAW_BD2_MAX) {
            vl_SysLog(0, "RAWBD2SUBFRAME logCount > FRAME_BD2_MAX_NUM\r\n");
            break;
        }
        StRawBd2SubframeRec_t& r = g.astRec[iCount];
        InitRawFrameHeader(&r.stHeader, 1046, 44, Leap(pstCtx));
        BdsTimeToGpsTime(&m, &r.stHeader);
        const uint32_t w1 = LnavWord(e, 1);
        r.uiWord1 = e.U32(4);
        r.uiPrn = uiSat - 160;
        // Bit 0 marks a geostationary satellite, bit 16 code 26 and bit 17 code 42; code 34 sets
        // neither upper bit.
        r.uiFlags = (IsBdsGeo(uiSat) ? 1u : 0u) | (uiCode == 26 ? (1u << 16) : 0u) | (uiCode == 42 ? (1u << 17) : 0u);
        r.uiSubframeId = (w1 >> 12) & 0x7;
        uint8_t aucData[28] = {};
        // Word 1 gives 26 bits without its 4 parity bits, and words 2 to 10 give 22 each: 26 + 9 *
        // 22 = 224 bits, exactly 28 bytes.
        setbitu(aucData, 0, 26, (w1 >> 4) & 0x3FFFFFF);
        for (int n = 2; n <= 10; ++n) {
            setbitu(aucData, 26 + 22 * (n - 2), 22, LnavWord(e, n) & 0x3FFFFF);
        }
        std::memcpy(r.aucData, aucData, sizeof(aucData));
        if (pstCtx->pstNav != nullptr) {
            // The range check above keeps the index within 0 to 62. The result is ignored because
            // the log record stands even when the cell does not keep this subframe.
            StoreBd2Subframe(slot.aucBody + off, &pstCtx->pstNav->astBd2Subframe[uiSat - 161]);
        }
        ++iCount;
        g.ucChanged = 1;
    }
    g.ucCount = static_cast<uint8_t>(iCount);
    return 0;
}

int HandleRawBd3(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBPackage_t* pstRecord, StBBIntakeContext_t* pstCtx)
{
    const StBBMsgHeader_t& m = slot.stHeader;
    StRawBd3Group_t& g = pstRecord->stRawBd3;
    const ByteView b(slot.aucBody, uiBodyLen);
    int iCount = 0;
    for (int i = 0; i < m.iCount; ++i) {
        const uint32_t off = static_cast<uint32_t>(i) * 120;
        if (!b.Has(off, 120)) {
            break;
        }
        if (iCount >= RAW_BD3_MAX) {
            vl_SysLog(0, "RAWBD3SUBFRAME logCount > FRAME_BD3_MAX_NUM\r\n");
            break;
        }
        StRawBd3FrameRec_t& r = g.astRec[iCount];
        InitRawFrameHeader(&r.stHeader, 11406, 128, Leap(pstCtx));
        // Must run before StoreBd3Frame, which replaces the milliseconds set here with the time
        // carried in the frame.
        BdsTimeToGpsTime(&m, &r.stHeader);
        if (StoreBd3Frame(slot.aucBody + off, &r) != 0) {
            // iCount is unchanged, so the next entry overwrites this partly filled slot.
            continue;
        }
        ++iCount;
        g.ucChanged = 1;
    }
    g.ucCount = static_cast<uint8_t>(iCount);
    return 0;
}

int HandleRawQzss(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBPackage_t* pstRecord, StBBIntakeContext_t* pstCtx)
{
    const StBBMsgHeader_t& m = slot.stHeader;
    StRawQzssGroup_t& g = pstRecord->stRawQzss;
    const ByteView b(slot.aucBody, uiBodyLen);
    int iCount = 0;
    for (int i = 0; i < m.iCount && iCount < RAW_QZSS_MAX; ++i) {
        const uint32_t off = static_cast<uint32_t>(i) * 48;
        if (!b.Has(off, 48)) {
            break;
        }
        const ByteView e = b.Sub(off, 48);
        const unsigned uiSat = e.U16(2);
        // Byte 40 is word 2 in the layout LnavWord reads, and the shift is the one used for GPS.
        // An ID of 0 is treated as no subframe.
        const uint32_t uiSubframe = (e.U32(40) >> 8) & 0x7;
        if (uiSat < 193 || uiSat > 197 || uiSubframe == 0) {
            continue;
        }
        StRawQzssSubframeRec_t& r = g.astRec[iCount];
        InitRawFrameHeader(&r.stHeader, 96, 52, Leap(pstCtx));
        GpsFrameTimeToGpsTime(&m, &r.stHeader);
        r.uiSatIndex = uiSat;
        r.uiSubframeId = uiSubframe;
        uint8_t aucData[30];
        LnavData(e, aucData);
        std::memcpy(r.aucData, aucData, sizeof(aucData));
        r.uiWord1 = e.U32(4);
        ++iCount;
        g.ucChanged = 1;
    }
    g.ucCount = static_cast<uint8_t>(iCount);
    return 0;
}

// Keeps the latest four strings per satellite; a later entry for the same satellite overwrites the
// cell. Returns 1 when there is no store to write to.
int HandleGloEphStrings(const StBBMsgSlot_t& slot, uint32_t uiBodyLen, StBBIntakeContext_t* pstCtx)
{
    if (pstCtx->pstNav == nullptr) {
        return 1;
    }
    const StBBMsgHeader_t& m = slot.stHeader;
    const ByteView b(slot.aucBody, uiBodyLen);
    for (int i = 0; i < m.iCount; ++i) {
        const uint32_t off = static_cast<uint32_t>(i) * 56;
        if (!b.Has(off, 56)) {
            break;
        }
        const ByteView e = b.Sub(off, 56);
        const unsigned uiSat = e.U16(2);
        if (uiSat < SATINDEX_GLO_FIRST || uiSat > SATINDEX_GLO_LAST) {
            continue;
        }
        StGloEphStringCell_t& c = pstCtx->pstNav->astGloEphString[uiSat - SATINDEX_GLO_FIRST];
        const StGloEphCell_t& eph = pstCtx->pstNav->astGloEph[uiSat - SATINDEX_GLO_FIRST];
        c.usSatIndex = static_cast<uint16_t>(uiSat);
        c.usFreqChan = static_cast<uint16_t>(e.U8(1) - 38);
        c.uiWord1 = e.U32(4);
        // Week and time are copied from the decoded ephemeris cell as it stands now, not from this
        // entry, so they reflect whatever was stored there before this call.
        c.uiEphWeek = eph.stEph.usEphWeek;
        c.uiEphTimeMs = eph.stEph.uEphTimeMs;
        c.ucStringCount = 4;
        std::memset(c.aucZero, 0, sizeof(c.aucZero));
        for (int s = 0; s < 4; ++s) {
            const uint32_t uiSrc = 8 + 12 * static_cast<uint32_t>(s);
            for (int k = 0; k < 11; ++k) {
                // Each string takes 12 bytes starting at byte 8, so four end exactly at 56. Bytes
                // 10 down to 0 are copied in reverse and the twelfth is not used.
                c.aucString[s][k] = e.U8(uiSrc + 10 - static_cast<uint32_t>(k));
            }
            c.aucString[s][0] &= 0x0F;
        }
        c.aucFlags[0] = 1;
        c.aucFlags[1] = 0;
        c.aucFlags[2] = 1;
        c.aucFlags[3] = 0;
    }
    return 0;
}

}  // namespace bb
