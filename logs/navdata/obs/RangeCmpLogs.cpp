// Compressed range logs: RANGECMP (one 24-byte record per observation) and
// RANGECMP2 (a satellite block per satellite and a signal block per signal,
// the signals as differences from the satellite's base values).
//
// A value that does not fit its field is never written wrapped: an
// observation that cannot be represented is left out and the counts say what
// was written. Such an observation tends to come back every epoch: the system
// log says so once, then once a minute with how many were left out.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "logs/navdata/ObsLogs.h"
#include "logs/navdata/navlog/NavLogFields.h"
#include "logs/navdata/obs/ObsLogCommon.h"
#include "common/util/RepeatedLine.h"
#include "osal/osal.h"

using namespace obslog;

namespace {

// Packs the primary antenna's epoch into two compressed messages, 140 and 1273, and appends them
// to the output as binary or as hex text. CmpLog is the common path of the four handlers: it
// checks the arguments, lets RangeToRangeCmp or EncodeRangeCmp2 build the binary message in a
// static buffer, then hands that buffer to Binary or HexBody. Both encoders write the blocks first
// and the header and leading count last, because the final size is known only once unfit
// observations are out. The static buffers are reused, so calls must not overlap.
constexpr int kHeader = 28;
constexpr int kCmpRecord = 24;
constexpr int kSatBlock = 10;
constexpr int kSigBlock = 12;
constexpr int kCmpMax = kHeader + 4 + kCmpRecord * MAX_RANGE_OBS;
constexpr int kCmp2Max = kHeader + 4 + (kSatBlock + kSigBlock) * MAX_RANGE_OBS;

// ---- RANGECMP --------------------------------------------------------------------

// Pseudorange deviation thresholds (m); code = position - 1, the first two
// both give 0.
RepeatedLine s_cmpLeftOut;
RepeatedLine s_cmp2SatLeftOut;
RepeatedLine s_cmp2SigLeftOut;
RepeatedLine s_cmp2Length; // every RANGECMP2 log has its length line

const double kCmpPsrStd[] = {0.050001, 0.075001, 0.113001, 0.169001, 0.253001, 0.380001, 0.570001, 0.854001,
                             1.281001, 2.375001, 4.750001, 9.500001, 19.000001, 38.000001, 76.000001, 152.000001};

// Takes the first limit above sigma and subtracts one from its index: 0.1 m is below 0.113001 at
// index 2 and gives code 1. A sigma from 152.000001 up, and a NaN, which compares false with every
// limit, gives 15.
uint32_t CmpPsrStdCode(double sigma)
{
    for (int i = 0; i < 16; ++i)
        if (sigma < kCmpPsrStd[i]) return i == 0 ? 0u : static_cast<uint32_t>(i - 1);
    return 15;
}

// Returns 0.0 for a system or type outside the lists; CmpRecord then writes the phase without a
// rollover correction.
double CmpWavelength(int sys, uint32_t type, int freqField)
{
    switch (sys) {
    case Sys_Gps:
        if (type == 0) return kWlL1;
        if (type == 1 || type == 5 || type == 9 || type == 17) return kWlL2;
        if (type == 14) return kWlL5;
        return 0.0;
    case Sys_Glo:
        if (type == 0) return GloL1Wavelength(freqField);
        if (type == 1 || type == 5) return GloL2Wavelength(freqField);
        return 0.0;
    case Sys_Gal:
        if (type == 1 || type == 2) return kWlL1;
        if (type == 6 || type == 12) return kWlL5;
        if (type == 17) return kWlE5b;
        return 0.0;
    case Sys_Bds:
        if (type == 0) return kWlB1I;
        if (type == 8) return kWlL1;
        if (type == 12) return kWlL5;
        if (type == 17) return kWlE5b;
        if (type == 21) return kWlB3I;
        return 0.0;
    default: return 0.0;
    }
}

// One RANGECMP record of an observation already converted (phase negated,
// numbers renumbered); false when a value does not fit its field.
bool CmpRecord(const StRangeObs_t& o, uint8_t rec[kCmpRecord])
{
    memset(rec, 0, kCmpRecord);
    const int sys = InternalSystem(o.uiTrackStatus);
    int64_t dop, psr, lock, cn0 = 0;
    // Doppler in 1/256 Hz must fit 28 signed bits, about 524288 Hz either way; the pseudorange in
    // 1/128 m must fit 36 unsigned bits, below 536870912 m. A value that is not finite is rejected
    // too.
    if (!RoundAway(static_cast<double>(o.fDoppler) * 256.0, &dop) || !FitsSigned(dop, 28)) return false;
    if (!RoundAway(o.dPsr * 128.0, &psr) || !FitsUnsigned(psr, 36)) return false;
    const double wl = CmpWavelength(sys, SignalType(o.uiTrackStatus), o.usGloFreq);
    double n = 0.0;
    // The phase arrives negated, so it is near minus the range in cycles and too large for the
    // field. Adding whole blocks of 8388608 cycles brings it back: 22000000 m on GPS L1 is about
    // 115.6 million cycles, n is 13, and a phase of -115.6 million becomes about -6.56 million, or
    // -1.68e9 in steps of 1/256 cycle.
    if (wl > 0.0) n = std::trunc(o.dPsr / wl / 8388608.0);
    int64_t adr;
    if (!RoundAway((o.dAdr + n * 8388608.0) * 256.0, &adr)) return false;
    int64_t sd;
    if (!RoundAway(static_cast<double>(o.fAdrStd) * 512.0 - 1.0, &sd) || sd < 0) sd = 0;
    const double lt = static_cast<double>(o.fLockTime);
    if (!RoundAway(lt * 32.0, &lock) || lock < 0) lock = 0;
    // The field holds C/N0 above 20 dB-Hz in five bits, so readings are clamped to 20-51: 45.4
    // gives 25, 18 gives 0 and 55 gives 31.
    const double c = static_cast<double>(o.fCn0) - 20.0;
    if (!RoundAway(c, &cn0) || cn0 < 0) cn0 = 0;
    if (cn0 > 31) cn0 = 31;
    uint32_t freq = o.usGloFreq;
    uint32_t lockField;
    if (sys == Sys_Bds) {
        // From 8388605 units of 1/32 s, about three days, BeiDou lock time saturates: the 21-bit
        // field and the two extra bits become ones.
        if (lock >= 8388605) {
            lockField = 2097151;
            freq |= 48u; // bits 174 and 175 of the record
        } else if (lock > 2097151) {
            lockField = static_cast<uint32_t>(lock % 2097151);
            freq |= static_cast<uint32_t>((lock / 2097151) / 3) << 4;
        } else {
            lockField = static_cast<uint32_t>(lock);
        }
    } else {
        // Lock times past the field saturate: a wrapped value would read as
        // a fresh lock.
        lockField = lock > 2097151 ? 2097151u : static_cast<uint32_t>(lock);
    }
    // Written after the checks, so a rejected record holds zeros. The widths add up to 192 bits
    // without a gap; a changed width moves the fields behind it.
    PutBitsLE(rec, 0, 32, o.uiTrackStatus);
    PutBitsLE(rec, 32, 28, static_cast<uint64_t>(dop));
    PutBitsLE(rec, 60, 36, static_cast<uint64_t>(psr));
    PutBitsLE(rec, 96, 32, static_cast<uint64_t>(adr));
    PutBitsLE(rec, 128, 4, CmpPsrStdCode(static_cast<double>(o.fPsrStd)));
    PutBitsLE(rec, 132, 4, static_cast<uint64_t>(sd));
    PutBitsLE(rec, 136, 8, o.usSatIndex);
    PutBitsLE(rec, 144, 21, lockField);
    PutBitsLE(rec, 165, 5, static_cast<uint64_t>(cn0));
    PutBitsLE(rec, 170, 22, freq);
    return true;
}

// ---- RANGECMP2 -------------------------------------------------------------------

const double kCmp2PsrStd[] = {0.030001, 0.045001, 0.066001, 0.099001, 0.148001, 0.220001, 0.329001,
                              0.491001, 0.732001, 1.092001, 1.629001, 2.430001, 3.625001, 5.409};
const double kCmp2AdrStd[] = {0.005211, 0.006961, 0.009291, 0.012391, 0.016541, 0.022081, 0.029471,
                              0.039331, 0.052491, 0.070061, 0.093501, 0.124801, 0.166561, 0.2223};

// Codes 0-12 below the thresholds, 13 up to the last one, 14 at it exactly,
// 15 above it.
uint32_t Cmp2StdCode(double sigma, const double (&t)[14])
{
    // Tested first and with a tolerance, since 5.409 held as float is not the same double as the
    // table entry. Otherwise the index of the first limit above sigma is the code: a pseudorange
    // deviation of 0.05 lies between 0.045001 and 0.066001 and gives 2. NaN gives 15.
    if (std::fabs(sigma - t[13]) <= 1e-6) return 14;
    for (int i = 0; i < 13; ++i)
        if (sigma < t[i]) return static_cast<uint32_t>(i);
    return sigma <= t[13] ? 13u : 15u;
}

// Takes the satellite number after Cmp2SatNumber, unlike Cmp2SystemCode, which takes the internal
// one. That is why QZSS is tested as 193-197 and the BeiDou satellites with their own codes as
// 1-5. A type without a code gives 0.
uint32_t Cmp2SignalCode(int sys, uint32_t t, int sat)
{
    const bool qzss = sat >= 193 && sat <= 197;
    const bool geo = sat >= 1 && sat <= 5;
    switch (sys) {
    case Sys_Gps:
        if (t == 0) return 1;
        if (t == 9) return qzss ? 3 : 4;
        if (t == 17) return qzss ? 3 : 5;
        if (t == 14) return qzss ? 4 : 7;
        return 0;
    case Sys_Glo: return t == 0 ? 1 : t == 1 ? 3 : t == 5 ? 4 : 0;
    case Sys_Gal: return (t == 1 || t == 2) ? 1 : t == 12 ? 2 : t == 17 ? 3 : t == 20 ? 4 : 0;
    case Sys_Bds:
        if (t == 0) return geo ? 2 : 1;
        if (t == 17) return geo ? 4 : 3;
        if (t == 21) return geo ? 14 : 13;
        if (t == 8) return 19;
        if (t == 12) return 20;
        return 0;
    default: return 0;
    }
}

// Ratio of the system's reference carrier to the signal's carrier. It scales a Doppler to the
// reference band, so signals of different bands can be stored as small differences from one base:
// 1560 Hz on GPS L2 times 1.2833333 is about 2002 Hz. BeiDou is referred to B1I.
double Cmp2Ratio(int sys, uint32_t t)
{
    switch (sys) {
    case Sys_Gps: return t == 0 ? 1.0 : (t == 9 || t == 17) ? 1.2833333 : t == 14 ? 1.3391304 : 0.0;
    case Sys_Glo: return t == 0 ? 1.0 : (t == 1 || t == 5) ? 1.2857143 : 0.0;
    case Sys_Gal:
        return (t == 1 || t == 2) ? 1.0 : t == 12 ? 1.3391304 : t == 17 ? 1.3050847 : t == 20 ? 1.3218884 : 0.0;
    case Sys_Bds:
        return t == 0 ? 1.0 : t == 17 ? 1.2932203 : t == 21 ? 1.2306452 : t == 8 ? 0.9909091 : t == 12 ? 1.3269565
                                                                                                     : 0.0;
    default: return 1.0;
    }
}

uint32_t Cmp2SystemCode(int sys, int sat)
{
    switch (sys) {
    case Sys_Gps: return (sat >= 33 && sat <= 37) ? 7 : 0;
    case Sys_Glo: return 1;
    case Sys_Sbas: return 2;
    case Sys_Gal: return 5;
    case Sys_Bds: return 6;
    case Sys_Qzss: return 7;
    default: return 0;
    }
}

// Turns internal numbers into numbers within the system: GLONASS 38, Galileo 75 and BeiDou 161
// become 1, and 33-37 under GPS become the QZSS numbers 193-197.
int Cmp2SatNumber(int sys, int sat)
{
    switch (sys) {
    case Sys_Glo: return sat - 37;
    case Sys_Gal: return sat - 74;
    case Sys_Bds: return sat - 160;
    case Sys_Gps: return (sat >= 33 && sat <= 37) ? sat + 160 : sat;
    default: return sat;
    }
}

// Band carried from one observation to the next.
struct Cmp2Band {
    // Index into the wavelength tables. A signal type that no test below matches keeps the band of
    // the observation before it, so results depend on the order of calls: both passes of the
    // encoder start a fresh object and feed it the whole epoch in order.
    int iBand = 0;
    // Last known system, kept when a status has none. The encoder reads it after Wavelength, so
    // that call must come first for an observation.
    int iSys = Sys_Gps;
    double Wavelength(const StRangeObs_t& o)
    {
        const int sys = InternalSystem(o.uiTrackStatus);
        if (sys != Sys_None) iSys = sys;
        const uint32_t t = SignalType(o.uiTrackStatus);
        if (t == 0 || (iSys == Sys_Gal && (t == 1 || t == 2))) iBand = 0;
        else if (t == 5 || t == 9 || t == 17) iBand = 1;
        else if (t == 14 || t == 21 || (iSys == Sys_Gal && t == 12)) iBand = 2;
        if (iSys == Sys_Bds && t == 8) return kWlL1;
        if (iSys == Sys_Bds && t == 12) return kWlL5;
        const int s = o.usSatIndex;
        static const double kGps[3] = {kWlL1, kWlL2, kWlL5};
        static const double kBds[3] = {kWlB1I, kWlE5b, kWlB3I};
        static const double kGal[3] = {kWlL1, kWlE5b, kWlL5};
        if (s >= 1 && s <= 37) return kGps[iBand];
        if (s >= 38 && s <= 61)
            return iBand == 0 ? GloL1Wavelength(o.usGloFreq) : iBand == 1 ? GloL2Wavelength(o.usGloFreq) : 1.0;
        if (s >= 161 && s <= 223) return kBds[iBand];
        if (s >= 75 && s <= 110) return kGal[iBand];
        return 1.0;
    }
};

struct Cmp2Signal {
    uint8_t aucBlock[kSigBlock];
};

// The signal block of o against the satellite's base values; false when a
// difference does not fit its field.
bool Cmp2SignalBlock(const StRangeObs_t& o, int sys, double wl, int64_t R, int64_t D, int blockSat,
                     uint8_t b[kSigBlock])
{
    memset(b, 0, kSigBlock);
    const uint32_t s = o.uiTrackStatus;
    const uint32_t t = SignalType(s);
    int64_t lock, cn0;
    // Milliseconds in 17 bits: a lock longer than 131.071 s stays at 131071 instead of wrapping to
    // a short one.
    if (!RoundAway(static_cast<double>(o.fLockTime) * 1000.0, &lock) || lock < 0) lock = 0;
    if (lock > 131071) lock = 131071;
    if (!RoundAway(static_cast<double>(o.fCn0) - 20.0, &cn0) || cn0 < 0) cn0 = 0;
    if (cn0 > 31) cn0 = 31;
    // Differences from the base in 1/128 m, 1/2048 m and 1/256 Hz: with R at 22000000, a
    // pseudorange of 22000010.5 m gives 1344. The field widths allow about 64 m, 256 m and 256 Hz
    // either way; a signal beyond one of them is rejected.
    const double dpsr = (o.dPsr - static_cast<double>(R)) * 128.0;
    const double dadr = (o.dAdr * wl - static_cast<double>(R)) * 2048.0;
    const double ddop = (-static_cast<double>(o.fDoppler) * Cmp2Ratio(sys, t) - static_cast<double>(D)) * 256.0;
    // Converting a NaN, an infinity or a value beyond int64_t to an integer is undefined, so these
    // are rejected before the casts below.
    if (!std::isfinite(dpsr) || !std::isfinite(dadr) || !std::isfinite(ddop)) return false;
    if (std::fabs(dpsr) > 1e15 || std::fabs(dadr) > 1e15 || std::fabs(ddop) > 1e15) return false;
    const int64_t p = static_cast<int64_t>(std::trunc(dpsr));
    const int64_t a = static_cast<int64_t>(std::trunc(dadr));
    const int64_t d = static_cast<int64_t>(std::trunc(ddop));
    if (!FitsSigned(p, 14) || !FitsSigned(a, 20) || !FitsSigned(d, 17)) return false;
    PutBitsLE(b, 0, 5, Cmp2SignalCode(sys, t, blockSat));
    PutBitsLE(b, 5, 1, (s >> 10) & 1u);
    PutBitsLE(b, 6, 1, (s >> 11) & 1u);
    PutBitsLE(b, 7, 1, (s >> 12) & 1u);
    PutBitsLE(b, 8, 17, static_cast<uint64_t>(lock));
    PutBitsLE(b, 25, 3, (s >> 13) & 7u);
    PutBitsLE(b, 29, 1, (s >> 27) & 1u);
    PutBitsLE(b, 30, 1, (s >> 28) & 1u);
    PutBitsLE(b, 32, 5, static_cast<uint64_t>(cn0));
    PutBitsLE(b, 37, 4, Cmp2StdCode(static_cast<double>(o.fPsrStd), kCmp2PsrStd));
    PutBitsLE(b, 41, 4, Cmp2StdCode(static_cast<double>(o.fAdrStd), kCmp2AdrStd));
    PutBitsLE(b, 45, 14, static_cast<uint64_t>(p));
    PutBitsLE(b, 59, 20, static_cast<uint64_t>(a));
    PutBitsLE(b, 79, 17, static_cast<uint64_t>(d));
    return true;
}

int HexBody(const char* name, const uint8_t* msg, int msgLen, long count, int perRecord, StLogOutPort_t* port,
            char* out, int* outLen)
{
    static char text[4 * kCmp2Max + 64];
    CLogText t(text, sizeof(text));
    t.Printf("%ld,", count);
    const uint8_t* b = msg + kHeader + 4;
    const int n = msgLen - kHeader - 4;
    for (int i = 0; i < n; ++i) {
        t.Printf("%02x", b[i]);
        if (perRecord > 0 && (i + 1) % perRecord == 0) t.Printf(",");
    }
    if (!t.Ok()) return LogResult_BadArg;
    t.TrimComma();
    OEM4_BINARY_HEADER h;
    memcpy(&h, msg, sizeof(h));
    return AppendNavAscii(out, outLen, port, &h, name, t.Data(), t.Length(), LogCheck_Crc32);
}

int Binary(uint8_t* msg, int msgLen, StLogOutPort_t* port, char* out, int* outLen)
{
    int n = 0;
    // The writer gets the room left behind earlier output, and *outLen moves on only after
    // success, so a failed log leaves no counted bytes.
    if (WriteBinaryLogSized(msg, msgLen, port, out + *outLen, ZOL_LOG_OUT_ROOM - *outLen, &n) != 0)
        return LogResult_BadArg;
    *outLen += n;
    return 0;
}

const StRangeEpoch_t* Primary() { return ObsLogs_Sources().pstPrimary; }

} // namespace

