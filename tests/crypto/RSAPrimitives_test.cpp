// RSA primitives, cross-checked both ways against rsa_oracle.py (an independent
// Python model of the encodings) and Python's pow().
#include "crypto/RSAPrimitives.h"

#include <gtest/gtest.h>

#include "crypto/AES.h"
#include "crypto/StreamUtils.h"
#include "tests/crypto/RSATestKeys.h"

using namespace crypto;
using namespace crypto_test;

namespace {

// Rewinds after writing, because WriteBuffer leaves the position at the end and a reader would
// find nothing. Empty text skips the write and gives a zero-length stream.
std::unique_ptr<TMemoryStream> MemoryOf(const std::string& text) {
    auto s = std::make_unique<TMemoryStream>();
    if (!text.empty()) s->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    s->SetPosition(0);
    return s;
}

// Reads from the start of the buffer for its full size, so the stream's current position neither
// matters nor changes.
std::string MemoryText(const TMemoryStream& s) {
    return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<std::size_t>(const_cast<TMemoryStream&>(s).Size()));
}

// XOR undoes itself, so a second call with the same bit restores the stream. Bits count from the
// least significant of each byte: bit 483 is byte 60, mask 0x08.
void FlipBit(TMemoryStream& s, std::int64_t bit) { s.Memory()[bit / 8] ^= static_cast<Byte>(1u << (bit % 8)); }

// Returning false from the progress callback asks the hashing to stop; signing and verifying then
// report 2.
const TOnHashProgress StopAtOnce = [](void*, std::int64_t) { return false; };

}  // namespace

TEST(RSAPrimitives, MaskGenerationMatchesThePythonModel) {
    // Lengths around the 20-byte digest: 21 is the counter-0 block plus the
    // first byte of the counter-1 block.
    const std::vector<std::pair<std::string, int>> table = {
        {"", 0}, {"00", 1}, {"", 20}, {"6162", 21}, {"0102030405060708090A", 41}, {std::string(500, 'A'), 100}};
    std::vector<std::string> commands;
    // An empty seed is sent as "-", so that the command line still has its seed field.
    for (const auto& [seedHex, length] : table)
        commands.push_back("mgf " + (seedHex.empty() ? "-" : seedHex) + " " + std::to_string(length));
    const auto answers = Oracle(commands);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& [seedHex, length] = table[i];
        auto seed = StreamOf(seedHex);
        auto mask = MaskGeneration(*seed, length);
        EXPECT_EQ(mask->Size(), length);
        // A length of 0 gives an empty mask, which HexOrDash turns into the "-" the model is
        // expected to answer.
        EXPECT_EQ(HexOrDash(*mask), answers[i]) << seedHex << " " << length;
    }
}

TEST(RSAPrimitives, SizesForA1024BitModulus) {
    const auto& key = TestKey(1024);
    ASSERT_TRUE(key.n);
    EXPECT_EQ(HashLength(), 20);
    EXPECT_EQ((key.n->BitLength() + 7) / 8, 128);
    // OAEP spends two digests and two more bytes of each block: 128 - 2 * 20 - 2 = 86.
    EXPECT_EQ(MaxOAEPMessageLength(*key.n), 86);
    EXPECT_EQ(PSSSaltLength(*key.n), 20);
    // This modulus is shorter than the 42 bytes of overhead, so the limit stops at 0 instead of
    // going negative.
    EXPECT_EQ(MaxOAEPMessageLength(*THugeCardinal::CreateSimple(0xFFFFFFFFFFFFull)), 0);
}

TEST(RSAPrimitives, OctetStringConversions) {
    rtl::TMemoryStream out;
    // The value needs two octets, so the other two are zeros on the left, most significant octet
    // first.
    EXPECT_TRUE(I2OSP(*THugeCardinal::CreateSimple(0x0102), 4, out));
    EXPECT_EQ(BytesHex(out), "00000102");
    rtl::TMemoryStream tooShort;
    // Three significant octets do not fit in two; the conversion reports false and writes nothing,
    // rather than truncating.
    EXPECT_FALSE(I2OSP(*THugeCardinal::CreateSimple(0x010203), 2, tooShort));
    EXPECT_EQ(tooShort.Size(), 0);

    THugeCardinalPtr x;
    auto in = StreamOf("000102");
    EXPECT_TRUE(OS2IP(*in, 3, x, 64, nullptr));
    EXPECT_EQ(x->ExtractSmall(), 0x0102u);
    auto wrong = StreamOf("000102");
    try {
        // Asks for four octets from a stream that holds three. A length mismatch raises, unlike a
        // value that is too large.
        OS2IP(*wrong, 4, x, 64, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "OS2IP wrong parameter");
    }
    // A value beyond the capacity is a failed conversion, not an exception.
    auto big = StreamOf("010000000000000000000000");
    // The twelve octets encode 2^88, which needs 89 bits against a capacity of 64.
    EXPECT_FALSE(OS2IP(*big, 12, x, 64, nullptr));
    EXPECT_FALSE(x);
}

