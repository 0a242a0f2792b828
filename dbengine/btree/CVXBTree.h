#pragma once
// The engine's B+-tree: index pages and the algorithms over them.
//
// Index page (page type 12), in the page data after the page frame's header,
// little-endian and packed:
//   0 IsRoot(1)  1 IsLeaf(1)  2 LeftPageNo(i32)  6 RightPageNo(i32)
//   10 HasKeys(1)  11 HasSuffixes(1)  12 KeyPrefixSize(u16)  14 EntryCount(u16)
//   16 PagePrefixSize(u16)  18 page prefix  then EntryCount fixed-size entries.
// An entry is KeyPrefixSize key bytes, then the reference: on a leaf the
// tree's reference (a 6-byte record id, or a 2-byte fill value), on a node a
// 4-byte child page number (plus 6 suffix bytes when HasSuffixes is 1). The
// key of node entry 0 is never compared; key i >= 1 is the smallest key of
// child i when it was set. Each level is linked left to right.
//
// Every page read is checked before any entry is used (flags, key size,
// entry area inside the page data, a node holds entries, the root is a root
// and a child is not): a damaged page raises ECVXException 20087 "Invalid
// index page" and nothing outside the page is read. Descents are bounded by
// the 32 levels of a path and walks along a level by the store's page count,
// so a damaged link cannot make an operation loop.
//
// Pages are fetched from the page manager under a session and released on
// every path (TCVXBTreePageRef releases on destruction). A page is split only
// after the entry that overfills it is in (its buffer is enlarged by one entry
// for that), merged with a neighbour when less than half full, and the root
// keeps its page number for the tree's life.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "dbengine/btree/CVXBTreeKeys.h"
#include "dbengine/pages/CVXLittleEndian.h"
#include "dbengine/pages/CVXPage.h"

namespace dbengine {

inline constexpr std::uint16_t IndexPageType = 12;
inline constexpr std::int32_t IndexPageHeaderSize = 18;

class TCVXBTreePage final : public TCVXPageController {
public:
    TCVXBTreePage(TCVXPage* Page, TCVXBTreeKeyRef& KeyRef, TCVXPageManager& PageManager);
    ~TCVXBTreePage() override;
    TCVXBTreePage(const TCVXBTreePage&) = delete;
    TCVXBTreePage& operator=(const TCVXBTreePage&) = delete;
    // A descent takes and drops a page object per level: they come from a
    // small per-thread list of freed ones rather than the heap.
    static void* operator new(std::size_t Size);
    static void operator delete(void* P, std::size_t Size) noexcept;

    bool IsRoot() const { return PageData()[0] != 0; }
    void SetIsRoot(bool V) { PageData()[0] = V ? 1 : 0; }
    bool IsLeaf() const { return PageData()[1] != 0; }
    void SetIsLeaf(bool V) { PageData()[1] = V ? 1 : 0; }
    std::int32_t LeftPageNo() const { return I32(2); }
    void SetLeftPageNo(std::int32_t V) { SetI32(2, V); }
    std::int32_t RightPageNo() const { return I32(6); }
    void SetRightPageNo(std::int32_t V) { SetI32(6, V); }
    bool HasKeys() const { return PageData()[10] != 0; }
    bool HasSuffixes() const { return PageData()[11] != 0; }
    std::int32_t KeyPrefixSize() const { return U16(12); }
    std::int32_t EntryCount() const { return U16(14); }
    void SetEntryCount(std::int32_t V) { SetU16(14, V); }
    std::int32_t PagePrefixSize() const { return U16(16); }
    std::int32_t ReferenceSize() const { return IsLeaf() ? LKeyRef.FReferenceSize : 4; }
    std::int32_t EntrySize() const { return KeyPrefixSize() + ReferenceSize() + (HasSuffixes() ? 6 : 0); }
    std::int32_t EntriesOffset() const { return IndexPageHeaderSize + PagePrefixSize(); }

