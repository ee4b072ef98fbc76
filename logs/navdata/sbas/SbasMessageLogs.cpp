// SBAS message logs: one binary and one ASCII log per stored SBAS message
// type and for the SBAS almanacs. The records pass through as the baseband
// decoded them; the handler is handed only the slot number and reads the
// slot from the SBAS message store itself.
#include <cstdio>
#include <cstring>

#include "logs/navdata/NavDataLogs.h"
#include "logs/navdata/navlog/NavLogFields.h"
#include "logs/navdata/navlog/NavLogSources.h"
#include "common/util/ByteOrder.h"

namespace {

// Word k of a record is at offset 4k.
constexpr uint16_t W(int k) { return static_cast<uint16_t>(4 * k); }

const StNavField_t kType1Fields[] = {
    {W(0), NavF_I32, 1, "%d"},
    {4, NavF_Hex, 27, ""},
    {W(8), NavF_I32, 1, "%d"},
};
const StNavField_t kFastFields[] = {{W(0), NavF_I32, 29, "%d"}};
const StNavField_t kType6Fields[] = {{W(0), NavF_I32, 57, "%d"}};
const StNavField_t kType9Fields[] = {
    {W(0), NavF_I32, 4, "%d"},   {16, NavF_F64, 1, "%.4f"}, {24, NavF_F64, 1, "%.4f"}, {32, NavF_F64, 1, "%.4f"},
    {40, NavF_F64, 1, "%.9f"},   {48, NavF_F64, 1, "%.9f"}, {56, NavF_F64, 1, "%.7f"}, {64, NavF_F64, 1, "%.7f"},
    {72, NavF_F64, 1, "%.7f"},   {80, NavF_F64, 1, "%.9f"}, {88, NavF_F64, 1, "%.9e"}, {96, NavF_F64, 1, "%.9e"},
};
#define SBAS17_BLOCK(b) {(b), NavF_U16, 2, "%u"}, {(b) + 4, NavF_U32, 1, "%u"}, {(b) + 8, NavF_I32, 6, "%ld"}
const StNavField_t kType17Fields[] = {
    {W(0), NavF_I32, 2, "%ld"},
    SBAS17_BLOCK(8),
    SBAS17_BLOCK(40),
    SBAS17_BLOCK(72),
};
#undef SBAS17_BLOCK
const StNavField_t kType18Fields[] = {
    {W(0), NavF_I32, 4, "%d"},
    {16, NavF_Hex, 26, ""},
    {W(11), NavF_I32, 1, "%d"},
};
// Word 0, the IODF, the IODP, then words 1-28 and 30-32 (word 29 is not
// printed; IODP and IODF appear twice).
const StNavField_t kType24Fields[] = {
    {W(0), NavF_I32, 1, "%d"},  {W(15), NavF_I32, 1, "%d"}, {W(13), NavF_I32, 1, "%d"},
    {W(1), NavF_I32, 28, "%d"}, {W(30), NavF_I32, 3, "%d"},
};
const StNavField_t kType25Fields[] = {{W(0), NavF_I32, 33, "%d"}};
const StNavField_t kType26Fields[] = {{W(0), NavF_I32, 36, "%d"}};
const StNavField_t kType28Fields[] = {
    {W(0), NavF_I32, 2, "%d"},
    {8, NavF_U16, 6, "%u"},
    {20, NavF_I16, 6, "%d"},
    {32, NavF_U16, 6, "%u"},
    {44, NavF_I16, 6, "%d"},
};

struct StSbasLog_t {
    uint16_t            usIdB;
    uint16_t            usIdA;
    int                 iTable;      // index into the sources' SBAS tables
    uint16_t            usBodyLen;   // binary body: the first bytes of the record
    const char*         pcAsciiName; // "#SBAS1"
    bool                bAlmanac;    // no time of its own: the template's
    const StNavField_t* pstFields;
    int                 iFieldCount;
};

const StSbasLog_t kSbas1 = {977, 60034, 0, 36, "#SBAS1", false, ZOL_NAV_FIELDS(kType1Fields)};
const StSbasLog_t kSbas2 = {982, 60037, 1, 116, "#SBAS2", false, ZOL_NAV_FIELDS(kFastFields)};
const StSbasLog_t kSbas3 = {987, 60041, 2, 116, "#SBAS3", false, ZOL_NAV_FIELDS(kFastFields)};
const StSbasLog_t kSbas4 = {992, 60042, 3, 116, "#SBAS4", false, ZOL_NAV_FIELDS(kFastFields)};
const StSbasLog_t kSbas5 = {994, 60043, 4, 116, "#SBAS5", false, ZOL_NAV_FIELDS(kFastFields)};
const StSbasLog_t kSbas6 = {995, 60044, 5, 228, "#SBAS6", false, ZOL_NAV_FIELDS(kType6Fields)};
const StSbasLog_t kSbas9 = {997, 60045, 6, 104, "#SBAS9", false, ZOL_NAV_FIELDS(kType9Fields)};
const StSbasLog_t kSbas17 = {980, 60035, 7, 108, "#SBAS17", false, ZOL_NAV_FIELDS(kType17Fields)};
const StSbasLog_t kSbas18 = {981, 60036, 8, 48, "#SBAS18", false, ZOL_NAV_FIELDS(kType18Fields)};
const StSbasLog_t kSbas24 = {983, 60038, 9, 132, "#SBAS24", false, ZOL_NAV_FIELDS(kType24Fields)};
const StSbasLog_t kSbas25 = {984, 60039, 10, 132, "#SBAS25", false, ZOL_NAV_FIELDS(kType25Fields)};
// The binary form carries words 0-28 only, not the whole 144-byte record.
const StSbasLog_t kSbas26 = {985, 60040, 11, 116, "#SBAS26", false, ZOL_NAV_FIELDS(kType26Fields)};
const StSbasLog_t kSbas28 = {60032, 60033, 12, 56, "#SBAS28", false, ZOL_NAV_FIELDS(kType28Fields)};
const StSbasLog_t kSbasAlmanac = {1425, 60046, 13, 40, "#SBASALMANAC", true, nullptr, 0};

// The slot the handler is pointed at, or null. *result is 2 for a bad
// argument (also a slot number outside 0-26, which no caller may pass) and 1
// when the store table is not there.
const uint8_t* SbasSlot(const StSbasLog_t& log, const void* data, int length, const StLogOutPort_t* port,
                        const char* out, const int* outLen, int* result)
{
    *result = CheckNavHandlerArgs(data, length, port, out, outLen);
    if (*result != 0) return nullptr;
    uint32_t slot = 0;
    if (length < static_cast<int>(sizeof(slot))) {
        *result = LogResult_BadArg;
        return nullptr;
    }
    memcpy(&slot, data, sizeof(slot));
    if (slot >= NAV_SBAS_SLOTS) {
        *result = LogResult_BadArg;
        return nullptr;
    }
    const StNavSbasTable_t& t = NavLogs_Sources().astSbas[log.iTable];
    // A table whose cells cannot hold the log's record (and, but for the
    // almanac, the time behind it) is not read at all.
    if (t.pucBase == nullptr || t.usRecord < log.usBodyLen || t.usStride < t.usRecord + (log.bAlmanac ? 2 : 8)) {
        *result = LogResult_Nothing;
        return nullptr;
    }
    return t.pucBase + static_cast<size_t>(slot) * t.usStride;
}

// The header of both forms: the template with the log's identifier and body
// length, and the message's own week and milliseconds.
OEM4_BINARY_HEADER SbasHeader(const StSbasLog_t& log, const uint8_t* cell)
{
    OEM4_BINARY_HEADER h = NavTemplateHeader(log.usIdB, log.usBodyLen);
    if (!log.bAlmanac) {
        const uint16_t usRecord = NavLogs_Sources().astSbas[log.iTable].usRecord;
        h.usWeek = LoadLe<uint16_t>(cell + usRecord + 2);
        h.uiMs = LoadLe<uint32_t>(cell + usRecord + 4);
    }
    return h;
}

int SbasLogB(const StSbasLog_t& log, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    int r = 0;
    const uint8_t* cell = SbasSlot(log, data, length, port, out, outLen, &r);
    if (cell == nullptr) return r;
    return AppendNavBinary(out, outLen, port, SbasHeader(log, cell), cell, log.usBodyLen);
}

const char* SbasSystemName(uint32_t index)
{
    static const char* const kNames[] = {"NONE", "UNKNOWN", "WAAS", "EGNOS", "MSAS", "GAGAN", "SDCM", "QZSS"};
    return index < sizeof(kNames) / sizeof(kNames[0]) ? kNames[index] : "";
}

// The almanac body: word 0, the system name, the word at 8, the two 16-bit
// values and the six signed words.
bool AlmanacFields(CLogText& t, const uint8_t* rec)
{
    bool ok = t.Printf("%ld,%s,%ld,%u,%u,", static_cast<long>(LoadLe<int32_t>(rec)), SbasSystemName(LoadLe<uint32_t>(rec + 4)),
                       static_cast<long>(LoadLe<int32_t>(rec + 8)), static_cast<unsigned>(LoadLe<uint16_t>(rec + 12)),
                       static_cast<unsigned>(LoadLe<uint16_t>(rec + 14)));
    for (int k = 0; k < 6 && ok; ++k) ok = t.Printf("%ld,", static_cast<long>(LoadLe<int32_t>(rec + 16 + 4 * k)));
    return ok;
}

int SbasLogA(const StSbasLog_t& log, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    int r = 0;
    const uint8_t* cell = SbasSlot(log, data, length, port, out, outLen, &r);
    if (cell == nullptr) return r;
    char text[2048];
    CLogText t(text, sizeof(text));
    const int recLen = NavLogs_Sources().astSbas[log.iTable].usRecord;
    const bool ok = log.bAlmanac ? AlmanacFields(t, cell) : AppendNavFields(t, cell, recLen, log.pstFields, log.iFieldCount);
    if (!ok) return LogResult_BadArg;
    t.TrimComma();
    const OEM4_BINARY_HEADER h = SbasHeader(log, cell);
    return AppendNavAscii(out, outLen, port, &h, log.pcAsciiName, t.Data(), t.Length(), LogCheck_Crc32);
}

} // namespace

