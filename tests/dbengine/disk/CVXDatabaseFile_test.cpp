#include "dbengine/disk/CVXDatabaseFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "dbengine/disk/CVXSystemFile.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/disk/DiskTestSupport.h"

namespace {

using namespace dbengine;
using disktest::CodeOf;

// A file of the system holding Bytes, made through the engine's file and
// opened again for reading.
std::unique_ptr<ICVXFile> WrittenFile(const std::filesystem::path& Path, const std::vector<std::uint8_t>& Bytes) {
    {
        TCVXDatabaseFile create(SystemFileSystem());
        create.CreateAndOpenFile(Path);
        create.WriteBuffer(Bytes.data(), 1, static_cast<std::int64_t>(Bytes.size()), 0);
    }
    int error = 0;
    return SystemFileSystem().Open(Path, TCVXOpenMode::ReadOnly, error);
}

std::vector<std::uint8_t> WithHeadAt(std::size_t Offset, std::size_t Size) {
    std::vector<std::uint8_t> bytes(Size, 0x20);
    std::memcpy(bytes.data() + Offset, "CORVANEXDATABASE", 16);
    bytes[Offset + 16] = 76;
    bytes[Offset + 17] = 0;
    return bytes;
}

TEST(CVXDatabaseFile, SignatureSearchFindsTheHeadWhereverItLies) {
    TCVXMemoryFileSystem fs;
    TCVXDatabaseFile file(fs);
    const struct {
        std::size_t offset, size;
    } cases[] = {
        {0, 500},                      // the usual place
        {12345, 30000},                // after other content
        {9984 - 8 + 9984, 40000},      // starts 8 bytes before the end of a window
        {9983, 20000},                 // its header size lies past the window's end
        {9984, 20000},                 // starts a window
        {29000 - 18, 29000},           // the very end of the file
    };
    for (const auto& c : cases) {
        fs.SetContents("f", WithHeadAt(c.offset, c.size));
        file.OpenFile("f", amReadOnly, smShareDenyNone);
        std::int64_t found = -1;
        EXPECT_TRUE(file.FindSignature(found)) << c.offset;
        EXPECT_EQ(static_cast<std::int64_t>(c.offset), found);
        file.CloseFile();
    }
    // The magic alone, or followed by another size, is no head.
    auto bytes = WithHeadAt(5000, 20000);
    bytes[5016] = 77;
    fs.SetContents("f", bytes);
    file.OpenFile("f", amReadOnly, smShareDenyNone);
    std::int64_t found = -1;
    EXPECT_FALSE(file.FindSignature(found));
    file.CloseFile();
    bytes.resize(5016);
    fs.SetContents("f", bytes);
    file.OpenFile("f", amReadOnly, smShareDenyNone);
    EXPECT_FALSE(file.FindSignature(found));
}

TEST(CVXDatabaseFile, ReadPastTheEndIsShortAndKeepsTheTail) {
    TCVXMemoryFileSystem fs;
    fs.SetContents("f", std::vector<std::uint8_t>(100, 7));
    TCVXDatabaseFile file(fs);
    file.OpenFile("f", amReadWrite, smShareDenyNone);
    std::uint8_t buffer[40];
    std::memset(buffer, 0xEE, sizeof buffer);
    EXPECT_EQ(10, file.ReadBuffer(buffer, 10474, 40, 90));
    EXPECT_EQ(7, buffer[9]);
    EXPECT_EQ(0xEE, buffer[10]);
    // Positions past 4 GiB are 64-bit throughout.
    const std::int64_t far = (std::int64_t{5} << 30) + 3;
    const std::uint8_t mark[3] = {1, 2, 3};
    file.WriteBuffer(mark, 10475, 3, far);
    EXPECT_EQ(far + 3, file.GetSize());
    std::uint8_t back[3] = {};
    EXPECT_EQ(3, file.ReadBuffer(back, 10474, 3, far));
    EXPECT_EQ(0, std::memcmp(mark, back, 3));
}

// Every unit read through the read-ahead windows, in a scattered order, is
// what a plain read gives at that moment: before and after writes and size
// changes through the same object, at the short last unit and past the end;
// and a walk over many units makes far fewer reads of the file.
TEST(CVXDatabaseFile, ReadAheadWindowsServeWhatTheFileHoldsNow) {
    TCVXMemoryFileSystem memory;
    disktest::TFaultFileSystem fs(memory);
    constexpr std::int64_t Base = 37, Unit = 64;
    constexpr std::int64_t Units = 40 * TCVXDatabaseFile::ReadAheadUnits;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Base + Units * Unit - 20));  // the last unit is short
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
    memory.SetContents("f", bytes);
    TCVXDatabaseFile file(fs);
    file.OpenFile("f", amReadWrite, smShareDenyNone);
    file.SetReadAhead(Base, Unit);
    auto expect = [&](std::int64_t u, const char* when) {
        std::vector<std::uint8_t> got(Unit, 0xEE), want(Unit, 0xEE);
        const std::int64_t position = Base + u * Unit;
        const std::int64_t n = file.TryReadUnit(got.data(), Unit, position);
        ASSERT_EQ(file.TryReadBuffer(want.data(), Unit, position), n) << when << " unit " << u;
        ASSERT_EQ(want, got) << when << " unit " << u;
    };
    // A scattered walk over every unit and some past the end.
    const std::int64_t readsBefore = fs.Reads;
    for (std::int64_t k = 0; k < Units + 4; ++k) {
        const std::int64_t u = (k * 97) % (Units + 4);
        std::vector<std::uint8_t> got(Unit);
        const std::int64_t n = file.TryReadUnit(got.data(), Unit, Base + u * Unit);
        const std::int64_t wantN = std::clamp<std::int64_t>(static_cast<std::int64_t>(bytes.size()) - (Base + u * Unit), 0, Unit);
        ASSERT_EQ(wantN, n) << u;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, bytes.begin() + Base + u * Unit)) << u;
    }
    // Each window: its first units one by one, then the window (and the
    // units past the end, whose window is short or empty, one by one).
    EXPECT_LE(fs.Reads - readsBefore, (Units / TCVXDatabaseFile::ReadAheadUnits + 1) * (TCVXDatabaseFile::ReadAheadMisses + 1) + 4);
    // A write through the object is seen at once, in every unit it touches.
    std::vector<std::uint8_t> patch(Unit + 10, 0x5A);
    file.WriteBuffer(patch.data(), 1, static_cast<std::int64_t>(patch.size()), Base + 5 * Unit + 30);
    for (std::int64_t u : {4, 5, 6, 7}) expect(u, "after a write");
    for (std::int64_t k = 0; k < Units; k += 3) expect((k * 53) % Units, "walk after a write");
    // A cut and a growth of the file.
    file.SetSize(Base + 100 * Unit + 10);
    for (std::int64_t u : {99, 100, 101, 200}) expect(u, "after a cut");
    file.SetSize(Base + Units * Unit);
    for (std::int64_t u : {100, 101, 200}) expect(u, "after a growth");
    // Reads of another size or place are plain reads.
    std::vector<std::uint8_t> part(10), want(10);
    EXPECT_EQ(10, file.TryReadUnit(part.data(), 10, Base + 3 * Unit + 1));
    file.TryReadBuffer(want.data(), 10, Base + 3 * Unit + 1);
    EXPECT_EQ(want, part);
    // Closed and opened again, read-ahead is off until asked for.
    file.CloseFile();
    file.OpenFile("f", amReadWrite, smShareDenyNone);
    const std::int64_t plainBefore = fs.Reads;
    for (std::int64_t u = 0; u < Units; ++u) expect(u, "after reopening");
    EXPECT_EQ(2 * Units, fs.Reads - plainBefore);
}

