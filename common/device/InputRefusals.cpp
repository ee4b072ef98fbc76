// Counted refusals of port input, reported sparingly.
#include "common/device/InputRefusals.h"

#include "osal/osal.h"

void CInputRefusals::Add(EKind_t kind, uint32_t count)
{
    if (kind >= 0 && kind < EKind_Count && count > 0) m_auiCount[kind].fetch_add(count);
}

bool CInputRefusals::Note(EKind_t kind, const char* port, const char* line, const char* answer, uint64_t nowMs)
{
    if (kind < 0 || kind >= EKind_Count) return false;
    m_auiCount[kind].fetch_add(1);
    // The first refusal is said at once; later ones wait for the minute. One
    // thread claims the report, so two never write the same counts.
    uint64_t ullLast = m_ullLastMs.load();
    const bool bDue = !m_bReported.load() || (nowMs >= ullLast && nowMs - ullLast >= kReportMs);
    if (!bDue || !m_ullLastMs.compare_exchange_strong(ullLast, nowMs)) return false;
    m_bReported.store(true);
    uint32_t au[EKind_Count];
    uint32_t uiAll = 0;
    for (int k = 0; k < EKind_Count; ++k) uiAll += au[k] = m_auiCount[k].exchange(0);
    vl_SysLog(4,
              "%s: %u input line(s) ran nothing since the last report (%u no command, %u refused, %u with a byte no "
              "command holds); the last: Input:%.120s<%.160s\r\n",
              port != nullptr ? port : "", uiAll, au[EKind_NoCommand], au[EKind_Refused], au[EKind_BadByte],
              line != nullptr ? line : "", answer != nullptr ? answer : "");
    return true;
}
