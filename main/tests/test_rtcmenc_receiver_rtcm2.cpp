// End to end, RTCM 2.3: the base's RTCM 2.3 messages walked by their parity,
// read back by convbin and gpsdecode against the recording, on two ports at
// once, and the further correction types by their layout.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "main/tests/RtcmBaseReceiverFixture.h"
#include "main/tests/Rtcm2Walk.h"

using namespace rtcmbase;

// RTCM 2.3 types 1, 3, 18 and 19 from the port: every word of the stream
// belongs to a message whose parity and length hold (RTCM 10402.3), convbin
// reads back the recorded pseudoranges and carrier phases of GPS and
// GLONASS, time-tagged at the epoch moved by the receiver clock, and gpsd's
// gpsdecode reads every message with the station, the recorded values and
// the time tags. The station identifier is set: gpsdecode 3.22 does not
// find the first message of a stream whose identifier is a multiple of 64
// (the fourth byte of each header is then a '@', which its packet lexer
// takes for another protocol's lead-in before it has locked on).
TEST_F(Rtcm2Streams, Rtcm23StreamThroughConvbinAndGpsdecode)
{
    const std::string gpsdecode = testtools::FindTool("gpsdecode");
    ASSERT_FALSE(gpsdecode.empty()) << "gpsdecode (Debian package gpsd-clients) is not installed: run scripts/setup";
    const std::string s = Carried("rtcm23");
    ASSERT_GT(s.size(), 10000u);
    std::map<int, int> count;
    std::string err;
    ASSERT_TRUE(WalkRtcm2(s, &count, &err)) << err << KeepFailedStream(s, "rtcm23");
    EXPECT_GE(count[1], 300);
    EXPECT_GE(count[3], 30);
    EXPECT_GE(count[18], 4 * 290);
    EXPECT_GE(count[19], 4 * 300);
    EXPECT_EQ(count.size(), 4u);

    Rinex ours;
    ASSERT_TRUE(Convbin(s, "rtcm2", &ours, &err, "rtcm2")) << err;
    // convbin gives no epoch in the first ten seconds (it waits for its
    // second station message).
    EXPECT_GE(ours.epochs.size(), base_.epochs.size() - 11);
    std::map<long long, const RinexEpoch*> byTime;
    auto key = [](const RinexEpoch& e) {
        int week = 0;
        uint32_t ms = 0;
        GpsTime(e, &week, &ms);
        return week * 604800LL + (ms + 500) / 1000; // the nearest second
    };
    for (const RinexEpoch& e : base_.epochs) byTime[key(e)] = &e;
    // The recorded code of each sent one: GPS L2 P(Y) goes with the P code
    // indicator, GLONASS L2 C/A with the C/A one.
    const struct {
        char sys;
        const char* sent;
        const char* recorded;
    } kPairs[] = {{'G', "1C", "1C"}, {'G', "2P", "2W"}, {'R', "1C", "1C"}, {'R', "2C", "2C"}};
    long codes = 0, phases = 0;
    for (const RinexEpoch& oe : ours.epochs) {
        auto be = byTime.find(key(oe));
        ASSERT_NE(be, byTime.end()) << "an epoch the recording does not have";
        for (const RinexSat& q : oe.sats) {
            const RinexSat* r = nullptr;
            for (const RinexSat& x : be->second->sats)
                if (x.sys == q.sys && x.prn == q.prn) r = &x;
            ASSERT_NE(r, nullptr) << q.sys << q.prn << " is not in the recording";
            for (const auto& p : kPairs) {
                if (p.sys != q.sys) continue;
                const std::string o = p.sent, b = p.recorded;
                if (q.val.count("C" + o) && r->val.count("C" + b)) {
                    // Truncated to 0.02 m; the files hold 0.001 m.
                    const double d = q.val.at("C" + o) - r->val.at("C" + b);
                    EXPECT_LE(d, 0.0011) << q.sys << q.prn << " C" << b;
                    EXPECT_GT(d, -0.0211) << q.sys << q.prn << " C" << b;
                    ++codes;
                }
                if (q.val.count("L" + o) && r->val.count("L" + b)) {
                    // Within 2^23 cycles, in 1/256 cycle.
                    const double d = q.val.at("L" + o) - r->val.at("L" + b);
                    EXPECT_NEAR(d - std::round(d / 16777216.0) * 16777216.0, 0.0, 1.0 / 256 + 0.0011)
                        << q.sys << q.prn << " L" << b;
                    ++phases;
                }
            }
        }
    }
    std::printf("RTCM 2.3: %d type 1, %d type 3, %d type 18, %d type 19; convbin: %ld codes, %ld phases\n", count[1],
                count[3], count[18], count[19], codes, phases);
    EXPECT_GT(codes, 8000);
    EXPECT_GT(phases, 8000);

    // gpsdecode: one JSON object per message, nothing else.
    std::string json;
    ASSERT_EQ(GpsdecodeJson(gpsdecode, tmp_.File("rtcm2.rtcm3"), &json), 0) << json.substr(0, 2000);
    std::map<int, int> gpsdCount;
    // Second of the hour of each recorded epoch (the recording lies within one hour).
    std::map<long, const RinexEpoch*> byHourSecond;
    for (const RinexEpoch& e : base_.epochs) byHourSecond[std::lround(e.mi * 60 + e.s)] = &e;
    long gpsdCodes = 0, gpsdPhases = 0, bad = 0;
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back(); // gpsd ends its lines with CR LF
        GpsdRtcm2 m;
        if (!ParseGpsdRtcm2(line, &m)) {
            if (++bad < 5) ADD_FAILURE() << "not an RTCM 2 object of gpsdecode: " << line.substr(0, 300);
            continue;
        }
        ++gpsdCount[m.type];
        EXPECT_EQ(m.station, 205) << line.substr(0, 200);
        if (m.type == 3) {
            EXPECT_NEAR(m.xyz[0], ref_.dX, 0.006);
            EXPECT_NEAR(m.xyz[1], ref_.dY, 0.006);
            EXPECT_NEAR(m.xyz[2], ref_.dZ, 0.006);
        }
        if (m.type != 18 && m.type != 19) continue;
        for (const auto& sat : m.sats) {
            const bool glo = sat.at("g") != 0;
            // GLONASS messages are tagged in UTC, 18 s behind GPS time.
            const double t = m.zcount + m.tom_us * 1e-6 + (glo ? 18.0 : 0.0);
            auto e = byHourSecond.find(std::lround(std::fmod(t, 3600.0)));
            ASSERT_NE(e, byHourSecond.end()) << "time tag " << t << ": " << line.substr(0, 200);
            const RinexSat* r = nullptr;
            for (const RinexSat& x : e->second->sats)
                if (x.sys == (glo ? 'R' : 'G') && x.prn == static_cast<int>(sat.at("ident"))) r = &x;
            ASSERT_NE(r, nullptr) << (glo ? 'R' : 'G') << sat.at("ident") << " at " << t;
            const std::string code = m.f == 0 ? "1C" : (glo ? "2C" : "2W");
            if (m.type == 19 && r->val.count("C" + code)) {
                const double d = sat.at("pseudorange") * 0.02 - r->val.at("C" + code);
                EXPECT_LE(d, 0.0011) << r->sys << r->prn << " C" << code << " at " << t;
                EXPECT_GT(d, -0.0211) << r->sys << r->prn << " C" << code << " at " << t;
                ++gpsdCodes;
            }
            if (m.type == 18 && r->val.count("L" + code)) {
                // The 32-bit field as gpsdecode prints it (unsigned), in 1/256
                // cycle, with the type-18 sign (convbin turns it round as well).
                const double phase = static_cast<int32_t>(static_cast<uint32_t>(sat.at("carrierphase"))) / 256.0;
                const double d = -phase - r->val.at("L" + code);
                EXPECT_NEAR(d - std::round(d / 16777216.0) * 16777216.0, 0.0, 1.0 / 256 + 0.0011)
                    << r->sys << r->prn << " L" << code << " at " << t;
                ++gpsdPhases;
            }
        }
    }
    std::printf("gpsdecode: %d type 1, %d type 3, %d type 18, %d type 19; %ld codes, %ld phases\n", gpsdCount[1],
                gpsdCount[3], gpsdCount[18], gpsdCount[19], gpsdCodes, gpsdPhases);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(gpsdCount, count) << "messages gpsdecode did not read";
    EXPECT_GT(gpsdCodes, 8000);
    EXPECT_GT(gpsdPhases, 8000);
}

