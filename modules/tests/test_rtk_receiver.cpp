// End to end: RTK on a port. A base receiver replays the base half of a
// recorded static pair with a fixed reference position and writes RTCM 3
// MSM corrections on COM1; those bytes are typed, epoch by epoch, into COM2
// of a rover receiver that replays the rover half in real time with the
// RTK engine process MRTK0 beside it. The matched logs on the rover's COM1
// must show fixed solutions at the surveyed rover position and agree with
// rnx2rtkp on the same pair; cutting the corrections makes the solution
// fall back, and it fixes again when they return; the engine process killed
// and started again is taken up again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "common/bus/Comm.h"
#include "gnss/chan/EpochRec.h"
#include "gnss/coord/Coord.h"
#include "common/device/ZolMsg.h"
#include "gnss/obs/ObsRecords.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/geoid/zol_geoid.h"
#include "common/util/zol_util.h"

namespace {

constexpr double kDeg = 0.017453292519943334;

using zoltest::FindOnPath;
const auto Split = zoltest::SplitFields;

using zoltest::AsciiLog;

// Takes the complete '#' lines off the front of a port's text.
// Takes the complete lines that open with `lead` off the front of a port's
// text (up to the last complete one).
std::vector<std::string> TakeCompleteLines(std::string& s, char lead)
{
    std::vector<std::string> out;
    size_t i = 0;
    for (;;) {
        const size_t start = s.find(lead, i);
        if (start == std::string::npos) {
            i = s.size();
            break;
        }
        const size_t end = s.find("\r\n", start);
        if (end == std::string::npos) {
            i = start;
            break;
        }
        out.push_back(s.substr(start, end - start));
        i = end + 2;
    }
    s.erase(0, i);
    return out;
}

std::vector<AsciiLog> TakeLines(std::string& s)
{
    std::vector<AsciiLog> out;
    for (const std::string& line : TakeCompleteLines(s, '#')) {
        AsciiLog a;
        if (zoltest::ParseAsciiLog(line, &a)) out.push_back(a);
    }
    return out;
}

// The RTCM 3 frames of one base epoch: the MSM messages up to the one whose
// multiple-message bit is clear, with what came between them.
struct BaseEpoch {
    long long t_ms = 0; // GPS time of the epoch (week x 604800 scale)
    std::string bytes;
};

// Size and modification time of a file, "-" when there is none.
std::string FileStamp(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "-";
    return std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

uint64_t Fnv1a(const std::string& s)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Base epochs in a file: "ZOLBASE1", their count, then each epoch's time,
// length and bytes (8-byte little-endian numbers).
bool ReadBaseEpochs(const std::string& path, std::vector<BaseEpoch>* epochs)
{
    std::ifstream in(path, std::ios::binary);
    char magic[8];
    uint64_t n = 0;
    if (!in.read(magic, 8) || std::memcmp(magic, "ZOLBASE1", 8) != 0 || !in.read(reinterpret_cast<char*>(&n), 8))
        return false;
    std::vector<BaseEpoch> out;
    for (uint64_t i = 0; i < n; ++i) {
        BaseEpoch e;
        uint64_t len = 0;
        if (!in.read(reinterpret_cast<char*>(&e.t_ms), 8) || !in.read(reinterpret_cast<char*>(&len), 8) ||
            len > (1u << 20))
            return false;
        e.bytes.resize(len);
        if (!in.read(&e.bytes[0], static_cast<std::streamsize>(len))) return false;
        out.push_back(std::move(e));
    }
    *epochs = std::move(out);
    return true;
}

// Written whole under another name first: a reader finds all of it or none.
void WriteBaseEpochs(const std::string& path, const std::vector<BaseEpoch>& epochs)
{
    const std::string tmp = path + ".part" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        const uint64_t n = epochs.size();
        out.write("ZOLBASE1", 8);
        out.write(reinterpret_cast<const char*>(&n), 8);
        for (const BaseEpoch& e : epochs) {
            const uint64_t len = e.bytes.size();
            out.write(reinterpret_cast<const char*>(&e.t_ms), 8);
            out.write(reinterpret_cast<const char*>(&len), 8);
            out.write(e.bytes.data(), static_cast<std::streamsize>(len));
        }
        if (!out) {
            std::remove(tmp.c_str());
            return;
        }
    }
    std::rename(tmp.c_str(), path.c_str());
}

uint64_t Bits(const uint8_t* p, size_t pos, int n)
{
    uint64_t v = 0;
    for (int k = 0; k < n; ++k) v = (v << 1) | ((p[(pos + k) / 8] >> (7 - (pos + k) % 8)) & 1u);
    return v;
}

// Cuts the base receiver's output into epochs. The week comes from the
// recording (MSM carries only the time of week).
std::vector<BaseEpoch> SplitBaseEpochs(const std::string& s, int week, std::string* err)
{
    std::vector<BaseEpoch> out;
    BaseEpoch cur;
    bool haveTime = false;
    int frames = 0, bad = 0;
    size_t i = 0;
    while (i + 6 <= s.size()) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data()) + i;
        if (p[0] != 0xD3 || (p[1] & 0xFC) != 0) {
            ++i;
            continue;
        }
        const size_t len = (static_cast<size_t>(p[1] & 3) << 8) | p[2];
        if (i + len + 6 > s.size()) break;
        const uint32_t crc = static_cast<uint32_t>(Bits(p + 3 + len, 0, 24));
        if (crc24q_hash(0, reinterpret_cast<const char*>(p), static_cast<int>(len + 3)) != crc) {
            ++bad;
            ++i;
            continue;
        }
        ++frames;
        cur.bytes.append(s, i, len + 6);
        const int type = static_cast<int>(Bits(p + 3, 0, 12));
        const bool msm = type >= 1071 && type <= 1137;
        if (msm && type <= 1077 && !haveTime) {
            cur.t_ms = week * 604800000LL + static_cast<long long>(Bits(p + 3, 24, 30));
            haveTime = true;
        }
        if (msm && Bits(p + 3, 54, 1) == 0) {
            if (haveTime) out.push_back(cur);
            cur = BaseEpoch();
            haveTime = false;
        }
        i += len + 6;
    }
    if (err != nullptr) *err = std::to_string(frames) + " frames, " + std::to_string(bad) + " bad CRC";
    return out;
}

// One epoch of rnx2rtkp: geodetic position (deg, deg, ellipsoidal m) and
// its quality (1 fixed).
struct OracleEpoch {
    double pos[3] = {0, 0, 0};
    int q = 0;
};

// rnx2rtkp kinematic RTK on the pair, epoch by epoch (GPS time in ms on the
// week x 604800 scale), over the systems of a navsys mask (1 GPS, 8
// Galileo, 32 BDS, 4 GLONASS).
bool OracleEpochs(const std::string& dir, const double base[3], int navsys, std::map<long long, OracleEpoch>* out,
                  std::string* err, const std::string& roverObs = "rover.obs", const std::string& baseObs = "base.obs",
                  const std::string& nav = "base.nav")
{
    const std::string tool = FindOnPath("rnx2rtkp");
    if (tool.empty()) {
        *err = "rnx2rtkp (Debian package rtklib) is not installed: run scripts/setup";
        return false;
    }
    const std::string tmp = zoltest::MakeTempRoot();
    const std::string conf = tmp + "/rtk.conf", pos = tmp + "/rtk.pos";
    {
        std::ofstream c(conf);
        char b[320];
        snprintf(b, sizeof b,
                 "pos1-posmode=kinematic\npos1-frequency=l1+l2\npos1-elmask=10\npos1-navsys=%d\n"
                 "pos2-armode=continuous\nout-solformat=llh\nout-timeform=tow\n"
                 "ant2-postype=llh\nant2-pos1=%.9f\nant2-pos2=%.9f\nant2-pos3=%.4f\n",
                 navsys, base[0], base[1], base[2]);
        c << b;
    }
    std::string log;
    const int rc = zoltest::RunProgram({tool, "-k", conf, "-o", pos, dir + roverObs, dir + baseObs, dir + nav},
                                       &log, 180000);
    for (const zoltest::SolutionRow& r : rc == 0 ? zoltest::ReadSolutionRows(pos) : std::vector<zoltest::SolutionRow>()) {
        if (r.v.size() < 4) continue;
        OracleEpoch e;
        for (int i = 0; i < 3; ++i) e.pos[i] = r.v[static_cast<size_t>(i)];
        e.q = static_cast<int>(r.v[3]);
        (*out)[r.week * 604800000LL + std::llround(r.sow * 1000.0)] = e;
    }
    zoltest::RemoveTree(tmp);
    if (rc != 0) {
        *err = "rnx2rtkp failed (" + std::to_string(rc) + "): " + log;
        return false;
    }
    return true;
}

// rnx2rtkp kinematic RTK on the same pair: the mean of its fixed positions.
bool OracleFix(const std::string& dir, const double base[3], double mean[3], int* fixed, std::string* err)
{
    std::map<long long, OracleEpoch> epochs;
    if (!OracleEpochs(dir, base, 45, &epochs, err)) return false;
    double sum[3] = {0, 0, 0};
    *fixed = 0;
    for (const auto& kv : epochs) {
        if (kv.second.q != 1) continue;
        for (int k = 0; k < 3; ++k) sum[k] += kv.second.pos[k];
        ++*fixed;
    }
    if (*fixed < 100) {
        *err = "rnx2rtkp fixed only " + std::to_string(*fixed) + " epochs";
        return false;
    }
    for (int k = 0; k < 3; ++k) mean[k] = sum[k] / *fixed;
    return true;
}

// Horizontal and vertical distance (m) of a position from a reference.
void Offsets(double lat, double lon, double h, const double ref[3], double* hor, double* up)
{
    const double n = (lat - ref[0]) * kDeg * 6378137.0;
    const double e = (lon - ref[1]) * kDeg * 6378137.0 * std::cos(ref[0] * kDeg);
    *hor = std::sqrt(n * n + e * e);
    *up = h - ref[2];
}

int RecordingWeek(const std::string& obs)
{
    // 2024-06-24 is in GPS week 2320.
    std::ifstream f(obs);
    std::string line;
    while (std::getline(f, line)) {
        if (line.find("TIME OF FIRST OBS") == std::string::npos) continue;
        int y, m, d;
        if (std::sscanf(line.c_str(), "%d %d %d", &y, &m, &d) != 3) return 0;
        // Days from 1980-01-06 by the civil-from-days rule.
        auto days = [](int yy, int mm, int dd) {
            yy -= mm <= 2;
            const int era = (yy >= 0 ? yy : yy - 399) / 400;
            const int yoe = yy - era * 400;
            const int doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
            const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
            return era * 146097 + doe;
        };
        return (days(y, m, d) - days(1980, 1, 6)) / 7;
    }
    return 0;
}

// The rover's epochs go one every 200 ms of wall time: the engines, the
// base's age and the time-outs all run on the recorded times, so the checks
// hold as in real time, five times sooner.
const char* const kWallPeriod = "200";

class RtkReceiver : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = zoltest::RinexRecordingDir("static_1m_2024");
        for (const char* f : {"rover.obs", "base.obs", "base.nav"})
            ASSERT_TRUE(std::ifstream(dir_ + f).good()) << f << " missing under " << dir_ << " (ZOL_DATA_DIR)";
        std::ifstream rp(dir_ + "rover_position.txt"), bp(dir_ + "base_position.txt");
        ASSERT_TRUE(rp >> rover_[0] >> rover_[1] >> rover_[2]) << "rover_position.txt missing under " << dir_;
        ASSERT_TRUE(bp >> base_[0] >> base_[1] >> base_[2]) << "base_position.txt missing under " << dir_;
        week_ = RecordingWeek(dir_ + "rover.obs");
        ASSERT_GT(week_, 2000);
        // The engine process skips epochs while the machine looks busy; the
        // test pins the idle share so that a loaded build machine does not
        // decide what it computes.
        setenv("ZOL_CPU_IDLE", "90", 1);
    }

    void TearDown() override { unsetenv("ZOL_CPU_IDLE"); }

    void TypeOk(zoltest::Receiver& rx, const std::string& line)
    {
        ASSERT_TRUE(rx.Type(line));
        const std::string ok = "$command," + line + ",response: OK";
        ASSERT_NE(rx.ReadUntil(ok, zoltest::kFaultOnlyMs).find(ok), std::string::npos) << rx.Received();
    }

    // The base receiver's corrections for the whole recording; stationId:
    // the base's own RTCM 3 station number (DGPSTXID), empty for the default.
    void BaseCorrections(std::vector<BaseEpoch>* epochs, const std::string& stationId = "")
    {
        // The base's output depends only on the programs, the recording and
        // what is typed into it, so the cases (each a process of its own)
        // share it: the first that needs it runs the base receiver and keeps
        // what it gave, the others (waiting meanwhile) read that. A base run
        // costs as much as a rover's. A failed run keeps nothing.
        std::string key = baseObs_ + "|" + nav_ + "|" + stationId + "|" + std::to_string(baseCount_) + "|" +
                          std::to_string(fixHeight_);
        for (double v : base_) key += "|" + std::to_string(v);
        for (const std::string& l : corrLogs_) key += "|" + l;
        key += "|" + baseMode_;
        const char* geoid = getenv("VELMARO_DATA_NAME");
        key += std::string("|") + (geoid != nullptr ? geoid : "");
        const std::string bin = zoltest::BinDir();
        for (const std::string& f :
             {std::string("/proc/self/exe"), bin + "/ZOLMain", bin + "/zolbaseband", bin + "/zolport", bin + "/zolnvm",
              bin + "/zolregistry", bin + "/zoldevices", bin + "/../lib/libZolCommonFunc.so", bin + "/../lib/libosal.so",
              dir_ + baseObs_, dir_ + nav_})
            key += "|" + FileStamp(f);
        const std::string folder = bin + "/../test-cache";
        mkdir(folder.c_str(), 0755);
        char name[64];
        snprintf(name, sizeof name, "/rtk-base-%016llx", static_cast<unsigned long long>(Fnv1a(key)));
        const std::string path = folder + name;
        const int lock = open((path + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
        ASSERT_GE(lock, 0) << path << ".lock: " << strerror(errno);
        struct Unlock {
            int fd;
            ~Unlock() { close(fd); }
        } unlock{lock};
        while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (ReadBaseEpochs(path, epochs)) {
            EXPECT_GT(epochs->size(), minBaseEpochs_) << "kept in " << path;
            return;
        }
        BaseReceiverCorrections(epochs, stationId);
        if (!HasFailure()) WriteBaseEpochs(path, *epochs);
    }

    // FIX POSITION at the base's position, typed on the base receiver.
    void BaseFixPosition(zoltest::Receiver& base)
    {
        // The fixed position is given above the geoid, as a user types it.
        ASSERT_EQ(1, CanGetUndulationData()) << "no geoid grid (VELMARO_DATA_NAME; ctest sets it to ZOL_GEOID_GRID, scripts/setup installs it)";
        char fix[160];
        snprintf(fix, sizeof fix, "FIX POSITION %.9f %.9f %.4f", base_[0], base_[1],
                 std::isnan(fixHeight_) ? base_[2] - GetUndulation(base_[0], base_[1]) : fixHeight_);
        // The port also hands FIX to a RINEX logger this bench does not run,
        // so its answer names that device; ZOLMain gets the record all the same.
        ASSERT_TRUE(base.Type(fix));
        const std::string echo = std::string("$command,") + fix + ",response";
        EXPECT_NE(base.ReadUntil(echo, zoltest::kFaultOnlyMs).find(echo), std::string::npos) << base.Received();
    }

    // The base receiver itself, on the whole recording (or baseCount_ epochs).
    void BaseReceiverCorrections(std::vector<BaseEpoch>* epochs, const std::string& stationId)
    {
        zoltest::Receiver base;
        zoltest::ReceiverOptions o;
        EXPECT_TRUE(base.Start(o)) << base.Error();
        if (!baseMode_.empty()) {
            // The answer to MODE names the devices it could not reach (the
            // RTK stand-in this base does not run); ZOLMain takes it all the same.
            ASSERT_TRUE(base.Type(baseMode_));
            const std::string echo = "$command," + baseMode_ + ",response";
            EXPECT_NE(base.ReadUntil(echo, zoltest::kFaultOnlyMs).find(echo), std::string::npos) << base.Received();
        } else {
            BaseFixPosition(base);
        }
        ASSERT_FALSE(HasFatalFailure());
        if (!stationId.empty()) TypeOk(base, "DGPSTXID RTCMV3 " + stationId);
        for (const std::string& l : corrLogs_) TypeOk(base, l);
        base.Clear();
        std::vector<std::string> args = {"--rinex", dir_ + baseObs_, dir_ + nav_, "--pace", "max"};
        if (baseCount_ > 0) args.insert(args.end(), {"--count", std::to_string(baseCount_)});
        EXPECT_TRUE(base.StartReplay(args)) << base.Error();
        const std::string replayOut = base.ReplayProcess()->ReadAll(240000);
        EXPECT_EQ(0, base.ReplayProcess()->Wait(5000)) << replayOut;
        EXPECT_TRUE(base.AllServed()) << "the base did not serve a request after the replay";
        std::string info;
        *epochs = SplitBaseEpochs(base.Received(), week_, &info);
        base.Stop();
        EXPECT_GT(epochs->size(), minBaseEpochs_) << info;
    }

    // The base's corrections (BaseCorrections) by their GPS ms.
    void CorrectionsByTime(std::vector<BaseEpoch>* corr, std::map<long long, const BaseEpoch*>* byTime)
    {
        BaseCorrections(corr);
        for (const BaseEpoch& e : *corr) (*byTime)[e.t_ms] = &e;
    }

    // A rover receiver with COM2 for corrections and the RTK engine process.
    void StartRtkRover(zoltest::Receiver& rx)
    {
        zoltest::ReceiverOptions o;
        o.bCom2 = true;
        o.bMatchedRtk = true;
        ASSERT_TRUE(rx.Start(o)) << rx.Error();
    }

    // The pair's files, the base's correction logs and how much of its
    // recording it replays (0: all of it).
    std::string baseObs_ = "base.obs", nav_ = "base.nav", roverObs_ = "rover.obs";
    std::vector<std::string> corrLogs_ = {"LOG COM1 RTCM1005 ONTIME 10", "LOG COM1 RTCM1074 ONTIME 1",
                                          "LOG COM1 RTCM1094 ONTIME 1", "LOG COM1 RTCM1124 ONTIME 1"};
    int baseCount_ = 0;
    std::string baseMode_; // the base's MODE line; empty: FIX POSITION at base_
    size_t minBaseEpochs_ = 250;
    double fixHeight_ = std::numeric_limits<double>::quiet_NaN(); // FIX POSITION's height, when given as typed
    std::string dir_;
    double rover_[3] = {0, 0, 0}, base_[3] = {0, 0, 0};
    int week_ = 0;
};

} // namespace