// Returns the message length, or 0 for a null pointer or too little room. An epoch without usable
// observations still gives a 32-byte message with count 0.
int RangeToRangeCmp(const StRangeEpoch_t* epoch, uint8_t* out, int room)
{
    if (epoch == nullptr || out == nullptr || room < kHeader + 4) return 0;
    const uint32_t n = ObsCount(epoch);
    uint32_t written = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Signs and numbers are changed on a copy, since the epoch is shared with the other logs.
        StRangeObs_t o = epoch->astObs[i];
        o.dAdr = -o.dAdr;
        o.fDoppler = -o.fDoppler; // positive for an approaching satellite, as in RANGE
        const int sys = InternalSystem(o.uiTrackStatus);
        if (sys == Sys_Bds) o.usSatIndex = static_cast<uint16_t>(o.usSatIndex - 160);
        else if (sys == Sys_Gal) o.usSatIndex = static_cast<uint16_t>(o.usSatIndex - 74);
        else if (sys == Sys_Gps && o.usSatIndex >= 33 && o.usSatIndex <= 37) {
            // QZSS kept under GPS: 33 becomes 193, and the system bits 16-18 change to 5.
            o.usSatIndex = static_cast<uint16_t>(o.usSatIndex + 160);
            o.uiTrackStatus = (o.uiTrackStatus & ~(7u << 16)) | (5u << 16);
        }
        const int at = kHeader + 4 + kCmpRecord * static_cast<int>(written);
        if (at + kCmpRecord > room) return 0;
        // A rejected observation does not advance written, so the next one reuses its slot and the
        // records stay contiguous.
        if (!CmpRecord(o, out + at)) {
            SayRepeated(s_cmpLeftOut, 4,
                        "rangecmp: observation %u of satellite %u does not fit the record; left out (%u left out "
                        "since the last report)\r\n",
                        i, static_cast<unsigned>(epoch->astObs[i].usSatIndex));
            continue;
        }
        ++written;
    }
    OEM4_BINARY_HEADER h;
    memcpy(&h, &epoch->stHeader, sizeof(h));
    h.ucHeaderLen = kHeader;
    h.usMsgId = 140;
    h.usMsgLen = static_cast<uint16_t>(4 + kCmpRecord * written);
    memcpy(out, &h, sizeof(h));
    memcpy(out + kHeader, &written, 4);
    return kHeader + 4 + kCmpRecord * static_cast<int>(written);
}

