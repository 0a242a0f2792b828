/*
 * Compresses generated byte buffers with PPMCompressBuffer, decodes them with PPMDecompressBuffer
 * and compares the result with the input. The Compress and Decompress helpers wrap the raw-pointer
 * interface in vectors, so a test can pass bytes from one to the other. Input comes from seeded
 * generators of text, records and noise, which makes a failing case repeatable. The last tests
 * give the decoder wrong sizes and damaged blocks, where an rtl::Exception is an accepted outcome
 * but more output than the caller expects is not.
 */
#include "dbengine/storage/CVXPPM.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbengine/storage/CVXCompression.h"

using namespace dbengine;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Owns the block that the codec stores through its pointer argument. The destructor also runs
// during unwinding, so a buffer already held in P is released when the decoder throws; std::free
// accepts null.
struct THeapBuffer {
    void* P = nullptr;
    ~THeapBuffer() { std::free(P); }
};

Bytes Compress(const Bytes& in, int level) {
    THeapBuffer out;
    TCVXCompressedStreamBlockHeader h;
    PPMCompressBuffer(in.data(), static_cast<std::int32_t>(in.size()), out.P, level, h);
    const auto* p = static_cast<const std::uint8_t*>(out.P);
    return Bytes(p, p + h.CompressedSize);
}

// expected goes in as the most bytes the caller accepts, and size comes back as the number
// decoded. Only that many are copied out, so a 5000-byte block read with expected 6000 returns
// 5000 bytes.
Bytes Decompress(const Bytes& in, std::int32_t expected) {
    THeapBuffer out;
    std::int32_t size = expected;
    PPMDecompressBuffer(in.data(), static_cast<std::int32_t>(in.size()), out.P, size);
    const auto* p = static_cast<const std::uint8_t*>(out.P);
    return Bytes(p, p + size);
}

std::uint32_t HeaderOf(const Bytes& coded) {
    return static_cast<std::uint32_t>(coded[0]) | (static_cast<std::uint32_t>(coded[1]) << 8) |
           (static_cast<std::uint32_t>(coded[2]) << 16) | (static_cast<std::uint32_t>(coded[3]) << 24);
}

struct TRandom {
    std::uint64_t S;
    // Adding 1 keeps seed 0 from giving state 0, which the xor shifts would never leave.
    explicit TRandom(std::uint64_t seed) : S(seed * 2654435761u + 1) {}
    std::uint32_t Next() {
        S ^= S << 13;
        S ^= S >> 7;
        S ^= S << 17;
        return static_cast<std::uint32_t>(S >> 11);
    }
};