namespace {

// gpsdecode's reading of an RTCM 2.3 byte stream: its messages in order;
// false with a message when it fails or prints anything else.
bool Gpsdecode(const std::string& tool, const std::string& path, std::vector<GpsdRtcm2>* out, std::string* err)
{
    std::string json;
    if (GpsdecodeJson(tool, path, &json) != 0) {
        *err = "gpsdecode failed: " + json.substr(0, 2000);
        return false;
    }
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        GpsdRtcm2 m;
        if (!ParseGpsdRtcm2(line, &m)) {
            *err = "not an RTCM 2 object of gpsdecode: " + line.substr(0, 300);
            return false;
        }
        out->push_back(m);
    }
    return true;
}

} // namespace

// RTCM 2.3 on two ports at once (ICOM1 and ICOM2, whose addresses once
// shared one output slot with COM1), ICOM1's observations held to
// the half second by an offset beside a station message without one: each
// port's bytes are one unbroken parity chain, gpsdecode reads every message
// of both, and the held messages carry the whole second they were made at.
// The replay device starts at the period the offset needs (100 ms).
TEST_F(RtcmBaseReceiver, Rtcm23OnTwoPortsWithAnOffsetReadWholeByGpsdecode)
{
    const std::string gpsdecode = testtools::FindTool("gpsdecode");
    ASSERT_FALSE(gpsdecode.empty()) << "gpsdecode (Debian package gpsd-clients) is not installed: run scripts/setup";
    extraPorts_ = {"ICOM1", "ICOM2"};
    replayExtra_ = {"--count", "60", "--period", "100"};
    Run({"DGPSTXID RTCMV3 205", "LOG ICOM1 RTCM1819 ONTIME 1 0.5", "LOG ICOM1 RTCM3 ONTIME 10",
         "LOG ICOM2 RTCM1819 ONTIME 1", "LOG ICOM2 RTCM3 ONTIME 10"});
    for (const std::string port : {"ICOM1", "ICOM2"}) {
        SCOPED_TRACE(port);
        const std::string s = rx_.Received(port);
        std::map<int, int> count;
        std::string err;
        ASSERT_TRUE(WalkRtcm2(s, &count, &err)) << err << KeepFailedStream(s, port);
        EXPECT_GE(count[3], 5);
        EXPECT_GE(count[18], 4 * 50);
        EXPECT_GE(count[19], 4 * 50);
        // One set of observations per second, not two.
        EXPECT_LE(count[19], 4 * 61);
        std::vector<GpsdRtcm2> msgs;
        ASSERT_TRUE(Gpsdecode(gpsdecode, SaveStream(s, port + ".rtcm2"), &msgs, &err)) << err;
        std::map<int, int> read;
        long offSecond = 0;
        for (const GpsdRtcm2& m : msgs) {
            ++read[m.type];
            EXPECT_EQ(m.station, 205);
            // Measurements of the whole second (GLONASS in UTC, a whole
            // number of seconds behind).
            if (m.type == 18 || m.type == 19) {
                const double t = m.zcount + m.tom_us * 1e-6;
                if (std::fabs(t - std::round(t)) > 0.0015) ++offSecond;
            }
        }
        EXPECT_EQ(read, count) << "messages gpsdecode did not read";
        EXPECT_EQ(offSecond, 0) << "observations not of a whole second";
        std::printf("%s: %d type 3, %d type 18, %d type 19; gpsdecode read %zu messages\n", port.c_str(), count[3],
                    count[18], count[19], msgs.size());
    }
}

