// Non-volatile memory items, GPIO, board description and the board-control
// calls that the host only records.
#include "osal/osal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Paths are built on the stack (the NVM store and the GPIO lines are used
// every epoch); false when the path does not fit.
bool BuildPath(char* pcOut, size_t uSize, const char* pcEnv, const char* pcDefaultLeaf, const char* pcLeaf)
{
    // The variable replaces the root and the default leaf together, and an empty value counts as
    // unset. With neither variable set, item 12 becomes "/tmp/zol20" + "/nvm" + "/item_12.bin".
    const char* pc = getenv(pcEnv);
    const int n = (pc != nullptr && *pc != '\0') ? snprintf(pcOut, uSize, "%s%s", pc, pcLeaf)
                                                 : snprintf(pcOut, uSize, "%s%s%s", vl_GetProcPath(), pcDefaultLeaf, pcLeaf);
    // snprintf returns the length it wanted, without the NUL, so a result equal to uSize already
    // means the path was cut.
    return n >= 0 && static_cast<size_t>(n) < uSize;
}

// The parameter is a reference to the array so that sizeof gives PATH_MAX; a plain pointer would
// give the size of the pointer.
bool NvmDir(char (&acOut)[PATH_MAX]) { return BuildPath(acOut, sizeof(acOut), "ZOL_NVM_DIR", "/nvm", ""); }

// Uses the same variable and default leaf as NvmDir. The two must change together, or vl_WriteNVM
// would create one folder and write into another.
bool NvmPath(char (&acOut)[PATH_MAX], unsigned int uiItem)
{
    char szName[32];
    snprintf(szName, sizeof(szName), "/item_%u.bin", uiItem);
    return BuildPath(acOut, sizeof(acOut), "ZOL_NVM_DIR", "/nvm", szName);
}

// Cuts the text at uSize - 1 characters and ends it with NUL; a null source becomes empty text.
// The "%s" keeps percent signs in the source from being read as a format.
void CopyText(char* pcDst, size_t uSize, const char* pcSrc)
{
    snprintf(pcDst, uSize, "%s", pcSrc != nullptr ? pcSrc : "");
}

// Unlike BuildPath, a variable set to empty text counts as set here and gives the empty text, not
// the default.
const char* EnvOr(const char* pcName, const char* pcDefault)
{
    const char* pc = getenv(pcName);
    return pc != nullptr ? pc : pcDefault;
}

// The counters are atomic so they can be read without a lock; the two texts need a mutex because a
// copy could otherwise meet a half-written string. All of this is constant or zero initialised, so
// it is ready even for calls made during static construction.
std::atomic<int> g_iRebootCount{0};
std::atomic<int> g_iFeedCount{0};
std::atomic<int> g_iLastFeedMs{0};
std::atomic<int> g_iPasswdCount{0};
std::mutex g_userLock;
char g_szLastUser[64];
std::atomic<int> g_iScriptCount{0};
std::mutex g_scriptLock;
char g_szLastScript[256];

} // namespace

// Callers see the description as raw bytes, so a changed field size must not shift the ones behind
// it. All members are char, hence no padding: 7+33=40, +32=72, +1=73, +65=138, +33=171, +33=204,
// +220=424, +33=457.
static_assert(sizeof(StBSPInfo_t) == VL_BSP_INFO_SIZE, "board description is 457 bytes");
static_assert(offsetof(StBSPInfo_t, szBoardName) == 7, "board name at 7");
static_assert(offsetof(StBSPInfo_t, acBoardName2) == 40, "second board name at 40");
static_assert(offsetof(StBSPInfo_t, szFwBuild) == 73, "build text at 73");
static_assert(offsetof(StBSPInfo_t, szBoardText1) == 138, "board text at 138");
static_assert(offsetof(StBSPInfo_t, szComponent1) == 171, "component at 171");
static_assert(offsetof(StBSPInfo_t, szComponent2) == 204, "component at 204");
static_assert(offsetof(StBSPInfo_t, szBoardText2) == 424, "board text at 424");

// The environment is read at each call, nothing is cached. The pointer belongs to the environment
// or is a literal: the caller must not free it, and a later change of the variable may invalidate
// it.
extern "C" const char* vl_GetProcPath(void)
{
    const char* pc = getenv("ZOL20_PROC_PATH");
    return (pc != nullptr && *pc != '\0') ? pc : "/tmp/zol20";
}

