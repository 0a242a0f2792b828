// The query component over a scripted statement engine: parameter names
// taken from the text (quoted colons are no parameters), values carried over
// when the text changes and handed to the engine in its value forms, the
// checks before preparing, and the affected-row count that outlives the
// prepared statement.
#include "dbengine/components/CVXQuery.h"

#include <gtest/gtest.h>

#include "dbengine/components/CVXTable.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/data/DBConsts.h"
#include "dbengine/storage/CVXVariant.h"

namespace dbengine {
namespace {

// Runs the query component against a fake statement engine that executes no SQL and only notes
// what it is asked to do in one shared record, which the tests then read. The engine owns that
// record and its statements hold a reference to it, so counts and parameters can still be read
// once the component has destroyed its statement. The fixture installs the engine globally, gives
// a temporary database and the query the same name, and takes the engine out again after each
// test. Name parsing is tested directly, without the fixture.
struct TScript {
    std::u16string Prepared;
    int Executions = 0;
    int Opens = 0;
    int Statements = 0;
    // Held by pointer because AddParam hands out a reference to the value: when the vector grows,
    // only the pointers move and earlier references stay valid.
    std::vector<std::pair<rtl::String, std::unique_ptr<TCVXVariant>>> Params;
};

class TScriptedStatement : public ICVXSQLStatement {
public:
    // Statements counts live objects, up here and down in the destructor, so 0 means the component
    // has let go of its statement.
    explicit TScriptedStatement(TScript& s) : S(s) { ++S.Statements; }
    ~TScriptedStatement() override { --S.Statements; }
    void Prepare(std::u16string_view SQLText) override { S.Prepared = SQLText; }
    void ClearParams() override { S.Params.clear(); }
    TCVXVariant& AddParam(const rtl::String& Name) override {
        S.Params.emplace_back(Name, std::make_unique<TCVXVariant>());
        return *S.Params.back().second;
    }
    std::unique_ptr<TCVXCursor> Open() override {
        // Counted before the null cursor is returned, so a test can tell that the engine was asked
        // even though the open then fails.
        ++S.Opens;
        return nullptr;
    }
    void Execute() override { ++S.Executions; }
    // Grows with the total of executions, not per statement: one run gives 3, three runs give 9. A
    // stale count in the component would therefore show.
    std::int64_t RowsAffected() const override { return 3 * S.Executions; }
    bool ReadOnly() const override { return true; }
    TScript& S;
};

class TScriptedEngine : public ICVXSQLStatementEngine {
public:
    std::unique_ptr<ICVXSQLStatement> CreateStatement(TCVXDataSet&, bool, bool) override {
        return std::make_unique<TScriptedStatement>(S);
    }
    TScript S;
};

class QueryComponent : public ::testing::Test {
protected:
    void SetUp() override {
        SetSQLStatementEngine(&Engine);
        Db.SetDatabaseName(u"MEMORY");
        Db.Temporary = true;
        Q.SetDatabaseName(u"MEMORY");
    }
    void TearDown() override { SetSQLStatementEngine(nullptr); }
    // Gives the native error code of an ECVXException, or 0 when nothing was thrown. Other
    // exception types pass through and fail the test.
    static std::int32_t CodeOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const ECVXException& e) {
            return e.NativeError();
        }
        return 0;
    }

    // Members are destroyed in reverse order, so the query goes first. A statement it still holds
    // writes to the engine's record in its destructor, which is why Engine must be declared before
    // Q.
    TCVXComponentsScope Scope;
    TCVXDatabase Db;
    TScriptedEngine Engine;
    TCVXQuery Q;
};

// Names are listed by first appearance and compared without case, so :v, :k, :V gives v and k. A
// doubled quote stays inside its literal, an unterminated one swallows the rest of the text, and a
// quoted name after the colon loses its quotes.
TEST(QueryParams, NamesComeFromTheTextOutsideQuotes) {
    struct TCase {
        std::u16string_view Sql;
        std::vector<rtl::String> Names;
    } cases[] = {
        {u"SELECT * FROM t WHERE a = :a AND b = :B1", {u"a", u"B1"}},
        {u"UPDATE t SET a = :v WHERE k = :k OR j = :V", {u"v", u"k"}},
        {u"SELECT ':no', \":no\" FROM t WHERE x = :yes", {u"yes"}},
        {u"SELECT 'it''s :no' FROM t WHERE x = :\"odd name\"", {u"odd name"}},
        {u"SELECT a::b, [x:y] FROM t -- :comment\n/* :block */ WHERE c = :c", {u"c"}},
        {u"SELECT 'unterminated :x", {}},
        {u"SELECT :", {}},
    };
    for (const auto& c : cases) {
        std::vector<rtl::String> names;
        ParseSQLParamNames(c.Sql, names);
        EXPECT_EQ(names, c.Names) << rtl::U8(c.Sql);
    }
}

