#pragma once
// The B-tree index of a table: one leaf entry per record, the record's short
// key with its record id as reference, equal keys in record-id order.
//
// It answers what cursors ask of an index: navigation in key order (with a
// cursor's one-entry position cache), the closest record to a vanished one,
// record numbers in key order, range scans between a start and an end
// condition, range size estimates, uniqueness checks, and upkeep when records
// are inserted, updated and deleted. Records are read through an
// ICVXRecordReader (the table's record manager); the tree's pages come from
// the page manager given at construction.
//
// The index works on record buffers, record ids and sessions; the table
// layer's index object (with its cursor and table-scan arguments) wraps it.
// The root page number lives in the index definition and never changes once
// the index exists; -1 means no tree.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "dbengine/btree/CVXBTree.h"
#include "dbengine/storage/CVXArrays.h"
#include "dbengine/storage/CVXScanConditions.h"

namespace dbengine {

using TCVXBTreePositionCache = TCVXIndexPositionCacheOf<TCVXKeyPath>;

struct TCVXBTreeSearchInfo {
    bool GoForward = true;
    bool Started = false;
    std::unique_ptr<TCVXKeyPath> EndPosition;
    TCVXKeyPath Position;
};

// The visible positions of a cursor's record bitmap, by index position.
class ICVXPositionBitmap {
public:
    virtual ~ICVXPositionBitmap() = default;
    virtual bool IsPositionVisible(const TCVXKeyPath& Position) = 0;
    virtual void HidePosition(const TCVXKeyPath& Position) = 0;
};

class TCVXBTreeRecordIndex {
public:
    TCVXBTreeRecordIndex(TCVXPageManager& PageManager, const TCVXFieldDefs& FieldDefs, ICVXRecordReader& Records);

    // A new empty tree: the root page number goes into IndexDef and the
    // index's own copy of it.
    void CreateIndex(std::int32_t SessionID, TCVXIndexDef& IndexDef);
    void OpenIndex(const TCVXIndexDef& IndexDef);
    void DropIndex(std::int32_t SessionID);   // 20119 without a tree
    void EmptyIndex(std::int32_t SessionID);  // 20120 without a tree

