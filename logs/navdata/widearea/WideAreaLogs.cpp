// BDS wide-area correction logs: orbit, clock and area deltas, the
// ionosphere grid page, the grid table and the differential table. The
// handlers read the newest records the baseband intake keeps; the data they
// are handed is only tested for null.
#include <cstring>

#include "logs/navdata/NavDataLogs.h"
#include "logs/navdata/navlog/NavLogFields.h"
#include "logs/navdata/navlog/NavLogSources.h"
#include "common/util/ByteOrder.h"

namespace {

constexpr int kHdr = static_cast<int>(sizeof(OEM4_BINARY_HEADER));

// 2 for a null data pointer, a negative length or a missing port or output.
int CheckArgs(const void* data, int length, const StLogOutPort_t* port, const char* out, const int* outLen)
{
    if (data == nullptr || length < 0 || port == nullptr || out == nullptr || outLen == nullptr) return LogResult_BadArg;
    if (*outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM) return LogResult_BadArg;
    return 0;
}

// The header the intake stored with a record, made a binary log header
// (sync and header length set). False while nothing has been stored: the
// intake stamps a stored record with the epoch's week, so a zero week means
// the record is still the cleared one and there is nothing to send.
bool StoredHeader(const uint8_t* rec, OEM4_BINARY_HEADER* h)
{
    memcpy(h, rec, sizeof(*h));
    if (h->usWeek == 0) return false;
    h->ucSync[0] = 0xAA;
    h->ucSync[1] = 0x44;
    h->ucSync[2] = 0x12;
    h->ucHeaderLen = static_cast<uint8_t>(kHdr);
    return true;
}

// ---- entry lists: orbit, clock and area deltas --------------------------------

struct StDeltaLog_t {
    uint16_t            usIdB;
    const char*         pcAsciiName;
    const uint8_t* StNavWideAreaSources_t::*pRecord;
    uint16_t            usEntry;   // entry bytes
    uint16_t            usMax;     // record capacity
    const StNavField_t* pstFields; // one entry
    int                 iFieldCount;
};

const StNavField_t kOrbitEntry[] = {
    {0, NavF_U8, 2, "%d"},  {2, NavF_U16, 2, "%ld"}, {6, NavF_I16, 3, "%ld"}, {12, NavF_I32, 1, "%d"},
};
const StNavField_t kClockEntry[] = {
    {0, NavF_U8, 2, "%d"}, {2, NavF_U16, 1, "%d"}, {4, NavF_I16, 2, "%d"}, {8, NavF_I32, 2, "%d"},
};
const StNavField_t kAreaEntry[] = {
    {0, NavF_I32, 2, "%d"}, {8, NavF_I64, 1, "%lld"}, {16, NavF_I8, 16, "%d"}, {32, NavF_I32, 1, "%d"},
};

const StDeltaLog_t kOrbitDelta = {60026, "#BD2SBASORBITDELT", &StNavWideAreaSources_t::pucOrbit,
                                  16, 300, ZOL_NAV_FIELDS(kOrbitEntry)};
const StDeltaLog_t kClockDelta = {60027, "#BD2SBASCLOCKDELT", &StNavWideAreaSources_t::pucClock,
                                  16, 300, ZOL_NAV_FIELDS(kClockEntry)};
const StDeltaLog_t kAreaDelta = {60025, "#BD2SBASAREADELT", &StNavWideAreaSources_t::pucArea,
                                 36, 5, ZOL_NAV_FIELDS(kAreaEntry)};

// The record and its entry count, bounded to the record's capacity.
const uint8_t* DeltaRecord(const StDeltaLog_t& log, uint32_t* count)
{
    const uint8_t* rec = NavLogs_Sources().stWideArea.*log.pRecord;
    if (rec == nullptr) return nullptr;
    *count = LoadLe<uint32_t>(rec + kHdr);
    if (*count > log.usMax) *count = log.usMax;
    return rec;
}

int DeltaLogB(const StDeltaLog_t& log, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    int r = CheckArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    uint32_t n = 0;
    const uint8_t* rec = DeltaRecord(log, &n);
    OEM4_BINARY_HEADER h;
    if (rec == nullptr || !StoredHeader(rec, &h)) return LogResult_Nothing;
    h.usMsgId = log.usIdB;
    h.usMsgLen = static_cast<uint16_t>(4 + log.usEntry * n);
    // The body is the bounded count followed by its entries.
    alignas(8) uint8_t body[4 + 300 * 16];
    StoreLe<uint32_t>(body, n);
    memcpy(body + 4, rec + kHdr + 4, static_cast<size_t>(log.usEntry) * n);
    return AppendNavBinary(out, outLen, port, h, body, h.usMsgLen);
}

int DeltaLogA(const StDeltaLog_t& log, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    int r = CheckArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    uint32_t n = 0;
    const uint8_t* rec = DeltaRecord(log, &n);
    OEM4_BINARY_HEADER h;
    if (rec == nullptr || !StoredHeader(rec, &h)) return LogResult_Nothing;
    static char text[300 * 120 + 64];
    CLogText t(text, sizeof(text));
    t.Printf("%d,", static_cast<int>(n));
    for (uint32_t k = 0; k < n; ++k) {
        if (!AppendNavFields(t, rec + kHdr + 4 + k * log.usEntry, log.usEntry, log.pstFields, log.iFieldCount))
            return LogResult_BadArg;
    }
    if (!t.Ok()) return LogResult_BadArg;
    t.TrimComma();
    return AppendNavAscii(out, outLen, port, &h, log.pcAsciiName, t.Data(), t.Length(), LogCheck_Crc32);
}

// ---- ionosphere grid page ---------------------------------------------------------

constexpr int kGridPageBody = 60;
// The stored page record: header, a count word, then the page.
constexpr int kGridPageAt = kHdr + 4;

const StNavField_t kGridPageFields[] = {
    {0, NavF_I32, 1, "%d"}, {4, NavF_U16, 26, "%d"}, {56, NavF_I32, 1, "%d"},
};

// ---- grid table (BD2IONGRID) ------------------------------------------------------

constexpr int kGridPoints = 320;
constexpr int kGridItems = 321;
constexpr int kGridBlock = 4 + kGridItems * 9;   // 2893
constexpr int kGridCopies = 5;

// The block: the table's time word and its points as 321 items of 9 bytes
// (the last one zero: the table holds 320 points).
void BuildGridBlock(const uint8_t* table, uint8_t* block)
{
    memset(block, 0, kGridBlock);
    memcpy(block, table + kGridPoints * 9, 4);
    memcpy(block + 4, table, kGridPoints * 9);
}

// ---- differential table (BD2SBAS) ---------------------------------------------------

constexpr int kDiffItemsMax = 63;
constexpr int kDiffBlock = 4 + 2 + kDiffItemsMax * 13;   // 825
constexpr int kDiffCopies = 15;

// The block: a word (the seconds of week of the clock message the table
// came from), the count (at most 63) and its items, zeros to the end.
int BuildDiffBlock(const uint8_t* table, const OEM4_BINARY_HEADER& h, uint8_t* block)
{
    memset(block, 0, kDiffBlock);
    uint16_t m = LoadLe<uint16_t>(table);
    if (m > kDiffItemsMax) m = kDiffItemsMax;
    StoreLe<uint32_t>(block, h.uiMs / 1000u);
    StoreLe<uint16_t>(block + 4, m);
    memcpy(block + 6, table + 2, static_cast<size_t>(m) * 13);
    return m;
}

// Both BD2SBAS forms: the argument checks, the clock record's header and
// the block; *items (when given) the count in it.
int DiffBlockFor(const void* data, int length, const StLogOutPort_t* port, const char* out, const int* outLen,
                 OEM4_BINARY_HEADER* h, uint8_t* block, int* items)
{
    int r = CheckArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    const StNavWideAreaSources_t& s = NavLogs_Sources().stWideArea;
    if (s.pucDiffTable == nullptr || s.pucClock == nullptr || !StoredHeader(s.pucClock, h)) return LogResult_Nothing;
    const int m = BuildDiffBlock(s.pucDiffTable, *h, block);
    if (items != nullptr) *items = m;
    return 0;
}

} // namespace

