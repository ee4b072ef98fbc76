// The navigation-data logs of a whole receiver fed by the replay device on
// the static_1m_2024 recording: ephemeris frames equal the records of the
// replayed navigation file (GLONASS and Galileo read back by convbin, the
// others by a decoder of the logs' layouts written here), the ionosphere/UTC
// logs carry the file's parameters, and a restarted receiver has its saved
// ephemerides at once.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/RinexEphemerides.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/util/zol_util.h"

namespace {

std::string DataDir() { return zoltest::RinexRecordingDir("static_1m_2024"); }

using Frame = zoltest::BinaryLogFrame;


template <typename T>
T At(const uint8_t* p, int off)
{
    T v;
    memcpy(&v, p + off, sizeof(v));
    return v;
}

// a equals b within the resolution the value passes through (doubles,
// or the floats of the baseband messages with floatTol).
void ExpectNear(double want, double got, const std::string& what, double rel = 1e-12)
{
    EXPECT_LE(std::fabs(want - got), std::max(1e-300, std::fabs(want) * rel)) << what << ": " << want << " vs " << got;
}

const rinexnav::Record* Find(const rinexnav::File& f, char sys, int prn, double iod, double toe)
{
    for (const auto& r : f.records)
        if (r.cSys == sys && r.iPrn == prn && r.adVal.size() > 11 && r.adVal[3] == iod && r.adVal[11] == toe) return &r;
    return nullptr;
}

// Keplerian parameters of a GPSEPHEM / BD2EPHEM body (layout of the logs)
// against a RINEX record.
void ExpectKepler(const uint8_t* b, const rinexnav::Record& r, const std::string& tag)
{
    const std::vector<double>& v = r.adVal;
    ExpectNear(v[10], std::sqrt(At<double>(b, 40)), tag + " sqrtA", 1e-13);
    ExpectNear(v[5], At<double>(b, 48), tag + " delta n");
    ExpectNear(v[6], At<double>(b, 56), tag + " M0");
    ExpectNear(v[8], At<double>(b, 64), tag + " e");
    ExpectNear(v[17], At<double>(b, 72), tag + " omega");
    ExpectNear(v[7], At<double>(b, 80), tag + " Cuc");
    ExpectNear(v[9], At<double>(b, 88), tag + " Cus");
    ExpectNear(v[16], At<double>(b, 96), tag + " Crc");
    ExpectNear(v[4], At<double>(b, 104), tag + " Crs");
    ExpectNear(v[12], At<double>(b, 112), tag + " Cic");
    ExpectNear(v[14], At<double>(b, 120), tag + " Cis");
    ExpectNear(v[15], At<double>(b, 128), tag + " i0");
    ExpectNear(v[19], At<double>(b, 136), tag + " IDOT");
    ExpectNear(v[13], At<double>(b, 144), tag + " Omega0");
    ExpectNear(v[18], At<double>(b, 152), tag + " Omega dot");
}

class NavReceiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        obs_ = DataDir() + "rover.obs";
        nav_ = DataDir() + "base.nav";
        ASSERT_TRUE(std::ifstream(obs_).good()) << "recording missing: " << obs_ << " (set ZOL_DATA_DIR)";
        ASSERT_TRUE(rinexnav::Read(nav_, file_)) << "recording missing: " << nav_ << " (set ZOL_DATA_DIR)";
        work_ = zoltest::MakeTempRoot();
    }
    void TearDown() override
    {
        rx_.Stop();
        zoltest::RemoveTree(work_);
    }
    // Starts the receiver, types the requests, replays n epochs as fast as
    // ZOLMain takes them and returns what COM1 received.
    std::string Replay(const std::vector<std::string>& requests, int epochs)
    {
        zoltest::ReceiverOptions o;
        EXPECT_TRUE(rx_.Start(o)) << rx_.Error();
        for (const std::string& r : requests) {
            EXPECT_TRUE(rx_.Type(r));
            rx_.ReadUntil("\n", 2000); // the reply
        }
        EXPECT_TRUE(rx_.StartReplay({"--rinex", obs_, nav_, "--pace", "max", "--count", std::to_string(epochs)}))
            << rx_.Error();
        const std::string out = rx_.ReplayProcess()->ReadAll(180000);
        EXPECT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << out;
        rx_.ReadUntil("never arrives", 1500);
        return rx_.Received();
    }

    std::string obs_, nav_, work_;
    rinexnav::File file_;
    zoltest::Receiver rx_;
};

