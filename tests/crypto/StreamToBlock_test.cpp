/*
 * Tests the adapter that lets a block cipher and a chaining mode encrypt streams of arbitrary
 * length. A selector hands cipher, mode and options to Parameterize, which returns a configured
 * adapter; Start_Encrypt and Start_Decrypt then give objects that accept pieces and complete a
 * message at End_Encrypt or End_Decrypt. In the native format a nonce from the shared
 * TRandomStream precedes the ciphertext, so tests that compare bytes first put that generator into
 * a known state. Expected ciphertext is rebuilt with the openssl tool. The last tests cover the
 * OpenSSL-compatible format, where the caller supplies the IV.
 */
#include "crypto/StreamToBlock.h"

#include <gtest/gtest.h>

#include <cstring>

#include "crypto/AES.h"
#include "tests/crypto/CryptoTestSupport.h"

using namespace crypto;
using cryptotest::Hex;
using cryptotest::ToHex;

namespace {

// 32 bytes in hex, the seed size that TAES(256) asks for; openssl receives the same bytes as its
// raw key.
const char* const KeyHex = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";

// "openssl enc" without padding, as an oracle for the bytes the adapter emits.
TBytes OpenSSL(const std::string& cipher, const TBytes& key, const TBytes& iv, const TBytes& data, bool decrypt = false,
              bool pad = false) {
    const auto out = vktest::OpensslEnc(cipher, key, iv, data, decrypt, pad);
    EXPECT_TRUE(out) << "openssl " << cipher << " failed";
    // A failed run is recorded by the EXPECT above and then yields an empty result, so the calling
    // test goes on and its own comparison can fail as well.
    return out.value_or(TBytes());
}

// Copies n bytes starting at from. There is no range check, so callers must keep from + n within
// b.
TBytes Slice(const TBytes& b, std::size_t from, std::size_t n) {
    return TBytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}
TBytes Cat(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A selector with plain fields that a test fills in. A null cipher or mode stands for "not
// selected", and GetOnSetIV reports true only if a handler has been assigned.
struct TSelector : IBlockCipherSelectorEx2 {
    IBlockCipherPtr cipher;
    IBlockChainingModelPtr mode;
    TSymetricEncryptionOptionSet options;
    TSetMemStreamProc onSetIV;
    IBlockCipherPtr GetBlockCipher() override { return cipher; }
    IBlockChainingModelPtr GetChainMode() override { return mode; }
    TSymetricEncryptionOptionSet GetAdvancedOptions2() override { return options; }
    bool GetOnSetIV(TSetMemStreamProc& Value) override {
        Value = onSetIV;
        return static_cast<bool>(onSetIV);
    }
};

// A toy cipher with 4-byte blocks: the adapter then sends 4 nonce bytes in the
// clear and the other 4 as an encrypted salt.
class TTinyCipher : public TSimpleBlockCipher {
public:
    TTinyCipher() : TSimpleBlockCipher(u"test.Tiny", u"Tiny", {afForTestOnly}, 4) {}
    void Transform(const TBytes& in, const TSimpleBlockCipherKey& key, TBytes& out, bool encrypt) override {
        out.assign(4, 0);
        for (int i = 0; i < 4; ++i) {
            // Each byte is XORed with the key, raised by 17 modulo 256 and moved one place on;
            // decryption undoes these steps in reverse. With key byte 0x0a, an input of 0x01 at
            // index 0 becomes 0x0b, then 0x1c at index 1. Decryption reads index 1, gets 0x0b
            // again and returns 0x01 to index 0.
            if (encrypt) out[(i + 1) % 4] = static_cast<Byte>((in[i] ^ key.FKeyData[i]) + 17);
            else out[i] = static_cast<Byte>(in[(i + 1) % 4] - 17) ^ key.FKeyData[i];
        }
    }
};

class StreamToBlockTest : public ::testing::Test {
protected:
    // The generator is a process-wide singleton. A fresh state makes the nonces predictable: the
    // first one drawn in each test is FirstNonce.
    void SetUp() override { TRandomStream::Instance().SetFreshState(); }
    // Reseeding keeps the predictable state from leaking into tests that run later in the same
    // process.
    void TearDown() override { TRandomStream::Instance().SeedFromEntropy(); }

    // Builds an adapter the way a caller would: a blank one is given a selector and returns a new,
    // configured one. Without a cipher argument it uses the fixture's AES.
    std::shared_ptr<TStreamToBlock_Adapter> Adapter(IBlockChainingModelPtr mode, IBlockCipherPtr cipher = nullptr,
                                                    TSymetricEncryptionOptionSet options = {}) {
        if (!cipher) cipher = aes;
        TSelector sel;
        sel.cipher = cipher;
        sel.mode = std::move(mode);
        sel.options = options;
        auto registered = std::make_shared<TStreamToBlock_Adapter>();
        return std::static_pointer_cast<TStreamToBlock_Adapter>(registered->Parameterize(&sel));
    }

    // Creates the AES key on first use and keeps it for the rest of the test. The fixture owns it,
    // so the reference stays valid while encryptors use it.
    TSymetricKey& Key() {
        if (!key) {
            TMemoryStream seed;
            cryptotest::Load(seed, Hex(KeyHex));
            key = aes->GenerateKey(seed);
        }
        return *key;
    }

    // Runs one complete message and returns everything written, nonce included. The output is
    // collected after End_Encrypt because the treatment of the last block depends on where the
    // message ends. A null k selects the fixture's key.
    TBytes Encrypt(TStreamToBlock_Adapter& a, const TBytes& msg, std::size_t piece = 0, TSymetricKey* k = nullptr) {
        TMemoryStream out;
        auto enc = a.Start_Encrypt(k ? *k : Key(), out);
        Feed(msg, piece, [&](TMemoryStream& m) { enc->Encrypt(m); });
        enc->End_Encrypt();
        return cryptotest::Bytes(out);
    }

    TBytes Decrypt(TStreamToBlock_Adapter& a, const TBytes& cipher, std::size_t piece = 0, TSymetricKey* k = nullptr) {
        TMemoryStream out;
        auto dec = a.Start_Decrypt(k ? *k : Key(), out);
        Feed(cipher, piece, [&](TMemoryStream& m) { dec->Decrypt(m); });
        dec->End_Decrypt();
        return cryptotest::Bytes(out);
    }

    // Feeds data in pieces of the given size (0: whole).
    template <class F>
    static void Feed(const TBytes& data, std::size_t piece, F f) {
        // A piece size of 0 means the whole message at once. Empty data gets size 1, since a step
        // of 0 would never advance.
        if (piece == 0) piece = data.size() ? data.size() : 1;
        // The test for at == 0 admits one pass for empty data, so f still receives an empty
        // stream. Sixteen bytes in pieces of 7 arrive as 7, 7 and 2.
        for (std::size_t at = 0; at < data.size() || at == 0; at += piece) {
            TMemoryStream m;
            const std::size_t n = std::min(piece, data.size() - at);
            m.Assign(data.data() + at, n);
            m.SetPosition(static_cast<std::int64_t>(n));  // the adapter reads from 0 regardless
            f(m);
            if (data.empty()) break;
        }
    }

    std::shared_ptr<TAES> aes = std::make_shared<TAES>(256);
    std::unique_ptr<TSymetricKey> key;
};

// The first nonce of a generator in its fresh state.
const TBytes FirstNonce = Hex("0100000000000000");
// The 8-byte nonce extended with zeros to the AES block size of 16, which is how the adapter forms
// its starting vector.
const TBytes FirstIV = Hex("01000000000000000000000000000000");

}  // namespace

TEST_F(StreamToBlockTest, CbcLengthTableMatchesOpenSSLPieceByPiece) {
    // Short messages go through CFB-8bit, whole blocks are plain CBC, and a
    // partial last block is stolen: Y = E(Pn ^ V), X = E((tail | Y[r..]) ^ V),
    // body ends X | Y[0..r). Every case is rebuilt here from openssl's CBC/CFB8.
    auto a = Adapter(std::make_shared<TCBC>());
    const TBytes key = Hex(KeyHex);
    // Chosen around the multiples of 16, so that each of the three branches below is taken, with
    // both the shortest and the longest possible tails.
    for (std::size_t len : {1u, 8u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 100u}) {
        const TBytes msg = cryptotest::Pattern(len, static_cast<unsigned>(len));
        TBytes expected;
        if (len < 16) {
            expected = OpenSSL("aes-256-cfb8", key, FirstIV, msg);
        } else if (len % 16 == 0) {
            expected = OpenSSL("aes-256-cbc", key, FirstIV, msg);
        } else {
            // For 17 bytes full is 1 and r is 1, so head is empty and v is the starting vector.
            // The result is the 16 bytes of X followed by the first byte of Y, 17 in all. The last
            // full block is left out of head because it takes part in the stealing.
            const std::size_t full = len / 16, r = len % 16;
            const TBytes head = Slice(msg, 0, 16 * (full - 1));
            const TBytes headCipher = head.empty() ? TBytes() : OpenSSL("aes-256-cbc", key, FirstIV, head);
            // V is what CBC would chain into the next block: the last ciphertext block of head, or
            // the starting vector if nothing precedes it.
            const TBytes v = head.empty() ? FirstIV : Slice(headCipher, headCipher.size() - 16, 16);
            // Encrypting a single block in CBC with v as the IV gives E(block ^ v), which is the
            // step needed for both Y and X.
            const TBytes y = OpenSSL("aes-256-cbc", key, v, Slice(msg, 16 * (full - 1), 16));
            const TBytes x = OpenSSL("aes-256-cbc", key, v, Cat(Slice(msg, 16 * full, r), Slice(y, r, 16 - r)));
            expected = Cat(Cat(headCipher, x), Slice(y, 0, r));
        }
        expected = Cat(FirstNonce, expected);

        // The adapter must draw FirstNonce for every length, or neither the prefix nor the chained
        // blocks would match expected.
        TRandomStream::Instance().SetFreshState();
        const TBytes out = Encrypt(*a, msg);
        // Stealing avoids padding, so the 8 nonce bytes are the only growth.
        ASSERT_EQ(out.size(), len + 8) << len;
        EXPECT_EQ(ToHex(out), ToHex(expected)) << len;
        EXPECT_EQ(ToHex(Decrypt(*a, expected)), ToHex(msg)) << len;
    }
}

TEST_F(StreamToBlockTest, OutputDoesNotDependOnPieceSize) {
    for (auto& mode : NewStockChainingModes()) {
        auto a = Adapter(mode);
        for (std::size_t len : {1u, 7u, 15u, 16u, 17u, 100u, 1024u, 2500u}) {
            const TBytes msg = cryptotest::Pattern(len, 77);
            // Seeding with the same value before each encryption gives each run the same nonce.
            // Any difference in the output can then come only from how the message was cut up.
            TRandomStream::Instance().SetSeed(len);
            const TBytes whole = Encrypt(*a, msg);
            for (std::size_t piece : {1u, 7u, 1024u}) {
                TRandomStream::Instance().SetSeed(len);
                EXPECT_EQ(Encrypt(*a, msg, piece), whole)
                    << rtl::U8(mode->ProgId()) << " len " << len << " piece " << piece;
                EXPECT_EQ(Decrypt(*a, whole, piece), msg)
                    << rtl::U8(mode->ProgId()) << " len " << len << " piece " << piece;
            }
        }
    }
}

TEST_F(StreamToBlockTest, EveryModeRoundTripsEveryLengthUpTo100) {
    for (auto& mode : NewStockChainingModes()) {
        auto a = Adapter(mode);
        // Of the stock modes, those with cfNoIV send no nonce and pad instead, which changes the
        // expected size below.
        const bool ecb = mode->ChainFeatures().Contains(cfNoIV);
        for (std::size_t len = 1; len <= 100; ++len) {
            const TBytes msg = cryptotest::Pattern(len, static_cast<unsigned>(len) + 5);
            // Pieces of 13 for encryption and 5 for decryption do not line up with the 16-byte
            // block, so blocks have to be assembled across calls.
            const TBytes c = Encrypt(*a, msg, 13);
            // Padding adds at least one byte: 15 bytes grow to 16, but 16 grow to 32. The other
            // modes keep the length and add the 8-byte nonce.
            if (ecb) EXPECT_EQ(c.size(), (len / 16 + 1) * 16) << len;
            else EXPECT_EQ(c.size(), len + 8) << rtl::U8(mode->ProgId()) << " " << len;
            EXPECT_EQ(Decrypt(*a, c, 5), msg) << rtl::U8(mode->ProgId()) << " " << len;
        }
    }
}

TEST_F(StreamToBlockTest, EmptyMessageProducesNothing) {
    for (auto& mode : NewStockChainingModes()) {
        auto a = Adapter(mode);
        // This holds for ECB too: no padding block is written when there was no data.
        EXPECT_TRUE(Encrypt(*a, {}).empty()) << rtl::U8(mode->ProgId());
        EXPECT_TRUE(Decrypt(*a, {}).empty()) << rtl::U8(mode->ProgId());
    }
    // No nonce was drawn either.
    Byte next[8];
    // The generator still delivers the first value of its fresh state, although each mode has run
    // once in both directions.
    TRandomStream::Instance().Read(next, 8);
    EXPECT_EQ(ToHex(next, 8), "0100000000000000");
}

TEST_F(StreamToBlockTest, KeyStreamModesHandleTheirOwnPartialBlocks) {
    // CFB and OFB: no stealing and no switch to 8-bit CFB, whatever the length.
    // CTR agrees with openssl over the first block only (the counter differs).
    const TBytes key = Hex(KeyHex);
    // maxLen limits the lengths compared with openssl. For CTR it stops at 16, the end of the
    // first block; the others run to 100.
    const struct { IBlockChainingModelPtr mode; const char* openssl; std::size_t maxLen; } cases[] = {
        {std::make_shared<TCFB_Block>(), "aes-256-cfb", 100},
        {std::make_shared<TOFB>(), "aes-256-ofb", 100},
        {std::make_shared<TCTR>(), "aes-256-ctr", 16},
        {std::make_shared<TCFB_8Bit>(), "aes-256-cfb8", 100},
    };
    for (const auto& c : cases) {
        auto a = Adapter(c.mode);
        for (std::size_t len : {1u, 5u, 15u, 16u, 17u, 40u, 100u}) {
            if (len > c.maxLen) continue;
            const TBytes msg = cryptotest::Pattern(len, 9);
            TRandomStream::Instance().SetFreshState();
            const TBytes out = Encrypt(*a, msg);
            // The comparison covers the short lengths as well, where CBC would have switched to
            // 8-bit CFB.
            EXPECT_EQ(ToHex(out), ToHex(Cat(FirstNonce, OpenSSL(c.openssl, key, FirstIV, msg))))
                << c.openssl << " " << len;
        }
    }
}

TEST_F(StreamToBlockTest, EcbPadsWith80ThenZeros) {
    auto a = Adapter(std::make_shared<TECB>());
    const TBytes key = Hex(KeyHex);
    for (std::size_t len : {1u, 15u, 16u, 17u, 32u}) {
        const TBytes msg = cryptotest::Pattern(len, 3);
        TBytes padded = msg;
        // The marker is added even to whole blocks, so 16 bytes become 32 with a last block of
        // 0x80 and fifteen zeros. With 15 bytes the marker alone fills the block.
        padded.push_back(0x80);
        while (padded.size() % 16) padded.push_back(0);
        const TBytes out = Encrypt(*a, msg);
        // There is no nonce in front, since ECB has no vector. The data is already padded, and
        // openssl runs with its own padding off.
        EXPECT_EQ(ToHex(out), ToHex(OpenSSL("aes-256-ecb", key, {}, padded))) << len;
        EXPECT_EQ(Decrypt(*a, out), msg);
    }
}

TEST_F(StreamToBlockTest, EcbRefusesCorruptCiphertext) {
    auto a = Adapter(std::make_shared<TECB>());
    // 20 bytes are padded to 32, so a slice of 31 and an extension to 33 both break the block
    // length.
    const TBytes good = Encrypt(*a, cryptotest::Pattern(20));
    auto expectCorrupt = [&](const TBytes& c, const char* what) {
        try {
            Decrypt(*a, c);
            ADD_FAILURE() << what;
        } catch (const EAssertionFailed& e) {
            EXPECT_STREQ(e.what(), "Invalid ciphertext - block padding is corrupted.") << what;
        }
    };
    expectCorrupt(Slice(good, 0, 31), "length not whole blocks");
    expectCorrupt(Cat(good, Hex("00")), "one byte too many");
    // A last block that decrypts to no valid pad (all zeros): formerly dropped
    // in silence, now refused.
    const TBytes key = Hex(KeyHex);
    // Encrypting chosen plaintext with the right key gives ciphertext that decrypts cleanly and
    // fails on the padding check alone.
    expectCorrupt(OpenSSL("aes-256-ecb", key, {}, TBytes(16, 0)), "no 0x80 in last block");
    TBytes badTail(16, 0);
    // The marker at index 3 would be valid if zeros followed, but the 0x41 at index 9 comes after
    // it.
    badTail[3] = 0x80;
    badTail[9] = 0x41;
    expectCorrupt(OpenSSL("aes-256-ecb", key, {}, badTail), "non-zero byte after the pad marker");

    // The decryptor is usable again after a failure.
    TMemoryStream out;
    auto dec = a->Start_Decrypt(Key(), out);
    TMemoryStream bad;
    bad.Assign(good.data(), 31);
    // The 31 bytes contain one complete block, so the decryptor may have worked on data by the
    // time End_Decrypt detects the error.
    dec->Decrypt(bad);
    EXPECT_THROW(dec->End_Decrypt(), EAssertionFailed);
    TMemoryStream fine;
    fine.Assign(good.data(), good.size());
    dec->Decrypt(fine);
    dec->End_Decrypt();
    // out was shared by both attempts, so this also shows that the failed message left no bytes in
    // it.
    EXPECT_EQ(cryptotest::Bytes(out), cryptotest::Pattern(20));
}

TEST_F(StreamToBlockTest, SuccessiveMessagesDrawSuccessiveNonces) {
    auto a = Adapter(std::make_shared<TCBC>());
    TMemoryStream out;
    auto enc = a->Start_Encrypt(Key(), out);
    TMemoryStream m;
    cryptotest::Load(m, cryptotest::Pattern(20));
    enc->Encrypt(m);
    enc->End_Encrypt();
    // The encryptor starts a new message by itself after End_Encrypt. m needs no rewinding,
    // because the adapter reads its input from position 0.
    enc->Encrypt(m);
    enc->End_Encrypt();
    // Two messages of 8 nonce bytes and 20 data bytes each; the second nonce therefore begins at
    // offset 28.
    ASSERT_EQ(out.Size(), 56);
    EXPECT_EQ(ToHex(out.Memory(), 8), "0100000000000000");
    EXPECT_EQ(ToHex(out.Memory() + 28, 8), "2e7f954c2df45158");
}

TEST_F(StreamToBlockTest, ReuseAfterShortMessageStaysInTheChosenMode) {
    // A short message ends in 8-bit CFB; the next message on the same encryptor
    // must be CBC again, exactly as from a fresh encryptor.
    auto a = Adapter(std::make_shared<TCBC>());
    const TBytes longMsg = cryptotest::Pattern(40, 8);
    TMemoryStream out;
    auto enc = a->Start_Encrypt(Key(), out);
    TMemoryStream m;
    cryptotest::Load(m, cryptotest::Pattern(5));
    enc->Encrypt(m);
    enc->End_Encrypt();
    const std::int64_t firstLen = out.Size();
    cryptotest::Load(m, longMsg);
    enc->Encrypt(m);
    enc->End_Encrypt();
    // The first message occupies 8 + 5 = 13 bytes, and everything after them belongs to the
    // second.
    const TBytes second(out.Memory() + firstLen, out.Memory() + out.Size());

    // Brings the generator to the point where the second message drew its nonce, so that the fresh
    // encryptor below uses the same one.
    TRandomStream::Instance().SetFreshState();
    Byte skip[8];
    TRandomStream::Instance().Read(skip, 8);  // the nonce the first message used
    EXPECT_EQ(second, Encrypt(*a, longMsg));
    EXPECT_EQ(Decrypt(*a, second), longMsg);
}

TEST_F(StreamToBlockTest, OnSetIVMayChangeTheVector) {
    TSelector sel;
    sel.cipher = aes;
    sel.mode = std::make_shared<TCBC>();
    int calls = 0;
    // The handler sees the complete vector, nonce and zero fill, before anything is sent or
    // encrypted. It may edit the bytes in place.
    sel.onSetIV = [&](TMemoryStream& iv) {
        ++calls;
        EXPECT_EQ(iv.Size(), 16);
        EXPECT_EQ(ToHex(iv), ToHex(FirstIV));
        iv.Memory()[0] = 0xAB;
        iv.Memory()[15] = 0xCD;  // beyond the part that is sent
    };
    // The adapter that is parameterized here is a temporary and ends with this statement; the
    // returned one has to stand on its own.
    auto a = std::static_pointer_cast<TStreamToBlock_Adapter>(TStreamToBlock_Adapter().Parameterize(&sel));
    const TBytes msg = cryptotest::Pattern(32);
    const TBytes out = Encrypt(*a, msg);
    EXPECT_EQ(calls, 1);
    const TBytes iv = Hex("ab0000000000000000000000000000cd");
    // Both edits must take effect: byte 0 shows up in the transmitted nonce, and byte 15 is
    // visible only through the ciphertext it changes.
    EXPECT_EQ(ToHex(out), ToHex(Cat(Hex("ab00000000000000"), OpenSSL("aes-256-cbc", Hex(KeyHex), iv, msg))));
}

TEST_F(StreamToBlockTest, SmallBlocksSendPartOfTheNonceAsEncryptedSalt) {
    auto tiny = std::make_shared<TTinyCipher>();
    TMemoryStream seed;
    cryptotest::Load(seed, Hex("0a0b0c0d"));
    auto tinyKey = tiny->GenerateKey(seed);
    for (auto& mode : NewStockChainingModes()) {
        // ECB has no nonce to split, so the layout checked here does not apply to it.
        if (mode->ChainFeatures().Contains(cfNoIV)) continue;
        auto a = Adapter(mode, tiny);
        for (std::size_t len : {1u, 3u, 4u, 5u, 9u, 30u}) {
            const TBytes msg = cryptotest::Pattern(len, 21);
            TRandomStream::Instance().SetFreshState();
            const TBytes c = Encrypt(*a, msg, 0, tinyKey.get());
            // Four clear nonce bytes, four bytes of encrypted salt, then the message at its own
            // length, even where it is shorter than a block.
            ASSERT_EQ(c.size(), 4 + 4 + len) << rtl::U8(mode->ProgId());
            EXPECT_EQ(ToHex(Slice(c, 0, 4)), "01000000");
            // The repeat run has to draw the same nonce and salt for its output to equal c.
            TRandomStream::Instance().SetFreshState();
            EXPECT_EQ(Encrypt(*a, msg, 1, tinyKey.get()), c);
            EXPECT_EQ(Decrypt(*a, c, 0, tinyKey.get()), msg) << rtl::U8(mode->ProgId()) << " " << len;
            EXPECT_EQ(Decrypt(*a, c, 3, tinyKey.get()), msg) << rtl::U8(mode->ProgId()) << " " << len;
        }
    }
}

TEST_F(StreamToBlockTest, AdapterAnswers) {
    // An adapter without cipher or mode, in the form that serves as the source for Parameterize.
    // It answers with neutral values: -1 for the seed size and no key.
    TStreamToBlock_Adapter bare;
    EXPECT_EQ(bare.ProgId(), u"native.StreamToBlock");
    EXPECT_EQ(bare.DisplayName(), u"Block mode");
    EXPECT_EQ(bare.Features(), (TAlgorithmicFeatureSet{afStar, afOpenSourceSoftware, afBlockAdapter, afDoesNotNeedSalt}));
    EXPECT_EQ(bare.SeedByteSize(), -1);
    TMemoryStream seed;
    cryptotest::Load(seed, Hex(KeyHex));
    EXPECT_EQ(bare.GenerateKey(seed), nullptr);
    // The inner cast fixes which base the address is taken from, so that the same IInterface
    // pointer is compared.
    EXPECT_EQ(bare.ControlObject(), static_cast<IInterface*>(static_cast<IStreamCipher*>(&bare)));
    TMemoryStream out;
    EXPECT_THROW(bare.Start_Encrypt(Key(), out), rtl::Exception);

    auto a = Adapter(std::make_shared<TCBC>());
    // Once configured, the adapter passes questions on to its cipher. The name arrives with its %d
    // placeholder unfilled, and 256 bits give the seed size of 32 bytes.
    EXPECT_EQ(a->DisplayName(), u"AES-%d");
    EXPECT_EQ(a->SeedByteSize(), 32);
    EXPECT_NE(a->GenerateKey(seed), nullptr);
    EXPECT_EQ(a->ControlObject(), aes->ControlObject());

    // A complete adapter, or a selector that selects nothing, gives nothing.
    TSelector sel;
    sel.cipher = aes;
    sel.mode = std::make_shared<TCBC>();
    EXPECT_EQ(a->Parameterize(&sel), nullptr);
    TSelector empty;
    EXPECT_EQ(bare.Parameterize(&empty), nullptr);
    EXPECT_EQ(bare.Parameterize(nullptr), nullptr);
    // A selector with only a cipher still gives a (half-made) adapter.
    TSelector onlyCipher;
    onlyCipher.cipher = aes;
    auto half = std::static_pointer_cast<TStreamToBlock_Adapter>(bare.Parameterize(&onlyCipher));
    // The missing mode is not an error at this stage; it shows as a null Chaining().
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->Chaining(), nullptr);
}

