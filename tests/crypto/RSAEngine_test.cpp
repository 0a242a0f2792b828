// The RSA engine: key streams, key pairs, signatures through the engine, the
// hybrid encryptor and decryptor, and registration in the library.
#include "crypto/RSAEngine.h"

#include <gtest/gtest.h>

#include <map>

#include "crypto/AES.h"
#include "crypto/CryptographicLibrary.h"
#include "crypto/StockAlgorithms.h"
#include "crypto/StreamUtils.h"
#include "tests/crypto/HugeCardinalTestUtil.h"
#include "tests/crypto/RSATestKeys.h"

using namespace crypto;
using namespace crypto_test;

namespace {

// Ten bytes, so twenty hex digits. The tests use MarkerHex.size() as a hex offset to reach the
// field after it, as when a version is overwritten.
const std::string MarkerHex = "4E0A4B657972696E6733";  // "N", LF, "Keyring3"

// A generated pair per size, made once per test binary.
TRSAKeyPair& GeneratedPair(int bits) {
    // The map owns each pair and hands out references that stay valid for the whole run. Tests
    // share these objects, so one that wants to destroy a key must work on a clone.
    static std::map<int, std::unique_ptr<TSymetricKey>> pairs;
    auto& slot = pairs[bits];
    if (!slot) {
        TRSA_Engine engine;
        bool aborted = true;
        // The pair comes back through slot. aborted starts out true, so the check below passes
        // only if the engine itself clears it.
        engine.GenerateAsymetricKeyPair(static_cast<unsigned>(bits), nullptr, nullptr, slot, aborted);
        EXPECT_FALSE(aborted);
    }
    // The reference form of dynamic_cast throws std::bad_cast when the engine delivers some other
    // key type, so no test goes on with a wrong object.
    return dynamic_cast<TRSAKeyPair&>(*slot);
}

// The stored form of a number: 32-bit count, then the bytes least significant first.
std::string NumberHex(const IHugeCardinalWrapPtr& x) {
    // A missing number still takes up its four count bytes, which keeps the numbers after it in
    // their places.
    if (IsMissing(x)) return "00000000";
    rtl::TMemoryStream s;
    // Rounds the bits up to whole bytes: 65537 has 17 bits, (17 + 7) / 8 = 3, giving the bytes 01
    // 00 01.
    const int L = (x->Value().BitLength() + 7) / 8;
    x->Value().StreamOut(LittleEndien, s, L);
    char count[9];
    // The count is printed byte by byte, lowest first, whatever the byte order of the machine: 128
    // becomes 80000000. Eight digits and the terminator fill the nine characters.
    std::snprintf(count, sizeof count, "%02X%02X%02X%02X", L & 0xFF, (L >> 8) & 0xFF, (L >> 16) & 0xFF, L >> 24);
    return count + BytesHex(s);
}

// Stores the chosen parts into a new stream and answers the hex, so that whole layouts can be
// compared as strings.
std::string Stored(TRSAKeyPair& pair, TKeyStoragePartSet parts) {
    rtl::TMemoryStream s;
    pair.StoreToStream(s, parts);
    return BytesHex(s);
}

std::string Text(const rtl::TMemoryStream& s) {
    // Takes the stream's whole content from its start, whatever its position. The cast is there
    // because Size() cannot be called on a const stream.
    return std::string(reinterpret_cast<const char*>(s.Memory()),
                       static_cast<std::size_t>(const_cast<rtl::TMemoryStream&>(s).Size()));
}

std::unique_ptr<rtl::TMemoryStream> TextStream(const std::string& text) {
    auto s = std::make_unique<rtl::TMemoryStream>();
    if (!text.empty()) s->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    // Writing leaves the position at the end; without the rewind a reader would find nothing.
    s->SetPosition(0);
    return s;
}

// Passes only if run throws an rtl::Exception whose message equals text exactly. Other exception
// types are not caught here and end the calling test as a failure.
void ExpectError(const std::function<void()>& run, const char* text) {
    try {
        run();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), text);
    }
}

