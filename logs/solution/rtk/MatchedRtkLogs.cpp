// Matched RTK logs: every handler formats the StMatchedLogRec_t it is given.
#include <cmath>
#include <cstring>

#include "common/enumtext/zol_enumtext.h"
#include "common/geoid/zol_geoid.h"
#include "modules/records/rtk/RtkLogRecords.h"
#include "logs/solution/rtk/RtkLogText.h"
#include "logs/solution/rtk/RtkLogs.h"

namespace {

// Solution status that MatchedSolutionLog reports when the record's uiMode is 0; any other mode
// gives status 0.
constexpr uint32_t kInvalidFix = 19;
constexpr uint32_t kSearcherHnav = 5;

// Both ends of each range belong to it. MatchedSolutionLog keeps a satellite slot only if one of
// these two tests holds; index 0 fits neither, so a zeroed slot drops out.
bool IsGpsSat(uint16_t s) { return s >= 1 && s <= 37; }
bool IsBdsSat(uint16_t s) { return s >= 161 && s <= 223; }

// Turns seconds of week into whole milliseconds by cutting off the fraction. A small bias keeps a
// time just under a whole millisecond from losing one: 100.19999 s gives 100199 without bias and
// 100200 with 0.0001. The sum must not be negative, as the result is unsigned.
uint32_t MsOf(double sow, double bias) { return static_cast<uint32_t>((sow + bias) * 1000.0); }

// Views the record in place, without a copy, so the caller's buffer must outlive the result. The
// size is cast to int to keep the comparison signed: a negative length is refused instead of
// turning into a huge unsigned value. A longer record passes.
const StMatchedLogRec_t* Record(const void* data, int length)
{
    // A record shorter than its size is not read past its end.
    if (data == nullptr || length < static_cast<int>(sizeof(StMatchedLogRec_t))) return nullptr;
    return static_cast<const StMatchedLogRec_t*>(data);
}

// ---- position ---------------------------------------------------------------

int PositionLog(ERtkLogForm_t form, uint16_t msgId, const char* name, const void* data, int length,
                StLogOutPort_t* port, char* out, int* outLen)
{
    const StMatchedLogRec_t* r = Record(data, length);
    if (r == nullptr) return LogResult_Nothing;
    const StRtkSolution_t& s = r->stSolution;
    StPositionLogBody_t b;
    FillBaseStationLogRec(b, s);
    // The position stands on the base's stated position: a moving base's
    // uncertainty comes with it.
    for (int i = 0; i < 3; ++i) {
        // Components 0 and 1 share the first spread value and component 2 has the second; 0.001
        // turns millimetres into metres.
        const double add = r->ausBaseSpread_mm[i < 2 ? 0 : 1] * 0.001;
        // Independent errors add as squares: a deviation of 0.03 m with a base spread of 40 mm
        // gives sqrt(0.0009 + 0.0016) = 0.05 m.
        b.afStd_m[i] = static_cast<float>(std::sqrt(double(b.afStd_m[i]) * b.afStd_m[i] + add * add));
    }
    // The undulation must be stored before the height is reduced by it. Both go out, so their sum
    // gives back the height that was filled in: 50 m with an undulation of -8 m goes out as 58 m
    // and -8 m.
    b.fUndulation_m = GetUndulation(b.dLat_deg, b.dLon_deg);
    b.dHeight_m -= b.fUndulation_m;
    // The age field carries the record's reliability value here, not a time; a reliability of 3
    // prints as 3.000.
    b.fSolAge_s = static_cast<float>(r->iReliability);
    b.ucReserved = static_cast<uint8_t>(r->uiBaseEpochFlag & 0xffu);
    OEM4_BINARY_HEADER hdr = r->stHeader;
    hdr.uiMs = MsOf(s.dSecOfWeek, 0.0001);
    char text[1024];
    CLogText t(text, sizeof text);
    if (form != RtkForm_Binary) RtkPositionText(b, form == RtkForm_Abbrev, t);
    return RtkEmitLog(form, hdr, msgId, &b, static_cast<int>(sizeof b), name, t, false, port, out, outLen);
}

// ---- RTK data ---------------------------------------------------------------

int RtkDataLog(ERtkLogForm_t form, uint16_t msgId, const char* name, const void* data, int length,
               StLogOutPort_t* port, char* out, int* outLen)
{
    const StMatchedLogRec_t* r = Record(data, length);
    if (r == nullptr) return LogResult_Nothing;
    const StRtkSolution_t& s = r->stSolution;
    StRtkDataLogBody_t b;
    // The fill below may be skipped, and then these zeros are what goes out, with an entry count
    // of 0.
    memset(&b, 0, sizeof b);
    // More entries than the solution holds: the body goes out empty.
    if (s.usSatCount <= RTK_SOL_SAT_ENTRIES) FillRtkDataLogRec(b, s);
    const uint32_t n = b.uiEntryCount <= SOLLOG_RTKDATA_ENTRIES ? b.uiEntryCount : SOLLOG_RTKDATA_ENTRIES;
    // 108 bytes stand before the entries and each entry takes 12, so 10 entries give 228 bytes.
    // Only this much of b is sent, not its full size.
    const int bodyLen = 108 + 12 * static_cast<int>(n);
    OEM4_BINARY_HEADER hdr = r->stHeader;
    hdr.uiMs = MsOf(s.dSecOfWeek, 0.0);

    // Static to keep 16 KB off the stack. The RTKDATA and RTKDATAH handlers share it, so two calls
    // must not overlap.
    static char text[ZOL_RTK_LOG_TEXT_ROOM];
    CLogText t(text, sizeof text);
    if (form != RtkForm_Binary) {
        // Both words are taken from the body by byte offset, 20 and 24, so a change to the layout
        // of StRtkDataLogBody_t has to be followed here and at offsets 64 and 88 below.
        uint32_t searcher, candidates;
        memcpy(&searcher, reinterpret_cast<const uint8_t*>(&b) + 20, 4);
        memcpy(&candidates, reinterpret_cast<const uint8_t*>(&b) + 24, 4);
        (void)kSearcherHnav;
        float cov[9];
        memcpy(cov, b.auCov, sizeof cov);
        double base[3];
        float baseStd[3];
        memcpy(base, reinterpret_cast<const uint8_t*>(&b) + 64, sizeof base);
        memcpy(baseStd, reinterpret_cast<const uint8_t*>(&b) + 88, sizeof baseStd);
        const bool ab = form == RtkForm_Abbrev;
        // One argument list serves both layouts, so the two format strings must keep the same
        // conversions in the same order.
        t.Printf(ab ? "<\t%s %s %08x %d %d %d %d %d %02x %x %02x %s %ld\r\n" : "%s,%s,%08x,%d,%d,%d,%d,%d,%02x,%x,%02x,%s,%ld,",
                 RtkText(GetSolutionStatus(b.uiSolStatus)), RtkText(GetPostype(b.uiPosType)), b.uiExtStatus, b.aucCount[0],
                 b.aucCount[1], b.aucCount[2], b.aucCount[3], b.ucReserved0, b.ucExtSolStatus, b.ucSignalMaskHigh,
                 b.ucSignalMaskLow, RtkText(GetRTKDataSearcherType(static_cast<int>(searcher))),
                 static_cast<long>(candidates));
        if (ab) {
            for (int row = 0; row < 3; ++row)
                t.Printf("<\t%.4e %.4e %.4e\r\n", cov[3 * row], cov[3 * row + 1], cov[3 * row + 2]);
            t.Printf("<\t%.4f %.4f %.4f %.4f %.4f %.4f\r\n<\t%ld %ld\r\n", base[0], base[1], base[2], baseStd[0],
                     baseStd[1], baseStd[2], static_cast<long>(b.uiRefSat), static_cast<long>(n));
            for (uint32_t i = 0; i < n; ++i)
                t.Printf("<\t\t%ld %s %.9f\r\n", static_cast<long>(b.astEntry[i].uiSatIndex),
                         RtkText(GetRTKDataAmbiguityType(b.astEntry[i].uiKind)), b.astEntry[i].fValue);
            // Without entries the closing line break follows the count line.
            if (n == 0) t.Printf("\r\n");
        } else {
            for (float c : cov) t.Printf("%.4e,", c);
            for (double d : base) t.Printf("%.4lf,", d);
            for (float f : baseStd) t.Printf("%.4f,", f);
            t.Printf("%ld,%ld,", static_cast<long>(b.uiRefSat), static_cast<long>(n));
            for (uint32_t i = 0; i < n; ++i)
                t.Printf("%ld,%s,%.9f,", static_cast<long>(b.astEntry[i].uiSatIndex),
                         RtkText(GetRTKDataAmbiguityType(b.astEntry[i].uiKind)), b.astEntry[i].fValue);
        }
    }
    // trimComma is set only with entries, where the last one leaves a comma behind. With a count
    // of 0 the comma after the count is kept.
    return RtkEmitLog(form, hdr, msgId, &b, bodyLen, name, t, n > 0, port, out, outLen);
}

// ---- baseline -----------------------------------------------------------------

#pragma pack(push, 4)
struct StBaselineBody_t {
    uint32_t uiSolStatus;
    uint32_t uiType;
    double adDelta_m[3];
    float afStd_m[3];
    char acStationId[4];
    uint8_t aucCount[4];
    uint8_t ucReserved;
    uint8_t ucExtSolStatus;
    uint8_t ucSignalMaskHigh;
    uint8_t ucSignalMaskLow;
};
#pragma pack(pop)
// The binary form sends the struct as it lies in memory, so its offsets are the message layout: 8
// bytes of status and type, 24 of vector and 12 of deviations put the station identifier at 44,
// and 12 more bytes end at 56.
static_assert(sizeof(StBaselineBody_t) == 56, "baseline body is 56 bytes");
static_assert(offsetof(StBaselineBody_t, adDelta_m) == 8, "StBaselineBody_t layout");
static_assert(offsetof(StBaselineBody_t, acStationId) == 44, "StBaselineBody_t layout");

// Fills a position body only to borrow its type, station identifier, counts and masks. The vector
// and its deviations come straight from the solution, without the base spread that PositionLog
// adds, because a baseline is relative to the base.
int BaselineLog(ERtkLogForm_t form, uint16_t msgId, const char* name, const void* data, int length,
                StLogOutPort_t* port, char* out, int* outLen)
{
    const StMatchedLogRec_t* r = Record(data, length);
    if (r == nullptr) return LogResult_Nothing;
    const StRtkSolution_t& s = r->stSolution;
    StPositionLogBody_t p;
    FillBaseStationLogRec(p, s);
    StBaselineBody_t b;
    memset(&b, 0, sizeof b);
    b.uiSolStatus = 0;
    b.uiType = p.uiPosType;
    for (int i = 0; i < 3; ++i) {
        b.adDelta_m[i] = s.adBaseline[i];
        b.afStd_m[i] = s.afStd[i];
    }
    memcpy(b.acStationId, p.acStationId, sizeof b.acStationId);
    b.aucCount[0] = p.ucTracked;
    b.aucCount[1] = p.ucInSolution;
    b.aucCount[2] = p.ucSecondCount;
    b.aucCount[3] = p.ucMultiFreq;
    b.ucExtSolStatus = p.ucExtSolStatus;
    b.ucSignalMaskHigh = p.ucSignalMaskHigh;
    b.ucSignalMaskLow = p.ucSignalMaskLow;
    char text[512];
    CLogText t(text, sizeof text);
    // Only the comma layout exists here; an abbreviated BSLNXYZ would need its own format.
    if (form != RtkForm_Binary)
        t.Printf("%s,%s,%.4lf,%.4lf,%.4lf,%.4f,%.4f,%.4f,\"%.4s\",%d,%d,%d,%d,%d,%02d,%02x,%02x",
                 RtkText(GetSolutionStatus(b.uiSolStatus)), RtkText(GetPostype(b.uiType)), b.adDelta_m[0], b.adDelta_m[1],
                 b.adDelta_m[2], b.afStd_m[0], b.afStd_m[1], b.afStd_m[2], b.acStationId, b.aucCount[0],
                 b.aucCount[1], b.aucCount[2], b.aucCount[3], b.ucReserved, b.ucExtSolStatus, b.ucSignalMaskHigh,
                 b.ucSignalMaskLow);
    return RtkEmitLog(form, r->stHeader, msgId, &b, static_cast<int>(sizeof b), name, t, false, port, out, outLen);
}

// ---- matched solution ----------------------------------------------------------

#pragma pack(push, 1)
struct StMatchedAmb_t {
    // Packing to 1 byte puts the double at offset 4, so an ambiguity takes 12 bytes instead of 16
    // and an entry 2 + 2 + 3 * 12 = 40.
    uint32_t uiKind;
    double dValue;
};
struct StMatchedSolEntry_t {
    uint16_t usSatIndex;
    uint8_t aucReserved[2];
    StMatchedAmb_t astAmb[3];
};
struct StMatchedSolBody_t {
    uint32_t uiSolStatus;
    uint32_t uiPosType;
    uint8_t ucGpsCount;
    uint8_t ucBdsCount;
    uint8_t ucRefGroup0;
    uint8_t ucRefGroup3;
    double adXyz_m[3];
    uint32_t uiCount;
    StMatchedSolEntry_t astEntry[RTK_SOL_SAT_ENTRIES];
};
#pragma pack(pop)
static_assert(sizeof(StMatchedSolEntry_t) == 40, "matched-solution entry is 40 bytes");
static_assert(offsetof(StMatchedSolBody_t, adXyz_m) == 12, "StMatchedSolBody_t layout");
static_assert(offsetof(StMatchedSolBody_t, uiCount) == 36, "StMatchedSolBody_t layout");
static_assert(offsetof(StMatchedSolBody_t, astEntry) == 40, "StMatchedSolBody_t layout");

int MatchedSolutionLog(ERtkLogForm_t form, uint16_t msgId, const char* name, const void* data, int length,
                       StLogOutPort_t* port, char* out, int* outLen)
{
    const StMatchedLogRec_t* r = Record(data, length);
    if (r == nullptr) return LogResult_Nothing;
    const StRtkSolution_t& s = r->stSolution;
    static StMatchedSolBody_t b;
    // The static body still holds the last call's satellites and counts, so it is cleared before
    // the counting starts.
    memset(&b, 0, sizeof b);
    b.uiSolStatus = s.uiMode == 0 ? kInvalidFix : 0;
    b.uiPosType = s.uiPosType;
    b.ucRefGroup0 = static_cast<uint8_t>(s.ausRefSat[0] & 0xffu);
    b.ucRefGroup3 = static_cast<uint8_t>(s.ausRefSat[3] & 0xffu);
    b.adXyz_m[0] = s.dX;
    b.adXyz_m[1] = s.dY;
    b.adXyz_m[2] = s.dZ;
    // All slots are scanned, whatever usSatCount says, and those that pass are packed to the
    // front. Indexes 5, 0 and 170 give two entries, with one GPS, one BDS and uiCount 2. The
    // ranges do not overlap, so no slot counts twice.
    for (int i = 0; i < RTK_SOL_SAT_ENTRIES; ++i) {
        const StRtkSatEntry_t& e = s.astSat[i];
        const bool gps = IsGpsSat(e.usSatIndex), bds = IsBdsSat(e.usSatIndex);
        if (!gps && !bds) continue;
        if (gps) ++b.ucGpsCount;
        if (bds) ++b.ucBdsCount;
        StMatchedSolEntry_t& o = b.astEntry[b.uiCount++];
        o.usSatIndex = e.usSatIndex;
        for (int k = 0; k < 3; ++k) {
            o.astAmb[k].uiKind = e.astAmb[k].uiKind;
            o.astAmb[k].dValue = e.astAmb[k].dAmbiguity;
        }
    }
    OEM4_BINARY_HEADER hdr = r->stHeader;
    hdr.uiMs = MsOf(s.dSecOfWeek, 0.0001);
    static char text[ZOL_RTK_LOG_TEXT_ROOM];
    CLogText t(text, sizeof text);
    if (form != RtkForm_Binary) {
        t.Printf("%s,%s,%d,%d,%d,%d,%.4f,%.4f,%.4f,%d,", RtkText(GetSolutionStatus(b.uiSolStatus)),
                 RtkText(GetPostype(b.uiPosType)), b.ucGpsCount, b.ucBdsCount, b.ucRefGroup0, b.ucRefGroup3,
                 b.adXyz_m[0], b.adXyz_m[1], b.adXyz_m[2], static_cast<int>(b.uiCount));
        for (uint32_t i = 0; i < b.uiCount; ++i) {
            const StMatchedSolEntry_t& e = b.astEntry[i];
            t.Printf("%d,%s,%.4f,%s,%.4f,%s,%.4f,", e.usSatIndex, RtkText(GetMatchAmbiguityType(e.astAmb[0].uiKind)),
                     e.astAmb[0].dValue, RtkText(GetMatchAmbiguityType(e.astAmb[1].uiKind)), e.astAmb[1].dValue,
                     RtkText(GetMatchAmbiguityType(e.astAmb[2].uiKind)), e.astAmb[2].dValue);
        }
    }
    // 12 satellites give 40 + 480 = 520 bytes; unused slots are not sent.
    const int bodyLen = 40 + 40 * static_cast<int>(b.uiCount);
    return RtkEmitLog(form, hdr, msgId, &b, bodyLen, name, t, b.uiCount > 0, port, out, outLen);
}

} // namespace

