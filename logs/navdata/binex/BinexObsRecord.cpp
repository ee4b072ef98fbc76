// BINEX framing and the 0x7F-05 observation record of the primary antenna's
// epoch: per satellite its signals, the first with a full pseudorange and the
// others as differences, each with its phase against the code and Doppler.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logs/navdata/ObsLogs.h"
#include "logs/navdata/navlog/NavLogFields.h"
#include "logs/navdata/obs/ObsLogCommon.h"
#include "common/util/RepeatedLine.h"
#include "osal/osal.h"
#include "gnss/util/GnssUtil.h"

using namespace obslog;

namespace {

constexpr int kWork = 4096;
constexpr int kMaxSatellites = 64; // six bits of satellite count
// Step of the phase-against-code value, in metres. A 22-bit field thus reaches about 41.9 m and a
// 24-bit field about 167.8 m either way.
constexpr double kPhaseUnit = 2e-5;

// Conditions that come back every epoch, said once a minute at most.
RepeatedLine s_tooMany;
RepeatedLine s_codeLeftOut;

// Value printed with the format and read back, as the record is built
// from the printed values.
double Printed(const char* format, double v)
{
    // Infinity and NaN survive the trip through text, so the finite checks in the caller still see
    // them.
    char text[64];
    snprintf(text, sizeof(text), format, v);
    return strtod(text, nullptr);
}

// A signal's BINEX code together with the index that selects its wavelength in CarrierWavelength.
struct StBinexCode_t {
    uint8_t ucCode;
    int     iIndex; // -1: the previous signal's frequency index
};

// Observation code and frequency index by BINEX system and signal type.
StBinexCode_t BinexCode(int binexSys, uint32_t t)
{
    switch (binexSys) {
    case 0:
    // GPS and QZSS share one table.
    case 5:
        if (t == 0) return {1, 0};
        if (t == 5) return {16, 1};
        if (t == 9) return {20, 1};
        if (t == 14) return {25, 2};
        if (t == 17) return {11, 1};
        break;
    case 1:
        if (t == 0) return {1, 0};
        if (t == 1) return {11, 2};
        if (t == 5) return {12, 2};
        break;
    case 3:
        if (t == 1) return {2, 0};
        if (t == 2) return {1, 0};
        if (t == 12) return {7, 2};
        if (t == 17) return {11, 4};
        break;
    case 4:
        if (t == 0) return {1, 0};
        if (t == 17) return {5, 2};
        if (t == 21) return {9, 1};
        break;
    default: break;
    }
    // An unlisted signal is still written, with code 0, and borrows the wavelength of the signal
    // before it.
    return {0, -1};
}

double CarrierWavelength(int binexSys, int index)
{
    // The order of both arrays must follow the indexes that BinexCode returns. For BDS, type 21
    // gives index 1 and so kWlB3I; for Galileo, type 17 gives index 4 and so kWlE5b.
    static const double kBds[3] = {kWlB1I, kWlB3I, kWlE5b};
    static const double kOther[6] = {kWlL1, kWlL2, kWlL5, kWlE6, kWlE5b, kWlE5};
    if (binexSys == 4) return index >= 0 && index < 3 ? kBds[index] : kWlB1I;
    return index >= 0 && index < 6 ? kOther[index] : kWlL1;
}

// Appends bytes to the work buffer; false once it is full.
struct Writer {
    uint8_t* p;
    int      room;
    int      len = 0;
    // Stays false after the first refusal. Later, smaller writes may still fit behind the gap, so
    // the length says nothing about completeness and the caller must test this flag.
    bool     ok = true;
    void U8(uint32_t v)
    {
        if (len + 1 > room) { ok = false; return; }
        p[len++] = static_cast<uint8_t>(v);
    }
    void U16(uint32_t v) { U8(v >> 8), U8(v); }
    void U32(uint32_t v) { U16(v >> 16), U16(v); }
    // Packs the fields into width bits, highest bits first. The width must be a multiple of 8 and
    // the field widths should add up to it; the group is written whole or not at all.
    void Bits(int width, const uint64_t* fields, const int* widths, int count)
    {
        if (len + width / 8 > room) { ok = false; return; }
        uint8_t* b = p + len;
        memset(b, 0, static_cast<size_t>(width / 8));
        int pos = 0;
        for (int i = 0; i < count; ++i) {
            // The mask cuts a negative number to its two's complement in the field: -5 in 16 bits
            // becomes 0xFFFB. It also keeps a field from spilling into its neighbours.
            PutBitsBE(b, pos, widths[i], fields[i] & ((uint64_t{1} << widths[i]) - 1));
            pos += widths[i];
        }
        len += width / 8;
    }
};

// One signal prepared for writing. All signals of a satellite are gathered before any is written,
// because their count stands in front of them.
struct Signal {
    // Points into the caller's epoch, which must stay in place until the message is built.
    const StRangeObs_t* pObs;
    // P is the code in metres, c the signal strength, dop the Doppler with its sign turned, and B
    // the phase minus code in metres.
    double P, c, dop, B;
    // B in steps of kPhaseUnit.
    int64_t C;
    // wide selects the 24-bit phase form; wrap tells that whole wavelengths were taken off B.
    bool wide, wrap;
    uint8_t code;
    int frac, coarse;
};

} // namespace