Bytes RandomBytes(std::size_t n, std::uint64_t seed) {
    TRandom r(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(r.Next());
    return b;
}

// Text with a vocabulary, punctuation and line breaks, so that the model builds
// deep contexts and, for large sizes, runs out of memory at the low levels.
Bytes TextBytes(std::size_t n, std::uint64_t seed) {
    static const char* words[] = {"the",   "engine", "stores", "notes",  "in",     "pages",  "of",
                                  "a",     "file",   "with",   "blocks", "that",   "are",    "compressed",
                                  "calendar", "contact", "Vellumkeep", "password", "écrit", "zwölf",
                                  "and",   "every",  "value",  "index",  "record", "table"};
    TRandom r(seed);
    std::string s;
    while (s.size() < n) {
        s += words[r.Next() % (sizeof words / sizeof *words)];
        const unsigned k = r.Next() % 16;
        s += k == 0 ? ".\r\n" : k == 1 ? ", " : " ";
        if (r.Next() % 97 == 0) s += std::to_string(r.Next() % 100000);
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

// Record-like binary data: fixed-width little-endian fields, counters, zeros.
Bytes BinaryBytes(std::size_t n, std::uint64_t seed) {
    TRandom r(seed);
    Bytes b;
    std::uint32_t counter = 1000;
    while (b.size() < n) {
        // One record is 16 bytes: a rising counter, a value of 0 to 63, a zero and a word from
        // 0xFFFF0000 to 0xFFFF000F. Predictable and varying bytes therefore alternate at fixed
        // distances.
        const std::uint32_t fields[4] = {counter++, r.Next() % 64, 0, 0xFFFF0000u | (r.Next() & 0xF)};
        for (std::uint32_t f : fields)
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(f >> (8 * i)));
    }
    b.resize(n);
    return b;
}

}  // namespace

// Level 8 shows the packing: 13 - 1 = 0xC in the low four bits, 100 - 1 = 0x63 in the next eight
// and 6 above them, giving 0x663C. The cases outside 1 to 9 pin the clamping: 0 and -5 act as
// level 1, 12 as level 9.
TEST(PPM, HeaderOfEveryLevelCarriesOrderMemoryAndVariant) {
    // Written by hand from the level table: order - 1 | (MiB - 1) << 4 | 6 << 12.
    struct {
        int level;
        std::uint32_t header;
        int order, mib;
    } cases[] = {
        {1, 0x6011, 2, 2},    {2, 0x6022, 3, 3},    {3, 0x6063, 4, 7},     {4, 0x60F4, 5, 16},
        {5, 0x6156, 7, 22},   {6, 0x6187, 8, 25},   {7, 0x6279, 10, 40},   {8, 0x663C, 13, 100},
        {9, 0x663F, 16, 100}, {0, 0x6011, 2, 2},    {-5, 0x6011, 2, 2},    {12, 0x663F, 16, 100},
    };
    const Bytes data = TextBytes(300, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(PPMHeaderOfLevel(c.level), c.header);
        EXPECT_EQ(PPMLevelModelOrder(c.level), c.order);
        EXPECT_EQ(PPMLevelModelMemoryMiB(c.level), c.mib);
        const Bytes coded = Compress(data, c.level);
        ASSERT_GE(coded.size(), 4u);
        EXPECT_EQ(HeaderOf(coded), c.header);
        // The decoder is not told the level; order and memory size reach it through the block's
        // header.
        EXPECT_EQ(Decompress(coded, static_cast<std::int32_t>(data.size())), data);
    }
}

TEST(PPM, SameInputAndLevelGiveTheSameBytesEveryTime) {
    const Bytes data = TextBytes(60000, 7);
    for (int level : {1, 5, 9}) {
        const Bytes a = Compress(data, level);
        const Bytes b = Compress(data, level);
        EXPECT_EQ(a, b) << "level " << level;
    }
    // Interleaving a different input does not leak model state into the next call.
    const Bytes first = Compress(data, 4);
    (void)Compress(RandomBytes(5000, 3), 4);
    EXPECT_EQ(Compress(data, 4), first);
}

TEST(PPM, RoundTripsTextBinaryAndIncompressibleData) {
    struct {
        const char* what;
        Bytes data;
        int level;
    } cases[] = {
        {"one byte", Bytes{0x41}, 6},
        {"one zero byte", Bytes{0x00}, 1},
        {"every byte value", [] { Bytes b(256); for (int i = 0; i < 256; ++i) b[i] = static_cast<std::uint8_t>(i); return b; }(), 3},
        {"zeros", Bytes(100000, 0), 2},
        {"short text", TextBytes(1000, 2), 9},
        {"text, level 1: the model runs out of memory and restarts", TextBytes(2 << 20, 11), 1},
        {"text, level 6", TextBytes(300000, 12), 6},
        {"text, level 9", TextBytes(300000, 13), 9},
        {"binary records", BinaryBytes(400000, 14), 5},
        {"random, level 1", RandomBytes(400000, 15), 1},
        {"random, level 8", RandomBytes(100000, 16), 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes coded = Compress(c.data, c.level);
        EXPECT_EQ(Decompress(coded, static_cast<std::int32_t>(c.data.size())), c.data);
    }
}

TEST(PPM, CompressesTextWellAndBarelyExpandsRandomData) {
    const Bytes text = TextBytes(200000, 21);
    EXPECT_LT(Compress(text, 6).size(), text.size() / 3);
    // A single byte: header plus the coder's bytes, within the first buffer guess.
    EXPECT_LE(Compress(Bytes{0x7F}, 9).size(), 51u);
    const Bytes noise = RandomBytes(100000, 22);
    // The allowance is a twentieth plus 50: 100000 + 5000 + 50 = 105050 here, and 1 + 0 + 50 = 51
    // for the single byte above.
    EXPECT_LT(Compress(noise, 4).size(), noise.size() + noise.size() / 20 + 50);
}

TEST(PPM, CompressorGrowsItsBufferInsteadOfOverflowingIt) {
    // Tiny random inputs code to more than n + n / 20 + 50 bytes at no level,
    // but short noise at a deep order is the worst case the coder meets; every
    // size must come back whole (the sanitizer build catches a stray write).
    for (std::size_t n = 1; n < 600; n += 73) {
        const Bytes noise = RandomBytes(n, n);
        for (int level : {1, 9}) {
            const Bytes coded = Compress(noise, level);
            EXPECT_EQ(Decompress(coded, static_cast<std::int32_t>(n)), noise) << n << " " << level;
        }
    }
}

// FAIL leaves the test function at once, so a missing exception in one block also skips the blocks
// after it. The messages are compared letter for letter, spelling included.
TEST(PPM, DecompressionRefusesAMissingSizeAndAForeignVariant) {
    const Bytes coded = Compress(TextBytes(100, 3), 2);
    try {
        (void)Decompress(coded, 0);
        FAIL() << "expected an exception";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "PPM DecpmpressBuf: OutSize must be set");
    }
    Bytes foreign = coded;
    // Only the top four bits of byte 1 change, from 6 to 7. The low four belong to the memory size
    // and are kept, so the variant alone causes the refusal.
    foreign[1] = static_cast<std::uint8_t>((foreign[1] & 0x0F) | 0x70);  // variant H
    try {
        (void)Decompress(foreign, 100);
        FAIL() << "expected an exception";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "PPM Decompression error");
    }
    EXPECT_THROW((void)Decompress(Bytes{0x11, 0x60}, 100), rtl::Exception);  // shorter than a header
}

