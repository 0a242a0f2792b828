/*
 * Stores the rows, index pages and BLOB values of temporary tables, in memory first and in spill
 * files beyond a budget. Rows are only appended, so a row's number is its place in the store; that
 * number, packed into a TCVXPageItemID, also serves as bit number and, plus one, as RecNo. The
 * table creates its field, index and record managers on top of one page store and keeps BLOB
 * values in a separate stream that rows point into by byte position. An insert stores the row
 * first, then updates bitmap and indexes, then applies page changes unless a transaction is open.
 */
#include "dbengine/memory/CVXTemporaryEngine.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dbengine/core/CVXRecordBitmap.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/pages/CVXLittleEndian.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"

namespace dbengine {

namespace {

// Held as 64 bits so that a page number times this size is computed in 64 bits: page 600000 starts
// at byte 2457600000, which a 32-bit product could not hold.
constexpr std::int64_t kTempPageSize = 4096;

// One tenth of the free memory, taken once per store.
std::int64_t MemoryBudget() { return std::max<std::int64_t>(MemoryManager().GetFreeMemorySize(), 0) / 10; }

// Rebuilds the row number from its two parts: PageNo holds the low 32 bits, PageItemNo the bits
// above. PageNo goes through uint32 first because row 2147483648 is stored as a negative PageNo,
// whose sign would otherwise fill the upper bits.
std::int64_t RecordNumber(const TCVXPageItemID& Id) {
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(Id.PageNo)) |
           (static_cast<std::int64_t>(Id.PageItemNo) << 32);
}

// The inverse of RecordNumber for numbers below 2^48. Row 4294967301 (2^32 + 5) becomes PageNo 5
// and PageItemNo 1, and RecordNumber turns that back into 4294967301.
TCVXPageItemID RecordIdOf(std::int64_t N) {
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(N)), static_cast<std::uint16_t>(N >> 32)};
}

}  // namespace

// --- Record store ------------------------------------------------------------------------------

TCVXTemporaryRecordManager::TCVXTemporaryRecordManager(std::int32_t aRecordBufferSize, std::int32_t RecordsPerPage,
                                                       std::int32_t AllocRecordsBy, bool DisableTempFiles)
    : FRecordsPerPage(RecordsPerPage > 0 ? RecordsPerPage : 1),
      FAllocRecordsBy(AllocRecordsBy > 0 ? AllocRecordsBy : 1000),
      FDisableTempFiles(DisableTempFiles) {
    // Checked before anything else because the size is the divisor of the budget below and the
    // factor of each offset in the cache and the file.
    if (aRecordBufferSize <= 0) throw ECVXException(10124, "Invalid record size = %d", {aRecordBufferSize});
    RecordBufferSize = aRecordBufferSize;
    FPageSize = static_cast<std::int64_t>(FRecordsPerPage) * RecordBufferSize;
    // The fixed border between the two places of a row: numbers below it belong to the cache, the
    // others to the file. It must not change while the store lives, since file offsets are counted
    // from it. A budget of 0 sends the first row straight to the file.
    FMaxCachedRecordCount = MemoryBudget() / RecordBufferSize;
    FTempPage = static_cast<std::uint8_t*>(MemoryManager().AllocMem(FPageSize));
}

// Empty must run before FreeCache, as it sets the row counts to 0. The page buffer is freed in a
// try block of its own, so that a failure in the first block does not keep it from being released,
// and no exception leaves the destructor.
TCVXTemporaryRecordManager::~TCVXTemporaryRecordManager() {
    try {
        Empty(SystemSessionID);
        FreeCache();
    } catch (...) {
    }
    void* page = FTempPage;
    FTempPage = nullptr;
    try {
        MemoryManager().FreeAndNillMem(page);
    } catch (...) {
    }
}

// Forgets the rows by resetting the counts; the bytes in the cache stay until new rows overwrite
// them. TableState is raised so that the change shows, and dropping the file discards the spilled
// rows with it.
void TCVXTemporaryRecordManager::Empty(std::int32_t SessionID) {
    (void)SessionID;
    RecordCount = 0;
    FTempPageRecordCount = 0;
    FCachedRecordCount = 0;
    ++TableState;
    FTempPageFile.reset();
    // A cache of one step stays for the records to come: a result table is
    // emptied to serve the next run of its query, which would otherwise give
    // back and take again the same block per run. A grown cache goes.
    if (FAllocatedRecordCount <= FAllocRecordsBy) return;
    FreeCache();
}

// Expects FCachedRecordCount to be 0 already, as it leaves that count alone and ReadRecord would
// otherwise copy from a null cache. The fields are cleared before the memory is given back, so a
// raising free leaves no stale pointer behind.
void TCVXTemporaryRecordManager::FreeCache() {
    FAllocatedRecordCount = 0;
    void* cache = FCache;
    FCache = nullptr;
    MemoryManager().FreeAndNillMem(cache);
}