    std::uint8_t* GetPKey(std::int32_t Position) const {
        return PageData() + EntriesOffset() + Position * EntrySize();
    }
    std::uint8_t* GetPReference(std::int32_t Position) const { return GetPKey(Position) + KeyPrefixSize(); }
    std::int32_t ChildPageNo(std::int32_t Position) const;
    void UpdateKey(std::int32_t Position, const std::uint8_t* Key);
    void UpdateReference(std::int32_t Position, const std::uint8_t* Reference);

    void Init();
    void InitAsRoot();
    // 20087 unless the header and the entry area make sense for this tree.
    void Validate() const;

    void CopyFrom(const TCVXBTreePage& Source, std::int32_t StartNo, std::int32_t Count);
    void AppendFrom(const TCVXBTreePage& Source, std::int32_t StartNo, std::int32_t Count);
    void InsertFrom(const TCVXBTreePage& Source, std::int32_t StartNo, std::int32_t Count);

    bool HasRoom() const { return (EntryCount() + 1) * EntrySize() + EntriesOffset() <= PageDataSize(); }
    bool Overflowed() const { return EntryCount() * EntrySize() + EntriesOffset() > PageDataSize(); }
    // A quarter, not a half: trees filled in key order leave their pages half
    // full, and a half threshold merged a page at its first delete only for
    // the next insert to split it again, several pages written each time.
    bool Underfilled() const { return EntryCount() * EntrySize() < (PageDataSize() - EntriesOffset()) / 4; }
    bool CanMergeInto(const TCVXBTreePage& S) const {
        return (EntryCount() + S.EntryCount()) * EntrySize() + EntriesOffset() < S.PageDataSize();
    }
    void MarkDirty() { SetIsDirty(true); }

