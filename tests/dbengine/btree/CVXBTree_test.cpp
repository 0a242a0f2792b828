/*
 * Checks a B-tree index from several sides: comparing keys and record ids, numbering key paths,
 * laying out and splitting pages, and refusing corrupted pages. The tree tests build an indexed
 * table through the shared test support, insert rows and then inspect the result with page
 * references, searches or scans. Pages of 128 bytes are used where a few keys must force splits.
 * Tests that look at or patch the store's raw pages call ApplyChanges first, and the patching ones
 * also drop the shared cache so that later reads meet the patched bytes. Expected failures are
 * compared by engine error code, caught with CodeOf.
 */
#include "dbengine/btree/CVXBTree.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>

#include "dbengine/core/CVXFieldManager.h"

#include "tests/dbengine/btree/BTreeTestSupport.h"

namespace {

using namespace dbengine;
using namespace btreetest;
using storagetest::CodeOf;

// Keys 10, 20, 20, 20, 30 ... 70 on pages of 6 entries: the equal keys span
// two leaves.
struct TConditionTree : TIndexedTable {
    TConditionTree() : TIndexedTable({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}), 128) {
        // The seventh key, 50, overfills the single leaf, which splits into 10, 20, 20 and 20, 30,
        // 40, 50; 60 and 70 then fill the right leaf to 6 entries. Other keys or another count
        // move that boundary and can leave all the equal keys in one leaf.
        for (int k : {10, 20, 20, 20, 30, 40, 50, 60, 70}) Insert(Table.Row(k));
    }
    // The key at the first or last position meeting "key <op> Value", or -1.
    std::int32_t Find(bool First, TCVXSearchCondition Op, std::int32_t Value) {
        // The search value goes into a whole record buffer and the key is built from that, so its
        // null flag and value bytes have the same form as the keys in the tree.
        TCVXKeyBuffer key = Index.KeyRef().AllocShortKeyBuffer();
        auto row = Table.Row(Value);
        Index.KeyRef().MakeShortKeyFromRecordBuffer(row.data(), key.data());
        TCVXKeyPath path;
        TCVXBTreePageRef root = Index.Tree().GetIndexPage(SessionID, IndexDef.RootPageNo, 1);
        // A successful search leaves its position in path, which ReadLeafEntry then turns into key
        // bytes. The value -1 can stand for "none" because the keys in this tree are all positive.
        if (!Index.Tree().FindByCondition(*root, SessionID, First, key.data(), Op, path)) return -1;
        std::uint8_t k[5], ref[6];
        Index.Tree().ReadLeafEntry(SessionID, path, k, ref, 20068);
        // Byte 0 of the key is the null flag, so the value starts at offset 1; memcpy copes with
        // that unaligned address.
        std::int32_t v;
        std::memcpy(&v, k + 1, 4);
        return v;
    }
};

struct TConditionRow {
    TCVXSearchCondition Op;
    std::int32_t Value;
    std::int32_t First;  // expected key, -1: none
    std::int32_t Last;
};

// Each operator is asked for both ends of its matching range, which makes the search cross the
// leaf boundary inside the run of 20s. For "greater than 20" the first match is 30, past the last
// 20 in the right leaf; for "lower than 20" the last match is 10, before the first 20 in the left
// leaf. scNone ignores the value and yields the ends of the whole tree.
TEST(BTree, SearchConditionsOnePerOperator) {
    TConditionTree t;
    // Guards the setup: with a leaf as root there would be no boundary to cross and the table
    // below would prove much less.
    ASSERT_FALSE(t.Index.Tree().GetIndexPage(0, t.IndexDef.RootPageNo, 1)->IsLeaf());
    const TConditionRow rows[] = {
        {scNone, 20, 10, 70},
        {scEqual, 20, 20, 20},      {scEqual, 25, -1, -1},
        {scLower, 20, 10, 10},      {scLower, 10, -1, -1},
        {scGreater, 20, 30, 70},    {scGreater, 70, -1, -1},
        {scLowerEqual, 20, 10, 20}, {scLowerEqual, 5, -1, -1},
        {scGreaterEqual, 20, 20, 70}, {scGreaterEqual, 71, -1, -1},
    };
    for (const TConditionRow& r : rows) {
        SCOPED_TRACE(testing::Message() << "operator " << int(r.Op) << " value " << r.Value);
        EXPECT_EQ(t.Find(true, r.Op, r.Value), r.First);
        EXPECT_EQ(t.Find(false, r.Op, r.Value), r.Last);
    }
}

