#include "dbengine/btree/CVXBTreeRecordIndex.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXIndex.h"
#include "dbengine/pages/CVXLittleEndian.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

namespace {

constexpr TCVXStepCodes kStepCodes{20069, 20070};

struct TRef {
    std::uint8_t Bytes[6];
    explicit TRef(const TCVXPageItemID& Id) {
        StoreLE32(Bytes, static_cast<std::uint32_t>(Id.PageNo));
        Bytes[4] = static_cast<std::uint8_t>(Id.PageItemNo);
        Bytes[5] = static_cast<std::uint8_t>(Id.PageItemNo >> 8);
    }
};

TCVXPageItemID IdOf(const std::uint8_t* Ref) {
    TCVXPageItemID id;
    id.PageNo = static_cast<std::int32_t>(LoadLE32(Ref));
    id.PageItemNo = static_cast<std::uint16_t>(Ref[4] | (Ref[5] << 8));
    return id;
}

// Whether two index page headers hold the same bytes (a library memcmp
// costs a seek more than the view it spares).
inline bool SameIndexHeader(const std::uint8_t* A, const std::uint8_t* B) {
    static_assert(IndexPageHeaderSize == 18);
    std::uint64_t a0, a1, b0, b1;
    std::uint16_t a2, b2;
    std::memcpy(&a0, A, 8);
    std::memcpy(&b0, B, 8);
    std::memcpy(&a1, A + 8, 8);
    std::memcpy(&b1, B + 8, 8);
    std::memcpy(&a2, A + 16, 2);
    std::memcpy(&b2, B + 16, 2);
    return ((a0 ^ b0) | (a1 ^ b1) | std::uint64_t(a2 ^ b2)) == 0;
}

// Resets the key description's compare state on every path.
struct TCompareScope {
    TCVXRecordKeyRef& KeyRef;
    ~TCompareScope() {
        KeyRef.SetPartialCompare(nullptr, false);
        KeyRef.FCompareFieldCount = KeyRef.PartCount();
    }
};

}  // namespace

TCVXBTreeRecordIndex::TCVXBTreeRecordIndex(TCVXPageManager& PageManager, const TCVXFieldDefs& FieldDefs,
                                           ICVXRecordReader& Records)
    : FPageManager(PageManager), FFieldDefs(FieldDefs), FRecords(Records), FTree(PageManager, FKeyRef) {
    FTree.SetPackAppends(true);
}

void TCVXBTreeRecordIndex::OpenIndex(const TCVXIndexDef& IndexDef) {
    ++FChanges;
    FIndexDef.Assign(IndexDef);
    FKeyRef.Assign(FIndexDef, &FFieldDefs, &FRecords);
    FKeyRef.FReferenceSize = 6;
    FKeyFieldMask = 0;
    for (const TCVXKeyPart& part : FKeyRef.Parts) FKeyFieldMask |= FieldMaskBit(part.FieldNo);
}

void TCVXBTreeRecordIndex::CreateIndex(std::int32_t SessionID, TCVXIndexDef& IndexDef) {
    OpenIndex(IndexDef);
    const std::int32_t root = FTree.CreateRoot(SessionID);
    IndexDef.RootPageNo = root;
    FIndexDef.RootPageNo = root;
}

void TCVXBTreeRecordIndex::DropIndex(std::int32_t SessionID) {
    ++FChanges;
    TCVXBTreePageRef root = FTree.GetRoot(SessionID, FIndexDef.RootPageNo, 20119);
    FTree.FreeAllPages(*root, SessionID, false);
}

void TCVXBTreeRecordIndex::EmptyIndex(std::int32_t SessionID) {
    ++FChanges;
    TCVXBTreePageRef root = FTree.GetRoot(SessionID, FIndexDef.RootPageNo, 20120);
    FTree.FreeAllPages(*root, SessionID, true);
    root->InitAsRoot();
    root->MarkDirty();
}

void TCVXBTreeRecordIndex::HoldLeaf(std::int32_t SessionID, std::int32_t TableState, const TCVXBTreePage& Leaf) {
    if (FPageManager.MultiUser() || !Leaf.IsLeaf()) {
        FHeldLeaf.Page = nullptr;
        return;
    }
    Leaf.LPage->SetKept();
    FHeldLeaf = {Leaf.LPage,
                 Leaf.PageNo(),
                 SessionID,
                 TableState,
                 FPageManager.ChangeGeneration(),
                 FPageManager.ResidencyGeneration(),
                 FChanges,
                 Leaf.EntryCount(),
                 Leaf.EntriesOffset(),
                 Leaf.EntrySize(),
                 Leaf.KeyPrefixSize(),
                 Leaf.RightPageNo()};
}

void TCVXBTreeRecordIndex::HoldLeaf(std::int32_t SessionID, std::int32_t TableState, const TCVXIndexPageView& Leaf) {
    if (FPageManager.MultiUser() || !Leaf.IsLeaf) {
        FHeldLeaf.Page = nullptr;
        return;
    }
    Leaf.Page->SetKept();
    const TCVXPageEntries& e = Leaf.Entries;
    FHeldLeaf = {Leaf.Page,
                 Leaf.PageNo,
                 SessionID,
                 TableState,
                 FPageManager.ChangeGeneration(),
                 FPageManager.ResidencyGeneration(),
                 FChanges,
                 e.Count,
                 static_cast<std::int32_t>(e.Entries - Leaf.Page->PageData()),
                 e.EntrySize,
                 e.KeySize,
                 Leaf.RightPageNo};
}

TCVXIndexPageView TCVXBTreeRecordIndex::RootView(std::int32_t SessionID, TCVXIndexPageHold& Hold,
                                                 std::int32_t NoTreeCode) {
    const std::int32_t rootNo = FIndexDef.RootPageNo;
    if (rootNo == -1) throw ECVXException(NoTreeCode, "Invalid page number");
    TKeptRoot& k = FKeptRoot;
    if (k.Page && k.PageNo == rootNo && k.SessionID == SessionID && k.Changes == FChanges &&
        k.Generation == FPageManager.ChangeGeneration() && k.Residency == FPageManager.ResidencyGeneration() &&
        !FPageManager.MultiUser() && !(k.Page->UseCount() > 0 && k.Page->SessionID() != SessionID)) {
        ++RootsKept;
        // The view is read from the header alone (the entries are read where
        // they stand): while those bytes are the ones it was read from, it
        // holds, whoever wrote the page in between (another index object over
        // the same tree changes it without counting in FChanges).
        if (SameIndexHeader(k.Header.data(), k.Page->PageData())) return k.View;
        const TCVXIndexPageView view = TCVXIndexPageView::Of(*k.Page, FKeyRef);
        if (!view.IsRoot) RaiseInvalidIndexPage(rootNo);
        k.View = view;
        std::memcpy(k.Header.data(), k.Page->PageData(), k.Header.size());
        return view;
    }
    if (rootNo < 0) RaiseInvalidIndexPage(rootNo);
    Hold.Reset(FPageManager.GetPage(SessionID, rootNo, IndexPageType, true));
    TCVXPage* page = Hold.Get();
    const TCVXIndexPageView view = TCVXIndexPageView::Of(*page, FKeyRef);
    if (!view.IsRoot) RaiseInvalidIndexPage(rootNo);
    if (FPageManager.MultiUser()) {
        FKeptRoot.Page = nullptr;
    } else {
        page->SetKept();
        FKeptRoot = {page,     rootNo, SessionID, FPageManager.ChangeGeneration(), FPageManager.ResidencyGeneration(),
                     FChanges, view,   {}};
        std::memcpy(FKeptRoot.Header.data(), page->PageData(), FKeptRoot.Header.size());
    }
    return view;
}

const TCVXBTreeRecordIndex::THeldLeaf* TCVXBTreeRecordIndex::HeldLeaf(std::int32_t SessionID,
                                                                     std::int32_t TableState,
                                                                     std::int32_t PageNo) const {
    const THeldLeaf& h = FHeldLeaf;
    if (!h.Page || h.PageNo != PageNo || h.SessionID != SessionID || h.TableState != TableState ||
        h.Changes != FChanges || h.Generation != FPageManager.ChangeGeneration() ||
        h.Residency != FPageManager.ResidencyGeneration() || FPageManager.MultiUser())
        return nullptr;
    // A page another session has in use is left to the fetch (which refuses it).
    if (h.Page->UseCount() > 0 && h.Page->SessionID() != SessionID) return nullptr;
    return &h;
}

TCVXPageItemID TCVXBTreeRecordIndex::RecordIDAt(std::int32_t SessionID, const TCVXKeyPath& Path, int Ahead,
                                                TCVXPageItemID* Following, const std::int32_t* TableState) {
    if (Path.Count <= 0) throw ECVXException(20068, "Index error: invalid position");
    const TCVXKeyPathItem& item = Path.Item(Path.Count - 1);
    if (const THeldLeaf* held = TableState ? HeldLeaf(SessionID, *TableState, item.PageNo) : nullptr) {
        const std::int32_t n = held->EntryCount;
        if (item.EntryNo < 0 || item.EntryNo >= n) throw ECVXException(20068, "Index error: invalid position");
        const std::uint8_t* entries = held->Page->PageData() + held->EntriesOffset + held->KeySize;
        if (Following) {
            const std::int32_t e = item.EntryNo + Ahead;
            *Following = Ahead != 0 && e >= 0 && e < n ? IdOf(entries + std::ptrdiff_t(e) * held->EntrySize)
                                                       : TCVXPageItemID{-1, 0};
        }
        return IdOf(entries + std::ptrdiff_t(item.EntryNo) * held->EntrySize);
    }
    TCVXIndexPageHold hold(FPageManager);
    const TCVXIndexPageView leaf = FTree.ReadIndexPage(SessionID, item.PageNo, hold);
    const std::int32_t n = leaf.Entries.Count;
    if (!leaf.IsLeaf || item.EntryNo < 0 || item.EntryNo >= n)
        throw ECVXException(20068, "Index error: invalid position");
    if (Following) {
        const std::int32_t e = item.EntryNo + Ahead;
        *Following = Ahead != 0 && e >= 0 && e < n ? IdOf(leaf.Entries.Reference(e)) : TCVXPageItemID{-1, 0};
    }
    if (TableState) HoldLeaf(SessionID, *TableState, leaf);
    return IdOf(leaf.Entries.Reference(item.EntryNo));
}

bool TCVXBTreeRecordIndex::Step(std::int32_t SessionID, TCVXKeyPath& Path, bool Forward) {
    return Forward ? FTree.NextPosition(SessionID, Path, kStepCodes)
                   : FTree.PriorPosition(SessionID, Path, TCVXStepCodes{20069, 20071});
}

void TCVXBTreeRecordIndex::AnswerAt(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                                    const TCVXKeyPath& Path, TCVXBTreePositionCache* Cache,
                                    std::int32_t TableState, int Ahead) {
    NavigationInfo.FirstPosition = false;
    NavigationInfo.LastPosition = false;
    TCVXPageItemID following{-1, 0};
    NavigationInfo.RecordID = RecordIDAt(SessionID, Path, Ahead, &following, &TableState);
    // A walk in index order meets the records in no order of their pages:
    // the next one starts loading while this one is read and used.
    if (following.PageNo > 0) {
        const TCVXReadAhead next = FRecords.PrefetchRecord(SessionID, following);
        if (next == TCVXReadAhead::InMemory) FStepsAhead = 0;
        else if (++FStepsAhead >= StepsBeforeReadAhead && next == TCVXReadAhead::Wanted)
            ReadLeafRecordsAhead(SessionID, Path, TableState, Ahead);
    }
    bool read = true;
    if (NavigationInfo.RecordBuffer)
        read = FRecords.ReadRecord(SessionID, NavigationInfo.RecordID, NavigationInfo.RecordBuffer);
    NavigationInfo.GetRecordResult = read ? grrOK : grrError;
    if (Cache) Cache->Store(FIndexDef.ObjectID, TableState, NavigationInfo.RecordID, Path);
    RememberLeaf(SessionID, TableState, Path, &NavigationInfo.RecordID);
}

