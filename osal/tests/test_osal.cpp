#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "osal/osal.h"

namespace {

// Each test gets its own run-time root, log file and NVM folder.
class OsalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = zoltest::MakeTempRoot();
        ASSERT_FALSE(m_root.empty());
        setenv("ZOL20_PROC_PATH", m_root.c_str(), 1);
        setenv("ZOL_SYSLOG_FILE", (m_root + "/syslog.txt").c_str(), 1);
        unsetenv("ZOL_SYSLOG_LEVEL");
        unsetenv("ZOL_NVM_DIR");
        unsetenv("ZOL_GPIO_DIR");
        vl_SetZolDebugLevel(7);
    }
    void TearDown() override { zoltest::RemoveTree(m_root); }

    void WriteFile(const std::string& rel, const std::string& text)
    {
        std::string path = m_root + "/" + rel;
        ASSERT_EQ(0, vl_CreateDir(path.substr(0, path.rfind('/')).c_str(), '/'));
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string m_root;
};

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

TEST_F(OsalTest, UdpGatherSendArrivesAsOneDatagramScatteredIntoParts)
{
    int a = vl_InitUDPWithIP("127.0.0.1", 0, 0);
    int b = vl_InitUDPWithIP("127.0.0.1", 0, 1);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    char head[4] = {'H', 'E', 'A', 'D'};
    const char* body = "body-bytes";
    StUdpPart_t send[2] = {{head, 4}, {const_cast<char*>(body), 10}};
    ASSERT_EQ(14, vl_SendUDPMsg(a, send, 2, vl_GetUDPPort(b)));
    EXPECT_EQ(14, vl_GetUDPUnreadBufferLen(b));

    char h[4], rest[64];
    StUdpPart_t recv[2] = {{h, sizeof(h)}, {rest, sizeof(rest)}};
    ASSERT_EQ(14, vl_RcvUDPMsg(b, recv, 2, 1000));
    EXPECT_EQ(4u, recv[0].uiLen);
    EXPECT_EQ(10u, recv[1].uiLen);
    EXPECT_EQ(0, memcmp(h, "HEAD", 4));
    EXPECT_EQ(0, memcmp(rest, "body-bytes", 10));
    EXPECT_EQ(0, vl_GetUDPUnreadBufferLen(b));

    // A datagram shorter than the first part leaves the second part empty.
    StUdpPart_t small[1] = {{head, 2}};
    ASSERT_EQ(2, vl_SendUDPMsg(a, small, 1, vl_GetUDPPort(b)));
    recv[0] = {h, sizeof(h)};
    recv[1] = {rest, sizeof(rest)};
    ASSERT_EQ(2, vl_RcvUDPMsg(b, recv, 2, 1000));
    EXPECT_EQ(2u, recv[0].uiLen);
    EXPECT_EQ(0u, recv[1].uiLen);

    // One longer than all parts is cut at their capacity, never written past it.
    char big[100];
    memset(big, 'x', sizeof(big));
    StUdpPart_t bigPart[1] = {{big, sizeof(big)}};
    ASSERT_EQ(100, vl_SendUDPMsg(a, bigPart, 1, vl_GetUDPPort(b)));
    char tail[8];
    recv[0] = {h, sizeof(h)};
    recv[1] = {tail, sizeof(tail)};
    EXPECT_EQ(12, vl_RcvUDPMsg(b, recv, 2, 1000));
    EXPECT_EQ(8u, recv[1].uiLen);

    unsigned short from = 0;
    ASSERT_EQ(2, vl_SendUDPMsg(a, small, 1, vl_GetUDPPort(b)));
    recv[0] = {h, sizeof(h)};
    ASSERT_EQ(2, vl_RcvUDPMsgFrom(b, recv, 1, 1000, &from));
    EXPECT_EQ(vl_GetUDPPort(a), from);
    vl_CloseUDP(a);
    vl_CloseUDP(b);
}

// An empty datagram has no bytes to count, but it waits: the unread count
// cannot tell it from none, the wait test can.
TEST_F(OsalTest, AnEmptyDatagramWaitsThoughItHasNoBytes)
{
    int a = vl_InitUDPWithIP("127.0.0.1", 0, 0);
    int b = vl_InitUDPWithIP("127.0.0.1", 0, 0);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(0, vl_UDPDatagramWaits(b));
    StUdpPart_t none[1] = {{nullptr, 0}};
    ASSERT_EQ(0, vl_SendUDPMsg(a, none, 1, vl_GetUDPPort(b)));
    char buf[8];
    StUdpPart_t part[1] = {{buf, sizeof(buf)}};
    // Waited for by the receive itself, then looked at.
    pollfd p{b, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 10000));
    EXPECT_EQ(0, vl_GetUDPUnreadBufferLen(b));
    EXPECT_EQ(1, vl_UDPDatagramWaits(b));
    EXPECT_EQ(0, vl_RcvUDPMsg(b, part, 1, 1000));
    EXPECT_EQ(0, vl_UDPDatagramWaits(b));
    EXPECT_EQ(-1, vl_UDPDatagramWaits(-1));
    vl_CloseUDP(a);
    vl_CloseUDP(b);
}

