#pragma once
// Small helpers shared by the algorithm modules: access to the one-block
// memory streams that block codecs exchange, and the hexadecimal texts in
// which self-test values are written. Words in either byte order come from
// platform/rtl/ByteOrder.h.

#include "crypto/CryptoFramework.h"
#include "platform/rtl/ByteOrder.h"
#include "platform/rtl/Hex.h"

namespace crypto {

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
inline TBytes HexTextToBytes(const char* Hex) { return rtl::HexDecode(Hex, rtl::THexInput::hiSkipBlanks); }

// The key object as the type a cipher made, or "<Who>.MakeBlockCodec - Wrong
// key type." when another cipher made it.
template <class KeyT>
KeyT& KeyOfType(TSymetricKey& Key, const char* Who) {
    auto* k = dynamic_cast<KeyT*>(&Key);
    if (!k) throw rtl::Exception(std::string(Who) + ".MakeBlockCodec - Wrong key type.");
    return *k;
}

}  // namespace crypto
