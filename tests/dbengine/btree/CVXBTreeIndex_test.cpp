// The core's table and index manager with the real B-tree factory: the memory
// test engine's records, B-tree indexes in an in-memory page store with small
// pages (so every index has several levels).

#include "dbengine/btree/CVXBTreeIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/btree/CVXBTreeMemoryStore.h"
#include "tests/dbengine/core/MemoryEngine.h"

using namespace dbengine;
using namespace coretest;

namespace {

// Padding to three digits makes text order equal number order for 0 to 999: 7 gives n007, which
// sorts before n010. The tests rely on this when they compare names as strings.
std::string Name(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "n%03d", n);
    return text;
}

// A memory table (ID INTEGER, NAME VARCHAR(10)) whose indexes are B-trees.
class BTreeIndexInTable : public ::testing::Test {
protected:
    // The factory is a global setting, so each test installs it before a table with indexes is
    // made and TearDown clears it again. No test inherits the factory from the one before.
    void SetUp() override { InstallBTreeIndexFactory(); }
    void TearDown() override { SetIndexFactory(nullptr); }

    // The order matters: the name and session must be set before the table is looked up, the field
    // definitions are copied once the table is open, and the buffer sizes follow from the record
    // size that InitCursorRecordSize works out.
    void Create(const TCVXIndexDefs& Indexes = TCVXIndexDefs()) {
        TCVXFieldDefs fields;
        AddIdNameFields(fields);
        cursor.TableName = u"T";
        cursor.Session = &session;
        table = static_cast<TMemoryTableData*>(&db.FindOrCreateTableData(cursor));
        table->CreateTable(&cursor, fields, Indexes, TCVXConstraintDefs());
        table->OpenTable(cursor);
        cursor.FieldDefs.Assign(table->FieldManager()->FieldDefs());
        table->InitCursorRecordSize(cursor);
        cursor.BookmarkOffset = cursor.RecordSize;
        cursor.RecordBufferSize = cursor.RecordSize + 7;
        cursor.KeyBufferSize = cursor.RecordSize + 6;
        current.assign(static_cast<std::size_t>(cursor.RecordBufferSize), 0);
        key.assign(static_cast<std::size_t>(cursor.KeyBufferSize), 0);
        // The cursor holds raw pointers into these two vectors. Helpers may overwrite their
        // contents, but resizing or reassigning them would leave the cursor pointing at freed
        // memory.
        cursor.CurrentRecordBuffer = current.data();
        cursor.KeyBuffer = key.data();
    }
    const TCVXFieldDefs& Fields() const { return table->FieldManager()->FieldDefs(); }
    // Builds a full cursor row: every field starts as null, with room after the fields for the
    // extra bytes of the cursor's record buffer. Load copies the whole row without a length check,
    // so it must not be longer than current.
    std::vector<std::uint8_t> Row(int Id, const std::string& Text) const {
        auto r = NullRecord(Fields(), cursor.RecordBufferSize - Fields().GetMemoryRecordBufferSize());
        SetInt(Fields(), r.data(), 0, Id);
        SetText(Fields(), r.data(), 1, Text);
        return r;
    }
    void Load(const std::vector<std::uint8_t>& Row) { std::copy(Row.begin(), Row.end(), current.begin()); }
    // InsertRecord leaves the new record's id in the cursor. Its PageNo alone serves as the record
    // id throughout these tests, both as the model's key and as the value returned.
    std::int32_t Insert(int Id, const std::string& Text) {
        Load(Row(Id, Text));
        EXPECT_TRUE(table->InsertRecord(cursor));
        model[cursor.CurrentRecordID.PageNo] = Text;
        return cursor.CurrentRecordID.PageNo;
    }
    // Moves the shared cursor to the record by id, with both end flags cleared so that the id
    // decides the position. The model is changed along with the table, since later walks are
    // compared with it.
    void Update(std::int32_t RecordNo, int Id, const std::string& Text) {
        cursor.CurrentRecordID = {RecordNo, 0};
        cursor.FirstPosition = cursor.LastPosition = false;
        Load(Row(Id, Text));
        EXPECT_TRUE(table->UpdateRecord(cursor));
        model[RecordNo] = Text;
    }
    void Delete(std::int32_t RecordNo) {
        cursor.CurrentRecordID = {RecordNo, 0};
        cursor.FirstPosition = cursor.LastPosition = false;
        EXPECT_TRUE(table->DeleteRecord(cursor));
        model.erase(RecordNo);
    }
    // Returns the ObjectID read from the definition after table->AddIndex has run. Records already
    // in the table must enter the index during that call, as no helper adds them later.
    std::int32_t AddIndex(const std::string& Name, const std::string& Column, bool Descending = false,
                          bool Unique = false, bool Primary = false) {
        TCVXIndexDef def;
        def.SetName(Name);
        // The pointer from c_str() belongs to a temporary string that lives until the end of this
        // statement, so the list must be built and used within the one call.
        def.AssignByNames(List({rtl::W(Column).c_str()}), List({Descending ? u"DESC" : u"ASC"}), List({u"CASE"}));
        def.Unique = Unique;
        def.Primary = Primary;
        table->AddIndex(def, &cursor);
        return def.ObjectID;
    }
    // The record ids of a whole walk of the cursor's order, forwards or backwards.
    std::vector<std::int32_t> Walk(bool Forward) {
        // A forward walk starts with the first-position flag and a backward one with the
        // last-position flag. The id of -1 names no record, so the first step has to come from the
        // flags.
        cursor.RestorePosition({Forward, !Forward, {-1, 0}});
        std::vector<std::int32_t> ids;
        while (table->GetRecordBuffer(cursor, Forward ? grmNext : grmPrior) == grrOK) {
            ids.push_back(cursor.CurrentRecordID.PageNo);
            EXPECT_EQ(GetText(Fields(), current.data(), 1), model[cursor.CurrentRecordID.PageNo]);
        }
        return ids;
    }
    // The model's record ids by name (then record id), as the index must hold them.
    std::vector<std::int32_t> ModelOrder(bool Descending = false) const {
        std::vector<std::pair<std::string, std::int32_t>> rows;
        for (const auto& [id, text] : model) rows.emplace_back(text, id);
        std::sort(rows.begin(), rows.end());
        if (Descending)  // a descending column reverses the names, not the record ids of equal names
            std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<std::int32_t> ids;
        for (const auto& r : rows) ids.push_back(r.second);
        return ids;
    }
    // The cursor works on its own copy of the index definitions, so this must be called after the
    // index is added. The copy comes before SetIndexName, which can then resolve the name to an
    // id; -1 means it was not found.
    void UseIndex(const rtl::String& Name) {
        cursor.IndexDefs.Assign(table->IndexManager()->IndexDefs());
        cursor.SetIndexName(Name);
        ASSERT_NE(cursor.IndexID, -1);
    }
    // The static cast holds only because the fixture has the B-tree factory installed, so that the
    // index manager's indexes are of this class.
    TCVXBTreeRecordIndex& Tree(std::int32_t IndexID) {
        return static_cast<TCVXBTreeIndex&>(table->IndexManager()->OpenIndex(IndexID)).Tree();
    }

