#include "rtcm/rtcm3/RTCMMsmView.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "gnss/constants/GnssConstants.h"
#include "rtcm/station/RTCMLockTables.h"
#include "osal/osal.h"

namespace rtcmmsm
{
namespace
{
// Largest RTCM 3 body.
const int kMaxBody = 1023;
// Bits of the MSM header; the cell mask follows.
const int kHeaderBits = 169;

// The 64 bits from bit `pos` of a zero-padded copy of a body, its first bit
// in the most significant place; at least 57 of them are the copy's.
inline uint64_t Window(const unsigned char* p, size_t /*bytes*/, unsigned pos)
{
    uint64_t v;
    std::memcpy(&v, p + (pos >> 3), sizeof v);
    return __builtin_bswap64(v) << (pos & 7u);
}

inline uint32_t Unsigned(const unsigned char* p, size_t bytes, unsigned pos, int w)
{
    return static_cast<uint32_t>(Window(p, bytes, pos) >> (64 - w));
}

// One field of width W at the top of a window: two's complement when
// Signed, else unsigned.
template <int W, bool Signed>
inline int32_t Top(uint64_t v)
{
    return Signed ? static_cast<int32_t>(static_cast<int64_t>(v) >> (64 - W)) : static_cast<int32_t>(v >> (64 - W));
}

// `count` like fields of width W in sequence from `pos` into out[]. Returns
// the bit after the last. One window serves K whole fields (its 57 sure bits
// hold 57 / W of them; at most 8 at a time keeps the unrolled code small),
// the fields left over one window each.
template <int W, bool Signed>
inline unsigned Run(const unsigned char* p, size_t bytes, unsigned pos, int count, int32_t* out)
{
    const int K = 57 / W < 8 ? 57 / W : 8;
    int i = 0;
    for (; i + K <= count; i += K, pos += K * W) {
        const uint64_t v = Window(p, bytes, pos);
        for (int j = 0; j < K; ++j) out[i + j] = Top<W, Signed>(v << (j * W));
    }
    for (; i < count; ++i, pos += W) out[i] = Top<W, Signed>(Window(p, bytes, pos));
    return pos;
}

#if defined(__x86_64__)
// The same fields eight at a time with AVX2: each lane gathers the four
// bytes that hold its field (at most 24 bits behind at most 7), turns them
// most significant byte first and shifts the field into place. Lanes past
// `count` are not stored. The copy of the body has room behind its last
// field for every lane's four bytes.
template <int W, bool Signed>
__attribute__((target("avx2"), always_inline)) inline unsigned RunWide(const unsigned char* p, size_t, unsigned pos, int count,
                                                  int32_t* out)
{
    static_assert(W <= 25, "a field and its leading offset fit in 32 bits");
    const __m256i lanes = _mm256_setr_epi32(0, W, 2 * W, 3 * W, 4 * W, 5 * W, 6 * W, 7 * W);
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i order = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6, 5,
                                           4, 11, 10, 9, 8, 15, 14, 13, 12);
    for (int i = 0; i < count; i += 8) {
        const __m256i off = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(pos) + i * W), lanes);
        __m256i v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(p), _mm256_srli_epi32(off, 3), 1);
        v = _mm256_sllv_epi32(_mm256_shuffle_epi8(v, order), _mm256_and_si256(off, seven));
        v = Signed ? _mm256_srai_epi32(v, 32 - W) : _mm256_srli_epi32(v, 32 - W);
        const int left = count - i;
        if (left >= 8) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
        } else {
            const __m256i keep = _mm256_cmpgt_epi32(_mm256_set1_epi32(left), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
            _mm256_maskstore_epi32(out + i, keep, v);
        }
    }
    return pos + static_cast<unsigned>(count * W);
}
#endif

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
    pos = RunIf<10, false>(true, p, bytes, pos, ns, b->rr);
    pos = RunIf<14, true>(T == 5 || T == 7, p, bytes, pos, ns, b->rate);
    if (ext) {
        pos = RunIf<20, true>(true, p, bytes, pos, nc, b->psr);
        pos = RunIf<24, true>(true, p, bytes, pos, nc, b->phr);
        pos = RunIf<10, false>(true, p, bytes, pos, nc, b->lock);
        pos = RunIf<1, false>(true, p, bytes, pos, nc, b->half);
        pos = RunIf<10, false>(true, p, bytes, pos, nc, b->cnr);
    } else {
        pos = RunIf<15, true>(T != 2, p, bytes, pos, nc, b->psr);
        pos = RunIf<22, true>(T >= 2, p, bytes, pos, nc, b->phr);
        pos = RunIf<4, false>(T >= 2, p, bytes, pos, nc, b->lock);
        pos = RunIf<1, false>(T >= 2, p, bytes, pos, nc, b->half);
        pos = RunIf<6, false>(T >= 4, p, bytes, pos, nc, b->cnr);
    }
    RunIf<15, true>(T == 5 || T == 7, p, bytes, pos, nc, b->frate);
}

