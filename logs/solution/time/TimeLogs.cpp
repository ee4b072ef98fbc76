/*
 * Turns a PVT solution set and the current epoch header into TIME and BDSTIME messages, and the
 * stored PPS clock record into two text lines. The four time handlers differ only in two flags
 * passed to WriteTimeLog, which checks the arguments, has BuildTimeBody fill the packed body and
 * sends it as raw bytes or as text. The two clock handlers ignore the contents of their data
 * argument and read the record from the log context. The epoch header is shared, so handlers that
 * need one change a local copy.
 */
#include "logs/solution/time/TimeLogs.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "gnss/constants/GnssConstants.h"
#include "common/enumtext/zol_enumtext.h"
#include "logs/solution/context/LogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "common/util/RepeatedLine.h"
#include "osal/osal.h"
#include "engines/pvt/pps/PpsRecords.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "gnss/time/GPSTime.h"
#include "common/util/ByteOrder.h"

namespace {
// Only this exact time status lets a calendar date and a clock offset into the body.
constexpr uint8_t kFineTime = 160;

// Passing a null pointer to %s is undefined in printf, so a status without text gets a
// placeholder.
const char* Text(const char* p) { return p != nullptr ? p : "(null)"; }

// UTC calendar fields of (week, ms) less the leap seconds, plus extraMs.
void CalendarFields(int week, int64_t ms, int leap, int extraMs, StTimeLogBody_t* b)
{
    // Example: 5000 ms with 18 leap seconds gives -13000. The week then drops by one and t becomes
    // 604787000, which is Saturday 23:59:47. One borrow is enough because the leap seconds are far
    // less than a week.
    int64_t t = ms - static_cast<int64_t>(leap) * 1000;
    if (t < 0) {
        --week;
        t += 604800000LL;
    }
    const GPSTime g(week, static_cast<double>(t + extraMs) / 1000.0);
    const StCalendarTime_t c = GPSTimeToCalendar(g);
    b->uiYear = static_cast<uint32_t>(c.iYear);
    b->ucMonth = static_cast<uint8_t>(c.iMonth);
    b->ucDay = static_cast<uint8_t>(c.iDay);
    b->ucHour = static_cast<uint8_t>(c.iHour);
    b->ucMinute = static_cast<uint8_t>(c.iMinute);
    // The half rounds to the nearest millisecond. Without it, a second held as 41.9999999 would be
    // cut to 41999 instead of 42000.
    b->uiMsOfMinute = static_cast<uint32_t>(c.dSecond * 1000.0 + 0.5);
}

int WriteTimeLog(bool bBds, bool bBinary, const void* data, int length, StLogOutPort_t* port, char* out,
                 int* outLen)
{
    // Missing or short data counts as nothing to send and is tested before the output arguments,
    // so a null record gives this result even when the port is null too.
    if (data == nullptr || length < 0) return LogResult_Nothing;
    if (length < static_cast<int>(sizeof(StPvtSolutionSet_t))) return LogResult_Nothing;
    if (port == nullptr || out == nullptr || outLen == nullptr) return LogResult_BadArg;
    const StPvtSolutionSet_t* set = static_cast<const StPvtSolutionSet_t*>(data);
    // A copy, because the id, type and length set below belong to this message only.
    OEM4_BINARY_HEADER hdr = *LogEpochHeader();
    StTimeLogBody_t b;
    BuildTimeBody(bBds, *set, hdr, LogLeapSeconds(), LogUtcReceived(), &b);
    const uint16_t id = bBds ? (bBinary ? ZOL_LOG_BDSTIMEB : ZOL_LOG_BDSTIMEA) : (bBinary ? ZOL_LOG_TIMEB : ZOL_LOG_TIMEA);
    hdr.usMsgId = id;
    hdr.ucMsgType = 0;
    hdr.usMsgLen = sizeof b;
    // The body goes out as it lies in memory, so the packed 44-byte layout of StTimeLogBody_t is
    // the wire format.
    if (bBinary) return AppendBinaryLog(out, outLen, port, &hdr, id, 0, &b, sizeof b, LogFill_KeepLatency);
    char text[256];
    const int n = snprintf(text, sizeof text, "%s,%.9e,%.9e,%.11lf,%ld,%d,%d,%d,%d,%ld,%s",
                           Text(GetTimeClockStatus(b.uiClockStatus)), b.dOffset_s, b.dOffsetStd, b.dUtcOffset_s,
                           static_cast<long>(b.uiYear), b.ucMonth, b.ucDay, b.ucHour, b.ucMinute,
                           static_cast<long>(b.uiMsOfMinute), Text(GetTimeUTCStatus(static_cast<int>(b.uiUtcStatus))));
    // snprintf returns the length the full text would need, so a value at or above the buffer size
    // means the text was cut. Such a line is refused and not sent.
    if (n < 0 || n >= static_cast<int>(sizeof text)) return LogResult_BadArg;
    return AppendAsciiLog(out, outLen, port, &hdr, bBds ? "#BDSTIME" : "#TIME", text, n);
}

} // namespace