    TCVXBTreeKeyRef& LKeyRef;
    TCVXPageManager& LPageManager;

private:
    std::int32_t I32(std::int32_t Off) const;
    void SetI32(std::int32_t Off, std::int32_t V);
    std::int32_t U16(std::int32_t Off) const { return PageData()[Off] | (PageData()[Off + 1] << 8); }
    void SetU16(std::int32_t Off, std::int32_t V);
};

using TCVXBTreePageRef = std::unique_ptr<TCVXBTreePage>;

// A page's entries as a search within the page reads them: from a fetched
// page, or from a leaf the caller keeps whose bytes stay put meanwhile.
struct TCVXPageEntries {
    const std::uint8_t* Entries = nullptr;  // entry 0's key
    std::int32_t Count = 0;
    std::int32_t EntrySize = 0;
    std::int32_t KeySize = 0;
    const std::uint8_t* Key(std::int32_t I) const { return Entries + std::ptrdiff_t(I) * EntrySize; }
    const std::uint8_t* Reference(std::int32_t I) const { return Key(I) + KeySize; }
    static TCVXPageEntries Of(const TCVXBTreePage& P) {
        return {P.GetPKey(0), P.EntryCount(), P.EntrySize(), P.KeyPrefixSize()};
    }
};

// One index page fetched by a descent, given back (PutPage) when the holder
// goes or takes another: a level of a descent costs no page object.
class TCVXIndexPageHold {
public:
    explicit TCVXIndexPageHold(TCVXPageManager& PageManager) : FPageManager(&PageManager) {}
    ~TCVXIndexPageHold() {
        try {
            Reset();
        } catch (...) {
            // Giving a page back only lowers its use count; nothing to report here.
        }
    }
    TCVXIndexPageHold(const TCVXIndexPageHold&) = delete;
    TCVXIndexPageHold& operator=(const TCVXIndexPageHold&) = delete;
    TCVXPage* Get() const { return FPage; }
    // Takes Page (fetched for this holder), giving back the one held before.
    void Reset(TCVXPage* Page = nullptr) {
        TCVXPage* old = FPage;
        FPage = Page;
        if (old) FPageManager->PutPage(old);
    }
    void Swap(TCVXIndexPageHold& Other) noexcept {
        std::swap(FPageManager, Other.FPageManager);
        std::swap(FPage, Other.FPage);
    }

private:
    TCVXPageManager* FPageManager;
    TCVXPage* FPage = nullptr;
};

// An index page's header and entries as read from its bytes, checked as
// TCVXBTreePage::Validate checks a fetched page (20087 otherwise): what a
// descent needs of each level without a page object.
struct TCVXIndexPageView {
    TCVXPage* Page = nullptr;
    std::int32_t PageNo = -1;
    bool IsRoot = false;
    bool IsLeaf = false;
    std::int32_t RightPageNo = -1;
    TCVXPageEntries Entries;
    // A node entry's child page number.
    std::int32_t ChildPageNo(std::int32_t Position) const {
        return static_cast<std::int32_t>(LoadLE32(Entries.Reference(Position)));
    }
    static TCVXIndexPageView Of(TCVXPage& Page, const TCVXBTreeKeyRef& KeyRef);
};

// A search key and the comparison every search of a page makes of it with
// an entry (CompareShortKeys with the entry's reference, MayUseFullKeys as
// given): an integer key of TCVXBTreeKeyRef::SearchKind is ordered here,
// without a call per entry, in the order CompareShortKeys gives. Made after
// the key description's compare state (compared fields, partial compare)
// is set for the search; Key must outlive it.
class TCVXSearchKey {
public:
    TCVXSearchKey(TCVXBTreeKeyRef& KeyRef, const std::uint8_t* Key, std::int32_t SessionID, bool MayUseFullKeys)
        : FKeyRef(KeyRef), FKey(Key), FSessionID(SessionID), FMayUseFullKeys(MayUseFullKeys),
          FKind(KeyRef.SearchKind()) {
        if (FKind == TCVXBTreeKeyRef::skBareInt32) {
            FValue = static_cast<std::int32_t>(LoadLE32(Key));
        } else if (FKind != TCVXBTreeKeyRef::skGeneral) {
            FNull = Key[0] != 0;
            std::memcpy(&FValue, Key + 1, 4);
        }
    }
    // The same key compared as MayUseFullKeys says (the kind is not asked again).
    TCVXSearchKey(const TCVXSearchKey& Other, bool MayUseFullKeys) : TCVXSearchKey(Other) {
        FMayUseFullKeys = MayUseFullKeys;
    }
    int Compare(const std::uint8_t* EntryKey, const std::uint8_t* EntryReference) const {
        // The common ascending integer key inline; the other kinds out of line.
        if (FKind != TCVXBTreeKeyRef::skInt32) return CompareOther(EntryKey, EntryReference);
        const bool null = EntryKey[0] != 0;
        if (FNull || null) return FNull == null ? 0 : (FNull ? -1 : 1);
        std::int32_t v;
        std::memcpy(&v, EntryKey + 1, 4);
        return FValue < v ? -1 : (FValue > v ? 1 : 0);
    }
    const std::uint8_t* Key() const { return FKey; }
    TCVXBTreeKeyRef::TSearchKind Kind() const { return FKind; }
    // The integer and its NULL flag (integer kinds only).
    std::int32_t Value() const { return FValue; }
    bool Null() const { return FNull; }

private:
    int CompareOther(const std::uint8_t* EntryKey, const std::uint8_t* EntryReference) const;

    TCVXBTreeKeyRef& FKeyRef;
    const std::uint8_t* FKey;
    std::int32_t FSessionID;
    bool FMayUseFullKeys;
    TCVXBTreeKeyRef::TSearchKind FKind;
    bool FNull = false;
    std::int32_t FValue = 0;
};

// Error codes of position stepping, which differ between the record index
// and the page indexes.
struct TCVXStepCodes {
    std::int32_t EmptyPath;
    std::int32_t BrokenLink;
};

// The tree algorithms of one tree (one key description, one page store).
class TCVXBTree {
public:
    TCVXBTree(TCVXPageManager& PageManager, TCVXBTreeKeyRef& KeyRef) : FPageManager(PageManager), FKeyRef(KeyRef) {}
    // See FPackAppends.
    void SetPackAppends(bool Pack) { FPackAppends = Pack; }

