/*
 * Turns one best-solution record into small binary frames. A handler checks the record, asks the
 * log context for the epoch header that belongs to it, lets a builder fill a fixed-size payload
 * and appends the framed bytes at *outLen. Builders that need time leave the payload zero unless
 * the header's time status is fine. The DRU path depends on earlier calls, because it measures
 * against a reference kept in this unit between epochs. ODOCODEB goes its own way: it builds a
 * complete frame with a CRC and may send nothing.
 */
#include "logs/solution/compact/CompactFrames.h"
#include "common/device/Oem4Header.h"
#include "gnss/constants/GnssConstants.h"

#include <cmath>
#include <cstring>

#include "logs/solution/context/LogContext.h"
#include "logs/solution/forms/LogForms.h"
#include "common/util/RepeatedLine.h"
#include "osal/osal.h"
#include "gnss/time/GPSTime.h"
#include "common/util/zol_util.h"
#include "common/util/MathConstants.h"
#include "common/util/ByteOrder.h"

namespace {

constexpr uint32_t kMsPerDay = 86400000u;
constexpr uint32_t kMsPerWeek = 604800000u;
// Ten years of 365 days, the leap days of 1972 and 1976 and five days of January: 3650 + 2 + 5 =
// 3657.
constexpr int kGpsEpochDay = 3657; // days from 1970-01-01 to 1980-01-06

// Conversions toward zero and half away from zero. A value that is not a
// number gives 0 and one beyond the 64-bit range the nearest end, so a
// wild solution gives a wrong field rather than undefined behaviour.
int64_t Trunc64(double v)
{
    // Only a NaN differs from itself. This test has to come first, since both range tests are
    // false for a NaN and the cast would then be undefined.
    if (!(v == v)) return 0;
    // The limit lies a little under 2^63 (about 9.223e18), so whatever passes both tests fits the
    // cast.
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(v);
}

// The half is added away from zero and the truncation does the rest: 2.4 becomes 2.9 and gives 2,
// -2.5 becomes -3.0 and gives -3.
int64_t Round64(double v) { return Trunc64(v < 0.0 ? v - 0.5 : v + 0.5); }

// Stores the low 24 bits, low byte first, in two's complement: -1 gives FF FF FF. Values outside
// -8388608 to 8388607 wrap.
void Put24(uint8_t* p, int64_t v)
{
    const uint32_t u = static_cast<uint32_t>(static_cast<uint64_t>(v) & 0xFFFFFFu);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
}

// False for a null header too, so a builder that has passed this test may dereference h.
bool Fine(const OEM4_BINARY_HEADER* h) { return h != nullptr && h->ucTimeStatus == kTimeStatusFine; }

// Low bits of the POS quality byte: which of GPS and GLONASS the solution
// used, from the GPS/GLONASS signal-mask byte.
uint8_t ConstellationBits(const StPositionStatus_t& p)
{
    const bool bGps = (p.ucGpsGloMask & 0x07) != 0;
    const bool bGlo = (p.ucGpsGloMask & 0x30) != 0;
    if (bGps && bGlo) return 2;
    if (bGps) return 0;
    if (bGlo) return 1;
    // With neither group present all bits are set, and OR-ing the quality bits in leaves the POS
    // byte at 0xFF.
    return 0xFF;
}

// Decides whether POS carries a station and a correction age. The seven types are exactly those
// QualityBits puts above 0x10, so a type added to one list has to be considered for the other.
bool Differential(const StPositionStatus_t& p)
{
    if (p.uiSolStatus != 0) return false;
    switch (p.uiPosType) {
    case 17: case 18: case 32: case 34: case 48: case 49: case 50: return true;
    default: return false;
    }
}

// Uses the high half of the byte only, which leaves the low half to ConstellationBits: type 50
// with GPS and GLONASS gives 0x40 | 2 = 0x42.
uint8_t QualityBits(const StPositionStatus_t& p)
{
    if (p.uiSolStatus != 0) return 0;
    switch (p.uiPosType) {
    case 17: case 18: return 0x20;
    case 48: case 50: return 0x40;
    case 32: case 34: case 49: return 0x50;
    default: return 0x10;
    }
}

// Stops at the first character that is not a digit and needs no terminator: "12AB" gives 12,
// "AB12" gives 0.
int StationDigits(const char s[4])
{
    int v = 0;
    for (int i = 0; i < 4 && s[i] >= '0' && s[i] <= '9'; ++i) v = v * 10 + (s[i] - '0');
    return v;
}

// UTC week and milliseconds: the leap seconds taken off, into the previous
// week when the milliseconds become negative.
void UtcWeekMs(const OEM4_BINARY_HEADER& h, int iLeap, int64_t& week, int64_t& ms)
{
    week = h.usWeek;
    // Both operands are widened to signed 64 bits first, so the difference can go below zero. Week
    // 2300 at 5000 ms with 18 leap seconds gives -13000, which becomes week 2299 at 604787000 ms.
    ms = static_cast<int64_t>(h.uiMs) - static_cast<int64_t>(iLeap) * 1000;
    if (ms < 0) {
        ms += kMsPerWeek;
        --week;
    }
}

// Accepts a buffer longer than the record but not a shorter one. The result points into the
// caller's data; nothing is copied.
const StBestSolution_t* Record(const void* data, int length)
{
    if (data == nullptr || length < static_cast<int>(sizeof(StBestSolution_t))) return nullptr;
    return static_cast<const StBestSolution_t*>(data);
}

int ReceiverLeap(const OEM4_BINARY_HEADER* h)
{
    // The header's usRxSwVersion serves as the baseband's leap-second count. Without a header the
    // 0 is too low to be accepted and the default takes over.
    const int iBaseband = h != nullptr ? h->usRxSwVersion : 0;
    return LeapSecondsOrDefault(LogLeapSeconds(), iBaseband);
}

int AppendFrame(const char* tag, const uint8_t* payload, int len, char* out, int* outLen)
{
    // These bounds keep the room passed on below from going negative. *outLen moves only after a
    // frame was built, so a failure leaves the text before it intact.
    if (out == nullptr || outLen == nullptr || *outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM) return LogResult_BadArg;
    const int n = CompactFrame(tag, payload, len, out + *outLen, ZOL_LOG_OUT_ROOM - *outLen);
    if (n == 0) return LogResult_BadArg;
    *outLen += n;
    return LogResult_Sent;
}

// A time of 0 means no reference yet. Log_DRU hands this object to BuildDruPayload, which replaces
// it at whole seconds.
StDruReference_t s_stDruRef = {0.0, 0.0, 0.0};

} // namespace

