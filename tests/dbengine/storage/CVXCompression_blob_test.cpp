// The compression half of CVXCompression: the buffer dispatcher and its
// wrappers, the block-header and descriptor layouts, the compressed BLOB stream.

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXPPM.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

using namespace dbengine;
using namespace storagetest;

namespace {

using Bytes = std::vector<std::uint8_t>;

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

struct TBuf {
    void* P = nullptr;
    ~TBuf() { FreeCompressionBuffer(P); }
    const std::uint8_t* Data() const { return static_cast<const std::uint8_t*>(P); }
};

bool Compress(TCVXCompressionAlgorithm a, std::uint8_t mode, const Bytes& in, Bytes& out) {
    TBuf b;
    TCVXCompressedStreamBlockHeader h;
    const bool ok = CompressBuffer(a, mode, in.data(), static_cast<std::int32_t>(in.size()), b.P, h);
    out.clear();
    if (ok) {
        out.assign(b.Data(), b.Data() + h.CompressedSize);
    } else {
        EXPECT_EQ(b.P, nullptr);
    }
    return ok;
}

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
    uLongf n = plain.size();
    ASSERT_EQ(uncompress(plain.data(), &n, coded.data(), coded.size()), Z_OK);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(n)), data);

    ASSERT_TRUE(Compress(acaBZIP, 3, data, coded));
    EXPECT_EQ(std::string(coded.begin(), coded.begin() + 4), "BZh3");
    unsigned int m = static_cast<unsigned int>(plain.size());
    ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(plain.data()), &m,
                                         reinterpret_cast<char*>(coded.data()),
                                         static_cast<unsigned int>(coded.size()), 0, 0),
              BZ_OK);
    EXPECT_EQ(m, data.size());

    ASSERT_TRUE(Compress(acaPPM, 9, data, coded));
    EXPECT_EQ(coded[0] | (coded[1] << 8), 0x663F);
}