// Builds a whole key by hand from known primes, then compares the CRT and the plain private
// operation with each other and with Python. No padding is involved, so a failure here points at
// the arithmetic.
TEST(RSAPrimitives, RawRsaAgreesWithPythonPow) {
    // Fixed numbers: the Mersenne primes 2^521 - 1 and 2^607 - 1.
    auto p = FromHex("1" + std::string(130, 'F'));
    auto q = FromHex("7F" + std::string(150, 'F'));
    auto n = p->Multiply(*q);
    auto e = THugeCardinal::CreateSimple(65537);
    auto pm1 = p->Clone(), qm1 = q->Clone();
    pm1->Increment(-1);
    qm1->Increment(-1);
    // The least common multiple works on copies, which keeps pm1 and qm1 intact for the reductions
    // that give dp and dq.
    auto a = pm1->Clone(), b = qm1->Clone();
    auto lambda = LeastCommonMultiple(*a, *b);
    bool ok = false;
    // The inverse exists only if e shares no factor with lambda; ok reports that, and nothing
    // below makes sense without it.
    auto d = ModularInverse(*e, *lambda, ok);
    ASSERT_TRUE(ok);
    // Modulo a prime p, exponents can be reduced modulo p - 1, so each half of the CRT computation
    // uses a shorter exponent.
    auto dp = d->Modulo(*pm1), dq = d->Modulo(*qm1);
    // The inverse of q modulo p is what joins the two half results into one value modulo n.
    auto qinv = ModularInverse(*q, *p, ok);
    ASSERT_TRUE(ok);

    // Passes the bit length of n, 1128, because the clone of this short number is overwritten by a
    // residue that can be as long as n.
    auto m = FromHex("48656C6C6F2C2052534121", n->BitLength());
    auto c = m->Clone();
    c->PowerMod(*e, *n);
    auto back = c->Clone();
    ASSERT_TRUE(back->PowerMod_WithChineseRemainderAlgorithm(*d, *n, p.get(), q.get(), dp.get(), dq.get(), qinv.get()));
    auto plainBack = c->Clone();
    plainBack->PowerMod(*d, *n);
    const auto py = Oracle({"raw " + Hex(*n) + " " + Hex(*e) + " " + Hex(*m), "raw " + Hex(*n) + " " + Hex(*d) + " " + Hex(*c)});
    EXPECT_EQ(Hex(*c), py[0]);
    EXPECT_EQ(Hex(*back), py[1]);
    EXPECT_EQ(Hex(*plainBack), py[1]);
    EXPECT_EQ(Hex(*back), Hex(*m));
}

TEST(RSAPrimitives, OaepRoundTripsAndItsLimits) {
    // The message limits are 64 - 42 = 22 bytes for 512 bits and 86 for 1024, so maxLen fills the
    // block with no padding to spare.
    for (int bits : {512, 1024}) {
        const auto& key = TestKey(bits);
        const int maxLen = MaxOAEPMessageLength(*key.n);
        for (int len : {1, 2, 17, maxLen}) {
            auto message = MemoryOf(std::string(static_cast<std::size_t>(len), 'x') + "");
            TMemoryStream cipher, plainCrt, plain;
            ASSERT_TRUE(RSAES_OAEP_ENCRYPT(*key.n, *key.e, *message, cipher));
            EXPECT_EQ(cipher.Size(), (key.n->BitLength() + 7) / 8);
            EXPECT_TRUE(RSAES_OAEP_DECRYPT(*key.d, *key.n, cipher, key.CRT(), plainCrt));
            EXPECT_EQ(MemoryText(plainCrt), MemoryText(*message));
            // Empty CRT numbers make the decryption use d and n alone; both routes must give the
            // same text. The cipher stream is not rewound before either call.
            EXPECT_TRUE(RSAES_OAEP_DECRYPT(*key.d, *key.n, cipher, TRSACRTNumbers{}, plain));
            EXPECT_EQ(MemoryText(plain), MemoryText(*message));
        }
        TMemoryStream cipher;
        auto tooLong = MemoryOf(std::string(static_cast<std::size_t>(maxLen + 1), 'x'));
        EXPECT_FALSE(RSAES_OAEP_ENCRYPT(*key.n, *key.e, *tooLong, cipher));
        EXPECT_EQ(cipher.Size(), 0);

        // An empty message encrypts, but never decrypts.
        auto empty = MemoryOf("");
        ASSERT_TRUE(RSAES_OAEP_ENCRYPT(*key.n, *key.e, *empty, cipher));
        TMemoryStream plain;
        EXPECT_FALSE(RSAES_OAEP_DECRYPT(*key.d, *key.n, cipher, key.CRT(), plain));

        // A ciphertext one byte short is refused.
        auto message = MemoryOf("abc");
        ASSERT_TRUE(RSAES_OAEP_ENCRYPT(*key.n, *key.e, *message, cipher));
        // Leaves 127 bytes where the modulus calls for 128.
        cipher.SetSize(cipher.Size() - 1);
        EXPECT_FALSE(RSAES_OAEP_DECRYPT(*key.d, *key.n, cipher, key.CRT(), plain));
        EXPECT_EQ(plain.Size(), 0);
    }
}