TEST(BTree, RootSplitKeepsTheLowerHalfLeftAndLinksTheChildren) {
    TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}), 128);
    // (88 - 18) / 11 = 6 entries fit; the 7th splits the root leaf.
    for (int k = 1; k <= 7; ++k) t.Insert(t.Table.Row(k));
    TCVXBTreePageRef root = t.Index.Tree().GetIndexPage(0, t.IndexDef.RootPageNo, 1);
    ASSERT_FALSE(root->IsLeaf());
    ASSERT_EQ(root->EntryCount(), 2);
    EXPECT_EQ(std::vector<std::uint8_t>(root->GetPKey(0), root->GetPKey(0) + 5), std::vector<std::uint8_t>(5, 0));
    TCVXBTreePageRef a = t.Index.Tree().GetIndexPage(0, root->ChildPageNo(0), 0);
    TCVXBTreePageRef b = t.Index.Tree().GetIndexPage(0, root->ChildPageNo(1), 0);
    EXPECT_EQ(a->EntryCount(), 3);  // floor(7 / 2) stays left of the 7
    EXPECT_EQ(b->EntryCount(), 4);
    // A neighbour of -1 marks the end of the leaf chain. The two inner links must name each other,
    // or walking the leaves in one direction would lose a page.
    EXPECT_EQ(a->LeftPageNo(), -1);
    EXPECT_EQ(a->RightPageNo(), b->PageNo());
    EXPECT_EQ(b->LeftPageNo(), a->PageNo());
    EXPECT_EQ(b->RightPageNo(), -1);
}

TEST(BTree, FreshRootPageReadsBackItsHeader) {
    TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}));
    t.Store.ApplyChanges(0);
    const std::vector<std::uint8_t>& raw = t.Store.RawPage(t.IndexDef.RootPageNo);
    // The index page's own 18-byte header begins after the 40 bytes of the page frame.
    const std::vector<std::uint8_t> header(raw.begin() + 40, raw.begin() + 58);
    // A new root is also a leaf: byte 0 is the root flag and byte 1 the leaf flag. Two page
    // numbers of -1 follow, as there are no neighbours. Offset 12 holds the key size, 5 for a null
    // flag plus a 4-byte integer; offset 14 the entry count and offset 16 the page prefix, both 0.
    // Numbers are stored low byte first.
    const std::vector<std::uint8_t> want = {1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 5, 0, 0, 0, 0, 0};
    EXPECT_EQ(header, want);
    EXPECT_EQ(raw[40 - 40 + 8], 12);  // page type in the page frame's header
}