    // The database data keeps a pointer to the store, so the store is declared first and destroyed
    // last. The 256 passed here keeps pages small enough for a few hundred entries to need many of
    // them.
    TCVXBTreeMemoryStore store{256};
    TMemoryDatabaseData db{&store};
    TFakeSession session;
    TCVXCursor cursor;
    TMemoryTableData* table = nullptr;
    std::vector<std::uint8_t> current, key;
    std::map<std::int32_t, std::string> model;  // record id -> NAME
};

TEST_F(BTreeIndexInTable, AnIndexBuiltOverExistingRecordsWalksInKeyOrderBothWays) {
    Create();
    std::mt19937 random(7);
    // With 300 records over at most 120 names, equal keys are certain. The fixed seed gives the
    // same sequence on every run, so a failure can be repeated.
    for (int i = 0; i < 300; ++i) Insert(i, Name(static_cast<int>(random() % 120)));  // duplicates too
    const std::int32_t id = AddIndex("BYNAME", "NAME");
    ASSERT_GT(Tree(id).IndexDef().RootPageNo, -1);
    // The root page number is held in the tree's definition and in the manager's list. Both must
    // agree, or a later opening through the list would start from another page.
    EXPECT_EQ(table->IndexManager()->IndexDefs().GetIndexDefByName("BYNAME")->RootPageNo,
              Tree(id).IndexDef().RootPageNo);
    Tree(id).CheckIntegrity(session.SessionID);
    EXPECT_GT(Tree(id).GetMaxEntriesPerPage(), 0);
    // At no more than 19 entries a page, 300 entries need at least 16 leaves, so the root cannot
    // be a leaf itself.
    EXPECT_LT(Tree(id).GetMaxEntriesPerPage(), 20);  // small pages: a tree of several levels

    UseIndex(u"BYNAME");
    const auto forward = Walk(true);
    EXPECT_EQ(forward, ModelOrder());
    auto backward = Walk(false);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, forward);

    // Record numbers follow the index too.
    cursor.RestorePosition({false, false, {forward[41], 0}});
    table->GetRecordBuffer(cursor, grmCurrent);
    // Record numbers count from 1 in index order: forward[41] is number 42, and setting number 100
    // must land on forward[99].
    EXPECT_EQ(table->GetRecNo(cursor), 42);
    table->SetRecNo(cursor, 100);
    EXPECT_EQ(cursor.CurrentRecordID.PageNo, forward[99]);
}