TEST_F(NavReceiver, EphemerisFramesEqualTheReplayedNavigationFile)
{
    const std::string got = Replay({"LOG COM1 GPSEPHEMB ONCHANGED", "LOG COM1 BD2EPHEMB ONCHANGED",
                                    "LOG COM1 QZSSEPHEMERISB ONCHANGED", "LOG COM1 GLOEPHEMERISB ONCHANGED",
                                    "LOG COM1 GALEPHEMERISB ONCHANGED"},
                                   40);
    std::vector<Frame> frames = zoltest::BinaryLogFrames(got);
    std::map<uint16_t, int> count;
    for (const Frame& f : frames) ++count[f.id];

    // GPS: one frame per satellite and issue of data, each a record of the file.
    std::set<std::tuple<uint32_t, uint32_t, double>> seen;
    for (const Frame& f : frames) {
        if (f.id != 7) continue;
        ASSERT_EQ(224, f.BodyLen());
        const uint8_t* b = f.Body();
        const uint32_t prn = At<uint32_t>(b, 0), iode = At<uint32_t>(b, 16);
        const double toe = At<double>(b, 32);
        EXPECT_TRUE(seen.insert({prn, iode, toe}).second) << "GPS " << prn << " IODE " << iode << " sent twice";
        // QZSS satellites serve the positioning chain as GPS satellites 33-37.
        const char sys = prn > 32 ? 'J' : 'G';
        const int filePrn = prn > 32 ? static_cast<int>(prn) - 32 : static_cast<int>(prn);
        const rinexnav::Record* r = Find(file_, sys, filePrn, iode, toe);
        ASSERT_NE(nullptr, r) << "GPSEPHEMB of PRN " << prn << " IODE " << iode << " toe " << toe << " is no record of the file";
        const std::string tag = sys + std::to_string(filePrn);
        ExpectKepler(b, *r, tag);
        EXPECT_EQ(static_cast<uint32_t>(r->adVal[21]), At<uint32_t>(b, 24)) << tag << " week";
        EXPECT_EQ(static_cast<uint32_t>(r->adVal[26]), At<uint32_t>(b, 160)) << tag << " IODC";
        ExpectNear(r->adVal[0], At<double>(b, 180), tag + " af0");
        ExpectNear(r->adVal[1], At<double>(b, 188), tag + " af1");
        ExpectNear(r->adVal[25], At<double>(b, 172), tag + " TGD");
    }
    EXPECT_GE(seen.size(), 8u) << "GPS ephemeris frames: " << count[7];

    // BDS through the BD2EPHEM layout.
    int bds = 0;
    for (const Frame& f : frames) {
        if (f.id != 1047) continue;
        ASSERT_EQ(232, f.BodyLen());
        const uint8_t* b = f.Body();
        const uint32_t prn = At<uint32_t>(b, 0);
        const rinexnav::Record* r = Find(file_, 'C', static_cast<int>(prn), At<uint32_t>(b, 16), At<double>(b, 32));
        ASSERT_NE(nullptr, r) << "BD2EPHEMB of C" << prn << " is no record of the file";
        ExpectKepler(b, *r, "C" + std::to_string(prn));
        ExpectNear(r->adVal[0], At<double>(b, 188), "a0");
        ++bds;
    }
    EXPECT_GE(bds, 4);

    // QZSS through the QZSSEPHEMERIS layout (the GPS layout and four bytes).
    int qzss = 0;
    for (const Frame& f : frames) {
        if (f.id != 1336) continue;
        ASSERT_EQ(228, f.BodyLen());
        const uint8_t* b = f.Body();
        const uint32_t prn = At<uint32_t>(b, 0);
        EXPECT_GE(prn, 193u);
        EXPECT_LE(prn, 197u);
        const rinexnav::Record* r =
            Find(file_, 'J', static_cast<int>(prn) - 192, At<uint32_t>(b, 16), At<double>(b, 32));
        ASSERT_NE(nullptr, r) << "QZSSEPHEMERISB of PRN " << prn << " is no record of the file";
        ExpectKepler(b, *r, "J" + std::to_string(prn));
        ++qzss;
    }
    EXPECT_GE(qzss, 1);

    // GLONASS and Galileo frames read back by convbin.
    const std::string bin = work_ + "/frames.bin", rnx = work_ + "/frames.rnx";
    {
        std::ofstream out(bin, std::ios::binary);
        for (const Frame& f : frames)
            if (f.id == 723 || f.id == 1122) out.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
    }
    ASSERT_GE(count[723], 4) << "GLOEPHEMERISB frames";
    ASSERT_GE(count[1122], 4) << "GALEPHEMERISB frames";
    ASSERT_EQ(0, access("/usr/bin/convbin", X_OK)) << "convbin (Debian rtklib) is missing: run scripts/setup";
    std::string log;
    const int rc = zoltest::RunProgram({"/usr/bin/convbin", "-r", "nov", "-v", "3.04", "-n", rnx, bin}, &log, 60000);
    ASSERT_EQ(0, rc) << log;
    rinexnav::File conv;
    ASSERT_TRUE(rinexnav::Read(rnx, conv)) << log;
    int glo = 0, gal = 0, galInav = 0;
    for (const auto& c : conv.records) {
        if (c.cSys == 'R') {
            const rinexnav::Record* r = nullptr;
            for (const auto& x : file_.records)
                if (x.cSys == 'R' && x.iPrn == c.iPrn && x.iYear == c.iYear && x.iMonth == c.iMonth &&
                    x.iDay == c.iDay && x.iHour == c.iHour && x.iMinute == c.iMinute && x.dSecond == c.dSecond)
                    r = &x;
            ASSERT_NE(nullptr, r) << "convbin's R" << c.iPrn << " record is no record of the file: " << c.lines[0];
            const std::string tag = "R" + std::to_string(c.iPrn);
            for (int k : {3, 4, 5, 7, 8, 9, 11, 12, 13}) ExpectNear(r->adVal[k], c.adVal[k], tag + " state", 1e-11);
            ExpectNear(r->adVal[0], c.adVal[0], tag + " tau", 1e-11);
            ExpectNear(r->adVal[1], c.adVal[1], tag + " gamma", 1e-11);
            EXPECT_EQ(r->adVal[10], c.adVal[10]) << tag << " frequency number";
            ++glo;
        } else if (c.cSys == 'E') {
            const rinexnav::Record* r = Find(file_, 'E', c.iPrn, c.adVal[3], c.adVal[11]);
            ASSERT_NE(nullptr, r) << "convbin's E" << c.iPrn << " record is no record of the file: " << c.lines[0];
            const std::string tag = "E" + std::to_string(c.iPrn);
            for (int k : {4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19}) ExpectNear(r->adVal[k], c.adVal[k], tag, 1e-11);
            // The data source: I/NAV (517) wherever the file has the I/NAV
            // record of the issue, with that record's clock terms.
            const rinexnav::Record* inav = nullptr;
            for (const auto& x : file_.records)
                if (x.cSys == 'E' && x.iPrn == c.iPrn && x.adVal.size() > 20 && x.adVal[3] == c.adVal[3] &&
                    x.adVal[11] == c.adVal[11] && (static_cast<int>(x.adVal[20]) & 1) != 0)
                    inav = &x;
            if (inav != nullptr) {
                EXPECT_EQ(517, static_cast<int>(c.adVal[20])) << tag << " data source";
                for (int k : {0, 1, 2}) ExpectNear(inav->adVal[k], c.adVal[k], tag + " clock", 1e-11); // convbin prints 12 digits
                ++galInav;
            }
            ++gal;
        }
    }
    EXPECT_EQ(count[723], glo);
    EXPECT_GE(gal, 4);
    EXPECT_GE(galInav, 4) << "Galileo records with an I/NAV record in the file";
}

