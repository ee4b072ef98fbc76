// A condition that can come back every epoch (a refused base epoch, a signal
// a log has no room for) is said in the system log when it first comes, and
// then at most once a period while it lasts, each time with how often it came
// since the line before: the log keeps the lines that matter.
#ifndef ZOL_UTIL_REPEATEDLINE_H
#define ZOL_UTIL_REPEATEDLINE_H

#include <cstdint>

#include "osal/osal.h"

struct RepeatedLine {
    static constexpr uint64_t kPeriodMs = 60000;

    uint64_t ullSaidMs = 0; // when the line was last said; 0: never
    uint32_t uiCount = 0;   // times the condition came since then
    bool bSaid = false;

    // Counts the condition once more at nowMs (monotonic ms). True when a
    // line is due now; *count then holds the times it came since the last
    // line (this one included) and the count starts again.
    bool Due(uint64_t nowMs, uint32_t* count, uint64_t periodMs = kPeriodMs)
    {
        if (uiCount < UINT32_MAX) ++uiCount;
        if (bSaid && nowMs - ullSaidMs < periodMs) return false;
        if (count != nullptr) *count = uiCount;
        uiCount = 0;
        ullSaidMs = nowMs;
        bSaid = true;
        return true;
    }

    // The periodic pass: true when times counted since the last line still
    // wait for theirs and the period has passed (a condition that stopped
    // coming is said once more, with the rest of its count); *count then
    // holds them and the count starts again.
    bool Pending(uint64_t nowMs, uint32_t* count, uint64_t periodMs = kPeriodMs)
    {
        if (uiCount == 0 || (bSaid && nowMs - ullSaidMs < periodMs)) return false;
        if (count != nullptr) *count = uiCount;
        uiCount = 0;
        ullSaidMs = nowMs;
        bSaid = true;
        return true;
    }

    void Reset() { *this = RepeatedLine(); }
};

// Says the line of a repeating condition when it is due: the format's last
// conversion ("%u") takes how often the condition came since the line before.
template <typename... Args>
void SayRepeated(RepeatedLine& line, int level, const char* format, Args... args)
{
    uint32_t count = 0;
    if (line.Due(vl_GetSysTime(), &count)) vl_SysLog(level, format, args..., count);
}

#endif