void TCVXBTreeRecordIndex::ReadLeafRecordsAhead(std::int32_t SessionID, const TCVXKeyPath& Path,
                                                std::int32_t TableState, int Ahead) {
    TCVXPageItemID ids[TCVXPageManager::MaxPagesAhead];
    std::size_t n = 0;
    const TCVXKeyPathItem& item = Path.Item(Path.Count - 1);
    auto gather = [&](std::int32_t Count, auto&& IdAt) {
        for (std::int32_t e = item.EntryNo; e >= 0 && e < Count && n < TCVXPageManager::MaxPagesAhead; e += Ahead)
            ids[n++] = IdAt(e);
    };
    // The leaf was just read for the answer: held, as a rule.
    if (const THeldLeaf* held = HeldLeaf(SessionID, TableState, item.PageNo)) {
        const std::uint8_t* entries = held->Page->PageData() + held->EntriesOffset + held->KeySize;
        gather(held->EntryCount, [&](std::int32_t e) { return IdOf(entries + std::ptrdiff_t(e) * held->EntrySize); });
    } else {
        TCVXIndexPageHold hold(FPageManager);
        const TCVXIndexPageView leaf = FTree.ReadIndexPage(SessionID, item.PageNo, hold);
        if (!leaf.IsLeaf) return;
        gather(leaf.Entries.Count, [&](std::int32_t e) { return IdOf(leaf.Entries.Reference(e)); });
    }
    if (n > 1) FRecords.ReadRecordsAhead(SessionID, ids, n);
}

void TCVXBTreeRecordIndex::RememberLeaf(std::int32_t SessionID, std::int32_t TableState, const TCVXKeyPath& Path,
                                        const TCVXPageItemID* Answered) {
    FLastLeaf.Valid = Path.Count > 0;
    FLastLeaf.SessionID = SessionID;
    FLastLeaf.TableState = TableState;
    FLastLeaf.Generation = FPageManager.ChangeGeneration();
    FLastLeaf.Changes = FChanges;
    FLastLeaf.Path.Assign(Path);
    FLastLeaf.RecordID = Answered ? *Answered : TCVXPageItemID{-1, 0};
}

bool TCVXBTreeRecordIndex::PathOfLastAnswer(std::int32_t SessionID, std::int32_t TableState,
                                            const TCVXPageItemID& RecordID, TCVXKeyPath& Path) {
    const TLastLeaf& last = FLastLeaf;
    if (!last.Valid || last.RecordID.PageNo < 0 || last.RecordID != RecordID || last.SessionID != SessionID ||
        last.TableState != TableState || last.Changes != FChanges ||
        last.Generation != FPageManager.ChangeGeneration() || FPageManager.MultiUser())
        return false;
    Path.Assign(last.Path);
    // The entry still names the record (read from the held leaf, as a rule).
    return RecordIDAt(SessionID, Path, 0, nullptr, &TableState) == RecordID;
}

TCVXBTreeRecordIndex::TNearAnswer TCVXBTreeRecordIndex::FindFirstNearLastLeaf(
    std::int32_t SessionID, std::int32_t TableState, const TCVXSearchKey& Key, TCVXSearchCondition Operator,
    TCVXKeyPath& Path, TCVXBTreePageRef& Leaf, TCVXPageEntries& Entries, std::int32_t& RightPageNo, bool NextLeaf) {
    const TLastLeaf& last = FLastLeaf;
    const std::uint64_t generation = FPageManager.ChangeGeneration();
    if (!last.Valid || last.SessionID != SessionID || last.TableState != TableState || last.Changes != FChanges ||
        last.Generation != generation)
        return naUnknown;
    const TCVXKeyPathItem item = last.Path.Item(last.Path.Count - 1);
    TCVXBTreePageRef page;
    TCVXBTree::TLeafAnswer answer = TCVXBTree::laUnknown;
    std::int32_t position = 0, next = -1;
    TCVXPageEntries entries;
    const THeldLeaf* held = HeldLeaf(SessionID, TableState, item.PageNo);
    if (held && held->EntryCount == item.EntryCount && held->EntryCount > 0) {
        // The leaf the last answer was read from is still held (checked when
        // it was read, its bytes as they were then): it answers without a fetch.
        entries = {held->Page->PageData() + held->EntriesOffset, held->EntryCount, held->EntrySize, held->KeySize};
        // Keys asked for one after another in their order (a correlated
        // lookup per outer row of a range, a join's driving keys) stand on
        // the entry after the last answer's: two comparisons tell it (the
        // entry before lies below the key, so nothing equal lies before this
        // leaf), with no search of the leaf.
        const std::int32_t after = item.EntryNo + 1;
        if (Operator == scEqual && last.RecordID.PageNo >= 0 && item.EntryNo >= 0 && after < entries.Count &&
            Key.Compare(entries.Key(item.EntryNo), entries.Reference(item.EntryNo)) > 0 &&
            Key.Compare(entries.Key(after), entries.Reference(after)) == 0) {
            answer = TCVXBTree::laFound;
            position = after;
        } else {
            answer = FTree.FindFirstInLeaf(entries, Key, Operator, false, position);
        }
        next = held->RightPageNo;
        if (answer == TCVXBTree::laUnknown) return naUnknown;
    } else {
        page = FTree.GetIndexPage(SessionID, item.PageNo);
        // A page fetch of a multi-user store may find the page changed on disk
        // and read it again: the remembered path is then no longer to be trusted.
        if (FPageManager.ChangeGeneration() != generation) return naUnknown;
        if (!page->IsLeaf() || page->EntryCount() != item.EntryCount) return naUnknown;
        entries = TCVXPageEntries::Of(*page);
        answer = FTree.FindFirstInLeaf(entries, Key, Operator, false, position);
        next = page->RightPageNo();
    }
    if (answer == TCVXBTree::laAfter && next < 0) {
        // Past the last leaf: no entry of the tree meets the condition (a
        // join's driving keys above every inner key).
        Path.Assign(last.Path);
        Path.Leaf().EntryNo = item.EntryCount - 1;
        Entries = entries;
        RightPageNo = next;
        Leaf = std::move(page);
        return naAbsent;
    }
    if (answer == TCVXBTree::laAfter && !NextLeaf) return naUnknown;
    Path.Assign(last.Path);
    if (answer == TCVXBTree::laAfter) {
        // Past the leaf: a rising seek's key usually lies on the next leaf.
        // Only a next leaf under the same parent is tried (the path's other
        // levels stay as they are); the leaf links are the ones a step follows.
        if (Path.Count < 2) return naUnknown;
        TCVXKeyPathItem& parent = Path.Item(Path.Count - 2);
        if (parent.EntryNo < 0 || parent.EntryNo >= parent.EntryCount - 1 || next < 0 || next == item.PageNo)
            return naUnknown;
        page.reset();
        page = FTree.GetIndexPage(SessionID, next, 0);
        if (FPageManager.ChangeGeneration() != generation) return naUnknown;
        if (!page->IsLeaf() || page->EntryCount() == 0 || page->LeftPageNo() != item.PageNo) return naUnknown;
        entries = TCVXPageEntries::Of(*page);
        answer = FTree.FindFirstInLeaf(entries, Key, Operator, true, position);
        ++parent.EntryNo;
        Path.Leaf() = {next, 0, page->EntryCount()};
        next = page->RightPageNo();
    }
    if (answer != TCVXBTree::laFound && answer != TCVXBTree::laAbsent) return naUnknown;
    Path.Leaf().EntryNo = position;
    Entries = entries;
    RightPageNo = next;
    Leaf = std::move(page);
    return answer == TCVXBTree::laFound ? naFound : naAbsent;
}

void TCVXBTreeRecordIndex::GetRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                                           TCVXBTreePositionCache* IndexPositionCache, std::int32_t TableState) {
    if (NavigationInfo.GetRecordMode == grmCurrent)
        throw ECVXException(20053, "Invalid 'get record' mode for index: grmCurrent");
    const bool forward = NavigationInfo.GetRecordMode == grmNext;
    // Reused from step to step: a fresh path would clear all its levels first.
    TCVXKeyPath& path = FStepPath;
    path.Clear();
    path.PositionType = kppUnknown;
    path.IndexState = 0;
    bool found = false, moved = false;
    if (NavigationInfo.FirstPosition || NavigationInfo.LastPosition) {
        FStepsAhead = 0;
        TCVXBTreePageRef root = FTree.GetRoot(SessionID, FIndexDef.RootPageNo,
                                              NavigationInfo.FirstPosition ? 20121 : 20122);
        found = NavigationInfo.FirstPosition ? FTree.GetFirstPosition(*root, SessionID, path)
                                             : FTree.GetLastPosition(*root, SessionID, path);
        moved = found;
    } else {
        if (IndexPositionCache &&
            IndexPositionCache->Matches(FIndexDef.ObjectID, NavigationInfo.RecordID, TableState)) {
            path.Assign(*IndexPositionCache->Position);
            found = path.Count > 0;
        } else if (PathOfLastAnswer(SessionID, TableState, NavigationInfo.RecordID, path)) {
            found = true;
        } else {
            found = GetIndexPosition(SessionID, NavigationInfo.RecordID, NavigationInfo.RecordBuffer, path);
        }
        if (found) moved = Step(SessionID, path, forward);
    }
    if (!found) {
        NavigationInfo.GetRecordResult = grrError;
        return;
    }
    if (moved) {
        AnswerAt(SessionID, NavigationInfo, path, IndexPositionCache, TableState, forward ? 1 : -1);
        return;
    }
    if (forward) {
        NavigationInfo.GetRecordResult = grrEOF;
        NavigationInfo.LastPosition = true;
    } else {
        NavigationInfo.GetRecordResult = grrBOF;
        NavigationInfo.FirstPosition = true;
    }
}

void TCVXBTreeRecordIndex::GetClosestRecordBuffer(std::int32_t SessionID, TCVXNavigationInfo& NavigationInfo,
                                                  TCVXBTreePositionCache* IndexPositionCache,
                                                  std::int32_t TableState) {
    const bool forward = NavigationInfo.GetRecordMode == grmNext;
    FStepsAhead = 0;
    TCVXKeyScratch key(FKeyRef.FShortKeySize);
    FKeyRef.MakeShortKeyFromRecordBuffer(NavigationInfo.RecordBuffer, key.data());
    TCVXKeyPath path;
    bool found;
    {
        TCVXBTreePageRef root = FTree.GetRoot(SessionID, FIndexDef.RootPageNo, 20293);
        found = FTree.FindByCondition(*root, SessionID, forward, key.data(), forward ? scGreater : scLower, path);
    }
    if (found) {
        AnswerAt(SessionID, NavigationInfo, path, IndexPositionCache, TableState, forward ? 1 : -1);
    } else if (forward) {
        NavigationInfo.GetRecordResult = grrEOF;
        NavigationInfo.LastPosition = true;
    } else {
        NavigationInfo.GetRecordResult = grrBOF;
        NavigationInfo.FirstPosition = true;
    }
}

bool TCVXBTreeRecordIndex::GetIndexPosition(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                            const std::uint8_t* RecordBuffer, TCVXKeyPath& IndexPosition) {
    IndexPosition.Clear();
    TCVXKeyScratch key(FKeyRef.FShortKeySize);
    FKeyRef.MakeShortKeyFromRecordBuffer(RecordBuffer, key.data());
    TCVXBTreePageRef root = FTree.GetRoot(SessionID, FIndexDef.RootPageNo, 20124);
    const TRef ref(RecordID);
    return FTree.FindEntry(*root, SessionID, key.data(), ref.Bytes, IndexPosition);
}

