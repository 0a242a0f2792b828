/*
 * Computes SHA-1 over a message that arrives as whole 64-byte blocks plus one last partial block.
 * The descriptor's MakeHasher makes a working object that starts from the fixed chaining words;
 * Update mixes a block into them through Compress, and End_Hash pads the pending bytes, compresses
 * them and writes the 20-byte digest. H and FCount carry over between calls, so blocks must come
 * in message order. Burn zeroes H without reloading it, so another message needs a new hasher.
 */
#include "crypto/SHA1.h"

#include <cstring>

#include "crypto/CipherSupport.h"

namespace crypto {

namespace {
// n must be 1 to 31, because a shift by 32 is undefined for a 32-bit word.
std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

IHasherPtr TSHA1::MakeHasher(IInterface*) { return std::make_shared<TSHA1_Hasher>(); }

TSHA1_Hasher::TSHA1_Hasher() : H{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}, FCount(0) {}

void TSHA1_Hasher::Compress(const Byte* Block) {
    std::uint32_t W[80];
    for (int t = 0; t < 16; ++t) W[t] = rtl::LoadBE32(Block + 4 * t);
    for (int t = 16; t < 80; ++t) W[t] = Rotl(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
    std::uint32_t a = H[0], b = H[1], c = H[2], d = H[3], e = H[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f, k;
        if (t < 20) { f = (b & c) | (~b & d); k = 0x5A827999; }
        else if (t < 40) { f = b ^ c ^ d; k = 0x6ED9EBA1; }
        else if (t < 60) { f = (b & c) | (b & d) | (c & d); k = 0x8F1BBCDC; }
        else { f = b ^ c ^ d; k = 0xCA62C1D6; }
        const std::uint32_t temp = Rotl(a, 5) + f + e + k + W[t];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    H[0] += a;
    H[1] += b;
    H[2] += c;
    H[3] += d;
    H[4] += e;
    rtl::SecureZero(W, sizeof W);
}

void TSHA1_Hasher::Update(TMemoryStream& Source) {
    CryptoAssert(Source.Size() == 64, "TSHA1_Hasher.Update - Wrong block size.");
    FCount += 512;
    Compress(Source.Memory());
}

void TSHA1_Hasher::End_Hash(TMemoryStream& PartBlock, TStream& Digest) {
    const std::int64_t len = PartBlock.Position();
    CryptoAssert(len >= 0 && len <= 64 && len <= PartBlock.Size(), "TSHA1_Hasher.End_Hash - Wrong block size.");
    // Update has counted the whole blocks; padding goes straight to Compress, so it stays out of
    // the count.
    FCount += 8 * static_cast<std::uint64_t>(len);
    Byte tail[128] = {};
    if (len > 0) std::memcpy(tail, PartBlock.Memory(), static_cast<std::size_t>(len));
    tail[len] = 0x80;
    // The length needs 8 bytes after the marker: one block if they fit, else two.
    const int blocks = len + 1 + 8 <= 64 ? 1 : 2;
    // With 56 pending bytes, 56 + 1 + 8 = 65 exceeds 64, so two blocks are used and the length
    // lands at tail + 120.
    rtl::StoreBE64(tail + 64 * blocks - 8, FCount);
    for (int i = 0; i < blocks; ++i) Compress(tail + 64 * i);
    rtl::SecureZero(tail, sizeof tail);

    Byte out[20];
    // Most significant byte first: 0x84983E44 is written as 84 98 3E 44.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<Byte>(H[i] >> (24 - 8 * j));
    Digest.SetPosition(0);
    Digest.WriteBuffer(out, sizeof out);
    rtl::SecureZero(out, sizeof out);
}

void TSHA1_Hasher::Burn() {
    rtl::SecureZero(H, sizeof H);
    FCount = 0;
}

TBytes TSHA1_Hasher::SelfTest_Source() {
    const char* text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    return TBytes(text, text + std::strlen(text));
}

TBytes TSHA1_Hasher::SelfTest_ReferenceHashValue() {
    return HexTextToBytes("84983E44 1C3BD26E BAAE4AA1 F95129E5 E54670F1");
}

}  // namespace crypto
