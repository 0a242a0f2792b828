#include "dbengine/pages/CVXPage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "dbengine/pages/CVXPageHeader.h"
#include "tests/dbengine/storage/StorageTestSupport.h"

namespace {

using namespace dbengine;
using storagetest::CodeOf;

// A page store in memory that records what the cache asks of it.
class TFakeStore : public TCVXPageManager {
public:
    explicit TFakeStore(std::int32_t Capacity = 1000) : TCVXPageManager(Capacity) {
        SetPageGeometry(256, DiskPageHeaderSize);
    }
    ~TFakeStore() override = default;

    std::map<std::int32_t, std::vector<std::uint8_t>> Stored;
    std::set<std::int32_t> Allocated;
    std::vector<std::string> Log;
    std::set<std::int32_t> FailReads;
    std::int32_t Next = 1;
    int Reads = 0;

    // A page as the store holds it, with a type and a mark in its data.
    void Put(std::int32_t No, std::uint16_t Type, std::uint8_t Mark) {
        std::vector<std::uint8_t> b(256);
        InitPageHeader(b.data());
        SetPageHeaderType(b.data(), Type);
        b[DiskPageHeaderSize] = Mark;
        Stored[No] = b;
        Allocated.insert(No);
    }
    std::uint8_t MarkOf(std::int32_t No) { return Stored.at(No)[DiskPageHeaderSize]; }

protected:
    void InternalAddPage(TCVXPage& Page) override {
        Page.SetPageNo(Next++);
        Allocated.insert(Page.PageNo());
        Page.AllocPageBuffer();
        Log.push_back("add " + std::to_string(Page.PageNo()));
    }
    void InternalRemovePage(std::int32_t No) override {
        Allocated.erase(No);
        Log.push_back("remove " + std::to_string(No));
    }
    bool InternalReadPage(TCVXPage& Page) override {
        ++Reads;
        if (!Page.PageBuffer()) Page.AllocPageBuffer();
        auto it = Stored.find(Page.PageNo());
        if (it == Stored.end() || FailReads.count(Page.PageNo())) return false;
        std::memcpy(Page.PageBuffer(), it->second.data(), 256);
        return true;
    }
    void InternalWritePage(TCVXPage& Page) override {
        Stored[Page.PageNo()].assign(Page.PageBuffer(), Page.PageBuffer() + 256);
        Log.push_back("write " + std::to_string(Page.PageNo()));
    }
};

std::uint8_t& Mark(TCVXPage* Page) { return Page->PageData()[0]; }

TEST(CVXPageManager, ChangesStayWithTheSessionUntilApplied) {
    TFakeStore store;
    store.Put(7, 10, 1);
    TCVXPage* a = store.GetPage(0, 7, 10);
    Mark(a) = 2;
    a->SetIsDirty(true);
    store.PutPage(a);
    TCVXPage* b = store.GetPage(1, 7, 10);
    EXPECT_EQ(1, Mark(b)) << "another session reads the store";
    store.PutPage(b);
    TCVXPage* again = store.GetPage(0, 7, 10);
    EXPECT_EQ(2, Mark(again)) << "the session sees its own change";
    store.PutPage(again);
    EXPECT_EQ(1, store.MarkOf(7));
    store.ApplyChanges(0);
    EXPECT_EQ(2, store.MarkOf(7));
    TCVXPage* after = store.GetPage(1, 7, 10);
    EXPECT_EQ(2, Mark(after)) << "no stale copy survives the commit";
    store.PutPage(after);
    EXPECT_EQ(1, store.SharedPageCount());
}

TEST(CVXPageManager, ACopyInUseElsewhereIsReplacedNotDuplicated) {
    TFakeStore store;
    store.Put(7, 10, 1);
    TCVXPage* a = store.GetPage(0, 7, 10);
    Mark(a) = 5;
    a->SetIsDirty(true);
    store.PutPage(a);
    TCVXPage* held = store.GetPage(1, 7, 10);  // session 1 keeps the old copy in use
    store.ApplyChanges(0);
    EXPECT_EQ(1, Mark(held));
    store.PutPage(held);  // the replaced copy goes away with its last holder
    TCVXPage* fresh = store.GetPage(1, 7, 10);
    EXPECT_EQ(5, Mark(fresh));
    store.PutPage(fresh);
    EXPECT_EQ(1, store.SharedPageCount());
}

TEST(CVXPageManager, RemovedAndAddedPagesReachTheStoreInOrder) {
    TFakeStore store;
    store.Put(3, 10, 0);
    store.Put(9, 10, 0);
    store.Next = 20;
    TCVXPage* n = store.AddPage(0, 11);
    EXPECT_EQ(20, n->PageNo());
    EXPECT_EQ(11, PageHeaderType(n->PageBuffer()));
    EXPECT_LT(PageHeaderState(n->PageBuffer()), 0x3FFFFFFF);
    store.PutPage(n);
    TCVXPage* p9 = store.GetPage(0, 9, 10);
    p9->SetIsDirty(true);
    store.PutPage(p9);
    store.RemovePage(0, 3);
    TCVXPage* p3 = store.GetPage(0, 3, 10);
    EXPECT_NE(nullptr, p3) << "a removed page stays readable until the commit";
    store.PutPage(p3);
    store.Log.clear();
    store.ApplyChanges(0);
    EXPECT_EQ((std::vector<std::string>{"remove 3", "write 9", "write 20"}), store.Log);
}

TEST(CVXPageManager, CancelReturnsNewNumbersAndKeepsRemovedOnes) {
    TFakeStore store;
    store.Put(3, 10, 0);
    store.Next = 20;
    store.PutPage(store.AddPage(0, 10));
    store.RemovePage(0, 3);
    store.CancelChanges(0);
    EXPECT_FALSE(store.Allocated.count(20));
    EXPECT_TRUE(store.Allocated.count(3));
    EXPECT_FALSE(store.HasUncommittedPages());
}

// A commit is refused while any use of one of the session's cached pages
// lasts, however many uses were taken and given back, of that page or
// others, before; another session's pages in use do not count.
TEST(CVXPageManager, ACommitWaitsForEveryUseOfTheSessionsPages) {
    struct TCase {
        int Gets, Puts;
        bool OtherSession;
        bool Refused;
    };
    const TCase cases[] = {
        {1, 0, false, true}, {2, 1, false, true}, {3, 2, false, true},
        {2, 2, false, false}, {1, 1, false, false}, {2, 0, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Gets) + " gets, " + std::to_string(c.Puts) + " puts" +
                     (c.OtherSession ? ", other session" : ""));
        TFakeStore store;
        store.Put(4, 10, 0);
        store.Put(5, 10, 0);
        store.Put(6, 10, 0);
        // Uses of another page, taken and given back, leave nothing behind.
        for (int i = 0; i < 3; ++i) store.PutPage(store.GetPage(0, 6, 10));
        TCVXPage* p = store.GetPage(0, 4, 10);
        p->SetIsDirty(true);
        store.PutPage(p);
        const std::int32_t holder = c.OtherSession ? 1 : 0;
        std::vector<TCVXPage*> held;
        for (int i = 0; i < c.Gets; ++i) held.push_back(store.GetPage(holder, 5, 10));
        for (int i = 0; i < c.Puts; ++i) store.PutPage(held[static_cast<std::size_t>(i)]);
        EXPECT_EQ(c.Refused ? 20152 : 0, CodeOf([&] { store.ApplyChanges(0); }));
        for (int i = c.Puts; i < c.Gets; ++i) store.PutPage(held[static_cast<std::size_t>(i)]);
        EXPECT_EQ(0, CodeOf([&] { store.ApplyChanges(0); }));
    }
}