// An opener that knows it reads several units of a window asks for it whole
// at the first; byte ranges of any size that lie in a window held are copied
// from it, the file's bytes as they are now (a write drops the windows),
// while ranges that cross a window's end, reach past the end of the file or
// lie in no window held are left to a read of the file.
TEST(CVXDatabaseFile, AWindowAskedForComesWholeAndServesPartsOfUnits) {
    TCVXMemoryFileSystem memory;
    disktest::TFaultFileSystem fs(memory);
    constexpr std::int64_t Base = 37, Unit = 64;
    constexpr std::int64_t Window = Unit * TCVXDatabaseFile::ReadAheadUnits;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Base + Window + 3 * Unit + 10));  // a short second window
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 29 + i / 5);
    memory.SetContents("f", bytes);
    TCVXDatabaseFile file(fs);
    file.OpenFile("f", amReadWrite, smShareDenyNone);
    std::vector<std::uint8_t> unit(Unit);
    // Read-ahead off: nothing is asked for, nothing is held.
    file.ReadWindowWholeAt(Base);
    EXPECT_FALSE(file.ReadHeldPart(unit.data(), 8, Base));
    file.SetReadAhead(Base, Unit);
    EXPECT_FALSE(file.ReadHeldPart(unit.data(), 8, Base + 2 * Unit));
    file.ReadWindowWholeAt(Base + 5 * Unit);  // any place in the window
    std::int64_t before = fs.Reads;
    ASSERT_EQ(Unit, file.TryReadUnit(unit.data(), Unit, Base + 2 * Unit));
    EXPECT_EQ(1, fs.Reads - before) << "the window, whole";
    EXPECT_TRUE(file.HoldsUnitAhead(Base + 9 * Unit));
    struct TRange {
        std::int64_t Position, Count;
        bool Held;
    };
    // Against the file as it is now (the memory file system's copy).
    auto check = [&](const TRange& r, const char* when) {
        const std::vector<std::uint8_t> now = memory.Contents("f");
        std::vector<std::uint8_t> got(static_cast<std::size_t>(r.Count), 0xEE);
        before = fs.Reads;
        ASSERT_EQ(r.Held, file.ReadHeldPart(got.data(), r.Count, r.Position))
            << when << " at " << r.Position << " count " << r.Count;
        EXPECT_EQ(0, fs.Reads - before);
        if (r.Held)
            EXPECT_TRUE(std::equal(got.begin(), got.end(), now.begin() + r.Position))
                << when << " at " << r.Position << " count " << r.Count;
        else
            EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](std::uint8_t b) { return b == 0xEE; }));
    };
    const TRange first[] = {
        {Base + 3 * Unit + 1, 49, true},         // a part of a unit
        {Base + 5 * Unit + 4, 4, true},          // a page's state
        {Base + 7 * Unit + 10, 3 * Unit, true},  // across units
        {Base, Window, true},                    // the whole window
        {Base + Window - 8, 8, true},            // its last bytes
        {Base + 4 * Unit, 0, true},              // nothing
        {Base + Window - 8, 16, false},          // across its end
        {Base - 10, 20, false},                  // before the base
        {Base + Window + 1, 20, false},          // a window not held
    };
    for (const TRange& r : first) check(r, "first window");
    // A write drops the window; so does a change of the window length.
    std::vector<std::uint8_t> patch(30, 0xA5);
    file.WriteBuffer(patch.data(), 1, static_cast<std::int64_t>(patch.size()), Base + 3 * Unit + 20);
    check({Base + 3 * Unit + 1, 49, false}, "after a write");
    ASSERT_EQ(Unit, file.TryReadUnit(unit.data(), Unit, Base + 3 * Unit));
    ASSERT_EQ(Unit, file.TryReadUnit(unit.data(), Unit, Base + 4 * Unit));
    check({Base + 3 * Unit + 1, 49, false}, "units read one by one after a write");
    // The short last window, read whole once its units were missed as usual.
    for (std::int64_t u = 0; u <= TCVXDatabaseFile::ReadAheadMisses; ++u)
        ASSERT_GT(file.TryReadUnit(unit.data(), Unit, Base + Window + u * Unit), 0);
    const TRange last[] = {
        {Base + Window + 3 * Unit + 2, 8, true},    // within the file's last bytes
        {Base + Window + 3 * Unit + 2, 20, false},  // past the end of the file
        {Base + Window + 5 * Unit, 10, false},      // wholly past it
    };
    for (const TRange& r : last) check(r, "last window");
    file.SetReadAheadMisses(0);
    check({Base + Window + 3 * Unit + 2, 8, false}, "another window length");
}

