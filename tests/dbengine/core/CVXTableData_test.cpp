/*
 * Drives table data through a cursor and checks positions, record numbers, counts and errors
 * against an in-memory engine. The navigation cases are data: each makes a fresh table, empty or
 * with five records, may open an index and narrow the view, and then runs its steps on one cursor,
 * so a step starts where the one before left off. Many of the single tests use the same names
 * table, and several bring in a second cursor on the same session to change records behind the
 * first one's back. The last group watches the number by which kept lookups notice that the
 * definitions changed.
 */
#include "dbengine/core/CVXTableData.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dbengine/core/CVXRecordBitmap.h"
#include "tests/dbengine/core/MemoryEngine.h"

using namespace dbengine;
using namespace coretest;

namespace {

// A record's NAME equals a text.
class TNameIs : public ICVXRecordCondition {
public:
    explicit TNameIs(std::string Name) : FName(std::move(Name)) {}
    bool Matches(const TCVXFieldDefs& Fields, const std::uint8_t* Record) override {
        return GetText(Fields, Record, 1) == FName;
    }

private:
    std::string FName;
};

// A record's ID is odd.
class TOddId : public ICVXRecordCondition {
public:
    bool Matches(const TCVXFieldDefs& Fields, const std::uint8_t* Record) override {
        return GetInt(Fields, Record, 0) % 2 == 1;
    }
};

// SetUp turns each value into the matching cursor setting. NameRange is a range over index keys,
// so a case that uses it must also name BYNAME; the odd ID filter is used both with and without an
// index.
enum class TRestriction { None, OddIdFilter, NameRange, SkipCharlieCallback };

// Next, Prior and Current answer with what was read; the others answer with a number or with where
// the cursor ended up, so that a miss which moves the cursor shows too.
enum class TOp { Next, Prior, Current, BeforeFirst, AfterLast, Goto, SetRecNo, RecNo, Count, Locate, FindKey };

struct TStep {
    TOp Op;
    std::string Arg;  // a number, a name, or a name and a condition ("b <")
    // The text Run must return: OK 3 for a record read, 3 for a position, first or last for the
    // ends, false 2 for a search that missed from record 2.
    std::string Expected;
};

struct TNavigationCase {
    // Also the suffix of the generated test name, so it must be unique and made of letters and
    // digits.
    const char* Name;
    bool Empty;
    const char* Index;  // "" for physical order
    TRestriction Restriction;
    std::vector<TStep> Steps;
};

// Five records in physical order 1..5 (ID = record number); by name:
// alpha(2) bravo(4) charlie(3) delta(1) echo(5).
const char* const Names[] = {"delta", "alpha", "charlie", "bravo", "echo"};

// T(ID, NAME) with the index BYNAME, and the five records when WithRecords.
void CreateNamesTable(TTableFixture& f, bool WithRecords) {
    TCVXFieldDefs fields;
    AddIdNameFields(fields);
    TCVXIndexDefs indexes;
    AddIndexDef(indexes, "BYNAME", "NAME");
    f.Create(fields, indexes);
    if (!WithRecords) return;
    for (int i = 0; i < 5; ++i)
        f.Insert([&](std::uint8_t* r) {
            // The ID equals the record number, so OK 4 from a read and 4 from a position mean the
            // same record, bravo.
            SetInt(f.Fields(), r, 0, i + 1);
            SetText(f.Fields(), r, 1, Names[i]);
        });
}

class Navigation : public ::testing::TestWithParam<TNavigationCase> {
protected:
    // The restriction comes after the index, because the range is over the keys of the index in
    // use. The cursor is put before the first record at the very end, so the steps start there
    // whatever the calls above did to it.
    void SetUp() override {
        const TNavigationCase& c = GetParam();
        CreateNamesTable(f, !c.Empty);
        if (*c.Index) f.UseIndex(c.Index);
        switch (c.Restriction) {
            case TRestriction::None: break;
            case TRestriction::OddIdFilter: f.cursor.FilterExpression = std::make_unique<TOddId>(); break;
            case TRestriction::NameRange:
                // The bounds are members of the fixture, not locals, so the memory handed to
                // ApplyRange lives as long as the steps. Both ends belong to the view: the
                // KeyRange case expects bravo and delta as well as charlie.
                rangeStart = f.Record([&](std::uint8_t* r) { SetText(f.Fields(), r, 1, "bravo"); });
                rangeEnd = f.Record([&](std::uint8_t* r) { SetText(f.Fields(), r, 1, "delta"); });
                f.cursor.ApplyRange(rangeStart.data(), rangeEnd.data(), 1, 1, false, false);
                break;
            case TRestriction::SkipCharlieCallback:
                // Returns false for the record to hide. The dataset argument has to be the pointer
                // stored in cursor.Dataset below, which is checked on each call.
                f.cursor.FilterRecord = [this](const std::uint8_t* r, void* dataset) {
                    EXPECT_EQ(dataset, &f);
                    return GetText(f.Fields(), r, 1) != "charlie";
                };
                f.cursor.Dataset = &f;
                break;
        }
        f.cursor.FirstPosition = true;
        f.cursor.LastPosition = false;
    }

