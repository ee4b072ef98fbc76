/*
 * Turns a best-solution record into position, ECEF or velocity logs, in binary or ASCII form. The
 * handlers generated at the end hold no logic of their own: each passes one constant descriptor to
 * WriteBestLog, which checks the arguments, finds the epoch header and copies the chosen block out
 * of the record. A binary log then sends that block as it lies in memory, while an ASCII log runs
 * it through the matching FormatBest...Body function first. The formatters write into a buffer the
 * caller supplies and return the text length, or -1 on failure.
 */
#include "logs/solution/best/BestLogs.h"

#include <cstring>

#include "common/enumtext/zol_enumtext.h"
#include "logs/solution/context/LogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "modules/records/pvtmgr/PvtSolutionSet.h"
#include "common/tables/DatumNames.h"

namespace {

enum EBlock { kPos, kPos1, kXyz, kVel };

// One row describes one log in one form, so the differences between the handlers are data and
// WriteBestLog is the single code path.
struct StBestLog_t {
    EBlock block;
    bool binary;
    uint16_t msgId;       // identifier in the binary header
    uint8_t msgType;      // 0, or 1 for the second antenna's twins
    bool onlyWhenFixed;   // BESTPOS1 and BESTVEL1
    bool setLatency;      // position logs stamp header bytes 24-25
    bool headerLatency;   // the ASCII header prints those bytes (BESTPOS1, BESTPOS2)
    // Read for the two position blocks alone: the ECEF body prints digits whatever this says, and
    // the velocity body has no station field.
    bool stationDigits;   // station printed as "%04d" of its digits
    const char* name;     // ASCII name as printed before the 'A'
};

// Passing a null pointer to %s is undefined, so a status or type without a name is printed as this
// placeholder.
const char* Text(const char* p) { return p != nullptr ? p : "(null)"; }

// The -1 makes WriteBestLog return LogResult_BadArg before anything is appended, so an incomplete
// body is not sent.
int Done(const CLogText& t) { return t.Ok() ? t.Length() : -1; }

int WriteBestLog(const StBestLog_t& log, const void* data, int length, StLogOutPort_t* port, char* out,
                 int* outLen)
{
    if (data == nullptr || length < 0 || port == nullptr || out == nullptr || outLen == nullptr)
        return LogResult_BadArg;
    // A record shorter than the best-solution record is not read past its end.
    if (length < static_cast<int>(sizeof(StBestSolution_t))) return LogResult_BadArg;
    const StBestSolution_t* rec = static_cast<const StBestSolution_t*>(data);
    // The gate looks at the primary solution set, not at the record passed in, and a missing
    // position fix counts as nothing to send rather than as an error.
    if (log.onlyWhenFixed && LogPrimaryPvtSet()->stFix.ulKind != FIXTYPE_POSITION) return LogResult_Nothing;
    const OEM4_BINARY_HEADER* epoch = LogBestSolutionEpochHeader(rec);
    if (epoch == nullptr) return LogResult_Nothing;

    // One member is filled, chosen by log.block, and the formatting switch further down must read
    // that same member. Both position blocks share pos.
    union {
        StPositionStatus_t pos;
        StBestXyz_t xyz;
        StVelocityStatus_t vel;
    } body;
    int iBodyLen = 0;
    switch (log.block) {
    case kPos:
        body.pos = rec->stPos;
        iBodyLen = static_cast<int>(sizeof body.pos);
        break;
    case kPos1:
        body.pos = rec->stPos1;
        iBodyLen = static_cast<int>(sizeof body.pos);
        break;
    case kXyz:
        // The station is overwritten in this copy, so the caller's record stays unchanged.
        body.xyz = rec->stXyz;
        // The ECEF block carries the first position block's station.
        memcpy(body.xyz.acStationId, rec->stPos.acStationId, sizeof body.xyz.acStationId);
        iBodyLen = static_cast<int>(sizeof body.xyz);
        break;
    case kVel:
        body.vel = rec->stVel;
        iBodyLen = static_cast<int>(sizeof body.vel);
        break;
    }
    const int fill = log.setLatency ? LogFill_SetLatency : LogFill_KeepLatency;
    // All union members start at the same address, so &body with iBodyLen covers exactly the block
    // copied above. The struct layout is therefore the message layout: changing a field changes
    // the binary log.
    if (log.binary) return AppendBinaryLog(out, outLen, port, epoch, log.msgId, log.msgType, &body, iBodyLen, fill);

    OEM4_BINARY_HEADER hdr;
    // The length given here is the size of the binary block, not of the text, which has not been
    // formatted yet.
    FillBinaryLogHeader(&hdr, epoch, log.msgId, log.msgType, port->ucPortAddr, static_cast<uint16_t>(iBodyLen), fill);
    char text[1024];
    int n = -1;
    switch (log.block) {
    case kPos:
    case kPos1: n = FormatBestPosBody(body.pos, log.stationDigits, text, sizeof text); break;
    case kXyz: n = FormatBestXyzBody(body.xyz, text, sizeof text); break;
    case kVel: n = FormatBestVelBody(body.vel, text, sizeof text); break;
    }
    if (n < 0) return LogResult_BadArg;
    return AppendAsciiLog(out, outLen, port, &hdr, log.name, text, n, false,
                          log.headerLatency ? LogLatency_Header : LogLatency_Now);
}

// block, binary, header identifier, type, only-when-fixed, latency, header latency, digits, name
// The second antenna's binary logs carry the first antenna's identifiers
// (42, 99): a binary reader tells the antennas apart by the message type
// (header byte 6: 1 for the second antenna).
const StBestLog_t kBestPosB = {kPos, true, 42, 0, false, true, false, true, "#BESTPOS"};
// The B and A rows of a log should differ in the binary flag alone, since the ASCII form builds
// its header from the same identifier and type.
const StBestLog_t kBestPosA = {kPos, false, 42, 0, false, true, false, true, "#BESTPOS"};
const StBestLog_t kBestPos1B = {kPos1, true, 2060, 0, true, true, true, false, "#BESTPOS1"};
const StBestLog_t kBestPos1A = {kPos1, false, 2060, 0, true, true, true, false, "#BESTPOS1"};
// Takes the same stPos block as BESTPOS, so the second antenna's values must come in through the
// record the caller passes.
const StBestLog_t kBestPos2B = {kPos, true, 42, 1, false, true, true, false, "#BESTPOS2"};
const StBestLog_t kBestPos2A = {kPos, false, 42, 1, false, true, true, false, "#BESTPOS2"};
const StBestLog_t kBestXyzB = {kXyz, true, 241, 0, false, false, false, true, "#BESTXYZ"};
const StBestLog_t kBestXyzA = {kXyz, false, 241, 0, false, false, false, true, "#BESTXYZ"};
const StBestLog_t kBestVelB = {kVel, true, 99, 0, false, false, false, false, "#BESTVEL"};
const StBestLog_t kBestVelA = {kVel, false, 99, 0, false, false, false, false, "#BESTVEL"};
const StBestLog_t kBestVel1B = {kVel, true, 2061, 0, true, false, false, false, "#BESTVEL1"};
const StBestLog_t kBestVel1A = {kVel, false, 2061, 0, true, false, false, false, "#BESTVEL1"};
const StBestLog_t kBestVel2B = {kVel, true, 99, 1, false, false, false, false, "#BESTVEL2"};
const StBestLog_t kBestVel2A = {kVel, false, 99, 1, false, false, false, false, "#BESTVEL2"};

} // namespace

