#include "dbengine/pages/CVXPage.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dbengine/pages/CVXPageHeader.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"

namespace dbengine {

// --- TCVXPage ----------------------------------------------------------------

TCVXPage::TCVXPage(TCVXPageManager& PageManager) : FPageManager(PageManager) {}

TCVXPage::~TCVXPage() {
    if (FOwnBuffer) FreeAndNilPageBuffer();
}


void TCVXPage::AllocPageBuffer() {
    AllocPageBufferForRead();
    ClearPageBuffer();
    InitHeader();
}

void TCVXPage::AllocPageBufferForRead() {
    FPageManager.NoteKeptPageChange(*this);
    if (FOwnBuffer) FreeAndNilPageBuffer();
    FPageBuffer = static_cast<std::uint8_t*>(MemoryManager().GetPageMem(PageSize()));
    FOwnBuffer = true;
}

void TCVXPage::FreeAndNilPageBuffer() {
    if (!FPageBuffer) return;
    FPageManager.NoteKeptPageChange(*this);
    void* p = FPageBuffer;
    FPageBuffer = nullptr;
    MemoryManager().FreeMem(p);
}

void TCVXPage::ClearPageBuffer() {
    if (FPageBuffer) std::memset(FPageBuffer, 0, static_cast<std::size_t>(PageSize()));
}

void TCVXPage::InitHeader() {
    if (FPageBuffer && PageHeaderSize() >= DiskPageHeaderSize) InitPageHeader(FPageBuffer);
}

void TCVXPage::EnlargePageBuffer(std::int64_t BufferSize) {
    if (!FPageBuffer) throw ECVXException(20038, "Invalid page buffer. Buffer is Nil");
    if (BufferSize < PageSize()) throw ECVXException(20039, "Invalid page modification");
    FPageManager.NoteKeptPageChange(*this);
    if (FOwnBuffer) {
        const std::int64_t had = MemoryManager().GetMemoryBufferSize(FPageBuffer);
        if (had >= BufferSize) return;
        // A page overfilled by one entry (a B-tree page before its split) gets
        // a pooled buffer of twice the page size rather than an odd-sized one.
        const std::int64_t pooled = 2 * std::int64_t(PageSize());
        if (BufferSize <= pooled) {
            void* p = nullptr;
            try {
                p = MemoryManager().GetPageMem(pooled);
            } catch (const std::exception& e) {
                throw ECVXException(30014, "ReallocMem error: %s", {e.what()});
            }
            std::memcpy(p, FPageBuffer, static_cast<std::size_t>(had));
            void* old = FPageBuffer;
            FPageBuffer = static_cast<std::uint8_t*>(p);
            MemoryManager().FreeMem(old);
            return;
        }
        void* p = FPageBuffer;
        MemoryManager().ReallocMem(p, BufferSize);
        FPageBuffer = static_cast<std::uint8_t*>(p);
        return;
    }
    auto* p = static_cast<std::uint8_t*>(MemoryManager().AllocMem(BufferSize));
    std::memcpy(p, FPageBuffer, static_cast<std::size_t>(PageSize()));
    FPageBuffer = p;
    FOwnBuffer = true;
}

bool TCVXPage::GetTableState(std::int32_t SessionID, std::int32_t& TableState) const {
    const std::int64_t i = static_cast<std::int64_t>(SessionID) + 2;
    if (i < 0 || i >= static_cast<std::int64_t>(FTableStates.size())) return false;
    TableState = FTableStates[static_cast<std::size_t>(i)].TableState;
    return FTableStates[static_cast<std::size_t>(i)].IsTableStateValueAssigned;
}

void TCVXPage::SetTableState(std::int32_t SessionID, std::int32_t TableState) {
    const std::int64_t i = static_cast<std::int64_t>(SessionID) + 2;
    if (i < 0) return;
    if (static_cast<std::int64_t>(FTableStates.size()) <= i) FTableStates.resize(static_cast<std::size_t>(i + 1));
    FTableStates[static_cast<std::size_t>(i)] = {TableState, true};
}

// --- TCVXSortedPageList --------------------------------------------------------

void TCVXSortedPageList::Grow() {
    std::vector<TSlot> old = std::move(FSlots);
    FSlots.assign(old.empty() ? 16 : old.size() * 2, TSlot{});
    FMask = FSlots.size() - 1;
    for (const TSlot& s : old) {
        if (!s.Page) continue;
        std::size_t i = Home(s.PageNo);
        while (FSlots[i].Page) i = (i + 1) & FMask;
        FSlots[i] = s;
    }
}

void TCVXSortedPageList::Insert(TCVXPage* Page) {
    const std::int32_t no = Page->PageNo();
    const std::ptrdiff_t found = SlotOf(no);
    if (found >= 0) {
        FSlots[static_cast<std::size_t>(found)] = {Page, no, ++FLRUCount};
        return;
    }
    // At most half full, so probe runs stay short.
    if (static_cast<std::size_t>(FCount + 1) * 2 > FSlots.size()) Grow();
    std::size_t i = Home(no);
    while (FSlots[i].Page) i = (i + 1) & FMask;
    FSlots[i] = {Page, no, ++FLRUCount};
    ++FCount;
}

void TCVXSortedPageList::Delete(std::int32_t PageNo) {
    if (FCount == 0) throw ECVXException(20165, "TSortedPageList.Delete - no elements in array!");
    const std::ptrdiff_t found = SlotOf(PageNo);
    if (found < 0)
        throw ECVXException(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                            {PageNo, Count()});
    // Backward shift: every later entry of the probe run that may sit in the
    // hole moves into it, so no lookup ever stops early at an empty slot.
    std::size_t hole = static_cast<std::size_t>(found);
    for (std::size_t j = (hole + 1) & FMask; FSlots[j].Page; j = (j + 1) & FMask) {
        const std::size_t home = Home(FSlots[j].PageNo);
        // The entry at j may move to the hole when its home is not in (hole, j].
        const bool between = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (!between) {
            FSlots[hole] = FSlots[j];
            hole = j;
        }
    }
    FSlots[hole] = TSlot{};
    --FCount;
}

void TCVXSortedPageList::Clear() {
    FSlots.clear();
    FMask = 0;
    FCount = 0;
}

void TCVXSortedPageList::RaisePageNotFound() { throw ECVXException(20167, "Page not found"); }

TCVXPage* TCVXSortedPageList::FirstByLRU() {
    FLRULastFound = 0;
    return NextByLRU();
}

TCVXPage* TCVXSortedPageList::NextByLRU() {
    const TSlot* best = nullptr;
    for (const TSlot& s : FSlots)
        if (s.Page && s.LRUCount > FLRULastFound && (!best || s.LRUCount < best->LRUCount)) best = &s;
    if (!best) return nullptr;
    FLRULastFound = best->LRUCount;
    return best->Page;
}

std::vector<TCVXPage*> TCVXSortedPageList::Pages() const {
    std::vector<const TSlot*> slots;
    slots.reserve(static_cast<std::size_t>(FCount));
    for (const TSlot& s : FSlots)
        if (s.Page) slots.push_back(&s);
    std::sort(slots.begin(), slots.end(), [](const TSlot* a, const TSlot* b) { return a->PageNo < b->PageNo; });
    std::vector<TCVXPage*> out;
    out.reserve(slots.size());
    for (const TSlot* s : slots) out.push_back(s->Page);
    return out;
}

// --- TCVXPageManager -----------------------------------------------------------

TCVXPageManager::TCVXPageManager(std::int32_t CacheCapacity) : FCacheCapacity(CacheCapacity) {
    if (FCacheCapacity <= 0)
        FCacheCapacity = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(MemoryManager().GetFreeMemorySize() / 65536, 1, 1000));
}