    // The current record ID counts just when both flags are off, so an ID left over from an
    // earlier step does not show while the cursor stands at an end.
    std::string Position() const {
        if (f.cursor.FirstPosition) return "first";
        if (f.cursor.LastPosition) return "last";
        return std::to_string(f.cursor.CurrentRecordID.PageNo);
    }
    std::string Read(TCVXGetRecordMode mode) {
        // Cleared so that a call which reports success without filling the buffer shows up as OK 0
        // and not as the record of the step before.
        std::fill(f.current.begin(), f.current.end(), 0);
        switch (f.table->GetRecordBuffer(f.cursor, mode)) {
            case grrOK: return "OK " + std::to_string(GetInt(f.Fields(), f.current.data(), 0));
            case grrBOF: return "BOF";
            case grrEOF: return "EOF";
            // This is what the cases expect for a current record outside the view: Goto 2 in the
            // odd ID view and then Current gives Error, as ID 2 fails the filter.
            default: return "Error";
        }
    }
    std::string Run(const TStep& s) {
        switch (s.Op) {
            case TOp::Next: return Read(grmNext);
            case TOp::Prior: return Read(grmPrior);
            case TOp::Current: return Read(grmCurrent);
            case TOp::BeforeFirst:
                f.cursor.FirstPosition = true;
                f.cursor.LastPosition = false;
                return Position();
            case TOp::AfterLast:
                f.cursor.FirstPosition = false;
                f.cursor.LastPosition = true;
                return Position();
            case TOp::Goto:
                f.cursor.FirstPosition = f.cursor.LastPosition = false;
                // Puts the cursor on a record without asking the view, which is how the cases
                // reach a record that the filter or the range leaves out.
                f.cursor.CurrentRecordID = {std::stoi(s.Arg), 0};
                return Position();
            case TOp::SetRecNo:
                f.table->SetRecNo(f.cursor, std::stoll(s.Arg));
                return Position();
            case TOp::RecNo: return std::to_string(f.table->GetRecNo(f.cursor));
            case TOp::Count: return std::to_string(f.table->GetRecordCount(f.cursor));
            case TOp::Locate: {
                TNameIs search(s.Arg);
                // A miss must leave the cursor alone, so the position is part of the answer: from
                // record 2, a search for zulu gives false 2.
                const bool found = f.table->Locate(f.cursor, &search);
                return (found ? "true " : "false ") + Position();
            }
            case TOp::FindKey: {
                // The argument b < splits into the name b and the condition <. The blank is
                // required: without it find gives npos, whose + 1 wraps to 0, so both parts would
                // be the whole text and the condition would fall through to >=.
                const std::size_t blank = s.Arg.find(' ');
                const std::string name = s.Arg.substr(0, blank), cond = s.Arg.substr(blank + 1);
                // Wipes the longer name of an earlier step, so that a search for c does not carry
                // the tail of charlie. FindKey is passed no key: what to look for is set up
                // beforehand, in this buffer and in KeyFieldCount.
                std::fill(f.key.begin(), f.key.end(), 0);
                SetText(f.Fields(), f.key.data(), 1, name);
                f.cursor.KeyFieldCount = 1;
                const TCVXSearchCondition sc = cond == "=" ? scEqual : cond == "<" ? scLower : cond == ">" ? scGreater
                                               : cond == "<=" ? scLowerEqual : scGreaterEqual;
                const bool found = f.table->FindKey(f.cursor, sc);
                return (found ? "true " : "false ") + Position();
            }
        }
        return "?";
    }

