// End to end: status and satellite logs of a whole receiver fed by the
// replay device on the static recording. The ONCE answers of the timer
// module come at the command; the visibility and tracking logs are checked
// against rnx2rtkp's satellite geometry for the same epochs, and the
// satellites-in-view sentences are read back by gpsd's gpsdecode.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/RecordingReceiverTest.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/util/zol_util.h"

namespace {

// Number of epochs a full replay is expected to give. It sets how many log lines Replay waits for;
// the checks on logs with one line per epoch accept five fewer.
constexpr int kEpochs = 301;


const auto Split = zoltest::SplitFields;
using zoltest::FindOnPath;

using zoltest::AsciiLog;

// Collects the ASCII logs found between other output such as command responses. The CRC result is
// only stored in each entry, so callers must check crcOk themselves.
std::vector<AsciiLog> AsciiLines(const std::string& s)
{
    std::vector<AsciiLog> out;
    for (size_t i = s.find('#'); i != std::string::npos; i = s.find('#', i + 1)) {
        const size_t end = s.find("\r\n", i);
        // A line without its end is still being received. It is dropped, as nothing after it can
        // be whole either.
        if (end == std::string::npos) break;
        AsciiLog a;
        // On text that does not parse, the search goes on from the character after this '#', so a
        // real log that starts inside the damaged stretch is still found. After a good line it
        // resumes at the line's end.
        if (!zoltest::ParseAsciiLog(s.substr(i, end - i), &a)) continue;
        out.push_back(a);
        i = end;
    }
    return out;
}

// Turns a RINEX satellite name into the receiver's index, so that both sides can be compared by
// number: G05 is 5, J01 is 33, R03 is 40, E06 is 80 and C10 is 170. The result is 0 for names with
// no index, and callers must leave that out.
int SatIndexOf(const std::string& id)
{
    if (id.size() < 3) return 0;
    const int prn = std::atoi(id.c_str() + 1);
    switch (id[0]) {
    case 'G': return prn;
    // QZSS serves positioning as GPS 33-37; the receiver knows J01-J05 only.
    case 'J': return prn <= 5 ? 32 + prn : 0;
    case 'R': return 37 + prn;
    case 'E': return 74 + prn;
    case 'C': return 160 + prn;
    default: return 0;
    }
}

// rnx2rtkp's elevation of every satellite it used, per epoch (degrees).
bool OracleElevations(const std::string& dir, std::map<long long, std::map<int, double>>& el, std::string& err)
{
    const std::string tool = FindOnPath("rnx2rtkp");
    if (tool.empty()) {
        err = "rnx2rtkp (Debian package rtklib) is not installed: run scripts/setup";
        return false;
    }
    const std::string tmp = zoltest::MakeTempRoot();
    const std::string conf = tmp + "/spp.conf", pos = tmp + "/spp.pos";
    {
        std::ofstream c(conf);
        // The residual output makes the tool write the .stat file that is read below. The
        // navigation systems are a bit sum: 1 GPS, 4 GLONASS, 8 Galileo, 16 QZSS and 32 BeiDou
        // give 61.
        c << "pos1-posmode=single\npos1-frequency=l1+l2\npos1-ionoopt=dual-freq\npos1-tropopt=saas\n"
             "pos1-elmask=5\npos1-navsys=61\nout-solformat=llh\nout-timeform=tow\nout-outstat=residual\n";
    }
    std::string out;
    const int rc = zoltest::RunProgram({tool, "-k", conf, "-o", pos, dir + "rover.obs", dir + "base.nav"}, &out,
                                       120000);
    if (rc != 0) {
        err = "rnx2rtkp failed (" + std::to_string(rc) + "): " + out;
        zoltest::RemoveTree(tmp);
        return false;
    }
    std::ifstream st(pos + ".stat");
    std::string line;
    while (std::getline(st, line)) {
        // A $SAT line holds the week, the seconds of week, the satellite name and, in field 6, its
        // elevation. Shorter lines are skipped, so the fields used below exist.
        if (line.compare(0, 5, "$SAT,") != 0) continue;
        const std::vector<std::string> f = Split(line, ',');
        if (f.size() < 7) continue;
        // The key is milliseconds since the start of GPS time, the same scale as t_ms of the
        // parsed logs. Week 2320 and 116400 s give 1403252400000, which needs 64 bits. Rounding
        // keeps a second count just below its true value from losing a millisecond.
        const long long t = std::atoll(f[1].c_str()) * 604800000LL + std::llround(std::atof(f[2].c_str()) * 1000.0);
        // A satellite with several lines in one epoch, one for each frequency, keeps a single
        // entry. Names without an index gather under 0.
        el[t][SatIndexOf(f[3])] = std::atof(f[6].c_str());
    }
    zoltest::RemoveTree(tmp);
    // With little geometry the comparison would pass on almost no data, so too few epochs count as
    // a failure of the tool.
    if (el.size() < 250) {
        err = "rnx2rtkp gave satellite geometry for " + std::to_string(el.size()) + " epochs";
        return false;
    }
    return true;
}

// Helpers for a running receiver. A test starts it, types its requests with TypeOk and then either
// waits for a single answer with WaitLog or feeds the recording with Replay. Requests must be
// accepted before the replay starts, or the first epochs go by without output.
class StatusReceiver : public zoltest::RecordingReceiverTest {
protected:
    void TypeOk(const std::string& r)
    {
        ASSERT_TRUE(rx_.Type(r));
        // The receiver repeats the command in its response, so the wait is for this very request
        // and not for the OK of an earlier one.
        const std::string ok = "$command," + r + ",response: OK";
        EXPECT_NE(rx_.ReadUntil(ok, zoltest::kFaultOnlyMs).find(ok), std::string::npos) << rx_.Received();
    }

