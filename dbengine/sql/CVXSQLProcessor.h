#pragma once
// The SQL processor: runs the SQL text of a query component command by
// command. It lexes the whole script once (with the parameter list), picks a
// statement class for each command by its first words, lets the statement
// parse itself, runs it, adds up the rows it changed and hands the result
// cursor of the last command back to the caller.
//
// A prepared query whose text is one INSERT ... VALUES, UPDATE, DELETE
// (without subqueries in expressions) or query keeps that statement as
// parsed and runs it again: its constants start each run as parsed, those
// read from parameters with the parameters' new values. A query builds each
// run's operator tree from a copy of its parsed form, or runs the tree of
// its last run again (a short query over one table, CVXKeptTree.cpp), so
// results of earlier runs the caller still holds share nothing with the
// next run. A query's subquery is copied unrun with the rest: each run parses
// the subquery's text anew, with the parameters' values of that run, and
// keeps nothing of an earlier run's subquery (its value, rows or tree). A parameter
// that changes in a way the parse depends on, and a run that failed, make the
// next run parse again. Parsing reads no table structure, so changes of the
// tables between runs need no new parse.
//
// TCVXSQLCommand is the base of every statement: the token helpers, the error
// texts with the line and column of the offending token, and the grammar
// rules several statements share (column name lists, aliases, table
// references with their database file and password, ORDER BY). Statements
// reach tables through the components (TCVXTable, TCVXDatabase) in the query
// component's session and database.
//
// Query statements (SELECT and query expressions) are installed through
// SetQueryStatementFactory by the relational part of the engine; until then a
// query fails with a clear "not available" error at its first token.
//
// Parameters never name a table or a database file: a parameter token where a
// table or file name is expected is refused with the rule's own error, so
// outside values can only ever be data (or a password).
//
// Ownership: the processor owns its lexer, its parameter list, the last
// command and the base tables a query keeps open between runs (TCVXTablePool);
// the query component is not owned and must outlive the processor.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbengine/core/CVXCursor.h"
#include "dbengine/sql/CVXLexer.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

class TCVXDataSet;
class TCVXDatabase;
class TCVXTable;

// The code of a statement kind that is not part of the engine yet.
inline constexpr std::int32_t kSQLStatementNotAvailable = 30509;

struct TCVXSortSpecification {
    rtl::AnsiString TableName;
    rtl::AnsiString ColumnName;
    bool Descending = false;
};

// A parsed table reference: [MEMORY] [file "."] table [alias] [PASSWORD pw].
struct TSQLTableReference {
    bool InMemory = false;
    rtl::String DatabaseFileName;
    rtl::String TableName;
    rtl::String Alias;
    rtl::String Password;
};

class TCVXExpression;
class TCVXExprNode;
class TCVXExprNodeConst;
class TCVXTablePool;

class TCVXSQLCommand {
public:
    // Stores the lexer and the query; the processor calls Parse right after.
    TCVXSQLCommand(TCVXLexer& Lexer, TCVXDataSet& Query);
    virtual ~TCVXSQLCommand();
    TCVXSQLCommand(const TCVXSQLCommand&) = delete;
    TCVXSQLCommand& operator=(const TCVXSQLCommand&) = delete;

    // Parses the command from the lexer's current token.
    virtual void Parse() = 0;
    // Runs the parsed command; ReadOnly is set for commands with a result.
    virtual void ExecSQL(TCVXDataSet& Query, bool IsRoot, bool RequestLive, bool& ReadOnly) = 0;
    // The result cursor of a query statement, handed over to the caller
    // (positioned anywhere); nullptr for every other statement.
    virtual std::unique_ptr<TCVXCursor> TakeResultCursor() { return nullptr; }
    // A result cursor the caller has closed, given back: the statement may
    // keep it for its next run; by default it is freed.
    virtual void KeepResultCursor(std::unique_ptr<TCVXCursor> Cursor) { Cursor.reset(); }
    // Whether the last TakeResultCursor handed over the cursor kept so, as it
    // was given back (the same object, its definitions unchanged).
    virtual bool ResultCursorAgain() const { return false; }
    // Query statements check that nothing follows them in the command.
    virtual bool IsQueryExpression() const { return false; }
    // A statement whose runs leave its parsed form as parsed (so a prepared
    // query may run it again) appends its expressions and answers True;
    // False: every run parses the command anew.
    virtual bool CanRunAgain(std::vector<TCVXExpression*>& /*Expressions*/) { return false; }
    // True when each run works on a copy of the parse (CanRunAgain answered
    // True and no run has taken the parse itself apart since): the parse,
    // and the constants found in it, stay as they are from run to run.
    virtual bool RunsOnCopies() const { return false; }
    // For a statement that runs on its parse itself: True when no run since
    // the last ParseWalked moved or freed a node of it, so that the
    // constants found in it then are still all of its constants, in place.
    // The processor calls ParseWalked after each walk for constants: True
    // when the statement tells from then on whether it left its parse so.
    virtual bool ParseLeftInPlace() const { return false; }
    virtual bool ParseWalked() { return false; }