// How many units of a window are read one by one before the window is read
// whole: a walk over every unit, in a scattered order, reads each window once
// with none (no unit read twice), and such a walker's windows are the longer
// walking windows (a quarter of the reads); SetReadAhead gives back the usual
// count and window length.
TEST(CVXDatabaseFile, AWalkingReaderReadsEachWindowWholeAtItsFirstUnit) {
    TCVXMemoryFileSystem memory;
    disktest::TFaultFileSystem fs(memory);
    constexpr std::int64_t Base = 11, Unit = 32, Windows = 12;
    constexpr std::int64_t Units = Windows * TCVXDatabaseFile::ReadAheadUnits;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Base + Units * Unit));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
    memory.SetContents("f", bytes);
    TCVXDatabaseFile file(fs);
    file.OpenFile("f", amReadOnly, smShareDenyNone);
    const struct {
        std::int32_t misses;
        std::int64_t reads;  // of the file for the whole walk
    } cases[] = {{0, (Units + TCVXDatabaseFile::WalkingWindowUnits - 1) / TCVXDatabaseFile::WalkingWindowUnits},
                 {1, 2 * Windows},
                 {TCVXDatabaseFile::ReadAheadMisses, (TCVXDatabaseFile::ReadAheadMisses + 1) * Windows}};
    for (const auto& c : cases) {
        file.SetReadAhead(Base, Unit);  // drops the windows read so far
        file.SetReadAheadMisses(c.misses);
        const std::int64_t before = fs.Reads;
        for (std::int64_t k = 0; k < Units; ++k) {
            const std::int64_t u = (k * 37) % Units;
            std::vector<std::uint8_t> got(Unit);
            ASSERT_EQ(Unit, file.TryReadUnit(got.data(), Unit, Base + u * Unit)) << c.misses << " unit " << u;
            ASSERT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + Base + u * Unit)) << c.misses << " unit " << u;
        }
        EXPECT_EQ(c.reads, fs.Reads - before) << c.misses;
    }
    file.SetReadAhead(Base, Unit);
    EXPECT_EQ(TCVXDatabaseFile::ReadAheadMisses, file.ReadAheadMissesNow());
    EXPECT_EQ(TCVXDatabaseFile::ReadAheadUnits, file.WindowUnits());
    file.SetReadAheadMisses(-4);
    EXPECT_EQ(0, file.ReadAheadMissesNow());
    EXPECT_EQ(TCVXDatabaseFile::WalkingWindowUnits, file.WindowUnits());

    // Turned from walking to not walking and back with windows held: each
    // change of length drops them, and every unit still gives its bytes.
    for (const std::int32_t misses : {0, TCVXDatabaseFile::ReadAheadMisses, 0, 1}) {
        file.SetReadAheadMisses(misses);
        for (std::int64_t k = 0; k < Units; k += 5) {
            const std::int64_t u = (k * 53) % Units;
            std::vector<std::uint8_t> got(Unit);
            ASSERT_EQ(Unit, file.TryReadUnit(got.data(), Unit, Base + u * Unit)) << misses << " unit " << u;
            ASSERT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + Base + u * Unit)) << misses << " unit " << u;
            EXPECT_TRUE(file.HoldsUnitAhead(Base + u * Unit) || misses != 0) << misses << " unit " << u;
        }
    }
}

// A window read whole is named once, by the read that brought it in (not by
// the reads it serves afterwards, nor by a read of a window held already);
// a window forgotten is read again at its next unit, into the forgotten
// window's buffer, and a unit then still gives the file's bytes, also after
// a write and in the short window at the end of the file.
TEST(CVXDatabaseFile, AWindowJustReadIsNamedOnceAndAForgottenWindowIsReadAgain) {
    TCVXMemoryFileSystem memory;
    disktest::TFaultFileSystem fs(memory);
    constexpr std::int64_t Walk = TCVXDatabaseFile::WalkingWindowUnits;
    constexpr std::int64_t Base = 11, Unit = 32, Units = 3 * Walk + 5;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Base + Units * Unit));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 5 + i / 17);
    memory.SetContents("f", bytes);
    TCVXDatabaseFile file(fs);
    file.OpenFile("f", amReadWrite, smShareDenyNone);
    file.SetReadAhead(Base, Unit);
    file.SetReadAheadMisses(0);
    const std::int64_t windowBytes = Unit * Walk;
    const std::uint8_t* window = nullptr;
    std::int64_t position = -1, size = -1;
    auto read = [&](std::int64_t u) {
        std::vector<std::uint8_t> got(Unit);
        const std::int64_t n = file.TryReadUnit(got.data(), Unit, Base + u * Unit);
        EXPECT_EQ(Unit, n) << u;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + Base + u * Unit)) << u;
    };
    struct TStep {
        std::int64_t Unit;
        bool Forget;           // the unit's window is forgotten before the read
        std::int64_t Reads;    // of the file (a short read is followed by one that finds the end)
        std::int64_t Window;   // the window named after the read (-1: none)
    };
    const std::int64_t last = Units / Walk;
    const TStep steps[] = {
        {3, false, 1, 0},  {4, false, 0, -1}, {Walk + 1, false, 1, 1}, {3, false, 0, -1},
        {5, true, 1, 0},   {5, false, 0, -1}, {Units - 1, false, 2, last}, {Units - 2, false, 0, -1},
        {2, true, 1, 0},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Unit);
        if (step.Forget) file.ForgetWindowAt(Base + step.Unit * Unit);
        const std::int64_t before = fs.Reads;
        read(step.Unit);
        EXPECT_EQ(step.Reads, fs.Reads - before);
        const bool named = file.TakeWindowJustRead(window, position, size);
        ASSERT_EQ(step.Window >= 0, named);
        EXPECT_FALSE(file.TakeWindowJustRead(window, position, size)) << "named twice";
        if (!named) continue;
        EXPECT_EQ(Base + step.Window * windowBytes, position);
        EXPECT_EQ(std::min(windowBytes, static_cast<std::int64_t>(bytes.size()) - position), size);
        EXPECT_TRUE(std::equal(window, window + size, bytes.begin() + position));
    }
    // A write drops the windows: the bytes read afterwards are the new ones.
    std::vector<std::uint8_t> patch(Unit, 0xA5);
    file.WriteBuffer(patch.data(), 1, Unit, Base + 2 * Unit);
    std::copy(patch.begin(), patch.end(), bytes.begin() + Base + 2 * Unit);
    read(2);
    ASSERT_TRUE(file.TakeWindowJustRead(window, position, size));
    EXPECT_TRUE(std::equal(window, window + size, bytes.begin() + position));
    // Forgetting a window not held, or a place outside every window, is nothing.
    file.ForgetWindowAt(Base + (Walk + 40) * Unit);
    file.ForgetWindowAt(0);
    read(3);
    EXPECT_FALSE(file.TakeWindowJustRead(window, position, size));
}

