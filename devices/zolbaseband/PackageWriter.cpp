/*
 * Serialises receiver data into one growing byte buffer that ends up as a complete bus message.
 * Begin lays down room for the bus header and preamble plus a package header, the Add methods
 * append messages, and Finish fills in the lengths that are known only at the end. Each Add method
 * builds a body in the entry layout its message id calls for and hands it to AddMessage, the one
 * place where the size limit is checked and the message header is written. The calls share that
 * buffer and a message count, so Begin has to come before the first Add.
 */
#include "devices/zolbaseband/PackageWriter.h"

#include <cstddef>
#include <cstring>

#include "main/base/bb/BBRecords.h"
#include "common/device/ZolMsg.h"
#include "common/util/ByteOrder.h"

namespace zolbb {

namespace {

// Package offsets and lengths count from here, so the package size is the buffer size minus this
// prefix.
constexpr size_t kPrefix = ZOL_BUF_HEADER_SIZE + 8;   // bus header and preamble

// Writes as many bytes as T has, which is why callers cast to the exact field type first. The
// offset may be unaligned, hence memcpy, and is not checked against the buffer size.
template <typename T>
void Put(std::vector<uint8_t>& b, size_t off, T v)
{
    std::memcpy(b.data() + off, &v, sizeof(T));
}

}  // namespace

// Discards whatever the buffer held, including a package not yet finished. The total length in the
// package header stays 0 until Finish writes it.
void PackageWriter::Begin(uint32_t uiTimeStamp_ms, uint8_t ucRateHz, uint8_t ucSource)
{
    // Zero filling matters beyond the size: the 8 preamble bytes are not written again and stay 0.
    m_buf.assign(kPrefix + BB_PKG_HEADER_SIZE, 0);
    StBBPkgHeader_t h;
    std::memset(&h, 0, sizeof(h));
    h.uiWord2 = uiTimeStamp_ms;
    h.ucSource = ucSource;
    h.ucRateHz = ucRateHz;
    std::memcpy(m_buf.data() + kPrefix, &h, sizeof(h));
    m_uiMsgCount = 0;
}

// Appends a header and a body, or returns false with the buffer and count untouched, because the
// size test comes before the first change. A caller can therefore Finish, Begin again and repeat
// the same message.
bool PackageWriter::AddMessage(uint8_t id, uint8_t leap, int week, int64_t ms, int count, const void* body, size_t len,
                               int day)
{
    const size_t msgLen = BB_MSG_HEADER_SIZE + len;
    // The length field has 16 bits, and the package as a whole has its own limit. The subtraction
    // relies on Begin having laid down the prefix; on an empty buffer it would wrap around.
    if (msgLen > 0xFFFF || m_buf.size() - kPrefix + msgLen > kMaxPackageBytes) return false;
    StBBMsgHeader_t h;
    std::memset(&h, 0, sizeof(h));
    h.ucMsgId = id;
    h.ucLeapSec = leap;
    h.usMsgLen = static_cast<uint16_t>(msgLen);
    h.sWeek = static_cast<int16_t>(week);
    h.sDay = static_cast<int16_t>(day);
    // Milliseconds of a week reach at most 604799999, which fits in 32 bits.
    h.iMs = static_cast<int32_t>(ms);
    h.iCount = count;
    const size_t at = m_buf.size();
    m_buf.resize(at + msgLen);
    std::memcpy(m_buf.data() + at, &h, sizeof(h));
    // Messages without a body pass a null pointer and length 0, so the copy is skipped for them.
    if (len > 0) std::memcpy(m_buf.data() + at + BB_MSG_HEADER_SIZE, body, len);
    ++m_uiMsgCount;
    return true;
}

// The record goes out byte for byte as the body of a message with count 1, so the caller must
// already have it in its final layout.
bool PackageWriter::AddSbas(uint8_t msgId, int week, int64_t ms, const std::vector<uint8_t>& record)
{
    return AddMessage(msgId, 0, week, ms, 1, record.data(), record.size());
}

namespace {

// Galileo page entries of 40 bytes: signal type at byte 0, the satellite at
// byte 2, then the bits as 32-bit values, first bit first.
template <size_t N>
std::vector<uint8_t> GalEntries(const std::vector<std::pair<unsigned, std::array<uint8_t, N>>>& pages, uint8_t signal,
                                size_t n)
{
    // With 8 bytes ahead of the bits, 32 remain, so N must not exceed 32. The caller keeps n
    // within pages.size().
    constexpr size_t kEntry = 40;
    std::vector<uint8_t> body(n * kEntry, 0);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* e = &body[i * kEntry];
        e[0] = signal;
        const uint16_t sat = static_cast<uint16_t>(pages[i].first);
        std::memcpy(e + 2, &sat, 2);
        // The zeroed copy pads a page whose length is no multiple of 4. With 27 bytes, for
        // example, the seventh word reads 3 page bytes and one 0 instead of running past the
        // array.
        uint8_t bytes[32] = {};
        std::memcpy(bytes, pages[i].second.data(), N);
        for (size_t k = 0; k < (N + 3) / 4; ++k) {
            // Reverses the bytes within each word so that the first bit becomes the word's top
            // bit: page bytes 12 34 56 78 (hex) are stored as 78 56 34 12.
            StoreLe<uint32_t>(e, 8 + 4 * k, LoadBe<uint32_t>(bytes + 4 * k));
        }
    }
    return body;
}

constexpr size_t kGalPagesMax = 16;   // entries of one signal the intake takes

}  // namespace

