// System log: one line per call, to ZOL_SYSLOG_FILE or standard error.
#include "osal.h"

#include <fcntl.h>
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
std::atomic<int> g_iDebugLevel{7};

int FixedLevel()
{
    const char* pc = getenv("ZOL_SYSLOG_LEVEL");
    if (pc == nullptr || *pc < '0' || *pc > '7' || pc[1] != '\0') return -1;
    return *pc - '0';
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
    // One write per line keeps lines whole when several processes append.
    ssize_t n = write(fd, line.data(), line.size());
    return n == static_cast<ssize_t>(line.size()) ? 0 : -1;
}
