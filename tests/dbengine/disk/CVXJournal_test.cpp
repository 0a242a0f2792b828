// Crash safety of every change of the file: for each write k of a run of
// representative changes, the file system stops all I/O after write k (as when
// the process dies there) or fails write k alone; afterwards the file must be
// byte for byte one of the states between the changes, never a mixture, and
// the checker must find it clean.
#include "dbengine/disk/CVXJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>

#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/disk/CVXDiskPageManager.h"
#include "tests/dbengine/disk/DiskTestSupport.h"

namespace {

using namespace dbengine;
using disktest::CodeOf;
using TBytes = std::vector<std::uint8_t>;
using TStep = std::function<void()>;
using TScenario = std::function<void(TCVXDiskPageManager&, const TStep&)>;

void Mark(TCVXDiskPageManager& M, std::int32_t No, std::uint8_t Value) {
    TCVXPage* p = M.GetPage(0, No, ptTableRecord);
    std::memset(p->PageData(), Value, static_cast<std::size_t>(p->PageDataSize()));
    p->SetIsDirty(true);
    M.PutPage(p);
}

// Mark as the engine's record changes make it: the page is fetched inside a
// scope that keeps the old bytes of the clean pages it fetches.
void MarkKept(TCVXDiskPageManager& M, std::int32_t No, std::uint8_t Value, std::int32_t Session = 0) {
    TCVXDiskPageManager::TOldBytesScope scope(M, Session);
    TCVXPage* p = M.GetPage(Session, No, ptTableRecord);
    std::memset(p->PageData(), Value, static_cast<std::size_t>(p->PageDataSize()));
    p->SetIsDirty(true);
    M.PutPage(p);
}

std::int32_t AddMarked(TCVXDiskPageManager& M, std::uint8_t Value) {
    TCVXPage* p = M.AddPage(0, ptTableRecord);
    std::memset(p->PageData(), Value, static_cast<std::size_t>(p->PageDataSize()));
    const std::int32_t no = p->PageNo();
    M.PutPage(p);
    return no;
}

void Open(TCVXDiskPageManager& M, const std::string& Password) {
    bool readOnly = false, repair = false, multiUser = false;
    M.OpenDatabase("db", TCVXPassword(Password, craRijndael_256), readOnly, repair, false, multiUser);
}

// A database of BasePages committed pages, as the scenarios start from.
TBytes BaseImage(const std::string& Password, std::int32_t BasePages) {
    TCVXMemoryFileSystem fs;
    disktest::TSeededPageManager m(fs);
    m.CreateAndOpenDatabase("db", TCVXPassword(Password, craRijndael_256), 1024, 4);
    for (std::int32_t i = 0; i < BasePages; ++i) AddMarked(m, static_cast<std::uint8_t>(i + 1));
    m.ApplyChanges(0);
    m.CloseDatabase();
    return fs.Contents("db");
}

void RunCrashLoopKept(const std::string& Password, std::int32_t BasePages, bool Kept, const TScenario& Scenario) {
    const TBytes base = BaseImage(Password, BasePages);
    // The reference run: the states between the changes, and the number of writes.
    std::vector<TBytes> states;
    std::int64_t totalWrites = 0;
    {
        TCVXMemoryFileSystem mem;
        mem.SetContents("db", base);
        disktest::TFaultFileSystem fs(mem);
        disktest::TSeededPageManager m(fs);
        Open(m, Password);
        m.SetKeepJournal(Kept);
        states.push_back(mem.Contents("db"));
        Scenario(m, [&] { states.push_back(mem.Contents("db")); });
        totalWrites = fs.Writes;
    }
    ASSERT_GT(totalWrites, 5);
    auto isAState = [&](const TBytes& b) { return std::find(states.begin(), states.end(), b) != states.end(); };
    for (int mode = 0; mode < 2; ++mode)
        for (std::int64_t k = 1; k <= totalWrites; ++k) {
            SCOPED_TRACE((mode == 0 ? "crash after write " : "failure of write ") + std::to_string(k));
            TCVXMemoryFileSystem mem;
            mem.SetContents("db", base);
            {
                disktest::TFaultFileSystem fs(mem);
                (mode == 0 ? fs.CrashAfter : fs.FailAt) = k;
                disktest::TCountingSleeper sleeper;
                disktest::TSeededPageManager m(fs, sleeper);
                try {
                    Open(m, Password);
                    m.SetKeepJournal(Kept);
                    Scenario(m, [] {});
                } catch (const std::exception&) {
                }
                if (mode == 1) {
                    // The failing process itself has already put the file
                    // back: a journal kept for the next commit has nothing
                    // to undo (it is empty, or a large one keeps its earlier
                    // records behind a zeroed header).
                    EXPECT_FALSE(TCVXJournal::HasChanges(mem, sleeper, "db"));
                    EXPECT_TRUE(isAState(mem.Contents("db")));
                }
            }
            {
                disktest::TSeededPageManager reopened(mem);
                Open(reopened, Password);
            }
            EXPECT_FALSE(mem.Exists(TCVXJournal::JournalName("db")));
            EXPECT_TRUE(isAState(mem.Contents("db")));
            const auto report = CheckDatabaseFile(mem, "db", {Password, {}});
            EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors[0]);
            if (::testing::Test::HasFailure()) return;
        }
}

// Each scenario with its journals removed at each commit, and kept, emptied,
// between commits (as the one connection of a file keeps them).
void RunCrashLoop(const std::string& Password, std::int32_t BasePages, const TScenario& Scenario) {
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "journal kept" : "journal removed");
        RunCrashLoopKept(Password, BasePages, kept, Scenario);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(CVXJournal, NewPagesAndChangedPagesCommitAtomically) {
    RunCrashLoop("", 3, [](TCVXDiskPageManager& m, const TStep& step) {
        for (std::uint8_t v : {0x51, 0x52, 0x53}) {
            AddMarked(m, v);
            step();
        }
        Mark(m, 2, 0x60);
        Mark(m, 4, 0x61);
        m.ApplyChanges(0);
        step();
    });
}

TEST(CVXJournal, ReleaseWithShrinkCommitsAtomically) {
    RunCrashLoop("", 30, [](TCVXDiskPageManager& m, const TStep& step) {
        for (std::int32_t no = 8; no < 34; ++no)
            if (no != 16 && no != 32 && no != 33) m.RemovePage(0, no);
        Mark(m, 3, 0x70);
        m.ApplyChanges(0);
        step();
    });
}

TEST(CVXJournal, EncryptedCommitAndCancelAreAtomic) {
    RunCrashLoop("pw", 4, [](TCVXDiskPageManager& m, const TStep& step) {
        AddMarked(m, 0x11);
        step();
        m.CancelChanges(0);  // one release, a change of its own
        step();
        AddMarked(m, 0x12);
        step();
        Mark(m, 3, 0x13);
        m.RemovePage(0, 5);
        m.ApplyChanges(0);
        step();
    });
}

