#include "dbengine/sql/CVXSQLProcessor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <typeinfo>
#include <utility>

#include "dbengine/components/CVXDataSet.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXQuery.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/sql/CVXDDL.h"
#include "dbengine/sql/CVXExprNodes.h"
#include "dbengine/sql/CVXExpressions.h"
#include "dbengine/sql/CVXRelOperators.h"
#include "dbengine/sql/CVXSQLStatements.h"
#include "dbengine/sql/CVXSubquery.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXTypes.h"

namespace dbengine {

namespace {

constexpr TTokenTypes kNameTokens =
    TokenTypeBit(tktString) | TokenTypeBit(tktQuotedString) | TokenTypeBit(tktBracketedString);
constexpr TTokenTypes kTableTokens = kNameTokens | TokenTypeBit(tktReservedWord);

TCVXQueryStatementFactory& QueryFactory() {
    static TCVXQueryStatementFactory factory;
    return factory;
}

// The position an "unexpected end" error names: the last token of the command.
void LastTokenPosition(const TCVXLexer& Lexer, std::int32_t& Line, std::int32_t& Column) {
    Line = 0;
    Column = 0;
    const std::int32_t cmd = Lexer.CurrentCommandNo();
    if (cmd < 0 || cmd >= Lexer.NumCommands()) return;
    const auto& tokens = Lexer.Commands()[static_cast<std::size_t>(cmd)].Tokens;
    if (tokens.empty()) return;
    Line = tokens.back().LineNum;
    Column = tokens.back().ColumnNum;
}

}  // namespace

void SetQueryStatementFactory(TCVXQueryStatementFactory Factory) { QueryFactory() = std::move(Factory); }

// --- TCVXSQLCommand -------------------------------------------------------------------------

TCVXSQLCommand::TCVXSQLCommand(TCVXLexer& Lexer, TCVXDataSet& Query) : LLex(Lexer), LQuery(Query) {
    CurrentToken();
}

TCVXSQLCommand::~TCVXSQLCommand() = default;

void TCVXSQLCommand::CurrentToken() { LLex.GetCurrentToken(Token); }

bool TCVXSQLCommand::NextToken() {
    // One copy of the token the position moves onto.
    LLex.MoveNext();
    return LLex.GetCurrentToken(Token);
}

void TCVXSQLCommand::Expect(TTokenTypes Allowed, std::int32_t Code, const char* Format) {
    if (!NextToken()) EndError(30161);
    if (Allowed != 0 && Code != 0 && !(Allowed & TokenTypeBit(Token.TokenType))) TokenError(Code, Format);
}

// Past the end of the command an error names the last token's position.
void TCVXSQLCommand::TokenError(std::int32_t Code, const char* Format) const {
    std::int32_t line = Token.LineNum, column = Token.ColumnNum;
    if (AtEnd()) LastTokenPosition(LLex, line, column);
    throw ECVXException(Code, Format, {Token.Text, line, column});
}

void TCVXSQLCommand::TokenExpected(std::int32_t Code, std::string_view What) const {
    std::int32_t line = Token.LineNum, column = Token.ColumnNum;
    if (AtEnd()) LastTokenPosition(LLex, line, column);
    throw ECVXException(Code, "Token '%s' expected, but '%s' found at line %d, column %d",
                        {What, Token.Text, line, column});
}

void TCVXSQLCommand::EndError(std::int32_t Code) const {
    std::int32_t line = 0, column = 0;
    LastTokenPosition(LLex, line, column);
    throw ECVXException(Code, "Unexpected end of SQL command found at line %d, column %d", {line, column});
}

rtl::String TCVXSQLCommand::NameOf(const TToken& Token) {
    if (Token.TokenType == tktParameter) return Token.ParamValue ? Token.ParamValue->AsWideString() : rtl::String();
    return Token.Text;
}

void TCVXSQLCommand::ParseColumnNameList(std::vector<rtl::String>& Names) {
    if (!(kNameTokens & TokenTypeBit(Token.TokenType)))
        TokenError(10408, "Field name expected, but expression '%s...' found at line %d, column %d");
    Names.push_back(NameOf(Token));
    while (NextToken() && Token.TokenType == tktComma) {
        if (!NextToken() || !(kNameTokens & TokenTypeBit(Token.TokenType)))
            TokenError(10406, "Unexpected token '%s' found at line %d, column %d");
        Names.push_back(NameOf(Token));
    }
}

bool TCVXSQLCommand::CheckPseudonym(rtl::String& Pseudonym) {
    if (IsWord(rwAS)) {
        Expect(kNameTokens | TokenTypeBit(tktParameter), 30177,
               "Field pseudonym expected, but '%s' found at line %d, column %d");
        Pseudonym = NameOf(Token);
        NextToken();
        return true;
    }
    if (Token.TokenType == tktString || Token.TokenType == tktBracketedString || Token.TokenType == tktParameter) {
        Pseudonym = NameOf(Token);
        NextToken();
        return true;
    }
    return false;
}

void TCVXSQLCommand::ParseTableReference(TSQLTableReference& Ref, bool WithAlias) {
    // A parameter never names a table or a file: its value is data.
    if (!(kTableTokens & TokenTypeBit(Token.TokenType)))
        TokenError(30230, "Table name expected, but '%s' found at line %d, column %d");
    if (IsWord(rwMEMORY)) {
        Ref.InMemory = true;
        Expect(kTableTokens, 30231, "Table name expected, but '%s' found at line %d, column %d");
    }
    Ref.TableName = Token.Text;
    NextToken();
    if (Token.TokenType == tktDot) {
        Expect(kTableTokens, 30230, "Table name expected, but '%s' found at line %d, column %d");
        Ref.DatabaseFileName = Ref.TableName;
        Ref.TableName = Token.Text;
        NextToken();
    }
    Ref.Alias.clear();
    if (WithAlias) CheckPseudonym(Ref.Alias);
    if (IsWord(rwPASSWORD)) {
        Expect(TokenTypeBit(tktQuotedString) | TokenTypeBit(tktParameter), 30238,
               "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
        Ref.Password = NameOf(Token);
        NextToken();
    }
}

void TCVXSQLCommand::ParseOrderBy(std::vector<TCVXSortSpecification>& Specs) {
    constexpr TTokenTypes first = kTableTokens | TokenTypeBit(tktInt) | TokenTypeBit(tktParameter);
    if (!NextToken() || !IsWord(rwBY))
        throw ECVXException(30188, "Token '%s' expected, but '%s' found at line %d, column %d",
                            {"BY", Token.Text, Token.LineNum, Token.ColumnNum});
    Expect(first, 30187, "Field name expected, but '%s' found at line %d, column %d");
    while (true) {
        TCVXSortSpecification spec;
        rtl::String column = NameOf(Token);
        NextToken();
        if (Token.TokenType == tktDot) {
            Expect(kTableTokens | TokenTypeBit(tktParameter), 30186, "Unexpected token '%s' found at line %d, column %d");
            spec.TableName = rtl::UnicodeToAnsi(column);
            column = NameOf(Token);
            NextToken();
        }
        spec.ColumnName = rtl::UnicodeToAnsi(column);
        if (IsWord(rwDESC)) {
            spec.Descending = true;
            NextToken();
        } else if (IsWord(rwASC)) {
            NextToken();
        }
        Specs.push_back(std::move(spec));
        if (Token.TokenType != tktComma) break;
        if (!NextToken() || !((kTableTokens | TokenTypeBit(tktInt)) & TokenTypeBit(Token.TokenType)))
            TokenError(30189, "Unexpected token '%s' found at line %d, column %d");
    }
}

// --- Table access -----------------------------------------------------------------------------

TSQLTableAccess::TSQLTableAccess(TCVXDataSet& Query, const TSQLTableReference& Ref, std::string_view Prefix) {
    rtl::String databaseName = Query.DatabaseName();
    if (!Ref.DatabaseFileName.empty()) {
        FDatabase = std::make_unique<TCVXDatabase>(&Query.DBSession());
        if (TCVXDatabase* own = Query.Database()) {
            FDatabase->MultiUser = own->MultiUser;
            FDatabase->DisableTempFiles = own->DisableTempFiles;
        }
        FDatabase->SetDatabaseFileName(Ref.DatabaseFileName);
        for (int attempt = 0;; ++attempt) {
            try {
                FDatabase->SetDatabaseName(rtl::AnsiToUnicode(MakeUniqueName(Prefix)));
                break;
            } catch (...) {
                if (attempt >= 8) throw;
            }
        }
        FDatabase->SetPassword(Ref.Password);
        FDatabase->SilentMode = true;
        databaseName = FDatabase->DatabaseName();
    }
    FTable = std::make_unique<TCVXTable>(Query.Owner());
    FTable->SetSessionName(Query.SessionName());
    FTable->SetDatabaseName(databaseName);
    // The query's in-memory switch covers the tables of its own database; a
    // table named with its file lives in that file.
    if (Ref.InMemory || (Ref.DatabaseFileName.empty() && Query.InMemory())) FTable->SetInMemory(true);
    FTable->SetTableName(Ref.TableName);
}

TSQLTableAccess::~TSQLTableAccess() {
    try {
        if (FTable) FTable->Close();
    } catch (...) {
    }
    FTable.reset();
    FDatabase.reset();
}

TSQLQueryDatabase::TSQLQueryDatabase(TCVXDataSet& Query) : FQuery(Query) {
    FDatabase = Query.Database();
    if (!FDatabase) {
        FDatabase = &Query.OpenDatabase();
        FOpened = true;
    }
}

TSQLQueryDatabase::~TSQLQueryDatabase() {
    if (FOpened) {
        try {
            FQuery.CloseDatabase(*FDatabase);
        } catch (...) {
        }
    }
}

std::shared_ptr<TCVXTablePool> ConnectionTablePool(TCVXDataSet& Query) {
    TCVXDatabase* db = Query.Database();
    if (!db || !db->Connected() || db->Temporary || !db->KeepConnection() ||
        (Query.DBFlags() & (1u << TCVXDataSet::dbfPrepared)) != 0)
        return nullptr;
    std::shared_ptr<void>& kept = db->KeptForStatements();
    if (!kept) kept = std::make_shared<TCVXTablePool>();
    auto pool = std::static_pointer_cast<TCVXTablePool>(kept);
    // A program that goes over many tables keeps a few open, not all it met.
    constexpr std::size_t kKeptTables = 16;
    if (pool->KeptCount() >= kKeptTables) pool->Release({});
    return pool;
}

// --- The processor ------------------------------------------------------------------------

TCVXSQLProcessor::TCVXSQLProcessor(TCVXDataSet& Query) : CVXQuery(Query) {}

TCVXSQLProcessor::~TCVXSQLProcessor() {
    FQuery.reset();
    FLex.reset();
    FTablePool.reset();
}

void TCVXSQLProcessor::PrepareStatement(std::u16string_view SQLText) { FSqlText = rtl::String(SQLText); }

void TCVXSQLProcessor::Run() {
    // A run that fails lets go of the tables the connection keeps open for
    // its one-off statements: a table left open would go on with the state
    // the failure left (what a cancelled change undid in the file is read
    // anew only by a new opening).
    // (Told at each normal end rather than asking the runtime for exceptions
    // in flight: a keyed statement comes here at every run.)
    struct TLetGoOnFailure {
        TCVXDataSet& Query;
        bool Done = false;
        ~TLetGoOnFailure() {
            if (!Done)
                if (TCVXDatabase* db = Query.Database()) db->ReleaseKeptForStatements();
        }
    } letGoOnFailure{CVXQuery};
    FRowsAffected = 0;
    const bool prepared = (CVXQuery.DBFlags() & (1u << TCVXDataSet::dbfPrepared)) != 0;
    // A run that fails anywhere leaves nothing kept: the next one parses again.
    // (Compared as bytes: the text is compared at every run.)
    const bool sameText = FLex && FLexText.size() == FSqlText.size() &&
                          std::memcmp(FLexText.data(), FSqlText.data(), FSqlText.size() * sizeof(char16_t)) == 0;
    const bool again = FKept && prepared && sameText;
    FKept = false;
    if (!again) {
        ForgetKeptConstants();
        FQuery.reset();
    }
    // The same text is tokenized once: later runs only take the parameters' values anew.
    if (sameText) {
        FLex->Rebind();
    } else {
        FLex.reset();
        FLex = std::make_unique<TCVXLexer>(FSqlText, &FSQLParams, false);
        FLexText = FSqlText;
    }
    if (FLex->NumCommands() == 0) throw ECVXException(30145, "Blank SQL command");
    if (!FTablePool) FTablePool = std::make_shared<TCVXTablePool>();
    const auto execute = [&] {
        FQuery->TablePool = FTablePool;
        FQuery->ResultOnlyThroughCursor = true;
        bool readOnly = FReadOnly;
        FQuery->ExecSQL(CVXQuery, true, RequestLive, readOnly);
        FReadOnly = readOnly;
        FRowsAffected += FQuery->RowsAffected;
    };
    // A prepared statement names its unnamed computed columns as in its earlier runs.
    TCVXExpressionNameScope names(prepared ? FTablePool.get() : nullptr);
    if (again && RefreshKeptCommand()) {
        execute();
        FKept = true;
        letGoOnFailure.Done = true;
        return;
    }
    ForgetKeptConstants();
    FQuery.reset();
    while (Dispatch()) {
        const bool keep = prepared && FLex->NumCommands() == 1 && KeepCommand();
        execute();
        FKept = keep;
    }
    letGoOnFailure.Done = true;
}

namespace {

// The constants of Expressions; False when a tree holds a subquery or an
// aggregate (whose runs keep state of their own) unless the runs work on
// copies of the trees (Copied): each run's copy of a subquery parses its
// text anew, so the subqueries go to Subqueries (nullptr: none allowed).
// Pending: a list to work in, emptied first (a kept statement's run passes
// the one it keeps, so that walking its trees allocates nothing).
bool CollectConstants(const std::vector<TCVXExpression*>& Expressions, bool Copied,
                      std::vector<TCVXExprNodeConst*>& Constants, std::vector<TCVXExprNode*>& Pending,
                      std::vector<TCVXExprNodeSubquery*>* Subqueries = nullptr) {
    // The aggregates are asked once per tree (a node answers for its whole
    // subtree).
    std::vector<TCVXExprNode*>& pending = Pending;
    pending.clear();
    for (TCVXExpression* e : Expressions) {
        if (!e || !e->Root()) continue;
        if (e->Root()->IsAggregated() && !Copied) return false;
        pending.push_back(e->Root());
    }
    while (!pending.empty()) {
        TCVXExprNode* n = pending.back();
        pending.pop_back();
        // The class is final: its exact type tells it, at a fraction of the
        // cost of a cast that searches the class tree for every node.
        if (typeid(*n) == typeid(TCVXExprNodeSubquery)) {
            if (!Copied || !Subqueries) return false;
            Subqueries->push_back(static_cast<TCVXExprNodeSubquery*>(n));
        }
        if (n->IsConst()) Constants.push_back(static_cast<TCVXExprNodeConst*>(n));
        for (std::size_t i = 0; i < n->ChildCount(); ++i) pending.push_back(&n->Child(i));
    }
    return true;
}

bool SameValue(const TCVXVariant& A, const TCVXVariant& B) {
    if (A.DataType() != B.DataType() || A.IsNull() != B.IsNull()) return false;
    if (A.IsNull()) return true;
    return A.DataSize() == B.DataSize() &&
           (A.DataSize() <= 0 || std::memcmp(A.pData(), B.pData(), static_cast<std::size_t>(A.DataSize())) == 0);
}

std::atomic<std::uint64_t>& ParsedCount() {
    static std::atomic<std::uint64_t> count{0};
    return count;
}

}  // namespace

std::uint64_t SQLCommandsParsed() { return ParsedCount().load(); }

bool TCVXSQLProcessor::KeepCommand() {
    std::vector<TCVXExpression*> expressions;
    std::vector<TCVXExprNodeConst*> constants;
    ForgetKeptConstants();
    std::vector<TCVXExprNode*> pending;
    std::vector<TCVXExprNodeSubquery*> subqueries;
    // A query runs on copies of its parse: its subqueries may be kept too.
    const bool query = FQuery->IsQueryExpression();
    if (!FQuery->CanRunAgain(expressions) ||
        !CollectConstants(expressions, query, constants, pending, query ? &subqueries : nullptr))
        return false;
    // A subquery keeps its statement as parsed once, its constants refreshed
    // with the query's; the subqueries inside that statement (and one that
    // cannot be kept so) parse their text at each run.
    std::vector<TCVXExprNodeSubquery*> parsedEachRun;
    for (TCVXExprNodeSubquery* q : subqueries) {
        std::vector<TCVXExpression*> inner;
        if (!q->KeepParsedStatement(inner)) {
            parsedEachRun.push_back(q);
            continue;
        }
        if (!CollectConstants(inner, true, constants, pending, &parsedEachRun)) return false;
    }
    for (TCVXExprNodeConst* c : constants) c->KeepParsedValue();
    FSubqueryTokens.clear();
    for (TCVXExprNodeSubquery* q : parsedEachRun) {
        if (q->CommandNo() != FLex->CurrentCommandNo() || q->EndTokenNo() < q->FirstTokenNo()) return false;
        FSubqueryTokens.emplace_back(q->FirstTokenNo(), q->EndTokenNo());
    }
    // A query runs on copies of its parse, which therefore keeps its nodes:
    // its constants are found once. Other statements run on their parse and
    // are walked again at every run.
    if (FQuery->IsQueryExpression()) {
        FKeptConstants = std::move(constants);
        FConstantsKept = true;
    }
    FKeptParams.clear();
    const std::vector<TToken>& tokens = FLex->Commands().front().Tokens;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].TokenType != tktParameter) continue;
        if (!tokens[i].ParamValue) return false;
        auto value = std::make_unique<TCVXVariant>();
        value->Assign(*tokens[i].ParamValue, true);
        FKeptParams.emplace_back(static_cast<std::int32_t>(i), std::move(value));
    }
    return true;
}

