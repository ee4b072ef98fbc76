// RTCM 2.3 message classes: layouts, record counts from the length field,
// field widths and signs, bounded decoding, and the recorded streams decoded
// against gpsd's expected output and re-encoded word for word.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/testsupport/Rtcm2TestUtil.h"
#include "rtcm/rtcm2/Rtcm23Msg.h"

namespace {

// Station 1023 and sequence number 7 set all bits of their 10-bit and 3-bit fields, so an overlap
// with a neighbouring field would show up after decoding. The caller must pass a word count that
// fits the records it encodes, because Decode derives usCount from this field.
void SetHeader(CRTCMMsgV23Header& h, int type, int words)
{
    h.clPreamble.SetValue(RTCM23_PREAMBLE);
    h.clMsgType.SetValue(type);
    h.clStationId.SetValue(1023);
    h.clZCount.SetValue(5999);
    h.clSeqNum.SetValue(7);
    h.clLength.SetValue(words);
    h.clHealth.SetValue(6);
}

// Offsets count from the first payload bit, parity excluded. GetBitLength of a message covers the
// fields between the header and the records only, so it is 24 for type 18 and 0 for type 1.
TEST(Rtcm2Model, LayoutOffsetsAndBitLengths)
{
    CRTCMMsgV23Type41 m41;
    EXPECT_EQ(m41.clHeader.clZCount.Offset(), 24u);
    EXPECT_EQ(m41.clHeader.clSeqNum.Offset(), 37u);
    EXPECT_EQ(m41.clHeader.clHealth.Offset(), 45u);
    // Type 41 extends the common 48-bit header by 13 bits, which is why its records start at bit
    // 61, off any byte boundary.
    EXPECT_EQ(m41.clHeader.clSystem.Offset(), 48u);
    EXPECT_EQ(m41.clHeader.clRecordForm.Offset(), 60u);
    EXPECT_EQ(m41.clHeader.GetBitLength(), 61u);
    EXPECT_EQ(m41.aclObs[2].clSatId.Offset(), 61u + 64u);
    // The two record arrays of type 41 overlay the same payload bits: both start at bit 61, with a
    // step of 32 bits in one form and 44 in the other.
    EXPECT_EQ(m41.aclInoObs[2].clSatId.Offset(), 61u + 88u);
    EXPECT_EQ(m41.aclInoObs[0].GetBitLength(), 44u);

    CRTCMMsgV23Type18 m18;
    EXPECT_EQ(m18.clHeader.GetBitLength(), 48u);
    EXPECT_EQ(m18.GetBitLength(), 24u);
    EXPECT_EQ(m18.clTime.Offset(), 52u);
    // 72 is the 48-bit header plus the 24 message-level bits; the second record follows one 48-bit
    // record later, and its satellite number sits 3 bits in.
    EXPECT_EQ(m18.aclObs[1].clSatId.Offset(), 72u + 48u + 3u);
    CRTCMMsgV23Type24 m24;
    EXPECT_EQ(m24.GetBitLength(), 138u);
    CRTCMMsgV23Type3 m3;
    EXPECT_EQ(m3.GetBitLength(), 96u);
    CRTCMMsgV23Type1 m1;
    EXPECT_EQ(m1.GetBitLength(), 0u);
    EXPECT_EQ(m1.aclObs[1].clIod.Offset(), 48u + 40u + 32u);
    EXPECT_EQ(CRTCMMsgV23Type32().GetMsgNumber(), 32);
}

// One row: message type, length field N in 24-bit words, the type 41 record form bit, and the
// number of whole records that must come out.
struct CountCase {
    int type;
    int words;
    int form;
    int expected;
};

// Records decoded from the length field N.
TEST(Rtcm2Model, RecordCountFromLength)
{
    // The expected count is the data bits left after message-level or extended header fields,
    // divided by the record size and rounded down. Type 1 with N = 31 has 744 / 40 = 18 records;
    // type 18 has (744 - 24) / 48 = 15; type 41 has (744 - 13) / 32 = 22, or 731 / 44 = 16 in the
    // other form.
    const CountCase cases[] = {
        {1, 2, 0, 1},  {1, 4, 0, 2},  {1, 5, 0, 3},  {1, 31, 0, 18}, {1, 0, 0, 0},
        {19, 1, 0, 0}, {19, 7, 0, 3}, {18, 31, 0, 15},
        {41, 2, 0, 1}, {41, 4, 0, 2}, {41, 31, 0, 22}, {41, 31, 1, 16}, {41, 1, 1, 0},
    };
    for (const CountCase& c : cases) {
        // N has 5 bits, so the largest message is 31 data words plus 2 header words, at 3 bytes a
        // word.
        uint8_t payload[3 * 33] = {};
        payload[0] = 0x66;
        // The type occupies bits 8 to 13, the upper six bits of byte 1; the length occupies bits
        // 40 to 44, the upper five of byte 5. Hence the shifts by 2 and 3.
        payload[1] = uint8_t(c.type << 2);
        payload[5] = uint8_t(c.words << 3);
        if (c.form) payload[7] |= 0x08; // bit 60
        std::unique_ptr<CRTCMMsgV23Base> m;
        if (c.type == 1) m.reset(new CRTCMMsgV23Type1);
        if (c.type == 18) m.reset(new CRTCMMsgV23Type18);
        if (c.type == 19) m.reset(new CRTCMMsgV23Type19);
        if (c.type == 41) m.reset(new CRTCMMsgV23Type41);
        size_t len = 3u * (2 + c.words);
        EXPECT_TRUE(m->Decode(payload, len)) << c.type << " N=" << c.words;
        EXPECT_EQ(m->usCount, c.expected) << c.type << " N=" << c.words;
        // A message with room for no record still counts as one of its type.
        EXPECT_TRUE(m->IsThisMessage(payload, len));
    }
}

TEST(Rtcm2Model, ShortPayloadRefused)
{
    // N = 5 announces 2 + 5 words, which is 21 bytes; the bytes not listed are zero.
    uint8_t payload[3 * 7] = {0x66, 1 << 2, 0, 0, 0, 5 << 3};
    CRTCMMsgV23Type1 m;
    EXPECT_FALSE(m.Decode(payload, 20)); // N = 5 needs 21 bytes
    // A refused message must leave no records behind for a caller that loops over usCount.
    EXPECT_EQ(m.usCount, 0);
    EXPECT_TRUE(m.Decode(payload, 21));
    EXPECT_EQ(m.usCount, 3);
    // Five bytes do not even hold the 48-bit common header, so the length field cannot be relied
    // on.
    EXPECT_FALSE(m.Decode(payload, 5));
    EXPECT_FALSE(m.Decode(nullptr, 21));
    // An extended header needs one data word.
    CRTCMMsgV23Type41 m41;
    // N = 0 agrees with the 6 bytes given, yet the type 41 header needs 61 bits; the refusal has
    // to come from the header size, not from the length field.
    uint8_t p41[6] = {0x66, 41 << 2, 0, 0, 0, 0};
    EXPECT_FALSE(m41.Decode(p41, 6));
    // Types 18/19 need their message-level word.
    CRTCMMsgV23Type19 m19;
    uint8_t p19[6] = {0x66, 19 << 2, 0, 0, 0, 0};
    EXPECT_FALSE(m19.Decode(p19, 6));
}

TEST(Rtcm2Model, FieldsWrittenInTheirWidthOnly)
{
    CRTCMMsgV23Type41 m;
    // Two data words give 48 bits: 13 for the rest of the header, 32 for one record and 3 spare.
    // With the header words that makes the 12 bytes of buf.
    SetHeader(m.clHeader, 41, 2);
    m.clHeader.clHealth.SetValue(0);
    m.clHeader.clSystem.SetValue(6);
    m.clHeader.clFourth.SetValue(1);
    m.usCount = 1;
    m.aclObs[0].clSatId.SetValue(5 + 64); // bits beyond the width are dropped
    m.aclObs[0].clAccuracy.SetValue(13);
    // Nine one bits go into an 8-bit field, so 0xFF is expected back and the ninth must not reach
    // the field beside it.
    m.aclObs[0].clIod.SetValue(0x1FF);
    m.aclObs[0].clPrc.SetValue(-1);
    uint8_t buf[12] = {};
    ASSERT_TRUE(m.Encode(buf, sizeof(buf)));
    uint64_t prc = 0;
    // Reads the raw bits apart from the message class: the 14-bit correction starts 18 bits into
    // the record, and -1 must appear as fourteen ones. The decoded -1 below then proves the sign
    // extension.
    ASSERT_TRUE(CodecReadBits(buf, sizeof(buf), 61 + 18, 14, &prc));
    EXPECT_EQ(prc, 0x3FFFu);
    CRTCMMsgV23Type41 d;
    ASSERT_TRUE(d.Decode(buf, sizeof(buf)));
    ASSERT_EQ(d.usCount, 1);
    EXPECT_EQ(d.aclObs[0].clPrc.Value(), -1);
    EXPECT_EQ(d.aclObs[0].clSatId.Value(), 5);
    EXPECT_EQ(d.aclObs[0].clIod.Value(), 0xFF);
    EXPECT_EQ(d.clHeader.clSystem.Value(), 6);
    EXPECT_EQ(d.clHeader.clStationId.Value(), 1023);
    // trailing bits after the record stay zero (neighbours untouched)
    uint64_t rest = 1;
    // The record ends at 61 + 32 = 93, and the buffer holds 96 bits.
    ASSERT_TRUE(CodecReadBits(buf, sizeof(buf), 93, 3, &rest));
    EXPECT_EQ(rest, 0u);
}

TEST(Rtcm2Model, ExtremeCarrierPhaseAndSatelliteZero)
{
    CRTCMMsgV23Type18 m;
    // Three data words are 72 bits: 24 at message level and 48 for the one record, so 15 bytes in
    // all.
    SetHeader(m.clHeader, 18, 3);
    m.clFreq.SetValue(2);
    // The time field spans bits 52 to 71; 999999 needs all 20 of them.
    m.clTime.SetValue(999999);
    m.usCount = 1;
    m.aclObs[0].clMultiple.SetValue(1);
    m.aclObs[0].clSatId.SetValue(32); // sent as 0
    m.aclObs[0].clLoss.SetValue(31);
    // Only the sign bit of the 32-bit phase is set, the value most easily lost by a wrong shift or
    // sign extension.
    m.aclObs[0].clPhase.SetValue(INT32_MIN);
    uint8_t buf[15] = {};
    ASSERT_TRUE(m.Encode(buf, sizeof(buf)));
    CRTCMMsgV23Type18 d;
    ASSERT_TRUE(d.Decode(buf, sizeof(buf)));
    ASSERT_EQ(d.usCount, 1);
    EXPECT_EQ(d.aclObs[0].clPhase.Value(), INT32_MIN);
    // Decode hands out the transmitted 0 and does not turn it back into 32; users of the records
    // have to do that themselves.
    EXPECT_EQ(d.aclObs[0].clSatId.Value(), 0);
    EXPECT_EQ(d.aclObs[0].clLoss.Value(), 31);
    EXPECT_EQ(d.clTime.Value(), 999999);
    EXPECT_EQ(d.clFreq.Value(), 2);
}

TEST(Rtcm2Model, EncodeStopsAtTheBufferEnd)
{
    CRTCMMsgV23Type3 m;
    SetHeader(m.clHeader, 3, 4);
    // With -1 each coordinate byte becomes 0xFF, which cannot be confused with the 0xAB fill
    // below.
    m.clX.SetValue(-1);
    m.clY.SetValue(-1);
    m.clZ.SetValue(-1);
    uint8_t buf[20];
    memset(buf, 0xAB, sizeof(buf));
    // The whole message needs 18 bytes: 6 of header and three 32-bit coordinates. X takes bytes 6
    // to 9, Y 10 to 13 and Z 14 to 17, so a limit of 14 cuts the message short and Encode must
    // report it.
    EXPECT_FALSE(m.Encode(buf, 14)); // Y and Z do not fit
    EXPECT_EQ(buf[10], 0xFF);        // X is in
    EXPECT_EQ(buf[14], 0xAB);        // nothing beyond the length
    EXPECT_EQ(buf[19], 0xAB);
}

TEST(Rtcm2Model, RandomBytesNeverReadBeyondThePayload)
{
    // The fixed seed makes each run use the same bytes, so a failure can be repeated.
    uint32_t seed = 7;
    for (int i = 0; i < 3000; ++i) {
        // Lengths run from 0 to 99, and 99 bytes is the longest message the 5-bit length field can
        // announce. The vector has exactly that size, so a memory checker can notice a read past
        // its end.
        size_t len = i % 100;
        std::vector<uint8_t> p(len);
        for (auto& b : p) {
            // A linear congruential generator that relies on unsigned wraparound; the top byte is
            // taken because the low bits of such a generator repeat quickly.
            seed = seed * 1664525u + 1013904223u;
            b = uint8_t(seed >> 24);
        }
        CRTCMMsgV23Type1 m1;
        CRTCMMsgV23Type18 m18;
        CRTCMMsgV23Type41 m41;
        CRTCMMsgV23Type24 m24;
        // The list type is spelled out because the four pointers have different types and could
        // not be deduced as one.
        for (CRTCMMsgV23Base* m : std::initializer_list<CRTCMMsgV23Base*>{&m1, &m18, &m41, &m24}) {
            bool ok = m->Decode(p.data(), p.size());
            // Acceptance implies that the announced length fits into the bytes given; a refusal
            // must leave the count at zero.
            if (ok) EXPECT_LE(3u * (2 + m->Header().clLength.Value()), len);
            else EXPECT_EQ(m->usCount, 0);
        }
    }
}

// ---- recorded streams ------------------------------------------------------

// Numeric value of "key": in a JSON line, from position `from`.
bool JsonNumber(const std::string& line, const std::string& key, double* v, size_t from = 0, size_t* next = nullptr)
{
    // The quotes and the colon are part of the search text, so "z" does not find "zcount". The
    // first hit at or after from wins, and *v keeps its old value when there is none.
    size_t p = line.find("\"" + key + "\":", from);
    if (p == std::string::npos) return false;
    // Skips the key, its two quotes and the colon: "type": is 4 + 3 = 7 characters.
    p += key.size() + 3;
    *v = strtod(line.c_str() + p, nullptr);
    if (next != nullptr) *next = p;
    return true;
}

// A file that cannot be opened gives an empty list, which the caller reports as absent data. Lines
// that do not start with a brace are dropped.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string s;
    while (std::getline(in, s))
        if (!s.empty() && s[0] == '{') lines.push_back(s);
    return lines;
}

