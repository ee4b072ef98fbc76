// A whole receiver whose ZOLMain is killed (-9) and started again: the new
// ZOLMain starts from the saved texts and from what the ports give it again,
// with nothing left over from the process before. A save afterwards writes
// what CONFIG shows; a full log list comes back whole, its logs flow, the
// log list lists what flows, and the limit counts what the new ZOLMain holds.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "common/cmd/cp_log.h"
#include "common/tables/CmdTables.h"
#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

const std::string kObs = std::string(ZOL_DATA_DIR) + "/anchors/rinex/static_1m_2024/base.obs";
const std::string kNav = std::string(ZOL_DATA_DIR) + "/anchors/rinex/static_1m_2024/base.nav";

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Types a line on a port and waits for its answer; the answer's text after
// "response" up to its checksum.
std::string Answer(zoltest::Receiver& rx, const std::string& line, const std::string& port = "COM1")
{
    rx.Clear(port);
    if (!rx.Type(line, port)) return "(not typed)";
    const std::string key = "$command," + line + ",response";
    const std::string got = rx.ReadUntil(key, 60000, port);
    const size_t at = got.find(key);
    if (at == std::string::npos) return "(no answer)";
    // The answer's line ends with the first line end after it.
    const std::string whole =
        rx.ReadUntilCount("\r\n", zoltest::Receiver::Count(got.substr(0, at), "\r\n") + 1, 10000, port);
    const size_t end = whole.find('*', at);
    return whole.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// The text of one item of the CONFIG log ("$CONFIG,<item>,<text>*CS").
std::string ConfigShows(zoltest::Receiver& rx, const std::string& item)
{
    rx.Clear();
    if (!rx.Type("CONFIG")) return "(not typed)";
    const std::string key = "$CONFIG," + item + ",";
    std::string got = rx.ReadUntil(key, 20000);
    const size_t at = got.find(key);
    if (at == std::string::npos) return "(no " + item + " line)";
    got = rx.ReadUntilCount("*", zoltest::Receiver::Count(got.substr(0, at), "*") + 1, 10000);
    const size_t end = got.find('*', at);
    return got.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
}

// ZOLMain's saved text as the NVM device keeps it (its lines only).
std::string SavedMainText(zoltest::Receiver& rx) { return ReadWhole(rx.Root() + "/nvm/texts/ZOLMain.0"); }

struct SettingCase {
    const char* name;
    const char* savedBefore; // typed and saved before (null: none)
    const char* typed;       // typed after, never saved
    const char* nvmText;     // ZOLMain's saved text replaced by this before the restart (null: kept)
    const char* shows;       // CONFIG's UNDULATION item after the restart
    const char* saved;       // what the save after the restart holds of it (null: no UNDULATION line)
};

std::ostream& operator<<(std::ostream& os, const SettingCase& c) { return os << c.name; }

const SettingCase kSettingCases[] = {
    {"TypedNeverSaved", nullptr, "CONFIG UNDULATION -5.25", nullptr, "CONFIG UNDULATION AUTO", nullptr},
    // A saved line this build refuses (out of range): nothing of it and
    // nothing typed before the restart is in force, nor saved.
    {"SavedLineNotApplied", nullptr, "CONFIG UNDULATION -5.25", "CONFIG UNDULATION 1500.5\r\n",
     "CONFIG UNDULATION AUTO", nullptr},
    {"SavedThenTyped", "CONFIG UNDULATION -6.5", "CONFIG UNDULATION -5.25", nullptr, "CONFIG UNDULATION -6.5",
     "CONFIG UNDULATION -6.5"},
};

class SettingRestart : public ::testing::TestWithParam<SettingCase> {};

// A setting typed and never saved, ZOLMain killed and started again, then
// another setting and SAVECONFIG: the saved text holds exactly what CONFIG
// shows, and so does ZOLMain after the next restart.
TEST_P(SettingRestart, SaveAfterARestartWritesWhatConfigShows)
{
    const SettingCase& c = GetParam();
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    if (c.savedBefore != nullptr) {
        ASSERT_EQ(": OK", Answer(rx, c.savedBefore));
        ASSERT_TRUE(rx.MainCaughtUp());
        ASSERT_EQ(": OK", Answer(rx, "SAVECONFIG"));
    }
    ASSERT_EQ(": OK", Answer(rx, c.typed));
    ASSERT_TRUE(rx.MainCaughtUp());
    ASSERT_EQ(c.typed, ConfigShows(rx, "UNDULATION"));
    if (c.nvmText != nullptr) std::ofstream(rx.Root() + "/nvm/texts/ZOLMain.0", std::ios::binary) << c.nvmText;

    ASSERT_TRUE(rx.RestartMain()) << rx.Error();
    ASSERT_TRUE(zoltest::WaitSysLogCount("NVM: load for ZOLMain, type 0:", 2, 30000, rx.SysLogPath()));
    ASSERT_TRUE(rx.MainCaughtUp());
    EXPECT_EQ(c.shows, ConfigShows(rx, "UNDULATION"));
    ASSERT_EQ(": OK", Answer(rx, "CONFIG RTK TIMEOUT 60"));
    ASSERT_TRUE(rx.MainCaughtUp());
    ASSERT_EQ(": OK", Answer(rx, "SAVECONFIG"));
    const std::string saved = SavedMainText(rx);
    EXPECT_NE(std::string::npos, saved.find("CONFIG RTK TIMEOUT 60")) << saved;
    if (c.saved != nullptr) {
        EXPECT_NE(std::string::npos, saved.find(c.saved)) << saved;
    } else {
        EXPECT_EQ(std::string::npos, saved.find("UNDULATION")) << saved;
    }
    EXPECT_EQ(std::string::npos, saved.find("-5.25")) << saved;

    ASSERT_TRUE(rx.RestartMain()) << rx.Error();
    ASSERT_TRUE(zoltest::WaitSysLogCount("NVM: load for ZOLMain, type 0:", 3, 30000, rx.SysLogPath()));
    ASSERT_TRUE(rx.MainCaughtUp());
    EXPECT_EQ(c.shows, ConfigShows(rx, "UNDULATION"));
}

INSTANTIATE_TEST_SUITE_P(Receiver, SettingRestart, ::testing::ValuesIn(kSettingCases),
                         [](const ::testing::TestParamInfo<SettingCase>& i) { return std::string(i.param.name); });

// ZOLMain and the NVM device ended together and ZOLMain started first (a
// supervisor starts each as it ends): the saved settings it could not ask
// for at its start come once the NVM device is on the bus, and a save
// afterwards keeps them (it dropped what its process before left).
TEST(SettingRestartOrder, ZolMainStartedBeforeTheNvmDeviceGetsItsSavedSettings)
{
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(zoltest::ReceiverOptions{})) << rx.Error();
    ASSERT_EQ(": OK", Answer(rx, "CONFIG UNDULATION -6.5"));
    ASSERT_TRUE(rx.MainCaughtUp());
    ASSERT_EQ(": OK", Answer(rx, "SAVECONFIG"));
    ASSERT_TRUE(zoltest::WaitSysLogCount("NVM: load for ZOLMain, type 0:", 1, 30000, rx.SysLogPath()));

    rx.KillNvm(SIGKILL);
    rx.KillMain(SIGKILL);
    ASSERT_TRUE(rx.StartMain({})) << rx.Error();
    // Its start is over (the saved settings asked for, the NVM device not
    // there) once it answers a command.
    ASSERT_TRUE(rx.MainCaughtUp());
    ASSERT_EQ("CONFIG UNDULATION AUTO", ConfigShows(rx, "UNDULATION"));
    ASSERT_TRUE(rx.StartNvm()) << rx.Error();
    ASSERT_TRUE(zoltest::WaitSysLogCount("NVM: load for ZOLMain, type 0:", 2, 30000, rx.SysLogPath()))
        << "ZOLMain never asked the NVM device that came after it; system log " << rx.SysLogPath();
    ASSERT_TRUE(rx.MainCaughtUp());
    EXPECT_EQ("CONFIG UNDULATION -6.5", ConfigShows(rx, "UNDULATION"));
    ASSERT_EQ(": OK", Answer(rx, "SAVECONFIG"));
    EXPECT_NE(std::string::npos, SavedMainText(rx).find("CONFIG UNDULATION -6.5")) << SavedMainText(rx);

    // Once they came, an NVM device started again is not asked again: a
    // setting typed since stays in force.
    const std::string asked = "ZOLMain: the NVM device came on the bus before the saved settings did";
    EXPECT_EQ(1, zoltest::SysLogCount(asked, rx.SysLogPath()));
    ASSERT_EQ(": OK", Answer(rx, "CONFIG UNDULATION -7.5"));
    ASSERT_TRUE(rx.MainCaughtUp());
    rx.KillNvm(SIGKILL);
    ASSERT_TRUE(rx.StartNvm()) << rx.Error();
    // A save reaches the new NVM device only once ZOLMain knows it, and
    // ZOLMain would have asked it for the settings before that.
    ASSERT_EQ(": OK", Answer(rx, "SAVECONFIG"));
    EXPECT_EQ(2, zoltest::SysLogCount("NVM: load for ZOLMain, type 0:", rx.SysLogPath()));
    EXPECT_EQ(1, zoltest::SysLogCount(asked, rx.SysLogPath()));
    EXPECT_EQ("CONFIG UNDULATION -7.5", ConfigShows(rx, "UNDULATION"));
}

