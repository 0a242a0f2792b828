#include "dbengine/disk/CVXDiskPageManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <algorithm>
#include <map>
#include <set>

#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/storage/CVXCompression.h"
#include "tests/dbengine/disk/DiskTestSupport.h"

namespace {

using namespace dbengine;
using disktest::CodeOf;

// Writes Mark into a new page of the given type in the system session.
std::int32_t AddMarked(TCVXDiskPageManager& M, std::uint16_t Type, std::uint8_t Mark, bool Encrypt = true) {
    TCVXPage* p = M.AddPage(SystemSessionID, Type);
    p->SetEncryptionEnabled(Encrypt);
    std::memset(p->PageData(), Mark, static_cast<std::size_t>(p->PageDataSize()));
    const std::int32_t no = p->PageNo();
    M.PutPage(p);
    return no;
}

void Open(TCVXDiskPageManager& M, const char* Name, const std::string& Password = "", bool ReadOnly = false) {
    bool readOnly = ReadOnly, repair = false, multiUser = false;
    M.OpenDatabase(Name, TCVXPassword(Password, craRijndael_128), readOnly, repair, false, multiUser);
}

// Opening looks at whether the file may be written with the handle it goes
// on with: a writable file is opened once and written through; a read-only
// one is opened read-only; a share conflict still refuses the open rather
// than falling back to reading.
TEST(CVXDiskPageManager, ADatabaseFileIsOpenedOnceWritableOrReadOnly) {
    TCVXMemoryFileSystem fs;
    {
        TCVXDiskPageManager m(fs);
        m.CreateAndOpenDatabase("db", TCVXPassword());
        AddMarked(m, ptFileSystemDirectory, 0);
        m.ApplyChanges(SystemSessionID);
    }
    {
        const int before = fs.OpenCount("db");
        TCVXDiskPageManager m(fs);
        bool readOnly = false, repair = false, multiUser = false;
        m.OpenDatabase("db", TCVXPassword(), readOnly, repair, false, multiUser);
        EXPECT_EQ(fs.OpenCount("db") - before, 1);
        EXPECT_FALSE(readOnly);
        AddMarked(m, ptFileSystemDirectory, 7);
        m.ApplyChanges(SystemSessionID);
        // Another manager asking for the file alone is refused while it is open.
        TCVXDiskPageManager alone(fs);
        bool aloneReadOnly = false;
        EXPECT_EQ(30364, CodeOf([&] { alone.OpenDatabase("db", TCVXPassword(), aloneReadOnly, repair, true, multiUser); }));
        EXPECT_FALSE(alone.IsOpened());
    }
    {
        // A missing file is refused by the open, not taken for a read-only one.
        TCVXDiskPageManager m(fs);
        bool readOnly = false, repair = false, multiUser = true;
        EXPECT_EQ(30364, CodeOf([&] { m.OpenDatabase("none", TCVXPassword(), readOnly, repair, false, multiUser); }));
        EXPECT_FALSE(readOnly);
        EXPECT_FALSE(m.IsOpened());
    }
    fs.SetReadOnly("db", true);
    {
        const int before = fs.OpenCount("db");
        TCVXDiskPageManager m(fs);
        bool readOnly = false, repair = false, multiUser = true;
        m.OpenDatabase("db", TCVXPassword(), readOnly, repair, false, multiUser);
        EXPECT_EQ(fs.OpenCount("db") - before, 1);
        EXPECT_TRUE(readOnly);
        EXPECT_FALSE(multiUser);
    }
}

TEST(CVXDiskPageManager, AFreshDatabaseHasTheHeadAndPagesOfTheFormat) {
    TCVXMemoryFileSystem fs;
    {
        TCVXDiskPageManager m(fs);
        m.CreateAndOpenDatabase("db", TCVXPassword());
        EXPECT_EQ(2, AddMarked(m, ptFileSystemDirectory, 0));
        EXPECT_EQ(3, AddMarked(m, ptActiveSessionList, 0));
        EXPECT_EQ(4, AddMarked(m, ptTableList, 0));
        m.ApplyChanges(SystemSessionID);
    }
    const auto b = fs.Contents("db");
    ASSERT_EQ(380u + 6 * 4096, b.size());
    const TCVXDBHeader h = DecodeDBHeader(b.data());
    EXPECT_TRUE(h.HasMagic());
    EXPECT_EQ(76, h.HeaderSize);
    EXPECT_EQ(7.4, h.Version);
    EXPECT_EQ(4096, h.PageSize);
    EXPECT_EQ(8, h.PageCountInExtent);
    EXPECT_EQ(6, h.TotalPageCount);
    EXPECT_EQ(4, h.LastUsedPageNo);
    EXPECT_EQ(1, h.State);
    EXPECT_EQ(2, h.WriteChangesState);
    EXPECT_EQ(0, h.Encrypted);
    EXPECT_EQ(0x18, b[76]);
    EXPECT_EQ(0x01, b[77]);
    for (int i = 78; i < 356; ++i) ASSERT_EQ(0, b[i]) << i;
    EXPECT_EQ(20, b[356]);
    for (int i = 357; i < 380; ++i) ASSERT_EQ(0, b[i]) << i;
    const std::uint16_t types[] = {3, 2, 4, 5, 6};
    for (int p = 0; p < 5; ++p) {
        const std::uint8_t* page = b.data() + 380 + p * 4096;
        EXPECT_EQ(0, std::memcmp(page, "CVXP", 4)) << p;
        EXPECT_EQ(types[p], PageHeaderType(page)) << p;
    }
    EXPECT_EQ(0x1F, b[380 + 40]);
    EXPECT_EQ(0x01, b[380 + 4096 + 40]);
    for (std::size_t i = 380 + 5 * 4096; i < b.size(); ++i) ASSERT_EQ(0, b[i]) << "page 5 is free";
    const auto report = CheckDatabaseFile(fs, "db", {"", {2, 3, 4}});
    EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors[0]);
}

TEST(CVXDiskPageManager, PasswordIsCheckedBeforeAnyPageIsRead) {
    TCVXMemoryFileSystem mem;
    {
        TCVXDiskPageManager m(mem);
        m.CreateAndOpenDatabase("db", TCVXPassword("secret", craRijndael_256));
        AddMarked(m, ptFileSystemDirectory, 0x41);
        AddMarked(m, ptActiveSessionList, 0x42, false);
        AddMarked(m, ptTableList, 0x43);
        m.ApplyChanges(SystemSessionID);
    }
    disktest::TFaultFileSystem fs(mem);
    TCVXDiskPageManager wrong(fs);
    std::string message;
    EXPECT_EQ(30445, CodeOf([&] { Open(wrong, "db", "Secret"); }, &message));
    EXPECT_EQ("Cannot open database - incorrect password - Native error: 30445", message);
    EXPECT_LE(fs.MaxReadEnd, 380) << "nothing past the head was read";
    EXPECT_FALSE(wrong.IsOpened());

    TCVXDiskPageManager right(mem);
    Open(right, "db", "secret");
    EXPECT_EQ(craRijndael_256, right.Password().CryptoAlgorithm);
    for (std::int32_t no : {2, 3, 4}) {
        TCVXPage* p = right.GetPage(0, no, 255);
        EXPECT_EQ(0x3F + no, p->PageData()[100]);
        right.PutPage(p);
    }
    const auto b = mem.Contents("db");
    auto page = [&](int no) { return b.data() + 380 + no * 4096; };
    // Pages 2 and 4 are stored encrypted with the CRC-32 of their plain data;
    // the maps and the sessions page are plain.
    for (int no : {2, 4}) {
        const TCVXDiskPageHeader h = DecodePageHeader(page(no));
        EXPECT_EQ(craRijndael_256, h.Cipherype);
        std::vector<std::uint8_t> data(page(no) + 40, page(no) + 4096);
        EXPECT_NE(0x3F + no, data[100]);
        ASSERT_TRUE(DecryptPageData(craRijndael_256, data.data(), 4056, "secret"));
        EXPECT_EQ(std::vector<std::uint8_t>(4056, static_cast<std::uint8_t>(0x3F + no)), data);
        EXPECT_EQ(CalcCRC32(0, data.data(), 4056), h.CRC32);
    }
    EXPECT_EQ(0x42, page(3)[100]);
    EXPECT_EQ(0x07 | 0x18, page(0)[40]);
    EXPECT_TRUE(CheckDatabaseFile(mem, "db", {"secret", {2, 3, 4}}).Clean());
    EXPECT_FALSE(CheckDatabaseFile(mem, "db", {"wrong", {}}).Clean());
    // A database without a password ignores the one given.
    TCVXDiskPageManager plain(mem);
    plain.CreateAndOpenDatabase("plain", TCVXPassword());
    plain.CloseDatabase();
    Open(plain, "plain", "anything");
    EXPECT_FALSE(plain.Encrypted());
}

