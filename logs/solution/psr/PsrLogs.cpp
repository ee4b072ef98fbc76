/*
 * Builds the position, velocity, DOP and TDIF logs from a solution set, and a whole-result dump. A
 * constant StPsrLog_t describes each of the former; its handler, generated by ZOL_PSR_DEFINE,
 * passes it to WritePsrLog, which fills one body record and then appends it as binary or formats
 * it as text. Log_PVTRESULTB goes its own way: it takes the result from the log context and lays
 * out header, body and CRC by hand.
 */
#include "logs/solution/psr/PsrLogs.h"

#include <cstring>

#include "logs/solution/convert/SolutionConverters.h"
#include "common/enumtext/zol_enumtext.h"
#include "logs/solution/context/LogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "common/tables/DatumNames.h"
#include "common/util/zol_util.h"

namespace {

// Selects both the filling of the body and its text form in WritePsrLog, so a new value needs a
// case in both switches.
enum EBody { kPos, kVel, kDop, kTdifPos, kTdifVel };

// Describes one log in one form. The solution set is not chosen here: msgType only marks the
// header, while the numbers come from the record passed in the call.
struct StPsrLog_t {
    EBody body;
    bool binary;
    uint16_t msgId;
    uint8_t msgType;     // 0 first PVT manager, 1 second
    const char* name;    // ASCII name as printed before the 'A'
};

// Replaces a missing enum text, since passing a null pointer to a %s conversion is undefined.
const char* Text(const char* p) { return p != nullptr ? p : "(null)"; }

// Returns the text length, or -1 when the text did not fit; the other formatters do the same. The
// station id is printed with %.4s, so its four characters need no terminating zero.
int FormatPosition(const StPositionStatus_t& b, CLogText& t)
{
    t.Printf("%s,%s,%.11lf,%.11lf,%.4lf,%.4f,%s,%.4f,%.4f,%.4f,\"%.4s\",%.3f,%.3f,%d,%d,%d,%d,%d,%02x,%02x,%02x",
             Text(GetSolutionStatus(b.uiSolStatus)), Text(GetPostype(b.uiPosType)), b.dLat_deg, b.dLon_deg,
             b.dHeight_m, b.fUndulation_m, DatumName(b.uiDatumId), b.fLatStd_m, b.fLonStd_m, b.fHeightStd_m,
             b.acStationId, b.fDiffAge_s, b.fSolAge_s, b.ucTracked, b.ucUsed, b.ucSigCount1, b.ucSigCount2,
             b.ucReserved, b.ucExtStatus, b.ucGalBdsMask, b.ucGpsGloMask);
    return t.Ok() ? t.Length() : -1;
}

// The last word is printed as its two 16-bit halves, each padded to five digits with nothing
// between them: 65538 is 0x00010002 and gives 0000100002. FormatTdifVelocity prints the same word
// as 65538.
int FormatVelocity(const StVelocityStatus_t& b, CLogText& t)
{
    t.Printf("%s,%s,%.3f,%.3f,%.4lf,%.6lf,%.4lf,%05d%05d", Text(GetSolutionStatus(b.uiSolStatus)),
             Text(GetPostype(b.uiVelType)), b.fLatency_s, b.fAge_s, b.dHorSpeed_mps, b.dTrack_deg, b.dVertSpeed_mps,
             static_cast<int>(b.uiDriftWord >> 16), static_cast<int>(b.uiDriftWord & 0xffffu));
    return t.Ok() ? t.Length() : -1;
}

// TDIFVEL prints its last word once, unsigned.
int FormatTdifVelocity(const StVelocityStatus_t& b, CLogText& t)
{
    t.Printf("%s,%s,%.3f,%.3f,%.4lf,%.6lf,%.4lf,%u", Text(GetSolutionStatus(b.uiSolStatus)),
             Text(GetPostype(b.uiVelType)), b.fLatency_s, b.fAge_s, b.dHorSpeed_mps, b.dTrack_deg, b.dVertSpeed_mps,
             b.uiDriftWord);
    return t.Ok() ? t.Length() : -1;
}

int FormatDop(const StDopRecord_t& b, CLogText& t)
{
    t.Printf("%.4f,%.4f,%.4f,%.4f,%.4f,%.1f,%ld", b.fGdop, b.fPdop, b.fHdop, b.fHtdop, b.fTdop, b.fElevCutoff_deg,
             static_cast<long>(b.uiSatCount));
    // The cap keeps the loop from indexing beyond PVT_MAX_CHANNELS entries, whatever count the
    // record holds.
    const uint32_t n = b.uiSatCount < PVT_MAX_CHANNELS ? b.uiSatCount : PVT_MAX_CHANNELS;
    for (uint32_t i = 0; i < n; ++i) t.Printf(",%ld", static_cast<long>(b.auiSat[i]));
    return t.Ok() ? t.Length() : -1;
}

// Shared path of the table-driven handlers. A null or short record gives LogResult_Nothing, while
// a missing outLen, or a missing port once there is an output, gives LogResult_BadArg. The body is
// built once and used for both forms, so binary and ASCII start from the same values.
int WritePsrLog(const StPsrLog_t& log, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    if (data == nullptr || length < 0) return LogResult_Nothing;
    // A record shorter than a solution set is not read past its end.
    if (length < static_cast<int>(sizeof(StPvtSolutionSet_t))) return LogResult_Nothing;
    if (outLen == nullptr) return LogResult_BadArg;
    const StPvtSolutionSet_t* set = static_cast<const StPvtSolutionSet_t*>(data);

    // Only one of the three records is needed per call, so they share storage; log.body tells
    // which member is valid.
    union {
        StPositionStatus_t pos;
        StVelocityStatus_t vel;
        StDopRecord_t dop;
    } body;
    // Bytes that a fill function leaves untouched go out as zero instead of leftover stack
    // content.
    memset(&body, 0, sizeof body);
    int iBodyLen = 0;
    switch (log.body) {
    case kPos:
        FillPositionRecord(&body.pos, set);
        iBodyLen = static_cast<int>(sizeof body.pos);
        break;
    case kVel:
        FillVelocityRecord(&body.vel, set);
        iBodyLen = static_cast<int>(sizeof body.vel);
        break;
    case kDop: {
        FillDopRecord(&body.dop, set);
        // The binary form carries as many entries as satellites were used.
        uint32_t m = set->stResult.stPos.ucUsed;
        if (m > PVT_MAX_CHANNELS) m = PVT_MAX_CHANNELS;
        // 28 bytes are the six floats and the count, followed by 4 bytes per satellite: 12
        // satellites give 76 bytes. This length matters for the binary form; the text takes its
        // list length from uiSatCount.
        iBodyLen = 28 + 4 * static_cast<int>(m);
        break;
    }
    // The TDIF parts are already stored in the record layout, so they are assigned directly
    // instead of going through a fill function.
    case kTdifPos:
        body.pos = set->stTdif.stPos;
        iBodyLen = static_cast<int>(sizeof body.pos);
        break;
    case kTdifVel:
        body.vel = set->stTdif.stVel;
        iBodyLen = static_cast<int>(sizeof body.vel);
        break;
    }
    // Without an output buffer the call reports LogResult_Sent and writes nothing. This test
    // precedes the port check, so such a call may also lack a port.
    if (out == nullptr) return LogResult_Sent;
    if (port == nullptr) return LogResult_BadArg;
    // A copy is changed, because the epoch header is shared with other logs.
    OEM4_BINARY_HEADER hdr = *LogEpochHeader();
    hdr.usMsgId = log.msgId;
    hdr.ucMsgType = log.msgType;
    hdr.usMsgLen = static_cast<uint16_t>(iBodyLen);
    if (log.binary)
        return AppendBinaryLog(out, outLen, port, &hdr, log.msgId, log.msgType, &body, iBodyLen, LogFill_KeepLatency);

    char text[1024];
    CLogText t(text, sizeof text);
    int n = -1;
    switch (log.body) {
    case kPos: n = FormatPosition(body.pos, t); break;
    case kVel: n = FormatVelocity(body.vel, t); break;
    case kDop: n = FormatDop(body.dop, t); break;
    case kTdifPos: n = FormatPosition(body.pos, t); break;
    case kTdifVel: n = FormatTdifVelocity(body.vel, t); break;
    }
    // A formatter's -1 stops here, so a cut line is never appended.
    if (n < 0) return LogResult_BadArg;
    return AppendAsciiLog(out, outLen, port, &hdr, log.name, text, n);
}

// The B and A rows of a log share body, type and name and differ in the binary flag and the id.
// Rows of the second manager carry type 1 and a name ending in 2. Each row must be paired with the
// handler of the same log in the list below.
const StPsrLog_t kPsrPosB = {kPos, true, ZOL_LOG_PSRPOSB, 0, "#PSRPOS"};
const StPsrLog_t kPsrPosA = {kPos, false, ZOL_LOG_PSRPOSA, 0, "#PSRPOS"};
const StPsrLog_t kPsrPos2B = {kPos, true, ZOL_LOG_PSRPOS2B, 1, "#PSRPOS2"};
const StPsrLog_t kPsrPos2A = {kPos, false, ZOL_LOG_PSRPOS2A, 1, "#PSRPOS2"};
const StPsrLog_t kPsrVelB = {kVel, true, ZOL_LOG_PSRVELB, 0, "#PSRVEL"};
const StPsrLog_t kPsrVelA = {kVel, false, ZOL_LOG_PSRVELA, 0, "#PSRVEL"};
const StPsrLog_t kPsrVel2B = {kVel, true, ZOL_LOG_PSRVEL2B, 1, "#PSRVEL2"};
const StPsrLog_t kPsrVel2A = {kVel, false, ZOL_LOG_PSRVEL2A, 1, "#PSRVEL2"};
const StPsrLog_t kPsrDopB = {kDop, true, ZOL_LOG_PSRDOPB, 0, "#PSRDOP"};
const StPsrLog_t kPsrDopA = {kDop, false, ZOL_LOG_PSRDOPA, 0, "#PSRDOP"};
const StPsrLog_t kPsrDop2B = {kDop, true, ZOL_LOG_PSRDOP2B, 1, "#PSRDOP2"};
const StPsrLog_t kPsrDop2A = {kDop, false, ZOL_LOG_PSRDOP2A, 1, "#PSRDOP2"};
const StPsrLog_t kTdifPosB = {kTdifPos, true, ZOL_LOG_TDIFPOSB, 0, "#TDIFPOS"};
const StPsrLog_t kTdifPosA = {kTdifPos, false, ZOL_LOG_TDIFPOSA, 0, "#TDIFPOS"};
const StPsrLog_t kTdifVelB = {kTdifVel, true, ZOL_LOG_TDIFVELB, 0, "#TDIFVEL"};
const StPsrLog_t kTdifVelA = {kTdifVel, false, ZOL_LOG_TDIFVELA, 0, "#TDIFVEL"};

// Result bytes PVTRESULTB leaves out (first, last) - internal words of the
// engine; their message bytes are zero.
const int kNotCopied[][2] = {{4, 11}, {14, 15}, {714, 715}, {720, 727}, {836, 839}, {988, 991}};

} // namespace

