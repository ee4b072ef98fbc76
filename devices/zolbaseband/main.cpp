// zolbaseband: the baseband controller on the bus (device name
// "ZOLBBController"), replaying a RINEX recording as baseband packages.
//
//   zolbaseband --rinex OBS NAV [NAV...] [--rinex2 OBS2] [--pace realtime|max|period]
//               [--loop] [--start N] [--count N] [--sbas FILE] [--gps-lnav FILE] [--event-every MS]
//               [--main-found MS] [--period MS] [--no-hold] [--wall-period MS]
//
// Packages go to ZOLMain's real-time endpoint "_rtZOLMain" as kind-8
// messages, one observation epoch per output period (1000 ms at start). The
// control sentences ZOLMain sends (kind 23) are logged with their arrival
// time; "$LOG,<period>\r\n" with an allowed period changes the output period
// from the next multiple of it on.
//
// --pace realtime (default) sends one epoch per period of wall time; --pace
// max sends the next epoch as soon as ZOLMain has taken the last one in: it
// waits until ZOLMain's per-epoch status record (timefile.bin under the
// run-time root) shows that epoch's time and ZOLMain's main endpoint holds
// nothing unread (ZOLMain reads it only while no epoch waits: commands and
// its own messages get their turn between two epochs), at most 5 s. --pace period sends
// one recorded epoch per output period of wall time however far apart the
// recorded epochs lie (a recording of 30 s epochs replays thirty times
// faster at the 1 s period); the receiver computes on the recorded times,
// so a sparse recording replays as in real time, only sooner. --loop starts again
// at the end with the time moved on by a whole week per pass (so the
// ephemerides stay valid); --start skips N recorded epochs, --count replays
// N recorded epochs. Without --loop the program logs the end and exits 0;
// SIGTERM or SIGINT end it with status 128 + the signal's number.
// The first epoch goes 4 s after ZOLMain is found on the bus, once ZOLMain's
// start-up protection is over (ZOLMain drops the epochs of its first 3 s).
// --main-found MS gives the time (ms of the monotonic clock) at which the
// program that started ZOLMain found it on the bus: the 4 s count from
// there, so a replay started long after ZOLMain begins at once.
// A device that comes on the bus after ZOLMain also holds its first epoch
// until ZOLMain has read what waits on its main endpoint (the device table
// that the registration made the registry send it), at most 10 s.
// --no-hold sends as a board's baseband does, on its own clock from its
// start: it neither waits for ZOLMain on the bus nor holds its first epoch
// (sends while ZOLMain is not there fail, are logged once, and the replay
// goes on).
// --check reads the inputs as a replay would and ends: status 0 when they can
// be replayed, 1 with the reason on stderr (nothing goes on the bus).
// Navigation files are judged against the recording: none of whose records
// serves an epoch (another date's files; a file without records) is a
// reason, naming both dates. What passes is said one line each on stderr: a
// file that serves no epoch beside files that do (its header lines left
// out), records whose clock reference lies too far from their
// ephemeris reference (left out, counted per file), and the part of the
// recording without ephemerides when the files serve only part of it.
// --period MS starts at another allowed output period than 1000 ms (as if
// ZOLMain had asked for it before the first epoch).
// --wall-period MS (1 to 1000, implies --pace period) sends each output MS ms
// of wall time after the one before, whatever the output period: the same
// epochs as at the period pace, only sooner (a test of what the receiver
// computes on the recorded times need not wait for the clock).
// The NAV files' ephemerides (of a RINEX 4 file also the BDS-3 B-CNAV1 and
// B-CNAV2 ones, as the baseband's BDS-3 messages) go out at the start, on a
// change of the record nearest the epoch, and every 30 s. At the 6-s
// boundaries the GPS and QZSS satellites of the epoch broadcast LNAV
// subframes 1-3, and the Galileo ones I/NAV words 1-5 (one every 2 s in the
// first 10 s of every 30 s) and F/NAV pages 1-3 (one every 10 s in the first
// 30 s of every 50 s), built from those records. A record with a value that
// its field of these words cannot hold is left out whole (neither its
// ephemeris message nor any word of it goes out); the system log counts
// them once, naming the first few by satellite and line.
// --rinex2 OBS2 replays a second antenna's file beside the first: at each
// output time that OBS2 holds an epoch for, its observations go as a
// second-antenna package (stream 1) just before the epoch package.
// --sbas FILE sends the recorded SBAS messages of FILE ("week tow prn type :
// hex" lines) as the baseband's decoded SBAS messages, each once, with the
// first epoch at or after its recorded time (shifted to the observations'
// first epoch when the file is of another day), and each GEO almanac of a
// type-17 message as an SBAS almanac record; every L1 and L5 line with good
// CRC bits also goes as a raw SBAS frame in the next epoch package; lines that are not L1
// messages, fail their CRC bits or have no baseband message are left out
// and counted.
// --gps-lnav FILE sends the almanac pages of the recorded GPS LNAV subframes
// of FILE ("week tow prn x n hex" lines, tow the subframe's end) as the
// baseband's GPS almanac records, each once, in the package of the first
// epoch at or after its time (shifted as the SBAS messages are); subframes
// failing their parity are left out and counted.
// --event-every MS puts an event mark at every multiple of MS ms of GPS time
// and sends each to "ZolEventDev" as a kind-37 message once the epoch before
// it is out: at its own time in real time, right before the next epoch at
// --pace max and at the period pace, where (but with --no-hold) they first go
// to ZOLMain's main endpoint, which ZOLMain reads only between epochs, and
// on to the event device once ZOLMain has read them (at most 5 s): as a
// board's marks meet a receiver that keeps up with them, the event device
// has the solution of the epoch before them and not yet the next.
// "$EVENTCONFIG,0,..." switches the marks off, "$EVENTCONFIG,1,..." on again.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "devices/zolbaseband/EventMarks.h"
#include "devices/zolbaseband/PeriodControl.h"
#include "devices/zolbaseband/Replay.h"
#include "devices/zolbaseband/SocketQueue.h"
#include "main/base/bb/BBRecords.h"
#include "common/bus/Comm.h"
#include "common/device/ZolDeviceBase.h"
#include "common/device/ZolMsg.h"
#include "common/util/RepeatedLine.h"
#include "osal/osal.h"

