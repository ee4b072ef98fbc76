/*
 * Reports the current settings as text lines of the form "$CONFIG,item,text*checksum". Three log
 * handlers, for all settings, for the masks and for the COM ports, gather text from the pointers
 * in g_stSources, from command files saved per device and from one GPIO level. Each line goes
 * through AppendLine to BuildConfigLine, which writes it whole or not at all.
 * ConfigLogs_SetSources has to run first for the pointer-based settings to appear; the saved files
 * are read anew on each request. The handlers count in a local length and add it to *outLen at the
 * end.
 */
#include "logs/solution/settings/ConfigLineLogs.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/cmd/cp_netport.h"
#include "common/device/PortCommandText.h"
#include "logs/solution/forms/LogForms.h"
#include "osal/osal.h"
#include "common/util/zol_util.h"

namespace {

constexpr int kLineMax = 512;      // one "$CONFIG" line, checksum included
constexpr int kSnippetMax = 256;
constexpr int kPortSnippetMax = 128; // COM and NCOM snippets: 127 characters

// Shared by the handlers and all zero until ConfigLogs_SetSources is called, so each pointer in it
// has to be tested before use.
StConfigLogSources_t g_stSources = {};

// Room a handler may use: the record length bounds it, and the send
// buffer behind the message header.
int HandlerRoom(int length, int used)
{
    // BadArgs has already refused a used count above ZOL_LOG_OUT_ROOM, so this difference is not
    // negative. A smaller record length wins: with length 100 the handler may write 100 bytes even
    // if the buffer has more left.
    int room = ZOL_LOG_OUT_ROOM - used;
    return length < room ? length : room;
}

// The record is only tested for null and its bytes are not read. An *outLen equal to
// ZOL_LOG_OUT_ROOM passes and leaves a room of 0, in which case AppendLine adds nothing.
bool BadArgs(const void* data, int length, const char* out, const int* outLen)
{
    return data == nullptr || length < 0 || out == nullptr || outLen == nullptr || *outLen < 0 ||
           *outLen > ZOL_LOG_OUT_ROOM;
}

// Appends a built line when it fits.
void AppendLine(char* out, int room, int* len, const char* item, const char* text, bool upper = true)
{
    // Null and empty texts are dropped here, so callers can pass a setting without testing it
    // first. A line that does not fit adds 0 to *len, and a shorter one after it may still go in.
    if (text == nullptr || text[0] == '\0' || *len >= room) return;
    *len += BuildConfigLine(out + *len, room - *len, item, text, upper);
}

bool FolderExists(const char* device)
{
    char szPath[300];
    if (GetSavePathStr(szPath, sizeof(szPath), device) == nullptr) return false;
    return vl_access(szPath, F_OK) == 0;
}

// The snippet check of the COM and NCOM readers: at most 127 characters,
// cut at the first CR or LF, more than two characters left. An NTRIP text
// longer than 24 characters keeps its case; any other text is upper-cased,
// and a short NTRIP text that says DISABLE is refused.
bool ReadPortSnippet(const char* device, const char* file, char* buf)
{
    // The size is fixed here, so buf must hold kPortSnippetMax bytes. It is overwritten even when
    // the result is false.
    if (ReadSavedSnippet(device, file, buf, kPortSnippetMax) <= 0) return false;
    buf[strcspn(buf, "\r\n")] = '\0';
    size_t n = strlen(buf);
    if (n <= 2) return false;
    if (strstr(file, "NTRIPCONFIG") != nullptr) {
        // Returning before the upper-casing keeps the case of the long text; it also means the
        // DISABLE test below applies to texts of 3 to 24 characters.
        if (n > 24) return true;
        vl_strupr(buf);
        return strstr(buf, "DISABLE") == nullptr;
    }
    vl_strupr(buf);
    return true;
}

// The text set by a command wins over the default. The result may be null or empty, which
// AppendLine drops.
const char* Text(int item)
{
    const StConfigTextSource_t& s = g_stSources.astText[item];
    if (s.pcSet != nullptr && s.pcSet[0] != '\0') return s.pcSet;
    return s.pcDefault;
}

bool Has(const char* text, const char* what) { return text != nullptr && strstr(text, what) != nullptr; }

// Appends the kept text of an item unless it contains `unless`.
void AppendKept(char* out, int room, int* len, const char* item, int text, const char* unless = nullptr)
{
    const char* t = Text(text);
    // The match is made on the text as kept, before any upper-casing, so it depends on case.
    if (unless != nullptr && Has(t, unless)) return;
    AppendLine(out, room, len, item, t);
}

struct MaskSignal {
    const char* pcName;
    int         iBit;
};
// uiBits may cover more bits than there are named signals. BDS 0x783F0 is bits 4 to 9 and 15 to
// 18, of which 4, 5 and 6 have names. The five rows together cover bits 0 to 22, the 0x7FFFFF that
// WriteMaskLines tests for.
struct MaskRow {
    const char* pcName;
    uint32_t    uiBits;
    MaskSignal  astSignal[4];
    int         iCount;
};

// Systems with all their bits, then their signals (bit = angle index).
const MaskRow kMaskRows[] = {
    {"GPS", 0xF, {{"GPSL1", 0}, {"GPSL2C", 2}, {"GPSL2P", 1}, {"GPSL5", 3}}, 4},
    {"BDS", 0x783F0, {{"BDSB1C", 4}, {"BDSB2C", 5}, {"BDSB3C", 6}}, 3},
    {"GLO", 0xC00, {{"GLOL1", 10}, {"GLOL2", 11}}, 2},
    {"QZSS", 0x780000, {{"QZSSL1", 19}, {"QZSSL2P", 20}, {"QZSSL2C", 21}, {"QZSSL5", 22}}, 4},
    {"GAL", 0x7000, {{"GALE1", 12}, {"GALE5a", 13}, {"GALE5b", 14}}, 3},
};

// The angles of a row's bits agree within tol with the first of them.
bool RowAnglesAgree(const StMaskSettings_t& m, uint32_t bits, double tol, float* first)
{
    // Angles are compared with the first one and not with each other: with tol 0.01, the angles
    // 5.000, 5.008 and 4.992 agree although the last two are 0.016 apart.
    bool bHave = false;
    for (int b = 0; b < ZOL_MASK_SIGNAL_COUNT; ++b) {
        if ((bits & (1u << b)) == 0) continue;
        if (!bHave) {
            *first = m.afAngle_deg[b];
            bHave = true;
        } else if (!(std::fabs(m.afAngle_deg[b] - *first) <= tol)) {
            // The negated comparison also ends up here when either angle is NaN.
            return false;
        }
    }
    // False when bits selects no angle, and then *first is left as it was.
    return bHave;
}

} // namespace