TEST(CompressBuffer, FailuresAreFalseAndHandNothingBack) {
    const Bytes data = Pattern(1000, 3);
    Bytes out;
    EXPECT_FALSE(Compress(acaNone, 0, data, out));
    EXPECT_FALSE(Compress(acaZLIB, 6, Bytes{}, out));
    EXPECT_FALSE(Compress(acaBZIP, 0, data, out));   // bzip2 block size 0
    EXPECT_FALSE(Compress(acaBZIP, 10, data, out));  // and 10 do not exist
    EXPECT_FALSE(Compress(static_cast<TCVXCompressionAlgorithm>(7), 1, data, out));

    EXPECT_FALSE(Compress(acaZLIB, 12, data, out));  // no such zlib level
    EXPECT_EQ(GetLastCompressionError(), "error -2");

    EXPECT_FALSE(Decompress(acaNone, data, 1000, out));
    EXPECT_FALSE(Decompress(acaZLIB, Bytes{}, 1000, out));
    for (auto a : {acaZLIB, acaBZIP, acaPPM}) {
        SCOPED_TRACE(CompressionAlgorithmName(a));
        EXPECT_FALSE(Decompress(a, Bytes(500, 0xAA), 1000, out));  // not compressed data at all
        Bytes coded;
        ASSERT_TRUE(Compress(a, 5, data, coded));
        coded.resize(coded.size() / 2);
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

TEST(CompressionLayouts, BlockHeaderAndDescriptorBytes) {
    TCVXCompressedStreamBlockHeader h;
    h.CompressedSize = 0x01020304;
    h.UncompressedSize = 0x00100000;
    h.Crc32 = 0xCAFEBABE;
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
    d.UncompressedSize = 2621440;
    d.StartPosition = -1;
    d.CompressionAlgorithm = acaBZIP;
    d.CompressionMode = 9;
    std::uint8_t e[32];
    EncodeBLOBDescriptor(d, e);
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
        int mode;
        std::int32_t size;
    } sizes[] = {{0, 102400}, {1, 524288}, {3, 524288}, {4, 1048576}, {6, 1048576}, {7, 1572864}, {255, 1572864}};
    for (const auto& s : sizes) EXPECT_EQ(BlockSizeForMode(static_cast<std::uint8_t>(s.mode)), s.size) << s.mode;
}

// --- the compressed BLOB stream ----------------------------------------------

#include <filesystem>

#include "dbengine/storage/CVXArrays.h"
#include "dbengine/storage/CVXExcept.h"
#include "tests/common/Command.h"
#include "tests/common/FaultStream.h"
#include "tests/common/TempDir.h"

namespace {

Bytes AllBytes(rtl::TStream& s) {
    const std::int64_t keep = s.Position();
    Bytes b(static_cast<std::size_t>(s.Size()));
    s.SetPosition(0);
    if (!b.empty()) s.ReadBuffer(b.data(), static_cast<std::int64_t>(b.size()));
    s.SetPosition(keep);
    return b;
}

Bytes ReadValue(TCVXCompressedBLOBStream& blob) {
    Bytes b(static_cast<std::size_t>(blob.Size()));
    blob.Seek(0, rtl::TSeekOrigin::soBeginning);
    std::int64_t done = 0;
    while (done < static_cast<std::int64_t>(b.size())) {
        const std::int64_t n = blob.Read(b.data() + done, static_cast<std::int64_t>(b.size()) - done);
        if (n <= 0) break;
        done += n;
    }
    b.resize(static_cast<std::size_t>(done));
    return b;
}

TCVXBLOBDescriptor NewDescriptor(TCVXCompressionAlgorithm a, std::uint8_t mode, std::int64_t start = 0,
                                 std::int32_t blockSize = 0) {
    TCVXBLOBDescriptor d;
    d.CompressionAlgorithm = a;
    d.CompressionMode = mode;
    d.StartPosition = start;
    d.BlockSize = blockSize;
    return d;
}

// Writes data as a new value into store (after `start` filler bytes) and
// returns the descriptor the owner would keep.
TCVXBLOBDescriptor StoreValue(rtl::TStream& store, const Bytes& data, TCVXCompressionAlgorithm a,
                              std::uint8_t mode, std::int64_t start = 0, std::int32_t blockSize = 0) {
    if (store.Size() < start) {
        const Bytes filler(static_cast<std::size_t>(start - store.Size()), 0xEE);
        store.SetPosition(store.Size());
        store.WriteBuffer(filler.data(), static_cast<std::int64_t>(filler.size()));
    }
    TCVXCompressedBLOBStream blob(store, NewDescriptor(a, mode, start, blockSize), true, false);
    EXPECT_EQ(blob.Write(data.data(), static_cast<std::int64_t>(data.size())),
              static_cast<std::int64_t>(data.size()));
    return blob.BLOBDescriptor();
}

// The value d describes in store, or the error reading it raised.
std::string ReadBack(rtl::TStream& store, const TCVXBLOBDescriptor& d, Bytes& back) {
    try {
        TCVXCompressedBLOBStream reopened(store, d, false, false);
        back = ReadValue(reopened);
    } catch (const rtl::Exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(CompressedBLOBStream, ValuesSpanningBlocksReadBackWithAnIndependentReader) {
    // Python's struct, zlib and bz2 decode every block, check the header
    // offsets and the CRC of each plain block, and join the value.
    const std::string script =
        (std::filesystem::path(VK_TEST_DATA_DIR).parent_path() / "dbengine/storage/blob_stream_reader.py").string();
    struct {
        TCVXCompressionAlgorithm a;
        std::uint8_t mode;
        std::size_t size;
        std::int64_t start;
        std::int64_t blocks;
    } cases[] = {
        {acaZLIB, 2, 1100000, 0, 3},   // 512 KiB blocks: 524288, 524288, 51424
        {acaZLIB, 0, 250000, 77, 3},   // stored uncompressed inside zlib, 100 KiB blocks
        {acaBZIP, 1, 1100000, 5, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(CompressionAlgorithmName(c.a)) + " mode " + std::to_string(c.mode));
        TCVXMemoryStream store;
        const Bytes data = Pattern(c.size, static_cast<unsigned>(c.size));
        const TCVXBLOBDescriptor d = StoreValue(store, data, c.a, c.mode, c.start);
        EXPECT_EQ(d.NumBlocks, c.blocks);
        EXPECT_EQ(d.UncompressedSize, static_cast<std::int64_t>(c.size));
        EXPECT_EQ(d.BlockSize, BlockSizeForMode(c.mode));

        vktest::TTempDir dir("vk-blob");
        const auto file = dir / "in.bin", out = dir / "out.bin";
        vktest::WriteFile(file, AllBytes(store));
        const vktest::TCommandResult r = vktest::RunCommand(
            {"python3", script, file.string(), std::to_string(d.StartPosition), std::to_string(d.NumBlocks),
             std::to_string(d.BlockSize), std::to_string(static_cast<int>(c.a)), out.string()});
        ASSERT_EQ(r.Status, 0) << r.Err;
        const Bytes back = vktest::ReadFileBytes(out);
        EXPECT_TRUE(back == data) << "python read " << back.size() << " bytes";

        // And the engine reads its own stored form back through the descriptor.
        TCVXCompressedBLOBStream reopened(store, d, false, false);
        EXPECT_EQ(reopened.Size(), static_cast<std::int64_t>(c.size));
        EXPECT_TRUE(ReadValue(reopened) == data);
    }
}

// However a value is cut into writes, it is stored as the same blocks, each
// once, one after another: the partial last block waits in memory until it is
// full or the value is flushed. The stored bytes are those of one write, and
// Python's reader takes them apart on its own.
TEST(CompressedBLOBStream, PiecesOfAnySizeStoreTheSameBlocksOnce) {
    const std::string script =
        (std::filesystem::path(VK_TEST_DATA_DIR).parent_path() / "dbengine/storage/blob_stream_reader.py").string();
    const Bytes data = Pattern(3 * 102400 + 777, 21);
    for (const TCVXCompressionAlgorithm a : {acaZLIB, acaBZIP}) {
        Bytes whole;
        for (const std::size_t piece : {data.size(), std::size_t{65536}, std::size_t{4096}, std::size_t{1}}) {
            SCOPED_TRACE(std::string(CompressionAlgorithmName(a)) + " in pieces of " + std::to_string(piece));
            TCVXMemoryStream store;
            TCVXCompressedBLOBStream blob(store, NewDescriptor(a, 1, 0, 102400), true, false);
            for (std::size_t at = 0; at < data.size(); at += piece) {
                const auto n = static_cast<std::int64_t>(std::min(piece, data.size() - at));
                ASSERT_EQ(blob.Write(data.data() + at, n), n);
            }
            EXPECT_TRUE(ReadValue(blob) == data) << "read before the value is flushed";
            const TCVXBLOBDescriptor d = blob.BLOBDescriptor();
            EXPECT_EQ(d.NumBlocks, 4);
            EXPECT_EQ(d.StartPosition, 0);
            EXPECT_EQ(blob.StoredSize(), store.Size()) << "nothing but the blocks";
            EXPECT_LT(store.Size(), static_cast<std::int64_t>(data.size()) / 2);
            const Bytes stored = AllBytes(store);
            if (whole.empty()) {
                whole = stored;
            } else {
                EXPECT_TRUE(stored == whole) << stored.size() << " bytes stored against " << whole.size();
            }
            Bytes back;
            ASSERT_EQ(ReadBack(store, d, back), "");
            EXPECT_TRUE(back == data);
            if (piece == 1) {
                vktest::TTempDir dir("vk-blob");
                const auto file = dir / "in.bin", out = dir / "out.bin";
                vktest::WriteFile(file, stored);
                const vktest::TCommandResult r = vktest::RunCommand(
                    {"python3", script, file.string(), "0", std::to_string(d.NumBlocks),
                     std::to_string(d.BlockSize), std::to_string(static_cast<int>(a)), out.string()});
                ASSERT_EQ(r.Status, 0) << r.Err;
                EXPECT_TRUE(vktest::ReadFileBytes(out) == data);
            }
        }
    }
}

// A stored value whose last block is partial grows that block in memory. The
// first time the grown block is stored the value moves to the end of the
// underlying stream, since the caller's descriptor still names the old
// partial block: the old copy stays as it was and reads back through the old
// descriptor. Later blocks follow the moved value; only a flush (which hands
// out a descriptor naming a partial block again) makes the next store move it
// once more.
TEST(CompressedBLOBStream, AppendingToAStoredPartialBlockMovesTheValueOnce) {
    TCVXMemoryStream store;
    const Bytes data = Pattern(2621440, 5);
    const TCVXBLOBDescriptor before = StoreValue(store, data, acaZLIB, 6);
    ASSERT_EQ(before.NumBlocks, 3);  // 1 MiB, 1 MiB and 512 KiB
    const Bytes storedBefore = AllBytes(store);

    TCVXCompressedBLOBStream blob(store, before, false, false);
    blob.Seek(0, rtl::TSeekOrigin::soEnd);
    const Bytes more = Pattern(10, 6);
    ASSERT_EQ(blob.Write(more.data(), 10), 10);
    EXPECT_TRUE(AllBytes(store) == storedBefore) << "the grown block waits in memory";
    EXPECT_EQ(blob.Size(), 2621450);

    // Filling the third block exactly stores it (moving the value); one more
    // byte starts a fourth block.
    const Bytes fill = Pattern(1048576 - 524298, 7);
    ASSERT_EQ(blob.Write(fill.data(), static_cast<std::int64_t>(fill.size())), static_cast<std::int64_t>(fill.size()));
    ASSERT_EQ(blob.Write("x", 1), 1);
    const TCVXBLOBDescriptor moved = blob.BLOBDescriptor();
    EXPECT_EQ(moved.StartPosition, static_cast<std::int64_t>(storedBefore.size()));
    EXPECT_EQ(moved.NumBlocks, 4);
    auto& headers = const_cast<TCVXCompressedStreamBlockHeadersArray&>(blob.Headers());
    EXPECT_EQ(headers.Items(2).UncompressedSize, 1048576);
    EXPECT_EQ(headers.Items(3).UncompressedSize, 1);
    EXPECT_EQ(headers.Positions(0), moved.StartPosition);
    const Bytes storedAfter = AllBytes(store);
    EXPECT_TRUE(std::equal(storedBefore.begin(), storedBefore.end(), storedAfter.begin()));
    EXPECT_EQ(static_cast<std::int64_t>(storedAfter.size()), moved.StartPosition + blob.StoredSize())
        << "moved once, each block once";
    Bytes expected = data;
    expected.insert(expected.end(), more.begin(), more.end());
    expected.insert(expected.end(), fill.begin(), fill.end());
    expected.push_back('x');
    EXPECT_TRUE(ReadValue(blob) == expected);
    Bytes back;
    ASSERT_EQ(ReadBack(store, before, back), "");
    EXPECT_TRUE(back == data);
    ASSERT_EQ(ReadBack(store, moved, back), "");
    EXPECT_TRUE(back == expected);

    // The flush handed out a descriptor naming the partial fourth block:
    // growing that block moves the value again, and both older descriptors
    // still read what they named.
    ASSERT_EQ(blob.Write("yz", 2), 2);
    const TCVXBLOBDescriptor again = blob.BLOBDescriptor();
    EXPECT_EQ(again.StartPosition, static_cast<std::int64_t>(storedAfter.size()));
    expected.push_back('y');
    expected.push_back('z');
    ASSERT_EQ(ReadBack(store, again, back), "");
    EXPECT_TRUE(back == expected);
    ASSERT_EQ(ReadBack(store, moved, back), "");
    EXPECT_EQ(back.size(), expected.size() - 2);
    ASSERT_EQ(ReadBack(store, before, back), "");
    EXPECT_TRUE(back == data);
}

// Every byte of a compressed block's payload is guarded: changed, it makes
// the read of its block fail with the decompression or the CRC check, and the
// read never hands back other bytes than were written. (bzip2's stored form
// has a few bytes whose change leaves the decoded block the same, such as the
// code lengths of symbols the block never uses; those read back as written.)
TEST(CompressedBLOBStream, AFlipInAnyPayloadByteFailsTheRead) {
    const Bytes data = Pattern(3 * 4096 - 100, 22);
    for (const TCVXCompressionAlgorithm a : {acaZLIB, acaBZIP}) {
        SCOPED_TRACE(CompressionAlgorithmName(a));
        TCVXMemoryStream store;
        const TCVXBLOBDescriptor d = StoreValue(store, data, a, 1, 0, 4096);
        ASSERT_EQ(d.NumBlocks, 3);
        const Bytes good = AllBytes(store);
        std::vector<std::pair<std::int64_t, std::int64_t>> payloads;  // [first, end) of each block's payload
        {
            TCVXCompressedBLOBStream b(store, d, false, false);
            auto& h = const_cast<TCVXCompressedStreamBlockHeadersArray&>(b.Headers());
            for (std::int64_t i = 0; i < h.ItemCount(); ++i)
                payloads.emplace_back(h.Positions(i) + 20, h.Positions(i) + h.Items(i).OffsetToNextHeader);
        }
        for (std::size_t block = 0; block < payloads.size(); ++block) {
            const auto [first, end] = payloads[block];
            const auto from = static_cast<std::ptrdiff_t>(block * 4096);
            const Bytes written(data.begin() + from, data.begin() + std::min<std::ptrdiff_t>(from + 4096, std::ssize(data)));
            for (std::int64_t at = first; at < end; ++at) {
                for (const std::uint8_t mask : {std::uint8_t{0xFF}, static_cast<std::uint8_t>(1u << (at % 8))}) {
                    Bytes bad = good;
                    bad[static_cast<std::size_t>(at)] ^= mask;
                    TCVXMemoryStream damaged;
                    damaged.WriteBuffer(bad.data(), static_cast<std::int64_t>(bad.size()));
                    TCVXCompressedBLOBStream blob(damaged, d, false, false);
                    blob.Seek(from, rtl::TSeekOrigin::soBeginning);
                    Bytes back(written.size());
                    const std::int32_t code =
                        CodeOf([&] { blob.Read(back.data(), static_cast<std::int64_t>(back.size())); });
                    if (code == 0) {
                        EXPECT_TRUE(back == written) << "byte " << at << " ^ " << int{mask} << " read back silently";
                    } else {
                        EXPECT_TRUE(code == 10087 || code == 10089) << "byte " << at << " ^ " << int{mask} << ": " << code;
                    }
                    if (a == acaZLIB && mask == 0xFF) EXPECT_NE(code, 0) << "byte " << at;
                }
            }
        }
    }
}

TEST(CompressedBLOBStream, ReadsAcrossBlocksSeeksAndRefusesWritesBelowTheEnd) {
    TCVXMemoryStream store;
    const Bytes data = Pattern(2621440, 8);
    const TCVXBLOBDescriptor d = StoreValue(store, data, acaZLIB, 6);
    TCVXCompressedBLOBStream blob(store, d, false, false);
    std::uint8_t buf[100];
    EXPECT_EQ(blob.Seek(1048570, rtl::TSeekOrigin::soBeginning), 1048570);
    ASSERT_EQ(blob.Read(buf, 100), 100);
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 1048570, 100));
    EXPECT_EQ(blob.Seek(-30, rtl::TSeekOrigin::soEnd), 2621440 - 30);
    EXPECT_EQ(blob.Read(buf, 100), 30);  // cut at the end of the value
    EXPECT_EQ(0, std::memcmp(buf, data.data() + 2621440 - 30, 30));
    EXPECT_EQ(blob.Read(buf, 100), 0);
    EXPECT_EQ(blob.Seek(-5, rtl::TSeekOrigin::soBeginning), 0);

    const Bytes before = AllBytes(store);
    EXPECT_EQ(blob.Write("zzz", 3), 0);  // position 0 of a stored value
    EXPECT_TRUE(AllBytes(store) == before);
    EXPECT_EQ(blob.Size(), 2621440);
}

// A stream keeps the block its last read ended in decoded. Reads in pieces of
// any size, at any position, between cuts, appends, zero extensions and
// flushes of the same stream, give the bytes of a plain model of the value,
// and the stored form reads the same through a new stream. Small blocks, so
// that cuts and appends meet decoded blocks often; bzip2 levels 1 and 3 share
// the decoders the streams hand on, with tables of different sizes.
TEST(CompressedBLOBStream, ReadsInAnyPiecesFollowCutsAndAppendsOfTheSameStream) {
    struct {
        TCVXCompressionAlgorithm a;
        std::uint8_t mode;
    } cases[] = {{acaZLIB, 1}, {acaBZIP, 1}, {acaZLIB, 9}, {acaBZIP, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(CompressionAlgorithmName(c.a)) + " mode " + std::to_string(c.mode));
        std::mt19937 rng(c.mode * 31u + c.a);
        const auto below = [&rng](std::int64_t n) { return static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(n)); };
        TCVXMemoryStream store;
        TCVXCompressedBLOBStream blob(store, NewDescriptor(c.a, c.mode, 0, 1000), true, false);
        Bytes model;
        unsigned seed = 100;
        for (int op = 0; op < 160; ++op) {
            const int kind = static_cast<int>(rng() % 8);
            if (kind <= 2 && !model.empty()) {  // read a stretch in pieces
                const std::int64_t from = below(static_cast<std::int64_t>(model.size()));
                const std::int64_t length = 1 + below(2500);
                const std::int64_t piece = 1 + below(kind == 0 ? 7 : 1200);
                ASSERT_EQ(blob.Seek(from, rtl::TSeekOrigin::soBeginning), from);
                const std::int64_t end = std::min<std::int64_t>(from + length, static_cast<std::int64_t>(model.size()));
                Bytes got(static_cast<std::size_t>(end - from));
                for (std::int64_t at = from; at < end;) {
                    const std::int64_t n = blob.Read(got.data() + (at - from), std::min(piece, end - at));
                    ASSERT_GT(n, 0) << "at " << at << ", op " << op;
                    at += n;
                }
                ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + from)) << "from " << from << ", op " << op;
            } else if (kind <= 4) {  // append at the end
                const Bytes more = Pattern(1 + static_cast<std::size_t>(below(2600)), ++seed);
                blob.Seek(0, rtl::TSeekOrigin::soEnd);
                ASSERT_EQ(blob.Write(more.data(), static_cast<std::int64_t>(more.size())),
                          static_cast<std::int64_t>(more.size()));
                model.insert(model.end(), more.begin(), more.end());
            } else if (kind == 5 && !model.empty()) {  // cut, often inside a block read before
                const std::int64_t size = below(static_cast<std::int64_t>(model.size()));
                blob.SetSize(size);
                model.resize(static_cast<std::size_t>(size));
            } else if (kind == 6) {  // extend with zeros
                const std::int64_t size = static_cast<std::int64_t>(model.size()) + 1 + below(1500);
                blob.SetSize(size);
                model.resize(static_cast<std::size_t>(size), 0);
            } else {
                blob.Flush();
            }
            ASSERT_EQ(blob.Size(), static_cast<std::int64_t>(model.size())) << "op " << op;
        }
        EXPECT_TRUE(ReadValue(blob) == model);
        Bytes back;
        ASSERT_EQ(ReadBack(store, blob.BLOBDescriptor(), back), "");
        EXPECT_TRUE(back == model);
    }
}

