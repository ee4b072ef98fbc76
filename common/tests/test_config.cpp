// Saved configuration store: file names, setting files and the messages it
// sends to the NVM device (caught by a test endpoint registered as "NVM").
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "common/config/ZolSaveConfig.h"
#include "osal/osal.h"

namespace {

using Cfg = CZolSaveConfig;

// Reads in binary so that the \r\n line ends compare exactly. A file that can't be opened reads as
// "", the same as an empty one.
std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Replaces what the file held before. It makes no folders and reports no failure, so the folder
// has to exist before the call.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// A store over a private root, without a bus.
class ConfigFiles : public ::testing::Test {
protected:
    // The system log goes under the private root before the store is initialised, so the log
    // checks see the lines of the running test and not those of an earlier one.
    void SetUp() override {
        root_ = zoltest::MakeTempRoot();
        ASSERT_FALSE(root_.empty());
        setenv("ZOL_SYSLOG_FILE", (root_ + "/syslog.txt").c_str(), 1);
        setenv("ZOL_SYSLOG_LEVEL", "7", 1);
        comm_ = std::make_unique<CComm>("TDEV", 0);
        ASSERT_EQ(0, cfg_.Initialize(root_.c_str(), "TDEV", comm_.get()));
    }
    void TearDown() override { zoltest::RemoveTree(root_); }

