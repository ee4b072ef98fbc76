// End to end, MSM: the base's RTCM 3 MSM streams of every system read back
// by convbin (MSM4 to MSM7, QZSS under the GPS numbers, a second recording,
// a base whose clock is not steered) and by our own decoder, MSM1 to MSM3
// against MSM4 bit for bit, and a peer's rover fixed on the stream.
#include "main/tests/RtcmBaseReceiverFixture.h"

using namespace rtcmbase;

namespace {

// The surveyed rover of the static pair's folder, ECEF (m); false when missing.
bool SurveyedRover(const std::string& dir, double xyz[3])
{
    double lat = 0, lon = 0, h = 0;
    std::ifstream p(dir + "rover_position.txt");
    if (!(p >> lat >> lon >> h)) return false;
    StGeodeticPos_t g{lat * kPi / 180.0, lon * kPi / 180.0, h};
    const CCoord c(g);
    xyz[0] = c.dX;
    xyz[1] = c.dY;
    xyz[2] = c.dZ;
    return true;
}

} // namespace

TEST_F(RtcmMsmStreams, MsmStreamsThroughConvbinOurDecoderAndRtk)
{
    const std::string s = Carried("msm");
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    std::map<int, int> count;
    for (const Frame& f : frames) ++count[f.number];
    // 1005 every ten seconds, and once more when the position was fixed.
    EXPECT_GE(count[1005], 30);
    EXPECT_LE(count[1005], 32);
    // The receiver may take the first epoch before its time is fine.
    for (int n : {1074, 1077, 1084, 1087, 1094, 1097, 1124, 1127}) EXPECT_GE(count[n], 299) << n;
    // GLONASS ephemerides (which MSM4 needs for the GLONASS wavelengths).
    EXPECT_GE(count[1020], 30);
    EXPECT_EQ(count.size(), 10u);

    // MSM7 first: it gives the clock term of each epoch.
    const std::vector<Frame> msm7 = MsmAlone(frames, 7);
    Rinex ours;
    ASSERT_TRUE(Convbin(Stream(msm7), "msm7", &ours, &err)) << err;
    std::map<long long, double> clock;
    CompareWithRecording(ours, {0.002, 0.003, 0.003}, true, &clock);
    // MSM4: code in 2^-24 ms, phase in 2^-29 ms, no Doppler; the clock terms
    // are those the MSM7 comparison found.
    {
        SCOPED_TRACE("MSM4");
        Rinex msm4;
        ASSERT_TRUE(Convbin(Stream(MsmAlone(frames, 4)), "msm4", &msm4, &err)) << err;
        CompareWithRecording(msm4, {0.0105, 0.0045, 0}, false, &clock);
    }

    // Our own decoder gives what convbin gives.
    {
        std::vector<StBaseObsEpoch_t> decoded;
        g_decoded = &decoded;
        auto dec = std::make_unique<RTCMDecoder>();
        dec->m_pfnBaseEpoch = OnDecoded;
        int week = 0;
        uint32_t ms = 0;
        GpsTime(base_.epochs.front(), &week, &ms);
        for (const Frame& f : msm7) {
            if (f.number == 1077 && f.body.size() > 7) {
                const uint32_t tow = (static_cast<uint32_t>(f.body[3]) << 22) | (f.body[4] << 14) | (f.body[5] << 6) |
                                     (f.body[6] >> 2);
                dec->m_stRoverTime = GPSTime(week, tow * 0.001);
            }
            std::vector<uint8_t> b(ZOL_RTCM_FRAME_HEADER_SIZE + f.body.size());
            const uint32_t kind = ERtcmFrameKind_RTCM30;
            const uint16_t num = static_cast<uint16_t>(f.number), n = static_cast<uint16_t>(f.body.size());
            std::memcpy(b.data(), &kind, 4);
            std::memcpy(b.data() + 4, &num, 2);
            std::memcpy(b.data() + 6, &n, 2);
            std::memcpy(b.data() + 8, f.body.data(), f.body.size());
            dec->DecodeFrame(reinterpret_cast<const StRtcmFrame_t*>(b.data()), static_cast<int>(b.size()));
        }
        g_decoded = nullptr;
        // Our decoder takes observations from the first station message on
        // (every 10 s; the first epoch may come before the time is fine).
        ASSERT_GE(decoded.size(), ours.epochs.size() - 11) << "epochs our decoder assembled";
        std::map<long long, const RinexEpoch*> byTime;
        for (const RinexEpoch& e : ours.epochs) {
            int w = 0;
            uint32_t m = 0;
            GpsTime(e, &w, &m);
            byTime[m] = &e;
        }
        long matched = 0;
        for (const StBaseObsEpoch_t& e : decoded) {
            auto it = byTime.find(std::llround(e.dSecOfWeek * 1000.0));
            if (it == byTime.end()) continue;
            for (uint32_t i = 0; i < e.uiObsCount; ++i) {
                const StRangeObs_t& o = e.astObs[i];
                const int q = o.usSatIndex;
                if (((o.uiTrackStatus >> 21) & 31u) != 0) continue; // the first signal of each system
                char sys = 0;
                int prn = 0;
                if (q >= 1 && q <= 32) sys = 'G', prn = q;
                else if (q >= 38 && q <= 61) sys = 'R', prn = q - 37;
                else if (q >= 161 && q <= 223) sys = 'C', prn = q - 160;
                else continue;
                const std::string code = sys == 'C' ? "2I" : "1C";
                for (const RinexSat& r : it->second->sats) {
                    if (r.sys != sys || r.prn != prn || !r.val.count("C" + code)) continue;
                    EXPECT_NEAR(o.dPsr, r.val.at("C" + code), 0.0015) << sys << prn;
                    EXPECT_NEAR(-o.fDoppler, r.val.at("D" + code), 0.003) << sys << prn;
                    ++matched;
                }
            }
        }
        EXPECT_GT(matched, 5000) << "first signals our decoder and convbin both gave";
    }

    // RTK: the recorded rover against the base that convbin made from the stream.
    {
        std::ofstream conf(tmp_.File("rtk.conf"));
        conf << kRtkKinematicConf;
    }
    std::string log;
    ASSERT_EQ(zoltest::RunProgram({rnx2rtkp_, "-k", tmp_.File("rtk.conf"), "-o", tmp_.File("rtk.pos"),
                                   dir_ + "rover.obs", tmp_.File("msm7.obs"), dir_ + "base.nav"},
                                  &log, 240000),
              0)
        << log;
    double want[3] = {0, 0, 0};
    ASSERT_TRUE(SurveyedRover(dir_, want)) << "rover_position.txt missing under " << dir_;
    long epochs = 0, good = 0;
    CountFixedNear(tmp_.File("rtk.pos"), want, 0.02, &epochs, &good);
    std::printf("rnx2rtkp: %ld of %ld epochs fixed within 2 cm\n", good, epochs);
    ASSERT_GT(epochs, 250) << "rnx2rtkp gave too few solutions";
    EXPECT_GE(static_cast<double>(good) / static_cast<double>(epochs), 0.95) << good << " of " << epochs;
}