// The password check block and the first States of new pages are drawn from
// the operating system's random source: two files made alike with one
// password and cipher share neither, so no table of passwords computed for
// one file serves another, and files that share a password do not show it.
// A seeded source (the tests' own) gives the same bytes twice.
TEST(CVXDiskPageManager, EveryFileHasItsOwnCheckBlockAndPageStates) {
    using TBytes = std::vector<std::uint8_t>;
    const auto make = [](TCVXMemoryFileSystem& fs, const char* name, TCVXCryptoAlgorithm a, ICVXRandomSource* random) {
        TCVXDiskPageManager m(fs);
        if (random) m.SetRandomSource(*random);
        m.CreateAndOpenDatabase(name, TCVXPassword("one password", a));
        AddMarked(m, ptFileSystemDirectory, 0x41);
        AddMarked(m, ptActiveSessionList, 0x42, false);
        AddMarked(m, ptTableList, 0x43);
        m.ApplyChanges(SystemSessionID);
    };
    const auto checkBlock = [](const TBytes& b) { return TBytes(b.begin() + 80, b.begin() + 80 + ControlBlockSize); };
    const auto states = [](const TBytes& b) {
        std::vector<std::int32_t> s;
        for (int no : {2, 3, 4}) s.push_back(DecodePageHeader(b.data() + 380 + no * 4096).State);
        return s;
    };
    for (int c = 0; c < CryptoAlgorithmCount; ++c) {
        const auto a = static_cast<TCVXCryptoAlgorithm>(c);
        SCOPED_TRACE("cipher " + std::to_string(c));
        TCVXMemoryFileSystem fs;
        make(fs, "first", a, nullptr);
        make(fs, "second", a, nullptr);
        const TBytes first = fs.Contents("first"), second = fs.Contents("second");
        EXPECT_NE(checkBlock(first), checkBlock(second));
        EXPECT_NE(DecodeCryptoHeader(first.data() + 76).ControlBlockCRC,
                  DecodeCryptoHeader(second.data() + 76).ControlBlockCRC);
        EXPECT_NE(states(first), states(second));
        for (const char* name : {"first", "second"}) {
            TCVXDiskPageManager m(fs);
            Open(m, name, "one password");
            // Each plain byte of the check block lies in 0..254.
            auto block = m.CryptoHeader().ControlBlock;
            ASSERT_TRUE(DecryptPageData(a, block.data(), ControlBlockSize, "one password"));
            EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](std::uint8_t v) { return v < 255; }));
            EXPECT_TRUE(CheckDatabaseFile(fs, name, {"one password", {2, 3, 4}}).Clean());
        }
        pagestest::TSeededRandom seeded(5), again(5);
        make(fs, "seeded", a, &seeded);
        make(fs, "again", a, &again);
        EXPECT_EQ(fs.Contents("seeded"), fs.Contents("again"));
    }
}

TEST(CVXDiskPageManager, ADamagedPageFailsItsCheckAndIsNotCached) {
    TCVXMemoryFileSystem mem;
    {
        TCVXDiskPageManager m(mem);
        m.CreateAndOpenDatabase("db", TCVXPassword("pw", craBlowfish));
        AddMarked(m, ptTableRecord, 7);
        m.ApplyChanges(SystemSessionID);
    }
    disktest::TFaultFileSystem fs(mem);
    fs.FlipFile = "db";
    fs.FlipOffset = 380 + 2 * 4096 + 1000;
    TCVXDiskPageManager m(fs);
    Open(m, "db", "pw");
    EXPECT_EQ(30446, CodeOf([&] { m.GetPage(0, 2, ptTableRecord); }));
    EXPECT_EQ(30446, CodeOf([&] { m.GetPage(0, 2, ptTableRecord); })) << "read again, not served from the cache";
    fs.FlipOffset = -1;
    TCVXPage* p = m.GetPage(0, 2, ptTableRecord);
    EXPECT_EQ(7, p->PageData()[1000]);
    m.PutPage(p);
}

// An open alone on the file reads the first pages (maps, system tables) and
// parts of them in one read of the file at the first of them, each with the
// bytes the file holds (a page decrypted, a part as stored); an open shared
// with other users reads each when it is asked for.
TEST(CVXDiskPageManager, TheFirstPagesComeInOneReadWhenAlone) {
    TCVXMemoryFileSystem mem;
    std::vector<std::int32_t> pages;
    {
        TCVXDiskPageManager m(mem);
        m.CreateAndOpenDatabase("db", TCVXPassword("pw", craRijndael_128));
        for (std::uint8_t k = 0; k < 6; ++k) pages.push_back(AddMarked(m, ptTableRecord, static_cast<std::uint8_t>(0x30 + k)));
        m.ApplyChanges(SystemSessionID);
    }
    for (const bool multiUser : {false, true}) {
        SCOPED_TRACE(multiUser ? "several users" : "alone");
        TCVXDiskPageManager m(mem);
        bool readOnly = false, repair = false, shared = multiUser;
        m.OpenDatabase("db", TCVXPassword("pw", craRijndael_128), readOnly, repair, false, shared);
        const std::vector<std::uint8_t> file = mem.Contents("db");
        const std::uint64_t before = TCVXDatabaseFile::ReadRequests;
        std::uint64_t asked = 0;
        for (std::size_t k = 0; k < pages.size(); k += 2) {
            TCVXPage* p = m.GetPage(0, pages[k], ptTableRecord);
            EXPECT_EQ(0x30 + k, p->PageData()[100]) << pages[k];
            m.PutPage(p);
            ++asked;
            // A part of the next page, as stored.
            std::uint8_t part[40] = {};
            m.ReadPageRegion(part, pages[k + 1], 3, sizeof part);
            ++asked;
            EXPECT_TRUE(std::equal(part, part + sizeof part, file.begin() + m.GetPageOffset(pages[k + 1]) + 3));
        }
        EXPECT_EQ(multiUser ? asked : 1u, TCVXDatabaseFile::ReadRequests - before);
        m.CloseDatabase();
    }
}