TEST_F(StreamToBlockTest, OpenSSLModeTexts) {
    TMemoryStream out, iv;
    auto cbcOpenSSL = Adapter(std::make_shared<TCBC>(), nullptr, {optOpenSSL_CompatibilityMode});
    try {
        // In this mode no nonce is drawn or sent, so without an IV from the caller the call must
        // fail before any data is accepted.
        cbcOpenSSL->Start_Encrypt(Key(), out);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "OpenSSL Compability mode requires an explicit IV (except ECB mode).");
    }
    EXPECT_THROW(cbcOpenSSL->Start_Decrypt(Key(), out), rtl::Exception);

    auto plain = Adapter(std::make_shared<TCBC>());
    try {
        // The opposite case: an explicit IV is accepted only if the adapter was configured with
        // the compatibility option. The message carries the cipher name as DisplayName gives it.
        plain->Start_Encrypt_WithIV(Key(), out, iv);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "Cipher AES-%d does not support OpenSSL Compatibility mode.");
    }
    TStreamToBlock_Adapter bare;
    try {
        // With no cipher to name, the text contains a fixed phrase in its place.
        bare.Start_Decrypt_WithIV(Key(), out, iv);
        FAIL();
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "Cipher (no block cipher) does not support OpenSSL Compatibility mode.");
    }
}

