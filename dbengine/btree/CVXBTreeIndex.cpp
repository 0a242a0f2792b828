/*
 * Adapts a record-level B-tree to the index interface of the database core. Calls arrive with the
 * core's cursors, positions, search infos and caches; the code unwraps them into key paths and
 * plain buffers and hands them to the tree object. That tree exists only once CreateIndex or
 * OpenIndex has attached it, and it gets the index itself as its record reader, so record contents
 * come back through the table's record manager. CreateIndex and RebuildTemporaryIndex load a whole
 * table scan, in bulk first and then entry by entry. An update takes two calls, before and after
 * the new record is stored, and the old record is kept in members between them.
 */
#include "dbengine/btree/CVXBTreeIndex.h"

#include <algorithm>
#include <typeinfo>

#include "dbengine/core/CVXCursor.h"
#include "dbengine/core/CVXIndexManager.h"
#include "dbengine/core/CVXRecordBitmap.h"
#include "dbengine/core/CVXSession.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

namespace {

// A cursor without a session is given the id -2, so the tree calls below still get a number to
// work with.
std::int32_t SessionOf(const TCVXCursor& Cursor) { return Cursor.Session ? Cursor.Session->SessionID : -2; }

// Gives the key path inside a core position. A position of another class raises 20076 instead of
// being misread. The reference points into Position and is valid only as long as that object.
const TCVXKeyPath& PathOf(const TCVXIndexPosition& Position) {
    const auto* p = dynamic_cast<const TCVXBTreeIndexPosition*>(&Position);
    if (!p) throw ECVXException(20076, "Pointer is nil");
    return p->Path;
}

// The const_cast takes away only the const that the inner static_cast added to reach the other
// overload. The argument itself came in as non-const, so writing through the result is allowed.
TCVXKeyPath& PathOf(TCVXIndexPosition& Position) {
    return const_cast<TCVXKeyPath&>(PathOf(static_cast<const TCVXIndexPosition&>(Position)));
}

// The core's position cache seen as the tree's for one call, and written back.
// The tree's side lives in storage the index object keeps, and the core's
// position object is rewritten in place once it holds a key path: a step in
// the index then allocates nothing.
class TCacheBridge {
public:
    // Copies the core's cache into Storage. Storage still holds what the previous call left there,
    // so both branches below must set the index id and the position. With a null Cache nothing is
    // copied and Storage stays as it was.
    TCacheBridge(TCVXIndexPositionCache* Cache, TCVXBTreePositionCache& Storage) : FCache(Cache), FTree(Storage) {
        if (!FCache) return;
        FTree.IndexID = FCache->IndexID;
        FTree.RecordID = FCache->RecordID;
        FTree.TableState = FCache->TableState;
        const TCVXBTreeIndexPosition* position = Ours(FCache->Position->Get());
        if (position) {
            FTree.Position->Assign(position->Path);
        } else {
            FTree.IndexID = -1;  // not ours: never matches
            FTree.Position->Clear();
        }
    }
    // A null cache from the core stays null for the tree, so leftovers in the shared storage are
    // never offered as a cached position.
    TCVXBTreePositionCache* Get() { return FCache ? &FTree : nullptr; }
    // Has to be called explicitly after the tree call. It is not done in a destructor: when the
    // tree throws, the core's cache keeps the values it had before the call.
    void WriteBack() {
        if (!FCache) return;
        // Copies whatever the tree left behind. If the cached position was not ours and the tree
        // did not fill the cache, the id written here is the -1 from the constructor, and the
        // position becomes an empty path.
        FCache->IndexID = FTree.IndexID;
        FCache->RecordID = FTree.RecordID;
        FCache->TableState = FTree.TableState;
        if (TCVXBTreeIndexPosition* position = Ours(FCache->Position->Get()))
            position->Path.Assign(*FTree.Position);
        else
            *FCache->Position = TCVXIndexPositionRef(std::make_unique<TCVXBTreeIndexPosition>(*FTree.Position));
    }

private:
    // Every step asks this twice: the exact type is checked (the class is
    // final) instead of a dynamic_cast walking the hierarchy.
    static TCVXBTreeIndexPosition* Ours(TCVXIndexPosition* Position) {
        // The null test must come first, as typeid on a dereferenced null pointer throws
        // std::bad_typeid. Once the exact type matches, the static_cast below needs no further
        // check.
        if (!Position || typeid(*Position) != typeid(TCVXBTreeIndexPosition)) return nullptr;
        return static_cast<TCVXBTreeIndexPosition*>(Position);
    }

