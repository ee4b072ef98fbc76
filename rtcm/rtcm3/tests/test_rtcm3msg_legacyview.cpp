// The direct reader of the legacy observation messages against the message
// classes it stands in for: every field of every type, the refusals, on
// recorded frames and on random bodies.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <type_traits>

#include "devices/testsupport/Rtcm3Frames.h"
#include "rtcm/rtcm3/RTCMLegacyObsView.h"
#include "rtcm/rtcm3/RTCMMsgV31.h"

using rtcm3test::Bytes;
using rtcmlegacy::LegacyObsHeader;
using rtcmlegacy::LegacyObsRecord;

namespace
{
// The recorded-frames test keeps one counter per position of this array and loops to a literal 8,
// so a new type here needs both changed there, plus a case in CompareAny and its sizes in
// HeaderBits and RecordBits.
const int kLegacyTypes[] = {1001, 1002, 1003, 1004, 1009, 1010, 1011, 1012};

// Value() hands back a negative signed field as a 64-bit two's complement pattern. The cast turns
// that pattern into the plain negative number the reader's records hold, so -8192 compares as
// -8192 and not as a huge unsigned value.
int64_t V(const CRTCMBit& f) { return static_cast<int64_t>(f.Value()); }

// The header of a message class as the reader gives it.
template <class THeader>
void ExpectHeader(const THeader& m, const LegacyObsHeader& h, const std::string& where)
{
    EXPECT_EQ(h.msgNumber, m.m_MsgNumber.Value()) << where;
    EXPECT_EQ(h.stationId, m.m_StationID.Value()) << where;
    EXPECT_EQ(h.epochTime, m.m_EpochTime.Value()) << where;
    EXPECT_EQ(h.syncFlag, m.m_SyncFlag.Value()) << where;
    EXPECT_EQ(h.numSats, m.m_NumSats.Value()) << where;
    EXPECT_EQ(h.smoothIndicator, m.m_SmoothIndicator.Value()) << where;
    EXPECT_EQ(h.smoothInterval, m.m_SmoothInterval.Value()) << where;
}

// Holds just the five L1 fields that all eight types carry. The ambiguity and signal strength
// fields are left to ExpectRecords because half of the types lack them.
void ExpectL1(const CRTCMBit& sat, const CRTCMBit& code, const CRTCMBit& psr, const CRTCMBit& phr,
              const CRTCMBit& lock, const LegacyObsRecord& r, const std::string& where)
{
    EXPECT_EQ(r.sat, V(sat)) << where;
    EXPECT_EQ(r.l1Code, V(code)) << where;
    EXPECT_EQ(r.l1Psr, V(psr)) << where;
    EXPECT_EQ(r.l1PhrPsr, V(phr)) << where;
    EXPECT_EQ(r.l1Lock, V(lock)) << where;
}

void ExpectL2(const CRTCMBit& code, const CRTCMBit& diff, const CRTCMBit& phr, const CRTCMBit& lock,
              const LegacyObsRecord& r, const std::string& where)
{
    EXPECT_EQ(r.l2Code, V(code)) << where;
    EXPECT_EQ(r.l2PsrDiff, V(diff)) << where;
    EXPECT_EQ(r.l2PhrPsr, V(phr)) << where;
    EXPECT_EQ(r.l2Lock, V(lock)) << where;
}

// A field the type does not carry has to come out as zero, so a caller can look at any record
// without first asking which type it came from.
void ExpectNoL2(const LegacyObsRecord& r, const std::string& where)
{
    EXPECT_EQ(r.l2Code, 0) << where;
    EXPECT_EQ(r.l2PsrDiff, 0) << where;
    EXPECT_EQ(r.l2PhrPsr, 0) << where;
    EXPECT_EQ(r.l2Lock, 0) << where;
    EXPECT_EQ(r.l2Cnr, 0) << where;
}

// Each record field of the class's decoded records against the reader's.
template <class TMsg>
void ExpectRecords(const TMsg& m, const LegacyObsRecord* recs, int n, const std::string& where)
{
    // The bound is the count the reader itself reported. ExpectHeader has compared it with the
    // class's count just before, so a wrong count shows up as a header failure first.
    for (int i = 0; i < n; ++i) {
        const auto& d = m.m_Records[i];
        const LegacyObsRecord& r = recs[i];
        const std::string at = where + " record " + std::to_string(i);
        ExpectL1(d.m_SatID, d.m_L1Code, d.m_L1Psr, d.m_L1PhrPsr, d.m_L1Lock, r, at);
        // The choice is made at compile time because the branch not taken is then never
        // instantiated, and a record class need not have the members named in it. A plain if would
        // have to compile for every type.
        if constexpr (std::is_same<TMsg, CRTCMMSGV31_1002>::value || std::is_same<TMsg, CRTCMMSGV31_1004>::value ||
                      std::is_same<TMsg, CRTCMMSGV31_1010>::value || std::is_same<TMsg, CRTCMMSGV31_1012>::value) {
            EXPECT_EQ(r.l1Amb, V(d.m_L1Amb)) << at;
            EXPECT_EQ(r.l1Cnr, V(d.m_L1Cnr)) << at;
        } else {
            EXPECT_EQ(r.l1Amb, 0) << at;
            EXPECT_EQ(r.l1Cnr, 0) << at;
        }
        // The L2 group comes with 1003, 1004, 1011 and 1012, but the L2 signal strength only with
        // 1004 and 1012, hence the second test inside. For 1003 and 1011 it must read as zero
        // although the other L2 fields are filled.
        if constexpr (std::is_same<TMsg, CRTCMMSGV31_1003>::value || std::is_same<TMsg, CRTCMMSGV31_1004>::value ||
                      std::is_same<TMsg, CRTCMMSGV31_1011>::value || std::is_same<TMsg, CRTCMMSGV31_1012>::value) {
            ExpectL2(d.m_L2Code, d.m_L2PsrDiff, d.m_L2PhrPsr, d.m_L2Lock, r, at);
            if constexpr (std::is_same<TMsg, CRTCMMSGV31_1004>::value || std::is_same<TMsg, CRTCMMSGV31_1012>::value)
                EXPECT_EQ(r.l2Cnr, V(d.m_L2Cnr)) << at;
            else
                EXPECT_EQ(r.l2Cnr, 0) << at;
        } else {
            ExpectNoL2(r, at);
        }
        // The header's type tells GLONASS from GPS here. decltype of a plain member access gives
        // the type as declared, so the const of m does not get in the way of the match.
        if constexpr (std::is_same<decltype(m.m_Header), CRTCMV31GLOHeader>::value)
            EXPECT_EQ(r.channel, V(d.m_FreqChannel)) << at;
        else
            EXPECT_EQ(r.channel, 0) << at;
    }
}

// The reader and the class (RtcmDecodeBody) on one body: the same result,
// and on success the same header and records.
template <class TMsg>
void Compare(int msg, const unsigned char* body, int length, const std::string& where)
{
    auto m = std::make_unique<TMsg>();
    // The expected status is whatever the class returns, so this shows agreement only: a mistake
    // made alike on both sides would pass. KnownValuesOfA1004AndA1012 checks against fixed numbers
    // for that reason.
    const int expected = RtcmDecodeBody(*m, body, length);
    LegacyObsHeader h{};
    LegacyObsRecord recs[rtcmlegacy::kMaxLegacyRecords];
    const int got = rtcmlegacy::ReadLegacyObs(body, length, msg, &h, recs);
    // A failed ASSERT leaves only this function. The calling test goes on with its next body,
    // which is why each message carries the type, count and round in `where`.
    ASSERT_EQ(got, expected) << where;
    // After a refusal the header and records are not compared, so nothing is promised here about
    // what the reader leaves in them.
    if (got != ERtcmDecode_OK) return;
    ExpectHeader(m->m_Header, h, where);
    ExpectRecords(*m, recs, static_cast<int>(h.numSats), where);
}

// Turns the run-time number into the template argument of Compare. A type without a case fails
// loudly instead of being skipped.
void CompareAny(int msg, const unsigned char* body, int length, const std::string& where)
{
    switch (msg) {
    case 1001: Compare<CRTCMMSGV31_1001>(msg, body, length, where); break;
    case 1002: Compare<CRTCMMSGV31_1002>(msg, body, length, where); break;
    case 1003: Compare<CRTCMMSGV31_1003>(msg, body, length, where); break;
    case 1004: Compare<CRTCMMSGV31_1004>(msg, body, length, where); break;
    case 1009: Compare<CRTCMMSGV31_1009>(msg, body, length, where); break;
    case 1010: Compare<CRTCMMSGV31_1010>(msg, body, length, where); break;
    case 1011: Compare<CRTCMMSGV31_1011>(msg, body, length, where); break;
    case 1012: Compare<CRTCMMSGV31_1012>(msg, body, length, where); break;
    default: FAIL() << "not a legacy observation type: " << msg;
    }
}

// Header and record bits of a type (the classes' layouts).
int HeaderBits(int msg) { return msg < 1009 ? 64 : 61; }
// The sizes build on each other: 1003 adds 43 bits of L2 to the 58 of 1001, and 1004 is 74 + 43 +
// 8 = 125. Likewise 1012 is 79 + 43 + 8 = 130, which is the default case. Body sizes its buffers
// from these, so a wrong number here would break the one-byte-short check.
int RecordBits(int msg)
{
    switch (msg) {
    case 1001: return 58;
    case 1002: return 74;
    case 1003: return 101;
    case 1004: return 125;
    case 1009: return 64;
    case 1010: return 79;
    case 1011: return 107;
    default: return 130;
    }
}

// Bit 0 is the top bit of byte 0 and the value goes in highest bit first. Writing 1004 (0x3EC) in
// 12 bits at 0 gives 0x3E in the first byte and 0xC in the upper half of the second.
void PutBits(Bytes& b, int bit, int width, unsigned value)
{
    for (int k = 0; k < width; ++k, ++bit) {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (bit % 8));
        unsigned char& c = b[static_cast<size_t>(bit / 8)];
        // Clears as well as sets, since the buffer already holds a fill pattern whose ones would
        // otherwise show through the value.
        c = ((value >> (width - 1 - k)) & 1u) != 0 ? static_cast<unsigned char>(c | mask)
                                                   : static_cast<unsigned char>(c & ~mask);
    }
}

