#pragma once
// Helpers shared by the tests of the hashes and ciphers: hexadecimal text,
// a seeded byte source, and the openssl and python3 command-line oracles
// (run through temporary files).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "crypto/CryptoFramework.h"
#include "platform/rtl/Hex.h"

namespace periph_test {

using Bytes = std::vector<std::uint8_t>;

// Test vectors are written in groups; blanks between them are skipped.
inline Bytes Hex(const std::string& text) { return rtl::HexDecode(text, rtl::THexInput::hiSkipBlanks); }

inline std::string ToHex(const std::uint8_t* p, std::size_t n) { return rtl::HexEncode(p, n); }
inline std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

inline Bytes Ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes RandomBytes(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

class TTempDir {
public:
    TTempDir() {
        char tmpl[] = "/tmp/vk-periph-XXXXXX";
        FPath = ::mkdtemp(tmpl);
    }
    ~TTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(FPath, ec);
    }
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

inline void WriteFile(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes ReadFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Runs a shell command; answers its exit status.
inline int RunTool(const std::string& command) { return std::system(command.c_str()); }

// ECB-encrypts data (a whole number of blocks) with `openssl enc -<cipher>` and
// the key given in hex; answers an empty vector when the tool failed.
inline Bytes OpenSslEcb(const std::string& cipher, const std::string& keyHex, const Bytes& data, bool decrypt = false) {
    TTempDir dir;
    WriteFile(dir.Path() / "in", data);
    const std::string cmd = "openssl enc -" + cipher + (decrypt ? " -d" : "") + " -nopad -K " + keyHex +
                            " -provider legacy -provider default -in " + (dir.Path() / "in").string() + " -out " +
                            (dir.Path() / "out").string() + " 2>/dev/null";
    if (RunTool(cmd) != 0) return {};
    return ReadFile(dir.Path() / "out");
}

// Digests with python3's hashlib, one python run for the whole batch: each
// request is (algorithm as hashlib spells it, message). Answers lower-case hex
// per request, or an empty vector when the tool failed.
inline std::vector<std::string> PythonDigests(const std::vector<std::pair<std::string, Bytes>>& requests) {
    TTempDir dir;
    std::string list;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        WriteFile(dir.Path() / std::to_string(i), requests[i].second);
        list += requests[i].first + "\n";
    }
    WriteFile(dir.Path() / "list", Bytes(list.begin(), list.end()));
    const std::string script =
        "import hashlib,sys,os\n"
        "d=sys.argv[1]\n"
        "for i,a in enumerate(open(os.path.join(d,'list')).read().split()):\n"
        "    print(hashlib.new(a, open(os.path.join(d,str(i)),'rb').read()).hexdigest())\n";
    WriteFile(dir.Path() / "run.py", Bytes(script.begin(), script.end()));
    if (RunTool("python3 " + (dir.Path() / "run.py").string() + " " + dir.Path().string() + " > " +
            (dir.Path() / "out").string() + " 2>/dev/null") != 0)
        return {};
    const Bytes out = ReadFile(dir.Path() / "out");
    std::vector<std::string> lines;
    std::string cur;
    for (std::uint8_t c : out) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(c);
        }
    }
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
