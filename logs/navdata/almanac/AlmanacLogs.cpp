// Almanac logs of every system (the GPS, QZSS and GLONASS lists, the
// Galileo, BDS, BDS-3 and reduced BDS-3 records) and the BDS time-offset and
// earth-orientation logs.
#include <cstdio>
#include <cstring>

#include "logs/navdata/NavDataLogs.h"
#include "logs/navdata/navlog/NavLogFields.h"

namespace {

// ---- list almanacs: a 32-bit count, then the entries ---------------------------

const StNavField_t kGpsAlmFields[] = {
    {0, NavF_U32, 2, "%ld"},    {8, NavF_F64, 1, "%.1f"},   {16, NavF_F64, 1, "%.6e"}, {24, NavF_F64, 1, "%.8e"},
    {32, NavF_F64, 2, "%.7e"},  {48, NavF_F64, 4, "%.8e"},  {80, NavF_F64, 1, "%.7e"}, {88, NavF_F64, 1, "%8e"},
    {96, NavF_U32, 3, "%d"},    {108, NavF_Bool32, 1, ""},
};

// A row gives the byte offset inside an entry, the value type, how many consecutive values follow
// and their print format. The rows lie end to end: the last one starts at 96 and holds three
// 4-byte values, so it ends at 108, the entry size in kQzssAlm. Moving a row or changing a count
// means checking that sum again.
const StNavField_t kQzssAlmFields[] = {
    {0, NavF_U32, 2, "%ld"},    {8, NavF_F64, 1, "%.1f"},   {16, NavF_F64, 1, "%.6e"}, {24, NavF_F64, 1, "%.8e"},
    {32, NavF_F64, 3, "%.7e"},  {56, NavF_F64, 2, "%.8f"},  {72, NavF_F64, 1, "%.8e"}, {80, NavF_F64, 1, "%.7e"},
    {88, NavF_F64, 1, "%8e"},   {96, NavF_U32, 3, "%d"},
};

// The rows mix one-byte, four-byte and eight-byte values without gaps: the eight doubles start at
// 12 and end at 76, which must stay equal to the entry size in kGloAlm.
const StNavField_t kGloAlmFields[] = {
    {0, NavF_U32, 1, "%d"}, {4, NavF_MsAsS, 1, "%.3lf"}, {8, NavF_U8, 1, "%d"},
    {9, NavF_I8, 1, "%d"},  {10, NavF_U8, 2, "%d"},      {12, NavF_F64, 8, "%.9lf"},
};

// Describes one list log so that ListLogB and ListLogA can serve all three systems. The entry size
// drives both the length check and the step from entry to entry, so it has to agree with the field
// table.
struct StNavListLog_t {
    uint16_t            usMsgId;
    uint16_t            usEntrySize;
    // CopyList refuses a larger count, which also bounds the body length it computes.
    uint32_t            uiMaxCount; // the most entries a module record holds
    const char*         pcAsciiName;
    const StNavField_t* pstFields;
    int                 iFieldCount;
};

// A full list has a body of 4 + 37 * 112 = 4148 bytes. Raising the limit needs a look at the image
// buffer and at the text buffer in ListLogA.
const StNavListLog_t kGpsAlm = {73, 112, 37, "#ALMANAC", ZOL_NAV_FIELDS(kGpsAlmFields)};
const StNavListLog_t kQzssAlm = {1346, 108, 5, "#QZSSALMANAC", ZOL_NAV_FIELDS(kQzssAlmFields)};
const StNavListLog_t kGloAlm = {718, 76, 24, "#GLOALMANAC", ZOL_NAV_FIELDS(kGloAlmFields)};

// Copies and patches a list image; the count must fit the record handed
// over and the module's largest list.
int CopyList(const StNavListLog_t& log, const void* data, int length, uint8_t* copy, uint32_t* count)
{
    // 32 bytes are the 28-byte header plus the 4-byte count. The test has to come before the count
    // is read at offset 28.
    if (length < 32) return LogResult_BadArg;
    uint32_t n;
    // Copied rather than read through a cast pointer, since the caller's buffer need not be
    // aligned for a 32-bit value.
    memcpy(&n, static_cast<const uint8_t*>(data) + 28, sizeof(n));
    // Tested before the multiplication below, so a wild count can neither overflow the int nor be
    // cut by the cast to 16 bits.
    if (n > log.uiMaxCount) return LogResult_BadArg;
    // The count word belongs to the body: 31 GPS entries give 4 + 31 * 112 = 3476 bytes.
    const int bodyLen = 4 + static_cast<int>(n) * log.usEntrySize;
    if (CopyNavImage(data, length, log.usMsgId, static_cast<uint16_t>(bodyLen), copy) != 0) return LogResult_BadArg;
    *count = n;
    // The count is stored on success alone; after an error the caller's variable keeps its old
    // value.
    return 0;
}

// Binary form of a list: the checked copy goes out again under its own header. A failed argument
// check or copy returns its code before anything is appended.
int ListLogB(const StNavListLog_t& log, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    int r = CheckNavHandlerArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    alignas(8) uint8_t copy[ZOL_NAV_IMAGE_MAX];
    uint32_t n = 0;
    if ((r = CopyList(log, data, length, copy, &n)) != 0) return r;
    // The header is taken from the patched copy, not from the caller's data, so it agrees with the
    // body sent below.
    OEM4_BINARY_HEADER h;
    memcpy(&h, copy, sizeof(h));
    // The body starts at the count word, right behind the 28-byte header, and its length comes
    // from the header.
    return AppendNavBinary(out, outLen, port, h, copy + 28, h.usMsgLen);
}

// Text form of a list: the count first, then the fields of the entries in table order, all
// collected in a local buffer before the header and check are added.
int ListLogA(const StNavListLog_t& log, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    int r = CheckNavHandlerArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    alignas(8) uint8_t copy[ZOL_NAV_IMAGE_MAX];
    uint32_t n = 0;
    if ((r = CopyList(log, data, length, copy, &n)) != 0) return r;
    char text[16384];
    CLogText t(text, sizeof(text));
    t.Printf("%ld,", static_cast<long>(n));
    for (uint32_t i = 0; i < n; ++i) {
        // Entries start behind the header and the count: for GPS the first is at 32 and the second
        // at 32 + 112 = 144. A failure here drops the whole log, as nothing has reached the output
        // yet.
        if (!AppendNavFields(t, copy + 32 + i * log.usEntrySize, log.usEntrySize, log.pstFields, log.iFieldCount))
            return LogResult_BadArg;
    }
    // Takes off the separator left by the last value. An empty list has just the text "0," at this
    // point and becomes "0".
    t.TrimComma();
    OEM4_BINARY_HEADER h;
    memcpy(&h, copy, sizeof(h));
    return AppendNavAscii(out, outLen, port, &h, log.pcAsciiName, t.Data(), t.Length(), LogCheck_Crc32);
}

// ---- single records -----------------------------------------------------------------

const StNavField_t kGalAlmFields[] = {
    {0, NavF_U32, 1, "%ld"}, {4, NavF_Bool32, 2, ""}, {12, NavF_U8, 4, "%d"},
    {16, NavF_U32, 2, "%ld"}, {24, NavF_MsAsS, 1, "%.3f"}, {28, NavF_F64, 9, "%.3e"},
};
// The rows cover 88 bytes without gaps, the body length given in kBdsAlm.
const StNavField_t kBdsAlmFields[] = {
    {0, NavF_U32, 3, "%ld"},   {12, NavF_F64, 1, "%.6f"},  {20, NavF_F64, 1, "%.10e"}, {28, NavF_F64, 3, "%.9f"},
    {52, NavF_F64, 1, "%.8e"}, {60, NavF_F64, 1, "%.10e"}, {68, NavF_F64, 1, "%.6e"},  {76, NavF_F64, 1, "%.5e"},
    {84, NavF_U32, 1, "%d"},
};
const StNavField_t kBd3AlmFields[] = {
    {0, NavF_U32, 2, "%u"}, {8, NavF_F64, 1, "%lf"}, {16, NavF_F64, 9, "%.9e"}, {88, NavF_U32, 2, "%u"},
};
// The four leading bytes are separate values; the second of them is the one NavPrnRule_Bds8At1
// points to by its offset.
const StNavField_t kBd3SimAlmFields[] = {
    {0, NavF_U8, 4, "%u"}, {4, NavF_U32, 2, "%u"}, {12, NavF_F64, 3, "%.9e"},
};
const StNavField_t kBd2BgtoFields[] = {
    {0, NavF_U16, 8, "%u"}, {16, NavF_I32, 1, "%d"},
};
const StNavField_t kBd3EopFields[] = {
    {0, NavF_U32, 1, "%u"}, {4, NavF_F32, 6, "%.9e"}, {28, NavF_U32, 1, "%u"},
};
// One BD3BGTO entry; the text form wraps each entry in commas.
const StNavField_t kBd3BgtoEntry[] = {
    {0, NavF_U16, 2, "%u"}, {4, NavF_U32, 1, "%u"}, {8, NavF_F64, 3, "%.9e"}, {32, NavF_U32, 1, "%u"},
};

// Accepts a record when its first body word lies in 75 to 110, the index range that
// SatIdToBinexSys maps to Galileo numbers 1 to 36. Outside it the result is LogResult_Nothing, not
// an argument error.
int GalAlmTest(const uint8_t* body)
{
    uint32_t idx;
    memcpy(&idx, body, sizeof(idx));
    return idx >= 75 && idx <= 110 ? 0 : LogResult_Nothing;
}

// The one descriptor here with a test function; the others pass a null pointer in that place.
const StNavImageLog_t kGalAlm = {1120, 100, "#GALALMANAC", NavPrnRule_Gal32, LogCheck_Crc32,
                                 ZOL_NAV_FIELDS(kGalAlmFields), GalAlmTest};
const StNavImageLog_t kBdsAlm = {1584, 88, "#BDSALMANAC", NavPrnRule_Bds32, LogCheck_Crc32,
                                 ZOL_NAV_FIELDS(kBdsAlmFields), nullptr};
const StNavImageLog_t kBd3Alm = {11401, 96, "#BD3ALMANAC", NavPrnRule_Bds32, LogCheck_Crc32,
                                 ZOL_NAV_FIELDS(kBd3AlmFields), nullptr};
const StNavImageLog_t kBd3SimAlm = {11402, 36, "#BD3SIMALMANAC", NavPrnRule_Bds8At1, LogCheck_Crc32,
                                    ZOL_NAV_FIELDS(kBd3SimAlmFields), nullptr};
const StNavImageLog_t kBd2Bgto = {11403, 20, "#BD2BGTO", NavPrnRule_None, LogCheck_Crc32,
                                  ZOL_NAV_FIELDS(kBd2BgtoFields), nullptr};
// Has no field table because its text form needs extra commas and is written by its own handler,
// Log_BD3BGTOA. The body is three entries of 36 bytes, 108 in all.
const StNavImageLog_t kBd3Bgto = {11404, 108, "#BD3BGTO", NavPrnRule_None, LogCheck_Crc32, nullptr, 0, nullptr};
const StNavImageLog_t kBd3Eop = {11405, 32, "#BD3EOP", NavPrnRule_None, LogCheck_Crc32,
                                 ZOL_NAV_FIELDS(kBd3EopFields), nullptr};

} // namespace