namespace {

constexpr char kDeviceName[] = "ZOLBBController";
constexpr char kDest[] = "_rtZOLMain";
constexpr char kMain[] = "ZOLMain";
constexpr char kEventDest[] = "ZolEventDev";
constexpr int kMaxPaceWait_ms = 5000;
// ZOLMain's start-up protection: 3000 ms from the end of its initialisation,
// which follows the registration of its real-time endpoint by some 100 ms
// (more on a loaded machine).
constexpr uint64_t kStartHold_ms = 4000;
// The longest the first epoch waits for ZOLMain to read its main endpoint.
constexpr uint64_t kIntakeWait_ms = 10000;

// The signal that ends the replay (0 while it runs).
volatile sig_atomic_t g_stop = 0;
void OnSignal(int sig) { g_stop = sig; }

int Usage(FILE* to = stderr)
{
    fprintf(to,
            "usage: zolbaseband --rinex OBS NAV [NAV...] [--rinex2 OBS2] [--pace realtime|max|period] [--loop] [--start N] "
            "[--count N] [--sbas FILE] [--gps-lnav FILE] [--event-every MS] [--main-found MS] [--period MS] [--no-hold] "
            "[--wall-period MS] [--check]\n");
    if (to != stdout) return 2;
    fprintf(to,
            "The baseband of the receiver on the bus (device ZOLBBController): replays a RINEX recording to\n"
            "ZOLMain as baseband packages, one observation epoch per output period (1000 ms at start; ZOLMain\n"
            "may change it), with the navigation files' ephemerides and navigation words.\n"
            "  --rinex OBS NAV...   the observation file and one or more navigation files to replay\n"
            "  --rinex2 OBS2        a second antenna's observations, sent beside the first's\n"
            "  --pace realtime      one epoch per output period of wall time (the default)\n"
            "  --pace max           the next epoch as soon as ZOLMain has taken the last one in and\n"
            "                       read what waits on its main endpoint (commands first)\n"
            "  --pace period        one recorded epoch per output period, however far apart they lie\n"
            "  --loop               start again at the end, the time moved on by a week per pass\n"
            "  --start N            skip the first N recorded epochs\n"
            "  --count N            replay N recorded epochs, then end\n"
            "  --sbas FILE          send the recorded SBAS messages of FILE (\"week tow prn type : hex\" lines)\n"
            "  --gps-lnav FILE      send the almanac pages of FILE's GPS subframes (\"week tow prn x n hex\")\n"
            "  --event-every MS     an event mark every MS ms of GPS time, to ZolEventDev\n"
            "  --main-found MS      when (monotonic clock, ms) ZOLMain was found on the bus by the program\n"
            "                       that started it: the first epoch goes 4 s from then\n"
            "  --period MS          start at this output period: 1000, 500, 200, 100, 50, 20 or 10 ms\n"
            "  --no-hold            send on its own clock from the start, as a board's baseband: neither\n"
            "                       wait for ZOLMain nor hold the first epoch\n"
            "  --wall-period MS     send each output MS ms of wall time (1 to 1000) after the one before\n"
            "                       (implies --pace period)\n"
            "  --check              read and judge the inputs, then end: 0 when they can be replayed, 1 with\n"
            "                       the reason on stderr (nothing goes on the bus); navigation files that\n"
            "                       serve no epoch of the recording are refused, naming both dates; one\n"
            "                       line each says a file that serves no epoch beside others that do (its\n"
            "                       header lines left out), the records left out of a file for a\n"
            "                       clock reference too far from their ephemeris reference, and the part of\n"
            "                       the recording the files do not serve\n"
            "Without --loop it ends with status 0 at the end of the recording; SIGTERM or SIGINT end it with\n"
            "status 128 + the signal's number (143, 130). Settings: ZOL_KNOWN_PORT,\n"
            "ZOL20_PROC_PATH, ZOL_SYSLOG_FILE (system log, default <root>/syslog.txt).\n");
    return 0;
}

// --check: the inputs are read and judged, and the program ends (0 when they
// can be replayed), without going on the bus or writing the system log.
bool g_bCheckOnly = false;

// Every input file can be read: one that is missing, unreadable or a folder
// is named on stderr and in the system log, before the device goes on the
// bus, and nothing starts.
bool InputsReadable(const zolbb::ReplayOptions& opt)
{
    std::vector<std::pair<const char*, std::string>> files = {{"observation", opt.strObs}};
    for (const std::string& n : opt.aNav) files.emplace_back("navigation", n);
    if (!opt.strObs2.empty()) files.emplace_back("second antenna's observation", opt.strObs2);
    if (!opt.strSbas.empty()) files.emplace_back("SBAS message", opt.strSbas);
    if (!opt.strLnav.empty()) files.emplace_back("GPS subframe", opt.strLnav);
    for (const auto& f : files) {
        const int fd = open(f.second.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        const char* why = nullptr;
        if (fd < 0 || fstat(fd, &st) != 0) why = strerror(errno);
        else if (S_ISDIR(st.st_mode)) why = "it is a folder";
        if (fd >= 0) close(fd);
        if (why == nullptr) continue;
        if (!g_bCheckOnly)
            vl_SysLog(2, "zolbaseband: cannot read the %s file %s: %s; not started\n", f.first, f.second.c_str(), why);
        fprintf(stderr, "zolbaseband: cannot read the %s file %s: %s; not started\n", f.first, f.second.c_str(), why);
        return false;
    }
    return true;
}

bool ParseCount(const char* pc, long* out)
{
    char* end = nullptr;
    errno = 0;
    const long v = strtol(pc, &end, 10);
    if (errno != 0 || end == pc || *end != '\0' || v < 0) return false;
    *out = v;
    return true;
}

class CZolBaseband : public CZolDeviceBase {
public:
    zolbb::Schedule stSchedule;
    zolbb::EventMarks clMarks;

    int ProcessMsg(StBuf_t const* msg) override
    {
        // Nothing ZOLMain sends is answered; control sentences are logged and
        // the output period follows "$LOG".
        if (msg->uiType != ECommDataTyp_DEVSTR) return 0;
        const char* body = reinterpret_cast<const char*>(msg) + ZOL_BUF_HEADER_SIZE;
        const size_t len = msg->uiSize - ZOL_BUF_HEADER_SIZE;
        const unsigned long long now = static_cast<unsigned long long>(vl_GetSysTime());
        const std::string text = zolbb::Printable(body, len);
        vl_SysLog(0, "control sentence from %.32s at %llu ms: %s\n", msg->szDevName, now, text.c_str());
        long period = 0;
        switch (zolbb::ParseLogSentence(body, len, period)) {
        case zolbb::LogSentence::Period:
            stSchedule.Request(static_cast<int>(period));
            vl_SysLog(0, "output period %ld ms from the next multiple of it\n", period);
            break;
        case zolbb::LogSentence::BadNumber:
            vl_SysLog(0, "control sentence %s has no period number: the period stays %d ms\n", text.c_str(),
                      stSchedule.Period());
            break;
        case zolbb::LogSentence::NotAllowed:
            vl_SysLog(0,
                      "period %ld ms is not one the baseband runs at (1000, 500, 200, 100, 50, 20, 10): "
                      "the period stays %d ms\n",
                      period, stSchedule.Period());
            break;
        case zolbb::LogSentence::NotLog:
            ProcessEventConfig(body, len, text);
            break;
        }
        return 0;
    }

    void ProcessEventConfig(const char* body, size_t len, const std::string& text)
    {
        switch (zolbb::ParseEventConfig(body, len)) {
        case zolbb::EventConfigSentence::Enable:
            clMarks.SetEnabled(true);
            if (clMarks.Configured()) vl_SysLog(0, "event input enabled: marks are sent\n");
            break;
        case zolbb::EventConfigSentence::Disable:
            clMarks.SetEnabled(false);
            if (clMarks.Configured()) vl_SysLog(0, "event input disabled: no marks until it is enabled again\n");
            break;
        case zolbb::EventConfigSentence::Bad:
            vl_SysLog(0, "control sentence %s has no 0 or 1 in its first field: the event input stays %s\n",
                      text.c_str(), clMarks.Enabled() ? "enabled" : "disabled");
            break;
        case zolbb::EventConfigSentence::NotEvent:
            break;
        }
    }

    // One event mark to the event device.
    void SendMark(int64_t t_ms) { SendMark(clMarks.Message(t_ms, static_cast<uint32_t>(vl_GetSysTime()))); }
    void SendMark(const std::vector<uint8_t>& m)
    {
        const int r = SendMsg(kEventDest, ECommType_Data, reinterpret_cast<const char*>(m.data()), m.size());
        if (r != 0 && !bMarkSendFailing) vl_SysLog(3, "zolbaseband: event mark to %s failed (%d)\n", kEventDest, r);
        bMarkSendFailing = r != 0;
    }
    bool bMarkSendFailing = false;

    // Serves the bus for a while (control sentences, device tables).
    void Serve(int ms)
    {
        if (ms < 1) ms = 1;
        SetRcvTimeOut(ms);
        MsgHandle();
    }
};

CZolBaseband g_device;

// Week and milliseconds of ZOLMain's last epoch record; false when unread.
bool ReadEpochRecord(const std::string& path, uint16_t* week, uint32_t* ms)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char b[32];
    const ssize_t n = read(fd, b, sizeof(b));
    close(fd);
    if (n != 32) return false;
    std::memcpy(week, b + 18, 2);
    std::memcpy(ms, b + 20, 4);
    return true;
}

// How the replay is paced, from the command line.
struct PaceOptions {
    bool bMax = false;
    bool bPeriod = false;
    bool bNoHold = false;
    long lMainFound_ms = -1;
    long lWallPeriod_ms = 0;
};

// A wrong value of an option: named in one line on stderr.
bool Wrong(const std::string& option, const char* needs, const char* value)
{
    fprintf(stderr, "zolbaseband: %s needs %s, not %s\n", option.c_str(), needs, value);
    return false;
}

// Reads the command line; false on anything it does not take, with the
// reason on stderr (and the usage after an unknown word or a missing input).
bool ParseArgs(int argc, char** argv, zolbb::ReplayOptions& opt, PaceOptions& pace)
{
    static const char* const kValued[] = {"--sbas", "--gps-lnav", "--rinex2", "--pace", "--main-found", "--start",
                                          "--count", "--period", "--wall-period", "--event-every"};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool valued = std::find(std::begin(kValued), std::end(kValued), a) != std::end(kValued);
        if (valued && i + 1 >= argc) {
            fprintf(stderr, "zolbaseband: %s needs a value\n", a.c_str());
            return false;
        }
        if (a == "--rinex") {
            if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0) {
                fprintf(stderr, "zolbaseband: --rinex needs an observation file OBS and at least one NAV file\n");
                return false;
            }
            opt.strObs = argv[++i];
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) opt.aNav.push_back(argv[++i]);
            if (opt.aNav.empty()) {
                fprintf(stderr, "zolbaseband: --rinex needs at least one NAV file after OBS %s\n", opt.strObs.c_str());
                return false;
            }
        } else if (a == "--sbas") {
            opt.strSbas = argv[++i];
        } else if (a == "--gps-lnav") {
            opt.strLnav = argv[++i];
        } else if (a == "--rinex2") {
            opt.strObs2 = argv[++i];
        } else if (a == "--pace") {
            const std::string p = argv[++i];
            if (p == "max") pace.bMax = true;
            else if (p == "period") pace.bPeriod = true;
            else if (p != "realtime") return Wrong(a, "realtime, max or period", argv[i]);
        } else if (a == "--main-found") {
            if (!ParseCount(argv[++i], &pace.lMainFound_ms)) return Wrong(a, "milliseconds, 0 or more", argv[i]);
        } else if (a == "--no-hold") {
            pace.bNoHold = true;
        } else if (a == "--loop") {
            opt.bLoop = true;
        } else if (a == "--start") {
            if (!ParseCount(argv[++i], &opt.lStart)) return Wrong(a, "a number of epochs, 0 or more", argv[i]);
        } else if (a == "--count") {
            // No epoch to replay would leave the receiver waiting for one.
            if (!ParseCount(argv[++i], &opt.lCount) || opt.lCount < 1)
                return Wrong(a, "a number of epochs, 1 or more", argv[i]);
        } else if (a == "--period") {
            long period = 0;
            if (!ParseCount(argv[++i], &period) || !zolbb::IsAllowedPeriod(period))
                return Wrong(a, "1000, 500, 200, 100, 50, 20 or 10 (ms)", argv[i]);
            g_device.stSchedule.Start(static_cast<int>(period));
        } else if (a == "--wall-period") {
            if (!ParseCount(argv[++i], &pace.lWallPeriod_ms) || pace.lWallPeriod_ms < 1 || pace.lWallPeriod_ms > 1000)
                return Wrong(a, "milliseconds from 1 to 1000", argv[i]);
            pace.bPeriod = true;
        } else if (a == "--check") {
            g_bCheckOnly = true;
        } else if (a == "--event-every") {
            long every = 0;
            if (!ParseCount(argv[++i], &every) || every < 1) return Wrong(a, "milliseconds, 1 or more", argv[i]);
            g_device.clMarks = zolbb::EventMarks(every);
        } else {
            fprintf(stderr, "zolbaseband: unknown argument %s\n", a.c_str());
            Usage();
            return false;
        }
    }
    if (opt.strObs.empty()) {
        fprintf(stderr, "zolbaseband: no --rinex OBS NAV given: nothing to replay\n");
        Usage();
        return false;
    }
    return true;
}