// Copies the structure but not what its pointers refer to, so the caller must keep that data
// alive. The handlers read through the pointers at each request and so report later changes. Null
// clears all sources.
void ConfigLogs_SetSources(const StConfigLogSources_t* sources)
{
    if (sources != nullptr) g_stSources = *sources;
    else g_stSources = StConfigLogSources_t{};
}

const StConfigLogSources_t& ConfigLogs_Sources() { return g_stSources; }

// Reads the file named device_file in the device's save folder, for example
// ICOM1_NETPORTCONFIG.cmd, and returns the text length. Once buf and size are valid, a failure
// gives 0 and an empty string.
int ReadSavedSnippet(const char* device, const char* file, char* buf, int size)
{
    if (buf == nullptr || size <= 0) return 0;
    buf[0] = '\0';
    if (device == nullptr || file == nullptr) return 0;
    char szDir[300];
    if (GetSavePathStr(szDir, sizeof(szDir), device) == nullptr) return 0;
    char szPath[400];
    int n = snprintf(szPath, sizeof(szPath), "%s%s_%s", szDir, device, file);
    // A path that would be cut off is refused, since it would name a different file.
    if (n < 0 || n >= static_cast<int>(sizeof(szPath))) return 0;
    // Zeroing first means a text shorter than the buffer ends in a NUL whatever the reader puts
    // after it.
    memset(buf, 0, static_cast<size_t>(size));
    int r = vl_GetStringExt(szPath, buf, size);
    if (r <= 0) {
        buf[0] = '\0';
        return 0;
    }
    // A text is read up to its first NUL.
    return static_cast<int>(strnlen(buf, static_cast<size_t>(size)));
}