    void GetRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                         TCVXBTreePositionCache* IndexPositionCache, std::int32_t TableState);
    void GetClosestRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                                TCVXBTreePositionCache* IndexPositionCache, std::int32_t TableState);
    bool GetIndexPosition(std::int32_t SessionID, const TCVXPageItemID& RecordID, const std::uint8_t* RecordBuffer,
                          TCVXKeyPath& IndexPosition);
    int CompareRecordPositionsInIndex(const TCVXKeyPath* Position1, const TCVXKeyPath* Position2);
    // 1-based, -1 when the record is not in the index.
    std::int64_t GetRecNoByRecordID(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                    const std::uint8_t* RecordBuffer);
    void GetRecordIDByRecNo(std::int32_t SessionID, std::int64_t RecNo, TCVXPageItemID& RecordID);
    // Every leaf entry's short key in the tree's order (from the last one
    // back with Backward), leaf by leaf along the level links, while Visit
    // answers True.
    void ScanKeys(std::int32_t SessionID, const std::function<bool(const std::uint8_t* Key)>& Visit,
                  bool Backward = false);
    // As ScanKeys, each key with its entry's record id.
    void ScanEntries(std::int32_t SessionID,
                     const std::function<bool(const std::uint8_t* Key, const TCVXPageItemID& RecordID)>& Visit,
                     bool Backward = false);
    // TCVXIndex::KeySetRecordIDs over the leaves in the tree's order (from
    // the last one back with Backward), stopping past the last key.
    bool KeySetRecordIDs(std::int32_t SessionID, TCVXBaseFieldType Type, const std::vector<std::int64_t>& Keys,
                         bool NullMeets, bool Backward, std::size_t Most, std::vector<TCVXPageItemID>& IDs);
    void ApplyDistinctToRecordBitmap(std::int32_t SessionID, ICVXPositionBitmap* Bitmap,
                                     std::int32_t DistinctFieldCount);
    // For each of Wanted (distinct whole numbers in ascending order) that
    // entries hold in the key's first column, Visit(key, entries holding it),
    // in ascending order; no record is read. The walk goes from leaf to leaf
    // while the next wanted key lies on the next leaf, and descends from the
    // root to it when it lies further on. False (nothing visited) when the
    // first column is no ascending whole number.
    bool CountWantedKeys(std::int32_t SessionID, const std::vector<std::int64_t>& Wanted,
                         const std::function<void(std::int64_t Key, std::uint32_t Count)>& Visit);
    // Leaf pages read by the whole-index walks (ScanKeys, ScanEntries,
    // CountWantedKeys) on this thread: a measure for tests.
    static inline thread_local std::uint64_t LeavesWalked = 0;
    // TableState, when given, lets the entry found be read from the held
    // leaf (as RecordIDAt does).
    bool FindRecord(std::int32_t SessionID, bool Restart, bool GoForward,
                    const TCVXScanSearchCondition* StartScanCondition,
                    const TCVXScanSearchCondition* EndScanCondition, const std::uint8_t* RecordBuffer,
                    TCVXPageItemID& RecordID, TCVXBTreeSearchInfo* SearchInfo,
                    const std::int32_t* TableState = nullptr);
    // The first entry meeting Condition (one descent; a single condition's
    // entries form one run, so no end position is needed); the cache takes
    // it. EqualRun: the entries from it on with the condition's key, counted
    // within its leaf page (-1 when the run reaches the page's end).
    bool FindFirstRecord(std::int32_t SessionID, const TCVXScanSearchCondition& Condition, TCVXPageItemID& RecordID,
                         TCVXBTreePositionCache* IndexPositionCache, std::int32_t TableState,
                         std::int32_t* EqualRun = nullptr);
    // FindFirstRecord's answer for an equality on a whole one-column
    // ascending integer key when the key stands on the held leaf's entry
    // right after the last answer's and the entry after that holds a greater
    // key (the run is that one entry): keys asked for in rising order, as a
    // correlated lookup per row of a range asks them, need no search of the
    // leaf. False where this cannot tell (the caller searches as usual).
    bool FindNextOfLastAnswer(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                              std::int32_t TableState, TCVXPageItemID& RecordID);
    // FindFirstRecord answers given by FindNextOfLastAnswer on this thread: a measure for tests.
    static inline thread_local std::uint64_t NextEntryFinds = 0;
    // Where a seek looks before it descends from the root: nowhere, the
    // last answer's leaf, or that leaf and the one after it.
    enum TNearSeek { nsNone, nsLastLeaf, nsLastOrNextLeaf };
    // TCVXIndex::EqualRunRecordIDs: FindFirstRecord's descent from the root
    // (keys asked in no order seldom share the last answer's leaf), its run
    // of equal entries listed. nsLastLeaf (TCVXIndex::NearEqualRunRecordIDs):
    // the key may well lie near the last one asked, so the last answer's
    // leaf is tried first (not the one after it: the next value of a list
    // past that leaf is as a rule farther off, and fetching the next leaf for
    // it would be lost). nsLastOrNextLeaf (RisingEqualRunRecordIDs): a key
    // that rose a little, which lies on the next leaf where not on that one.
    bool EqualRunRecordIDs(std::int32_t SessionID, const TCVXScanSearchCondition& Condition, std::int32_t TableState,
                           bool AtMostOne, std::vector<TCVXPageItemID>& IDs, TNearSeek Near = nsNone);
    // Descents from the root by a key (finding a range's ends, the first
    // entry of a condition) on this thread: a measure for tests.
    static inline thread_local std::uint64_t KeyDescents = 0;
    // Seeks that descended without looking near the last answer, its looks
    // having missed (see NearSeekWorthTrying), on this thread: a measure for tests.
    static inline thread_local std::uint64_t NearLooksPaused = 0;
    // Of those, the ones that started on the root kept from the descent
    // before, without a page fetch, on this thread: a measure for tests.
    static inline thread_local std::uint64_t RootsKept = 0;
    // The record ids of the entries from Start's first to the last that End
    // (else Start) admits, as FindRecord walks them forward, appended to IDs:
    // each leaf is read once.
    void RangeRecordIDs(std::int32_t SessionID, const TCVXScanSearchCondition& Start,
                        const TCVXScanSearchCondition* End, std::vector<TCVXPageItemID>& IDs);
    // The entries between the same two ends, as FindRecord walks them in
    // the direction GoForward gives (from the last one back without it),
    // each key (as ScanKeys hands it) with its record id, leaf by leaf along
    // the level links, while Visit answers True (the leaf held meanwhile,
    // as ScanEntries holds it).
    void WalkRangeEntries(std::int32_t SessionID, const TCVXScanSearchCondition& Start,
                          const TCVXScanSearchCondition* End, bool GoForward,
                          const std::function<bool(const std::uint8_t* Key, const TCVXPageItemID& RecordID)>& Visit);
    // The first key of each run of entries whose first column holds the
    // same bytes (ColumnBytes of them, the null flag among them), in the
    // tree's order, while Visit answers True: a run's end is found on its
    // leaf by halving, so a leaf of few runs costs few comparisons. A NULL
    // first column (null flag set) makes one run whatever its value bytes.
    void WalkLeadingRuns(std::int32_t SessionID, std::size_t ColumnBytes,
                         const std::function<bool(const std::uint8_t* Key)>& Visit);
    int CompareRecordBuffersByIndex(const std::uint8_t* Buffer1, const std::uint8_t* Buffer2,
                                    std::int32_t IndexFieldCount);
    int CompareConditions(const TCVXScanSearchCondition& Condition1, const TCVXScanSearchCondition& Condition2);
    std::int64_t GetApproxRangeRecordCount(std::int32_t SessionID, std::int64_t TableRecordCount,
                                           const TCVXScanSearchCondition& RangeCondition1,
                                           const TCVXScanSearchCondition& RangeCondition2);
    bool CanInsertRecord(std::int32_t SessionID, const std::uint8_t* RecordBuffer);
    bool CanUpdateRecord(std::int32_t SessionID, const std::uint8_t* OldRecordBuffer,
                         const std::uint8_t* NewRecordBuffer);
    // CompareRecordBuffersByIndex for the upkeep of a change whose keys the
    // last CanUpdateRecord compared: its verdict is taken when both records
    // make the very keys it compared (a text compared again by its collation
    // costs more than a look at the bytes).
    int UpdatedKeysCompare(const std::uint8_t* OldRecordBuffer, const std::uint8_t* NewRecordBuffer,
                           std::int32_t IndexFieldCount);
    void InsertRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID, const std::uint8_t* RecordBuffer);
    // Filling an empty tree at once: each record's leaf entry is made into a
    // caller's buffer of BulkEntrySize() bytes (MakeBulkEntry), then
    // BulkInsert sorts them as an insert would order them and builds the
    // pages. The tree must be empty (20020 otherwise).
    std::int32_t BulkEntrySize() const { return FKeyRef.FShortKeySize + FKeyRef.FReferenceSize; }
    void MakeBulkEntry(const TCVXPageItemID& RecordID, const std::uint8_t* RecordBuffer, std::uint8_t* Entry);
    // A unique or primary index refuses entries of equal keys (two NULL keys
    // are equal): the tree is left as it was and RefuseDuplicateKey raises.
    void BulkInsert(std::int32_t SessionID, std::vector<const std::uint8_t*>& Entries);
    // The error of a new unique or primary index over records that repeat a
    // key (30319 for a primary index, 30320 for a unique one).
    [[noreturn]] void RefuseDuplicateKey() const;
    // 20027 when the entry is not there. With TableState (the table's, as
    // the seek that found the record was given it), the record's entry is
    // removed on the leaf of the last answer when that answer was this very
    // record and the tree is as it was then: a keyed DELETE found the row
    // through this index a moment ago, and need not descend again.
    void DeleteRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID, const std::uint8_t* RecordBuffer,
                      const std::int32_t* TableState = nullptr);
    // Inserts, removals and unique checks of entries answered on the leaf
    // the last change of their kind took place on, without a descent from
    // the root, on this thread: a measure for tests.
    static inline thread_local std::uint64_t ChangedOnKeptLeaf = 0;
    // Entries InsertRecord put in at the place the unique check before it
    // found free, without searching the leaf, on this thread: a measure for tests.
    static inline thread_local std::uint64_t PlacedFromCheck = 0;
    // Places found by a unique check that a removal between the check and
    // its insert (an UPDATE's old entry) left standing, so that the insert
    // goes in there without comparing keys, on this thread: a measure for tests.
    static inline thread_local std::uint64_t PlacesKeptThroughRemoval = 0;
    // Entries DeleteRecord removed on the last answer's leaf, without a
    // descent, on this thread: a measure for tests.
    static inline thread_local std::uint64_t RemovedAtLastAnswer = 0;
    // Entries removed where the removal before took its entry from (or just
    // before it), found by their reference without a search of the leaf, on
    // this thread: a measure for tests.
    static inline thread_local std::uint64_t RemovedBesideLast = 0;
    // New entries of an UPDATE put on the leaf their old entry was just taken
    // off, without a descent, on this thread: a measure for tests.
    static inline thread_local std::uint64_t MovedOnSameLeaf = 0;
    // Of the others, those put on the neighbour of that leaf (the new key
    // lay just past the leaf's edge) with one fetch and no descent, on this
    // thread: a measure for tests.
    static inline thread_local std::uint64_t MovedToNeighbourLeaf = 0;
    // A statement's removal of many records' entries at once: each entry is
    // made as MakeBulkEntry makes it (BulkEntrySize() bytes) from Record, the
    // record as stored, which stays in the table and in memory until the
    // entries are gone (a cut key is compared through it).
    struct TRemoval {
        const std::uint8_t* Entry = nullptr;
        const std::uint8_t* Record = nullptr;
    };
    // The entries from From to To (the first and the last of one search's
    // range) counted on their leaves, where they lie on one leaf or on two
    // side by side under one parent; nothing for a longer range. The whole
    // tree's average fill misjudges such a short range by half and more where
    // leaves differ (those filled in key order are fuller than those split in
    // two, the last one is partly filled), and a plan weighed on it read the
    // wrong one of two ranges.
    static std::optional<double> SpanUnderOneParent(const TCVXKeyPath& From, const TCVXKeyPath& To);
    // Puts Removals in the tree's order (as BulkInsert orders entries).
    void SortRemovals(std::int32_t SessionID, std::vector<TRemoval>& Removals);
    // Lists of removals SortRemovals had to sort, on this thread (a measure
    // for tests: a list already in order is left as it is).
    static inline thread_local std::uint64_t RemovalSorts = 0;
    // Removes the entries of Sorted (SortRemovals' order) leaf by leaf: one
    // descent from the root for each leaf they lie on, every entry of that
    // leaf taken off at once, then the leaf merged as a removal one by one
    // merges it. 20027 when an entry is not there. Removed counts the
    // entries gone (the first ones of Sorted), also when it raises.
    void RemoveEntries(std::int32_t SessionID, std::span<const TRemoval> Sorted, std::size_t& Removed);
    // Puts the entries back (after RemoveEntries, when the statement fails
    // while its records stay): each is inserted as InsertRecord inserts.
    void PutBackEntries(std::int32_t SessionID, std::span<const TRemoval> Entries);
    // Descents from the root made by RemoveEntries on this thread: a measure for tests.
    static inline thread_local std::uint64_t RemovalDescents = 0;
    // Called before (removes the old entry, 20250 when missing) and after the
    // new record is stored (inserts the new one); nothing when the keys agree.
    // A new entry that belongs on the leaf the old one left goes in with the
    // first call already (FMovedEntry), and the second then finds it in.
    // KeysDiffer: the caller compared the keys and found them different
    // (they are not compared again).
    void UpdateRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID, const std::uint8_t* OldRecordBuffer,
                      const std::uint8_t* NewRecordBuffer, bool BeforeNewRecordIsStored, bool KeysDiffer = false);
    std::int32_t GetMaxEntriesPerPage() const;
    void GetRecordIDByIndexPosition(std::int32_t SessionID, const TCVXKeyPath& IndexPos, TCVXPageItemID& RecordID);
    // Walks the whole tree (20028-20034, 20194 on a fault).
    void CheckIntegrity(std::int32_t SessionID);

    const TCVXIndexDef& IndexDef() const { return FIndexDef; }
    TCVXRecordKeyRef& KeyRef() { return FKeyRef; }
    // The fields of the key (TCVXIndex::KeyFieldMask), as OpenIndex found them.
    std::uint64_t KeyFieldMask() const { return FKeyFieldMask; }
    TCVXBTree& Tree() { return FTree; }

