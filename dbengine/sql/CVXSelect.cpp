#include "dbengine/sql/CVXSelect.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "dbengine/components/CVXDataSet.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/disk/CVXFileIO.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/local/CVXLocalSession.h"
#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/sql/CVXResultCursor.h"
#include "dbengine/sql/CVXSetOperators.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

namespace {

constexpr TTokenTypes kNameTokens =
    TokenTypeBit(tktString) | TokenTypeBit(tktQuotedString) | TokenTypeBit(tktBracketedString);
constexpr TTokenTypes kTableTokens = kNameTokens | TokenTypeBit(tktReservedWord);
constexpr const char* kTableExpected = "Table name expected, but '%s' found at line %d, column %d";
constexpr const char* kUnexpected = "Unexpected token '%s' found at line %d, column %d";

bool Has(TTokenTypes Set, const TToken& T) { return (Set & TokenTypeBit(T.TokenType)) != 0; }
bool IsStar(const TToken& T) { return T.TokenType == tktString && T.Text == u"*"; }
rtl::String UpperText(const rtl::String& S) {
    rtl::String r = S;
    for (char16_t& c : r)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return r;
}

TCVXSelectListItem ColumnItem(const rtl::String& Table, const rtl::String& Field) {
    TCVXSelectListItem i;
    i.TableName = Table;
    i.FieldName = Field;
    return i;
}

// The name a reference's columns are qualified with.
rtl::String QualifierOf(const TCVXTableReference& Ref) {
    if (!Ref.Ref.Alias.empty()) return Ref.Ref.Alias;
    if (Ref.TableType == attTable) return Ref.Ref.TableName;
    return {};
}

// Whether a stored field's name is Name, as the name converted to UTF-16
// would compare (ASCII names, the usual ones, without the conversion).
bool SameStoredName(const rtl::AnsiString& Stored, const rtl::String& Name) {
    if (Stored.size() != Name.size()) return rtl::AnsiToUnicode(Stored) == Name;
    for (std::size_t i = 0; i < Stored.size(); ++i) {
        const auto c = static_cast<unsigned char>(Stored[i]);
        if (c >= 0x80) return rtl::AnsiToUnicode(Stored) == Name;
        if (c != Name[i]) return false;
    }
    return true;
}

}  // namespace

ICVXSleeper*& QueryLockSleeper() {
    static ICVXSleeper* sleeper = nullptr;
    return sleeper;
}

// --- Table references -------------------------------------------------------------------------

TCVXTableReference::TCVXTableReference() = default;
TCVXTableReference::~TCVXTableReference() = default;

void TCVXTableReference::MakeJoin(std::unique_ptr<TCVXTableReference> RightNode, TCVXJoinType JType, bool IsNatural,
                                  std::vector<rtl::String> Fields, std::unique_ptr<TCVXExpression> OnCondition) {
    auto left = std::make_unique<TCVXTableReference>();
    left->TableType = TableType;
    left->Ref = std::move(Ref);
    left->NaturalJoin = NaturalJoin;
    left->JoinType = JoinType;
    left->LeftTable = std::move(LeftTable);
    left->RightTable = std::move(RightTable);
    left->UsingFields = std::move(UsingFields);
    left->SearchCondition = std::move(SearchCondition);
    left->SubQuery = std::move(SubQuery);
    Ref = TSQLTableReference();
    TableType = attJoinedTable;
    LeftTable = std::move(left);
    RightTable = std::move(RightNode);
    JoinType = JType;
    NaturalJoin = IsNatural;
    UsingFields = std::move(Fields);
    SearchCondition = std::move(OnCondition);
}

// --- SELECT block: parsing ----------------------------------------------------------------------

TCVXSQLSelect::TCVXSQLSelect(TCVXLexer& Lexer, TCVXDataSet& Query) : TCVXSQLCommand(Lexer, Query) {}

TCVXSQLSelect::~TCVXSQLSelect() { FreeExpressions(); }

void TCVXSQLSelect::FreeExpressions() {
    for (TCVXSelectListItem& item : SelectList) {
        delete item.ValueExpr;
        item.ValueExpr = nullptr;
    }
}

void TCVXSQLSelect::Parse() {
    if (AtEnd()) throw ECVXException(30155, "Blank SQL command");
    if (!IsWord(rwSELECT)) TokenError(30156, "SQL token expected, but '%s' found at line %d, column %d");
    NextToken();
    if (IsWord(rwALL)) {
        NextToken();
    } else if (IsWord(rwDISTINCT)) {
        Distinct = true;
        NextToken();
    }
    if (IsWord(rwTOP)) {
        const auto readInt = [&](std::int32_t Code) -> std::int64_t {
            std::int64_t v = 0;
            if (Token.TokenType == tktInt) {
                v = std::stoll(rtl::U8(Token.Text));
            } else if (Token.TokenType == tktParameter && Token.ParamValue && !Token.ParamValue->IsNull()) {
                v = Token.ParamValue->AsInt64();
            } else {
                TokenError(Code, "Integer expected, but '%s' found at line %d, column %d");
            }
            NextToken();
            return v;
        };
        NextToken();
        TopRowCount = readInt(30158);
        if (Token.TokenType == tktComma) {
            NextToken();
            FirstRowNo = readInt(30159);
        }
    }
    ParseSelectList();
    if (IsWord(rwINTO)) ParseInto();
    if (!IsWord(rwFROM)) TokenExpected(30184, "FROM");
    NextToken();
    FromTables.push_back(ParseTableRef(30180));
    while (Token.TokenType == tktComma) {
        NextToken();
        FromTables.push_back(ParseTableRef(30181));
    }
    if (IsWord(rwWHERE)) {
        NextToken();
        SearchCondition = std::make_unique<TCVXExpression>();
        SearchCondition->ParseForBooleanExpression(LLex, &LQuery);
        CurrentToken();
    }
    if (IsWord(rwGROUP)) {
        NextToken();
        if (!IsWord(rwBY)) TokenExpected(30185, "BY");
        HasGroupBy = true;
        NextToken();
        while (true) {
            if (!Has(kTableTokens, Token))
                TokenError(10409, "Field name expected, but expression '%s...' found at line %d, column %d");
            rtl::String table, field = Token.Text;
            NextToken();
            if (Token.TokenType == tktDot) {
                NextToken();
                if (!Has(kTableTokens, Token))
                    TokenError(10409, "Field name expected, but expression '%s...' found at line %d, column %d");
                table = field;
                field = Token.Text;
                NextToken();
            }
            if (Token.TokenType == tktLeftParenthesis)
                TokenError(10409, "Field name expected, but expression '%s...' found at line %d, column %d");
            GroupByFields.Append(ColumnItem(table, field));
            if (Token.TokenType != tktComma) break;
            NextToken();
            if (!Has(kTableTokens, Token)) TokenError(10410, kUnexpected);
        }
    }
    if (IsWord(rwHAVING)) {
        NextToken();
        HavingCondition = std::make_unique<TCVXExpression>();
        HavingCondition->ParseForBooleanExpression(LLex, &LQuery);
        CurrentToken();
    }
    if (IsWord(rwORDER)) ParseOrderBy(OrderBy);
    // The select list's aliases stand for their items in the conditions.
    if (!AllFields) {
        const std::int32_t position = LLex.GetCurrentTokenNo();
        if (SearchCondition) ReplacePseudonyms(*SearchCondition);
        if (HavingCondition) ReplacePseudonyms(*HavingCondition);
        for (auto& ref : FromTables) ReplacePseudonymsInJoins(*ref);
        LLex.SetCurrentTokenNo(position);
        CurrentToken();
    }
}

void TCVXSQLSelect::ReplacePseudonymsInJoins(TCVXTableReference& Ref) {
    if (Ref.SearchCondition) ReplacePseudonyms(*Ref.SearchCondition);
    if (Ref.LeftTable) ReplacePseudonymsInJoins(*Ref.LeftTable);
    if (Ref.RightTable) ReplacePseudonymsInJoins(*Ref.RightTable);
}

// The aliased item as a new tree: a plain column, or the item's expression
// parsed again from its tokens; nullptr when Name is no alias.
TCVXExprNodePtr TCVXSQLSelect::AliasedItem(const rtl::String& Name) {
    const rtl::String upper = UpperText(Name);
    for (std::size_t i = 0; i < SelectList.size(); ++i) {
        const TCVXSelectListItem& item = SelectList[i];
        if (item.AllFields || item.Pseudonym.empty() || UpperText(item.Pseudonym) != upper) continue;
        if (!item.IsExpression) {
            // An alias that names its own column needs no change.
            if (UpperText(item.FieldName) == upper) return nullptr;
            return std::make_unique<TCVXExprNodeField>(nullptr, item.FieldName, item.TableName);
        }
        if (i >= FItemStart.size() || FItemStart[i] < 0) return nullptr;
        LLex.SetCurrentTokenNo(FItemStart[i]);
        TCVXExpression copy;
        copy.ParseForValueExpression(LLex, &LQuery);
        return copy.ReleaseRoot();
    }
    return nullptr;
}

void TCVXSQLSelect::ReplacePseudonymsInNode(TCVXExprNode& Node) {
    for (std::size_t i = 0; i < Node.ChildCount(); ++i) {
        TCVXExprNode& child = Node.Child(i);
        if (auto* field = dynamic_cast<TCVXExprNodeField*>(&child); field && field->TableName().empty()) {
            if (TCVXExprNodePtr item = AliasedItem(field->FieldName())) Node.ReplaceChild(i, std::move(item));
        } else {
            ReplacePseudonymsInNode(child);
        }
    }
}

void TCVXSQLSelect::ReplacePseudonyms(TCVXExpression& Condition) {
    TCVXExprNode* root = Condition.Root();
    if (!root) return;
    if (auto* field = dynamic_cast<TCVXExprNodeField*>(root); field && field->TableName().empty()) {
        if (TCVXExprNodePtr item = AliasedItem(field->FieldName())) {
            Condition.ReleaseRoot();
            Condition.AddNode(std::move(item));
        }
        return;
    }
    ReplacePseudonymsInNode(*root);
}

void TCVXSQLSelect::ParseSelectList() {
    if (IsStar(Token)) {
        AllFields = true;
        NextToken();
        return;
    }
    const auto peek = [&](std::int32_t Ahead) {
        TToken t;
        const auto& tokens = LLex.Commands()[static_cast<std::size_t>(LLex.CurrentCommandNo())].Tokens;
        const std::int32_t no = LLex.GetCurrentTokenNo() + Ahead;
        if (no >= 0 && no < static_cast<std::int32_t>(tokens.size())) t = tokens[static_cast<std::size_t>(no)];
        return t;
    };
    while (true) {
        TCVXSelectListItem item;
        // The item's expression until the item is in the list (an alias error must not leak it).
        std::unique_ptr<TCVXExpression> owned;
        if (Has(kTableTokens, Token) && peek(1).TokenType == tktDot && IsStar(peek(2))) {
            item.TableName = Token.Text;
            item.AllFields = true;
            NextToken();
            NextToken();
            NextToken();
        } else {
            if (AtEnd()) TokenError(30160, "Expression expected, but '%s' found at line %d, column %d");
            auto expr = std::make_unique<TCVXExpression>();
            const std::int32_t start = LLex.GetCurrentTokenNo();
            expr->ParseForValueExpression(LLex, &LQuery);
            if (expr->IsEmpty()) TokenError(30160, "Expression expected, but '%s' found at line %d, column %d");
            FItemStart.resize(SelectList.size() + 1, -1);
            FItemStart[SelectList.size()] = start;
            CurrentToken();
            if (expr->IsField()) {
                expr->GetFieldInfo(item.TableName, item.FieldName);
                // A column listed again becomes a computed column of its own, named column_N.
                const rtl::String table = UpperText(item.TableName), field = UpperText(item.FieldName);
                item.IsDuplicatedField =
                    std::any_of(SelectList.begin(), SelectList.end(), [&](const TCVXSelectListItem& i) {
                        return !i.IsExpression && !i.AllFields && UpperText(i.TableName) == table &&
                               UpperText(i.FieldName) == field;
                    });
                if (item.IsDuplicatedField) {
                    item.IsExpression = true;
                    owned = std::move(expr);
                    item.ValueExpr = owned.get();
                }
            } else {
                item.IsExpression = true;
                owned = std::move(expr);
                item.ValueExpr = owned.get();
            }
            if (IsWord(rwAS)) {
                Expect(kNameTokens, 30162, "Field pseudonym expected, but '%s' found at line %d, column %d");
                item.Pseudonym = Token.Text;
                NextToken();
            } else if (Has(kNameTokens, Token) && !IsStar(Token)) {
                item.Pseudonym = Token.Text;
                NextToken();
            }
        }
        if (item.IsDuplicatedField && item.Pseudonym.empty()) {
            const auto used = [&](const rtl::String& name) {
                const rtl::String upper = UpperText(name);
                return std::any_of(SelectList.begin(), SelectList.end(), [&](const TCVXSelectListItem& i) {
                    return UpperText(i.Pseudonym) == upper ||
                           (i.Pseudonym.empty() && !i.IsExpression && UpperText(i.FieldName) == upper);
                });
            };
            for (int n = 1;; ++n) {
                const rtl::String candidate = item.FieldName + u"_" + rtl::IntToStr(n);
                if (!used(candidate)) {
                    item.Pseudonym = candidate;
                    break;
                }
            }
        }
        SelectList.push_back(item);
        (void)owned.release();
        if (Token.TokenType != tktComma) break;
        NextToken();
    }
}

void TCVXSQLSelect::ParseInto() {
    // A parameter never names the target table: its value is data.
    Expect(kTableTokens, 30165, kTableExpected);
    HasInto = true;
    if (IsWord(rwMEMORY)) {
        IntoMemory = true;
        Expect(kTableTokens, 30165, kTableExpected);
        if (IsWord(rwIMMEDIATE)) {
            IntoImmediate = true;
            Expect(kTableTokens, 30165, kTableExpected);
        }
    }
    Into.TableName = Token.Text;
    NextToken();
    if (Token.TokenType == tktDot) {
        Expect(kTableTokens, 30166, kTableExpected);
        Into.DatabaseFileName = Into.TableName;
        Into.TableName = Token.Text;
        NextToken();
    }
    Into.InMemory = IntoMemory;
}

