// zolnvm on a private bus: saves from a device's store, answers to load
// requests, restarts, and malformed requests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/zolnvm/NvmDevice.h"
#include "devices/testsupport/ReceiverHarness.h"
#include "devices/testsupport/ZolTestSupport.h"
#include "common/bus/Comm.h"
#include "common/config/ZolSaveConfig.h"
#include "common/device/ZolMsg.h"
#include "common/util/ByteOrder.h"
#include "osal/osal.h"

namespace {

using Cfg = CZolSaveConfig;

struct Received {
    uint32_t kind;
    std::string from;
    std::string body;
};

class NvmTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.Start());
        dev_ = std::make_unique<CComm>("TDEV", 0);
        ASSERT_EQ(0, dev_->Register());
        ASSERT_EQ(0, cfg_.Initialize(bus_.Root().c_str(), "TDEV", dev_.get()));
        StartNvm();
    }

    std::string TextDir() const { return bus_.Root() + "/nvm/texts"; }

    // Port of a device in the table the test device holds, 0 when absent.
    uint32_t PortOf(const char* name) {
        int i = Comm_SearchNameIdx(&dev_->GetHandle()->stDevTable, name);
        return i < 0 ? 0 : dev_->GetHandle()->stDevTable.astDev[i].uiPort;
    }

    // Starts zolnvm and waits until the test device's table holds its new
    // port.
    void StartNvm() {
        uint32_t before = PortOf("NVM");
        nvm_ = std::make_unique<zoltest::Process>(std::vector<std::string>{"zolnvm"});
        ASSERT_TRUE(nvm_->Started());
        for (int i = 0; i < 1500; ++i) {
            uint32_t now = PortOf("NVM");
            if (now != 0 && now != before) return;
            Received r;
            Next(&r, 20);
        }
        FAIL() << "zolnvm did not register";
    }

    void StopNvm() {
        ASSERT_EQ(0, nvm_->Stop());
        nvm_.reset();
    }

    // Next application message to the test device.
    // The next data message within the time-out; the bus's own control
    // messages, which may come at any time, are passed over.
    bool Next(Received* r, unsigned int timeoutMs = 10000, CComm* at = nullptr) {
        CComm* dev = at != nullptr ? at : dev_.get();
        std::vector<char> buf(70000);
        const long long end = zoltest::MonotonicMs() + timeoutMs;
        unsigned long len = 0;
        ECommType_t type = ECommType_None;
        for (;;) {
            const long long left = end - zoltest::MonotonicMs();
            if (left <= 0) return false;
            len = buf.size();
            type = ECommType_None;
            if (dev->Receive(static_cast<unsigned int>(left), buf.data(), &len, &type, ECommType_None) != 0) return false;
            if (type == ECommType_Data && len >= sizeof(StBuf_t)) break;
        }
        StBuf_t head;
        memcpy(&head, buf.data(), sizeof head);
        r->kind = head.uiType;
        r->from = head.szDevName;
        r->body.assign(buf.data() + sizeof head, len - sizeof head);
        return true;
    }

    // Command texts received up to the "configuration loaded" message.
    std::vector<std::string> LoadedCommands(CComm* at = nullptr) {
        std::vector<std::string> lines;
        Received r;
        while (Next(&r, 10000, at)) {
            if (r.kind == ECommDataTyp_CONFIG_LOADED) return lines;
            EXPECT_EQ(static_cast<uint32_t>(ECommDataTyp_USRSTR), r.kind);
            EXPECT_EQ("NVM", r.from);
            lines.push_back(r.body);
        }
        ADD_FAILURE() << "no configuration-loaded message";
        return lines;
    }

    void Dispose(const char* text, const char* dispose, Cfg::ESaveType_t type, const char* name) {
        ASSERT_EQ(0, cfg_.Dispose(text, static_cast<int>(strlen(text)), dispose, "TDEV", type, Cfg::ESaveFormat_0,
                                  name));
    }

    void SaveAndWait() {
        int before = zoltest::SysLogCount("NVM: saved ");
        ASSERT_EQ(0, cfg_.Save());
        ASSERT_TRUE(zoltest::WaitSysLogCount("NVM: saved ", before + 1, 30000));
    }

    // Sends raw bytes as an application message from the test device to NVM.
    void SendRaw(const std::vector<char>& bytes) {
        ASSERT_EQ(0, dev_->Send("NVM", ECommType_Data, bytes.data(), bytes.size()));
    }

    std::vector<char> LoadRequest(const char* device, uint32_t saveType, uint32_t size = 92, uint32_t textLen = 0) {
        StNvmMsgHeader_t h{};
        h.stBuf.uiSize = size;
        h.stBuf.uiType = ECommDataTyp_NVM_LOAD;
        strncpy(h.stBuf.szDevName, "TDEV", sizeof h.stBuf.szDevName - 1);
        h.uiSaveType = saveType;
        strncpy(h.szDevName, device, sizeof h.szDevName - 1);
        h.uiTextLen = textLen;
        std::vector<char> out(sizeof h);
        memcpy(out.data(), &h, sizeof h);
        return out;
    }

    zoltest::TestBus bus_;
    std::unique_ptr<CComm> dev_;
    std::unique_ptr<zoltest::Process> nvm_;
    Cfg cfg_;
};

