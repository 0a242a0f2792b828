/*
 * Checks the encryption of page data against independent calculations. Passwords go through
 * EncryptPageData and DecryptPageData, while the expected bytes are built by hand from the hash
 * classes, the bare cipher classes and, where it is available, OpenSSL. The comparisons fix the
 * data format: which hash feeds which cipher, how the first block is mixed before encryption, and
 * how a tail shorter than a block is handled. A change to one of these would make existing
 * encrypted pages unreadable even if round trips still passed.
 */
#include "dbengine/storage/CVXSecurity.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/common/Hex.h"
#include "tests/common/Openssl.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

using namespace dbengine;
using namespace storagetest;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes SeededBytes(std::size_t n, unsigned seed) {
    // The C++ standard fixes the output sequence of mt19937, so a seed gives the same bytes on
    // each platform.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

using vktest::ToHex;

// The calls must run in this order, as the digest is complete only after Done. The bytes are
// copied into the result because h, and the key it points to, is destroyed on return.
Bytes DigestOf(THashClass cls, const std::string& text) {
    auto h = cls();
    h->Init();
    h->Calc(text.data(), static_cast<std::int64_t>(text.size()));
    h->Done();
    return Bytes(h->DigestKey(), h->DigestKey() + h->DigestKeySize());
}

// ECB through openssl's own implementation; false when it is not available.
bool OpensslEcb(const std::string& cipher, const Bytes& key, const Bytes& data, Bytes& out) {
    const auto r = vktest::OpensslEcb(cipher, key, data);
    if (r) out = *r;
    return r.has_value();
}

// Applies the mixing of the first block, whose starting vector is 0xFF in each byte. Later blocks
// would need a different value, so this serves single-block inputs only.
Bytes XorFF(Bytes b) {
    for (auto& x : b) x ^= 0xFF;
    return b;
}

}  // namespace

TEST(PageCipher, EveryAlgorithmRoundTripsPageAndOddSizes) {
    const std::string password = "Calendar pass";
    for (int a = 0; a < CryptoAlgorithmCount; ++a) {
        const auto alg = static_cast<TCVXCryptoAlgorithm>(a);
        // The sizes sit on and next to multiples of 8 and 16 as well as 24, to reach the empty
        // buffer, the buffer shorter than a block, whole blocks and tails for the different block
        // lengths.
        for (std::size_t n : {0u, 1u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 24u, 25u, 4056u, 4095u, 4096u}) {
            const Bytes plain = SeededBytes(n, static_cast<unsigned>(n * 10 + a));
            Bytes buf = plain;
            ASSERT_TRUE(EncryptPageData(alg, buf.data(), static_cast<std::int64_t>(n), password)) << a << "/" << n;
            // Very short data can by chance encrypt to itself: a single byte does so if its
            // keystream byte is 0. From 5 bytes on that is too unlikely to matter, and the seeds
            // are fixed anyway.
            if (n >= 5) {
                EXPECT_NE(buf, plain) << CryptoAlgorithmName(alg) << " " << n;
            }
            Bytes again = plain;
            EncryptPageData(alg, again.data(), static_cast<std::int64_t>(n), password);
            EXPECT_EQ(again, buf) << "a fresh cipher per call gives the same bytes";
            ASSERT_TRUE(DecryptPageData(alg, buf.data(), static_cast<std::int64_t>(n), password));
            EXPECT_EQ(buf, plain) << CryptoAlgorithmName(alg) << " " << n;
            if (n >= 16) {
                Bytes wrong = plain;
                EncryptPageData(alg, wrong.data(), static_cast<std::int64_t>(n), password);
                // The password differs only in the case of its last letter. Decryption has no way
                // to report this, so the test looks at the data and not at the return value.
                DecryptPageData(alg, wrong.data(), static_cast<std::int64_t>(n), "Calendar pasS");
                EXPECT_NE(wrong, plain);
            }
        }
    }
}