TEST_F(RtkReceiver, CorrectionsOnCom2GiveFixedPositionsThatFallBackWhenCutAndSurviveAnEngineRestart)
{
    double oracle[3];
    int oracleFixed = 0;
    std::string err;
    ASSERT_TRUE(OracleFix(dir_, base_, oracle, &oracleFixed, &err)) << err;

    std::vector<BaseEpoch> corr;
    BaseCorrections(&corr);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(corr.empty());
    std::map<long long, const BaseEpoch*> byTime;
    for (const BaseEpoch& e : corr) byTime[e.t_ms] = &e;

    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    o.bMatchedRtk = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    // A short time-out, so that a 60 s cut makes the base data stale.
    TypeOk(rx, "CONFIG RTK TIMEOUT 20");
    for (const char* l : {"LOG COM1 PSRPOSA ONTIME 1", "LOG COM1 RTKPOSA ONTIME 1", "LOG COM1 MATCHEDPOSA ONCHANGED",
                          "LOG COM1 BESTPOSA ONTIME 1"})
        TypeOk(rx, l);
    rx.Clear();
    constexpr int kEpochs = 200;
    ASSERT_TRUE(rx.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--wall-period", kWallPeriod, "--count",
                                std::to_string(kEpochs)}))
        << rx.Error();

    // Epoch seconds counted from the first rover epoch seen.
    constexpr int kKillAt = 40, kRestartAt = 45, kCutFrom = 80, kCutTo = 140;
    long long t0 = 0, lastRover = 0, lastSent = 0, killedAt = 0;
    bool killed = false, restarted = false;
    std::string pending;
    std::map<long long, AsciiLog> matched, rtkpos, best;
    // Where lines came out in the port's stream: BESTPOSA is counted from the
    // first one written after the first fixed MATCHEDPOSA, and after the
    // restart from the first one written after the restarted process's first
    // MATCHEDPOSA (the fast RTK can only stand on a result it has).
    long long line = 0, fixLine = -1, restartLine = -1;
    AsciiLog restartFirst;
    std::map<long long, long long> bestLine;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kEpochs + 60);
    while (std::chrono::steady_clock::now() < deadline) {
        pending += rx.ReadUntil("\x01never\x02", 100);
        rx.Clear();
        for (const AsciiLog& a : TakeLines(pending)) {
            ++line;
            if (a.name == "PSRPOSA") lastRover = a.t_ms;
            if (a.name == "MATCHEDPOSA") {
                matched[a.t_ms] = a;
                if (fixLine < 0 && a.body.size() > 1 && a.body[1] == "NARROW_INT") fixLine = line;
                // Of an epoch after the kill: the restarted process's.
                if (restarted && restartLine < 0 && a.t_ms > killedAt) {
                    restartLine = line;
                    restartFirst = a;
                }
            }
            if (a.name == "RTKPOSA") rtkpos[a.t_ms] = a;
            if (a.name == "BESTPOSA") {
                best[a.t_ms] = a;
                bestLine.emplace(a.t_ms, line);
            }
        }
        if (lastRover == 0) continue;
        if (t0 == 0) t0 = lastRover;
        const long long sec = (lastRover - t0) / 1000;
        // Corrections up to the rover's epoch, except during the cut.
        for (auto it = byTime.upper_bound(lastSent); it != byTime.end() && it->first <= lastRover; ++it) {
            lastSent = it->first;
            const long long s = (it->first - t0) / 1000;
            if (s >= kCutFrom && s < kCutTo) continue;
            ASSERT_TRUE(rx.Write(it->second->bytes, "COM2"));
        }
        if (sec >= kKillAt && !killed) {
            rx.KillMatchedRtk(SIGKILL);
            killed = true;
            killedAt = lastRover;
        }
        if (sec >= kRestartAt && !restarted) {
            ASSERT_TRUE(rx.StartMatchedRtk()) << rx.Error();
            restarted = true;
        }
        if (sec >= kEpochs - 5) break;
    }
    ASSERT_NE(t0, 0) << "no #PSRPOSA from the rover";
    ASSERT_FALSE(matched.empty()) << "no #MATCHEDPOSA at all";

    auto secOf = [&](long long t) { return (t - t0) / 1000; };
    // Matched results: fixed, at the surveyed rover position and where the
    // oracle puts it.
    long long firstFix = -1;
    int total = 0, fixedCount = 0;
    double worstHor = 0, worstUp = 0, sum[3] = {0, 0, 0};
    for (const auto& kv : matched) {
        const AsciiLog& a = kv.second;
        EXPECT_TRUE(a.crcOk) << kv.first;
        ASSERT_EQ(a.body.size(), 21u) << kv.first;
        const bool fixed = a.body[1] == "NARROW_INT";
        if (firstFix < 0 && fixed) firstFix = kv.first;
        if (firstFix < 0) continue;
        ++total;
        if (!fixed) continue;
        ++fixedCount;
        const double lat = std::atof(a.body[2].c_str()), lon = std::atof(a.body[3].c_str());
        const double h = std::atof(a.body[4].c_str()) + std::atof(a.body[5].c_str());
        double hor, up;
        Offsets(lat, lon, h, rover_, &hor, &up);
        worstHor = std::max(worstHor, hor);
        worstUp = std::max(worstUp, std::fabs(up));
        sum[0] += lat;
        sum[1] += lon;
        sum[2] += h;
    }
    std::map<std::string, int> types;
    for (const auto& kv : matched) ++types[kv.second.body.size() > 1 ? kv.second.body[1] : "?"];
    std::string seen;
    for (const auto& kv : types) seen += kv.first + " x" + std::to_string(kv.second) + " ";
    ASSERT_GE(firstFix, 0) << "no fixed #MATCHEDPOSA; position types: " << seen;
    printf("matched: %d results after the first fix (s %lld), %d fixed; worst %.3f m horizontal, %.3f m up\n", total,
           secOf(firstFix), fixedCount, worstHor, worstUp);
    EXPECT_GE(fixedCount, total * 95 / 100);
    EXPECT_LT(worstHor, 0.02);
    EXPECT_LT(worstUp, 0.03);
    double hor, up;
    Offsets(sum[0] / fixedCount, sum[1] / fixedCount, sum[2] / fixedCount, oracle, &hor, &up);
    printf("mean against rnx2rtkp (%d fixed): %.4f m horizontal, %.4f m up\n", oracleFixed, hor, up);
    EXPECT_LT(hor, 0.01);
    EXPECT_LT(std::fabs(up), 0.02);

    // The restarted engine process is taken up again.
    bool afterRestart = false;
    for (const auto& kv : matched) afterRestart = afterRestart || (secOf(kv.first) > kRestartAt && secOf(kv.first) < kCutFrom && kv.second.body[1] == "NARROW_INT");
    EXPECT_TRUE(afterRestart) << "no fixed result between the engine's restart and the cut";

    // The cut: no matched result while the base is stale, the fast solution
    // falls back with its differential age growing, and both fix again
    // within 30 s of the corrections' return.
    for (const auto& kv : matched) {
        const long long s = secOf(kv.first);
        EXPECT_FALSE(s >= kCutFrom + 22 && s < kCutTo) << "matched result at " << s << " s with stale base data";
    }
    float lastAge = -1;
    bool fellBack = false;
    for (const auto& kv : rtkpos) {
        const long long s = secOf(kv.first);
        if (s < kCutFrom || s >= kCutTo) continue;
        const std::vector<std::string>& b = kv.second.body;
        ASSERT_EQ(b.size(), 21u);
        if (b[0] == "SOL_COMPUTED") {
            const float age = static_cast<float>(std::atof(b[11].c_str()));
            EXPECT_GE(age, lastAge) << s;
            lastAge = age;
            EXPECT_LE(s, kCutFrom + 22) << "RTK position at " << s << " s with stale base data";
        } else {
            fellBack = true;
        }
    }
    EXPECT_TRUE(fellBack) << "the fast solution never fell back during the cut";
    EXPECT_GT(lastAge, 10.0f) << "the differential age did not grow during the cut";
    long long refix = -1;
    for (const auto& kv : matched)
        if (refix < 0 && secOf(kv.first) >= kCutTo && kv.second.body[1] == "NARROW_INT") refix = secOf(kv.first);
    EXPECT_GE(refix, kCutTo) << "no fix after the corrections returned";
    EXPECT_LE(refix, kCutTo + 30);

    // What a user reads: BESTPOSA is RTK fixed at the surveyed position
    // once the first fixed result is out, apart from the engine's restart
    // (until the restarted process's first result is out) and the cut with
    // the time to fix again.
    ASSERT_GE(fixLine, 0);
    ASSERT_GE(restartLine, 0) << "no #MATCHEDPOSA from the restarted engine process";
    printf("restarted engine process: first result of %lld s, %s\n", secOf(restartFirst.t_ms),
           restartFirst.body.size() > 1 ? restartFirst.body[1].c_str() : "?");
    auto counted = [&](long long t) {
        const long long s = secOf(t), at = bestLine.at(t);
        return at > fixLine && !(s >= kKillAt && at < restartLine) && !(s >= kCutFrom && s < kCutTo + 30) &&
               s < kEpochs - 10;
    };
    int bestTotal = 0, bestFixed = 0;
    double bestWorst = 0;
    for (const auto& kv : best) {
        if (!counted(kv.first)) continue;
        const std::vector<std::string>& b = kv.second.body;
        ASSERT_EQ(b.size(), 21u);
        EXPECT_TRUE(kv.second.crcOk);
        ++bestTotal;
        if (b[1] != "NARROW_INT") {
            const auto m = matched.find(kv.first);
            printf("BESTPOSA at %lld s: %s %s, differential age %s s, solution age %s s; MATCHEDPOSA %s\n",
                   secOf(kv.first), b[0].c_str(), b[1].c_str(), b[11].c_str(), b[12].c_str(),
                   m != matched.end() ? m->second.body[1].c_str() : "none");
            continue;
        }
        ++bestFixed;
        double hor, up;
        Offsets(std::atof(b[2].c_str()), std::atof(b[3].c_str()), std::atof(b[4].c_str()) + std::atof(b[5].c_str()),
                rover_, &hor, &up);
        bestWorst = std::max(bestWorst, hor);
    }
    printf("BESTPOSA: %d of %d epochs NARROW_INT, worst %.3f m\n", bestFixed, bestTotal, bestWorst);
    EXPECT_GT(bestTotal, 60);
    EXPECT_GE(bestFixed, bestTotal * 95 / 100);
    EXPECT_LT(bestWorst, 0.02);
}

// A busy board: the engine process sees little idle time and leaves out
// every other epoch (it answers odd seconds only), so the fast RTK has a
// matched result one or two seconds old on every epoch. Once the first fixed
// result has reached the rover (its MATCHEDPOSA is out on the port), every
// BESTPOSA after it is RTK fixed at the surveyed position: a withheld or
// late engine result never takes the fix away.
TEST_F(RtkReceiver, AnEngineProcessAtHalfRateLeavesEveryPositionFixed)
{
    std::vector<BaseEpoch> corr;
    BaseCorrections(&corr);
    ASSERT_FALSE(HasFatalFailure());
    std::map<long long, const BaseEpoch*> byTime;
    for (const BaseEpoch& e : corr) byTime[e.t_ms] = &e;

    // Below 40 % average idle the engine process skips even seconds.
    setenv("ZOL_CPU_IDLE", "30", 1);
    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    o.bMatchedRtk = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    for (const char* l : {"LOG COM1 PSRPOSA ONTIME 1", "LOG COM1 MATCHEDPOSA ONCHANGED", "LOG COM1 BESTPOSA ONTIME 1"})
        TypeOk(rx, l);
    rx.Clear();
    constexpr int kEpochs = 60;
    ASSERT_TRUE(rx.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--wall-period", kWallPeriod, "--count",
                                std::to_string(kEpochs)}))
        << rx.Error();

    long long t0 = 0, lastRover = 0, lastSent = 0, fixArrived = -1;
    std::string pending;
    std::set<long long> matchedSeconds;
    // BESTPOSA in the order they came out, after the first fixed result.
    std::vector<AsciiLog> best;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kEpochs + 60);
    while (std::chrono::steady_clock::now() < deadline) {
        pending += rx.ReadUntil("\x01never\x02", 100);
        rx.Clear();
        for (const AsciiLog& a : TakeLines(pending)) {
            if (a.name == "PSRPOSA") lastRover = a.t_ms;
            if (a.name == "MATCHEDPOSA" && a.body.size() > 1) {
                matchedSeconds.insert(a.t_ms / 1000);
                if (fixArrived < 0 && a.body[1] == "NARROW_INT") fixArrived = a.t_ms;
            }
            if (a.name == "BESTPOSA" && fixArrived >= 0 && a.t_ms > fixArrived) best.push_back(a);
        }
        if (lastRover == 0) continue;
        if (t0 == 0) t0 = lastRover;
        for (auto it = byTime.upper_bound(lastSent); it != byTime.end() && it->first <= lastRover; ++it) {
            lastSent = it->first;
            ASSERT_TRUE(rx.Write(it->second->bytes, "COM2"));
        }
        if ((lastRover - t0) / 1000 >= kEpochs - 3) break;
    }
    ASSERT_NE(t0, 0) << "no #PSRPOSA from the rover";
    ASSERT_GE(fixArrived, 0) << "no fixed #MATCHEDPOSA";
    // The engine process did leave epochs out: no result for about half of
    // the rover's seconds after the first fix.
    const long long lastSec = lastRover / 1000;
    int withheld = 0, seconds = 0;
    for (long long s = fixArrived / 1000 + 1; s <= lastSec; ++s, ++seconds) withheld += matchedSeconds.count(s) == 0;
    printf("first fixed result of %lld s; %d of the %d seconds after it without a result; %zu BESTPOSA after it\n",
           (fixArrived - t0) / 1000, withheld, seconds, best.size());
    EXPECT_GE(withheld * 3, seconds) << "the engine process answered nearly every epoch: nothing was withheld";

    int fixed = 0;
    double worst = 0;
    for (const AsciiLog& a : best) {
        const std::vector<std::string>& b = a.body;
        ASSERT_EQ(b.size(), 21u);
        if (b[1] != "NARROW_INT") {
            ADD_FAILURE() << "BESTPOSA at " << (a.t_ms - t0) / 1000 << " s: " << b[0] << " " << b[1]
                          << ", differential age " << b[11] << " s; MATCHEDPOSA of that second "
                          << (matchedSeconds.count(a.t_ms / 1000) != 0 ? "came" : "withheld");
            continue;
        }
        ++fixed;
        double hor, up;
        Offsets(std::atof(b[2].c_str()), std::atof(b[3].c_str()), std::atof(b[4].c_str()) + std::atof(b[5].c_str()),
                rover_, &hor, &up);
        worst = std::max(worst, std::max(hor, std::fabs(up)));
    }
    printf("BESTPOSA: %d of %zu NARROW_INT, worst %.3f m from the survey\n", fixed, best.size(), worst);
    EXPECT_GT(best.size(), static_cast<size_t>(kEpochs / 2));
    EXPECT_LT(worst, 0.03);
    rx.KillReplay(SIGTERM);
}

// Three frames of another station (its position, GLONASS and BDS MSM7 of
// another day), written once into the COM2 of an RTK-fixed rover whose own
// base keeps sending its epochs: the foreign position and epochs are refused
// with a system-log line, and the rover goes on with positions (RTK from its
// own base, or at least single point) on every epoch after them. The base
// has the other station's number (0), or one of its own.
class RtkForeignFrames : public RtkReceiver {
protected:
    // The other station's three frames: its position, a GLONASS and a BDS
    // MSM7 of another day.
    static void ForeignFrames(std::string* foreign)
    {
        const std::string path = std::string(ZOL_DATA_DIR) + "/anchors/rtcm3/gpsd_ublox-zed-f9t-rtcm3.log";
        std::ifstream f(path, std::ios::binary);
        ASSERT_TRUE(f.good()) << path << " missing (ZOL_DATA_DIR)";
        const std::string stream((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        for (int want : {1005, 1087, 1127}) {
            for (const zoltest::Rtcm3Frame& fr : zoltest::Rtcm3Frames(stream)) {
                if (fr.number != want) continue;
                foreign->append(reinterpret_cast<const char*>(fr.bytes.data()), fr.bytes.size());
                break;
            }
        }
        ASSERT_EQ(foreign->size(), 322u) << "the three frames of " << path;
    }

    // The solution and position kinds of BESTPOSA logs with their counts.
    static std::string Kinds(const std::map<long long, AsciiLog>& best)
    {
        std::map<std::string, int> types;
        for (const auto& kv : best) ++types[kv.second.body.size() > 1 ? kv.second.body[0] + "/" + kv.second.body[1] : "?"];
        std::string seen;
        for (const auto& kv : types) seen += kv.first + " x" + std::to_string(kv.second) + " ";
        return seen;
    }

    // How many of the GPGGA sentences give a fix with satellites.
    static int GgaWithFix(const std::vector<std::string>& gga)
    {
        int n = 0;
        for (const std::string& g : gga) {
            const std::vector<std::string> f = Split(g, ',');
            if (f.size() > 7 && !f[6].empty() && f[6] != "0" && std::atoi(f[7].c_str()) > 0) ++n;
        }
        return n;
    }

    // The other station's frames written `copies` times, 6 rover seconds
    // (1.2 s of wall time at the replay's pace) apart; without the RTK
    // engine process (`rtk` false) once the rover has given positions for
    // 10 s.
    void Run(const std::string& stationId, int copies = 1, bool rtk = true)
    {
        std::string foreign;
        ForeignFrames(&foreign);
        ASSERT_FALSE(HasFatalFailure());
        std::vector<BaseEpoch> corr;
        BaseCorrections(&corr, stationId);
        ASSERT_FALSE(HasFatalFailure());
        std::map<long long, const BaseEpoch*> byTime;
        for (const BaseEpoch& e : corr) byTime[e.t_ms] = &e;

        zoltest::Receiver rx;
        zoltest::ReceiverOptions o;
        o.bCom2 = true;
        o.bMatchedRtk = rtk;
        ASSERT_TRUE(rx.Start(o)) << rx.Error();
        for (const char* l : {"LOG COM1 PSRPOSA ONTIME 1", "LOG COM1 BESTPOSA ONTIME 1", "LOG COM1 GPGGA ONTIME 1",
                              "LOG COM1 REFSTATIONA ONCHANGED"})
            TypeOk(rx, l);
        rx.Clear();
        // Room for the copies after the first and 40 s after the last.
        const int kEpochs = 120 + 6 * (copies - 1);
        ASSERT_TRUE(rx.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--wall-period", kWallPeriod, "--count",
                                    std::to_string(kEpochs)}))
            << rx.Error();

        long long lastRover = 0, lastSent = 0, firstFixed = 0, injectedAt = 0, lastInjected = 0, lastBest = 0;
        // How far the receiver's rover time was past a base epoch when this test
        // wrote it: the differential age a loaded machine adds to the receiver's.
        long long feedLag = 0;
        double station[3] = {0, 0, 0}, stationMoved = 0.0;
        int written = 0;
        std::string pending;
        std::map<long long, AsciiLog> best;
        std::vector<std::string> ggaAfter;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kEpochs + 60);
        while (std::chrono::steady_clock::now() < deadline) {
            pending += rx.ReadUntil("\x01never\x02", 100);
            rx.Clear();
            // Whole lines only: '#' logs and '$' sentences interleave.
            const size_t whole = pending.rfind("\r\n");
            if (whole == std::string::npos) continue;
            std::string lines = pending.substr(0, whole + 2);
            pending.erase(0, whole + 2);
            std::vector<AsciiLog> logs;
            for (size_t at = 0, end; (end = lines.find("\r\n", at)) != std::string::npos; at = end + 2) {
                const std::string l = lines.substr(at, end - at);
                const size_t gga = l.find("$GPGGA");
                if (gga != std::string::npos && injectedAt != 0) ggaAfter.push_back(l.substr(gga));
                const size_t hash = l.find('#');
                AsciiLog a;
                if (hash != std::string::npos && zoltest::ParseAsciiLog(l.substr(hash), &a)) logs.push_back(a);
            }
            for (const AsciiLog& a : logs) {
                if (a.name == "PSRPOSA") lastRover = a.t_ms;
                // Where the receiver holds its base: the real station's place
                // before the other station's frames, and still after them.
                if (a.name == "REFSTATIONA" && a.body.size() > 3) {
                    const double xyz[3] = {std::atof(a.body[1].c_str()), std::atof(a.body[2].c_str()),
                                           std::atof(a.body[3].c_str())};
                    if (injectedAt == 0) {
                        std::copy(xyz, xyz + 3, station);
                    } else {
                        stationMoved = std::max(stationMoved, std::sqrt(std::pow(xyz[0] - station[0], 2) +
                                                                        std::pow(xyz[1] - station[1], 2) +
                                                                        std::pow(xyz[2] - station[2], 2)));
                    }
                }
                if (a.name == "BESTPOSA") {
                    best[a.t_ms] = a;
                    lastBest = a.t_ms;
                    const bool ready = rtk ? a.body.size() > 1 && a.body[1] == "NARROW_INT"
                                           : a.body.size() > 1 && a.body[0] == "SOL_COMPUTED";
                    if (firstFixed == 0 && ready) firstFixed = a.t_ms + (rtk ? 0 : 5000);
                }
            }
            if (lastRover == 0) continue;
            // Base epochs up to the receiver's rover time (its epoch record).
            const long long roverNow = std::max(lastRover, rx.EpochRecordMs());
            for (auto it = byTime.upper_bound(lastSent); it != byTime.end() && it->first <= roverNow; ++it) {
                lastSent = it->first;
                // After the foreign frames the base sends no station position
                // again (as many send it only now and then): whatever position
                // the rover holds then is the one it uses.
                std::string bytes;
                for (const zoltest::Rtcm3Frame& fr : zoltest::Rtcm3Frames(it->second->bytes))
                    if (injectedAt == 0 || fr.number != 1005)
                        bytes.append(reinterpret_cast<const char*>(fr.bytes.data()), fr.bytes.size());
                ASSERT_TRUE(rx.Write(bytes, "COM2"));
                feedLag = std::max(feedLag, rx.EpochRecordMs() - it->first);
            }
            // Once fixed for a few seconds and the receiver has said where
            // the real station is, the other station's frames.
            if (written < copies && firstFixed != 0 && station[0] != 0.0 && lastRover - firstFixed >= 5000 &&
                (written == 0 || lastRover - lastInjected >= 6000)) {
                ASSERT_TRUE(rx.Write(foreign, "COM2"));
                if (injectedAt == 0) injectedAt = lastRover;
                lastInjected = lastRover;
                ++written;
            }
            if (written == copies && lastBest - lastInjected >= 40000) break;
        }
        ASSERT_NE(firstFixed, 0) << "the rover never fixed; BESTPOSA: " << Kinds(best);
        ASSERT_NE(station[0], 0.0) << "no REFSTATIONA before the other station's frames";
        ASSERT_EQ(written, copies);
        EXPECT_LT(stationMoved, 1000.0) << "the base was moved to the other station's place";
        int after = 0, withPosition = 0, fixedAfter = 0;
        std::string lost;
        for (const auto& kv : best) {
            if (kv.first <= injectedAt + 2000) continue;
            ++after;
            const std::vector<std::string>& b = kv.second.body;
            ASSERT_GE(b.size(), 2u);
            if (b[0] == "SOL_COMPUTED" && b[1] != "NONE") {
                ++withPosition;
                if (b[1] == "NARROW_INT") ++fixedAfter;
                // Where the rover is (single point: within metres), and an RTK
                // position from base epochs that keep coming, not from one
                // dated elsewhere.
                ASSERT_EQ(b.size(), 21u);
                double hor, up;
                Offsets(std::atof(b[2].c_str()), std::atof(b[3].c_str()), std::atof(b[4].c_str()) + std::atof(b[5].c_str()),
                        rover_, &hor, &up);
                const double age = std::atof(b[11].c_str());
                if (b[1] == "NARROW_INT") {
                    EXPECT_LT(hor, 0.05) << (kv.first - injectedAt) / 1000 << " s after";
                    EXPECT_TRUE(age >= 0.0 && age < 5.0 + feedLag / 1000.0)
                        << "differential age " << age << " at " << (kv.first - injectedAt) / 1000
                        << " s after (base epochs written up to " << feedLag << " ms after their rover time)";
                } else {
                    EXPECT_LT(hor, 20.0) << b[1] << " " << (kv.first - injectedAt) / 1000 << " s after";
                }
            } else if (lost.size() < 200) {
                lost += " " + std::to_string((kv.first - injectedAt) / 1000) + " s: " + b[0] + "/" + b[1];
            }
        }
        printf("after the foreign frames: %d of %d BESTPOSA with a position, %d fixed (base epochs written up to %lld ms "
               "after their rover time)\n",
               withPosition, after, fixedAfter, feedLag);
        EXPECT_GE(after, 30);
        EXPECT_EQ(withPosition, after) << "positions lost:" << lost;
        EXPECT_GE(GgaWithFix(ggaAfter) + 3, static_cast<int>(ggaAfter.size()))
            << "GPGGA without a fix after the foreign frames";
        // The position is refused; the epochs too, by their time, when the
        // station numbers are the same (with another number the decoder keeps
        // them out as another station's).
        EXPECT_EQ(1, zoltest::SysLogCount("station position refused", rx.SysLogPath()));
        EXPECT_EQ(stationId.empty() ? 1 : 0, zoltest::SysLogCount("base epoch refused", rx.SysLogPath()));
    }
};

TEST_F(RtkForeignFrames, FromAStationOfTheSameNumber) { Run(""); }

TEST_F(RtkForeignFrames, FromAStationOfAnotherNumber) { Run("2050"); }

// Repeated, the other station's position is still refused while the real
// base's epochs come, and nothing on the RTK side takes the single-point
// position away.
TEST_F(RtkForeignFrames, FromAStationOfTheSameNumberThreeTimes) { Run("", 3); }

// The same without the RTK engine process: the receiver alone keeps the
// other station's position out (its single-point engine takes code
// corrections from the station's epochs at the station's place).
TEST_F(RtkForeignFrames, FromAStationOfTheSameNumberThreeTimesWithoutTheRtkEngine) { Run("", 3, false); }

TEST_F(RtkReceiver, ConfigRtkDisableStopsTheFeedingOfTheEngineProcessOnTheBus)
{
    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    // A bus listener in the engine process's place prints what it gets.
    zoltest::Process listener({"zolbus", "recv", "MRTK0", "--timeout", "60000"});
    ASSERT_TRUE(zoltest::WaitOnBus({"MRTK0"})) << "zolbus did not register MRTK0";
    ASSERT_TRUE(rx.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--pace", "realtime", "--count",
                                "40"}))
        << rx.Error();

    // Data logs (kind 9) by what their first image is: 43 the rover epoch,
    // 7/723/1047/1122 ephemerides, 6 ionosphere/UTC.
    auto collect = [&](int ms) {
        std::map<int, int> ids;
        const long long end = zoltest::MonotonicMs() + ms;
        std::string line;
        while (zoltest::MonotonicMs() < end) {
            if (!listener.ReadLine(&line, 100) || line.compare(0, 7, "kind=9 ") != 0) continue;
            const size_t h = line.find("hex=");
            if (h == std::string::npos || line.size() < h + 4 + 12) continue;
            const int id = std::stoi(line.substr(h + 4 + 8, 2), nullptr, 16) |
                           (std::stoi(line.substr(h + 4 + 10, 2), nullptr, 16) << 8);
            ++ids[id];
        }
        return ids;
    };
    std::map<int, int> before = collect(8000);
    EXPECT_GE(before[43], 4) << "rover epochs before CONFIG RTK DISABLE";
    EXPECT_GE(before[7], 1) << "GPS ephemerides before CONFIG RTK DISABLE";

    TypeOk(rx, "CONFIG RTK DISABLE");
    collect(1500); // what was already on its way
    std::map<int, int> stopped = collect(6000);
    EXPECT_TRUE(stopped.empty()) << "data logs to MRTK0 after CONFIG RTK DISABLE: rover " << stopped[43] << ", GPS "
                                 << stopped[7];

    TypeOk(rx, "CONFIG RTK USER_DEFAULTS");
    std::map<int, int> again = collect(6000);
    EXPECT_GE(again[43], 3) << "rover epochs after CONFIG RTK USER_DEFAULTS";
    // Before the first result every whole second carries all ephemerides.
    EXPECT_GE(again[7], 3);
    rx.KillReplay(SIGTERM);
}