    std::int64_t RowsAffected = 0;
    bool IntoMemory = false;
    // Set by the processor for the commands it runs itself: a result is then
    // read only through TakeResultCursor, or not at all (a command run inside
    // another one, an INSERT's SELECT, a subquery, reads its result itself).
    bool ResultOnlyThroughCursor = false;
    // Where the statement's base tables wait between runs of a prepared
    // query (nullptr: opened and closed by each run).
    std::shared_ptr<TCVXTablePool> TablePool;

    // --- Token helpers (public for the statements the relational part adds) ---
    // The lexer's current token into Token.
    void CurrentToken();
    // Moves on; Token becomes the new current token (tktNone past the end).
    bool NextToken();
    // Moves on: 30161 "Unexpected end" when there is no token; when Allowed
    // is not 0 and the token's kind is not in it, fails with Code and Format
    // (formatted with the token's text, line and column). Code 0: no check.
    void Expect(TTokenTypes Allowed = 0, std::int32_t Code = 0, const char* Format = nullptr);
    // Fails with Format, formatted with Token's text, line and column.
    [[noreturn]] void TokenError(std::int32_t Code, const char* Format) const;
    // "Token '%s' expected, but '%s' found at line %d, column %d".
    [[noreturn]] void TokenExpected(std::int32_t Code, std::string_view What) const;
    // "Unexpected end of SQL command found at line %d, column %d" at the end of the command.
    [[noreturn]] void EndError(std::int32_t Code) const;
    // An optional WHERE condition, then the end of the command (20260 for
    // anything left over); nullptr without WHERE.
    std::unique_ptr<TCVXExpression> ParseWhereToEnd();
    // A token's text, or for a parameter token the text of its value.
    static rtl::String NameOf(const TToken& Token);
    bool AtEnd() const { return Token.TokenType == tktNone; }
    bool IsWord(TReservedWord Word) const { return IsReservedWord(Token, Word); }

    // --- Shared grammar ---
    // name {, name} at Token; 10408 for a first item that is no name, 10406
    // after a comma. Ends on the first token after the list.
    void ParseColumnNameList(std::vector<rtl::String>& Names);
    // AS name | name (no quoted string without AS); moves past it when read.
    bool CheckPseudonym(rtl::String& Pseudonym);
    // The table reference at Token: 30230 (no name; never a parameter),
    // 30231 after MEMORY, 30238 for PASSWORD without a password.
    void ParseTableReference(TSQLTableReference& Ref, bool WithAlias = true);
    // ORDER BY at Token (the word ORDER): 30188, 30187, 30186, 30189.
    void ParseOrderBy(std::vector<TCVXSortSpecification>& Specs);

    TCVXLexer& LLex;
    TToken Token;
    TCVXDataSet& LQuery;
};

// A table of a statement, opened through the components: a table of another
// database file goes through a temporary database component named Prefix +
// a new GUID (SilentMode; MultiUser and DisableTempFiles copied from the
// query's database). Both are freed with this object.
class TSQLTableAccess {
public:
    TSQLTableAccess(TCVXDataSet& Query, const TSQLTableReference& Ref, std::string_view Prefix);
    ~TSQLTableAccess();
    TSQLTableAccess(const TSQLTableAccess&) = delete;
    TSQLTableAccess& operator=(const TSQLTableAccess&) = delete;

    TCVXTable& Table() const { return *FTable; }

private:
    std::unique_ptr<TCVXDatabase> FDatabase;
    std::unique_ptr<TCVXTable> FTable;
};

// The query component's database component (opened through the session
// while a statement needs it); raises when the query has none.
class TSQLQueryDatabase {
public:
    explicit TSQLQueryDatabase(TCVXDataSet& Query);
    ~TSQLQueryDatabase();
    TSQLQueryDatabase(const TSQLQueryDatabase&) = delete;
    TSQLQueryDatabase& operator=(const TSQLQueryDatabase&) = delete;
    TCVXDatabase& Database() const { return *FDatabase; }

private:
    TCVXDataSet& FQuery;
    TCVXDatabase* FDatabase = nullptr;
    bool FOpened = false;
};

// Where a statement of Query that is run once and not kept leaves the base
// tables it opened, for the next such statement of the same connection
// (literal statements, each text new, open the same tables over and over):
// the pool the query's database component keeps while connected. nullptr
// where none is kept: no database component, one that is closed, temporary
// or that lets go of its connection when unused (a kept table would hold it
// open), or a query that is prepared (it keeps its own).
std::shared_ptr<TCVXTablePool> ConnectionTablePool(TCVXDataSet& Query);

