#pragma once
// RSA keys for the tests, generated once per test binary (512 and 1024 bits keep
// the run quick), and a bridge to the Python model of the RSA encodings.
#include <map>
#include <string>

#include "crypto/HugeCardinalUtils.h"
#include "crypto/RSAPrimitives.h"
#include "tests/crypto/HugeCardinalTestUtil.h"

namespace crypto_test {

struct TTestKey {
    crypto::THugeCardinalPtr n, e, d, p, q, dp, dq, qinv;
    crypto::TRSACRTNumbers CRT() const { return {p.get(), q.get(), dp.get(), dq.get(), qinv.get()}; }
};

inline const TTestKey& TestKey(int bits) {
    static std::map<int, TTestKey> keys;
    auto it = keys.find(bits);
    if (it != keys.end()) return it->second;
    TTestKey k;
    crypto::THugeCardinalPtr lambda;
    bool aborted = false;
    int count = 0;
    crypto::GenerateRSANumbers(bits, k.n, k.e, aborted, count, crypto::NewMemoryStreamPool(), 5, nullptr, nullptr,
                               k.qinv, k.dq, k.dp, k.q, k.p, lambda, k.d, 65537);
    return keys.emplace(bits, std::move(k)).first->second;
}

// The answers of rsa_oracle.py to a batch of commands, one per command (Python
// starts slowly, so tests ask everything at once).
inline std::vector<std::string> Oracle(const std::vector<std::string>& commands) {
    std::string text;
    for (const auto& c : commands) text += c + "\n";
    auto lines = RunPython(ScriptPath("rsa_oracle.py"), {"--batch", "/dev/stdin"}, text);
    if (lines.size() != commands.size()) ADD_FAILURE() << "the oracle answered " << lines.size() << " of "
                                                       << commands.size() << " commands";
    lines.resize(commands.size());
    return lines;
}

inline std::string HexOrDash(const rtl::TMemoryStream& s) {
    const std::string h = BytesHex(s);
    return h.empty() ? "-" : h;
}

}  // namespace crypto_test