TEST(BTree, KeyComparisonRules) {
    TTable table({{"K", bftSignedInt32, 0}, {"S", bftVarchar, 30}});
    TCVXRecordKeyRef asc, desc, cut;
    asc.Assign(*MakeIndexDef({Col("K")}), &table.Fields, &table);
    desc.Assign(*MakeIndexDef({Col("K", 20, true)}), &table.Fields, &table);
    cut.Assign(*MakeIndexDef({Col("S", 4)}), &table.Fields, &table);
    // A cut to 4 characters gives 7 bytes: the null flag, 2 added bytes and the 4 characters. The
    // full size is the declared 30 plus the same 2.
    EXPECT_EQ(cut.Parts[0].ShortSize, 7);
    EXPECT_EQ(cut.Parts[0].AddedSize, 2);
    EXPECT_EQ(cut.FShortKeySize, 7);
    EXPECT_EQ(cut.FFullKeySize, 32);

    auto nullRow = table.Row(0);
    table.SetNull(nullRow, 0);
    auto five = table.Row(5);
    TCVXKeyBuffer kn = asc.AllocShortKeyBuffer(), k5 = asc.AllocShortKeyBuffer();
    asc.MakeShortKeyFromRecordBuffer(nullRow.data(), kn.data());
    asc.MakeShortKeyFromRecordBuffer(five.data(), k5.data());
    EXPECT_EQ(kn[0], 1);
    // NULL sorts below any value, and a descending column reverses that too, so there NULL comes
    // last.
    EXPECT_EQ(asc.CompareShortKeys(kn.data(), k5.data(), false, 0, nullptr, nullptr), -1);
    EXPECT_EQ(desc.CompareShortKeys(kn.data(), k5.data(), false, 0, nullptr, nullptr), 1);
    EXPECT_EQ(asc.CompareShortKeys(kn.data(), kn.data(), false, 0, nullptr, nullptr), 0);

    // Cut values: equal without full keys; the records decide with them.
    table.Records[1] = table.Row(0, "abcdX");
    table.Records[2] = table.Row(0, "abcdY");
    const std::uint8_t ref1[6] = {0, 0, 0, 0, 1, 0}, ref2[6] = {0, 0, 0, 0, 2, 0};
    TCVXKeyBuffer kx = cut.AllocShortKeyBuffer(), ky = cut.AllocShortKeyBuffer(), kab = cut.AllocShortKeyBuffer();
    cut.MakeShortKeyFromRecordBuffer(table.Records[1].data(), kx.data());
    cut.MakeShortKeyFromRecordBuffer(table.Records[2].data(), ky.data());
    EXPECT_EQ(cut.CompareShortKeys(kx.data(), ky.data(), false, 0, ref1, ref2), 0);
    EXPECT_EQ(cut.CompareShortKeys(kx.data(), ky.data(), true, 0, ref1, ref2), -1);
    auto ab = table.Row(0, "ab");
    cut.MakeShortKeyFromRecordBuffer(ab.data(), kab.data());
    EXPECT_EQ(cut.CompareShortKeys(kab.data(), kx.data(), true, 0, nullptr, ref1), -1);  // shorter: no record read
    table.Records.clear();
    // With the records gone, the tie between the cut keys cannot be settled, and the comparison
    // raises an error rather than reporting the keys as equal.
    EXPECT_EQ(CodeOf([&] { cut.CompareShortKeys(kx.data(), ky.data(), true, 0, ref1, ref2); }), 20170);

    // Partial compare on "ab": "abcd..." compares equal, and greater once reset.
    cut.SetPartialCompare(ab.data(), true);
    EXPECT_EQ(cut.CompareShortKeys(kx.data(), kab.data(), false, 0, nullptr, nullptr), 0);
    cut.SetPartialCompare(ab.data(), false);
    EXPECT_EQ(cut.CompareShortKeys(kx.data(), kab.data(), false, 0, nullptr, nullptr), 1);

    // A reference is a 4-byte page number followed by a 2-byte item number, each low byte first.
    // The page decides before the item: page 2 item 5 sorts before page 3 item 0.
    const std::uint8_t p2i5[6] = {2, 0, 0, 0, 5, 0}, p3i0[6] = {3, 0, 0, 0, 0, 0}, p3i1[6] = {3, 0, 0, 0, 1, 0},
                       p3i2[6] = {3, 0, 0, 0, 2, 0}, pm1[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0};
    EXPECT_EQ(TCVXBTreeKeyRef::CompareReferences(p2i5, p3i0, 6), -1);
    EXPECT_EQ(TCVXBTreeKeyRef::CompareReferences(p3i1, p3i2, 6), -1);
    EXPECT_EQ(TCVXBTreeKeyRef::CompareReferences(pm1, p2i5, 6), -1);  // PageNo is signed
}

