// System log: one line per call, to ZOL_SYSLOG_FILE or the run-time root's
// syslog.txt.
#include "osal/osal.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

// The process's name in its lines: set by vl_OpenLog, read by every line.
// Names are kept for the process's life (a process opens few), so a line
// reads the one in force without a lock that every logging thread would
// share and wait on.
std::mutex g_nameLock; // vl_OpenLog only
std::atomic<const char*> g_pcName{""};
// Levels 0 to 5 say what went wrong, 6 what changed (commands taken, devices
// started, counts of refusals); 7 is the debug level, whose lines may come
// with every message a receiver handles (every decoded ephemeris with all its
// fields): written only when asked for (vl_SetZolDebugLevel, SETDEBUGLEVEL,
// ZOL_SYSLOG_LEVEL).
std::atomic<int> g_iDebugLevel{VL_SYSLOG_DEFAULT_LEVEL};

int FixedLevel()
{
    const char* pc = getenv("ZOL_SYSLOG_LEVEL");
    if (pc == nullptr || *pc < '0' || *pc > '7' || pc[1] != '\0') return -1;
    return *pc - '0';
}

// The log file is bounded: once it holds this many bytes it is renamed to
// "<file>.1" (replacing the one before) and a new file is begun, so the log
// never takes more than twice the cap however busy or flooded the receiver.
constexpr long long kDefaultCapBytes = 4LL * 1024 * 1024;
constexpr long long kMinCapBytes = 4096;

long long CapBytes()
{
    const char* pc = getenv("ZOL_SYSLOG_MAX_BYTES");
    if (pc == nullptr || *pc == '\0') return kDefaultCapBytes;
    char* pcEnd = nullptr;
    long long ll = strtoll(pc, &pcEnd, 10);
    if (pcEnd == pc || *pcEnd != '\0' || ll <= 0) return kDefaultCapBytes;
    return ll < kMinCapBytes ? kMinCapBytes : ll;
}

// Each thread appends to the log through a descriptor of its own, as
// separate processes do: one write per line keeps lines whole, and no lock
// is shared between the threads.
struct ThreadLogFile {
    int  iFd;
    char szPath[PATH_MAX];
};
thread_local ThreadLogFile t_log = {-1, {0}};
// Closes the thread's descriptor when the thread ends (a line logged after
// that, while the process exits, opens the file again).
struct ThreadLogCloser {
    ~ThreadLogCloser()
    {
        if (t_log.iFd >= 0) close(t_log.iFd);
        t_log.iFd = -1;
    }
};
thread_local ThreadLogCloser t_closer;