#define ZOL_SBAS_LOG_PAIR(name, log)                                                                              \
    ZOL_NAV_HANDLER(Log_##name##B) { (void)entry; return SbasLogB(log, data, length, port, out, outLen); }     \
    ZOL_NAV_HANDLER(Log_##name##A) { (void)entry; return SbasLogA(log, data, length, port, out, outLen); }

ZOL_SBAS_LOG_PAIR(SBAS1, kSbas1)
ZOL_SBAS_LOG_PAIR(SBAS2, kSbas2)
ZOL_SBAS_LOG_PAIR(SBAS3, kSbas3)
ZOL_SBAS_LOG_PAIR(SBAS4, kSbas4)
ZOL_SBAS_LOG_PAIR(SBAS5, kSbas5)
ZOL_SBAS_LOG_PAIR(SBAS6, kSbas6)
ZOL_SBAS_LOG_PAIR(SBAS9, kSbas9)
ZOL_SBAS_LOG_PAIR(SBAS17, kSbas17)
ZOL_SBAS_LOG_PAIR(SBAS18, kSbas18)
ZOL_SBAS_LOG_PAIR(SBAS24, kSbas24)
ZOL_SBAS_LOG_PAIR(SBAS25, kSbas25)
ZOL_SBAS_LOG_PAIR(SBAS26, kSbas26)
ZOL_SBAS_LOG_PAIR(SBAS28, kSbas28)
ZOL_SBAS_LOG_PAIR(SBASALMANAC, kSbasAlmanac)

#undef ZOL_SBAS_LOG_PAIR