int TCVXBTreeRecordIndex::CompareRecordPositionsInIndex(const TCVXKeyPath* Position1,
                                                        const TCVXKeyPath* Position2) {
    if (!Position1) throw ECVXException(10384, "Nil pointer occured");
    if (!Position2) throw ECVXException(10385, "Nil pointer occured");
    return Position1->Compare(*Position2);
}

std::int64_t TCVXBTreeRecordIndex::GetRecNoByRecordID(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                                      const std::uint8_t* RecordBuffer) {
    TCVXKeyPath path;
    if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, path)) return -1;
    std::int64_t result = path.Leaf().EntryNo + 1;
    std::int32_t pageNo = path.Leaf().PageNo;
    for (std::int64_t guard = FTree.WalkLimit();; --guard) {
        if (guard <= 0) RaiseInvalidIndexPage(pageNo);
        TCVXBTreePageRef page = FTree.GetIndexPage(SessionID, pageNo);
        pageNo = page->LeftPageNo();
        if (pageNo == -1) break;
        TCVXBTreePageRef left = FTree.GetIndexPage(SessionID, pageNo);
        result += left->EntryCount();
    }
    return result;
}

void TCVXBTreeRecordIndex::GetRecordIDByRecNo(std::int32_t SessionID, std::int64_t RecNo, TCVXPageItemID& RecordID) {
    TCVXKeyPath path;
    {
        TCVXBTreePageRef root = FTree.GetRoot(SessionID, FIndexDef.RootPageNo, 20121);
        if (!FTree.GetFirstPosition(*root, SessionID, path))
            throw ECVXException(20074, "Cannot retrieve record from empty index");
    }
    std::int64_t before = 0;
    std::int32_t pageNo = path.Leaf().PageNo;
    for (std::int64_t guard = FTree.WalkLimit(); pageNo != -1; --guard) {
        if (guard <= 0) RaiseInvalidIndexPage(pageNo);
        TCVXBTreePageRef leaf = FTree.GetIndexPage(SessionID, pageNo);
        if (!leaf->IsLeaf()) RaiseInvalidIndexPage(pageNo);
        if (before + leaf->EntryCount() >= RecNo) {
            const auto i = static_cast<std::int32_t>(RecNo - before - 1);
            if (i < 0) break;
            RecordID = IdOf(leaf->GetPReference(i));
            return;
        }
        before += leaf->EntryCount();
        pageNo = leaf->RightPageNo();
    }
    throw ECVXException(20075, "Cannot set RecNo greater than RecordCount");
}

void TCVXBTreeRecordIndex::ScanKeys(std::int32_t SessionID,
                                    const std::function<bool(const std::uint8_t* Key)>& Visit, bool Backward) {
    WalkLeafEntries(SessionID, Backward,
                    [&](const TCVXBTreePage& Leaf, std::int32_t Entry) { return Visit(Leaf.GetPKey(Entry)); });
}

void TCVXBTreeRecordIndex::ScanEntries(
    std::int32_t SessionID, const std::function<bool(const std::uint8_t* Key, const TCVXPageItemID& RecordID)>& Visit,
    bool Backward) {
    WalkLeafEntries(SessionID, Backward, [&](const TCVXBTreePage& Leaf, std::int32_t Entry) {
        return Visit(Leaf.GetPKey(Entry), IdOf(Leaf.GetPReference(Entry)));
    });
}

template <class F>
void TCVXBTreeRecordIndex::WalkLeafEntries(std::int32_t SessionID, bool Backward, F&& Visit) {
    WalkLeaves(SessionID, Backward, [&](const TCVXBTreePage& Leaf) {
        const std::int32_t n = Leaf.EntryCount();
        for (std::int32_t k = 0; k < n; ++k)
            if (!Visit(Leaf, Backward ? n - 1 - k : k)) return false;
        return true;
    });
}

template <class F>
void TCVXBTreeRecordIndex::WalkLeaves(std::int32_t SessionID, bool Backward, F&& Visit) {
    TCVXKeyPath path;
    {
        TCVXBTreePageRef root = FTree.GetRoot(SessionID, FIndexDef.RootPageNo, 20121);
        if (!(Backward ? FTree.GetLastPosition(*root, SessionID, path) : FTree.GetFirstPosition(*root, SessionID, path)))
            return;
    }
    std::int32_t pageNo = path.Leaf().PageNo;
    // The bound on the leaves a sound tree has is asked for (it costs a look
    // at the file's size) only when the walk goes on past its first leaf.
    std::int64_t limit = 1;
    for (std::int64_t walked = 0; pageNo != -1; ++walked) {
        if (walked == 1) limit = FTree.WalkLimit();
        if (walked >= limit) RaiseInvalidIndexPage(pageNo);
        ++LeavesWalked;
        TCVXBTreePageRef leaf = FTree.GetIndexPage(SessionID, pageNo);
        if (!leaf->IsLeaf()) RaiseInvalidIndexPage(pageNo);
        if (!Visit(*leaf)) return;
        pageNo = Backward ? leaf->LeftPageNo() : leaf->RightPageNo();
    }
}

bool TCVXBTreeRecordIndex::CountWantedKeys(std::int32_t SessionID, const std::vector<std::int64_t>& Wanted,
                                           const std::function<void(std::int64_t Key, std::uint32_t Count)>& Visit) {
    if (FKeyRef.PartCount() < 1) return false;
    const TCVXKeyPart& part = FKeyRef.Parts.front();
    std::int64_t low = 0, high = 0;
    if (part.Descending || part.AddedSize != 0 || !GetIntegerTypeRange(part.DataType, low, high)) return false;
    const std::int32_t offset = part.OffsetInShortKeyBuffer;
    const TCVXBaseFieldType type = part.DataType;
    // The walk reads a key at every step of its searches (tens a leaf): the
    // column's width is settled once, not at each read.
    const auto walk = [&](auto Read) {
        // NULL keys stand first in the leaves, below every number.
        const auto below = [&](const TCVXPageEntries& Leaf, std::int32_t Entry, std::int64_t Key) {
            const std::uint8_t* k = Leaf.Key(Entry) + offset;
            return k[0] != 0 || Read(k + 1) < Key;
        };
        const auto atMost = [&](const TCVXPageEntries& Leaf, std::int32_t Entry, std::int64_t Key) {
            const std::uint8_t* k = Leaf.Key(Entry) + offset;
            return k[0] != 0 || Read(k + 1) <= Key;
        };
        // The first entry not below Key in [From, To) of a leaf: galloping from
        // From (wanted keys and runs are often near), then halving.
        const auto firstFrom = [](std::int32_t From, std::int32_t To, const auto& Below) {
            if (From >= To || !Below(From)) return From;
            std::int32_t step = 1;
            for (;;) {
                const std::int32_t next = From + step;
                if (next >= To || !Below(next)) {
                    To = std::min(next, To);
                    break;
                }
                From = next;
                step *= 2;
            }
            ++From;  // Below(From) held
            while (From < To) {
                const std::int32_t mid = From + (To - From) / 2;
                if (Below(mid))
                    From = mid + 1;
                else
                    To = mid;
            }
            return From;
        };
        // The leaf and entry of the first entry not below Key, by a descent from the root.
        const auto descend = [&](std::int64_t Key, std::int32_t& PageNo, std::int32_t& Entry) {
            if (Key > high) return false;
            TCompareScope scope{FKeyRef};
            FKeyRef.FCompareFieldCount = 1;
            TCVXKeyScratch key(FKeyRef.FShortKeySize);
            WriteIntegerField(type, key.data() + offset + 1, std::max(Key, low));
            TCVXKeyPath path;
            ++KeyDescents;
            TCVXBTreePageRef root = FTree.GetRoot(SessionID, FIndexDef.RootPageNo, 20121);
            if (!FTree.FindByCondition(*root, SessionID, true, key.data(), scGreaterEqual, path) || path.Count <= 0)
                return false;
            PageNo = path.Leaf().PageNo;
            Entry = path.Leaf().EntryNo;
            return true;
        };
        std::size_t w = 0;
        std::int32_t pageNo = -1, entry = 0;
        if (Wanted.empty() || !descend(Wanted.front(), pageNo, entry)) return;
        std::uint32_t counted = 0;  // entries of Wanted[w] met so far (its run may span leaves)
        const auto passWanted = [&] {
            if (counted > 0) Visit(Wanted[w], counted);
            counted = 0;
            ++w;
        };
        const std::int64_t limit = FTree.WalkLimit();
        for (std::int64_t walked = 0; pageNo != -1 && w < Wanted.size(); ++walked) {
            if (walked >= limit) RaiseInvalidIndexPage(pageNo);
            ++LeavesWalked;
            TCVXBTreePageRef leaf = FTree.GetIndexPage(SessionID, pageNo);
            if (!leaf->IsLeaf()) RaiseInvalidIndexPage(pageNo);
            const TCVXPageEntries page = TCVXPageEntries::Of(*leaf);
            const std::int32_t n = page.Count;
            std::int32_t k = std::clamp(entry, 0, n);
            entry = 0;
            while (w < Wanted.size() && k < n) {
                const std::int64_t want = Wanted[w];
                k = firstFrom(k, n, [&](std::int32_t e) { return below(page, e, want); });
                if (k == n) break;
                const std::int64_t key = Read(page.Key(k) + offset + 1);
                if (key != want) {
                    // Wanted keys below the entry are held by none (or ended on an earlier leaf).
                    passWanted();
                    while (w < Wanted.size() && Wanted[w] < key) ++w;
                    continue;
                }
                const std::int32_t end = firstFrom(k, n, [&](std::int32_t e) { return atMost(page, e, want); });
                counted += static_cast<std::uint32_t>(end - k);
                k = end;
                if (end < n) passWanted();
            }
            if (w >= Wanted.size()) break;
            const std::int32_t next = leaf->RightPageNo();
            if (next == -1) break;
            // The next wanted key past this leaf's last entry and not on the next
            // leaf either: a descent costs less than the leaves between.
            if (counted == 0 && n > 0 && below(page, n - 1, Wanted[w])) {
                TCVXBTreePageRef following = FTree.GetIndexPage(SessionID, next);
                const std::int32_t m = following->EntryCount();
                if (following->IsLeaf() && m > 0 && below(TCVXPageEntries::Of(*following), m - 1, Wanted[w])) {
                    leaf.reset();
                    following.reset();
                    ++LeavesWalked;
                    if (!descend(Wanted[w], pageNo, entry)) break;
                    continue;
                }
            }
            pageNo = next;
        }
        if (w < Wanted.size() && counted > 0) Visit(Wanted[w], counted);
    };
    // A whole number is never cut in a key: its null flag, then its memory value.
    const auto as = [](auto Tag) {
        return [](const std::uint8_t* P) -> std::int64_t {
            decltype(Tag) v;
            std::memcpy(&v, P, sizeof v);
            return v;
        };
    };
    if constexpr (std::endian::native == std::endian::little) {
        if (type == bftSignedInt32) {
            walk(as(std::int32_t{}));
            return true;
        }
        if (type == bftSignedInt64) {
            walk(as(std::int64_t{}));
            return true;
        }
    }
    walk([type](const std::uint8_t* P) { return ReadIntegerField(type, P); });
    return true;
}

