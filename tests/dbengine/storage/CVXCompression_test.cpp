/*
 * Checks the storage layer's CRC routine and its memory, file and temporary streams. CRC results
 * are set against fixed values and against zlib, reached both through python3 and through the
 * linked library. The stream tests write seeded pseudo-random or short literal bytes, read them
 * back whole and compare sizes, positions and contents. Failure tests provoke a short transfer, a
 * refused open or a failed replace and compare the numeric error code, often with the whole
 * message. Tests that need files work in a temporary directory of their own or in the private
 * temporary folder.
 */
#include "dbengine/storage/CVXCompression.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"
#include "tests/common/Command.h"
#include "tests/common/FaultStream.h"
#include "tests/common/TempDir.h"
#include "platform/rtl/TempFiles.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

using namespace dbengine;
using namespace storagetest;
using vktest::TTempDir;
namespace fs = std::filesystem;

namespace {

// Takes the low byte of each generator output. The standard fixes the mt19937 sequence, so a given
// seed and length yield the same bytes on each run and a failure can be repeated.
std::vector<unsigned char> CompressionPattern(std::size_t n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
}

// Reads from the start whatever the current position, and leaves the stream at its end. Tests that
// check Position() therefore do so before calling this. An empty stream skips the read, since
// there is no buffer to read into.
std::vector<unsigned char> ReadAll(rtl::TStream& s) {
    std::vector<unsigned char> v(static_cast<std::size_t>(s.Size()));
    s.SetPosition(0);
    if (!v.empty()) {
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a vector.
        EXPECT_EQ(s.Read(v.data(), static_cast<std::int64_t>(v.size())), static_cast<std::int64_t>(v.size()));
    }
    return v;
}

}  // namespace

// Check values of the CRC without inversion.
TEST(CalcCRC32, KnownValuesAndContinuation) {
    EXPECT_EQ(CalcCRC32(0, "123456789", 9), 0x2DFD2D88u);
    EXPECT_EQ(CalcCRC32(0, "abc", 3), 0xCA6598D0u);
    // The result for "ab" serves directly as the start value for "c". No inversion has to be
    // undone in between, so a long buffer can be summed in pieces.
    EXPECT_EQ(CalcCRC32(CalcCRC32(0, "ab", 2), "c", 1), 0xCA6598D0u);
}

// zlib's crc32 inverts before and after, so ours is ~zlib.crc32(buf, ~crc).
TEST(CalcCRC32, MatchesInvertedZlibCrcOnRandomBuffers) {
    TTempDir dir("vk-cvx");
    struct Case {
        std::uint32_t start;
        std::size_t length;
    } cases[] = {{0, 1}, {0, 1000}, {0x12345678u, 4096}, {0xFFFFFFFFu, 777}, {0, 65537}};
    // One python3 run checks every case: "<start> <file>" per line in, one CRC per line out.
    std::string list;
    // The buffers stay in memory after they are written to files, so the loop at the end sums the
    // same bytes that python3 read.
    std::vector<std::vector<unsigned char>> buffers;
    unsigned seed = 7;
    for (const auto& c : cases) {
        buffers.push_back(CompressionPattern(c.length, seed++));
        const fs::path file = dir.Path() / ("buf" + std::to_string(buffers.size()) + ".bin");
        vktest::WriteFile(file, buffers.back());
        list += std::to_string(c.start) + " " + file.string() + "\n";
    }
    vktest::WriteFile(dir / "list.txt", list);
    // Python integers have no fixed width, so both inversions are masked to 32 bits. A start of 0
    // is handed to zlib as 0xffffffff, which zlib inverts back to 0; the outer inversion cancels
    // the one zlib applies to its result.
    const vktest::TCommandResult r = vktest::RunCommand(
        {"python3", "-c",
         "import zlib,sys\n"
         "for line in open(sys.argv[1]):\n"
         "  c, f = line.split()\n"
         "  print(~zlib.crc32(open(f,'rb').read(), ~int(c) & 0xffffffff) & 0xffffffff)",
         (dir / "list.txt").string()});
    ASSERT_TRUE(r.Ok()) << r.Err;
    std::istringstream lines(r.Out);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::uint32_t crc = 0;
        // A missing or unreadable output line ends the test here, instead of comparing the
        // remaining cases with a zero.
        ASSERT_TRUE(lines >> crc);
        EXPECT_EQ(CalcCRC32(cases[i].start, buffers[i].data(), static_cast<std::int64_t>(cases[i].length)), crc)
            << cases[i].length;
    }
}

