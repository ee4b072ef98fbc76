// End to end, legacy observations: RTCM 1001-1004 and 1009-1012 read back by
// convbin and gpsdecode against the recording, and each shorter message
// against its fuller pair.
#include "main/tests/RtcmBaseReceiverFixture.h"

using namespace rtcmbase;

// The legacy observation messages 1004 (GPS L1/L2) and 1012 (GLONASS L1/L2)
// read back by convbin: codes within their 0.02 m (and 0.02 m more for L2),
// phases within 0.0005 m, once the clock term of the epoch (found from the
// MSM7 of the same epochs) is taken out.
TEST_F(RtcmLegacyStreams, LegacyObservationsReadBackByConvbin)
{
    const std::string s = Carried("legacy");
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    std::map<int, int> count;
    for (const Frame& f : frames) ++count[f.number];
    EXPECT_GE(count[1004], 299);
    EXPECT_GE(count[1012], 299);
    // The clock term of each epoch from the MSM7 of the same epochs (the
    // legacy codes are too coarse to find it).
    std::map<long long, double> clock;
    {
        Rinex msm7;
        ASSERT_TRUE(Convbin(Stream(MsmAlone(frames, 7)), "msm7", &msm7, &err)) << err;
        std::printf("MSM7: ");
        CompareWithRecording(msm7, {0.002, 0.003, 0.003}, true, &clock);
    }
    std::vector<Frame> legacy;
    for (const Frame& f : frames)
        if (f.number == 1005 || f.number == 1004 || f.number == 1012 || f.number == 1020) legacy.push_back(f);
    Rinex ours;
    ASSERT_TRUE(Convbin(Stream(legacy), "legacy", &ours, &err)) << err;
    // GPS L2 goes as 2D or 2X by the satellite's signal: left out here.
    systems_ = "GR";
    codes_ = "G1C R1C R2C";
    sentAs_ = {{"R2C", "2C"}};
    minCompared_ = 8000;
    std::printf("1004/1012: ");
    CompareWithRecording(ours, {0.0211, 0.0045, 0}, false, &clock);
}

