/*
 * Formats the satellite logs: visibility, satellites of the solution, tracking status, NMEA GSV
 * sentences and satellite clocks. The writers take their content from the log context, meaning the
 * visibility record, the range epoch, the PVT set and the time result; the data argument is only
 * checked, not read. Where two sources are joined, the satellite index is the key, and several
 * messages then shift it to their own numbering. Output is appended to out at *outLen. Static
 * buffers are reused from call to call, so calls of one writer must not overlap.
 */
#include "logs/solution/satellite/SatelliteLogs.h"

#include <cstdio>
#include <cstring>

#include "logs/solution/convert/SolutionConverters.h"
#include "common/enumtext/zol_enumtext.h"
#include "logs/solution/context/LogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "gnss/obs/ObsRecords.h"
#include "engines/pvt/pps/PpsRecords.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"

namespace {

// Limits the count read from the record and sizes the buffers below, so no loop over the entries
// can run past them.
constexpr int kVisMax = 200;
constexpr int kVisEntrySize = 40;
// At 200 entries this leaves about 122 characters for each. When the text does not fit, the log is
// refused with LogResult_BadArg.
constexpr int kTextRoom = 24 * 1024;

const char* Text(const char* p) { return p != nullptr ? p : ""; }

// One entry of the visibility record as the logs read it (40 bytes).
struct StVisEntry_t {
    // The fields fill 2 + 2 + 4 + 4 * 8 = 40 bytes without padding, so an entry can be copied byte
    // for byte from the record and WriteSatVis can send the entries as they are.
    uint16_t usSatIndex;
    int16_t  sGloFreq;
    uint32_t uiHealth;
    double   dElevation_deg;
    double   dAzimuth_deg;
    double   dDoppler1;
    double   dDoppler2;
};
static_assert(sizeof(StVisEntry_t) == kVisEntrySize, "visibility entry is 40 bytes");

// The visibility record: header, valid and almanac flags, count, entries.
struct VisView {
    // Points into the context's record and owns nothing; the view is valid only as long as that
    // record stays in place.
    const uint8_t* p;
    const OEM4_BINARY_HEADER* Header() const { return reinterpret_cast<const OEM4_BINARY_HEADER*>(p); }
    uint32_t Word(int off) const
    {
        uint32_t v;
        memcpy(&v, p + off, sizeof v);
        return v;
    }
    uint32_t Valid() const { return Word(28); }
    uint32_t Almanac() const { return Word(32); }
    // The count as stored, never more than the record holds.
    int Count() const
    {
        // Compared as unsigned, so a stored 0xFFFFFFFF gives 200 and not -1.
        uint32_t n = Word(36);
        return n > static_cast<uint32_t>(kVisMax) ? kVisMax : static_cast<int>(n);
    }
    StVisEntry_t Entry(int i) const
    {
        StVisEntry_t e;
        // i must be below Count(). Entries start at 40, after the header and three words: entry 3
        // lies at 40 + 3 * 40 = 160.
        memcpy(&e, p + 40 + i * kVisEntrySize, sizeof e);
        return e;
    }
};

VisView Vis() { return VisView{LogSatVisRecord()}; }

const StRangeEpoch_t& Epoch() { return *LogRangeEpoch(); }
int ObsCount()
{
    uint32_t n = Epoch().uiObsCount;
    return n > MAX_RANGE_OBS ? MAX_RANGE_OBS : static_cast<int>(n);
}
const OEM4_BINARY_HEADER* EpochHeader()
{
    return reinterpret_cast<const OEM4_BINARY_HEADER*>(&Epoch().stHeader);
}

bool ArgsBad(const void* data, int length, const StLogOutPort_t* port, const char* out, const int* outLen)
{
    // *outLen may equal the room, which is a full buffer; whether the message still fits is not
    // tested here.
    return data == nullptr || length < 0 || port == nullptr || out == nullptr || outLen == nullptr || *outLen < 0 ||
           *outLen > ZOL_LOG_OUT_ROOM;
}

const char* TrueFalse(uint32_t v) { return v != 0 ? "TRUE" : "FALSE"; }

// System names by system code.
const char* SystemName(uint32_t code)
{
    switch (code) {
    case 0: return "GPS";
    case 1: return "GLONASS";
    case 2: return "SBAS";
    case 5: return "GALILEO";
    case 6: return "BEIDOU";
    case 7: return "QZSS";
    case 9: return "NAVIC";
    default: return "UNKNOWN";
    }
}

// Satellite status names by code.
const char* StatusName(uint32_t code)
{
    static const char* const kNames[] = {
        "GOOD",         "BADHEALTH",  "OLDEPHEMERIS", "ECCENTRICANOMALY", "TRUEANOMALY", "SATCOORDINATEERROR",
        "ELEVATIONERROR", "MISCLOSURE", "NODIFFCORR",  "NOEPHEMERIS",      "INVALIDIODE", "LOCKEDOUT",
        "LOWPOWER",     "OBSL2",      nullptr,        nullptr,            "NOIONOCORR",  "NOTUSED",
        "OBSL1",        "OBSE1",      "OBSL5",        "OBSE5",            "OBSB2",       "OBSB1",
        "OBSB3",        "NOSIGNALMATCH", "SUPPLEMENTARY"};
    const char* pc = nullptr;
    // Codes 14 and 15 hold null in the table and end up as UNKNOWN, like 27 to 98, which lie past
    // its end.
    if (code < sizeof kNames / sizeof kNames[0]) pc = kNames[code];
    else if (code == 99) pc = "NA";
    else if (code == 100) pc = "BAD_INTERGRITY";
    else if (code == 101) pc = "LOSSSOFLOCK";
    else if (code == 102) pc = "NOAMBIGUITY";
    return pc != nullptr ? pc : "UNKNOWN";
}

// System group of a tracking-status word: 0 GPS, 1 GLONASS, 2 Galileo,
// 3 BDS, 4 SBAS, 5 QZSS; -1 for none.
int SystemGroup(uint32_t status)
{
    static const int kGroups[] = {0, 1, 4, 2, 3, 5};
    // Bits 16 to 18 select the system. The table reorders them: field 2 is SBAS and gives group 4,
    // field 4 is BDS and gives group 3. Fields 6 and 7 give -1.
    const uint32_t f = (status >> 16) & 7u;
    return f < 6 ? kGroups[f] : -1;
}
// Bits 21 to 25, a value from 0 to 31 that has to be read together with the system group.
// 0x01200000 gives 9.
uint32_t SignalType(uint32_t status) { return (status >> 21) & 0x1Fu; }

bool In(unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; }

// ---- SATVIS ------------------------------------------------------------------

int WriteSatVis(int form, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    // Form 0 is binary, 1 is ASCII and any other value the abbreviated text.
    if (ArgsBad(data, length, port, out, outLen)) return LogResult_BadArg;
    const VisView v = Vis();
    const int n = v.Count();
    if (form == 0) {
        uint8_t body[12 + kVisMax * kVisEntrySize];
        const uint32_t head[3] = {v.Valid(), v.Almanac(), static_cast<uint32_t>(n)};
        memcpy(body, head, sizeof head);
        // Only the n entries in use are copied, and the length below counts only them, so the
        // unset rest of body is not sent: 10 entries give 12 + 400 = 412 bytes.
        memcpy(body + 12, v.p + 40, static_cast<size_t>(n) * kVisEntrySize);
        return AppendBinaryLog(out, outLen, port, v.Header(), 48, 0, body, 12 + kVisEntrySize * n, LogFill_KeepLatency);
    }
    static char text[kTextRoom];
    CLogText t(text, sizeof text);
    if (form == 1) {
        t.Printf("%s,%s,%ld,", TrueFalse(v.Valid()), TrueFalse(v.Almanac()), static_cast<long>(n));
        for (int i = 0; i < n; ++i) {
            const StVisEntry_t e = v.Entry(i);
            t.Printf("%d,%d,%ld,%.1lf,%.1lf,%.3lf,%.3lf,", e.usSatIndex, e.sGloFreq, static_cast<long>(e.uiHealth),
                     e.dElevation_deg, e.dAzimuth_deg, e.dDoppler1, e.dDoppler2);
        }
        if (!t.Ok()) return LogResult_BadArg;
        return AppendAsciiLog(out, outLen, port, v.Header(), "#SATVIS", text, t.Length(), true);
    }
    t.Printf("<\t%s %s %ld\r\n", TrueFalse(v.Valid()), TrueFalse(v.Almanac()), static_cast<long>(n));
    for (int i = 0; i < n; ++i) {
        const StVisEntry_t e = v.Entry(i);
        t.Printf("<\t\t%d %d %ld %.1lf %.1lf %.3lf %.3lf\r\n", e.usSatIndex, e.sGloFreq, static_cast<long>(e.uiHealth),
                 e.dElevation_deg, e.dAzimuth_deg, e.dDoppler1, e.dDoppler2);
    }
    if (!t.Ok()) return LogResult_BadArg;
    return AppendAbbrevLog(out, outLen, port, v.Header(), "SATVIS", text, t.Length());
}

// ---- SATVIS2 -----------------------------------------------------------------

#pragma pack(push, 1)
struct StSatVis2Entry_t {
    // Frequency and satellite stand in the opposite order to the visibility entry, so entries are
    // rebuilt field by field and not copied whole.
    int16_t  sGloFreq;
    uint16_t usSat;
    uint32_t uiHealth;
    double   dElevation_deg;
    double   dAzimuth_deg;
    double   dDoppler1;
    double   dDoppler2;
};
#pragma pack(pop)
static_assert(sizeof(StSatVis2Entry_t) == 40, "SATVIS2 entry is 40 bytes");

struct StSystemRange_t {
    uint32_t uiCode;
    unsigned uLo, uHi;
    int      iNumberOffset; // satellite number = index - offset
};
// Index ranges with both ends included. Galileo index 75 becomes 75 - 74 = 1 and BDS 161 becomes
// 1, while GPS and GLONASS keep their index. A satellite outside the four ranges, such as 62, is
// in no SATVIS2 message.
const StSystemRange_t kSatVis2Systems[] = {{0, 1, 37, 0}, {1, 38, 61, 0}, {5, 75, 110, 74}, {6, 161, 223, 160}};

int WriteSatVis2(int form, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    if (ArgsBad(data, length, port, out, outLen)) return LogResult_BadArg;
    const VisView v = Vis();
    const int n = v.Count();
    // Each pass writes one complete message, so a successful call gives four of them, and a system
    // without satellites still gets its message with count 0.
    for (const StSystemRange_t& sys : kSatVis2Systems) {
        StSatVis2Entry_t entries[kVisMax];
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const StVisEntry_t e = v.Entry(i);
            if (!In(e.usSatIndex, sys.uLo, sys.uHi)) continue;
            StSatVis2Entry_t& o = entries[m++];
            // The record holds the GLONASS channel raised by 7: a stored 5 becomes -2. Other
            // systems get 0, which the text forms take as no channel to print.
            o.sGloFreq = sys.uiCode == 1 ? static_cast<int16_t>(e.sGloFreq - 7) : 0;
            o.usSat = static_cast<uint16_t>(e.usSatIndex - sys.iNumberOffset);
            o.uiHealth = e.uiHealth;
            o.dElevation_deg = e.dElevation_deg;
            o.dAzimuth_deg = e.dAzimuth_deg;
            o.dDoppler1 = e.dDoppler1;
            o.dDoppler2 = e.dDoppler2;
        }
        int r;
        if (form == 0) {
            uint8_t body[16 + kVisMax * 40];
            const uint32_t head[4] = {sys.uiCode, v.Valid(), v.Almanac(), static_cast<uint32_t>(m)};
            memcpy(body, head, sizeof head);
            memcpy(body + 16, entries, static_cast<size_t>(m) * sizeof(StSatVis2Entry_t));
            r = AppendBinaryLog(out, outLen, port, v.Header(), 1043, 0, body, 16 + 40 * m, LogFill_KeepLatency);
        } else {
            static char text[kTextRoom];
            CLogText t(text, sizeof text);
            if (form == 1) {
                t.Printf("%s,%s,%s,%ld,", SystemName(sys.uiCode), TrueFalse(v.Valid()), TrueFalse(v.Almanac()),
                         static_cast<long>(m));
                for (int i = 0; i < m; ++i) {
                    const StSatVis2Entry_t& e = entries[i];
                    if (e.sGloFreq != 0)
                        t.Printf("%d+%d,%ld,%.1lf,%.1lf,%.3lf,%.3lf,", e.usSat, e.sGloFreq,
                                 static_cast<long>(e.uiHealth), e.dElevation_deg, e.dAzimuth_deg, e.dDoppler1,
                                 e.dDoppler2);
                    else
                        t.Printf("%d,%ld,%.1lf,%.1lf,%.3lf,%.3lf,", e.usSat, static_cast<long>(e.uiHealth),
                                 e.dElevation_deg, e.dAzimuth_deg, e.dDoppler1, e.dDoppler2);
                }
                if (!t.Ok()) return LogResult_BadArg;
                r = AppendAsciiLog(out, outLen, port, v.Header(), "#SATVIS2", text, t.Length(), true);
            } else {
                t.Printf("<\t%s %s %s %ld\r\n", SystemName(sys.uiCode), TrueFalse(v.Valid()), TrueFalse(v.Almanac()),
                         static_cast<long>(m));
                for (int i = 0; i < m; ++i) {
                    const StSatVis2Entry_t& e = entries[i];
                    // %+d writes the sign itself, so satellite 45 on channel -2 reads 45-2.
                    if (e.sGloFreq != 0)
                        t.Printf("<\t\t%d%+d %ld %.1lf %.1lf %.3lf %.3lf\r\n", e.usSat, e.sGloFreq,
                                 static_cast<long>(e.uiHealth), e.dElevation_deg, e.dAzimuth_deg, e.dDoppler1,
                                 e.dDoppler2);
                    else
                        t.Printf("<\t\t%d %ld %.1lf %.1lf %.3lf %.3lf\r\n", e.usSat, static_cast<long>(e.uiHealth),
                                 e.dElevation_deg, e.dAzimuth_deg, e.dDoppler1, e.dDoppler2);
                }
                if (!t.Ok()) return LogResult_BadArg;
                r = AppendAbbrevLog(out, outLen, port, v.Header(), "SATVIS2", text, t.Length());
            }
        }
        // A failure ends the call; the messages of earlier systems are not taken back.
        if (r != 0) return r;
    }
    return 0;
}