// OAEP encryption is randomised, so two ciphertexts of one message cannot be compared. Each side
// decrypts what the other encrypted instead.
TEST(RSAPrimitives, OaepAgreesWithThePythonModelBothWays) {
    const auto& key = TestKey(1024);
    const std::vector<std::string> messages = {"A", "attack at dawn", std::string(86, 0x7f)};
    std::vector<std::string> commands;
    for (const auto& message : messages) {
        auto m = MemoryOf(message);
        TMemoryStream cipher;
        ASSERT_TRUE(RSAES_OAEP_ENCRYPT(*key.n, *key.e, *m, cipher));
        commands.push_back("oaep-dec " + Hex(*key.n) + " " + Hex(*key.d) + " " + BytesHex(cipher));
        // Every message adds two commands, so message i finds its decryption at answer 2 * i and
        // Python's ciphertext at 2 * i + 1.
        commands.push_back("oaep-enc " + Hex(*key.n) + " " + Hex(*key.e) + " " + BytesHex(*m));
    }
    const auto answers = Oracle(commands);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        auto m = MemoryOf(messages[i]);
        EXPECT_EQ(answers[2 * i], BytesHex(*m)) << "Python decrypting our ciphertext";
        auto fromPython = StreamOf(answers[2 * i + 1]);
        TMemoryStream plain;
        EXPECT_TRUE(RSAES_OAEP_DECRYPT(*key.d, *key.n, *fromPython, key.CRT(), plain));
        EXPECT_EQ(MemoryText(plain), messages[i]) << "decrypting Python's ciphertext";
    }
}

TEST(RSAPrimitives, FlippedCiphertextBitFailsDecryption) {
    const auto& key = TestKey(1024);
    auto message = MemoryOf("a short secret");
    TMemoryStream cipher;
    ASSERT_TRUE(RSAES_OAEP_ENCRYPT(*key.n, *key.e, *message, cipher));
    // A step of 7 keeps the run short yet reaches every bit position within a byte, since 7 and 8
    // share no factor.
    for (std::int64_t bit = 0; bit < cipher.Size() * 8; bit += 7) {
        FlipBit(cipher, bit);
        TMemoryStream plain;
        EXPECT_FALSE(RSAES_OAEP_DECRYPT(*key.d, *key.n, cipher, key.CRT(), plain)) << "bit " << bit;
        EXPECT_EQ(plain.Size(), 0);
        // Undoes the flip, so each round tests exactly one wrong bit.
        FlipBit(cipher, bit);
    }
    // Succeeds only if every flip was undone, which shows that the failures above came from the
    // single changed bit.
    TMemoryStream plain;
    EXPECT_TRUE(RSAES_OAEP_DECRYPT(*key.d, *key.n, cipher, key.CRT(), plain));
}

