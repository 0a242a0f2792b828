// Key seeks of the table component (FindNearest, GotoNearest with an
// exclusive key, FindKey) on an unrestricted view, on a MEMORY database and on
// a disk file: an integer column with NULLs, gaps between the keys, one key
// repeated over several leaf pages, and deleted rows, on a one-column index
// and (with a one-column and a full key) on a two-column one. Every seek lands
// where the index walk made step by step says the first row not below the key
// stands, the run of equal keys it reports (when it can tell) is the walk's,
// the steps after it (both ways) go on from there, and the same seek through
// the view's search (a filter that accepts every row) lands on the same row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXTable.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/components/ComponentsTestSupport.h"

namespace {

using namespace dbengine;

constexpr int kSeekRows = 2400;
constexpr int kRepeated = 100;

// Row id -> key: every 41st row NULL, rows 601..1400 all kRepeated, the
// others even keys 10..188 (odd keys and most of the range have no row).
std::optional<int> SeekKeyOf(int id) {
    if (id % 41 == 0) return std::nullopt;
    if (id > 600 && id <= 1400) return kRepeated;
    return 10 + 2 * ((id * 37) % 90);
}

struct TRow {
    int Id;
    std::optional<int> Key;
};

// Index order on (key, id) with NULL first, against a key of one or two values.
int CompareToKey(const TRow& Row, const std::vector<int>& Key, bool WithId) {
    if (!Row.Key) return -1;
    if (*Row.Key != Key[0]) return *Row.Key < Key[0] ? -1 : 1;
    if (Key.size() < 2 || !WithId) return 0;
    return Row.Id < Key[1] ? -1 : (Row.Id > Key[1] ? 1 : 0);
}

class TableSeek : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        Db = componenttest::OpenTestDatabase(GetParam(), Dir, u"seek");
        T = std::make_unique<TCVXTable>();
        T->SetDatabaseName(Db->DatabaseName());
        T->SetTableName(u"rows");
        T->FieldDefs().Add(u"ID", data::ftInteger);
        T->FieldDefs().Add(u"K", data::ftInteger);
        T->IndexDefs().Add(u"byK", u"K", 0);
        T->IndexDefs().Add(u"byKId", u"K;ID", 0);
        if (!GetParam()) T->SetInMemory(true);
        T->CreateTable();
        T->SetIndexName(u"byK");
        T->Open();
        Db->StartTransaction();
        for (int n = 0; n < kSeekRows; ++n) {
            const int id = 1 + (n * 1031) % kSeekRows;  // a scattered order
            T->Append();
            T->FieldByName(u"ID").SetAsInteger(id);
            if (const auto k = SeekKeyOf(id)) T->FieldByName(u"K").SetAsInteger(*k);
            T->Post();
        }
        Db->Commit(true);
        // Deleted rows: every 53rd, the first of the repeated key and the
        // first row of the lowest key.
        std::vector<TRow> walk = Walk();
        std::vector<int> gone;
        for (const TRow& r : walk) {
            if (r.Id % 53 == 0) gone.push_back(r.Id);
        }
        for (const TRow& r : walk)
            if (r.Key == kRepeated) {
                gone.push_back(r.Id);
                break;
            }
        for (const TRow& r : walk)
            if (r.Key) {
                gone.push_back(r.Id);
                break;
            }
        for (T->First(); !T->Eof();) {
            if (std::find(gone.begin(), gone.end(), Id()) != gone.end())
                T->Delete();
            else
                T->Next();
        }
    }
    void TearDown() override {
        T.reset();
        Db.reset();
    }

    int Id() const { return T->FieldByName(u"ID").AsInteger(); }
    // The rows in index order, step by step from the first.
    std::vector<TRow> Walk() {
        std::vector<TRow> rows;
        for (T->First(); !T->Eof(); T->Next()) {
            const data::TField& k = T->FieldByName(u"K");
            rows.push_back({Id(), k.IsNull() ? std::nullopt : std::optional<int>(k.AsInteger())});
        }
        return rows;
    }
    static std::vector<data::TVariant> Values(const std::vector<int>& Key) {
        std::vector<data::TVariant> v;
        for (int k : Key) v.emplace_back(k);
        return v;
    }
    // The id a seek lands on (-1 past the end of a FindKey that fails).
    int Nearest(const std::vector<int>& Key, bool Exclusive) {
        if (!Exclusive) {
            T->FindNearest(Values(Key));
            return Id();
        }
        T->SetKey();
        T->SetKeyExclusive(true);
        T->SetKeyFieldCount(static_cast<int>(Key.size()));
        T->FieldByName(u"K").SetAsInteger(Key[0]);
        if (Key.size() > 1) T->FieldByName(u"ID").SetAsInteger(Key[1]);
        T->GotoNearest();
        return Id();
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"seek"};
    std::unique_ptr<TCVXDatabase> Db;
    std::unique_ptr<TCVXTable> T;
};

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, TableSeek, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Disk" : "Memory"; });