// Serves the bus until the monotonic time reaches `at` (in steps of at most
// `step` ms); false when a stop signal came first.
bool ServeUntil(uint64_t at, uint64_t step)
{
    for (;;) {
        const uint64_t now = vl_GetSysTime();
        if (g_stop) return false;
        if (now >= at) return true;
        g_device.Serve(static_cast<int>(at - now < step ? at - now : step));
    }
}

// Our registration made the registry send every device on the bus a new
// device table, ZOLMain's main endpoint included. ZOLMain's start-up
// protection ends only at a message that finds that endpoint with nothing
// unread, and our epochs arrive on its real-time endpoint, which it reads
// first: a first epoch that found the table still waiting would be dropped
// (and sent again, dropped as a repeated time). A board's baseband is on the
// bus from boot and never meets this; the replay holds its first epoch until
// ZOLMain's main endpoint holds nothing unread, as the kernel counts it.
void AwaitMainIntake()
{
    uint32_t port = 0;
    if (Comm_SearchPort(g_device.GetComm()->GetHandle(), kMain, &port) != 0) return;
    const uint64_t until = vl_GetSysTime() + kIntakeWait_ms;
    bool bHeld = false;
    while (!g_stop) {
        const long unread = zolbb::UdpUnreadBytes(port);
        if (unread < 0) {
            vl_SysLog(3, "zolbaseband: %s's endpoint (port %u) is not in this host's socket table; first epoch goes\n",
                      kMain, port);
            return;
        }
        if (unread == 0) {
            if (bHeld) vl_SysLog(0, "zolbaseband: %s has read its main endpoint; first epoch goes\n", kMain);
            return;
        }
        if (!bHeld) {
            vl_SysLog(0, "zolbaseband: first epoch held until %s has read its main endpoint (%ld bytes queued)\n",
                      kMain, unread);
            bHeld = true;
        }
        if (vl_GetSysTime() >= until) {
            vl_SysLog(3, "zolbaseband: %s's main endpoint still holds %ld unread bytes after %llu ms; first epoch goes\n",
                      kMain, unread, static_cast<unsigned long long>(kIntakeWait_ms));
            return;
        }
        g_device.Serve(2);
    }
}