TEST_F(NavReceiver, IonUtcLogsCarryTheFilesParameters)
{
    const std::string got = Replay({"LOG COM1 IONUTCB ONTIME 1", "LOG COM1 IONUTCA ONTIME 1"}, 5);
    double alpha[4] = {}, beta[4] = {}, a0 = 0, a1 = 0;
    int tot = 0, wnt = 0;
    const rinex::IonoUtc& gps = file_.params.stGps;
    if (gps.bIono) {
        for (int i = 0; i < 4; ++i) {
            alpha[i] = gps.adAlpha[i];
            beta[i] = gps.adBeta[i];
        }
    }
    if (gps.bUtc) {
        a0 = gps.dA0;
        a1 = gps.dA1;
        tot = gps.iRefTime_s;
        wnt = gps.iRefWeek;
    }
    ASSERT_NE(0.0, alpha[0]) << "no GPSA line in " << nav_;
    int n = 0;
    for (const Frame& f : zoltest::BinaryLogFrames(got)) {
        if (f.id != 6) continue;
        ASSERT_EQ(108, f.BodyLen());
        const uint8_t* b = f.Body();
        // The coefficients pass through the single-precision floats of the
        // baseband message.
        for (int i = 0; i < 4; ++i) {
            ExpectNear(alpha[i], At<double>(b, 8 * i), "alpha", 1e-6);
            ExpectNear(beta[i], At<double>(b, 32 + 8 * i), "beta", 1e-6);
        }
        EXPECT_EQ(static_cast<uint32_t>(wnt), At<uint32_t>(b, 64));
        EXPECT_EQ(static_cast<uint32_t>(tot), At<uint32_t>(b, 68));
        ExpectNear(a0, At<double>(b, 72), "A0", 1e-9);
        ExpectNear(a1, At<double>(b, 80), "A1", 1e-9);
        // WNLSF, DN, delta tLS, delta tLSF of the file's LEAP SECONDS line.
        EXPECT_EQ(18, At<int32_t>(b, 96));
        ++n;
    }
    EXPECT_GE(n, 1) << "no IONUTCB frame";
    const size_t at = got.find("#IONUTCA,COM1,");
    ASSERT_NE(std::string::npos, at) << "no IONUTCA line";
    const size_t semi = got.find(';', at), star = got.find('*', at);
    ASSERT_LT(semi, star);
    const std::string body = got.substr(semi + 1, star - semi - 1);
    double v[8];
    ASSERT_EQ(8, sscanf(body.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                        &v[6], &v[7]))
        << body;
    for (int i = 0; i < 4; ++i) {
        ExpectNear(alpha[i], v[i], "IONUTCA alpha", 1e-6);
        ExpectNear(beta[i], v[4 + i], "IONUTCA beta", 1e-6);
    }
}

} // namespace

