/*
 * Turns heading, baseline and DOP images kept in module records into binary or ASCII logs, and
 * builds the Newstar logs from a heading record joined with the current best position. The image
 * handlers are thin wrappers around WriteImageLog, which checks the record size, copies one image
 * out, rejects an unfilled one and passes header and body to the shared appenders. The Newstar
 * handlers share PrepareNewstar, which fetches the best solution through NmeaLogs_BestRecord, so
 * their output depends on that record as well as on their arguments. Output is placed behind what
 * *outLen already counts, and *outLen advances only when a log was appended.
 */
#include "logs/solution/heading/HeadingLogs.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "modules/records/best/BestSolution.h"
#include "logs/solution/context/LogContext.h"
#include "modules/records/drive/HeadingRecord.h"
#include "common/enumtext/zol_enumtext.h"
#include "logs/solution/forms/LogForms.h"
#include "modules/records/heading/HeadingRecords.h"
#include "gnss/sollog/SolutionLogBodies.h"
#include "logs/solution/nmea/NmeaLogs.h"
#include "gnss/constants/GnssConstants.h"
#include "common/util/ByteOrder.h"

namespace {

// Which image of which record a log formats.
enum EImage { kHeadingOfBd2, kHeading2, kXyz, kEnu, kDop };

// Constant description of one handler. The name is used by the ASCII form only; the binary form
// needs just the image and the identifier.
struct StImageLog_t {
    EImage image;
    bool binary;
    uint16_t msgId;
    const char* name; // as printed before the 'A'
};

// Smallest input lengths accepted. Checking the whole record once keeps every later offsetof copy
// inside the caller's data.
constexpr int kBd2RecordSize = static_cast<int>(sizeof(StHeadingRecord_t));
constexpr int kOutputRecordSize = static_cast<int>(sizeof(StHeadingOutput_t));

// A module writes an image whole, header first: an image without the sync
// bytes has not been filled and is not sent.
bool Filled(const OEM4_BINARY_HEADER& h) { return h.ucSync[0] == 0xAA && h.ucSync[1] == 0x44 && h.ucSync[2] == 0x12; }

// The 4 characters of an identifier field as a terminated text.
struct StId5_t {
    // Four identifier characters plus the terminator, since the source field need not contain a
    // NUL.
    char s[5];
};
// Returned by value so that the text lives until the end of the full Printf expression in which
// the callers use it.
StId5_t Id(const char (&id)[4])
{
    StId5_t r;
    memcpy(r.s, id, 4);
    r.s[4] = '\0';
    return r;
}

// Returns the text length, or -1 once any piece failed to fit, which the caller turns into
// LogResult_BadArg.
int FormatHeadingBody(const StHeadingLogBody_t& b, CLogText& t)
{
    t.Printf("%s,%s,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,\"%s\",%d,%d,%d,%d,%d,%02d,%d,%x", GetSolutionStatus(b.uiSolStatus),
             GetPostype(b.uiPosType), b.fBaselineLen_m, b.fHeading_deg, b.fPitch_deg, b.fReserved, b.fHeadingStd_deg,
             b.fPitchStd_deg, Id(b.acStationId).s, b.ucTracked, b.ucInSolution, b.ucInSolution2, b.ucMultiFreq,
             b.ucSolAge_s, b.ucExtSolStatus, b.ucSignalMaskHigh, b.ucSignalMaskLow);
    return t.Ok() ? t.Length() : -1;
}

int FormatBaselineBody(const StAlignBaselineBody_t& b, CLogText& t)
{
    const uint8_t* c = b.aucCounts; // five counts, extended status, two signal masks
    t.Printf("%s,%s,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,\"%s\",\"%s\",%d,%d,%d,%d,%d,%02d,%02x,%02x",
             GetSolutionStatus(b.uiSolStatus), GetPostype(b.uiPosType), b.adBaseline_m[0], b.adBaseline_m[1],
             b.adBaseline_m[2], b.afStd_m[0], b.afStd_m[1], b.afStd_m[2], Id(b.acRoverId).s, Id(b.acBaseId).s, c[0],
             c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
    return t.Ok() ? t.Length() : -1;
}

// The image holds room for 70 satellites: a larger count is not read past it.
uint32_t DopSatCount(const StDopSatListBody_t& b)
{
    return b.uiSatCount < SOLLOG_DOP_SATS ? b.uiSatCount : SOLLOG_DOP_SATS;
}

// The count printed is the limited one, so it always matches the number of satellite entries that
// follow.
int FormatDopBody(const StDopSatListBody_t& b, CLogText& t)
{
    const uint32_t n = DopSatCount(b);
    t.Printf("%.4f,%.4f,%.4f,%.4f,%.4f,%.1f,%ld", b.fGdop, b.fPdop, b.fHdop, b.fHtdop, b.fTdop, b.fElevMask_deg,
             static_cast<long>(n));
    for (uint32_t i = 0; i < n; ++i) t.Printf(",%ld", static_cast<long>(b.auSat[i]));
    return t.Ok() ? t.Length() : -1;
}

int WriteImageLog(const StImageLog_t& log, const void* data, int length, StLogOutPort_t* port, char* out,
                  int* outLen)
{
    // Missing data counts as nothing to send and is tested before the output arguments, so null
    // data with a null port still gives LogResult_Nothing. The Newstar handlers answer
    // LogResult_BadArg for null data instead.
    if (data == nullptr || length < 0) return LogResult_Nothing;
    if (port == nullptr || out == nullptr || outLen == nullptr) return LogResult_BadArg;
    // HEADING reads from a different record type than the other images, so the required size
    // follows the image.
    const int need = log.image == kHeadingOfBd2 ? kBd2RecordSize : kOutputRecordSize;
    if (length < need) return LogResult_Nothing;
    const uint8_t* rec = static_cast<const uint8_t*>(data);

    // The image is copied out of the record before it is read.
    union {
        // Each image begins with its binary header, which lets the code below read header and body
        // from the start of the union whichever member was filled.
        StHeadingImage_t heading;
        StAlignBaselineImage_t baseline;
        StAlignDopImage_t dop;
    } img;
    int bodyLen = 0;
    switch (log.image) {
    case kHeadingOfBd2:
        memcpy(&img.heading, rec + offsetof(StHeadingRecord_t, stHeader), sizeof img.heading);
        bodyLen = static_cast<int>(sizeof img.heading.stBody);
        break;
    case kHeading2:
        memcpy(&img.heading, rec + offsetof(StHeadingOutput_t, stHeading2), sizeof img.heading);
        bodyLen = static_cast<int>(sizeof img.heading.stBody);
        break;
    case kXyz:
    case kEnu:
        memcpy(&img.baseline, rec + (log.image == kXyz ? offsetof(StHeadingOutput_t, stBslnXyz)
                                                       : offsetof(StHeadingOutput_t, stBslnEnu)),
               sizeof img.baseline);
        bodyLen = static_cast<int>(sizeof img.baseline.stBody);
        break;
    case kDop:
        memcpy(&img.dop, rec + offsetof(StHeadingOutput_t, stAlignDop), sizeof img.dop);
        // Only the used part of the satellite list is sent: 28 fixed bytes plus 4 per satellite,
        // so 12 satellites give 28 + 48 = 76 bytes.
        bodyLen = 28 + 4 * static_cast<int>(DopSatCount(img.dop.stBody));
        break;
    }
    OEM4_BINARY_HEADER hdr;
    memcpy(&hdr, &img, sizeof hdr);
    // Must come before both output forms: past this point the header is used as the template of
    // the log.
    if (!Filled(hdr)) return LogResult_Nothing;
    const uint8_t* body = reinterpret_cast<const uint8_t*>(&img) + sizeof hdr;
    // The appender sets identifier, type and body length itself. LogFill_KeepLatency leaves header
    // bytes 24-27 as they stand in the image.
    if (log.binary)
        return AppendBinaryLog(out, outLen, port, &hdr, log.msgId, 0, body, bodyLen, LogFill_KeepLatency);

    // The ASCII appender takes the header as given, so these fields are set here, on the local
    // copy; the module's record stays unchanged.
    hdr.usMsgId = log.msgId;
    hdr.ucMsgType = 0;
    hdr.usMsgLen = static_cast<uint16_t>(bodyLen);
    char text[1024];
    CLogText t(text, sizeof text);
    int n = -1;
    switch (log.image) {
    case kHeadingOfBd2:
    case kHeading2: n = FormatHeadingBody(img.heading.stBody, t); break;
    case kXyz:
    case kEnu: n = FormatBaselineBody(img.baseline.stBody, t); break;
    case kDop: n = FormatDopBody(img.dop.stBody, t); break;
    }
    if (n < 0) return LogResult_BadArg;
    // With the default latency the header field is computed from the current time, unlike the
    // binary form above.
    return AppendAsciiLog(out, outLen, port, &hdr, log.name, text, n);
}

// Truncation toward zero into the field's range; NaN gives 0.
template <typename T>
T Truncated(double v)
{
    // NaN is the only value unequal to itself. It has to be caught first because both range
    // comparisons below are false for it.
    if (!(v == v)) return 0;
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    // Limits are applied before the cast, since converting an out-of-range double to an integer is
    // undefined. For uint16_t, 70000.0 gives 65535 and -5.0 gives 0.
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hi) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
}

// Body and header travel together: the binary form uses only the body, the ASCII form needs both.
struct StNewstar_t {
    uint8_t body[ZOL_NEWSTAR_BODY_SIZE];
    OEM4_BINARY_HEADER header;
};

// Argument checks and the body of both Newstar forms: 0 built, else the
// handler's result.
int PrepareNewstar(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, StNewstar_t& n)
{
    if (data == nullptr || length < kBd2RecordSize || port == nullptr || out == nullptr || outLen == nullptr)
        return LogResult_BadArg;
    // *outLen is the write offset, so this keeps the remaining room computed by the callers from
    // going negative or exceeding the buffer.
    if (*outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM) return LogResult_BadArg;
    // Position, velocity and time come from the best solution; the heading record supplies the
    // heading and the log header. Without a usable best solution nothing is sent.
    const StBestSolution_t* best = NmeaLogs_BestRecord();
    if (best == nullptr || LogBestSolutionEpochHeader(best) == nullptr) return LogResult_Nothing;
    StHeadingRecord_t rec;
    memcpy(&rec, data, sizeof rec);
    BuildNewstarBody(*best, rec.aucBody, n.body);
    n.header = rec.stHeader;
    n.header.usMsgId = ZOL_LOG_NEWSTARB;
    n.header.usMsgLen = ZOL_NEWSTAR_BODY_SIZE;
    return 0;
}

} // namespace

