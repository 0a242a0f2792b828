// Navigation through the table component, on a MEMORY database and on a disk
// file, over forty rows with twenty keys (each twice) on a non-unique index:
//  - a record filter event that is assigned while Filtered is off is not
//    consulted and makes no search: First/Next/Prior/Last step through the
//    index; switching Filtered on, and FindFirst with it off, still judge
//    every row by the event, and the handler can tell which record it judges;
//  - a range alone steps through the index too, and shows exactly what the
//    search shows: every row of a case table of bounds is compared with the
//    same walk made through the search (a filter that accepts every row), and
//    with the rows the test computes itself; a cursor moved out of the range
//    by an edit, a range with a filter that rejects rows, and a row inserted
//    into the range behave the same on both paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/components/ComponentsTestSupport.h"

namespace {

using namespace dbengine;
using Ids = std::vector<int>;

constexpr int kRows = 40;
constexpr int kKeys = 20;

std::u16string Key(int k) {
    char s[8];
    std::snprintf(s, sizeof s, "K%02d", k);
    return std::u16string(s, s + 3);
}

// The row with id i has key i % kKeys; rows are added in a scattered order.
int KeyOf(int id) { return id % kKeys; }

class Navigation : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        Db = componenttest::OpenTestDatabase(GetParam(), Dir, u"navigation");
        T = std::make_unique<TCVXTable>();
        T->SetDatabaseName(Db->DatabaseName());
        T->SetTableName(u"rows");
        T->FieldDefs().Add(u"ID", data::ftInteger);
        T->FieldDefs().Add(u"Name", data::ftString, 20);
        T->IndexDefs().Add(u"byName", u"Name", 0);
        if (!GetParam()) T->SetInMemory(true);
        T->CreateTable();
        T->SetIndexName(u"byName");
        T->Open();
        for (int n = 0; n < kRows; ++n) Add((n * 17 + 5) % kRows);
        T->First();
    }
    void TearDown() override {
        T.reset();
        Db.reset();
    }

    void Add(int id, int key = -1) {
        T->Append();
        T->FieldByName(u"ID").SetAsInteger(id);
        T->FieldByName(u"Name").SetAsString(Key(key < 0 ? KeyOf(id) : key));
        T->Post();
    }
    int Id() const { return T->FieldByName(u"ID").AsInteger(); }
    int CurrentKey() const { return std::stoi(rtl::U8(T->FieldByName(u"Name").AsString()).substr(1)); }
    Ids Forward() {
        Ids r;
        for (T->First(); !T->Eof(); T->Next()) r.push_back(Id());
        return r;
    }
    Ids Backward() {
        Ids r;
        for (T->Last(); !T->Bof(); T->Prior()) r.push_back(Id());
        std::reverse(r.begin(), r.end());
        return r;
    }
    Ids Keys(const Ids& ids) const {
        Ids k;
        for (int id : ids) k.push_back(KeyOf(id));
        return k;
    }
    std::int64_t Searched() const {
        auto* cursor = dynamic_cast<TCVXLocalCursor*>(T->Handle());
        return cursor && cursor->TableData ? cursor->TableData->SearchRecordReads : -1;
    }
    // A record filter that accepts every row, switched on: each step is a search.
    void SearchEveryStep() {
        T->SetOnFilterRecord([](data::TDataSet&, bool& accept) { accept = true; });
        T->SetFiltered(true);
    }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"navigation"};
    std::unique_ptr<TCVXDatabase> Db;
    std::unique_ptr<TCVXTable> T;
};

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, Navigation, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Disk" : "Memory"; });

TEST_P(Navigation, AnIdleRecordFilterIsNotConsultedAndMakesNoSearch) {
    const Ids all = Forward();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kRows));
    const Ids keys = Keys(all);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

    int calls = 0;
    T->SetOnFilterRecord([&](data::TDataSet& d, bool& accept) {
        ++calls;
        accept = d.FieldByName(u"ID").AsInteger() % 2 == 0;
    });
    std::int64_t before = Searched();
    ASSERT_GE(before, 0);
    EXPECT_EQ(Forward(), all);
    EXPECT_EQ(Backward(), all);
    EXPECT_EQ(T->RecordCount(), kRows);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Searched(), before) << "a walk with Filtered off searched";

    // On: the event decides, through the search.
    T->SetFiltered(true);
    Ids even;
    for (int id : all)
        if (id % 2 == 0) even.push_back(id);
    EXPECT_EQ(Forward(), even);
    EXPECT_EQ(Backward(), even);
    EXPECT_EQ(T->RecordCount(), kRows / 2);
    EXPECT_GT(calls, 0);
    EXPECT_GT(Searched(), before);

    // Off again: plain steps once more.
    T->SetFiltered(false);
    calls = 0;
    before = Searched();
    EXPECT_EQ(Forward(), all);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Searched(), before);

    // FindFirst and FindNext with Filtered off still ask the event, for their search alone.
    T->Last();
    ASSERT_TRUE(T->FindFirst());
    EXPECT_EQ(Id(), even.front());
    ASSERT_TRUE(T->FindNext());
    EXPECT_EQ(Id(), even[1]);
    EXPECT_GT(calls, 0);
    calls = 0;
    before = Searched();
    T->Next();
    EXPECT_EQ(Id(), all[static_cast<std::size_t>(std::find(all.begin(), all.end(), even[1]) - all.begin()) + 1])
        << "after the search the next row is the next of all rows";
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Searched(), before);
}