namespace {

// The entries of a leaf met in the order of their first column's values
// (a whole number of type Type): entry K counts from the leaf's last one
// back with Backward. NULL keys stand before every value.
struct TLeafValues {
    const std::uint8_t* First;
    std::int32_t Count, Size;
    bool Backward;
    TCVXBaseFieldType Type;
    const std::uint8_t* Key(std::int32_t K) const {
        return First + std::ptrdiff_t(Backward ? Count - 1 - K : K) * Size;
    }
    bool Null(std::int32_t K) const { return Key(K)[0] != 0; }
    // A whole number is never cut in a key: its null flag, then its memory value.
    std::int64_t Value(std::int32_t K) const { return ReadIntegerField(Type, Key(K) + 1); }
    // The first entry from From on that is not NULL and holds Want or more.
    std::int32_t LowerBound(std::int32_t From, std::int64_t Want) const {
        std::int32_t low = From, high = Count;
        while (low < high) {
            const std::int32_t mid = low + (high - low) / 2;
            if (Null(mid) || Value(mid) < Want)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }
};

}  // namespace

bool TCVXBTreeRecordIndex::KeySetRecordIDs(std::int32_t SessionID, TCVXBaseFieldType Type,
                                           const std::vector<std::int64_t>& Keys, bool NullMeets, bool Backward,
                                           std::size_t Most, std::vector<TCVXPageItemID>& IDs) {
    if (Keys.empty() && !NullMeets) return true;
    std::size_t next = 0;
    bool over = false;
    // Each wanted value is sought by halving within the leaf: a leaf between
    // two wanted values costs a look at a few of its keys.
    WalkLeaves(SessionID, Backward, [&](const TCVXBTreePage& Leaf) {
        const std::int32_t keySize = Leaf.KeyPrefixSize();
        if (keySize < 2) RaiseInvalidIndexPage(Leaf.PageNo());
        const TLeafValues leaf{Leaf.GetPKey(0), Leaf.EntryCount(), Leaf.EntrySize(), Backward, Type};
        const auto take = [&](std::int32_t K) {
            IDs.push_back(IdOf(leaf.Key(K) + keySize));
            over = IDs.size() > Most;
            return !over;
        };
        std::int32_t k = 0;
        if (NullMeets)
            for (; k < leaf.Count && leaf.Null(k); ++k)
                if (!take(k)) return false;
        while (k < leaf.Count) {
            if (next == Keys.size()) return false;
            k = leaf.LowerBound(k, Keys[next]);
            if (k == leaf.Count) break;
            const std::int64_t v = leaf.Value(k);
            if (v != Keys[next]) {
                next = static_cast<std::size_t>(std::lower_bound(Keys.begin() + std::ptrdiff_t(next), Keys.end(), v) -
                                                Keys.begin());
                continue;
            }
            for (; k < leaf.Count && !leaf.Null(k) && leaf.Value(k) == v; ++k)
                if (!take(k)) return false;
            // A run that reaches the leaf's end may go on in the next one.
            if (k < leaf.Count) ++next;
        }
        return true;
    });
    return !over;
}

void TCVXBTreeRecordIndex::ApplyDistinctToRecordBitmap(std::int32_t SessionID, ICVXPositionBitmap* Bitmap,
                                                       std::int32_t DistinctFieldCount) {
    if (!Bitmap) throw ECVXException(20076, "Pointer is nil");
    TCompareScope scope{FKeyRef};
    FKeyRef.FCompareFieldCount = std::min(DistinctFieldCount, FKeyRef.PartCount());
    TCVXKeyPath path;
    {
        TCVXBTreePageRef root = FTree.GetRoot(SessionID, FIndexDef.RootPageNo, 20121);
        if (!FTree.GetFirstPosition(*root, SessionID, path)) return;
    }
    TCVXKeyBuffer kept = FKeyRef.AllocShortKeyBuffer(), key = FKeyRef.AllocShortKeyBuffer();
    std::uint8_t keptRef[6], ref[6];
    bool haveKept = false;
    do {
        if (!Bitmap->IsPositionVisible(path)) continue;
        FTree.ReadLeafEntry(SessionID, path, key.data(), ref, 20068);
        if (haveKept && FKeyRef.CompareShortKeys(key.data(), kept.data(), true, SessionID, ref, keptRef) == 0) {
            Bitmap->HidePosition(path);
        } else {
            kept = key;
            std::memcpy(keptRef, ref, 6);
            haveKept = true;
        }
    } while (Step(SessionID, path, true));
}

bool TCVXBTreeRecordIndex::FindByScanCondition(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                                               bool First, bool PartialCompare, TCVXKeyPath& Position) {
    TCompareScope scope{FKeyRef};
    const auto* buffer = static_cast<const std::uint8_t*>(Condition.KeyRecordBuffer);
    TCVXKeyScratch key(FKeyRef.FShortKeySize);
    FKeyRef.MakeShortKeyFromRecordBuffer(buffer, key.data());
    FKeyRef.FCompareFieldCount = std::clamp(Condition.KeyFieldCount, 0, FKeyRef.PartCount());
    FKeyRef.SetPartialCompare(buffer, PartialCompare);
    Position.Clear();
    ++KeyDescents;
    TCVXBTreePageRef root = FTree.GetRoot(SessionID, FIndexDef.RootPageNo, 20123);
    return FTree.FindByCondition(*root, SessionID, First, key.data(), Condition.Condition, Position);
}

bool TCVXBTreeRecordIndex::FindRecord(std::int32_t SessionID, bool Restart, bool GoForward,
                                      const TCVXScanSearchCondition* StartScanCondition,
                                      const TCVXScanSearchCondition* EndScanCondition,
                                      const std::uint8_t* RecordBuffer, TCVXPageItemID& RecordID,
                                      TCVXBTreeSearchInfo* SearchInfo, const std::int32_t* TableState) {
    if (!SearchInfo) throw ECVXException(20077, "Pointer is nil");
    if (Restart && SearchInfo->Started) throw ECVXException(20078, "Index error: invalid params");
    TCVXKeyPath& pos = SearchInfo->Position;
    bool stepBack = false;
    if (Restart || !SearchInfo->Started) {
        if (StartScanCondition) {
            const bool partial = StartScanCondition->PartialCompare;
            if (!FindByScanCondition(SessionID, *StartScanCondition, GoForward, partial, pos)) return false;
            if (!Restart) {
                TCVXKeyPath here;
                if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, here)) return false;
                const int c = here.Compare(pos);
                if ((GoForward && c < 0) || (!GoForward && c > 0))
                    stepBack = true;  // the start position stays; the coming step must land on it
                else
                    pos.Assign(here);
            }
        } else if (Restart) {
            pos.Clear();
            TCVXBTreePageRef root = FTree.GetRoot(SessionID, FIndexDef.RootPageNo, GoForward ? 20121 : 20122);
            if (!(GoForward ? FTree.GetFirstPosition(*root, SessionID, pos)
                            : FTree.GetLastPosition(*root, SessionID, pos)))
                return false;
        } else if (!GetIndexPosition(SessionID, RecordID, RecordBuffer, pos)) {
            return false;
        }
    }
    if (!SearchInfo->Started && StartScanCondition) {
        const TCVXScanSearchCondition& end = EndScanCondition ? *EndScanCondition : *StartScanCondition;
        auto endPos = std::make_unique<TCVXKeyPath>();
        if (!FindByScanCondition(SessionID, end, !GoForward, StartScanCondition->PartialCompare, *endPos))
            return false;
        SearchInfo->EndPosition = std::move(endPos);
    }
    if (!Restart) {
        // Continuing from a record before the range: the start position is the
        // answer (stepped back and forth, or taken as it is at the tree's edge).
        const bool atStart = stepBack && !Step(SessionID, pos, !GoForward);
        if (!atStart && !Step(SessionID, pos, GoForward)) return false;
    }
    if (SearchInfo->EndPosition) {
        const int c = pos.Compare(*SearchInfo->EndPosition);
        if (GoForward ? c > 0 : c < 0) return false;
    }
    RecordID = RecordIDAt(SessionID, pos, 0, nullptr, TableState);
    if (!SearchInfo->Started) {
        SearchInfo->GoForward = GoForward;
        SearchInfo->Started = true;
    }
    return true;
}

bool TCVXBTreeRecordIndex::FindFirstRecord(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                                           TCVXPageItemID& RecordID, TCVXBTreePositionCache* IndexPositionCache,
                                           std::int32_t TableState, std::int32_t* EqualRun) {
    if (EqualRun && !IndexPositionCache && FNearMisses < kNearMissesToPause &&
        FindNextOfLastAnswer(SessionID, Condition, TableState, RecordID)) {
        NoteNearSeek(true);
        *EqualRun = 1;
        ++NextEntryFinds;
        return true;
    }
    return FirstEntry(SessionID, Condition, RecordID, IndexPositionCache, TableState, nsLastOrNextLeaf, EqualRun,
                      nullptr);
}

bool TCVXBTreeRecordIndex::NearSeekWorthTrying() {
    if (FNearMisses < kNearMissesToPause) return true;
    if (++FNearSeeksPaused % kNearRetryEvery == 0) return true;
    ++NearLooksPaused;
    return false;
}

bool TCVXBTreeRecordIndex::FindNextOfLastAnswer(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                                                std::int32_t TableState, TCVXPageItemID& RecordID) {
    // Asked for every equality with a run count, in order or not: the
    // cheapest tests that refuse come first.
    const TLastLeaf& last = FLastLeaf;
    if (!last.Valid || last.RecordID.PageNo < 0 || last.SessionID != SessionID || last.TableState != TableState ||
        last.Changes != FChanges || last.Path.Count <= 0 || Condition.Condition != scEqual ||
        Condition.PartialCompare || Condition.KeyFieldCount < 1 || !Condition.KeyRecordBuffer)
        return false;
    // Only a whole key of one ascending integer part, not NULL: its order on
    // the leaf is the plain order of the numbers, and no full key is needed.
    if (FKeyRef.Parts.size() != 1 || last.Generation != FPageManager.ChangeGeneration() ||
        FKeyRef.SearchKind() != TCVXBTreeKeyRef::skInt32)
        return false;
    const auto* record = static_cast<const std::uint8_t*>(Condition.KeyRecordBuffer);
    const TCVXKeyPart& part = FKeyRef.Parts[0];
    if (IsBitSet(part.FieldNo, record)) return false;
    const TCVXKeyPathItem& item = last.Path.Item(last.Path.Count - 1);
    const THeldLeaf* held = HeldLeaf(SessionID, TableState, item.PageNo);
    const std::int32_t after = item.EntryNo + 1;
    // The entry after the next one must be on the leaf too: it tells that
    // the key's run is that one entry, as a count of the run would.
    if (!held || held->EntryCount != item.EntryCount || item.EntryNo < 0 || after + 1 >= held->EntryCount ||
        held->KeySize < 5)
        return false;
    std::int32_t key;
    std::memcpy(&key, record + part.OffsetInRecordBuffer, 4);
    // Entry keys: a NULL flag byte, then the number (NULLs stand first).
    // The next entry holds the key, the one after it a greater number, and
    // the last answer's lies below the key (a NULL lies below every number).
    const TCVXPageEntries entries{held->Page->PageData() + held->EntriesOffset, held->EntryCount, held->EntrySize,
                                  held->KeySize};
    const std::uint8_t *below = entries.Key(item.EntryNo), *at = entries.Key(after), *above = entries.Key(after + 1);
    std::int32_t belowValue, atValue, aboveValue;
    std::memcpy(&atValue, at + 1, 4);
    std::memcpy(&aboveValue, above + 1, 4);
    std::memcpy(&belowValue, below + 1, 4);
    if (at[0] != 0 || atValue != key || above[0] != 0 || aboveValue <= key || (below[0] == 0 && belowValue >= key))
        return false;
    RecordID = IdOf(entries.Reference(after));
    FLastLeaf.Path.Leaf().EntryNo = after;
    FLastLeaf.RecordID = RecordID;
    return true;
}