extern "C" int vl_GetBoardFilePath(char* pcOut, int iSize, const char* pcEnv, const char* pcBoard, const char* pcLeaf)
{
    if (pcOut == nullptr || iSize <= 0 || pcBoard == nullptr) return 0;
    const char* pcSet = pcEnv != nullptr ? getenv(pcEnv) : nullptr;
    // Read directly rather than through vl_GetProcPath, which hides whether the root was set. Here
    // an unset root must lead to the board's own path, not to the default root.
    const char* pcRoot = getenv("ZOL20_PROC_PATH");
    const char* pcName = pcLeaf;
    if (pcName == nullptr) {
        // With pcBoard "/etc/a.conf", no leaf and the root at "/tmp/x", the name is "a.conf" and
        // the result "/tmp/x/a.conf", length 13.
        const char* pcSlash = strrchr(pcBoard, '/');
        pcName = pcSlash != nullptr ? pcSlash + 1 : pcBoard;
    }
    int n;
    if (pcSet != nullptr && *pcSet != '\0')
        n = pcLeaf != nullptr ? snprintf(pcOut, static_cast<size_t>(iSize), "%s/%s", pcSet, pcLeaf)
                              : snprintf(pcOut, static_cast<size_t>(iSize), "%s", pcSet);
    else if (pcRoot != nullptr && *pcRoot != '\0')
        n = snprintf(pcOut, static_cast<size_t>(iSize), "%s/%s", pcRoot, pcName);
    else
        n = pcLeaf != nullptr ? snprintf(pcOut, static_cast<size_t>(iSize), "%s/%s", pcBoard, pcLeaf)
                              : snprintf(pcOut, static_cast<size_t>(iSize), "%s", pcBoard);
    // A cut path could name a different file, so it is emptied instead of being handed back.
    if (n < 0 || n >= iSize) {
        pcOut[0] = '\0';
        return 0;
    }
    return n;
}

extern "C" int vl_InitNVM(int)
{
    char acDir[PATH_MAX];
    return NvmDir(acDir) && vl_CreateDir(acDir, '/') == 0 ? 0 : -1;
}

// A missing item, an empty one and a failed read all return 0, so the caller cannot tell them
// apart. An item longer than iSize is cut without notice.
extern "C" int vl_ReadNVM(unsigned int uiItem, void* pvBuf, int iSize)
{
    if (pvBuf == nullptr || iSize < 0) return -1;
    char acPath[PATH_MAX];
    if (!NvmPath(acPath, uiItem)) return 0;
    int fd = vl_OpenFile(acPath, VL_FILE_READ);
    if (fd < 0) return 0;
    int n = vl_ReadFile(fd, pvBuf, iSize);
    vl_CloseFile(fd);
    return n < 0 ? 0 : n;
}

// Success is 1 here, the reverse of vl_InitNVM. A null pointer is accepted with size 0 and stores
// an empty item.
extern "C" int vl_WriteNVM(unsigned int uiItem, const void* pvData, int iSize)
{
    if ((pvData == nullptr && iSize != 0) || iSize < 0) return 0;
    char acDir[PATH_MAX], acPath[PATH_MAX];
    // The folder is made at each write, so a write works without an earlier vl_InitNVM and after
    // the folder was removed.
    if (!NvmDir(acDir) || !NvmPath(acPath, uiItem) || vl_CreateDir(acDir, '/') != 0) return 0;
    // Written aside, synced and renamed, so a reader never sees half an item
    // and no link is followed.
    if (vl_SaveFileSynced(acPath, pvData != nullptr ? pvData : "", iSize) != 0) return 0;
    return 1;
}

extern "C" int vl_GetBSPInfo(void* pvInfo)
{
    if (pvInfo == nullptr) return 0;
    StBSPInfo_t* p = static_cast<StBSPInfo_t*>(pvInfo);
    // Clears acHead, the pad and the tail of each text, so no old bytes of the caller's buffer
    // remain. That buffer must hold all 457 bytes.
    memset(p, 0, sizeof(*p));
    CopyText(p->szBoardName, sizeof(p->szBoardName), EnvOr("ZOL_BSP_BOARD_NAME", ""));
    // For a name of 32 or more characters strncpy fills the field without a NUL; the zeroed cPad
    // behind it then ends the text.
    strncpy(p->acBoardName2, EnvOr("ZOL_BSP_BOARD_NAME", ""), sizeof(p->acBoardName2));
    CopyText(p->szFwBuild, sizeof(p->szFwBuild), EnvOr("ZOL_BSP_BUILD", "host"));
    CopyText(p->szBoardText1, sizeof(p->szBoardText1), "host");
    CopyText(p->szComponent1, sizeof(p->szComponent1), "host");
    CopyText(p->szComponent2, sizeof(p->szComponent2), "osal");
    CopyText(p->szBoardText2, sizeof(p->szBoardText2), "host");
    return 1;
}

extern "C" int vl_InitGPIO(int) { return 0; }

