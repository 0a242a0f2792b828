// A run of page allocations inside one open change reads its map pages once.
// Whatever ends the run (a commit, a rollback of the sessions, a write that
// fails halfway) the next allocation must see the maps as the file has them:
// no page handed out twice, the rolled-back pages handed out again, and the
// file checking clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/disk/CVXDiskPageManager.h"
#include "dbengine/disk/CVXMemoryFile.h"
#include "tests/dbengine/disk/DiskTestSupport.h"

namespace {

using namespace dbengine;
using disktest::CodeOf;

std::vector<std::int32_t> AddPages(TCVXDiskPageManager& M, std::int32_t Session, int Count) {
    std::vector<std::int32_t> nos;
    for (int i = 0; i < Count; ++i) {
        TCVXPage* p = M.AddPage(Session, ptTableRecord);
        p->PageData()[0] = static_cast<std::uint8_t>(i + 1);
        nos.push_back(p->PageNo());
        M.PutPage(p);
    }
    return nos;
}

TEST(CVXFreeSpaceKeptMaps, RollbackAndCommitEndARunOfAllocations) {
    TCVXMemoryFileSystem mem;
    disktest::TCountingSleeper sleeper;
    TCVXDiskPageManager m(mem, sleeper);
    m.CreateAndOpenDatabase("db", TCVXPassword(), 4096, 8);
    const std::vector<std::int32_t> first = AddPages(m, 1, 40);
    ASSERT_TRUE(m.HasPendingAllocations());
    m.CancelChanges(1);
    EXPECT_FALSE(m.HasPendingAllocations());
    // The same pages again: the maps were read anew after the rollback.
    const std::vector<std::int32_t> second = AddPages(m, 1, 40);
    EXPECT_EQ(second, first);
    m.ApplyChanges(1);
    const std::vector<std::int32_t> third = AddPages(m, 2, 25);
    m.ApplyChanges(2);
    std::set<std::int32_t> all(second.begin(), second.end());
    for (std::int32_t no : third) EXPECT_TRUE(all.insert(no).second) << "page " << no << " handed out twice";
    m.CloseDatabase();
    const auto report = CheckDatabaseFile(mem, "db", {"", {all.begin(), all.end()}});
    EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors[0]);
}

TEST(CVXFreeSpaceKeptMaps, AWriteFailingInTheRunLeavesNoStaleMap) {
    // Fail each write of a run in turn (the journal's, the maps', the
    // header's): afterwards the connection takes pages again and commits, and
    // the file holds each committed page once, with maps to match.
    for (std::int64_t failAt = 1; failAt <= 60; failAt += 3) {
        SCOPED_TRACE(failAt);
        TCVXMemoryFileSystem mem;
        disktest::TFaultFileSystem fs(mem);
        disktest::TCountingSleeper sleeper;
        TCVXDiskPageManager m(fs, sleeper);
        m.CreateAndOpenDatabase("db", TCVXPassword(), 4096, 8);
        AddPages(m, 1, 3);
        m.ApplyChanges(1);
        fs.FailAt = fs.Writes + failAt;
        std::vector<std::int32_t> taken;
        try {
            taken = AddPages(m, 1, 30);
        } catch (const ECVXException&) {
        }
        fs.FailAt = 0;
        try {
            m.CancelChanges(1);
        } catch (const ECVXException&) {
        }
        const std::vector<std::int32_t> again = AddPages(m, 1, 30);
        std::set<std::int32_t> distinct(again.begin(), again.end());
        EXPECT_EQ(distinct.size(), again.size());
        m.ApplyChanges(1);
        m.CloseDatabase();
        std::vector<std::int32_t> used = {2, 3, 4};
        used.insert(used.end(), again.begin(), again.end());
        const auto report = CheckDatabaseFile(mem, "db", {"", used});
        EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors[0]);
    }
}