// Makes the statement for a command that starts with SELECT or "(" (the
// lexer at its first token); the statement is parsed by the processor.
using TCVXQueryStatementFactory = std::function<std::unique_ptr<TCVXSQLCommand>(TCVXLexer&, TCVXDataSet&)>;
void SetQueryStatementFactory(TCVXQueryStatementFactory Factory);

class TCVXSQLProcessor {
public:
    explicit TCVXSQLProcessor(TCVXDataSet& Query);
    ~TCVXSQLProcessor();
    TCVXSQLProcessor(const TCVXSQLProcessor&) = delete;
    TCVXSQLProcessor& operator=(const TCVXSQLProcessor&) = delete;

    // Stores the text; nothing is parsed until a run.
    void PrepareStatement(std::u16string_view SQLText);
    // Runs every command; the result cursor of the last one (on its first
    // record), or nullptr when the last command has no result.
    std::unique_ptr<TCVXCursor> OpenQuery();
    void ExecuteQuery();
    // A result cursor the caller closed, for the last command to keep for
    // its next run (see TCVXSQLCommand::KeepResultCursor).
    void KeepResultCursor(std::unique_ptr<TCVXCursor> Cursor);
    // Whether the last OpenQuery handed that cursor over again.
    bool ResultCursorAgain() const;

    bool ReadOnly() const { return FReadOnly; }
    bool RequestLive = false;
    bool InMemory = false;
    std::int64_t RowsAffected() const { return FRowsAffected; }
    TCVXSQLParams& SQLParams() { return FSQLParams; }

private:
    void Run();
    // The next command's statement, parsed; nullptr when the run is complete.
    bool Dispatch();
    // Whether FQuery, just parsed, may run again without parsing: a prepared
    // query's only command whose statement allows it (no subquery and no
    // aggregate unless the statement runs on copies of its parsed form).
    // Takes note of its parsed constants, its subqueries' tokens and its
    // parameter values.
    bool KeepCommand();
    // Readies the kept FQuery for a run with the parameters' current values:
    // constants as parsed, each parameter constant with its new value. False
    // when a parameter changed in a way its parse may depend on (anything but
    // a new number, text or date of the same type; a parameter not read as a
    // value, or whose value shaped the parse, such as a LIKE pattern): the
    // command is then parsed anew.
    bool RefreshKeptCommand();
    // Empties FKeptConstants: the next kept query finds its constants anew.
    void ForgetKeptConstants();

    TCVXDataSet& CVXQuery;
    bool FReadOnly = true;
    std::int64_t FRowsAffected = 0;
    std::unique_ptr<TCVXLexer> FLex;
    rtl::String FSqlText;
    rtl::String FLexText;  // the text FLex was made of
    TCVXSQLParams FSQLParams;
    // The base tables of the last run, kept open for the next one.
    std::shared_ptr<TCVXTablePool> FTablePool;
    std::unique_ptr<TCVXSQLCommand> FQuery;
    // RefreshKeptCommand's lists, kept between runs so that their room
    // serves again.
    std::vector<std::pair<std::int32_t, bool>> FChangedParams;
    std::vector<TCVXExpression*> FRunExpressions;
    std::vector<TCVXExprNodeConst*> FFoundConstants;
    std::vector<TCVXExprNode*> FPendingNodes;
    // FQuery ran and may run again (KeepCommand); the values its parameter
    // tokens had when it was parsed, by token number.
    bool FKept = false;
    std::vector<std::pair<std::int32_t, std::unique_ptr<TCVXVariant>>> FKeptParams;
    // The constants of a kept query's parse (empty for other statements,
    // whose constants are looked up at each run).
    std::vector<TCVXExprNodeConst*> FKeptConstants;
    // FKeptConstants holds every constant of the kept query's parse (maybe none).
    bool FConstantsKept = false;
    // The tokens of the kept query's subqueries (first, end): each run's copy
    // of a subquery parses its text anew, with the parameters' new values.
    std::vector<std::pair<std::int32_t, std::int32_t>> FSubqueryTokens;
    // The constants of a kept statement that runs on its parse, as found at
    // the last walk; they serve while the statement left its parse in place
    // (TCVXSQLCommand::ParseLeftInPlace).
    std::vector<TCVXExprNodeConst*> FInPlaceConstants;
    bool FInPlaceConstantsKept = false;
};

// Installs the SQL processor as the query component's statement engine (idempotent).
void InstallSQLStatementEngine();

// For tests: how many commands the processors of this program have parsed.
std::uint64_t SQLCommandsParsed();

}  // namespace dbengine