uint8_t BinexChecksum(const uint8_t* bytes, int length)
{
    uint8_t x = 0;
    for (int i = 0; i < length; ++i) x ^= bytes[i];
    return x;
}

int SatIdToBinexSys(int sat, int* sysCode)
{
    // An index outside the ranges below leaves both at 0, so a returned number of 0 means no
    // satellite.
    int sys = 0, n = 0;
    // QZSS (held as 33-37) as BINEX's own system: a reader takes GPS
    // numbers 1-32 only and refuses the whole record for another one.
    if (sat >= 1 && sat <= 32) sys = 0, n = sat;
    else if (sat >= 33 && sat <= 37) sys = 5, n = sat + 160;
    else if (sat >= 38 && sat <= 61) sys = 1, n = sat - 37;
    else if (sat >= 75 && sat <= 110) sys = 3, n = sat - 74;
    else if (sat >= 161 && sat <= 223) sys = 4, n = sat - 160;
    // The system is optional; Log_BINEX0102 passes null because it needs the number alone.
    if (sysCode != nullptr) *sysCode = sys;
    return n;
}

int BinexFrame(uint8_t recordId, const uint8_t* message, int n, uint8_t* out, int room)
{
    // 16383 is the largest length that two bytes of seven bits can carry. A result of 0 stands for
    // refusal.
    if (message == nullptr || out == nullptr || n < 1 || n > 16383) return 0;
    const int lenBytes = n <= 127 ? 1 : 2;
    // The check grows with the message: one XOR byte up to 127 bytes, a 16-bit CRC beyond. A
    // 120-byte message makes a 124-byte frame, a 128-byte one a frame of 134.
    const int checkBytes = n <= 127 ? 1 : 2;
    const int total = 2 + lenBytes + n + checkBytes;
    if (total > room) return 0;
    int at = 0;
    out[at++] = 0xE2;
    out[at++] = recordId;
    if (lenBytes == 1) {
        out[at++] = static_cast<uint8_t>(n);
    } else {
        // The high bit marks that a second length byte follows. For 300 the bytes are 0x82 and
        // 0x2C, as 2 * 128 + 44 = 300.
        out[at++] = static_cast<uint8_t>((n >> 7) + 128);
        out[at++] = static_cast<uint8_t>(n & 0x7F);
    }
    memcpy(out + at, message, static_cast<size_t>(n));
    at += n;
    if (checkBytes == 1) {
        // The check covers the record id, the length and the message but not the leading 0xE2,
        // hence out + 1 and at - 1.
        const uint8_t x = BinexChecksum(out + 1, at - 1);
        out[at++] = x;
    } else {
        const uint16_t crc = Crc16(out + 1, at - 1);
        out[at++] = static_cast<uint8_t>(crc >> 8);
        out[at++] = static_cast<uint8_t>(crc);
    }
    return at;
}

