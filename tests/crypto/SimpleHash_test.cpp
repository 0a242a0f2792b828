/*
 * Exercises TSimpleHash, the wrapper that turns a block hasher into an interface for memory,
 * streams, files and text. A descriptor must be set first, then each message goes through
 * Begin_Hash, updates and End_Hash, or through one of the Digest calls that do all of this at
 * once. The tests also follow the state that outlives a call: the digest stream, the abort flag,
 * the progress callback and its sender. SHA-1 is the algorithm throughout, with openssl or known
 * digests as the reference.
 */
#include "crypto/SimpleHash.h"

#include <gtest/gtest.h>

#include <vector>

#include "crypto/SHA1.h"
#include "tests/crypto/CryptoTestSupport.h"

using namespace crypto;
using cryptotest::ToHex;

namespace {
// Provides a TSimpleHash with SHA-1 already selected. The test for a missing algorithm builds its
// own bare object instead.
struct SimpleHashTest : ::testing::Test {
    TSimpleHash h;
    SimpleHashTest() { h.SetHashDsc(std::make_shared<TSHA1>()); }
};
}  // namespace

TEST(SimpleHashErrors, NoAlgorithmAndNotStarted) {
    TSimpleHash h;
    try {
        h.Begin_Hash();
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "TSimpleHash.Begin_Hash - without undefined hash algorithm.");
    }
    try {
        h.UpdateMemory("a", 1);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "TSimpleHash.UpdateMemory - hashing not started.");
    }
}

