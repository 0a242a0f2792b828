/*
 * Hands out pages of the database file and takes them back, growing or shrinking the file on the
 * way. Usage lives in map pages inside the file: a PFS map holds one bit per page, an EAM map two
 * bits per extent, and the extent state is worked out again from the page bits after a change.
 * GetPage and FreePage follow one order: header lock and change scope, kept map pages, reload of
 * the counts, the work itself, store of the counts, commit. Map fetches map pages and keeps them
 * in FMaps, where a changed one may wait until FlushDeferred writes it or DiscardDeferred drops
 * it.
 */
#include "dbengine/disk/CVXFreeSpace.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "dbengine/disk/CVXDiskPageManager.h"
#include "dbengine/storage/CVXConst.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

namespace {

// One map page read straight from the file, outside the cache.
std::unique_ptr<TCVXPage> NewMapPage(TCVXDiskPageManager& Manager, std::int64_t PageNo) {
    // Makes only the page object and gives it its number; Map fills it through ReadMap, and
    // AppendPages by laying out a new map.
    auto page = std::make_unique<TCVXPage>(Manager);
    page->SetPageNo(static_cast<std::int32_t>(PageNo));
    return page;
}

}  // namespace

// Runs under the header lock inside a change of the file: both are taken
// here for callers that did not take them already (they nest).
class TFreeSpaceChange {
public:
    TFreeSpaceChange(TCVXDiskPageManager& Manager, std::int32_t LockCode) : FManager(Manager) {
        FManager.WaitDBHeaderLock(LockCode);
        try {
            FScope = std::make_unique<TCVXDiskPageManager::TChangeScope>(FManager);
        } catch (...) {
            // The destructor does not run when the constructor throws, so the header lock has to
            // be given back here.
            FManager.UnlockDBHeader();
            throw;
        }
    }
    ~TFreeSpaceChange() {
        // The scope must end while the header lock is still held, so it is reset by hand; left to
        // the member's own destruction it would end after the unlock.
        FScope.reset();
        FManager.UnlockDBHeader();
    }
    void Commit() { FScope->Commit(); }

private:
    TCVXDiskPageManager& FManager;
    std::unique_ptr<TCVXDiskPageManager::TChangeScope> FScope;
};

// The geometry is fixed for the life of the object, but the two counts are only a first copy of
// the header; GetPage and FreePage refresh them through ReloadCounts.
TCVXDatabaseFreeSpaceManager::TCVXDatabaseFreeSpaceManager(TCVXDiskPageManager& PageManager)
    : LPageManager(PageManager),
      FGeometry(PageManager.DBHeader().PageSize, PageManager.DBHeader().PageCountInExtent),
      FPageCountInExtent(PageManager.DBHeader().PageCountInExtent),
      FLastUsedPageNo(PageManager.DBHeader().LastUsedPageNo),
      FTotalPageCount(PageManager.DBHeader().TotalPageCount) {}

TCVXDatabaseFreeSpaceManager::~TCVXDatabaseFreeSpaceManager() = default;

std::int32_t TCVXDatabaseFreeSpaceManager::AddPagesStep() const {
    if (FTotalPageCount == 0) return 6;
    // Growth is a tenth of the file, but at least one extent: with extents of 8 pages, a file of
    // 1000 pages grows by 100 and one of 50 pages by 8.
    return std::max(FTotalPageCount / 10, FPageCountInExtent);
}

void TCVXDatabaseFreeSpaceManager::CheckPageNoForSystemPages(std::int32_t PageNo) const {
    if (FGeometry.IsSystemPage(PageNo)) throw ECVXException(30434, "Cannot delete PFS or EAM page. PageNo=%d", {PageNo});
}

// Call it after a TMapPagesKept scope is open: that scope sets FKeepMaps and clears FMapsCurrent
// when the header lock was not held throughout, and the test below relies on both.
void TCVXDatabaseFreeSpaceManager::ReloadCounts() {
    // Within a run of calls that keeps its map pages, the header in memory is
    // the one in the file too (every change of it was written through it).
    if (!(FKeepMaps && FMapsCurrent)) LPageManager.ReadDBHeader();
    FLastUsedPageNo = LPageManager.DBHeader().LastUsedPageNo;
    FTotalPageCount = LPageManager.DBHeader().TotalPageCount;
    // A last used page of -1 means that no page is in use. Otherwise it must lie inside the file,
    // except that an empty file may also carry 0.
    if (FTotalPageCount < 0 || FLastUsedPageNo < -1 || FLastUsedPageNo >= std::max(FTotalPageCount, 1))
        throw ECVXException(20237, "Invalid database format");
}

