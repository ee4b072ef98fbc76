/*
 * Builds the setting and product logs, mostly from the shared pointers in ConfigLogs_Sources() and
 * not from the record passed in; Log_FIXA is the exception and reads its setting out of the
 * record. A missing source makes FWINFO and VMRSER answer LogResult_Nothing, while SETPVTCMD,
 * DGPSTIMEOUT and HEADINGOFFSET show zeros. The binary handlers that carry a body copy the epoch
 * header, set its id and length, pack at out + *outLen and advance *outLen themselves. The ASCII
 * handlers format a body and pass outLen on to the append function.
 */
#include "logs/solution/settings/SettingLogs.h"

#include <cstdio>
#include <cstring>

#include "logs/solution/settings/ConfigLineLogs.h"
#include "modules/records/settings/ConfigLogSources.h"
#include "common/enumtext/zol_enumtext.h"
#include "logs/solution/context/LogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"

namespace {

// Call it only after the argument check: it reads *outLen and stays non-negative only because that
// check limits the count to ZOL_LOG_OUT_ROOM.
int Room(const int* outLen) { return ZOL_LOG_OUT_ROOM - *outLen; }

// Copies a text field of a fixed width as a terminated string.
template <size_t N>
void Field(char (&dst)[N + 1], const char (&src)[N])
{
    // N is taken from the source field, and a destination that is not exactly one byte wider does
    // not compile. Changing a field's width therefore means changing the local buffers in
    // Log_FWINFOA.
    memcpy(dst, src, N);
    dst[N] = '\0';
}

// Component count and entries, when the product information is there.
int FwComponents(const StFwComponent_t** entries)
{
    const StConfigLogSources_t& s = ConfigLogs_Sources();
    // The -1 for absent product information differs from a count of 0, which still produces a log
    // with no entries.
    if (s.pucFwInfo == nullptr) return -1;
    uint32_t c;
    // The count is the first four bytes of the block, copied because a byte pointer need not be
    // aligned for a 32-bit read.
    memcpy(&c, s.pucFwInfo, sizeof(c));
    const uint32_t max = s.iFwInfoMax > 0 ? static_cast<uint32_t>(s.iFwInfoMax) : 0u;
    // Limits the stored count to the entries the source says it can hold: a stored 200 with a
    // maximum of 8 gives 8. A zero or negative maximum gives 0.
    if (c > max) c = max;
    *entries = reinterpret_cast<const StFwComponent_t*>(s.pucFwInfo + 4);
    return static_cast<int>(c);
}

bool SerialRecords(const uint32_t** r16, const uint32_t** r20)
{
    const StConfigLogSources_t& s = ConfigLogs_Sources();
    *r16 = s.puiSerial16;
    *r20 = s.puiSerial20;
    // The first word of each record must equal the number of bytes Log_VMRSERB copies after it, 16
    // for four words and 20 for five. Both pointers are set even when the answer is false, so
    // callers must test the result before using them.
    return *r16 != nullptr && *r20 != nullptr && (*r16)[0] == 16 && (*r20)[0] == 20;
}

bool BadArg(const void* data, int length, const StLogOutPort_t* port, const char* out, const int* outLen)
{
    return !SettingLogUsable(data, length, port, out, outLen);
}

} // namespace

// Returns the length without the NUL, or 0 for an unknown type or a text that does not fit. Type
// FIXTYPE_HEIGHT with v1 = 12.5 gives "HEIGHT,12.500000" and 16, which needs a room of at least
// 17; with 16 the result is 0, although out then holds the cut text.
int FormatFixBody(char* out, int room, uint32_t type, double v1, double v2, double v3)
{
    if (out == nullptr || room <= 0) return 0;
    int n = 0;
    switch (type) {
    case FIXTYPE_NONE: n = snprintf(out, static_cast<size_t>(room), "NONE"); break;
    case FIXTYPE_AUTO: n = snprintf(out, static_cast<size_t>(room), "AUTO"); break;
    case FIXTYPE_HEIGHT: n = snprintf(out, static_cast<size_t>(room), "HEIGHT,%.6lf", v1); break;
    case FIXTYPE_POSITION: n = snprintf(out, static_cast<size_t>(room), "POSITION,%.11lf,%.11lf,%.6lf", v1, v2, v3); break;
    case ZOL_FIXTYPE_PENDING: n = snprintf(out, static_cast<size_t>(room), "PENDING"); break;
    default: out[0] = '\0'; break;
    }
    return n < 0 || n >= room ? 0 : n;
}