TEST_P(Navigation, TheHandlerCanTellWhichRecordItJudges) {
    // The bookmark of the record being judged, seen from the handler, is the
    // bookmark the record has when the table stands on it.
    std::map<int, data::TBookmark> judged;
    T->SetOnFilterRecord([&](data::TDataSet& d, bool& accept) {
        const int id = d.FieldByName(u"ID").AsInteger();
        judged[id] = T->FilterBookmark();
        accept = id % 3 == 0;
    });
    EXPECT_TRUE(T->FilterBookmark().empty()) << "outside the handler";
    T->SetFiltered(true);
    int shown = 0;
    for (T->First(); !T->Eof(); T->Next(), ++shown) {
        ASSERT_TRUE(judged.count(Id()));
        const data::TBookmark here = T->GetBookmark();
        const data::TBookmark seen = judged[Id()];
        ASSERT_EQ(seen.size(), here.size());
        EXPECT_TRUE(std::equal(seen.begin(), seen.begin() + 6, here.begin())) << Id();
    }
    EXPECT_EQ(shown, (kRows + 2) / 3);
    EXPECT_GE(judged.size(), static_cast<std::size_t>(kRows)) << "every row was judged";
    EXPECT_TRUE(T->FilterBookmark().empty());
}

struct TRangeCase {
    const char* What;
    int Start;  // -1: the bound left empty
    bool StartExclusive;
    int End;
    bool EndExclusive;
};

const TRangeCase kRanges[] = {
    {"both bounds inclusive", 5, false, 9, false},
    {"both bounds exclusive", 5, true, 9, true},
    {"one key", 7, false, 7, false},
    {"one key, exclusive start: empty", 7, true, 7, false},
    {"from a key to beyond the last", 15, false, kKeys + 5, false},
    {"from an empty start bound (NULL, first in the index) to a key", -1, false, 3, false},
    {"the whole table", 0, false, kKeys - 1, false},
    {"past the last key: empty", kKeys + 3, false, kKeys + 9, false},
};

class RangeNavigation : public Navigation {
protected:
    void Apply(const TRangeCase& c) {
        T->SetRangeStart();
        if (c.Start >= 0) T->FieldByName(u"Name").SetAsString(Key(c.Start));
        T->SetKeyExclusive(c.StartExclusive);
        T->SetRangeEnd();
        T->FieldByName(u"Name").SetAsString(Key(c.End));
        T->SetKeyExclusive(c.EndExclusive);
        T->ApplyRange();
    }
    static bool Inside(const TRangeCase& c, int key) {
        if (c.Start >= 0 && (c.StartExclusive ? key <= c.Start : key < c.Start)) return false;
        if (c.EndExclusive ? key >= c.End : key > c.End) return false;
        return true;
    }
};

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, RangeNavigation, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Disk" : "Memory"; });

TEST_P(RangeNavigation, ARangeAloneStepsThroughTheIndexAndShowsWhatTheSearchShows) {
    const Ids all = Forward();
    for (const TRangeCase& c : kRanges) {
        SCOPED_TRACE(c.What);
        Ids wanted;
        for (int id : all)
            if (Inside(c, KeyOf(id))) wanted.push_back(id);
        Apply(c);
        const std::int64_t before = Searched();
        const Ids stepped = Forward();
        const std::int64_t reads = Searched() - before;
        EXPECT_EQ(stepped, wanted);
        EXPECT_EQ(Backward(), wanted);
        EXPECT_EQ(T->RecordCount(), static_cast<int>(wanted.size()));
        if (wanted.size() > 2) {
            EXPECT_LT(reads, static_cast<std::int64_t>(wanted.size())) << "the walk searched for each row";
        }

        // The same walks through the search.
        SearchEveryStep();
        EXPECT_EQ(Forward(), wanted);
        EXPECT_EQ(Backward(), wanted);
        T->SetFiltered(false);
        T->CancelRange();
    }
    EXPECT_EQ(Forward(), all);
}

