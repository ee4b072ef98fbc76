// Lines read from a port that run nothing: counted, and said in the system
// log at the first and then at most once a minute with the counts since the
// last report, so that a port flooded with text that holds no command (NMEA
// sentences, chatter, binary runs) keeps its log small and readable.
#ifndef ZOL_DEVICE_INPUTREFUSALS_H
#define ZOL_DEVICE_INPUTREFUSALS_H

#include <stdint.h>

#include <atomic>

class CInputRefusals {
public:
    enum EKind_t {
        EKind_NoCommand = 0, // no command of that name
        EKind_Refused,       // a command the parser or the port refused
        EKind_BadByte,       // a byte no command holds
        EKind_Count
    };
    static constexpr uint64_t kReportMs = 60000;

    // Counts one line of `kind` (from any thread). When a report is due the
    // counts since the last one go to the system log (level 4) under the
    // port's name, with `line` and `answer` (either may be null) as the
    // example. Returns true when it wrote the report.
    bool Note(EKind_t kind, const char* port, const char* line, const char* answer, uint64_t nowMs);
    // Adds lines counted elsewhere (the framers), without a report.
    void Add(EKind_t kind, uint32_t count);
    uint32_t Pending(EKind_t kind) const { return m_auiCount[kind].load(); }

private:
    std::atomic<uint32_t> m_auiCount[EKind_Count] = {};
    std::atomic<uint64_t> m_ullLastMs{0};
    std::atomic<bool>     m_bReported{false};
};

#endif // ZOL_DEVICE_INPUTREFUSALS_H