bool TCVXBTreeRecordIndex::EqualRunRecordIDs(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                                             std::int32_t TableState, bool AtMostOne,
                                             std::vector<TCVXPageItemID>& IDs, TNearSeek Near) {
    if (Condition.Condition != scEqual) return false;
    std::int32_t run = -1;
    TCVXPageItemID id{-1, 0};
    // Listed straight into IDs (a join lists a run per driving key into the
    // same vector): what a run the leaf does not settle listed goes again.
    const std::size_t before = IDs.size();
    if (!FirstEntry(SessionID, Condition, id, nullptr, TableState, Near, &run, &IDs)) return true;
    if (run < 0 && !(AtMostOne && IDs.size() - before == 1)) {
        IDs.resize(before);
        return false;
    }
    return true;
}

bool TCVXBTreeRecordIndex::FirstEntry(std::int32_t SessionID, const TCVXScanSearchCondition& Condition,
                                      TCVXPageItemID& RecordID, TCVXBTreePositionCache* IndexPositionCache,
                                      std::int32_t TableState, TNearSeek Near, std::int32_t* EqualRun,
                                      std::vector<TCVXPageItemID>* RunIDs) {
    // FindByScanCondition's descent, with its key kept for counting the run
    // on the leaf that also gives the record id.
    TCompareScope scope{FKeyRef};
    const auto* buffer = static_cast<const std::uint8_t*>(Condition.KeyRecordBuffer);
    TCVXKeyScratch key(FKeyRef.FShortKeySize);
    FKeyRef.MakeShortKeyFromRecordBuffer(buffer, key.data());
    FKeyRef.FCompareFieldCount = std::clamp(Condition.KeyFieldCount, 0, FKeyRef.PartCount());
    FKeyRef.SetPartialCompare(buffer, Condition.PartialCompare);
    // The comparison of the search itself, for the near leaves and the run.
    const TCVXSearchKey search(FKeyRef, key.data(), SessionID, true);
    TCVXKeyPath path(TCVXKeyPath::TUnfilled{});
    TCVXBTreePageRef below;
    // The leaf a descent from the root ended on (or the root itself).
    TCVXIndexPageHold leafHold(FPageManager);
    // The answer's leaf: its entries, and its right neighbour.
    TCVXPageEntries leaf;
    std::int32_t rightPageNo = -1;
    const bool lookNear = Near != nsNone && NearSeekWorthTrying();
    const TNearAnswer near = lookNear ? FindFirstNearLastLeaf(SessionID, TableState, search, Condition.Condition,
                                                              path, below, leaf, rightPageNo, Near == nsLastOrNextLeaf)
                                      : naUnknown;
    if (lookNear) NoteNearSeek(near != naUnknown);
    if (near == naAbsent) {
        // The next seek of a rising run starts from where this key would stand.
        RememberLeaf(SessionID, TableState, path);
        return false;
    }
    if (near == naUnknown) {
        // One descent from the root (kept from the last one where it may
        // be), each level read through its view; the leaf stays held here
        // until its entries are read.
        path.Clear();
        ++KeyDescents;
        TCVXIndexPageHold rootHold(FPageManager);
        const TCVXIndexPageView rootView = RootView(SessionID, rootHold);
        TCVXIndexPageView leafView;
        if (!FTree.FindFirstByCondition(rootView, SessionID, search, Condition.Condition, path, leafHold, leafView))
            return false;
        if (path.Count <= 0) throw ECVXException(20068, "Index error: invalid position");
        if (leafView.PageNo != path.Leaf().PageNo || !leafView.IsLeaf)
            throw ECVXException(20068, "Index error: invalid position");
        leaf = leafView.Entries;
        rightPageNo = leafView.RightPageNo;
        // The root, when it is the leaf, stays held with it.
        if (!leafHold.Get()) leafHold.Swap(rootHold);
        HoldLeaf(SessionID, TableState, leafView);
    } else if (below) {
        // A leaf near the last answer's, fetched.
        HoldLeaf(SessionID, TableState, *below);
    }
    // (Otherwise the answer came from the held leaf, which stays held.)
    const std::int32_t first = path.Leaf().EntryNo, n = leaf.Count;
    if (first < 0 || first >= n) throw ECVXException(20068, "Index error: invalid position");
    RecordID = IdOf(leaf.Reference(first));
    // The landing record is read next.
    FRecords.PrefetchRecord(SessionID, RecordID);
    if (IndexPositionCache) IndexPositionCache->Store(FIndexDef.ObjectID, TableState, RecordID, path);
    RememberLeaf(SessionID, TableState, path, &RecordID);
    if (EqualRun) {
        // -1 when the run reaches the page's end.
        *EqualRun = -1;
        for (std::int32_t e = first; e < n; ++e) {
            if (search.Compare(leaf.Key(e), leaf.Reference(e)) != 0) {
                *EqualRun = e - first;
                break;
            }
            if (RunIDs) RunIDs->push_back(IdOf(leaf.Reference(e)));
        }
        // The last leaf's run ends with it.
        if (RunIDs && *EqualRun < 0 && rightPageNo < 0) *EqualRun = n - first;
    }
    return true;
}

void TCVXBTreeRecordIndex::RangeRecordIDs(std::int32_t SessionID, const TCVXScanSearchCondition& Start,
                                          const TCVXScanSearchCondition* End, std::vector<TCVXPageItemID>& IDs) {
    // The two ends FindRecord finds, and the entries between them (both
    // included) along the leaves.
    TCVXKeyPath from, to;
    if (!FindByScanCondition(SessionID, Start, true, Start.PartialCompare, from)) return;
    if (!FindByScanCondition(SessionID, End ? *End : Start, false, Start.PartialCompare, to)) return;
    if (from.Count <= 0 || to.Count <= 0 || from.Compare(to) > 0) return;
    const std::int32_t lastPage = to.Leaf().PageNo, lastEntry = to.Leaf().EntryNo;
    std::int32_t pageNo = from.Leaf().PageNo, entry = from.Leaf().EntryNo;
    TCVXIndexPageHold hold(FPageManager);
    for (std::int64_t guard = FTree.WalkLimit();; --guard) {
        if (guard <= 0 || pageNo == -1) RaiseInvalidIndexPage(pageNo);
        hold.Reset();
        const TCVXIndexPageView leaf = FTree.ReadIndexPage(SessionID, pageNo, hold);
        if (!leaf.IsLeaf) RaiseInvalidIndexPage(pageNo);
        const std::int32_t n = leaf.Entries.Count;
        const std::int32_t stop = pageNo == lastPage ? std::min(lastEntry + 1, n) : n;
        for (; entry < stop; ++entry) IDs.push_back(IdOf(leaf.Entries.Reference(entry)));
        if (pageNo == lastPage) return;
        pageNo = leaf.RightPageNo;
        entry = 0;
    }
}

void TCVXBTreeRecordIndex::WalkRangeEntries(
    std::int32_t SessionID, const TCVXScanSearchCondition& Start, const TCVXScanSearchCondition* End, bool GoForward,
    const std::function<bool(const std::uint8_t* Key, const TCVXPageItemID& RecordID)>& Visit) {
    // The two ends FindRecord finds for the direction, as RangeRecordIDs
    // finds them forward.
    TCVXKeyPath from, to;
    if (!FindByScanCondition(SessionID, Start, GoForward, Start.PartialCompare, from)) return;
    if (!FindByScanCondition(SessionID, End ? *End : Start, !GoForward, Start.PartialCompare, to)) return;
    if (from.Count <= 0 || to.Count <= 0) return;
    const int order = from.Compare(to);
    if (GoForward ? order > 0 : order < 0) return;
    const std::int32_t lastPage = to.Leaf().PageNo, lastEntry = to.Leaf().EntryNo;
    std::int32_t pageNo = from.Leaf().PageNo, entry = from.Leaf().EntryNo;
    // The bound on the leaves a sound tree has costs a look at the file's
    // size: asked for only when the walk goes on past its first leaf.
    std::int64_t limit = 1;
    for (std::int64_t walked = 0;; ++walked) {
        if (walked == 1) limit = FTree.WalkLimit();
        if (walked >= limit || pageNo == -1) RaiseInvalidIndexPage(pageNo);
        const bool last = pageNo == lastPage;
        // The leaf stays held while its entries are visited (as ScanEntries
        // holds it): a walk left after a few entries reads no more of it.
        TCVXBTreePageRef leaf = FTree.GetIndexPage(SessionID, pageNo);
        if (!leaf->IsLeaf()) RaiseInvalidIndexPage(pageNo);
        const std::int32_t n = leaf->EntryCount();
        if (entry < 0) entry = n - 1;  // a leaf entered from its right neighbour
        if (n > 0 && entry >= n) RaiseInvalidIndexPage(pageNo);
        if (GoForward) {
            const std::int32_t stop = last ? std::min(lastEntry + 1, n) : n;
            for (std::int32_t e = entry; e < stop; ++e)
                if (!Visit(leaf->GetPKey(e), IdOf(leaf->GetPReference(e)))) return;
        } else {
            const std::int32_t stop = last ? std::max(lastEntry, 0) : 0;
            for (std::int32_t e = entry; e >= stop; --e)
                if (!Visit(leaf->GetPKey(e), IdOf(leaf->GetPReference(e)))) return;
        }
        if (last) return;
        pageNo = GoForward ? leaf->RightPageNo() : leaf->LeftPageNo();
        entry = GoForward ? 0 : -1;
    }
}

void TCVXBTreeRecordIndex::WalkLeadingRuns(std::int32_t SessionID, std::size_t ColumnBytes,
                                           const std::function<bool(const std::uint8_t* Key)>& Visit) {
    if (ColumnBytes == 0 || ColumnBytes > static_cast<std::size_t>(FKeyRef.FShortKeySize)) return;
    const auto sameRun = [&](const std::uint8_t* A, const std::uint8_t* B) {
        return A[0] != 0 || B[0] != 0 ? (A[0] != 0 && B[0] != 0) : std::memcmp(A, B, ColumnBytes) == 0;
    };
    // The run of the last key handed over, which may go on past its leaf.
    std::vector<std::uint8_t> runKey(ColumnBytes);
    bool inRun = false;
    WalkLeaves(SessionID, false, [&](const TCVXBTreePage& Leaf) {
        const std::int32_t n = Leaf.EntryCount();
        std::int32_t e = 0;
        while (e < n) {
            const std::uint8_t* key = Leaf.GetPKey(e);
            if (!inRun || !sameRun(runKey.data(), key)) {
                std::memcpy(runKey.data(), key, ColumnBytes);
                inRun = true;
                if (!Visit(key)) return false;
            }
            // The run's entries stand side by side: the first past it is
            // found by steps that double from e, then by halving (a run of
            // one entry costs one comparison, a long one a few).
            if (sameRun(runKey.data(), Leaf.GetPKey(n - 1))) return true;
            std::int32_t low = e, high = n - 1;  // low in the run, high past it
            for (std::int32_t step = 1; low + step < high; step *= 2) {
                if (!sameRun(runKey.data(), Leaf.GetPKey(low + step))) {
                    high = low + step;
                    break;
                }
                low += step;
            }
            while (high - low > 1) {
                const std::int32_t mid = low + (high - low) / 2;
                if (sameRun(runKey.data(), Leaf.GetPKey(mid)))
                    low = mid;
                else
                    high = mid;
            }
            e = high;
        }
        return true;
    });
}