// A page read into a new buffer takes it from the pool without zeroing it
// first; a read that fails (here past the end of the file) must still leave
// the buffer as a fresh one, not with what an earlier page left in the pool.
TEST(CVXDiskPageManager, AFailedReadLeavesANewPageBufferFresh) {
    TCVXMemoryFileSystem mem;
    TCVXDiskPageManager m(mem);
    m.CreateAndOpenDatabase("db", TCVXPassword("pw", craRijndael_256));
    for (int i = 0; i < 4; ++i) {
        TCVXPage old(m);
        old.AllocPageBuffer();
        std::memset(old.PageBuffer(), 0xA5, static_cast<std::size_t>(old.PageSize()));
    }
    TCVXPage page(m);
    page.SetPageNo(100000);
    EXPECT_FALSE(m.ReadMapPage(page));
    TCVXPage fresh(m);
    fresh.AllocPageBuffer();
    SetPageHeaderState(fresh.PageBuffer(), ReleasedPageState);
    ASSERT_NE(nullptr, page.PageBuffer());
    EXPECT_EQ(0, std::memcmp(fresh.PageBuffer(), page.PageBuffer(), static_cast<std::size_t>(page.PageSize())));
}

// Pages read back through the read-ahead windows (decrypted from the window
// straight into the page) are the pages written: every page its own bytes,
// encrypted and plain ones side by side, met in a scattered order, each
// checked against its CRC; and the walk makes far fewer reads than pages.
TEST(CVXDiskPageManager, PagesReadThroughTheWindowsAreThePagesWritten) {
    constexpr int Pages = 96;
    const std::string password = "windows";
    auto plainAt = [](int i) { return i % 11 == 4; };
    auto byteOf = [](int i, int k) { return static_cast<std::uint8_t>((i * 977 + k * 131 + k / 253) & 0xFF); };
    TCVXMemoryFileSystem mem;
    std::vector<std::int32_t> nos;
    {
        TCVXDiskPageManager m(mem);
        m.CreateAndOpenDatabase("db", TCVXPassword(password, craRijndael_256));
        for (int i = 0; i < Pages; ++i) {
            TCVXPage* p = m.AddPage(SystemSessionID, plainAt(i) ? ptTableLocks : ptTableRecord);
            p->SetEncryptionEnabled(!plainAt(i));
            for (int k = 0; k < p->PageDataSize(); ++k) p->PageData()[k] = byteOf(i, k);
            nos.push_back(p->PageNo());
            m.PutPage(p);
        }
        m.ApplyChanges(SystemSessionID);
    }
    disktest::TFaultFileSystem fs(mem);
    TCVXDiskPageManager m(fs);
    Open(m, "db", password);
    const std::int64_t readsBefore = fs.Reads;
    for (int step = 0; step < Pages; ++step) {
        const int i = (step * 37) % Pages;  // 37 and 96 share no factor: every page once
        TCVXPage* p = m.GetPage(0, nos[static_cast<std::size_t>(i)], plainAt(i) ? ptTableLocks : ptTableRecord);
        for (int k = 0; k < p->PageDataSize(); ++k)
            ASSERT_EQ(byteOf(i, k), p->PageData()[k]) << "page " << i << " byte " << k;
        m.PutPage(p);
    }
    EXPECT_LT(fs.Reads - readsBefore, Pages / 2) << "the windows were not used";
}

// A walk (walking reads: each window read whole at its first page) takes the
// other encrypted pages of a window into the cache as the window comes in:
// every page is its own bytes, each encrypted page is decrypted once, plain
// pages are left to their own reads, and the walk reads each window once.
// A page taken in so is checked for its type when it is first asked for (a
// wrong type fails as a read would, and the page is read afresh next time);
// a page of the window that fails its check is not taken in, and its own
// read reports it.
TEST(CVXDiskPageManager, AWalkTakesAWindowsPagesInOnceAndChecksEachWhenAskedFor) {
    constexpr int Pages = 96;
    const std::string password = "walk";
    auto plainAt = [](int i) { return i % 11 == 4; };
    auto typeAt = [&](int i) -> std::uint16_t { return plainAt(i) ? ptTableLocks : i % 3 ? ptTableRecord : ptTableIndex; };
    auto byteOf = [](int i, int k) { return static_cast<std::uint8_t>((i * 613 + k * 17 + k / 101) & 0xFF); };
    TCVXMemoryFileSystem mem;
    std::vector<std::int32_t> nos;
    {
        TCVXDiskPageManager m(mem);
        m.CreateAndOpenDatabase("db", TCVXPassword(password, craRijndael_256));
        for (int i = 0; i < Pages; ++i) {
            TCVXPage* p = m.AddPage(SystemSessionID, typeAt(i));
            p->SetEncryptionEnabled(!plainAt(i));
            for (int k = 0; k < p->PageDataSize(); ++k) p->PageData()[k] = byteOf(i, k);
            nos.push_back(p->PageNo());
            m.PutPage(p);
        }
        m.ApplyChanges(SystemSessionID);
    }
    int encrypted = 0;
    for (int i = 0; i < Pages; ++i) encrypted += plainAt(i) ? 0 : 1;
    disktest::TFaultFileSystem fs(mem);
    auto check = [&](TCVXDiskPageManager& m, int i) {
        TCVXPage* p = m.GetPage(0, nos[static_cast<std::size_t>(i)], typeAt(i));
        for (int k = 0; k < p->PageDataSize(); ++k)
            ASSERT_EQ(byteOf(i, k), p->PageData()[k]) << "page " << i << " byte " << k;
        m.PutPage(p);
    };
    {
        TCVXDiskPageManager m(fs);
        Open(m, "db", password);
        m.DatabaseFile().SetReadAheadMisses(0);
        const std::int64_t readsBefore = fs.Reads;
        const std::uint64_t decrypted = TCVXDiskPageManager::PagesDecrypted;
        const std::uint64_t adopted = TCVXPageManager::PagesAdopted;
        for (int step = 0; step < Pages; ++step) check(m, (step * 37) % Pages);
        EXPECT_EQ(static_cast<std::uint64_t>(encrypted), TCVXDiskPageManager::PagesDecrypted - decrypted);
        EXPECT_GT(TCVXPageManager::PagesAdopted - adopted, static_cast<std::uint64_t>(encrypted / 2));
        EXPECT_LE(fs.Reads - readsBefore, Pages / TCVXDatabaseFile::ReadAheadUnits + 2);
        // Read again, all from the cache.
        const std::int64_t readsAfter = fs.Reads;
        for (int i = 0; i < Pages; ++i) check(m, i);
        EXPECT_EQ(readsAfter, fs.Reads);
    }
    // Two record pages of one window: the first brings the second in.
    int first = 1, second = 2;
    ASSERT_EQ(ptTableRecord, typeAt(first));
    ASSERT_EQ(ptTableRecord, typeAt(second));
    ASSERT_EQ(nos[1] / TCVXDatabaseFile::ReadAheadUnits, nos[2] / TCVXDatabaseFile::ReadAheadUnits);
    {
        TCVXDiskPageManager m(fs);
        Open(m, "db", password);
        m.DatabaseFile().SetReadAheadMisses(0);
        check(m, first);
        EXPECT_EQ(20153, CodeOf([&] { m.GetPage(0, nos[static_cast<std::size_t>(second)], ptTableIndex); }));
        const std::uint64_t decrypted = TCVXDiskPageManager::PagesDecrypted;
        check(m, second);
        EXPECT_EQ(decrypted + 1, TCVXDiskPageManager::PagesDecrypted) << "read afresh after the wrong type";
    }
    {
        fs.FlipFile = "db";
        fs.FlipOffset = 380 + static_cast<std::int64_t>(nos[static_cast<std::size_t>(second)]) * 4096 + 1000;
        TCVXDiskPageManager m(fs);
        Open(m, "db", password);
        m.DatabaseFile().SetReadAheadMisses(0);
        check(m, first);
        EXPECT_EQ(30446, CodeOf([&] { m.GetPage(0, nos[static_cast<std::size_t>(second)], ptTableRecord); }));
        EXPECT_EQ(30446, CodeOf([&] { m.GetPage(0, nos[static_cast<std::size_t>(second)], ptTableRecord); }));
        fs.FlipOffset = -1;
    }
}

