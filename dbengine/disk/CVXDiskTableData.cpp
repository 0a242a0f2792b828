/*
 * Runs a table stored in database file pages, tying together three small internal files (locks,
 * metadata and the often rewritten counters) with the field, index, constraint, record and BLOB
 * managers. The first cursor to open the table loads these and the last to close it frees them.
 * Multi-user reads go through TReading, which takes a shared lock and reloads the counters before
 * the base class does the work. Row changes run their steps, write or owe the counters, then apply
 * the session's pages, or leave that to the end of the batch; failures pass through UndoChange.
 * The counters in memory must match the page state, so they are remembered, forgotten and reloaded
 * with care.
 */
#include "dbengine/disk/CVXDiskTableData.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <span>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/btree/CVXBTreeRecordIndex.h"
#include "dbengine/core/CVXRecordBitmap.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/memory/CVXMemoryEngine.h"
#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXExactCast.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

namespace {

// Gives exception arguments the table name as UTF-8 bytes, since the name itself is kept as an
// rtl::String.
std::string Text(const rtl::String& s) { return rtl::U8(s); }

}  // namespace

// --- Life ------------------------------------------------------------------------------

TCVXDiskTableData::TCVXDiskTableData(TCVXDiskDatabaseData& Disk)
    : TCVXTableData(Disk),
      LDisk(Disk),
      LPageManager(Disk.DiskPageManager()),
      FTableLocksFile(LPageManager),
      FTableMetadataFile(LPageManager, ptTableMetaData),
      FTableMostUpdatedFile(LPageManager, ptTableMostUpdated) {
    // Points the inherited page manager pointer at the one used here, so that base class code and
    // this class work on the same pages.
    FPageManager = &LPageManager;
}

// Neither step calls ApplyChanges, so page changes that were not applied before the object goes
// are not committed here.
TCVXDiskTableData::~TCVXDiskTableData() {
    FreeManagers();
    CloseFiles();
}

// Work without a cursor, or with a cursor that has no session, is booked under SystemSessionID.
// Page changes are kept per session, so the later ApplyChanges or CancelChanges must name the same
// session.
std::int32_t TCVXDiskTableData::SessionOf(const TCVXCursor* Cursor) {
    return Cursor && Cursor->Session ? Cursor->Session->SessionID : SystemSessionID;
}

// A missing cursor or session counts as no transaction, so a change made that way is applied as a
// unit of its own.
bool TCVXDiskTableData::InTransaction(const TCVXCursor* Cursor) {
    return Cursor && Cursor->Session && Cursor->Session->InTransaction;
}

// The cast is unchecked. It holds because CreateRecordManager and OpenFirstCursor both put a
// TCVXDiskRecordManager into FRecordManager. With no record manager the result is null, which the
// bulk methods test before they use it.
TCVXDiskRecordManager* TCVXDiskTableData::DiskRecordManager() const {
    return static_cast<TCVXDiskRecordManager*>(RecordManager());
}

// Also serves the error paths of creating and opening, where some of the managers may not exist
// yet; resetting an empty pointer does nothing.
void TCVXDiskTableData::FreeManagers() {
    // The counters live in the managers freed below, so the note that they are current must go
    // with them.
    ForgetMostUpdated();
    // The BLOB manager refers to the record and field managers, the indexes to the table's.
    FBlobManager.reset();
    FConstraintManager.reset();
    FIndexManager.reset();
    FRecordManager.reset();
    FFieldManager.reset();
    FTemporaryPageStore.reset();
    // This is a bare pointer into the store freed one line above, and it would dangle if it were
    // kept.
    FTemporaryPageManager = nullptr;
}

// CreateTable's error path can arrive here before the locks file was created, hence the test
// before closing it.
void TCVXDiskTableData::CloseFiles() {
    if (FTableLocksFile.IsOpened()) FTableLocksFile.CloseFile();
    FTableMetadataFile.CloseFile();
    FTableMostUpdatedFile.CloseFile();
}

// --- Managers ------------------------------------------------------------------------

void TCVXDiskTableData::CreateRecordManager() {
    // The field manager must exist by now: the record buffer sizes and the field count are all
    // taken from its definitions.
    const TCVXFieldDefs& defs = FFieldManager->FieldDefs();
    if (defs.Count() == 0) throw ECVXException(20142, "Error creating table - no fields were specified");
    auto manager = std::make_unique<TCVXDiskRecordManager>(LPageManager, *FFieldManager, FTableID);
    manager->Init(defs.GetMemoryRecordBufferSize(), defs.GetDiskRecordBufferSize(), defs.Count());
    FRecordManager = std::move(manager);
    SetRecordPageChecks();
}

// Both ways of making a record manager, for a new table and for an opened one, end here, so the
// two get the same page checks.
void TCVXDiskTableData::SetRecordPageChecks() {
    TCVXDiskRecordManager& records = *DiskRecordManager();
    // Depends on the version in the database header: below 2.99 the record manager is told to
    // accept any record page, from 2.99 on it is not.
    records.AcceptAnyRecordPage = LPageManager.DBHeader().Version < 2.99;
    TCVXDiskDatabaseData& disk = LDisk;
    // A callback and not a copied flag: the database is asked at the time of each call, so a later
    // change of its setting counts at once. It captures the database object, which must outlive
    // the record manager.
    records.RepairMode = [&disk] { return disk.SuppressDBHeaderErrors(); };
}

// Takes references to the field and record managers, so both must have been made first and must
// outlive it. This is why it is created last and freed first.
void TCVXDiskTableData::CreateBlobManager() {
    FBlobManager = std::make_unique<TCVXDiskBlobManager>(LPageManager, *FFieldManager, *DiskRecordManager());
}

void TCVXDiskTableData::CreateIndexManager(const TCVXIndexDefs& IndexDefs) {
    // The old index manager works with the temporary page store, so it is released before the
    // store is replaced below.
    FIndexManager.reset();
    // The store is made before the base class builds the index manager, which needs
    // FTemporaryPageManager to be set by then.
    FTemporaryPageStore = std::make_unique<TCVXTemporaryPageManager>(DisableTempFiles);
    FTemporaryPageManager = FTemporaryPageStore.get();
    TCVXTableData::CreateIndexManager(IndexDefs);
}

// Pays owed counters first, so that they are among the pages the base class then applies. Done the
// other way round, the rows would be committed while the file still held the counters from before
// them.
void TCVXDiskTableData::ApplyChanges(std::int32_t SessionID, bool InTransaction) {
    if (FMostUpdatedOwedBy == SessionID) {
        // Owed by a statement of many rows: its page keeps its stored bytes
        // for the journal as the rows' pages did, so the commit reads
        // nothing back.
        TCVXDiskPageManager::TOldBytesScope oldBytes(LPageManager, SessionID);
        WriteOwedMostUpdated();
    }
    TCVXTableData::ApplyChanges(SessionID, InTransaction);
    // Temporary index pages live in a store of their own, which the base class call does not reach
    // through the database's page manager.
    if (FTemporaryPageStore) FTemporaryPageStore->ApplyChanges(SessionID);
}

void TCVXDiskTableData::CancelChanges(std::int32_t SessionID, bool InTransaction) {
    if (FMostUpdatedOwedBy == SessionID) {
        // The debt is dropped before anything is reloaded. Otherwise LoadMostUpdated would begin
        // by writing the counters of the very changes being cancelled into the file.
        FMostUpdatedOwedBy = NoMostUpdatedSession;
        ForgetMostUpdated();
    }
    TCVXTableData::CancelChanges(SessionID, InTransaction);
    if (FTemporaryPageStore) FTemporaryPageStore->CancelChanges(SessionID);
    // The counters in memory are those the dropped changes left (a batch of
    // many rows leaves them as its last row did): they are read again from
    // the file, as a rollback does. Kept, they showed every dataset on the
    // table the failed DELETE's rows as gone (no count, no look-up, no keyed
    // UPDATE finding them) until an insert read them again.
    // A cancel runs while a failure is on its way: a read that fails here
    // must not take that failure's place (the counters are then read at the
    // next change, as after any forgetting).
    if (!InTransaction && FTableMostUpdatedFile.IsOpened() && FRecordManager) {
        try {
            LoadMostUpdated(SessionID);
        } catch (...) {
            ForgetMostUpdated();
        }
    }
}

// --- The table files -------------------------------------------------------------------

void TCVXDiskTableData::WriteMetadataFile(std::int32_t SessionID) {
    // The five managers write one after another into a single stream. ReadMetadataFile reads them
    // back in exactly this order, so a change of order or content here needs the same change
    // there.
    TCVXMemoryStream stream;
    FFieldManager->SaveMetadata(stream);
    FIndexManager->SaveMetadata(stream);
    FConstraintManager->SaveMetadata(stream);
    DiskRecordManager()->SaveMetadata(stream);
    FBlobManager->SaveMetadata(stream);
    FTableMetadataFile.WriteFile(SessionID, stream.Buffer(), static_cast<std::int32_t>(stream.Size()), acaZLIB, 1);
}

// Expects the field manager and the others to exist already, though empty; each takes up the
// stream where the one before it stopped. OpenFirstCursor relies on this and asks for the field
// definitions only afterwards.
void TCVXDiskTableData::ReadMetadataFile(std::int32_t SessionID) {
    const TCVXInternalFileHead head = FTableMetadataFile.GetFileSize(SessionID, true);
    // A negative stored size gives an empty buffer here; cast to size_t without the clamp, it
    // would become a huge allocation.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max(head.UncompressedSize, 0)));
    FTableMetadataFile.ReadFile(SessionID, bytes.data(), head.UncompressedSize);
    TCVXMemoryStream stream;
    stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // Writing left the position at the end of the stream, so it is rewound for the first
    // LoadMetadata.
    stream.Seek(0, rtl::TSeekOrigin::soBeginning);
    FFieldManager->LoadMetadata(stream);
    FIndexManager->LoadMetadata(stream);
    FConstraintManager->LoadMetadata(stream);
    DiskRecordManager()->LoadMetadata(stream);
    FBlobManager->LoadMetadata(stream);
}

// Packs the field manager's counters and then the record manager's into one buffer, the order in
// which LoadMostUpdated unpacks them. Each call moves offset on, so at the end it is the number of
// bytes to write.
void TCVXDiskTableData::WriteMostUpdatedFile(std::int32_t SessionID) {
    const std::int32_t n = FFieldManager->FieldDefs().Count();
    // Written with every inserted row: a table of up to 60 fields keeps its
    // values on the stack instead of allocating them each time.
    const auto size = static_cast<std::size_t>(MostUpdatedFileSize(n));
    std::array<std::uint8_t, 500> small;
    std::vector<std::uint8_t> large;
    std::span<std::uint8_t> buf;
    // A size of up to 500 bytes uses the stack array, and one of 501 or more the vector. The array
    // starts out uninitialised, so the part used is cleared and no stray stack bytes can reach the
    // file.
    if (size <= small.size()) {
        buf = std::span<std::uint8_t>(small.data(), size);
        std::fill(buf.begin(), buf.end(), std::uint8_t{0});
    } else {
        large.assign(size, 0);
        buf = large;
    }
    std::size_t offset = 0;
    try {
        FFieldManager->SaveMostUpdated(buf, offset);
        DiskRecordManager()->SaveMostUpdated(buf, offset);
    } catch (const ECVXException&) {
        // Whatever went wrong while packing, callers see the one error code for bad table header
        // data.
        throw ECVXException(20164, "Invalid table header data");
    }
    FTableMostUpdatedFile.WriteFile(SessionID, buf.data(), static_cast<std::int32_t>(offset));
    // The file now holds this session's counters, so there is nothing left to owe. A debt of
    // another session stays.
    if (FMostUpdatedOwedBy == SessionID) FMostUpdatedOwedBy = NoMostUpdatedSession;
    FLastUsedTableState = FRecordManager->TableState;
    // Noted after the write, so that whatever the write did to the page manager's change
    // generation is already in the number kept.
    RememberMostUpdated(SessionID);
}

