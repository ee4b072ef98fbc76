#include "rtcm3/RTCMMsmView.h"

#include <cmath>
#include <cstring>

#include "constants/GnssConstants.h"
#include "station/RTCMLockTables.h"

namespace rtcmmsm
{
namespace
{
const uint32_t kPsrPresent = 0x1000u;
const uint32_t kPhasePresent = 0x0C00u;

// Largest RTCM 3 body.
const int kMaxBody = 1023;
// Bits of the MSM header; the cell mask follows.
const int kHeaderBits = 169;

// The 64 bits from bit `pos` of a body of `bytes` bytes, its first bit in
// the most significant place (at least 57 of them the body's when pos is
// inside it); bits past the body read as zeros.
inline uint64_t Window(const unsigned char* p, size_t bytes, unsigned pos)
{
    const size_t b = pos >> 3;
    uint64_t v;
    if (b + 8 <= bytes) {
        std::memcpy(&v, p + b, sizeof v);
        v = __builtin_bswap64(v);
    } else {
        v = 0;
        for (size_t i = 0; i < 8; ++i) v = (v << 8) | (b + i < bytes ? p[b + i] : 0u);
    }
    return v << (pos & 7u);
}

inline uint32_t Unsigned(const unsigned char* p, size_t bytes, unsigned pos, int w)
{
    return static_cast<uint32_t>(Window(p, bytes, pos) >> (64 - w));
}

// `count` like fields of width W in sequence from `pos` into out[]: two's
// complement when Signed, else unsigned. Returns the bit after the last.
template <int W, bool Signed>
inline unsigned Run(const unsigned char* p, size_t bytes, unsigned pos, int count, int32_t* out)
{
    for (int i = 0; i < count; ++i, pos += W) {
        const uint64_t v = Window(p, bytes, pos);
        out[i] = Signed ? static_cast<int32_t>(static_cast<int64_t>(v) >> (64 - W)) : static_cast<int32_t>(v >> (64 - W));
    }
    return pos;
}

// A field of width W the type has, or nothing.
template <int W, bool Signed>
inline unsigned RunIf(bool has, const unsigned char* p, size_t bytes, unsigned pos, int count, int32_t* out)
{
    return has ? Run<W, Signed>(p, bytes, pos, count, out) : pos;
}

// The arrays of MSM type T after the header and cell mask.
template <int T>
void ReadArrays(const unsigned char* p, size_t bytes, unsigned pos, MsmBody* b)
{
    const bool ext = T >= 6;
    const int ns = b->nsat, nc = b->ncell;
    pos = RunIf<8, false>(T >= 4, p, bytes, pos, ns, b->nms);
    pos = RunIf<4, false>(T == 5 || T == 7, p, bytes, pos, ns, b->ext);
    pos = Run<10, false>(p, bytes, pos, ns, b->rr);
    pos = RunIf<14, true>(T == 5 || T == 7, p, bytes, pos, ns, b->rate);
    if (ext) {
        pos = Run<20, true>(p, bytes, pos, nc, b->psr);
        pos = Run<24, true>(p, bytes, pos, nc, b->phr);
        pos = Run<10, false>(p, bytes, pos, nc, b->lock);
        pos = Run<1, false>(p, bytes, pos, nc, b->half);
        pos = Run<10, false>(p, bytes, pos, nc, b->cnr);
    } else {
        pos = RunIf<15, true>(T != 2, p, bytes, pos, nc, b->psr);
        pos = RunIf<22, true>(T >= 2, p, bytes, pos, nc, b->phr);
        pos = RunIf<4, false>(T >= 2, p, bytes, pos, nc, b->lock);
        pos = RunIf<1, false>(T >= 2, p, bytes, pos, nc, b->half);
        pos = RunIf<6, false>(T >= 4, p, bytes, pos, nc, b->cnr);
    }
    RunIf<15, true>(T == 5 || T == 7, p, bytes, pos, nc, b->frate);
}

// Bits per satellite and per cell of each type (index 1 to 7).
const int kSatBits[8] = {0, 10, 10, 10, 18, 36, 18, 36};
const int kCellBits[8] = {0, 15, 27, 42, 48, 63, 65, 80};

// The most significant set bit of a nonzero 64-bit word, counted from the
// top (0 for bit 63).
inline int Top(uint64_t v) { return __builtin_clzll(v); }
} // namespace

int ReadMsmBody(const unsigned char* body, int length, int type, MsmBody* out)
{
    if (body == nullptr || length <= 0 || out == nullptr || type < 1 || type > 7) return ERtcmDecode_Null;
    if (length > kMaxBody) return ERtcmDecode_TooLong;
    const size_t bytes = static_cast<size_t>(length);
    MsmBody& b = *out;
    b.type = type;
    // The header, bits past a short body reading as zeros.
    b.msgNumber = Unsigned(body, bytes, 0, 12);
    b.stationId = Unsigned(body, bytes, 12, 12);
    b.epochTime = Unsigned(body, bytes, 24, 30);
    b.multipleMsg = Unsigned(body, bytes, 54, 1);
    b.iods = Unsigned(body, bytes, 55, 3);
    b.reserved = Unsigned(body, bytes, 58, 7);
    b.clockSteering = Unsigned(body, bytes, 65, 2);
    b.extClock = Unsigned(body, bytes, 67, 2);
    b.smoothIndicator = Unsigned(body, bytes, 69, 1);
    b.smoothInterval = Unsigned(body, bytes, 70, 3);
    b.satMask1 = Unsigned(body, bytes, 73, 32);
    b.satMask2 = Unsigned(body, bytes, 105, 32);
    b.signalMask = Unsigned(body, bytes, 137, 32);
    b.nsat = __builtin_popcount(b.satMask1) + __builtin_popcount(b.satMask2);
    b.nsig = __builtin_popcount(b.signalMask);
    const int x = b.nsat * b.nsig;
    if (x > MsmBody::MAX_ELEMS) return ERtcmDecode_BadCount;
    const int avail = 8 * length;
    if (kHeaderBits + x > avail) return ERtcmDecode_Short;

    // The cell mask, read in halves of at most 32 bits.
    uint64_t cells = 0;
    unsigned pos = kHeaderBits;
    for (int first = 0; first < x; first += 32) {
        const int w = x - first < 32 ? x - first : 32;
        cells |= static_cast<uint64_t>(Unsigned(body, bytes, pos, w)) << (64 - first - w);
        pos += static_cast<unsigned>(w);
    }
    b.cellMask = cells;
    b.ncell = __builtin_popcountll(cells);
    const int end = kHeaderBits + x + b.nsat * kSatBits[type] + b.ncell * kCellBits[type];
    if (end > avail) return ERtcmDecode_Short;

    // Satellite and signal IDs in mask order; each cell's satellite and
    // signal, walking the set bits of the cell mask.
    int s = 0;
    for (uint64_t m = (static_cast<uint64_t>(b.satMask1) << 32) | b.satMask2; m != 0; ++s) {
        const int top = Top(m);
        b.satId[s] = static_cast<uint8_t>(top + 1);
        m &= ~(0x8000000000000000ull >> top);
    }
    int k = 0;
    for (uint64_t m = static_cast<uint64_t>(b.signalMask) << 32; m != 0; ++k) {
        const int top = Top(m);
        b.sigId[k] = static_cast<uint8_t>(top + 1);
        m &= ~(0x8000000000000000ull >> top);
    }
    int c = 0;
    for (uint64_t m = cells; m != 0; ++c) {
        const int top = Top(m);
        const int sat = top / b.nsig;
        b.cellSat[c] = static_cast<uint8_t>(sat);
        b.cellSig[c] = static_cast<uint8_t>(top - sat * b.nsig);
        m &= ~(0x8000000000000000ull >> top);
    }

    switch (type) {
    case 1: ReadArrays<1>(body, bytes, pos, &b); break;
    case 2: ReadArrays<2>(body, bytes, pos, &b); break;
    case 3: ReadArrays<3>(body, bytes, pos, &b); break;
    case 4: ReadArrays<4>(body, bytes, pos, &b); break;
    case 5: ReadArrays<5>(body, bytes, pos, &b); break;
    case 6: ReadArrays<6>(body, bytes, pos, &b); break;
    default: ReadArrays<7>(body, bytes, pos, &b); break;
    }
    return ERtcmDecode_OK;
}

uint32_t FillMsmCell(const MsmBody& b, int s, int ci, double approxRange, double lam, StRangeObs_t* o)
{
    const int type = b.type;
    const double rough = b.rr[s] / 1024.0;
    const double nms = type >= 4 ? static_cast<double>(b.nms[s]) : 0.0;
    const int64_t psr = b.psr[ci];
    const int64_t phr = b.phr[ci];
    uint32_t st = 0;
    if (type == 3) {
        if (psr != -16384) {
            o->dPsr = PseudorangeModulo(approxRange, (rough + psr * std::ldexp(1.0, -24)) * kLightMillisecond_m);
            st |= kPsrPresent;
        }
        if (phr != -2097152) {
            const double whole = std::trunc(o->dPsr / kLightMillisecond_m);
            o->dAdr = (whole + rough + phr * std::ldexp(1.0, -29)) * kLightMillisecond_m / lam;
            st |= kPhasePresent;
        }
    } else if (type <= 5) {
        if (psr != -16384) {
            o->dPsr = (nms + rough + psr * std::ldexp(1.0, -24)) * kLightMillisecond_m;
            st |= kPsrPresent;
        }
        if (phr != -2097152) {
            o->dAdr = (nms + rough + phr * std::ldexp(1.0, -29)) * kLightMillisecond_m / lam;
            st |= kPhasePresent;
        }
    } else {
        if (psr != -524288) {
            o->dPsr = (nms + rough + psr * std::ldexp(1.0, -29)) * kLightMillisecond_m;
            st |= kPsrPresent;
        }
        if (phr != -8388608) {
            o->dAdr = (nms + rough + phr * std::ldexp(1.0, -31)) * kLightMillisecond_m / lam;
            st |= kPhasePresent;
        }
    }
    // The phase-range rate grows with the range, and so does the receiver's
    // Doppler (the phase in cycles grows with the range).
    if ((type == 5 || type == 7) && b.frate[ci] != -16384 && b.rate[s] != -8192)
        o->fDoppler = static_cast<float>((static_cast<int64_t>(b.rate[s]) + b.frate[ci] * 0.0001) / lam);
    if (type == 3) o->fCn0 = 40.0f;
    else if (type <= 5) o->fCn0 = static_cast<float>(b.cnr[ci]);
    else o->fCn0 = static_cast<float>(b.cnr[ci] * 0.0625);
    return st;
}
} // namespace rtcmmsm
