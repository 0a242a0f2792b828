// The library's periphery algorithms as a program meets them: found in a
// TCryptographicLibrary by identifier and driven through TCodec (password to
// key, then encrypt and decrypt streams) or TSimpleHash.
#include <gtest/gtest.h>

#include "crypto/Codec.h"
#include "crypto/CryptographicLibrary.h"
#include "crypto/SimpleHash.h"
#include "tests/crypto/PeripheryTestTools.h"

using namespace crypto;
using namespace periph_test;

namespace {

struct TCombo {
    const char16_t* Stream;
    const char16_t* Block;  // empty: none
    const char16_t* Chain;  // empty: none
};

const TCombo kCombos[] = {
    {u"native.StreamToBlock", u"native.DES", u"native.CBC"},
    {u"native.StreamToBlock", u"native.3DES.2", u"native.CBC"},
    {u"native.StreamToBlock", u"native.3DES.1", u"native.CBC"},
    {u"native.StreamToBlock", u"native.Blowfish", u"native.CBC"},
    {u"native.StreamToBlock", u"native.Twofish", u"native.CBC"},
    {u"native.StreamToBlock", u"native.Blowfish", u"native.ECB"},
    {u"native.StreamToBlock", u"native.Twofish", u"native.CFB"},
    {u"native.StreamToBlock", u"native.DES", u"native.CTR"},
    {u"native.StreamToBlock", u"native.3DES.1", u"native.PCBC"},
    {u"native.base64", u"", u""},
    {u"native.XXTEA.Large.Littleend", u"", u""},
    {u"native.XXTEA.Large.Littleend", u"", u"native.CFB"},
};

std::string Describe(const TCombo& c) { return Narrow(c.Stream) + " " + Narrow(c.Block) + " " + Narrow(c.Chain); }

void ConfigureCodec(TCodec& codec, TCryptographicLibrary& lib, const TCombo& c, const String& password) {
    codec.SetCryptoLibrary(&lib);
    codec.SetStreamCipherId(c.Stream);
    codec.SetBlockCipherId(c.Block);
    codec.SetChainModeId(c.Chain);
    codec.SetPassword(password);
}

Bytes EncryptWith(TCodec& codec, const Bytes& msg) {
    TMemoryStream plain, cipher;
    plain.Assign(msg.data(), msg.size());
    codec.EncryptStream(plain, cipher);
    return cipher.Bytes();
}

Bytes DecryptWith(TCodec& codec, const Bytes& cipherBytes) {
    TMemoryStream plain, cipher;
    cipher.Assign(cipherBytes.data(), cipherBytes.size());
    codec.DecryptStream(plain, cipher);
    return plain.Bytes();
}

}  // namespace

// Random messages of every length from 0 to 300 bytes come back unchanged, for
// every cipher (and a few other chaining modes), through the codec.
TEST(CipherRoundTrip, EveryAlgorithmThroughTheCodec) {
    std::mt19937 rng(300);
    for (const TCombo& c : kCombos) {
        SCOPED_TRACE(Describe(c));
        TCryptographicLibrary lib;
        ASSERT_TRUE(lib.StreamCipherIntfc(c.Stream));
        if (*c.Block) {
            ASSERT_TRUE(lib.BlockCipherIntfc(c.Block));
        }
        TCodec codec;
        ConfigureCodec(codec, lib, c, u"correct horse battery");
        ASSERT_EQ(codec.Mode(), TCodecMode::cmIdle);
        for (std::size_t n = 0; n <= 300; ++n) {
            const Bytes msg = RandomBytes(rng, n);
            const Bytes cipher = EncryptWith(codec, msg);
            if (n == 0) {
                EXPECT_TRUE(cipher.empty());
            }
            ASSERT_EQ(DecryptWith(codec, cipher), msg) << "length " << n;
        }
    }
}

// The key the codec derives can be saved and loaded into another codec, which
// then decrypts what the first encrypted.
TEST(CipherRoundTrip, SavedCodecKeyDecryptsInAnotherCodec) {
    std::mt19937 rng(17);
    for (const TCombo& c : kCombos) {
        SCOPED_TRACE(Describe(c));
        TCryptographicLibrary lib;
        TCodec first, second;
        ConfigureCodec(first, lib, c, u"pass word");
        ConfigureCodec(second, lib, c, u"");
        TMemoryStream store;
        first.SaveKeyToStream(store);
        store.SetPosition(0);
        second.InitFromStream(store);
        const Bytes msg = RandomBytes(rng, 257);
        EXPECT_EQ(DecryptWith(second, EncryptWith(first, msg)), msg);
    }
}