int OpenLogFile(const char* pcPath)
{
    return open(pcPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// The file named by the environment at the time of the call (reopened when
// the variable changes, so a test can point it elsewhere); without one the
// run-time root's syslog.txt, made with the root when it is not there yet.
// A program run by hand writes its lines there, as under scripts/run, and
// keeps its standard error for what its user must read; only a log that
// cannot be opened at all falls back to standard error. "-" asks for
// standard error (lines seen where the program runs, for debugging).
int LogFd()
{
    const char* pcPath = getenv("ZOL_SYSLOG_FILE");
    if (pcPath != nullptr && strcmp(pcPath, "-") == 0) return STDERR_FILENO;
    char szDefault[PATH_MAX];
    const bool bDefault = pcPath == nullptr || *pcPath == '\0';
    if (bDefault) {
        const int n = snprintf(szDefault, sizeof(szDefault), "%s/syslog.txt", vl_GetProcPath());
        if (n < 0 || static_cast<size_t>(n) >= sizeof(szDefault)) return STDERR_FILENO;
        pcPath = szDefault;
    }
    if (strlen(pcPath) >= sizeof(t_log.szPath)) return STDERR_FILENO;
    (void)&t_closer; // registers the closing of this thread's descriptor
    if (t_log.iFd >= 0 && strcmp(t_log.szPath, pcPath) == 0) return t_log.iFd;
    if (t_log.iFd >= 0) close(t_log.iFd);
    t_log.iFd = OpenLogFile(pcPath);
    if (t_log.iFd < 0 && bDefault && errno == ENOENT && mkdir(vl_GetProcPath(), 0755) == 0)
        t_log.iFd = OpenLogFile(pcPath);
    snprintf(t_log.szPath, sizeof(t_log.szPath), "%s", pcPath);
    return t_log.iFd >= 0 ? t_log.iFd : STDERR_FILENO;
}

// Several writers (processes, and threads of this one) append to one file:
// the rename is done under an exclusive lock on the file, and only when the
// path still names the file this thread writes (another may have rotated it
// already, in which case this thread just moves to the new file).
int RotateIfFull(int fd, size_t lineLen)
{
    struct stat stFd;
    if (fstat(fd, &stFd) != 0) return fd;
    long long llCap = CapBytes();
    if (stFd.st_size + static_cast<long long>(lineLen) <= llCap) return fd;
    if (flock(fd, LOCK_EX) != 0) return fd;
    struct stat stPath;
    if (stat(t_log.szPath, &stPath) == 0 && stPath.st_ino == stFd.st_ino && stPath.st_dev == stFd.st_dev &&
        stPath.st_size + static_cast<long long>(lineLen) > llCap) {
        char szOld[PATH_MAX + 2];
        snprintf(szOld, sizeof(szOld), "%s.1", t_log.szPath);
        rename(t_log.szPath, szOld);
    }
    flock(fd, LOCK_UN);
    close(fd);
    t_log.iFd = OpenLogFile(t_log.szPath);
    return t_log.iFd >= 0 ? t_log.iFd : STDERR_FILENO;
}

// Appends pc with backslash, CR and LF written out (a line break inside a
// text stays in its one line), as far as cap allows
// (out holds *len bytes); the new length.
size_t AppendEscaped(char* out, size_t len, size_t cap, const char* pc)
{
    for (; *pc != '\0'; ++pc) {
        const char* rep = nullptr;
        switch (*pc) {
        case '\\': rep = "\\\\"; break;
        case '\r': rep = "\\r"; break;
        case '\n': rep = "\\n"; break;
        default: break;
        }
        const size_t n = rep != nullptr ? 2 : 1;
        if (len + n > cap) break;
        if (rep != nullptr) memcpy(out + len, rep, 2);
        else out[len] = *pc;
        len += n;
    }
    return len;
}

} // namespace

extern "C" int vl_OpenLog(const char* pcName)
{
    std::lock_guard<std::mutex> guard(g_nameLock);
    static std::set<std::string>& names = *new std::set<std::string>;
    const char* pc = names.insert(pcName != nullptr ? pcName : "").first->c_str();
    g_pcName.store(pc, std::memory_order_release);
    return 0;
}

extern "C" const char* vl_GetLogName(void) { return g_pcName.load(std::memory_order_acquire); }

extern "C" int vl_SetZolDebugLevel(int iLevel)
{
    if (iLevel < 0 || iLevel > 7) return -1;
    g_iDebugLevel = iLevel;
    return 0;
}

extern "C" int vl_GetZolDebugLevel(void)
{
    int iFixed = FixedLevel();
    return iFixed >= 0 ? iFixed : g_iDebugLevel.load();
}

extern "C" int vl_SysLog(int iLevel, const char* pcFormat, ...)
{
    if (pcFormat == nullptr || iLevel < 0 || iLevel > 7) return -1;
    if (iLevel > vl_GetZolDebugLevel()) return 0;
    char szText[16384];
    va_list ap;
    va_start(ap, pcFormat);
    vsnprintf(szText, sizeof(szText), pcFormat, ap);
    va_end(ap);
    // The line's own end comes with it: the line breaks a text ends with
    // are dropped, not written out (those inside it are).
    size_t textLen = strlen(szText);
    while (textLen > 0 && (szText[textLen - 1] == '\n' || szText[textLen - 1] == '\r')) szText[--textLen] = '\0';

    uint64_t ullMs = vl_GetSysTime();
    // Head, name, the text with its line breaks written out, and the end of
    // line: built on the stack, so logging allocates nothing and shares
    // nothing with another thread.
    constexpr size_t kHeadMax = 320; // the name is cut at 256 characters
    char szLine[kHeadMax + 2 * sizeof(szText) + 2];
    int iHead = snprintf(szLine, kHeadMax, "%llu.%03llu L%d [%.256s] ",
                         static_cast<unsigned long long>(ullMs / 1000), static_cast<unsigned long long>(ullMs % 1000),
                         iLevel, g_pcName.load(std::memory_order_acquire));
    size_t len = iHead < 0 ? 0 : (static_cast<size_t>(iHead) < kHeadMax ? static_cast<size_t>(iHead) : kHeadMax - 1);
    len = AppendEscaped(szLine, len, sizeof(szLine) - 1, szText);
    szLine[len++] = '\n';
    int fd = LogFd();
    if (fd != STDERR_FILENO) fd = RotateIfFull(fd, len);
    // One write per line keeps lines whole when several writers append.
    ssize_t n = write(fd, szLine, len);
    return n == static_cast<ssize_t>(len) ? 0 : -1;
}
