// Range logs of both antennas (binary, ASCII, abbreviated), the OBSV logs in
// the receiver-status layout, BASESTATIONB, the CCPRO sentences, the base
// range and reference-station logs of the correction decoder and the two
// baseband measurement-quality blocks.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "logs/navdata/ObsLogs.h"
#include "gnss/constants/GnssConstants.h"
#include "logs/navdata/navlog/NavLogFields.h"
#include "logs/navdata/obs/ObsLogCommon.h"
#include "osal/osal.h"
#include "common/util/ByteOrder.h"

using namespace obslog;

namespace {

// Turns observation epochs, the base record and the baseband quality blocks into log messages and
// appends them to the output behind *outLen. The RANGE family first builds a complete binary
// message with BuildRangeBinary, which flips signs and renumbers satellites; the binary, ASCII and
// abbreviated writers then work from that message. BASERANGE builds its message from the decoder's
// record instead and shares those writers. The other logs read their sources directly and fill in
// their own headers. Static message and text buffers are reused between calls, so the handlers
// must not run at the same time.
constexpr int kTextRoom = 48 * 1024;
// Passed in as a message number but not sent: BuildRangeBinary sends 43 and sets the low bit of
// the message type instead.
constexpr uint16_t kRangeHeaderSecondary = 11603;

const OEM4_BINARY_HEADER& Template()
{
    static const OEM4_BINARY_HEADER kZero = {};
    const OEM4_BINARY_HEADER* t = NavLogs_Sources().pstTemplate;
    return t != nullptr ? *t : kZero;
}

const StRangeEpoch_t* Epoch(bool secondary)
{
    const StObsLogSources_t& s = ObsLogs_Sources();
    return secondary ? s.pstSecondary : s.pstPrimary;
}

// Range message of an antenna built into msg; 0, 1 (no epoch) or 2.
int BuildRange(bool secondary, uint16_t msgId, const void* data, int length, StLogOutPort_t* port, char* out,
               int* outLen, StRangeEpoch_t* msg, int* msgLen)
{
    if (CheckNavHandlerArgs(data, length, port, out, outLen) != 0) return LogResult_BadArg;
    const StRangeEpoch_t* e = Epoch(secondary);
    if (e == nullptr) return LogResult_Nothing;
    return BuildRangeBinary(e, static_cast<int>(sizeof(*e)), msg, msgLen, msgId) == 0 ? 0 : LogResult_Nothing;
}

// "%d,%d,%.3lf,%.3f,%.6lf,%.3f,%.3f,%.1f,%.3f,%08x" fields of one entry
// with the separator between them.
bool PrintRangeEntry(CLogText& t, const StRangeObs_t& o, char sep, const char* lead, const char* tail)
{
    return t.Printf("%s%d%c%d%c%.3lf%c%.3f%c%.6lf%c%.3f%c%.3f%c%.1f%c%.3f%c%08x%s", lead, o.usSatIndex, sep,
                    o.usGloFreq, sep, o.dPsr, sep, static_cast<double>(o.fPsrStd), sep, o.dAdr, sep,
                    static_cast<double>(o.fAdrStd), sep, static_cast<double>(o.fDoppler), sep,
                    static_cast<double>(o.fCn0), sep, static_cast<double>(o.fLockTime), sep, o.uiTrackStatus,
                    tail);
}

int RangeAscii(const StRangeEpoch_t& msg, const char* name, int latency, StLogOutPort_t* port, char* out,
               int* outLen)
{
    // Static to keep 48 KB off the stack, so two calls must not overlap.
    static char text[kTextRoom];
    CLogText t(text, sizeof(text));
    const uint32_t n = ObsCount(&msg);
    t.Printf("%ld,", static_cast<long>(n));
    for (uint32_t i = 0; i < n; ++i) PrintRangeEntry(t, msg.astObs[i], ',', "", ",");
    // The print calls are not checked one by one; Ok covers them together, and a failed text is
    // dropped whole rather than sent in part.
    if (!t.Ok()) return LogResult_BadArg;
    OEM4_BINARY_HEADER h;
    memcpy(&h, &msg.stHeader, sizeof(h));
    return AppendAsciiLogAt(out, outLen, port, &h, name, t.Data(), t.Length(), true, latency, NavLogs_NowMs()) == 0
               ? 0
               : LogResult_BadArg;
}

int RangeAbbrev(const StRangeEpoch_t& msg, const char* name, int latency, StLogOutPort_t* port, char* out,
                int* outLen)
{
    static char text[kTextRoom];
    CLogText t(text, sizeof(text));
    const uint32_t n = ObsCount(&msg);
    t.Printf("<\t%ld\r\n", static_cast<long>(n));
    for (uint32_t i = 0; i < n; ++i) PrintRangeEntry(t, msg.astObs[i], ' ', "<\t\t", "\r\n");
    if (!t.Ok()) return LogResult_BadArg;
    OEM4_BINARY_HEADER h;
    memcpy(&h, &msg.stHeader, sizeof(h));
    return AppendAbbrevLogAt(out, outLen, port, &h, name, t.Data(), t.Length(), latency, NavLogs_NowMs()) == 0
               ? 0
               : LogResult_BadArg;
}

// The writer gets a copy, so msg stays as built; *outLen moves on only when the write succeeded.
int RangeBinary(const StRangeEpoch_t& msg, int msgLen, StLogOutPort_t* port, char* out, int* outLen)
{
    int n = 0;
    StRangeEpoch_t copy = msg;
    if (WriteBinaryLogSized(&copy, msgLen, port, out + *outLen, ZOL_LOG_OUT_ROOM - *outLen, &n) != 0)
        return LogResult_BadArg;
    *outLen += n;
    return 0;
}

enum ERangeForm_t { Form_B, Form_A, Form_Abbrev };

// The secondary antenna sends the same layout as message 6005 instead of 43. A result other than 0
// from BuildRange, such as no epoch, is passed on before a writer touches the output.
int RangeLog(bool secondary, int form, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    static StRangeEpoch_t msg;
    int msgLen = 0;
    const uint16_t id = secondary ? 6005 : 43;
    int r = BuildRange(secondary, id, data, length, port, out, outLen, &msg, &msgLen);
    if (r != 0) return r;
    switch (form) {
    case Form_B: return RangeBinary(msg, msgLen, port, out, outLen);
    case Form_A: return RangeAscii(msg, secondary ? "#RANGEH" : "#RANGE", LogLatency_Now, port, out, outLen);
    default: return RangeAbbrev(msg, secondary ? "RANGEH" : "RANGE", LogLatency_Now, port, out, outLen);
    }
}

// ---- OBSV ----------------------------------------------------------------------

#pragma pack(push, 1)
struct StObsvObs_t {
    // Packed record copied byte for byte into the body, so order and widths here are the message
    // layout, and 40 is the stride used in ObsvLog.
    uint16_t usGloFreq;
    uint16_t usSat;
    double   dPsr;
    double   dAdr;
    // Deviation times 100 with the fraction cut: 0.256 m becomes 25.
    uint16_t usPsrStd;
    uint16_t usAdrStd;
    float    fDoppler;
    uint16_t usCn0;
    uint16_t usReserved;
    float    fLockTime;
    uint32_t uiStatus;
};
#pragma pack(pop)
static_assert(sizeof(StObsvObs_t) == 40, "OBSV observation is 40 bytes");
static_assert(offsetof(StObsvObs_t, usPsrStd) == 20, "OBSV observation layout");
static_assert(offsetof(StObsvObs_t, fDoppler) == 24, "OBSV observation layout");
static_assert(offsetof(StObsvObs_t, fLockTime) == 32, "OBSV observation layout");

// Scaled deviations and C/N0: truncated to 16 bits as the record holds them.
uint16_t Scaled16(double v)
{
    if (!std::isfinite(v) || v <= 0.0) return 0;
    // The upper limit keeps the cast to uint32_t defined. Below it the low 16 bits remain, so
    // 70000 gives 4464.
    return v >= 4294967295.0 ? 0xFFFF : static_cast<uint16_t>(static_cast<uint32_t>(v));
}

int ObsvLog(bool secondary, bool binary, const void* data, int length, StLogOutPort_t* port, char* out,
            int* outLen, const StLogTypeEntry_t* entry)
{
    // entry is required here, unlike in RangeLog, because the message number and the log name come
    // from it.
    if (CheckNavHandlerArgs(data, length, port, out, outLen) != 0 || entry == nullptr) return LogResult_BadArg;
    const StRangeEpoch_t* e = Epoch(secondary);
    if (e == nullptr) return LogResult_Nothing;
    const uint32_t n = ObsCount(e);
    static uint8_t body[4 + 40 * MAX_RANGE_OBS];
    memcpy(body, &n, 4);
    for (uint32_t i = 0; i < n; ++i) {
        const StRangeObs_t& o = e->astObs[i];
        StObsvObs_t v = {};
        v.usGloFreq = o.usGloFreq;
        // Internal numbers become numbers within the system: BeiDou 161 and Galileo 75 become 1,
        // and 33 under GPS becomes 193.
        int sat = o.usSatIndex;
        switch (InternalSystem(o.uiTrackStatus)) {
        case Sys_Bds: sat -= 160; break;
        case Sys_Gal: sat -= 74; break;
        case Sys_Gps:
            if (sat >= 33 && sat <= 37) sat += 160;
            break;
        default: break;
        }
        v.usSat = static_cast<uint16_t>(sat);
        v.dPsr = o.dPsr;
        v.dAdr = -o.dAdr;
        v.usPsrStd = Scaled16(static_cast<double>(o.fPsrStd) * 100.0);
        v.usAdrStd = Scaled16(static_cast<double>(o.fAdrStd) * 10000.0);
        v.fDoppler = o.fDoppler;
        v.usCn0 = Scaled16(static_cast<double>(o.fCn0) * 100.0);
        v.fLockTime = o.fLockTime;
        v.uiStatus = o.uiTrackStatus;
        memcpy(body + 4 + 40 * i, &v, sizeof(v));
    }
    const int bodyLen = static_cast<int>(4 + 40 * n);
    StVmrZolHeader_t zero = {};
    // Header copied from the receiver status, or zeros without one, so setting the number and
    // length does not touch the shared one.
    StVmrZolHeader_t status = NavLogs_Sources().pstStatus != nullptr ? *NavLogs_Sources().pstStatus : zero;
    status.usMsgId = static_cast<uint16_t>(entry->uiMsgId);
    status.usMsgLen = static_cast<uint16_t>(bodyLen);
    if (binary)
        return AppendShortBinaryLog(out, outLen, &status, static_cast<uint16_t>(entry->uiMsgId), body, bodyLen) == 0
                   ? 0
                   : LogResult_BadArg;
    static char text[kTextRoom];
    CLogText t(text, sizeof(text));
    t.Printf("%d,", static_cast<int>(n));
    for (uint32_t i = 0; i < n; ++i) {
        StObsvObs_t v;
        // The text is printed from the finished records, so both forms show the same scaled
        // integers and satellite numbers.
        memcpy(&v, body + 4 + 40 * i, sizeof(v));
        t.Printf("%d,%d,%.3lf,%.6lf,%d,%d,%.3f,%d,%d,%.3f,%08x,", v.usGloFreq, v.usSat, v.dPsr, v.dAdr, v.usPsrStd,
                 v.usAdrStd, static_cast<double>(v.fDoppler), v.usCn0, v.usReserved,
                 static_cast<double>(v.fLockTime), v.uiStatus);
    }
    if (!t.Ok()) return LogResult_BadArg;
    t.TrimComma();
    char name[33];
    memcpy(name, entry->szName, 32);
    name[32] = '\0';
    return AppendStatusLogAt(out, outLen, &status, name, t.Data(), t.Length(), LogCheck_Crc32, 1, NavLogs_NowMs()) ==
                   0
               ? 0
               : LogResult_BadArg;
}

// ---- CCPRO ---------------------------------------------------------------------

struct StCcproRow_t {
    int         iSys;
    // Two signal types that share the row; a row for one type repeats it.
    uint8_t     aucTypes[2];
    const char* pcCode;
    char        cLetter;
    double      dWavelength; // 0: GLONASS L1, -1: GLONASS L2
    int         iSelector;   // -1: always
};

// No signal type appears in two rows of one system, so the search in Log_CCPRO finds at most one.
// A row with a selector is sent only while the selector equals it: with 6, GPS type 0 goes out and
// type 14, which needs 10, does not.
const StCcproRow_t kCcproRows[] = {
    {Sys_Gps, {0, 0}, "L1", 'C', kWlL1, 6},        {Sys_Gps, {3, 11}, "L1C", 'C', kWlL1, -1},
    {Sys_Gps, {5, 9}, "L2C", 'C', kWlL2, 8},       {Sys_Gps, {17, 17}, "L2C", 'C', kWlL2, 9},
    {Sys_Gps, {14, 14}, "L5", 'P', kWlL5, 10},     {Sys_Glo, {0, 0}, "L1", 'C', 0.0, -1},
    {Sys_Glo, {1, 5}, "L2", 'I', -1.0, -1},        {Sys_Gal, {1, 2}, "E1", 'Q', kWlL1, -1},
    {Sys_Gal, {12, 12}, "E5a", 'Q', kWlL5, -1},    {Sys_Gal, {17, 17}, "E5b", 'Q', kWlE5b, -1},
    {Sys_Bds, {0, 0}, "B1I", 'C', kWlB1I, 1},      {Sys_Bds, {8, 8}, "B1C", 'C', kWlL1, -1},
    {Sys_Bds, {12, 12}, "B2a", 'C', kWlL5, -1},    {Sys_Bds, {17, 17}, "B2I", 'C', kWlE5b, 4},
    {Sys_Bds, {21, 21}, "B3I", 'C', kWlB3I, 5},
};

} // namespace