uint8_t CompactSequence(uint16_t usWeek, uint32_t uiMs)
{
    // The product needs 64 bits: week 2300 alone is 13910400000 tenths. A week is a whole multiple
    // of 250 tenths, so the count runs on without a jump at the week change. At 123400 ms it is
    // 1234 % 250 = 234.
    const uint64_t tenths = static_cast<uint64_t>(usWeek) * 6048000u + uiMs / 100u;
    return static_cast<uint8_t>(tenths % 250u);
}

int LeapSecondsOrDefault(int iReceiverCount, int iBasebandCount)
{
    // A count of 0, as the empty log context answers, falls through to the baseband's count and
    // then to 18.
    if (iReceiverCount >= 18) return iReceiverCount;
    static RepeatedLine s_leapTooFew;
    SayRepeated(s_leapTooFew, 0, "LeapSec=%d Error (%u since the last report)\r\n", iReceiverCount);
    return iBasebandCount > 17 ? iBasebandCount : 18;
}

void BuildPruPayload(const StBestSolution_t& rec, uint8_t out[PRU_PAYLOAD])
{
    memset(out, 0, PRU_PAYLOAD);
    if (rec.stPos.uiSolStatus != 0) return;
    // Units of 1e-7 degree, where 180 degrees is 1.8e9 and fits a signed 32-bit value. Negative
    // angles are stored in two's complement.
    StoreLe<uint32_t>(out, Round64(rec.stPos.dLat_deg * 1e7));
    StoreLe<uint32_t>(out + 4, Round64(rec.stPos.dLon_deg * 1e7));
}

