// System log: one line per call, to ZOL_SYSLOG_FILE or standard error.
#include "osal/osal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex g_logLock;
std::string g_strName;     // guarded by g_logLock
std::string g_strOpenPath; // path of g_iFd
int g_iFd = -1;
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

// The file named by the environment at the time of the call; reopened when
// the variable changes so a test can point it elsewhere.
int LogFd()
{
    const char* pcPath = getenv("ZOL_SYSLOG_FILE");
    if (pcPath == nullptr || *pcPath == '\0') return STDERR_FILENO;
    if (g_iFd >= 0 && g_strOpenPath == pcPath) return g_iFd;
    if (g_iFd >= 0) close(g_iFd);
    g_iFd = open(pcPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    g_strOpenPath = pcPath;
    return g_iFd >= 0 ? g_iFd : STDERR_FILENO;
}

// Called with g_logLock held. Several processes append to one file: the
// rename is done under an exclusive lock on the file, and only when the path
// still names the file this process writes (another may have rotated it
// already, in which case this process just moves to the new file).
int RotateIfFull(int fd, size_t lineLen)
{
    struct stat stFd;
    if (fstat(fd, &stFd) != 0) return fd;
    long long llCap = CapBytes();
    if (stFd.st_size + static_cast<long long>(lineLen) <= llCap) return fd;
    if (flock(fd, LOCK_EX) != 0) return fd;
    struct stat stPath;
    if (stat(g_strOpenPath.c_str(), &stPath) == 0 && stPath.st_ino == stFd.st_ino && stPath.st_dev == stFd.st_dev &&
        stPath.st_size + static_cast<long long>(lineLen) > llCap) {
        std::string strOld = g_strOpenPath + ".1";
        rename(g_strOpenPath.c_str(), strOld.c_str());
    }
    flock(fd, LOCK_UN);
    close(fd);
    g_iFd = open(g_strOpenPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    return g_iFd >= 0 ? g_iFd : STDERR_FILENO;
}

void AppendEscaped(std::string& out, const char* pc)
{
    for (; *pc != '\0'; ++pc) {
        switch (*pc) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += *pc; break;
        }
    }
}

} // namespace

extern "C" int vl_OpenLog(const char* pcName)
{
    std::lock_guard<std::mutex> guard(g_logLock);
    g_strName = pcName != nullptr ? pcName : "";
    return 0;
}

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

    uint64_t ullMs = vl_GetSysTime();
    char szHead[64];
    snprintf(szHead, sizeof(szHead), "%llu.%03llu L%d [", static_cast<unsigned long long>(ullMs / 1000),
             static_cast<unsigned long long>(ullMs % 1000), iLevel);
    std::lock_guard<std::mutex> guard(g_logLock);
    // One buffer for every line (guarded by the lock): logging allocates
    // only while a line longer than any before it arrives. Never destroyed,
    // so that a line logged while the process exits still finds it.
    static std::string& line = *new std::string;
    line = szHead;
    line += g_strName;
    line += "] ";
    AppendEscaped(line, szText);
    line += '\n';
    int fd = LogFd();
    if (fd != STDERR_FILENO) fd = RotateIfFull(fd, line.size());
    // One write per line keeps lines whole when several processes append.
    ssize_t n = write(fd, line.data(), line.size());
    return n == static_cast<ssize_t>(line.size()) ? 0 : -1;
}
