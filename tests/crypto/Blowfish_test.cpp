#include "crypto/Blowfish.h"

#include <gtest/gtest.h>

#include "tests/crypto/PeripheryTestTools.h"

using namespace crypto;
using namespace periph_test;

// The designer's published ECB vectors (Eric Young's table of Blowfish test data).
TEST(BlowfishEngine, PublishedKnownAnswers) {
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const Bytes key = Hex(c.key), plain = Hex(c.plain);
        TBlowfishTables t;
        Blowfish_KeySchedule(key.data(), key.size(), t);
        std::uint8_t out[8], back[8];
        Blowfish_EncryptBlock(t, plain.data(), out);
        EXPECT_EQ(ToHex(out, 8), c.cipher);
        Blowfish_DecryptBlock(t, out, back);
        EXPECT_EQ(ToHex(back, 8), c.plain);
    }
}

// Key lengths that divide openssl's 16-byte Blowfish key give the same schedule
// when repeated up to 16 bytes, so openssl checks short keys too.
TEST(BlowfishEngine, AgreesWithOpenSslForSeveralKeyLengths) {
    std::mt19937 rng(1993);
    for (std::size_t len : {1u, 2u, 4u, 8u, 16u}) {
        SCOPED_TRACE(len);
        const Bytes key = RandomBytes(rng, len);
        Bytes key16;
        while (key16.size() < 16) key16.insert(key16.end(), key.begin(), key.end());
        const Bytes plain = RandomBytes(rng, 48);
        const Bytes expected = OpenSslEcb("bf-ecb", ToHex(key16), plain);
        ASSERT_EQ(expected.size(), plain.size()) << "openssl bf-ecb failed";
        TBlowfishTables t;
        Blowfish_KeySchedule(key.data(), key.size(), t);
        for (std::size_t off = 0; off < plain.size(); off += 8) {
            std::uint8_t out[8];
            Blowfish_EncryptBlock(t, plain.data() + off, out);
            EXPECT_EQ(ToHex(out, 8), ToHex(expected.data() + off, 8));
        }
    }
}
