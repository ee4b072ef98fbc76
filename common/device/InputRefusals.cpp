// Counted refusals of port input, reported sparingly.
#include "common/device/InputRefusals.h"

#include <cstdio>

#include "osal/osal.h"

// Counts refused lines by kind in atomics and turns them into occasional system log lines. Note
// and ReportPending both write only after a successful claim on the shared m_clReport, and Report
// then empties the counts. The last line and its answer are kept under their own mutex for a
// report that no new line sets off.
void CInputRefusals::Add(EKind_t kind, uint32_t count)
{
    if (kind >= 0 && kind < EKind_Count && count > 0) m_auiCount[kind].fetch_add(count);
}

void CInputRefusals::Report(const char* port, const char* line, const char* answer)
{
    uint32_t au[EKind_Count];
    uint32_t uiAll = 0;
    // Read and cleared in one step, so a line counted meanwhile falls into this report or the next
    // and is not lost.
    for (int k = 0; k < EKind_Count; ++k) uiAll += au[k] = m_auiCount[k].exchange(0);
    vl_SysLog(4,
              "%s: %u input line(s) ran nothing since the last report (%u no command, %u refused, %u with a byte no "
              "command holds); the last: Input:%.120s<%.160s\r\n",
              port != nullptr ? port : "", uiAll, au[EKind_NoCommand], au[EKind_Refused], au[EKind_BadByte],
              line != nullptr ? line : "", answer != nullptr ? answer : "");
}

bool CInputRefusals::Note(EKind_t kind, const char* port, const char* line, const char* answer, uint64_t nowMs)
{
    if (kind < 0 || kind >= EKind_Count) return false;
    {
        std::lock_guard<std::mutex> lock(m_lastMutex);
        snprintf(m_szLastLine, sizeof(m_szLastLine), "%s", line != nullptr ? line : "");
        snprintf(m_szLastAnswer, sizeof(m_szLastAnswer), "%s", answer != nullptr ? answer : "");
    }
    // Counted before the claim, so the report this line sets off includes it.
    m_auiCount[kind].fetch_add(1);
    if (!m_clReport.Claim(nowMs, m_ullPeriodMs.load())) return false;
    Report(port, line, answer);
    return true;
}

bool CInputRefusals::ReportPending(const char* port, uint64_t nowMs)
{
    bool bAny = false;
    for (int k = 0; k < EKind_Count; ++k) bAny = bAny || m_auiCount[k].load() != 0;
    // The counts are tested first, so a pass with nothing waiting does not use up the claim.
    if (!bAny || !m_clReport.Claim(nowMs, m_ullPeriodMs.load())) return false;
    char szLine[sizeof(m_szLastLine)];
    char szAnswer[sizeof(m_szLastAnswer)];
    {
        // Copied out so that the log is written without holding the lock.
        std::lock_guard<std::mutex> lock(m_lastMutex);
        snprintf(szLine, sizeof(szLine), "%s", m_szLastLine);
        snprintf(szAnswer, sizeof(szAnswer), "%s", m_szLastAnswer);
    }
    Report(port, szLine, szAnswer);
    return true;
}
