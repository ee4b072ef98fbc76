// Arbitrary bytes as an SBAS message of every possible bit length.
#include <cstddef>
#include <cstdint>

#include "sbas/sbas_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64) return 0;
    StSbasMessage_t msg;
    int type = 0;
    SbasDecodeMessage(data, static_cast<uint32_t>(size * 8), 120, 0, 0, &msg, &type);
    return 0;
}