// Writes the rows waiting in FTempPage to their place in the file and empties the page. It needs
// RecordCount to include the waiting rows and nothing newer, which is why AddRecord calls it
// before counting its own row. With nothing waiting it returns without touching the file, which
// may not exist then.
void TCVXTemporaryRecordManager::FlushTempPage() {
    if (FTempPageRecordCount == 0) return;
    if (FTempPageRecordCount > FRecordsPerPage)
        throw ECVXException(10126, "Invalid record count = %d. Limit is %d", {FTempPageRecordCount, FRecordsPerPage});
    // The waiting rows are the last ones counted. With 1000 rows allowed in the cache, 1201 rows
    // in all and 1 waiting, the result is 200: row 1200 is number 200 in the file.
    const std::int64_t first = RecordCount - FMaxCachedRecordCount - FTempPageRecordCount;
    SeekStreamChecked(*FTempPageFile, 10128, first * RecordBufferSize);
    const std::int64_t size = static_cast<std::int64_t>(FTempPageRecordCount) * RecordBufferSize;
    if (FTempPageFile->Write(FTempPage, size) != size) throw ECVXException(10125, "Error writing to stream");
    // Reset only after a complete write, so that after a failed one the rows still wait in the
    // page and a later flush writes them to the same place.
    FTempPageRecordCount = 0;
}

// Appends a row and returns its ID. Failures of memory or file come back as false, not as an
// exception, and since RecordCount rises only after the row is stored, a failed call adds no row.
bool TCVXTemporaryRecordManager::AddRecord(std::int32_t SessionID, const std::uint8_t* Buffer,
                                           TCVXPageItemID& RecordID) {
    (void)SessionID;
    try {
        // RecordIdOf has room for 48 bits, so a higher number would get the ID of an earlier row.
        if (RecordCount >= (std::int64_t{1} << 48)) return false;
        bool toCache = FCachedRecordCount < FAllocatedRecordCount;
        // The cache must reach its full limit before the first row goes to the file, because
        // ReadRecord picks the place by row number alone. Without temporary files there is no
        // limit and the cache just keeps growing.
        if (!toCache && (FDisableTempFiles || FAllocatedRecordCount < FMaxCachedRecordCount)) {
            // The cache grows by half of what it holds (at least by the
            // step), so that filling it copies each record a bounded number
            // of times however many records come.
            std::int64_t capacity =
                FAllocatedRecordCount + std::max<std::int64_t>(FAllocRecordsBy, FAllocatedRecordCount / 2);
            // With a step of 1000 the capacity runs 1000, 2000, 3000, 4500, 6750. A limit of 4000
            // cuts the fourth step to 4000, and row number 4000 is then the first to go to the
            // file.
            if (!FDisableTempFiles) capacity = std::min(capacity, FMaxCachedRecordCount);
            void* cache = FCache;
            // The local pointer takes the result, and FCache and the capacity change only
            // afterwards; if the call raises, both keep their old values.
            MemoryManager().ReallocMem(cache, capacity * RecordBufferSize);
            FCache = static_cast<std::uint8_t*>(cache);
            FAllocatedRecordCount = capacity;
            toCache = true;
        }
        if (toCache) {
            // RecordCount can serve as the cache index because no row is in the file as long as
            // the cache still takes rows, so it equals FCachedRecordCount here.
            std::memcpy(FCache + RecordCount * RecordBufferSize, Buffer, static_cast<std::size_t>(RecordBufferSize));
            ++FCachedRecordCount;
        } else {
            if (!FTempPageFile) FTempPageFile = std::make_unique<TCVXSpillFile>();
            // The page is flushed before the new row is put in, so the row lands at the start of
            // an empty page and stays there until the next insert or the next read from the file.
            FlushTempPage();
            std::memcpy(FTempPage + static_cast<std::int64_t>(FTempPageRecordCount) * RecordBufferSize, Buffer,
                        static_cast<std::size_t>(RecordBufferSize));
            ++FTempPageRecordCount;
        }
        RecordID = RecordIdOf(RecordCount);
        ++RecordCount;
        ++TableState;
        return true;
    } catch (...) {
        return false;
    }
}

// Rows are never changed or removed one by one, here or in DeleteRecord below. This is what lets a
// row number double as an offset: no row ever moves, and only Empty takes rows away.
bool TCVXTemporaryRecordManager::UpdateRecord(std::int32_t, const std::uint8_t*, const TCVXPageItemID&) {
    return false;
}

bool TCVXTemporaryRecordManager::DeleteRecord(std::int32_t, TCVXPageItemID&) { return false; }

// Copies row N into Buffer, which must hold RecordBufferSize bytes. A negative N never takes the
// file branch, as the limit is not below 0, and is refused by the range check of the cache.
void TCVXTemporaryRecordManager::ReadRecord(std::int64_t N, std::uint8_t* Buffer) {
    if (!FDisableTempFiles && N >= FMaxCachedRecordCount) {
        if (!FTempPageFile) throw ECVXException(10130, "Error retrieving record");
        // The row asked for may still be waiting in the page, so reading can write to the file
        // first. Example: with a limit of 1000 and rows of 100 bytes, row 1200 is read at byte 200
        // * 100 = 20000.
        FlushTempPage();
        SeekStreamChecked(*FTempPageFile, 10129, (N - FMaxCachedRecordCount) * RecordBufferSize);
        ReadStreamChecked(Buffer, RecordBufferSize, *FTempPageFile, 10130);
        return;
    }
    if (N < 0 || N >= FCachedRecordCount) throw ECVXException(10127, "Error retrieving record");
    std::memcpy(Buffer, FCache + N * RecordBufferSize, static_cast<std::size_t>(RecordBufferSize));
}

