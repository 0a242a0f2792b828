/*
 * Checks the XXTEA block functions against known answers, then the stream cipher built on them,
 * and the helper stream that withholds a message's tail. Most cipher tests go through MakeKey,
 * EncryptXX and DecryptXX, which feed a message in pieces and collect the output after the End
 * call. Messages under 200 bytes become a single XXTEA block, while longer ones pass through a
 * chaining mode, so lengths are chosen around that limit. Encryption draws random bytes from the
 * process-wide generator, and tests that compare two ciphertexts must seed it before each run.
 */
#include "crypto/XXTEA.h"

#include <gtest/gtest.h>

#include "crypto/BlockChainingModes.h"
#include "crypto/CryptographicLibrary.h"
#include "crypto/StreamUtils.h"

#include "tests/crypto/PeripheryTestTools.h"

using namespace crypto;
using namespace periph_test;

namespace {

// Packs four bytes into each word, lowest byte first. The word count is rounded down, so up to
// three trailing bytes would be dropped; callers pass multiples of four.
std::vector<std::uint32_t> Words(const Bytes& b) {
    std::vector<std::uint32_t> w(b.size() / 4);
    // The top byte is widened to unsigned before its shift, because a value of 0x80 or more
    // shifted by 24 doesn't fit in a signed int.
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = b[4 * i] | (b[4 * i + 1] << 8) | (b[4 * i + 2] << 16) | (std::uint32_t(b[4 * i + 3]) << 24);
    return w;
}

// The inverse of Words: each word gives its lowest byte first, so 0x04030201 becomes 01 02 03 04.
Bytes FromWords(const std::vector<std::uint32_t>& w) {
    Bytes b;
    for (std::uint32_t x : w)
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    return b;
}

}  // namespace

// Published XXTEA test vectors (bytes map to words little-endian).
TEST(XXTEAEngine, PublishedKnownAnswers) {
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"00000000000000000000000000000000", "0000000000000000", "ab043705808c5d57"},
        {"0102040810204080fffefcf8f0e0c080", "0000000000000000", "d1e78be2c746728a"},
        {"9e3779b99b9773e9b979379e6b695156", "ffffffffffffffff", "67ed0ea8e8973fc5"},
        {"0102040810204080fffefcf8f0e0c080", "fffefcf8f0e0c080", "8c3707c01c7fccc4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const auto kw = Words(Hex(c.key));
        TXXTEAKey key = {kw[0], kw[1], kw[2], kw[3]};
        auto v = Words(Hex(c.plain));
        // Source and target are the same array, so this also checks that both directions work in
        // place.
        XXTEA_Encrypt(key, v.data(), v.data(), v.size());
        EXPECT_EQ(ToHex(FromWords(v)), c.cipher);
        XXTEA_Decrypt(key, v.data(), v.data(), v.size());
        EXPECT_EQ(ToHex(FromWords(v)), c.plain);
    }
}

// XXTEA mixes each word with its neighbours and needs at least two. A single word is refused with
// an exception whose text tells the direction.
TEST(XXTEAEngine, FewerThanTwoWordsFail) {
    TXXTEAKey key = {1, 2, 3, 4};
    std::uint32_t v[1] = {5};
    try {
        XXTEA_Encrypt(key, v, v, 1);
        ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "Plaintext too short");
    }
    try {
        XXTEA_Decrypt(key, v, v, 1);
        ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
        EXPECT_STREQ(e.what(), "Ciphertext too short");
    }
}

// ---------------------------------------------------------------------------
// The large-block stream cipher