TEST(CVXPageManager, ChecksRaiseBeforeAnythingIsWritten) {
    TFakeStore store;
    store.Put(4, 10, 0);
    store.Put(5, 10, 0);
    TCVXPage* p = store.GetPage(0, 4, 10);
    p->SetIsDirty(true);
    store.PutPage(p);
    TCVXPage* held = store.GetPage(0, 5, 10);
    store.Log.clear();
    EXPECT_EQ(20152, CodeOf([&] { store.ApplyChanges(0); }));
    EXPECT_TRUE(store.Log.empty());
    store.PutPage(held);
    EXPECT_EQ(20090, CodeOf([&] {
        TCVXPage* mine = store.GetPage(1, 5, 10);
        store.GetPage(2, 5, 10);
        (void)mine;
    }));
    EXPECT_EQ(20186, CodeOf([&] { store.GetPage(-1, 5, 10); }));
}

TEST(CVXPageManager, AFailedReadOrTypeCheckNeverStaysInTheCache) {
    TFakeStore store;
    store.Put(6, 12, 9);
    store.FailReads.insert(6);
    EXPECT_EQ(20299, CodeOf([&] { store.GetPage(0, 6, 12); }));
    EXPECT_EQ(0, store.SharedPageCount());
    store.FailReads.clear();
    EXPECT_EQ(20153, CodeOf([&] { store.GetPage(0, 6, 10); }));
    EXPECT_EQ(0, store.SharedPageCount());
    const int reads = store.Reads;
    TCVXPage* any = store.GetPage(0, 6, 255);
    EXPECT_EQ(reads + 1, store.Reads) << "the store is asked again";
    EXPECT_EQ(9, Mark(any));
    store.PutPage(any);
    store.SetIgnoreCRCErrors(true);
    store.PutPage(store.GetPage(0, 6, 10));
}