// Past its memory limit a fill builds the tree from the records gathered so
// far and inserts the rest: the same index.
TEST_F(BTreeIndexInTable, AFillPastItsMemoryLimitInsertsTheRestAndBuildsTheSameIndex) {
    Create();
    std::mt19937 random(8);
    for (int i = 0; i < 400; ++i) Insert(i, Name(static_cast<int>(random() % 90)));
    // The limit is static and so outlives this test. It is put back on the normal path and also
    // when AddIndex throws, so that later fills run with the usual value.
    const std::size_t limit = TCVXBTreeIndex::BulkFillLimit;
    TCVXBTreeIndex::BulkFillLimit = 2000;  // some dozens of entries
    std::int32_t id = -1;
    try {
        id = AddIndex("BYNAME", "NAME", /*Descending=*/true);
    } catch (...) {
        TCVXBTreeIndex::BulkFillLimit = limit;
        throw;
    }
    TCVXBTreeIndex::BulkFillLimit = limit;
    Tree(id).CheckIntegrity(session.SessionID);
    UseIndex(u"BYNAME");
    EXPECT_EQ(Walk(true), ModelOrder(/*Descending=*/true));
}

// One index is created with the table and the other is added while the table is still empty, so
// every entry in both arrives through record changes and none through a fill over existing
// records.
TEST_F(BTreeIndexInTable, InsertsUpdatesAndDeletesKeepEveryIndexInStep) {
    TCVXIndexDefs indexes;
    AddIndexDef(indexes, "BYNAME", "NAME");
    Create(indexes);
    const std::int32_t desc = AddIndex("BYNAMEDESC", "NAME", true);
    std::mt19937 random(11);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 200; ++i) ids.push_back(Insert(i, Name(static_cast<int>(random() % 500))));
    for (int i = 0; i < 60; ++i) {
        const std::int32_t at = ids[random() % ids.size()];
        if (!model.count(at)) continue;
        // Every third round, 20 of the 60, changes only ID and keeps NAME. The others draw a new
        // name, which normally means removing one entry and adding another in both indexes.
        if (i % 3 == 0)
            Update(at, 1000 + i, model[at]);  // the key stays: the entry stays
        else
            Update(at, 1000 + i, Name(static_cast<int>(random() % 500)));
    }
    // The same id can be drawn twice, so the model is asked first whether the record still exists.
    // At most 70 of the 200 records go.
    for (int i = 0; i < 70; ++i) {
        const std::int32_t at = ids[random() % ids.size()];
        if (model.count(at)) Delete(at);
    }
    // Some of the deleted keys come back as new records.
    for (int i = 0; i < 20; ++i) Insert(2000 + i, Name(static_cast<int>(random() % 500)));

    UseIndex(u"BYNAME");
    EXPECT_EQ(Walk(true), ModelOrder());
    UseIndex(u"BYNAMEDESC");
    EXPECT_EQ(Walk(true), ModelOrder(true));
    Tree(desc).CheckIntegrity(session.SessionID);
    Tree(table->IndexManager()->IndexDefs().GetIndexDefByName("BYNAME")->ObjectID)
        .CheckIntegrity(session.SessionID);

    // Deleting everything leaves empty trees with their roots.
    for (const std::int32_t at : ModelOrder()) Delete(at);
    // The cursor is still on BYNAMEDESC here, so this checks the descending tree forwards; the
    // next walk checks BYNAME backwards.
    EXPECT_TRUE(Walk(true).empty());
    UseIndex(u"BYNAME");
    EXPECT_TRUE(Walk(false).empty());
}