ZOL_NETLOG_HANDLER(Log_FWINFOB)
{
    (void)entry;
    // Tested before BadArg so that a missing record is reported as nothing to send, and only
    // unusable output arguments as a bad call.
    if (data == nullptr || length < 0) return LogResult_Nothing;
    if (BadArg(data, length, port, out, outLen)) return LogResult_BadArg;
    const StFwComponent_t* e = nullptr;
    const int c = FwComponents(&e);
    if (c < 0) return LogResult_Nothing;
    // A copy, so the id and length set below do not change the shared epoch header.
    OEM4_BINARY_HEADER h = *LogEpochHeader();
    h.ucHeaderLen = 28;
    h.usMsgId = ZOL_LOG_FWINFOB;
    h.ucMsgType = 0;
    const int body = 4 + ZOL_FWINFO_ENTRY_SIZE * c;
    h.usMsgLen = static_cast<uint16_t>(body);
    char image[4 + ZOL_FWINFO_ENTRY_SIZE * 8];
    // The image holds eight components. With nine the log is refused, not shortened, so the count
    // in the body always matches the entries that follow it.
    if (body > static_cast<int>(sizeof(image))) return LogResult_BadArg;
    const uint32_t uc = static_cast<uint32_t>(c);
    memcpy(image, &uc, 4);
    memcpy(image + 4, e, static_cast<size_t>(ZOL_FWINFO_ENTRY_SIZE * c));
    const int n = PackBinaryLog(out + *outLen, Room(outLen), &h, image, body);
    if (n == 0) return LogResult_BadArg;
    *outLen += n;
    return LogResult_Sent;
}

ZOL_NETLOG_HANDLER(Log_FWINFOA)
{
    (void)entry;
    if (data == nullptr || length < 0) return LogResult_Nothing;
    if (BadArg(data, length, port, out, outLen)) return LogResult_BadArg;
    const StFwComponent_t* e = nullptr;
    const int c = FwComponents(&e);
    if (c < 0) return LogResult_Nothing;
    char text[4096];
    CLogText t(text, sizeof(text));
    // The count and every component end in a comma, so the body does too; no components gives
    // "0,".
    t.Printf("%ld,", static_cast<long>(c));
    for (int i = 0; i < c; ++i) {
        char r[130], nm[67], b[34], rel[34], bb[34], bv[34], d[34];
        Field(r, e[i].szReserved);
        Field(nm, e[i].szName);
        Field(b, e[i].szBoard);
        Field(rel, e[i].szRelease);
        Field(bb, e[i].szBaseband);
        Field(bv, e[i].szBasebandVersion);
        Field(d, e[i].szDate);
        const char* type = GetVersionType(e[i].uiType);
        t.Printf("%s,\"%s\",\"%s\",\"%s\",\"%s\",\"%s\",\"%s\",\"%s\",", type != nullptr ? type : "", r, nm, b, rel, bb,
                 bv, d);
    }
    // One check after the loop covers all the Printf calls, so a list too long for the text buffer
    // is refused as a whole.
    if (!t.Ok()) return LogResult_BadArg;
    return AppendAsciiLog(out, outLen, port, LogEpochHeader(), "#FWINFO", t.Data(), t.Length(), true);
}

ZOL_NETLOG_HANDLER(Log_FIXB) { return Log_EmptyOutput(data, length, port, out, outLen, entry); }

ZOL_NETLOG_HANDLER(Log_FIXA)
{
    (void)entry;
    // This length covers the copy of stFix only while that member lies wholly before ucFixed in
    // StPvtSolutionSet_t; keep that order if the structure changes.
    if (!SettingLogUsable(data, length, port, out, outLen) || length < static_cast<int>(offsetof(StPvtSolutionSet_t, ucFixed)))
        return LogResult_Sent;
    StFixPosition_t fix;
    memcpy(&fix, static_cast<const uint8_t*>(data) + offsetof(StPvtSolutionSet_t, stFix), sizeof(fix));
    char body[160];
    // An unknown kind gives n = 0, and the FIX log then goes out with an empty body.
    const int n = FormatFixBody(body, sizeof(body), fix.ulKind, fix.dValue1, fix.dValue2, fix.dValue3);
    AppendAsciiLog(out, outLen, port, LogEpochHeader(), "#FIX", body, n);
    return LogResult_Sent;
}

ZOL_NETLOG_HANDLER(Log_SETPVTCMD)
{
    (void)entry;
    if (!SettingLogUsable(data, length, port, out, outLen)) return LogResult_Sent;
    const int32_t* w = ConfigLogs_Sources().piSetPvt;
    // Word 0 is not shown; the switches are words 1 to 3. Values 1, 0, 1 print as "SIM 1", "LS 0"
    // and "SBAS 1" on separate lines.
    const int32_t sim = w != nullptr ? w[1] : 0, ls = w != nullptr ? w[2] : 0, sbas = w != nullptr ? w[3] : 0;
    char lines[128];
    // Three 32-bit values at their widest make 62 characters, so n always fits the buffer and
    // needs no check.
    const int n = snprintf(lines, sizeof(lines), "\r\n   %s %d\r\n   %s %d\r\n   %s %d\r\n", "SIM", static_cast<int>(sim),
                           "LS", static_cast<int>(ls), "SBAS", static_cast<int>(sbas));
    AppendAbbrevLog(out, outLen, port, LogEpochHeader(), "SETPVTCMD", lines, n);
    return LogResult_Sent;
}

ZOL_NETLOG_HANDLER(Log_ADRMSADJUSTB) { return Log_EmptyOutput(data, length, port, out, outLen, entry); }