// A transaction that changes runs of neighbouring pages, some of them several
// times, next to lone pages and new ones past the old end; one that is rolled
// back; then one that commits: their journals hold each page's old bytes
// once, read a run at a time, and a crash after any write leaves a state.
TEST(CVXJournal, RunsOfChangedPagesCommitAtomically) {
    for (const std::string password : {"", "pw"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
        RunCrashLoop(password, 12, [](TCVXDiskPageManager& m, const TStep& step) {
            for (std::int32_t no = 2; no <= 9; ++no) Mark(m, no, static_cast<std::uint8_t>(0x20 + no));
            Mark(m, 3, 0x31);
            Mark(m, 5, 0x32);
            Mark(m, 5, 0x33);
            Mark(m, 11, 0x34);
            AddMarked(m, 0x35);
            m.ApplyChanges(0);
            step();
            for (std::int32_t no = 4; no <= 7; ++no) Mark(m, no, 0x40);
            m.CancelChanges(0);
            for (std::int32_t no = 2; no <= 4; ++no) Mark(m, no, 0x50);
            Mark(m, 13, 0x51);
            m.ApplyChanges(0);
            step();
        });
    }
}

// Each record of every journal holds the bytes the file held at its place
// when the change began, on plain and encrypted files: changed pages alone
// and in runs, some changed twice, new pages, released ones, the head and
// the maps, a commit, a rollback, another commit.
TEST(CVXJournal, EveryRecordHoldsTheFilesOldBytes) {
    for (const std::string password : {"", "pw"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
        TCVXMemoryFileSystem mem;
        mem.SetContents("db", BaseImage(password, 30));
        disktest::TJournalWitness witness(mem, "db");
        {
            disktest::TSeededPageManager m(witness);
            Open(m, password);
            for (std::int32_t no = 2; no <= 9; ++no) Mark(m, no, static_cast<std::uint8_t>(0x20 + no));
            Mark(m, 5, 0x31);
            Mark(m, 11, 0x32);
            for (std::uint8_t v : {0x41, 0x42, 0x43}) AddMarked(m, v);
            for (std::int32_t no = 20; no <= 24; ++no) m.RemovePage(0, no);
            m.ApplyChanges(0);
            for (std::int32_t no = 3; no <= 6; ++no) Mark(m, no, 0x50);
            m.CancelChanges(0);
            for (std::int32_t no = 4; no <= 13; no += 3) Mark(m, no, 0x60);
            AddMarked(m, 0x61);
            m.RemovePage(0, 26);
            m.ApplyChanges(0);
            m.CloseDatabase();
        }
        EXPECT_GT(witness.Records, 20);
        EXPECT_TRUE(witness.Mismatches.empty()) << witness.Mismatches.front();
    }
}

// Pages changed inside an old-bytes scope go to the journal from the copy
// kept when they were fetched: the commit reads no page of the database file
// back, and every record still holds the file's old bytes. A page changed
// twice is kept once, a page changed before its scope not at all, a page
// only read until the commit, which journals nothing of it. Encrypted pages
// (the file holds their cipher text) and files shared with other users are
// journaled from the file as before.
TEST(CVXJournal, PagesChangedInAScopeAreJournaledFromTheirKeptBytes) {
    struct TCase {
        const char* Name;
        std::string Password;
        bool MultiUser;
        bool FromMemory;
    };
    for (const TCase& c : {TCase{"plain, one user", "", false, true}, TCase{"encrypted, one user", "pw", false, false},
                           TCase{"plain, several users", "", true, false}}) {
        SCOPED_TRACE(c.Name);
        TCVXMemoryFileSystem mem;
        mem.SetContents("db", BaseImage(c.Password, 14));
        disktest::TJournalWitness witness(mem, "db");
        disktest::TFaultFileSystem fs(witness);
        {
            disktest::TSeededPageManager m(fs);
            bool readOnly = false, repair = false, multiUser = c.MultiUser;
            m.OpenDatabase("db", TCVXPassword(c.Password, craRijndael_256), readOnly, repair, false, multiUser);
            {
                TCVXDiskPageManager::TOldBytesScope scope(m, 0);
                m.PutPage(m.GetPage(0, 12, ptTableRecord));
            }
            for (std::int32_t no = 2; no <= 9; ++no) MarkKept(m, no, static_cast<std::uint8_t>(0x40 + no));
            MarkKept(m, 5, 0x55);
            MarkKept(m, 11, 0x56);
            Mark(m, 13, 0x57);  // changed outside a scope: read back from the file
            Mark(m, 10, 0x58);  // changed outside, then again inside: nothing to keep
            MarkKept(m, 10, 0x59);
            const std::size_t kept = c.FromMemory ? 9 : 0;
            // Page 12, only read, keeps its copy until the commit, which
            // journals nothing of it.
            EXPECT_EQ(c.FromMemory ? kept + 1 : 0, m.OldBytesPages());
            const std::uint64_t fromMemory = TCVXDiskPageManager::PagesJournaledFromMemory;
            fs.Record = true;
            m.ApplyChanges(0);
            fs.Record = false;
            EXPECT_EQ(kept, TCVXDiskPageManager::PagesJournaledFromMemory - fromMemory);
            EXPECT_EQ(0u, m.OldBytesPages());
            std::set<std::int64_t> pagesRead;
            for (const auto& read : fs.ReadLog)
                if (read.File == "db" && read.Position >= m.GetPageOffset(0))
                    for (std::int64_t at = read.Position; at < read.Position + read.Count; at += m.PageSize())
                        pagesRead.insert((at - m.GetPageOffset(0)) / m.PageSize());
            if (c.FromMemory)
                EXPECT_EQ((std::set<std::int64_t>{10, 13}), pagesRead);
            else
                EXPECT_TRUE(pagesRead.count(5) && pagesRead.count(11) && pagesRead.count(13));
            m.CloseDatabase();
        }
        EXPECT_GT(witness.Records, 10);
        EXPECT_TRUE(witness.Mismatches.empty()) << witness.Mismatches.front();
        disktest::TSeededPageManager reopened(mem);
        Open(reopened, c.Password);
        for (const auto& [no, value] : std::map<std::int32_t, std::uint8_t>{{2, 0x42}, {5, 0x55}, {9, 0x49}, {10, 0x59}, {11, 0x56},
                                                                            {12, 11}, {13, 0x57}}) {
            TCVXPage* p = reopened.GetPage(0, no, ptTableRecord);
            EXPECT_EQ(value, p->PageData()[0]) << "page " << no;
            reopened.PutPage(p);
        }
        reopened.CloseDatabase();
        const auto report = CheckDatabaseFile(mem, "db", {c.Password, {}});
        EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors[0]);
    }
}

// Transactions whose pages are journaled from kept bytes are all or
// nothing, whatever write crashes or fails: pages kept and changed, one of
// them twice; a rollback; new pages that spill mid-transaction, one of them
// changed again after its spill; pages past the old end; another session
// that commits a page this session keeps; a write straight to the file over
// a kept page, whose copy is then stale and must not reach the journal.
TEST(CVXJournal, PagesJournaledFromKeptBytesCommitAtomically) {
    for (const std::string password : {"", "pw"}) {
        SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
        RunCrashLoop(password, 12, [](TCVXDiskPageManager& m, const TStep& step) {
            m.SetSpillThreshold(4);
            for (std::int32_t no = 2; no <= 6; ++no) MarkKept(m, no, static_cast<std::uint8_t>(0x20 + no));
            MarkKept(m, 4, 0x2F);
            m.ApplyChanges(0);
            step();
            MarkKept(m, 3, 0x30);
            MarkKept(m, 7, 0x31);
            m.CancelChanges(0);
            std::vector<std::int32_t> added;
            for (std::uint8_t v = 0x40; v < 0x4A; ++v) added.push_back(AddMarked(m, v));
            EXPECT_GT(m.SpilledPageCount(0), 0);
            MarkKept(m, added.front(), 0x4F);
            MarkKept(m, 7, 0x50);
            MarkKept(m, 8, 0x51);
            MarkKept(m, 8, 0x62, 1);
            m.ApplyChanges(1);
            step();
            MarkKept(m, 9, 0x52);
            // A write straight to the file makes the copy of page 9 stale
            // (in an encrypted file it would break the page's cipher text).
            if (!m.Encrypted()) {
                const std::uint8_t region[4] = {1, 2, 3, 4};
                m.WritePageRegion(region, 9, 100, 4);
                step();
            }
            m.ApplyChanges(0);
            step();
        });
    }
}

// A write that reaches a kept page's place in the file makes its copy
// stale: the journal then takes the page's bytes from the file.
TEST(CVXJournal, AKeptCopyMadeStaleByAWriteIsNotJournaled) {
    TCVXMemoryFileSystem mem;
    mem.SetContents("db", BaseImage("", 8));
    disktest::TJournalWitness witness(mem, "db");
    {
        disktest::TSeededPageManager m(witness);
        Open(m, "");
        MarkKept(m, 3, 0x31);
        MarkKept(m, 4, 0x32);
        const std::uint8_t region[4] = {1, 2, 3, 4};
        m.WritePageRegion(region, 3, 100, 4);
        EXPECT_EQ(1u, m.OldBytesPages());
        const std::uint64_t fromMemory = TCVXDiskPageManager::PagesJournaledFromMemory;
        m.ApplyChanges(0);
        EXPECT_EQ(1u, TCVXDiskPageManager::PagesJournaledFromMemory - fromMemory);
        m.CloseDatabase();
    }
    EXPECT_GT(witness.Records, 2);
    EXPECT_TRUE(witness.Mismatches.empty()) << witness.Mismatches.front();
}

// Copies are kept for at most MaxOldBytesPages pages: a transaction that
// changes more keeps that many and reads the rest back from the file.
TEST(CVXJournal, TheOldBytesKeptAreBounded) {
    TCVXMemoryFileSystem mem;
    disktest::TSeededPageManager made(mem);
    made.CreateAndOpenDatabase("db", TCVXPassword(), 1024, 4);
    const std::size_t max = made.MaxOldBytesPages();
    std::vector<std::int32_t> nos;
    for (std::size_t i = 0; i < max + 40; ++i) nos.push_back(AddMarked(made, static_cast<std::uint8_t>(i)));
    made.ApplyChanges(0);
    made.CloseDatabase();
    disktest::TJournalWitness witness(mem, "db");
    {
        disktest::TSeededPageManager m(witness);
        Open(m, "");
        for (std::int32_t no : nos) MarkKept(m, no, 0x77);
        EXPECT_EQ(max, m.OldBytesPages());
        const std::uint64_t fromMemory = TCVXDiskPageManager::PagesJournaledFromMemory;
        m.ApplyChanges(0);
        EXPECT_EQ(max, TCVXDiskPageManager::PagesJournaledFromMemory - fromMemory);
        m.CloseDatabase();
    }
    EXPECT_TRUE(witness.Mismatches.empty()) << witness.Mismatches.front();
    EXPECT_GT(witness.Records, static_cast<std::int64_t>(max + 40));
}

// The copies a change kept serve the next change as its buffers. Changes of
// some hundred kept pages one after another (a commit, a cancel, a commit
// over pages in another order) journal every page with its own old bytes,
// all of them from memory, and a crash after any write or a failed write
// leaves one of the states between the changes.
TEST(CVXJournal, KeptCopiesServingTheNextChangeHoldItsOwnOldBytes) {
    constexpr std::int32_t Pages = 300;
    const auto scenario = [](TCVXDiskPageManager& m, const TStep& step) {
        for (std::int32_t no = 2; no < 2 + Pages; ++no) MarkKept(m, no, static_cast<std::uint8_t>(no));
        m.ApplyChanges(0);
        step();
        for (std::int32_t no = 10; no < 10 + Pages; ++no) MarkKept(m, no, 0x5A);
        m.CancelChanges(0);
        for (std::int32_t k = 0; k < Pages; ++k) MarkKept(m, 2 + (k * 7) % Pages, static_cast<std::uint8_t>(0x80 + k));
        m.ApplyChanges(0);
        step();
    };
    RunCrashLoop("", Pages + 12, scenario);

    TCVXMemoryFileSystem mem;
    mem.SetContents("db", BaseImage("", Pages + 12));
    disktest::TJournalWitness witness(mem, "db");
    {
        disktest::TSeededPageManager m(witness);
        Open(m, "");
        const std::uint64_t fromMemory = TCVXDiskPageManager::PagesJournaledFromMemory;
        scenario(m, [] {});
        EXPECT_EQ(2u * Pages, TCVXDiskPageManager::PagesJournaledFromMemory - fromMemory);
        m.CloseDatabase();
    }
    EXPECT_GT(witness.Records, 2 * Pages);
    EXPECT_TRUE(witness.Mismatches.empty()) << witness.Mismatches.front();
    disktest::TSeededPageManager reopened(mem);
    Open(reopened, "");
    for (std::int32_t k = 0; k < Pages; ++k) {
        TCVXPage* p = reopened.GetPage(0, 2 + (k * 7) % Pages, ptTableRecord);
        EXPECT_EQ(static_cast<std::uint8_t>(0x80 + k), p->PageData()[0]) << "page " << p->PageNo();
        EXPECT_EQ(static_cast<std::uint8_t>(0x80 + k), p->PageData()[p->PageDataSize() - 1]) << "page " << p->PageNo();
        reopened.PutPage(p);
    }
    reopened.CloseDatabase();
}

// Saving a run of units at once writes the journal Save writes unit by unit,
// byte for byte, and rolls back the same: runs inside the old size, runs
// that cross or start past it, runs with units saved before, runs longer
// than one read.
TEST(CVXJournal, SavingARunOfUnitsJournalsWhatSavingEachUnitDoes) {
    struct TCase {
        std::int64_t Unit, Size, First, Units;
        std::vector<std::int64_t> SavedBefore;  // unit numbers saved one by one first
    };
    const std::vector<TCase> cases = {
        {64, 64 * 20, 2, 8, {}},
        {64, 64 * 20, 0, 20, {3, 4, 11}},
        {64, 64 * 20 + 30, 15, 8, {16}},  // the last unit inside is short, the rest past the end
        {64, 64 * 20, 25, 3, {}},         // wholly past the end
        {16, 16 * 300, 5, 200, {70, 71, 140}},
        {4096, 4096 * 150, 3, 140, {100}},  // more units than one read takes
        {380, 380 * 3, 0, 3, {1}},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const TCase& t = cases[c];
        SCOPED_TRACE("case " + std::to_string(c));
        TBytes original(static_cast<std::size_t>(t.Size));
        for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 13 + i / 7 + c);
        TBytes journals[2];
        for (int byRun = 0; byRun < 2; ++byRun) {
            TCVXMemoryFileSystem mem;
            mem.SetContents("db", original);
            TCVXDatabaseFile db(mem);
            db.OpenFile("db", amReadWrite, smShareDenyNone);
            TCVXJournal journal(mem, SystemSleeper());
            journal.Begin("db", t.Size);
            for (std::int64_t u : t.SavedBefore) journal.Save(db, u * t.Unit, t.Unit);
            if (byRun)
                journal.SaveUnits(db, t.First * t.Unit, t.Unit, t.Units);
            else
                for (std::int64_t u = t.First; u < t.First + t.Units; ++u) journal.Save(db, u * t.Unit, t.Unit);
            journal.Sync();
            journals[byRun] = mem.Contents(TCVXJournal::JournalName("db"));
            const TBytes ones(static_cast<std::size_t>((t.First + t.Units) * t.Unit), 1);
            db.WriteBuffer(ones.data(), 1, static_cast<std::int64_t>(ones.size()), 0);
            journal.Abandon();
            EXPECT_TRUE(TCVXJournal::Rollback(mem, SystemSleeper(), "db", db));
            // The bytes overwritten are back where a record holds them; the
            // rollback cuts the file to its old size.
            TBytes expected = original;
            expected.resize(std::max(original.size(), ones.size()));
            std::fill(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(ones.size()), 1);
            expected.resize(original.size());
            for (std::int64_t u = t.First; u < t.First + t.Units; ++u)
                for (std::int64_t b = u * t.Unit; b < (u + 1) * t.Unit && b < t.Size; ++b)
                    expected[static_cast<std::size_t>(b)] = original[static_cast<std::size_t>(b)];
            for (std::int64_t u : t.SavedBefore)
                for (std::int64_t b = u * t.Unit; b < (u + 1) * t.Unit && b < t.Size; ++b)
                    expected[static_cast<std::size_t>(b)] = original[static_cast<std::size_t>(b)];
            EXPECT_TRUE(mem.Contents("db") == expected);
        }
        EXPECT_TRUE(journals[0] == journals[1]);
    }
}