    // Waits for the whole '#NAME' line; returns it parsed (empty when it did
    // not come).
    std::vector<AsciiLog> WaitLog(const std::string& name)
    {
        const std::string tag = "#" + name + ",";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        std::string got;
        while (std::chrono::steady_clock::now() < end) {
            got = rx_.ReadUntil(tag, 500);
            const size_t at = got.find(tag);
            // The tag can arrive before the rest of its line, so the loop goes on until a line end
            // follows it. Text before the tag is cut off, which puts the wanted log first in the
            // result.
            if (at != std::string::npos && got.find("\r\n", at) != std::string::npos)
                return AsciiLines(got.substr(at));
        }
        // Records the failure but does not end the test, so callers must check for an empty result
        // before they use the first element.
        ADD_FAILURE() << "no whole " << tag << " line: " << got;
        return {};
    }

    // Replays the whole recording at full speed; returns what came out.
    std::string Replay(const std::string& countName, size_t want)
    {
        // Output from before the replay would be counted as well, so it is discarded first.
        rx_.Clear();
        EXPECT_TRUE(rx_.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--pace", "max"})) << rx_.Error();
        const std::string replayOut = rx_.ReplayProcess()->ReadAll(240000);
        EXPECT_EQ(0, rx_.ReplayProcess()->Wait(5000)) << replayOut;
        // The receiver can still be working on epochs when the replay process has ended. Output is
        // therefore polled until enough lines are there or 30 s have passed.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            // This marker does not occur in the output, so the call simply waits its 500 ms and
            // returns all that was received.
            const std::string got = rx_.ReadUntil("\x01never\x02", 500);
            size_t n = 0;
            for (size_t p = got.find(countName); p != std::string::npos; p = got.find(countName, p + 1)) ++n;
            if (n >= want) break;
        }
        // Returned even when the count was not reached; the callers assert the number of lines
        // they need.
        return rx_.Received();
    }
};

} // namespace