// ---- BESTSATS ----------------------------------------------------------------

#pragma pack(push, 1)
struct StBestSat_t {
    uint32_t uiSystem;
    int16_t  sGloFreq;
    uint16_t usSat;
    uint32_t uiStatus;
    uint32_t uiMask;
};
#pragma pack(pop)
static_assert(sizeof(StBestSat_t) == 16, "BESTSATS entry is 16 bytes");

// Searches by satellite index, before any numbering shift. The count is held to the array size, so
// a larger stored count is not followed past the end.
bool InList(const StDopRecord_t& dop, unsigned sat)
{
    const uint32_t n = dop.uiSatCount < PVT_MAX_CHANNELS ? dop.uiSatCount : PVT_MAX_CHANNELS;
    for (uint32_t i = 0; i < n; ++i)
        if (dop.auiSat[i] == sat) return true;
    return false;
}

// Takes each visible satellite, gathers its signals from the range epoch and keeps it if it passes
// the test at the end of the loop. slots must have room for kVisMax entries; the result is the
// number kept.
int BuildBestSats(StBestSat_t* slots)
{
    // The satellites of the solution: the best solution's list when the
    // best-solution record is kept, else the first PVT manager's.
    StDopRecord_t dop;
    memset(&dop, 0, sizeof dop);
    FillDopRecord(&dop, LogPrimaryPvtSet());
    const VisView v = Vis();
    const int nVis = v.Count();
    const int nObs = ObsCount();
    int k = 0;
    memset(&slots[0], 0, sizeof slots[0]);
    for (int i = 0; i < nVis && k < kVisMax; ++i) {
        const StVisEntry_t e = v.Entry(i);
        StBestSat_t& s = slots[k];
        // Slot k is a work area until the satellite is accepted. A rejected one leaves its values
        // there, so channel and mask start from 0 again; otherwise its bits would be added to the
        // next satellite's.
        s.sGloFreq = 0;
        s.uiMask = 0;
        bool bSeen = false;
        // No stop at the first match: a satellite can have several observations, one per signal,
        // and all of them add to the mask.
        for (int j = 0; j < nObs; ++j) {
            const StRangeObs_t& o = Epoch().astObs[j];
            if (o.usSatIndex != e.usSatIndex) continue;
            s.usSat = o.usSatIndex;
            bSeen = true;
            const uint32_t t = SignalType(o.uiTrackStatus);
            switch (SystemGroup(o.uiTrackStatus)) {
            case 0:
                s.uiSystem = 0;
                s.uiStatus = 0;
                // Signal types 0, 9 and 14 add 1, 2 and 4, so a satellite seen on types 0 and 9
                // gets mask 3. The bits are added, not or-ed, which relies on one observation per
                // signal.
                s.uiMask += t == 0 ? 1u : t == 9 ? 2u : t == 14 ? 4u : 0u;
                break;
            case 1:
                s.uiSystem = 1;
                s.uiStatus = 0;
                s.sGloFreq = e.sGloFreq;
                s.uiMask += t == 0 ? 1u : t == 5 ? 2u : 0u;
                break;
            case 2:
                s.uiSystem = 5;
                s.uiStatus = 0;
                s.usSat = static_cast<uint16_t>(o.usSatIndex - 74);
                s.uiMask += (t == 1 || t == 2) ? 1u : t == 12 ? 2u : t == 17 ? 4u : 0u;
                break;
            case 3:
                s.uiSystem = 6;
                s.uiStatus = 0;
                s.usSat = static_cast<uint16_t>(o.usSatIndex - 160);
                s.uiMask += t == 0 ? 1u : t == 17 ? 2u : t == 21 ? 4u : 0u;
                break;
            default: break;
            }
        }
        // The satellite must have been observed. GLONASS indexes 38 to 61 then pass without a look
        // at the solution list, while the others must be in it. The raw index is tested, since
        // s.usSat may already be shifted.
        if (bSeen && (In(e.usSatIndex, 38, 61) || InList(dop, e.usSatIndex))) {
            ++k;
            // The next slot is cleared as it comes into use; after the 200th there is no next one.
            if (k < kVisMax) memset(&slots[k], 0, sizeof slots[k]);
        }
    }
    return k;
}