// ZOLMain may start after us: wait for its real-time endpoint. ZOLMain then
// hands no epoch to its modules in its first 3 s (start-up protection): a
// board's baseband tracks for longer than that before its first epoch. The
// replay likewise holds its first epoch until ZOLMain has been on the bus for
// longer than its protection, so that no recorded epoch is dropped, at full
// pace as at real time.
void AwaitMain(const PaceOptions& pace)
{
    if (pace.bNoHold) return;
    bool bWaitLogged = false;
    while (!g_stop && g_device.GetComm()->Search(kDest) != 0) {
        if (!bWaitLogged) {
            vl_SysLog(5, "zolbaseband: waiting for %s on the bus\n", kDest);
            bWaitLogged = true;
        }
        g_device.Serve(100);
    }
    uint64_t ullFound = vl_GetSysTime();
    if (pace.lMainFound_ms >= 0 && static_cast<uint64_t>(pace.lMainFound_ms) < ullFound)
        ullFound = static_cast<uint64_t>(pace.lMainFound_ms);
    ServeUntil(ullFound + kStartHold_ms, 50);
    AwaitMainIntake();
}

// The replay loop: one recorded epoch after another at the chosen pace, with
// the event marks that fall between them.
class ReplayLoop {
public:
    ReplayLoop(zolbb::Replay& replay, const PaceOptions& pace)
        : m_replay(replay), m_pace(pace), m_strRecord(std::string(vl_GetProcPath()) + "/timefile.bin")
    {
    }