// A unit is saved once per change, whatever the order its saves come in and
// however many there are; the next change saves it again. The changes run
// from large to small and back, so what one change left behind in the set of
// saved units is seen by the next.
TEST(CVXJournal, EachUnitIsSavedOncePerChange) {
    constexpr std::int64_t Unit = 16, Units = 700;
    std::vector<std::int64_t> scrambled;
    for (std::int64_t u = 0; u < Units; ++u) scrambled.push_back((u * 389) % Units);
    std::vector<std::int64_t> descending;
    for (std::int64_t u = Units - 1; u >= 0; --u) descending.push_back(u);
    // Fewer units than the large changes left room for, enough to share slots.
    std::vector<std::int64_t> few = {5, 3, 5, 640, 3, 0, 699, 0};
    for (std::int64_t u = 0; u < 150; ++u) few.push_back((u * 257 + 11) % Units);
    struct TCase {
        const char* Name;
        std::vector<std::int64_t> Order;  // unit numbers, repeats included
    };
    const std::vector<TCase> changes = {
        {"scrambled", scrambled},  {"few after many", few},   {"few again", few},
        {"descending", descending}, {"every unit twice", [&] {
             std::vector<std::int64_t> twice = scrambled;
             twice.insert(twice.end(), descending.begin(), descending.end());
             return twice;
         }()},
        {"few after many again", few},
    };
    TBytes original(static_cast<std::size_t>(Units * Unit));
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 7 + i / 16);
    TCVXMemoryFileSystem mem;
    mem.SetContents("db", original);
    TCVXDatabaseFile db(mem);
    db.OpenFile("db", amReadWrite, smShareDenyNone);
    TCVXJournal journal(mem, SystemSleeper());
    for (const bool rolledBack : {false, true})
        for (const TCase& c : changes) {
            SCOPED_TRACE(std::string(c.Name) + (rolledBack ? ", rolled back" : ", finished"));
            const std::set<std::int64_t> distinct(c.Order.begin(), c.Order.end());
            const std::uint64_t before = TCVXJournal::UnitsSaved;
            journal.Begin("db", Units * Unit);
            for (std::int64_t u : c.Order) journal.Save(db, u * Unit, Unit);
            journal.Sync();
            EXPECT_EQ(distinct.size(), TCVXJournal::UnitsSaved - before);
            if (!rolledBack) {
                journal.Finish();
                continue;
            }
            const TBytes ones(original.size(), 1);
            db.WriteBuffer(ones.data(), 1, static_cast<std::int64_t>(ones.size()), 0);
            journal.Abandon();
            EXPECT_TRUE(TCVXJournal::Rollback(mem, SystemSleeper(), "db", db));
            TBytes expected = ones;
            for (std::int64_t u : distinct)
                std::copy_n(original.begin() + u * Unit, Unit, expected.begin() + u * Unit);
            EXPECT_TRUE(mem.Contents("db") == expected);
            db.WriteBuffer(original.data(), 1, static_cast<std::int64_t>(original.size()), 0);
        }
}

TEST(CVXJournal, AReadOnlyOpenerRefusesAFileWithAJournal) {
    TCVXMemoryFileSystem mem;
    mem.SetContents("db", BaseImage("", 2));
    {
        disktest::TFaultFileSystem fs(mem);
        fs.CrashAfter = 4;  // journal created and written, head and page written
        disktest::TCountingSleeper sleeper;
        disktest::TSeededPageManager m(fs, sleeper);
        Open(m, "");
        Mark(m, 2, 0x44);
        EXPECT_NE(0, CodeOf([&] { m.ApplyChanges(0); }));
    }
    ASSERT_TRUE(mem.Exists(TCVXJournal::JournalName("db")));
    disktest::TSeededPageManager reader(mem);
    bool readOnly = true, repair = false, multiUser = false;
    std::string message;
    EXPECT_EQ(30447, CodeOf([&] { reader.OpenDatabase("db", TCVXPassword(), readOnly, repair, false, multiUser); },
                            &message));
    EXPECT_NE(std::string::npos, message.find("rolled back"));
    EXPECT_FALSE(reader.IsOpened());
    disktest::TSeededPageManager writer(mem);
    Open(writer, "");
    EXPECT_FALSE(mem.Exists(TCVXJournal::JournalName("db")));
    EXPECT_EQ(mem.Contents("db"), BaseImage("", 2));
}

// Opening and closing reach the file system only as far as recovery and the
// locks need: the opener looks for a journal once, under a header lock taken
// once and held until the head is checked and any rollback is done; a clean
// session closes without the header lock. A journal a killed writer left is
// still found by that one look and rolled back.
TEST(CVXJournal, AnOpenerLooksForAJournalOnceUnderOneHeaderLock) {
    const auto journal = TCVXJournal::JournalName("db");
    const TBytes committed = BaseImage("pw", 2);
    TCVXMemoryFileSystem killed;
    killed.SetContents("db", committed);
    {
        disktest::TFaultFileSystem fs(killed);
        fs.CrashAfter = 4;  // journal created and written, head and page written
        disktest::TCountingSleeper sleeper;
        disktest::TSeededPageManager m(fs, sleeper);
        Open(m, "pw");
        Mark(m, 2, 0x44);
        EXPECT_NE(0, CodeOf([&] { m.ApplyChanges(0); }));
    }
    ASSERT_TRUE(killed.Exists(journal));
    ASSERT_NE(committed, killed.Contents("db"));
    for (const bool hot : {false, true}) {
        SCOPED_TRACE(hot ? "a killed writer's journal" : "no journal");
        TCVXMemoryFileSystem mem;
        mem.SetContents("db", hot ? killed.Contents("db") : committed);
        if (hot) mem.SetContents(journal, killed.Contents(journal));
        disktest::TFaultFileSystem fs(mem);
        disktest::TSeededPageManager m(fs);
        Open(m, "pw");
        if (!hot) {
            // The share-mode byte, the header lock and its release.
            EXPECT_EQ(3, fs.LockCalls);
            EXPECT_EQ(1, fs.ExistsCalls[journal.string()]);
        }
        EXPECT_FALSE(mem.Exists(journal));
        EXPECT_EQ(committed, mem.Contents("db"));
        const std::int64_t locks = fs.LockCalls, looks = fs.ExistsCalls[journal.string()];
        m.CloseDatabase();
        EXPECT_EQ(locks, fs.LockCalls) << "a clean session closes without the header lock";
        EXPECT_EQ(looks, fs.ExistsCalls[journal.string()]);
    }
}