// PSS signatures carry a random salt, so the two implementations verify each other's signatures
// rather than compare bytes. A result of 0 means signed or valid, 1 invalid.
TEST(RSAPrimitives, PssSignaturesVerifyHereAndInThePythonModel) {
    for (int bits : {512, 1024}) {
        const auto& key = TestKey(bits);
        auto document = MemoryOf("The quick brown fox jumps over the lazy dog, " + std::string(300, '.'));
        TMemoryStream signature;
        ASSERT_EQ(RSASSA_PSS_SIGN(*key.d, *key.n, *document, key.CRT(), nullptr, signature), 0);
        EXPECT_EQ(signature.Size(), (key.n->BitLength() + 7) / 8);
        // Verification reads the signature from its current position, so the stream is rewound
        // before each use.
        signature.SetPosition(0);
        EXPECT_EQ(RSASSA_PSS_VERIFY(*key.n, *key.e, *document, nullptr, signature), 0);
        const auto py = Oracle({"pss-verify " + Hex(*key.n) + " " + Hex(*key.e) + " " + BytesHex(*document) + " " +
                                    BytesHex(signature),
                                "pss-sign " + Hex(*key.n) + " " + Hex(*key.d) + " " + BytesHex(*document)});
        EXPECT_EQ(py[0], "VALID");
        auto fromPython = StreamOf(py[1]);
        EXPECT_EQ(RSASSA_PSS_VERIFY(*key.n, *key.e, *document, nullptr, *fromPython), 0);

        // Differs from the signed document in one letter, with the length unchanged.
        auto other = MemoryOf("The quick brown fox jumps over the lazy cog, " + std::string(300, '.'));
        signature.SetPosition(0);
        EXPECT_EQ(RSASSA_PSS_VERIFY(*key.n, *key.e, *other, nullptr, signature), 1);
    }
}

TEST(RSAPrimitives, ChangedSignatureIsInvalidAndShortOneRaises) {
    const auto& key = TestKey(1024);
    auto document = MemoryOf("signed text");
    TMemoryStream signature;
    ASSERT_EQ(RSASSA_PSS_SIGN(*key.d, *key.n, *document, key.CRT(), nullptr, signature), 0);
    // As 5 and 8 share no factor, the flips reach every bit position within a byte.
    for (std::int64_t bit = 0; bit < signature.Size() * 8; bit += 5) {
        FlipBit(signature, bit);
        signature.SetPosition(0);
        EXPECT_EQ(RSASSA_PSS_VERIFY(*key.n, *key.e, *document, nullptr, signature), 1) << "bit " << bit;
        FlipBit(signature, bit);
    }
    signature.SetSize(signature.Size() - 1);
    signature.SetPosition(0);
    // A signature of the wrong length is not reported as 1: the exception of OS2IP passes through
    // RSASSA_PSS_VERIFY to the caller.
    try {
        RSASSA_PSS_VERIFY(*key.n, *key.e, *document, nullptr, signature);
        ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "OS2IP wrong parameter");
    }
}

TEST(RSAPrimitives, AbortWhileHashingTheDocument) {
    const auto& key = TestKey(512);
    auto document = MemoryOf(std::string(1000, 'd'));
    TMemoryStream signature;
    // An aborted signing returns 2 and leaves the output empty, so no partial signature can be
    // taken for a real one.
    EXPECT_EQ(RSASSA_PSS_SIGN(*key.d, *key.n, *document, key.CRT(), StopAtOnce, signature), 2);
    EXPECT_EQ(signature.Size(), 0);
    ASSERT_EQ(RSASSA_PSS_SIGN(*key.d, *key.n, *document, key.CRT(), nullptr, signature), 0);
    signature.SetPosition(0);
    EXPECT_EQ(RSASSA_PSS_VERIFY(*key.n, *key.e, *document, StopAtOnce, signature), 2);

    int calls = 0;
    signature.SetPosition(0);
    EXPECT_EQ(RSASSA_PSS_VERIFY(*key.n, *key.e, *document,
                                [&](void*, std::int64_t count) {
                                    // The count is the running total of bytes hashed, reported
                                    // after each 64-byte block: 64, 128 and so on up to 960.
                                    EXPECT_EQ(count, 64 * ++calls);
                                    return true;
                                },
                                signature),
              0);
    // 1000 bytes hold 15 whole blocks; the last 40 bytes bring no further call.
    EXPECT_EQ(calls, 1000 / 64);
}

