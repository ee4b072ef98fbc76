// Helpers shared by the SBAS tests: hex parsing and a bit writer to build
// messages field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sbastest {

inline std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Builds a 226-bit message (29 bytes) field by field, most significant bit first.
class MsgBuilder {
public:
    MsgBuilder(int type, uint8_t preamble = 0x53) : m_bytes(29, 0)
    {
        Put(0, 8, preamble);
        Put(8, 6, static_cast<uint32_t>(type));
    }
    MsgBuilder& Put(uint32_t pos, uint32_t len, int64_t value)
    {
        for (uint32_t i = 0; i < len; ++i) {
            const uint32_t bit = static_cast<uint32_t>((static_cast<uint64_t>(value) >> (len - 1 - i)) & 1u);
            const uint32_t p = pos + i;
            if (bit) m_bytes[p / 8] |= static_cast<uint8_t>(0x80u >> (p % 8));
            else m_bytes[p / 8] &= static_cast<uint8_t>(~(0x80u >> (p % 8)));
        }
        return *this;
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

}  // namespace sbastest