// gpsd's line for a frame: keyed by type, Z-count (0.1 s) and sequence number.
std::string Key(int type, long zcount10, int seq)
{
    return std::to_string(type) + "/" + std::to_string(zcount10) + "/" + std::to_string(seq);
}

// Counts what was really compared, so that the tests can demand a minimum and a stream without
// matches cannot pass unnoticed.
struct StreamCheck {
    int iFrames = 0;
    int iMatched = 0;
    int iRecords = 0;
};

// Returns void and reports through out because FAIL and the ASSERT macros leave a function with a
// plain return.
void CheckAgainstJson(const char* logName, const char* chkName, StreamCheck* out)
{
    auto bytes = rtcm2test::ReadLog(rtcm2test::DataPath(logName));
    auto lines = ReadLines(rtcm2test::DataPath(chkName));
    if (bytes.empty() || lines.empty()) FAIL() << "recorded data absent (ZOL_DATA_DIR): " << logName;
    // gpsd's lines in stream order with their keys; a frame matches the next
    // line of its key (several messages of one epoch share Z-count and
    // sequence number).
    std::vector<std::string> keys;
    for (const auto& l : lines) {
        // Lines lacking one of the three fields get an empty key, which keeps keys and lines at
        // the same index. lround is needed since z * 10 may fall just below the whole number.
        double t = 0, z = 0, s = 0;
        if (JsonNumber(l, "type", &t) && JsonNumber(l, "zcount", &z) && JsonNumber(l, "seqnum", &s))
            keys.push_back(Key(int(t), lround(z * 10), int(s)));
        else
            keys.push_back("");
    }
    // The search only moves forward. A frame without a line leaves this index alone, so one
    // unmatched frame does not use up the lines of those after it.
    size_t next = 0;
    auto frames = rtcm2test::FrameAll(bytes);
    for (const auto& f : frames) {
        ++out->iFrames;
        int type = Rtcm23MsgType(f.data(), f.size());
        CRTCMMsgV23Type1 hdr;
        uint64_t z = 0, seq = 0, station = 0, len = 0, health = 0;
        // The header is read straight from its bit positions, so this comparison does not depend
        // on the message classes.
        CodecReadBits(f.data(), f.size(), 24, 13, &z);
        CodecReadBits(f.data(), f.size(), 37, 3, &seq);
        CodecReadBits(f.data(), f.size(), 14, 10, &station);
        CodecReadBits(f.data(), f.size(), 40, 5, &len);
        CodecReadBits(f.data(), f.size(), 45, 3, &health);
        // One Z-count unit is 0.6 s, or six tenths: 2712 becomes 16272, which is 1627.2 s.
        std::string key = Key(type, long(z) * 6, int(seq));
        size_t at = next;
        while (at < keys.size() && keys[at] != key) ++at;
        if (at == keys.size()) continue;
        next = at + 1;
        ++out->iMatched;
        const std::string& line = lines[at];
        double v = 0;
        ASSERT_TRUE(JsonNumber(line, "station_id", &v));
        EXPECT_EQ(v, double(station));
        ASSERT_TRUE(JsonNumber(line, "length", &v));
        EXPECT_EQ(v, double(len));
        ASSERT_TRUE(JsonNumber(line, "station_health", &v));
        EXPECT_EQ(v, double(health));

        std::unique_ptr<CRTCMMsgV23Base> m;
        // Types 9 and 34 have the layouts of types 1 and 31 and share their classes.
        if (type == 1 || type == 9) m.reset(new CRTCMMsgV23Type1);
        else if (type == 3) m.reset(new CRTCMMsgV23Type3);
        else if (type == 18) m.reset(new CRTCMMsgV23Type18);
        else if (type == 19) m.reset(new CRTCMMsgV23Type19);
        else if (type == 24) m.reset(new CRTCMMsgV23Type24);
        else if (type == 31 || type == 34) m.reset(new CRTCMMsgV23Type31);
        // Types without a class here still had their header compared and count as matched.
        if (!m) continue;
        ASSERT_TRUE(m->Decode(f.data(), f.size())) << line;

        // Decode then encode gives the same data words.
        std::vector<uint8_t> again(f.size(), 0);
        m->Encode(again.data(), again.size());
        if (type == 1 || type == 9 || type == 18 || type == 19) {
            // compare whole records; the filler bits after them are not modelled
            size_t bits = 48 + m->GetBitLength();
            if (type == 1 || type == 9) bits += 40u * m->usCount;
            else bits += 48u * m->usCount;
            for (size_t b = 0; b < bits; ++b) {
                uint64_t x = 0, y = 0;
                CodecReadBits(f.data(), f.size(), unsigned(b), 1, &x);
                CodecReadBits(again.data(), again.size(), unsigned(b), 1, &y);
                ASSERT_EQ(x, y) << "bit " << b << " of " << line;
            }
        } else {
            // These types must agree in the whole payload, including any bits after the last
            // field.
            EXPECT_EQ(0, memcmp(f.data(), again.data(), f.size())) << line;
        }

        if (type == 3) {
            auto* m3 = static_cast<CRTCMMsgV23Type3*>(m.get());
            ASSERT_TRUE(JsonNumber(line, "x", &v));
            // The coordinates are sent in units of 0.01 m.
            EXPECT_NEAR(m3->clX.Value() * 0.01, v, 1e-6);
            ASSERT_TRUE(JsonNumber(line, "y", &v));
            EXPECT_NEAR(m3->clY.Value() * 0.01, v, 1e-6);
            ASSERT_TRUE(JsonNumber(line, "z", &v));
            EXPECT_NEAR(m3->clZ.Value() * 0.01, v, 1e-6);
        }
        // gpsd lists the satellites of a message in its own order: match by
        // identifier (and by occurrence for repeated identifiers).
        std::vector<std::string> sats;
        // Cuts out one satellite object at a time, up to its closing brace, so that later lookups
        // cannot run into the next satellite.
        for (size_t p = line.find("{\"ident\""); p != std::string::npos; p = line.find("{\"ident\"", p + 1))
            sats.push_back(line.substr(p, line.find('}', p) - p));
        EXPECT_EQ(sats.size(), size_t(m->usCount)) << line;
        // Marks objects already paired, so a second record with the same identifier takes the next
        // occurrence.
        std::vector<bool> used(sats.size(), false);
        for (int r = 0; r < m->usCount; ++r) {
            long want = 0;
            if (type == 1 || type == 9) want = long(static_cast<CRTCMMsgV23Type1*>(m.get())->aclObs[r].clSatId.Value());
            if (type == 18) want = long(static_cast<CRTCMMsgV23Type18*>(m.get())->aclObs[r].clSatId.Value());
            if (type == 19) want = long(static_cast<CRTCMMsgV23Type19*>(m.get())->aclObs[r].clSatId.Value());
            // Types 1 and 9 send satellite 32 as 0, while the JSON line gives 32.
            if ((type == 1 || type == 9) && want == 0) want = 32;
            size_t k = 0;
            double ident = -1;
            for (; k < sats.size(); ++k)
                if (!used[k] && JsonNumber(sats[k], "ident", &ident) && long(ident) == want) break;
            // Has to be fatal: k is used as an index right after it.
            ASSERT_LT(k, sats.size()) << "satellite " << want << " missing in " << line;
            used[k] = true;
            const std::string& sat = sats[k];
            const size_t pos = 0;
            ++out->iRecords;
            if (type == 1 || type == 9) {
                auto& o = static_cast<CRTCMMsgV23Type1*>(m.get())->aclObs[r];
                // Hides the outer line on purpose: the lookups below must search this satellite's
                // object and not the whole message.
                const std::string& line = sat;
                // The scale bit enlarges both steps sixteenfold: a raw correction of 100 means 2 m
                // without it and 32 m with it.
                double scale = o.clScale.Value() ? 16 : 1;
                JsonNumber(line, "udre", &v, pos);
                EXPECT_EQ(v, double(o.clUdre.Value()));
                JsonNumber(line, "iod", &v, pos);
                EXPECT_EQ(v, double(o.clIod.Value()));
                JsonNumber(line, "prc", &v, pos);
                EXPECT_NEAR(v, o.clPrc.Value() * 0.02 * scale, 1e-6);
                JsonNumber(line, "rrc", &v, pos);
                EXPECT_NEAR(v, o.clRrc.Value() * 0.002 * scale, 1e-6);
            } else if (type == 18) {
                auto& o = static_cast<CRTCMMsgV23Type18*>(m.get())->aclObs[r];
                const std::string& line = sat;
                JsonNumber(line, "clc", &v, pos);
                EXPECT_EQ(v, double(o.clLoss.Value()));
                JsonNumber(line, "pc", &v, pos);
                EXPECT_EQ(v, double(o.clCode.Value()));
                JsonNumber(line, "carrierphase", &v, pos);
                // gpsd prints the 32-bit field unsigned
                EXPECT_EQ(int64_t(v), int64_t(uint32_t(o.clPhase.Value())));
            } else if (type == 19) {
                auto& o = static_cast<CRTCMMsgV23Type19*>(m.get())->aclObs[r];
                const std::string& line = sat;
                JsonNumber(line, "dq", &v, pos);
                EXPECT_EQ(v, double(o.clQuality.Value()));
                JsonNumber(line, "pseudorange", &v, pos);
                EXPECT_EQ(int64_t(v), o.clRange.Value());
            }
        }
    }
}