    // Belongs to the caller; null when the call came without a cache.
    TCVXIndexPositionCache* FCache;
    // Refers to the one FBridgeCache of the index object. A second bridge with a cache, opened on
    // the same index while this one is in use, would overwrite its contents.
    TCVXBTreePositionCache& FTree;
};

}  // namespace

// --- TCVXRecordBitmapPositions ------------------------------------------------------------

bool TCVXRecordBitmapPositions::IsPositionVisible(const TCVXKeyPath& Position) {
    // The bitmap works with core positions, the tree with bare key paths, so the path is wrapped
    // in a temporary position for this one call.
    return FBitmap.IsRecordVisible(FIndexID, TCVXBTreeIndexPosition(Position));
}

void TCVXRecordBitmapPositions::HidePosition(const TCVXKeyPath& Position) {
    FBitmap.HideRecord(FIndexID, TCVXBTreeIndexPosition(Position));
}

// --- TCVXBTreeIndex -------------------------------------------------------------------------

TCVXBTreeIndex::TCVXBTreeIndex(TCVXBaseIndexManager& IndexManager) : TCVXIndex(IndexManager) {}

TCVXBTreeIndex::~TCVXBTreeIndex() = default;

// The gate for nearly all calls to the tree: before CreateIndex or OpenIndex has attached one, it
// raises 10015 instead of dereferencing null.
TCVXBTreeRecordIndex& TCVXBTreeIndex::Tree() {
    if (!FTree) throw ECVXException(10015, "Nil pointer occured");
    return *FTree;
}

// Builds the tree object over the index's page manager. It dereferences FIndexDef, so the base
// class's CreateIndex or OpenIndex has to run first. All checks come before the assignment: if one
// fails, FTree is left as it was.
void TCVXBTreeIndex::Attach() {
    auto* pages = dynamic_cast<TCVXPageManager*>(FIndexManager.GetPageManager(*FIndexDef));
    TCVXTableData& table = FIndexManager.TableData();
    if (!pages || !table.FieldManager() || !table.RecordManager())
        throw ECVXException(10015, "Nil pointer occured");
    // The tree gets this index as its record reader, so ReadRecord can be called back while a tree
    // call is still running. An earlier tree object is destroyed by the assignment.
    FTree = std::make_unique<TCVXBTreeRecordIndex>(*pages, table.FieldManager()->FieldDefs(),
                                                   static_cast<ICVXRecordReader&>(*this));
}

// Size of a record in its in-memory form. The buffers in Fill and UpdateRecord are made with it,
// so they match what the record manager and the tree read and write.
std::int32_t TCVXBTreeIndex::RecordBufferSize() const {
    return FIndexManager.TableData().FieldManager()->FieldDefs().GetMemoryRecordBufferSize();
}

// Reads the record with exactly this id into the caller's buffer, which must hold
// RecordBufferSize() bytes. Any result other than grrOK comes back as false, so callers must test
// it before using the buffer.
bool TCVXBTreeIndex::ReadRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID, std::uint8_t* RecordBuffer) {
    TCVXNavigationInfo read;
    read.GetRecordMode = grmCurrent;
    read.RecordID = RecordID;
    read.RecordBuffer = RecordBuffer;
    FIndexManager.TableData().RecordManager()->GetRecordBuffer(SessionID, read);
    return read.GetRecordResult == grrOK;
}

// Without a record manager there is nothing to fetch, and the answer is InMemory.
TCVXReadAhead TCVXBTreeIndex::PrefetchRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID) {
    if (TCVXBaseRecordManager* records = FIndexManager.TableData().RecordManager())
        return records->PrefetchRecord(SessionID, RecordID);
    return TCVXReadAhead::InMemory;
}

// Does nothing when there is no record manager, and reports nothing back either way.
void TCVXBTreeIndex::ReadRecordsAhead(std::int32_t SessionID, const TCVXPageItemID* RecordIDs, std::size_t Count) {
    if (TCVXBaseRecordManager* records = FIndexManager.TableData().RecordManager())
        records->ReadRecordsAhead(SessionID, RecordIDs, Count);
}