void TCVXDiskTableData::WriteMostUpdatedAfterUpdate(const TCVXCursor& Cursor, std::int32_t SessionID) {
    // Puts the write off while a batch updates rows outside a transaction in a single-user
    // database. Each row merely notes the debt, and the session's ApplyChanges, or an earlier
    // LoadMostUpdated, pays it: a batch of 1000 updated rows can thus write the file once and not
    // 1000 times. There is room for one debtor, so while another session owes, this one writes at
    // once.
    if (Cursor.InBatchUpdate && !InTransaction(&Cursor) && !MultiUser() &&
        (FMostUpdatedOwedBy == NoMostUpdatedSession || FMostUpdatedOwedBy == SessionID)) {
        FMostUpdatedOwedBy = SessionID;
        RememberMostUpdated(SessionID);
        return;
    }
    WriteMostUpdatedFile(SessionID);
}

void TCVXDiskTableData::WriteOwedMostUpdated() {
    // Read into a local first, because WriteMostUpdatedFile clears the member when it succeeds. If
    // the write throws, the debt stays on record.
    const std::int32_t session = FMostUpdatedOwedBy;
    if (session == NoMostUpdatedSession) return;
    WriteMostUpdatedFile(session);
    FMostUpdatedOwedBy = NoMostUpdatedSession;
}

// The pair kept here means that the counters in memory are right for this session as long as the
// page manager's change generation has not moved.
void TCVXDiskTableData::RememberMostUpdated(std::int32_t SessionID) {
    FMostUpdatedSession = SessionID;
    FMostUpdatedGeneration = LPageManager.ChangeGeneration();
}

// The cheap form of LoadMostUpdated. With generation 41 remembered for the session and 41 still
// current, nothing is read; at 42, for another session, or in a multi-user database, the file is
// read again.
void TCVXDiskTableData::RefreshMostUpdated(std::int32_t SessionID) {
    // While this session owes the file a write, memory holds newer counters than the file does.
    if (FMostUpdatedOwedBy == SessionID) return;
    if (!MultiUser() && FMostUpdatedSession == SessionID && FMostUpdatedGeneration == LPageManager.ChangeGeneration() &&
        FTableMostUpdatedFile.IsOpened() && FRecordManager)
        return;
    LoadMostUpdated(SessionID);
}

void TCVXDiskTableData::LoadMostUpdated(std::int32_t SessionID) {
    // Owed counters exist only in memory, and the load below would replace them with the older
    // ones from the file.
    WriteOwedMostUpdated();
    // Forgotten before reading, so that a load which fails halfway leaves nothing marked as
    // current. The mark comes back on the last line.
    ForgetMostUpdated();
    if (!FTableMostUpdatedFile.IsOpened() || !FRecordManager) throw ECVXException(20176, "Pointer is nil");
    TCVXDiskTablePagesCacheManager& cache = LPageManager.TablePagesCacheManager();
    // The cache tracks, per session and table, whether this file was loaded already. Its answer
    // steers both the size query and the read, and a successful load is recorded with the table
    // state just read.
    const bool loaded = cache.GetIsMostUpdatedLoaded(SessionID, FTableID);
    const std::int32_t size = FTableMostUpdatedFile.GetFileSize(SessionID, !loaded).UncompressedSize;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::max(size, 0)));
    FTableMostUpdatedFile.ReadFile(SessionID, buf.data(), size, !loaded);
    std::size_t offset = 0;
    FFieldManager->LoadMostUpdated(buf, offset);
    DiskRecordManager()->LoadMostUpdated(buf, offset);
    // Must follow the record manager's load, which is what fills in TableState.
    FLastUsedTableState = FRecordManager->TableState;
    cache.SetIsMostUpdatedLoaded(SessionID, FTableID, FLastUsedTableState);
    RememberMostUpdated(SessionID);
}

// Used by the repair in OpenFirstCursor, which sets the file header up again before it writes
// fresh counters into the file.
void TCVXDiskTableData::InitMostUpdatedFile(std::int32_t SessionID) { FTableMostUpdatedFile.InitFileHeader(SessionID); }

// Rebuilds the list of record pages by going through the pages of the database. It changes pages
// and counters only for the session; OpenFirstCursor then rewrites the metadata and counters and
// applies it all.
void TCVXDiskTableData::RepairRecordPageIndex(std::int32_t SessionID) {
    TCVXDiskRecordManager& records = *DiskRecordManager();
    // Refuses tables whose stored record is as large as a page's data area or larger; this rebuild
    // does not handle them.
    if (records.DiskRecordBufferSize() >= LPageManager.PageDataSize())
        throw ECVXException(10512, "Cannot repair page index for large table. Table name: \"%s\"",
                            {Text(TableName())});
    // Only pages the free-space map holds in use: a released record page
    // keeps its last stored slots, which repair mode would otherwise take in.
    const std::int32_t pages = LPageManager.GetPageCount();
    TCVXDatabaseFreeSpaceManager& freeSpace = LPageManager.FreeSpaceManager();
    // The range is tested first, so the free-space map is not asked about a page outside the count
    // taken above.
    records.RebuildRecordPageIndex(SessionID, [pages, &freeSpace](std::int32_t PageNo) {
        return PageNo >= 0 && PageNo < pages && freeSpace.GetPageUsageFromPFS(PageNo);
    });
}

// --- Create, open, close -------------------------------------------------------------------

void TCVXDiskTableData::CreateTable(TCVXCursor* Cursor, const TCVXFieldDefs& FieldDefs,
                                    const TCVXIndexDefs& IndexDefs, const TCVXConstraintDefs& ConstraintDefs) {
    // Builds the table as one set of page changes under the system session and applies it at the
    // very end. A failure at any step cancels the whole set, so no half-made table stays in the
    // file.
    TCVXDatabaseLock lock(DatabaseData());
    if (FieldDefs.Count() == 0) throw ECVXException(20128, "Error creating table - no fields were specified");
    if (Cursor) {
        SetTableName(Cursor->TableName);
        DisableTempFiles = Cursor->DisableTempFiles;
    }
    // The id must be settled before the managers are made: the record manager takes it in its
    // constructor, and the list entry is stored under it.
    FTableID = DatabaseData().GetNewObjectId();
    LDisk.LockTables();
    // Two nested blocks: the inner one undoes the table, the outer one releases the table list
    // whatever the inner one threw.
    try {
        try {
            const std::int32_t locksStart = FTableLocksFile.CreateFile(static_cast<std::int32_t>(LDisk.FMaxSessionCount));
            FTableMetadataFile.CreateFile(SystemSessionID);
            FTableMostUpdatedFile.CreateFile(SystemSessionID);
            // The order follows the dependencies: indexes and constraints build on the fields, the
            // record manager takes its sizes from them, and the BLOB manager refers to both fields
            // and records.
            CreateFieldManager(FieldDefs);
            CreateIndexManager(IndexDefs);
            CreateConstraintManager(ConstraintDefs);
            CreateRecordManager();
            CreateBlobManager();
            WriteMostUpdatedFile(SystemSessionID);
            DiskRecordManager()->CreateRecordPageIndex();
            if (FFieldManager->BlobFieldsPresent()) FBlobManager->CreateBlobPageIndex();
            FIndexManager->CreateIndexesByIndexDefs(nullptr);
            // Written after the page indexes and the table's indexes exist, so that the managers
            // save the state which those steps left them in.
            WriteMetadataFile(SystemSessionID);
            // The list entry is committed with every page made above.
            LDisk.AddTableToList(FTableID, rtl::UnicodeToAnsi(TableName()), FTableMetadataFile.StartPageNo(),
                                 FTableMostUpdatedFile.StartPageNo(), locksStart);
            // The new table ends closed. OpenTable later finds it through the list entry and
            // builds its managers afresh.
            CloseFiles();
            LPageManager.ApplyChanges(SystemSessionID);
        } catch (...) {
            CloseFiles();
            LPageManager.CancelChanges(SystemSessionID);
            FreeManagers();
            throw;
        }
    } catch (...) {
        // A failing unlock is swallowed here, so that the caller learns of the failure that came
        // first.
        try {
            LDisk.UnlockTables();
        } catch (...) {
        }
        throw;
    }
    LDisk.UnlockTables();
}

// Brings the table into memory: the list entry gives the start pages, the files are opened, empty
// managers are made and the metadata fills them. OpenTable calls this for the first cursor only;
// later cursors share the result.
void TCVXDiskTableData::OpenFirstCursor(TCVXCursor& Cursor) {
    DisableTempFiles = Cursor.DisableTempFiles;
    const TCVXTableListItem item = LDisk.OpenTableInList(rtl::UnicodeToAnsi(TableName()));
    FTableID = item.TableID;
    try {
        FTableLocksFile.OpenFile(item.LocksFilePageNo);
        FTableMetadataFile.OpenFile(item.MetaDataFilePageNo);
        FTableMostUpdatedFile.OpenFile(item.MostUpdatedFilePageNo);
        FFieldManager = std::make_unique<TCVXBaseFieldManager>(this);
        FTemporaryPageStore = std::make_unique<TCVXTemporaryPageManager>(DisableTempFiles);
        FTemporaryPageManager = FTemporaryPageStore.get();
        FIndexManager = std::make_unique<TCVXBaseIndexManager>(*this, FTemporaryPageManager);
        FConstraintManager = std::make_unique<TCVXBaseConstraintManager>(*this);
        FRecordManager = std::make_unique<TCVXDiskRecordManager>(LPageManager, *FFieldManager, FTableID);
        SetRecordPageChecks();
        CreateBlobManager();
        const std::int32_t session = SessionOf(&Cursor);
        ReadMetadataFile(session);
        const TCVXFieldDefs& defs = FFieldManager->FieldDefs();
        // Init has to wait until now, because the buffer sizes come from field definitions that
        // ReadMetadataFile has just loaded.
        DiskRecordManager()->Init(defs.GetMemoryRecordBufferSize(), defs.GetDiskRecordBufferSize(), defs.Count());
        // In repair mode the counters and the record page index are tried out first. If either
        // fails, for whatever reason, the index is rebuilt and the metadata and counters are
        // written anew.
        if (IsRepairing) {
            bool valid = true;
            try {
                LoadMostUpdated(session);
                DiskRecordManager()->ValidateRecordPageIndex(session);
            } catch (...) {
                valid = false;
            }
            if (!valid) {
                // The rebuild comes first because the three writes after it save what it found.
                // The changes are then applied at once, before the cursor is in use.
                RepairRecordPageIndex(session);
                WriteMetadataFile(session);
                InitMostUpdatedFile(session);
                WriteMostUpdatedFile(session);
                ApplyChanges(session, false);
            }
        } else {
            LoadMostUpdated(session);
        }
        FExclusive = Cursor.Exclusive;
    } catch (...) {
        // Everything is taken down again, so that the next attempt starts from nothing and not
        // from a half-loaded table.
        FreeManagers();
        CloseFiles();
        throw;
    }
}

