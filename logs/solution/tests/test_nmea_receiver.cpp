// End to end: a whole receiver replays the static recording and the NMEA
// sentences typed on COM1 are checked line by line (checksum, form), against
// the BESTPOSA log of the same epochs and the recording's epoch times, and
// by gpsd itself: gpsfake replays the captured sentences to a private gpsd
// and gpspipe -w prints its reports, which must hold no error and the
// sentences' positions and times.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/LogStream.h"
#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/RecordingReceiverTest.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/util/zol_util.h"

namespace {

constexpr int kEpochs = 60;
constexpr int kLeap = 18;

using zoltest::Split;

// Sentence fields, empty ones at the end included.
std::vector<std::string> Fields(const std::string& s)
{
    std::vector<std::string> out = Split(s, ',');
    if (!s.empty() && s.back() == ',') out.push_back("");
    return out;
}

std::string FindOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    for (const std::string& d : Split(std::string(path != nullptr ? path : "") + ":/usr/sbin:/usr/bin", ':')) {
        if (d.empty()) continue;
        const std::string full = d + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return "";
}

// A free TCP port on the loopback address.
int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t n = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// A '$' sentence with its checksum checked; the fields without it.
struct Sentence {
    std::string line; // without CR LF
    std::vector<std::string> f;
    bool ok = false;
};

Sentence ParseSentence(const std::string& line)
{
    Sentence s;
    s.line = line;
    const size_t star = line.rfind('*');
    if (line.empty() || line[0] != '$' || star == std::string::npos || star + 3 != line.size()) return s;
    const unsigned x = CalculateNMEACheckSum(static_cast<int>(star - 1), line.data() + 1);
    char hex[3];
    snprintf(hex, sizeof hex, "%02X", x);
    s.ok = line.compare(star + 1, 2, hex) == 0;
    s.f = Fields(line.substr(1, star - 1));
    return s;
}

// "hhmmss.ss" of a UTC second of day.
std::string Hms(long long utcSecOfDay)
{
    char b[64];
    snprintf(b, sizeof b, "%02lld%02lld%02lld.00", utcSecOfDay / 3600, utcSecOfDay / 60 % 60, utcSecOfDay % 60);
    return b;
}

// ddmm.mmmm to degrees.
double Deg(const std::string& v, const std::string& hemi)
{
    const double x = std::atof(v.c_str());
    const double d = std::floor(x / 100.0);
    const double r = d + (x - d * 100.0) / 60.0;
    return hemi == "S" || hemi == "W" ? -r : r;
}

// Epoch times (GPS seconds of day) of the recording.
std::vector<long long> RecordingEpochs(const std::string& obs)
{
    std::vector<long long> t;
    std::ifstream in(obs);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '>') continue;
        int y, mo, d, h, mi;
        double s;
        if (std::sscanf(line.c_str(), "> %d %d %d %d %d %lf", &y, &mo, &d, &h, &mi, &s) == 6)
            t.push_back(h * 3600LL + mi * 60LL + std::llround(s));
    }
    return t;
}

// The value of a JSON number field ("key":value) or NaN.
double JsonNumber(const std::string& obj, const std::string& key)
{
    const std::string k = "\"" + key + "\":";
    const size_t at = obj.find(k);
    if (at == std::string::npos) return NAN;
    return std::atof(obj.c_str() + at + k.size());
}

std::string JsonString(const std::string& obj, const std::string& key)
{
    const std::string k = "\"" + key + "\":\"";
    const size_t at = obj.find(k);
    if (at == std::string::npos) return "";
    const size_t end = obj.find('"', at + k.size());
    return obj.substr(at + k.size(), end - at - k.size());
}

class NmeaReceiver : public zoltest::RecordingReceiverTest {};

} // namespace

