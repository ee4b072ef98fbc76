// BDS ephemeris logs: BDSEPHEM (status and short binary forms), BD2EPHEM,
// BD3EPHEM, BD3B1CEPHEM, BD3B2AEPHEM, and the BDS record builder of the
// BINEX writer.
#include <cstring>

#include "logs/navdata/NavDataLogs.h"
#include "logs/navdata/navlog/NavLogFields.h"
#include "gnss/ephem/EphemRecords.h"

namespace {

// Turns one BDS ephemeris record into log output or into an image for the BINEX writer. The BD2
// and BD3 handlers only pass a constant descriptor to NavImageLogB or NavImageLogA, so such a log
// is changed through its table or descriptor. The BDSEPHEM pair goes through BdsStatusBody, which
// checks the arguments, copies the record and lowers the satellite index before the output is
// appended. The tables are constant and the work buffers are locals, so these functions hold no
// state of their own.
constexpr uint16_t kBdsEphemB = 15, kBd2EphemB = 1047, kBd3EphemB = 3000, kBd3B1cB = 11407, kBd3B2aB = 11408;
// Each length is the end of its field table: the last BDS row is a double at 224, 224 + 8 = 232,
// and the last BD3 row a 32-bit word at 244, 244 + 4 = 248.
constexpr uint16_t kBdsBody = 232, kBd3Body = 248, kBd3SignalBody = 244;
// The table offsets are applied to raw bytes of the record, so a change of its size must stop the
// build. Only the size is compared: when fields move inside the record, check the offsets by hand.
static_assert(sizeof(StBdsEphem_t) == kBdsBody, "BDS body is the ephemeris record");

// BDS body, the StBdsEphem_t layout.
const StNavField_t kBdsFields[] = {
    {0, NavF_U32, 1, "%ld"},     {4, NavF_F64, 1, "%.1lf"},    {12, NavF_U32, 5, "%ld"},
    {32, NavF_F64, 1, "%.1lf"},  {40, NavF_F64, 3, "%.9e"},    {64, NavF_F64, 2, "%.10e"},
    {80, NavF_F64, 2, "%.9e"},   {96, NavF_F64, 2, "%.8e"},    {112, NavF_F64, 2, "%.9e"},
    {128, NavF_F64, 1, "%.10e"}, {136, NavF_F64, 2, "%.9e"},   {152, NavF_F64, 1, "%.8e"},
    {160, NavF_U32, 1, "%ld"},   {164, NavF_F64, 1, "%.1lf"},  {172, NavF_F64, 2, "%.9e"},
    {188, NavF_F64, 3, "%.5e"},  {212, NavF_Bool32, 1, ""},    {216, NavF_F64, 1, "%.9e"},
    {224, NavF_F64, 1, "%.8e"},
};

// BDS-3 body; the signal logs print all rows but the last.
const StNavField_t kBd3Fields[] = {
    {0, NavF_U8, 4, "%d"},       {4, NavF_U16, 4, "%d"},       {12, NavF_F64, 2, "%.1lf"},
    {28, NavF_F64, 5, "%.9e"},   {68, NavF_F64, 12, "%.9e"},   {164, NavF_F64, 1, "%.1lf"},
    {172, NavF_F64, 7, "%.9e"},  {228, NavF_U32, 1, "%d"},     {232, NavF_U8, 4, "%d"},
    {236, NavF_U32, 2, "%d"},    {244, NavF_U32, 1, "%d"},
};
constexpr int kBd3Rows = static_cast<int>(sizeof(kBd3Fields) / sizeof(kBd3Fields[0]));

// Shares kBdsFields with the BDSEPHEM status form, so a changed format shows in both logs.
const StNavImageLog_t kBd2 = {kBd2EphemB, kBdsBody, "#BD2EPHEM", NavPrnRule_Bds32, LogCheck_Crc32,
                              ZOL_NAV_FIELDS(kBdsFields), nullptr};
const StNavImageLog_t kBd3 = {kBd3EphemB, kBd3Body, "#BD3EPHEM", NavPrnRule_Bds8, LogCheck_Crc32,
                              ZOL_NAV_FIELDS(kBd3Fields), nullptr};
// Row count and body length belong together: the dropped eleventh row would read bytes 244 to 247,
// just past a 244-byte body.
const StNavImageLog_t kBd3B1c = {kBd3B1cB, kBd3SignalBody, "#BD3B1CEPHEM", NavPrnRule_Bds8, LogCheck_Crc32,
                                 kBd3Fields, kBd3Rows - 1, nullptr};
const StNavImageLog_t kBd3B2a = {kBd3B2aB, kBd3SignalBody, "#BD3B2AEPHEM", NavPrnRule_Bds8, LogCheck_Crc32,
                                 kBd3Fields, kBd3Rows - 1, nullptr};

} // namespace