// Long buffers take a folding path of their own: every length through a few
// folds and every tail, page sizes, and unaligned starts, against zlib's
// crc32 (inverted around, as above) with random start values.
TEST(CalcCRC32, EveryLengthAndAlignmentMatchesZlib) {
    std::mt19937 random(11);
    // The 16 spare bytes keep the longest case inside the buffer: 70000 bytes from offset 15 end
    // at 70015.
    std::vector<unsigned char> bytes(70000 + 16);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (std::size_t n : {1008, 1023, 1024, 4064, 4080, 4095, 4096, 4097, 65536, 70000}) lengths.push_back(n);
    for (std::size_t length : lengths)
        for (std::size_t offset : {0, 1, 7, 15}) {
            // Lengths divisible by three start from 0, the usual start of a fresh sum; for the
            // others each offset draws a new start value.
            const std::uint32_t start = length % 3 == 0 ? 0 : static_cast<std::uint32_t>(random());
            const unsigned char* p = bytes.data() + offset;
            // zlib inverts the start value and the result itself, so inverting both here cancels
            // that. For length 0 zlib returns its start value unchanged, and the expected CRC is
            // simply the start.
            const std::uint32_t zlib =
                ~static_cast<std::uint32_t>(crc32(~start & 0xFFFFFFFFu, p, static_cast<uInt>(length)));
            // ASSERT stops at the first mismatch. With 311 lengths and 4 offsets, a broken fold
            // could otherwise print up to 1244 failures.
            ASSERT_EQ(CalcCRC32(start, p, static_cast<std::int64_t>(length)), zlib) << length << " at " << offset;
        }
}

// Buffers of 256 bytes and more fold sixteen blocks at a time where the
// processor has the 256-bit carry-less multiply: every length from one round
// of 256 bytes to past four (every tail after them), and a page's data part,
// against zlib's crc32.
TEST(CalcCRC32, SixteenBlockFoldingMatchesZlibAtEveryLength) {
    std::mt19937 random(23);
    std::vector<unsigned char> bytes(1200 + 4096);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    std::vector<std::size_t> lengths;
    // The range begins below 256 so that the change between the two paths is crossed, and ends 76
    // bytes past four rounds (4 * 256 = 1024).
    for (std::size_t n = 250; n <= 1100; ++n) lengths.push_back(n);
    for (std::size_t n : {4056, 4064, 4096}) lengths.push_back(n);
    for (std::size_t length : lengths) {
        const std::uint32_t start = static_cast<std::uint32_t>(random());
        // The start moves by 0 to 4 bytes with the length, so alignment varies without a second
        // loop. The longest case, 4096 bytes from offset 1, fits easily into the 5296 bytes.
        const unsigned char* p = bytes.data() + length % 5;
        const std::uint32_t zlib = ~static_cast<std::uint32_t>(crc32(~start & 0xFFFFFFFFu, p, static_cast<uInt>(length)));
        ASSERT_EQ(CalcCRC32(start, p, static_cast<std::int64_t>(length)), zlib) << length;
    }
}

TEST(CVXMemoryStream, GrowsByDoublingShrinksInPlaceAndFreesAtZero) {
    // Totals are compared with this starting value rather than with zero, because the manager may
    // already hold blocks that have nothing to do with this test.
    const std::int64_t before = MemoryManager().TotalMemAllocated();
    {
        TCVXMemoryStream m;
        m.SetSize(100);
        EXPECT_EQ(m.AllocatedBufferSize(), 100);
        void* block = m.Buffer();
        // Shrinking keeps both block and capacity, so a pointer taken from Buffer() stays usable
        // and a later growth up to 100 bytes needs no new block.
        m.SetSize(50);
        EXPECT_EQ(m.Buffer(), block);
        EXPECT_EQ(m.AllocatedBufferSize(), 100);
        EXPECT_EQ(m.Size(), 50);
        // One byte over the capacity of 100 makes the stream allocate twice the requested size, 2
        // * 101 = 202. The very first allocation above was exact.
        m.SetSize(101);
        EXPECT_EQ(m.AllocatedBufferSize(), 202);
        // Position 150 lies past the size of 101 and is accepted. SetSize(120) then pulls it back
        // to 120, although the size itself grows.
        m.SetPosition(150);
        m.SetSize(120);
        EXPECT_EQ(m.Position(), 120);
        m.SetSize(0);
        EXPECT_EQ(m.Buffer(), nullptr);
        EXPECT_EQ(m.AllocatedBufferSize(), 0);
        // The stream is still alive here, so the block was released by SetSize(0) and not by the
        // destructor.
        EXPECT_EQ(MemoryManager().TotalMemAllocated(), before);
        // The second argument reserves capacity without adding content: 64 bytes are allocated
        // while the size stays 0.
        TCVXMemoryStream preset(nullptr, 64);
        EXPECT_EQ(preset.Size(), 0);
        EXPECT_EQ(preset.AllocatedBufferSize(), 64);
    }
    EXPECT_EQ(MemoryManager().TotalMemAllocated(), before);
}