int TCVXBTreeRecordIndex::CompareRecordBuffersByIndex(const std::uint8_t* Buffer1, const std::uint8_t* Buffer2,
                                                      std::int32_t IndexFieldCount) {
    if (FKeyRef.SameColumnBytes(Buffer1, Buffer2, IndexFieldCount)) return 0;
    TCompareScope scope{FKeyRef};
    FKeyRef.FCompareFieldCount = std::clamp(IndexFieldCount, 0, FKeyRef.PartCount());
    // A lone integer column is ordered as its page search orders it, from
    // the records' own bytes: every changed row of an UPDATE of an indexed
    // number compares its keys.
    if (const TCVXBTreeKeyRef::TSearchKind kind = FKeyRef.SearchKind();
        kind == TCVXBTreeKeyRef::skInt32 || kind == TCVXBTreeKeyRef::skInt32Descending) {
        const TCVXKeyPart& p = FKeyRef.Parts[0];
        const bool null1 = IsBitSet(p.FieldNo, Buffer1), null2 = IsBitSet(p.FieldNo, Buffer2);
        int c;
        if (null1 || null2) {
            c = null1 == null2 ? 0 : (null1 ? -1 : 1);
        } else {
            std::int32_t a, b;
            std::memcpy(&a, Buffer1 + p.OffsetInRecordBuffer, 4);
            std::memcpy(&b, Buffer2 + p.OffsetInRecordBuffer, 4);
            c = a < b ? -1 : (a > b ? 1 : 0);
        }
        return kind == TCVXBTreeKeyRef::skInt32Descending ? -c : c;
    }
    // (On the stack for the usual key.)
    TCVXKeyScratch k1(FKeyRef.FFullKeySize), k2(FKeyRef.FFullKeySize);
    FKeyRef.MakeFullKeyFromRecordBuffer(Buffer1, k1.data());
    FKeyRef.MakeFullKeyFromRecordBuffer(Buffer2, k2.data());
    return FKeyRef.CompareFullKeys(k1.data(), k2.data());
}

int TCVXBTreeRecordIndex::CompareConditions(const TCVXScanSearchCondition& Condition1,
                                            const TCVXScanSearchCondition&) {
    switch (Condition1.Condition) {
        case scGreater:
        case scGreaterEqual:
            return -1;
        case scLower:
        case scLowerEqual:
            return 1;
        default:
            return 0;
    }
}

std::int64_t TCVXBTreeRecordIndex::GetApproxRangeRecordCount(std::int32_t SessionID, std::int64_t TableRecordCount,
                                                             const TCVXScanSearchCondition& RangeCondition1,
                                                             const TCVXScanSearchCondition& RangeCondition2) {
    if (FIndexDef.RootPageNo == -1) throw ECVXException(20125, "Invalid page number");
    const bool firstIsLower = CompareConditions(RangeCondition1, RangeCondition2) < 0;
    const TCVXScanSearchCondition& lower = firstIsLower ? RangeCondition1 : RangeCondition2;
    const TCVXScanSearchCondition& upper = firstIsLower ? RangeCondition2 : RangeCondition1;
    TCVXScanSearchCondition upperWithLowerCount;
    upperWithLowerCount.Condition = upper.Condition;
    upperWithLowerCount.KeyRecordBuffer = upper.KeyRecordBuffer;
    upperWithLowerCount.KeyFieldCount = lower.KeyFieldCount;
    TCVXKeyPath p1, p2;
    const bool found1 = FindByScanCondition(SessionID, lower, true, false, p1);
    const bool found2 = FindByScanCondition(SessionID, upperWithLowerCount, false, false, p2);
    upperWithLowerCount.KeyRecordBuffer = nullptr;  // not owned
    if (!found1 || !found2) return 0;
    const double span = SpanUnderOneParent(p1, p2).value_or(
        (p2.GetApproxRecNoInPercents() - p1.GetApproxRecNoInPercents()) * double(TableRecordCount));
    return std::clamp<std::int64_t>(std::llround(span), 0, TableRecordCount);
}

std::optional<double> TCVXBTreeRecordIndex::SpanUnderOneParent(const TCVXKeyPath& From, const TCVXKeyPath& To) {
    const std::int32_t levels = From.Count;
    if (levels < 1 || To.Count != levels) return std::nullopt;
    for (std::int32_t i = 0; i + 1 < levels; ++i) {
        const TCVXKeyPathItem &a = From.Item(i), &b = To.Item(i);
        if (a.PageNo != b.PageNo || (i + 2 < levels && a.EntryNo != b.EntryNo)) return std::nullopt;
    }
    const TCVXKeyPathItem &first = From.Item(levels - 1), &last = To.Item(levels - 1);
    const std::int32_t firstChild = levels > 1 ? From.Item(levels - 2).EntryNo : 0;
    const std::int32_t lastChild = levels > 1 ? To.Item(levels - 2).EntryNo : 0;
    // From the range's first entry to its last, both counted.
    if (firstChild == lastChild) return static_cast<double>(last.EntryNo - first.EntryNo + 1);
    if (firstChild > lastChild) return 0.0;
    if (lastChild == firstChild + 1)
        return static_cast<double>(first.EntryCount - first.EntryNo) + static_cast<double>(last.EntryNo + 1);
    return std::nullopt;
}

TCVXBTreePageRef TCVXBTreeRecordIndex::ChangeLeaf(TChangeLeaf& Memo, std::int32_t SessionID) {
    const std::uint64_t generation = FPageManager.ChangeGeneration();
    if (Memo.PageNo < 0 || Memo.SessionID != SessionID || Memo.Generation != generation || FPageManager.MultiUser())
        return nullptr;
    if (Memo.Skip > 0) {
        --Memo.Skip;
        return nullptr;
    }
    TCVXBTreePageRef leaf = FTree.GetIndexPage(SessionID, Memo.PageNo);
    if (FPageManager.ChangeGeneration() != generation || !leaf->IsLeaf()) return nullptr;
    return leaf;
}

void TCVXBTreeRecordIndex::NoteLook(TChangeLeaf& Memo, bool Answered) {
    if (Answered) {
        Memo.Misses = 0;
        return;
    }
    Memo.Misses = std::min<std::uint32_t>(Memo.Misses + 1, 5);
    Memo.Skip = (1u << Memo.Misses) - 1;
}

void TCVXBTreeRecordIndex::RememberChangeLeaf(TChangeLeaf& Memo, std::int32_t SessionID, const TCVXBTreePage& Leaf,
                                              std::uint64_t Generation) {
    Memo.PageNo = FPageManager.ChangeGeneration() == Generation ? Leaf.PageNo() : -1;
    Memo.SessionID = SessionID;
    Memo.Generation = Generation;
}

bool TCVXBTreeRecordIndex::CanInsertRecord(std::int32_t SessionID, const std::uint8_t* RecordBuffer) {
    if (!FIndexDef.Unique && !FIndexDef.Primary) return true;
    TCVXKeyScratch key(FKeyRef.FShortKeySize);
    FKeyRef.MakeShortKeyFromRecordBuffer(RecordBuffer, key.data());
    // The key is checked where it would go in: as a rule the leaf the last
    // insert changed, which tells alone unless the key lies at its edge.
    FFreePlace.PageNo = -1;
    if (TCVXBTreePageRef leaf = ChangeLeaf(FInsertLeaf, SessionID)) {
        std::int32_t position = 0;
        const TCVXBTree::TLeafAnswer answer =
            FTree.FindFreePlace(*leaf, SessionID, key.data(), leaf->LeftPageNo() == -1, position,
                                FNextPlace.PageNo == leaf->PageNo() ? FNextPlace.Position : -1);
        const bool answered = answer == TCVXBTree::laFound || answer == TCVXBTree::laAbsent ||
                              (answer == TCVXBTree::laAfter && leaf->RightPageNo() == -1);
        NoteLook(FInsertLeaf, answered);
        if (answered) {
            ++ChangedOnKeptLeaf;
            if (answer == TCVXBTree::laFound) return false;
            FFreePlace.PageNo = leaf->PageNo();
            FFreePlace.Position = position;
            FFreePlace.SessionID = SessionID;
            FFreePlace.Generation = FPageManager.ChangeGeneration();
            FFreePlace.Changes = FChanges;
            FFreePlace.Count = leaf->EntryCount();
            FFreePlace.Full.resize(static_cast<std::size_t>(FKeyRef.FFullKeySize));
            FKeyRef.MakeFullKeyFromRecordBuffer(RecordBuffer, FFreePlace.Full.data());
            return true;
        }
    }
    // The descent of a lookup: the root kept from the last one where it may
    // be, each level read through its view.
    TCVXIndexPageHold rootHold(FPageManager), leafHold(FPageManager);
    const TCVXIndexPageView root = RootView(SessionID, rootHold, 20126);
    const TCVXSearchKey search(FKeyRef, key.data(), SessionID, true);
    TCVXKeyPath path;
    TCVXIndexPageView leaf;
    return !FTree.FindFirstByCondition(root, SessionID, search, scEqual, path, leafHold, leaf);
}

bool TCVXBTreeRecordIndex::CanUpdateRecord(std::int32_t SessionID, const std::uint8_t* OldRecordBuffer,
                                           const std::uint8_t* NewRecordBuffer) {
    FCheckedKeys.Count = -1;
    if (FKeyRef.SameColumnBytes(OldRecordBuffer, NewRecordBuffer, FKeyRef.PartCount())) return true;
    // As CompareRecordBuffersByIndex, the keys kept for the upkeep of the
    // same change (UpdatedKeysCompare).
    const auto size = static_cast<std::size_t>(FKeyRef.FFullKeySize);
    FCheckedKeys.Keys.resize(2 * size);
    FKeyRef.MakeFullKeyFromRecordBuffer(OldRecordBuffer, FCheckedKeys.Keys.data());
    FKeyRef.MakeFullKeyFromRecordBuffer(NewRecordBuffer, FCheckedKeys.Keys.data() + size);
    {
        TCompareScope scope{FKeyRef};
        FKeyRef.FCompareFieldCount = FKeyRef.PartCount();
        FCheckedKeys.Result = FKeyRef.CompareFullKeys(FCheckedKeys.Keys.data(), FCheckedKeys.Keys.data() + size);
    }
    FCheckedKeys.Count = FKeyRef.PartCount();
    if (FCheckedKeys.Result == 0) return true;
    return CanInsertRecord(SessionID, NewRecordBuffer);
}

int TCVXBTreeRecordIndex::UpdatedKeysCompare(const std::uint8_t* OldRecordBuffer, const std::uint8_t* NewRecordBuffer,
                                             std::int32_t IndexFieldCount) {
    if (FCheckedKeys.Count < 0 || FCheckedKeys.Count != std::clamp(IndexFieldCount, 0, FKeyRef.PartCount()) ||
        FKeyRef.SameColumnBytes(OldRecordBuffer, NewRecordBuffer, IndexFieldCount))
        return CompareRecordBuffersByIndex(OldRecordBuffer, NewRecordBuffer, IndexFieldCount);
    // The verdict holds for the very keys it was given: the same bytes compare alike.
    const auto size = static_cast<std::size_t>(FKeyRef.FFullKeySize);
    TCVXKeyScratch k1(FKeyRef.FFullKeySize), k2(FKeyRef.FFullKeySize);
    FKeyRef.MakeFullKeyFromRecordBuffer(OldRecordBuffer, k1.data());
    FKeyRef.MakeFullKeyFromRecordBuffer(NewRecordBuffer, k2.data());
    if (std::memcmp(k1.data(), FCheckedKeys.Keys.data(), size) == 0 &&
        std::memcmp(k2.data(), FCheckedKeys.Keys.data() + size, size) == 0)
        return FCheckedKeys.Result;
    TCompareScope scope{FKeyRef};
    FKeyRef.FCompareFieldCount = std::clamp(IndexFieldCount, 0, FKeyRef.PartCount());
    return FKeyRef.CompareFullKeys(k1.data(), k2.data());
}

