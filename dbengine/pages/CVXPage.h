#pragma once
// The page cache and the abstract page store every storage engine derives
// from. TCVXPageManager keeps one shared cache of clean pages for all sessions
// of a database and, per session, the pages it changed (its dirty list) and the
// page numbers it allocated and released. Nothing a session changes reaches the
// store or another session before ApplyChanges; CancelChanges throws it away.
//
// Ownership: the manager owns every TCVXPage it hands out; a caller holds a page
// between GetPage/AddPage and PutPage and must not keep it past PutPage.
// What stays true: the shared cache holds at most one page per number; a page
// whose read or type check failed is never left in it; after ApplyChanges no
// session finds a copy older than the one just written.

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dbengine/pages/CVXRandom.h"
#include "dbengine/storage/CVXSessionChanges.h"
#include "dbengine/storage/CVXArrays.h"

namespace dbengine {

class TCVXPageManager;
class TCVXSortedPageList;

// Session id of the engine's system session; -1 is invalid.
constexpr std::int32_t SystemSessionID = -2;

class TCVXPage {
public:
    explicit TCVXPage(TCVXPageManager& PageManager);
    ~TCVXPage();
    TCVXPage(const TCVXPage&) = delete;
    TCVXPage& operator=(const TCVXPage&) = delete;

    // A zeroed buffer of page size with a fresh page header.
    void AllocPageBuffer();
    // A buffer of page size left as the pool gives it: for a read that fills
    // it whole (a failed read must clear it before it is looked at).
    void AllocPageBufferForRead();
    void FreeAndNilPageBuffer();
    void ClearPageBuffer();
    // Writes the fresh page header ("CVXP", State 0, NextPageNo -1, ObjectID -1,
    // RecordID {-1, 0}) when the manager keeps headers.
    void InitHeader();
    // Gives the page its own buffer of BufferSize bytes keeping the content:
    // 20038 without a buffer, 20039 below the page size.
    void EnlargePageBuffer(std::int64_t BufferSize);

    bool GetTableState(std::int32_t SessionID, std::int32_t& TableState) const;
    void SetTableState(std::int32_t SessionID, std::int32_t TableState);

    std::int32_t PageNo() const { return FPageNo; }
    void SetPageNo(std::int32_t PageNo) { FPageNo = PageNo; }
    std::uint8_t* PageBuffer() const { return FPageBuffer; }
    std::uint8_t* PageHeader() const { return FPageBuffer; }
    std::uint8_t* PageData() const;
    std::int32_t PageSize() const;
    std::int32_t PageHeaderSize() const;
    std::int32_t PageDataSize() const;
    bool OwnBuffer() const { return FOwnBuffer; }
    bool IsDirty() const { return FIsDirty; }
    void SetIsDirty(bool Dirty) { FIsDirty = Dirty; }
    std::int32_t UseCount() const { return FUseCount; }
    std::int32_t SessionID() const { return FSessionID; }
    bool Reloaded() const { return FReloaded; }
    void SetReloaded(bool Reloaded) { FReloaded = Reloaded; }
    bool EncryptionEnabled() const { return FEncryptionEnabled; }
    void SetEncryptionEnabled(bool Enabled) { FEncryptionEnabled = Enabled; }
    TCVXPageManager& PageManager() const { return FPageManager; }
    TCVXSortedPageList* ParentList() const { return FParentList; }
    // A reader keeps this page object to read it again without a fetch (see
    // TCVXPageManager::ResidencyGeneration); from now on every event that may
    // end its use counts.
    void SetKept() { FKept = true; }
    bool Kept() const { return FKept; }

private:
    friend class TCVXPageManager;
    struct TTableStateInfo {
        std::int32_t TableState = 0;
        bool IsTableStateValueAssigned = false;
    };