TEST(CVXMemoryStream, WritePastTheEndAndUnclampedSeeks) {
    TCVXMemoryStream m;
    // Writing at 20 in an empty stream creates a gap. The size becomes 20 + 10 = 30, and the 20
    // skipped bytes must read as zeros rather than as leftover memory.
    m.SetPosition(20);
    EXPECT_EQ(m.Write("0123456789", 10), 10);
    EXPECT_EQ(m.Size(), 30);
    EXPECT_EQ(m.Position(), 30);
    const auto all = ReadAll(m);
    EXPECT_EQ(std::vector<unsigned char>(all.begin(), all.begin() + 20), std::vector<unsigned char>(20, 0));
    EXPECT_EQ(std::string(all.begin() + 20, all.end()), "0123456789");

    // A seek past the end is kept as asked, not cut to the size of 30; the read that follows finds
    // nothing and returns 0.
    EXPECT_EQ(m.Seek(70, rtl::TSeekOrigin::soBeginning), 70);
    char b[4];
    EXPECT_EQ(m.Read(b, 4), 0);
    // From the end, 30 - 5 = 25; two further on is 27. Three bytes remain there, so a request for
    // four returns 3.
    EXPECT_EQ(m.Seek(-5, rtl::TSeekOrigin::soEnd), 25);
    EXPECT_EQ(m.Seek(2, rtl::TSeekOrigin::soCurrent), 27);
    EXPECT_EQ(m.Read(b, 4), 3);
    EXPECT_EQ(std::string(b, 3), "789");
    // A negative position is accepted too, but reading and writing there transfer nothing and
    // leave the size alone.
    m.SetPosition(-3);
    EXPECT_EQ(m.Read(b, 1), 0);
    EXPECT_EQ(m.Write("x", 1), 0);
    EXPECT_EQ(m.Size(), 30);
}

TEST(CVXMemoryStream, AdoptsAManagerBlockWhole) {
    void* block = MemoryManager().GetMem(6);
    std::memcpy(block, "abcdef", 6);
    // No length is passed, so the size of 6 has to come from what the memory manager knows about
    // the block. The test does not free the block itself after handing it over.
    TCVXMemoryStream m(block);
    EXPECT_EQ(m.Size(), 6);
    EXPECT_EQ(m.Position(), 0);
    const auto all = ReadAll(m);
    EXPECT_EQ(std::string(all.begin(), all.end()), "abcdef");
    std::vector<char> foreign(32);
    // The manager did not hand out this pointer, so adopting it must raise an error. The offset of
    // 16 leaves bytes of the vector in front of it, should the check look just before the block.
    EXPECT_EQ(CodeOf([&] { TCVXMemoryStream bad(foreign.data() + 16); }), 30005);
}

TEST(CVXStream, SaveReportsProgressPerBlockAndRestoresPositions) {
    TCVXMemoryStream source;
    const auto data = CompressionPattern(250000);
    source.Write(data.data(), static_cast<std::int64_t>(data.size()));
    // The odd position shows that saving copies from the start regardless and puts the source back
    // afterwards.
    source.SetPosition(1234);
    std::vector<double> progress;
    source.SetOnProgress([&](TCVXStream*, double p) { progress.push_back(p); });
    rtl::TMemoryStream target;
    target.WriteBuffer("head", 4);
    source.SaveToStream(target);
    // One report comes before the copy, one after each block and one at the end. The default block
    // is 102400 bytes: 102400 / 250000 is 40.96 %, two blocks are 81.92 %, and the third carries
    // the remaining 45200 bytes to 100 %.
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_DOUBLE_EQ(progress[0], 0);
    EXPECT_NEAR(progress[1], 40.96, 1e-9);
    EXPECT_NEAR(progress[2], 81.92, 1e-9);
    EXPECT_DOUBLE_EQ(progress[3], 100);
    EXPECT_DOUBLE_EQ(progress[4], 100);
    EXPECT_EQ(source.Position(), 1234);
    // Output begins at the target's current position, after "head", and the target returns to that
    // position. Its size is therefore 4 + 250000.
    EXPECT_EQ(target.Position(), 4);
    ASSERT_EQ(target.Size(), 250004);
    EXPECT_EQ(std::memcmp(target.Memory() + 4, data.data(), data.size()), 0);
}