ZOL_NAV_HANDLER(Log_SBASORBITDELTB) { (void)entry; return DeltaLogB(kOrbitDelta, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_SBASORBITDELTA) { (void)entry; return DeltaLogA(kOrbitDelta, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_SBASCLOCKDELTB) { (void)entry; return DeltaLogB(kClockDelta, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_SBASCLOCKDELTA) { (void)entry; return DeltaLogA(kClockDelta, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_SBASAREADELTB) { (void)entry; return DeltaLogB(kAreaDelta, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_SBASAREADELTA) { (void)entry; return DeltaLogA(kAreaDelta, data, length, port, out, outLen); }

ZOL_NAV_HANDLER(Log_SBASIONGRIDB)
{
    (void)entry;
    int r = CheckArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    const uint8_t* rec = NavLogs_Sources().stWideArea.pucGridPage;
    OEM4_BINARY_HEADER h;
    if (rec == nullptr || !StoredHeader(rec, &h)) return LogResult_Nothing;
    h.usMsgId = 60024;
    h.usMsgLen = kGridPageBody;
    return AppendNavBinary(out, outLen, port, h, rec + kGridPageAt, kGridPageBody);
}

ZOL_NAV_HANDLER(Log_SBASIONGRIDA)
{
    (void)entry;
    int r = CheckArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    const uint8_t* rec = NavLogs_Sources().stWideArea.pucGridPage;
    OEM4_BINARY_HEADER h;
    if (rec == nullptr || !StoredHeader(rec, &h)) return LogResult_Nothing;
    char text[512];
    CLogText t(text, sizeof(text));
    if (!AppendNavFields(t, rec + kGridPageAt, kGridPageBody, ZOL_NAV_FIELDS(kGridPageFields))) return LogResult_BadArg;
    t.TrimComma();
    return AppendNavAscii(out, outLen, port, &h, "#BD2SBASIONGRID", t.Data(), t.Length(), LogCheck_Crc32);
}

ZOL_NAV_HANDLER(Log_BD2IONGRIDB)
{
    (void)entry;
    int r = CheckArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    const uint8_t* table = NavLogs_Sources().stWideArea.pucGridTable;
    if (table == nullptr) return LogResult_Nothing;
    static uint8_t body[kGridCopies * kGridBlock];
    BuildGridBlock(table, body);
    for (int k = 1; k < kGridCopies; ++k) memcpy(body + k * kGridBlock, body, kGridBlock);
    return AppendNavBinary(out, outLen, port, NavTemplateHeader(7017, sizeof(body)), body, sizeof(body));
}

ZOL_NAV_HANDLER(Log_BD2IONGRID)
{
    (void)entry;
    int r = CheckArgs(data, length, port, out, outLen);
    if (r != 0) return r;
    const uint8_t* table = NavLogs_Sources().stWideArea.pucGridTable;
    if (table == nullptr) return LogResult_Nothing;
    uint8_t block[kGridBlock];
    BuildGridBlock(table, block);
    char text[kGridCopies * (16 + 32 * 40)];
    CLogText t(text, sizeof(text));
    for (int k = 0; k < kGridCopies; ++k) {
        t.Printf("%d,", LoadLe<int32_t>(block));
        for (int i = 0; i < 32; ++i) {
            const uint8_t* item = block + 4 + 9 * i;
            t.Printf("%d,%.3lf,", item[0], LoadLe<double>(item + 1));
        }
    }
    if (!t.Ok()) return LogResult_BadArg;
    t.TrimComma();
    const OEM4_BINARY_HEADER h = NavTemplateHeader(7017, kGridCopies * kGridBlock);
    return AppendNavAscii(out, outLen, port, &h, "#BD2IONGRID", t.Data(), t.Length(), LogCheck_Crc32);
}

ZOL_NAV_HANDLER(Log_BD2SBASB)
{
    (void)entry;
    OEM4_BINARY_HEADER h;
    static uint8_t body[kDiffCopies * kDiffBlock];
    int r = DiffBlockFor(data, length, port, out, outLen, &h, body, nullptr);
    if (r != 0) return r;
    for (int k = 1; k < kDiffCopies; ++k) memcpy(body + k * kDiffBlock, body, kDiffBlock);
    h.usMsgId = 7015;
    h.usMsgLen = sizeof(body);
    return AppendNavBinary(out, outLen, port, h, body, sizeof(body));
}

ZOL_NAV_HANDLER(Log_BD2SBASA)
{
    (void)entry;
    OEM4_BINARY_HEADER h;
    uint8_t block[kDiffBlock];
    int m = 0;
    int r = DiffBlockFor(data, length, port, out, outLen, &h, block, &m);
    if (r != 0) return r;
    static char text[kDiffCopies * (24 + kDiffItemsMax * 48)];
    CLogText t(text, sizeof(text));
    for (int k = 0; k < kDiffCopies; ++k) {
        t.Printf("%d,%d,", LoadLe<int32_t>(block), m);
        for (int i = 0; i < m; ++i) {
            const uint8_t* item = block + 6 + 13 * i;
            t.Printf("%d,%d,%d,%lf,", LoadLe<uint16_t>(item), item[2], LoadLe<uint16_t>(item + 3), LoadLe<double>(item + 5));
        }
    }
    if (!t.Ok()) return LogResult_BadArg;
    t.TrimComma();
    return AppendNavAscii(out, outLen, port, &h, "#BD2SBAS", t.Data(), t.Length(), LogCheck_Crc32);
}