// A last block whose header names another plain size than its data decodes
// to fails its read with the size error, whether the data runs longer or
// shorter; data that inflates far beyond the named size is refused as
// undecodable instead of followed.
TEST(CompressedBLOBStream, ALastBlockDecodingToAnotherSizeFailsTheRead) {
    const Bytes data = Pattern(6000, 23);
    for (const TCVXCompressionAlgorithm a : {acaZLIB, acaBZIP}) {
        TCVXMemoryStream store;
        const TCVXBLOBDescriptor d = StoreValue(store, data, a, 1, 0, 4096);
        ASSERT_EQ(d.NumBlocks, 2);
        const Bytes good = AllBytes(store);
        const std::int64_t last = [&] {
            TCVXCompressedBLOBStream b(store, d, false, false);
            return const_cast<TCVXCompressedStreamBlockHeadersArray&>(b.Headers()).Positions(1);
        }();
        // A zlib or bzip2 stream of 3 MiB of zeros, a few KiB long.
        Bytes bomb;
        ASSERT_TRUE(Compress(a, 9, Bytes(3 << 20, 0), bomb));
        struct {
            const char* what;
            std::int32_t plainSize;  // named in the header
            const Bytes* payload;    // nullptr: the block's own data
            std::int32_t code;
        } cases[] = {
            {"one byte short", 6000 - 4096 - 1, nullptr, 10088},
            {"one byte long", 6000 - 4096 + 1, nullptr, 10088},
            {"one byte", 1, nullptr, 10088},
            {"a whole block", 4096, nullptr, 10088},
            {"inflating far beyond", 4096, &bomb, 10087},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(CompressionAlgorithmName(a)) + ": " + c.what);
            Bytes bad(good.begin(), good.begin() + last);
            TCVXCompressedStreamBlockHeader h = DecodeBlockHeader(good.data() + last);
            const Bytes payload = c.payload ? *c.payload : Bytes(good.begin() + last + 20, good.end());
            h.UncompressedSize = c.plainSize;
            h.CompressedSize = static_cast<std::int32_t>(payload.size());
            h.OffsetToNextHeader = 20 + h.CompressedSize;
            bad.resize(bad.size() + 20);
            EncodeBlockHeader(h, bad.data() + last);
            bad.insert(bad.end(), payload.begin(), payload.end());
            TCVXMemoryStream damaged;
            damaged.WriteBuffer(bad.data(), static_cast<std::int64_t>(bad.size()));
            TCVXBLOBDescriptor named = d;
            named.UncompressedSize = 4096 + c.plainSize;
            TCVXCompressedBLOBStream blob(damaged, named, false, false);
            Bytes first(4096);
            ASSERT_EQ(blob.Read(first.data(), 4096), 4096);
            EXPECT_TRUE(std::equal(first.begin(), first.end(), data.begin()));
            std::uint8_t byte;
            EXPECT_EQ(CodeOf([&] { blob.Read(&byte, 1); }), c.code);
            // The failure leaves nothing decoded behind: the good block reads again.
            blob.Seek(100, rtl::TSeekOrigin::soBeginning);
            ASSERT_EQ(blob.Read(&byte, 1), 1);
            EXPECT_EQ(byte, data[100]);
            EXPECT_EQ(CodeOf([&] {
                          blob.Seek(4096, rtl::TSeekOrigin::soBeginning);
                          blob.Read(&byte, 1);
                      }),
                      c.code);
        }
    }
}