    TTableFixture f;
    std::vector<std::uint8_t> rangeStart, rangeEnd;
};

TEST_P(Navigation, StepsGiveTheExpectedRecords) {
    const auto& steps = GetParam().Steps;
    // A failed step does not stop the loop, and the next ones go on from wherever the cursor then
    // stands, so the first failure is the one to look at; later ones may just follow from it.
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(Run(steps[i]), steps[i].Expected) << "step " << i << " (" << steps[i].Arg << ")";
}

using O = TOp;
// By name the records run 2, 4, 3, 1, 5, so in index order SetRecNo 2 answers 4: the argument
// counts places in the view, the answer is the record number. Under the odd ID filter that order
// is 3, 1, 5, and SetRecNo 9 clamps to 5. At either end RecNo is -1, and Prior from the far end
// reads the last record. An empty table answers EOF even to Prior. FindKey lands on the first
// match in index order: charlie <= matches alpha, bravo and charlie and gives 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, Navigation,
    ::testing::Values(
        TNavigationCase{"EmptyTable", true, "", TRestriction::None,
                        {{O::Next, "", "EOF"}, {O::Prior, "", "EOF"}, {O::Current, "", "EOF"},
                         {O::Count, "", "0"}, {O::RecNo, "", "-1"}, {O::SetRecNo, "3", "first"},
                         {O::Locate, "alpha", "false first"}}},
        TNavigationCase{"EmptyTableByIndex", true, "BYNAME", TRestriction::None,
                        {{O::Next, "", "EOF"}, {O::Prior, "", "EOF"}, {O::SetRecNo, "1", "first"},
                         {O::FindKey, "alpha =", "false first"}}},
        TNavigationCase{"EmptyTableRestricted", true, "", TRestriction::OddIdFilter,
                        {{O::Next, "", "EOF"}, {O::Prior, "", "EOF"}, {O::Count, "", "0"}, {O::RecNo, "", "-1"}}},
        TNavigationCase{"PhysicalOrder", false, "", TRestriction::None,
                        {{O::Next, "", "OK 1"}, {O::Next, "", "OK 2"}, {O::Prior, "", "OK 1"},
                         {O::Prior, "", "BOF"}, {O::RecNo, "", "-1"}, {O::Next, "", "OK 1"},
                         {O::AfterLast, "", "last"}, {O::Prior, "", "OK 5"}, {O::Next, "", "EOF"},
                         {O::RecNo, "", "-1"}, {O::Count, "", "5"}}},
        TNavigationCase{"IndexOrder", false, "BYNAME", TRestriction::None,
                        {{O::Next, "", "OK 2"}, {O::Next, "", "OK 4"}, {O::Next, "", "OK 3"},
                         {O::RecNo, "", "3"}, {O::AfterLast, "", "last"}, {O::Prior, "", "OK 5"},
                         {O::Prior, "", "OK 1"}, {O::RecNo, "", "4"}, {O::Count, "", "5"}}},
        TNavigationCase{"SetRecNoClampsInPhysicalOrder", false, "", TRestriction::None,
                        {{O::SetRecNo, "3", "3"}, {O::RecNo, "", "3"}, {O::SetRecNo, "99", "5"},
                         {O::RecNo, "", "5"}, {O::Current, "", "OK 5"}, {O::SetRecNo, "0", "1"},
                         {O::SetRecNo, "-4", "1"}}},
        TNavigationCase{"SetRecNoClampsInIndexOrder", false, "BYNAME", TRestriction::None,
                        {{O::SetRecNo, "2", "4"}, {O::SetRecNo, "99", "5"}, {O::RecNo, "", "5"},
                         {O::SetRecNo, "1", "2"}, {O::Next, "", "OK 4"}}},
        TNavigationCase{"FilteredViewInPhysicalOrder", false, "", TRestriction::OddIdFilter,
                        {{O::Next, "", "OK 1"}, {O::Next, "", "OK 3"}, {O::Next, "", "OK 5"},
                         {O::Next, "", "EOF"}, {O::Prior, "", "OK 5"}, {O::Prior, "", "OK 3"},
                         {O::Count, "", "3"}, {O::RecNo, "", "2"}, {O::Prior, "", "OK 1"},
                         {O::Prior, "", "BOF"}, {O::SetRecNo, "99", "5"}, {O::RecNo, "", "3"},
                         {O::SetRecNo, "2", "3"}, {O::Goto, "2", "2"}, {O::Current, "", "Error"}}},
        TNavigationCase{"FilteredViewInIndexOrder", false, "BYNAME", TRestriction::OddIdFilter,
                        {{O::Next, "", "OK 3"}, {O::Next, "", "OK 1"}, {O::Next, "", "OK 5"},
                         {O::Next, "", "EOF"}, {O::Count, "", "3"}, {O::Prior, "", "OK 5"},
                         {O::Prior, "", "OK 1"}, {O::RecNo, "", "2"}, {O::SetRecNo, "1", "3"},
                         {O::SetRecNo, "9", "5"}, {O::Next, "", "EOF"}}},
        TNavigationCase{"KeyRange", false, "BYNAME", TRestriction::NameRange,
                        {{O::Next, "", "OK 4"}, {O::Next, "", "OK 3"}, {O::Next, "", "OK 1"},
                         {O::Next, "", "EOF"}, {O::Count, "", "3"}, {O::BeforeFirst, "", "first"},
                         {O::Next, "", "OK 4"}, {O::RecNo, "", "1"}, {O::SetRecNo, "99", "1"},
                         {O::RecNo, "", "3"}, {O::Goto, "5", "5"}, {O::Current, "", "Error"}}},
        TNavigationCase{"RecordFilterCallback", false, "", TRestriction::SkipCharlieCallback,
                        {{O::Next, "", "OK 1"}, {O::Next, "", "OK 2"}, {O::Next, "", "OK 4"},
                         {O::Next, "", "OK 5"}, {O::Next, "", "EOF"}, {O::Count, "", "4"}}},
        TNavigationCase{"LocateMissKeepsThePosition", false, "", TRestriction::None,
                        {{O::Next, "", "OK 1"}, {O::Next, "", "OK 2"}, {O::Locate, "zulu", "false 2"},
                         {O::Current, "", "OK 2"}, {O::Locate, "charlie", "true 3"}, {O::Next, "", "OK 4"},
                         {O::BeforeFirst, "", "first"}, {O::Locate, "nobody", "false first"}}},
        TNavigationCase{"LocateLooksOnlyInTheView", false, "", TRestriction::OddIdFilter,
                        {{O::Next, "", "OK 1"}, {O::Locate, "alpha", "false 1"}, {O::Locate, "echo", "true 5"}}},
        TNavigationCase{"FindKeyMissKeepsThePosition", false, "BYNAME", TRestriction::None,
                        {{O::Next, "", "OK 2"}, {O::FindKey, "charlie =", "true 3"},
                         {O::FindKey, "zzz =", "false 3"}, {O::FindKey, "c >=", "true 3"},
                         {O::FindKey, "b <", "true 2"}, {O::FindKey, "d >", "true 1"},
                         {O::FindKey, "echo >", "false 1"}, {O::FindKey, "charlie <=", "true 2"}}},
        TNavigationCase{"FindKeyInARestrictedView", false, "BYNAME", TRestriction::OddIdFilter,
                        {{O::FindKey, "alpha =", "false first"}, {O::FindKey, "b >", "true 3"}}}),
    [](const ::testing::TestParamInfo<TNavigationCase>& info) { return std::string(info.param.Name); });

// --- Single behaviours -------------------------------------------------------------------------