namespace {

// Items of the NVM folder of the run-time root.
bool HasItem(const std::string& root, int id)
{
    struct stat st;
    return stat((root + "/nvm/item_" + std::to_string(id) + ".bin").c_str(), &st) == 0;
}

TEST_F(NavReceiver, RestartedReceiverHasItsSavedEphemeridesAtOnce)
{
    const std::string before = Replay({"LOG COM1 GPSEPHEMB ONCHANGED"}, 10);
    std::map<uint32_t, std::vector<uint8_t>> sent; // GPS ephemeris bodies by PRN
    for (const Frame& f : zoltest::BinaryLogFrames(before))
        if (f.id == 7) sent[At<uint32_t>(f.Body(), 0)] = std::vector<uint8_t>(f.Body(), f.Body() + 224);
    ASSERT_GE(sent.size(), 8u);
    for (const auto& kv : sent) EXPECT_TRUE(HasItem(rx_.Root(), 129 + static_cast<int>(kv.first))) << kv.first;

    // ZOLMain and the NVM device go down hard and come back; the replay then
    // gives observations only, so every ephemeris the receiver has comes
    // from NVM.
    ASSERT_TRUE(rx_.RestartMain()) << rx_.Error();
    // ZOLMain takes no epoch in its first 3 s; the lines typed after them end
    // that protection before the first package arrives.
    rx_.EndStartProtection();
    rx_.Clear();
    // The last line is typed again after pauses, should the first ones have
    // found the queue busy (a repeated LOG request replaces itself).
    for (const char* line : {"LOG COM1 GPSEPHEMB ONCHANGED", "LOG COM1 PSRPOSA ONTIME 1", "LOG COM1 PSRPOSA ONTIME 1",
                             "LOG COM1 PSRPOSA ONTIME 1", "LOG COM1 PSRPOSA ONTIME 1"}) {
        ASSERT_TRUE(rx_.Type(line));
        const std::string ok = std::string("$command,") + line + ",response: OK";
        // The bound only ends a failure: the wait is over as soon as the answer is in.
        ASSERT_NE(rx_.ReadUntil(ok, 30000).find(ok), std::string::npos) << rx_.Received();
        rx_.Clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    // A navigation file with the records of one GLONASS satellite the
    // recording does not track (R10) alone: the replay sends no GPS
    // ephemeris (a missing file, or one without a record, stops the replay
    // before it starts).
    {
        std::ifstream in(nav_);
        std::ofstream out(work_ + "/untracked-satellite.nav");
        bool header = true, keep = false;
        for (std::string l; std::getline(in, l);) {
            if (!header && !l.empty() && l[0] != ' ') keep = l.compare(0, 3, "R10") == 0;
            if (header || keep) out << l << "\n";
            if (l.find("END OF HEADER") != std::string::npos) header = false;
        }
    }
    ASSERT_TRUE(rx_.StartReplay({"--rinex", obs_, work_ + "/untracked-satellite.nav", "--pace", "max", "--start",
                                 "10", "--count", "3"}))
        << rx_.Error();
    const int untakenBefore = zoltest::SysLogCount("no epoch record from ZOLMain", rx_.SysLogPath());
    rx_.ReplayProcess()->ReadAll(60000);
    // The replay's last epoch (08:20:12) is solved after every ephemeris went
    // out: its position is the end of what this test reads.
    rx_.ReadUntil(",2320,116412.000,", 30000);
    // The replay reports an epoch ZOLMain did not take in (the first one,
    // when its start protection was still on under load).
    const bool firstTaken = zoltest::SysLogCount("no epoch record from ZOLMain", rx_.SysLogPath()) == untakenBefore;
    std::map<uint32_t, std::vector<uint8_t>> after;
    for (const Frame& f : zoltest::BinaryLogFrames(rx_.Received()))
        if (f.id == 7) after[At<uint32_t>(f.Body(), 0)] = std::vector<uint8_t>(f.Body(), f.Body() + 224);
    EXPECT_EQ(sent, after) << "ephemerides published after the restart differ from those saved";
    // The first epoch after the restart (the file's eleventh, 08:20:10, or
    // the next one when ZOLMain did not take that one in) is solved with the
    // saved ephemerides.
    const std::string got = rx_.Received();
    const size_t at = got.find("#PSRPOSA,");
    ASSERT_NE(std::string::npos, at) << "no position after the restart";
    const std::string line = got.substr(at, got.find("\r\n", at) - at);
    EXPECT_NE(std::string::npos, line.find(firstTaken ? ",2320,116410.000," : ",2320,116411.000,")) << line;
    EXPECT_NE(std::string::npos, line.find(";SOL_COMPUTED,")) << line;
    EXPECT_EQ(0, zoltest::SysLogCount("ignored", rx_.SysLogPath()));
}

} // namespace

namespace {

// A BDS-3 civil-message ephemeris of a RINEX 4 file, read here by column:
// the "> EPH Cnn CNV1|CNV2" line, the clock line (three numbers from column
// 23) and the orbit lines (four numbers from column 4 each).
struct Bds3Record {
    int iPrn = 0;
    int iSignal = 0;   // 1 B-CNAV1 (B1C), 2 B-CNAV2 (B2a)
    int iHour = 0, iMinute = 0, iDay = 0;
    std::vector<double> v;
};

std::vector<Bds3Record> ReadBds3Records(const std::string& path)
{
    std::vector<Bds3Record> out;
    std::ifstream in(path);
    std::string line;
    Bds3Record* cur = nullptr;
    auto field = [](const std::string& l, size_t pos) {
        if (l.size() <= pos) return 0.0;
        const std::string f = l.substr(pos, 19);
        return f.find_first_not_of(' ') == std::string::npos ? 0.0 : std::strtod(f.c_str(), nullptr);
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("> ", 0) == 0) {
            cur = nullptr;
            if (line.size() >= 14 && line.compare(2, 3, "EPH") == 0 && line[6] == 'C' &&
                (line.compare(10, 4, "CNV1") == 0 || line.compare(10, 4, "CNV2") == 0)) {
                out.emplace_back();
                cur = &out.back();
                cur->iPrn = std::atoi(line.substr(7, 2).c_str());
                cur->iSignal = line[13] - '0';
            }
            continue;
        }
        if (cur == nullptr) continue;
        if (line[0] == 'C') {
            cur->iDay = std::atoi(line.substr(12, 2).c_str());
            cur->iHour = std::atoi(line.substr(15, 2).c_str());
            cur->iMinute = std::atoi(line.substr(18, 2).c_str());
            for (int k = 0; k < 3; ++k) cur->v.push_back(field(line, 23 + 19 * static_cast<size_t>(k)));
        } else {
            for (int k = 0; k < 4; ++k) cur->v.push_back(field(line, 4 + 19 * static_cast<size_t>(k)));
        }
    }
    return out;
}

// The BDS-3 ephemerides of a RINEX 4 navigation file come out of the B1C,
// B2a and common BDS-3 ephemeris logs with the file's values; the other
// navigation file gives the legacy ephemerides of the observations' day.
TEST(NavReceiverBds3, CivilMessageEphemeridesOfARinex4FileComeOutOfTheBds3Logs)
{
    const std::string obs = DataDir() + "rover.obs", nav = DataDir() + "base.nav";
    const char* env = std::getenv("ZOL_DATA_DIR");
    const std::string nav4 =
        std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/sbas_navbits/cssrlib_046r_rnx.nav";
    for (const std::string& f : {obs, nav, nav4}) ASSERT_TRUE(std::ifstream(f).good()) << "recording missing: " << f;
    const std::vector<Bds3Record> file = ReadBds3Records(nav4);
    std::set<std::pair<int, int>> wantSats;   // (signal, PRN)
    for (const Bds3Record& r : file) {
        ASSERT_GE(r.v.size(), 35u) << "C" << r.iPrn;
        wantSats.insert({r.iSignal, r.iPrn});
    }
    ASSERT_GE(wantSats.size(), 20u) << "B-CNAV records in " << nav4;

    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    for (const char* name : {"BD3B1CEPHEMB", "BD3B2AEPHEMB", "BD3EPHEMB", "BD3B1CEPHEMA"}) {
        ASSERT_TRUE(rx.Type(std::string("LOG COM1 ") + name + " ONCHANGED"));
        ASSERT_NE(rx.ReadUntil(std::string(name) + " ONCHANGED,response: OK", zoltest::kFaultOnlyMs).find("response: OK"), std::string::npos);
    }
    rx.Clear();
    ASSERT_TRUE(rx.StartReplay({"--rinex", obs, nav, nav4, "--pace", "max", "--count", "5"})) << rx.Error();
    const std::string replayOut = rx.ReplayProcess()->ReadAll(180000);
    ASSERT_EQ(0, rx.ReplayProcess()->Wait(5000)) << replayOut;
    auto satsOut = [&](const std::string& text) {
        std::set<std::pair<int, int>> s;
        for (const Frame& f : zoltest::BinaryLogFrames(text))
            if (f.id == 11407 || f.id == 11408) s.insert({f.id == 11407 ? 1 : 2, f.Body()[0]});
        return s;
    };
    // Wait until every satellite of each signal has its frame (30 s only bound a failure).
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         satsOut(rx.Received()) != wantSats && std::chrono::steady_clock::now() < until;)
        rx.ReadUntil("never arrives", 100);
    const std::string got = rx.Received();
    EXPECT_EQ(satsOut(got), wantSats);

