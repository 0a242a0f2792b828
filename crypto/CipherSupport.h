#pragma once
// Small helpers shared by the algorithm modules: access to the one-block
// memory streams that block codecs exchange, and the hexadecimal texts in
// which self-test values are written.

#include "crypto/CryptoFramework.h"

namespace crypto {

// 32-bit words in the byte orders the ciphers store them.
inline std::uint32_t LoadLE(const Byte* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline void StoreLE(std::uint32_t v, Byte* p) {
    p[0] = static_cast<Byte>(v);
    p[1] = static_cast<Byte>(v >> 8);
    p[2] = static_cast<Byte>(v >> 16);
    p[3] = static_cast<Byte>(v >> 24);
}
inline std::uint32_t LoadBE(const Byte* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}
inline void StoreBE(std::uint32_t v, Byte* p) {
    p[0] = static_cast<Byte>(v >> 24);
    p[1] = static_cast<Byte>(v >> 16);
    p[2] = static_cast<Byte>(v >> 8);
    p[3] = static_cast<Byte>(v);
}

// The source must already hold a whole block (else the platform's stream read
// error); the target grows to one block when it is shorter.
inline const Byte* BlockSource(TMemoryStream& Source, int BlockBytes) {
    if (Source.Size() < BlockBytes) throw rtl::EReadError("Stream read error");
    return Source.Memory();
}

inline Byte* BlockTarget(TMemoryStream& Target, int BlockBytes) {
    if (Target.Size() < BlockBytes) Target.SetSize(BlockBytes);
    return Target.Memory();
}

// The bytes written as hexadecimal digits in Hex; blanks between groups are
// skipped.
inline TBytes HexTextToBytes(const char* Hex) {
    TBytes out;
    int hi = -1;
    for (const char* p = Hex; *p; ++p) {
        const char c = *p;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<Byte>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

// The key object as the type a cipher made, or "<Who>.MakeBlockCodec - Wrong
// key type." when another cipher made it.
template <class KeyT>
KeyT& KeyOfType(TSymetricKey& Key, const char* Who) {
    auto* k = dynamic_cast<KeyT*>(&Key);
    if (!k) throw rtl::Exception(std::string(Who) + ".MakeBlockCodec - Wrong key type.");
    return *k;
}

}  // namespace crypto