// Starts from an all-zero body and fills in only what the epoch supports, so a coarse epoch keeps
// zeros for date and offset. The leap-second count in the header takes precedence over
// iLeapSeconds, which serves only to detect and report a mismatch.
void BuildTimeBody(bool bBds, const StPvtSolutionSet_t& set, const OEM4_BINARY_HEADER& hdr, int iLeapSeconds,
                   int iUtcReceived, StTimeLogBody_t* b)
{
    memset(b, 0, sizeof *b);
    int L = iLeapSeconds;
    const int bbLeap = static_cast<int16_t>(hdr.usRxSwVersion);
    if (L != bbLeap) {
        // Static so that the repeat count survives between calls, with one entry for each log so
        // that TIME and BDSTIME are counted apart.
        static RepeatedLine s_leapMismatch[2];
        SayRepeated(s_leapMismatch[bBds ? 1 : 0], 0,
                    bBds ? "BDSTIME LeapSec=%d Error (%u since the last report)\r\n"
                         : "TIME LeapSec=%d Error (%u since the last report)\r\n",
                    L);
        L = bbLeap;
    }
    // This is the answer for an epoch without a date; both branches below replace it with 1 once
    // the calendar fields are filled.
    b->uiUtcStatus = iUtcReceived != 0 ? 0u : 2u;
    const StPvtResult_t& r = set.stResult;
    // Systems in the result's order GPS, GLONASS, BDS, Galileo; BDSTIME
    // leaves Galileo out. A system whose clock was solved has measurements.
    const int nSys = bBds ? 3 : 4;
    double off = 0.0, std = 0.0;
    // The first system with measurements supplies the clock, and later ones are not looked at. If
    // none has any, offset and deviation stay 0.
    for (int s = 0; s < nSys; ++s) {
        if (r.auiSysCount[s] == 0) continue;
        off = r.adClock_m[s] / kSpeedOfLight_mps;
        // BDSTIME publishes the deviation in metres, TIME in seconds.
        std = bBds ? r.adClockStd_m[s] : r.adClockStd_m[s] / kSpeedOfLight_mps;
        break;
    }
    const bool bFine = hdr.ucTimeStatus == kFineTime;
    if (!bBds) {
        // TIME needs both fine time and solution status 0. If either is missing, the offset,
        // deviation and date stay zero and the clock is marked INVALID.
        if (bFine && r.uiStatus == 0) {
            b->dOffset_s = off;
            b->dOffsetStd = std;
            CalendarFields(hdr.usWeek, hdr.uiMs, L, 0, b);
            b->uiUtcStatus = 1;
            b->uiClockStatus = 0;
        } else {
            b->uiClockStatus = 3;
        }
    } else {
        // Uses the computed offset even when it is not published below, so a coarse epoch can read
        // VALID beside an offset of 0. 1e-6 s corresponds to about 300 m.
        b->uiClockStatus = (std::fabs(off) > 1e-6 || r.uiStatus == 1) ? 3u : 0u;
        // Unlike TIME, the date depends on fine time alone: with solution status 1 the clock reads
        // INVALID but the date is still given.
        if (bFine) {
            b->dOffset_s = off;
            b->dOffsetStd = std;
            // BDSTIME's time of day is 99 ms later than TIME's for the same epoch, for example
            // 42099 against 42000.
            CalendarFields(hdr.usWeek, hdr.uiMs, L, 99, b);
            b->uiUtcStatus = 1;
        }
    }
    // Written for every epoch, coarse ones included. The sign is that of UTC minus GPS time, so 18
    // leap seconds give -18.
    b->dUtcOffset_s = -static_cast<double>(L);
}

