// A condition that can come back every epoch (a refused base epoch, a signal
// a log has no room for, a port line that runs nothing) is said in the system
// log when it first comes, and then at most once a period while it lasts,
// each time with how often it came since the line before: the log keeps the
// lines that matter.
//
// This is the one counter for that rule. It is safe to count from several
// threads at once: the count is atomic and one thread claims each line, so two
// never say the same counts.
//
// A count still waiting when its period is up is written then, whether or not
// the condition comes again: every line said through SayRepeated is known to
// the process's periodic pass (SayPendingRepeatedLines), which the message
// loops run between messages, so the counts of a burst add up to what came.
#ifndef ZOL_UTIL_REPEATEDLINE_H
#define ZOL_UTIL_REPEATEDLINE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "osal/osal.h"

// The clock every line counts on: the monotonic milliseconds of the system,
// or the clock a test drives (null gives the system's back).
uint64_t RepeatedLineNowMs();
void SetRepeatedLineClock(uint64_t (*pfNowMs)());

// The periodic pass over every line of the process that SayRepeated has
// said: each whose count waits and whose period is up is written now with the
// rest of its count, in the words of the last time the condition came.
// Returns the lines written.
int SayPendingRepeatedLines();

// At a clean exit: every count still waiting is written now, its period up
// or not, so that a process that stops leaves none unsaid. Returns the lines
// written.
int SayWaitingRepeatedLines();

class RepeatedLine {
public:
    static constexpr uint64_t kPeriodMs = 60000;

    RepeatedLine();
    ~RepeatedLine();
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
        m_bText.store(false);
    }

    // Keeps the words of the time the condition last came for the periodic
    // pass: `format` as SayRepeated takes it (its last conversion, "%u", is
    // the count) with its arguments up to that count.
    void Remember(int level, const char* format, ...);

    // The periodic pass of this line at nowMs: true when it wrote the rest
    // of a count that waited (only for a line whose words it keeps).
    bool SayPending(uint64_t nowMs);

    // The same at a clean exit: the rest of a waiting count, period or not.
    bool SayWaiting();

private:
    friend int SayPendingRepeatedLines();
    friend int SayWaitingRepeatedLines();
    static constexpr uint64_t kNever = UINT64_MAX;
    static constexpr size_t kTextMax = 400;

    bool Take(uint32_t* count)
    {
        const uint32_t n = m_uiCount.exchange(0);
        if (count != nullptr) *count = n;
        return true;
    }

    std::atomic<uint32_t> m_uiCount{0};      // times the condition came since the last line
    std::atomic<uint64_t> m_ullSaidMs{kNever}; // when the line was last said
    std::atomic<bool> m_bText{false};          // m_szHead and m_pcTail hold words to say
    std::mutex m_mxText;                       // guards the words
    char m_szHead[kTextMax] = {};              // the line up to its count
    const char* m_pcTail = "";                 // the format after its count (no conversions)
    int m_iLevel = 0;
    RepeatedLine* m_pPrev = nullptr;           // the process's lines, for the periodic pass
    RepeatedLine* m_pNext = nullptr;
};

// Says the line of a repeating condition when it is due: the format's last
// conversion ("%u") takes how often the condition came since the line before.
// A time not said at once is said by the periodic pass once the period is up.
template <typename... Args>
void SayRepeated(RepeatedLine& line, int level, const char* format, Args... args)
{
    uint32_t count = 0;
    if (line.Due(RepeatedLineNowMs(), &count))
        vl_SysLog(level, format, args..., count);
    else
        line.Remember(level, format, args...);
}

#endif
