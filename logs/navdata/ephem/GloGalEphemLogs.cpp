// GLONASS and Galileo ephemeris logs: GLOEPHEMERIS, GLOEPHEM (status and
// short binary forms), GALEPHEMERIS, GALEPHEM (status and short binary
// forms), GALINAVEPHEMERIS, GALFNAVEPHEMERIS, and the GLONASS and Galileo
// record builders of the BINEX writer.
#include <cstring>

#include "logs/navdata/NavDataLogs.h"
#include "logs/navdata/navlog/NavLogFields.h"
#include "gnss/ephem/EphemRecords.h"

namespace {

constexpr uint16_t kGloEphemerisB = 723, kGloEphemB = 17, kGalEphemerisB = 1122, kGalEphemB = 16;
constexpr uint16_t kGalInavB = 1309, kGalFnavB = 1310;
constexpr uint16_t kGloBody = 144, kGalBody = 220, kGalRecord = 224, kInavBody = 184, kFnavBody = 172;
static_assert(sizeof(StGloEphem_t) == kGloBody, "GLONASS body is the ephemeris record");
static_assert(sizeof(StGalEphem_t) == kGalRecord, "Galileo record");

const StNavField_t kGloFields[] = {
    {0, NavF_U16, 2, "%d"},      {4, NavF_U8, 2, "%d"},        {6, NavF_U16, 1, "%ld"},
    {8, NavF_U32, 1, "%ld"},     {12, NavF_U32, 1, "%d"},      {16, NavF_U16, 1, "%d"},
    {18, NavF_U8, 2, "%d"},      {20, NavF_U32, 2, "%ld"},     {28, NavF_F64, 6, "%.15e"},
    {76, NavF_F64, 1, "%.15lf"}, {84, NavF_F64, 3, "%.15e"},   {108, NavF_F64, 1, "%.9e"},
    {116, NavF_F64, 1, "%.15e"}, {124, NavF_U32, 5, "%ld"},
};

const StNavField_t kGalFields[] = {
    {0, NavF_U32, 1, "%ld"},     {4, NavF_Bool32, 2, ""},      {12, NavF_U8, 8, "%d"},
    {20, NavF_U32, 2, "%ld"},    {28, NavF_F64, 1, "%.8e"},    {36, NavF_F64, 1, "%.4e"},
    {44, NavF_F64, 1, "%.8e"},   {52, NavF_F64, 2, "%.9e"},    {68, NavF_F64, 2, "%.4e"},
    {84, NavF_F64, 2, "%.3e"},   {100, NavF_F64, 2, "%.4e"},   {116, NavF_F64, 1, "%.9e"},
    {124, NavF_F64, 1, "%.4e"},  {132, NavF_F64, 1, "%.9e"},   {140, NavF_F64, 1, "%.8e"},
    {148, NavF_U32, 1, "%ld"},   {152, NavF_F64, 1, "%.9e"},   {160, NavF_F64, 1, "%.6e"},
    {168, NavF_F64, 1, "%.1e"},  {176, NavF_U32, 1, "%ld"},    {180, NavF_F64, 1, "%.9e"},
    {188, NavF_F64, 1, "%.6e"},  {196, NavF_F64, 1, "%.1e"},   {204, NavF_F64, 2, "%.3e"},
};

// The I/NAV and F/NAV bodies end with the same doubles: mean anomaly,
// mean-motion difference, eccentricity, root of the semi-major axis, i0, its
// rate, Omega0, argument of perigee, right-ascension rate, the six harmonic
// terms, then the clock set and the group delays.
#define ZOL_GAL_NAV_DOUBLES(o)                                                                                      \
    {(o), NavF_F64, 1, "%.8e"}, {(o) + 8, NavF_F64, 1, "%.4e"}, {(o) + 16, NavF_F64, 1, "%.9e"},                 \
        {(o) + 24, NavF_F64, 1, "%.8e"}, {(o) + 32, NavF_F64, 1, "%.9e"}, {(o) + 40, NavF_F64, 1, "%.4e"},       \
        {(o) + 48, NavF_F64, 1, "%.9e"}, {(o) + 56, NavF_F64, 1, "%.8e"}, {(o) + 64, NavF_F64, 1, "%.7e"},       \
        {(o) + 72, NavF_F64, 2, "%.4e"}, {(o) + 88, NavF_F64, 2, "%.3e"}, {(o) + 104, NavF_F64, 2, "%.4e"},      \
        {(o) + 120, NavF_F64, 1, "%.9e"}, {(o) + 128, NavF_F64, 1, "%.6e"}, {(o) + 136, NavF_F64, 1, "%.1e"},    \
        {(o) + 144, NavF_F64, 1, "%.3e"}

const StNavField_t kInavFields[] = {
    {0, NavF_U32, 1, "%ld"}, {4, NavF_U8, 8, "%d"},   {12, NavF_U16, 1, "%d"}, {14, NavF_U8, 2, "%d"},
    {16, NavF_U32, 2, "%ld"}, ZOL_GAL_NAV_DOUBLES(24), {176, NavF_F64, 1, "%.3e"},
};

const StNavField_t kFnavFields[] = {
    {0, NavF_U32, 1, "%ld"}, {4, NavF_U8, 4, "%d"},  {8, NavF_U16, 1, "%d"}, {10, NavF_U8, 2, "%d"},
    {12, NavF_U32, 1, "%d"}, {16, NavF_U32, 1, "%ld"}, ZOL_GAL_NAV_DOUBLES(20),
};

// Galileo bodies carry the satellite index 75 to 110.
bool GalIndexOk(const uint8_t* body)
{
    uint32_t idx;
    memcpy(&idx, body, sizeof(idx));
    return idx >= 75 && idx <= 110;
}

int GalRangeTest(const uint8_t* body) { return GalIndexOk(body) ? 0 : LogResult_Nothing; }

const StNavImageLog_t kGloEphemeris = {kGloEphemerisB, kGloBody, "#GLOEPHEMERIS", NavPrnRule_Glo16, LogCheck_Crc32,
                                       ZOL_NAV_FIELDS(kGloFields), nullptr};
const StNavImageLog_t kGalEphemeris = {kGalEphemerisB, kGalBody, "#GALEPHEMERIS", NavPrnRule_Gal32, LogCheck_Crc32,
                                       ZOL_NAV_FIELDS(kGalFields), GalRangeTest};
const StNavImageLog_t kGalInav = {kGalInavB, kInavBody, "#GALINAVEPHEMERIS", NavPrnRule_Gal32, LogCheck_Crc32,
                                  ZOL_NAV_FIELDS(kInavFields), GalRangeTest};
const StNavImageLog_t kGalFnav = {kGalFnavB, kFnavBody, "#GALFNAVEPHEMERIS", NavPrnRule_Gal32, LogCheck_Crc32,
                                  ZOL_NAV_FIELDS(kFnavFields), GalRangeTest};

// Body of a status or short binary Galileo form: the record with the index
// lowered by 74. The handler's result, 0 to go on (an index outside 75 to
// 110 is a bad argument here).
int GalStatusBody(const void* data, int length, const StLogOutPort_t* port, const char* out, const int* outLen,
                  uint8_t* body)
{
    int r = CheckNavHandlerArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    if (length < 28 + kGalRecord) return LogResult_BadArg;
    memcpy(body, static_cast<const uint8_t*>(data) + 28, kGalRecord);
    if (!GalIndexOk(body)) return LogResult_BadArg;
    uint32_t idx;
    memcpy(&idx, body, sizeof(idx));
    idx -= 74;
    memcpy(body, &idx, sizeof(idx));
    return 0;
}

} // namespace