std::unique_ptr<TCVXTableReference> TCVXSQLSelect::ParseTableRef(std::int32_t Code) {
    auto ref = std::make_unique<TCVXTableReference>();
    if (Token.TokenType == tktLeftParenthesis) {
        NextToken();
        if (!Has(kTableTokens, Token) && Token.TokenType != tktLeftParenthesis)
            TokenError(30179, "Field name expected, but '%s' found at line %d, column %d");
        ref = ParseTableRef(30179);
        if (Token.TokenType == tktRightParenthesis) NextToken();
        rtl::String alias;
        if (CheckPseudonym(alias)) ref->Ref.Alias = alias;
    } else if (IsWord(rwSELECT)) {
        ref->TableType = attSubQuery;
        ref->SubQuery = std::make_unique<TCVXSQLUnion>(LLex, LQuery);
        ref->SubQuery->Parse();
        CurrentToken();
        CheckPseudonym(ref->Ref.Alias);
    } else {
        // A parameter never names a table or a file: its value is data.
        if (!Has(kTableTokens, Token)) TokenError(Code, kTableExpected);
        ParseTableReference(ref->Ref);
    }
    ParseJoins(*ref);
    return ref;
}

void TCVXSQLSelect::ParseJoins(TCVXTableReference& Ref) {
    constexpr TTokenTypes word = TokenTypeBit(tktReservedWord);
    while (true) {
        TCVXJoinType type = ajtInner;
        bool natural = false;
        if (IsWord(rwCROSS)) {
            Expect(word, 30168, kUnexpected);
            if (!IsWord(rwJOIN)) TokenExpected(30175, "JOIN");
            type = ajtCross;
        } else {
            bool any = false;
            if (IsWord(rwNATURAL)) {
                natural = any = true;
                Expect(word, 30169, kUnexpected);
            }
            if (IsWord(rwINNER)) {
                Expect(word, 30170, kUnexpected);
                any = true;
            } else if (IsWord(rwLEFT)) {
                type = ajtLeftOuter;
                Expect(word, 30171, kUnexpected);
                any = true;
            } else if (IsWord(rwRIGHT)) {
                type = ajtRightOuter;
                Expect(word, 30172, kUnexpected);
                any = true;
            } else if (IsWord(rwFULL)) {
                type = ajtFullOuter;
                Expect(word, 30173, kUnexpected);
                any = true;
            }
            if (any && IsWord(rwOUTER)) Expect(word, 30174, kUnexpected);
            if (!IsWord(rwJOIN)) {
                if (any) TokenExpected(30175, "JOIN");
                return;
            }
        }
        NextToken();
        if (!Has(kTableTokens, Token) && Token.TokenType != tktLeftParenthesis) TokenError(30176, kTableExpected);
        // Joins nest to the left: the right reference takes no joins of its own.
        auto right = std::make_unique<TCVXTableReference>();
        if (Token.TokenType == tktLeftParenthesis) {
            right = ParseTableRef(30176);
        } else if (IsWord(rwSELECT)) {
            right->TableType = attSubQuery;
            right->SubQuery = std::make_unique<TCVXSQLUnion>(LLex, LQuery);
            right->SubQuery->Parse();
            CurrentToken();
            CheckPseudonym(right->Ref.Alias);
        } else {
            ParseTableReference(right->Ref);
        }
        std::vector<rtl::String> usingFields;
        std::unique_ptr<TCVXExpression> on;
        if (IsWord(rwON)) {
            NextToken();
            on = std::make_unique<TCVXExpression>();
            on->ParseForBooleanExpression(LLex, &LQuery);
            CurrentToken();
        } else if (IsWord(rwUSING)) {
            NextToken();
            if (Token.TokenType != tktLeftParenthesis) TokenExpected(30167, "(");
            NextToken();
            ParseColumnNameList(usingFields);
            if (Token.TokenType == tktRightParenthesis) NextToken();
        }
        Ref.MakeJoin(std::move(right), type, natural, std::move(usingFields), std::move(on));
    }
}

void TCVXSQLSelect::ExecSQL(TCVXDataSet&, bool, bool, bool& ReadOnly) { ReadOnly = true; }

// --- SELECT block: the operator tree ----------------------------------------------------------

std::unique_ptr<TCVXAO> TCVXSQLSelect::BuildReference(TCVXTableReference& Ref, bool& AllApplied, bool WhereJoins) {
    switch (Ref.TableType) {
        case attTable: {
            rtl::String databaseName = LQuery.DatabaseName();
            if (!Ref.Ref.DatabaseFileName.empty()) {
                FAccess.push_back(std::make_unique<TSQLTableAccess>(LQuery, Ref.Ref, "ExternalDb"));
                databaseName = FAccess.back()->Table().DatabaseName();
            }
            // A prepared query (one that holds its database) keeps its
            // stored tables open between runs; a query run once leaves them
            // to the connection's next statement.
            const bool prepared = (LQuery.DBFlags() & (1u << TCVXDataSet::dbfPrepared)) != 0;
            const bool stored = Ref.Ref.DatabaseFileName.empty() && !Ref.Ref.InMemory && !LQuery.InMemory();
            const std::shared_ptr<TCVXTablePool> pool =
                !stored ? nullptr : prepared ? TablePool : ConnectionTablePool(LQuery);
            const bool keep = pool && LQuery.Database();
            std::unique_ptr<TCVXResultTable> table;
            if (keep) table = pool->Take(LQuery.SessionName(), databaseName, Ref.Ref.TableName);
            const bool fresh = !table;
            if (fresh) {
                table = std::make_unique<TCVXResultTable>();
                table->SetSessionName(LQuery.SessionName());
                table->SetDatabaseName(databaseName);
                if (Ref.Ref.InMemory || LQuery.InMemory()) table->SetInMemory(true);
                table->SetTableName(Ref.Ref.TableName);
            }
            TCVXResultTable* opened = table.get();
            auto ao = std::make_unique<TCVXAOTable>(Ref.Ref.TableName, Ref.Ref.Alias, LQuery.Database(),
                                                    std::move(table));
            // Beside an entry listed under its table's name, an aliased
            // table is known by its alias alone: "d." is that entry's.
            if (!Ref.Ref.Alias.empty() && !rtl::SameUpperCaseW(Ref.Ref.Alias, Ref.Ref.TableName) &&
                ListsEntryNamed(Ref.Ref.TableName))
                ao->KnowByAliasOnly();
            if (keep) {
                if (fresh && opened->Handle()) opened->OpenedIndexCount = opened->Handle()->IndexDefs.Count();
                ao->SetTablePool(pool);
            }
            return ao;
        }
        case attSubQuery: {
            Ref.SubQuery->TablePool = TablePool;
            if (TCVXQueryExprNode* root = Ref.SubQuery->FRootNode.get();
                root && root->NodeType == qetSelect && root->SelectCommand && Ref.SubQuery->OrderBy.empty())
                root->SelectCommand->IsDerivedTable = true;
            bool applied = true;
            std::unique_ptr<TCVXAO> ao = Ref.SubQuery->BuildAOTree(true, true, applied);
            // TOP straight over a table picks its rows as it is read row by
            // row, which a join reading its input's table passes by: the
            // rows are made once, as a computed column's would be.
            if (dynamic_cast<TCVXAOSQLTopRowCount*>(ao.get()) && ao->LeftAO() && ao->LeftAO()->IsAOTable())
                ao = std::make_unique<TCVXAOTableExpr>(std::move(ao));
            ao->NameDerivedTable(Ref.Ref.Alias);
            if (!applied) AllApplied = false;
            return ao;
        }
        case attJoinedTable: break;
    }
    PushOnIntoDerivedTables(Ref);
    const bool outer = Ref.JoinType == ajtLeftOuter || Ref.JoinType == ajtRightOuter || Ref.JoinType == ajtFullOuter;
    const bool leftKept = Ref.JoinType != ajtRightOuter && Ref.JoinType != ajtFullOuter;
    const bool rightKept = Ref.JoinType != ajtLeftOuter && Ref.JoinType != ajtFullOuter;
    std::unique_ptr<TCVXAO> left = BuildReference(*Ref.LeftTable, AllApplied, WhereJoins && leftKept);
    std::unique_ptr<TCVXAO> right = BuildReference(*Ref.RightTable, AllApplied, WhereJoins && rightKept);
    TCVXFields f1, f2;
    bool lists = false;
    if (!Ref.NaturalJoin && Ref.JoinType != ajtCross) {
        lists = true;
        if (!Ref.UsingFields.empty()) {
            for (const rtl::String& name : Ref.UsingFields) {
                f1.Append(ColumnItem(QualifierOf(*Ref.LeftTable), name));
                f2.Append(ColumnItem(QualifierOf(*Ref.RightTable), name));
            }
        } else {
            if (Ref.SearchCondition) {
                Ref.SearchCondition->MoveAndNodesToRoot();
                Ref.SearchCondition->ExtractJoinConditions(left.get(), right.get(), f1, f2, !outer && !TopOrdered());
            }
            if (!outer && WhereJoins && SearchCondition) {
                SearchCondition->MoveAndNodesToRoot();
                SearchCondition->ExtractJoinConditions(left.get(), right.get(), f1, f2, !TopOrdered());
            }
        }
    }
    std::unique_ptr<TCVXExpression> joinCondition;
    // A LEFT join's ON parts that read only its right table are tested on
    // that table's record (TCVXAOJoin::SetInnerOnCondition).
    std::unique_ptr<TCVXExpression> innerOn;
    if (Ref.JoinType == ajtLeftOuter && !Ref.NaturalJoin && Ref.UsingFields.empty() && Ref.SearchCondition &&
        !Ref.SearchCondition->IsEmpty() && right && right->IsAOTable() && !right->FilterExpr()) {
        Ref.SearchCondition->ApplyFilterParts(right.get(), nullptr, nullptr, false, false);
        innerOn = right->TakeFilter();
    }
    if (outer && Ref.SearchCondition && !Ref.SearchCondition->IsEmpty()) joinCondition = std::move(Ref.SearchCondition);
    auto join = std::make_unique<TCVXAOJoin>(std::move(left), std::move(right), Ref.JoinType, Ref.NaturalJoin,
                                             lists ? &f1 : nullptr, lists ? &f2 : nullptr, std::move(joinCondition));
    if (innerOn) join->SetInnerOnCondition(std::move(innerOn));
    if (!outer && Ref.SearchCondition && !Ref.SearchCondition->IsEmpty()) {
        Ref.SearchCondition->ApplyFilterParts(join.get(), nullptr, nullptr, true, false);
        if (!Ref.SearchCondition->IsEmpty()) throw ECVXException(20270, "ON condition for JOIN is not applicable");
    }
    return join;
}

namespace {

// Collects the base tables of Ref when it joins them by INNER and CROSS joins
// alone (no NATURAL, no USING: their columns merge in join order), in FROM order.
bool CollectInnerJoinedTables(TCVXTableReference& Ref, std::vector<TCVXTableReference*>& Tables) {
    if (Ref.TableType == attTable) {
        Tables.push_back(&Ref);
        return true;
    }
    if (Ref.TableType != attJoinedTable || Ref.NaturalJoin || !Ref.UsingFields.empty() ||
        (Ref.JoinType != ajtInner && Ref.JoinType != ajtCross))
        return false;
    return CollectInnerJoinedTables(*Ref.LeftTable, Tables) && CollectInnerJoinedTables(*Ref.RightTable, Tables);
}

// Collects the qualifiers (upper case) of the columns that Node (an AND of
// parts, where it is one) sets equal to arithmetic (a key computed from
// another table's row: Computed) and to a value (Valued).
void FindSeekFirstParts(const TCVXExprNode& Node, std::vector<rtl::String>& Computed,
                        std::vector<rtl::String>& Valued) {
    if (Node.Operator == doAND && dynamic_cast<const TCVXExprNodeBoolean*>(&Node)) {
        for (std::size_t i = 0; i < Node.ChildCount(); ++i) FindSeekFirstParts(Node.Child(i), Computed, Valued);
        return;
    }
    if (Node.Operator != doEQ || Node.ChildCount() != 2 || !dynamic_cast<const TCVXExprNodeComparison*>(&Node)) return;
    for (std::size_t side = 0; side < 2; ++side) {
        const auto* field = dynamic_cast<const TCVXExprNodeField*>(&Node.Child(side));
        if (!field || field->TableName().empty()) continue;
        const TCVXExprNode& other = Node.Child(1 - side);
        if (dynamic_cast<const TCVXExprNodeArithmetic*>(&other))
            Computed.push_back(rtl::UpperCaseW(field->TableName()));
        if (other.IsConst()) Valued.push_back(rtl::UpperCaseW(field->TableName()));
    }
}

void FindSeekFirstParts(TCVXTableReference& Ref, std::vector<rtl::String>& Computed, std::vector<rtl::String>& Valued) {
    if (Ref.TableType != attJoinedTable) return;
    FindSeekFirstParts(*Ref.LeftTable, Computed, Valued);
    FindSeekFirstParts(*Ref.RightTable, Computed, Valued);
    if (Ref.SearchCondition && Ref.SearchCondition->Root())
        FindSeekFirstParts(*Ref.SearchCondition->Root(), Computed, Valued);
}

// The qualifiers (upper case) that fields under Node name.
// What the AND parts of a two-table join's WHERE and ON say of its two
// tables, named by the qualifiers First and Second (compared in place: asked
// at every build of such a join).
struct TTwoTableParts {
    rtl::String First, Second;
    bool SecondBounded = false;  // a column of Second compared with constants (a part an index may count)
    bool FirstFiltered = false;  // a part other than a link reads First
    bool FirstValued = false;    // a column of First set equal to a constant or an IN list
    std::vector<const TCVXExprNodeField*> SecondValued;  // columns of Second set equal to a constant
    std::vector<std::pair<const TCVXExprNodeField*, const TCVXExprNodeField*>> Links;  // column = column