void TCVXDatabaseFreeSpaceManager::StoreCounts() {
    TCVXDBHeader& h = LPageManager.MutableDBHeader();
    h.LastUsedPageNo = FLastUsedPageNo;
    h.TotalPageCount = FTotalPageCount;
    LPageManager.WriteDBHeaderCounts();
}

// Page must be the one FMaps holds under PageNo. When writes are held back only the entry is
// marked, and FlushDeferred later writes the entry's own page, so changes made to another copy
// would be lost.
void TCVXDatabaseFreeSpaceManager::MapChanged(std::int64_t PageNo, TCVXPage& Page) {
    if (LPageManager.HoldsBackMapWrites()) {
        TKeptMap& kept = FMaps[PageNo];
        kept.Valid = true;
        kept.Dirty = true;
        return;
    }
    LPageManager.WriteMapPage(Page);
}

void TCVXDatabaseFreeSpaceManager::FlushDeferred() {
    // std::map: ascending page numbers. A map page past the end of the file
    // (cut off by a shrink) is not written back.
    const std::int64_t total = LPageManager.DBHeader().TotalPageCount;
    for (auto& [pageNo, kept] : FMaps) {
        if (!kept.Dirty) continue;
        if (pageNo < total) LPageManager.WriteMapPage(*kept.Page);
        // Cleared for a page past the end too, so a map that was cut off does not stay pending.
        kept.Dirty = false;
    }
}

// Uses the same test and the same ascending order as FlushDeferred, so it names the pages a flush
// would write at this moment.
std::vector<std::int32_t> TCVXDatabaseFreeSpaceManager::DeferredPageNumbers() const {
    std::vector<std::int32_t> numbers;
    const std::int64_t total = LPageManager.DBHeader().TotalPageCount;
    for (const auto& [pageNo, kept] : FMaps)
        if (kept.Dirty && pageNo < total) numbers.push_back(static_cast<std::int32_t>(pageNo));
    return numbers;
}

void TCVXDatabaseFreeSpaceManager::DiscardDeferred() {
    for (auto& [pageNo, kept] : FMaps)
        if (kept.Dirty) {
            kept.Dirty = false;
            // The changed content differs from the file, so the next Map call must read the page
            // again. Unchanged pages keep their content until the next outermost scope, which
            // drops them because FMapsCurrent is cleared below.
            kept.Valid = false;
        }
    FMapsCurrent = false;
}

namespace {

// Reads map page PageNo into Page and checks its type.
void ReadMap(TCVXDiskPageManager& Manager, TCVXPage& Page, std::int64_t PageNo, std::uint16_t Type,
             std::int32_t Code) {
    // Page already carries its number; PageNo and Type serve the message only. The type is
    // compared by CheckMapType.
    if (!Manager.ReadMapPage(Page))
        throw ECVXException(Code, "Error reading database file page. Page No: %d, type %d", {PageNo, int(Type)});
}

void CheckMapType(const TCVXPage& Page, std::uint16_t Type, std::int32_t Code) {
    const std::uint16_t found = PageHeaderType(Page.PageBuffer());
    if (found != Type)
        throw ECVXException(Code, "Wrong page type. Found '%s', but expecting: '%s'",
                            {PageTypeName(found), PageTypeName(Type)});
}

}  // namespace