// The typed order a page search uses for an integer key must be the order
// of the general comparison (and of a model: NULL lowest, then the value,
// reversed in a descending column; equal keys by record id) for every whole
// number type, either direction, any pair: both sides are asked for random
// pairs in both orders, with the types' extremes, NULLs, equal values under
// different record ids, and negative page numbers in the ids.
TEST(BTree, TypedKeyOrderMatchesTheGeneralComparison) {
    const struct {
        TCVXBaseFieldType Type;
        std::int64_t Low, High;
    } types[] = {
        {bftSignedInt8, -128, 127},
        {bftUnsignedInt8, 0, 255},
        {bftSignedInt16, -32768, 32767},
        {bftUnsignedInt16, 0, 65535},
        {bftSignedInt32, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
        {bftUnsignedInt32, 0, std::numeric_limits<std::uint32_t>::max()},
        {bftSignedInt64, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()},
        {bftDate, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
        {bftTime, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
    };
    struct TEntry {
        std::optional<std::int64_t> Value;
        std::uint8_t Reference[6];
        TCVXKeyBuffer Key;
    };
    const auto sign = [](std::int64_t V) { return (V > 0) - (V < 0); };
    for (const auto& t : types) {
        for (const bool descending : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << int(t.Type) << (descending ? " descending" : ""));
            TTable table({{"K", t.Type, 0}});
            TCVXRecordKeyRef keyRef;
            keyRef.Assign(*MakeIndexDef({Col("K", 20, descending)}), &table.Fields, &table);
            // A fixed seed per type and direction makes a failure repeatable, while the cases
            // still draw different data.
            std::mt19937_64 rng(26417u + static_cast<unsigned>(t.Type) * 2 + descending);
            // The subtraction is unsigned because High minus Low overflows a signed 64-bit integer
            // for the widest type. For the signed 8-bit type, span is 255 and middle is -128 + 127
            // = -1.
            const std::uint64_t span = static_cast<std::uint64_t>(t.High) - static_cast<std::uint64_t>(t.Low);
            const std::int64_t middle = static_cast<std::int64_t>(static_cast<std::uint64_t>(t.Low) + span / 2);
            std::vector<TEntry> entries(120);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                TEntry& e = entries[i];
                // Of ten draws on average, one is NULL, one an extreme, four fall within 2 of the
                // middle and four anywhere in the range. The last branch stops one short of High,
                // which the extreme branch supplies.
                const std::uint64_t pick = rng() % 10;
                if (pick == 0) {
                    e.Value.reset();
                } else if (pick == 1) {
                    e.Value = rng() % 2 ? t.Low : t.High;
                } else if (pick < 6) {
                    e.Value = middle + static_cast<std::int64_t>(rng() % 5) - 2;  // many equal keys
                } else {
                    e.Value = static_cast<std::int64_t>(static_cast<std::uint64_t>(t.Low) + (span ? rng() % span : 0));
                }
                const auto page = static_cast<std::int32_t>(rng() % 7) - 3;
                // Item 65535 shows that the item number is compared as unsigned: read as signed it
                // would sort below 0. Pages run from -3 to 3 for the opposite reason.
                const auto item = static_cast<std::uint16_t>(rng() % 3 ? rng() % 4 : 65535);
                std::memcpy(e.Reference, &page, 4);
                e.Reference[4] = static_cast<std::uint8_t>(item & 0xFF);
                e.Reference[5] = static_cast<std::uint8_t>(item >> 8);
                auto row = table.NewRecord();
                const TCVXFieldDef& def = table.Fields.GetDef(0);
                if (!e.Value) {
                    table.SetNull(row, 0);
                } else if (t.Type == bftDate || t.Type == bftTime) {
                    const auto v = static_cast<std::int32_t>(*e.Value);
                    std::memcpy(row.data() + def.MemoryOffset, &v, 4);
                } else {
                    ASSERT_EQ(WriteIntegerField(t.Type, row.data() + def.MemoryOffset, *e.Value), def.MemoryDataSize);
                }
                e.Key = keyRef.AllocShortKeyBuffer();
                keyRef.MakeShortKeyFromRecordBuffer(row.data(), e.Key.data());
            }
            for (int n = 0; n < 3000; ++n) {
                const TEntry& a = entries[rng() % entries.size()];
                const TEntry& b = entries[rng() % entries.size()];
                // The model compares instead of subtracting, since a difference of 64-bit extremes
                // would overflow. With a NULL involved, the presence flags decide: NULL against a
                // value is 0 - 1 = -1, and two NULLs are equal.
                int model = a.Value && b.Value ? sign((*a.Value > *b.Value) - (*a.Value < *b.Value))
                                               : (a.Value.has_value() - b.Value.has_value());
                if (descending) model = -model;
                // An integer fits whole into the short key, so asking for full keys must not
                // change the answer.
                for (const bool fullKeys : {true, false}) {
                    const TCVXSearchKey key(keyRef, a.Key.data(), 0, fullKeys);
                    const int typed = key.Compare(b.Key.data(), b.Reference);
                    const int general =
                        keyRef.CompareShortKeys(a.Key.data(), b.Key.data(), fullKeys, 0, a.Reference, b.Reference);
                    // Only the sign of the typed result matters, whereas the general comparison
                    // must return exactly -1, 0 or 1.
                    ASSERT_EQ(sign(typed), model) << "typed order";
                    ASSERT_EQ(general, model) << "general order";
                }
                // CompareKeysOfKind gets no key definition, so the kind alone has to carry the
                // type and the direction. skGeneral has no such order and is left out.
                if (keyRef.SearchKind() != TCVXBTreeKeyRef::skGeneral)
                    ASSERT_EQ(TCVXBTreeKeyRef::CompareKeysOfKind(keyRef.SearchKind(), a.Key.data(), b.Key.data()), model)
                        << "order of sorted changes";
                // Equal keys: the record id decides, with a signed page number.
                if (model == 0) {
                    std::int32_t pa, pb;
                    std::memcpy(&pa, a.Reference, 4);
                    std::memcpy(&pb, b.Reference, 4);
                    const int ia = a.Reference[4] | (a.Reference[5] << 8), ib = b.Reference[4] | (b.Reference[5] << 8);
                    const int byId = pa != pb ? (pa < pb ? -1 : 1) : sign(ia - ib);
                    EXPECT_EQ(TCVXBTreeKeyRef::CompareReferences(a.Reference, b.Reference, 6), byId);
                }
            }
        }
    }
}

TEST(BTree, KeyPathNumbersAndFractions) {
    TCVXKeyPath p;
    p.AddItem(1, 2, 4);
    p.AddItem(9, 5, 10);
    // Each level refines the one above: entry 2 of 4, then 5 of 10 within it, gives (2 + 5/10) / 4
    // = 0.625. The result is a fraction, not a percentage.
    EXPECT_DOUBLE_EQ(p.GetApproxRecNoInPercents(), 25.0 / 40.0);
    const std::int64_t n = p.GetBitmapRecNoByIndexPosition(150);
    // Each entry number is raised by one and used as a digit in base 150 + 1: (2 + 1) * 151 + (5 +
    // 1) = 459. Without the raise, entry 0 at the top would vanish as a leading zero.
    EXPECT_EQ(n, 3 * 151 + 6);
    TCVXKeyPath q;
    // The way back divides by 151: 459 gives 3 remainder 6, and taking off the one yields entries
    // 2 and 5.
    q.FillItemsByBitmapRecNo(n, 150);
    ASSERT_EQ(q.Count, 2);
    EXPECT_EQ(q.Item(0).EntryNo, 2);
    EXPECT_EQ(q.Item(1).EntryNo, 5);
    TCVXKeyPath other;
    other.AddItem(1, 2, 4);
    // Paths of different depth cannot be ordered. At equal depth, the same entry in the parent
    // must lead to the same page, so page 8 against 9 is an error as well.
    EXPECT_EQ(CodeOf([&] { (void)p.Compare(other); }), 20051);
    other.AddItem(8, 5, 10);
    EXPECT_EQ(CodeOf([&] { (void)p.Compare(other); }), 20052);
    // The path already has two levels, so this fills it exactly to its limit and the next AddItem
    // must fail.
    for (int i = 0; i < MaxKeyPathLevels - 2; ++i) p.AddItem(1, 0, 1);
    EXPECT_EQ(CodeOf([&] { p.AddItem(1, 0, 1); }), 20069);
}

TEST(BTree, IntegrityCheckFindsDisorder) {
    TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}));
    for (int k : {1, 2, 3}) t.Insert(t.Table.Row(k));
    {
        TCVXBTreePageRef root = t.Index.Tree().GetIndexPage(0, t.IndexDef.RootPageNo, 1);
        std::int32_t big = 99;
        std::memcpy(root->GetPKey(0) + 1, &big, 4);
    }
    std::string message;
    EXPECT_EQ(CodeOf([&] { t.Index.CheckIntegrity(0); }, &message), 20028);
    EXPECT_NE(message.find("Index integrity error. PageNo="), std::string::npos);
}

