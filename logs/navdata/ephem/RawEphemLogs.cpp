// Raw ephemeris sets as received: RAWEPHEM (GPS subframes 1 to 3),
// BD2RAWEPHEM (BDS subframes or pages), GLORAWEPHEM (GLONASS strings).
// Record images of the ephemeris log module; no PRN offset applies.
#include "logs/navdata/NavDataLogs.h"
#include "logs/navdata/navlog/NavLogFields.h"

namespace {

// Logs raw ephemeris sets by describing each body as a few leading numbers followed by blocks of
// bytes printed as hex. Each table feeds one descriptor, and the binary and ASCII handlers of a
// log share that descriptor, so their layouts cannot drift apart. Offsets and body length must
// agree: here 12 bytes of words and three 30-byte blocks make 102.
const StNavField_t kRawEphemFields[] = {
    {0, NavF_U32, 3, "%ld"}, {12, NavF_Hex, 30, ""}, {42, NavF_Hex, 30, ""}, {72, NavF_Hex, 30, ""},
};

// Ten 40-byte blocks follow the three words: 12 + 10 * 40 = 412.
const StNavField_t kBd2RawFields[] = {
    {0, NavF_U32, 3, "%ld"},   {12, NavF_Hex, 40, ""},  {52, NavF_Hex, 40, ""},  {92, NavF_Hex, 40, ""},
    {132, NavF_Hex, 40, ""},   {172, NavF_Hex, 40, ""}, {212, NavF_Hex, 40, ""}, {252, NavF_Hex, 40, ""},
    {292, NavF_Hex, 40, ""},   {332, NavF_Hex, 40, ""}, {372, NavF_Hex, 40, ""},
};

// Four groups of 11 hex bytes and one number byte start at 20, 12 bytes apart, so the body ends at
// 20 + 4 * 12 = 68.
const StNavField_t kGloRawFields[] = {
    {0, NavF_U16, 2, "%ld"},  {4, NavF_U32, 2, "%ld"},  {12, NavF_MsAsS, 1, "%.3f"}, {16, NavF_U32, 1, "%ld"},
    {20, NavF_Hex, 11, ""},   {31, NavF_U8, 1, "%d"},   {32, NavF_Hex, 11, ""},     {43, NavF_U8, 1, "%d"},
    {44, NavF_Hex, 11, ""},   {55, NavF_U8, 1, "%d"},   {56, NavF_Hex, 11, ""},     {67, NavF_U8, 1, "%d"},
};

const StNavImageLog_t kRawEphem = {41, 102, "#RAWEPHEM", NavPrnRule_None, LogCheck_Crc32,
                                   ZOL_NAV_FIELDS(kRawEphemFields), nullptr};
// The two equal numbers are unrelated: the first is the message identifier, the second the body
// length.
const StNavImageLog_t kBd2Raw = {412, 412, "#BD2RAWEPHEM", NavPrnRule_None, LogCheck_Crc32,
                                 ZOL_NAV_FIELDS(kBd2RawFields), nullptr};
// Unlike the other two logs, this one selects LogCheck_Crc32Upper.
const StNavImageLog_t kGloRaw = {792, 68, "#GLORAWEPHEM", NavPrnRule_None, LogCheck_Crc32Upper,
                                 ZOL_NAV_FIELDS(kGloRawFields), nullptr};

} // namespace

ZOL_NAV_HANDLER(Log_RAWEPHEMB) { (void)entry; return NavImageLogB(kRawEphem, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_RAWEPHEMA) { (void)entry; return NavImageLogA(kRawEphem, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD2RAWEPHEMB) { (void)entry; return NavImageLogB(kBd2Raw, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD2RAWEPHEMA) { (void)entry; return NavImageLogA(kBd2Raw, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GLORAWEPHEMB) { (void)entry; return NavImageLogB(kGloRaw, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GLORAWEPHEMA) { (void)entry; return NavImageLogA(kGloRaw, data, length, port, out, outLen); }
