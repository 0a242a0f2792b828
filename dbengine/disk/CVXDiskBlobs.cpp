/*
 * Keeps BLOB field values in pages, and those in use in a memory cache that record buffers refer
 * to by handle. A new value enters through the stream or direct setters, waits as a modified cache
 * entry, and reaches the pages with WriteBlob, which puts its page and item number into the
 * record. Small values share a page and are tracked by a page index; larger ones take a chain of
 * pages with a list of the page numbers. Reading goes from record to pages to cache. Entries must
 * be cleared before CheckReleased, which raises if one is left.
 */
#include "dbengine/disk/CVXDiskBlobs.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "dbengine/core/CVXRecordBuffer.h"
#include "dbengine/disk/CVXPageHold.h"
#include "dbengine/pages/CVXLittleEndian.h"
#include "dbengine/pages/CVXPageHeader.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

namespace {

[[noreturn]] void BlobNotFound() { throw ECVXException(20171, "Cannot find blob field"); }
[[noreturn]] void DamagedChain() { throw ECVXException(20162, "Cannot read BLOB field value"); }

std::uint16_t LoadLE16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
void StoreLE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Tells where a chain's page list begins (page and byte offset) and how many data pages it names.
// It lies on the first data page, between the item header and the data.
struct TLocator {
    std::int32_t FirstListPageNo = -1;
    std::uint16_t ListOffset = 0;
    std::int32_t PageCount = 0;
};

// Ten bytes without padding: the page at 0, the offset at 4, the count at 6. Writing field by
// field keeps the stored form apart from the struct's own alignment and byte order.
void EncodeLocator(const TLocator& L, std::uint8_t* Out10) {
    StoreLE32(Out10, static_cast<std::uint32_t>(L.FirstListPageNo));
    StoreLE16(Out10 + 4, L.ListOffset);
    StoreLE32(Out10 + 6, static_cast<std::uint32_t>(L.PageCount));
}

TLocator DecodeLocator(const std::uint8_t* In10) {
    return {static_cast<std::int32_t>(LoadLE32(In10)), LoadLE16(In10 + 4),
            static_cast<std::int32_t>(LoadLE32(In10 + 6))};
}

// Both 0 and -1 mean that no value is stored. Other negative numbers pass here; for a chain
// ReadChainInfo rejects them.
bool IsBlobIDSet(const TCVXPageItemID& ID) { return ID.PageNo != 0 && ID.PageNo != -1; }

// Data pages a chain of StoredSize bytes takes, and where its data ends on the last one.
void ChainGeometry(std::int64_t StoredSize, std::int32_t D, std::int64_t& PageCount, std::int32_t& LastEnd) {
    // The first page loses BlobChainDataOffset bytes to the header and locator; later pages hold D
    // bytes each. With D = 1000 and room for 900 on the first page, 2900 bytes leave a rest of
    // 2000: 1 + 2999 / 1000 = 3 pages, and LastEnd = 2000 - 1 * 1000 = 1000, a full last page.
    // With 1000 bytes the rest is 100, giving 2 pages and LastEnd 100.
    const std::int64_t first = D - BlobChainDataOffset;
    if (StoredSize <= first) {
        PageCount = 1;
        LastEnd = static_cast<std::int32_t>(BlobChainDataOffset + StoredSize);
        return;
    }
    // The rest is at least 1 here, so LastEnd runs from 1 to D and is never 0. ReadChainInfo
    // depends on this to let offset 0 mean a list on a page of its own.
    const std::int64_t rest = StoredSize - first;
    PageCount = 1 + (rest + D - 1) / D;
    LastEnd = static_cast<std::int32_t>(rest - (PageCount - 2) * static_cast<std::int64_t>(D));
}

// Links a list page to the next one. The whole header is decoded and encoded again so that its
// other fields keep their values; a page without room for a disk header is refused first.
void SetNextPageNo(TCVXPage& Page, std::int32_t NextPageNo) {
    if (Page.PageHeaderSize() < DiskPageHeaderSize) throw ECVXException(20038, "Invalid page buffer. Buffer is Nil");
    TCVXDiskPageHeader h = DecodePageHeader(Page.PageBuffer());
    h.NextPageNo = NextPageNo;
    EncodePageHeader(h, Page.PageBuffer());
    Page.SetIsDirty(true);
}

}  // namespace

// The 22 bytes are the item id at 0, the block count at 2, the stored size at 6 and the
// uncompressed size at 14. Shared items and the first page of a chain both begin with them. Find
// reads the id straight from offset 0, so it has to stay in front.
void EncodeBlobItemHeader(const TCVXBlobItemHeader& Header, std::uint8_t* Out22) {
    StoreLE16(Out22, Header.ItemID);
    StoreLE32(Out22 + 2, static_cast<std::uint32_t>(Header.NumBlocks));
    StoreLE64(Out22 + 6, static_cast<std::uint64_t>(Header.StoredSize));
    StoreLE64(Out22 + 14, static_cast<std::uint64_t>(Header.UncompressedSize));
}

TCVXBlobItemHeader DecodeBlobItemHeader(const std::uint8_t* In22) {
    TCVXBlobItemHeader h;
    h.ItemID = LoadLE16(In22);
    h.NumBlocks = static_cast<std::int32_t>(LoadLE32(In22 + 2));
    h.StoredSize = static_cast<std::int64_t>(LoadLE64(In22 + 6));
    h.UncompressedSize = static_cast<std::int64_t>(LoadLE64(In22 + 14));
    return h;
}

// --- TCVXSmallBlobPage ---------------------------------------------------------------

