#include "crypto/Adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using rtl::Byte;

std::uint32_t ZlibOf(std::uint32_t Adler, const Byte* Data, std::size_t Size) {
    return static_cast<std::uint32_t>(adler32(Adler, Data, static_cast<uInt>(Size)));
}

std::vector<Byte> RandomBytes(std::size_t Size, unsigned Seed) {
    std::mt19937 Rng(Seed);
    std::vector<Byte> V(Size);
    for (auto& B : V) B = static_cast<Byte>(Rng());
    return V;
}

TEST(Adler32, KnownValues) {
    // The worked example of the Wikipedia article on Adler-32, and the
    // checksum of nothing (RFC 1950 section 8.2: A starts at 1, B at 0).
    const char* Text = "Wikipedia";
    EXPECT_EQ(crypto::Adler32(1, reinterpret_cast<const Byte*>(Text), std::strlen(Text)), 0x11E60398u);
    EXPECT_EQ(crypto::Adler32(1, nullptr, 0), 1u);
}

TEST(Adler32, EqualsZlibForEveryLengthOffsetAndStart) {
    // Lengths across the vector step (32) and the shortest vector call (64),
    // every alignment of the start, from the empty checksum and from sums
    // near the modulus.
    const auto Data = RandomBytes(700, 3);
    for (std::uint32_t Start : {1u, 0xFFF0FFF0u, 0x12345678u, 0u})
        for (std::size_t Offset = 0; Offset < 32; Offset += 7)
            for (std::size_t Size = 0; Size + Offset <= Data.size(); ++Size)
                ASSERT_EQ(crypto::Adler32(Start, Data.data() + Offset, Size), ZlibOf(Start, Data.data() + Offset, Size))
                    << "start " << Start << " offset " << Offset << " size " << Size;
}

TEST(Adler32, LargeInputsNeitherOverflowNorDependOnTheSplit) {
    // All-0xFF bytes make every sum as large as it can be; the sizes cross the
    // length after which the vector sums are folded (64 KiB).
    const std::vector<Byte> Ones(std::size_t{3} << 20, 0xFF);
    const std::vector<Byte> Noise = RandomBytes(std::size_t{1} << 20, 5);
    for (const std::vector<Byte>* V : {&Ones, &Noise})
        for (std::size_t Size : {std::size_t{65535}, std::size_t{65536}, std::size_t{65536 + 31}, std::size_t{65536 + 32},
                                 std::size_t{131072 + 5}, V->size()}) {
            const std::uint32_t Whole = crypto::Adler32(1, V->data(), Size);
            EXPECT_EQ(Whole, ZlibOf(1, V->data(), Size)) << Size;
            // Pieces of odd sizes, as an inflater hands them over.
            std::uint32_t Pieces = 1;
            std::size_t Step = 1;
            for (std::size_t At = 0; At < Size; Step = Step * 3 + 1) {
                const std::size_t N = std::min(Step % 99991 + 1, Size - At);
                Pieces = crypto::Adler32(Pieces, V->data() + At, N);
                At += N;
            }
            EXPECT_EQ(Pieces, Whole) << Size;
        }
}

}  // namespace