TEST_F(OsalTest, UdpReceiveTimesOutAndBadArgumentsFail)
{
    int s = vl_InitUDPWithIP("127.0.0.1", 0, 0);
    ASSERT_GE(s, 0);
    char buf[8];
    StUdpPart_t part[1] = {{buf, sizeof(buf)}};
    auto t0 = Clock::now();
    EXPECT_EQ(-2, vl_RcvUDPMsg(s, part, 1, 60));
    long long ms = MsSince(t0);
    EXPECT_GE(ms, 55);
    EXPECT_LT(ms, 1000);
    EXPECT_EQ(-1, vl_RcvUDPMsg(-1, part, 1, 10));
    EXPECT_EQ(-1, vl_RcvUDPMsg(s, nullptr, 1, 10));
    EXPECT_EQ(-1, vl_SendUDPMsg(s, part, 1, 0));
    EXPECT_EQ(-1, vl_InitUDPWithIP("not-an-ip", 0, 0));
    EXPECT_EQ(-1, vl_GetUDPUnreadBufferLen(-1));
    vl_CloseUDP(s);
}

// A text's own line end is the line's end (never written out as "\\n" or
// "\\r\\n"); line breaks inside it are written out, so a call stays one line.
TEST_F(OsalTest, SysLogWritesOneLinePerCallWithLevelNameAndExactText)
{
    vl_OpenLog("DEV1");
    vl_SysLog(3, "Error [%s] Comm_SearchNameIdx: %d\n", "X", -1);
    vl_SysLog(4, "Input:%s<%s\r\n", "a\\b", "two\nlines");
    vl_SysLog(4, "no line end");
    vl_SysLog(4, "two line ends\r\n\n");
    auto lines = zoltest::ReadSysLog();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(3, lines[0].level);
    EXPECT_EQ("DEV1", lines[0].name);
    EXPECT_EQ("Error [X] Comm_SearchNameIdx: -1", lines[0].text);
    EXPECT_EQ("Input:a\\b<two\nlines", lines[1].text);
    EXPECT_EQ("no line end", lines[2].text);
    EXPECT_EQ("two line ends", lines[3].text);
    // The file really holds four lines, none ending in a written-out break.
    std::ifstream in(m_root + "/syslog.txt");
    std::string l;
    int n = 0;
    while (std::getline(in, l)) {
        ++n;
        EXPECT_FALSE(l.size() >= 2 && l.compare(l.size() - 2, 2, "\\n") == 0) << l;
    }
    EXPECT_EQ(4, n);
}

long long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A flood of lines never grows the log past its cap: the full file becomes
// "<file>.1" and a new one is begun; the newest line is always in the file.
TEST_F(OsalTest, SysLogIsBoundedByRotation)
{
    setenv("ZOL_SYSLOG_MAX_BYTES", "8192", 1);
    vl_OpenLog("FLOOD");
    std::string path = m_root + "/syslog.txt";
    for (int i = 0; i < 2000; ++i) vl_SysLog(5, "CheckCMD Error[%d] some text to fill the line", i);
    vl_SysLog(3, "last line");
    unsetenv("ZOL_SYSLOG_MAX_BYTES");
    EXPECT_LE(FileSize(path), 8192);
    EXPECT_GT(FileSize(path + ".1"), 8192 - 200);
    EXPECT_LE(FileSize(path + ".1"), 8192);
    EXPECT_TRUE(zoltest::SysLogHas("last line", 3));
}

// Two writers on one file (as two processes share it): each follows the other's
// rotation instead of writing on into the renamed file for ever.
TEST_F(OsalTest, SysLogRotationByAnotherWriterIsFollowed)
{
    setenv("ZOL_SYSLOG_MAX_BYTES", "8192", 1);
    std::string path = m_root + "/syslog.txt";
    vl_SysLog(3, "before");
    // Another process rotates the file under this one.
    ASSERT_EQ(0, rename(path.c_str(), (path + ".1").c_str()));
    {
        std::ofstream pad(path + ".1", std::ios::app);
        pad << std::string(9000, 'x') << "\n";
    }
    vl_SysLog(3, "after rotation");
    unsetenv("ZOL_SYSLOG_MAX_BYTES");
    EXPECT_TRUE(zoltest::SysLogHas("after rotation", 3));
    EXPECT_LT(FileSize(path), 200);
}

