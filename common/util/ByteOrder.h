// Loads and stores of fixed-width values (8/16/32/64-bit integers, enums,
// float, double) at any address of a byte buffer, in little-endian order
// (the records of this system and its peers) or big-endian order (formats
// that send network order). Byte copies: no alignment needed, no aliasing.
// The caller has checked that the bytes lie inside the buffer.
//
//   LoadLe<uint32_t>(p)       LoadLe<double>(p, 16)      StoreLe(p, 8, v)
//   LoadBe<uint16_t>(p)       StoreBe<uint32_t>(p, v)
#ifndef ZOL_COMMON_UTIL_BYTEORDER_H
#define ZOL_COMMON_UTIL_BYTEORDER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace byteorder_detail
{
template <std::size_t N> struct Word;
template <> struct Word<1> { using type = uint8_t; };
template <> struct Word<2> { using type = uint16_t; };
template <> struct Word<4> { using type = uint32_t; };
template <> struct Word<8> { using type = uint64_t; };

constexpr bool kHostLittle = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline uint8_t Swap(uint8_t v) { return v; }
inline uint16_t Swap(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t Swap(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Swap(uint64_t v) { return __builtin_bswap64(v); }

template <typename T, bool Little>
T Load(const void* p)
{
    static_assert(std::is_trivially_copyable<T>::value, "a plain value");
    using W = typename Word<sizeof(T)>::type;
    W w;
    std::memcpy(&w, p, sizeof w);
    if (Little != kHostLittle) w = Swap(w);
    T v;
    std::memcpy(&v, &w, sizeof v);
    return v;
}

template <typename T, bool Little>
void Store(void* p, T v)
{
    static_assert(std::is_trivially_copyable<T>::value, "a plain value");
    using W = typename Word<sizeof(T)>::type;
    W w;
    std::memcpy(&w, &v, sizeof w);
    if (Little != kHostLittle) w = Swap(w);
    std::memcpy(p, &w, sizeof w);
}
}  // namespace byteorder_detail

template <typename T>
inline T LoadLe(const void* p)
{
    return byteorder_detail::Load<T, true>(p);
}
template <typename T>
inline T LoadLe(const void* p, std::size_t offset)
{
    return byteorder_detail::Load<T, true>(static_cast<const uint8_t*>(p) + offset);
}
template <typename T>
inline T LoadBe(const void* p)
{
    return byteorder_detail::Load<T, false>(p);
}
template <typename T>
inline T LoadBe(const void* p, std::size_t offset)
{
    return byteorder_detail::Load<T, false>(static_cast<const uint8_t*>(p) + offset);
}

template <typename T>
inline void StoreLe(void* p, T v)
{
    byteorder_detail::Store<T, true>(p, v);
}
template <typename T>
inline void StoreLe(void* p, std::size_t offset, T v)
{
    byteorder_detail::Store<T, true>(static_cast<uint8_t*>(p) + offset, v);
}
template <typename T>
inline void StoreBe(void* p, T v)
{
    byteorder_detail::Store<T, false>(p, v);
}
template <typename T>
inline void StoreBe(void* p, std::size_t offset, T v)
{
    byteorder_detail::Store<T, false>(static_cast<uint8_t*>(p) + offset, v);
}

#endif
