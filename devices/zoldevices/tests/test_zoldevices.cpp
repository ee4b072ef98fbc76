// The stand-ins of the board's other devices on a whole receiver: commands
// the ports route to the RINEX logger, the local recorder and the GPIO device
// are answered OK and reach them (secrets masked in what they log); a run
// writes no error line per epoch, even without the RTK engine process; a
// command naming a port that is not on the bus says which and changes
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"

namespace {

class StandIns : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = zoltest::RinexRecordingDir("static_1m_2024");
        ASSERT_TRUE(zoltest::FindOnPath("true").size() > 0);
    }

    // The answer after the echoed line (`shown`: the echo when the port masks
    // part of the line).
    std::string Answer(const std::string& line, const std::string& shown = "")
    {
        rx_.Clear();
        EXPECT_TRUE(rx_.Type(line));
        const std::string echo = "$command," + (shown.empty() ? line : shown) + ",response";
        const std::string got = rx_.ReadUntil(echo, zoltest::kFaultOnlyMs);
        const size_t at = got.find(echo);
        if (at == std::string::npos) return "no answer: " + got;
        const size_t end = got.find('*', at + echo.size());
        return got.substr(at + echo.size(), end == std::string::npos ? std::string::npos : end - at - echo.size());
    }

    std::string dir_;
    zoltest::Receiver rx_;
};