TEST_F(StreamToBlockTest, OpenSSLCompatiblePairMatchesTheTool) {
    const TBytes key = Hex(KeyHex);
    const TBytes ivBytes = cryptotest::Pattern(16, 55);
    // withIV selects which pair of Start methods is used, as ECB takes no IV. padded is set for
    // the modes that work on whole blocks; the two others keep the message length.
    const struct { IBlockChainingModelPtr mode; const char* openssl; bool withIV; bool padded; } cases[] = {
        {std::make_shared<TCBC>(), "aes-256-cbc", true, true},
        {std::make_shared<TECB>(), "aes-256-ecb", false, true},
        {std::make_shared<TCFB_8Bit>(), "aes-256-cfb8", true, false},
        {std::make_shared<TOFB>(), "aes-256-ofb", true, false},
    };
    for (const auto& c : cases) {
        auto a = Adapter(c.mode, nullptr, {optOpenSSL_CompatibilityMode});
        // Length 0 differs from the native format: the padded modes emit a full block of padding
        // here, where the native format writes nothing.
        for (std::size_t len : {0u, 1u, 16u, 33u}) {
            const TBytes msg = cryptotest::Pattern(len, 6);
            const TBytes expected = OpenSSL(c.openssl, key, c.withIV ? ivBytes : TBytes(), msg, false, c.padded);
            TMemoryStream iv, out, back;
            // The vector is loaded once and serves both directions, so starting the encryption
            // must not change it.
            cryptotest::Load(iv, ivBytes);
            auto enc = c.withIV ? a->Start_Encrypt_WithIV(Key(), out, iv) : a->Start_Encrypt(Key(), out);
            Feed(msg, 7, [&](TMemoryStream& m) { enc->Encrypt(m); });
            enc->End_Encrypt();
            EXPECT_EQ(ToHex(out), ToHex(expected)) << c.openssl << " " << len;

            auto dec = c.withIV ? a->Start_Decrypt_WithIV(Key(), back, iv) : a->Start_Decrypt(Key(), back);
            Feed(expected, 5, [&](TMemoryStream& m) { dec->Decrypt(m); });
            dec->End_Decrypt();
            EXPECT_EQ(ToHex(back), ToHex(msg)) << c.openssl << " " << len;
        }
    }
    // A wrong key shows as bad padding, not as garbage plaintext.
    auto a = Adapter(std::make_shared<TCBC>(), nullptr, {optOpenSSL_CompatibilityMode});
    // openssl pads the 30 bytes to 32, giving two valid blocks that only the right key turns back
    // into correct padding.
    const TBytes c = OpenSSL("aes-256-cbc", key, ivBytes, cryptotest::Pattern(30), false, true);
    TBytes wrongKey = key;
    wrongKey[0] ^= 1;
    TMemoryStream seed, iv, back, in;
    cryptotest::Load(seed, wrongKey);
    auto k = aes->GenerateKey(seed);
    cryptotest::Load(iv, ivBytes);
    auto dec = a->Start_Decrypt_WithIV(*k, back, iv);
    cryptotest::Load(in, c);
    dec->Decrypt(in);
    // Garbage can end in a valid pad by chance, roughly once in 256 keys. Key, IV and message are
    // fixed here, so the outcome is the same on each run; other inputs would need checking first.
    EXPECT_THROW(dec->End_Decrypt(), EAssertionFailed);
}
