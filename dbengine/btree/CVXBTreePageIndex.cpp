/*
 * Keeps a B+-tree from page number to a 16-bit value, held low byte first in the 2-byte reference
 * of a leaf entry, and uses it to pick a page with room, to change a page's value and to translate
 * between record numbers and pages. Positions travel as a TCVXKeyPath that a find, first or last
 * call fills and later steps and reads use. FindPageWithRoom may remember the last leaf entry in
 * FRoomHint, which lets it and AddToPage skip the descent from the root; removing an entry or the
 * whole tree forgets that hint.
 */
#include "dbengine/btree/CVXBTreePageIndex.h"

#include <algorithm>

#include "dbengine/pages/CVXLittleEndian.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

namespace {

// The search key in the byte form the tree compares, low byte first: page 258 becomes 02 01 00 00.
struct TPageKey {
    std::uint8_t Bytes[4];
    explicit TPageKey(std::int32_t PageNo) { StoreLE32(Bytes, static_cast<std::uint32_t>(PageNo)); }
};

// Callers rely on these two not returning: RemoveFromPage uses its leaf straight after the null
// test that calls one of them.
[[noreturn]] void InvalidPosition(std::int32_t Code) { throw ECVXException(Code, "Index error: invalid position"); }
[[noreturn]] void InvalidPageNumber(std::int32_t Code) { throw ECVXException(Code, "Invalid page number"); }

}  // namespace

TCVXBTreePageIndex::TCVXBTreePageIndex(TCVXPageManager& PageManager)
    : LPageManager(PageManager), FTree(PageManager, FKeyRef) {}

void TCVXBTreePageIndex::CreateIndex(std::int32_t SessionID) {
    ForgetHint();
    FRootPageNo = FTree.CreateRoot(SessionID);
}

// The hint serves only single-user work, the session that made it and an unchanged generation of
// the page manager. HintedLeaf still compares the entry itself before using it.
bool TCVXBTreePageIndex::HintUsable(std::int32_t SessionID) const {
    return FRoomHint.Valid && !LPageManager.MultiUser() && FRoomHint.SessionID == SessionID &&
           FRoomHint.Generation == LPageManager.ChangeGeneration();
}

// Returns the hinted leaf and puts its entry's value in Value. On nullptr Value is untouched and
// the caller goes on with the ordinary search from the root.
TCVXBTreePageRef TCVXBTreePageIndex::HintedLeaf(std::int32_t SessionID, std::int32_t& Value) {
    if (!HintUsable(SessionID)) return nullptr;
    TCVXBTreePageRef leaf;
    try {
        leaf = FTree.GetIndexPage(SessionID, FRoomHint.LeafPageNo);
    } catch (const ECVXException&) {
        // A hinted page that cannot be fetched costs only the shortcut; the error is not passed
        // on.
        ForgetHint();
        return nullptr;
    }
    const std::int32_t e = FRoomHint.EntryNo;
    // The entry must still be the last one of the rightmost leaf and hold the remembered page
    // number. If an entry was appended behind it, say EntryNo 9 with EntryCount now 11, the hint
    // is dropped.
    if (!leaf->IsLeaf() || leaf->RightPageNo() != -1 || e != leaf->EntryCount() - 1 ||
        leaf->ReferenceSize() != 2 ||
        static_cast<std::int32_t>(LoadLE32(leaf->GetPKey(e))) != FRoomHint.PageNo) {
        ForgetHint();
        return nullptr;
    }
    const std::uint8_t* ref = leaf->GetPReference(e);
    Value = ref[0] | (ref[1] << 8);
    return leaf;
}

void TCVXBTreePageIndex::DropIndex(std::int32_t SessionID) {
    ForgetHint();
    {
        TCVXBTreePageRef root = FTree.GetRoot(SessionID, FRootPageNo, 20115);
        FTree.FreeAllPages(*root, SessionID, false);
    }
    // -1 marks an index without a tree; AddToPage and RemoveFromPage test for it before they
    // search.
    FRootPageNo = -1;
}