TEST_F(OsalTest, SysLogLevelFilterAndFixedLevel)
{
    vl_OpenLog("F");
    vl_SetZolDebugLevel(5);
    vl_SysLog(6, "dropped");
    vl_SysLog(5, "kept");
    EXPECT_FALSE(zoltest::SysLogHas("dropped"));
    EXPECT_TRUE(zoltest::SysLogHas("kept", 5));
    setenv("ZOL_SYSLOG_LEVEL", "7", 1);
    vl_SetZolDebugLevel(2); // recorded, the fixed level wins
    vl_SysLog(7, "debug");
    EXPECT_TRUE(zoltest::SysLogHas("debug", 7));
    EXPECT_EQ(-1, vl_SysLog(8, "bad level"));
    EXPECT_EQ(-1, vl_SysLog(3, nullptr));
}

TEST_F(OsalTest, SysLogFollowsTheEnvironment)
{
    vl_SysLog(3, "first");
    std::string other = m_root + "/other.txt";
    setenv("ZOL_SYSLOG_FILE", other.c_str(), 1);
    vl_SysLog(3, "second");
    EXPECT_TRUE(zoltest::SysLogHas("second", 3, other));
    EXPECT_FALSE(zoltest::SysLogHas("second", 3, m_root + "/syslog.txt"));
}

TEST_F(OsalTest, FilesWriteReadAndModes)
{
    std::string path = m_root + "/a/b/c/file.bin";
    EXPECT_EQ(-1, vl_OpenFile(path.c_str(), VL_FILE_WRITE)); // folder missing
    ASSERT_EQ(0, vl_CreateDir((m_root + "/a/b/c").c_str(), '/'));
    EXPECT_EQ(0, vl_CreateDir((m_root + "/a/b/c").c_str(), '/')); // exists: fine
    EXPECT_EQ(-1, vl_OpenFile(path.c_str(), VL_FILE_READ));       // not there yet
    int w = vl_OpenFile(path.c_str(), VL_FILE_WRITE);
    ASSERT_GE(w, 0);
    struct stat st{};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0u, st.st_mode & 077u) << "written files are the owner's only";
    EXPECT_EQ(5, vl_WriteFile(w, "12345", 5));
    EXPECT_EQ(0, vl_CloseFile(w));
    w = vl_OpenFile(path.c_str(), VL_FILE_WRITE); // truncates
    EXPECT_EQ(2, vl_WriteFile(w, "xy", 2));
    vl_CloseFile(w);
    int r = vl_OpenFile(path.c_str(), VL_FILE_READ);
    ASSERT_GE(r, 0);
    char buf[16] = {0};
    EXPECT_EQ(2, vl_ReadFile(r, buf, sizeof(buf)));
    EXPECT_STREQ("xy", buf);
    EXPECT_EQ(-1, vl_WriteFile(r, "z", 1)); // read-only handle
    vl_CloseFile(r);
    EXPECT_EQ(-1, vl_OpenFile(path.c_str(), 7));
    EXPECT_EQ(-1, vl_OpenFile(nullptr, VL_FILE_READ));
    EXPECT_EQ(0, vl_MakeDir_p((m_root + "/p/q").c_str()));
    EXPECT_EQ(0, vl_access((m_root + "/p/q").c_str(), F_OK));
}

