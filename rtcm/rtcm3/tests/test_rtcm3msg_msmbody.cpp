// The decoders' direct MSM body reader against the MSM message classes
// decoding the same bytes: the same answer for every body, and on success
// the same value in every field.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rtcm/rtcm3/RTCMMsgV32.h"
#include "rtcm/rtcm3/RTCMMsmView.h"
#include "devices/testsupport/Rtcm3Frames.h"

using rtcm3test::Bytes;
using rtcm3test::MakeMsm;
using rtcmmsm::MsmBody;
using rtcmmsm::ReadMsmBody;
using rtcmmsm::ReadMsmBodyOn;

namespace
{
// One array of a class, as numbers (empty when the type has none).
template <class T>
std::vector<int64_t> Values(const T* arr, int n)
{
    std::vector<int64_t> v;
    for (int i = 0; arr != nullptr && i < n; ++i) v.push_back(static_cast<int64_t>(arr[i].m_Value.Value()));
    return v;
}

struct ClassArrays {
    std::vector<int64_t> nms, ext, rr, rate, psr, phr, lock, half, cnr, frate;
};

template <class M>
ClassArrays ArraysOf(const M& m, int nsat, int ncell)
{
    ClassArrays a;
    if constexpr (std::is_same<M, CRTCMMSGV32_MSM4>::value || std::is_same<M, CRTCMMSGV32_MSM5>::value ||
                  std::is_same<M, CRTCMMSGV32_MSM6>::value || std::is_same<M, CRTCMMSGV32_MSM7>::value)
        a.nms = Values(m.m_SatNms, nsat);
    if constexpr (std::is_same<M, CRTCMMSGV32_MSM5>::value || std::is_same<M, CRTCMMSGV32_MSM7>::value) {
        a.ext = Values(m.m_SatExtInfo, nsat);
        a.rate = Values(m.m_SatRPrate, nsat);
        a.frate = Values(m.m_SigFrate, ncell);
    }
    a.rr = Values(m.m_SatRrange, nsat);
    if constexpr (std::is_same<M, CRTCMMSGV32_MSM6>::value || std::is_same<M, CRTCMMSGV32_MSM7>::value) {
        a.psr = Values(m.m_SigFPsrExt, ncell);
        a.phr = Values(m.m_SigFPrangeExt, ncell);
        a.lock = Values(m.m_SigLockTimeExt, ncell);
        a.cnr = Values(m.m_SigCNRsExt, ncell);
    } else {
        if constexpr (!std::is_same<M, CRTCMMSGV32_MSM2>::value) a.psr = Values(m.m_SigFPsr, ncell);
        if constexpr (!std::is_same<M, CRTCMMSGV32_MSM1>::value) {
            a.phr = Values(m.m_SigFPrange, ncell);
            a.lock = Values(m.m_SigLockTime, ncell);
        }
        if constexpr (std::is_same<M, CRTCMMSGV32_MSM4>::value || std::is_same<M, CRTCMMSGV32_MSM5>::value)
            a.cnr = Values(m.m_SigCNRs, ncell);
    }
    if constexpr (!std::is_same<M, CRTCMMSGV32_MSM1>::value) a.half = Values(m.m_SigHalfCycle, ncell);
    return a;
}

ClassArrays ArraysOf(const CRTCMMSMBase& m, int type, int nsat, int ncell)
{
    switch (type) {
    case 1: return ArraysOf(static_cast<const CRTCMMSGV32_MSM1&>(m), nsat, ncell);
    case 2: return ArraysOf(static_cast<const CRTCMMSGV32_MSM2&>(m), nsat, ncell);
    case 3: return ArraysOf(static_cast<const CRTCMMSGV32_MSM3&>(m), nsat, ncell);
    case 4: return ArraysOf(static_cast<const CRTCMMSGV32_MSM4&>(m), nsat, ncell);
    case 5: return ArraysOf(static_cast<const CRTCMMSGV32_MSM5&>(m), nsat, ncell);
    case 6: return ArraysOf(static_cast<const CRTCMMSGV32_MSM6&>(m), nsat, ncell);
    default: return ArraysOf(static_cast<const CRTCMMSGV32_MSM7&>(m), nsat, ncell);
    }
}

// The reader's array cut to the entries in use, or empty when the class
// has no such array.
std::vector<int64_t> Head(const int32_t* arr, const std::vector<int64_t>& like, int n)
{
    if (like.empty()) return {};
    return std::vector<int64_t>(arr, arr + n);
}

// The arrays in use of two readings of one body, entry by entry.
void ExpectSameArrays(const MsmBody& a, const MsmBody& b, const std::string& what)
{
    const int ns = a.nsat, nc = a.ncell;
    const std::pair<const int32_t*, const int32_t*> sats[] = {{a.nms, b.nms}, {a.ext, b.ext}, {a.rr, b.rr},
                                                             {a.rate, b.rate}};
    const std::pair<const int32_t*, const int32_t*> cells[] = {{a.psr, b.psr},   {a.phr, b.phr}, {a.lock, b.lock},
                                                              {a.half, b.half}, {a.cnr, b.cnr}, {a.frate, b.frate}};
    for (const auto& x : sats)
        EXPECT_EQ(std::vector<int32_t>(x.first, x.first + ns), std::vector<int32_t>(x.second, x.second + ns)) << what;
    for (const auto& x : cells)
        EXPECT_EQ(std::vector<int32_t>(x.first, x.first + nc), std::vector<int32_t>(x.second, x.second + nc)) << what;
}

// Reads one body both ways; true when both accepted it. Every difference
// fails the calling test with `what` in the message. The reader's values
// are also those of its one-field-window path where the processor has the
// eight-field one.
bool ReadBothAndCompare(int type, const unsigned char* body, int length, const std::string& what)
{
    auto m = MakeMsm(type);
    static MsmBody b; // kept between bodies, as in a decoder
    static MsmBody plain;
    const int want = RtcmDecodeBody(*m, body, length);
    const int got = ReadMsmBody(body, length, type, &b);
    EXPECT_EQ(got, want) << what;
    // Earlier values stay in the unused entries: start both from the same.
    plain = b;
    EXPECT_EQ(ReadMsmBodyOn(body, length, type, &plain, false), got) << what;
    EXPECT_EQ(ReadMsmBodyOn(body, length, type, &b, true), got) << what;
    if (want != ERtcmDecode_OK || got != ERtcmDecode_OK) return false;
    ExpectSameArrays(b, plain, what + " (eight at a time and one window at a time)");
    const CRTCMV32Header& h = m->m_Header;
    EXPECT_EQ(b.type, type) << what;
    EXPECT_EQ(b.msgNumber, h.m_MsgNumber.Value()) << what;
    EXPECT_EQ(b.stationId, h.m_StationID.Value()) << what;
    EXPECT_EQ(b.epochTime, h.m_GnssEpochTime.Value()) << what;
    EXPECT_EQ(b.multipleMsg, h.m_MultipleMsg.Value()) << what;
    EXPECT_EQ(b.iods, h.m_IODS.Value()) << what;
    EXPECT_EQ(b.reserved, h.m_Reserved.Value()) << what;
    EXPECT_EQ(b.clockSteering, h.m_ClockSteering.Value()) << what;
    EXPECT_EQ(b.extClock, h.m_ExtClock.Value()) << what;
    EXPECT_EQ(b.smoothIndicator, h.m_SmoothIndicator.Value()) << what;
    EXPECT_EQ(b.smoothInterval, h.m_SmoothInterval.Value()) << what;
    EXPECT_EQ(b.satMask1, h.m_SatMask1.Value()) << what;
    EXPECT_EQ(b.satMask2, h.m_SatMask2.Value()) << what;
    EXPECT_EQ(b.signalMask, h.m_SignalMask.Value()) << what;
    EXPECT_EQ(b.nsat, m->NumSats()) << what;
    EXPECT_EQ(b.nsig, m->NumSignals()) << what;
    EXPECT_EQ(b.ncell, m->NumCells()) << what;
    const int x = m->CellMaskBits();
    for (int i = 0; i < 64; ++i) {
        const uint64_t bit = (b.cellMask >> (63 - i)) & 1u;
        EXPECT_EQ(bit, i < x ? m->m_CellMask[i].m_Value.Value() : 0u) << what << " cell-mask element " << i;
    }
    // Satellite and signal IDs, and each cell's place, by the masks' bits
    // one ID at a time.
    int s = 0, c = 0;
    for (int id = 1; id <= 64; ++id) {
        const uint32_t half = id <= 32 ? b.satMask1 : b.satMask2;
        if (((half >> (31 - (id - 1) % 32)) & 1u) == 0) continue;
        EXPECT_EQ(b.satId[s], id) << what;
        int k = 0;
        for (int sid = 1; sid <= 32; ++sid) {
            if (((b.signalMask >> (32 - sid)) & 1u) == 0) continue;
            if (s == 0) {
                EXPECT_EQ(b.sigId[k], sid) << what;
            }
            if (m->m_CellMask[s * b.nsig + k].m_Value.Value() == 1) {
                EXPECT_EQ(b.cellSat[c], s) << what << " cell " << c;
                EXPECT_EQ(b.cellSig[c], k) << what << " cell " << c;
                ++c;
            }
            ++k;
        }
        ++s;
    }
    EXPECT_EQ(c, b.ncell) << what;
    const ClassArrays a = ArraysOf(*m, type, b.nsat, b.ncell);
    EXPECT_EQ(Head(b.nms, a.nms, b.nsat), a.nms) << what << " nms";
    EXPECT_EQ(Head(b.ext, a.ext, b.nsat), a.ext) << what << " ext";
    EXPECT_EQ(Head(b.rr, a.rr, b.nsat), a.rr) << what << " rough range";
    EXPECT_EQ(Head(b.rate, a.rate, b.nsat), a.rate) << what << " rate";
    EXPECT_EQ(Head(b.psr, a.psr, b.ncell), a.psr) << what << " psr";
    EXPECT_EQ(Head(b.phr, a.phr, b.ncell), a.phr) << what << " phase";
    EXPECT_EQ(Head(b.lock, a.lock, b.ncell), a.lock) << what << " lock";
    EXPECT_EQ(Head(b.half, a.half, b.ncell), a.half) << what << " half cycle";
    EXPECT_EQ(Head(b.cnr, a.cnr, b.ncell), a.cnr) << what << " cnr";
    EXPECT_EQ(Head(b.frate, a.frate, b.ncell), a.frate) << what << " fine rate";
    return true;
}

int MsmType(int number) { return number >= 1071 && number <= 1137 ? number % 10 : 0; }

// Every MSM frame of the recordings: whole, and cut short by one byte.
TEST(MsmBodyReader, RecordedFramesReadAsTheMessageClassesReadThem)
{
    const char* files[] = {"gpsd_ublox-zed-f9t-rtcm3.log", "gpsd_rtcm3.2.log", "pyrtcm_pygpsdata-RTCMMSM3.log",
                           "pyrtcm_pygpsdata-NTRIP-USCL00CHL0.log", "rtklib_GMSD7_20121014.rtcm3"};
    std::set<int> types;
    int accepted = 0;
    for (const char* f : files) {
        const Bytes stream = rtcm3test::ReadFile(rtcm3test::Anchor(f));
        ASSERT_FALSE(stream.empty()) << "missing recording " << rtcm3test::Anchor(f);
        for (const rtcm3test::Msg& msg : rtcm3test::Frames(stream)) {
            const int type = MsmType(msg.number);
            if (type < 1 || type > 7) continue;
            const int len = static_cast<int>(msg.body.size());
            const std::string what = std::string(f) + " " + std::to_string(msg.number);
            if (ReadBothAndCompare(type, msg.body.data(), len, what)) {
                ++accepted;
                types.insert(type);
            }
            ReadBothAndCompare(type, msg.body.data(), len - 1, what + " cut short");
        }
    }
    EXPECT_GT(accepted, 1000);
    EXPECT_EQ(types, (std::set<int>{3, 6, 7})) << "the recordings hold MSM3, MSM6 and MSM7";
}

// Random bodies of every type: masks that fit and masks that do not, the
// bodies whole, cut at every length, and longer than the message.
TEST(MsmBodyReader, RandomBodiesOfEveryTypeAnswerAsTheMessageClasses)
{
    std::mt19937 rng(45);
    int accepted = 0;
    for (int trial = 0; trial < 700; ++trial) {
        const int type = 1 + trial % 7;
        Bytes body(22 + rng() % 400);
        for (auto& c : body) c = static_cast<unsigned char>(rng());
        // Satellite and signal masks: mostly with at most 64 cells.
        uint64_t sats = 0;
        uint32_t sigs = 0;
        const int nsat = static_cast<int>(rng() % 17), nsig = 1 + static_cast<int>(rng() % 5);
        for (int i = 0; i < nsat; ++i) sats |= 1ull << (rng() % 64);
        for (int i = 0; i < nsig; ++i) sigs |= 1u << (rng() % 32);
        if (trial % 10 == 0) sats = ~0ull; // 64 satellites: over 64 cells unless one signal
        for (int i = 0; i < 64; ++i) {
            const int bit = 73 + i;
            const unsigned v = static_cast<unsigned>((sats >> (63 - i)) & 1u);
            body[bit / 8] = static_cast<unsigned char>((body[bit / 8] & ~(0x80u >> (bit % 8))) | (v << (7 - bit % 8)));
        }
        for (int i = 0; i < 32; ++i) {
            const int bit = 137 + i;
            const unsigned v = (sigs >> (31 - i)) & 1u;
            body[bit / 8] = static_cast<unsigned char>((body[bit / 8] & ~(0x80u >> (bit % 8))) | (v << (7 - bit % 8)));
        }
        const std::string what = "trial " + std::to_string(trial) + " type " + std::to_string(type);
        const int len = static_cast<int>(body.size());
        if (ReadBothAndCompare(type, body.data(), len, what)) ++accepted;
        // Every shorter length of a few bodies; the tail of each.
        const int from = trial % 25 == 0 ? 0 : (len > 24 ? len - 24 : 0);
        for (int n = from; n < len; ++n) ReadBothAndCompare(type, body.data(), n, what + " length " + std::to_string(n));
    }
    EXPECT_GT(accepted, 300);
}

TEST(MsmBodyReader, EightAtATimeRunsOnThisMachine)
{
    // The comparisons above would compare the plain path with itself.
    EXPECT_TRUE(rtcmmsm::MsmReaderWide()) << "this processor has no AVX2: the eight-at-a-time path is untested here";
}

TEST(MsmBodyReader, RefusedBodies)
{
    Bytes body(1100, 0);
    MsmBody b;
    EXPECT_EQ(ReadMsmBody(nullptr, 30, 7, &b), ERtcmDecode_Null);
    EXPECT_EQ(ReadMsmBody(body.data(), 0, 7, &b), ERtcmDecode_Null);
    EXPECT_EQ(ReadMsmBody(body.data(), 30, 0, &b), ERtcmDecode_Null);
    EXPECT_EQ(ReadMsmBody(body.data(), 30, 8, &b), ERtcmDecode_Null);
    EXPECT_EQ(ReadMsmBody(body.data(), 1024, 7, &b), ERtcmDecode_TooLong);
    ReadBothAndCompare(7, body.data(), 1024, "1024 bytes");
    ReadBothAndCompare(7, body.data(), 1023, "1023 bytes");
    // An empty MSM (no satellite, no signal) is a whole header of 22 bytes.
    EXPECT_EQ(ReadMsmBody(body.data(), 22, 4, &b), ERtcmDecode_OK);
    EXPECT_EQ(b.ncell, 0);
    EXPECT_EQ(ReadMsmBody(body.data(), 21, 4, &b), ERtcmDecode_Short);
    // 13 satellites and 5 signals, 65 cells: refused for the count before
    // the length.
    for (int bit = 73; bit < 73 + 13; ++bit) body[bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
    for (int bit = 137; bit < 137 + 5; ++bit) body[bit / 8] |= static_cast<unsigned char>(0x80u >> (bit % 8));
    EXPECT_EQ(ReadMsmBody(body.data(), 30, 7, &b), ERtcmDecode_BadCount);
    ReadBothAndCompare(7, body.data(), 30, "65 cells, 30 bytes");
    // Masks past a short body read as zeros: short, not a bad count.
    EXPECT_EQ(ReadMsmBody(body.data(), 9, 7, &b), ERtcmDecode_Short);
    ReadBothAndCompare(7, body.data(), 9, "65 cells, 9 bytes");
}
} // namespace