TCVXPageManager::~TCVXPageManager() {
    for (auto& [id, s] : FSessions)
        for (TCVXPage* p : s.DirtyPages.Pages()) delete p;
    for (TCVXPage* p : FSharedPages.Pages()) delete p;
}

void TCVXPageManager::SetPageGeometry(std::int32_t PageSize, std::int32_t PageHeaderSize) {
    FPageSize = PageSize;
    FPageHeaderSize = PageHeaderSize;
    FPageDataSize = PageSize - PageHeaderSize;
    FDefaultSpillThreshold = DefaultSpillThresholdFor(PageSize);
}

bool TCVXPageManager::IsPageCacheValid(std::int32_t, TCVXPage&) { return false; }
void TCVXPageManager::SetPageTableState(std::int32_t, TCVXPage&) {}

TCVXPageManager::TSessionPageInfo& TCVXPageManager::FindSession(std::int32_t SessionID) {
    // Sessions are never erased and map nodes do not move, so the last one
    // asked for stays valid.
    FLastSession = &FSessions[SessionID];
    FLastSessionID = SessionID;
    return *FLastSession;
}

void TCVXPageManager::FreePage(TCVXPage* Page) {
    NoteKeptPageChange(*Page);
    if (Page->FUseCount > 0) --FHeldPages;
    delete Page;
}

