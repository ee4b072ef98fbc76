/*
 * Writes the receiver's status logs from the product-information record and from values kept in
 * the log context, such as the mode text, time-out, angles and clock level. VERSION, RXSTATUS and
 * the log list each have one writer, and their registered handlers only pass it a form number; the
 * other handlers format a small body themselves. The usual path is Block for the record, OutOk for
 * the output area, BlockHeader or a context header, then an append function that adds the finished
 * log. What a missing record leads to differs by log, so check each handler before relying on its
 * result. The log-list writer uses static buffers, so its calls must not overlap.
 */
#include "logs/solution/status/StatusLogs.h"

#include <cstdio>
#include <cstring>

#include "common/enumtext/zol_enumtext.h"
#include "logs/solution/context/LogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "osal/osal.h"
#include "modules/records/timer/ProductInfo.h"
#include "common/util/zol_util.h"

namespace {

// Printed with two decimals, so the version text begins "R5.00Build".
constexpr double kRelease = 5.0;
constexpr int kVersionBodySize = 308;
constexpr int kRxStatusBodySize = 444;
// The key under which Log_MODE asks for the kept heading-mode command.
constexpr uint32_t kHeadingModeCmd = 5021;

#pragma pack(push, 1)
// Sent byte for byte as the binary body, so it is packed: 4 + 33 + 129 + 66 + 33 + 43 = 308 bytes
// with no padding. Changing a field's width changes the message.
struct StVersionBody_t {
    uint32_t uiHwType;
    char     szFwVersion[33];
    char     szReserved[129];
    char     szComponent[66];
    char     szBasebandVersion[33];
    char     szDate[43];
};
struct StTimeBody_t {
    uint32_t uiWeek;
    uint32_t uiMs;
    uint32_t uiTimeStatus;
};
#pragma pack(pop)
static_assert(sizeof(StVersionBody_t) == kVersionBodySize, "version body is 308 bytes");
static_assert(sizeof(StTimeBody_t) == 12, "time body is 12 bytes");

// Wraps the enum lookups, because a null pointer must not reach a %s conversion.
const char* Text(const char* p) { return p != nullptr ? p : ""; }

// The block, or null when the record cannot hold one.
const StProductInfo_t* Block(const void* data, int length)
{
    if (data == nullptr || length < ZOL_PRODUCT_INFO_SIZE) return nullptr;
    return static_cast<const StProductInfo_t*>(data);
}

// The header a block asks for: the current epoch's, or the template for an
// answer given at the command.
const OEM4_BINARY_HEADER* BlockHeader(const StProductInfo_t* p)
{
    // The null test is needed: WriteLogList calls this without a block when form 2 runs with no
    // record.
    if (p != nullptr && p->uiHeader == ProductHeader_Template) return LogEpochHeader();
    return LogObsEpochHeader();
}

// The port's address as the registry knows it, else the entry's own.
uint8_t PortAddress(const StLogOutPort_t* port)
{
    char szName[33];
    // Zeroing the buffer ends the name, provided szPortName is at most 32 bytes wide.
    memset(szName, 0, sizeof szName);
    memcpy(szName, port->szPortName, sizeof port->szPortName);
    uint8_t ucAddr = port->ucPortAddr;
    // A non-zero result means the lookup failed; the address is set again so that nothing the call
    // left in ucAddr is used.
    if (LogPortAddress(szName, &ucAddr) != 0) ucAddr = port->ucPortAddr;
    return ucAddr;
}

// The record is not part of this test because MODE, LISTLOG and the antenna logs can be written
// without one.
bool OutOk(const StLogOutPort_t* port, const char* out, const int* outLen)
{
    return port != nullptr && out != nullptr && outLen != nullptr && *outLen >= 0 && *outLen <= ZOL_LOG_OUT_ROOM;
}

// Long ASCII header, body and an NMEA-style XOR over everything after '#'.
int AppendAsciiXor(char* out, int* outLen, const StLogOutPort_t* port, const OEM4_BINARY_HEADER* header,
                   const char* name, const char* body, int bodyLen)
{
    char szPort[33];
    memset(szPort, 0, sizeof szPort);
    memcpy(szPort, port->szPortName, sizeof port->szPortName);
    char* at = out + *outLen;
    const int room = ZOL_LOG_OUT_ROOM - *outLen;
    int n = AsciiLogHeader(at, room, header, name, szPort);
    // Demands at least one byte beyond header and body: a header of 80 and a body of 20 are
    // refused in a room of 100.
    if (n == 0 || n + bodyLen >= room) return LogResult_BadArg;
    memcpy(at + n, body, static_cast<size_t>(bodyLen));
    // Takes the length so far and returns the total with the check added. *outLen moves only after
    // this succeeds, so a failed log leaves the count unchanged even though bytes beyond it may
    // have been written.
    n = AppendLogCheck(at, n + bodyLen, room, 1, LogCheck_Xor);
    if (n == 0) return LogResult_BadArg;
    *outLen += n;
    return 0;
}

// Drops CR and LF at the end of text[0, len).
int StripLineEnd(const char* text, int len)
{
    while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n')) --len;
    return len;
}

// ---- VERSION ------------------------------------------------------------------

int WriteVersion(int form, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    // Form 0 is the short binary log, 1 the VERSIONA text with quoted fields, and any other value
    // the plain VERSION text.
    const StProductInfo_t* p = Block(data, length);
    if (p == nullptr || !OutOk(port, out, outLen)) return LogResult_Nothing;
    StVersionBody_t b;
    memset(&b, 0, sizeof b);
    b.uiHwType = p->uiHwType;
    // The copy lengths are the widths of the body's fields, so the record's fields must be at
    // least as wide.
    memcpy(b.szFwVersion, p->szFwVersion, sizeof b.szFwVersion);
    memcpy(b.szReserved, p->szReserved, sizeof b.szReserved);
    memcpy(b.szComponent, p->szComponent, sizeof b.szComponent);
    memcpy(b.szBasebandVersion, p->szBasebandVersion, sizeof b.szBasebandVersion);
    memcpy(b.szDate, p->szDate, sizeof b.szDate);
    // Texts of the block are read only up to their own field ends.
    b.szFwVersion[32] = b.szReserved[128] = b.szComponent[65] = b.szBasebandVersion[32] = b.szDate[42] = '\0';
    if (form == 0) return AppendShortBinaryLog(out, outLen, LogStatusHeader(), 37, &b, sizeof b);
    char text[512];
    CLogText t(text, sizeof text);
    // Both formats take the same seven arguments in the same order, so change them together. A
    // firmware text of "1234" appears as "R5.00Build1234". The board is shown by name here, while
    // the binary form carries its number.
    t.Printf(form == 1 ? "\"%s\",\"R%.2fBuild%s\",\"%s\",\"%s\",\"%s\",\"%s\"" : "%s,R%.2fBuild%s,%s,%s,%s,%s",
             Text(GetBoardType(b.uiHwType)), kRelease, b.szFwVersion, b.szReserved, b.szComponent,
             b.szBasebandVersion, b.szDate);
    if (!t.Ok()) return LogResult_BadArg;
    return AppendStatusLog(out, outLen, LogStatusHeader(), form == 1 ? "VERSIONA" : "VERSION", text, t.Length(),
                           LogCheck_Crc32, 1);
}

// ---- RXSTATUS ----------------------------------------------------------------

int WriteRxStatus(int form, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    // Form 0 is the binary log, 1 the quoted ASCII log, and any other value the abbreviated one. A
    // missing record or unusable output gives 0 with nothing written.
    const StProductInfo_t* p = Block(data, length);
    if (p == nullptr || !OutOk(port, out, outLen)) return 0;
    const OEM4_BINARY_HEADER* h = BlockHeader(p);
    if (form == 0) {
        uint8_t body[kRxStatusBodySize];
        memset(body, 0, sizeof body);
        // Copies 440 bytes from offset 8 of the record; the last four of the 444 body bytes stay
        // zero from the memset. The read ends at byte 448, so ZOL_PRODUCT_INFO_SIZE, the length
        // Block checks, must not be smaller than that.
        memcpy(body, reinterpret_cast<const uint8_t*>(p) + 8, 440);
        // A copy of the port, so that the looked-up address goes into this log without changing
        // the caller's entry.
        StLogOutPort_t stPort = *port;
        stPort.ucPortAddr = PortAddress(port);
        return AppendBinaryLog(out, outLen, &stPort, h, 93, 0, body, sizeof body, LogFill_KeepLatency);
    }
    char szBoard[34], szFw[34], szRes[130], szComp[67], szT1[34], szBb[34], szT2[34], szBbv[34], szDate[44];
    // The precision in each format stops the read at the field's width, so a field with no NUL
    // does not run into the next one. Each buffer is one byte larger than its precision; keep the
    // pairs in step.
    snprintf(szBoard, sizeof szBoard, "%.33s", p->szBoardName);
    snprintf(szFw, sizeof szFw, "%.33s", p->szFwVersion);
    snprintf(szRes, sizeof szRes, "%.129s", p->szReserved);
    snprintf(szComp, sizeof szComp, "%.66s", p->szComponent);
    snprintf(szT1, sizeof szT1, "%.33s", p->szBoardText1);
    snprintf(szBb, sizeof szBb, "%.33s", p->szBasebandName);
    snprintf(szT2, sizeof szT2, "%.33s", p->szBoardText2);
    snprintf(szBbv, sizeof szBbv, "%.33s", p->szBasebandVersion);
    snprintf(szDate, sizeof szDate, "%.43s", p->szDate);
    char text[1024];
    CLogText t(text, sizeof text);
    if (form == 1) {
        // The arguments do not follow the order of the copies above: szT2 belongs to RTK and szT1
        // to LOADER. The abbreviated form below uses the same order.
        t.Printf("\"%s\",\"%s\", \"ZOL%s\",\"RTK%s\",\"BB%s\",\"LOADER%s\",\"%s\",\"%s\",\"%s\",", szBoard, szRes, szFw,
                 szT2, szBb, szT1, szComp, szBbv, szDate);
        if (!t.Ok()) return LogResult_BadArg;
        return AppendAsciiLog(out, outLen, port, h, "#RXSTATUS", text, t.Length());
    }
    t.Printf("<\t\t %s,%s,ZOL%s,RTK%s,BB%s,LOADER%s,%s,%s,%s\r\n", szBoard, szRes, szFw, szT2, szBb, szT1, szComp,
             szBbv, szDate);
    if (!t.Ok()) return LogResult_BadArg;
    return AppendAbbrevLog(out, outLen, port, h, "RXSTATUS", text, t.Length());
}

// ---- log list ----------------------------------------------------------------

int WriteLogList(int form, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    // Form 0 writes LOGLISTA, 1 LOGLIST and 2 LISTLOG.
    const StProductInfo_t* p = Block(data, length);
    if (form != 2 && (p == nullptr || !OutOk(port, out, outLen))) return 0;
    // LISTLOG needs no record, and it reports unusable output as a bad argument where the other
    // two forms return 0.
    if (form == 2 && !OutOk(port, out, outLen)) return LogResult_BadArg;
    // The run-time root in force, whole.
    const char* pcRoot = LogRunRoot()[0] != '\0' ? LogRunRoot() : vl_GetProcPath();
    // Static storage keeps the list and the body off the stack, but both are shared by all calls:
    // a second call running at the same time would overwrite the text of the first.
    static char s_acList[VL_LOGLIST_TEXT_SIZE];
    int iCount = 0;
    s_acList[0] = '\0';
    // When the list cannot be built nothing is appended; form 2 returns 1 and the others 0.
    if (vl_GetLoglistAscii(pcRoot, s_acList, &iCount, form == 1 ? 1 : 0) != 0) return form == 2 ? 1 : 0;
    // Makes sure strlen stops inside the buffer even if the list filled it completely.
    s_acList[sizeof s_acList - 1] = '\0';
    int iText = static_cast<int>(strlen(s_acList));
    // The 64 extra bytes leave space for the count and the line ends around a list of full size.
    static char s_acBody[VL_LOGLIST_TEXT_SIZE + 64];
    CLogText t(s_acBody, sizeof s_acBody);
    const OEM4_BINARY_HEADER* h = BlockHeader(p);
    switch (form) {
    case 0:
        t.Printf("%ld,", static_cast<long>(iCount));
        // The last character of the list is left out, so 120 characters append 119. The test keeps
        // an empty list from giving a length of -1.
        if (iText > 0) t.Append(s_acList, iText - 1);
        if (!t.Ok()) return LogResult_BadArg;
        return AppendAsciiLog(out, outLen, port, h, "#LOGLIST", s_acBody, t.Length());
    case 1:
        t.Printf("<\t%ld\r\n", static_cast<long>(iCount));
        t.Append(s_acList, iText);
        t.Append("\r\n", 2);
        if (!t.Ok()) return LogResult_BadArg;
        return AppendAbbrevLog(out, outLen, port, h, "LOGLIST", s_acBody, t.Length());
    default:
        // LISTLOG sends the list text alone, without the count that the other forms put first.
        return AppendStatusLog(out, outLen, LogStatusHeader(), "LISTLOG", s_acList, iText, LogCheck_Xor, 1);
    }
}

// ---- settings and small bodies -------------------------------------------------

int WriteSetting(const char* name, const char* body, int bodyLen, const OEM4_BINARY_HEADER* h,
                 StLogOutPort_t* port, char* out, int* outLen)
{
    return AppendAsciiLog(out, outLen, port, h, name, body, bodyLen);
}

} // namespace