TEST_P(TableSeek, ASeekLandsOnTheFirstRowNotBelowTheKeyAndStepsOnFromThere) {
    const struct {
        const char* Index;
        std::vector<std::vector<int>> Keys;
    } indexes[] = {
        {"byK",
         {{-5}, {0}, {9}, {10}, {11}, {12}, {99}, {kRepeated}, {101}, {187}, {188}, {189}, {100000}}},
        // A key of the first column alone, and keys of both columns landing
        // inside the repeated key's run (on a deleted row's place too) and at its ends.
        {"byKId",
         {{-5},
          {kRepeated},
          {kRepeated, 0},
          {kRepeated, 601},
          {kRepeated, 602},
          {kRepeated, 954},
          {kRepeated, 1000},
          {kRepeated, 1400},
          {kRepeated, 1401},
          {188, 0},
          {188, 100000}}},
    };
    int knownRuns = 0;
    for (const auto& index : indexes) {
        T->SetIndexName(rtl::Utf8ToUtf16(index.Index));
        const std::vector<TRow> walk = Walk();
        ASSERT_GT(walk.size(), 2000u);
        const bool withId = std::string(index.Index) == "byKId";
        for (const std::vector<int>& key : index.Keys) {
            for (const bool exclusive : {false, true}) {
                SCOPED_TRACE(std::string(index.Index) + " key " + std::to_string(key[0]) +
                             (key.size() > 1 ? "," + std::to_string(key[1]) : "") + (exclusive ? " exclusive" : ""));
                std::size_t p = 0;
                while (p < walk.size()) {
                    const int c = CompareToKey(walk[p], key, withId);
                    if (exclusive ? c > 0 : c >= 0) break;
                    ++p;
                }
                const int landed = Nearest(key, exclusive);
                if (p == walk.size()) {
                    // Nothing at or above the key: the table stands on its last row.
                    EXPECT_EQ(landed, walk.back().Id);
                    continue;
                }
                ASSERT_EQ(landed, walk[p].Id);
                if (!exclusive) {
                    // The run of equal keys the seek reports, when it can tell it.
                    std::size_t equal = p;
                    while (equal < walk.size() && CompareToKey(walk[equal], key, withId) == 0) ++equal;
                    const std::int32_t run = T->Handle()->FoundKeyRun;
                    if (run != -1) {
                        EXPECT_EQ(run, static_cast<std::int32_t>(equal - p)) << "the run the seek reports";
                        ++knownRuns;
                    }
                }
                for (std::size_t q = p + 1; q < p + 4; ++q) {
                    T->Next();
                    if (q >= walk.size()) {
                        EXPECT_TRUE(T->Eof());
                        break;
                    }
                    ASSERT_FALSE(T->Eof());
                    EXPECT_EQ(Id(), walk[q].Id) << "step " << q - p << " after the seek";
                }
                Nearest(key, exclusive);
                T->Prior();
                if (p == 0) {
                    EXPECT_TRUE(T->Bof());
                } else {
                    EXPECT_EQ(Id(), walk[p - 1].Id) << "the step back after the seek";
                }

                // FindKey finds the first row of an equal key, else stays.
                if (!exclusive) {
                    T->First();
                    const int before = Id();
                    const bool equal = CompareToKey(walk[p], key, withId) == 0;
                    EXPECT_EQ(T->FindKey(Values(key)), equal);
                    EXPECT_EQ(Id(), equal ? walk[p].Id : before);
                }

                // The view's search (every row accepted) lands on the same row.
                T->SetOnFilterRecord([](data::TDataSet&, bool& accept) { accept = true; });
                T->SetFiltered(true);
                EXPECT_EQ(Nearest(key, exclusive), walk[p].Id) << "through the search";
                T->SetFiltered(false);
            }
        }
    }
    EXPECT_GT(knownRuns, 5) << "most runs lie within a leaf page";
}