#if defined(__x86_64__)
// ReadArrays eight fields at a time: the same sequence of arrays.
template <int W, bool Signed>
__attribute__((target("avx2"), always_inline)) inline unsigned RunIfWide(bool has, const unsigned char* p,
                                                                         size_t bytes, unsigned pos, int count,
                                                                         int32_t* out)
{
    return has ? RunWide<W, Signed>(p, bytes, pos, count, out) : pos;
}

template <int T>
__attribute__((target("avx2"))) void ReadArraysWide(const unsigned char* p, size_t bytes, unsigned pos, MsmBody* b)
{
    const bool ext = T >= 6;
    const int ns = b->nsat, nc = b->ncell;
    pos = RunIfWide<8, false>(T >= 4, p, bytes, pos, ns, b->nms);
    pos = RunIfWide<4, false>(T == 5 || T == 7, p, bytes, pos, ns, b->ext);
    pos = RunIfWide<10, false>(true, p, bytes, pos, ns, b->rr);
    pos = RunIfWide<14, true>(T == 5 || T == 7, p, bytes, pos, ns, b->rate);
    if (ext) {
        pos = RunIfWide<20, true>(true, p, bytes, pos, nc, b->psr);
        pos = RunIfWide<24, true>(true, p, bytes, pos, nc, b->phr);
        pos = RunIfWide<10, false>(true, p, bytes, pos, nc, b->lock);
        pos = RunIfWide<1, false>(true, p, bytes, pos, nc, b->half);
        pos = RunIfWide<10, false>(true, p, bytes, pos, nc, b->cnr);
    } else {
        pos = RunIfWide<15, true>(T != 2, p, bytes, pos, nc, b->psr);
        pos = RunIfWide<22, true>(T >= 2, p, bytes, pos, nc, b->phr);
        pos = RunIfWide<4, false>(T >= 2, p, bytes, pos, nc, b->lock);
        pos = RunIfWide<1, false>(T >= 2, p, bytes, pos, nc, b->half);
        pos = RunIfWide<6, false>(T >= 4, p, bytes, pos, nc, b->cnr);
    }
    RunIfWide<15, true>(T == 5 || T == 7, p, bytes, pos, nc, b->frate);
}
#else
template <int T>
void ReadArraysWide(const unsigned char* p, size_t bytes, unsigned pos, MsmBody* b)
{
    ReadArrays<T>(p, bytes, pos, b);
}
#endif

// Bits per satellite and per cell of each type (index 1 to 7).
const int kSatBits[8] = {0, 10, 10, 10, 18, 36, 18, 36};
const int kCellBits[8] = {0, 15, 27, 42, 48, 63, 65, 80};

// The most significant set bit of a nonzero 64-bit word, counted from the
// top (0 for bit 63).
inline int Lead(uint64_t v) { return __builtin_clzll(v); }

// Set bits of a word, in a few instructions on any processor.
inline int Ones(uint64_t v)
{
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((v * 0x0101010101010101ull) >> 56);
}
} // namespace

bool MsmReaderWide()
{
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
#else
    return false;
#endif
}

int ReadMsmBody(const unsigned char* body, int length, int type, MsmBody* out)
{
    return ReadMsmBodyOn(body, length, type, out, MsmReaderWide());
}

