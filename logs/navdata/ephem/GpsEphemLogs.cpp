// GPS and QZSS ephemeris logs: GPSEPHEM (standard and status/short forms),
// GPSL1CEPHEM, GPSL5EPHEM, QZSSEPHEMERIS, and the GPS record builder of the
// BINEX writer.
#include <cstring>

#include "logs/navdata/NavDataLogs.h"
#include "logs/navdata/navlog/NavLogFields.h"
#include "gnss/ephem/EphemRecords.h"

namespace {

// Produces the GPS and QZSS ephemeris logs and the GPS image for the BINEX writer. The standard
// logs are data driven: a descriptor joins identifier, body length, name, PRN rule, field table
// and an optional body test, and NavImageLogB or NavImageLogA does the work. The GPSEPHEMERIS pair
// skips the descriptors and reads the record directly, 28 bytes into data. BuildGpsEphemRecord
// copies the image, applies the PRN rule and hands the result to its caller.
constexpr uint16_t kGpsEphemB = 7, kGpsEphemerisB = 14, kGpsL1cB = 2108, kGpsL5B = 2109, kQzssB = 1336;
// Table ends: GPS 216 + 8 = 224, QZSS four more bytes at 224 to make 228, L1C/L5 ten doubles from
// 180, 180 + 80 = 260.
constexpr uint16_t kGpsBody = 224, kQzssBody = 228, kCnavBody = 260;
// The status and short forms take kGpsBody bytes straight from the record, so its size and the
// table must change together.
static_assert(sizeof(StGpsEphem_t) == kGpsBody, "GPSEPHEM body is the ephemeris record");

// GPSEPHEM body, the StGpsEphem_t layout.
const StNavField_t kGpsEphemFields[] = {
    {0, NavF_U32, 1, "%ld"},     {4, NavF_F64, 1, "%.1lf"},    {12, NavF_U32, 5, "%ld"},
    {32, NavF_F64, 1, "%.1lf"},  {40, NavF_F64, 3, "%.9e"},    {64, NavF_F64, 2, "%.10e"},
    {80, NavF_F64, 2, "%.9e"},   {96, NavF_F64, 2, "%.8e"},    {112, NavF_F64, 2, "%.9e"},
    {128, NavF_F64, 1, "%.10e"}, {136, NavF_F64, 2, "%.9e"},   {152, NavF_F64, 1, "%.8e"},
    {160, NavF_U32, 1, "%ld"},   {164, NavF_F64, 1, "%.1lf"},  {172, NavF_F64, 1, "%.9e"},
    {180, NavF_F64, 3, "%.7e"},  {204, NavF_Bool32, 1, ""},    {208, NavF_F64, 1, "%.9e"},
    {216, NavF_F64, 1, "%.8e"},
};

// QZSS: the GPS fields with its own time and right-ascension-rate formats,
// then four bytes.
const StNavField_t kQzssFields[] = {
    {0, NavF_U32, 1, "%ld"},     {4, NavF_F64, 1, "%.11f"},    {12, NavF_U32, 5, "%ld"},
    {32, NavF_F64, 1, "%.11f"},  {40, NavF_F64, 3, "%.9e"},    {64, NavF_F64, 2, "%.10e"},
    {80, NavF_F64, 2, "%.9e"},   {96, NavF_F64, 2, "%.8e"},    {112, NavF_F64, 2, "%.9e"},
    {128, NavF_F64, 1, "%.10e"}, {136, NavF_F64, 2, "%.9e"},   {152, NavF_F64, 1, "%8e"},
    {160, NavF_U32, 1, "%ld"},   {164, NavF_F64, 1, "%.11f"},  {172, NavF_F64, 1, "%.9e"},
    {180, NavF_F64, 3, "%.7e"},  {204, NavF_Bool32, 1, ""},    {208, NavF_F64, 1, "%.9e"},
    {216, NavF_F64, 1, "%.8e"},  {224, NavF_U8, 4, "%d"},
};

// L1C/L5 ephemeris body (260 bytes).
const StNavField_t kCnavFields[] = {
    {0, NavF_U8, 8, "%ld"},      {8, NavF_U16, 2, "%ld"},      {12, NavF_U8, 4, "%ld"},
    {16, NavF_U16, 2, "%ld"},    {20, NavF_F64, 2, "%.1lf"},   {36, NavF_F64, 1, "%.9e"},
    {44, NavF_F64, 2, "%.10e"},  {60, NavF_F64, 2, "%.9e"},    {76, NavF_F64, 2, "%.8e"},
    {92, NavF_F64, 2, "%.9e"},   {108, NavF_F64, 1, "%.10e"},  {116, NavF_F64, 5, "%.9e"},
    {156, NavF_F64, 2, "%.5e"},  {172, NavF_F64, 1, "%.1lf"},  {180, NavF_F64, 10, "%.9e"},
};

// Body test of the QZSSEPHEMERIS descriptor: 0 lets the record through, LogResult_Nothing means
// there is no log for it. Both ends count, so 193 and 197 pass while 192 and 198 do not.
int QzssPrnTest(const uint8_t* body)
{
    uint32_t prn;
    // The body is a plain byte pointer, so the word is copied out rather than read through a cast
    // that would assume alignment.
    memcpy(&prn, body, sizeof(prn));
    return prn >= 193 && prn <= 197 ? 0 : LogResult_Nothing;
}

const StNavImageLog_t kGpsEphem = {kGpsEphemB, kGpsBody, "#GPSEPHEM", NavPrnRule_Gps32, LogCheck_Crc32,
                                   ZOL_NAV_FIELDS(kGpsEphemFields), nullptr};
// L1C and L5 differ only in identifier and name; a change to kCnavFields alters both logs.
const StNavImageLog_t kGpsL1c = {kGpsL1cB, kCnavBody, "#GPSL1CEPHEM", NavPrnRule_Gps8, LogCheck_Crc32,
                                 ZOL_NAV_FIELDS(kCnavFields), nullptr};
const StNavImageLog_t kGpsL5 = {kGpsL5B, kCnavBody, "#GPSL5EPHEM", NavPrnRule_Gps8, LogCheck_Crc32,
                                ZOL_NAV_FIELDS(kCnavFields), nullptr};
// The one descriptor here with a body test, and it applies no PRN rule, so the number is logged as
// the record holds it.
const StNavImageLog_t kQzss = {kQzssB, kQzssBody, "#QZSSEPHEMERIS", NavPrnRule_None, LogCheck_Crc32,
                               ZOL_NAV_FIELDS(kQzssFields), QzssPrnTest};

// Guards against a row lost or added by accident; a deliberate change of the table has to change
// the 19 as well.
static_assert(sizeof(kGpsEphemFields) / sizeof(kGpsEphemFields[0]) == 19, "GPSEPHEM rows");

} // namespace