// Gives whole seconds, then days-hours-minutes; the dashed part is not a calendar date. For
// 93784000 ms that is 93784 s, or 1 day, 2 hours and 3 minutes with the odd seconds dropped:
// "93784,0001-02-03". Returns 0 when the text does not fit.
int FormatUptimeBody(uint64_t sysMs, char* out, int room)
{
    const long long s = static_cast<long long>(sysMs / 1000);
    int n = snprintf(out, static_cast<size_t>(room), "%lld,%04d-%02d-%02d", s, static_cast<int>(s / 86400),
                     static_cast<int>((s % 86400) / 3600), static_cast<int>(((s % 86400) % 3600) / 60));
    return n < 0 || n >= room ? 0 : n;
}

// Reads the saved ANTENNAPOWER.cmd text of a device, with ZOLGPIODEV standing in for a null or
// empty name. Returns 0 when something was read, 2 for a null buffer, and 1 for any other failure,
// which includes a file that yields no characters.
int ReadSavedCommand(const char* device, char* buf, int size)
{
    if (buf == nullptr) return 2;
    const char* pcDev = device != nullptr && device[0] != '\0' ? device : "ZOLGPIODEV";
    char szDir[512];
    if (size <= 0 || GetSavePathStr(szDir, sizeof szDir, pcDev) == nullptr) return 1;
    char szPath[640];
    // The format puts no separator between directory and file name, so the directory text must
    // already end in one.
    int n = snprintf(szPath, sizeof szPath, "%s%s_%s", szDir, pcDev, "ANTENNAPOWER.cmd");
    // A path that was cut short is refused, as it would name a different file.
    if (n < 0 || n >= static_cast<int>(sizeof szPath)) return 1;
    return vl_GetStringExt(szPath, buf, size) > 0 ? 0 : 1;
}