// Returns the number of characters written, or 0 with out untouched. Item MASK with text "MASK
// NONE" gives 22 characters before the checksum and 27 with "*", two hex digits, CR and LF, so it
// needs a room of 28.
int BuildConfigLine(char* out, int room, const char* item, const char* text, bool upper)
{
    if (out == nullptr || item == nullptr || text == nullptr || text[0] == '\0' || room <= 0) return 0;
    // Secrets go before anything else is done with the text.
    char szText[kLineMax];
    MaskCommandSecrets(szText, sizeof(szText), text, kLineMax - 1);
    char szLine[kLineMax + 8];
    // The last 8 bytes are held back for the checksum tail, which takes 6 with its NUL. A longer
    // text is cut at 511 characters and not refused.
    int n = snprintf(szLine, sizeof(szLine) - 8, "$CONFIG,%s,%s", item, szText);
    if (n < 0) return 0;
    // Many texts bring their own CR LF. Cutting there puts the checksum before the line end and
    // keeps a text of several lines to its first.
    int len = static_cast<int>(strcspn(szLine, "\r\n"));
    szLine[len] = '\0';
    // Must come before the checksum, which is computed over the characters as sent.
    if (upper) vl_strupr(szLine);
    unsigned cs = CalculateNMEACheckSum(len, szLine);
    int total = snprintf(szLine + len, 8, "*%02X\r\n", cs) + len;
    // The terminating NUL has to fit too, though it is not counted in the result; the next line
    // overwrites it.
    if (total + 1 > room) return 0;
    memcpy(out, szLine, static_cast<size_t>(total) + 1);
    return total;
}

// Appends at out + *len and returns the bytes added. A port gives up to two lines, its COM command
// and then its interface mode.
int WriteComConfigLines(int room, char* out, int* len)
{
    if (out == nullptr || len == nullptr) return 0;
    const int start = *len;
    for (int i = 0; i < 64; ++i) {
        char szDev[16];
        GetDevNameByIndex(szDev, i, "COM");
        if (!FolderExists(szDev)) continue;
        char szText[kPortSnippetMax];
        // ReadPortSnippet has already settled the case of the text, so the line is built without
        // upper-casing, which also leaves the device name as it is.
        if (ReadPortSnippet(szDev, "COM.cmd", szText)) AppendLine(out, room, len, szDev, szText, false);
        // The port base keeps its interface mode as the port's last setting.
        if (ReadPortSnippet(szDev, "INTERFACEMODE.cmd", szText) || ReadPortSnippet(szDev, "INTERFACEMODE.LastOne", szText))
            AppendLine(out, room, len, szDev, szText, false);
    }
    return *len - start;
}

int WriteNcomConfigLines(int room, char* out, int* len)
{
    if (out == nullptr || len == nullptr) return 0;
    const int start = *len;
    for (int i = 0; i < 64; ++i) {
        char szDev[16];
        GetDevNameByIndex(szDev, i, "NCOM");
        if (!FolderExists(szDev)) continue;
        char szText[kPortSnippetMax];
        // Upper-casing here would undo the case that ReadPortSnippet keeps for long NTRIP texts.
        if (ReadPortSnippet(szDev, "NTRIPCONFIG.cmd", szText)) AppendLine(out, room, len, szDev, szText, false);
    }
    return *len - start;
}

