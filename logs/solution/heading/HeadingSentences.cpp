/*
 * Turns heading records into text sentences appended to the caller's buffer. Each handler runs
 * Check first, copies what it needs out of the record, chooses talker and quality digit, prints
 * into a local CLogText and passes that to Close. Talker setting, leap seconds and best solution
 * come from the NMEA logs through NmeaLogs_Settings and NmeaLogs_BestRecord. Two static objects
 * live between calls: the sources KSXT reads, and the rate-of-turn state, which makes the result
 * of Log_GPROT depend on the images it was given before.
 */
#include "logs/solution/heading/HeadingSentences.h"

#include <cmath>
#include <cstring>

#include "modules/records/best/BestSolution.h"
#include "logs/solution/context/LogContext.h"
#include "modules/records/drive/HeadingRecord.h"
#include "logs/solution/forms/LogForms.h"
#include "modules/records/heading/HeadingRecords.h"
#include "logs/solution/nmea/NmeaLogs.h"
#include "logs/solution/nmea/NmeaSentences.h"
#include "gnss/sollog/ArtkSolution.h"
#include "gnss/constants/GnssConstants.h"

namespace {

constexpr int kBd2RecordSize = static_cast<int>(sizeof(StHeadingRecord_t));
constexpr int kOutputRecordSize = static_cast<int>(sizeof(StHeadingOutput_t));
// Metres per second to kilometres per hour: 10 m/s prints as 36.
constexpr double kKmh = 3.6;

// The struct is copied but the solution it points to is not, so that solution must outlive its
// registration. Log_KSXT reads the status through the pointer at each call.
StHeadingSentenceSources_t s_stSources = {};

// An image counts as filled once its header carries the three sync bytes; one that is still all
// zeros fails, and the handler returns 1.
bool Filled(const OEM4_BINARY_HEADER& h) { return h.ucSync[0] == 0xAA && h.ucSync[1] == 0x44 && h.ucSync[2] == 0x12; }

// Types 48, 49 and 50 count as fixed here; GPHPR has a table of its own that tells 49 from the
// other two.
bool RtkFixed(uint32_t posType) { return posType >= 48 && posType <= 50; }

// The checks every sentence shares: 2 for a bad output, 1 for a record that
// is missing or shorter than its kind, else 0.
int Check(const void* data, int length, int need, const char* out, const int* outLen)
{
    // The output is tested before the record, so a bad output gives 2 even when the record is
    // missing too. *outLen is the length already used, and the new sentence goes behind it.
    if (out == nullptr || outLen == nullptr || *outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM) return LogResult_BadArg;
    // The copies made later rely on this length test to stay inside data; a longer record passes.
    if (data == nullptr || length < need) return LogResult_Nothing;
    return 0;
}

StHeadingImage_t Bd2Image(const void* data)
{
    StHeadingImage_t img;
    // Copying rather than casting the pointer keeps the field reads independent of the alignment
    // of data.
    memcpy(&img, static_cast<const uint8_t*>(data) + offsetof(StHeadingRecord_t, stHeader), sizeof img);
    return img;
}

// The offset selects one of the images in the output record: stHeading for GPTRA, stHeading2 for
// GPHDT2.
StHeadingImage_t OutputImage(const void* data, size_t offset)
{
    StHeadingImage_t img;
    memcpy(&img, static_cast<const uint8_t*>(data) + offset, sizeof img);
    return img;
}

int Close(const CLogText& t, char* out, int* outLen)
{
    // A text that is not Ok is refused before out and *outLen are touched.
    if (!t.Ok()) return LogResult_BadArg;
    return AppendNmeaSentence(out, outLen, const_cast<CLogText&>(t).Data(), t.Length());
}

// HDT and HDT2: "$GP<name>,,T" without a heading, else the talker of the
// mask (GPS bits 0-2, GLONASS 4-5, BDS 3, 6, 7) when the talker setting
// selects one.
int AppendHdt(const char* name, bool have, double heading, uint8_t mask, char* out, int* outLen)
{
    char text[128];
    CLogText t(text, sizeof text);
    // The negated comparison also catches NaN, which fails every ordered comparison; a plain
    // heading < 0 would let it through to the print.
    if (!have || !(heading >= 0.0)) {
        t.Printf("$GP%s,,T", name);
    } else {
        const StNmeaSettings_t s = NmeaLogs_Settings();
        t.Printf("$%s%s,%.4f,T", NmeaTalker(NmeaTalker_VtgZda, 0, mask, s.iTalker, nullptr), name, heading);
    }
    return Close(t, out, outLen);
}

// Talker of the GLL rule from the BestResult record ("GP" without one).
const char* BestTalker(const StNmeaSettings_t& s)
{
    const StBestSolution_t* best = NmeaLogs_BestRecord();
    if (best == nullptr) return "GP";
    return NmeaTalker(NmeaTalker_Gll, best->stPos.ucGalBdsMask, best->stPos.ucGpsGloMask, s.iTalker, nullptr);
}

// One count across weeks, so a difference stays right at the week change: week 2000 at 604799000
// to week 2001 at 0 gives 1000 ms. The cast comes first because the product, about 1.2e12 for week
// 2000, does not fit in 32 bits.
int64_t TimeMs(const OEM4_BINARY_HEADER& h) { return static_cast<int64_t>(h.usWeek) * 604800000LL + h.uiMs; }

// GPROT's memory: the last heading image with an RTK-fixed heading, and
// what the last evaluation of an image gave, so that every port subscribed
// in one epoch gets the same rate.
struct StRotState_t {
    bool bHavePrevious = false;
    StHeadingImage_t stPrevious{};
    bool bEvaluated = false;
    int64_t llEvaluatedMs = 0;
    double dRate = 0.0;
    char cStatus = 'V';
};
StRotState_t s_stRot;

} // namespace