int Log_VERSIONB(const void* d, int l, StLogOutPort_t* p, char* o, int* ol, const StLogTypeEntry_t*)
{
    return WriteVersion(0, d, l, p, o, ol);
}
int Log_VERSIONA(const void* d, int l, StLogOutPort_t* p, char* o, int* ol, const StLogTypeEntry_t*)
{
    return WriteVersion(1, d, l, p, o, ol);
}
int Log_VERSION(const void* d, int l, StLogOutPort_t* p, char* o, int* ol, const StLogTypeEntry_t*)
{
    return WriteVersion(2, d, l, p, o, ol);
}
int Log_RXSTATUSB(const void* d, int l, StLogOutPort_t* p, char* o, int* ol, const StLogTypeEntry_t*)
{
    return WriteRxStatus(0, d, l, p, o, ol);
}
int Log_RXSTATUSA(const void* d, int l, StLogOutPort_t* p, char* o, int* ol, const StLogTypeEntry_t*)
{
    return WriteRxStatus(1, d, l, p, o, ol);
}
int Log_RXSTATUS(const void* d, int l, StLogOutPort_t* p, char* o, int* ol, const StLogTypeEntry_t*)
{
    return WriteRxStatus(2, d, l, p, o, ol);
}
int Log_LOGLISTA(const void* d, int l, StLogOutPort_t* p, char* o, int* ol, const StLogTypeEntry_t*)
{
    return WriteLogList(0, d, l, p, o, ol);
}
int Log_LOGLIST(const void* d, int l, StLogOutPort_t* p, char* o, int* ol, const StLogTypeEntry_t*)
{
    return WriteLogList(1, d, l, p, o, ol);
}
int Log_LISTLOG(const void* d, int l, StLogOutPort_t* p, char* o, int* ol, const StLogTypeEntry_t*)
{
    return WriteLogList(2, d, l, p, o, ol);
}