// The handlers come in pairs, B for binary and A for text, sharing one descriptor so that both
// forms accept the same message id and sizes.
ZOL_NAV_HANDLER(Log_ALMANACB) { (void)entry; return ListLogB(kGpsAlm, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_ALMANACA) { (void)entry; return ListLogA(kGpsAlm, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_QZSSALMANACB) { (void)entry; return ListLogB(kQzssAlm, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_QZSSALMANACA) { (void)entry; return ListLogA(kQzssAlm, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GLOALMANACB) { (void)entry; return ListLogB(kGloAlm, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GLOALMANACA) { (void)entry; return ListLogA(kGloAlm, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GALALMANACB) { (void)entry; return NavImageLogB(kGalAlm, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_GALALMANACA) { (void)entry; return NavImageLogA(kGalAlm, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BDSALMANACB) { (void)entry; return NavImageLogB(kBdsAlm, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BDSALMANACA) { (void)entry; return NavImageLogA(kBdsAlm, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD3ALMANACB) { (void)entry; return NavImageLogB(kBd3Alm, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD3ALMANACA) { (void)entry; return NavImageLogA(kBd3Alm, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD3SIMALMANACB) { (void)entry; return NavImageLogB(kBd3SimAlm, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD3SIMALMANACA) { (void)entry; return NavImageLogA(kBd3SimAlm, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD2BGTOB) { (void)entry; return NavImageLogB(kBd2Bgto, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD2BGTOA) { (void)entry; return NavImageLogA(kBd2Bgto, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD3BGTOB) { (void)entry; return NavImageLogB(kBd3Bgto, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD3EOPB) { (void)entry; return NavImageLogB(kBd3Eop, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BD3EOPA) { (void)entry; return NavImageLogA(kBd3Eop, data, length, port, out, outLen); }

// Each entry is written as ",%u,%u,%u,%.9e,%.9e,%.9e,%u,": the text opens
// with an empty field and holds one between entries; only the very last
// comma gives way to the closing.
ZOL_NAV_HANDLER(Log_BD3BGTOA)
{
    (void)entry;
    int r = CheckNavHandlerArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    alignas(8) uint8_t copy[ZOL_NAV_IMAGE_MAX];
    // Uses the id and body length of the same descriptor as the binary form, so a change of layout
    // there reaches this handler too.
    if ((r = CopyNavImage(data, length, kBd3Bgto.usMsgId, kBd3Bgto.usBodyLen, copy)) != 0) return r;
    char text[1024];
    CLogText t(text, sizeof(text));
    for (int i = 0; i < 3; ++i) {
        t.Append(",", 1);
        // The entries start at 28, 64 and 100 of the image, and the last ends at 136, the header
        // plus the 108-byte body.
        if (!AppendNavFields(t, copy + 28 + 36 * i, 36, ZOL_NAV_FIELDS(kBd3BgtoEntry))) return LogResult_BadArg;
    }
    t.TrimComma();
    OEM4_BINARY_HEADER h;
    memcpy(&h, copy, sizeof(h));
    return AppendNavAscii(out, outLen, port, &h, kBd3Bgto.pcAsciiName, t.Data(), t.Length(), LogCheck_Crc32);
}

namespace {

// Health word at table position n (satellite C n; position 0 holds none).
uint16_t BdsHealthAt(int n)
{
    const uint16_t* h = NavLogs_Sources().pusBdsHealth;
    // The table starts with satellite 1, hence n - 1. A missing table or a number outside 1 to 63
    // reads as health 0, so a source table must hold 63 words.
    return (h == nullptr || n < 1 || n > 63) ? 0 : h[n - 1];
}

// Supplies the header for the health logs, whose content comes from the registered sources and not
// from the incoming record. Without a template the fields start as zeros.
const OEM4_BINARY_HEADER& HealthHeader()
{
    static const OEM4_BINARY_HEADER kZero = {};
    const OEM4_BINARY_HEADER* t = NavLogs_Sources().pstTemplate;
    return t != nullptr ? *t : kZero;
}

} // namespace

ZOL_NAV_HANDLER(Log_BD2SATHEALTHB)
{
    (void)entry;
    // The incoming record is checked but its content is not used. Any failure is reported as
    // LogResult_BadArg, whatever code the check gave.
    if (CheckNavHandlerArgs(data, length, port, out, outLen) != 0) return LogResult_BadArg;
    uint8_t body[60];
    for (int n = 0; n < 30; ++n) {
        const uint16_t w = BdsHealthAt(n);
        memcpy(body + 2 * n, &w, sizeof w);
    }
    // A copy, so the changes below leave the shared template as it was.
    OEM4_BINARY_HEADER h = HealthHeader();
    h.ucHeaderLen = 28;
    h.usMsgId = 7016;
    h.ucMsgType = 0;
    h.usMsgLen = sizeof body;
    return AppendNavBinary(out, outLen, port, h, body, static_cast<int>(sizeof body));
}

ZOL_NAV_HANDLER(Log_BD2SATHEALTHA)
{
    (void)entry;
    if (CheckNavHandlerArgs(data, length, port, out, outLen) != 0) return LogResult_BadArg;
    // Eight characters a word are ample: the longest, "65535,", takes six, so 30 words need at
    // most 180 and the terminator.
    char text[30 * 8];
    int n = 0;
    for (int k = 1; k <= 30; ++k) n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "%d,", BdsHealthAt(k));
    OEM4_BINARY_HEADER h = HealthHeader();
    h.usMsgId = 7016;
    // The list ends with its comma before the check.
    return AppendNavAscii(out, outLen, port, &h, "#BD2SATHEALTH", text, n, LogCheck_Crc32);
}