TEST(CompressedBLOBStream, CuttingKeepsWholeBlocksAndRecompressesAPartialOne) {
    TCVXMemoryStream store;
    const Bytes data = Pattern(2621440, 9);
    const TCVXBLOBDescriptor d = StoreValue(store, data, acaZLIB, 6);
    const std::int64_t storedLength = store.Size();
    {
        TCVXCompressedBLOBStream blob(store, d, false, false);
        blob.SetSize(1048576);  // exactly one block: the stream keeps its length
        EXPECT_EQ(blob.BLOBDescriptor().NumBlocks, 1);
        EXPECT_EQ(blob.Size(), 1048576);
        EXPECT_EQ(store.Size(), storedLength);
        EXPECT_TRUE(ReadValue(blob) == Bytes(data.begin(), data.begin() + 1048576));
    }
    TCVXCompressedBLOBStream blob(store, d, false, false);
    blob.SetSize(1500000);  // the second block is cut to 451424 bytes and rewritten
    EXPECT_EQ(blob.BLOBDescriptor().NumBlocks, 2);
    EXPECT_LT(store.Size(), storedLength);
    // Writing on from the new end, and extending with zeros past it.
    blob.Seek(0, rtl::TSeekOrigin::soEnd);
    ASSERT_EQ(blob.Write("tail", 4), 4);
    blob.Seek(1600000, rtl::TSeekOrigin::soBeginning);
    ASSERT_EQ(blob.Write("far", 3), 3);
    Bytes expected(data.begin(), data.begin() + 1500000);
    for (char ch : std::string("tail")) expected.push_back(static_cast<std::uint8_t>(ch));
    expected.resize(1600000, 0);
    for (char ch : std::string("far")) expected.push_back(static_cast<std::uint8_t>(ch));
    EXPECT_TRUE(ReadValue(blob) == expected);

    TCVXCompressedBLOBStream again(store, blob.BLOBDescriptor(), false, false);
    EXPECT_TRUE(ReadValue(again) == expected);
    again.SetSize(2000000);  // a size write past the end adds zeros
    expected.resize(2000000, 0);
    EXPECT_TRUE(ReadValue(again) == expected);
}