// A document that must not be read.
class TUntouchableStream : public rtl::TStream {
public:
    // Records the failure without throwing, then answers 0 bytes as at the end of a stream, so the
    // code under test can still run to its end.
    std::int64_t Read(void*, std::int64_t) override {
        ADD_FAILURE() << "the document was read";
        return 0;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    // Seeking records no failure: a verifier may rewind or measure the document, but not read it.
    std::int64_t Seek(std::int64_t, rtl::TSeekOrigin) override { return 0; }
    void SetSize(std::int64_t) override {}
};

}  // namespace

TEST(RSAKeyStream, PartsAreStoredWithTheirFlags) {
    auto& pair = GeneratedPair(512);
    const std::string n = NumberHex(pair.F_RSA_n), e = NumberHex(pair.F_RSA_e), d = NumberHex(pair.F_RSA_d);
    // This is the order in which the CRT numbers follow d in the stream: p, q, dp, dq, qinv.
    const std::string crt = NumberHex(pair.F_RSA_p) + NumberHex(pair.F_RSA_q) + NumberHex(pair.F_RSA_dp) +
                            NumberHex(pair.F_RSA_dq) + NumberHex(pair.F_RSA_qinv);
    EXPECT_EQ(e, "03000000010001");

    rtl::TMemoryStream pub;
    pair.PublicPart()->SaveToStream(pub);
    // Layout: marker, version 1 as a 32-bit number with its lowest byte first, one byte of flags,
    // then the numbers. Flags 03 announce n and e.
    EXPECT_EQ(BytesHex(pub), MarkerHex + "01000000" + "03" + n + e);
    rtl::TMemoryStream priv;
    pair.PrivatePart()->SaveToStream(priv);
    // 03 and 0D share only the bit 01, which goes with n, the one number both parts store.
    // Together they give 03 | 0D = 0F, the flags of the whole pair below.
    EXPECT_EQ(BytesHex(priv), MarkerHex + "01000000" + "0D" + n + d + crt);

    // n is written once even though both parts need it, so the pair is not simply the two part
    // streams joined.
    EXPECT_EQ(Stored(pair, {partPublic, partPrivate}), MarkerHex + "01000000" + "0F" + n + e + d + crt);
    EXPECT_EQ(Stored(pair, {partPublic}), MarkerHex + "01000000" + "03" + n + e);
    EXPECT_EQ(Stored(pair, {partPrivate}), MarkerHex + "01000000" + "0D" + n + d + crt);
    // An empty set still produces a full header, with no flags and no numbers after it.
    EXPECT_EQ(Stored(pair, {}), MarkerHex + "01000000" + "00");

    // The key of the cipher interface is the whole pair.
    rtl::TMemoryStream whole;
    pair.SaveToStream(whole);
    EXPECT_EQ(BytesHex(whole), Stored(pair, {partPublic, partPrivate}));
}

TEST(RSAKeyStream, PublicPrivateAndPairRoundTrip) {
    auto& pair = GeneratedPair(512);
    TRSA_Engine engine;
    const std::vector<TKeyStoragePartSet> table = {{partPublic}, {partPrivate}, {partPublic, partPrivate}};
    for (auto parts : table) {
        const std::string stored = Stored(pair, parts);
        auto in = StreamOf(stored);
        auto loaded = engine.CreateFromStream(*in, parts);
        auto& rsa = dynamic_cast<TRSAKeyPair&>(*loaded);
        // The loader must stop exactly behind the last number: bytes left over would mean that a
        // number was skipped or its count misread.
        EXPECT_EQ(in->Position(), in->Size()) << parts.Bits();
        EXPECT_EQ(rsa.HasParts(), parts);
        // Storing the loaded key again must give the same hex, which covers all numbers of the
        // part, including those not compared one by one below.
        EXPECT_EQ(Stored(rsa, parts), stored) << parts.Bits();
        EXPECT_EQ(NumberHex(rsa.F_RSA_n), NumberHex(pair.F_RSA_n));
        if (parts.Contains(partPrivate)) {
            EXPECT_EQ(NumberHex(rsa.F_RSA_d), NumberHex(pair.F_RSA_d));
            EXPECT_EQ(NumberHex(rsa.F_RSA_qinv), NumberHex(pair.F_RSA_qinv));
        }
        rsa.CheckLinkage();
        // Holds for each of the three sets, since n comes with either part and is enough to tell
        // the length.
        EXPECT_EQ(rsa.NominalKeyBitLength(), 512u);
    }
    // The cipher interface reads a whole pair.
    auto in = StreamOf(Stored(pair, {partPublic, partPrivate}));
    auto key = engine.LoadKeyFromStream(*in);
    EXPECT_EQ(dynamic_cast<TRSAKeyPair&>(*key).HasParts(), (TKeyStoragePartSet{partPublic, partPrivate}));
}