void BuildVelPayload(const StBestSolution_t& rec, const OEM4_BINARY_HEADER* h, uint8_t out[VEL_PAYLOAD])
{
    memset(out, 0, VEL_PAYLOAD);
    if (!Fine(h)) return;
    out[0] = CompactSequence(h->usWeek, h->uiMs);
    out[1] = 63;
    // Degrees become units of 1e-4 radian: 90 gives 15708, and a full circle gives 62832, which
    // still fits 16 bits.
    StoreLe<uint16_t>(out + 2, Round64(rec.stVel.dTrack_deg * kPi / 180.0 * 10000.0));
    StoreLe<uint16_t>(out + 4, Round64(rec.stVel.dHorSpeed_mps * 100.0));
    out[6] = 0xFF;
    out[7] = 0xFF;
}

void BuildDruPayload(const StBestSolution_t& rec, const OEM4_BINARY_HEADER* h, StDruReference_t* ref,
                     uint8_t out[DRU_PAYLOAD])
{
    memset(out, 0, DRU_PAYLOAD);
    if (!Fine(h) || ref == nullptr) return;
    const StPositionStatus_t& p = rec.stPos;
    // Time on one scale across weeks, so a reference from the last week
    // never gives a negative interval.
    const double t = h->usWeek * kSecondsPerWeek_s + h->uiMs * 0.001;
    // The reference is replaced before the differences are taken, so a whole-second epoch reports
    // zero change against itself.
    if (h->uiMs % 1000u == 0) *ref = StDruReference_t{t, p.dLat_deg, p.dLon_deg};
    out[0] = CompactSequence(h->usWeek, h->uiMs);
    // Steps of 5 ms: 0.2 s after the reference gives 40. The byte wraps after 1.28 s, so it is
    // unambiguous only while whole-second epochs keep arriving.
    if (Trunc64(ref->dTime_s) != 0) out[1] = static_cast<uint8_t>(Round64((t - ref->dTime_s) * 200.0) & 0xFF);
    if (p.uiSolStatus == 0 && Trunc64(ref->dLat_deg) != 0 && Trunc64(ref->dLon_deg) != 0) {
        // Units of 1e-5 arc second. The 24 bits reach about 83.8 arc seconds either way.
        Put24(out + 2, Round64((p.dLat_deg - ref->dLat_deg) * 3600.0 * 100000.0));
        Put24(out + 5, Round64((p.dLon_deg - ref->dLon_deg) * 3600.0 * 100000.0));
    }
}

// After this the time byte and both differences stay zero until the next whole-second epoch with
// fine time sets a new reference.
void ResetDruReference() { s_stDruRef = StDruReference_t{0.0, 0.0, 0.0}; }