TEST(CompressedBLOBStream, PPMAndSmallBlocksRoundTrip) {
    TCVXMemoryStream store;
    const Bytes data = Pattern(50000, 10);
    const TCVXBLOBDescriptor d = StoreValue(store, data, acaPPM, 3, 40, 8192);
    EXPECT_EQ(d.NumBlocks, 7);
    TCVXCompressedBLOBStream blob(store, d, false, false);
    EXPECT_TRUE(ReadValue(blob) == data);
    EXPECT_GT(blob.CompressionRate(), 50.0);
}

TEST(CompressedBLOBStream, DamageIsReportedWithItsOwnCode) {
    TCVXMemoryStream store;
    const Bytes data = Pattern(300000, 11);
    const TCVXBLOBDescriptor d = StoreValue(store, data, acaZLIB, 0);  // 100 KiB blocks
    ASSERT_EQ(d.NumBlocks, 3);
    const Bytes good = AllBytes(store);
    const std::int64_t second = [&] {
        TCVXCompressedBLOBStream b(store, d, false, false);
        return const_cast<TCVXCompressedStreamBlockHeadersArray&>(b.Headers()).Positions(1);
    }();
    struct {
        const char* what;
        std::int64_t offset;  // from the second block's header
        std::int32_t atOpen;  // code when the stream is opened, 0 when it opens
        std::int32_t atRead;  // code when the second block is read
    } cases[] = {
        {"compressed size", 0, 10083, 0},
        {"plain size", 4, 10088, 0},
        {"CRC", 9, 0, 10089},
        {"offset to the next header", 12, 10083, 0},
        {"compressed data", 20 + 1000, 0, 10087},  // a stored zlib block: its CRC or its check fails
        {"last byte of compressed data", -1, 0, 10087},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        const std::int64_t at = c.offset >= 0 ? second + c.offset : [&] {
            TCVXCompressedBLOBStream b(store, d, false, false);
            auto& h = const_cast<TCVXCompressedStreamBlockHeadersArray&>(b.Headers());
            return h.Positions(2) - 1;
        }();
        bad[static_cast<std::size_t>(at)] ^= 0x5A;
        TCVXMemoryStream damaged;
        damaged.WriteBuffer(bad.data(), static_cast<std::int64_t>(bad.size()));
        std::unique_ptr<TCVXCompressedBLOBStream> blob;
        const std::int32_t openCode = CodeOf([&] { blob = std::make_unique<TCVXCompressedBLOBStream>(damaged, d, false, false); });
        EXPECT_EQ(openCode, c.atOpen);
        if (!blob) continue;
        std::uint8_t buf[16];
        EXPECT_EQ(blob->Read(buf, 16), 16);  // the first block is intact
        blob->Seek(150000, rtl::TSeekOrigin::soBeginning);
        const std::int32_t readCode = CodeOf([&] { blob->Read(buf, 16); });
        if (c.atRead == 10087) {
            EXPECT_TRUE(readCode == 10087 || readCode == 10089) << readCode;
        } else {
            EXPECT_EQ(readCode, c.atRead);
        }
    }
}