// State files live under /tmp and the run-time root, where others may plant
// links: a write never follows a link and never reuses a file it did not
// create; folders are the owner's only.
TEST_F(OsalTest, FilesAreNeverWrittenThroughALinkAndFoldersAreTheOwners)
{
    ASSERT_EQ(0, vl_CreateDir((m_root + "/own/deeper").c_str(), '/'));
    for (const char* dir : {"/own", "/own/deeper"}) {
        struct stat st{};
        ASSERT_EQ(0, stat((m_root + dir).c_str(), &st));
        EXPECT_EQ(0u, st.st_mode & 077u) << dir;
    }
    const std::string target = m_root + "/target.txt";
    const std::string link = m_root + "/own/state.log";
    std::ofstream(target) << "untouched";
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    EXPECT_EQ(-1, vl_OpenFile(link.c_str(), VL_FILE_WRITE));

    // A whole-file save replaces the link with a file of its own.
    ASSERT_EQ(0, vl_SaveFile(link.c_str(), "new", 3));
    std::ifstream t(target);
    std::string kept((std::istreambuf_iterator<char>(t)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "untouched");
    struct stat st{};
    ASSERT_EQ(0, lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0u, st.st_mode & 077u);
    char buf[8] = {};
    EXPECT_EQ(3, vl_GetStringExt(link.c_str(), buf, sizeof(buf)));
    EXPECT_STREQ("new", buf);
    // Saving again over its own file works; a bad path fails cleanly.
    EXPECT_EQ(0, vl_SaveFile(link.c_str(), "again", 5));
    EXPECT_EQ(-1, vl_SaveFile((m_root + "/missing/x").c_str(), "x", 1));
    EXPECT_EQ(-1, vl_SaveFile(nullptr, "x", 1));

    // NVM items the same way.
    setenv("ZOL_NVM_DIR", (m_root + "/nvm").c_str(), 1);
    ASSERT_EQ(1, vl_WriteNVM(7, "a", 1));
    const std::string item = m_root + "/nvm/7";
    struct stat ist{};
    if (lstat(item.c_str(), &ist) == 0) {
        unlink(item.c_str());
        ASSERT_EQ(0, symlink(target.c_str(), item.c_str()));
        EXPECT_EQ(1, vl_WriteNVM(7, "bb", 2));
        std::ifstream t2(target);
        std::string kept2((std::istreambuf_iterator<char>(t2)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept2, "untouched");
    }
}

TEST_F(OsalTest, GetStringExtIsBoundedAndTerminated)
{
    WriteFile("s/text.cmd", "LOG COM1 GPGGA ONTIME 1\r\n");
    char out[8];
    memset(out, '#', sizeof(out));
    EXPECT_EQ(7, vl_GetStringExt((m_root + "/s/text.cmd").c_str(), out, sizeof(out)));
    EXPECT_STREQ("LOG COM", out);
    EXPECT_EQ(0, vl_GetStringExt((m_root + "/s/none").c_str(), out, sizeof(out)));
    EXPECT_STREQ("", out);
    WriteFile("s/empty.cmd", "");
    EXPECT_EQ(0, vl_GetStringExt((m_root + "/s/empty.cmd").c_str(), out, sizeof(out)));
    EXPECT_EQ(0, vl_GetStringExt((m_root + "/s/text.cmd").c_str(), out, 0));
}

TEST_F(OsalTest, QueryFolderTagAppendsTextsOfOneExtensionInNameOrder)
{
    WriteFile("COM1/COM1_B.cmd", "second\r\n");
    WriteFile("COM1/COM1_A.cmd", "first\r\n");
    WriteFile("COM1/COM1.log", "log line\r\n");
    WriteFile("COM1/COM1_X.cmdx", "not me\r\n");
    std::string folder = m_root + "/COM1";
    char out[64] = "seq\r\n";
    EXPECT_EQ(2, vl_QueryFolder_Tag(folder.c_str(), out, "cmd", sizeof(out)));
    EXPECT_STREQ("seq\r\nfirst\r\nsecond\r\n", out);
    EXPECT_EQ(1, vl_QueryFolder_Tag(folder.c_str(), out, "log", sizeof(out)));
    EXPECT_STREQ("seq\r\nfirst\r\nsecond\r\nlog line\r\n", out);
    EXPECT_EQ(0, vl_QueryFolder_Tag(folder.c_str(), out, "LastOne", sizeof(out)));

    // Texts that do not fit are refused whole; the buffer stays as it was.
    char small[10] = "ab";
    EXPECT_EQ(-1, vl_QueryFolder_Tag(folder.c_str(), small, "cmd", sizeof(small)));
    EXPECT_STREQ("ab", small);
    EXPECT_EQ(-1, vl_QueryFolder_Tag((m_root + "/none").c_str(), out, "cmd", sizeof(out)));
}

TEST_F(OsalTest, QueryFolderConfigFilesGiveIdentifierAndBoundedText)
{
    WriteFile("D/D_997.config", "first config\r\n");
    WriteFile("D/D_NETCONFIG.config", std::string(300, 'n'));
    WriteFile("D/D_1004.config", "other\r\n");
    StConfigFileRec_t recs[4];
    int count = 4;
    ASSERT_EQ(0, vl_QueryFolder_GetConfigFile((m_root + "/D").c_str(), recs, &count));
    ASSERT_EQ(3, count);
    EXPECT_EQ(1004u, recs[0].uiCmdId);
    EXPECT_STREQ("other\r\n", recs[0].szText);
    EXPECT_EQ(997u, recs[1].uiCmdId);
    EXPECT_EQ(0u, recs[2].uiCmdId);
    EXPECT_EQ(127u, strlen(recs[2].szText));
    count = 1; // capacity is respected
    ASSERT_EQ(0, vl_QueryFolder_GetConfigFile((m_root + "/D").c_str(), recs, &count));
    EXPECT_EQ(1, count);
    count = 4;
    EXPECT_EQ(1, vl_QueryFolder_GetConfigFile((m_root + "/none").c_str(), recs, &count));
}

TEST_F(OsalTest, SavedLogListCountAndText)
{
    WriteFile("COM1/ZOLMain.log", "LOG COM1 GPGGA ONTIME 1\r\nLOG COM1 BESTPOSA ONCHANGED\r\n\r\n");
    WriteFile("COM2/ZOLMain.log", "log com2 rangeb ontime 0.5\r\n");
    WriteFile("COM2/ZOLMain.abbrlog", "LOG COM2 X ONCE\r\n");
    int count = -1;
    ASSERT_EQ(0, vl_GetLoglistCount(m_root.c_str(), &count));
    EXPECT_EQ(3, count);

    char text[VL_LOGLIST_TEXT_SIZE];
    ASSERT_EQ(0, vl_GetLoglistAscii(m_root.c_str(), text, &count, 0));
    EXPECT_EQ(3, count);
    EXPECT_STREQ("COM1,GPGGA,ONTIME,1,COM1,BESTPOSA,ONCHANGED,com2,rangeb,ontime,0.5,", text);
    ASSERT_EQ(0, vl_GetLoglistAscii(m_root.c_str(), text, &count, 1));
    EXPECT_STREQ("<\t\tCOM1 GPGGA ONTIME 1\r\n<\t\tCOM1 BESTPOSA ONCHANGED\r\n<\t\tcom2 rangeb ontime 0.5", text);
    EXPECT_EQ(1, vl_GetLoglistCount((m_root + "/none").c_str(), &count));
}

TEST_F(OsalTest, SavedLogListTextStaysWithinItsBuffer)
{
    std::string many;
    for (int i = 0; i < 1000; ++i) many += "LOG COM1 GPGGA ONTIME 1\r\n";
    WriteFile("COM1/ZOLMain.log", many);
    std::string text(VL_LOGLIST_TEXT_SIZE + 16, '#');
    int count = 0;
    ASSERT_EQ(0, vl_GetLoglistAscii(m_root.c_str(), &text[0], &count, 0));
    EXPECT_LT(count, 1000);
    EXPECT_GT(count, 0);
    EXPECT_LT(strlen(text.c_str()), static_cast<size_t>(VL_LOGLIST_TEXT_SIZE));
    EXPECT_EQ('#', text[VL_LOGLIST_TEXT_SIZE]);
}

TEST_F(OsalTest, InterfaceModeRowsFillTheRowFormat)
{
    WriteFile("COM1/COM1_INTERFACEMODE.cmd", "INTERFACEMODE COM1 AUTO RTCMV3 ON\r\n");
    WriteFile("COM2/COM2_INTERFACEMODE.cmd", "interfacemode compass rtcm off\r\n");
    char text[VL_LOGLIST_TEXT_SIZE];
    int count = 0;
    ASSERT_EQ(0, vl_GetInterfaceMode(m_root.c_str(), "%s,%s,%s,%s,", text, &count));
    EXPECT_EQ(2, count);
    EXPECT_STREQ("COM1,AUTO,RTCMV3,ON,COM2,compass,rtcm,off,", text);
}

TEST_F(OsalTest, NvmItemsRoundTripAsFiles)
{
    EXPECT_EQ(0, vl_InitNVM(1000));
    char buf[64];
    EXPECT_EQ(0, vl_ReadNVM(606, buf, sizeof(buf))); // absent
    uint32_t rec[3] = {1000, 500, 500 ^ 12};
    EXPECT_NE(0, vl_WriteNVM(606, rec, sizeof(rec)));
    uint32_t back[3] = {0, 0, 0};
    EXPECT_EQ(12, vl_ReadNVM(606, back, sizeof(back)));
    EXPECT_EQ(0, memcmp(rec, back, sizeof(rec)));
    EXPECT_EQ(4, vl_ReadNVM(606, back, 4)); // bounded by the buffer
    EXPECT_NE(0, vl_WriteNVM(606, "ab", 2)); // replaced whole
    EXPECT_EQ(2, vl_ReadNVM(606, buf, sizeof(buf)));
    EXPECT_EQ(-1, vl_ReadNVM(606, nullptr, 4));
    EXPECT_EQ(0, vl_WriteNVM(607, nullptr, 4));
    struct stat st{};
    EXPECT_EQ(0, stat((m_root + "/nvm/item_606.bin").c_str(), &st));

    setenv("ZOL_NVM_DIR", (m_root + "/elsewhere").c_str(), 1);
    EXPECT_EQ(0, vl_ReadNVM(606, buf, sizeof(buf)));
    EXPECT_NE(0, vl_WriteNVM(606, "z", 1));
    EXPECT_EQ(0, stat((m_root + "/elsewhere/item_606.bin").c_str(), &st));
}

TEST_F(OsalTest, MutexHandlesAndStaleHandles)
{
    int h = 0;
    ASSERT_EQ(0, vl_CreateMutex(&h));
    EXPECT_GT(h, 0);
    EXPECT_EQ(0, vl_LockMutex(h));
    std::atomic<bool> entered{false};
    std::thread t([&] {
        vl_LockMutex(h);
        entered = true;
        vl_UnlockMutex(h);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entered.load());
    EXPECT_EQ(0, vl_UnlockMutex(h));
    t.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(0, vl_DestroyMutex(h));
    EXPECT_EQ(-1, vl_LockMutex(h));
    EXPECT_EQ(-1, vl_DestroyMutex(h));
    EXPECT_EQ(-1, vl_LockMutex(0));
    EXPECT_EQ(-1, vl_CreateMutex(nullptr));
}

// A lock destroyed while one thread holds it and another waits for it: the
// holder still lets it go, the waiter then gets it, and it is refused to
// everyone from then on (the lock is never freed under them).
TEST_F(OsalTest, MutexDestroyedWhileHeldIsStillLetGoAndThenRefused)
{
    int h = 0;
    ASSERT_EQ(0, vl_CreateMutex(&h));
    ASSERT_EQ(0, vl_LockMutex(h));
    std::atomic<int> waiterGot{1};
    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        waiting = true;
        waiterGot = vl_LockMutex(h);
        if (waiterGot == 0) vl_UnlockMutex(h);
    });
    while (!waiting.load()) std::this_thread::yield();
    EXPECT_EQ(0, vl_DestroyMutex(h));
    EXPECT_EQ(0, vl_UnlockMutex(h));
    waiter.join();
    // Refused if the waiter came after the destruction, taken if before.
    EXPECT_TRUE(waiterGot.load() == 0 || waiterGot.load() == -1) << waiterGot.load();
    EXPECT_EQ(-1, vl_LockMutex(h));
    // Handles never handed out are refused, beyond the last one too.
    EXPECT_EQ(-1, vl_UnlockMutex(h + 1000));
    EXPECT_EQ(-1, vl_LockMutex(-3));
}

// Threads log at once, into one file that rotates once under them (about
// 180 kB of lines): every line arrives whole, as one line, and none is lost.
TEST_F(OsalTest, SysLogLinesOfThreadsLoggingAtOnceStayWhole)
{
    setenv("ZOL_SYSLOG_MAX_BYTES", "131072", 1);
    vl_OpenLog("THREADS");
    constexpr int kThreads = 4;
    constexpr int kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) vl_SysLog(5, "thread %d line %d %s", t, i, std::string(60, 'a' + t).c_str());
        });
    for (auto& th : threads) th.join();
    unsetenv("ZOL_SYSLOG_MAX_BYTES");
    const std::string path = m_root + "/syslog.txt";
    std::string text;
    for (const std::string& p : {path + ".1", path}) {
        std::ifstream f(p);
        text.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    size_t lines = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos) << "unfinished last line";
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lines;
        const size_t at = line.find("[THREADS] thread ");
        ASSERT_NE(at, std::string::npos) << line;
        const int t = line[at + 17] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(line.substr(line.size() - 61), " " + std::string(60, 'a' + t)) << line;
    }
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
    EXPECT_GT(FileSize(path + ".1"), 0);
}