    std::string root_;
    // Declared before cfg_, which is given the raw pointer: members go in reverse order, so the
    // endpoint outlives the store.
    std::unique_ptr<CComm> comm_;
    Cfg cfg_;
};

// Types 1 and 3 build root/dest/dispose.ext and ignore the name; the other valid types build
// root/dest/dispose_name.ext and refuse a missing name. Type 5 with COM1, COM1 and INTERFACEMODE
// gives /COM1/COM1_INTERFACEMODE.LastOne.
TEST_F(ConfigFiles, FileNames) {
    struct Case {
        // Plain ints, cast to the enums at the call, so that the table can also hold values
        // outside them, such as type 6, type -1 or format 2.
        int type, format;
        const char* dispose;
        const char* dest;
        const char* name;
        // 1 stands for a type or format out of range, 2 for a missing or unusable name. Where both
        // are refused the caller can still tell them apart.
        int rc;
        const char* path;  // under the root
    } cases[] = {
        {1, 0, "COM1", "ZOLMain", nullptr, 0, "/ZOLMain/COM1.log"},
        {3, 1, "COM2", "ZOLMain", "ignored", 0, "/ZOLMain/COM2.abbrlog"},
        {5, 0, "COM1", "COM1", "INTERFACEMODE", 0, "/COM1/COM1_INTERFACEMODE.LastOne"},
        {0, 0, "ZOLMain", "ZOLMain", "MODE", 0, "/ZOLMain/ZOLMain_MODE.cmd"},
        {2, 1, "COM1", "COM1", "997", 0, "/COM1/COM1_997.config"},
        {4, 0, "ZOLMain", "ZOLMain", "UNDULATION", 0, "/ZOLMain/ZOLMain_UNDULATION.sequence"},
        {0, 0, "ZOLMain", "ZOLMain", nullptr, 2, nullptr},  // the second form needs a name
        {6, 0, "ZOLMain", "ZOLMain", "X", 1, nullptr},
        {-1, 0, "ZOLMain", "ZOLMain", "X", 1, nullptr},
        {0, 2, "ZOLMain", "ZOLMain", "X", 1, nullptr},
        {0, 0, "ZOLMain", nullptr, "X", 2, nullptr},
        // Names that would leave the device folder are refused.
        {0, 0, "ZOLMain", "..", "X", 2, nullptr},
        {0, 0, "ZOLMain", "ZOLMain", "../../etc/x", 2, nullptr},
        {1, 0, "a/b", "ZOLMain", nullptr, 2, nullptr},
        {0, 0, "ZOLMain", "ZOLMain", "", 2, nullptr},
    };
    for (const auto& c : cases) {
        char out[kSavePathMax] = "unchanged";
        int rc = cfg_.CreateFormatStr(c.dispose, c.dest, static_cast<Cfg::ESaveType_t>(c.type),
                                      static_cast<Cfg::ESaveFormat_t>(c.format), out, c.name);
        EXPECT_EQ(c.rc, rc) << c.type << " " << (c.name ? c.name : "(null)");
        // Refused cases have no path, and their buffer is not compared.
        if (c.path) {
            EXPECT_EQ(root_ + c.path, std::string(out));
        }
    }
    // The output buffer itself may not be null either; this counts as a bad argument, hence 2.
    EXPECT_EQ(2, cfg_.CreateFormatStr("ZOLMain", "ZOLMain", Cfg::ESaveType_Cmd, Cfg::ESaveFormat_0, nullptr, "X"));
    // A file name that does not fit is refused, never cut.
    std::string longName(kSavePathMax, 'N');
    // The name alone is as long as the whole buffer, so it can't fit whatever the length of the
    // root.
    char out[kSavePathMax];
    EXPECT_EQ(2, cfg_.CreateFormatStr("ZOLMain", "ZOLMain", Cfg::ESaveType_Cmd, Cfg::ESaveFormat_0, out,
                                      longName.c_str()));
    // Before Initialize there is no root to build on, so arguments that are otherwise good give 1.
    Cfg fresh;
    EXPECT_EQ(1, fresh.CreateFormatStr("ZOLMain", "ZOLMain", Cfg::ESaveType_Cmd, Cfg::ESaveFormat_0, out, "X"));
}

// The limits are checked from both sides: a root of 127 characters and a device name of 31 are
// taken, 128 and 32 are refused with 2.
TEST_F(ConfigFiles, InitializeRefusesWhatDoesNotFit) {
    Cfg c;
    CComm comm("X", 0);
    EXPECT_EQ(2, c.Initialize(nullptr, "TDEV", &comm));
    EXPECT_EQ(2, c.Initialize(root_.c_str(), nullptr, &comm));
    EXPECT_EQ(2, c.Initialize(root_.c_str(), "TDEV", nullptr));
    std::string root127 = "/" + std::string(126, 'r');
    // The same object was refused three times above and can still be initialised: a failed call
    // doesn't spoil it.
    EXPECT_EQ(0, c.Initialize(root127.c_str(), "TDEV", &comm));
    std::string root128 = "/" + std::string(127, 'r');
    EXPECT_EQ(2, Cfg().Initialize(root128.c_str(), "TDEV", &comm));
    // Exactly one line, so the accepted root of 127 characters must not log it, nor the calls
    // refused for a null argument.
    EXPECT_EQ(1, zoltest::SysLogCount("run-time root of 128 characters is too long"));
    EXPECT_EQ(2, Cfg().Initialize(root_.c_str(), std::string(32, 'D').c_str(), &comm));
    EXPECT_EQ(0, Cfg().Initialize(root_.c_str(), std::string(31, 'D').c_str(), &comm));
    // The device name becomes a folder under the root, so one holding path parts is refused like
    // the names in CreateFormatStr.
    EXPECT_EQ(2, Cfg().Initialize(root_.c_str(), "../TDEV", &comm));
}

TEST_F(ConfigFiles, DisposeWritesAndClears) {
    // Dispose doesn't create the destination folder, as the NOFOLDER case below shows, so it is
    // made here first.
    ASSERT_EQ(0, vl_CreateDir((root_ + "/TDEV").c_str(), '/'));
    const char text[] = "MODE ROVER\r\n";
    // The length is 12, the characters of the text without its closing zero: ten for "MODE ROVER"
    // and two for the line end.
    EXPECT_EQ(0, cfg_.Dispose(text, 12, "TDEV", "TDEV", Cfg::ESaveType_Cmd, Cfg::ESaveFormat_0, "MODE"));
    EXPECT_EQ("MODE ROVER\r\n", ReadText(root_ + "/TDEV/TDEV_MODE.cmd"));
    // Each call replaces the file of a .cmd setting instead of adding to it, so one blank leaves
    // just that blank.
    EXPECT_EQ(0, cfg_.Dispose(" ", 1, "TDEV", "TDEV", Cfg::ESaveType_Cmd, Cfg::ESaveFormat_0, "MODE"));
    EXPECT_EQ(" ", ReadText(root_ + "/TDEV/TDEV_MODE.cmd"));
    // Length 0 is valid and empties the file, which is how a setting is cleared; a null text or a
    // negative length is refused below.
    EXPECT_EQ(0, cfg_.Dispose("", 0, "TDEV", "TDEV", Cfg::ESaveType_Cmd, Cfg::ESaveFormat_0, "MODE"));
    EXPECT_EQ("", ReadText(root_ + "/TDEV/TDEV_MODE.cmd"));
    EXPECT_EQ(2, cfg_.Dispose(nullptr, 3, "TDEV", "TDEV", Cfg::ESaveType_Cmd, Cfg::ESaveFormat_0, "MODE"));
    EXPECT_EQ(2, cfg_.Dispose("abc", -1, "TDEV", "TDEV", Cfg::ESaveType_Cmd, Cfg::ESaveFormat_0, "MODE"));

    // CreateFormatStr answers 2 for the missing name, but Dispose reports 1 for it, the same as
    // for a file that can't be opened.
    EXPECT_EQ(1, cfg_.Dispose("x", 1, "TDEV", "TDEV", Cfg::ESaveType_Cmd, Cfg::ESaveFormat_0, nullptr));
    EXPECT_TRUE(zoltest::SysLogHas("szDisposeDev = TDEV, szDestDev = TDEV,iCmdorLog = 0, szCmdName = (null) ", 3));
    // No folder for that destination: the open fails.
    EXPECT_EQ(1, cfg_.Dispose("x", 1, "TDEV", "NOFOLDER", Cfg::ESaveType_Cmd, Cfg::ESaveFormat_0, "A"));
    EXPECT_TRUE(zoltest::SysLogHas("Open file = " + root_ + "/NOFOLDER/TDEV_A.cmd error ", 3));
}

// ---- messages to the NVM device --------------------------------------------
// What a device's process before left under the root goes at its start: its
// setting files and its log lines in the other folders; other devices'
// files stay.
TEST_F(ConfigFiles, ClearWrittenRemovesOnlyWhatTheDeviceWrote) {
    for (const char* dir : {"/TDEV", "/COM1", "/COM2"}) ASSERT_EQ(0, vl_CreateDir((root_ + dir).c_str(), '/'));
    // In the device's own folder its prefixed setting files go; in the other folders only the log
    // files named after it do.
    const char* const gone[] = {"/TDEV/TDEV_UNDULATION.sequence", "/TDEV/TDEV_MODE.cmd", "/TDEV/TDEV_997.config",
                                "/TDEV/TDEV_X.LastOne", "/COM1/TDEV.log", "/COM2/TDEV.log", "/COM2/TDEV.abbrlog"};
    // notes.txt shows that lying in the device's own folder is not enough to be removed, and
    // OTHER.log that a log of another device stays.
    const char* const kept[] = {"/COM1/COM1_INTERFACEMODE.LastOne", "/COM1/OTHER.log", "/COM2/COM2_PASSBY.LastOne",
                                "/logcount.conf", "/TDEV/notes.txt"};
    for (const char* f : gone) WriteText(root_ + f, "x\r\n");
    for (const char* f : kept) WriteText(root_ + f, "x\r\n");
    // The result is the number of files removed, one for each entry of gone. A second run finds
    // nothing and gives 0, while a store without Initialize gives -1.
    EXPECT_EQ(7, cfg_.ClearWritten());
    for (const char* f : gone) EXPECT_NE(0, access((root_ + f).c_str(), F_OK)) << f;
    for (const char* f : kept) EXPECT_EQ(0, access((root_ + f).c_str(), F_OK)) << f;
    EXPECT_EQ(0, cfg_.ClearWritten());
    EXPECT_EQ(-1, Cfg().ClearWritten());
}


// One received message taken apart: text is what follows the header, and size is the whole length
// received, header included.
struct NvmMsg {
    StNvmMsgHeader_t head;
    std::string text;
    unsigned long size;
};

class ConfigBus : public ::testing::Test {
protected:
    // The bus has to run before an endpoint can register, and "NVM" registers before the store
    // could send to it. Only then is the store bound to the "TDEV" endpoint.
    void SetUp() override {
        ASSERT_TRUE(bus_.Start());
        nvm_ = std::make_unique<CComm>("NVM", 0);
        ASSERT_EQ(0, nvm_->Register());
        dev_ = std::make_unique<CComm>("TDEV", 0);
        ASSERT_EQ(0, dev_->Register());
        ASSERT_EQ(0, cfg_.Initialize(bus_.Root().c_str(), "TDEV", dev_.get()));
    }