// Writes a packed little-endian body at fixed offsets, many of them unaligned, hence StoreLe.
// Log_NEWSTARA reads the same offsets back, so a change of layout must be made in both places.
void BuildNewstarBody(const StBestSolution_t& best, const uint8_t* hb, uint8_t out[ZOL_NEWSTAR_BODY_SIZE])
{
    memset(out, 0, ZOL_NEWSTAR_BODY_SIZE);
    const StPositionStatus_t& p = best.stPos;
    const StVelocityStatus_t& v = best.stVel;
    uint8_t mode = 0;
    // The mode depends on the source first and the position type second: fast RTK with type 50
    // gives 4, with type 33 gives 5, and single point gives 6 for type 17 and 3 otherwise. Any
    // other combination stays 0.
    if (best.uiSource == BEST_SOURCE_FAST_RTK) {
        if (p.uiPosType >= 48 && p.uiPosType <= 50) mode = 4;
        else if (p.uiPosType >= 32 && p.uiPosType <= 34) mode = 5;
    } else if (best.uiSource == BEST_SOURCE_SINGLE_POINT) {
        mode = p.uiPosType == 17 ? 6 : 3;
    }
    // hb is the body of the heading record: solution status at byte 0, position type at 4, heading
    // as a float at 12.
    const uint32_t hStatus = LoadLe<uint32_t>(hb, 0);
    const uint32_t hType = LoadLe<uint32_t>(hb, 4);
    const double heading = LoadLe<float>(hb, 12);
    const double track = v.dTrack_deg * kDegToRadIcd;
    StoreLe<uint16_t>(out, 0, best.usWeek);
    StoreLe<uint32_t>(out, 2, best.uiMs);
    out[6] = mode;
    StoreLe<uint16_t>(out, 7, Truncated<uint16_t>(best.stDop.fPdop * 100.0));
    out[9] = p.ucUsed;
    // Degrees scaled by 1e7 fit a signed 32-bit field: 116.5 becomes 1165000000, and 180 stays
    // below the limit of 2147483647.
    StoreLe<int32_t>(out, 10, Truncated<int32_t>(p.dLon_deg * 1e7));
    StoreLe<int32_t>(out, 14, Truncated<int32_t>(p.dLat_deg * 1e7));
    StoreLe<int32_t>(out, 18, Truncated<int32_t>(p.dHeight_m * 1000.0));
    StoreLe<uint32_t>(out, 22, Truncated<uint32_t>(v.dHorSpeed_mps * 100.0));
    // Heading is stored in 1e-5 degree, 90.5 becoming 9050000, but only for status 0 and types 48
    // to 50. Otherwise the marker value tells the reader there is none.
    StoreLe<int32_t>(out, 26, hStatus == 0 && hType >= 48 && hType <= 50 ? Truncated<int32_t>(heading * 1e5)
                                                                     : ZOL_NEWSTAR_NO_HEADING);
    // East component, then north, in cm/s: track is measured from north, so the sine gives east.
    // At 2 m/s and 90 degrees the pair is 200 and 0.
    StoreLe<int32_t>(out, 30, Truncated<int32_t>(v.dHorSpeed_mps * std::sin(track) * 100.0));
    StoreLe<int32_t>(out, 34, Truncated<int32_t>(v.dHorSpeed_mps * std::cos(track) * 100.0));
    // The sign is reversed: a vertical speed of 0.5 m/s is stored as -50.
    StoreLe<int32_t>(out, 38, Truncated<int32_t>(v.dVertSpeed_mps * -100.0));
}