// Two passes are needed because a satellite block comes before its signals but holds their count
// and smallest range. A change of satellite number opens a new block, so the epoch must list a
// satellite's observations side by side.
int EncodeRangeCmp2(const StRangeEpoch_t* epoch, uint8_t* out, int room)
{
    if (epoch == nullptr || out == nullptr || room < kHeader + 4) return 0;
    const uint32_t n = ObsCount(epoch);
    // First pass: signal counts and minimum ranges per satellite number.
    int aiCount[256];
    double adMin[256];
    // One light-second in metres serves as the mark for no range found; a usable minimum has to be
    // below it.
    for (int i = 0; i < 256; ++i) aiCount[i] = 0, adMin[i] = kSpeedOfLight_mps;
    int satellites = 0;
    {
        Cmp2Band band;
        int prev = -1;
        for (uint32_t i = 0; i < n; ++i) {
            const StRangeObs_t& o = epoch->astObs[i];
            const int sat = o.usSatIndex & 0xFF;
            const double wl = band.Wavelength(o);
            const uint32_t t = SignalType(o.uiTrackStatus);
            const int sys = band.iSys;
            // A first-band signal sets the count to 1 instead of adding to it, so it has to come
            // before the satellite's other signals.
            if (t == 0 || (sys == Sys_Gal && (t == 1 || t == 2))) aiCount[sat] = 1;
            else if (t == 5 || t == 9 || t == 17 || t == 14 || t == 21 || (sys == Sys_Gal && t == 12) ||
                     (sys == Sys_Bds && (t == 8 || t == 12)))
                ++aiCount[sat];
            // The base is the smallest of the pseudoranges and the locked phase ranges, so the
            // differences of those from it are small and not negative.
            if (o.dPsr < adMin[sat]) adMin[sat] = o.dPsr;
            // A signal without carrier lock holds no phase to lower the base.
            const double range = o.dAdr * wl;
            if ((o.uiTrackStatus & 0x400u) != 0 && range < adMin[sat]) adMin[sat] = range;
            if (o.usSatIndex != prev) ++satellites;
            prev = o.usSatIndex;
        }
    }
    // Second pass: the blocks.
    Cmp2Band band;
    int at = kHeader + 4;
    int sats = 0, sigs = 0;
    int prev = -1, satBlockAt = -1, dropped = 0;
    int64_t R = 0, D = 0;
    bool skipSat = false;
    for (uint32_t i = 0; i < n; ++i) {
        const StRangeObs_t& o = epoch->astObs[i];
        const double wl = band.Wavelength(o);
        const int sys = band.iSys;
        const int sat = o.usSatIndex & 0xFF;
        if (o.usSatIndex != prev) {
            prev = o.usSatIndex;
            satBlockAt = -1;
            dropped = 0;
            skipSat = !(adMin[sat] < kSpeedOfLight_mps) || !(adMin[sat] >= 0.0) || !std::isfinite(o.fDoppler);
            if (skipSat) continue;
            R = static_cast<int64_t>(std::trunc(adMin[sat]));
            // Doppler positive for an approaching satellite, as in RANGE.
            D = static_cast<int64_t>(std::trunc(-static_cast<double>(o.fDoppler)));
            if (!FitsUnsigned(R, 29) || !FitsSigned(D, 21)) {
                SayRepeated(s_cmp2SatLeftOut, 4,
                            "rangecmp2: satellite %d base values do not fit; left out (%u left out since the last "
                            "report)\r\n",
                            static_cast<int>(o.usSatIndex));
                skipSat = true;
                continue;
            }
            if (at + kSatBlock > room) return 0;
            satBlockAt = at;
            uint8_t* b = out + at;
            memset(b, 0, kSatBlock);
            const int blockSat = Cmp2SatNumber(InternalSystem(o.uiTrackStatus), o.usSatIndex);
            PutBitsLE(b, 0, 8, Channel(o.uiTrackStatus));
            PutBitsLE(b, 8, 8, static_cast<uint64_t>(blockSat) & 0xFF);
            PutBitsLE(b, 16, 4, o.usGloFreq & 0xFu);
            PutBitsLE(b, 20, 4, Cmp2SystemCode(sys, o.usSatIndex));
            PutBitsLE(b, 26, 29, static_cast<uint64_t>(R));
            PutBitsLE(b, 55, 21, static_cast<uint64_t>(D));
            PutBitsLE(b, 76, 4, static_cast<uint64_t>(aiCount[sat]) & 0xF);
            at += kSatBlock;
            ++sats;
        }
        if (skipSat) continue;
        if (at + kSigBlock > room) return 0;
        const int blockSat = Cmp2SatNumber(InternalSystem(o.uiTrackStatus), o.usSatIndex);
        // Built in place at the next free position; on failure the position does not move and the
        // next block overwrites it.
        if (!Cmp2SignalBlock(o, sys, wl, R, D, blockSat, out + at)) {
            SayRepeated(s_cmp2SigLeftOut, 4,
                        "rangecmp2: signal %u of satellite %d does not fit its block; left out (%u left out since the "
                        "last report)\r\n",
                        static_cast<unsigned>(SignalType(o.uiTrackStatus)), static_cast<int>(o.usSatIndex));
            ++dropped;
            const int left = aiCount[sat] - dropped;
            // The satellite block is already written, so its count is patched: 3 signals with one
            // left out become 2. PutBitsLE has to replace the old bits here, not merge with them.
            // A satellite that loses every signal keeps its block with count 0.
            PutBitsLE(out + satBlockAt, 76, 4, static_cast<uint64_t>(left < 0 ? 0 : left) & 0xF);
            continue;
        }
        at += kSigBlock;
        ++sigs;
    }
    // Byte length of the blocks without this four-byte field; the header length below includes it,
    // hence L + 4. RANGECMP stores a record count in the same place.
    const uint32_t L = static_cast<uint32_t>(at - kHeader - 4);
    SayRepeated(s_cmp2Length, 6, "rangecmp2: Cmp2len=%d,nSatNum=%d.obs=%d. (%u logs since the last report)\r\n",
                static_cast<int>(L), satellites, static_cast<int>(n));
    OEM4_BINARY_HEADER h;
    memcpy(&h, &epoch->stHeader, sizeof(h));
    h.ucHeaderLen = kHeader;
    h.usMsgId = 1273;
    h.usMsgLen = static_cast<uint16_t>(L + 4);
    memcpy(out, &h, sizeof(h));
    memcpy(out + kHeader, &L, 4);
    (void)sats;
    (void)sigs;
    return at;
}