int WriteBestSats(int form, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    if (ArgsBad(data, length, port, out, outLen)) return LogResult_BadArg;
    StBestSat_t slots[kVisMax];
    const int n = BuildBestSats(slots);
    // The header, and so the time, comes from the range epoch, not from the visibility record that
    // SATVIS uses.
    const OEM4_BINARY_HEADER* h = EpochHeader();
    if (form == 0) {
        uint8_t body[4 + kVisMax * 16];
        const uint32_t uiN = static_cast<uint32_t>(n);
        memcpy(body, &uiN, 4);
        memcpy(body + 4, slots, static_cast<size_t>(n) * sizeof(StBestSat_t));
        return AppendBinaryLog(out, outLen, port, h, 1194, 0, body, 4 + 16 * n, LogFill_KeepLatency);
    }
    static char text[kTextRoom];
    CLogText t(text, sizeof text);
    t.Printf(form == 1 ? "%ld," : "<\t%ld\r\n", static_cast<long>(n));
    for (int i = 0; i < n; ++i) {
        const StBestSat_t& s = slots[i];
        if (form == 1) {
            if (s.sGloFreq != 0)
                t.Printf("%s,%d+%d,%s,%08x,", SystemName(s.uiSystem), s.usSat, s.sGloFreq, StatusName(s.uiStatus),
                         s.uiMask);
            else
                t.Printf("%s,%d,%s,%08x,", SystemName(s.uiSystem), s.usSat, StatusName(s.uiStatus), s.uiMask);
        } else {
            if (s.sGloFreq != 0)
                t.Printf("<\t\t%s %d+%d %s %08x\r\n", SystemName(s.uiSystem), s.usSat, s.sGloFreq,
                         StatusName(s.uiStatus), s.uiMask);
            else
                t.Printf("<\t\t%s %d %s %08x\r\n", SystemName(s.uiSystem), s.usSat, StatusName(s.uiStatus), s.uiMask);
        }
    }
    if (!t.Ok()) return LogResult_BadArg;
    if (form == 1) return AppendAsciiLog(out, outLen, port, h, "#BESTSATS", text, t.Length(), true);
    return AppendAbbrevLog(out, outLen, port, h, "BESTSATS", text, t.Length());
}