void TCVXPageManager::LinkShared(TCVXPage* Page) {
    TUseOrder& order = OrderOf(Page);
    Page->FSharedOlder = order.Tail;
    Page->FSharedNewer = nullptr;
    if (order.Tail)
        order.Tail->FSharedNewer = Page;
    else
        order.Head = Page;
    order.Tail = Page;
    ++order.Count;
}

void TCVXPageManager::UnlinkShared(TCVXPage* Page) {
    TUseOrder& order = OrderOf(Page);
    if (!Page->FSharedOlder && !Page->FSharedNewer && order.Head != Page) return;
    if (Page->FSharedOlder)
        Page->FSharedOlder->FSharedNewer = Page->FSharedNewer;
    else
        order.Head = Page->FSharedNewer;
    if (Page->FSharedNewer)
        Page->FSharedNewer->FSharedOlder = Page->FSharedOlder;
    else
        order.Tail = Page->FSharedOlder;
    Page->FSharedOlder = Page->FSharedNewer = nullptr;
    --order.Count;
}

void TCVXPageManager::InsertShared(TCVXPage* Page) {
    FSharedPages.Insert(Page);
    LinkShared(Page);
    if (Page->FMetAgain) BoundAgainOrder();
}

void TCVXPageManager::MeetAgain(TCVXPage* Page) {
    UnlinkShared(Page);
    Page->FMetAgain = true;
    LinkShared(Page);
    BoundAgainOrder();
}

void TCVXPageManager::BoundAgainOrder() {
    // A quarter of the cache stays for pages met once: a page must last
    // there long enough to be met again at all.
    const std::int32_t share = FCacheCapacity - FCacheCapacity / 4;
    while (FAgainOrder.Count > std::max(share, 1)) {
        TCVXPage* oldest = FAgainOrder.Head;
        UnlinkShared(oldest);
        oldest->FMetAgain = false;
        oldest->FMetAt = FFetches;
        LinkShared(oldest);
    }
}

void TCVXPageManager::NoteDropped(std::int32_t PageNo) {
    if (!FDropped) FDropped = std::make_unique<TDroppedPages>();
    TDroppedPages& d = *FDropped;
    const std::uint64_t stamp = ++d.Stamp;
    d.Stamps[PageNo] = stamp;
    d.Order.emplace_back(PageNo, stamp);
    while (d.Order.size() > static_cast<std::size_t>(std::max(FCacheCapacity, 1))) {
        const auto [no, noted] = d.Order.front();
        d.Order.pop_front();
        const auto it = d.Stamps.find(no);
        if (it != d.Stamps.end() && it->second == noted) d.Stamps.erase(it);
    }
}

bool TCVXPageManager::TakeDropped(std::int32_t PageNo) {
    if (!FDropped || FDropped->Stamps.empty()) return false;
    const auto it = FDropped->Stamps.find(PageNo);
    if (it == FDropped->Stamps.end()) return false;
    FDropped->Stamps.erase(it);
    return true;
}

void TCVXPageManager::DropShared(std::int32_t PageNo) {
    TCVXPage* old = FSharedPages.Find(PageNo);
    if (!old) return;
    NoteKeptPageChange(*old);
    FSharedPages.Delete(PageNo);
    UnlinkShared(old);
    old->FParentList = nullptr;
    if (old->FUseCount == 0) FreePage(old);
}

