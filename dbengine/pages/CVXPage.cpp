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
    if (FOwnBuffer) FreeAndNilPageBuffer();
    FPageBuffer = static_cast<std::uint8_t*>(MemoryManager().AllocMem(PageSize()));
    FOwnBuffer = true;
    InitHeader();
}

void TCVXPage::FreeAndNilPageBuffer() {
    if (!FPageBuffer) return;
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
    if (FOwnBuffer) {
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

TCVXPage* TCVXSortedPageList::Find(std::int32_t PageNo) const {
    auto it = FItems.find(PageNo);
    return it == FItems.end() ? nullptr : it->second.Page;
}

void TCVXSortedPageList::Insert(TCVXPage* Page) { FItems[Page->PageNo()] = {Page, ++FLRUCount}; }

void TCVXSortedPageList::Delete(std::int32_t PageNo) {
    if (FItems.empty()) throw ECVXException(20165, "TSortedPageList.Delete - no elements in array!");
    if (FItems.erase(PageNo) == 0)
        throw ECVXException(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                            {PageNo, Count()});
}

void TCVXSortedPageList::UpdateLRU(TCVXPage* Page) {
    auto it = FItems.find(Page->PageNo());
    if (it == FItems.end() || it->second.Page != Page) throw ECVXException(20167, "Page not found");
    it->second.LRUCount = ++FLRUCount;
}

TCVXPage* TCVXSortedPageList::FirstByLRU() {
    FLRULastFound = 0;
    return NextByLRU();
}

TCVXPage* TCVXSortedPageList::NextByLRU() {
    const TElement* best = nullptr;
    for (const auto& [no, e] : FItems)
        if (e.LRUCount > FLRULastFound && (!best || e.LRUCount < best->LRUCount)) best = &e;
    if (!best) return nullptr;
    FLRULastFound = best->LRUCount;
    return best->Page;
}

std::vector<TCVXPage*> TCVXSortedPageList::Pages() const {
    std::vector<TCVXPage*> out;
    out.reserve(FItems.size());
    for (const auto& [no, e] : FItems) out.push_back(e.Page);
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
}

std::uint32_t TCVXPageManager::Random(std::uint32_t Range) {
    return Range == 0 ? 0 : std::uniform_int_distribution<std::uint32_t>(0, Range - 1)(FRandom);
}

bool TCVXPageManager::IsPageCacheValid(std::int32_t, TCVXPage&) { return false; }
void TCVXPageManager::SetPageTableState(std::int32_t, TCVXPage&) {}

TCVXPageManager::TSessionPageInfo& TCVXPageManager::Session(std::int32_t SessionID) { return FSessions[SessionID]; }

void TCVXPageManager::FreePage(TCVXPage* Page) { delete Page; }

void TCVXPageManager::DropShared(std::int32_t PageNo) {
    TCVXPage* old = FSharedPages.Find(PageNo);
    if (!old) return;
    FSharedPages.Delete(PageNo);
    old->FParentList = nullptr;
    if (old->FUseCount == 0) FreePage(old);
}

TCVXPage* TCVXPageManager::AddPage(std::int32_t SessionID, std::uint16_t PageType) {
    TSessionPageInfo& s = Session(SessionID);
    auto page = std::make_unique<TCVXPage>(*this);
    InternalAddPage(*page);
    if (page->PageNo() == -1) throw ECVXException(20064, "Invalid page number");
    page->FUseCount = 1;
    page->FIsDirty = true;
    page->FReloaded = false;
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
    Session(SessionID).RemovedPageNumbers.push_back(PageNo);
}

TCVXPage* TCVXPageManager::GetPage(std::int32_t SessionID, std::int32_t PageNo, std::uint16_t PageType,
                                   bool SynchronizeAllowed) {
    if (SessionID == -1) throw ECVXException(20186, "Invalid Session ID");
    TSessionPageInfo& s = Session(SessionID);
    TCVXPage* page = s.DirtyPages.Find(PageNo);
    if (!page) {
        page = FSharedPages.Find(PageNo);
        if (page) {
            if (SynchronizeAllowed && !IsPageCacheValid(SessionID, *page)) {
                if (!SynchronizePage(*page)) {
                    DropShared(PageNo);
                    throw ECVXException(20299, "Error reading database file page. Page No: %d, type %d",
                                        {PageNo, int(PageType)});
                }
                SetPageTableState(SessionID, *page);
            }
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
            page = fresh.release();
            FSharedPages.Insert(page);
        }
        page->FParentList = &FSharedPages;
        if (page->FUseCount > 0 && page->FSessionID != SessionID)
            throw ECVXException(20090, "Page is used by other session");
    }
    page->FSessionID = SessionID;
    ++page->FUseCount;
    return page;
}

void TCVXPageManager::PutPage(TCVXPage* Page) {
    if (!Page) return;
    if (--Page->FUseCount > 0) return;
    Page->FUseCount = 0;
    Page->FReloaded = false;
    if (!Page->FParentList) {  // replaced in the cache while in use
        FreePage(Page);
        return;
    }
    if (Page->FParentList != &FSharedPages) return;
    if (Page->FIsDirty) {
        FSharedPages.Delete(Page->PageNo());
        TSessionPageInfo& s = Session(Page->FSessionID);
        if (TCVXPage* older = s.DirtyPages.Find(Page->PageNo())) {
            s.DirtyPages.Delete(older->PageNo());
            FreePage(older);
        }
        s.DirtyPages.Insert(Page);
        Page->FParentList = &s.DirtyPages;
        return;
    }
    FSharedPages.UpdateLRU(Page);
    TrimSharedCache();
}

void TCVXPageManager::TrimSharedCache() {
    if (FSharedPages.Count() <= FCacheCapacity) return;
    std::vector<TCVXPage*> victims;
    std::int32_t excess = FSharedPages.Count() - FCacheCapacity;
    for (TCVXPage* p = FSharedPages.FirstByLRU(); p && excess > 0; p = FSharedPages.NextByLRU())
        if (p->FUseCount == 0) {
            victims.push_back(p);
            --excess;
        }
    for (TCVXPage* p : victims) {
        FSharedPages.Delete(p->PageNo());
        FreePage(p);
    }
}

void TCVXPageManager::ApplyChanges(std::int32_t SessionID) {
    WriteSessionChanges(SessionID);
    FinishSessionChanges(SessionID);
}

void TCVXPageManager::WriteSessionChanges(std::int32_t SessionID) {
    for (TCVXPage* p : FSharedPages.Pages())
        if (p->FSessionID == SessionID && p->FUseCount > 0)
            throw ECVXException(20152, "Some session pages not released");
    auto it = FSessions.find(SessionID);
    if (it == FSessions.end()) return;
    TSessionPageInfo& s = it->second;
    const std::vector<TCVXPage*> dirty = s.DirtyPages.Pages();
    for (TCVXPage* p : dirty) {
        if (!p->FIsDirty) throw ECVXException(20085, "Invalid page");
        if (p->FUseCount > 0) throw ECVXException(20086, "Cannot write used page");
    }
    for (std::int32_t no : s.RemovedPageNumbers) InternalRemovePage(no);
    for (TCVXPage* p : dirty)
        if (std::find(s.RemovedPageNumbers.begin(), s.RemovedPageNumbers.end(), p->PageNo()) ==
            s.RemovedPageNumbers.end())
            InternalWritePage(*p);
}

void TCVXPageManager::FinishSessionChanges(std::int32_t SessionID) {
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
    for (TCVXPage* p : s.DirtyPages.Pages()) {
        p->FIsDirty = false;
        // Any copy other sessions may have read meanwhile is older than this one.
        DropShared(p->PageNo());
        if (FSharedPages.Count() < FCacheCapacity) {
            FSharedPages.Insert(p);
            p->FParentList = &FSharedPages;
        } else {
            FreePage(p);
        }
    }
    s.DirtyPages.Clear();
}

void TCVXPageManager::CancelChanges(std::int32_t SessionID) {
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
    Removed = it->second.RemovedPageNumbers;
}

bool TCVXPageManager::HasUncommittedPages() const {
    for (const auto& [id, s] : FSessions)
        if (s.DirtyPages.Count() > 0 || !s.AddedPageNumbers.empty() || !s.RemovedPageNumbers.empty()) return true;
    return false;
}

void TCVXPageManager::InvalidateSharedCache() {
    for (TCVXPage* p : FSharedPages.Pages()) DropShared(p->PageNo());
}

}  // namespace dbengine
