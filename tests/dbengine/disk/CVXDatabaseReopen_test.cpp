// A database opened and closed again and again: after the first cycles the
// engine holds no more memory from the system however many cycles follow (on
// the in-memory file system and on disk, with and without a password, a table
// and its index read each time), and every engine block a cycle takes comes
// back. Databases of ever new page sizes leave no more than the few empty page
// slabs the memory manager keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "dbengine/disk/CVXSystemFile.h"
#include "dbengine/storage/CVXMemory.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/disk/DiskTableSupport.h"

namespace {

using namespace dbengine;

// The sanitizers make a cycle some twenty times dearer: fewer there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kCycles = 300;
constexpr int kPageSizes = 40;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kCycles = 300;
constexpr int kPageSizes = 40;
#else
constexpr int kCycles = 10000;
constexpr int kPageSizes = 100;
#endif
#else
constexpr int kCycles = 10000;
constexpr int kPageSizes = 100;
#endif
// The cycles after which the engine's holdings are taken as the base.
constexpr int kWarmUpCycles = 20;
constexpr std::int64_t kMiB = std::int64_t(1) << 20;

// The notes table of twenty records, created under a password when one is
// given; a cycle connects, opens the table, reads it in the order of its
// index, closes and disconnects.
class TReopenedNotes : public disktest::TNotesDatabase {
public:
    TReopenedNotes(std::uint16_t PageSize, ICVXFileSystem* Base, std::filesystem::path Name, const std::string& Password)
        : TNotesDatabase(PageSize, Base, std::move(Name), false), FPassword(Password, craRijndael_256) {
        TCVXDiskDatabaseData create(Faults, FileName, Sleeper);
        create.FMaxSessionCount = 4;
        create.FPageSize = PageSize;
        create.FPassword = FPassword;
        create.CreateDatabase();
        ConnectWithPassword();
        CreateNotes();
        Open();
        for (std::int32_t i = 0; i < 20; ++i) {
            SetRecord(i, "note " + std::to_string((i * 7) % 20), nullptr);
            Table->InsertRecord(*Cursor);
        }
        Close();
        Disconnect();
    }

    // The number of records read.
    std::size_t Cycle() {
        ConnectWithPassword();
        Open();
        const std::size_t n = ReadAll(u"BYNAME", nullptr, false).size();
        Close();
        Disconnect();
        return n;
    }

private:
    void ConnectWithPassword() {
        Disk = std::make_unique<TCVXDiskDatabaseData>(Faults, FileName, Sleeper);
        Disk->FPassword = FPassword;
        DiskSession.MultiUser = false;
        Disk->ConnectSession(DiskSession);
        Cursor = std::make_unique<TCVXCursor>();
        Cursor->TableName = u"Notes";
        Cursor->Session = &DiskSession;
        Table = static_cast<TCVXDiskTableData*>(&Disk->FindOrCreateTableData(*Cursor));
    }

    TCVXPassword FPassword;
};

struct TReopenCase {
    const char* Name;
    bool OnDisk;
    const char* Password;
};

class DatabaseReopen : public ::testing::TestWithParam<TReopenCase> {};

TEST_P(DatabaseReopen, ManyCyclesHoldNoMoreMemoryThanTheFirst) {
    vktest::TTempDir dir{"reopen"};
    const TReopenCase& c = GetParam();
    TReopenedNotes notes(4096, c.OnDisk ? &SystemFileSystem() : nullptr, c.OnDisk ? dir / "notes.db" : "notes.db",
                         c.Password);
    TCVXMemoryManager& mm = MemoryManager();
    const std::int64_t blocks = mm.TotalMemAllocated();
    std::int64_t base = 0, most = 0;
    for (int i = 1; i <= kCycles; ++i) {
        ASSERT_EQ(notes.Cycle(), 20u) << "cycle " << i;
        // Every block a cycle took is back.
        ASSERT_EQ(mm.TotalMemAllocated(), blocks) << "cycle " << i;
        if (i == kWarmUpCycles) base = mm.MappedMemorySize();
        if (i > kWarmUpCycles) most = std::max(most, mm.MappedMemorySize());
    }
    EXPECT_LE(most - base, 2 * kMiB) << "held after " << kWarmUpCycles << " cycles: " << base << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Storage, DatabaseReopen,
                         ::testing::Values(TReopenCase{"MemoryFiles", false, ""},
                                           TReopenCase{"MemoryFilesEncrypted", false, "Sesame-7"},
                                           TReopenCase{"Disk", true, ""},
                                           TReopenCase{"DiskEncrypted", true, "Sesame-7"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Each database of a page size of its own: the memory manager keeps an empty
// slab per size only up to its overall limit, so the process does not grow
// by a slab for every size met (a damaged file names any size).
TEST(DatabaseReopenPageSizes, EverNewPageSizesLeaveNoMoreThanTheKeptEmptySlabs) {
    TCVXMemoryManager& mm = MemoryManager();
    const std::int64_t slabs = mm.PageSlabCount();
    const std::int64_t blocks = mm.TotalMemAllocated();
    std::int64_t most = 0;
    for (std::uint16_t size = 1024; size < 1024 + kPageSizes * 16; size += 16) {
        TReopenedNotes notes(size, nullptr, "notes.db", size % 32 ? "Sesame-7" : "");
        ASSERT_EQ(notes.Cycle(), 20u) << "page size " << size;
        ASSERT_EQ(mm.TotalMemAllocated(), blocks) << "page size " << size;
        most = std::max(most, mm.PageSlabCount() - slabs);
    }
    EXPECT_LE(mm.EmptyPageSlabCount(), TCVXMemoryManager::MaxEmptyPageSlabs);
    EXPECT_LE(most, TCVXMemoryManager::MaxEmptyPageSlabs + 2);
}

}  // namespace