// Moves one step from Nav.RecordID, or from one of the two end positions, and reads the row if the
// caller gave a buffer. An end position is a place outside the rows: from the first only grmNext
// leads to a row, from the last only grmPrior. An empty store answers grrEOF and leaves the flags
// and the ID as they are.
void TCVXTemporaryRecordManager::GetRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& Nav) {
    (void)SessionID;
    if (RecordCount == 0) {
        Nav.GetRecordResult = grrEOF;
        return;
    }
    std::int64_t n = RecordNumber(Nav.RecordID);
    TCVXGetRecordResult r = grrOK;
    if (Nav.FirstPosition) {
        if (Nav.GetRecordMode == grmNext) {
            n = 0;
            Nav.FirstPosition = false;
        } else {
            r = Nav.GetRecordMode == grmPrior ? grrBOF : grrError;
        }
    } else if (Nav.LastPosition) {
        if (Nav.GetRecordMode == grmPrior) {
            // Stepping back from the end gives the last row itself. With 3 rows, grmNext at row 2
            // gives grrEOF and sets LastPosition; a grmPrior after that returns row 2 again, not
            // row 1.
            n = RecordCount - 1;
            Nav.LastPosition = false;
        } else {
            r = Nav.GetRecordMode == grmNext ? grrEOF : grrError;
        }
    } else {
        switch (Nav.GetRecordMode) {
            case grmCurrent:
                if (n < 0 || n >= RecordCount) r = grrError;
                break;
            case grmNext:
                if (n >= RecordCount - 1) r = grrEOF;
                else ++n;
                break;
            case grmPrior:
                if (n <= 0) r = grrBOF;
                else --n;
                break;
        }
    }
    // Running over an end turns into the matching end position, so that a repeated call in the
    // same direction gives the same result and a call in the other direction re-enters the rows.
    if (r == grrEOF) {
        Nav.FirstPosition = false;
        Nav.LastPosition = true;
    } else if (r == grrBOF) {
        Nav.FirstPosition = true;
        Nav.LastPosition = false;
    }
    if (r == grrOK && Nav.RecordBuffer) ReadRecord(n, Nav.RecordBuffer);
    // On grrEOF and grrBOF the ID is brought to an existing row, even if it pointed beyond the
    // rows. On grrError the ID stays unchanged.
    if (r != grrError) Nav.RecordID = RecordIdOf(std::clamp<std::int64_t>(n, 0, RecordCount - 1));
    Nav.GetRecordResult = r;
}

// Compares whole row numbers, so the order is the order of insertion. Comparing PageNo first would
// be wrong, as it holds the low part, and a signed one at that.
int TCVXTemporaryRecordManager::CompareRecordID(const TCVXPageItemID& RecordID1, const TCVXPageItemID& RecordID2) {
    const std::int64_t a = RecordNumber(RecordID1), b = RecordNumber(RecordID2);
    return a == b ? 0 : a > b ? 1 : -1;
}

// The number is exact here, counted from 1: row 0 gives 1. An ID at or beyond RecordCount gives
// -1.
std::int64_t TCVXTemporaryRecordManager::GetApproximateRecNo(std::int32_t SessionID, const TCVXPageItemID& RecordID) {
    (void)SessionID;
    const std::int64_t n = RecordNumber(RecordID);
    return n < RecordCount ? n + 1 : -1;
}

// --- Page store ---------------------------------------------------------------------------------

TCVXTemporaryPageManager::TCVXTemporaryPageManager(bool DisableTempFiles)
    : FMemoryPageManager(std::make_unique<TCVXMemoryPageManager>()), FDisableTempFiles(DisableTempFiles) {
    SetPageGeometry(static_cast<std::int32_t>(kTempPageSize), 0);
    // Limited to the int32 range because page numbers are int32. With 1 GiB free the budget is
    // 107374182 bytes, which makes 26214 pages kept in memory.
    FMaxMemoryPageCount = static_cast<std::int32_t>(
        std::min<std::int64_t>(MemoryBudget() / kTempPageSize, std::numeric_limits<std::int32_t>::max()));
}

TCVXTemporaryPageManager::~TCVXTemporaryPageManager() = default;

// Decides by page number alone, so the numbers of the two places must not mix: numbers from
// FMaxMemoryPageCount on belong to the file unless temporary files are disabled.
bool TCVXTemporaryPageManager::IsMemoryPage(std::int32_t PageNo) const {
    return FDisableTempFiles || PageNo < FMaxMemoryPageCount;
}

// The range is tested first, so that a negative number or one beyond the map counts as not
// allocated and never reaches GetBit.
bool TCVXTemporaryPageManager::IsAllocated(std::int32_t PageNo) const {
    return PageNo >= 0 && PageNo < FAllocatedPageMap.BitCount() && FAllocatedPageMap.GetBit(PageNo);
}

