#include "dbengine/btree/CVXBTreePageIndex.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "dbengine/btree/CVXBTreeMemoryStore.h"
#include "tests/dbengine/btree/BTreeTestSupport.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

namespace {

using namespace dbengine;
using btreetest::TFetchCountingStore;
using storagetest::CodeOf;

TEST(BTreePageIndex, RecordNumbersAcrossPages) {
    TCVXBTreeMemoryStore store;
    TCVXBTreeRecordPageIndex index(store);
    index.SetMaxRecordsOnPage(40);
    index.CreateIndex(-2);
    std::int32_t page = 0;
    EXPECT_FALSE(index.FindPageForNewRecord(-2, page));
    EXPECT_FALSE(index.GetFirstRecordPage(-2, page));
    for (int i = 0; i < 3; ++i) index.AddRecord(-2, 10, 1);
    index.AddRecord(-2, 11, 1);
    for (int i = 0; i < 5; ++i) index.AddRecord(-2, 12, 1);
    index.DeleteRecord(-2, 11, 0);  // page 11 emptied: it leaves the index
    std::int32_t next = 0;
    ASSERT_TRUE(index.GetNextRecordPage(-2, 10, next));
    EXPECT_EQ(next, 12);
    EXPECT_FALSE(index.GetNextRecordPage(-2, 12, next));
    EXPECT_EQ(CodeOf([&] { index.GetNextRecordPage(-2, 11, next); }), 20104);

    std::int32_t onPage = -1;
    index.GetRecordByRecNo(-2, 3, page, onPage);
    EXPECT_EQ(page, 12);
    EXPECT_EQ(onPage, 0);
    std::int64_t recNo = 0;
    index.GetRecNoByRecord(-2, 12, 4, recNo);
    EXPECT_EQ(recNo, 7);
    EXPECT_EQ(CodeOf([&] { index.GetRecordByRecNo(-2, 8, page, onPage); }), 20113);
    index.Validate(-2, 8);
    std::string message;
    EXPECT_EQ(CodeOf([&] { index.Validate(-2, 9); }, &message), 20292);
    EXPECT_NE(message.find("RecordPageIndex.RecordCount=8, MostUpdated.RecordCount=9"), std::string::npos);
}

TEST(BTreePageIndex, FullPagesAndRoomAtTheEnds) {
    TCVXBTreeMemoryStore store(128);
    TCVXBTreeRecordPageIndex index(store);
    index.SetMaxRecordsOnPage(2);
    index.CreateIndex(0);
    // 40 pages of 2 records each, then one record freed on page 20 (a middle
    // leaf) and one on page 1 (the first leaf).
    for (int p = 1; p <= 40; ++p) {
        index.AddRecord(0, p, 1);
        index.AddRecord(0, p, 1);
    }
    EXPECT_EQ(CodeOf([&] { index.AddRecord(0, 7, 1); }), 20106);
    index.CheckIntegrity(0);
    std::int32_t page = 0;
    EXPECT_FALSE(index.FindPageForNewRecord(0, page));
    index.DeleteRecord(0, 20, 1);
    EXPECT_FALSE(index.FindPageForNewRecord(0, page));  // only the end leaves are offered
    index.DeleteRecord(0, 1, 1);
    ASSERT_TRUE(index.FindPageForNewRecord(0, page));
    EXPECT_EQ(page, 1);
    for (int p = 1; p <= 40; ++p) index.DeleteRecord(0, p, 0);
    index.CheckIntegrity(0);
    EXPECT_FALSE(index.GetFirstRecordPage(0, page));
    store.ApplyChanges(0);
    EXPECT_EQ(store.AllocatedCount(), 1);
}

TEST(BTreePageIndex, BlobPagesUseAStrictLimitAndLeaveWhenEmpty) {
    TCVXBTreeMemoryStore store(4096);
    TCVXBTreeBlobPageIndex index(store);
    index.CreateIndex(0);
    const std::int32_t room = store.PageDataSize() - 2;  // 4054
    index.AddBlob(0, 100, 5);
    std::int32_t page = 0;
    EXPECT_FALSE(index.FindPageForNewBlob(0, room - 100, page));  // equal: not offered
    ASSERT_TRUE(index.FindPageForNewBlob(0, room - 101, page));
    EXPECT_EQ(page, 5);
    EXPECT_EQ(CodeOf([&] { index.AddBlob(0, room - 100, 5); }), 20106);
    index.AddBlob(0, 50, 5);
    EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 5), 150);
    index.DeleteBlob(0, 50, 5);
    index.DeleteBlob(0, 100, 5);
    EXPECT_EQ(index.GetBlobPageAllocatedSpace(0, 5), -1);
    EXPECT_EQ(CodeOf([&] { index.DeleteBlob(0, 1, 5); }), 20111);
    index.DropIndex(0);
    EXPECT_EQ(CodeOf([&] { index.AddBlob(0, 1, 5); }), 20118);
}

