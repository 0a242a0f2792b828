#include "crypto/XXTEA.h"

#include <gtest/gtest.h>

#include "tests/crypto/PeripheryTestTools.h"

using namespace crypto;
using namespace periph_test;

namespace {

std::vector<std::uint32_t> Words(const Bytes& b) {
    std::vector<std::uint32_t> w(b.size() / 4);
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = b[4 * i] | (b[4 * i + 1] << 8) | (b[4 * i + 2] << 16) | (std::uint32_t(b[4 * i + 3]) << 24);
    return w;
}

Bytes FromWords(const std::vector<std::uint32_t>& w) {
    Bytes b;
    for (std::uint32_t x : w)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    return b;
}

}  // namespace

// Published XXTEA test vectors (bytes map to words little-endian).
TEST(XXTEAEngine, PublishedKnownAnswers) {
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"00000000000000000000000000000000", "0000000000000000", "ab043705808c5d57"},
        {"0102040810204080fffefcf8f0e0c080", "0000000000000000", "d1e78be2c746728a"},
        {"9e3779b99b9773e9b979379e6b695156", "ffffffffffffffff", "67ed0ea8e8973fc5"},
        {"0102040810204080fffefcf8f0e0c080", "fffefcf8f0e0c080", "8c3707c01c7fccc4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto kw = Words(Hex(c.key));
        TXXTEAKey key = {kw[0], kw[1], kw[2], kw[3]};
        auto v = Words(Hex(c.plain));
        XXTEA_Encrypt(key, v.data(), v.data(), v.size());
        EXPECT_EQ(ToHex(FromWords(v)), c.cipher);
        XXTEA_Decrypt(key, v.data(), v.data(), v.size());
        EXPECT_EQ(ToHex(FromWords(v)), c.plain);
    }
}