// Reads leading digits and stops at the first other character or after four, so no terminator is
// needed. "0123" gives 123, "12A4" gives 12 and "AB01" gives 0; the largest result, 9999, still
// fits "%04d".
int StationNumber(const char acStation[4])
{
    int v = 0;
    for (int i = 0; i < 4 && acStation[i] >= '0' && acStation[i] <= '9'; ++i) v = v * 10 + (acStation[i] - '0');
    return v;
}

int FormatBestPosBody(const StPositionStatus_t& b, bool withDigits, char* out, int room)
{
    CLogText t(out, room);
    t.Printf("%s,%s,%.11lf,%.11lf,%.4lf,%.4f,%s,%.4f,%.4f,%.4f,", Text(GetSolutionStatus(b.uiSolStatus)),
             Text(GetPostype(b.uiPosType)), b.dLat_deg, b.dLon_deg, b.dHeight_m, b.fUndulation_m,
             DatumName(b.uiDatumId), b.fLatStd_m, b.fLonStd_m, b.fHeightStd_m);
    // With digits, a station "AB01" prints as "0000"; without, its characters are kept. The
    // precision in "%.4s" stops the read at the end of the four-byte field when it has no
    // terminator.
    if (withDigits) t.Printf("\"%04d\",", StationNumber(b.acStationId));
    else t.Printf("\"%.4s\",", b.acStationId);
    // The last field has no comma after it, because nothing trims the body afterwards.
    t.Printf("%.3f,%.3f,%d,%d,%d,%d,%d,%02x,%02x,%02x", b.fDiffAge_s, b.fSolAge_s, b.ucTracked, b.ucUsed,
             b.ucSigCount1, b.ucSigCount2, b.ucReserved, b.ucExtStatus, b.ucGalBdsMask, b.ucGpsGloMask);
    return Done(t);
}