std::atomic<int> g_taskRuns{0};
void* TaskEntry(void* arg)
{
    g_taskRuns += *static_cast<int*>(arg);
    return nullptr;
}

TEST_F(OsalTest, StartTaskRunsTheEntryWithItsArgument)
{
    static int three = 3;
    ASSERT_EQ(0, vl_StartTask(TaskEntry, &three, "ZolDeviceBaseThread_RunMsgHandle", 0, 0, 75));
    for (const long long until = zoltest::MonotonicMs() + zoltest::kFaultOnlyMs;
         g_taskRuns.load() == 0 && zoltest::MonotonicMs() < until;)
        vl_SleepTask(5);
    EXPECT_EQ(3, g_taskRuns.load());
    EXPECT_EQ(-1, vl_StartTask(nullptr, nullptr, "x", 0, 0, 1));
    EXPECT_EQ(0, vl_SetTaskPriority(75));
    EXPECT_EQ(75, vl_GetTaskPriority());
}

TEST_F(OsalTest, TimeIsSteadyMilliseconds)
{
    uint64_t t0 = vl_GetSysTime();
    uint64_t p0 = vl_GetPerfCounter();
    vl_SleepTask(30);
    uint64_t dt = vl_GetSysTime() - t0;
    EXPECT_GE(dt, 29u);
    EXPECT_LT(dt, 2000u);
    EXPECT_GE(vl_GetPerfCounter() - p0, 29000000u);
    EXPECT_NE(0u, vl_GetThreadID());
    setenv("ZOL_CPU_IDLE", "37", 1);
    EXPECT_EQ(37, vl_GetRealTimeLoad());
    unsetenv("ZOL_CPU_IDLE");
    int idle = vl_GetRealTimeLoad();
    EXPECT_GE(idle, 0);
    EXPECT_LE(idle, 100);
}

