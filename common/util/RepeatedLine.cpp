/*
 * Links each RepeatedLine into one process-wide list and writes the counts that still wait.
 * Remember keeps a line's words already formatted, since their arguments are gone by the time a
 * pass runs; the two passes walk the list and join head, count and tail. They take the list's
 * mutex first, then the line's own.
 */
#include "common/util/RepeatedLine.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Every line of the process, for the periodic pass. Constant-initialised,
// so lines built during static initialisation anywhere find them ready.
std::mutex g_mxLines;
RepeatedLine* g_pFirstLine = nullptr;
std::atomic<uint64_t (*)()> g_pfClock{nullptr};

// Where a format's count is: its last "%u" (not a "%%u").
const char* CountConversion(const char* format)
{
    const char* found = nullptr;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            ++p;
            continue;
        }
        // Keeps going after a match, so the last one wins: in "%u of %u" the second is the count.
        if (p[1] == 'u') found = p;
    }
    return found;
}

} // namespace

uint64_t RepeatedLineNowMs()
{
    uint64_t (*pf)() = g_pfClock.load();
    return pf != nullptr ? pf() : vl_GetSysTime();
}

void SetRepeatedLineClock(uint64_t (*pfNowMs)()) { g_pfClock.store(pfNowMs); }

RepeatedLine::RepeatedLine()
{
    std::lock_guard<std::mutex> lock(g_mxLines);
    m_pNext = g_pFirstLine;
    if (g_pFirstLine != nullptr) g_pFirstLine->m_pPrev = this;
    g_pFirstLine = this;
}

RepeatedLine::~RepeatedLine()
{
    std::lock_guard<std::mutex> lock(g_mxLines);
    if (m_pPrev != nullptr) m_pPrev->m_pNext = m_pNext;
    else g_pFirstLine = m_pNext;
    if (m_pNext != nullptr) m_pNext->m_pPrev = m_pPrev;
}

void RepeatedLine::Remember(int level, const char* format, ...)
{
    if (format == nullptr) return;
    const char* count = CountConversion(format);
    char szHeadFormat[kTextMax];
    // Cutting before the count leaves only conversions that have arguments: "port %d: %u times"
    // gives the head "port %d: " and the tail " times".
    const size_t len = count != nullptr ? static_cast<size_t>(count - format) : std::strlen(format);
    if (len >= sizeof szHeadFormat) return;
    std::memcpy(szHeadFormat, format, len);
    szHeadFormat[len] = '\0';
    std::lock_guard<std::mutex> lock(m_mxText);
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(m_szHead, sizeof m_szHead, szHeadFormat, ap);
    va_end(ap);
    // Points into the caller's format, which must outlive this line; a string literal does.
    m_pcTail = count != nullptr ? count + 2 : "";
    m_iLevel = level;
    m_bText.store(true);
}

bool RepeatedLine::SayPending(uint64_t nowMs)
{
    uint32_t count = 0;
    if (!m_bText.load() || !Pending(nowMs, &count)) return false;
    std::lock_guard<std::mutex> lock(m_mxText);
    vl_SysLog(m_iLevel, "%s%u%s", m_szHead, count, m_pcTail);
    return true;
}

bool RepeatedLine::SayWaiting()
{
    if (!m_bText.load() || m_uiCount.load() == 0) return false;
    uint32_t count = 0;
    Take(&count);
    // Another thread may have taken the count since the check above, and it then says the line.
    if (count == 0) return false;
    std::lock_guard<std::mutex> lock(m_mxText);
    vl_SysLog(m_iLevel, "%s%u%s", m_szHead, count, m_pcTail);
    return true;
}

int SayWaitingRepeatedLines()
{
    int said = 0;
    // Held for the whole walk, so no line can be unlinked and destroyed under it.
    std::lock_guard<std::mutex> lock(g_mxLines);
    for (RepeatedLine* p = g_pFirstLine; p != nullptr; p = p->m_pNext) said += p->SayWaiting() ? 1 : 0;
    return said;
}

int SayPendingRepeatedLines()
{
    const uint64_t nowMs = RepeatedLineNowMs();
    int said = 0;
    std::lock_guard<std::mutex> lock(g_mxLines);
    for (RepeatedLine* p = g_pFirstLine; p != nullptr; p = p->m_pNext) said += p->SayPending(nowMs) ? 1 : 0;
    return said;
}