// The binary forms of these three write nothing: an empty message goes out.
int Log_LOGLISTB(const void*, int, StLogOutPort_t*, char*, int*, const StLogTypeEntry_t*) { return 0; }
int Log_RTKTIMEOUTB(const void*, int, StLogOutPort_t*, char*, int*, const StLogTypeEntry_t*) { return 0; }
int Log_ROTATANGLEB(const void*, int, StLogOutPort_t*, char*, int*, const StLogTypeEntry_t*) { return 0; }

int Log_MODE(const void*, int, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*)
{
    if (!OutOk(port, out, outLen)) return LogResult_BadArg;
    // Large enough for the longest parts taken below: ZOL_MODE_TEXT_SIZE - 1 characters of mode, a
    // comma and 127 characters of heading command.
    char text[ZOL_MODE_TEXT_SIZE + 160];
    CLogText t(text, sizeof text);
    const char* pcMode = LogModeText();
    int iMode = static_cast<int>(strnlen(pcMode, ZOL_MODE_TEXT_SIZE - 1));
    // A mode text of two characters or fewer, such as a bare CR LF, counts as not set and is shown
    // as "mode rover".
    if (iMode <= 2) t.Printf("mode rover");
    else t.Append(pcMode, StripLineEnd(pcMode, iMode));
    t.Append(",", 1);
    const char* pcHeading = LogKeptCommandText(kHeadingModeCmd);
    // A missing or empty kept command leaves the length at 0 and selects the default heading text
    // below. A longer one is cut at 127 characters.
    int iHeading = pcHeading != nullptr ? static_cast<int>(strnlen(pcHeading, 127)) : 0;
    if (iHeading > 0) t.Append(pcHeading, StripLineEnd(pcHeading, iHeading));
    else t.Printf("HEADINGMODE FIXLENGTH");
    if (!t.Ok()) return LogResult_BadArg;
    return AppendStatusLog(out, outLen, LogStatusHeader(), "MODE", text, t.Length(), LogCheck_Xor, 0);
}