// A record taken from or added to a page (as a DELETE or an INSERT of a row
// does), and the space a BLOB page has taken, read and change the page's
// value on the leaf the descent ends on: the descent's pages and no more
// (the value was read from the leaf fetched again, then written to it
// fetched a third time). The values stay right all the while.
TEST(BTreePageIndex, ValueOfAPageIsChangedOnTheLeafTheDescentFound) {
    for (const std::int32_t pageSize : {4096, 128}) {
        SCOPED_TRACE(pageSize);
        TFetchCountingStore store(pageSize);
        TCVXBTreeRecordPageIndex index(store);
        index.SetMaxRecordsOnPage(50);
        index.CreateIndex(0);
        constexpr std::int32_t Pages = 60;
        for (std::int32_t p = 1; p <= Pages; ++p) index.AddRecord(0, p, 10);
        std::int32_t first = 0;
        store.Fetched = 0;
        ASSERT_TRUE(index.GetFirstRecordPage(0, first));
        // The descent to the first leaf, then that leaf once more for its entry.
        const std::uint64_t depth = store.Fetched - 1;
        if (pageSize == 128) {
            EXPECT_GE(depth, 2u);
        }
        std::int64_t total = 10 * Pages;
        for (const std::int32_t p : {1, 17, 30, 59}) {
            store.Fetched = 0;
            index.DeleteRecord(0, p, 9);
            EXPECT_EQ(store.Fetched, depth) << "delete on page " << p;
            store.Fetched = 0;
            index.AddRecord(0, p, 3);
            EXPECT_EQ(store.Fetched, depth) << "add on page " << p;
            total += 2;
        }
        index.Validate(0, total);
        std::int64_t recNo = -1;
        index.GetRecNoByRecord(0, 31, 0, recNo);
        EXPECT_EQ(recNo, 10 * 30 + 2 * 3);
        // A page emptied still leaves the index, and a missing one is refused.
        index.DeleteRecord(0, 30, 0);
        EXPECT_EQ(CodeOf([&] { index.DeleteRecord(0, 30, 0); }), 20111);
        index.Validate(0, total - 12);
        index.CheckIntegrity(0);
    }
    TFetchCountingStore store(128);
    TCVXBTreeBlobPageIndex blobs(store);
    blobs.CreateIndex(0);
    for (std::int32_t p = 1; p <= 60; ++p) blobs.AddBlob(0, 10 + p, p);
    store.Fetched = 0;
    EXPECT_EQ(blobs.GetBlobPageAllocatedSpace(0, 44), 54);
    const std::uint64_t lookup = store.Fetched;
    store.Fetched = 0;
    blobs.DeleteBlob(0, 4, 44);
    EXPECT_EQ(store.Fetched, lookup);
    EXPECT_EQ(blobs.GetBlobPageAllocatedSpace(0, 44), 50);
    EXPECT_EQ(blobs.GetBlobPageAllocatedSpace(0, 61), -1);
}

