// Store entries and record images of the navigation-data log families.
#include "modules/navdata/NavLogRecords.h"

#include <cstring>

#include "main/env/ZolEnvironment.h"
#include "logs/navdata/ssr/SsrRecords.h"
#include "common/util/ByteOrder.h"

namespace {

// Families by log identifier (binary and ASCII forms; BINEX forms take the
// family's record too).
struct StFamilyIds_t {
    // Compared with the identifier in the log's registry entry; the first matching row wins.
    uint32_t uiId;
    int      iFamily;
};

// Identifiers of one family share its record image, so another output form of a log needs only a
// row here. A further SBAS identifier also needs a case in SbasSlotTaken. An identifier without a
// row gives NavFam_None, for which OutputFamily produces nothing.
const StFamilyIds_t kFamilyIds[] = {
    {7, NavFam_GpsEph},          {11573, NavFam_GpsEph},     {14, NavFam_GpsEph},        {60014, NavFam_GpsEph},
    {10101, NavFam_GpsEph},      {2108, NavFam_GpsL1c},      {11626, NavFam_GpsL1c},     {2109, NavFam_GpsL5},
    {11627, NavFam_GpsL5},       {41, NavFam_GpsRaw},        {11461, NavFam_GpsRaw},     {73, NavFam_GpsAlm},
    {60068, NavFam_GpsAlm},      {1336, NavFam_QzssEph},     {60050, NavFam_QzssEph},    {1346, NavFam_QzssAlm},
    {60062, NavFam_QzssAlm},     {1347, NavFam_QzssIonUtc},  {60064, NavFam_QzssIonUtc}, {6, NavFam_GpsIonUtc},
    {11533, NavFam_GpsIonUtc},   {1047, NavFam_BdsEph},      {11431, NavFam_BdsEph},     {15, NavFam_BdsEph},
    {60015, NavFam_BdsEph},      {10105, NavFam_BdsEph},     {3000, NavFam_Bd3Eph},      {11611, NavFam_Bd3Eph},
    {11407, NavFam_Bd3B1c},      {11618, NavFam_Bd3B1c},     {11408, NavFam_Bd3B2a},     {11620, NavFam_Bd3B2a},
    {412, NavFam_BdsRaw},        {11625, NavFam_BdsRaw},     {1584, NavFam_BdsAlm},      {60060, NavFam_BdsAlm},
    {11401, NavFam_Bd3Alm},      {60073, NavFam_Bd3Alm},     {11402, NavFam_Bd3SimAlm},  {60074, NavFam_Bd3SimAlm},
    {2010, NavFam_BdsIonUtc},    {11425, NavFam_BdsIonUtc},  {3001, NavFam_Bd3IonUtc},   {11613, NavFam_Bd3IonUtc},
    {11403, NavFam_Bd2Bgto},     {60075, NavFam_Bd2Bgto},    {11404, NavFam_Bd3Bgto},    {60076, NavFam_Bd3Bgto},
    {11405, NavFam_Bd3Eop},      {60077, NavFam_Bd3Eop},     {723, NavFam_GloEph},       {11575, NavFam_GloEph},
    {17, NavFam_GloEph},         {60017, NavFam_GloEph},     {10102, NavFam_GloEph},     {792, NavFam_GloRaw},
    {11617, NavFam_GloRaw},      {718, NavFam_GloAlm},       {60052, NavFam_GloAlm},     {719, NavFam_GloClock},
    {60054, NavFam_GloClock},    {1122, NavFam_GalEph},      {11577, NavFam_GalEph},     {16, NavFam_GalEph},
    {60016, NavFam_GalEph},      {10104, NavFam_GalEph},     {1309, NavFam_GalInav},     {11623, NavFam_GalInav},
    {1310, NavFam_GalFnav},      {11624, NavFam_GalFnav},    {1120, NavFam_GalAlm},      {60056, NavFam_GalAlm},
    {977, NavFam_Sbas},          {60034, NavFam_Sbas},       {982, NavFam_Sbas},         {60037, NavFam_Sbas},
    {987, NavFam_Sbas},          {60041, NavFam_Sbas},       {992, NavFam_Sbas},         {60042, NavFam_Sbas},
    {994, NavFam_Sbas},          {60043, NavFam_Sbas},       {995, NavFam_Sbas},         {60044, NavFam_Sbas},
    {997, NavFam_Sbas},          {60045, NavFam_Sbas},       {980, NavFam_Sbas},         {60035, NavFam_Sbas},
    {981, NavFam_Sbas},          {60036, NavFam_Sbas},       {983, NavFam_Sbas},         {60038, NavFam_Sbas},
    {984, NavFam_Sbas},          {60039, NavFam_Sbas},       {985, NavFam_Sbas},         {60040, NavFam_Sbas},
    {60032, NavFam_Sbas},        {60033, NavFam_Sbas},       {1425, NavFam_Sbas},        {60046, NavFam_Sbas},
    {11278, NavFam_SsrOrbit},    {11411, NavFam_SsrOrbit},   {11279, NavFam_SsrClock},   {11412, NavFam_SsrClock},
    {11281, NavFam_SsrCodeBias}, {11414, NavFam_SsrCodeBias}, {11283, NavFam_SsrPhaseBias}, {11416, NavFam_SsrPhaseBias},
};

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

// An SBAS cell's first word and new byte, whatever its message type.
template <typename Cell>
bool SbasTaken(const Cell* cells, int slot, int trigger)
{
    const Cell& c = cells[slot];
    // The new byte alone decides for ONCHANGED; the content is not looked at.
    if (trigger == NavTrigger_OnChanged) return c.ucUpdated == 1;
    // For ONCE and ONTIME a first word of 0 counts as an empty cell.
    return LoadLe<uint32_t>(Bytes(&c.stData)) != 0;
}

// All SBAS logs share one family, so the log identifier has to pick the cell array of its message
// type.
bool SbasSlotTaken(const StBBNavStores_t& nav, uint32_t id, int slot, int trigger)
{
    switch (id) {
    case 977: case 60034: return SbasTaken(nav.astSbasType1, slot, trigger);
    // These four logs read one two-level store: 982 takes index 0, 987 index 1, 992 index 2 and
    // 994 index 3.
    case 982: case 60037: return SbasTaken(nav.astSbasFast[0], slot, trigger);
    case 987: case 60041: return SbasTaken(nav.astSbasFast[1], slot, trigger);
    case 992: case 60042: return SbasTaken(nav.astSbasFast[2], slot, trigger);
    case 994: case 60043: return SbasTaken(nav.astSbasFast[3], slot, trigger);
    case 995: case 60044: return SbasTaken(nav.astSbasType6, slot, trigger);
    case 997: case 60045: return SbasTaken(nav.astSbasType9, slot, trigger);
    case 980: case 60035: return SbasTaken(nav.astSbasType17, slot, trigger);
    case 981: case 60036: return SbasTaken(nav.astSbasType18, slot, trigger);
    case 983: case 60038: return SbasTaken(nav.astSbasType24, slot, trigger);
    case 984: case 60039: return SbasTaken(nav.astSbasType25, slot, trigger);
    case 985: case 60040: return SbasTaken(nav.astSbasType26, slot, trigger);
    case 60032: case 60033: return SbasTaken(nav.astSbas86, slot, trigger);
    case 1425: case 60046: return SbasTaken(nav.astSbas89, slot, trigger);
    // An identifier without a case selects no slot, so its log stays silent even if the family
    // table lists it.
    default: return false;
    }
}

// The SSR store of a family and its kind.
template <size_t N>
const uint8_t* SsrSlot(const StSsrStore_t<N>& store, int slot, uint32_t* newData, size_t* len)
{
    *newData = store.uiNewData;
    *len = N;
    // Points into the environment, not to a copy. The new mark is one per store, so all its slots
    // count as new together.
    return store.aucRec[slot];
}

// For a family that is not SSR the result is null and the two outputs are left untouched, so
// callers set them beforehand.
const uint8_t* SsrRecordOf(const StZolEnviroment_t* env, int family, int slot, uint32_t* newData, size_t* len)
{
    switch (family) {
    case NavFam_SsrOrbit: return SsrSlot(env->stSsrOrbit, slot, newData, len);
    case NavFam_SsrClock: return SsrSlot(env->stSsrClock, slot, newData, len);
    case NavFam_SsrCodeBias: return SsrSlot(env->stSsrCodeBias, slot, newData, len);
    case NavFam_SsrPhaseBias: return SsrSlot(env->stSsrPhaseBias, slot, newData, len);
    default: return nullptr;
    }
}

// A system slot of an SSR store is taken when it holds satellites (and, for
// ONCHANGED, when the store took data this epoch).
bool SsrTaken(const StZolEnviroment_t* env, int family, int slot, int trigger)
{
    uint32_t newData = 0;
    size_t len = 0;
    const uint8_t* rec = SsrRecordOf(env, family, slot, &newData, &len);
    // The null test must come first because the count is read through the pointer. A slot without
    // satellites is refused for every trigger, even when its store is marked new.
    if (rec == nullptr || LoadLe<uint32_t>(rec + offsetof(StSsrCommon_t, uiSatCount)) == 0) return false;
    return trigger != NavTrigger_OnChanged || newData == 1;
}

// The kind is the distance from the orbit family, which itself gives 0. The SSR families must
// therefore stay consecutive in the enumeration, in the order of the kinds PackSsrImage takes.
int SsrKindOf(int family) { return family - NavFam_SsrOrbit; }

// Ephemeris cells: valid = present, new = changed.
template <typename Cell>
bool EphTaken(const Cell& c, int trigger)
{
    // ONCHANGED looks only at the changed mark and wants exactly 1; the other triggers repeat any
    // ephemeris present, changed or not.
    return trigger == NavTrigger_OnChanged ? c.stFlags.ucChanged == 1 : c.stFlags.ucPresent != 0;
}

// The caller works out `valid`, because the almanac types differ in the part of the entry that
// shows it is filled. The new mark is the first flag byte in all of them.
template <typename Cell>
bool AlmTaken(const Cell& c, int trigger, bool valid)
{
    return trigger == NavTrigger_OnChanged ? c.aucFlags[0] == 1 : valid;
}

bool IonoTaken(const StBBIonoUtcRecord_t& r, int trigger)
{
    // One valid half, ionosphere or UTC, is enough for the whole set to go out.
    return trigger == NavTrigger_OnChanged ? r.ucChanged == 1 : (r.ucIonoValid != 0 || r.ucUtcValid != 0);
}

// Lays the body directly behind a copy of the header and returns the total length: a 224-byte body
// gives 252. Other functions here reach the body at rec + 28, so the header structure must stay 28
// bytes long. The copied header keeps its own identifier and length.
int WithHeader(const OEM4_BINARY_HEADER* h, uint8_t* rec, const void* body, int len)
{
    memcpy(rec, h, sizeof(*h));
    memcpy(rec + sizeof(*h), body, static_cast<size_t>(len));
    return static_cast<int>(sizeof(*h)) + len;
}

// Identifier and body length patched; with hdrLen also the header length.
int WithId(const OEM4_BINARY_HEADER* h, uint8_t* rec, const void* body, int len, uint16_t id, bool hdrLen = false)
{
    // The copy has to come first, since it would overwrite any field patched earlier.
    int n = WithHeader(h, rec, body, len);
    auto* p = reinterpret_cast<OEM4_BINARY_HEADER*>(rec);
    p->usMsgId = id;
    // Counts the body only, while the return value includes the header.
    p->usMsgLen = static_cast<uint16_t>(len);
    if (hdrLen) p->ucHeaderLen = 28;
    return n;
}

// The stored BDS almanac (92 bytes) into its 88-byte body.
void PackBdsAlmBody(const uint8_t* s, uint8_t* b)
{
    memcpy(b, s, 8);
    const double d = LoadLe<double>(s + 8);
    // Converting a double outside the range of the integer type is undefined in C++, so negative,
    // too large and NaN values become 0. A value of 405504.7 is stored as 405504.
    StoreLe<uint32_t>(b + 8, d > 0.0 && d < 4294967296.0 ? static_cast<uint32_t>(d) : 0u);
    // The double has shrunk from 8 to 4 bytes, so everything behind it moves up by 4: record byte
    // 16 lands at body byte 12, and record byte 88 at 84.
    memcpy(b + 12, s + 16, 72);
    memcpy(b + 84, s + 88, 4);
}

// The BDS-3 almanac with its double at 64 cut to a whole unsigned number.
void PackBd3AlmBody(const uint8_t* s, uint8_t* b)
{
    // Here the field keeps its width, so the entry is copied whole and only the double is
    // replaced; nothing shifts.
    memcpy(b, s, 96);
    const double d = LoadLe<double>(s + 64);
    // The trip through the integer drops the fraction, so 503808.9 becomes 503808.0; values the
    // integer cannot hold become 0, as in the BDS almanac.
    const double w = d > 0.0 && d < 4294967296.0 ? static_cast<double>(static_cast<uint32_t>(d)) : 0.0;
    StoreLe<double>(b + 64, w);
}

// The GLONASS time parameters into the 57-byte GLOCLOCK body: the store
// keeps the body's fields from byte 20 on.
void PackGloClockBody(const StGloTimeParams_t& t, uint8_t* b)
{
    // Bytes 0 to 19 have no source in the store and go out as zeros.
    memset(b, 0, 57);
    b[20] = t.ucB0;
    b[21] = t.ucB1;
    // The body is packed without padding, so this double starts at 22, off its natural alignment.
    // That is why the fields are stored by offset and not through a structure.
    StoreLe<double>(b + 22, t.dD4);
    StoreLe<uint16_t>(b + 30, t.usS2);
    StoreLe<double>(b + 32, t.dD12);
    StoreLe<double>(b + 40, t.dD20);
    StoreLe<double>(b + 48, t.dD28);
    b[56] = t.ucB36;
}

// Galileo body copies: (body offset, record offset, width).
struct StMove_t {
    // One byte per offset limits the tables to positions up to 255; the highest used is record
    // byte 204 in the F/NAV table.
    uint8_t to, from, width;
};

void Move(const uint8_t* e, uint8_t* b, const StMove_t* m, int n)
{
    // Uses memcpy, so the record and the body must not overlap.
    for (int i = 0; i < n; ++i) memcpy(b + m[i].to, e + m[i].from, m[i].width);
}

} // namespace