namespace {

// What a client connecting to a loopback TCP port is sent until the port
// closes the connection (at most timeoutMs); "(no connection)" when it
// cannot connect.
std::string StrayClientHears(int port, int timeoutMs)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (fd >= 0) close(fd);
        return "(no connection)";
    }
    std::string heard;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char b[512];
        const ssize_t n = recv(fd, b, sizeof b, 0);
        if (n <= 0) break;
        heard.append(b, static_cast<size_t>(n));
    }
    close(fd);
    return heard;
}

} // namespace

// A reader of corrections types nothing on its port. Another client that
// connects to the port's number meanwhile (on a shared machine, another
// test's client whose free port number the kernel gave to this port) is
// turned away: the stream the test reads goes on whole to its end, and the
// connection stays.
TEST_F(RtcmBaseReceiver, StrayClientOnTheStreamPortIsTurnedAway)
{
    replayExtra_ = {"--count", "30"};
    std::string stray;
    beforeReplay_ = [&] {
        // Past a port's default idle time (10 s) since the test's client
        // connected to COM2 and typed nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(10500));
        stray = StrayClientHears(rx_.TcpPort("COM2"), 10000);
    };
    const std::string s = Run({"DGPSTXID RTCMV3 205", "LOG COM2 RTCM1 ONTIME 1", "LOG COM2 RTCM1819 ONTIME 1"});
    EXPECT_NE(stray.find("busy, another client is connected"), std::string::npos) << "the stray client heard: " << stray;
    EXPECT_FALSE(rx_.Closed("COM2")) << "COM2 ended the test's connection";
    std::map<int, int> count;
    std::string err;
    ASSERT_TRUE(WalkRtcm2(s, &count, &err)) << err << KeepFailedStream(s, "COM2");
    EXPECT_GE(count[1], 29);
    EXPECT_GE(count[19], 4 * 29);
}