TCVXPage* TCVXPageManager::AddPage(std::int32_t SessionID, std::uint16_t PageType) {
    TSessionPageInfo& s = Session(SessionID);
    auto page = std::make_unique<TCVXPage>(*this);
    InternalAddPage(*page);
    if (page->PageNo() == -1) throw ECVXException(20064, "Invalid page number");
    page->FUseCount = 1;
    ++FHeldPages;
    page->FIsDirty = true;
    page->FReloaded = false;
    page->FMetAt = FFetches;
    if (FPageHeaderSize > 0) {
        SetPageHeaderType(page->PageBuffer(), PageType);
        SetPageHeaderState(page->PageBuffer(), static_cast<std::int32_t>(Random(0x3FFFFFFF)));
    }
    page->FParentList = &s.DirtyPages;
    page->FSessionID = SessionID;
    DropShared(page->PageNo());
    if (TCVXPage* stale = s.DirtyPages.Find(page->PageNo())) {
        s.DirtyPages.Delete(stale->PageNo());
        FreePage(stale);
    }
    s.DirtyPages.Insert(page.get());
    s.AddedPageNumbers.push_back(page->PageNo());
    return page.release();
}

void TCVXPageManager::RemovePage(std::int32_t SessionID, std::int32_t PageNo) {
    ++FChangeGeneration;
    Session(SessionID).RemovedPageNumbers.push_back(PageNo);
}

TCVXPage* TCVXPageManager::GetPage(std::int32_t SessionID, std::int32_t PageNo, std::uint16_t PageType,
                                   bool SynchronizeAllowed) {
    if (SessionID == -1) throw ECVXException(20186, "Invalid Session ID");
    ++FFetches;
    TSessionPageInfo& s = Session(SessionID);
    TCVXPage* page = s.DirtyPages.Find(PageNo);
    if (!page && !s.SpilledPages.empty() && s.SpilledPages.count(PageNo)) {
        page = ReadSpilledPage(s, SessionID, PageNo, PageType);
    } else if (!page) {
        page = FSharedPages.Find(PageNo);
        if (page && page->FTypeUnchecked) {
            // Read ahead: the check a read for this request would have made.
            // Nobody asked for it before: this is its first meeting.
            page->FTypeUnchecked = false;
            page->FMetAt = FFetches;
            if (!FIgnoreCRCErrors && FPageHeaderSize > 0 && PageType != 255) {
                const std::uint16_t found = PageHeaderType(page->PageBuffer());
                if (found != PageType) {
                    DropShared(PageNo);
                    throw ECVXException(20153,
                                        "Invalid page type. Possible data corruption. Expecting type %d, but found %d",
                                        {int(PageType), int(found)});
                }
            }
        }
        if (page) {
            if (SynchronizeAllowed && !IsPageCacheValid(SessionID, *page)) {
                ++FChangeGeneration;
                ++FResidencyGeneration;
                if (!SynchronizePage(*page)) {
                    DropShared(PageNo);
                    throw ECVXException(20299, "Error reading database file page. Page No: %d, type %d",
                                        {PageNo, int(PageType)});
                }
                SetPageTableState(SessionID, *page);
            }
            if (!page->FMetAgain && static_cast<std::uint32_t>(FFetches - page->FMetAt) > MeetAgainDistance()) MeetAgain(page);
        } else {
            auto fresh = std::make_unique<TCVXPage>(*this);
            fresh->FPageNo = PageNo;
            fresh->FSessionID = SessionID;
            // A page that cannot be read, or reads as another type, never
            // enters the cache: the next request must try the store again.
            if (!InternalReadPage(*fresh))
                throw ECVXException(20299, "Error reading database file page. Page No: %d, type %d",
                                    {PageNo, int(PageType)});
            if (!FIgnoreCRCErrors && FPageHeaderSize > 0 && PageType != 255) {
                const std::uint16_t found = PageHeaderType(fresh->PageBuffer());
                if (found != PageType)
                    throw ECVXException(20153,
                                        "Invalid page type. Possible data corruption. Expecting type %d, but found %d",
                                        {int(PageType), int(found)});
            }
            SetPageTableState(SessionID, *fresh);
            fresh->FMetAt = FFetches;
            // Dropped lately and wanted again: it goes among the pages met again.
            fresh->FMetAgain = TakeDropped(PageNo);
            page = fresh.release();
            InsertShared(page);
            AfterPageRead(SessionID, PageNo);
        }
        page->FParentList = &FSharedPages;
        if (page->FUseCount > 0 && page->FSessionID != SessionID)
            throw ECVXException(20090, "Page is used by other session");
    }
    page->FSessionID = SessionID;
    if (page->FUseCount++ == 0) ++FHeldPages;
    return page;
}

