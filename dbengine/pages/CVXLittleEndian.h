#pragma once
// Little-endian cursors over fixed-size records of the database file. The
// callers' record sizes are compile-time constants, so the cursors do not
// check bounds; every layout that uses them states its size next to it.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/rtl/ByteOrder.h"

namespace dbengine {

class TLEWriter {
public:
    explicit TLEWriter(std::uint8_t* p) : FPos(p) {}
    void U8(std::uint8_t v) { *FPos++ = v; }
    // One store of the whole word: a byte at a time, the page header and key
    // reads on every record read cost several times as much.
    void U16(std::uint16_t v) { rtl::StoreLE16(Advance(2), v); }
    void I16(std::int16_t v) { rtl::StoreLE16(Advance(2), static_cast<std::uint16_t>(v)); }
    void U32(std::uint32_t v) { rtl::StoreLE32(Advance(4), v); }
    void I32(std::int32_t v) { rtl::StoreLE32(Advance(4), static_cast<std::uint32_t>(v)); }
    void F64(double v) { rtl::StoreLE64(Advance(8), std::bit_cast<std::uint64_t>(v)); }
    template <std::size_t N, class T>
    void Bytes(const std::array<T, N>& a) {
        std::memcpy(FPos, a.data(), N);
        FPos += N;
    }
    std::uint8_t* Pos() const { return FPos; }

private:
    // Where the next N bytes go; the position moves past them.
    std::uint8_t* Advance(int N) {
        std::uint8_t* at = FPos;
        FPos += N;
        return at;
    }
    std::uint8_t* FPos;
};

class TLEReader {
public:
    explicit TLEReader(const std::uint8_t* p) : FPos(p) {}
    std::uint8_t U8() { return *FPos++; }
    std::uint16_t U16() { return Take(rtl::LoadLE16(FPos), 2); }
    std::int16_t I16() { return static_cast<std::int16_t>(Take(rtl::LoadLE16(FPos), 2)); }
    std::uint32_t U32() { return Take(rtl::LoadLE32(FPos), 4); }
    std::int32_t I32() { return static_cast<std::int32_t>(Take(rtl::LoadLE32(FPos), 4)); }
    double F64() { return std::bit_cast<double>(Take(rtl::LoadLE64(FPos), 8)); }
    template <std::size_t N, class T>
    void Bytes(std::array<T, N>& a) {
        std::memcpy(a.data(), FPos, N);
        FPos += N;
    }
    const std::uint8_t* Pos() const { return FPos; }

private:
    template <class T>
    T Take(T v, int n) {
        FPos += n;
        return v;
    }
    const std::uint8_t* FPos;
};


using rtl::LoadLE32;
using rtl::LoadLE64;
using rtl::StoreLE32;
using rtl::StoreLE64;

}  // namespace dbengine