void HeadingSentences_SetSources(const StHeadingSentenceSources_t* sources)
{
    if (sources != nullptr) s_stSources = *sources;
    else memset(&s_stSources, 0, sizeof s_stSources);
}

void HeadingSentences_ResetRateOfTurn() { s_stRot = StRotState_t(); }

double HeadingRateOfTurn(double previous_deg, double current_deg, int64_t dtMs)
{
    // Equal times would divide by zero below.
    if (dtMs == 0) return 0.0;
    double d = current_deg - previous_deg;
    // From 359 to 1 degree d is -358, which becomes +2; over 1000 ms that is 120 degrees per
    // minute. A turn the other way comes out negative.
    if (d > 180.0) d -= 360.0;
    else if (d < -180.0) d += 360.0;
    return d * 60000.0 / static_cast<double>(dtMs);
}

int Log_GPHDT(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    if (int r = Check(data, length, kBd2RecordSize, out, outLen)) return r;
    StHeadingRecord_t rec;
    memcpy(&rec, data, sizeof rec);
    return AppendHdt("HDT", true, rec.fHeading_deg, rec.ucSignalMask, out, outLen);
}

int Log_GPHDT2(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    if (int r = Check(data, length, kOutputRecordSize, out, outLen)) return r;
    const StHeadingImage_t img = OutputImage(data, offsetof(StHeadingOutput_t, stHeading2));
    if (!Filled(img.stHeader)) return LogResult_Nothing;
    const StHeadingLogBody_t& b = img.stBody;
    // Without a computed solution of a fixed type the sentence still goes out, in its empty form.
    const bool have = b.uiSolStatus == 0 && RtkFixed(b.uiPosType);
    return AppendHdt("HDT2", have, b.fHeading_deg, b.ucSignalMaskLow, out, outLen);
}