namespace {

// A legacy observation message and the fuller one of its pair: the header
// (time field, sync bit, satellite count), the fuller message's record fields
// and those of them the shorter one carries.
struct LegacyPair {
    int shorter, fuller;
    int headerBits, timeBits, syncBit;
    std::vector<int> fields; // widths of the fuller message's record
    std::vector<int> kept;   // indices of the fields the shorter one carries
};
const LegacyPair kLegacyPairs[] = {
    {1001, 1002, 64, 30, 54, {6, 1, 24, 20, 7, 8, 8}, {0, 1, 2, 3, 4}},
    {1003, 1004, 64, 30, 54, {6, 1, 24, 20, 7, 8, 8, 2, 14, 20, 7, 8}, {0, 1, 2, 3, 4, 7, 8, 9, 10}},
    {1009, 1010, 61, 27, 51, {6, 1, 5, 25, 20, 7, 7, 8}, {0, 1, 2, 3, 4, 5}},
    {1011, 1012, 61, 27, 51, {6, 1, 5, 25, 20, 7, 7, 8, 2, 14, 20, 7, 8}, {0, 1, 2, 3, 4, 5, 8, 9, 10, 11}},
};

// The fields of each satellite record, and the header bits other than the
// message number and the sync bit, of one message.
std::vector<std::vector<uint64_t>> LegacyRecords(const Frame& f, const LegacyPair& p, const std::vector<int>& widths,
                                                 uint64_t* header)
{
    *header = 0;
    for (int i = 12; i < p.headerBits; ++i)
        if (i != p.syncBit) *header = (*header << 1) | BodyBits(f.body, static_cast<size_t>(i), 1);
    const int n = static_cast<int>(BodyBits(f.body, static_cast<size_t>(p.syncBit + 1), 5));
    std::vector<std::vector<uint64_t>> recs;
    size_t pos = static_cast<size_t>(p.headerBits);
    for (int s = 0; s < n; ++s) {
        std::vector<uint64_t> r;
        for (int w : widths) {
            r.push_back(BodyBits(f.body, pos, w));
            pos += static_cast<size_t>(w);
        }
        recs.push_back(r);
    }
    return recs;
}

// A legacy message as gpsdecode prints it: its time field and per satellite
// the named numbers of L1 and L2.
struct GpsdLegacy {
    int type = 0;
    long long tow = -1;
    std::map<int, std::map<std::string, double>> sats; // ident -> "L1.prange" -> value
};

bool ParseGpsdLegacy(const std::string& line, GpsdLegacy* m)
{
    double v = 0;
    if (line.compare(0, 16, "{\"class\":\"RTCM3\"") != 0 || !JsonNumber(line, "type", &v)) return false;
    m->type = static_cast<int>(v);
    if (JsonNumber(line, "tow", &v)) m->tow = static_cast<long long>(v);
    for (size_t i = line.find("{\"ident\":"); i != std::string::npos;) {
        const size_t next = line.find("{\"ident\":", i + 1);
        const std::string sat = line.substr(i, next == std::string::npos ? std::string::npos : next - i);
        JsonNumber(sat, "ident", &v);
        std::map<std::string, double>& f = m->sats[static_cast<int>(v)];
        const size_t l2 = sat.find("\"L2");
        const std::string l1 = sat.substr(0, l2);
        for (const char* key : {"prange", "delta", "lockt", "amb", "CNR"})
            if (JsonNumber(l1, key, &v)) f[std::string("L1.") + key] = v;
        if (l2 != std::string::npos)
            for (const char* key : {"ind", "prange", "delta", "lockt", "CNR"})
                if (JsonNumber(sat, key, &v, l2)) f[std::string("L2.") + key] = v;
        i = next;
    }
    return true;
}

// Milliseconds of the GPS day of a RINEX epoch.
long long DayMs(const RinexEpoch& e)
{
    return (e.h * 3600LL + e.mi * 60LL) * 1000LL + std::llround(e.s * 1000.0);
}

// The shorter message of a pair is its fuller one less the ambiguity and CNR
// fields: the same header, and the kept fields of each record bit for bit.
void ExpectShorterCarriesFullerFields(const std::vector<Frame>& frames, const LegacyPair& p)
{
    std::map<uint64_t, const Frame*> fuller;
    for (const Frame& f : frames)
        if (f.number == p.fuller) fuller[BodyBits(f.body, 24, p.timeBits)] = &f;
    std::vector<int> keptWidths;
    for (int k : p.kept) keptWidths.push_back(p.fields[static_cast<size_t>(k)]);
    int pairs = 0, records = 0;
    for (const Frame& f : frames) {
        if (f.number != p.shorter) continue;
        auto it = fuller.find(BodyBits(f.body, 24, p.timeBits));
        ASSERT_NE(it, fuller.end()) << p.shorter << " without its " << p.fuller;
        uint64_t hs = 0, hf = 0;
        const auto rs = LegacyRecords(f, p, keptWidths, &hs);
        const auto rf = LegacyRecords(*it->second, p, p.fields, &hf);
        EXPECT_EQ(hs, hf) << p.shorter << " header";
        ASSERT_EQ(rs.size(), rf.size()) << p.shorter << " satellites";
        EXPECT_EQ(f.body.size(), (p.headerBits + rs.size() * std::accumulate(keptWidths.begin(), keptWidths.end(), 0u) + 7) / 8)
            << p.shorter << " length";
        for (size_t i = 0; i < rs.size(); ++i) {
            std::vector<uint64_t> want;
            for (int k : p.kept) want.push_back(rf[i][static_cast<size_t>(k)]);
            EXPECT_EQ(rs[i], want) << p.shorter << " record " << i;
            ++records;
        }
        ++pairs;
    }
    std::printf("%d in %d messages, %d records: the fields of %d\n", p.shorter, pairs, records, p.fuller);
    EXPECT_GE(pairs, 299);
}

// Each satellite of each epoch convbin gave from the legacy message `type`
// against gpsdecode's numbers of the same message (RINEX gives 0.001 m and
// cycles); *agree counts the signals compared.
void ExpectGpsdecodeAgreesWithConvbin(const Rinex& ours, int type, const std::map<long long, GpsdLegacy>& byTow,
                                      const std::map<int, int>& gloFreq, long* agree)
{
    for (const RinexEpoch& e : ours.epochs) {
        // GPS: time of week; GLONASS: time of the Moscow day (UTC + 3 h).
        int week = 0;
        uint32_t ms = 0;
        GpsTime(e, &week, &ms);
        const long long tow =
            type < 1009 ? static_cast<long long>(ms) : (DayMs(e) + 3 * 3600000LL - 18000LL) % 86400000LL;
        auto m = byTow.find(tow);
        ASSERT_NE(m, byTow.end()) << "gpsdecode has no " << type << " at " << tow;
        for (const RinexSat& q : e.sats) {
            auto g = m->second.sats.find(q.prn);
            ASSERT_NE(g, m->second.sats.end()) << q.sys << q.prn;
            const std::map<std::string, double>& f = g->second;
            const bool glo = q.sys == 'R';
            const int k = glo ? gloFreq.at(q.prn) : 0;
            const double lm = glo ? 599584.916 : 299792.458;
            const double l1 = f.at("L1.prange") + f.at("L1.amb") * lm;
            const double lam1 = kC / (glo ? 1602.0e6 + 0.5625e6 * k : 1575.42e6);
            EXPECT_NEAR(q.val.at("C1C"), l1, 0.0015) << q.sys << q.prn;
            const double dl1 = q.val.at("L1C") - (l1 + f.at("L1.delta")) / lam1;
            EXPECT_NEAR(dl1 - std::round(dl1), 0.0, 0.002) << q.sys << q.prn;
            ++*agree;
            if (f.count("L2.prange") == 0) continue;
            // gpsdecode 3.22 prints the 14-bit L2 - L1 range difference unsigned.
            double d = f.at("L2.prange");
            if (d >= 8192 * 0.02) d -= 16384 * 0.02;
            const double lam2 = kC / (glo ? 1246.0e6 + 0.4375e6 * k : 1227.60e6);
            const std::string o = glo ? "2C" : q.val.count("C2D") ? "2D" : "2X";
            ASSERT_TRUE(q.val.count("C" + o)) << q.sys << q.prn << " " << o;
            EXPECT_NEAR(q.val.at("C" + o), l1 + d, 0.0015) << q.sys << q.prn;
            const double dl2 = q.val.at("L" + o) - (l1 + f.at("L2.delta")) / lam2;
            EXPECT_NEAR(dl2 - std::round(dl2), 0.0, 0.002) << q.sys << q.prn;
            ++*agree;
        }
    }
}

} // namespace