TEST(CompressedBLOBStream, ShortStoredFormsFailOrAreRepaired) {
    TCVXMemoryStream store;
    const Bytes data = Pattern(300000, 12);
    const TCVXBLOBDescriptor d = StoreValue(store, data, acaBZIP, 1, 0, 102400);
    ASSERT_EQ(d.NumBlocks, 3);
    const Bytes good = AllBytes(store);
    // Cut inside the third block's data, then inside its header.
    for (std::size_t cut : {good.size() - 10, good.size() - (good.size() - 0) / 4}) {
        TCVXMemoryStream shortStore;
        shortStore.WriteBuffer(good.data(), static_cast<std::int64_t>(cut));
        EXPECT_EQ(CodeOf([&] { TCVXCompressedBLOBStream b(shortStore, d, false, false); }), 10082);
        TCVXCompressedBLOBStream repaired(shortStore, d, false, true);
        EXPECT_LT(repaired.BLOBDescriptor().NumBlocks, 3);
        const Bytes back = ReadValue(repaired);
        EXPECT_EQ(back.size() % 102400, 0u);
        EXPECT_TRUE(back == Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(back.size())));
    }
    // A descriptor that promises more blocks than were written: the short third
    // block cannot be a middle block, and past whole blocks the stream ends.
    TCVXBLOBDescriptor more = d;
    more.NumBlocks = 1000000000000LL;
    EXPECT_EQ(CodeOf([&] { TCVXCompressedBLOBStream b(store, more, false, false); }), 10088);
    TCVXMemoryStream wholeBlocks;
    TCVXBLOBDescriptor w = StoreValue(wholeBlocks, Pattern(204800, 15), acaBZIP, 1, 0, 102400);
    w.NumBlocks = 1000000000000LL;
    EXPECT_EQ(CodeOf([&] { TCVXCompressedBLOBStream b(wholeBlocks, w, false, false); }), 10082);
    TCVXBLOBDescriptor noBlockSize = d;
    noBlockSize.BlockSize = 0;
    EXPECT_NE(CodeOf([&] { TCVXCompressedBLOBStream b(store, noBlockSize, false, false); }), 0);
}

