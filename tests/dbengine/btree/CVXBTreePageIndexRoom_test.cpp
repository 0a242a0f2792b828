// The page index remembers where it last found room. Whatever happens in
// between (records added and deleted, commits, rollbacks, a second session,
// another tree taking over freed page numbers), its answer must be the one a
// fresh index over the same tree gives.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "dbengine/btree/CVXBTreeMemoryStore.h"
#include "dbengine/btree/CVXBTreePageIndex.h"

namespace {

using namespace dbengine;

constexpr std::int32_t MaxRecords = 60;

// The full search of an index that remembers nothing.
bool FreshRecordAnswer(TCVXPageManager& Store, std::int32_t Root, std::int32_t Session, std::int32_t& Page) {
    TCVXBTreeRecordPageIndex fresh(Store);
    fresh.SetMaxRecordsOnPage(MaxRecords);
    fresh.OpenIndex(Root);
    return fresh.FindPageForNewRecord(Session, Page);
}

bool FreshBlobAnswer(TCVXPageManager& Store, std::int32_t Root, std::int32_t Session, std::int32_t Size,
                     std::int32_t& Page) {
    TCVXBTreeBlobPageIndex fresh(Store);
    fresh.OpenIndex(Root);
    return fresh.FindPageForNewBlob(Session, Size, Page);
}

TEST(BTreePageIndexRoom, RememberedPageMatchesTheFullSearchThroughEveryChange) {
    // Small pages: the trees have many leaves, split and merge often, and the
    // two trees reuse each other's freed index pages.
    TCVXBTreeMemoryStore store(128);
    TCVXBTreeRecordPageIndex records(store);
    records.SetMaxRecordsOnPage(MaxRecords);
    TCVXBTreeBlobPageIndex blobs(store);
    records.CreateIndex(0);
    blobs.CreateIndex(0);
    store.ApplyChanges(0);

    // Fill values per page number, committed and as the working session sees
    // them. The two trees share page numbers, so a position remembered in one
    // tree could name a page of the other.
    std::map<std::int32_t, std::int32_t> committedRecords, workRecords, committedBlobs, workBlobs;
    std::int32_t nextPage = 1000;
    std::int32_t session = 0;
    std::mt19937 rng(5);
    int remembered = 0, compared = 0;
    for (int step = 0; step < 6000; ++step) {
        const unsigned op = rng() % 100;
        std::int32_t page = -1, expected = -1;
        if (op < 55) {
            const bool found = records.FindPageForNewRecord(session, page);
            const bool expectFound = FreshRecordAnswer(store, records.RootPageNo(), session, expected);
            ASSERT_EQ(found, expectFound) << "step " << step;
            if (found) {
                ASSERT_EQ(page, expected) << "step " << step;
            }
            ++compared;
            remembered += found && workRecords.count(page) && workRecords[page] < MaxRecords;
            if (!found) page = nextPage++;
            records.AddRecord(session, page, 1);
            ++workRecords[page];
        } else if (op < 75 && !workRecords.empty()) {
            auto it = workRecords.begin();
            std::advance(it, rng() % workRecords.size());
            const std::int32_t left = rng() % 4 == 0 ? 0 : it->second - 1;
            records.DeleteRecord(session, it->first, left);
            if (left == 0)
                workRecords.erase(it);
            else
                it->second = left;
        } else if (op < 88) {
            const std::int32_t size = 1 + static_cast<std::int32_t>(rng() % 40);
            const bool found = blobs.FindPageForNewBlob(session, size, page);
            const bool expectFound = FreshBlobAnswer(store, blobs.RootPageNo(), session, size, expected);
            ASSERT_EQ(found, expectFound) << "step " << step;
            if (found) {
                ASSERT_EQ(page, expected) << "step " << step;
            }
            if (!found) {
                // Sometimes a number the record tree uses too.
                page = nextPage++;
                if (!workRecords.empty() && rng() % 2) {
                    auto it = workRecords.begin();
                    std::advance(it, rng() % workRecords.size());
                    if (!workBlobs.count(it->first)) page = it->first;
                }
            }
            blobs.AddBlob(session, size, page);
            workBlobs[page] += size;
        } else if (op < 92 && !workBlobs.empty()) {
            auto it = workBlobs.begin();
            std::advance(it, rng() % workBlobs.size());
            blobs.DeleteBlob(session, it->second, it->first);
            workBlobs.erase(it);
        } else if (op < 97) {
            // The session ends its changes one way or the other; the next
            // change may come from the other session.
            if (rng() % 2) {
                store.ApplyChanges(session);
                committedRecords = workRecords;
                committedBlobs = workBlobs;
            } else {
                store.CancelChanges(session);
                workRecords = committedRecords;
                workBlobs = committedBlobs;
            }
            session = static_cast<std::int32_t>(rng() % 2);
        } else {
            // A second index object over the same tree changes it: its deletes
            // free index pages this one may remember.
            TCVXBTreeRecordPageIndex other(store);
            other.SetMaxRecordsOnPage(MaxRecords);
            other.OpenIndex(records.RootPageNo());
            for (int i = 0; i < 10 && !workRecords.empty(); ++i) {
                auto it = std::prev(workRecords.end());
                other.DeleteRecord(session, it->first, 0);
                workRecords.erase(it);
            }
        }
    }
    records.CheckIntegrity(session);
    blobs.CheckIntegrity(session);
    EXPECT_GT(compared, 1000);
    EXPECT_GT(remembered, 500);  // the remembered page was the answer often
}

TEST(BTreePageIndexRoom, AnEmptiedOrReopenedIndexForgetsItsPage) {
    TCVXBTreeMemoryStore store(128);
    TCVXBTreeRecordPageIndex index(store);
    index.SetMaxRecordsOnPage(2);
    index.CreateIndex(0);
    std::int32_t page = 0;
    index.AddRecord(0, 7, 1);
    ASSERT_TRUE(index.FindPageForNewRecord(0, page));
    EXPECT_EQ(page, 7);
    index.EmptyIndex(0);
    EXPECT_FALSE(index.FindPageForNewRecord(0, page));
    index.AddRecord(0, 9, 1);
    ASSERT_TRUE(index.FindPageForNewRecord(0, page));
    EXPECT_EQ(page, 9);
    index.AddRecord(0, 9, 1);  // full now
    EXPECT_FALSE(index.FindPageForNewRecord(0, page));
    const std::int32_t oldRoot = index.RootPageNo();
    index.CreateIndex(0);
    ASSERT_NE(index.RootPageNo(), oldRoot);
    EXPECT_FALSE(index.FindPageForNewRecord(0, page));
    index.AddRecord(0, 3, 1);
    ASSERT_TRUE(index.FindPageForNewRecord(0, page));
    EXPECT_EQ(page, 3);
    index.OpenIndex(oldRoot);
    EXPECT_FALSE(index.FindPageForNewRecord(0, page));
}

}  // namespace