// Both signals share one message, I/NAV entries first, since a second message in the same package
// would not be kept. Pages past the limit of a signal are left out and the result is still true;
// with no pages at all nothing is added.
bool PackageWriter::AddGalPages(const std::vector<std::pair<unsigned, InavWord>>& inav,
                                const std::vector<std::pair<unsigned, FnavPage>>& fnav, int gstWeek, int64_t ms)
{
    const size_t ni = inav.size() < kGalPagesMax ? inav.size() : kGalPagesMax;
    const size_t nf = fnav.size() < kGalPagesMax ? fnav.size() : kGalPagesMax;
    if (ni + nf == 0) return true;
    std::vector<uint8_t> body = GalEntries(inav, 3, ni);           // E1-B
    const std::vector<uint8_t> f = GalEntries(fnav, 19, nf);       // E5a-I
    body.insert(body.end(), f.begin(), f.end());
    return AddMessage(BBMSG_RAWGALSUBFRAME, 0, gstWeek, ms, static_cast<int>(ni + nf), body.data(), body.size());
}

namespace {

// The frequency byte of a GLONASS entry: frequency number + 45.
constexpr int kGloFreqByte = 45;
constexpr size_t kGloStringsMax = 24;     // entries the intake takes of message 27
constexpr size_t kGloEphStringsMax = 56;  // and of message 159

// A string in an entry: least significant byte first.
void PutGloString(uint8_t* at, const GloString& s)
{
    // For a string of n bytes, the last one, n - 1, lands at offset 0 and the first at n - 1.
    for (size_t k = 0; k < s.size(); ++k) at[k] = s[s.size() - 1 - k];
}

// Fills bytes 1 to 3 of an entry and leaves byte 0 at 0. The offset keeps the frequency byte
// positive: numbers -7 to 6 become 38 to 51.
void PutGloHead(uint8_t* e, unsigned sat, int freq)
{
    e[1] = static_cast<uint8_t>(freq + kGloFreqByte);
    const uint16_t q = static_cast<uint16_t>(sat);
    std::memcpy(e + 2, &q, 2);
}

}  // namespace

// GLONASS time takes the place of week and time of week in the header: the week field carries iN4,
// the day field iNt, and the milliseconds count from the start of the day. Strings past the limit
// are left out without a false return.
bool PackageWriter::AddGloStrings(const std::vector<GloEntry>& strings, const GloTime& time)
{
    constexpr size_t kEntry = 20;
    const size_t n = strings.size() < kGloStringsMax ? strings.size() : kGloStringsMax;
    if (n == 0) return true;
    std::vector<uint8_t> body(n * kEntry, 0);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* e = &body[i * kEntry];
        PutGloHead(e, strings[i].uSat, strings[i].iFreq);
        PutGloString(e + 8, strings[i].string);
    }
    return AddMessage(BBMSG_RAWGLOSTRING, 0, time.iN4, time.llMsOfDay, static_cast<int>(n), body.data(), body.size(),
                      time.iNt);
}