// Keeps the map pages read for the length of one public call. The outermost
// scope also keeps them for the next call when the header lock stays held
// and the lock epoch does not change in between (a run of allocations inside
// one open change reads its map pages once); otherwise the next call reads
// them again.
class TMapPagesKept {
public:
    explicit TMapPagesKept(TCVXDatabaseFreeSpaceManager& Manager)
        : FManager(Manager), FOutermost(!Manager.FKeepMaps) {
        // A nested scope does nothing, so the pages stay valid until the outermost one ends.
        // GetPageUsageFromPFS depends on this when UpdateExtentState calls it in a loop.
        if (FOutermost) {
            TCVXDiskPageManager& disk = FManager.LPageManager;
            if (!disk.HoldsDBHeaderLock() || !FManager.FMapsCurrent || FManager.FMapsEpoch != disk.LockEpoch())
                Forget();
            FEpoch = disk.LockEpoch();
            // The count is remembered rather than tested for zero, so a scope opened while another
            // exception is already unwinding can still end normally.
            FExceptions = std::uncaught_exceptions();
            FManager.FKeepMaps = true;
        }
    }
    ~TMapPagesKept() {
        if (!FOutermost) return;
        FManager.FKeepMaps = false;
        TCVXDiskPageManager& disk = FManager.LPageManager;
        // After an exception the maps and the counts may be half changed, so they are kept for the
        // next call only on a normal exit under the same unbroken lock.
        if (std::uncaught_exceptions() == FExceptions && disk.HoldsDBHeaderLock() && disk.LockEpoch() == FEpoch) {
            FManager.FMapsCurrent = true;
            FManager.FMapsEpoch = FEpoch;
        } else {
            Forget();
        }
    }
    TMapPagesKept(const TMapPagesKept&) = delete;
    TMapPagesKept& operator=(const TMapPagesKept&) = delete;

private:
    void Forget() {
        // A changed map page not yet written is the only copy of its change.
        for (auto& [pageNo, kept] : FManager.FMaps)
            if (!kept.Dirty) kept.Valid = false;
        // This also makes the next ReloadCounts read the header from the file.
        FManager.FMapsCurrent = false;
    }
    TCVXDatabaseFreeSpaceManager& FManager;
    bool FOutermost;
    std::uint64_t FEpoch = 0;
    int FExceptions = 0;
};

// The returned reference stays good while further maps are fetched, because each entry owns its
// page on the heap. UpdateExtentState and SearchEAMPage hold one map while they ask for others.
TCVXPage& TCVXDatabaseFreeSpaceManager::Map(std::int64_t PageNo, std::uint16_t Type, std::int32_t Code) {
    // The limit is the member count, not the header's, so after the file grows FTotalPageCount
    // must be refreshed before a new map is asked for.
    if (PageNo < 0 || PageNo >= FTotalPageCount)
        throw ECVXException(Code, "Page: %d cannot be addressed. TotalPageCount=%d", {PageNo, FTotalPageCount});
    // Only inside a TMapPagesKept scope: the content is valid until the scope ends.
    TKeptMap& kept = FMaps[PageNo];
    if (!kept.Page) {
        kept.Page = NewMapPage(LPageManager, PageNo);
        kept.Valid = false;
    }
    if (!kept.Valid) {
        ReadMap(LPageManager, *kept.Page, PageNo, Type, Code);
        kept.Valid = true;
    }
    // Checked on every call, also for a kept page, so a page asked for as the wrong kind of map is
    // caught without a read.
    CheckMapType(*kept.Page, Type, Code);
    return *kept.Page;
}

bool TCVXDatabaseFreeSpaceManager::GetPageUsageFromPFS(std::int64_t PageNo) {
    const std::int64_t pfsIndex = PageNo / FGeometry.PFSPagesAddressed;
    // Pages covered by a map that lies beyond the last used page count as free, and that map is
    // not read. AppendPages therefore has to move FLastUsedPageNo before it marks anything.
    if (FGeometry.PFSPageNo(pfsIndex) > FLastUsedPageNo) return false;
    TMapPagesKept kept(*this);
    TCVXPage& pfs = Map(FGeometry.PFSPageNo(pfsIndex), ptPFS, 30424);
    const std::int64_t bit = PageNo % FGeometry.PFSPagesAddressed;
    return (pfs.PageData()[bit / 8] >> (bit % 8)) & 1;
}

// Flips one page bit and then brings the extent's state in line. Taking a used page or freeing a
// free one throws before either map is touched. Bit 13 of a map, for example, is byte 1, mask
// 0x20.
void TCVXDatabaseFreeSpaceManager::SetPageUsage(std::int64_t PageNo, bool Used) {
    if (PageNo < 0 || PageNo >= FTotalPageCount)
        throw ECVXException(30430, "Page: %d cannot be addressed. TotalPageCount=%d", {PageNo, FTotalPageCount});
    TCVXPage& pfs = Map(FGeometry.PFSPageNo(PageNo / FGeometry.PFSPagesAddressed), ptPFS, 30424);
    const std::int64_t bit = PageNo % FGeometry.PFSPagesAddressed;
    std::uint8_t& byte = pfs.PageData()[bit / 8];
    const auto mask = static_cast<std::uint8_t>(1u << (bit % 8));
    if (Used && (byte & mask)) throw ECVXException(30425, "Page: %d already used", {PageNo});
    if (!Used && !(byte & mask)) throw ECVXException(30427, "Page: %d already free", {PageNo});
    byte = static_cast<std::uint8_t>(Used ? byte | mask : byte & ~mask);
    MapChanged(FGeometry.PFSPageNo(PageNo / FGeometry.PFSPagesAddressed), pfs);
    // Must follow the flip, since the state is counted from the page bits.
    UpdateExtentState(PageNo, 30431, 30428);
}