TEST(CVXDatabaseFile, ByteLocksFollowTheProtocolsRules) {
    TCVXMemoryFileSystem fs;
    fs.SetContents("f", std::vector<std::uint8_t>(400));
    TCVXDatabaseFile a(fs), b(fs);
    a.OpenFile("f", amReadWrite, smShareDenyNone);
    b.OpenFile("f", amReadWrite, smShareDenyNone);
    EXPECT_TRUE(a.LockByte(1, 360));
    EXPECT_FALSE(a.LockByte(1, 360)) << "the same handle cannot lock a byte twice";
    EXPECT_FALSE(b.LockByte(1, 360)) << "another handle of the same process is excluded";
    EXPECT_TRUE(a.IsByteLocked(360));
    EXPECT_TRUE(b.IsByteLocked(360));
    EXPECT_FALSE(b.LockByte(1, 360)) << "asking did not release it";
    EXPECT_FALSE(b.UnlockByte(1, 360)) << "unlocking a byte not held fails";
    EXPECT_FALSE(a.IsByteLocked(361));
    EXPECT_TRUE(b.LockByte(1, 361)) << "a trial lock leaves nothing behind";
    // A range is all or nothing.
    EXPECT_FALSE(a.LockByte(3, 359));
    EXPECT_TRUE(b.UnlockByte(1, 361));
    EXPECT_FALSE(b.IsByteLocked(359));
    EXPECT_TRUE(a.IsRegionLocked(3, 359));
    EXPECT_TRUE(a.UnlockByte(1, 360));
    EXPECT_TRUE(b.LockByte(1, 360));
    a.CloseFile();
    b.CloseFile();
    a.OpenFile("f", amReadWrite, smShareDenyNone);
    EXPECT_TRUE(a.LockByte(1, 360)) << "closing released the other handle's locks";
}

// A folder opened for flushing: on the real file system it is the folder
// that held the file when it was opened (renamed, it still flushes); a folder
// that does not exist is refused with the system's error. The in-memory file
// system flushes by name each time.
TEST(CVXDatabaseFile, AFolderOpenedForFlushingKeepsFlushingIt) {
    vktest::TTempDir dir("cvxfolder");
    std::filesystem::create_directory(dir.Path() / "a");
    int error = 0;
    auto folder = SystemFileSystem().OpenFolder(dir.Path() / "a" / "db", error);
    ASSERT_NE(nullptr, folder) << error;
    EXPECT_TRUE(folder->Sync(error)) << error;
    std::filesystem::rename(dir.Path() / "a", dir.Path() / "b");
    EXPECT_TRUE(folder->Sync(error)) << error;
    folder.reset();
    error = 0;
    EXPECT_EQ(nullptr, SystemFileSystem().OpenFolder(dir.Path() / "a" / "db", error));
    EXPECT_EQ(ENOENT, error);

    TCVXMemoryFileSystem mem;
    auto byName = mem.OpenFolder("dir/db", error);
    ASSERT_NE(nullptr, byName);
    EXPECT_TRUE(byName->Sync(error));
    EXPECT_TRUE(byName->Sync(error));
    EXPECT_EQ(2, mem.FolderSyncCount("dir/db"));
}

// A range is taken in one step and let go as it was taken, on the real file
// system (one system lock for the range) and the in-memory one (byte by byte).
TEST(CVXDatabaseFile, RangeLocksAreTakenAndLetGoWhole) {
    vktest::TTempDir dir("cvxrange");
    TCVXMemoryFileSystem mem;
    mem.SetContents("f", std::vector<std::uint8_t>(400));
    {
        TCVXDatabaseFile create(SystemFileSystem());
        create.CreateAndOpenFile(dir.Path() / "f");
        create.WriteBuffer(std::vector<std::uint8_t>(400).data(), 1, 400, 0);
    }
    const struct {
        const char* Name;
        ICVXFileSystem& Fs;
        std::filesystem::path File;
    } systems[] = {{"memory", mem, "f"}, {"system", SystemFileSystem(), dir.Path() / "f"}};
    for (const auto& fs : systems) {
        SCOPED_TRACE(fs.Name);
        TCVXDatabaseFile a(fs.Fs), b(fs.Fs);
        a.OpenFile(fs.File, amReadWrite, smShareDenyNone);
        b.OpenFile(fs.File, amReadWrite, smShareDenyNone);
        ASSERT_TRUE(a.LockByte(100, 200));
        EXPECT_EQ(100u, a.HeldLockCount());
        for (std::int64_t at : {200, 250, 299}) EXPECT_FALSE(b.LockByte(1, at)) << "byte " << at;
        EXPECT_TRUE(b.LockByte(1, 300)) << "the byte after the range";
        EXPECT_TRUE(b.UnlockByte(1, 300));
        EXPECT_FALSE(a.LockByte(10, 290)) << "overlaps a range this handle holds";
        EXPECT_TRUE(a.IsRegionLocked(3, 298)) << "own bytes read as locked";
        EXPECT_TRUE(b.IsRegionLocked(60, 150));
        EXPECT_FALSE(b.IsRegionLocked(50, 300));
        // A part of the range is not let go: the rest would be free meanwhile.
        EXPECT_FALSE(a.UnlockByte(1, 250));
        EXPECT_FALSE(a.UnlockByte(50, 200));
        EXPECT_FALSE(b.LockByte(1, 250)) << "still held after the refused partial unlock";
        EXPECT_EQ(100u, a.HeldLockCount());
        EXPECT_FALSE(b.UnlockByte(100, 200)) << "another handle's range";
        EXPECT_TRUE(a.UnlockByte(100, 200));
        EXPECT_EQ(0u, a.HeldLockCount());
        EXPECT_FALSE(a.UnlockByte(100, 200));
        // Refused as a whole when one byte is taken; nothing stays held.
        ASSERT_TRUE(b.LockByte(1, 260));
        EXPECT_FALSE(a.LockByte(100, 200));
        EXPECT_EQ(0u, a.HeldLockCount());
        EXPECT_TRUE(b.LockByte(1, 200)) << "the refused range left its first byte free";
        EXPECT_TRUE(b.UnlockByte(1, 200));
        EXPECT_TRUE(b.UnlockByte(1, 260));
        EXPECT_TRUE(b.LockByte(100, 200));
        EXPECT_TRUE(b.UnlockByte(100, 200));
    }
}

