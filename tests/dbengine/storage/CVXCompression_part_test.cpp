// The compression half of CVXCompression: the buffer dispatcher and its
// wrappers, the block-header and descriptor layouts, the compressed BLOB stream.

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXPPM.h"

using namespace dbengine;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds reproducible test data: one seed yields one byte sequence, so a failure can be replayed.
// The 32-bit state is unsigned, so its multiplications wrap with defined behaviour. Its top byte
// decides each position: 37 of the 256 values divide by 7 and give a noise byte, and the rest take
// the character at i % 12 of the phrase.
Bytes Pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    std::uint32_t x = seed * 2654435761u + 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345;
        // Mostly repetitive text with some noise: compresses, but not to nothing.
        b[i] = (x >> 24) % 7 == 0 ? static_cast<std::uint8_t>(x >> 16) : static_cast<std::uint8_t>("lorem ipsum "[i % 12]);
    }
    return b;
}

// Holds the buffer that CompressBuffer or DecompressBuffer hands over through P and releases it on
// scope exit. The helpers copy the bytes into a vector first, because Data() is valid only while
// this object lives.
struct TBuf {
    void* P = nullptr;
    ~TBuf() { FreeCompressionBuffer(P); }
    const std::uint8_t* Data() const { return static_cast<const std::uint8_t*>(P); }
};

// The output length comes from the CompressedSize that CompressBuffer writes into the header. On
// failure out is left empty, so no bytes from an earlier call survive.
bool Compress(TCVXCompressionAlgorithm a, std::uint8_t mode, const Bytes& in, Bytes& out) {
    TBuf b;
    TCVXCompressedStreamBlockHeader h;
    const bool ok = CompressBuffer(a, mode, in.data(), static_cast<std::int32_t>(in.size()), b.P, h);
    out.clear();
    if (ok) {
        out.assign(b.Data(), b.Data() + h.CompressedSize);
    } else {
        // Checked in the helper so that each test expecting false also verifies that no buffer was
        // handed over. It has to be EXPECT, since ASSERT macros need a function returning void.
        EXPECT_EQ(b.P, nullptr);
    }
    return ok;
}

// expected is only a hint: size goes in holding it and comes back holding the real byte count,
// which is what sets the length of out.
bool Decompress(TCVXCompressionAlgorithm a, const Bytes& in, std::int32_t expected, Bytes& out) {
    TBuf b;
    std::int32_t size = expected;
    const bool ok = DecompressBuffer(a, in.data(), static_cast<std::int32_t>(in.size()), size, b.P);
    out.clear();
    if (ok) {
        out.assign(b.Data(), b.Data() + size);
    } else {
        EXPECT_EQ(b.P, nullptr);
    }
    return ok;
}

}  // namespace

TEST(CompressBuffer, EveryAlgorithmAndModeRoundTrips) {
    const Bytes data = Pattern(300000, 1);
    struct {
        TCVXCompressionAlgorithm a;
        std::uint8_t mode;
    } cases[] = {{acaZLIB, 0}, {acaZLIB, 1}, {acaZLIB, 6}, {acaZLIB, 9}, {acaBZIP, 1},
                 {acaBZIP, 5}, {acaBZIP, 9}, {acaPPM, 0},  {acaPPM, 4},  {acaPPM, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(CompressionAlgorithmName(c.a)) + " mode " + std::to_string(c.mode));
        Bytes coded, plain;
        ASSERT_TRUE(Compress(c.a, c.mode, data, coded));
        // zlib level 0 stores without compressing, so its output is slightly larger than the
        // input; mode 0 therefore skips the shrink check.
        if (c.mode != 0) {
            EXPECT_LT(coded.size(), data.size());
        }
        ASSERT_TRUE(Decompress(c.a, coded, static_cast<std::int32_t>(data.size()), plain));
        EXPECT_EQ(plain, data);
        if (c.a != acaPPM) {  // zlib and bzip2 also come back without a size hint
            ASSERT_TRUE(Decompress(c.a, coded, 0, plain));
            EXPECT_EQ(plain, data);
        }
    }
}