// The four handlers share the log-table signature and ignore the table entry. The first flag
// selects BDSTIME, the second the binary form.
int Log_TIMEB(const void* d, int l, StLogOutPort_t* p, char* o, int* n, const StLogTypeEntry_t*)
{
    return WriteTimeLog(false, true, d, l, p, o, n);
}
int Log_TIMEA(const void* d, int l, StLogOutPort_t* p, char* o, int* n, const StLogTypeEntry_t*)
{
    return WriteTimeLog(false, false, d, l, p, o, n);
}
int Log_BDSTIMEB(const void* d, int l, StLogOutPort_t* p, char* o, int* n, const StLogTypeEntry_t*)
{
    return WriteTimeLog(true, true, d, l, p, o, n);
}
int Log_BDSTIMEA(const void* d, int l, StLogOutPort_t* p, char* o, int* n, const StLogTypeEntry_t*)
{
    return WriteTimeLog(true, false, d, l, p, o, n);
}

// Reads the record by byte offset as little-endian values, so the offsets here must follow the
// layout of StClkDtRecord_t. The data pointer and length are only checked.
int Log_ClkDtA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*)
{
    if (data == nullptr || length < 0 || port == nullptr || out == nullptr || outLen == nullptr) return LogResult_BadArg;
    const uint8_t* c = LogClockRecord();
    auto u16 = [c](int off) { return LoadLe<uint16_t>(c, off); };
    auto i16 = [c](int off) { return LoadLe<int16_t>(c, off); };
    auto u32 = [c](int off) { return LoadLe<uint32_t>(c, off); };
    auto i32 = [c](int off) { return LoadLe<int32_t>(c, off); };
    auto f64 = [c](int off) { return LoadLe<double>(c, off); };
    char text[512];
    // Conversions and arguments pair up by position: the fourth and fifth values are the
    // hexadecimal ones, and the eight doubles start at byte 48.
    const int n = snprintf(text, sizeof text,
                           "%04d,%04d,%04d,%04x,%04x,%04d,%04d,%04d,%04d,%04d,%04d,%04d,%04d,%04d,%.3lf,%.3lf,%.3lf,"
                           "%.3lf,%.3lf,%.3lf,%.3lf,%.3lf",
                           u16(0), i16(2), u32(4), u32(8), u32(12), u32(16), u32(20), i16(24), i16(26), i32(28), i32(32),
                           i32(36), i32(40), i32(44), f64(48), f64(56), f64(64), f64(72), f64(80), f64(88), f64(96),
                           f64(104));
    if (n < 0 || n >= static_cast<int>(sizeof text)) return LogResult_BadArg;
    OEM4_BINARY_HEADER hdr = *LogEpochHeader();
    hdr.usMsgId = ZOL_LOG_CLKDTA;
    return AppendAsciiLog(out, outLen, port, &hdr, "#CLKDT", text, n);
}

// Writes its line straight into the output, without a log header or the shared append helpers. It
// takes the integers of the clock record except the one at byte 24.
int Log_PPSDebugMsg(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                    const StLogTypeEntry_t*)
{
    if (data == nullptr || length < 0 || port == nullptr || out == nullptr || outLen == nullptr) return LogResult_BadArg;
    const uint8_t* c = LogClockRecord();
    auto i32 = [c](int off) { return LoadLe<int32_t>(c, off); };
    char text[256];
    // The line's tag is spelled "#PPSDEUBGMSG", unlike the log's name: the
    // tools that read this debug line match that spelling.
    const int n = snprintf(text, sizeof text, "#PPSDEUBGMSG, %d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\r\n",
                           LoadLe<uint16_t>(c, 0), LoadLe<int16_t>(c, 2), i32(4), i32(8), i32(12), i32(16),
                           i32(20), LoadLe<int16_t>(c, 26), i32(28), i32(32), i32(36), i32(40), i32(44));
    // The third test keeps the copy below within the room of the output buffer.
    if (n < 0 || n >= static_cast<int>(sizeof text) || n > ZOL_LOG_OUT_ROOM) return LogResult_BadArg;
    // The terminating zero is not copied, so callers must rely on *outLen for the end of the line.
    memcpy(out, text, static_cast<size_t>(n));
    *outLen = n;
    return LogResult_Sent;
}