// MSM4 to MSM7 of GPS, GLONASS, Galileo, QZSS and BDS from one running base,
// each type read back alone by convbin (which reads no QZSS MSM, nor MSM1-3
// of these signals) and held against the recording within
// its fields' resolution (code 2^-24 ms in MSM4-5, 2^-29 ms in MSM6-7; phase
// 2^-29 and 2^-31 ms; rates 0.0001 m/s in MSM5 and MSM7).
TEST_F(RtcmMsmStreams, MsmFourToSevenReadBackByConvbin)
{
    const std::string s = Carried("msm4to7");
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    std::map<int, int> count;
    for (const Frame& f : frames) ++count[f.number];
    for (int type = 4; type <= 7; ++type)
        for (int base : {1070, 1080, 1090, 1110, 1120}) EXPECT_GE(count[base + type], 299) << base + type;
    std::map<long long, double> clock;
    const struct {
        int type;
        Resolution res;
        bool doppler;
    } kTypes[] = {{7, {0.002, 0.003, 0.003}, true},
                  {6, {0.002, 0.003, 0}, false},
                  {5, {0.0105, 0.0045, 0.003}, true},
                  {4, {0.0105, 0.0045, 0}, false}};
    for (const auto& t : kTypes) {
        SCOPED_TRACE("MSM" + std::to_string(t.type));
        std::printf("MSM%d: ", t.type);
        Rinex ours;
        ASSERT_TRUE(Convbin(Stream(MsmAlone(frames, t.type)), "msm" + std::to_string(t.type), &ours, &err)) << err;
        CompareWithRecording(ours, t.res, t.doppler, &clock);
    }
    std::printf("frames:");
    for (const auto& c : count) std::printf(" %d x%d", c.first, c.second);
    std::printf("\n");
}