TEST_F(BTreeIndexInTable, FindKeyPlacesTheCursorOnTheFirstMatchAndAMissKeepsThePosition) {
    Create();
    // 37 shares no factor with 150, so i * 37 % 150 takes each value from 0 to 149 once, in
    // scattered order. Rounding down to even turns 36 and 37 both into n036, which leaves 75 names
    // with two records each.
    for (int i = 0; i < 150; ++i) Insert(i, Name((i * 37) % 150 / 2 * 2));  // even names, each twice
    AddIndex("BYNAME", "NAME");
    UseIndex(u"BYNAME");
    cursor.KeyFieldCount = 1;
    struct TCase {
        std::string Key;
        TCVXSearchCondition Condition;
        std::string Found;  // NAME of the record found, "" for a miss
    };
    // Odd names are absent, so n041 misses on equality but reaches n042 with scGreaterEqual. The
    // first match means first in index order, also for scLower: below n003 lie n000 and n002, and
    // n000 is expected. Nothing lies above n148 or below n000.
    const TCase cases[] = {
        {"n040", scEqual, "n040"},        {"n041", scEqual, ""},          {"n041", scGreaterEqual, "n042"},
        {"n040", scGreater, "n042"},      {"n040", scGreaterEqual, "n040"}, {"n148", scGreater, ""},
        {"n000", scLower, ""},            {"n003", scLower, "n000"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Key + " " + std::to_string(c.Condition));
        // Record 7 is named n108 (7 * 37 % 150 = 109, rounded to 108), which no case expects to
        // find. A successful search therefore has to move the cursor, and a miss has to leave it
        // here.
        cursor.RestorePosition({false, false, {7, 0}});
        // The key buffer is laid out like a record, with NAME at its own field position. Clearing
        // it keeps bytes of the previous case out of this search.
        std::fill(key.begin(), key.end(), 0);
        SetText(Fields(), key.data(), 1, c.Key);
        const bool found = table->FindKey(cursor, c.Condition);
        EXPECT_EQ(found, !c.Found.empty());
        if (found) {
            EXPECT_EQ(model[cursor.CurrentRecordID.PageNo], c.Found);
            // The first of the equal keys in index order: the lower record id.
            for (const auto& [id, text] : model)
                if (text == c.Found) {
                    EXPECT_EQ(cursor.CurrentRecordID.PageNo, id);
                    break;
                }
        } else {
            EXPECT_EQ(cursor.CurrentRecordID.PageNo, 7);
        }
    }
}