// ---- TRACKSTAT ---------------------------------------------------------------

#pragma pack(push, 1)
struct StTrackEntry_t {
    uint16_t usSat;
    uint16_t usFreq;
    uint32_t uiStatus;
    double   dPsr_m;
    float    fDoppler;
    float    fCn0;
    float    fLockTime_s;
    float    fResidual;
    uint32_t uiReject;
    float    fWeight;
};
#pragma pack(pop)
static_assert(sizeof(StTrackEntry_t) == 40, "TRACKSTAT entry is 40 bytes");

// Numbering of TRACKSTAT: GLONASS 38 becomes 65 and BDS 161 becomes 1, while GPS stays. GPS 1 and
// BDS 1 thus share a number, and the system bits in uiStatus tell them apart. An index outside
// these ranges goes out unchanged.
uint16_t TrackSatNumber(unsigned sat)
{
    if (In(sat, 1, 37)) return static_cast<uint16_t>(sat);
    if (In(sat, 161, 223)) return static_cast<uint16_t>(sat - 160);
    if (In(sat, 38, 61)) return static_cast<uint16_t>(sat + 27);
    if (In(sat, 75, 110)) return static_cast<uint16_t>(sat - 64);
    return static_cast<uint16_t>(sat);
}

int WriteTrackStat(bool binary, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    if (ArgsBad(data, length, port, out, outLen)) return LogResult_BadArg;
    StPositionStatus_t pos;
    memset(&pos, 0, sizeof pos);
    FillPositionRecord(&pos, LogPrimaryPvtSet());
    const uint32_t uiSol = pos.ucExtStatus;
    const uint32_t uiType = pos.uiPosType;
    const float fCutoff = LogElevationCutoff_deg();
    const int n = ObsCount();
    StTrackEntry_t entries[MAX_RANGE_OBS];
    for (int i = 0; i < n; ++i) {
        const StRangeObs_t& o = Epoch().astObs[i];
        StTrackEntry_t& e = entries[i];
        // Fields that are not copied below go out as 0 instead of whatever was on the stack.
        memset(&e, 0, sizeof e);
        e.usSat = TrackSatNumber(o.usSatIndex);
        e.usFreq = o.usGloFreq;
        e.uiStatus = o.uiTrackStatus;
        e.dPsr_m = o.dPsr;
        e.fDoppler = o.fDoppler;
        e.fCn0 = o.fCn0;
        e.fLockTime_s = o.fLockTime;
    }
    const OEM4_BINARY_HEADER* h = EpochHeader();
    if (binary) {
        static uint8_t body[16 + MAX_RANGE_OBS * 40];
        const uint32_t head[4] = {uiSol, uiType, 0, static_cast<uint32_t>(n)};
        memcpy(body, head, sizeof head);
        // The cutoff is a float and goes over the third word, which held 0. Stored through head it
        // would be converted to an integer, 12.5 to 12, instead of keeping its bits.
        memcpy(body + 8, &fCutoff, 4);
        memcpy(body + 16, entries, static_cast<size_t>(n) * sizeof(StTrackEntry_t));
        return AppendBinaryLog(out, outLen, port, h, 83, 0, body, 16 + 40 * n, LogFill_KeepLatency);
    }
    static char text[kTextRoom];
    CLogText t(text, sizeof text);
    t.Printf("%s,%s,%.1lf,%ld,", Text(GetSolutionStatus(uiSol)), Text(GetPostype_QT820(uiType)),
             static_cast<double>(fCutoff), static_cast<long>(n));
    for (int i = 0; i < n; ++i) {
        const StTrackEntry_t& e = entries[i];
        t.Printf("%d,%d,%08x,%.3lf,%.6lf,%.3f,%.3f,%.1f,%.3f,%d,", e.usSat, e.usFreq, e.uiStatus, e.dPsr_m,
                 static_cast<double>(e.fDoppler), static_cast<double>(e.fCn0), static_cast<double>(e.fLockTime_s),
                 static_cast<double>(e.fWeight), static_cast<double>(e.fResidual), static_cast<int>(e.uiReject));
    }
    if (!t.Ok()) return LogResult_BadArg;
    return AppendAsciiLog(out, outLen, port, h, "#TRACKSTAT", text, t.Length(), true);
}