TCVXSmallBlobPage::TCVXSmallBlobPage(TCVXPage& Page) : LPage(Page) { Parse(); }

// Walks the page once to find where each item starts: a 16-bit item count, then the items end to
// end, each a header followed by its stored bytes. Anything that would run past the page raises,
// so the other methods can use the offsets without checking them again.
void TCVXSmallBlobPage::Parse() {
    const std::int32_t d = LPage.PageDataSize();
    const std::uint8_t* data = LPage.PageData();
    if (!data || d < 2) BlobNotFound();
    const std::int32_t count = LoadLE16(data);
    std::int64_t off = 2;
    FOffsets.clear();
    FOffsets.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        // The header must lie inside the page before it is decoded.
        if (off + BlobItemHeaderSize > d) BlobNotFound();
        const std::int64_t s = DecodeBlobItemHeader(data + off).StoredSize;
        // The size is compared with the room left instead of being added to the offset, because a
        // damaged 64-bit size could overflow the sum.
        if (s < 0 || s > d - off - BlobItemHeaderSize) BlobNotFound();
        FOffsets.push_back(static_cast<std::int32_t>(off));
        off += BlobItemHeaderSize + s;
    }
    // The first free byte, where AddBlob puts the next item.
    FEnd = static_cast<std::int32_t>(off);
}

// Returns the item's place in FOffsets, not its id, or -1. The two differ as soon as an earlier
// item has been deleted; with duplicate ids the first one wins.
std::int32_t TCVXSmallBlobPage::Find(std::uint16_t ItemID) const {
    for (std::size_t i = 0; i < FOffsets.size(); ++i)
        if (LoadLE16(LPage.PageData() + FOffsets[i]) == ItemID) return static_cast<std::int32_t>(i);
    return -1;
}

bool TCVXSmallBlobPage::HasItem(std::uint16_t ItemID) const { return Find(ItemID) >= 0; }

// Appends the value behind the last item and answers with its page and item number. FillValue
// serves only the error text.
void TCVXSmallBlobPage::AddBlob(const TCVXDiskBLOBCache& Blob, TCVXPageItemID& PageItemID,
                                std::int32_t FillValue) {
    // The room needed includes the item header. The check comes before the first write, so a
    // refused value leaves the page as it was.
    const std::int64_t z = BlobItemHeaderSize + static_cast<std::int64_t>(Blob.BlobData.size());
    if (FEnd + z > LPage.PageDataSize())
        throw ECVXException(20290,
                            "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, "
                            "PageDataSize=%d, SizeInBlobPageIndex=%d",
                            {BlobCount(), FEnd, z, LPage.PageDataSize(), FillValue});
    // The first free id from the item count up, wrapping after 65534; 255 is
    // skipped so that no shared item ever carries the old chain marker.
    std::uint32_t id = static_cast<std::uint32_t>(BlobCount());
    // With ids 0, 1 and 2 on the page and 0 then deleted, the count is 2; id 2 is taken, so the
    // new item gets 3. The limit on tries ends the search once every id has been looked at.
    for (std::int32_t tries = 0;; ++tries) {
        if (id == BlobChainItemNo) throw ECVXException(20172, "Invalid blob field ID");
        if (id != 255 && !HasItem(static_cast<std::uint16_t>(id))) break;
        if (tries > 65536) throw ECVXException(20172, "Invalid blob field ID");
        id = id == 65534 ? 0 : id + 1;
    }
    TCVXBlobItemHeader h;
    h.ItemID = static_cast<std::uint16_t>(id);
    h.NumBlocks = Blob.NumBlocks;
    h.StoredSize = static_cast<std::int64_t>(Blob.BlobData.size());
    h.UncompressedSize = Blob.UncompressedSize;
    std::uint8_t* at = LPage.PageData() + FEnd;
    EncodeBlobItemHeader(h, at);
    if (!Blob.BlobData.empty()) std::memcpy(at + BlobItemHeaderSize, Blob.BlobData.data(), Blob.BlobData.size());
    // The offsets, the end and the stored count move together, so this view stays right for
    // further calls without another Parse.
    FOffsets.push_back(FEnd);
    FEnd += static_cast<std::int32_t>(z);
    StoreLE16(LPage.PageData(), static_cast<std::uint16_t>(FOffsets.size()));
    LPage.SetIsDirty(true);
    PageItemID = {LPage.PageNo(), h.ItemID};
}

// Removes the item and closes the gap. The remaining items keep their ids, so records that name
// them stay valid although their offsets change. BlobSize includes the item header, the same
// measure StoreShared gives to the page index.
void TCVXSmallBlobPage::DeleteBlob(const TCVXPageItemID& PageItemID, std::int32_t& BlobSize) {
    const std::int32_t i = Find(PageItemID.PageItemNo);
    if (i < 0) BlobNotFound();
    std::uint8_t* data = LPage.PageData();
    const std::int32_t off = FOffsets[static_cast<std::size_t>(i)];
    const std::int32_t size =
        BlobItemHeaderSize + static_cast<std::int32_t>(DecodeBlobItemHeader(data + off).StoredSize);
    // Everything behind the item moves down. With items of 40, 60 and 50 bytes at 2, 42 and 102,
    // deleting the second moves the third to 42. The regions may overlap, hence memmove.
    std::memmove(data + off, data + off + size, static_cast<std::size_t>(LPage.PageDataSize() - off - size));
    StoreLE16(data, static_cast<std::uint16_t>(FOffsets.size() - 1));
    LPage.SetIsDirty(true);
    BlobSize = size;
    // The offsets behind the gap are stale now, so they are read anew from the page; the new count
    // must already be stored at this point.
    Parse();
}