// Rijndael_128 of one block is AES-128 of (block xor 0xFF...) under the first
// 16 bytes of RIPEMD-128 of the password; a short buffer is the input xor
// E(IV). OpenSSL provides the AES side.
TEST(PageCipher, Rijndael128IsStandardAesUnderTheHashedPassword) {
    for (std::string password : {std::string("secret"), std::string()}) {
        const Bytes key = DigestOf(&MakeHash<THash_RipeMD128>, password);
        const Bytes block = SeededBytes(16, 1);
        Bytes expected;
        // GTEST_SKIP returns from the test, so without OpenSSL the digest check at the end does
        // not run either.
        if (!OpensslEcb("aes-128-ecb", key, XorFF(block), expected)) GTEST_SKIP() << "openssl not available";
        Bytes buf = block;
        ASSERT_TRUE(EncryptPageData(craRijndael_128, buf.data(), 16, password));
        EXPECT_EQ(ToHex(buf), ToHex(expected)) << "'" << password << "'";

        // Encrypting 16 bytes of 0xFF yields the keystream for a buffer shorter than a block. Byte
        // i of the input is i + 1, so the result must be (i + 1) xor keystream[i].
        Bytes keystream;
        ASSERT_TRUE(OpensslEcb("aes-128-ecb", key, Bytes(16, 0xFF), keystream));
        Bytes shortBuf = {1, 2, 3, 4, 5};
        ASSERT_TRUE(EncryptPageData(craRijndael_128, shortBuf.data(), 5, password));
        for (int i = 0; i < 5; ++i) EXPECT_EQ(shortBuf[i], (i + 1) ^ keystream[i]);
    }
    // The empty password is hashed as an empty message.
    EXPECT_EQ(ToHex(DigestOf(&MakeHash<THash_RipeMD128>, "")), "cdf26213a150dc3ecb610f18f6b38b46");
}

// 4056 bytes with a 16-byte block: 253 whole blocks and a tail of 8.
TEST(PageCipher, PageDataPartKeepsItsLength) {
    Bytes page = SeededBytes(4056, 2);
    const Bytes plain = page;
    ASSERT_TRUE(EncryptPageData(craRijndael_256, page.data(), 4056, "pw"));
    EXPECT_EQ(page.size(), 4056u);
    // The tail is the plain tail xor E(F): changing only the tail's plain
    // bytes leaves the 253 whole blocks alone.
    Bytes other = plain;
    // Offset 4055 is the last of the 8 tail bytes, as 253 * 16 = 4048. Flipping its lowest bit
    // must flip the same bit of the output, since the tail is only xored with a keystream.
    other[4055] ^= 1;
    ASSERT_TRUE(EncryptPageData(craRijndael_256, other.data(), 4056, "pw"));
    EXPECT_TRUE(std::equal(page.begin(), page.begin() + 253 * 16, other.begin()));
    EXPECT_EQ(page[4055] ^ other[4055], 1);
}

