#include "dbengine/storage/CVXCipher.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbengine/storage/CVXSecurity.h"
#include "tests/common/Command.h"
#include "tests/common/Hex.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

namespace dbengine {
extern const std::uint8_t DesSBoxes[8][64];

// Switches a Twofish object to the published odd round keys, so the parts it
// shares with the published cipher can be proved against published vectors.
struct TTwofishTestAccess {
    static void UsePublishedOddKeys(TCipher_Twofish& c) { c.FPublishedOddKeys = true; }
};
}  // namespace dbengine

using namespace dbengine;
using namespace storagetest;
using Bytes = std::vector<std::uint8_t>;

namespace {

using vktest::Hex;
using vktest::ToHex;

Bytes Random(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

std::string Digest(THashClass cls, const std::string& text) {
    auto h = cls();
    h->Init();
    h->Calc(text.data(), static_cast<std::int64_t>(text.size()));
    h->Done();
    return ToHex(h->DigestKey(), static_cast<std::size_t>(h->DigestKeySize()));
}

// Raw ECB through a cipher class with a raw key (no hashing).
Bytes EncryptEcb(TCipherClass cls, const Bytes& key, Bytes data, bool decrypt = false) {
    auto c = cls();
    c->Init(key.data(), static_cast<int>(key.size()), nullptr);
    for (std::size_t i = 0; i < data.size(); i += static_cast<std::size_t>(c->BufSize())) {
        if (decrypt) c->DecryptBlock(data.data() + i);
        else c->EncryptBlock(data.data() + i);
    }
    return data;
}

// Runs "openssl <args>" (blank-separated) on data; false when openssl (or its
// legacy provider, for DES, Blowfish and MD4) is not available.
bool Openssl(const std::string& args, const Bytes& data, Bytes& out) {
    std::vector<std::string> argv = {"openssl"};
    for (std::size_t at = 0; at < args.size();) {
        const std::size_t blank = std::min(args.find(' ', at), args.size());
        argv.push_back(args.substr(at, blank - at));
        at = blank + 1;
    }
    argv.insert(argv.end(), {"-provider", "legacy", "-provider", "default"});
    const vktest::TCommandResult r =
        vktest::RunCommand(argv, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!r.Ok()) return false;
    out = r.OutBytes();
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Hashes

// MD4: RFC 1320 appendix A.5. RIPEMD-128 and RIPEMD-256: the published test
// values of their designers (Dobbertin, Bosselaers, Preneel).
TEST(CVXHash, PublishedDigests) {
    struct Case {
        THashClass cls;
        std::string text, digest;
    } cases[] = {
        {&MakeHash<THash_MD4>, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {&MakeHash<THash_MD4>, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {&MakeHash<THash_MD4>, "message digest", "d9130a8164549fe818874806e1c7014b"},
        {&MakeHash<THash_MD4>, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
        {&MakeHash<THash_RipeMD128>, "", "cdf26213a150dc3ecb610f18f6b38b46"},
        {&MakeHash<THash_RipeMD128>, "abc", "c14a12199c66e4ba84636b0f69144c77"},
        {&MakeHash<THash_RipeMD128>, "message digest", "9e327b3d6e523062afc1132d7df9d1b8"},
        {&MakeHash<THash_RipeMD128>, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "3f45ef194732c2dbb2c4a2c769795fa3"},
        {&MakeHash<THash_RipeMD256>, "", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
        {&MakeHash<THash_RipeMD256>, "abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
        {&MakeHash<THash_RipeMD256>, "message digest", "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
        {&MakeHash<THash_RipeMD256>, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
    };
    for (const auto& c : cases) EXPECT_EQ(Digest(c.cls, c.text), c.digest) << c.cls()->ClassName() << " '" << c.text << "'";
}

TEST(CVXHash, Md4MatchesOpensslAcrossBlockBoundaries) {
    for (std::size_t n : {1u, 55u, 56u, 64u, 119u, 1000u}) {
        const Bytes data = Random(n, static_cast<unsigned>(n));
        Bytes out;
        if (!Openssl("dgst -md4 -binary", data, out)) GTEST_SKIP() << "openssl MD4 not available";
        THash_MD4 h;
        // Fed in uneven pieces to exercise the buffering.
        std::size_t done = 0, step = 1;
        while (done < n) {
            const std::size_t k = std::min(step, n - done);
            h.Calc(data.data() + done, static_cast<std::int64_t>(k));
            done += k;
            step = step * 3 + 1;
        }
        h.Done();
        EXPECT_EQ(ToHex(h.DigestKey(), 16), ToHex(out)) << n;
    }
}

TEST(CVXHash, DigestTextAndMissingSelfTests) {
    EXPECT_EQ(CalcHashBuffer(&MakeHash<THash_MD4>, "abc", 3, 4196), "pEgBeq8h2FJfwQroeqZynQ==");
    EXPECT_EQ(CalcHashString(&MakeHash<THash_MD4>, "abc"), "pEgBeq8h2FJfwQroeqZynQ==");
    // A stream is hashed in pieces; a negative size means all of it from 0.
    const Bytes data = Random(10000, 12);
    rtl::TMemoryStream m;
    m.WriteBuffer(data.data(), 10000);
    std::vector<std::int64_t> progress;
    ProtectionProgress = [&](const void*, std::int64_t cur, std::int64_t) { progress.push_back(cur); };
    const std::string whole = CalcHashStream(&MakeHash<THash_RipeMD256>, m, -1);
    ProtectionProgress = nullptr;
    EXPECT_EQ(whole, CalcHashBuffer(&MakeHash<THash_RipeMD256>, data.data(), 10000));
    EXPECT_EQ(progress, (std::vector<std::int64_t>{4096, 8192, 10000}));
    m.SetPosition(100);
    EXPECT_EQ(CalcHashStream(&MakeHash<THash_RipeMD256>, m, 50), CalcHashBuffer(&MakeHash<THash_RipeMD256>, data.data() + 100, 50));
    vktest::TTempDir dir("vk-cipher");
    vktest::WriteFile(dir / "f.bin", data.data(), 10000);
    EXPECT_EQ(CalcHashFile(&MakeHash<THash_RipeMD256>, dir / "f.bin"), whole);
    EXPECT_THROW(CalcHashFile(&MakeHash<THash_MD4>, dir / "missing"), rtl::EFOpenError);
    THash_MD4 h;
    h.Calc("abc", 0);
    h.Calc("abc", -4);
    h.Done();
    EXPECT_EQ(ToHex(h.DigestKey(), 16), "31d6cfe0d16ae931b73c59d7e0c089c0");
    struct Case {
        THashClass cls;
        const char* text;
    } cases[] = {{&MakeHash<THash_MD4>, "THash_MD4.TestVector not implemented 28"},
                 {&MakeHash<THash_RipeMD128>, "THash_RipeMD128.TestVector not implemented 30"},
                 {&MakeHash<THash_RipeMD256>, "THash_RipeMD256.TestVector not implemented 31"}};
    for (const auto& c : cases) {
        auto hash = c.cls();
        EXPECT_EQ(ErrorText([&] { hash->TestVector(); }), c.text);
        EXPECT_EQ(ErrorText([&] { hash->SelfTest(); }), "Not implemented 14");
        char b[4] = {};
        EXPECT_EQ(ErrorText([&] { hash->CodeBuffer(b, 4, paWipe); }), "Not implemented 12");
    }
}

// ---------------------------------------------------------------------------
// Block primitives against public vectors

TEST(CVXCipherBlocks, PublishedVectors) {
    struct Case {
        const char* what;
        TCipherClass cls;
        std::string key, plain, cipher;
    } cases[] = {
        // FIPS-197 appendix C.1 and C.2.
        {"AES-128", &MakeCipher<TCipher_Rijndael>, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"AES-192", &MakeCipher<TCipher_Rijndael>, "000102030405060708090a0b0c0d0e0f1011121314151617",
         "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        // FIPS 46-3 / FIPS 81 example.
        {"DES", &MakeCipher<TCipher_1DES>, "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
        // Triple DES, three distinct keys (keying option 1).
        {"3DES", &MakeCipher<TCipher_3DES>, "0123456789abcdef23456789abcdef01456789abcdef0123", "5468652071756663",
         "a826fd8ce53b855f"},
        // Blowfish reference vectors (Schneier / Eric Young's set).
        {"Blowfish zero", &MakeCipher<TCipher_Blowfish>, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"Blowfish ones", &MakeCipher<TCipher_Blowfish>, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"Blowfish 3000", &MakeCipher<TCipher_Blowfish>, "3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        // Square reference value: key and plaintext 00 01 ... 0F.
        {"Square", &MakeCipher<TCipher_Square>, "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
         "7c3491d94994e70f0ec2e7a5ccb5a14f"},
    };
    for (const auto& c : cases) {
        const Bytes out = EncryptEcb(c.cls, Hex(c.key), Hex(c.plain));
        EXPECT_EQ(ToHex(out), c.cipher) << c.what;
        EXPECT_EQ(ToHex(EncryptEcb(c.cls, Hex(c.key), out, true)), c.plain) << c.what;
    }
}

TEST(CVXCipherBlocks, DesSBoxRowsArePermutations) {
    for (int s = 0; s < 8; ++s)
        for (int row = 0; row < 4; ++row) {
            std::set<int> seen(DesSBoxes[s] + 16 * row, DesSBoxes[s] + 16 * row + 16);
            EXPECT_EQ(seen.size(), 16u) << "S" << s + 1 << " row " << row;
        }
}

// The standard primitives agree with OpenSSL on random keys and blocks.
TEST(CVXCipherBlocks, AgreeWithOpensslOnRandomKeys) {
    struct Case {
        const char* openssl;
        TCipherClass cls;
        std::size_t keySize;
    } cases[] = {
        {"aes-128-ecb", &MakeCipher<TCipher_Rijndael>, 16}, {"aes-192-ecb", &MakeCipher<TCipher_Rijndael>, 24},
        {"des-ecb", &MakeCipher<TCipher_1DES>, 8},          {"des-ede3", &MakeCipher<TCipher_3DES>, 24},
        {"bf-ecb", &MakeCipher<TCipher_Blowfish>, 16},
    };
    unsigned seed = 100;
    for (const auto& c : cases) {
        for (int round = 0; round < 3; ++round) {
            const Bytes key = Random(c.keySize, seed++), data = Random(96, seed++);
            Bytes out;
            if (!Openssl(std::string("enc -") + c.openssl + " -nopad -K " + ToHex(key), data, out))
                GTEST_SKIP() << "openssl " << c.openssl << " not available";
            EXPECT_EQ(ToHex(EncryptEcb(c.cls, key, data)), ToHex(out)) << c.openssl;
        }
    }
}

// ---------------------------------------------------------------------------
// The engine-only variants must not give the published outputs.

TEST(CVXCipherVariants, Rijndael32ByteKeyIsNotAes256) {
    // FIPS-197 appendix A.3 key: the first two groups of round-key words are
    // the key itself and the first derived group; from words 12 on the engine
    // departs from AES-256 (whose words 12-15 are a8b09c1a 93d194cd be49846e b75d5b9a).
    TCipher_Rijndael c;
    const Bytes key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    c.Init(key.data(), 32, nullptr);
    EXPECT_EQ(c.Rounds(), 14);
    const std::uint32_t expected[16] = {0x603deb10, 0x15ca71be, 0x2b73aef0, 0x857d7781, 0x1f352c07, 0x3b6108d7,
                                        0x2d9810a3, 0x0914dff4, 0x9ba35411, 0x8e6925af, 0xa51a8b5f, 0x2067fcde,
                                        0x88d760c4, 0x8ce4b8ca, 0xa54f7067, 0x85f0673e};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(c.RoundKeyWord(i), expected[i]) << i;

    // FIPS-197 appendix C.3 must not come out.
    const Bytes k3 = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Bytes out = EncryptEcb(&MakeCipher<TCipher_Rijndael>, k3, Hex("00112233445566778899aabbccddeeff"));
    EXPECT_NE(ToHex(out), "8ea2b7ca516745bfeafc49904b496089");
    EXPECT_EQ(ToHex(out), "7db8ca4ebc1555cd9b4e8c321b572299");
    EXPECT_EQ(ToHex(EncryptEcb(&MakeCipher<TCipher_Rijndael>, k3, out, true)), "00112233445566778899aabbccddeeff");
}

// The processor's AES instructions run the engine's own round keys (the
// 32-byte expansion included): every block, and the CTS and CBC chains of
// every length (the decryption runs eight blocks side by side, so lengths
// around multiples of 128 bytes matter), come out as from the portable code.
TEST(CVXCipherVariants, ProcessorAesGivesThePortableBytes) {
    if (!TCipher_Rijndael::ProcessorAesAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
    std::mt19937 rng(77);
    for (int keySize : {16, 24, 32})
        for (int trial = 0; trial < 8; ++trial) {
            SCOPED_TRACE("key size " + std::to_string(keySize) + " trial " + std::to_string(trial));
            const Bytes key = Random(static_cast<std::size_t>(keySize), rng());
            TCipher_Rijndael fast, portable;
            portable.SetUseProcessorAes(false);
            fast.Init(key.data(), keySize, nullptr);
            portable.Init(key.data(), keySize, nullptr);
            ASSERT_TRUE(fast.UsesProcessorAes());
            ASSERT_FALSE(portable.UsesProcessorAes());
            EXPECT_EQ(ToHex(fast.Vector(), 16), ToHex(portable.Vector(), 16));
            for (int b = 0; b < 4; ++b) {
                Bytes x = Random(16, rng()), y = x;
                fast.EncryptBlock(x.data());
                portable.EncryptBlock(y.data());
                EXPECT_EQ(ToHex(x), ToHex(y));
                fast.DecryptBlock(x.data());
                portable.DecryptBlock(y.data());
                EXPECT_EQ(ToHex(x), ToHex(y));
            }
            for (TCipherMode mode : {cmCTS, cmCBC})
                for (std::size_t size : {16u, 100u, 127u, 128u, 129u, 144u, 255u, 4056u}) {
                    const Bytes plain = Random(size, rng());
                    const auto n = static_cast<std::int64_t>(size);
                    fast.SetMode(mode);
                    portable.SetMode(mode);
                    Bytes a(size), b(size);
                    fast.EncodeBuffer(plain.data(), a.data(), n);
                    portable.EncodeBuffer(plain.data(), b.data(), n);
                    ASSERT_EQ(ToHex(a), ToHex(b)) << int(mode) << " " << size;
                    fast.Done();
                    portable.Done();
                    Bytes inPlace = a;
                    fast.DecodeBuffer(inPlace.data(), inPlace.data(), n);
                    portable.DecodeBuffer(b.data(), b.data(), n);
                    ASSERT_EQ(ToHex(inPlace), ToHex(b)) << int(mode) << " " << size;
                    EXPECT_EQ(inPlace, plain);
                    fast.Done();
                    portable.Done();
                }
        }
}

namespace {

// What Portable (the portable code) enciphers of random bytes of each size,
// in both chain modes, comes back as the plain bytes from each of Deciphers,
// from Fast in place, and from Fast in two calls split after each count of
// whole blocks SplitBlocks gives for the size (the second call starting from
// the feedback the first left).
void ExpectDecipheredAsPlain(TCipher_Rijndael& Portable, TCipher_Rijndael& Fast,
                             const std::vector<TCipher_Rijndael*>& Deciphers, const std::vector<std::size_t>& Sizes,
                             const std::function<std::vector<std::size_t>(std::size_t)>& SplitBlocks, std::mt19937& Rng) {
    std::vector<TCipher_Rijndael*> all = Deciphers;
    all.push_back(&Portable);
    all.push_back(&Fast);
    for (TCipherMode mode : {cmCTS, cmCBC}) {
        for (TCipher_Rijndael* c : all) c->SetMode(mode);
        for (std::size_t size : Sizes) {
            SCOPED_TRACE("mode " + std::to_string(int(mode)) + " size " + std::to_string(size));
            const Bytes plain = Random(size, Rng());
            const auto n = static_cast<std::int64_t>(size);
            Bytes cipher(size);
            Portable.EncodeBuffer(plain.data(), cipher.data(), n);
            Portable.Done();
            for (TCipher_Rijndael* c : Deciphers) {
                Bytes out(size);
                c->DecodeBuffer(cipher.data(), out.data(), n);
                c->Done();
                ASSERT_EQ(ToHex(out), ToHex(plain));
            }
            Bytes inPlace = cipher;
            Fast.DecodeBuffer(inPlace.data(), inPlace.data(), n);
            Fast.Done();
            ASSERT_EQ(ToHex(inPlace), ToHex(plain));
            for (std::size_t blocks : SplitBlocks(size)) {
                const std::size_t first = 16 * blocks;
                if (first >= size) continue;
                Bytes split(size);
                Fast.DecodeBuffer(cipher.data(), split.data(), static_cast<std::int64_t>(first));
                Fast.DecodeBuffer(cipher.data() + first, split.data() + first, n - static_cast<std::int64_t>(first));
                Fast.Done();
                ASSERT_EQ(ToHex(split), ToHex(plain)) << "split after " << first;
            }
        }
    }
}

// Every whole block count up to Blocks, then the given odd sizes.
std::vector<std::size_t> BlockCountsAnd(std::size_t Blocks, std::initializer_list<std::size_t> Sizes) {
    std::vector<std::size_t> sizes;
    for (std::size_t blocks = 1; blocks <= Blocks; ++blocks) sizes.push_back(16 * blocks);
    sizes.insert(sizes.end(), Sizes);
    return sizes;
}

}  // namespace

// Chained decryption on the 256-bit AES instructions takes sixteen blocks,
// then pairs, then one block at a time: every block count up to past two
// rounds of sixteen, with a tail, in place and not, and a chain decoded in two
// calls (the feedback handed on between them), comes out as the portable
// code's and as the 128-bit instructions' bytes.
TEST(CVXCipherVariants, WideAesDecryptsAsTheNarrowInstructionsAndThePortableCode) {
    if (!TCipher_Rijndael::WideAesAvailable()) GTEST_SKIP() << "no 256-bit AES instructions on this processor";
    std::mt19937 rng(91);
    for (int keySize : {16, 24, 32}) {
        SCOPED_TRACE("key size " + std::to_string(keySize));
        const Bytes key = Random(static_cast<std::size_t>(keySize), rng());
        TCipher_Rijndael wide, narrow, portable;
        narrow.SetUseWideAes(false);
        portable.SetUseProcessorAes(false);
        for (TCipher_Rijndael* c : {&wide, &narrow, &portable}) c->Init(key.data(), keySize, nullptr);
        ASSERT_TRUE(wide.UsesWideAes());
        ASSERT_FALSE(narrow.UsesWideAes());
        ASSERT_TRUE(narrow.UsesProcessorAes());
        ASSERT_FALSE(portable.UsesWideAes());
        // An odd number of whole blocks first.
        ExpectDecipheredAsPlain(portable, wide, {&portable, &narrow, &wide}, BlockCountsAnd(41, {17, 40, 263, 519, 4056}),
                                [](std::size_t Size) { return std::vector<std::size_t>{(Size / 16) / 2 | 1}; }, rng);
    }
}

// Chained decryption on the 512-bit AES instructions takes thirty-two blocks,
// then runs of four, then what is left through the 256-bit code; the CTS
// feedback is a running xor inside each register. Every block count up to
// past two rounds of thirty-two, with tails, the page size, in place and not,
// and chains decoded in two calls split at every remainder of four, come out
// as the 256-bit instructions' and the portable code's bytes.
TEST(CVXCipherVariants, WidestAesDecryptsAsTheWideInstructionsAndThePortableCode) {
    if (!TCipher_Rijndael::WidestAesAvailable()) GTEST_SKIP() << "no 512-bit AES instructions on this processor";
    std::mt19937 rng(317);
    for (int keySize : {16, 24, 32}) {
        SCOPED_TRACE("key size " + std::to_string(keySize));
        const Bytes key = Random(static_cast<std::size_t>(keySize), rng());
        TCipher_Rijndael widest, wide, portable;
        wide.SetUseWidestAes(false);
        portable.SetUseProcessorAes(false);
        for (TCipher_Rijndael* c : {&widest, &wide, &portable}) c->Init(key.data(), keySize, nullptr);
        ASSERT_TRUE(widest.UsesWidestAes());
        ASSERT_FALSE(wide.UsesWidestAes());
        ASSERT_TRUE(wide.UsesWideAes());
        ASSERT_FALSE(portable.UsesWidestAes());
        // The first call ends one to three blocks past a run of four.
        ExpectDecipheredAsPlain(portable, widest, {&wide, &widest}, BlockCountsAnd(75, {17, 72, 520, 1031, 4056, 4096}),
                                [](std::size_t) { return std::vector<std::size_t>{5, 34, 39}; }, rng);
    }
}

TEST(CVXCipherVariants, TwofishSharedPartsMeetPublishedVectorsOddKeysDoNot) {
    // Twofish paper, full-cipher test vectors (plaintext all zero).
    struct Case {
        std::string key, cipher;
    } cases[] = {
        {"00000000000000000000000000000000", "9f589f5cf6122c32b6bfec2f2ae8c35a"},
        {"0123456789abcdeffedcba98765432100011223344556677", "cfd1d2e5a9be9cdf501f13b892bd2248"},
        {"0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff", "37527be0052334b89f0cfccae87cfa20"},
    };
    for (const auto& c : cases) {
        const Bytes key = Hex(c.key);
        TCipher_Twofish published;
        TTwofishTestAccess::UsePublishedOddKeys(published);
        published.Init(key.data(), static_cast<int>(key.size()), nullptr);
        Bytes block(16, 0);
        published.EncryptBlock(block.data());
        EXPECT_EQ(ToHex(block), c.cipher) << c.key;
        published.DecryptBlock(block.data());
        EXPECT_EQ(ToHex(block), std::string(32, '0'));

        const Bytes engine = EncryptEcb(&MakeCipher<TCipher_Twofish>, key, Bytes(16, 0));
        EXPECT_NE(ToHex(engine), c.cipher) << c.key;
        EXPECT_EQ(ToHex(EncryptEcb(&MakeCipher<TCipher_Twofish>, key, engine, true)), std::string(32, '0'));
    }
    // Zero 128-bit key: the even round keys are those of the paper's
    // intermediate-value listing; the odd ones follow the engine's rule.
    TCipher_Twofish c;
    const Bytes zero(16, 0);
    c.Init(zero.data(), 16, nullptr);
    const std::uint32_t expected[8] = {0x52C54DDE, 0xC6F169C1, 0x7CAC9D4A, 0xDF4A3820,
                                       0xB7B83A10, 0x996FAB31, 0xEE9C341F, 0x6CABB9D9};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(c.RoundKey(i), expected[i]) << "K" << i;
    TCipher_Twofish p;
    TTwofishTestAccess::UsePublishedOddKeys(p);
    p.Init(zero.data(), 16, nullptr);
    EXPECT_EQ(p.RoundKey(1), 0x11F0626Du);  // the paper's K1
}

// Three lanes of DES; between the stages only words 1 and 2 trade places.
TEST(CVXCipherVariants, ThreeLaneTripleDesComposesFromDes) {
    const Bytes key = Hex("0123456789abcdef23456789abcdef01456789abcdef0123"), data = Random(24, 77);
    auto des = [&](int third, Bytes lane, bool decrypt) {
        Bytes k(key.begin() + 8 * third, key.begin() + 8 * third + 8);
        return EncryptEcb(&MakeCipher<TCipher_1DES>, k, lane, decrypt);
    };
    auto stage = [&](Bytes b, int third, bool decrypt) {
        for (int lane = 0; lane < 3; ++lane) {
            Bytes part(b.begin() + 8 * lane, b.begin() + 8 * lane + 8);
            part = des(third, part, decrypt);
            std::copy(part.begin(), part.end(), b.begin() + 8 * lane);
        }
        return b;
    };
    auto swap12 = [](Bytes b) {
        std::swap_ranges(b.begin() + 4, b.begin() + 8, b.begin() + 8);
        return b;
    };
    const Bytes expected = stage(swap12(stage(swap12(stage(data, 0, false)), 1, true)), 2, false);
    const Bytes out = EncryptEcb(&MakeCipher<TCipher_3TDES>, key, data);
    EXPECT_EQ(ToHex(out), ToHex(expected));
    EXPECT_EQ(ToHex(EncryptEcb(&MakeCipher<TCipher_3TDES>, key, out, true)), ToHex(data));
}

// ---------------------------------------------------------------------------
// Framework: modes, key setup, failures

TEST(CVXCipherModes, EveryModeRoundTripsAndMacModesOutputNothing) {
    const Bytes key = Random(16, 5), plain = Random(100, 6);
    for (TCipherMode m : {cmCTS, cmCBC, cmCFB, cmOFB}) {
        TCipher_Rijndael c;
        c.SetMode(m);
        c.Init(key.data(), 16, nullptr);
        Bytes buf = plain;
        c.EncodeBuffer(buf.data(), buf.data(), 100);
        EXPECT_NE(buf, plain) << int(m);
        c.Done();
        c.DecodeBuffer(buf.data(), buf.data(), 100);
        EXPECT_EQ(buf, plain) << int(m);
    }
    {
        TCipher_Rijndael c;
        c.SetMode(cmECB);
        c.Init(key.data(), 16, nullptr);
        Bytes buf(plain.begin(), plain.begin() + 96);
        c.EncodeBuffer(buf.data(), buf.data(), 96);
        c.DecodeBuffer(buf.data(), buf.data(), 96);
        EXPECT_EQ(buf, Bytes(plain.begin(), plain.begin() + 96));
    }
    for (TCipherMode m : {cmCTSMAC, cmCBCMAC, cmCFBMAC}) {
        TCipher_Rijndael c;
        c.SetMode(m);
        c.Init(key.data(), 16, nullptr);
        const Bytes before(c.Feedback(), c.Feedback() + 16);
        Bytes out(100, 0);
        c.EncodeBuffer(plain.data(), out.data(), 100);
        EXPECT_EQ(out, Bytes(100, 0)) << int(m);
        EXPECT_NE(Bytes(c.Feedback(), c.Feedback() + 16), before) << int(m);
    }
}

// The engine's CTS: C = E(P xor F), F ^= C; a tail is P xor E(F).
TEST(CVXCipherModes, CtsFollowsTheEngineChaining) {
    const Bytes key = Random(16, 8), plain = Random(37, 9), iv(16, 0xFF);
    TCipher_Rijndael c;
    c.Init(key.data(), 16, iv.data());
    Bytes out(37);
    c.EncodeBuffer(plain.data(), out.data(), 37);

    TCipher_Rijndael block;
    block.Init(key.data(), 16, nullptr);
    Bytes F = iv, expected;
    for (int b = 0; b < 2; ++b) {
        Bytes x(16);
        for (int i = 0; i < 16; ++i) x[i] = plain[16 * b + i] ^ F[i];
        block.EncryptBlock(x.data());
        expected.insert(expected.end(), x.begin(), x.end());
        for (int i = 0; i < 16; ++i) F[i] ^= x[i];
    }
    Bytes k = F;
    block.EncryptBlock(k.data());
    for (int i = 0; i < 5; ++i) expected.push_back(plain[32 + i] ^ k[i]);
    EXPECT_EQ(ToHex(out), ToHex(expected));
}

TEST(CVXCipherFramework, KeySetupRulesAndErrors) {
    TCipher_Rijndael c;
    EXPECT_FALSE(c.Initialized());
    char b[16] = {};
    const std::string msg = ErrorText([&] { c.EncodeBuffer(b, b, 16); });
    EXPECT_EQ(msg, "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
    try {
        c.DecodeBuffer(b, b, 16);
        ADD_FAILURE();
    } catch (const ECipherException& e) {
        EXPECT_EQ(e.ErrorCode, 3);
    }
    // A key longer than the cipher takes is cut.
    const Bytes longKey = Random(40, 3);
    TCipher_1DES des;
    des.Init(longKey.data(), 40, nullptr);
    EXPECT_EQ(ToHex(EncryptEcb(&MakeCipher<TCipher_1DES>, Bytes(longKey.begin(), longKey.begin() + 8), Bytes(8, 1))),
              ToHex([&] {
                  Bytes x(8, 1);
                  des.EncryptBlock(x.data());
                  return x;
              }()));
    // Without a vector the key's own one is used: the all-0xFF block encrypted once.
    TCipher_Rijndael r;
    const Bytes key = Random(16, 4);
    r.Init(key.data(), 16, nullptr);
    EXPECT_EQ(ToHex(r.Vector(), 16), ToHex(EncryptEcb(&MakeCipher<TCipher_Rijndael>, key, Bytes(16, 0xFF))));
    EXPECT_TRUE(r.Initialized());
    EXPECT_FALSE(r.HasHashKey());
    r.InitKey("secret", nullptr);
    EXPECT_TRUE(r.HasHashKey());
    r.Protect();
    EXPECT_FALSE(r.Initialized());
    EXPECT_EQ(ToHex(r.Vector(), 16), std::string(32, 'f'));

    struct Case {
        TCipherClass cls;
        const char* text;
    } cases[] = {
        {&MakeCipher<TCipher_Rijndael>, "TCipher_Rijndael.TestVector not implemented 20"},
        {&MakeCipher<TCipher_Blowfish>, "TCipher_Blowfish.TestVector not implemented 21"},
        {&MakeCipher<TCipher_1DES>, "TCipher_1DES.TestVector not implemented"},
        {&MakeCipher<TCipher_3DES>, "TCipher_3DES.TestVector not implemented 24"},
        {&MakeCipher<TCipher_3TDES>, "TCipher_3TDES.TestVector not implemented 25"},
        {&MakeCipher<TCipher_Twofish>, "TCipher_Twofish.TestVector not implemented 26"},
        {&MakeCipher<TCipher_Square>, "TCipher_Square.TestVector not implemented 27"},
    };
    for (const auto& k : cases) EXPECT_EQ(ErrorText([&] { k.cls()->SelfTest(); }), k.text);
}

TEST(CVXCipherFramework, ProtectionChainEncodesAndDecodes) {
    auto c = std::make_shared<TCipher_Blowfish>();
    c->InitKey("pw", nullptr);
    std::string text = "a short text to code";
    const std::string coded = c->CodeString(text, paEncode, 4196);
    EXPECT_NE(coded, BytesToCodedText(text.data(), static_cast<std::int64_t>(text.size()), 4196));
    EXPECT_EQ(c->CodeString(coded, paDecode, 4196), text);
    char b[4] = {};
    EXPECT_EQ(ErrorText([&] { c->CodeBuffer(b, 4, paWipe); }), "Not implemented 12");
}

TEST(CVXCipherRegistry, NamesDefaultFromTheClassAndReplace) {
    RegisterCipherClass(&MakeCipher<TCipher_Rijndael>);
    RegisterCipherClass(&MakeCipher<TCipher_Square>, "", "Square cipher");
    auto names = CipherNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "Rijndael="), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Square=Square cipher"), names.end());
    RegisterCipherClass(&MakeCipher<TCipher_Square>, "Sq", "again");
    names = CipherNames();
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](const std::string& s) { return s.find("Sq") == 0; }), 1);
    EXPECT_EQ(FindCipherClass("Sq"), &MakeCipher<TCipher_Square>);
    EXPECT_EQ(FindCipherClass("Rijndael"), &MakeCipher<TCipher_Rijndael>);
    EXPECT_EQ(FindCipherClass("nothing"), nullptr);
}

// A page cipher keyed once codes every page as a cipher keyed for that page
// alone (the route EncryptPageData takes), page after page, whatever happened
// before: a refused call, a page of another size, a decryption in between.
TEST(CVXPageCipher, KeyedOnceCodesEachPageAsAFreshKeyWould) {
    const std::string password = "correct horse";
    for (int a = 0; a < CryptoAlgorithmCount; ++a) {
        const auto algorithm = static_cast<TCVXCryptoAlgorithm>(a);
        SCOPED_TRACE(std::string(CryptoAlgorithmName(algorithm)));
        TCVXPageCipher cipher(CryptoAlgorithmCipher(algorithm), CryptoAlgorithmHash(algorithm), password);
        EXPECT_FALSE(cipher.Encrypt(nullptr, 16));
        unsigned seed = 100;
        for (std::size_t size : {4056u, 4056u, 472u, 7u, 0u, 4056u}) {
            const Bytes plain = Random(size, ++seed);
            const auto n = static_cast<std::int64_t>(size);
            Bytes expected = plain, page = plain;
            ASSERT_TRUE(EncryptPageData(algorithm, expected.data(), n, password));
            ASSERT_TRUE(cipher.Encrypt(page.data(), n));
            ASSERT_EQ(ToHex(page), ToHex(expected)) << size;
            // Decrypted into another buffer: the stored bytes stay as they are.
            Bytes into(size, 0xEE);
            ASSERT_TRUE(cipher.DecryptFrom(page.data(), into.data(), n));
            EXPECT_EQ(into, plain) << size;
            EXPECT_EQ(ToHex(page), ToHex(expected)) << size;
            ASSERT_TRUE(cipher.Decrypt(page.data(), n));
            EXPECT_EQ(page, plain) << size;
            EXPECT_FALSE(cipher.Decrypt(page.data(), -1));
            EXPECT_FALSE(cipher.DecryptFrom(nullptr, into.data(), 16));
        }
    }
    EXPECT_THROW(TCVXPageCipher(nullptr, &MakeHash<THash_RipeMD128>, "pw"), ECipherException);
}

// Pages coded side by side come out as each coded alone, for every algorithm
// and any number of pages (fewer than, as many as and more than the lanes a
// bulk path runs), with and without a partial last block; Rijndael both on
// the AES instructions and without them.
TEST(CVXPageCipher, ManyPagesAtOnceCodeAsEachAlone) {
    const std::string password = "correct horse";
    unsigned seed = 300;
    for (int a = 0; a < CryptoAlgorithmCount; ++a) {
        const auto algorithm = static_cast<TCVXCryptoAlgorithm>(a);
        SCOPED_TRACE(std::string(CryptoAlgorithmName(algorithm)));
        TCVXPageCipher many(CryptoAlgorithmCipher(algorithm), CryptoAlgorithmHash(algorithm), password);
        for (int count : {1, 3, 8, 11, 17})
            for (std::size_t size : {4056u, 4096u, 472u, 7u}) {
                const auto n = static_cast<std::int64_t>(size);
                std::vector<Bytes> pages, expected;
                std::vector<std::uint8_t*> pointers;
                for (int i = 0; i < count; ++i) pages.push_back(Random(size, ++seed));
                for (Bytes& p : pages) {
                    expected.push_back(p);
                    ASSERT_TRUE(EncryptPageData(algorithm, expected.back().data(), n, password));
                    pointers.push_back(p.data());
                }
                ASSERT_TRUE(many.EncryptMany(pointers.data(), count, n));
                for (int i = 0; i < count; ++i)
                    ASSERT_EQ(ToHex(pages[i]), ToHex(expected[i])) << count << " pages of " << size << ", page " << i;
                // The next single page starts from the initial vector again.
                Bytes single = Random(size, ++seed), reference = single;
                ASSERT_TRUE(many.Encrypt(single.data(), n));
                ASSERT_TRUE(EncryptPageData(algorithm, reference.data(), n, password));
                EXPECT_EQ(ToHex(single), ToHex(reference));
            }
        EXPECT_FALSE(many.EncryptMany(nullptr, 2, 16));
    }
    for (bool processor : {true, false}) {
        if (processor && !TCipher_Rijndael::ProcessorAesAvailable()) continue;
        SCOPED_TRACE(processor ? "AES instructions" : "portable");
        for (TCipherMode mode : {cmCTS, cmCBC}) {
            TCipher_Rijndael bulk, alone;
            bulk.SetUseProcessorAes(processor);
            const Bytes key = Random(32, ++seed);
            bulk.Init(key.data(), 32, nullptr);
            alone.Init(key.data(), 32, nullptr);
            bulk.SetMode(mode);
            alone.SetMode(mode);
            std::vector<Bytes> pages;
            std::vector<std::uint8_t*> pointers;
            for (int i = 0; i < 13; ++i) pages.push_back(Random(4056, ++seed));
            std::vector<Bytes> expected = pages;
            for (Bytes& p : pages) pointers.push_back(p.data());
            bulk.EncodeBuffers(pointers.data(), 13, 4056);
            for (int i = 0; i < 13; ++i) {
                alone.Done();
                alone.EncodeBuffer(expected[i].data(), expected[i].data(), 4056);
                ASSERT_EQ(ToHex(pages[i]), ToHex(expected[i])) << int(mode) << " page " << i;
            }
            EXPECT_EQ(ToHex(bulk.Feedback(), 16), ToHex(bulk.Vector(), 16));
        }
    }
}