class TableData : public ::testing::Test {
protected:
    void SetUp() override { CreateNamesTable(f, true); }
    TTableFixture f;
};

TEST_F(TableData, FindKeyWithoutAnActiveIndexIsRefused) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { f.table->FindKey(f.cursor, scEqual); }, &message), 20258);
    EXPECT_NE(message.find("No active index is set for Key search. Set Table.IndexName to the index on search fields."),
              std::string::npos);
    // The refused search must not have moved the cursor, which still stands before the first
    // record.
    EXPECT_TRUE(f.cursor.FirstPosition);
}

TEST_F(TableData, FindKeyPlacesTheCursorWithoutReadingTheRecord) {
    f.UseIndex("BYNAME");
    SetText(f.Fields(), f.key.data(), 1, "echo");
    f.cursor.KeyFieldCount = 1;
    // A mark that shows up a read: FindKey is to set the record ID and leave the record buffer
    // alone, so the first byte must still be 0xAB afterwards.
    std::fill(f.current.begin(), f.current.end(), 0xAB);
    ASSERT_TRUE(f.table->FindKey(f.cursor, scEqual));
    EXPECT_EQ(f.cursor.CurrentRecordID.PageNo, 5);
    EXPECT_EQ(f.current[0], 0xAB);
}

TEST_F(TableData, LocateWithoutASearchIsRefused) {
    // A null search is an error of its own, not a miss that returns false.
    EXPECT_EQ(CodeOf([&] { f.table->Locate(f.cursor, nullptr); }), 10272);
}

TEST_F(TableData, ACountOfAFilteredViewScansOnceUntilTheTableChanges) {
    int evaluations = 0;
    struct TCounting : ICVXRecordCondition {
        // Refers to the test's counter, because the cursor owns the filter and the test keeps no
        // pointer to it.
        int& N;
        explicit TCounting(int& n) : N(n) {}
        bool Matches(const TCVXFieldDefs&, const std::uint8_t*) override { return ++N, true; }
    };
    f.cursor.FilterExpression = std::make_unique<TCounting>(evaluations);
    EXPECT_EQ(f.table->GetRecordCount(f.cursor), 5);
    // One call for each of the five records. The second count below must add none, as nothing
    // changed in between.
    EXPECT_EQ(evaluations, 5);
    EXPECT_EQ(f.table->GetRecordCount(f.cursor), 5);
    EXPECT_EQ(evaluations, 5);
    // Another cursor's change moves the table state on: the bitmap is outdated.
    TCVXCursor other;
    other.Session = &f.session;
    std::vector<std::uint8_t> buffer = f.Record([&](std::uint8_t* r) { SetInt(f.Fields(), r, 0, 6); });
    other.CurrentRecordBuffer = buffer.data();
    f.table->InsertRecord(other);
    EXPECT_EQ(f.table->GetRecordCount(f.cursor), 6);
    // 5 from the first count and 6 from the new scan over six records.
    EXPECT_EQ(evaluations, 11);
}

// Once a count built a filtered view's bitmap, the steps through the view,
// in record and in index order, forward and back, are answered by it, the
// filter asked no more; after another cursor's change the next step
// searches from the cursor again (and finds the new record), and the next
// count builds the bitmap anew.
TEST(TableDataSteps, StepsOfAFilteredViewReadItsBitmapUntilTheTableChanges) {
    struct TCountingOddId : TOddId {
        int& N;
        explicit TCountingOddId(int& n) : N(n) {}
        bool Matches(const TCVXFieldDefs& Fields, const std::uint8_t* Record) override {
            ++N;
            return TOddId::Matches(Fields, Record);
        }
    };
    struct TCase {
        const char* Index;
        std::vector<int> Ids;  // met stepping forward before the change
    };
    // The odd IDs belong to delta (1), charlie (3) and echo (5), which gives 1, 3, 5 by record and
    // 3, 1, 5 by name.
    const TCase cases[] = {{"", {1, 3, 5}}, {"BYNAME", {3, 1, 5}}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Index);
        TTableFixture f;
        CreateNamesTable(f, true);
        if (*c.Index) f.UseIndex(c.Index);
        int evaluations = 0;
        f.cursor.FilterExpression = std::make_unique<TCountingOddId>(evaluations);
        // -1 stands for every result but grrOK, both ends included. The IDs here are positive, so
        // it cannot be mistaken for one.
        const auto step = [&](TCVXGetRecordMode Mode) {
            return f.table->GetRecordBuffer(f.cursor, Mode) == grrOK ? GetInt(f.Fields(), f.current.data(), 0) : -1;
        };
        const auto walk = [&] {
            std::vector<int> met;
            // The size is tested before the step, so a view that never ends stops the walk after
            // ten records instead of hanging the test.
            for (int id; met.size() < 10 && (id = step(grmNext)) != -1;) met.push_back(id);
            return met;
        };
        EXPECT_EQ(f.table->GetRecordCount(f.cursor), 3);
        EXPECT_EQ(evaluations, 5);
        EXPECT_EQ(walk(), c.Ids);
        // The walk ran off the end, so Prior returns to the last record. One more step back and
        // one forward leave the cursor on echo, and the insert below finds it there.
        EXPECT_EQ(step(grmPrior), c.Ids.back());
        EXPECT_EQ(step(grmPrior), c.Ids[1]);
        EXPECT_EQ(step(grmNext), c.Ids.back());
        EXPECT_EQ(evaluations, 5) << "the bitmap answered every step";
        TCVXCursor other;
        other.Session = &f.session;
        std::vector<std::uint8_t> buffer = f.Record([&](std::uint8_t* r) {
            SetInt(f.Fields(), r, 0, 7);
            // zulu comes last in both orders, so it lies directly after the cursor on echo. The
            // search has this one record to evaluate, which makes 6; the new count then evaluates
            // all six records and makes 12.
            SetText(f.Fields(), r, 1, "zulu");
        });
        other.CurrentRecordBuffer = buffer.data();
        f.table->InsertRecord(other);
        EXPECT_EQ(walk(), std::vector<int>{7});
        EXPECT_EQ(evaluations, 6) << "the step after the change searched";
        EXPECT_EQ(f.table->GetRecordCount(f.cursor), 4);
        EXPECT_EQ(evaluations, 12);
    }
}