// Writes the exclusions first and the elevation angles second. The two passes are independent, so
// an excluded system can still get an elevation line.
int WriteMaskLines(const StMaskSettings_t& m, int room, char* out, int* len)
{
    if (out == nullptr || len == nullptr) return 0;
    const int start = *len;
    char szText[64];
    bool bExcluded = false;
    for (const MaskRow& r : kMaskRows) {
        // A system with all its bits set takes one line in place of its signals: 0xF gives "MASK
        // GPS", while 0x5 gives "MASK GPSL1" and "MASK GPSL2C".
        if ((m.uiExcluded & r.uiBits) == r.uiBits) {
            snprintf(szText, sizeof(szText), "MASK %s", r.pcName);
            AppendLine(out, room, len, "MASK", szText);
            bExcluded = true;
            continue;
        }
        for (int s = 0; s < r.iCount; ++s) {
            if ((m.uiExcluded & (1u << r.astSignal[s].iBit)) == 0) continue;
            snprintf(szText, sizeof(szText), "MASK %s", r.astSignal[s].pcName);
            AppendLine(out, room, len, "MASK", szText);
            bExcluded = true;
        }
    }
    float fFirst = 0.0f;
    // One angle for all 23 bits needs a single line. The return also skips "MASK NONE", so that
    // line is absent here even when nothing is excluded.
    if (m.uiElevation == 0x7FFFFF && RowAnglesAgree(m, 0x7FFFFF, 0.001, &fFirst)) {
        // The 1 in %1f is a minimum width, so six decimals are printed: 5 becomes "MASK 5.000000".
        snprintf(szText, sizeof(szText), "MASK %1f", fFirst);
        AppendLine(out, room, len, "MASK", szText);
        return *len - start;
    }
    if (!bExcluded) AppendLine(out, room, len, "MASK", "MASK NONE");
    bool bElevation = false;
    for (const MaskRow& r : kMaskRows) {
        if ((m.uiElevation & r.uiBits) == 0) continue;
        // A system whose bits are partly set, or whose angles differ by more than 0.01, falls
        // through to one line per named signal with that signal's own angle.
        if ((m.uiElevation & r.uiBits) == r.uiBits && RowAnglesAgree(m, r.uiBits, 0.01, &fFirst)) {
            snprintf(szText, sizeof(szText), "MASK %1f %s", fFirst, r.pcName);
            AppendLine(out, room, len, "MASK", szText);
            bElevation = true;
            continue;
        }
        for (int s = 0; s < r.iCount; ++s) {
            const int b = r.astSignal[s].iBit;
            if ((m.uiElevation & (1u << b)) == 0) continue;
            snprintf(szText, sizeof(szText), "MASK %1f %s", m.afAngle_deg[b], r.astSignal[s].pcName);
            AppendLine(out, room, len, "MASK", szText);
            bElevation = true;
        }
    }
    if (!bElevation) AppendLine(out, room, len, "MASK", "MASK 5.0");
    return *len - start;
}