ZOL_NAV_HANDLER(Log_GLOEPHEMERISB) { (void)entry; return NavImageLogB(kGloEphemeris, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GLOEPHEMERISA) { (void)entry; return NavImageLogA(kGloEphemeris, data, length, port, out, outLen); }
// The store merges the I/NAV and F/NAV records of one issue into one; the
// record GALEPHEMERIS gives is the I/NAV one (its clock terms and its flag)
// whenever I/NAV was received, as readers take a set F/NAV flag to mean an
// F/NAV record. The F/NAV record stays in GALFNAVEPHEMERIS.
const void* GalEphemerisImage(const void* data, int length, uint8_t (&copy)[28 + sizeof(StGalEphem_t)])
{
    if (data == nullptr || length < static_cast<int>(sizeof copy)) return data;
    memcpy(copy, data, sizeof copy);
    StGalEphem_t e;
    memcpy(&e, copy + 28, sizeof e);
    if (e.uInavReceived != 0 && e.uFnavReceived != 0) {
        e.uFnavReceived = 0;
        memcpy(copy + 28, &e, sizeof e);
    }
    return copy;
}

ZOL_NAV_HANDLER(Log_GALEPHEMERISB)
{
    (void)entry;
    uint8_t copy[28 + sizeof(StGalEphem_t)];
    return NavImageLogB(kGalEphemeris, GalEphemerisImage(data, length, copy), length, port, out, outLen);
}
ZOL_NAV_HANDLER(Log_GALEPHEMERISA)
{
    (void)entry;
    uint8_t copy[28 + sizeof(StGalEphem_t)];
    return NavImageLogA(kGalEphemeris, GalEphemerisImage(data, length, copy), length, port, out, outLen);
}
ZOL_NAV_HANDLER(Log_GALINAVEPHEMERISB) { (void)entry; return NavImageLogB(kGalInav, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GALINAVEPHEMERISA) { (void)entry; return NavImageLogA(kGalInav, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GALFNAVEPHEMERISB) { (void)entry; return NavImageLogB(kGalFnav, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GALFNAVEPHEMERISA) { (void)entry; return NavImageLogA(kGalFnav, data, length, port, out, outLen); }

// Status and short binary forms: the record unchanged (GLONASS) or with the
// index lowered by 74 (Galileo); no offsets.
ZOL_NAV_HANDLER(Log_GLOEPHEMA)
{
    (void)entry;
    int r = CheckNavHandlerArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    if (length < 28 + kGloBody) return LogResult_BadArg;
    char text[2048];
    CLogText t(text, sizeof(text));
    if (!AppendNavFields(t, static_cast<const uint8_t*>(data) + 28, kGloBody, ZOL_NAV_FIELDS(kGloFields)))
        return LogResult_BadArg;
    t.TrimComma();
    return AppendNavStatus(out, outLen, "GLOEPHEMA", t.Data(), t.Length());
}

ZOL_NAV_HANDLER(Log_GLOEPHEMB)
{
    (void)entry;
    int r = CheckNavHandlerArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    if (length < 28 + kGloBody) return LogResult_BadArg;
    return AppendNavShortBinary(out, outLen, kGloEphemB, static_cast<const uint8_t*>(data) + 28, kGloBody);
}

ZOL_NAV_HANDLER(Log_GALEPHEMA)
{
    (void)entry;
    alignas(8) uint8_t body[kGalRecord];
    int r = GalStatusBody(data, length, port, out, outLen, body);
    if (r != 0) return r;
    char text[2048];
    CLogText t(text, sizeof(text));
    if (!AppendNavFields(t, body, kGalBody, ZOL_NAV_FIELDS(kGalFields))) return LogResult_BadArg;
    t.TrimComma();
    return AppendNavStatus(out, outLen, "GALEPHEMA", t.Data(), t.Length());
}

ZOL_NAV_HANDLER(Log_GALEPHEMB)
{
    (void)entry;
    alignas(8) uint8_t body[kGalRecord];
    int r = GalStatusBody(data, length, port, out, outLen, body);
    if (r != 0) return r;
    // The short form carries the whole record, its last four bytes included.
    return AppendNavShortBinary(out, outLen, kGalEphemB, body, kGalRecord);
}

int BuildGloEphemerisRecord(const void* data, int length, void* image, int* imageLen)
{
    if (data == nullptr || image == nullptr || imageLen == nullptr || length < 0) return LogResult_BadArg;
    alignas(8) uint8_t copy[ZOL_NAV_IMAGE_MAX];
    if (CopyNavImage(data, length, kGloEphemerisB, kGloBody, copy) != 0) return LogResult_BadArg;
    ApplyNavPrnRule(copy + 28, NavPrnRule_Glo16);
    memcpy(image, copy, 28 + kGloBody);
    *imageLen = 28 + kGloBody;
    return 0;
}

int BuildGalEphemerisRecord(const void* data, int length, void* image, int* imageLen)
{
    if (data == nullptr || image == nullptr || imageLen == nullptr || length < 0) return LogResult_BadArg;
    alignas(8) uint8_t copy[ZOL_NAV_IMAGE_MAX];
    if (CopyNavImage(data, length, kGalEphemerisB, kGalBody, copy) != 0) return LogResult_BadArg;
    memcpy(image, copy, 28 + kGalBody);
    *imageLen = 28 + kGalBody;
    if (!GalIndexOk(copy + 28)) return LogResult_BadArg;
    ApplyNavPrnRule(copy + 28, NavPrnRule_Gal32);
    memcpy(image, copy, 28 + kGalBody);
    return 0;
}