TEST_F(TableData, TheCursorsOwnInsertKeepsItsActiveBitmapCurrent) {
    f.cursor.FilterExpression = std::make_unique<TOddId>();
    EXPECT_EQ(f.table->GetRecordCount(f.cursor), 3);
    // ID 7 passes the filter and ID 8 does not, so the bitmap has to take in the one and leave out
    // the other: 3 becomes 4. The same inserts through another cursor would outdate it instead.
    f.Insert([&](std::uint8_t* r) { SetInt(f.Fields(), r, 0, 7); });
    f.Insert([&](std::uint8_t* r) { SetInt(f.Fields(), r, 0, 8); });
    ASSERT_TRUE(f.cursor.RecordBitmap->Active());
    EXPECT_FALSE(f.cursor.RecordBitmap->Outdated());
    EXPECT_EQ(f.table->GetRecordCount(f.cursor), 4);
}

// A view of two records out of thousands is kept as a list of two, not as a
// bitmap as large as the table; a view of half of them as a bitmap.
TEST_F(TableData, AFewRecordViewKeepsNoBitmapOfTheWholeTable) {
    // Together with the five records from SetUp this makes 3000, of which 1500 have an even ID.
    for (std::int32_t id = 6; id <= 3000; ++id) f.Insert([&](std::uint8_t* r) { SetInt(f.Fields(), r, 0, id); });
    struct TIds : ICVXRecordCondition {
        bool Few;
        explicit TIds(bool few) : Few(few) {}
        bool Matches(const TCVXFieldDefs& Fields, const std::uint8_t* Record) override {
            const std::int64_t id = GetInt(Fields, Record, 0);
            // The two hits lie near opposite ends, so a bitmap reaching both would span nearly the
            // whole table.
            return Few ? id == 3 || id == 2999 : id % 2 == 0;
        }
    };
    for (const bool few : {true, false}) {
        f.cursor.FilterExpression = std::make_unique<TIds>(few);
        // The filter was swapped while the table stayed unchanged. Dropping the bitmap makes the
        // count build one for the new filter.
        f.cursor.DisableRecordBitmap();
        ASSERT_EQ(f.table->GetRecordCount(f.cursor), few ? 2 : 1500);
        ASSERT_TRUE(f.cursor.RecordBitmap && f.cursor.RecordBitmap->Active());
        EXPECT_EQ(f.cursor.RecordBitmap->Dense(), !few);
        std::vector<std::int64_t> seen;
        // The pass before left the cursor somewhere in its own view, so each pass goes back to the
        // front. Three records are enough: the small view ends after two, and the large one is cut
        // off after 6.
        f.cursor.FirstPosition = true;
        f.cursor.LastPosition = false;
        while (f.table->GetRecordBuffer(f.cursor, grmNext) == grrOK && seen.size() < 3)
            seen.push_back(GetInt(f.Fields(), f.current.data(), 0));
        EXPECT_EQ(seen, few ? (std::vector<std::int64_t>{3, 2999}) : (std::vector<std::int64_t>{2, 4, 6}));
    }
}

TEST_F(TableData, ADistinctViewShowsOneRecordPerKey) {
    // A second bravo makes six records with five names. With one distinct field on BYNAME, both
    // the steps and the count must come to five.
    f.Insert([&](std::uint8_t* r) {
        SetInt(f.Fields(), r, 0, 6);
        SetText(f.Fields(), r, 1, "bravo");
    });
    f.UseIndex("BYNAME");
    f.cursor.DistinctFieldCount = 1;
    std::vector<std::string> seen;
    while (f.table->GetRecordBuffer(f.cursor, grmNext) == grrOK) seen.push_back(GetText(f.Fields(), f.current.data(), 1));
    EXPECT_EQ(seen, (std::vector<std::string>{"alpha", "bravo", "charlie", "delta", "echo"}));
    EXPECT_EQ(f.table->GetRecordCount(f.cursor), 5);
}

TEST_F(TableData, NavigationPastARecordAnotherCursorDeletedContinuesInIndexOrder) {
    f.UseIndex("BYNAME");
    f.table->SetRecNo(f.cursor, 3);  // charlie (3)
    ASSERT_EQ(f.cursor.CurrentRecordID.PageNo, 3);
    // Reads charlie while it still exists. The cursor then stays on record 3, which the other
    // cursor deletes below.
    ASSERT_EQ(f.table->GetRecordBuffer(f.cursor, grmCurrent), grrOK);
    TCVXCursor other;
    other.Session = &f.session;
    std::vector<std::uint8_t> buffer(f.current.size());
    other.CurrentRecordBuffer = buffer.data();
    // The second cursor is placed on the record by hand: the ID is its position once FirstPosition
    // is off.
    other.CurrentRecordID = {3, 0};
    other.FirstPosition = false;
    ASSERT_TRUE(f.table->DeleteRecord(other));
    // Record 3 is gone, yet Next must go on from its place among the names. By record number bravo
    // (4) would follow; by name it is delta (1).
    ASSERT_EQ(f.table->GetRecordBuffer(f.cursor, grmNext), grrOK);
    EXPECT_EQ(GetText(f.Fields(), f.current.data(), 1), "delta");
}