// Gives the page a number and a place. FAllocatedPageCount is one more than the highest number
// handed out and does not go down when pages are removed; FPageCount counts the pages in use. Once
// the first has reached the memory limit, each new page gets the next number and lies in the file.
void TCVXTemporaryPageManager::InternalAddPage(TCVXPage& Page) {
    if (!FDisableTempFiles && FAllocatedPageCount >= FMaxMemoryPageCount) {
        if (FAllocatedPageCount == std::numeric_limits<std::int32_t>::max())
            throw ECVXException(20064, "Invalid page number");
        if (!FTempPageFile) FTempPageFile = std::make_unique<TCVXSpillFile>();
        const std::int32_t no = FAllocatedPageCount;
        FAllocatedPageMap.SetSize(no + 1);
        FAllocatedPageCount = no + 1;
        ++FPageCount;
        FAllocatedPageMap.SetBit(no, true);
        const std::int64_t needed = kTempPageSize * FAllocatedPageCount;
        // The file grows ahead by half, so that not each new page resizes it, and a page can be
        // read before its first write. Example: page 1000 needs 1001 * 4096 = 4100096 bytes, the
        // file is set to 6150144, and the next growth comes with page 1501.
        if (FTempPageFile->Size() < needed) FTempPageFile->SetSize(needed * 3 / 2);
        Page.SetPageNo(no);
        if (!Page.PageBuffer() || !Page.OwnBuffer()) Page.AllocPageBuffer();
        return;
    }
    FMemoryPageManager->AddPageStorage(Page);
    const std::int32_t no = Page.PageNo();
    // The memory manager picks the number. One below FAllocatedPageCount has been used before and
    // already has its bit in the map; a higher one needs the map enlarged before SetBit.
    if (no >= FAllocatedPageCount) {
        FAllocatedPageCount = no + 1;
        FAllocatedPageMap.SetSize(FAllocatedPageCount);
    }
    FAllocatedPageMap.SetBit(no, true);
    ++FPageCount;
}

// Removing a page that is not allocated does nothing, so a second call cannot lower FPageCount
// twice. For a file page only the bit is cleared: its place in the file stays, and its number is
// not handed out again.
void TCVXTemporaryPageManager::InternalRemovePage(std::int32_t PageNo) {
    if (!IsAllocated(PageNo)) return;
    --FPageCount;
    FAllocatedPageMap.SetBit(PageNo, false);
    if (IsMemoryPage(PageNo)) FMemoryPageManager->RemovePageStorage(PageNo);
}

bool TCVXTemporaryPageManager::InternalReadPage(TCVXPage& Page) {
    if (!IsAllocated(Page.PageNo())) throw ECVXException(10396, "Page allocation not released");
    if (IsMemoryPage(Page.PageNo())) return FMemoryPageManager->ReadPageStorage(Page);
    if (!FTempPageFile) throw ECVXException(30482, "Invalid pointer");
    // The read overwrites the buffer, so the page must own it; a missing or borrowed one is
    // replaced first.
    if (!Page.PageBuffer() || !Page.OwnBuffer()) Page.AllocPageBuffer();
    // The offset is the page number itself, without subtracting the memory pages. The front part
    // of the file that belongs to their numbers is therefore never written by this class.
    SeekStreamChecked(*FTempPageFile, 10129, Page.PageNo() * kTempPageSize);
    ReadStreamChecked(Page.PageBuffer(), kTempPageSize, *FTempPageFile, 10130);
    return true;
}

void TCVXTemporaryPageManager::InternalWritePage(TCVXPage& Page) {
    if (!IsAllocated(Page.PageNo())) throw ECVXException(10397, "Page allocation not released");
    if (IsMemoryPage(Page.PageNo())) return FMemoryPageManager->WritePageStorage(Page);
    if (!FTempPageFile) FTempPageFile = std::make_unique<TCVXSpillFile>();
    SeekStreamChecked(*FTempPageFile, 10128, Page.PageNo() * kTempPageSize);
    WriteStreamChecked(Page.PageBuffer(), kTempPageSize, *FTempPageFile, 10125);
}

// --- Table ---------------------------------------------------------------------------------------------

TCVXTemporaryTableData::TCVXTemporaryTableData(TCVXDatabaseData& DatabaseData, std::int32_t RecordsPerPage,
                                               std::int32_t AllocRecordsBy)
    : TCVXTableData(DatabaseData), FRecordsPerPage(RecordsPerPage), FAllocRecordsBy(AllocRecordsBy) {}

// EmptyTable and DeleteAllIndexes still use the managers and the page store, so they run before
// the resets. The resets stand in the body because it runs before any member is destroyed, which
// frees the managers while the page store still exists.
TCVXTemporaryTableData::~TCVXTemporaryTableData() {
    try {
        if (FRecordManager) EmptyTable(nullptr);
        if (FIndexManager) DeleteAllIndexes(nullptr);
        if (FTempPageManager) FTempPageManager->ApplyChanges(SystemSessionID);
    } catch (...) {
        // A destructor must not raise; the store and its files go below.
    }
    FIndexManager.reset();
    FRecordManager.reset();
    FBLOBFile.reset();
}

std::int32_t TCVXTemporaryTableData::SessionOf(const TCVXCursor* Cursor) {
    return Cursor && Cursor->Session ? Cursor->Session->SessionID : SystemSessionID;
}

// Applies page changes at once for a cursor whose session has no open transaction; otherwise they
// wait for the transaction. Without a cursor nothing is applied here, so such callers have to call
// ApplyChanges on the page store themselves, as DeleteIndex does.
void TCVXTemporaryTableData::ApplyOutsideTransaction(const TCVXCursor* Cursor) {
    if (Cursor && !(Cursor->Session && Cursor->Session->InTransaction)) ApplyChanges(SessionOf(Cursor), false);
}

TCVXTemporaryRecordManager* TCVXTemporaryTableData::TemporaryRecordManager() const {
    return static_cast<TCVXTemporaryRecordManager*>(FRecordManager.get());
}