void TCVXDiskTableData::OpenTable(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    // WithTableListLocked holds the list already when it calls back into here, so in that case the
    // list is neither locked nor unlocked.
    const bool lockList = !FIsChangingTableList;
    if (lockList) LDisk.LockTables();
    try {
        // A further cursor may ask for exclusive use only if the table was opened exclusively to
        // begin with. Other users of the database are checked below, by the table lock.
        if (!CursorList().empty() && Cursor.Exclusive && !FExclusive)
            throw ECVXException(20242, "Cannot access table '%s' in exclusive mode. Table is open by another cursors",
                                {Text(TableName())});
        const bool first = CursorList().empty();
        if (first) OpenFirstCursor(Cursor);
        TCVXTableData::OpenTable(Cursor);
        const std::int32_t session = SessionOf(&Cursor);
        // An exclusive cursor takes ltX and any other ltIS, held until CloseTable. Up to 50 tries
        // are made, with a delay argument of 100.
        if (!LockTable(session, Cursor.Exclusive ? ltX : ltIS, 50, 100)) {
            // The base class version is called, not this class's CloseTable: the lock was refused,
            // so there is none to release. If this cursor had loaded the table, the load is undone
            // as well.
            TCVXTableData::CloseTable(Cursor);
            if (first) {
                FreeManagers();
                CloseFiles();
            }
            if (Cursor.Exclusive)
                throw ECVXException(20208, "Cannot access table '%s' in exclusive mode. Table is open by another user",
                                    {Text(TableName())});
            throw ECVXException(20209, "Cannot open table '%s'. Table is locked", {Text(TableName())});
        }
        // From here on CloseTable knows that this cursor holds a table lock.
        FLockedCursors.push_back(&Cursor);
    } catch (...) {
        if (lockList) {
            try {
                LDisk.UnlockTables();
            } catch (...) {
            }
        }
        throw;
    }
    if (lockList) LDisk.UnlockTables();
}

// Counterpart of OpenTable: gives back the cursor's lock, detaches the cursor, and unloads the
// table when no cursor is left.
void TCVXDiskTableData::CloseTable(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    const auto it = std::find(FLockedCursors.begin(), FLockedCursors.end(), &Cursor);
    // A cursor missing from the list holds no lock any more. DeleteTable makes use of this by
    // taking its cursor out before it unlocks the table itself.
    if (it != FLockedCursors.end()) {
        FLockedCursors.erase(it);
        // The lock type is worked out again from Cursor.Exclusive, so that flag must be the same
        // as when OpenTable ran. The file test matters too, since the lock is kept in the locks
        // file.
        if (FTableLocksFile.IsOpened()) UnlockTable(SessionOf(&Cursor), Cursor.Exclusive ? ltX : ltIS, true);
    }
    TCVXTableData::CloseTable(Cursor);
    if (CursorList().empty()) {
        FreeManagers();
        CloseFiles();
        FExclusive = false;
    }
}

// Makes a cursor exclusive for a scope.
namespace {
// OpenTable and CloseTable both choose their lock by Cursor.Exclusive, so a scope has to enclose
// the two calls. The caller's own setting comes back on leaving, by exception as well.
class TExclusiveScope {
public:
    explicit TExclusiveScope(TCVXCursor& Cursor) : FCursor(Cursor), FSaved(Cursor.Exclusive) { Cursor.Exclusive = true; }
    ~TExclusiveScope() { FCursor.Exclusive = FSaved; }
    // A copy would put the saved flag back a second time, at a moment of its own.
    TExclusiveScope(const TExclusiveScope&) = delete;
    TExclusiveScope& operator=(const TExclusiveScope&) = delete;

private:
    TCVXCursor& FCursor;
    bool FSaved;
};
}  // namespace

