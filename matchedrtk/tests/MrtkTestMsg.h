// Messages for the RTK process's tests: a bus message (header and body) and
// binary logs appended to a data-log body.
#ifndef MATCHEDRTK_TESTS_MRTKTESTMSG_H
#define MATCHEDRTK_TESTS_MRTKTESTMSG_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/device/ZolMsg.h"

namespace mrtktest {

// A bus message of a kind: StBuf_t header, then the body.
inline std::vector<uint8_t> BusMessage(uint32_t kind, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> m(ZOL_BUF_HEADER_SIZE + body.size());
    StBuf_t h{};
    h.uiSize = static_cast<uint32_t>(m.size());
    h.uiType = kind;
    std::memcpy(m.data(), &h, sizeof h);
    if (!body.empty()) std::memcpy(m.data() + ZOL_BUF_HEADER_SIZE, body.data(), body.size());
    return m;
}

// A binary log of `stride` bytes: 28-byte header (sync, header length,
// identifier, record length, fine time status, week, milliseconds), the
// record, zeros up to the stride (the check word, not read by the process).
inline void AppendLog(std::vector<uint8_t>& body, uint16_t id, uint16_t week, uint32_t ms, const void* rec, size_t len,
                      size_t stride)
{
    const size_t at = body.size();
    body.resize(at + stride, 0);
    body[at] = 0xAA;
    body[at + 1] = 0x44;
    body[at + 2] = 0x12;
    body[at + 3] = 28;
    std::memcpy(&body[at + 4], &id, 2);
    const uint16_t len16 = static_cast<uint16_t>(len);
    std::memcpy(&body[at + 8], &len16, 2);
    body[at + 13] = 180;
    std::memcpy(&body[at + 14], &week, 2);
    std::memcpy(&body[at + 16], &ms, 4);
    std::memcpy(&body[at + 28], rec, len);
}

}  // namespace mrtktest

#endif
