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

namespace periph_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Hex(const std::string& text) {
    Bytes out;
    int hi = -1;
    for (char ch : text) {
        int v;
        if (ch >= '0' && ch <= '9') v = ch - '0';
        else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
        else continue;  // blanks between groups
        if (hi < 0) hi = v;
        else {
            out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

inline std::string ToHex(const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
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
inline int Run(const std::string& command) { return std::system(command.c_str()); }

// ECB-encrypts data (a whole number of blocks) with `openssl enc -<cipher>` and
// the key given in hex; answers an empty vector when the tool failed.
inline Bytes OpenSslEcb(const std::string& cipher, const std::string& keyHex, const Bytes& data, bool decrypt = false) {
    TTempDir dir;
    WriteFile(dir.Path() / "in", data);
    const std::string cmd = "openssl enc -" + cipher + (decrypt ? " -d" : "") + " -nopad -K " + keyHex +
                            " -provider legacy -provider default -in " + (dir.Path() / "in").string() + " -out " +
                            (dir.Path() / "out").string() + " 2>/dev/null";
    if (Run(cmd) != 0) return {};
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
    if (Run("python3 " + (dir.Path() / "run.py").string() + " " + dir.Path().string() + " > " +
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

}  // namespace periph_test