void TCVXSQLProcessor::ForgetKeptConstants() {
    FKeptConstants.clear();
    FSubqueryTokens.clear();
    FConstantsKept = false;
    FInPlaceConstants.clear();
    FInPlaceConstantsKept = false;
}

bool TCVXSQLProcessor::RefreshKeptCommand() {
    const std::vector<TToken>& tokens = FLex->Commands().front().Tokens;
    // The parameters whose values differ from the parsed ones: token
    // number, read into a constant. (This run's lists are the processor's,
    // kept from run to run so that a run allocates none.)
    std::vector<std::pair<std::int32_t, bool>>& changed = FChangedParams;
    changed.clear();
    for (const auto& [no, kept] : FKeptParams) {
        const TCVXVariant& parsed = *kept;
        const TToken& t = tokens[static_cast<std::size_t>(no)];
        if (!t.ParamValue) return false;
        const TCVXVariant& now = *t.ParamValue;
        if (SameValue(parsed, now)) continue;
        const TCVXBaseFieldType type = now.DataType();
        if (parsed.IsNull() || now.IsNull() || parsed.DataType() != type ||
            !(IsNumericFieldType(type) || IsStringFieldType(type) || IsDateTimeFieldType(type)))
            return false;
        changed.emplace_back(no, false);
    }
    // The statement still allows a run on its parse (a run may have taken it
    // apart). A query whose runs work on copies keeps its parse, and the
    // constants found in it, as they are: it is not walked again.
    std::vector<TCVXExprNodeConst*>& found = FFoundConstants;
    found.clear();
    // A statement that runs on its parse and left it in place since the
    // last walk has the constants that walk found.
    const bool inPlace = !FConstantsKept && FInPlaceConstantsKept && FQuery->ParseLeftInPlace();
    if (!inPlace && (!FConstantsKept || !FQuery->RunsOnCopies())) {
        FInPlaceConstantsKept = false;
        std::vector<TCVXExpression*>& expressions = FRunExpressions;
        expressions.clear();
        if (!FQuery->CanRunAgain(expressions)) return false;
        if (!FConstantsKept) {
            if (!CollectConstants(expressions, FQuery->IsQueryExpression(), found, FPendingNodes)) return false;
            if (FQuery->ParseWalked()) {
                FInPlaceConstants.assign(found.begin(), found.end());
                FInPlaceConstantsKept = true;
            }
        }
    }
    const std::vector<TCVXExprNodeConst*>& constants =
        FConstantsKept ? FKeptConstants : (inPlace ? FInPlaceConstants : found);
    // (A parameter given a new value takes it at once, not the parsed one
    // first: a whole copy less at every run.)
    for (TCVXExprNodeConst* c : constants) {
        bool given = false;
        if (c->ParamTokenNo >= 0)
            for (auto& [no, read] : changed) {
                if (no != c->ParamTokenNo) continue;
                c->Value.Assign(*tokens[static_cast<std::size_t>(no)].ParamValue, true);
                read = true;
                given = true;
            }
        if (!given) c->RestoreParsedValue();
    }
    // A parameter read as anything but a value (a name, a password, an
    // escape character) went into the parse itself; one in a subquery's text
    // is read by the parse of that text the run makes.
    for (const auto& [no, read] : changed) {
        if (read) continue;
        const std::int32_t at = no;
        if (!FConstantsKept || std::none_of(FSubqueryTokens.begin(), FSubqueryTokens.end(), [at](const auto& Range) {
                return at >= Range.first && at < Range.second;
            }))
            return false;
    }
    return true;
}