    void Run()
    {
        while (!g_stop) {
            zolbb::Output out;
            if (!m_replay.Next(g_device.stSchedule, 0, out)) {
                LogEnd();
                break;
            }
            const int64_t T = static_cast<int64_t>(out.iWeek) * 604800000LL + out.llMsOfWeek;
            if (out.bBehind) {
                // Right after the epoch before it, as a baseband sends an
                // epoch it queued; the pace and the marks go on from that one.
                SendPackages(out);
                ++m_ulEpochs;
                if (m_pace.bMax) AwaitTaken(T);
                continue;
            }
            if (!m_pace.bMax) AwaitDue(out, T);
            // At full speed and at the period pace the marks since the last
            // epoch go right before this one.
            if ((m_pace.bMax || m_pace.bPeriod) && !m_bFirst && !out.bRestarted) {
                SendMarksAfterEpoch(g_device.clMarks.Between(m_llLastT, T));
            }
            m_bFirst = false;
            m_llLastT = T;
            if (g_stop) break;
            SendPackages(out);
            ++m_ulEpochs;
            if (m_pace.bMax) {
                AwaitTaken(T);
            } else {
                g_device.Serve(1);
            }
        }
    }

private:
    // Real time and the period pace: one epoch per period of wall time,
    // anchored on the first one; in real time the marks since the last epoch
    // each at its own time (at the period pace right before the epoch).
    void AwaitDue(const zolbb::Output& out, int64_t T)
    {
        uint64_t due = vl_GetSysTime();
        if (!m_bFirst && !out.bRestarted && T > m_llLastT && !m_pace.bPeriod)
            due = m_ullLastDue + static_cast<uint64_t>(T - m_llLastT);
        else if (!m_bFirst && m_pace.lWallPeriod_ms > 0)
            due = m_ullLastDue + static_cast<uint64_t>(m_pace.lWallPeriod_ms);
        else if (!m_bFirst)
            due = m_ullLastDue + static_cast<uint64_t>(g_device.stSchedule.Period());
        if (!m_bFirst && !out.bRestarted && !m_pace.bPeriod) {
            for (const int64_t tm : g_device.clMarks.Between(m_llLastT, T)) {
                if (!ServeUntil(m_ullLastDue + static_cast<uint64_t>(tm - m_llLastT), 20)) break;
                g_device.SendMark(tm);
            }
        }
        ServeUntil(due, 20);
        m_ullLastDue = due;
    }