TEST(CVXPageManager, TheSharedCacheDropsTheLeastRecentlyUsedPage) {
    TFakeStore store(3);
    for (std::int32_t no = 1; no <= 4; ++no) store.Put(no, 10, static_cast<std::uint8_t>(no));
    for (std::int32_t no : {1, 2, 3}) store.PutPage(store.GetPage(0, no, 10));
    store.PutPage(store.GetPage(0, 1, 10));  // 2 is now the oldest
    TCVXPage* held = store.GetPage(0, 3, 10);
    store.PutPage(store.GetPage(0, 4, 10));
    EXPECT_EQ(3, store.SharedPageCount());
    const int reads = store.Reads;
    store.PutPage(store.GetPage(0, 1, 10));
    store.PutPage(store.GetPage(0, 4, 10));
    EXPECT_EQ(reads, store.Reads);
    store.PutPage(held);
    store.PutPage(store.GetPage(0, 2, 10));
    EXPECT_EQ(reads + 1, store.Reads) << "page 2 was the one evicted";
}

// The cache's rule, as a model: pages met once and pages met again stand in
// two orders of use, oldest first. A fetch of a cached page more than
// Distance fetches after the page came into memory moves it to the second
// order; a read of a page whose eviction is still noted (the last Capacity
// evictions) puts it there at once. The second order holds at most
// Capacity - Capacity / 4 pages, its oldest moving back to the first. A
// page enters (read, or committed) at the newest end of its order, moves
// there when put back unchanged, leaves when changed, and the put back or
// commit that finds the cache over its capacity drops the oldest pages
// nobody holds, those met once first.
class TCacheModel {
public:
    explicit TCacheModel(std::int32_t Capacity) : FCapacity(Capacity), FDistance(std::max(Capacity / 8, 8)) {}
    int Reads = 0;

