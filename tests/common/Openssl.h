#pragma once
// openssl's own ciphers as the oracle for ours. `openssl enc` runs with the key
// and IV given raw (no password, no salt), without padding unless asked, and
// with the legacy provider loaded, which DES, Blowfish and their kin need on
// OpenSSL 3. Data goes through standard input and output; no files, no shell.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/Command.h"
#include "tests/common/Hex.h"

namespace vktest {

// cipher as `openssl enc` names it ("aes-128-cbc", "des-ede3", "bf-ecb"...);
// an empty iv for the modes without one. Empty optional when openssl or the
// cipher is not available, or the data does not suit it.
inline std::optional<std::vector<std::uint8_t>> OpensslEnc(const std::string& cipher,
                                                           const std::vector<std::uint8_t>& key,
                                                           const std::vector<std::uint8_t>& iv,
                                                           const std::vector<std::uint8_t>& data,
                                                           bool decrypt = false, bool pad = false) {
    std::vector<std::string> argv = {"openssl", "enc", "-" + cipher, "-K", ToHex(key)};
    if (!iv.empty()) argv.insert(argv.end(), {"-iv", ToHex(iv)});
    if (decrypt) argv.push_back("-d");
    if (!pad) argv.push_back("-nopad");
    argv.insert(argv.end(), {"-provider", "legacy", "-provider", "default"});
    const TCommandResult r =
        RunCommand(argv, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!r.Ok()) return std::nullopt;
    return r.OutBytes();
}

inline std::optional<std::vector<std::uint8_t>> OpensslEcb(const std::string& cipher,
                                                           const std::vector<std::uint8_t>& key,
                                                           const std::vector<std::uint8_t>& data,
                                                           bool decrypt = false) {
    return OpensslEnc(cipher, key, {}, data, decrypt);
}

}  // namespace vktest