TEST_P(RangeNavigation, ARowEditedOutOfTheRangeMovesOnAsTheSearchWould) {
    // A script of moves and one edit that takes the current row out of the
    // range (to a key after it, then to one before it); run with the range
    // alone and with the search, it must give the same rows and ends.
    const auto script = [&](bool search, int newKey) {
        std::vector<std::string> seen;
        if (search) SearchEveryStep();
        Apply({"5..9", 5, false, 9, false});
        T->First();
        T->Next();
        T->Next();
        const int edited = Id();
        T->Edit();
        T->FieldByName(u"Name").SetAsString(Key(newKey));
        T->Post();
        seen.push_back("after post " + std::to_string(Id()));
        for (int i = 0; i < 3 && !T->Eof(); ++i) {
            T->Next();
            seen.push_back(T->Eof() ? "eof" : std::to_string(Id()));
        }
        for (int i = 0; i < 12 && !T->Bof(); ++i) {
            T->Prior();
            seen.push_back(T->Bof() ? "bof" : std::to_string(Id()));
        }
        Ids shown = Forward();
        for (int id : shown) seen.push_back("shown " + std::to_string(id));
        // Undo for the next run.
        T->CancelRange();
        T->SetFiltered(false);
        T->SetOnFilterRecord(nullptr);
        T->First();
        while (Id() != edited) T->Next();
        T->Edit();
        T->FieldByName(u"Name").SetAsString(Key(KeyOf(edited)));
        T->Post();
        return seen;
    };
    for (int newKey : {12, 2}) {
        SCOPED_TRACE(newKey);
        const auto stepped = script(false, newKey);
        const auto searched = script(true, newKey);
        EXPECT_EQ(stepped, searched);
        EXPECT_EQ(std::count_if(stepped.begin(), stepped.end(),
                                [](const std::string& s) { return s.rfind("shown ", 0) == 0; }),
                  9)
            << "the range keeps the nine other rows of keys 5 to 9";
    }
}

TEST_P(RangeNavigation, ARangeWithARejectingFilterStillSearches) {
    const Ids all = Forward();
    int calls = 0;
    T->SetOnFilterRecord([&](data::TDataSet& d, bool& accept) {
        ++calls;
        accept = d.FieldByName(u"ID").AsInteger() >= kKeys;
    });
    T->SetFiltered(true);
    Apply({"3..11", 3, false, 11, false});
    Ids wanted;
    for (int id : all)
        if (id >= kKeys && KeyOf(id) >= 3 && KeyOf(id) <= 11) wanted.push_back(id);
    EXPECT_EQ(Forward(), wanted);
    EXPECT_EQ(Backward(), wanted);
    EXPECT_EQ(T->RecordCount(), static_cast<int>(wanted.size()));
    EXPECT_GT(calls, 0);

    // A new row of the range joins it when the filter lets it through, and
    // only then; a key outside the range never shows.
    Add(100, 4);
    Add(7, 5);  // the filter rejects ids below kKeys
    Add(101, 14);
    Ids more = wanted;
    more.push_back(100);
    const Ids shown = Forward();
    EXPECT_EQ(shown.size(), more.size());
    EXPECT_TRUE(std::is_permutation(shown.begin(), shown.end(), more.begin()));
    EXPECT_EQ(Backward(), shown);
}

TEST_P(RangeNavigation, ARowInsertedIntoTheRangeIsSteppedOver) {
    Apply({"5..9", 5, false, 9, false});
    Add(200, 6);
    Add(201, 9);
    Add(202, 10);
    Add(203, 4);
    const Ids stepped = Forward();
    ASSERT_EQ(stepped.size(), 12u);
    EXPECT_EQ(std::count(stepped.begin(), stepped.end(), 200), 1);
    EXPECT_EQ(std::count(stepped.begin(), stepped.end(), 201), 1);
    EXPECT_EQ(Backward(), stepped);
    Ids keys;
    for (T->First(); !T->Eof(); T->Next()) keys.push_back(CurrentKey());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.front(), 5);
    EXPECT_EQ(keys.back(), 9);
    SearchEveryStep();
    EXPECT_EQ(Forward(), stepped);
}

}  // namespace