// Loads every record of the scan into the tree. It uses FTree directly, without the check in
// Tree(), so callers must have attached it; both also hand it a tree that was just created or
// emptied.
void TCVXBTreeIndex::Fill(ICVXTableScan& Records) {
    const std::int32_t session = Records.SessionID();
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(RecordBufferSize()));
    TCVXPageItemID id;
    Records.Restart();
    // The entries are gathered, sorted and laid down as whole pages; past
    // BulkFillLimit bytes of them the tree is built from those gathered and
    // the rest goes in one by one, so a huge table costs bounded memory.
    const std::size_t entrySize = static_cast<std::size_t>(FTree->BulkEntrySize());
    // A gathered entry costs its own bytes plus one pointer in the order list below. With 16-byte
    // entries and 8-byte pointers that is 24 bytes each, so a limit of 2400 would allow 100
    // entries. The lower bound of 1 keeps the bulk step going even when a single entry exceeds the
    // limit.
    const std::size_t most = std::max<std::size_t>(1, BulkFillLimit / (entrySize + sizeof(void*)));
    std::vector<std::uint8_t> entries;
    bool more = false;
    // The loop ends in two ways. When Next returns false, more is false and every record is
    // gathered. On the break, more stays true, and id and buffer hold a record that was read but
    // not gathered.
    while ((more = Records.Next(id, buffer.data()))) {
        const std::size_t at = entries.size();
        // Dividing the bytes gathered by the entry size gives the number of entries so far. The
        // test comes before the resize, so the vector never grows past the limit.
        if (at / entrySize >= most) break;
        entries.resize(at + entrySize);
        FTree->MakeBulkEntry(id, buffer.data(), entries.data() + at);
    }
    {
        // The pointers are taken only now that entries has stopped growing, since a resize may
        // move its storage and leave them dangling. The inner block ends the life of the list
        // before the single inserts start.
        std::vector<const std::uint8_t*> order(entries.size() / entrySize);
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = entries.data() + i * entrySize;
        FTree->BulkInsert(session, order);
    }
    if (!more) return;
    entries = {};
    // The body runs before Next is asked again, because the record that hit the limit is still
    // waiting in id and buffer. A plain while loop would lose it.
    do {
        // Each key is tested against the tree as it stands, with the bulk part and the earlier
        // single inserts already in it, so a duplicate of any of those is met here.
        if (!FTree->CanInsertRecord(session, buffer.data())) FTree->RefuseDuplicateKey();
        FTree->InsertRecord(session, id, buffer.data());
    } while (Records.Next(id, buffer.data()));
}

// The order is fixed: the base class takes the definition, Attach builds the tree object from it,
// the tree creates its structure, and only then can records go in. The session is that of the
// scan; Cursor goes only to the base class.
void TCVXBTreeIndex::CreateIndex(TCVXCursor* Cursor, ICVXTableScan& Records, const TCVXIndexDef& aIndexDef) {
    TCVXIndex::CreateIndex(Cursor, Records, aIndexDef);
    Attach();
    const std::int32_t session = Records.SessionID();
    // Stands outside the try block, so a failure here is passed on without a DropIndex call.
    FTree->CreateIndex(session, *FIndexDef);
    try {
        Fill(Records);
    } catch (...) {
        // The half-built tree gives its pages back; the build's error is the one reported.
        try {
            FTree->DropIndex(session);
        } catch (...) {
        }
        // The inner handler has ended by now, so this rethrows the exception from Fill, even if
        // DropIndex threw one of its own.
        throw;
    }
}

// Follows the same order as CreateIndex, but the entries already exist, so nothing is filled.
void TCVXBTreeIndex::OpenIndex(const TCVXIndexDef& aIndexDef) {
    TCVXIndex::OpenIndex(aIndexDef);
    Attach();
    FTree->OpenIndex(*FIndexDef);
}

void TCVXBTreeIndex::DropIndex(std::int32_t SessionID) { Tree().DropIndex(SessionID); }

void TCVXBTreeIndex::EmptyIndex(std::int32_t SessionID) { Tree().EmptyIndex(SessionID); }