    bool Has(std::int32_t No) const { return FPages.count(No) != 0; }
    std::int32_t Count() const { return static_cast<std::int32_t>(FPages.size()); }
    void Get(std::int32_t No) {
        ++FFetches;
        if (Has(No)) {
            TPage& p = FPages[No];
            if (!p.Again && FFetches - p.MetAt > FDistance) {
                Order(p).remove(No);
                p.Again = true;
                Order(p).push_back(No);
                Bound();
            }
            return;
        }
        ++Reads;
        const bool again = FDropped.erase(No) != 0;
        FPages[No] = {FFetches, again};
        Order(FPages[No]).push_back(No);
        if (again) Bound();
    }
    // Put back unchanged by its last holder.
    void PutClean(std::int32_t No, const std::set<std::int32_t>& Held) {
        Order(FPages[No]).remove(No);
        Order(FPages[No]).push_back(No);
        Trim(Held);
    }
    // Changed and committed at once.
    void Commit(std::int32_t No, const std::set<std::int32_t>& Held) {
        Order(FPages[No]).remove(No);
        Order(FPages[No]).push_back(No);
        Bound();
        Trim(Held);
    }

private:
    struct TPage {
        std::uint64_t MetAt = 0;
        bool Again = false;
    };
    std::list<std::int32_t>& Order(const TPage& P) { return P.Again ? FAgain : FOnce; }
    void Bound() {
        while (static_cast<std::int32_t>(FAgain.size()) > std::max(FCapacity - FCapacity / 4, 1)) {
            const std::int32_t no = FAgain.front();
            FAgain.pop_front();
            FPages[no] = {FFetches, false};
            FOnce.push_back(no);
        }
    }
    void Trim(const std::set<std::int32_t>& Held) {
        for (std::list<std::int32_t>* order : {&FOnce, &FAgain})
            for (auto it = order->begin(); it != order->end() && Count() > FCapacity;) {
                if (Held.count(*it)) {
                    ++it;
                    continue;
                }
                FPages.erase(*it);
                FDropped.insert(*it);
                FDroppedOrder.push_back(*it);
                while (static_cast<std::int32_t>(FDroppedOrder.size()) > FCapacity) {
                    // An older note of a page noted again later is no longer its note.
                    const std::int32_t oldest = FDroppedOrder.front();
                    FDroppedOrder.pop_front();
                    if (std::find(FDroppedOrder.begin(), FDroppedOrder.end(), oldest) == FDroppedOrder.end())
                        FDropped.erase(oldest);
                }
                it = order->erase(it);
            }
    }
    std::int32_t FCapacity;
    std::uint64_t FDistance;
    std::uint64_t FFetches = 0;
    std::map<std::int32_t, TPage> FPages;
    std::list<std::int32_t> FOnce, FAgain;
    std::set<std::int32_t> FDropped;
    std::list<std::int32_t> FDroppedOrder;
};

// Random gets, holds, changes and commits over a small cache, against the
// model: each read the model expects (and none more) must reach the store.
TEST(CVXPageManager, EvictionFollowsTheUseOrderThroughRandomUse) {
    for (const std::int32_t capacity : {8, 24}) {
        SCOPED_TRACE(capacity);
        const std::int32_t pages = 3 * capacity;
        TFakeStore store(capacity);
        for (std::int32_t no = 1; no <= pages; ++no) store.Put(no, 10, static_cast<std::uint8_t>(no));
        TCacheModel model(capacity);
        std::map<std::int32_t, TCVXPage*> held;
        std::set<std::int32_t> heldNos;
        std::mt19937 rng(5);
        const auto get = [&](std::int32_t No) {
            model.Get(No);
            return store.GetPage(0, No, 10);
        };
        for (int step = 0; step < 20000; ++step) {
            // Some pages come back far more often than others, as index pages do.
            const std::int32_t no = rng() % 2 ? 1 + static_cast<std::int32_t>(rng() % (capacity / 2))
                                              : 1 + static_cast<std::int32_t>(rng() % pages);
            const unsigned op = rng() % 10;
            if (held.count(no)) {
                if (op < 5) {
                    TCVXPage* page = held[no];
                    held.erase(no);
                    heldNos.erase(no);
                    store.PutPage(page);
                    model.PutClean(no, heldNos);
                }
            } else if (op < 6) {
                store.PutPage(get(no));
                model.PutClean(no, heldNos);
            } else if (op < 8 && held.size() < 3) {
                held[no] = get(no);
                heldNos.insert(no);
            } else if (op == 8 && held.empty()) {
                TCVXPage* page = get(no);
                Mark(page) = static_cast<std::uint8_t>(step);
                page->SetIsDirty(true);
                store.PutPage(page);
                store.ApplyChanges(0);
                model.Commit(no, heldNos);
            } else {
                // A page fetched twice in a row by one user: the second fetch
                // is no meeting again.
                store.PutPage(get(no));
                model.PutClean(no, heldNos);
                store.PutPage(get(no));
                model.PutClean(no, heldNos);
            }
            ASSERT_EQ(model.Reads, store.Reads) << "step " << step;
            ASSERT_EQ(model.Count(), store.SharedPageCount()) << "step " << step;
        }
        for (auto& [no, page] : held) store.PutPage(page);
    }
}