bool TCVXPageManager::MayAdoptPage(std::int32_t SessionID, std::int32_t PageNo) {
    if (SessionID == -1 || FSharedPages.Count() >= FCacheCapacity || FSharedPages.Find(PageNo)) return false;
    for (const auto& [id, s] : FSessions)
        if (s.DirtyPages.Count() > 0 || !s.SpilledPages.empty() || !s.AddedPageNumbers.empty() ||
            !s.RemovedPageNumbers.empty())
            return false;
    return true;
}

void TCVXPageManager::AdoptPage(std::int32_t SessionID, std::unique_ptr<TCVXPage> Page) {
    Page->FSessionID = SessionID;
    Page->FUseCount = 0;
    Page->FTypeUnchecked = true;
    Page->FMetAt = FFetches;
    SetPageTableState(SessionID, *Page);
    Page->FParentList = &FSharedPages;
    InsertShared(Page.get());
    Page.release();
    ++PagesAdopted;
}

const std::uint8_t* TCVXPageManager::PeekPageBuffer(std::int32_t SessionID, std::int32_t PageNo) {
    if (SessionID == -1) return nullptr;
    const TSessionPageInfo* s = nullptr;
    if (FLastSession && FLastSessionID == SessionID) {
        s = FLastSession;
    } else {
        const auto it = FSessions.find(SessionID);
        if (it != FSessions.end()) s = &it->second;
    }
    const TCVXPage* page = s ? s->DirtyPages.Find(PageNo) : nullptr;
    if (!page) page = FSharedPages.Find(PageNo);
    return page ? page->PageBuffer() : nullptr;
}

void TCVXPageManager::PutPage(TCVXPage* Page) {
    if (!Page) return;
    if (--Page->FUseCount > 0) return;
    if (Page->FUseCount == 0) --FHeldPages;
    Page->FUseCount = 0;
    Page->FReloaded = false;
    if (!Page->FParentList) {  // replaced in the cache while in use
        FreePage(Page);
        return;
    }
    if (Page->FParentList != &FSharedPages) {
        TSessionPageInfo& s = Session(Page->FSessionID);
        if (Page->FParentList != &s.DirtyPages) return;
        s.DirtyPages.UpdateLRU(Page);
        if (s.DirtyPages.Count() > std::max(SpillThreshold(), s.SpillCheckAt) && SpillsPages()) SpillSessionPages(s);
        return;
    }
    if (Page->FIsDirty) {
        NoteKeptPageChange(*Page);
        FSharedPages.Delete(Page->PageNo());
        UnlinkShared(Page);
        TSessionPageInfo& s = Session(Page->FSessionID);
        if (TCVXPage* older = s.DirtyPages.Find(Page->PageNo())) {
            s.DirtyPages.Delete(older->PageNo());
            FreePage(older);
        }
        s.DirtyPages.Insert(Page);
        Page->FParentList = &s.DirtyPages;
        if (s.DirtyPages.Count() > std::max(SpillThreshold(), s.SpillCheckAt) && SpillsPages()) SpillSessionPages(s);
        return;
    }
    // Used last: to the newest end of its use order.
    if (Page != OrderOf(Page).Tail) {
        UnlinkShared(Page);
        LinkShared(Page);
    }
    if (FSharedPages.Count() > FCacheCapacity) TrimSharedCache();
}