// A body of `n` records, every byte `fill` (random when negative), with the
// type's number and the count in place, of exactly the bytes they take.
Bytes Body(std::mt19937& rng, int msg, int n, int fill = -1)
{
    // Rounded up to whole bytes, so up to 7 padding bits follow the last record. The largest case,
    // 1012 with 31 records, takes 61 + 31 * 130 = 4091 bits, or 512 bytes.
    const int bits = HeaderBits(msg) + n * RecordBits(msg);
    Bytes b(static_cast<size_t>((bits + 7) / 8));
    for (auto& c : b) c = static_cast<unsigned char>(fill < 0 ? rng() : static_cast<unsigned>(fill));
    // Has to come after the fill, which would overwrite it. The rest of the header, such as
    // station, epoch and smoothing, keeps the fill and so gets tested with it.
    PutBits(b, 0, 12, static_cast<unsigned>(msg));
    // The 5-bit count ends at bit 59 (GPS) or 56 (GLONASS).
    PutBits(b, (msg < 1009 ? 59 : 56) - 5, 5, static_cast<unsigned>(n));
    return b;
}
} // namespace

TEST(Rtcm3LegacyView, RandomBodiesOfEveryTypeReadAsTheClassesRead)
{
    // The fixed seed makes each run produce the same bodies, so a reported type and round can be
    // reached again.
    std::mt19937 rng(20261216);
    for (int msg : kLegacyTypes) {
        for (int round = 0; round < 200; ++round) {
            // 0 to 31 is the full range of the 5-bit count, header-only bodies included.
            const int n = static_cast<int>(rng() % 32);
            Bytes b = Body(rng, msg, n);
            const std::string where = std::to_string(msg) + " n " + std::to_string(n) + " round " +
                                      std::to_string(round);
            CompareAny(msg, b.data(), static_cast<int>(b.size()), where);
            // One byte short of the last record: refused alike.
            if (b.size() > 1) CompareAny(msg, b.data(), static_cast<int>(b.size()) - 1, where + " short");
            // Trailing bytes behind the records are not read.
            b.resize(b.size() + 1 + rng() % 9, 0xA5);
            // The pointer is taken again because the resize may have moved the buffer.
            CompareAny(msg, b.data(), static_cast<int>(b.size()), where + " long");
        }
    }
}