// Defines one handler with the common signature; the table entry argument is left unnamed because
// the static description already holds everything needed.
#define ZOL_IMAGE_LOG(fn, img, bin, id, name)                                                                     \
    int fn(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen, const StLogTypeEntry_t*)  \
    {                                                                                                             \
        static const StImageLog_t kLog = {img, bin, id, name};                                                    \
        return WriteImageLog(kLog, data, length, port, out, outLen);                                              \
    }
// Each pair shares image and name and differs only in form and identifier. The name carries the
// '#' but no 'A', which the header format adds.
ZOL_IMAGE_LOG(Log_HEADINGB, kHeadingOfBd2, true, ZOL_LOG_HEADINGB, "#HEADING")
ZOL_IMAGE_LOG(Log_HEADINGA, kHeadingOfBd2, false, ZOL_LOG_HEADINGA, "#HEADING")
ZOL_IMAGE_LOG(Log_HEADING2B, kHeading2, true, ZOL_LOG_HEADING2B, "#HEADING2")
ZOL_IMAGE_LOG(Log_HEADING2A, kHeading2, false, ZOL_LOG_HEADING2A, "#HEADING2")
ZOL_IMAGE_LOG(Log_ALIGNBSLNXYZB, kXyz, true, ZOL_LOG_ALIGNBSLNXYZB, "#ALIGNBSLNXYZ")
ZOL_IMAGE_LOG(Log_ALIGNBSLNXYZA, kXyz, false, ZOL_LOG_ALIGNBSLNXYZA, "#ALIGNBSLNXYZ")
ZOL_IMAGE_LOG(Log_ALIGNBSLNENUB, kEnu, true, ZOL_LOG_ALIGNBSLNENUB, "#ALIGNBSLNENU")
ZOL_IMAGE_LOG(Log_ALIGNBSLNENUA, kEnu, false, ZOL_LOG_ALIGNBSLNENUA, "#ALIGNBSLNENU")
ZOL_IMAGE_LOG(Log_ALIGNDOPB, kDop, true, ZOL_LOG_ALIGNDOPB, "#ALIGNDOP")
ZOL_IMAGE_LOG(Log_ALIGNDOPA, kDop, false, ZOL_LOG_ALIGNDOPA, "#ALIGNDOP")
#undef ZOL_IMAGE_LOG