TEST_F(SimpleHashTest, ProgressReportsEachBlockAndAbortLeavesEmptyDigest) {
    std::vector<std::int64_t> counts;
    void* sender = nullptr;
    // The return value decides whether hashing goes on. The count is stored first, so at the first
    // report size() is 1, the comparison is false and the message is aborted.
    h.SetOnHashProgress([&](void* s, std::int64_t count) {
        sender = s;
        counts.push_back(count);
        return counts.size() < 1;  // stop after the first block
    });
    const TBytes data = cryptotest::Pattern(300);
    h.Begin_Hash();
    // 300 bytes hold four whole blocks, but the abort after the first leaves a single report of
    // 64.
    h.UpdateMemory(data.data(), 300);
    EXPECT_TRUE(h.GetHashAborted());
    EXPECT_FALSE(h.IsHashing());
    // End_Hash is still allowed after an abort; it does not finish the message, and the digest
    // stays empty.
    h.End_Hash();
    EXPECT_EQ(counts, std::vector<std::int64_t>{64});
    // Without SetEventSender the callback receives the TSimpleHash object itself.
    EXPECT_EQ(sender, static_cast<void*>(&h));
    EXPECT_EQ(h.GetDigestStream().Size(), 0);

    // The next message starts clean.
    h.SetOnHashProgress(nullptr);
    // The callback had to be removed for this: counts already has an entry, so it would answer
    // false at any further report.
    h.DigestAnsiText(u"abc");
    EXPECT_FALSE(h.GetHashAborted());
    EXPECT_EQ(ToHex(h.GetDigestStream()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(SimpleHashTest, EventSenderIsReported) {
    int marker = 0;
    void* seen = nullptr;
    h.SetEventSender(&marker);
    h.SetOnHashProgress([&](void* s, std::int64_t) { seen = s; return true; });
    // Exactly one full block, so that progress is reported at least once.
    const TBytes data = cryptotest::Pattern(64);
    h.Begin_Hash();
    h.UpdateMemory(data.data(), 64);
    h.End_Hash();
    EXPECT_EQ(seen, static_cast<void*>(&marker));
}

TEST_F(SimpleHashTest, StreamsAndFilesMatchOpenSSL) {
    // 129 bytes is the read piece: test around its multiples and the block size.
    for (std::size_t n : {0u, 1u, 64u, 128u, 129u, 130u, 258u, 1000u}) {
        const TBytes data = cryptotest::Pattern(n, static_cast<unsigned>(n) + 1);
        cryptotest::TempFile f(data);
        const vktest::TCommandResult out = vktest::RunCommand({"openssl", "dgst", "-sha1", "-r", f.path.string()});
        ASSERT_TRUE(out.Ok()) << out.Err;
        // With -r openssl prints the digest before the file name, and a SHA-1 digest takes 20
        // bytes or 40 hex digits.
        const std::string theirs = out.Out.substr(0, 40);

        TMemoryStream m;
        cryptotest::Load(m, data);
        m.SetPosition(n / 2);  // hashing starts from the beginning regardless
        h.DigestStream(m);
        EXPECT_EQ(ToHex(h.GetDigestStream()), theirs) << n;
        h.DigestFile(f.path);
        EXPECT_EQ(ToHex(h.GetDigestStream()), theirs) << n;
    }
    EXPECT_THROW(h.DigestFile("/nonexistent/file"), rtl::EFOpenError);
}

TEST_F(SimpleHashTest, TextEncodings) {
    // "é€" is E9 80 in Windows-1252, C3 A9 E2 82 AC in UTF-8, E9 00 AC 20 in UTF-16LE.
    const String text = u"\u00e9\u20ac";
    const struct { TTextEncoding encoding; const char* hex; } cases[] = {
        {TTextEncoding::teANSI, "e980"},
        {TTextEncoding::teUTF8, "c3a9e282ac"},
        {TTextEncoding::teUnicode, "e900ac20"},
    };
    for (const auto& c : cases) {
        // openssl receives the already encoded bytes, so equal digests prove that DigestText
        // produced exactly this encoding, without a byte order mark or terminator.
        const TBytes bytes = cryptotest::Hex(c.hex);
        const vktest::TCommandResult out = vktest::RunCommand({"openssl", "dgst", "-sha1", "-r"}, bytes);
        ASSERT_TRUE(out.Ok()) << out.Err;
        const std::string theirs = out.Out.substr(0, 40);
        h.DigestText(text, c.encoding);
        EXPECT_EQ(ToHex(h.GetDigestStream()), theirs) << c.hex;
    }
    // Empty text is a valid message and gives the SHA-1 digest of zero bytes, unlike an aborted
    // message, which gives no digest.
    h.DigestAnsiText(u"");
    EXPECT_EQ(ToHex(h.GetDigestStream()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(SimpleHashTest, DigestCopiesAndBurn) {
    h.DigestAnsiText(u"abc");
    TMemoryStream target;
    target.WriteBuffer("xy", 2);
    // The digest is written at the target's current position, so the two bytes 78 79 stay in front
    // of it.
    h.CopyDigestToStream(target);
    EXPECT_EQ(ToHex(target), "7879a9993e364706816aba3e25717850c26c9cd0d89d");
    // CopyDigestToMemory is given no length, so the caller must provide room for the whole digest,
    // 20 bytes for SHA-1.
    Byte mem[20] = {};
    h.CopyDigestToMemory(mem);
    EXPECT_EQ(ToHex(mem, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(h.GetDigestStream().Position(), 0);

    h.Burn();
    EXPECT_FALSE(h.IsHashing());
    EXPECT_EQ(h.GetDigestStream().Size(), 0);
}

TEST_F(SimpleHashTest, ChangingAlgorithmDropsTheRunningMessage) {
    h.Begin_Hash();
    h.UpdateMemory("abc", 3);
    // Changing the descriptor in the middle of a message discards that message; no digest of the
    // partial data appears.
    h.SetHashDsc(nullptr);
    EXPECT_FALSE(h.IsHashing());
    EXPECT_EQ(h.GetDigestStream().Size(), 0);
    EXPECT_THROW(h.Begin_Hash(), rtl::Exception);

    h.SetHashDsc(std::make_shared<TSHA1>());
    EXPECT_NE(h.GetHasher(), nullptr);
    h.Begin_Hash();
    h.UpdateMemory("abc", 3);
    h.End_Hash();
    // This is the digest of one "abc". Had the three bytes from the dropped message survived, the
    // result would be that of "abcabc".
    EXPECT_EQ(ToHex(h.GetDigestStream()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}