// A keyed change over a table larger than the cache: each round searches the
// same few index leaves and reads a record page it never meets again (read
// and then changed by the same statement). The leaves stay in memory; in one
// order of use the record pages pushed them out, and every round read them
// back.
TEST(CVXPageManager, PagesMetAgainOutlastAStreamOfPagesMetOnce) {
    constexpr std::int32_t Capacity = 64, Leaves = 40, Rounds = 400;
    TFakeStore store(Capacity);
    for (std::int32_t no = 1; no <= Leaves; ++no) store.Put(no, 10, 1);
    for (std::int32_t no = 1000; no < 1000 + 4 * Rounds; ++no) store.Put(no, 11, 2);
    std::mt19937 rng(7);
    int leafReads = 0, recordReads = 0;
    for (std::int32_t round = 0; round < Rounds; ++round) {
        for (int k = 0; k < 4; ++k) {
            const std::int32_t leaf = 1 + static_cast<std::int32_t>(rng() % Leaves);
            const std::int32_t record = 1000 + 4 * round + k;
            int reads = store.Reads;
            store.PutPage(store.GetPage(0, leaf, 10));
            if (round >= Rounds / 2) leafReads += store.Reads - reads;
            reads = store.Reads;
            store.PutPage(store.GetPage(0, record, 11));
            store.PutPage(store.GetPage(0, record, 11));
            if (round >= Rounds / 2) recordReads += store.Reads - reads;
        }
    }
    EXPECT_EQ(4 * Rounds / 2, recordReads) << "each record page is read once";
    EXPECT_EQ(0, leafReads) << "the leaves stayed in memory";
    EXPECT_EQ(Capacity, store.SharedPageCount());
}

// Pages a transaction changed are the ones it used last: its commit keeps
// them in a full cache, at the newest end, and drops the oldest pages nobody
// holds instead. Reading them again is what the next transaction that
// changes the same pages (a page index, a table's counters) would pay.
TEST(CVXPageManager, ACommitKeepsItsPagesInAFullCacheAndDropsTheOldest) {
    constexpr std::int32_t Capacity = 4;
    TFakeStore store(Capacity);
    for (std::int32_t no = 1; no <= 8; ++no) store.Put(no, 10, static_cast<std::uint8_t>(no));
    for (std::int32_t no = 1; no <= Capacity; ++no) store.PutPage(store.GetPage(0, no, 10));
    TCVXPage* held = store.GetPage(1, 1, 10);  // the oldest, in use by another session: it stays
    for (const std::int32_t no : {6, 7}) {
        TCVXPage* page = store.GetPage(0, no, 10);
        Mark(page) = static_cast<std::uint8_t>(60 + no);
        page->SetIsDirty(true);
        store.PutPage(page);
    }
    store.ApplyChanges(0);
    EXPECT_EQ(Capacity, store.SharedPageCount());
    const int reads = store.Reads;
    for (const std::int32_t no : {6, 7}) {
        TCVXPage* page = store.GetPage(0, no, 10);
        EXPECT_EQ(60 + no, Mark(page)) << "page " << no;
        store.PutPage(page);
    }
    store.PutPage(store.GetPage(0, 4, 10));
    EXPECT_EQ(reads, store.Reads) << "the committed pages and the newest old one stayed";
    store.PutPage(held);
    store.PutPage(store.GetPage(0, 2, 10));
    EXPECT_EQ(reads + 1, store.Reads) << "page 2, the oldest page not held, made room";
}