// Needs the field manager first, as the row size comes from the field definitions.
void TCVXTemporaryTableData::CreateRecordManager() {
    FRecordManager.reset();
    if (!FFieldManager || FFieldManager->FieldDefs().Count() == 0)
        throw ECVXException(10132, "Error creating table - no fields were specified");
    FRecordManager = std::make_unique<TCVXTemporaryRecordManager>(
        FFieldManager->FieldDefs().GetMemoryRecordBufferSize(), FRecordsPerPage, FAllocRecordsBy, DisableTempFiles);
}

// Replaces the BLOB stream by an empty one, which makes each position stored in earlier rows
// meaningless; EmptyTable therefore calls it only after the rows are gone. A table without BLOB
// fields gets no stream, and the BLOB methods that need one then raise a nil pointer error.
void TCVXTemporaryTableData::CreateBLOBFile() {
    FBLOBFile.reset();
    if (!FFieldManager || !FFieldManager->BlobFieldsPresent()) return;
    if (DisableTempFiles)
        FBLOBFile = std::make_unique<TCVXMemoryStream>(nullptr, 1048576);
    else
        FBLOBFile = std::make_unique<TCVXSpillStream>(false);
}

void TCVXTemporaryTableData::CreateTable(TCVXCursor* Cursor, const TCVXFieldDefs& FieldDefs,
                                         const TCVXIndexDefs& IndexDefs, const TCVXConstraintDefs& ConstraintDefs) {
    TCVXDatabaseLock lock(DatabaseData());
    if (FieldDefs.Count() == 0) throw ECVXException(10132, "Error creating table - no fields were specified");
    if (Cursor) {
        SetTableName(Cursor->TableName);
        // Set before the page store, the record manager and the BLOB stream are made, since each
        // of them takes the setting when it is created.
        DisableTempFiles = Cursor->DisableTempFiles;
    }
    // The managers of an earlier life use the old store: they go first.
    FIndexManager.reset();
    FRecordManager.reset();
    FTempPageManager = std::make_unique<TCVXTemporaryPageManager>(DisableTempFiles);
    // Plain pointers to the store that FTempPageManager owns. They must be set anew whenever the
    // store is replaced, and before the index manager is created.
    FPageManager = FTempPageManager.get();
    FTemporaryPageManager = FTempPageManager.get();
    CreateFieldManager(FieldDefs);
    CreateIndexManager(IndexDefs);
    CreateConstraintManager(ConstraintDefs);
    CreateRecordManager();
    if (Cursor) InitCursorRecordSize(*Cursor);
    CreateBLOBFile();
    FIndexManager->CreateIndexesByIndexDefs(Cursor);
    ApplyOutsideTransaction(Cursor);
}

void TCVXTemporaryTableData::DeleteTable(TCVXCursor* Cursor, bool DesignMode) {
    TCVXDatabaseLock lock(DatabaseData());
    TCVXTableData::DeleteTable(Cursor, DesignMode);
    // In design mode a table with open cursors keeps its data object, as the cursors still refer
    // to it. Otherwise the object is handed over to be freed as the last step, and no member may
    // be used after that.
    if (DesignMode && !CursorList().empty()) return;
    DatabaseData().FreeTableData(this);
}

void TCVXTemporaryTableData::EmptyTable(TCVXCursor* Cursor) {
    (void)Cursor;
    TCVXDatabaseLock lock(DatabaseData());
    FBLOBFile.reset();
    TCVXTableData::EmptyTable(nullptr);
    if (FRecordManager) FRecordManager->Empty(SystemSessionID);
    if (FTempPageManager) FTempPageManager->ApplyChanges(SystemSessionID);
    // A table emptied takes new values: it gets a new, empty BLOB stream.
    CreateBLOBFile();
}

void TCVXTemporaryTableData::OpenTable(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    SetTableName(Cursor.TableName);
    TCVXTableData::OpenTable(Cursor);
}

void TCVXTemporaryTableData::AddIndex(TCVXIndexDef& IndexDef, TCVXCursor* Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    TCVXTableData::AddIndex(IndexDef, Cursor);
    ApplyOutsideTransaction(Cursor);
}

void TCVXTemporaryTableData::DeleteIndex(std::int32_t IndexID, TCVXCursor* Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    TCVXTableData::DeleteIndex(IndexID, Cursor);
    if (Cursor)
        ApplyOutsideTransaction(Cursor);
    else if (FTempPageManager)
        FTempPageManager->ApplyChanges(SystemSessionID);
}

std::int64_t TCVXTemporaryTableData::GetRecordBitmapSize(std::int32_t SessionID) {
    (void)SessionID;
    return FRecordManager ? FRecordManager->RecordCount : 0;
}

// Rows are numbered without gaps, so the row number is the bit number and a bitmap of RecordCount
// bits covers the table.
std::int64_t TCVXTemporaryTableData::RecordIDToBitNo(const TCVXPageItemID& RecordID) { return RecordNumber(RecordID); }

TCVXPageItemID TCVXTemporaryTableData::BitNoToRecordID(std::int64_t BitNo) { return RecordIdOf(BitNo); }

// --- BLOB values ------------------------------------------------------------------------------------------

std::int64_t TCVXTemporaryTableData::ItemPosition(const std::uint8_t* RecordBuffer, std::int32_t FieldNo) const {
    // A BLOB field in a row holds only the 8-byte position of its item in FBLOBFile. The value
    // means something only if the field is not null, so callers test that first.
    return static_cast<std::int64_t>(LoadLE64(RecordBuffer + FFieldManager->FieldDefs().GetDef(FieldNo).MemoryOffset));
}

