// Ionosphere, UTC and clock logs: IONUTC, BD2IONUTC and GLOCLOCK (record
// images of the ephemeris log module), QZSSIONUTC and BD3IONUTC (parameter
// records of the main device under the epoch header template).
#include <cstring>

#include "logs/navdata/NavDataLogs.h"
#include "logs/navdata/navlog/NavLogFields.h"

namespace {

// The StIonoParams_t layout: eight Klobuchar coefficients, then the UTC block.
const StNavField_t kIonUtcFields[] = {
    {0, NavF_F64, 8, "%.16e"}, {64, NavF_U32, 2, "%ld"}, {72, NavF_F64, 1, "%.16e"},
    {80, NavF_F64, 1, "%.9e"}, {88, NavF_U32, 5, "%ld"},
};
// Same offsets as kIonUtcFields, ending at 88 + 20 = 108, but with 15 decimals instead of 16 for
// the coefficients and the double at 72. Keep the tables separate for that reason.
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
// Uses the IONUTC table, so the GPS and BDS logs print with identical formats.
const StNavImageLog_t kBd2IonUtc = {2010, 108, "#BD2IONUTC", NavPrnRule_None, LogCheck_Crc32,
                                    ZOL_NAV_FIELDS(kIonUtcFields), nullptr};
// The odd length is right for the packed layout: the last byte sits at 56. The doubles at 4 and 22
// are unaligned, so the body must not be read through an ordinary struct.
const StNavImageLog_t kGloClock = {719, 57, "#GLOCLOCK", NavPrnRule_None, LogCheck_Crc32,
                                   ZOL_NAV_FIELDS(kGloClockFields), nullptr};

// A log over a parameter record of the main device: the template header
// with the identifier and body length, the record as body.
struct StNavParamLog_t {
    uint16_t            usMsgId;
    // Goes into the header and also sets how many record bytes are sent or formatted, so the
    // source record must hold at least this many.
    uint16_t            usBodyLen;
    // Written with the leading "#", unlike the names given to StatusLog.
    const char*         pcAsciiName;
    const StNavField_t* pstFields;
    // Supplied together with pstFields by ZOL_NAV_FIELDS, which keeps the count in step with the
    // table.
    int                 iFieldCount;
};

const StNavParamLog_t kQzssIonUtc = {1347, 108, "#QZSSIONUTC", ZOL_NAV_FIELDS(kQzssIonUtcFields)};
const StNavParamLog_t kBd3IonUtc = {3001, 76, "#BD3IONUTC", ZOL_NAV_FIELDS(kBd3IonUtcFields)};

// Returns a copy, so the shared template is not modified. Without a template the header is zero
// apart from the identifier and length.
OEM4_BINARY_HEADER TemplateHeader(uint16_t msgId, uint16_t bodyLen)
{
    OEM4_BINARY_HEADER h = {};
    if (NavLogs_Sources().pstTemplate != nullptr) h = *NavLogs_Sources().pstTemplate;
    // These two must be set after the template is copied, or its own values would overwrite them.
    h.usMsgId = msgId;
    h.usMsgLen = bodyLen;
    return h;
}

// The log content comes from record; data and length only take part in the argument check. The
// record arrives without a length, so the caller must match it to the descriptor.
int ParamLogB(const StNavParamLog_t& log, const uint8_t* record, const void* data, int length, StLogOutPort_t* port,
              char* out, int* outLen)
{
    int r = CheckNavHandlerArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    // A null record means there is nothing to log yet, which is reported apart from a bad
    // argument. Testing it second lets bad arguments win when both apply.
    if (record == nullptr) return LogResult_Nothing;
    return AppendNavBinary(out, outLen, port, TemplateHeader(log.usMsgId, log.usBodyLen), record, log.usBodyLen);
}

// Same checks and order as ParamLogB, but the fields are formatted into a local buffer first, so a
// failed format leaves out untouched.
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
    // Carries the binary body length, not the length of the text.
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
    // The source pointer is fetched on each call, so a record that appears later is picked up
    // without any registration here.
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

// ---- parameter records of the main device under the status header -------------

namespace {

// GPS and BDS parameter records: the StIonoParams_t set followed by the
// intake's bookkeeping (week of the message at 112, its milliseconds at 116,
// source byte at 124: the record is laid out on 4-byte boundaries).
constexpr int kWeekAt = 112, kMsAt = 116, kSourceAt = 124;
// The source byte is the farthest one the ION and UTC tables touch, so 124 + 1 = 125 bytes of the
// record are enough.
constexpr int kParamsRead = kSourceAt + 1;
// The block is 2 * 4 + 2 * 8 + 5 * 4 = 44 bytes long and ends at 108, before the week at 112.
constexpr int kUtcBlock = 64; // the set's UTC part: two words, two doubles, five words

// Rows follow the order of the output, not of the record: source byte, week, then milliseconds.
// The closing zero row matches the zero word that ends the short binary body.
const StNavField_t kIonFields[] = {
    {0, NavF_F64, 8, "%.15e"}, {kSourceAt, NavF_U8, 1, "%d"}, {kWeekAt, NavF_U16, 1, "%d"}, {kMsAt, NavF_U32, 1, "%ld"},
    {0, NavF_Zero, 1, "%ld"},
};
const StNavField_t kUtcFields[] = {
    {kUtcBlock, NavF_U32, 2, "%ld"}, {kUtcBlock + 8, NavF_F64, 1, "%.15e"}, {kUtcBlock + 16, NavF_F64, 1, "%.9e"},
    {kUtcBlock + 24, NavF_U32, 5, "%ld"}, {0, NavF_Zero, 1, "%ld"},
};
// Ends at 24 + 5 = 29, the length Log_GALIONA passes. kGalIonoFields reads the same bytes with 10
// decimals instead of 15.
const StNavField_t kGalIonFields[] = {{0, NavF_F64, 3, "%.15e"}, {24, NavF_U8, 5, "%d"}};
const StNavField_t kGalUtcFields[] = {
    {0, NavF_F64, 2, "%.15e"}, {16, NavF_U32, 6, "%ld"}, {40, NavF_F64, 2, "%.15e"}, {56, NavF_U32, 2, "%ld"},
};
const StNavField_t kGalIonoFields[] = {{0, NavF_F64, 3, "%.10e"}, {24, NavF_U8, 5, "%d"}};
// Same offsets as kGalUtcFields, ending at 56 + 8 = 64; only the decimals of the doubles differ.
const StNavField_t kGalClockFields[] = {
    {0, NavF_F64, 2, "%.10e"}, {16, NavF_U32, 6, "%ld"}, {40, NavF_F64, 2, "%.10e"}, {56, NavF_U32, 2, "%ld"},
};
// Fourteen doubles fill the first 112 bytes, and the last four words end at 132 + 16 = 148. The
// doubles at 116 and 124 are not on 8-byte boundaries.
const StNavField_t kBdsQIonUtcFields[] = {
    {0, NavF_F64, 14, "%.15e"}, {112, NavF_U32, 1, "%ld"}, {116, NavF_F64, 1, "%.15e"}, {124, NavF_F64, 1, "%.9e"},
    {132, NavF_U32, 4, "%ld"},
};

// Status form: "#NAME,...;" then the fields of the record.
int StatusLog(const char* name, const uint8_t* record, int recordLen, const StNavField_t* fields, int count,
              const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    // Arguments are checked before the record, so a bad call is reported as such even when there
    // is no record.
    int r = CheckNavHandlerArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    if (record == nullptr) return LogResult_Nothing;
    char text[2048];
    CLogText t(text, sizeof(text));
    // recordLen tells the formatter how much of the record may be used; it has to cover the
    // farthest row of the table.
    if (!AppendNavFields(t, record, recordLen, fields, count)) return LogResult_BadArg;
    t.TrimComma();
    return AppendNavStatus(out, outLen, name, t.Data(), t.Length());
}

// Sends the body as it stands, so callers whose record has another layout must rearrange it first,
// as IonShortLog and UtcShortLog do.
int ShortLog(uint16_t msgId, const uint8_t* body, int bodyLen, const void* data, int length, StLogOutPort_t* port,
             char* out, int* outLen)
{
    int r = CheckNavHandlerArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    if (body == nullptr) return LogResult_Nothing;
    return AppendNavShortBinary(out, outLen, msgId, body, bodyLen);
}

// GPSIONB / BDSIONB body: the coefficients, the source byte widened to 16
// bits, the week, the milliseconds and a zero word (76 bytes).
int IonShortLog(uint16_t msgId, const uint8_t* p, const void* data, int length, StLogOutPort_t* port, char* out,
                int* outLen)
{
    // The record is read below, so null has to be caught here. Passing null on keeps the usual
    // order: the arguments are checked first, then LogResult_Nothing is returned.
    if (p == nullptr) return ShortLog(msgId, nullptr, 0, data, length, port, out, outLen);
    // Zero filling provides the last word: the copies below end at 68 + 4 = 72, leaving bytes 72
    // to 75 at zero.
    uint8_t body[76] = {};
    memcpy(body, p, 64);
    // Widened through a 16-bit variable, since copying two bytes from the record would also take
    // the byte after the source.
    const uint16_t source = p[kSourceAt];
    memcpy(body + 64, &source, 2);
    // Week and milliseconds are closed up to 66 and 68; in the record they stand at 112 and 116
    // with a gap between them.
    memcpy(body + 66, p + kWeekAt, 2);
    memcpy(body + 68, p + kMsAt, 4);
    return ShortLog(msgId, body, sizeof(body), data, length, port, out, outLen);
}

// GPSUTCB / BDSUTCB body: the 44-byte UTC block and four zero bytes.
int UtcShortLog(uint16_t msgId, const uint8_t* p, const void* data, int length, StLogOutPort_t* port, char* out,
                int* outLen)
{
    if (p == nullptr) return ShortLog(msgId, nullptr, 0, data, length, port, out, outLen);
    uint8_t body[48] = {};
    // Takes record bytes 64 to 107; the remaining 4 of the 48 stay zero, like the zero row of
    // kUtcFields.
    memcpy(body, p + kUtcBlock, 44);
    return ShortLog(msgId, body, sizeof(body), data, length, port, out, outLen);
}

const StNavParamLog_t kGalIono = {1127, 29, "#GALIONO", ZOL_NAV_FIELDS(kGalIonoFields)};
// Built on the same 64-byte layout as the GALUTC record, which is also its source in the handlers
// below.
const StNavParamLog_t kGalClock = {1121, 64, "#GALCLOCK", ZOL_NAV_FIELDS(kGalClockFields)};
const StNavParamLog_t kBdsQIonUtc = {3003, 148, "#BDSQIONUTC", ZOL_NAV_FIELDS(kBdsQIonUtcFields)};

const StNavLogSources_t& Src() { return NavLogs_Sources(); }

} // namespace

// The status text is named without the form letter: GPSION, not GPSIONA.
ZOL_NAV_HANDLER(Log_GPSIONA)
{
    (void)entry;
    return StatusLog("GPSION", Src().pucGpsParams, kParamsRead, ZOL_NAV_FIELDS(kIonFields), data, length, port, out,
                     outLen);
}
ZOL_NAV_HANDLER(Log_BDSIONA)
{
    (void)entry;
    return StatusLog("BDSION", Src().pucBdsParams, kParamsRead, ZOL_NAV_FIELDS(kIonFields), data, length, port, out,
                     outLen);
}
// ION and UTC logs of one system read the same parameter record, each through its own table.
ZOL_NAV_HANDLER(Log_GPSUTCA)
{
    (void)entry;
    return StatusLog("GPSUTC", Src().pucGpsParams, kParamsRead, ZOL_NAV_FIELDS(kUtcFields), data, length, port, out,
                     outLen);
}
ZOL_NAV_HANDLER(Log_BDSUTCA)
{
    (void)entry;
    return StatusLog("BDSUTC", Src().pucBdsParams, kParamsRead, ZOL_NAV_FIELDS(kUtcFields), data, length, port, out,
                     outLen);
}
ZOL_NAV_HANDLER(Log_GALIONA)
{
    (void)entry;
    // The record has no bookkeeping bytes to add, so its 29 bytes are formatted directly, without
    // kParamsRead.
    return StatusLog("GALION", Src().pucGalIono, 29, ZOL_NAV_FIELDS(kGalIonFields), data, length, port, out, outLen);
}
ZOL_NAV_HANDLER(Log_GALUTCA)
{
    (void)entry;
    return StatusLog("GALUTC", Src().pucGalUtc, 64, ZOL_NAV_FIELDS(kGalUtcFields), data, length, port, out, outLen);
}
// The bare numbers in these short forms are message identifiers; the record is rearranged to 76
// bytes for ION and 48 for UTC.
ZOL_NAV_HANDLER(Log_GPSIONB) { (void)entry; return IonShortLog(8, Src().pucGpsParams, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BDSIONB) { (void)entry; return IonShortLog(4, Src().pucBdsParams, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GPSUTCB) { (void)entry; return UtcShortLog(19, Src().pucGpsParams, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BDSUTCB) { (void)entry; return UtcShortLog(2012, Src().pucBdsParams, data, length, port, out, outLen); }
// The Galileo records already have the layout of the body and go out whole, so ShortLog is called
// directly.
ZOL_NAV_HANDLER(Log_GALIONB) { (void)entry; return ShortLog(9, Src().pucGalIono, 29, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GALUTCB) { (void)entry; return ShortLog(20, Src().pucGalUtc, 64, data, length, port, out, outLen); }
// Same record as GALION, but sent under the full template header instead of the short one.
ZOL_NAV_HANDLER(Log_GALIONOB) { (void)entry; return ParamLogB(kGalIono, Src().pucGalIono, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GALIONOA) { (void)entry; return ParamLogA(kGalIono, Src().pucGalIono, data, length, port, out, outLen); }
// GALCLOCK has no source of its own: it reads the Galileo UTC record, so both logs become
// available together.
ZOL_NAV_HANDLER(Log_GALCLOCKB) { (void)entry; return ParamLogB(kGalClock, Src().pucGalUtc, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GALCLOCKA) { (void)entry; return ParamLogA(kGalClock, Src().pucGalUtc, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BDSQIONUTCB)
{
    (void)entry;
    // Needs a 148-byte record; until its pointer is set the handler gives LogResult_Nothing for
    // valid arguments.
    return ParamLogB(kBdsQIonUtc, Src().pucBdsQIonUtc, data, length, port, out, outLen);
}
ZOL_NAV_HANDLER(Log_BDSQIONUTCA)
{
    (void)entry;
    return ParamLogA(kBdsQIonUtc, Src().pucBdsQIonUtc, data, length, port, out, outLen);
}