// The legacy observation messages 1001-1004 and 1009-1012 and the station
// messages 1005-1007, 1013 and 1033 of one running base, read by both
// independent decoders: gpsdecode reads every frame of every type; convbin
// (which reads 1002, 1004, 1010 and 1012 only) gives the recording back
// within the fields' resolution once the clock term of each epoch (found from
// the MSM7 of the same epochs) is taken out; gpsdecode's numbers equal
// convbin's; and each shorter message (1001, 1003, 1009, 1011) carries
// bit for bit the fields of its fuller pair, which gpsdecode 3.22 cannot
// check for 1003 and 1011 (it reads their L2 range difference 24 bits wide).
TEST_F(RtcmLegacyStreams, LegacyAndStationMessagesReadBackByGpsdecodeAndConvbin)
{
    const std::string gpsdecode = testtools::FindTool("gpsdecode");
    ASSERT_FALSE(gpsdecode.empty()) << "gpsdecode (Debian package gpsd-clients) is not installed: run scripts/setup";
    const std::string s = Carried("legacy-station");
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    std::map<int, int> count;
    for (const Frame& f : frames) ++count[f.number];
    for (int t : {1001, 1002, 1003, 1004, 1009, 1010, 1011, 1012}) EXPECT_GE(count[t], 299) << t;
    for (int t : {1005, 1006, 1007, 1013, 1033}) EXPECT_GE(count[t], 29) << t;

    // gpsdecode: one object per frame, of the frame's type.
    std::string json;
    ASSERT_EQ(GpsdecodeJson(gpsdecode, SaveStream(s, "legacy.rtcm3"), &json), 0) << json.substr(0, 500);
    std::map<int, int> read;
    std::map<int, std::map<long long, GpsdLegacy>> legacy; // type -> time field -> message
    std::istringstream lines(json);
    std::string line;
    while (std::getline(lines, line)) {
        GpsdLegacy m;
        if (!ParseGpsdLegacy(line, &m)) {
            ADD_FAILURE() << "not an RTCM 3 object of gpsdecode: " << line.substr(0, 300);
            continue;
        }
        ++read[m.type];
        double v[3];
        if (m.type == 1005 || m.type == 1006) {
            ASSERT_TRUE(JsonNumber(line, "x", &v[0]) && JsonNumber(line, "y", &v[1]) && JsonNumber(line, "z", &v[2]))
                << line;
            EXPECT_NEAR(v[0], ref_.dX, 1e-4) << line;
            EXPECT_NEAR(v[1], ref_.dY, 1e-4) << line;
            EXPECT_NEAR(v[2], ref_.dZ, 1e-4) << line;
        }
        if (m.type == 1006) {
            ASSERT_TRUE(JsonNumber(line, "h", &v[0])) << line;
            EXPECT_EQ(v[0], 0.0) << "antenna height: none was set";
        }
        if (m.type == 1033) {
            EXPECT_NE(line.find("\"receiver\":\"VELMARO "), std::string::npos) << line;
            EXPECT_NE(line.find("\"desc\":\"ADVNULLANTENNA\""), std::string::npos) << line;
        }
        if (m.type == 1007) {
            EXPECT_NE(line.find("\"desc\":\"ADVNULLANTENNA\""), std::string::npos) << line;
        }
        if (m.tow >= 0) legacy[m.type][m.tow] = m;
    }
    std::printf("frames (read by gpsdecode):");
    for (const auto& c : count) {
        std::printf(" %d x%d (%d)", c.first, c.second, read[c.first]);
        EXPECT_EQ(read[c.first], c.second) << "frames of " << c.first << " gpsdecode did not read";
    }
    std::printf("\n");

    // Each shorter message is its fuller pair less the ambiguity and CNR fields.
    for (const LegacyPair& p : kLegacyPairs) ASSERT_NO_FATAL_FAILURE(ExpectShorterCarriesFullerFields(frames, p));

    // gpsdecode reads the shorter messages as the fuller ones.
    for (const LegacyPair& p : kLegacyPairs) {
        if (p.shorter == 1003 || p.shorter == 1011) continue; // see above
        long same = 0;
        for (const auto& m : legacy[p.shorter]) {
            auto f = legacy[p.fuller].find(m.first);
            ASSERT_NE(f, legacy[p.fuller].end()) << p.shorter << " at " << m.first;
            ASSERT_EQ(m.second.sats.size(), f->second.sats.size());
            for (const auto& sat : m.second.sats)
                for (const char* key : {"L1.prange", "L1.delta", "L1.lockt"}) {
                    ASSERT_TRUE(sat.second.count(key)) << p.shorter << " " << key;
                    EXPECT_EQ(sat.second.at(key), f->second.sats.at(sat.first).at(key)) << p.shorter << " " << key;
                    ++same;
                }
        }
        EXPECT_GT(same, 3000) << p.shorter;
    }

    // The clock term of each epoch from the MSM7 of the same epochs (the
    // legacy codes are too coarse to find it).
    std::map<long long, double> clock;
    {
        Rinex msm7;
        ASSERT_TRUE(Convbin(Stream(MsmAlone(frames, 7)), "msm7", &msm7, &err)) << err;
        systems_ = "G";
        minCompared_ = 10000;
        std::printf("MSM7: ");
        CompareWithRecording(msm7, {0.002, 0.003, 0.003}, true, &clock);
    }
    // convbin, each fuller message alone (with the sync bit cleared so that
    // the epoch closes), against the recording and against gpsdecode.
    const struct {
        int type;
        const char* codes;
        Resolution res;
    } kFuller[] = {
        {1002, "G1C", {0.0211, 0.0045, 0}},
        {1004, "G1C", {0.0211, 0.0045, 0}},
        {1004, "G2W G2L", {0.0411, 0.0045, 0}},
        {1010, "R1C", {0.0211, 0.0045, 0}},
        {1012, "R1C", {0.0211, 0.0045, 0}},
        {1012, "R2C", {0.0411, 0.0045, 0}},
    };
    for (const auto& t : kFuller) {
        SCOPED_TRACE(std::to_string(t.type) + " " + t.codes);
        std::vector<Frame> alone;
        for (Frame f : frames) {
            if (f.number != 1005 && f.number != 1020 && f.number != t.type) continue;
            if (f.number == t.type) {
                const int sync = t.type < 1009 ? 54 : 51;
                f.body[sync / 8] = static_cast<uint8_t>(f.body[sync / 8] & ~(0x80u >> (sync % 8)));
            }
            alone.push_back(f);
        }
        Rinex ours;
        ASSERT_TRUE(Convbin(Stream(alone), "legacy" + std::to_string(t.type), &ours, &err)) << err;
        systems_ = t.codes[0] == 'G' ? "G" : "R";
        codes_ = t.codes;
        sentAs_ = {{"R2C", "2C"}, {"G2W", "2D"}, {"G2L", "2X"}};
        oneOf_ = {"G2W", "G2L"};
        minCompared_ = t.codes[0] == 'G' ? 2500 : 2000;
        std::printf("%d %s: ", t.type, t.codes);
        CompareWithRecording(ours, t.res, false, &clock);
        // gpsdecode's numbers are convbin's (RINEX gives 0.001 m and cycles).
        long agree = 0;
        ASSERT_NO_FATAL_FAILURE(ExpectGpsdecodeAgreesWithConvbin(ours, t.type, legacy[t.type], base_.gloFreq, &agree));
        std::printf("  gpsdecode agrees with convbin on %ld signals\n", agree);
        EXPECT_GT(agree, 2000);
    }
}
