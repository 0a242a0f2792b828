#pragma once
// Fixed-width integers to and from bytes in a named byte order, for every
// file format and cipher of the program. One argument order throughout:
// Load<Order><Bits>(from) and Store<Order><Bits>(to, value).
//
// The pointers need no alignment. Each routine is a memcpy plus, where the
// host's order differs, a byte swap, which compilers fold into one load or
// store; the cipher loops rely on that, so keep them inline and branch-free.

#include <bit>
#include <cstdint>
#include <cstring>

namespace rtl {

namespace byteorder_detail {

template <class T>
constexpr T Swap(T v) noexcept {
    if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(v));
    else if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(v));
    else return static_cast<T>(__builtin_bswap64(v));
}

template <class T, std::endian Order>
inline T Load(const std::uint8_t* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native != Order) v = Swap(v);
    return v;
}

template <class T, std::endian Order>
inline void Store(std::uint8_t* p, T v) noexcept {
    if constexpr (std::endian::native != Order) v = Swap(v);
    std::memcpy(p, &v, sizeof v);
}

}  // namespace byteorder_detail

inline std::uint16_t LoadLE16(const std::uint8_t* p) noexcept { return byteorder_detail::Load<std::uint16_t, std::endian::little>(p); }
inline std::uint32_t LoadLE32(const std::uint8_t* p) noexcept { return byteorder_detail::Load<std::uint32_t, std::endian::little>(p); }
inline std::uint64_t LoadLE64(const std::uint8_t* p) noexcept { return byteorder_detail::Load<std::uint64_t, std::endian::little>(p); }
inline std::uint16_t LoadBE16(const std::uint8_t* p) noexcept { return byteorder_detail::Load<std::uint16_t, std::endian::big>(p); }
inline std::uint32_t LoadBE32(const std::uint8_t* p) noexcept { return byteorder_detail::Load<std::uint32_t, std::endian::big>(p); }
inline std::uint64_t LoadBE64(const std::uint8_t* p) noexcept { return byteorder_detail::Load<std::uint64_t, std::endian::big>(p); }

inline void StoreLE16(std::uint8_t* p, std::uint16_t v) noexcept { byteorder_detail::Store<std::uint16_t, std::endian::little>(p, v); }
inline void StoreLE32(std::uint8_t* p, std::uint32_t v) noexcept { byteorder_detail::Store<std::uint32_t, std::endian::little>(p, v); }
inline void StoreLE64(std::uint8_t* p, std::uint64_t v) noexcept { byteorder_detail::Store<std::uint64_t, std::endian::little>(p, v); }
inline void StoreBE16(std::uint8_t* p, std::uint16_t v) noexcept { byteorder_detail::Store<std::uint16_t, std::endian::big>(p, v); }
inline void StoreBE32(std::uint8_t* p, std::uint32_t v) noexcept { byteorder_detail::Store<std::uint32_t, std::endian::big>(p, v); }
inline void StoreBE64(std::uint8_t* p, std::uint64_t v) noexcept { byteorder_detail::Store<std::uint64_t, std::endian::big>(p, v); }

}  // namespace rtl