TEST_F(QueryComponent, ParametersCarryOverAndReachTheEngineInItsValueForms) {
    Q.SetSQL(u"INSERT INTO t VALUES (:i, :memo, :wide, :blob, :when, :big, :none)");
    ASSERT_EQ(Q.ParamCount(), 7);
    Q.ParamByName(u"i").SetAsInteger(7);
    Q.SetSQL(u"INSERT INTO t VALUES (:I, :memo, :wide, :blob, :when, :big, :none, :t)");
    EXPECT_EQ(Q.ParamByName(u"i").AsInteger(), 7) << "the value of a same-named parameter stays";
    Q.ParamByName(u"memo").DataType = data::ftMemo;
    Q.ParamByName(u"memo").SetValue(data::TVariant(u"caf\u00e9"));
    Q.ParamByName(u"wide").DataType = data::ftWideMemo;
    Q.ParamByName(u"wide").SetValue(data::TVariant(u"\u4e2d"));
    Q.ParamByName(u"blob").DataType = data::ftBlob;
    // The zero in the middle shows that the length is carried along: the engine must see 3 bytes,
    // not stop after the first.
    Q.ParamByName(u"blob").SetValue(data::TVariant(data::TBytes{1, 0, 2}));
    Q.ParamByName(u"when").SetAsDateTime(rtl::EncodeDate(2024, 3, 1));
    // Too large for 32 bits, so a detour through a plain integer would change it.
    Q.ParamByName(u"big").SetAsLargeInt(5000000000LL);
    Q.ParamByName(u"none").DataType = data::ftInteger;
    Q.ParamByName(u"t").DataType = data::ftTime;
    Q.ParamByName(u"t").SetValue(data::TVariant::FromDateTime(0.5));
    Q.ExecSQL();
    // The statement is already gone here, but its destructor leaves the recorded parameters alone.
    const auto& p = Engine.S.Params;
    ASSERT_EQ(p.size(), 8u);
    EXPECT_EQ(p[0].first, u"I") << "named as the new text writes it";
    EXPECT_EQ(p[0].second->AsInteger(), 7);
    EXPECT_EQ(p[1].second->DataType(), bftVarchar) << "a memo goes as single-byte text";
    EXPECT_EQ(p[1].second->AsWideString(), u"caf\u00e9");
    EXPECT_EQ(p[2].second->DataType(), bftWideVarchar);
    EXPECT_EQ(p[2].second->AsWideString(), u"\u4e2d");
    EXPECT_EQ(p[3].second->DataType(), bftBlob);
    EXPECT_EQ(p[3].second->DataSize(), 3);
    EXPECT_EQ(p[5].second->AsInt64(), 5000000000LL);
    EXPECT_TRUE(p[6].second->IsNull());
    EXPECT_EQ(p[6].second->DataType(), bftSignedInt32) << "a NULL takes the engine type of its parameter";
    EXPECT_EQ(p[7].second->DataType(), bftTime);
    EXPECT_EQ(Engine.S.Prepared, Q.Text());
}

