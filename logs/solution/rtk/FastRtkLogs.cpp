// Fast RTK logs: every handler formats the StFastLogRec_t it is given.
#include <cmath>
#include <cstring>

#include "gnss/constants/GnssConstants.h"
#include "common/enumtext/zol_enumtext.h"
#include "logs/solution/context/LogContext.h"
#include "common/geoid/zol_geoid.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "modules/records/rtk/RtkLogRecords.h"
#include "logs/solution/rtk/RtkLogText.h"
#include "logs/solution/rtk/RtkLogs.h"

namespace {


// Returns null for a missing or short record, which the callers turn into LogResult_Nothing. The
// size is cast to int so that a negative length compares as too short; as an unsigned value it
// would look huge and pass. Longer records are accepted.
const StFastLogRec_t* Record(const void* data, int length)
{
    if (data == nullptr || length < static_cast<int>(sizeof(StFastLogRec_t))) return nullptr;
    return static_cast<const StFastLogRec_t*>(data);
}

uint8_t AtMost(uint8_t v, uint8_t limit) { return v > limit ? limit : v; }

// Fills the body from the record, then corrects satellite counts, height and age before any text
// is made, so binary and text forms carry the same corrected values.
int PositionLog(ERtkLogForm_t form, uint16_t msgId, const char* name, const void* data, int length,
                StLogOutPort_t* port, char* out, int* outLen)
{
    const StFastLogRec_t* r = Record(data, length);
    if (r == nullptr) return LogResult_Nothing;
    StPositionLogBody_t b;
    FillPositionLogRec(b, r->stSolution);
    // A count of satellites in use cannot exceed those tracked: 14 used with 12 tracked is sent as
    // 12.
    b.ucInSolution = AtMost(b.ucInSolution, b.ucTracked);
    b.ucSecondCount = AtMost(b.ucSecondCount, b.ucTracked);
    b.ucMultiFreq = AtMost(b.ucMultiFreq, b.ucTracked);
    b.fUndulation_m = GetUndulation(b.dLat_deg, b.dLon_deg);
    // Needs the undulation from the line above. A height of 100 m with an undulation of -8.5 m
    // becomes 108.5 m.
    b.dHeight_m -= b.fUndulation_m;
    // Puts week and milliseconds on one scale of seconds, so that the difference to the base time
    // stays right across a week change. Week 2300 and 1000 ms give 1391040001 s.
    const double epoch = r->stHeader.usWeek * kSecondsPerWeek_s + r->stHeader.uiMs * 0.001;
    const double base = LogNewestBaseTimeAt(epoch);
    // The age is replaced only for status 0 and a known base time; otherwise the value from
    // FillPositionLogRec stays. The difference is taken in double and narrowed afterwards, because
    // a float near 1.39e9 has steps of 128 s.
    if (b.uiSolStatus == 0 && base > 1e-7) b.fDiffAge_s = static_cast<float>(epoch - base);
    char text[1024];
    CLogText t(text, sizeof text);
    if (form != RtkForm_Binary) RtkPositionText(b, form == RtkForm_Abbrev, t);
    return RtkEmitLog(form, r->stHeader, msgId, &b, static_cast<int>(sizeof b), name, t, false, port, out, outLen);
}

// Follows the same pattern as PositionLog without corrections: the filled body goes out as it is,
// and text is produced only for a form other than binary.
int VelocityLog(ERtkLogForm_t form, uint16_t msgId, const char* name, const void* data, int length,
                StLogOutPort_t* port, char* out, int* outLen)
{
    const StFastLogRec_t* r = Record(data, length);
    if (r == nullptr) return LogResult_Nothing;
    StVelocityLogBody_t b;
    FillRtkVelLogRec(b, r->stSolution);
    char text[512];
    CLogText t(text, sizeof text);
    if (form != RtkForm_Binary)
        t.Printf("%s,%s,%.3f,%.3f,%.4lf,%.6lf,%.4lf,%.4lf", RtkText(GetSolutionStatus(b.uiSolStatus)),
                 RtkText(GetPostype(b.uiVelType)), b.fLatency_s, b.fAge_s, b.dHorSpeed_mps, b.dTrack_deg,
                 b.dVertSpeed_mps, static_cast<double>(b.fReserved));
    return RtkEmitLog(form, r->stHeader, msgId, &b, static_cast<int>(sizeof b), name, t, false, port, out, outLen);
}

int DopLog(ERtkLogForm_t form, uint16_t msgId, const char* name, const void* data, int length, StLogOutPort_t* port,
           char* out, int* outLen)
{
    const StFastLogRec_t* r = Record(data, length);
    if (r == nullptr) return LogResult_Nothing;
    StDopSatListBody_t b;
    // Must come before the conditional fill: when the list is too long, the zeroed body, with a
    // count of 0, is what gets sent.
    memset(&b, 0, sizeof b);
    // A list longer than the body holds goes out empty.
    if (r->stSolution.usUsed <= SOLLOG_DOP_SATS) FillDopSatListRec(b, r->stSolution);
    // The binary length follows the list: 10 satellites give 68 bytes, an empty list 28.
    const int bodyLen = 28 + 4 * static_cast<int>(b.uiSatCount);
    char text[2048];
    CLogText t(text, sizeof text);
    if (form != RtkForm_Binary) {
        t.Printf("%.4f,%.4f,%.4f,%.4f,%.4f,%.1f,%ld", b.fGdop, b.fPdop, b.fHdop, b.fHtdop, b.fTdop, b.fElevMask_deg,
                 static_cast<long>(b.uiSatCount));
        for (uint32_t i = 0; i < b.uiSatCount; ++i) t.Printf(",%ld", static_cast<long>(b.auSat[i]));
    }
    return RtkEmitLog(form, r->stHeader, msgId, &b, bodyLen, name, t, false, port, out, outLen);
}

#pragma pack(push, 1)
// Packing matters here: the six doubles start at offset 12, and natural alignment would move them
// to 16 on common platforms and make the entry 64 bytes instead of 60.
struct StFastSolEntry_t {
    uint16_t usSatIndex;
    uint8_t aucReserved[2];
    float fAngle84_deg;
    float fAngle80_deg;
    double adValue[6];
};
// The fixed part takes 80 bytes and the entries follow at once. Only the filled entries are sent,
// so they must remain the last member.
struct StFastSolBody_t {
    uint32_t uiSolStatus;
    uint32_t uiPosType;
    double adXyz_m[3];
    double adVel_mps[3];
    float fPdop;
    double dClock_s;
    double dClockStd_m;
    uint8_t ucGpsCount;
    uint8_t ucBdsCount;
    uint8_t aucReserved[2];
    StFastSolEntry_t astEntry[ZOL_ARTK_SAT_RECORDS];
};
#pragma pack(pop)
// The length given to RtkEmitLog is written as 80 + 60 * n, so these checks keep those numbers in
// step with the structs.
static_assert(sizeof(StFastSolEntry_t) == 60, "fast-solution entry is 60 bytes");
static_assert(offsetof(StFastSolBody_t, fPdop) == 56, "StFastSolBody_t layout");
static_assert(offsetof(StFastSolBody_t, dClock_s) == 60, "StFastSolBody_t layout");
static_assert(offsetof(StFastSolBody_t, ucGpsCount) == 76, "StFastSolBody_t layout");
static_assert(offsetof(StFastSolBody_t, astEntry) == 80, "StFastSolBody_t layout");

// Clock terms of the first system (GPS/QZSS, GLONASS, BDS) the single-point
// solution measured this epoch.
void ClockTerms(double* clock_s, double* std_m)
{
    *clock_s = 0.0;
    *std_m = 0.0;
    const StPvtSolutionSet_t* set = LogPrimaryPvtSet();
    // Both results are already 0 at this point, which is also what the caller gets when no system
    // has a satellite count.
    if (set == nullptr) return;
    const StPvtResult_t& p = set->stResult;
    for (int k = 0; k < 3; ++k) {
        // The first system with a count wins and later ones are not looked at. Its clock is turned
        // from metres into seconds, so 299792.458 m becomes 0.001 s, while the deviation stays in
        // metres.
        if (p.auiSysCount[k] == 0) continue;
        *clock_s = p.adClock_m[k] / kSpeedOfLight_mps;
        *std_m = p.adClockStd_m[k];
        return;
    }
}

// Collects the GPS and BDS satellites of the record behind the solution and sends only as many
// entries as were kept.
int FastSolutionLog(ERtkLogForm_t form, uint16_t msgId, const char* name, const void* data, int length,
                    StLogOutPort_t* port, char* out, int* outLen)
{
    const StFastLogRec_t* r = Record(data, length);
    if (r == nullptr) return LogResult_Nothing;
    const StArtkSolution_t& s = r->stSolution;
    // Static storage keeps this large body off the stack. It is shared between calls, so they must
    // not overlap, and it has to be cleared each time to drop the previous epoch's entries.
    static StFastSolBody_t b;
    memset(&b, 0, sizeof b);
    b.uiSolStatus = static_cast<uint32_t>(s.iStatus);
    b.uiPosType = s.uiPosType;
    b.adXyz_m[0] = s.dX;
    b.adXyz_m[1] = s.dY;
    b.adXyz_m[2] = s.dZ;
    for (int i = 0; i < 3; ++i) b.adVel_mps[i] = s.adVelXyz_mps[i];
    b.fPdop = s.fPdop;
    double clock_s, clockStd_m;
    ClockTerms(&clock_s, &clockStd_m);
    b.dClock_s = clock_s;
    b.dClockStd_m = clockStd_m;
    int n = 0;
    for (int k = 0; k < ZOL_ARTK_SAT_RECORDS; ++k) {
        StArtkSatRecord_t e;
        // Records lie at a fixed byte stride in the block; copying each one out avoids depending
        // on its alignment.
        memcpy(&e, r->aucSatBlock + k * ZOL_ARTK_SAT_RECORD_SIZE, sizeof e);
        const bool gps = e.usSatIndex >= 1 && e.usSatIndex <= 37;
        const bool bds = e.usSatIndex >= 161 && e.usSatIndex <= 223;
        // Indexes outside 1-37 and 161-223 are skipped, among them 0 and the range 38-160.
        if (!gps && !bds) continue;
        if (gps) ++b.ucGpsCount;
        if (bds) ++b.ucBdsCount;
        // n advances only for kept satellites, so the output has no gaps: if records 0 and 2 are
        // kept, they become entries 0 and 1. It also equals the sum of the two counts and cannot
        // pass ZOL_ARTK_SAT_RECORDS.
        StFastSolEntry_t& o = b.astEntry[n++];
        o.usSatIndex = e.usSatIndex;
        o.fAngle84_deg = static_cast<float>(e.fAngle84_rad * kRadToDegIcd);
        o.fAngle80_deg = static_cast<float>(e.fAngle80_rad * kRadToDegIcd);
        for (int k = 0; k < 3; ++k) {
            // The first group of three values goes to places 0-2 and the second to 3-5, the order
            // in which the text prints them.
            o.adValue[k] = e.adValueA[k];
            o.adValue[3 + k] = e.adValueB[k];
        }
    }
    static char text[ZOL_RTK_LOG_TEXT_ROOM];
    CLogText t(text, sizeof text);
    if (form != RtkForm_Binary) {
        // The fixed part ends with a comma, as does each entry below, so the built text closes
        // with a comma even when no satellite was kept.
        t.Printf("%s,%s,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.2f,%.9e,%.9e,%d,%d,", RtkText(GetSolutionStatus(b.uiSolStatus)),
                 RtkText(GetPostype(b.uiPosType)), b.adXyz_m[0], b.adXyz_m[1], b.adXyz_m[2], b.adVel_mps[0],
                 b.adVel_mps[1], b.adVel_mps[2], b.fPdop, b.dClock_s, b.dClockStd_m, b.ucGpsCount, b.ucBdsCount);
        for (int i = 0; i < n; ++i) {
            const StFastSolEntry_t& e = b.astEntry[i];
            t.Printf("%d,%.1f,%.1f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,", e.usSatIndex, e.fAngle84_deg, e.fAngle80_deg,
                     e.adValue[0], e.adValue[1], e.adValue[2], e.adValue[3], e.adValue[4], e.adValue[5]);
        }
    }
    // With 12 satellites the binary body is 80 + 720 = 800 bytes; unused entries are not sent.
    return RtkEmitLog(form, r->stHeader, msgId, &b, 80 + 60 * n, name, t, n > 0, port, out, outLen);
}

} // namespace