bool PackageWriter::AddGloEphStrings(const std::vector<GloEphEntry>& sets, const GloTime& time)
{
    // Four strings of 12 bytes after an 8-byte head make up the 56 bytes (8 + 4 x 12), so a
    // GloString longer than 12 would run into the next one.
    constexpr size_t kEntry = 56, kString = 12;
    const size_t n = sets.size() < kGloEphStringsMax ? sets.size() : kGloEphStringsMax;
    if (n == 0) return true;
    std::vector<uint8_t> body(n * kEntry, 0);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* e = &body[i * kEntry];
        PutGloHead(e, sets[i].uSat, sets[i].iFreq);
        for (size_t k = 0; k < 4; ++k) PutGloString(e + 8 + k * kString, sets[i].strings[k]);
    }
    return AddMessage(BBMSG_RAWGLOEPHSTRING, 0, time.iN4, time.llMsOfDay, static_cast<int>(n), body.data(),
                      body.size(), time.iNt);
}

bool PackageWriter::AddGpsAlmanacs(const std::vector<uint8_t>& entries, int count, int week, int64_t ms)
{
    return AddMessage(BBMSG_GPSALM, 0, week, ms, count, entries.data(), entries.size());
}

bool PackageWriter::AddSbasRawFrames(const std::vector<uint8_t>& entries, int count, int week, int64_t ms)
{
    return AddMessage(BBMSG_RAWSBASFRAME, 0, week, ms, count, entries.data(), entries.size());
}

// The structs are copied as they lie in memory, so the layout of StRangeObs_t is the message
// layout. An empty list still adds a message, with count 0; entries past the limit are dropped.
bool PackageWriter::AddRange(int week, int64_t ms, int leap, const std::vector<StRangeObs_t>& obs)
{
    const size_t n = obs.size() < BB_MAX_OBS ? obs.size() : BB_MAX_OBS;
    return AddMessage(BBMSG_RANGE, static_cast<uint8_t>(leap), week, ms, static_cast<int>(n), obs.data(),
                      n * sizeof(StRangeObs_t));
}

bool PackageWriter::AddSatVis(int week, int64_t ms, const std::vector<VisEntry>& vis)
{
    // Splits the list into messages of up to 32 entries: 70 satellites give 32, 32 and 6. If one
    // does not fit, the messages already added stay in the package.
    for (size_t first = 0; first < vis.size(); first += 32) {
        const size_t n = vis.size() - first < 32 ? vis.size() - first : 32;
        std::vector<uint8_t> body(n * 20, 0);
        for (size_t i = 0; i < n; ++i) {
            const VisEntry& v = vis[first + i];
            body[i * 20] = static_cast<uint8_t>(v.uiSatIndex);
            body[i * 20 + 1] = 0x04;   // entry in use
            // Entries have 20 bytes, with the angles as doubles at 4 and 12. These offsets are not
            // multiples of 8, hence the byte copies.
            std::memcpy(&body[i * 20 + 4], &v.dElevation_deg, 8);
            std::memcpy(&body[i * 20 + 12], &v.dAzimuth_deg, 8);
        }
        if (!AddMessage(BBMSG_SATVIS_0, 0, week, ms, static_cast<int>(n), body.data(), body.size())) return false;
    }
    return true;
}

namespace {

// Subframes as message entries of 48 bytes: the satellite number at byte 2,
// words 10 down to 1 from the entry's third word on.
std::vector<uint8_t> SubframeEntries(const std::vector<std::pair<unsigned, LnavSubframe>>& frames, size_t first, size_t n)
{
    // Byte 0 stays 0 here; the BDS caller puts its signal code there afterwards. The range from
    // first to first + n must lie within frames.
    constexpr size_t kEntry = 48;
    std::vector<uint8_t> body(n * kEntry, 0);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* e = &body[i * kEntry];
        const uint16_t sat = static_cast<uint16_t>(frames[first + i].first);
        std::memcpy(e + 2, &sat, 2);
        for (int k = 1; k <= 10; ++k) {
            const uint32_t word = frames[first + i].second[static_cast<size_t>(k - 1)];
            // Word 10 lands at offset 8 and word 1 at offset 44, the last of the entry; bytes 4 to
            // 7 stay 0.
            std::memcpy(e + 4 * (12 - k), &word, 4);
        }
    }
    return body;
}

}  // namespace