void TCVXTemporaryTableData::SetItemPosition(std::uint8_t* RecordBuffer, std::int32_t FieldNo,
                                             std::int64_t Position) const {
    StoreLE64(RecordBuffer + FFieldManager->FieldDefs().GetDef(FieldNo).MemoryOffset,
              static_cast<std::uint64_t>(Position));
}

// Appends one item, the encoded descriptor followed by CompressedSize bytes, and returns where it
// starts. The bytes come from Data at DataPosition or, if Data is null, from Bytes. Existing items
// are not overwritten: a changed value gets a new item, and the old one stays until the table is
// emptied.
std::int64_t TCVXTemporaryTableData::AppendItem(const TCVXPartialTemporaryBLOBDescriptor& Descriptor,
                                                rtl::TStream* Data, std::int64_t DataPosition, const void* Bytes,
                                                std::int32_t SeekCode, std::int32_t WriteCode) {
    rtl::TStream& file = *FBLOBFile;
    const std::int64_t end = file.Size();
    if (file.Seek(end, rtl::TSeekOrigin::soBeginning) != end)
        throw ECVXException(SeekCode, "Cannot set stream position to %d. Position = %d, Size = %d",
                            {end, file.Position(), end});
    std::uint8_t head[kPartialTemporaryBLOBDescriptorSize];
    EncodePartialBLOBDescriptor(Descriptor, head);
    try {
        WriteStreamChecked(head, sizeof head, file, WriteCode);
        if (Data) {
            Data->Seek(DataPosition, rtl::TSeekOrigin::soBeginning);
            std::vector<std::uint8_t> chunk(65536);
            std::int64_t left = Descriptor.CompressedSize;
            while (left > 0) {
                // A value of 150000 bytes is copied in pieces of 65536, 65536 and 18928, so the
                // memory needed does not grow with the value.
                const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size()));
                ReadStreamChecked(chunk.data(), n, *Data, WriteCode);
                WriteStreamChecked(chunk.data(), n, file, WriteCode);
                left -= n;
            }
        } else if (Descriptor.CompressedSize > 0) {
            WriteStreamChecked(Bytes, Descriptor.CompressedSize, file, WriteCode);
        }
    } catch (...) {
        // A half-written item is cut off again, so the file keeps only whole items.
        try {
            file.SetSize(end);
        } catch (...) {
        }
        throw;
    }
    return end;
}

// Stores the value of a BLOB stream as a new item and points the field of the current row buffer
// to it. The row itself is not stored here; InsertRecord does that later with the same buffer. A
// TCVXStream that was not modified leaves the field as it is.
void TCVXTemporaryTableData::WriteBLOBFieldToRecordBuffer(TCVXCursor& Cursor, std::int32_t FieldNo,
                                                          rtl::TStream& BLOBStream) {
    TCVXDatabaseLock lock(DatabaseData());
    if (!FBLOBFile) throw ECVXException(10144, "Nil pointer occured");
    if (!Cursor.CurrentRecordBuffer) throw ECVXException(10144, "Nil pointer occured");
    if (auto* stream = dynamic_cast<TCVXStream*>(&BLOBStream); stream && !stream->Modified()) return;
    std::unique_ptr<rtl::TStream> scratch;
    TCVXBLOBValueStream& value = BLOBValueOf(BLOBStream, scratch, [&] {
        // Opened with bomWrite, so the value starts empty and the stored one is not read. The call
        // takes the database lock again while it is held here.
        return InternalCreateBlobStream(Cursor, false, FieldNo, bomWrite);
    });
    std::uint8_t* buffer = Cursor.CurrentRecordBuffer;
    // An empty value is stored as null and takes no room in the stream.
    if (value.Value().Size() == 0) {
        SetFieldNull(buffer, FieldNo, true);
        return;
    }
    const TCVXBLOBDescriptor& d = value.Value().BLOBDescriptor();
    rtl::TStream& stored = value.Stored();
    TCVXPartialTemporaryBLOBDescriptor item;
    item.NumBlocks = static_cast<std::int32_t>(d.NumBlocks);
    item.UncompressedSize = d.UncompressedSize;
    // The value's own blocks: a cut on a block boundary leaves the cut-off
    // blocks' bytes behind them in the stream.
    item.CompressedSize = value.Value().StoredSize();
    // The item must be written completely before the row buffer refers to it. If the append
    // raises, position and null flag keep their old values.
    const std::int64_t position = AppendItem(item, &stored, d.StartPosition, nullptr, 10422, 10145);
    SetItemPosition(buffer, FieldNo, position);
    SetFieldNull(buffer, FieldNo, false);
}