    TCVXBTreePageRef AddIndexPage(std::int32_t SessionID);
    // Reads and checks a page. ExpectRoot: 1 must be the root, 0 must not, -1 either.
    TCVXBTreePageRef GetIndexPage(std::int32_t SessionID, std::int32_t PageNo, int ExpectRoot = -1);
    // GetIndexPage for a walk that only reads: the page goes into Hold (the
    // one held before is given back) and is read through its view, with the
    // same checks and errors, and no page object.
    TCVXIndexPageView ReadIndexPage(std::int32_t SessionID, std::int32_t PageNo, TCVXIndexPageHold& Hold,
                                    int ExpectRoot = -1);
    void RemoveIndexPage(std::int32_t SessionID, std::int32_t PageNo) { FPageManager.RemovePage(SessionID, PageNo); }
    // A new empty root leaf; its page number.
    std::int32_t CreateRoot(std::int32_t SessionID);
    TCVXBTreePageRef GetRoot(std::int32_t SessionID, std::int32_t RootPageNo, std::int32_t NoTreeCode);

    void InsertLeafEntry(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key,
                         const std::uint8_t* Reference, TCVXKeyPath& KeyPath);
    bool DeleteLeafEntry(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key,
                         const std::uint8_t* Reference, TCVXKeyPath& KeyPath);
    // The leaf an insert or delete of the leaf entry (Key, Reference) changes,
    // found from P down as InsertLeafEntry and DeleteLeafEntry descend; the
    // levels above it go into KeyPath as those calls put them, so that
    // either, called on the leaf with KeyPath, finishes the change (a split
    // or merge included) without descending again.
    TCVXBTreePageRef LeafForEntry(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key,
                                  const std::uint8_t* Reference, TCVXKeyPath& KeyPath);
    // Whether Leaf alone shows that the entry (Key, Reference) belongs on it,
    // where a descent from the root would take it: the entry lies between the
    // leaf's first and last entries, or before the first of the leftmost
    // leaf, or after the last of the rightmost one. False for a page that is
    // not a leaf or holds no entry.
    bool EntryBelongsOn(TCVXBTreePage& Leaf, std::int32_t SessionID, const std::uint8_t* Key,
                        const std::uint8_t* Reference);
    // The entry put on Leaf (where it belongs, see EntryBelongsOn) as
    // InsertLeafEntry would, when the leaf has room for it; False, with
    // nothing changed, when it has none (the split needs the path).
    bool InsertOnLeaf(TCVXBTreePage& Leaf, std::int32_t SessionID, const std::uint8_t* Key,
                      const std::uint8_t* Reference);
    // The entry put on Leaf when EntryBelongsOn holds for it and the leaf has
    // room, as InsertOnLeaf puts it; one search of the leaf settles both the
    // question and the place. False, with nothing changed, otherwise; Side,
    // when given, then tells where the search found the entry: -1 before the
    // leaf's first entry (on a leaf with a left neighbour), 1 past its last
    // (with a right neighbour), 0 neither (on the leaf, or not searched).
    bool InsertIfBelongsOn(TCVXBTreePage& Leaf, std::int32_t SessionID, const std::uint8_t* Key,
                           const std::uint8_t* Reference, int* Side = nullptr);
    // The entry put on Leaf at Position, when the leaf has room and the
    // entries beside Position bound it as a descent would place it: it lies
    // above the entry before Position (or the leaf is the leftmost) and
    // below the entry at Position (or the leaf is the rightmost). False,
    // with nothing changed, otherwise. For an insert whose place a unique
    // check (FindFreePlace) found a moment ago: two comparisons instead of
    // a search of the leaf, and a leaf changed meanwhile is refused.
    // Unchanged: the caller knows the tree is as it was when the place was
    // found, Count entries on the leaf then; the comparisons are left out
    // while the leaf still holds Count entries. A cut key's full value is
    // taken from the record the key was last made from (the new record),
    // not read from the store again.
    bool InsertOnLeafAt(TCVXBTreePage& Leaf, std::int32_t SessionID, const std::uint8_t* Key,
                        const std::uint8_t* Reference, std::int32_t Position, bool Unchanged = false,
                        std::int32_t Count = -1);
    // The entry taken off Leaf (where it belongs) as DeleteLeafEntry would:
    // 1 removed, 0 not there (nor anywhere in the tree), -1 there but left
    // in place because the leaf would want a merge. At, if given, gets the
    // entry's position when it was removed.
    int RemoveOnLeaf(TCVXBTreePage& Leaf, std::int32_t SessionID, const std::uint8_t* Key,
                     const std::uint8_t* Reference, std::int32_t* At = nullptr);
    // Removes entry Position of leaf Leaf where that leaves no merge due (the
    // leaf is the root, or stays at least a quarter full), as DeleteLeafEntry
    // would on that leaf; False, with nothing changed, otherwise (a merge
    // needs the path from the root, which the caller then descends for).
    bool RemoveLeafEntryAt(TCVXBTreePage& Leaf, std::int32_t Position);
    // RemoveLeafEntryAt, and also where the leaf falls under a quarter full
    // but neither neighbour could take its entries left (the merge that
    // DeleteLeafEntry would try fails, and leaves the leaf as this does):
    // a leaf drained from one end by a range's removals need not send each
    // of its last entries down from the root. False, with nothing changed,
    // where a merge would take place.
    bool RemoveLeafEntryUnlessMerged(TCVXBTreePage& Leaf, std::int32_t SessionID, std::int32_t Position);
    // For a removal of many entries in the tree's order, a leaf at a time:
    // whether the entry (Key, Reference) lies past Leaf's last entry on a
    // leaf that is not the rightmost (it is then on a leaf further right).
    bool EntryPastLeaf(TCVXBTreePage& Leaf, std::int32_t SessionID, const std::uint8_t* Key,
                       const std::uint8_t* Reference);
    // The position of the entry (Key, Reference) on Leaf, searched from
    // entry From on; -1 when it is not there.
    std::int32_t FindLeafEntryFrom(TCVXBTreePage& Leaf, std::int32_t SessionID, const std::uint8_t* Key,
                                   const std::uint8_t* Reference, std::int32_t From);
    // Takes the entries at Positions (ascending, distinct) off Leaf at once,
    // then, with Merge, merges it as DeleteLeafEntry merges a leaf after a
    // removal (KeyPath: the levels above it, as LeafForEntry gives them).
    void RemoveLeafEntries(TCVXBTreePage& Leaf, std::int32_t SessionID, const std::vector<std::int32_t>& Positions,
                           TCVXKeyPath& KeyPath, bool Merge = true);
    void FreeAllPages(TCVXBTreePage& P, std::int32_t SessionID, bool KeepRootPage, std::int32_t Depth = 0);
    void CheckIntegrity(TCVXBTreePage& P, std::int32_t SessionID, TCVXKeyPath& KeyPath);
    // Lays leaf entries (key then reference, packed), already in the tree's
    // order, into the empty root leaf at RootPageNo: full leaves from the
    // left, the entries spread evenly so none is less than half full, then
    // the node levels over them up to the root, which keeps its page number.
    // The tree walks and seeks as one made by inserting the entries.
    void BuildFromSorted(std::int32_t SessionID, std::int32_t RootPageNo,
                         const std::vector<const std::uint8_t*>& Entries);
    bool FindEntry(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key, const std::uint8_t* Reference,
                   TCVXKeyPath& Position);
    bool GetFirstPosition(TCVXBTreePage& P, std::int32_t SessionID, TCVXKeyPath& Position);
    bool GetLastPosition(TCVXBTreePage& P, std::int32_t SessionID, TCVXKeyPath& Position);
    // Leaf (optional) takes the leaf page the position lies on when that is
    // not P itself, so the caller reads the entry without fetching it again.
    bool FindByCondition(TCVXBTreePage& P, std::int32_t SessionID, bool First, const std::uint8_t* Key,
                         TCVXSearchCondition Operator, TCVXKeyPath& Position, TCVXBTreePageRef* Leaf = nullptr);
    // FindByCondition with First from the page Root (a root the caller
    // holds or keeps, read by its view), the search key made once for the
    // whole descent (Key for the leaves, which may read records; the nodes
    // compare without). Each level below is fetched into a page hold and
    // read through its view; Leaf takes the leaf the position lies on when
    // that is not Root, LeafView that leaf's view (Root's when Root is it).
    bool FindFirstByCondition(const TCVXIndexPageView& Root, std::int32_t SessionID, const TCVXSearchKey& Key,
                              TCVXSearchCondition Operator, TCVXKeyPath& Position, TCVXIndexPageHold& Leaf,
                              TCVXIndexPageView& LeafView);
    // What leaf P alone tells of the first entry of the tree meeting Operator
    // (scEqual, scGreater or scGreaterEqual), for a seek that starts from a
    // leaf it already knows. NothingBefore: no entry before P meets the
    // condition (P follows a leaf that held none). Otherwise the answer is
    // taken from P only when P's first entry lies below Key.
    enum TLeafAnswer {
        laUnknown,  // P cannot tell: a descent from the root must answer
        laFound,    // Position is the entry
        laAbsent,   // scEqual: no entry of the tree has the key
        laAfter,    // every entry of P fails: the answer, if any, lies after P
    };
    TLeafAnswer FindFirstFromLeaf(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key,
                                  TCVXSearchCondition Operator, bool NothingBefore, std::int32_t& Position);
    // The same on the entries of a leaf (a page the caller knows is a leaf
    // and checked when it read it), with the search key already made.
    TLeafAnswer FindFirstInLeaf(const TCVXPageEntries& Leaf, const TCVXSearchKey& Key, TCVXSearchCondition Operator,
                                bool NothingBefore, std::int32_t& Position);
    // FindFirstFromLeaf's answer for scEqual (a unique check on a leaf it
    // knows), with the place the key would go in: for laAbsent, Position is
    // the first entry above the key; for laAfter, the leaf's entry count.
    // Near: where the key is likely to stand (-1 for no guess); the search
    // starts there and widens its steps, and ends on the same answer.
    TLeafAnswer FindFreePlace(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key, bool NothingBefore,
                              std::int32_t& Position, std::int32_t Near = -1);
    // True when the leaf entry at EntryKey (its reference at EntryReference)
    // fails Operator (scEqual, scGreater or scGreaterEqual) and so does every
    // entry before it: the answer lies after it. The test FindFirstFromLeaf
    // makes of a leaf's last entry.
    bool KeyPastEntry(const std::uint8_t* EntryKey, const std::uint8_t* EntryReference, std::int32_t SessionID,
                      const std::uint8_t* Key, TCVXSearchCondition Operator);
    static bool KeyPastEntry(const TCVXSearchKey& Key, const std::uint8_t* EntryKey,
                             const std::uint8_t* EntryReference, TCVXSearchCondition Operator);
    // Key (and reference) of the first or last leaf entry below P; False when
    // that leaf is empty.
    bool GetEdgeEntry(TCVXBTreePage& P, std::int32_t SessionID, bool Last, std::uint8_t* Key,
                      std::uint8_t* Reference, std::int32_t Depth = 0);