// A cursor stepping through the index keeps its place between steps; records
// inserted, updated and deleted in between, by another cursor or by the walker
// itself, must be seen by the very next step.
TEST_F(BTreeIndexInTable, StepsSeeEveryChangeMadeBetweenThemByAnyCursor) {
    // The model predicts each step: a random change is made, the neighbour of the walker's record
    // is worked out from the changed model, and the step must land exactly there.
    Create();
    std::mt19937 random(23);
    for (int i = 0; i < 160; ++i) Insert(i, Name(static_cast<int>(random() % 50)));  // many equal names
    AddIndex("BYNAME", "NAME");
    UseIndex(u"BYNAME");

    // The walker is a second cursor on the same table with its own position and row buffer. It
    // takes the buffer sizes from the first cursor and gets no key buffer, because it never
    // searches by key.
    TCVXCursor walker;
    walker.TableName = u"T";
    walker.Session = &session;
    table->OpenTable(walker);
    walker.FieldDefs.Assign(Fields());
    table->InitCursorRecordSize(walker);
    walker.BookmarkOffset = cursor.BookmarkOffset;
    walker.RecordBufferSize = cursor.RecordBufferSize;
    std::vector<std::uint8_t> walkerRow(current.size(), 0);
    walker.CurrentRecordBuffer = walkerRow.data();
    walker.IndexDefs.Assign(table->IndexManager()->IndexDefs());
    walker.SetIndexName(u"BYNAME");
    ASSERT_NE(walker.IndexID, -1);

    // The neighbour of record At in the model's index order.
    const auto neighbour = [&](std::int32_t At, bool Forward) {
        // The order is rebuilt on each call, so the answer reflects changes made just before. At
        // must be in the model, since the iterator is moved without a check for a missing record;
        // -1 means there is no neighbour on that side.
        const auto order = ModelOrder();
        auto it = std::find(order.begin(), order.end(), At);
        if (Forward) return ++it == order.end() ? -1 : *it;
        return it == order.begin() ? -1 : *--it;
    };

    walker.RestorePosition({true, false, {-1, 0}});
    ASSERT_EQ(table->GetRecordBuffer(walker, grmNext), grrOK);
    // nextId only feeds the ID column, which has no index here. Record ids in the model come from
    // the table and are unrelated to it.
    int nextId = 5000, steps = 0;
    while (steps < 400) {
        const std::int32_t at = walker.CurrentRecordID.PageNo;
        SCOPED_TRACE("step " + std::to_string(steps) + " from " + std::to_string(at));
        // Values 0 to 3 each make one kind of change, while 4 and 5 fall to the default, so about
        // a third of the steps run without one.
        switch (random() % 6) {
            case 0: {  // an equal key next to the walker (a higher record id: just after it)
                Insert(nextId++, model[at]);
                break;
            }
            case 1: {  // the walker's neighbours go
                // The neighbour is looked up afresh for each direction. Deleting stops once 20
                // records are left, so the table cannot run empty under the walker.
                for (const bool forward : {true, false}) {
                    const std::int32_t n = neighbour(at, forward);
                    if (n != -1 && model.size() > 20) Delete(n);
                }
                break;
            }
            case 2: {  // another record takes the walker's key
                const std::int32_t other = ModelOrder()[random() % model.size()];
                if (other != at) Update(other, nextId++, model[at]);
                break;
            }
            case 3: {  // the walker moves its own record to another key
                const std::string text = Name(static_cast<int>(random() % 50));
                // The row goes into the walker's own buffer, as UpdateRecord is called with the
                // walker. The Update helper would go through the other cursor, so the model is set
                // by hand below.
                std::copy_n(Row(nextId++, text).begin(), walkerRow.size(), walkerRow.begin());
                ASSERT_TRUE(table->UpdateRecord(walker));
                model[at] = text;
                break;
            }
            default:
                break;  // no change: the step starts from the kept place
        }
        // Two steps in three go forward, so the walker drifts through the whole index and also
        // turns back often, which tests the kept place in both directions.
        const bool forward = random() % 3 != 0;
        const std::int32_t expected = neighbour(at, forward);
        const TCVXGetRecordResult result = table->GetRecordBuffer(walker, forward ? grmNext : grmPrior);
        // With no neighbour left, the result must name the end that was reached. After running off
        // the end the walker restarts at the last record with a prior step, and after the
        // beginning at the first with a next step.
        if (expected == -1) {
            EXPECT_EQ(result, forward ? grrEOF : grrBOF);
            walker.RestorePosition({!forward, forward, {-1, 0}});  // start again from the other end
            ASSERT_EQ(table->GetRecordBuffer(walker, forward ? grmPrior : grmNext), grrOK);
        } else {
            ASSERT_EQ(result, grrOK);
            // A wrong landing ends the test at once, because every later step starts from this
            // record.
            ASSERT_EQ(walker.CurrentRecordID.PageNo, expected);
            EXPECT_EQ(GetText(Fields(), walkerRow.data(), 1), model[expected]);
        }
        ++steps;
    }
    Tree(walker.IndexID).CheckIntegrity(session.SessionID);
}

TEST_F(BTreeIndexInTable, UniqueAndPrimaryIndexesRefuseADuplicateKeyWithTheirCodes) {
    Create();
    // IDs run from 10 to 1200 and match the names tenfold, so ID 500 belongs to n050 and ID 510 to
    // n051. The cases below depend on this pairing.
    for (int i = 1; i <= 120; ++i) Insert(i * 10, Name(i));
    AddIndex("PK", "ID", false, true, true);
    AddIndex("UNAME", "NAME", false, true);
    TCVXBaseConstraintManager& constraints = *table->ConstraintManager();
    // A null Old means the check is for an insert; otherwise it is for an update of that row.
    // Nothing is stored by these calls, so the cases do not affect one another.
    const auto check = [&](const std::vector<std::uint8_t>& New, const std::vector<std::uint8_t>* Old) {
        return CodeOf([&] {
            constraints.CheckConstraints(session.SessionID, New.data(), Old ? Old->data() : nullptr, !Old, {-1, 0},
                                         true, true);
        });
    };
    const auto old = Row(500, Name(50));
    struct TCase {
        int Id;
        std::string Text;
        bool Update;  // of the record (500, n050)
        std::int32_t Code;
    };
    // A taken ID gives 30319 from the primary index and a taken name gives 30320 from the unique
    // one; 0 means accepted. Inserting (505, n007) fails on the name held by ID 70. Updating (500,
    // n050) to itself passes, because a record's own entries are no duplicates.
    const TCase cases[] = {
        {500, "x", false, 30319},    {505, Name(7), false, 30320}, {505, "x", false, 0},
        {500, Name(50), true, 0},    {500, "y", true, 0},          {501, Name(50), true, 0},
        {510, "y", true, 30319},     {501, Name(51), true, 30320},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Id) + " " + c.Text);
        EXPECT_EQ(check(Row(c.Id, c.Text), c.Update ? &old : nullptr), c.Code);
    }
}