// Answers false for an id that is not on the page and leaves Blob as it was. The bytes are copied,
// so the result outlives the page.
bool TCVXSmallBlobPage::ReadBlob(TCVXDiskBLOBCache& Blob, const TCVXPageItemID& PageItemID) const {
    const std::int32_t i = Find(PageItemID.PageItemNo);
    if (i < 0) return false;
    const std::uint8_t* at = LPage.PageData() + FOffsets[static_cast<std::size_t>(i)];
    const TCVXBlobItemHeader h = DecodeBlobItemHeader(at);
    Blob.NumBlocks = h.NumBlocks;
    Blob.UncompressedSize = h.UncompressedSize;
    // The copy equals what is stored, so WriteBlob has nothing to do for it.
    Blob.Modified = false;
    Blob.BlobData.assign(at + BlobItemHeaderSize, at + BlobItemHeaderSize + h.StoredSize);
    return true;
}

// --- TCVXDiskBlobManager -------------------------------------------------------------

TCVXDiskBlobManager::TCVXDiskBlobManager(TCVXPageManager& PageManager, const TCVXBaseFieldManager& FieldManager,
                                         TCVXDiskRecordManager& RecordManager)
    : LPageManager(PageManager), LFieldManager(FieldManager), LRecordManager(RecordManager),
      FBlobPageIndex(PageManager) {}

TCVXDiskBlobManager::~TCVXDiskBlobManager() = default;

// Each entry left here belongs to a record buffer that was never cleared.
void TCVXDiskBlobManager::CheckReleased() const {
    if (!FBlobCacheList.empty()) throw ECVXException(20150, "Blob cache not released");
}

// The blob metadata is four bytes, the root page number of the page index, in the same form
// SaveMetadata writes.
void TCVXDiskBlobManager::LoadMetadata(rtl::TStream& Stream) {
    std::uint8_t b[4];
    if (Stream.Read(b, 4) != 4) throw ECVXException(20164, "Invalid table header data");
    FBlobPageIndex.OpenIndex(static_cast<std::int32_t>(LoadLE32(b)));
}

void TCVXDiskBlobManager::SaveMetadata(rtl::TStream& Stream) const {
    std::uint8_t b[4];
    StoreLE32(b, static_cast<std::uint32_t>(FBlobPageIndex.RootPageNo()));
    if (Stream.Write(b, 4) != 4) throw ECVXException(20164, "Invalid table header data");
}

void TCVXDiskBlobManager::CreateBlobPageIndex() { FBlobPageIndex.CreateIndex(SystemSessionID); }

// Checks the number and the type before anybody computes an offset into the record buffer; the
// methods below rely on it raising for a field that is no BLOB.
const TCVXFieldDef& TCVXDiskBlobManager::BlobField(std::int32_t FieldNo) const {
    const TCVXFieldDefs& defs = LFieldManager.FieldDefs();
    if (FieldNo < 0 || FieldNo >= defs.Count() || !IsBLOBFieldType(defs.GetDef(FieldNo).BaseFieldType))
        throw ECVXException(20161, "Pointer is nil");
    return defs.GetDef(FieldNo);
}

// A BLOB field takes ten bytes in the record buffer: the page number at 0, the item number at 4
// and the cache handle at 6.
TCVXPageItemID TCVXDiskBlobManager::FieldBlobID(const std::uint8_t* RecordBuffer, const TCVXFieldDef& Def) {
    const std::uint8_t* p = RecordBuffer + Def.MemoryOffset;
    return {static_cast<std::int32_t>(LoadLE32(p)), LoadLE16(p + 4)};
}

void TCVXDiskBlobManager::SetFieldBlobID(std::uint8_t* RecordBuffer, const TCVXFieldDef& Def,
                                         const TCVXPageItemID& ID) {
    std::uint8_t* p = RecordBuffer + Def.MemoryOffset;
    StoreLE32(p, static_cast<std::uint32_t>(ID.PageNo));
    StoreLE16(p + 4, ID.PageItemNo);
}

// Finds the entry through the handle in the buffer, or nullptr. NewEntry never gives out 0, so a
// zero handle means no entry. A buffer copied byte for byte names the same entry as its source;
// once one of them clears it, the other's handle finds nothing.
TCVXDiskBLOBCache* TCVXDiskBlobManager::CacheEntry(const std::uint8_t* RecordBuffer, std::int32_t FieldNo) const {
    if (!RecordBuffer) return nullptr;
    const TCVXFieldDef& def = BlobField(FieldNo);
    const std::uint32_t handle = LoadLE32(RecordBuffer + def.MemoryOffset + 6);
    auto it = FBlobCacheList.find(handle);
    return it == FBlobCacheList.end() ? nullptr : it->second.get();
}

// Overwrites the handle in the buffer without releasing the entry it named before, so callers
// first clear the field or make sure it has no entry.
std::uint32_t TCVXDiskBlobManager::NewEntry(std::uint8_t* RecordBuffer, const TCVXFieldDef& Def) {
    std::uint32_t handle = FNextHandle++;
    // Skips 0 when the counter wraps, since 0 stands for no entry.
    if (handle == 0) handle = FNextHandle++;
    FBlobCacheList.emplace(handle, std::make_unique<TCVXDiskBLOBCache>());
    StoreLE32(RecordBuffer + Def.MemoryOffset + 6, handle);
    return handle;
}

// --- Storing ---------------------------------------------------------------------------