// Keeps the tree object and its definition and replaces only the entries. Emptying comes first, or
// the old entries would remain beside the new ones. Tree() also makes sure that a tree is attached
// before Fill uses it unchecked.
void TCVXBTreeIndex::RebuildTemporaryIndex(TCVXCursor& Cursor, ICVXTableScan& Records) {
    (void)Cursor;
    Tree().EmptyIndex(Records.SessionID());
    Fill(Records);
}

// The cache goes in through the bridge and comes back whatever the outcome recorded in
// NavigationInfo; only an exception skips the write-back.
void TCVXBTreeIndex::GetRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                                     TCVXIndexPositionCache* IndexPositionCache, std::int32_t TableState) {
    TCacheBridge cache(IndexPositionCache, FBridgeCache);
    Tree().GetRecordBuffer(SessionID, NavigationInfo, cache.Get(), TableState);
    cache.WriteBack();
}

void TCVXBTreeIndex::GetClosestRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                                            TCVXIndexPositionCache* IndexPositionCache, std::int32_t TableState) {
    TCacheBridge cache(IndexPositionCache, FBridgeCache);
    Tree().GetClosestRecordBuffer(SessionID, NavigationInfo, cache.Get(), TableState);
    cache.WriteBack();
}

// The position starts with an empty path. Methods that take a position go through PathOf, which
// accepts this class only, so callers should get their positions here.
std::unique_ptr<TCVXIndexPosition> TCVXBTreeIndex::CreateIndexPosition() {
    return std::make_unique<TCVXBTreeIndexPosition>();
}

// The path is written straight into the caller's position object. The result is the tree's own and
// must be checked before the position is used.
bool TCVXBTreeIndex::GetIndexPosition(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                      const std::uint8_t* RecordBuffer, TCVXIndexPosition& IndexPosition) {
    return Tree().GetIndexPosition(SessionID, RecordID, RecordBuffer, PathOf(IndexPosition));
}

int TCVXBTreeIndex::CompareRecordPositionsInIndex(const TCVXIndexPosition& Position1,
                                                  const TCVXIndexPosition& Position2) {
    return Tree().CompareRecordPositionsInIndex(&PathOf(Position1), &PathOf(Position2));
}

std::int64_t TCVXBTreeIndex::GetRecNoByRecordID(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                                const std::uint8_t* RecordBuffer) {
    return Tree().GetRecNoByRecordID(SessionID, RecordID, RecordBuffer);
}

// The id starts as {-1, 0}, and that is what the caller gets if the tree sets nothing.
TCVXPageItemID TCVXBTreeIndex::GetRecordIDByRecNo(std::int32_t SessionID, std::int64_t RecNo) {
    TCVXPageItemID id{-1, 0};
    Tree().GetRecordIDByRecNo(SessionID, RecNo, id);
    return id;
}

// The adapter lets the tree test and hide bitmap records by key path. It is filed under this
// index's ObjectID and lives only for this call.
void TCVXBTreeIndex::ApplyDistinctToRecordBitmap(std::int32_t SessionID, TCVXRecordBitmap& Bitmap,
                                                 std::int32_t DistinctFieldCount) {
    TCVXRecordBitmapPositions positions(Bitmap, FIndexDef->ObjectID);
    Tree().ApplyDistinctToRecordBitmap(SessionID, &positions, DistinctFieldCount);
}

std::unique_ptr<TCVXIndexSearchInfo> TCVXBTreeIndex::CreateSearchInfo() {
    return std::make_unique<TCVXBTreeIndexSearchInfo>();
}

// The state of the search is kept in the caller's SearchInfo, which must come from
// CreateSearchInfo; another class raises 20076 before the tree is asked.
bool TCVXBTreeIndex::FindRecord(std::int32_t SessionID, bool Restart, bool GoForward,
                                const TCVXScanSearchCondition* StartScanCondition,
                                const TCVXScanSearchCondition* EndScanCondition, const std::uint8_t* RecordBuffer,
                                TCVXPageItemID& RecordID, TCVXIndexSearchInfo& SearchInfo) {
    auto* info = dynamic_cast<TCVXBTreeIndexSearchInfo*>(&SearchInfo);
    if (!info) throw ECVXException(20076, "Pointer is nil");
    return Tree().FindRecord(SessionID, Restart, GoForward, StartScanCondition, EndScanCondition, RecordBuffer,
                             RecordID, &info->Info);
}