TEST(CVXStream, LoadTakesARangeAndRestoresPositions) {
    rtl::TMemoryStream source;
    const auto data = CompressionPattern(300000, 3);
    source.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    source.SetPosition(17);
    TCVXMemoryStream m;
    m.Write("old content", 11);
    m.SetPosition(5);
    // The count comes before the start offset: 200000 bytes from 50000, ending at 250000. The old
    // content is replaced, not extended, yet the stream's own position of 5 survives.
    m.LoadFromStreamWithPosition(source, 200000, 50000);
    EXPECT_EQ(source.Position(), 17);
    EXPECT_EQ(m.Position(), 5);
    const auto all = ReadAll(m);
    EXPECT_EQ(all, std::vector<unsigned char>(data.begin() + 50000, data.begin() + 250000));
    // Without a range the whole source is loaded from its beginning, even though it stands at
    // position 17.
    m.LoadFromStream(source);
    EXPECT_EQ(ReadAll(m), data);
}

TEST(CVXStream, CopyFailuresRaiseTheirCodesWithPositions) {
    TCVXMemoryStream m;
    const auto data = CompressionPattern(1000);
    m.Write(data.data(), 1000);
    // Blocks of 300 make the failing block predictable. The target stops at byte 450, in the
    // second block, which began at 300 and got 150 bytes through; the message gives the start of
    // that block.
    m.SetBlockSize(300);
    std::string msg;
    vktest::TFaultStream shortTarget;
    shortTarget.FailWriteAtByte(450);
    EXPECT_EQ(CodeOf([&] { m.SaveToStream(shortTarget); }, &msg), 10147);
    EXPECT_EQ(msg, "Cannot write to stream. Position = 300, Stream size = 450, Block size = 300, "
                   "Bytes Write = 150 - Native error: 10147");
    vktest::TFaultStream shortSource(std::vector<rtl::Byte>(data.begin(), data.begin() + 1000));
    // The read stops at 500, so the second block, begun at 300, delivers 200 of its 300 bytes.
    shortSource.FailReadAtByte(500);
    EXPECT_EQ(CodeOf([&] { m.LoadFromStream(shortSource); }, &msg), 10148);
    EXPECT_EQ(msg, "Cannot read from stream. Position = 300, Stream size = 1000, Block size = 300, "
                   "Bytes Read = 200 - Native error: 10148");
    // A copy loop with blocks of zero bytes could not advance, so saving and loading each refuse
    // it with a code of their own.
    m.SetBlockSize(0);
    rtl::TMemoryStream any;
    EXPECT_EQ(CodeOf([&] { m.SaveToStream(any); }), 10418);
    EXPECT_EQ(CodeOf([&] { m.LoadFromStream(any); }), 10419);
}

TEST(CVXStream, CheckedHelpersReportShortTransfers) {
    TCVXMemoryStream m;
    m.Write("abcdef", 6);
    m.SetPosition(4);
    char buf[8];
    std::string msg;
    // Only two bytes remain after position 4. The message gives the position before the read, and
    // the exception carries the code chosen by the caller.
    EXPECT_EQ(CodeOf([&] { ReadStreamChecked(buf, 5, m, 10186); }, &msg), 10186);
    EXPECT_EQ(msg, "Cannot read from stream. Position = 4, Stream size = 6, Block size = 5, Bytes Read = 2 - "
                   "Native error: 10186");
    m.SetPosition(0);
    // A complete transfer raises nothing, so the code 1 passed here goes unused.
    ReadStreamChecked(buf, 6, m, 1);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    vktest::TFaultStream full;
    full.FailWriteAtByte(3);
    EXPECT_EQ(CodeOf([&] { WriteStreamChecked("abcd", 4, full, 10180); }, &msg), 10180);
    EXPECT_EQ(msg, "Cannot write to stream. Position = 0, Stream size = 3, Block size = 4, Bytes Write = 3 - "
                   "Native error: 10180");
    TTempDir dir("vk-cvx");
    TCVXFileStream f(dir.Path() / "f", cvxCreate);
    // A file stream is needed for the refused seek, since the memory stream takes negative
    // positions as they are.
    EXPECT_EQ(CodeOf([&] { SeekStreamChecked(f, 10200, -1); }, &msg), 10200);
    EXPECT_EQ(msg, "Cannot set stream position to -1. Position = 0, Size = 0 - Native error: 10200");
    SeekStreamChecked(m, 10200, 3);
    EXPECT_EQ(m.Position(), 3);
}