// Eviction looks at the pages it drops and at held pages before them, not
// at the whole cache: a walk over many more pages than the cache holds
// visits each dropped page about once.
TEST(CVXPageManager, EvictionLooksOnlyAtThePagesItDrops) {
    constexpr std::int32_t Capacity = 500, Pages = 5000;
    TFakeStore store(Capacity);
    for (std::int32_t no = 1; no <= Pages; ++no) store.Put(no, 10, 1);
    TCVXPage* held = store.GetPage(0, 1, 10);  // oldest, and never dropped
    const std::uint64_t before = TCVXPageManager::PagesEvictionVisited;
    for (std::int32_t no = 2; no <= Pages; ++no) store.PutPage(store.GetPage(0, no, 10));
    const std::uint64_t visited = TCVXPageManager::PagesEvictionVisited - before;
    EXPECT_EQ(Capacity, store.SharedPageCount());
    const std::uint64_t dropped = Pages - Capacity;
    EXPECT_GE(visited, dropped);
    EXPECT_LE(visited, 2 * dropped) << "each eviction passes the held page once at most";
    store.PutPage(held);
    EXPECT_EQ(Capacity, store.SharedPageCount());
}

// A peek names the copy GetPage would give the session (its own changed one
// before the shared one) and never reads, counts or reorders anything: the
// next GetPage, the use counts and the eviction order are as without it.
TEST(CVXPageManager, APeekSeesTheSessionsCopyAndChangesNothing) {
    TFakeStore store(2);
    for (std::int32_t no = 1; no <= 3; ++no) store.Put(no, 10, static_cast<std::uint8_t>(no));
    EXPECT_EQ(nullptr, store.PeekPageBuffer(0, 1)) << "not in memory yet";
    EXPECT_EQ(0, store.Reads);

    TCVXPage* shared = store.GetPage(0, 1, 10);
    store.PutPage(shared);
    store.PutPage(store.GetPage(0, 2, 10));
    EXPECT_EQ(shared->PageBuffer(), store.PeekPageBuffer(0, 1));
    EXPECT_EQ(shared->PageBuffer(), store.PeekPageBuffer(5, 1)) << "a session without pages of its own";
    EXPECT_EQ(nullptr, store.PeekPageBuffer(-1, 1)) << "the invalid session";
    EXPECT_EQ(0, shared->UseCount());

    // Session 5 changes page 2: its peek sees its copy, session 0's the shared one.
    TCVXPage* changed = store.GetPage(5, 2, 10);
    Mark(changed) = 20;
    changed->SetIsDirty(true);
    store.PutPage(changed);
    TCVXPage* other = store.GetPage(0, 2, 10);
    EXPECT_NE(other, changed);
    EXPECT_EQ(changed->PageBuffer(), store.PeekPageBuffer(5, 2));
    EXPECT_EQ(other->PageBuffer(), store.PeekPageBuffer(0, 2));
    store.PutPage(other);

    // Peeking at page 1 does not make it recent: it is still the one evicted.
    const int reads = store.Reads;
    store.PeekPageBuffer(0, 1);
    store.PutPage(store.GetPage(0, 3, 10));
    EXPECT_EQ(nullptr, store.PeekPageBuffer(0, 1));
    store.PutPage(store.GetPage(0, 2, 10));
    EXPECT_EQ(reads + 1, store.Reads) << "only page 3 was read";
}