// Continues a search with the same tree call as FindRecord, but with Restart fixed to false and no
// record buffer. It also passes the table state, which FindRecord does not.
bool TCVXBTreeIndex::FindNextRecord(std::int32_t SessionID, bool GoForward,
                                    const TCVXScanSearchCondition* StartScanCondition,
                                    const TCVXScanSearchCondition* EndScanCondition, TCVXPageItemID& RecordID,
                                    TCVXIndexSearchInfo& SearchInfo, std::int32_t TableState) {
    auto* info = dynamic_cast<TCVXBTreeIndexSearchInfo*>(&SearchInfo);
    if (!info) throw ECVXException(20076, "Pointer is nil");
    // TableState is a by-value parameter, so its address is good only until this call returns.
    return Tree().FindRecord(SessionID, false, GoForward, StartScanCondition, EndScanCondition, nullptr, RecordID,
                             &info->Info, &TableState);
}

// Unlike GetRecordBuffer, this writes the cache back only on a hit. After a miss the core keeps
// the position it had before.
bool TCVXBTreeIndex::FindFirstRecord(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                                     TCVXPageItemID& RecordID, TCVXIndexPositionCache* IndexPositionCache,
                                     std::int32_t TableState, std::int32_t* EqualRun) {
    TCacheBridge cache(IndexPositionCache, FBridgeCache);
    const bool found = Tree().FindFirstRecord(SessionID, Condition, RecordID, cache.Get(), TableState, EqualRun);
    if (found) cache.WriteBack();
    return found;
}

bool TCVXBTreeIndex::EqualRunRecordIDs(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                                       std::int32_t TableState, bool AtMostOne,
                                       std::vector<TCVXPageItemID>& IDs) {
    return Tree().EqualRunRecordIDs(SessionID, Condition, TableState, AtMostOne, IDs);
}

// The same tree call as EqualRunRecordIDs, with nsLastLeaf as the search mode instead of the
// default.
bool TCVXBTreeIndex::NearEqualRunRecordIDs(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                                           std::int32_t TableState, bool AtMostOne,
                                           std::vector<TCVXPageItemID>& IDs) {
    return Tree().EqualRunRecordIDs(SessionID, Condition, TableState, AtMostOne, IDs,
                                    TCVXBTreeRecordIndex::nsLastLeaf);
}

bool TCVXBTreeIndex::RisingEqualRunRecordIDs(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                                             std::int32_t TableState, bool AtMostOne,
                                             std::vector<TCVXPageItemID>& IDs) {
    return Tree().EqualRunRecordIDs(SessionID, Condition, TableState, AtMostOne, IDs,
                                    TCVXBTreeRecordIndex::nsLastOrNextLeaf);
}

// The result is true even when the range is empty; callers tell that from IDs. A null End is
// passed on to the tree as it is.
bool TCVXBTreeIndex::RangeRecordIDs(std::int32_t SessionID, const TCVXScanSearchCondition& Start,
                                    const TCVXScanSearchCondition* End, std::vector<TCVXPageItemID>& IDs) {
    Tree().RangeRecordIDs(SessionID, Start, End, IDs);
    return true;
}

bool TCVXBTreeIndex::WalkRangeEntries(std::int32_t SessionID, const TCVXScanSearchCondition& Start,
                                      const TCVXScanSearchCondition* End, bool GoForward, const TEntryVisit& Visit) {
    Tree().WalkRangeEntries(SessionID, Start, End, GoForward, Visit);
    return true;
}

// As in the other walks, true does not mean that Visit was called at all.
bool TCVXBTreeIndex::WalkLeadingRuns(std::int32_t SessionID, std::size_t ColumnBytes, const TKeyVisit& Visit) {
    Tree().WalkLeadingRuns(SessionID, ColumnBytes, Visit);
    return true;
}

int TCVXBTreeIndex::CompareRecordBuffersByIndex(const std::uint8_t* Buffer1, const std::uint8_t* Buffer2,
                                                std::int32_t IndexFieldCount) {
    return Tree().CompareRecordBuffersByIndex(Buffer1, Buffer2, IndexFieldCount);
}

int TCVXBTreeIndex::CompareConditions(const TCVXScanSearchCondition& Condition1,
                                      const TCVXScanSearchCondition& Condition2) {
    return Tree().CompareConditions(Condition1, Condition2);
}