// Builds the message without its frame and returns its length, or 0 for missing arguments, an
// empty epoch or a buffer that is too small.
int BuildBinex7F05Message(const StRangeEpoch_t* epoch, uint8_t* msg, int room)
{
    if (epoch == nullptr || msg == nullptr) return 0;
    const uint32_t n = ObsCount(epoch);
    if (n == 0) return 0;
    // Satellites as runs of the same index; the signal count of a satellite
    // is the number of its observations in the whole epoch.
    int satellites = 0;
    // Counted ahead of the main loop because the number of satellites is written before their
    // data.
    bool seen[256] = {};
    for (uint32_t i = 0; i < n; ++i) {
        const int s = epoch->astObs[i].usSatIndex & 0xFF;
        if (!seen[s]) seen[s] = true, ++satellites;
    }
    if (satellites > kMaxSatellites) {
        SayRepeated(s_tooMany, 4, "binex 7f-05: %d satellites, the first %d are written (%u such epochs)\r\n",
                    satellites, kMaxSatellites);
        satellites = kMaxSatellites;
    }
    Writer w{msg, room};
    w.U8(0x05);
    const uint32_t ms = epoch->stHeader.uiMsOfWeek;
    const uint32_t sec = ms / 1000;
    // The time is split into whole minutes and a rest in milliseconds. At 90500 ms of the week the
    // minute part is 1 and the rest 30500; the rest never passes 59999 and so fits 16 bits.
    w.U32(static_cast<uint32_t>(epoch->stHeader.usWeek) * 10080u + sec / 60);
    w.U16((sec % 60) * 1000 + ms % 1000);
    // The low six bits hold the count less one, so 64 satellites are sent as 63. The count is at
    // least 1 here because an empty epoch has already returned.
    w.U8(static_cast<uint32_t>(satellites - 1) | 0xC0);
    static const uint8_t kFixed[8] = {0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x4B, 0x01};
    for (uint8_t b : kFixed) w.U8(b);

    bool done[256] = {};
    int written = 0;
    // Stops at the number announced in the header, also when the epoch holds more satellites.
    for (uint32_t i = 0; i < n && written < satellites; ++i) {
        const int satIndex = epoch->astObs[i].usSatIndex;
        if (done[satIndex & 0xFF]) continue;
        done[satIndex & 0xFF] = true;
        int bsys = 0;
        const int bnum = SatIdToBinexSys(satIndex, &bsys);
        // The satellite's signals, in epoch order.
        Signal sig[16];
        int count = 0;
        int index = 0;
        // Starts at i because this is the satellite's first observation; its signals need not
        // stand next to each other.
        for (uint32_t j = i; j < n && count < 16; ++j) {
            const StRangeObs_t& o = epoch->astObs[j];
            if (o.usSatIndex != satIndex) continue;
            Signal s{};
            s.pObs = &o;
            s.P = Printed("%.3f", o.dPsr);
            s.c = Printed("%.1f", static_cast<double>(o.fCn0));
            // RINEX's sign: positive for an approaching satellite.
            s.dop = Printed("%.3f", -static_cast<double>(o.fDoppler));
            const double L = Printed("%.6f", -o.dAdr);
            // The Doppler limit is written so that NaN fails it too, and it keeps the later
            // product with 256 within 64 bits.
            if (!std::isfinite(s.P) || !std::isfinite(s.c) || !(std::fabs(s.dop) < 1e9) || !std::isfinite(L)) continue;
            const StBinexCode_t bc = BinexCode(bsys, SignalType(o.uiTrackStatus));
            // The index is carried on to the next signal, which uses it when its own type is
            // unlisted.
            if (bc.iIndex >= 0) index = bc.iIndex;
            double wl;
            if (bsys == 1) {
                wl = count == 0 ? GloL1Wavelength(o.usGloFreq) : GloL2Wavelength(o.usGloFreq);
            } else {
                wl = CarrierWavelength(bsys, index);
            }
            // L already has its sign turned, so this is phase minus code: a code of 20000000.0 m
            // with wl * L at -20000001.5 m gives 1.5 m, or 75000 steps.
            double B = -s.P - wl * L;
            double Cd = std::trunc(B / kPhaseUnit + 0.5);
            // Past the 24-bit field either way: whole wavelengths come off.
            if (!(std::fabs(Cd) <= 8388607.0)) {
                // What remains is shorter than one wavelength, so it fits the narrow field easily.
                B = B - wl * std::trunc(B / wl);
                Cd = std::trunc(B / kPhaseUnit);
                s.wrap = true;
            }
            s.B = B;
            s.C = static_cast<int64_t>(Cd);
            const int64_t a = s.C < 0 ? -s.C : s.C;
            s.wide = a >= 2097153 && a <= 8388607;
            s.code = bc.ucCode;
            // The strength is split into steps of 0.4 and a rest in steps of 0.1: 45.3 gives 113
            // and 1. The small addend below keeps a rest of 0.99999 from being cut to 0.
            s.coarse = s.c > 0.0 ? static_cast<int>(std::trunc(s.c / 0.4)) : 0;
            if (s.coarse > 255) s.coarse = 255;
            s.frac = static_cast<int>(std::trunc((s.c - s.coarse * 0.4) / 0.1 + 1e-9));
            if (s.frac < 0) s.frac = 0;
            if (s.frac > 3) s.frac = 3;
            // Further signals: the code difference must fit its field.
            if (count > 0) {
                // Measured against the first kept signal in millimetres. The narrow form allows
                // about 32.8 m either way, the wide form about 524 m.
                const double d = std::llround(Printed("%.3f", s.P - sig[0].P) * 1000.0);
                if (!FitsSigned(static_cast<int64_t>(d), s.wide ? 20 : 16)) {
                    SayRepeated(s_codeLeftOut, 4, "binex 7f-05: satellite %d signal %u code difference %.0f mm "
                                "left out (%u left out since the last report)\r\n",
                                satIndex, static_cast<unsigned>(SignalType(o.uiTrackStatus)), d);
                    // The signal is not added, so it is missing from the count as well and the
                    // reader stays in step.
                    continue;
                }
            } else if (!(s.P >= 0.0) || s.P / 0.064 > 4294967295.0) {
                // Without a usable first code the others have no reference. The satellite is then
                // written with a signal count of 0, which keeps the announced number of satellites
                // true.
                break;
            }
            sig[count++] = s;
        }
        w.U8(static_cast<uint32_t>(bnum));
        // The system takes the low four bits and the signal count the bits above.
        w.U8(static_cast<uint32_t>(bsys) + 16u * static_cast<uint32_t>(count));
        for (int k = 0; k < count; ++k) {
            const Signal& s = sig[k];
            const StRangeObs_t& o = *s.pObs;
            // 0x40 marks the first signal and 0x20 a shortened phase value. The codes in the table
            // stay below 32 and leave those bits free.
            w.U8(s.code + (k == 0 ? (s.wrap ? 0xE0 : 0xC0) : (s.wrap ? 0xA0 : 0x80)));
            // A Doppler past its 24-bit field is left out, never wrapped.
            const int64_t dop256 = static_cast<int64_t>(std::trunc(s.dop * 256.0));
            // A Doppler of exactly 0 is treated as absent. In steps of 1/256 the field reaches
            // just under 32768 either way.
            const bool hasDop = s.dop != 0.0 && FitsSigned(dop256, 24);
            // These flags tell the reader which field widths follow, so they must match the
            // branches below.
            w.U8(0x80u + (s.wide ? 0x40u : 0u) + (hasDop ? 0x04u : 0u));
            if (bsys == 1) {
                w.U8(0x9D);
                // The frequency number is held raised by 7 and sent as four signed bits above the
                // low two: a held 3 is -4, or 12, and makes 2 + 48 = 50.
                w.U8(2u + 4u * (static_cast<uint32_t>(static_cast<int>(o.usGloFreq) - 7) & 15u));
            } else {
                w.U8(0x1D);
            }
            w.U8(static_cast<uint32_t>(s.coarse));
            if (k == 0) {
                // The full code is sent in units of 64 mm with a rest in millimetres: 20000000.123
                // m gives 312500001 units and 59.
                int64_t N = static_cast<int64_t>(std::trunc(s.P * 1000.0 * 0.015625));
                int64_t rem = static_cast<int64_t>(std::trunc((s.P - N * 0.064) * 1000.0 + 0.5));
                // A remainder rounded up to a whole unit moves into the units.
                if (rem >= 64) ++N, rem -= 64;
                // Rounding in the floating-point product could leave a rest just below zero.
                if (rem < 0) rem = 0;
                const uint64_t f[3] = {static_cast<uint64_t>(s.frac), static_cast<uint64_t>(N),
                                       static_cast<uint64_t>(rem)};
                const int wd[3] = {2, 32, 6};
                w.Bits(40, f, wd, 3);
            } else {
                // The same expression as in the check above, so the value is known to fit its
                // field.
                const int64_t d = std::llround(Printed("%.3f", s.P - sig[0].P) * 1000.0);
                if (s.wide) {
                    // The wide form carries the 0.1-step strength rest here, since its phase field
                    // has no bits to spare.
                    const uint64_t f[3] = {static_cast<uint64_t>(s.frac), 0, static_cast<uint64_t>(d)};
                    const int wd[3] = {2, 2, 20};
                    w.Bits(24, f, wd, 3);
                } else {
                    const uint64_t f[1] = {static_cast<uint64_t>(d)};
                    const int wd[1] = {16};
                    w.Bits(16, f, wd, 1);
                }
            }
            if (s.wide) {
                const uint64_t f[1] = {static_cast<uint64_t>(s.C)};
                const int wd[1] = {24};
                w.Bits(24, f, wd, 1);
            } else {
                // The narrow phase leaves two bits for the strength rest, which the 16-bit code
                // difference cannot hold.
                const uint64_t f[2] = {static_cast<uint64_t>(s.frac), static_cast<uint64_t>(s.C)};
                const int wd[2] = {2, 22};
                w.Bits(24, f, wd, 2);
            }
            if (hasDop) {
                const uint64_t f[1] = {static_cast<uint64_t>(dop256)};
                const int wd[1] = {24};
                w.Bits(24, f, wd, 1);
            }
        }
        ++written;
    }
    // A message that ran out of room is dropped whole rather than sent cut short.
    return w.ok ? w.len : 0;
}

ZOL_NAV_HANDLER(Log_BINEX7F05)
{
    (void)entry;
    if (CheckNavHandlerArgs(data, length, port, out, outLen) != 0) return LogResult_BadArg;
    // The epoch comes from the registered source; the incoming record is checked but not read.
    const StRangeEpoch_t* e = ObsLogs_Sources().pstPrimary;
    if (e == nullptr) return LogResult_Nothing;
    uint8_t msg[kWork];
    const int n = BuildBinex7F05Message(e, msg, sizeof(msg));
    // An empty epoch and a message too large for the buffer both end here, with nothing sent.
    if (n == 0) return LogResult_Nothing;
    const int len = BinexFrame(0x7F, msg, n, reinterpret_cast<uint8_t*>(out) + *outLen, ZOL_LOG_OUT_ROOM - *outLen);
    if (len == 0) return LogResult_BadArg;
    *outLen += len;
    return 0;
}