TEST_F(StatusReceiver, OnceRequestsAreAnsweredAtTheCommand)
{
    zoltest::ReceiverOptions o;
    ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
    // Two periodic requests with different periods, so that the list has known content. Nothing is
    // replayed yet, so the answers below come from the command alone.
    TypeOk("LOG COM1 PSRPOSA ONTIME 1");
    TypeOk("LOG COM1 GPGSV ONTIME 5");

    // The log list holds exactly the requests typed before it.
    TypeOk("LOG LOGLISTA ONCE");
    std::vector<AsciiLog> lines = WaitLog("LOGLISTA");
    std::string got = rx_.Received();
    ASSERT_FALSE(lines.empty()) << got;
    EXPECT_TRUE(lines[0].crcOk) << got;
    ASSERT_GE(lines[0].body.size(), 1u) << got;
    EXPECT_EQ(lines[0].body[0], "2") << got;
    // Cut at the answer, because the text before it holds the typed commands, in which the same
    // log names occur.
    const std::string list = got.substr(got.find("#LOGLISTA"));
    EXPECT_NE(list.find("PSRPOSA"), std::string::npos) << list;
    // GPGSV and GNGSV are one log; the list names it GNGSV.
    EXPECT_NE(list.find("GNGSV,COM1,5.000"), std::string::npos) << list;
    // The search starts at 2 to pass over the name in the log's own header, which stands at
    // position 1.
    EXPECT_EQ(list.find("LOGLISTA", 2), std::string::npos) << "the ONCE request itself is not listed: " << list;

    // VERSIONA: the product information with the baseband fields before the
    // baseband reported its version.
    rx_.Clear();
    TypeOk("LOG VERSIONA ONCE");
    lines = WaitLog("VERSIONA");
    got = rx_.Received();
    ASSERT_FALSE(lines.empty()) << got;
    EXPECT_TRUE(lines[0].crcOk) << got;
    ASSERT_EQ(lines[0].body.size(), 6u) << got;
    EXPECT_EQ(lines[0].body[0].front(), '"');
    // Only the first 11 characters are compared, the opening quote included, so the test does not
    // depend on the build number.
    EXPECT_EQ(lines[0].body[1].compare(0, 11, "\"R5.00Build"), 0) << got;
    EXPECT_EQ(lines[0].body[4], "\"N/A\"") << got;
    EXPECT_EQ(lines[0].body[5], "\"2020/06/22\"") << got;

    rx_.Clear();
    TypeOk("LOG RXSTATUSA ONCE");
    lines = WaitLog("RXSTATUSA");
    got = rx_.Received();
    ASSERT_FALSE(lines.empty()) << got;
    EXPECT_TRUE(lines[0].crcOk) << got;
    ASSERT_EQ(lines[0].body.size(), 9u) << got;
    EXPECT_EQ(lines[0].body[4], "\"BBnone\"") << got;

    // Antenna lines: GPIO 114 the low bit, 115 the high bit, read each epoch.
    mkdir((rx_.Root() + "/gpio").c_str(), 0700);
    std::ofstream(rx_.Root() + "/gpio/114") << "1";
    std::ofstream(rx_.Root() + "/gpio/115") << "0";

    // Answered once at the command, not again at the next epochs (the replay
    // waits out ZOLMain's first 3 s, in which it takes no epoch).
    rx_.Clear();
    EXPECT_TRUE(rx_.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--pace", "max", "--count", "20"}));
    rx_.ReplayProcess()->ReadAll(60000);
    // Gives late output 2 s to arrive, since a search for something absent means little before the
    // receiver has finished.
    got = rx_.ReadUntil("\x01never\x02", 2000);
    EXPECT_EQ(got.find("#VERSIONA"), std::string::npos) << got;
    EXPECT_EQ(got.find("#RXSTATUSA"), std::string::npos) << got;

    rx_.Clear();
    // Asked only after the replay, because the antenna lines are read at an epoch. Low bit 1 and
    // high bit 0 make the value 1, which the log prints as OFF.
    TypeOk("LOG ANTENNAA ONCE");
    lines = WaitLog("ANTENNAA");
    got = rx_.Received();
    ASSERT_FALSE(lines.empty()) << got;
    EXPECT_TRUE(lines[0].crcOk) << got;
    ASSERT_EQ(lines[0].body.size(), 4u) << got;
    EXPECT_EQ(lines[0].body[0], "OFF") << got;
}

TEST_F(StatusReceiver, VisibilityAndTrackingAgreeWithRnx2rtkp)
{
    std::map<long long, std::map<int, double>> oracle;
    std::string err;
    // Done before the receiver is started, so a missing tool ends the test at once with its
    // reason.
    ASSERT_TRUE(OracleElevations(dir_, oracle, err)) << err;

    zoltest::ReceiverOptions o;
    ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
    TypeOk("LOG COM1 SATVISA ONTIME 1");
    TypeOk("LOG COM1 TRACKSTATA ONTIME 1");
    const std::string s = Replay("#TRACKSTATA,", kEpochs);

    // Keyed by time, so a repeated line for one epoch replaces the first and the sizes below count
    // distinct epochs.
    std::map<long long, AsciiLog> vis, track;
    for (const AsciiLog& a : AsciiLines(s)) {
        if (a.name == "SATVISA") {
            EXPECT_TRUE(a.crcOk);
            vis[a.t_ms] = a;
        } else if (a.name == "TRACKSTATA") {
            EXPECT_TRUE(a.crcOk);
            track[a.t_ms] = a;
        }
    }
    ASSERT_GE(vis.size(), static_cast<size_t>(kEpochs - 5)) << "a #SATVISA per epoch";
    ASSERT_GE(track.size(), static_cast<size_t>(kEpochs - 5)) << "a #TRACKSTATA per epoch";

    int compared = 0;
    double worst = 0, sumAbs = 0;
    for (const auto& kv : vis) {
        const std::vector<std::string>& b = kv.second.body;
        ASSERT_GE(b.size(), 3u);
        // Three leading fields, the third being the count, then seven for each satellite. The
        // number is the first of the seven and the elevation the fourth.
        const int n = std::atoi(b[2].c_str());
        ASSERT_EQ(b.size(), static_cast<size_t>(3 + 7 * n)) << kv.first;
        auto o = oracle.find(kv.first);
        // An epoch the tool did not solve cannot be compared, but its field count has been checked
        // by now.
        if (o == oracle.end()) continue;
        std::set<int> seen;
        for (int i = 0; i < n; ++i) {
            const int sat = std::atoi(b[3 + 7 * i].c_str());
            const double el = std::atof(b[3 + 7 * i + 3].c_str());
            seen.insert(sat);
            auto e = o->second.find(sat);
            // The receiver may list satellites the tool did not use. The opposite case, used but
            // not listed, is the failure caught by the loop further down.
            if (e == o->second.end()) continue;
            worst = std::max(worst, std::fabs(el - e->second));
            sumAbs += std::fabs(el - e->second);
            ++compared;
        }
        // Every satellite the oracle used is listed as visible.
        for (const auto& e : o->second) {
            // Entry 0 stands for satellites without a receiver index, which cannot be listed.
            if (e.first != 0) {
                std::string listed;
                for (int sat : seen) listed += " " + std::to_string(sat);
                EXPECT_TRUE(seen.count(e.first)) << kv.first << " satellite " << e.first << " not among" << listed;
            }
        }
    }
    // More than 2000 pairs, eight for each of 250 epochs, must have been compared. Otherwise the
    // limits below could hold for lack of data.
    EXPECT_GT(compared, 250 * 8);
    // Both print one decimal: each may add 0.05 of rounding to the 0.1.
    EXPECT_LE(worst, 0.2) << "largest elevation difference to rnx2rtkp, degrees";
    // The lower bound of 1 avoids a division by zero, as the check on the number of pairs does not
    // stop the test.
    EXPECT_LE(sumAbs / std::max(compared, 1), 0.1) << "mean elevation difference to rnx2rtkp, degrees";

    // TRACKSTAT: one channel per observation; every satellite rnx2rtkp used
    // is tracked.
    int epochs = 0;
    for (const auto& kv : track) {
        const std::vector<std::string>& b = kv.second.body;
        ASSERT_GE(b.size(), 4u);
        const int n = std::atoi(b[3].c_str());
        ASSERT_EQ(b.size(), static_cast<size_t>(4 + 10 * n)) << kv.first;
        EXPECT_EQ(b[1], "SINGLE") << kv.first;
        auto o = oracle.find(kv.first);
        if (o == oracle.end()) continue;
        std::set<int> tracked;
        for (int i = 0; i < n; ++i) {
            int sat = std::atoi(b[4 + 10 * i].c_str());
            // Printed numbers: GLONASS +27, Galileo -64, BDS -160.
            if (sat >= 65 && sat <= 88) sat -= 27;
            else if (sat >= 11 && sat <= 46 && ((std::strtoul(b[4 + 10 * i + 2].c_str(), nullptr, 16) >> 16) & 7) == 3)
                sat += 64;
            tracked.insert(sat);
            // In metres. The lowest of these satellites, GLONASS, fly about 19,100 km up, so a
            // shorter distance would be a broken measurement.
            EXPECT_GT(std::atof(b[4 + 10 * i + 3].c_str()), 1.9e7) << "pseudorange of " << sat;
        }
        ++epochs;
        for (const auto& e : o->second) {
            // Only GPS is compared, as its printed number is the index itself.
            if (e.first >= 1 && e.first <= 32) {
                EXPECT_TRUE(tracked.count(e.first)) << kv.first << " GPS satellite " << e.first;
            }
        }
    }
    EXPECT_GT(epochs, 250);
}

TEST_F(StatusReceiver, GsvSentencesPassGpsdecode)
{
    const std::string tool = FindOnPath("gpsdecode");
    ASSERT_FALSE(tool.empty()) << "gpsdecode (Debian package gpsd-clients) is not installed: run scripts/setup";
    zoltest::ReceiverOptions o;
    ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
    TypeOk("LOG GPGSV ONTIME 1");
    const std::string s = Replay("$GPGSV,", kEpochs * 2);

    std::vector<std::string> sentences;
    for (size_t i = s.find("$G"); i != std::string::npos; i = s.find("$G", i + 1)) {
        const size_t end = s.find("\r\n", i);
        if (end == std::string::npos) break;
        const std::string line = s.substr(i, end - i);
        // Compares from character 3, after the dollar sign and the two-letter talker, so GN
        // sentences are taken as well as GP.
        if (line.compare(3, 3, "GSV") == 0) sentences.push_back(line);
        i = end;
    }
    ASSERT_GE(sentences.size(), static_cast<size_t>(kEpochs)) << s.substr(0, 400);

    const std::string tmp = zoltest::MakeTempRoot();
    {
        std::ofstream f(tmp + "/gsv.nmea", std::ios::binary);
        // The line ends were cut off during collection and are put back, because they are part of
        // an NMEA sentence.
        for (const std::string& l : sentences) f << l << "\r\n";
    }
    std::string out;
    // The shell is needed to redirect the input and to join the error output, where the messages
    // appear. The paths come as arguments, so they need no quoting in the script, and exec makes
    // the exit code that of gpsdecode itself.
    const int rc = zoltest::RunProgram({"/bin/sh", "-c", "exec \"$0\" -d -D 4 < \"$1\" 2>&1", tool, tmp + "/gsv.nmea"},
                                       &out, 60000);
    zoltest::RemoveTree(tmp);
    ASSERT_EQ(rc, 0) << out;
    size_t warnings = 0, echoed = 0;
    for (const std::string& l : Split(out, '\n')) {
        if (l.find(":WARN:") != std::string::npos || l.find(":ERROR:") != std::string::npos) {
            ++warnings;
            ADD_FAILURE() << l;
            // Stops after six messages to keep a failing run readable; the test has failed by
            // then.
            if (warnings > 5) break;
        }
        if (l.compare(0, 1, "$") == 0) ++echoed;
    }
    EXPECT_EQ(warnings, 0u);
    // Each sentence fed in should come back as one line beginning with a dollar sign, so a
    // sentence dropped without any warning still shows up as a lower count.
    EXPECT_EQ(echoed, sentences.size()) << "every sentence decoded";
}