// A writer killed while it commits leaves the file half written beside its
// journal. An opener with a wrong password is refused (30445) before the
// rollback writes anything: file and journal stay exactly as they are, and
// the opener with the right password then rolls back to the committed state.
// Every cipher, every point of the commit that leaves a journal behind.
TEST(CVXJournal, AWrongPasswordLeavesAKilledCommitForTheRightOne) {
    for (int c = 0; c < CryptoAlgorithmCount; ++c) {
        const auto cipher = static_cast<TCVXCryptoAlgorithm>(c);
        SCOPED_TRACE("cipher " + std::to_string(c));
        const TCVXPassword right("right one", cipher), wrong("wrong one", cipher);
        TCVXMemoryFileSystem made;
        {
            disktest::TSeededPageManager m(made);
            m.CreateAndOpenDatabase("db", right, 1024, 4);
            for (std::uint8_t v : {0x21, 0x22, 0x23}) AddMarked(m, v);
            m.ApplyChanges(0);
        }
        const TBytes committed = made.Contents("db");
        const auto open = [](TCVXDiskPageManager& m, const TCVXPassword& password) {
            bool readOnly = false, repair = false, multiUser = false;
            m.OpenDatabase("db", password, readOnly, repair, false, multiUser);
        };
        const auto commit = [&](TCVXDiskPageManager& m) {
            open(m, right);
            Mark(m, 2, 0x31);
            Mark(m, 4, 0x32);
            AddMarked(m, 0x33);
            m.ApplyChanges(0);
        };
        std::int64_t writes = 0;
        {
            TCVXMemoryFileSystem mem;
            mem.SetContents("db", committed);
            disktest::TFaultFileSystem fs(mem);
            disktest::TSeededPageManager m(fs);
            commit(m);
            writes = fs.Writes;
        }
        bool killedMidCommit = false;
        for (std::int64_t k = 1; k < writes; ++k) {
            SCOPED_TRACE("killed after write " + std::to_string(k));
            TCVXMemoryFileSystem mem;
            mem.SetContents("db", committed);
            {
                disktest::TFaultFileSystem fs(mem);
                fs.CrashAfter = k;
                disktest::TCountingSleeper sleeper;
                disktest::TSeededPageManager m(fs, sleeper);
                EXPECT_NE(0, CodeOf([&] { commit(m); }));
            }
            const auto journal = TCVXJournal::JournalName("db");
            if (!mem.Exists(journal)) continue;
            killedMidCommit = killedMidCommit || mem.Contents("db") != committed;
            const TBytes file = mem.Contents("db"), kept = mem.Contents(journal);
            {
                disktest::TFaultFileSystem fs(mem);
                TCVXDiskPageManager refused(fs);
                EXPECT_EQ(30445, CodeOf([&] { open(refused, wrong); }));
                EXPECT_EQ(0, fs.Writes) << "nothing was written";
                EXPECT_FALSE(refused.IsOpened());
            }
            ASSERT_TRUE(mem.Exists(journal));
            EXPECT_EQ(mem.Contents(journal), kept);
            EXPECT_EQ(mem.Contents("db"), file);
            {
                TCVXDiskPageManager recovered(mem);
                open(recovered, right);
            }
            EXPECT_FALSE(mem.Exists(journal));
            EXPECT_EQ(mem.Contents("db"), committed);
            EXPECT_TRUE(CheckDatabaseFile(mem, "db", {"right one", {}}).Clean());
            if (::testing::Test::HasFailure()) return;
        }
        EXPECT_TRUE(killedMidCommit) << "some kill left a changed file beside its journal";
    }
}

// Commits that write unchanged pages between changed ones as the file holds
// them, so that the changed ones go in one write, are all or nothing too,
// whatever write crashes or fails: pages joined through cached neighbours,
// then pages that were such neighbours, changed in turn.
TEST(CVXJournal, CommitsThatJoinRunsThroughUnchangedPagesAreAllOrNothing) {
    RunCrashLoop("", 20, [](TCVXDiskPageManager& m, const TStep& step) {
        for (std::int32_t no = 2; no <= 21; ++no) m.PutPage(m.GetPage(0, no, ptTableRecord));
        const std::uint64_t gaps = TCVXDiskPageManager::GapPagesWritten;
        for (std::int32_t no : {2, 4, 5, 8, 14}) Mark(m, no, static_cast<std::uint8_t>(0x60 + no));
        m.ApplyChanges(0);
        EXPECT_EQ(3u, TCVXDiskPageManager::GapPagesWritten - gaps);  // 3, 6 and 7
        step();
        for (std::int32_t no : {3, 7, 9, 10}) Mark(m, no, static_cast<std::uint8_t>(0x70 + no));
        m.ApplyChanges(0);
        EXPECT_EQ(7u, TCVXDiskPageManager::GapPagesWritten - gaps);  // and 4, 5, 6 and 8
        step();
    });
}

// A crash that cuts a write short anywhere, the write that joins changed
// pages through unchanged ones included, leaves the old file or the new
// one: what got through of an unchanged page is its own bytes, and the
// changed pages go back from the journal.
TEST(CVXJournal, ACrashInTheMiddleOfAJoinedWriteLeavesTheOldOrTheNewFile) {
    const TBytes base = BaseImage("", 20);
    const auto commit = [](TCVXDiskPageManager& m) {
        for (std::int32_t no = 2; no <= 21; ++no) m.PutPage(m.GetPage(0, no, ptTableRecord));
        for (std::int32_t no : {4, 6, 9}) Mark(m, no, static_cast<std::uint8_t>(0x60 + no));
        m.ApplyChanges(0);
    };
    TBytes after;
    std::int64_t writes = 0;
    {
        TCVXMemoryFileSystem mem;
        mem.SetContents("db", base);
        disktest::TFaultFileSystem fs(mem);
        disktest::TSeededPageManager m(fs);
        Open(m, "");
        const std::uint64_t gaps = TCVXDiskPageManager::GapPagesWritten, runs = TCVXDiskPageManager::PageWrites;
        writes = fs.Writes;
        commit(m);
        writes = fs.Writes - writes;
        ASSERT_EQ(3u, TCVXDiskPageManager::GapPagesWritten - gaps);  // 5, 7 and 8: one write of 4 to 9
        ASSERT_EQ(1u, TCVXDiskPageManager::PageWrites - runs);
        after = mem.Contents("db");
    }
    ASSERT_NE(base, after);
    // Cuts inside the page header, inside a changed page, at and inside an
    // unchanged page, and in the last page of the run (pages of 1,024 bytes).
    for (std::int64_t k = 1; k <= writes; ++k)
        for (const std::int64_t torn : {0, 7, 700, 1024, 1500, 2048, 3333, 4100, 5000, 6143}) {
            SCOPED_TRACE("write " + std::to_string(k) + " cut after " + std::to_string(torn) + " bytes");
            TCVXMemoryFileSystem mem;
            mem.SetContents("db", base);
            {
                disktest::TFaultFileSystem fs(mem);
                disktest::TCountingSleeper sleeper;
                disktest::TSeededPageManager m(fs, sleeper);
                Open(m, "");
                fs.CrashAfter = fs.Writes + k;
                fs.TornBytes = torn;
                EXPECT_NE(0, CodeOf([&] { commit(m); }));
            }
            {
                disktest::TSeededPageManager reopened(mem);
                Open(reopened, "");
            }
            const TBytes got = mem.Contents("db");
            EXPECT_TRUE(got == base || got == after);
            EXPECT_TRUE(CheckDatabaseFile(mem, "db", {"", {}}).Clean());
            if (::testing::Test::HasFailure()) return;
        }
}

// The order that makes a commit survive a power loss, not only a crash: the
// journal and its name are on the disk before the first database write, and
// the database is on the disk before the journal's removal, which is itself
// made durable. Kept (one connection on the file), the journal of an earlier
// commit is kept, empty: its name is on the disk already, and emptying it,
// made durable, ends the commit instead of the removal.
TEST(CVXJournal, ACommitFlushesJournalFolderAndDatabaseInOrder) {
    for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "journal kept" : "journal removed");
    TCVXMemoryFileSystem mem;
    mem.SetContents("dir/db-journal", TBytes(64, 7));  // stale, from an earlier file of that name
    disktest::TFaultFileSystem fs(mem);
    fs.Record = true;
    disktest::TSeededPageManager m(fs);
    m.CreateAndOpenDatabase("dir/db", TCVXPassword(), 1024, 4);
    ASSERT_GE(fs.Events.size(), 3u);
    EXPECT_EQ("remove dir/db-journal", fs.Events[0]);
    EXPECT_EQ("syncfolder dir", fs.Events[1]) << "a removed stale journal could come back over the new file";
    EXPECT_EQ("create dir/db", fs.Events[2]);
    m.SetKeepJournal(kept);
    const std::int32_t no = AddMarked(m, 0x11);
    m.ApplyChanges(0);
    EXPECT_EQ(kept, mem.Exists("dir/db-journal"));
    Mark(m, no, 0x22);
    fs.Events.clear();
    const int folderSyncs = mem.FolderSyncCount("dir/db");
    m.ApplyChanges(0);

    const std::vector<std::string>& e = fs.Events;
    auto first = [&](const std::string& Event) {
        return std::find(e.begin(), e.end(), Event) - e.begin();
    };
    const auto created = first("create dir/db-journal");
    const auto folderSynced = first("syncfolder dir");
    const auto firstDbWrite = std::min(first("write dir/db"), first("size dir/db"));
    ASSERT_LT(firstDbWrite, static_cast<std::ptrdiff_t>(e.size())) << "the commit wrote nothing";
    EXPECT_LT(first("write dir/db-journal"), first("sync dir/db-journal"));
    EXPECT_LT(first("sync dir/db-journal"), firstDbWrite);
    if (!kept) {
        EXPECT_LT(created, first("write dir/db-journal"));
        EXPECT_LT(first("sync dir/db-journal"), folderSynced);
        EXPECT_LT(folderSynced, firstDbWrite);
    }
    // Every database write follows a flush of all journal records before it.
    bool journalPending = false;
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (e[i] == "write dir/db-journal") journalPending = true;
        if (e[i] == "sync dir/db-journal") journalPending = false;
        if (e[i] == "write dir/db" || e[i] == "size dir/db") {
            EXPECT_FALSE(journalPending) << "event " << i;
        }
    }
    ASSERT_GE(e.size(), 3u);
    EXPECT_EQ("sync dir/db", e[e.size() - 3]);
    if (!kept) {
        EXPECT_EQ("remove dir/db-journal", e[e.size() - 2]);
        EXPECT_EQ("syncfolder dir", e[e.size() - 1]);
        EXPECT_EQ(folderSyncs + 2, mem.FolderSyncCount("dir/db")) << "journal creation and removal, nothing else";
    } else {
        EXPECT_EQ("size dir/db-journal", e[e.size() - 2]);
        EXPECT_EQ("sync dir/db-journal", e[e.size() - 1]);
        EXPECT_EQ(folderSyncs, mem.FolderSyncCount("dir/db")) << "the kept journal's name is on the disk";
        EXPECT_EQ(e.end(), std::find(e.begin(), e.end(), "create dir/db-journal"));
        EXPECT_EQ(0, mem.Contents("dir/db-journal").size());
        m.CloseDatabase();
        EXPECT_FALSE(mem.Exists("dir/db-journal")) << "closing removes the kept journal";
    }
    }
}