// Copies an epoch into out and turns it into the published message. out has no size argument and
// must hold the header, the count and n entries; length is checked only for being negative. The
// source keeps its own signs and numbers unless out overlaps it, which memmove permits.
int BuildRangeBinary(const StRangeEpoch_t* src, int length, void* out, int* outLen, uint16_t msgId)
{
    if (src == nullptr || out == nullptr || outLen == nullptr || length < 0) return LogResult_BadArg;
    StRangeEpoch_t* m = static_cast<StRangeEpoch_t*>(out);
    const uint32_t n = ObsCount(src);
    const size_t bytes = sizeof(StRangeEpochHeader_t) + 4 + sizeof(StRangeObs_t) * n;
    memmove(m, src, bytes);
    // The bounded count replaces the stored one, so the message does not announce more entries
    // than were copied.
    m->uiObsCount = n;
    m->stHeader.ucHeaderLen = 28;
    m->stHeader.usMsgLen = static_cast<uint16_t>(4 + 44 * n);
    if (msgId == kRangeHeaderSecondary) {
        m->stHeader.usMsgId = 43;
        m->stHeader.ucMsgType |= 1;
    } else {
        m->stHeader.usMsgId = msgId;
    }
    // Milliseconds between the epoch's time stamp and now, low 16 bits: a stamp of 100000 sent at
    // 100035 gives 35.
    m->stHeader.usReserved = static_cast<uint16_t>(NavLogs_NowMs() - m->stHeader.uiTimeStamp_ms);
    int offsets[4];
    PrnOffsets(offsets);
    for (uint32_t i = 0; i < n; ++i) {
        // The published form: accumulated Doppler and Doppler positive for
        // an approaching satellite; the record holds both with the range
        // rate's sign.
        m->astObs[i].dAdr = -m->astObs[i].dAdr;
        m->astObs[i].fDoppler = -m->astObs[i].fDoppler;
        ConvertPrn(&m->astObs[i], offsets);
    }
    *outLen = static_cast<int>(bytes);
    return 0;
}

