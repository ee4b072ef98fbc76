// What the output of a log looks like when it reaches a port.
#include "common/device/PortLogOutput.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <strings.h>

#include "common/tables/CmdTables.h"
#include "common/util/ByteOrder.h"

namespace {

// The sentences each NMEA log of the log table writes: the sentence name
// behind its talker, and whether the talker varies (GP, GL, GA, BD or GN, as
// the solution's systems and the talker setting choose) or is part of the
// name. From the sentence handlers: GGA, RMC, GLL, GSA, GST, VTG, DHV, ZDA,
// NTR, PGRMV and NAVPOS; HDT, HDT2, HPR, ROT, TRA and KSXT; GSV (one
// sentence group per system); CCPRO (one PRO sentence per satellite, talker
// by system).
enum ENmeaForm_t {
    ENmea_AnyTalker,  // "$" talker name ","
    ENmea_Exact,      // "$" name ","
    ENmea_Numbered,   // "NP" three hex digits "," name ",": NAVPOS
};
struct StNmeaLog_t {
    uint32_t uiLogId;
    ENmeaForm_t eForm;
    const char* pszName;
};
const StNmeaLog_t kNmeaLogs[] = {
    {4158, ENmea_AnyTalker, "GGA"},  // GPGGA (three sentences with the multi-sentence switch on)
    {4161, ENmea_AnyTalker, "GGA"},  // GNGGA
    {4160, ENmea_Exact, "GPSGGA"},   {4159, ENmea_Exact, "BDSGGA"},
    {4162, ENmea_Exact, "GLOGGA"},   {4163, ENmea_Exact, "GALGGA"},
    {4167, ENmea_AnyTalker, "RMC"},  // GPRMC
    {4168, ENmea_AnyTalker, "RMC"},  // GNRMC
    {4172, ENmea_AnyTalker, "GLL"},  // GPGLL
    {4164, ENmea_AnyTalker, "GSA"},  // GPGSA, GNGSA
    {4165, ENmea_AnyTalker, "GST"},  // GPGST
    {4166, ENmea_AnyTalker, "GSV"},  // GPGSV, GNGSV
    {4169, ENmea_AnyTalker, "VTG"},  // GPVTG
    {4170, ENmea_AnyTalker, "ZDA"},  // GPZDA
    {4175, ENmea_AnyTalker, "DHV"},  // GPDHV
    {8002, ENmea_AnyTalker, "NTR"},  // GPNTR
    {1045, ENmea_AnyTalker, "HDT"},  // GPHDT
    {1044, ENmea_AnyTalker, "HDT2"}, // GPHDT2
    {4173, ENmea_AnyTalker, "HPR"},  // GPHPR
    {4171, ENmea_AnyTalker, "ROT"},  // GPROT
    {8003, ENmea_AnyTalker, "TRA"},  // GPTRA
    {4174, ENmea_AnyTalker, "PRO"},  // CCPRO
    {8005, ENmea_Exact, "PGRMV"},    {8006, ENmea_Exact, "KSXT"},
    {8004, ENmea_Numbered, "NAVPOS"},
};
const char* const kTalkers[] = {"GP", "GL", "GA", "BD", "GN"};

// `name` at `at` of the body, followed by a field separator or the
// checksum.
bool NameAt(const char* body, size_t len, size_t at, const char* name)
{
    const size_t k = strlen(name);
    if (at + k >= len || strncmp(body + at, name, k) != 0) return false;
    return body[at + k] == ',' || body[at + k] == '*';
}

bool IsSentenceOf(const StNmeaLog_t& log, const char* body, size_t len)
{
    switch (log.eForm) {
    case ENmea_Exact: return len > 1 && body[0] == '$' && NameAt(body, len, 1, log.pszName);
    case ENmea_AnyTalker:
        if (len < 3 || body[0] != '$') return false;
        for (const char* t : kTalkers)
            if (strncmp(body + 1, t, 2) == 0) return NameAt(body, len, 3, log.pszName);
        return false;
    case ENmea_Numbered:
        if (len < 6 || strncmp(body, "NP", 2) != 0 || body[5] != ',') return false;
        for (size_t i = 2; i < 5; ++i)
            if (!isxdigit(static_cast<unsigned char>(body[i]))) return false;
        return NameAt(body, len, 6, log.pszName);
    }
    return false;
}

} // namespace

void PortLogName(uint32_t logId, char* out, size_t size)
{
    out[0] = '\0';
    for (const tagFuncPt_t& row : g_astLogMsgTable)
        if (row.ulId == logId && row.pszName != nullptr) {
            snprintf(out, size, "%s", row.pszName);
            return;
        }
}

bool IsPortLogOutput(uint32_t logId, const char* body, size_t len)
{
    if (body == nullptr) return false;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(body);
    if (len >= 6 && b[0] == 0xAA && b[1] == 0x44 && (b[2] == 0x12 || b[2] == 0x13))
        return logId <= 0xFFFF && LoadLe<uint16_t>(b + 4) == logId;
    bool nmea = false;
    for (const StNmeaLog_t& log : kNmeaLogs) {
        if (log.uiLogId != logId) continue;
        nmea = true;
        if (IsSentenceOf(log, body, len)) return true;
    }
    if (nmea || len < 2 || strchr("#%<$", body[0]) == nullptr) return false;
    char name[33];
    PortLogName(logId, name, sizeof(name));
    const size_t k = strlen(name);
    if (k == 0 || 1 + k > len || strncasecmp(body + 1, name, k) != 0) return false;
    return 1 + k == len || !isalnum(static_cast<unsigned char>(body[1 + k]));
}
