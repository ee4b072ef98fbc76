/*
 * Runs ZOLMain as a base station on a recorded RINEX session and checks the corrections it sends
 * against that same recording. SetUp loads the recording, its position and the RTKLIB tools;
 * ReplayBase starts the receiver, fixes the position, requests the logs and starts the replay, and
 * ReadAfterReplay collects the ports until they fall silent. Convbin turns the bytes back into
 * RINEX for CompareWithRecording, which takes one clock term per epoch out before it compares
 * code, phase and Doppler. Frame helpers filter or renumber RTCM 3 messages for the decoder.
 * RtcmBaseStreams shares one replay among the cases of a suite, with one port for each stream.
 */
#include "main/tests/RtcmBaseReceiverFixture.h"

#include <unistd.h>

#include <chrono>

#include "common/geoid/zol_geoid.h"
#include "common/util/zol_util.h"

namespace rtcmbase {

namespace {

// A recorded signal, the RINEX code convbin names the MSM signal it is sent
// as, and its carrier (GLONASS: by frequency number).
struct Code {
    char sys;
    const char* rinex;
    const char* sent;
    double f0_Hz;
    // Carrier step per frequency number, zero outside GLONASS. Number -4 on the first GLONASS row
    // gives 1602.0 - 4 * 0.5625 = 1599.75 MHz.
    double fk_Hz;
};
// The GPS 1C row must stay first: CompareWithRecording takes its wavelength from kCodes[0] when it
// estimates the clock term.
const Code kCodes[] = {
    {'G', "1C", "1C", 1575.42e6, 0},    {'G', "2W", "2W", 1227.60e6, 0},    {'G', "2L", "2X", 1227.60e6, 0},
    {'G', "5Q", "5Q", 1176.45e6, 0},    {'R', "1C", "1C", 1602.0e6, 0.5625e6}, {'R', "2C", "2C", 1246.0e6, 0.4375e6},
    {'E', "1C", "1C", 1575.42e6, 0},    {'E', "7Q", "7Q", 1207.14e6, 0},    {'E', "5Q", "5Q", 1176.45e6, 0},
    {'C', "2I", "2I", 1561.098e6, 0},   {'C', "7I", "7I", 1207.14e6, 0},    {'C', "6I", "6I", 1268.52e6, 0},
    // The other recordings' names of the same signals.
    {'G', "2X", "2X", 1227.60e6, 0},    {'G', "5X", "5Q", 1176.45e6, 0},    {'E', "1X", "1C", 1575.42e6, 0},
    {'E', "7X", "7Q", 1207.14e6, 0},    {'E', "5X", "5Q", 1176.45e6, 0},
    // QZSS: compared only where asked for (convbin reads no QZSS MSM; the
    // test hands it the frames under a GPS message number).
    {'J', "1C", "1C", 1575.42e6, 0},    {'J', "2L", "2X", 1227.60e6, 0},    {'J', "2X", "2X", 1227.60e6, 0},
    {'J', "5Q", "5Q", 1176.45e6, 0},    {'J', "5X", "5Q", 1176.45e6, 0},
};

// BDS geostationary satellites, which track the D2 signal types.
bool BdsGeo(char sys, int prn) { return sys == 'C' && ((prn >= 1 && prn <= 5) || (prn >= 59 && prn <= 63)); }

} // namespace

// Callers append names such as base.obs directly, so the directory has to end in a separator.
std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

// Appends to the vector without clearing it, and the frames found are there even when a stray byte
// makes the result false.
bool CutFrames(const std::string& s, std::vector<Frame>* frames, std::string* err)
{
    size_t stray = std::string::npos;
    for (const zoltest::Rtcm3Frame& f : zoltest::Rtcm3Frames(s, &stray))
        frames->push_back({f.number, std::vector<uint8_t>(f.Body(), f.Body() + f.BodyLen())});
    if (stray == std::string::npos) return true;
    *err = "byte " + std::to_string(stray) + " is not in a frame whose CRC-24Q holds";
    return false;
}

// Keeps one MSM type with the station and GLONASS bias messages, as if the others had not been
// requested. Dropping messages can take away the one that closed an epoch, so the last MSM left in
// each group is marked as closing.
std::vector<Frame> MsmAlone(const std::vector<Frame>& frames, int type)
{
    auto msm = [type](int n) { return n == 1070 + type || n == 1080 + type || n == 1090 + type || n == 1110 + type ||
                                 n == 1120 + type; };
    std::vector<Frame> keep;
    for (const Frame& f : frames)
        if (f.number == 1005 || f.number == 1020 || msm(f.number)) keep.push_back(f);
    for (size_t i = 0; i < keep.size(); ++i) {
        // An MSM closes its group when nothing follows, when a message of another kind follows, or
        // when the next one is the GPS message that opens a new epoch. For type 7, in 1077, 1087,
        // 1127, 1077 the 1127 closes because a 1077 comes next.
        const bool closing = msm(keep[i].number) && (i + 1 == keep.size() || !msm(keep[i + 1].number) ||
                                                     keep[i + 1].number == 1070 + type);
        // The multiple-message flag follows 12 bits of message number, 12 of station and 30 of
        // epoch time. Bit 54 is thus bit 6 of byte 6 counted from the top, mask 0x02; zero says
        // that no further MSM belongs to the epoch.
        if (closing) keep[i].body[6] = static_cast<uint8_t>(keep[i].body[6] & ~0x02u); // bit 54
    }
    return keep;
}

// Gives the QZSS frames the GPS number of the same MSM type, so that a decoder without QZSS MSM
// reads them. The satellites then come out as GPS, which GpsAsQzss turns back.
std::vector<Frame> QzssAsGps(const std::vector<Frame>& frames, int type)
{
    std::vector<Frame> keep;
    for (const Frame& f : frames) {
        if (f.number != 1005 && f.number != 1110 + type) continue;
        Frame g = f;
        if (f.number != 1005) {
            const int n = 1070 + type;
            // The 12-bit number fills byte 0 and the upper half of byte 1. For type 7, 1077 is
            // 0x435: byte 0 becomes 0x43 and the upper half of byte 1 becomes 5, while its lower
            // half keeps the first station bits.
            g.body[0] = static_cast<uint8_t>(n >> 4);
            g.body[1] = static_cast<uint8_t>(((n & 0xF) << 4) | (g.body[1] & 0x0F));
            g.body[6] = static_cast<uint8_t>(g.body[6] & ~0x02u); // the epoch's last MSM
            g.number = n;
        }
        keep.push_back(g);
    }
    return keep;
}

// Changes only the system letter and keeps the satellite numbers, so the keys built from letter
// and number match the QZSS satellites of the recording.
void GpsAsQzss(Rinex* r)
{
    for (RinexEpoch& e : r->epochs)
        for (RinexSat& s : e.sats)
            if (s.sys == 'G') s.sys = 'J';
}

// Rebuilds complete RTCM 3 frames from the bodies, since an edited body no longer fits its old
// CRC.
std::string Stream(const std::vector<Frame>& frames)
{
    std::string out;
    for (const Frame& f : frames) {
        // Preamble, then the length with its high byte first. The length field has 10 bits, so a
        // body may have at most 1023 bytes; a longer one would run into the reserved bits.
        std::string fr = {static_cast<char>(0xD3), static_cast<char>(f.body.size() >> 8),
                          static_cast<char>(f.body.size() & 0xFF)};
        fr.append(f.body.begin(), f.body.end());
        // The CRC-24Q covers the preamble and the length as well as the body, so it is taken
        // before its own three bytes are appended.
        const unsigned crc = crc24q_hash(0, fr.data(), static_cast<int>(fr.size()));
        fr += static_cast<char>(crc >> 16);
        fr += static_cast<char>(crc >> 8);
        fr += static_cast<char>(crc);
        out += fr;
    }
    return out;
}

// Reads a big-endian bit field; bits behind the end of the body count as zero. From the single
// byte 0xD3, position 4 and length 4 give 3. More than 64 bits would push the first ones out of
// the result.
uint64_t BodyBits(const std::vector<uint8_t>& b, size_t pos, int len)
{
    uint64_t v = 0;
    for (int i = 0; i < len; ++i, ++pos)
        v = (v << 1) | ((pos / 8 < b.size() ? b[pos / 8] >> (7 - pos % 8) : 0) & 1u);
    return v;
}

// Leaves the value untouched when the key is not found at or after pos, so a caller's default
// survives.
bool JsonNumber(const std::string& line, const std::string& key, double* v, size_t pos)
{
    // Both quotes and the colon belong to the search text, so a key that is merely part of a
    // longer one does not match. The 3 added below steps over those three characters.
    const size_t k = line.find("\"" + key + "\":", pos);
    if (k == std::string::npos) return false;
    *v = std::strtod(line.c_str() + k + key.size() + 3, nullptr);
    return true;
}

// Type, station and Z-count are required; the other numbers keep what the caller had in them when
// the line lacks them. Satellites are appended, so each line needs a fresh GpsdRtcm2.
bool ParseGpsdRtcm2(const std::string& line, GpsdRtcm2* m)
{
    // A line without its closing brace was cut short and is refused. The same check guarantees
    // that the search for a satellite's closing brace below finds one.
    if (line.size() < 20 || line.compare(0, 16, "{\"class\":\"RTCM2\"") != 0 || line.back() != '}') return false;
    double v = 0;
    if (!JsonNumber(line, "type", &v)) return false;
    m->type = static_cast<int>(v);
    if (!JsonNumber(line, "station_id", &v) || !JsonNumber(line, "zcount", &m->zcount)) return false;
    m->station = static_cast<int>(v);
    JsonNumber(line, "tom", &m->tom_us);
    if (JsonNumber(line, "f", &v)) m->f = static_cast<int>(v);
    JsonNumber(line, "x", &m->xyz[0]);
    JsonNumber(line, "y", &m->xyz[1]);
    JsonNumber(line, "z", &m->xyz[2]);
    for (size_t i = line.find("{\"ident\":"); i != std::string::npos; i = line.find("{\"ident\":", i + 1)) {
        const size_t end = line.find('}', i);
        // The lookup is confined to this satellite's own object; on the whole line, a key it lacks
        // would be taken from the next satellite.
        const std::string sat = line.substr(i, end - i);
        std::map<std::string, double> f;
        for (const char* key : {"ident", "g", "pseudorange", "carrierphase", "prc", "iod", "udre", "rrc"})
            if (JsonNumber(sat, key, &v)) f[key] = v;
        m->sats.push_back(f);
    }
    return true;
}

void RtcmBaseReceiver::SetUp()
{
    dir_ = DataDir();
    ASSERT_TRUE(std::ifstream(dir_ + "base.obs").good()) << "recording missing under " << dir_ << " (ZOL_DATA_DIR)";
    ASSERT_TRUE(std::ifstream(dir_ + "base.nav").good()) << "recording missing under " << dir_;
    std::ifstream pos(dir_ + "base_position.txt");
    ASSERT_TRUE(pos >> lat_ >> lon_ >> h_) << "base_position.txt missing under " << dir_;
    // The position file holds degrees, StGeodeticPos_t radians. The degrees are kept in lat_ and
    // lon_ for the FIX command.
    StGeodeticPos_t g{lat_ * kPi / 180.0, lon_ * kPi / 180.0, h_};
    ref_ = CCoord(g);
    // Read once for every case of the program (a case may replace its copy).
    static Rinex s_base;
    // The cache is keyed by path and remembers the outcome too: an unreadable file is not read
    // again for the next case, which fails on the same assertion.
    static std::string s_path;
    static bool s_read = false;
    if (s_path != dir_ + "base.obs") {
        s_path = dir_ + "base.obs";
        s_base = Rinex();
        s_read = ReadRinex(s_path, &s_base);
    }
    ASSERT_TRUE(s_read) << "cannot read " << dir_ << "base.obs";
    base_ = s_base;
    ASSERT_GE(base_.epochs.size(), 300u);
    convbin_ = testtools::FindTool("convbin");
    rnx2rtkp_ = testtools::FindTool("rnx2rtkp");
    ASSERT_FALSE(convbin_.empty()) << "convbin (Debian package rtklib) is not installed: run scripts/setup";
    ASSERT_FALSE(rnx2rtkp_.empty()) << "rnx2rtkp (Debian package rtklib) is not installed: run scripts/setup";
}

// COM2 comes first and is the port whose bytes are returned; the extra ports are read along with
// it and stay available through rx_. A run that could not go on gives an empty string.
std::string RtcmBaseReceiver::Run(const std::vector<std::string>& requests)
{
    std::vector<std::string> ports{"COM2"};
    ports.insert(ports.end(), extraPorts_.begin(), extraPorts_.end());
    if (!ReplayBase(rx_, &recorder_, ports, requests, [](const std::string& what) { ADD_FAILURE() << what; }))
        return "";
    return rx_.Received("COM2");
}

// Brings a base station up and replays the recording through it. Faults go to the callback, so the
// same code serves a single case and a shared run. False means that the run could not go on; after
// other faults it carries on and returns true, so the callback has to be watched as well.
bool RtcmBaseReceiver::ReplayBase(zoltest::Receiver& rx, std::unique_ptr<zoltest::Process>* recorder,
                                  const std::vector<std::string>& ports, const std::vector<std::string>& requests,
                                  const Failure& fail)
{
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    // A receiver that did not come up has nothing to replay into: the
    // replay would wait for ZOLMain on the bus for good.
    if (!rx.Start(o)) {
        fail("the receiver did not start: " + rx.Error());
        return false;
    }
    // COM2 already comes up with the receiver through bCom2, so only the other ports are added
    // here.
    for (const std::string& port : ports)
        if (port != "COM2" && !rx.AddPort(port)) {
            fail("port " + port + " did not start: " + rx.Error());
            return false;
        }
    // The board's RINEX recorder also takes FIX; a sink stands in for it.
    *recorder = std::make_unique<zoltest::Process>(
        std::vector<std::string>{"zolbus", "recv", "RINEX", "--timeout", "900000"});
    if (!zoltest::WaitOnBus({"RINEX"})) fail("the RINEX stand-in did not come up");
    // FIX POSITION takes the height above the geoid.
    if (CanGetUndulationData() != 1) fail("no geoid grid (VELMARO_DATA_NAME; ctest sets it to ZOL_GEOID_GRID, scripts/setup installs it)");
    char fix[160];
    // The file's height is above the ellipsoid, so the undulation is taken off: 60 m with an
    // undulation of 10 m is typed as 50 m. Nine decimals of a degree round the position by at most
    // about 0.06 mm on the ground, inside the 0.1 mm asked of message 1005.
    std::snprintf(fix, sizeof fix, "FIX POSITION %.9f %.9f %.6f", lat_, lon_,
                  h_ - static_cast<double>(GetUndulation(lat_, lon_)));
    std::vector<std::string> all{fix};
    all.insert(all.end(), requests.begin(), requests.end());
    for (const std::string& r : all) {
        if (!rx.Type(r)) fail("cannot type " + r);
        const std::string ok = "$command," + r + ",response: OK";
        // Each command must be answered before the next is typed, so the position is accepted
        // before the first log is requested, and all requests stand before the first epoch is
        // replayed.
        if (rx.ReadUntil(ok, zoltest::kFaultOnlyMs).find(ok) == std::string::npos) fail("no OK for " + r + ": " + rx.Received());
    }
    // Whatever came in during the set-up is dropped, so that the streams start with the replay.
    // The case's hook runs after this, and output it causes counts as part of the stream.
    for (const std::string& port : ports) rx.Clear(port);
    if (beforeReplay_) beforeReplay_();
    std::vector<std::string> replay{"--rinex", obs_.empty() ? dir_ + "base.obs" : obs_,
                                    nav_.empty() ? dir_ + "base.nav" : nav_, "--pace", "max"};
    replay.insert(replay.end(), replayExtra_.begin(), replayExtra_.end());
    if (!rx.StartReplay(replay)) {
        fail(rx.Error());
        return false;
    }
    ReadAfterReplay(rx, ports, fail);
    return true;
}

// Reads the ports of rx_ to their end once more, for a case that has started a further replay
// itself. Nothing is started here.
std::string RtcmBaseReceiver::AfterReplay()
{
    std::vector<std::string> ports{"COM2"};
    ports.insert(ports.end(), extraPorts_.begin(), extraPorts_.end());
    ReadAfterReplay(rx_, ports, [](const std::string& what) { ADD_FAILURE() << what; });
    return rx_.Received("COM2");
}

void RtcmBaseReceiver::ReadAfterReplay(zoltest::Receiver& rx, const std::vector<std::string>& ports,
                                       const Failure& fail)
{
    // The ports are read while the replay runs, as a client of the port
    // reads its stream. Left unread for the whole replay, a port's
    // connection sat at a zero window for tens of seconds with the rest of
    // the stream queued in the port; on a loaded machine that rest then at
    // times came only after a silence longer than the quiet wait below,
    // which took it for the end and cut the stream inside a message.
    std::string replayOut, line;
    // Upper limit for the replay, so that a replay that hangs ends in a reported failure instead
    // of blocking the test program.
    const auto replayEnd = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (rx.ReplayProcess()->Wait(0) == -1 && std::chrono::steady_clock::now() < replayEnd) {
        // The awaited text is not expected in a stream, so the call serves to read the port for
        // its 50 ms.
        for (const std::string& port : ports) rx.ReadUntil("\x01never\x02", 50, port);
        while (rx.ReplayProcess()->ReadLine(&line, 1)) replayOut += line + "\n";
    }
    replayOut += rx.ReplayProcess()->ReadAll(5000);
    const int rc = rx.ReplayProcess()->Wait(5000);
    if (rc != 0) fail("the replay ended with " + std::to_string(rc) + ": " + replayOut);
    if (rx.MainProcess()->Wait(0) != -1) fail("ZOLMain ended: " + rx.MainProcess()->ReadAll(1000));
    size_t last = 0;
    int quiet = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // The end is taken as ten rounds in a row in which the total over the ports did not grow; one
    // new byte starts the count again. A single port gives 10 * 500 ms = 5 s of silence, ten ports
    // 10 * (500 + 9 * 100) ms = 14 s.
    while (quiet < 10 && std::chrono::steady_clock::now() < end) {
        size_t n = 0;
        for (size_t i = 0; i < ports.size(); ++i) n += rx.ReadUntil("\x01never\x02", i == 0 ? 500 : 100, ports[i]).size();
        quiet = n == last ? quiet + 1 : 0;
        last = n;
    }
    // Output cut off here would look like a message broken on the wire.
    if (quiet < 10) fail("the ports were still sending 90 s after the replay ended (" + std::to_string(last) + " bytes)");
    for (const std::string& port : ports) {
        if (!rx.Closed(port)) continue;
        // What the port said about it in the system log.
        std::string said;
        std::istringstream log(testtools::ReadFile(rx.SysLogPath()));
        for (std::string line; std::getline(log, line);)
            if (line.find(port + ": ") != std::string::npos) said += "\n  " + line;
        fail(port + " ended the test's connection after " + std::to_string(rx.Received(port).size()) +
             " bytes; its system-log lines:" + said);
    }
}

// Has RTKLIB decode the stream and reads the RINEX file it writes. The name tells the temporary
// files of several calls in one case apart.
bool RtcmBaseReceiver::Convbin(const std::string& stream, const std::string& name, Rinex* out, std::string* err,
                               const std::string& format)
{
    {
        // The block closes the file, and so writes it out completely, before convbin opens it.
        std::ofstream f(tmp_.File(name + ".rtcm3"), std::ios::binary);
        f.write(stream.data(), static_cast<std::streamsize>(stream.size()));
    }
    const RinexEpoch& first = base_.epochs.front();
    char day[32], when[32];
    // The messages carry no full date, so convbin gets the first recorded epoch as the approximate
    // time from which it resolves the week.
    std::snprintf(day, sizeof day, "%04d/%02d/%02d", first.y, first.mo, first.d);
    std::snprintf(when, sizeof when, "%02d:%02d:%02d", first.h, first.mi, static_cast<int>(first.s));
    std::string log;
    const int rc = zoltest::RunProgram({convbin_, "-r", format, "-od", "-os", "-tr", day, when, "-o",
                                        tmp_.File(name + ".obs"), tmp_.File(name + ".rtcm3")},
                                       &log, 120000);
    if (rc != 0) {
        *err = "convbin failed (" + std::to_string(rc) + "): " + log;
        return false;
    }
    if (!ReadRinex(tmp_.File(name + ".obs"), out)) {
        *err = "convbin wrote no RINEX: " + log;
        return false;
    }
    return true;
}

// Compares each signal the recording holds with the decoded one. The receiver takes its clock
// offset out of the observations, so the two differ by one term K per epoch. An empty clock map is
// filled with the estimates; a filled one is used as it stands, which holds a second stream to the
// terms of the first.
void RtcmBaseReceiver::CompareWithRecording(const Rinex& ours, const Resolution& res, bool doppler,
                                            std::map<long long, double>* clock)
{
    // Taken before the loop, because the map is no longer empty after the first epoch.
    const bool estimate = clock->empty();
    std::map<long long, const RinexEpoch*> byTime;
    auto key = [](const RinexEpoch& e) {
        int week = 0;
        uint32_t ms = 0;
        GpsTime(e, &week, &ms);
        // Milliseconds counted through the weeks, so that keys stay in order across a week change
        // and neighbours one second apart differ by 1000.
        return week * 604800000LL + ms;
    };
    for (const RinexEpoch& e : base_.epochs) byTime[key(e)] = &e;
    EXPECT_GE(ours.epochs.size(), base_.epochs.size() - 2) << "epochs the stream lost";
    long compared = 0, missing = 0, missingGeo = 0, clockSet = 0, jumps = 0;
    std::map<std::string, long long> wholeCycles;
    std::map<std::string, long> missingBy;
    double worstCode = 0, worstPhase = 0, worstDoppler = 0;
    struct Drift {
        double mps, lam;
        std::string what;
    };
    std::vector<Drift> drifts;
    std::map<long long, double> drift;
    for (const RinexEpoch& oe : ours.epochs) {
        auto be = byTime.find(key(oe));
        ASSERT_NE(be, byTime.end()) << "an epoch the recording does not have";
        std::map<std::string, const RinexSat*> got;
        for (const RinexSat& s : oe.sats) got[std::string(1, s.sys) + std::to_string(s.prn)] = &s;
        auto lambda = [&](const Code& c, int prn) {
            const int k = c.sys == 'R' ? base_.gloFreq.at(prn) : 0;
            return kC / (c.f0_Hz + c.fk_Hz * k);
        };
        // The clock term of the epoch, from the first comparison.
        std::vector<double> ks;
        for (const RinexSat& s : be->second->sats) {
            auto it = got.find(std::string(1, s.sys) + std::to_string(s.prn));
            if (s.sys != 'G' || it == got.end() || !s.val.count("C1C") || !s.val.count("D1C") ||
                !it->second->val.count("C1C"))
                continue;
            const double rate = -s.val.at("D1C") * lambda(kCodes[0], s.prn);
            // Solves sent = recorded - K + K / c * rate for K. With a difference of 29979 m (0.1
            // ms) and a rate of 600 m/s the divisor is 1 - 0.000002, which moves K by 0.06 m.
            ks.push_back((s.val.at("C1C") - it->second->val.at("C1C")) / (1.0 - rate / kC));
        }
        if (estimate) {
            ASSERT_GE(ks.size(), 4u) << "GPS L1 codes of epoch " << key(oe);
            // The median keeps a few bad codes from shifting the term for every signal of the
            // epoch. With eight values, index 4 picks the fifth smallest.
            std::nth_element(ks.begin(), ks.begin() + static_cast<long>(ks.size() / 2), ks.end());
            (*clock)[key(oe)] = ks[ks.size() / 2];
        }
        ASSERT_TRUE(clock->count(key(oe))) << "no clock term for epoch " << key(oe);
        const double K = clock->at(key(oe));
        EXPECT_LT(std::fabs(K), 1e-3 * kC) << "clock term of epoch " << key(oe);
        if (std::fabs(K) > 1.0) ++clockSet;
        for (const RinexSat& s : be->second->sats) {
            auto it = got.find(std::string(1, s.sys) + std::to_string(s.prn));
            for (const Code& c : kCodes) {
                // An empty systems_ admits every system but QZSS, which has to be named.
                if (c.sys != s.sys || (!systems_.empty() && systems_.find(c.sys) == std::string::npos)) continue;
                // The receiver numbers QZSS PRN 193-197 only (J01-J05).
                if (c.sys == 'J' && (systems_.find('J') == std::string::npos || s.prn > 5)) continue;
                if (!codes_.empty() && codes_.find(std::string(1, c.sys) + c.rinex) == std::string::npos) continue;
                const std::string b = c.rinex;
                const auto alias = sentAs_.find(std::string(1, c.sys) + c.rinex);
                // A case's own alias goes before the table, for streams that name a signal
                // differently from the MSM.
                const std::string o = alias != sentAs_.end() ? alias->second : c.sent;
                if (!s.val.count("C" + b) || !s.val.count("L" + b) || !s.val.count("D" + b)) continue;
                if (it == got.end() || !it->second->val.count("C" + o) || !it->second->val.count("L" + o)) {
                    // Where the stream carries one signal of a group, the absence of the others is
                    // no loss.
                    if (it != got.end() && OtherOfGroupSent(c.sys, b, *it->second)) continue;
                    ++missing;
                    ++missingBy[std::string(1, s.sys) + " " + b];
                    if (BdsGeo(s.sys, s.prn)) ++missingGeo;
                    continue;
                }
                const RinexSat& q = *it->second;
                const double lam = lambda(c, s.prn);
                const double rate = -s.val.at("D" + b) * lam;
                // Taking out K also moves the measuring moment by K / c seconds, during which the
                // range changes by its rate. For K = 299792.458 m (1 ms) and 500 m/s the shift is
                // -299792.458 + 0.5 m.
                const double shift = -K + K / kC * rate;
                EXPECT_NEAR(q.val.at("C" + o), s.val.at("C" + b) + shift, res.code_m)
                    << s.sys << s.prn << " C" << b << " epoch " << key(oe);
                worstCode = std::max(worstCode, std::fabs(q.val.at("C" + o) - s.val.at("C" + b) - shift));
                // Whole cycles apart: the phase is aligned to the code at lock start.
                const double dl = q.val.at("L" + o) - (s.val.at("L" + b) + shift / lam);
                // Only the fraction counts: a difference of 1234.002 cycles passes as 0.002. The
                // whole part is followed separately below.
                EXPECT_NEAR(dl - std::round(dl), 0.0, res.phase_cyc) << s.sys << s.prn << " L" << b;
                // The whole cycles between the two stay as they were set at
                // lock start: a jump is a slip the stream did not have.
                const std::string sig = std::string(1, s.sys) + std::to_string(s.prn) + " L" + b;
                const auto was = wholeCycles.find(sig);
                if (was != wholeCycles.end() && was->second != std::llround(dl)) {
                    ++jumps;
                    const auto lli = q.lli.find("L" + o);
                    // Bit 0 of the RINEX loss-of-lock indicator announces a slip; a jump without
                    // it would mislead a rover into keeping its ambiguity.
                    if (lli == q.lli.end() || (lli->second & 1) == 0)
                        ADD_FAILURE() << "whole cycles of " << sig << " moved by " << std::llround(dl) - was->second
                                      << " at " << key(oe) << " with no loss of lock";
                }
                // The new count becomes the reference even after a jump, so one slip is reported
                // once and not again at each later epoch.
                wholeCycles[sig] = std::llround(dl);
                worstPhase = std::max(worstPhase, std::fabs(dl - std::round(dl)));
                if (doppler) {
                    EXPECT_TRUE(q.val.count("D" + o)) << s.sys << s.prn << " D" << o;
                    if (q.val.count("D" + o))
                        drifts.push_back({(q.val.at("D" + o) - s.val.at("D" + b)) * lam, lam,
                                          std::string(1, s.sys) + std::to_string(s.prn) + " D" + b});
                }
                ++compared;
            }
        }
        // The Doppler is that of the phase sent: the recorded one less the
        // drift of the clock term, one value per epoch for every signal.
        if (!drifts.empty()) {
            std::vector<double> v;
            for (const auto& d : drifts) v.push_back(d.mps);
            std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
            // Differences are gathered in m/s because the clock drift is the same there for every
            // carrier, while in Hz it depends on the wavelength. They are divided by the
            // wavelength again below, as the tolerance is in Hz.
            const double kdot = v[v.size() / 2];
            for (const auto& d : drifts) {
                EXPECT_NEAR(d.mps / d.lam, kdot / d.lam, res.doppler_Hz) << d.what << " epoch " << key(oe);
                worstDoppler = std::max(worstDoppler, std::fabs((d.mps - kdot) / d.lam));
            }
            drift[key(oe)] = kdot;
            // Emptied for the next epoch; a value left over would mix two drifts in one median.
            drifts.clear();
        }
    }
    // ... and that drift is the rate of the clock term the phases lost.
    long rates = 0;
    double worstRate = 0;
    for (const auto& d : drift) {
        // Central difference over the epochs one second before and after: terms of 100 m and 104 m
        // give 2 m/s. Epochs without both neighbours, such as the first and the last, are skipped.
        auto a = clock->find(d.first - 1000), b = clock->find(d.first + 1000);
        if (a == clock->end() || b == clock->end()) continue;
        EXPECT_NEAR(d.second, (b->second - a->second) / 2.0, 2.0) << "clock drift of epoch " << d.first;
        worstRate = std::max(worstRate, std::fabs(d.second - (b->second - a->second) / 2.0));
        ++rates;
    }
    if (doppler) std::printf("clock drift in %ld epochs, at most %.3f m/s from the rate of K\n", rates, worstRate);
    if (doppler) {
        // Without this a stream whose epochs have no neighbours would pass with no rate checked at
        // all.
        EXPECT_GT(rates, static_cast<long>(ours.epochs.size()) / 2) << "epochs with a clock drift";
    }
    std::printf("compared %ld signals, %ld missing, clock term set in %ld of %zu epochs; largest difference: code "
                "%.4f m, phase %.4f cycle, Doppler %.4f Hz; %ld whole-cycle jumps (each must carry a loss of lock)\n",
                compared, missing, clockSet, ours.epochs.size(), worstCode, worstPhase, worstDoppler, jumps);
    EXPECT_GT(compared, minCompared_);
    // Fewer than one in a hundred may be lost: with 50000 compared signals, 499 missing ones pass
    // and 500 fail.
    EXPECT_LT(missing, compared / 100) << "signals the stream lost";
    for (const auto& m : missingBy) std::printf("  missing %s: %ld\n", m.first.c_str(), m.second);
    // The geostationary BDS satellites (C01-C05, C59-C63) track the D2
    // signal types; the MSM carry them as B1I, B2I and B3I.
    EXPECT_EQ(missingGeo, 0) << "signals of geostationary BDS satellites the stream lost";
    // Counts the epochs whose term exceeds 1 m. Were K near zero throughout, the comparison would
    // say nothing about the clock correction.
    EXPECT_GT(clockSet, static_cast<long>(ours.epochs.size()) / 2) << "the clock term was never estimated";
    // The station position of 1005, within 0.1 mm.
    EXPECT_NEAR(ours.approx[0], ref_.dX, 1e-4);
    EXPECT_NEAR(ours.approx[1], ref_.dY, 1e-4);
    EXPECT_NEAR(ours.approx[2], ref_.dZ, 1e-4);
}

// Replaces the recording that SetUp chose, so it must be called after SetUp and before the run.
// The position comes in Earth-centred coordinates and is turned back into degrees and ellipsoidal
// height, from which the FIX command is made.
void RtcmBaseReceiver::UseRecording(const std::string& obs, const std::string& nav, double x, double y, double z)
{
    obs_ = obs;
    nav_ = nav;
    ASSERT_TRUE(std::ifstream(obs).good()) << "recording missing: " << obs << " (ZOL_DATA_DIR)";
    ASSERT_TRUE(std::ifstream(nav).good()) << "recording missing: " << nav;
    ref_ = CCoord(x, y, z);
    const StGeodeticPos_t g = ref_.ToGeodetic();
    lat_ = g.dLat * 180.0 / kPi;
    lon_ = g.dLon * 180.0 / kPi;
    h_ = g.dHeight;
    base_ = Rinex();
    ASSERT_TRUE(ReadRinex(obs, &base_)) << "cannot read " << obs;
}

// Tells whether a missing signal is excused because another of the same system in oneOf_ was sent.
// With G2W and G2L in the set, a missing G2W is excused when the satellite has a code under the
// name of G2L, taken from sentAs_ or else 2L.
bool RtcmBaseReceiver::OtherOfGroupSent(char sys, const std::string& rinex, const RinexSat& q) const
{
    const std::string me = std::string(1, sys) + rinex;
    if (oneOf_.count(me) == 0) return false;
    for (const std::string& other : oneOf_) {
        if (other == me || other[0] != sys) continue;
        const auto alias = sentAs_.find(other);
        const std::string o = alias != sentAs_.end() ? alias->second : other.substr(1);
        if (q.val.count("C" + o)) return true;
    }
    return false;
}

std::string RtcmBaseReceiver::SaveStream(const std::string& stream, const std::string& file)
{
    const std::string path = tmp_.File(file);
    std::ofstream f(path, std::ios::binary);
    f.write(stream.data(), static_cast<std::streamsize>(stream.size()));
    return path;
}

// Writes the bytes to the working directory and not to the temporary one. The process number in
// the name keeps test programs running side by side from overwriting each other. The result begins
// with a semicolon, ready to be appended to a failure message.
std::string RtcmBaseReceiver::KeepFailedStream(const std::string& stream, const std::string& name)
{
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string file = std::string(t != nullptr ? t->test_suite_name() : "test") + "." +
                             (t != nullptr ? t->name() : "case") + "." + name + "." + std::to_string(getpid()) +
                             ".failed";
    char cwd[4096];
    const std::string path = (getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string(".")) + "/" + file;
    std::ofstream f(path, std::ios::binary);
    f.write(stream.data(), static_cast<std::streamsize>(stream.size()));
    return f.good() ? "; the " + std::to_string(stream.size()) + " bytes read are kept in " + path
                    : "; the bytes read could not be kept in " + path;
}

int GpsdecodeJson(const std::string& gpsdecode, const std::string& path, std::string* json)
{
    // A shell is needed because gpsdecode reads its standard input. Program and path are passed as
    // arguments and quoted as $0 and $1, so spaces in them do no harm, and exec makes the exit
    // code that of gpsdecode.
    return zoltest::RunProgram({"/bin/sh", "-c", "exec \"$0\" -j < \"$1\"", gpsdecode, path}, json, 120000);
}

// The pointers lead into base_, so the map is void once the recording is replaced, as UseRecording
// does.
std::map<long long, const RinexEpoch*> RtcmBaseReceiver::BaseEpochsByTime() const
{
    std::map<long long, const RinexEpoch*> byTime;
    for (const RinexEpoch& e : base_.epochs) {
        int week = 0;
        uint32_t ms = 0;
        GpsTime(e, &week, &ms);
        byTime[week * 604800000LL + ms] = &e;
    }
    return byTime;
}

namespace {

// The streams of the shared runs: the suite whose run carries it, its name,
// and its logs, each typed on COM1 as "LOG <port> " + log, or as given with
// the port put for "{port}" (a command that names its port).
struct SharedStream {
    const char* suite;
    const char* name;
    std::vector<std::string> logs;
};

// Five requests per type, one for each system: types 4 to 7 give 20, starting with 1074, 1084,
// 1094, 1114 and 1124.
std::vector<std::string> MsmLogs(int firstType, int lastType)
{
    std::vector<std::string> logs;
    for (int type = firstType; type <= lastType; ++type)
        for (int base : {1070, 1080, 1090, 1110, 1120})
            logs.push_back("RTCM" + std::to_string(base + type) + " ONTIME 1");
    return logs;
}

// The first list is taken by value and returned with the others appended in their order, so
// station messages stay in front.
template <typename... Lists>
std::vector<std::string> Join(std::vector<std::string> first, const Lists&... more)
{
    (first.insert(first.end(), more.begin(), more.end()), ...);
    return first;
}

const std::vector<SharedStream>& SharedStreams()
{
    // The order of the rows matters: the rows of a suite get the ports of kStreamPorts in turn, so
    // igmas33, the fifth of its suite, goes to ICOM3. A suite can have no more rows than there are
    // ports.
    static const std::vector<SharedStream> kStreams = {
        {"RtcmMsmStreams", "msm",
         {"RTCM1005 ONTIME 10", "RTCM1020 ONTIME 10", "RTCM1077 ONTIME 1", "RTCM1087 ONTIME 1", "RTCM1097 ONTIME 1",
          "RTCM1127 ONTIME 1", "RTCM1074 ONTIME 1", "RTCM1084 ONTIME 1", "RTCM1094 ONTIME 1", "RTCM1124 ONTIME 1"}},
        {"RtcmMsmStreams", "msm4to7", Join({"RTCM1005 ONTIME 10", "RTCM1020 ONTIME 10"}, MsmLogs(4, 7))},
        {"RtcmMsmStreams", "qzss",
         {"RTCM1005 ONTIME 10", "RTCM1077 ONTIME 1", "RTCM1114 ONTIME 1", "RTCM1115 ONTIME 1", "RTCM1116 ONTIME 1",
          "RTCM1117 ONTIME 1"}},
        {"RtcmMsmStreams", "msm1to4", Join({"RTCM1005 ONTIME 10"}, MsmLogs(1, 4))},
        {"RtcmLegacyStreams", "legacy",
         {"RTCM1005 ONTIME 10", "RTCM1004 ONTIME 1", "RTCM1012 ONTIME 1", "RTCM1077 ONTIME 1", "RTCM1087 ONTIME 1",
          "RTCM1097 ONTIME 1", "RTCM1127 ONTIME 1", "RTCM1020 ONTIME 10"}},
        {"RtcmLegacyStreams", "legacy-station",
         {"RTCM1005 ONTIME 10", "RTCM1006 ONTIME 10", "RTCM1007 ONTIME 10", "RTCM1013 ONTIME 10", "RTCM1033 ONTIME 10",
          "RTCM1020 ONTIME 10", "RTCM1001 ONTIME 1", "RTCM1002 ONTIME 1", "RTCM1003 ONTIME 1", "RTCM1004 ONTIME 1",
          "RTCM1009 ONTIME 1", "RTCM1010 ONTIME 1", "RTCM1011 ONTIME 1", "RTCM1012 ONTIME 1", "RTCM1077 ONTIME 1"}},
        {"RtcmLegacyStreams", "rtcm4011", {"RTCM4011 ONTIME 10"}},
        {"RtcmLegacyStreams", "rtcm1020b", {"RTCM1020B ONTIME 10"}},
        {"RtcmLegacyStreams", "igmas33", {"IGMAS33 ONTIME 10"}},
        {"RtcmLegacyStreams", "igmas34", {"IGMAS34 ONTIME 10"}},
        {"RtcmLegacyStreams", "rtcm1033", {"RTCM1033 ONTIME 10", "RTCM1005 ONTIME 10", "RTCM1077 ONTIME 1"}},
        {"RtcmLegacyStreams", "basestation", {"BASESTATIONB {port} 1"}},
        {"RtcmLegacyStreams", "cmr", {"CMRREF ONTIME 10", "CMROBS ONTIME 1", "CMRGLOOBS ONTIME 1", "CMRBD2OBS ONTIME 1"}},
        {"Rtcm2Streams", "rtcm23", {"RTCM1 ONTIME 1", "RTCM3 ONTIME 10", "RTCM1819 ONTIME 1"}},
        {"Rtcm2Streams", "rtcm23-corrections",
         {"RTCM1 ONTIME 1", "RTCM3 ONTIME 10", "RTCM9 ONTIME 1", "RTCM31 ONTIME 1", "RTCM32 ONTIME 10",
          "RTCM34 ONTIME 1", "RTCM41 ONTIME 1", "RTCM42 ONTIME 1"}},
    };
    return kStreams;
}

// Settings typed before a run's logs.
std::vector<std::string> SharedSettings(const std::string& suite)
{
    // gpsdecode 3.22 does not find the first RTCM 2.3 message of a stream
    // whose station identifier is a multiple of 64 (0 among them).
    if (suite == "Rtcm2Streams") return {"DGPSTXID RTCMV3 205"};
    return {};
}

// The ports a run's streams go to, in the table's order.
const char* const kStreamPorts[] = {"COM2",  "COM3",  "ICOM1", "ICOM2", "ICOM3",
                                    "ICOM4", "ICOM5", "ICOM6", "ICOM7", "ICOM8"};

// One run of a suite of shared streams: its receiver, what each stream
// carried, and what went wrong in it.
struct SharedRun {
    zoltest::Receiver rx;
    // Declared after the receiver and therefore destroyed before it.
    std::unique_ptr<zoltest::Process> recorder;
    std::map<std::string, std::string> streams;
    // Kept with the run, since the case that caused the replay is not the only one that depends on
    // it.
    std::vector<std::string> problems;
};

std::map<std::string, std::unique_ptr<SharedRun>>& SharedRuns()
{
    static std::map<std::string, std::unique_ptr<SharedRun>> runs;
    return runs;
}

} // namespace

void RtcmBaseStreams::TearDownTestSuite()
{
    // The processes of every run end here, not at the program's end.
    SharedRuns().clear();
}

// Returns what one stream carried. The first call in a suite replays the recording for all of that
// suite's streams at once, and later calls take the stored bytes, so a suite pays for one replay.
std::string RtcmBaseStreams::Carried(const std::string& name)
{
    const std::string suite = ::testing::UnitTest::GetInstance()->current_test_suite()->name();
    const auto& table = SharedStreams();
    // The suite comes from the running test, so asking for another suite's stream fails here
    // instead of starting a second run.
    const auto row = std::find_if(table.begin(), table.end(), [&](const SharedStream& s) { return s.name == name; });
    if (row == table.end() || row->suite != suite) {
        ADD_FAILURE() << "the stream " << name << " is not one of the run of " << suite;
        return "";
    }
    std::unique_ptr<SharedRun>& run = SharedRuns()[suite];
    if (run == nullptr) {
        // Stored before the replay starts, so a run that fails is not tried again by each
        // following case.
        run = std::make_unique<SharedRun>();
        std::vector<std::string> ports, requests = SharedSettings(suite);
        for (const SharedStream& s : table) {
            if (s.suite != suite) continue;
            if (ports.size() == std::size(kStreamPorts)) {
                run->problems.push_back(std::string("more streams in the run of ") + suite + " than ports");
                break;
            }
            const std::string port = kStreamPorts[ports.size()];
            ports.push_back(port);
            for (const std::string& log : s.logs) {
                // The placeholder is 6 characters long. The basestation stream, eighth of its
                // suite, becomes BASESTATIONB ICOM6 1, while a plain log is given LOG and the port
                // in front.
                const size_t at = log.find("{port}");
                requests.push_back(at == std::string::npos ? "LOG " + port + " " + log
                                                            : log.substr(0, at) + port + log.substr(at + 6));
            }
        }
        std::vector<std::string>& problems = run->problems;
        // The table is walked in the same order as when the ports were handed out, and k moves on
        // only at rows of this suite, so each name meets its own port.
        if (problems.empty() &&
            ReplayBase(run->rx, &run->recorder, ports, requests,
                       [&problems](const std::string& what) { problems.push_back(what); }))
            for (size_t i = 0, k = 0; i < table.size(); ++i)
                if (table[i].suite == suite) run->streams[table[i].name] = run->rx.Received(ports[k++]);
    }
    // Each case that asks for a stream reports the faults of the run, so none passes on output
    // from a broken one.
    for (const std::string& p : run->problems) ADD_FAILURE() << "in the shared run of " << suite << ": " << p;
    // After a failed run the name has no entry yet, and the lookup yields an empty string.
    return run->streams[name];
}

// Where OnDecoded puts its epochs, as its signature has no room for a target. A test points it at
// a vector that must outlive the decoding; with null the epochs are dropped.
std::vector<StBaseObsEpoch_t>* g_decoded = nullptr;
void OnDecoded(StBaseObsEpoch_t* e)
{
    // Stores a copy, so the collected epochs do not depend on what becomes of the caller's record.
    if (g_decoded != nullptr && e != nullptr) g_decoded->push_back(*e);
}

} // namespace rtcmbase
