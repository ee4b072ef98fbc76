/*
 * Turns a "$LOG," sentence into a classified period and steps the output clock. Parsing changes no
 * schedule: a period takes effect once Schedule::Request has stored it and After next runs.
 */
#include "devices/zolbaseband/PeriodControl.h"

#include <cctype>
#include <cstdio>

namespace zolbb {

bool IsAllowedPeriod(long p)
{
    return p == 1000 || p == 500 || p == 200 || p == 100 || p == 50 || p == 20 || p == 10;
}

LogSentence ParseLogSentence(const char* body, size_t len, long& period_ms)
{
    // Drop a terminating zero and the line end.
    while (len > 0 && (body[len - 1] == '\0' || body[len - 1] == '\n' || body[len - 1] == '\r')) --len;
    const std::string s(body, len);
    // A body shorter than five characters compares unequal here, so substr(5) below cannot throw.
    if (s.compare(0, 5, "$LOG,") != 0) return LogSentence::NotLog;
    const std::string num = s.substr(5);
    // Nine digits at most keep v within a 32-bit long.
    if (num.empty() || num.size() > 9) return LogSentence::BadNumber;
    long v = 0;
    for (char c : num) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return LogSentence::BadNumber;
        v = v * 10 + (c - '0');
    }
    period_ms = v;
    return IsAllowedPeriod(v) ? LogSentence::Period : LogSentence::NotAllowed;
}

std::string Printable(const char* body, size_t len)
{
    std::string out;
    // The limit counts input bytes; escaping can make the text up to four times longer.
    for (size_t i = 0; i < len && i < 256; ++i) {
        const unsigned char c = static_cast<unsigned char>(body[i]);
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\0') out += "\\0";
        else if (c < 0x20 || c > 0x7e) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int64_t Schedule::After(int64_t last_ms)
{
    if (m_iPending != 0) {
        m_iPeriod = m_iPending;
        m_iPending = 0;
        // Strictly after last_ms: with 500 pending, 12300 gives (24 + 1) * 500 = 12500, and 12500
        // gives 13000.
        return (last_ms / m_iPeriod + 1) * m_iPeriod;
    }
    return last_ms + m_iPeriod;
}

}  // namespace zolbb
