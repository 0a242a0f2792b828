/*
 * Tests the SHA-2 family from the inside out. EngineDigest pads messages itself and calls the
 * compression functions, so the engine is checked without the hashers; later tests take the
 * descriptors from the library and run the hashers through HashThrough or direct End_Hash calls.
 * The table kMembers drives the tests that cover the whole family, and most expected digests come
 * from Python's hashlib in one batch, matched to the requests by index. A hasher built directly
 * needs InitHashVectors before its first block, and the stream position gives End_Hash the number
 * of pending bytes.
 */
#include "crypto/SHA2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "crypto/CryptographicLibrary.h"

#include "tests/crypto/PeripheryTestTools.h"

using namespace crypto;
using namespace periph_test;

namespace {

// Plain FIPS 180-4 padding over the engine, independent of the hashers.
std::string EngineDigest(TSHA2FamilyMember m, const Bytes& msg) {
    // The members with 64-bit words use 128-byte blocks and a 16-byte length field; the two others
    // use 64-byte blocks and 8 bytes.
    const bool wide = !(m == TSHA2FamilyMember::SHA_224 || m == TSHA2FamilyMember::SHA_256);
    const std::size_t block = wide ? 128 : 64, lenBytes = wide ? 16 : 8;
    Bytes data(msg);
    // The marker byte is followed by zeros until just the length field is missing from the last
    // block. For "abc" in SHA-256 that is 3 + 1 + 52 = 56 bytes, and the 8 length bytes complete
    // 64. At 56 message bytes the marker already passes that point, so the zeros run on into a
    // second block.
    data.push_back(0x80);
    while (data.size() % block != block - lenBytes) data.push_back(0);
    const std::uint64_t bits = msg.size() * 8ull;
    // Writes the bit count with the highest byte first. In the 16-byte field the upper 8 bytes are
    // set to zero without shifting, because a shift of 64 or more on a 64-bit value is undefined
    // in C++. For "abc" the last byte is 24, or 0x18.
    for (std::size_t i = 0; i < lenBytes; ++i)
        data.push_back(i >= lenBytes - 8 ? static_cast<std::uint8_t>(bits >> (8 * (lenBytes - 1 - i))) : 0);
    Bytes out;
    if (!wide) {
        std::uint32_t H[8];
        SHA2_InitialHash(m, H);
        for (std::size_t off = 0; off < data.size(); off += block) SHA256_Compress(H, data.data() + off);
        for (std::uint32_t w : H)
            for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    } else {
        std::uint64_t H[8];
        SHA2_InitialHash(m, H);
        for (std::size_t off = 0; off < data.size(); off += block) SHA512_Compress(H, data.data() + off);
        for (std::uint64_t w : H)
            for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    // The two 224-bit members share 28 bytes, and the final 32 serves both SHA_256 and
    // SHA_512_256.
    const std::size_t digestBytes = m == TSHA2FamilyMember::SHA_224 || m == TSHA2FamilyMember::SHA_512_224 ? 28
                                    : m == TSHA2FamilyMember::SHA_348                                    ? 48
                                    : m == TSHA2FamilyMember::SHA_512                                    ? 64
                                                                                                         : 32;
    // Truncation happens on bytes, after the words are written out, since 28 bytes of SHA_512_224
    // end in the middle of its fourth 64-bit word.
    out.resize(digestBytes);
    return ToHex(out);
}

}  // namespace

// FIPS 180-4 examples ("abc") for every member, against hashlib.
TEST(SHA2Engine, CompressionAndInitialValuesAgreeWithHashlib) {
    const std::pair<TSHA2FamilyMember, const char*> members[] = {
        {TSHA2FamilyMember::SHA_224, "sha224"},         {TSHA2FamilyMember::SHA_256, "sha256"},
        {TSHA2FamilyMember::SHA_348, "sha384"},         {TSHA2FamilyMember::SHA_512, "sha512"},
        {TSHA2FamilyMember::SHA_512_224, "sha512_224"}, {TSHA2FamilyMember::SHA_512_256, "sha512_256"},
    };
    // The requests are gathered first so that a single call can answer them all; expected[i]
    // belongs to requests[i] and, here, to members[i].
    std::vector<std::pair<std::string, Bytes>> requests;
    for (const auto& [m, name] : members) requests.push_back({name, Ascii("abc")});
    const auto expected = PythonDigests(requests);
    // Has to be a fatal check: a failed Python run returns fewer digests, and the loop would then
    // index past the end of expected.
    ASSERT_EQ(expected.size(), requests.size()) << "python3 hashlib failed";
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].first);
        EXPECT_EQ(EngineDigest(members[i].first, Ascii("abc")), expected[i]);
    }
    // A literal digest anchors the test, so that agreement does not rest on the external tool
    // alone.
    EXPECT_EQ(EngineDigest(TSHA2FamilyMember::SHA_256, Ascii("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---------------------------------------------------------------------------
// Descriptors and hashers

namespace {

// Expected identity of one member. Digest and Update are in bits, as the descriptor reports them,
// and Hashlib is the algorithm name passed to Python.
struct TMemberRow {
    TSHA2FamilyMember Member;
    const char16_t* Name;
    const char16_t* Id;
    int Digest, Update;
    bool Star;
    const char* Hashlib;
};

// The row order matters: the registration test requires each id to stand directly after the one in
// the row above.
const TMemberRow kMembers[] = {
    {TSHA2FamilyMember::SHA_224, u"SHA-224", u"native.hash.SHA-224", 224, 512, false, "sha224"},
    {TSHA2FamilyMember::SHA_256, u"SHA-256", u"native.hash.SHA-256", 256, 512, false, "sha256"},
    {TSHA2FamilyMember::SHA_348, u"SHA-384", u"native.hash.SHA-384", 384, 1024, false, "sha384"},
    {TSHA2FamilyMember::SHA_512, u"SHA-512", u"native.hash.SHA-512", 512, 1024, false, "sha512"},
    {TSHA2FamilyMember::SHA_512_224, u"SHA-512/224", u"native.hash.SHA-512/224", 224, 1024, true, "sha512_224"},
    {TSHA2FamilyMember::SHA_512_256, u"SHA-512/256", u"native.hash.SHA-512/256", 256, 1024, true, "sha512_256"},
};

}  // namespace

TEST(SHA2Hashes, IdentityAsRegisteredInOrder) {
    TCryptographicLibrary lib;
    for (const TMemberRow& r : kMembers) {
        SCOPED_TRACE(Narrow(r.Id));
        IHashDscPtr h = lib.HashIntfc(r.Id);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->ProgId(), r.Id);
        EXPECT_EQ(h->DisplayName(), r.Name);
        EXPECT_EQ(h->DigestSize(), r.Digest);
        EXPECT_EQ(h->UpdateSize(), r.Update);
        // Builds the expected set from the row, so a surplus feature fails the comparison just as
        // a missing one does. Only the two truncated SHA-512 variants carry afStar.
        TAlgorithmicFeatureSet f{afOpenSourceSoftware};
        if (r.Star) f.Include(afStar);
        EXPECT_EQ(h->Features(), f);
        EXPECT_EQ(h->WikipediaReference(), u"Sha-2");
        EXPECT_FALSE(h->DefinitionURL().empty());
        EXPECT_TRUE(dynamic_cast<IControlObject*>(h.get()));
    }
    // After SHA-1 (when present) and before MD5, in the table's order.
    std::vector<String> ids;
    for (const IHashDscPtr& h : lib.Hashes()) ids.push_back(h->ProgId());
    // Gives the index of an id in registration order, or ids.size() when it is not registered.
    auto at = [&](const String& id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    for (std::size_t i = 1; i < std::size(kMembers); ++i) EXPECT_EQ(at(kMembers[i].Id), at(kMembers[i - 1].Id) + 1);
    EXPECT_EQ(at(u"native.hash.MD5"), at(u"native.hash.SHA-512/256") + 1);
}

// Each hasher's own self-test (FIPS 180-4 examples: "abc" and the 112-byte
// two-block message).
TEST(SHA2Hashes, SelfTestValues) {
    for (const TMemberRow& r : kMembers) {
        SCOPED_TRACE(Narrow(r.Id));
        TSHA2 dsc(r.Member);
        IHasherPtr h = dsc.MakeHasher(nullptr);
        // The hasher supplies both the message and the expected digest, so this shows that the
        // pair is consistent; the literal digests further down tie the results to outside values.
        EXPECT_EQ(ToHex(HashThrough(dsc, h->SelfTest_Source())), ToHex(h->SelfTest_ReferenceHashValue()));
        // Guards against a truncated or overlong reference value: 224 bits must give 28 bytes, for
        // example.
        EXPECT_EQ(h->SelfTest_ReferenceHashValue().size(), static_cast<std::size_t>(r.Digest / 8));
    }
    TSHA2 sha256(TSHA2FamilyMember::SHA_256);
    EXPECT_EQ(ToHex(HashThrough(sha256, Ascii("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");  // FIPS 180-4 two-block
    TSHA2 sha384(TSHA2FamilyMember::SHA_348);
    EXPECT_EQ(ToHex(HashThrough(sha384, Ascii("abc"))),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
}

// Every message length from 0 to 300 bytes against hashlib: covers the empty
// message, the one- and two-block finishes at 55/56 (SHA-224/256) and 111/112
// (the 64-bit members), and several whole blocks.
TEST(SHA2Hashes, AllLengthsUpTo300AgreeWithHashlib) {
    std::mt19937 rng(180);
    const Bytes data = RandomBytes(rng, 300);
    std::vector<std::pair<std::string, Bytes>> requests;
    // Queues 301 prefixes for each of the six members, 1806 requests in all. The checking loop
    // must walk members and lengths in this same nesting.
    for (const TMemberRow& r : kMembers)
        for (std::size_t n = 0; n <= data.size(); ++n) requests.push_back({r.Hashlib, Bytes(data.begin(), data.begin() + n)});
    const auto expected = PythonDigests(requests);
    ASSERT_EQ(expected.size(), requests.size()) << "python3 hashlib failed";
    std::size_t i = 0;
    for (const TMemberRow& r : kMembers) {
        TSHA2 dsc(r.Member);
        // i runs on across the members while n starts again at 0, which keeps i on the request for
        // the current member and length.
        for (std::size_t n = 0; n <= data.size(); ++n, ++i)
            ASSERT_EQ(ToHex(HashThrough(dsc, requests[i].second)), expected[i]) << Narrow(r.Id) << " length " << n;
    }
}

namespace {

// A hasher whose compressions are counted.
template <class Base>
struct TCounting : Base {
    int Updates = 0;
    void Update(TMemoryStream& Source) override {
        ++Updates;
        Base::Update(Source);
    }
};


}  // namespace

// Lengths either side of the boundaries where the padding needs a second
// block, fed as the final pending bytes; End_Hash leaves the final block at its
// position and the digest at position 0.
TEST(SHA2Hashes, PendingBytesAtThePaddingBoundaries) {
    // One member from each block size is enough here, as the limit depends on the block and length
    // field: 55 + 1 + 8 = 64 and 111 + 1 + 16 = 128 just fit, and one byte more needs a second
    // block.
    TSHA2 s256(TSHA2FamilyMember::SHA_256), s512(TSHA2FamilyMember::SHA_512);
    struct Row {
        TSHA2* dsc;
        int pending;
        const char* lib;
    } rows[] = {{&s256, 55, "sha256"}, {&s256, 56, "sha256"}, {&s256, 63, "sha256"},
                {&s512, 111, "sha512"}, {&s512, 112, "sha512"}, {&s512, 127, "sha512"}};
    std::vector<std::pair<std::string, Bytes>> requests;
    for (const Row& r : rows) requests.push_back({r.lib, Bytes(static_cast<std::size_t>(r.pending), 'a')});
    const auto expected = PythonDigests(requests);
    ASSERT_EQ(expected.size(), requests.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        IHasherPtr h = rows[i].dsc->MakeHasher(nullptr);
        TMemoryStream part, digest;
        // The stream is a whole block long, 64 or 128 bytes, although fewer bytes are pending. The
        // position set below, not the size, marks where the message ends.
        part.SetSize(rows[i].dsc->UpdateSize() / 8);
        std::memset(part.Memory(), 'a', static_cast<std::size_t>(rows[i].pending));
        part.SetPosition(rows[i].pending);
        h->End_Hash(part, digest);
        EXPECT_EQ(ToHex(digest.Bytes()), expected[i]) << rows[i].pending;
        EXPECT_EQ(part.Position(), rows[i].pending);
        EXPECT_EQ(digest.Position(), 0);
    }
}

TEST(SHA2Hashes, FullBlockPendingAtTheEndIsFinishedToo) {
    // End_Hash accepts a whole block still pending (the framework never leaves
    // one, but the hasher does not rely on that).
    std::mt19937 rng(64);
    const Bytes msg = RandomBytes(rng, 64);
    TSHA256 h;
    // A hasher constructed directly has no start values yet; the other tests get theirs from
    // MakeHasher, which returns one ready for use.
    h.InitHashVectors();
    TMemoryStream part, digest;
    part.Assign(msg.data(), msg.size());
    part.SetPosition(64);
    h.End_Hash(part, digest);
    const auto expected = PythonDigests({{"sha256", msg}});
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(ToHex(digest.Bytes()), expected[0]);
}

TEST(SHA2Hashes, WrongBlockSizesFailWithTheirTexts) {
    TSHA256 h256;
    TSHA512 h512;
    h256.InitHashVectors();
    h512.InitHashVectors();
    TMemoryStream block, digest;
    // Update wants exactly one block, so 63 bytes is one short for SHA-256.
    block.SetSize(63);
    try {
        h256.Update(block);
        ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "TSHA256.Update - Wrong block size.");
    }
    // A valid SHA-256 block is only half a SHA-512 block, so the same stream must be refused by
    // the other hasher.
    block.SetSize(64);
    try {
        h512.Update(block);
        ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "TSHA512.Update - Wrong block size.");
    }
    // Leaves room for both positions used below. 65 and 129 are each one byte more than the block
    // of the hasher under test.
    block.SetSize(200);
    block.SetPosition(65);
    try {
        h256.End_Hash(block, digest);
        ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "TSHA256.End_Hash - Wrong block size.");
    }
    block.SetPosition(129);
    try {
        h512.End_Hash(block, digest);
        ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "TSHA512.End_Hash - Wrong block size.");
    }
}

TEST(SHA2Hashes, EndHashZeroesTheStateAndBurnClearsIt) {
    TSHA2 dsc(TSHA2FamilyMember::SHA_256);
    // Derives from the hasher to reach its internal state. HashZero looks at the chaining words
    // alone, while AllZero also requires the byte count and the ending flag to be reset.
    struct TPeek : TSHA256 {
        bool AllZero() const {
            for (std::uint32_t w : FH)
                if (w) return false;
            return FCount == 0 && !FisEnding;
        }
        bool HashZero() const {
            for (std::uint32_t w : FH)
                if (w) return false;
            return true;
        }
    } h;
    h.InitHashVectors();
    TMemoryStream part, digest;
    part.SetSize(64);
    // Three pending bytes are enough to run a normal finish; the digest is not compared, so their
    // values do not matter.
    part.SetPosition(3);
    h.End_Hash(part, digest);
    EXPECT_TRUE(h.HashZero());
    // Loads non-zero words again. End_Hash has just zeroed them, and without this step the check
    // after Burn would pass even if Burn left FH alone.
    h.InitHashVectors();
    h.Burn();
    EXPECT_TRUE(h.AllZero());
}