// With no condition the whole table is the range: a TableRecordCount of 500 comes back as 500
// without touching the tree. With just one condition, first and second refer to the same object,
// because the tree takes both by reference and cannot be given a null.
std::int64_t TCVXBTreeIndex::GetApproxRangeRecordCount(std::int32_t SessionID, std::int64_t TableRecordCount,
                                                       const TCVXScanSearchCondition* RangeCondition1,
                                                       const TCVXScanSearchCondition* RangeCondition2) {
    if (!RangeCondition1 && !RangeCondition2) return TableRecordCount;
    const TCVXScanSearchCondition& first = RangeCondition1 ? *RangeCondition1 : *RangeCondition2;
    const TCVXScanSearchCondition& second = RangeCondition2 ? *RangeCondition2 : *RangeCondition1;
    return Tree().GetApproxRangeRecordCount(SessionID, TableRecordCount, first, second);
}

bool TCVXBTreeIndex::CanInsertRecord(std::int32_t SessionID, const std::uint8_t* RecordBuffer) {
    return Tree().CanInsertRecord(SessionID, RecordBuffer);
}

bool TCVXBTreeIndex::CanUpdateRecord(std::int32_t SessionID, const std::uint8_t* OldRecordBuffer,
                                     const std::uint8_t* NewRecordBuffer) {
    return Tree().CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
}

// The duplicate test is a separate call, CanInsertRecord, and is not made here.
void TCVXBTreeIndex::InsertRecord(TCVXCursor& Cursor) {
    Tree().InsertRecord(SessionOf(Cursor), Cursor.CurrentRecordID, Cursor.CurrentRecordBuffer);
}

void TCVXBTreeIndex::DeleteRecord(TCVXCursor& Cursor) {
    // The table's state as the seeks take it: while it stands, the tree's
    // last answer may still name the record's entry.
    const TCVXBaseRecordManager* records = FIndexManager.TableData().RecordManager();
    // The 0 is only a filler: without a record manager the tree gets a null pointer instead of
    // this variable's address.
    const std::int32_t state = records ? records->TableState : 0;
    Tree().DeleteRecord(SessionOf(Cursor), Cursor.CurrentRecordID, Cursor.CurrentRecordBuffer,
                        records ? &state : nullptr);
}

// Runs in two halves for each record: first with BeforeNewRecordIsStored true, then with false
// once the record is stored. The old keys must be captured in the first half, because the table
// may no longer hold them in the second.
void TCVXBTreeIndex::UpdateRecord(TCVXCursor& Cursor, bool BeforeNewRecordIsStored) {
    const std::int32_t session = SessionOf(Cursor);
    TCVXBTreeRecordIndex& tree = Tree();
    if (BeforeNewRecordIsStored) {
        // All three flags are cleared before anything can throw. If this half fails, the second
        // half finds no old record and refuses, rather than working with data from an earlier
        // update.
        FHasOldRecord = false;
        FOldKeyUnchanged = false;
        FOldKeyDiffers = false;
        // An update that leaves all index columns alone, say a change to a field outside the key,
        // ends up here. Both halves then skip the tree, and FOldRecord is not filled, so it must
        // not be read in that case.
        if (Cursor.StoredRecordBuffer &&
            tree.UpdatedKeysCompare(Cursor.StoredRecordBuffer, Cursor.CurrentRecordBuffer, IndexDef().ColumnCount()) ==
                0) {
            FOldKeyUnchanged = true;
        } else if (Cursor.StoredRecordBuffer) {
            // The caller has the stored record: its keys are the old ones,
            // and they differ from the new ones (the tree need not compare
            // them again, before or after).
            const auto size = static_cast<std::size_t>(RecordBufferSize());
            FOldRecord.assign(Cursor.StoredRecordBuffer, Cursor.StoredRecordBuffer + size);
            // The comparison above covered ColumnCount() columns, so its result is passed on only
            // if the tree's key has just as many parts. Two columns and two parts give true; two
            // columns and three parts give false.
            FOldKeyDiffers = IndexDef().ColumnCount() == tree.KeyRef().PartCount();
        } else {
            // Without a stored copy the old record is read from the table, which works only
            // because the new one is not stored yet. The keys were not compared on this path, so
            // FOldKeyDiffers stays false.
            FOldRecord.assign(static_cast<std::size_t>(RecordBufferSize()), 0);
            if (!ReadRecord(session, Cursor.CurrentRecordID, FOldRecord.data()))
                throw ECVXException(20250, "Index error: cannot delete entry. Entry not found");
        }
        if (!FOldKeyUnchanged)
            tree.UpdateRecord(session, Cursor.CurrentRecordID, FOldRecord.data(), Cursor.CurrentRecordBuffer, true,
                              FOldKeyDiffers);
        // The id and the flag are set last, so the second half is allowed only after the first one
        // went through.
        FOldRecordID = Cursor.CurrentRecordID;
        FHasOldRecord = true;
        return;
    }
    // The second half must be for the same record as the first; another id, or no first half at
    // all, is refused.
    if (!FHasOldRecord || !(FOldRecordID == Cursor.CurrentRecordID))
        throw ECVXException(20250, "Index error: cannot delete entry. Entry not found");
    // Cleared before the tree is called, so one first half serves one second half, even if the
    // tree throws.
    FHasOldRecord = false;
    if (FOldKeyUnchanged) return;
    tree.UpdateRecord(session, Cursor.CurrentRecordID, FOldRecord.data(), Cursor.CurrentRecordBuffer, false,
                      FOldKeyDiffers);
}