TEST_F(NvmTest, SavedCommandsComeBackAfterARestart) {
    ASSERT_EQ(0, cfg_.Start(0, nullptr, 0));
    Dispose("UNDULATION USER 12.5\r\n", "TDEV", Cfg::ESaveType_Sequence, "UNDULATION");
    Dispose("MODE ROVER\r\n", "TDEV", Cfg::ESaveType_Cmd, "MODE");
    Dispose(" ", "TDEV", Cfg::ESaveType_Cmd, "HEADING");  // a cleared setting
    Dispose("LOG COM1 BESTPOSA ONTIME 1\r\nLOG COM1 GPGGA ONTIME 5\r\n", "COM1", Cfg::ESaveType_Log, nullptr);
    Dispose("INTERFACEMODE COM1 AUTOMATIC AUTOMATIC ON\r\n", "TDEV", Cfg::ESaveType_LastOne, "INTERFACEMODE");
    SaveAndWait();

    StopNvm();
    std::ifstream kept(TextDir() + "/TDEV.0");
    ASSERT_TRUE(kept.good()) << "nothing kept in " << TextDir();
    struct stat st{};
    ASSERT_EQ(0, stat((TextDir() + "/TDEV.0").c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & 077u) << "saved texts are the owner's only";
    StartNvm();

    ASSERT_EQ(0, cfg_.Start(1, nullptr, 0));
    const std::vector<std::string> expected = {"UNDULATION USER 12.5", "MODE ROVER", "LOG COM1 BESTPOSA ONTIME 1",
                                               "LOG COM1 GPGGA ONTIME 5",
                                               "INTERFACEMODE COM1 AUTOMATIC AUTOMATIC ON"};
    EXPECT_EQ(expected, LoadedCommands());

    // A second save replaces what was kept.
    Dispose("MODE BASE 5\r\n", "TDEV", Cfg::ESaveType_Cmd, "MODE");
    SaveAndWait();
    ASSERT_EQ(0, cfg_.LoadCmdfromNVM(0));
    EXPECT_EQ((std::vector<std::string>{"UNDULATION USER 12.5", "MODE BASE 5", "LOG COM1 BESTPOSA ONTIME 1",
                                        "LOG COM1 GPGGA ONTIME 5", "INTERFACEMODE COM1 AUTOMATIC AUTOMATIC ON"}),
              LoadedCommands());
}

TEST_F(NvmTest, TextsAreKeptPerSaveType) {
    ASSERT_EQ(0, cfg_.Start(0, nullptr, 0));
    Dispose("MODE ROVER\r\n", "TDEV", Cfg::ESaveType_Cmd, "MODE");
    Dispose("SPECIAL ONE\r\n", "TDEV", Cfg::ESaveType_Config, "1004");
    SaveAndWait();
    zoltest::WaitSysLogCount("NVM: saved ", 2, 30000);

    ASSERT_EQ(0, cfg_.LoadCmdfromNVM(1004));  // save type 1054: only its text, no "loaded" message
    Received r;
    ASSERT_TRUE(Next(&r));
    EXPECT_EQ(static_cast<uint32_t>(ECommDataTyp_USRSTR), r.kind);
    EXPECT_EQ("SPECIAL ONE", r.body);
    EXPECT_FALSE(Next(&r, 300));

    ASSERT_EQ(0, cfg_.LoadCmdfromNVM(0));
    EXPECT_EQ((std::vector<std::string>{"MODE ROVER"}), LoadedCommands());
}

TEST_F(NvmTest, UnknownDeviceGetsOnlyTheLoadedMessage) {
    ASSERT_EQ(0, cfg_.LoadCmdfromNVM(0));
    EXPECT_TRUE(LoadedCommands().empty());
}

TEST_F(NvmTest, MalformedRequestsAreDroppedAndTheDeviceGoesOn) {
    SendRaw(LoadRequest("TDEV", 0, 93));  // says 93 bytes, 92 arrive
    SendRaw(LoadRequest("TDEV", 0, 92, 5));  // text length without text
    SendRaw(LoadRequest("../TDEV", 0));      // a name that would leave the folder
    SendRaw(LoadRequest("", 0));
    SendRaw(std::vector<char>(20, 'x'));      // shorter than a header
    std::vector<char> save = LoadRequest("TDEV", 0);
    StNvmMsgHeader_t h;
    memcpy(&h, save.data(), sizeof h);
    h.stBuf.uiType = ECommDataTyp_NVM_SAVE;
    h.stBuf.uiSize = 92 + 4;
    h.uiTextLen = 40;  // more than the 4 bytes that follow
    memcpy(save.data(), &h, sizeof h);
    save.resize(save.size() + 4);
    memcpy(save.data() + save.size() - 4, "ABCD", 4);
    SendRaw(save);

    Received r;
    EXPECT_FALSE(Next(&r, 400));  // nothing answered
    // Each drop is waited for (a loaded machine may take seconds); the
    // time-outs only bound a failure.
    EXPECT_TRUE(zoltest::WaitSysLog("NVM: message says 93 bytes but 92 arrived, dropped; 1 such since the last line", 3, 30000));
    EXPECT_TRUE(zoltest::WaitSysLog("NVM: text length 5 does not match the 0 bytes received, dropped", 3, 30000));
    zoltest::WaitSysLogCount("NVM: device name refused, dropped", 2, 30000);
    EXPECT_EQ(2, zoltest::SysLogCount("NVM: device name refused, dropped"));
    EXPECT_TRUE(zoltest::WaitSysLog("NVM: message of 20 bytes is shorter than its header, dropped; 1 such since the last line", 3, 30000));
    EXPECT_TRUE(zoltest::WaitSysLog("NVM: text length 40 does not match the 4 bytes received, dropped", 3, 30000));
    EXPECT_EQ(0, zoltest::SysLogCount("NVM: saved "));

    // Still answering.
    ASSERT_EQ(0, cfg_.LoadCmdfromNVM(0));
    EXPECT_TRUE(LoadedCommands().empty());
    EXPECT_EQ(-1, nvm_->Wait(0));
}

// The port that asks for a save sets the time by which it still waits for
// the answer: a store that takes the save up later (it was stopped, say)
// drops it and says so, and the saved settings stay as they were.
TEST_F(NvmTest, SaveTakenUpPastItsDeadlineIsDroppedAndAnsweredSo) {
    ASSERT_EQ(0, cfg_.Start(0, nullptr, 0));
    Dispose("MODE ROVER\r\n", "TDEV", Cfg::ESaveType_Cmd, "MODE");
    SaveAndWait();
    Dispose("MODE BASE 5\r\n", "TDEV", Cfg::ESaveType_Cmd, "MODE");
    struct Case {
        const char* what;
        int64_t deadlineFromNowMs;
        const char* answer;
        const char* kept;
    } cases[] = {
        {"past its deadline", -1, "FAILED NVM was held up ", "MODE ROVER"},
        {"in time", 60000, "OK", "MODE BASE 5"},
    };
    for (const Case& c : cases) {
        std::vector<char> begin(sizeof(StBuf_t) + 32 + 8, 0);
        StBuf_t head{};
        head.uiSize = static_cast<uint32_t>(begin.size());
        head.uiType = ECommDataTyp_SAVE_BEGIN;
        strcpy(head.szDevName, "TDEV");
        memcpy(begin.data(), &head, sizeof head);
        strcpy(begin.data() + sizeof head, "TDEV");
        StoreLe<uint64_t>(begin.data() + sizeof head + 32,
                          static_cast<uint64_t>(static_cast<int64_t>(vl_GetSysTime()) + c.deadlineFromNowMs));
        SendRaw(begin);
        ASSERT_EQ(0, cfg_.Save());
        Received r;
        do {
            ASSERT_TRUE(Next(&r, 30000)) << c.what << ": no answer to the save";
        } while (r.kind != ECommDataTyp_SAVE_RESULT);
        EXPECT_EQ(0u, r.body.rfind(c.answer, 0)) << c.what << ": " << r.body;
        if (c.deadlineFromNowMs < 0) {
            EXPECT_NE(std::string::npos, r.body.find("the saved settings are as before")) << r.body;
        }
        ASSERT_EQ(0, cfg_.LoadCmdfromNVM(0));
        EXPECT_EQ(std::vector<std::string>{c.kept}, LoadedCommands()) << c.what;
    }
}

// A save counts and names each text once, however often its device sent it
// in that save (a port hears the request on each of its endpoints and sends
// its texts twice): the last write of a text is what the save holds.
TEST_F(NvmTest, ASaveCountsAndNamesEachTextOnce) {
    auto message = [](uint32_t kind, const std::string& body) {
        StBuf_t head{};
        head.uiSize = static_cast<uint32_t>(sizeof head + body.size());
        head.uiType = kind;
        strcpy(head.szDevName, "TDEV");
        std::string m(reinterpret_cast<const char*>(&head), sizeof head);
        return m + body;
    };
    auto text = [&](const char* device) {
        StNvmMsgHeader_t h{};
        h.uiSaveType = 0;
        strncpy(h.szDevName, device, sizeof h.szDevName - 1);
        const std::string line = "MODE ROVER\r\n";
        h.uiTextLen = static_cast<uint32_t>(line.size());
        std::string m = message(ECommDataTyp_NVM_SAVE, std::string(reinterpret_cast<const char*>(&h) + sizeof(StBuf_t),
                                                                   sizeof h - sizeof(StBuf_t)) + line);
        return m;
    };
    const struct {
        const char* what;
        std::vector<std::string> unwritable;  // texts whose place aside is taken by a folder, as a full disk fails them
        const char* answer;
        const char* said;
    } cases[] = {
        {"a full disk", {"COM1.0", "COM2.0"},
         "FAILED COM1 type 0, COM2 type 0; nothing was saved, the saved settings are as before",
         "NVM: save for TDEV: 3 text(s), FAILED COM1 type 0, COM2 type 0; nothing was saved"},
        {"room for all", {}, "OK", "NVM: save for TDEV: 3 text(s), OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = zoltest::MakeTempRoot() + "/texts";
        zolnvm::NvmStore store(dir);
        ASSERT_TRUE(store.Prepare());
        for (const std::string& name : c.unwritable) ASSERT_EQ(0, mkdir((dir + "/.save/" + name).c_str(), 0700));
        zolnvm::NvmDevice nvm(dev_.get(), &store);
        const std::string begin = message(ECommDataTyp_SAVE_BEGIN, std::string("TDEV") + std::string(28, '\0'));
        nvm.Handle(begin.data(), begin.size());
        for (const char* device : {"ZOLMain", "COM1", "COM2", "COM1", "COM2"}) {
            const std::string m = text(device);
            nvm.Handle(m.data(), m.size());
        }
        const int before = zoltest::SysLogCount(c.said);
        nvm.Tick(vl_GetSysTime() + zolnvm::kSaveLimitMs);
        Received r;
        do {
            ASSERT_TRUE(Next(&r, 30000)) << "no answer to the save";
        } while (r.kind != ECommDataTyp_SAVE_RESULT);
        EXPECT_EQ(c.answer, r.body);
        EXPECT_EQ(before + 1, zoltest::SysLogCount(c.said));
        zoltest::RemoveTree(dir.substr(0, dir.rfind('/')));
    }
}

TEST_F(NvmTest, FactoryResetDropsTheSavedTexts) {
    ASSERT_EQ(0, cfg_.Start(0, nullptr, 0));
    Dispose("MODE ROVER\r\n", "TDEV", Cfg::ESaveType_Cmd, "MODE");
    SaveAndWait();
    // A FRESET command record: StBuf_t, then total length and command 20.
    std::vector<char> msg(sizeof(StBuf_t) + 1360, 0);
    StBuf_t head{};
    head.uiSize = static_cast<uint32_t>(msg.size());
    head.uiType = ECommDataTyp_USRCMD;
    strcpy(head.szDevName, "ZOLMain");
    memcpy(msg.data(), &head, sizeof head);
    uint32_t record[2] = {1360, 20};
    memcpy(msg.data() + sizeof head, record, sizeof record);
    SendRaw(msg);
    ASSERT_TRUE(zoltest::WaitSysLog("NVM: FRESET, 1 saved texts dropped", 5, 30000));
    ASSERT_EQ(0, cfg_.LoadCmdfromNVM(0));
    EXPECT_TRUE(LoadedCommands().empty());
}

}  // namespace

// ---- one save, all or nothing ----------------------------------------------------------

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A store stopped at each point of a save (the hook throws where a power
// cut would stop it): a store started again over the same folder holds the
// old save or the new one whole, clears the side files of unfinished
// writes, and names the port that asked.
TEST(NvmStoreSave, AStopAnywhereLeavesOneSaveOrTheOtherWhole) {
    struct Stopped {};
    struct Case {
        const char* point;
        int count;  // -1: no stop
        bool newKept;
    } cases[] = {
        {"staged", 1, false}, {"staged", 2, false}, {"committed", 0, true},
        {"moved", 1, true},   {"moved", 2, true},   {"", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.point) + ":" + std::to_string(c.count));
        const std::string root = zoltest::MakeTempRoot();
        const std::string dir = root + "/texts";
        {
            zolnvm::NvmStore old(dir);
            ASSERT_TRUE(old.Prepare());
            ASSERT_TRUE(old.Put("ZOLMain", 0, "OLD MAIN\r\n", 10));
            ASSERT_TRUE(old.Put("COM1", 0, "OLD PORT\r\n", 10));
        }
        // A side file a write killed in its middle left.
        std::ofstream(dir + "/COM1.0.tmp4242_7") << "half";
        zolnvm::NvmStore store(dir);
        store.SetStopHook([&c](const char* point, int n) {
            if (c.count >= 0 && std::string(point) == c.point && n == c.count) throw Stopped{};
        });
        bool stopped = false;
        try {
            ASSERT_TRUE(store.BeginSave("COM1"));
            ASSERT_TRUE(store.Stage("ZOLMain", 0, "NEW MAIN\r\n", 10, 1));
            ASSERT_TRUE(store.Stage("COM1", 0, "NEW PORT\r\n", 10, 2));
            ASSERT_EQ(zolnvm::NvmStore::CommitResult::Done, store.Commit("COM1"));
        } catch (const Stopped&) {
            stopped = true;
        }
        EXPECT_EQ(c.count >= 0, stopped);
        zolnvm::NvmStore restarted(dir);
        ASSERT_TRUE(restarted.Prepare());
        std::string port;
        bool committed = false;
        EXPECT_EQ(stopped, restarted.Recover(&port, &committed));
        if (stopped) {
            EXPECT_EQ("COM1", port);
            EXPECT_EQ(c.newKept, committed);
        }
        const std::string main = ReadAll(dir + "/ZOLMain.0"), com1 = ReadAll(dir + "/COM1.0");
        EXPECT_NE(std::string::npos, main.find(c.newKept ? "NEW MAIN" : "OLD MAIN")) << main;
        EXPECT_NE(std::string::npos, com1.find(c.newKept ? "NEW PORT" : "OLD PORT")) << com1;
        EXPECT_FALSE(std::ifstream(dir + "/COM1.0.tmp4242_7").good()) << "side file left";
        EXPECT_FALSE(std::ifstream(dir + "/.save/ZOLMain.0").good()) << "text left aside";
        EXPECT_FALSE(std::ifstream(dir + "/.save/COMMIT").good());
        zoltest::RemoveTree(root);
    }
}

// A save carries the deadline by which the port that asked still waits
// for it: one that cannot be marked whole before it is dropped, also when
// the deadline passes while the commit record is being written.
TEST(NvmStoreSave, ASaveMarkedWholeOnlyBeforeItsDeadline) {
    using R = zolnvm::NvmStore::CommitResult;
    struct Case {
        const char* what;
        int64_t deadlineFromNowMs;  // 0: no deadline
        bool passesWhileCommitting;
        R result;
    } cases[] = {
        {"no deadline", 0, false, R::Done},
        {"deadline ahead", 60000, false, R::Done},
        {"deadline passed before the commit", -1, false, R::Late},
        {"deadline passes while the commit record is written", 30, true, R::Late},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string root = zoltest::MakeTempRoot();
        const std::string dir = root + "/texts";
        zolnvm::NvmStore store(dir);
        ASSERT_TRUE(store.Prepare());
        ASSERT_TRUE(store.Put("ZOLMain", 0, "OLD MAIN\r\n", 10));
        const uint64_t deadline =
            c.deadlineFromNowMs == 0 ? 0 : static_cast<uint64_t>(static_cast<int64_t>(vl_GetSysTime()) + c.deadlineFromNowMs);
        // The store held up (stopped, swapped out) right after writing the
        // commit record, until the deadline has passed.
        store.SetStopHook([&](const char* point, int) {
            if (c.passesWhileCommitting && std::string(point) == "committed")
                while (vl_GetSysTime() <= deadline) {
                }
        });
        ASSERT_TRUE(store.BeginSave("COM1"));
        ASSERT_TRUE(store.Stage("ZOLMain", 0, "NEW MAIN\r\n", 10, 1));
        EXPECT_EQ(c.result, store.Commit("COM1", deadline));
        const std::string main = ReadAll(dir + "/ZOLMain.0");
        EXPECT_NE(std::string::npos, main.find(c.result == R::Done ? "NEW MAIN" : "OLD MAIN")) << main;
        EXPECT_FALSE(std::ifstream(dir + "/.save/COMMIT").good()) << "commit record left";
        EXPECT_FALSE(std::ifstream(dir + "/.save/ZOLMain.0").good()) << "text left aside";
        // Nothing of a dropped save is finished at the next start.
        zolnvm::NvmStore restarted(dir);
        std::string port;
        bool committed = false;
        restarted.Recover(&port, &committed);
        EXPECT_NE(std::string::npos, ReadAll(dir + "/ZOLMain.0").find(c.result == R::Done ? "NEW MAIN" : "OLD MAIN"));
        zoltest::RemoveTree(root);
    }
}

}  // namespace