// ---- GSV ---------------------------------------------------------------------

struct StGsvSystem_t {
    unsigned    uLo, uHi;
    int         iNumberOffset; // printed number = index - offset
    const char* pcTalker;      // with per-system talkers
    // Four satellites go in a sentence, so a limit of 4 allows 16 satellites and 8 allows 32.
    int         iMaxSentences;
};
// A negative offset raises the number: GLONASS 38 prints as 38 + 27 = 65, while BDS 161 prints as
// 1.
const StGsvSystem_t kGsvSystems[] = {
    {1, 37, 0, "$GPGSV", 4}, {38, 61, -27, "$GLGSV", 4}, {75, 110, 74, "$GAGSV", 4}, {161, 223, 160, "$BDGSV", 8}};
constexpr int kGsvListedPositions = 70;

// Joins two sources by satellite index: signal strength comes from the observation, elevation and
// azimuth from the visibility record. The list follows the order of the observations, and a
// satellite without a visibility entry is left out.
void BuildGsvList(StGsvList_t* list)
{
    list->uiCount = 0;
    const VisView v = Vis();
    const int nVis = v.Count();
    const int nObs = ObsCount();
    for (int j = 0; j < nObs; ++j) {
        const StRangeObs_t& o = Epoch().astObs[j];
        const uint32_t t = SignalType(o.uiTrackStatus);
        // Without this filter a satellite would be listed again for each further signal. Type 0
        // passes for any system, and Galileo also passes with type 1 or 2.
        if (!(t == 0 || (In(o.usSatIndex, 75, 110) && (t == 1 || t == 2)))) continue;
        for (int i = 0; i < nVis && list->uiCount < ZOL_GSV_MAX_SATS; ++i) {
            const StVisEntry_t e = v.Entry(i);
            if (e.usSatIndex != o.usSatIndex) continue;
            StGsvSat_t& s = list->astSat[list->uiCount++];
            s.usSatIndex = o.usSatIndex;
            s.fElevation_deg = static_cast<float>(e.dElevation_deg);
            s.fAzimuth_deg = static_cast<float>(e.dAzimuth_deg);
            s.fCn0 = o.fCn0;
        }
    }
}

} // namespace

