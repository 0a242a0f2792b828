/*
 * Checks the SHA-1 implementation on two levels. Sha1Hex and the piecewise test drive it through
 * TSimpleHash, where a message runs from Begin_Hash through UpdateMemory to End_Hash and the
 * digest is then read from GetDigestStream. The remaining tests call the hasher from MakeHasher
 * directly, handing it blocks in a TMemoryStream whose position tells End_Hash how many bytes are
 * pending. Expected values come from published digests, from Python's hashlib, or from the
 * TSimpleHash path itself.
 */
#include "crypto/SHA1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "crypto/SimpleHash.h"
#include "tests/crypto/CryptoTestSupport.h"

using namespace crypto;
using cryptotest::ToHex;

namespace {
std::string Sha1Hex(const void* data, std::size_t n) {
    TSimpleHash h;
    h.SetHashDsc(std::make_shared<TSHA1>());
    h.Begin_Hash();
    h.UpdateMemory(data, static_cast<std::int64_t>(n));
    h.End_Hash();
    return ToHex(h.GetDigestStream());
}
}  // namespace

TEST(SHA1, Fips180Examples) {
    // FIPS 180-1 appendices A and B, and the one-million-"a" message of appendix C.
    EXPECT_EQ(Sha1Hex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
    const char* two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(Sha1Hex(two, std::strlen(two)), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    const std::string million(1000000, 'a');
    EXPECT_EQ(Sha1Hex(million.data(), million.size()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(Sha1Hex("", 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(SHA1, EveryLengthUpTo300InRandomPiecesMatchesPython) {
    // Covers the padding boundaries (55/56 bytes: one or two final blocks) and
    // pieces that straddle the block edge.
    const TBytes data = cryptotest::Pattern(300, 11);
    // One Python process prints the digests of the prefixes of length 0 to 300 in a single line,
    // 301 in all. The loop below must therefore read exactly one word per length, in rising order.
    const vktest::TCommandResult py = vktest::RunCommand(
        {"python3", "-c",
         "import hashlib,sys; d=sys.stdin.buffer.read(); "
         "print(' '.join(hashlib.sha1(d[:n]).hexdigest() for n in range(len(d)+1)))"},
        data);
    ASSERT_TRUE(py.Ok()) << py.Err;
    std::istringstream expected(py.Out);
    std::mt19937 rng(42);
    // The same object hashes all the lengths in turn, so each Begin_Hash has to restart the state
    // fully; leftovers from length n would spoil the digest of n + 1.
    TSimpleHash h;
    h.SetHashDsc(std::make_shared<TSHA1>());
    for (std::size_t n = 0; n <= data.size(); ++n) {
        std::string theirs;
        expected >> theirs;
        EXPECT_EQ(Sha1Hex(data.data(), n), theirs) << "one shot, " << n;
        h.Begin_Hash();
        std::size_t done = 0;
        while (done < n) {
            // Yields 0 to 69 bytes, capped at what is left. A zero piece is a deliberate case: it
            // calls UpdateMemory with nothing and leaves done unchanged, so the loop simply draws
            // again.
            const std::size_t piece = std::min<std::size_t>(n - done, rng() % 70);
            h.UpdateMemory(data.data() + done, static_cast<std::int64_t>(piece));
            done += piece;
        }
        h.End_Hash();
        EXPECT_EQ(ToHex(h.GetDigestStream()), theirs) << "pieces, " << n;
    }
}

TEST(SHA1, DescriptorAndSelfTest) {
    TSHA1 sha;
    EXPECT_EQ(sha.DisplayName(), u"SHA-1");
    EXPECT_EQ(sha.ProgId(), u"native.hash.SHA-1");
    EXPECT_EQ(sha.Features(), (TAlgorithmicFeatureSet{afCryptographicallyWeak, afOpenSourceSoftware}));
    EXPECT_EQ(sha.WikipediaReference(), u"SHA1");
    EXPECT_EQ(sha.DigestSize(), 160);
    EXPECT_EQ(sha.UpdateSize(), 512);
    auto hasher = sha.MakeHasher(nullptr);
    const TBytes source = hasher->SelfTest_Source();
    EXPECT_EQ(Sha1Hex(source.data(), source.size()), ToHex(hasher->SelfTest_ReferenceHashValue()));
    EXPECT_EQ(ToHex(hasher->SelfTest_ReferenceHashValue()), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(SHA1, WrongBlockSizesAreRefused) {
    auto hasher = TSHA1().MakeHasher(nullptr);
    TMemoryStream block, digest;
    block.SetSize(63);
    try {
        hasher->Update(block);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "TSHA1_Hasher.Update - Wrong block size.");
    }
    block.SetSize(65);
    // End_Hash takes the position as the number of pending bytes, and 65 is one more than a block
    // can hold.
    block.SetPosition(65);
    try {
        hasher->End_Hash(block, digest);
        FAIL();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "TSHA1_Hasher.End_Hash - Wrong block size.");
    }
}

TEST(SHA1, HasherPadsAFullPendingBlockIntoTwoMoreBlocks) {
    // A caller may hand End_Hash a complete 64-byte block; it must still pad.
    const TBytes data = cryptotest::Pattern(64, 3);
    auto hasher = TSHA1().MakeHasher(nullptr);
    TMemoryStream part, digest;
    cryptotest::Load(part, data);
    // Marks all 64 bytes as pending. With the 0x80 byte and the 8-byte length they make 73 bytes,
    // which no longer fit one block.
    part.SetPosition(64);
    hasher->End_Hash(part, digest);
    EXPECT_EQ(ToHex(digest), Sha1Hex(data.data(), data.size()));
}