TEST(RSAKeyStream, PartialLoadsTakeTheRightNumbers) {
    auto& pair = GeneratedPair(512);
    const std::string full = Stored(pair, {partPublic, partPrivate});
    TRSA_Engine engine;

    auto in = StreamOf(full);
    auto pub = engine.CreateFromStream(*in, {partPublic});
    auto& p = dynamic_cast<TRSAKeyPair&>(*pub);
    EXPECT_EQ(p.HasParts(), TKeyStoragePartSet{partPublic});
    // n has been loaded and belongs to the private part too, yet that part counts as empty because
    // d is missing.
    EXPECT_TRUE(p.PrivatePart()->isEmpty());
    EXPECT_EQ(NumberHex(p.F_RSA_e), "03000000010001");

    // e is stored between n and d: loading the private part alone must skip it.
    auto in2 = StreamOf(full);
    auto priv = engine.CreateFromStream(*in2, {partPrivate});
    auto& q = dynamic_cast<TRSAKeyPair&>(*priv);
    EXPECT_EQ(q.HasParts(), TKeyStoragePartSet{partPrivate});
    EXPECT_EQ(NumberHex(q.F_RSA_d), NumberHex(pair.F_RSA_d));
    EXPECT_EQ(NumberHex(q.F_RSA_p), NumberHex(pair.F_RSA_p));
    EXPECT_EQ(NumberHex(q.F_RSA_qinv), NumberHex(pair.F_RSA_qinv));

    // A part loaded on its own keeps the pair linked.
    TRSAKeyPair single;
    auto in3 = StreamOf(Stored(pair, {partPrivate}));
    // Here the part reads the stream itself, without the engine, and starts at the same marker and
    // header.
    single.PrivatePart()->LoadFromStream(*in3);
    EXPECT_EQ(NumberHex(single.F_RSA_d), NumberHex(pair.F_RSA_d));
    single.CheckLinkage();
}