TEST(CipherRoundTrip, WrongPasswordDoesNotGiveTheMessage) {
    std::mt19937 rng(18);
    for (const TCombo& c : kCombos) {
        if (std::u16string_view(c.Stream) == u"native.base64") continue;  // keyless
        SCOPED_TRACE(Describe(c));
        TCryptographicLibrary lib;
        TCodec right, wrong;
        ConfigureCodec(right, lib, c, u"right");
        ConfigureCodec(wrong, lib, c, u"wrong");
        const Bytes msg = RandomBytes(rng, 64);
        Bytes back;
        try {
            back = DecryptWith(wrong, EncryptWith(right, msg));
        } catch (const rtl::Exception&) {
            continue;  // ECB may refuse the padding
        }
        EXPECT_NE(back, msg);
    }
}

// The codec's string form of the base64 converter is the base64 text itself.
TEST(CipherRoundTrip, Base64ConverterStringsAreTheTextItself) {
    TCryptographicLibrary lib;
    TCodec codec;
    ConfigureCodec(codec, lib, TCombo{u"native.base64", u"", u""}, u"unused");
    String text;
    codec.EncryptAnsiString(u"foobar", text);
    EXPECT_EQ(text, u"Zm9vYmFy");
    String back;
    codec.DecryptAnsiString(back, u"Zm9vYmFy");
    EXPECT_EQ(back, u"foobar");
}

// Each hash found by identifier, fed through TSimpleHash in pieces of random
// size, agrees with hashlib for lengths 0 to 300.
TEST(CipherRoundTrip, EveryHashThroughTheHashFramework) {
    const std::pair<const char16_t*, const char*> hashes[] = {
        {u"native.hash.SHA-224", "sha224"},         {u"native.hash.SHA-256", "sha256"},
        {u"native.hash.SHA-384", "sha384"},         {u"native.hash.SHA-512", "sha512"},
        {u"native.hash.SHA-512/224", "sha512_224"}, {u"native.hash.SHA-512/256", "sha512_256"},
        {u"native.hash.MD5", "md5"},
    };
    std::mt19937 rng(107);
    const Bytes data = RandomBytes(rng, 300);
    std::vector<std::pair<std::string, Bytes>> requests;
    for (const auto& [id, name] : hashes)
        for (std::size_t n = 0; n <= data.size(); n += 7) requests.push_back({name, Bytes(data.begin(), data.begin() + n)});
    const auto expected = PythonDigests(requests);
    ASSERT_EQ(expected.size(), requests.size()) << "python3 hashlib failed";
    TCryptographicLibrary lib;
    std::size_t i = 0;
    for (const auto& [id, name] : hashes) {
        IHashDscPtr dsc = lib.HashIntfc(id);
        ASSERT_TRUE(dsc) << name;
        TSimpleHash hash;
        hash.SetHashDsc(dsc);
        for (std::size_t n = 0; n <= data.size(); n += 7, ++i) {
            hash.Begin_Hash();
            std::size_t off = 0;
            while (off < n) {
                const std::size_t piece = std::min<std::size_t>(n - off, 1 + rng() % 150);
                hash.UpdateMemory(data.data() + off, static_cast<std::int64_t>(piece));
                off += piece;
            }
            hash.End_Hash();
            ASSERT_EQ(ToHex(hash.GetDigestStream().Bytes()), expected[i]) << name << " length " << n;
        }
    }
}

// Registration order is visible in lookups, views and choice lists.
TEST(CipherRoundTrip, StockOrderOfThePeripheryAlgorithms) {
    TCryptographicLibrary lib;
    auto indexOf = [](const auto& list, const String& id) -> long {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i]->ProgId() == id) return static_cast<long>(i);
        return -1;
    };
    const auto& blocks = lib.BlockCiphers();
    const long des = indexOf(blocks, u"native.DES");
    ASSERT_GE(des, 0);
    EXPECT_EQ(indexOf(blocks, u"native.AES-256"), des - 1);
    EXPECT_EQ(indexOf(blocks, u"native.3DES.2"), des + 1);
    EXPECT_EQ(indexOf(blocks, u"native.3DES.1"), des + 2);
    EXPECT_EQ(indexOf(blocks, u"native.Blowfish"), des + 3);
    EXPECT_EQ(indexOf(blocks, u"native.Twofish"), des + 4);
    EXPECT_EQ(static_cast<long>(blocks.size()), des + 5);

    const auto& streams = lib.StreamCiphers();
    const long b64 = indexOf(streams, u"native.base64");
    ASSERT_GE(b64, 0);
    EXPECT_EQ(indexOf(streams, u"native.XXTEA.Large.Littleend"), static_cast<long>(streams.size()) - 1);
    EXPECT_LT(b64, static_cast<long>(streams.size()) - 1);
    EXPECT_EQ(indexOf(streams, u"native.StreamToBlock"), b64 - 1);
}
