// Internal files, the system directory, the sessions file and the table list:
// page boundaries, the bytes a new database holds on pages 2, 3 and 4, the
// table list's rules and the connections of one process.
#include "dbengine/disk/CVXInternalFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/disk/CVXDiskDatabaseData.h"
#include "dbengine/disk/CVXSystemFiles.h"
#include "tests/dbengine/disk/DiskTestSupport.h"
#include "tests/dbengine/disk/DiskSessionSupport.h"

namespace {

using namespace dbengine;
using disktest::TDiskTestSession;
using disktest::CodeOf;
using TBytes = std::vector<std::uint8_t>;

// Tests the page files at the bottom of the storage layer by writing through the engine and then
// reading the raw bytes of an in-memory file system. The first tests drive single internal files
// through a page manager: transacted files reach the disk with ApplyChanges, direct files write
// straight through. The later ones work through TCVXDiskDatabaseData, where a first session opens
// the database, the last one to leave closes it, and the table list and connection slots are used
// in between. Refusals are checked by their error number, which CodeOf returns, with 0 meaning
// that nothing was thrown.
std::int32_t I32At(const TBytes& B, std::size_t At) {
    // The top byte is widened to unsigned before the shift, because a value of 0x80 or more
    // shifted by 24 does not fit a signed int. Four bytes of 0xFF thus come back as -1, the value
    // that ends a page chain.
    return static_cast<std::int32_t>(B[At] | (B[At + 1] << 8) | (B[At + 2] << 16) |
                                     (static_cast<std::uint32_t>(B[At + 3]) << 24));
}

// Offset of the page's own header in the file. Page 0 follows directly after the database head,
// and a page's data begins 40 bytes further on for the tests that add 40. The product is taken in
// 64 bits.
std::size_t PageAt(std::int32_t PageNo, std::int32_t PageSize = 4096) {
    return static_cast<std::size_t>(DiskHeadSize + static_cast<std::int64_t>(PageNo) * PageSize);
}

// The chain from Start as the file holds it.
std::vector<std::int32_t> FileChain(const TBytes& File, std::int32_t Start, std::int32_t PageSize = 4096) {
    std::vector<std::int32_t> chain;
    // The next page number sits 10 bytes into a page's header. The limit of 100 pages makes a
    // chain that loops end as a wrong length instead of hanging the test.
    for (std::int32_t no = Start; no != -1 && chain.size() < 100; no = I32At(File, PageAt(no, PageSize) + 10))
        chain.push_back(no);
    return chain;
}

// Gives each test its own open database of 4096-byte pages in memory, so page numbers and leaks of
// one test cannot affect another.
class InternalFileTest : public ::testing::Test {
protected:
    void SetUp() override { Manager.CreateAndOpenDatabase("db", TCVXPassword(), 4096, 8); }
    // Neighbouring bytes differ by 7 and the sequence repeats after 256 bytes. Neither 4046 nor
    // 4056 is a multiple of 256, so pages joined in the wrong order or shifted do not compare
    // equal, while the repetition leaves plenty for compression to gain.
    TBytes Pattern(std::int32_t Size) {
        TBytes b(static_cast<std::size_t>(Size));
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return b;
    }
    // Declared before Manager, which holds on to it from its construction and must be destroyed
    // first.
    TCVXMemoryFileSystem Fs;
    TCVXDiskPageManager Manager{Fs};
};

// Writes files whose sizes lie on both sides of a page boundary, then checks the chain, the head
// and the content that comes back.
TEST_F(InternalFileTest, TransactedPageBoundaries) {
    struct TCase {
        std::int32_t Size;
        std::size_t Pages;
    };
    // D = 4056 data bytes per page, 10 of the first page hold the head.
    for (const TCase c : {TCase{0, 1}, {1, 1}, {4046, 1}, {4047, 2}, {8102, 2}, {8103, 3}, {20000, 5}}) {
        SCOPED_TRACE(c.Size);
        // The page count is the size plus 10 head bytes, divided by 4056 and rounded up. 4046 + 10
        // fills one page exactly and 4047 needs a second; 8102 + 10 = 8112 is two full pages;
        // 20000 + 10 = 20010 takes five.
        EXPECT_EQ(static_cast<std::int32_t>(c.Pages), InternalFilePageCount(c.Size, 4056));
        TCVXInternalDBTransactedAccessFile f(Manager, ptTableMetaData);
        f.CreateFile(0);
        const TBytes content = Pattern(c.Size);
        f.WriteFile(0, content.data(), c.Size);
        // A transacted write stays with its session until this call, so the raw bytes below can be
        // compared only after it.
        Manager.ApplyChanges(0);
        const TBytes file = Fs.Contents("db");
        EXPECT_EQ(c.Pages, FileChain(file, f.StartPageNo()).size());
        const std::size_t head = PageAt(f.StartPageNo()) + DiskPageHeaderSize;
        // The head is 10 bytes: its own length, two 32-bit sizes and the algorithm byte. Without
        // compression both sizes are the content's size and the algorithm is 0.
        EXPECT_EQ(10, file[head]);
        EXPECT_EQ(c.Size, I32At(file, head + 1));
        EXPECT_EQ(c.Size, I32At(file, head + 5));
        EXPECT_EQ(0, file[head + 9]);
        TBytes back(static_cast<std::size_t>(c.Size));
        f.ReadFile(0, back.data(), c.Size);
        EXPECT_EQ(content, back);
        // The buffer has no room for the extra byte, so the read must be refused before it copies
        // that far.
        EXPECT_EQ(30387, CodeOf([&] { f.ReadFile(0, back.data(), c.Size + 1); }));
    }
}

TEST_F(InternalFileTest, ShrinkingReleasesTheCutPagesAndCompressionRoundTrips) {
    TCVXInternalDBTransactedAccessFile f(Manager, ptTableMetaData);
    f.CreateFile(0);
    const TBytes big = Pattern(10000);
    f.WriteFile(0, big.data(), 10000);
    Manager.ApplyChanges(0);
    const auto three = FileChain(Fs.Contents("db"), f.StartPageNo());
    // 10000 + 10 bytes over 4056 per page gives three pages.
    ASSERT_EQ(3u, three.size());
    f.WriteFile(0, big.data(), 100);
    Manager.ApplyChanges(0);
    // Shrinking cuts the chain from its end. The first page must stay, since the file is found by
    // its start page number.
    EXPECT_EQ(std::vector<std::int32_t>{three[0]}, FileChain(Fs.Contents("db"), f.StartPageNo()));
    Manager.CloseDatabase();
    // The database is closed first so that the checker sees its final state. The file's start page
    // is passed in because no directory in this database leads to it.
    const auto report = CheckDatabaseFile(Fs, "db", {"", {f.StartPageNo()}});
    EXPECT_TRUE(report.Clean()) << report.Errors[0];
    EXPECT_TRUE(report.LeakedPages.empty()) << "the pages cut off are released";
    const TBytes file = Fs.Contents("db");
    for (std::int32_t no : {three[1], three[2]}) EXPECT_EQ(ReleasedPageState, I32At(file, PageAt(no) + 4));

    bool readOnly = false, repair = false, multiUser = false;
    Manager.OpenDatabase("db", TCVXPassword(), readOnly, repair, false, multiUser);
    f.WriteFile(0, big.data(), 10000, acaZLIB, 1);
    Manager.ApplyChanges(0);
    TBytes back(10000);
    f.ReadFile(0, back.data(), 10000);
    EXPECT_EQ(big, back);
    const auto head = f.GetFileSize(0, true);
    EXPECT_EQ(acaZLIB, head.Algorithm);
    // The head keeps the compressed size apart from the content's size, and GetSize reports the
    // latter.
    EXPECT_LT(head.StoredSize, 10000);
    EXPECT_EQ(10000, f.GetSize(0));

    TCVXInternalDBTransactedAccessFile closed(Manager, ptTableMetaData);
    // A file object that was never opened refuses to give a size, and one that is already open
    // refuses to create another file.
    EXPECT_EQ(30389, CodeOf([&] { closed.GetSize(0); }));
    EXPECT_EQ(30383, CodeOf([&] { f.CreateFile(0); }));
}

TEST_F(InternalFileTest, DirectFileBoundariesAndTypeChecks) {
    TCVXInternalDBDirectAccessFile f(Manager, ptTableLocks);
    // The argument is the file's size, not a session as in the transacted class. 6000 + 10 bytes
    // take two pages, and the pages themselves still need the commit that follows.
    const std::int32_t start = f.CreateFile(6000);
    Manager.ApplyChanges(SystemSessionID);
    f.CloseFile();
    f.OpenFile(start);
    ASSERT_EQ(2u, f.FilePages().size());
    EXPECT_EQ(6000, f.GetSize());
    const std::uint8_t a = 0xA1, b = 0xB2;
    // Content byte 4045 lies at 40 + 10 + 4045 = 4095, the last byte of the first page. Later
    // pages have no file head, so byte 4046 lies at offset 40 of the second. No ApplyChanges is
    // needed before the bytes are looked up in the file.
    f.WriteBuffer(&a, 1, 4045);
    f.WriteBuffer(&b, 1, 4046);
    const TBytes file = Fs.Contents("db");
    EXPECT_EQ(a, file[PageAt(f.FilePages()[0]) + 4095]) << "content byte 4045 ends the first page";
    EXPECT_EQ(b, file[PageAt(f.FilePages()[1]) + 40]) << "content byte 4046 starts the second";
    std::uint8_t two[2] = {};
    // One read that spans both pages has to join the two parts.
    f.ReadBuffer(two, 2, 4045);
    EXPECT_EQ(a, two[0]);
    EXPECT_EQ(b, two[1]);
    // Two bytes from 5999 would end at 6001, past the fixed size of 6000: a direct file does not
    // grow by being written.
    EXPECT_EQ(20158, CodeOf([&] { f.WriteBuffer(two, 2, 5999); }));
    EXPECT_EQ(20159, CodeOf([&] { f.ReadBuffer(two, 1, 6001); }));

    // Region tests across the page boundary; the last byte alone is locked.
    EXPECT_FALSE(f.IsRegionLocked(4000, 47));
    EXPECT_FALSE(f.IsRegionLocked(10, 0));
    ASSERT_TRUE(f.LockByte(4046));
    EXPECT_TRUE(f.IsRegionLocked(4000, 47));
    EXPECT_FALSE(f.IsRegionLocked(4000, 46));
    EXPECT_TRUE(f.IsByteLocked(4046)) << "our own byte counts as locked";
    EXPECT_FALSE(f.LockByte(4046)) << "the same handle cannot lock twice";
    EXPECT_TRUE(f.UnlockByte(4046));
    EXPECT_FALSE(f.UnlockByte(4046));

    // Opening reads each page's header once, the first one with the file's
    // head right after it: the file is read from disk (other processes write
    // it), so each read is a system call.
    for (const std::int32_t size : {10, 6000, 9000}) {
        TCVXInternalDBDirectAccessFile sized(Manager, ptTableLocks);
        const std::int32_t first = sized.CreateFile(size);
        Manager.ApplyChanges(SystemSessionID);
        sized.CloseFile();
        // Counted after the close, so that the difference holds the reads of OpenFile alone: 1, 2
        // and 3 for the three sizes.
        const std::int64_t before = Fs.ReadCount("db");
        sized.OpenFile(first);
        EXPECT_EQ(Fs.ReadCount("db") - before, static_cast<std::int64_t>(sized.FilePages().size())) << size;
        EXPECT_EQ(sized.GetSize(), size);
    }

    // A page of another type in the chain is refused.
    TCVXInternalDBDirectAccessFile wrongType(Manager, ptActiveSessionList);
    EXPECT_EQ(20155, CodeOf([&] { wrongType.OpenFile(start); }));
    // The refused open must leave the object closed, which is why asking for its size fails too.
    EXPECT_EQ(20156, CodeOf([&] { wrongType.GetSize(); }));
    EXPECT_EQ(20157, CodeOf([&] { f.CreateFile(10); }));
}

// --- a new database ------------------------------------------------------------------------------

TBytes NewDatabase(TCVXMemoryFileSystem& Fs, const std::string& Password = "", std::uint32_t Sessions = 500) {
    TCVXDiskDatabaseData data(Fs, "db");
    data.FPassword = TCVXPassword(Password, craRijndael_128);
    data.FMaxSessionCount = Sessions;
    data.CreateDatabase();
    EXPECT_FALSE(data.IsOpened());
    return Fs.Contents("db");
}

TEST(CVXDiskDatabaseData, ANewDatabaseHoldsDirectorySessionsAndTableListOnPages234) {
    TCVXMemoryFileSystem fs;
    const TBytes file = NewDatabase(fs);
    const TCVXDBHeader h = DecodeDBHeader(file.data());
    EXPECT_EQ(1, h.State);
    EXPECT_EQ(WriteChangesDone, h.WriteChangesState);
    // Page 2: the directory, {2, page 3} then {1, page 4}.
    const std::size_t p2 = PageAt(2), p3 = PageAt(3), p4 = PageAt(4);
    EXPECT_EQ(ptFileSystemDirectory, PageHeaderType(file.data() + p2));
    const TBytes dir(file.begin() + static_cast<std::ptrdiff_t>(p2 + 40), file.begin() + static_cast<std::ptrdiff_t>(p2 + 60));
    // The head gives 10 content bytes, which are two entries of 5: a one-byte kind and a 32-bit
    // start page.
    EXPECT_EQ((TBytes{10, 10, 0, 0, 0, 10, 0, 0, 0, 0, 2, 3, 0, 0, 0, 1, 4, 0, 0, 0}), dir);
    EXPECT_EQ(-1, PageHeaderNextPageNo(file.data() + p2));
    // Page 3: 500 connection bytes, all zero; the file is one page.
    EXPECT_EQ(ptActiveSessionList, PageHeaderType(file.data() + p3));
    // 500 is 0x01F4, stored low byte first. Unlike in a transacted file, the second size stays 0
    // here.
    EXPECT_EQ((TBytes{10, 0xF4, 1, 0, 0, 0, 0, 0, 0, 0}),
              TBytes(file.begin() + static_cast<std::ptrdiff_t>(p3 + 40), file.begin() + static_cast<std::ptrdiff_t>(p3 + 50)));
    EXPECT_TRUE(std::all_of(file.begin() + static_cast<std::ptrdiff_t>(p3 + 50),
                            file.begin() + static_cast<std::ptrdiff_t>(p3 + 4096), [](std::uint8_t b) { return b == 0; }));
    // Page 4: an empty table list.
    EXPECT_EQ(ptTableList, PageHeaderType(file.data() + p4));
    EXPECT_EQ((TBytes{10, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              TBytes(file.begin() + static_cast<std::ptrdiff_t>(p4 + 40), file.begin() + static_cast<std::ptrdiff_t>(p4 + 50)));
    for (std::size_t p : {p2, p3, p4}) EXPECT_EQ(0, std::memcmp(file.data() + p, "CVXP", 4));
    // The three start pages are named to the checker, so a page it still reports as leaked belongs
    // to none of these files.
    const auto report = CheckDatabaseFile(fs, "db", {"", {2, 3, 4}});
    EXPECT_TRUE(report.Clean()) << report.Errors[0];
    EXPECT_TRUE(report.LeakedPages.empty());
    EXPECT_FALSE(fs.Exists("db-new"));
    EXPECT_FALSE(fs.Exists("db-journal"));
}

// The sessions file must be readable without the password, while the directory must not be.
TEST(CVXDiskDatabaseData, AnEncryptedDatabaseKeepsTheSessionsFilePlain) {
    TCVXMemoryFileSystem fs;
    const TBytes file = NewDatabase(fs, "secret", 100);
    const std::size_t p2 = PageAt(2), p3 = PageAt(3);
    EXPECT_NE(10, file[p2 + 40]) << "the directory is encrypted";
    EXPECT_EQ((TBytes{10, 100, 0, 0, 0}),
              TBytes(file.begin() + static_cast<std::ptrdiff_t>(p3 + 40), file.begin() + static_cast<std::ptrdiff_t>(p3 + 45)));
    EXPECT_TRUE(CheckDatabaseFile(fs, "db", {"secret", {2, 3, 4}}).Clean());
    TCVXDiskDatabaseData data(fs, "db");
    data.FPassword = TCVXPassword("secret", craRijndael_128);
    TDiskTestSession s;
    data.ConnectSession(s);
    // Exactly one connection is expected: 1 + 99 = 100.
    EXPECT_EQ(100, data.GetDBFileConnectionsCount() + 99);
    data.DisconnectSession(s);
    TCVXDiskDatabaseData wrong(fs, "db");
    wrong.FPassword = TCVXPassword("guess", craRijndael_128);
    TDiskTestSession w;
    EXPECT_EQ(30445, CodeOf([&] { wrong.ConnectSession(w); }));
    EXPECT_FALSE(wrong.IsOpened());
}

// Fails write k of a creation over an existing database, for rising k, until one creation gets
// through. Each failed round must leave the old file intact, as the next round starts from it.
TEST(CVXDiskDatabaseData, AFailedCreateLeavesNoFileAndKeepsTheOldOne) {
    TCVXMemoryFileSystem mem;
    NewDatabase(mem);
    const TBytes old = mem.Contents("db");
    for (std::int64_t k = 1; k < 40; ++k) {
        SCOPED_TRACE(k);
        disktest::TFaultFileSystem fs(mem);
        fs.FailAt = k;
        TCVXDiskDatabaseData data(fs, "db");
        data.FMaxSessionCount = 3;
        const bool failed = CodeOf([&] { data.CreateDatabase(); }) != 0;
        EXPECT_FALSE(mem.Exists("db-new"));
        EXPECT_FALSE(mem.Exists("db-new-journal"));
        if (failed) {
            EXPECT_EQ(old, mem.Contents("db"));
        } else {
            // The new file holds 3 session slots instead of 500, so a successful replacement
            // differs from the old bytes.
            EXPECT_NE(old, mem.Contents("db"));
            break;
        }
    }
}

// --- table list -----------------------------------------------------------------------------------------

TEST(CVXTableList, ItemsNamesAndPersistence) {
    TCVXMemoryFileSystem fs;
    NewDatabase(fs);
    const std::string longName(300, 'n');
    {
        TCVXDiskDatabaseData data(fs, "db");
        TDiskTestSession s;
        data.ConnectSession(s);
        data.AddTableToList(7, "Contacts", 10, 11, 12);
        data.AddTableToList(8, longName, 20, 21, 22);
        EXPECT_EQ(30395, CodeOf([&] { data.AddTableToList(9, "CONTACTS", 1, 1, 1); }));
        EXPECT_EQ(7, data.OpenTableInList("contacts").TableID);
        EXPECT_EQ(30396, CodeOf([&] { data.OpenTableInList("Notes"); }));
        data.RenameTableInList("CONTACTS", "People");
        // After the rename the old name no longer exists, for renaming and for removal alike, each
        // with its own error number.
        EXPECT_EQ(30397, CodeOf([&] { data.RenameTableInList("Contacts", "X"); }));
        EXPECT_EQ(30405, CodeOf([&] { data.RemoveTableFromList("Contacts"); }));
        data.DisconnectSession(s);
    }
    TCVXDiskDatabaseData data(fs, "db");
    TDiskTestSession s;
    data.ConnectSession(s);
    EXPECT_EQ((std::vector<std::string>{"People", std::string(255, 'n')}), data.GetTablesList());
    const TCVXTableListItem item = data.OpenTableInList("PEOPLE");
    EXPECT_EQ(7, item.TableID);
    EXPECT_EQ(10, item.MetaDataFilePageNo);
    EXPECT_EQ(11, item.MostUpdatedFilePageNo);
    EXPECT_EQ(12, item.LocksFilePageNo);
    data.RemoveTableFromList("people");
    EXPECT_EQ(std::vector<std::string>{std::string(255, 'n')}, data.GetTablesList());

    std::uint8_t raw[TableListItemSize];
    // A stored item is a length byte, 255 bytes for the name and then the numbers from offset 256,
    // low byte first, with -1 as four bytes of 0xFF.
    EncodeTableListItem({"Ab", 1, 2, 3, -1}, raw);
    EXPECT_EQ((TBytes{2, 'A', 'b', 0}), TBytes(raw, raw + 4));
    EXPECT_EQ((TBytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}), TBytes(raw + 256, raw + 272));

    TCVXTableListFile twice(data.DiskPageManager());
    // Page 4 is where a new database keeps its table list.
    twice.OpenFile(4);
    EXPECT_EQ(30393, CodeOf([&] { twice.OpenFile(4); }));
    data.DisconnectSession(s);
}

// --- connections of one process -----------------------------------------------------------------------------

TEST(CVXSessions, MultiUserIdsSingleUserAndLimits) {
    TCVXMemoryFileSystem fs;
    NewDatabase(fs, "", 3);
    TCVXDiskDatabaseData data(fs, "db");
    TDiskTestSession a, b, c, d;
    data.ConnectSession(a);
    data.ConnectSession(b);
    EXPECT_EQ(0, a.SessionID);
    EXPECT_EQ(1, b.SessionID);
    EXPECT_EQ(2, data.GetDBFileConnectionsCount());
    data.DisconnectSession(a);
    data.ConnectSession(c);
    EXPECT_EQ(0, c.SessionID) << "the lowest free slot again";
    data.ConnectSession(d);
    EXPECT_EQ(2, d.SessionID);
    TDiskTestSession e;
    // b, c and d hold slots 1, 0 and 2, so none is left for a fourth session.
    EXPECT_EQ(20094, CodeOf([&] { data.ConnectSession(e); }));
    TDiskTestSession single;
    single.MultiUser = false;
    // A database object already open for several users refuses a single-user session instead of
    // changing its mode.
    EXPECT_EQ(20235, CodeOf([&] { data.ConnectSession(single); }));
    // Another database object of the process is another opener: it cannot
    // have the connection bytes, so single-user falls back to read-only.
    {
        TCVXDiskDatabaseData other(fs, "db");
        TDiskTestSession s;
        s.MultiUser = false;
        other.ConnectSession(s);
        EXPECT_TRUE(other.ReadOnly);
        EXPECT_TRUE(s.ReadOnly) << "the session learns of the fall-back";
        EXPECT_FALSE(other.SingleUserConnected());
        other.DisconnectSession(s);
    }
    for (TDiskTestSession* s : {&b, &c, &d}) data.DisconnectSession(*s);
    EXPECT_FALSE(data.IsOpened());

    TDiskTestSession s1, s2;
    s1.MultiUser = s2.MultiUser = false;
    data.ConnectSession(s1);
    data.ConnectSession(s2);
    EXPECT_EQ(0, s1.SessionID);
    EXPECT_EQ(0, s2.SessionID);
    EXPECT_TRUE(data.SingleUserConnected());
    EXPECT_FALSE(data.ReadOnly);
    // Two sessions, yet three connections: single-user mode takes every slot, which is what keeps
    // the other object out below.
    EXPECT_EQ(3, data.GetDBFileConnectionsCount());
    TCVXDiskDatabaseData other(fs, "db");
    TDiskTestSession m;
    EXPECT_EQ(20094, CodeOf([&] { other.ConnectSession(m); }));
    EXPECT_FALSE(other.IsOpened()) << "a refused first connection leaves nothing open";
    data.DisconnectSession(s1);
    EXPECT_EQ(3, data.GetDBFileConnectionsCount()) << "held until the last session goes";
    data.DisconnectSession(s2);
    other.ConnectSession(m);
    EXPECT_EQ(0, m.SessionID);
    other.DisconnectSession(m);
}

// ConnectSession writes the mode it settled on back into the session, so an exclusive request ends
// as single-user in both the session and the database object.
TEST(CVXSessions, ExclusiveOpenClearsMultiUser) {
    TCVXMemoryFileSystem fs;
    NewDatabase(fs, "", 4);
    TCVXDiskDatabaseData data(fs, "db");
    TDiskTestSession s;
    s.Exclusive = true;
    data.ConnectSession(s);
    EXPECT_FALSE(s.MultiUser);
    EXPECT_FALSE(data.MultiUser);
    EXPECT_EQ(0, s.SessionID);
    data.DisconnectSession(s);
}

// A session that leaves in mid-transaction must lose its uncommitted write, even when its leaving
// closes the database.
TEST(CVXSessions, TheLastDisconnectRollsBackAnOpenTransaction) {
    TCVXMemoryFileSystem fs;
    NewDatabase(fs, "", 4);
    TCVXDiskDatabaseData data(fs, "db");
    TDiskTestSession s;
    data.ConnectSession(s);
    TCVXInternalDBTransactedAccessFile f(data.DiskPageManager(), ptTableMetaData);
    f.CreateFile(SystemSessionID);
    // The empty file is committed first, with one page of its own. The 100 bytes written next fit
    // into that page, so the open transaction adds no pages to the file.
    data.DiskPageManager().ApplyChanges(SystemSessionID);
    const TBytes content(100, 0x77);
    f.WriteFile(s.SessionID, content.data(), 100);
    // Set by hand, as this test starts no transaction through the engine; the disconnect must
    // clear it again.
    s.InTransaction = true;
    const TBytes before = fs.Contents("db");
    data.DisconnectSession(s);
    EXPECT_FALSE(data.IsOpened());
    EXPECT_FALSE(s.InTransaction);
    EXPECT_EQ(before, fs.Contents("db")) << "the transaction's change never reached the file";
}

}  // namespace