// A record number is found by summing the pages' counts leaf by leaf: every
// number of a tree of many leaves gives its page and place (against a list
// of the pages' counts), the walk to the last record reads each leaf once
// (with the steps between leaves) rather than once per page, and a number past the end is refused.
TEST(BTreePageIndex, RecordNumbersAreFoundLeafByLeaf) {
    TFetchCountingStore store(128);
    TCVXBTreeRecordPageIndex index(store);
    index.SetMaxRecordsOnPage(50);
    index.CreateIndex(0);
    std::vector<std::pair<std::int32_t, std::int32_t>> pages;  // page, records on it
    std::int64_t total = 0;
    for (std::int32_t p = 1; p <= 90; ++p) {
        const std::int32_t n = 1 + (p * 7) % 23;
        index.AddRecord(0, p, n);
        pages.emplace_back(p, n);
        total += n;
    }
    index.CheckIntegrity(0);
    std::int64_t recNo = 0;
    for (const auto& [page, n] : pages) {
        for (std::int32_t k = 0; k < n; ++k, ++recNo) {
            std::int32_t foundPage = -1, onPage = -1;
            index.GetRecordByRecNo(0, recNo, foundPage, onPage);
            ASSERT_EQ(foundPage, page) << recNo;
            ASSERT_EQ(onPage, k) << recNo;
        }
    }
    std::int32_t foundPage = -1, onPage = -1;
    store.Fetched = 0;
    index.GetRecordByRecNo(0, total - 1, foundPage, onPage);
    EXPECT_EQ(foundPage, 90);
    EXPECT_LT(store.Fetched, pages.size());
    EXPECT_EQ(CodeOf([&] { index.GetRecordByRecNo(0, total, foundPage, onPage); }), 20113);
    EXPECT_EQ(CodeOf([&] { index.GetRecordByRecNo(0, -1, foundPage, onPage); }), 20113);
}

// Many record numbers at once (a sample spread over the table) are found in
// one walk: each answers as GetRecordByRecNo does, repeats included, the
// leaves are read no more often than one walk to the last record reads them,
// and a number past the end or out of order is refused.
TEST(BTreePageIndex, ManyRecordNumbersAreFoundInOneWalk) {
    TFetchCountingStore store(128);
    TCVXBTreeRecordPageIndex index(store);
    index.SetMaxRecordsOnPage(50);
    index.CreateIndex(0);
    std::int64_t total = 0;
    for (std::int32_t p = 1; p <= 90; ++p) {
        const std::int32_t n = 1 + (p * 7) % 23;
        index.AddRecord(0, p, n);
        total += n;
    }
    std::int32_t page = -1, onPage = -1;
    store.Fetched = 0;
    index.GetRecordByRecNo(0, total - 1, page, onPage);
    const auto oneWalk = store.Fetched;

    std::vector<std::int64_t> numbers;
    for (std::int64_t k = 0; k < 32; ++k) numbers.push_back((2 * k + 1) * total / 64);
    numbers.insert(numbers.begin(), 0);
    numbers.insert(numbers.begin() + 5, numbers[5]);  // a number asked twice
    numbers.push_back(total - 1);
    std::vector<std::int32_t> pages(numbers.size(), -1), places(numbers.size(), -1);
    store.Fetched = 0;
    index.GetRecordsByRecNos(0, numbers, pages, places);
    EXPECT_LE(store.Fetched, oneWalk);
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        index.GetRecordByRecNo(0, numbers[i], page, onPage);
        EXPECT_EQ(pages[i], page) << numbers[i];
        EXPECT_EQ(places[i], onPage) << numbers[i];
    }

    const std::vector<std::vector<std::int64_t>> refused = {{0, total}, {-1, 3}, {7, 3}};
    for (const auto& bad : refused) {
        std::vector<std::int32_t> p(bad.size()), o(bad.size());
        EXPECT_EQ(CodeOf([&] { index.GetRecordsByRecNos(0, bad, p, o); }), 20113) << bad[0] << ", " << bad[1];
    }
    index.GetRecordsByRecNos(0, {}, {}, {});
}

}  // namespace