void TCVXDatabaseFreeSpaceManager::UpdateExtentState(std::int64_t PageNo, std::int32_t RangeCode,
                                                     std::int32_t TypeCode) {
    const std::int64_t extent = PageNo / FPageCountInExtent;
    const std::int64_t eamPage = FGeometry.EAMPageNo(PageNo / FGeometry.EAMPagesAddressed);
    if (eamPage >= FTotalPageCount)
        throw ECVXException(RangeCode, "Page: %d cannot be addressed. TotalPageCount=%d", {eamPage, FTotalPageCount});
    // The count stops once one used and one free page are seen, as the extent is then known to be
    // mixed.
    std::int64_t used = 0, free = 0;
    for (std::int64_t p = extent * FPageCountInExtent; p < (extent + 1) * FPageCountInExtent && !(used && free); ++p)
        (GetPageUsageFromPFS(p) ? used : free)++;
    // State 3 means that all pages are used and is the one state with the upper bit set, which is
    // the bit SearchEAMPage tests.
    const std::uint8_t state = used && !free ? 3 : (used || free ? 1 : 0);
    TCVXPage& eam = Map(eamPage, ptEAM, TypeCode);
    const std::int64_t entry = extent % FGeometry.EAMExtentsAddressed;
    // Four extents share a byte, lowest pair first: entry 6 is byte 1, shift 4, so state 3 sets
    // 0x30 there.
    std::uint8_t& byte = eam.PageData()[entry / 4];
    const int shift = static_cast<int>(2 * (entry % 4));
    const auto updated = static_cast<std::uint8_t>((byte & ~(3u << shift)) | (state << shift));
    // Most page changes inside a mixed extent leave its state alone; returning here avoids marking
    // or writing the map for nothing.
    if (updated == byte) return;
    byte = updated;
    MapChanged(eamPage, eam);
}

// Where the first byte other than 0xFF may be: full map bytes are skipped
// eight at a time (a growing file's maps are full up to their end).
static std::int64_t FirstNotFull(const std::uint8_t* Data, std::int64_t Size) {
    std::int64_t i = 0;
    for (; i + 8 <= Size; i += 8) {
        std::uint64_t w;
        // Copied rather than read through a cast pointer, which would need aligned data. The
        // result is the start of a group of eight or of the short tail, so callers still have to
        // go on byte by byte.
        std::memcpy(&w, Data + i, 8);
        if (w != ~std::uint64_t(0)) break;
    }
    return i;
}

// Looks for a free page by way of extent map k and returns -1 when it finds none; nothing is
// marked. The extent found only decides which PFS maps are read, and each of those is scanned from
// its start.
std::int32_t TCVXDatabaseFreeSpaceManager::SearchEAMPage(std::int64_t k) {
    TCVXPage& eam = Map(FGeometry.EAMPageNo(k), ptEAM, 30423);
    const std::int64_t dataSize = LPageManager.PageDataSize();
    std::int64_t extent = -1;
    const std::uint8_t* eamData = eam.PageData();
    for (std::int64_t i = FirstNotFull(eamData, dataSize); i < dataSize && extent < 0; ++i) {
        const std::uint8_t b = eamData[i];
        if (b == 0xFF) continue;
        for (int pair = 0; pair < 4; ++pair)
            if (!((b >> (2 * pair + 1)) & 1)) {
                extent = k * FGeometry.EAMExtentsAddressed + i * 4 + pair;
                break;
            }
    }
    if (extent < 0) return -1;
    const std::int64_t first = extent * FPageCountInExtent / FGeometry.PFSPagesAddressed;
    // An extent may reach into a second PFS map, and near the end of the file that map may not
    // exist, so the range is trimmed to maps inside the file.
    std::int64_t last = ((extent + 1) * FPageCountInExtent - 1) / FGeometry.PFSPagesAddressed;
    if (FGeometry.PFSPageNo(first) >= FTotalPageCount) return -1;
    while (last >= first && FGeometry.PFSPageNo(last) >= FTotalPageCount) --last;
    if (last < first) return -1;
    std::int64_t candidate = -1;
    for (std::int64_t idx = first; idx <= last; ++idx) {
        TCVXPage& pfs = Map(FGeometry.PFSPageNo(idx), ptPFS, 30423);
        const std::uint8_t* pfsData = pfs.PageData();
        for (std::int64_t i = FirstNotFull(pfsData, dataSize); i < dataSize; ++i) {
            const std::uint8_t b = pfsData[i];
            if (b == 0xFF) continue;
            int bit = 0;
            while ((b >> bit) & 1) ++bit;
            // In map 0, byte 2 with value 0x07 has bit 3 as its first clear bit, which gives page
            // 2 * 8 + 3 = 19.
            candidate = idx * FGeometry.PFSPagesAddressed + i * 8 + bit;
            break;
        }
    }
    // Map bits past the end of the file are clear as well, so a candidate there is no page yet and
    // is refused.
    return candidate >= 0 && candidate < FTotalPageCount ? static_cast<std::int32_t>(candidate) : -1;
}