    // Steps a leaf position by one entry along the level links; False at the end.
    bool NextPosition(std::int32_t SessionID, TCVXKeyPath& Path, const TCVXStepCodes& Codes);
    bool PriorPosition(std::int32_t SessionID, TCVXKeyPath& Path, const TCVXStepCodes& Codes);
    // The leaf entry at a position: key and reference copied out.
    void ReadLeafEntry(std::int32_t SessionID, const TCVXKeyPath& Path, std::uint8_t* Key, std::uint8_t* Reference,
                       std::int32_t EmptyPathCode);

    // Pages read to place an entry among equal keys on the way to change it
    // (a child's first or last entry compared with the entry) on this
    // thread: a measure for tests.
    static inline thread_local std::uint64_t ChangeProbes = 0;
    // Entries RemoveLeafEntryUnlessMerged took off a leaf that fell under a
    // quarter full with no neighbour to merge into, on this thread: a
    // measure for tests.
    static inline thread_local std::uint64_t RemovedWithoutMerge = 0;

    // The most pages a walk along one level can meet.
    std::int64_t WalkLimit() { return std::int64_t(FPageManager.GetPageCount()) + 2; }

    TCVXPageManager& PageManager() const { return FPageManager; }
    TCVXBTreeKeyRef& KeyRef() const { return FKeyRef; }

private:
    std::int32_t FindKeyPosition(TCVXBTreePage& P, bool MayUseFullKeys, std::int32_t SessionID, int Mode,
                                 int& Result, std::int32_t Low, const std::uint8_t* Reference,
                                 const std::uint8_t* Key);
    int CompareReferenceAt(TCVXBTreePage& P, std::int32_t Position, const std::uint8_t* Reference,
                           const std::uint8_t* Key, std::int32_t SessionID, bool MayUseFullKeys);
    std::int32_t ChildForChange(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key,
                                const std::uint8_t* Reference, TCVXBTreePageRef& Child);
    // Where, from leaf Leaf (child Position of its parent) that missed the
    // entry (Side < 0: the entry lies before it), the entry's leaf should be
    // among equal keys by record id; -1 when the leaf cannot tell.
    std::int32_t GuessAmongEqualKeys(TCVXBTreePage& Leaf, std::int32_t Position, int Side, const std::uint8_t* Key,
                                     const std::uint8_t* Reference, std::int32_t SessionID);
    // Widens the span of record ids met in this tree's leaves by Leaf's
    // first and last entries (a leaf of six-byte record ids, not empty).
    void NoteIdSpan(TCVXBTreePage& Leaf);
    // Children Low..High hold a run of equal keys: the one where Reference's
    // id would lie were the run's ids spread over them as over the span met
    // so far; -1 until enough leaves were met to tell.
    std::int32_t GuessFromIdSpan(const std::uint8_t* Reference, std::int32_t Low, std::int32_t High) const;
    int CompareWithEdge(TCVXBTreePage& Leaf, bool Last, const std::uint8_t* Key, const std::uint8_t* Reference,
                        std::int32_t SessionID);
    // The leaf entry (Key, Reference) against entry Position of Leaf, in the
    // order of the leaf; a cut Key's full value comes from the record it was
    // last made from (TCVXRecordKeyRef::MakeShortKeyFromRecordBuffer).
    int CompareWithEntry(TCVXBTreePage& Leaf, std::int32_t Position, const std::uint8_t* Key,
                         const std::uint8_t* Reference, std::int32_t SessionID);
    // Both of the above: KeyRecord is the reference of the record a cut Key
    // is read from in full (nullptr: the one it was last made from).
    int CompareWithEntryOf(TCVXBTreePage& Leaf, std::int32_t Position, const std::uint8_t* Key,
                           const std::uint8_t* KeyRecord, const std::uint8_t* Reference, std::int32_t SessionID);
    bool FindEntryExact(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key, std::int32_t& Position,
                        const std::uint8_t* Reference);
    void InsertEntryAt(TCVXBTreePage& P, const std::uint8_t* Key, const std::uint8_t* Reference,
                       std::int32_t Position);
    void DeleteEntryAt(TCVXBTreePage& P, std::int32_t Position);
    void InsertNodeEntry(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key, std::int32_t ChildPageNo,
                         TCVXKeyPath& KeyPath);
    void DeleteNodeEntry(TCVXBTreePage& P, std::int32_t SessionID, TCVXKeyPath& KeyPath, bool MergeWithLeft);
    void Split(TCVXBTreePage& P, std::int32_t SessionID, TCVXKeyPath& KeyPath);
    void SplitRoot(TCVXBTreePage& P, std::int32_t SessionID, TCVXKeyPath& KeyPath);
    // Keep: the entries P keeps (the rest go to the new page on its right);
    // 0 splits it in halves.
    void SplitPage(TCVXBTreePage& P, std::int32_t SessionID, TCVXKeyPath& KeyPath, std::int32_t Keep = 0);
    bool TryMerge(TCVXBTreePage& P, std::int32_t SessionID, TCVXKeyPath& KeyPath);
    void MergeIntoLeft(TCVXBTreePage& P, TCVXBTreePage& L, std::int32_t SessionID, TCVXKeyPath& KeyPath);
    void MergeIntoRight(TCVXBTreePage& P, TCVXBTreePage& R, std::int32_t SessionID, TCVXKeyPath& KeyPath);
    void CollapseRoot(TCVXBTreePage& P, std::int32_t SessionID);
    bool FindInLeaf(TCVXBTreePage& P, std::int32_t SessionID, bool First, const std::uint8_t* Key,
                    TCVXSearchCondition Operator, std::int32_t& Position);
    // FindInLeaf on a leaf's entries; Key nullptr is a search without a key.
    static bool FindInLeafEntries(const TCVXPageEntries& Leaf, const TCVXSearchKey* Key, bool First,
                                  TCVXSearchCondition Operator, std::int32_t& Position);
    void ChildRangeForCondition(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key,
                                TCVXSearchCondition Operator, std::int32_t& Low, std::int32_t& High);
    TCVXBTreePageRef GetChild(TCVXBTreePage& P, std::int32_t SessionID, std::int32_t Position);
    // ChildRangeForCondition on a node's view, NodeKey compared without full keys.
    void ChildRangeOf(const TCVXIndexPageView& P, const TCVXSearchKey& NodeKey, TCVXSearchCondition Operator,
                      std::int32_t& Low, std::int32_t& High) const;
    bool FindFirstBelow(const TCVXIndexPageView& P, std::int32_t SessionID, const TCVXSearchKey& Key,
                        const TCVXSearchKey& NodeKey, TCVXSearchCondition Operator, TCVXKeyPath& Position,
                        TCVXIndexPageHold& Leaf, TCVXIndexPageView& LeafView);
    TCVXBTreePageRef GetParent(std::int32_t SessionID, TCVXKeyPath& KeyPath);