// A write of pieces lays them end to end, as one write of their bytes would,
// on the real file system (a gathered system call, more pieces than one call
// takes, empty ones among them) and the in-memory one; it grows the file,
// drops what was read ahead, and a handle open for reading only refuses it.
TEST(CVXDatabaseFile, WrittenPiecesLieEndToEnd) {
    vktest::TTempDir dir("cvxpieces");
    TCVXMemoryFileSystem mem;
    mem.SetContents("f", std::vector<std::uint8_t>(8192, 0x11));
    {
        TCVXDatabaseFile create(SystemFileSystem());
        create.CreateAndOpenFile(dir.Path() / "f");
        create.WriteBuffer(std::vector<std::uint8_t>(8192, 0x11).data(), 1, 8192, 0);
    }
    const struct {
        const char* Name;
        ICVXFileSystem& Fs;
        std::filesystem::path File;
    } systems[] = {{"memory", mem, "f"}, {"system", SystemFileSystem(), dir.Path() / "f"}};
    // 1,500 pieces of 0 to 12 bytes, each filled with its own number.
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<TCVXWritePiece> pieces;
    std::vector<std::uint8_t> joined;
    for (int i = 0; i < 1500; ++i) {
        bytes.emplace_back(static_cast<std::size_t>(i * 7 % 13), static_cast<std::uint8_t>(i));
        joined.insert(joined.end(), bytes.back().begin(), bytes.back().end());
    }
    for (const auto& b : bytes) pieces.push_back({b.data(), static_cast<std::int64_t>(b.size())});
    const std::int64_t at = 8192 - 100;  // past the end but for 100 bytes
    for (const auto& fs : systems) {
        SCOPED_TRACE(fs.Name);
        TCVXDatabaseFile f(fs.Fs);
        f.OpenFile(fs.File, amReadWrite, smShareDenyNone);
        f.SetReadAhead(0, 512);
        std::vector<std::uint8_t> unit(512);
        for (int k = 0; k < 5; ++k) f.TryReadUnit(unit.data(), 512, 7680);  // the last window read whole
        f.WritePieces(pieces.data(), pieces.size(), 30404, at);
        ASSERT_EQ(at + static_cast<std::int64_t>(joined.size()), f.GetSize());
        std::vector<std::uint8_t> got(joined.size() + 100);
        const auto count = static_cast<std::int64_t>(got.size());
        ASSERT_EQ(count, f.TryReadBuffer(got.data(), count, at - 100));
        EXPECT_EQ(std::vector<std::uint8_t>(100, 0x11), std::vector<std::uint8_t>(got.begin(), got.begin() + 100));
        EXPECT_TRUE(std::equal(joined.begin(), joined.end(), got.begin() + 100));
        ASSERT_EQ(512, f.TryReadUnit(unit.data(), 512, 7680));
        EXPECT_TRUE(std::equal(unit.begin() + 412, unit.end(), joined.begin())) << "a window outlived the write";
        f.CloseFile();
        TCVXDatabaseFile reader(fs.Fs);
        reader.OpenFile(fs.File, amReadOnly, smShareDenyNone);
        EXPECT_EQ(30404, CodeOf([&] { reader.WritePieces(pieces.data(), pieces.size(), 30404, 0); }));
    }
}