// QZSS MSM4 to MSM7 read back by convbin (which reads no QZSS MSM) under the
// GPS message numbers of the same layout: the QZSS cells must give the
// recording's QZSS signals within the fields' resolution, with the clock term
// of each epoch found from the GPS MSM7 of the same epochs.
TEST_F(RtcmMsmStreams, QzssMsmReadBackByConvbinUnderGpsNumbers)
{
    const std::string s = Carried("qzss");
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    std::map<long long, double> clock;
    {
        Rinex gps;
        ASSERT_TRUE(Convbin(Stream(MsmAlone(frames, 7)), "gps7", &gps, &err)) << err;
        systems_ = "G";
        minCompared_ = 10000;
        std::printf("GPS MSM7: ");
        CompareWithRecording(gps, {0.002, 0.003, 0.003}, true, &clock);
    }
    const struct {
        int type;
        Resolution res;
        bool doppler;
    } kTypes[] = {{7, {0.002, 0.003, 0.003}, true},
                  {6, {0.002, 0.003, 0}, false},
                  {5, {0.0105, 0.0045, 0.003}, true},
                  {4, {0.0105, 0.0045, 0}, false}};
    systems_ = "J";
    minCompared_ = 900; // J03, three signals, 301 epochs (J07, PRN 199, lies outside the receiver's numbering)
    for (const auto& t : kTypes) {
        SCOPED_TRACE("QZSS MSM" + std::to_string(t.type));
        Rinex ours;
        ASSERT_TRUE(Convbin(Stream(QzssAsGps(frames, t.type)), "qzss" + std::to_string(t.type), &ours, &err)) << err;
        GpsAsQzss(&ours);
        std::printf("QZSS MSM%d: ", t.type);
        CompareWithRecording(ours, t.res, t.doppler, &clock);
    }
}

// A second recording with Doppler, a GEONET reference station (GPS, Galileo,
// QZSS; 360 epochs at 1 Hz), replayed as the base at its published position:
// MSM7 of GPS and Galileo read back by convbin, and of QZSS under the GPS
// message number, against the recording.
TEST_F(RtcmBaseReceiver, SecondRecordingMsm7ReadBackByConvbin)
{
    const std::string k = DataDir() + "../kinematic_5km_2021/";
    UseRecording(k + "3034265G.21O", k + "SEPT2650.21P", -3959400.631, 3385704.533, 3667523.111);
    const std::string s = Run({"LOG COM2 RTCM1005 ONTIME 10", "LOG COM2 RTCM1077 ONTIME 1", "LOG COM2 RTCM1097 ONTIME 1",
                               "LOG COM2 RTCM1117 ONTIME 1"});
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    std::map<long long, double> clock;
    {
        Rinex ge;
        ASSERT_TRUE(Convbin(Stream(MsmAlone(frames, 7)), "ge7", &ge, &err)) << err;
        systems_ = "GE";
        minCompared_ = 10000;
        std::printf("GPS + Galileo MSM7: ");
        CompareWithRecording(ge, {0.002, 0.0045, 0.003}, true, &clock);
    }
    Rinex qzss;
    ASSERT_TRUE(Convbin(Stream(QzssAsGps(frames, 7)), "j7", &qzss, &err)) << err;
    GpsAsQzss(&qzss);
    systems_ = "J";
    minCompared_ = 2000;
    std::printf("QZSS MSM7: ");
    CompareWithRecording(qzss, {0.002, 0.0045, 0.003}, true, &clock);
}

