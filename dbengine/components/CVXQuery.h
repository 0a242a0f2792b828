#pragma once
// TCVXQuery: the dataset component that runs SQL text. It keeps the text in
// a string list, collects its parameters (":name"), prepares the text with
// the SQL engine's statement and either executes it (ExecSQL, for statements
// that change data or structure) or opens it as a dataset on the result
// cursor the statement hands over.
//
// The SQL engine sits above the components: it installs its statement
// engine through SetSQLStatementEngine at start-up (the program and the tests
// do). Until then preparing raises "SQL engine is not installed".
//
// Parameters are data only: their values are bound by the engine's lexer to
// parameter tokens, never pasted into the text.

#include <cstdint>
#include <memory>
#include <string_view>

#include "dbengine/components/CVXDataSet.h"
#include "dbengine/storage/CVXTypes.h"
#include "platform/data/DBParams.h"
#include "platform/rtl/Classes.h"

namespace dbengine {

class TCVXVariant;
class TCVXDatabaseData;

// One prepared SQL text of the engine, as the query component uses it.
class ICVXSQLStatement {
public:
    virtual ~ICVXSQLStatement() = default;
    virtual void Prepare(std::u16string_view SQLText) = 0;
    virtual void ClearParams() = 0;
    // A new NULL parameter named Name, appended; the caller fills it.
    virtual TCVXVariant& AddParam(const rtl::String& Name) = 0;
    // As AddParam, a NULL of Type, for a number or a text of that type the
    // caller sets next: a statement given its parameters again may keep the
    // buffer of the parameter's last value for it (by default a new parameter).
    virtual TCVXVariant& AddNumberParam(const rtl::String& Name, TCVXBaseFieldType Type);
    // Runs every command; the last one's result cursor (on its first record),
    // handed over, or nullptr when it has none.
    virtual std::unique_ptr<TCVXCursor> Open() = 0;
    virtual void Execute() = 0;
    // The cursor Open handed over, closed by the query component: the
    // statement may keep it for its next run (by default it is freed).
    virtual void KeepResultCursor(std::unique_ptr<TCVXCursor> Cursor) { Cursor.reset(); }
    // Whether the last Open handed over the cursor KeepResultCursor took,
    // its definitions as they were.
    virtual bool ResultCursorAgain() const { return false; }
    virtual std::int64_t RowsAffected() const = 0;
    virtual bool ReadOnly() const = 0;
};

class ICVXSQLStatementEngine {
public:
    virtual ~ICVXSQLStatementEngine() = default;
    virtual std::unique_ptr<ICVXSQLStatement> CreateStatement(TCVXDataSet& Query, bool RequestLive, bool InMemory) = 0;
};

// nullptr removes the engine again.
void SetSQLStatementEngine(ICVXSQLStatementEngine* Engine);
ICVXSQLStatementEngine* SQLStatementEngine();

class TCVXQuery;

// The query's link to its master: a new master record (or the master opening)
// runs an open query again with the master's values as parameters.
class TCVXQueryDataLink : public data::TDataLink {
public:
    explicit TCVXQueryDataLink(TCVXQuery& Query) : FQuery(Query) {}

protected:
    void ActiveChanged() override;
    void RecordChanged(data::TField* Field) override;
    void CheckBrowseMode() override;

private:
    TCVXQuery& FQuery;
};

class TCVXQuery : public TCVXDataSet {
public:
    explicit TCVXQuery(const void* Owner = nullptr);
    ~TCVXQuery() override;

    // --- SQL text and parameters ---
    const rtl::TStringList& SQL() const { return FSQL; }
    // Closes and unprepares when the text differs, then takes the lines and
    // collects the parameters again (values of same-named ones carried over).
    void SetSQL(const rtl::String& Text);
    void SetSQL(const rtl::TStringList& Lines);
    // The text with its parameters as the engine reads them.
    const rtl::String& Text() const { return FText; }
    data::TParams& Params() { return FParams; }
    int ParamCount() const { return FParams.Count(); }
    data::TParam& ParamByName(std::u16string_view Name) const { return FParams.ParamByName(Name); }
    bool ParamCheck = true;
    // Asks for an editable result. Only a query of one stored table (no
    // grouping or aggregates, no computed or repeated items, no TOP) or one
    // with INTO gets one, whose edits, inserts and deletes reach that table;
    // any other result opens read-only (ReadOnly, CanModify False).
    bool RequestLive() const { return FRequestLive; }
    // A change closes and unprepares the query: the prepared statement was
    // made for the old choice.
    void SetRequestLive(bool Value);

    // --- Running ---
    void Prepare();
    void UnPrepare();
    bool Prepared() const { return FPrepared; }
    void SetPrepared(bool Value);
    // Runs a statement without a result (the query must be closed).
    void ExecSQL();
    // The engine's count while prepared, else the one kept at unprepare (-1 at first).
    std::int64_t RowsAffected() const;
    ICVXSQLStatement* StmtHandle() const { return FStmtHandle.get(); }

    // --- Master ---
    data::TDataSource* DataSource() const { return FDataLink.DataSource(); }
    // "Circular datalinks are not allowed" when Source leads back to this query.
    void SetDataSource(data::TDataSource* Source);
    data::TDataSource* GetDataSource() const override { return FDataLink.DataSource(); }
    // For each parameter named like a field of the master: that master field,
    // and this query's field of the name when there is one.
    void GetDetailLinkFields(std::vector<data::TField*>& MasterFields, std::vector<data::TField*>& DetailFields);
    // An active read-only query runs again; otherwise the dataset's refresh.
    void Refresh();
    // Runs an active query again from the master's current record.
    void RefreshParams();

    // Closes and unprepares, letting the database go (the database component
    // closes its datasets through this).
    void CloseDataSet() override;
    bool IsQuery() const override { return true; }

protected:
    std::unique_ptr<TCVXCursor> CreateHandle() override;
    // A closed result goes back to the prepared statement for its next run,
    // unless the query's own filters were set on it.
    void ReleaseHandle(std::unique_ptr<TCVXCursor> Handle) override;

private:
    void SQLChanged();
    void SetPrepare(bool Value);
    // Prepares, passes the parameters, and runs (Open: with a result).
    std::unique_ptr<TCVXCursor> Execute(bool Open);
    // The database's engine object when another program commits into it
    // meanwhile (see TCVXDatabaseData::FollowsOtherWriter) and a run may be
    // made again; nullptr otherwise.
    TCVXDatabaseData* OtherWriterData() const;
    // Opens the statement between two equal marks of the last commit.
    std::unique_ptr<TCVXCursor> OpenBetweenCommits(TCVXDatabaseData& Data);
    void PassParams();
    // Unbound parameters take the values of the master's fields of their names.
    void SetParamsFromMaster();
    void ReleaseExecute();

    rtl::TStringList FSQL;
    rtl::String FText;
    data::TParams FParams;
    std::unique_ptr<ICVXSQLStatement> FStmtHandle;
    bool FPrepared = false;
    bool FRequestLive = false;
    bool FExecSQL = false;
    bool FCheckRowsAffected = false;
    std::int64_t FRowsAffected = -1;
    TCVXQueryDataLink FDataLink{*this};
};

// The parameter names of SQL text in order of first appearance: ":name" (a
// name of letters, digits and "_", or a double-quoted name) outside quoted
// text; "::" is a literal colon. Colons inside single- or double-quoted text
// are no parameters.
void ParseSQLParamNames(std::u16string_view SQL, std::vector<rtl::String>& Names);

}  // namespace dbengine