    // The epoch's packages to ZOLMain, stamped with the time they leave.
    void SendPackages(zolbb::Output& out)
    {
        const uint32_t ts = static_cast<uint32_t>(vl_GetSysTime());
        for (std::vector<uint8_t>& pkg : out.aPackage) {
            std::memcpy(pkg.data() + ZOL_BUF_HEADER_SIZE + 8 + offsetof(StBBPkgHeader_t, uiWord2), &ts, 4);
            const int r = g_device.SendMsg(kDest, ECommType_Data, reinterpret_cast<const char*>(pkg.data()),
                                           pkg.size());
            if (r != 0 && !m_bSendFailing) {
                vl_SysLog(3, "zolbaseband: send to %s failed (%d); replay goes on\n", kDest, r);
                m_bSendFailing = true;
            } else if (r == 0 && m_bSendFailing) {
                vl_SysLog(3, "zolbaseband: sending to %s again\n", kDest);
                m_bSendFailing = false;
            }
        }
    }

    // At full speed and at the period pace a board's marks meet a receiver
    // that keeps up with them: one that is done with the epoch before them
    // (its solution is with the event device) and has not the next. These
    // paces are not bound to ZOLMain's: the marks after the last epoch go
    // first to ZOLMain (whose handler of marks does nothing with them), which
    // reads them from its main endpoint only between two epochs, so after
    // it has done with the last one (its real-time endpoint, read first,
    // holds it or has held it); once that endpoint holds nothing unread
    // (at most 5 s) they go to the event device, and only then the next epoch.
    void SendMarksAfterEpoch(const std::vector<int64_t>& marks)
    {
        if (marks.empty()) return;
        std::vector<std::vector<uint8_t>> msgs;
        for (const int64_t tm : marks)
            msgs.push_back(g_device.clMarks.Message(tm, static_cast<uint32_t>(vl_GetSysTime())));
        if (!m_pace.bNoHold) AwaitMainPast(msgs);
        for (const std::vector<uint8_t>& m : msgs) g_device.SendMark(m);
    }

