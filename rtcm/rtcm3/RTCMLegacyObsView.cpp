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

// The bits of a zero-padded copy from a position on, read 57 at a time:
// one 8-byte load serves every field that ends within the 57 bits behind
// the load's position. A record's widths are constants, so where its loads
// fall is settled at compile time.
class Window {
public:
    Window(const unsigned char* p, unsigned pos) : m_p(p), m_pos(pos) { Load(); }

    // The next `w` bits at the top of a 64-bit value; Skip moves past them.
    template <int w>
    uint64_t Top()
    {
        static_assert(w >= 1 && w <= 57, "a field and its leading offset fit in one 64-bit load");
        if (m_iLeft < w) Load();
        return m_v;
    }
    template <int w>
    void Skip()
    {
        m_v <<= w;
        m_iLeft -= w;
        m_pos += w;
    }

private:
    void Load()
    {
        uint64_t v;
        std::memcpy(&v, m_p + (m_pos >> 3), sizeof v);
        m_v = __builtin_bswap64(v) << (m_pos & 7u);
        m_iLeft = 57;
    }

    const unsigned char* m_p;
    unsigned m_pos;
    uint64_t m_v = 0;
    int m_iLeft = 0;
};

// The next field, of class F, as the class's Value() holds it after
// decoding (two's complement and sign-magnitude fields as signed numbers, a
// one-bit field as its bit).
template <class F>
inline int64_t Take(Window& c)
{
    constexpr int w = F::kWidth;
    const uint64_t v = c.Top<w>();
    c.Skip<w>();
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
inline void ReadHeader(Window& c, LegacyObsHeader* h)
{
    using H = THeader;
    h->msgNumber = static_cast<uint32_t>(Take<decltype(H::m_MsgNumber)>(c));
    h->stationId = static_cast<uint32_t>(Take<decltype(H::m_StationID)>(c));
    h->epochTime = static_cast<uint32_t>(Take<decltype(H::m_EpochTime)>(c));
    h->syncFlag = static_cast<uint32_t>(Take<decltype(H::m_SyncFlag)>(c));
    h->numSats = static_cast<uint32_t>(Take<decltype(H::m_NumSats)>(c));
    h->smoothIndicator = static_cast<uint32_t>(Take<decltype(H::m_SmoothIndicator)>(c));
    h->smoothInterval = static_cast<uint32_t>(Take<decltype(H::m_SmoothInterval)>(c));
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
inline void ReadRecord(Window c, LegacyObsRecord* x)
{
    using R = TRec;
    using S = Shape<TRec>;
    x->sat = static_cast<int32_t>(Take<decltype(R::m_SatID)>(c));
    x->l1Code = static_cast<int32_t>(Take<decltype(R::m_L1Code)>(c));
    if constexpr (S::glo)
        x->channel = static_cast<int32_t>(Take<decltype(R::m_FreqChannel)>(c));
    else
        x->channel = 0;
    x->l1Psr = Take<decltype(R::m_L1Psr)>(c);
    x->l1PhrPsr = Take<decltype(R::m_L1PhrPsr)>(c);
    x->l1Lock = static_cast<int32_t>(Take<decltype(R::m_L1Lock)>(c));
    if constexpr (S::amb) {
        x->l1Amb = Take<decltype(R::m_L1Amb)>(c);
        x->l1Cnr = Take<decltype(R::m_L1Cnr)>(c);
    } else {
        x->l1Amb = x->l1Cnr = 0;
    }
    if constexpr (S::l2) {
        x->l2Code = Take<decltype(R::m_L2Code)>(c);
        x->l2PsrDiff = Take<decltype(R::m_L2PsrDiff)>(c);
        x->l2PhrPsr = Take<decltype(R::m_L2PhrPsr)>(c);
        x->l2Lock = Take<decltype(R::m_L2Lock)>(c);
    } else {
        x->l2Code = x->l2PsrDiff = x->l2PhrPsr = x->l2Lock = 0;
    }
    if constexpr (S::l2cnr)
        x->l2Cnr = Take<decltype(R::m_L2Cnr)>(c);
    else
        x->l2Cnr = 0;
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
    Window header(p, 0);
    ReadHeader<THeader>(header, h);
    const int n = static_cast<int>(h->numSats);
    if (hbits + n * rbits > have) return ERtcmDecode_Short;
    for (int i = 0; i < n; ++i) ReadRecord<TRec>(Window(p, static_cast<unsigned>(hbits + i * rbits)), &recs[i]);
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
