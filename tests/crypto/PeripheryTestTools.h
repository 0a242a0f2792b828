#pragma once
// Helpers shared by the tests of the hashes and ciphers: a seeded byte source,
// the openssl and python3 oracles, and feeding hashers and block codecs the way
// the framework does. Hex and scratch folders come from tests/common.

#include <cstdint>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/CryptoFramework.h"
#include "tests/common/Command.h"
#include "tests/common/Hex.h"
#include "tests/common/Openssl.h"
#include "tests/common/TempDir.h"

namespace periph_test {

using Bytes = std::vector<std::uint8_t>;

using vktest::Hex;
using vktest::ToHex;

inline Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes RandomBytes(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// ECB-encrypts data (a whole number of blocks) with `openssl enc -<cipher>` and
// the key given in hex; answers an empty vector when the tool failed.
inline Bytes OpenSslEcb(const std::string& cipher, const std::string& keyHex, const Bytes& data, bool decrypt = false) {
    return vktest::OpensslEcb(cipher, Hex(keyHex), data, decrypt).value_or(Bytes());
}

// Digests with python3's hashlib, one python run for the whole batch: each
// request is (algorithm as hashlib spells it, message). Answers lower-case hex
// per request, or an empty vector when the tool failed.
inline std::vector<std::string> PythonDigests(const std::vector<std::pair<std::string, Bytes>>& requests) {
    vktest::TTempDir dir("vk-periph");
    std::vector<std::string> argv = {"python3", "-c",
                                     "import hashlib,sys\n"
                                     "for a, f in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                                     "    print(hashlib.new(a, open(f,'rb').read()).hexdigest())\n"};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        vktest::WriteFile(dir / std::to_string(i), requests[i].second);
        argv.insert(argv.end(), {requests[i].first, (dir / std::to_string(i)).string()});
    }
    const vktest::TCommandResult r = vktest::RunCommand(argv);
    if (!r.Ok()) return {};
    std::vector<std::string> lines;
    std::istringstream out(r.Out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    if (lines.size() != requests.size()) return {};
    return lines;
}

// Feeds msg to a fresh hasher of dsc the way the hash framework does (full
// blocks through Update, the rest pending in the final block), in pieces of
// the given size, and answers the digest.
inline Bytes HashThrough(crypto::IHashDsc& dsc, const Bytes& msg) {
    const std::size_t block = static_cast<std::size_t>(dsc.UpdateSize() / 8);
    crypto::IHasherPtr hasher = dsc.MakeHasher(nullptr);
    rtl::TMemoryStream buffer;
    buffer.SetSize(static_cast<std::int64_t>(block));
    std::size_t fill = 0;
    for (std::uint8_t b : msg) {
        buffer.Memory()[fill++] = b;
        if (fill == block) {
            hasher->Update(buffer);
            fill = 0;
        }
    }
    buffer.SetPosition(static_cast<std::int64_t>(fill));
    rtl::TMemoryStream digest;
    hasher->End_Hash(buffer, digest);
    return digest.Bytes();
}

// Encrypts then decrypts one block through a block cipher's codec.
inline Bytes EncryptBlockWith(crypto::IBlockCodec& codec, const Bytes& plain, Bytes* back = nullptr) {
    rtl::TMemoryStream p, c;
    p.Assign(plain.data(), plain.size());
    codec.Encrypt_Block(p, c);
    Bytes out = c.Bytes();
    if (back) {
        rtl::TMemoryStream q;
        codec.Decrypt_Block(q, c);
        *back = q.Bytes();
    }
    return out;
}

inline std::unique_ptr<crypto::TSymetricKey> KeyFromSeed(crypto::IBlockCipher& cipher, const Bytes& seed) {
    rtl::TMemoryStream s;
    s.Assign(seed.data(), seed.size());
    s.SetPosition(0);
    return cipher.GenerateKey(s);
}

inline std::unique_ptr<crypto::TSymetricKey> KeyFromStore(crypto::IBlockCipher& cipher, const Bytes& store) {
    rtl::TMemoryStream s;
    s.Assign(store.data(), store.size());
    s.SetPosition(0);
    return cipher.LoadKeyFromStream(s);
}

inline Bytes StoredForm(crypto::TSymetricKey& key) {
    rtl::TMemoryStream s;
    key.SaveToStream(s);
    return s.Bytes();
}

inline std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

}  // namespace periph_test
