/*
 * Holds pages as byte vectors in a map keyed by page number, beside a set of the numbers in use
 * and a set of released ones. InternalAddPage gives a page its number but stores no bytes; these
 * arrive with InternalWritePage, and until then InternalReadPage answers false. FPageCount is
 * taken again from the in-use set whenever that set changes.
 */
#include "dbengine/btree/CVXBTreeMemoryStore.h"

#include <algorithm>
#include <cstring>

namespace dbengine {

TCVXBTreeMemoryStore::TCVXBTreeMemoryStore(std::int32_t PageSize, std::int32_t HeaderSize,
                                           std::int32_t CacheCapacity)
    : TCVXPageManager(CacheCapacity) {
    SetPageGeometry(PageSize, HeaderSize);
}

void TCVXBTreeMemoryStore::PutRawPage(std::int32_t PageNo, const std::uint8_t* Bytes, std::size_t Size) {
    std::vector<std::uint8_t>& page = FPages[PageNo];
    page.assign(static_cast<std::size_t>(FPageSize), 0);
    // A shorter input leaves the rest of the page zero; a longer one is cut at FPageSize.
    std::memcpy(page.data(), Bytes, std::min(Size, page.size()));
    FAllocated.insert(PageNo);
    FFree.erase(PageNo);
    FNextPageNo = std::max(FNextPageNo, PageNo + 1);
    FPageCount = static_cast<std::int32_t>(FAllocated.size());
}

void TCVXBTreeMemoryStore::InternalAddPage(TCVXPage& Page) {
    std::int32_t no;
    if (!FFree.empty()) {
        no = *FFree.begin();
        FFree.erase(FFree.begin());
    } else {
        no = FNextPageNo++;
    }
    Page.SetPageNo(no);
    Page.AllocPageBuffer();
    FAllocated.insert(no);
    FPageCount = static_cast<std::int32_t>(FAllocated.size());
}

void TCVXBTreeMemoryStore::InternalRemovePage(std::int32_t PageNo) {
    // Only a number in use moves to the free set, so removing an unknown page offers nothing to
    // InternalAddPage.
    if (FAllocated.erase(PageNo)) FFree.insert(PageNo);
    FPages.erase(PageNo);
    FPageCount = static_cast<std::int32_t>(FAllocated.size());
}

bool TCVXBTreeMemoryStore::InternalReadPage(TCVXPage& Page) {
    auto it = FPages.find(Page.PageNo());
    // RawPage makes an empty entry for an unknown number; the size test reports that as
    // unreadable.
    if (it == FPages.end() || it->second.size() != static_cast<std::size_t>(FPageSize)) return false;
    if (!Page.PageBuffer()) Page.AllocPageBuffer();
    std::memcpy(Page.PageBuffer(), it->second.data(), it->second.size());
    return true;
}

void TCVXBTreeMemoryStore::InternalWritePage(TCVXPage& Page) {
    FPages[Page.PageNo()].assign(Page.PageBuffer(), Page.PageBuffer() + FPageSize);
}

}  // namespace dbengine