// ASCII logs a LOG ... ONTIME 2 may name, but those a full list never
// refuses.
std::vector<std::string> OnTimeAsciiLogs()
{
    std::vector<std::string> out;
    std::set<uint32_t> seen; // a log of several names is one request per port
    for (const tagFuncPt_t& row : g_astLogMsgTable) {
        const std::string n = row.pszName;
        const bool onTime =
            row.pfnHandler == logCheck_Synch || row.pfnHandler == logCheck_EphemSimilarly || row.pfnHandler == logCheck_Polled;
        if (n.size() < 2 || n.back() != 'A' || !onTime ||
            (row.ulMask & CMD_MASK_NOT_SUPPORTED) != 0 || LogCountExempt(row.ulId) || !seen.insert(row.ulId).second)
            continue;
        out.push_back(n);
    }
    return out;
}

// The entries of the #LOGLISTA line a port is answered with (its body).
std::string LogList(zoltest::Receiver& rx, const std::string& port = "COM1")
{
    rx.Clear(port);
    if (!rx.Type("LOG " + port + " LOGLISTA ONCE", port)) return "(not typed)";
    std::string got = rx.ReadUntil("#LOGLISTA,", 20000, port);
    const size_t at = got.find("#LOGLISTA,");
    if (at == std::string::npos) return "(no LOGLISTA)";
    got = rx.ReadUntilCount("\r\n", zoltest::Receiver::Count(got.substr(0, at), "\r\n") + 1, 10000, port);
    const size_t body = got.find(';', at);
    const size_t end = got.find('*', at);
    if (body == std::string::npos || end == std::string::npos || body > end) return "(bad LOGLISTA)";
    return got.substr(body + 1, end - body - 1);
}