    bool Names(const TCVXExprNodeField& Field, const rtl::String& Qualifier) const {
        return !Field.FGetFromParent && rtl::SameUpperCaseW(Field.TableName(), Qualifier);
    }
    bool ReadsFirst(const TCVXExprNode& Node) const {
        if (const auto* field = dynamic_cast<const TCVXExprNodeField*>(&Node)) return Names(*field, First);
        for (std::size_t i = 0; i < Node.ChildCount(); ++i)
            if (ReadsFirst(Node.Child(i))) return true;
        return false;
    }
    void Add(const TCVXExprNode& Node) {
        if (Node.Operator == doAND && dynamic_cast<const TCVXExprNodeBoolean*>(&Node)) {
            for (std::size_t i = 0; i < Node.ChildCount(); ++i) Add(Node.Child(i));
            return;
        }
        const auto* left = Node.ChildCount() == 2 ? dynamic_cast<const TCVXExprNodeField*>(&Node.Child(0)) : nullptr;
        const auto* right = Node.ChildCount() == 2 ? dynamic_cast<const TCVXExprNodeField*>(&Node.Child(1)) : nullptr;
        if (Node.Operator == doEQ && left && right && dynamic_cast<const TCVXExprNodeComparison*>(&Node)) {
            Links.emplace_back(left, right);
            return;
        }
        const bool bounding = (IsPlainComparison(Node) && Node.Operator != doNE) ||
                              ((Node.Operator == doBETWEEN || Node.Operator == doIN) && Node.ChildCount() >= 2 &&
                               dynamic_cast<const TCVXExprNodeBoolean*>(&Node));
        if (bounding) {
            std::size_t fields = 0, constants = 0;
            const TCVXExprNodeField* column = nullptr;
            for (std::size_t i = 0; i < Node.ChildCount(); ++i) {
                const TCVXExprNode& child = Node.Child(i);
                if (child.IsConst()) ++constants;
                else if (const auto* field = dynamic_cast<const TCVXExprNodeField*>(&child); field && ++fields == 1)
                    column = field;
            }
            // (IN and BETWEEN name their column first.)
            const bool columnFirst = Node.Operator == doBETWEEN || Node.Operator == doIN;
            if (column && fields == 1 && constants + 1 == Node.ChildCount() && (!columnFirst || &Node.Child(0) == column)) {
                const bool valued = Node.Operator == doEQ || Node.Operator == doIN;
                if (Names(*column, Second)) {
                    SecondBounded = true;
                    if (Node.Operator == doEQ) SecondValued.push_back(column);
                } else if (Names(*column, First)) {
                    FirstFiltered = true;
                    FirstValued = FirstValued || valued;
                }
                return;
            }
        }
        // (A subquery's text naming First and not Second: a hint of a part
        // over First's row, see SubqueryPartOfTable.)
        FirstFiltered = FirstFiltered || ReadsFirst(Node) || SubqueryPartOfTable(Node, First, {Second});
    }
    void Add(const TCVXTableReference& Ref) {
        if (Ref.TableType != attJoinedTable) return;
        Add(*Ref.LeftTable);
        Add(*Ref.RightTable);
        if (Ref.SearchCondition && Ref.SearchCondition->Root()) Add(*Ref.SearchCondition->Root());
    }
    // Whether a column of First is linked to a column of Second set equal to
    // a value (the value then filters First too: see
    // AddFiltersImpliedByKeyEqualities).
    bool FirstLinkedToValue() const {
        for (const auto& [a, b] : Links)
            for (const TCVXExprNodeField* valued : SecondValued) {
                const auto same = [&](const TCVXExprNodeField* Field) {
                    return Names(*Field, Second) && rtl::SameUpperCaseW(Field->FieldName(), valued->FieldName());
                };
                if ((Names(*a, First) && same(b)) || (Names(*b, First) && same(a))) return true;
            }
        return false;
    }
};

// The equalities of two tables' plain columns among the AND parts of Node,
// each column as "QUALIFIER.COLUMN" (upper case).
void FindColumnEqualities(const TCVXExprNode& Node, std::vector<std::pair<rtl::String, rtl::String>>& Pairs) {
    if (Node.Operator == doAND && dynamic_cast<const TCVXExprNodeBoolean*>(&Node)) {
        for (std::size_t i = 0; i < Node.ChildCount(); ++i) FindColumnEqualities(Node.Child(i), Pairs);
        return;
    }
    if (Node.Operator != doEQ || Node.ChildCount() != 2 || !dynamic_cast<const TCVXExprNodeComparison*>(&Node)) return;
    const auto* left = dynamic_cast<const TCVXExprNodeField*>(&Node.Child(0));
    const auto* right = dynamic_cast<const TCVXExprNodeField*>(&Node.Child(1));
    if (!left || !right || left->FGetFromParent || right->FGetFromParent || left->TableName().empty() ||
        right->TableName().empty() || rtl::UpperCaseW(left->TableName()) == rtl::UpperCaseW(right->TableName()))
        return;
    const auto name = [](const TCVXExprNodeField& Field) {
        return rtl::UpperCaseW(Field.TableName()) + u"." + rtl::UpperCaseW(Field.FieldName());
    };
    Pairs.emplace_back(name(*left), name(*right));
}


// Whether the equalities of Node's AND parts between columns of two tables
// link every table of Qualifiers (upper case) to the others: a join of the
// tables from any of them then seeks each next table by a column of one
// joined before (equal to the first one's, or a partner's own).
bool LinksJoinEveryTable(const TCVXExprNode& Node, const std::vector<rtl::String>& Qualifiers) {
    std::vector<std::pair<rtl::String, rtl::String>> pairs;
    FindColumnEqualities(Node, pairs);
    if (pairs.empty() || Qualifiers.empty()) return false;
    const auto tableOf = [](const rtl::String& Column) { return Column.substr(0, Column.rfind(u'.')); };
    std::vector<rtl::String> members = {Qualifiers.front()};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [a, b] : pairs) {
            const rtl::String ta = tableOf(a), tb = tableOf(b);
            const bool hasA = std::find(members.begin(), members.end(), ta) != members.end();
            const bool hasB = std::find(members.begin(), members.end(), tb) != members.end();
            if (hasA == hasB) continue;
            members.push_back(hasA ? tb : ta);
            grew = true;
        }
    }
    return std::all_of(Qualifiers.begin(), Qualifiers.end(), [&](const rtl::String& Qualifier) {
        return std::find(members.begin(), members.end(), Qualifier) != members.end();
    });
}

}  // namespace

bool TCVXSQLSelect::SecondBoundedFirstFiltered(const std::vector<TCVXTableReference*>& Tables) const {
    if (Tables.size() != 2) return false;
    TTwoTableParts parts;
    parts.First = QualifierOf(*Tables[0]);
    parts.Second = QualifierOf(*Tables[1]);
    if (parts.First.empty() || parts.Second.empty() || rtl::SameUpperCaseW(parts.First, parts.Second)) return false;
    if (SearchCondition && SearchCondition->Root()) parts.Add(*SearchCondition->Root());
    for (const auto& ref : FromTables) parts.Add(*ref);
    // A first table with a column set to a value keeps few rows as it is; so
    // does one linked to such a column of the second (the value filters it too).
    return parts.SecondBounded && parts.FirstFiltered && !parts.FirstValued && !parts.FirstLinkedToValue();
}

bool TCVXSQLSelect::ChooseJoinOrder(std::vector<std::unique_ptr<TCVXAO>>& Inputs) {
    // Joins are built left to right, each result materialised and sorted for
    // the next: a large table listed first would be joined whole before a
    // small filtered one drops most of it. Only a list of inner and comma
    // joined base tables is reordered (an outer join's order is its meaning),
    // and not under a plain star, whose columns come in join order.
    if (AllFields) return false;
    for (const TCVXSelectListItem& item : SelectList)
        if (item.AllFields) return false;
    std::vector<TCVXTableReference*> tables;
    for (auto& ref : FromTables)
        if (!CollectInnerJoinedTables(*ref, tables)) return false;
    if (tables.size() < 2) return false;
    if (tables.size() == 2) {
        // Two tables keep their FROM order (and their join as written) but
        // where one is sought by a key computed from the other's rows and
        // may keep one row or none by a value: JoinOrder weighs that.
        // (A column named with its table's name or alias: the common case,
        // and cheap to find before anything is built.)
        std::vector<rtl::String> computed, valued;
        if (SearchCondition && SearchCondition->Root()) FindSeekFirstParts(*SearchCondition->Root(), computed, valued);
        for (auto& ref : FromTables) FindSeekFirstParts(*ref, computed, valued);
        const bool computedValued = std::any_of(computed.begin(), computed.end(), [&](const rtl::String& Name) {
            return std::find(valued.begin(), valued.end(), Name) != valued.end();
        });
        // Nor where WHERE bounds a column of the second table by constants and
        // filters the first: an index may count the second's rows as few.
        if (!computedValued && !SecondBoundedFirstFiltered(tables)) return false;
    }
    // An inner join's ON condition is a WHERE condition; in WHERE its parts
    // link and filter whichever tables they read, in any order.
    for (auto& ref : FromTables) MoveOnConditionsToWhere(*ref);
    std::vector<std::unique_ptr<TCVXAO>> built;
    std::vector<TCVXAO*> plain;
    bool allApplied = true;
    for (TCVXTableReference* table : tables) {
        built.push_back(BuildReference(*table, allApplied));
        plain.push_back(built.back().get());
    }
    // (Before the order is chosen: a table the implied filter keeps few rows of starts.)
    AddFiltersImpliedByOr(plain);
    AddFiltersImpliedByKeyEqualities(plain, {});
    if (!SearchCondition || SearchCondition->IsEmpty()) {
        for (auto& input : built) Inputs.push_back(std::move(input));
        return true;
    }
    SearchCondition->MoveAndNodesToRoot();
    // A TOP over an order led by one table's columns may join only that
    // table's first rows where it drives and each join seeks by a column
    // equal to one of its own (see TCVXAOJoin::TakeLeadingRowsFirst).
    std::size_t leader = SIZE_MAX;
    if (TopRowCount > 0 && !Distinct && !HasGroupBy && !OrderBy.empty() && !OrderBy.front().TableName.empty()) {
        const rtl::String name = rtl::UpperCaseW(rtl::AnsiToUnicode(OrderBy.front().TableName));
        std::vector<rtl::String> qualifiers;
        for (std::size_t i = 0; i < tables.size(); ++i) {
            qualifiers.push_back(rtl::UpperCaseW(QualifierOf(*tables[i])));
            if (qualifiers.back() == name) leader = leader == SIZE_MAX ? i : tables.size();
        }
        if (leader < tables.size() && !LinksJoinEveryTable(*SearchCondition->Root(), qualifiers)) leader = SIZE_MAX;
    }
    for (std::size_t i : SearchCondition->JoinOrder(plain, leader)) Inputs.push_back(std::move(built[i]));
    return true;
}

namespace {

// Whether every shown column of Items is a plain column that OrderBy names
// with the same qualifier: rows tied on the order then show the same values.
bool ShowsOnlySortColumns(const std::vector<TCVXSelectListItem>& Items,
                          const std::vector<TCVXSortSpecification>& OrderBy) {
    return !Items.empty() && std::all_of(Items.begin(), Items.end(), [&](const TCVXSelectListItem& item) {
        return !item.AllFields && !item.IsExpression && !item.FieldName.empty() &&
               std::any_of(OrderBy.begin(), OrderBy.end(), [&](const TCVXSortSpecification& sort) {
                   return rtl::UpperCaseW(rtl::AnsiToUnicode(sort.ColumnName)) == rtl::UpperCaseW(item.FieldName) &&
                          rtl::UpperCaseW(rtl::AnsiToUnicode(sort.TableName)) == rtl::UpperCaseW(item.TableName);
               });
    });
}

// The stored table of this database under Ref listed as Qualifier (upper
// case), once; nullptr for none, several, or a derived table.
const TCVXTableReference* StoredTableListedAs(const TCVXTableReference& Ref, const rtl::String& Qualifier) {
    if (Ref.TableType == attJoinedTable) {
        const TCVXTableReference* left = StoredTableListedAs(*Ref.LeftTable, Qualifier);
        const TCVXTableReference* right = StoredTableListedAs(*Ref.RightTable, Qualifier);
        return left && right ? nullptr : left ? left : right;
    }
    return Ref.TableType == attTable && Ref.Ref.DatabaseFileName.empty() &&
                   rtl::UpperCaseW(QualifierOf(Ref)) == Qualifier
               ? &Ref
               : nullptr;
}

// Whether Field names one stored column of Table (a built table) whose type
// is no text.
bool StoredColumnHoldsNoText(TCVXAO& Table, const TCVXExprNodeField& Field) {
    TCVXTable* dataset = Table.ResultDataset();
    auto* cursor = dynamic_cast<TCVXLocalCursor*>(dataset && dataset->Active() ? dataset->Handle() : nullptr);
    TCVXIntegerArray own;
    if (!cursor || Table.FieldExists(Field.FieldName(), Field.TableName(), false, &own, false, false) != 1 ||
        own.ItemCount() != 1)
        return false;
    const TCVXFieldLink& link = Table.FieldLink(own[0]);
    if (link.Dataset != dataset || link.IsExpression || link.FieldNo < 0 || link.FieldNo >= cursor->FieldDefs.Count())
        return false;
    const TCVXBaseFieldType type = cursor->FieldDefs.GetDef(link.FieldNo).BaseFieldType;
    return type != bftUnknown && !IsStringFieldType(type);
}

// The upper-case qualifiers of the tables and derived tables under Ref.
void CollectQualifiers(const TCVXTableReference& Ref, std::vector<rtl::String>& Qualifiers) {
    if (Ref.TableType == attJoinedTable) {
        CollectQualifiers(*Ref.LeftTable, Qualifiers);
        CollectQualifiers(*Ref.RightTable, Qualifiers);
        return;
    }
    const rtl::String q = QualifierOf(Ref);
    if (!q.empty()) Qualifiers.push_back(rtl::UpperCaseW(q));
}

// Whether Ref is, or joins, an entry listed under Name (its QualifierOf;
// asked at each build for every aliased table, so compared without copies).
bool HasEntryNamed(const TCVXTableReference& Ref, const rtl::String& Name) {
    if (Ref.TableType == attJoinedTable)
        return HasEntryNamed(*Ref.LeftTable, Name) || HasEntryNamed(*Ref.RightTable, Name);
    const rtl::String& listed = Ref.Ref.Alias.empty() && Ref.TableType == attTable ? Ref.Ref.TableName : Ref.Ref.Alias;
    return !listed.empty() && rtl::SameUpperCaseW(listed, Name);
}

}  // namespace