ZOL_NAV_HANDLER(Log_GPSEPHEMB) { (void)entry; return NavImageLogB(kGpsEphem, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GPSEPHEMA) { (void)entry; return NavImageLogA(kGpsEphem, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GPSL1CEPHEMB) { (void)entry; return NavImageLogB(kGpsL1c, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GPSL1CEPHEMA) { (void)entry; return NavImageLogA(kGpsL1c, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GPSL5EPHEMB) { (void)entry; return NavImageLogB(kGpsL5, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GPSL5EPHEMA) { (void)entry; return NavImageLogA(kGpsL5, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_QZSSEPHEMERISB) { (void)entry; return NavImageLogB(kQzss, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_QZSSEPHEMERISA) { (void)entry; return NavImageLogA(kQzss, data, length, port, out, outLen); }

// The status forms take the record unchanged: no header patch, no offset.
ZOL_NAV_HANDLER(Log_GPSEPHEMERISA)
{
    (void)entry;
    // The argument check comes before the length test and any read of data; its non-zero result
    // goes back to the caller unchanged.
    int r = CheckNavHandlerArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    // At least 28 + 224 = 252 bytes are needed; a longer input is accepted and the rest ignored.
    if (length < 28 + kGpsBody) return LogResult_BadArg;
    char text[2048];
    CLogText t(text, sizeof(text));
    // Nothing in the record is altered, so the fields are read in place, without the working copy
    // the builder below needs.
    if (!AppendNavFields(t, static_cast<const uint8_t*>(data) + 28, kGpsBody, ZOL_NAV_FIELDS(kGpsEphemFields)))
        return LogResult_BadArg;
    t.TrimComma();
    // The status name is GPSEPHEM although the handler is named GPSEPHEMERISA; readers of the
    // output see the former.
    return AppendNavStatus(out, outLen, "GPSEPHEM", t.Data(), t.Length());
}

ZOL_NAV_HANDLER(Log_GPSEPHEMERISB)
{
    (void)entry;
    int r = CheckNavHandlerArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    if (length < 28 + kGpsBody) return LogResult_BadArg;
    // The short form goes out under identifier 14, while the standard GPSEPHEM binary log uses 7
    // for the same 224-byte body.
    return AppendNavShortBinary(out, outLen, kGpsEphemerisB, static_cast<const uint8_t*>(data) + 28, kGpsBody);
}

// Returns a 252-byte image with the PRN rule applied. The caller must supply a buffer of that
// size, and both outputs stay unwritten on failure.
int BuildGpsEphemRecord(const void* data, int length, void* image, int* imageLen)
{
    if (data == nullptr || image == nullptr || imageLen == nullptr || length < 0) return LogResult_BadArg;
    alignas(8) uint8_t copy[ZOL_NAV_IMAGE_MAX];
    // Any failure of the copy is reported as LogResult_BadArg, whatever code CopyNavImage gave.
    if (CopyNavImage(data, length, kGpsEphemB, kGpsBody, copy) != 0) return LogResult_BadArg;
    ApplyNavPrnRule(copy + 28, NavPrnRule_Gps32);
    memcpy(image, copy, 28 + kGpsBody);
    *imageLen = 28 + kGpsBody;
    return 0;
}