std::unique_ptr<TCVXCursor> TCVXSQLProcessor::OpenQuery() {
    Run();
    if (!FQuery) return nullptr;
    std::unique_ptr<TCVXCursor> cursor = FQuery->TakeResultCursor();
    if (cursor) cursor->InternalFirst();
    return cursor;
}

void TCVXSQLProcessor::ExecuteQuery() { Run(); }

void TCVXSQLProcessor::KeepResultCursor(std::unique_ptr<TCVXCursor> Cursor) {
    if (FQuery && FKept) FQuery->KeepResultCursor(std::move(Cursor));
}

bool TCVXSQLProcessor::ResultCursorAgain() const { return FQuery && FQuery->ResultCursorAgain(); }

bool TCVXSQLProcessor::Dispatch() {
    if (!FLex->GetNextCommand()) return false;
    FQuery.reset();
    TCVXLexer& lex = *FLex;
    TToken first;
    lex.GetCurrentToken(first);

    auto fail = [](std::int32_t code, const char* format, const TToken& t) {
        throw ECVXException(code, format, {t.Text, t.LineNum, t.ColumnNum});
    };
    auto end = [&](std::int32_t code) {
        std::int32_t line = 0, column = 0;
        LastTokenPosition(lex, line, column);
        throw ECVXException(code, "Unexpected end of SQL command found at line %d, column %d", {line, column});
    };
    constexpr const char* kObjectType = "Object type keyword expected, but '%s' found at line %d, column %d";
    // The second word of CREATE, DROP, ALTER and RENAME: the lexer moves onto it.
    auto second = [&](std::int32_t endCode) {
        TToken t;
        if (!lex.GetNextToken(t)) end(endCode);
        return t;
    };

    std::unique_ptr<TCVXSQLCommand> command;
    if (first.TokenType == tktLeftParenthesis || IsReservedWord(first, rwSELECT)) {
        if (!QueryFactory())
            throw ECVXException(kSQLStatementNotAvailable,
                                "Query statements are not available yet at line %d, column %d",
                                {first.LineNum, first.ColumnNum});
        command = QueryFactory()(lex, CVXQuery);
    } else if (first.TokenType != tktReservedWord) {
        fail(30154, "SQL token expected, but '%s' found at line %d, column %d", first);
    } else {
        switch (first.ReservedWord) {
            case rwINSERT: command = std::make_unique<TCVXSQLInsert>(lex, CVXQuery); break;
            case rwUPDATE: command = std::make_unique<TCVXSQLUpdate>(lex, CVXQuery); break;
            case rwDELETE: command = std::make_unique<TCVXSQLDelete>(lex, CVXQuery); break;
            case rwCREATE: {
                const TToken t = second(30148);
                if (IsReservedWord(t, rwTABLE))
                    command = std::make_unique<TCVXDDLCreateTable>(lex, CVXQuery);
                else if (IsReservedWord(t, rwUNIQUE) || IsReservedWord(t, rwINDEX))
                    command = std::make_unique<TCVXDDLCreateIndex>(lex, CVXQuery);
                else
                    fail(30147, kObjectType, t);
                break;
            }
            case rwDROP: {
                const TToken t = second(30150);
                if (IsReservedWord(t, rwTABLE))
                    command = std::make_unique<TCVXDDLDropTable>(lex, CVXQuery);
                else if (IsReservedWord(t, rwINDEX))
                    command = std::make_unique<TCVXDDLDropIndex>(lex, CVXQuery);
                else
                    fail(30149, kObjectType, t);
                break;
            }
            case rwALTER: {
                const TToken t = second(30152);
                if (!IsReservedWord(t, rwTABLE)) fail(30151, kObjectType, t);
                command = std::make_unique<TCVXDDLAlterTable>(lex, CVXQuery);
                break;
            }
            case rwRENAME: {
                const TToken t = second(30353);
                if (IsReservedWord(t, rwTABLE)) {
                    TToken skipped;
                    lex.GetNextToken(skipped);
                }
                command = std::make_unique<TCVXDDLRenameTable>(lex, CVXQuery);
                break;
            }
            case rwTRUNCATE: command = std::make_unique<TCVXDDLTruncateTable>(lex, CVXQuery); break;
            case rwSTART: command = std::make_unique<TCVXSQLStartTransaction>(lex, CVXQuery); break;
            case rwCOMMIT: command = std::make_unique<TCVXSQLCommit>(lex, CVXQuery); break;
            case rwROLLBACK: command = std::make_unique<TCVXSQLRollback>(lex, CVXQuery); break;
            default: fail(30153, "SQL token expected, but '%s' found at line %d, column %d", first);
        }
    }
    command->CurrentToken();
    ++ParsedCount();
    command->Parse();
    if (command->IsQueryExpression()) {
        TToken rest;
        if (lex.GetCurrentToken(rest))
            fail(20260, "End of SQL command expected, but '%s' found at line %d, column %d", rest);
    }
    FQuery = std::move(command);
    return true;
}