// Runs Change with the table list locked and the cursor exclusive. A failure is held back until
// the cursor's flag, FIsChangingTableList and the list lock are all restored, and is thrown then.
// If Change and the unlock both fail, the caller gets the failure of Change.
template <class F>
void TCVXDiskTableData::WithTableListLocked(TCVXCursor& Cursor, F&& Change) {
    LDisk.LockTables();
    // Tells OpenTable that the list is locked already.
    FIsChangingTableList = true;
    std::exception_ptr failure;
    {
        TExclusiveScope exclusive(Cursor);
        try {
            Change();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    FIsChangingTableList = false;
    try {
        // Runs after the exclusive scope has ended and the flag is cleared, so neither depends on
        // whether the unlock succeeds.
        LDisk.UnlockTables();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) std::rethrow_exception(failure);
}

void TCVXDiskTableData::DeleteTable(TCVXCursor* Cursor, bool DesignMode) {
    TCVXDatabaseLock lock(DatabaseData());
    if (!Cursor) throw ECVXException(20137, "Nil pointer occured");
    TCVXTableData::DeleteTable(Cursor, DesignMode);
    // OpenTable runs inside with the cursor made exclusive, so the delete gets no further while
    // another user has the table open.
    WithTableListLocked(*Cursor, [&] {
        std::exception_ptr failure;
        try {
            OpenTable(*Cursor);
            const std::int32_t session = SessionOf(Cursor);
            try {
                DeleteAllIndexes(Cursor);
                if (FFieldManager->BlobFieldsPresent()) FBlobManager->Delete(SystemSessionID);
                DiskRecordManager()->Delete(SystemSessionID);
                // Removed before the lock is released, so that CloseTable below does not release
                // it a second time.
                FLockedCursors.erase(std::remove(FLockedCursors.begin(), FLockedCursors.end(), Cursor),
                                     FLockedCursors.end());
                // The lock is recorded in the locks file, so it must be released while that file
                // still exists.
                UnlockTable(session, ltX, true);
                FTableLocksFile.DeleteFile();
                FTableMetadataFile.DeleteFile(SystemSessionID);
                FTableMostUpdatedFile.DeleteFile(SystemSessionID);
            } catch (...) {
                // Kept for the end, so that the table still gets closed; an exception leaving here
                // would skip that.
                failure = std::current_exception();
            }
            CloseTable(*Cursor);
            // The cursor's session and the system session each have changes of their own: the
            // record, BLOB and file deletions ran under the system session. Applying one does not
            // apply the other.
            LPageManager.ApplyChanges(session);
            LDisk.RemoveTableFromList(rtl::UnicodeToAnsi(TableName()));
            LPageManager.ApplyChanges(SystemSessionID);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
        if (failure) std::rethrow_exception(failure);
    });
}

void TCVXDiskTableData::EmptyTable(TCVXCursor* Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    if (!Cursor) throw ECVXException(20137, "Nil pointer occured");
    // Declared ahead of OpenTable and alive until the method returns, so that CloseTable releases
    // the same exclusive lock that was taken.
    TExclusiveScope exclusive(*Cursor);
    OpenTable(*Cursor);
    try {
        const std::int32_t session = SessionOf(Cursor);
        TCVXTableData::EmptyTable(Cursor);
        if (FFieldManager->BlobFieldsPresent()) FBlobManager->Empty(session);
        FRecordManager->Empty(session);
        // Written after the records are gone, so that the file gets the counters of the empty
        // table.
        WriteMostUpdatedFile(session);
        ApplyChanges(session, InTransaction(Cursor));
    } catch (...) {
        // Closing also gives the exclusive lock back, on the failing path as on the normal one.
        CloseTable(*Cursor);
        throw;
    }
    CloseTable(*Cursor);
}

void TCVXDiskTableData::RenameTable(const rtl::String& NewTableName, TCVXCursor* Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    if (!Cursor) throw ECVXException(20137, "Nil pointer occured");
    // Cursors of this process are ruled out here; other users are ruled out by the exclusive open
    // below.
    if (!CursorList().empty())
        throw ECVXException(10150, "Cannot rename table '%s'. Table is open by another dataset", {Text(TableName())});
    WithTableListLocked(*Cursor, [&] {
        // Opened and closed at once, simply to try the exclusive lock: it fails if the table is in
        // use elsewhere. The table list stays locked until the rename is done.
        OpenTable(*Cursor);
        CloseTable(*Cursor);
        LDisk.RenameTableInList(rtl::UnicodeToAnsi(TableName()), rtl::UnicodeToAnsi(NewTableName));
        LPageManager.ApplyChanges(SystemSessionID);
        // Comes last because TableName() has to give the old name for the list lookup. If the list
        // change fails, the name in memory is still the stored one.
        TCVXTableData::RenameTable(NewTableName, Cursor);
    });
}

void TCVXDiskTableData::RenameField(const rtl::String& FieldName, const rtl::String& NewFieldName) {
    TCVXDatabaseLock lock(DatabaseData());
    // The base class changes the definitions in memory. The whole metadata file is then rewritten
    // from them, since it has no part that could be replaced alone.
    TCVXTableData::RenameField(FieldName, NewFieldName);
    WriteMetadataFile(SystemSessionID);
    LPageManager.ApplyChanges(SystemSessionID);
}

void TCVXDiskTableData::AddIndex(TCVXIndexDef& IndexDef, TCVXCursor* Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    const std::int32_t session = SessionOf(Cursor);
    // The base class builds the index first, so that the metadata saved next already lists it.
    TCVXTableData::AddIndex(IndexDef, Cursor);
    WriteMetadataFile(session);
    ApplyChanges(session, InTransaction(Cursor));
}

void TCVXDiskTableData::DeleteIndex(std::int32_t IndexID, TCVXCursor* Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    // Looked up before the delete, after which the definition may no longer be there; only the
    // flag is carried over.
    const auto* def = static_cast<const TCVXIndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
    const bool temporary = def && def->Temporary;
    TCVXTableData::DeleteIndex(IndexID, Cursor);
    // A temporary index changes no metadata, so the file is not rewritten for it. Without a cursor
    // this method writes and applies nothing itself.
    if (Cursor) {
        const std::int32_t session = SessionOf(Cursor);
        if (!temporary) WriteMetadataFile(session);
        ApplyChanges(session, InTransaction(Cursor));
    }
}

// --- Bit numbers ---------------------------------------------------------------------------

std::int64_t TCVXDiskTableData::GetRecordBitmapSize(std::int32_t SessionID) {
    // Steps back from behind the last record to find the highest page in use. With that record on
    // page 120 and 50 slots to a page the result is (120 + 1) * 50 = 6050, which covers bits 0 to
    // 6049 and so each slot of that page.
    TCVXDiskRecordManager& records = *DiskRecordManager();
    TCVXNavigationInfo last;
    last.GetRecordMode = grmPrior;
    last.FirstPosition = false;
    last.LastPosition = true;
    last.RecordBuffer = nullptr;
    records.GetRecordBuffer(SessionID, last);
    // Without a last record, as in an empty table, the size is 1 and not 0.
    if (last.GetRecordResult != grrOK) return 1;
    return (static_cast<std::int64_t>(last.RecordID.PageNo) + 1) * records.MaxRecordsOnPage();
}

// Numbers the slots page by page: page 3, slot 7 with 50 slots to a page is bit 3 * 50 + 7 = 157.
// The page number is widened before the multiplication, which could overflow 32 bits on a large
// file. Many bits stand for no record, as pages of other kinds are counted too.
std::int64_t TCVXDiskTableData::RecordIDToBitNo(const TCVXPageItemID& RecordID) {
    return static_cast<std::int64_t>(RecordID.PageNo) * DiskRecordManager()->MaxRecordsOnPage() + RecordID.PageItemNo;
}

// Inverse of RecordIDToBitNo: with 50 slots to a page, bit 157 gives page 157 / 50 = 3 and slot
// 157 % 50 = 7. Both must use the same MaxRecordsOnPage, so bit numbers mean nothing outside their
// table.
TCVXPageItemID TCVXDiskTableData::BitNoToRecordID(std::int64_t BitNo) {
    const std::int64_t m = DiskRecordManager()->MaxRecordsOnPage();
    return {static_cast<std::int32_t>(BitNo / m), static_cast<std::uint16_t>(BitNo % m)};
}

void TCVXDiskTableData::ClearBlobsCacheInRecordBuffer(std::uint8_t* Buffer) { ClearBLOBFieldsInRecordBuffer(Buffer); }

std::int32_t TCVXDiskTableData::GetPageDataSize() const { return LPageManager.PageDataSize(); }

// --- Reading -------------------------------------------------------------------------------

// The S table lock, the most-updated values and (optionally) the table's work
// state for one reading operation of a multi-user database.
class TCVXDiskTableData::TReading {
public:
    // Does not throw when the lock is refused: Locked() is then false, nothing was loaded, and the
    // caller decides how to report it. SynchronizeTemporaryIndexes is requested by readers that
    // may go through an index.
    TReading(TCVXDiskTableData& Table, TCVXCursor& Cursor, bool WorkWithTable, bool Synchronize)
        : FTable(Table), FSession(SessionOf(&Cursor)), FWork(WorkWithTable) {
        FLocked = FTable.LockTable(FSession, ltS, 2250, 40, true);
        if (!FLocked) return;
        try {
            // Loaded after the lock is granted, since another user may have changed the table up
            // to that moment.
            FTable.LoadMostUpdated(FSession);
            if (FWork) FTable.LPageManager.TablePagesCacheManager().BeginWorkWithTable(FSession, FTable.FTableID);
            // Set only once BeginWorkWithTable has returned, so that End does not finish work that
            // was not begun.
            FWorking = FWork;
            if (Synchronize) FTable.SynchronizeTemporaryIndexes(Cursor);
        } catch (...) {
            // C++ runs no destructor for an object whose constructor throws, so the lock has to be
            // released by hand.
            End();
            throw;
        }
    }
    ~TReading() { End(); }
    bool Locked() const { return FLocked; }

private:
    // Undoes the constructor's steps in reverse. The flags are cleared on the way, so a repeated
    // call does nothing.
    void End() {
        if (FWorking) FTable.LPageManager.TablePagesCacheManager().EndWorkWithTable(FSession, FTable.FTableID);
        FWorking = false;
        if (FLocked) FTable.UnlockTable(FSession, ltS, true);
        FLocked = false;
    }
    TCVXDiskTableData& FTable;
    std::int32_t FSession;
    bool FWork;
    bool FLocked = false;
    bool FWorking = false;
};

// Brings the temporary indexes up to date with the table. Pages changed by that are applied in the
// temporary store at once, so that cancelling a later statement does not take the update back.
void TCVXDiskTableData::SynchronizeTemporaryIndexes(TCVXCursor& Cursor) {
    bool changed = false;
    FIndexManager->SynchronizeTemporaryIndexes(Cursor, changed);
    if (changed && FTemporaryPageStore) FTemporaryPageStore->ApplyChanges(SessionOf(&Cursor));
}

namespace {
// Each caller passes its own code, which lets the error be traced to the operation although the
// text is the same.
[[noreturn]] void TableIsLocked(std::int32_t Code) { throw ECVXException(Code, "Table is locked"); }
}  // namespace

TCVXGetRecordResult TCVXDiskTableData::GetRecordBuffer(TCVXCursor& Cursor, TCVXGetRecordMode GetRecordMode) {
    // A single-user database has no other writer to guard against, so the lock and the reload are
    // skipped. The other read methods below begin with the same shortcut.
    if (!MultiUser()) return TCVXTableData::GetRecordBuffer(Cursor, GetRecordMode);
    TCVXDatabaseLock lock(DatabaseData());
    // Declared after the database lock and therefore destroyed before it: the table is unlocked
    // while the database lock is still held.
    TReading reading(*this, Cursor, true, true);
    // This method has a result value for failure and uses it. The other readers have none to spare
    // and throw.
    if (!reading.Locked()) return grrError;
    return TCVXTableData::GetRecordBuffer(Cursor, GetRecordMode);
}

bool TCVXDiskTableData::Locate(TCVXCursor& Cursor, ICVXRecordCondition* SearchExpression) {
    if (!MultiUser()) return TCVXTableData::Locate(Cursor, SearchExpression);
    TCVXDatabaseLock lock(DatabaseData());
    TReading reading(*this, Cursor, true, true);
    // Returning false would read as "no such record", so a refused lock is raised as an error
    // here.
    if (!reading.Locked()) TableIsLocked(20214);
    return TCVXTableData::Locate(Cursor, SearchExpression);
}

bool TCVXDiskTableData::FindKey(TCVXCursor& Cursor, TCVXSearchCondition SearchCondition) {
    if (!MultiUser()) return TCVXTableData::FindKey(Cursor, SearchCondition);
    TCVXDatabaseLock lock(DatabaseData());
    TReading reading(*this, Cursor, true, true);
    // As in Locate, false already means that the key was not found.
    if (!reading.Locked()) TableIsLocked(20215);
    return TCVXTableData::FindKey(Cursor, SearchCondition);
}

void TCVXDiskTableData::SetRecNo(TCVXCursor& Cursor, std::int64_t RecNo) {
    if (!MultiUser()) return TCVXTableData::SetRecNo(Cursor, RecNo);
    TCVXDatabaseLock lock(DatabaseData());
    TReading reading(*this, Cursor, true, true);
    if (!reading.Locked()) TableIsLocked(20216);
    TCVXTableData::SetRecNo(Cursor, RecNo);
}

std::int64_t TCVXDiskTableData::GetRecNo(TCVXCursor& Cursor) {
    if (!MultiUser()) return TCVXTableData::GetRecNo(Cursor);
    TCVXDatabaseLock lock(DatabaseData());
    TReading reading(*this, Cursor, true, true);
    if (!reading.Locked()) TableIsLocked(20217);
    return TCVXTableData::GetRecNo(Cursor);
}

void TCVXDiskTableData::InternalSetRecNo(TCVXCursor& Cursor, std::int64_t RecNo) {
    // Both modes share this step. It counts along the record pages without any index, which is why
    // TReading is told not to synchronize the temporary indexes.
    auto run = [&] { DiskRecordManager()->SetRecNo(SessionOf(&Cursor), Cursor.CurrentRecordID, RecNo); };
    if (!MultiUser()) return run();
    TCVXDatabaseLock lock(DatabaseData());
    TReading reading(*this, Cursor, true, false);
    if (!reading.Locked()) TableIsLocked(20219);
    run();
}

bool TCVXDiskTableData::RecordIDsAtRecNos(TCVXCursor& Cursor, std::span<const std::int64_t> RecNos,
                                          std::vector<TCVXPageItemID>& RecordIDs) {
    if (!MultiUser()) return TCVXTableData::RecordIDsAtRecNos(Cursor, RecNos, RecordIDs);
    TCVXDatabaseLock lock(DatabaseData());
    // One lock covers the whole list of numbers, so all the ids returned come from the same state
    // of the table.
    TReading reading(*this, Cursor, true, true);
    if (!reading.Locked()) TableIsLocked(20216);
    return TCVXTableData::RecordIDsAtRecNos(Cursor, RecNos, RecordIDs);
}

void TCVXDiskTableData::InternalRecordIDsAtRecNos(TCVXCursor& Cursor, std::span<const std::int64_t> RecNos,
                                                  std::span<TCVXPageItemID> RecordIDs) {
    // Answers for record order, without an index, like InternalSetRecNo, and so skips the index
    // synchronization as well.
    auto run = [&] { DiskRecordManager()->RecordIDsAtRecNos(SessionOf(&Cursor), RecNos, RecordIDs); };
    if (!MultiUser()) return run();
    TCVXDatabaseLock lock(DatabaseData());
    TReading reading(*this, Cursor, true, false);
    if (!reading.Locked()) TableIsLocked(20219);
    run();
}

std::int64_t TCVXDiskTableData::InternalGetRecNo(TCVXCursor& Cursor) {
    // Finds the number of the record that Cursor.CurrentRecordID points at; the cursor's buffer is
    // not looked at.
    auto run = [&] { return DiskRecordManager()->GetRecNo(SessionOf(&Cursor), Cursor.CurrentRecordID); };
    if (!MultiUser()) return run();
    TCVXDatabaseLock lock(DatabaseData());
    TReading reading(*this, Cursor, true, false);
    if (!reading.Locked()) TableIsLocked(20220);
    return run();
}

std::int64_t TCVXDiskTableData::InternalGetRecordCount(TCVXCursor& Cursor) {
    // The count is one of the counters kept in memory. For several users TReading reloads it from
    // the file first, and as no record page is read, no work with the table is announced to the
    // page cache.
    if (!MultiUser()) return FRecordManager->RecordCount;
    TCVXDatabaseLock lock(DatabaseData());
    TReading reading(*this, Cursor, false, false);
    if (!reading.Locked()) TableIsLocked(20218);
    return FRecordManager->RecordCount;
}

// Answers through the field manager; no table lock is taken and the counters are not reloaded
// here.
std::int64_t TCVXDiskTableData::LastAutoincValue(std::int32_t FieldNo, TCVXBaseSession* Session) {
    return FFieldManager->GetLastAutoinc(Session, FieldNo);
}

void TCVXDiskTableData::Rollback(std::int32_t SessionID) {
    TCVXDatabaseLock lock(DatabaseData());
    // The counters come first, so that the base class rolls back with those in the file and not
    // with those of the abandoned changes.
    if (FTableMostUpdatedFile.IsOpened()) LoadMostUpdated(SessionID);
    if (FTemporaryPageStore) FTemporaryPageStore->CancelChanges(SessionID);
    TCVXTableData::Rollback(SessionID);
    // The base class may change temporary index pages while rolling back, and those changes are
    // meant to stay.
    if (FTemporaryPageStore) FTemporaryPageStore->ApplyChanges(SessionID);
}

// --- BLOB values ---------------------------------------------------------------------------

void TCVXDiskTableData::WriteBLOBFieldToRecordBuffer(TCVXCursor& Cursor, std::int32_t FieldNo,
                                                     rtl::TStream& BLOBStream) {
    TCVXDatabaseLock lock(DatabaseData());
    // The two stream types of this engine already hold a value in its stored form, which is handed
    // on as it is. Any other stream has to be read through and converted.
    if (auto* own = dynamic_cast<TCVXBLOBValueStream*>(&BLOBStream)) {
        FBlobManager->CopyBlobFromStreamToRecordBuffer(Cursor.CurrentRecordBuffer, FieldNo, own->Value());
    } else if (auto* value = dynamic_cast<TCVXCompressedBLOBStream*>(&BLOBStream)) {
        FBlobManager->CopyBlobFromStreamToRecordBuffer(Cursor.CurrentRecordBuffer, FieldNo, *value);
    } else {
        // A plain stream: its bytes become the value, stored in the column's form.
        auto stream = InternalCreateBlobStream(Cursor, false, FieldNo, bomWrite);
        // The unchecked cast relies on InternalCreateBlobStream, both of whose returns make a
        // TCVXBLOBValueStream.
        auto& target = static_cast<TCVXBLOBValueStream&>(*stream);
        // The whole stream becomes the value, wherever its position stood.
        BLOBStream.Seek(0, rtl::TSeekOrigin::soBeginning);
        // Copied in pieces of 64 KB: a stream of 150000 bytes takes two full reads, one of 18928
        // bytes, and a last one that returns 0 and ends the loop.
        std::vector<std::uint8_t> chunk(65536);
        for (;;) {
            const std::int64_t n = BLOBStream.Read(chunk.data(), static_cast<std::int64_t>(chunk.size()));
            if (n <= 0) break;
            // A short write would leave a value cut off without notice, so it counts as an error.
            if (target.Write(chunk.data(), n) != n) throw ECVXException(20248, "Invalid blob field size");
        }
        FBlobManager->CopyBlobFromStreamToRecordBuffer(Cursor.CurrentRecordBuffer, FieldNo, target.Value());
    }
}

void TCVXDiskTableData::ClearBLOBFieldInRecordBuffer(std::uint8_t* RecordBuffer, std::int32_t FieldNo) {
    TCVXDatabaseLock lock(DatabaseData());
    // After FreeManagers there is no BLOB manager, and the call then does nothing.
    if (FBlobManager) FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
}

void TCVXDiskTableData::ClearModifiedBLOBFieldsInRecordBuffer(std::uint8_t* RecordBuffer) {
    TCVXDatabaseLock lock(DatabaseData());
    // Spares tables without BLOB columns the walk over their fields.
    if (!FBlobManager || !FFieldManager->BlobFieldsPresent()) return;
    const TCVXFieldDefs& defs = FFieldManager->FieldDefs();
    for (std::int32_t i = 0; i < defs.Count(); ++i)
        if (IsBLOBFieldType(defs.GetDef(i).BaseFieldType)) FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, i, true);
}

std::unique_ptr<rtl::TStream> TCVXDiskTableData::InternalCreateBlobStream(TCVXCursor& Cursor, bool ToInsert,
                                                                          std::int32_t FieldNo,
                                                                          TCVXBLOBOpenMode OpenMode) {
    (void)ToInsert;
    TCVXDatabaseLock lock(DatabaseData());
    // The value takes compression and block size from the column definition, not from the source
    // of the data.
    const TCVXFieldDef& def = FFieldManager->FieldDefs().GetDef(FieldNo);
    TCVXBLOBDescriptor descriptor;
    descriptor.CompressionAlgorithm = def.BLOBCompressionAlgorithm;
    descriptor.CompressionMode = def.BLOBCompressionMode;
    descriptor.BlockSize = def.BLOBBlockSize;
    descriptor.StartPosition = 0;
    // Checked before any stream is made, as the value is cut into blocks of this size.
    if (descriptor.BlockSize == 0) throw ECVXException(20149, "Stream block size = 0 is not allowed");
    auto stored = std::make_unique<TCVXMemoryStream>();
    std::uint8_t* buffer = Cursor.CurrentRecordBuffer;
    // Opening for writing starts from an empty value, whatever the field holds. Without a record
    // buffer, or with a NULL field, there is nothing to load either.
    const bool empty = OpenMode == bomWrite || !buffer || IsFieldNull(buffer, FieldNo);
    if (empty) {
        descriptor.NumBlocks = 0;
        descriptor.UncompressedSize = 0;
        return std::make_unique<TCVXBLOBValueStream>(std::move(stored), descriptor, true, FieldNo, OpenMode);
    }
    try {
        // Fills in both the stored bytes and the descriptor. The stream is then rewound, since the
        // copy leaves it at its end.
        FBlobManager->CopyBlobFromRecordBufferToStream(SessionOf(&Cursor), buffer, FieldNo, descriptor, *stored);
        stored->Seek(0, rtl::TSeekOrigin::soBeginning);
        if (descriptor.UncompressedSize < 0) throw ECVXException(20248, "Invalid blob field size");
        return std::make_unique<TCVXBLOBValueStream>(std::move(stored), descriptor, false, FieldNo, OpenMode);
    } catch (...) {
        // A failed load must not leave a partly read value attached to the record buffer, so the
        // field is cleared before the error goes on.
        FBlobManager->ClearBlobInRecordBuffer(buffer, FieldNo, true);
        throw;
    }
}

void TCVXDiskTableData::GetDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                                          TCVXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                          std::uint8_t*& pBlobData) {
    TCVXDatabaseLock lock(DatabaseData());
    // Unlike FreeDirectBlobData, which lets a missing manager pass, reading and setting a value
    // cannot be done without one.
    if (!FBlobManager) throw ECVXException(20161, "Pointer is nil");
    FBlobManager->GetDirectBlobInfoFromRecordBuffer(SessionOf(&Cursor), RecordBuffer, FieldNo, BLOBDescriptor,
                                                    pBlobData);
}

void TCVXDiskTableData::SetDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                                          TCVXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                          std::uint8_t*& pBlobData) {
    (void)Cursor;
    TCVXDatabaseLock lock(DatabaseData());
    if (!FBlobManager) throw ECVXException(20161, "Pointer is nil");
    FBlobManager->SetDirectBlobInfoFromRecordBuffer(RecordBuffer, FieldNo, BLOBDescriptor, pBlobData);
}

