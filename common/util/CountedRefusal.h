// Bad input from a peer is refused and counted; the system log gets a line
// for the first refusal of a kind and one more at each power of ten of its
// count, so that a peer sending bad data every epoch cannot flood the log.
#ifndef ZOL_UTIL_COUNTEDREFUSAL_H
#define ZOL_UTIL_COUNTEDREFUSAL_H

#include <cstdint>

// Counts one more refusal (of n) and says whether a log line is due.
inline bool CountRefusal(uint32_t& counter, uint32_t n = 1)
{
    const uint32_t before = counter;
    counter = before + n < before ? UINT32_MAX : before + n;
    uint64_t mark = 1;
    while (mark <= before) mark *= 10;
    return counter >= mark;
}

#endif