    // Next message that reached "NVM"; false after the time-out.
    bool Next(NvmMsg* m, unsigned int timeoutMs = 2000) {
        // Large enough for the 65445-character list used below plus its 92-byte header, 65537
        // bytes, so a list sent by mistake would still arrive here and fail the test.
        std::vector<char> buf(70000);
        for (;;) {
            // Receive takes the room in len and leaves the received length there, so it is set
            // again on each pass.
            unsigned long len = buf.size();
            ECommType_t type = ECommType_None;
            if (nvm_->Receive(timeoutMs, buf.data(), &len, &type, ECommType_None) != 0) return false;
            // Other message types are passed over. Each pass waits the full time-out again, so the
            // total wait can be longer than timeoutMs.
            if (type != ECommType_Data) continue;
            // A message too short for its header also gives false, not only a time-out.
            if (len < sizeof(StNvmMsgHeader_t)) return false;
            memcpy(&m->head, buf.data(), sizeof m->head);
            m->text.assign(buf.data() + sizeof m->head, len - sizeof m->head);
            m->size = len;
            return true;
        }
    }

    void ExpectHeader(const NvmMsg& m, uint32_t kind, uint32_t saveType, size_t textLen) {
        EXPECT_EQ(kind, m.head.stBuf.uiType);
        // The size field counts the header's 92 bytes as well as the text: a list of 25 characters
        // gives 117.
        EXPECT_EQ(92 + textLen, m.head.stBuf.uiSize);
        EXPECT_EQ(92 + textLen, m.size);
        EXPECT_EQ(0u, m.head.stBuf.uiReserved0);
        EXPECT_EQ(0u, m.head.stBuf.uiReserved1);
        EXPECT_EQ(saveType, m.head.uiSaveType);
        EXPECT_STREQ("TDEV", m.head.szDevName);
        EXPECT_EQ(textLen, m.head.uiTextLen);
        EXPECT_EQ(textLen, m.text.size());
    }

