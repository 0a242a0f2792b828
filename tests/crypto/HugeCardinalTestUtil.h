#pragma once
// Helpers shared by the big-number and RSA tests: numbers from hexadecimal text,
// byte strings as hexadecimal, and running a Python script as an oracle.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/HugeCardinal.h"
#include "platform/rtl/Classes.h"
#include "tests/common/Command.h"
#include "tests/common/Hex.h"

namespace crypto_test {

inline std::vector<std::uint8_t> HexBytes(const std::string& hex) { return vktest::Hex(hex); }

inline std::unique_ptr<rtl::TMemoryStream> StreamOf(const std::string& hex) {
    auto s = std::make_unique<rtl::TMemoryStream>();
    const auto bytes = HexBytes(hex);
    if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    s->SetPosition(0);
    return s;
}

// Upper case, as the numbers' own hexadecimal form is written.
inline std::string BytesHex(const std::uint8_t* p, std::size_t n) { return vktest::ToHex(p, n, true); }

inline std::string BytesHex(const rtl::TMemoryStream& s) {
    return BytesHex(s.Memory(), static_cast<std::size_t>(const_cast<rtl::TMemoryStream&>(s).Size()));
}

// Bit length of an upper-case hexadecimal number without leading zeros.
inline int HexBits(const std::string& hex) {
    if (hex == "0") return 0;
    const int top = static_cast<int>(std::stoul(hex.substr(0, 1), nullptr, 16));
    int b = 0;
    while ((top >> b) != 0) ++b;
    return static_cast<int>(hex.size() - 1) * 4 + b;
}

// A number read big-endian from hexadecimal, with at least minBits of capacity.
inline crypto::THugeCardinalPtr FromHex(const std::string& hex, int minBits = 0) {
    std::string even = hex == "0" ? "" : (hex.size() % 2 ? "0" + hex : hex);
    auto s = StreamOf(even);
    return crypto::THugeCardinal::CreateFromStreamIn(std::max(minBits, HexBits(hex)), crypto::BigEndien, *s);
}
inline crypto::THugeCardinalPtr HexNumber(const std::string& hex) { return FromHex(hex); }

inline std::string Hex(const crypto::THugeCardinal& x) { return rtl::U8(x.AsHexString()); }

// Runs "python3 script args..." with input on its standard input and returns
// its output lines; fails the test when the script cannot run.
inline std::vector<std::string> RunPython(const std::filesystem::path& script, std::vector<std::string> args,
                                          std::string_view input = {}) {
    args.insert(args.begin(), {"python3", script.string()});
    const vktest::TCommandResult r = vktest::RunCommand(args, input);
    if (!r.Ok()) ADD_FAILURE() << script.filename() << " exited with " << r.Status << ": " << r.Err;
    std::vector<std::string> lines;
    std::istringstream out(r.Out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

// The Python oracles sit beside this header.
inline std::filesystem::path ScriptPath(const char* name) {
    return std::filesystem::path(__FILE__).parent_path() / name;
}

// Runs the fixture script once per process and groups its lines by operation.
inline const std::map<std::string, std::vector<std::vector<std::string>>>& Fixtures() {
    static const auto cases = [] {
        std::map<std::string, std::vector<std::vector<std::string>>> byOp;
        const auto script = ScriptPath("hugecardinal_fixtures.py");
        for (const auto& line : RunPython(script, {"20261212"})) {
            std::istringstream in(line);
            std::vector<std::string> tokens;
            for (std::string t; in >> t;) tokens.push_back(t);
            if (tokens.empty()) continue;
            const std::string op = tokens.front();
            tokens.erase(tokens.begin());
            byOp[op].push_back(tokens);
        }
        return byOp;
    }();
    return cases;
}

inline const std::vector<std::vector<std::string>>& Cases(const std::string& op) {
    const auto& all = Fixtures();
    auto it = all.find(op);
    if (it == all.end()) {
        ADD_FAILURE() << "the fixture script printed no '" << op << "' cases";
        static const std::vector<std::vector<std::string>> none;
        return none;
    }
    return it->second;
}

inline std::string Where(const std::vector<std::string>& c) {
    std::string s;
    for (const auto& t : c) s += (t.size() > 40 ? t.substr(0, 40) + "..." : t) + " ";
    return s;
}


}  // namespace crypto_test