// Width and sign edges of every field: all bits set (-1 of a signed field,
// the top of an unsigned one), all clear, and patterns that leave a lone
// sign bit in some fields.
TEST(Rtcm3LegacyView, EdgePatternsReadAsTheClassesRead)
{
    const unsigned char fills[] = {0xFF, 0x00, 0xAA, 0x55, 0x80, 0x7F};
    for (int msg : kLegacyTypes) {
        // As an unsigned char, 0xFF reaches Body as 255. A signed type could pass -1, which Body
        // takes as the request for random bytes.
        for (unsigned char fill : fills) {
            for (int n : {0, 1, 31}) {
                // Body needs a generator but draws nothing from it when a fill is given.
                std::mt19937 rng(fill);
                const Bytes b = Body(rng, msg, n, fill);
                CompareAny(msg, b.data(), static_cast<int>(b.size()),
                           std::to_string(msg) + " fill " + std::to_string(fill) + " n " + std::to_string(n));
            }
        }
    }
}

// Known values written by the message classes, the invalid marks of the
// phase (-524288) and of the L2 code difference (-8192) among them.
TEST(Rtcm3LegacyView, KnownValuesOfA1004AndA1012)
{
    auto gps = std::make_unique<CRTCMMSGV31_1004>();
    gps->m_Header.m_MsgNumber.SetValue(1004);
    gps->m_Header.m_StationID.SetValue(4095);
    gps->m_Header.m_EpochTime.SetValue(604799999);
    gps->m_Header.m_NumSats.SetValue(2);
    gps->m_Header.m_SmoothInterval.SetValue(7);
    auto& a = gps->m_Records[0];
    a.m_SatID.SetValue(32);
    a.m_L1Psr.SetValue(16777215);
    // SetValue takes an unsigned number, so a negative one is cast to its two's complement
    // pattern, of which the field keeps its low bits.
    a.m_L1PhrPsr.SetValue(static_cast<uint64_t>(-524288));
    a.m_L1Lock.SetValue(127);
    a.m_L1Amb.SetValue(255);
    a.m_L1Cnr.SetValue(200);
    a.m_L2Code.SetValue(3);
    a.m_L2PsrDiff.SetValue(static_cast<uint64_t>(-8192));
    a.m_L2PhrPsr.SetValue(524287);
    a.m_L2Lock.SetValue(1);
    a.m_L2Cnr.SetValue(1);
    gps->m_Records[1].m_SatID.SetValue(1);
    // The second record starts at bit 64 + 125 = 189, off a byte boundary, so these values come
    // back only if the reader steps by the exact record length.
    gps->m_Records[1].m_L2PsrDiff.SetValue(8191);
    Bytes b(static_cast<size_t>((gps->GetBitLength() + 7) / 8));
    gps->Encode(b.data(), static_cast<int>(b.size()));
    LegacyObsHeader h{};
    LegacyObsRecord r[rtcmlegacy::kMaxLegacyRecords];
    // The class only encodes here. The values below are literals, so this does not lean on the
    // class's decoder.
    ASSERT_EQ(rtcmlegacy::ReadLegacyObs(b.data(), static_cast<int>(b.size()), 1004, &h, r), ERtcmDecode_OK);
    EXPECT_EQ(h.stationId, 4095u);
    EXPECT_EQ(h.epochTime, 604799999u);
    EXPECT_EQ(h.numSats, 2u);
    EXPECT_EQ(h.smoothInterval, 7u);
    EXPECT_EQ(r[0].sat, 32);
    EXPECT_EQ(r[0].l1Psr, 16777215);
    EXPECT_EQ(r[0].l1PhrPsr, -524288);
    EXPECT_EQ(r[0].l1Lock, 127);
    EXPECT_EQ(r[0].l1Amb, 255);
    EXPECT_EQ(r[0].l1Cnr, 200);
    EXPECT_EQ(r[0].l2Code, 3);
    EXPECT_EQ(r[0].l2PsrDiff, -8192);
    EXPECT_EQ(r[0].l2PhrPsr, 524287);
    EXPECT_EQ(r[0].l2Lock, 1);
    EXPECT_EQ(r[0].l2Cnr, 1);
    EXPECT_EQ(r[1].sat, 1);
    EXPECT_EQ(r[1].l2PsrDiff, 8191);

    auto glo = std::make_unique<CRTCMMSGV31_1012>();
    glo->m_Header.m_MsgNumber.SetValue(1012);
    glo->m_Header.m_EpochTime.SetValue(86399999);
    glo->m_Header.m_NumSats.SetValue(1);
    glo->m_Records[0].m_SatID.SetValue(24);
    glo->m_Records[0].m_FreqChannel.SetValue(13);
    // One bit wider than the GPS field: 33554431 is 2^25 - 1 against 2^24 - 1 above, while the
    // ambiguity is narrower, 127 against 255.
    glo->m_Records[0].m_L1Psr.SetValue(33554431);
    glo->m_Records[0].m_L1Amb.SetValue(127);
    glo->m_Records[0].m_L2PhrPsr.SetValue(static_cast<uint64_t>(-524288));
    Bytes g(static_cast<size_t>((glo->GetBitLength() + 7) / 8));
    glo->Encode(g.data(), static_cast<int>(g.size()));
    // h and r still hold the GPS results, so a field the reader failed to write would show its old
    // value.
    ASSERT_EQ(rtcmlegacy::ReadLegacyObs(g.data(), static_cast<int>(g.size()), 1012, &h, r), ERtcmDecode_OK);
    EXPECT_EQ(h.epochTime, 86399999u);
    EXPECT_EQ(r[0].sat, 24);
    EXPECT_EQ(r[0].channel, 13);
    EXPECT_EQ(r[0].l1Psr, 33554431);
    EXPECT_EQ(r[0].l1Amb, 127);
    EXPECT_EQ(r[0].l2PhrPsr, -524288);
}

