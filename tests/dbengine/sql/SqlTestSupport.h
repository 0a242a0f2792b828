#pragma once
// Statements through the query component in tests: the SQL engine installed
// as the program installs it, a MEMORY database or a new disk file, a
// statement run for its row count, a dataset read as "v1|v2|..." texts, and
// the message a failing call throws. TMemorySqlTest puts them together over
// a MEMORY database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbengine/btree/CVXBTreeIndex.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/disk/CVXFileIO.h"
#include "dbengine/disk/CVXSystemFile.h"
#include "dbengine/components/CVXMain.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXExprNodes.h"
#include "dbengine/sql/CVXSQLEngine.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "dbengine/sql/CVXSelect.h"
#include "platform/rtl/SysUtils.h"
#include "tests/common/TempDir.h"
#include "tests/dbengine/disk/OverFile.h"

namespace sqltest {

// A parameter value: a whole number, a float, a text or NULL.
struct TArg {
    enum TKind { Int, Float, Text, Null, Date } Kind = Int;
    double Number = 0;
    std::string Str;
    static TArg I(long long n) { return {Int, static_cast<double>(n), {}}; }
    static TArg F(double n) { return {Float, n, {}}; }
    static TArg T(std::string s) { return {Text, 0, std::move(s)}; }
    static TArg N() { return {Null, 0, {}}; }
    // A date and time: days since 1899-12-30, the fraction the time.
    static TArg D(double Days) { return {Date, Days, {}}; }
    // The value as sqlite3 reads it in the text.
    std::string Literal() const {
        switch (Kind) {
            case Int: return std::to_string(static_cast<long long>(Number));
            case Float: return std::to_string(Number);
            case Text: return "'" + Str + "'";
            case Null:
            case Date: break;
        }
        return "NULL";
    }
    // The parameter takes the value's own type (a parameter keeps the type
    // of its first value otherwise).
    void SetTo(data::TParam& p) const {
        p.DataType = data::ftUnknown;
        switch (Kind) {
            case Int: p.SetAsInteger(static_cast<std::int32_t>(Number)); break;
            case Float: p.SetAsFloat(Number); break;
            case Text: p.SetAsString(rtl::Utf8ToUtf16(Str)); break;
            case Date: p.SetAsDateTime(Number); break;
            case Null:
                p.SetAsInteger(0);
                p.Clear();
                break;
        }
    }
};

// Waits for nothing, so that the retries of a refused change run at once;
// counts the waits it was asked for.
class TNoWaitSleeper : public dbengine::ICVXSleeper {
public:
    void Sleep(std::int32_t) override { ++Count; }
    int Count = 0;
};

// While it lives, a refused change is tried again without the pauses
// between its attempts. A fixture may hold one and a test another: the
// pauses come back when the last of them goes.
class TNoUpdateWaits {
public:
    TNoUpdateWaits() {
        if (Holders()++ == 0) dbengine::SetUpdateSleeper(&Sleeper());
    }
    ~TNoUpdateWaits() {
        if (--Holders() == 0) dbengine::SetUpdateSleeper(nullptr);
    }
    TNoUpdateWaits(const TNoUpdateWaits&) = delete;
    TNoUpdateWaits& operator=(const TNoUpdateWaits&) = delete;

private:
    static int& Holders() {
        static int holders = 0;
        return holders;
    }
    static TNoWaitSleeper& Sleeper() {
        static TNoWaitSleeper sleeper;
        return sleeper;
    }
};

using namespace dbengine;

using disktest::TOverFile;

// The system's files, for a test that wraps each file it opens: a subclass
// gives Open, and the rest goes to the system as it is.
class TOverSystemFileSystem : public ICVXFileSystem {
public:
    bool Exists(const std::filesystem::path& FileName) override { return SystemFileSystem().Exists(FileName); }
    bool IsReadOnly(const std::filesystem::path& FileName) override {
        return SystemFileSystem().IsReadOnly(FileName);
    }
    bool Remove(const std::filesystem::path& FileName, int& Error) override {
        return SystemFileSystem().Remove(FileName, Error);
    }
    bool Rename(const std::filesystem::path& OldName, const std::filesystem::path& NewName, int& Error) override {
        return SystemFileSystem().Rename(OldName, NewName, Error);
    }
    bool SyncFolder(const std::filesystem::path& FileName, int& Error) override {
        return SystemFileSystem().SyncFolder(FileName, Error);
    }
};

// The record a bare expression is bound to: one INTEGER column of the given
// name, holding Number (NULL while IsNull).
class TIntegerFieldRecord : public ICVXExprRecord {
public:
    explicit TIntegerFieldRecord(std::u16string FieldName) : FFieldName(std::move(FieldName)) {}
    std::int32_t FindField(std::u16string_view, std::u16string_view Name) const override {
        return rtl::SameTextAscii(Name, FFieldName) ? 0 : -1;
    }
    TCVXAdvancedFieldType FieldType(std::int32_t) const override { return aftInteger; }
    std::int32_t FieldSize(std::int32_t) const override { return 4; }
    void GetFieldValue(std::int32_t, TCVXVariant& Value) const override {
        Value.Clear(bftSignedInt32);
        if (!IsNull) Value.SetAsInteger(Number);
    }
    std::int32_t Number = 0;
    bool IsNull = false;

private:
    std::u16string FFieldName;
};

// The index factory and every statement kind; undone by
// SetQueryStatementFactory(nullptr) in the test's tear-down.
inline void InstallSql() {
    InstallBTreeIndexFactory();
    InstallSQLEngine();
    InstallSQLStatementEngine();
    InstallSelectStatements();
}

// An open database: the temporary MEMORY one when File is empty, otherwise
// a new disk file named "notes".
inline std::unique_ptr<TCVXDatabase> OpenDatabase(const std::filesystem::path& File = {}) {
    auto db = std::make_unique<TCVXDatabase>();
    if (File.empty()) {
        db->SetDatabaseName(u"MEMORY");
        db->Temporary = true;
    } else {
        db->SetDatabaseName(u"notes");
        db->SetDatabaseFileName(File.u16string());
        db->CreateDatabase();
    }
    db->Open();
    return db;
}

// A test run on a new disk file (parameter true) and on the temporary
// MEMORY database (false), opened by SetUp.
class TFileOrMemoryTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        InstallSql();
        Db = OpenDatabase(GetParam() ? Dir.Path() / "notes.cvx" : std::filesystem::path());
    }
    void TearDown() override { SetQueryStatementFactory(nullptr); }

    TCVXComponentsScope Scope;
    vktest::TTempDir Dir{"sqlfileormemory"};
    std::unique_ptr<TCVXDatabase> Db;
};