// Defines a handler with the common signature that adds only its descriptor; the table entry
// argument stays unnamed because WritePsrLog does not need it.
#define ZOL_PSR_DEFINE(fn, log)                                                                                    \
    int fn(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*)   \
    {                                                                                                             \
        return WritePsrLog(log, data, length, port, out, outLen);                                                 \
    }

ZOL_PSR_DEFINE(Log_PSRPOSB, kPsrPosB)
ZOL_PSR_DEFINE(Log_PSRPOSA, kPsrPosA)
ZOL_PSR_DEFINE(Log_PSRPOS2B, kPsrPos2B)
ZOL_PSR_DEFINE(Log_PSRPOS2A, kPsrPos2A)
ZOL_PSR_DEFINE(Log_PSRVELB, kPsrVelB)
ZOL_PSR_DEFINE(Log_PSRVELA, kPsrVelA)
ZOL_PSR_DEFINE(Log_PSRVEL2B, kPsrVel2B)
ZOL_PSR_DEFINE(Log_PSRVEL2A, kPsrVel2A)
ZOL_PSR_DEFINE(Log_PSRDOPB, kPsrDopB)
ZOL_PSR_DEFINE(Log_PSRDOPA, kPsrDopA)
ZOL_PSR_DEFINE(Log_PSRDOP2B, kPsrDop2B)
ZOL_PSR_DEFINE(Log_PSRDOP2A, kPsrDop2A)
ZOL_PSR_DEFINE(Log_TDIFPOSB, kTdifPosB)
ZOL_PSR_DEFINE(Log_TDIFPOSA, kTdifPosA)
ZOL_PSR_DEFINE(Log_TDIFVELB, kTdifVelB)
ZOL_PSR_DEFINE(Log_TDIFVELA, kTdifVelA)