// Returns the field's value as a stream with a copy of its own, so changes to it do not reach
// FBLOBFile until WriteBLOBFieldToRecordBuffer appends them. For an insert, for bomWrite, without
// a row buffer or for a null field the copy starts empty.
std::unique_ptr<rtl::TStream> TCVXTemporaryTableData::InternalCreateBlobStream(TCVXCursor& Cursor, bool ToInsert,
                                                                               std::int32_t FieldNo,
                                                                               TCVXBLOBOpenMode OpenMode) {
    TCVXDatabaseLock lock(DatabaseData());
    if (!FBLOBFile) throw ECVXException(10140, "Nil pointer occured");
    const TCVXFieldDef& def = FFieldManager->FieldDefs().GetDef(FieldNo);
    if (def.BLOBBlockSize == 0) throw ECVXException(10420, "Stream block size = 0 is not allowed");
    auto stored = std::make_unique<TCVXSpillStream>(DisableTempFiles);
    TCVXBLOBDescriptor d;
    d.BlockSize = def.BLOBBlockSize;
    d.CompressionAlgorithm = def.BLOBCompressionAlgorithm;
    d.CompressionMode = def.BLOBCompressionMode;
    // The copy holds only the data without the item's descriptor, so the blocks start at 0. Block
    // size, algorithm and mode come from the field definition, so stored bytes must have been
    // packed with the settings of this field.
    d.StartPosition = 0;
    const std::uint8_t* buffer = Cursor.CurrentRecordBuffer;
    const bool empty = ToInsert || OpenMode == bomWrite || !buffer || IsFieldNull(buffer, FieldNo);
    if (!empty) {
        rtl::TStream& file = *FBLOBFile;
        const std::int64_t position = ItemPosition(buffer, FieldNo);
        if (position < 0 || file.Seek(position, rtl::TSeekOrigin::soBeginning) != position)
            throw ECVXException(10141, "Cannot set stream position to %d. Position = %d, Size = %d",
                                {position, file.Position(), file.Size()});
        std::uint8_t head[kPartialTemporaryBLOBDescriptorSize];
        ReadStreamChecked(head, sizeof head, file, 10142);
        const TCVXPartialTemporaryBLOBDescriptor item = DecodePartialBLOBDescriptor(head);
        RequireStreamBytes(file, item.CompressedSize, 10142);
        d.NumBlocks = item.NumBlocks;
        d.UncompressedSize = item.UncompressedSize;
        std::vector<std::uint8_t> chunk(65536);
        std::int64_t left = item.CompressedSize;
        while (left > 0) {
            const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size()));
            ReadStreamChecked(chunk.data(), n, file, 10142);
            WriteStreamChecked(chunk.data(), n, *stored, 10142);
            left -= n;
        }
        stored->Seek(0, rtl::TSeekOrigin::soBeginning);
    }
    return std::make_unique<TCVXBLOBValueStream>(std::move(stored), d, empty, FieldNo, OpenMode);
}

// Returns the stored bytes still compressed, with their descriptor, in memory that the caller has
// to give back through FreeDirectBlobData. A null field gives an empty descriptor and a null
// pointer; an item without data gives its descriptor and a null pointer.
void TCVXTemporaryTableData::GetDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                                               TCVXPartialTemporaryBLOBDescriptor& Descriptor,
                                               std::uint8_t*& BlobData) {
    (void)Cursor;
    TCVXDatabaseLock lock(DatabaseData());
    Descriptor = {};
    BlobData = nullptr;
    if (IsFieldNull(RecordBuffer, FieldNo)) return;
    if (!FBLOBFile) throw ECVXException(10509, "Nil pointer occured");
    rtl::TStream& file = *FBLOBFile;
    const std::int64_t saved = file.Position();
    const std::int64_t position = ItemPosition(RecordBuffer, FieldNo);
    if (position < 0 || file.Seek(position, rtl::TSeekOrigin::soBeginning) != position)
        throw ECVXException(10509, "Cannot set stream position to %d. Position = %d, Size = %d",
                            {position, file.Position(), file.Size()});
    std::uint8_t head[kPartialTemporaryBLOBDescriptorSize];
    ReadStreamChecked(head, sizeof head, file, 10510);
    const TCVXPartialTemporaryBLOBDescriptor item = DecodePartialBLOBDescriptor(head);
    // Checked before the memory is requested, so that a size beyond the end of the stream does not
    // lead to an allocation of that size.
    RequireStreamBytes(file, item.CompressedSize, 10510);
    if (item.CompressedSize > 0) {
        void* data = MemoryManager().GetMem(item.CompressedSize);
        try {
            ReadStreamChecked(data, item.CompressedSize, file, 10510);
        } catch (...) {
            MemoryManager().FreeMem(data);
            throw;
        }
        BlobData = static_cast<std::uint8_t*>(data);
    }
    Descriptor = item;
    file.Seek(saved, rtl::TSeekOrigin::soBeginning);
}

// The counterpart of GetDirectBlobData: appends bytes that are already compressed, without
// unpacking them. The field is set in the cursor's current buffer, not in RecordBuffer, and
// BlobData remains the caller's to free.
void TCVXTemporaryTableData::SetDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                                               TCVXPartialTemporaryBLOBDescriptor& Descriptor,
                                               std::uint8_t*& BlobData) {
    (void)RecordBuffer;
    TCVXDatabaseLock lock(DatabaseData());
    if (!FBLOBFile) throw ECVXException(10506, "Nil pointer occured");
    if (!Cursor.CurrentRecordBuffer) throw ECVXException(10506, "Nil pointer occured");
    if (Descriptor.UncompressedSize == 0) {
        SetFieldNull(Cursor.CurrentRecordBuffer, FieldNo, true);
        return;
    }
    if (Descriptor.CompressedSize < 0 || (Descriptor.CompressedSize > 0 && !BlobData))
        throw ECVXException(10508, "Invalid BLOB data");
    const std::int64_t position = AppendItem(Descriptor, nullptr, 0, BlobData, 10507, 10508);
    SetItemPosition(Cursor.CurrentRecordBuffer, FieldNo, position);
    SetFieldNull(Cursor.CurrentRecordBuffer, FieldNo, false);
}