void TCVXBTreeRecordIndex::InsertRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                        const std::uint8_t* RecordBuffer) {
    const bool unchanged = FFreePlace.Changes == FChanges;
    ++FChanges;
    TCVXKeyScratch key(FKeyRef.FShortKeySize);
    FKeyRef.MakeShortKeyFromRecordBuffer(RecordBuffer, key.data());
    const TRef ref(RecordID);
    if (InsertAtFreePlace(SessionID, RecordBuffer, key.data(), ref.Bytes, unchanged)) return;
    if (TCVXBTreePageRef leaf = ChangeLeaf(FInsertLeaf, SessionID)) {
        const bool belongs = FTree.EntryBelongsOn(*leaf, SessionID, key.data(), ref.Bytes);
        NoteLook(FInsertLeaf, belongs);
        // A leaf without room splits, which wants the path from the root.
        if (belongs && FTree.InsertOnLeaf(*leaf, SessionID, key.data(), ref.Bytes)) {
            ++ChangedOnKeptLeaf;
            return;
        }
    }
    const std::uint64_t generation = FPageManager.ChangeGeneration();
    TCVXBTreePageRef root = FTree.GetRoot(SessionID, FIndexDef.RootPageNo, 20127);
    TCVXKeyPath path;
    TCVXBTreePageRef leaf = FTree.LeafForEntry(*root, SessionID, key.data(), ref.Bytes, path);
    FTree.InsertLeafEntry(*leaf, SessionID, key.data(), ref.Bytes, path);
    // After a split the leaf keeps the entries below the new leaf's: it
    // tells by its entries whether the next key belongs on it.
    RememberChangeLeaf(FInsertLeaf, SessionID, *leaf, generation);
}

bool TCVXBTreeRecordIndex::InsertAtFreePlace(std::int32_t SessionID, const std::uint8_t* RecordBuffer,
                                             const std::uint8_t* Key, const std::uint8_t* Reference,
                                             bool Unchanged) {
    const std::int32_t pageNo = std::exchange(FFreePlace.PageNo, -1);
    if (pageNo < 0 || FFreePlace.SessionID != SessionID || FPageManager.MultiUser()) return false;
    const std::uint64_t generation = FPageManager.ChangeGeneration();
    if (FFreePlace.Generation != generation) return false;
    // The checked key's, by its whole value: keys cut short may share their stored bytes.
    TCVXKeyScratch full(FKeyRef.FFullKeySize);
    FKeyRef.MakeFullKeyFromRecordBuffer(RecordBuffer, full.data());
    if (std::memcmp(FFreePlace.Full.data(), full.data(), static_cast<std::size_t>(FKeyRef.FFullKeySize)) != 0)
        return false;
    // (As for the kept leaves: within one generation the page is still a
    // page of this tree, and only this object changes the tree, so with no
    // change of its own since the check the leaf is as the check saw it.)
    TCVXBTreePageRef leaf = FTree.GetIndexPage(SessionID, pageNo);
    if (FPageManager.ChangeGeneration() != generation ||
        !FTree.InsertOnLeafAt(*leaf, SessionID, Key, Reference, FFreePlace.Position, Unchanged, FFreePlace.Count))
        return false;
    ++ChangedOnKeptLeaf;
    ++PlacedFromCheck;
    FNextPlace = {pageNo, FFreePlace.Position + 1};
    return true;
}

void TCVXBTreeRecordIndex::MakeBulkEntry(const TCVXPageItemID& RecordID, const std::uint8_t* RecordBuffer,
                                         std::uint8_t* Entry) {
    FKeyRef.MakeShortKeyFromRecordBuffer(RecordBuffer, Entry);
    const TRef ref(RecordID);
    std::memcpy(Entry + FKeyRef.FShortKeySize, ref.Bytes, sizeof ref.Bytes);
}

void TCVXBTreeRecordIndex::BulkInsert(std::int32_t SessionID, std::vector<const std::uint8_t*>& Entries) {
    ++FChanges;
    const std::int32_t keySize = FKeyRef.FShortKeySize, refSize = FKeyRef.FReferenceSize;
    // The order a leaf insert gives: the key (the full one where the short
    // one is cut), then the record id. A merge sort stays inside the array
    // even should a collation not order consistently.
    // An integer key is ordered without a call per comparison.
    const TCVXBTreeKeyRef::TSearchKind kind = FKeyRef.SearchKind();
    std::stable_sort(Entries.begin(), Entries.end(), [&](const std::uint8_t* A, const std::uint8_t* B) {
        int c = kind != TCVXBTreeKeyRef::skGeneral
                    ? TCVXBTreeKeyRef::CompareKeysOfKind(kind, A, B)
                    : FKeyRef.CompareShortKeys(A, B, true, SessionID, A + keySize, B + keySize);
        if (c == 0) c = TCVXBTreeKeyRef::CompareReferences(A + keySize, B + keySize, refSize);
        return c < 0;
    });
    // Sorted, equal keys lie side by side: each is compared with the one
    // before it as the sort compared them (full values where a key is cut).
    if (FIndexDef.Unique || FIndexDef.Primary)
        for (std::size_t i = 1; i < Entries.size(); ++i)
            if (FKeyRef.CompareShortKeys(Entries[i - 1], Entries[i], true, SessionID, Entries[i - 1] + keySize,
                                         Entries[i] + keySize) == 0)
                RefuseDuplicateKey();
    FTree.BuildFromSorted(SessionID, FIndexDef.RootPageNo, Entries);
}

void TCVXBTreeRecordIndex::RefuseDuplicateKey() const {
    const std::string name(FIndexDef.Name().begin(), FIndexDef.Name().end());
    if (FIndexDef.Primary)
        throw ECVXException(30319, "Primary Key constraint '%s' violated. Duplicate found.", {name});
    throw ECVXException(30320, "Constraint unique '%s' violated. Duplicate found.", {name});
}

void TCVXBTreeRecordIndex::SortRemovals(std::int32_t SessionID, std::vector<TRemoval>& Removals) {
    const std::int32_t keySize = FKeyRef.FShortKeySize, refSize = FKeyRef.FReferenceSize;
    const TCVXBTreeKeyRef::TSearchKind kind = FKeyRef.SearchKind();
    const auto less = [&](const TRemoval& A, const TRemoval& B) {
        int c = kind != TCVXBTreeKeyRef::skGeneral
                    ? TCVXBTreeKeyRef::CompareKeysOfKind(kind, A.Entry, B.Entry)
                    : FKeyRef.CompareShortKeys(A.Entry, B.Entry, true, SessionID, A.Entry + keySize, B.Entry + keySize);
        if (c == 0) c = TCVXBTreeKeyRef::CompareReferences(A.Entry + keySize, B.Entry + keySize, refSize);
        return c < 0;
    };
    // Rows deleted in the index's own order (the primary key's, for rows met
    // by a scan of it; a text that grows with the key) are in order already:
    // one comparison each instead of a merge sort's. An unordered list stops
    // the look at its first step down, most often within a few entries.
    if (std::is_sorted(Removals.begin(), Removals.end(), less)) return;
    ++RemovalSorts;
    std::stable_sort(Removals.begin(), Removals.end(), less);
}

namespace {
// Forgets, on leaving, the record the key reference's last cut key was made
// of: the removals' records are their caller's.
struct TForgetKeyRecord {
    TCVXRecordKeyRef& K;
    ~TForgetKeyRecord() { K.LRecordBuffer = nullptr; }
};
}  // namespace

void TCVXBTreeRecordIndex::RemoveEntries(std::int32_t SessionID, std::span<const TRemoval> Sorted,
                                         std::size_t& Removed) {
    Removed = 0;
    if (Sorted.empty()) return;
    ++FChanges;
    const std::int32_t keySize = FKeyRef.FShortKeySize;
    // A search compares a cut key through the record it was made of; the
    // records are the caller's, gone once it returns.
    TForgetKeyRecord forget{FKeyRef};
    std::vector<std::int32_t> positions;
    while (Removed < Sorted.size()) {
        const TRemoval& first = Sorted[Removed];
        FKeyRef.LRecordBuffer = first.Record;
        TCVXBTreePageRef root = FTree.GetIndexPage(SessionID, FIndexDef.RootPageNo, 1);
        TCVXKeyPath path;
        TCVXBTreePageRef leaf = FTree.LeafForEntry(*root, SessionID, first.Entry, first.Entry + keySize, path);
        root.reset();
        ++RemovalDescents;
        // The entries from the first on that lie on this leaf: the ones up to
        // its last entry (all of them on the rightmost leaf).
        positions.clear();
        std::size_t next = Removed;
        bool missing = false;
        std::int32_t from = 0;
        for (; next < Sorted.size(); ++next) {
            const TRemoval& r = Sorted[next];
            FKeyRef.LRecordBuffer = r.Record;
            if (next > Removed && FTree.EntryPastLeaf(*leaf, SessionID, r.Entry, r.Entry + keySize)) break;
            const std::int32_t at = FTree.FindLeafEntryFrom(*leaf, SessionID, r.Entry, r.Entry + keySize, from);
            if (at < 0) {
                missing = true;
                break;
            }
            positions.push_back(at);
            from = at + 1;
        }
        // A missing entry leaves those before it removed, as removals one by
        // one would have; the leaf's merge is then not due before the error.
        if (missing) {
            FTree.RemoveLeafEntries(*leaf, SessionID, positions, path, false);
            Removed = next;
            throw ECVXException(20027, "Index error: cannot delete entry. Entry not found");
        }
        // Counted before the merge, which may raise with the entries gone.
        Removed = next;
        FTree.RemoveLeafEntries(*leaf, SessionID, positions, path);
    }
}

void TCVXBTreeRecordIndex::PutBackEntries(std::int32_t SessionID, std::span<const TRemoval> Entries) {
    ++FChanges;
    const std::int32_t keySize = FKeyRef.FShortKeySize;
    TForgetKeyRecord forget{FKeyRef};
    for (const TRemoval& r : Entries) {
        FKeyRef.LRecordBuffer = r.Record;
        TCVXBTreePageRef root = FTree.GetRoot(SessionID, FIndexDef.RootPageNo, 20127);
        TCVXKeyPath path;
        TCVXBTreePageRef leaf = FTree.LeafForEntry(*root, SessionID, r.Entry, r.Entry + keySize, path);
        root.reset();
        FTree.InsertLeafEntry(*leaf, SessionID, r.Entry, r.Entry + keySize, path);
    }
}