// Pages a walk takes in with their window are cached pages like any other:
// they take their turn to be dropped when the cache is full. After a walk of
// a file larger than the cache that asks for every other page, as many other
// pages as the cache holds, read twice, come the second time from the cache:
// none of its room is kept by a page taken in with its window and never asked
// for.
TEST(CVXDiskPageManager, PagesTakenInWithTheirWindowAreDroppedInTurnWhenTheCacheIsFull) {
    constexpr int Pages = 96;
    constexpr std::int32_t Capacity = 24;
    const std::string password = "turns";
    auto byteOf = [](int i, int k) { return static_cast<std::uint8_t>((i * 29 + k * 7) & 0xFF); };
    TCVXMemoryFileSystem mem;
    std::vector<std::int32_t> nos;
    {
        TCVXDiskPageManager m(mem);
        m.CreateAndOpenDatabase("db", TCVXPassword(password, craRijndael_256));
        for (int i = 0; i < Pages; ++i) {
            TCVXPage* p = m.AddPage(SystemSessionID, ptTableRecord);
            for (int k = 0; k < p->PageDataSize(); ++k) p->PageData()[k] = byteOf(i, k);
            nos.push_back(p->PageNo());
            m.PutPage(p);
        }
        m.ApplyChanges(SystemSessionID);
    }
    TCVXDiskPageManager m(mem, SystemSleeper(), Capacity);
    Open(m, "db", password);
    m.DatabaseFile().SetReadAheadMisses(0);
    const std::uint64_t adopted = TCVXPageManager::PagesAdopted;
    auto read = [&](int i) {
        TCVXPage* p = m.GetPage(0, nos[static_cast<std::size_t>(i)], ptTableRecord);
        for (int k = 0; k < p->PageDataSize(); ++k) ASSERT_EQ(byteOf(i, k), p->PageData()[k]) << "page " << i;
        m.PutPage(p);
        ASSERT_LE(m.SharedPageCount(), Capacity) << "page " << i;
    };
    // The walk asks for every other page: the rest came in with their window.
    for (int i = 0; i < Pages; i += 2) read(i);
    // Taken in while the cache had room: a full cache takes no more so.
    EXPECT_GE(TCVXPageManager::PagesAdopted - adopted, static_cast<std::uint64_t>(Capacity / 2));
    for (int i = 40; i < 40 + Capacity; ++i) read(i);
    const std::uint64_t decrypted = TCVXDiskPageManager::PagesDecrypted;
    for (int i = 40; i < 40 + Capacity; ++i) read(i);
    EXPECT_EQ(decrypted, TCVXDiskPageManager::PagesDecrypted) << "pages read again: the cache's room was kept";
}

// A commit of an encrypted database encrypts each page it writes once, its
// scattered pages together, and decrypts nothing: the journal keeps the stored (encrypted) bytes as they
// are, and the pages the session changed stay plain in memory. Every page
// the commit writes is journaled once, the head too, and nothing else is.
TEST(CVXDiskPageManager, AnEncryptedCommitEncryptsEachChangedPageOnceAndDecryptsNothing) {
    constexpr int Pages = 40;
    const std::string password = "counted";
    TCVXMemoryFileSystem mem;
    std::vector<std::int32_t> nos;
    {
        TCVXDiskPageManager m(mem);
        m.CreateAndOpenDatabase("db", TCVXPassword(password, craRijndael_256));
        for (int i = 0; i < Pages; ++i) nos.push_back(AddMarked(m, ptTableRecord, 1));
        m.ApplyChanges(SystemSessionID);
    }
    TCVXDiskPageManager m(mem);
    Open(m, "db", password);
    // Every third page changes (some of them read twice), then two new ones come.
    std::set<std::int32_t> changed;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < Pages; i += 3) {
            TCVXPage* p = m.GetPage(0, nos[static_cast<std::size_t>(i)], ptTableRecord);
            std::memset(p->PageData(), 2 + round, 16);
            p->SetIsDirty(true);
            m.PutPage(p);
            changed.insert(nos[static_cast<std::size_t>(i)]);
        }
    TCVXPage* fresh = m.AddPage(0, ptTableRecord);
    std::memset(fresh->PageData(), 9, 16);
    const std::int32_t freshNo = fresh->PageNo();
    m.PutPage(fresh);
    const std::uint64_t encrypted = TCVXDiskPageManager::PagesEncrypted;
    const std::uint64_t passes = TCVXDiskPageManager::EncryptionPasses;
    const std::uint64_t decrypted = TCVXDiskPageManager::PagesDecrypted;
    const std::uint64_t written = TCVXDiskPageManager::PagesWritten;
    const std::uint64_t saved = TCVXJournal::UnitsSaved;
    m.ApplyChanges(0);
    EXPECT_EQ(TCVXDiskPageManager::PagesEncrypted - encrypted, changed.size() + 1);
    // Scattered as they are, they went through the cipher side by side, in
    // one call (one page at a time, a chain each, took a call per page).
    EXPECT_EQ(TCVXDiskPageManager::EncryptionPasses - passes, 1u);
    // Beside them only the plain map pages the new page's allocation changed.
    EXPECT_LE(TCVXDiskPageManager::PagesWritten - written, changed.size() + 3);
    EXPECT_EQ(TCVXDiskPageManager::PagesDecrypted, decrypted);
    // The changed pages and the head; the new page (past the old end, or a
    // map's) may add the map pages its allocation changed, nothing more.
    EXPECT_GE(TCVXJournal::UnitsSaved - saved, changed.size() + 1);
    EXPECT_LE(TCVXJournal::UnitsSaved - saved, changed.size() + 3);
    // What the commit wrote reads back through the cipher, in a new opener.
    TCVXDiskPageManager again(mem);
    Open(again, "db", password);
    for (int i = 0; i < Pages; ++i) {
        TCVXPage* p = again.GetPage(0, nos[static_cast<std::size_t>(i)], ptTableRecord);
        EXPECT_EQ(p->PageData()[0], i % 3 == 0 ? 3 : 1) << "page " << i;
        EXPECT_EQ(p->PageData()[100], 1) << "page " << i;
        again.PutPage(p);
    }
    TCVXPage* p = again.GetPage(0, freshNo, ptTableRecord);
    EXPECT_EQ(p->PageData()[15], 9);
    again.PutPage(p);
}

TEST(CVXDiskPageManager, CommitOrderAndState) {
    TCVXMemoryFileSystem mem;
    disktest::TFaultFileSystem fs(mem);
    TCVXDiskPageManager m(fs);
    m.CreateAndOpenDatabase("db", TCVXPassword());
    AddMarked(m, ptTableRecord, 1);
    m.ApplyChanges(SystemSessionID);
    const std::int64_t writes = fs.Writes;
    m.ApplyChanges(SystemSessionID);
    m.ApplyChanges(5);
    EXPECT_EQ(writes, fs.Writes) << "a commit without changes writes nothing";
    TCVXPage* p = m.GetPage(0, 2, ptTableRecord);
    SetPageHeaderState(p->PageBuffer(), 0x7FFFFFFC);
    p->SetIsDirty(true);
    m.PutPage(p);
    m.ApplyChanges(0);
    EXPECT_EQ(0, m.InternalReadPageState(2));
    EXPECT_EQ(2, m.DBHeader().State);
    EXPECT_EQ(2, m.DBHeader().WriteChangesState);
    // Released pages carry the released marker.
    m.RemovePage(0, 2);
    m.ApplyChanges(0);
    EXPECT_EQ(ReleasedPageState, m.InternalReadPageState(2));
    EXPECT_EQ(-1, m.DBHeader().LastUsedPageNo);
    // 64-bit offsets.
    EXPECT_EQ(380 + std::int64_t{1100000} * 4096, m.GetPageOffset(1100000));
    EXPECT_EQ(10471, CodeOf([&] { m.GetPageOffset(-1); }));
}