// Each row ties a handler to its body function, form, message id and name. The B and A rows of a
// log differ in form and id only, so both run through the same function.
ZOL_RTK_DEFINE(Log_RTKPOSB, PositionLog, RtkForm_Binary, 141, "#RTKPOS")
ZOL_RTK_DEFINE(Log_RTKPOSA, PositionLog, RtkForm_Ascii, 11468, "#RTKPOS")
ZOL_RTK_DEFINE(Log_RTKVELB, VelocityLog, RtkForm_Binary, 216, "#RTKVEL")
ZOL_RTK_DEFINE(Log_RTKVELA, VelocityLog, RtkForm_Ascii, 11475, "#RTKVEL")
ZOL_RTK_DEFINE(Log_RTKDOPB, DopLog, RtkForm_Binary, 952, "#RTKDOP")
ZOL_RTK_DEFINE(Log_RTKDOPA, DopLog, RtkForm_Ascii, 11470, "#RTKDOP")
ZOL_RTK_DEFINE(Log_FASTSOLUTIONB, FastSolutionLog, RtkForm_Binary, 2021, "#FASTSOLUTION")
ZOL_RTK_DEFINE(Log_FASTSOLUTIONA, FastSolutionLog, RtkForm_Ascii, 11442, "#FASTSOLUTION")

ZOL_RTK_LOG_HANDLER(Log_FASTRTKSOLUTIONB)
{
    (void)port;
    (void)entry;
    // The record is handed over whole under id 6001, with its struct size given for the length;
    // port and entry have no part in it.
    return RtkWholeRecordLog(data, length, static_cast<int>(sizeof(StFastLogRec_t)), 6001, out, outLen);
}