// The order of the calls is the order of the lines in the output. Lines that do not fit are left
// out and the result is still LogResult_Sent.
int Log_CONFIG(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    if (BadArgs(data, length, out, outLen)) return LogResult_BadArg;
    char* o = out + *outLen;
    const int room = HandlerRoom(length, *outLen);
    int len = 0;
    WriteComConfigLines(room, o, &len);
    WriteNcomConfigLines(room, o, &len);
    AppendKept(o, room, &len, "PPS", CfgText_Pps);
    AppendKept(o, room, &len, "PPS1", CfgText_Pps1);

    char szText[kLineMax];
    if (g_stSources.pucFtp != nullptr) {
        StFtpConfigCmd_t f;
        // Working on a copy lets the terminators be set without changing the source, and the byte
        // pointer needs no particular alignment.
        memcpy(&f, g_stSources.pucFtp, sizeof(f));
        // The setting as it came: every text is bounded by its field.
        f.szServer[sizeof(f.szServer) - 1] = '\0';
        f.szUser[sizeof(f.szUser) - 1] = '\0';
        f.szPassword[sizeof(f.szPassword) - 1] = '\0';
        f.szFirmwarePath[sizeof(f.szFirmwarePath) - 1] = '\0';
        f.szResultPath[sizeof(f.szResultPath) - 1] = '\0';
        if (f.szServer[0] != '\0') {
            snprintf(szText, sizeof(szText), "CONFIG FTP %s %s %s %d %s %s\r\n", f.szServer, f.szUser, f.szPassword,
                     static_cast<int>(f.ulSplitTime_min), f.szFirmwarePath, f.szResultPath);
            AppendLine(o, room, &len, "FTP", szText);
        }
    }

    // Has to be written before the test below, which searches the output built so far. AppendLine
    // has upper-cased it by then, so a kept text in lower case is found as well.
    AppendKept(o, room, &len, "INS", CfgText_Ins);
    // The further INS lines only while INS is not disabled.
    if (std::string_view(o, static_cast<size_t>(len)).find("CONFIG INS DISABLE") == std::string_view::npos)
        for (int i = 0; i < 8; ++i) AppendKept(o, room, &len, "INS", CfgText_InsFurther0 + i);
    AppendKept(o, room, &len, "UNDULATION", CfgText_Undulation);
    AppendKept(o, room, &len, "EVENT", CfgText_Event, "CONFIG EVENT DISABLE");
    AppendKept(o, room, &len, "DGPSTIMEOUT", CfgText_DgpsTimeout);
    AppendKept(o, room, &len, "RTKTIMEOUT", CfgText_RtkTimeout);
    AppendKept(o, room, &len, "TDIF", CfgText_Tdif);
    AppendKept(o, room, &len, "SBAS", CfgText_Sbas, "CONFIG SBAS DISABLE");
    AppendKept(o, room, &len, "HRTK", CfgText_Hrtk);
    AppendKept(o, room, &len, "STANDALONE", CfgText_Standalone);
    AppendKept(o, room, &len, "HEADING", CfgText_Heading);
    AppendKept(o, room, &len, "HEADING2", CfgText_Heading2);
    AppendKept(o, room, &len, "BD3", CfgText_Bd3);
    AppendKept(o, room, &len, "SIMU", CfgText_Simu, "CONFIG SIMUMODE DISABLE");
    AppendKept(o, room, &len, "L1MASTER", CfgText_L1Master, "CONFIG L1MASTER DISABLE");
    AppendKept(o, room, &len, "NMEATYPE", CfgText_NmeaType);
    AppendKept(o, room, &len, "RTKRELIABILITY", CfgText_RtkReliability);
    AppendKept(o, room, &len, "HEADRELIABILITY", CfgText_HeadReliability);
    AppendKept(o, room, &len, "PPSDYNAMICMODE", CfgText_PpsDynamicMode);
    AppendKept(o, room, &len, "MSM", CfgText_Msm);
    AppendKept(o, room, &len, "IONOTROP", CfgText_IonoTrop);

    const uint32_t* cv = g_stSources.puiCvts;
    // Three zeros count as not set; one non-zero value is enough for the line.
    if (cv != nullptr && (cv[0] != 0 || cv[1] != 0 || cv[2] != 0)) {
        snprintf(szText, sizeof(szText), "CONFIG CVTS %d %d %d\r\n", static_cast<int>(cv[0]), static_cast<int>(cv[1]),
                 static_cast<int>(cv[2]));
        AppendLine(o, room, &len, "CVT", szText);
    }
    AppendKept(o, room, &len, "SIR", CfgText_Sir);
    AppendKept(o, room, &len, "RMO", CfgText_Rmo);

    char szSnippet[kSnippetMax];
    if (ReadSavedSnippet("ZOLGPIODEV", "ANTENNAPOWER.cmd", szSnippet, 128) > 0 &&
        strstr(szSnippet, "CONFIG ANTENNA POWEROFF") == nullptr)
        AppendLine(o, room, &len, "ANTENNA", szSnippet);
    if (ReadSavedSnippet("ZolEthDev", "ETH1STATUS.cmd", szSnippet, kSnippetMax) > 0)
        AppendLine(o, room, &len, "ETH1", szSnippet);
    for (const char* dev : {"ICOM1", "ICOM2", "ICOM3"}) {
        if (ReadSavedSnippet(dev, "NETPORTCONFIG.cmd", szSnippet, 255) <= 0) continue;
        // Upper-casing first lets the DISABLE test match any case.
        vl_strupr(szSnippet);
        if (strstr(szSnippet, "DISABLE") == nullptr) AppendLine(o, room, &len, dev, szSnippet);
    }
    // A missing pointer, or any value other than 1, is reported as DISABLE, so this setting is
    // stated either way.
    const bool bSmooth = g_stSources.piPsrSmooth != nullptr && *g_stSources.piPsrSmooth == 1;
    AppendLine(o, room, &len, "PSRSMOOTH", bSmooth ? "CONFIG PSRSMOOTH ENABLE\r\n" : "CONFIG PSRSMOOTH DISABLE\r\n");
    if (vl_GetGPIOLevel(59) == 0) AppendLine(o, room, &len, "CLOCKSWITCH", "CLOCKSWITCH ENABLE\r\n");

    // DGPSTXID once a command has named the station.
    const char* station = g_stSources.pcDgpsTxStation;
    if (g_stSources.puiDgpsTxType != nullptr && station != nullptr && station[0] != '\0') {
        const char* kind = nullptr;
        switch (*g_stSources.puiDgpsTxType) {
        case 0: kind = "RTCM"; break;
        case 13: kind = "RTCMV3"; break;
        case 1: kind = "RTCA"; break;
        case 3: kind = "BDJ"; break;
        default: break;
        }
        // A type outside the four cases gives no line. Type 13 with station "12" gives "DGPSTXID
        // RTCMV3 12"; a station text that does not start with a number is printed as 0.
        if (kind != nullptr) {
            snprintf(szText, sizeof(szText), "DGPSTXID %s %d\r\n", kind, atoi(station));
            AppendLine(o, room, &len, "DGPSTXID", szText);
        }
    }
    *outLen += len;
    return LogResult_Sent;
}

int Log_MASK(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    if (BadArgs(data, length, out, outLen)) return LogResult_BadArg;
    // Missing sources leave zeros. With none set, the log is "MASK NONE" followed by "MASK 5.0".
    StMaskSettings_t m = {};
    if (g_stSources.puiMaskExcluded != nullptr) m.uiExcluded = *g_stSources.puiMaskExcluded;
    if (g_stSources.puiMaskElevation != nullptr) m.uiElevation = *g_stSources.puiMaskElevation;
    if (g_stSources.pfMaskAngle_deg != nullptr)
        memcpy(m.afAngle_deg, g_stSources.pfMaskAngle_deg, sizeof(m.afAngle_deg));
    int len = 0;
    WriteMaskLines(m, HandlerRoom(length, *outLen), out + *outLen, &len);
    *outLen += len;
    return LogResult_Sent;
}

int Log_COMCONFIG(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    // Bad arguments write nothing and return LogResult_Sent, where Log_CONFIG and Log_MASK return
    // LogResult_BadArg.
    if (BadArgs(data, length, out, outLen)) return LogResult_Sent;
    int len = 0;
    WriteComConfigLines(HandlerRoom(length, *outLen), out + *outLen, &len);
    *outLen += len;
    return LogResult_Sent;
}