ZOL_NAV_HANDLER(Log_RANGEB) { (void)entry; return RangeLog(false, Form_B, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_RANGEA) { (void)entry; return RangeLog(false, Form_A, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_RANGE) { (void)entry; return RangeLog(false, Form_Abbrev, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_RANGEHB) { (void)entry; return RangeLog(true, Form_B, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_RANGEHA) { (void)entry; return RangeLog(true, Form_A, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_RANGEH) { (void)entry; return RangeLog(true, Form_Abbrev, data, length, port, out, outLen); }

ZOL_NAV_HANDLER(Log_OBSVMA) { return ObsvLog(false, false, data, length, port, out, outLen, entry); }
ZOL_NAV_HANDLER(Log_OBSVMB) { return ObsvLog(false, true, data, length, port, out, outLen, entry); }
ZOL_NAV_HANDLER(Log_OBSVHA) { return ObsvLog(true, false, data, length, port, out, outLen, entry); }
ZOL_NAV_HANDLER(Log_OBSVHB) { return ObsvLog(true, true, data, length, port, out, outLen, entry); }

ZOL_NAV_HANDLER(Log_BASESTATIONB)
{
    (void)entry;
    if (CheckNavHandlerArgs(data, length, port, out, outLen) != 0) return LogResult_BadArg;
    const StObsLogSources_t& s = ObsLogs_Sources();
    // The base list comes first; the primary antenna's epoch stands in when there is none.
    const StRangeEpoch_t* list = s.pstBaseList != nullptr ? s.pstBaseList : s.pstPrimary;
    if (list == nullptr) return LogResult_Nothing;
    OEM4_BINARY_HEADER h = Template();
    // Another time status ends the call with 0 and no output, so it does not count as an error.
    if (h.ucTimeStatus != 160) return 0;
    h.ucHeaderLen = 28;
    h.usMsgId = 6002;
    h.ucMsgType = 0;
    h.usMsgLen = static_cast<uint16_t>(sizeof(StBaseObsEpoch_t));
    // Cleared on each call: the message has a fixed size and is sent whole, so unused entries must
    // go out as zeros, not as leftovers of a longer list.
    static StBaseObsEpoch_t body;
    memset(&body, 0, sizeof(body));
    const uint32_t n = ObsCount(list);
    body.uiWeek = h.usWeek;
    body.uiObsCount = n;
    body.dSecOfWeek = h.uiMs / 1000.0;
    body.stStation.iStationId = 999;
    double xyz[3] = {0.0, 0.0, 0.0};
    // Without a callback, or when it fails, the position stays at zero and the message is still
    // sent.
    if (s.pfnStationXyz != nullptr && s.pfnStationXyz(xyz) == 0) {
        body.stStation.dX = xyz[0];
        body.stStation.dY = xyz[1];
        body.stStation.dZ = xyz[2];
    }
    memcpy(body.stStation.acDescriptor, "VELMARO", 8);
    // Entries go out as stored, with internal satellite numbers and signs, unlike the RANGE
    // messages.
    memcpy(body.astObs, list->astObs, sizeof(StRangeObs_t) * n);
    return AppendNavBinary(out, outLen, port, h, &body, static_cast<int>(sizeof(body)));
}

ZOL_NAV_HANDLER(Log_CCPRO)
{
    (void)entry;
    if (CheckNavHandlerArgs(data, length, port, out, outLen) != 0) return LogResult_BadArg;
    const StObsLogSources_t& s = ObsLogs_Sources();
    const StRangeEpoch_t* e = s.pstPrimary;
    if (e == nullptr) return LogResult_Nothing;
    const int leap = s.piLeapSeconds != nullptr ? *s.piLeapSeconds : 0;
    // Taking off leap seconds can cross the start of the week: 5 s with 18 leap seconds is -13 and
    // becomes 604787.
    double t = e->stHeader.uiMsOfWeek / 1000.0 - leap;
    if (t < 0.0) t += kSecondsPerWeek_s;
    uint32_t selector = 0;
    if (s.pucCcproSelector != nullptr) memcpy(&selector, s.pucCcproSelector, 4);
    const uint32_t n = ObsCount(e);
    for (uint32_t i = 0; i < n; ++i) {
        const StRangeObs_t& o = e->astObs[i];
        const int sys = InternalSystem(o.uiTrackStatus);
        const uint32_t type = SignalType(o.uiTrackStatus);
        const StCcproRow_t* row = nullptr;
        for (const StCcproRow_t& r : kCcproRows)
            if (r.iSys == sys && (r.aucTypes[0] == type || r.aucTypes[1] == type)) row = &r;
        if (row == nullptr) continue;
        if (row->iSelector >= 0 && selector != static_cast<uint32_t>(row->iSelector)) continue;
        double wl = row->dWavelength;
        // The table marks GLONASS with 0 and -1 because its wavelength depends on the satellite's
        // frequency field.
        if (wl == 0.0) wl = GloL1Wavelength(o.usGloFreq);
        else if (wl < 0.0) wl = GloL2Wavelength(o.usGloFreq);
        int sat = o.usSatIndex;
        const char* name = "GPPRO";
        if (sys == Sys_Glo) name = "GLPRO", sat -= 37;
        else if (sys == Sys_Gal) name = "GAPRO", sat -= 74;
        else if (sys == Sys_Bds) name = "BDPRO", sat -= 160;
        char line[256];
        // The phase goes out in millimetres: cycles times wavelength times 1000, so 100 cycles on
        // GPS L1 is about 19029. It keeps the sign of the epoch, unlike RANGE.
        const int len = snprintf(line, sizeof(line), "$%s,%02d,%s,%02d,%c,%04d,%.3lf,%.6lf,%.6lf,%.6lf", name, sat,
                                 row->pcCode, static_cast<int>(Channel(o.uiTrackStatus)), row->cLetter, 0, t, o.dPsr,
                                 o.dAdr * wl * 1000.0, 0.0);
        // A line that does not fit is skipped and the remaining observations still go out.
        if (len <= 0 || len >= static_cast<int>(sizeof(line))) continue;
        if (AppendNmeaSentence(out, outLen, line, len) != 0) return LogResult_BadArg;
    }
    return 0;
}

// ---- base range and reference station --------------------------------------------

namespace {

// Byte offsets in the decoder's record behind its 28-byte header; the fields are read with LoadLe
// or memcpy, so the record needs no alignment.
constexpr uint32_t kBaseFlags = 28, kBaseSeconds = 32, kBaseCount = 40, kBaseObs = 44;

// The base-range message (header, count, entries) built into msg; 1 when
// there is no valid epoch.
int BuildBaseRange(const uint8_t* rec, int length, StRangeEpoch_t* msg)
{
    const StObsLogSources_t& s = ObsLogs_Sources();
    const uint32_t epochAt = s.uiBaseEpochOffset;
    // An offset of 0 means none is set. The length has to reach the end of the epoch structure,
    // since the station is read from inside it below.
    if (rec == nullptr || length < 0 || epochAt == 0 ||
        static_cast<uint32_t>(length) < epochAt + static_cast<uint32_t>(sizeof(StBaseObsEpoch_t)))
        return LogResult_Nothing;
    const uint32_t mask = s.uiBaseValidMask != 0 ? s.uiBaseValidMask : 2u;
    const int32_t count = LoadLe<int32_t>(rec, kBaseCount);
    if ((LoadLe<uint32_t>(rec, kBaseFlags) & mask) == 0 || count <= 0) return LogResult_Nothing;
    // A count above the array size is cut to it; zero and negative counts were turned away above,
    // so the cast keeps the value.
    const uint32_t n = count > MAX_RANGE_OBS ? MAX_RANGE_OBS : static_cast<uint32_t>(count);
    OEM4_BINARY_HEADER h;
    memcpy(&h, rec, sizeof(h));
    const uint8_t* station = rec + epochAt + offsetof(StBaseObsEpoch_t, stStation);
    h.ucSync[0] = 0xAA;
    h.ucSync[1] = 0x44;
    h.ucSync[2] = 0x12;
    h.ucHeaderLen = 28;
    h.usMsgId = 283;
    h.ucMsgType = 0;
    h.usMsgLen = static_cast<uint16_t>(4 + 44 * n);
    // The header also carries station data: the low 16 bits of the station's first integer here,
    // and three of its doubles further down.
    h.usSequence = static_cast<uint16_t>(LoadLe<int32_t>(station, 0));
    const double sec = LoadLe<double>(rec, kBaseSeconds);
    // The added 0.1 ms keeps the cut from losing a millisecond: 345600.2 s may come out just under
    // 345600200 and would end in 199. Times outside the week, or not finite, give 0 rather than an
    // undefined cast.
    h.uiMs = std::isfinite(sec) && sec >= 0.0 && sec < kSecondsPerWeek_s ? static_cast<uint32_t>((sec + 0.0001) * 1000.0) : 0;
    // Hundredths without sign, as an integer: -2267750.25 gives 226775025. The limit of 2.0e7
    // keeps the product at or below 2000000000, inside uint32_t.
    auto cm = [](double v) -> uint32_t {
        if (!std::isfinite(v) || std::fabs(v) > 2.0e7) return 0;
        return static_cast<uint32_t>(std::llabs(static_cast<long long>(v * 100.0)));
    };
    h.uiTimeStamp = cm(LoadLe<double>(station, 4));
    // This field and the next have 16 bits, so the value is taken modulo 65535: 226775025 leaves
    // 23925.
    h.usReserved = static_cast<uint16_t>(cm(LoadLe<double>(station, 12)) % 65535u);
    h.usRxSwVersion = static_cast<uint16_t>(cm(LoadLe<double>(station, 20)) % 65535u);
    memcpy(&msg->stHeader, &h, sizeof(h));
    msg->uiObsCount = n;
    memcpy(msg->astObs, rec + kBaseObs, sizeof(StRangeObs_t) * n);
    const int zero[4] = {0, 0, 0, 0};
    // Zero offsets: the renumbering is done without the configured ones. Phase and Doppler keep
    // the sign they have in the record, where BuildRangeBinary would turn them.
    for (uint32_t i = 0; i < n; ++i) ConvertPrn(&msg->astObs[i], zero);
    return 0;
}

int BaseRangeLog(int form, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    static StRangeEpoch_t msg;
    const int r = BuildBaseRange(static_cast<const uint8_t*>(data), length, &msg);
    if (r != 0) return r;
    // With a usable epoch but no output buffer the result is 0, so a caller can ask whether there
    // is something to send.
    if (out == nullptr || outLen == nullptr) return 0;
    if (port == nullptr || *outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM) return LogResult_BadArg;
    switch (form) {
    case Form_B: return RangeBinary(msg, static_cast<int>(32 + 44 * msg.uiObsCount), port, out, outLen);
    case Form_A: return RangeAscii(msg, "#BASERANGE", LogLatency_Header, port, out, outLen);
    default: return RangeAbbrev(msg, "BASERANGE", LogLatency_Header, port, out, outLen);
    }
}

#pragma pack(push, 1)
struct StRefStationBody_t {
    uint32_t uiStatus;
    double   dX, dY, dZ;
    uint32_t uiHealth;
    uint32_t uiType;
    char     szId[8];
};
#pragma pack(pop)
static_assert(sizeof(StRefStationBody_t) == 44, "reference-station body is 44 bytes");

int RefStationLog(bool binary, StLogOutPort_t* port, char* out, int* outLen)
{
    const StObsLogSources_t& s = ObsLogs_Sources();
    const uint8_t* rec = s.pucBaseRange;
    // 41 bytes are read from the offset: 32 of status, position and health, the type byte with its
    // three spare ones, and five of the identifier.
    if (rec == nullptr || s.uiRefStationOffset == 0 || s.uiBaseRangeSize < s.uiRefStationOffset + 41)
        return LogResult_Nothing;
    if (out == nullptr || outLen == nullptr) return 0;
    if (port == nullptr || *outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM) return LogResult_BadArg;
    // The decoder keeps status, position, health, a type byte with three
    // spare bytes and a five-character identifier.
    const uint8_t* r = rec + s.uiRefStationOffset;
    StRefStationBody_t b = {};
    memcpy(&b, r, 32);
    b.uiType = r[32];
    memcpy(b.szId, r + 36, 5);
    b.szId[5] = '\0';
    OEM4_BINARY_HEADER h;
    memcpy(&h, rec, sizeof(h));
    if (h.usWeek == 0) {
        // No base epoch yet. The status word stays 1 until the decoder
        // stored a station: before that there is nothing to send; a station
        // without an epoch goes out at the receiver's own time, not week 0.
        if (b.uiStatus == 1) return LogResult_Nothing;
        // The template supplies the idle time and the time fields; other fields stay as copied
        // from the record unless set below.
        const OEM4_BINARY_HEADER& t = Template();
        h.ucIdleTime = t.ucIdleTime;
        h.ucTimeStatus = t.ucTimeStatus;
        h.usWeek = t.usWeek;
        h.uiMs = t.uiMs;
    }
    h.ucSync[0] = 0xAA;
    h.ucSync[1] = 0x44;
    h.ucSync[2] = 0x12;
    h.ucHeaderLen = 28;
    h.usMsgId = 175;
    h.ucMsgType = 0;
    h.usMsgLen = 44;
    if (binary) return AppendNavBinary(out, outLen, port, h, &b, static_cast<int>(sizeof(b)));
    static const char* const kTypes[] = {"NONE", "RTCM", "RTCA", "CMR", "RTCMV3"};
    const char* type = b.uiType < 5 ? kTypes[b.uiType] : "NONE";
    char text[256];
    const int len = snprintf(text, sizeof(text), "%08X,%.3f,%.3f,%.3f,%d,%s,\"%s\"", b.uiStatus, b.dX, b.dY, b.dZ,
                             static_cast<int>(b.uiHealth), type, b.szId);
    // snprintf returns the length it needed, so a text cut short by very large coordinates is
    // caught here.
    if (len <= 0 || len >= static_cast<int>(sizeof(text))) return LogResult_BadArg;
    return AppendNavAscii(out, outLen, port, &h, "#REFSTATION", text, len, LogCheck_Crc32);
}

// Baseband measurement quality: two 120-byte blocks (28-byte header area,
// 92-byte body) from this offset of the package record.
constexpr uint32_t kBBQaOffset = 44463;
constexpr uint32_t kBBQaBlock = 120;

int BBMeasQaLog(bool binary, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    if (CheckNavHandlerArgs(data, length, port, out, outLen) != 0) return LogResult_BadArg;
    // Both blocks must lie inside the record, which takes at least 44463 + 240 = 44703 bytes.
    if (static_cast<uint32_t>(length) < kBBQaOffset + 2 * kBBQaBlock) return LogResult_BadArg;
    const uint8_t* rec = static_cast<const uint8_t*>(data);
    for (int k = 0; k < 2; ++k) {
        // The stored header area is stepped over and a new header is used: the second body starts
        // at 44463 + 120 + 28 = 44611.
        const uint8_t* b = rec + kBBQaOffset + kBBQaBlock * static_cast<uint32_t>(k) + 28;
        OEM4_BINARY_HEADER h = Template();
        h.ucHeaderLen = 28;
        h.usMsgId = 2112;
        h.ucMsgType = 0;
        h.usMsgLen = 92;
        int r;
        if (binary) {
            r = AppendNavBinary(out, outLen, port, h, b, 92);
        } else {
            char text[256];
            // Layout of the body: two bytes, a 16-bit value, three 32-bit integers and three
            // floats. The text ends with byte 27; bytes 28 to 91 go out only in the binary form.
            const int len = snprintf(text, sizeof(text), "%d,%d,%d,%d,%d,%d,%.3f,%.1f,%.6f", b[0], b[1],
                                     LoadLe<uint16_t>(b, 2), LoadLe<int32_t>(b, 4), LoadLe<int32_t>(b, 8),
                                     LoadLe<int32_t>(b, 12), static_cast<double>(LoadLe<float>(b, 16)),
                                     static_cast<double>(LoadLe<float>(b, 20)), static_cast<double>(LoadLe<float>(b, 24)));
            if (len <= 0 || len >= static_cast<int>(sizeof(text))) return LogResult_BadArg;
            r = AppendNavAscii(out, outLen, port, &h, "#BBMEASQA", text, len, LogCheck_Crc32);
        }
        if (r != 0) return r;
    }
    return 0;
}

} // namespace

// This log reads the record passed in data, while REFSTATION reads the one held in the sources.
ZOL_NAV_HANDLER(Log_BASERANGEB) { (void)entry; return BaseRangeLog(Form_B, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BASERANGEA) { (void)entry; return BaseRangeLog(Form_A, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BASERANGE) { (void)entry; return BaseRangeLog(Form_Abbrev, data, length, port, out, outLen); }

ZOL_NAV_HANDLER(Log_REFSTATIONB)
{
    (void)entry;
    // data only has to be present; the record itself comes from pucBaseRange. Missing data is
    // answered with nothing to send, not as a bad argument.
    if (data == nullptr || length < 0) return LogResult_Nothing;
    return RefStationLog(true, port, out, outLen);
}
ZOL_NAV_HANDLER(Log_REFSTATIONA)
{
    (void)entry;
    if (data == nullptr || length < 0) return LogResult_Nothing;
    return RefStationLog(false, port, out, outLen);
}

ZOL_NAV_HANDLER(Log_BBMEASQAB) { (void)entry; return BBMeasQaLog(true, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_BBMEASQAA) { (void)entry; return BBMeasQaLog(false, data, length, port, out, outLen); }