TEST(CVXPage, EnlargeAndTableStates) {
    TFakeStore store;
    TCVXPage page(store);
    EXPECT_EQ(20038, CodeOf([&] { page.EnlargePageBuffer(512); }));
    page.AllocPageBuffer();
    EXPECT_EQ(20039, CodeOf([&] { page.EnlargePageBuffer(255); }));
    page.PageData()[0] = 42;
    page.EnlargePageBuffer(1024);
    EXPECT_EQ(42, page.PageData()[0]);
    std::int32_t state = 0;
    EXPECT_FALSE(page.GetTableState(3, state));
    page.SetTableState(-2, 7);
    page.SetTableState(3, 9);
    EXPECT_TRUE(page.GetTableState(-2, state));
    EXPECT_EQ(7, state);
    EXPECT_TRUE(page.GetTableState(3, state));
    EXPECT_EQ(9, state);
    EXPECT_FALSE(page.GetTableState(2, state));
}

TEST(CVXSortedPageList, DeleteAndLRUErrors) {
    TFakeStore store;
    TCVXSortedPageList list;
    TCVXPage page(store);
    page.SetPageNo(4);
    EXPECT_EQ(20165, CodeOf([&] { list.Delete(4); }));
    EXPECT_EQ(20167, CodeOf([&] { list.UpdateLRU(&page); }));
    list.Insert(&page);
    EXPECT_EQ(20166, CodeOf([&] { list.Delete(5); }));
    EXPECT_EQ(&page, list.FirstByLRU());
    EXPECT_EQ(nullptr, list.NextByLRU());
    list.Delete(4);
    EXPECT_EQ(0, list.Count());
}

// Random inserts, deletes and lookups against std::map: numbers that collide
// in the table (multiples of its size, negatives, neighbours) must stay
// findable through every deletion, and the page order and LRU order hold.
TEST(CVXSortedPageList, AgreesWithAnOrderedMapThroughRandomChanges) {
    TFakeStore store;
    std::vector<std::unique_ptr<TCVXPage>> pages;
    std::map<std::int32_t, TCVXPage*> model;
    TCVXSortedPageList list;
    std::mt19937 rng(11);
    auto pageNo = [&] {
        switch (rng() % 4) {
            case 0: return static_cast<std::int32_t>(rng() % 64);
            case 1: return static_cast<std::int32_t>((rng() % 16) * 1024);
            case 2: return -static_cast<std::int32_t>(rng() % 8) - 1;
            default: return static_cast<std::int32_t>(rng() % 5000);
        }
    };
    for (int step = 0; step < 30000; ++step) {
        const std::int32_t no = pageNo();
        const int op = static_cast<int>(rng() % 3);
        if (op == 0 && !model.count(no)) {
            pages.push_back(std::make_unique<TCVXPage>(store));
            pages.back()->SetPageNo(no);
            list.Insert(pages.back().get());
            model[no] = pages.back().get();
        } else if (op == 1 && model.count(no)) {
            list.Delete(no);
            model.erase(no);
        } else {
            auto it = model.find(no);
            ASSERT_EQ(list.Find(no), it == model.end() ? nullptr : it->second) << "step " << step;
        }
        ASSERT_EQ(list.Count(), static_cast<std::int32_t>(model.size()));
        if (step % 1000 == 0) {
            for (const auto& [n, p] : model) ASSERT_EQ(list.Find(n), p) << "step " << step;
            std::vector<TCVXPage*> ordered;
            for (const auto& [n, p] : model) ordered.push_back(p);
            ASSERT_EQ(list.Pages(), ordered);
        }
    }
    // Least recently inserted or used first.
    std::vector<TCVXPage*> used;
    for (const auto& [n, p] : model) used.push_back(p);
    std::shuffle(used.begin(), used.end(), rng);
    for (TCVXPage* p : used) list.UpdateLRU(p);
    std::vector<TCVXPage*> byLRU;
    for (TCVXPage* p = list.FirstByLRU(); p; p = list.NextByLRU()) byLRU.push_back(p);
    EXPECT_EQ(byLRU, used);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Find(used.front()->PageNo()), nullptr);
}

}  // namespace