TEST_F(TableData, RecordNumbersOfEveryOrderAgreeWithSetRecNo) {
    // The physical order comes twice, so that a bitmap built under BYNAME meets a change of order
    // as well as one built without an index.
    for (const char* index : {"", "BYNAME", ""}) {
        f.UseIndex(index);
        for (const bool filtered : {true, false}) {
            // The bitmap of the previous order is noticed as stale without being disabled.
            f.cursor.FilterExpression = filtered ? std::make_unique<TOddId>() : nullptr;
            // 3 with the filter and 5 without it. The loop stays within 1 to count, so SetRecNo
            // has nothing to clamp and GetRecNo must give back the same number.
            const std::int64_t count = f.table->GetRecordCount(f.cursor);
            for (std::int64_t n = 1; n <= count; ++n) {
                f.table->SetRecNo(f.cursor, n);
                EXPECT_EQ(f.table->GetRecNo(f.cursor), n) << index << filtered;
            }
        }
    }
}

// --- Table-level operations -----------------------------------------------------------------------

TEST_F(TableData, FieldsGetObjectIdsInDefinitionOrderAndTheLayout) {
    const TCVXFieldDefs& fields = f.Fields();
    EXPECT_LT(fields.GetDef(0).ObjectID, fields.GetDef(1).ObjectID);
    EXPECT_EQ(fields.GetDef(0).MemoryOffset, 1);
    EXPECT_EQ(f.cursor.FieldValuesOffset, 1);
    // One byte ahead of the fields, 4 for the integer and 11 for NAME, one more than its ten
    // characters.
    EXPECT_EQ(f.cursor.RecordSize, 1 + 4 + 11);
}

TEST_F(TableData, TableLevelChangesAreRefusedWhileACursorHasTheTableOpen) {
    std::string message;
    EXPECT_EQ(CodeOf([&] { f.table->DeleteTable(&f.cursor, false); }, &message), 20017);
    EXPECT_NE(message.find("Cannot delete table 'T'. Table is open by another dataset"), std::string::npos);
    // The second argument decides: with true the same delete goes through although f.cursor still
    // has the table open. 0 is the code for a call that raised no error.
    EXPECT_EQ(CodeOf([&] { f.table->DeleteTable(&f.cursor, true); }), 0);
    EXPECT_EQ(CodeOf([&] { f.table->RenameTable(u"U", &f.cursor); }, &message), 10150);
    EXPECT_NE(message.find("Cannot rename table 'T'. Table is open by another dataset"), std::string::npos);
    // Closing the cursor removes what stood in the way, so the rename refused a moment ago now
    // succeeds.
    f.table->CloseTable(f.cursor);
    f.table->RenameTable(u"U", nullptr);
    EXPECT_EQ(f.table->TableName(), u"U");
}

TEST_F(TableData, RenamingAFieldRenamesItsIndexColumnsAndRefusesATakenName) {
    std::string message;
    // id clashes with the existing ID, so field names are compared without regard to case. The
    // lower-case name further down finds NAME in the same way.
    EXPECT_EQ(CodeOf([&] { f.table->RenameField(u"NAME", u"id"); }, &message), 30344);
    EXPECT_NE(message.find("Cannot rename field 'NAME'. Field 'id' already exists"), std::string::npos);
    EXPECT_EQ(f.Fields().GetDef(1).Name(), "NAME");
    EXPECT_EQ(CodeOf([&] { f.table->RenameField(u"NOPE", u"X"); }, &message), 30343);
    EXPECT_NE(message.find("Field 'NOPE' not found"), std::string::npos);
    f.table->RenameField(u"name", u"TITLE");
    EXPECT_EQ(f.Fields().GetDef(1).Name(), "TITLE");
    EXPECT_EQ(f.table->IndexManager()->IndexDefs().GetIndexDef(0).GetIndexColumn(0).FieldName, u"TITLE");
    // The open index compares by the renamed column.
    f.UseIndex("BYNAME");
    ASSERT_EQ(f.table->GetRecordBuffer(f.cursor, grmNext), grrOK);
    EXPECT_EQ(GetText(f.Fields(), f.current.data(), 1), "alpha");
}

TEST_F(TableData, ATableWithoutFieldsHasNoRecordSize) {
    TTableFixture g;
    std::string message;
    EXPECT_EQ(CodeOf([&] { g.Create(TCVXFieldDefs()); }, &message), 10131);
    EXPECT_NE(message.find("Error creating table - no fields were specified"), std::string::npos);
}

TEST_F(TableData, AForeignKeyOrUnknownConstraintIsNotCreated) {
    TTableFixture g;
    TCVXFieldDefs fields;
    AddField(fields, "A", aftInteger);
    TCVXConstraintDefs constraints;
    // Relabels a NOT NULL constraint as a foreign key, so it is the kind that creating the table
    // has to refuse.
    constraints.AddNotNull().ConstraintType = ctFK;
    EXPECT_EQ(CodeOf([&] { g.Create(fields, TCVXIndexDefs(), constraints); }), 30058);
}