bool PackageWriter::AddGpsSubframes(const std::vector<std::pair<unsigned, LnavSubframe>>& frames, int week,
                                    int64_t ms)
{
    // A full message is 16 x 48 = 768 bytes of body. Empty input skips the loop and returns true.
    constexpr size_t kPerMessage = 16;
    for (size_t first = 0; first < frames.size(); first += kPerMessage) {
        const size_t n = frames.size() - first < kPerMessage ? frames.size() - first : kPerMessage;
        const std::vector<uint8_t> body = SubframeEntries(frames, first, n);
        if (!AddMessage(BBMSG_RAWGPSSUBFRAME, 0, week, ms, static_cast<int>(n), body.data(), body.size()))
            return false;
    }
    return true;
}

bool PackageWriter::AddQzssSubframes(const std::vector<std::pair<unsigned, LnavSubframe>>& frames, int week,
                                     int64_t ms)
{
    // Same entries as for GPS, but up to 56 in a message, so 60 subframes make messages of 56 and
    // 4.
    constexpr size_t kPerMessage = 56;
    for (size_t first = 0; first < frames.size(); first += kPerMessage) {
        const size_t n = frames.size() - first < kPerMessage ? frames.size() - first : kPerMessage;
        const std::vector<uint8_t> body = SubframeEntries(frames, first, n);
        if (!AddMessage(BBMSG_RAWQZSSSUBFRAME, 0, week, ms, static_cast<int>(n), body.data(), body.size()))
            return false;
    }
    return true;
}

bool PackageWriter::AddBdsSubframes(const std::vector<std::pair<unsigned, LnavSubframe>>& frames, int week,
                                    int64_t ms)
{
    constexpr size_t kPerMessage = 115;
    for (size_t first = 0; first < frames.size(); first += kPerMessage) {
        const size_t n = frames.size() - first < kPerMessage ? frames.size() - first : kPerMessage;
        std::vector<uint8_t> body = SubframeEntries(frames, first, n);
        // The shared entry builder knows no signal, so the code is set here in byte 0 of each
        // 48-byte entry.
        for (size_t i = 0; i < n; ++i) body[i * 48] = 34;   // B1I
        if (!AddMessage(BBMSG_RAWBD2SUBFRAME, 0, week, ms, static_cast<int>(n), body.data(), body.size()))
            return false;
    }
    return true;
}

bool PackageWriter::AddBd3Frames(const std::vector<Bd3FrameEntry>& frames, int week, int64_t ms)
{
    // Entry: byte 0 frame type, bytes 2-3 satellite, word 1, words 2-29 the
    // frame, last bits in word 2. A B-CNAV1 frame's first 16 bits are the
    // low half of word 29; a B-CNAV2 message fills words 10 down to 2. The
    // intake keeps one such message per package: the frames beyond 52 are
    // not sent.
    constexpr size_t kEntry = 120, kMax = 52;
    const size_t n = frames.size() < kMax ? frames.size() : kMax;
    std::vector<uint8_t> body(n * kEntry, 0);
    auto put = [](uint8_t* e, int k, uint32_t v) { StoreLe<uint32_t>(e, 4 * k, v); };
    auto be32 = [](const uint8_t* p) { return LoadBe<uint32_t>(p); };
    for (size_t i = 0; i < n; ++i) {
        uint8_t* e = &body[i * kEntry];
        const Bd3FrameEntry& f = frames[i];
        e[0] = f.bB2a ? 18 : 2;
        const uint16_t sat = static_cast<uint16_t>(f.uSat);
        std::memcpy(e + 2, &sat, 2);
        const uint8_t* b = f.aucBits.data();
        if (f.bB2a) {
            // Nine words take bytes 0 to 35 of the frame: word 10 gets bytes 0 to 3, word 2 bytes
            // 32 to 35.
            for (int k = 10; k >= 2; --k) put(e, k, be32(b + 4 * (10 - k)));
        } else {
            // Two odd leading bytes go first so that the rest divides into whole words: word 28
            // starts at byte 2 and word 2 ends at byte 109. The bit array must therefore hold at
            // least 110 bytes.
            put(e, 29, static_cast<uint32_t>(b[0]) << 8 | b[1]);
            for (int k = 28; k >= 2; --k) put(e, k, be32(b + 2 + 4 * (28 - k)));
        }
    }
    // With no frames the result is true and no message is added.
    return n == 0 || AddMessage(BBMSG_RAWBD3SUBFRAME, 0, week, ms, static_cast<int>(n), body.data(), body.size());
}