// A damaged page from the store is refused before any key is used.
TEST(BTree, DamagedIndexPagesRaiseAnEngineError) {
    struct TDamage {
        const char* What;
        int Offset;  // in the page data
        std::vector<std::uint8_t> Bytes;
    };
    // Each case breaks one header field of the root. The count becomes 32767 and the prefix 4080,
    // both far beyond the 88 data bytes of the page; key size 9 contradicts the 5 of this index.
    const TDamage cases[] = {
        {"entry count past the page", 14, {0xFF, 0x7F}},
        {"key size of another tree", 12, {9, 0}},
        {"leaf flag not 0 or 1", 1, {7}},
        {"page prefix past the page", 16, {0xF0, 0x0F}},
        {"root flag cleared", 0, {0}},
    };
    for (const TDamage& d : cases) {
        SCOPED_TRACE(d.What);
        TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}), 128);
        for (int k = 0; k < 40; ++k) t.Insert(t.Table.Row(k));
        // The order matters: the tree has to be in the store before its bytes are patched, and the
        // cached copies must go, or Scan could be served an undamaged page.
        t.Store.ApplyChanges(0);
        t.Store.InvalidateSharedCache();
        std::vector<std::uint8_t>& raw = t.Store.RawPage(t.IndexDef.RootPageNo);
        std::copy(d.Bytes.begin(), d.Bytes.end(), raw.begin() + 40 + d.Offset);
        EXPECT_EQ(CodeOf([&] { t.Scan(); }), 20087);
        EXPECT_EQ(CodeOf([&] { t.Insert(t.Table.Row(5)); }), 20087);
    }
    // A child link pointing back at its parent stops at the path's depth.
    TIndexedTable t({{"K", bftSignedInt32, 0}}, MakeIndexDef({Col("K")}), 128);
    for (int k = 0; k < 40; ++k) t.Insert(t.Table.Row(k));
    t.Store.ApplyChanges(0);
    t.Store.InvalidateSharedCache();
    std::vector<std::uint8_t>& raw = t.Store.RawPage(t.IndexDef.RootPageNo);
    // The first entry follows the 18-byte header, and its child page number follows the 5-byte
    // key. Only the low byte is read, which is enough while page numbers stay below 256.
    const std::int32_t child = static_cast<std::int32_t>(raw[40 + 18 + 5]);
    std::vector<std::uint8_t>& childRaw = t.Store.RawPage(child);
    if (childRaw[40 + 1] == 0) {  // a node: point its first child at itself
        // The node becomes its own first child, so a descent through first entries would never
        // reach a leaf. A leaf holds record references at this place instead of child links, hence
        // the test above.
        std::memcpy(childRaw.data() + 40 + 18 + 5, &child, 4);
        EXPECT_EQ(CodeOf([&] { t.Scan(); }), 20087);
    }
}

}  // namespace