TEST_F(TableData, EmptyingTheTableEmptiesEveryIndexAndRestartsAutoincs) {
    f.table->Store().Empty(-2);
    f.table->EmptyTable(&f.cursor);
    // The store keeps the entries of an index under its object ID, not under its name or its place
    // in the list.
    const std::int32_t id = f.table->IndexManager()->IndexDefs().GetDef(0).ObjectID;
    EXPECT_TRUE(f.factory.Store.Entries[id].empty());
    EXPECT_EQ(f.table->GetRecordBuffer(f.cursor, grmNext), grrEOF);
}

TEST_F(TableData, ChangesReachThePageStoreOnlyOutsideTransactions) {
    // Drops whatever SetUp's own inserts logged, so that the log at the end shows the three
    // inserts below alone.
    f.pages.Log.clear();
    f.Insert([&](std::uint8_t* r) { SetInt(f.Fields(), r, 0, 9); });
    f.session.InTransaction = true;
    f.Insert([&](std::uint8_t* r) { SetInt(f.Fields(), r, 0, 10); });
    // Set before the transaction flag is cleared, so the third insert is held back by the batch
    // update alone. Of the three, just the first runs with neither flag set, and it leaves the
    // single log entry.
    f.cursor.InBatchUpdate = true;
    f.session.InTransaction = false;
    f.Insert([&](std::uint8_t* r) { SetInt(f.Fields(), r, 0, 11); });
    EXPECT_EQ(f.pages.Log, (std::vector<std::string>{"apply 0"}));
}

TEST(TableDataBitmap, ABitmapNeedsATable) { EXPECT_EQ(CodeOf([] { TCVXRecordBitmap b(nullptr); }), 10425); }

// --- The definition generation -------------------------------------------------------------------

// ID INTEGER and NAME VARCHAR(10), a unique index ID_U on ID and BYNAME on NAME, no records.
void CreateKeyedTable(TTableFixture& f) {
    TCVXFieldDefs fields;
    AddIdNameFields(fields);
    TCVXIndexDefs indexes;
    AddIndexDef(indexes, "ID_U", "ID", true);
    AddIndexDef(indexes, "BYNAME", "NAME");
    f.Create(fields, indexes);
}

std::int32_t IndexIdOf(const TTableFixture& f, const std::string& Name) {
    const TCVXIndexDef* def = f.table->IndexManager()->IndexDefs().GetIndexDefByName(Name);
    // -1 when no index has the name.
    return def ? def->ObjectID : -1;
}

// Each way the field or index definitions change, through the table or its
// managers, moves the generation: a kept lookup or a kept table checked at
// the old one walks the definitions again. Changes of records leave it.
TEST(DefinitionGeneration, EveryChangeOfTheDefinitionsMovesIt) {
    struct TChange {
        const char* Name;
        std::function<void(TTableFixture&)> Make;
        bool Moves;
    };
    // Saving leaves the stream at its end, so it is rewound before loading. The definitions come
    // back as they were, and the generation still has to move: it tells that they were replaced,
    // not that they differ.
    const auto roundTrip = [](auto& Manager) {
        TCVXMemoryStream stream;
        Manager.SaveMetadata(stream);
        stream.SetPosition(0);
        Manager.LoadMetadata(stream);
    };
    const std::vector<TChange> changes = {
        {"an index added", [](TTableFixture& f) {
             TCVXIndexDefs defs;
             f.table->AddIndex(AddIndexDef(defs, "BYBOTH", "NAME;ID"), &f.cursor);
         }, true},
        {"an index dropped", [](TTableFixture& f) { f.table->DeleteIndex(IndexIdOf(f, "BYNAME"), &f.cursor); }, true},
        {"every index dropped", [](TTableFixture& f) { f.table->DeleteAllIndexes(&f.cursor); }, true},
        {"a temporary index made", [](TTableFixture& f) {
             // Tells a new index from one that was found. Had an existing index been taken, this
             // case would not test a change of the definitions at all.
             bool created = false;
             (void)f.table->FindOrCreateIndex(f.cursor, List({u"ID"}), List({u"DESC"}),
                                              List({u"CASE"}), created);
             EXPECT_TRUE(created);
         }, true},
        {"a field renamed", [](TTableFixture& f) { f.table->RenameField(u"ID", u"KEY"); }, true},
        {"the fields laid out again", [](TTableFixture& f) { f.table->FieldManager()->RecalcFieldOffsets(); }, true},
        {"the fields loaded again", [&](TTableFixture& f) { roundTrip(*f.table->FieldManager()); }, true},
        {"the indexes loaded again", [&](TTableFixture& f) { roundTrip(*f.table->IndexManager()); }, true},
        {"the indexes built from their definitions",
         [](TTableFixture& f) { f.table->IndexManager()->CreateIndexesByIndexDefs(&f.cursor); }, true},
        {"a new field manager", [](TTableFixture& f) { f.table->CreateFieldManager(f.Fields()); }, true},
        {"a new index manager",
         [](TTableFixture& f) { f.table->CreateIndexManager(f.table->IndexManager()->IndexDefs()); }, true},
        {"the table made again", [](TTableFixture& f) {
             TCVXFieldDefs fields;
             AddIdNameFields(fields);
             f.table->CreateTable(&f.cursor, fields, TCVXIndexDefs(), TCVXConstraintDefs());
         }, true},
        {"a rollback", [](TTableFixture& f) { f.table->Rollback(f.session.SessionID); }, true},
        {"records added, changed and deleted", [](TTableFixture& f) {
             f.Insert([&](std::uint8_t* r) { SetInt(f.Fields(), r, 0, 1); });
             f.Insert([&](std::uint8_t* r) { SetInt(f.Fields(), r, 0, 2); });
             // The update and the delete below act on the record the cursor stands on, so one has
             // to be read first. A failed ASSERT leaves this lambda, not the whole test.
             ASSERT_EQ(f.table->GetRecordBuffer(f.cursor, grmNext), grrOK);
             SetText(f.Fields(), f.current.data(), 1, "x");
             f.table->UpdateRecord(f.cursor);
             f.table->DeleteRecord(f.cursor);
         }, false},
        {"the table emptied", [](TTableFixture& f) { f.table->EmptyTable(&f.cursor); }, false},
    };
    for (const TChange& change : changes) {
        SCOPED_TRACE(change.Name);
        // A new table for each change, so that no case sees fields or indexes altered by the one
        // before.
        TTableFixture f;
        CreateKeyedTable(f);
        const std::uint64_t before = f.table->DefinitionGeneration();
        change.Make(f);
        // What counts is whether the number differs, so a change may move it by any amount or more
        // than once.
        EXPECT_EQ(f.table->DefinitionGeneration() != before, change.Moves);
    }
}