    TCVXPageManager& FPageManager;
    TCVXBTreeKeyRef& FKeyRef;
    // A leaf that overflows with an entry appended at the tree's right edge
    // (the last entry of the last leaf) keeps all its old entries and hands
    // the new one alone to a new leaf on its right. Keys that keep rising
    // (ids given out in order, rows appended) then fill their leaves whole
    // instead of leaving every leaf half empty, which doubled the leaves
    // such a tree has and the pages a lookup at random finds cold. Only for
    // trees whose leaf layout nothing else reads: the record page index
    // offers room by its leaves and keeps halving.
    bool FPackAppends = false;
    // Record ids met in leaves while placing entries among equal keys: only
    // a guess is taken from them, so they may lag behind the table's changes.
    static constexpr std::int32_t IdLeavesToGuess = 4;
    std::int64_t FIdLow = INT64_MAX, FIdHigh = INT64_MIN;
    std::int32_t FIdLeavesNoted = 0;
    // The recent guesses from the span scored, two for a hit and less one
    // for a miss, within -4..4; at 0 or more they are taken: a guess right
    // one time in three already saves more probes than it costs.
    std::int32_t FIdGuessCredit = 0;
};

// "Invalid index page" for a page that does not hold a sound index page.
[[noreturn]] void RaiseInvalidIndexPage(std::int32_t PageNo);

}  // namespace dbengine