ZOL_NAV_HANDLER(Log_BD2EPHEMB) { (void)entry; return NavImageLogB(kBd2, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD2EPHEMA) { (void)entry; return NavImageLogA(kBd2, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD3EPHEMB) { (void)entry; return NavImageLogB(kBd3, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD3EPHEMA) { (void)entry; return NavImageLogA(kBd3, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD3B1CEPHEMB) { (void)entry; return NavImageLogB(kBd3B1c, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD3B1CEPHEMA) { (void)entry; return NavImageLogA(kBd3B1c, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD3B2AEPHEMB) { (void)entry; return NavImageLogB(kBd3B2a, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD3B2AEPHEMA) { (void)entry; return NavImageLogA(kBd3B2a, data, length, port, out, outLen); }

namespace {

// Body of the status and short binary forms: the record with the satellite
// as index - 160 (no offset). The handler's result, 0 to go on.
int BdsStatusBody(const void* data, int length, const StLogOutPort_t* port, const char* out, const int* outLen,
                  uint8_t* body)
{
    int r = CheckNavHandlerArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    // Needs 28 + 232 = 260 bytes, or the copy below would read past the input.
    if (length < 28 + kBdsBody) return LogResult_BadArg;
    memcpy(body, static_cast<const uint8_t*>(data) + 28, kBdsBody);
    uint32_t sat;
    memcpy(&sat, body, 4);
    // The input is const, so the index is lowered in the copy: 161 becomes 1.
    sat -= 160;
    memcpy(body, &sat, 4);
    return 0;
}

} // namespace

ZOL_NAV_HANDLER(Log_BDSEPHEMA)
{
    (void)entry;
    alignas(8) uint8_t body[kBdsBody];
    int r = BdsStatusBody(data, length, port, out, outLen, body);
    if (r != 0) return r;
    char text[2048];
    CLogText t(text, sizeof(text));
    // The text is built in a local buffer first, so a failure here returns before anything is
    // appended to out.
    if (!AppendNavFields(t, body, kBdsBody, ZOL_NAV_FIELDS(kBdsFields))) return LogResult_BadArg;
    t.TrimComma();
    return AppendNavStatus(out, outLen, "BDSEPHEMA", t.Data(), t.Length());
}

ZOL_NAV_HANDLER(Log_BDSEPHEMB)
{
    (void)entry;
    alignas(8) uint8_t body[kBdsBody];
    int r = BdsStatusBody(data, length, port, out, outLen, body);
    if (r != 0) return r;
    return AppendNavShortBinary(out, outLen, kBdsEphemB, body, kBdsBody);
}

// The caller picks msgId, so one builder serves any message with the 232-byte body. The image
// buffer must hold 260 bytes, as no capacity is passed in; on failure neither image nor imageLen
// is written.
int BuildBdsEphemRecord(const void* data, int length, void* image, int* imageLen, uint16_t msgId)
{
    if (data == nullptr || image == nullptr || imageLen == nullptr || length < 0) return LogResult_BadArg;
    alignas(8) uint8_t copy[ZOL_NAV_IMAGE_MAX];
    if (CopyNavImage(data, length, msgId, kBdsBody, copy) != 0) return LogResult_BadArg;
    // The PRN rule works on the local copy and has to come before the copy to image, or the caller
    // would get the index without it.
    ApplyNavPrnRule(copy + 28, NavPrnRule_Bds32);
    memcpy(image, copy, 28 + kBdsBody);
    *imageLen = 28 + kBdsBody;
    return 0;
}