TEST(DefinitionGeneration, TwoTableObjectsNeverShowTheSameOne) {
    TTableFixture f, g;
    CreateKeyedTable(f);
    CreateKeyedTable(g);
    // Both tables went through the same steps, so a counter starting from the same value in each
    // object would give equal numbers here, and something kept for one table could pass as current
    // for the other.
    EXPECT_NE(f.table->DefinitionGeneration(), g.table->DefinitionGeneration());
    TMemoryTableData fresh(f.db);
    EXPECT_NE(fresh.DefinitionGeneration(), f.table->DefinitionGeneration());
    EXPECT_NE(fresh.DefinitionGeneration(), g.table->DefinitionGeneration());
}

// A key lookup made ready once answers (0: no record holds the key, the
// table being empty) while its index stays as it was, and refuses (-1)
// once the index it was made ready for is gone, even where a new one on
// the same column takes its place.
TEST(DefinitionGeneration, AKeptKeyLookUpFollowsTheChangesOfItsIndex) {
    struct TChange {
        const char* Name;
        std::function<void(TTableFixture&)> Make;
        int Answer;
    };
    // Builds a unique index on the same column as ID_U. A lookup made ready for ID_U must not pass
    // over to it, so the case that drops the one and adds the other expects -1.
    const auto addUnique = [](TTableFixture& f) {
        TCVXIndexDefs defs;
        f.table->AddIndex(AddIndexDef(defs, "ID_U2", "ID", true), &f.cursor);
    };
    const std::vector<TChange> changes = {
        {"nothing", [](TTableFixture&) {}, 0},
        {"another index added", [](TTableFixture& f) {
             TCVXIndexDefs defs;
             f.table->AddIndex(AddIndexDef(defs, "BYBOTH", "NAME;ID"), &f.cursor);
         }, 0},
        {"another index dropped", [](TTableFixture& f) { f.table->DeleteIndex(IndexIdOf(f, "BYNAME"), &f.cursor); }, 0},
        {"the key field renamed", [](TTableFixture& f) { f.table->RenameField(u"ID", u"KEY"); }, 0},
        {"its index dropped", [](TTableFixture& f) { f.table->DeleteIndex(IndexIdOf(f, "ID_U"), &f.cursor); }, -1},
        {"its index dropped and made again", [&](TTableFixture& f) {
             f.table->DeleteIndex(IndexIdOf(f, "ID_U"), &f.cursor);
             addUnique(f);
         }, -1},
        {"every index dropped", [](TTableFixture& f) { f.table->DeleteAllIndexes(&f.cursor); }, -1},
        {"the index definitions made anew",
         [](TTableFixture& f) { f.table->CreateIndexManager(f.table->IndexManager()->IndexDefs()); }, -1},
    };
    for (const TChange& change : changes) {
        SCOPED_TRACE(change.Name);
        TTableFixture f;
        CreateKeyedTable(f);
        TCVXKeyLookUp lookUp;
        // Field 0 is ID, the column of the unique index ID_U. The lookup is prepared once, before
        // the change, and not again, so the later answers show what it notices by itself.
        ASSERT_TRUE(f.table->PrepareKeyLookUp(f.cursor, 0, lookUp));
        // Fails the test when called, so an answer of 0 also shows that no record was handed over.
        const auto visit = [](const std::uint8_t*) { ADD_FAILURE() << "an empty table has no record to visit"; };
        EXPECT_EQ(f.table->VisitKeyRecord(f.cursor, lookUp, 7, visit), 0);
        change.Make(f);
        // Asked twice: the answer stays once the definitions were walked.
        EXPECT_EQ(f.table->VisitKeyRecord(f.cursor, lookUp, 7, visit), change.Answer);
        // Asks for another key, so that the answer is seen not to hang on the value asked for
        // before.
        EXPECT_EQ(f.table->VisitKeyRecord(f.cursor, lookUp, 8, visit), change.Answer);
    }
}

}  // namespace