bool TCVXSQLSelect::ListsEntryNamed(const rtl::String& Name) const {
    return std::any_of(FromTables.begin(), FromTables.end(),
                       [&](const auto& Ref) { return HasEntryNamed(*Ref, Name); });
}

void TCVXSQLSelect::InnerJoinsNullsRejected(TCVXTableReference& Ref, const TCVXExpression& Rejecting,
                                            const std::vector<rtl::String>& All) {
    if (Ref.TableType != attJoinedTable) return;
    InnerJoinsNullsRejected(*Ref.LeftTable, Rejecting, All);
    InnerJoinsNullsRejected(*Ref.RightTable, Rejecting, All);
    // NATURAL and USING joins merge their columns by side: left as they are.
    if ((Ref.JoinType != ajtLeftOuter && Ref.JoinType != ajtRightOuter) || Ref.NaturalJoin ||
        !Ref.UsingFields.empty())
        return;
    std::vector<rtl::String> extended;
    TCVXTableReference& side = Ref.JoinType == ajtLeftOuter ? *Ref.RightTable : *Ref.LeftTable;
    CollectQualifiers(side, extended);
    // A sum over a column of the NULL side counts where that column holds
    // no text: its table is opened to tell (once, and only when asked).
    std::vector<std::pair<rtl::String, std::unique_ptr<TCVXAO>>> opened;
    const auto numberColumn = [&](const TCVXExprNodeField& Field) {
        const rtl::String qualifier = rtl::UpperCaseW(Field.TableName());
        const TCVXTableReference* table = StoredTableListedAs(side, qualifier);
        if (!table) return false;
        auto at = std::find_if(opened.begin(), opened.end(), [&](const auto& o) { return o.first == qualifier; });
        if (at == opened.end()) {
            bool applied = true;
            std::unique_ptr<TCVXAO> built;
            try {
                built = BuildReference(const_cast<TCVXTableReference&>(*table), applied);
            } catch (const ECVXException&) {
                // (The build proper reports it.)
                return false;
            }
            opened.emplace_back(qualifier, std::move(built));
            at = std::prev(opened.end());
        }
        return StoredColumnHoldsNoText(*at->second, Field);
    };
    if (Rejecting.RejectsNullsOf(extended, All, numberColumn)) Ref.JoinType = ajtInner;
}

namespace {

// Whether Ref holds an outer join under an inner join with an ON condition.
bool OuterJoinUnderInnerOn(const TCVXTableReference& Ref, bool UnderOn) {
    if (Ref.TableType != attJoinedTable) return false;
    const bool outer = Ref.JoinType == ajtLeftOuter || Ref.JoinType == ajtRightOuter;
    if (outer && UnderOn) return true;
    const bool on = UnderOn || (Ref.JoinType == ajtInner && Ref.SearchCondition && !Ref.SearchCondition->IsEmpty());
    return OuterJoinUnderInnerOn(*Ref.LeftTable, on) || OuterJoinUnderInnerOn(*Ref.RightTable, on);
}

}  // namespace

void TCVXSQLSelect::InnerJoinsOnNullsRejected(TCVXTableReference& Ref, const std::vector<rtl::String>& All) {
    if (Ref.TableType != attJoinedTable) return;
    // An inner join drops the rows of its inputs its ON finds False or NULL,
    // as WHERE drops the joined rows: an outer join below it whose NULL rows
    // all fail the ON gives the rows of an inner one. (An outer join's ON
    // drops no row of its kept input.) Above first: a join made inner here
    // lends its own ON to the joins below it.
    if (Ref.JoinType == ajtInner && !Ref.NaturalJoin && Ref.UsingFields.empty() && Ref.SearchCondition &&
        !Ref.SearchCondition->IsEmpty()) {
        InnerJoinsNullsRejected(*Ref.LeftTable, *Ref.SearchCondition, All);
        InnerJoinsNullsRejected(*Ref.RightTable, *Ref.SearchCondition, All);
    }
    InnerJoinsOnNullsRejected(*Ref.LeftTable, All);
    InnerJoinsOnNullsRejected(*Ref.RightTable, All);
}

namespace {

// The SELECT block of a named derived table whose rows a WHERE part over its
// shown columns may drop before they are made: a single SELECT without
// DISTINCT, TOP, grouping, aggregates or INTO (each makes its rows depend on
// rows such a part would drop first), whose select list names its columns
// (no star). nullptr for any other table.
TCVXSQLSelect* FilterableDerivedBlock(const TCVXTableReference& Ref) {
    if (Ref.TableType != attSubQuery || !Ref.SubQuery || Ref.Ref.Alias.empty()) return nullptr;
    TCVXQueryExprNode* root = Ref.SubQuery->FRootNode.get();
    if (!root || root->NodeType != qetSelect || !root->SelectCommand) return nullptr;
    TCVXSQLSelect& block = *root->SelectCommand;
    if (block.Distinct || block.TopRowCount >= 0 || block.HasGroupBy || block.HavingCondition || block.HasInto ||
        block.AllFields)
        return nullptr;
    for (const TCVXSelectListItem& item : block.SelectList)
        if (item.AllFields || (item.ValueExpr && item.ValueExpr->IsAggregated())) return nullptr;
    return &block;
}

// The select-list item of Block that Name names from outside, when that is
// one item alone and a plain column; nullptr otherwise. From outside a
// derived table's column answers to its alias and to its column's name.
const TCVXSelectListItem* ShownPlainColumn(const TCVXSQLSelect& Block, const rtl::String& Name) {
    const rtl::String name = UpperText(Name);
    const TCVXSelectListItem* found = nullptr;
    for (const TCVXSelectListItem& item : Block.SelectList) {
        if (UpperText(item.Pseudonym) != name && UpperText(item.FieldName) != name) continue;
        if (found) return nullptr;
        found = &item;
    }
    return found && !found->IsExpression && !found->FieldName.empty() ? found : nullptr;
}

}  // namespace

namespace {

// Moves the parts of Condition that read the shown plain columns of the
// derived table Ref alone into its own WHERE (see PushWhereIntoDerivedTables).
// All: the qualifiers of every FROM table; Sole: the table is the whole FROM,
// so that an unqualified name is its own.
void MoveIntoDerivedTable(TCVXExpression& Condition, TCVXTableReference& Ref, const std::vector<rtl::String>& All,
                          bool Sole) {
    TCVXSQLSelect* block = FilterableDerivedBlock(Ref);
    if (!block || Condition.IsEmpty()) return;
    const rtl::String alias = UpperText(Ref.Ref.Alias);
    if (std::count(All.begin(), All.end(), alias) != 1) return;
    std::vector<TCVXExprNodePtr> parts = Condition.TakeMovableParts([&](rtl::String& Table, rtl::String& Name) {
        if (Table.empty() ? !Sole : UpperText(Table) != alias) return false;
        const TCVXSelectListItem* item = ShownPlainColumn(*block, Name);
        if (!item) return false;
        Table = item->TableName;
        Name = item->FieldName;
        return true;
    });
    if (parts.empty()) return;
    if (!block->SearchCondition) {
        block->SearchCondition = std::make_unique<TCVXExpression>();
        block->SearchCondition->FCaseInsensitive = Condition.FCaseInsensitive;
        block->SearchCondition->FPartialKey = Condition.FPartialKey;
        block->SearchCondition->F3ValueLogic = Condition.F3ValueLogic;
    }
    for (TCVXExprNodePtr& part : parts) block->SearchCondition->AddNode(std::move(part));
}

}  // namespace

void TCVXSQLSelect::PushWhereIntoDerivedTables(TCVXTableReference& Ref, const std::vector<rtl::String>& All) {
    if (!SearchCondition || SearchCondition->IsEmpty()) return;
    if (Ref.TableType == attJoinedTable) {
        // NATURAL and USING joins merge their columns: left as they are.
        if (Ref.NaturalJoin || !Ref.UsingFields.empty()) return;
        if (Ref.JoinType != ajtRightOuter && Ref.JoinType != ajtFullOuter) PushWhereIntoDerivedTables(*Ref.LeftTable, All);
        if (Ref.JoinType != ajtLeftOuter && Ref.JoinType != ajtFullOuter) PushWhereIntoDerivedTables(*Ref.RightTable, All);
        return;
    }
    // An unqualified name is the derived table's only when it is the whole FROM.
    MoveIntoDerivedTable(*SearchCondition, Ref, All, FromTables.size() == 1 && FromTables.front().get() == &Ref);
}

void TCVXSQLSelect::PushOnIntoDerivedTables(TCVXTableReference& Ref) {
    if (Ref.TableType != attJoinedTable || !Ref.SearchCondition || Ref.SearchCondition->IsEmpty() ||
        Ref.NaturalJoin || !Ref.UsingFields.empty())
        return;
    const auto derived = [](const TCVXTableReference& Side) { return Side.TableType == attSubQuery; };
    if (!derived(*Ref.LeftTable) && !derived(*Ref.RightTable)) return;
    std::vector<rtl::String> all;
    for (const auto& ref : FromTables) CollectQualifiers(*ref, all);
    // The ON parts of an inner join filter both inputs; those of an outer
    // join filter only the input that gives NULL rows (its other input's
    // rows are kept whether they match or not).
    if (Ref.JoinType != ajtLeftOuter && Ref.JoinType != ajtFullOuter)
        MoveIntoDerivedTable(*Ref.SearchCondition, *Ref.LeftTable, all, false);
    if (Ref.JoinType != ajtRightOuter && Ref.JoinType != ajtFullOuter)
        MoveIntoDerivedTable(*Ref.SearchCondition, *Ref.RightTable, all, false);
}

void TCVXSQLSelect::PlaceWhereInFromTables() {
    // Only an outer join can become an inner one, and only a derived table
    // takes WHERE parts into its own: a FROM of stored tables alone skips this.
    const bool joinedOrDerived = std::any_of(FromTables.begin(), FromTables.end(), [](const auto& Ref) {
        return Ref->TableType == attJoinedTable || Ref->TableType == attSubQuery;
    });
    const bool where = SearchCondition && !SearchCondition->IsEmpty();
    const auto onRejects = [&] {
        return std::any_of(FromTables.begin(), FromTables.end(),
                           [](const auto& Ref) { return OuterJoinUnderInnerOn(*Ref, false); });
    };
    if (!joinedOrDerived || (!where && !onRejects())) return;
    std::vector<rtl::String> qualifiers;
    for (const auto& ref : FromTables) CollectQualifiers(*ref, qualifiers);
    if (where)
        for (auto& ref : FromTables) InnerJoinsNullsRejected(*ref, *SearchCondition, qualifiers);
    // (Asked again: a join WHERE made inner lends its ON to the joins below it.)
    if (onRejects())
        for (auto& ref : FromTables) InnerJoinsOnNullsRejected(*ref, qualifiers);
    if (where)
        for (auto& ref : FromTables) PushWhereIntoDerivedTables(*ref, qualifiers);
}

void TCVXSQLSelect::SettleDerivedTables() {
    do PlaceWhereInFromTables();
    while (MergeSoleDerivedTable());
}

bool TCVXSQLSelect::MergeSoleDerivedTable() {
    if (!MayMergeDerivedTable || FromTables.size() != 1 || Distinct || TopRowCount >= 0 || FirstRowNo >= 0 ||
        AllFields || HasGroupBy || HavingCondition || HasInto || !OrderBy.empty() ||
        (SearchCondition && !SearchCondition->IsEmpty()))
        return false;
    TCVXTableReference& ref = *FromTables.front();
    TCVXSQLSelect* inner = FilterableDerivedBlock(ref);
    if (!inner || !ref.SubQuery->OrderBy.empty() || !inner->OrderBy.empty() || inner->FirstRowNo >= 0) return false;
    const rtl::String alias = UpperText(ref.Ref.Alias);
    // The inner item each shown column reads, by the name the derived table shows it under.
    std::vector<std::size_t> sources;
    for (const TCVXSelectListItem& item : SelectList) {
        // A column the block renames keeps its own place: the new name may
        // be that of a column the derived table's SELECT reads.
        if (item.AllFields || item.IsExpression || item.FieldName.empty() || !item.Pseudonym.empty() ||
            !(item.TableName.empty() || UpperText(item.TableName) == alias))
            return false;
        const rtl::String name = UpperText(item.FieldName);
        std::size_t found = inner->SelectList.size();
        for (std::size_t j = 0; j < inner->SelectList.size(); ++j) {
            const TCVXSelectListItem& column = inner->SelectList[j];
            if (UpperText(column.Pseudonym.empty() ? column.FieldName : column.Pseudonym) != name) continue;
            if (found != inner->SelectList.size()) return false;
            found = j;
        }
        if (found == inner->SelectList.size()) return false;
        // The block shows the name as it writes it.
        const TCVXSelectListItem& column = inner->SelectList[found];
        if ((column.Pseudonym.empty() ? column.FieldName : column.Pseudonym) != item.FieldName ||
            column.IsDuplicatedField || (column.IsExpression && (column.Pseudonym.empty() || !column.ValueExpr)) ||
            std::find(sources.begin(), sources.end(), found) != sources.end())
            return false;
        sources.push_back(found);
    }
    std::vector<TCVXSelectListItem> merged;
    for (std::size_t i = 0; i < SelectList.size(); ++i) {
        TCVXSelectListItem& column = inner->SelectList[sources[i]];
        merged.push_back(column);
        column.ValueExpr = nullptr;
    }
    FreeExpressions();
    SelectList = std::move(merged);
    SearchCondition = std::move(inner->SearchCondition);
    std::vector<std::unique_ptr<TCVXTableReference>> tables = std::move(inner->FromTables);
    FromTables = std::move(tables);
    return true;
}