// Every flush a commit makes: the journal once (however many units it saves,
// the map pages its allocations changed among them), the folder after the
// journal's creation, the database once, the folder after the journal's
// removal.
// Kept: the journal once with its records and once emptied, the database
// once, and the folder never.
TEST(CVXJournal, ACommitFlushesEachFileOnce) {
    for (const bool kept : {false, true})
    for (const bool allocates : {false, true}) {
        SCOPED_TRACE(allocates ? "with new pages" : "changed pages only");
        SCOPED_TRACE(kept ? "journal kept" : "journal removed");
        TCVXMemoryFileSystem mem;
        disktest::TFaultFileSystem fs(mem);
        fs.Record = true;
        disktest::TSeededPageManager m(fs);
        m.CreateAndOpenDatabase("dir/db", TCVXPassword(), 1024, 4);
        m.SetKeepJournal(kept);
        std::vector<std::int32_t> nos;
        for (std::uint8_t v = 1; v <= 20; ++v) nos.push_back(AddMarked(m, v));
        m.ApplyChanges(0);
        for (std::size_t i = 0; i < nos.size(); i += 3) Mark(m, nos[i], 0x70);
        // Enough new pages to grow the file and change both maps.
        if (allocates)
            for (std::uint8_t v = 0; v < 30; ++v) AddMarked(m, static_cast<std::uint8_t>(0x80 + v));
        fs.Events.clear();
        m.ApplyChanges(0);
        const auto count = [&](const std::string& Event) { return std::count(fs.Events.begin(), fs.Events.end(), Event); };
        EXPECT_EQ(kept ? 2 : 1, count("sync dir/db-journal"));
        EXPECT_EQ(1, count("sync dir/db"));
        // Pending allocations created the journal (and flushed the folder)
        // when they first grew the file.
        EXPECT_EQ(kept ? 0 : (allocates ? 1 : 2), count("syncfolder dir"));
        EXPECT_EQ(1, count("write dir/db-journal")) << "header and records go in one write";
        EXPECT_EQ(kept ? 1 : 0, count("size dir/db-journal"));
    }
}

// The folder beside the database is opened once and kept: each commit
// flushes it twice (after the journal's creation and after its removal)
// without opening it again. A flush that fails fails the commit before the
// database is touched, and the next commit opens the folder afresh.
class TFolderCountingFileSystem : public ICVXFileSystem {
public:
    explicit TFolderCountingFileSystem(ICVXFileSystem& Inner) : FInner(Inner) {}
    int FolderOpens = 0, FolderSyncs = 0, SyncFolderCalls = 0;
    bool FailNextFolderSync = false;
    std::vector<std::string> OpenedFor;

    std::unique_ptr<ICVXFile> Open(const std::filesystem::path& FileName, TCVXOpenMode Mode, int& Error) override {
        return FInner.Open(FileName, Mode, Error);
    }
    bool Exists(const std::filesystem::path& FileName) override { return FInner.Exists(FileName); }
    bool IsReadOnly(const std::filesystem::path& FileName) override { return FInner.IsReadOnly(FileName); }
    bool Remove(const std::filesystem::path& FileName, int& Error) override { return FInner.Remove(FileName, Error); }
    bool Rename(const std::filesystem::path& OldName, const std::filesystem::path& NewName, int& Error) override {
        return FInner.Rename(OldName, NewName, Error);
    }
    bool SyncFolder(const std::filesystem::path& FileName, int& Error) override {
        ++SyncFolderCalls;
        return FInner.SyncFolder(FileName, Error);
    }
    std::unique_ptr<ICVXFolder> OpenFolder(const std::filesystem::path& FileName, int& Error) override {
        ++FolderOpens;
        OpenedFor.push_back(FileName.string());
        auto inner = FInner.OpenFolder(FileName, Error);
        return inner ? std::make_unique<TFolder>(*this, std::move(inner)) : nullptr;
    }

private:
    class TFolder : public ICVXFolder {
    public:
        TFolder(TFolderCountingFileSystem& Owner, std::unique_ptr<ICVXFolder> Inner)
            : FOwner(Owner), FInner(std::move(Inner)) {}
        bool Sync(int& Error) override {
            ++FOwner.FolderSyncs;
            if (std::exchange(FOwner.FailNextFolderSync, false)) {
                Error = EIO;
                return false;
            }
            return FInner->Sync(Error);
        }

    private:
        TFolderCountingFileSystem& FOwner;
        std::unique_ptr<ICVXFolder> FInner;
    };
    ICVXFileSystem& FInner;
};

TEST(CVXJournal, CommitsFlushTheFolderTheyOpenedOnce) {
    TCVXMemoryFileSystem mem;
    TFolderCountingFileSystem fs(mem);
    disktest::TSeededPageManager m(fs);
    m.CreateAndOpenDatabase("dir/db", TCVXPassword(), 1024, 4);
    const std::int32_t no = AddMarked(m, 0x11);
    m.ApplyChanges(0);
    const int opens = fs.FolderOpens, syncs = fs.FolderSyncs, memSyncs = mem.FolderSyncCount("dir/db");
    for (std::uint8_t v = 0x20; v < 0x25; ++v) {
        Mark(m, no, v);
        m.ApplyChanges(0);
    }
    EXPECT_LE(fs.FolderOpens, 1) << "one open for every commit of the database";
    EXPECT_EQ(opens, fs.FolderOpens);
    EXPECT_EQ(syncs + 10, fs.FolderSyncs) << "journal creation and removal of each commit";
    EXPECT_EQ(memSyncs + 10, mem.FolderSyncCount("dir/db")) << "each flush reaches the file system's folder";
    for (const std::string& name : fs.OpenedFor) EXPECT_EQ(TCVXJournal::JournalName("dir/db").string(), name);

    // A flush that fails: the commit fails before any database write and is
    // rolled back; the next one opens the folder again and succeeds.
    const TBytes before = mem.Contents("dir/db");
    Mark(m, no, 0x55);
    fs.FailNextFolderSync = true;
    EXPECT_EQ(30379, CodeOf([&] { m.ApplyChanges(0); }));
    EXPECT_TRUE(mem.Contents("dir/db") == before);
    EXPECT_FALSE(mem.Exists(TCVXJournal::JournalName("dir/db")));
    const int opensBefore = fs.FolderOpens;
    m.ApplyChanges(0);
    EXPECT_EQ(opensBefore + 1, fs.FolderOpens);
    m.CloseDatabase();
    EXPECT_FALSE(mem.Exists(TCVXJournal::JournalName("dir/db")));
    EXPECT_TRUE(CheckDatabaseFile(mem, "dir/db", {"", {}}).Clean());
    TCVXDiskPageManager check(mem);
    bool readOnly = false, repair = false, multiUser = false;
    check.OpenDatabase("dir/db", TCVXPassword(), readOnly, repair, false, multiUser);
    TCVXPage* p = check.GetPage(0, no, ptTableRecord);
    EXPECT_EQ(0x55, p->PageData()[0]);
    check.PutPage(p);
}

// Alone on the file, a commit asks the file system no more than it needs:
// it looks for a journal once (as it creates its own), not also as it takes
// the header lock, it knows the file's size, and it reads the head once and
// no page it changed. With other users on the
// file both are asked every time, as another process may have changed them.
TEST(CVXJournal, AOneUserCommitAsksTheFileSystemOnlyWhatItDoesNotKnow) {
    for (const bool multiUser : {false, true}) {
        SCOPED_TRACE(multiUser ? "several users" : "one user");
        TCVXMemoryFileSystem mem;
        mem.SetContents("db", BaseImage("", 6));
        disktest::TFaultFileSystem fs(mem);
        disktest::TSeededPageManager m(fs);
        bool readOnly = false, repair = false, shared = multiUser;
        m.OpenDatabase("db", TCVXPassword(), readOnly, repair, false, shared);
        const std::string journal = TCVXJournal::JournalName("db").string();
        for (int commit = 0; commit < 3; ++commit) {
            MarkKept(m, 2 + commit, static_cast<std::uint8_t>(0x30 + commit));
            const std::int64_t looks = fs.ExistsCalls[journal], sizes = fs.SizeCalls, reads = fs.Reads;
            m.ApplyChanges(0);
            // The head, read once for its counts and the journal alike; with
            // other users the changed page too.
            EXPECT_EQ(multiUser ? 2 : 1, fs.Reads - reads);
            if (commit == 0) continue;  // the size is asked once
            EXPECT_EQ(multiUser ? 2 : 1, fs.ExistsCalls[journal] - looks);
            if (multiUser)
                EXPECT_GE(fs.SizeCalls - sizes, 1);
            else
                EXPECT_EQ(0, fs.SizeCalls - sizes);
        }
        m.CloseDatabase();
        EXPECT_FALSE(mem.Exists(journal));
        EXPECT_TRUE(CheckDatabaseFile(mem, "db", {"", {}}).Clean());
    }
}

// A database file of the given bytes on a file system that records its
// events, opened for writing, with a journal over the same file system.
struct TRecordedJournal {
    TCVXMemoryFileSystem Mem;
    disktest::TFaultFileSystem Fs{Mem};
    TCVXDatabaseFile Db{Fs};
    TCVXJournal Journal{Fs, SystemSleeper()};
    explicit TRecordedJournal(const TBytes& Contents) {
        Mem.SetContents("db", Contents);
        Fs.Record = true;
        Db.OpenFile("db", amReadWrite, smShareDenyNone);
    }
};

// The records of a large change wait in memory only up to a bound: they go to
// the journal in several writes, and a crash after any of those writes
// (before the database is touched) rolls back to the file as it was, while
// the whole journal, once flushed, rolls every unit back.
TEST(CVXJournal, ALargeChangesRecordsReachTheJournalInBoundedPieces) {
    constexpr std::int64_t Unit = 4096, Units = 700;  // about 2.8 MiB of old bytes
    TBytes original(static_cast<std::size_t>(Unit * Units));
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    for (const bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "crash before the flush" : "flushed");
        TRecordedJournal r(original);
        auto& mem = r.Mem;
        auto& fs = r.Fs;
        auto& db = r.Db;
        auto& journal = r.Journal;
        journal.Begin("db", Unit * Units);
        for (std::int64_t u = 0; u < Units; ++u) journal.Save(db, u * Unit, Unit);
        const auto writes = std::count(fs.Events.begin(), fs.Events.end(), "write db-journal");
        EXPECT_GE(writes, 2) << "2.8 MiB of records must not wait in memory whole";
        EXPECT_LE(writes, 3);
        if (!crash) {
            journal.Sync();
            const TBytes zeros(original.size(), 0);
            db.WriteBuffer(zeros.data(), 1, static_cast<std::int64_t>(zeros.size()), 0);
        }
        journal.Abandon();
        EXPECT_TRUE(TCVXJournal::Rollback(mem, SystemSleeper(), "db", db));
        EXPECT_TRUE(mem.Contents("db") == original);
        EXPECT_FALSE(mem.Exists(TCVXJournal::JournalName("db")));
    }
}