namespace {

// The peer's rover (rnx2rtkp kinematic, GPS, GLONASS and Galileo, L1 + L2,
// continuous ambiguity resolution with GLONASS, the base at its surveyed
// position) fixed within 2 cm of the surveyed rover with `baseObs` as base:
// the count, with the epochs not fixed printed. BDS stays out to keep the
// case within its time on a loaded machine (it more than doubles the peer's
// run); scripts/compare --through-peer holds the peer with BDS.
long PeerFixes(const std::string& rnx2rtkp, const std::string& dir, const testtools::TempDir& tmp, const CCoord& ref,
               const std::string& baseObs, const std::string& name)
{
    char conf[1024];
    std::snprintf(conf, sizeof conf,
                  "pos1-posmode=kinematic\npos1-frequency=l1+2\npos1-soltype=forward\npos1-elmask=15\n"
                  "pos1-ionoopt=brdc\npos1-tropopt=saas\npos1-navsys=13\npos2-armode=continuous\n"
                  "pos2-gloarmode=on\npos2-arthres=3\nout-solformat=xyz\n"
                  "ant2-postype=xyz\nant2-pos1=%.4f\nant2-pos2=%.4f\nant2-pos3=%.4f\n",
                  ref.dX, ref.dY, ref.dZ);
    std::ofstream(tmp.File("all.conf")) << conf;
    double want[3] = {0, 0, 0};
    EXPECT_TRUE(SurveyedRover(dir, want)) << "rover_position.txt missing under " << dir;
    std::string log;
    EXPECT_EQ(zoltest::RunProgram({rnx2rtkp, "-k", tmp.File("all.conf"), "-o", tmp.File(name + ".pos"),
                                   dir + "rover.obs", baseObs, dir + "base.nav"},
                                  &log, 240000),
              0)
        << log;
    long epochs = 0, good = 0;
    CountFixedNear(tmp.File(name + ".pos"), want, 0.02, &epochs, &good);
    std::string notFixed;
    for (const zoltest::SolutionRow& r : zoltest::ReadSolutionRows(tmp.File(name + ".pos")))
        if (r.v.size() >= 4 && r.v[3] != 1 && notFixed.size() < 300) notFixed += " " + std::to_string(std::lround(r.sow));
    std::printf("rnx2rtkp with %s as base: %ld of %ld epochs fixed within 2 cm; not fixed (s of week):%s\n",
                name.c_str(), good, epochs, notFixed.c_str());
    return good;
}

} // namespace

// A base whose receiver clock is not steered, replayed from `recording`
// (under the static pair's folder) with every system's MSM7 and MSM4: the
// peer's rover fixes on either stream as on the recording itself.
void RtcmBaseReceiver::PeerFixesOnStreamAsOnRecording(const std::string& recording)
{
    obs_ = dir_ + recording;
    ASSERT_TRUE(std::ifstream(obs_).good()) << "recording missing: " << obs_ << " (ZOL_DATA_DIR)";
    base_ = Rinex();
    ASSERT_TRUE(ReadRinex(obs_, &base_)) << "cannot read " << obs_;
    const std::string s =
        Run({"LOG COM2 RTCM1005 ONTIME 10", "LOG COM2 RTCM1020 ONTIME 10", "LOG COM2 RTCM1077 ONTIME 1",
             "LOG COM2 RTCM1087 ONTIME 1", "LOG COM2 RTCM1097 ONTIME 1", "LOG COM2 RTCM1127 ONTIME 1",
             "LOG COM2 RTCM1074 ONTIME 1", "LOG COM2 RTCM1084 ONTIME 1", "LOG COM2 RTCM1094 ONTIME 1",
             "LOG COM2 RTCM1124 ONTIME 1"});
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    const long recorded = PeerFixes(rnx2rtkp_, dir_, tmp_, ref_, obs_, "the recording");
    ASSERT_GT(recorded, 250) << "the peer does not fix on the recording itself";
    for (int type : {7, 4}) {
        SCOPED_TRACE(type == 7 ? "MSM7" : "MSM4");
        Rinex ours;
        const std::string name = type == 7 ? "msm7" : "msm4";
        ASSERT_TRUE(Convbin(Stream(MsmAlone(frames, type)), name, &ours, &err)) << err;
        EXPECT_GE(ours.epochs.size(), base_.epochs.size() - 2) << "epochs the stream lost";
        EXPECT_GE(PeerFixes(rnx2rtkp_, dir_, tmp_, ref_, tmp_.File(name + ".obs"), "our " + name), recorded);
    }
}