void TCVXDiskTableData::FreeDirectBlobData(TCVXCursor& Cursor, std::int32_t FieldNo, std::uint8_t* RecordBuffer,
                                           TCVXPartialTemporaryBLOBDescriptor& BLOBDescriptor,
                                           std::uint8_t*& pBlobData) {
    (void)Cursor;
    (void)BLOBDescriptor;
    TCVXDatabaseLock lock(DatabaseData());
    if (FBlobManager) FBlobManager->ClearBlobInRecordBuffer(RecordBuffer, FieldNo, false);
    // Cleared in any case, so that the caller is not left with a pointer to a value that has just
    // been released.
    pBlobData = nullptr;
}

// --- Record changes --------------------------------------------------------------------------

void TCVXDiskTableData::UndoChange(TCVXCursor& Cursor, std::int32_t TableState, std::int64_t RecordCount) {
    // Common end of a failed change. The counters in memory can no longer be relied on, so they
    // are forgotten even where nothing else is undone.
    ForgetMostUpdated();
    // The session's pages also hold earlier rows of the batch or transaction, and cancelling them
    // here would throw those away too. They wait for the end of the whole unit.
    if (InTransaction(&Cursor) || Cursor.InBatchUpdate) return;
    CancelChanges(SessionOf(&Cursor), false);
    if (FRecordManager) {
        // CancelChanges swallows a failed reload of the counters, so the two values are set from
        // the copies that the caller took before the change.
        FRecordManager->TableState = TableState;
        FRecordManager->RecordCount = RecordCount;
    }
}

namespace {
// Keeps an active bitmap in step with one changed record. The cursor must already stand on that
// record with the new values in its buffer, since IsRecordInView judges by the cursor. A record
// that no longer passes is hidden.
void KeepInBitmap(TCVXTableData& Table, TCVXCursor& Cursor, bool Stored) {
    if (!Cursor.RecordBitmap || !Cursor.RecordBitmap->Active()) return;
    if (Stored && Table.IsRecordInView(Cursor))
        Cursor.RecordBitmap->ShowRecord(Cursor.CurrentRecordID);
    else
        Cursor.RecordBitmap->HideRecord(Cursor.CurrentRecordID);
}
}  // namespace

bool TCVXDiskTableData::BlobFieldsOf(const TCVXCursor& Cursor) {
    // The fields of a table do not change while a statement changes its rows.
    if (!Cursor.InBatchUpdate) return FFieldManager->BlobFieldsPresent();
    // Three states: below 0 means not asked yet, 0 no BLOB fields, 1 some. A batch asks the field
    // manager once and then reuses the answer for its rows.
    if (FBatchBlobFields < 0) FBatchBlobFields = FFieldManager->BlobFieldsPresent() ? 1 : 0;
    return FBatchBlobFields == 1;
}

