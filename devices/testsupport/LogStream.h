// Splitting what a port received into ASCII log lines and binary log
// frames, with their check values verified: shared by the end-to-end tests.
#ifndef ZOL_MODULES_TESTS_LOGSTREAM_H
#define ZOL_MODULES_TESTS_LOGSTREAM_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "devices/testsupport/ZolTestSupport.h"
#include "common/util/zol_util.h"

namespace zoltest {

inline std::vector<std::string> Split(const std::string& s, char sep) { return SplitFields(s, sep); }

struct BinaryLog {
    uint16_t id = 0;
    uint8_t type = 0;
    long long t_ms = 0;
    std::string body;
    bool crcOk = false;
};

// Splits the port's byte stream into '#' lines and binary frames.
inline void ParseStream(const std::string& s, std::vector<AsciiLog>& ascii, std::vector<BinaryLog>& binary)
{
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = static_cast<uint8_t>(s[i]);
        if (c == 0xAA && i + 28 <= s.size() && static_cast<uint8_t>(s[i + 1]) == 0x44 &&
            static_cast<uint8_t>(s[i + 2]) == 0x12) {
            const size_t hl = static_cast<uint8_t>(s[i + 3]);
            uint16_t len, id, week;
            uint32_t ms;
            memcpy(&id, s.data() + i + 4, 2);
            memcpy(&len, s.data() + i + 8, 2);
            memcpy(&week, s.data() + i + 14, 2);
            memcpy(&ms, s.data() + i + 16, 4);
            if (i + hl + len + 4 > s.size()) break;
            BinaryLog b;
            b.id = id;
            b.type = static_cast<uint8_t>(s[i + 6]);
            b.t_ms = week * 604800000LL + ms;
            b.body = s.substr(i + hl, len);
            uint32_t crc;
            memcpy(&crc, s.data() + i + hl + len, 4);
            b.crcOk = crc == CalculateCRC32(s.data() + i, static_cast<int>(hl + len));
            binary.push_back(b);
            i += hl + len + 4;
            continue;
        }
        if (c == '#') {
            const size_t end = s.find("\r\n", i);
            if (end == std::string::npos) break;
            // A line without a ';' before a '*' is kept as an empty log.
            AsciiLog a;
            ParseAsciiLog(s.substr(i, end - i), &a);
            ascii.push_back(a);
            i = end + 2;
            continue;
        }
        ++i;
    }
}

} // namespace zoltest

#endif // ZOL_MODULES_TESTS_LOGSTREAM_H