namespace {

// Whether every column Node reads is qualified by one of Names (upper case),
// with no subquery (whose columns may name any table of the block).
bool ReadsOnlyQualified(const TCVXExprNode& Node, const std::vector<rtl::String>& Names) {
    if (dynamic_cast<const TCVXExprNodeSubquery*>(&Node)) return false;
    if (const auto* field = dynamic_cast<const TCVXExprNodeField*>(&Node)) {
        if (field->FGetFromParent || field->TableName().empty()) return false;
        return std::find(Names.begin(), Names.end(), rtl::UpperCaseW(field->TableName())) != Names.end();
    }
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (!ReadsOnlyQualified(Node.Child(i), Names)) return false;
    return true;
}

// Reads the AND parts of Node: Valued set where one is "column of First =
// value" or "column of First IN (values)"; Linked where one is an equality
// of a plain column of First and one of Second.
void FindNestingParts(const TCVXExprNode& Node, const rtl::String& First, const rtl::String& Second, bool& Valued,
                      bool& Linked) {
    if (Node.Operator == doAND && dynamic_cast<const TCVXExprNodeBoolean*>(&Node)) {
        for (std::size_t i = 0; i < Node.ChildCount(); ++i)
            FindNestingParts(Node.Child(i), First, Second, Valued, Linked);
        return;
    }
    const auto qualifier = [](const TCVXExprNode& Side) {
        const auto* field = dynamic_cast<const TCVXExprNodeField*>(&Side);
        return field && !field->FGetFromParent ? rtl::UpperCaseW(field->TableName()) : rtl::String();
    };
    if (Node.Operator == doIN && Node.ChildCount() >= 2 && qualifier(Node.Child(0)) == First) {
        bool values = true;
        for (std::size_t i = 1; i < Node.ChildCount(); ++i) values = values && Node.Child(i).IsConst();
        Valued = Valued || values;
        return;
    }
    if (Node.Operator != doEQ || Node.ChildCount() != 2 || !dynamic_cast<const TCVXExprNodeComparison*>(&Node)) return;
    const rtl::String left = qualifier(Node.Child(0)), right = qualifier(Node.Child(1));
    Valued = Valued || (left == First && Node.Child(1).IsConst()) || (right == First && Node.Child(0).IsConst());
    Linked = Linked || (left == First && right == Second) || (left == Second && right == First);
}

}  // namespace

namespace {

// The upper-case qualifiers of the stored tables under Ref whose rows a
// WHERE part may drop before the joins: not those on the side of an outer
// join that gives NULL rows (a row dropped there comes back with NULLs).
void CollectFilterableTables(const TCVXTableReference& Ref, std::vector<rtl::String>& Qualifiers) {
    if (Ref.TableType == attTable) {
        const rtl::String q = QualifierOf(Ref);
        if (!q.empty()) Qualifiers.push_back(rtl::UpperCaseW(q));
        return;
    }
    if (Ref.TableType != attJoinedTable) return;
    if (Ref.JoinType != ajtRightOuter && Ref.JoinType != ajtFullOuter)
        CollectFilterableTables(*Ref.LeftTable, Qualifiers);
    if (Ref.JoinType != ajtLeftOuter && Ref.JoinType != ajtFullOuter)
        CollectFilterableTables(*Ref.RightTable, Qualifiers);
}

void CollectTerms(TCVXExprNode& Node, TCVXDataOperator Op, std::vector<TCVXExprNode*>& Terms) {
    if (Node.Operator == Op && dynamic_cast<TCVXExprNodeBoolean*>(&Node)) {
        for (std::size_t i = 0; i < Node.ChildCount(); ++i) CollectTerms(Node.Child(i), Op, Terms);
        return;
    }
    Terms.push_back(&Node);
}

// What a constant side of a test is, as far as whether comparing a column
// with it can raise: a number (a constant, a parameter, or a sum,
// difference or product of them; no division, which a zero makes raise), a
// text, a NULL, or anything else (a truth value, a date, bytes, mixed
// arithmetic). A parameter has the type of the value the build was given;
// a kept tree runs again only with values of the same types.
enum class TConstantKind { Other, Number, Text, Null };

TConstantKind ConstantKind(const TCVXExprNode& Node) {
    if (Node.IsConst()) {
        if (Node.Value.IsNull()) return TConstantKind::Null;
        if (Node.Value.IsNumericDataType()) return TConstantKind::Number;
        if (Node.Value.IsStringDataType()) return TConstantKind::Text;
        return TConstantKind::Other;
    }
    if (!dynamic_cast<const TCVXExprNodeArithmetic*>(&Node) || Node.ChildCount() != 2 ||
        (Node.Operator != doADD && Node.Operator != doSUB && Node.Operator != doMUL))
        return TConstantKind::Other;
    return ConstantKind(Node.Child(0)) == TConstantKind::Number && ConstantKind(Node.Child(1)) == TConstantKind::Number
               ? TConstantKind::Number
               : TConstantKind::Other;
}

// The type of a column of the built inputs, found in one of them once;
// aftUnknown otherwise.
using TColumnTypeOf = std::function<TCVXAdvancedFieldType(const TCVXExprNodeField&)>;

// TColumnTypeOf over Inputs (held by reference).
TColumnTypeOf ColumnTypeIn(const std::vector<TCVXAO*>& Inputs) {
    return [&Inputs](const TCVXExprNodeField& Field) {
        TCVXAdvancedFieldType type = aftUnknown;
        std::int32_t found = 0;
        for (TCVXAO* input : Inputs) {
            TCVXIntegerArray numbers;
            input->FieldExists(Field.FieldName(), Field.TableName(), false, &numbers, false, false);
            found += numbers.ItemCount();
            if (numbers.ItemCount() == 1) type = input->GetFieldType(numbers[0]);
        }
        return found == 1 ? type : aftUnknown;
    };
}

// Whether Node tests columns of the table Qualifier (upper case) alone
// against constants, in a way that raises on no row: IS [NOT] NULL of any
// column; comparisons, IN lists and BETWEEN of a number column (not
// CURRENCY, which a truth value makes raise) with numbers or NULL, or of a
// text column (not MEMO, which a number makes raise) with texts or NULL;
// LIKE without ESCAPE of a text or MEMO column with a text pattern; and ANDs
// and ORs of them. A DATE, TIME or TIMESTAMP column raises on a text that is
// no date, LIKE on a pattern that is no text, a BLOB on every constant.
bool TestsTableAgainstConstants(const TCVXExprNode& Node, const rtl::String& Qualifier, const TColumnTypeOf& TypeOf) {
    const auto column = [&](const TCVXExprNode& Side) {
        const auto* field = dynamic_cast<const TCVXExprNodeField*>(&Side);
        return field && !field->FGetFromParent && rtl::UpperCaseW(field->TableName()) == Qualifier;
    };
    const auto baseType = [&](const TCVXExprNode& Side) {
        return AdvancedToBaseFieldType(TypeOf(static_cast<const TCVXExprNodeField&>(Side)));
    };
    // Whether the column Side compares with the constants From..End without raising.
    const auto comparable = [&](const TCVXExprNode& Side, std::size_t From, std::size_t End) {
        const TCVXBaseFieldType type = baseType(Side);
        const bool number = IsNumericFieldType(type) && type != bftCurrency;
        const bool text = IsStringFieldType(type);
        if (!number && !text) return false;
        for (std::size_t i = From; i < End; ++i) {
            const TConstantKind kind = ConstantKind(Node.Child(i));
            if (kind != TConstantKind::Null && kind != (number ? TConstantKind::Number : TConstantKind::Text))
                return false;
        }
        return true;
    };
    if (const auto* comparison = dynamic_cast<const TCVXExprNodeComparison*>(&Node)) {
        if (comparison->FQuantifier != qUNDEFINED || Node.ChildCount() != 2) return false;
        if (column(Node.Child(0))) return comparable(Node.Child(0), 1, 2);
        return column(Node.Child(1)) && comparable(Node.Child(1), 0, 1);
    }
    const auto* boolean = dynamic_cast<const TCVXExprNodeBoolean*>(&Node);
    if (!boolean) return false;
    switch (Node.Operator) {
        case doAND:
        case doOR:
            for (std::size_t i = 0; i < Node.ChildCount(); ++i)
                if (!TestsTableAgainstConstants(Node.Child(i), Qualifier, TypeOf)) return false;
            return Node.ChildCount() > 0;
        case doISNULL:
        case doISNOTNULL: return Node.ChildCount() == 1 && column(Node.Child(0));
        case doIN:
        case doNOTIN: return Node.ChildCount() >= 2 && column(Node.Child(0)) && comparable(Node.Child(0), 1, Node.ChildCount());
        case doBETWEEN:
        case doNOTBETWEEN: return Node.ChildCount() == 3 && column(Node.Child(0)) && comparable(Node.Child(0), 1, 3);
        case doLIKE:
        case doNOTLIKE: {
            if (Node.ChildCount() != 2 || !boolean->EscapeStr.empty() || !column(Node.Child(0))) return false;
            const TCVXBaseFieldType type = baseType(Node.Child(0));
            return (IsStringFieldType(type) || type == bftClob || type == bftWideClob) &&
                   ConstantKind(Node.Child(1)) == TConstantKind::Text;
        }
        default: return false;
    }
}

// The column a plain comparison reads on Side, or nullptr: a column of the
// query's own tables, qualified.
const TCVXExprNodeField* QualifiedColumn(const TCVXExprNode& Side) {
    const auto* field = dynamic_cast<const TCVXExprNodeField*>(&Side);
    return field && !field->FGetFromParent && !field->TableName().empty() ? field : nullptr;
}

bool IsPlainEquality(const TCVXExprNode& Node) {
    const auto* comparison = dynamic_cast<const TCVXExprNodeComparison*>(&Node);
    return comparison && Node.Operator == doEQ && Node.ChildCount() == 2 && comparison->FQuantifier == qUNDEFINED;
}

// Whether Part is "column = number" or "column = text" (either way round).
bool SetsAColumnToAValue(const TCVXExprNode* Part) {
    if (!IsPlainEquality(*Part)) return false;
    for (std::size_t side = 0; side < 2; ++side) {
        const TConstantKind kind = ConstantKind(Part->Child(1 - side));
        if (QualifiedColumn(Part->Child(side)) && (kind == TConstantKind::Number || kind == TConstantKind::Text))
            return true;
    }
    return false;
}

// An AND part of WHERE (or of an inner join's ON) that sets two tables'
// plain columns equal.
struct TColumnLink {
    const TCVXExprNodeField* Left;
    const TCVXExprNodeField* Right;
    bool CaseInsensitive;
};

bool IsColumnLink(const TCVXExprNode& Part) {
    if (!IsPlainEquality(Part)) return false;
    const TCVXExprNodeField* left = QualifiedColumn(Part.Child(0));
    const TCVXExprNodeField* right = QualifiedColumn(Part.Child(1));
    return left && right && !rtl::SameUpperCaseW(left->TableName(), right->TableName());
}

void FindColumnLinks(const TCVXExprNode& Part, std::vector<TColumnLink>& Links) {
    if (IsColumnLink(Part))
        Links.push_back({QualifiedColumn(Part.Child(0)), QualifiedColumn(Part.Child(1)), Part.FCaseInsensitive});
}

// Copies of the equalities of two tables' plain columns among the AND parts
// of the ON conditions of Ref's inner joins that hold on every row of the
// FROM: not those on the side of an outer join that gives NULL rows (an
// inner join's ON drops a row there that comes back with NULLs).
void CollectInnerOnEqualities(const TCVXTableReference& Ref, std::vector<TCVXExprNode*>& Out) {
    if (Ref.TableType != attJoinedTable || !Ref.LeftTable || !Ref.RightTable) return;
    switch (Ref.JoinType) {
        case ajtLeftOuter: CollectInnerOnEqualities(*Ref.LeftTable, Out); return;
        case ajtRightOuter: CollectInnerOnEqualities(*Ref.RightTable, Out); return;
        case ajtInner:
        case ajtCross: break;
        default: return;
    }
    CollectInnerOnEqualities(*Ref.LeftTable, Out);
    CollectInnerOnEqualities(*Ref.RightTable, Out);
    if (Ref.JoinType != ajtInner || Ref.NaturalJoin || !Ref.UsingFields.empty() || !Ref.SearchCondition ||
        !Ref.SearchCondition->Root())
        return;
    const std::size_t from = Out.size();
    CollectTerms(*Ref.SearchCondition->Root(), doAND, Out);
    Out.erase(std::remove_if(Out.begin() + static_cast<std::ptrdiff_t>(from), Out.end(),
                             [](const TCVXExprNode* Part) { return !IsColumnLink(*Part); }),
              Out.end());
}

bool SameColumn(const TCVXExprNodeField& A, const TCVXExprNodeField& B) {
    return rtl::SameUpperCaseW(A.FieldName(), B.FieldName()) && rtl::SameUpperCaseW(A.TableName(), B.TableName());
}

// Whether a column that one of Where's parts sets equal to a value stands in
// one of Links: only then is there a value to carry across a key (a cheap
// look by names, before any type is asked for).
bool AValueMeetsALink(const std::vector<TCVXExprNode*>& Where, const std::vector<TColumnLink>& Links) {
    for (const TCVXExprNode* part : Where) {
        if (!SetsAColumnToAValue(part)) continue;
        for (std::size_t side = 0; side < 2; ++side) {
            const TCVXExprNodeField* column = QualifiedColumn(part->Child(side));
            if (!column) continue;
            for (const TColumnLink& link : Links)
                if (SameColumn(*link.Left, *column) || SameColumn(*link.Right, *column)) return true;
        }
    }
    return false;
}


// Term (a test of another table's columns against constants) as a test of
// the column of Qualifier's table that a WHERE equality sets each of them
// equal to; nullptr where there is none. Every kept row holds the same
// value in both columns only where both are whole numbers (a text equal
// to another may differ in case or trailing blanks, a float 0 from -0),
// so only those are taken.
TCVXExprNodePtr TestThroughLink(const TCVXExprNode& Term, const rtl::String& Qualifier,
                                const std::vector<TColumnLink>& Links, const TColumnTypeOf& TypeOf) {
    const auto wholeNumber = [&](const TCVXExprNodeField& Field) {
        return IsIntegerKeyType(AdvancedToBaseFieldType(TypeOf(Field)));
    };
    bool renamed = false;
    std::function<bool(TCVXExprNode&)> rename = [&](TCVXExprNode& Node) {
        if (dynamic_cast<TCVXExprNodeSubquery*>(&Node)) return false;
        if (auto* field = dynamic_cast<TCVXExprNodeField*>(&Node)) {
            if (field->FGetFromParent) return false;
            for (const TColumnLink& link : Links)
                for (const auto& [from, to] : {std::pair{link.Left, link.Right}, std::pair{link.Right, link.Left}})
                    if (SameColumn(*field, *from) && rtl::UpperCaseW(to->TableName()) == Qualifier &&
                        wholeNumber(*from) && wholeNumber(*to)) {
                        field->Rename(to->TableName(), to->FieldName());
                        renamed = true;
                        return true;
                    }
            return true;
        }
        for (std::size_t i = 0; i < Node.ChildCount(); ++i)
            if (!rename(Node.Child(i))) return false;
        return true;
    };
    TCVXExprNodePtr copy = Term.Copy();
    if (!copy || !rename(*copy) || !renamed || !TestsTableAgainstConstants(*copy, Qualifier, TypeOf)) return nullptr;
    return copy;
}

}  // namespace