TCVXPageItemID TCVXDiskBlobManager::StoreValue(std::int32_t SessionID, const TCVXDiskBLOBCache& Blob) {
    // The stored size decides, not the uncompressed one. ReadChainInfo applies the same test and
    // treats a chain of shared size as damaged, so the two must change together.
    return IsSharedBlobSize(static_cast<std::int64_t>(Blob.BlobData.size()), LPageManager.PageDataSize())
               ? StoreShared(SessionID, Blob)
               : StoreChain(SessionID, Blob);
}

TCVXPageItemID TCVXDiskBlobManager::StoreShared(std::int32_t SessionID, const TCVXDiskBLOBCache& Blob) {
    // The item with its header, as the page index counts it; DeleteShared gives back the same
    // amount.
    const std::int32_t z = BlobItemHeaderSize + static_cast<std::int32_t>(Blob.BlobData.size());
    std::int32_t pageNo = -1;
    std::int32_t fill = 0;
    TCVXPage* page = nullptr;
    if (FBlobPageIndex.FindPageForNewBlob(SessionID, z, pageNo)) {
        fill = FBlobPageIndex.GetBlobPageAllocatedSpace(SessionID, pageNo);
        page = LPageManager.GetPage(SessionID, pageNo, BlobPageType);
    } else {
        page = LPageManager.AddPage(SessionID, BlobPageType);
        // The view below parses the page in its constructor, so a new page needs its item count of
        // 0 first.
        StoreLE16(page->PageData(), 0);
    }
    TCVXPageHold hold(LPageManager, page);
    TCVXSmallBlobPage view(*page);
    TCVXPageItemID id;
    view.AddBlob(Blob, id, fill);
    // The index hears of the item only after AddBlob has succeeded; a page found full raises
    // before this and leaves the index unchanged.
    FBlobPageIndex.AddBlob(SessionID, z, page->PageNo());
    return id;
}

// Writes the data pages first, then the list of their numbers, and last the locator on the first
// page, because the place of the list is known only when the data has ended. ReadChainInfo
// recomputes this layout from the stored size, so any change here needs the same change there and
// in ChainGeometry.
TCVXPageItemID TCVXDiskBlobManager::StoreChain(std::int32_t SessionID, const TCVXDiskBLOBCache& Blob) {
    const std::int32_t d = LPageManager.PageDataSize();
    const std::int64_t s = static_cast<std::int64_t>(Blob.BlobData.size());
    const std::uint8_t* src = Blob.BlobData.data();
    std::vector<std::int32_t> dataPages;
    std::int32_t lastEnd = 0;
    {
        TCVXPageHold first(LPageManager, LPageManager.AddPage(SessionID, BlobPageType));
        TCVXBlobItemHeader h;
        h.ItemID = BlobChainItemNo;
        h.NumBlocks = Blob.NumBlocks;
        h.StoredSize = s;
        h.UncompressedSize = Blob.UncompressedSize;
        EncodeBlobItemHeader(h, first->PageData());
        // The locator's place between header and data is left out here and filled at the end.
        const std::int64_t n = std::min<std::int64_t>(s, d - BlobChainDataOffset);
        std::memcpy(first->PageData() + BlobChainDataOffset, src, static_cast<std::size_t>(n));
        dataPages.push_back(first->PageNo());
        lastEnd = static_cast<std::int32_t>(BlobChainDataOffset + n);
        src += n;
    }
    // What the first page did not take. A value that fits there skips the loop, and lastEnd keeps
    // the end of the data on that page.
    for (std::int64_t rest = s - (lastEnd - BlobChainDataOffset); rest > 0;) {
        TCVXPageHold page(LPageManager, LPageManager.AddPage(SessionID, BlobPageType));
        const std::int64_t n = std::min<std::int64_t>(rest, d);
        std::memcpy(page->PageData(), src, static_cast<std::size_t>(n));
        dataPages.push_back(page->PageNo());
        lastEnd = static_cast<std::int32_t>(n);
        src += n;
        rest -= n;
    }
    // The page list: after the last data byte, or on a page of its own.
    TLocator loc;
    loc.PageCount = static_cast<std::int32_t>(dataPages.size());
    TCVXPageHold list(LPageManager, nullptr);
    std::int32_t off = 0;
    // A full last page leaves no place for the list, so it starts at 0 on a new page. Otherwise it
    // starts right behind the data, even when fewer than four bytes are left.
    if (lastEnd >= d) {
        list = TCVXPageHold(LPageManager, LPageManager.AddPage(SessionID, BlobPageType));
        off = 0;
    } else {
        list = TCVXPageHold(LPageManager, LPageManager.GetPage(SessionID, dataPages.back(), BlobPageType));
        off = lastEnd;
    }
    // Taken before the loop, which may move on to other pages. With pages of 1000 bytes and data
    // ending at 998, the locator says 998 on the last data page, although the first number goes to
    // offset 0 of the next list page.
    loc.FirstListPageNo = list->PageNo();
    loc.ListOffset = static_cast<std::uint16_t>(off);
    for (std::size_t i = 0; i < dataPages.size(); ++i) {
        // A page number is never split over two pages. The full page is linked to the new one
        // before the hold moves on, since the reader follows that link.
        if (off + 4 > d) {
            TCVXPageHold next(LPageManager, LPageManager.AddPage(SessionID, BlobPageType));
            SetNextPageNo(*list.Get(), next->PageNo());
            list = std::move(next);
            off = 0;
        }
        StoreLE32(list->PageData() + off, static_cast<std::uint32_t>(dataPages[i]));
        list->SetIsDirty(true);
        off += 4;
    }
    list.Release();
    TCVXPageHold first(LPageManager, LPageManager.GetPage(SessionID, dataPages.front(), BlobPageType));
    EncodeLocator(loc, first->PageData() + BlobItemHeaderSize);
    first->SetIsDirty(true);
    // The record keeps the first data page, with the chain marker in place of an item number.
    return {dataPages.front(), BlobChainItemNo};
}