    TCVXPageManager& FPageManager;
    std::int32_t FPageNo = -1;
    // The manager's count of fetches when the page came into memory (or
    // last left the order of pages met again), and whether it stands in
    // that order (see TCVXPageManager::TrimSharedCache). Both stay with the
    // page while a session changes it. They lie where the members around
    // them leave room: a larger page object made a ranged UPDATE over a
    // large table markedly slower.
    std::uint32_t FMetAt = 0;
    std::uint8_t* FPageBuffer = nullptr;
    bool FOwnBuffer = true;
    bool FIsDirty = false;
    bool FMetAgain = false;
    std::int32_t FUseCount = 0;
    TCVXSortedPageList* FParentList = nullptr;
    std::int32_t FSessionID = 0;
    bool FReloaded = false;
    bool FEncryptionEnabled = true;
    bool FKept = false;
    // Read into the cache beside another page, before anybody asked for it:
    // its type is checked at its first fetch.
    bool FTypeUnchecked = false;
    std::vector<TTableStateInfo> FTableStates;
    // Neighbours in the manager's use order of the shared cache the page
    // stands in (see TCVXPageManager::TrimSharedCache); both nullptr outside
    // the shared cache.
    TCVXPage* FSharedOlder = nullptr;
    TCVXPage* FSharedNewer = nullptr;
};

// A view over one page; the page formats of the engines derive from it.
class TCVXPageController {
public:
    explicit TCVXPageController(TCVXPage* Page) : LPage(Page) {}
    virtual ~TCVXPageController() = default;
    std::int32_t PageNo() const { return LPage->PageNo(); }
    std::int32_t PageSize() const { return LPage->PageSize(); }
    std::uint8_t* PageBuffer() const { return LPage->PageBuffer(); }
    std::uint8_t* PageData() const { return LPage->PageData(); }
    std::int32_t PageDataSize() const { return LPage->PageDataSize(); }
    bool IsDirty() const { return LPage->IsDirty(); }
    void SetIsDirty(bool Dirty) { LPage->SetIsDirty(Dirty); }
    std::int32_t UseCount() const { return LPage->UseCount(); }
    void EnlargePageBuffer(std::int64_t NewSize) { LPage->EnlargePageBuffer(NewSize); }

    TCVXPage* LPage;
};

// Page number -> page with a least-recently-used stamp per entry. The list
// does not own its pages. A flat open-addressed table (linear probing,
// deletion by backward shift): the page cache looks pages up far more often
// than it lists them, and a lookup is one or two probes of one array.
class TCVXSortedPageList {
public:
    TCVXPage* Find(std::int32_t PageNo) const {
        const std::ptrdiff_t i = SlotOf(PageNo);
        return i < 0 ? nullptr : FSlots[static_cast<std::size_t>(i)].Page;
    }
    // The caller makes sure the number is not in the list (an entry with the
    // same number is replaced).
    void Insert(TCVXPage* Page);
    // 20165 on an empty list, 20166 when the number is absent.
    void Delete(std::int32_t PageNo);
    void Clear();
    // 20167 when the page's number is absent. Inline: every put-back of a
    // changed page stamps it.
    void UpdateLRU(TCVXPage* Page) {
        const std::ptrdiff_t i = SlotOf(Page->PageNo());
        if (i < 0 || FSlots[static_cast<std::size_t>(i)].Page != Page) RaisePageNotFound();
        FSlots[static_cast<std::size_t>(i)].LRUCount = ++FLRUCount;
    }
    // Least to most recently used.
    TCVXPage* FirstByLRU();
    TCVXPage* NextByLRU();
    std::int32_t Count() const { return FCount; }
    // Pages in ascending page number.
    std::vector<TCVXPage*> Pages() const;
    // Every page, in no particular order; F must not change the list.
    template <typename F>
    void ForEach(F&& Visit) const {
        for (const TSlot& s : FSlots)
            if (s.Page) Visit(s.Page);
    }
    // Every page with its use stamp (a larger stamp: used later).
    template <typename F>
    void ForEachStamped(F&& Visit) const {
        for (const TSlot& s : FSlots)
            if (s.Page) Visit(s.Page, s.LRUCount);
    }

private:
    struct TSlot {
        TCVXPage* Page = nullptr;  // nullptr: empty slot
        std::int32_t PageNo = 0;
        std::uint64_t LRUCount = 0;
    };
    std::size_t Home(std::int32_t PageNo) const {
        return (static_cast<std::uint32_t>(PageNo) * 0x9E3779B1u) & FMask;
    }
    // The slot holding PageNo, or -1. Inline with Find: every page fetch
    // and every put-back of a changed page looks a number up.
    std::ptrdiff_t SlotOf(std::int32_t PageNo) const {
        if (FCount == 0) return -1;
        for (std::size_t i = Home(PageNo);; i = (i + 1) & FMask) {
            const TSlot& s = FSlots[i];
            if (!s.Page) return -1;
            if (s.PageNo == PageNo) return static_cast<std::ptrdiff_t>(i);
        }
    }
    void Grow();
    [[noreturn]] static void RaisePageNotFound();