TEST(RSAKeyStream, FormatErrors) {
    auto& pair = GeneratedPair(512);
    TRSA_Engine engine;
    const std::string publicOnly = Stored(pair, {partPublic});
    // The flags must cover everything requested. The stream holds n, but without the private flags
    // the load is refused instead of giving a key with only n.
    ExpectError([&] { engine.CreateFromStream(*StreamOf(publicOnly), {partPrivate}); }, "Error Message");
    // Having one of the two requested parts is not enough either.
    ExpectError([&] { engine.CreateFromStream(*StreamOf(publicOnly), {partPublic, partPrivate}); }, "Error Message");

    std::string version2 = publicOnly;
    // Replaces the eight hex digits of the version behind the marker. Both neighbours of version
    // 1, that is 2 and 0, must be refused.
    version2.replace(MarkerHex.size(), 8, "02000000");
    ExpectError([&] { engine.CreateFromStream(*StreamOf(version2), {partPublic}); },
                "Invalid or unrecognised format for RSA key");
    std::string version0 = publicOnly;
    version0.replace(MarkerHex.size(), 8, "00000000");
    ExpectError([&] { engine.CreateFromStream(*StreamOf(version0), {partPublic}); },
                "Invalid or unrecognised format for RSA key");

    // Every truncation fails with a stream or format error and never half-loads.
    const std::string full = Stored(pair, {partPublic, partPrivate});
    // Two hex digits make one byte, so this tries each proper prefix from one byte up to one byte
    // short of the full stream.
    for (std::size_t cut = 2; cut < full.size(); cut += 2) {
        auto in = StreamOf(full.substr(0, cut));
        try {
            auto key = engine.CreateFromStream(*in, {partPublic, partPrivate});
            // Only a cut inside the marker reads as a bare (and short) list.
            ADD_FAILURE() << "a stream cut at byte " << cut / 2 << " loaded";
        } catch (const rtl::Exception&) {
        }
    }
    // A count larger than the bytes left is refused before anything is allocated.
    auto huge = StreamOf(MarkerHex + "01000000" + "03" + "FFFFFF7F" + "0102");
    // The count FFFFFF7F reads as 0x7FFFFFFF, over two thousand million bytes, while only the two
    // bytes 01 02 follow. The exact type EReadError is required here, not just any stream
    // exception.
    EXPECT_THROW(engine.CreateFromStream(*huge, {partPublic}), rtl::EReadError);
}

TEST(RSAKeyStream, BareNumbersAndZeroes) {
    TRSA_Engine engine;
    // Without the marker the stream is a list of numbers: n, then e and d as requested.
    auto bare = StreamOf("02000000E803" "01000000" "03" "0200000007AB");
    auto pair = engine.CreateFromStream(*bare, {partPublic, partPrivate});
    auto& rsa = dynamic_cast<TRSAKeyPair&>(*pair);
    // Count 2, then E8 03 with the lowest byte first: 0x03E8 = 1000. In the same way 07 AB below
    // becomes 0xAB07.
    EXPECT_EQ(rsa.F_RSA_n->Value().ExtractSmall(), 1000u);
    EXPECT_EQ(rsa.F_RSA_e->Value().ExtractSmall(), 3u);
    EXPECT_EQ(rsa.F_RSA_d->Value().ExtractSmall(), 0xAB07u);
    // The list ends after d, so the CRT numbers stay missing and that is no error in a bare list.
    EXPECT_FALSE(rsa.F_RSA_qinv);
    rsa.CheckLinkage();

    // A zero number is stored as a count of 0 and comes back missing.
    auto zero = StreamOf(MarkerHex + "01000000" + "03" + "02000000E803" + "0100000000");
    auto loaded = engine.CreateFromStream(*zero, {partPublic});
    auto& z = dynamic_cast<TRSAKeyPair&>(*loaded);
    // The field 0100000000 is a count of 1 and one zero byte. The value zero becomes a missing
    // number, not a wrapped zero.
    EXPECT_FALSE(z.F_RSA_e);
    // n is present, but a public part without e counts as empty.
    EXPECT_TRUE(z.PublicPart()->isEmpty());
    // Storing again is therefore not byte for byte the same: e shrinks from a count of 1 with a
    // zero byte to a bare count of 0, while the flags stay 03.
    EXPECT_EQ(Stored(z, {partPublic}), MarkerHex + "01000000" + "03" + "02000000E803" + "00000000");
}

TEST(RSAKeyPair, CloneBurnAndNominalLength) {
    auto& pair = GeneratedPair(1024);
    auto copy = pair.Clone();
    auto& rsa = dynamic_cast<TRSAKeyPair&>(*copy);
    // Must come before Burn, which empties the clone and would leave nothing to compare.
    EXPECT_EQ(Stored(rsa, {partPublic, partPrivate}), Stored(pair, {partPublic, partPrivate}));
    EXPECT_EQ(rsa.NominalKeyBitLength(), 1024u);
    EXPECT_TRUE(rsa.Can_StoreToStream({partPublic, partPrivate}));
    // Burning removes the numbers but not the object: it must still answer questions, with no
    // parts, nothing to store and a length of 0.
    rsa.Burn();
    EXPECT_TRUE(rsa.HasParts().Empty());
    EXPECT_FALSE(rsa.Can_StoreToStream({partPublic}));
    EXPECT_EQ(rsa.NominalKeyBitLength(), 0u);
    rsa.CheckLinkage();
    // The original is untouched by burning its clone.
    EXPECT_EQ(pair.HasParts(), (TKeyStoragePartSet{partPublic, partPrivate}));
}