TEST_F(NmeaReceiver, SentencesAgreeWithBestposTheRecordingAndGpsd)
{
    const std::string gpsfake = FindOnPath("gpsfake");
    const std::string gpspipe = FindOnPath("gpspipe");
    ASSERT_FALSE(gpsfake.empty()) << "gpsfake (Debian package gpsd-clients) is not installed: run scripts/setup";
    ASSERT_FALSE(gpspipe.empty()) << "gpspipe (Debian package gpsd-clients) is not installed: run scripts/setup";
    ASSERT_FALSE(FindOnPath("gpsd").empty()) << "gpsd (Debian package gpsd) is not installed: run scripts/setup";

    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"COM1", "LOG COM1 GPGGA ONTIME 1"}, {"COM1", "LOG COM1 GPRMC ONTIME 1"},
        {"COM1", "LOG COM1 GPGSA ONTIME 1"}, {"COM1", "LOG COM1 GPGST ONTIME 1"},
        {"COM1", "LOG COM1 GPZDA ONTIME 1"}, {"COM1", "LOG COM1 BESTPOSA ONTIME 1"},
        // The fastest rate the log table allows, on two ports at once.
        {"COM2", "LOG COM2 GPGGA ONTIME 0.05"}, {"COM2", "LOG COM2 GNRMC ONTIME 0.05"},
        {"COM2", "LOG COM2 GPZDA ONTIME 0.05"}, {"COM2", "LOG COM2 GNGSA ONTIME 0.05"},
    };
    for (const auto& r : requests) {
        ASSERT_TRUE(rx_.Type(r.second, r.first));
        const std::string ok = "$command," + r.second + ",response: OK";
        EXPECT_NE(rx_.ReadUntil(ok, zoltest::kFaultOnlyMs, r.first).find(ok), std::string::npos) << rx_.Received(r.first);
    }
    rx_.Clear("COM1");
    rx_.Clear("COM2");
    // The replay device holds its first epoch until ZOLMain's start-up
    // protection is over.
    ASSERT_TRUE(rx_.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--count",
                                 std::to_string(kEpochs), "--pace", "max"}))
        << rx_.Error();
    // Both ports are read while the replay runs, so that neither backs up.
    const auto replayEnd = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    int replayRc = -1;
    while (replayRc == -1 && std::chrono::steady_clock::now() < replayEnd) {
        rx_.ReadUntil("\x01never\x02", 100, "COM1");
        rx_.ReadUntil("\x01never\x02", 100, "COM2");
        replayRc = rx_.ReplayProcess()->Wait(0);
    }
    const std::string replayOut = rx_.ReplayProcess()->ReadAll(1000);
    EXPECT_EQ(0, replayRc) << replayOut;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        const std::string got = rx_.ReadUntil("\x01never\x02", 500);
        size_t n = 0;
        for (size_t p = got.find("ZDA,"); p != std::string::npos; p = got.find("ZDA,", p + 1)) ++n;
        if (n + 3 >= static_cast<size_t>(kEpochs)) break;
    }
    const std::string com1 = rx_.Received("COM1");
    // COM2 carries twenty times as much: read until it falls quiet.
    std::string com2Read = rx_.ReadUntil("\x01never\x02", 200, "COM2");
    for (int quiet = 0, i = 0; quiet < 4 && i < 120; ++i) {
        const size_t before = com2Read.size();
        com2Read = rx_.ReadUntil("\x01never\x02", 500, "COM2");
        quiet = com2Read.size() == before ? quiet + 1 : 0;
    }
    const std::string com2 = com2Read;

    // Every '$' line of both ports: checksum, CR LF, nothing between lines.
    std::map<std::string, std::vector<Sentence>> byType;
    std::map<std::string, std::vector<std::string>> best; // UTC hhmmss.ss -> BESTPOSA body
    std::string nmeaLog;
    for (const std::string* port : {&com1, &com2}) {
        size_t at = 0;
        while (at < port->size()) {
            const size_t e = port->find("\r\n", at);
            if (e == std::string::npos) break;
            const std::string line = port->substr(at, e - at);
            at = e + 2;
            if (line.empty() || line[0] != '$' || line.compare(0, 8, "$command") == 0) continue;
            const Sentence s = ParseSentence(line);
            EXPECT_TRUE(s.ok) << "bad checksum or form: " << line;
            ASSERT_FALSE(s.f.empty());
            const std::string type = s.f[0].size() >= 5 ? s.f[0].substr(2) : s.f[0];
            if (port == &com1) {
                byType[type].push_back(s);
                nmeaLog += line + "\r\n";
            } else {
                byType["COM2 " + type].push_back(s);
            }
        }
    }

    std::vector<zoltest::AsciiLog> ascii;
    std::vector<zoltest::BinaryLog> binary;
    zoltest::ParseStream(com1, ascii, binary);
    for (const zoltest::AsciiLog& a : ascii) {
        if (a.name != "BESTPOSA") continue;
        EXPECT_TRUE(a.crcOk) << a.t_ms;
        best[Hms((a.t_ms / 1000 - kLeap) % 86400)] = a.body;
    }
    ASSERT_FALSE(best.empty()) << "no BESTPOSA";

    // The recording's epochs in UTC.
    std::set<std::string> epochs;
    for (long long t : RecordingEpochs(dir_ + "rover.obs")) epochs.insert(Hms((t - kLeap + 86400) % 86400));
    ASSERT_FALSE(epochs.empty());

    // GGA: one per epoch with a solution, times of the recording, positions
    // equal to BESTPOSA's within the printed resolution.
    const std::vector<Sentence>& gga = byType["GGA"];
    ASSERT_GE(gga.size(), static_cast<size_t>(kEpochs - 4)) << com1.substr(0, 2000);
    std::map<std::string, const Sentence*> ggaAt;
    int compared = 0;
    for (const Sentence& s : gga) {
        ASSERT_EQ(s.f.size(), 15u) << s.line;
        EXPECT_EQ(s.f[0], "GPGGA");
        if (s.f[1].empty()) continue; // before fine time
        EXPECT_TRUE(epochs.count(s.f[1])) << "time not in the recording: " << s.line;
        EXPECT_TRUE(ggaAt.emplace(s.f[1], &s).second) << "two GGA for " << s.f[1];
        if (s.f[6] == "0") continue;
        EXPECT_EQ(s.f[6], "1") << s.line;
        auto b = best.find(s.f[1]);
        if (b == best.end()) continue;
        ASSERT_GE(b->second.size(), 8u);
        EXPECT_EQ(b->second[0], "SOL_COMPUTED");
        const double lat = Deg(s.f[2], s.f[3]), lon = Deg(s.f[4], s.f[5]);
        // 8 decimals of minutes against 11 decimals of degrees.
        EXPECT_NEAR(lat, std::atof(b->second[2].c_str()), 0.5e-8 / 60 + 1e-11) << s.line;
        EXPECT_NEAR(lon, std::atof(b->second[3].c_str()), 0.5e-8 / 60 + 1e-11) << s.line;
        EXPECT_NEAR(std::atof(s.f[9].c_str()), std::atof(b->second[4].c_str()), 2e-4) << s.line;
        EXPECT_EQ(s.f[11], b->second[5]) << "undulation: " << s.line;
        ++compared;
    }
    EXPECT_GE(compared, kEpochs - 6) << "GGA sentences compared with BESTPOSA";

    // RMC, GST, ZDA carry the same times; RMC and ZDA the recording's date.
    for (const Sentence& s : byType["RMC"]) {
        ASSERT_EQ(s.f.size(), 13u) << s.line;
        if (s.f[1].empty()) continue;
        EXPECT_TRUE(ggaAt.count(s.f[1])) << s.line;
        EXPECT_EQ(s.f[9], "240624") << s.line;
        auto g = ggaAt.find(s.f[1]);
        if (s.f[2] == "A" && g != ggaAt.end()) {
            EXPECT_EQ(s.f[3], g->second->f[2]);
            EXPECT_EQ(s.f[5], g->second->f[4]);
        }
    }
    EXPECT_GE(byType["RMC"].size(), static_cast<size_t>(kEpochs - 4));
    for (const Sentence& s : byType["ZDA"]) {
        ASSERT_EQ(s.f.size(), 7u) << s.line;
        if (s.f[1].empty()) continue;
        EXPECT_TRUE(epochs.count(s.f[1])) << s.line;
        EXPECT_EQ(s.f[2] + s.f[3] + s.f[4], "24062024") << s.line;
    }
    EXPECT_GE(byType["ZDA"].size(), static_cast<size_t>(kEpochs - 4));
    for (const Sentence& s : byType["GST"]) {
        ASSERT_EQ(s.f.size(), 9u) << s.line;
        if (!s.f[1].empty()) {
            EXPECT_TRUE(epochs.count(s.f[1])) << s.line;
        }
    }
    EXPECT_GE(byType["GST"].size(), static_cast<size_t>(kEpochs - 4));
    for (const Sentence& s : byType["GSA"]) EXPECT_EQ(s.f.size(), 18u) << s.line;
    EXPECT_GE(byType["GSA"].size(), static_cast<size_t>(kEpochs - 4));

    // 20 Hz on COM2 besides COM1: the baseband runs at 50 ms, and every
    // epoch gives its sentences once, in order.
    for (const char* type : {"COM2 GGA", "COM2 RMC", "COM2 ZDA"}) {
        const std::vector<Sentence>& v = byType[type];
        EXPECT_GE(v.size(), static_cast<size_t>(15 * kEpochs)) << type;
        double last = -1;
        for (const Sentence& s : v) {
            if (s.f.size() < 2 || s.f[1].empty()) continue;
            const double hms = std::atof(s.f[1].c_str());
            const double t = std::floor(hms / 10000) * 3600 + std::fmod(std::floor(hms / 100), 100) * 60 +
                             std::fmod(hms, 100);
            if (last >= 0) {
                EXPECT_NEAR(t - last, 0.05, 0.001) << type << " skipped or repeated an epoch: " << s.line;
            }
            last = t;
        }
    }
    EXPECT_GE(byType["COM2 GSA"].size(), static_cast<size_t>(15 * kEpochs));

    // gpsd: the captured sentences replayed once, behind three seconds of
    // one GSA sentence (it carries no time or position), so that gpspipe is
    // watching before the first epoch even on a loaded machine.
    const std::string tmp = zoltest::MakeTempRoot();
    ASSERT_FALSE(tmp.empty());
    const std::string logPath = tmp + "/com1.nmea";
    ASSERT_FALSE(byType["GSA"].empty());
    std::string leadIn;
    for (int i = 0; i < 150; ++i) leadIn += byType["GSA"].front().line + "\r\n";
    {
        std::ofstream f(logPath, std::ios::binary);
        f << leadIn << nmeaLog;
    }
    const int port = FreePort();
    ASSERT_GT(port, 0);
    zoltest::Process fake({gpsfake, "-1", "-n", "-q", "-c", "0.02", "-W", "2", "-P", std::to_string(port), logPath});
    ASSERT_TRUE(fake.Started());
    const int feedMs = (150 + static_cast<int>(std::count(nmeaLog.begin(), nmeaLog.end(), '\n'))) * 20;
    // gpspipe watches until gpsd goes away with gpsfake, so it has every
    // report however slowly the log is fed; one started before gpsd listens
    // ends at once and is started again.
    std::string reports;
    const auto connectEnd = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < connectEnd) {
        zoltest::Process pipe({gpspipe, "-w", "127.0.0.1:" + std::to_string(port)});
        ASSERT_TRUE(pipe.Started());
        const std::string out = pipe.ReadAll(3 * feedMs + 60000);
        if (out.find("\"class\":\"VERSION\"") != std::string::npos) {
            EXPECT_NE(pipe.Wait(5000), -1) << "gpspipe still watching after gpsd should have ended";
            reports = out;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // With -n gpsd keeps the device open, so gpsfake ends by its own
    // time-out (-W) once the log is fed.
    const std::string fakeOut = fake.ReadAll(feedMs + 20000);
    EXPECT_NE(fake.Wait(5000), -1) << fakeOut;
    for (const std::string& l : Split(fakeOut, '\n')) {
        if (l.find("gpsd:ERROR") != std::string::npos && l.find("DBUS") == std::string::npos)
            ADD_FAILURE() << "gpsd: " << l;
    }
    zoltest::RemoveTree(tmp);
    ASSERT_FALSE(reports.empty()) << "gpspipe never reached gpsd: " << fakeOut;

    // gpsd reports a new time (ZDA comes first in an epoch) with the
    // position it holds until that epoch's GGA: a report carries the GGA
    // position of its own second or of the one before.
    auto before = [](const std::string& hms) {
        const long long t = std::atoll(hms.substr(0, 2).c_str()) * 3600 + std::atoll(hms.substr(2, 2).c_str()) * 60 +
                            std::atoll(hms.substr(4, 2).c_str());
        return Hms((t + 86399) % 86400);
    };
    int tpv = 0, errors = 0;
    std::set<std::string> reported; // GGA times whose position gpsd reported
    for (const std::string& obj : Split(reports, '\n')) {
        if (obj.find("\"class\":\"ERROR\"") != std::string::npos) {
            ++errors;
            ADD_FAILURE() << "gpsd: " << obj;
        }
        if (obj.find("\"class\":\"TPV\"") == std::string::npos) continue;
        const std::string time = JsonString(obj, "time"); // 2024-06-24T08:19:42.000Z
        const double lat = JsonNumber(obj, "lat"), lon = JsonNumber(obj, "lon");
        if (time.size() < 19 || std::isnan(lat)) continue;
        EXPECT_EQ(time.substr(0, 10), "2024-06-24") << obj;
        const std::string hms = time.substr(11, 2) + time.substr(14, 2) + time.substr(17, 2) + ".00";
        EXPECT_TRUE(epochs.count(hms)) << "gpsd reports a time not in the recording: " << obj;
        const Sentence* match = nullptr;
        for (const std::string& t : {hms, before(hms)}) {
            auto g = ggaAt.find(t);
            if (g == ggaAt.end() || g->second->f[6] == "0") continue;
            const Sentence& s = *g->second;
            if (std::fabs(lat - Deg(s.f[2], s.f[3])) <= 1e-9 && std::fabs(lon - Deg(s.f[4], s.f[5])) <= 1e-9) {
                match = &s;
                break;
            }
        }
        ++tpv;
        if (match == nullptr) {
            ADD_FAILURE() << "gpsd reports a position no GGA of its second carried: " << obj;
            continue;
        }
        const double alt = JsonNumber(obj, "altMSL");
        if (!std::isnan(alt)) {
            EXPECT_NEAR(alt, std::atof(match->f[9].c_str()), 1e-3) << obj;
        }
        reported.insert(match->f[1]);
    }
    std::printf("NMEA: %zu GGA (%d compared with BESTPOSA), %zu RMC, %zu GSA, %zu GST, %zu ZDA; at 20 Hz on COM2: "
                "%zu GGA; gpsd: %d TPV reports for %zu epochs, %d errors\n",
                gga.size(), compared, byType["RMC"].size(), byType["GSA"].size(), byType["GST"].size(),
                byType["ZDA"].size(), byType["COM2 GGA"].size(), tpv, reported.size(), errors);
    EXPECT_EQ(errors, 0);
    EXPECT_GE(reported.size(), static_cast<size_t>(compared)) << "gpsd did not report every epoch's position";
}
