#include "crypto/Adler32.h"

#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VK_ADLER_X86 1
#endif

namespace crypto {

namespace {

constexpr std::uint32_t kAdlerBase = 65521;  // the largest prime below 2^16

std::uint32_t ZlibAdler32(std::uint32_t Adler, const rtl::Byte* Data, std::size_t Size) {
    // zlib takes at most 4 GiB per call on some builds.
    while (Size > 0) {
        const auto Step = static_cast<uInt>(std::min<std::size_t>(Size, 1u << 30));
        Adler = static_cast<std::uint32_t>(adler32(Adler, Data, Step));
        Data += Step;
        Size -= Step;
    }
    return Adler;
}

#ifdef VK_ADLER_X86

// For a 32-byte block d[0..31] met with sums (A, B):
//   A' = A + sum d[j]
//   B' = B + 32 A + sum (32 - j) d[j]
// Over a run of blocks the lanes keep: the byte sums (V1), the sum of V1 as it
// stood before each block (V3, which brings in the 32 A term of every block
// after the first), and the weighted sums (V2). A run is short enough that
// no lane overflows: V2's 32-bit lanes gain less than 4 * 32 * 255 per
// block (under 2^26 per run), V1 and V3 are 64-bit. The sums are folded modulo 65521 after each run.
constexpr std::size_t kRunBlocks = 2048;  // 64 KiB

__attribute__((target("avx2"))) std::uint64_t SumLanes64(__m256i V) {
    const __m128i S = _mm_add_epi64(_mm256_castsi256_si128(V), _mm256_extracti128_si256(V, 1));
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(S)) + static_cast<std::uint64_t>(_mm_extract_epi64(S, 1));
}

__attribute__((target("avx2"))) std::uint32_t VectorAdler32(std::uint32_t Adler, const rtl::Byte* Data,
                                                             std::size_t Size) {
    std::uint64_t A = Adler & 0xFFFF;
    std::uint64_t B = Adler >> 16;
    const __m256i Weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                                             14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i Ones = _mm256_set1_epi16(1);
    const __m256i Zero = _mm256_setzero_si256();
    while (Size >= 32) {
        const std::size_t Blocks = std::min(Size / 32, kRunBlocks);
        Size -= Blocks * 32;
        __m256i V1 = Zero, V2 = Zero, V3 = Zero;
        for (std::size_t i = 0; i < Blocks; ++i) {
            const __m256i D = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Data));
            Data += 32;
            V3 = _mm256_add_epi64(V3, V1);
            V1 = _mm256_add_epi64(V1, _mm256_sad_epu8(D, Zero));
            V2 = _mm256_add_epi32(V2, _mm256_madd_epi16(_mm256_maddubs_epi16(D, Weights), Ones));
        }
        const std::uint64_t S2 = SumLanes64(_mm256_add_epi64(_mm256_cvtepu32_epi64(_mm256_castsi256_si128(V2)),
                                                             _mm256_cvtepu32_epi64(_mm256_extracti128_si256(V2, 1))));
        B = (B + 32 * Blocks * A + 32 * SumLanes64(V3) + S2) % kAdlerBase;
        A = (A + SumLanes64(V1)) % kAdlerBase;
    }
    for (; Size > 0; --Size) {
        A += *Data++;
        B += A;
    }
    return static_cast<std::uint32_t>((B % kAdlerBase) << 16 | (A % kAdlerBase));
}

bool HasAVX2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Asked on first use, not during static start-up.
bool VectorsPresent() {
    static const bool Present = HasAVX2();
    return Present;
}

#else

bool VectorsPresent() { return false; }

#endif

}  // namespace

bool Adler32UsesVectors() { return VectorsPresent(); }

std::uint32_t Adler32(std::uint32_t Adler, const rtl::Byte* Data, std::size_t Size) {
#ifdef VK_ADLER_X86
    // Below a few blocks the folding costs more than zlib's loop.
    if (Size >= 64 && VectorsPresent()) return VectorAdler32(Adler, Data, Size);
#endif
    return ZlibAdler32(Adler, Data, Size);
}

}  // namespace crypto