// Frame shared by insert and update. Steps does the actual work and returns false to refuse the
// row, which is then undone like a failure but reported by the result. KeepsRecordCount lets the
// counters wait until the batch ends.
template <class F>
bool TCVXDiskTableData::RunChange(TCVXCursor& Cursor, bool KeepsRecordCount, F&& Steps) {
    const std::int32_t session = SessionOf(&Cursor);
    // Taken before Steps touches anything, as these are the values undo goes back to.
    const std::int32_t state = FRecordManager->TableState;
    const std::int64_t count = FRecordManager->RecordCount;
    const std::int32_t size = FRecordManager->RecordBufferSize;
    // Borrows the memory of FSpareChangeCopy for the copy of the record, so that a batch does not
    // allocate for each row. On every way out the larger of the two blocks is kept. A change that
    // starts inside this one finds the spare empty and simply allocates its own.
    struct TLentCopy {
        std::vector<std::uint8_t>& Spare;
        std::vector<std::uint8_t> Bytes;
        explicit TLentCopy(std::vector<std::uint8_t>& From) : Spare(From), Bytes(std::move(From)) {}
        ~TLentCopy() {
            if (Bytes.capacity() > Spare.capacity()) Spare = std::move(Bytes);
        }
    } lent(FSpareChangeCopy);
    std::vector<std::uint8_t>& before = lent.Bytes;
    // Must be taken before Steps, which may write into the cursor's buffer while it stores BLOB
    // values.
    before.assign(Cursor.CurrentRecordBuffer, Cursor.CurrentRecordBuffer + size);
    const TCVXCursorPosition position = Cursor.SavePosition();
    // A table without BLOB fields has no BLOB cache entries to keep or write.
    const bool blobs = BlobFieldsOf(Cursor);
    // For a table without BLOB fields this is an empty value of the same type; decltype names the
    // type without making the call.
    const auto modifiedBlobs = blobs ? FBlobManager->ModifiedEntries(Cursor.CurrentRecordBuffer)
                                     : decltype(FBlobManager->ModifiedEntries(nullptr)){};
    // First the pages and counters, then the cursor: its buffer, its BLOB entries and its
    // position. After that the cursor looks as it did before the call.
    auto undo = [&] {
        UndoChange(Cursor, state, count);
        // The buffer keeps the values it came with, BLOB ids and the new BLOB
        // values included, so the same change can be tried again whole.
        std::memcpy(Cursor.CurrentRecordBuffer, before.data(), before.size());
        FBlobManager->RestoreModifiedEntries(Cursor.CurrentRecordBuffer, modifiedBlobs);
        Cursor.RestorePosition(position);
    };
    // The pages the change alters keep their stored bytes for the journal.
    TCVXDiskPageManager::TOldBytesScope oldBytes(LPageManager, session);
    try {
        // A refused row leaves through undo as well, since Steps may have changed pages before it
        // returned false.
        if (!Steps(session, blobs)) {
            undo();
            return false;
        }
        // An insert changes the record count, and its counters are written at once. An update
        // leaves the count alone, so in a batch its write can be owed.
        if (KeepsRecordCount)
            WriteMostUpdatedAfterUpdate(Cursor, session);
        else
            WriteMostUpdatedFile(session);
        // Within a batch nothing is applied here; the rows are applied together once the batch
        // ends.
        if (!Cursor.InBatchUpdate) ApplyChanges(session, InTransaction(&Cursor));
    } catch (...) {
        undo();
        throw;
    }
    return true;
}

bool TCVXDiskTableData::InsertRecord(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    if (!FRecordManager) throw ECVXException(20135, "Nil pointer occured");
    if (!Cursor.CurrentRecordBuffer) throw ECVXException(20136, "Nil pointer occured");
    // Temporary indexes must know the rows of other users before this row is added to them.
    if (MultiUser()) SynchronizeTemporaryIndexes(Cursor);
    return RunChange(Cursor, false, [&](std::int32_t Session, bool Blobs) {
        // Comes before the record, because the record refers to its BLOB values and must be stored
        // with those references in place.
        if (Blobs) FBlobManager->WriteBlobs(Session, Cursor.CurrentRecordBuffer);
        TCVXPageItemID id;
        if (!FRecordManager->AddRecord(Session, Cursor.CurrentRecordBuffer, id)) return false;
        // Set before the bitmap and the indexes are handled, since both take the record id from
        // the cursor.
        Cursor.CurrentRecordID = id;
        KeepInBitmap(*this, Cursor, true);
        FIndexManager->InsertRecord(Cursor);
        // The cursor now stands on the new record, so it is neither before the first nor behind
        // the last one.
        Cursor.FirstPosition = false;
        Cursor.LastPosition = false;
        return true;
    });
}

bool TCVXDiskTableData::UpdateRecord(TCVXCursor& Cursor) {
    // Takes the database lock and leaves the rest to UpdateRecordLocked, which callers that
    // already hold the lock can use directly.
    TCVXDatabaseLock lock(DatabaseData());
    return UpdateRecordLocked(Cursor);
}

// The caller must hold the database lock; none is taken here.
bool TCVXDiskTableData::UpdateRecordLocked(TCVXCursor& Cursor) {
    if (!FRecordManager) throw ECVXException(20138, "Nil pointer occured");
    if (!Cursor.CurrentRecordBuffer) throw ECVXException(20139, "Nil pointer occured");
    if (MultiUser()) {
        // Another user may have changed the table since this session last read its counters, and
        // RunChange is about to save them as the values to go back to.
        LoadMostUpdated(SessionOf(&Cursor));
        SynchronizeTemporaryIndexes(Cursor);
    }
    return RunChange(Cursor, true, [&](std::int32_t Session, bool Blobs) {
        // The index manager is called on both sides of the store: here, while the table still
        // holds the old record, and again with false once it holds the new one. Moving either call
        // across the store would show it the wrong record.
        FIndexManager->UpdateRecord(Cursor, true);
        if (Blobs) FBlobManager->WriteBlobs(Session, Cursor.CurrentRecordBuffer);
        if (!FRecordManager->UpdateRecord(Session, Cursor.CurrentRecordBuffer, Cursor.CurrentRecordID)) return false;
        FIndexManager->UpdateRecord(Cursor, false);
        KeepInBitmap(*this, Cursor, true);
        return true;
    });
}

bool TCVXDiskTableData::IncrementStoredRecords(TCVXCursor& Cursor, std::span<const TCVXPageItemID> Rows,
                                               std::span<const TStoredIncrement> Increments) {
    // Sets or increments 32-bit integer fields right in the stored records, without the cursor and
    // without touching an index. False means that this shortcut does not apply or met a row it may
    // not change; rows already changed are put back, and the caller can take the record by record
    // way. True means that all rows are done.
    TCVXDatabaseLock lock(DatabaseData());
    TCVXDiskRecordManager* records = DiskRecordManager();
    // Each of these cases needs work per record that this way leaves out, such as the lock and
    // reload for several users.
    if (!records || !FFieldManager || !FIndexManager || Increments.empty() || MultiUser()) return false;
    // An active bitmap would have to be checked again for each changed record.
    if (Cursor.RecordBitmap && Cursor.RecordBitmap->Active()) return false;
    if (Rows.empty()) return true;
    const TCVXFieldDefs& defs = FFieldManager->FieldDefs();
    const std::int32_t diskSize = records->DiskRecordBufferSize();
    // Where each increment reads and writes in a stored record.
    struct TPlace {
        std::int32_t From, To, FromOffset, ToOffset, Add;
        bool Set, Null;
    };
    std::vector<TPlace> places;
    std::uint64_t changed = 0;
    // Accepts only signed 32-bit fields stored in exactly 4 bytes that lie behind the NULL flags
    // and inside the record. The code below reads and writes these 4 bytes directly.
    const auto integer = [&](std::int32_t No) {
        if (No < 0 || No >= defs.Count()) return false;
        const TCVXFieldDef& d = defs.GetDef(No);
        return d.BaseFieldType == bftSignedInt32 && d.DiskDataSize == 4 && d.DiskOffset >= defs.GetNullBitmapSize() &&
               d.DiskOffset + 4 <= diskSize;
    };
    for (const TStoredIncrement& inc : Increments) {
        // A plain SET has no source field, so only its target is checked, and its FromOffset of 0
        // is not used.
        if ((!inc.Set && !integer(inc.From)) || !integer(inc.To)) return false;
        places.push_back({inc.From, inc.To, inc.Set ? 0 : defs.GetDef(inc.From).DiskOffset,
                          defs.GetDef(inc.To).DiskOffset, inc.Add, inc.Set, inc.Null});
        changed |= FieldMaskBit(inc.To);
    }
    // No index key may contain a changed field. That is what allows the index entries to stay as
    // they are.
    if (!FIndexManager->KeysExclude(changed)) return false;
    // The constraints a post checks: a unique or primary key keeps its key
    // (no index has a field set), so only its NULL check and the NOT NULL
    // ones are left to look at, on the changed record's NULL flags. A CHECK
    // is left to the record by record change.
    std::vector<std::int32_t> notNull;
    std::vector<std::vector<std::int32_t>> keys;
    if (FConstraintManager) {
        const TCVXConstraintDefs& constraints = FConstraintManager->ConstraintDefs();
        for (std::int32_t i = 0; i < constraints.Count(); ++i) {
            const TCVXConstraintDef& c = constraints.GetDef(i);
            if (c.ConstraintType == ctNotNull) {
                const std::int32_t no =
                    defs.GetDefNumberByObjectId(static_cast<const TCVXConstraintDefNotNull&>(c).ColumnObjectID);
                // A constraint on a column that cannot be found is left to the normal way.
                if (no < 0) return false;
                notNull.push_back(no);
            } else if (c.ConstraintType == ctPK) {
                std::vector<std::int32_t> key;
                for (const TCVXConstraintColumn& column : static_cast<const TCVXConstraintDefUnique&>(c).Columns) {
                    const std::int32_t no = defs.GetDefNumberByObjectId(column.ColumnObjectID);
                    if (no < 0) return false;
                    key.push_back(no);
                }
                keys.push_back(std::move(key));
            } else if (c.ConstraintType != ctUnique) {
                return false;
            }
        }
    }
    // The old bytes of the fields set, per record: the NULL flags' byte and
    // the value, so that a stop or a failure puts every record back.
    constexpr std::size_t PlaceBytes = 5;
    // Each field set takes 5 bytes per row, 1 for the byte with its NULL flag and 4 for the value.
    // With two fields a row takes 10 bytes, and the copy for row 3 starts at byte 30.
    const std::size_t rowBytes = places.size() * PlaceBytes;
    std::vector<std::uint8_t> old(Rows.size() * rowBytes);
    std::vector<std::int32_t> values(places.size());
    std::vector<char> nulls(places.size());
    // Restores the whole byte of flags, so for field 10 that is byte 1 of the record. This is
    // sound because all copies of a row are taken before its first write, so even two fields
    // sharing a byte saved the same old content.
    const auto putBack = [&](std::size_t Row, std::uint8_t* Stored) {
        const std::uint8_t* saved = old.data() + Row * rowBytes;
        for (std::size_t k = places.size(); k-- > 0;) {
            Stored[places[k].To / 8] = saved[k * PlaceBytes];
            std::memcpy(Stored + places[k].ToOffset, saved + k * PlaceBytes + 1, 4);
        }
        return true;
    };
    // Reads the NULL flags in the stored record itself, so it can judge a row as it stands and
    // equally after the new flags were written.
    const auto refused = [&](const std::uint8_t* Stored) {
        for (std::int32_t no : notNull)
            if (IsBitSet(no, Stored)) return true;
        for (const std::vector<std::int32_t>& key : keys) {
            bool allNull = true;
            for (std::int32_t no : key) allNull = allNull && IsBitSet(no, Stored);
            if (allNull) return true;
        }
        return false;
    };
    using TChange = TCVXDiskRecordManager::TStoredChange;
    // applied is the number of leading rows dealt with, unchanged ones included, and bounds what
    // undo goes back over. written counts only the rows that really changed.
    std::size_t applied = 0, written = 0;
    // Called for each stored record in turn. One pass saves the old bytes and computes the
    // results, a second pass writes them. The return value tells the record manager whether the
    // page was changed, or to stop.
    const auto change = [&](std::size_t Row, std::uint8_t* Stored) {
        std::uint8_t* saved = old.data() + Row * rowBytes;
        bool same = true;
        for (std::size_t k = 0; k < places.size(); ++k) {
            const TPlace& p = places[k];
            saved[k * PlaceBytes] = Stored[p.To / 8];
            std::memcpy(saved + k * PlaceBytes + 1, Stored + p.ToOffset, 4);
            // Every value from the record as it was: SET a = b + 1, b = a + 1 swaps.
            if (p.Set) {
                nulls[k] = p.Null ? 1 : 0;
                values[k] = p.Add;
            } else {
                nulls[k] = IsBitSet(p.From, Stored) ? 1 : 0;
                std::int32_t v;
                std::memcpy(&v, Stored + p.FromOffset, 4);
                // Added as unsigned, because overflow of signed numbers is undefined in C++. The
                // sum wraps: 2147483647 + 1 is stored as -2147483648.
                values[k] =
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + static_cast<std::uint32_t>(p.Add));
            }
            std::int32_t now;
            std::memcpy(&now, Stored + p.ToOffset, 4);
            // A field is unchanged if its NULL state stays and, when it is not NULL, its value
            // does too. SET a = 5 on a row that holds 5 therefore writes nothing.
            same = same && (IsBitSet(p.To, Stored) ? 1 : 0) == nulls[k] && (nulls[k] || now == values[k]);
        }
        if (same) {
            // A record the constraints refuse as it stands is refused by its post.
            if (refused(Stored)) return TChange::scStop;
            applied = Row + 1;
            return TChange::scKept;
        }
        // A NULL result keeps the field's bytes, as the record's memory form
        // converted back would.
        for (std::size_t k = 0; k < places.size(); ++k) {
            SetBit(nulls[k] != 0, places[k].To, Stored);
            if (!nulls[k]) std::memcpy(Stored + places[k].ToOffset, &values[k], 4);
        }
        if (refused(Stored)) {
            // This row is not yet counted in applied, so undo would miss it and it has to be put
            // back on the spot.
            putBack(Row, Stored);
            return TChange::scStop;
        }
        applied = Row + 1;
        ++written;
        return TChange::scChanged;
    };
    const std::int32_t session = SessionOf(&Cursor);
    const std::int32_t state = FRecordManager->TableState;
    const std::int64_t count = FRecordManager->RecordCount;
    // Goes over the rows already handled once more and writes the saved bytes back. Rows that were
    // kept get the bytes they already have.
    const auto undo = [&] {
        if (applied > 0)
            records->ChangeStoredRecords(session, Rows.first(applied), [&](std::size_t Row, std::uint8_t* Stored) {
                putBack(Row, Stored);
                return TChange::scChanged;
            });
        FRecordManager->TableState = state;
    };
    // The pages the change alters keep their stored bytes for the journal.
    TCVXDiskPageManager::TOldBytesScope oldBytes(LPageManager, session);
    try {
        // Fewer rows than asked for means that change stopped, or that a row was not found. Either
        // way the shortcut gives up as a whole.
        if (records->ChangeStoredRecords(session, Rows, change) < Rows.size()) {
            undo();
            return false;
        }
        // Rows that all held their new values leave the table as it was.
        if (written > 0) {
            // The keys did not change, but the index manager is still told how many rows were
            // updated without it.
            FIndexManager->CountKeptUpdates(static_cast<std::int64_t>(written));
            WriteMostUpdatedAfterUpdate(Cursor, session);
        }
        if (!Cursor.InBatchUpdate) ApplyChanges(session, InTransaction(&Cursor));
    } catch (...) {
        // Putting the rows back may fail too. That second failure is dropped, so that the caller
        // gets the original one.
        try {
            undo();
        } catch (...) {
        }
        UndoChange(Cursor, state, count);
        throw;
    }
    // Counts the rows handled by this way, including those that already held their new values.
    StoredIncrements += static_cast<std::int64_t>(Rows.size());
    return true;
}