std::int32_t TCVXPageManager::LateSpillThreshold() const {
    return FSpillThreshold > 0 ? FSpillThreshold : 4 * SpillThreshold();
}

std::int32_t TCVXPageManager::DirtyPageCount(std::int32_t SessionID) const {
    const auto it = FSessions.find(SessionID);
    return it == FSessions.end() ? 0 : it->second.DirtyPages.Count();
}

std::int32_t TCVXPageManager::SpilledPageCount(std::int32_t SessionID) const {
    const auto it = FSessions.find(SessionID);
    return it == FSessions.end() ? 0 : static_cast<std::int32_t>(it->second.SpilledPages.size());
}

void TCVXPageManager::SpillSessionPages(TSessionPageInfo& S) {
    const std::int32_t threshold = SpillThreshold();
    // Whatever happens, the next try waits until half a threshold more
    // pages changed: a session whose changes cannot spill (old pages, pages
    // in use) must not pay for a search at every page it puts back.
    S.SpillCheckAt = S.DirtyPages.Count() + threshold / 2;
    // The oldest changes go first: pages of any kind down to half the
    // threshold, but index pages only while they alone hold more than the
    // late threshold (then down to half of that).
    const std::int32_t late = LateSpillThreshold();
    std::vector<std::pair<std::uint64_t, TCVXPage*>> candidates, lateCandidates;
    std::int32_t lateCount = 0, cannot = 0;
    S.DirtyPages.ForEachStamped([&](TCVXPage* p, std::uint64_t stamp) {
        ++SpillPagesLookedAt;
        const bool isLate = late > threshold && SpillsLate(*p);
        if (isLate) ++lateCount;
        if (p->FUseCount == 0 && p->FIsDirty && CanSpillPage(*p))
            (isLate ? lateCandidates : candidates).emplace_back(stamp, p);
        else
            ++cannot;
    });
    // Pages that cannot spill (pages the change found in the file, pages in
    // use) are met again by every search: the next waits until half as many
    // more pages changed, so a long change that rewrites many old pages (all
    // rows deleted, then as many inserted) pays for its searches in
    // proportion to its pages rather than to their square.
    const std::int32_t wait = std::max(threshold / 2, cannot / 2);
    S.SpillCheckAt = S.DirtyPages.Count() + wait;
    const auto oldest = [](std::vector<std::pair<std::uint64_t, TCVXPage*>>& List, std::size_t Wanted) {
        if (List.size() > Wanted) {
            std::nth_element(List.begin(), List.begin() + static_cast<std::ptrdiff_t>(Wanted), List.end());
            List.resize(Wanted);
        }
    };
    oldest(candidates, static_cast<std::size_t>(std::max(S.DirtyPages.Count() - lateCount - threshold / 2, 0)));
    oldest(lateCandidates, static_cast<std::size_t>(lateCount > late ? lateCount - late / 2 : 0));
    candidates.insert(candidates.end(), lateCandidates.begin(), lateCandidates.end());
    if (candidates.empty()) return;
    std::vector<TCVXPage*> pages;
    pages.reserve(candidates.size());
    for (const auto& c : candidates) pages.push_back(c.second);
    std::sort(pages.begin(), pages.end(), [](const TCVXPage* a, const TCVXPage* b) { return a->PageNo() < b->PageNo(); });
    try {
        InternalSpillPages(pages);
    } catch (...) {
        // The pages stay changed in memory, and the commit writes them as
        // ever; this is called from PutPage, which must not raise.
        S.SpillCheckAt = std::numeric_limits<std::int32_t>::max();
        return;
    }
    for (TCVXPage* p : pages) {
        const std::int32_t no = p->PageNo();
        S.DirtyPages.Delete(no);
        S.SpilledPages.insert(no);
        p->FParentList = nullptr;
        FreePage(p);
        DropShared(no);
    }
    S.SpillCheckAt = S.DirtyPages.Count() + wait;
}