namespace {

// One compressed log: the encoder's message in binary or as the hex text
// (RANGECMP: its count and one field per record; RANGECMP2: its byte count
// and the blocks in one field).
int CmpLog(bool cmp2, bool binary, const void* data, int length, StLogOutPort_t* port, char* out, int* outLen)
{
    if (CheckNavHandlerArgs(data, length, port, out, outLen) != 0) return LogResult_BadArg;
    if (Primary() == nullptr) return LogResult_Nothing;
    // Big enough for either format; the encoder gets its size as room and returns 0 rather than
    // run past it.
    static uint8_t msg[kCmp2Max > kCmpMax ? kCmp2Max : kCmpMax];
    const int len = cmp2 ? EncodeRangeCmp2(Primary(), msg, sizeof(msg)) : RangeToRangeCmp(Primary(), msg, sizeof(msg));
    if (len == 0) return LogResult_Nothing;
    if (binary) return Binary(msg, len, port, out, outLen);
    uint32_t count;
    memcpy(&count, msg + kHeader, 4);
    return HexBody(cmp2 ? "#RANGECMP2" : "#RANGECMP", msg, len, static_cast<long>(count), cmp2 ? 0 : kCmpRecord,
                   port, out, outLen);
}

} // namespace

ZOL_NAV_HANDLER(Log_RANGECMPB) { (void)entry; return CmpLog(false, true, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_RANGECMPA) { (void)entry; return CmpLog(false, false, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_RANGECMP2B) { (void)entry; return CmpLog(true, true, data, length, port, out, outLen); }
ZOL_NAV_HANDLER(Log_RANGECMP2A) { (void)entry; return CmpLog(true, false, data, length, port, out, outLen); }