int Log_UPTIME(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*)
{
    // The record only has to be present; its contents are not read, because the time comes from
    // the system clock.
    if (data == nullptr || length < 0 || !OutOk(port, out, outLen)) return LogResult_BadArg;
    char body[64];
    int n = FormatUptimeBody(vl_GetSysTime(), body, sizeof body);
    if (n == 0) return LogResult_BadArg;
    // UPTIME closes with the XOR check of AppendAsciiXor, unlike the other '#' logs here, which go
    // through AppendAsciiLog.
    return AppendAsciiXor(out, outLen, port, LogEpochHeader(), "#UPTIME", body, n);
}

int Log_RTKTIMEOUTA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                    const StLogTypeEntry_t*)
{
    const StProductInfo_t* p = Block(data, length);
    if (p == nullptr || !OutOk(port, out, outLen)) return 0;
    char body[32];
    int n = snprintf(body, sizeof body, "%ld", static_cast<long>(LogRtkTimeout_s()));
    return WriteSetting("#RTKTIMEOUT", body, n, BlockHeader(p), port, out, outLen);
}

int Log_ANTENNAB(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                 const StLogTypeEntry_t*)
{
    if (!OutOk(port, out, outLen)) return LogResult_BadArg;
    const StProductInfo_t* p = Block(data, length);
    // With a missing or short record the antenna logs use the product information kept in the
    // context, so they can still answer.
    if (p == nullptr) p = LogProductInfo();
    const uint32_t body[4] = {p->uiAntStatus, p->uiAnt2Status, p->uiSpare, p->uiSpare2};
    return AppendShortBinaryLog(out, outLen, LogStatusHeader(), 51, body, sizeof body);
}