// Fills a 184-byte body from a Galileo cell, reading its bytes up to 219. `b` must have room for
// the full body.
void PackGalInavBody(const uint8_t* e, uint8_t* b)
{
    // Each row is body offset, record offset, width: {24, 44, 8} takes record bytes 44 to 51 to
    // body bytes 24 to 31. The last row ends at 144 + 40 = 184, the size of the body.
    static const StMove_t kMoves[] = {
        {0, 0, 4},     {4, 14, 1},    {5, 17, 1},    {8, 12, 1},    {9, 15, 1},    {12, 20, 2},   {14, 18, 1},
        {16, 24, 4},   {20, 176, 4},  {24, 44, 8},   {32, 36, 8},   {40, 52, 8},   {48, 28, 8},   {56, 116, 8},
        {64, 124, 8},  {72, 132, 8},  {80, 60, 8},   {88, 140, 8},  {96, 68, 48},  {144, 180, 40},
    };
    // Body bytes 6, 7, 10, 11 and 15 are in no row; clearing first keeps leftovers of the caller's
    // buffer out of the message.
    memset(b, 0, 184);
    Move(e, b, kMoves, static_cast<int>(sizeof(kMoves) / sizeof(kMoves[0])));
}

// Works like the I/NAV packing with its own table: the body is 172 bytes and the record is read up
// to byte 211.
void PackGalFnavBody(const uint8_t* e, uint8_t* b)
{
    static const StMove_t kMoves[] = {
        {0, 0, 4},     {4, 14, 1},    {5, 17, 1},    {8, 20, 2},    {10, 19, 1},   {12, 24, 4},   {16, 176, 4},
        {20, 44, 8},   {28, 36, 8},   {36, 52, 8},   {44, 28, 8},   {52, 116, 8},  {60, 124, 8},  {68, 132, 8},
        {76, 60, 8},   {84, 140, 8},  {92, 68, 48},  {140, 152, 24}, {164, 204, 8},
    };
    // Body bytes 6, 7 and 11 are in no row and stay zero.
    memset(b, 0, 172);
    Move(e, b, kMoves, static_cast<int>(sizeof(kMoves) / sizeof(kMoves[0])));
}