int ReadMsmBodyOn(const unsigned char* body, int length, int type, MsmBody* out, bool wide)
{
    wide = wide && MsmReaderWide();
    if (body == nullptr || length <= 0 || out == nullptr || type < 1 || type > 7) return ERtcmDecode_Null;
    if (length > kMaxBody) return ERtcmDecode_TooLong;
    const size_t bytes = static_cast<size_t>(length);
    MsmBody& b = *out;
    b.type = type;
    // The body, then zeros past the header and eight bytes more: every field
    // may be read with one 8-byte load, and a short body's missing bits read
    // as zeros.
    unsigned char* const copy = b.padded;
    std::memcpy(copy, body, bytes);
    std::memset(copy + bytes, 0, (bytes < 24 ? 24 - bytes : 0) + 8);
    body = copy;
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
    b.nsat = Ones((static_cast<uint64_t>(b.satMask1) << 32) | b.satMask2);
    b.nsig = Ones(b.signalMask);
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
    b.ncell = Ones(cells);
    const int end = kHeaderBits + x + b.nsat * kSatBits[type] + b.ncell * kCellBits[type];
    if (end > avail) return ERtcmDecode_Short;

    // Satellite and signal IDs in mask order; each cell's satellite and
    // signal, walking the set bits of the cell mask.
    int s = 0;
    for (uint64_t m = (static_cast<uint64_t>(b.satMask1) << 32) | b.satMask2; m != 0; ++s) {
        const int top = Lead(m);
        b.satId[s] = static_cast<uint8_t>(top + 1);
        m &= ~(0x8000000000000000ull >> top);
    }
    int k = 0;
    for (uint64_t m = static_cast<uint64_t>(b.signalMask) << 32; m != 0; ++k) {
        const int top = Lead(m);
        b.sigId[k] = static_cast<uint8_t>(top + 1);
        m &= ~(0x8000000000000000ull >> top);
    }
    // The cell mask holds nsig bits per satellite.
    int c = 0;
    uint64_t rest = cells;
    for (int sat = 0; rest != 0; ++sat) {
        uint64_t group = (rest >> (64 - b.nsig)) << (64 - b.nsig);
        rest <<= b.nsig;
        for (; group != 0; ++c) {
            const int top = Lead(group);
            b.cellSat[c] = static_cast<uint8_t>(sat);
            b.cellSig[c] = static_cast<uint8_t>(top);
            group &= ~(0x8000000000000000ull >> top);
        }
    }

    if (wide) {
        switch (type) {
        case 1: ReadArraysWide<1>(body, bytes, pos, &b); break;
        case 2: ReadArraysWide<2>(body, bytes, pos, &b); break;
        case 3: ReadArraysWide<3>(body, bytes, pos, &b); break;
        case 4: ReadArraysWide<4>(body, bytes, pos, &b); break;
        case 5: ReadArraysWide<5>(body, bytes, pos, &b); break;
        case 6: ReadArraysWide<6>(body, bytes, pos, &b); break;
        default: ReadArraysWide<7>(body, bytes, pos, &b); break;
        }
        return ERtcmDecode_OK;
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

void TrackMsmCellLocks(StRTCMLockTables_t* locks, const MsmBody& b, int idMax, int satBase, double t)
{
    if (locks == nullptr) return; // the trackers keep nothing without tables
    const int32_t phaseInvalid = MsmPhaseInvalid(b);
    const int ncell = b.ncell;
    if (b.type <= 5) {
        for (int ci = 0; ci < ncell; ++ci) {
            const int id = b.satId[b.cellSat[ci]];
            if (id > idMax) continue;
            TrackMsmLockContinuity(locks, b.lock[ci], satBase + id, b.sigId[b.cellSig[ci]], t,
                                   b.phr[ci] == phaseInvalid);
        }
        return;
    }
    for (int ci = 0; ci < ncell; ++ci) {
        const int id = b.satId[b.cellSat[ci]];
        if (id > idMax) continue;
        TrackMsmExtLockContinuity(locks, b.lock[ci], satBase + id, b.sigId[b.cellSig[ci]], t, b.phr[ci] == phaseInvalid);
    }
}

void MsmLeftOut::Station(uint32_t stationId)
{
    if (iStation == static_cast<int64_t>(stationId)) return;
    iStation = static_cast<int64_t>(stationId);
    for (bool& told : abTold) told = false;
    bFullTold = false;
}

void MsmLeftOut::Count(const char* system, int sigId, bool taken)
{
    if (sigId < 1 || sigId > 32) return;
    ++auiCells[sigId];
    if (abTold[sigId]) return;
    abTold[sigId] = true;
    const int station = static_cast<int>(iStation);
    if (taken)
        vl_SysLog(3, "RTCM 3 %s MSM signal ID %d of station %d: its satellite has that signal's slot filled by "
                     "another signal of the message; such cells are left out\r\n", system, sigId, station);
    else
        vl_SysLog(3, "RTCM 3 %s MSM signal ID %d of station %d: no slot takes it; its cells are left out\r\n", system,
                  sigId, station);
}

void MsmLeftOut::CountFull(const char* system, int cells)
{
    if (cells <= 0) return;
    uiFullCells += static_cast<uint32_t>(cells);
    if (bFullTold) return;
    bFullTold = true;
    vl_SysLog(3, "RTCM 3 %s MSM of station %d: the epoch's observation record is full (%d entries); %d cell(s) of the "
                 "message are left out\r\n", system, static_cast<int>(iStation), MAX_RANGE_OBS, cells);
}

} // namespace rtcmmsm