namespace {

// The data words gpsdecode prints for a message it does not take apart: each
// a word with its 24 data bits above the 6 parity bits (gpsd keeps two more
// bits above them).
std::vector<uint32_t> GpsdDataWords(const std::string& line)
{
    std::vector<uint32_t> w;
    const size_t d = line.find("\"data\":[");
    if (d == std::string::npos) return w;
    for (size_t i = line.find("\"0x", d); i != std::string::npos && i < line.find(']', d); i = line.find("\"0x", i + 1))
        w.push_back((static_cast<uint32_t>(std::strtoul(line.c_str() + i + 1, nullptr, 16)) >> 6) & 0xFFFFFFu);
    return w;
}

// The station position (ECEF, m) of a type 32 message from the data words
// gpsdecode prints for it.
void Type32Station(const std::string& line, double xyz[3])
{
    const std::vector<uint32_t> w = GpsdDataWords(line);
    ASSERT_GE(w.size(), 4u) << line;
    const uint64_t hi = (static_cast<uint64_t>(w[0]) << 24) | w[1], lo = (static_cast<uint64_t>(w[2]) << 24) | w[3];
    xyz[0] = static_cast<int32_t>(static_cast<uint32_t>(hi >> 16)) * 0.01;
    xyz[1] = static_cast<int32_t>(static_cast<uint32_t>(((hi & 0xFFFF) << 16) | (lo >> 32))) * 0.01;
    xyz[2] = static_cast<int32_t>(static_cast<uint32_t>(lo)) * 0.01;
}

// The data words of a walked message as bytes, most significant first.
std::vector<uint8_t> WordBytes(const Rtcm2Message& m)
{
    std::vector<uint8_t> body;
    for (uint32_t w : m.words)
        for (int b = 2; b >= 0; --b) body.push_back(static_cast<uint8_t>(w >> (8 * b)));
    return body;
}

// 40-bit correction records by the z-count field of their message and their
// satellite.
using Records = std::map<uint32_t, std::map<uint64_t, uint64_t>>;

// The records of every type 1 message.
Records Type1Records(const std::vector<Rtcm2Message>& walked)
{
    Records type1raw;
    for (const Rtcm2Message& m : walked) {
        if (m.type != 1) continue;
        const std::vector<uint8_t> body = WordBytes(m);
        for (size_t k = 0; k < m.words.size() * 24 / 40; ++k) {
            const uint64_t rec = BodyBits(body, 40 * k, 40);
            type1raw[m.header[1] >> 11][(rec >> 32) & 0x1F] = rec;
        }
    }
    return type1raw;
}

// Each type 34 record against the type 31 record of its satellite and
// z-count. *type31 gets every type 31 record, *same34 counts the type 34
// records found equal.
void ExpectType34RecordsOfType31(const std::vector<Rtcm2Message>& walked, Records* type31, long* same34)
{
    for (int pass = 31; pass <= 34; pass += 3)
        for (const Rtcm2Message& m : walked) {
            if (m.type != pass) continue;
            const uint32_t z = m.header[1] >> 11;
            const std::vector<uint8_t> body = WordBytes(m);
            const size_t records = m.words.size() * 24 / 40;
            for (size_t k = 0; k < records; ++k) {
                const uint64_t rec = BodyBits(body, 40 * k, 40);
                const uint64_t sat = (rec >> 32) & 0x1F;
                if (pass == 31) {
                    (*type31)[z][sat] = rec;
                    continue;
                }
                auto t = type31->find(z);
                ASSERT_NE(t, type31->end()) << "type 34 at z-count " << z << " without its type 31";
                auto r = t->second.find(sat);
                ASSERT_NE(r, t->second.end()) << "type 34 satellite " << sat << " not in type 31";
                EXPECT_EQ(rec, r->second) << "type 34 record of satellite " << sat;
                ++*same34;
            }
        }
}

} // namespace