bool PackageWriter::AddTimeHeader(int week, int64_t ms) { return AddMessage(BBMSG_TIMEHEADER, 0, week, ms, 0, nullptr, 0); }

bool PackageWriter::AddPps(int week, int64_t ms)
{
    // The body is sized so that header and body together come to 104 bytes; its content is all
    // zeros.
    uint8_t body[104 - BB_MSG_HEADER_SIZE];
    std::memset(body, 0, sizeof(body));
    return AddMessage(BBMSG_BBPPS, 0, week, ms, 1, body, sizeof(body));
}

namespace {

// Entries of a 32-bit satellite number and the record.
template <typename Rec>
std::vector<uint8_t> Entries(const std::vector<Rec>& recs, size_t recBytes, unsigned (*sat)(const Rec&))
{
    // recBytes sets the spacing of the entries and may differ from the record size. A larger value
    // leaves zeros after the record, a smaller one cuts off its tail.
    std::vector<uint8_t> body(recs.size() * (4 + recBytes), 0);
    for (size_t i = 0; i < recs.size(); ++i) {
        const uint32_t q = sat(recs[i]);
        std::memcpy(&body[i * (4 + recBytes)], &q, 4);
        std::memcpy(&body[i * (4 + recBytes) + 4], &recs[i], sizeof(Rec) < recBytes ? sizeof(Rec) : recBytes);
    }
    return body;
}

}  // namespace

bool PackageWriter::AddGpsEph(const std::vector<StGpsEphem_t>& eph, int week, int64_t ms)
{
    if (eph.empty()) return true;
    // Rec is named explicitly because a lambda converts to the function pointer parameter only
    // when the type need not be deduced from it.
    auto body = Entries<StGpsEphem_t>(eph, sizeof(StGpsEphem_t), [](const StGpsEphem_t& e) { return e.uSatIndex; });
    return AddMessage(BBMSG_GPSEPH, 0, week, ms, static_cast<int>(eph.size()), body.data(), body.size());
}

bool PackageWriter::AddQzssEph(const std::vector<StGpsEphem_t>& eph, int week, int64_t ms)
{
    if (eph.empty()) return true;
    // The QZSS record is the GPS layout and 4 further bytes; the baseband
    // numbers QZSS 193-197.
    auto body = Entries<StGpsEphem_t>(eph, sizeof(StGpsEphem_t) + 4,
                                      [](const StGpsEphem_t& e) { return e.uSatIndex + 160u; });
    return AddMessage(BBMSG_QZSSEPH, 0, week, ms, static_cast<int>(eph.size()), body.data(), body.size());
}

bool PackageWriter::AddBdsEph(const std::vector<StBdsEphem_t>& eph, int week, int64_t ms)
{
    if (eph.empty()) return true;
    auto body = Entries<StBdsEphem_t>(eph, sizeof(StBdsEphem_t), [](const StBdsEphem_t& e) { return e.uSatIndex; });
    return AddMessage(BBMSG_BD2EPH, 0, week, ms, static_cast<int>(eph.size()), body.data(), body.size());
}

bool PackageWriter::AddGloEph(const std::vector<StGloEphem_t>& eph, int week, int64_t ms)
{
    if (eph.empty()) return true;
    auto body = Entries<StGloEphem_t>(eph, sizeof(StGloEphem_t),
                                      [](const StGloEphem_t& e) { return static_cast<unsigned>(e.usSatIndex); });
    return AddMessage(BBMSG_GLOEPH, 0, week, ms, static_cast<int>(eph.size()), body.data(), body.size());
}

bool PackageWriter::AddGalEph(const std::vector<StGalEphem_t>& eph, int week, int64_t ms)
{
    if (eph.empty()) return true;
    auto body = Entries<StGalEphem_t>(eph, sizeof(StGalEphem_t), [](const StGalEphem_t& e) { return e.uSatIndex; });
    return AddMessage(BBMSG_GALEPH, 0, week, ms, static_cast<int>(eph.size()), body.data(), body.size());
}