// The names of the ASCII logs ("#NAME,") in a port's output.
std::set<std::string> Flowing(const std::string& text)
{
    std::set<std::string> out;
    for (size_t p = text.find('#'); p != std::string::npos; p = text.find('#', p + 1)) {
        const size_t comma = text.find(',', p);
        if (comma == std::string::npos || comma - p > 40) continue;
        const std::string name = text.substr(p + 1, comma - p - 1);
        if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") == std::string::npos && !name.empty())
            out.insert(name);
    }
    out.erase("VERSIONA");
    out.erase("LOGLISTA");
    return out;
}

// The ports the requests go to, in turn.
const char* const kPorts[] = {"COM1", "COM2", "COM3"};

// Replays a stretch of the recording at full pace and returns the ASCII logs
// each port gave, read until ZOLMain has answered a later request on it.
std::set<std::string> ReplayAndCollect(zoltest::Receiver& rx, std::string* error)
{
    for (const char* port : kPorts) rx.Clear(port);
    if (!rx.StartReplay({"--rinex", kObs, kNav, "--pace", "max", "--start", "10", "--count", "12"})) {
        *error = rx.Error();
        return {};
    }
    rx.ReplayProcess()->ReadAll(120000);
    std::set<std::string> out;
    for (const char* port : kPorts) {
        const size_t before = rx.Received(port).size();
        if (!rx.Type(std::string("LOG ") + port + " VERSIONA ONCE", port)) *error = "not typed";
        const long long until = zoltest::MonotonicMs() + 60000;
        while (rx.Received(port).find("#VERSIONA,", before) == std::string::npos && zoltest::MonotonicMs() < until)
            rx.ReadUntil("#VERSIONA,", 200, port);
        for (const std::string& n : Flowing(rx.Received(port))) out.insert(std::string(port) + " " + n);
    }
    return out;
}

struct ListCase {
    const char* name;
    size_t inForce; // requests put in force before the restart
};

std::ostream& operator<<(std::ostream& os, const ListCase& c) { return os << c.name; }

const ListCase kListCases[] = {{"JustBelowTheLimit", 200}, {"AtTheLimit", 201}};

class FullLogList : public ::testing::TestWithParam<ListCase> {};