TEST(CompressBuffer, OutputIsTheLibrariesOwnFormat) {
    const Bytes data = Pattern(50000, 2);
    Bytes coded;
    ASSERT_TRUE(Compress(acaZLIB, 9, data, coded));
    EXPECT_EQ(coded[0], 0x78);  // zlib header, 32 KiB window
    Bytes plain(data.size());
    // Passed in as the capacity of plain and overwritten with the decoded length. Exactly 50000
    // bytes of room means a longer result would end in an error instead of Z_OK.
    uLongf n = plain.size();
    ASSERT_EQ(uncompress(plain.data(), &n, coded.data(), coded.size()), Z_OK);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n)), data);

    ASSERT_TRUE(Compress(acaBZIP, 3, data, coded));
    // A bzip2 stream starts with "BZh" and the block size digit, so the 3 shows that the mode
    // reached the library.
    EXPECT_EQ(std::string(coded.begin(), coded.begin() + 4), "BZh3");
    unsigned int m = static_cast<unsigned int>(plain.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(plain.data()), &m,
                                         reinterpret_cast<char*>(coded.data()),
                                         static_cast<unsigned int>(coded.size()), 0, 0),
              BZ_OK);
    EXPECT_EQ(m, data.size());

    ASSERT_TRUE(Compress(acaPPM, 9, data, coded));
    // Reads the first two bytes as a little-endian number: 0x3F followed by 0x66 gives 0x663F.
    EXPECT_EQ(coded[0] | (coded[1] << 8), 0x663F);
}

TEST(CompressBuffer, FailuresAreFalseAndHandNothingBack) {
    const Bytes data = Pattern(1000, 3);
    Bytes out;
    EXPECT_FALSE(Compress(acaNone, 0, data, out));
    // Empty input counts as a failure, not as a valid empty result.
    EXPECT_FALSE(Compress(acaZLIB, 6, Bytes{}, out));
    EXPECT_FALSE(Compress(acaBZIP, 0, data, out));   // bzip2 block size 0
    EXPECT_FALSE(Compress(acaBZIP, 10, data, out));  // and 10 do not exist
    EXPECT_FALSE(Compress(static_cast<TCVXCompressionAlgorithm>(7), 1, data, out));

    EXPECT_FALSE(Compress(acaZLIB, 12, data, out));  // no such zlib level
    // -2 is zlib's Z_STREAM_ERROR, its answer to an invalid level. The text is read straight after
    // the failing call, before another call can replace it.
    EXPECT_EQ(GetLastCompressionError(), "error -2");

    EXPECT_FALSE(Decompress(acaNone, data, 1000, out));
    EXPECT_FALSE(Decompress(acaZLIB, Bytes{}, 1000, out));
    for (auto a : {acaZLIB, acaBZIP, acaPPM}) {
        SCOPED_TRACE(CompressionAlgorithmName(a));
        EXPECT_FALSE(Decompress(a, Bytes(500, 0xAA), 1000, out));  // not compressed data at all
        Bytes coded;
        ASSERT_TRUE(Compress(a, 5, data, coded));
        coded.resize(coded.size() / 2);
        // Half a stream may be refused or may decode to something different; the check fails only
        // if the complete original is reported as a success.
        EXPECT_FALSE(Decompress(a, coded, 1000, out) && out == data);
    }
    Bytes coded;
    ASSERT_TRUE(Compress(acaPPM, 5, data, coded));
    EXPECT_FALSE(Decompress(acaPPM, coded, 0, out));  // PPM needs the size
}

TEST(CompressBuffer, DataThatInflatesFarBeyondTheExpectedSizeIsRefused) {
    const Bytes zeros(16 << 20, 0);
    for (auto a : {acaZLIB, acaBZIP}) {
        SCOPED_TRACE(CompressionAlgorithmName(a));
        Bytes coded, out;
        ASSERT_TRUE(Compress(a, 9, zeros, coded));
        EXPECT_LT(coded.size(), 200000u);
        // A block that claims 1000 plain bytes but holds 16 MiB is corrupt.
        EXPECT_FALSE(Decompress(a, coded, 1000, out));
        // A size slightly off still decodes, so the caller sees the mismatch.
        ASSERT_TRUE(Decompress(a, coded, (16 << 20) - 10, out));
        // The hint was 16777206, ten short, yet all 16777216 bytes come back, so the real size
        // replaces the hint.
        EXPECT_EQ(out.size(), zeros.size());
    }
}