TEST(CompressedBLOBStream, UnusableModesAndPositionsRaiseTheirCodes) {
    TCVXMemoryStream store;
    TCVXCompressedBLOBStream bz(store, NewDescriptor(acaBZIP, 0), true, false);
    const Bytes data = Pattern(1000, 13);
    // The block is compressed when it is stored: here, at the flush.
    EXPECT_EQ(CodeOf([&] {
                  bz.Write(data.data(), 1000);
                  bz.Flush();
              }),
              10085);
    EXPECT_EQ(bz.BLOBDescriptor().NumBlocks, 0);

    rtl::TMemoryStream plainStore;  // seeks there are not clamped, so use a start it cannot reach
    class TStubborn : public rtl::TMemoryStream {
    public:
        std::int64_t Seek(std::int64_t, rtl::TSeekOrigin) override { return 0; }
    } stubborn;
    EXPECT_EQ(CodeOf([&] { TCVXCompressedBLOBStream b(stubborn, NewDescriptor(acaZLIB, 1, 10), true, false); }),
              10103);
}

TEST(CompressedBLOBStream, UncompressedValuesLiveInPlace) {
    TCVXMemoryStream store;
    const Bytes data = Pattern(5000, 14);
    TCVXBLOBDescriptor d = StoreValue(store, data, acaNone, 0, 100);
    EXPECT_EQ(store.Size(), 5100);
    EXPECT_EQ(d.UncompressedSize, 5000);
    {
        TCVXCompressedBLOBStream blob(store, d, false, false);
        EXPECT_TRUE(ReadValue(blob) == data);
        EXPECT_EQ(blob.CompressionRate(), 0.0);
        blob.SetSize(1234);
        EXPECT_EQ(store.Size(), 1334);
    }
    d.UncompressedSize = 9000;  // more than the store holds
    EXPECT_EQ(CodeOf([&] { TCVXCompressedBLOBStream b(store, d, false, false); }), 10081);
    EXPECT_EQ(CodeOf([&] { TCVXCompressedBLOBStream b(store, d, false, true); }), 0);
    // A damaged size as large as a 64-bit number holds is refused the same way
    // (the end it names in the message wraps; the sanitizer build checks it).
    d.StartPosition = 1;
    d.UncompressedSize = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(CodeOf([&] { TCVXCompressedBLOBStream b(store, d, false, false); }), 10081);
}