// The idle share is this process's own: neighbours that keep the host's
// cores busy (another receiver, a build) leave it high; work of its own
// brings it down.
TEST_F(OsalTest, IdleShareCountsOnlyThisProcessesWork)
{
    unsetenv("ZOL_CPU_IDLE");
    std::vector<pid_t> spinners;
    for (int i = 0; i < 2; ++i) {
        const pid_t p = fork();
        if (p == 0) {
            for (;;) {
            }
        }
        if (p > 0) spinners.push_back(p);
    }
    vl_GetRealTimeLoad();
    vl_SleepTask(300);
    const int whileOthersSpin = vl_GetRealTimeLoad();
    for (pid_t p : spinners) kill(p, SIGKILL);
    for (pid_t p : spinners) waitpid(p, nullptr, 0);
    EXPECT_GE(whileOthersSpin, 90);

    // Work of its own, on several threads. How much of a core this process
    // gets is the host's to say: where other work keeps the cores busy, its
    // 400 ms of CPU may be spread over seconds, and its share of a core is
    // small however hard it works. So the value is checked against the
    // process's own clocks read around both calls (the share it left unused,
    // within the slack of the reads), and against the value while only
    // others worked.
    const auto ns = [](clockid_t clk) {
        timespec ts{};
        clock_gettime(clk, &ts);
        return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    };
    const long long wall0a = ns(CLOCK_MONOTONIC), cpu0a = ns(CLOCK_PROCESS_CPUTIME_ID);
    vl_GetRealTimeLoad();
    const long long cpu0b = ns(CLOCK_PROCESS_CPUTIME_ID), wall0b = ns(CLOCK_MONOTONIC);
    std::vector<std::thread> workers;
    for (int k = 0; k < 8; ++k)
        workers.emplace_back([&] {
            volatile unsigned long sink = 0;
            while (ns(CLOCK_PROCESS_CPUTIME_ID) - cpu0b < 400000000LL)
                for (int i = 0; i < 100000; ++i) sink = sink + static_cast<unsigned long>(i);
        });
    for (std::thread& w : workers) w.join();
    const long long wall1a = ns(CLOCK_MONOTONIC), cpu1a = ns(CLOCK_PROCESS_CPUTIME_ID);
    const int withOwnWork = vl_GetRealTimeLoad();
    const long long cpu1b = ns(CLOCK_PROCESS_CPUTIME_ID), wall1b = ns(CLOCK_MONOTONIC);
    const auto idle = [](long long cpu, long long wall) {
        return cpu >= wall ? 0 : static_cast<int>(100 - cpu * 100 / wall);
    };
    EXPECT_GE(withOwnWork, idle(cpu1b - cpu0a, wall1a - wall0b));
    EXPECT_LE(withOwnWork, idle(cpu1a - cpu0b, wall1b - wall0a));
    EXPECT_LT(withOwnWork, whileOthersSpin) << "this process used " << (cpu1a - cpu0b) / 1000000
                                            << " ms of CPU in " << (wall1a - wall0b) / 1000000 << " ms";
}