void TCVXBTreeRecordIndex::RemoveEntry(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                       const std::uint8_t* RecordBuffer, std::int32_t NotFoundCode,
                                       const std::uint8_t* NewRecordBuffer) {
    // Whether the place a unique check found is still as the check saw it.
    const bool placeHolds = FFreePlace.PageNo >= 0 && FFreePlace.Changes == FChanges;
    ++FChanges;
    TCVXKeyScratch key(FKeyRef.FShortKeySize);
    FKeyRef.MakeShortKeyFromRecordBuffer(RecordBuffer, key.data());
    const TRef ref(RecordID);
    // (A pending free place serves the new entry's insert: nothing is noted for it.)
    const bool noteMove = NewRecordBuffer && FFreePlace.PageNo < 0;
    FMovedEntry.PageNo = -1;
    if (TCVXBTreePageRef leaf = ChangeLeaf(FRemoveLeaf, SessionID)) {
        const std::uint64_t generation = noteMove ? FPageManager.ChangeGeneration() : 0;
        if (RemoveBesideLast(FRemoveLeaf, *leaf, key.data(), ref.Bytes)) {
            NoteLook(FRemoveLeaf, true);
            ++ChangedOnKeptLeaf;
            if (placeHolds) KeepFreePlace(leaf->PageNo(), FRemoveLeaf.Position);
            if (noteMove) PutMovedEntry(SessionID, *leaf, NewRecordBuffer, ref.Bytes, generation);
            return;
        }
        const bool belongs = FTree.EntryBelongsOn(*leaf, SessionID, key.data(), ref.Bytes);
        NoteLook(FRemoveLeaf, belongs);
        // Not there, or a merge is due: the descent below settles it.
        if (belongs && FTree.RemoveOnLeaf(*leaf, SessionID, key.data(), ref.Bytes, &FRemoveLeaf.Position) == 1) {
            ++ChangedOnKeptLeaf;
            if (placeHolds) KeepFreePlace(leaf->PageNo(), FRemoveLeaf.Position);
            if (noteMove) PutMovedEntry(SessionID, *leaf, NewRecordBuffer, ref.Bytes, generation);
            return;
        }
    }
    FRemoveLeaf.Position = -1;
    const std::uint64_t generation = FPageManager.ChangeGeneration();
    TCVXBTreePageRef root = FTree.GetIndexPage(SessionID, FIndexDef.RootPageNo, 1);
    TCVXKeyPath path;
    TCVXBTreePageRef leaf = FTree.LeafForEntry(*root, SessionID, key.data(), ref.Bytes, path);
    if (!FTree.DeleteLeafEntry(*leaf, SessionID, key.data(), ref.Bytes, path))
        throw ECVXException(NotFoundCode, "Index error: cannot delete entry. Entry not found");
    // A merge gives a page back, which changes the store's generation: the
    // leaf is then not looked at again.
    RememberChangeLeaf(FRemoveLeaf, SessionID, *leaf, generation);
    if (noteMove) PutMovedEntry(SessionID, *leaf, NewRecordBuffer, ref.Bytes, generation);
}

void TCVXBTreeRecordIndex::PutMovedEntry(std::int32_t SessionID, TCVXBTreePage& Leaf,
                                         const std::uint8_t* NewRecordBuffer, const std::uint8_t* Reference,
                                         std::uint64_t Generation) {
    FMovedEntry.PageNo = -1;
    // A merge (a new generation) may have given the leaf back; a cut key is
    // placed through its record, which is not stored yet.
    if (FPageManager.MultiUser() || FPageManager.ChangeGeneration() != Generation || !FKeyRef.NoCutValues()) return;
    const std::int32_t keySize = FKeyRef.FShortKeySize, refSize = FKeyRef.FReferenceSize;
    FMovedEntry.Entry.resize(static_cast<std::size_t>(keySize + refSize));
    std::uint8_t* entry = FMovedEntry.Entry.data();
    FKeyRef.MakeShortKeyFromRecordBuffer(NewRecordBuffer, entry);
    std::memcpy(entry + keySize, Reference, static_cast<std::size_t>(refSize));
    // The leaf's own entries bound the new one: it goes in here as a descent
    // would put it (the leaf has just lost an entry, so as a rule it has room).
    int side = 0;
    std::int32_t pageNo = Leaf.PageNo();
    if (FTree.InsertIfBelongsOn(Leaf, SessionID, entry, entry + keySize, &side)) {
        ++MovedOnSameLeaf;
    } else {
        // Just past the leaf's edge (a key moved a little beyond the leaf's
        // last run): the neighbour on that side is one fetch, a descent
        // from the root two or more.
        if (side == 0) return;
        pageNo = side > 0 ? Leaf.RightPageNo() : Leaf.LeftPageNo();
        TCVXBTreePageRef neighbour = FTree.GetIndexPage(SessionID, pageNo, 0);
        if (!FTree.InsertIfBelongsOn(*neighbour, SessionID, entry, entry + keySize)) return;
        ++MovedToNeighbourLeaf;
    }
    ++FChanges;
    ++ChangedOnKeptLeaf;
    FMovedEntry.PageNo = pageNo;
    FMovedEntry.SessionID = SessionID;
    FMovedEntry.Changes = FChanges;
}

bool TCVXBTreeRecordIndex::TakeMovedEntry(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                          const std::uint8_t* NewRecordBuffer) {
    const std::int32_t pageNo = std::exchange(FMovedEntry.PageNo, -1);
    if (pageNo < 0) return false;
    const std::int32_t keySize = FKeyRef.FShortKeySize, refSize = FKeyRef.FReferenceSize;
    TCVXKeyScratch entry(keySize + refSize);
    FKeyRef.MakeShortKeyFromRecordBuffer(NewRecordBuffer, entry.data());
    const TRef ref(RecordID);
    std::memcpy(entry.data() + keySize, ref.Bytes, static_cast<std::size_t>(refSize));
    const std::uint8_t* early = FMovedEntry.Entry.data();
    const bool same = std::memcmp(entry.data(), early, static_cast<std::size_t>(keySize + refSize)) == 0;
    const bool live = FMovedEntry.Changes == FChanges && FMovedEntry.SessionID == SessionID;
    if (live && same) return true;
    // Another change came between the calls, or the record's buffer changed
    // between them: whether the entry put in early is still there is asked
    // of the tree, and one that is not the record's entry now goes again.
    TCVXBTreePageRef root = FTree.GetRoot(SessionID, FIndexDef.RootPageNo, 20127);
    TCVXKeyPath path;
    TCVXBTreePageRef leaf = FTree.LeafForEntry(*root, SessionID, early, early + keySize, path);
    root.reset();
    if (!live && FTree.FindLeafEntryFrom(*leaf, SessionID, early, early + keySize, 0) < 0) return false;
    if (same) return true;
    ++FChanges;
    if (!FTree.DeleteLeafEntry(*leaf, SessionID, early, early + keySize, path))
        throw ECVXException(20250, "Index error: cannot delete entry. Entry not found");
    return false;
}

void TCVXBTreeRecordIndex::KeepFreePlace(std::int32_t PageNo, std::int32_t At) {
    // The check found no entry of its key, so the removed entry is not at
    // the place: the place lies on the same side of every entry left as it
    // did, with one entry fewer below it when the removed one stood there.
    if (PageNo == FFreePlace.PageNo) {
        if (At < FFreePlace.Position) --FFreePlace.Position;
        --FFreePlace.Count;
    }
    FFreePlace.Changes = FChanges;
    ++PlacesKeptThroughRemoval;
}

bool TCVXBTreeRecordIndex::RemoveBesideLast(TChangeLeaf& Memo, TCVXBTreePage& Leaf, const std::uint8_t* Key,
                                            const std::uint8_t* Reference) {
    const std::int32_t n = Leaf.EntryCount(), keySize = FKeyRef.FShortKeySize, refSize = FKeyRef.FReferenceSize;
    if (Memo.Position < 0 || Leaf.KeyPrefixSize() != keySize) return false;
    for (std::int32_t at : {Memo.Position, Memo.Position - 1}) {
        if (at < 0 || at >= n) continue;
        if (TCVXBTreeKeyRef::CompareReferences(Leaf.GetPReference(at), Reference, refSize) != 0) continue;
        // The reference is the record's: the key bytes must be the ones its
        // record makes, or the entry is left to the search (which reports it).
        if (std::memcmp(Leaf.GetPKey(at), Key, static_cast<std::size_t>(keySize)) != 0 ||
            !FTree.RemoveLeafEntryUnlessMerged(Leaf, Memo.SessionID, at))
            return false;
        Memo.Position = at;
        ++RemovedBesideLast;
        return true;
    }
    return false;
}

void TCVXBTreeRecordIndex::DeleteRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                        const std::uint8_t* RecordBuffer, const std::int32_t* TableState) {
    if (TableState && RemoveAtLastAnswer(SessionID, *TableState, RecordID, RecordBuffer)) return;
    RemoveEntry(SessionID, RecordID, RecordBuffer, 20027);
}

bool TCVXBTreeRecordIndex::RemoveAtLastAnswer(std::int32_t SessionID, std::int32_t TableState,
                                              const TCVXPageItemID& RecordID, const std::uint8_t* RecordBuffer) {
    TCVXKeyPath path;
    if (!PathOfLastAnswer(SessionID, TableState, RecordID, path)) return false;
    const TCVXKeyPathItem item = path.Leaf();
    TCVXBTreePageRef leaf = FTree.GetIndexPage(SessionID, item.PageNo);
    if (!leaf->IsLeaf() || item.EntryNo < 0 || item.EntryNo >= leaf->EntryCount()) return false;
    // The entry must be the record's own: its reference and, byte for byte,
    // the key the record makes (anything else is left to the descent, which
    // reports an entry that is not there).
    const TRef ref(RecordID);
    TCVXKeyScratch key(FKeyRef.FShortKeySize);
    FKeyRef.MakeShortKeyFromRecordBuffer(RecordBuffer, key.data());
    if (leaf->KeyPrefixSize() != FKeyRef.FShortKeySize ||
        std::memcmp(leaf->GetPKey(item.EntryNo), key.data(), static_cast<std::size_t>(FKeyRef.FShortKeySize)) != 0 ||
        TCVXBTreeKeyRef::CompareReferences(leaf->GetPReference(item.EntryNo), ref.Bytes, FKeyRef.FReferenceSize) != 0)
        return false;
    if (!FTree.RemoveLeafEntryAt(*leaf, item.EntryNo)) return false;
    ++FChanges;
    ++RemovedAtLastAnswer;
    return true;
}

void TCVXBTreeRecordIndex::UpdateRecord(std::int32_t SessionID, const TCVXPageItemID& RecordID,
                                        const std::uint8_t* OldRecordBuffer, const std::uint8_t* NewRecordBuffer,
                                        bool BeforeNewRecordIsStored, bool KeysDiffer) {
    if (!KeysDiffer && CompareRecordBuffersByIndex(OldRecordBuffer, NewRecordBuffer, FKeyRef.PartCount()) == 0)
        return;
    if (!BeforeNewRecordIsStored) {
        if (!TakeMovedEntry(SessionID, RecordID, NewRecordBuffer)) InsertRecord(SessionID, RecordID, NewRecordBuffer);
        return;
    }
    RemoveEntry(SessionID, RecordID, OldRecordBuffer, 20250, NewRecordBuffer);
}

std::int32_t TCVXBTreeRecordIndex::GetMaxEntriesPerPage() const {
    return FPageManager.PageDataSize() / (FKeyRef.FShortKeySize + 4);
}

void TCVXBTreeRecordIndex::GetRecordIDByIndexPosition(std::int32_t SessionID, const TCVXKeyPath& IndexPos,
                                                      TCVXPageItemID& RecordID) {
    TCVXBTreePageRef page = FTree.GetIndexPage(SessionID, FIndexDef.RootPageNo, 1);
    for (std::int32_t level = 0;; ++level) {
        if (level >= IndexPos.Count) throw ECVXException(20068, "Index error: invalid position");
        const std::int32_t entry = IndexPos.Item(level).EntryNo;
        if (entry < 0 || entry >= page->EntryCount()) throw ECVXException(20068, "Index error: invalid position");
        if (page->IsLeaf()) {
            RecordID = IdOf(page->GetPReference(entry));
            return;
        }
        page = FTree.GetIndexPage(SessionID, page->ChildPageNo(entry), 0);
    }
}

void TCVXBTreeRecordIndex::CheckIntegrity(std::int32_t SessionID) {
    TCVXBTreePageRef root = FTree.GetIndexPage(SessionID, FIndexDef.RootPageNo, 1);
    TCVXKeyPath path;
    FTree.CheckIntegrity(*root, SessionID, path);
}

}  // namespace dbengine
