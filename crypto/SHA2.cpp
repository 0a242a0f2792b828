/*
 * Computes the six SHA-2 digests with one template that serves both word widths. A TSHA2
 * descriptor looks up names and sizes in a table and makes the hasher of its member, loading the
 * start values before handing it out. Update then compresses whole blocks into the chaining words
 * FH and adds to the bit count FCount; End_Hash pads the pending bytes, compresses one or two
 * final blocks, writes FH cut to the digest length and zeroes it. Both fields carry over between
 * calls, so blocks must come in message order, and a finished or burnt hasher needs
 * InitHashVectors before it can be used again.
 */
#include "crypto/SHA2.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "crypto/CipherSupport.h"

namespace crypto {

namespace {

// Round constants and initial hash values of FIPS 180-4 (sections 4.2.2,
// 4.2.3, 5.3.2 to 5.3.6): fractional parts of square and cube roots of the
// first primes, and for SHA-512/t the output of its IV generation function.
const std::uint32_t kK256[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2,
};
const std::uint64_t kK512[80] = {
    0x428A2F98D728AE22ULL, 0x7137449123EF65CDULL, 0xB5C0FBCFEC4D3B2FULL, 0xE9B5DBA58189DBBCULL,
    0x3956C25BF348B538ULL, 0x59F111F1B605D019ULL, 0x923F82A4AF194F9BULL, 0xAB1C5ED5DA6D8118ULL,
    0xD807AA98A3030242ULL, 0x12835B0145706FBEULL, 0x243185BE4EE4B28CULL, 0x550C7DC3D5FFB4E2ULL,
    0x72BE5D74F27B896FULL, 0x80DEB1FE3B1696B1ULL, 0x9BDC06A725C71235ULL, 0xC19BF174CF692694ULL,
    0xE49B69C19EF14AD2ULL, 0xEFBE4786384F25E3ULL, 0x0FC19DC68B8CD5B5ULL, 0x240CA1CC77AC9C65ULL,
    0x2DE92C6F592B0275ULL, 0x4A7484AA6EA6E483ULL, 0x5CB0A9DCBD41FBD4ULL, 0x76F988DA831153B5ULL,
    0x983E5152EE66DFABULL, 0xA831C66D2DB43210ULL, 0xB00327C898FB213FULL, 0xBF597FC7BEEF0EE4ULL,
    0xC6E00BF33DA88FC2ULL, 0xD5A79147930AA725ULL, 0x06CA6351E003826FULL, 0x142929670A0E6E70ULL,
    0x27B70A8546D22FFCULL, 0x2E1B21385C26C926ULL, 0x4D2C6DFC5AC42AEDULL, 0x53380D139D95B3DFULL,
    0x650A73548BAF63DEULL, 0x766A0ABB3C77B2A8ULL, 0x81C2C92E47EDAEE6ULL, 0x92722C851482353BULL,
    0xA2BFE8A14CF10364ULL, 0xA81A664BBC423001ULL, 0xC24B8B70D0F89791ULL, 0xC76C51A30654BE30ULL,
    0xD192E819D6EF5218ULL, 0xD69906245565A910ULL, 0xF40E35855771202AULL, 0x106AA07032BBD1B8ULL,
    0x19A4C116B8D2D0C8ULL, 0x1E376C085141AB53ULL, 0x2748774CDF8EEB99ULL, 0x34B0BCB5E19B48A8ULL,
    0x391C0CB3C5C95A63ULL, 0x4ED8AA4AE3418ACBULL, 0x5B9CCA4F7763E373ULL, 0x682E6FF3D6B2B8A3ULL,
    0x748F82EE5DEFB2FCULL, 0x78A5636F43172F60ULL, 0x84C87814A1F0AB72ULL, 0x8CC702081A6439ECULL,
    0x90BEFFFA23631E28ULL, 0xA4506CEBDE82BDE9ULL, 0xBEF9A3F7B2C67915ULL, 0xC67178F2E372532BULL,
    0xCA273ECEEA26619CULL, 0xD186B8C721C0C207ULL, 0xEADA7DD6CDE0EB1EULL, 0xF57D4F7FEE6ED178ULL,
    0x06F067AA72176FBAULL, 0x0A637DC5A2C898A6ULL, 0x113F9804BEF90DAEULL, 0x1B710B35131C471BULL,
    0x28DB77F523047D84ULL, 0x32CAAB7B40C72493ULL, 0x3C9EBE0A15C9BEBCULL, 0x431D67C49C100D4CULL,
    0x4CC5D4BECB3E42B6ULL, 0x597F299CFC657E2AULL, 0x5FCB6FAB3AD6FAECULL, 0x6C44198C4A475817ULL,
};
const std::uint32_t kH224[8] = {
    0xC1059ED8, 0x367CD507, 0x3070DD17, 0xF70E5939, 0xFFC00B31, 0x68581511, 0x64F98FA7, 0xBEFA4FA4,
};
const std::uint32_t kH256[8] = {
    0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19,
};
const std::uint64_t kH384[8] = {
    0xCBBB9D5DC1059ED8ULL, 0x629A292A367CD507ULL, 0x9159015A3070DD17ULL, 0x152FECD8F70E5939ULL,
    0x67332667FFC00B31ULL, 0x8EB44A8768581511ULL, 0xDB0C2E0D64F98FA7ULL, 0x47B5481DBEFA4FA4ULL,
};
const std::uint64_t kH512[8] = {
    0x6A09E667F3BCC908ULL, 0xBB67AE8584CAA73BULL, 0x3C6EF372FE94F82BULL, 0xA54FF53A5F1D36F1ULL,
    0x510E527FADE682D1ULL, 0x9B05688C2B3E6C1FULL, 0x1F83D9ABFB41BD6BULL, 0x5BE0CD19137E2179ULL,
};
// The two SHA-512/t members have their own start values, so their digests are not simply a
// shortened SHA-512 digest of the same message.
const std::uint64_t kH512_224[8] = {
    0x8C3D37C819544DA2ULL, 0x73E1996689DCD4D6ULL, 0x1DFAB7AE32FF9C82ULL, 0x679DD514582F9FCFULL,
    0x0F6D2B697BD44DA8ULL, 0x77E36F7304C48942ULL, 0x3F9D85A86A1D36C8ULL, 0x1112E6AD91D692A1ULL,
};
const std::uint64_t kH512_256[8] = {
    0x22312194FC2BF72CULL, 0x9F555FA3C84C64C2ULL, 0x2393B86B6F53B151ULL, 0x963877195940EABDULL,
    0x96283EE2A88EFFE3ULL, 0xBE5E1E2553863992ULL, 0x2B0199FC2C85B8AAULL, 0x0EB72DDC81C52CA2ULL,
};

// What sets the two word widths apart: the round count and constants, the
// rotation amounts of the four sigma functions (the third of the two small
// ones is a shift), and the error texts of the member that owns the width.
template <class Word> struct TWidth;
// Chosen at compile time by the type of the chaining words, which lets Compress, Update and
// End_Hash be written once. K must hold at least Rounds entries, since Compress indexes it with
// the round number.
template <> struct TWidth<std::uint32_t> {
    static constexpr int Rounds = 64;
    static constexpr const std::uint32_t* K = kK256;
    static constexpr unsigned BigA[3] = {2, 13, 22}, BigE[3] = {6, 11, 25};
    static constexpr unsigned Small0[3] = {7, 18, 3}, Small1[3] = {17, 19, 10};
    static constexpr const char* UpdateSizeText = "TSHA256.Update - Wrong block size.";
    static constexpr const char* EndSizeText = "TSHA256.End_Hash - Wrong block size.";
};
template <> struct TWidth<std::uint64_t> {
    static constexpr int Rounds = 80;
    static constexpr const std::uint64_t* K = kK512;
    static constexpr unsigned BigA[3] = {28, 34, 39}, BigE[3] = {14, 18, 41};
    static constexpr unsigned Small0[3] = {1, 8, 7}, Small1[3] = {19, 61, 6};
    static constexpr const char* UpdateSizeText = "TSHA512.Update - Wrong block size.";
    static constexpr const char* EndSizeText = "TSHA512.End_Hash - Wrong block size.";
};

template <class Word>
inline Word LoadBigEndian(const std::uint8_t* p) {
    // The branch for the other width is discarded at compile time. Message words are big-endian
    // whatever the byte order of the host.
    if constexpr (sizeof(Word) == 4) return rtl::LoadBE32(p);
    else return rtl::LoadBE64(p);
}

template <class Word>
inline void StoreBigEndian(std::uint8_t* p, Word v) {
    if constexpr (sizeof(Word) == 4) rtl::StoreBE32(p, v);
    else rtl::StoreBE64(p, v);
}

// n must be above 0 and below the word width, or one of the two shifts is undefined; the rotation
// amounts in TWidth keep to this. Word must be unsigned so that the right shift fills with zeros.
template <class Word>
inline Word Ror(Word x, unsigned n) { return (x >> n) | (x << (8 * sizeof(Word) - n)); }

// One block of 16 big-endian words into H.
template <class Word>
void Compress(Word (&H)[8], const std::uint8_t* block) {
    using W = TWidth<Word>;
    Word w[W::Rounds];
    for (int t = 0; t < 16; ++t)
        w[t] = LoadBigEndian<Word>(block + sizeof(Word) * t);
    // A word depends on those 2, 7, 15 and 16 places before it, so the loop must run upwards:
    // w[16] is made from w[14], w[9], w[1] and w[0].
    for (int t = 16; t < W::Rounds; ++t) {
        const Word s0 = Ror(w[t - 15], W::Small0[0]) ^ Ror(w[t - 15], W::Small0[1]) ^ (w[t - 15] >> W::Small0[2]);
        const Word s1 = Ror(w[t - 2], W::Small1[0]) ^ Ror(w[t - 2], W::Small1[1]) ^ (w[t - 2] >> W::Small1[2]);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    Word a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7];
    for (int t = 0; t < W::Rounds; ++t) {
        // The term (e & f) ^ (~e & g) takes a bit from f where e has a 1 and from g where it has a
        // 0. The sums are meant to wrap around at the word width.
        const Word t1 = h + (Ror(e, W::BigE[0]) ^ Ror(e, W::BigE[1]) ^ Ror(e, W::BigE[2])) + ((e & f) ^ (~e & g)) +
                        W::K[t] + w[t];
        // The last term is the bitwise majority: a bit is set when at least two of a, b and c have
        // it set.
        const Word t2 = (Ror(a, W::BigA[0]) ^ Ror(a, W::BigA[1]) ^ Ror(a, W::BigA[2])) + ((a & b) ^ (a & c) ^ (b & c));
        // The moves run from h back to a so that an old value is read before it is overwritten; e
        // = d + t1, for instance, must come before d = c.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The working variables are added to the old chaining words, not stored over them, so the
    // result depends on the earlier blocks as well as on this one.
    H[0] += a; H[1] += b; H[2] += c; H[3] += d;
    H[4] += e; H[5] += f; H[6] += g; H[7] += h;
}

}  // namespace

// The element type of H selects the width: 32-bit words give 64 rounds over 64 bytes, and the
// 64-bit counterpart below gives 80 rounds over 128 bytes.
void SHA256_Compress(std::uint32_t (&H)[8], const std::uint8_t* block) { Compress(H, block); }

void SHA512_Compress(std::uint64_t (&H)[8], const std::uint8_t* block) { Compress(H, block); }

// A member other than SHA_224 gets the SHA-256 values here, so the caller must pair the member
// with the array of the right word width.
void SHA2_InitialHash(TSHA2FamilyMember member, std::uint32_t (&H)[8]) {
    std::memcpy(H, member == TSHA2FamilyMember::SHA_224 ? kH224 : kH256, sizeof H);
}

// SHA_512 has no case of its own and keeps the preset kH512; a 32-bit member passed here would get
// those values too.
void SHA2_InitialHash(TSHA2FamilyMember member, std::uint64_t (&H)[8]) {
    const std::uint64_t* src = kH512;
    switch (member) {
        case TSHA2FamilyMember::SHA_348: src = kH384; break;
        case TSHA2FamilyMember::SHA_512_224: src = kH512_224; break;
        case TSHA2FamilyMember::SHA_512_256: src = kH512_256; break;
        default: break;
    }
    // H is a reference to an array, not a pointer, so sizeof H is the full 64 bytes.
    std::memcpy(H, src, sizeof H);
}

// ---------------------------------------------------------------------------

namespace {

// The sizes are in bits. Suffix completes both the display name and the program id, and Star marks
// the two SHA-512/t members for Features.
struct TMemberInfo {
    const char16_t* Suffix;
    int DigestBits;
    int UpdateBits;
    bool Star;
};

// The enum value is the index, so the rows must stay in the order of TSHA2FamilyMember; a new
// member needs a row at the matching place.
const TMemberInfo& Info(TSHA2FamilyMember m) {
    static const TMemberInfo kInfo[] = {
        {u"224", 224, 512, false},      {u"256", 256, 512, false},      {u"384", 384, 1024, false},
        {u"512", 512, 1024, false},     {u"512/224", 224, 1024, true},  {u"512/256", 256, 1024, true},
    };
    return kInfo[static_cast<int>(m)];
}

// These 112 characters do not leave room for the marker and a 16-byte length in one 128-byte block
// (112 + 1 + 16 = 129), so the self-tests that use them run the two-block padding.
const char kLongMessage[] =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// The terminating null is left out, since it would change the digest.
TBytes TextBytes(const char* text) { return TBytes(text, text + std::strlen(text)); }

// The final padding of both word widths: the byte 0x80, zeros up to lenBytes
// short of a block boundary, then the bit count big-endian in lenBytes bytes.
// As much as fits goes into PartBlock after the pending bytes and that block is
// compressed; the rest (exactly one block) is compressed from PartBlock's start.
template <class CompressFn>
void FinishPadding(TMemoryStream& PartBlock, int blockBytes, int lenBytes, std::uint64_t countBits,
                   const char* wrongSizeText, CompressFn compress) {
    // The stream position, not its size, tells how many message bytes are pending. What lies
    // behind it may be left over from an earlier block and is overwritten by the padding.
    const std::int64_t pending = PartBlock.Position();
    CryptoAssert(pending >= 0 && pending <= blockBytes, wrongSizeText);
    // The padding is copied through Memory(), not written through the stream, so the buffer must
    // already span a whole block.
    if (PartBlock.Size() < blockBytes) PartBlock.SetSize(blockBytes);
    // Adding 2 * blockBytes keeps the dividend positive even for a full block. With 64-byte blocks
    // and an 8-byte length, 3 pending bytes give 116 % 64 = 52 zeros, so the padding is 61 bytes
    // and fills one block. With 56 pending bytes it is 119 % 64 = 55 zeros and 64 bytes of
    // padding, 8 for this block and 56 left over, unless the dividend is 128 - 56 - 1 - 8 = 63, as
    // here: 63 zeros, 72 bytes, 8 now and 64 in a second block.
    const int zeros = static_cast<int>((2 * blockBytes - pending - 1 - lenBytes) % blockBytes);
    TBytes pad(static_cast<std::size_t>(1 + zeros + lenBytes), 0);
    pad[0] = 0x80;
    // The count has 64 bits, so with a 16-byte length field the upper 8 bytes keep the zeros they
    // were created with.
    rtl::StoreBE64(pad.data() + pad.size() - 8, countBits);
    const std::size_t first = std::min<std::size_t>(pad.size(), static_cast<std::size_t>(blockBytes - pending));
    std::memcpy(PartBlock.Memory() + pending, pad.data(), first);
    // When pending equals blockBytes, nothing was copied above: this compresses the full message
    // block as it stands, and the padding forms the next block.
    compress(PartBlock.Memory());
    if (first < pad.size()) {
        CryptoAssert(pad.size() - first == static_cast<std::size_t>(blockBytes), wrongSizeText);
        std::memcpy(PartBlock.Memory(), pad.data() + first, pad.size() - first);
        compress(PartBlock.Memory());
    }
    rtl::SecureZero(pad.data(), pad.size());
    // Leaves the position at the number of pending bytes, as it was on entry.
    PartBlock.SetPosition(pending);
}

template <class Word>
void WriteDigest(TStream& Digest, const Word (&H)[8], int digestBytes) {
    // Sized for eight 64-bit words. All of FH is laid out and then cut to digestBytes, which need
    // not end on a word: SHA-512/224 writes 28 bytes, three and a half words.
    Byte out[64];
    for (int i = 0; i < 8; ++i) StoreBigEndian<Word>(out + i * sizeof(Word), H[i]);
    // The digest goes to the start of the stream and the position returns there for reading. The
    // stream is not shortened, so a longer one keeps its old tail.
    Digest.SetPosition(0);
    Digest.WriteBuffer(out, digestBytes);
    Digest.SetPosition(0);
    rtl::SecureZero(out, sizeof out);
}

}  // namespace

// --- both word widths

template <class Word>
void TSHA2_WordHasher<Word>::Update(TMemoryStream& Source) {
    constexpr int blockBytes = 16 * sizeof(Word);
    CryptoAssert(Source.Size() == blockBytes, TWidth<Word>::UpdateSizeText);
    // 8 * blockBytes is 512 or 1024 bits. End_Hash sets FisEnding, after which blocks no longer
    // count as message.
    if (!FisEnding) FCount += 8 * blockBytes;
    Compress(FH, Source.Memory());
}

template <class Word>
void TSHA2_WordHasher<Word>::End_Hash(TMemoryStream& PartBlock, TStream& Digest) {
    constexpr int blockBytes = 16 * sizeof(Word);
    const std::int64_t pending = PartBlock.Position();
    CryptoAssert(pending >= 0 && pending <= blockBytes, TWidth<Word>::EndSizeText);
    FisEnding = true;
    // The pending bytes must be counted before FinishPadding stores the total: a 3-byte message
    // ends with the length 24. The padding blocks go directly to Compress and add nothing.
    FCount += 8 * static_cast<std::uint64_t>(pending);
    FinishPadding(PartBlock, blockBytes, 2 * sizeof(Word), FCount, TWidth<Word>::EndSizeText,
                  [this](const Byte* block) { Compress(FH, block); });
    // The digest length comes from the member, not from the word width, which is how SHA-224
    // writes 28 of the 32 bytes in FH.
    WriteDigest(Digest, FH, Info(FAlgorithm).DigestBits / 8);
    rtl::SecureZero(FH, sizeof FH);
}

template <class Word>
void TSHA2_WordHasher<Word>::Burn() {
    // The start values are not reloaded: FH stays zero until InitHashVectors is called.
    FCount = 0;
    FisEnding = false;
    rtl::SecureZero(FH, sizeof FH);
}

// The template bodies are in this source file while the header declares both instances extern, so
// these two lines provide the code that users of the header link against.
template class TSHA2_WordHasher<std::uint32_t>;
template class TSHA2_WordHasher<std::uint64_t>;

// --- 32-bit members

void TSHA256::InitHashVectors() { SHA2_InitialHash(TSHA2FamilyMember::SHA_256, FH); }

TBytes TSHA256::SelfTest_Source() { return TextBytes("abc"); }
TBytes TSHA256::SelfTest_ReferenceHashValue() {
    return HexTextToBytes("BA7816BF 8F01CFEA 414140DE 5DAE2223 B00361A3 96177A9C B410FF61 F20015AD");
}

// Only the start values differ from the parent's block processing; the member passed by the
// constructor makes End_Hash cut the digest to 28 bytes.
void TSHA224::InitHashVectors() { SHA2_InitialHash(TSHA2FamilyMember::SHA_224, FH); }
TBytes TSHA224::SelfTest_Source() { return TextBytes("abc"); }
TBytes TSHA224::SelfTest_ReferenceHashValue() {
    return HexTextToBytes("23097D22 3405D822 8642A477 BDA255B3 2AADBCE4 BDA0B3F7 E36C9DA7");
}

// --- 64-bit members

void TSHA512::InitHashVectors() { SHA2_InitialHash(TSHA2FamilyMember::SHA_512, FH); }

TBytes TSHA512::SelfTest_Source() { return TextBytes("abc"); }
TBytes TSHA512::SelfTest_ReferenceHashValue() {
    return HexTextToBytes(
        "DDAF35A1 93617ABA CC417349 AE204131 12E6FA4E 89A97EA2 0A9EEEE6 4B55D39A "
        "2192992A 274FC1A8 36BA3C23 A3FEEBBD 454D4423 643CE80E 2A9AC94F A54CA49F");
}

// SHA_348 selects the 384-bit values in kH384.
void TSHA384::InitHashVectors() { SHA2_InitialHash(TSHA2FamilyMember::SHA_348, FH); }
TBytes TSHA384::SelfTest_Source() { return TextBytes(kLongMessage); }
TBytes TSHA384::SelfTest_ReferenceHashValue() {
    return HexTextToBytes(
        "09330C33 F71147E8 3D192FC7 82CD1B47 53111B17 3B3B05D2 2FA08086 E3B0F712 "
        "FCC7C71A 557E2DB9 66C3E9FA 91746039");
}

void TSHA512_224::InitHashVectors() { SHA2_InitialHash(TSHA2FamilyMember::SHA_512_224, FH); }
TBytes TSHA512_224::SelfTest_Source() { return TextBytes(kLongMessage); }
TBytes TSHA512_224::SelfTest_ReferenceHashValue() {
    return HexTextToBytes("23FEC5BB 94D60B23 30819264 0B0C4533 35D66473 4FE40E72 68674AF9");
}

void TSHA512_256::InitHashVectors() { SHA2_InitialHash(TSHA2FamilyMember::SHA_512_256, FH); }
TBytes TSHA512_256::SelfTest_Source() { return TextBytes(kLongMessage); }
TBytes TSHA512_256::SelfTest_ReferenceHashValue() {
    return HexTextToBytes("3928E184 FB8690F8 40DA3988 121D31BE 65CB9D3E F83EE614 6FEAC861 E19B563A");
}

// --- descriptor

String TSHA2::DisplayName() { return String(u"SHA-") + Info(FAlgorithm).Suffix; }
// SHA_512_256 gives "native.hash.SHA-512/256" and SHA_348 gives "native.hash.SHA-384", because the
// suffix comes from the table and not from the enum name.
String TSHA2::ProgId() { return String(u"native.hash.SHA-") + Info(FAlgorithm).Suffix; }

TAlgorithmicFeatureSet TSHA2::Features() {
    TAlgorithmicFeatureSet f{afOpenSourceSoftware};
    if (Info(FAlgorithm).Star) f.Include(afStar);
    return f;
}

String TSHA2::DefinitionURL() { return u"http://csrc.nist.gov/publications/fips/fips180-4/fips-180-4.pdf"; }
// In bits, like UpdateSize; TSimpleHash divides both by 8 to size its buffers.
int TSHA2::DigestSize() { return Info(FAlgorithm).DigestBits; }
int TSHA2::UpdateSize() { return Info(FAlgorithm).UpdateBits; }

// The switch has no default, so a new member needs a case here as well as a row in Info.
IHasherPtr TSHA2::MakeHasher(IInterface*) {
    std::shared_ptr<TSHA2_BaseHasher> h;
    switch (FAlgorithm) {
        case TSHA2FamilyMember::SHA_224: h = std::make_shared<TSHA224>(); break;
        case TSHA2FamilyMember::SHA_256: h = std::make_shared<TSHA256>(); break;
        case TSHA2FamilyMember::SHA_348: h = std::make_shared<TSHA384>(); break;
        case TSHA2FamilyMember::SHA_512: h = std::make_shared<TSHA512>(); break;
        case TSHA2FamilyMember::SHA_512_224: h = std::make_shared<TSHA512_224>(); break;
        case TSHA2FamilyMember::SHA_512_256: h = std::make_shared<TSHA512_256>(); break;
    }
    // The constructors leave FH zero, so this call must come before the first block. Being
    // virtual, it loads the values of the class just made.
    h->InitHashVectors();
    return h;
}

}  // namespace crypto