int Log_ANTENNAA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                 const StLogTypeEntry_t*)
{
    if (!OutOk(port, out, outLen)) return LogResult_BadArg;
    const StProductInfo_t* p = Block(data, length);
    if (p == nullptr) p = LogProductInfo();
    char body[64];
    // The first three words are shown as status names and the fourth as a plain number; the binary
    // form sends all four as raw words.
    int n = snprintf(body, sizeof body, "%s,%s,%s,%d", Text(GetAntStatus(static_cast<int>(p->uiAntStatus))),
                     Text(GetAntStatus(static_cast<int>(p->uiAnt2Status))),
                     Text(GetAntStatus(static_cast<int>(p->uiSpare))), static_cast<int>(p->uiSpare2));
    return AppendAsciiLog(out, outLen, port, BlockHeader(p), "#ANTENNA", body, n);
}

int Log_ROTATANGLEA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                    const StLogTypeEntry_t*)
{
    // The record only decides whether the log is written; the three angles come from the log
    // context.
    if (Block(data, length) == nullptr || !OutOk(port, out, outLen)) return 0;
    const int16_t* a = LogRotationAngles();
    char body[48];
    int n = snprintf(body, sizeof body, "%d,%d,%d", a[0], a[1], a[2]);
    return AppendAsciiLog(out, outLen, port, LogEpochHeader(), "#ROTATANGLE", body, n);
}

int Log_TIMESYNCB(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                  const StLogTypeEntry_t*)
{
    const StProductInfo_t* p = Block(data, length);
    if (p == nullptr || !OutOk(port, out, outLen)) return 0;
    const OEM4_BINARY_HEADER* h = BlockHeader(p);
    // Week, milliseconds and time status come from the same header that is sent with the log, so
    // body and header agree.
    const StTimeBody_t body = {h->usWeek, h->uiMs, h->ucTimeStatus};
    StLogOutPort_t stPort = *port;
    // Uses the registry's address in a copy of the port, as the binary RXSTATUS does.
    stPort.ucPortAddr = PortAddress(port);
    return AppendBinaryLog(out, outLen, &stPort, h, 492, 0, &body, sizeof body, LogFill_KeepLatency);
}

int Log_TIMESYNCA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                  const StLogTypeEntry_t*)
{
    const StProductInfo_t* p = Block(data, length);
    if (p == nullptr || !OutOk(port, out, outLen)) return 0;
    const OEM4_BINARY_HEADER* h = BlockHeader(p);
    char body[96];
    // The milliseconds of a GPS week stay below 604800000, so they fit a 32-bit long.
    int n = snprintf(body, sizeof body, "%ld,%ld,%s", static_cast<long>(h->usWeek), static_cast<long>(h->uiMs),
                     Text(GetGPSTimeStatus(h->ucTimeStatus)));
    return AppendAsciiLog(out, outLen, port, h, "#TIMESYNC", body, n);
}

int Log_CLOCKSWITCHB(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                     const StLogTypeEntry_t*)
{
    if (data == nullptr || length < 0 || !OutOk(port, out, outLen)) return LogResult_BadArg;
    const int32_t iLevel = LogClockSwitchLevel();
    // Passes on the message type of the epoch header, where the binary RXSTATUS and TIMESYNC logs
    // pass 0, and uses the port entry as it is, without an address lookup.
    return AppendBinaryLog(out, outLen, port, LogEpochHeader(), 11409, LogEpochHeader()->ucMsgType,
                           &iLevel, sizeof iLevel, LogFill_KeepLatency);
}

int Log_CLOCKSWITCHA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                     const StLogTypeEntry_t*)
{
    if (data == nullptr || length < 0 || !OutOk(port, out, outLen)) return LogResult_BadArg;
    char body[24];
    int n = snprintf(body, sizeof body, "%d", LogClockSwitchLevel());
    return AppendAsciiLog(out, outLen, port, LogEpochHeader(), "#ClockSwitch", body, n);
}
