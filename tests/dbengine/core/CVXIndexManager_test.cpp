/*
 * Exercises a table's index manager against an in-memory engine: building, finding, updating,
 * rebuilding and dropping indexes, then the key comparison that orders records. The fixture gives
 * a table two indexes and three records whose names run against their ids, so a list of page
 * numbers shows which way an index is sorted. Tests change records through the table or the
 * manager, or go straight to the store to imitate another session, and then read the definitions,
 * the index entries and the page log. A test that swaps the index factory puts the fixture's own
 * back before it goes on.
 */
#include "dbengine/core/CVXIndexManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dbengine/core/MemoryEngine.h"

using namespace dbengine;
using namespace coretest;

namespace {

class IndexManager : public ::testing::Test {
protected:
    void SetUp() override {
        TCVXFieldDefs fields;
        AddIdNameFields(fields);
        TCVXIndexDefs indexes;
        AddIndexDef(indexes, "BYID", "ID", true, true);
        AddIndexDef(indexes, "BYNAME", "NAME");
        f.Create(fields, indexes);
        // The names run backwards: ids 1, 2, 3 get "c", "b", "a". Sorted by name, the pages
        // therefore read 3, 2, 1 ascending and 1, 2, 3 descending, which is what the tests below
        // look for.
        for (int i = 1; i <= 3; ++i)
            f.Insert([&](std::uint8_t* r) {
                SetInt(f.Fields(), r, 0, i);
                SetText(f.Fields(), r, 1, std::string(1, static_cast<char>('d' - i)));
            });
        // Drops what the inserts logged, so a test can compare the whole log with its own calls
        // alone.
        f.pages.Log.clear();
    }
    TCVXBaseIndexManager& im() { return *f.table->IndexManager(); }
    // The lookup gives null for an unknown name and the result is dereferenced here, so this is
    // only for names that exist. Tests for a missing definition call GetIndexDefByName themselves.
    TCVXIndexDef& Def(const std::string& name) { return *im().IndexDefs().GetIndexDefByName(name); }
    // Lists the entries in index order, each record represented by its page number.
    std::vector<std::int32_t> Entries(const std::string& name) {
        std::vector<std::int32_t> ids;
        for (const auto& e : f.factory.Store.Entries[Def(name).ObjectID]) ids.push_back(e.Id.PageNo);
        return ids;
    }