// Inside pending allocations the map pages and the head's counts change in
// memory only and reach the file with the commit (or before any other change
// of the file). Whatever the run held back, the file after each commit must
// hold the maps and counts a file laid out from the pages in use has: across
// map pages (small pages), with releases that shrink the file in the same
// commit, and with another change of the file in the middle of a run.
TEST(CVXFreeSpaceKeptMaps, HeldBackMapChangesReachTheFileAsTheUsedPagesSay) {
    constexpr std::uint16_t PageSize = 256;  // a free-space map page every 1728 pages
    TCVXMemoryFileSystem mem;
    disktest::TCountingSleeper sleeper;
    TCVXDiskPageManager m(mem, sleeper);
    m.CreateAndOpenDatabase("db", TCVXPassword(), PageSize, 8);
    std::set<std::int64_t> used;
    auto expectMaps = [&](const char* When) {
        SCOPED_TRACE(When);
        EXPECT_FALSE(m.HasPendingAllocations());
        m.CloseDatabase();
        const std::vector<std::uint8_t> file = mem.Contents("db");
        const TCVXDBHeader h = DecodeDBHeader(file.data());
        TCVXMemoryFileSystem oracle;
        disktest::BuildDatabase(oracle, "o", PageSize, 8, h.TotalPageCount, used, ptTableRecord, false);
        const std::vector<std::uint8_t> expected = oracle.Contents("o");
        const TCVXDBHeader e = DecodeDBHeader(expected.data());
        EXPECT_EQ(e.LastUsedPageNo, h.LastUsedPageNo);
        ASSERT_EQ(expected.size(), file.size());
        const TCVXMapGeometry g(PageSize, 8);
        // Free-space maps byte for byte; of the extent maps the "full" bit
        // of each extent (an extent never touched may read 0 or 1 in its
        // low bit).
        for (std::int64_t k = 0; k <= g.LastPFSIndex(h.TotalPageCount); ++k)
            for (const bool eam : {false, true}) {
                const std::int64_t map = eam ? g.EAMPageNo(k * g.PFSPagesAddressed / g.EAMPagesAddressed)
                                             : g.PFSPageNo(k);
                const std::size_t at = DiskHeadSize + std::size_t(map) * PageSize + DiskPageHeaderSize;
                for (std::size_t i = 0; i < std::size_t(PageSize - DiskPageHeaderSize); ++i) {
                    const std::uint8_t mask = eam ? 0xAA : 0xFF;
                    ASSERT_EQ(expected[at + i] & mask, file[at + i] & mask) << "map page " << map << " byte " << i;
                }
            }
        std::vector<std::int32_t> roots;
        for (std::int64_t no : used) roots.push_back(static_cast<std::int32_t>(no));
        const auto report = CheckDatabaseFile(mem, "db", {"", roots});
        EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors[0]);
        bool readOnly = false, repair = false, multiUser = false;
        m.OpenDatabase("db", TCVXPassword(), readOnly, repair, false, multiUser);
    };
    std::vector<std::int32_t> first = AddPages(m, 1, 2000);
    used.insert(first.begin(), first.end());
    m.ApplyChanges(1);
    expectMaps("across map pages");
    ASSERT_GT(first.back(), 1728);

    // Holes in the middle, then new pages filling them (pending) and
    // releases at the end in one commit: the file shrinks past a map page
    // whose changes were held back.
    for (std::size_t i = 100; i < 160; ++i) {
        m.RemovePage(1, first[i]);
        used.erase(first[i]);
    }
    m.ApplyChanges(1);
    expectMaps("holes");
    const std::vector<std::int32_t> more = AddPages(m, 1, 30);
    for (std::int32_t no : more) EXPECT_TRUE(no >= first[100] && no <= first[159]) << no;
    used.insert(more.begin(), more.end());
    for (std::size_t i = first.size() - 600; i < first.size(); ++i) {
        m.RemovePage(1, first[i]);
        used.erase(first[i]);
    }
    ASSERT_TRUE(m.HasPendingAllocations());
    m.ApplyChanges(1);
    expectMaps("taken and released in one commit");
    EXPECT_LT(m.DBHeader().TotalPageCount, 1728) << "the second free-space map page is cut off";

    // Another session gives back only some of the pending pages: that is a
    // change of its own, and the run is made durable before it.
    const std::vector<std::int32_t> kept = AddPages(m, 1, 40);
    const std::vector<std::int32_t> dropped = AddPages(m, 2, 40);
    const std::vector<std::int32_t> kept2 = AddPages(m, 1, 40);
    m.CancelChanges(2);
    used.insert(kept.begin(), kept.end());
    used.insert(kept2.begin(), kept2.end());
    m.ApplyChanges(1);
    expectMaps("a change inside the run");
    m.CloseDatabase();
}

}  // namespace