// A commit of many pages writes runs of consecutive pages at once and
// encrypts their pages side by side: every page must reach the file as it
// would alone (its State moved on, its cipher and the CRC of its plain data
// in the header, its data encrypted on its own, a page kept plain stored
// plain), and an interrupted commit (one write failing, or the process dying
// after any write of it) must leave the file as it was.
TEST(CVXDiskPageManager, ACommitOfRunsOfPagesStoresEachPageAsAloneAndIsAllOrNothing) {
    constexpr int Pages = 150;  // more than one run of 64
    const std::string password = "runs";
    auto markOf = [](int i, int round) { return static_cast<std::uint8_t>(i * 7 + round * 13 + 1); };
    // A lock page is stored plain, as direct-access files write it.
    auto plainAt = [](int i) { return i % 37 == 5; };
    auto typeAt = [&](int i) -> std::uint16_t { return plainAt(i) ? ptTableLocks : ptTableRecord; };
    TCVXMemoryFileSystem mem;
    std::vector<std::int32_t> nos;
    {
        TCVXDiskPageManager m(mem);
        m.CreateAndOpenDatabase("db", TCVXPassword(password, craRijndael_256));
        for (int i = 0; i < Pages; ++i) nos.push_back(AddMarked(m, typeAt(i), markOf(i, 0), !plainAt(i)));
        m.ApplyChanges(SystemSessionID);
    }
    ASSERT_EQ(nos.back() - nos.front(), Pages - 1);
    const std::vector<std::uint8_t> created = mem.Contents("db");
    // The changed pages form several runs (a few pages stay as they are),
    // or are scattered: every third page, alone between unchanged ones
    // (lock page 79 among them), written one by one but encrypted together.
    for (const bool scattered : {false, true}) {
        SCOPED_TRACE(scattered ? "scattered pages" : "runs of pages");
        mem.SetContents("db", created);
        auto changedAt = [scattered](int i) { return scattered ? i % 3 == 1 : i != 20 && i != 140; };
        auto checkFile = [&](const std::vector<std::uint8_t>& B, int Round) {
            for (int i = 0; i < Pages; ++i) {
                const std::uint8_t* page = B.data() + 380 + std::size_t(nos[i]) * 4096;
                const TCVXDiskPageHeader h = DecodePageHeader(page);
                std::vector<std::uint8_t> data(page + 40, page + 4096);
                const std::uint8_t mark = markOf(i, changedAt(i) ? Round : 0);
                if (plainAt(i)) {
                    ASSERT_EQ(std::vector<std::uint8_t>(4056, mark), data) << "plain page " << i;
                    continue;
                }
                ASSERT_EQ(craRijndael_256, h.Cipherype) << i;
                ASSERT_TRUE(DecryptPageData(craRijndael_256, data.data(), 4056, password));
                ASSERT_EQ(std::vector<std::uint8_t>(4056, mark), data) << "page " << i;
                ASSERT_EQ(CalcCRC32(0, data.data(), 4056), h.CRC32) << i;
            }
        };
        const std::vector<std::uint8_t> before = mem.Contents("db");
        checkFile(before, 0);
        std::vector<std::int32_t> states;
        for (std::int32_t no : nos) states.push_back(PageHeaderState(before.data() + 380 + std::size_t(no) * 4096));

        // Every page changed, then committed; Interrupt sets up the fault.
        auto commitAll = [&](disktest::TFaultFileSystem& Fs, const std::function<void()>& Interrupt) {
            TCVXDiskPageManager m(Fs);
            Open(m, "db", password);
            for (int i = 0; i < Pages; ++i) {
                if (!changedAt(i)) continue;
                TCVXPage* p = m.GetPage(0, nos[i], typeAt(i));
                std::memset(p->PageData(), markOf(i, 1), 4056);
                p->SetEncryptionEnabled(!plainAt(i));
                p->SetIsDirty(true);
                m.PutPage(p);
            }
            Interrupt();
            m.ApplyChanges(0);
        };
        std::int64_t commitWrites = 0;
        {
            disktest::TFaultFileSystem fs(mem);
            commitAll(fs, [&] { commitWrites = -fs.Writes; });
            commitWrites += fs.Writes;
            const std::vector<std::uint8_t> after = mem.Contents("db");
            checkFile(after, 1);
            for (int i = 0; i < Pages; ++i)
                EXPECT_EQ(changedAt(i) ? NextPageState(states[i]) : states[i],
                          PageHeaderState(after.data() + 380 + std::size_t(nos[i]) * 4096))
                    << i;
            EXPECT_TRUE(CheckDatabaseFile(mem, "db", {password, {}}).Clean());
            TCVXDiskPageManager reader(mem);
            Open(reader, "db", password);
            for (int i = 0; i < Pages; ++i) {
                TCVXPage* p = reader.GetPage(0, nos[i], typeAt(i));
                EXPECT_EQ(markOf(i, changedAt(i) ? 1 : 0), p->PageData()[4055]) << i;
                reader.PutPage(p);
            }
        }
        ASSERT_GT(commitWrites, 3);
        const std::vector<std::uint8_t> after = mem.Contents("db");
        // The journal's writes come first, one a page; every write from the last
        // of them on is tried, the earlier ones by samples.
        for (int mode = 0; mode < 2; ++mode)
            for (std::int64_t k = 1; k <= commitWrites; k += k + 12 < commitWrites ? 9 : 1) {
                SCOPED_TRACE((mode == 0 ? "crash after write " : "failed write ") + std::to_string(k));
                mem.SetContents("db", before);
                bool committed = false;
                {
                    disktest::TFaultFileSystem fs(mem);
                    committed = CodeOf([&] {
                        commitAll(fs, [&] { (mode == 0 ? fs.CrashAfter : fs.FailAt) = fs.Writes + k; });
                    }) == 0;
                    // Dying after the last write (the journal's removal) is dying
                    // after the commit; a single failed write may be retried.
                    if (mode == 0) committed = fs.Crashed() && k == commitWrites;
                }
                // The next opener rolls back whatever the dead one left.
                TCVXDiskPageManager next(mem);
                Open(next, "db", password);
                next.CloseDatabase();
                ASSERT_TRUE(mem.Contents("db") == (committed ? after : before)) << committed;
            }
    }
}