TEST(Rtcm2Model, RecordedType9StreamMatchesGpsd)
{
    StreamCheck c;
    CheckAgainstJson("gpsd_sample.rtcm2", "gpsd_sample.rtcm2.chk", &c);
    // A fatal failure in the helper ends only the helper, so it must be checked here before the
    // counts are judged.
    if (HasFatalFailure() || IsSkipped()) return;
    EXPECT_GE(c.iFrames, 100);
    EXPECT_EQ(c.iMatched, c.iFrames);
    EXPECT_GE(c.iRecords, 200);
}

TEST(Rtcm2Model, RecordedRtkStreamMatchesGpsd)
{
    StreamCheck c;
    CheckAgainstJson("gpsd_rtcm2.bend.log", "gpsd_rtcm2.bend.log.chk", &c);
    if (HasFatalFailure() || IsSkipped()) return;
    EXPECT_GE(c.iFrames, 150);
    // Up to two frames may lack a line of their own in the expected output.
    EXPECT_GE(c.iMatched, c.iFrames - 2);
    EXPECT_GE(c.iRecords, 800);
}

// Type 24 (antenna reference point, 0.1 mm) lies within a few metres of the
// type 3 station position of the same stream.
TEST(Rtcm2Model, RecordedType24AgreesWithType3)
{
    auto bytes = rtcm2test::ReadLog(rtcm2test::DataPath("gpsd_rtcm2.bend.log"));
    if (bytes.empty()) FAIL() << "recorded data absent (ZOL_DATA_DIR)";
    // x3 doubles as the flag for "position known": type 24 messages before the first type 3 are
    // passed over.
    double x3 = 0, y3 = 0, z3 = 0;
    int n24 = 0;
    for (const auto& f : rtcm2test::FrameAll(bytes)) {
        int type = Rtcm23MsgType(f.data(), f.size());
        if (type == 3) {
            CRTCMMsgV23Type3 m;
            ASSERT_TRUE(m.Decode(f.data(), f.size()));
            x3 = m.clX.Value() * 0.01;
            y3 = m.clY.Value() * 0.01;
            z3 = m.clZ.Value() * 0.01;
        } else if (type == 24 && x3 != 0) {
            CRTCMMsgV23Type24 m;
            ASSERT_TRUE(m.Decode(f.data(), f.size()));
            // The 138 bits of type 24 round up to six 24-bit words, 144 bits.
            EXPECT_EQ(m.clHeader.clLength.Value(), 6);
            // Type 24 counts in 0.1 mm and type 3 in 0.01 m, so both are brought to metres first.
            double dx = m.clX.Value() * 1e-4 - x3, dy = m.clY.Value() * 1e-4 - y3, dz = m.clZ.Value() * 1e-4 - z3;
            EXPECT_LT(std::sqrt(dx * dx + dy * dy + dz * dz), 3.0);
            ++n24;
        }
    }
    EXPECT_GE(n24, 3);
}