TEST_F(OsalTest, BoardControlCallsAreOnlyRecorded)
{
    int before = vl_GetRebootCount();
    EXPECT_EQ(0, vl_Reboot(0));
    EXPECT_EQ(before + 1, vl_GetRebootCount());
    EXPECT_TRUE(zoltest::SysLogHas("vl_Reboot(0) recorded, the host is not restarted", 0));

    EXPECT_EQ(0, vl_ChangePasswd("root", "old-secret", "new-secret"));
    char user[32];
    vl_GetLastChangePasswdUser(user, sizeof(user));
    EXPECT_STREQ("root", user);
    setenv("ZOL_CHANGEPASSWD_RESULT", "-3", 1);
    EXPECT_EQ(-3, vl_ChangePasswd("root", "a", "b"));
    unsetenv("ZOL_CHANGEPASSWD_RESULT");
    EXPECT_EQ(-1, vl_ChangePasswd(nullptr, "a", "b"));
    EXPECT_EQ(-1, vl_ChangePasswd("root", "a", ""));
    // Passwords never reach the log.
    EXPECT_EQ(0, zoltest::SysLogCount("secret"));

    int feeds = vl_GetWatchdogFeedCount();
    vl_FeedSoftWatchDogByCMD(3000);
    vl_FeedSoftWatchDogByCMD(3000);
    EXPECT_EQ(feeds + 2, vl_GetWatchdogFeedCount());
    EXPECT_EQ(3000, vl_GetLastWatchdogMs());

    EXPECT_EQ(0, vl_IsResetImage());
    setenv("ZOL_RESET_IMAGE", "1", 1);
    EXPECT_EQ(1, vl_IsResetImage());
    unsetenv("ZOL_RESET_IMAGE");
}

