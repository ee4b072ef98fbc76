// Lines read from a port that run nothing: counted, and said in the system
// log at the first and then at most once a minute with the counts since the
// last report, so that a port flooded with text that holds no command (NMEA
// sentences, chatter, binary runs) keeps its log small and readable.
#ifndef ZOL_DEVICE_INPUTREFUSALS_H
#define ZOL_DEVICE_INPUTREFUSALS_H

#include <stdint.h>

#include <atomic>
#include <mutex>

#include "common/util/RepeatedLine.h"

class CInputRefusals {
public:
    enum EKind_t {
        EKind_NoCommand = 0, // no command of that name
        EKind_Refused,       // a command the parser or the port refused
        EKind_BadByte,       // a byte no command holds
        EKind_Count
    };
    static constexpr uint64_t kReportMs = RepeatedLine::kPeriodMs;

    // Counts one line of `kind` (from any thread). When a report is due the
    // counts since the last one go to the system log (level 4) under the
    // port's name, with `line` and `answer` (either may be null) as the
    // example. Returns true when it wrote the report.
    bool Note(EKind_t kind, const char* port, const char* line, const char* answer, uint64_t nowMs);
    // Adds lines counted elsewhere (the framers), without a report.
    void Add(EKind_t kind, uint32_t count);
    uint32_t Pending(EKind_t kind) const { return m_auiCount[kind].load(); }
    // The periodic pass (any thread, often): counts that wait for their
    // report, because no line was refused since the minute ended, are
    // written once it has, with the last line counted as the example; a
    // flood that stops is reported whole. True when it wrote the report.
    bool ReportPending(const char* port, uint64_t nowMs);
    // The time between reports (kReportMs unless a test sets another).
    void SetReportPeriodMs(uint64_t ms) { m_ullPeriodMs.store(ms); }

private:
    void Report(const char* port, const char* line, const char* answer);
    // Each kind has its own count; when the report is due is the one rule
    // of repeated lines (m_clReport claims it).
    std::atomic<uint32_t> m_auiCount[EKind_Count] = {};
    RepeatedLine          m_clReport;
    std::atomic<uint64_t> m_ullPeriodMs{kReportMs};
    // The last line counted and its answer, shown by a periodic report.
    std::mutex m_lastMutex;
    char       m_szLastLine[121] = {};
    char       m_szLastAnswer[161] = {};
};

#endif // ZOL_DEVICE_INPUTREFUSALS_H