// Seeks one after another, in rising, falling and mixed order, with steps in
// between: a seek may start from the leaf of the last answer only when that
// leaf holds the first row not below the key. Standing inside the repeated
// key's run (which spans leaf pages), a seek of that key must land on the
// run's first row, on an earlier leaf; after a change the next seek must not
// trust the old leaf.
TEST_P(TableSeek, SeeksInAnyOrderLandWhereTheWalkSays) {
    std::vector<TRow> walk = Walk();
    const auto expected = [&](int Key) {
        std::size_t p = 0;
        while (p < walk.size() && CompareToKey(walk[p], {Key}, false) < 0) ++p;
        return p;
    };
    const auto check = [&](int Key, int Steps) {
        SCOPED_TRACE("key " + std::to_string(Key) + " after " + std::to_string(Steps) + " steps");
        const std::size_t p = expected(Key);
        T->FindNearest(Values({Key}));
        if (p == walk.size()) {
            EXPECT_EQ(Id(), walk.back().Id);
            return;
        }
        ASSERT_EQ(Id(), walk[p].Id);
        const std::int32_t run = T->Handle()->FoundKeyRun;
        if (run != -1) {
            std::size_t equal = p;
            while (equal < walk.size() && CompareToKey(walk[equal], {Key}, false) == 0) ++equal;
            EXPECT_EQ(run, static_cast<std::int32_t>(equal - p));
        }
        for (int s = 0; s < Steps && p + 1 + s < walk.size(); ++s) {
            T->Next();
            ASSERT_EQ(Id(), walk[p + 1 + s].Id);
        }
    };
    // Rising through the whole range in small strides, then falling, then mixed.
    for (int key = 8; key <= 190; key += 3) check(key, key % 4);
    for (int key = 190; key >= 8; key -= 7) check(key, 2);
    const int mixed[] = {100, 99, 101, 100, 12, 188, 100, 187, 10, 9, 100, 150, 151, 100};
    for (int key : mixed) check(key, 5);
    // Deep inside the repeated run, then the run's key again.
    check(kRepeated, 0);
    for (int s = 0; s < 600 && !T->Eof(); ++s) T->Next();
    ASSERT_EQ(T->FieldByName(u"K").AsInteger(), kRepeated);
    check(kRepeated, 1);
    check(kRepeated + 2, 1);

    // A row with a key no other row has, added and deleted right after a
    // seek near it: the next seek finds it, and then does not.
    check(150, 0);
    T->Append();
    T->FieldByName(u"ID").SetAsInteger(5000);
    T->FieldByName(u"K").SetAsInteger(151);
    T->Post();
    T->FindNearest(Values({151}));
    EXPECT_EQ(Id(), 5000);
    T->Delete();
    check(151, 1);
}

