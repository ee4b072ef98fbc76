#include "rtcm/rtcm3/RTCMLegacyObsView.h"

#include <cstring>
#include <type_traits>

#include "rtcm/rtcm3/RTCMMsgV31.h"

namespace rtcmlegacy
{
namespace
{
const int kMaxBody = 1023;
// A field's window reads 8 bytes from its first byte: the copy of a body has
// this many zeros behind it.
const int kPad = 8;

// The field of class F at bit `pos` of a zero-padded copy, as the class's
// Value() holds it after decoding (two's complement and sign-magnitude
// fields as signed numbers, a one-bit field as its bit); `pos` moves past it.
template <class F>
inline int64_t Take(const unsigned char* p, unsigned& pos)
{
    constexpr int w = F::kWidth;
    static_assert(w >= 1 && w <= 57, "a field and its leading offset fit in one 64-bit window");
    uint64_t v;
    std::memcpy(&v, p + (pos >> 3), sizeof v);
    v = __builtin_bswap64(v) << (pos & 7u);
    pos += w;
    if constexpr (w > 1 && std::is_base_of<CRTCMIntSM, F>::value) {
        const int64_t mag = static_cast<int64_t>((v << 1) >> (65 - w));
        return (v >> 63) != 0 ? -mag : mag;
    } else if constexpr (w > 1 && std::is_base_of<CRTCMInt, F>::value) {
        return static_cast<int64_t>(v) >> (64 - w);
    } else {
        return static_cast<int64_t>(v >> (64 - w));
    }
}

template <class F>
constexpr int W()
{
    return F::kWidth;
}

// The header classes of the two systems; their fields in layout order.
template <class THeader>
constexpr int HeaderBits()
{
    return W<decltype(THeader::m_MsgNumber)>() + W<decltype(THeader::m_StationID)>() +
           W<decltype(THeader::m_EpochTime)>() + W<decltype(THeader::m_SyncFlag)>() +
           W<decltype(THeader::m_NumSats)>() + W<decltype(THeader::m_SmoothIndicator)>() +
           W<decltype(THeader::m_SmoothInterval)>();
}

template <class THeader>
inline void ReadHeader(const unsigned char* p, unsigned& pos, LegacyObsHeader* h)
{
    using H = THeader;
    h->msgNumber = static_cast<uint32_t>(Take<decltype(H::m_MsgNumber)>(p, pos));
    h->stationId = static_cast<uint32_t>(Take<decltype(H::m_StationID)>(p, pos));
    h->epochTime = static_cast<uint32_t>(Take<decltype(H::m_EpochTime)>(p, pos));
    h->syncFlag = static_cast<uint32_t>(Take<decltype(H::m_SyncFlag)>(p, pos));
    h->numSats = static_cast<uint32_t>(Take<decltype(H::m_NumSats)>(p, pos));
    h->smoothIndicator = static_cast<uint32_t>(Take<decltype(H::m_SmoothIndicator)>(p, pos));
    h->smoothInterval = static_cast<uint32_t>(Take<decltype(H::m_SmoothInterval)>(p, pos));
}

// What a record class holds: the GLONASS channel, the L1 ambiguity and CNR,
// the L2 block and the L2 CNR.
template <class TRec>
struct Shape;
template <> struct Shape<CRTCMMSGV31_1001_Data> { enum { glo = 0, amb = 0, l2 = 0, l2cnr = 0 }; };
template <> struct Shape<CRTCMMSGV31_1002_Data> { enum { glo = 0, amb = 1, l2 = 0, l2cnr = 0 }; };
template <> struct Shape<CRTCMMSGV31_1003_Data> { enum { glo = 0, amb = 0, l2 = 1, l2cnr = 0 }; };
template <> struct Shape<CRTCMMSGV31_1004_Data> { enum { glo = 0, amb = 1, l2 = 1, l2cnr = 1 }; };
template <> struct Shape<CRTCMMSGV31_1009_Data> { enum { glo = 1, amb = 0, l2 = 0, l2cnr = 0 }; };
template <> struct Shape<CRTCMMSGV31_1010_Data> { enum { glo = 1, amb = 1, l2 = 0, l2cnr = 0 }; };
template <> struct Shape<CRTCMMSGV31_1011_Data> { enum { glo = 1, amb = 0, l2 = 1, l2cnr = 0 }; };
template <> struct Shape<CRTCMMSGV31_1012_Data> { enum { glo = 1, amb = 1, l2 = 1, l2cnr = 1 }; };

// A record's fields in the order its BuildLayout pushes them.
template <class TRec>
inline void ReadRecord(const unsigned char* p, unsigned pos, LegacyObsRecord* x)
{
    using R = TRec;
    using S = Shape<TRec>;
    std::memset(x, 0, sizeof *x);
    x->sat = static_cast<int32_t>(Take<decltype(R::m_SatID)>(p, pos));
    x->l1Code = static_cast<int32_t>(Take<decltype(R::m_L1Code)>(p, pos));
    if constexpr (S::glo) x->channel = static_cast<int32_t>(Take<decltype(R::m_FreqChannel)>(p, pos));
    x->l1Psr = Take<decltype(R::m_L1Psr)>(p, pos);
    x->l1PhrPsr = Take<decltype(R::m_L1PhrPsr)>(p, pos);
    x->l1Lock = static_cast<int32_t>(Take<decltype(R::m_L1Lock)>(p, pos));
    if constexpr (S::amb) {
        x->l1Amb = Take<decltype(R::m_L1Amb)>(p, pos);
        x->l1Cnr = Take<decltype(R::m_L1Cnr)>(p, pos);
    }
    if constexpr (S::l2) {
        x->l2Code = Take<decltype(R::m_L2Code)>(p, pos);
        x->l2PsrDiff = Take<decltype(R::m_L2PsrDiff)>(p, pos);
        x->l2PhrPsr = Take<decltype(R::m_L2PhrPsr)>(p, pos);
        x->l2Lock = Take<decltype(R::m_L2Lock)>(p, pos);
    }
    if constexpr (S::l2cnr) x->l2Cnr = Take<decltype(R::m_L2Cnr)>(p, pos);
}

template <class TRec>
constexpr int RecordBits()
{
    using R = TRec;
    using S = Shape<TRec>;
    int n = W<decltype(R::m_SatID)>() + W<decltype(R::m_L1Code)>() + W<decltype(R::m_L1Psr)>() +
            W<decltype(R::m_L1PhrPsr)>() + W<decltype(R::m_L1Lock)>();
    if constexpr (S::glo) n += W<decltype(R::m_FreqChannel)>();
    if constexpr (S::amb) n += W<decltype(R::m_L1Amb)>() + W<decltype(R::m_L1Cnr)>();
    if constexpr (S::l2)
        n += W<decltype(R::m_L2Code)>() + W<decltype(R::m_L2PsrDiff)>() + W<decltype(R::m_L2PhrPsr)>() +
             W<decltype(R::m_L2Lock)>();
    if constexpr (S::l2cnr) n += W<decltype(R::m_L2Cnr)>();
    return n;
}

// The body checked and read as RtcmDecodeBody reads the message class: the
// header from a zero-padded copy, then its count of records if the body
// holds them all.
template <class THeader, class TRec>
int Read(const unsigned char* body, int length, LegacyObsHeader* h, LegacyObsRecord* recs)
{
    constexpr int hbits = HeaderBits<THeader>();
    constexpr int rbits = RecordBits<TRec>();
    const int have = 8 * length;
    if (have < hbits) return ERtcmDecode_Short;
    unsigned char p[kMaxBody + kPad];
    std::memcpy(p, body, static_cast<size_t>(length));
    std::memset(p + length, 0, kPad);
    unsigned pos = 0;
    ReadHeader<THeader>(p, pos, h);
    const int n = static_cast<int>(h->numSats);
    if (hbits + n * rbits > have) return ERtcmDecode_Short;
    for (int i = 0; i < n; ++i) ReadRecord<TRec>(p, static_cast<unsigned>(hbits + i * rbits), &recs[i]);
    return ERtcmDecode_OK;
}
} // namespace

int ReadLegacyObs(const unsigned char* body, int length, int msg, LegacyObsHeader* h, LegacyObsRecord* recs)
{
    if (body == nullptr || length <= 0 || h == nullptr || recs == nullptr) return ERtcmDecode_Null;
    if (length > kMaxBody) return ERtcmDecode_TooLong;
    switch (msg) {
    case 1001: return Read<CRTCMV31GPSHeader, CRTCMMSGV31_1001_Data>(body, length, h, recs);
    case 1002: return Read<CRTCMV31GPSHeader, CRTCMMSGV31_1002_Data>(body, length, h, recs);
    case 1003: return Read<CRTCMV31GPSHeader, CRTCMMSGV31_1003_Data>(body, length, h, recs);
    case 1004: return Read<CRTCMV31GPSHeader, CRTCMMSGV31_1004_Data>(body, length, h, recs);
    case 1009: return Read<CRTCMV31GLOHeader, CRTCMMSGV31_1009_Data>(body, length, h, recs);
    case 1010: return Read<CRTCMV31GLOHeader, CRTCMMSGV31_1010_Data>(body, length, h, recs);
    case 1011: return Read<CRTCMV31GLOHeader, CRTCMMSGV31_1011_Data>(body, length, h, recs);
    case 1012: return Read<CRTCMV31GLOHeader, CRTCMMSGV31_1012_Data>(body, length, h, recs);
    default: return ERtcmDecode_Null;
    }
}
} // namespace rtcmlegacy