TEST_F(QueryComponent, ChecksBeforePreparingAndTheCountAfterUnpreparing) {
    EXPECT_EQ(CodeOf([&] { Q.ExecSQL(); }), 20034) << "no lines";
    Q.SetSQL(u"x");
    EXPECT_EQ(CodeOf([&] { Q.ExecSQL(); }), 30142) << "a text too short to be a statement";
    EXPECT_EQ(Q.RowsAffected(), -1);
    Q.SetSQL(u"DELETE FROM t");
    Q.ExecSQL();
    EXPECT_EQ(Engine.S.Executions, 1);
    EXPECT_FALSE(Q.Prepared()) << "the statement goes with the last use of the database";
    EXPECT_EQ(Engine.S.Statements, 0);
    EXPECT_EQ(Q.RowsAffected(), 3) << "the count outlives the statement";
    // Prepared explicitly, the statement stays and is reused.
    Q.Prepare();
    Q.ExecSQL();
    Q.ExecSQL();
    EXPECT_TRUE(Q.Prepared());
    EXPECT_EQ(Engine.S.Statements, 1);
    // One earlier run plus these two makes three executions, and 3 * 3 = 9.
    EXPECT_EQ(Q.RowsAffected(), 9);
    // A new text unprepares.
    Q.SetSQL(u"DELETE FROM u");
    EXPECT_FALSE(Q.Prepared());
    EXPECT_EQ(Engine.S.Statements, 0);
    // A statement without a result cannot be opened.
    EXPECT_THROW(Q.Open(), std::exception);
    EXPECT_FALSE(Q.Active());
    // The open got as far as the engine and failed on the missing cursor, not on an earlier check.
    EXPECT_EQ(Engine.S.Opens, 1);
}

TEST_F(QueryComponent, WithoutAnEngineNothingRuns) {
    SetSQLStatementEngine(nullptr);
    Q.SetSQL(u"DELETE FROM t");
    EXPECT_EQ(CodeOf([&] { Q.ExecSQL(); }), 30142);
    EXPECT_FALSE(Q.Prepared());
}

}  // namespace
}  // namespace dbengine

namespace dbengine {
namespace {

TEST_F(QueryComponent, UnboundParametersTakeTheMastersValues) {
    Db.Open();
    TCVXTable master;
    master.SetDatabaseName(u"MEMORY");
    master.SetInMemory(true);
    master.SetTableName(u"owners");
    master.FieldDefs().Add(u"k", data::ftInteger);
    master.FieldDefs().Add(u"name", data::ftString, 20);
    master.CreateTable();
    master.Open();
    // The row with key 9 leaves its name unset, which supplies the NULL checked further down.
    for (int k : {4, 9}) {
        master.Insert();
        master.FieldByName(u"k").SetAsInteger(k);
        if (k == 4) master.FieldByName(u"name").SetAsString(u"ann");
        master.Post();
    }
    data::TDataSource source;
    source.SetDataSet(&master);
    Q.SetDataSource(&source);
    Q.SetSQL(u"DELETE FROM pets WHERE owner = :k AND name = :name AND size < :limit");
    Q.ParamByName(u"limit").SetAsInteger(3);  // bound by the application: kept
    std::vector<data::TField*> masterFields, detailFields;
    Q.GetDetailLinkFields(masterFields, detailFields);
    ASSERT_EQ(masterFields.size(), 2u);
    EXPECT_EQ(masterFields[0], &master.FieldByName(u"k"));
    EXPECT_TRUE(detailFields.empty()) << "the query has no open fields";

    master.First();
    Q.ExecSQL();
    ASSERT_EQ(Engine.S.Params.size(), 3u);
    EXPECT_EQ(Engine.S.Params[0].second->AsInteger(), 4);
    EXPECT_EQ(Engine.S.Params[1].second->AsWideString(), u"ann");
    EXPECT_EQ(Engine.S.Params[2].second->AsInteger(), 3);
    master.Next();
    Q.ExecSQL();
    // Reading 9 at index 0 also shows that the list was refilled: had the second run appended, the
    // 4 of the first would still be there.
    EXPECT_EQ(Engine.S.Params[0].second->AsInteger(), 9);
    EXPECT_TRUE(Engine.S.Params[1].second->IsNull());
    // Staying unbound is what lets the next run read the master's current row again; a bound k
    // would have kept the 4.
    EXPECT_FALSE(Q.ParamByName(u"k").Bound) << "a master value does not bind the parameter";

    // A parameter the master has no field for is an error; a source that leads back is refused.
    Q.SetSQL(u"DELETE FROM pets WHERE owner = :nobody");
    EXPECT_THROW(Q.ExecSQL(), data::EDatabaseError);
    data::TDataSource own;
    own.SetDataSet(&Q);
    // This source's data set is the query itself, so accepting it would make the query its own
    // master.
    EXPECT_THROW(Q.SetDataSource(&own), data::EDatabaseError);
    // The query belongs to the fixture and outlives the local source, so it is detached before
    // that source is destroyed.
    Q.SetDataSource(nullptr);
}

}  // namespace
}  // namespace dbengine