// A transaction with more changed pages than the spill threshold writes its
// least recently used new pages into the file before its commit, so memory
// holds a bounded number of them. That must not weaken the commit: a process
// dying at any write from the first spill on leaves the committed file (the
// next opener rolls back), a rollback of the session leaves the file exactly
// as it was and frees the spilled pages, a failed write only keeps pages in
// memory, and the commit stores every page, spilled, read back or never
// spilled. Some new pages reuse free pages inside the file, whose old bytes
// must reach the journal before they are overwritten.
TEST(CVXDiskPageManager, ATransactionThatSpillsPagesIsStillAllOrNothing) {
    constexpr int Old = 12, Freed = 4, New = 150, Threshold = 16;
    const std::string password = "spill";
    auto newMark = [](int i) { return static_cast<std::uint8_t>(i * 5 + 3); };
    TCVXMemoryFileSystem mem;
    std::vector<std::int32_t> oldNos;
    {
        disktest::TSeededPageManager m(mem);
        m.CreateAndOpenDatabase("db", TCVXPassword(password, craRijndael_256));
        for (int i = 0; i < Old; ++i) oldNos.push_back(AddMarked(m, ptTableRecord, 1));
        m.ApplyChanges(SystemSessionID);
        for (int i = 0; i < Freed; ++i) m.RemovePage(SystemSessionID, oldNos[Old - 1 - i]);
        m.ApplyChanges(SystemSessionID);
    }
    oldNos.resize(Old - Freed);
    const std::vector<std::uint8_t> before = mem.Contents("db");

    struct TOutcome {
        std::vector<std::int32_t> Nos;
        std::int32_t MostDirty = 0;
        std::int32_t Spilled = 0;
        std::size_t SizeBeforeCommit = 0;
    };
    // The old pages change, New pages are added; End ends the transaction.
    auto transaction = [&](ICVXFileSystem& Fs, TOutcome& Out,
                           const std::function<void(TCVXDiskPageManager&, TOutcome&)>& End) {
        disktest::TCountingSleeper sleeper;
        disktest::TSeededPageManager m(Fs, sleeper);
        m.SetSpillThreshold(Threshold);
        Open(m, "db", password);
        for (std::int32_t no : oldNos) {
            TCVXPage* p = m.GetPage(0, no, ptTableRecord);
            std::memset(p->PageData(), 2, 4056);
            p->SetIsDirty(true);
            m.PutPage(p);
        }
        for (int i = 0; i < New; ++i) {
            TCVXPage* p = m.AddPage(0, ptTableRecord);
            std::memset(p->PageData(), newMark(i), 4056);
            Out.Nos.push_back(p->PageNo());
            m.PutPage(p);
            Out.MostDirty = std::max(Out.MostDirty, m.DirtyPageCount(0));
        }
        Out.Spilled = m.SpilledPageCount(0);
        // A spilled page comes back as written, and a change to it counts.
        TCVXPage* p = m.GetPage(0, Out.Nos[0], ptTableRecord);
        EXPECT_EQ(newMark(0), p->PageData()[4055]);
        std::memset(p->PageData(), 99, 4056);
        m.PutPage(p);
        Out.SizeBeforeCommit = mem.Contents("db").size();
        End(m, Out);
    };
    auto commit = [](TCVXDiskPageManager& M, TOutcome&) { M.ApplyChanges(0); };
    // Whether the file holds the whole transaction.
    auto holdsTransaction = [&](const TOutcome& Out) {
        TCVXDiskPageManager reader(mem);
        Open(reader, "db", password);
        bool whole = true;
        for (int i = 0; i < New && whole; ++i) {
            TCVXPage* p = reader.GetPage(0, Out.Nos[static_cast<std::size_t>(i)], ptTableRecord);
            whole = p->PageData()[0] == (i == 0 ? 99 : newMark(i)) && p->PageData()[4055] == p->PageData()[0];
            reader.PutPage(p);
        }
        for (std::int32_t no : oldNos) {
            TCVXPage* p = reader.GetPage(0, no, ptTableRecord);
            whole = whole && p->PageData()[100] == 2;
            reader.PutPage(p);
        }
        return whole;
    };

    // The commit.
    std::int64_t writes = 0;
    std::vector<std::uint8_t> after;
    {
        disktest::TFaultFileSystem fs(mem);
        TOutcome out;
        transaction(fs, out, commit);
        writes = fs.Writes;
        EXPECT_LE(out.MostDirty, Threshold + Old - Freed) << "new pages beyond the threshold left memory";
        EXPECT_GT(out.Spilled, New / 2);
        EXPECT_GT(out.SizeBeforeCommit, before.size()) << "the spilled pages are in the file before the commit";
        EXPECT_TRUE(std::find(out.Nos.begin(), out.Nos.end(), oldNos.back() + 1) != out.Nos.end())
            << "a free page inside the file was reused";
        after = mem.Contents("db");
        EXPECT_FALSE(mem.Exists("db-journal"));
        EXPECT_TRUE(CheckDatabaseFile(mem, "db", {password, {}}).Clean());
        EXPECT_TRUE(holdsTransaction(out));
    }

    // The rollback: the file exactly as before, the spilled pages free again.
    {
        mem.SetContents("db", before);
        TOutcome out;
        transaction(mem, out, [](TCVXDiskPageManager& M, TOutcome&) {
            M.CancelChanges(0);
            EXPECT_FALSE(M.HasPendingAllocations());
            EXPECT_EQ(0, M.SpilledPageCount(0));
        });
        EXPECT_GT(out.Spilled, 0);
        EXPECT_TRUE(mem.Contents("db") == before);
        EXPECT_FALSE(mem.Exists("db-journal"));
    }

    // Dying after any write, or one write failing.
    for (int mode = 0; mode < 2; ++mode)
        for (std::int64_t k = 1; k <= writes; k += k + 12 < writes ? 5 : 1) {
            SCOPED_TRACE((mode == 0 ? "crash after write " : "failed write ") + std::to_string(k));
            mem.SetContents("db", before);
            TOutcome out;
            bool committed = false;
            {
                disktest::TFaultFileSystem fs(mem);
                (mode == 0 ? fs.CrashAfter : fs.FailAt) = k;
                committed = CodeOf([&] { transaction(fs, out, commit); }) == 0;
                if (mode == 0) committed = fs.Crashed() && k == writes;
            }
            {
                TCVXDiskPageManager next(mem);
                Open(next, "db", password);
                next.CloseDatabase();
            }
            EXPECT_FALSE(mem.Exists("db-journal"));
            if (!committed) {
                ASSERT_TRUE(mem.Contents("db") == before);
            } else if (mode == 0) {
                ASSERT_TRUE(mem.Contents("db") == after);
            } else {
                // A spill that failed kept its pages for the commit (whose
                // States then differ from an undisturbed run's).
                ASSERT_TRUE(CheckDatabaseFile(mem, "db", {password, {}}).Clean());
                ASSERT_TRUE(holdsTransaction(out));
            }
        }
}

// With the default threshold a transaction holds about 1 MiB of new record
// and BLOB pages (they are written once and left behind), while index pages,
// which inserts keep coming back to, stay in memory up to four times as many
// before the oldest of them spill. A threshold that is set holds for both.
TEST(CVXDiskPageManager, IndexPagesStayInMemoryLongerThanRecordPagesBeforeTheySpill) {
    struct TCase {
        std::uint16_t Type;
        std::int32_t Threshold;  // 0: the default
    };
    for (const TCase c : {TCase{ptTableRecord, 0}, TCase{ptTableBlob, 0}, TCase{ptTableIndex, 0},
                          TCase{ptTableIndex, 64}}) {
        SCOPED_TRACE("page type " + std::to_string(c.Type) + ", threshold " + std::to_string(c.Threshold));
        TCVXMemoryFileSystem mem;
        disktest::TSeededPageManager m(mem);
        m.CreateAndOpenDatabase("db", TCVXPassword("", craRijndael_128));
        m.SetSpillThreshold(c.Threshold);
        const std::int32_t threshold = m.SpillThreshold(), late = m.LateSpillThreshold();
        EXPECT_EQ(late, c.Threshold == 0 ? 4 * threshold : threshold);
        std::int32_t mostDirty = 0;
        std::vector<std::int32_t> nos;
        for (std::int32_t i = 0; i < late + 2 * threshold; ++i) {
            TCVXPage* p = m.AddPage(0, c.Type);
            std::memset(p->PageData(), static_cast<int>(i % 251), 64);
            nos.push_back(p->PageNo());
            m.PutPage(p);
            mostDirty = std::max(mostDirty, m.DirtyPageCount(0));
        }
        const bool late_kept = c.Type == ptTableIndex && c.Threshold == 0;
        // Spills are tried every half threshold of new changes.
        EXPECT_LE(mostDirty, (late_kept ? late + threshold / 2 : threshold) + 1);
        if (late_kept) EXPECT_GT(mostDirty, 2 * threshold) << "index pages spilled at the threshold of other pages";
        EXPECT_GT(m.SpilledPageCount(0), 0);
        m.ApplyChanges(0);
        for (std::size_t i = 0; i < nos.size(); i += 97) {
            TCVXPage* p = m.GetPage(0, nos[i], c.Type);
            EXPECT_EQ(static_cast<std::uint8_t>(i % 251), p->PageData()[63]);
            m.PutPage(p);
        }
        m.CloseDatabase();
        EXPECT_TRUE(CheckDatabaseFile(mem, "db").Clean());
    }
}