    void AwaitMainPast(const std::vector<std::vector<uint8_t>>& msgs)
    {
        uint32_t port = 0;
        if (Comm_SearchPort(g_device.GetComm()->GetHandle(), kMain, &port) != 0) return;
        for (const std::vector<uint8_t>& m : msgs)
            if (g_device.SendMsg(kMain, ECommType_Data, reinterpret_cast<const char*>(m.data()), m.size()) != 0) return;
        const uint64_t start = vl_GetSysTime();
        const uint64_t pace = static_cast<uint64_t>(m_pace.lWallPeriod_ms > 0 ? m_pace.lWallPeriod_ms
                                                                              : g_device.stSchedule.Period());
        bool bLogged = false;
        while (!g_stop) {
            const long unread = zolbb::UdpUnreadBytes(port);
            if (unread <= 0) return;
            const uint64_t now = vl_GetSysTime();
            if (!bLogged && now - start > pace) {
                vl_SysLog(0, "zolbaseband: event marks held until ZOLMain is done with the epoch at %lld ms\n",
                          static_cast<long long>(m_llLastT));
                bLogged = true;
            }
            if (now - start >= static_cast<uint64_t>(kMaxPaceWait_ms)) {
                vl_SysLog(3, "zolbaseband: ZOLMain left its main endpoint unread (%ld bytes) for %d ms; event marks go\n",
                          unread, kMaxPaceWait_ms);
                return;
            }
            g_device.Serve(1);
        }
    }

    // Full pace: wait until ZOLMain's epoch record shows epoch T taken in,
    // and until ZOLMain has read what waits on its main endpoint.
    void AwaitTaken(int64_t T)
    {
        const uint64_t until = vl_GetSysTime() + kMaxPaceWait_ms;
        for (;;) {
            uint16_t w = 0;
            uint32_t ms = 0;
            if (ReadEpochRecord(m_strRecord, &w, &ms) && (static_cast<int64_t>(w) * 604800000LL + ms) >= T) {
                break;
            }
            if (vl_GetSysTime() >= until || g_stop) {
                if (!m_bPaceTimeoutLogged) {
                    vl_SysLog(3, "zolbaseband: no epoch record from ZOLMain within %d ms (%s); going on\n",
                              kMaxPaceWait_ms, m_strRecord.c_str());
                    m_bPaceTimeoutLogged = true;
                }
                break;
            }
            g_device.Serve(1);
        }
        AwaitMainRead(until);
        // A "$LOG" that ZOLMain sent while it took the epoch in left before
        // its epoch record was written: it is taken now, so that the next
        // epoch already goes at the new period.
        for (int i = 0; i < 64 && g_device.GetComm()->GetUnReadMsgLen() > 0; ++i) g_device.Serve(1);
    }