// The forms of a log share one unit and differ in form, identifier and name. The names with an
// added H send the same content under their own identifiers, and the abbreviated names go without
// the #.
ZOL_RTK_DEFINE(Log_MATCHEDPOSB, PositionLog, RtkForm_Binary, 96, "#MATCHEDPOS")
ZOL_RTK_DEFINE(Log_MATCHEDPOSA, PositionLog, RtkForm_Ascii, 11537, "#MATCHEDPOS")
ZOL_RTK_DEFINE(Log_MATCHEDPOSHB, PositionLog, RtkForm_Binary, 6006, "#MATCHEDPOSH")
ZOL_RTK_DEFINE(Log_MATCHEDPOSHA, PositionLog, RtkForm_Ascii, 11539, "#MATCHEDPOSH")
ZOL_RTK_DEFINE(Log_RTKDATAB, RtkDataLog, RtkForm_Binary, 215, "#RTKDATA")
ZOL_RTK_DEFINE(Log_RTKDATAA, RtkDataLog, RtkForm_Ascii, 11473, "#RTKDATA")
ZOL_RTK_DEFINE(Log_RTKDATA, RtkDataLog, RtkForm_Abbrev, 11474, "RTKDATA")
ZOL_RTK_DEFINE(Log_RTKDATAHB, RtkDataLog, RtkForm_Binary, 6007, "#RTKDATAH")
ZOL_RTK_DEFINE(Log_RTKDATAHA, RtkDataLog, RtkForm_Ascii, 11464, "#RTKDATAH")
ZOL_RTK_DEFINE(Log_RTKDATAH, RtkDataLog, RtkForm_Abbrev, 11465, "RTKDATAH")
ZOL_RTK_DEFINE(Log_BSLNXYZB, BaselineLog, RtkForm_Binary, 686, "#BSLNXYZ")
ZOL_RTK_DEFINE(Log_BSLNXYZA, BaselineLog, RtkForm_Ascii, 11524, "#BSLNXYZ")
ZOL_RTK_DEFINE(Log_MATCHEDSOLUTIONB, MatchedSolutionLog, RtkForm_Binary, 2020, "#MATCHEDSOLUTION")
ZOL_RTK_DEFINE(Log_MATCHEDSOLUTIONA, MatchedSolutionLog, RtkForm_Ascii, 11541, "#MATCHEDSOLUTION")

ZOL_RTK_LOG_HANDLER(Log_MATCHEDRESULTB)
{
    (void)port;
    // The registry entry decides the identifier; 2022 is used when none is given.
    const uint16_t id = entry != nullptr ? static_cast<uint16_t>(entry->uiMsgId) : 2022;
    return RtkWholeRecordLog(data, length, static_cast<int>(sizeof(StMatchedLogRec_t)), id, out, outLen);
}
