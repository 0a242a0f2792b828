#include "crypto/DES.h"

#include <gtest/gtest.h>

#include "tests/crypto/PeripheryTestTools.h"

using namespace crypto;
using namespace periph_test;

namespace {

std::uint64_t H64(const char* hex) { return std::strtoull(hex, nullptr, 16); }

std::uint64_t EncryptDES(std::uint64_t key, std::uint64_t block) {
    TDESRoundKeys rk;
    DES_ExpandKey(key, rk);
    return DES_EncryptBlock(block, rk);
}

}  // namespace

// Known answers: FIPS 81 appendix B (ECB example) and the variable-plaintext
// and variable-key tables of NIST SP 800-17 (key 01..01, plaintext one bit).
TEST(DESEngine, PublishedKnownAnswers) {
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},  // FIPS 81: "Now is t"
        {"0123456789abcdef", "68652074696d6520", "6a271787ab8883f9"},  // FIPS 81: "he time "
        {"0123456789abcdef", "666f7220616c6c20", "893d51ec4b563b53"},  // FIPS 81: "for all "
        {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},  // SP 800-17 B.1
        {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
        {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
        {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},  // SP 800-17 B.2
        {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + std::string(" ") + c.plain);
        TDESRoundKeys rk;
        DES_ExpandKey(H64(c.key), rk);
        EXPECT_EQ(DES_EncryptBlock(H64(c.plain), rk), H64(c.cipher));
        EXPECT_EQ(DES_DecryptBlock(H64(c.cipher), rk), H64(c.plain));
    }
}

// Random keys and blocks against openssl's DES: catches a wrong entry in any
// table that the few published vectors happen not to reach.
TEST(DESEngine, AgreesWithOpenSslOnRandomKeys) {
    std::mt19937 rng(81);
    for (int k = 0; k < 8; ++k) {
        const Bytes key = RandomBytes(rng, 8);
        const Bytes plain = RandomBytes(rng, 64);
        const Bytes expected = OpenSslEcb("des-ecb", ToHex(key), plain);
        ASSERT_EQ(expected.size(), plain.size()) << "openssl des-ecb failed";
        TDESRoundKeys rk;
        DES_ExpandKey(DES_LoadBlock(key.data()), rk);
        for (std::size_t off = 0; off < plain.size(); off += 8) {
            std::uint8_t out[8];
            DES_StoreBlock(DES_EncryptBlock(DES_LoadBlock(plain.data() + off), rk), out);
            EXPECT_EQ(ToHex(out, 8), ToHex(expected.data() + off, 8));
        }
    }
}

TEST(DESEngine, ParityBitsPlayNoPart) {
    const std::uint64_t block = H64("4e6f772069732074");
    EXPECT_EQ(EncryptDES(H64("0123456789abcdef"), block), EncryptDES(H64("0022446688aaccee"), block));
}

TEST(DESEngine, EvenParityRule) {
    // Low bit = exclusive or of the seven upper bits: every result has an even
    // number of one bits.
    for (int b = 0; b < 256; ++b) {
        const std::uint8_t p = DES_WithParity(static_cast<std::uint8_t>(b));
        EXPECT_EQ(p & 0xFE, b & 0xFE);
        EXPECT_EQ(__builtin_popcount(p) % 2, 0) << b;
        EXPECT_TRUE(DES_HasParity(p));
        EXPECT_FALSE(DES_HasParity(static_cast<std::uint8_t>(p ^ 1)));
    }
    EXPECT_EQ(DES_WithParity(0x01), 0x00);
    EXPECT_EQ(DES_WithParity(0x02), 0x03);
}