std::vector<TCVXExprNodePtr> TCVXSQLSelect::CopyOnLinks() const {
    if (!SearchCondition || !SearchCondition->Root()) return {};
    std::vector<TCVXExprNode*> parts;
    CollectTerms(*SearchCondition->Root(), doAND, parts);
    const bool either = std::any_of(parts.begin(), parts.end(), [](const TCVXExprNode* Part) { return Part->Operator == doOR; });
    if (!either && std::none_of(parts.begin(), parts.end(), SetsAColumnToAValue)) return {};
    std::vector<TCVXExprNode*> on;
    for (const auto& ref : FromTables) CollectInnerOnEqualities(*ref, on);
    if (!either) {
        std::vector<TColumnLink> links;
        for (TCVXExprNode* part : parts) FindColumnLinks(*part, links);
        for (TCVXExprNode* part : on) FindColumnLinks(*part, links);
        if (!AValueMeetsALink(parts, links)) return {};
    }
    std::vector<TCVXExprNodePtr> out;
    for (TCVXExprNode* part : on)
        if (TCVXExprNodePtr copy = part->Copy()) out.push_back(std::move(copy));
    return out;
}

void TCVXSQLSelect::AddFiltersImpliedByOr(const std::vector<TCVXAO*>& Inputs,
                                          const std::vector<TCVXExprNodePtr>& OnLinks) {
    if (!SearchCondition || SearchCondition->IsEmpty()) return;
    if (FromTables.empty() || (FromTables.size() == 1 && FromTables.front()->TableType != attJoinedTable)) return;
    SearchCondition->MoveAndNodesToRoot();
    std::vector<TCVXExprNode*> parts;
    CollectTerms(*SearchCondition->Root(), doAND, parts);
    if (std::none_of(parts.begin(), parts.end(), [](const TCVXExprNode* Part) { return Part->Operator == doOR; }))
        return;
    std::vector<rtl::String> all, filterable;
    for (const auto& ref : FromTables) {
        CollectQualifiers(*ref, all);
        CollectFilterableTables(*ref, filterable);
    }
    if (all.size() < 2) return;
    std::vector<TColumnLink> links;
    for (TCVXExprNode* part : parts) FindColumnLinks(*part, links);
    for (const TCVXExprNodePtr& link : OnLinks) FindColumnLinks(*link, links);
    const TColumnTypeOf typeOf = ColumnTypeIn(Inputs);
    std::vector<TCVXExprNodePtr> implied;
    for (TCVXExprNode* part : parts) {
        if (part->Operator != doOR || !dynamic_cast<TCVXExprNodeBoolean*>(part)) continue;
        std::vector<TCVXExprNode*> branches;
        CollectTerms(*part, doOR, branches);
        for (const rtl::String& table : filterable) {
            if (std::count(all.begin(), all.end(), table) != 1) continue;
            // Each branch's tests of the table alone, all of them where the
            // OR already reads the table alone (its own filter as it is).
            std::vector<std::vector<TCVXExprNode*>> tests(branches.size());
            std::vector<TCVXExprNodePtr> linked;
            bool every = true, other = false;
            for (std::size_t b = 0; b < branches.size() && every; ++b) {
                std::vector<TCVXExprNode*> terms;
                CollectTerms(*branches[b], doAND, terms);
                for (TCVXExprNode* term : terms)
                    if (TestsTableAgainstConstants(*term, table, typeOf))
                        tests[b].push_back(term);
                    else
                        other = true;
                // A branch without a test of the table may test a column
                // another table's column equals (only there: the tests the
                // branch has already serve as they did).
                if (tests[b].empty())
                    for (TCVXExprNode* term : terms)
                        if (TCVXExprNodePtr moved = TestThroughLink(*term, table, links, typeOf)) {
                            tests[b].push_back(moved.get());
                            linked.push_back(std::move(moved));
                        }
                every = !tests[b].empty();
            }
            if (!every || !other) continue;
            auto either = std::make_unique<TCVXExprNodeBoolean>(doOR, part->FCaseInsensitive);
            bool copied = true;
            for (const std::vector<TCVXExprNode*>& branch : tests) {
                TCVXExprNodePtr joined;
                for (TCVXExprNode* term : branch) {
                    TCVXExprNodePtr copy = term->Copy();
                    if (!copy) copied = false;
                    if (!copied) break;
                    if (!joined) {
                        joined = std::move(copy);
                        continue;
                    }
                    if (joined->Operator != doAND || !dynamic_cast<TCVXExprNodeBoolean*>(joined.get())) {
                        auto both = std::make_unique<TCVXExprNodeBoolean>(doAND, joined->FCaseInsensitive);
                        both->AddChild(std::move(joined));
                        joined = std::move(both);
                    }
                    joined->AddChild(std::move(copy));
                }
                if (!copied) break;
                either->AddChild(std::move(joined));
            }
            if (copied) implied.push_back(std::move(either));
        }
    }
    for (TCVXExprNodePtr& node : implied) SearchCondition->AddNode(std::move(node));
}

void TCVXSQLSelect::AddFiltersImpliedByKeyEqualities(const std::vector<TCVXAO*>& Inputs,
                                                     const std::vector<TCVXExprNodePtr>& OnLinks) {
    if (!SearchCondition || SearchCondition->IsEmpty() || FromTables.empty()) return;
    if (FromTables.size() == 1 && FromTables.front()->TableType != attJoinedTable) return;
    SearchCondition->MoveAndNodesToRoot();
    std::vector<TCVXExprNode*> where;
    CollectTerms(*SearchCondition->Root(), doAND, where);
    // (Most joins set no linked column equal to a value: they pay for no more.)
    if (std::none_of(where.begin(), where.end(), SetsAColumnToAValue)) return;
    // Equal columns of two tables, stored in one type (whole numbers or
    // texts), so that both compare with a constant alike: a value one of
    // them must equal, the other must equal too.
    std::vector<TColumnLink> links;
    for (TCVXExprNode* part : where) FindColumnLinks(*part, links);
    for (const TCVXExprNodePtr& link : OnLinks) FindColumnLinks(*link, links);
    if (!AValueMeetsALink(where, links)) return;
    std::vector<rtl::String> all, filterable;
    for (const auto& ref : FromTables) {
        CollectQualifiers(*ref, all);
        CollectFilterableTables(*ref, filterable);
    }
    if (all.size() < 2) return;
    const TColumnTypeOf columnType = ColumnTypeIn(Inputs);
    const auto typeOf = [&](const TCVXExprNodeField& Field) { return AdvancedToBaseFieldType(columnType(Field)); };
    std::erase_if(links, [&](const TColumnLink& Link) {
        const TCVXBaseFieldType type = typeOf(*Link.Left);
        return !(IsIntegerKeyType(type) || IsStringFieldType(type)) || typeOf(*Link.Right) != type;
    });
    if (links.empty()) return;
    // Each WHERE part that sets a linked column equal to a constant it can
    // compare without raising gives the same test of each column linked to
    // it, as that column's table's own filter (where WHERE may filter it).
    std::vector<const TCVXExprNodeField*> tested;
    const auto isTested = [&](const TCVXExprNodeField& Field) {
        return std::any_of(tested.begin(), tested.end(), [&](const TCVXExprNodeField* t) { return SameColumn(*t, Field); });
    };
    std::vector<std::pair<const TCVXExprNode*, const TCVXExprNodeField*>> found;
    for (TCVXExprNode* term : where) {
        if (!IsPlainEquality(*term)) continue;
        for (std::size_t side = 0; side < 2; ++side) {
            const TCVXExprNodeField* column = QualifiedColumn(term->Child(side));
            if (!column) continue;
            const TCVXBaseFieldType type = typeOf(*column);
            const TConstantKind kind = ConstantKind(term->Child(1 - side));
            if (kind != (IsStringFieldType(type) ? TConstantKind::Text : TConstantKind::Number)) continue;
            found.emplace_back(term, column);
            tested.push_back(column);
        }
    }
    // Only a table WHERE filters by its own columns: it would be read
    // whole for that filter, where the value's index reads its few rows.
    // A table with no filter of its own is sought by the join's key (by one
    // descent where that key is unique), which the value would not beat.
    // (A part with a subquery counts where the names say it reads Table's
    // row: see SubqueryPartOfTable.)
    const auto filtered = [&](const rtl::String& Table) {
        return std::any_of(where.begin(), where.end(), [&](const TCVXExprNode* Part) {
            return !SameForEveryRow(*Part) &&
                   (ReadsOnlyQualified(*Part, {Table}) || SubqueryPartOfTable(*Part, Table, all));
        });
    };
    std::vector<TCVXExprNodePtr> implied;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto [term, column] = found[i];
        std::vector<const TCVXExprNodeField*> members = {column};
        for (bool grew = true; grew;) {
            grew = false;
            for (const TColumnLink& link : links) {
                if (link.CaseInsensitive != term->FCaseInsensitive) continue;
                const auto has = [&](const TCVXExprNodeField* Field) {
                    return std::any_of(members.begin(), members.end(),
                                       [&](const TCVXExprNodeField* m) { return SameColumn(*m, *Field); });
                };
                const bool hasA = has(link.Left), hasB = has(link.Right);
                if (hasA == hasB) continue;
                members.push_back(hasA ? link.Right : link.Left);
                grew = true;
            }
        }
        for (const TCVXExprNodeField* member : members) {
            const rtl::String table = rtl::UpperCaseW(member->TableName());
            if (isTested(*member) ||
                std::count(all.begin(), all.end(), table) != 1 ||
                std::find(filterable.begin(), filterable.end(), table) == filterable.end() ||
                !filtered(table))
                continue;
            TCVXExprNodePtr copy = term->Copy();
            TCVXExprNodePtr field = member->Copy();
            if (!copy || !field) continue;
            copy->ReplaceChild(QualifiedColumn(term->Child(0)) == column ? 0 : 1, std::move(field));
            tested.push_back(member);
            implied.push_back(std::move(copy));
        }
    }
    for (TCVXExprNodePtr& node : implied) SearchCondition->AddNode(std::move(node));
}

void TCVXSQLSelect::NestCommaBeforeLeftJoin() {
    if (FromTables.size() != 2 || !SearchCondition || SearchCondition->IsEmpty()) return;
    TCVXTableReference& first = *FromTables[0];
    TCVXTableReference& outer = *FromTables[1];
    if (first.TableType != attTable || outer.TableType != attJoinedTable || outer.JoinType != ajtLeftOuter ||
        outer.NaturalJoin || !outer.UsingFields.empty() || outer.LeftTable->TableType != attTable ||
        outer.RightTable->TableType != attTable || !outer.SearchCondition || !outer.SearchCondition->Root())
        return;
    const rtl::String a = rtl::UpperCaseW(QualifierOf(first)), b = rtl::UpperCaseW(QualifierOf(*outer.LeftTable)),
                      c = rtl::UpperCaseW(QualifierOf(*outer.RightTable));
    if (a.empty() || b.empty() || c.empty() || a == b || a == c || b == c) return;
    if (!ReadsOnlyQualified(*outer.SearchCondition->Root(), {b, c})) return;
    // Nested, a is joined first: worth it where a keeps rows by a value (the
    // outer join's whole result was made for them), or where no plain
    // equality links a to b (the comma crossed a with that whole result).
    // Elsewhere a key joins a to the outer join's rows as they are, and b's
    // own filter may well leave fewer of them than a has.
    bool valued = false, linked = false;
    FindNestingParts(*SearchCondition->Root(), a, b, valued, linked);
    // TOP over an order led by a's columns: nested, the LEFT join keeps
    // every row of the inner pair under it, which then joins only a's
    // leading rows (see TCVXAOJoin::TakeLeadingRowsFirst); the LEFT join of
    // b's whole table would be made first otherwise.
    const bool topLedByFirst = TopRowCount > 0 && !Distinct && !HasGroupBy && !OrderBy.empty() &&
                               rtl::UpperCaseW(rtl::AnsiToUnicode(OrderBy.front().TableName)) == a;
    if (!valued && linked && !topLedByFirst) return;
    std::unique_ptr<TCVXTableReference> nested = std::move(FromTables[1]);
    std::unique_ptr<TCVXTableReference> pair = std::move(FromTables[0]);
    pair->MakeJoin(std::move(nested->LeftTable), ajtInner, false, {}, nullptr);
    nested->LeftTable = std::move(pair);
    FromTables.clear();
    FromTables.push_back(std::move(nested));
}

void TCVXSQLSelect::MoveOnConditionsToWhere(TCVXTableReference& Ref) {
    if (Ref.TableType != attJoinedTable) return;
    MoveOnConditionsToWhere(*Ref.LeftTable);
    MoveOnConditionsToWhere(*Ref.RightTable);
    if (!Ref.SearchCondition || Ref.SearchCondition->IsEmpty()) return;
    if (!SearchCondition)
        SearchCondition = std::move(Ref.SearchCondition);
    else
        SearchCondition->AddAndMoveNodesFromExpression(*Ref.SearchCondition);
}