int NavFamilyOfLog(uint32_t msgId)
{
    for (const StFamilyIds_t& f : kFamilyIds)
        if (f.uiId == msgId) return f.iFamily;
    // NavFamilySlots gives 0 for this family, so the selection and build functions refuse it too.
    return NavFam_None;
}

// The result is both the loop limit in OutputFamily and the range check before the store arrays
// are indexed, so it must not exceed the length of any array the family reads.
int NavFamilySlots(int family)
{
    switch (family) {
    case NavFam_GpsEph: case NavFam_GpsL1c: case NavFam_GpsL5: case NavFam_GpsRaw: case NavFam_GpsAlm:
        return GPS_SAT_COUNT;
    case NavFam_QzssEph: case NavFam_QzssAlm: return 5;
    case NavFam_BdsEph: case NavFam_Bd3Eph: case NavFam_Bd3B1c: case NavFam_Bd3B2a: case NavFam_BdsRaw:
    case NavFam_BdsAlm: case NavFam_Bd3Alm: case NavFam_Bd3SimAlm:
        return BDS_SAT_COUNT;
    case NavFam_GloEph: case NavFam_GloRaw: case NavFam_GloAlm: return GLO_SAT_COUNT;
    case NavFam_GalEph: case NavFam_GalInav: case NavFam_GalFnav: case NavFam_GalAlm: return GAL_SAT_COUNT;
    case NavFam_Sbas: return SBAS_STORE_CELLS;
    case NavFam_SsrOrbit: case NavFam_SsrClock: case NavFam_SsrCodeBias: case NavFam_SsrPhaseBias: return 4;
    case NavFam_None: return 0;
    // The remaining known families hold a single parameter set, read as slot 0. A number outside
    // the enumeration gets no slots.
    default: return family > NavFam_None && family < NavFam_Count ? 1 : 0;
    }
}