// Units read ahead in one request: each is served once from memory with the
// file's bytes (no read of the file), a unit asked for again is read from the
// file, units at no unit's place, held in a window or past the known end are
// passed over, and any write drops them so that the next read gives the new
// bytes. Over the real file system too, where the pieces go to the system
// in batches (more of them than one batch holds, some past the end).
TEST(CVXDatabaseFile, UnitsReadAheadAreServedOnceAndAWriteDropsThem) {
    TCVXMemoryFileSystem memory;
    disktest::TFaultFileSystem fs(memory);
    constexpr std::int64_t Base = 19, Unit = 64, Units = 20 * TCVXDatabaseFile::ReadAheadUnits;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Base + Units * Unit));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 11 + i / 29);
    memory.SetContents("f", bytes);
    TCVXDatabaseFile file(fs);
    file.OpenFile("f", amReadWrite, smShareDenyNone);
    auto at = [&](std::int64_t u) { return Base + u * Unit; };
    const std::int64_t scattered[] = {at(3), at(90), at(41), at(3), at(7) + 1, at(150), at(12)};
    // Read-ahead off: nothing is held.
    EXPECT_EQ(0u, file.ReadUnitsAhead(scattered, std::size(scattered)));
    file.SetReadAhead(Base, Unit);
    EXPECT_TRUE(file.ReadsUnitsAhead());
    const std::uint64_t requests = TCVXDatabaseFile::ReadRequests;
    std::int64_t before = fs.Reads;
    ASSERT_EQ(5u, file.ReadUnitsAhead(scattered, std::size(scattered)));
    EXPECT_EQ(1u, TCVXDatabaseFile::ReadRequests - requests);
    EXPECT_EQ(5, fs.Reads - before) << "the fake file reads the pieces one by one";
    const struct {
        std::int64_t Unit;
        std::int64_t Reads;  // of the file by its TryReadUnit
    } takes[] = {{90, 0}, {3, 0}, {150, 0}, {3, 1}, {41, 0}, {12, 0}, {12, 1}, {7, 1}};
    for (const auto& take : takes) {
        SCOPED_TRACE(take.Unit);
        EXPECT_EQ(take.Reads == 0, file.HoldsUnitAhead(at(take.Unit)));
        before = fs.Reads;
        std::vector<std::uint8_t> got(Unit);
        ASSERT_EQ(Unit, file.TryReadUnit(got.data(), Unit, at(take.Unit)));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + at(take.Unit)));
        EXPECT_EQ(take.Reads, fs.Reads - before);
    }
    // A write drops what is held; the next batch drops what the last left.
    const std::int64_t again[] = {at(20), at(21), at(22)};
    ASSERT_EQ(3u, file.ReadUnitsAhead(again, 3));
    std::vector<std::uint8_t> patch(Unit, 0xC3);
    file.WriteBuffer(patch.data(), 1, Unit, at(21));
    EXPECT_FALSE(file.HoldsUnitAhead(at(20)));
    std::vector<std::uint8_t> got(Unit);
    ASSERT_EQ(Unit, file.TryReadUnit(got.data(), Unit, at(21)));
    EXPECT_EQ(patch, got);
    ASSERT_EQ(2u, file.ReadUnitsAhead(again, 2));
    ASSERT_EQ(1u, file.ReadUnitsAhead(again + 2, 1));
    EXPECT_FALSE(file.HoldsUnitAhead(at(20)));
    // A batch that wants again units the last one still holds keeps them
    // unread, where they are, and reads only the others into the places
    // left: a walk asks for its next units while the one it stands on is
    // held, not yet taken.
    {
        const std::int64_t first[] = {at(30), at(31), at(32), at(33)};
        ASSERT_EQ(4u, file.ReadUnitsAhead(first, 4));
        std::vector<std::uint8_t> taken(Unit);
        ASSERT_EQ(Unit, file.TryReadUnit(taken.data(), Unit, at(30)));
        const std::int64_t next[] = {at(32), at(60), at(61), at(31), at(62)};
        before = fs.Reads;
        ASSERT_EQ(5u, file.ReadUnitsAhead(next, std::size(next)));
        EXPECT_EQ(3, fs.Reads - before) << "held units were read again";
        EXPECT_FALSE(file.HoldsUnitAhead(at(33)));
        for (std::int64_t u : {31, 32, 60, 61, 62}) {
            SCOPED_TRACE(u);
            before = fs.Reads;
            ASSERT_EQ(Unit, file.TryReadUnit(taken.data(), Unit, at(u)));
            EXPECT_TRUE(std::equal(taken.begin(), taken.end(), bytes.begin() + at(u)));
            EXPECT_EQ(0, fs.Reads - before);
        }
        // Kept units count against the batch's room.
        std::vector<std::int64_t> many;
        for (std::int64_t u = 100; u < 100 + 2 * static_cast<std::int64_t>(TCVXDatabaseFile::MaxUnitsAhead); ++u)
            many.push_back(at(u));
        ASSERT_EQ(TCVXDatabaseFile::MaxUnitsAhead, file.ReadUnitsAhead(many.data(), many.size()));
        std::vector<std::int64_t> shifted(many.begin() + 3, many.end());
        before = fs.Reads;
        ASSERT_EQ(TCVXDatabaseFile::MaxUnitsAhead, file.ReadUnitsAhead(shifted.data(), shifted.size()));
        EXPECT_EQ(3, fs.Reads - before);
        for (std::int64_t u = 103; u < 103 + static_cast<std::int64_t>(TCVXDatabaseFile::MaxUnitsAhead); ++u) {
            SCOPED_TRACE(u);
            ASSERT_EQ(Unit, file.TryReadUnit(taken.data(), Unit, at(u)));
            EXPECT_TRUE(std::equal(taken.begin(), taken.end(), bytes.begin() + at(u)));
        }
    }
    // A walking reader takes whole windows: nothing is read ahead then.
    file.SetReadAheadMisses(0);
    EXPECT_FALSE(file.ReadsUnitsAhead());

    // The real file: 100 pieces (more than a batch), some past the end, in
    // no order, against a plain read of each.
    vktest::TTempDir dir("cvxahead");
    auto handle = WrittenFile(dir.Path() / "f", bytes);
    ASSERT_TRUE(handle);
    std::vector<std::vector<std::uint8_t>> buffers(100, std::vector<std::uint8_t>(Unit, 0xEE));
    std::vector<TCVXReadPiece> pieces;
    for (std::size_t i = 0; i < buffers.size(); ++i)
        pieces.push_back({buffers[i].data(), Unit, at(static_cast<std::int64_t>(i * 37 % (Units + 6)))});
    pieces[5].Position = at(Units - 1) + 10;  // short: the end of the file
    handle->ReadPiecesAt(pieces.data(), pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<std::uint8_t> want(Unit, 0xEE);
        EXPECT_EQ(handle->ReadAt(want.data(), Unit, pieces[i].Position), pieces[i].Done);
        EXPECT_EQ(want, buffers[i]);
    }
}

