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

// Every page's fill value, in page order (both kinds of page index keep
// the same entries: the BLOB index's reader gives a page's value).
std::vector<std::pair<std::int32_t, std::int32_t>> FillValues(TCVXPageManager& Store, std::int32_t Root,
                                                              std::int32_t Session) {
    TCVXBTreeRecordPageIndex pages(Store);
    pages.SetMaxRecordsOnPage(MaxRecords);
    pages.OpenIndex(Root);
    TCVXBTreeBlobPageIndex values(Store);
    values.OpenIndex(Root);
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    std::int32_t page = 0;
    for (bool more = pages.GetFirstRecordPage(Session, page); more; more = pages.GetNextRecordPage(Session, page, page))
        out.push_back({page, values.GetBlobPageAllocatedSpace(Session, page)});
    return out;
}

TEST(BTreePageIndexRoom, CountingAsThePageIsOfferedLeavesWhatFindThenAddLeaves) {
    // Two trees driven alike: one finds a page and then counts the record on
    // it, the other counts it as the page is offered (where it can) and, for
    // a record that did not go in, takes the count back. Fill values and
    // answers must agree at every step, through splits, deletes, commits and
    // rollbacks.
    TCVXBTreeMemoryStore plainStore(128), countingStore(128);
    TCVXBTreeRecordPageIndex plain(plainStore), counting(countingStore);
    for (TCVXBTreeRecordPageIndex* index : {&plain, &counting}) {
        index->SetMaxRecordsOnPage(MaxRecords);
        index->CreateIndex(0);
    }
    plainStore.ApplyChanges(0);
    countingStore.ApplyChanges(0);
    std::map<std::int32_t, std::int32_t> work, committed;
    std::int32_t nextPage = 1000;
    std::mt19937 rng(11);
    int countedAtOnce = 0, takenBack = 0;
    for (int step = 0; step < 4000; ++step) {
        const unsigned op = rng() % 100;
        if (op < 70) {
            std::int32_t page = -1, offered = -1;
            bool counted = false;
            const bool found = plain.FindPageForNewRecord(0, page);
            ASSERT_EQ(counting.TakeRoomForNewRecord(0, offered, counted), found) << "step " << step;
            if (!found) {
                ASSERT_FALSE(counted);
                page = offered = nextPage++;
            }
            ASSERT_EQ(offered, page) << "step " << step;
            countedAtOnce += counted;
            if (rng() % 8 == 0) {
                // The record does not go in: nothing stays counted.
                if (counted) {
                    counting.UncountRecord(0, offered);
                    ++takenBack;
                }
                continue;
            }
            plain.AddRecord(0, page, 1);
            if (!counted) counting.AddRecord(0, offered, 1);
            ++work[page];
        } else if (op < 90 && !work.empty()) {
            auto it = work.begin();
            std::advance(it, rng() % work.size());
            const std::int32_t left = rng() % 4 == 0 ? 0 : it->second - 1;
            plain.DeleteRecord(0, it->first, left);
            counting.DeleteRecord(0, it->first, left);
            if (left == 0)
                work.erase(it);
            else
                it->second = left;
        } else if (rng() % 2) {
            plainStore.ApplyChanges(0);
            countingStore.ApplyChanges(0);
            committed = work;
        } else {
            plainStore.CancelChanges(0);
            countingStore.CancelChanges(0);
            work = committed;
        }
        if (step % 50 == 0) {
            ASSERT_EQ(FillValues(countingStore, counting.RootPageNo(), 0), FillValues(plainStore, plain.RootPageNo(), 0))
                << "step " << step;
        }
    }
    std::int64_t total = 0;
    for (const auto& [page, records] : work) total += records;
    plain.Validate(0, total);
    counting.Validate(0, total);
    counting.CheckIntegrity(0);
    EXPECT_GT(countedAtOnce, 1000);  // the path in question was the common one
    EXPECT_GT(takenBack, 100);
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