    TTableFixture f;
};

TEST_F(IndexManager, BuildingAnIndexFillsItFromTheRecordsAndTakesItsRootPage) {
    TCVXIndexDef def;
    def.SetName("LATE");
    def.AssignByNames(List({u"NAME"}), List({u"DESC"}), List({u"CASE"}));
    const std::int32_t id = im().CreateIndex(&f.cursor, def);
    // CreateIndex also writes the new id back into the caller's definition; the root page is
    // checked on the manager's own definition, looked up by name.
    EXPECT_EQ(def.ObjectID, id);
    EXPECT_EQ(Def("LATE").RootPageNo, 100 + id);
    EXPECT_EQ(Entries("LATE"), (std::vector<std::int32_t>{1, 2, 3}));  // "c", "b", "a" descending
    EXPECT_EQ(Entries("BYNAME"), (std::vector<std::int32_t>{3, 2, 1}));
}

TEST_F(IndexManager, AFailedBuildLeavesNoDefinitionAndNoConstraint) {
    f.factory.Store.FailBuildOf = "BAD";
    TCVXIndexDef def;
    def.SetName("BAD");
    def.Unique = true;
    def.AssignByNames(List({u"NAME"}), List({u"ASC"}), List({u"CASE"}));
    // Both counts are taken before the failing call, since the definition and the constraint must
    // each be gone again once the error 20000 comes out.
    const std::int32_t before = im().IndexDefs().Count();
    const std::int32_t constraints = f.table->ConstraintManager()->ConstraintDefs().Count();
    EXPECT_EQ(CodeOf([&] { f.table->AddIndex(def, &f.cursor); }), 20000);
    EXPECT_EQ(im().IndexDefs().Count(), before);
    EXPECT_EQ(im().IndexDefs().GetIndexDefByName("BAD"), nullptr);
    EXPECT_EQ(f.table->ConstraintManager()->ConstraintDefs().Count(), constraints);
}

TEST_F(IndexManager, FindOrCreateIndexTakesACoveringIndexOrMakesATemporaryOneForTheSession) {
    // Starts as true so that the false expected below proves the call wrote it.
    bool created = true;
    EXPECT_EQ(f.table->FindOrCreateIndex(f.cursor, List({u"name"}), List({u"ASC"}), List({u"CASE"}), created),
              u"BYNAME");
    EXPECT_FALSE(created);
    // The lower-case "name" still matches BYNAME, and even a call that builds nothing leaves one
    // apply in the log.
    EXPECT_EQ(f.pages.Log, (std::vector<std::string>{"apply 0"}));

    const rtl::String temp =
        f.table->FindOrCreateIndex(f.cursor, List({u"NAME"}), List({u"DESC"}), List({u"CASE"}), created);
    EXPECT_TRUE(created);
    // A result of 0 from rfind with position 0 means the name starts with the prefix; the rest is
    // generated, so only the prefix is compared.
    EXPECT_EQ(temp.rfind(u"TEMPORARY_INDEX_", 0), 0u);
    const TCVXIndexDef& def = Def(rtl::U8(temp));
    EXPECT_TRUE(def.Temporary);
    EXPECT_EQ(def.SessionID, 0);
    EXPECT_FALSE(def.Unique);
    EXPECT_EQ(Entries(rtl::U8(temp)), (std::vector<std::int32_t>{1, 2, 3}));

    // The same session finds it again; another session does not see it.
    EXPECT_EQ(f.table->FindOrCreateIndex(f.cursor, List({u"NAME"}), List({u"DESC"}), List({u"CASE"}), created), temp);
    EXPECT_FALSE(created);
    TFakeSession other(1);
    TCVXCursor otherCursor;
    otherCursor.Session = &other;
    // This cursor is set up by hand and needs the table's fields before an index can be looked up
    // by field name.
    otherCursor.FieldDefs.Assign(f.Fields());
    const rtl::String otherTemp =
        f.table->FindOrCreateIndex(otherCursor, List({u"NAME"}), List({u"DESC"}), List({u"CASE"}), created);
    EXPECT_TRUE(created);
    EXPECT_NE(otherTemp, temp);
    // A temporary index is never stored.
    TCVXMemoryStream stream;
    // Two temporary indexes exist by now, yet only BYID and BYNAME come back when the stream is
    // rewound and loaded.
    im().SaveMetadata(stream);
    stream.SetPosition(0);
    TCVXIndexDefs loaded;
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.Count(), 2);
}

TEST_F(IndexManager, AFailedTemporaryIndexCancelsTheSessionsChangesAndKeepsThePosition) {
    // A position other than the starting one, so that the checks after the failure can tell a kept
    // position from a reset one.
    f.cursor.FirstPosition = false;
    f.cursor.CurrentRecordID = {2, 0};
    bool created = false;
    // A temporary index has a generated name, so every build fails for this call.
    struct TFailing : ICVXIndexFactory {
        std::unique_ptr<TCVXIndex> NewIndex(TCVXBaseIndexManager&, TCVXIndexType) override {
            throw ECVXException(20001, "No index today");
        }
    } failing;
    SetIndexFactory(&failing);
    EXPECT_EQ(CodeOf([&] { f.table->FindOrCreateIndex(f.cursor, List({u"NAME"}), List({u"DESC"}), List({u"CASE"}),
                                                       created); }),
              20001);
    // The failing factory is a local of this test, so it must not stay installed after the test
    // ends.
    SetIndexFactory(&f.factory);
    EXPECT_EQ(f.pages.Log, (std::vector<std::string>{"cancel 0"}));
    EXPECT_EQ(f.cursor.CurrentRecordID.PageNo, 2);
    EXPECT_FALSE(f.cursor.FirstPosition);
    EXPECT_EQ(im().IndexDefs().Count(), 2);
}

TEST_F(IndexManager, EveryChangeRaisesEachIndexsTableStateAndAMovedRootIsTaken) {
    const std::int32_t byId = Def("BYID").TableState, byName = Def("BYNAME").TableState;
    // Only the opened index's definition is changed here; the manager's definition is expected to
    // show 777 after the next insert.
    im().OpenIndex(Def("BYNAME").ObjectID).IndexDef().RootPageNo = 777;  // the index grew a new root
    f.Insert([&](std::uint8_t* r) { SetInt(f.Fields(), r, 0, 9); });
    EXPECT_EQ(Def("BYID").TableState, byId + 1);
    EXPECT_EQ(Def("BYNAME").TableState, byName + 1);
    EXPECT_EQ(Def("BYNAME").RootPageNo, 777);
}