int Log_GPHPR(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    if (int r = Check(data, length, kBd2RecordSize, out, outLen)) return r;
    const StBestSolution_t* best = NmeaLogs_BestRecord();
    // The time is taken from the best solution, not from the heading image, so without its epoch
    // there is nothing to print.
    if (best == nullptr || LogBestSolutionEpochHeader(best) == nullptr) return LogResult_Nothing;
    const StNmeaSettings_t s = NmeaLogs_Settings();
    const int leap = NmeaLeapSeconds(s, NmeaLeap_M, nullptr);
    double utc = -1.0;
    NmeaUtcDirect(LogBestSolutionEpochHeader(best), best->uiMs, leap, &utc);
    const StHeadingLogBody_t b = Bd2Image(data).stBody;
    int q = 0;
    if (b.uiSolStatus == 0) {
        // Quality digit from the position type, looked at only when the solution status is 0: type
        // 50 gives 4, type 34 gives 5, a type not listed gives 0.
        switch (b.uiPosType) {
        case 48:
        case 50: q = 4; break;
        case 32:
        case 34: q = 5; break;
        case 16: q = 1; break;
        case 17: q = 2; break;
        case 1: q = 7; break;
        case 49: q = 8; break;
        case 18: q = 9; break;
        default: q = 0; break;
        }
    }
    char text[256];
    CLogText t(text, sizeof text);
    t.Printf("$%sHPR,%09.2lf,%06.2lf,%06.2lf,%06.2lf,%d,%d,%.2f,%04d", BestTalker(s), utc,
             static_cast<double>(b.fHeading_deg), static_cast<double>(b.fPitch_deg), static_cast<double>(b.fReserved),
             q, b.ucInSolution, 0.0, NmeaStationNumber(b.acStationId));
    return Close(t, out, outLen);
}

int Log_GPROT(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    if (int r = Check(data, length, kBd2RecordSize, out, outLen)) return r;
    const StHeadingImage_t cur = Bd2Image(data);
    const StHeadingLogBody_t& b = cur.stBody;
    double rate = 0.0;
    char status = 'V';
    if (b.uiSolStatus == 0 && RtkFixed(b.uiPosType)) {
        const int64_t now = TimeMs(cur.stHeader);
        StRotState_t& st = s_stRot;
        // Without this branch a second port would find the image just stored, get dt = 0 and
        // report 0.0 with status V.
        if (st.bEvaluated && st.llEvaluatedMs == now) {
            // A further port in the same epoch: the rate of this epoch again.
            rate = st.dRate;
            status = st.cStatus;
        } else {
            const StHeadingLogBody_t& p = st.stPrevious.stBody;
            const int64_t dt = now - TimeMs(st.stPrevious.stHeader);
            // The first fixed image, or one whose time runs backwards, has no usable predecessor
            // and gives 0.0 with V, but is stored as the base for the next.
            if (st.bHavePrevious && p.uiSolStatus == 0 && RtkFixed(p.uiPosType) && dt > 0) {
                rate = HeadingRateOfTurn(p.fHeading_deg, b.fHeading_deg, dt);
                status = 'A';
            }
            st.bEvaluated = true;
            st.llEvaluatedMs = now;
            st.dRate = rate;
            st.cStatus = status;
        }
        // Stored only after the rate is computed from the old image. Images that are not fixed
        // never get here, so a rate can span a gap: fixed at 10 s and 13 s gives dt = 3000.
        st.stPrevious = cur;
        st.bHavePrevious = true;
    }
    const StNmeaSettings_t s = NmeaLogs_Settings();
    char text[128];
    CLogText t(text, sizeof text);
    t.Printf("$%sROT,%.1f,%c", BestTalker(s), rate, status);
    return Close(t, out, outLen);
}

int Log_GPTRA(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    if (int r = Check(data, length, kOutputRecordSize, out, outLen)) return r;
    const StHeadingImage_t img = OutputImage(data, offsetof(StHeadingOutput_t, stHeading));
    if (!Filled(img.stHeader)) return LogResult_Nothing;
    const StHeadingLogBody_t& b = img.stBody;
    const StNmeaSettings_t s = NmeaLogs_Settings();
    const int leap = NmeaLeapSeconds(s, NmeaLeap_M, nullptr);
    double utc = -1.0;
    // GPTRA takes its time from the image's own header and needs no best solution.
    NmeaUtcDirect(&img.stHeader, img.stHeader.uiMs, leap, &utc);
    char q = '0';
    if (b.uiPosType >= 32 && b.uiPosType <= 34) q = '5';
    else if (RtkFixed(b.uiPosType)) q = '4';
    char text[256];
    CLogText t(text, sizeof text);
    t.Printf("$%sTRA,%09.2lf,%.2f,%.2f,%.2f,%c,%02d,%.2f,%04d",
             NmeaTalker(NmeaTalker_Gst, 0, b.ucSignalMaskLow, s.iTalker, nullptr), utc,
             static_cast<double>(b.fHeading_deg), static_cast<double>(b.fPitch_deg), 0.0, q, b.ucInSolution, 0.0, 0);
    return Close(t, out, outLen);
}