// Sorts list positions by system, then writes each system's sentences of up to four satellites.
// With talkerPerSystem 0 every sentence starts with $GPGSV; otherwise each system uses its own
// talker.
int WriteGsvSentences(const StGsvList_t* list, int talkerPerSystem, char* out, int* outLen)
{
    if (list == nullptr || out == nullptr || outLen == nullptr || *outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM)
        return LogResult_BadArg;
    const int nList = static_cast<int>(list->uiCount < static_cast<uint32_t>(kGsvListedPositions)
                                           ? list->uiCount
                                           : static_cast<uint32_t>(kGsvListedPositions));
    // Each system's satellites in list order. A system with more satellites
    // than its sentences hold announces only those it sends, so the counts
    // in every sentence agree with the fields that follow.
    int aiPos[4][kGsvListedPositions];
    int aiCount[4] = {0, 0, 0, 0};
    for (int i = 0; i < nList; ++i) {
        const unsigned sat = list->astSat[i].usSatIndex;
        for (int s = 0; s < 4; ++s)
            if (In(sat, kGsvSystems[s].uLo, kGsvSystems[s].uHi) && aiCount[s] < kGsvSystems[s].iMaxSentences * 4)
                aiPos[s][aiCount[s]++] = i;
    }
    // With two-digit numbers, elevations and strengths a full sentence takes 13 characters of head
    // and 4 * 13 of satellite fields, 65 in all.
    char line[128];
    if (aiCount[0] + aiCount[1] + aiCount[2] + aiCount[3] == 0) {
        // With nothing to report one sentence still goes out: $GPGSV,1,1,00 and four commas.
        int n = snprintf(line, sizeof line, "$GPGSV,%1d,%1d,%02d%s", 1, 1, 0, ",,,,");
        return AppendNmeaSentence(out, outLen, line, n);
    }
    for (int s = 0; s < 4; ++s) {
        const int iSats = aiCount[s];
        if (iSats == 0) continue;
        // Rounds up: 9 satellites give 9 / 4 = 2 and one more for the remainder, so 3.
        const int iSentences = iSats / 4 + (iSats % 4 != 0 ? 1 : 0);
        const char* pcTalker = (s == 0 || talkerPerSystem == 0) ? "$GPGSV" : kGsvSystems[s].pcTalker;
        for (int k = 0; k < iSentences; ++k) {
            CLogText t(line, sizeof line);
            t.Printf("%s,%1d,%1d,%02d", pcTalker, iSentences, k + 1, iSats);
            // Sentence k takes positions 4k to 4k + 3. With 9 satellites the third sentence holds
            // position 8 only and is not padded.
            for (int f = 4 * k; f < iSats && f < 4 * k + 4; ++f) {
                const StGsvSat_t& g = list->astSat[aiPos[s][f]];
                // The casts cut off fractions, so an elevation of 45.9 prints as 45.
                t.Printf(",%02d,%02d,%03d,%02d", static_cast<int>(g.usSatIndex) - kGsvSystems[s].iNumberOffset,
                         static_cast<int>(g.fElevation_deg), static_cast<int>(g.fAzimuth_deg),
                         static_cast<int>(g.fCn0));
            }
            if (!t.Ok()) return LogResult_BadArg;
            const int r = AppendNmeaSentence(out, outLen, line, t.Length());
            if (r != 0) return r;
        }
    }
    return 0;
}

