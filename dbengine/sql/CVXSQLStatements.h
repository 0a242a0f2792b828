#pragma once
// The data-changing statements: INSERT, UPDATE and DELETE. Each parses
// itself at the lexer's current token and changes rows through a table
// component opened in the query component's session and database. UPDATE
// and DELETE find their rows through the live view SELECT * FROM table WHERE
// condition gives (the table's node of a query, whose filter the table's
// search turns into an index range where one fits), and change exactly the
// rows that matched before the statement began: the view is read to its end
// first, so a row that a change moves out of, into or within the condition,
// or along the index it was found through, is changed once or not at all.
// A prepared UPDATE, DELETE or INSERT ... VALUES on a disk table of a
// database this process uses alone keeps its table open between runs (the
// statement's TCVXTablePool); INSERT ... SELECT opens its table at each run.
//
// Outside a transaction, UPDATE and DELETE lock the table (ltRW, then a try
// of ltXIRW) and run inside a batch update of the table; UPDATE retries a
// failed run (a lock it could not get included) up to 15 times. A table
// whose batch cannot be undone (memory and temporary tables) keeps what an
// earlier attempt posted, so a retry carries on with the rows not yet
// changed instead of changing the earlier ones again.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/sql/CVXExprNodes.h"
#include "dbengine/sql/CVXExpressions.h"
#include "dbengine/sql/CVXSQLProcessor.h"
#include "dbengine/sql/CVXSelect.h"

