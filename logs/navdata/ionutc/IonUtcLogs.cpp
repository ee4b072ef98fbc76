// Ionosphere, UTC and clock logs: IONUTC, BD2IONUTC and GLOCLOCK (record
// images of the ephemeris log module), QZSSIONUTC and BD3IONUTC (parameter
// records of the main device under the epoch header template).
#include <cstring>

#include "NavDataLogs.h"
#include "navlog/NavLogFields.h"

namespace {

// The StIonoParams_t layout: eight Klobuchar coefficients, then the UTC block.
const StNavField_t kIonUtcFields[] = {
    {0, NavF_F64, 8, "%.16e"}, {64, NavF_U32, 2, "%ld"}, {72, NavF_F64, 1, "%.16e"},
    {80, NavF_F64, 1, "%.9e"}, {88, NavF_U32, 5, "%ld"},
};
const StNavField_t kQzssIonUtcFields[] = {
    {0, NavF_F64, 8, "%.15e"}, {64, NavF_U32, 2, "%ld"}, {72, NavF_F64, 1, "%.15e"},
    {80, NavF_F64, 1, "%.9e"}, {88, NavF_U32, 5, "%ld"},
};
// 57 bytes, packed.
const StNavField_t kGloClockFields[] = {
    {0, NavF_U32, 1, "%d"},   {4, NavF_F64, 2, "%.9lf"}, {20, NavF_U8, 2, "%d"},    {22, NavF_F64, 1, "%.9lf"},
    {30, NavF_U16, 1, "%d"},  {32, NavF_F64, 3, "%.9lf"}, {56, NavF_U8, 1, "%d"},
};
// 76 bytes: nine floats, a word, three doubles, two signed halves, four bytes, a word.
const StNavField_t kBd3IonUtcFields[] = {
    {0, NavF_F32, 9, "%.15e"}, {36, NavF_U32, 1, "%d"},  {40, NavF_F64, 1, "%.15e"}, {48, NavF_F64, 2, "%.9e"},
    {64, NavF_I16, 2, "%ld"},  {68, NavF_U8, 4, "%ld"},  {72, NavF_U32, 1, "%ld"},
};

const StNavImageLog_t kIonUtc = {6, 108, "#IONUTC", NavPrnRule_None, LogCheck_Crc32,
                                 ZOL_NAV_FIELDS(kIonUtcFields), nullptr};
const StNavImageLog_t kBd2IonUtc = {2010, 108, "#BD2IONUTC", NavPrnRule_None, LogCheck_Crc32,
                                    ZOL_NAV_FIELDS(kIonUtcFields), nullptr};
const StNavImageLog_t kGloClock = {719, 57, "#GLOCLOCK", NavPrnRule_None, LogCheck_Crc32,
                                   ZOL_NAV_FIELDS(kGloClockFields), nullptr};

// A log over a parameter record of the main device: the template header
// with the identifier and body length, the record as body.
struct StNavParamLog_t {
    uint16_t            usMsgId;
    uint16_t            usBodyLen;
    const char*         pcAsciiName;
    const StNavField_t* pstFields;
    int                 iFieldCount;
};

const StNavParamLog_t kQzssIonUtc = {1347, 108, "#QZSSIONUTC", ZOL_NAV_FIELDS(kQzssIonUtcFields)};
const StNavParamLog_t kBd3IonUtc = {3001, 76, "#BD3IONUTC", ZOL_NAV_FIELDS(kBd3IonUtcFields)};

OEM4_BINARY_HEADER TemplateHeader(uint16_t msgId, uint16_t bodyLen)
{
    OEM4_BINARY_HEADER h = {};
    if (NavLogs_Sources().pstTemplate != nullptr) h = *NavLogs_Sources().pstTemplate;
    h.usMsgId = msgId;
    h.usMsgLen = bodyLen;
    return h;
}

int ParamLogB(const StNavParamLog_t& log, const uint8_t* record, const void* data, int length, StLogOutPort_t* port,
              char* out, int* outLen)
{
    int r = CheckNavHandlerArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    if (record == nullptr) return LogResult_Nothing;
    return AppendNavBinary(out, outLen, port, TemplateHeader(log.usMsgId, log.usBodyLen), record, log.usBodyLen);
}

int ParamLogA(const StNavParamLog_t& log, const uint8_t* record, const void* data, int length, StLogOutPort_t* port,
              char* out, int* outLen)
{
    int r = CheckNavHandlerArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    if (record == nullptr) return LogResult_Nothing;
    char text[2048];
    CLogText t(text, sizeof(text));
    if (!AppendNavFields(t, record, log.usBodyLen, log.pstFields, log.iFieldCount)) return LogResult_BadArg;
    t.TrimComma();
    OEM4_BINARY_HEADER h = TemplateHeader(log.usMsgId, log.usBodyLen);
    return AppendNavAscii(out, outLen, port, &h, log.pcAsciiName, t.Data(), t.Length(), LogCheck_Crc32);
}

} // namespace

ZOL_NAV_HANDLER(Log_IONUTCB) { (void)entry; return NavImageLogB(kIonUtc, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_IONUTCA) { (void)entry; return NavImageLogA(kIonUtc, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD2IONUTCB) { (void)entry; return NavImageLogB(kBd2IonUtc, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD2IONUTCA) { (void)entry; return NavImageLogA(kBd2IonUtc, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GLOCLOCKB) { (void)entry; return NavImageLogB(kGloClock, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GLOCLOCKA) { (void)entry; return NavImageLogA(kGloClock, data, length, port, out, outLen); }

ZOL_NAV_HANDLER(Log_QZSSIONUTCB)
{
    (void)entry;
    return ParamLogB(kQzssIonUtc, NavLogs_Sources().pucQzssIonUtc, data, length, port, out, outLen);
}
ZOL_NAV_HANDLER(Log_QZSSIONUTCA)
{
    (void)entry;
    return ParamLogA(kQzssIonUtc, NavLogs_Sources().pucQzssIonUtc, data, length, port, out, outLen);
}
ZOL_NAV_HANDLER(Log_BD3IONUTCB)
{
    (void)entry;
    return ParamLogB(kBd3IonUtc, NavLogs_Sources().pucBd3IonUtc, data, length, port, out, outLen);
}
ZOL_NAV_HANDLER(Log_BD3IONUTCA)
{
    (void)entry;
    return ParamLogA(kBd3IonUtc, NavLogs_Sources().pucBd3IonUtc, data, length, port, out, outLen);
}