#define ZOL_SAT_HANDLER(fn, call)                                                                                  \
    int fn(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*)   \
    {                                                                                                             \
        return call;                                                                                              \
    }

ZOL_SAT_HANDLER(Log_SATVISB, WriteSatVis(0, data, length, port, out, outLen))
ZOL_SAT_HANDLER(Log_SATVISA, WriteSatVis(1, data, length, port, out, outLen))
ZOL_SAT_HANDLER(Log_SATVIS, WriteSatVis(2, data, length, port, out, outLen))
ZOL_SAT_HANDLER(Log_SATVIS2B, WriteSatVis2(0, data, length, port, out, outLen))
ZOL_SAT_HANDLER(Log_SATVIS2A, WriteSatVis2(1, data, length, port, out, outLen))
ZOL_SAT_HANDLER(Log_SATVIS2, WriteSatVis2(2, data, length, port, out, outLen))
ZOL_SAT_HANDLER(Log_BESTSATSB, WriteBestSats(0, data, length, port, out, outLen))
ZOL_SAT_HANDLER(Log_BESTSATSA, WriteBestSats(1, data, length, port, out, outLen))
ZOL_SAT_HANDLER(Log_BESTSATS, WriteBestSats(2, data, length, port, out, outLen))
ZOL_SAT_HANDLER(Log_TRACKSTATB, WriteTrackStat(true, data, length, port, out, outLen))
ZOL_SAT_HANDLER(Log_TRACKSTATA, WriteTrackStat(false, data, length, port, out, outLen))