namespace {

// Writes data through a value stream over `faulty` (opened as described by d)
// and answers whether the write reported a failure; it never may report a
// full count when the store failed.
bool WriteReportsFailure(rtl::TStream& faulty, const TCVXBLOBDescriptor& d, bool newValue, const Bytes& data,
                         TCVXBLOBDescriptor& after) {
    TCVXCompressedBLOBStream blob(faulty, d, newValue, false);
    blob.Seek(0, rtl::TSeekOrigin::soEnd);
    bool failed = false;
    try {
        failed = blob.Write(data.data(), static_cast<std::int64_t>(data.size())) != static_cast<std::int64_t>(data.size());
        // The partial last block is stored when the value is flushed.
        blob.Flush();
    } catch (const rtl::Exception&) {
        failed = true;
    }
    after = blob.BLOBDescriptor();
    return failed;
}


}  // namespace

// A store that fails at its k-th write while a new value is written: the write
// is refused (an error, never a full count), and the value the stream then
// describes reads back as a prefix of the data (whole blocks when compressed).
TEST(CompressedBLOBStream, StoreFailingAtAnyWriteOfANewValueLeavesAReadablePrefix) {
    const Bytes data = Pattern(370000, 31);  // four blocks of 100 KiB
    for (const TCVXCompressionAlgorithm a : {acaZLIB, acaNone}) {
        for (const vktest::TFaultMode mode : {vktest::TFaultMode::fmShort, vktest::TFaultMode::fmRaise}) {
            for (int k = 1;; ++k) {
                SCOPED_TRACE(std::string(CompressionAlgorithmName(a)) + " write " + std::to_string(k));
                TCVXMemoryStream store;
                vktest::TFaultStream faulty(store);
                faulty.FailWriteNumber(k, mode);
                TCVXBLOBDescriptor d;
                const bool failed = WriteReportsFailure(faulty, NewDescriptor(a, 0), true, data, d);
                EXPECT_EQ(failed, faulty.Fired());
                Bytes back;
                ASSERT_EQ(ReadBack(store, d, back), "");
                EXPECT_EQ(static_cast<std::int64_t>(back.size()), d.UncompressedSize);
                if (failed && a != acaNone) {
                    EXPECT_EQ(d.UncompressedSize % 102400, 0) << "whole blocks only";
                }
                EXPECT_TRUE(back.size() <= data.size() && std::equal(back.begin(), back.end(), data.begin()));
                if (!faulty.Fired()) break;
            }
        }
    }
}

// Appending to a stored value whose last block is partial must not rewrite
// that block in place: a store failing at any write (cut short or raising)
// leaves the old value readable through the descriptor the owner still holds,
// and the stream's own descriptor names a readable value that starts with it.
TEST(CompressedBLOBStream, StoreFailingWhileAppendingKeepsTheOldValue) {
    const Bytes first = Pattern(250000, 31), more = Pattern(120000, 32);
    for (const vktest::TFaultMode mode : {vktest::TFaultMode::fmShort, vktest::TFaultMode::fmRaise}) {
        for (int k = 1;; ++k) {
            SCOPED_TRACE("write " + std::to_string(k) + (mode == vktest::TFaultMode::fmRaise ? " raising" : ""));
            TCVXMemoryStream store;
            const TCVXBLOBDescriptor stored = StoreValue(store, first, acaZLIB, 0);
            ASSERT_EQ(stored.NumBlocks, 3);  // 102400, 102400 and a partial 45200
            vktest::TFaultStream faulty(store);
            faulty.FailWriteNumber(k, mode);
            TCVXBLOBDescriptor d;
            const bool failed = WriteReportsFailure(faulty, stored, false, more, d);
            EXPECT_EQ(failed, faulty.Fired());
            Bytes back;
            ASSERT_EQ(ReadBack(store, stored, back), "");
            EXPECT_TRUE(back == first);
            ASSERT_EQ(ReadBack(store, d, back), "");
            EXPECT_GE(d.UncompressedSize, stored.UncompressedSize);
            EXPECT_EQ(static_cast<std::int64_t>(back.size()), d.UncompressedSize);
            EXPECT_TRUE(std::equal(first.begin(), first.end(), back.begin()));
            EXPECT_TRUE(std::equal(back.begin() + static_cast<std::ptrdiff_t>(first.size()), back.end(), more.begin()));
            if (!faulty.Fired()) {
                EXPECT_EQ(d.UncompressedSize, static_cast<std::int64_t>(first.size() + more.size()));
                break;
            }
        }
    }
}