// RTKELEVMASK typed on the rover's port reaches the RTK engine process: at
// 90 degrees every satellite is below the mask and the engine is given none
// (no fixed matched result), at 40 degrees it fixes on the high satellites
// alone, and back at AUTO (about 5 degrees) it takes the low ones again
// (more satellites in the matched solution than at 40 on every epoch).
TEST_F(RtkReceiver, RtkElevationMaskTypedOnThePortSetsTheSatellitesOfTheEngineProcess)
{
    std::vector<BaseEpoch> corr;
    BaseCorrections(&corr);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(corr.empty());
    std::map<long long, const BaseEpoch*> byTime;
    for (const BaseEpoch& e : corr) byTime[e.t_ms] = &e;

    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    o.bMatchedRtk = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    for (const char* l : {"RTKELEVMASK USER 90", "LOG COM1 PSRPOSA ONTIME 1", "LOG COM1 MATCHEDPOSA ONCHANGED"})
        TypeOk(rx, l);
    rx.Clear();
    constexpr int kEpochs = 120;
    ASSERT_TRUE(rx.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--wall-period", kWallPeriod, "--count",
                                std::to_string(kEpochs)}))
        << rx.Error();
    // Epoch seconds from the first rover epoch at which each mask was typed;
    // a few epochs after each change are left out of the checks (the epochs
    // on their way when the command came).
    constexpr int kHighAt = 30, kAutoAt = 70, kSettle = 5;
    long long t0 = 0, lastRover = 0, lastSent = 0;
    bool high = false, autoMask = false;
    std::string pending;
    std::map<long long, AsciiLog> matched;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kEpochs + 60);
    while (std::chrono::steady_clock::now() < deadline) {
        pending += rx.ReadUntil("\x01never\x02", 100);
        rx.Clear();
        for (const AsciiLog& a : TakeLines(pending)) {
            if (a.name == "PSRPOSA") lastRover = a.t_ms;
            if (a.name == "MATCHEDPOSA" && a.body.size() > 14) matched[a.t_ms] = a;
        }
        if (lastRover == 0) continue;
        if (t0 == 0) t0 = lastRover;
        const long long sec = (lastRover - t0) / 1000;
        for (auto it = byTime.upper_bound(lastSent); it != byTime.end() && it->first <= lastRover; ++it) {
            lastSent = it->first;
            ASSERT_TRUE(rx.Write(it->second->bytes, "COM2"));
        }
        if (sec >= kHighAt && !high) {
            TypeOk(rx, "RTKELEVMASK USER 40");
            high = true;
        }
        if (sec >= kAutoAt && !autoMask) {
            TypeOk(rx, "RTKELEVMASK AUTO");
            autoMask = true;
        }
        if (sec >= kEpochs - 5) break;
    }
    ASSERT_NE(t0, 0) << "no #PSRPOSA from the rover";
    ASSERT_TRUE(high && autoMask) << "the replay ended before the masks were typed";
    int fixedAll = 0, fixedHigh = 0, fixedAuto = 0, mostHigh = 0, fewestAuto = 1000;
    for (const auto& kv : matched) {
        const long long sec = (kv.first - t0) / 1000;
        const bool fixed = kv.second.body[0] == "SOL_COMPUTED" && kv.second.body[1] == "NARROW_INT";
        const int used = std::atoi(kv.second.body[14].c_str());
        if (sec < kHighAt) fixedAll += fixed;
        if (sec >= kHighAt + kSettle && sec < kAutoAt && fixed) {
            ++fixedHigh;
            mostHigh = std::max(mostHigh, used);
        }
        if (sec >= kAutoAt + kSettle && fixed) {
            ++fixedAuto;
            fewestAuto = std::min(fewestAuto, used);
        }
    }
    printf("RTKELEVMASK: fixed %d at 90 degrees, %d at 40 (at most %d satellites), %d at AUTO (at least %d)\n", fixedAll,
           fixedHigh, mostHigh, fixedAuto, fewestAuto);
    EXPECT_EQ(0, fixedAll) << "the engine process fixed with every satellite below its mask";
    EXPECT_GE(fixedHigh, (kAutoAt - kHighAt - kSettle) / 2) << "no fix on the high satellites";
    EXPECT_GE(fixedAuto, (kEpochs - 5 - kAutoAt - kSettle) / 2) << "no fix after RTKELEVMASK AUTO";
    EXPECT_LT(mostHigh, fewestAuto) << "the 40 degree mask left no satellite out";
    rx.KillReplay(SIGTERM);
}

namespace {


// A GGA sentence: GPS time of day (ms, from the UTC time and the leap
// seconds), quality, geodetic position with the ellipsoidal height and the
// age of the differential data (s; 0 when the field is empty).
struct Gga {
    long long tod_ms = 0;
    int q = 0;
    double pos[3] = {0, 0, 0};
    double age = 0;
    std::string line; // the sentence as it came
};

// A fixed position carried from older base data drifts with it: 5 cm, and
// 2 mm more for each second of the sentence's differential age.
double FixedBound(const Gga& g) { return 0.05 + 0.002 * g.age; }

// The fixed sentence furthest beyond its bound, for the message.
struct WorstFixed {
    double err = 0, over = -1;
    const Gga* g = nullptr;
    void Add(const Gga& s, double e)
    {
        err = std::max(err, e);
        if (g == nullptr || e - FixedBound(s) > over) {
            over = e - FixedBound(s);
            g = &s;
        }
    }
    std::string Said() const
    {
        if (g == nullptr) return "no fixed sentence";
        char buf[96];
        snprintf(buf, sizeof buf, "%.3f m (bound %.3f m at differential age %.0f s)", over + FixedBound(*g),
                 FixedBound(*g), g->age);
        return buf + std::string(": ") + g->line;
    }
};

bool ParseGga(const std::string& line, int leap, Gga* g)
{
    const size_t star = line.rfind('*');
    if (star == std::string::npos) return false;
    const std::vector<std::string> f = Split(line.substr(0, star), ',');
    if (f.size() < 12 || f[1].size() < 6 || f[2].empty() || f[4].empty()) return false;
    const double utc = std::atof(f[1].c_str());
    const int hh = static_cast<int>(utc / 10000), mm = static_cast<int>(utc / 100) % 100;
    const double ss = utc - hh * 10000 - mm * 100;
    g->tod_ms = (std::llround((hh * 3600 + mm * 60 + ss) * 1000.0) + leap * 1000LL) % 86400000LL;
    const double lat = std::atof(f[2].c_str()), lon = std::atof(f[4].c_str());
    g->pos[0] = std::floor(lat / 100) + (lat - 100 * std::floor(lat / 100)) / 60.0;
    g->pos[1] = std::floor(lon / 100) + (lon - 100 * std::floor(lon / 100)) / 60.0;
    if (f[3] == "S") g->pos[0] = -g->pos[0];
    if (f[5] == "W") g->pos[1] = -g->pos[1];
    g->q = std::atoi(f[6].c_str());
    g->pos[2] = std::atof(f[9].c_str()) + std::atof(f[11].c_str());
    g->age = f.size() > 13 ? std::atof(f[13].c_str()) : 0.0;
    g->line = line;
    return true;
}


} // namespace

// The fast-RTK solution comes from the in-process engine at every epoch: at
// the surveyed position and where rnx2rtkp puts the same epoch; GPGGA takes
// it through the best-solution module; the single-constellation modules give
// their GGA sentences from their own engines, each where rnx2rtkp restricted
// to that system puts the epoch.
TEST_F(RtkReceiver, FastRtkAndSingleSystemSentencesAgreeWithTheSurveyAndRnx2rtkp)
{
    std::map<long long, OracleEpoch> oracle, oracleGps, oracleGal, oracleBds;
    std::string err;
    ASSERT_TRUE(OracleEpochs(dir_, base_, 45, &oracle, &err)) << err;
    ASSERT_TRUE(OracleEpochs(dir_, base_, 1, &oracleGps, &err)) << err;
    ASSERT_TRUE(OracleEpochs(dir_, base_, 8, &oracleGal, &err)) << err;
    ASSERT_TRUE(OracleEpochs(dir_, base_, 32, &oracleBds, &err)) << err;

    std::vector<BaseEpoch> corr;
    BaseCorrections(&corr);
    ASSERT_FALSE(HasFatalFailure());
    std::map<long long, const BaseEpoch*> byTime;
    for (const BaseEpoch& e : corr) byTime[e.t_ms] = &e;

    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    o.bMatchedRtk = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    for (const char* l : {"LOG COM1 PSRPOSA ONTIME 1", "LOG COM1 RTKPOSA ONTIME 1", "LOG COM1 RTKVELA ONTIME 1",
                          "LOG COM1 GPGGA ONTIME 1", "LOG COM1 GPSGGA ONTIME 1", "LOG COM1 GALGGA ONTIME 1",
                          "LOG COM1 BDSGGA ONTIME 1", "LOG COM1 GLOGGA ONTIME 1"})
        TypeOk(rx, l);
    rx.Clear();
    constexpr int kEpochs = 150;
    ASSERT_TRUE(rx.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--wall-period", kWallPeriod, "--count",
                                std::to_string(kEpochs)}))
        << rx.Error();

    long long t0 = 0, lastRover = 0, lastSent = 0;
    std::string pending, nmeaPending;
    std::map<long long, AsciiLog> rtkpos, rtkvel;
    std::map<std::string, std::vector<Gga>> gga;
    // The recording is of 2024: GPS time is UTC + 18 s.
    constexpr int kLeap = 18;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kEpochs + 60);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string chunk = rx.ReadUntil("\x01never\x02", 100);
        rx.Clear();
        pending += chunk;
        nmeaPending += chunk;
        for (const AsciiLog& a : TakeLines(pending)) {
            if (a.name == "PSRPOSA") lastRover = a.t_ms;
            if (a.name == "RTKPOSA") rtkpos[a.t_ms] = a;
            if (a.name == "RTKVELA") rtkvel[a.t_ms] = a;
        }
        for (const std::string& s : TakeCompleteLines(nmeaPending, '$')) {
            Gga g;
            if (s.compare(0, 1, "$") == 0 && s.find("GGA,") != std::string::npos && ParseGga(s, kLeap, &g))
                gga[s.substr(1, s.find(',') - 1)].push_back(g);
        }
        if (lastRover == 0) continue;
        if (t0 == 0) t0 = lastRover;
        for (auto it = byTime.upper_bound(lastSent); it != byTime.end() && it->first <= lastRover; ++it) {
            lastSent = it->first;
            ASSERT_TRUE(rx.Write(it->second->bytes, "COM2"));
        }
        if ((lastRover - t0) / 1000 >= kEpochs - 3) break;
    }
    ASSERT_NE(t0, 0) << "no #PSRPOSA from the rover";

    // Fast RTK: from the first fixed epoch on, fixed on nearly every epoch,
    // each at the survey and at rnx2rtkp's epoch.
    long long firstFix = -1;
    for (const auto& kv : rtkpos)
        if (kv.second.body.size() == 21u && kv.second.body[1] == "NARROW_INT") {
            firstFix = kv.first;
            break;
        }
    ASSERT_GE(firstFix, 0) << "no fixed #RTKPOSA among " << rtkpos.size();
    int counted = 0, fixed = 0, common = 0;
    double worst = 0, worstOracle = 0;
    for (const auto& kv : rtkpos) {
        if (kv.first < firstFix) continue;
        const std::vector<std::string>& b = kv.second.body;
        ASSERT_EQ(b.size(), 21u);
        EXPECT_TRUE(kv.second.crcOk);
        ++counted;
        if (b[1] != "NARROW_INT") continue;
        ++fixed;
        const double lat = std::atof(b[2].c_str()), lon = std::atof(b[3].c_str());
        const double h = std::atof(b[4].c_str()) + std::atof(b[5].c_str());
        double hor, up;
        Offsets(lat, lon, h, rover_, &hor, &up);
        worst = std::max(worst, std::max(hor, std::fabs(up)));
        const auto o = oracle.find(kv.first);
        if (o == oracle.end() || o->second.q != 1) continue;
        ++common;
        Offsets(lat, lon, h, o->second.pos, &hor, &up);
        worstOracle = std::max(worstOracle, std::max(hor, std::fabs(up)));
    }
    printf("RTKPOSA: %d epochs from the first fix, %d fixed (worst %.3f m from the survey), %d beside a fixed "
           "rnx2rtkp epoch (worst %.3f m)\n",
           counted, fixed, worst, common, worstOracle);
    EXPECT_GT(counted, kEpochs / 2);
    EXPECT_GE(fixed * 10, counted * 9);
    EXPECT_LT(worst, 0.05);
    EXPECT_GE(common * 2, fixed);
    EXPECT_LT(worstOracle, 0.05);

    // The engine carries the position from epoch to epoch: a velocity of a
    // standing receiver.
    int velComputed = 0, velCounted = 0;
    for (const auto& kv : rtkvel) {
        if (kv.first < firstFix) continue;
        ++velCounted;
        const std::vector<std::string>& b = kv.second.body;
        ASSERT_GE(b.size(), 7u);
        if (b[0] != "SOL_COMPUTED") continue;
        ++velComputed;
        EXPECT_LT(std::fabs(std::atof(b[4].c_str())), 0.05) << kv.first;
        EXPECT_LT(std::fabs(std::atof(b[6].c_str())), 0.05) << kv.first;
    }
    EXPECT_GE(velComputed * 10, velCounted * 8) << velComputed << " of " << velCounted << " RTKVELA computed";

    // GPGGA (the best solution) and the single-system sentences: fixed ones
    // at the survey and beside a fixed epoch of rnx2rtkp over the same
    // systems. A single-system module carries a matched result as long as
    // the base data is in time, so its sentence is judged by its age field.
    struct Row {
        const char* name;
        const std::map<long long, OracleEpoch>* oracle;
        int minFixedPercent; // of the epochs rnx2rtkp fixes
        bool byAge;          // bound: 5 cm + 2 mm per second of differential age (else 5 cm)
    };
    const long long firstFixTod = (firstFix % 86400000LL);
    for (const Row& r : {Row{"GPGGA", &oracle, 90, false}, Row{"GPSGGA", &oracleGps, 50, true},
                         Row{"GALGGA", &oracleGal, 50, true}, Row{"BDSGGA", &oracleBds, 50, true}}) {
        std::map<long long, OracleEpoch> byTod;
        for (const auto& kv : *r.oracle)
            if (kv.second.q == 1) byTod[kv.first % 86400000LL] = kv.second;
        int seen = 0, oracleFixed = 0, bothFixed = 0;
        WorstFixed survey, tool;
        for (const Gga& g : gga[r.name]) {
            if (g.tod_ms < firstFixTod) continue;
            ++seen;
            const auto o = byTod.find(g.tod_ms);
            if (o != byTod.end()) ++oracleFixed;
            if (g.q != 4) continue;
            double hor, up;
            Offsets(g.pos[0], g.pos[1], g.pos[2], rover_, &hor, &up);
            survey.Add(g, std::max(hor, std::fabs(up)));
            if (o == byTod.end()) continue;
            ++bothFixed;
            Offsets(g.pos[0], g.pos[1], g.pos[2], o->second.pos, &hor, &up);
            tool.Add(g, std::max(hor, std::fabs(up)));
        }
        printf("%s: %d sentences, rnx2rtkp fixed on %d of them, both fixed on %d; worst %.3f m from the survey, "
               "%.3f m from rnx2rtkp\n",
               r.name, seen, oracleFixed, bothFixed, survey.err, tool.err);
        if (r.byAge)
            printf("%s furthest beyond its bound: from the survey %s; from rnx2rtkp %s\n", r.name,
                   survey.Said().c_str(), tool.Said().c_str());
        EXPECT_GT(seen, kEpochs / 2) << r.name;
        EXPECT_GT(oracleFixed, 20) << r.name << ": rnx2rtkp fixes too few epochs to compare";
        EXPECT_GE(bothFixed * 100, oracleFixed * r.minFixedPercent) << r.name;
        if (r.byAge) {
            EXPECT_LT(survey.over, 0.0) << r.name << " from the survey: " << survey.Said();
            EXPECT_LT(tool.over, 0.0) << r.name << " from rnx2rtkp: " << tool.Said();
        } else {
            EXPECT_LT(survey.err, 0.05) << r.name;
            EXPECT_LT(tool.err, 0.05) << r.name;
        }
    }
    // No GLONASS corrections come from the base, so rnx2rtkp has nothing to
    // compare; the GLONASS module's engine still carries the matched results
    // on the rover's GLONASS carrier phases: its fixed positions stand at the
    // survey, each within the bound its differential age gives.
    int glo = 0, gloFixed = 0;
    WorstFixed gloWorst;
    for (const Gga& g : gga["GLOGGA"]) {
        if (g.q == 0) continue;
        ++glo;
        double hor, up;
        Offsets(g.pos[0], g.pos[1], g.pos[2], rover_, &hor, &up);
        if (g.q != 4) {
            EXPECT_LT(hor, 15.0);
            continue;
        }
        ++gloFixed;
        gloWorst.Add(g, std::max(hor, std::fabs(up)));
        if (std::max(hor, std::fabs(up)) >= 0.03)
            printf("GLOGGA fixed %.3f m horizontal, %.3f m up from the survey: %s\n", hor, up, g.line.c_str());
    }
    printf("GLOGGA: %d positions, %d fixed, worst fixed %.3f m from the survey; furthest beyond its bound %s\n", glo,
           gloFixed, gloWorst.err, gloWorst.Said().c_str());
    EXPECT_GT(glo, kEpochs / 2) << "GLONASS positions";
    EXPECT_LT(gloWorst.over, 0.0) << "GLOGGA: " << gloWorst.Said();
}

namespace {

const char* const kFixedTypes[] = {"NARROW_INT", "WIDE_INT", "L1_INT"};

bool IsFixedType(const std::string& t)
{
    for (const char* f : kFixedTypes)
        if (t == f) return true;
    return false;
}

// CPU seconds a process has used so far (user and system), from /proc.
double CpuSeconds(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(f, s);
    const size_t close = s.rfind(')');
    if (close == std::string::npos) return -1.0;
    std::istringstream in(s.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A hostile peer on the bus: a device of its own that sends spoiled base
// epochs to the engine process and spoiled engine results (with the engine's
// name forged into them) to ZOLMain.
class SpoilingPeer {
public:
    SpoilingPeer() : comm_("SPOIL0", 0), rng_(20261215) {}

    bool Register(std::string* err)
    {
        if (comm_.Register() != 0) {
            *err = "SPOIL0 could not register on the bus";
            return false;
        }
        static char buf[65536];
        const long long end = zoltest::MonotonicMs() + 5000;
        while (comm_.Search("MRTK0") != 0 || comm_.Search("ZOLMain") != 0) {
            if (zoltest::MonotonicMs() > end) {
                *err = "MRTK0 or ZOLMain not in SPOIL0's device table";
                return false;
            }
            unsigned long len = sizeof buf;
            ECommType_t type;
            comm_.Receive(100, buf, &len, &type, ECommType_Data);
        }
        return true;
    }

    // A real base epoch (recorded off the bus from a running receiver on the
    // same recording) that the spoiled ones start from, so that they meet the
    // rover's satellites and reach the engine's ambiguity search.
    bool LoadRealBase(std::string* err)
    {
        const std::string path = std::string(ZOL_SOURCE_DIR) + "/fuzz/corpus/mrtk_device/base_epoch";
        std::ifstream f(path, std::ios::binary);
        std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (d.size() != ZOL_BUF_HEADER_SIZE + 28 + sizeof(StBaseObsEpoch_t)) {
            *err = "recorded base epoch missing or of the wrong size: " + path;
            return false;
        }
        std::memcpy(&real_, d.data() + ZOL_BUF_HEADER_SIZE + 28, sizeof real_);
        return real_.uiObsCount > 4 && real_.uiObsCount <= MAX_RANGE_OBS;
    }

    // One spoiled base epoch (a data log with identifier 6002) for the
    // engine process, at GPS time t_ms, of the flavour k % 4.
    void SendBaseEpoch(int k, long long t_ms)
    {
        std::vector<uint8_t> m(ZOL_BUF_HEADER_SIZE + 28 + sizeof(StBaseObsEpoch_t), 0);
        StBaseObsEpoch_t e = real_;
        e.uiWeek = static_cast<uint32_t>(t_ms / 604800000LL);
        e.dSecOfWeek = static_cast<double>(t_ms % 604800000LL) / 1000.0;
        const uint32_t n = e.uiObsCount;
        const uint32_t i = static_cast<uint32_t>(k / 4) % n; // the satellite spoiled
        switch (k % 4) {
        case 0: { // one carrier phase of 2^31 cycles and more
            const double phases[] = {2.2e9, -2.2e9, 3e9, -3e9};
            e.astObs[i].dAdr = phases[(k / 4) % 4];
            break;
        }
        case 2: // a time, a station or a measurement not finite
            switch ((k / 4) % 4) {
            case 0: e.stStation.dX = std::nan(""); break;
            case 1: e.dSecOfWeek = std::numeric_limits<double>::infinity(); break;
            case 2: e.astObs[i].dAdr = std::nan(""); break;
            default: e.astObs[i].dPsr = std::numeric_limits<double>::infinity(); break;
            }
            break;
        case 3: // finite nonsense
            for (uint32_t j = 0; j < n; j += 3) {
                e.astObs[j].dPsr = std::uniform_real_distribution<double>(1e3, 9e7)(rng_);
                e.astObs[j].dAdr = std::uniform_real_distribution<double>(-1e9, 1e9)(rng_);
                e.astObs[j].fDoppler = std::uniform_real_distribution<float>(-1e6f, 1e6f)(rng_);
            }
            break;
        default: break;
        }
        uint8_t* body = m.data() + ZOL_BUF_HEADER_SIZE;
        const uint16_t id = 6002;
        std::memcpy(body + 4, &id, 2);
        std::memcpy(body + 28, &e, sizeof e);
        if (k % 4 == 1) // random bytes behind a valid log header
            for (size_t j = 28; j < m.size() - ZOL_BUF_HEADER_SIZE; ++j) body[j] = static_cast<uint8_t>(rng_());
        Send("MRTK0", 9, m);
    }

    // One spoiled engine result for ZOLMain at GPS time t_ms.
    void SendResult(int k, long long t_ms)
    {
        std::vector<uint8_t> m(57080, 0);
        StEpochRec_t* r = reinterpret_cast<StEpochRec_t*>(m.data() + 80);
        StRtkSolution_t& s = r->stSolution;
        s.usWeek = static_cast<uint16_t>(t_ms / 604800000LL);
        s.dSecOfWeek = static_cast<double>(t_ms % 604800000LL) / 1000.0;
        s.uiMode = 5;
        s.uiPosType = 50;
        s.dX = -3961905.0;
        s.dY = 3348993.0;
        s.dZ = 3698211.0;
        switch (k % 5) {
        case 0: s.dX = std::nan(""); break;
        case 1: s.dLat = std::numeric_limits<double>::infinity(); break;
        case 2: s.adBaseline[0] = std::nan(""); break;
        case 3: s.usSatCount = 5000; break;
        default:
            for (size_t i = 80; i < m.size(); ++i) m[i] = static_cast<uint8_t>(rng_());
        }
        Send("ZOLMain", 18, m, "MRTK0");
    }

private:
    void Send(const char* dest, uint32_t kind, std::vector<uint8_t>& m, const char* forgedSender = "SPOIL0")
    {
        StBuf_t h{};
        h.uiSize = static_cast<uint32_t>(m.size());
        h.uiType = kind;
        strncpy(h.szDevName, forgedSender, sizeof h.szDevName - 1);
        std::memcpy(m.data(), &h, sizeof h);
        comm_.Send(dest, ECommType_Data, reinterpret_cast<const char*>(m.data()), m.size());
    }

    CComm comm_;
    std::mt19937 rng_;
    StBaseObsEpoch_t real_{};
};

} // namespace

// A hostile peer floods the bus with 1,000 spoiled base epochs for the engine
// process (a real base epoch of the recording with carrier phases of 2^31
// cycles and more, values not finite, random bytes) and 1,000 spoiled
// results for ZOLMain (values not finite, counts beyond the arrays, random
// bytes; the engine's name forged) while good corrections keep arriving on
// COM2, and for four seconds after it every rover epoch meets a base epoch
// with one phase of 2.2e9 cycles (of the rover epoch's own time, so the rover
// pairs with it). Afterwards ZOLMain answers a command within 1 s, the engine
// process answers the first rover epoch that meets a sound base again,
// neither keeps spinning the CPU, no log shows a value not finite, the
// refusals take a handful of log lines, and RTK fixes again.
TEST_F(RtkReceiver, SpoiledBaseEpochsAndResultsOnTheBusNeitherHangNorSpoilTheLogs)
{
    std::vector<BaseEpoch> corr;
    BaseCorrections(&corr);
    ASSERT_FALSE(HasFatalFailure());
    std::map<long long, const BaseEpoch*> byTime;
    for (const BaseEpoch& e : corr) byTime[e.t_ms] = &e;

    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    o.bMatchedRtk = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    for (const char* l : {"LOG COM1 PSRPOSA ONTIME 1", "LOG COM1 MATCHEDPOSA ONCHANGED", "LOG COM1 BESTPOSA ONTIME 1"})
        TypeOk(rx, l);
    SpoilingPeer peer;
    std::string err;
    ASSERT_TRUE(peer.LoadRealBase(&err)) << err;
    ASSERT_TRUE(peer.Register(&err)) << err;
    rx.Clear();
    constexpr int kEpochs = 110;
    ASSERT_TRUE(rx.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--pace", "realtime", "--count",
                                std::to_string(kEpochs)}))
        << rx.Error();

