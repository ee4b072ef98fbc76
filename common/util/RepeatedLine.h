// A condition that can come back every epoch (a refused base epoch, a signal
// a log has no room for, a port line that runs nothing) is said in the system
// log when it first comes, and then at most once a period while it lasts,
// each time with how often it came since the line before: the log keeps the
// lines that matter.
//
// This is the one counter for that rule. It is safe to count from several
// threads at once: the count is atomic and one thread claims each line, so two
// never say the same counts.
#ifndef ZOL_UTIL_REPEATEDLINE_H
#define ZOL_UTIL_REPEATEDLINE_H

#include <atomic>
#include <cstdint>

#include "osal/osal.h"

class RepeatedLine {
public:
    static constexpr uint64_t kPeriodMs = 60000;

    RepeatedLine() = default;
    RepeatedLine(const RepeatedLine&) = delete;
    RepeatedLine& operator=(const RepeatedLine&) = delete;

    // Counts the condition once more at nowMs (monotonic ms). True when a
    // line is due now; *count then holds the times it came since the last
    // line (this one included) and the count starts again.
    bool Due(uint64_t nowMs, uint32_t* count, uint64_t periodMs = kPeriodMs)
    {
        Add(1);
        return Claim(nowMs, periodMs) && Take(count);
    }

    // The periodic pass: true when times counted since the last line still
    // wait for theirs and the period has passed (a condition that stopped
    // coming is said once more, with the rest of its count); *count then
    // holds them and the count starts again.
    bool Pending(uint64_t nowMs, uint32_t* count, uint64_t periodMs = kPeriodMs)
    {
        return m_uiCount.load() != 0 && Claim(nowMs, periodMs) && Take(count);
    }

    // Counts times the condition came without asking for a line.
    void Add(uint32_t times)
    {
        uint32_t had = m_uiCount.load();
        while (!m_uiCount.compare_exchange_weak(had, had > UINT32_MAX - times ? UINT32_MAX : had + times)) {
        }
    }

    // The times counted since the last line.
    uint32_t Count() const { return m_uiCount.load(); }

    // The rule alone, for a caller that keeps counts of its own (several
    // kinds in one line): true when a line is due at nowMs (none said yet,
    // or the period has passed since the last), and this caller is the one
    // to say it. A clock read a little earlier by another thread is not a
    // period later.
    bool Claim(uint64_t nowMs, uint64_t periodMs = kPeriodMs)
    {
        uint64_t said = m_ullSaidMs.load();
        if (said != kNever && (nowMs < said || nowMs - said < periodMs)) return false;
        return m_ullSaidMs.compare_exchange_strong(said, nowMs);
    }

    void Reset()
    {
        m_uiCount.store(0);
        m_ullSaidMs.store(kNever);
    }

private:
    static constexpr uint64_t kNever = UINT64_MAX;

    bool Take(uint32_t* count)
    {
        const uint32_t n = m_uiCount.exchange(0);
        if (count != nullptr) *count = n;
        return true;
    }

    std::atomic<uint32_t> m_uiCount{0};      // times the condition came since the last line
    std::atomic<uint64_t> m_ullSaidMs{kNever}; // when the line was last said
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