TEST(RSAKeyPair, GeneratedPairsPassTheKeyChecks) {
    for (int bits : {512, 1024}) {
        auto& pair = GeneratedPair(bits);
        // An ASSERT, because the lines below dereference all eight numbers and a missing one would
        // be a null pointer.
        ASSERT_EQ(pair.HasParts(), (TKeyStoragePartSet{partPublic, partPrivate}));
        EXPECT_TRUE(CheckRSANumbers(pair.F_RSA_n->Value(), pair.F_RSA_e->Value(), pair.F_RSA_d->Value(), nullptr));
        // The CRT numbers are passed as qinv, dq, dp, q, p, the reverse of their order in the
        // stream. All are of the same type, so the compiler would not notice a swap.
        EXPECT_TRUE(CheckRSACRTNumbers(pair.F_RSA_n->Value(), pair.F_RSA_e->Value(), pair.F_RSA_d->Value(),
                                       pair.F_RSA_qinv->Value(), pair.F_RSA_dq->Value(), pair.F_RSA_dp->Value(),
                                       pair.F_RSA_q->Value(), pair.F_RSA_p->Value()));
        pair.CheckLinkage();
    }
}

TEST(RSAKeyPair, AbortedGenerationLeavesAnEmptyPair) {
    TRSA_Engine engine;
    std::unique_ptr<TSymetricKey> key;
    // Starts out false, the opposite of the tests that expect success, so that true can only come
    // from the engine.
    bool aborted = false;
    int calls = 0;
    engine.GenerateAsymetricKeyPair(512, nullptr,
                                    [&](void* sender, int, bool& doAbort) {
                                        EXPECT_NE(sender, nullptr);
                                        // Assigns the result of the comparison: the first two
                                        // reports let the work go on and the third asks it to
                                        // stop.
                                        doAbort = ++calls == 3;
                                    },
                                    key, aborted);
    EXPECT_TRUE(aborted);
    // An aborted run still delivers a key object; it merely has no parts.
    ASSERT_TRUE(key);
    EXPECT_TRUE(dynamic_cast<TRSAKeyPair&>(*key).HasParts().Empty());
}

TEST(RSAEngine, Answers) {
    TRSA_Engine engine;
    EXPECT_EQ(engine.DisplayName(), u"RSA public key encryption system");
    EXPECT_EQ(engine.ProgId(), u"native.RSA");
    EXPECT_EQ(engine.WikipediaReference(), u"RSA");
    EXPECT_NE(engine.DefinitionURL().find(u"3447"), String::npos);
    EXPECT_EQ(engine.Features(),
              (TAlgorithmicFeatureSet{afStar, afOpenSourceSoftware, afDoesNotNeedSalt, afAsymetric}));
    // No seed size applies to this engine. Accordingly GenerateKey below answers null, and pairs
    // are made by GenerateAsymetricKeyPair instead.
    EXPECT_EQ(engine.SeedByteSize(), -1);
    rtl::TMemoryStream seed;
    EXPECT_FALSE(engine.GenerateKey(seed));
    EXPECT_FALSE(engine.Parameterize(nullptr));
    TDummyKey notAPair;
    rtl::TMemoryStream out;
    // A key of a foreign type is refused with a null result, not an exception, so callers have to
    // test what they get.
    EXPECT_FALSE(engine.Start_Encrypt(notAPair, out));
    EXPECT_FALSE(engine.Start_Decrypt(notAPair, out));
}