// --- Reading and deleting ----------------------------------------------------------------

TCVXDiskBlobManager::TChainInfo TCVXDiskBlobManager::ReadChainInfo(std::int32_t SessionID, std::int32_t FirstPageNo) {
    const std::int32_t d = LPageManager.PageDataSize();
    const std::int32_t pageCount = LPageManager.GetPageCount();
    // Page 0 never belongs to a chain. The upper bound applies only when the page count is known,
    // that is, above 0.
    auto validNo = [&](std::int32_t No) { return No > 0 && (pageCount <= 0 || No < pageCount); };
    if (!validNo(FirstPageNo)) DamagedChain();
    TChainInfo info;
    TLocator loc;
    {
        TCVXPageHold first(LPageManager, LPageManager.GetPage(SessionID, FirstPageNo, BlobPageType));
        // Header and locator must fit on the page before they are decoded. The four bytes more
        // also make sure that a fresh list page can hold at least one number.
        if (d < BlobChainDataOffset + 4) DamagedChain();
        info.Header = DecodeBlobItemHeader(first->PageData());
        loc = DecodeLocator(first->PageData() + BlobItemHeaderSize);
    }
    const std::int64_t s = info.Header.StoredSize;
    // StoreValue never makes a chain of a size that belongs on a shared page.
    if (s < 0 || IsSharedBlobSize(s, d)) DamagedChain();
    std::int64_t expectedPages = 0;
    std::int32_t lastEnd = 0;
    // The size alone fixes the page count and the place of the list, so the locator must match
    // both exactly.
    ChainGeometry(s, d, expectedPages, lastEnd);
    const std::int32_t expectedOffset = lastEnd >= d ? 0 : lastEnd;
    if (loc.PageCount != expectedPages || loc.ListOffset != expectedOffset || !validNo(loc.FirstListPageNo))
        DamagedChain();
    // The list, every number checked and no page named twice.
    std::set<std::int32_t> seen;
    std::int32_t listPage = loc.FirstListPageNo;
    std::int32_t off = loc.ListOffset;
    TCVXPageHold list(LPageManager, LPageManager.GetPage(SessionID, listPage, BlobPageType));
    info.ListPages.push_back(listPage);
    for (std::int32_t i = 0; i < loc.PageCount; ++i) {
        if (off + 4 > d) {
            const std::int32_t next = PageHeaderNextPageNo(list->PageBuffer());
            // Each list page after the first supplies at least one number, so there can be no more
            // than PageCount + 1 of them; a longer run of links is damage.
            if (!validNo(next) || info.ListPages.size() > static_cast<std::size_t>(loc.PageCount)) DamagedChain();
            list = TCVXPageHold(LPageManager, LPageManager.GetPage(SessionID, next, BlobPageType));
            info.ListPages.push_back(next);
            off = 0;
        }
        const std::int32_t no = static_cast<std::int32_t>(LoadLE32(list->PageData() + off));
        off += 4;
        // A page named twice would put the same bytes into the value twice and be removed twice on
        // deletion.
        if (!validNo(no) || !seen.insert(no).second) DamagedChain();
        info.DataPages.push_back(no);
    }
    // There is at least one entry, because the page count matched a geometry that never gives less
    // than 1.
    if (info.DataPages.front() != FirstPageNo) DamagedChain();
    // The first list page is the last data page exactly when the list follows the data.
    const bool sharesLast = expectedOffset != 0;
    if (sharesLast != (info.ListPages.front() == info.DataPages.back())) DamagedChain();
    // Further list pages must be neither data pages nor repeated. The first is passed over when it
    // doubles as the last data page, being in the set already.
    for (std::size_t i = sharesLast ? 1 : 0; i < info.ListPages.size(); ++i)
        if (!seen.insert(info.ListPages[i]).second) DamagedChain();
    return info;
}

void TCVXDiskBlobManager::ReadChain(std::int32_t SessionID, std::int32_t FirstPageNo, TCVXDiskBLOBCache& Blob) {
    const TChainInfo info = ReadChainInfo(SessionID, FirstPageNo);
    const std::int32_t d = LPageManager.PageDataSize();
    // The buffer is allocated only after ReadChainInfo has matched the stored size with the pages
    // listed, so a damaged size raises instead of asking for huge memory.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(info.Header.StoredSize));
    std::int64_t pos = 0;
    for (std::size_t i = 0; i < info.DataPages.size(); ++i) {
        TCVXPageHold page(LPageManager, LPageManager.GetPage(SessionID, info.DataPages[i], BlobPageType));
        const std::int32_t from = i == 0 ? BlobChainDataOffset : 0;
        // Full pages until the last one, which gives only what is still missing; the page list may
        // follow the data there.
        const std::int64_t n = std::min<std::int64_t>(d - from, info.Header.StoredSize - pos);
        std::memcpy(data.data() + pos, page->PageData() + from, static_cast<std::size_t>(n));
        pos += n;
    }
    // Blob is filled only after the last page was read, so a failure on the way leaves it
    // unchanged.
    Blob.NumBlocks = info.Header.NumBlocks;
    Blob.UncompressedSize = info.Header.UncompressedSize;
    Blob.Modified = false;
    Blob.BlobData = std::move(data);
}

bool TCVXDiskBlobManager::ReadShared(std::int32_t SessionID, const TCVXPageItemID& BlobID, TCVXDiskBLOBCache& Blob) {
    TCVXPageHold page(LPageManager, LPageManager.GetPage(SessionID, BlobID.PageNo, BlobPageType));
    return TCVXSmallBlobPage(*page.Get()).ReadBlob(Blob, BlobID);
}

