// Every binary log a user can name, requested on a whole receiver replaying
// a recording with its navigation file, a recorded SBAS hour and the GPS
// subframes of that hour: each request is answered OK or refused; every
// byte COM1 gives afterwards belongs to a command answer or to a binary
// frame that starts AA 44 12,
// has a 28-byte header, carries the identifier of a log that was requested
// (the one of its own name), a week of the recording and a good CRC; and
// every accepted log sends such frames unless it is listed below with the
// reason it has nothing to send in this set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/tables/CmdTables.h"
#include "common/util/zol_util.h"

namespace {

std::string Data(const std::string& rel)
{
    const char* env = std::getenv("ZOL_DATA_DIR");
    return std::string(env != nullptr && *env ? env : ZOL_DATA_DIR) + "/anchors/" + rel;
}

// Binary logs that are accepted but have nothing to send while a single
// receiver replays this recording, and why.
const std::map<std::string, const char*> kSilentHere = {
    {"EVENTMARKB", "sent by the event device on event marks; none here"},
    {"EVENTALLB", "sent by the event device on event marks; none here"},
    {"BESTPOS1B", "only while FIX POSITION is in force"},
    {"BESTVEL1B", "only while FIX POSITION is in force"},
    {"BESTPOS2B", "second antenna: heading mode only"},
    {"BESTVEL2B", "second antenna: heading mode only"},
    {"PSRPOS2B", "second antenna: heading mode only"},
    {"PSRVEL2B", "second antenna: heading mode only"},
    {"PSRDOP2B", "second antenna: heading mode only"},
    {"ALIGNBSLNXYZB", "heading engine results: heading mode only"},
    {"ALIGNBSLNENUB", "heading engine results: heading mode only"},
    {"ALIGNDOPB", "heading engine results: heading mode only"},
    {"HEADING2B", "heading against a correction station: HEADING ENABLE with corrections on a port only"},
    {"MATCHEDSOLUTIONB", "RTK results: a rover with corrections and MRTK0 only"},
    {"MATCHEDPOSB", "RTK results: a rover with corrections and MRTK0 only"},
    {"MATCHEDRESULTB", "RTK results: a rover with corrections and MRTK0 only"},
    {"RTKDATAB", "RTK results: a rover with corrections and MRTK0 only"},
    {"BSLNXYZB", "RTK results: a rover with corrections and MRTK0 only"},
    {"BASERANGEB", "observations of a reference station: corrections on a port only"},
    {"RTCM1020B", "sent by the correction encoder while the receiver is a base"},
    {"PVTSOLB", "enciphered with the provisioned key, none provisioned here"},
    {"SSR1ORBITB", "SSR corrections on a port only"},
    {"SSR1CLOCKB", "SSR corrections on a port only"},
    {"SSR1CBIASB", "SSR corrections on a port only"},
    {"SSR2PBIASB", "SSR phase biases on a port only"},
    {"SBAS5B", "no message of type 5 in the recorded SBAS hour"},
    {"SBAS6B", "no message of type 6 in the recorded SBAS hour"},
    {"SBAS24B", "the recording's type-24 messages are L5 messages, not L1"},
    {"SBASIONGRIDB", "no BDS wide-area correction package in any recording"},
    {"SBASAREADELTB", "no BDS wide-area correction package in any recording"},
    {"SBASORBITDELTB", "no BDS wide-area correction package in any recording"},
    {"SBASCLOCKDELTB", "no BDS wide-area correction package in any recording"},
    {"BD2SBASB", "no BDS wide-area correction package in any recording"},
    {"QZSSALMANACB", "no recording holds QZSS subframes 4 and 5"},
    {"GLOALMANACB", "no recording holds GLONASS strings 6 to 15"},
    {"BDSALMANACB", "no recording holds BDS subframes 4 and 5"},
    {"BD3ALMANACB", "no recording holds BDS-3 almanac messages"},
    {"BD3SIMALMANACB", "no recording holds BDS-3 almanac messages"},
    {"GALALMANACB", "no recording holds I/NAV words 7 to 10"},
    {"BD2IONUTCB", "the navigation file holds no BDS ionosphere parameters"},
    {"BD3IONUTCB", "the navigation file holds no BDS ionosphere parameters"},
    {"QZSSIONUTCB", "the navigation file holds no QZSS ionosphere parameters"},
};

struct Request {
    std::string name;
    uint32_t id = 0;
    std::string line;    // the request that was accepted; empty: refused
    std::string refusal; // the last answer when refused
    bool command = false; // requested by its name as a command of its own
};

// The binary log names of the log tables (a name is requested once).
std::vector<Request> LogNames(char suffix)
{
    std::vector<Request> out;
    std::set<std::string> seen;
    auto take = [&](const tagFuncPt_t* rows, int count, bool command) {
        for (int i = 0; i < count; ++i) {
            const std::string n = rows[i].pszName;
            if (n.size() < 2 || n.back() != suffix || !seen.insert(n).second) continue;
            Request r;
            r.name = n;
            r.id = rows[i].ulId;
            r.command = command;
            out.push_back(r);
        }
    };
    take(g_astLogMsgTable, LOG_TABLE_ROWS, false);
    take(g_astVmrLogCmdTable, VMR_LOG_CMD_ROWS, true);
    return out;
}

// Reads COM1 until done(what COM1 gave so far) holds. While the port still
// writes (the last epochs' logs, which a loaded machine may leave queued for
// a while) the wait goes on: it gives up only after COM1 has been quiet for
// 60 s, or after 400 s in all, which only a fault reaches.
// False, with what it saw printed, when it gave up.
template <class Done>
bool ReadWhileComing(zoltest::Receiver& rx, const std::string& what, Done done)
{
    const long long start = zoltest::MonotonicMs();
    long long grew = start;
    size_t size = rx.Received().size();
    for (;;) {
        if (done(rx.Received())) return true;
        const long long now = zoltest::MonotonicMs();
        if (now - grew >= 60000 || now - start >= 400000) break;
        rx.ReadUntil("\x01never\x02", 100);
        if (rx.Received().size() != size) {
            size = rx.Received().size();
            grew = zoltest::MonotonicMs();
        }
    }
    const std::string& got = rx.Received();
    std::cout << "gave up waiting for " << what << " after " << (zoltest::MonotonicMs() - start) / 1000
              << " s (COM1 quiet for " << (zoltest::MonotonicMs() - grew) / 1000 << " s, " << got.size()
              << " bytes read; the last 300 bytes: [" << got.substr(got.size() > 300 ? got.size() - 300 : 0)
              << "]); the system log ends:\n"
              << zoltest::SysLogTail(rx.SysLogPath());
    return false;
}

// The replay both sweeps run: 90 recorded epochs with the navigation file,
// the SBAS hour and its GPS subframes, at the receiver's own pace (one epoch
// per second of wall time). A port is built to take one epoch's output per
// period: its bus buffer holds that burst while it writes to a slow client,
// and what comes beyond it is lost before the port sees it. At full pace
// ZOLMain hands COM1 an epoch's output of every log some fifteen times a
// second, more than COM1 and its reader get through on two busy CPUs; and
// ZOLMain, always finding the next epoch waiting, takes the PPS messages it
// sends itself only after the last epoch, so that all their lines meet a
// full buffer at once: a log with few lines, or with its lines together
// (SBAS18A, BBPPSMSGA), could lose every one.
std::vector<std::string> ReplayArgs(const std::string& obs, const std::string& nav, const std::string& nav4,
                                    const std::string& sbas, const std::string& lnav)
{
    return {"--rinex", obs, nav, nav4, "--sbas", sbas, "--gps-lnav", lnav, "--pace", "realtime", "--count", "90"};
}

// Types a request and returns the answer's text after "response: " (empty
// when no answer came).
std::string Ask(zoltest::Receiver& rx, const std::string& line)
{
    const std::string key = "$command," + line + ",response: ";
    size_t from = rx.Received().size();
    if (!rx.Type(line)) return "";
    // After a replay the port may still be writing the epochs' logs ahead
    // of the answer.
    std::string answer;
    ReadWhileComing(rx, "the answer to " + line, [&](const std::string& got) {
        const size_t at = got.find(key, from);
        if (at == std::string::npos) {
            from = got.size() > key.size() ? std::max(from, got.size() - key.size()) : from;
            return false;
        }
        from = at;
        const size_t end = got.find("\r\n", at);
        if (end == std::string::npos) return false;
        answer = got.substr(at + key.size(), end - at - key.size());
        return true;
    });
    return answer;
}

bool Accepted(const std::string& answer) { return answer.compare(0, 2, "OK") == 0; }

// Ask for a request typed right after a replay: ZOLMain still working
// through epochs that queued on a busy machine may take it in past the
// port's deadline (7 s), and then refuses it with that reason, changing
// nothing; it is typed again, as a user would, up to five times.
std::string AskAfterReplay(zoltest::Receiver& rx, const std::string& line)
{
    std::string answer;
    for (int attempt = 0; attempt < 5; ++attempt) {
        answer = Ask(rx, line);
        if (answer.find("past its deadline") == std::string::npos) break;
        std::printf("typed again: %s: %s\n", line.c_str(), answer.c_str());
    }
    return answer;
}

// Reads COM1 until a line starting with `head` lies wholly at or after
// `from`; the offset just past its "\r\n", npos when none came in time. An
// earlier line of the same head does not count: ReadUntil alone would be
// met by it at once.
size_t ReadLineAfter(zoltest::Receiver& rx, const std::string& head, size_t from)
{
    size_t out = std::string::npos;
    ReadWhileComing(rx, "a line " + head + " after offset " + std::to_string(from), [&](const std::string& got) {
        const size_t at = got.find(head, from);
        const size_t end = at == std::string::npos ? at : got.find("\r\n", at);
        if (end == std::string::npos) return false;
        out = end + 2;
        return true;
    });
    return out;
}

// A request is answered by the port; ZOLMain takes it afterwards, in turn,
// behind whatever reaches it meanwhile, and a request still on its way when
// the replay starts lands behind the replayed epochs. ZOLMain serves its
// messages in order: a log requested once after the others comes out only
// when it has taken them all. Requests VERSIONA (binary sweep) or VERSIONB
// (text sweep: no name of its own is requested again) once and waits for
// it; the offset after it, npos on failure.
size_t WaitRequestsTaken(zoltest::Receiver& rx, bool binarySweep)
{
    const std::string line = binarySweep ? "LOG COM1 VERSIONA ONCE" : "LOG COM1 VERSIONB ONCE";
    const size_t from = rx.Received().size();
    if (!Accepted(Ask(rx, line))) return std::string::npos;
    if (binarySweep) return ReadLineAfter(rx, "#VERSIONA,", from);
    size_t out = std::string::npos;
    ReadWhileComing(rx, "the answer to " + line + " and its record", [&](const std::string& got) {
        // The short binary form follows the answer (nothing else is sent
        // before the first epoch): 24-byte header with sync AA 44 B5,
        // identifier 37 at 4, body length at 6, CRC.
        const size_t answer = got.find("$command," + line, from);
        const size_t at = answer == std::string::npos ? answer : got.find("\r\n", answer);
        if (at != std::string::npos && at + 2 + 24 <= got.size()) {
            const size_t f = at + 2;
            uint16_t id, len;
            memcpy(&id, got.data() + f + 4, 2);
            memcpy(&len, got.data() + f + 6, 2);
            if (id != 37 || got.compare(f, 3, "\xAA\x44\xB5") != 0) {
                std::cout << "the answer to " << line << " is not followed by its record\n";
                return true;
            }
            if (f + 24u + len + 4u <= got.size()) {
                out = f + 24u + len + 4u;
                return true;
            }
        }
        return false;
    });
    return out;
}

struct Frame {
    uint16_t id;
    uint16_t week;
    size_t at;
};

// Walks the port's bytes: answers ("$command," lines) and binary frames.
// Anything else is reported with its offset, its first bytes and the frame
// before it, and the walk goes on at the next sync.
void Walk(const std::string& s, std::vector<Frame>* frames, std::string* faults)
{
    size_t i = 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    auto resync = [&](size_t from) {
        size_t k = from;
        while (k < s.size() &&
               !(p[k] == 0xAA && k + 2 < s.size() && p[k + 1] == 0x44 &&
                 (p[k + 2] == 0x12 || p[k + 2] == 0xB5 || p[k + 2] == 0xB1)) &&
               s.compare(k, 9, "$command,") != 0 && s.compare(k, 7, "Newstar") != 0 && s.compare(k, 10, "#VERSIONA,") != 0)
            ++k;
        return k;
    };
    auto fault = [&](size_t at, const std::string& what) {
        std::ostringstream f;
        f << what << " at " << at << ":";
        for (size_t k = at; k < s.size() && k < at + 16; ++k) f << " " << std::hex << int(p[k]) << std::dec;
        if (!frames->empty()) f << " (after a frame of id " << frames->back().id << ")";
        *faults += f.str() + "\n";
    };
    while (i < s.size()) {
        if (s.compare(i, 9, "$command,") == 0 || s.compare(i, 10, "#VERSIONA,") == 0) {
            const size_t end = s.find("\r\n", i);
            if (end == std::string::npos) break;
            i = end + 2;
            continue;
        }
        if (i + 32 <= s.size() && p[i] == 0xAA && p[i + 1] == 0x44 && p[i + 2] == 0x12) {
            uint16_t id, len, week;
            memcpy(&id, p + i + 4, 2);
            memcpy(&len, p + i + 8, 2);
            memcpy(&week, p + i + 14, 2);
            bool ok = p[i + 3] == 28 && i + 28 + len + 4 <= s.size();
            if (ok) {
                uint32_t crc;
                memcpy(&crc, p + i + 28 + len, 4);
                ok = crc == CalculateCRC32(s.data() + i, 28 + len);
            }
            if (!ok) {
                fault(i, "frame of id " + std::to_string(id) + " with a bad header length, length or CRC");
                i = resync(i + 1);
                continue;
            }
            frames->push_back({id, week, i});
            if (week == 0) fault(i, "frame of id " + std::to_string(id) + " with week 0");
            i += 28u + len + 4u;
            continue;
        }
        // The short binary form: a 24-byte header taken from the receiver
        // status record (sync AA 44 B5), identifier at 4, body length at 6,
        // week at 10, CRC-32 of header and body.
        if (i + 28 <= s.size() && p[i] == 0xAA && p[i + 1] == 0x44 && p[i + 2] == 0xB5) {
            uint16_t id, len, week;
            memcpy(&id, p + i + 4, 2);
            memcpy(&len, p + i + 6, 2);
            memcpy(&week, p + i + 10, 2);
            uint32_t crc = 0;
            if (i + 24 + len + 4 <= s.size()) memcpy(&crc, p + i + 24 + len, 4);
            if (i + 24 + len + 4 > s.size() || crc != CalculateCRC32(s.data() + i, 24 + len)) {
                fault(i, "short binary frame of id " + std::to_string(id) + " with a bad length or CRC");
                i = resync(i + 1);
                continue;
            }
            frames->push_back({id, week, i});
            i += 24u + len + 4u;
            continue;
        }
        // ODOCODEB: its own 24-byte frame, AA 44 B1 01 0C 00 00 00, CRC-32
        // of the first 20 bytes; it carries local time, no week.
        if (i + 24 <= s.size() && s.compare(i, 8, std::string("\xAA\x44\xB1\x01\x0C\x00\x00\x00", 8)) == 0) {
            uint32_t crc;
            memcpy(&crc, p + i + 20, 4);
            if (crc != CalculateCRC32(s.data() + i, 20)) {
                fault(i, "ODOCODEB frame with a bad CRC");
                i = resync(i + 1);
                continue;
            }
            frames->push_back({1070, 0, i});
            i += 24;
            continue;
        }
        // The Newstar frame: "Newstar", the body, its byte sum; no header.
        if (s.compare(i, 7, "Newstar") == 0) {
            const size_t end = resync(i + 7);
            uint8_t sum = 0;
            for (size_t k = i + 7; k + 1 < end; ++k) sum = static_cast<uint8_t>(sum + p[k]);
            if (end < i + 9 || p[end - 1] != sum) {
                fault(i, "Newstar frame with a bad check byte");
                i = end;
                continue;
            }
            frames->push_back({2107, 0, i});
            i = end;
            continue;
        }
        fault(i, "unframed bytes");
        i = resync(i + 1);
    }
}

TEST(AllLogsReceiver, EveryBinaryLogIsRefusedOrSendsFramedCheckedRecordsOfItsOwnIdentifier)
{
    const std::string obs = Data("rinex/static_1m_2024/rover.obs");
    const std::string nav = Data("rinex/static_1m_2024/base.nav");
    // The SBAS hour's RINEX 4 file brings the BDS-3 civil messages.
    const std::string nav4 = Data("sbas_navbits/cssrlib_046r_rnx.nav");
    const std::string sbas = Data("sbas_navbits/cssrlib_046r_sbas.txt");
    const std::string lnav = Data("sbas_navbits/cssrlib_046r_gpslnav.txt");
    for (const std::string& f : {obs, nav, nav4, sbas, lnav}) ASSERT_TRUE(std::ifstream(f).good()) << "recording missing: " << f;

    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    rx.EndStartProtection();

    std::vector<Request> logs = LogNames('B');
    ASSERT_GT(logs.size(), 140u);
    std::map<uint16_t, std::string> byId;
    for (Request& r : logs) {
        const std::vector<std::string> triggers =
            r.command ? std::vector<std::string>{" 1", " ONCHANGED", ""} : std::vector<std::string>{" ONCHANGED", " ONTIME 1", ""};
        for (const std::string& trigger : triggers) {
            const std::string line = (r.command ? r.name : "LOG COM1 " + r.name) + trigger;
            const std::string answer = Ask(rx, line);
            ASSERT_NE(answer, "") << "no answer to " << line;
            if (Accepted(answer)) {
                r.line = line;
                break;
            }
            r.refusal = answer;
        }
        if (!r.line.empty()) byId[static_cast<uint16_t>(r.id)] += (byId.count(static_cast<uint16_t>(r.id)) ? "/" : "") + r.name;
    }
    ASSERT_NE(WaitRequestsTaken(rx, true), std::string::npos) << "no #VERSIONA after the requests";

    ASSERT_TRUE(rx.StartReplay(ReplayArgs(obs, nav, nav4, sbas, lnav)))
        << rx.Error();
    // COM1 is read all along: a port whose reader stalls drops what it is
    // handed.
    for (const long long until = zoltest::MonotonicMs() + 400000;
         rx.ReplayProcess()->Wait(0) == -1 && zoltest::MonotonicMs() < until;)
        rx.ReadUntil("\x01never\x02", 100);
    ASSERT_EQ(rx.ReplayProcess()->Wait(0), 0) << "the replay did not end within 400 s; the system log ends:\n"
                                              << zoltest::SysLogTail(rx.SysLogPath());
    // ZOLMain serves its messages in order: what the replayed epochs produced
    // is out before a log requested once after the replay ended. The answer
    // to that request comes first (a port writes answers ahead of the log
    // output it still holds), and the stream already holds the #VERSIONA of
    // the requests: the one awaited is the first after the request, with its
    // line end, and the frames checked are those up to it.
    const size_t beforeMarker = rx.Received().size();
    const std::string markerAnswer = AskAfterReplay(rx, "LOG COM1 VERSIONA ONCE");
    ASSERT_TRUE(Accepted(markerAnswer)) << "answer: [" << markerAnswer << "]";
    const size_t markerEnd = ReadLineAfter(rx, "#VERSIONA,", beforeMarker);
    ASSERT_NE(markerEnd, std::string::npos) << "no #VERSIONA after the replay";

    std::vector<Frame> frames;
    std::string faults;
    Walk(rx.Received().substr(0, markerEnd), &frames, &faults);
    EXPECT_EQ(faults, "");
    std::map<uint16_t, int> count;
    for (const Frame& f : frames) {
        ++count[f.id];
        if (byId.count(f.id) == 0) ADD_FAILURE() << "frame of id " << f.id << " at " << f.at << ": no log of that id was requested";
        else if (f.week != 0 && (f.week < 2000 || f.week > 2400)) ADD_FAILURE() << byId[f.id] << " frame at " << f.at << " has week " << f.week;
    }

    std::string silent, refused;
    for (const Request& r : logs) {
        if (r.line.empty()) {
            refused += "  " + r.name + ": " + r.refusal + "\n";
            continue;
        }
        const bool sent = count[static_cast<uint16_t>(r.id)] > 0;
        const bool listed = kSilentHere.count(r.name) != 0;
        if (!sent && !listed) silent += "  " + r.name + " (" + r.line + ")\n";
        if (sent && listed) ADD_FAILURE() << r.name << " is listed as silent here but sent " << count[static_cast<uint16_t>(r.id)];
    }
    EXPECT_EQ(silent, "") << "accepted and silent";
    std::cout << "accepted and silent here, with the reason:\n";
    for (const Request& r : logs)
        if (!r.line.empty() && count[static_cast<uint16_t>(r.id)] == 0)
            std::cout << "  " << r.name << ": " << kSilentHere.at(r.name) << "\n";
    std::cout << "refused:\n" << refused << "frames per log:";
    for (const Request& r : logs)
        if (count[static_cast<uint16_t>(r.id)] > 0) std::cout << " " << r.name << " " << count[static_cast<uint16_t>(r.id)];
    std::cout << "\n";
}

// ASCII logs whose header carries a name of their own rather than the name a
// user requests.
const std::map<std::string, std::string> kOwnHeaderName = {
    {"CLOCKSWITCHA", "ClockSwitchA"},       // "#ClockSwitch" + A
    {"SBASIONGRIDA", "BD2SBASIONGRIDA"},    // the wide-area logs keep their BDS names
    {"SBASAREADELTA", "BD2SBASAREADELTA"},
    {"SBASORBITDELTA", "BD2SBASORBITDELTA"},
    {"SBASCLOCKDELTA", "BD2SBASCLOCKDELTA"},
    {"GPSIONA", "GPSION"},                  // the status header names
    {"GPSUTCA", "GPSUTC"},
    {"BDSIONA", "BDSION"},
    {"BDSUTCA", "BDSUTC"},
    {"GALIONA", "GALION"},
    {"GALUTCA", "GALUTC"},
    {"GPSEPHEMERISA", "GPSEPHEM"},
};

// ASCII logs with nothing to send here beyond the twins of kSilentHere.
const std::map<std::string, const char*> kAsciiSilentHere = {
    {"GPTRA", "heading sentence: heading mode only"},
    {"RTKDATA", "RTK results: a rover with corrections and MRTK0 only"},
};

// The setting files the board's local recorder keeps under the run-time
// root and DATASERVERCONFIGA and NETUPLOADA print (the recorder is a device
// outside the receiver; its stand-in here keeps no files). Saved without a
// line end: a saved CR LF is printed inside the line, before its check value,
// which the line walk here does not take apart.
void SaveRecorderSettings(const std::string& root)
{
    const std::string dir = root + "/LOCALRECORD";
    ASSERT_EQ(0, std::system(("mkdir -p '" + dir + "'").c_str()));
    std::ofstream(dir + "/LOCALRECORD_DATASERVERCONFIG.cmd", std::ios::binary)
        << "DATASERVERCONFIG FTP 10.0.0.5 pilot s3cret /data";
    std::ofstream(dir + "/LOCALRECORD_NETUPLOAD.cmd", std::ios::binary) << "NETUPLOAD 0.5 600";
}

// Every ASCII ('A') log name of the log tables on the same set-up: each
// '#' line carries a good check value and is headed by the name requested
// (or its own header name); each accepted log sends lines unless its
// binary twin is listed as having nothing to send here.
TEST(AllLogsReceiver, EveryAsciiLogIsRefusedOrSendsCheckedLinesHeadedByItsName)
{
    const std::string obs = Data("rinex/static_1m_2024/rover.obs");
    const std::string nav = Data("rinex/static_1m_2024/base.nav");
    // The SBAS hour's RINEX 4 file brings the BDS-3 civil messages.
    const std::string nav4 = Data("sbas_navbits/cssrlib_046r_rnx.nav");
    const std::string sbas = Data("sbas_navbits/cssrlib_046r_sbas.txt");
    const std::string lnav = Data("sbas_navbits/cssrlib_046r_gpslnav.txt");
    for (const std::string& f : {obs, nav, nav4, sbas, lnav}) ASSERT_TRUE(std::ifstream(f).good()) << "recording missing: " << f;

    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    rx.EndStartProtection();

    SaveRecorderSettings(rx.Root());
    ASSERT_FALSE(HasFatalFailure());
    std::vector<Request> logs = LogNames('A');
    ASSERT_GT(logs.size(), 120u);
    for (Request& r : logs) {
        const std::vector<std::string> triggers =
            r.command ? std::vector<std::string>{" 1", " ONCHANGED", ""} : std::vector<std::string>{" ONCHANGED", " ONTIME 1", ""};
        for (const std::string& trigger : triggers) {
            const std::string line = (r.command ? r.name : "LOG COM1 " + r.name) + trigger;
            const std::string answer = Ask(rx, line);
            ASSERT_NE(answer, "") << "no answer to " << line;
            if (Accepted(answer)) {
                r.line = line;
                break;
            }
            r.refusal = answer;
        }
    }
    const size_t requested = WaitRequestsTaken(rx, false);
    ASSERT_NE(requested, std::string::npos) << "no VERSIONB after the requests";
    ASSERT_TRUE(rx.StartReplay(ReplayArgs(obs, nav, nav4, sbas, lnav)))
        << rx.Error();
    for (const long long until = zoltest::MonotonicMs() + 400000;
         rx.ReplayProcess()->Wait(0) == -1 && zoltest::MonotonicMs() < until;)
        rx.ReadUntil("\x01never\x02", 100);
    ASSERT_EQ(rx.ReplayProcess()->Wait(0), 0) << "the replay did not end within 400 s; the system log ends:\n"
                                              << zoltest::SysLogTail(rx.SysLogPath());
    // The marker: a binary log requested once after the replay ended.
    const size_t before = rx.Received().size();
    const std::string markerAnswer = AskAfterReplay(rx, "LOG COM1 VERSIONB ONCE");
    ASSERT_TRUE(Accepted(markerAnswer)) << "answer: [" << markerAnswer << "]";
    const std::string sync("\xAA\x44\xB5", 3);
    size_t end = std::string::npos;
    ReadWhileComing(rx, "VERSIONB's record after the replay", [&](const std::string& got) {
        end = got.find(sync, before);
        return end != std::string::npos;
    });
    ASSERT_NE(end, std::string::npos) << "no VERSIONB after the replay";
    const std::string s = rx.Received().substr(requested, end - requested);

    // The '#' lines: header name and check value.
    std::map<std::string, int> count;
    std::set<std::string> hashNames;
    std::string faults;
    for (size_t at = s.find_first_of("#$"); at != std::string::npos; at = s.find_first_of("#$", at + 1)) {
        if ((at > 0 && s[at - 1] != '\n') || s.compare(at, 9, "$command,") == 0) continue;
        const size_t eol = s.find("\r\n", at);
        if (eol == std::string::npos) break;
        const std::string line = s.substr(at, eol - at);
        const size_t nameEnd = line.find_first_of(",;");
        const std::string name = line.substr(1, nameEnd == std::string::npos ? std::string::npos : nameEnd - 1);
        const size_t star = line.rfind('*');
        bool ok = false;
        if (star != std::string::npos && line.size() - star - 1 == 8) {
            char crc[16];
            snprintf(crc, sizeof crc, "%08x", CalculateCRC32(line.data() + 1, static_cast<int>(star - 1)));
            std::string got = line.substr(star + 1);
            for (char& c : got) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            ok = got == crc;
            if (!ok) {
                snprintf(crc, sizeof crc, "%08x", CalculateCRC32(line.data(), static_cast<int>(star)));
                ok = got == crc;
            }
        } else if (star != std::string::npos && line.size() - star - 1 == 2) {
            unsigned x = 0;
            for (size_t k = 1; k < star; ++k) x ^= static_cast<unsigned char>(line[k]);
            char crc[4];
            snprintf(crc, sizeof crc, "%02X", x);
            ok = line.substr(star + 1) == crc;
        }
        if (!ok && faults.size() < 2000) faults += "bad check value: " + line.substr(0, 60) + "\n";
        ++count[name];
        if (line[0] == '#') hashNames.insert(name);
        at = eol;
    }
    EXPECT_EQ(faults, "");

    std::string silent, refused, silentHere;
    for (const Request& r : logs) {
        if (r.line.empty()) {
            refused += "  " + r.name + ": " + r.refusal + "\n";
            continue;
        }
        const auto part = kOwnHeaderName.find(r.name);
        const std::string header = part != kOwnHeaderName.end() ? part->second : r.name;
        const std::string twin = r.name.substr(0, r.name.size() - 1) + "B";
        const bool listed = kSilentHere.count(twin) != 0;
        // An NMEA sentence goes out under the talker in force: GPGGA, GNGGA,
        // BDSGGA... are met by any sentence of their kind.
        int n = count[header];
        if (n == 0 && r.name.size() > 3 && r.name[0] == 'G')
            for (const auto& kv : count)
                if (kv.first.size() == 5 && kv.first.compare(2, 3, r.name, r.name.size() - 3, 3) == 0) n += kv.second;
        if (n == 0 && !listed && kAsciiSilentHere.count(r.name) == 0) silent += "  " + r.name + " (" + r.line + ")\n";
        if (n == 0 && listed) silentHere += "  " + r.name + ": " + kSilentHere.at(twin) + "\n";
        if (n == 0 && kAsciiSilentHere.count(r.name) != 0) silentHere += "  " + r.name + ": " + kAsciiSilentHere.at(r.name) + "\n";
    }
    EXPECT_EQ(silent, "") << "accepted and silent, or headed by another name";
    std::cout << "accepted and silent here, with the reason:\n" << silentHere;
    // Every '#' line is headed by the name of a log that was requested.
    std::set<std::string> expected;
    for (const Request& r : logs) {
        if (r.line.empty()) continue;
        const auto part = kOwnHeaderName.find(r.name);
        expected.insert(part != kOwnHeaderName.end() ? part->second : r.name);
    }
    std::string strangers;
    for (const std::string& n : hashNames)
        if (expected.count(n) == 0) strangers += " " + n;
    EXPECT_EQ(strangers, "") << "'#' lines headed by a name no request used";
    std::cout << "refused:\n" << refused << "lines per header:";
    for (const auto& kv : count) std::cout << " " << kv.first << " " << kv.second;
    std::cout << "\n";
}

} // namespace