namespace {
// Below this many rows the entries go one record at a time: few rows share
// a leaf, and the tree's memory of its last removal answers rows in key
// order anyway.
constexpr std::size_t MinShareRows = 32;
// Bytes a share of rows keeps at most (records and entries).
constexpr std::size_t ShareBytes = std::size_t(4) << 20;
}  // namespace

// Deletes rows in shares, so that each index loses its entries in key order and each record page
// is visited once. Per share it reads the records, builds all index entries, removes these, and
// then deletes the records. The result is the number of leading rows deleted; at 0 the caller
// deletes one at a time. The database lock must be held.
std::size_t TCVXDiskTableData::DeleteStoredShares(TCVXCursor& Cursor, std::int32_t SessionID,
                                                  std::span<const TCVXPageItemID> Rows,
                                                  const std::function<void(const std::uint8_t* Record)>& Deleted) {
    using TRemoval = TCVXBTreeRecordIndex::TRemoval;
    TCVXDiskRecordManager* records = DiskRecordManager();
    TCVXIndexDefs& defs = FIndexManager->IndexDefs();
    std::vector<TCVXBTreeRecordIndex*> trees;
    for (std::int32_t i = 0; i < defs.Count(); ++i) {
        auto* index = ExactOrDynamicCast<TCVXBTreeIndex>(&FIndexManager->OpenIndex(defs.GetIndexDef(i).ObjectID));
        // An index of any other kind rules this way out. Nothing has been changed up to this
        // point, so 0 is a correct answer.
        if (!index) return 0;
        trees.push_back(&index->Tree());
    }
    const auto recordSize = static_cast<std::size_t>(std::max(Cursor.RecordBufferSize, 1));
    std::vector<std::size_t> entrySizes;
    std::size_t rowBytes = recordSize;
    for (TCVXBTreeRecordIndex* t : trees) {
        entrySizes.push_back(static_cast<std::size_t>(t->BulkEntrySize()));
        rowBytes += entrySizes.back() + sizeof(TRemoval);
    }
    // Rows per share for about 4 MB. A record of 200 bytes with two indexes, each needing 40 bytes
    // for entry and TRemoval, makes 280 bytes a row and 4194304 / 280 = 14979 rows. The lower
    // bound wins for very large rows: at 100 KB a row the division gives 40, but 64 are taken.
    const std::size_t shareRows = std::clamp<std::size_t>(ShareBytes / rowBytes, 64, 65536);
    const bool inTransaction = InTransaction(&Cursor);
    std::vector<std::uint8_t> kept;                                // the share's records, memory form
    std::vector<std::vector<std::uint8_t>> entries(trees.size());  // each index's entries, by row
    std::vector<TRemoval> sorted;
    std::vector<TCVXPageItemID> ids;
    // The entries of rows [From, To) of the share on index I, by row.
    const auto rowEntries = [&](std::size_t I, std::size_t From, std::size_t To) {
        std::vector<TRemoval> out;
        for (std::size_t r = From; r < To; ++r)
            out.push_back({entries[I].data() + r * entrySizes[I], kept.data() + r * recordSize});
        return out;
    };
    // Entries whose records stay go back (best effort, as a take-back is).
    const auto putBack = [&](std::size_t I, std::span<const TRemoval> Gone) noexcept {
        try {
            trees[I]->PutBackEntries(SessionID, Gone);
        } catch (...) {
        }
    };
    std::size_t done = 0;
    while (done < Rows.size()) {
        const std::size_t want = std::min(shareRows, Rows.size() - done);
        std::span<const TCVXPageItemID> share = Rows.subspan(done, want);
        // The records as stored, up to the first that is not.
        kept.assign(share.size() * recordSize, 0);
        const auto read = [&](std::size_t Row, std::uint8_t* Stored) {
            FFieldManager->DiskRecordBufferToMemRecordBuffer(Stored, kept.data() + Row * recordSize);
            // scKept makes the changing call a mere reader: the record is converted into kept and
            // its page is left as it was.
            return TCVXDiskRecordManager::scKept;
        };
        const std::size_t stored = records->ChangeStoredRecords(SessionID, share, read);
        // Cut down to the rows that were really found. A share that becomes empty ends the work
        // with the rows done before it.
        share = share.first(stored);
        if (share.empty()) break;
        // A row named twice is left to the caller's one-by-one delete, which
        // meets it gone the second time.
        ids.assign(share.begin(), share.end());
        // Sorted as a copy, just to bring equal ids together; the share keeps the caller's order,
        // on which the result and the callback's row numbers depend.
        std::sort(ids.begin(), ids.end(), [](const TCVXPageItemID& A, const TCVXPageItemID& B) {
            return A.PageNo != B.PageNo ? A.PageNo < B.PageNo : A.PageItemNo < B.PageItemNo;
        });
        if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) break;
        const std::size_t n = share.size();
        for (std::size_t i = 0; i < trees.size(); ++i) {
            entries[i].resize(n * entrySizes[i]);
            for (std::size_t r = 0; r < n; ++r)
                trees[i]->MakeBulkEntry(share[r], kept.data() + r * recordSize, entries[i].data() + r * entrySizes[i]);
        }
        // Each index's entries, in its order.
        for (std::size_t i = 0; i < trees.size(); ++i) {
            TCVXIndexDef& def = defs.GetIndexDef(static_cast<std::int32_t>(i));
            // The index's state moves on by one for each row removed.
            def.TableState += static_cast<std::int32_t>(n);
            sorted = rowEntries(i, 0, n);
            trees[i]->SortRemovals(SessionID, sorted);
            std::size_t removed = 0;
            try {
                // removed is kept up to date by the call, so after a failure the first removed
                // entries of sorted are exactly those that are gone.
                trees[i]->RemoveEntries(SessionID, sorted, removed);
            } catch (...) {
                // In a transaction UndoChange returns without cancelling the pages, so the missing
                // entries must be restored here. Index i gets back the part it lost, and the
                // indexes before it get back the entries of the whole share.
                if (inTransaction) {
                    putBack(i, std::span(sorted).first(removed));
                    for (std::size_t j = 0; j < i; ++j) putBack(j, rowEntries(j, 0, n));
                }
                throw;
            }
        }
        // Then the records, each page once.
        std::size_t gone = 0;
        std::size_t deleted = 0;
        try {
            // gone is raised after the callback has returned. If Deleted throws, the row at hand
            // is not counted and keeps its record, so its entries are among those put back.
            deleted = records->DeleteStoredRecords(SessionID, share, nullptr, [&](std::size_t Row, std::uint8_t*) {
                if (Deleted) Deleted(kept.data() + Row * recordSize);
                ++gone;
            });
        } catch (...) {
            // Rows before gone have lost their records and stay without entries; the rest of the
            // share gets its entries back in all indexes.
            if (inTransaction)
                for (std::size_t i = 0; i < trees.size(); ++i) putBack(i, rowEntries(i, gone, n));
            throw;
        }
        done += deleted;
        // The record manager stopped early. With 100 rows in the share and 60 deleted, the entries
        // of rows 60 to 99 go back into each index, as their records are still there.
        if (deleted < n) {
            for (std::size_t i = 0; i < trees.size(); ++i)
                trees[i]->PutBackEntries(SessionID, rowEntries(i, deleted, n));
            break;
        }
        // The share was cut at a row that is not stored, and the rows behind that one are left to
        // the caller.
        if (stored < want) break;
    }
    return done;
}