// A base whose receiver clock runs 0.45 ms behind (the static base recording
// with its clock moved, data/README.md): each observation of epoch T was
// measured 0.45 ms after T. The stream takes the clock term out of code and
// phase and moves them to the epoch time with the range rate, so a peer's
// rover fixes on it, with every system's MSM7 and with MSM4 alike, as on the
// recording itself. Left at the time of measurement, code and phase would be
// off by up to rate x 0.45 ms (a third of a metre) satellite by satellite.
TEST_F(RtcmBaseReceiver, ClockShiftedBaseFixesThePeerAsTheRecordingDoes)
{
    PeerFixesOnStreamAsOnRecording("base_clock-0.45ms.obs");
}

// The same base recorded without Doppler (as a receiver set up not to log it
// writes its file): the range rate that moves code and phase to the epoch
// time must be the same kind of number every epoch, also at a satellite's
// first epoch and after a gap, where no Doppler can be derived from the
// phase; else the sent phase steps by rate x 0.45 ms between two epochs
// without a loss of lock, and the peer's fix waits.
TEST_F(RtcmBaseReceiver, ClockShiftedBaseWithoutDopplerFixesThePeerAsTheRecordingDoes)
{
    PeerFixesOnStreamAsOnRecording("base_clock-0.45ms_no_doppler.obs");
}

namespace {

// An MSM frame taken apart: the header bits other than the message number and
// the multiple-message bit, the satellite and signal data as named fields.
struct MsmParts {
    std::string header;
    int sats = 0, cells = 0;
    std::map<std::string, std::vector<uint64_t>> field;
};

MsmParts SplitMsm(const Frame& f)
{
    static const std::map<int, std::vector<std::pair<const char*, int>>> kSat = {
        {1, {{"mod", 10}}}, {2, {{"mod", 10}}}, {3, {{"mod", 10}}}, {4, {{"ms", 8}, {"mod", 10}}}};
    static const std::map<int, std::vector<std::pair<const char*, int>>> kSig = {
        {1, {{"pr", 15}}},
        {2, {{"phase", 22}, {"lock", 4}, {"half", 1}}},
        {3, {{"pr", 15}, {"phase", 22}, {"lock", 4}, {"half", 1}}},
        {4, {{"pr", 15}, {"phase", 22}, {"lock", 4}, {"half", 1}, {"cnr", 6}}}};
    MsmParts m;
    const int type = f.number % 10;
    for (size_t i = 12; i < 169; ++i)
        if (i != 54) m.header += static_cast<char>('0' + BodyBits(f.body, i, 1));
    for (size_t i = 73; i < 137; ++i) m.sats += static_cast<int>(BodyBits(f.body, i, 1));
    int sigs = 0;
    for (size_t i = 137; i < 169; ++i) sigs += static_cast<int>(BodyBits(f.body, i, 1));
    size_t pos = 169;
    for (int i = 0; i < m.sats * sigs; ++i, ++pos) {
        m.header += static_cast<char>('0' + BodyBits(f.body, pos, 1));
        m.cells += static_cast<int>(BodyBits(f.body, pos, 1));
    }
    for (const auto& fw : kSat.at(type))
        for (int s = 0; s < m.sats; ++s, pos += static_cast<size_t>(fw.second))
            m.field[fw.first].push_back(BodyBits(f.body, pos, fw.second));
    for (const auto& fw : kSig.at(type))
        for (int c = 0; c < m.cells; ++c, pos += static_cast<size_t>(fw.second))
            m.field[fw.first].push_back(BodyBits(f.body, pos, fw.second));
    m.field["bits"].push_back(pos);
    return m;
}

} // namespace