int Log_GNGSV(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    if (out == nullptr || outLen == nullptr) return 0;
    static StGsvList_t s_stList;
    // The static list keeps the last call's count, so without this a bad record would repeat old
    // satellites.
    s_stList.uiCount = 0;
    // A bad record gives the sentences of an empty list.
    if (data != nullptr && length >= 0) BuildGsvList(&s_stList);
    return WriteGsvSentences(&s_stList, LogNmeaTalker(), out, outLen);
}

namespace {

// One SATCLOCK entry (24 bytes).
struct StSatClockEntry_t {
    uint32_t uiSat;
    int32_t iClock;   // 0.1 ns
    double dZero1;
    double dZero2;
};
static_assert(sizeof(StSatClockEntry_t) == 24, "SATCLOCK entry is 24 bytes");

// Three blocks go out, each with at most PPS_TIME_RESULT_SATS satellites, so arrays of this size
// hold every entry.
constexpr int kSatClockMax = 3 * PPS_TIME_RESULT_SATS;

// The entries of the time solution's GPS, GLONASS and BDS blocks (Galileo is
// left out), while the satellite-clock output is enabled.
uint32_t SatClockEntries(StSatClockEntry_t* e)
{
    // Disabled output is not an error: the log still goes out, with count 0.
    if (LogSatClockEnabled() == 0) return 0;
    const int32_t add = LogSatClockAddend();
    const StPpsTimeResult_t& result = *LogPpsTimeResult();
    uint32_t n = 0;
    const struct {
        int block;
        // Added to the index stored in the block: index 5 in the GLONASS block goes out as 67.
        uint32_t shift;
    } kBlocks[] = {{0, 0}, {1, 62}, {3, 39}}; // GPS, GLONASS, BDS
    for (const auto& b : kBlocks) {
        const StPpsTimeSystem_t& sys = result.astSys[b.block];
        const int used = sys.usUsed < PPS_TIME_RESULT_SATS ? sys.usUsed : PPS_TIME_RESULT_SATS;
        for (int i = 0; i < used && n < static_cast<uint32_t>(kSatClockMax); ++i) {
            e[n].uiSat = sys.astSat[i].usSatIndex + b.shift;
            // The same addend goes to every satellite, in the unit of iClock: 120 + 30 = 150 is
            // 15.0 ns.
            e[n].iClock = sys.astSat[i].iClock + add;
            e[n].dZero1 = 0.0;
            e[n].dZero2 = 0.0;
            ++n;
        }
    }
    return n;
}

} // namespace

int Log_SATCLOCKB(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                  const StLogTypeEntry_t*)
{
    // Bad data is reported as LogResult_Nothing, but a missing output, tested second, returns 0
    // with nothing written.
    if (data == nullptr || length < 0) return LogResult_Nothing;
    if (out == nullptr || port == nullptr || outLen == nullptr) return 0;
    static uint8_t body[4 + sizeof(StSatClockEntry_t) * kSatClockMax];
    StSatClockEntry_t entries[kSatClockMax];
    const uint32_t n = SatClockEntries(entries);
    memcpy(body, &n, 4);
    // Only the n filled entries are copied and sent: 10 give 4 + 240 = 244 bytes.
    memcpy(body + 4, entries, sizeof(StSatClockEntry_t) * n);
    return AppendBinaryLog(out, outLen, port, EpochHeader(), 11410, 0, body, static_cast<int>(4 + 24 * n),
                           LogFill_KeepLatency);
}

int Log_SATCLOCKA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                  const StLogTypeEntry_t*)
{
    if (data == nullptr || length < 0) return LogResult_Nothing;
    if (out == nullptr || port == nullptr || outLen == nullptr) return 0;
    StSatClockEntry_t entries[kSatClockMax];
    const uint32_t n = SatClockEntries(entries);
    // An entry needs at most 36 characters with both last values at 0.000, under the 48 reserved.
    // len therefore stays inside text, which the subtraction in the loop relies on; wider values
    // or formats need this size worked out again.
    static char text[16 + kSatClockMax * 48];
    int len = snprintf(text, sizeof text, "%ld,", static_cast<long>(n));
    for (uint32_t i = 0; i < n; ++i)
        len += snprintf(text + len, sizeof text - static_cast<size_t>(len), "%d,%d,%.3f,%.3f,",
                        static_cast<int>(entries[i].uiSat), entries[i].iClock, entries[i].dZero1, entries[i].dZero2);
    return AppendAsciiLog(out, outLen, port, EpochHeader(), "#SATCLOCK", text, len, true);
}