// --- The statement engine of the query component ---------------------------------------------

namespace {

class TSQLStatement : public ICVXSQLStatement {
public:
    TSQLStatement(TCVXDataSet& Query, bool RequestLive, bool InMemory) : FProcessor(Query) {
        FProcessor.RequestLive = RequestLive;
        FProcessor.InMemory = InMemory;
    }
    void Prepare(std::u16string_view SQLText) override { FProcessor.PrepareStatement(SQLText); }
    // A statement run again is given the same parameters in the same order:
    // each is filled in its old place (emptied first, as a new one), and the
    // ones not given again go when the statement runs.
    void ClearParams() override { FGiven = 0; }
    TCVXVariant& AddParam(const rtl::String& Name) override {
        TCVXSQLParams& params = FProcessor.SQLParams();
        if (FGiven < params.Count()) {
            TCVXSQLParam& p = params.GetValue(FGiven);
            if (p.Name == Name) {
                ++FGiven;
                p.Clear(bftUnknown);
                return p;
            }
            params.KeepFirst(FGiven);
        }
        TCVXSQLParam& p = params.AddCreated();
        p.Name = Name;
        ++FGiven;
        return p;
    }
    // The same parameter, of the same type, keeps its buffer for the new
    // number or text (no buffer freed and made anew at every run).
    TCVXVariant& AddNumberParam(const rtl::String& Name, TCVXBaseFieldType Type) override {
        TCVXSQLParams& params = FProcessor.SQLParams();
        if (FGiven < params.Count()) {
            TCVXSQLParam& p = params.GetValue(FGiven);
            if (p.Name == Name && p.DataType() == Type) {
                ++FGiven;
                p.SetNull(Type);
                return p;
            }
        }
        TCVXVariant& p = AddParam(Name);
        p.Clear(Type);
        return p;
    }
    std::unique_ptr<TCVXCursor> Open() override {
        FProcessor.SQLParams().KeepFirst(FGiven);
        return FProcessor.OpenQuery();
    }
    void Execute() override {
        FProcessor.SQLParams().KeepFirst(FGiven);
        FProcessor.ExecuteQuery();
    }
    void KeepResultCursor(std::unique_ptr<TCVXCursor> Cursor) override {
        FProcessor.KeepResultCursor(std::move(Cursor));
    }
    bool ResultCursorAgain() const override { return FProcessor.ResultCursorAgain(); }
    std::int64_t RowsAffected() const override { return FProcessor.RowsAffected(); }
    bool ReadOnly() const override { return FProcessor.ReadOnly(); }

private:
    TCVXSQLProcessor FProcessor;
    // The parameters given since ClearParams.
    std::int32_t FGiven = 0;
};

class TSQLStatementEngine : public ICVXSQLStatementEngine {
public:
    std::unique_ptr<ICVXSQLStatement> CreateStatement(TCVXDataSet& Query, bool RequestLive, bool InMemory) override {
        return std::make_unique<TSQLStatement>(Query, RequestLive, InMemory);
    }
};

}  // namespace

void InstallSQLStatementEngine() {
    static TSQLStatementEngine engine;
    SetSQLStatementEngine(&engine);
}

}  // namespace dbengine
