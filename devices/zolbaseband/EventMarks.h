// Event marks on the replayed receiver's event input: with --event-every N
// the input sees a pulse at every multiple of N ms of GPS time, and each
// pulse goes to the event device as the baseband time-tags it (a kind-37
// message with the week, second and nanoseconds of the pulse). The input
// follows the "$EVENTCONFIG,<enable>,<polarity>,<guard>" sentence ZOLMain
// sends for CONFIG EVENT: a 0 in the first field switches the marks off, a 1
// on again.
#ifndef ZOLBASEBAND_EVENTMARKS_H
#define ZOLBASEBAND_EVENTMARKS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zolbb {

enum class EventConfigSentence {
    Enable,     // "$EVENTCONFIG,1,..."
    Disable,    // "$EVENTCONFIG,0,..."
    Bad,        // "$EVENTCONFIG," without a 0 or 1 in its first field
    NotEvent,   // another control sentence
};

// Classifies a kind-23 body (possibly with its terminating zero and line end).
EventConfigSentence ParseEventConfig(const char* body, size_t len);

class EventMarks {
public:
    // every_ms 0: no marks.
    explicit EventMarks(int64_t every_ms = 0) : m_llEvery_ms(every_ms) {}

    bool Configured() const { return m_llEvery_ms > 0; }
    bool Enabled() const { return m_bEnabled; }
    void SetEnabled(bool on) { m_bEnabled = on; }

    // The mark times (ms since the GPS epoch) in [from_ms, to_ms), in order;
    // none when no marks are configured or the input is switched off.
    std::vector<int64_t> Between(int64_t from_ms, int64_t to_ms) const;

    // The whole bus message of a mark at t_ms (52-byte header of kind 37,
    // then the 80-byte body); sysTime_ms is the system time of the pulse.
    // Status byte 1 counts the marks sent (modulo 256), status byte 2 is 1.
    std::vector<uint8_t> Message(int64_t t_ms, uint32_t sysTime_ms);

    uint64_t Sent() const { return m_ullSent; }

private:
    int64_t m_llEvery_ms;
    bool m_bEnabled = true;
    uint64_t m_ullSent = 0;
};

}  // namespace zolbb

#endif