// A log list at its limit, ZOLMain killed and started again: the ports give
// it their requests again and it takes them all; the same log list is in
// force, the same logs flow, and the limit counts what the new ZOLMain holds.
TEST_P(FullLogList, ComesBackWholeAfterZolMainIsKilled)
{
    const ListCase& c = GetParam();
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    zoltest::Receiver rx;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    ASSERT_TRUE(rx.AddPort("COM3")) << rx.Error();
    const std::vector<std::string> names = OnTimeAsciiLogs();
    const size_t nPorts = sizeof(kPorts) / sizeof(kPorts[0]);
    size_t next = 0;
    std::string lastAnswer;
    // The next request of the list, typed; its answer.
    auto another = [&]() {
        if (next >= nPorts * names.size()) return std::string("(no log left)");
        const std::string line =
            std::string("LOG ") + kPorts[next % nPorts] + " " + names[next / nPorts] + " ONTIME 2";
        ++next;
        lastAnswer = line + Answer(rx, line);
        return lastAnswer.substr(line.size());
    };
    std::vector<std::string> accepted;
    while (accepted.size() < c.inForce && next < nPorts * names.size()) {
        const std::string line =
            std::string("LOG ") + kPorts[next % nPorts] + " " + names[next / nPorts] + " ONTIME 2";
        if (another() == ": OK") accepted.push_back(line);
    }
    ASSERT_EQ(c.inForce, accepted.size()) << "too few logs ZOLMain takes ONTIME; last: " << lastAnswer;
    // One more over the limit is refused (the list holds 201 then).
    if (c.inForce == 201) {
        EXPECT_NE(std::string::npos, another().find("more than 200")) << lastAnswer;
    }
    for (const char* port : kPorts) ASSERT_TRUE(rx.MainCaughtUp(port));
    const std::string listBefore = LogList(rx);
    ASSERT_EQ(std::string::npos, listBefore.find('(')) << listBefore;
    std::string error;
    const std::set<std::string> flowBefore = ReplayAndCollect(rx, &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_FALSE(flowBefore.empty());

    const std::string refused = "refused: the log list holds more than";
    const int refusedBefore = zoltest::SysLogCount(refused, rx.SysLogPath());
    ASSERT_TRUE(rx.RestartMain()) << rx.Error();
    for (const char* port : kPorts)
        ASSERT_TRUE(zoltest::WaitSysLogCount(std::string(port) + ": ZOLMain started again, ", 1, 30000, rx.SysLogPath()));
    // The ports log that line as they start handing the requests on: the
    // list is read until it is back (or the bound, which only a fault
    // reaches).
    std::string listAfter;
    for (const long long end = zoltest::MonotonicMs() + 30000; zoltest::MonotonicMs() < end;) {
        listAfter = LogList(rx);
        if (listAfter == listBefore) break;
    }
    EXPECT_EQ(listBefore, listAfter);
    EXPECT_EQ(refusedBefore, zoltest::SysLogCount(refused, rx.SysLogPath()))
        << "the new ZOLMain refused requests the ports gave it again";
    // The ports hand them on as soon as the registry names the new ZOLMain,
    // which may be while it still waits for its own registration.
    EXPECT_EQ(0, zoltest::SysLogCount("dropped while registering", rx.SysLogPath()))
        << "requests the ports gave the new ZOLMain again were lost before it read them";
    const std::set<std::string> flowAfter = ReplayAndCollect(rx, &error);
    ASSERT_TRUE(error.empty()) << error;
    // What flowed before flows again, and nothing else.
    for (const std::string& f : flowBefore) EXPECT_EQ(1u, flowAfter.count(f)) << f << " no longer flows";
    for (const std::string& f : flowAfter) EXPECT_EQ(1u, flowBefore.count(f)) << f << " flows only now";
    std::cout << "restart figure: " << accepted.size() << " requests in force before, " << flowBefore.size()
              << " logs flowing before, " << flowAfter.size() << " after\n";

    // The limit counts what this ZOLMain holds: one more is taken below it,
    // none at it.
    if (c.inForce == 200) {
        EXPECT_EQ(": OK", another()) << lastAnswer;
    }
    EXPECT_NE(std::string::npos, another().find("more than 200")) << lastAnswer;
    // One taken away, one more fits.
    const std::string first = accepted.front();
    ASSERT_EQ(": OK", Answer(rx, "UN" + first.substr(0, first.size() - std::string(" ONTIME 2").size())));
    ASSERT_TRUE(rx.MainCaughtUp());
    EXPECT_EQ(": OK", another()) << lastAnswer;
}

INSTANTIATE_TEST_SUITE_P(Receiver, FullLogList, ::testing::ValuesIn(kListCases),
                         [](const ::testing::TestParamInfo<ListCase>& i) { return std::string(i.param.name); });

} // namespace