// The database Name on File, with Password, open; made first when Create.
inline std::unique_ptr<TCVXDatabase> OpenFileDatabase(const std::u16string& Name, const std::filesystem::path& File,
                                                      const std::u16string& Password, bool Create) {
    auto db = std::make_unique<TCVXDatabase>();
    db->SetDatabaseName(Name);
    db->SetDatabaseFileName(File.u16string());
    db->SetPassword(Password);
    if (Create) db->CreateDatabase();
    db->Open();
    return db;
}

// Runs the statements of Sql on the named database; the rows the last one changed.
inline std::int64_t Exec(const std::u16string& Database, const std::u16string& Sql) {
    TCVXQuery q;
    q.SetDatabaseName(Database);
    q.SetSQL(Sql);
    q.ExecSQL();
    return q.RowsAffected();
}

// The rows of a dataset from its first, as "v1|v2|..." in its own order,
// with Null standing for a NULL value.
inline std::vector<std::string> RowTexts(data::TDataSet& D, const std::string& Null = "NULL") {
    std::vector<std::string> rows;
    for (D.First(); !D.Eof(); D.Next()) {
        std::string row;
        for (int i = 0; i < D.FieldCount(); ++i) {
            const data::TField& f = D.Fields()[i];
            row += (i ? "|" : "") + (f.IsNull() ? Null : rtl::U8(f.AsString()));
        }
        rows.push_back(row);
    }
    return rows;
}

// The records read so far from the stored table Table is open on (a
// statistic of its table data), -1 where it is open on none.
inline std::int64_t RecordReadsOf(TCVXTable& Table) {
    auto* cursor = dynamic_cast<TCVXLocalCursor*>(Table.Handle());
    return cursor && cursor->TableData ? cursor->TableData->RecordReads : -1;
}

// Holder opened on the stored table Table of Database, and that table's
// data (whose statistics live on while Holder stays open); nullptr where
// Holder is open on no stored table.
inline TCVXTableData* OpenTableData(TCVXTable& Holder, const std::u16string& Database, const char16_t* Table) {
    Holder.SetDatabaseName(Database);
    Holder.SetTableName(Table);
    Holder.Open();
    auto* cursor = dynamic_cast<TCVXLocalCursor*>(Holder.Handle());
    return cursor ? cursor->TableData : nullptr;
}