TEST_F(BTreeIndexInTable, ATemporaryIndexIsRebuiltAfterChangesItMissed) {
    Create();
    // 13 shares no factor with 80, so each name from n000 to n079 occurs exactly once.
    for (int i = 0; i < 80; ++i) Insert(i, Name((i * 13) % 80));
    bool created = false;
    const rtl::String name = table->FindOrCreateIndex(cursor, List({u"NAME"}), List({u"DESC"}), List({u"CASE"}), created);
    ASSERT_TRUE(created);
    UseIndex(name);
    EXPECT_EQ(Walk(true), ModelOrder(true));

    // A record stored behind the index's back: the store's state moves on.
    auto row = Row(999, "n500");
    TCVXPageItemID id;
    // Adding through the store goes round the table's InsertRecord, so the index gets no entry for
    // this record. The model is updated by hand, and the rebuild must bring the index level with
    // it.
    table->Store().AddRecord(session.SessionID, row.data(), id);
    model[id.PageNo] = "n500";
    table->RebuildTemporaryIndexes(session.SessionID);
    EXPECT_EQ(Walk(true), ModelOrder(true));
    // n500 is above every other name, so the new record must come first in the descending order.
    EXPECT_EQ(Walk(true).front(), id.PageNo);
}

TEST_F(BTreeIndexInTable, DistinctKeepsOneRecordPerKeyThroughTheIndexPositions) {
    Create();
    // 200 records over 23 names give each name eight or nine records, so a walk that failed to
    // skip equal keys would return far more than 23.
    for (int i = 0; i < 200; ++i) Insert(i, Name(i % 23));
    AddIndex("BYNAME", "NAME");
    UseIndex(u"BYNAME");
    // One distinct field makes records with the same NAME count as one, both in the record count
    // and while stepping.
    cursor.DistinctFieldCount = 1;
    EXPECT_EQ(table->GetRecordCount(cursor), 23);
    std::vector<std::string> names;
    for (const std::int32_t id : Walk(true)) names.push_back(model[id]);
    // This has to stop the test on failure, since the loop below indexes names up to 22.
    ASSERT_EQ(names.size(), 23u);
    for (int i = 0; i < 23; ++i) EXPECT_EQ(names[static_cast<std::size_t>(i)], Name(i));
}

// Runs without the fixture, so it sets and clears the global factory itself, starting from none
// whatever ran before.
TEST(BTreeIndexFactory, IsInstalledAndServesEveryIndexWhileANullFactoryRefuses) {
    SetIndexFactory(nullptr);
    TFakePageStore pages;
    TMemoryDatabaseData db(&pages);
    TFakeSession session;
    TCVXCursor cursor;
    cursor.TableName = u"T";
    cursor.Session = &session;
    auto& table = static_cast<TMemoryTableData&>(db.FindOrCreateTableData(cursor));
    TCVXFieldDefs fields;
    AddIdNameFields(fields);
    TCVXIndexDefs indexes;
    AddIndexDef(indexes, "BYID", "ID");
    // Without a factory, creating a table that has an index must fail with 30339. The same table
    // and definitions are used again below, so the first refusal must not hinder the second
    // attempt from reaching the B-tree factory.
    EXPECT_EQ(CodeOf([&] { table.CreateTable(&cursor, fields, indexes, TCVXConstraintDefs()); }), 30339);

    InstallBTreeIndexFactory();
    EXPECT_NE(dynamic_cast<TCVXBTreeIndexFactory*>(&IndexFactory()), nullptr);
    // A store that is not a page manager cannot hold a tree.
    EXPECT_EQ(CodeOf([&] { table.CreateTable(&cursor, fields, indexes, TCVXConstraintDefs()); }), 10015);
    SetIndexFactory(nullptr);
}

}  // namespace