// Item number 255 can mean a chain or a shared item, and only the page can tell. A page that holds
// a shared item 255 decides for shared.
bool TCVXDiskBlobManager::IsChainID(std::int32_t SessionID, const TCVXPageItemID& BlobID) {
    if (BlobID.PageItemNo == BlobChainItemNo) return true;
    if (BlobID.PageItemNo != 255) return false;
    // Never given out to a shared item here, but a file may hold one.
    try {
        TCVXPageHold page(LPageManager, LPageManager.GetPage(SessionID, BlobID.PageNo, BlobPageType));
        return !TCVXSmallBlobPage(*page.Get()).HasItem(255);
    } catch (const rtl::Exception&) {
        // A chain's first page has its item id where a shared page has its item count, so it may
        // well fail to parse. The value is then taken for a chain, and ReadChainInfo makes the
        // full checks.
        return true;
    }
}

void TCVXDiskBlobManager::ReadValue(std::int32_t SessionID, const TCVXPageItemID& BlobID, TCVXDiskBLOBCache& Blob) {
    if (!IsBlobIDSet(BlobID)) throw ECVXException(20162, "Cannot read BLOB field value");
    if (IsChainID(SessionID, BlobID))
        ReadChain(SessionID, BlobID.PageNo, Blob);
    else if (!ReadShared(SessionID, BlobID, Blob))
        BlobNotFound();
}

// The inner block ends the hold and the view before the page may be removed. The page goes with
// its last item, and the index is told the size freed in either case.
void TCVXDiskBlobManager::DeleteShared(std::int32_t SessionID, const TCVXPageItemID& BlobID) {
    std::int32_t z = 0;
    bool empty = false;
    {
        TCVXPageHold page(LPageManager, LPageManager.GetPage(SessionID, BlobID.PageNo, BlobPageType));
        TCVXSmallBlobPage view(*page.Get());
        view.DeleteBlob(BlobID, z);
        empty = view.BlobCount() == 0;
    }
    if (empty) LPageManager.RemovePage(SessionID, BlobID.PageNo);
    FBlobPageIndex.DeleteBlob(SessionID, z, BlobID.PageNo);
}

void TCVXDiskBlobManager::DeleteValue(std::int32_t SessionID, const TCVXPageItemID& BlobID) {
    if (!IsBlobIDSet(BlobID)) return;
    if (!IsChainID(SessionID, BlobID)) {
        DeleteShared(SessionID, BlobID);
        return;
    }
    // Every page is checked before the first one is released.
    const TChainInfo info = ReadChainInfo(SessionID, BlobID.PageNo);
    for (std::int32_t no : info.DataPages) LPageManager.RemovePage(SessionID, no);
    // When the list follows the data, its first page is the last data page and has just been
    // removed; skipping it avoids a second removal.
    for (std::int32_t no : info.ListPages)
        if (no != info.DataPages.back()) LPageManager.RemovePage(SessionID, no);
}

// --- Record buffers ------------------------------------------------------------------------

void TCVXDiskBlobManager::ReadBlob(std::int32_t SessionID, std::uint8_t* RecordBuffer, std::int32_t FieldNo) {
    const TCVXFieldDef& def = BlobField(FieldNo);
    // An entry already there wins, also a modified one, so reading never overwrites a value
    // waiting to be written.
    if (CacheEntry(RecordBuffer, FieldNo)) return;
    const TCVXPageItemID id = FieldBlobID(RecordBuffer, def);
    // No entry is made for a field without a stored value; callers look for the entry again
    // afterwards.
    if (!IsBlobIDSet(id)) return;
    const std::uint32_t handle = NewEntry(RecordBuffer, def);
    try {
        ReadValue(SessionID, id, *FBlobCacheList.at(handle));
    } catch (...) {
        // Without this the empty entry would stay and pass for the value at the next read.
        ClearBlobInRecordBuffer(RecordBuffer, FieldNo, true);
        throw;
    }
}

// Brings a modified entry to the pages: deletes the old value, stores the new one and drops the
// entry. Unmodified fields are left alone, their entries included. If storing raises, the entry is
// still there and still modified.
void TCVXDiskBlobManager::WriteBlob(std::int32_t SessionID, std::uint8_t* RecordBuffer, std::int32_t FieldNo) {
    const TCVXFieldDef& def = BlobField(FieldNo);
    TCVXDiskBLOBCache* entry = CacheEntry(RecordBuffer, FieldNo);
    if (!entry || !entry->Modified) return;
    const TCVXPageItemID old = FieldBlobID(RecordBuffer, def);
    if (IsBlobIDSet(old)) {
        DeleteValue(SessionID, old);
        // The id is reset before the new value is stored, so a failure there does not leave the
        // record naming deleted pages.
        SetFieldBlobID(RecordBuffer, def, {-1, BlobChainItemNo});
    }
    // An empty value takes no page; its field keeps an unset id.
    if (entry->UncompressedSize > 0) SetFieldBlobID(RecordBuffer, def, StoreValue(SessionID, *entry));
    // The call below drops unmodified entries only, so the flag has to go first. The entry pointer
    // is dead after it.
    entry->Modified = false;
    ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
}