int Log_NEWSTARB(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                 const StLogTypeEntry_t*)
{
    StNewstar_t n;
    if (int r = PrepareNewstar(data, length, port, out, outLen, n)) return r;
    // The frame carries its own lead-in and check value, so the prepared header is not sent in
    // this form.
    const int len = NewstarFrame(n.body, ZOL_NEWSTAR_BODY_SIZE, out + *outLen, ZOL_LOG_OUT_ROOM - *outLen);
    if (len == 0) return LogResult_BadArg;
    *outLen += len;
    return 0;
}

int Log_NEWSTARA(const void* data, int length, StLogOutPort_t* port, char* out, int* outLen,
                 const StLogTypeEntry_t*)
{
    // The text is printed from the finished binary body, so both forms show the same scaled
    // integers and the same limits.
    StNewstar_t n;
    if (int r = PrepareNewstar(data, length, port, out, outLen, n)) return r;
    const uint8_t* b = n.body;
    char text[512];
    CLogText t(text, sizeof text);
    // Latitude before longitude, unlike the binary body.
    t.Printf("%hu,%lu,%d,%hu,%d,%ld,%ld,%ld,%lu,%ld,%ld,%ld,%ld", LoadLe<uint16_t>(b, 0),
             static_cast<unsigned long>(LoadLe<uint32_t>(b, 2)), b[6], LoadLe<uint16_t>(b, 7), b[9],
             static_cast<long>(LoadLe<int32_t>(b, 14)), static_cast<long>(LoadLe<int32_t>(b, 10)),
             static_cast<long>(LoadLe<int32_t>(b, 18)), static_cast<unsigned long>(LoadLe<uint32_t>(b, 22)),
             static_cast<long>(LoadLe<int32_t>(b, 26)), static_cast<long>(LoadLe<int32_t>(b, 30)),
             static_cast<long>(LoadLe<int32_t>(b, 34)), static_cast<long>(LoadLe<int32_t>(b, 38)));
    if (!t.Ok()) return LogResult_BadArg;
    return AppendAsciiLog(out, outLen, port, &n.header, "#NEWSTAR", text, t.Length());
}