// These families go through StartNavList and AppendNavList, and BuildNavRecord has no case for
// them. A family added here needs a row in ListShape as well.
bool NavFamilyIsList(int family)
{
    return family == NavFam_GpsAlm || family == NavFam_QzssAlm || family == NavFam_GloAlm;
}

bool NavSlotTaken(const StZolEnviroment_t* env, int family, uint32_t msgId, int slot, int trigger)
{
    // An unknown family has 0 slots, so this range check refuses it along with a bad slot.
    if (env == nullptr || slot < 0 || slot >= NavFamilySlots(family)) return false;
    // Without this test an unknown trigger would be treated like ONCE or ONTIME, because the code
    // below only asks whether it is ONCHANGED.
    if (trigger != NavTrigger_OnChanged && trigger != NavTrigger_OnTime && trigger != NavTrigger_Once) return false;
    const bool onChanged = trigger == NavTrigger_OnChanged;
    const StBBNavStores_t& nav = env->stNavStores;
    switch (family) {
    case NavFam_GpsEph: return EphTaken(nav.astGpsEph[slot], trigger);
    case NavFam_GpsL1c: return EphTaken(nav.astGpsL1cEph[slot], trigger);
    case NavFam_GpsL5: return EphTaken(nav.astGpsL5Eph[slot], trigger);
    case NavFam_GpsRaw: {
        const StGpsSubframeCell_t& c = nav.astGpsSubframe[slot];
        // The received mark must be exactly 7 for every trigger; a new mark does not make up for
        // any other value.
        return c.ucReceived == 7 && (!onChanged || c.usNewData == 1);
    }
    case NavFam_GpsAlm: return AlmTaken(nav.astGpsAlm[slot], trigger, LoadLe<uint32_t>(nav.astGpsAlm[slot].aucEntry) != 0);
    case NavFam_QzssEph: return EphTaken(nav.astQzssEph[slot], trigger);
    case NavFam_QzssAlm:
        return AlmTaken(nav.astQzssAlm[slot], trigger, LoadLe<uint32_t>(nav.astQzssAlm[slot].aucEntry) != 0);
    case NavFam_QzssIonUtc:
        // For ONCHANGED this set has no mark in the store: the registry is asked about the log
        // itself, which is one reason the log identifier is passed in.
        return onChanged ? env->clLogRegistry.GetOnChangedById(msgId) != 0 : env->stSavedIono.uiQzssValid != 0;
    case NavFam_GpsIonUtc: return IonoTaken(nav.stGpsIonoUtc, trigger);
    case NavFam_BdsEph: return EphTaken(nav.astBdsEph[slot], trigger);
    case NavFam_Bd3Eph: return EphTaken(nav.astBds3Eph[slot], trigger);
    case NavFam_Bd3B1c: return EphTaken(nav.astBds3B1cEph[slot], trigger);
    case NavFam_Bd3B2a: return EphTaken(nav.astBds3B2aEph[slot], trigger);
    case NavFam_BdsRaw: {
        const StBd2SubframeCell_t& c = nav.astBd2Subframe[slot];
        // Any nonzero received mark is enough here, unlike the GPS subframes, which need a full 7.
        return c.usReceived != 0 && (!onChanged || c.ucNewData == 1);
    }
    case NavFam_BdsAlm: return AlmTaken(nav.astBd2Alm[slot], trigger, LoadLe<uint32_t>(nav.astBd2Alm[slot].aucEntry) != 0);
    case NavFam_Bd3Alm: return AlmTaken(nav.astBd3Alm[slot], trigger, LoadLe<uint32_t>(nav.astBd3Alm[slot].aucEntry) != 0);
    // This entry is judged by its byte at offset 1, not by its first word as the neighbouring
    // almanacs are.
    case NavFam_Bd3SimAlm: return AlmTaken(nav.astBd3SimAlm[slot], trigger, nav.astBd3SimAlm[slot].aucEntry[1] != 0);
    case NavFam_BdsIonUtc: return IonoTaken(nav.stBdsIonoUtc, trigger);
    case NavFam_Bd3IonUtc:
        return onChanged ? nav.stIonoUtcSet.ucChanged == 1 : nav.stIonoUtcSet.ucPresent != 0;
    // There is no presence test for this family, the two below and the GLONASS clock: ONCE and
    // ONTIME take the slot in any case, and only ONCHANGED looks at a mark.
    case NavFam_Bd2Bgto: return !onChanged || nav.stBd2TimeOffset.aucFlags[0] == 1;
    case NavFam_Bd3Bgto: return !onChanged || nav.stBd3TimeOffset.aucFlags[0] == 1;
    case NavFam_Bd3Eop: return !onChanged || nav.stBd3Eop.aucFlags[0] == 1;
    case NavFam_GloEph: return EphTaken(nav.astGloEph[slot], trigger);
    case NavFam_GloRaw: {
        const StGloEphStringCell_t& c = nav.astGloEphString[slot];
        // The flag bytes hold two 16-bit values: the first says the strings are valid, the second,
        // at offset 2, that they are new.
        const bool valid = LoadLe<uint16_t>(c.aucFlags) != 0;
        return valid && (!onChanged || LoadLe<uint16_t>(c.aucFlags + 2) == 1);
    }
    // The GLONASS entry is judged by its byte at offset 8.
    case NavFam_GloAlm: return AlmTaken(nav.astGloAlm[slot], trigger, nav.astGloAlm[slot].aucEntry[8] != 0);
    case NavFam_GloClock: return !onChanged || nav.stGloTime.aucFlags[0] == 1;
    case NavFam_GalEph: return EphTaken(nav.astGalEph[slot], trigger);
    case NavFam_GalInav:
        // The Galileo logs share one cell per satellite, but I/NAV and F/NAV each have their own
        // changed byte, so one being updated does not trigger the other's log.
        return onChanged ? nav.astGalEph[slot].ucInavChanged == 1 : nav.astGalEph[slot].stFlags.ucPresent != 0;
    case NavFam_GalFnav:
        // The present flag covers the whole cell, so a repeat of F/NAV also asks whether F/NAV
        // data was received at all.
        return onChanged ? nav.astGalEph[slot].ucFnavChanged == 1
                         : nav.astGalEph[slot].stFlags.ucPresent != 0 && nav.astGalEph[slot].stEph.uFnavReceived != 0;
    case NavFam_GalAlm: return AlmTaken(nav.astGalAlm[slot], trigger, LoadLe<uint32_t>(nav.astGalAlm[slot].aucEntry) != 0);
    case NavFam_Sbas: return SbasSlotTaken(nav, msgId, slot, trigger);
    case NavFam_SsrOrbit: case NavFam_SsrClock: case NavFam_SsrCodeBias: case NavFam_SsrPhaseBias:
        return SsrTaken(env, family, slot, trigger);
    default: return false;
    }
}