    const pid_t mainPid = rx.MainProcess()->Pid(), rtkPid = rx.MatchedRtkProcess()->Pid();
    long long t0 = 0, lastRover = 0, lastSent = 0, firstFix = -1, floodAt = -1, floodEndMs = 0, answerMs = -1;
    long long matchedAfterFloodMs = -1, refix = -1, lastAftershock = 0, soundFromMs = -1, matchedAfterSoundMs = -1;
    int aftershocks = 0;
    double cpuBefore[2] = {-1, -1}, cpuAfter[2] = {-1, -1};
    long long cpuBeforeFrom = 0, cpuAfterFrom = 0;
    double cpuBeforeStart[2] = {0, 0}, cpuAfterStart[2] = {0, 0};
    std::string pending, badLine;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kEpochs + 60);
    while (std::chrono::steady_clock::now() < deadline) {
        pending += rx.ReadUntil("\x01never\x02", 100);
        rx.Clear();
        for (const AsciiLog& a : TakeLines(pending)) {
            if (a.name == "PSRPOSA") lastRover = a.t_ms;
            // The first rover epoch past the last spoiled base epoch's time.
            if (a.name == "PSRPOSA" && aftershocks == 4 && soundFromMs < 0 && a.t_ms >= lastAftershock + 2000)
                soundFromMs = zoltest::MonotonicMs();
            for (const std::string& f : a.body)
                if (badLine.empty() && (f.find("nan") != std::string::npos || f.find("inf") != std::string::npos))
                    badLine = a.name + " " + f;
            if (a.name != "MATCHEDPOSA" || a.body.size() < 2) continue;
            if (floodAt >= 0 && matchedAfterFloodMs < 0) matchedAfterFloodMs = zoltest::MonotonicMs() - floodEndMs;
            if (soundFromMs >= 0 && matchedAfterSoundMs < 0 && a.t_ms >= lastAftershock + 2000)
                matchedAfterSoundMs = zoltest::MonotonicMs() - soundFromMs;
            if (IsFixedType(a.body[1]) && firstFix < 0) firstFix = a.t_ms;
            // Fixed again once the last spoiled base epoch is behind.
            if (IsFixedType(a.body[1]) && aftershocks == 4 && refix < 0 && a.t_ms > lastAftershock + 1000)
                refix = a.t_ms;
        }
        if (lastRover == 0) continue;
        if (t0 == 0) t0 = lastRover;
        const long long sec = (lastRover - t0) / 1000;
        for (auto it = byTime.upper_bound(lastSent); it != byTime.end() && it->first <= lastRover; ++it) {
            lastSent = it->first;
            ASSERT_TRUE(rx.Write(it->second->bytes, "COM2"));
        }
        // For four seconds after the flood the next rover epoch meets a base
        // epoch whose first satellite has a phase of 2.2e9 cycles: the same
        // ambiguity beyond the 32-bit range, epoch after epoch.
        if (floodAt >= 0 && aftershocks < 4 && lastRover > lastAftershock) {
            peer.SendBaseEpoch(0, lastRover + 1000);
            lastAftershock = lastRover;
            ++aftershocks;
        }
        const long long now = zoltest::MonotonicMs();
        // CPU of both processes over 5 s of normal fixing before the flood.
        if (firstFix >= 0 && cpuBeforeFrom == 0) {
            cpuBeforeFrom = now;
            cpuBeforeStart[0] = CpuSeconds(mainPid);
            cpuBeforeStart[1] = CpuSeconds(rtkPid);
        }
        if (cpuBeforeFrom != 0 && cpuBefore[0] < 0 && now - cpuBeforeFrom >= 5000) {
            cpuBefore[0] = (CpuSeconds(mainPid) - cpuBeforeStart[0]) * 1000.0 / (now - cpuBeforeFrom);
            cpuBefore[1] = (CpuSeconds(rtkPid) - cpuBeforeStart[1]) * 1000.0 / (now - cpuBeforeFrom);
        }
        if (cpuBefore[0] >= 0 && floodAt < 0) {
            floodAt = lastRover;
            for (int k = 0; k < 1000; ++k) {
                // The last base epoch of the flood carries phases of 2^31
                // cycles and more and meets the next rover epoch.
                peer.SendBaseEpoch(999 - k, lastRover + 1000);
                // Each result newer than the one before, so that none is
                // refused for its time.
                peer.SendResult(k, lastRover + 1 + k);
                // Bursts of ten, so that the kernel's socket buffers are
                // not what refuses the flood.
                if (k % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            floodEndMs = zoltest::MonotonicMs();
            ASSERT_TRUE(rx.Type("LOG COM1 VERSIONA ONCE"));
            const std::string got = rx.ReadUntil("#VERSIONA", 1000);
            if (got.find("#VERSIONA") != std::string::npos) answerMs = zoltest::MonotonicMs() - floodEndMs;
            pending += got;
            rx.Clear();
            continue;
        }
        // CPU over 5 s starting 3 s after the flood.
        if (floodAt >= 0 && cpuAfterFrom == 0 && now - floodEndMs >= 3000) {
            cpuAfterFrom = now;
            cpuAfterStart[0] = CpuSeconds(mainPid);
            cpuAfterStart[1] = CpuSeconds(rtkPid);
        }
        if (cpuAfterFrom != 0 && cpuAfter[0] < 0 && now - cpuAfterFrom >= 5000) {
            cpuAfter[0] = (CpuSeconds(mainPid) - cpuAfterStart[0]) * 1000.0 / (now - cpuAfterFrom);
            cpuAfter[1] = (CpuSeconds(rtkPid) - cpuAfterStart[1]) * 1000.0 / (now - cpuAfterFrom);
        }
        if (sec >= kEpochs - 3 || (refix >= 0 && cpuAfter[0] >= 0)) break;
    }
    ASSERT_NE(t0, 0) << "no #PSRPOSA from the rover";
    ASSERT_GE(firstFix, 0) << "no fixed #MATCHEDPOSA before the flood";
    ASSERT_GE(floodAt, 0) << "the flood was never sent";
    printf("flood at %lld s; ZOLMain answered after %lld ms, the engine's next result after %lld ms (%lld ms after "
           "the first rover epoch past the spoiled ones); CPU (cores) "
           "before %.2f/%.2f, after %.2f/%.2f (ZOLMain/matchedrtk); fixed again %lld s after the last spoiled epoch\n",
           (floodAt - t0) / 1000, answerMs, matchedAfterFloodMs, matchedAfterSoundMs, cpuBefore[0], cpuBefore[1], cpuAfter[0], cpuAfter[1],
           refix < 0 ? -1 : (refix - lastAftershock - 1000) / 1000);
    EXPECT_GE(answerMs, 0) << "ZOLMain did not answer within 1 s of the flood";
    EXPECT_GE(matchedAfterFloodMs, 0) << "no result of the engine process after the flood";
    // One rover epoch a second: the next one is answered at most about 1 s
    // after it arrives.
    EXPECT_GE(matchedAfterSoundMs, 0) << "no result for a rover epoch past the spoiled base epochs";
    EXPECT_LT(matchedAfterSoundMs, 2500);
    EXPECT_EQ(0, kill(mainPid, 0));
    EXPECT_EQ(0, kill(rtkPid, 0));
    ASSERT_GE(cpuAfter[0], 0.0) << "the replay ended before the CPU was measured after the flood";
    EXPECT_LT(cpuAfter[0], 0.9) << "ZOLMain keeps a core busy after the flood";
    EXPECT_LT(cpuAfter[1], 0.9) << "matchedrtk keeps a core busy after the flood";
    EXPECT_TRUE(badLine.empty()) << "a log printed a value not finite: " << badLine;
    EXPECT_GE(refix, 0) << "no fix after the spoiled base epochs";
    EXPECT_LE(refix - lastAftershock, 40000);
    // The refusals were counted and logged sparingly: at most one line per
    // kind and power of ten.
    const int rtkLines = zoltest::SysLogCount("matchedrtk: ", rx.SysLogPath());
    const int mainLines = zoltest::SysLogCount("RTKMatched: ", rx.SysLogPath());
    printf("log lines: matchedrtk %d, RTKMatched %d\n", rtkLines, mainLines);
    EXPECT_GE(zoltest::SysLogCount("matchedrtk: base epoch refused", rx.SysLogPath()), 3)
        << "the spoiled base epochs did not reach the engine process";
    EXPECT_LE(rtkLines, 30);
    EXPECT_GE(mainLines, 1) << "the spoiled results did not reach ZOLMain";
    EXPECT_LE(mainLines, 30);
    rx.KillReplay(SIGTERM);
}

// The base's corrections reach the rover ahead of its own epochs (a base
// replay started earlier, a rover slowed by its machine), then behind them.
// Ahead, the rover pairs each epoch with the base epoch of its own time:
// RTK positions with a differential age of 0, never the negative age of a
// base from its future; behind, the age is how far the corrections lag. In
// BESTPOSA and in the GGA sentence alike.
//
// The rover replays at the fast wall pace. The corrections go out as the
// rover's positions show its epochs, kAhead_ms of recorded time ahead:
// 8 s (within the engine's 16 kept station epochs and its 10-s window), so
// that the base stays ahead of the rover while this loop lags up to 8 wall
// periods behind the replay on a loaded host. A base that still falls
// behind for an epoch gives that epoch an age of 1 s, not a negative one.
TEST_F(RtkReceiver, DifferentialAgeIsNeverNegativeWithTheBaseAheadOrBehind)
{
    std::vector<BaseEpoch> corr;
    BaseCorrections(&corr);
    ASSERT_FALSE(HasFatalFailure());
    std::map<long long, const BaseEpoch*> byTime;
    for (const BaseEpoch& e : corr) byTime[e.t_ms] = &e;

    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    o.bMatchedRtk = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    for (const char* l : {"LOG COM1 PSRPOSA ONTIME 1", "LOG COM1 BESTPOSA ONTIME 1", "LOG COM1 GPGGA ONTIME 1"})
        TypeOk(rx, l);
    rx.Clear();
    // Seconds from the first rover epoch: corrections 8 s ahead before
    // kSwitch, 2 s behind from then on (from kLagFrom, once the rover has
    // passed the corrections sent ahead).
    constexpr long long kAhead_ms = 8000, kBehind_ms = 2000;
    constexpr int kSwitch = 45, kEpochs = 100;
    constexpr int kLagFrom = kSwitch + static_cast<int>((kAhead_ms + kBehind_ms) / 1000) + 2;
    ASSERT_TRUE(rx.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--wall-period", kWallPeriod,
                                "--count", std::to_string(kEpochs)}))
        << rx.Error();

    struct Age {
        long long t_ms;
        std::string type;
        double age;
    };
    std::vector<Age> best;                         // RTK BESTPOSA
    std::vector<std::pair<long long, std::string>> gga; // RTK GGA: sentence time of day, age field
    long long t0 = 0, lastRover = 0, lastSent = 0;
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kEpochs + 60);
    while (std::chrono::steady_clock::now() < deadline) {
        pending += rx.ReadUntil("\x01never\x02", 100);
        rx.Clear();
        size_t i = 0;
        for (size_t end; (end = pending.find("\r\n", i)) != std::string::npos; i = end + 2) {
            const std::string line = pending.substr(i, end - i);
            const size_t hash = line.rfind('#'), dollar = line.find("GGA,");
            AsciiLog a;
            if (hash != std::string::npos && zoltest::ParseAsciiLog(line.substr(hash), &a)) {
                if (a.name == "PSRPOSA") lastRover = a.t_ms;
                // The RTK types: NARROW_INT, L1_FLOAT, NARROW_FLOAT and the like.
                if (a.name == "BESTPOSA" && a.body.size() == 21 && a.crcOk && a.body[0] == "SOL_COMPUTED" &&
                    (a.body[1].find("INT") != std::string::npos || a.body[1].find("FLOAT") != std::string::npos))
                    best.push_back({a.t_ms, a.body[1], std::atof(a.body[11].c_str())});
            } else if (dollar != std::string::npos && dollar >= 3) {
                const std::vector<std::string> f = Split(line.substr(dollar - 3), ',');
                if (f.size() >= 15 && (f[6] == "4" || f[6] == "5")) gga.push_back({lastRover, f[13]});
            }
        }
        pending.erase(0, i);
        if (lastRover == 0) continue;
        if (t0 == 0) t0 = lastRover;
        const long long sec = (lastRover - t0) / 1000;
        const long long upTo = sec < kSwitch ? lastRover + kAhead_ms : lastRover - kBehind_ms;
        // Ahead, the first epochs' corrections go out at once.
        for (auto it = byTime.upper_bound(lastSent); it != byTime.end() && it->first <= upTo; ++it) {
            lastSent = it->first;
            ASSERT_TRUE(rx.Write(it->second->bytes, "COM2"));
        }
        if (sec >= kEpochs - 3) break;
    }
    ASSERT_NE(t0, 0) << "no #PSRPOSA from the rover";

    int ahead = 0, aheadAtZero = 0, behind = 0;
    for (const Age& a : best) {
        const long long s = (a.t_ms - t0) / 1000;
        EXPECT_GE(a.age, 0.0) << "BESTPOSA " << a.type << " at " << s << " s";
        if (s < kSwitch) {
            ++ahead;
            if (a.age >= 0.0 && a.age < 0.5) ++aheadAtZero;
        } else if (s >= kLagFrom) {
            ++behind;
            // The corrections lag 2 s behind the epoch the rover has shown,
            // so never less than that.
            EXPECT_GE(a.age, 2.0 - 1e-3) << "BESTPOSA " << a.type << " at " << s << " s";
            EXPECT_LT(a.age, 20.0) << "BESTPOSA " << a.type << " at " << s << " s";
        }
    }
    double maxBehind = 0;
    for (const Age& a : best)
        if ((a.t_ms - t0) / 1000 >= kLagFrom) maxBehind = std::max(maxBehind, a.age);
    printf("RTK BESTPOSA: %d with the base ahead (%d at age 0), %d behind (largest age %.0f s); %zu RTK GGA "
           "sentences\n",
           ahead, aheadAtZero, behind, maxBehind, gga.size());
    EXPECT_GT(ahead, 10) << "too few RTK positions with the base ahead";
    EXPECT_GE(aheadAtZero * 2, ahead) << "with the base ahead the rover should meet the base epoch of its own time";
    EXPECT_GT(behind, 10) << "too few RTK positions with the base behind";
    for (const auto& g : gga) EXPECT_TRUE(!g.second.empty() && g.second[0] != '-') << "GGA age field [" << g.second << "]";
    EXPECT_FALSE(gga.empty()) << "no RTK GGA sentence";
}

// Heading against a reference station: with HEADING ENABLE the base epochs
// of a correction stream (station 0, not the receiver's own second antenna,
// 999) meet the rover epochs of their time in the heading engine, and the
// heading of the baseline from the station to the rover comes out of
// HEADING2A and GPHDT2: for the surveyed pair, the azimuth and elevation of
// the rover seen from the base.
TEST_F(RtkReceiver, HeadingAgainstTheCorrectionStationComesOutOfHeading2AndHdt2)
{
    std::vector<BaseEpoch> corr;
    BaseCorrections(&corr);
    ASSERT_FALSE(HasFatalFailure());
    std::map<long long, const BaseEpoch*> byTime;
    for (const BaseEpoch& e : corr) byTime[e.t_ms] = &e;
    // The surveyed baseline: east, north, up of the rover from the base.
    const double n = (rover_[0] - base_[0]) * kDeg * 6378137.0;
    const double e = (rover_[1] - base_[1]) * kDeg * 6378137.0 * std::cos(base_[0] * kDeg);
    const double u = rover_[2] - base_[2];
    double azimuth = std::atan2(e, n) / kDeg;
    if (azimuth < 0) azimuth += 360.0;
    const double elevation = std::atan2(u, std::hypot(e, n)) / kDeg;

    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    o.bMatchedRtk = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    for (const char* l : {"HEADING ENABLE", "LOG COM1 PSRPOSA ONTIME 1", "LOG COM1 HEADING2A ONCHANGED",
                          "LOG COM1 HEADING2B ONCHANGED", "GPHDT2 ONCHANGED"})
        TypeOk(rx, l);
    rx.Clear();
    constexpr int kEpochs = 60;
    ASSERT_TRUE(rx.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--wall-period", kWallPeriod,
                                "--count", std::to_string(kEpochs)}))
        << rx.Error();
    long long t0 = 0, lastRover = 0, lastSent = 0;
    std::string all, raw;
    std::vector<AsciiLog> heading2;
    std::vector<std::string> hdt2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kEpochs + 60);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string got = rx.ReadUntil("\x01never\x02", 100);
        all += got;
        raw += got;
        rx.Clear();
        size_t i = 0;
        for (size_t end; (end = all.find("\r\n", i)) != std::string::npos; i = end + 2) {
            const std::string line = all.substr(i, end - i);
            const size_t hash = line.rfind('#'), hdt = line.find("HDT2,");
            AsciiLog a;
            if (hash != std::string::npos && zoltest::ParseAsciiLog(line.substr(hash), &a)) {
                if (a.name == "PSRPOSA") lastRover = a.t_ms;
                if (a.name == "HEADING2A") heading2.push_back(a);
            } else if (hdt != std::string::npos && hdt >= 3) {
                hdt2.push_back(line.substr(hdt - 3));
            }
        }
        all.erase(0, i);
        if (lastRover == 0) continue;
        if (t0 == 0) t0 = lastRover;
        // The base epochs of the rover's time, at once.
        for (auto it = byTime.upper_bound(lastSent); it != byTime.end() && it->first <= lastRover; ++it) {
            lastSent = it->first;
            ASSERT_TRUE(rx.Write(it->second->bytes, "COM2"));
        }
        if ((lastRover - t0) / 1000 >= kEpochs - 3) break;
    }
    ASSERT_NE(t0, 0) << "no #PSRPOSA from the rover";
    int fixed = 0;
    for (const AsciiLog& a : heading2) {
        ASSERT_GE(a.body.size(), 8u);
        EXPECT_TRUE(a.crcOk);
        EXPECT_EQ(a.body[0], "SOL_COMPUTED");
        if (!IsFixedType(a.body[1])) continue;
        ++fixed;
        EXPECT_NEAR(std::atof(a.body[2].c_str()), std::hypot(std::hypot(e, n), u), 0.05) << "baseline length";
        double d = std::atof(a.body[3].c_str()) - azimuth;
        d -= 360.0 * std::round(d / 360.0);
        EXPECT_LT(std::fabs(d), 1.0) << "heading " << a.body[3] << " against the surveyed " << azimuth;
        EXPECT_NEAR(std::atof(a.body[4].c_str()), elevation, 2.0) << "pitch";
    }
    int hdtWithHeading = 0;
    for (const std::string& h : hdt2) {
        double v = 0;
        const size_t comma = h.find(',');
        if (comma == std::string::npos || std::sscanf(h.c_str() + comma + 1, "%lf", &v) != 1) continue;
        ++hdtWithHeading;
        double d = v - azimuth;
        d -= 360.0 * std::round(d / 360.0);
        EXPECT_LT(std::fabs(d), 1.0) << h;
    }
    printf("HEADING2A: %zu lines, %d fixed; GPHDT2: %zu sentences, %d with a heading (first %s); surveyed heading "
           "%.3f deg, pitch %.3f deg\n",
           heading2.size(), fixed, hdt2.size(), hdtWithHeading, hdt2.empty() ? "-" : hdt2.front().c_str(), azimuth,
           elevation);
    EXPECT_GT(fixed, 10);
    EXPECT_GT(hdtWithHeading, 10);
    int binary = 0;
    for (const zoltest::BinaryLogFrame& f : zoltest::BinaryLogFrames(raw)) binary += f.id == 1335 ? 1 : 0;
    EXPECT_GE(binary, fixed) << "HEADING2B frames";
}

// With the corrections cut, the engine process goes on against base epochs
// made from the rover's own fixed epochs, but only while the station data
// they descend from is younger than the ring's 100-s age limit: MATCHEDPOSA
// turns from the fixed types to none within 100 s of the last correction and
// stays so, though ZOLMain's RTK time-out is set far longer (that time-out
// stays the age limit of the in-process fast engine behind BESTPOSA). When
// the corrections return, RTK fixes again.
TEST_F(RtkReceiver, FixEndsWithinTheBaseAgeLimitWhenCorrectionsStop)
{
    std::vector<BaseEpoch> corr;
    BaseCorrections(&corr);
    ASSERT_FALSE(HasFatalFailure());
    std::map<long long, const BaseEpoch*> byTime;
    for (const BaseEpoch& e : corr) byTime[e.t_ms] = &e;

    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    o.bMatchedRtk = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    TypeOk(rx, "CONFIG RTK TIMEOUT 600");
    for (const char* l : {"LOG COM1 PSRPOSA ONTIME 1", "LOG COM1 MATCHEDPOSA ONCHANGED"})
        TypeOk(rx, l);
    rx.Clear();
    constexpr int kCutFrom = 40, kCutLength = 115, kEpochs = kCutFrom + kCutLength + 40;
    ASSERT_TRUE(rx.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--wall-period", kWallPeriod, "--count",
                                std::to_string(kEpochs)}))
        << rx.Error();

    long long t0 = 0, lastRover = 0, lastSent = 0, lastCorrection = 0, resumed = 0;
    std::string pending;
    std::map<long long, AsciiLog> matched;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kEpochs + 60);
    while (std::chrono::steady_clock::now() < deadline) {
        pending += rx.ReadUntil("\x01never\x02", 100);
        rx.Clear();
        for (const AsciiLog& a : TakeLines(pending)) {
            if (a.name == "PSRPOSA") lastRover = a.t_ms;
            if (a.name == "MATCHEDPOSA" && a.body.size() > 1) matched[a.t_ms] = a;
        }
        if (lastRover == 0) continue;
        if (t0 == 0) t0 = lastRover;
        const long long sec = (lastRover - t0) / 1000;
        for (auto it = byTime.upper_bound(lastSent); it != byTime.end() && it->first <= lastRover; ++it) {
            lastSent = it->first;
            const long long s = (it->first - t0) / 1000;
            if (s >= kCutFrom && s < kCutFrom + kCutLength) continue;
            if (s < kCutFrom) lastCorrection = it->first;
            if (s >= kCutFrom + kCutLength && resumed == 0) resumed = it->first;
            ASSERT_TRUE(rx.Write(it->second->bytes, "COM2"));
        }
        if (sec >= kEpochs - 3) break;
    }
    ASSERT_NE(t0, 0) << "no #PSRPOSA from the rover";
    ASSERT_NE(lastCorrection, 0);
    ASSERT_NE(resumed, 0) << "the replay ended before the corrections returned";
    const long long limit = lastCorrection + 100000;
    auto secAfterCut = [&](long long t) { return (t - lastCorrection) / 1000.0; };

    bool fixedBeforeCut = false, fixedOnOwnBases = false;
    for (const auto& kv : matched) {
        const bool fixed = IsFixedType(kv.second.body[1]);
        if (kv.first <= lastCorrection) fixedBeforeCut = fixedBeforeCut || fixed;
        // Past 10 s the current base is too old and only own base epochs
        // remain.
        if (kv.first > lastCorrection + 12000 && kv.first < limit) fixedOnOwnBases = fixedOnOwnBases || fixed;
        if (kv.first >= limit && kv.first < resumed) {
            EXPECT_FALSE(fixed) << "MATCHEDPOSA " << kv.second.body[1] << " " << secAfterCut(kv.first)
                                << " s after the last correction";
        }
    }
    ASSERT_TRUE(fixedBeforeCut) << "no fixed #MATCHEDPOSA before the cut";
    EXPECT_TRUE(fixedOnOwnBases) << "no fix on own base epochs during the cut: the age limit was not reached";
    // The fix ends with a result that says so: a MATCHEDPOSA without a fixed
    // type within the limit (and a second of processing).
    bool ended = false;
    for (const auto& kv : matched)
        if (kv.first > lastCorrection + 10000 && kv.first <= limit + 2000 && !IsFixedType(kv.second.body[1]))
            ended = true;
    EXPECT_TRUE(ended) << "no MATCHEDPOSA ended the fix within the age limit";
    long long lastFixed = 0;
    for (const auto& kv : matched)
        if (kv.first > lastCorrection && kv.first < resumed && IsFixedType(kv.second.body[1])) lastFixed = kv.first;
    long long refix = -1;
    for (const auto& kv : matched)
        if (refix < 0 && kv.first >= resumed && IsFixedType(kv.second.body[1])) refix = kv.first;
    printf("last correction at %lld s; last fixed MATCHEDPOSA %.0f s after it; fixed again %.0f s after the "
           "corrections returned\n",
           (lastCorrection - t0) / 1000, lastFixed ? secAfterCut(lastFixed) : -1.0,
           refix < 0 ? -1.0 : (refix - resumed) / 1000.0);
    EXPECT_GE(refix, resumed) << "no fix after the corrections returned";
    EXPECT_LE(refix - resumed, 30000);
    rx.KillReplay(SIGTERM);
}

