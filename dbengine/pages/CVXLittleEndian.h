#pragma once
// Little-endian cursors over fixed-size records of the database file. The
// callers' record sizes are compile-time constants, so the cursors do not
// check bounds; every layout that uses them states its size next to it.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace dbengine {

class TLEWriter {
public:
    explicit TLEWriter(std::uint8_t* p) : FPos(p) {}
    void U8(std::uint8_t v) { *FPos++ = v; }
    void U16(std::uint16_t v) { Word(v, 2); }
    void I16(std::int16_t v) { Word(static_cast<std::uint16_t>(v), 2); }
    void U32(std::uint32_t v) { Word(v, 4); }
    void I32(std::int32_t v) { Word(static_cast<std::uint32_t>(v), 4); }
    void F64(double v) { Word(std::bit_cast<std::uint64_t>(v), 8); }
    template <std::size_t N, class T>
    void Bytes(const std::array<T, N>& a) {
        std::memcpy(FPos, a.data(), N);
        FPos += N;
    }
    std::uint8_t* Pos() const { return FPos; }

private:
    void Word(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) *FPos++ = static_cast<std::uint8_t>(v >> (8 * i));
    }
    std::uint8_t* FPos;
};

class TLEReader {
public:
    explicit TLEReader(const std::uint8_t* p) : FPos(p) {}
    std::uint8_t U8() { return *FPos++; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Word(2)); }
    std::int16_t I16() { return static_cast<std::int16_t>(Word(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Word(4)); }
    std::int32_t I32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(Word(4))); }
    double F64() { return std::bit_cast<double>(Word(8)); }
    template <std::size_t N, class T>
    void Bytes(std::array<T, N>& a) {
        std::memcpy(a.data(), FPos, N);
        FPos += N;
    }
    const std::uint8_t* Pos() const { return FPos; }

private:
    std::uint64_t Word(int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(*FPos++) << (8 * i);
        return v;
    }
    const std::uint8_t* FPos;
};


inline std::uint32_t LoadLE32(const std::uint8_t* p) { return TLEReader(p).U32(); }
inline void StoreLE32(std::uint8_t* p, std::uint32_t v) { TLEWriter(p).U32(v); }
inline std::uint64_t LoadLE64(const std::uint8_t* p) {
    return LoadLE32(p) | (static_cast<std::uint64_t>(LoadLE32(p + 4)) << 32);
}
inline void StoreLE64(std::uint8_t* p, std::uint64_t v) {
    StoreLE32(p, static_cast<std::uint32_t>(v));
    StoreLE32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace dbengine