    // Every frame is a record of the file: the one of its signal, satellite
    // and toe (the replay sends the record nearest the observations' time).
    int b1c = 0, b2a = 0, common = 0;
    for (const Frame& f : zoltest::BinaryLogFrames(got)) {
        if (f.id != 11407 && f.id != 11408 && f.id != 3000) continue;
        ASSERT_EQ(f.BodyLen(), f.id == 3000 ? 248 : 244) << f.id;
        const uint8_t* b = f.Body();
        const int signal = f.id == 11407 ? 1 : f.id == 11408 ? 2 : static_cast<int>(At<uint32_t>(b, 244)) + 1;
        const int prn = b[0];
        const double toe = At<double>(b, 20);
        const Bds3Record* r = nullptr;
        for (const Bds3Record& x : file)
            if (x.iPrn == prn && x.iSignal == signal && x.v[11] == toe) r = &x;
        const std::string tag = "C" + std::to_string(prn) + (signal == 1 ? " B1C" : " B2a") + " log " + std::to_string(f.id);
        ASSERT_NE(r, nullptr) << tag << " toe " << toe << " is no record of the file";
        const std::vector<double>& v = r->v;
        EXPECT_EQ(b[1], static_cast<int>(v[32])) << tag << " health";
        EXPECT_EQ(b[2], static_cast<int>(v[21])) << tag << " orbit type";
        EXPECT_EQ(At<uint16_t>(b, 4), static_cast<int>(v[34])) << tag << " IODC";
        EXPECT_EQ(At<uint16_t>(b, 6), static_cast<int>(v[34]) % 256) << tag << " IODE";
        // 15 February 2025: GPS week 2353, BDS week 2353 - 1356.
        EXPECT_EQ(At<uint16_t>(b, 8), 997) << tag << " week";
        const double aRef = b[2] == 3 ? 27906100.0 : 42162200.0;
        ExpectNear(v[10] * v[10], aRef + At<double>(b, 28), tag + " A", 1e-14);
        const std::pair<int, int> dbl[] = {{3, 36},  {5, 44},  {20, 52},  {6, 60},   {8, 68},   {17, 76},  {7, 84},
                                           {9, 92},  {16, 100}, {4, 108}, {12, 116}, {14, 124}, {15, 132}, {19, 140},
                                           {13, 148}, {18, 156}, {29, 172}, {30, 180}, {0, 204},  {1, 212},  {2, 220}};
        for (const auto& kv : dbl) ExpectNear(v[static_cast<size_t>(kv.first)], At<double>(b, kv.second), tag + " at " + std::to_string(kv.second));
        // toc: the record's epoch, BDS time of week (a Saturday).
        EXPECT_EQ(At<double>(b, 164), 6 * 86400.0 + r->iHour * 3600.0 + r->iMinute * 60.0) << tag << " toc";
        (f.id == 11407 ? b1c : f.id == 11408 ? b2a : common)++;
    }
    EXPECT_GE(b1c, 10);
    EXPECT_GE(b2a, 10);
    EXPECT_GE(common, 10);
    // The ASCII form of B1C: one line per frame, its check value good.
    size_t lines = 0;
    for (size_t p = got.find("#BD3B1CEPHEMA,"); p != std::string::npos; p = got.find("#BD3B1CEPHEMA,", p + 1)) {
        const size_t end = got.find("\r\n", p);
        ASSERT_NE(end, std::string::npos);
        const size_t star = got.rfind('*', end);
        char crc[16];
        snprintf(crc, sizeof(crc), "%08x", CalculateCRC32(got.data() + p + 1, static_cast<int>(star - p - 1)));
        EXPECT_EQ(got.substr(star + 1, 8), crc);
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<size_t>(b1c));
}

} // namespace