TEST(CVXFileStream, OpenCreateAndResize) {
    TTempDir dir("vk-cvx");
    const fs::path missing = dir.Path() / "missing.db";
    std::string msg;
    EXPECT_EQ(CodeOf([&] { TCVXFileStream f(missing, cvxOpenRead | cvxShareDenyWrite); }, &msg), 10105);
    // The mode appears in decimal, as the combined value of both flags.
    EXPECT_EQ(msg, "Cannot open file. FileName = " + missing.string() + ", Mode = 32 - Native error: 10105");
    EXPECT_EQ(CodeOf([&] { TCVXFileStream f(dir.Path() / "no" / "such", cvxCreate); }), 10104);

    const fs::path name = dir.Path() / "data.bin";
    {
        TCVXFileStream f(name, cvxCreate);
        EXPECT_EQ(f.Write("0123456789", 10), 10);
        // Cutting the file to 4 bytes moves the position from 10 back to the new end. Growing it
        // to 8 leaves the position at 4, and the added bytes read as zeros further below.
        f.SetSize(4);
        EXPECT_EQ(f.Position(), 4);
        f.SetSize(8);
        EXPECT_EQ(f.Position(), 4);
        EXPECT_EQ(f.Size(), 8);
    }
    EXPECT_EQ(fs::file_size(name), 8u);
    TCVXMemoryStream m;
    m.LoadFromFile(name);
    const auto all = ReadAll(m);
    // The explicit length of 8 is needed because the text contains zero bytes, at which a plain
    // literal would end.
    EXPECT_EQ(std::string(all.begin(), all.end()), std::string("0123\0\0\0\0", 8));
    m.SaveToFile(dir.Path() / "copy.bin");
    EXPECT_EQ(fs::file_size(dir.Path() / "copy.bin"), 8u);
    // Saving over an existing file replaces it whole and leaves no sibling.
    TCVXMemoryStream longer;
    longer.Write("0123456789abcdef", 16);
    longer.SaveToFile(dir.Path() / "copy.bin");
    EXPECT_EQ(fs::file_size(dir.Path() / "copy.bin"), 16u);
    // Exactly two entries may remain, data.bin and copy.bin. A third would be an intermediate file
    // left behind by the save.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
    // A failed save leaves the old file as it was.
    TCVXMemoryStream broken;
    broken.Write("xyz", 3);
    // The zero block size makes the copy itself fail, so this checks that the target is not
    // touched before the content has been written.
    broken.SetBlockSize(0);
    EXPECT_EQ(CodeOf([&] { broken.SaveToFile(dir.Path() / "copy.bin"); }), 10418);
    EXPECT_EQ(fs::file_size(dir.Path() / "copy.bin"), 16u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
    {
        TCVXFileStream ro(name, cvxOpenRead);
        EXPECT_EQ(ro.Write("x", 1), 0);
    }
}

TEST(CVXTemporaryStream, StaysInMemoryUpToTheLimitThenSpillsAndCleansUp) {
    const fs::path folder = rtl::PrivateTempFolder();
    struct stat st {};
    // lstat does not follow a symbolic link, so the mode checked is that of the folder entry
    // itself.
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const auto data = CompressionPattern(1048576 + 4096, 9);
    // Declared outside the block so that the name outlives the stream and its removal can be
    // checked after the destructor has run.
    fs::path spilled;
    {
        TCVXTemporaryStream t;
        EXPECT_EQ(t.MemoryLimit(), 1048576);
        // Fifteen blocks of 65536 bytes, then 65535 more, leave the stream one byte below the
        // limit of 1048576. The next byte reaches the limit exactly and still stays in memory; the
        // one after it forces the spill.
        for (std::size_t off = 0; off < 1048576 - 65536; off += 65536)
            ASSERT_EQ(t.Write(data.data() + off, 65536), 65536);
        ASSERT_EQ(t.Write(data.data() + 1048576 - 65536, 65535), 65535);
        EXPECT_TRUE(t.InMemory());
        ASSERT_EQ(t.Write(data.data() + 1048575, 1), 1);
        EXPECT_TRUE(t.InMemory());
        EXPECT_EQ(t.Size(), 1048576);
        ASSERT_EQ(t.Write(data.data() + 1048576, 1), 1);
        EXPECT_FALSE(t.InMemory());
        EXPECT_EQ(t.MemoryStream(), nullptr);
        ASSERT_NE(t.FileStream(), nullptr);
        spilled = t.FileName();
        EXPECT_EQ(spilled.parent_path(), folder);
        // rfind with start 0 can match only at the beginning, which makes it a prefix test.
        EXPECT_EQ(spilled.filename().string().rfind("CVX", 0), 0u) << spilled;
        EXPECT_EQ(spilled.extension(), ".tmp");
        ASSERT_EQ(::lstat(spilled.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The position carries over from memory to the file, so the caller can go on writing as if
        // nothing had happened.
        EXPECT_EQ(t.Position(), 1048577);
        t.Write(data.data() + 1048577, 4095);
        EXPECT_EQ(ReadAll(t), data);
    }
    EXPECT_FALSE(fs::exists(spilled));
}

TEST(CVXTemporaryStream, WithTempFilesDisabledHoldsEverythingInMemory) {
    TCVXTemporaryStream t(true);
    const auto chunk = CompressionPattern(1 << 20, 4);
    // Five times 1 MiB is well past the default limit of 1048576 bytes, which must not matter when
    // temporary files are disabled.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(t.Write(chunk.data(), 1 << 20), 1 << 20);
    EXPECT_TRUE(t.InMemory());
    EXPECT_EQ(t.Size(), 5 << 20);
    EXPECT_TRUE(t.FileName().empty());
}

TEST(MakeTemporaryFileName, CreatesDistinctPrivateFiles) {
    // Each call leaves an empty file behind under its name, as the loop confirms, so the first
    // name is already taken when the second is chosen.
    const fs::path a = MakeTemporaryFileName(), b = MakeTemporaryFileName();
    EXPECT_NE(a, b);
    for (const auto& p : {a, b}) {
        struct stat st {};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(p.filename().string().rfind("CVX", 0), 0u);
        EXPECT_EQ(p.parent_path(), rtl::PrivateTempFolder());
        // A temporary file stream made on the name takes it over and removes it.
        { TCVXFileStream f(p, cvxCreate, true); f.Write("x", 1); }
        EXPECT_FALSE(fs::exists(p));
    }
}

TEST(MakeTemporaryFileName, RefusesATemporaryFolderOthersCouldReach) {
    vktest::TTempDir root("vk-cvx-tmp");
    const char* old = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer returned by getenv. The
    // pointer itself is used later just to tell set from unset.
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", root.Path().c_str(), 1);
    // Asked for after TMPDIR has been redirected, so the chmod that follows loosens a folder of
    // this test and not the user's own.
    const fs::path folder = rtl::PrivateTempFolder();
    ::chmod(folder.c_str(), 0755);
    std::string msg;
    EXPECT_EQ(CodeOf([] { MakeTemporaryFileName(); }, &msg), 10104);
    EXPECT_NE(msg.find(folder.string()), std::string::npos) << msg;
    TCVXTemporaryStream t;
    // With a limit of 4, a single write of ten bytes must spill, and so meets the same refusal as
    // the direct call.
    t.SetMemoryLimit(4);
    EXPECT_EQ(CodeOf([&] { t.Write("0123456789", 10); }), 10104);
    EXPECT_TRUE(fs::is_empty(folder)) << "nothing is written into a folder that is not private";
    // The checks above are EXPECTs, so a failed one still reaches this restore and later tests see
    // the old environment.
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

TEST(CVXStream, SaveToFileThatCannotReplaceItsTargetRaises10104AndLeavesNoSibling) {
    vktest::TTempDir dir("vk-cvx");
    // A directory that is not empty cannot be replaced by a file, so the save gets as far as its
    // last step and fails there.
    fs::create_directories(dir.Path() / "taken" / "inside");
    TCVXMemoryStream m;
    m.Write("abc", 3);
    std::string msg;
    EXPECT_EQ(CodeOf([&] { m.SaveToFile(dir.Path() / "taken"); }, &msg), 10104);
    // The message must name the target the caller asked for, not an intermediate file.
    EXPECT_NE(msg.find((dir.Path() / "taken").string()), std::string::npos) << msg;
    EXPECT_TRUE(fs::is_directory(dir.Path() / "taken" / "inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
    EXPECT_EQ(CodeOf([&] { m.SaveToFile(dir.Path() / "missing" / "f"); }), 10104);
}