namespace {

const Bytes kKey = Hex("000102030405060708090a0b0c0d0e0f");

// The stream is a temporary that ends with this call, so the returned key must not depend on it.
std::unique_ptr<TSymetricKey> MakeKey(IStreamCipher& c, const Bytes& seed = kKey) {
    TMemoryStream s;
    s.Assign(seed.data(), seed.size());
    return c.GenerateKey(s);
}

// Encrypts msg in pieces of the given size (0: whole) with a fresh encryptor.
Bytes EncryptXX(IStreamCipher& c, TSymetricKey& key, const Bytes& msg, std::size_t piece = 0) {
    TMemoryStream out;
    auto enc = c.Start_Encrypt(key, out);
    // One more than the length makes the loop run once for the whole message. It also keeps the
    // step above zero for an empty message, where the loop is skipped and just the End call runs.
    if (piece == 0) piece = msg.size() + 1;
    for (std::size_t off = 0; off < msg.size(); off += piece) {
        TMemoryStream in;
        const std::size_t n = std::min(piece, msg.size() - off);
        in.Assign(msg.data() + off, n);
        enc->Encrypt(in);
    }
    // A short message can't be written before its end is known, since its total length sets the
    // padding and the block size. The output is complete only after this call.
    enc->End_Encrypt();
    return out.Bytes();
}

// Mirrors EncryptXX. The piece size is independent of the one used for encryption, so tests can
// cut the ciphertext at places that match no boundary in it.
Bytes DecryptXX(IStreamCipher& c, TSymetricKey& key, const Bytes& cipher, std::size_t piece = 0) {
    TMemoryStream out;
    auto dec = c.Start_Decrypt(key, out);
    if (piece == 0) piece = cipher.size() + 1;
    for (std::size_t off = 0; off < cipher.size(); off += piece) {
        TMemoryStream in;
        const std::size_t n = std::min(piece, cipher.size() - off);
        in.Assign(cipher.data() + off, n);
        dec->Decrypt(in);
    }
    dec->End_Decrypt();
    return out.Bytes();
}

// Parameterizes the cipher with a chaining mode, as the codec does.
struct TModeSelector : IBlockCipherSelector {
    IBlockChainingModelPtr Mode;
    IBlockCipherPtr GetBlockCipher() override { return nullptr; }
    IBlockChainingModelPtr GetChainMode() override { return Mode; }
};

}  // namespace

TEST(XXTEALargeBlock, IdentityAsRegistered) {
    TCryptographicLibrary lib;
    IStreamCipherPtr c = lib.StreamCipherIntfc(u"native.XXTEA.Large.Littleend");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->DisplayName(), u"XXTEA (large block; little-endien)");
    // The extra parentheses keep the commas in the braces from being read as separate macro
    // arguments.
    EXPECT_EQ(c->Features(), (TAlgorithmicFeatureSet{afCryptographicallyWeak, afOpenSourceSoftware, afDoesNotNeedSalt}));
    EXPECT_EQ(c->WikipediaReference(), u"XXTEA");
    EXPECT_FALSE(c->DefinitionURL().empty());
    EXPECT_EQ(c->SeedByteSize(), 128);
    EXPECT_EQ(lib.StreamCiphers().back(), c);  // the last stock stream cipher
    auto* control = dynamic_cast<IControlObject*>(c.get());
    ASSERT_TRUE(control);
    EXPECT_EQ(control->ControlObject(), dynamic_cast<IInterface*>(c.get()));
}

// The framing table: 0, 1, 199 and 200 bytes give 0, 12, 208 and 220 bytes of
// ciphertext with the default CBC mode.
TEST(XXTEALargeBlock, FramingLengths) {
    auto c = std::make_shared<TXXTEA_LargeBlock>();
    auto key = MakeKey(*c);
    std::mt19937 rng(212);
    // Below 200 bytes the size is the message, 1 to 4 pad bytes and 8 random bytes: 1 + 3 + 8 =
    // 12, 4 + 4 + 8 = 16, 199 + 1 + 8 = 208. From 200 on it is the message plus 20, with no
    // rounding, so 201 gives 221.
    const std::pair<std::size_t, std::size_t> table[] = {{0, 0}, {1, 12}, {4, 16}, {199, 208}, {200, 220}, {201, 221}};
    for (const auto& [in, out] : table) {
        const Bytes msg = RandomBytes(rng, in);
        const Bytes cipher = EncryptXX(*c, *key, msg);
        EXPECT_EQ(cipher.size(), out) << in;
        EXPECT_EQ(DecryptXX(*c, *key, cipher), msg) << in;
    }
}