TEST_F(StandIns, RoutedCommandsAreAnsweredOkAndTaken)
{
    zoltest::ReceiverOptions o;
    ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
    struct Case {
        const char* line;
        const char* shown; // the echo, when it differs from the line
        const char* taker; // the stand-in's log line begins so
    } const cases[] = {
        {"FIX POSITION 35.32668 139.46607 9.5458", "", "RINEX: command 44 from COM1 taken: FIX POSITION"},
        {"XYZPOSITION -3961904.9 3348993.8 3698211.8", "", "RINEX: command 1020 from COM1 taken"},
        {"ANTENNADELTAHEN 0.1 0 0", "", "RINEX: command 1021 from COM1 taken"},
        {"DATASERVERCONFIG FTP 192.168.1.2 ftpLogin ftpPass99 /upload",
         "DATASERVERCONFIG FTP 192.168.1.2 **** **** /upload",
         "_rtLOCALRECORD: command 1008 from COM1 taken: DATASERVERCONFIG FTP 192.168.1.2"},
        {"CONFIG ETH1 DHCP", "", "ZolEthDev: command 20019 from COM1 taken"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(": OK", Answer(c.line, c.shown)) << c.line;
        bool seen = false;
        for (long long end = zoltest::MonotonicMs() + 5000; !seen && zoltest::MonotonicMs() < end;)
            seen = zoltest::SysLogCount(c.taker, rx_.SysLogPath()) > 0;
        EXPECT_TRUE(seen) << c.taker;
    }
    // The position reached ZOLMain too.
    EXPECT_TRUE(zoltest::WaitSysLog("ZolMain Recv cmd from [COM1] to [COM1]: FIX POSITION 35.32668 139.46607 9.5458",
                                    -1, 5000, rx_.SysLogPath()));
    // What the recorder logs keeps the login and password out.
    EXPECT_EQ(0, zoltest::SysLogCount("ftpPass99", rx_.SysLogPath()));
    EXPECT_EQ(0, zoltest::SysLogCount("ftpLogin", rx_.SysLogPath()));
}

// A replay of 20 epochs without the RTK engine process and with the GPIO
// device standing in: each device ZOLMain sends to every epoch is either
// there or named once, never once per epoch.
TEST_F(StandIns, ARunWritesNoErrorLinePerEpoch)
{
    // The log is asked for before the replay starts: at full pace the 20
    // epochs can be over before an answer to a later request comes back.
    ASSERT_TRUE(rx_.Start(zoltest::ReceiverOptions{})) << rx_.Error();
    ASSERT_EQ(": OK", Answer("LOG COM1 BESTPOSA ONTIME 1"));
    ASSERT_TRUE(rx_.StartReplay({"--rinex", dir_ + "rover.obs", dir_ + "base.nav", "--pace", "max", "--count", "20"}))
        << rx_.Error();
    std::string got;
    for (long long end = zoltest::MonotonicMs() + 60000; zoltest::MonotonicMs() < end;) {
        got = rx_.ReadUntil("\x01never\x02", 200);
        if (rx_.ReplayProcess()->Wait(0) >= 0) break;
    }
    rx_.ReadUntil("\x01never\x02", 1500);
    size_t epochs = 0;
    for (size_t p = rx_.Received().find("#BESTPOSA"); p != std::string::npos;
         p = rx_.Received().find("#BESTPOSA", p + 1))
        ++epochs;
    ASSERT_GE(epochs, 10u) << "too few epochs to tell";
    std::vector<std::string> errors;
    for (const zoltest::SysLogLine& l : zoltest::ReadSysLog(rx_.SysLogPath()))
        if (l.text.compare(0, 6, "Error ") == 0) errors.push_back("[" + l.name + "] " + l.text);
    std::string all;
    for (const std::string& e : errors) all += e;
    EXPECT_EQ(0, zoltest::SysLogCount("Error [ZOLGPIODEV]", rx_.SysLogPath())) << all;
    EXPECT_LE(zoltest::SysLogCount("Error [MRTK0]", rx_.SysLogPath()), 1) << all;
    EXPECT_LT(errors.size(), 5u) << epochs << " epochs gave these error lines:\n" << all;
}

// Bad input: a command naming a port that is not on the bus is answered with
// that port's name, and the receiver goes on as before.
TEST_F(StandIns, ACommandNamingAnAbsentDeviceSaysWhichAndChangesNothing)
{
    zoltest::ReceiverOptions o;
    ASSERT_TRUE(rx_.Start(o)) << rx_.Error();
    for (const char* line : {"LOG COM3 GPGGA ONTIME 1", "SEND COM3 \"hello\"", "SENDHEX COM3 2 4142",
                             "UNLOG COM3 GPGGA", "PASSBY COM3"})
        EXPECT_EQ(" can't found device COM3", Answer(line)) << line;
    // No request for COM3 was taken: the log list names none.
    rx_.Clear();
    ASSERT_TRUE(rx_.Type("LOG LOGLISTA ONCE"));
    const std::string list = rx_.ReadUntil("#LOGLISTA", zoltest::kFaultOnlyMs);
    ASSERT_NE(list.find("#LOGLISTA"), std::string::npos) << list;
    rx_.ReadUntil("\x01never\x02", 500);
    EXPECT_EQ(rx_.Received().find("COM3"), std::string::npos) << rx_.Received();
    // COM1 still answers.
    EXPECT_EQ(": OK", Answer("LOG VERSIONA ONCE"));
}

// Bad input: a command record cut short is dropped with a line naming the
// device; other kinds are taken silently; the program goes on.
TEST(StandInsAlone, ShortRecordsAreDroppedAndTheDeviceGoesOn)
{
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    zoltest::Process dev({"zoldevices", "RINEX", "ZOLGPIODEV"});
    std::string line;
    ASSERT_TRUE(dev.ReadLine(&line, zoltest::kFaultOnlyMs));
    ASSERT_EQ("zoldevices on the bus: RINEX ZOLGPIODEV", line);
    std::string out;
    ASSERT_EQ(0, zoltest::RunProgram({"zolbus", "send", "T1", "RINEX", "--kind", "0", "--text", "FIX"}, &out)) << out;
    EXPECT_TRUE(zoltest::WaitSysLog("RINEX: command record of 55 bytes (size word 55) dropped; 1 such since the last line",
                                    3, zoltest::kFaultOnlyMs, bus.SysLogPath()));
    ASSERT_EQ(0, zoltest::RunProgram({"zolbus", "send", "T2", "ZOLGPIODEV", "--kind", "2", "--hex", "12000000"}, &out))
        << out;
    // Still there, and a name that is too long is refused at the start.
    EXPECT_EQ(-1, dev.Wait(300));
    EXPECT_EQ(2, zoltest::RunProgram({"zoldevices", std::string(40, 'N')}, &out)) << out;
    EXPECT_EQ(1, zoltest::SysLogCount("dropped", bus.SysLogPath()));
}

} // namespace
