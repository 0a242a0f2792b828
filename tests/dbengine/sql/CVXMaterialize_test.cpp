// Materialisation of operators into result tables: the sort keys,
// row limits (TOP, skipping, with and without ordering), DISTINCT (adjacent
// and scattered repeats, NULLs), ordering by alias, the temporary table's name
// and its removal, and rows of an encrypted database that never reach a plain
// temporary file even when the temporary store spills to disk.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include <unistd.h>

#include "dbengine/storage/CVXMemory.h"
#include "platform/rtl/TempFiles.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/sql/OperatorFixture.h"

namespace {

using namespace optest;

// Fixture with one small table whose columns are arranged so that a wrong order or a missed repeat
// shows up in the expected rows.
class Materialize : public OperatorTest {
protected:
    void SetUp() override {
        OperatorTest::SetUp();
        // V does not follow ID: ascending V gives IDs 2, 4, 1, 5, 3, so sorted output cannot be
        // mistaken for input order. S repeats x in rows 1 and 3 and y in rows 2 and 5, with other
        // rows between, so comparing neighbours is not enough to find the repeats.
        CreateTable("t", {{"ID", aftInteger}, {"V", aftInteger}, {"S", aftString, 10}},
                    {{1, 30, "x"}, {2, 10, "y"}, {3, 50, "x"}, {4, 20, "z"}, {5, 40, "y"}});
    }
    // Puts a pass-through node above the table node, so that the rows go through the node's own
    // result table instead of being served by the stored table.
    std::unique_ptr<TPassThrough> Over(const std::string& Table,
                                       std::vector<TCVXSelectListItem> Items = {Star()}, bool Distinct = false) {
        // The parameter hides the fixture method of the same name, hence the explicit this.
        auto node = std::make_unique<TPassThrough>(this->Table(Table));
        node->SetResultFields(Items, Distinct);
        return node;
    }
};

TEST(SortSpec, ParsesAndFormatsTheThreeLists) {
    rtl::TStringList names, ascDesc, caseIns;
    // The second and third lists pick names out of the first, whatever their letter case. Here "b"
    // marks B as descending and "A" marks a as case-insensitive; names come out trimmed and in
    // upper case, and the three lists run parallel by position.
    TCVXAO::ParseSortSpec(u"a; B", u"b", u"A", names, ascDesc, caseIns);
    EXPECT_EQ(names.Items(), (std::vector<rtl::String>{u"A", u"B"}));
    EXPECT_EQ(ascDesc.Items(), (std::vector<rtl::String>{u"ASC", u"DESC"}));
    EXPECT_EQ(caseIns.Items(), (std::vector<rtl::String>{u"NO_CASE", u"CASE"}));
    rtl::String fields, desc, ins;
    TCVXAO::FormatSortSpec(names, ascDesc, caseIns, fields, desc, ins);
    EXPECT_EQ(fields, u"A;B");
    EXPECT_EQ(desc, u"B");
    EXPECT_EQ(ins, u"A");
    // The lists and the three strings still hold the values of the first round, so this also shows
    // that parsing replaces old entries and formatting overwrites its outputs.
    TCVXAO::ParseSortSpec(u"", u"", u"", names, ascDesc, caseIns);
    TCVXAO::FormatSortSpec(names, ascDesc, caseIns, fields, desc, ins);
    EXPECT_EQ(fields + desc + ins, u"");
}

TEST_F(Materialize, RowLimitsAndSkippedRows) {
    struct Case {
        // First is one-based, with -1 for no skipping. Top counts rows after the skip: 0 gives an
        // empty result, -1 sets no limit, and a number above the row count gives what there is.
        std::int64_t First, Top;
        std::vector<std::string> Ids;
    };
    const std::vector<Case> cases{
        {-1, 0, {}},
        {-1, 2, {"1", "2"}},
        {-1, 99, {"1", "2", "3", "4", "5"}},
        {3, 2, {"3", "4"}},  // the first two input rows are skipped
        {3, -1, {"3", "4", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.First) + "," + std::to_string(c.Top));
        // Each case needs a new node, because a run uses up the limit and frees the node's inputs.
        auto node = Over("t", {Col("", "ID")});
        node->SetTopRowCount(c.First, c.Top);
        Run(*node);
        EXPECT_EQ(Rows(*node), c.Ids);
        EXPECT_EQ(node->TopRowCount(), -1);  // applied once
    }
}

// The limit has to cut the sorted rows. For V descending with a limit of 2 the answer is 50 and
// 40; cutting the input first and sorting afterwards would leave IDs 1 and 2 with 30 and 10.
TEST_F(Materialize, TopWithOrderingReadsTheInputInThatOrder) {
    struct Case {
        const char* Order;
        const char* Desc;
        std::int64_t Top;
        std::vector<std::string> Rows;
    };
    const std::vector<Case> cases{
        {"V", "V", 2, {"3|50", "5|40"}},
        {"V", "", 3, {"2|10", "4|20", "1|30"}},
        {"ID", "ID", 3, {"5|40", "4|20", "3|50"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Order);
        auto node = Over("t", {Col("", "ID"), Col("", "V")});
        // The limit is set before the order on purpose: once an order is in place the node
        // declines a limit, as the second half of the test checks.
        node->SetTopRowCount(-1, c.Top);
        node->SetIndex(rtl::W(c.Order), rtl::W(c.Desc), {});
        Run(*node);
        EXPECT_EQ(Rows(*node), c.Rows);
    }
    // A limit set after an order (or under DISTINCT) is left to the top-rows node above.
    auto ordered = Over("t", {Col("", "ID")});
    ordered->SetIndex(u"ID", u"ID", {});
    ordered->SetTopRowCount(-1, 2);
    EXPECT_EQ(ordered->TopRowCount(), -1);
    Run(*ordered);
    // Five rows come back, so the declined limit did not cut the result.
    EXPECT_EQ(Rows(*ordered), (std::vector<std::string>{"5", "4", "3", "2", "1"}));
    auto distinct = Over("t", {Col("", "S")}, true);
    distinct->SetTopRowCount(-1, 1);
    EXPECT_EQ(distinct->TopRowCount(), -1);
}

TEST_F(Materialize, DistinctKeepsEachRowOnceWithNullsEqual) {
    // Row 2 repeats its neighbour, while rows 5, 6 and 7 repeat earlier rows that are not next to
    // them. The last row differs from (2, "x") in letter case alone and must survive, so nine rows
    // become five.
    CreateTable("d", {{"A", aftInteger}, {"B", aftString, 10}},
                {{1, {}}, {1, {}}, {2, "x"}, {{}, {}}, {1, {}}, {{}, {}}, {2, "x"}, {{}, "x"}, {2, "X"}});
    // Written in byte order to match Sorted, which puts "2|X" before "2|x". The order in which
    // DISTINCT delivers rows is not part of this check.
    const std::vector<std::string> expected{"1|NULL", "2|X", "2|x", "NULL|NULL", "NULL|x"};
    // Through a node's result table (adjacent repeats dropped, the rest by its unique index)...
    auto node = Over("d", {Col("", "A"), Col("", "B")}, true);
    Run(*node);
    EXPECT_EQ(Sorted(Rows(*node)), expected);
    // ...and through the table itself when the table node is the root.
    auto table = Table("d");
    std::vector<TCVXSelectListItem> items{Col("", "A"), Col("", "B")};
    table->SetResultFields(items, true);
    Run(*table);
    EXPECT_EQ(Sorted(Rows(*table)), expected);
}

TEST_F(Materialize, DistinctWithAnOrder) {
    auto node = Over("t", {Col("", "S")}, true);
    node->SetIndex(u"S", u"S", {});
    Run(*node);
    // Compared without sorting, so the descending order is checked together with the removal of
    // the repeated x and y.
    EXPECT_EQ(Rows(*node), (std::vector<std::string>{"z", "y", "x"}));
}

TEST_F(Materialize, OrderByAnAliasSortsByItsColumn) {
    // "w" names V; "ID" is an alias for S that is also a stored name, so ID keeps its own column.
    auto node = Over("t", {Col("", "V", "w"), Col("", "S", "ID"), Col("", "ID", "k")});
    node->SetIndex(u"w", u"w", {});
    Run(*node);
    EXPECT_EQ(Rows(*node), (std::vector<std::string>{"50|x|3", "40|y|5", "30|x|1", "20|z|4", "10|y|2"}));
    auto byId = Over("t", {Col("", "V"), Col("", "S", "ID"), Col("", "ID")});
    byId->SetIndex(u"ID", u"ID", {});
    Run(*byId);
    // Sorting by the stored ID descending puts row 5 first. Had the name been taken as the alias
    // for S, the row with z, "20|z|4", would lead.
    EXPECT_EQ(Rows(*byId).front(), "40|y|5");
    // The result table shows the select list under its names.
    EXPECT_EQ(rtl::U8(node->ResultDataset()->Fields()[0].FieldName()), "w");
}

TEST_F(Materialize, TheResultTableIsAFreshTemporaryTableDroppedWithTheNode) {
    auto node = Over("t", {Col("", "ID")});
    Run(*node);
    // A copy of the name is taken while the node still exists, since the dataset is gone after the
    // reset below.
    const rtl::String name = node->ResultDataset()->TableName();
    EXPECT_TRUE(node->ResultDataset()->Temporary());
    EXPECT_TRUE(std::regex_match(rtl::U8(name), std::regex(R"(TEMPORARY_TABLE_\{[0-9A-F-]{36}\})"))) << rtl::U8(name);
    EXPECT_EQ(node->LeftAO(), nullptr);  // inputs are freed once materialised
    node.reset();
    // A separate table object asks for the name, so the check is about the table itself and not
    // about the node's view of it. It is marked temporary like the table it looks for.
    TCVXTable probe;
    probe.SetTemporary(true);
    probe.SetTableName(name);
    EXPECT_FALSE(probe.Exists());
}

TEST_F(Materialize, AHiddenSelectListColumnIsAnError) {
    auto node = Over("t", {Col("", "ID"), Col("", "V")});
    // The column is hidden by hand after the select list has been set; the error is then raised
    // when the node runs.
    node->FieldLink(node->ResultFieldsOrder()[0]).IsHidden = true;
    EXPECT_EQ(CodeOf([&] { Run(*node); }), 10312);
}

TEST_F(Materialize, DistinctOnAJoinIsPushedIntoItsInputs) {
    CreateTable("u", {{"K", aftInteger}, {"W", aftInteger}}, {{10, 1}, {10, 1}, {20, 2}, {10, 3}});
    auto left = Over("t", {Col("", "ID"), Col("", "S")});
    auto right = Over("u", {Col("", "K"), Col("", "W")});
    // The pointer is taken before the node moves into the join. It is used only before Run,
    // because materialising the join frees its inputs.
    TPassThrough* leftNode = left.get();
    TCVXAOJoin join(std::move(left), std::move(right), ajtCross, false, nullptr, nullptr, nullptr);
    std::vector<TCVXSelectListItem> items{Col("", "S"), Col("", "K")};
    join.SetResultFields(items, true);
    EXPECT_TRUE(leftNode->DistinctApplied());
    // The input is told the columns the join carries from it (both are shown there).
    EXPECT_EQ(rtl::U8(leftNode->DistinctFields()), "ID;S");
    Run(join);
    // Pushing DISTINCT down does not replace the join's own. The left input is distinct over ID
    // and S, so its five rows stay and x still arrives twice; the join has to reduce the pairs to
    // 3 values of S times 2 of K, which is 6 rows.
    EXPECT_EQ(Sorted(Rows(join)), (std::vector<std::string>{"x|10", "x|20", "y|10", "y|20", "z|10", "z|20"}));
}

TEST_F(Materialize, AnIntoTargetReceivesTheRowsAndStays) {
    {
        // The node lives in an inner block so that it is destroyed before the lookup below, which
        // then proves that the table outlives it.
        auto node = Over("t", {Col("", "ID", "n"), Col("", "S")});
        node->SetResultTable(true, true, u"kept", u"MEMORY");
        Run(*node);
        EXPECT_FALSE(node->ResultDataset()->Temporary());
        EXPECT_EQ(rtl::U8(node->ResultDataset()->TableName()), "kept");
    }
    TCVXTable kept;
    kept.SetDatabaseName(u"MEMORY");
    kept.SetTableName(u"kept");
    // An assertion that ends the test, because opening a missing table would only hide the real
    // failure.
    ASSERT_TRUE(kept.Exists());
    kept.Open();
    EXPECT_EQ(kept.RecordCount(), 5);
    kept.Close();
    // Below the root the target is ignored: a temporary table takes the rows.
    auto inner = Over("t", {Col("", "ID")});
    inner->SetResultTable(true, true, u"notkept", u"MEMORY");
    TPassThrough top(std::move(inner));
    Run(top);
    TCVXTable notKept;
    notKept.SetDatabaseName(u"MEMORY");
    notKept.SetTableName(u"notkept");
    EXPECT_FALSE(notKept.Exists());
}

// A node that opens the grouping cursor over its input, as a grouping node does.
class TGroupingProbe : public TPassThrough {
public:
    using TPassThrough::TPassThrough;
    std::vector<std::string> Seen;
    // Makes the probe remove its input table before the cursor is opened, to provoke the error for
    // a table that cannot be opened.
    bool DropInputFirst = false;

protected:
    // Called in the course of Run, when the input has already been materialised; the S values are
    // collected in the order in which the cursor delivers them.
    void PrepareGroupingCursor() override {
        if (DropInputFirst) {
            FLeftAO->ResultDataset()->Close();
            FLeftAO->ResultDataset()->DeleteTable();
        }
        std::unique_ptr<TCVXTable> cursor = OpenGroupingCursor();
        EXPECT_TRUE(cursor->ReadOnly());
        for (cursor->First(); !cursor->Eof(); cursor->Next())
            Seen.push_back(rtl::U8(cursor->FieldByName(u"S").AsString()));
    }
};

TEST_F(Materialize, TheGroupingCursorReadsTheInputAsItsTableDoes) {
    // Over a materialised input ordered by S...
    auto ordered = Over("t", {Col("", "S"), Col("", "ID")});
    ordered->SetIndex(u"S", {}, {});
    TGroupingProbe overOrdered(std::move(ordered));
    Run(overOrdered);
    // Repeats remain, since the input is ordered but not DISTINCT.
    EXPECT_EQ(overOrdered.Seen, (std::vector<std::string>{"x", "x", "y", "y", "z"}));
    // ...and over a table read DISTINCT.
    auto table = Table("t");
    std::vector<TCVXSelectListItem> items{Col("", "S")};
    table->SetResultFields(items, true);
    TGroupingProbe overDistinct(std::move(table));
    Run(overDistinct);
    EXPECT_EQ(overDistinct.Seen, (std::vector<std::string>{"x", "y", "z"}));
    // A table that cannot be opened.
    TGroupingProbe broken(Over("t", {Col("", "S")}));
    broken.DropInputFirst = true;
    const std::string msg = MessageOf([&] { Run(broken); });
    // The table name holds a generated identifier, so the message is checked by the pieces on
    // either side of it.
    EXPECT_NE(msg.find("Cannot open table TEMPORARY_TABLE_{"), std::string::npos) << msg;
    EXPECT_NE(msg.find("}, InMemory = 0"), std::string::npos) << msg;
}

TEST_F(Materialize, DistinctOnATableWithAnOrderOutsideTheListIsOverBoth) {
    auto table = Table("t");
    std::vector<TCVXSelectListItem> items{Col("", "S")};
    table->SetResultFields(items, true);
    table->SetIndex(u"V", {}, {});
    Run(*table);
    // The five pairs of S and V all differ, so no row is dropped although S repeats; V ascending
    // from 10 to 50 gives y, z, x, y, x.
    EXPECT_EQ(Rows(*table), (std::vector<std::string>{"y", "z", "x", "y", "x"}));
}

// --- Encrypted databases ------------------------------------------------------------------

class EncryptedMaterialize : public ::testing::Test {
protected:
    void SetUp() override {
        InstallBTreeIndexFactory();
        InstallSQLEngine();
        Db = std::make_unique<TCVXDatabase>();
        Db->SetDatabaseName(u"vault");
        Db->SetDatabaseFileName((Dir / "vault.cvx").u16string());
        Db->SetPassword(u"Correct-Horse-9");
        // Password and algorithm are set before CreateDatabase, so that the file is encrypted from
        // the start.
        Db->CryptoAlgorithm = craRijndael_256;
        Db->CreateDatabase();
        Db->Open();
        for (const char16_t* name : {u"secrets", u"owners"}) {
            TCVXTable t;
            t.SetDatabaseName(u"vault");
            t.SetTableName(name);
            t.AdvFieldDefs().Add(u"ID", aftInteger);
            t.AdvFieldDefs().Add(u"TEXT", aftString, 40);
            t.AdvFieldDefs().Add(u"WIDE", aftWideString, 40);
            t.CreateTable();
            t.Open();
            for (int i = 0; i < 60; ++i) {
                t.Insert();
                TCVXVariant v;
                v.SetAsInteger(i);
                t.SetFieldValue(v, 0, true);
                v.Clear();
                // The marker goes in once as single-byte text and once as wide text, so a leak of
                // either column can be recognised.
                v.SetAsAnsiString(Marker() + std::to_string(i));
                t.SetFieldValue(v, 1, true);
                v.Clear();
                v.SetAsWideString(rtl::W(Marker() + std::to_string(i)));
                t.SetFieldValue(v, 2, true);
                t.Post();
            }
            t.Close();
        }
    }
    void TearDown() override {
        // Takes back the memory source a test may have set, which would otherwise still report no
        // free memory to later tests.
        MemoryManager().SetFreeSystemMemorySource({});
        Db.reset();
    }
    // The node gets a raw pointer to the database, so nodes must be destroyed before TearDown
    // resets it.
    std::unique_ptr<TCVXAOTable> Table(const char16_t* Name, const char16_t* Alias) {
        auto t = std::make_unique<TCVXResultTable>();
        t->SetDatabaseName(u"vault");
        t->SetTableName(Name);
        return std::make_unique<TCVXAOTable>(Name, Alias, Db.get(), std::move(t));
    }
    // Lists regular files below 64 MiB, a bound that matters because the caller reads each one
    // whole. The error codes keep a missing folder or a file that vanishes meanwhile from
    // throwing: a failed size query returns the largest value and so fails the size test.
    static std::vector<std::filesystem::path> TempFiles() {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        for (const auto& folder : {rtl::PrivateTempFolder(), std::filesystem::temp_directory_path()})
            for (const auto& e : std::filesystem::directory_iterator(folder, ec))
                if (e.is_regular_file(ec) && e.file_size(ec) < (64u << 20)) files.push_back(e.path());
        return files;
    }
    // Files in the temporary folders, other than those in Before, holding the
    // marker as single-byte or UTF-16 text. Other test processes share the
    // folders: the marker is this process's own, and files that were there
    // before the test are not read again.
    static std::vector<std::string> FilesWithMarker(const std::set<std::filesystem::path>& Before) {
        const std::string ansi = Marker();
        std::string wide;
        // Adds a zero byte after each ASCII character, which is its little-endian UTF-16 form: P
        // becomes 50 00. The braces build a two-character string from the list.
        for (char c : ansi) wide += std::string{c, '\0'};
        std::vector<std::string> hits;
        for (const auto& f : TempFiles()) {
            if (Before.count(f)) continue;
            std::ifstream in(f, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (bytes.find(ansi) != std::string::npos || bytes.find(wide) != std::string::npos)
                hits.push_back(f.string());
        }
        return hits;
    }

    // The closing dash ends the process number, so the marker of process 12 is not found inside
    // that of process 123.
    static std::string Marker() { return "PLAINTEXT-MARKER-7Q-" + std::to_string(getpid()) + "-"; }
    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"sqlops-encrypted"};
    // Declared after Dir and Scope and so destroyed before them.
    std::unique_ptr<TCVXDatabase> Db;
};

TEST_F(EncryptedMaterialize, ResultRowsSpillOnlyEncrypted) {
    std::set<std::filesystem::path> before;
    // The snapshot must come before the join runs, or its spill files would count as old and be
    // passed over.
    for (const auto& f : TempFiles()) before.insert(f);
    // No memory budget: the temporary store writes every record to its files.
    MemoryManager().SetFreeSystemMemorySource([] { return std::int64_t{0}; });
    {
        const TCVXFields l = OperatorTest::Fields({OperatorTest::Col("s", "ID")});
        const TCVXFields r = OperatorTest::Fields({OperatorTest::Col("o", "ID")});
        // The join receives the addresses of both key lists; they are declared first, in the same
        // block, and so outlive it.
        TCVXAOJoin join(Table(u"secrets", u"s"), Table(u"owners", u"o"), ajtFullOuter, false, &l, &r, nullptr);
        std::vector<TCVXSelectListItem> items{OperatorTest::Col("s", "TEXT"), OperatorTest::Col("o", "WIDE")};
        join.SetResultFields(items, true);
        join.SetIndex(u"TEXT", u"TEXT", {});
        OperatorTest::Run(join);
        std::size_t rows = 0;
        TCVXVariant v;
        for (join.First(); !join.Eof(); join.Next()) ++rows;
        // IDs 0 to 59 exist in both tables, so the full outer join pairs each row once and adds
        // none without a partner.
        EXPECT_EQ(rows, 60u);
        join.GetFieldValue(v, join.ResultFieldsOrder()[0], false, false);
        bool spilled = false;
        for (const auto& f : TempFiles())
            if (!before.count(f) && f.filename().string().rfind("CVX", 0) == 0) spilled = true;
        EXPECT_TRUE(spilled) << "the temporary store kept everything in memory: nothing was tested";
        // Searched while the join still holds its result table, and again after the block, when
        // the join has been destroyed.
        EXPECT_EQ(FilesWithMarker(before), std::vector<std::string>{});
    }
    EXPECT_EQ(FilesWithMarker(before), std::vector<std::string>{});
    // The search itself finds a plain copy.
    const std::filesystem::path plain =
        rtl::PrivateTempFolder() / ("sqlops-marker-probe-" + std::to_string(getpid()) + ".tmp");
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // search. Padding on both sides checks that the marker is found in the middle of a file.
    std::ofstream(plain, std::ios::binary) << "xx" << Marker() << "yy";
    EXPECT_EQ(FilesWithMarker(before).size(), 1u);
    std::filesystem::remove(plain);
}

}  // namespace