    std::vector<TSlot> FSlots;
    std::size_t FMask = 0;
    std::int32_t FCount = 0;
    std::uint64_t FLRUCount = 0;
    std::uint64_t FLRULastFound = 0;
};

// What the table and database objects see of a store is its session changes
// (ICVXSessionChanges): a page manager is one.
class TCVXPageManager : public ICVXSessionChanges {
    friend class TCVXPage;  // a page given a new buffer counts in the residency generation

public:
    // CacheCapacity <= 0: min(free memory div 65536, 1000) pages.
    explicit TCVXPageManager(std::int32_t CacheCapacity = 0);
    // Frees every page, committed or not (a destructor must not raise);
    // HasUncommittedPages tells the owner beforehand.
    ~TCVXPageManager() override;
    TCVXPageManager(const TCVXPageManager&) = delete;
    TCVXPageManager& operator=(const TCVXPageManager&) = delete;

    virtual std::int32_t GetPageCount() { return FPageCount; }
    virtual bool IsPageCacheValid(std::int32_t SessionID, TCVXPage& Page);
    virtual void SetPageTableState(std::int32_t SessionID, TCVXPage& Page);

    // A new page for the session (in use, dirty, in its dirty list): 20064 when
    // the store gives no number.
    TCVXPage* AddPage(std::int32_t SessionID, std::uint16_t PageType);
    // Records the number; the store releases it at ApplyChanges.
    virtual void RemovePage(std::int32_t SessionID, std::int32_t PageNo);
    // The session's own changed copy, else the shared cached one, else a copy
    // read from the store. PageType 255 accepts any type.
    virtual TCVXPage* GetPage(std::int32_t SessionID, std::int32_t PageNo, std::uint16_t PageType,
                              bool SynchronizeAllowed = true);
    void PutPage(TCVXPage* Page);
    // The buffer of the copy GetPage would hand the session, when it is in
    // memory already; nullptr otherwise. Nothing is read, counted or moved:
    // the answer serves only as a hint (a prefetch) and is never to be
    // dereferenced after the next call to the manager.
    const std::uint8_t* PeekPageBuffer(std::int32_t SessionID, std::int32_t PageNo);
    // Reading ahead: a store that can read several scattered pages in one
    // request of its file. PageAhead tells, for a page PeekPageBuffer does
    // not find, whether it waits read ahead already (Underway) or a read of
    // it would go to the file now (Wanted); InMemory where the store reads
    // nothing ahead (the default). ReadPagesAhead reads those of the Count
    // pages (at most MaxPagesAhead) that are in no memory yet, together, to
    // wait (stored) until they are fetched; nothing is raised, nothing a
    // reader sees changes, and a page that does not read or check is
    // reported by its own fetch as ever.
    virtual TCVXReadAhead PageAhead(std::int32_t PageNo) {
        (void)PageNo;
        return TCVXReadAhead::InMemory;
    }
    virtual void ReadPagesAhead(std::int32_t SessionID, const std::int32_t* PageNos, std::size_t Count) {
        (void)SessionID;
        (void)PageNos;
        (void)Count;
    }
    static constexpr std::size_t MaxPagesAhead = 64;
    // Releases the session's removed pages, then writes its changed pages in
    // ascending order. Every check (20152, 20085, 20086) runs before the store
    // is touched; when the store fails, the session keeps all its changes.
    void ApplyChanges(std::int32_t SessionID) override;
    // Drops the session's changed pages and returns its new page numbers.
    void CancelChanges(std::int32_t SessionID) override;

    bool HasUncommittedPages() const;