// The .dcd dump of the beacon stream gives type 31 (GLONASS) and type 1
// corrections: the first of each is checked here.
TEST(Rtcm2Model, RecordedBeaconStreamMatchesDump)
{
    auto bytes = rtcm2test::ReadLog(rtcm2test::DataPath("gpsd_naujoks-rtcm2.log"));
    if (bytes.empty()) FAIL() << "recorded data absent (ZOL_DATA_DIR)";
    bool seen31 = false, seen1 = false;
    for (const auto& f : rtcm2test::FrameAll(bytes)) {
        int type = Rtcm23MsgType(f.data(), f.size());
        if (type == 31 && !seen31) {
            CRTCMMsgV23Type31 m;
            ASSERT_TRUE(m.Decode(f.data(), f.size()));
            // The frame wanted is the one at the dump's time; the flag is still unset here, so the
            // search goes on with later frames.
            if (m.clHeader.clZCount.Value() != 2712) continue; // 1627.2 s
            seen31 = true;
            EXPECT_EQ(m.clHeader.clStationId.Value(), 688);
            EXPECT_EQ(m.clHeader.clLength.Value(), 15);
            // 15 words are 360 bits, room for nine 40-bit records.
            ASSERT_EQ(m.usCount, 9);
            // the dump lists satellites sorted, numbered slot + 40: look them up
            auto find = [&](int sv) -> const CRTCMMsgV23Type31_obs* {
                for (int r = 0; r < m.usCount; ++r)
                    if (m.aclObs[r].clSatId.Value() + 40 == sv) return &m.aclObs[r];
                return nullptr;
            };
            // MT31 SV 45 PRC 132.180 RRC 0; SV 56 PRC 111.980 RRC 0.0220 TOD 510; SV 62 PRC 125.380
            const auto* o45 = find(45);
            const auto* o56 = find(56);
            const auto* o62 = find(62);
            ASSERT_TRUE(o45 && o56 && o62);
            EXPECT_NEAR(o45->clPrc.Value() * 0.02, 132.18, 1e-9);
            EXPECT_EQ(o45->clRrc.Value(), 0);
            EXPECT_NEAR(o56->clPrc.Value() * 0.02, 111.98, 1e-9);
            EXPECT_NEAR(o56->clRrc.Value() * 0.002, 0.022, 1e-9);
            // The field counts in steps of 30 s, so 510 s is a raw value of 17.
            EXPECT_EQ(o56->clTb.Value() * 30, 510);
            EXPECT_NEAR(o62->clPrc.Value() * 0.02, 125.38, 1e-9);
        }
        if (type == 1 && !seen1) {
            CRTCMMsgV23Type1 m;
            ASSERT_TRUE(m.Decode(f.data(), f.size()));
            if (m.clHeader.clZCount.Value() != 2737) continue; // 1642.2 s
            seen1 = true;
            ASSERT_EQ(m.usCount, 9);
            auto find = [&](int sv) -> const CRTCMMsgV23Type1_obs* {
                for (int r = 0; r < m.usCount; ++r)
                    if (m.aclObs[r].clSatId.Value() == sv) return &m.aclObs[r];
                return nullptr;
            };
            // MT01 SV 2 PRC -7.420 IOD 15; SV 30 PRC -13.440 IOD 154; SV 16 PRC -14.680 RRC 0.0020 IOD 18
            const auto* o2 = find(2);
            const auto* o30 = find(30);
            const auto* o16 = find(16);
            ASSERT_TRUE(o2 && o30 && o16);
            // The raw value is -371 steps of 0.02 m. The scale bit is not applied here, so these
            // figures hold for records sent with the fine step.
            EXPECT_NEAR(o2->clPrc.Value() * 0.02, -7.42, 1e-9);
            EXPECT_EQ(o2->clIod.Value(), 15);
            EXPECT_NEAR(o30->clPrc.Value() * 0.02, -13.44, 1e-9);
            EXPECT_EQ(o30->clIod.Value(), 154);
            EXPECT_NEAR(o16->clPrc.Value() * 0.02, -14.68, 1e-9);
            EXPECT_NEAR(o16->clRrc.Value() * 0.002, 0.002, 1e-9);
            EXPECT_EQ(o16->clIod.Value(), 18);
        }
    }
    // Without these two checks the test would pass if no frame had the expected time.
    EXPECT_TRUE(seen31);
    EXPECT_TRUE(seen1);
}

} // namespace
