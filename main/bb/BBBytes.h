// Bounded little-endian access to baseband bytes. Every read is checked
// against the bytes actually held: a field that lies past the end reads as 0,
// so a short body can never pull in a neighbour's bytes.
#ifndef MAIN_BB_BBBYTES_H
#define MAIN_BB_BBBYTES_H

#include <cstdint>
#include <cstring>
#include "common/util/ByteOrder.h"

namespace bb {

class ByteView {
public:
    ByteView() : m_p(nullptr), m_n(0) {}
    ByteView(const void* p, uint32_t n) : m_p(static_cast<const uint8_t*>(p)), m_n(p ? n : 0) {}

    uint32_t Size() const { return m_n; }
    const uint8_t* Data() const { return m_p; }
    bool Has(uint32_t off, uint32_t len) const { return off <= m_n && len <= m_n - off; }

    uint8_t U8(uint32_t off) const { return Has(off, 1) ? m_p[off] : 0; }
    int8_t I8(uint32_t off) const { return static_cast<int8_t>(U8(off)); }
    uint16_t U16(uint32_t off) const { return Get<uint16_t>(off); }
    int16_t I16(uint32_t off) const { return Get<int16_t>(off); }
    uint32_t U32(uint32_t off) const { return Get<uint32_t>(off); }
    int32_t I32(uint32_t off) const { return Get<int32_t>(off); }
    float F32(uint32_t off) const { return Get<float>(off); }
    double F64(uint32_t off) const { return Get<double>(off); }

    // Copies len bytes from off; what lies past the end is written as 0.
    void Copy(void* dst, uint32_t off, uint32_t len) const
    {
        uint8_t* d = static_cast<uint8_t*>(dst);
        uint32_t have = 0;
        if (off < m_n) {
            have = m_n - off < len ? m_n - off : len;
            std::memcpy(d, m_p + off, have);
        }
        if (have < len) {
            std::memset(d + have, 0, len - have);
        }
    }

    ByteView Sub(uint32_t off, uint32_t len) const
    {
        if (off >= m_n) {
            return ByteView();
        }
        return ByteView(m_p + off, m_n - off < len ? m_n - off : len);
    }

private:
    template <typename T>
    T Get(uint32_t off) const
    {
        return Has(off, sizeof(T)) ? LoadLe<T>(m_p + off) : T{};
    }

    const uint8_t* m_p;
    uint32_t m_n;
};

}  // namespace bb

#endif
