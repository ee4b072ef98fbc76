// The output period of the replay and the control sentences that set it.
#ifndef ZOLBASEBAND_PERIODCONTROL_H
#define ZOLBASEBAND_PERIODCONTROL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zolbb {

constexpr int kDefaultPeriod_ms = 1000;

enum class LogSentence {
    Period,       // "$LOG,<allowed period>\r\n"
    NotLog,       // another control sentence
    BadNumber,    // "$LOG," without a whole number
    NotAllowed,   // a number that is not an allowed period
};

// True for the periods the baseband runs at: 1000, 500, 200, 100, 50, 20, 10.
bool IsAllowedPeriod(long period_ms);

// Classifies a kind-23 body (the bytes as received, possibly with a
// terminating zero). period_ms receives the number for Period and NotAllowed.
LogSentence ParseLogSentence(const char* body, size_t len, long& period_ms);

// The sentence as a printable text for the log ("\r\n" shown as such).
std::string Printable(const char* body, size_t len);

// Output times in ms since the GPS epoch. A new period takes effect at the
// next multiple of it after the last output time.
class Schedule {
public:
    int Period() const { return m_iPeriod; }
    int Pending() const { return m_iPending; }
    void Request(int period_ms) { m_iPending = period_ms; }
    // The period from the first output on (before anything is sent).
    void Start(int period_ms) { m_iPeriod = period_ms; }
    // Output time after last; applies a pending period.
    int64_t After(int64_t last_ms);

private:
    int m_iPeriod = kDefaultPeriod_ms;
    int m_iPending = 0;
};

}  // namespace zolbb

#endif