void BuildPosPayload(const StBestSolution_t& rec, const OEM4_BINARY_HEADER* h, int iLeap, uint8_t out[POS_PAYLOAD])
{
    memset(out, 0, POS_PAYLOAD);
    if (!Fine(h)) return;
    const StPositionStatus_t& p = rec.stPos;
    int64_t week = 0, ms = 0;
    UtcWeekMs(*h, iLeap, week, ms);
    // The sequence uses GPS time, not the UTC values above, so it agrees with the other frames of
    // the same epoch.
    out[0] = CompactSequence(h->usWeek, h->uiMs);
    // Days since 1970-01-01. Week 2299 at 604787000 ms is day 6 of its week: 16093 + 6 + 3657 =
    // 19756.
    StoreLe<uint16_t>(out + 1, week * 7 + ms / kMsPerDay + kGpsEpochDay);
    StoreLe<uint32_t>(out + 3, (ms % kMsPerDay) * 10);
    if (p.uiSolStatus == 0) {
        // At 1e16 per degree, 180 degrees is 1.8e18 and stays inside 64 bits.
        StoreLe<int64_t>(out + 7, Trunc64(p.dLat_deg * 1e16));
        StoreLe<int64_t>(out + 15, Trunc64(p.dLon_deg * 1e16));
        StoreLe<int64_t>(out + 23, Trunc64((p.dHeight_m + p.fUndulation_m) * 1e6));
    }
    const uint8_t ucSys = ConstellationBits(p);
    out[31] = static_cast<uint8_t>(ucSys | QualityBits(p));
    out[32] = 63;
    out[33] = p.ucUsed;
    StoreLe<uint16_t>(out + 34, Round64(rec.stDop.fHdop * 100.0));
    StoreLe<uint16_t>(out + 36, Round64(rec.stDop.fPdop * 100.0));
    StoreLe<uint32_t>(out + 38, Round64(p.fUndulation_m * 100.0));
    if (Differential(p)) {
        out[42] = 1;
        // The station number sits above the four constellation bits: station 12 with both systems
        // gives 192 | 2 = 194.
        StoreLe<uint16_t>(out + 43, ucSys | (StationDigits(p.acStationId) << 4));
        StoreLe<uint16_t>(out + 45, Trunc64(p.fDiffAge_s * 100.0));
    } else {
        // 0xFFFF stands in both fields when there are no corrections; byte 42 keeps its zero.
        StoreLe<uint16_t>(out + 43, 0xFFFF);
        StoreLe<uint16_t>(out + 45, 0xFFFF);
    }
    memset(out + 47, 0xFF, 4);
}

void BuildGpnPayload(const StBestSolution_t& rec, const OEM4_BINARY_HEADER* h, uint8_t out[GPN_PAYLOAD])
{
    memset(out, 0, GPN_PAYLOAD);
    if (!Fine(h)) return;
    out[0] = CompactSequence(h->usWeek, h->uiMs);
    const double v[7] = {rec.afEllipse[0] * 100.0,
                         rec.afEllipse[1] * 100.0,
                         rec.afEllipse[2] * 100.0,
                         rec.afEllipse[3] * kPi / 180.0 * 10000.0,
                         rec.stPos.fLatStd_m * 100.0,
                         rec.stPos.fLonStd_m * 100.0,
                         rec.stPos.fHeightStd_m * 100.0};
    // Seven 16-bit values behind the sequence byte make up the 15 bytes. They are cut, not
    // rounded: 1.9 cm is sent as 1.
    for (int i = 0; i < 7; ++i) StoreLe<uint16_t>(out + 1 + 2 * i, Trunc64(v[i]));
}

bool BuildOdoCodeFrame(const StBestSolution_t& rec, const OEM4_BINARY_HEADER& h, int iLeap, uint16_t usDirection,
                       uint8_t out[ODOCODE_FRAME])
{
    memset(out, 0, ODOCODE_FRAME);
    if (rec.stVel.uiSolStatus != 0) return false;
    int64_t week = 0, ms = 0;
    UtcWeekMs(h, iLeap, week, ms);
    const StCalendarTime_t c = GPSTimeToCalendar(GPSTime(static_cast<int>(week), ms * 0.001));
    int year = c.iYear, month = c.iMonth, day = c.iDay, hour = c.iHour;
    // Minutes and seconds are not passed because the shift is whole hours. Day, month and year
    // are, since the shift can carry past midnight.
    UTCTToBeiJingT(&year, &month, &day, &hour);
    const uint8_t head[8] = {0xAA, 0x44, 0xB1, 1, 12, 0, 0, 0};
    memcpy(out, head, sizeof head);
    memcpy(out + 8, &usDirection, 2);
    out[10] = static_cast<uint8_t>(Trunc64(c.dSecond));
    out[11] = static_cast<uint8_t>(c.iMinute);
    out[12] = static_cast<uint8_t>(hour);
    out[13] = static_cast<uint8_t>(day);
    out[14] = static_cast<uint8_t>(month);
    // Keeps the years since 2000 in one byte, as 2000 + 48 is 8 x 256: 2024 gives 2072 & 0xFF =
    // 24.
    out[15] = static_cast<uint8_t>((year + 48) & 0xFF);
    const double h2 = rec.stVel.dHorSpeed_mps, v2 = rec.stVel.dVertSpeed_mps;
    // Length of the horizontal and vertical speed together in tenths of km/h: 10 m/s gives 360.
    StoreLe<uint32_t>(out + 16, Trunc64(0.5 + 36.0 * std::sqrt(h2 * h2 + v2 * v2)));
    // Covers the 20 bytes before it, so every field must be in place by now.
    const uint32_t crc = CalculateCRC32(reinterpret_cast<const char*>(out), 20);
    memcpy(out + 20, &crc, 4);
    return true;
}