void TCVXTemporaryTableData::FreeDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo,
                                                std::uint8_t* RecordBuffer,
                                                TCVXPartialTemporaryBLOBDescriptor& Descriptor,
                                                std::uint8_t*& BlobData) {
    (void)Cursor;
    (void)FieldNo;
    (void)RecordBuffer;
    (void)Descriptor;
    // Clearing the pointer makes a second call harmless, and a null field, for which no memory was
    // taken, needs no special case.
    if (!BlobData) return;
    MemoryManager().FreeMem(BlobData);
    BlobData = nullptr;
}

// --- Records ------------------------------------------------------------------------------------------------

bool TCVXTemporaryTableData::InsertRecord(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    return InsertRecordLocked(Cursor);
}

// Expects the caller to hold the database lock. Returns false if the row could not be stored, in
// which case cursor, bitmap and indexes are untouched.
bool TCVXTemporaryTableData::InsertRecordLocked(TCVXCursor& Cursor) {
    if (!FRecordManager) throw ECVXException(10134, "Nil pointer occured");
    if (!Cursor.CurrentRecordBuffer) throw ECVXException(10135, "Nil pointer occured");
    TCVXPageItemID id;
    try {
        if (!FRecordManager->AddRecord(SessionOf(&Cursor), Cursor.CurrentRecordBuffer, id)) return false;
    } catch (...) {
        return false;
    }
    // Set before the bitmap and the index manager are called, as the index manager gets only the
    // cursor and has to find the new row's ID there.
    Cursor.CurrentRecordID = id;
    if (Cursor.RecordBitmap && Cursor.RecordBitmap->Active()) {
        if (IsRecordInView(Cursor))
            Cursor.RecordBitmap->ShowRecord(id);
        else
            Cursor.RecordBitmap->HideRecord(id);
    }
    FIndexManager->InsertRecord(Cursor);
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
    // Records live outside the pages: with no index, an insert changes no
    // page, and there is nothing to apply unless the session left changes
    // (nor any index whose cached positions a new generation would reset).
    if (FIndexManager->IndexDefs().Count() > 0 || !FTempPageManager ||
        FTempPageManager->HasChanges(SessionOf(&Cursor)))
        ApplyOutsideTransaction(&Cursor);
    return true;
}

bool TCVXTemporaryTableData::DeleteRecord(TCVXCursor& Cursor) {
    (void)Cursor;
    return false;
}

bool TCVXTemporaryTableData::UpdateRecord(TCVXCursor& Cursor) {
    (void)Cursor;
    return false;
}

// RecNo counts from 1: 5 selects row 4, and anything below 2 selects row 0. The upper end is not
// checked here; a number beyond the rows shows up as grrError when GetRecordBuffer reads the
// current row.
void TCVXTemporaryTableData::InternalSetRecNo(TCVXCursor& Cursor, std::int64_t RecNo) {
    if (!FRecordManager) throw ECVXException(10136, "Nil pointer occured");
    Cursor.CurrentRecordID = RecordIdOf(RecNo < 2 ? 0 : RecNo - 1);
    Cursor.FirstPosition = false;
    Cursor.LastPosition = false;
}

std::int64_t TCVXTemporaryTableData::InternalGetRecNo(TCVXCursor& Cursor) {
    if (!FRecordManager) throw ECVXException(10137, "Nil pointer occured");
    return RecordNumber(Cursor.CurrentRecordID) + 1;
}

std::int64_t TCVXTemporaryTableData::InternalGetRecordCount(TCVXCursor& Cursor) {
    (void)Cursor;
    if (!FRecordManager) throw ECVXException(10133, "Nil pointer occured");
    return FRecordManager->RecordCount;
}

// --- Database ----------------------------------------------------------------------------------------------

TCVXTemporaryDatabaseData::TCVXTemporaryDatabaseData() { DatabaseName = u"TEMP"; }

// Deletes the tables from the front until the list is empty. If DeleteTable raises or leaves the
// table in the list, it is freed directly, so the loop always moves on. After DeleteTable the
// pointer may be stale, so it is only compared, never followed, unless the list still holds it.
TCVXTemporaryDatabaseData::~TCVXTemporaryDatabaseData() {
    while (!TableDataList().empty()) {
        TCVXTableData* table = TableDataList().front().get();
        try {
            table->DeleteTable(nullptr, false);
        } catch (...) {
        }
        if (!TableDataList().empty() && TableDataList().front().get() == table) FreeTableData(table);
    }
}

// The new table has its name but no fields or managers yet; CreateTable adds them. The database
// owns the object, and the caller gets a reference.
TCVXTableData& TCVXTemporaryDatabaseData::CreateTableData(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(*this);
    auto table = std::make_unique<TCVXTemporaryTableData>(*this, 10, 1000);
    table->SetTableName(Cursor.TableName);
    return AddTableData(std::move(table));
}

std::int32_t TCVXTemporaryDatabaseData::GetNewObjectId() {
    TCVXDatabaseLock lock(*this);
    // Counted up under the lock, so two threads cannot get the same ID.
    return ++FLastObjectID;
}

}  // namespace dbengine
