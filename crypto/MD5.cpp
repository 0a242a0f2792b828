/*
 * Computes MD5 digests: the compression function folds one 64-byte block into four chaining words,
 * Update feeds it whole blocks, and End_Hash pads what is left, passes the final blocks through
 * Update and writes the digest. The chaining words and the bit count carry over between calls, so
 * blocks must arrive in message order. Neither End_Hash nor Burn restores the initial state.
 */
#include "crypto/MD5.h"

#include <cstring>

#include "crypto/CipherSupport.h"
#include "crypto/StreamUtils.h"

namespace crypto {

namespace {

// T[i] = floor(2^32 * |sin(i + 1)|), RFC 1321 section 3.4.
const std::uint32_t kT[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// Per round: the message word of the first step, the step between words, and
// the four shift amounts.
struct TRound {
    // Each Step is odd, so the index modulo 16 reaches every message word once per round; round 1
    // reads words 1, 6, 11, 0 and so on.
    int Start, Step;
    int Shift[4];
};
constexpr TRound kRounds[4] = {
    {0, 1, {7, 12, 17, 22}}, {1, 5, {5, 9, 14, 20}}, {5, 3, {4, 11, 16, 23}}, {0, 7, {6, 10, 15, 21}}};

// n must stay within 1 to 31, since a shift by 32 is undefined; the table uses 4 to 23.
inline std::uint32_t Rol(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void MD5_InitialState(std::uint32_t (&ABCD)[4]) {
    ABCD[0] = 0x67452301u;
    ABCD[1] = 0xEFCDAB89u;
    ABCD[2] = 0x98BADCFEu;
    ABCD[3] = 0x10325476u;
}

void MD5_Compress(std::uint32_t (&ABCD)[4], const std::uint8_t* block) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = rtl::LoadLE32(block + 4 * i);
    std::uint32_t a = ABCD[0], b = ABCD[1], c = ABCD[2], d = ABCD[3];
    for (int round = 0; round < 4; ++round) {
        const TRound& r = kRounds[round];
        for (int step = 0; step < 16; ++step) {
            std::uint32_t f;
            switch (round) {
                case 0: f = (b & c) | (~b & d); break;
                case 1: f = (b & d) | (c & ~d); break;
                case 2: f = b ^ c ^ d; break;
                default: f = c ^ (b | ~d); break;
            }
            const int i = 16 * round + step;
            const std::uint32_t sum = a + f + x[(r.Start + r.Step * step) & 15] + kT[i];
            const std::uint32_t nb = b + Rol(sum, r.Shift[step & 3]);
            // The order matters: each old value is read before it is overwritten, and nb was
            // computed from the old b.
            a = d;
            d = c;
            c = b;
            b = nb;
        }
    }
    ABCD[0] += a;
    ABCD[1] += b;
    ABCD[2] += c;
    ABCD[3] += d;
}

void TMD5_Hasher::Update(TMemoryStream& Source) {
    CryptoAssert(Source.Size() == 64, "TMD5_Hasher.Update - Wrong block size.");
    FCount += 512;
    MD5_Compress(ABCD, Source.Memory());
}

void TMD5_Hasher::End_Hash(TMemoryStream& PartBlock, TStream& Digest) {
    // The position, not the size, marks the end of the pending bytes, so the stream may be longer.
    const std::int64_t n = PartBlock.Position();
    CryptoAssert(n >= 0 && n <= 64 && PartBlock.Size() >= n, "TSHA1_Hasher.End_Hash - Wrong block size.");
    FCount += 8 * static_cast<std::uint64_t>(n);
    // The length goes into the tail before Update counts the final blocks.
    TMemoryStream tail;
    tail.WriteBuffer(PartBlock.Memory(), n);
    const Byte marker = 0x80;
    tail.WriteBuffer(&marker, 1);
    // Marker and length take 9 bytes: n = 55 needs no zeros and fills one block, while n = 56
    // needs 63 and makes two. The outer modulo turns 64 into 0.
    const std::int64_t zeros = (64 - (n + 9) % 64) % 64;
    tail.SetSize(tail.Size() + zeros);
    // The length must follow the zeros, as the last 8 bytes of the final block.
    tail.Seek(0, rtl::TSeekOrigin::soEnd);
    Byte count[8];
    rtl::StoreLE64(count, FCount);
    tail.WriteBuffer(count, 8);
    TMemoryStream block;
    block.SetSize(64);
    for (std::int64_t off = 0; off < tail.Size(); off += 64) {
        // Update accepts only a stream of exactly 64 bytes, so each part of the tail is copied
        // out.
        std::memcpy(block.Memory(), tail.Memory() + off, 64);
        Update(block);
    }
    Byte out[16];
    for (int w = 0; w < 4; ++w) rtl::StoreLE32(out + 4 * w, ABCD[w]);
    Digest.SetPosition(0);
    Digest.WriteBuffer(out, 16);
    Digest.SetPosition(0);
    BurnMemory(out, sizeof out);
    BurnMemoryStream(&tail);
    BurnMemoryStream(&block);
}

void TMD5_Hasher::Burn() {
    BurnMemory(ABCD, sizeof ABCD);
    FCount = 0;
}

TBytes TMD5_Hasher::SelfTest_Source() {
    const char text[] = "message digest";
    // Leaves out the terminating null, giving 14 bytes.
    return TBytes(text, text + sizeof text - 1);
}

TBytes TMD5_Hasher::SelfTest_ReferenceHashValue() { return HexTextToBytes("f96b697d 7cb7938d 525a2f31 aaf161d0"); }

}  // namespace crypto