TEST_F(IndexManager, DeletingARecordAnotherSessionRemovedChangesNoIndex) {
    TCVXPageItemID gone{2, 0};
    // Goes to the store directly, so the record vanishes while BYNAME keeps its entry for page 2.
    f.table->Store().DeleteRecord(1, gone);
    const std::int32_t state = Def("BYNAME").TableState;
    f.cursor.CurrentRecordID = gone;
    im().DeleteRecord(f.cursor);
    // Page 2 is still listed: with no stored record to take key values from, the manager leaves
    // both the entries and the table state alone.
    EXPECT_EQ(Entries("BYNAME"), (std::vector<std::int32_t>{3, 2, 1}));
    EXPECT_EQ(Def("BYNAME").TableState, state);
}

TEST_F(IndexManager, AnIndexIsRemovedByItsStoredValues) {
    // The cursor's buffer holds edited values; the entry goes by the stored ones.
    f.cursor.CurrentRecordID = {1, 0};
    // Page 1 is stored as "c". If the entry were searched for under "zzz", it would not be found
    // and would stay in the index.
    SetText(f.Fields(), f.current.data(), 1, "zzz");
    ASSERT_TRUE(f.table->DeleteRecord(f.cursor));
    EXPECT_EQ(Entries("BYNAME"), (std::vector<std::int32_t>{3, 2}));
    // The delete has also put the stored values back into the cursor's buffer, replacing the edit.
    EXPECT_EQ(GetText(f.Fields(), f.current.data(), 1), "c");
}