TCVXPage* TCVXPageManager::ReadSpilledPage(TSessionPageInfo& S, std::int32_t SessionID, std::int32_t PageNo,
                                           std::uint16_t PageType) {
    auto fresh = std::make_unique<TCVXPage>(*this);
    fresh->FPageNo = PageNo;
    fresh->FSessionID = SessionID;
    if (!InternalReadPage(*fresh))
        throw ECVXException(20299, "Error reading database file page. Page No: %d, type %d", {PageNo, int(PageType)});
    if (!FIgnoreCRCErrors && FPageHeaderSize > 0 && PageType != 255) {
        const std::uint16_t found = PageHeaderType(fresh->PageBuffer());
        if (found != PageType)
            throw ECVXException(20153, "Invalid page type. Possible data corruption. Expecting type %d, but found %d",
                                {int(PageType), int(found)});
    }
    ++FSpilledPagesReadBack;
    // Back among the session's changes: the commit writes it (again).
    fresh->FIsDirty = true;
    fresh->FMetAt = FFetches;
    fresh->FParentList = &S.DirtyPages;
    S.DirtyPages.Insert(fresh.get());
    S.SpilledPages.erase(PageNo);
    return fresh.release();
}

// Two use orders keep a page that is met again and again from being pushed
// out by pages met once: a keyed change over a table larger than the cache
// reads a new record page for nearly every row, and in one order those pages
// drove out the index leaves that every later search of a key comes back to.
// Pages met once stand in the first order; a page fetched again more than
// MeetAgainDistance fetches after it came into memory, or read again while
// its eviction is still remembered, moves to the second. Over capacity, the
// oldest pages of the first order go first; the second holds at most three
// quarters of the cache, its oldest moving back to the first past that. Pages
// that are all met once (a walk of a large table, a read-only program) stand
// in the first order alone, in their order of use as before.
void TCVXPageManager::TrimSharedCache() {
    std::int32_t excess = FSharedPages.Count() - FCacheCapacity;
    TrimOrder(FOnceOrder, excess);
    // Every page met once is held: the others go after all.
    TrimOrder(FAgainOrder, excess);
}

void TCVXPageManager::TrimOrder(TUseOrder& Order, std::int32_t& Excess) {
    // From the oldest end: pages in use stay, and are passed over.
    TCVXPage* p = Order.Head;
    while (p && Excess > 0) {
        TCVXPage* newer = p->FSharedNewer;
        ++PagesEvictionVisited;
        if (p->FUseCount == 0) {
            const std::int32_t no = p->PageNo();
            FSharedPages.Delete(no);
            UnlinkShared(p);
            FreePage(p);
            NoteDropped(no);
            --Excess;
        }
        p = newer;
    }
}

void TCVXPageManager::ApplyChanges(std::int32_t SessionID) {
    WriteSessionChanges(SessionID);
    FinishSessionChanges(SessionID);
}

void TCVXPageManager::WriteSessionChanges(std::int32_t SessionID) {
    // The whole cache is looked through only while some page is held: a
    // commit costs what it changed, not what the cache holds.
    if (FHeldPages > 0)
        FSharedPages.ForEach([SessionID](const TCVXPage* p) {
            if (p->FSessionID == SessionID && p->FUseCount > 0)
                throw ECVXException(20152, "Some session pages not released");
        });
    auto it = FSessions.find(SessionID);
    if (it == FSessions.end()) return;
    TSessionPageInfo& s = it->second;
    const std::vector<TCVXPage*> dirty = s.DirtyPages.Pages();
    for (TCVXPage* p : dirty) {
        if (!p->FIsDirty) throw ECVXException(20085, "Invalid page");
        if (p->FUseCount > 0) throw ECVXException(20086, "Cannot write used page");
    }
    for (std::int32_t no : s.RemovedPageNumbers) InternalRemovePage(no);
    std::vector<std::int32_t> removed = s.RemovedPageNumbers;
    std::sort(removed.begin(), removed.end());
    std::vector<TCVXPage*> kept;
    kept.reserve(dirty.size());
    for (TCVXPage* p : dirty)
        if (!std::binary_search(removed.begin(), removed.end(), p->PageNo())) kept.push_back(p);
    InternalWritePages(kept);
}