// The further RTCM 2.3 correction types of a running base read by gpsdecode:
// every message of types 1, 3, 9, 31, 32, 34, 41 and 42 (parity walked by the
// test and by gpsdecode); type 9 carries type 1's corrections of the same
// time, three satellites a message in turn; type 32 (which gpsdecode prints as data
// words) the station as type 3 does. gpsdecode prints the data words of
// 34, 41 and 42 without taking them apart: the test reads them by their
// layout against types 31, 1 and 41.
TEST_F(Rtcm2Streams, Rtcm23CorrectionTypesReadByGpsdecode)
{
    const std::string gpsdecode = testtools::FindTool("gpsdecode");
    ASSERT_FALSE(gpsdecode.empty()) << "gpsdecode (Debian package gpsd-clients) is not installed: run scripts/setup";
    const std::string s = Carried("rtcm23-corrections");
    std::map<int, int> count;
    std::string err;
    std::vector<Rtcm2Message> walked;
    ASSERT_TRUE(WalkRtcm2(s, &count, &err, &walked)) << err << KeepFailedStream(s, "rtcm23-corrections");
    // 41 comes as one message per system (GPS, GLONASS, BDS).
    const std::map<int, int> kAtLeast = {{1, 299}, {3, 29}, {9, 299}, {31, 299}, {32, 29}, {34, 299}, {41, 3 * 299}, {42, 299}};
    for (const auto& k : kAtLeast) EXPECT_GE(count[k.first], k.second) << "type " << k.first;
    EXPECT_EQ(count.size(), kAtLeast.size());
    std::string json;
    ASSERT_EQ(GpsdecodeJson(gpsdecode, SaveStream(s, "types.rtcm2"), &json), 0) << json.substr(0, 2000);
    std::map<int, int> read;
    std::map<double, std::map<int, std::map<std::string, double>>> type1; // z-count -> satellite -> fields
    std::vector<GpsdRtcm2> type9;
    long stations = 0, bad = 0;
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        GpsdRtcm2 m;
        if (!ParseGpsdRtcm2(line, &m)) {
            if (++bad < 5) ADD_FAILURE() << "not an RTCM 2 object of gpsdecode: " << line.substr(0, 300);
            continue;
        }
        ++read[m.type];
        EXPECT_EQ(m.station, 205) << line.substr(0, 200);
        if (m.type == 1)
            for (const auto& sat : m.sats) type1[m.zcount][static_cast<int>(sat.at("ident"))] = sat;
        if (m.type == 9) type9.push_back(m);
        if (m.type == 32) {
            ASSERT_NO_FATAL_FAILURE(Type32Station(line, m.xyz));
        }
        if (m.type == 3 || m.type == 32) {
            EXPECT_NEAR(m.xyz[0], ref_.dX, 0.006) << "type " << m.type;
            EXPECT_NEAR(m.xyz[1], ref_.dY, 0.006) << "type " << m.type;
            EXPECT_NEAR(m.xyz[2], ref_.dZ, 0.006) << "type " << m.type;
            ++stations;
        }
    }
    long same = 0;
    for (const GpsdRtcm2& m : type9) {
        EXPECT_LE(m.sats.size(), 3u);
        auto t1 = type1.find(m.zcount);
        ASSERT_NE(t1, type1.end()) << "type 9 at z-count " << m.zcount << " without its type 1";
        for (const auto& sat : m.sats) {
            auto one = t1->second.find(static_cast<int>(sat.at("ident")));
            ASSERT_NE(one, t1->second.end()) << "type 9 satellite " << sat.at("ident") << " not in type 1";
            for (const char* key : {"udre", "iod", "prc", "rrc"}) EXPECT_EQ(sat.at(key), one->second.at(key)) << key;
            ++same;
        }
    }
    // Type 34 (which gpsdecode 3.22 does not take apart) by the layout of type
    // 31, records of 40 bits (scale, UDRE, satellite, PRC, RRC, change flag,
    // tb), against the type 31 of the same z-count: the same records, three
    // in turn.
    Records type31; // z-count field -> satellite -> record
    long same34 = 0;
    ASSERT_NO_FATAL_FAILURE(ExpectType34RecordsOfType31(walked, &type31, &same34));
    EXPECT_GE(same34, 3 * 299);
    // Types 41 and 42 by their layout (13 bits of system code, spare fields and
    // record form after the header; records of satellite 6, accuracy 4, IOD 8,
    // PRC 14 bits): the GPS set carries type 1's PRC and IOD, the GLONASS set
    // type 31's PRC and tb, of the same z-count; 42 carries BDS records of the
    // BDS set of 41, three in turn.
    const Records type1raw = Type1Records(walked);
    Records bds41;
    std::map<int, long> same41;
    long beyond41 = 0;
    std::set<int> gpsCodes;
    for (int pass = 41; pass <= 42; ++pass)
        for (const Rtcm2Message& m : walked) {
            if (m.type != pass) continue;
            const std::vector<uint8_t> body = WordBytes(m);
            const uint32_t z = m.header[1] >> 11;
            const int code = static_cast<int>(BodyBits(body, 0, 4));
            ASSERT_EQ(BodyBits(body, 12, 1), 0u) << "record form";
            const size_t records = (m.words.size() * 24 - 13) / 32;
            for (size_t k = 0; k < records; ++k) {
                const uint64_t rec = BodyBits(body, 13 + 32 * k, 32);
                const uint64_t sat = rec >> 26, iod = (rec >> 14) & 0xFF;
                int64_t prc = static_cast<int64_t>(rec & 0x3FFF);
                if (prc >= 8192) prc -= 16384;
                if (pass == 41 && code == 6) bds41[z][sat] = rec;
                if (pass == 42) {
                    ASSERT_EQ(code, 6) << "type 42 of another system than BDS";
                    auto t = bds41.find(z);
                    ASSERT_NE(t, bds41.end()) << "type 42 at z-count " << z << " without its type 41";
                    auto r = t->second.find(sat);
                    if (r == t->second.end()) {
                        // One type 41 carries at most 22 records (31 words).
                        EXPECT_EQ(t->second.size(), 22u) << "type 42 satellite " << sat << " not in type 41";
                        ++beyond41;
                        continue;
                    }
                    EXPECT_EQ(rec, r->second) << "type 42 record of C" << sat;
                    ++same41[42];
                    continue;
                }
                if (code == 6) continue;
                const bool gps = code != 2;
                if (gps) gpsCodes.insert(code);
                auto& byZ = gps ? type1raw : type31;
                auto t = byZ.find(z);
                ASSERT_NE(t, byZ.end()) << "type 41 (system " << code << ") at z-count " << z << " without its type "
                                        << (gps ? 1 : 31);
                auto r = t->second.find(gps ? sat % 32 : sat);
                ASSERT_NE(r, t->second.end()) << "type 41 satellite " << sat << " of system " << code;
                // 1/31 record: scale 1, UDRE 2, satellite 5, PRC 16, RRC 8, then IOD 8 (type 1) or change 1 + tb 7.
                const uint64_t o = r->second;
                int64_t prc16 = static_cast<int64_t>((o >> 16) & 0xFFFF);
                if (prc16 >= 32768) prc16 -= 65536;
                if ((o >> 39) == 0 && prc16 > -8192 && prc16 < 8192) {
                    EXPECT_EQ(prc, prc16) << "type 41 PRC of satellite " << sat << " system " << code;
                }
                EXPECT_EQ(iod, gps ? (o & 0xFF) : (o & 0x7F)) << "type 41 IOD of satellite " << sat;
                ++same41[gps ? 0 : 2];
            }
        }
    EXPECT_GE(same41[0], 299 * 8);
    EXPECT_GE(same41[2], 299 * 5);
    EXPECT_EQ(gpsCodes.size(), 1u) << "one system code for the GPS set";
    EXPECT_GE(same41[42] + beyond41, 3 * 299);
    EXPECT_GT(same41[42], 2 * 299);
    std::printf("type 41: %ld GPS records equal type 1's, %ld GLONASS type 31's; type 42: %ld BDS records of type 41, "
                "%ld of satellites past its 22\n",
                same41[0], same41[2], same41[42], beyond41);
    std::printf("RTCM 2.3 walked / read by gpsdecode:");
    for (const auto& c : count) std::printf(" type %d %d/%d", c.first, c.second, read[c.first]);
    std::printf("; %ld type 9 corrections equal type 1's, %ld type 34 equal type 31's, %ld station positions\n", same,
                same34, stations);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(read, count) << "messages gpsdecode did not read";
    // Three satellites a message, the next three each time: over the run
    // type 9 goes round every satellite type 1 has.
    EXPECT_GE(same, 3 * 299);
    std::set<int> in1, in9;
    for (const auto& t : type1)
        for (const auto& sat : t.second) in1.insert(sat.first);
    for (const GpsdRtcm2& m : type9)
        for (const auto& sat : m.sats) in9.insert(static_cast<int>(sat.at("ident")));
    EXPECT_EQ(in9, in1);
}