    // Spilling: when a session holds more than SpillThreshold changed pages,
    // the store may write the least recently used of its new pages before the
    // commit (a store that cannot keep such writes invisible and undoable
    // refuses; see CanSpillPage). A spilled page leaves memory; the session
    // reads it back from the store when it asks for it again, and it is
    // changed page like any other until the commit or rollback.
    // The default (0) is 1 MiB of pages, at least 64 pages: half of what
    // SQLite's page cache holds by default, so a transaction of many BLOB
    // values or table records holds about that much. Index pages (see
    // SpillsLate) may stay in memory up to four times as many before they
    // spill: a transaction that fills an indexed table changes leaves of its
    // indexes at random, and once those outgrow the threshold every spill
    // writes leaves that the next inserts read back and the commit writes
    // again (100,000 rows with one integer index change about 2 MiB of
    // leaves; at 1 MiB some 14,000 pages came back). A threshold that is set
    // holds for every kind of page.
    void SetSpillThreshold(std::int32_t Pages) { FSpillThreshold = Pages > 0 ? std::max<std::int32_t>(Pages, 2) : 0; }
    // Changed pages the searches for pages to spill looked at, on this
    // thread, in every store (a measure for tests).
    static inline thread_local std::uint64_t SpillPagesLookedAt = 0;
    // (Asked at every put-back of a changed page: the default is settled
    // with the page size, not divided out each time.)
    std::int32_t SpillThreshold() const { return FSpillThreshold > 0 ? FSpillThreshold : FDefaultSpillThreshold; }
    std::int32_t LateSpillThreshold() const;
    // The session's changed pages in memory, and those spilled to the store.
    std::int32_t DirtyPageCount(std::int32_t SessionID) const;
    std::int32_t SpilledPageCount(std::int32_t SessionID) const;
    // Spilled pages read back from the store, in every session so far (a
    // count for tests).
    std::int64_t SpilledPagesReadBack() const { return FSpilledPagesReadBack; }
    // Shared cache pages eviction has looked at on this thread, dropped or
    // passed over as held (a measure for tests: it grows with the pages
    // dropped, not with the size of the cache).
    static inline thread_local std::uint64_t PagesEvictionVisited = 0;
    // Frees every unused page of the shared cache (a new session of the store,
    // or a store rolled back under the cache).
    void InvalidateSharedCache();

    std::int32_t PageSize() const { return FPageSize; }
    std::int32_t PageHeaderSize() const { return FPageHeaderSize; }
    std::int32_t PageDataSize() const { return FPageDataSize; }
    bool MultiUser() const { return FMultiUser; }
    void SetMultiUser(bool MultiUser) { FMultiUser = MultiUser; }
    bool IgnoreCRCErrors() const { return FIgnoreCRCErrors; }
    void SetIgnoreCRCErrors(bool Ignore) { FIgnoreCRCErrors = Ignore; }
    std::int32_t CacheCapacity() const { return FCacheCapacity; }
    std::int32_t SharedPageCount() const { return FSharedPages.Count(); }
    // Changes whenever pages may have left a session's view or its view may
    // have been replaced: a commit or rollback of any session, a page removed,
    // the shared cache dropped or re-read. While it stays the same, a page a
    // session saw in a structure is still that structure's page, so callers
    // may remember positions within one generation.
    std::uint64_t ChangeGeneration() const { return FChangeGeneration; }
    // Changes whenever a kept page object (TCVXPage::SetKept) may have been
    // freed, taken out of the shared cache or a session's changed pages, or
    // given a new buffer. While it and ChangeGeneration stay the same, a kept
    // page object GetPage handed a session is still the one it would hand that
    // session now, on the same buffer, so the reader may read it again without
    // fetching it (single user: a multi-user store re-checks its pages on
    // every fetch). Pages no reader keeps do not count, so the cache's own
    // trimming leaves it alone.
    std::uint64_t ResidencyGeneration() const { return FResidencyGeneration; }
    // Pages a store put in the cache before they were asked for (see
    // AdoptPage), on this thread: a measure for tests.
    static inline thread_local std::uint64_t PagesAdopted = 0;
    // The source of new pages' first State and of the other random bytes
    // the store needs: the operating system's unless a test hands in its own
    // (which must outlive the manager).
    void SetRandomSource(ICVXRandomSource& Source) { FRandom = &Source; }
    std::uint32_t Random(std::uint32_t Range) { return FRandom->Random(Range); }

protected:
    // Storage operations of the derived store.
    virtual void InternalAddPage(TCVXPage& Page) = 0;
    virtual void InternalRemovePage(std::int32_t PageNo) = 0;
    virtual bool InternalReadPage(TCVXPage& Page) = 0;
    virtual void InternalWritePage(TCVXPage& Page) = 0;
    // The pages of one commit, in ascending page number; a store may write
    // them in fewer, larger steps. The default writes them one by one.
    virtual void InternalWritePages(const std::vector<TCVXPage*>& Pages);
    // Spilling (see SetSpillThreshold): whether the store spills now at all,
    // whether it may write this changed page before the commit, and the
    // writing itself (pages in ascending number; raising leaves them changed
    // in memory).
    virtual bool SpillsPages() const { return false; }
    virtual bool CanSpillPage(const TCVXPage& Page) const { (void)Page; return false; }
    // Whether a changed page is one a transaction keeps coming back to (an
    // index page), which the default setting keeps in memory longer.
    virtual bool SpillsLate(const TCVXPage& Page) const { (void)Page; return false; }
    virtual void InternalSpillPages(const std::vector<TCVXPage*>& Pages) { (void)Pages; }
    // Re-checks a cached page against the store (multi-user disk store only);
    // False when the page had to be read again and could not be.
    virtual bool SynchronizePage(TCVXPage& Page) { (void)Page; return true; }
    // What the session has pending: changed page numbers (spilled ones
    // included) and removed numbers.
    bool SessionHasChanges(std::int32_t SessionID) const;
    void SessionPageNumbers(std::int32_t SessionID, std::vector<std::int32_t>& Changed,
                            std::vector<std::int32_t>& Removed) const;