// Returns the length of the image, or 0 when there is nothing to build. It does not check whether
// the slot holds data; callers ask NavSlotTaken first. `rec` needs room for ZOL_NAV_RECORD_MAX
// bytes.
int BuildNavRecord(const StZolEnviroment_t* env, int family, int slot, const OEM4_BINARY_HEADER* h, uint8_t* rec)
{
    if (env == nullptr || h == nullptr || rec == nullptr || slot < 0 || slot >= NavFamilySlots(family)) return 0;
    const StBBNavStores_t& nav = env->stNavStores;
    // Scratch space for the families whose body is repacked before it goes behind the header.
    alignas(8) uint8_t body[ZOL_NAV_RECORD_MAX];
    switch (family) {
    // Copies from the start of the cell, here and wherever a whole cell is passed, so the
    // ephemeris must remain its first member.
    case NavFam_GpsEph: return WithHeader(h, rec, &nav.astGpsEph[slot], 224);
    case NavFam_GpsL1c: return WithHeader(h, rec, nav.astGpsL1cEph[slot].aucEph, 260);
    case NavFam_GpsL5: return WithHeader(h, rec, nav.astGpsL5Eph[slot].aucEph, 260);
    case NavFam_GpsRaw: return WithHeader(h, rec, &nav.astGpsSubframe[slot], 102);
    case NavFam_QzssEph: {
        // The slot is the satellite: a record that carries its GPS-side
        // index (33-37) goes out with its QZSS PRN.
        int n = WithId(h, rec, &nav.astQzssEph[slot], 228, 1336);
        const uint32_t prn = LoadLe<uint32_t>(rec + 28);
        // An index of 34 stored in slot 1 goes out as 193 + 1 = 194; a PRN already within 193 to
        // 197 is left alone.
        if (prn < 193 || prn > 197) StoreLe<uint32_t>(rec + 28, 193u + static_cast<uint32_t>(slot));
        return n;
    }
    case NavFam_QzssIonUtc: {
        int n = WithHeader(h, rec, &env->stSavedIono.stQzss, 108);
        reinterpret_cast<OEM4_BINARY_HEADER*>(rec)->usMsgId = 1347;
        return n;
    }
    case NavFam_GpsIonUtc: return WithHeader(h, rec, &nav.stGpsIonoUtc.stParams, 108);
    // The header gets the binary log's identifier whichever form was asked for: a request for
    // 11431 is also built with 1047.
    case NavFam_BdsEph: return WithId(h, rec, &nav.astBdsEph[slot], 232, 1047);
    case NavFam_Bd3Eph: return WithId(h, rec, &nav.astBds3Eph[slot], 248, 3000);
    // The signal ephemerides go out 4 bytes shorter than the common one, 244 against 248, although
    // the cells are of the same type.
    case NavFam_Bd3B1c: return WithId(h, rec, &nav.astBds3B1cEph[slot], 244, 11407);
    case NavFam_Bd3B2a: return WithId(h, rec, &nav.astBds3B2aEph[slot], 244, 11408);
    case NavFam_BdsRaw: return WithHeader(h, rec, &nav.astBd2Subframe[slot], 412);
    case NavFam_BdsAlm:
        PackBdsAlmBody(nav.astBd2Alm[slot].aucEntry, body);
        return WithId(h, rec, body, 88, 1584);
    case NavFam_Bd3Alm:
        PackBd3AlmBody(nav.astBd3Alm[slot].aucEntry, body);
        return WithId(h, rec, body, 96, 11401);
    case NavFam_Bd3SimAlm: return WithId(h, rec, nav.astBd3SimAlm[slot].aucEntry, 36, 11402);
    case NavFam_BdsIonUtc: return WithHeader(h, rec, &nav.stBdsIonoUtc.stParams, 108);
    case NavFam_Bd3IonUtc: return WithHeader(h, rec, nav.stIonoUtcSet.aucData, 76);
    case NavFam_Bd2Bgto: return WithId(h, rec, nav.stBd2TimeOffset.aucData, 20, 11403);
    case NavFam_Bd3Bgto: return WithId(h, rec, nav.stBd3TimeOffset.aucData, 108, 11404);
    case NavFam_Bd3Eop: return WithId(h, rec, nav.stBd3Eop.aucData, 32, 11405);
    case NavFam_GloEph: return WithId(h, rec, &nav.astGloEph[slot], 144, 723);
    case NavFam_GloRaw: return WithHeader(h, rec, &nav.astGloEphString[slot], 68);
    case NavFam_GloClock:
        PackGloClockBody(nav.stGloTime, body);
        return WithId(h, rec, body, 57, 719, true);
    case NavFam_GalEph: return WithId(h, rec, &nav.astGalEph[slot], 224, 1122);
    case NavFam_GalInav:
        // The offsets in the move table count from the start of the cell, not from some member
        // inside it.
        PackGalInavBody(Bytes(&nav.astGalEph[slot]), body);
        return WithId(h, rec, body, 184, 1309);
    case NavFam_GalFnav:
        PackGalFnavBody(Bytes(&nav.astGalEph[slot]), body);
        return WithId(h, rec, body, 172, 1310);
    case NavFam_GalAlm: return WithId(h, rec, nav.astGalAlm[slot].aucEntry, 100, 1120);
    case NavFam_Sbas: {
        const uint32_t s = static_cast<uint32_t>(slot);
        // The image is just the slot number, without header or message data. Its length of 4 is
        // positive for slot 0 too, so OutputFamily does not take that slot for an empty record.
        memcpy(rec, &s, sizeof(s));
        return 4;
    }
    case NavFam_SsrOrbit: case NavFam_SsrClock: case NavFam_SsrCodeBias: case NavFam_SsrPhaseBias: {
        // The SSR logs start from the header template, not the epoch header.
        uint32_t newData = 0;
        size_t len = 0;
        const uint8_t* stored = SsrRecordOf(env, family, slot, &newData, &len);
        // `len` is the size of the stored record, taken from the store's type; the length returned
        // is that of the packed image.
        return PackSsrImage(SsrKindOf(family), stored, len, &env->stHeaderTemplate, rec);
    }
    default: return 0;
    }
}