TEST(PageCipher, KeysComeFromTheAlgorithmsHash) {
    const std::string password = "key material";
    const Bytes r128 = DigestOf(&MakeHash<THash_RipeMD128>, password);
    const Bytes r256 = DigestOf(&MakeHash<THash_RipeMD256>, password);
    const Bytes block = SeededBytes(24, 3);

    // Encrypts one block with the bare cipher under a ready-made key, skipping password hashing
    // and page handling. EncryptBlock takes no length, so data must hold exactly one block of that
    // cipher: 8, 16 or, for triple DES, 24 bytes.
    auto raw = [&](TCipherClass cls, const Bytes& key, Bytes data) {
        auto c = cls();
        c->Init(key.data(), static_cast<int>(key.size()), nullptr);
        data = XorFF(data);
        c->EncryptBlock(data.data());
        return data;
    };
    auto page = [&](TCVXCryptoAlgorithm a, Bytes data) {
        EXPECT_TRUE(EncryptPageData(a, data.data(), static_cast<std::int64_t>(data.size()), password));
        return data;
    };
    const Bytes b16(block.begin(), block.begin() + 16), b8(block.begin(), block.begin() + 8);
    EXPECT_EQ(page(craRijndael_128, b16), raw(&MakeCipher<TCipher_Rijndael>, r128, b16));
    EXPECT_EQ(page(craRijndael_256, b16), raw(&MakeCipher<TCipher_Rijndael>, r256, b16));
    EXPECT_NE(page(craRijndael_128, b16), page(craRijndael_256, b16));
    EXPECT_EQ(page(craBlowfish, b8), raw(&MakeCipher<TCipher_Blowfish>, r256, b8));
    EXPECT_EQ(page(craTwofish_128, b16), raw(&MakeCipher<TCipher_Twofish>, r128, b16));
    EXPECT_EQ(page(craTwofish_256, b16), raw(&MakeCipher<TCipher_Twofish>, r256, b16));
    EXPECT_EQ(page(craSquare, b16), raw(&MakeCipher<TCipher_Square>, r128, b16));
    // DES_Single takes the first 8 digest bytes; DES_Triple the same first key,
    // the next 8 bytes, and a zero third key.
    Bytes des;
    // OpenSSL may not offer single DES; then only this outside check is left out and the
    // comparison with the bare cipher below still runs.
    if (OpensslEcb("des-ecb", Bytes(r128.begin(), r128.begin() + 8), XorFF(b8), des)) {
        EXPECT_EQ(page(craDES_Single, b8), des);
    }
    EXPECT_EQ(page(craDES_Single, b8), raw(&MakeCipher<TCipher_1DES>, Bytes(r128.begin(), r128.begin() + 8), b8));
    Bytes k3 = r128;
    // The 16 digest bytes fill two DES keys, and the resize to 24 appends the third.
    k3.resize(24, 0);
    EXPECT_EQ(page(craDES_Triple, block), raw(&MakeCipher<TCipher_3TDES>, k3, block));
}

TEST(PageCipher, FailuresAnswerFalseAndNeverRaise) {
    Bytes buf(32, 7);
    // Algorithm numbers run from 0 to 7, so 8 is the first unknown one. A null pointer fails only
    // when there is data to process: size 16 is refused, size 0 succeeds.
    EXPECT_FALSE(EncryptPageData(static_cast<TCVXCryptoAlgorithm>(8), buf.data(), 32, "pw"));
    EXPECT_FALSE(DecryptPageData(static_cast<TCVXCryptoAlgorithm>(255), buf.data(), 32, "pw"));
    EXPECT_FALSE(EncryptPageData(craSquare, buf.data(), -1, "pw"));
    EXPECT_FALSE(EncryptPageData(craSquare, nullptr, 16, "pw"));
    EXPECT_TRUE(EncryptPageData(craSquare, nullptr, 0, "pw"));
    // The buffer still holds its 32 sevens, so a refused call must leave the data alone.
    EXPECT_EQ(buf, Bytes(32, 7));
}

TEST(PageCipher, AlgorithmNames) {
    // The position in this list is the algorithm number, so the order has to follow the enum.
    const char* names[] = {"Rijndael_128", "Rijndael_256", "DES_Single", "DES_Triple",
                           "Blowfish",     "Twofish_128",  "Twofish_256", "Square"};
    for (int i = 0; i < CryptoAlgorithmCount; ++i) {
        const auto a = static_cast<TCVXCryptoAlgorithm>(i);
        EXPECT_EQ(CryptoAlgorithmName(a), names[i]);
        TCVXCryptoAlgorithm found{};
        ASSERT_TRUE(FindCryptoAlgorithm(names[i], found));
        EXPECT_EQ(found, a);
    }
    TCVXCryptoAlgorithm found{};
    // The lookup is case-sensitive: a lowercase r is enough to miss. An unknown number gives an
    // empty name and a null cipher.
    EXPECT_FALSE(FindCryptoAlgorithm("rijndael_128", found));
    EXPECT_EQ(CryptoAlgorithmName(static_cast<TCVXCryptoAlgorithm>(9)), "");
    EXPECT_EQ(CryptoAlgorithmCipher(static_cast<TCVXCryptoAlgorithm>(9)), nullptr);
}