// Tries the last extent map first, then the others from the start. A page it returns is already
// marked used; -1 tells GetPage to grow the file.
std::int32_t TCVXDatabaseFreeSpaceManager::FindFreePage() {
    if (FLastUsedPageNo == -1) return -1;
    const std::int64_t lastEAM = FGeometry.LastEAMIndex(FTotalPageCount);
    std::int32_t result = SearchEAMPage(lastEAM);
    for (std::int64_t k = 0; result == -1 && k < lastEAM; ++k) result = SearchEAMPage(k);
    if (result != -1) SetPageUsage(result, true);
    return result;
}

std::int32_t TCVXDatabaseFreeSpaceManager::AppendPages() {
    // With no page in use the maps are laid out again from index 0, even if the file already has
    // pages; otherwise only the maps added by this growth are written.
    const bool noUsedPage = FLastUsedPageNo == -1;
    const std::int64_t oldLastPFS = FTotalPageCount == 0 ? -1 : FGeometry.LastPFSIndex(FTotalPageCount);
    const std::int64_t oldLastEAM = FTotalPageCount == 0 ? -1 : FGeometry.LastEAMIndex(FTotalPageCount);
    std::int64_t newPage = static_cast<std::int64_t>(FLastUsedPageNo) + 1;
    while (FGeometry.IsSystemPage(newPage)) ++newPage;
    const std::int64_t step = AddPagesStep();
    std::int64_t count = step;
    // System pages skipped above may push the new page past a normal step, so the growth is
    // stretched to include it.
    if (newPage >= FTotalPageCount + step) count = newPage - FTotalPageCount + 1;
    while (FGeometry.IsSystemPage(FTotalPageCount + count - 1)) ++count;
    // Page numbers are 32-bit; the sum is taken in 64 bits, so it cannot wrap before this test.
    if (FTotalPageCount + count > 0x7FFFFFFF) throw ECVXException(20064, "Invalid page number");

    LPageManager.ExtendFile(static_cast<std::int32_t>(count));
    FTotalPageCount = LPageManager.DBHeader().TotalPageCount;
    const std::int64_t newLastPFS = FGeometry.LastPFSIndex(FTotalPageCount);
    const std::int64_t newLastEAM = FGeometry.LastEAMIndex(FTotalPageCount);
    const std::int64_t firstPFS = noUsedPage ? 0 : oldLastPFS + 1;
    const std::int64_t firstEAM = noUsedPage ? 0 : oldLastEAM + 1;
    // Writes at once even when map writes are held back, and clears Dirty because file and memory
    // then agree. An entry left from before a shrink is reused.
    auto writeMap = [&](std::int64_t PageNo, std::uint16_t Type) {
        TKeptMap& kept = FMaps[PageNo];
        if (!kept.Page) kept.Page = NewMapPage(LPageManager, PageNo);
        kept.Page->AllocPageBuffer();
        SetPageHeaderType(kept.Page->PageBuffer(), Type);
        // In a PFS map this marks the first page it covers, the map page itself, as used; in an
        // EAM map it gives the first extent state 1.
        kept.Page->PageData()[0] = 1;
        LPageManager.WriteMapPage(*kept.Page);
        kept.Valid = true;
        kept.Dirty = false;
    };
    for (std::int64_t idx = firstPFS; idx <= newLastPFS; ++idx) writeMap(FGeometry.PFSPageNo(idx), ptPFS);
    // All new maps of both kinds must be in place before the first SetPageUsage, because marking
    // one page touches a PFS map and an EAM map.
    for (std::int64_t idx = firstEAM; idx <= newLastEAM; ++idx) writeMap(FGeometry.EAMPageNo(idx), ptEAM);

    FLastUsedPageNo = static_cast<std::int32_t>(newPage);
    for (std::int64_t idx = firstEAM; idx <= newLastEAM; ++idx) SetPageUsage(FGeometry.EAMPageNo(idx), true);
    // The PFS pages already had their own bit set by writeMap, so SetPageUsage would throw for
    // them as already used; only their extent state is still to be worked out.
    for (std::int64_t idx = firstPFS; idx <= newLastPFS; ++idx)
        UpdateExtentState(FGeometry.PFSPageNo(idx), 30431, 30428);
    SetPageUsage(newPage, true);
    return static_cast<std::int32_t>(newPage);
}