// Two whole receivers at once, as on a site: a base replays the base half of
// the pair with a fixed position and RTCM 3 logs on its COM2, whose bytes go
// over TCP into the COM2 of a rover that replays the rover half beside it
// with the RTK engine process. The rover's COM1 gives RTK-fixed BESTPOSA and
// GPGGA at the surveyed position on nearly every epoch after the first fix;
// the base goes on sending while the rover runs (neither silences the other).
TEST_F(RtkReceiver, BaseAndRoverSideBySideGiveFixedPositionsOverTcp)
{
    zoltest::Receiver base;
    zoltest::ReceiverOptions bo;
    bo.bCom2 = true;
    ASSERT_TRUE(base.Start(bo)) << base.Error();
    ASSERT_EQ(1, CanGetUndulationData()) << "no geoid grid (VELMARO_DATA_NAME; ctest sets it to ZOL_GEOID_GRID, scripts/setup installs it)";
    char fix[160];
    snprintf(fix, sizeof fix, "FIX POSITION %.9f %.9f %.4f", base_[0], base_[1],
             base_[2] - GetUndulation(base_[0], base_[1]));
    TypeOk(base, fix);
    for (const char* l : {"LOG COM2 RTCM1005 ONTIME 10", "LOG COM2 RTCM1074 ONTIME 1", "LOG COM2 RTCM1094 ONTIME 1",
                          "LOG COM2 RTCM1124 ONTIME 1", "LOG COM2 RTCM1117 ONTIME 1"})
        TypeOk(base, l);

    zoltest::Receiver rover;
    zoltest::ReceiverOptions ro;
    ro.bCom2 = true;
    ro.bMatchedRtk = true;
    ASSERT_TRUE(rover.Start(ro)) << rover.Error();
    for (const char* l : {"LOG COM1 BESTPOSA ONTIME 1", "LOG COM1 GPGGA ONTIME 1"}) TypeOk(rover, l);
    rover.Clear();

    // Both replay in real time; the base starts first, so that its epoch
    // reaches the rover no later than the rover's own.
    constexpr int kEpochs = 60;
    ASSERT_TRUE(base.StartReplay({"--rinex", dir_ + "base.obs", dir_ + "base.nav", "--pace", "realtime", "--count",
                                  std::to_string(kEpochs + 5)}))
        << base.Error();
    ASSERT_TRUE(rover.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--pace", "realtime",
                                   "--count", std::to_string(kEpochs)}))
        << rover.Error();

    std::string pending, nmeaPending;
    std::map<long long, AsciiLog> best;
    std::vector<Gga> gga;
    size_t carried = 0;
    long long t0 = 0, last = 0;
    constexpr int kLeap = 18;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kEpochs + 60);
    while (std::chrono::steady_clock::now() < deadline) {
        // Whatever the base's COM2 gave, as it came, into the rover's COM2.
        const std::string& corr = base.ReadUntil("\x01never\x02", 20, "COM2");
        if (corr.size() > carried) {
            ASSERT_TRUE(rover.Write(corr.substr(carried), "COM2"));
            carried = corr.size();
        }
        const std::string chunk = rover.ReadUntil("\x01never\x02", 20);
        rover.Clear();
        pending += chunk;
        nmeaPending += chunk;
        for (const AsciiLog& a : TakeLines(pending)) {
            if (a.name != "BESTPOSA") continue;
            best[a.t_ms] = a;
            if (t0 == 0) t0 = a.t_ms;
            last = a.t_ms;
        }
        for (const std::string& s : TakeCompleteLines(nmeaPending, '$')) {
            Gga g;
            if (s.compare(0, 7, "$GPGGA,") == 0 && ParseGga(s, kLeap, &g)) gga.push_back(g);
        }
        if (t0 != 0 && (last - t0) / 1000 >= kEpochs - 2) break;
    }
    ASSERT_NE(t0, 0) << "no #BESTPOSA from the rover";
    ASSERT_GT(carried, 1000u) << "the base's COM2 stayed silent while the rover ran";
    // Every requested message kept coming, QZSS MSM7 among them.
    {
        const std::string& all = base.Received("COM2");
        std::map<int, int> frames;
        for (size_t i = 0; i + 6 <= all.size();) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(all.data()) + i;
            const size_t len = (static_cast<size_t>(p[1] & 3) << 8) | p[2];
            if (p[0] != 0xD3 || (p[1] & 0xFC) != 0 || i + len + 6 > all.size() ||
                crc24q_hash(0, reinterpret_cast<const char*>(p), static_cast<int>(len + 3)) !=
                    static_cast<uint32_t>(Bits(p + 3 + len, 0, 24))) {
                ++i;
                continue;
            }
            ++frames[static_cast<int>(Bits(p + 3, 0, 12))];
            i += len + 6;
        }
        printf("side by side: base frames 1005 x%d, 1074 x%d, 1094 x%d, 1124 x%d, 1117 x%d\n", frames[1005],
               frames[1074], frames[1094], frames[1124], frames[1117]);
        EXPECT_GE(frames[1005], kEpochs / 10 - 1);
        for (int type : {1074, 1094, 1124, 1117}) EXPECT_GE(frames[type], kEpochs - 10) << type;
    }

    // BESTPOSA: fixed on >= 95 % of the epochs after the first fix, each at
    // the surveyed rover position.
    long long firstFix = -1;
    int total = 0, fixed = 0;
    double worst = 0;
    for (const auto& kv : best) {
        const std::vector<std::string>& b = kv.second.body;
        ASSERT_EQ(b.size(), 21u);
        EXPECT_TRUE(kv.second.crcOk);
        const bool isFixed = b[1] == "NARROW_INT";
        if (firstFix < 0 && isFixed) firstFix = kv.first;
        if (firstFix < 0) continue;
        ++total;
        if (!isFixed) continue;
        ++fixed;
        double hor, up;
        Offsets(std::atof(b[2].c_str()), std::atof(b[3].c_str()), std::atof(b[4].c_str()) + std::atof(b[5].c_str()),
                rover_, &hor, &up);
        worst = std::max(worst, std::max(hor, std::fabs(up)));
    }
    ASSERT_GE(firstFix, 0) << "no fixed #BESTPOSA among " << best.size() << " (" << carried
                           << " correction bytes carried)";
    printf("side by side: first fix after %lld s; BESTPOSA fixed on %d of %d epochs from it, worst %.3f m; %zu "
           "correction bytes carried\n",
           (firstFix - t0) / 1000, fixed, total, worst, carried);
    EXPECT_LE((firstFix - t0) / 1000, 30);
    EXPECT_GT(total, kEpochs / 2);
    EXPECT_GE(fixed * 100, total * 95);
    EXPECT_LT(worst, 0.05);

    // GPGGA says the same: quality 4 (RTK fixed) at the survey.
    const long long firstFixTod = firstFix % 86400000LL;
    int ggaTotal = 0, ggaFixed = 0;
    for (const Gga& g : gga) {
        if (g.tod_ms < firstFixTod) continue;
        ++ggaTotal;
        if (g.q != 4) continue;
        ++ggaFixed;
        double hor, up;
        Offsets(g.pos[0], g.pos[1], g.pos[2], rover_, &hor, &up);
        EXPECT_LT(std::max(hor, std::fabs(up)), 0.05) << g.tod_ms;
    }
    printf("side by side: GPGGA quality 4 on %d of %d sentences from the first fix\n", ggaFixed, ggaTotal);
    EXPECT_GT(ggaTotal, kEpochs / 2);
    EXPECT_GE(ggaFixed * 100, ggaTotal * 95);
}

namespace {

// The ECEF position (m) of a log of the position layout (latitude,
// longitude in degrees, height above the geoid and the undulation at fields
// 2 to 5).
std::array<double, 3> LogXyz(const std::vector<std::string>& b)
{
    const double lat = std::atof(b[2].c_str()) * kDeg, lon = std::atof(b[3].c_str()) * kDeg;
    const CCoord c = CCoord::FromGeodetic(lat, lon, std::atof(b[4].c_str()) + std::atof(b[5].c_str()));
    return {c.dX, c.dY, c.dZ};
}

// Every MATCHEDPOSA of a run (all records of an epoch, not only its last)
// is a position the engine computed: none is an empty result's record
// (SOL_COMPUTED, type NONE, latitude and longitude 0). Returns how many are not.
int ExpectEveryMatchedComputed(const std::vector<AsciiLog>& all, const char* what)
{
    int empty = 0;
    for (const AsciiLog& m : all) {
        if (m.body[0] == "SOL_COMPUTED" && m.body[1] != "NONE") continue;
        if (empty++ < 5)
            ADD_FAILURE() << what << ": MATCHEDPOSA of " << m.t_ms % 604800000LL << " ms without a computed position: "
                          << m.body[0] << "," << m.body[1] << "," << m.body[2] << "," << m.body[3];
    }
    return empty;
}

// Every later pass's first epoch (of three) has a MATCHEDPOSA with a
// solution, and the RTK process said the jump at the epoch that made it,
// forward with a positive step; the first epochs of each pass are printed
// with what the process solved them with.
void ExpectLaterPassesAnsweredAndTheJumpSaid(const std::map<long long, AsciiLog>& best,
                                             const std::map<long long, AsciiLog>& matched, long long first,
                                             const std::string& sysLogPath, int epochs)
{
    constexpr long long kWeekMs = 604800000LL;
    const std::string sysLog = [&] {
        std::ifstream in(sysLogPath);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    long long passStart[3] = {first, 0, 0};
    for (int p = 1; p < 3; ++p) {
        passStart[p] = best.lower_bound(first + p * kWeekMs - 60000)->first;
        const auto m = matched.find(passStart[p]);
        EXPECT_TRUE(m != matched.end() && m->second.body[0] == "SOL_COMPUTED")
            << "no MATCHEDPOSA with a solution at pass " << p + 1 << "'s first epoch, " << passStart[p] % kWeekMs;
    }
    // What the RTK process solved the first epochs of each pass with.
    for (int p = 0; p < 3; ++p)
        for (long long t = passStart[p] % kWeekMs / 1000; t < passStart[p] % kWeekMs / 1000 + 4; ++t) {
            const size_t at = sysLog.find("RTK: rover epoch " + std::to_string(passStart[p] / kWeekMs) + "/" +
                                          std::to_string(t) + ".000");
            printf("pass %d: %s\n", p + 1,
                   at == std::string::npos ? "(no line)" : sysLog.substr(at, sysLog.find('\n', at) - at).c_str());
        }
    const std::regex jump(R"(RTK: rover time went (\w+) ([-+][0-9.]+) s \(epoch (\d+)/([0-9.]+)\))");
    std::smatch said;
    ASSERT_TRUE(std::regex_search(sysLog, said, jump)) << "the RTK process did not say the jump";
    const long long second = passStart[1];
    EXPECT_EQ(said[1].str(), "forward") << said[0];
    EXPECT_GT(std::stod(said[2].str()), 604800.0 - 2 * epochs) << said[0];
    EXPECT_EQ(std::stoll(said[3].str()) * kWeekMs + std::llround(std::stod(said[4].str()) * 1000.0), second)
        << said[0] << ": not the epoch that made the jump";
}

} // namespace

namespace {

// The second pass of RtkReceiver.BaseAndRoverReplayedAgainGiveTheFirstPassEpochByEpoch
// against the first (see there).
void CompareTheTwoPasses(const std::map<long long, AsciiLog>& best, const std::map<long long, AsciiLog>& matched,
                         long long firstWeek, size_t baseBeforeRover, size_t carried, int kEpochs)
{
    constexpr long long kWeekMs = 604800000LL;
    auto passOf = [&](long long t) { return static_cast<int>(t / kWeekMs - firstWeek); };
    // The logs of a pass by the time of week.
    auto ofPass = [&](const std::map<long long, AsciiLog>& logs, int p) {
        std::map<long long, const AsciiLog*> out;
        for (const auto& kv : logs)
            if (passOf(kv.first) == p) out[kv.first % kWeekMs] = &kv.second;
        return out;
    };
    auto apart_mm = [](const AsciiLog& a, const AsciiLog& b) {
        const double kM = 111320.0; // metres per degree of latitude
        const double lat = std::atof(a.body[2].c_str());
        const double dn = (lat - std::atof(b.body[2].c_str())) * kM;
        const double de = (std::atof(a.body[3].c_str()) - std::atof(b.body[3].c_str())) * kM * std::cos(lat * M_PI / 180.0);
        const double du = std::atof(a.body[4].c_str()) - std::atof(b.body[4].c_str());
        return 1000.0 * std::sqrt(dn * dn + de * de + du * du);
    };
    // The engine process starts afresh at each pass's jump, on the first
    // epoch it has the base's corrections of: in the first pass the base's
    // epochs that reach the rover before its first epoch has given it a time
    // pair with nothing (how many depends on how long the rover's replay
    // took to start after the base's), and at a jump the base's held epoch
    // may come just after the rover's first one. Epochs with an engine result
    // in one pass only are left out (at most five, said); from the first
    // epoch with one in both passes on, both passes give the same: the same
    // MATCHEDPOSA status and position within 1 mm when the engine ran the
    // same epochs before (within 1 cm when it did not: its filter began on
    // another epoch), and BESTPOSA of the same status within 1 cm (the fast
    // RTK stands on whichever base epoch and engine result reached it first,
    // which the wall clock decides: its millimetres are not the pass's).
    const auto m1 = ofPass(matched, 0), m2 = ofPass(matched, 1);
    long long inBoth = -1;
    for (const auto& kv : m1)
        if (m2.count(kv.first) != 0) {
            inBoth = kv.first;
            break;
        }
    ASSERT_GE(inBoth, 0) << "no epoch has an engine result in both passes";
    std::vector<long long> leftOut;
    for (const auto* m : {&m1, &m2})
        for (const auto& kv : *m)
            if (kv.first < inBoth || (m == &m1 ? m2 : m1).count(kv.first) == 0) leftOut.push_back(kv.first);
    std::sort(leftOut.begin(), leftOut.end());
    leftOut.erase(std::unique(leftOut.begin(), leftOut.end()), leftOut.end());
    // An engine result in one pass only is among those left out: with none,
    // and no base epoch in before the rover had a time (in the first pass
    // those pair with nothing, so its engine began on other station epochs:
    // 1.2 mm apart at its second epoch, the same in every run), the engine
    // ran the same epochs in both passes.
    const bool sameRun = leftOut.empty() && baseBeforeRover == 0;
    int compared = 0, fixedFirst = 0;
    double worstMatched = 0.0, worstBest = 0.0;
    const auto b1 = ofPass(best, 0), b2 = ofPass(best, 1);
    for (const auto& kv : m1) {
        if (kv.first < inBoth) continue;
        const auto it = m2.find(kv.first);
        if (it == m2.end()) continue;
        ++compared;
        const std::string type = kv.second->body[0] + "/" + kv.second->body[1];
        EXPECT_EQ(type, it->second->body[0] + "/" + it->second->body[1]) << "MATCHEDPOSA of " << kv.first << " ms";
        const double d = apart_mm(*kv.second, *it->second);
        worstMatched = std::max(worstMatched, d);
        EXPECT_LE(d, sameRun ? 1.0 : 10.0)
            << "MATCHEDPOSA of " << kv.first << " ms, " << (sameRun ? "the same" : "other")
            << " epochs run before";
    }
    // The fast RTK takes the engine's result of the epoch before: from the
    // epoch after the first result in both passes on.
    for (const auto& kv : b1) {
        if (kv.first <= inBoth) continue;
        const auto it = b2.find(kv.first);
        if (it == b2.end()) {
            ADD_FAILURE() << "BESTPOSA of " << kv.first << " ms has none a pass later";
            continue;
        }
        ++compared;
        if (kv.second->body[1] == "NARROW_INT") ++fixedFirst;
        EXPECT_EQ(kv.second->body[0] + "/" + kv.second->body[1], it->second->body[0] + "/" + it->second->body[1])
            << "BESTPOSA of " << kv.first << " ms (differential ages " << kv.second->body[11] << " and "
            << it->second->body[11] << " s)";
        const double d = apart_mm(*kv.second, *it->second);
        worstBest = std::max(worstBest, d);
        EXPECT_LE(d, 10.0) << "BESTPOSA of " << kv.first << " ms";
    }
    // And nothing the second pass has that the first had not.
    for (const auto& kv : b2)
        if (kv.first > inBoth && b1.count(kv.first) == 0) ADD_FAILURE() << "BESTPOSA of " << kv.first << " ms in the second pass only";
    std::string left;
    for (long long t : leftOut) left += " " + std::to_string(t);
    printf("replayed again: engine results in both passes from %lld ms; left out:%s (%zu; %zu base epochs went into "
           "the rover before its first position came out); %d logs compared, %d BESTPOSA fixed in the first pass; "
           "MATCHEDPOSA worst %.3f mm apart (%s), BESTPOSA worst %.3f mm; %zu correction bytes carried\n",
           inBoth, left.empty() ? " none" : left.c_str(), leftOut.size(), baseBeforeRover, compared, fixedFirst,
           worstMatched, sameRun ? "the same epochs run, held to 1 mm" : "other epochs run, 1 cm",
           worstBest, carried);
    EXPECT_LE(leftOut.size(), 5u) << "the engine results of the two passes differ in too many epochs";
    EXPECT_GE(fixedFirst, kEpochs - 6 - static_cast<int>(leftOut.size())) << "the first pass hardly fixed: the comparison shows little";

}
} // namespace

// A base and a rover replayed again: both receivers replay their recordings
// with --loop (each pass a week after the one before; the base starts first,
// so that it loops a moment before the rover, as a base ahead of its rover
// does). The second pass gives the rover what the first gave, epoch by epoch
// from the first epoch the RTK engine process has a result of in both: the
// same fix status in BESTPOSA and MATCHEDPOSA, the engine's positions within
// 1 mm when it ran the same epochs in both passes. Every later pass's first
// epoch has its MATCHEDPOSA, and the RTK process says the jump at that epoch,
// forward with a positive step. (A station epoch of the new pass that came
// while the rover's time was still the old pass's was dated a pass behind:
// the rover's first epochs of the pass had no base.)
TEST_F(RtkReceiver, BaseAndRoverReplayedAgainGiveTheFirstPassEpochByEpoch)
{
    constexpr int kEpochs = 20;
    constexpr long long kWeekMs = 604800000LL;
    zoltest::Receiver base;
    zoltest::ReceiverOptions bo;
    bo.bCom2 = true;
    ASSERT_TRUE(base.Start(bo)) << base.Error();
    ASSERT_EQ(1, CanGetUndulationData()) << "no geoid grid (VELMARO_DATA_NAME; ctest sets it to ZOL_GEOID_GRID, scripts/setup installs it)";
    char fix[160];
    snprintf(fix, sizeof fix, "FIX POSITION %.9f %.9f %.4f", base_[0], base_[1],
             base_[2] - GetUndulation(base_[0], base_[1]));
    TypeOk(base, fix);
    for (const char* l : {"LOG COM2 RTCM1005 ONTIME 1", "LOG COM2 RTCM1074 ONTIME 1", "LOG COM2 RTCM1094 ONTIME 1",
                          "LOG COM2 RTCM1124 ONTIME 1"})
        TypeOk(base, l);

    zoltest::Receiver rover;
    zoltest::ReceiverOptions ro;
    ro.bCom2 = true;
    ro.bMatchedRtk = true;
    ASSERT_TRUE(rover.Start(ro)) << rover.Error();
    for (const char* l : {"LOG COM1 BESTPOSA ONTIME 1", "LOG COM1 MATCHEDPOSA ONCHANGED"}) TypeOk(rover, l);
    rover.Clear();

    // In real time: the fast RTK takes the engine process's result of the
    // epoch before as its reference, which has the recorded second to come.
    const std::vector<std::string> pace = {"--loop", "--count", std::to_string(kEpochs), "--pace", "realtime"};
    std::vector<std::string> a = {"--rinex", dir_ + "base.obs", dir_ + "base.nav"};
    a.insert(a.end(), pace.begin(), pace.end());
    ASSERT_TRUE(base.StartReplay(a)) << base.Error();
    a = {"--rinex", dir_ + "rover.obs", dir_ + "base.nav"};
    a.insert(a.end(), pace.begin(), pace.end());
    ASSERT_TRUE(rover.StartReplay(a)) << rover.Error();

    std::string pending;
    std::map<long long, AsciiLog> best, matched;
    std::vector<AsciiLog> allMatched; // every record, in the order they came
    size_t carried = 0;
    long long firstWeek = -1;
    // When each base epoch went into the rover, and when the rover's first
    // position came out (monotonic ms).
    std::vector<long long> baseIn;
    long long firstOut = 0;
    size_t scanned = 0;
    // Two passes and the third's first epoch; the bound only a stalled
    // receiver reaches.
    auto passOf = [&](long long t) { return static_cast<int>(t / kWeekMs - firstWeek); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3 * kEpochs + 120);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string& corr = base.ReadUntil("\x01never\x02", 20, "COM2");
        if (corr.size() > carried) {
            ASSERT_TRUE(rover.Write(corr.substr(carried), "COM2"));
            carried = corr.size();
            size_t end = 0;
            for (const zoltest::Rtcm3Frame& f : zoltest::Rtcm3Frames(corr.substr(scanned))) {
                end = f.offset + f.bytes.size();
                if (f.number >= 1071 && f.number <= 1137 && Bits(f.Body(), 54, 1) == 0)
                    baseIn.push_back(zoltest::MonotonicMs());
            }
            scanned += end;
        }
        pending += rover.ReadUntil("\x01never\x02", 20);
        rover.Clear();
        for (const AsciiLog& l : TakeLines(pending)) {
            if (!l.crcOk) continue;
            if (l.name == "BESTPOSA" && l.body.size() == 21) best[l.t_ms] = l;
            if (l.name == "MATCHEDPOSA" && l.body.size() > 4) {
                matched[l.t_ms] = l;
                allMatched.push_back(l);
            }
            if (firstWeek < 0 && l.name == "BESTPOSA") {
                firstWeek = l.t_ms / kWeekMs;
                firstOut = zoltest::MonotonicMs();
            }
        }
        // Until the third pass's first epoch has its MATCHEDPOSA too (it
        // comes once the station epoch of its time is in).
        if (firstWeek >= 0 && !best.empty() && passOf(best.rbegin()->first) >= 2 && !matched.empty() &&
            passOf(matched.rbegin()->first) >= 2)
            break;
    }
    ASSERT_GE(firstWeek, 0) << "no #BESTPOSA from the rover";
    ASSERT_GE(passOf(best.rbegin()->first), 2) << "the rover's third pass never came";
    ExpectLaterPassesAnsweredAndTheJumpSaid(best, matched, best.begin()->first, rover.SysLogPath(), kEpochs);
    if (HasFatalFailure()) return;
    // An epoch has one record, the engine's: at a later pass's first epoch
    // (where the process starts again) as at every other.
    const int empty = ExpectEveryMatchedComputed(allMatched, "replayed again");
    printf("replayed again: %zu MATCHEDPOSA records, %d without a computed position\n", allMatched.size(), empty);
    const size_t baseBeforeRover =
        static_cast<size_t>(std::count_if(baseIn.begin(), baseIn.end(), [&](long long t) { return t < firstOut; }));