// A change that rewrites many pages already in the file (which cannot
// spill) and then adds as many new ones: each search for pages to spill
// meets the old ones again, so searches come after as many more changes as
// half the pages that could not spill, and the pages looked at stay in
// proportion to the change, not its square. The new pages in memory stay
// within half the old ones beyond the threshold, and the commit stores
// every page.
TEST(CVXDiskPageManager, SpillSearchesAreSpacedByThePagesThatCannotSpill) {
    constexpr int Threshold = 16;
    for (const int Old : {4, 600}) {
        SCOPED_TRACE(std::to_string(Old) + " old pages");
        const int New = 1200;
        TCVXMemoryFileSystem mem;
        std::vector<std::int32_t> oldNos, newNos;
        {
            disktest::TSeededPageManager m(mem);
            m.CreateAndOpenDatabase("db", TCVXPassword("", craRijndael_128));
            for (int i = 0; i < Old; ++i) oldNos.push_back(AddMarked(m, ptTableRecord, 1));
            m.ApplyChanges(SystemSessionID);
            m.CloseDatabase();
        }
        disktest::TSeededPageManager m(mem);
        m.SetSpillThreshold(Threshold);
        Open(m, "db", "");
        const std::uint64_t lookedBefore = TCVXPageManager::SpillPagesLookedAt;
        for (std::int32_t no : oldNos) {
            TCVXPage* p = m.GetPage(0, no, ptTableRecord);
            std::memset(p->PageData(), 2, 64);
            p->SetIsDirty(true);
            m.PutPage(p);
        }
        std::int32_t mostDirty = 0;
        for (int i = 0; i < New; ++i) {
            TCVXPage* p = m.AddPage(0, ptTableRecord);
            std::memset(p->PageData(), static_cast<int>(i % 251), 64);
            newNos.push_back(p->PageNo());
            m.PutPage(p);
            mostDirty = std::max(mostDirty, m.DirtyPageCount(0));
        }
        const std::uint64_t looked = TCVXPageManager::SpillPagesLookedAt - lookedBefore;
        EXPECT_LE(looked, 6u * static_cast<std::uint64_t>(Old + New));
        EXPECT_LE(mostDirty, Old + std::max(Threshold, Old / 2) + 1);
        EXPECT_GT(m.SpilledPageCount(0), New / 2);
        m.ApplyChanges(0);
        for (std::size_t i = 0; i < newNos.size(); i += 7) {
            TCVXPage* p = m.GetPage(0, newNos[i], ptTableRecord);
            EXPECT_EQ(static_cast<std::uint8_t>(i % 251), p->PageData()[63]);
            m.PutPage(p);
        }
        for (std::int32_t no : oldNos) {
            TCVXPage* p = m.GetPage(0, no, ptTableRecord);
            EXPECT_EQ(2, p->PageData()[63]);
            m.PutPage(p);
        }
        m.CloseDatabase();
        EXPECT_TRUE(CheckDatabaseFile(mem, "db").Clean());
    }
}

TEST(CVXDiskPageManager, RepairFlagHeadAfterOtherContentAndBadMagic) {
    TCVXMemoryFileSystem fs;
    {
        TCVXDiskPageManager m(fs);
        m.CreateAndOpenDatabase("db", TCVXPassword());
        AddMarked(m, ptTableRecord, 9);
        m.ApplyChanges(SystemSessionID);
    }
    auto bytes = fs.Contents("db");
    std::vector<std::uint8_t> prefixed(12345 + bytes.size(), 0x33);
    std::copy(bytes.begin(), bytes.end(), prefixed.begin() + 12345);
    prefixed[12345 + 42] = 1;  // an interrupted commit of an older writer
    fs.SetContents("prefixed", prefixed);
    TCVXDiskPageManager m(fs);
    bool readOnly = false, repair = false, multiUser = false;
    m.OpenDatabase("prefixed", TCVXPassword(), readOnly, repair, false, multiUser);
    EXPECT_TRUE(repair);
    EXPECT_EQ(12345, m.OffsetToDBHeader());
    TCVXPage* p = m.GetPage(0, 2, ptTableRecord);
    EXPECT_EQ(9, p->PageData()[0]);
    m.PutPage(p);
    m.CloseDatabase();
    bytes[3] = 'x';
    fs.SetContents("bad", bytes);
    std::string message;
    EXPECT_EQ(10470, CodeOf([&] { m.OpenDatabase("bad", TCVXPassword(), readOnly, repair, false, multiUser); }, &message));
    EXPECT_NE(std::string::npos, message.find("expected: 'CORVANEXDATABASE'"));
}

TEST(CVXDiskPageManager, ObjectIdsAndLocksBetweenTwoOpeners) {
    TCVXMemoryFileSystem fs;
    disktest::TCountingSleeper sleeper;
    TCVXDiskPageManager a(fs, sleeper), b(fs, sleeper);
    a.CreateAndOpenDatabase("db", TCVXPassword());
    a.CloseDatabase();  // the creator has the file to itself until then
    Open(a, "db");
    Open(b, "db");
    std::set<std::int32_t> ids;
    for (int i = 0; i < 50; ++i) {
        ids.insert(a.GetNextObjectID());
        ids.insert(b.GetNextObjectID());
    }
    EXPECT_EQ(100u, ids.size());
    EXPECT_EQ(1, *ids.begin());
    EXPECT_EQ(100, *ids.rbegin());
    // A reader hands out ids above the counter but never stores them.
    TCVXDiskPageManager r(fs, sleeper);
    Open(r, "db", "", true);
    EXPECT_GT(r.GetNextObjectID(), 100);
    EXPECT_GT(r.GetNextObjectID(), 100);
    EXPECT_EQ(101, a.GetNextObjectID());
    // The header lock excludes the other opener and nests within one.
    ASSERT_TRUE(a.LockDBHeader());
    ASSERT_TRUE(a.LockDBHeader());
    AddMarked(a, ptTableRecord, 1);
    a.ApplyChanges(SystemSessionID);
    EXPECT_TRUE(a.UnlockDBHeader());
    sleeper.Calls = 0;
    EXPECT_EQ(20231, CodeOf([&] { b.AddPage(0, ptTableRecord); }));
    EXPECT_EQ(4500, sleeper.Calls);
    EXPECT_TRUE(a.UnlockDBHeader());
    EXPECT_FALSE(a.UnlockDBHeader());
    TCVXPage* p = b.AddPage(0, ptTableRecord);
    EXPECT_EQ(3, p->PageNo());
    b.PutPage(p);
    b.CancelChanges(0);
}