int Log_KSXT(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    if (int r = Check(data, length, kBd2RecordSize, out, outLen)) return r;
    const StBestSolution_t* best = NmeaLogs_BestRecord();
    const OEM4_BINARY_HEADER* bh = best != nullptr ? LogBestSolutionEpochHeader(best) : nullptr;
    if (bh == nullptr) return LogResult_Nothing;
    const StNmeaSettings_t s = NmeaLogs_Settings();
    const int leap = NmeaLeapSeconds(s, NmeaLeap_M, nullptr);
    const StNmeaUtc_t u = NmeaUtcCalendar(bh, best->usWeek, best->uiMs, leap);
    // Date and time packed into one number: 17 May 2024 gives 20240517000000, to which dTime is
    // added. An unknown time prints as 0.
    const double when =
        u.bKnown ? u.iYear * 1e10 + u.iMonth * 1e8 + u.iDay * 1e6 + u.dTime : 0.0;

    const StPositionStatus_t& p = best->stPos;
    const StVelocityStatus_t& v = best->stVel;
    const StHeadingImage_t img = Bd2Image(data);
    const StHeadingLogBody_t& hb = img.stBody;
    double heading = 0.0, pitch = 0.0;
    // The heading is used only when it has the same week and millisecond as the best solution;
    // otherwise both angles print as 0, so that one line never mixes angles and position of
    // different epochs.
    if (hb.uiSolStatus == 0 && img.stHeader.usWeek == best->usWeek && img.stHeader.uiMs == best->uiMs) {
        heading = hb.fHeading_deg;
        pitch = hb.fPitch_deg;
    }
    int posQ = 0;
    if (p.uiSolStatus == 0) {
        const uint32_t k = p.uiPosType;
        // Three grades, 0 without a solution: type 16 or 53 gives 1, 34 or 55 gives 2, 50 or 56
        // gives 3.
        if ((k >= 16 && k <= 18) || (k >= 52 && k <= 54)) posQ = 1;
        else if ((k >= 32 && k <= 34) || k == 55) posQ = 2;
        else if (RtkFixed(k) || k == 56) posQ = 3;
    }
    int headQ = 0;
    if (hb.uiPosType >= 16 && hb.uiPosType <= 18) headQ = 1;
    else if (hb.uiPosType >= 32 && hb.uiPosType <= 34) headQ = 2;
    else if (RtkFixed(hb.uiPosType)) headQ = 3;

    // Speed and track are split into east and north: 10 m/s at track 90 gives ve = 36 and vn = 0
    // km/h.
    const double track = v.dTrack_deg * kDegToRadIcd;
    const double ve = v.dHorSpeed_mps * std::sin(track) * kKmh;
    const double vn = v.dHorSpeed_mps * std::cos(track) * kKmh;
    const double vu = v.dVertSpeed_mps * kKmh;
    const bool withRelative = s_stSources.pstFastRtk != nullptr && s_stSources.pstFastRtk->iStatus == 0;

    char text[512];
    CLogText t(text, sizeof text);
    t.Printf("$KSXT,%14.2lf,%.8lf,%.8lf,%.4lf,%.2lf,%.2lf,%.2lf,%.3lf,,%d,%d,%d,%d,", when, p.dLon_deg, p.dLat_deg,
             p.dHeight_m, heading, pitch, v.dTrack_deg, v.dHorSpeed_mps * kKmh, posQ, headQ, hb.ucInSolution,
             p.ucUsed);
    if (withRelative) {
        double north = 0.0, east = 0.0, up = 0.0;
        // The components come back north first but are printed east first.
        NmeaRelativeNeu(p, s.adStationXyz_m, &north, &east, &up);
        t.Printf("%.3lf,%.3lf,%.3lf,", east, north, up);
    } else {
        // Three bare commas keep the later fields in their places.
        t.Printf(",,,");
    }
    t.Printf("%.3lf,%.3lf,%.3lf,,", ve, vn, vu);
    return Close(t, out, outLen);
}
