/*
 * Tests the Base64 converter, which is driven like a stream cipher: encrypting turns bytes into
 * text, decrypting turns text back, and the key is a dummy. Two helpers feed a message in pieces
 * of a chosen size and then call the End method, which writes out what is still held. The results
 * are compared with the RFC vectors, with openssl and with each other, so the way a message is
 * split must not show in the output.
 */
#include "crypto/Base64Converter.h"

#include <gtest/gtest.h>

#include "crypto/CryptographicLibrary.h"
#include "tests/crypto/PeripheryTestTools.h"

using namespace crypto;
using namespace periph_test;

namespace {

// Replaces the stream's contents and hands the same stream back, so that it can be filled inside a
// call's argument list.
TMemoryStream& Fill(TMemoryStream& s, const Bytes& b) {
    s.Assign(b.data(), b.size());
    return s;
}

// Encodes msg fed in pieces of the given size (0: whole).
std::string Encode(const Bytes& msg, std::size_t piece = 0) {
    // A step past the end gives one pass with the whole message. An empty message gives no pass at
    // all, so End_Encrypt must then cope alone.
    TBase64Converter conv;
    TDummyKey key;
    TMemoryStream out;
    auto enc = conv.Start_Encrypt(key, out);
    if (piece == 0) piece = msg.size() + 1;
    for (std::size_t off = 0; off < msg.size(); off += piece) {
        TMemoryStream in;
        enc->Encrypt(Fill(in, Bytes(msg.begin() + off, msg.begin() + std::min(msg.size(), off + piece))));
    }
    // Must come before out is read: up to 299 bytes may still be waiting, and the padding is
    // written here.
    enc->End_Encrypt();
    const Bytes b = out.Bytes();
    return std::string(b.begin(), b.end());
}

// The reverse of Encode. A piece may cut a group of four characters, so the decoder has to hold
// the rest until the next call.
Bytes Decode(const std::string& text, std::size_t piece = 0) {
    TBase64Converter conv;
    TDummyKey key;
    TMemoryStream out;
    auto dec = conv.Start_Decrypt(key, out);
    if (piece == 0) piece = text.size() + 1;
    for (std::size_t off = 0; off < text.size(); off += piece) {
        TMemoryStream in;
        dec->Decrypt(Fill(in, Ascii(text.substr(off, piece))));
    }
    dec->End_Decrypt();
    return out.Bytes();
}

}  // namespace

TEST(Base64Converter, IdentityAsRegistered) {
    TCryptographicLibrary lib;
    IStreamCipherPtr c = lib.StreamCipherIntfc(u"native.base64");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->DisplayName(), u"Base64");
    EXPECT_EQ(c->Features(), (TAlgorithmicFeatureSet{afOpenSourceSoftware, afConverter}));
    EXPECT_EQ(c->WikipediaReference(), u"Base64");
    EXPECT_FALSE(c->DefinitionURL().empty());
    EXPECT_EQ(c->SeedByteSize(), -1);
    EXPECT_EQ(c->Parameterize(nullptr), nullptr);
    EXPECT_TRUE(dynamic_cast<IisBase64Converter*>(c.get()));
    TMemoryStream empty, out;
    // The stream is empty, so neither making nor loading a key may need any bytes from it.
    auto key = c->GenerateKey(empty);
    ASSERT_TRUE(dynamic_cast<TDummyKey*>(key.get()));
    EXPECT_TRUE(dynamic_cast<TDummyKey*>(c->LoadKeyFromStream(empty).get()));
    EXPECT_TRUE(dynamic_cast<IisBase64Converter*>(c->Start_Encrypt(*key, out).get()));
}

// RFC 4648 section 10.
TEST(Base64Converter, RFC4648Vectors) {
    // Covers the three possible remainders: one byte over ends in "==", two bytes over in "=", and
    // a multiple of three has no padding.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, text] : vectors) {
        EXPECT_EQ(Encode(Ascii(plain)), text) << plain;
        EXPECT_EQ(Decode(text), Ascii(plain)) << text;
    }
}

// 300 bytes are encoded the moment they are complete; fewer wait for the end.
TEST(Base64Converter, OutputComesInGroupsOf300Bytes) {
    std::mt19937 rng(4648);
    TBase64Converter conv;
    TDummyKey key;
    for (std::size_t n : {299u, 300u}) {
        SCOPED_TRACE(n);
        TMemoryStream out, in;
        auto enc = conv.Start_Encrypt(key, out);
        enc->Encrypt(Fill(in, RandomBytes(rng, n)));
        // 300 bytes are 100 groups of three and give 100 * 4 = 400 characters at once; 299 bytes
        // give nothing yet.
        EXPECT_EQ(out.Size(), n == 300 ? 400 : 0);
        enc->End_Encrypt();
        EXPECT_EQ(out.Size(), 400);
        // 299 = 99 * 3 + 2, so the last group has two bytes and ends in exactly one '='.
        if (n == 299) {
            EXPECT_EQ(out.Memory()[399], '=');
            EXPECT_NE(out.Memory()[398], '=');
        } else {
            EXPECT_NE(out.Memory()[399], '=');
        }
    }
}

// Random data of many lengths: the text equals openssl's (no line breaks), and
// decoding it in pieces of any size gives the data back.
TEST(Base64Converter, AgreesWithOpenSslAndDecodesInAnyPieces) {
    std::mt19937 rng(64);
    for (std::size_t n : {1u, 2u, 3u, 299u, 300u, 301u, 599u, 600u, 1001u}) {
        SCOPED_TRACE(n);
        const Bytes data = RandomBytes(rng, n);
        // Seven is no multiple of three, so bytes have to be carried from one call to the next.
        const std::string text = Encode(data, 7);
        EXPECT_EQ(text, Encode(data));
        // -A keeps openssl's text on one line, as the converter's is.
        const vktest::TCommandResult openssl = vktest::RunCommand({"openssl", "base64", "-A"}, data);
        ASSERT_TRUE(openssl.Ok()) << openssl.Err;
        EXPECT_EQ(text, openssl.Out);
        // The sizes split groups of four and also fall just below, on and above the 400 characters
        // that 300 bytes make.
        for (std::size_t piece : {1u, 3u, 4u, 399u, 400u, 401u}) EXPECT_EQ(Decode(text, piece), data) << piece;
    }
}

TEST(Base64Converter, ResetDropsWhatIsHeld) {
    TBase64Converter conv;
    TDummyKey key;
    TMemoryStream out, in;
    auto enc = conv.Start_Encrypt(key, out);
    enc->Encrypt(Fill(in, Ascii("abc")));
    // The three bytes are below the 300 limit and so still held. If they survived, the output
    // would start with "YWJj". The same encryptor goes on working after the reset.
    enc->Reset();
    enc->Encrypt(Fill(in, Ascii("foobar")));
    enc->End_Encrypt();
    EXPECT_EQ(std::string(out.Memory(), out.Memory() + out.Size()), "Zm9vYmFy");
}