// Short messages stay below the decryptor's threshold of 212 bytes and long
// ones (CBC) reach 220, so the decryptor's choice is always right.
TEST(XXTEALargeBlock, EveryLengthRoundTripsInOnePieceOrMany) {
    auto c = std::make_shared<TXXTEA_LargeBlock>();
    std::mt19937 rng(1696);
    auto key = MakeKey(*c, RandomBytes(rng, 16));
    // Takes every length up to 260, across the change of format at 200, and then steps of 37.
    for (std::size_t n = 0; n <= 700; n += (n < 260 ? 1 : 37)) {
        const Bytes msg = RandomBytes(rng, n);
        // Multiples of five go in whole, the others in pieces of 1 to 97 bytes, so the encryptor
        // meets the 200-byte limit at varying points within a piece.
        const Bytes cipher = EncryptXX(*c, *key, msg, n % 5 == 0 ? 0 : 1 + n % 97);
        if (n > 0 && n < 200) {
            EXPECT_LT(cipher.size(), 212u) << n;
        }
        if (n >= 200) {
            EXPECT_GE(cipher.size(), 220u) << n;
        }
        ASSERT_EQ(DecryptXX(*c, *key, cipher), msg) << n;
        ASSERT_EQ(DecryptXX(*c, *key, cipher, 1 + n % 13), msg) << n;
        // A first piece of 211 bytes is one short of the threshold, so for long messages the
        // decryptor has to settle the format when the second piece arrives.
        ASSERT_EQ(DecryptXX(*c, *key, cipher, 211), msg) << n;
    }
}

// A short message is its bytes, 1 to 4 pad bytes of the pad count, and 8
// random bytes, as one XXTEA block.
TEST(XXTEALargeBlock, ShortMessageLayout) {
    auto c = std::make_shared<TXXTEA_LargeBlock>();
    auto key = MakeKey(*c);
    // The cast reaches the raw key words, so the ciphertext can be decrypted with the bare block
    // function, independently of the stream decryptor.
    auto* k = dynamic_cast<TXXTEA_LE_Key*>(key.get());
    ASSERT_TRUE(k);
    for (const char* text : {"abcd", "abcde", "abcdefg"}) {
        const Bytes msg = Ascii(text);
        const Bytes cipher = EncryptXX(*c, *key, msg);
        std::vector<std::uint32_t> w(cipher.size() / 4);
        for (std::size_t i = 0; i < w.size(); ++i)
            w[i] = cipher[4 * i] | (cipher[4 * i + 1] << 8) | (cipher[4 * i + 2] << 16) |
                   (std::uint32_t(cipher[4 * i + 3]) << 24);
        XXTEA_Decrypt(k->FNativeKey, w.data(), w.data(), w.size());
        Bytes plain;
        for (std::uint32_t x : w)
            for (int i = 0; i < 4; ++i) plain.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
        // The padding is never empty: lengths 4, 5 and 7 get 4, 3 and 1 bytes. A message that
        // already fills its words gets a full word, so the last pad byte can always be read as the
        // count.
        const std::size_t pad = 4 - msg.size() % 4;
        // All three texts come to 16 bytes. This must stop the test on failure, because the checks
        // below index into the result. The 8 random bytes are covered by the length alone.
        ASSERT_EQ(plain.size(), msg.size() + pad + 8) << text;
        EXPECT_EQ(Bytes(plain.begin(), plain.begin() + msg.size()), msg);
        for (std::size_t i = 0; i < pad; ++i) EXPECT_EQ(plain[msg.size() + i], pad) << text;
    }
}

