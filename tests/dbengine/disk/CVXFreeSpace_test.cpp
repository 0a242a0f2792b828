#include "dbengine/disk/CVXFreeSpace.h"

#include <gtest/gtest.h>

#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/disk/CVXDiskPageManager.h"
#include "tests/dbengine/disk/DiskTestSupport.h"

namespace {

using namespace dbengine;
using disktest::BuildDatabase;
using disktest::CodeOf;

struct TOpened {
    TCVXMemoryFileSystem& Fs;
    disktest::TCountingSleeper Sleeper;
    TCVXDiskPageManager Manager;
    explicit TOpened(TCVXMemoryFileSystem& FileSystem, const char* Name = "db") : Fs(FileSystem), Manager(Fs, Sleeper) {
        bool readOnly = false, repair = false, multiUser = false;
        Manager.OpenDatabase(Name, TCVXPassword(), readOnly, repair, false, multiUser);
    }
    TCVXDatabaseFreeSpaceManager& Fsm() { return Manager.FreeSpaceManager(); }
};

std::set<std::int64_t> Range(std::int64_t From, std::int64_t To) {
    std::set<std::int64_t> s;
    for (std::int64_t p = From; p <= To; ++p) s.insert(p);
    return s;
}

TEST(CVXFreeSpace, FirstAllocationMakesSixPagesAndReturnsPageTwo) {
    TCVXMemoryFileSystem fs;
    TCVXDiskPageManager m(fs);
    m.CreateAndOpenDatabase("db", TCVXPassword());
    EXPECT_EQ(2, m.FreeSpaceManager().GetPage());
    EXPECT_EQ(6, m.DBHeader().TotalPageCount);
    EXPECT_EQ(2, m.DBHeader().LastUsedPageNo);
    const auto bytes = fs.Contents("db");
    ASSERT_EQ(380u + 6 * 4096, bytes.size());
    EXPECT_EQ(ptPFS, PageHeaderType(bytes.data() + 380));
    EXPECT_EQ(ptEAM, PageHeaderType(bytes.data() + 380 + 4096));
    EXPECT_EQ(0x07, bytes[380 + 40]) << "pages 0, 1 and 2 in use";
    EXPECT_EQ(0x01, bytes[380 + 4096 + 40]) << "extent 0 has free pages";
    EXPECT_EQ(3, m.FreeSpaceManager().GetPage());
    m.CloseDatabase();  // the creator has the file to itself until then
    EXPECT_TRUE(CheckDatabaseFile(fs, "db").Clean());
}

TEST(CVXFreeSpace, StepsAndGrowthThatWouldEndOnAMapPage) {
    TCVXMemoryFileSystem fs;
    const struct {
        std::int32_t total;
        std::uint16_t extent;
        std::int32_t step;
    } steps[] = {{1000, 8, 100}, {40, 8, 8}, {100, 8, 10}, {7, 3, 3}};
    for (const auto& s : steps) {
        BuildDatabase(fs, "db", 4096, s.extent, s.total, Range(2, 2));
        TOpened db(fs);
        EXPECT_EQ(s.step, db.Fsm().AddPagesStep()) << s.total;
    }
    // 512-byte pages: a PFS page every 3776 pages. A full file of 3434 pages
    // grows by 343 to 3777 pages, whose last would be PFS page 3776: one more.
    BuildDatabase(fs, "db", 512, 8, 3434, Range(2, 3433), 10, false);
    TOpened db(fs);
    EXPECT_EQ(3434, db.Fsm().GetPage());
    EXPECT_EQ(3778, db.Manager.DBHeader().TotalPageCount);
    const TCVXMapGeometry g(512, 8);
    EXPECT_TRUE(g.IsSystemPage(3776));
    EXPECT_EQ(ptPFS, PageHeaderType(fs.Contents("db").data() + 380 + 3776 * 512));
    const auto report = CheckDatabaseFile(fs, "db");
    EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors[0]);
}