TEST(CVXJournal, ATornJournalTailIsIgnored) {
    TCVXMemoryFileSystem mem;
    mem.SetContents("db", std::vector<std::uint8_t>(100, 1));
    TCVXJournal journal(mem, SystemSleeper());
    TCVXDatabaseFile db(mem);
    db.OpenFile("db", amReadWrite, smShareDenyNone);
    journal.Begin("db", 100);
    journal.Save(db, 0, 50);
    journal.Save(db, 50, 50);
    journal.Sync();
    const std::uint8_t two[100] = {2, 2, 2};
    db.WriteBuffer(two, 1, 100, 0);
    db.SetSize(150);
    journal.Abandon();
    // Cut the journal inside its second record: only the first is applied.
    auto j = mem.Contents(TCVXJournal::JournalName("db"));
    j.resize(j.size() - 10);
    mem.SetContents(TCVXJournal::JournalName("db"), j);
    const int folderSyncs = mem.FolderSyncCount("db");
    EXPECT_TRUE(TCVXJournal::Rollback(mem, SystemSleeper(), "db", db));
    EXPECT_EQ(folderSyncs + 1, mem.FolderSyncCount("db")) << "the journal's removal must be made durable";
    const auto b = mem.Contents("db");
    ASSERT_EQ(100u, b.size());
    EXPECT_EQ(1, b[49]);
    EXPECT_EQ(0, b[50]);
    EXPECT_FALSE(mem.Exists(TCVXJournal::JournalName("db")));
    EXPECT_FALSE(TCVXJournal::Rollback(mem, SystemSleeper(), "db", db));
}

}  // namespace
namespace {

// A transaction that takes many pages (the file grows over several steps) and
// commits: a crash or failure anywhere before its commit point leaves none of
// it, not even the allocations, and the file stays clean.
TEST(CVXJournal, AllocationsOfATransactionCommitWithIt) {
    RunCrashLoop("pw", 4, [](TCVXDiskPageManager& m, const TStep& step) {
        for (int i = 0; i < 40; ++i) AddMarked(m, static_cast<std::uint8_t>(0x20 + i));
        EXPECT_TRUE(m.HasPendingAllocations());
        Mark(m, 3, 0x13);
        m.RemovePage(0, 5);
        m.ApplyChanges(0);
        EXPECT_FALSE(m.HasPendingAllocations());
        step();
    });
}

// Pending allocations are made durable before any other change of the file,
// so a direct write is never rolled back with them.
TEST(CVXJournal, AnotherChangeSettlesPendingAllocationsFirst) {
    TCVXMemoryFileSystem mem;
    mem.SetContents("db", BaseImage("", 4));
    disktest::TSeededPageManager m(mem);
    Open(m, "");
    const std::int32_t no = AddMarked(m, 0x31);
    EXPECT_TRUE(m.HasPendingAllocations());
    EXPECT_TRUE(mem.Exists(TCVXJournal::JournalName("db")));
    const std::uint8_t region[4] = {1, 2, 3, 4};
    m.WritePageRegion(region, 3, 100, 4);
    EXPECT_FALSE(m.HasPendingAllocations());
    EXPECT_FALSE(mem.Exists(TCVXJournal::JournalName("db")));
    EXPECT_EQ(no, DecodeDBHeader(mem.Contents("db").data()).LastUsedPageNo);
    m.ApplyChanges(0);
}

TEST(CVXJournal, ARolledBackTransactionLeavesTheMapsAsBefore) {
    for (const std::string password : {"", "pw"}) {
        SCOPED_TRACE(password);
        TCVXMemoryFileSystem mem;
        mem.SetContents("db", BaseImage(password, 4));
        disktest::TFaultFileSystem fs(mem);
        disktest::TSeededPageManager m(fs);
        Open(m, password);
        const TBytes before = mem.Contents("db");
        fs.Record = true;
        for (int i = 0; i < 60; ++i) AddMarked(m, static_cast<std::uint8_t>(i));
        Mark(m, 3, 0x44);
        EXPECT_GT(m.DBHeader().TotalPageCount, DecodeDBHeader(before.data()).TotalPageCount);
        const auto syncs = std::count_if(fs.Events.begin(), fs.Events.end(),
                                         [](const std::string& e) { return e.rfind("sync", 0) == 0; });
        EXPECT_LE(syncs, 8) << "allocations inside a transaction are not synced one by one";
        fs.Record = false;
        m.CancelChanges(0);
        EXPECT_FALSE(m.HasPendingAllocations());
        EXPECT_FALSE(mem.Exists(TCVXJournal::JournalName("db")));
        EXPECT_TRUE(mem.Contents("db") == before) << "maps, head and size exactly as before";
        // The pages are free again: the next one takes the first of them.
        const std::int32_t first = AddMarked(m, 0x77);
        m.ApplyChanges(0);
        m.CloseDatabase();
        EXPECT_EQ(first, DecodeDBHeader(mem.Contents("db").data()).LastUsedPageNo);
        const auto report = CheckDatabaseFile(mem, "db", {password, {}});
        EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors[0]);
    }
}

// Two sessions allocate into one pending change: the rollback of one gives
// back only its pages, the other's commit keeps its own.
TEST(CVXJournal, ARollbackBesideAnotherSessionsAllocations) {
    TCVXMemoryFileSystem mem;
    mem.SetContents("db", BaseImage("", 4));
    std::int32_t kept = -1;
    {
        disktest::TSeededPageManager m(mem);
        Open(m, "");
        TCVXPage* p = m.AddPage(1, ptTableRecord);
        std::memset(p->PageData(), 0x55, static_cast<std::size_t>(p->PageDataSize()));
        kept = p->PageNo();
        m.PutPage(p);
        const std::int32_t dropped = AddMarked(m, 0x66);
        EXPECT_NE(kept, dropped);
        m.CancelChanges(0);
        EXPECT_FALSE(mem.Exists(TCVXJournal::JournalName("db")));
        m.ApplyChanges(1);
        TCVXPage* back = m.GetPage(0, kept, ptTableRecord);
        EXPECT_EQ(0x55, back->PageData()[0]);
        m.PutPage(back);
    }
    EXPECT_FALSE(mem.Exists(TCVXJournal::JournalName("db")));
    const auto report = CheckDatabaseFile(mem, "db", {"", {}});
    EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors[0]);
}

}  // namespace
namespace {

// A file system over memory that records, before every operation that
// changes the database or its journal and once at the end, the images a
// power loss could leave there; which images those are is the subclass's.
// It tracks what each file's last flush made durable and which names the
// folder's last flush did.
class TLossImagingFileSystem : public ICVXFileSystem {
public:
    // The files' bytes are shared: a change's snapshots pair each state of
    // one file with many of the other, and copies of them made the tests
    // that take every image the slowest of the suite.
    using TShared = std::shared_ptr<const TBytes>;
    static TShared Share(TBytes Bytes) { return std::make_shared<const TBytes>(std::move(Bytes)); }
    struct TImage {
        TShared Db;
        bool JournalThere = false;
        TShared Journal;  // nullptr where JournalThere is false
        const TBytes& JournalBytes() const {
            static const TBytes none;
            return Journal ? *Journal : none;
        }
        bool operator<(const TImage& O) const {
            return std::tie(*Db, JournalThere, JournalBytes()) < std::tie(*O.Db, O.JournalThere, O.JournalBytes());
        }
    };

    TLossImagingFileSystem(TCVXMemoryFileSystem& Inner, std::string Db)
        : FInner(Inner), FDb(std::move(Db)), FJournal(TCVXJournal::JournalName(FDb).string()) {}

    // From here on, images are recorded; what is in memory now counts as durable.
    void Start() {
        FDurable.clear();
        FDurableNames.clear();
        for (const std::string& name : {FDb, FJournal})
            if (FInner.Exists(name)) {
                FDurable[name] = FInner.Contents(name);
                FDurableNames.insert(name);
            }
        FRecording = true;
    }
    // The images a power loss at any point since Start could leave.
    std::set<TImage> Images() {
        Snapshot(FImages);
        return FImages;
    }

    std::unique_ptr<ICVXFile> Open(const std::filesystem::path& FileName, TCVXOpenMode Mode, int& Error) override {
        if (Mode == TCVXOpenMode::CreateAlways) Snapshot(FImages);
        auto inner = FInner.Open(FileName, Mode, Error);
        if (!inner) return nullptr;
        return std::make_unique<TFile>(*this, std::move(inner), FileName.string());
    }
    bool Exists(const std::filesystem::path& FileName) override { return FInner.Exists(FileName); }
    bool IsReadOnly(const std::filesystem::path& FileName) override { return FInner.IsReadOnly(FileName); }
    bool Remove(const std::filesystem::path& FileName, int& Error) override {
        Snapshot(FImages);
        return FInner.Remove(FileName, Error);
    }
    bool Rename(const std::filesystem::path& OldName, const std::filesystem::path& NewName, int& Error) override {
        return FInner.Rename(OldName, NewName, Error);
    }
    bool SyncFolder(const std::filesystem::path& FileName, int& Error) override {
        Snapshot(FImages);
        FDurableNames.clear();
        for (const std::string& name : {FDb, FJournal})
            if (FInner.Exists(name)) FDurableNames.insert(name);
        return FInner.SyncFolder(FileName, Error);
    }

protected:
    // Adds to Into the images a power loss now could leave (nothing before Start).
    virtual void Snapshot(std::set<TImage>& Into) = 0;

