#include "dbengine/btree/CVXBTree.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "dbengine/pages/CVXLittleEndian.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"

namespace dbengine {

void RaiseInvalidIndexPage(std::int32_t PageNo) {
    throw ECVXException(20087, "Invalid index page. PageNo=%d", {PageNo});
}

// --- TCVXBTreePage -----------------------------------------------------------

TCVXBTreePage::TCVXBTreePage(TCVXPage* Page, TCVXBTreeKeyRef& KeyRef, TCVXPageManager& PageManager)
    : TCVXPageController(Page), LKeyRef(KeyRef), LPageManager(PageManager) {}

TCVXBTreePage::~TCVXBTreePage() { LPageManager.PutPage(LPage); }

namespace {
// Freed page objects of this thread, reused by the next ones (a walk holds a
// few at a time; more than the list keeps go back to the heap).
//
// The list must stay usable for as long as the thread runs code: when the
// process ends, the main thread's thread-local objects are destroyed before
// the static ones, and a static database list that frees a MEMORY table then
// frees B-tree page objects. So the list itself is trivially destructible
// (its storage lasts as long as the thread), and a separate thread-local
// drain, armed by the first object kept, frees what it holds at the thread's
// end and closes it: from then on every object goes straight to the heap.
struct TFreedPageObjects {
    static constexpr std::size_t Capacity = 64;
    void* Items[Capacity];
    std::size_t Count;
    enum : std::uint8_t { Unused, Open, Closed } State;
};
constinit thread_local TFreedPageObjects FreedPageObjects{};

class TFreedPageObjectsDrain {
public:
    ~TFreedPageObjectsDrain() {
        TFreedPageObjects& list = FreedPageObjects;
        list.State = TFreedPageObjects::Closed;
        while (list.Count > 0) ::operator delete(list.Items[--list.Count]);
    }
};

void* TakeFreedPageObject() {
    TFreedPageObjects& list = FreedPageObjects;
    return list.Count > 0 ? list.Items[--list.Count] : nullptr;
}

bool KeepFreedPageObject(void* P) {
    TFreedPageObjects& list = FreedPageObjects;
    if (list.State == TFreedPageObjects::Unused) {
        thread_local TFreedPageObjectsDrain drain;
        (void)drain;
        list.State = TFreedPageObjects::Open;
    }
    if (list.State == TFreedPageObjects::Closed || list.Count == TFreedPageObjects::Capacity) return false;
    list.Items[list.Count++] = P;
    return true;
}

// Under the address sanitizer every object comes from the heap, so a use
// after release is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool ReuseFreedPageObjects = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ReuseFreedPageObjects = false;
#else
constexpr bool ReuseFreedPageObjects = true;
#endif
#else
constexpr bool ReuseFreedPageObjects = true;
#endif
}  // namespace

void* TCVXBTreePage::operator new(std::size_t Size) {
    if (ReuseFreedPageObjects && Size == sizeof(TCVXBTreePage))
        if (void* p = TakeFreedPageObject()) return p;
    return ::operator new(Size);
}

void TCVXBTreePage::operator delete(void* P, std::size_t Size) noexcept {
    if (!P) return;
    if (ReuseFreedPageObjects && Size == sizeof(TCVXBTreePage) && KeepFreedPageObject(P)) return;
    ::operator delete(P);
}

std::int32_t TCVXBTreePage::I32(std::int32_t Off) const { return static_cast<std::int32_t>(LoadLE32(PageData() + Off)); }
void TCVXBTreePage::SetI32(std::int32_t Off, std::int32_t V) { StoreLE32(PageData() + Off, static_cast<std::uint32_t>(V)); }
void TCVXBTreePage::SetU16(std::int32_t Off, std::int32_t V) {
    PageData()[Off] = static_cast<std::uint8_t>(V);
    PageData()[Off + 1] = static_cast<std::uint8_t>(V >> 8);
}

std::int32_t TCVXBTreePage::ChildPageNo(std::int32_t Position) const {
    return static_cast<std::int32_t>(LoadLE32(GetPReference(Position)));
}

void TCVXBTreePage::UpdateKey(std::int32_t Position, const std::uint8_t* Key) {
    std::memmove(GetPKey(Position), Key, static_cast<std::size_t>(KeyPrefixSize()));
}

void TCVXBTreePage::UpdateReference(std::int32_t Position, const std::uint8_t* Reference) {
    std::memmove(GetPReference(Position), Reference, static_cast<std::size_t>(ReferenceSize()));
}

void TCVXBTreePage::Init() {
    std::memset(PageData(), 0, IndexPageHeaderSize);
    SetLeftPageNo(-1);
    SetRightPageNo(-1);
}

void TCVXBTreePage::InitAsRoot() {
    Init();
    SetIsRoot(true);
    SetIsLeaf(true);
    PageData()[10] = 1;  // HasKeys
    SetU16(12, LKeyRef.FShortKeySize);
}

namespace {
// The checks of Validate on a page's bytes; the entry layout they found.
inline TCVXPageEntries CheckedIndexEntries(const std::uint8_t* h, std::int32_t DataSize, std::int32_t PageNo,
                                           const TCVXBTreeKeyRef& KeyRef) {
    if (DataSize < IndexPageHeaderSize) RaiseInvalidIndexPage(PageNo);
    const std::int32_t keySize = h[12] | (h[13] << 8), count = h[14] | (h[15] << 8);
    const std::int32_t prefixSize = h[16] | (h[17] << 8);
    if (h[0] > 1 || h[1] > 1 || h[11] > 1 || keySize != KeyRef.FShortKeySize) RaiseInvalidIndexPage(PageNo);
    const bool leaf = h[1] != 0;
    const std::int64_t entrySize = std::int64_t(keySize) + (leaf ? KeyRef.FReferenceSize : 4) + (h[11] ? 6 : 0);
    const std::int64_t offset = IndexPageHeaderSize + prefixSize;
    const std::int64_t end = offset + std::int64_t(count) * entrySize;
    // A page must hold two entries: a split halves an overflowed page.
    if (entrySize <= 0 || end > DataSize || offset + 2 * entrySize > DataSize) RaiseInvalidIndexPage(PageNo);
    if (!leaf && count == 0) RaiseInvalidIndexPage(PageNo);
    return {h + offset, count, static_cast<std::int32_t>(entrySize), keySize};
}
}  // namespace

void TCVXBTreePage::Validate() const {
    // Every page fetch runs this: the header is decoded once, here, rather
    // than through the accessors.
    (void)CheckedIndexEntries(PageData(), PageDataSize(), PageNo(), LKeyRef);
}

TCVXIndexPageView TCVXIndexPageView::Of(TCVXPage& Page, const TCVXBTreeKeyRef& KeyRef) {
    const std::uint8_t* h = Page.PageData();
    TCVXIndexPageView v;
    v.Page = &Page;
    v.PageNo = Page.PageNo();
    v.Entries = CheckedIndexEntries(h, Page.PageDataSize(), v.PageNo, KeyRef);
    v.IsRoot = h[0] != 0;
    v.IsLeaf = h[1] != 0;
    v.RightPageNo = static_cast<std::int32_t>(LoadLE32(h + 6));
    return v;
}

void TCVXBTreePage::CopyFrom(const TCVXBTreePage& Source, std::int32_t StartNo, std::int32_t Count) {
    std::memmove(PageData(), Source.PageData(), static_cast<std::size_t>(Source.EntriesOffset()));
    SetEntryCount(0);
    AppendFrom(Source, StartNo, Count);
}

void TCVXBTreePage::AppendFrom(const TCVXBTreePage& Source, std::int32_t StartNo, std::int32_t Count) {
    if (Count <= 0) return;
    std::memmove(GetPKey(EntryCount()), Source.GetPKey(StartNo), static_cast<std::size_t>(Count * EntrySize()));
    SetEntryCount(EntryCount() + Count);
}

void TCVXBTreePage::InsertFrom(const TCVXBTreePage& Source, std::int32_t StartNo, std::int32_t Count) {
    if (Count <= 0) return;
    MoveOverlapped(GetPKey(0), GetPKey(Count), std::int64_t(EntryCount()) * EntrySize());
    std::memmove(GetPKey(0), Source.GetPKey(StartNo), static_cast<std::size_t>(Count * EntrySize()));
    SetEntryCount(EntryCount() + Count);
}

// --- page access -----------------------------------------------------------

TCVXBTreePageRef TCVXBTree::AddIndexPage(std::int32_t SessionID) {
    TCVXPage* page = FPageManager.AddPage(SessionID, IndexPageType);
    auto ref = std::make_unique<TCVXBTreePage>(page, FKeyRef, FPageManager);
    ref->Init();
    return ref;
}

TCVXBTreePageRef TCVXBTree::GetIndexPage(std::int32_t SessionID, std::int32_t PageNo, int ExpectRoot) {
    if (PageNo < 0) RaiseInvalidIndexPage(PageNo);
    TCVXPage* page = FPageManager.GetPage(SessionID, PageNo, IndexPageType, true);
    auto ref = std::make_unique<TCVXBTreePage>(page, FKeyRef, FPageManager);
    ref->Validate();
    if (ExpectRoot >= 0 && ref->IsRoot() != (ExpectRoot == 1)) RaiseInvalidIndexPage(PageNo);
    return ref;
}

TCVXIndexPageView TCVXBTree::ReadIndexPage(std::int32_t SessionID, std::int32_t PageNo, TCVXIndexPageHold& Hold,
                                           int ExpectRoot) {
    if (PageNo < 0) RaiseInvalidIndexPage(PageNo);
    Hold.Reset(FPageManager.GetPage(SessionID, PageNo, IndexPageType, true));
    const TCVXIndexPageView view = TCVXIndexPageView::Of(*Hold.Get(), FKeyRef);
    if (ExpectRoot >= 0 && view.IsRoot != (ExpectRoot == 1)) RaiseInvalidIndexPage(PageNo);
    return view;
}

std::int32_t TCVXBTree::CreateRoot(std::int32_t SessionID) {
    TCVXBTreePageRef root = AddIndexPage(SessionID);
    root->InitAsRoot();
    root->MarkDirty();
    return root->PageNo();
}

TCVXBTreePageRef TCVXBTree::GetRoot(std::int32_t SessionID, std::int32_t RootPageNo, std::int32_t NoTreeCode) {
    if (RootPageNo == -1) throw ECVXException(NoTreeCode, "Invalid page number");
    return GetIndexPage(SessionID, RootPageNo, 1);
}

TCVXBTreePageRef TCVXBTree::GetChild(TCVXBTreePage& P, std::int32_t SessionID, std::int32_t Position) {
    if (Position < 0 || Position >= P.EntryCount()) RaiseInvalidIndexPage(P.PageNo());
    const std::int32_t child = P.ChildPageNo(Position);
    if (child == P.PageNo()) RaiseInvalidIndexPage(P.PageNo());
    return GetIndexPage(SessionID, child, 0);
}

TCVXBTreePageRef TCVXBTree::GetParent(std::int32_t SessionID, TCVXKeyPath& KeyPath) {
    KeyPath.DecLevel();
    if (KeyPath.ItemNo < 0 || KeyPath.ItemNo >= KeyPath.Count) RaiseInvalidIndexPage(-1);
    return GetIndexPage(SessionID, KeyPath.CurrentPageNo());
}

// --- searching in a page -----------------------------------------------------------

namespace {
// A record key holds a column's memory value (host order); a page key is
// stored little-endian.
inline std::int32_t MemoryI32(const std::uint8_t* P) {
    std::int32_t v;
    std::memcpy(&v, P, 4);
    return v;
}
inline std::int32_t StoredI32(const std::uint8_t* P) {
    if constexpr (std::endian::native == std::endian::little) return MemoryI32(P);
    return static_cast<std::int32_t>(LoadLE32(P));
}
}  // namespace

int TCVXSearchKey::CompareOther(const std::uint8_t* EntryKey, const std::uint8_t* EntryReference) const {
    switch (FKind) {
        case TCVXBTreeKeyRef::skBareInt32: {
            const std::int32_t v = StoredI32(EntryKey);
            return FValue < v ? -1 : (FValue > v ? 1 : 0);
        }
        case TCVXBTreeKeyRef::skInt32:
        case TCVXBTreeKeyRef::skInt32Descending: {
            const bool null = EntryKey[0] != 0;
            int r;
            if (FNull || null) {
                r = FNull == null ? 0 : (FNull ? -1 : 1);
            } else {
                const std::int32_t v = MemoryI32(EntryKey + 1);
                r = FValue < v ? -1 : (FValue > v ? 1 : 0);
            }
            return FKind == TCVXBTreeKeyRef::skInt32 ? r : -r;
        }
        default:
            return FKeyRef.CompareShortKeys(FKey, EntryKey, FMayUseFullKeys, FSessionID, nullptr, EntryReference);
    }
}

namespace {
// The search of FindKeyPosition over a page's entries. ReferenceOrder(mid)
// orders an entry whose key equals the search key by the searched
// reference (only with ByReference).
template <class F>
std::int32_t SearchEntries(const TCVXPageEntries& E, const TCVXSearchKey& K, int Mode, int& Result,
                           std::int32_t Low, bool ByReference, F&& ReferenceOrder) {
    const std::int32_t n = E.Count;
    if (n == 0) {
        Result = 5;
        return 0;
    }
    std::int32_t lo = Low, hi = n - 1, mid = lo;
    int c = 1;
    const std::uint8_t* const entries = E.Entries;
    const std::int32_t entrySize = E.EntrySize, keySize = E.KeySize;
    const TCVXBTreeKeyRef::TSearchKind kind = K.Kind();
    const bool keyNull = K.Null();
    const std::int32_t keyValue = K.Value();
    auto compare = [&](const std::uint8_t* Entry) { return K.Compare(Entry, Entry + keySize); };
    // Integer keys of a wide page are looked for where their value says they
    // should stand between the first and the last entry (both usually read
    // already), then in ever larger steps from there: a few reads near one
    // place of the page rather than a search across all of it. Only the
    // bounds narrow, each by one comparison, so the search below ends on
    // the same entry (first or last of equal keys, or the insertion point).
    if ((Mode == 0 || Mode == 1) && !ByReference && hi - lo > 32 &&
        (kind == TCVXBTreeKeyRef::skBareInt32 || (kind == TCVXBTreeKeyRef::skInt32 && !keyNull))) {
        const std::uint8_t* const first = entries + std::ptrdiff_t(lo) * entrySize;
        const std::uint8_t* const last = entries + std::ptrdiff_t(hi) * entrySize;
        const bool bare = kind == TCVXBTreeKeyRef::skBareInt32;
        if (bare || (first[0] == 0 && last[0] == 0)) {
            const std::int64_t low = bare ? StoredI32(first) : MemoryI32(first + 1);
            const std::int64_t high = bare ? StoredI32(last) : MemoryI32(last + 1);
            if (low < keyValue && keyValue < high) {
                std::int32_t at = lo + static_cast<std::int32_t>((keyValue - low) * (hi - lo) / (high - low));
                at = std::clamp(at, lo + 1, hi - 1);
                c = compare(entries + std::ptrdiff_t(at) * entrySize);
                if (c == 0) {
                    lo = hi = at;
                } else if (c > 0) {
                    lo = at + 1;
                    for (std::int32_t step = 4; lo <= hi; step *= 2) {
                        const std::int32_t q = std::min(lo - 1 + step, hi);
                        c = compare(entries + std::ptrdiff_t(q) * entrySize);
                        if (c > 0) {
                            lo = q + 1;
                        } else {
                            if (c < 0) hi = q - 1; else lo = hi = q;
                            break;
                        }
                    }
                } else {
                    hi = at - 1;
                    for (std::int32_t step = 4; lo <= hi; step *= 2) {
                        const std::int32_t q = std::max(hi + 1 - step, lo);
                        c = compare(entries + std::ptrdiff_t(q) * entrySize);
                        if (c < 0) {
                            hi = q - 1;
                        } else {
                            if (c > 0) lo = q + 1; else lo = hi = q;
                            break;
                        }
                    }
                }
            }
        }
    }
    while (lo <= hi) {
        mid = (lo + hi) / 2;
        c = compare(entries + std::ptrdiff_t(mid) * entrySize);
        if (c == 0 && ByReference) c = ReferenceOrder(mid);
        if (c < 0)
            hi = mid - 1;
        else if (c > 0)
            lo = mid + 1;
        else
            break;
    }
    if (c != 0) {
        Result = 2;
        return lo;
    }
    Result = 1;
    // To the first (last) of the equal keys, with the same comparison.
    if (Mode == 0) {
        while (mid - 1 >= Low && compare(entries + std::ptrdiff_t(mid - 1) * entrySize) == 0) --mid;
    } else if (Mode == 1) {
        while (mid + 1 <= n - 1 && compare(entries + std::ptrdiff_t(mid + 1) * entrySize) == 0) ++mid;
    }
    return mid;
}
}  // namespace

std::int32_t TCVXBTree::FindKeyPosition(TCVXBTreePage& P, bool MayUseFullKeys, std::int32_t SessionID, int Mode,
                                        int& Result, std::int32_t Low, const std::uint8_t* Reference,
                                        const std::uint8_t* Key) {
    if (P.EntryCount() == 0) {
        Result = 5;
        return 0;
    }
    // The entry layout is read once for the whole search.
    const TCVXSearchKey key(FKeyRef, Key, SessionID, MayUseFullKeys);
    const TCVXPageEntries entries = TCVXPageEntries::Of(P);
    // On a leaf the references stand in the entries: a run of equal keys (an
    // index of few values) is searched by record id without a call per step.
    if (Reference && P.IsLeaf() && FKeyRef.FReferenceSize == 6) {
        const std::int32_t page = static_cast<std::int32_t>(LoadLE32(Reference));
        const int item = Reference[4] | (Reference[5] << 8);
        return SearchEntries(entries, key, Mode, Result, Low, true, [&](std::int32_t Mid) {
            const std::uint8_t* r = entries.Reference(Mid);
            const std::int32_t p = static_cast<std::int32_t>(LoadLE32(r));
            if (page != p) return page < p ? -1 : 1;
            const int i = r[4] | (r[5] << 8);
            return item < i ? -1 : (item > i ? 1 : 0);
        });
    }
    return SearchEntries(entries, key, Mode, Result, Low, Reference != nullptr,
                         [&](std::int32_t Mid) {
                             return CompareReferenceAt(P, Mid, Reference, Key, SessionID, MayUseFullKeys);
                         });
}

int TCVXBTree::CompareReferenceAt(TCVXBTreePage& P, std::int32_t Position, const std::uint8_t* Reference,
                                  const std::uint8_t* Key, std::int32_t SessionID, bool) {
    const std::int32_t refSize = FKeyRef.FReferenceSize;
    if (P.IsLeaf()) return TCVXBTreeKeyRef::CompareReferences(Reference, P.GetPReference(Position), refSize);
    TCVXBTreePageRef child = GetChild(P, SessionID, Position);
    TCVXKeyBuffer key = FKeyRef.AllocShortKeyBuffer();
    std::vector<std::uint8_t> ref(static_cast<std::size_t>(refSize));
    if (!GetEdgeEntry(*child, SessionID, false, key.data(), ref.data())) return 1;
    int c = FKeyRef.CompareShortKeys(Key, key.data(), true, SessionID, Reference, ref.data());
    if (c == 0) c = TCVXBTreeKeyRef::CompareReferences(Reference, ref.data(), refSize);
    return c;
}

int TCVXBTree::CompareWithEdge(TCVXBTreePage& Leaf, bool Last, const std::uint8_t* Key,
                               const std::uint8_t* Reference, std::int32_t SessionID) {
    return CompareWithEntryOf(Leaf, Last ? Leaf.EntryCount() - 1 : 0, Key, Reference, Reference, SessionID);
}

int TCVXBTree::CompareWithEntry(TCVXBTreePage& Leaf, std::int32_t Position, const std::uint8_t* Key,
                                const std::uint8_t* Reference, std::int32_t SessionID) {
    return CompareWithEntryOf(Leaf, Position, Key, nullptr, Reference, SessionID);
}

int TCVXBTree::CompareWithEntryOf(TCVXBTreePage& Leaf, std::int32_t Position, const std::uint8_t* Key,
                                  const std::uint8_t* KeyRecord, const std::uint8_t* Reference,
                                  std::int32_t SessionID) {
    const std::uint8_t* const entryKey = Leaf.GetPKey(Position);
    const std::uint8_t* const entryReference = Leaf.GetPReference(Position);
    // An integer key is never cut, so neither record is read: the typed
    // order of the page search serves (a call per part saved at each of the
    // two ends every keyed change tests).
    int c = FKeyRef.SearchKind() != TCVXBTreeKeyRef::skGeneral
                ? TCVXSearchKey(FKeyRef, Key, SessionID, true).Compare(entryKey, entryReference)
                : FKeyRef.CompareShortKeys(Key, entryKey, true, SessionID, KeyRecord, entryReference);
    if (c == 0) c = TCVXBTreeKeyRef::CompareReferences(Reference, entryReference, FKeyRef.FReferenceSize);
    return c;
}

namespace {
// A six-byte record id as a number in the order CompareReferences gives.
std::int64_t RecordIdNumber(const std::uint8_t* R) {
    return (std::int64_t(static_cast<std::int32_t>(LoadLE32(R))) << 16) | (R[4] | (R[5] << 8));
}
}  // namespace

void TCVXBTree::NoteIdSpan(TCVXBTreePage& Leaf) {
    const std::int32_t n = Leaf.EntryCount();
    const std::int64_t a = RecordIdNumber(Leaf.GetPReference(0)), b = RecordIdNumber(Leaf.GetPReference(n - 1));
    FIdLow = std::min({FIdLow, a, b});
    FIdHigh = std::max({FIdHigh, a, b});
    if (FIdLeavesNoted < IdLeavesToGuess) ++FIdLeavesNoted;
}

std::int32_t TCVXBTree::GuessFromIdSpan(const std::uint8_t* Reference, std::int32_t Low, std::int32_t High) const {
    if (FIdLeavesNoted < IdLeavesToGuess || FIdHigh <= FIdLow) return -1;
    const std::int64_t span = FIdHigh - FIdLow + 1;
    const std::int64_t at = std::clamp<std::int64_t>(RecordIdNumber(Reference) - FIdLow, 0, span - 1);
    // Child Low holds the run's first entries at most (the next child's
    // separator is the run's key), so the run is taken to fill the children
    // after it evenly. (The product stays inside 64 bits: an id takes 48.)
    return std::min(High, Low + 1 + static_cast<std::int32_t>(at * (High - Low) / span));
}

std::int32_t TCVXBTree::GuessAmongEqualKeys(TCVXBTreePage& Leaf, std::int32_t Position, int Side,
                                            const std::uint8_t* Key, const std::uint8_t* Reference,
                                            std::int32_t SessionID) {
    const std::int32_t n = Leaf.EntryCount();
    // Only a leaf wholly of Key's entries measures how its run spreads.
    const TCVXSearchKey key(FKeyRef, Key, SessionID, false);
    if (key.Compare(Leaf.GetPKey(0), nullptr) != 0 || key.Compare(Leaf.GetPKey(n - 1), nullptr) != 0) return -1;
    const std::int64_t first = RecordIdNumber(Leaf.GetPReference(0));
    const std::int64_t last = RecordIdNumber(Leaf.GetPReference(n - 1));
    const std::int64_t target = RecordIdNumber(Reference);
    if (last <= first) return -1;
    // Leaves of about this one's span of ids between it and the entry.
    const std::int64_t between = std::min<std::int64_t>((Side < 0 ? first - target : target - last) / (last - first),
                                                        std::int64_t(1) << 20);
    return static_cast<std::int32_t>(std::max<std::int64_t>(Side < 0 ? Position - 1 - between : Position + 1 + between, 0));
}

// The child an insert or delete of the leaf entry (Key, Reference) takes: the
// last child whose first entry lies at or below the entry, the one the
// search of FindKeyPosition with a reference picks. Branch entries hold
// keys only, so where separators equal Key only the children can tell, and
// a long run of equal keys would cost a leaf read at every halving and then
// the chosen leaf. Here a leaf child, once read, is compared at both ends:
// when the entry lies between them the search ends on that leaf, which goes
// back in Child so the caller does not fetch it again.
std::int32_t TCVXBTree::ChildForChange(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key,
                                       const std::uint8_t* Reference, TCVXBTreePageRef& Child) {
    // Children before the first separator equal to Key lie below it by
    // their separators (child 0 has none): the last of them is the answer
    // unless a child with a separator equal to Key starts at or below the
    // entry. Those are few, so they are counted one by one.
    int result = 0;
    const std::int32_t n = P.EntryCount();
    const std::int32_t first = FindKeyPosition(P, false, SessionID, 0, result, 1, nullptr, Key);
    const std::int32_t low = std::max(first - 1, 0);
    if (result != 1) return low;
    std::int32_t high = first;
    while (high + 1 < n &&
           FKeyRef.CompareShortKeys(Key, P.GetPKey(high + 1), false, SessionID, nullptr, P.GetPReference(high + 1)) == 0)
        ++high;
    std::int32_t best = low, lo = first, hi = high;
    TCVXBTreePageRef bestPage;
    // Equal keys stand in record id order, and record ids tend to spread
    // evenly over a run: a leaf that misses tells by its ends' ids about how
    // many leaves lie between it and the entry, a guess the next probe
    // takes. A guess from a leaf that misses is followed by a halving step,
    // so a run whose ids bunch costs at most twice the halving steps (and
    // the first probe, where it is a guess too).
    const bool mayGuess = FKeyRef.FReferenceSize == 6 && FKeyRef.NoCutValues();
    // The first probe: a run's ids tend to spread like the table's, so the
    // entry's place among the ids this tree has met tells about where it
    // lies among the run's children. Each such guess is scored against the
    // answer, taken or not: where ids do not spread evenly it keeps missing,
    // and the search starts at the middle as before.
    const std::int32_t spread = mayGuess && hi > lo ? GuessFromIdSpan(Reference, low, high) : -1;
    const auto answer = [&](std::int32_t Result) {
        if (spread >= 0) FIdGuessCredit = std::clamp(FIdGuessCredit + (spread == Result ? 2 : -1), -4, 4);
        return Result;
    };
    std::int32_t guess = FIdGuessCredit >= 0 ? spread : -1;
    bool spanGuess = false;
    while (lo <= hi) {
        const bool guessed = guess >= 0;
        const bool fromLeafSpan = spanGuess;
        const std::int32_t mid = guessed ? std::clamp(guess, lo, hi) : lo + (hi - lo) / 2;
        guess = -1;
        spanGuess = false;
        TCVXBTreePageRef child = GetChild(P, SessionID, mid);
        ++ChangeProbes;
        int c;
        if (child->IsLeaf()) {
            // An empty leaf has no first entry: the entry counts as above it.
            const std::int32_t count = child->EntryCount();
            if (mayGuess && count > 0) NoteIdSpan(*child);
            c = count == 0 ? 1 : CompareWithEdge(*child, false, Key, Reference, SessionID);
            if (c >= 0 && count > 0 && CompareWithEdge(*child, true, Key, Reference, SessionID) <= 0) {
                Child = std::move(child);
                return answer(mid);
            }
            if (mayGuess && !fromLeafSpan && count > 1) {
                guess = GuessAmongEqualKeys(*child, mid, c, Key, Reference, SessionID);
                spanGuess = guess >= 0;
            }
        } else {
            TCVXKeyBuffer key = FKeyRef.AllocShortKeyBuffer();
            TCVXKeyBuffer ref(static_cast<std::size_t>(FKeyRef.FReferenceSize));
            if (!GetEdgeEntry(*child, SessionID, false, key.data(), ref.data())) {
                c = 1;
            } else {
                c = FKeyRef.CompareShortKeys(Key, key.data(), true, SessionID, Reference, ref.data());
                if (c == 0) c = TCVXBTreeKeyRef::CompareReferences(Reference, ref.data(), FKeyRef.FReferenceSize);
            }
        }
        if (c < 0) {
            hi = mid - 1;
        } else {
            best = mid;
            bestPage = std::move(child);
            lo = mid + 1;
        }
    }
    Child = std::move(bestPage);
    return answer(best);
}

bool TCVXBTree::FindEntryExact(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key,
                               std::int32_t& Position, const std::uint8_t* Reference) {
    const std::int32_t n = P.EntryCount();
    const std::int32_t refSize = FKeyRef.FReferenceSize;
    if (!Key) {
        for (std::int32_t i = 0; i < n; ++i)
            if (TCVXBTreeKeyRef::CompareReferences(P.GetPReference(i), Reference, refSize) == 0) {
                Position = i;
                return true;
            }
        return false;
    }
    int result = 0;
    // Equal keys stand in record id order and the halving search compares
    // record ids among equal keys, so it ends on the entry itself or finds
    // none. No walk from the first of the equal keys: that would cost two
    // comparisons for each entry of the run before this one (in an index of
    // few distinct values, most of a leaf for every delete, and for a cut
    // key a record read for each).
    const std::int32_t p = FindKeyPosition(P, true, SessionID, 2, result, 0, Reference, Key);
    if (result != 1) return false;
    Position = p;
    return true;
}

// --- changing a page -----------------------------------------------------------

void TCVXBTree::InsertEntryAt(TCVXBTreePage& P, const std::uint8_t* Key, const std::uint8_t* Reference,
                              std::int32_t Position) {
    if (!P.HasRoom()) P.EnlargePageBuffer(std::int64_t(P.PageSize()) + P.EntrySize());
    const std::int32_t n = P.EntryCount();
    MoveOverlapped(P.GetPKey(Position), P.GetPKey(Position + 1), std::int64_t(n - Position) * P.EntrySize());
    std::memset(P.GetPKey(Position), 0, static_cast<std::size_t>(P.EntrySize()));
    if (Key) P.UpdateKey(Position, Key);
    P.UpdateReference(Position, Reference);
    P.SetEntryCount(n + 1);
}

void TCVXBTree::DeleteEntryAt(TCVXBTreePage& P, std::int32_t Position) {
    const std::int32_t n = P.EntryCount();
    if (n <= 0) throw ECVXException(20025, "Index error: page is empty");
    MoveOverlapped(P.GetPKey(Position + 1), P.GetPKey(Position), std::int64_t(n - Position - 1) * P.EntrySize());
    P.SetEntryCount(n - 1);
}

// --- insert -----------------------------------------------------------

void TCVXBTree::InsertLeafEntry(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key,
                                const std::uint8_t* Reference, TCVXKeyPath& KeyPath) {
    int result = 0;
    if (P.IsLeaf()) {
        const std::int32_t pos = FindKeyPosition(P, true, SessionID, 2, result, 0, Reference, Key);
        InsertEntryAt(P, Key, Reference, pos);
        P.MarkDirty();
        if (P.Overflowed() && FPackAppends && !P.IsRoot() && P.RightPageNo() == -1 && pos == P.EntryCount() - 1)
            SplitPage(P, SessionID, KeyPath, P.EntryCount() - 1);
        else if (P.Overflowed())
            Split(P, SessionID, KeyPath);
        else
            KeyPath.AddItem(P.PageNo(), pos, P.EntryCount());
        return;
    }
    TCVXBTreePageRef child;
    const std::int32_t p = ChildForChange(P, SessionID, Key, Reference, child);
    KeyPath.AddItem(P.PageNo(), p, P.EntryCount());
    if (!child) child = GetChild(P, SessionID, p);
    InsertLeafEntry(*child, SessionID, Key, Reference, KeyPath);
}

void TCVXBTree::InsertNodeEntry(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key,
                                std::int32_t ChildPageNo, TCVXKeyPath& KeyPath) {
    if (P.IsLeaf()) throw ECVXException(20020, "Internal index error");
    const std::int32_t pos =
        P.EntryCount() > 1 ? KeyPath.Item(KeyPath.ItemNo).EntryNo + 1 : P.EntryCount();
    if (pos < 0 || pos > P.EntryCount()) RaiseInvalidIndexPage(P.PageNo());
    std::uint8_t ref[4];
    StoreLE32(ref, static_cast<std::uint32_t>(ChildPageNo));
    InsertEntryAt(P, Key, ref, pos);
    P.MarkDirty();
    if (P.Overflowed()) Split(P, SessionID, KeyPath);
}

void TCVXBTree::Split(TCVXBTreePage& P, std::int32_t SessionID, TCVXKeyPath& KeyPath) {
    if (P.IsRoot())
        SplitRoot(P, SessionID, KeyPath);
    else
        SplitPage(P, SessionID, KeyPath);
}

void TCVXBTree::SplitRoot(TCVXBTreePage& P, std::int32_t SessionID, TCVXKeyPath& KeyPath) {
    TCVXBTreePageRef a = AddIndexPage(SessionID);
    TCVXBTreePageRef b = AddIndexPage(SessionID);
    const std::int32_t n = P.EntryCount(), h = n / 2;
    a->CopyFrom(P, 0, h);
    b->CopyFrom(P, h, n - h);
    a->SetIsRoot(false);
    b->SetIsRoot(false);
    a->SetRightPageNo(b->PageNo());
    b->SetLeftPageNo(a->PageNo());
    a->MarkDirty();
    b->MarkDirty();
    TCVXKeyBuffer key(b->GetPKey(0), b->GetPKey(0) + b->KeyPrefixSize());
    P.SetIsLeaf(false);
    P.SetEntryCount(0);
    InsertNodeEntry(P, SessionID, nullptr, a->PageNo(), KeyPath);
    InsertNodeEntry(P, SessionID, key.data(), b->PageNo(), KeyPath);
    P.MarkDirty();
}

void TCVXBTree::SplitPage(TCVXBTreePage& P, std::int32_t SessionID, TCVXKeyPath& KeyPath, std::int32_t Keep) {
    TCVXBTreePageRef n = AddIndexPage(SessionID);
    const std::int32_t count = P.EntryCount(), h = Keep > 0 && Keep < count ? Keep : count / 2;
    n->CopyFrom(P, h, count - h);
    n->SetRightPageNo(P.RightPageNo());
    n->SetLeftPageNo(P.PageNo());
    n->MarkDirty();
    if (n->RightPageNo() != -1) {
        TCVXBTreePageRef right = GetIndexPage(SessionID, n->RightPageNo(), 0);
        right->SetLeftPageNo(n->PageNo());
        right->MarkDirty();
    }
    P.SetRightPageNo(n->PageNo());
    P.SetEntryCount(h);
    P.MarkDirty();
    TCVXKeyBuffer key(n->GetPKey(0), n->GetPKey(0) + n->KeyPrefixSize());
    const std::int32_t newPageNo = n->PageNo();
    n.reset();
    {
        TCVXBTreePageRef parent = GetParent(SessionID, KeyPath);
        InsertNodeEntry(*parent, SessionID, key.data(), newPageNo, KeyPath);
    }
    KeyPath.IncLevel();
}

// --- delete -----------------------------------------------------------

bool TCVXBTree::DeleteLeafEntry(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key,
                                const std::uint8_t* Reference, TCVXKeyPath& KeyPath) {
    if (P.IsLeaf()) {
        std::int32_t pos = 0;
        if (!FindEntryExact(P, SessionID, Key, pos, Reference)) return false;
        DeleteEntryAt(P, pos);
        P.MarkDirty();
        if (P.Underfilled()) TryMerge(P, SessionID, KeyPath);
        return true;
    }
    TCVXBTreePageRef child;
    const std::int32_t p = ChildForChange(P, SessionID, Key, Reference, child);
    KeyPath.AddItem(P.PageNo(), p, P.EntryCount());
    if (!child) child = GetChild(P, SessionID, p);
    return DeleteLeafEntry(*child, SessionID, Key, Reference, KeyPath);
}

TCVXBTreePageRef TCVXBTree::LeafForEntry(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key,
                                          const std::uint8_t* Reference, TCVXKeyPath& KeyPath) {
    TCVXBTreePageRef page;
    TCVXBTreePage* at = &P;
    while (!at->IsLeaf()) {
        TCVXBTreePageRef child;
        const std::int32_t p = ChildForChange(*at, SessionID, Key, Reference, child);
        // (AddItem refuses a path deeper than a sound tree can be.)
        KeyPath.AddItem(at->PageNo(), p, at->EntryCount());
        if (!child) child = GetChild(*at, SessionID, p);
        page = std::move(child);
        at = page.get();
    }
    if (!page) page = GetIndexPage(SessionID, P.PageNo());
    return page;
}

bool TCVXBTree::EntryBelongsOn(TCVXBTreePage& Leaf, std::int32_t SessionID, const std::uint8_t* Key,
                               const std::uint8_t* Reference) {
    if (!Leaf.IsLeaf() || Leaf.EntryCount() == 0) return false;
    if (Leaf.LeftPageNo() != -1 && CompareWithEdge(Leaf, false, Key, Reference, SessionID) < 0) return false;
    if (Leaf.RightPageNo() != -1 && CompareWithEdge(Leaf, true, Key, Reference, SessionID) > 0) return false;
    return true;
}

bool TCVXBTree::InsertOnLeaf(TCVXBTreePage& Leaf, std::int32_t SessionID, const std::uint8_t* Key,
                             const std::uint8_t* Reference) {
    if (!Leaf.IsLeaf() || !Leaf.HasRoom()) return false;
    int result = 0;
    const std::int32_t pos = FindKeyPosition(Leaf, true, SessionID, 2, result, 0, Reference, Key);
    InsertEntryAt(Leaf, Key, Reference, pos);
    Leaf.MarkDirty();
    return true;
}

bool TCVXBTree::InsertIfBelongsOn(TCVXBTreePage& Leaf, std::int32_t SessionID, const std::uint8_t* Key,
                                  const std::uint8_t* Reference, int* Side) {
    if (Side) *Side = 0;
    const std::int32_t n = Leaf.EntryCount();
    if (!Leaf.IsLeaf() || n == 0 || !Leaf.HasRoom()) return false;
    int result = 0;
    const std::int32_t pos = FindKeyPosition(Leaf, true, SessionID, 2, result, 0, Reference, Key);
    if (result == 1) return false;
    // Before the first entry or past the last the entry belongs on a
    // neighbour, unless there is none on that side.
    if (pos == 0 && Leaf.LeftPageNo() != -1) {
        if (Side) *Side = -1;
        return false;
    }
    if (pos == n && Leaf.RightPageNo() != -1) {
        if (Side) *Side = 1;
        return false;
    }
    InsertEntryAt(Leaf, Key, Reference, pos);
    Leaf.MarkDirty();
    return true;
}

bool TCVXBTree::InsertOnLeafAt(TCVXBTreePage& Leaf, std::int32_t SessionID, const std::uint8_t* Key,
                               const std::uint8_t* Reference, std::int32_t Position, bool Unchanged,
                               std::int32_t Count) {
    const std::int32_t n = Leaf.EntryCount();
    if (!Leaf.IsLeaf() || !Leaf.HasRoom() || Position < 0 || Position > n) return false;
    if (Position == 0 && Leaf.LeftPageNo() != -1) return false;
    if (Position == n && Leaf.RightPageNo() != -1) return false;
    if (!Unchanged || n != Count) {
        if (Position > 0 && CompareWithEntry(Leaf, Position - 1, Key, Reference, SessionID) <= 0) return false;
        if (Position < n && CompareWithEntry(Leaf, Position, Key, Reference, SessionID) >= 0) return false;
    }
    InsertEntryAt(Leaf, Key, Reference, Position);
    Leaf.MarkDirty();
    return true;
}

int TCVXBTree::RemoveOnLeaf(TCVXBTreePage& Leaf, std::int32_t SessionID, const std::uint8_t* Key,
                            const std::uint8_t* Reference, std::int32_t* At) {
    std::int32_t pos = 0;
    if (!FindEntryExact(Leaf, SessionID, Key, pos, Reference)) return 0;
    if (!RemoveLeafEntryAt(Leaf, pos)) return -1;
    if (At) *At = pos;
    return 1;
}

bool TCVXBTree::RemoveLeafEntryAt(TCVXBTreePage& Leaf, std::int32_t Position) {
    const std::int32_t n = Leaf.EntryCount();
    if (!Leaf.IsLeaf() || Position < 0 || Position >= n) return false;
    // Underfilled() as it will be once the entry is gone.
    if (!Leaf.IsRoot() && (n - 1) * Leaf.EntrySize() < (Leaf.PageDataSize() - Leaf.EntriesOffset()) / 4) return false;
    DeleteEntryAt(Leaf, Position);
    Leaf.MarkDirty();
    return true;
}

bool TCVXBTree::RemoveLeafEntryUnlessMerged(TCVXBTreePage& Leaf, std::int32_t SessionID, std::int32_t Position) {
    const std::int32_t n = Leaf.EntryCount();
    if (!Leaf.IsLeaf() || Position < 0 || Position >= n) return false;
    if (RemoveLeafEntryAt(Leaf, Position)) return true;
    // A merge is due: TryMerge's test (CanMergeInto) of each neighbour, with
    // the entry gone.
    for (const std::int32_t side : {Leaf.LeftPageNo(), Leaf.RightPageNo()}) {
        if (side == -1) continue;
        TCVXBTreePageRef s = GetIndexPage(SessionID, side, 0);
        if ((n - 1 + s->EntryCount()) * Leaf.EntrySize() + Leaf.EntriesOffset() < s->PageDataSize()) return false;
    }
    DeleteEntryAt(Leaf, Position);
    Leaf.MarkDirty();
    ++RemovedWithoutMerge;
    return true;
}

bool TCVXBTree::EntryPastLeaf(TCVXBTreePage& Leaf, std::int32_t SessionID, const std::uint8_t* Key,
                              const std::uint8_t* Reference) {
    if (Leaf.RightPageNo() == -1) return false;
    // An empty leaf holds nothing to remove: the entry lies elsewhere.
    if (Leaf.EntryCount() == 0) return true;
    return CompareWithEdge(Leaf, true, Key, Reference, SessionID) > 0;
}

std::int32_t TCVXBTree::FindLeafEntryFrom(TCVXBTreePage& Leaf, std::int32_t SessionID, const std::uint8_t* Key,
                                          const std::uint8_t* Reference, std::int32_t From) {
    if (From >= Leaf.EntryCount()) return -1;
    int result = 0;
    const std::int32_t p = FindKeyPosition(Leaf, true, SessionID, 2, result, From, Reference, Key);
    return result == 1 ? p : -1;
}

void TCVXBTree::RemoveLeafEntries(TCVXBTreePage& Leaf, std::int32_t SessionID,
                                  const std::vector<std::int32_t>& Positions, TCVXKeyPath& KeyPath,
                                  bool Merge) {
    if (Positions.empty()) return;
    const std::int32_t n = Leaf.EntryCount();
    const std::int32_t size = Leaf.EntrySize();
    std::uint8_t* const base = Leaf.GetPKey(0);
    // Each run of kept entries moves down once, over the removed ones before it.
    std::int32_t to = Positions[0];
    for (std::size_t k = 0; k < Positions.size(); ++k) {
        const std::int32_t from = Positions[k] + 1;
        const std::int32_t end = k + 1 < Positions.size() ? Positions[k + 1] : n;
        if (from < 0 || end > n || from > end) RaiseInvalidIndexPage(Leaf.PageNo());
        if (end > from)
            std::memmove(base + std::ptrdiff_t(to) * size, base + std::ptrdiff_t(from) * size,
                         static_cast<std::size_t>(end - from) * static_cast<std::size_t>(size));
        to += end - from;
    }
    Leaf.SetEntryCount(to);
    Leaf.MarkDirty();
    if (Merge && Leaf.Underfilled()) TryMerge(Leaf, SessionID, KeyPath);
}

bool TCVXBTree::TryMerge(TCVXBTreePage& P, std::int32_t SessionID, TCVXKeyPath& KeyPath) {
    if (P.IsRoot()) return false;
    if (P.LeftPageNo() != -1) {
        TCVXBTreePageRef left = GetIndexPage(SessionID, P.LeftPageNo(), 0);
        if (P.CanMergeInto(*left)) {
            MergeIntoLeft(P, *left, SessionID, KeyPath);
            RemoveIndexPage(SessionID, P.PageNo());
            return true;
        }
    }
    if (P.RightPageNo() != -1) {
        TCVXBTreePageRef right = GetIndexPage(SessionID, P.RightPageNo(), 0);
        if (P.CanMergeInto(*right)) {
            MergeIntoRight(P, *right, SessionID, KeyPath);
            RemoveIndexPage(SessionID, P.PageNo());
            return true;
        }
    }
    return false;
}

void TCVXBTree::MergeIntoLeft(TCVXBTreePage& P, TCVXBTreePage& L, std::int32_t SessionID, TCVXKeyPath& KeyPath) {
    if (P.RightPageNo() != -1) {
        TCVXBTreePageRef right = GetIndexPage(SessionID, P.RightPageNo(), 0);
        right->SetLeftPageNo(P.LeftPageNo());
        right->MarkDirty();
    }
    TCVXBTreePageRef parent = GetParent(SessionID, KeyPath);
    if (!P.IsLeaf() && P.EntryCount() > 0) {
        TCVXKeyBuffer key = FKeyRef.AllocShortKeyBuffer();
        if (GetEdgeEntry(P, SessionID, false, key.data(), nullptr)) P.UpdateKey(0, key.data());
    }
    L.AppendFrom(P, 0, P.EntryCount());
    L.SetRightPageNo(P.RightPageNo());
    L.MarkDirty();
    DeleteNodeEntry(*parent, SessionID, KeyPath, true);
}

void TCVXBTree::MergeIntoRight(TCVXBTreePage& P, TCVXBTreePage& R, std::int32_t SessionID, TCVXKeyPath& KeyPath) {
    if (P.LeftPageNo() != -1) {
        TCVXBTreePageRef left = GetIndexPage(SessionID, P.LeftPageNo(), 0);
        left->SetRightPageNo(P.RightPageNo());
        left->MarkDirty();
    }
    TCVXBTreePageRef parent = GetParent(SessionID, KeyPath);
    if (!P.IsLeaf()) {
        TCVXKeyBuffer key = FKeyRef.AllocShortKeyBuffer();
        if (GetEdgeEntry(R, SessionID, false, key.data(), nullptr)) R.UpdateKey(0, key.data());
    }
    R.InsertFrom(P, 0, P.EntryCount());
    R.SetLeftPageNo(P.LeftPageNo());
    R.MarkDirty();
    DeleteNodeEntry(*parent, SessionID, KeyPath, false);
}

void TCVXBTree::DeleteNodeEntry(TCVXBTreePage& P, std::int32_t SessionID, TCVXKeyPath& KeyPath, bool MergeWithLeft) {
    if (P.IsLeaf()) throw ECVXException(20024, "Internal index error");
    const std::int32_t level = KeyPath.ItemNo;
    const std::int32_t e = KeyPath.Item(level).EntryNo;
    if (e < 0 || e >= P.EntryCount()) RaiseInvalidIndexPage(P.PageNo());
    // Separator repair: the ancestor separator in front of the subtree whose
    // first keys changed takes the new first key.
    std::int32_t i = level;
    if (MergeWithLeft) {
        if (e == 0 && P.EntryCount() > 1) {
            while (i >= 0 && KeyPath.Item(i).EntryNo == 0) --i;
            if (i >= 0) {
                TCVXKeyBuffer key(P.GetPKey(1), P.GetPKey(1) + P.KeyPrefixSize());
                TCVXBTreePageRef page = GetIndexPage(SessionID, KeyPath.Item(i).PageNo);
                page->UpdateKey(KeyPath.Item(i).EntryNo, key.data());
                page->MarkDirty();
            }
        }
    } else {
        while (i >= 0 && KeyPath.Item(i).EntryNo >= KeyPath.Item(i).EntryCount - 1) --i;
        if (i >= 0) {
            TCVXKeyBuffer key(P.GetPKey(e), P.GetPKey(e) + P.KeyPrefixSize());
            TCVXBTreePageRef page = GetIndexPage(SessionID, KeyPath.Item(i).PageNo);
            if (KeyPath.Item(i).EntryNo + 1 >= page->EntryCount()) RaiseInvalidIndexPage(page->PageNo());
            page->UpdateKey(KeyPath.Item(i).EntryNo + 1, key.data());
            page->MarkDirty();
        }
    }
    DeleteEntryAt(P, e);
    P.MarkDirty();
    if (P.Underfilled()) {
        if (!TryMerge(P, SessionID, KeyPath) && P.IsRoot() && P.EntryCount() == 1) CollapseRoot(P, SessionID);
    }
}

void TCVXBTree::CollapseRoot(TCVXBTreePage& P, std::int32_t SessionID) {
    TCVXBTreePageRef child = GetChild(P, SessionID, 0);
    const std::int32_t childNo = child->PageNo();
    P.CopyFrom(*child, 0, child->EntryCount());
    P.SetIsRoot(true);
    P.MarkDirty();
    child.reset();
    RemoveIndexPage(SessionID, childNo);
}

// --- walking -----------------------------------------------------------

void TCVXBTree::FreeAllPages(TCVXBTreePage& P, std::int32_t SessionID, bool KeepRootPage, std::int32_t Depth) {
    if (Depth >= MaxKeyPathLevels) RaiseInvalidIndexPage(P.PageNo());
    if (!P.IsLeaf()) {
        for (std::int32_t i = 0; i < P.EntryCount(); ++i) {
            TCVXBTreePageRef child = GetChild(P, SessionID, i);
            FreeAllPages(*child, SessionID, false, Depth + 1);
        }
    }
    if (!(P.IsRoot() && KeepRootPage)) RemoveIndexPage(SessionID, P.PageNo());
}

bool TCVXBTree::GetFirstPosition(TCVXBTreePage& P, std::int32_t SessionID, TCVXKeyPath& Position) {
    const std::int32_t n = P.EntryCount();
    if (P.IsLeaf()) {
        if (n == 0) return false;
        Position.AddItem(P.PageNo(), 0, n);
        return true;
    }
    Position.AddItem(P.PageNo(), 0, n);
    TCVXBTreePageRef child = GetChild(P, SessionID, 0);
    return GetFirstPosition(*child, SessionID, Position);
}

bool TCVXBTree::GetLastPosition(TCVXBTreePage& P, std::int32_t SessionID, TCVXKeyPath& Position) {
    const std::int32_t n = P.EntryCount();
    if (P.IsLeaf()) {
        if (n == 0) return false;
        Position.AddItem(P.PageNo(), n - 1, n);
        return true;
    }
    Position.AddItem(P.PageNo(), n - 1, n);
    TCVXBTreePageRef child = GetChild(P, SessionID, n - 1);
    return GetLastPosition(*child, SessionID, Position);
}

bool TCVXBTree::GetEdgeEntry(TCVXBTreePage& P, std::int32_t SessionID, bool Last, std::uint8_t* Key,
                             std::uint8_t* Reference, std::int32_t Depth) {
    if (Depth >= MaxKeyPathLevels) RaiseInvalidIndexPage(P.PageNo());
    const std::int32_t n = P.EntryCount();
    if (!P.IsLeaf()) {
        TCVXBTreePageRef child = GetChild(P, SessionID, Last ? n - 1 : 0);
        return GetEdgeEntry(*child, SessionID, Last, Key, Reference, Depth + 1);
    }
    if (n == 0) return false;
    const std::int32_t i = Last ? n - 1 : 0;
    if (Key) std::memcpy(Key, P.GetPKey(i), static_cast<std::size_t>(P.KeyPrefixSize()));
    if (Reference) std::memcpy(Reference, P.GetPReference(i), static_cast<std::size_t>(P.ReferenceSize()));
    return true;
}

bool TCVXBTree::FindEntry(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key,
                          const std::uint8_t* Reference, TCVXKeyPath& Position) {
    if (P.IsLeaf()) {
        std::int32_t pos = 0;
        if (!FindEntryExact(P, SessionID, Key, pos, Reference)) return false;
        Position.AddItem(P.PageNo(), pos, P.EntryCount());
        return true;
    }
    std::int32_t low = 0, high = 0;
    ChildRangeForCondition(P, SessionID, Key, scEqual, low, high);
    for (std::int32_t i = low; i <= high; ++i) {
        Position.AddItem(P.PageNo(), i, P.EntryCount());
        TCVXBTreePageRef child = GetChild(P, SessionID, i);
        if (FindEntry(*child, SessionID, Key, Reference, Position)) return true;
        Position.DeleteLastItem();
    }
    return false;
}

bool TCVXBTree::FindInLeaf(TCVXBTreePage& P, std::int32_t SessionID, bool First, const std::uint8_t* Key,
                           TCVXSearchCondition Operator, std::int32_t& Position) {
    if (P.EntryCount() == 0) return false;
    if (!Key) return FindInLeafEntries(TCVXPageEntries::Of(P), nullptr, First, Operator, Position);
    const TCVXSearchKey key(FKeyRef, Key, SessionID, true);
    return FindInLeafEntries(TCVXPageEntries::Of(P), &key, First, Operator, Position);
}

bool TCVXBTree::FindInLeafEntries(const TCVXPageEntries& Leaf, const TCVXSearchKey* Key, bool First,
                                  TCVXSearchCondition Operator, std::int32_t& Position) {
    const std::int32_t n = Leaf.Count;
    if (n == 0) return false;
    int r = 0;
    auto find = [&](int Mode) {
        return SearchEntries(Leaf, *Key, Mode, r, 0, false, [](std::int32_t) { return 0; });
    };
    std::int32_t p = 0;
    if (!Key && Operator != scNone) Operator = scNone;
    switch (Operator) {
        case scNone:
            p = First ? 0 : n - 1;
            break;
        case scEqual:
            p = find(First ? 0 : 1);
            if (r != 1) return false;
            break;
        case scLower:
            p = find(0);
            if (First) {
                if (p <= 0) return false;
                p = 0;
            } else {
                p -= 1;
            }
            break;
        case scGreater:
            p = find(1);
            if (r == 1) ++p;
            if (p >= n) return false;
            if (!First) p = n - 1;
            break;
        case scLowerEqual:
            p = find(First ? 0 : 1);
            if (First) {
                if (r != 1 && p <= 0) return false;
                p = 0;
            } else if (r != 1) {
                p -= 1;
            }
            break;
        case scGreaterEqual:
            p = find(First ? 0 : 2);
            if (p >= n) return false;
            if (!First) p = n - 1;
            break;
    }
    if (p < 0) return false;
    Position = p;
    return true;
}

TCVXBTree::TLeafAnswer TCVXBTree::FindFirstFromLeaf(TCVXBTreePage& P, std::int32_t SessionID,
                                                     const std::uint8_t* Key, TCVXSearchCondition Operator,
                                                     bool NothingBefore, std::int32_t& Position) {
    if (!Key || !P.IsLeaf()) return laUnknown;
    const TCVXSearchKey key(FKeyRef, Key, SessionID, true);
    return FindFirstInLeaf(TCVXPageEntries::Of(P), key, Operator, NothingBefore, Position);
}

TCVXBTree::TLeafAnswer TCVXBTree::FindFirstInLeaf(const TCVXPageEntries& Leaf, const TCVXSearchKey& Key,
                                                   TCVXSearchCondition Operator, bool NothingBefore,
                                                   std::int32_t& Position) {
    const std::int32_t n = Leaf.Count;
    if (n == 0) return laUnknown;
    if (Operator != scEqual && Operator != scGreater && Operator != scGreaterEqual) return laUnknown;
    // The last entry first: a key past the leaf (the usual miss of a rising
    // seek) is told by one comparison, with no search of the leaf.
    if (KeyPastEntry(Key, Leaf.Key(n - 1), Leaf.Reference(n - 1), Operator)) return laAfter;
    // (The comparison of the leaf search itself, FindKeyPosition on a leaf.)
    if (!NothingBefore && Key.Compare(Leaf.Key(0), Leaf.Reference(0)) <= 0) return laUnknown;
    // The last entry meets the condition (or, for scEqual, lies above the
    // key), and nothing before the leaf does: the answer is in it.
    if (FindInLeafEntries(Leaf, &Key, true, Operator, Position)) return laFound;
    return Operator == scEqual ? laAbsent : laUnknown;
}

TCVXBTree::TLeafAnswer TCVXBTree::FindFreePlace(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key,
                                                 bool NothingBefore, std::int32_t& Position, std::int32_t Near) {
    if (!Key || !P.IsLeaf()) return laUnknown;
    const TCVXPageEntries leaf = TCVXPageEntries::Of(P);
    const std::int32_t n = leaf.Count;
    if (n == 0) return laUnknown;
    const TCVXSearchKey key(FKeyRef, Key, SessionID, true);
    // The steps of FindFirstInLeaf's for scEqual, and its answers (a key
    // equal to the last entry is found here at once).
    const int last = key.Compare(leaf.Key(n - 1), leaf.Reference(n - 1));
    if (last > 0) {
        Position = n;
        return laAfter;
    }
    // (The key is then in the tree, whatever lies before this leaf.)
    if (last == 0) return laFound;
    if (!NothingBefore && key.Compare(leaf.Key(0), leaf.Reference(0)) <= 0) return laUnknown;
    if (Near < 0 || Near >= n - 1) {
        int result = 0;
        const std::int32_t p = SearchEntries(leaf, key, 0, result, 0, false, [](std::int32_t) { return 0; });
        Position = p;
        return result == 1 ? laFound : laAbsent;
    }
    // Keys entered one after another in their order (an INSERT ... SELECT
    // in key order, an UPDATE of a range rewriting a unique text) stand a
    // step or two past the last one: the first entry at or above the key is
    // looked for from there in doubling steps, then by halving between the
    // last two looks. The last entry lies above the key (tested above), and
    // every entry the answer is taken from was compared with it.
    const auto compare = [&](std::int32_t I) { return key.Compare(leaf.Key(I), leaf.Reference(I)); };
    std::int32_t lo = 0, hi = n - 1;  // the answer lies in [lo, hi]
    int c = compare(Near);
    if (c == 0) return laFound;
    if (c > 0) {
        lo = Near + 1;
        for (std::int32_t step = 1; lo < hi; step *= 2) {
            const std::int32_t q = std::min(Near + step, hi);
            c = compare(q);
            if (c == 0) return laFound;
            if (c < 0) {
                hi = q;
                break;
            }
            lo = q + 1;
        }
    } else {
        hi = Near;
        for (std::int32_t step = 1; lo < hi; step *= 2) {
            const std::int32_t q = std::max(Near - step, lo);
            c = compare(q);
            if (c == 0) return laFound;
            if (c > 0) {
                lo = q + 1;
                break;
            }
            hi = q;
        }
    }
    while (lo < hi) {
        const std::int32_t mid = lo + (hi - lo) / 2;
        c = compare(mid);
        if (c == 0) return laFound;
        if (c > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    Position = lo;
    return laAbsent;
}

bool TCVXBTree::KeyPastEntry(const std::uint8_t* EntryKey, const std::uint8_t* EntryReference,
                             std::int32_t SessionID, const std::uint8_t* Key, TCVXSearchCondition Operator) {
    if (!Key) return false;
    return KeyPastEntry(TCVXSearchKey(FKeyRef, Key, SessionID, true), EntryKey, EntryReference, Operator);
}

bool TCVXBTree::KeyPastEntry(const TCVXSearchKey& Key, const std::uint8_t* EntryKey,
                             const std::uint8_t* EntryReference, TCVXSearchCondition Operator) {
    if (Operator != scEqual && Operator != scGreater && Operator != scGreaterEqual) return false;
    // The comparison of the leaf search itself (FindKeyPosition on a leaf).
    const int c = Key.Compare(EntryKey, EntryReference);
    return Operator == scGreater ? c >= 0 : c > 0;
}

namespace {
// The children of a node of Count entries a search under Operator goes
// down into, Low to High; Find(Mode) is the node's key search (0: first
// position not below the key, 1: first above), setting Found (1) when an
// entry equals the key.
template <class TFind>
void ChildRangeBy(std::int32_t Count, TCVXSearchCondition Operator, bool NoCutValues, int& Found, TFind Find,
                  std::int32_t& Low, std::int32_t& High) {
    // A node's keys are short keys: where values may be cut, a separator
    // equal to the key's short form says nothing about the full values under
    // it, and a value above (below) the key may stand under any of the
    // children whose separators equal it. The strict conditions then take
    // those children in as the inclusive ones do; the leaves compare the
    // full values.
    if (!NoCutValues) {
        if (Operator == scGreater) Operator = scGreaterEqual;
        else if (Operator == scLower) Operator = scLowerEqual;
    }
    switch (Operator) {
        case scEqual: {
            const std::int32_t first = Find(0);
            if (Found == 1) {
                Low = first - 1;
                High = Find(1);
            } else {
                Low = High = first - 1;
            }
            break;
        }
        case scLower:
            High = Find(0) - 1;
            break;
        case scGreater: {
            const std::int32_t p = Find(1);
            Low = Found == 1 ? p : p - 1;
            break;
        }
        case scLowerEqual: {
            const std::int32_t p = Find(1);
            High = Found == 1 ? p : p - 1;
            break;
        }
        case scGreaterEqual:
            Low = Find(0) - 1;
            break;
        default:
            break;
    }
    if (Low < 0) Low = 0;
    if (High > Count - 1) High = Count - 1;
}
}  // namespace

void TCVXBTree::ChildRangeForCondition(TCVXBTreePage& P, std::int32_t SessionID, const std::uint8_t* Key,
                                       TCVXSearchCondition Operator, std::int32_t& Low, std::int32_t& High) {
    const std::int32_t n = P.EntryCount();
    Low = 0;
    High = n - 1;
    if (!Key || Operator == scNone) return;
    int r = 0;
    auto find = [&](int Mode) { return FindKeyPosition(P, false, SessionID, Mode, r, 1, nullptr, Key); };
    ChildRangeBy(n, Operator, FKeyRef.NoCutValues(), r, find, Low, High);
}

bool TCVXBTree::FindByCondition(TCVXBTreePage& P, std::int32_t SessionID, bool First, const std::uint8_t* Key,
                                TCVXSearchCondition Operator, TCVXKeyPath& Position, TCVXBTreePageRef* Leaf) {
    if (P.EntryCount() == 0) return false;
    if (P.IsLeaf()) {
        std::int32_t pos = 0;
        if (!FindInLeaf(P, SessionID, First, Key, Operator, pos)) return false;
        Position.AddItem(P.PageNo(), pos, P.EntryCount());
        return true;
    }
    std::int32_t low = 0, high = 0;
    ChildRangeForCondition(P, SessionID, Key, Operator, low, high);
    for (std::int32_t k = 0; k <= high - low; ++k) {
        const std::int32_t i = First ? low + k : high - k;
        Position.AddItem(P.PageNo(), i, P.EntryCount());
        TCVXBTreePageRef child = GetChild(P, SessionID, i);
        if (FindByCondition(*child, SessionID, First, Key, Operator, Position, Leaf)) {
            if (Leaf && child->IsLeaf()) *Leaf = std::move(child);
            return true;
        }
        Position.DeleteLastItem();
    }
    return false;
}

void TCVXBTree::ChildRangeOf(const TCVXIndexPageView& P, const TCVXSearchKey& NodeKey, TCVXSearchCondition Operator,
                             std::int32_t& Low, std::int32_t& High) const {
    // ChildRangeForCondition's ranges, read from the view.
    const std::int32_t n = P.Entries.Count;
    Low = 0;
    High = n - 1;
    if (!NodeKey.Key() || Operator == scNone) return;
    int r = 0;
    auto find = [&](int Mode) {
        return SearchEntries(P.Entries, NodeKey, Mode, r, 1, false, [](std::int32_t) { return 0; });
    };
    ChildRangeBy(n, Operator, FKeyRef.NoCutValues(), r, find, Low, High);
}

bool TCVXBTree::FindFirstByCondition(const TCVXIndexPageView& Root, std::int32_t SessionID, const TCVXSearchKey& Key,
                                     TCVXSearchCondition Operator, TCVXKeyPath& Position, TCVXIndexPageHold& Leaf,
                                     TCVXIndexPageView& LeafView) {
    const TCVXSearchKey nodeKey(Key, false);
    return FindFirstBelow(Root, SessionID, Key, nodeKey, Operator, Position, Leaf, LeafView);
}

bool TCVXBTree::FindFirstBelow(const TCVXIndexPageView& P, std::int32_t SessionID, const TCVXSearchKey& Key,
                               const TCVXSearchKey& NodeKey, TCVXSearchCondition Operator, TCVXKeyPath& Position,
                               TCVXIndexPageHold& Leaf, TCVXIndexPageView& LeafView) {
    const std::int32_t n = P.Entries.Count;
    if (n == 0) return false;
    if (P.IsLeaf) {
        std::int32_t pos = 0;
        if (!FindInLeafEntries(P.Entries, Key.Key() ? &Key : nullptr, true, Operator, pos)) return false;
        Position.AddItem(P.PageNo, pos, n);
        LeafView = P;
        return true;
    }
    std::int32_t low = 0, high = 0;
    ChildRangeOf(P, NodeKey, Operator, low, high);
    TCVXIndexPageHold child(FPageManager);
    for (std::int32_t i = low; i <= high; ++i) {
        Position.AddItem(P.PageNo, i, n);
        // GetChild's checks: a child is another page, and no root.
        const std::int32_t childNo = P.ChildPageNo(i);
        if (childNo == P.PageNo || childNo < 0) RaiseInvalidIndexPage(childNo == P.PageNo ? P.PageNo : childNo);
        child.Reset(FPageManager.GetPage(SessionID, childNo, IndexPageType, true));
        const TCVXIndexPageView view = TCVXIndexPageView::Of(*child.Get(), FKeyRef);
        if (view.IsRoot) RaiseInvalidIndexPage(childNo);
        // (The key path refuses a 33rd level, so a damaged tree cannot loop.)
        if (FindFirstBelow(view, SessionID, Key, NodeKey, Operator, Position, Leaf, LeafView)) {
            if (view.IsLeaf) Leaf.Swap(child);
            return true;
        }
        Position.DeleteLastItem();
    }
    return false;
}

// --- integrity -----------------------------------------------------------

void TCVXBTree::CheckIntegrity(TCVXBTreePage& P, std::int32_t SessionID, TCVXKeyPath& KeyPath) {
    const std::int32_t n = P.EntryCount();
    const std::int32_t refSize = FKeyRef.FReferenceSize;
    auto fail = [&](std::int32_t Code, const char* Text, std::int32_t EntryNo) {
        throw ECVXException(Code, Text, {P.PageNo(), EntryNo});
    };
    static const char* const kIntegrity = "Index integrity error. PageNo=%d EntryNo=%d";
    if (P.IsLeaf()) {
        for (std::int32_t i = 0; i + 1 < n; ++i) {
            const int c = FKeyRef.CompareShortKeys(P.GetPKey(i), P.GetPKey(i + 1), false, SessionID,
                                                   P.GetPReference(i), P.GetPReference(i + 1));
            const int r = TCVXBTreeKeyRef::CompareReferences(P.GetPReference(i), P.GetPReference(i + 1), refSize);
            if (c > 0 || (FKeyRef.NoCutValues() && c == 0 && r >= 0)) fail(20028, kIntegrity, i);
        }
        return;
    }
    for (std::int32_t i = 0; i < n; ++i) {
        if (KeyPath.PageExists(P.PageNo()))
            fail(20032, "Index integrity error. Circular links. PageNo=%d EntryNo=%d", i);
        KeyPath.AddItem(P.PageNo(), i, n);
        TCVXBTreePageRef child = GetChild(P, SessionID, i);
        if (i > 0 && child->LeftPageNo() != P.ChildPageNo(i - 1))
            fail(20033, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d", i);
        if (i < n - 1 && child->RightPageNo() != P.ChildPageNo(i + 1))
            fail(20034, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d", i);
        CheckIntegrity(*child, SessionID, KeyPath);
        child.reset();
        KeyPath.DeleteLastItem();
    }
    TCVXKeyBuffer lastKey = FKeyRef.AllocShortKeyBuffer(), firstKey = FKeyRef.AllocShortKeyBuffer();
    std::vector<std::uint8_t> lastRef(static_cast<std::size_t>(refSize)), firstRef(static_cast<std::size_t>(refSize));
    for (std::int32_t i = 1; i <= n - 2; ++i) {
        if (FKeyRef.CompareShortKeys(P.GetPKey(i), P.GetPKey(i + 1), false, SessionID, nullptr, nullptr) > 0)
            fail(20029, kIntegrity, i);
        TCVXBTreePageRef before = GetChild(P, SessionID, i - 1);
        const bool hasLast = GetEdgeEntry(*before, SessionID, true, lastKey.data(), lastRef.data());
        before.reset();
        if (hasLast && FKeyRef.CompareShortKeys(lastKey.data(), P.GetPKey(i), false, SessionID, nullptr, nullptr) > 0)
            fail(20030, kIntegrity, i);
        TCVXBTreePageRef after = GetChild(P, SessionID, i + 1);
        const bool hasFirst = GetEdgeEntry(*after, SessionID, false, firstKey.data(), firstRef.data());
        after.reset();
        if (hasFirst &&
            FKeyRef.CompareShortKeys(firstKey.data(), P.GetPKey(i + 1), false, SessionID, nullptr, nullptr) < 0)
            fail(20031, kIntegrity, i);
        if (hasLast && hasFirst && FKeyRef.NoCutValues() &&
            FKeyRef.CompareShortKeys(lastKey.data(), firstKey.data(), false, SessionID, nullptr, nullptr) == 0 &&
            TCVXBTreeKeyRef::CompareReferences(lastRef.data(), firstRef.data(), refSize) >= 0)
            fail(20194, kIntegrity, i);
    }
}

// --- building from sorted entries ------------------------------------------------

void TCVXBTree::BuildFromSorted(std::int32_t SessionID, std::int32_t RootPageNo,
                                const std::vector<const std::uint8_t*>& Entries) {
    TCVXBTreePageRef root = GetRoot(SessionID, RootPageNo, 20127);
    if (!root->IsLeaf() || root->EntryCount() != 0) throw ECVXException(20020, "Internal index error");
    const std::int32_t keySize = FKeyRef.FShortKeySize, leafEntrySize = keySize + FKeyRef.FReferenceSize;
    const std::int64_t room = root->PageDataSize() - root->EntriesOffset();
    const std::int64_t leafCapacity = room / leafEntrySize, nodeCapacity = room / (keySize + 4);
    const std::int64_t n = static_cast<std::int64_t>(Entries.size());
    auto fillLeaf = [&](TCVXBTreePage& P, std::int64_t From, std::int64_t To) {
        std::uint8_t* out = P.GetPKey(0);
        for (std::int64_t i = From; i < To; ++i, out += leafEntrySize)
            std::memcpy(out, Entries[static_cast<std::size_t>(i)], static_cast<std::size_t>(leafEntrySize));
        P.SetEntryCount(static_cast<std::int32_t>(To - From));
        P.MarkDirty();
    };
    if (n <= leafCapacity) {
        fillLeaf(*root, 0, n);
        return;
    }
    // One level's pages, each with the smallest key below it (a pointer into Entries).
    struct TChild {
        std::int32_t PageNo;
        const std::uint8_t* FirstKey;
    };
    std::vector<TChild> level, upper;
    auto fillNode = [&](TCVXBTreePage& P, const std::vector<TChild>& Children, std::int64_t From, std::int64_t To,
                        bool IsRoot) {
        for (std::int64_t i = From; i < To; ++i) {
            const TChild& child = Children[static_cast<std::size_t>(i)];
            const std::int32_t at = static_cast<std::int32_t>(i - From);
            std::memset(P.GetPKey(at), 0, static_cast<std::size_t>(P.EntrySize()));
            // As a root split leaves it: the first key of the root is never set.
            if (!(IsRoot && at == 0)) P.UpdateKey(at, child.FirstKey);
            std::uint8_t ref[4];
            StoreLE32(ref, static_cast<std::uint32_t>(child.PageNo));
            P.UpdateReference(at, ref);
        }
        P.SetEntryCount(static_cast<std::int32_t>(To - From));
        P.MarkDirty();
    };
    // Count items into pages of at most Capacity, spread evenly; Make fills
    // one new page with items [From, To) and the pages of a level are linked.
    auto makeLevel = [&](std::int64_t Count, std::int64_t Capacity, bool Leaf, std::vector<TChild>& Out,
                         const auto& Fill) {
        const std::int64_t pages = (Count + Capacity - 1) / Capacity;
        Out.clear();
        Out.reserve(static_cast<std::size_t>(pages));
        TCVXBTreePageRef prior;
        for (std::int64_t p = 0; p < pages; ++p) {
            const std::int64_t from = Count * p / pages, to = Count * (p + 1) / pages;
            TCVXBTreePageRef page = AddIndexPage(SessionID);
            page->InitAsRoot();
            page->SetIsRoot(false);
            page->SetIsLeaf(Leaf);
            Fill(*page, from, to, Out);
            if (prior) {
                prior->SetRightPageNo(page->PageNo());
                prior->MarkDirty();
                page->SetLeftPageNo(prior->PageNo());
            }
            prior = std::move(page);
        }
    };
    makeLevel(n, leafCapacity, true, level,
              [&](TCVXBTreePage& P, std::int64_t From, std::int64_t To, std::vector<TChild>& Out) {
                  fillLeaf(P, From, To);
                  Out.push_back({P.PageNo(), Entries[static_cast<std::size_t>(From)]});
              });
    while (static_cast<std::int64_t>(level.size()) > nodeCapacity) {
        makeLevel(static_cast<std::int64_t>(level.size()), nodeCapacity, false, upper,
                  [&](TCVXBTreePage& P, std::int64_t From, std::int64_t To, std::vector<TChild>& Out) {
                      fillNode(P, level, From, To, false);
                      Out.push_back({P.PageNo(), level[static_cast<std::size_t>(From)].FirstKey});
                  });
        level.swap(upper);
    }
    root->SetIsLeaf(false);
    fillNode(*root, level, 0, static_cast<std::int64_t>(level.size()), true);
}

// --- stepping -----------------------------------------------------------

bool TCVXBTree::NextPosition(std::int32_t SessionID, TCVXKeyPath& Path, const TCVXStepCodes& Codes) {
    if (Path.Count <= 0) throw ECVXException(Codes.EmptyPath, "Index error: invalid position");
    std::int32_t level = Path.Count - 1;
    while (level >= 0 && Path.Item(level).EntryNo >= Path.Item(level).EntryCount - 1) --level;
    if (level < 0) return false;
    ++Path.Item(level).EntryNo;
    // Each level below steps to its right neighbour: a read of the page's
    // link, then of the neighbour, both through one hold.
    TCVXIndexPageHold hold(FPageManager);
    for (std::int32_t l = level + 1; l < Path.Count; ++l) {
        const std::int32_t next = ReadIndexPage(SessionID, Path.Item(l).PageNo, hold).RightPageNo;
        hold.Reset();
        if (next == -1) throw ECVXException(Codes.BrokenLink, "Index error: invalid page number");
        const std::int32_t count = ReadIndexPage(SessionID, next, hold).Entries.Count;
        hold.Reset();
        if (count == 0) throw ECVXException(Codes.BrokenLink, "Index error: invalid page number");
        Path.Item(l) = {next, 0, count};
    }
    return true;
}

bool TCVXBTree::PriorPosition(std::int32_t SessionID, TCVXKeyPath& Path, const TCVXStepCodes& Codes) {
    if (Path.Count <= 0) throw ECVXException(Codes.EmptyPath, "Index error: invalid position");
    std::int32_t level = Path.Count - 1;
    while (level >= 0 && Path.Item(level).EntryNo <= 0) --level;
    if (level < 0) return false;
    --Path.Item(level).EntryNo;
    TCVXIndexPageHold hold(FPageManager);
    for (std::int32_t l = level + 1; l < Path.Count; ++l) {
        // (A view carries the right link only: the left one is read from the header.)
        const std::int32_t prior =
            static_cast<std::int32_t>(LoadLE32(ReadIndexPage(SessionID, Path.Item(l).PageNo, hold).Page->PageData() + 2));
        hold.Reset();
        if (prior == -1) throw ECVXException(Codes.BrokenLink, "Index error: invalid page number");
        const std::int32_t count = ReadIndexPage(SessionID, prior, hold).Entries.Count;
        hold.Reset();
        if (count == 0) throw ECVXException(Codes.BrokenLink, "Index error: invalid page number");
        Path.Item(l) = {prior, count - 1, count};
    }
    return true;
}

void TCVXBTree::ReadLeafEntry(std::int32_t SessionID, const TCVXKeyPath& Path, std::uint8_t* Key,
                              std::uint8_t* Reference, std::int32_t EmptyPathCode) {
    if (Path.Count <= 0) throw ECVXException(EmptyPathCode, "Index error: invalid position");
    const TCVXKeyPathItem& item = Path.Item(Path.Count - 1);
    TCVXIndexPageHold hold(FPageManager);
    const TCVXIndexPageView leaf = ReadIndexPage(SessionID, item.PageNo, hold);
    if (!leaf.IsLeaf || item.EntryNo < 0 || item.EntryNo >= leaf.Entries.Count)
        throw ECVXException(EmptyPathCode, "Index error: invalid position");
    if (Key) std::memcpy(Key, leaf.Entries.Key(item.EntryNo), static_cast<std::size_t>(leaf.Entries.KeySize));
    if (Reference)
        std::memcpy(Reference, leaf.Entries.Reference(item.EntryNo), static_cast<std::size_t>(FKeyRef.FReferenceSize));
}

}  // namespace dbengine
