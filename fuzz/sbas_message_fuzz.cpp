// Arbitrary bytes as an SBAS message of every possible bit length, and what
// decodes fed on into a correction store.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "gnss/sbas/sbas_correction.h"
#include "gnss/sbas/sbas_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::unique_ptr<SbasCorrectionStore> store = std::make_unique<SbasCorrectionStore>();
    if (size < 2 || size > 64) return 0;
    StSbasMessage_t msg;
    int type = 0;
    const uint32_t prn = 120 + data[0] % 3;
    if (SbasDecodeMessage(data + 1, static_cast<uint32_t>((size - 1) * 8), prn, 2353, 1000u * data[0], &msg, &type) ==
        SBAS_DECODE_OK) {
        SbasInputMessage(store.get(), &msg, type);
        SbasUpdateTime(store.get(), GPSTime(2353, data[0] + 1.0));
        StSatCorrection_t c;
        const double rcv[2] = {0.6, 2.4};
        SbasGetSatCorrection(store.get(), GPSTime(2353, data[0] + 1.0), rcv, 1 + data[1] % 210, 0.3 + data[0] / 255.0,
                             data[1] / 40.0, &c);
    }
    return 0;
}