    TCVXMemoryFileSystem& FInner;
    std::string FDb, FJournal;
    bool FRecording = false;
    std::map<std::string, TBytes> FDurable;
    std::set<std::string> FDurableNames;

private:
    class TFile : public disktest::TOverFile {
    public:
        TFile(TLossImagingFileSystem& Owner, std::unique_ptr<ICVXFile> Inner, std::string Name)
            : TOverFile(std::move(Inner)), FOwner(Owner), FName(std::move(Name)) {}
        bool WriteAt(const void* Buffer, std::int64_t Count, std::int64_t Position) override {
            FOwner.Snapshot(FOwner.FImages);
            return FFile->WriteAt(Buffer, Count, Position);
        }
        bool Sync() override {
            FOwner.Snapshot(FOwner.FImages);
            if (!FFile->Sync()) return false;
            if (FOwner.FInner.Exists(FName)) FOwner.FDurable[FName] = FOwner.FInner.Contents(FName);
            return true;
        }
        bool SetSize(std::int64_t NewSize) override {
            FOwner.Snapshot(FOwner.FImages);
            return FFile->SetSize(NewSize);
        }

    private:
        TLossImagingFileSystem& FOwner;
        std::string FName;
    };

    std::set<TImage> FImages;
};

// The disk as a power loss could leave it: a file keeps only the bytes its
// last flush made durable, and a name created or removed in the folder since
// the folder's last flush may or may not be there. Each image is a mixture of
// durable and current state (each file's bytes and the journal's name
// independently), so a test can reopen each one. A process kill loses
// nothing written; this model is the harsher one the flushes exist for.
class TPowerLossFileSystem : public TLossImagingFileSystem {
public:
    using TLossImagingFileSystem::TLossImagingFileSystem;

    // The images a power loss now could leave (after a reported commit).
    std::set<TImage> ImagesNow() {
        std::set<TImage> now;
        Snapshot(now);
        return now;
    }

protected:
    void Snapshot(std::set<TImage>& Into) override {
        if (!FRecording) return;
        const bool journalNow = FInner.Exists(FJournal), journalDurable = FDurableNames.count(FJournal) != 0;
        const TShared dbs[] = {Share(FDurable[FDb]), Share(FInner.Contents(FDb))};
        const TShared journals[] = {Share(FDurable[FJournal]), journalNow ? Share(FInner.Contents(FJournal)) : nullptr};
        for (const bool dbCurrent : {false, true})
            for (const bool journalCurrent : {false, true})
                for (const bool nameCurrent : {false, true}) {
                    TImage image;
                    image.Db = dbs[dbCurrent];
                    image.JournalThere = nameCurrent ? journalNow : journalDurable;
                    if (image.JournalThere) image.Journal = journals[journalCurrent && journalNow];
                    Into.insert(std::move(image));
                }
    }
};

// What an opener finds in a power-loss image: the database file after it
// rolled back any journal, and whether the checker calls it clean.
TBytes Reopened(const TPowerLossFileSystem::TImage& Image, bool& Clean) {
    TCVXMemoryFileSystem mem;
    mem.SetContents("dir/db", *Image.Db);
    if (Image.JournalThere) mem.SetContents(TCVXJournal::JournalName("dir/db"), *Image.Journal);
    {
        TCVXDiskPageManager m(mem);
        bool readOnly = false, repair = false, multiUser = false;
        m.OpenDatabase("dir/db", TCVXPassword(), readOnly, repair, false, multiUser);
        m.CloseDatabase();
    }
    Clean = !mem.Exists(TCVXJournal::JournalName("dir/db")) && CheckDatabaseFile(mem, "dir/db", {"", {}}).Clean();
    return mem.Contents("dir/db");
}

// Every image reopens clean as the file Before or After a change, both are
// met, and an image a power loss could leave once the commit was reported
// (one of Committed) is the file after it. Stops at the first failure.
void ExpectEachImageBeforeOrAfter(const std::set<TLossImagingFileSystem::TImage>& Images, const TBytes& Before,
                                  const TBytes& After,
                                  const std::set<TLossImagingFileSystem::TImage>& Committed = {}) {
    int sawBefore = 0, sawAfter = 0;
    for (const auto& image : Images) {
        bool clean = false;
        const TBytes got = Reopened(image, clean);
        const bool isBefore = got == Before, isAfter = got == After;
        EXPECT_TRUE(isBefore || isAfter) << "a power loss left a mixture of the two files";
        EXPECT_TRUE(clean);
        sawBefore += isBefore;
        sawAfter += isAfter;
        if (Committed.count(image)) {
            EXPECT_TRUE(isAfter) << "a power loss undid a commit already reported";
        }
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(sawBefore, 0);
    EXPECT_GT(sawAfter, 0);
}

// A power loss at any point of a commit leaves the file as it was before the
// commit or as the commit left it, clean; once the commit has returned, only
// as the commit left it. Each of the commit's four flushes (journal, folder,
// database, folder) is needed for this: without any one of them some image
// below reopens as a mixture or loses the reported commit. The changed pages
// lie five apart, each written alone, or two apart, written in one write
// with the unchanged pages between them.
TEST(CVXJournal, APowerLossDuringACommitLeavesTheOldOrTheNewFile) {
    for (const bool keepJournal : {false, true})
    for (const bool joined : {false, true})
    for (const bool allocates : {false, true})
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(keepJournal ? "journal kept between commits" : "journal removed");
        SCOPED_TRACE(joined ? "changed pages joined through unchanged ones" : "changed pages written alone");
        SCOPED_TRACE(allocates ? "with new pages that grow the file" : "changed pages only");
        SCOPED_TRACE(kept ? "old bytes kept in memory" : "old bytes read from the file");
        const std::size_t step = joined ? 3 : 6;
        TCVXMemoryFileSystem mem;
        TPowerLossFileSystem fs(mem, "dir/db");
        std::set<TLossImagingFileSystem::TImage> images, afterCommit;
        TBytes before, after;
        {
            disktest::TSeededPageManager m(fs);
            m.CreateAndOpenDatabase("dir/db", TCVXPassword(), 1024, 4);
            m.SetKeepJournal(keepJournal);
            std::vector<std::int32_t> nos;
            for (std::uint8_t v = 1; v <= 4 * step; ++v) nos.push_back(AddMarked(m, v));
            m.ApplyChanges(0);
            ASSERT_EQ(keepJournal, mem.Exists("dir/db-journal"));
            before = mem.Contents("dir/db");
            fs.Start();
            const std::uint64_t gaps = TCVXDiskPageManager::GapPagesWritten;
            for (std::size_t i = 0; i < nos.size(); i += step) {
                if (kept)
                    MarkKept(m, nos[i], 0x70);
                else
                    Mark(m, nos[i], 0x70);
            }
            if (allocates)
                for (std::uint8_t v = 0; v < 30; ++v) AddMarked(m, static_cast<std::uint8_t>(0x80 + v));
            EXPECT_EQ(kept ? 4u : 0u, m.OldBytesPages());
            m.ApplyChanges(0);
            // Two between each two changed pages (and the last and the new ones).
            EXPECT_EQ(joined ? (allocates ? 8u : 6u) : 0u, TCVXDiskPageManager::GapPagesWritten - gaps);
            after = mem.Contents("dir/db");
            afterCommit = fs.ImagesNow();
            images = fs.Images();
            m.CloseDatabase();
        }
        ASSERT_NE(before, after);
        EXPECT_GT(images.size(), joined ? 5u : 8u);
        ExpectEachImageBeforeOrAfter(images, before, after, afterCommit);
        if (::testing::Test::HasFailure()) return;
    }
}

// The images a power loss could leave where each file's bytes reach the disk
// in any order until it is flushed: at every write, cut and flush of either
// file, the database as flushed or as written, and the journal as flushed, as
// written, or as written up to a point and as flushed past it (at the start
// of each of its records, and a sector into each, and only its first sector
// written). Bytes past the flushed end read as zeros.
class TTornFileSystem : public TLossImagingFileSystem {
public:
    using TLossImagingFileSystem::TLossImagingFileSystem;

protected:
    static TBytes Mixed(const TBytes& Written, const TBytes& Flushed, std::size_t From, std::size_t To) {
        // Copied a range at a time: a change's snapshots make thousands of
        // these, and a loop over the bytes made this the slowest test under
        // the sanitizers.
        TBytes b(Written.size(), 0);
        std::copy_n(Flushed.begin(), std::min(Flushed.size(), b.size()), b.begin());
        To = std::min(To, b.size());
        if (From < To) std::copy(Written.begin() + static_cast<std::ptrdiff_t>(From),
                                 Written.begin() + static_cast<std::ptrdiff_t>(To), b.begin() + static_cast<std::ptrdiff_t>(From));
        return b;
    }
    void Snapshot(std::set<TImage>& Into) override {
        if (!FRecording) return;
        const bool journalThere = FInner.Exists(FJournal);
        const TBytes journal = journalThere ? FInner.Contents(FJournal) : TBytes();
        const TBytes& flushed = FDurable[FJournal];
        // Each database write snapshots too, with the journal as it was: its
        // mixtures are made again only when it changed, and a database
        // state already paired with them adds nothing to the set.
        const bool journalsChanged = !FMade || journalThere != FJournalThere || journal != FJournalBytes ||
                                     flushed != FFlushedBytes || &Into != FInto;
        if (journalsChanged) {
            FJournals = {Share(flushed), Share(journal), Share(Mixed(journal, flushed, 0, 512))};
            // The records as the journal now holds them.
            for (std::size_t at = 28; at + 16 <= journal.size();) {
                for (const std::size_t cut : {at, at + 512}) FJournals.push_back(Share(Mixed(journal, flushed, 0, cut)));
                std::uint32_t count = 0;
                std::memcpy(&count, journal.data() + at + 8, 4);
                at += 16 + count;
            }
            FJournalThere = journalThere;
            FJournalBytes = journal;
            FFlushedBytes = flushed;
            FInto = &Into;
            FPaired.clear();
            FMade = true;
        }
        for (const TBytes& db : {FDurable[FDb], FInner.Contents(FDb)}) {
            if (!FPaired.insert(db).second) continue;
            const TShared shared = Share(db);
            for (const TShared& j : FJournals) {
                TImage image;
                image.Db = shared;
                image.JournalThere = journalThere;
                if (journalThere) image.Journal = j;
                Into.insert(std::move(image));
            }
        }
    }

private:
    // The journal's state the mixtures FJournals were made from, the set
    // they went into, and the database states already paired with them there.
    bool FMade = false, FJournalThere = false;
    TBytes FJournalBytes, FFlushedBytes;
    const std::set<TImage>* FInto = nullptr;
    std::vector<TShared> FJournals;
    std::set<TBytes> FPaired;
};

// A large change leaves its kept journal's records behind, its header
// zeroed: nothing to undo, to every opener. A later change that writes over
// them, smaller or larger, never lets a power loss roll one of them back over
// pages committed since, however much of its own journal reached the disk.
TEST(CVXJournal, RecordsLeftInAKeptJournalAreNeverRolledBack) {
    for (const std::size_t step : {7u, 1u}) {
        SCOPED_TRACE(step == 1 ? "a change as large as the last" : "a smaller change");
        TCVXMemoryFileSystem mem;
        TTornFileSystem fs(mem, "dir/db");
        const std::string journal = TCVXJournal::JournalName("dir/db").string();
        std::set<TLossImagingFileSystem::TImage> images;
        TBytes before, after;
        {
            disktest::TSeededPageManager m(fs);
            m.CreateAndOpenDatabase("dir/db", TCVXPassword(), 4096, 4);
            m.SetKeepJournal(true);
            std::vector<std::int32_t> nos;
            for (std::uint8_t v = 1; v <= 70; ++v) nos.push_back(AddMarked(m, v));
            m.ApplyChanges(0);
            for (const std::int32_t no : nos) MarkKept(m, no, 0x50);
            m.ApplyChanges(0);
            // 70 pages' records stay, and nothing is to be undone.
            ASSERT_GT(mem.Contents(journal).size(), std::size_t{70 * 4096});
            disktest::TCountingSleeper sleeper;
            EXPECT_FALSE(TCVXJournal::HasChanges(mem, sleeper, "dir/db"));
            before = mem.Contents("dir/db");
            fs.Start();
            for (std::size_t i = 0; i < nos.size(); i += step) MarkKept(m, nos[i], static_cast<std::uint8_t>(0x60 + i));
            m.ApplyChanges(0);
            after = mem.Contents("dir/db");
            images = fs.Images();
            m.CloseDatabase();
        }
        ASSERT_NE(before, after);
        ExpectEachImageBeforeOrAfter(images, before, after);
        if (::testing::Test::HasFailure()) return;
    }
}

// A kept journal over an earlier change's records keeps its size from one
// change to the next, smaller or larger: only records added once the
// header is written, and a small change, cut it. After each change's
// database writes its journal rolls the file back to what it was before the
// change, no earlier record with it; once it finished, nothing at all.
TEST(CVXJournal, AKeptJournalKeepsItsSizeAndRollsBackOnlyItsOwnChange) {
    constexpr std::int64_t Unit = 4096, Units = 120;
    struct TChange {
        const char* Name;
        std::int64_t First, Count, AfterHeader;
        std::int64_t SizeChanges;
        bool KeepsRecords;
    };
    const TChange changes[] = {
        {"large: its records stay", 0, 80, 0, 0, true},
        {"smaller: the file keeps its size", 10, 70, 0, 0, true},
        {"larger: the file grows by the write alone", 5, 100, 0, 0, true},
        {"records added once the header is written", 20, 64, 8, 1, true},
        {"small: the file is cut to nothing", 3, 5, 0, 1, false},
        {"small again, in a file of its own size", 7, 5, 0, 1, false},
    };
    TBytes original(static_cast<std::size_t>(Unit * Units));
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 13 + i / 4096);
    TRecordedJournal r(original);
    auto& mem = r.Mem;
    auto& fs = r.Fs;
    auto& db = r.Db;
    auto& journal = r.Journal;
    const std::string journalName = TCVXJournal::JournalName("db").string();
    std::uint8_t value = 0;
    const auto change = [&](std::int64_t First, std::int64_t Count) {
        for (std::int64_t u = First; u < First + Count; ++u) journal.Save(db, u * Unit, Unit);
        journal.Sync();
        const TBytes bytes(static_cast<std::size_t>(Count * Unit), ++value);
        db.WriteBuffer(bytes.data(), 1, Count * Unit, First * Unit);
    };
    for (const TChange& c : changes) {
        SCOPED_TRACE(c.Name);
        const TBytes before = mem.Contents("db");
        fs.Events.clear();
        journal.Begin("db", Unit * Units);
        change(c.First, c.Count);
        if (c.AfterHeader > 0) change(c.First + c.Count, c.AfterHeader);
        // A crash now: the journal undoes this change and nothing else.
        {
            TCVXMemoryFileSystem copy;
            copy.SetContents("db", mem.Contents("db"));
            copy.SetContents(journalName, mem.Contents(journalName));
            TCVXDatabaseFile rolled(copy);
            rolled.OpenFile("db", amReadWrite, smShareDenyNone);
            EXPECT_TRUE(TCVXJournal::Rollback(copy, SystemSleeper(), "db", rolled));
            rolled.CloseFile();
            EXPECT_TRUE(copy.Contents("db") == before);
        }
        db.FlushFileBuffers();
        journal.Finish(true);
        ASSERT_TRUE(journal.Kept());
        EXPECT_EQ(c.SizeChanges, std::count(fs.Events.begin(), fs.Events.end(), "size " + journalName));
        const std::size_t records = static_cast<std::size_t>((c.Count + c.AfterHeader) * (16 + Unit));
        if (c.KeepsRecords)
            EXPECT_GT(mem.Contents(journalName).size(), records);
        else
            EXPECT_EQ(0u, mem.Contents(journalName).size());
        disktest::TCountingSleeper sleeper;
        EXPECT_FALSE(TCVXJournal::HasChanges(mem, sleeper, "db"));
        if (::testing::Test::HasFailure()) return;
    }
    journal.Release();
    EXPECT_FALSE(mem.Exists(journalName));
}