// A tree of one page, whose root is its leaf: the seek reads the landing
// entry and counts the run on the root itself. A run ends inside the page
// unless it is the last key.
TEST_P(TableSeek, ASeekInATreeOfOnePage) {
    TCVXTable few;
    few.SetDatabaseName(Db->DatabaseName());
    few.SetTableName(u"few");
    few.FieldDefs().Add(u"ID", data::ftInteger);
    few.FieldDefs().Add(u"K", data::ftInteger);
    few.IndexDefs().Add(u"byK", u"K", 0);
    if (!GetParam()) few.SetInMemory(true);
    few.CreateTable();
    few.SetIndexName(u"byK");
    few.Open();
    const std::optional<int> keys[] = {5, 5, 5, 7, std::nullopt, 9, 9, 3, 11, 7, 5, 13};
    for (int id = 1; id <= 12; ++id) {
        few.Append();
        few.FieldByName(u"ID").SetAsInteger(id);
        if (const auto k = keys[id - 1]) few.FieldByName(u"K").SetAsInteger(*k);
        few.Post();
    }
    const auto id = [&] { return few.FieldByName(u"ID").AsInteger(); };
    std::vector<TRow> walk;
    for (few.First(); !few.Eof(); few.Next()) {
        const data::TField& k = few.FieldByName(u"K");
        walk.push_back({id(), k.IsNull() ? std::nullopt : std::optional<int>(k.AsInteger())});
    }
    ASSERT_EQ(walk.size(), 12u);
    for (const int key : {-1, 3, 4, 5, 6, 7, 9, 10, 11, 13, 14}) {
        SCOPED_TRACE("key " + std::to_string(key));
        std::size_t p = 0;
        while (p < walk.size() && CompareToKey(walk[p], {key}, false) < 0) ++p;
        few.FindNearest({data::TVariant(key)});
        if (p == walk.size()) {
            EXPECT_EQ(id(), walk.back().Id);
            continue;
        }
        ASSERT_EQ(id(), walk[p].Id);
        std::size_t equal = p;
        while (equal < walk.size() && CompareToKey(walk[equal], {key}, false) == 0) ++equal;
        EXPECT_EQ(few.Handle()->FoundKeyRun,
                  equal == walk.size() ? -1 : static_cast<std::int32_t>(equal - p));
        for (std::size_t q = p + 1; q < walk.size(); ++q) {
            few.Next();
            ASSERT_FALSE(few.Eof());
            EXPECT_EQ(id(), walk[q].Id);
        }
        few.Next();
        EXPECT_TRUE(few.Eof());
    }
}

// A seek leaves its place for the next step; a change to the table in
// between (the landed row deleted, a row inserted before it) must not let
// the step go on from the old place.
TEST_P(TableSeek, AChangeAfterTheSeekIsSeenByTheNextStep) {
    std::vector<TRow> walk = Walk();
    std::size_t p = 0;
    while (!walk[p].Key || *walk[p].Key < 150) ++p;
    T->FindNearest(Values({150}));
    ASSERT_EQ(Id(), walk[p].Id);
    T->Delete();  // stands on the next row afterwards
    ASSERT_FALSE(T->Eof());
    EXPECT_EQ(Id(), walk[p + 1].Id);
    T->Next();
    EXPECT_EQ(Id(), walk[p + 2].Id);

    T->FindNearest(Values({150}));
    ASSERT_EQ(Id(), walk[p + 1].Id);
    // A new row with the same key and a lower id than every row goes first in
    // record order or not; either way the walk after it is the table's walk.
    T->Append();
    T->FieldByName(u"ID").SetAsInteger(0);
    T->FieldByName(u"K").SetAsInteger(150);
    T->Post();
    walk = Walk();
    T->FindNearest(Values({150}));
    std::size_t first = 0;
    while (!walk[first].Key || *walk[first].Key < 150) ++first;
    ASSERT_EQ(Id(), walk[first].Id);
    for (std::size_t r = first + 1; r < first + 5; ++r) {
        T->Next();
        EXPECT_EQ(Id(), walk[r].Id);
    }
}

}  // namespace