TEST(RSAEngine, SignAndVerify) {
    auto& pair = GeneratedPair(1024);
    auto engine = std::make_shared<TRSA_Engine>();
    auto document = TextStream("A document worth signing. " + std::string(500, '*'));
    rtl::TMemoryStream signature;
    // Leftover content shows whether Sign replaces or appends: the size must be 1024 / 8 = 128
    // afterwards, not 131.
    signature.WriteBuffer("old", 3);
    bool aborted = true;
    engine->Sign(*document, signature, *pair.PrivatePart(), nullptr, nullptr, aborted);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(signature.Size(), 128);
    // The document is not rewound after Sign has read it, so verification must not depend on the
    // position it finds.
    EXPECT_TRUE(engine->VerifySignature(*document, signature, *pair.PublicPart(), nullptr, nullptr, aborted));
    EXPECT_FALSE(aborted);

    for (std::int64_t byte : {0, 64, 127}) {
        // Flips one bit in the first, a middle and the last byte. The same XOR after the check
        // restores the byte, so each round starts from the valid signature.
        signature.Memory()[byte] ^= 0x10;
        EXPECT_FALSE(engine->VerifySignature(*document, signature, *pair.PublicPart(), nullptr, nullptr, aborted));
        signature.Memory()[byte] ^= 0x10;
    }
    // Same length as the signed text and different in a single character, so only the content can
    // give it away.
    auto other = TextStream("A document worth signing! " + std::string(500, '*'));
    EXPECT_FALSE(engine->VerifySignature(*other, signature, *pair.PublicPart(), nullptr, nullptr, aborted));
    // A short signature is just invalid here.
    rtl::TMemoryStream shortSignature;
    shortSignature.WriteBuffer(signature.Memory(), 100);
    EXPECT_FALSE(engine->VerifySignature(*document, shortSignature, *pair.PublicPart(), nullptr, nullptr, aborted));

    // Progress reaches the caller with the given sender; false aborts.
    int marker = 0;
    void* seen = nullptr;
    engine->Sign(*document, signature, *pair.PrivatePart(), &marker,
                 [&](void* sender, std::int64_t) {
                     seen = sender;
                     return false;
                 },
                 aborted);
    EXPECT_TRUE(aborted);
    EXPECT_EQ(seen, &marker);
    // Aborting empties the stream, and the valid signature from before is gone. Checks that need
    // that signature must come earlier in this test.
    EXPECT_EQ(signature.Size(), 0);
}

TEST(RSAEngine, VerifyWithoutPublicExponentReadsNothing) {
    auto& pair = GeneratedPair(512);
    TRSA_Engine engine;
    auto in = StreamOf(Stored(pair, {partPrivate}));
    auto privateOnly = engine.CreateFromStream(*in, {partPrivate});
    auto& rsa = dynamic_cast<TRSAKeyPair&>(*privateOnly);
    TUntouchableStream document;
    rtl::TMemoryStream signature;
    // 512 / 8 = 64 bytes, the right length for this key, so the refusal cannot be put down to the
    // size of the signature.
    signature.SetSize(64);
    bool aborted = true;
    EXPECT_FALSE(engine.VerifySignature(document, signature, *rsa.PublicPart(), nullptr, nullptr, aborted));
    // A missing exponent is reported as an invalid signature, not as an abort; the flag started
    // out true and must have been cleared.
    EXPECT_FALSE(aborted);
    // Signing without d does nothing.
    rtl::TMemoryStream none;
    auto pubIn = StreamOf(Stored(pair, {partPublic}));
    auto publicOnly = engine.CreateFromStream(*pubIn, {partPublic});
    engine.Sign(*TextStream("x"), none, *dynamic_cast<TRSAKeyPair&>(*publicOnly).PrivatePart(), nullptr, nullptr,
                aborted);
    EXPECT_EQ(none.Size(), 0);
}