TEST(XXTEALargeBlock, ParameterizedModeServesLongMessagesOnly) {
    auto plain = std::make_shared<TXXTEA_LargeBlock>();
    TModeSelector cfb;
    cfb.Mode = std::make_shared<TCFB_Block>();
    // Returns a separate cipher and leaves the original on its default mode, which the comparisons
    // below rely on.
    IStreamCipherPtr c = plain->Parameterize(&cfb);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Parameterize(&cfb), nullptr);  // already has a mode
    TModeSelector none;
    EXPECT_EQ(plain->Parameterize(&none), nullptr);
    EXPECT_EQ(plain->Parameterize(nullptr), nullptr);

    auto key = MakeKey(*c);
    std::mt19937 rng(38);
    // Up to 199 bytes the mode plays no part: the same random tail gives the
    // same ciphertext either way.
    const Bytes shortMsg = RandomBytes(rng, 150);
    TRandomStream::Instance().SetSeed(99);
    const Bytes viaCfb = EncryptXX(*c, *key, shortMsg);
    // The first run used up random bytes, so the seed must be set again for the second to draw the
    // same tail.
    TRandomStream::Instance().SetSeed(99);
    EXPECT_EQ(EncryptXX(*plain, *key, shortMsg), viaCfb);
    // Longer messages go through the chosen mode: CFB, unlike CBC, leaves a
    // partial last block to the mode, and the outputs differ.
    const Bytes longMsg = RandomBytes(rng, 500);
    TRandomStream::Instance().SetSeed(7);
    const Bytes cfbOut = EncryptXX(*c, *key, longMsg);
    TRandomStream::Instance().SetSeed(7);
    const Bytes cbcOut = EncryptXX(*plain, *key, longMsg);
    // 20 bytes are added to the 500. As both runs drew the same random bytes, the difference
    // between the outputs comes from the mode.
    EXPECT_EQ(cfbOut.size(), 8 + 500 + 12u);
    EXPECT_NE(cfbOut, cbcOut);
    EXPECT_EQ(DecryptXX(*c, *key, cfbOut), longMsg);
    EXPECT_NE(DecryptXX(*plain, *key, cfbOut), longMsg);
}

TEST(XXTEALargeBlock, StoredKeyRoundTrips) {
    auto c = std::make_shared<TXXTEA_LargeBlock>();
    std::mt19937 rng(16);
    // The key takes the next 16 bytes of a 128-byte seed.
    const Bytes seed = RandomBytes(rng, 128);
    auto key = MakeKey(*c, seed);
    TMemoryStream store;
    key->SaveToStream(store);
    EXPECT_EQ(store.Bytes(), Bytes(seed.begin(), seed.begin() + 16));
    // Saving left the position at the end, so without rewinding the load would find no bytes.
    store.SetPosition(0);
    auto loaded = c->LoadKeyFromStream(store);
    const Bytes msg = RandomBytes(rng, 260);
    // The original key encrypts and the loaded one decrypts. 260 bytes take the chained path and
    // the 20 below the single block, so both uses of the key are covered.
    EXPECT_EQ(DecryptXX(*c, *loaded, EncryptXX(*c, *key, msg)), msg);
    const Bytes shortMsg = RandomBytes(rng, 20);
    EXPECT_EQ(DecryptXX(*c, *loaded, EncryptXX(*c, *key, shortMsg)), shortMsg);
    TMemoryStream tooShort;
    // One byte less than a key needs; loading and generating must both raise a read error rather
    // than fill up the key.
    tooShort.Assign(seed.data(), 15);
    EXPECT_THROW(c->LoadKeyFromStream(tooShort), rtl::EReadError);
    EXPECT_THROW(c->GenerateKey(tooShort), rtl::EReadError);
}

// A corrupt or truncated short ciphertext decrypts to garbage, never to a
// crash, and never to more bytes than it could hold.
TEST(XXTEALargeBlock, CorruptShortCiphertextIsHarmless) {
    auto c = std::make_shared<TXXTEA_LargeBlock>();
    auto key = MakeKey(*c);
    std::mt19937 rng(5);
    const Bytes cipher = EncryptXX(*c, *key, RandomBytes(rng, 40));
    for (std::size_t cut = 0; cut <= cipher.size(); ++cut) {
        const Bytes part(cipher.begin(), cipher.begin() + cut);
        // At least the 8 random bytes are never message, so a cut of 20 may yield at most 12. Cuts
        // below 8 are handled apart because the unsigned subtraction would wrap.
        EXPECT_LE(DecryptXX(*c, *key, part).size(), cut < 8 ? 0 : cut - 8) << cut;
    }
    for (std::size_t at = 0; at < cipher.size(); ++at) {
        Bytes bad(cipher);
        // One changed byte garbles the block, so the pad count read back can be any value. 40
        // bytes encrypt to 52, and the output must stay within 44 whatever that count says.
        bad[at] ^= 0x55;
        EXPECT_LE(DecryptXX(*c, *key, bad).size(), cipher.size() - 8);
    }
}