TEST(Rtcm3LegacyView, RefusalsAreThoseOfTheClasses)
{
    Bytes big(1024, 0);
    Bytes header(8, 0);
    for (int msg : kLegacyTypes) {
        const std::string where = std::to_string(msg);
        // These bodies are all zero, so the number inside them is 0 and the type comes from the
        // argument alone. Only equal answers are asked for, not a particular status.
        CompareAny(msg, big.data(), 1024, where + " over 1023 bytes");
        CompareAny(msg, big.data(), 1023, where + " 1023 bytes, no records");
        // Eight bytes is the first length that holds either header, 64 or 61 bits; seven bytes
        // give just 56.
        for (int length = 1; length <= 8; ++length)
            CompareAny(msg, header.data(), length, where + " header of " + std::to_string(length) + " bytes");
        LegacyObsHeader h{};
        LegacyObsRecord recs[rtcmlegacy::kMaxLegacyRecords];
        EXPECT_EQ(rtcmlegacy::ReadLegacyObs(nullptr, 8, msg, &h, recs), ERtcmDecode_Null) << where;
        EXPECT_EQ(rtcmlegacy::ReadLegacyObs(header.data(), 0, msg, &h, recs), ERtcmDecode_Null) << where;
    }
    // Another number is not read.
    LegacyObsHeader h{};
    LegacyObsRecord recs[rtcmlegacy::kMaxLegacyRecords];
    // Pointer and length are good here, so the number alone causes the refusal, and it shares its
    // status with null input.
    EXPECT_EQ(rtcmlegacy::ReadLegacyObs(header.data(), 8, 1005, &h, recs), ERtcmDecode_Null);
}

// Every legacy observation frame of the recordings that carry them.
TEST(Rtcm3LegacyView, RecordedFramesReadAsTheClassesRead)
{
    const char* names[] = {"gpsd_rtcm3-2.log", "gpsd_rtcm3-3.log", "gpsd_rtcm3.bndm.log",
                           "pyrtcm_pygpsdata-NTRIP-USCL00CHL0.log", "rtklib_testglo.rtcm3"};
    int seen[8] = {};
    for (const char* name : names) {
        const auto frames = rtcm3test::Frames(rtcm3test::ReadFile(rtcm3test::Anchor(name)));
        // Without this an empty recording would run no comparison and pass.
        ASSERT_FALSE(frames.empty()) << name;
        for (const auto& f : frames) {
            for (int k = 0; k < 8; ++k) {
                if (f.number != kLegacyTypes[k]) continue;
                ++seen[k];
                CompareAny(f.number, f.body.data(), static_cast<int>(f.body.size()),
                           std::string(name) + " " + std::to_string(f.number));
            }
        }
    }
    // Each type must turn up at least once across all the recordings, or the test would say
    // nothing about it.
    for (int k = 0; k < 8; ++k) EXPECT_GT(seen[k], 0) << "no recorded " << kLegacyTypes[k];
}