TEST(RSAEngine, RegisteredInTheLibrary) {
    TCryptographicLibrary library;
    // Looks the engine up by the name that its ProgId() answers; the two must stay equal.
    auto cipher = library.StreamCipherIntfc(u"native.RSA");
    ASSERT_TRUE(cipher);
    // The library hands out the general stream cipher interface. Callers reach signing and key
    // pair generation through this cast, so the registered object must support it.
    EXPECT_TRUE(std::dynamic_pointer_cast<IAsymetric_Engine>(cipher));
    EXPECT_TRUE(cipher->Features().Contains(afAsymetric));
}

namespace {

// Encrypts Plain with the pair's public part through the engine's encryptor.
std::string HybridEncrypt(TRSA_Engine& engine, TRSAKeyPair& pair, const std::string& plain) {
    rtl::TMemoryStream cipher;
    // The encryptor writes into cipher, which is declared first and so outlives it.
    auto enc = engine.Start_Encrypt(pair, cipher);
    EXPECT_TRUE(enc);
    enc->Encrypt(*TextStream(plain));
    // The result is read only after this call, since the encryptor may hold back data until it is
    // told that the message is complete.
    enc->End_Encrypt();
    return BytesHex(cipher);
}

// Decrypts in pieces of Step bytes (0: all at once).
std::string HybridDecrypt(TRSA_Engine& engine, TRSAKeyPair& pair, const std::string& cipherHex, std::size_t step) {
    rtl::TMemoryStream plain;
    auto dec = engine.Start_Decrypt(pair, plain);
    EXPECT_TRUE(dec);
    const auto bytes = HexBytes(cipherHex);
    // One more than the size makes the loop run once over everything. It also keeps step above
    // zero for an empty input.
    if (step == 0) step = bytes.size() + 1;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        rtl::TMemoryStream piece;
        // The last piece may be shorter: 10 bytes in steps of 7 are cut into 7 and 3.
        piece.WriteBuffer(bytes.data() + at, static_cast<std::int64_t>(std::min(step, bytes.size() - at)));
        piece.SetPosition(0);
        dec->Decrypt(piece);
    }
    // Only here does the decryptor learn that no more input follows, so held-back plaintext has to
    // be out by the time this returns.
    dec->End_Decrypt();
    return Text(plain);
}

}  // namespace

TEST(RSAEngine, HybridMessagesRoundTrip) {
    auto& pair = GeneratedPair(1024);
    TRSA_Engine engine;
    // 15, 16 and 17 lie around a 16-byte boundary, 255 and 1024 around and on larger ones, and
    // 5000 is a multiple of none of them.
    for (std::size_t len : {1, 15, 16, 17, 255, 1024, 5000}) {
        std::string plain;
        // The letters change with the position, so most lost, repeated or swapped stretches alter
        // the text.
        for (std::size_t i = 0; i < len; ++i) plain += static_cast<char>('a' + i % 26);
        const std::string cipher = HybridEncrypt(engine, pair, plain);
        // The wrapped session key leads: its length, then one 128-byte block.
        EXPECT_GE(cipher.size() / 2, 4 + 128 + len) << len;
        EXPECT_EQ(HybridDecrypt(engine, pair, cipher, 0), plain) << len;
        // However the ciphertext is cut, the plaintext is the same.
        EXPECT_EQ(HybridDecrypt(engine, pair, cipher, 1), plain) << len;
        // With 7 the first piece holds the four length bytes and three of the wrapped key; with 1
        // even the length arrives in parts. The decryptor has to carry such fragments over between
        // calls.
        EXPECT_EQ(HybridDecrypt(engine, pair, cipher, 7), plain) << len;
    }
    // Each message gets its own session key.
    EXPECT_NE(HybridEncrypt(engine, pair, "same"), HybridEncrypt(engine, pair, "same"));
}