TEST(PPM, DecoderNeverWritesPastTheExpectedSize) {
    const Bytes data = TextBytes(5000, 4);
    const Bytes coded = Compress(data, 5);
    // The block decodes to 5000 bytes; a caller that expects fewer gets a failure,
    // not a write past its buffer.
    EXPECT_THROW((void)Decompress(coded, 4999), rtl::Exception);
    EXPECT_THROW((void)Decompress(coded, 1), rtl::Exception);
    // Expecting more is allowed: the size decoded comes back.
    EXPECT_EQ(Decompress(coded, 6000), data);
}

TEST(PPM, CorruptAndTruncatedDataFailsOrDecodesWithinBounds) {
    const Bytes data = TextBytes(20000, 5);
    const Bytes coded = Compress(data, 3);
    // Damaged data may still decode to something, so neither outcome counts as a failure; the
    // decoder must return and stay within expected. An exception of another type escapes and fails
    // the test.
    const auto attempt = [](const Bytes& in, std::int32_t expected) {
        try {
            const Bytes out = Decompress(in, expected);
            EXPECT_LE(out.size(), static_cast<std::size_t>(expected));
        } catch (const rtl::Exception&) {
        }
    };
    // Cuts begin at 4 so that the header stays whole and only the coded data runs short. The added
    // 1 keeps the step above 0 for a short block, and at most 20 cuts are made.
    for (std::size_t cut = 4; cut < coded.size(); cut += coded.size() / 20 + 1) {
        attempt(Bytes(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(cut)), 20000);
    }
    TRandom r(99);
    for (int i = 0; i < 25; ++i) {
        Bytes bad = coded;
        // The index starts after the header and the xor value lies in 1 to 255, so the chosen byte
        // always changes.
        bad[4 + r.Next() % (bad.size() - 4)] ^= static_cast<std::uint8_t>(1 + r.Next() % 255);
        attempt(bad, 20000);
    }
    for (int i = 0; i < 20; ++i) {
        Bytes noise = RandomBytes(1 + r.Next() % 3000, 1000 + i);
        if (noise.size() >= 4) {
            // Byte 0 stays random: its low half picks order 1 to 16, its high half 1 to 16 MiB. A
            // random low half in byte 1 could raise that to 256 MiB per attempt. Noise under 4
            // bytes is left as it is and covers blocks shorter than a header.
            noise[1] = 0x60;  // variant G, at most 16 MiB of model memory
            noise[2] = noise[3] = 0;
        }
        attempt(noise, static_cast<std::int32_t>(1 + r.Next() % 20000));
    }
}