// Batch after batch of scattered reads of a real file (many more answers
// than the system's answer ring holds, so it wraps round several times),
// batches of every size up to past the system's batch, some pieces short at
// the end of the file or wholly past it: every piece gets the file's bytes
// and the count a plain read gives. The file lies in the system's cache, so
// its reads are answered while they are handed over: a batch then waits for
// no answer with a call of its own.
TEST(CVXDatabaseFile, BatchesInARowGiveEachPieceTheFilesBytes) {
    constexpr std::int64_t Unit = 512, Units = 300;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Units * Unit + 100));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    vktest::TTempDir dir("cvxbatches");
    auto handle = WrittenFile(dir.Path() / "f", bytes);
    ASSERT_TRUE(handle);
    const std::uint64_t waits = SystemBatchWaits();
    std::uint64_t batches = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const std::size_t count = 2 + static_cast<std::size_t>(round * 13 % 90);
        std::vector<std::vector<std::uint8_t>> buffers(count, std::vector<std::uint8_t>(Unit, 0xEE));
        std::vector<TCVXReadPiece> pieces;
        for (std::size_t i = 0; i < count; ++i) {
            const auto u = static_cast<std::int64_t>((i * 37 + static_cast<std::size_t>(round) * 101) % (Units + 3));
            pieces.push_back({buffers[i].data(), Unit, u * Unit + (i % 5 == 0 ? 17 : 0)});
        }
        handle->ReadPiecesAt(pieces.data(), pieces.size());
        batches += (count + 63) / 64;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            SCOPED_TRACE(i);
            std::vector<std::uint8_t> want(Unit, 0xEE);
            ASSERT_EQ(handle->ReadAt(want.data(), Unit, pieces[i].Position), pieces[i].Done);
            ASSERT_EQ(want, buffers[i]);
        }
    }
    EXPECT_LT(SystemBatchWaits() - waits, batches / 2);
}

// A batch that names again units the batch before it holds and nobody took
// yet (a walk's next batch starts at the record it stands on) keeps them
// without reading the file for them, with the file's bytes; units taken
// since, or never held, are read; units of the last batch it does not name
// are passed by; and a write in between drops them all, so the next batch
// reads the new bytes.
TEST(CVXDatabaseFile, ABatchKeepsTheUnitsTheLastBatchHeldInsteadOfReadingThemAgain) {
    TCVXMemoryFileSystem memory;
    disktest::TFaultFileSystem fs(memory);
    constexpr std::int64_t Base = 7, Unit = 64, Units = 200;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Base + Units * Unit));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + i / 31);
    memory.SetContents("f", bytes);
    TCVXDatabaseFile file(fs);
    file.OpenFile("f", amReadWrite, smShareDenyNone);
    file.SetReadAhead(Base, Unit);
    auto at = [&](std::int64_t u) { return Base + u * Unit; };
    auto take = [&](std::int64_t u) {
        std::vector<std::uint8_t> got(Unit);
        EXPECT_EQ(Unit, file.TryReadUnit(got.data(), Unit, at(u)));
        return got;
    };
    auto stored = [&](std::int64_t u) {
        return std::vector<std::uint8_t>(bytes.begin() + at(u), bytes.begin() + at(u) + Unit);
    };
    const std::int64_t first[] = {at(40), at(17), at(120), at(3), at(88)};
    ASSERT_EQ(5u, file.ReadUnitsAhead(first, std::size(first)));
    EXPECT_EQ(stored(17), take(17));
    const struct {
        std::vector<std::int64_t> Units;
        std::int64_t Reads;   // pieces read from the file by the batch
        std::size_t Held;     // what it holds afterwards
    } batches[] = {
        // 40 and 88 held and not taken: kept; 17 was taken, 5 never held.
        {{40, 17, 5, 88}, 2, 4},
        // 120 and 3 were passed by at the last batch: read again.
        {{120, 88, 3}, 2, 3},
        // Held already, named twice: read once at most.
        {{3, 3, 120, 88, 99}, 1, 4},
    };
    for (const auto& b : batches) {
        std::vector<std::int64_t> positions;
        for (std::int64_t u : b.Units) positions.push_back(at(u));
        const std::int64_t before = fs.Reads;
        ASSERT_EQ(b.Held, file.ReadUnitsAhead(positions.data(), positions.size()));
        EXPECT_EQ(b.Reads, fs.Reads - before);
    }
    for (std::int64_t u : {3, 120, 88, 99}) {
        SCOPED_TRACE(u);
        ASSERT_TRUE(file.HoldsUnitAhead(at(u)));
        const std::int64_t before = fs.Reads;
        EXPECT_EQ(stored(u), take(u));
        EXPECT_EQ(0, fs.Reads - before);
    }
    // A write drops the held units: a batch after it reads the new bytes.
    const std::int64_t last[] = {at(60), at(61)};
    ASSERT_EQ(2u, file.ReadUnitsAhead(last, 2));
    std::vector<std::uint8_t> patch(Unit, 0x5A);
    file.WriteBuffer(patch.data(), 1, Unit, at(61));
    const std::int64_t before = fs.Reads;
    ASSERT_EQ(2u, file.ReadUnitsAhead(last, 2));
    EXPECT_EQ(2, fs.Reads - before);
    EXPECT_EQ(stored(60), take(60));
    EXPECT_EQ(patch, take(61));
}

// A 400-byte file opened for writing through the fault-injecting file system.
class CVXFaultyFile : public ::testing::Test {
protected:
    CVXFaultyFile() {
        mem.SetContents("f", std::vector<std::uint8_t>(400));
        file.OpenFile("f", amReadWrite, smShareDenyNone);
    }
    TCVXMemoryFileSystem mem;
    disktest::TFaultFileSystem fs{mem};
    disktest::TCountingSleeper sleeper;
    TCVXDatabaseFile file{fs, sleeper};
};

TEST_F(CVXFaultyFile, AFailingLockIsNeverGranted) {
    fs.FailLocks = true;
    EXPECT_FALSE(file.LockByte(1, 360));
    EXPECT_FALSE(file.LockByte(1, 360));
    EXPECT_FALSE(file.UnlockByte(1, 360));
    EXPECT_TRUE(file.IsByteLocked(360));
    fs.FailLocks = false;
    EXPECT_TRUE(file.LockByte(1, 360));
}