private:
    // Hands Visit(leaf page, entry number) every leaf entry in the tree's
    // order (from the last one back with Backward) while it answers True.
    template <class F>
    void WalkLeafEntries(std::int32_t SessionID, bool Backward, F&& Visit);
    // Each leaf in the tree's order (from the last one back with Backward)
    // while Visit(const TCVXBTreePage&) answers True.
    template <class F>
    void WalkLeaves(std::int32_t SessionID, bool Backward, F&& Visit);
    // FindFirstRecord, trying first where Near says; RunIDs, when given with
    // EqualRun, receives the run's record ids.
    bool FirstEntry(std::int32_t SessionID, const TCVXScanSearchCondition& Condition, TCVXPageItemID& RecordID,
                    TCVXBTreePositionCache* IndexPositionCache, std::int32_t TableState, TNearSeek Near,
                    std::int32_t* EqualRun, std::vector<TCVXPageItemID>* RunIDs);
    // The record id at Path; with Ahead (+1 or -1) the leaf's neighbour entry
    // in that direction goes to Following ({-1, 0} past the leaf's edge).
    // With a table state the leaf may be read from the held leaf (and is held).
    TCVXPageItemID RecordIDAt(std::int32_t SessionID, const TCVXKeyPath& Path, int Ahead = 0,
                              TCVXPageItemID* Following = nullptr, const std::int32_t* TableState = nullptr);
    bool Step(std::int32_t SessionID, TCVXKeyPath& Path, bool Forward);
    // NewRecordBuffer: the record an UPDATE stores next, whose entry may then
    // go onto the leaf the old one leaves (FMovedEntry).
    void RemoveEntry(std::int32_t SessionID, const TCVXPageItemID& RecordID, const std::uint8_t* RecordBuffer,
                     std::int32_t NotFoundCode, const std::uint8_t* NewRecordBuffer = nullptr);
    // DeleteRecord's removal on the last answer's leaf; False (nothing
    // changed) when that answer is not the record's entry as it stands, or
    // when the leaf would need a merge.
    bool RemoveAtLastAnswer(std::int32_t SessionID, std::int32_t TableState, const TCVXPageItemID& RecordID,
                            const std::uint8_t* RecordBuffer);
    // Ahead: the direction the walk goes on in (+1, -1; 0 for none), whose
    // next record the reader is told about.
    void AnswerAt(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo, const TCVXKeyPath& Path,
                  TCVXBTreePositionCache* Cache, std::int32_t TableState, int Ahead);
    // Positions on the first or last entry meeting a condition's bound.
    bool FindByScanCondition(std::int32_t SessionID, const TCVXScanSearchCondition& Condition, bool First,
                             bool PartialCompare, TCVXKeyPath& Position);

    // A seek for a key at or a little past the last answer (a join's next
    // key) is answered on the last answer's leaf when that leaf holds it, or
    // on the leaf after it when the key lies past it (rising keys): no
    // descent from the root, and the leaf is still in the processor's cache.
    // Unknown when neither leaf can tell; Absent when no entry meets the
    // seek: an equal seek's key is in no entry, or the key lies past the
    // last leaf (Path and Leaf are then the leaf where it would stand).
    enum TNearAnswer { naUnknown, naFound, naAbsent };
    // Answered: the record at Path, when Path is on an entry that was answered.
    void RememberLeaf(std::int32_t SessionID, std::int32_t TableState, const TCVXKeyPath& Path,
                      const TCVXPageItemID* Answered = nullptr);
    // NextLeaf: whether the leaf after the last answer's is tried for a key past it.
    // Leaf takes the leaf fetched for the answer (none where the held leaf
    // answered); Entries and RightPageNo are the answer's leaf's either way.
    TNearAnswer FindFirstNearLastLeaf(std::int32_t SessionID, std::int32_t TableState, const TCVXSearchKey& Key,
                                      TCVXSearchCondition Operator, TCVXKeyPath& Path, TCVXBTreePageRef& Leaf,
                                      TCVXPageEntries& Entries, std::int32_t& RightPageNo, bool NextLeaf = true);
    // Whether a seek looks near the last answer before it descends: not
    // while the last kNearMissesToPause looks in a row found nothing there
    // (keys asked in no order the last leaf serves, as a lookup by a random
    // key per outer row asks them), but for every kNearRetryEvery-th seek,
    // which notices keys that come in order again. A look costs a search of
    // the held leaf and often a fetch of the next one; the descent that
    // follows a miss finds the same answer without them.
    bool NearSeekWorthTrying();
    void NoteNearSeek(bool Answered) { FNearMisses = Answered ? 0 : std::min(FNearMisses + 1, kNearMissesToPause); }
    static constexpr std::int32_t kNearMissesToPause = 8;
    static constexpr std::uint32_t kNearRetryEvery = 16;
    std::int32_t FNearMisses = 0;
    std::uint32_t FNearSeeksPaused = 0;

    // The leaf path of the last answer, valid while the session, the store's
    // change generation, the table's state and this tree's own changes are
    // all as they were then (the tree is then unchanged).
    struct TLastLeaf {
        bool Valid = false;
        std::int32_t SessionID = 0;
        std::int32_t TableState = 0;
        std::uint64_t Generation = 0;
        std::uint64_t Changes = 0;
        TCVXKeyPath Path;
        // The record answered at Path ({-1, 0}: Path is where a key would stand).
        TCVXPageItemID RecordID{-1, 0};
    };
    TLastLeaf FLastLeaf;
    // A step from the record last answered (a walk without a position cache)
    // starts at its entry while the tree is as it was then, instead of
    // searching the record's key from the root: Path is that entry's. Not on
    // a multi-user store, whose pages a descent re-checks on the way down.
    bool PathOfLastAnswer(std::int32_t SessionID, std::int32_t TableState, const TCVXPageItemID& RecordID,
                          TCVXKeyPath& Path);

    // The leaf page the last answer was read from, kept (not fetched, not in
    // use) so that the steps along it read their entries without a page fetch
    // each: valid while the session, the table's state, this tree's changes
    // and the store's change and residency generations are as they were
    // (the page object is then alive, on its buffer, with the same entries),
    // and never on a multi-user store.
    struct THeldLeaf {
        TCVXPage* Page = nullptr;
        std::int32_t PageNo = -1;
        std::int32_t SessionID = 0;
        std::int32_t TableState = 0;
        std::uint64_t Generation = 0;
        std::uint64_t Residency = 0;
        std::uint64_t Changes = 0;
        std::int32_t EntryCount = 0;
        std::int32_t EntriesOffset = 0;
        std::int32_t EntrySize = 0;
        std::int32_t KeySize = 0;
        std::int32_t RightPageNo = -1;
    };
    void HoldLeaf(std::int32_t SessionID, std::int32_t TableState, const TCVXBTreePage& Leaf);
    void HoldLeaf(std::int32_t SessionID, std::int32_t TableState, const TCVXIndexPageView& Leaf);
    // The held leaf when it may be read for PageNo now; nullptr otherwise.
    const THeldLeaf* HeldLeaf(std::int32_t SessionID, std::int32_t TableState, std::int32_t PageNo) const;
    THeldLeaf FHeldLeaf;
    // The root page a descent last fetched, kept (not fetched, not in use)
    // so that the next descents start on it without a fetch: valid on the
    // same terms as the held leaf (its view is read and checked afresh each
    // time, so a change to its entries meanwhile is read as it stands).
    struct TKeptRoot {
        TCVXPage* Page = nullptr;
        std::int32_t PageNo = -1;
        std::int32_t SessionID = 0;
        std::uint64_t Generation = 0;
        std::uint64_t Residency = 0;
        std::uint64_t Changes = 0;
        TCVXIndexPageView View;  // read and checked from Header
        std::array<std::uint8_t, IndexPageHeaderSize> Header{};
    };
    TKeptRoot FKeptRoot;
    // The root's view, from the kept root or fetched into Hold (and kept):
    // NoTreeCode (20123 for a lookup) without a tree.
    TCVXIndexPageView RootView(std::int32_t SessionID, TCVXIndexPageHold& Hold, std::int32_t NoTreeCode = 20123);
    TCVXKeyPath FStepPath;  // GetRecordBuffer's position

    // A walk whose records lie only in the file (a walk in index order over
    // records stored in no order of the index) has the records of the
    // leaf's next entries read ahead, in one request, when the walk's next
    // record is wanted from the file on its second step in a row that was
    // not in memory: a reader that steps once or twice reads nothing more,
    // and a walk reads its records' pages a leaf's stretch at a time rather
    // than one request each. FStepsAhead counts those steps (a First, Last
    // or closest answer starts it afresh).
    std::int32_t FStepsAhead = 0;
    static constexpr std::int32_t StepsBeforeReadAhead = 2;
    // The entries of Path's leaf from Path's own on, in the walk's direction
    // (Ahead), up to TCVXPageManager::MaxPagesAhead, handed to the reader to
    // read ahead.
    void ReadLeafRecordsAhead(std::int32_t SessionID, const TCVXKeyPath& Path, std::int32_t TableState, int Ahead);
    std::uint64_t FChanges = 0;  // every change of the tree through this object
    // The leaves the last insert and the last removal changed. Rows changed
    // one after another in the order of their keys (an UPDATE of a range
    // that rewrites an indexed text, an INSERT ... SELECT in key order) put
    // their new entries, and take their old ones, on the same leaf as the
    // row before: while the store's change generation and the session stay
    // as they were (the page is then still a page of this tree) and the
    // leaf shows by its own entries that a key belongs on it, the change
    // and the unique check are made there without a descent from the root.
    // Never on a multi-user store, whose pages a descent re-checks.
    // Changes in no order of their keys seldom meet the kept leaf, and each
    // look costs a page fetch: after Misses looks in a row that missed, the
    // next 2^Misses - 1 changes descend at once (at most 31 of them).
    struct TChangeLeaf {
        std::int32_t PageNo = -1;
        std::int32_t SessionID = 0;
        std::uint64_t Generation = 0;
        std::uint32_t Misses = 0, Skip = 0;
        // Where the last change on the leaf took place (-1: not known).
        std::int32_t Position = -1;
    };
    TChangeLeaf FInsertLeaf, FRemoveLeaf;
    // The removal of the entry at Memo's position or the one before it,
    // when that entry is (Key, Reference): rows changed one after another in
    // the order of an index's keys take their old entries from one place of
    // a leaf, each sliding into the place of the one before. Found by the
    // reference, which no other entry of the tree holds, so a key cut short
    // is not compared through its record. False, with nothing changed,
    // otherwise (and where the leaf would want a merge).
    bool RemoveBesideLast(TChangeLeaf& Memo, TCVXBTreePage& Leaf, const std::uint8_t* Key,
                          const std::uint8_t* Reference);
    // Where the last unique check, answered on the kept insert leaf, found
    // its key's place free: the insert of the same key that follows the
    // check (a new row is checked, stored, then entered) goes in there once
    // the entries beside the place show it still belongs there, without a
    // second search of the leaf. Taken by the next insert, matching or not.
    struct TFreePlace {
        std::int32_t PageNo = -1;
        std::int32_t Position = 0;
        std::int32_t SessionID = 0;
        std::uint64_t Generation = 0;
        std::uint64_t Changes = 0;  // FChanges at the check
        std::int32_t Count = 0;     // the leaf's entries at the check
        std::vector<std::uint8_t> Full;  // the checked record's full key (a cut short key may be shared)
    };
    TFreePlace FFreePlace;
    // The full keys (old, then new) CanUpdateRecord last compared and what
    // it found; Count -1 when it compared none.
    struct TCheckedKeys {
        std::int32_t Count = -1;
        int Result = 0;
        std::vector<std::uint8_t> Keys;
    };
    TCheckedKeys FCheckedKeys;
    // The new entry of an UPDATE whose key moves a little (SET k = k + 1
    // over a plain index) lies as a rule on the leaf its old entry was just
    // taken off: it is put there at once, while the leaf is in hand, before
    // the record is stored (a descent and a second fetch of the leaf saved),
    // and noted here (Entry: key then reference) so that the call after the
    // store finds it in. Only for keys never cut short (their bytes alone
    // place them, without the record), not where a unique check's free place
    // is pending (that insert has its place already), and never on a
    // multi-user store. Each removal drops it; PageNo -1 when there is none.
    struct TMovedEntry {
        std::int32_t PageNo = -1;
        std::int32_t SessionID = 0;
        std::uint64_t Changes = 0;
        std::vector<std::uint8_t> Entry;
    };
    TMovedEntry FMovedEntry;
    // After the removal of Reference's old entry from Leaf (the store's
    // generation Generation before it), with no free place pending: puts the
    // new record's entry on Leaf when it belongs there and the leaf has room,
    // or on the neighbour past the edge it lies beyond when it belongs there.
    void PutMovedEntry(std::int32_t SessionID, TCVXBTreePage& Leaf, const std::uint8_t* NewRecordBuffer,
                       const std::uint8_t* Reference, std::uint64_t Generation);
    // The call after the store: True when the entry PutMovedEntry put in is
    // this very record's entry and still in the tree (known without a look
    // while nothing changed the tree since). Otherwise False, the note
    // dropped, for the caller to insert; an entry put in early that is not
    // the record's entry now (its buffer changed between the calls) is
    // taken out again first.
    bool TakeMovedEntry(std::int32_t SessionID, const TCVXPageItemID& RecordID, const std::uint8_t* NewRecordBuffer);
    // After an entry at At of leaf PageNo was removed on a kept leaf (an
    // UPDATE takes its row's old entry off between the check of its new key
    // and the insert of it), with no other change of the tree since the
    // check: the free place is moved to stand where it stood among the
    // entries left, and holds as if the check had come after the removal,
    // so that the insert is made there without comparing keys again.
    void KeepFreePlace(std::int32_t PageNo, std::int32_t At);
    // The entry after the last one put in at a free place: where a key
    // rising from it is looked for first by the next check (a guess only).
    struct TNextPlace {
        std::int32_t PageNo = -1;
        std::int32_t Position = -1;
    };
    TNextPlace FNextPlace;
    // The insert at FFreePlace, when it is this key's and still holds; False, with nothing changed, otherwise.
    // Unchanged: no change of this tree came between the check and this insert.
    bool InsertAtFreePlace(std::int32_t SessionID, const std::uint8_t* RecordBuffer, const std::uint8_t* Key,
                           const std::uint8_t* Reference, bool Unchanged);
    // The leaf of Memo when it may be looked at now (a leaf of this tree); else nullptr.
    TCVXBTreePageRef ChangeLeaf(TChangeLeaf& Memo, std::int32_t SessionID);
    // After a look at the leaf ChangeLeaf gave: whether the key was answered there.
    static void NoteLook(TChangeLeaf& Memo, bool Answered);
    // Leaf for the next look, when the store's generation is still Generation
    // (taken before the descent that found it): a page given back meanwhile
    // (a merge) may be any page by now, and the memo is dropped instead.
    void RememberChangeLeaf(TChangeLeaf& Memo, std::int32_t SessionID, const TCVXBTreePage& Leaf,
                            std::uint64_t Generation);

    TCVXPageManager& FPageManager;
    const TCVXFieldDefs& FFieldDefs;
    ICVXRecordReader& FRecords;
    TCVXIndexDef FIndexDef;
    TCVXRecordKeyRef FKeyRef;
    std::uint64_t FKeyFieldMask = ~std::uint64_t{0};
    TCVXBTree FTree;
};

}  // namespace dbengine