TEST_F(IndexManager, TemporaryIndexesAreRebuiltWhenTheTableChangedElsewhere) {
    bool created = false;
    const std::string temp = rtl::U8(
        f.table->FindOrCreateIndex(f.cursor, List({u"NAME"}), List({u"DESC"}), List({u"CASE"}), created));
    const std::int32_t id = Def(temp).ObjectID;
    // Starts as true so that the first call must clear it when nothing has changed.
    bool changed = true;
    im().SynchronizeTemporaryIndexes(f.cursor, changed);
    EXPECT_FALSE(changed);
    // Kept current by the session's own change.
    f.Insert([&](std::uint8_t* r) { SetText(f.Fields(), r, 1, "e"); });
    im().SynchronizeTemporaryIndexes(f.cursor, changed);
    EXPECT_FALSE(changed);
    // A record that reached the store past the index manager.
    std::vector<std::uint8_t> r = f.Record([&](std::uint8_t* b) { SetText(f.Fields(), b, 1, "f"); });
    TCVXPageItemID added;
    f.table->Store().AddRecord(1, r.data(), added);
    im().SynchronizeTemporaryIndexes(f.cursor, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(f.factory.Store.Rebuilds[id], 1);
    // "f" sorts above "e", "c", "b" and "a", so in this descending index the new record comes
    // first.
    EXPECT_EQ(Entries(temp).front(), added.PageNo);
    // The rebuilt index takes over the store's table state, which marks it as current for the next
    // synchronization.
    EXPECT_EQ(Def(temp).TableState, f.table->Store().TableState);
}

TEST_F(IndexManager, DroppingIndexesRemovesTheirDefinitionsAndEntries) {
    // Read before the drop, because Def cannot be used for a name that no longer exists.
    const std::int32_t id = Def("BYNAME").ObjectID;
    f.table->DeleteIndex(id, &f.cursor);
    EXPECT_EQ(im().IndexDefs().GetIndexDefByName("BYNAME"), nullptr);
    EXPECT_EQ(f.factory.Store.Entries.count(id), 0u);
    std::string message;
    EXPECT_EQ(CodeOf([&] { im().OpenIndex(id); }, &message), 20018);
    EXPECT_NE(message.find("Index not found"), std::string::npos);
    f.table->DeleteAllIndexes(&f.cursor);
    EXPECT_EQ(im().IndexDefs().Count(), 0);
}

TEST_F(IndexManager, WithoutAnIndexImplementationNoIndexOpens) {
    const std::int32_t id = Def("BYNAME").ObjectID;
    // Closed first so that the next open has to ask the factory instead of returning an index that
    // is already open.
    im().CloseIndex(id);
    SetIndexFactory(nullptr);
    std::string message;
    EXPECT_EQ(CodeOf([&] { im().OpenIndex(id); }, &message), 30339);
    SetIndexFactory(&f.factory);
    EXPECT_EQ(im().OpenIndex(id).IndexDef().ObjectID, id);
}

TEST_F(IndexManager, IndexExistsAsksTheDefinitionsForTheSession) {
    EXPECT_TRUE(f.table->IndexExists(f.cursor, List({u"ID"}), List({u"ASC"}), List({u""})));
    EXPECT_FALSE(f.table->IndexExists(f.cursor, List({u"ID"}), List({u"DESC"}), List({u""})));
}

// --- Key order ----------------------------------------------------------------------------

struct TKeyOrderCase {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // or underscores.
    const char* Name;
    bool Descending, CaseInsensitive;
    const char *Left, *Right;  // nullptr: NULL
    // The sign of the comparison: -1 when Left sorts first, 0 when equal, 1 when Right does.
    int Expected;
};

class KeyOrder : public ::testing::TestWithParam<TKeyOrderCase> {};

TEST_P(KeyOrder, RecordsCompareByTheIndexColumnsRules) {
    const TKeyOrderCase& c = GetParam();
    TCVXFieldDefs fields;
    AddField(fields, "N", aftInteger);
    AddField(fields, "S", aftString, 10);
    fields.RecalcFieldOffsets();
    TCVXIndexDef def;
    def.AssignByNames(List({u"s"}), List({c.Descending ? u"DESC" : u"ASC"}),
                      List({c.CaseInsensitive ? u"NO_CASE" : u"CASE"}));
    // Every field starts as NULL, so a side given as nullptr is simply left unset. N stays NULL in
    // both records and is not part of the key.
    auto a = NullRecord(fields), b = NullRecord(fields);
    if (c.Left) SetText(fields, a.data(), 1, c.Left);
    if (c.Right) SetText(fields, b.data(), 1, c.Right);
    const int r = CompareRecordBuffersByIndexDef(fields, def, a.data(), b.data(), 1);
    // Reduces the result to its sign, as only that matters: 5 gives 1 - 0 = 1 and -5 gives 0 - 1 =
    // -1.
    EXPECT_EQ((r > 0) - (r < 0), c.Expected);
}

// CaseCounts expects "abc" before "ABC", the reverse of plain character code order, so a byte
// comparison would fail it. Descending turns the whole result round, NULLs included, which moves
// them last.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyOrder,
    ::testing::Values(TKeyOrderCase{"Ascending", false, false, "apple", "banana", -1},
                      TKeyOrderCase{"Descending", true, false, "apple", "banana", 1},
                      TKeyOrderCase{"CaseCounts", false, false, "abc", "ABC", -1},
                      TKeyOrderCase{"CaseIgnored", false, true, "abc", "ABC", 0},
                      TKeyOrderCase{"NullFirst", false, false, nullptr, "a", -1},
                      TKeyOrderCase{"NullFirstReversedWhenDescending", true, false, nullptr, "a", 1},
                      TKeyOrderCase{"NullsEqual", false, false, nullptr, nullptr, 0},
                      TKeyOrderCase{"PrefixFirst", false, false, "ab", "abc", -1}),
    [](const ::testing::TestParamInfo<TKeyOrderCase>& info) { return std::string(info.param.Name); });

TEST(KeyOrderErrors, AColumnNamingNoFieldIsReported) {
    TCVXFieldDefs fields;
    AddField(fields, "N", aftInteger);
    fields.RecalcFieldOffsets();
    TCVXIndexDef def;
    def.AssignByNames(List({u"GONE"}), List({u"ASC"}), List({u"CASE"}));
    // The same buffer serves as both sides, so the error can only come from the unknown column and
    // not from differing values.
    auto a = NullRecord(fields);
    EXPECT_EQ(CodeOf([&] { CompareRecordBuffersByIndexDef(fields, def, a.data(), a.data(), 1); }), 10323);
}

}  // namespace