TEST(RSAPrimitives, PssEncodingLimits) {
    auto document = MemoryOf("x");
    TMemoryStream em;
    // 20 + 2 + salt bytes are the least an encoding needs.
    EXPECT_EQ(EMSA_PSS_ENCODE(*document, 8 * 41, 20, nullptr, em), 1);
    EXPECT_EQ(EMSA_PSS_ENCODE(*document, 8 * 42, 20, nullptr, em), 0);
    EXPECT_EQ(em.Size(), 42);
    EXPECT_EQ(EMSA_PSS_VERIFY(*document, 8 * 42, 20, nullptr, em), 0);
    // Odd bit counts clear the leading bits.
    TMemoryStream odd;
    // 397 bits take 50 bytes and leave 3 bits unused at the top of the first one, which the mask
    // 0xE0 covers.
    EXPECT_EQ(EMSA_PSS_ENCODE(*document, 8 * 50 - 3, 20, nullptr, odd), 0);
    EXPECT_EQ(odd.Memory()[0] & 0xE0, 0);
    EXPECT_EQ(EMSA_PSS_VERIFY(*document, 8 * 50 - 3, 20, nullptr, odd), 0);
    // Sets one of the unused bits; the verifier must reject it although no encoded data has
    // changed.
    odd.Memory()[0] |= 0x80;
    EXPECT_EQ(EMSA_PSS_VERIFY(*document, 8 * 50 - 3, 20, nullptr, odd), 1);
}

TEST(RSAPrimitives, WrappedKeyRoundTripsAndCorruptionGivesNoKey) {
    const auto& key = TestKey(1024);
    TAES aes(256);
    TMemoryStream wrapped;
    auto sessionKey = WrapSymmetricKey(*key.n, *key.e, wrapped, aes);
    ASSERT_TRUE(sessionKey);
    TMemoryStream stored;
    sessionKey->SaveToStream(stored);
    // The serialised key has to fit in one OAEP block, which the sizes expected below rely on.
    ASSERT_LE(stored.Size(), 86);
    // A 4-byte length, then one ciphertext block as long as the modulus.
    EXPECT_EQ(wrapped.Size(), 4 + 128);
    // The length is stored low byte first, and at 86 or less it fits entirely in that byte.
    EXPECT_EQ(wrapped.Memory()[0], stored.Size());

    wrapped.SetPosition(0);
    auto unwrapped = UnwrapSymmetricKey(*key.d, *key.n, key.CRT(), aes, wrapped);
    ASSERT_TRUE(unwrapped);
    TMemoryStream stored2;
    unwrapped->SaveToStream(stored2);
    EXPECT_EQ(BytesHex(stored2), BytesHex(stored));
    // Unwrapping consumes exactly the length and the blocks, so data that follows in the same
    // stream could be read next.
    EXPECT_EQ(wrapped.Position(), wrapped.Size());

    // Hits the length field, the first ciphertext byte, one in the middle, and the top bit of byte
    // 131, the last one.
    for (std::int64_t bit : {0, 8 * 4, 8 * 60 + 3, 8 * 131 + 7}) {
        FlipBit(wrapped, bit);
        wrapped.SetPosition(0);
        EXPECT_FALSE(UnwrapSymmetricKey(*key.d, *key.n, key.CRT(), aes, wrapped)) << "bit " << bit;
        FlipBit(wrapped, bit);
    }
    // In turn: nothing at all, an incomplete length, a length without ciphertext, and a block cut
    // short.
    for (std::int64_t size : {0, 3, 4, 100}) {
        TMemoryStream truncated;
        truncated.WriteBuffer(wrapped.Memory(), size);
        truncated.SetPosition(0);
        EXPECT_FALSE(UnwrapSymmetricKey(*key.d, *key.n, key.CRT(), aes, truncated)) << size;
    }
}

TEST(RSAPrimitives, WrappedKeySpansSeveralBlocksUnderASmallModulus) {
    const auto& key = TestKey(512);  // 22 message bytes per block
    TAES aes(256);
    TMemoryStream wrapped;
    auto sessionKey = WrapSymmetricKey(*key.n, *key.e, wrapped, aes);
    ASSERT_TRUE(sessionKey);
    TMemoryStream stored;
    sessionKey->SaveToStream(stored);
    const int b = MaxOAEPMessageLength(*key.n);
    // Rounds up, so a partly filled last block counts too: 23 bytes would give (23 + 21) / 22 = 2.
    const int blocks = static_cast<int>((stored.Size() + b - 1) / b);
    EXPECT_GT(blocks, 1);
    // The length is written once in front of all the blocks, not once per block.
    EXPECT_EQ(wrapped.Size(), 4 + blocks * 64);
    wrapped.SetPosition(0);
    auto unwrapped = UnwrapSymmetricKey(*key.d, *key.n, key.CRT(), aes, wrapped);
    ASSERT_TRUE(unwrapped);
    TMemoryStream stored2;
    unwrapped->SaveToStream(stored2);
    EXPECT_EQ(BytesHex(stored2), BytesHex(stored));
}