void TCVXBTreePageIndex::EmptyIndex(std::int32_t SessionID) {
    ForgetHint();
    TCVXBTreePageRef root = FTree.GetRoot(SessionID, FRootPageNo, 20115);
    // Here the last argument is true, unlike in DropIndex: the root page is kept and made an empty
    // root again, so FRootPageNo stays valid.
    FTree.FreeAllPages(*root, SessionID, true);
    root->InitAsRoot();
    root->MarkDirty();
}

void TCVXBTreePageIndex::CheckIntegrity(std::int32_t SessionID) {
    TCVXBTreePageRef root = FTree.GetRoot(SessionID, FRootPageNo, 20115);
    TCVXKeyPath path;
    FTree.CheckIntegrity(*root, SessionID, path);
}

bool TCVXBTreePageIndex::FirstPosition(std::int32_t SessionID, TCVXKeyPath& Path) {
    Path.Clear();
    TCVXBTreePageRef root = FTree.GetRoot(SessionID, FRootPageNo, 20115);
    return FTree.GetFirstPosition(*root, SessionID, Path);
}

bool TCVXBTreePageIndex::LastPosition(std::int32_t SessionID, TCVXKeyPath& Path) {
    Path.Clear();
    TCVXBTreePageRef root = FTree.GetRoot(SessionID, FRootPageNo, 20116);
    return FTree.GetLastPosition(*root, SessionID, Path);
}

bool TCVXBTreePageIndex::NextPosition(std::int32_t SessionID, TCVXKeyPath& Path) {
    return FTree.NextPosition(SessionID, Path, TCVXStepCodes{20099, 20100});
}

bool TCVXBTreePageIndex::PriorPosition(std::int32_t SessionID, TCVXKeyPath& Path) {
    return FTree.PriorPosition(SessionID, Path, TCVXStepCodes{20101, 20102});
}

bool TCVXBTreePageIndex::FindPage(std::int32_t SessionID, std::int32_t PageNo, TCVXKeyPath& Path) {
    Path.Clear();
    TCVXBTreePageRef root = FTree.GetRoot(SessionID, FRootPageNo, 20117);
    const TPageKey key(PageNo);
    return FTree.FindByCondition(*root, SessionID, true, key.Bytes, scEqual, Path);
}

std::int32_t TCVXBTreePageIndex::ValueAt(std::int32_t SessionID, const TCVXKeyPath& Path) {
    std::uint8_t ref[2];
    FTree.ReadLeafEntry(SessionID, Path, nullptr, ref, 20107);
    // Low byte first and unsigned: the bytes 34 12 (hex) give 0x1234, which is 4660.
    return ref[0] | (ref[1] << 8);
}

std::int32_t TCVXBTreePageIndex::PageNoAt(std::int32_t SessionID, const TCVXKeyPath& Path) {
    std::uint8_t key[4];
    FTree.ReadLeafEntry(SessionID, Path, key, nullptr, 20103);
    return static_cast<std::int32_t>(LoadLE32(key));
}

// Value must lie in 0 to 65535, since only its two low bytes are stored. Zero is stored like any
// other value here, whereas RemoveFromPage deletes an entry that reaches zero.
void TCVXBTreePageIndex::SetValueAt(std::int32_t SessionID, const TCVXKeyPath& Path, std::int32_t Value) {
    if (Path.Count <= 0) InvalidPosition(20108);
    const TCVXKeyPathItem& item = Path.Item(Path.Count - 1);
    TCVXBTreePageRef leaf = FTree.GetIndexPage(SessionID, item.PageNo);
    // The path may have been taken before the leaf changed, so its entry number is checked against
    // the page as it is now.
    if (!leaf->IsLeaf() || item.EntryNo < 0 || item.EntryNo >= leaf->EntryCount()) InvalidPosition(20108);
    const std::uint8_t ref[2] = {static_cast<std::uint8_t>(Value), static_cast<std::uint8_t>(Value >> 8)};
    leaf->UpdateReference(item.EntryNo, ref);
    leaf->MarkDirty();
}