// MSM1, MSM2 and MSM3 of every system carry, bit for bit, the fields MSM4 of
// the same epoch carries (no decoder in Debian reads them: convbin 2.4.3 b34
// gives no observations from MSM1-3, gpsdecode prints MSM as bytes; MSM4 is
// held against the recording by MsmFourToSevenReadBackByConvbin): the same
// header, masks, rough ranges modulo 1 ms, and fine ranges (MSM1, MSM3) and
// fine phases, lock times and half-cycle marks (MSM2, MSM3); each frame is
// read whole by gpsdecode.
TEST_F(RtcmMsmStreams, MsmOneToThreeCarryTheFieldsOfMsmFour)
{
    const std::string gpsdecode = testtools::FindTool("gpsdecode");
    ASSERT_FALSE(gpsdecode.empty()) << "gpsdecode (Debian package gpsd-clients) is not installed: run scripts/setup";
    const std::string s = Carried("msm1to4");
    std::vector<Frame> frames;
    std::string err;
    ASSERT_TRUE(CutFrames(s, &frames, &err)) << err << " (" << s.size() << " bytes)";
    // MSM4 by system and time field; BDS comes in parts, in order.
    std::map<std::pair<int, uint64_t>, std::vector<const Frame*>> msm4;
    for (const Frame& f : frames)
        if (f.number % 10 == 4 && f.number != 1005) msm4[{f.number / 10, BodyBits(f.body, 24, 30)}].push_back(&f);
    std::map<int, int> count, checked;
    std::map<std::pair<int, uint64_t>, int> part;
    long cells = 0;
    for (const Frame& f : frames) {
        ++count[f.number];
        const int type = f.number % 10;
        if (f.number == 1005 || type == 4) continue;
        const std::pair<int, uint64_t> key{f.number / 10, BodyBits(f.body, 24, 30)};
        auto four = msm4.find(key);
        ASSERT_NE(four, msm4.end()) << f.number << " without its MSM4";
        const int k = part[{f.number, key.second}]++;
        ASSERT_LT(k, static_cast<int>(four->second.size())) << f.number << ": more parts than MSM4 has";
        const MsmParts a = SplitMsm(f), b = SplitMsm(*four->second[static_cast<size_t>(k)]);
        EXPECT_EQ(a.header, b.header) << f.number << " header and masks";
        for (const auto& fld : a.field) {
            if (fld.first == "bits") continue;
            EXPECT_EQ(fld.second, b.field.at(fld.first)) << f.number << " " << fld.first;
        }
        EXPECT_EQ(f.body.size(), (a.field.at("bits")[0] + 7) / 8) << f.number << " length";
        cells += a.cells;
        ++checked[f.number];
    }
    for (int type = 1; type <= 3; ++type)
        for (int base : {1070, 1080, 1090, 1110, 1120}) {
            const int n = base + type;
            EXPECT_GE(checked[n], 299) << n;
            EXPECT_EQ(checked[n], count[n + 3 - type]) << n << " against MSM4";
        }
    // gpsdecode reads every frame (as bytes).
    std::string json;
    ASSERT_EQ(GpsdecodeJson(gpsdecode, SaveStream(s, "msm13.rtcm3"), &json), 0);
    std::map<int, int> read;
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);) {
        double v = 0;
        if (JsonNumber(line, "type", &v)) ++read[static_cast<int>(v)];
    }
    EXPECT_EQ(read, count) << "frames gpsdecode did not read";
    std::printf("MSM1-3 frames checked against MSM4:");
    for (const auto& c : checked) std::printf(" %d x%d", c.first, c.second);
    std::printf("; %ld cells\n", cells);
}