int Log_PVTRESULTB(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                   const StLogTypeEntry_t*)
{
    // The record pointer is only tested here, and a null one is LogResult_BadArg, unlike in
    // WritePsrLog, where it means nothing to send.
    if (data == nullptr || length < 0 || port == nullptr || out == nullptr || outLen == nullptr) return LogResult_BadArg;
    // The full message size is reserved before the first write, so the code below can store
    // straight into the output. Subtracting from the constant also avoids an overflow that adding
    // to a large *outLen could cause.
    if (*outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM - ZOL_PVTRESULTB_SIZE) return LogResult_BadArg;
    // The first PVT manager's result, whatever record the call carries.
    const StPvtResult_t& r = LogPrimaryPvtSet()->stResult;
    // Ties the size in the header file to the struct: 28 + 1008 + 4 = 1040. If the result grew,
    // the room check above would no longer cover the writes below.
    static_assert(28 + sizeof(StPvtResult_t) + 4 == ZOL_PVTRESULTB_SIZE, "PVTRESULTB is header, result and CRC");
    uint8_t* m = reinterpret_cast<uint8_t*>(out + *outLen);
    memset(m, 0, ZOL_PVTRESULTB_SIZE);
    OEM4_BINARY_HEADER hdr = *LogObsEpochHeader();
    // The body sits right behind the 28-byte header its length byte names,
    // and the frame closes with its CRC like every binary log, so a reader
    // hunting sync bytes and checking CRCs finds it.
    hdr.ucSync[0] = 0xAA;
    hdr.ucSync[1] = 0x44;
    hdr.ucSync[2] = 0x12;
    hdr.ucHeaderLen = 28;
    hdr.usMsgId = ZOL_LOG_PVTRESULTB;
    hdr.usMsgLen = static_cast<uint16_t>(sizeof(StPvtResult_t));
    memcpy(m, &hdr, sizeof hdr);
    memcpy(m + 28, &r, sizeof r);
    // Both ends of a range are included, hence the + 1: {4, 11} clears 8 bytes, at message offsets
    // 32 to 39. This has to follow the body copy, which would bring the values back, and precede
    // the CRC, which must cover the zeros.
    for (const auto& gap : kNotCopied) memset(m + 28 + gap[0], 0, static_cast<size_t>(gap[1] - gap[0] + 1));
    // The checksum covers header and body, 1036 bytes, but not its own four.
    const uint32_t crc = CalculateCRC32(reinterpret_cast<const char*>(m), static_cast<int>(28 + sizeof r));
    memcpy(m + 28 + sizeof r, &crc, sizeof crc);
    *outLen += ZOL_PVTRESULTB_SIZE;
    return LogResult_Sent;
}