// Does not throw without a tree, unlike its neighbours. It then returns all 64 bits set, which
// counts every field as part of the key.
std::uint64_t TCVXBTreeIndex::KeyFieldMask() { return FTree ? FTree->KeyFieldMask() : ~std::uint64_t{0}; }

std::int32_t TCVXBTreeIndex::GetMaxEntriesPerPage() { return Tree().GetMaxEntriesPerPage(); }

bool TCVXBTreeIndex::ScanKeys(std::int32_t SessionID, const TKeyVisit& Visit, bool Backward) {
    Tree().ScanKeys(SessionID, Visit, Backward);
    return true;
}

// Returns the tree's own answer, so false is possible here, while ScanKeys and ScanEntries return
// true whenever they finish.
bool TCVXBTreeIndex::CountWantedKeys(std::int32_t SessionID, const std::vector<std::int64_t>& Wanted,
                                     const TWantedKeyVisit& Visit) {
    return Tree().CountWantedKeys(SessionID, Wanted, Visit);
}

bool TCVXBTreeIndex::ScanEntries(std::int32_t SessionID, const TEntryVisit& Visit, bool Backward) {
    Tree().ScanEntries(SessionID, Visit, Backward);
    return true;
}

// The Descending flag of column 0 is passed as the walking direction. A descending column stored
// as 30, 20, 10 is read from its end as 10, 20, 30; an ascending one is read from its start.
bool TCVXBTreeIndex::KeySetRecordIDs(std::int32_t SessionID, TCVXBaseFieldType Type,
                                     const std::vector<std::int64_t>& Keys, bool NullMeets, std::size_t Most,
                                     std::vector<TCVXPageItemID>& IDs) {
    // A descending first column is walked from its last entry: its values then ascend.
    return Tree().KeySetRecordIDs(SessionID, Type, Keys, NullMeets, IndexDef().GetIndexColumn(0).Descending, Most,
                                  IDs);
}

void TCVXBTreeIndex::GetRecordIDByIndexPosition(std::int32_t SessionID, const TCVXIndexPosition& IndexPos,
                                                TCVXPageItemID& RecordID) {
    Tree().GetRecordIDByIndexPosition(SessionID, PathOf(IndexPos), RecordID);
}

// --- Factory ----------------------------------------------------------------------------------

std::unique_ptr<TCVXIndex> TCVXBTreeIndexFactory::NewIndex(TCVXBaseIndexManager& IndexManager,
                                                           TCVXIndexType IndexType) {
    (void)IndexType;
    // The requested type is ignored: every index made by this factory is a B-tree.
    return std::make_unique<TCVXBTreeIndex>(IndexManager);
}

// The factory is static because only its address is handed over, and it must still exist after
// this function returns. It is built on the first call; later calls register the same object
// again.
void InstallBTreeIndexFactory() {
    static TCVXBTreeIndexFactory factory;
    SetIndexFactory(&factory);
}

}  // namespace dbengine
