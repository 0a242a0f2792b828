#pragma once
// Helpers shared by the cipher library's tests: hex conversion, memory streams
// from bytes, and running python3 / openssl as oracles on temporary files.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "crypto/CryptoFramework.h"
#include "platform/rtl/Hex.h"

namespace cryptotest {

using crypto::TBytes;

// Test vectors are written in groups; blanks between them are skipped.
inline TBytes Hex(std::string_view hex) { return rtl::HexDecode(hex, rtl::THexInput::hiSkipBlanks); }

inline std::string ToHex(const crypto::Byte* p, std::size_t n) { return rtl::HexEncode(p, n); }
inline std::string ToHex(const TBytes& b) { return ToHex(b.data(), b.size()); }
inline std::string ToHex(crypto::TMemoryStream& m) { return ToHex(m.Memory(), static_cast<std::size_t>(m.Size())); }

inline void Load(crypto::TMemoryStream& m, const TBytes& b) { m.Assign(b.data(), b.size()); }

inline TBytes Bytes(crypto::TMemoryStream& m) { return TBytes(m.Memory(), m.Memory() + m.Size()); }

inline TBytes Pattern(std::size_t n, unsigned seed = 1) {
    std::mt19937 g(seed);
    TBytes b(n);
    for (auto& x : b) x = static_cast<crypto::Byte>(g());
    return b;
}

// A temporary file removed on destruction.
struct TempFile {
    std::filesystem::path path;
    explicit TempFile(const TBytes& content = {}) {
        char tmpl[] = "/tmp/vk-crypto-XXXXXX";
        const int fd = ::mkstemp(tmpl);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        ::close(fd);
        path = tmpl;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                   static_cast<std::streamsize>(content.size()));
    }
    ~TempFile() { std::filesystem::remove(path); }
    TBytes Read() const {
        std::ifstream f(path, std::ios::binary);
        return TBytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
};

// Runs a shell command and answers its standard output (trailing newline removed).
inline std::string Run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (::pclose(p) != 0) throw std::runtime_error("command failed: " + command);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace cryptotest