// A journal kept between commits is empty there, so it stands in nobody's
// way: a reader opens the file (and the checker finds it clean) beside it,
// an opener for writing removes it, and the writer's next commit, finding
// its name gone, makes a new journal, which it keeps again. The same holds
// for a kept journal that a crash left behind.
TEST(CVXJournal, AKeptJournalIsEmptyBetweenCommitsAndGivesWayToOtherOpeners) {
    TCVXMemoryFileSystem mem;
    disktest::TJournalWitness fs(mem, "dir/db");
    const std::string journal = TCVXJournal::JournalName("dir/db").string();
    const auto open = [&](TCVXDiskPageManager& M, bool ReadOnly) {
        bool readOnly = ReadOnly, repair = false, multiUser = false;
        M.OpenDatabase("dir/db", TCVXPassword(), readOnly, repair, false, multiUser);
        EXPECT_EQ(ReadOnly, readOnly);
    };
    const auto value = [&](TCVXDiskPageManager& M, std::int32_t No) {
        TCVXPage* p = M.GetPage(0, No, ptTableRecord);
        const std::uint8_t v = p->PageData()[0];
        M.PutPage(p);
        return v;
    };
    disktest::TSeededPageManager m(fs);
    m.CreateAndOpenDatabase("dir/db", TCVXPassword(), 1024, 4);
    const std::int32_t no = AddMarked(m, 0x11);
    m.ApplyChanges(0);
    m.CloseDatabase();
    open(m, false);  // not exclusively: others may open the file
    m.SetKeepJournal(true);
    Mark(m, no, 0x11);
    m.ApplyChanges(0);
    ASSERT_TRUE(mem.Exists(journal));
    EXPECT_TRUE(mem.Contents(journal).empty());
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "reader" : "writer");
        TCVXDiskPageManager other(mem);
        open(other, readOnly);
        EXPECT_EQ(0x11, value(other, no));
        EXPECT_EQ(readOnly, mem.Exists(journal));
        other.CloseDatabase();
        if (readOnly) {
            EXPECT_TRUE(CheckDatabaseFile(mem, "dir/db", {"", {}}).Clean());
        }
    }
    const std::int64_t records = fs.Records;
    Mark(m, no, 0x22);
    m.ApplyChanges(0);
    EXPECT_GT(fs.Records, records) << "the commit journaled into a journal of its own";
    EXPECT_TRUE(fs.Mismatches.empty());
    EXPECT_TRUE(mem.Exists(journal));
    EXPECT_TRUE(mem.Contents(journal).empty());
    Mark(m, no, 0x33);
    m.ApplyChanges(0);
    EXPECT_TRUE(fs.Mismatches.empty());
    // Left behind by a crash (the writer never closed): still nothing to undo.
    const TBytes committed = mem.Contents("dir/db");
    TCVXMemoryFileSystem left;
    left.SetContents("dir/db", committed);
    left.SetContents(journal, {});
    for (const bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "reader after a crash" : "writer after a crash");
        TCVXDiskPageManager other(left);
        bool ro = readOnly, repair = false, multiUser = false;
        other.OpenDatabase("dir/db", TCVXPassword(), ro, repair, false, multiUser);
        EXPECT_EQ(0x33, value(other, no));
        other.CloseDatabase();
        EXPECT_EQ(readOnly, left.Exists(journal));
        EXPECT_TRUE(left.Contents("dir/db") == committed);
    }
    m.CloseDatabase();
    EXPECT_FALSE(mem.Exists(journal)) << "closing removes the kept journal";
}

// A journal is kept only once its name was flushed into the folder, which
// the first write of a change does: a change that wrote nothing removes its
// journal, and the next change makes and flushes a new one.
TEST(CVXJournal, AJournalWhoseNameWasNeverFlushedIsNotKept) {
    TCVXMemoryFileSystem mem;
    disktest::TFaultFileSystem fs(mem);
    fs.Record = true;
    disktest::TSeededPageManager m(fs);
    m.CreateAndOpenDatabase("dir/db", TCVXPassword(), 1024, 4);
    m.SetKeepJournal(true);
    const std::int32_t no = AddMarked(m, 0x11);
    m.ApplyChanges(0);
    m.TruncateDatabase();  // cuts the extent's unused pages
    m.SetKeepJournal(false);  // removes the kept journal
    m.SetKeepJournal(true);
    fs.Events.clear();
    m.TruncateDatabase();  // nothing left to cut: the change writes nothing
    EXPECT_EQ(fs.Events.end(), std::find(fs.Events.begin(), fs.Events.end(), "write dir/db"));
    EXPECT_FALSE(mem.Exists("dir/db-journal"));
    fs.Events.clear();
    Mark(m, no, 0x22);
    m.ApplyChanges(0);
    const auto& e = fs.Events;
    const auto at = [&](const std::string& Event) { return std::find(e.begin(), e.end(), Event) - e.begin(); };
    EXPECT_LT(at("create dir/db-journal"), at("syncfolder dir"));
    EXPECT_LT(at("syncfolder dir"), at("write dir/db"));
    EXPECT_TRUE(mem.Exists("dir/db-journal"));
}

}  // namespace
