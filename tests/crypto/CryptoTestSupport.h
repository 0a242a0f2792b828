#pragma once
// Helpers shared by the cipher library's tests: memory streams from bytes, a
// seeded byte pattern, and a temporary file for the routines that take a path.
// Hex, scratch folders and outside tools come from tests/common.

#include <filesystem>
#include <random>
#include <string>

#include "crypto/CryptoFramework.h"
#include "tests/common/Command.h"
#include "tests/common/Hex.h"
#include "tests/common/Openssl.h"
#include "tests/common/TempDir.h"

namespace cryptotest {

using crypto::TBytes;
using vktest::Hex;
using vktest::ToHex;

inline std::string ToHex(crypto::TMemoryStream& m) { return ToHex(m.Memory(), static_cast<std::size_t>(m.Size())); }

inline void Load(crypto::TMemoryStream& m, const TBytes& b) { m.Assign(b.data(), b.size()); }

inline TBytes Bytes(crypto::TMemoryStream& m) { return TBytes(m.Memory(), m.Memory() + m.Size()); }

inline TBytes Pattern(std::size_t n, unsigned seed = 1) {
    std::mt19937 g(seed);
    TBytes b(n);
    for (auto& x : b) x = static_cast<crypto::Byte>(g());
    return b;
}

// A file holding the given bytes, in a scratch folder of its own that goes with it.
struct TempFile {
    vktest::TTempDir dir{"vk-crypto"};
    std::filesystem::path path = dir / "file";
    explicit TempFile(const TBytes& content = {}) { vktest::WriteFile(path, content); }
    TBytes Read() const { return vktest::ReadFileBytes(path); }
};

}  // namespace cryptotest