void TCVXPageManager::InternalWritePages(const std::vector<TCVXPage*>& Pages) {
    for (TCVXPage* p : Pages) InternalWritePage(*p);
}

void TCVXPageManager::FinishSessionChanges(std::int32_t SessionID) {
    ++FChangeGeneration;
    ++FResidencyGeneration;
    auto it = FSessions.find(SessionID);
    if (it == FSessions.end()) return;
    TSessionPageInfo& s = it->second;
    for (std::int32_t no : s.RemovedPageNumbers) {
        if (TCVXPage* p = s.DirtyPages.Find(no)) {
            s.DirtyPages.Delete(no);
            FreePage(p);
        }
        DropShared(no);
    }
    s.RemovedPageNumbers.clear();
    s.AddedPageNumbers.clear();
    for (std::int32_t no : s.SpilledPages) DropShared(no);
    s.SpilledPages.clear();
    s.SpillCheckAt = 0;
    // The pages just written are the ones used last: they join the shared
    // cache at the newest end, and a full cache drops its oldest pages for
    // them. (Dropping the written pages instead read back, at the next
    // transaction, every page a transaction keeps changing: the record page
    // index's leaves, the table's counters, an index's last leaf.)
    for (TCVXPage* p : s.DirtyPages.Pages()) {
        p->FIsDirty = false;
        // Any copy other sessions may have read meanwhile is older than this one.
        DropShared(p->PageNo());
        InsertShared(p);
        p->FParentList = &FSharedPages;
    }
    s.DirtyPages.Clear();
    if (FSharedPages.Count() > FCacheCapacity) TrimSharedCache();
}

void TCVXPageManager::CancelChanges(std::int32_t SessionID) {
    ++FChangeGeneration;
    ++FResidencyGeneration;
    auto it = FSessions.find(SessionID);
    if (it == FSessions.end()) return;
    TSessionPageInfo& s = it->second;
    const std::vector<TCVXPage*> dirty = s.DirtyPages.Pages();
    for (TCVXPage* p : dirty) {
        if (!p->FIsDirty) throw ECVXException(20087, "Invalid index page");
        if (p->FUseCount > 0) throw ECVXException(20088, "Cannot remove used page");
    }
    for (TCVXPage* p : dirty) FreePage(p);
    s.DirtyPages.Clear();
    for (std::int32_t no : s.SpilledPages) DropShared(no);
    s.SpilledPages.clear();
    s.SpillCheckAt = 0;
    const std::vector<std::int32_t> added = std::move(s.AddedPageNumbers);
    s.AddedPageNumbers.clear();
    s.RemovedPageNumbers.clear();
    for (std::int32_t no : added) InternalRemovePage(no);
}

bool TCVXPageManager::SessionHasChanges(std::int32_t SessionID) const {
    auto it = FSessions.find(SessionID);
    return it != FSessions.end() && (it->second.DirtyPages.Count() > 0 || !it->second.AddedPageNumbers.empty() ||
                                     !it->second.RemovedPageNumbers.empty());
}

void TCVXPageManager::SessionPageNumbers(std::int32_t SessionID, std::vector<std::int32_t>& Changed,
                                         std::vector<std::int32_t>& Removed) const {
    Changed.clear();
    Removed.clear();
    auto it = FSessions.find(SessionID);
    if (it == FSessions.end()) return;
    for (TCVXPage* p : it->second.DirtyPages.Pages()) Changed.push_back(p->PageNo());
    Changed.insert(Changed.end(), it->second.SpilledPages.begin(), it->second.SpilledPages.end());
    Removed = it->second.RemovedPageNumbers;
}

bool TCVXPageManager::HasUncommittedPages() const {
    for (const auto& [id, s] : FSessions)
        if (s.DirtyPages.Count() > 0 || !s.AddedPageNumbers.empty() || !s.RemovedPageNumbers.empty()) return true;
    return false;
}

void TCVXPageManager::InvalidateSharedCache() {
    ++FChangeGeneration;
    ++FResidencyGeneration;
    for (TCVXPage* p : FSharedPages.Pages()) DropShared(p->PageNo());
    FDropped.reset();
}

}  // namespace dbengine
