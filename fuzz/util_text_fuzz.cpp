// Text and checksum helpers on arbitrary input: sentences and command lines
// arrive from ports and must never be read or written out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/testsupport/Rtcm3PlainRule.h"
#include "common/util/zol_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // up to the first NUL, as the callers see it

    std::vector<char> out(text.size() + 1);
    VerifyCheckSum(text.c_str(), static_cast<unsigned>(text.size()), out.data());
    if (size > 0) VerifyCheckSum(text.c_str(), static_cast<unsigned>(data[0]), out.data());

    char fields[8][32];
    cmmSplit(text.c_str(), fields, ' ', 8);
    cmmSplit(text.c_str(), fields, ',', 3);
    cmmCombineSpace(out.data(), text.c_str());

    std::string work = text;
    cmmReplace(&work[0], ' ', ',');
    ReMoveStringEnd0d0a(&work[0], static_cast<int>(work.size()) + 1);

    std::string tags = text;
    std::vector<char> between(tags.size() + 1);
    GetStrByTags(between.data(), static_cast<int>(between.size()), tags.data(), static_cast<int>(tags.size()), "$", "*");

    // Bit fields never read past the bytes given.
    for (size_t bit = 0; bit + 32 <= size * 8; bit += 7) {
        getbitu(data, static_cast<int>(bit), 32);
        getbitg(data, static_cast<int>(bit), 32);
    }
    // CRC-24Q, however many bytes at a step, equals the polynomial taken bit
    // by bit, from a start value the first bytes give.
    const unsigned int seed = size >= 3 ? (static_cast<unsigned>(data[0]) << 16) | (data[1] << 8) | data[2] : 0;
    if ((crc24q_hash(seed, reinterpret_cast<const char*>(data), static_cast<int>(size)) & 0xFFFFFFu) !=
        rtcm3plain::Crc24qBitwise(data, size, seed))
        abort();
    CalculateCRC32(reinterpret_cast<const char*>(data), static_cast<int>(size));
    return 0;
}