int FormatBestXyzBody(const StBestXyz_t& b, char* out, int room)
{
    CLogText t(out, room);
    t.Printf("%s,%s,%.4lf,%.4lf,%.4lf,%.4f,%.4f,%.4f,", Text(GetSolutionStatus(b.uiPosStatus)),
             Text(GetPostype(b.uiPosType)), b.adPos_m[0], b.adPos_m[1], b.adPos_m[2], b.afPosStd_m[0],
             b.afPosStd_m[1], b.afPosStd_m[2]);
    t.Printf("%s,%s,%.4lf,%.4lf,%.4lf,%.4f,%.4f,%.4f,", Text(GetSolutionStatus(b.uiVelStatus)),
             Text(GetPostype(b.uiVelType)), b.adVel_mps[0], b.adVel_mps[1], b.adVel_mps[2], b.afVelStd_mps[0],
             b.afVelStd_mps[1], b.afVelStd_mps[2]);
    t.Printf("\"%04d\",%.3f,%.3f,%.3f,%d,%d,%d,%d,%d,%02x,%x,%02x", StationNumber(b.acStationId), b.fVelLatency_s,
             b.fDiffAge_s, b.fSolAge_s, b.ucTracked, b.ucUsed, b.ucSigCount1, b.ucSigCount2, b.ucReserved,
             b.ucExtStatus, b.ucGalBdsMask, b.ucGpsGloMask);
    return Done(t);
}

int FormatBestVelBody(const StVelocityStatus_t& b, char* out, int room)
{
    CLogText t(out, room);
    // The drift word prints as two 16-bit halves, high half first, with no separator. Each half is
    // at most 65535, so five digits always suffice: 0x00010002 gives "0000100002".
    t.Printf("%s,%s,%.3f,%.3f,%.4lf,%.6lf,%.4lf,%05d%05d", Text(GetSolutionStatus(b.uiSolStatus)),
             Text(GetPostype(b.uiVelType)), b.fLatency_s, b.fAge_s, b.dHorSpeed_mps, b.dTrack_deg, b.dVertSpeed_mps,
             static_cast<int>(b.uiDriftWord >> 16), static_cast<int>(b.uiDriftWord & 0xffffu));
    return Done(t);
}

// The unnamed last parameter keeps the handler signature but is not used.
#define ZOL_BEST_DEFINE(fn, log)                                                                                   \
    int fn(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*)   \
    {                                                                                                             \
        return WriteBestLog(log, data, length, port, out, outLen);                                                \
    }

// Pair each B handler with a B row and each A handler with an A row: all rows have the same type,
// so the compiler would accept a mix-up.
ZOL_BEST_DEFINE(Log_BESTPOSB, kBestPosB)
ZOL_BEST_DEFINE(Log_BESTPOSA, kBestPosA)
ZOL_BEST_DEFINE(Log_BESTPOS1B, kBestPos1B)
ZOL_BEST_DEFINE(Log_BESTPOS1A, kBestPos1A)
ZOL_BEST_DEFINE(Log_BESTPOS2B, kBestPos2B)
ZOL_BEST_DEFINE(Log_BESTPOS2A, kBestPos2A)
ZOL_BEST_DEFINE(Log_BESTXYZB, kBestXyzB)
ZOL_BEST_DEFINE(Log_BESTXYZA, kBestXyzA)
ZOL_BEST_DEFINE(Log_BESTVELB, kBestVelB)
ZOL_BEST_DEFINE(Log_BESTVELA, kBestVelA)
ZOL_BEST_DEFINE(Log_BESTVEL1B, kBestVel1B)
ZOL_BEST_DEFINE(Log_BESTVEL1A, kBestVel1A)
ZOL_BEST_DEFINE(Log_BESTVEL2B, kBestVel2B)
ZOL_BEST_DEFINE(Log_BESTVEL2A, kBestVel2A)