TEST_F(CVXFaultyFile, ReopenRetriesButNeverDropsHeldLocks) {
    ASSERT_TRUE(file.LockByte(1, 376));
    fs.FailGetSize = true;
    EXPECT_FALSE(file.ReopenDatabaseFile());
    EXPECT_EQ(30371, CodeOf([&] { file.GetSize(); }));
    EXPECT_EQ(1u, file.HeldLockCount());
    EXPECT_TRUE(file.UnlockByte(1, 376));
    // Without locks the handle is reopened: 3 attempts, 1000 ms apart.
    fs.FailOpen = true;
    EXPECT_FALSE(file.ReopenDatabaseFile());
    EXPECT_EQ(2, sleeper.Calls);
    EXPECT_EQ(2000, sleeper.Total);
    fs.FailOpen = false;
    fs.FailGetSize = false;
    EXPECT_TRUE(file.ReopenDatabaseFile());
    EXPECT_EQ(400, file.GetSize());
}

// While read-ahead is on (no other handle writes the file), the size is
// asked of the file system once and then follows this object's writes and
// size changes; a write that fails, or read-ahead turned off, makes it be
// asked again, and so does an empty write (file systems differ on whether
// it reaches past the end). Each step's answer is the file's true size.
TEST_F(CVXFaultyFile, WhileAloneTheSizeFollowsTheWritesWithoutAskingTheFileSystem) {
    struct TStep {
        const char* What;
        std::function<void()> Do;
        bool Asks;  // whether the GetSize after it reaches the file system
    };
    const std::uint8_t bytes[64] = {};
    const std::vector<TStep> steps = {
        {"first look", [] {}, true},
        {"write inside", [&] { file.WriteBuffer(bytes, 1, 64, 100); }, false},
        {"write across the end", [&] { file.WriteBuffer(bytes, 1, 64, 380); }, false},
        {"write past the end", [&] { file.WriteBuffer(bytes, 1, 10, 1000); }, false},
        {"empty write past the end", [&] { file.WriteBuffer(bytes, 1, 0, 5000); }, true},
        {"cut", [&] { file.SetSize(300); }, false},
        {"grow", [&] { file.SetSize(4096); }, false},
        {"failed write", [&] {
             // A byte held keeps the handle from being reopened for a retry.
             ASSERT_TRUE(file.LockByte(1, 10));
             fs.FailAt = fs.Writes + 1;
             fs.FailGetSize = true;
             EXPECT_NE(0, CodeOf([&] { file.WriteBuffer(bytes, 1, 64, 8000); }));
             fs.FailGetSize = false;
             EXPECT_TRUE(file.UnlockByte(1, 10));
         }, true},
        {"after it", [] {}, false},
        {"read-ahead off", [&] { file.SetReadAhead(0, 0); }, true},
        {"again, off", [] {}, true},
    };
    file.SetReadAhead(0, 100);
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.What);
        step.Do();
        const std::int64_t calls = fs.SizeCalls;
        EXPECT_EQ(static_cast<std::int64_t>(mem.Contents("f").size()), file.GetSize());
        EXPECT_EQ(step.Asks ? 1 : 0, fs.SizeCalls - calls);
    }
}

TEST(CVXDatabaseFile, OperationsCheckTheOpenState) {
    TCVXMemoryFileSystem fs;
    TCVXDatabaseFile file(fs);
    std::string message;
    EXPECT_EQ(30376, CodeOf([&] { file.GetSize(); }, &message));
    EXPECT_NE(std::string::npos, message.find("(GetSize) on a closed file"));
    EXPECT_EQ(30374, CodeOf([&] { file.CreateAndOpenFile(""); }));
    EXPECT_EQ(30364, CodeOf([&] { file.OpenFile("missing", amReadOnly, smShareDenyNone); }));
    file.CreateAndOpenFile("f");
    EXPECT_EQ(30377, CodeOf([&] { file.DeleteFile(); }));
    EXPECT_EQ(30377, CodeOf([&] { file.OpenFile("f", amReadOnly, smShareDenyNone); }));
    file.CloseFile();
    fs.SetReadOnly("f", true);
    EXPECT_EQ(30361, CodeOf([&] { file.CreateAndOpenFile("f"); }));
    fs.SetReadOnly("f", false);
    file.OpenFile("f", amReadOnly, smShareDenyNone);
    const std::uint8_t b = 1;
    EXPECT_EQ(10475, CodeOf([&] { file.WriteBuffer(&b, 10475, 1, 0); }));
    file.CloseFile();
    file.DeleteFile();
    EXPECT_FALSE(fs.Exists("f"));
}

// Share modes hold between handles of one process too, and a file somebody
// has open is never replaced under them.
TEST(CVXDatabaseFile, ShareModesExcludeOtherHandlesAndProtectAnOpenFileFromReplacement) {
    TCVXMemoryFileSystem fs;
    fs.SetContents("f", std::vector<std::uint8_t>(400, 9));
    TCVXDatabaseFile a(fs), b(fs), c(fs);
    a.OpenFile("f", amReadWrite, smShareDenyNone);
    b.OpenFile("f", amReadWrite, smShareDenyNone);
    std::string message;
    EXPECT_EQ(30364, CodeOf([&] { c.OpenFile("f", amReadWrite, smExclusive); }, &message));
    EXPECT_NE(std::string::npos, message.find("Cannot open file:'f'")) << message;
    EXPECT_FALSE(c.IsOpened());
    EXPECT_EQ(30361, CodeOf([&] { c.CreateAndOpenFile("f"); }));
    EXPECT_EQ(400u, fs.Contents("f").size()) << "the open file was replaced";
    a.CloseFile();
    b.CloseFile();
    c.OpenFile("f", amReadWrite, smExclusive);
    EXPECT_EQ(30364, CodeOf([&] { a.OpenFile("f", amReadOnly, smShareDenyNone); }));
    c.CloseFile();
    c.CreateAndOpenFile("f");
    EXPECT_EQ(30364, CodeOf([&] { a.OpenFile("f", amReadWrite, smShareDenyNone); })) << "a new file is exclusive";
    c.CloseFile();
    a.OpenFile("f", amReadWrite, smShareDenyNone);
}

}  // namespace