// The records of the stored table Table of Database that Run read (the
// statistic of its table data, kept open meanwhile so that it lives on).
template <class TRun>
std::int64_t RecordReadsDuring(const std::u16string& Database, const char16_t* Table, const TRun& Run) {
    TCVXTable probe;
    const TCVXTableData* tableData = OpenTableData(probe, Database, Table);
    if (!tableData) throw std::runtime_error("no table data");
    const std::int64_t before = tableData->RecordReads;
    Run();
    return tableData->RecordReads - before;
}

// The rows of the query Sql on Database in its own order, as RowTexts gives them.
inline std::vector<std::string> QueryRows(const std::u16string& Database, const std::string& Sql) {
    TCVXQuery q;
    q.SetDatabaseName(Database);
    q.SetSQL(rtl::Utf8ToUtf16(Sql));
    q.Open();
    std::vector<std::string> rows = RowTexts(q);
    q.Close();
    return rows;
}

// A query of Sql on Database, prepared and kept in Kept (which outlives its use).
inline TCVXQuery& PrepareKept(std::vector<std::unique_ptr<TCVXQuery>>& Kept, const std::u16string& Database,
                              const std::string& Sql) {
    auto q = std::make_unique<TCVXQuery>();
    q->SetDatabaseName(Database);
    q->SetSQL(rtl::Utf8ToUtf16(Sql));
    q->Prepare();
    Kept.push_back(std::move(q));
    return *Kept.back();
}

// Opens Query (on Database) with Sql; Prepared: prepared, run once and
// closed first, so that it answers with its second run.
inline void OpenSecondRun(TCVXQuery& Query, const std::u16string& Database, const std::string& Sql, bool Prepared) {
    Query.SetDatabaseName(Database);
    Query.SetSQL(rtl::Utf8ToUtf16(Sql));
    if (Prepared) {
        Query.Prepare();
        Query.Open();
        Query.Close();
    }
    Query.Open();
}

// Args bound to the parameters of those Names, in order.
inline void BindArgs(TCVXQuery& Query, const std::vector<std::string>& Names, const std::vector<TArg>& Args) {
    for (std::size_t i = 0; i < Names.size(); ++i) Args[i].SetTo(Query.ParamByName(rtl::Utf8ToUtf16(Names[i])));
}

// The message F throws, or empty when it returns.
template <class F>
std::string ErrorOf(F&& Run) {
    try {
        Run();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// A MEMORY database with the SQL engine installed.
class TMemorySqlTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallSql();
        Db = OpenDatabase();
    }
    void TearDown() override {
        SetQueryStatementFactory(nullptr);
        Db.reset();
    }

    std::int64_t Exec(const std::u16string& Sql) { return sqltest::Exec(u"MEMORY", Sql); }
    std::int64_t Exec(const std::string& Sql) { return Exec(rtl::Utf8ToUtf16(Sql)); }
    // The rows of a query as "v|v|v" (NULL for NULL), sorted unless Ordered;
    // Header, when given, receives the column names the same way.
    std::vector<std::string> Rows(const std::u16string& Sql, bool Ordered = false, std::string* Header = nullptr) {
        TCVXQuery q;
        q.SetDatabaseName(u"MEMORY");
        q.SetSQL(Sql);
        q.Open();
        if (Header) {
            Header->clear();
            for (int i = 0; i < q.FieldCount(); ++i) *Header += (i ? "|" : "") + rtl::U8(q.Fields()[i].FieldName());
        }
        std::vector<std::string> rows = RowTexts(q);
        if (!Ordered) std::sort(rows.begin(), rows.end());
        return rows;
    }
    std::vector<std::string> Rows(const std::string& Sql, bool Ordered = false) {
        return Rows(rtl::Utf8ToUtf16(Sql), Ordered);
    }
    // What a query (or, with Query false, a statement) throws.
    std::string Error(const std::u16string& Sql, bool Query = true) {
        return ErrorOf([&] {
            if (Query)
                Rows(Sql);
            else
                Exec(Sql);
        });
    }

    TCVXComponentsScope Scope;
    std::unique_ptr<TCVXDatabase> Db;
};

}  // namespace sqltest