TEST(CVXFreeSpace, ReleaseShrinksByWholeStepsAndReusesTheLowestFreePage) {
    TCVXMemoryFileSystem fs;
    auto used = Range(2, 40);
    used.insert(99);
    BuildDatabase(fs, "db", 4096, 8, 100, used);
    {
        TOpened db(fs);
        db.Fsm().FreePage(99);
        EXPECT_EQ(50, db.Manager.DBHeader().TotalPageCount);
        EXPECT_EQ(40, db.Manager.DBHeader().LastUsedPageNo);
        EXPECT_EQ(380u + 50 * 4096, fs.Contents("db").size());
        db.Fsm().FreePage(10);
        EXPECT_EQ(30427, CodeOf([&] { db.Fsm().FreePage(10); }));
        EXPECT_EQ(30430, CodeOf([&] { db.Fsm().FreePage(50); }));
        EXPECT_EQ(10, db.Fsm().GetPage());
        EXPECT_EQ(41, db.Fsm().GetPage());
        EXPECT_EQ(30434, CodeOf([&] { db.Manager.RemovePage(0, 0); }));
        EXPECT_EQ(30434, CodeOf([&] { db.Manager.GetPage(0, 1, 2); }));
    }
    EXPECT_TRUE(CheckDatabaseFile(fs, "db").Clean());
}

// After a release the last page in use is found from the file's end back:
// wherever it lies against the map's bytes (the top or bottom bit of one,
// the byte of the file's last page, an earlier map page's span), and
// whatever that leaves of the file, the numbers are those of the pages set.
TEST(CVXFreeSpace, ReleaseFindsTheLastPageInUseWhereverItLies) {
    const struct {
        std::uint16_t pageSize;
        std::int32_t total;
        std::set<std::int64_t> high;  // used besides 2..40
        std::int64_t freed;
        std::int32_t lastUsed;
    } cases[] = {
        {4096, 100, {63, 99}, 99, 63},    // the top bit of a byte
        {4096, 100, {64, 99}, 99, 64},    // the bottom bit of the next
        {4096, 100, {96, 99}, 99, 96},    // in the byte of the file's last page
        {4096, 97, {95, 96}, 96, 95},     // the last page alone in its byte
        {4096, 104, {103}, 103, 40},      // nothing between
        {4096, 100, {41, 42}, 41, 42},    // a page below the last one
        {512, 3800, {3790, 3799}, 3799, 3790},  // past the second map page
        {512, 3800, {3000, 3799}, 3799, 3000},  // back in the first map's span
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pageSize << " / " << c.total << " freeing " << c.freed);
        TCVXMemoryFileSystem fs;
        auto used = Range(2, 40);
        used.insert(c.high.begin(), c.high.end());
        BuildDatabase(fs, "db", c.pageSize, 8, c.total, used, 10, false);
        TOpened db(fs);
        db.Fsm().FreePage(static_cast<std::int32_t>(c.freed));
        EXPECT_EQ(c.lastUsed, db.Manager.DBHeader().LastUsedPageNo);
        EXPECT_GT(db.Manager.DBHeader().TotalPageCount, c.lastUsed);
        const auto report = CheckDatabaseFile(fs, "db");
        EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors[0]);
    }
}

// A page fetch refuses map pages, and only them, wherever they lie: below
// the first span (pages 0 and 1), on and beside the later map pages of an
// odd extent size (where the spans do not nest) and of an even one, and for
// numbers no file has. Page type 255 takes any page that reads.
TEST(CVXFreeSpace, FetchRefusesExactlyTheMapPages) {
    for (const std::uint16_t extent : {7, 8}) {
        SCOPED_TRACE(extent);
        TCVXMemoryFileSystem fs;
        const TCVXMapGeometry g(512, extent);
        const std::int32_t total = static_cast<std::int32_t>(g.EAMPagesAddressed + g.PFSPagesAddressed + 4);
        BuildDatabase(fs, "db", 512, extent, total, Range(2, total - 1));
        TOpened db(fs);
        std::set<std::int64_t> asked = Range(-3, 12);
        for (std::int64_t k = 1; k * g.PFSPagesAddressed < total; ++k)
            for (std::int64_t d = -2; d <= 3; ++d) asked.insert(k * g.PFSPagesAddressed + d);
        for (std::int64_t d = -2; d <= 3; ++d) asked.insert(g.EAMPagesAddressed + d);
        for (std::int64_t d = -2; d <= 2; ++d) asked.insert(total + d);
        int mapPages = 0;
        for (const std::int64_t p : asked) {
            const std::int32_t no = static_cast<std::int32_t>(p);
            const int code = CodeOf([&] { db.Manager.PutPage(db.Manager.GetPage(0, no, 255)); });
            if (g.IsSystemPage(p)) {
                ++mapPages;
                EXPECT_EQ(30434, code) << "page " << p;
            } else {
                EXPECT_NE(30434, code) << "page " << p;
                if (p >= 2 && p < total) {
                    EXPECT_EQ(0, code) << "page " << p;
                }
            }
        }
        EXPECT_GE(mapPages, 5);
    }
}