// Deletes the stored value and resets the id in this buffer. The cache entry stays, but no longer
// counts as modified, so a later WriteBlob does not bring the value back; it still has to be
// cleared.
void TCVXDiskBlobManager::DeleteBlob(std::int32_t SessionID, std::uint8_t* RecordBuffer, std::int32_t FieldNo) {
    const TCVXFieldDef& def = BlobField(FieldNo);
    if (IsFieldNull(RecordBuffer, FieldNo)) return;
    const TCVXPageItemID id = FieldBlobID(RecordBuffer, def);
    if (IsBlobIDSet(id)) {
        DeleteValue(SessionID, id);
        SetFieldBlobID(RecordBuffer, def, {-1, BlobChainItemNo});
    }
    if (TCVXDiskBLOBCache* entry = CacheEntry(RecordBuffer, FieldNo)) entry->Modified = false;
}

void TCVXDiskBlobManager::WriteBlobs(std::int32_t SessionID, std::uint8_t* RecordBuffer) {
    const TCVXFieldDefs& defs = LFieldManager.FieldDefs();
    for (std::int32_t i = 0; i < defs.Count(); ++i)
        if (IsBLOBFieldType(defs.GetDef(i).BaseFieldType)) WriteBlob(SessionID, RecordBuffer, i);
}

void TCVXDiskBlobManager::DeleteBlobs(std::int32_t SessionID, std::uint8_t* RecordBuffer) {
    const TCVXFieldDefs& defs = LFieldManager.FieldDefs();
    for (std::int32_t i = 0; i < defs.Count(); ++i)
        if (IsBLOBFieldType(defs.GetDef(i).BaseFieldType)) DeleteBlob(SessionID, RecordBuffer, i);
}

void TCVXDiskBlobManager::CopyBlobFromRecordBufferToStream(std::int32_t SessionID, std::uint8_t* RecordBuffer,
                                                           std::int32_t FieldNo, TCVXBLOBDescriptor& Descriptor,
                                                           rtl::TStream& Stream) {
    // A null field gives zero sizes and leaves the stream untouched. Otherwise the bytes are
    // written as stored, not unpacked, at the stream's current position.
    if (IsFieldNull(RecordBuffer, FieldNo)) {
        Descriptor.NumBlocks = 0;
        Descriptor.UncompressedSize = 0;
        return;
    }
    if (!CacheEntry(RecordBuffer, FieldNo)) ReadBlob(SessionID, RecordBuffer, FieldNo);
    TCVXDiskBLOBCache* entry = CacheEntry(RecordBuffer, FieldNo);
    // The field is not null but has no stored value either, so there is nothing to copy.
    if (!entry) throw ECVXException(20162, "Cannot read BLOB field value");
    const std::int64_t n = static_cast<std::int64_t>(entry->BlobData.size());
    if (n > 0 && Stream.Write(entry->BlobData.data(), n) != n)
        throw ECVXException(20162, "Cannot read BLOB field value");
    Descriptor.NumBlocks = entry->NumBlocks;
    Descriptor.UncompressedSize = entry->UncompressedSize;
}

// Puts the value into the cache only; WriteBlob brings it to the pages later. The field's former
// entry is dropped first, even a modified one.
void TCVXDiskBlobManager::CopyBlobFromStreamToRecordBuffer(std::uint8_t* RecordBuffer, std::int32_t FieldNo,
                                                           TCVXCompressedBLOBStream& Stream) {
    const TCVXFieldDef& def = BlobField(FieldNo);
    ClearBlobInRecordBuffer(RecordBuffer, FieldNo, true);
    // The value's blocks only: bytes a cut left behind them, or an old copy
    // in front of a value that moved, are not part of it.
    rtl::TStream& stored = Stream.CompressedStream();
    const std::int64_t start = Stream.BLOBDescriptor().StartPosition;
    const std::int64_t size = std::max<std::int64_t>(0, Stream.StoredSize());
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size > 0) {
        stored.Seek(start, rtl::TSeekOrigin::soBeginning);
        if (stored.Read(bytes.data(), size) != size) throw ECVXException(20162, "Cannot read BLOB field value");
    }
    // The entry is made after the bytes were read in full, so a short read leaves no half-filled
    // entry behind.
    const std::uint32_t handle = NewEntry(RecordBuffer, def);
    TCVXDiskBLOBCache& entry = *FBlobCacheList.at(handle);
    entry.NumBlocks = static_cast<std::int32_t>(Stream.BLOBDescriptor().NumBlocks);
    entry.UncompressedSize = Stream.Size();
    entry.Modified = true;
    entry.BlobData = std::move(bytes);
    // The null flag follows the plain length: a value of length 0 makes the field null.
    SetFieldNull(RecordBuffer, FieldNo, Stream.Size() == 0);
}

// Drops the field's entry and zeroes its handle. A modified entry survives unless ForceClear is
// set, because it is the only copy of a value not yet written.
void TCVXDiskBlobManager::ClearBlobInRecordBuffer(std::uint8_t* RecordBuffer, std::int32_t FieldNo,
                                                  bool ForceClear) {
    if (!RecordBuffer) return;
    const TCVXFieldDef& def = BlobField(FieldNo);
    const std::uint32_t handle = LoadLE32(RecordBuffer + def.MemoryOffset + 6);
    auto it = FBlobCacheList.find(handle);
    if (it == FBlobCacheList.end()) return;
    if (it->second->Modified && !ForceClear) return;
    FBlobCacheList.erase(it);
    StoreLE32(RecordBuffer + def.MemoryOffset + 6, 0);
}

// Returns copies of the values not yet written, with their field numbers, so they outlive the
// clearing of the buffer. RestoreModifiedEntries puts them back.
std::vector<std::pair<std::int32_t, TCVXDiskBLOBCache>> TCVXDiskBlobManager::ModifiedEntries(
    const std::uint8_t* RecordBuffer) const {
    std::vector<std::pair<std::int32_t, TCVXDiskBLOBCache>> entries;
    if (!RecordBuffer) return entries;
    const TCVXFieldDefs& defs = LFieldManager.FieldDefs();
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
        if (!IsBLOBFieldType(defs.GetDef(i).BaseFieldType)) continue;
        const TCVXDiskBLOBCache* entry = CacheEntry(RecordBuffer, i);
        if (entry && entry->Modified) entries.emplace_back(i, *entry);
    }
    return entries;
}