std::int32_t TCVXDatabaseFreeSpaceManager::GetPage(std::int32_t) {
    TFreeSpaceChange change(LPageManager, 20231);
    TMapPagesKept kept(*this);
    ReloadCounts();
    std::int32_t result = FindFreePage();
    if (result == -1) result = AppendPages();
    // A page found in a gap below the last used one leaves the mark where it is.
    if (result > FLastUsedPageNo) FLastUsedPageNo = result;
    StoreCounts();
    change.Commit();
    return result;
}

// Scans the maps from the end down for the highest used page that is not a map page; -1 when only
// map pages are left.
std::int32_t TCVXDatabaseFreeSpaceManager::HighestUsedPage() {
    const std::int64_t dataSize = LPageManager.PageDataSize();
    for (std::int64_t idx = FGeometry.LastPFSIndex(FTotalPageCount); idx >= 0; --idx) {
        if (FGeometry.PFSPageNo(idx) >= FTotalPageCount) continue;
        TCVXPage& pfs = Map(FGeometry.PFSPageNo(idx), ptPFS, 30424);
        // Bytes past the file's last page address no page: the scan starts
        // at the byte of the last page rather than at the map's end, which
        // in a file smaller than a map's span cost thousands of empty bytes
        // for every page a commit gave back.
        const std::int64_t lastByte = (std::int64_t(FTotalPageCount) - 1 - FGeometry.PFSPageNo(idx)) / 8;
        for (std::int64_t i = std::min(dataSize - 1, lastByte); i >= 0; --i) {
            const std::uint8_t b = pfs.PageData()[i];
            if (b == 0) continue;
            for (int bit = 7; bit >= 0; --bit) {
                const std::int64_t p = idx * FGeometry.PFSPagesAddressed + i * 8 + bit;
                if (((b >> bit) & 1) && p < FTotalPageCount && !FGeometry.IsSystemPage(p))
                    return static_cast<std::int32_t>(p);
            }
        }
    }
    return -1;
}

void TCVXDatabaseFreeSpaceManager::FreePage(std::int32_t PageNo) {
    TFreeSpaceChange change(LPageManager, 20232);
    TMapPagesKept kept(*this);
    ReloadCounts();
    SetPageUsage(PageNo, false);
    FLastUsedPageNo = HighestUsedPage();
    const std::int64_t step = DelPagesStep();
    const std::int64_t spare = static_cast<std::int64_t>(FTotalPageCount) - FLastUsedPageNo - 1;
    if (spare >= step) {
        // Only whole steps are cut: with 100 pages, last used page 74 and a step of 10, spare is
        // 25 and 20 pages go, leaving 80.
        std::int64_t cut = spare / step * step;
        // Never end the file on a map page: the map page that would follow it
        // (an extent map beside a free-space map) would be cut off, and every
        // later search would fail on the missing page.
        while (cut > 0 && FTotalPageCount - cut > 0 && FGeometry.IsSystemPage(FTotalPageCount - cut - 1)) --cut;
        if (cut > 0) {
            // Set before the cut, so that the header in memory does not name a last used page
            // beyond the new end.
            LPageManager.MutableDBHeader().LastUsedPageNo = FLastUsedPageNo;
            LPageManager.TruncateFile(static_cast<std::int32_t>(cut));
            FTotalPageCount = LPageManager.DBHeader().TotalPageCount;
        }
    }
    StoreCounts();
    change.Commit();
}

}  // namespace dbengine