ZOL_NETLOG_HANDLER(Log_ADRMSADJUSTA)
{
    (void)entry;
    // Without a saved file the log shows "1", where the network texts append nothing.
    return SavedTextLog(data, length, port, out, outLen, "#ADRMSADJUST", "ZOLMain", "ADRMSADJUST.cmd", 256, 0, "1");
}

ZOL_NETLOG_HANDLER(Log_DGPSTIMEOUTB) { return Log_EmptyOutput(data, length, port, out, outLen, entry); }

ZOL_NETLOG_HANDLER(Log_DGPSTIMEOUTA)
{
    (void)entry;
    if (!SettingLogUsable(data, length, port, out, outLen)) return LogResult_Sent;
    const int* p = ConfigLogs_Sources().piDgpsTimeout_s;
    char body[32];
    const int n = snprintf(body, sizeof(body), "%ld", static_cast<long>(p != nullptr ? *p : 0));
    AppendAsciiLog(out, outLen, port, LogEpochHeader(), "#DGPSTIMEOUT", body, n);
    return LogResult_Sent;
}

ZOL_NETLOG_HANDLER(Log_NETPORTCONFIGB) { return Log_EmptyOutput(data, length, port, out, outLen, entry); }

ZOL_NETLOG_HANDLER(Log_NETPORTCONFIGA)
{
    (void)entry;
    return SavedTextLog(data, length, port, out, outLen, "#NETPORTCONFIG", "ICOM", "NETPORTCONFIG.cmd", 256, 0,
                        nullptr);
}

namespace {

// Without a source both offsets are zero. The result is true in either case, and the callers do
// not test it.
bool HeadingOffsets(float* heading, float* pitch)
{
    const float* p = ConfigLogs_Sources().pfHeadingOffset;
    *heading = p != nullptr ? p[0] : 0.0f;
    *pitch = p != nullptr ? p[1] : 0.0f;
    return true;
}

} // namespace

ZOL_NETLOG_HANDLER(Log_HEADINGOFFSETB)
{
    (void)entry;
    if (!SettingLogUsable(data, length, port, out, outLen)) return LogResult_Sent;
    float body[2];
    HeadingOffsets(&body[0], &body[1]);
    OEM4_BINARY_HEADER h = *LogEpochHeader();
    h.ucHeaderLen = 28;
    h.usMsgId = ZOL_LOG_HEADINGOFFSETB;
    h.ucMsgType = 0;
    h.usMsgLen = sizeof(body);
    // When nothing is packed n is 0, *outLen stays as it was and the result is still
    // LogResult_Sent, unlike in Log_FWINFOB.
    const int n = PackBinaryLog(out + *outLen, Room(outLen), &h, body, sizeof(body));
    *outLen += n;
    return LogResult_Sent;
}

ZOL_NETLOG_HANDLER(Log_HEADINGOFFSETA)
{
    (void)entry;
    if (!SettingLogUsable(data, length, port, out, outLen)) return LogResult_Sent;
    float heading, pitch;
    HeadingOffsets(&heading, &pitch);
    char body[64];
    // The text rounds to one decimal and ends in a comma, so 12.34 and 0 give "12.3,0.0,"; the
    // binary form carries the floats unrounded.
    const int n = snprintf(body, sizeof(body), "%.1f,%.1f,", static_cast<double>(heading), static_cast<double>(pitch));
    AppendAsciiLog(out, outLen, port, LogEpochHeader(), "#HEADINGOFFSET", body, n);
    return LogResult_Sent;
}

ZOL_NETLOG_HANDLER(Log_VMRSERB)
{
    (void)entry;
    if (BadArg(data, length, port, out, outLen)) return LogResult_BadArg;
    const uint32_t *r16 = nullptr, *r20 = nullptr;
    if (!SerialRecords(&r16, &r20)) return LogResult_Nothing;
    // Nine words, 36 bytes: four from the first record and five from the second, each without its
    // leading size word.
    uint32_t body[9];
    memcpy(body, r16 + 1, 4 * sizeof(uint32_t));
    memcpy(body + 4, r20 + 1, 5 * sizeof(uint32_t));
    OEM4_BINARY_HEADER h = *LogEpochHeader();
    h.ucHeaderLen = 28;
    h.usMsgId = ZOL_LOG_VMRSERB;
    h.ucMsgType = 0;
    h.usMsgLen = sizeof(body);
    // The port address is set here; the other binary handlers in this group leave the one from the
    // epoch header.
    h.ucPortAddr = port->ucPortAddr;
    const int n = PackBinaryLog(out + *outLen, Room(outLen), &h, body, sizeof(body));
    if (n == 0) return LogResult_BadArg;
    *outLen += n;
    return LogResult_Sent;
}

ZOL_NETLOG_HANDLER(Log_VMRSERA)
{
    (void)entry;
    if (BadArg(data, length, port, out, outLen)) return LogResult_BadArg;
    const uint32_t *r16 = nullptr, *r20 = nullptr;
    return SerialRecords(&r16, &r20) ? LogResult_Sent : LogResult_Nothing;
}