TEST(CVXFreeSpace, WrongMapPageTypeIsReported) {
    TCVXMemoryFileSystem fs;
    BuildDatabase(fs, "db", 4096, 8, 10, Range(2, 5));
    auto bytes = fs.Contents("db");
    SetPageHeaderType(bytes.data() + 380 + 4096, 10);
    fs.SetContents("db", bytes);
    TOpened db(fs);
    std::string message;
    EXPECT_EQ(30423, CodeOf([&] { db.Fsm().GetPage(); }, &message));
    EXPECT_NE(std::string::npos, message.find("Wrong page type. Found 'TableRecord Page', but expecting: 'EAM Page'"));
}

// A shrink must not end the file on a free-space map page whose extent map
// (the page right after it) it cut off: allocation would fail for good.
TEST(CVXFreeSpace, ShrinkKeepsMapPagesTogetherAtEveryPageSize) {
    for (std::uint16_t pageSize : {512, 1024, 2048, 4096, 8192, 16384, 32768}) {
        SCOPED_TRACE(pageSize);
        const TCVXMapGeometry g(pageSize, 2);  // every PFS page has its EAM page after it
        const std::int64_t pfs = g.PFSPagesAddressed;
        // A file size whose plain cut would leave pfs + 1 pages, once every
        // page below pfs is in use and the last page is released.
        std::int32_t total = 0;
        for (std::int64_t t = pfs + 3; t < 2 * pfs && !total; ++t) {
            const std::int64_t step = std::max<std::int64_t>(t / 10, 2), spare = t - pfs;
            if (spare >= step && t - spare / step * step == pfs + 1) total = static_cast<std::int32_t>(t);
        }
        ASSERT_NE(0, total);
        TCVXMemoryFileSystem fs;
        auto used = Range(2, pfs - 1);
        used.insert(total - 1);
        BuildDatabase(fs, "db", pageSize, 2, total, used, 10, false);
        TOpened db(fs);
        db.Fsm().FreePage(total - 1);
        const std::int32_t after = db.Manager.DBHeader().TotalPageCount;
        EXPECT_LT(after, total);
        EXPECT_FALSE(g.IsSystemPage(after - 1)) << after;
        EXPECT_EQ(pfs + 2, db.Fsm().GetPage());
        const auto report = CheckDatabaseFile(fs, "db");
        EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors[0]);
    }
}

// Two connections of one multi-user file take and give back pages in turns:
// each call reads the maps as the other left them, so no page is handed out
// twice and no release is lost, and the file checks clean.
TEST(CVXFreeSpace, ConnectionsTakingPagesInTurnsSeeEachOthersMaps) {
    TCVXMemoryFileSystem fs;
    BuildDatabase(fs, "db", 4096, 8, 40, Range(2, 5));
    auto open = [&](TCVXDiskPageManager& m) {
        bool readOnly = false, repair = false, multiUser = true;
        m.OpenDatabase("db", TCVXPassword(), readOnly, repair, false, multiUser);
    };
    disktest::TCountingSleeper sleeperA, sleeperB;
    TCVXDiskPageManager a(fs, sleeperA), b(fs, sleeperB);
    open(a);
    open(b);
    std::set<std::int32_t> taken;
    for (int i = 0; i < 60; ++i) {
        TCVXDiskPageManager& m = i % 2 ? b : a;
        const std::int32_t page = m.FreeSpaceManager().GetPage();
        EXPECT_TRUE(taken.insert(page).second) << "page " << page << " handed out twice, turn " << i;
    }
    // Release every third page through the other connection, then take them
    // again: the lowest free pages come back first, whoever released them.
    std::vector<std::int32_t> released;
    int turn = 0;
    for (std::int32_t page : taken)
        if (page % 3 == 0) {
            ((turn++ % 2) ? a : b).FreeSpaceManager().FreePage(page);
            released.push_back(page);
        }
    for (std::int32_t page : released) {
        TCVXDiskPageManager& m = (turn++ % 2) ? a : b;
        EXPECT_EQ(page, m.FreeSpaceManager().GetPage());
    }
    a.CloseDatabase();
    b.CloseDatabase();
    const auto report = CheckDatabaseFile(fs, "db");
    EXPECT_TRUE(report.Clean()) << (report.Errors.empty() ? "" : report.Errors[0]);
}

}  // namespace