TEST(XXTEALargeBlock, ResetStartsANewMessage) {
    auto c = std::make_shared<TXXTEA_LargeBlock>();
    auto key = MakeKey(*c);
    TMemoryStream out, in;
    auto enc = c->Start_Encrypt(*key, out);
    const Bytes junk(250, 0x11), msg = Ascii("hello");
    in.Assign(junk.data(), junk.size());
    enc->Encrypt(in);  // long mode started
    enc->Reset();
    // The abandoned long message may already have written some output, which would otherwise
    // precede the new ciphertext.
    out.Clear();
    in.Assign(msg.data(), msg.size());
    enc->Encrypt(in);
    enc->End_Encrypt();
    // 5 + 3 + 8 = 16 shows that the short format was used, so Reset also dropped the switch to
    // long mode and the 250 pending bytes.
    EXPECT_EQ(out.Size(), 16);
    EXPECT_EQ(DecryptXX(*c, *key, out.Bytes()), msg);
}

TEST(AbbrieviatingStream, HoldsBackTheLastBytes) {
    TMemoryStream target;
    {
        TAbbrieviatingStream s(target, 12);
        std::mt19937 rng(12);
        const Bytes data = RandomBytes(rng, 3000);
        std::size_t off = 0;
        // The running totals are 5, 12, 1512, 1513 and 3000. The target stays empty up to exactly
        // 12 bytes; after that it trails by 12, for pieces both smaller and much larger than the
        // held tail.
        for (std::size_t piece : {5u, 7u, 1500u, 1u, 1487u}) {
            EXPECT_EQ(s.Write(data.data() + off, static_cast<std::int64_t>(piece)), static_cast<std::int64_t>(piece));
            off += piece;
            EXPECT_EQ(target.Size(), static_cast<std::int64_t>(off > 12 ? off - 12 : 0));
        }
        EXPECT_EQ(target.Bytes(), Bytes(data.begin(), data.end() - 12));
        s.EndStreaming();
        EXPECT_EQ(s.Read(nullptr, 4), 0);
        EXPECT_EQ(s.Size(), 0);
    }
    // Checked after the stream is destroyed: neither EndStreaming nor the destructor may release
    // the withheld 12 bytes.
    EXPECT_EQ(target.Size(), 3000 - 12);
}

// End_Encrypt and End_Decrypt leave their object ready for another message,
// short or long, without a Reset in between.
TEST(XXTEALargeBlock, EndLeavesTheObjectReadyForTheNextMessage) {
    auto c = std::make_shared<TXXTEA_LargeBlock>();
    auto key = MakeKey(*c);
    std::mt19937 rng(2);
    TMemoryStream cipherOut, plainOut;
    auto enc = c->Start_Encrypt(*key, cipherOut);
    auto dec = c->Start_Decrypt(*key, plainOut);
    // Short and long messages alternate so that leftovers of either format would show. The empty
    // message after one of 5 bytes must produce nothing, and 199 after 450 must return to the
    // single block.
    for (std::size_t n : {30u, 300u, 5u, 0u, 450u, 199u}) {
        SCOPED_TRACE(n);
        const Bytes msg = RandomBytes(rng, n);
        // Both objects keep writing to the streams they were started with, so these are emptied
        // for each message rather than replaced.
        cipherOut.Clear();
        TMemoryStream in;
        in.Assign(msg.data(), msg.size());
        enc->Encrypt(in);
        enc->End_Encrypt();
        plainOut.Clear();
        TMemoryStream cin;
        cin.Assign(cipherOut.Memory(), static_cast<std::size_t>(cipherOut.Size()));
        dec->Decrypt(cin);
        dec->End_Decrypt();
        EXPECT_EQ(plainOut.Bytes(), msg);
    }
}