namespace dbengine {

class TCVXDataSet;
class TCVXTable;

// The record of a dataset as the expression engine reads it: its visible
// fields by name (a table qualifier must be the table's name or alias).
class TDataSetExprRecord : public ICVXExprRecord {
public:
    TDataSetExprRecord(TCVXDataSet& DataSet, rtl::String TableName, rtl::String Alias);
    std::int32_t FindField(std::u16string_view TableName, std::u16string_view FieldName) const override;
    TCVXAdvancedFieldType FieldType(std::int32_t FieldNo) const override;
    std::int32_t FieldSize(std::int32_t FieldNo) const override;
    void GetFieldValue(std::int32_t FieldNo, TCVXVariant& Value) const override;
    TCVXDataSet* StoredFieldSource(std::int32_t FieldNo, std::int32_t& CursorFieldNo) const override;
    // The dataset whose current record this is (field numbers as GetFieldValue's).
    TCVXDataSet& DataSet() const { return FDataSet; }

private:
    TCVXDataSet& FDataSet;
    rtl::String FTableName, FAlias;
};

// Writes Value into visible field FieldNo of the record being edited: no
// value at all fails with 30359 "Value is Null"; NULL clears the field; a
// BLOB field takes a string's text, or any other value's raw bytes.
void AssignValueToField(const TCVXVariant* Value, TCVXDataSet& DataSet, std::int32_t FieldNo);

// How many times UPDATE tries outside a transaction (DELETE tries once), and
// the wait in milliseconds after a failed attempt.
inline constexpr int kUpdateAttempts = 15;
inline constexpr int kChangeRetryDelay = 100;
// Each attempt of UPDATE and DELETE tries the table lock this many times,
// waiting this many milliseconds after each failed try (20223 "Table is
// locked" when none succeeds).
inline constexpr int kChangeLockAttempts = 1125;
inline constexpr int kChangeLockDelay = 80;
// Takes the lock a change of rows needs (ltRW) in up to kChangeLockAttempts
// tries, waiting kChangeLockDelay ms after each failed one (with
// LeaveTableData the table's data lock, which the caller holds, is let go
// meanwhile); "Table is locked" with Code when no try succeeds (20223 for
// UPDATE and DELETE, 20224 for INSERT ... SELECT).
void LockTableForChange(TCVXCursor& Cursor, std::int32_t Code, bool LeaveTableData);

class TCVXSQLInsert : public TCVXSQLCommand {
public:
    using TCVXSQLCommand::TCVXSQLCommand;
    ~TCVXSQLInsert() override;
    void Parse() override;
    void ExecSQL(TCVXDataSet& Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    bool CanRunAgain(std::vector<TCVXExpression*>& Expressions) override;

    TSQLTableReference Table;
    std::vector<rtl::String> FieldNames;
    std::vector<std::vector<std::unique_ptr<TCVXExpression>>> FieldValues;
    // INSERT ... SELECT: the query (nullptr for VALUES).
    std::unique_ptr<TCVXSQLUnion> InternalSelecter;
    // Column values of INSERT ... SELECT worked out from the read table's
    // record bytes rather than by their expression on this thread (a measure for tests).
    static inline thread_local std::uint64_t ValuesComputedFromRecords = 0;
    // Texts of INSERT ... SELECT joined from the read record's bytes (s ||
    // 'x') rather than by their expression on this thread (a measure for tests).
    static inline thread_local std::uint64_t TextsJoinedFromRecords = 0;

private:
    void ParseQuery();
    // The field numbers of a VALUES row's columns, worked out for each row
    // (FFieldNosFound: by the last run, in the table it kept, for its one row).
    std::vector<std::int32_t> FFieldNos;
    bool FFieldNosFound = false;
    // The table between runs of a prepared statement, lent by its pool (as UPDATE's).
    std::unique_ptr<TCVXTable> FLentTable;
    // Runs the query, then copies its rows by position (20224 when the table
    // stays locked, 20259 for a query of another width).
    void InsertQueryRows(TCVXDataSet& Query, bool IsRoot, TCVXTable& Target);
};

class TCVXSQLUpdate : public TCVXSQLCommand {
public:
    using TCVXSQLCommand::TCVXSQLCommand;
    ~TCVXSQLUpdate() override;
    void Parse() override;
    void ExecSQL(TCVXDataSet& Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    bool CanRunAgain(std::vector<TCVXExpression*>& Expressions) override;
    // Only a run whose rows the view found moves parts of WHERE (and back).
    bool ParseLeftInPlace() const override { return !FParseMoved; }
    bool ParseWalked() override {
        FParseMoved = false;
        return true;
    }

    TSQLTableReference Table;
    std::vector<rtl::String> FieldNames;
    std::vector<std::unique_ptr<TCVXExpression>> FieldValues;
    // SET (a, b) = (SELECT ...): the row subquery, whose i-th column goes to
    // the i-th listed column (30359 when the row has fewer columns).
    bool IsFieldValuesSubquery = false;
    std::unique_ptr<TCVXExpression> FieldValuesSubqueryExpr;
    std::unique_ptr<TCVXExpression> Where;  // nullptr: every row

private:
    bool FParseMoved = true;
    // A run's column numbers and rows, kept for the next run's use.
    std::vector<std::int32_t> FFields;
    // The row the SET values read, in the last run's table (which a run
    // that takes that table back uses again): FFields holds every SET
    // column's number in it, and the values' columns are bound to it
    // (FValuesBound; never where a value holds a subquery).
    std::unique_ptr<TDataSetExprRecord> FRecord;
    bool FFieldsFound = false;
    bool FValuesBound = false;
    std::vector<TCVXPageItemID> FRows;
    // A row's new values, each taken anew for every row; kept for the next
    // run while they are numbers (a text or BLOB value goes with its run).
    std::vector<TCVXVariant> FValues;
    // The table between runs of a prepared statement, lent by its pool.
    std::unique_ptr<TCVXTable> FLentTable;
};

class TCVXSQLDelete : public TCVXSQLCommand {
public:
    using TCVXSQLCommand::TCVXSQLCommand;
    ~TCVXSQLDelete() override;
    void Parse() override;
    void ExecSQL(TCVXDataSet& Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    bool CanRunAgain(std::vector<TCVXExpression*>& Expressions) override;
    // As UPDATE's.
    bool ParseLeftInPlace() const override { return !FParseMoved; }
    bool ParseWalked() override {
        FParseMoved = false;
        return true;
    }

    TSQLTableReference Table;
    std::unique_ptr<TCVXExpression> Where;

private:
    bool FParseMoved = true;
    std::vector<TCVXPageItemID> FRows;  // a run's rows, kept for the next run's use
    std::unique_ptr<TCVXTable> FLentTable;  // as UPDATE's
};

// For tests: called before each row an UPDATE or DELETE changes (the row's
// number in the statement's walk, from 0); a throw fails the attempt there.
using TUpdateRowHook = std::function<void(int Row)>;
void SetUpdateRowHook(TUpdateRowHook Hook);
// For tests: the waits between attempts go to Sleeper (nullptr: the table's own).
class ICVXSleeper;
void SetUpdateSleeper(ICVXSleeper* Sleeper);

}  // namespace dbengine
