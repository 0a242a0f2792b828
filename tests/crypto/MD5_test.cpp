/*
 * Checks MD5 at three levels: the bare compression function, the hasher that is fed block by
 * block, and the hash as the library registers it. Expected digests come from RFC 1321 or from
 * Python's hashlib, so the code is never compared with itself. A hasher takes full 64-byte blocks
 * through Update, and End_Hash then gets the last block, with the stream position telling how many
 * of its bytes are message. The remaining tests cover the errors for wrong block sizes and the
 * wiping of the state.
 */
#include "crypto/MD5.h"

#include <gtest/gtest.h>

#include "crypto/CryptographicLibrary.h"

#include "tests/crypto/PeripheryTestTools.h"

using namespace crypto;
using namespace periph_test;

TEST(MD5Engine, CompressesTheEmptyMessagePadding) {
    // RFC 1321 A.5: MD5("") = d41d8cd98f00b204e9800998ecf8427e; one padding block.
    std::uint8_t block[64] = {0x80};
    std::uint32_t abcd[4];
    MD5_InitialState(abcd);
    MD5_Compress(abcd, block);
    Bytes out;
    // MD5 writes its words with the lowest byte first: a first word of 0xd98c1dd4 becomes the
    // digest bytes d4 1d 8c d9.
    for (std::uint32_t w : abcd)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    EXPECT_EQ(ToHex(out), "d41d8cd98f00b204e9800998ecf8427e");
}

// ---------------------------------------------------------------------------
// The library's MD5

TEST(MD5Hash, IdentityAsRegistered) {
    TCryptographicLibrary lib;
    IHashDscPtr h = lib.HashIntfc(u"native.hash.MD5");
    // Stops the test here if the lookup fails, because the pointer is dereferenced below.
    ASSERT_TRUE(h);
    EXPECT_EQ(h->DisplayName(), u"MD5");
    EXPECT_EQ(h->Features(), (TAlgorithmicFeatureSet{afCryptographicallyWeak, afOpenSourceSoftware}));
    EXPECT_EQ(h->WikipediaReference(), u"MD5");
    EXPECT_FALSE(h->DefinitionURL().empty());
    // Both sizes are in bits: a 16-byte digest and 64-byte blocks.
    EXPECT_EQ(h->DigestSize(), 128);
    EXPECT_EQ(h->UpdateSize(), 512);
    EXPECT_EQ(lib.Hashes().back(), h);  // the last stock hash
}

// RFC 1321 appendix A.5, the whole test suite; the first entry after the empty
// string is also the hasher's self-test.
TEST(MD5Hash, RFC1321TestSuite) {
    const std::pair<const char*, const char*> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // One object serves all rows, so a digest that depended on an earlier message would show up
    // here.
    TMD5 md5;
    for (const auto& [text, digest] : suite) EXPECT_EQ(ToHex(HashThrough(md5, Ascii(text))), digest) << text;
    IHasherPtr h = md5.MakeHasher(nullptr);
    EXPECT_EQ(h->SelfTest_Source(), Ascii("message digest"));
    EXPECT_EQ(ToHex(h->SelfTest_ReferenceHashValue()), "f96b697d7cb7938d525a2f31aaf161d0");
}

// Every length from 0 to 300 against hashlib: one final block up to 55
// pending bytes, two from 56 to 64.
TEST(MD5Hash, AllLengthsUpTo300AgreeWithHashlib) {
    // The fixed seed gives the same bytes on each run, so a failing length can be reproduced.
    std::mt19937 rng(1321);
    const Bytes data = RandomBytes(rng, 300);
    std::vector<std::pair<std::string, Bytes>> requests;
    for (std::size_t n = 0; n <= data.size(); ++n) requests.push_back({"md5", Bytes(data.begin(), data.begin() + n)});
    const auto expected = PythonDigests(requests);
    // Guards the indexing below, which would run past the end if Python returned fewer digests.
    ASSERT_EQ(expected.size(), requests.size()) << "python3 hashlib failed";
    TMD5 md5;
    for (std::size_t n = 0; n <= data.size(); ++n)
        ASSERT_EQ(ToHex(HashThrough(md5, requests[n].second)), expected[n]) << "length " << n;
}

TEST(MD5Hash, FinalBlocksAndTheirCount) {
    // Counts the blocks by overriding the virtual Update, through which End_Hash sends its final
    // blocks.
    struct TCounting : TMD5_Hasher {
        int Updates = 0;
        void Update(TMemoryStream& Source) override {
            ++Updates;
            TMD5_Hasher::Update(Source);
        }
    };
    std::vector<std::pair<std::string, Bytes>> requests;
    for (int n : {55, 56, 64}) requests.push_back({"md5", Bytes(static_cast<std::size_t>(n), 'q')});
    const auto expected = PythonDigests(requests);
    ASSERT_EQ(expected.size(), 3u);
    // The marker byte and the 8-byte length need 9 bytes after the message. 55 + 9 = 64 fills one
    // block exactly, while 56 + 9 = 65 spills into a second. 64 pending bytes are a full block,
    // and the padding follows in another.
    const int blocks[] = {1, 2, 2};
    for (std::size_t i = 0; i < 3; ++i) {
        TCounting h;
        TMemoryStream part, digest;
        part.Assign(requests[i].second.data(), requests[i].second.size());
        // The stream is always a whole block long. Only the position, set next, separates the
        // pending message bytes from the unused rest.
        part.SetSize(64);
        part.SetPosition(static_cast<std::int64_t>(requests[i].second.size()));
        h.End_Hash(part, digest);
        EXPECT_EQ(h.Updates, blocks[i]) << requests[i].second.size();
        EXPECT_EQ(ToHex(digest.Bytes()), expected[i]);
        EXPECT_EQ(digest.Position(), 0);
    }
}

TEST(MD5Hash, WrongBlockSizesFailWithTheirTexts) {
    TMD5_Hasher h;
    TMemoryStream block, digest;
    // One byte more than a block, which Update must refuse.
    block.SetSize(65);
    try {
        h.Update(block);
        ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "TMD5_Hasher.Update - Wrong block size.");
    }
    // Now the position claims 65 pending bytes, more than a block can hold, so End_Hash must
    // refuse as well.
    block.SetPosition(65);
    try {
        h.End_Hash(block, digest);
        ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "TSHA1_Hasher.End_Hash - Wrong block size.");
    }
}

TEST(MD5Hash, BurnZeroesTheState) {
    TMD5_Hasher h;
    TMemoryStream block;
    block.SetSize(64);
    // Hashing a block first puts the state of real work into the hasher, so the zeros checked
    // below can only come from Burn.
    h.Update(block);
    h.Burn();
    for (std::uint32_t w : h.ABCD) EXPECT_EQ(w, 0u);
    EXPECT_EQ(h.FCount, 0u);
}