    // Read-ahead into the cache: a store that read a page together with its
    // neighbours may put them in the shared cache, unused, before they are
    // asked for. MayAdoptPage answers whether PageNo is worth reading so for
    // the session: not when the cache or the session has a copy of it, when
    // any session has changes (their pages may lie in the store already,
    // spilled), or when the cache is full (an adopted page must not
    // push out one in use). AdoptPage puts the page, read whole, in the
    // shared cache; its type is checked when it is first fetched, as a page
    // read then would have been.
    // Called once a page read from the store for the session entered the
    // shared cache (not for a page found in memory): where the store may
    // adopt the pages it read with it.
    virtual void AfterPageRead(std::int32_t SessionID, std::int32_t PageNo) { (void)SessionID; (void)PageNo; }
    bool MayAdoptPage(std::int32_t SessionID, std::int32_t PageNo);
    void AdoptPage(std::int32_t SessionID, std::unique_ptr<TCVXPage> Page);
    // The shared cache's copy of the page when it is there, held by nobody
    // and unchanged; nullptr otherwise. Nothing is counted or moved.
    const TCVXPage* IdleSharedPage(std::int32_t PageNo) const {
        const TCVXPage* page = FSharedPages.Find(PageNo);
        return page && page->FUseCount == 0 && !page->FIsDirty && page->FPageBuffer ? page : nullptr;
    }

    void SetPageGeometry(std::int32_t PageSize, std::int32_t PageHeaderSize);
    // The two halves of ApplyChanges: every check and every store operation,
    // then (only once the store has taken it all) the change of the lists.
    void WriteSessionChanges(std::int32_t SessionID);
    void FinishSessionChanges(std::int32_t SessionID);

