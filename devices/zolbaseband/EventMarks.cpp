/*
 * Classifies event-input control sentences, lists the pulse times of a fixed period and packs a
 * pulse as a bus message. Parsing changes no state: the caller has to pass the result to
 * SetEnabled. Between obeys that switch, while Message ignores it and advances the counter.
 */
#include "devices/zolbaseband/EventMarks.h"

#include <cstring>
#include <string>

#include "common/device/ZolMsg.h"
#include "common/util/ByteOrder.h"

namespace zolbb {

namespace {

constexpr int64_t kWeek_ms = 604800000LL;

// Rounds up for b > 0; division truncates toward zero, so negatives need their own branch: -1500
// by 1000 gives -1.
int64_t CeilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }

}  // namespace

EventConfigSentence ParseEventConfig(const char* body, size_t len)
{
    while (len > 0 && (body[len - 1] == '\0' || body[len - 1] == '\n' || body[len - 1] == '\r')) --len;
    const std::string s(body, len);
    static const char kHead[] = "$EVENTCONFIG,";
    if (s.compare(0, sizeof(kHead) - 1, kHead) != 0) return EventConfigSentence::NotEvent;
    // Without a second comma find gives npos and substr stops at the end, so "$EVENTCONFIG,1"
    // still enables.
    const std::string first = s.substr(sizeof(kHead) - 1, s.find(',', sizeof(kHead) - 1) - (sizeof(kHead) - 1));
    if (first == "1") return EventConfigSentence::Enable;
    if (first == "0") return EventConfigSentence::Disable;
    return EventConfigSentence::Bad;
}

std::vector<int64_t> EventMarks::Between(int64_t from_ms, int64_t to_ms) const
{
    std::vector<int64_t> out;
    if (!Configured() || !m_bEnabled || to_ms <= from_ms) return out;
    // Half-open, so adjoining windows never repeat a mark: 2000 to 4000 at 1000 gives 2000 and
    // 3000.
    for (int64_t t = CeilDiv(from_ms, m_llEvery_ms) * m_llEvery_ms; t < to_ms; t += m_llEvery_ms) out.push_back(t);
    return out;
}

std::vector<uint8_t> EventMarks::Message(int64_t t_ms, uint32_t sysTime_ms)
{
    std::vector<uint8_t> m(ZOL_BUF_HEADER_SIZE + EVENTMSG_MIN_BODY, 0);
    StoreLe<uint32_t>(m.data(), static_cast<uint32_t>(m.size()));
    StoreLe<uint32_t>(m.data() + 4, ECommDataTyp_EVENT);
    uint8_t* b = m.data() + ZOL_BUF_HEADER_SIZE;
    const int64_t t = t_ms < 0 ? 0 : t_ms;
    const int64_t inWeek = t % kWeek_ms;
    StoreLe<uint32_t>(b + EVENTMSG_SYSTIME, sysTime_ms);
    // Holds the count before this mark, so the first carries 0.
    b[EVENTMSG_STATUS1] = static_cast<uint8_t>(m_ullSent & 0xFFu);
    b[EVENTMSG_STATUS2] = 1;
    StoreLe<uint32_t>(b + EVENTMSG_WEEK, static_cast<uint32_t>(t / kWeek_ms));
    StoreLe<uint32_t>(b + EVENTMSG_SECOND, static_cast<uint32_t>(inWeek / 1000));
    // The millisecond remainder as nanoseconds: 604801500 gives week 1, second 1, 500000000 ns.
    StoreLe<uint32_t>(b + EVENTMSG_NS, static_cast<uint32_t>(inWeek % 1000) * 1000000u);
    ++m_ullSent;
    return m;
}

}  // namespace zolbb
