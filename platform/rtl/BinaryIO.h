#pragma once
// Checked little-endian reading and writing of binary records: the one way the
// program's readers of outside bytes (the engine's metadata, pages and B-tree
// nodes, the spreadsheet stream, the organizer's record files) take fields
// apart and put them together.
//
// TBinaryReader reads from a byte span (which must outlive it) or from the
// current position of a TStream (not owned). Every read that finds fewer bytes
// than it needs raises EShortReadError, whose Transfer() says where; the bytes
// it did find are consumed. Remaining() and Require() let a reader check a
// stored count against what is left before it allocates anything for it.
//
// TBinaryWriter appends to a byte vector, fills a fixed buffer from its start,
// or writes at a TStream's position (none owned); a stream that takes fewer
// bytes, or a buffer with too little room, raises EShortWriteError.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "platform/rtl/ByteOrder.h"
#include "platform/rtl/SysUtils.h"

namespace rtl {

class TStream;

class TBinaryReader {
public:
    explicit TBinaryReader(std::span<const std::uint8_t> Data) noexcept : FData(Data) {}
    explicit TBinaryReader(TStream& Stream) noexcept : FStream(&Stream) {}

    std::uint8_t ReadU8() { return Read<std::uint8_t>(); }
    std::uint16_t ReadU16() { return Read<std::uint16_t>(); }
    std::uint32_t ReadU32() { return Read<std::uint32_t>(); }
    std::uint64_t ReadU64() { return Read<std::uint64_t>(); }
    std::int8_t ReadI8() { return Read<std::int8_t>(); }
    std::int16_t ReadI16() { return Read<std::int16_t>(); }
    std::int32_t ReadI32() { return Read<std::int32_t>(); }
    std::int64_t ReadI64() { return Read<std::int64_t>(); }
    double ReadDouble() { return Read<double>(); }  // IEEE 754 binary64
    // One byte; any value but 0 is true.
    bool ReadBool() { return ReadU8() != 0; }
    void ReadBytes(void* Out, std::size_t Count);
    // Checks Count against Remaining() before it allocates.
    std::vector<std::uint8_t> ReadBytes(std::size_t Count);
    void Skip(std::size_t Count);

    // Any integer type or double, little-endian, sizeof(T) bytes.
    template <class T>
    T Read();

    // Bytes left: to the end of the span, or from the stream's position to its size.
    std::uint64_t Remaining() const;
    // Raises EShortReadError (consuming nothing) unless Count bytes are left.
    void Require(std::uint64_t Count) const;
    // Bytes consumed from the span, or the stream's position.
    std::uint64_t Position() const;

private:
    [[noreturn]] void ShortRead(std::uint64_t Count, std::uint64_t Done, std::uint64_t At) const;
    std::span<const std::uint8_t> FData;
    std::size_t FOffset = 0;
    TStream* FStream = nullptr;
};

class TBinaryWriter {
public:
    explicit TBinaryWriter(std::vector<std::uint8_t>& Out) noexcept : FVector(&Out) {}
    explicit TBinaryWriter(std::span<std::uint8_t> Out) noexcept : FBuffer(Out) {}
    explicit TBinaryWriter(TStream& Stream) noexcept : FStream(&Stream) {}

    void WriteU8(std::uint8_t V) { Write(V); }
    void WriteU16(std::uint16_t V) { Write(V); }
    void WriteU32(std::uint32_t V) { Write(V); }
    void WriteU64(std::uint64_t V) { Write(V); }
    void WriteI8(std::int8_t V) { Write(V); }
    void WriteI16(std::int16_t V) { Write(V); }
    void WriteI32(std::int32_t V) { Write(V); }
    void WriteI64(std::int64_t V) { Write(V); }
    void WriteDouble(double V) { Write(V); }
    void WriteBool(bool V) { WriteU8(V ? 1 : 0); }
    void WriteBytes(const void* Data, std::size_t Count);
    void WriteBytes(std::span<const std::uint8_t> Data) { WriteBytes(Data.data(), Data.size()); }

    template <class T>
    void Write(T V);

private:
    std::vector<std::uint8_t>* FVector = nullptr;
    std::span<std::uint8_t> FBuffer;
    std::size_t FOffset = 0;
    TStream* FStream = nullptr;
};

// --- templates -----------------------------------------------------------------

namespace binaryio_detail {
template <class T>
using TUnsignedOf = std::conditional_t<
    sizeof(T) == 1, std::uint8_t,
    std::conditional_t<sizeof(T) == 2, std::uint16_t, std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;

template <class U>
U FromLE(const std::uint8_t* p) noexcept {
    if constexpr (sizeof(U) == 1) return *p;
    else if constexpr (sizeof(U) == 2) return LoadLE16(p);
    else if constexpr (sizeof(U) == 4) return LoadLE32(p);
    else return LoadLE64(p);
}
template <class U>
void ToLE(std::uint8_t* p, U v) noexcept {
    if constexpr (sizeof(U) == 1) *p = v;
    else if constexpr (sizeof(U) == 2) StoreLE16(p, v);
    else if constexpr (sizeof(U) == 4) StoreLE32(p, v);
    else StoreLE64(p, v);
}
}  // namespace binaryio_detail

template <class T>
T TBinaryReader::Read() {
    static_assert((std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, double>,
                  "integers and doubles only (ReadBool/WriteBool for flags)");
    using U = binaryio_detail::TUnsignedOf<T>;
    std::uint8_t raw[sizeof(T)];
    ReadBytes(raw, sizeof raw);
    const U u = binaryio_detail::FromLE<U>(raw);
    T v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

template <class T>
void TBinaryWriter::Write(T V) {
    static_assert((std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, double>,
                  "integers and doubles only (ReadBool/WriteBool for flags)");
    using U = binaryio_detail::TUnsignedOf<T>;
    U u;
    std::memcpy(&u, &V, sizeof u);
    std::uint8_t raw[sizeof(T)];
    binaryio_detail::ToLE<U>(raw, u);
    WriteBytes(raw, sizeof raw);
}

}  // namespace rtl