// Tries the hinted entry first, then scans the two end leaves; PageNo is written only when the
// answer is true. If Counted is given, a hinted hit may also add Delta to the stored value and set
// *Counted, and then the caller must not add it again. *Counted is not written otherwise, so it
// has to be false before the call.
bool TCVXBTreePageIndex::FindPageWithRoom(std::int32_t SessionID, std::int32_t Delta, std::int32_t& PageNo,
                                          bool* Counted) {
    std::int32_t hinted = 0;
    if (TCVXBTreePageRef leaf = HintedLeaf(SessionID, hinted)) {
        if (CanAddToPage(hinted, Delta)) {
            PageNo = FRoomHint.PageNo;
            // (As AddToPage: the fill value is 16 bits wide.)
            if (Counted && Delta >= 0 && hinted + Delta <= 0xFFFF) {
                const std::int32_t v = hinted + Delta;
                const std::uint8_t ref[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
                leaf->UpdateReference(FRoomHint.EntryNo, ref);
                leaf->MarkDirty();
                *Counted = true;
            }
            return true;
        }
    }
    // Only the last leaf (from its end) and the first leaf (from its start)
    // are looked at, each read once.
    TCVXKeyPath path;
    // False therefore means that neither end leaf has a fitting page, not that the whole index has
    // none. In a tree of a single leaf both passes see the same entries.
    for (const bool fromEnd : {true, false}) {
        // An index without entries has no position at either end, so the search stops at once.
        if (!(fromEnd ? LastPosition(SessionID, path) : FirstPosition(SessionID, path))) return false;
        const TCVXKeyPathItem item = path.Leaf();
        TCVXBTreePageRef leaf = FTree.GetIndexPage(SessionID, item.PageNo);
        if (!leaf->IsLeaf() || leaf->ReferenceSize() != 2) InvalidPosition(20107);
        for (std::int32_t i = 0; i < item.EntryCount; ++i) {
            // From the end, EntryNo 4 visits 4, 3, 2, 1, 0; from the start the numbers rise from
            // the first entry.
            const std::int32_t e = fromEnd ? item.EntryNo - i : item.EntryNo + i;
            if (e < 0 || e >= leaf->EntryCount()) break;
            const std::uint8_t* ref = leaf->GetPReference(e);
            if (CanAddToPage(ref[0] | (ref[1] << 8), Delta)) {
                PageNo = static_cast<std::int32_t>(LoadLE32(leaf->GetPKey(e)));
                // Only the very last entry is remembered, because HintedLeaf accepts no other.
                if (fromEnd && i == 0 && !LPageManager.MultiUser())
                    FRoomHint = {true, SessionID, LPageManager.ChangeGeneration(), PageNo, item.PageNo, e};
                return true;
            }
        }
    }
    return false;
}

// Finds the entry of PageNo and hands back its leaf, so that callers change the value in place
// without a second descent. nullptr means the page has no entry. RootCode is the error code passed
// on for fetching the root.
TCVXBTreePageRef TCVXBTreePageIndex::FindPageEntry(std::int32_t SessionID, std::int32_t PageNo, std::int32_t RootCode,
                                                   std::int32_t& EntryNo) {
    TCVXBTreePageRef root = FTree.GetRoot(SessionID, FRootPageNo, RootCode);
    TCVXBTreePageRef leaf;
    TCVXKeyPath path;
    const TPageKey key(PageNo);
    if (!FTree.FindByCondition(*root, SessionID, true, key.Bytes, scEqual, path, &leaf)) return nullptr;
    // A root that is a leaf is the answer's page itself.
    if (!leaf) leaf = std::move(root);
    EntryNo = path.Count > 0 ? path.Leaf().EntryNo : -1;
    if (!leaf->IsLeaf() || leaf->ReferenceSize() != 2 || path.Leaf().PageNo != leaf->PageNo() || EntryNo < 0 ||
        EntryNo >= leaf->EntryCount())
        InvalidPosition(20107);
    return leaf;
}

// Adds Delta to the value of PageNo, or inserts an entry holding Delta when the page has none. The
// new value is written through the hinted leaf if the hint names this page, otherwise on the leaf
// the search finds.
void TCVXBTreePageIndex::AddToPage(std::int32_t SessionID, std::int32_t Delta, std::int32_t PageNo) {
    if (FRootPageNo == -1) throw ECVXException(20118, "Index error: invalid page number");
    std::int32_t hinted = 0;
    // This comparison alone does not prove the hint valid; HintedLeaf decides that.
    if (PageNo == FRoomHint.PageNo) {
        if (TCVXBTreePageRef leaf = HintedLeaf(SessionID, hinted)) {
            if (!CanAddToPage(hinted, Delta) || hinted + Delta > 0xFFFF)
                throw ECVXException(20106, "Cannot add data item to page. Page is full");
            const std::int32_t v = hinted + Delta;
            const std::uint8_t ref[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
            leaf->UpdateReference(FRoomHint.EntryNo, ref);
            leaf->MarkDirty();
            return;
        }
    }
    std::int32_t e = -1;
    TCVXBTreePageRef leaf = FindPageEntry(SessionID, PageNo, 20117, e);
    if (!leaf) {
        // A new entry starts at Delta itself, so Delta has to fit the 16 bits on its own.
        if (Delta < 0 || Delta > 0xFFFF) throw ECVXException(20106, "Cannot add data item to page. Page is full");
        const TPageKey key(PageNo);
        const std::uint8_t ref[2] = {static_cast<std::uint8_t>(Delta), static_cast<std::uint8_t>(Delta >> 8)};
        TCVXBTreePageRef root = FTree.GetRoot(SessionID, FRootPageNo, 20118);
        TCVXKeyPath insertPath;
        FTree.InsertLeafEntry(*root, SessionID, key.Bytes, ref, insertPath);
        return;
    }
    // The value is read and changed on the leaf the search ended on.
    const std::uint8_t* stored = leaf->GetPReference(e);
    // With 65000 stored and a Delta of 600, the sum 65600 exceeds 65535 and raises 20106 whatever
    // CanAddToPage answers. Without that test the two bytes written would hold 64.
    const std::int32_t v = stored[0] | (stored[1] << 8);
    // The fill value is 16 bits wide: a sum past it is as full as a full page.
    if (!CanAddToPage(v, Delta) || v + Delta > 0xFFFF)
        throw ECVXException(20106, "Cannot add data item to page. Page is full");
    const std::uint8_t ref[2] = {static_cast<std::uint8_t>(v + Delta), static_cast<std::uint8_t>((v + Delta) >> 8)};
    leaf->UpdateReference(e, ref);
    leaf->MarkDirty();
}

// A NewValue of zero or more replaces the stored value and Delta is ignored; a negative one means
// subtract Delta, stopping at zero. A result of zero deletes the entry. With 5 stored and NewValue
// -1, a Delta of 2 leaves 3, while a Delta of 5 or more removes the page from the index.
void TCVXBTreePageIndex::RemoveFromPage(std::int32_t SessionID, std::int32_t Delta, std::int32_t NewValue,
                                        std::int32_t PageNo) {
    if (FRootPageNo == -1) InvalidPageNumber(20110);
    std::int32_t e = -1;
    TCVXBTreePageRef leaf = FindPageEntry(SessionID, PageNo, 20117, e);
    if (!leaf) InvalidPageNumber(20111);
    const std::uint8_t* ref = leaf->GetPReference(e);
    const std::int32_t stored = ref[0] | (ref[1] << 8);
    std::int32_t value = NewValue;
    if (NewValue < 0) {
        // Subtracting from an entry that already holds zero is an error; setting a NewValue on it
        // is allowed.
        if (stored == 0) throw ECVXException(20112, "Index error: page is empty");
        value = std::max(stored - Delta, 0);
    }
    if (value != 0) {
        // The entry stays where it is: a remembered room hint (which checks
        // its leaf and entry again before it is used) stays good.
        const std::uint8_t changed[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
        leaf->UpdateReference(e, changed);
        leaf->MarkDirty();
        return;
    }
    // Deleting may move entries or release the leaf, so the remembered place cannot be kept.
    ForgetHint();
    // The deletion makes its own descent, so the leaf is let go first. From here on ref must not
    // be read, as it points into that leaf; stored already holds the value.
    leaf.reset();
    const TPageKey key(PageNo);
    // The deletion is given the entry's present reference, not the new value.
    const std::uint8_t old[2] = {static_cast<std::uint8_t>(stored), static_cast<std::uint8_t>(stored >> 8)};
    TCVXBTreePageRef root = FTree.GetRoot(SessionID, FRootPageNo, 20110);
    TCVXKeyPath deletePath;
    if (!FTree.DeleteLeafEntry(*root, SessionID, key.Bytes, old, deletePath)) InvalidPageNumber(20111);
}

// --- record pages -----------------------------------------------------------

bool TCVXBTreeRecordPageIndex::GetFirstRecordPage(std::int32_t SessionID, std::int32_t& PageNo) {
    TCVXKeyPath path;
    if (!FirstPosition(SessionID, path)) return false;
    PageNo = PageNoAt(SessionID, path);
    return true;
}

bool TCVXBTreeRecordPageIndex::GetLastRecordPage(std::int32_t SessionID, std::int32_t& PageNo) {
    TCVXKeyPath path;
    if (!LastPosition(SessionID, path)) return false;
    PageNo = PageNoAt(SessionID, path);
    return true;
}

bool TCVXBTreeRecordPageIndex::GetNextRecordPage(std::int32_t SessionID, std::int32_t CurrentPageNo,
                                                 std::int32_t& NextPageNo) {
    TCVXKeyPath path;
    // A page that is not in the index raises 20104. False is kept for the last page, and
    // NextPageNo is then left alone. Next means the next higher page number, as that is the key
    // order.
    if (!FindPage(SessionID, CurrentPageNo, path)) InvalidPageNumber(20104);
    if (!NextPosition(SessionID, path)) return false;
    NextPageNo = PageNoAt(SessionID, path);
    return true;
}

bool TCVXBTreeRecordPageIndex::GetPriorRecordPage(std::int32_t SessionID, std::int32_t CurrentPageNo,
                                                  std::int32_t& PriorPageNo) {
    TCVXKeyPath path;
    if (!FindPage(SessionID, CurrentPageNo, path)) InvalidPageNumber(20105);
    if (!PriorPosition(SessionID, path)) return false;
    PriorPageNo = PageNoAt(SessionID, path);
    return true;
}

void TCVXBTreeRecordPageIndex::GetRecordByRecNo(std::int32_t SessionID, std::int64_t RecNo, std::int32_t& PageNo,
                                                std::int32_t& RecNoOnPage) {
    // One number is a batch of one, with the same range check and errors.
    GetRecordsByRecNos(SessionID, std::span<const std::int64_t>(&RecNo, 1), std::span<std::int32_t>(&PageNo, 1),
                       std::span<std::int32_t>(&RecNoOnPage, 1));
}

// RecNos count from zero, must ascend and may repeat; results go to the same index in both output
// spans. With pages holding 3, 0 and 4 records, the numbers 2, 3 and 5 give record 2 of the first
// page, then records 0 and 2 of the third. A number past the end raises 20113, though the results
// before it are already written.
void TCVXBTreeRecordPageIndex::GetRecordsByRecNos(std::int32_t SessionID, std::span<const std::int64_t> RecNos,
                                                  std::span<std::int32_t> PageNos,
                                                  std::span<std::int32_t> RecNosOnPage) {
    if (RecNos.empty()) return;
    // In ascending order the first number is the smallest, so testing it for a negative value
    // covers the rest.
    if (PageNos.size() < RecNos.size() || RecNosOnPage.size() < RecNos.size() || RecNos.front() < 0 ||
        !std::is_sorted(RecNos.begin(), RecNos.end()))
        throw ECVXException(20113, "Cannot set RecNo greater than RecordCount");
    std::size_t next = 0;
    // The counts are summed leaf by leaf, each leaf fetched once: the walk is
    // as long as the table has record pages, so it is kept to a read of the
    // counts in place (a join's plan positions a table this way many times).
    // It goes on from the page that answered one number to the next number's.
    TCVXKeyPath path;
    // Records on the pages already passed, that is, the number of the current page's first record.
    std::int64_t before = 0;
    if (FirstPosition(SessionID, path)) {
        for (;;) {
            TCVXKeyPathItem& item = path.Leaf();
            {
                TCVXBTreePageRef leaf = FTree.GetIndexPage(SessionID, item.PageNo);
                const std::int32_t count = leaf->EntryCount();
                if (!leaf->IsLeaf() || item.EntryNo < 0 || count != item.EntryCount) InvalidPosition(20107);
                for (std::int32_t e = item.EntryNo; e < count; ++e) {
                    const std::uint8_t* ref = leaf->GetPReference(e);
                    const std::int32_t v = ref[0] | (ref[1] << 8);
                    // A loop, since several numbers may fall on one page. The strict comparison
                    // lets a page with no records answer none.
                    while (before + v > RecNos[next]) {
                        PageNos[next] = static_cast<std::int32_t>(LoadLE32(leaf->GetPKey(e)));
                        RecNosOnPage[next] = static_cast<std::int32_t>(RecNos[next] - before);
                        if (++next == RecNos.size()) return;
                    }
                    before += v;
                }
            }
            // item refers into path: moving it to the leaf's last entry makes NextPosition go on
            // to the next leaf instead of repeating entries already summed.
            item.EntryNo = item.EntryCount - 1;
            if (!NextPosition(SessionID, path)) break;
        }
    }
    // Reached when the index is empty or a number is not below the total of all counts.
    throw ECVXException(20113, "Cannot set RecNo greater than RecordCount");
}

void TCVXBTreeRecordPageIndex::GetRecNoByRecord(std::int32_t SessionID, std::int32_t PageNo,
                                                std::int32_t RecNoOnPage, std::int64_t& RecNo) {
    TCVXKeyPath path;
    if (!FindPage(SessionID, PageNo, path)) InvalidPageNumber(20114);
    // Walks back to the first page, adding the counts of the pages before this one but not its
    // own, so the cost grows with their number. With counts 3, 0 and 4, record 2 of the third page
    // is number 5, the reverse of GetRecordsByRecNos. RecNoOnPage is added without a range check.
    std::int64_t before = 0;
    while (PriorPosition(SessionID, path)) before += ValueAt(SessionID, path);
    RecNo = before + RecNoOnPage;
}

void TCVXBTreeRecordPageIndex::Validate(std::int32_t SessionID, std::int64_t StoredRecordCount) {
    TCVXKeyPath path;
    // An index without entries sums to zero and so passes only with a StoredRecordCount of zero.
    std::int64_t sum = 0;
    if (FirstPosition(SessionID, path)) {
        do sum += ValueAt(SessionID, path);
        while (NextPosition(SessionID, path));
    }
    if (sum != StoredRecordCount)
        throw ECVXException(20292,
                            "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, "
                            "MostUpdated.RecordCount=%d",
                            {sum, StoredRecordCount});
}

// --- BLOB pages -----------------------------------------------------------

std::int32_t TCVXBTreeBlobPageIndex::GetBlobPageAllocatedSpace(std::int32_t SessionID, std::int32_t PageNo) {
    std::int32_t e = -1;
    const TCVXBTreePageRef leaf = FindPageEntry(SessionID, PageNo, 20117, e);
    // -1 tells a page without an entry from one whose stored value is zero; a stored value is read
    // unsigned and cannot be negative.
    if (!leaf) return -1;
    const std::uint8_t* ref = leaf->GetPReference(e);
    return ref[0] | (ref[1] << 8);
}

}  // namespace dbengine