bool PackageWriter::AddBd3Eph(bool bB2a, const std::vector<StBds3Ephem_t>& eph, int week, int64_t ms)
{
    if (eph.empty()) return true;
    // The record is cut at uSource, so that field and those after it are not sent.
    auto body = Entries<StBds3Ephem_t>(eph, offsetof(StBds3Ephem_t, uSource),
                                       [](const StBds3Ephem_t& e) { return static_cast<unsigned>(e.ucSatIndex); });
    return AddMessage(bB2a ? BBMSG_BD3EPH_B2A : BBMSG_BD3EPH_B1C, 0, week, ms, static_cast<int>(eph.size()), body.data(),
                      body.size());
}

bool PackageWriter::AddGalIono(const rinex::GalIono& p, int week, int64_t ms)
{
    if (!p.bValid) return true;
    // Block A: ai0-ai2 as floats, five disturbance flags (none), valid word at 20;
    // block B (from 24) stays absent: its valid word at 48 is 0.
    std::vector<uint8_t> b(76, 0);
    for (int i = 0; i < 3; ++i) Put(b, static_cast<size_t>(4 * i), static_cast<float>(p.adAi[i]));
    Put(b, 20, static_cast<uint32_t>(1));
    return AddMessage(BBMSG_STATEBLOCK, 0, week, ms, 1, b.data(), b.size());
}

bool PackageWriter::AddIonoUtc(bool bBds, const rinex::IonoUtc& p, int leap, int week, int64_t ms)
{
    // Either half may be missing. Its bytes and its flag, 33 for the ionosphere or 60 for UTC,
    // then stay 0.
    if (!p.bIono && !p.bUtc) return true;
    std::vector<uint8_t> b(64, 0);
    if (p.bIono) {
        for (int i = 0; i < 4; ++i) {
            Put(b, static_cast<size_t>(4 * i), static_cast<float>(p.adAlpha[i]));
            Put(b, static_cast<size_t>(16 + 4 * i), static_cast<float>(p.adBeta[i]));
        }
        b[33] = 1;
    }
    if (p.bUtc) {
        Put(b, 34, static_cast<uint16_t>(p.iRefWeek));
        Put(b, 36, p.dA0);
        Put(b, 44, p.dA1);
        b[52] = static_cast<uint8_t>(static_cast<int8_t>(leap));
        b[53] = static_cast<uint8_t>(static_cast<int8_t>(leap));
        // The reference time is sent in units of 4096 s, as in the GPS navigation message: 405504
        // s becomes 99. The largest time in a week gives 147, so one byte is enough.
        b[56] = static_cast<uint8_t>(p.iRefTime_s / 4096);
        b[60] = 1;
    }
    // The BDS message carries BDS time: the intake adds 1356 to its week.
    if (bBds) {
        // BDS time runs 14 s behind GPS time, so early in a week the result falls into the week
        // before: GPS week 2300 at 5000 ms becomes BDS week 943 at 604791000 ms. Only the header
        // time is shifted; the reference week in the body stays as given.
        ms -= 14000;
        week -= 1356;
        if (ms < 0) {
            ms += 604800000LL;
            --week;
        }
    }
    return AddMessage(bBds ? BBMSG_BDSIONUTC : BBMSG_GPSIONUTC, 0, week, ms, 1, b.data(), b.size());
}

// Writes two lengths: the package header gets the size without the prefix, the bus header the size
// of everything. The returned reference is to the writer's own buffer, so it must be used or
// copied before the next Begin or Add changes it.
const std::vector<uint8_t>& PackageWriter::Finish()
{
    const uint32_t total = static_cast<uint32_t>(m_buf.size());
    const uint32_t pkgLen = total - static_cast<uint32_t>(kPrefix);
    Put(m_buf, kPrefix + offsetof(StBBPkgHeader_t, uiTotalLen), pkgLen);
    StBuf_t h;
    std::memset(&h, 0, sizeof(h));
    h.uiSize = total;
    h.uiType = ECommDataTyp_BBPKG;
    std::memcpy(m_buf.data(), &h, sizeof(h));
    return m_buf;
}

}  // namespace zolbb