std::size_t TCVXDiskTableData::DeleteStoredRecords(TCVXCursor& Cursor, std::span<const TCVXPageItemID> Rows,
                                                   const std::function<void(const std::uint8_t* Record)>& Deleted) {
    // Deletes many rows without positioning the cursor on each. The result is the number of
    // leading rows deleted and may be less than asked for; 0 also stands for a case not handled
    // here. The caller goes on from that row one by one.
    TCVXDatabaseLock lock(DatabaseData());
    TCVXDiskRecordManager* records = DiskRecordManager();
    // BLOB values would have to be deleted with each row, and several users need the lock and
    // reload of the normal delete.
    if (!records || !FIndexManager || MultiUser() || Rows.empty() || BlobFieldsOf(Cursor)) return 0;
    if (Cursor.RecordBitmap && Cursor.RecordBitmap->Active()) return 0;
    const std::int32_t session = SessionOf(&Cursor);
    const std::int32_t state = FRecordManager->TableState;
    const std::int64_t count = FRecordManager->RecordCount;
    // Holds one record at a time for the row by row way; at least 1 byte, so that data() points to
    // real memory.
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(std::max(Cursor.RecordBufferSize, 1)));
    // The index manager takes the record to remove from the cursor, as a
    // delete of the current record gives it.
    struct TCursorRecord {
        TCVXCursor& C;
        TCVXPageItemID ID = C.CurrentRecordID;
        std::uint8_t* Buffer = C.CurrentRecordBuffer;
        const std::uint8_t* Stored = C.StoredRecordBuffer;
        // Puts the cursor back on every way out. Without this its buffer pointers would go on
        // pointing into scratch, which is freed on return.
        ~TCursorRecord() {
            C.CurrentRecordID = ID;
            C.CurrentRecordBuffer = Buffer;
            C.StoredRecordBuffer = Stored;
        }
    } cursorRecord{Cursor};
    std::size_t deleted = 0;
    TCVXDiskPageManager::TOldBytesScope oldBytes(LPageManager, session);
    try {
        // If the shares got through some rows and then stopped, that number is returned and the
        // row by row way below is not started on the rest.
        if (Rows.size() >= MinShareRows) deleted = DeleteStoredShares(Cursor, session, Rows, Deleted);
        if (deleted == 0)
            deleted =
                records->DeleteStoredRecords(session, Rows, scratch.data(), [&](std::size_t Row, std::uint8_t* Record) {
                    // The cursor is made to look as if it stood on this row. The index entries go
                    // first, while the record is still stored.
                    Cursor.CurrentRecordID = Rows[Row];
                    Cursor.CurrentRecordBuffer = Record;
                    Cursor.StoredRecordBuffer = Record;
                    FIndexManager->DeleteRecord(Cursor);
                    // Its slot goes next, which nothing refuses.
                    if (Deleted) {
                        try {
                            Deleted(Record);
                        } catch (...) {
                            // The record stays: within a transaction nothing
                            // else would give it its entries back.
                            if (InTransaction(&Cursor)) {
                                try {
                                    FIndexManager->InsertRecord(Cursor);
                                } catch (...) {
                                }
                            }
                            throw;
                        }
                    }
                });
        if (deleted > 0) {
            // Written once for all rows, after the last one.
            WriteMostUpdatedFile(session);
            if (!Cursor.InBatchUpdate) ApplyChanges(session, InTransaction(&Cursor));
        }
    } catch (...) {
        // Within a batch or a transaction the rows before the failure stay
        // deleted until it ends: the file's counters say so, as they do after
        // each delete of a row.
        if (Cursor.InBatchUpdate || InTransaction(&Cursor)) {
            try {
                WriteMostUpdatedFile(session);
            } catch (...) {
            }
        }
        // Outside a batch or transaction this cancels the pages, including those of the rows
        // already deleted. Otherwise it only forgets the counters, which have just been written.
        UndoChange(Cursor, state, count);
        throw;
    }
    StoredDeletes += static_cast<std::int64_t>(deleted);
    if (deleted > 0) {
        // Where a delete of the current record leaves a cursor told to
        // position anew: before the first record.
        Cursor.FirstPosition = true;
        Cursor.LastPosition = false;
    }
    return deleted;
}

// Deletes the cursor's record with its BLOB values and index entries, then moves the cursor to a
// neighbour. False means that the record was not there or was refused. It does not use RunChange,
// as a delete has no new values in the buffer to preserve.
bool TCVXDiskTableData::DeleteRecord(TCVXCursor& Cursor) {
    TCVXDatabaseLock lock(DatabaseData());
    if (!FRecordManager) throw ECVXException(20137, "Nil pointer occured");
    const std::int32_t session = SessionOf(&Cursor);
    if (MultiUser()) {
        LoadMostUpdated(session);
        SynchronizeTemporaryIndexes(Cursor);
    }
    // Where the cursor stands afterwards: the next record, else the prior one
    // (before the first when the caller positions it anew).
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(std::max(Cursor.RecordBufferSize, 1)));
    bool hasNeighbour = false;
    TCVXPageItemID neighbour;
    // Looked for before the delete, while the record still has its place in the order. A caller
    // that works on stored records positions the cursor itself, and the search is skipped for it.
    if (!Cursor.ChangeOfStoredRecord) {
        hasNeighbour = FindNeighbourOfDeleted(Cursor, scratch.data(), neighbour);
        // The search may have loaded the neighbour's record into scratch. Its BLOB entries are
        // dropped before the buffer is used for the record to delete.
        ClearBlobsCacheInRecordBuffer(scratch.data());
    }

    const std::int32_t state = FRecordManager->TableState;
    const std::int64_t count = FRecordManager->RecordCount;
    const bool blobs = BlobFieldsOf(Cursor);
    TCVXDiskPageManager::TOldBytesScope oldBytes(LPageManager, session);
    try {
        // The stored record names the BLOBs to delete, whatever the cursor's
        // buffer holds; without BLOB fields the stored record the caller has
        // is enough.
        if (!Cursor.StoredRecordBuffer || blobs) {
            TCVXNavigationInfo read;
            read.GetRecordMode = grmCurrent;
            read.RecordID = Cursor.CurrentRecordID;
            read.RecordBuffer = scratch.data();
            FRecordManager->GetRecordBuffer(session, read);
            // Nothing has been changed so far, so there is nothing to undo.
            if (read.GetRecordResult != grrOK) return false;
        }
        if (Cursor.CurrentRecordBuffer && blobs) ClearModifiedBLOBFieldsInRecordBuffer(Cursor.CurrentRecordBuffer);
        // Must precede the record's delete, since the references to the BLOB pages are found in
        // the record alone.
        if (blobs) FBlobManager->DeleteBlobs(session, scratch.data());
        // The entries are removed while the record they belong to is still stored.
        FIndexManager->DeleteRecord(Cursor);
        // Passed as a copy, so that Cursor.CurrentRecordID still names the deleted record when the
        // bitmap is updated below.
        TCVXPageItemID id = Cursor.CurrentRecordID;
        if (!FRecordManager->DeleteRecord(session, id)) {
            UndoChange(Cursor, state, count);
            return false;
        }
        // The record count has changed, so the counters are written at once, even within a batch.
        WriteMostUpdatedFile(session);
        if (!Cursor.InBatchUpdate) ApplyChanges(session, InTransaction(&Cursor));
    } catch (...) {
        UndoChange(Cursor, state, count);
        throw;
    }
    if (Cursor.RecordBitmap && Cursor.RecordBitmap->Active()) {
        Cursor.RecordBitmap->HideRecord(Cursor.CurrentRecordID);
        // The bitmap follows the table's new state only if it matched the state before the delete.
        // At 17 for both, it moves on with the table; a bitmap still at 15 stays there, as it had
        // missed other changes. Under DISTINCT it is not moved on either.
        if (Cursor.RecordBitmap->TableState() == state && !Cursor.IsDistinctApplied())
            Cursor.RecordBitmap->SetTableState(FRecordManager->TableState);
    }
    if (!hasNeighbour) {
        // With no neighbour the cursor goes before the first record, so that a following step
        // forward starts at the beginning.
        Cursor.FirstPosition = true;
        Cursor.LastPosition = false;
    } else {
        Cursor.FirstPosition = false;
        Cursor.LastPosition = false;
        Cursor.CurrentRecordID = neighbour;
    }
    return true;
}

// --- Locks ---------------------------------------------------------------------------------

bool TCVXDiskTableData::LockTable(std::int32_t SessionID, TCVXLockType LockType, std::int32_t TryCount,
                                  std::int32_t Delay, bool AllowXIRWAfterSIRW) {
    // In a single-user database each lock is granted without being recorded, and the unlock
    // methods likewise report success.
    if (!MultiUser()) return true;
    const bool granted = LDisk.TableLockManager().LockTable(SessionID, LockType, FTableLocksFile, TryCount, Delay,
                                                            false, AllowXIRWAfterSIRW);
    // The page cache hears of granted ltS and ltRW locks only, and must be told of their release
    // as well, which UnlockTable does. The other lock types do not pass through it.
    if (granted && LockType == ltS) LPageManager.TablePagesCacheManager().TableIsSLocked(SessionID, FTableID);
    if (granted && LockType == ltRW) LPageManager.TablePagesCacheManager().TableIsRWLocked(SessionID, FTableID);
    return granted;
}

bool TCVXDiskTableData::UnlockTable(std::int32_t SessionID, TCVXLockType LockType, bool IgnoreIfNoLock) {
    if (!MultiUser()) return true;
    // IgnoreIfNoLock lets clean-up code, such as TReading::End and CloseTable, release a lock
    // without first proving that it is held.
    const bool released = LDisk.TableLockManager().UnlockTable(SessionID, LockType, FTableLocksFile, IgnoreIfNoLock);
    if (LockType == ltS) LPageManager.TablePagesCacheManager().TableIsSUnlocked(SessionID, FTableID);
    if (LockType == ltRW) LPageManager.TablePagesCacheManager().TableIsRWUnlocked(SessionID, FTableID);
    return released;
}

bool TCVXDiskTableData::LockRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID, std::int32_t TryCount,
                                   std::int32_t Delay) {
    // Record locks go to the same locks file as table locks, so the table must be open for this in
    // a multi-user database.
    if (!MultiUser()) return true;
    return LDisk.TableLockManager().LockRecord(SessionID, FTableLocksFile, RecordID, TryCount, Delay);
}

bool TCVXDiskTableData::UnlockRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID) {
    if (!MultiUser()) return true;
    return LDisk.TableLockManager().UnlockRecord(SessionID, FTableLocksFile, RecordID);
}

bool TCVXDiskTableData::IsRecordLocked(std::int32_t SessionID, const TCVXPageItemID& RecordID) {
    // Says true for a single user, in line with LockRecord, which grants each request there
    // without noting it. The answer is therefore no proof that LockRecord was called.
    if (!MultiUser()) return true;
    return LDisk.TableLockManager().IsRecordLocked(SessionID, FTableLocksFile, RecordID);
}

}  // namespace dbengine