TEST(CompressionAlgorithm, NamesAreMatchedWithoutRegardToCase) {
    struct {
        const char* name;
        TCVXCompressionAlgorithm a;
    } cases[] = {{"zlib", acaZLIB}, {"ZLIB", acaZLIB}, {"bZip", acaBZIP}, {"ppm", acaPPM},
                 {"NONE", acaNone}, {"LZMA", acaNone}, {"", acaNone},      {"zlib ", acaNone}};
    for (const auto& c : cases) {
        EXPECT_EQ(StrToCompressionAlgorithm(std::string_view(c.name)), c.a) << c.name;
        EXPECT_EQ(StrToCompressionAlgorithm(rtl::W(c.name)), c.a) << c.name;
    }
}

// Compares against literal bytes because an encode and decode round trip alone would still pass if
// both sides swapped a field or the byte order.
TEST(CompressionLayouts, BlockHeaderAndDescriptorBytes) {
    TCVXCompressedStreamBlockHeader h;
    h.CompressedSize = 0x01020304;
    h.UncompressedSize = 0x00100000;
    h.Crc32 = 0xCAFEBABE;
    // The next header lies past this 20-byte header and its data: 0x01020304 + 20 = 0x01020318,
    // stored as 18 03 02 01 and four zero bytes, since the field is 64 bits wide.
    h.OffsetToNextHeader = 0x01020304 + 20;
    std::uint8_t b[20];
    EncodeBlockHeader(h, b);
    const std::uint8_t expected[20] = {0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x10, 0x00, 0xBE, 0xBA,
                                       0xFE, 0xCA, 0x18, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(b, expected, 20));
    const auto back = DecodeBlockHeader(b);
    EXPECT_EQ(back.CompressedSize, h.CompressedSize);
    EXPECT_EQ(back.Crc32, h.Crc32);
    EXPECT_EQ(back.OffsetToNextHeader, h.OffsetToNextHeader);

    TCVXBLOBDescriptor d;
    d.BlockSize = 1048576;
    d.NumBlocks = 3;
    // 2621440 is two and a half blocks of 1048576, which is why NumBlocks is 3.
    d.UncompressedSize = 2621440;
    d.StartPosition = -1;
    d.CompressionAlgorithm = acaBZIP;
    d.CompressionMode = 9;
    std::uint8_t e[32];
    EncodeBLOBDescriptor(d, e);
    // Little-endian layout: BlockSize at 0, NumBlocks at 4, UncompressedSize at 12 and
    // StartPosition at 20, the last three taking 8 bytes each. Algorithm and mode are single bytes
    // at 28 and 29, followed by two zero bytes.
    const std::uint8_t expectedD[32] = {0x00, 0x00, 0x10, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0,
                                        0x00, 0x00, 0x28, 0x00, 0, 0, 0, 0,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0x02, 0x09, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(e, expectedD, 32));
    const auto dd = DecodeBLOBDescriptor(e);
    EXPECT_EQ(dd.NumBlocks, 3);
    EXPECT_EQ(dd.StartPosition, -1);
    EXPECT_EQ(dd.CompressionAlgorithm, acaBZIP);

    struct {
        // Kept as int so that a failure message prints a number; a std::uint8_t would be streamed
        // as a character.
        int mode;
        std::int32_t size;
    } sizes[] = {{0, 102400}, {1, 524288}, {3, 524288}, {4, 1048576}, {6, 1048576}, {7, 1572864}, {255, 1572864}};
    // The table probes both sides of each step: 3 still gives 524288 while 4 gives 1048576, and 6
    // still gives 1048576 while 7 gives 1572864.
    for (const auto& s : sizes) EXPECT_EQ(BlockSizeForMode(static_cast<std::uint8_t>(s.mode)), s.size) << s.mode;
}