    CompareTheTwoPasses(best, matched, firstWeek, baseBeforeRover, carried, kEpochs);
}


// The moving-base pair as a user types it: two receivers in real time, the
// base replaying the driving antenna in MODE MOVINGBASE and sending its
// position and MSM each second and its GPS and GLONASS ephemerides every
// 10 s on COM2, carried into the rover's COM2. Every rover epoch from the
// first the station's corrections cover has a MATCHEDPOSA, and the matched
// fix count holds. The RTK process's debug lines say which station epoch
// each was solved with: its own, or (its own more than three rover epochs
// late, on a loaded machine) the newest before it, with the reason.
TEST_F(RtkReceiver, MovingBasePairInRealTimeAnswersEveryEpochAndHoldsItsFixCount)
{
    constexpr int kEpochs = 130; // to 282729, past the epochs of the floats below
    constexpr long long kLast = 2176 * 604800000LL + 282729000LL;
    const std::string kin = zoltest::RinexRecordingDir("kinematic_5km_2021");
    for (const char* f : {"SEPT265G.21O", "3034265G.21O", "SEPT2650.21P"})
        ASSERT_TRUE(std::ifstream(kin + f).good()) << f << " missing under " << kin << " (ZOL_DATA_DIR)";
    zoltest::Receiver base;
    zoltest::ReceiverOptions bo;
    bo.bCom2 = true;
    bo.bMatchedRtk = true; // MODE MOVINGBASE goes to its RTK process
    ASSERT_TRUE(base.Start(bo)) << base.Error();
    for (const char* l : {"MODE MOVINGBASE", "LOG COM2 RTCM1005 ONTIME 1", "LOG COM2 RTCM1077 ONTIME 1",
                          "LOG COM2 RTCM1087 ONTIME 1", "LOG COM2 RTCM1097 ONTIME 1", "LOG COM2 RTCM1127 ONTIME 1",
                          "LOG COM2 RTCM1019 ONTIME 10", "LOG COM2 RTCM1020 ONTIME 10"})
        TypeOk(base, l);
    // The harness runs the receivers at the debug level: the rover's RTK
    // process says what it solved each epoch with.
    zoltest::Receiver rover;
    zoltest::ReceiverOptions ro;
    ro.bCom2 = true;
    ro.bMatchedRtk = true;
    ASSERT_TRUE(rover.Start(ro)) << rover.Error();
    for (const char* l : {"LOG COM1 MATCHEDPOSA ONCHANGED", "LOG COM1 BESTPOSA ONTIME 1"}) TypeOk(rover, l);
    rover.Clear();
    const std::vector<std::string> pace = {"--count", std::to_string(kEpochs), "--pace", "realtime"};
    std::vector<std::string> a = {"--rinex", kin + "SEPT265G.21O", kin + "SEPT2650.21P"};
    a.insert(a.end(), pace.begin(), pace.end());
    ASSERT_TRUE(base.StartReplay(a)) << base.Error();
    a = {"--rinex", kin + "3034265G.21O", kin + "SEPT2650.21P"};
    a.insert(a.end(), pace.begin(), pace.end());
    ASSERT_TRUE(rover.StartReplay(a)) << rover.Error();

    std::string pending;
    std::map<long long, AsciiLog> best, matched;
    size_t carried = 0;
    long long first = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kEpochs + 120);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string& corr = base.ReadUntil("\x01never\x02", 20, "COM2");
        if (corr.size() > carried) {
            ASSERT_TRUE(rover.Write(corr.substr(carried), "COM2"));
            carried = corr.size();
        }
        pending += rover.ReadUntil("\x01never\x02", 20);
        rover.Clear();
        for (const AsciiLog& l : TakeLines(pending)) {
            if (!l.crcOk) continue;
            if (l.name == "BESTPOSA" && l.body.size() == 21) best[l.t_ms] = l;
            if (l.name == "MATCHEDPOSA" && l.body.size() > 4) matched[l.t_ms] = l;
            if (first == 0 && l.name == "BESTPOSA") first = l.t_ms;
        }
        // Until the last epoch's BESTPOSA and MATCHEDPOSA are out.
        if (first != 0 && best.count(kLast) != 0 && matched.count(kLast) != 0) break;
    }
    ASSERT_NE(first, 0) << "no #BESTPOSA from the rover";
    std::ifstream in(rover.SysLogPath());
    const std::string sysLog((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // What the RTK process solved each rover epoch with.
    std::map<long long, long long> solvedWith;
    const std::regex line(R"(RTK: rover epoch (\d+)/([0-9.]+) solved with station epoch (\d+)/([0-9.]+))");
    for (std::sregex_iterator it(sysLog.begin(), sysLog.end(), line), end; it != end; ++it)
        solvedWith[std::stoll((*it)[1].str()) * 604800000LL + std::llround(std::stod((*it)[2].str()) * 1000.0)] =
            std::stoll((*it)[3].str()) * 604800000LL + std::llround(std::stod((*it)[4].str()) * 1000.0);
    ASSERT_FALSE(solvedWith.empty()) << "no debug line of the RTK process";
    const long long covered = solvedWith.begin()->first; // the first epoch the station's corrections cover
    int epochs = 0, fixed = 0, notOwn = 0, unsaid = 0;
    std::string floats, others;
    for (long long t = covered; t <= kLast; t += 1000) {
        ++epochs;
        const auto m = matched.find(t);
        if (m == matched.end() || m->second.body[0] != "SOL_COMPUTED") {
            ADD_FAILURE() << "no MATCHEDPOSA with a solution at " << t % 604800000LL / 1000;
            continue;
        }
        const auto w = solvedWith.find(t);
        if (w == solvedWith.end() || w->second != t) {
            // Its station epoch came later than three rover epochs (a loaded
            // machine): the line says so.
            ++notOwn;
            const std::string sec = std::to_string(t % 604800000LL / 1000);
            const size_t at = sysLog.find("RTK: rover epoch 2176/" + sec + ".000 solved");
            const std::string said = at == std::string::npos ? sec : sysLog.substr(at, sysLog.find('\n', at) - at);
            others += "\n  " + said;
            unsaid += said.find(" before it: ") == std::string::npos;
        }
        if (m->second.body[1] == "NARROW_INT") ++fixed;
        else floats += " " + std::to_string(t % 604800000LL / 1000) + ":" + m->second.body[1];
    }
    printf("moving base in real time: MATCHEDPOSA NARROW_INT on %d of %d epochs from %lld; not so:%s; solved with "
           "another station epoch than their own: %d%s\n",
           fixed, epochs, covered % 604800000LL / 1000, floats.c_str(), notOwn, others.c_str());
    EXPECT_GE(covered, first) << "the RTK process answered an epoch before the rover's first";
    EXPECT_LE(covered - first, 10000) << "the station's corrections came late";
    EXPECT_EQ(unsaid, 0) << "rover epochs solved with another station epoch, without the reason:" << others;
    // Only the first epoch or two the station's corrections cover float
    // (126 of 127 fixed). A moving base's position, new at each epoch, once
    // restarted the decoded lock times of the base's signals: they then
    // stood still between two steps of the MSM lock indicator, and every
    // other epoch from 282665 took the reference satellite for a slip at the
    // base, which left 18 of 126 epochs float.
    EXPECT_GE(fixed, epochs - 5) << floats;
}

// ---- corrections through a relay that changes them ------------------------------

namespace {

uint64_t FrameBits(const std::vector<uint8_t>& f, size_t pos, int n) { return Bits(f.data() + 3, pos, n); }

void SetFrameBits(std::vector<uint8_t>& f, size_t pos, int n, uint64_t v)
{
    for (int k = n - 1; k >= 0; --k, v >>= 1) {
        const size_t b = 24 + pos + static_cast<size_t>(k);
        const uint8_t m = static_cast<uint8_t>(0x80u >> (b % 8));
        f[b / 8] = static_cast<uint8_t>((v & 1u) != 0 ? (f[b / 8] | m) : (f[b / 8] & ~m));
    }
}

// The CRC-24Q of a changed frame, computed again (as a relay that changes
// frames does, so that the receiver's framer takes them).
void Reseal(std::vector<uint8_t>& f)
{
    const size_t len = f.size() - 6;
    const uint32_t crc = crc24q_hash(0, reinterpret_cast<const char*>(f.data()), static_cast<int>(len + 3));
    for (int i = 0; i < 3; ++i) f[len + 3 + static_cast<size_t>(i)] = static_cast<uint8_t>(crc >> (16 - 8 * i));
}

int Ones(uint64_t v)
{
    int n = 0;
    for (; v != 0; v &= v - 1) ++n;
    return n;
}

// Where the fields of an MSM7 frame start: the satellites' rough ranges in
// whole milliseconds (8 bits each) and the cells' fine phase ranges (24
// bits each).
struct Msm7Fields {
    int sats = 0, cells = 0;
    size_t roughMs = 0, finePhase = 0;
};

bool Msm7Layout(const std::vector<uint8_t>& f, Msm7Fields* m)
{
    const int type = static_cast<int>(FrameBits(f, 0, 12));
    if (type < 1071 || type > 1137 || type % 10 != 7) return false;
    m->sats = Ones(FrameBits(f, 73, 64));
    const int sigs = Ones(FrameBits(f, 137, 32));
    const size_t x = static_cast<size_t>(m->sats * sigs);
    if (x > 64) return false;
    m->cells = Ones(FrameBits(f, 169, static_cast<int>(x)));
    m->roughMs = 169 + x;
    m->finePhase = m->roughMs + static_cast<size_t>(m->sats) * 36 + static_cast<size_t>(m->cells) * 20;
    const size_t end = m->finePhase + static_cast<size_t>(m->cells) * (24 + 10 + 1 + 10 + 15);
    return end <= (f.size() - 6) * 8;
}

// Each frame of an epoch's bytes through `change` (which may change it, and
// returns what goes on in its place).
std::string Relay(const std::string& bytes, const std::function<std::string(std::vector<uint8_t>&)>& change)
{
    std::string out;
    for (zoltest::Rtcm3Frame& fr : zoltest::Rtcm3Frames(bytes)) out += change(fr.bytes);
    return out;
}

std::string AsBytes(const std::vector<uint8_t>& f) { return std::string(f.begin(), f.end()); }

// Every MSM7 cell's fine phase range made up (codes and lock times as sent).
std::string NoisePhases(const std::string& bytes, std::mt19937& rng)
{
    return Relay(bytes, [&rng](std::vector<uint8_t>& f) {
        Msm7Fields m;
        if (Msm7Layout(f, &m)) {
            for (int c = 0; c < m.cells; ++c) {
                uint32_t v = std::uniform_int_distribution<uint32_t>(0, 0xFFFFFFu)(rng);
                if (v == 0x800000u) v = 0; // the value that says "no phase"
                SetFrameBits(f, m.finePhase + 24u * static_cast<size_t>(c), 24, v);
            }
            Reseal(f);
        }
        return AsBytes(f);
    });
}

// The rough range of two satellites in three a millisecond off (code and
// phase with it, 300 km).
std::string ShiftRoughRanges(const std::string& bytes)
{
    return Relay(bytes, [](std::vector<uint8_t>& f) {
        Msm7Fields m;
        if (Msm7Layout(f, &m)) {
            for (int i = 0; i < m.sats; ++i) {
                if (i % 3 == 0) continue;
                const size_t at = m.roughMs + 8u * static_cast<size_t>(i);
                const uint64_t ms = FrameBits(f, at, 8);
                if (ms == 255) continue; // no range
                SetFrameBits(f, at, 8, i % 3 == 1 ? (ms + 1) % 255 : (ms + 254) % 255);
            }
            Reseal(f);
        }
        return AsBytes(f);
    });
}

// Each satellite's rough range of every MSM7 frame a millisecond up or down
// (code and phase with it) with a chance of two in three.
std::string SpoilRoughRanges(const std::string& bytes, std::mt19937& rng)
{
    return Relay(bytes, [&rng](std::vector<uint8_t>& f) {
        Msm7Fields m;
        if (Msm7Layout(f, &m)) {
            for (int i = 0; i < m.sats; ++i) {
                const int roll = std::uniform_int_distribution<int>(0, 2)(rng);
                const size_t at = m.roughMs + 8u * static_cast<size_t>(i);
                const uint64_t ms = FrameBits(f, at, 8);
                if (roll == 0 || ms == 255) continue; // kept, or no range
                SetFrameBits(f, at, 8, roll == 1 ? (ms + 1) % 255 : (ms + 254) % 255);
            }
            Reseal(f);
        }
        return AsBytes(f);
    });
}

// A copy of each MSM frame of an epoch's bytes dated `laterMs` later, and,
// with a station number given (not -1), each MSM and station position frame
// under that number instead of its own.
std::string MsmCopies(const std::string& bytes, uint32_t laterMs, int station)
{
    std::string copies;
    Relay(bytes, [&copies, laterMs, station](std::vector<uint8_t>& f) {
        const std::string as = AsBytes(f);
        const int type = static_cast<int>(FrameBits(f, 0, 12));
        const bool msm = type >= 1071 && type <= 1137;
        if (!msm && !(station >= 0 && (type == 1005 || type == 1006))) return as;
        if (station >= 0) SetFrameBits(f, 12, 12, static_cast<uint32_t>(station));
        if (msm && type >= 1081 && type <= 1087) { // GLONASS: day of week, ms of day
            SetFrameBits(f, 27, 27, (FrameBits(f, 27, 27) + laterMs) % 86400000u);
        } else if (msm) {
            SetFrameBits(f, 24, 30, (FrameBits(f, 24, 30) + laterMs) % 604800000u);
        }
        Reseal(f);
        copies += AsBytes(f);
        return as;
    });
    return copies;
}

// The frames as they came, and after them a copy of each MSM frame dated
// `laterMs` later.
std::string WithCopiesDatedLater(const std::string& bytes, uint32_t laterMs)
{
    return bytes + MsmCopies(bytes, laterMs, -1);
}

} // namespace

// The rover of the kinematic pair with the base's MSM7 corrections carried
// into its COM2 epoch by epoch through a relay in the test, which changes
// them (CRC-24Q computed again) as a careless or hostile link would.
class RtkRelay : public RtkReceiver {
protected:
    void SetUp() override
    {
        dir_ = zoltest::RinexRecordingDir("kinematic_5km_2021");
        baseObs_ = "3034265G.21O", roverObs_ = "SEPT265G.21O", nav_ = "SEPT2650.21P";
        for (const std::string& f : {baseObs_, roverObs_, nav_})
            ASSERT_TRUE(std::ifstream(dir_ + f).good()) << f << " missing under " << dir_ << " (ZOL_DATA_DIR)";
        // The base's position as a user types it (height above the geoid).
        base_[0] = 35.32668191157, base_[1] = 139.46607172583;
        fixHeight_ = 9.5458;
        corrLogs_ = {"LOG COM1 RTCM1005 ONTIME 10", "LOG COM1 RTCM1077 ONTIME 1", "LOG COM1 RTCM1097 ONTIME 1",
                     "LOG COM1 RTCM1117 ONTIME 1"};
        baseCount_ = kEpochs;
        minBaseEpochs_ = kEpochs - 10;
        week_ = RecordingWeek(dir_ + roverObs_);
        ASSERT_GT(week_, 2000);
        setenv("ZOL_CPU_IDLE", "90", 1);
    }

    static constexpr int kEpochs = 100;
    int epochs_ = kEpochs; // rover epochs replayed

    struct Outcome {
        std::map<long long, AsciiLog> best; // BESTPOSA by GPS ms
        std::map<long long, AsciiLog> matched; // MATCHEDPOSA by GPS ms, when asked for
        long long firstFix = 0;             // the first NARROW_INT BESTPOSA
        long long relayFrom = 0;            // the first base epoch through the relay
        long long lastRelayed = 0;          // the last base epoch the relay let anything through for
        std::string sysLog;
    };

    // The base epoch of each rover epoch goes in once the rover has shown
    // that epoch (its PSRPOSA); from `relayFrom` on (0: once the rover has
    // been fixed for 3 s) through `relay`. Ends `afterS` seconds of rover
    // time after the relay's first epoch.
    void Run(const std::function<std::string(const std::string&)>& relay, long long relayFromSec, int afterS,
             const std::vector<std::string>& config, Outcome* out)
    {
        std::vector<BaseEpoch> corr;
        std::map<long long, const BaseEpoch*> byTime;
        CorrectionsByTime(&corr, &byTime);
        ASSERT_FALSE(HasFatalFailure());
        zoltest::Receiver rx;
        StartRtkRover(rx);
        ASSERT_FALSE(HasFatalFailure());
        for (const std::string& l : config) TypeOk(rx, l);
        for (const char* l : {"LOG COM1 PSRPOSA ONTIME 1", "LOG COM1 BESTPOSA ONTIME 1"}) TypeOk(rx, l);
        rx.Clear();
        ASSERT_TRUE(rx.StartReplay({"--rinex", dir_ + roverObs_, dir_ + nav_, "--wall-period", kWallPeriod, "--count",
                                    std::to_string(epochs_)}))
            << rx.Error();
        long long t0 = 0, lastRover = 0, lastSent = 0, fixedSince = 0;
        std::string pending;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(epochs_ + 60);
        while (std::chrono::steady_clock::now() < deadline) {
            pending += rx.ReadUntil("\x01never\x02", 100);
            rx.Clear();
            for (const AsciiLog& a : TakeLines(pending)) {
                if (a.name == "PSRPOSA") lastRover = a.t_ms;
                if (a.name == "MATCHEDPOSA" && a.body.size() > 9 && a.crcOk) out->matched[a.t_ms] = a;
                if (a.name != "BESTPOSA" || a.body.size() != 21 || !a.crcOk) continue;
                out->best[a.t_ms] = a;
                const bool fixed = a.body[1] == "NARROW_INT";
                if (fixed && out->firstFix == 0) out->firstFix = a.t_ms;
                fixedSince = fixed ? (fixedSince != 0 ? fixedSince : a.t_ms) : 0;
            }
            if (lastRover == 0) continue;
            if (t0 == 0) t0 = lastRover;
            for (auto it = byTime.upper_bound(lastSent); it != byTime.end() && it->first <= lastRover; ++it) {
                lastSent = it->first;
                const bool due = relayFromSec > 0 ? it->first - t0 >= relayFromSec * 1000
                                                  : fixedSince != 0 && lastRover - fixedSince >= 3000;
                if (due && out->relayFrom == 0) out->relayFrom = it->first;
                const std::string bytes = out->relayFrom != 0 ? relay(it->second->bytes) : it->second->bytes;
                if (!bytes.empty()) out->lastRelayed = it->first;
                ASSERT_TRUE(rx.Write(bytes, "COM2"));
            }
            if (out->relayFrom != 0 && lastRover - out->relayFrom >= afterS * 1000LL) break;
        }
        std::ifstream log(rx.SysLogPath());
        out->sysLog.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
        ASSERT_NE(t0, 0) << "no #PSRPOSA from the rover";
        std::map<std::string, int> types;
        for (const auto& kv : out->best) ++types[kv.second.body[0] + "/" + kv.second.body[1]];
        std::string seen;
        for (const auto& kv : types) seen += kv.first + " x" + std::to_string(kv.second) + " ";
        ASSERT_NE(out->relayFrom, 0) << "the relay never started; BESTPOSA: " << seen;
        printf("BESTPOSA: %s\n", seen.c_str());
    }

    static bool IsRtkType(const std::string& t)
    {
        return t.find("INT") != std::string::npos || t.find("FLOAT") != std::string::npos;
    }

    // From 5 s after the first fix on: most BESTPOSA fixed, and the age of
    // every RTK one that of the real station's epochs.
    static void ExpectFixedAtTheRealAge(const Outcome& r, const char* what)
    {
        ASSERT_NE(r.firstFix, 0) << "the rover never fixed";
        int after = 0, fixed = 0;
        double worstAge = 0.0;
        for (const auto& kv : r.best) {
            if (kv.first < r.firstFix + 5000) continue;
            const std::vector<std::string>& b = kv.second.body;
            ++after;
            if (b[1] == "NARROW_INT") ++fixed;
            if (IsRtkType(b[1])) worstAge = std::max(worstAge, std::atof(b[11].c_str()));
        }
        printf("%s: from 5 s after the first fix %d of %d BESTPOSA fixed, largest age %.1f s\n", what, fixed, after,
               worstAge);
        EXPECT_GT(after, 20);
        EXPECT_GE(fixed * 100, after * 90);
        EXPECT_LT(worstAge, 3.0);
    }
};

// Base data that do not fit the base (every carrier phase made up, or the
// codes of two satellites in three a millisecond off) are not corrections:
// from the first such epoch on, the differential age of every RTK position
// counts from the last base epoch before it, the RTK time-out ends RTK
// positions as when the corrections stop, and the system log says so once.
TEST_F(RtkRelay, BaseDataThatFailTheChecksAreNotCorrections)
{
    constexpr int kTimeoutS = 10;
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> relay;
    };
    std::mt19937 rng(20261216);
    const Case cases[] = {
        {"phases made up", [&rng](const std::string& b) { return NoisePhases(b, rng); }},
        {"codes a millisecond off", [](const std::string& b) { return ShiftRoughRanges(b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r;
        Run(c.relay, 0, kTimeoutS + 6, {"CONFIG RTK TIMEOUT " + std::to_string(kTimeoutS)}, &r);
        if (HasFatalFailure()) return;
        // ZOLMain learns of a refusal with the engine's result of that epoch,
        // which may come an epoch or two after ZOLMain's own position of
        // it on a loaded machine; from the first position that counts its
        // age from before the relay on, every one does.
        int rtkAfter = 0;
        double knownFrom = -1.0;
        for (const auto& kv : r.best) {
            const std::vector<std::string>& b = kv.second.body;
            const double since = (kv.first - r.relayFrom) / 1000.0;
            if (since < 1.0 || !IsRtkType(b[1]) || b[0] != "SOL_COMPUTED") continue;
            ++rtkAfter;
            const double age = std::atof(b[11].c_str());
            // The epoch before the relay's first is a second older still.
            if (knownFrom < 0.0 && age >= since + 1.0 - 1e-3) knownFrom = since;
            // The last base epoch used came before the relay's first.
            if (knownFrom >= 0.0) {
                EXPECT_GE(age, since) << b[1] << " " << since << " s after the relay started";
            }
            EXPECT_LE(since, kTimeoutS + 2.0) << b[1] << ": RTK past the time-out";
        }
        printf("%s: %d RTK BESTPOSA after the relay started, the age from before it from %.0f s on\n", c.what,
               rtkAfter, knownFrom);
        EXPECT_GE(knownFrom, 0.0) << "no RTK position counted its age from before the relay";
        EXPECT_LE(knownFrom, 5.0) << "the refusal reached the positions late";
        size_t lines = 0;
        for (size_t at = 0; (at = r.sysLog.find("RTK: base epoch ", at)) != std::string::npos; ++at) ++lines;
        EXPECT_EQ(lines, 1u) << r.sysLog;
    }
}

// A copy of every MSM frame dated 20 s later beside the real stream: the
// copies never stand in for the real epochs, so the rover stays fixed with
// the age of the real ones, and the copies it cannot hold are refused in one
// system-log line.
TEST_F(RtkRelay, BaseEpochsFromTheFutureNeverDisplaceTheRoversOwn)
{
    Outcome r;
    Run([](const std::string& b) { return WithCopiesDatedLater(b, 20000); }, 1, 40, {}, &r);
    if (HasFatalFailure()) return;
    ExpectFixedAtTheRealAge(r, "copies dated 20 s later");
    if (HasFatalFailure()) return;
    size_t lines = 0;
    for (size_t at = 0; (at = r.sysLog.find("RTCM: base epoch refused", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << r.sysLog;
}

// Refused base data, with the RTK time-out left long: while the rover stands
// on older corrections (the station's epochs before the refused ones, then
// its own epochs), the standard deviations it reports grow with the
// differential age beside them (1 mm/s north and east, 2 mm/s up, in
// quadrature), and once their 3D value reaches 0.1 m no position is reported
// as an integer fix, though RTK positions go on (float) until the time-out.
TEST_F(RtkRelay, OldCorrectionsGrowTheStandardDeviationsUntilTheFixEnds)
{
    epochs_ = 170;
    baseCount_ = epochs_;
    minBaseEpochs_ = static_cast<size_t>(epochs_ - 10);
    std::mt19937 rng(20261217);
    Outcome r;
    Run([&rng](const std::string& b) { return NoisePhases(b, rng); }, 0, 60, {"LOG COM1 MATCHEDPOSA ONCHANGED"},
        &r);
    if (HasFatalFailure()) return;
    auto sigma = [](const std::vector<std::string>& b, int i) { return std::atof(b[static_cast<size_t>(7 + i)].c_str()); };
    auto sigma3d = [&sigma](const std::vector<std::string>& b) {
        return std::sqrt(sigma(b, 0) * sigma(b, 0) + sigma(b, 1) * sigma(b, 1) + sigma(b, 2) * sigma(b, 2));
    };
    int old = 0, fixedOld = 0, floatOld = 0;
    double largestFixedAge = 0.0;
    for (const auto& kv : r.best) {
        const std::vector<std::string>& b = kv.second.body;
        if (kv.first < r.relayFrom || b[0] != "SOL_COMPUTED" || !IsRtkType(b[1])) continue;
        const double age = std::atof(b[11].c_str());
        const double since = (kv.first - r.relayFrom) / 1000.0;
        // Each printed to 0.1 mm: at least the growth at the age printed.
        EXPECT_GE(sigma(b, 0), 0.001 * age - 1e-4) << b[1] << " age " << age;
        EXPECT_GE(sigma(b, 1), 0.001 * age - 1e-4) << b[1] << " age " << age;
        EXPECT_GE(sigma(b, 2), 0.002 * age - 1e-4) << b[1] << " age " << age;
        const bool fixed = b[1].find("INT") != std::string::npos;
        if (sigma3d(b) >= 0.1 + 1e-3) {
            EXPECT_FALSE(fixed) << b[1] << " with a 3D deviation of " << sigma3d(b);
        }
        if (fixed) largestFixedAge = std::max(largestFixedAge, age);
        if (age < since) continue; // the refusal had not reached ZOLMain yet
        ++old;
        if (age >= 45.0) (fixed ? fixedOld : floatOld) += 1;
    }
    int matchedAged = 0;
    for (const auto& kv : r.matched) {
        const std::vector<std::string>& b = kv.second.body;
        if (kv.first < r.relayFrom || !IsRtkType(b[1])) continue;
        if (sigma3d(b) >= 0.1 + 1e-3) {
            ++matchedAged;
            EXPECT_EQ(b[1].find("INT"), std::string::npos) << "MATCHEDPOSA " << b[1] << " " << sigma3d(b);
        }
    }
    printf("%d RTK BESTPOSA on old corrections, %d fixed and %d float at 45 s of age or more (fixed up to %.0f s); "
           "%d MATCHEDPOSA with 3D deviations of 0.1 m or more\n",
           old, fixedOld, floatOld, largestFixedAge, matchedAged);
    EXPECT_GT(old, 30);
    EXPECT_EQ(fixedOld, 0);
    EXPECT_GT(floatOld, 0) << "no RTK position went on as float";
    EXPECT_GT(matchedAged, 0) << "the matched results never showed the age";
}

// A second station beside the real one, replayed at ten times the real
// rate: each real epoch brings ten of its epochs, dated on from the relay's
// start a second apart, so that it runs further and further ahead of the
// rover. Under the real station's number or its own, its epochs never stand
// in for the real ones: the rover stays fixed with the age of the real
// epochs, and the system log has no line per epoch about it.
TEST_F(RtkRelay, ASecondStationAtTenTimesTheRateNeverSpoilsTheFirst)
{
    struct Case {
        const char* what;
        int station;
    };
    const Case cases[] = {{"the same station number", -1}, {"another station number", 4000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int step = 0;
        Outcome r;
        Run(
            [&step, &c](const std::string& b) {
                std::string out = b;
                for (uint32_t j = 0; j < 10; ++j) out += MsmCopies(b, (9u * static_cast<uint32_t>(step) + j) * 1000u, c.station);
                ++step;
                return out;
            },
            1, 40, {}, &r);
        if (HasFatalFailure()) return;
        ExpectFixedAtTheRealAge(r, c.what);
        if (HasFatalFailure()) return;
        // Each kind of refusal said once (then once a minute), not per epoch.
        std::map<std::string, int> lines;
        std::istringstream log(r.sysLog);
        for (std::string l; std::getline(log, l);) {
            const size_t at = l.find("RTCM: ");
            if (at != std::string::npos) ++lines[l.substr(at, l.find(':', at + 6) - at)];
        }
        for (const auto& kv : lines) EXPECT_LE(kv.second, 2) << kv.first << "\n" << r.sysLog;
    }
}

// Spoiled codes on a moving rover: for 60 s each satellite's rough range in
// every MSM7 frame is a millisecond up or down with a chance of two in three.
// Whatever the checks let through, no RTK position states a 3D standard
// deviation far below its real error (rnx2rtkp's fixed positions of the same
// epochs are the truth), and no integer fix is off by more than a decimetre.
TEST_F(RtkRelay, SpoiledCodesNeverGiveAPositionThatStatesTooLittleOfItsError)
{
    epochs_ = 170;
    baseCount_ = epochs_;
    minBaseEpochs_ = static_cast<size_t>(epochs_ - 10);
    std::map<long long, OracleEpoch> oracle;
    std::string err;
    ASSERT_EQ(1, CanGetUndulationData()) << "no geoid grid (VELMARO_DATA_NAME)";
    const double base[3] = {base_[0], base_[1], fixHeight_ + GetUndulation(base_[0], base_[1])};
    ASSERT_TRUE(OracleEpochs(dir_, base, 45, &oracle, &err, roverObs_, baseObs_, nav_)) << err;
    std::mt19937 rng(20261218);
    Outcome r;
    Run([&rng](const std::string& b) { return SpoilRoughRanges(b, rng); }, 0, 60, {}, &r);
    if (HasFatalFailure()) return;
    int rtk = 0, compared = 0, fixed = 0;
    double worstRatio = 0.0, worstFixed = 0.0;
    std::string worst;
    for (const auto& kv : r.best) {
        const std::vector<std::string>& b = kv.second.body;
        if (kv.first < r.relayFrom || b[0] != "SOL_COMPUTED" || !IsRtkType(b[1])) continue;
        ++rtk;
        const auto o = oracle.find(kv.first);
        if (o == oracle.end() || o->second.q != 1) continue;
        ++compared;
        double hor, up;
        Offsets(std::atof(b[2].c_str()), std::atof(b[3].c_str()), std::atof(b[4].c_str()) + std::atof(b[5].c_str()),
                o->second.pos, &hor, &up);
        const double error = std::sqrt(hor * hor + up * up);
        const double sd = std::sqrt(std::pow(std::atof(b[7].c_str()), 2) + std::pow(std::atof(b[8].c_str()), 2) +
                                    std::pow(std::atof(b[9].c_str()), 2));
        const double since = (kv.first - r.relayFrom) / 1000.0;
        const bool isFixed = b[1].find("INT") != std::string::npos;
        if (isFixed) {
            ++fixed;
            worstFixed = std::max(worstFixed, error);
            EXPECT_LT(error, 0.1) << b[1] << " " << since << " s into the spoiling, stating " << sd;
        }
        // A float position may be off by a few times what it states, not by
        // ten times.
        EXPECT_LT(error, 3.0 * sd + 0.05) << b[1] << " " << since << " s into the spoiling: " << error
                                          << " m off, stating " << sd << " m";
        if (error / sd > worstRatio) {
            worstRatio = error / sd;
            worst = b[1] + " at " + std::to_string(since) + " s, " + std::to_string(error) + " m off stating " +
                    std::to_string(sd) + " m";
        }
    }
    printf("spoiled codes: %d RTK BESTPOSA, %d beside an rnx2rtkp fix, %d of them integer (worst %.3f m); the worst "
           "ratio of error to stated deviation %.1f (%s)\n",
           rtk, compared, fixed, worstFixed, worstRatio, worst.c_str());
    EXPECT_GT(compared, 20) << "too few RTK positions to judge";
    size_t lines = 0;
    for (size_t at = 0; (at = r.sysLog.find("RTK: base epoch ", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << r.sysLog;
}

// Held copies never stand in for a stopped stream: for 30 s a copy of every
// MSM frame dated 20 s later goes beside the real stream, then the stream
// stops. While the copies come the rover stays fixed at the real epochs'
// age; after the stop the age of every RTK position counts from the last
// real epoch (the copies of the last 20 s fall due then and are not taken).
TEST_F(RtkRelay, HeldCopiesNeverStandInForTheEpochsOfAStoppedStream)
{
    epochs_ = 120;
    baseCount_ = epochs_;
    minBaseEpochs_ = static_cast<size_t>(epochs_ - 10);
    constexpr int kCopiesS = 30, kStoppedS = 25;
    int step = 0;
    Outcome r;
    Run(
        [&step](const std::string& b) { return ++step <= kCopiesS ? WithCopiesDatedLater(b, 20000) : std::string(); },
        0, kCopiesS + kStoppedS, {}, &r);
    if (HasFatalFailure()) return;
    ASSERT_GT(r.lastRelayed, r.relayFrom);
    int beside = 0, fixedBeside = 0, stopped = 0;
    double youngest = 1e9;
    for (const auto& kv : r.best) {
        const std::vector<std::string>& b = kv.second.body;
        if (kv.first < r.relayFrom) continue;
        const double age = std::atof(b[11].c_str());
        if (kv.first <= r.lastRelayed) {
            ++beside;
            if (b[1] == "NARROW_INT") ++fixedBeside;
            continue;
        }
        if (b[0] != "SOL_COMPUTED" || !IsRtkType(b[1])) continue;
        const double since = (kv.first - r.lastRelayed) / 1000.0;
        // ZOLMain may be an epoch behind the engine's results.
        if (since < 2.0) continue;
        ++stopped;
        youngest = std::min(youngest, age - since);
        EXPECT_GE(age, since - 1.0) << b[1] << " " << since << " s after the last real base epoch";
    }
    printf("held copies: %d of %d BESTPOSA fixed while the copies came; %d RTK BESTPOSA after the stream stopped, age "
           "less the time since the last real epoch at least %.1f s\n",
           fixedBeside, beside, stopped, youngest);
    EXPECT_GE(fixedBeside * 100, beside * 90) << "the fix dropped while the copies came beside the real stream";
    EXPECT_GT(stopped, 10);
    std::map<std::string, int> lines;
    std::istringstream log(r.sysLog);
    for (std::string l; std::getline(log, l);) {
        const size_t at = l.find("RTCM: ");
        if (at != std::string::npos) ++lines[l.substr(at, l.find(':', at + 6) - at)];
    }
    for (const auto& kv : lines) EXPECT_LE(kv.second, 2) << kv.first << "\n" << r.sysLog;
}

namespace {

// A line of a RINEX header by its label; "" when the header has none.
std::string HeaderLine(const std::string& obs, const std::string& label)
{
    std::ifstream f(obs);
    for (std::string line; std::getline(f, line);) {
        if (line.find(label) != std::string::npos) return line;
        if (line.find("END OF HEADER") != std::string::npos) break;
    }
    return "";
}

// The first epoch's calendar date and time ("YYYY/MM/DD", "hh:mm:ss") of a
// RINEX file, as convbin's -tr takes them (RTCM 3 MSM carry no week).
bool FirstObsCalendar(const std::string& obs, std::string* day, std::string* tod)
{
    int y, mo, d, h, mi;
    double s;
    if (std::sscanf(HeaderLine(obs, "TIME OF FIRST OBS").c_str(), "%d %d %d %d %d %lf", &y, &mo, &d, &h, &mi, &s) != 6)
        return false;
    char a[32], b[32];
    snprintf(a, sizeof a, "%04d/%02d/%02d", y, mo, d);
    snprintf(b, sizeof b, "%02d:%02d:%02d", h, mi, static_cast<int>(s));
    *day = a;
    *tod = b;
    return true;
}

} // namespace

// What rnx2rtkp runs on besides the stream: the rover's observations, the
// navigation file and the base position (ECEF, m).
struct PeerInput {
    std::string roverObs, nav;
    std::array<double, 3> baseXyz;
};

// rnx2rtkp kinematic (the options of scripts/compare --through-peer) on the
// rover file with the stream (convbin's RINEX of it) as base: its quality
// by whole GPS second (week x 604800 scale).
void PeerOnStream(const PeerInput& in, const std::vector<BaseEpoch>& corr, std::map<long long, int>* quality)
{
    const std::string convbin = FindOnPath("convbin"), rnx2rtkp = FindOnPath("rnx2rtkp");
    ASSERT_FALSE(convbin.empty() || rnx2rtkp.empty()) << "convbin and rnx2rtkp (Debian package rtklib): run scripts/setup";
    std::string day, tod;
    ASSERT_TRUE(FirstObsCalendar(in.roverObs, &day, &tod)) << "no TIME OF FIRST OBS in " << in.roverObs;
    const std::string tmp = zoltest::MakeTempRoot();
    const std::string rtcm = tmp + "/base.rtcm3", obs = tmp + "/base.obs", conf = tmp + "/rtk.conf",
                      pos = tmp + "/rtk.pos";
    {
        std::ofstream f(rtcm, std::ios::binary);
        for (const BaseEpoch& e : corr) f << e.bytes;
    }
    {
        std::ofstream c(conf);
        char b[640];
        snprintf(b, sizeof b,
                 "pos1-posmode=kinematic\npos1-frequency=l1+2\npos1-soltype=forward\npos1-elmask=15\n"
                 "pos1-ionoopt=brdc\npos1-tropopt=saas\npos1-navsys=63\npos2-armode=continuous\npos2-gloarmode=on\n"
                 "pos2-bdsarmode=on\npos2-arthres=3\nout-solformat=xyz\nout-timeform=tow\nant2-postype=xyz\n"
                 "ant2-pos1=%.4f\nant2-pos2=%.4f\nant2-pos3=%.4f\n",
                 in.baseXyz[0], in.baseXyz[1], in.baseXyz[2]);
        c << b;
    }
    std::string log;
    const int rc1 = zoltest::RunProgram({convbin, "-r", "rtcm3", "-tr", day, tod, "-o", obs, rtcm}, &log, 120000);
    const int rc2 =
        rc1 != 0 ? -1 : zoltest::RunProgram({rnx2rtkp, "-k", conf, "-o", pos, in.roverObs, obs, in.nav}, &log, 120000);
    for (const zoltest::SolutionRow& row : zoltest::ReadSolutionRows(pos))
        if (row.v.size() >= 4) (*quality)[row.week * 604800LL + std::llround(row.sow)] = static_cast<int>(row.v[3]);
    zoltest::RemoveTree(tmp);
    ASSERT_EQ(rc1, 0) << "convbin: " << log;
    ASSERT_EQ(rc2, 0) << "rnx2rtkp: " << log;
}

// Our fix rate and rnx2rtkp's on the same stream over the rover's epochs
// (its BESTPOSA by time), but the first `warmUp` and those in [skipFrom,
// skipTo) (GPS ms): ours must not fall more than 5 points below the peer's.
// A rover epoch is fixed when its BESTPOSA is, or the last MATCHEDPOSA of
// its time (an epoch the engine process answered before its base epoch came
// is answered again once it is in).
void ExpectStreamFixRateOfThePeer(const PeerInput& in, const std::vector<BaseEpoch>& corr,
                                  const std::map<long long, AsciiLog>& best, const std::map<long long, AsciiLog>& matched,
                                  size_t warmUp, std::pair<long long, long long> skip, const char* what)
{
    std::map<long long, int> peer;
    PeerOnStream(in, corr, &peer);
    if (::testing::Test::HasFatalFailure()) return;
    int counted = 0, ours = 0, theirs = 0;
    size_t seen = 0;
    std::string notFixed;
    for (const auto& kv : best) {
        if (seen++ < warmUp || (kv.first >= skip.first && kv.first < skip.second)) continue;
        ++counted;
        const long long s = (kv.first + 500) / 1000;
        const auto m = matched.find(kv.first);
        const bool fixed =
            kv.second.body[1] == "NARROW_INT" || (m != matched.end() && m->second.body[1] == "NARROW_INT");
        ours += fixed;
        if (!fixed && notFixed.size() < 600) notFixed += " " + std::to_string(s % 604800) + ":" + kv.second.body[1];
        const auto p = peer.find(s);
        theirs += p != peer.end() && p->second == 1;
    }
    ASSERT_GT(counted, 0) << what;
    const double oursPct = 100.0 * ours / counted, theirsPct = 100.0 * theirs / counted;
    printf("%s: %d epochs, ours fixed %.1f %%, rnx2rtkp on the same stream %.1f %%; ours not fixed (s of week):%s\n",
           what, counted, oursPct, theirsPct, notFixed.c_str());
    EXPECT_GE(oursPct, theirsPct - 5.0) << what << "; not fixed (s of week):" << notFixed;
}

// The static pair of 30-s epochs (2005, GPS L1 C/A and L2 P(Y)): its base
// receiver's MSM7 corrections go into the rover's COM2 as each case's feed
// says, while the rover replays its half one epoch every 400 ms. A
// rover epoch counts as fixed when its BESTPOSA is, or the last MATCHEDPOSA
// of its time is (an epoch the engine process answered before its base
// epoch came is answered again once it is in); rnx2rtkp runs on the same
// stream (convbin's RINEX of it) as the peer, both counted from the sixth
// epoch on.
class RtkThirtySecondBase : public RtkReceiver {
protected:
    void SetUp() override
    {
        dir_ = zoltest::RinexRecordingDir("static_3km_2005");
        baseObs_ = "07590920.05o", roverObs_ = "30400920.05o", nav_ = "07590920.05n";
        for (const std::string& f : {baseObs_, roverObs_, nav_})
            ASSERT_TRUE(std::ifstream(dir_ + f).good()) << f << " missing under " << dir_ << " (ZOL_DATA_DIR)";
        // The base at the position its header gives (as the comparison runs it).
        ASSERT_EQ(std::sscanf(HeaderLine(dir_ + baseObs_, "APPROX POSITION XYZ").c_str(), "%lf %lf %lf", &baseXyz_[0],
                              &baseXyz_[1], &baseXyz_[2]),
                  3)
            << "no APPROX POSITION XYZ in " << baseObs_;
        const StGeodeticPos_t g = CCoord(baseXyz_[0], baseXyz_[1], baseXyz_[2]).ToGeodetic();
        base_[0] = g.dLat / kDeg, base_[1] = g.dLon / kDeg, base_[2] = g.dHeight;
        corrLogs_ = {"LOG COM1 RTCM1005 ONTIME 10", "LOG COM1 RTCM1077 ONTIME 1"};
        baseCount_ = kEpochs;
        minBaseEpochs_ = kEpochs - 3;
        week_ = RecordingWeek(dir_ + roverObs_);
        ASSERT_GT(week_, 1000);
        setenv("ZOL_CPU_IDLE", "90", 1);
    }

    static constexpr int kEpochs = 60;
    // A base epoch fed right after the rover's BESTPOSA must reach the
    // engine process before the rover's next epoch does, also on a loaded
    // machine: the rover's epochs go 400 ms apart.
    static constexpr const char* kStreamWallPeriod = "400";

    // Whether base epoch k (of `corr`) goes in once the rover's newest
    // BESTPOSA is of time roverMs (ms, week x 604800000 scale).
    using Due = std::function<bool(size_t k, long long roverMs)>;

    struct Outcome {
        std::vector<BaseEpoch> corr;
        std::map<long long, AsciiLog> best, matched; // by the rover epoch's ms
    };

    void Run(const std::function<Due(const std::vector<BaseEpoch>&)>& rule, Outcome* out)
    {
        BaseCorrections(&out->corr);
        ASSERT_FALSE(HasFatalFailure());
        const Due due = rule(out->corr);
        zoltest::Receiver rx;
        StartRtkRover(rx);
        ASSERT_FALSE(HasFatalFailure());
        for (const char* l : {"LOG COM1 MATCHEDPOSA ONCHANGED", "LOG COM1 BESTPOSA ONTIME 1"}) TypeOk(rx, l);
        rx.Clear();
        ASSERT_TRUE(rx.StartReplay({"--rinex", dir_ + roverObs_, dir_ + nav_, "--wall-period", kStreamWallPeriod,
                                    "--count", std::to_string(kEpochs)}))
            << rx.Error();
        size_t next = 0;
        long long newest = 0;
        std::string pending;
        // Bounds of the waits: the replay's own time many times over, and
        // then for the answer of the last epoch.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kEpochs + 60);
        std::chrono::steady_clock::time_point lastAnswerBy{};
        while (std::chrono::steady_clock::now() < deadline) {
            pending += rx.ReadUntil("\x01never\x02", 50);
            rx.Clear();
            for (const AsciiLog& a : TakeLines(pending)) {
                if (!a.crcOk || a.body.size() < 2) continue;
                if (a.name == "MATCHEDPOSA") out->matched[a.t_ms] = a;
                if (a.name != "BESTPOSA") continue;
                out->best[a.t_ms] = a;
                newest = std::max(newest, a.t_ms);
            }
            if (newest == 0) continue;
            std::string bytes;
            while (next < out->corr.size() && due(next, newest)) bytes += out->corr[next++].bytes;
            if (!bytes.empty()) {
                ASSERT_TRUE(rx.Write(bytes, "COM2"));
            }
            if (out->best.size() < static_cast<size_t>(kEpochs)) continue;
            // The last epoch's answer may come after its BESTPOSA.
            const auto m = out->matched.find(newest);
            if (m != out->matched.end() && m->second.body[1] != "NONE") break;
            if (lastAnswerBy == std::chrono::steady_clock::time_point{})
                lastAnswerBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            if (std::chrono::steady_clock::now() > lastAnswerBy) break;
        }
        ASSERT_EQ(out->best.size(), static_cast<size_t>(kEpochs)) << "BESTPOSA of the rover's epochs";
    }

    void ExpectFixRateOfThePeer(const Outcome& r, const char* what)
    {
        ExpectStreamFixRateOfThePeer({dir_ + roverObs_, dir_ + nav_, {baseXyz_[0], baseXyz_[1], baseXyz_[2]}}, r.corr,
                                     r.best, r.matched, kWarmUp, {}, what);
    }

    // The engine fixes from its fifth 30-s epoch on at a start, rnx2rtkp
    // from its first: those epochs are left out of both counts (whatever
    // the stream does, the start costs them).
    static constexpr size_t kWarmUp = 5;
    double baseXyz_[3] = {0, 0, 0};
};

// Each base epoch goes in once the rover's BESTPOSA of the epoch 30 s before
// it is out: the stream runs one epoch ahead of the rover (10 ms allowed for
// clocks not steered to the second: the rover stamps its epochs x.999 s
// from the recording's fourteenth epoch on, the base x.001 s later on).
TEST_F(RtkThirtySecondBase, StreamAheadOfTheRoverFixesAsThePeerOnIt)
{
    Outcome r;
    Run(
        [](const std::vector<BaseEpoch>& corr) {
            return [&corr](size_t k, long long rover) { return rover >= corr[k].t_ms - 30000 - 10; };
        },
        &r);
    if (HasFatalFailure()) return;
    ExpectFixRateOfThePeer(r, "stream one epoch ahead");
}

// Each base epoch goes in once the rover's BESTPOSA of its own time is out,
// as a caster's stream with its delay meets a rover of the same rate: the
// engine process has no base epoch within 10 s of each rover epoch when it
// comes, answers it without a solution, and answers it again once its base
// epoch is in. That answer is the epoch's, every epoch.
TEST_F(RtkThirtySecondBase, StreamTrailingTheRoverFixesAsThePeerOnIt)
{
    Outcome r;
    Run(
        [](const std::vector<BaseEpoch>& corr) {
            return [&corr](size_t k, long long rover) { return rover >= corr[k].t_ms - 10; };
        },
        &r);
    if (HasFatalFailure()) return;
    ExpectFixRateOfThePeer(r, "stream trailing the rover");
}

// The stream stalls for a minute, 10 s into the run, and then delivers the
// 60 epochs it held back at once with the epoch of the rover's time, as a
// caster does after a stall; from then on it goes on epoch by epoch. The
// rover, on its own epochs meanwhile, takes the station's epochs up again:
// from 10 s after the backlog most of its positions are fixed, and over the
// run (the stall left out: no receiver fixes from corrections that have
// not come) it fixes as rnx2rtkp does on the same stream.
TEST_F(RtkRelay, StreamThatStallsAMinuteThenDeliversItsBacklogAtOnce)
{
    constexpr int kStallS = 60;
    int held = 0;
    std::string backlog;
    Outcome r;
    Run(
        [&held, &backlog](const std::string& b) {
            if (held < kStallS) {
                ++held;
                backlog += b;
                return std::string();
            }
            std::string out = backlog + b;
            backlog.clear();
            return out;
        },
        10, kStallS + 25, {"LOG COM1 MATCHEDPOSA ONCHANGED"}, &r);
    if (HasFatalFailure()) return;
    ASSERT_EQ(held, kStallS);
    const long long back = r.relayFrom + kStallS * 1000LL;
    int after = 0, fixed = 0;
    for (const auto& kv : r.best) {
        if (kv.first < back + 10000) continue;
        ++after;
        fixed += kv.second.body[1] == "NARROW_INT";
    }
    printf("from 10 s after the backlog: %d of %d BESTPOSA fixed\n", fixed, after);
    EXPECT_GE(after, 10);
    EXPECT_GE(fixed * 100, after * 90);
    std::vector<BaseEpoch> corr;
    std::map<long long, const BaseEpoch*> byTime;
    CorrectionsByTime(&corr, &byTime);
    ASSERT_FALSE(HasFatalFailure());
    // GEONET 3034, the base (the data's description).
    ExpectStreamFixRateOfThePeer({dir_ + roverObs_, dir_ + nav_, {-3959400.631, 3385704.533, 3667523.111}}, corr, r.best,
                                 r.matched, 0, {r.relayFrom, back}, "stream stalled a minute");
}

// ---- a moving base ---------------------------------------------------------------

// The station position of a 1005 frame (ECEF, m); false for another type.
bool StationPosition1005(const uint8_t* body, size_t len, double xyz[3])
{
    if (len < 19 || Bits(body, 0, 12) != 1005) return false;
    const size_t at[3] = {34, 74, 114};
    for (int k = 0; k < 3; ++k) {
        int64_t v = static_cast<int64_t>(Bits(body, at[k], 38));
        if (v & (int64_t(1) << 37)) v -= int64_t(1) << 38;
        xyz[k] = v * 0.0001;
    }
    return true;
}

// The station positions of a base epoch's bytes, in the order they come.
std::vector<std::array<double, 3>> StationPositions(const std::string& s)
{
    std::vector<std::array<double, 3>> out;
    for (size_t i = 0; i + 6 <= s.size();) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data()) + i;
        const size_t len = (static_cast<size_t>(p[1] & 3) << 8) | p[2];
        if (p[0] != 0xD3 || i + len + 6 > s.size()) {
            ++i;
            continue;
        }
        double xyz[3];
        if (StationPosition1005(p + 3, len, xyz)) out.push_back({xyz[0], xyz[1], xyz[2]});
        i += len + 6;
    }
    return out;
}

// North, east and up (m) of an ECEF difference at a geodetic place (rad).
std::array<double, 3> Neu(const double d[3], double lat, double lon)
{
    const double sl = std::sin(lat), cl = std::cos(lat), so = std::sin(lon), co = std::cos(lon);
    return {-sl * co * d[0] - sl * so * d[1] + cl * d[2], -so * d[0] + co * d[1],
            cl * co * d[0] + cl * so * d[1] + sl * d[2]};
}

// The base receiver in MODE MOVINGBASE on the kinematic pair's driving
// antenna sends its station position (1005, every epoch, where it is at that
// epoch) with its MSM7; the receiver on the pair's standing antenna takes
// them as corrections, epoch by epoch, over the whole pass.
class RtkMovingBase : public RtkRelay {
protected:
    void SetUp() override
    {
        RtkRelay::SetUp();
        if (HasFatalFailure()) return;
        std::swap(baseObs_, roverObs_);
        baseMode_ = "MODE MOVINGBASE";
        corrLogs_ = {"LOG COM1 RTCM1005 ONTIME 1", "LOG COM1 RTCM1077 ONTIME 1", "LOG COM1 RTCM1097 ONTIME 1",
                     "LOG COM1 RTCM1117 ONTIME 1"};
        epochs_ = kPassEpochs;
        baseCount_ = 0;
        minBaseEpochs_ = kPassEpochs - 20;
    }

    static constexpr int kPassEpochs = 360;
    static constexpr long long kWeekMs = 604800000LL;
    // GEONET 3034, the standing antenna (the data's description).
    static constexpr double kStanding[3] = {-3959400.631, 3385704.533, 3667523.111};

    struct Passes {
        std::map<long long, AsciiLog> best, matched, baseline, single; // by GPS ms, both passes
        std::vector<AsciiLog> allMatched;                      // every MATCHEDPOSA, in the order they came
        long long first = 0;                                   // the rover's first epoch
        std::string sysLog;
    };

    // The rover replays its recording with --loop (each pass a week after
    // the one before); each base epoch goes in, in each pass, once the rover
    // has shown the epoch of its time (PSRPOSA). Ends once the rover's
    // BESTPOSA of the last epoch of the second pass is out.
    void RunTwoPasses(const std::vector<BaseEpoch>& corr, Passes* out)
    {
        zoltest::Receiver rx;
        StartRtkRover(rx);
        ASSERT_FALSE(HasFatalFailure());
        for (const char* l : {"LOG COM1 MATCHEDPOSA ONCHANGED", "LOG COM1 BSLNXYZA ONCHANGED", "LOG COM1 PSRPOSA ONTIME 1",
                              "LOG COM1 BESTPOSA ONTIME 1"})
            TypeOk(rx, l);
        rx.Clear();
        ASSERT_TRUE(rx.StartReplay({"--rinex", dir_ + roverObs_, dir_ + nav_, "--wall-period", kWallPeriod, "--loop"}))
            << rx.Error();
        long long lastRover = 0;
        size_t next = 0; // of both passes' base epochs: pass = next / size
        std::string pending;
        const long long span = corr.back().t_ms - corr.front().t_ms;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2 * kPassEpochs + 120);
        while (std::chrono::steady_clock::now() < deadline) {
            pending += rx.ReadUntil("\x01never\x02", 100);
            rx.Clear();
            for (const AsciiLog& a : TakeLines(pending)) {
                if (!a.crcOk) continue;
                if (a.name == "PSRPOSA") lastRover = std::max(lastRover, a.t_ms);
                if (a.name == "PSRPOSA" && a.body.size() == 21) out->single[a.t_ms] = a;
                if (a.name == "MATCHEDPOSA" && a.body.size() > 9) {
                    out->matched[a.t_ms] = a;
                    out->allMatched.push_back(a);
                }
                if (a.name == "BSLNXYZA" && a.body.size() > 7) out->baseline[a.t_ms] = a;
                if (a.name == "BESTPOSA" && a.body.size() == 21) out->best[a.t_ms] = a;
            }
            if (lastRover == 0) continue;
            if (out->first == 0) out->first = lastRover;
            for (; next < 2 * corr.size(); ++next) {
                const BaseEpoch& e = corr[next % corr.size()];
                if (e.t_ms + static_cast<long long>(next / corr.size()) * kWeekMs > lastRover) break;
                ASSERT_TRUE(rx.Write(e.bytes, "COM2"));
            }
            if (!out->best.empty() && out->best.rbegin()->first >= out->first + kWeekMs + span) break;
        }
        std::ifstream log(rx.SysLogPath());
        out->sysLog.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
        ASSERT_NE(out->first, 0) << "no PSRPOSA from the rover";
    }

    // rnx2rtkp kinematic on the driving antenna against the standing one:
    // where the driving antenna is, by GPS ms (fixed epochs only).
    void DrivingAntennaTruth(std::map<long long, std::array<double, 3>>* truth)
    {
        const std::string tool = FindOnPath("rnx2rtkp");
        ASSERT_FALSE(tool.empty()) << "rnx2rtkp (Debian package rtklib) is not installed: run scripts/setup";
        const std::string tmp = zoltest::MakeTempRoot();
        const std::string conf = tmp + "/rtk.conf", pos = tmp + "/rtk.pos";
        {
            std::ofstream c(conf);
            // Forward and backward combined, GPS, GLONASS and Galileo: fixed
            // on 347 of the 360 epochs.
            char b[480];
            snprintf(b, sizeof b,
                     "pos1-posmode=kinematic\npos1-frequency=l1+2\npos1-soltype=combined\npos1-elmask=15\n"
                     "pos1-ionoopt=brdc\npos1-tropopt=saas\npos1-navsys=13\npos2-armode=fix-and-hold\n"
                     "pos2-gloarmode=on\npos2-arthres=2\nout-solformat=xyz\nout-timeform=tow\n"
                     "ant2-postype=xyz\nant2-pos1=%.4f\nant2-pos2=%.4f\nant2-pos3=%.4f\n",
                     kStanding[0], kStanding[1], kStanding[2]);
            c << b;
        }
        std::string log;
        // The base replays the driving antenna (baseObs_), the rover the standing one.
        const int rc = zoltest::RunProgram({tool, "-k", conf, "-o", pos, dir_ + baseObs_, dir_ + roverObs_, dir_ + nav_},
                                           &log, 180000);
        for (const zoltest::SolutionRow& row : zoltest::ReadSolutionRows(pos))
            if (row.v.size() >= 4 && row.v[3] == 1.0)
                (*truth)[row.week * kWeekMs + std::llround(row.sow) * 1000] = {row.v[0], row.v[1], row.v[2]};
        zoltest::RemoveTree(tmp);
        ASSERT_EQ(rc, 0) << log;
        ASSERT_GT(truth->size(), static_cast<size_t>(kPassEpochs) * 9 / 10) << "rnx2rtkp fixed too few epochs";
    }
};

constexpr double RtkMovingBase::kStanding[3];

namespace {

// What the standing rover's logs of both passes show.
struct MovingBaseFigures {
    int epochs[2] = {0, 0}, none[2] = {0, 0}, notRtk[2] = {0, 0};
    long long firstRtk = 0;
    int fixed = 0, covered = 0;     // fixed BESTPOSA, and those whose deviations cover the error
    double worstError = 0.0;        // of a fixed BESTPOSA from the surveyed point, 3D
    int matched = 0, matchedFixed = 0; // MATCHEDPOSA with a solution from the first RTK position on
    int matchedFirstPass = 0, matchedFixedFirstPass = 0; // MATCHEDPOSA of the first pass, and NARROW_INT
    int otherSatellites = 0;        // second-pass epochs whose own satellites are not the first pass's
    std::string whichSatellites;    // of them: s of week, first pass / second pass
    int baselines = 0, off = 0;     // fixed MATCHEDPOSA judged, and those off by more than 5 cm
    int steps = 0, offAtSteps = 0;  // of them at a step of the base's error of 0.1 m or more
    double worstBaseline = 0.0;
    std::string which;              // epochs without a position or not RTK
};

// The second pass's first epoch (`first` a week later) is solved as a fresh
// receiver's: its single point is the first pass's (a week later the
// troposphere model's season moves it by millimetres), and it has one
// MATCHEDPOSA (every record of it seen, not only the last), a position the
// engine computed.
void ExpectSecondPassStartsAfresh(const std::map<long long, AsciiLog>& single, const std::vector<AsciiLog>& allMatched,
                                  long long first)
{
    constexpr long long kWeekMs = 604800000LL;
    const auto a = single.find(first), b = single.find(first + kWeekMs);
    ASSERT_TRUE(a != single.end() && b != single.end()) << "no PSRPOSA of the passes' first epoch";
    double d2 = 0.0;
    for (int k = 0; k < 3; ++k) d2 += std::pow(LogXyz(a->second.body)[k] - LogXyz(b->second.body)[k], 2);
    std::vector<AsciiLog> records;
    for (const AsciiLog& m : allMatched)
        if (m.t_ms == first + kWeekMs) records.push_back(m);
    printf("the second pass's first PSRPOSA %.4f m from the first pass's; %zu MATCHEDPOSA records of its first "
           "epoch\n",
           std::sqrt(d2), records.size());
    EXPECT_LE(std::sqrt(d2), 0.02) << "the second pass's first single point";
    EXPECT_LE(records.size(), 1u) << "an epoch has one record";
    ExpectEveryMatchedComputed(records, "the second pass's first epoch");
}

// The pass of a log (0, 1; 2 for a third pass's first epochs).
int PassOf(long long t, long long first) { return static_cast<int>((t - first + 302400000LL) / 604800000LL); }

} // namespace

// Each of the base's steps moves the base under the RTK engine, whose filter
// stands, over two passes of the rover's recording (--loop). The standing
// receiver has a position on every epoch of the first pass and is RTK from
// its first RTK position on (a few epochs at the second pass's start
// aside); its fixed positions are where the moving base's stated position
// puts them: the base's own single-point error comes with them, and the
// standard deviations they state cover their distance from the surveyed
// point (twice the deviations, horizontally and in height) on at least 95 %
// of the fixed epochs. The engine's own results take the baseline with the
// base position stated for their epoch: the rover's error is the error of
// that base position, to 5 cm, at the base's steps too; the baseline log
// keeps the baseline's deviations.
TEST_F(RtkMovingBase, StandingRoverStaysRtkWhileTheBaseDrives)
{
    std::vector<BaseEpoch> corr;
    std::map<long long, const BaseEpoch*> byTime;
    CorrectionsByTime(&corr, &byTime);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(corr.size(), static_cast<size_t>(kPassEpochs - 20));
    std::map<long long, std::array<double, 3>> truth;
    DrivingAntennaTruth(&truth);
    ASSERT_FALSE(HasFatalFailure());
    Passes r;
    RunTwoPasses(corr, &r);
    if (HasFatalFailure()) return;
    const StGeodeticPos_t g = CCoord(kStanding[0], kStanding[1], kStanding[2]).ToGeodetic();
    // The base's error at each base epoch: the station position it carries
    // less where the driving antenna was.
    std::map<long long, std::array<double, 3>> baseError;
    for (const BaseEpoch& e : corr) {
        const auto p = StationPositions(e.bytes);
        const long long s = (e.t_ms + 500) / 1000 * 1000;
        const auto tr = truth.find(s);
        if (p.empty() || tr == truth.end()) continue;
        baseError[s] = {p.back()[0] - tr->second[0], p.back()[1] - tr->second[1], p.back()[2] - tr->second[2]};
    }
    MovingBaseFigures f;
    for (const auto& kv : r.best) {
        const int pass = PassOf(kv.first, r.first);
        if (pass > 1) continue;
        const std::vector<std::string>& b = kv.second.body;
        ++f.epochs[pass];
        const std::string at = " " + std::to_string(pass + 1) + "/" + std::to_string(kv.first % kWeekMs / 1000) + ":";
        if (b[0] != "SOL_COMPUTED") {
            ++f.none[pass];
            if (f.which.size() < 400) f.which += at + b[0];
            continue;
        }
        if (f.firstRtk == 0 && IsRtkType(b[1])) f.firstRtk = kv.first;
        if (f.firstRtk != 0 && !IsRtkType(b[1])) {
            ++f.notRtk[pass];
            if (f.which.size() < 400) f.which += at + b[1];
        }
        if (b[1] != "NARROW_INT") continue;
        ++f.fixed;
        const std::array<double, 3> x = LogXyz(b);
        const double d[3] = {x[0] - kStanding[0], x[1] - kStanding[1], x[2] - kStanding[2]};
        const std::array<double, 3> e = Neu(d, g.dLat, g.dLon);
        const double hor = std::hypot(e[0], e[1]);
        f.worstError = std::max(f.worstError, std::sqrt(hor * hor + e[2] * e[2]));
        f.covered += hor <= 2.0 * std::hypot(std::atof(b[7].c_str()), std::atof(b[8].c_str())) &&
                     std::fabs(e[2]) <= 2.0 * std::atof(b[9].c_str());
    }
    // BESTPOSA goes out before its epoch's base epoch is in; the engine's own
    // results pair each epoch with the base epoch of its time.
    for (const auto& kv : r.matched) {
        const std::vector<std::string>& b = kv.second.body;
        const int pass = PassOf(kv.first, r.first);
        if (pass == 0) {
            ++f.matchedFirstPass;
            f.matchedFixedFirstPass += b[0] == "SOL_COMPUTED" && b[1] == "NARROW_INT";
        }
        if (pass > 1 || b[0] != "SOL_COMPUTED" || kv.first < f.firstRtk) continue;
        ++f.matched;
        if (b[1] != "NARROW_INT") continue;
        ++f.matchedFixed;
        const long long s = (kv.first - pass * kWeekMs + 500) / 1000 * 1000; // the first pass's time
        const auto be = baseError.find(s);
        if (be == baseError.end()) continue;
        ++f.baselines;
        const std::array<double, 3> x = LogXyz(b);
        double off2 = 0.0;
        for (int k = 0; k < 3; ++k) off2 += std::pow(x[k] - kStanding[k] - be->second[k], 2);
        const double off = std::sqrt(off2);
        f.off += off > 0.05;
        f.worstBaseline = std::max(f.worstBaseline, off);
        const auto prev = baseError.find(s - 1000);
        if (prev == baseError.end()) continue;
        double step2 = 0.0;
        for (int k = 0; k < 3; ++k) step2 += std::pow(be->second[k] - prev->second[k], 2);
        if (std::sqrt(step2) < 0.1) continue;
        ++f.steps;
        f.offAtSteps += off > 0.05;
    }
    // The rover's own single point sees the same sky at the same second of
    // each pass: the base's position stepping back to its start at the loop
    // leaves it the satellites (number used, signals of each system) of the
    // first pass.
    for (const auto& kv : r.single) {
        if (PassOf(kv.first, r.first) != 1) continue;
        const auto first = r.single.find(kv.first - kWeekMs);
        const std::vector<std::string>& b = kv.second.body;
        const std::string now = b[0] + " " + b[14] + " " + b[19] + " " + b[20];
        const std::string then =
            first == r.single.end() ? std::string("none")
                                    : first->second.body[0] + " " + first->second.body[14] + " " +
                                          first->second.body[19] + " " + first->second.body[20];
        if (now == then) continue;
        ++f.otherSatellites;
        if (f.whichSatellites.size() < 400)
            f.whichSatellites += " " + std::to_string(kv.first % kWeekMs / 1000) + ": " + then + " / " + now + ";";
    }
    printf("moving base: the first pass's MATCHEDPOSA NARROW_INT on %d of %d; second-pass epochs whose own "
           "satellites are not the first pass's: %d (s: first / second pass, status used signals):%s\n",
           f.matchedFixedFirstPass, f.matchedFirstPass, f.otherSatellites, f.whichSatellites.c_str());
    printf("moving base over two passes: %d and %d BESTPOSA, %d and %d without a position, %d and %d not RTK from "
           "the first RTK one; %d fixed, their deviations cover the error on %d (largest error %.3f m); MATCHEDPOSA "
           "fixed and judged %d, off the base's error by more than 5 cm %d (largest %.3f m), at the base's %d steps "
           "of 0.1 m or more %d; not a position or not RTK (pass/s of week):%s\n",
           f.epochs[0], f.epochs[1], f.none[0], f.none[1], f.notRtk[0], f.notRtk[1], f.fixed, f.covered,
           f.worstError, f.baselines, f.off, f.worstBaseline, f.steps, f.offAtSteps, f.which.c_str());
    ASSERT_NE(f.firstRtk, 0) << "the standing receiver never took the moving base's corrections\n" << r.sysLog;
    EXPECT_EQ(f.epochs[0], kPassEpochs) << "a BESTPOSA for every epoch";
    EXPECT_EQ(f.epochs[1], kPassEpochs) << "a BESTPOSA for every epoch";
    EXPECT_EQ(f.none[0], 0) << "every epoch has a position:" << f.which;
    // The base's position steps back 37 m to its start at the loop: the
    // rover keeps its own satellites and a position on every epoch.
    EXPECT_EQ(f.none[1], 0) << "every epoch of the second pass has a position:" << f.which;
    EXPECT_EQ(f.otherSatellites, 0) << "the second pass's own satellites:" << f.whichSatellites;
    ExpectSecondPassStartsAfresh(r.single, r.allMatched, r.first);
    const int empty = ExpectEveryMatchedComputed(r.allMatched, "moving base");
    printf("moving base: %zu MATCHEDPOSA records, %d without a computed position\n", r.allMatched.size(), empty);
    EXPECT_LE((f.firstRtk - r.first) / 1000, 15);
    EXPECT_EQ(f.notRtk[0], 0) << f.which;
    // The second pass starts a week later: the RTK engine starts again.
    EXPECT_LE(f.notRtk[1], 10) << f.which;
    EXPECT_GE(f.fixed, 2 * kPassEpochs - 60);
    EXPECT_GE(f.covered * 100, f.fixed * 95) << "the stated deviations do not cover the error of the fixed positions";
    EXPECT_GE(f.matchedFixed * 100, f.matched * 90);
    EXPECT_GT(f.baselines, kPassEpochs);
    EXPECT_LE(f.off * 100, f.baselines * 5) << "the baseline is not taken with the base of its own epoch";
    EXPECT_GT(f.steps, 20);
    EXPECT_LE(f.offAtSteps * 100, f.steps * 5) << "a step of the base's position reaches the rover late";
    // The baseline log keeps the baseline's own deviations (centimetres).
    int wideBaselines = 0;
    for (const auto& kv : r.baseline)
        wideBaselines += kv.second.body[1] == "NARROW_INT" && std::atof(kv.second.body[5].c_str()) > 0.1;
    EXPECT_EQ(wideBaselines, 0);
}