// ---- kept texts and their check line ------------------------------------------------

namespace {

std::string Kept(const std::string& text) { return zolnvm::CheckLine(text.data(), text.size()) + text; }

// Damage done to a kept text, and what may still be applied of it.
TEST(NvmCheckedText, DamagedTextsAreFoundAndOnlyLinesThatPassTheirCheckApplied) {
    const std::string text = "MODE ROVER\r\nDGPSTXID RTCMV3 2050\r\n";
    const std::string kept = Kept(text);
    const size_t body = kept.size() - text.size();
    std::string changed = kept;
    changed[body + 9] = 'S';  // MODE ROVES
    std::string badHead = kept;
    badHead[sizeof zolnvm::kCheckTag] = 'x';
    struct Case {
        const char* what;
        std::string input;
        bool damaged;
        std::vector<std::string> applied;
    } cases[] = {
        {"whole", kept, false, {"MODE ROVER", "DGPSTXID RTCMV3 2050"}},
        {"cut inside a value", kept.substr(0, kept.size() - 4), true, {"MODE ROVER"}},
        {"cut inside the check line", kept.substr(0, 30), true, {}},
        {"a byte changed", changed, true, {"DGPSTXID RTCMV3 2050"}},
        {"check line damaged", badHead, true, {}},
        {"random bytes appended", kept + "\x01\x02garbage\r\nRESET\r\n", true, {"MODE ROVER", "DGPSTXID RTCMV3 2050"}},
        // An empty text holds no setting: nothing saved, nothing damaged.
        {"empty", "", false, {}},
        {"emptied to line breaks", "\r\n\r\n", false, {}},
        // The plain form (written by a build before check lines, by hand or
        // by another program): applied when every line is command text...
        {"no check line", text, false, {"MODE ROVER", "DGPSTXID RTCMV3 2050"}},
        {"no check line, LF only", "MODE ROVER\nLOG GPGGA ONTIME 1\n", false, {"MODE ROVER", "LOG GPGGA ONTIME 1"}},
        {"no check line, a line of double-byte text", "MODE ROVER\r\nSEND COM2 \"\xc4\xe3\"\r\n", false,
         {"MODE ROVER", "SEND COM2 \"\xc4\xe3\""}},
        // ...a first line that only looks like a check line's numbers too...
        {"no check line, a command of numbers first", "CCPOO B1I A 1 12345678 9 9\r\n", false,
         {"CCPOO B1I A 1 12345678 9 9"}},
        // ...and a check line not at its head is no command of it...
        {"check line after the text", text + zolnvm::CheckLine(text.data(), text.size()), false,
         {"MODE ROVER", "DGPSTXID RTCMV3 2050"}},
        // ...but one line holding bytes no command holds refuses it whole.
        {"no check line, a bad byte", "MODE ROVER\r\nCONFIG RTK \x01RESET\r\n", true, {}},
        {"no check line, a NUL", std::string("MODE ROVER\r\nFIX NONE\0\r\n", 23), true, {}},
        {"no check line, binary junk", "MODE ROVER\r\n\x7f\xb5\x62\x06\x01\r\nFIX NONE\r\n", true, {}},
    };
    for (const Case& c : cases) {
        zolnvm::CheckedText r = zolnvm::CheckText(c.input);
        EXPECT_EQ(r.damaged, c.damaged) << c.what;
        EXPECT_EQ(r.lines, c.applied) << c.what;
        if (r.damaged) {
            EXPECT_FALSE(r.why.empty()) << c.what;
        }
    }
    // A check line damaged anywhere, one byte at a time, with the value
    // behind it cut: nothing of the text is applied, whatever byte it was.
    const std::string cut = kept.substr(0, kept.size() - 4);
    for (size_t i = 0; i < body; ++i) {
        for (char damage : {'x', ' ', '\n', '\0'}) {
            std::string d = cut;
            if (d[i] == damage) continue;
            d[i] = damage;
            zolnvm::CheckedText r = zolnvm::CheckText(d);
            EXPECT_TRUE(r.damaged) << "byte " << i << " of the check line";
            for (const std::string& l : r.lines)
                EXPECT_NE(l, "DGPSTXID RTCMV3 20") << "byte " << i << " of the check line: the cut value applied";
        }
    }
    // A cleared setting (blank line) is no line of its own.
    EXPECT_EQ(zolnvm::CheckText(Kept("MODE ROVER\r\n \r\nLOG GPGGA\r\n")).lines,
              (std::vector<std::string>{"MODE ROVER", "LOG GPGGA"}));
}

// The damage is reported by the device's name, and the device gets only what
// passed its check.
TEST_F(NvmTest, DamagedKeptTextIsReportedByNameAndNotApplied) {
    ASSERT_EQ(0, cfg_.Start(0, nullptr, 0));
    Dispose("DGPSTXID RTCMV3 2050\r\n", "TDEV", Cfg::ESaveType_Cmd, "DGPSTXID");
    SaveAndWait();
    std::string path = TextDir() + "/TDEV.0";
    std::string kept;
    {
        std::ifstream f(path, std::ios::binary);
        kept.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    ASSERT_EQ(kept.rfind("COMMAND ZOLNVM 1 ", 0), 0u) << kept;
    ASSERT_TRUE(zolnvm::CheckText(kept).lines == std::vector<std::string>{"DGPSTXID RTCMV3 2050"}) << kept;
    // Cut inside the value, as a worn flash or a stop in mid-write would.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << kept.substr(0, kept.size() - 4);
    ASSERT_EQ(0, cfg_.LoadCmdfromNVM(0));
    EXPECT_TRUE(LoadedCommands().empty());
    EXPECT_EQ(1, zoltest::SysLogCount("NVM: the saved text of TDEV, type 0 (" + path + ") is damaged"));
}

// Saved settings damaged as a worn flash or a careless hand leaves them: a
// check line hit and the value behind it cut, or a folder in the file's
// place. Nothing of such a text is applied, and the damage is named once in
// the system log with the file.
TEST_F(NvmTest, DamagedSettingsFileIsNamedAndNothingOfItApplied) {
    ASSERT_EQ(0, cfg_.Start(0, nullptr, 0));
    Dispose("DGPSTXID RTCMV3 2050\r\n", "TDEV", Cfg::ESaveType_Cmd, "DGPSTXID");
    SaveAndWait();
    const std::string path = TextDir() + "/TDEV.0";
    const std::string kept = ReadAll(path);
    ASSERT_EQ(kept.rfind("COMMAND ZOLNVM 1 ", 0), 0u) << kept;
    std::string tagHit = kept.substr(0, kept.size() - 4);
    tagHit[3] = 'X'; // COMXAND
    const std::string body = kept.substr(kept.find("\r\n") + 2);
    struct Case {
        const char* what;
        std::string file;  // "/" : a folder in the file's place
        const char* said;
    } cases[] = {
        {"check tag damaged and the value cut", tagHit, "is damaged: its check line is damaged"},
        // The plain form with binary junk in a line: refused whole.
        {"text without its check line, with binary junk", "MODE ROVER\r\n" + body + "\x01\xb5\x62junk\r\n",
         "is damaged: it has no check line and holds bytes no command holds; 3 line(s) not applied"},
        {"a folder in its place", "/", "is lost: a folder stands in its place"},
    };
    for (const Case& c : cases) {
        unlink(path.c_str());
        rmdir(path.c_str());
        if (c.file == "/")
            ASSERT_EQ(0, mkdir(path.c_str(), 0700));
        else
            std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file;
        const std::string said = "NVM: the saved text of TDEV, type 0 (" + path + ") " + c.said;
        const std::string keeps = "TDEV keeps the settings it has (at start, its defaults)";
        const int before = zoltest::SysLogCount(said);
        const int keptBefore = zoltest::SysLogCount(keeps);
        ASSERT_EQ(0, cfg_.LoadCmdfromNVM(0));
        EXPECT_TRUE(LoadedCommands().empty()) << c.what;
        EXPECT_EQ(before + 1, zoltest::SysLogCount(said)) << c.what;
        EXPECT_EQ(keptBefore + 1, zoltest::SysLogCount(keeps)) << c.what;
    }
    rmdir(path.c_str());
}

// Settings kept in the plain form (a build before check lines, a text
// provisioned or written by hand): applied when the device starts, with one
// system-log line, and the next save gives the text its check line.
TEST_F(NvmTest, PlainSavedTextIsAppliedAtStartAndTheNextSaveChecksIt) {
    ASSERT_TRUE(zolnvm::NvmStore(TextDir()).Prepare());
    const std::string path = TextDir() + "/TDEV.0";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "MODE ROVER\r\nDGPSTXID RTCMV3 2050\r\n\r\nLOG COM1 GPGGA ONTIME 1\n";
    const std::string said = "NVM: the saved text of TDEV, type 0 (" + path +
                             ") has no check line; its 3 line(s) are applied, the next save writes one";
    ASSERT_EQ(0, cfg_.Start(1, nullptr, 0));
    EXPECT_EQ((std::vector<std::string>{"MODE ROVER", "DGPSTXID RTCMV3 2050", "LOG COM1 GPGGA ONTIME 1"}),
              LoadedCommands());
    EXPECT_EQ(1, zoltest::SysLogCount(said));
    EXPECT_EQ(0, zoltest::SysLogCount("is damaged"));

    Dispose("MODE ROVER\r\n", "TDEV", Cfg::ESaveType_Cmd, "MODE");
    SaveAndWait();
    const std::string kept = ReadAll(path);
    EXPECT_EQ(kept.rfind("COMMAND ZOLNVM 1 ", 0), 0u) << kept;
    ASSERT_EQ(0, cfg_.LoadCmdfromNVM(0));
    EXPECT_EQ((std::vector<std::string>{"MODE ROVER"}), LoadedCommands());
    EXPECT_EQ(1, zoltest::SysLogCount(said)) << "a checked text is no plain one";
}

// An emptied file is a device with nothing saved: nothing applied, nothing
// said to be lost.
TEST_F(NvmTest, EmptiedSettingsFileIsNothingSaved) {
    ASSERT_TRUE(zolnvm::NvmStore(TextDir()).Prepare());
    const std::string path = TextDir() + "/TDEV.0";
    for (const char* text : {"", "\r\n \r\n"}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        const int loads = zoltest::SysLogCount("NVM: load for TDEV, type 0: 0 commands sent, 0 failed");
        ASSERT_EQ(0, cfg_.Start(1, nullptr, 0));
        EXPECT_TRUE(LoadedCommands().empty());
        ASSERT_TRUE(zoltest::WaitSysLogCount("NVM: load for TDEV, type 0: 0 commands sent, 0 failed", loads + 1,
                                             30000));
    }
    EXPECT_EQ(0, zoltest::SysLogCount("NVM: the saved text of TDEV"));
}

// A saved text as an editor on another system writes it is plain text: a
// byte-order mark at its start and a Ctrl-Z at its end are no part of it, a
// tab separates two words as a blank does (inside quotes it is kept), and
// CR LF or LF end a line. The same holds for a text with its check line that
// an editor opened and saved again.
TEST_F(NvmTest, TextAsAnEditorWritesItIsAppliedWhole) {
    ASSERT_TRUE(zolnvm::NvmStore(TextDir()).Prepare());
    const std::string path = TextDir() + "/TDEV.0";
    const std::string body = "MODE ROVER\r\nDGPSTXID RTCMV3 2050\r\n";
    const std::vector<std::string> two = {"MODE ROVER", "DGPSTXID RTCMV3 2050"};
    const struct {
        const char* what;
        std::string file;
        std::vector<std::string> applied;
        bool plain;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + body, two, true},
        {"Ctrl-Z at the end", body + "\x1a", two, true},
        {"Ctrl-Z and a line end after it", body + "\x1a\r\n", two, true},
        {"tabs between words", "MODE\tROVER\r\nDGPSTXID\tRTCMV3\t2050\t\r\n", two, true},
        {"a tab inside quotes", "MODE ROVER\r\nCONFIG NCOM1 c 2101 M \"pa\tss\"\r\n",
         {"MODE ROVER", "CONFIG NCOM1 c 2101 M \"pa\tss\""}, true},
        {"LF and CR LF", "MODE ROVER\nDGPSTXID RTCMV3 2050\r\n", two, true},
        {"all of them", "\xEF\xBB\xBFMODE\tROVER\nDGPSTXID RTCMV3 2050\r\n\x1a", two, true},
        {"checked text with a mark and a Ctrl-Z",
         "\xEF\xBB\xBF" + zolnvm::CheckLine(body.data(), body.size()) + body + "\x1a", two, false},
    };
    ASSERT_EQ(0, cfg_.Start(0, nullptr, 0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file;
        const std::string said = "NVM: the saved text of TDEV, type 0 (" + path + ") has no check line; its " +
                                 std::to_string(c.applied.size()) + " line(s) are applied, the next save";
        const int before = zoltest::SysLogCount(said);
        const std::string load = "NVM: load for TDEV, type 0: " + std::to_string(c.applied.size()) +
                                 " commands sent, 0 failed";
        const int loads = zoltest::SysLogCount(load);
        ASSERT_EQ(0, cfg_.LoadCmdfromNVM(0));
        EXPECT_EQ(c.applied, LoadedCommands());
        ASSERT_TRUE(zoltest::WaitSysLogCount(load, loads + 1, 30000));
        EXPECT_EQ(before + (c.plain ? 1 : 0), zoltest::SysLogCount(said));
    }
    EXPECT_EQ(0, zoltest::SysLogCount("is damaged"));
    // Nothing but the marks is nothing saved.
    for (const char* text : {"\x1a", "\xEF\xBB\xBF", "\xEF\xBB\xBF\x1a\r\n\x1a", "\r\n\x1a \x1a"})
        EXPECT_TRUE(zolnvm::CheckText(text).lines.empty() && !zolnvm::CheckText(text).damaged) << text;
}

// A line of a saved text that the device it belongs to refuses (a port
// device reads its lines with the command parser) is not sent, is counted as
// failed and is named once in the system log with device, type, path and
// the refused field; the lines around it are applied.
TEST_F(NvmTest, SavedLineThePortRefusesIsNamedAndCountedAsFailed) {
    ASSERT_TRUE(zolnvm::NvmStore(TextDir()).Prepare());
    CComm port("COM7", 0);
    ASSERT_EQ(0, port.Register());
    const std::string path = TextDir() + "/COM7.0";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "FIX POSITION 40.1,116.2,50.3,\r\nFIX POSITION 30,,120,10\r\nCONFIG UNDULATION 0x10\r\n"
           "CONFIG NCOM1 caster 999999 MP s3cret\r\nLOG COM7 GPGGA ONTIME 1e0\r\n";
    // The test device asks for COM7's text, as COM7's store would.
    SendRaw(LoadRequest("COM7", 0));
    EXPECT_EQ((std::vector<std::string>{"FIX POSITION 40.1,116.2,50.3,", "LOG COM7 GPGGA ONTIME 1e0"}),
              LoadedCommands(&port));
    ASSERT_TRUE(zoltest::WaitSysLogCount("NVM: load for COM7, type 0: 2 commands sent, 3 failed", 1, 30000));
    const std::string head = "NVM: line %d of the saved text of COM7, type 0 (" + path + ") is not applied, COM7 refuses it: ";
    auto Said = [&](int n, const std::string& rest) {
        char sz[16];
        snprintf(sz, sizeof sz, "%d", n);
        std::string h = head;
        h.replace(h.find("%d"), 2, sz);
        return zoltest::SysLogCount(h + rest);
    };
    EXPECT_EQ(1, Said(2, "FIX POSITION 30,,120,10 <PARSING FAILD FIELD OUT OF RANGE,Empty field after FIX POSITION 30>"));
    EXPECT_EQ(1, Said(3, "CONFIG UNDULATION 0x10 <PARSING FAILD GRAMMAR ERROR,0X10>"));
    EXPECT_EQ(1, Said(4, "CONFIG NCOM1 caster 999999 MP **** <PARSING FAILD"));
    EXPECT_EQ(0, zoltest::SysLogCount("s3cret")) << "a saved password never reaches the system log";
    EXPECT_EQ(1, zoltest::SysLogCount("its 2 line(s) are applied, 3 refused"));
}

// A saved PASSWD line without its form (too few fields, a password out of
// quotes, too short, two that differ) is refused by the store as the device
// would refuse it: not sent, counted as failed, named with its passwords
// masked; one with its form goes to the device (below).
TEST_F(NvmTest, SavedPasswordLineWithoutItsFormIsRefusedAndCounted) {
    ASSERT_TRUE(zolnvm::NvmStore(TextDir()).Prepare());
    CComm port("COM9", 0);
    ASSERT_EQ(0, port.Register());
    const std::string path = TextDir() + "/COM9.0";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << "MODE ROVER\r\nPASSWD COM1 secret123\r\nPASSWD root \"oldpass1\" newpass2 \"newpass2\"\r\n"
           "PASSWD root \"oldpass1\" \"abc12\" \"abc12\"\r\nPASSWD root \"oldpass1\" \"newpass2\" \"newpass3\"\r\n"
           "LOG COM9 GPGGA ONTIME 1\r\n";
    const int changes = zoltest::SysLogCount("vl_ChangePasswd(");
    SendRaw(LoadRequest("COM9", 0));
    EXPECT_EQ((std::vector<std::string>{"MODE ROVER", "LOG COM9 GPGGA ONTIME 1"}), LoadedCommands(&port));
    ASSERT_TRUE(zoltest::WaitSysLogCount("NVM: load for COM9, type 0: 2 commands sent, 4 failed", 1, 30000));
    EXPECT_EQ(1, zoltest::SysLogCount("its 2 line(s) are applied, 4 refused"));
    const std::string head = "of the saved text of COM9, type 0 (" + path + ") is not applied, COM9 refuses it: ";
    EXPECT_EQ(1, zoltest::SysLogCount("NVM: line 2 " + head + "PASSWD COM1 **** <PARSING FAILD GRAMMAR ERROR,Too less field!>"));
    EXPECT_EQ(1, zoltest::SysLogCount("NVM: line 3 " + head));
    EXPECT_EQ(1, zoltest::SysLogCount("NVM: line 4 " + head));
    EXPECT_EQ(1, zoltest::SysLogCount("NVM: line 5 " + head));
    EXPECT_EQ(changes, zoltest::SysLogCount("vl_ChangePasswd(")) << "the store changed a password reading a text";
    for (const char* secret : {"secret123", "oldpass1", "newpass2", "newpass3", "abc12"})
        EXPECT_EQ(0, zoltest::SysLogCount(secret)) << secret << ": a saved password never reaches the system log";
}

// A saved line that acts when it is parsed (PASSWD changes an account's
// password as it is read) is the device's to apply: the store's reading of
// the text changes no account, and the line goes to the device as saved.
TEST_F(NvmTest, SavedPasswordLineIsLeftToTheDevice) {
    ASSERT_TRUE(zolnvm::NvmStore(TextDir()).Prepare());
    CComm port("COM8", 0);
    ASSERT_EQ(0, port.Register());
    const std::string line = "PASSWD root \"oldpass1\" \"newpass2\" \"newpass2\"";
    std::ofstream(TextDir() + "/COM8.0", std::ios::binary | std::ios::trunc) << "MODE ROVER\r\n" << line << "\r\n";
    const int changes = zoltest::SysLogCount("vl_ChangePasswd(");
    SendRaw(LoadRequest("COM8", 0));
    EXPECT_EQ((std::vector<std::string>{"MODE ROVER", line}), LoadedCommands(&port));
    ASSERT_TRUE(zoltest::WaitSysLogCount("NVM: load for COM8, type 0: 2 commands sent, 0 failed", 1, 30000));
    EXPECT_EQ(changes, zoltest::SysLogCount("vl_ChangePasswd(")) << "the store changed a password reading a text";
    EXPECT_EQ(0, zoltest::SysLogCount("newpass2")) << "a saved password never reaches the system log";
}

}  // namespace

// ---- the texts one SAVECONFIG of a whole receiver sends --------------------------------

namespace {

// SAVECONFIG typed on COM1 of a whole receiver (ZOLMain, COM1, COM2): each
// device's text reaches the store once, and the save names as many texts
// as the store was sent. A port hears the save request of ZOLMain on each
// of its two endpoints; one request is one save of its texts.
TEST(NvmSaveOfAReceiver, OneSaveconfigSendsEachTextOnce) {
    zoltest::Receiver rx;
    zoltest::ReceiverOptions o;
    o.bCom2 = true;
    ASSERT_TRUE(rx.Start(o)) << rx.Error();
    // A setting of each port and of ZOLMain, so that each has a text of its own.
    for (const char* port : {"COM1", "COM2"}) {
        const std::string line = std::string("CONFIG ") + port + " 115200 8 N 1";
        ASSERT_TRUE(rx.Type(line, port));
        const std::string ok = "$command," + line + ",response: OK*";
        EXPECT_NE(std::string::npos, rx.ReadUntil(ok, zoltest::kFaultOnlyMs, port).find(ok)) << rx.Received(port);
    }
    ASSERT_TRUE(rx.Type("MASK 10 GPS"));
    const std::string masked = "$command,MASK 10 GPS,response: OK*";
    EXPECT_NE(std::string::npos, rx.ReadUntil(masked, zoltest::kFaultOnlyMs).find(masked)) << rx.Received();
    const size_t before = zoltest::ReadSysLog(rx.SysLogPath()).size();
    ASSERT_TRUE(rx.Type("SAVECONFIG"));
    const std::string ok = "$command,SAVECONFIG,response: OK*";
    ASSERT_NE(std::string::npos, rx.ReadUntil(ok, zoltest::kFaultOnlyMs).find(ok)) << rx.Received();
    ASSERT_TRUE(zoltest::WaitSysLogCount("NVM: save for COM1: ", 1, zoltest::kFaultOnlyMs, rx.SysLogPath()));
    const std::vector<zoltest::SysLogLine> log = zoltest::ReadSysLog(rx.SysLogPath());
    std::map<std::string, int> sent;  // "DEVICE, type N" -> texts the store took in this save
    size_t named = 0;
    std::string said;
    for (size_t i = before; i < log.size() && said.empty(); ++i) {
        const std::string& t = log[i].text;
        const size_t at = t.find(" bytes for ");
        if (t.rfind("NVM: saved ", 0) == 0 && at != std::string::npos) ++sent[t.substr(at + 11, t.find('\n') - at - 11)];
        if (t.rfind("NVM: save for COM1: ", 0) == 0) {
            said = t;
            named = std::strtoul(t.c_str() + 20, nullptr, 10);
        }
    }
    ASSERT_FALSE(said.empty());
    size_t texts = 0;
    for (const auto& d : sent) {
        EXPECT_EQ(1, d.second) << d.first << " reached the store " << d.second << " times in one save";
        texts += static_cast<size_t>(d.second);
    }
    EXPECT_EQ(named, texts) << said;
    for (const char* device : {"ZOLMain", "COM1", "COM2"}) {
        const bool found = std::any_of(sent.begin(), sent.end(), [&](const std::pair<const std::string, int>& d) {
            return d.first.rfind(std::string(device) + ", ", 0) == 0;
        });
        EXPECT_TRUE(found) << device << " sent no text to the store";
    }
}

}  // namespace