// A commit of pages with a few unchanged ones between them writes those too,
// as the file holds them, so that the changed pages on both sides go in one
// write: only pages whose cached copy is known to hold the file's bytes
// (read from the file, or written by a commit, and not written over since),
// only record and index pages, never one the commit releases, another
// session has changed or holds, and only on a plain file alone. The pages
// written as they are keep their bytes (a stale copy written back would
// undo what reached the file meanwhile) and take no place in the journal.
TEST(CVXDiskPageManager, ACommitJoinsItsRunsThroughUnchangedPagesTheCacheHoldsAsTheFileDoes) {
    constexpr int Pages = 40;
    using TNos = std::vector<std::int32_t>;
    using TStep = std::function<void(TCVXDiskPageManager&, const TNos&)>;
    auto change = [](TCVXDiskPageManager& M, std::int32_t Session, std::int32_t No, std::uint8_t Mark) {
        TCVXPage* p = M.GetPage(Session, No, ptTableRecord);
        std::memset(p->PageData(), Mark, static_cast<std::size_t>(p->PageDataSize()));
        p->SetIsDirty(true);
        M.PutPage(p);
    };
    struct TCase {
        const char* Name;
        std::string Password;
        bool MultiUser;
        std::set<int> Unread;  // pages not fetched before the change
        TStep Before, After;   // around the commit of session 0
        int PageWrites, GapPages;
        std::map<int, std::uint8_t> Marks;  // data of unchanged pages the steps set
        int RegionPage = -1;                // bytes 100 to 103 written straight to the file
        int ReleasedPage = -1;
    };
    const std::vector<int> changed = {10, 12, 13, 16, 30};  // gaps: 11; 14, 15; 17 to 29 (too long)
    std::set<int> readNone;
    for (int i = 0; i < Pages; ++i)
        if (std::find(changed.begin(), changed.end(), i) == changed.end()) readNone.insert(i);
    TCVXPage* held = nullptr;
    const std::vector<TCase> cases = {
        {"every gap page cached", "", false, {}, {}, {}, 2, 3, {}},
        {"a gap page never read", "", false, {11}, {}, {}, 3, 2, {}},
        {"a gap page written straight to the file since it was read", "", false, {},
         [](TCVXDiskPageManager& M, const TNos& Nos) {
             const std::uint8_t region[4] = {1, 2, 3, 4};
             M.WritePageRegion(region, Nos[15], 100, 4);
         },
         {}, 3, 1, {}, 15},
        {"a gap page released by the commit", "", false, {},
         [](TCVXDiskPageManager& M, const TNos& Nos) { M.RemovePage(0, Nos[11]); }, {}, 3, 2, {}, -1, 11},
        {"a gap page another session changed", "", false, {},
         [&](TCVXDiskPageManager& M, const TNos& Nos) { change(M, 1, Nos[14], 0xEE); },
         [](TCVXDiskPageManager& M, const TNos& Nos) {
             TCVXPage* p = M.GetPage(2, Nos[14], ptTableRecord);
             EXPECT_NE(0xEE, p->PageData()[0]) << "another session's change reached the file";
             M.PutPage(p);
             M.ApplyChanges(1);
         },
         3, 1, {{14, 0xEE}}},
        {"a gap page another session holds", "", false, {},
         [&](TCVXDiskPageManager& M, const TNos& Nos) { held = M.GetPage(1, Nos[11], ptTableRecord); },
         [&](TCVXDiskPageManager& M, const TNos&) { M.PutPage(held); }, 3, 2, {}},
        {"gap pages last written by a commit", "", false, readNone,
         [&](TCVXDiskPageManager& M, const TNos& Nos) {
             for (int i : {11, 14, 15}) change(M, 0, Nos[i], 0xB0);
             M.ApplyChanges(0);
         },
         {}, 2, 3, {{11, 0xB0}, {14, 0xB0}, {15, 0xB0}}},
        {"an encrypted file", "pw", false, {}, {}, {}, 4, 0, {}},
        {"a file of several users", "", true, {}, {}, {}, 4, 0, {}},
    };
    std::map<std::string, std::vector<std::uint8_t>> created;
    TNos nos;
    for (const std::string password : {"", "pw"}) {
        TCVXMemoryFileSystem mem;
        TCVXDiskPageManager m(mem);
        m.CreateAndOpenDatabase("db", TCVXPassword(password, craRijndael_128));
        nos.clear();
        for (int i = 0; i < Pages; ++i) nos.push_back(AddMarked(m, ptTableRecord, static_cast<std::uint8_t>(i + 1)));
        m.ApplyChanges(SystemSessionID);
        m.CloseDatabase();
        created[password] = mem.Contents("db");
    }
    ASSERT_EQ(Pages - 1, nos.back() - nos.front());
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCVXMemoryFileSystem mem;
        mem.SetContents("db", created[c.Password]);
        const std::vector<std::uint8_t> before = mem.Contents("db");
        std::uint64_t writes = 0, gaps = 0, units = 0;
        {
            TCVXDiskPageManager m(mem);
            bool readOnly = false, repair = false, multiUser = c.MultiUser;
            m.OpenDatabase("db", TCVXPassword(c.Password, craRijndael_128), readOnly, repair, false, multiUser);
            for (int i = 0; i < Pages; ++i)
                if (!c.Unread.count(i)) m.PutPage(m.GetPage(0, nos[i], ptTableRecord));
            if (c.Before) c.Before(m, nos);
            for (int i : changed) change(m, 0, nos[i], static_cast<std::uint8_t>(0xC0 + i));
            writes = TCVXDiskPageManager::PageWrites;
            gaps = TCVXDiskPageManager::GapPagesWritten;
            units = TCVXJournal::UnitsSaved;
            m.ApplyChanges(0);
            writes = TCVXDiskPageManager::PageWrites - writes;
            gaps = TCVXDiskPageManager::GapPagesWritten - gaps;
            units = TCVXJournal::UnitsSaved - units;
            if (c.After) c.After(m, nos);
            m.CloseDatabase();
        }
        EXPECT_EQ(static_cast<std::uint64_t>(c.PageWrites), writes);
        EXPECT_EQ(static_cast<std::uint64_t>(c.GapPages), gaps);
        // The head and the changed pages (a released page adds its maps).
        if (c.ReleasedPage < 0) {
            EXPECT_EQ(changed.size() + 1, units);
        }
        const std::vector<std::uint8_t> after = mem.Contents("db");
        ASSERT_EQ(before.size(), after.size());
        for (int i = 0; i < Pages; ++i) {
            const std::size_t at = 380 + static_cast<std::size_t>(nos[i]) * 4096;
            const bool isChanged = std::find(changed.begin(), changed.end(), i) != changed.end();
            if (i == c.ReleasedPage) {
                EXPECT_EQ(ReleasedPageState, PageHeaderState(after.data() + at));
                continue;
            }
            if (!isChanged && !c.Marks.count(i) && i != c.RegionPage) {
                EXPECT_TRUE(std::equal(before.begin() + at, before.begin() + at + 4096, after.begin() + at))
                    << "unchanged page " << i << " was changed";
            }
            if (!c.Password.empty()) continue;
            const std::uint8_t mark = isChanged           ? static_cast<std::uint8_t>(0xC0 + i)
                                      : c.Marks.count(i) ? c.Marks.at(i)
                                                          : static_cast<std::uint8_t>(i + 1);
            for (std::size_t k = 40; k < 4096; ++k) {
                const bool region = i == c.RegionPage && k >= 100 && k < 104;
                const std::uint8_t want = region ? static_cast<std::uint8_t>(k - 99) : mark;
                if (after[at + k] != want) {
                    ADD_FAILURE() << "page " << i << " byte " << k << ": " << int(after[at + k]) << " not "
                                  << int(want);
                    break;
                }
            }
        }
        EXPECT_TRUE(CheckDatabaseFile(mem, "db", {c.Password, {}}).Clean());
    }
}

}  // namespace