namespace {

struct StListShape_t {
    // An identifier of 0 marks a family that has no list, and both list functions then return 0.
    uint16_t usId;
    // Size in bytes of one almanac, both as copied from the store and as the step between entries
    // in the list.
    uint16_t usEntry;
};

// Must cover every family that NavFamilyIsList names.
StListShape_t ListShape(int family)
{
    switch (family) {
    case NavFam_GpsAlm: return {73, 112};
    case NavFam_QzssAlm: return {1346, 108};
    case NavFam_GloAlm: return {718, 76};
    default: return {0, 0};
    }
}

} // namespace

int StartNavList(int family, const OEM4_BINARY_HEADER* h, uint8_t* rec)
{
    StListShape_t s = ListShape(family);
    if (s.usId == 0 || h == nullptr || rec == nullptr) return 0;
    const uint32_t zero = 0;
    // The list starts as a count of 0 behind the header, 28 + 4 = 32 bytes; the first almanac goes
    // at offset 32.
    return WithId(h, rec, &zero, 4, s.usId, true);
}

// Works on an image begun by StartNavList with the same family. The count inside the image is the
// only state, so calls on one buffer simply add up.
int AppendNavList(const StZolEnviroment_t* env, int family, int slot, uint8_t* rec)
{
    StListShape_t s = ListShape(family);
    if (env == nullptr || rec == nullptr || s.usId == 0 || slot < 0 || slot >= NavFamilySlots(family)) return 0;
    uint32_t n = LoadLe<uint32_t>(rec + 28);
    // A list that already has an entry per slot is left unchanged and its present length returned,
    // which bounds the space the image can take.
    if (n >= static_cast<uint32_t>(NavFamilySlots(family))) return 32 + static_cast<int>(n) * s.usEntry;
    const StBBNavStores_t& nav = env->stNavStores;
    const uint8_t* entry = family == NavFam_GpsAlm    ? nav.astGpsAlm[slot].aucEntry
                           : family == NavFam_QzssAlm ? nav.astQzssAlm[slot].aucEntry
                                                      : nav.astGloAlm[slot].aucEntry;
    // Entry n goes behind the n already there: the third GPS almanac, with n = 2, starts at 32 + 2
    // * 112 = 256.
    memcpy(rec + 32 + n * s.usEntry, entry, s.usEntry);
    ++n;
    StoreLe<uint32_t>(rec + 28, n);
    // Count and length are rewritten with each entry, so the image is complete after every call.
    // Three GPS almanacs give a body length of 4 + 336 = 340 and a total of 368.
    reinterpret_cast<OEM4_BINARY_HEADER*>(rec)->usMsgLen = static_cast<uint16_t>(4 + n * s.usEntry);
    return 32 + static_cast<int>(n) * s.usEntry;
}

// The stores keep records as plain bytes and SsrTaken reads the satellite count at a structure
// offset, so a size that drifted from the structure has to stop the build.
static_assert(ZOL_SSR_ORBIT_SIZE == sizeof(StSsrOrbitRecord_t), "SSR orbit store holds one stored record");
static_assert(ZOL_SSR_CLOCK_SIZE == sizeof(StSsrClockRecord_t), "SSR clock store holds one stored record");
static_assert(ZOL_SSR_CBIAS_SIZE == sizeof(StSsrCodeBiasRecord_t), "SSR code-bias store holds one stored record");
static_assert(ZOL_SSR_PBIAS_SIZE == sizeof(StSsrPhaseBiasRecord_t), "SSR phase-bias store holds one stored record");
// BuildNavRecord lets PackSsrImage write straight into the caller's record buffer, which
// OutputFamily sizes with ZOL_NAV_RECORD_MAX.
static_assert(ZOL_NAV_RECORD_MAX >= ZOL_SSR_IMAGE_MAX, "record room for the largest SSR image");