std::unique_ptr<TCVXAO> TCVXSQLSelect::BuildAOTree(bool RequestLive, bool AllowNotAppliedConditions,
                                                   bool& AllApplied) {
    AllApplied = true;
    TSQLQueryDatabase database(LQuery);
    std::unique_ptr<TCVXAO> ao;
    std::vector<std::unique_ptr<TCVXAO>> inputs;
    PlaceWhereInFromTables();
    // The merged block is built anew. As a whole query it never gives an
    // editable result; as a derived table's it is read as such a one is.
    if (MergeSoleDerivedTable())
        return BuildAOTree(IsDerivedTable && RequestLive, AllowNotAppliedConditions, AllApplied);
    NestCommaBeforeLeftJoin();
    if (!ChooseJoinOrder(inputs)) {
        // (Copied first: the joins take their ON equalities as they are built.)
        const std::vector<TCVXExprNodePtr> onLinks = CopyOnLinks();
        for (auto& ref : FromTables) inputs.push_back(BuildReference(*ref, AllApplied));
        std::vector<TCVXAO*> built;
        for (auto& input : inputs) built.push_back(input.get());
        AddFiltersImpliedByOr(built, onLinks);
        AddFiltersImpliedByKeyEqualities(built, onLinks);
    }
    for (auto& input : inputs) {
        std::unique_ptr<TCVXAO> next = std::move(input);
        if (!ao) {
            ao = std::move(next);
            continue;
        }
        TCVXFields f1, f2;
        std::int32_t n = 0;
        if (SearchCondition && !SearchCondition->IsEmpty()) {
            SearchCondition->MoveAndNodesToRoot();
            n = SearchCondition->ExtractJoinConditions(ao.get(), next.get(), f1, f2, !TopOrdered());
        }
        ao = std::make_unique<TCVXAOJoin>(std::move(ao), std::move(next), n > 0 ? ajtInner : ajtCross, false,
                                          n > 0 ? &f1 : nullptr, n > 0 ? &f2 : nullptr, nullptr);
    }
    std::vector<TCVXSelectListItem> items;
    if (AllFields) {
        TCVXSelectListItem star;
        star.AllFields = true;
        items.push_back(star);
    } else {
        items = SelectList;
        // The operators take the expressions from here on.
        for (TCVXSelectListItem& item : SelectList) item.ValueExpr = nullptr;
    }
    // The items a projection over the top rows shows (see below).
    std::vector<TCVXSelectListItem> shown;
    const auto freeItems = [&] {
        for (std::vector<TCVXSelectListItem>* list : {&items, &shown})
            for (TCVXSelectListItem& item : *list) {
                delete item.ValueExpr;
                item.ValueExpr = nullptr;
            }
    };
    try {
        bool grouping = HasGroupBy;
        if (!AllFields)
            for (const TCVXSelectListItem& item : items)
                if (item.ValueExpr && item.ValueExpr->IsAggregated()) grouping = true;
        // Columns listed again under TOP (a.id, a.id) are shown by a
        // projection over the top rows' node: below it the table keeps only
        // plain columns, so that its order can be walked for the first rows.
        // So under DISTINCT: a copy holds its column's value in every row, so
        // the rows distinct on the columns read are the rows distinct on the
        // whole list, and plain columns are told apart by their keys. Over a
        // join the projection finds each column read by its name alone: only
        // where no two of them share one.
        const auto isRepeat = [](const TCVXSelectListItem& i) { return i.IsDuplicatedField && i.ValueExpr; };
        const auto namesApart = [&] {
            std::vector<rtl::String> names;
            for (const TCVXSelectListItem& item : items) {
                if (isRepeat(item)) continue;
                const rtl::String name = rtl::UpperCaseW(item.FieldName);
                if (std::find(names.begin(), names.end(), name) != names.end()) return false;
                names.push_back(name);
            }
            return true;
        };
        if ((TopRowCount >= 0 || Distinct) && !grouping && !RequestLive && !AllFields &&
            (ao->IsAOTable() || (dynamic_cast<TCVXAOJoin*>(ao.get()) && namesApart())) &&
            std::any_of(items.begin(), items.end(), isRepeat) &&
            // (A column renamed below would be found by its new name above,
            // where that name may be another column's.)
            std::all_of(items.begin(), items.end(),
                        [&](const TCVXSelectListItem& i) {
                            return isRepeat(i) || (!i.IsExpression && i.Pseudonym.empty() && !i.FieldName.empty());
                        }) &&
            // The order names only columns read below, as written there (not
            // a copy's new name, nor a place in the list, which the copies shift).
            std::all_of(OrderBy.begin(), OrderBy.end(), [&](const TCVXSortSpecification& sort) {
                const rtl::String name = rtl::UpperCaseW(rtl::AnsiToUnicode(sort.ColumnName));
                const rtl::String table = rtl::UpperCaseW(rtl::AnsiToUnicode(sort.TableName));
                return std::any_of(items.begin(), items.end(), [&](const TCVXSelectListItem& i) {
                    return !isRepeat(i) && rtl::UpperCaseW(i.FieldName) == name &&
                           rtl::UpperCaseW(i.TableName) == table;
                });
            })) {
            std::vector<TCVXSelectListItem> read;
            for (TCVXSelectListItem& item : items) {
                if (isRepeat(item)) {
                    shown.push_back(item);
                    item.ValueExpr = nullptr;
                    continue;
                }
                read.push_back(item);
                TCVXSelectListItem plain;
                plain.FieldName = item.FieldName;
                shown.push_back(plain);
            }
            items = std::move(read);
        }
        if (!grouping && ao->IsAOTable() &&
            std::any_of(items.begin(), items.end(), [](const TCVXSelectListItem& i) { return i.IsExpression; }))
            ao = std::make_unique<TCVXAOTableExpr>(std::move(ao));
        if (SearchCondition) SearchCondition->ApplyFilterParts(ao.get(), nullptr, nullptr, true, false);
        TCVXAO* groupAO = nullptr;
        if (grouping) {
            ao = std::make_unique<TCVXAOGroupBy>(std::move(ao), HasGroupBy ? &GroupByFields : nullptr, items);
            groupAO = ao.get();
        }
        // A derived table made apart (its TOP rows, a union) keeps its links
        // under its own names: the select list over it names its columns
        // anew in a node of its own, where a new name (g.x AS a) cannot hide
        // another column's old one (g.a).
        if (ao->HasSetResultFields() || (ao->IsNamedDerivedTable() && !ao->IsAOTable()))
            ao = std::make_unique<TCVXAOTableExpr>(std::move(ao));
        const bool simpleTable = !RequestLive && ao->IsAOTable() && TopRowCount < 0;
        // A top-rows node over the table reads it through its links and
        // shows its own result table. Only a projection shows an alias, and
        // an ORDER BY may name one: with aliases the table is projected.
        const bool aliased = std::any_of(items.begin(), items.end(), [](const TCVXSelectListItem& i) {
            return !i.Pseudonym.empty() && !rtl::SameTextAscii(i.Pseudonym, i.FieldName);
        });
        // So does a derived table's table: its stored fields under their own
        // names serve the indexes of the joins that read it.
        const bool throughLinks = IsDerivedTable && !Distinct && OrderBy.empty();
        if ((TopRowCount >= 0 && !aliased) || throughLinks)
            if (auto* table = dynamic_cast<TCVXAOTable*>(ao.get())) table->SetReadThroughLinksOnly(true);
        if (!simpleTable) ao->SetResultFields(items, Distinct);
        if (groupAO && HavingCondition) {
            HavingCondition->ApplyFilterParts(groupAO, nullptr, nullptr, false, true);
            if (!HavingCondition->IsEmpty() && !AllowNotAppliedConditions)
                throw ECVXException(20244, "'Having' condition is not applicable");
        }
        if (!simpleTable) ApplyOrderBy(*ao, OrderBy);
        if (SearchCondition && !SearchCondition->IsEmpty()) {
            SearchCondition->ApplyFilterParts(ao.get(), nullptr, nullptr, true, false);
            if (!SearchCondition->IsEmpty()) {
                if (!AllowNotAppliedConditions) throw ECVXException(30144, "Search condition is not applicable");
                AllApplied = false;
            }
        }
        // TOP over a LEFT join chain ordered by its first table's columns
        // first joins only that table's leading rows (the chain keeps no
        // WHERE condition of its own: what is left of WHERE filters that table).
        if (TopRowCount > 0 && !grouping && !Distinct && (!SearchCondition || SearchCondition->IsEmpty()))
            if (auto* join = dynamic_cast<TCVXAOJoin*>(ao.get()))
                (void)join->TakeLeadingRowsFirst(OrderBy, (FirstRowNo < 1 ? 1 : FirstRowNo) - 1 + TopRowCount,
                                                 ShowsOnlySortColumns(items, OrderBy));
        if (TopRowCount >= 0) {
            ao = std::make_unique<TCVXAOSQLTopRowCount>(std::move(ao));
            ao->SetTopRowCount(FirstRowNo, TopRowCount);
        }
        if (simpleTable) {
            ao = std::make_unique<TCVXAOTableExpr>(std::move(ao));
            ao->SetResultFields(items, Distinct);
            ApplyOrderBy(*ao, OrderBy);
        }
        if (!shown.empty()) {
            // The top rows come in their order: the projection reads them so.
            ao = std::make_unique<TCVXAOTableExpr>(std::move(ao));
            ao->SetResultFields(shown, false);
        }
    } catch (...) {
        freeItems();
        throw;
    }
    freeItems();
    return ao;
}

// --- Query expressions ------------------------------------------------------------------------

TCVXQueryExprNode::TCVXQueryExprNode() = default;
TCVXQueryExprNode::~TCVXQueryExprNode() = default;

void TCVXQueryExprNode::AddNode(TCVXQueryExprType NewType, std::unique_ptr<TCVXQueryExprNode> RightNode, bool bAll,
                                bool bCorresponding, std::vector<rtl::String> ColumnList) {
    auto left = std::make_unique<TCVXQueryExprNode>();
    left->NodeType = NodeType;
    left->Left = std::move(Left);
    left->Right = std::move(Right);
    left->All = All;
    left->Corresponding = Corresponding;
    left->CorrespondingFields = std::move(CorrespondingFields);
    left->SelectCommand = std::move(SelectCommand);
    NodeType = NewType;
    Left = std::move(left);
    Right = std::move(RightNode);
    All = bAll;
    Corresponding = bCorresponding;
    CorrespondingFields = std::move(ColumnList);
}

bool TCVXQueryExprNode::HasInto() const {
    if (NodeType == qetSelect) return SelectCommand && SelectCommand->HasInto;
    return (Left && Left->HasInto()) || (Right && Right->HasInto());
}

TCVXSQLUnion::TCVXSQLUnion(TCVXLexer& Lexer, TCVXDataSet& Query) : TCVXSQLCommand(Lexer, Query) {}

void TCVXSQLUnion::SettleDerivedTables() {
    if (FRootNode->NodeType != qetSelect || !FRootNode->SelectCommand) return;
    FRootNode->SelectCommand->MayMergeDerivedTable = OrderBy.empty();
    FRootNode->SelectCommand->SettleDerivedTables();
}

TCVXSQLUnion::~TCVXSQLUnion() {
    // A cursor given back lets go of its table before the trees drop it.
    FReturnedCursor.reset();
    FKeptTree.reset();
    FResult.reset();
    FRunRoot.reset();
    FRootNode.reset();
}

void TCVXSQLUnion::Parse() {
    CurrentToken();
    if (AtEnd()) throw ECVXException(30155, "Blank SQL command");
    FRootNode = ParseExpression();
    if (IsWord(rwORDER)) {
        ParseOrderBy(OrderBy);
    } else if (FRootNode->NodeType != qetSelect && FRootNode->Right->NodeType == qetSelect) {
        OrderBy = std::move(FRootNode->Right->SelectCommand->OrderBy);
        FRootNode->Right->SelectCommand->OrderBy.clear();
    }
    if (FRootNode->NodeType == qetSelect) {
        IntoMemory = FRootNode->SelectCommand->IntoMemory;
    } else if (FRootNode->HasInto()) {
        throw ECVXException(20272,
                            "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM (select ... "
                            "union select ...) instead");
    }
}

void TCVXSQLUnion::ParseSetOptions(bool& All, bool& Corresponding, std::vector<rtl::String>& Columns) {
    NextToken();
    if (IsWord(rwALL)) {
        All = true;
        NextToken();
    }
    if (IsWord(rwCORRESPONDING)) {
        Corresponding = true;
        NextToken();
        if (IsWord(rwBY)) {
            NextToken();
            if (Token.TokenType != tktLeftParenthesis) TokenExpected(30193, "(");
            NextToken();
            ParseColumnNameList(Columns);
            if (Token.TokenType == tktRightParenthesis) NextToken();
        }
    }
}

std::unique_ptr<TCVXQueryExprNode> TCVXSQLUnion::ParseExpression() {
    std::unique_ptr<TCVXQueryExprNode> node = ParseTerm();
    while (IsWord(rwUNION) || IsWord(rwEXCEPT) || IsWord(rwMINUS)) {
        const TCVXQueryExprType type = IsWord(rwUNION) ? qetUnion : qetExcept;
        bool all = false, corresponding = false;
        std::vector<rtl::String> columns;
        ParseSetOptions(all, corresponding, columns);
        node->AddNode(type, ParseTerm(), all, corresponding, std::move(columns));
    }
    return node;
}

std::unique_ptr<TCVXQueryExprNode> TCVXSQLUnion::ParseTerm() {
    std::unique_ptr<TCVXQueryExprNode> node = ParsePrimary();
    while (IsWord(rwINTERSECT)) {
        bool all = false, corresponding = false;
        std::vector<rtl::String> columns;
        ParseSetOptions(all, corresponding, columns);
        node->AddNode(qetIntersect, ParsePrimary(), all, corresponding, std::move(columns));
    }
    return node;
}

std::unique_ptr<TCVXQueryExprNode> TCVXSQLUnion::ParsePrimary() {
    if (Token.TokenType == tktLeftParenthesis) {
        NextToken();
        std::unique_ptr<TCVXQueryExprNode> node = ParseExpression();
        if (Token.TokenType == tktRightParenthesis) NextToken();
        return node;
    }
    if (!IsWord(rwSELECT)) TokenExpected(30194, "SELECT");
    auto node = std::make_unique<TCVXQueryExprNode>();
    node->SelectCommand = std::make_unique<TCVXSQLSelect>(LLex, LQuery);
    node->SelectCommand->Parse();
    CurrentToken();
    return node;
}

std::unique_ptr<TCVXAO> TCVXSQLUnion::BuildNode(TCVXQueryExprNode& Node, bool RequestLive, bool AllowNotApplied,
                                                bool& AllApplied) {
    if (Node.NodeType == qetSelect) {
        Node.SelectCommand->TablePool = TablePool;
        bool applied = true;
        std::unique_ptr<TCVXAO> ao = Node.SelectCommand->BuildAOTree(RequestLive, AllowNotApplied, applied);
        if (!applied) AllApplied = false;
        return ao;
    }
    std::unique_ptr<TCVXAO> left = BuildNode(*Node.Left, true, AllowNotApplied, AllApplied);
    std::unique_ptr<TCVXAO> right = BuildNode(*Node.Right, true, AllowNotApplied, AllApplied);
    TCVXFields columns;
    for (const rtl::String& name : Node.CorrespondingFields) columns.Append(ColumnItem({}, name));
    const TCVXUnionType type =
        Node.NodeType == qetUnion ? autUnion : (Node.NodeType == qetIntersect ? autIntersect : autExcept);
    return std::make_unique<TCVXAOUnion>(std::move(left), std::move(right), type, nullptr, nullptr,
                                         Node.Corresponding, !Node.All,
                                         Node.CorrespondingFields.empty() ? nullptr : &columns);
}