void TCVXDiskBlobManager::RestoreModifiedEntries(
    std::uint8_t* RecordBuffer, const std::vector<std::pair<std::int32_t, TCVXDiskBLOBCache>>& Entries) {
    if (!RecordBuffer) return;
    for (const auto& [field, saved] : Entries) {
        const TCVXDiskBLOBCache* live = CacheEntry(RecordBuffer, field);
        // A modified value already in the buffer is kept; an unmodified entry gives way to the
        // saved one.
        if (live && live->Modified) continue;
        ClearBlobInRecordBuffer(RecordBuffer, field, true);
        const std::uint32_t handle = NewEntry(RecordBuffer, BlobField(field));
        *FBlobCacheList.at(handle) = saved;
    }
}

// Hands out a pointer into the cache entry, not a copy: it holds only until the entry is cleared
// or replaced. A null field gives an empty descriptor and nullptr.
void TCVXDiskBlobManager::GetDirectBlobInfoFromRecordBuffer(std::int32_t SessionID, std::uint8_t* RecordBuffer,
                                                            std::int32_t FieldNo,
                                                            TCVXPartialTemporaryBLOBDescriptor& Descriptor,
                                                            std::uint8_t*& pBlobData) {
    // Called only for its check of the field number and type.
    BlobField(FieldNo);
    Descriptor = TCVXPartialTemporaryBLOBDescriptor{};
    pBlobData = nullptr;
    if (!RecordBuffer) throw ECVXException(20161, "Pointer is nil");
    if (IsFieldNull(RecordBuffer, FieldNo)) return;
    if (!CacheEntry(RecordBuffer, FieldNo)) ReadBlob(SessionID, RecordBuffer, FieldNo);
    TCVXDiskBLOBCache* entry = CacheEntry(RecordBuffer, FieldNo);
    if (!entry) throw ECVXException(20291, "Cannot read BLOB field value");
    Descriptor.NumBlocks = entry->NumBlocks;
    Descriptor.UncompressedSize = entry->UncompressedSize;
    Descriptor.CompressedSize = static_cast<std::int64_t>(entry->BlobData.size());
    pBlobData = entry->BlobData.empty() ? nullptr : entry->BlobData.data();
}

void TCVXDiskBlobManager::SetDirectBlobInfoFromRecordBuffer(std::uint8_t* RecordBuffer, std::int32_t FieldNo,
                                                            const TCVXPartialTemporaryBLOBDescriptor& Descriptor,
                                                            const std::uint8_t* pBlobData) {
    const TCVXFieldDef& def = BlobField(FieldNo);
    if (!RecordBuffer) throw ECVXException(20161, "Pointer is nil");
    // All arguments are checked before the old entry is touched, so a refused call leaves the
    // field as it was.
    if (Descriptor.CompressedSize < 0 || Descriptor.UncompressedSize < 0 || Descriptor.NumBlocks < 0)
        throw ECVXException(20248, "Invalid blob field size");
    // A value with stored bytes but no plain length (or the reverse) could
    // never be read back; it is taken as the empty value.
    const bool empty = Descriptor.CompressedSize == 0 || Descriptor.UncompressedSize == 0;
    if (!empty && !pBlobData) throw ECVXException(20161, "Pointer is nil");
    std::vector<std::uint8_t> bytes;
    // Copied before the old entry is cleared, because pBlobData may point into that very entry
    // when it came from GetDirectBlobInfoFromRecordBuffer.
    if (!empty) bytes.assign(pBlobData, pBlobData + Descriptor.CompressedSize);
    ClearBlobInRecordBuffer(RecordBuffer, FieldNo, true);
    const std::uint32_t handle = NewEntry(RecordBuffer, def);
    TCVXDiskBLOBCache& entry = *FBlobCacheList.at(handle);
    entry.NumBlocks = empty ? 0 : Descriptor.NumBlocks;
    entry.UncompressedSize = empty ? 0 : Descriptor.UncompressedSize;
    entry.Modified = true;
    entry.BlobData = std::move(bytes);
    SetFieldNull(RecordBuffer, FieldNo, empty);
}

// Walks all records and deletes the values they name, so the records must still be readable when
// it runs. The ids are reset in the scratch buffer only; no record is written back here.
void TCVXDiskBlobManager::Empty(std::int32_t SessionID) {
    if (!LFieldManager.BlobFieldsPresent()) return;
    TCVXRecordBuffer scratch(LRecordManager.RecordBufferSize);
    TCVXNavigationInfo nav;
    nav.GetRecordMode = grmNext;
    nav.FirstPosition = true;
    nav.RecordBuffer = scratch.Data();
    for (;;) {
        LRecordManager.GetRecordBuffer(SessionID, nav);
        if (nav.GetRecordResult != grrOK) break;
        DeleteBlobs(SessionID, scratch.Data());
    }
    // Comes after the walk, since each shared value deleted there still updates the index.
    FBlobPageIndex.EmptyIndex(SessionID);
}

void TCVXDiskBlobManager::Delete(std::int32_t SessionID) {
    if (!LFieldManager.BlobFieldsPresent()) return;
    // Emptying needs the index, so the index is dropped last.
    Empty(SessionID);
    FBlobPageIndex.DropIndex(SessionID);
}

}  // namespace dbengine