    std::string Folder() const { return bus_.Root() + "/TDEV"; }

    // Declared first so that it is destroyed last, after the store and both endpoints that use it.
    zoltest::TestBus bus_;
    std::unique_ptr<CComm> nvm_, dev_;
    Cfg cfg_;
};

// Three command ids have a save type of their own, 1004 giving 1054, for example; the others, 0
// included, are sent as type 0. A load request is a bare header of kind 5.
TEST_F(ConfigBus, LoadRequestsCarryTheSaveTypeOfTheCommand) {
    struct Case {
        unsigned id;
        uint32_t type;
    } cases[] = {{1004, 1054}, {997, 1055}, {20021, 1057}, {19, 0}, {0, 0}, {12345, 0}};
    for (const auto& c : cases) {
        ASSERT_EQ(0, cfg_.LoadCmdfromNVM(c.id));
        NvmMsg m;
        ASSERT_TRUE(Next(&m)) << c.id;
        ExpectHeader(m, 5, c.type, 0);
        EXPECT_TRUE(zoltest::SysLogHas("LoadCmdfromNVM: dev = TDEV, uiCmdID = " + std::to_string(c.id) +
                                           ", ulSaveType=" + std::to_string(c.type) + "",
                                       6));
    }
}

TEST_F(ConfigBus, StartCreatesTheFolderAndAsksInOrder) {
    Cfg notInitialised;
    EXPECT_EQ(1, notInitialised.Start(1, nullptr, 0));
    unsigned ids[] = {1004, 19};
    // A first argument of 1 makes Start ask for type 0 first and then once for each id in the
    // order given. Here that is 0, 1054 for id 1004, and 0 again because id 19 has no type of its
    // own.
    ASSERT_EQ(0, cfg_.Start(1, ids, 2));
    struct stat st;
    EXPECT_EQ(0, stat(Folder().c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    for (uint32_t type : {0u, 1054u, 0u}) {
        NvmMsg m;
        ASSERT_TRUE(Next(&m));
        ExpectHeader(m, 5, type, 0);
    }
    NvmMsg extra;
    // The short wait shows that no fourth request follows.
    EXPECT_FALSE(Next(&extra, 200));
    // The folder exists by now, and Start must still succeed.
    ASSERT_EQ(0, cfg_.Start(0, nullptr, 0));  // nothing asked
    EXPECT_FALSE(Next(&extra, 200));
}

// The list joins the .sequence, .cmd, .log and .LastOne files in that order, by name within a
// group: FIX comes before MODE although it was written later. The .config files stay out of the
// list and follow as one message each.
TEST_F(ConfigBus, SaveSendsTheGroupsInOrderThenTheConfigRecords) {
    ASSERT_EQ(0, vl_CreateDir(Folder().c_str(), '/'));
    WriteText(Folder() + "/TDEV_UNDULATION.sequence", "UNDULATION USER 12.5\r\n");
    WriteText(Folder() + "/TDEV_MODE.cmd", "MODE ROVER\r\n");
    WriteText(Folder() + "/TDEV_FIX.cmd", "FIX NONE\r\n");
    WriteText(Folder() + "/COM1.log", "LOG COM1 BESTPOSA ONTIME 1\r\n");
    WriteText(Folder() + "/TDEV_INTERFACEMODE.LastOne", "INTERFACEMODE COM1 AUTOMATIC AUTOMATIC ON\r\n");
    WriteText(Folder() + "/TDEV_1004.config", "CONFIG ONE\r\n");
    WriteText(Folder() + "/TDEV_19.config", "CONFIG TWO\r\n");
    ASSERT_EQ(0, cfg_.Save());
    NvmMsg m;
    ASSERT_TRUE(Next(&m));
    const std::string list =
        "UNDULATION USER 12.5\r\n"
        "FIX NONE\r\nMODE ROVER\r\n"
        "LOG COM1 BESTPOSA ONTIME 1\r\n"
        "INTERFACEMODE COM1 AUTOMATIC AUTOMATIC ON\r\n";
    ExpectHeader(m, 6, 0, list.size());
    EXPECT_EQ(list, m.text);
    std::vector<std::pair<uint32_t, std::string>> records;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Next(&m));
        EXPECT_EQ(6u, m.head.stBuf.uiType);
        records.emplace_back(m.head.uiSaveType, m.text);
    }
    // The names sort as text, not as numbers, so 1004 comes before 19. The save type comes from
    // the id in the file name, by the same table as for the load requests.
    EXPECT_EQ(1054u, records[0].first);  // name order: TDEV_1004 before TDEV_19
    EXPECT_EQ("CONFIG ONE\r\n", records[0].second);
    EXPECT_EQ(0u, records[1].first);
    EXPECT_EQ("CONFIG TWO\r\n", records[1].second);
}

// A group without files is empty text: the other groups are still saved.
TEST_F(ConfigBus, SaveKeepsTheOtherGroupsWhenOneIsEmpty) {
    ASSERT_EQ(0, vl_CreateDir(Folder().c_str(), '/'));
    WriteText(Folder() + "/COM1.log", "LOG COM1 GPGGA ONTIME 1\r\n");
    ASSERT_EQ(0, cfg_.Save());
    NvmMsg m;
    ASSERT_TRUE(Next(&m));
    ExpectHeader(m, 6, 0, 25);
    EXPECT_EQ("LOG COM1 GPGGA ONTIME 1\r\n", m.text);
    // Without .config files the list is the only message.
    EXPECT_FALSE(Next(&m, 200));
}

TEST_F(ConfigBus, SaveOfATooLongListSendsNothing) {
    ASSERT_EQ(0, vl_CreateDir(Folder().c_str(), '/'));
    WriteText(Folder() + "/TDEV_BIG.cmd", std::string(65445, 'x'));
    // Too long a list fails as a whole with -1; no shortened list is sent.
    EXPECT_EQ(-1, cfg_.Save());
    EXPECT_TRUE(zoltest::SysLogHas("Get Config File Error", 3));
    NvmMsg m;
    EXPECT_FALSE(Next(&m, 300));
    // The largest list one message carries still goes.
    WriteText(Folder() + "/TDEV_BIG.cmd", std::string(kNvmMsgMaxSize - 92, 'y'));
    // The text may fill what the 92-byte header leaves of kNvmMsgMaxSize; one character more, as
    // written below, is refused again.
    EXPECT_EQ(0, cfg_.Save());
    ASSERT_TRUE(Next(&m));
    EXPECT_EQ(kNvmMsgMaxSize - 92, m.text.size());
    WriteText(Folder() + "/TDEV_BIG.cmd", std::string(kNvmMsgMaxSize - 91, 'z'));
    EXPECT_EQ(-1, cfg_.Save());
    EXPECT_FALSE(Next(&m, 300));
}

TEST_F(ConfigBus, SaveWithoutFolderFails) {
    // Save doesn't create the folder, as Start does. A missing one gives 1, apart from the -1 for
    // a list that is too long.
    EXPECT_EQ(1, cfg_.Save());
    EXPECT_TRUE(zoltest::SysLogHas("CZolSaveConfig::Save(): cmd return error!", 3));
    NvmMsg m;
    EXPECT_FALSE(Next(&m, 300));
}

// Here the bus runs but nobody registers as "NVM", so the send itself fails. Start passes this on
// as its own error 1, even with no ids to ask for.
TEST(ConfigNoNvm, LoadWithoutNvmDeviceFails) {
    zoltest::TestBus bus;
    ASSERT_TRUE(bus.Start());
    CComm dev("TDEV", 0);
    ASSERT_EQ(0, dev.Register());
    Cfg cfg;
    ASSERT_EQ(0, cfg.Initialize(bus.Root().c_str(), "TDEV", &dev));
    EXPECT_EQ(-1, cfg.LoadCmdfromNVM(0));
    EXPECT_TRUE(zoltest::SysLogHas("Send Error in LoadCmdfromNVM", 3));
    EXPECT_EQ(1, cfg.Start(1, nullptr, 0));
}

}  // namespace
