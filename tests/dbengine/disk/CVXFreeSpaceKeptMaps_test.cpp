// A run of page allocations inside one open change reads its map pages once.
// Whatever ends the run (a commit, a rollback of the sessions, a write that
// fails halfway) the next allocation must see the maps as the file has them:
// no page handed out twice, the rolled-back pages handed out again, and the
// file checking clean.
#include <gtest/gtest.h>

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

}  // namespace