    // The lead of the replay is bounded: ZOLMain reads its main endpoint
    // (commands, answers of the other devices, its own messages) only while
    // no epoch waits on its real-time endpoint, as a board's baseband leaves
    // it between two epochs. At full pace the next epoch would always be
    // waiting there, and what came to the main endpoint would wait behind
    // every epoch of the replay (minutes, past every command's deadline).
    // So the next epoch goes once that endpoint holds nothing unread; at
    // most until `until`, then it goes all the same (counted in the log).
    void AwaitMainRead(uint64_t until)
    {
        uint32_t port = 0;
        if (Comm_SearchPort(g_device.GetComm()->GetHandle(), kMain, &port) != 0) return;
        while (!g_stop) {
            const long unread = zolbb::UdpUnreadBytes(port);
            if (unread <= 0) return;
            if (vl_GetSysTime() >= until) {
                SayRepeated(m_clMainUnread, 3,
                            "zolbaseband: %s's main endpoint held %ld unread bytes %d ms after the epoch went; the "
                            "next goes all the same (%u since the last line)\n",
                            kMain, unread, kMaxPaceWait_ms);
                return;
            }
            g_device.Serve(1);
        }
    }

    void LogEnd() const
    {
        vl_SysLog(0, "zolbaseband: end of the recording after %lu epochs\n", m_ulEpochs);
        printf("zolbaseband: end of the recording after %lu epochs\n", m_ulEpochs);
        if (g_device.clMarks.Configured()) {
            vl_SysLog(0, "zolbaseband: %llu event marks sent\n", static_cast<unsigned long long>(g_device.clMarks.Sent()));
            printf("zolbaseband: %llu event marks sent\n", static_cast<unsigned long long>(g_device.clMarks.Sent()));
        }
        fflush(stdout);
    }

    zolbb::Replay& m_replay;
    const PaceOptions& m_pace;
    const std::string m_strRecord;
    uint64_t m_ullLastDue = 0;
    int64_t m_llLastT = 0;
    bool m_bFirst = true;
    bool m_bSendFailing = false;
    bool m_bPaceTimeoutLogged = false;
    RepeatedLine m_clMainUnread;
    unsigned long m_ulEpochs = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    zolbb::ReplayOptions opt;
    PaceOptions pace;
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) return Usage(stdout);
    if (!ParseArgs(argc, argv, opt, pace)) return 2;

    if (!g_bCheckOnly) vl_OpenLog("zolbaseband");
    if (!InputsReadable(opt)) return 1;
    signal(SIGPIPE, SIG_IGN);

    // The inputs are read before the device goes on the bus: a file of the
    // wrong form (not RINEX, say) is named on stderr and nothing starts.
    std::string strRefusal;
    bool bOpening = true;
    zolbb::Replay replay([&](int level, const std::string& text) {
        if (!g_bCheckOnly) vl_SysLog(level, "zolbaseband: %s\n", text.c_str());
        if (bOpening && level == 0) strRefusal = text;
    });
    if (!replay.Open(opt)) {
        if (!g_bCheckOnly) vl_SysLog(0, "zolbaseband: nothing to replay from %s; not started\n", opt.strObs.c_str());
        if (strRefusal.empty())
            fprintf(stderr, "zolbaseband: nothing to replay from %s (see the system log); not started\n",
                    opt.strObs.c_str());
        else
            fprintf(stderr, "zolbaseband: nothing to replay: %s; not started\n", strRefusal.c_str());
        return 1;
    }
    bOpening = false;
    // What the replay takes all the same (records and files left out, epochs
    // without ephemerides): the check says it, one line each.
    if (g_bCheckOnly)
        for (const std::string& note : replay.CheckNotes()) fprintf(stderr, "zolbaseband: %s\n", note.c_str());
    if (g_bCheckOnly) return 0;

    g_device.Init(kDeviceName);
    if (g_device.GetComm() == nullptr || !g_device.GetComm()->IsRegistered()) {
        vl_SysLog(3, "zolbaseband: cannot register %s on the bus\n", kDeviceName);
        fprintf(stderr, "zolbaseband: cannot register %s on the bus\n", kDeviceName);
        return 1;
    }
    // SIGTERM and SIGINT end the replay in an orderly way once the device is
    // on the bus; until then (a registry that does not answer keeps the
    // registration waiting) they end the process at once.
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);

    vl_SysLog(0, "zolbaseband: replaying %s (pace %s%s), period %d ms\n", opt.strObs.c_str(),
              pace.bMax ? "max" : (pace.bPeriod ? "period" : "realtime"), opt.bLoop ? ", loop" : "",
              g_device.stSchedule.Period());

    AwaitMain(pace);
    printf("zolbaseband replaying %s\n", opt.strObs.c_str());
    fflush(stdout);

    ReplayLoop(replay, pace).Run();
    // Only the recording's end is status 0: a replay a signal ended is told
    // apart from it (128 + the signal, as a shell reports such an end), so
    // that whoever started it starts it again.
    if (g_stop != 0) return 128 + g_stop;
    return 0;
}