// ---- handlers -----------------------------------------------------------------
// The frame handlers always send a frame: a record that cannot be read gives
// a zero payload.

int Log_PRU(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    uint8_t pl[PRU_PAYLOAD] = {};
    if (const StBestSolution_t* rec = Record(data, length)) BuildPruPayload(*rec, pl);
    // The frame leaves a short gap behind what went before it on the line.
    vl_SleepTask(3);
    return AppendFrame("PRU", pl, sizeof pl, out, outLen);
}

int Log_VEL(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    uint8_t pl[VEL_PAYLOAD] = {};
    const StBestSolution_t* rec = Record(data, length);
    if (rec != nullptr) BuildVelPayload(*rec, LogBestSolutionEpochHeader(rec), pl);
    return AppendFrame("VEL", pl, sizeof pl, out, outLen);
}

int Log_DRU(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    uint8_t pl[DRU_PAYLOAD] = {};
    const StBestSolution_t* rec = Record(data, length);
    if (rec != nullptr) BuildDruPayload(*rec, LogBestSolutionEpochHeader(rec), &s_stDruRef, pl);
    return AppendFrame("DRU", pl, sizeof pl, out, outLen);
}

int Log_POS(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    uint8_t pl[POS_PAYLOAD] = {};
    const StBestSolution_t* rec = Record(data, length);
    const OEM4_BINARY_HEADER* h = LogBestSolutionEpochHeader(rec);
    // Without a header the leap seconds are not looked up, and the zero payload is framed.
    if (rec != nullptr && h != nullptr) BuildPosPayload(*rec, h, ReceiverLeap(h), pl);
    return AppendFrame("POS", pl, sizeof pl, out, outLen);
}

int Log_GPN(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    uint8_t pl[GPN_PAYLOAD] = {};
    const StBestSolution_t* rec = Record(data, length);
    const OEM4_BINARY_HEADER* h = LogBestSolutionEpochHeader(rec);
    if (rec != nullptr && h != nullptr) BuildGpnPayload(*rec, h, pl);
    return AppendFrame("GPN", pl, sizeof pl, out, outLen);
}

int Log_ODOCODEB(const void* data, int length, StLogOutPort_t*, char* out, int* outLen, const StLogTypeEntry_t*)
{
    // CompactFrame is not used here, so the room for all 24 bytes is checked before anything else.
    if (out == nullptr || outLen == nullptr || *outLen < 0 || *outLen > ZOL_LOG_OUT_ROOM - ODOCODE_FRAME)
        return LogResult_BadArg;
    const StBestSolution_t* rec = Record(data, length);
    if (rec == nullptr) return LogResult_BadArg;
    const OEM4_BINARY_HEADER* h = LogBestSolutionEpochHeader(rec);
    if (h == nullptr) return LogResult_Nothing;
    uint8_t frame[ODOCODE_FRAME];
    const uint16_t usDirection = static_cast<uint16_t>(LogOdoCodeWord() & 0xFFFFu);
    // The frame is built in a local buffer, so out stays untouched when the velocity is not
    // computed. That case is nothing to send, not a bad argument.
    if (!BuildOdoCodeFrame(*rec, *h, ReceiverLeap(h), usDirection, frame)) return LogResult_Nothing;
    memcpy(out + *outLen, frame, sizeof frame);
    *outLen += ODOCODE_FRAME;
    return LogResult_Sent;
}