std::unique_ptr<TCVXAO> TCVXSQLUnion::BuildAOTree(bool RequestLive, bool AllowNotAppliedConditions,
                                                  bool& AllApplied) {
    AllApplied = true;
    TCVXQueryExprNode& root = FRunRoot ? *FRunRoot : *FRootNode;
    if (!FRunRoot) FTakenApart = true;
    if (root.NodeType == qetSelect && root.SelectCommand && OrderBy.empty()) root.SelectCommand->MayMergeDerivedTable = true;
    std::unique_ptr<TCVXAO> ao = BuildNode(root, RequestLive, AllowNotAppliedConditions, AllApplied);
    ApplyOrderBy(*ao, OrderBy);
    return ao;
}

bool TCVXSQLUnion::CanRunAgain(std::vector<TCVXExpression*>& Expressions) {
    if (FTakenApart || FRootNode->HasInto()) return false;
    SettleDerivedTables();
    std::vector<const TCVXQueryExprNode*> pending{FRootNode.get()};
    while (!pending.empty()) {
        const TCVXQueryExprNode* node = pending.back();
        pending.pop_back();
        if (node->SelectCommand && !node->SelectCommand->CollectExpressions(Expressions)) return false;
        if (node->Left) pending.push_back(node->Left.get());
        if (node->Right) pending.push_back(node->Right.get());
    }
    FRunOnCopy = true;
    return true;
}

namespace {

// A query of one table's stored columns by one key (SELECT a, b FROM t
// WHERE id = 17) finds its row in the key column's unique index, as the run
// of a kept tree of that shape does, instead of planning a search from the
// filter; the table node falls back to the search wherever the key or the
// table does not allow that (no unique index, a NULL or inexact key).
void LookUpByKeyWherePossible(TCVXAO& Top) {
    if (!dynamic_cast<TCVXAOTableExpr*>(&Top) || Top.RightAO() || Top.FilterExpr() || Top.DistinctApplied() ||
        Top.TopRowCount() >= 0 || Top.ResultIndexFieldsList())
        return;
    auto* table = dynamic_cast<TCVXAOTable*>(Top.LeftAO());
    if (!table || table->LeftAO() || table->RightAO() || table->IsNamedDerivedTable() || table->DistinctApplied() ||
        table->TopRowCount() >= 0 || table->ResultIndexFieldsList())
        return;
    for (std::int32_t i = 0; i < Top.FieldCount(); ++i) {
        const TCVXFieldLink& link = Top.FieldLink(i);
        if (link.IsAggregate || link.IsExpression || link.Expr) return;
    }
    if (TCVXExpression* filter = table->FilterExpr(); filter && filter->Root() && filter->Root()->Operator == doEQ)
        table->SetKeyedView(true);
}

}  // namespace

void TCVXSQLUnion::ExecSQL(TCVXDataSet&, bool IsRoot, bool RequestLive, bool& ReadOnly) {
    // A kept tree whose result nobody took: the result goes, the tree waits
    // (a cursor given back for that result first lets go of its table).
    if (std::exchange(FRefilled, nullptr)) FReturnedCursor.reset();
    (void)SetKeptTreeAside();
    FResult.reset();
    FLive = false;
    const bool keptRun = IsRoot && !RequestLive && FKeptTree && RunsOnCopies();
    if (!keptRun) FKeptTree.reset();
    if (keptRun && RunKeptTree()) {
        ReadOnly = true;
        return;
    }
    // A tree built anew may take the given-back cursor's table as a spare.
    FReturnedCursor.reset();
    FRunRoot.reset();
    if (FRunOnCopy && !FTakenApart) FRunRoot = FRootNode->Copy();
    TSQLQueryDatabase database(LQuery);
    const bool into = FRootNode->NodeType == qetSelect && FRootNode->SelectCommand->HasInto;
    // An INTO result is a table of its own, so its tree is built as for a copy.
    bool applied = true;
    std::unique_ptr<TCVXAO> ao = BuildAOTree(RequestLive && !into, false, applied);
    if (into) {
        const TCVXSQLSelect& select = *FRootNode->SelectCommand;
        rtl::String db = select.Into.DatabaseFileName.empty() ? LQuery.DatabaseName() : select.Into.DatabaseFileName;
        // The root writes its rows straight into the INTO table.
        ao->SetResultTable(select.IntoMemory || LQuery.InMemory(), true, select.Into.TableName, db);
    }
    ++TreesBuilt;
    // A prepared query reuses its temporary result tables from run to run; a
    // query run once leaves them to the connection's next one-off query of
    // the same columns (a literal keyed SELECT would otherwise create, open
    // and drop a table for its one row).
    const bool prepared = (LQuery.DBFlags() & (1u << TCVXDataSet::dbfPrepared)) != 0;
    if (TablePool && prepared)
        ao->SetTablePoolOfTree(TablePool);
    else if (!prepared && !into)
        if (const std::shared_ptr<TCVXTablePool> pool = ConnectionTablePool(LQuery)) ao->SetTablePoolOfTree(pool);
    const bool whileRunning = !into && !RequestLive && ReadRootWhileRunning && ReadRootWhileRunning(*ao);
    if (whileRunning) ao->SetReadWhileRunning(true);
    if (IsRoot && ResultOnlyThroughCursor && !RequestLive && !into) ao->SetShownByCallersCursor(true);
    const bool keep = !whileRunning && IsRoot && prepared && !RequestLive && !into && PrepareToKeepTree(*ao);
    if (!whileRunning && IsRoot && !prepared && !RequestLive && !into) LookUpByKeyWherePossible(*ao);
    RunTree(*ao);
    FResultKept = keep && LetGoOfKeptTables();
    // Editable only when asked for, and only a view of one table as it is
    // stored (no grouping, computed or repeated items, TOP) or an INTO table.
    if (IsRoot) {
        FLive = RequestLive && (ao->IsAOTable() || into);
        ReadOnly = !FLive;
    }
    FResult = std::move(ao);
}

void TCVXSQLUnion::RunTree(TCVXAO& AO) {
    if (!AO.OpenTables()) throw ECVXException(kAOCannotOpenTable, "Cannot open the tables of the query");
    LockQueryTables(AO);
    try {
        AO.Execute(true, nullptr, nullptr);
    } catch (...) {
        AO.UnlockTables();
        throw;
    }
    if (!AO.UnlockTables()) throw ECVXException(20227, "Cannot unlock table");
}

void LockQueryTables(TCVXAO& AO) {
    // Another user may hold a table for a while: up to 900 tries, with a
    // wait of 100 ms after each failed one (about 90 seconds in all).
    for (int attempt = 0; attempt < kQueryLockAttempts; ++attempt) {
        if (AO.LockTables()) return;
        // The tables that were locked before the one that failed are let go.
        if (!AO.UnlockTables()) throw ECVXException(20226, "Cannot unlock table");
        (QueryLockSleeper() ? *QueryLockSleeper() : SystemSleeper()).Sleep(kQueryLockDelay);
    }
    throw ECVXException(20225, "Table is locked");
}

std::unique_ptr<TCVXCursor> TCVXSQLUnion::TakeResultCursor() {
    FCursorAgain = false;
    if (!FResult || !FResult->ResultDataset()) return nullptr;
    // A kept tree's table refilled for the cursor the caller gave back.
    if (std::unique_ptr<TCVXCursor> again = RefilledResultCursor()) return again;
    TCVXTable& table = *FResult->ResultDataset();
    auto cursor = std::make_unique<TCVXQueryResultCursor>();
    ++ResultCursorsMade;
    cursor->Session = table.Database()->Handle();
    cursor->TableName = table.TableName();
    cursor->InMemory = table.InMemory();
    cursor->Temporary = table.Temporary();
    cursor->ReadOnly = !FLive;
    // The result table is open: its table data is taken as it is, not looked up by name.
    auto* own = dynamic_cast<TCVXLocalCursor*>(table.Handle());
    if (own && own->TableData) {
        cursor->OpenTable(*own->TableData);
    } else {
        cursor->OpenTableByFieldDefs({}, {}, {});
        cursor->InternalInitFieldDefs();
    }
    // The columns the query shows, in its order and under its names. A
    // column without a shown name (a top-rows node's column whose stored
    // name is the shown one) is shown under its stored name like any other:
    // the projection renames a repeated name, and a column renamed so
    // (id to id_2) must not take the name a later column would keep as it is.
    const TCVXIntegerArray& order = FResult->ResultFieldsOrder();
    std::vector<std::int32_t> shown;
    if (order.ItemCount() > 0) {
        shown.reserve(static_cast<std::size_t>(order.ItemCount()));
        for (std::int32_t i = 0; i < order.ItemCount(); ++i) shown.push_back(order[i]);
    } else {
        for (std::int32_t i = 0; i < FResult->FieldCount(); ++i)
            if (!FResult->FieldLink(i).IsHidden) shown.push_back(i);
    }
    const auto shownName = [&](const TCVXFieldLink& Link) -> const rtl::String& {
        return Link.DisplayName.empty() ? Link.FieldName : Link.DisplayName;
    };
    // The stored order of the columns need not be the order of the select
    // list: a projection unless the stored columns are the list as it is.
    bool identity = static_cast<std::int32_t>(shown.size()) == cursor->FieldDefs.Count();
    for (std::size_t i = 0; identity && i < shown.size(); ++i) {
        const TCVXFieldLink& link = FResult->FieldLink(shown[i]);
        const rtl::String& alias = shownName(link);
        identity = SameStoredName(cursor->FieldDefs.GetDef(static_cast<std::int32_t>(i)).Name(), link.FieldName) &&
                   (alias.empty() || alias == link.FieldName);
    }
    if (!shown.empty() && !identity) {
        rtl::TStringList names, aliases;
        for (const std::int32_t no : shown) {
            const TCVXFieldLink& link = FResult->FieldLink(no);
            names.Add(link.FieldName);
            aliases.Add(shownName(link));
        }
        cursor->ApplyProjection(names, aliases);
        cursor->SettingProjection = true;
    }
    if (!table.IndexName().empty()) cursor->SetIndexName(table.IndexName());
    if (FLive && FResult->IsAOTable()) {
        // A live view of a stored table reads the rows the query chose, in
        // its order: the table node's WHERE filter and DISTINCT go with it
        // (the filter belongs to the tree, which the cursor owns).
        if (TCVXCursor* own = table.Handle()) {
            if (own->SQLFilterExpression) cursor->SetSQLFilter(own->SQLFilterExpression, nullptr, nullptr);
            cursor->DistinctFieldCount = own->DistinctFieldCount;
        }
    }
    cursor->HandedRecordBufferSize = cursor->RecordBufferSize;
    // Only a kept tree's cursor may come back to serve its next run.
    cursor->Handover = FHandover = FResultKept ? NextResultHandover() : 0;
    cursor->Tree = FResultKept ? SetKeptTreeAside() : std::move(FResult);
    return cursor;
}

void ApplyOrderBy(TCVXAO& AO, const std::vector<TCVXSortSpecification>& Specs) {
    if (Specs.empty()) return;
    rtl::String fields, desc;
    std::vector<rtl::String> named;  // upper case
    for (const TCVXSortSpecification& spec : Specs) {
        const rtl::String column = rtl::AnsiToUnicode(spec.ColumnName);
        rtl::String name = column;
        if (!column.empty() && std::all_of(column.begin(), column.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
            const std::int32_t no = std::stoi(rtl::U8(column)) - 1;
            const std::int32_t fieldNo = AO.GetFieldNoByVisibleNumber(no);
            if (fieldNo < 0 || fieldNo >= AO.FieldCount())
                throw ECVXException(20243, "Invalid field number in ORDER BY clause: %d", {no + 1});
            // The column's own name: its shown name may repeat another's (a.id, b.id).
            name = AO.FieldLink(fieldNo).FieldName;
        } else {
            // An alias of the select list (an unqualified name only), or a
            // column of the operator or its inputs.
            bool found = false;
            const rtl::String upper = UpperText(column);
            // An alias names its column by its stored name: the alias may be
            // the name another column is stored under (d.k AS id_1 beside a
            // join's m.id, stored as id_1).
            for (std::int32_t i = 0; i < AO.FieldCount() && !found && spec.TableName.empty(); ++i)
                if ((found = UpperText(AO.FieldLink(i).DisplayName) == upper)) name = AO.FieldLink(i).FieldName;
            if (!found) {
                TCVXIntegerArray numbers;
                found = AO.FieldExists(column, rtl::AnsiToUnicode(spec.TableName), !AO.IsAOGroupBy(), &numbers,
                                       false, false) > 0;
                if (found && numbers.ItemCount() > 0) {
                    const TCVXFieldLink& link = AO.FieldLink(numbers[0]);
                    if (spec.TableName.empty() && !link.DisplayName.empty()) name = link.DisplayName;
                    else if (!spec.TableName.empty()) name = link.FieldName;
                }
            }
            if (!found) throw ECVXException(30195, "Column '%s' from ORDER BY clause not found", {column});
        }
        // A column named again orders nothing more (and the order keeps one
        // direction per column name).
        const rtl::String upperName = UpperText(name);
        if (std::find(named.begin(), named.end(), upperName) != named.end()) continue;
        named.push_back(upperName);
        if (!fields.empty()) fields += u";";
        fields += name;
        if (spec.Descending) {
            if (!desc.empty()) desc += u";";
            desc += name;
        }
    }
    AO.SetIndex(fields, desc, {});
}

void SetQueryLockSleeper(ICVXSleeper* Sleeper) { QueryLockSleeper() = Sleeper; }

void InstallSelectStatements() {
    SetQueryStatementFactory(
        [](TCVXLexer& Lexer, TCVXDataSet& Query) { return std::make_unique<TCVXSQLUnion>(Lexer, Query); });
}

}  // namespace dbengine