TEST(RSAEngine, DamagedHybridCiphertextFailsCleanly) {
    auto& pair = GeneratedPair(1024);
    TRSA_Engine engine;
    const std::string plain = "The meeting moved to Thursday.";
    const std::string cipher = HybridEncrypt(engine, pair, plain);
    // A flipped bit in the wrapped key: no session key, an error, no plaintext.
    for (std::size_t byte : {0u, 4u, 70u, 131u}) {
        // A new copy for each round, so that exactly one bit is wrong. Byte 0 lies in the length
        // field, 4 and 131 are the first and last bytes of the wrapped key (4 + 128 - 1 = 131),
        // and 70 is inside it.
        auto bytes = HexBytes(cipher);
        bytes[byte] ^= 0x04;
        EXPECT_THROW(HybridDecrypt(engine, pair, BytesHex(bytes.data(), bytes.size()), 0), rtl::Exception) << byte;
    }
    // A ciphertext that ends inside its wrapped key is an error, not an empty message.
    EXPECT_THROW(HybridDecrypt(engine, pair, cipher.substr(0, 2 * 100), 0), rtl::Exception);
    // Another key cannot unwrap it.
    EXPECT_THROW(HybridDecrypt(engine, GeneratedPair(512), cipher, 0), rtl::Exception);
}

TEST(RSAEngine, TheCodecEncryptsWithAKeyPair) {
    auto& pair = GeneratedPair(512);
    TSimpleCodec codec;
    codec.SetStreamCipher(std::make_shared<TRSA_Engine>());
    ASSERT_TRUE(codec.isAsymetric());
    // The codec gets a clone, which keeps the shared pair of GeneratedPair independent of whatever
    // the codec does with its key.
    codec.InitFromKey(pair.Clone());
    // 3003 bytes with a distinct ending, so a cut-off tail shows up in the comparison.
    auto plain = TextStream(std::string(3000, 'p') + "end");
    rtl::TMemoryStream cipher, back;
    codec.EncryptStream(*plain, cipher);
    // The target comes first here, the reverse of EncryptStream, which takes its source first.
    codec.DecryptStream(back, cipher);
    EXPECT_EQ(Text(back), Text(*plain));
}

TEST(RSAEngine, TheCodecGeneratesSignsAndVerifies) {
    TSimpleCodec codec;
    codec.SetStreamCipher(std::make_shared<TRSA_Engine>());
    // The engine and the key size have to be set before the pair is generated, since generation
    // uses both.
    codec.SetAsymetricKeySizeInBits(512);
    int reports = 0;
    codec.SetAsymGenProgressEvent([&](void*, int, bool&) { ++reports; });
    codec.InitFromGeneratedAsymetricKeyPair();
    // A plain pointer to the key the codec holds; it must not be deleted here, and it is used only
    // while codec is alive and keeps this key.
    auto* pair = dynamic_cast<TRSAKeyPair*>(codec.GetKey());
    ASSERT_TRUE(pair);
    EXPECT_GT(reports, 0);
    EXPECT_EQ(pair->NominalKeyBitLength(), 512u);

    auto document = TextStream("minutes of the meeting");
    rtl::TMemoryStream signature;
    bool aborted = true;
    // The argument order differs from the engine's own Sign: here the key part follows the two
    // progress arguments instead of preceding them.
    codec.Sign(*document, signature, nullptr, nullptr, *pair->PrivatePart(), aborted);
    EXPECT_FALSE(aborted);
    EXPECT_TRUE(codec.VerifySignature(*document, signature, nullptr, nullptr, *pair->PublicPart(), aborted));
    auto altered = TextStream("minutes of the meeting.");
    EXPECT_FALSE(codec.VerifySignature(*altered, signature, nullptr, nullptr, *pair->PublicPart(), aborted));

    rtl::TMemoryStream cipher, back;
    // Signing and verifying have already read the document and nothing rewinds it, yet the whole
    // text must come back.
    codec.EncryptStream(*document, cipher);
    codec.DecryptStream(back, cipher);
    EXPECT_EQ(Text(back), "minutes of the meeting");
}