    std::int32_t FPageSize = 0;
    std::int32_t FPageHeaderSize = 0;
    std::int32_t FPageDataSize = 0;
    std::int32_t FPageCount = 0;
    bool FMultiUser = false;
    bool FIgnoreCRCErrors = false;

private:
    struct TSessionPageInfo {
        TCVXSortedPageList DirtyPages;
        std::vector<std::int32_t> AddedPageNumbers;
        std::vector<std::int32_t> RemovedPageNumbers;
        // Changed pages written to the store before the commit.
        std::unordered_set<std::int32_t> SpilledPages;
        // No spill is tried until DirtyPages holds more than this (and the threshold).
        std::int32_t SpillCheckAt = 0;
    };
    // Spills the session's least recently used spillable pages, down to half
    // the threshold; a store that fails leaves them in memory.
    void SpillSessionPages(TSessionPageInfo& Session);
    // Reads a spilled page back into the session's changed pages.
    TCVXPage* ReadSpilledPage(TSessionPageInfo& Session, std::int32_t SessionID, std::int32_t PageNo,
                              std::uint16_t PageType);
    // The last session asked for is found without a call: pages are got and
    // put back many times per row.
    TSessionPageInfo& Session(std::int32_t SessionID) {
        if (FLastSession && FLastSessionID == SessionID) return *FLastSession;
        return FindSession(SessionID);
    }
    TSessionPageInfo& FindSession(std::int32_t SessionID);
    void FreePage(TCVXPage* Page);
    void NoteKeptPageChange(const TCVXPage& Page) {
        if (Page.FKept) ++FResidencyGeneration;
    }
    // Takes a page out of the shared cache: freed when unused, else left to
    // its holder and freed at its last PutPage.
    void DropShared(std::int32_t PageNo);
    void TrimSharedCache();
    // The shared cache's pages stand in two orders of use, least recently
    // used first: pages met once lately, and pages met again well after
    // they came into memory (see TrimSharedCache). A page joins the newest
    // end of its order when it enters the shared cache and moves there when
    // it is put back unchanged, and leaves its order when it leaves the
    // cache. Eviction takes pages from the oldest ends, so it looks at the
    // pages it drops (and any held ones before them), never at the whole
    // cache.
    struct TUseOrder {
        TCVXPage* Head = nullptr;  // least recently used
        TCVXPage* Tail = nullptr;  // most recently used
        std::int32_t Count = 0;
    };
    TUseOrder& OrderOf(const TCVXPage* Page) { return Page->FMetAgain ? FAgainOrder : FOnceOrder; }
    void LinkShared(TCVXPage* Page);
    void UnlinkShared(TCVXPage* Page);
    // Adds the page to the shared cache, at the newest end of its use order.
    void InsertShared(TCVXPage* Page);
    // Moves a page met again to the order of such pages, and the oldest of
    // them back to the other order while they hold more than their share.
    void MeetAgain(TCVXPage* Page);
    void BoundAgainOrder();
    // Drops unused pages of Order from its oldest end while Excess is above 0.
    void TrimOrder(TUseOrder& Order, std::int32_t& Excess);
    // Fetches between a page's coming into memory and a later fetch that
    // counts as meeting it again (nearer fetches are the same use: a record
    // read and then changed by one statement).
    // (The count wraps; a page left alone for billions of fetches may look
    // recent, which only delays its move.)
    std::uint32_t MeetAgainDistance() const {
        return static_cast<std::uint32_t>(std::max<std::int32_t>(FCacheCapacity / 8, 8));
    }
    TUseOrder FOnceOrder, FAgainOrder;
    std::uint32_t FFetches = 0;
    // Numbers of pages lately dropped by eviction, at most as many as the
    // cache holds, oldest first in Order (with the stamp they were noted
    // under: an entry whose stamp no longer matches was taken back). Read
    // again while noted, a page was needed again and went too early. Made
    // at the first eviction: most caches never drop a page.
    struct TDroppedPages {
        std::unordered_map<std::int32_t, std::uint64_t> Stamps;
        std::deque<std::pair<std::int32_t, std::uint64_t>> Order;
        std::uint64_t Stamp = 0;
    };
    std::unique_ptr<TDroppedPages> FDropped;
    void NoteDropped(std::int32_t PageNo);
    bool TakeDropped(std::int32_t PageNo);

    std::int32_t FCacheCapacity;
    std::int32_t FSpillThreshold = 0;
    static std::int32_t DefaultSpillThresholdFor(std::int32_t PageSize) {
        constexpr std::int32_t Bytes = 1 << 20;
        return std::max<std::int32_t>(64, Bytes / std::max<std::int32_t>(PageSize, 1));
    }
    std::int32_t FDefaultSpillThreshold = DefaultSpillThresholdFor(0);
    std::int64_t FSpilledPagesReadBack = 0;
    TCVXSortedPageList FSharedPages;
    std::map<std::int32_t, TSessionPageInfo> FSessions;
    std::uint64_t FChangeGeneration = 0;
    std::uint64_t FResidencyGeneration = 0;
    // Page objects held now (a use count above 0), wherever they are listed.
    std::int64_t FHeldPages = 0;
    std::int32_t FLastSessionID = 0;
    TSessionPageInfo* FLastSession = nullptr;
    ICVXRandomSource* FRandom = &SystemRandomSource();
};

// The page's geometry comes from its manager; inline, as the B-tree and the
// record pages ask for it in their innermost loops.
inline std::int32_t TCVXPage::PageSize() const { return FPageManager.PageSize(); }
inline std::int32_t TCVXPage::PageHeaderSize() const { return FPageManager.PageHeaderSize(); }
inline std::int32_t TCVXPage::PageDataSize() const { return FPageManager.PageDataSize(); }
inline std::uint8_t* TCVXPage::PageData() const { return FPageBuffer ? FPageBuffer + PageHeaderSize() : nullptr; }

}  // namespace dbengine
