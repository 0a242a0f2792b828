#pragma once
// TCVXDatabaseFreeSpaceManager: which page number a new page gets, and which
// pages are in use. It keeps the page free-space maps (PFS: one bit per page)
// and the extent allocation maps (EAM: two bits per extent) inside the file,
// grows the file in steps when no page is free and shrinks it when enough
// pages at its end are free.
//
// Map pages are read and written directly in the file, outside the page cache.
// While one allocation or release runs (under the header lock, so no other
// process changes the maps meanwhile) each map page is read once and kept;
// every change is written through at once, except inside the page manager's
// pending allocations (a database of one user): there a changed map page and
// the head's counts stay in memory, marked, until the pending change is kept
// (FlushDeferred, before its flush) or rolled back (DiscardDeferred). No
// content is trusted from one call to the next (another process, or a
// rolled-back transaction, may change the maps), except a map page changed
// and not yet written; only the buffers are reused.
// Every allocation and release runs under the header byte lock and inside the
// page manager's rollback journal, so the maps and the head always change
// together: a crash leaves both as they were before or after.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "dbengine/disk/CVXDiskFormat.h"

namespace dbengine {

class TCVXDiskPageManager;
class TCVXPage;

class TCVXDatabaseFreeSpaceManager {
public:
    explicit TCVXDatabaseFreeSpaceManager(TCVXDiskPageManager& PageManager);
    ~TCVXDatabaseFreeSpaceManager();

    // Marks a free page (growing the file when none is) in use and returns it.
    std::int32_t GetPage(std::int32_t DesiredStartPageNo = -1);
    // Marks the page free and shrinks the file when enough pages at its end are.
    void FreePage(std::int32_t PageNo);
    // 30434 for a map page number.
    void CheckPageNoForSystemPages(std::int32_t PageNo) const;
    bool GetPageUsageFromPFS(std::int64_t PageNo);
    // Writes the map pages whose changes were held back (those still inside
    // the file), in ascending page number.
    void FlushDeferred();
    // Drops the held-back changes: the change that made them is rolled back.
    void DiscardDeferred();
    // The map pages FlushDeferred would write, ascending (their old bytes go
    // to the journal with the rest of a commit's, before its one flush).
    std::vector<std::int32_t> DeferredPageNumbers() const;

    std::int32_t AddPagesStep() const;
    std::int32_t DelPagesStep() const { return AddPagesStep(); }
    const TCVXMapGeometry& Geometry() const { return FGeometry; }
    bool SuppressDBHeaderErrors() const { return FSuppressDBHeaderErrors; }
    void SetSuppressDBHeaderErrors(bool Suppress) { FSuppressDBHeaderErrors = Suppress; }

private:
    friend class TMapPagesKept;
    // The map page PageNo of the given type (Code: the error code of a page that
    // cannot be addressed, read or has another type); kept while a call runs.
    TCVXPage& Map(std::int64_t PageNo, std::uint16_t Type, std::int32_t Code);
    void ReloadCounts();
    void StoreCounts();
    void SetPageUsage(std::int64_t PageNo, bool Used);
    void UpdateExtentState(std::int64_t PageNo, std::int32_t RangeCode, std::int32_t TypeCode);
    std::int32_t FindFreePage();
    std::int32_t SearchEAMPage(std::int64_t k);
    std::int32_t AppendPages();
    std::int32_t HighestUsedPage();

    TCVXDiskPageManager& LPageManager;
    TCVXMapGeometry FGeometry;
    std::int32_t FPageCountInExtent;
    std::int32_t FLastUsedPageNo = -1;
    std::int32_t FTotalPageCount = 0;
    bool FSuppressDBHeaderErrors = false;
    bool FKeepMaps = false;
    // Writes a changed map page now, or marks it when writes are held back.
    void MapChanged(std::int64_t PageNo, TCVXPage& Page);
    struct TKeptMap {
        std::unique_ptr<TCVXPage> Page;
        bool Valid = false;  // read (or written) during the current call
        bool Dirty = false;  // changed, not yet written (then always Valid)
    };
    std::map<std::int64_t, TKeptMap> FMaps;
    // The kept map pages may serve the next call (see TMapPagesKept).
    bool FMapsCurrent = false;
    std::uint64_t FMapsEpoch = 0;
};

}  // namespace dbengine