extern "C" int vl_GetGPIOLevel(int iLine)
{
    if (iLine < 0) return -1;
    char szBuf[8];
    char szLeaf[16], acPath[PATH_MAX];
    snprintf(szLeaf, sizeof(szLeaf), "/%d", iLine);
    if (!BuildPath(acPath, sizeof(acPath), "ZOL_GPIO_DIR", "/gpio", szLeaf)) return -1;
    // A missing and an empty file both give 0 here, so both mean that the line is not available.
    if (vl_GetStringExt(acPath, szBuf, sizeof(szBuf)) <= 0) return -1;
    // Only the first character decides, so a line break after the digit does no harm.
    if (szBuf[0] == '0') return 0;
    if (szBuf[0] == '1') return 1;
    return -1;
}

// Returns to the caller, which therefore keeps running after the request.
extern "C" int vl_Reboot(int iMode)
{
    ++g_iRebootCount;
    vl_SysLog(0, "vl_Reboot(%d) recorded, the host is not restarted\n", iMode);
    return 0;
}

extern "C" int vl_IsResetImage(void)
{
    const char* pc = getenv("ZOL_RESET_IMAGE");
    return (pc != nullptr && strcmp(pc, "1") == 0) ? 1 : 0;
}

extern "C" int vl_FeedSoftWatchDogByCMD(int iMs)
{
    // Fed every epoch: only the first feed and changes of the period are
    // worth a log line.
    int iPrev = g_iLastFeedMs.exchange(iMs);
    // The increment must stay on the left of the ||, where it runs at each call; on the right it
    // would be skipped whenever the period changed. The count also gets a first feed of 0 ms
    // logged, since the stored period starts at 0.
    if (g_iFeedCount++ == 0 || iPrev != iMs)
        vl_SysLog(7, "vl_FeedSoftWatchDogByCMD(%d) recorded\n", iMs);
    return 0;
}

extern "C" int vl_ChangePasswd(const char* pcUser, const char* pcOld, const char* pcNew)
{
    // Refused calls are counted and their user recorded too, because the arguments are checked
    // afterwards. vl_RunBoardScript does the opposite and checks first.
    ++g_iPasswdCount;
    {
        std::lock_guard<std::mutex> guard(g_userLock);
        CopyText(g_szLastUser, sizeof(g_szLastUser), pcUser);
    }
    // The old password may be empty but not null; user and new password must be non-empty.
    if (pcUser == nullptr || pcOld == nullptr || pcNew == nullptr || *pcUser == '\0' || *pcNew == '\0') {
        vl_SysLog(0, "vl_ChangePasswd refused: missing argument\n");
        return -1;
    }
    int iResult = 0;
    if (const char* pc = getenv("ZOL_CHANGEPASSWD_RESULT")) {
        int v = atoi(pc);
        // Accepts results from -5 to 0: "-3" is returned as -3, while "7" or "-9" leave the result
        // at 0.
        if (v <= 0 && v >= -5) iResult = v;
    }
    vl_SysLog(0, "vl_ChangePasswd(user=%s) recorded, no account changed, result %d\n", pcUser, iResult);
    return iResult;
}

extern "C" int vl_RunBoardScript(const char* pcPath)
{
    if (pcPath == nullptr || *pcPath == '\0') return -1;
    ++g_iScriptCount;
    {
        std::lock_guard<std::mutex> guard(g_scriptLock);
        // A path longer than 255 characters is kept cut.
        CopyText(g_szLastScript, sizeof(g_szLastScript), pcPath);
    }
    // No log line: the first script runs during static construction, before
    // the system log exists.
    return 0;
}

extern "C" int vl_GetBoardScriptCount(void) { return g_iScriptCount; }

extern "C" void vl_GetLastBoardScript(char* pcOut, int iSize)
{
    if (pcOut == nullptr || iSize <= 0) return;
    // Held during the copy so that a script started by another thread cannot change the text
    // halfway.
    std::lock_guard<std::mutex> guard(g_scriptLock);
    CopyText(pcOut, static_cast<size_t>(iSize), g_szLastScript);
}

extern "C" int vl_GetRebootCount(void) { return g_iRebootCount; }
extern "C" int vl_GetWatchdogFeedCount(void) { return g_iFeedCount; }
extern "C" int vl_GetLastWatchdogMs(void) { return g_iLastFeedMs; }
extern "C" int vl_GetChangePasswdCount(void) { return g_iPasswdCount; }

extern "C" void vl_GetLastChangePasswdUser(char* pcOut, int iSize)
{
    if (pcOut == nullptr || iSize <= 0) return;
    std::lock_guard<std::mutex> guard(g_userLock);
    CopyText(pcOut, static_cast<size_t>(iSize), g_szLastUser);
}