TEST_F(OsalTest, GpioLevelsComeFromTheirFolder)
{
    WriteFile("gpio/59", "0\n");
    WriteFile("gpio/114", "1");
    WriteFile("gpio/115", "x");
    EXPECT_EQ(0, vl_GetGPIOLevel(59));
    EXPECT_EQ(1, vl_GetGPIOLevel(114));
    EXPECT_EQ(-1, vl_GetGPIOLevel(115));
    EXPECT_EQ(-1, vl_GetGPIOLevel(7));
    EXPECT_EQ(-1, vl_GetGPIOLevel(-1));
}

TEST_F(OsalTest, BoardDescriptionHasItsTextsAtTheirOffsets)
{
    setenv("ZOL_BSP_BOARD_NAME", "BOARD-X", 1);
    unsigned char info[VL_BSP_INFO_SIZE + 8];
    memset(info, 0xEE, sizeof(info));
    EXPECT_EQ(1, vl_GetBSPInfo(info));
    EXPECT_STREQ("BOARD-X", reinterpret_cast<char*>(info + 7));
    EXPECT_EQ(0, memcmp(info + 40, "BOARD-X", 7));
    EXPECT_STREQ("host", reinterpret_cast<char*>(info + 73));
    EXPECT_EQ(0xEE, info[VL_BSP_INFO_SIZE]); // nothing past 457 bytes
    unsetenv("ZOL_BSP_BOARD_NAME");
}

TEST_F(OsalTest, RunTimeRootDefaultsAndFollowsTheEnvironment)
{
    EXPECT_EQ(m_root, vl_GetProcPath());
    unsetenv("ZOL20_PROC_PATH");
    EXPECT_STREQ("/tmp/zol20", vl_GetProcPath());
}

// The board's fixed files (the PPS file, the small state files of /tmp) stay
// where the board has them only while the run-time root is the board's: a
// moved root takes them along, so two receivers on one host share none.
TEST_F(OsalTest, BoardFilesFollowAMovedRunTimeRoot)
{
    struct Case {
        const char* env;  // value of ZOL_X_FILE, null: unset
        const char* root; // value of ZOL20_PROC_PATH, null: unset
        const char* board;
        const char* leaf;
        const char* want;
    } const cases[] = {
        {nullptr, nullptr, "/tmp/pps.bin", nullptr, "/tmp/pps.bin"},
        {nullptr, "/r/one", "/tmp/pps.bin", nullptr, "/r/one/pps.bin"},
        {"", "/r/one", "/tmp/pps.bin", nullptr, "/r/one/pps.bin"},
        {"/elsewhere/p.bin", "/r/one", "/tmp/pps.bin", nullptr, "/elsewhere/p.bin"},
        {nullptr, nullptr, "/tmp", "bb.log", "/tmp/bb.log"},
        {nullptr, "/r/two", "/tmp", "bb.log", "/r/two/bb.log"},
        {"/d", "/r/two", "/tmp", "simumode.log", "/d/simumode.log"},
    };
    for (const Case& c : cases) {
        if (c.env != nullptr) setenv("ZOL_X_FILE", c.env, 1);
        else unsetenv("ZOL_X_FILE");
        if (c.root != nullptr) setenv("ZOL20_PROC_PATH", c.root, 1);
        else unsetenv("ZOL20_PROC_PATH");
        char out[64];
        const int n = vl_GetBoardFilePath(out, sizeof out, "ZOL_X_FILE", c.board, c.leaf);
        EXPECT_STREQ(c.want, out) << (c.root ? c.root : "-") << " " << c.board;
        EXPECT_EQ(static_cast<int>(strlen(c.want)), n);
    }
    // A path that does not fit is refused whole, never cut.
    unsetenv("ZOL_X_FILE");
    setenv("ZOL20_PROC_PATH", "/a/rather/long/root", 1);
    char small[16];
    EXPECT_EQ(0, vl_GetBoardFilePath(small, sizeof small, "ZOL_X_FILE", "/tmp/pps.bin", nullptr));
    EXPECT_STREQ("", small);
    setenv("ZOL20_PROC_PATH", m_root.c_str(), 1);
}

} // namespace
