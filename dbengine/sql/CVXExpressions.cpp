/*
 * Turns the tokens of an SQL command into a tree of expression nodes by recursive descent, then
 * evaluates, reshapes and answers questions about that tree. The text entry points check that a
 * token is there, run a parser over the lexer's current command and keep the node it returns as
 * the root. The parser descends from conditions to predicates to values, and its rules share one
 * lexer position and one cached token, so a failed attempt must put both back. Cursor, dataset and
 * comparison settings are read while nodes are built, so they have to be set before parsing.
 * Locate and record-match conditions skip the text and build their comparison nodes directly.
 */
#include "dbengine/sql/CVXExpressions.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <vector>

#include "dbengine/components/CVXDataSet.h"
#include "dbengine/sql/CVXSubquery.h"
#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/Collation.h"

namespace dbengine {

// --- The parser --------------------------------------------------------------------
//
// Each rule returns the node it built, or nullptr with the lexer back where
// the rule started. A rule that failed at a token is remembered and fails at
// once when tried there again, which keeps backtracking polynomial for the
// texts people write; a work budget bounds the rest.

namespace {

// The (rule, token position) keys known to fail, in one open-addressed table
// (grown at half load): a parse tries and fails many rules, and a node per
// key would cost an allocation each.
class TFailedRules {
public:
    TFailedRules() = default;
    // FSlots may point into this object's own FInline, so a copied pointer would still refer to
    // the source object's array. Copying is therefore deleted.
    TFailedRules(const TFailedRules&) = delete;
    TFailedRules& operator=(const TFailedRules&) = delete;

    // Probes linearly from the key's home slot until it meets the key or a free slot. The loop
    // ends because Insert keeps at least half the slots free. Before the first insertion FSize is
    // 0 and FInline has no defined contents, so the early return must come before any slot is
    // read.
    bool Contains(std::uint64_t Key) const {
        if (Key == Empty) return FHasEmptyKey;
        if (FSize == 0) return false;
        const std::size_t mask = FSize - 1;
        for (std::size_t i = Slot(Key, mask);; i = (i + 1) & mask) {
            if (FSlots[i] == Key) return true;
            if (FSlots[i] == Empty) return false;
        }
    }
    // Inserting a key twice is harmless: Place finds the first copy and leaves the count alone,
    // although the growth check may already have doubled the table.
    void Insert(std::uint64_t Key) {
        // The all-ones key doubles as the mark of a free slot, so it cannot be stored in the table
        // and lives in a flag of its own.
        if (Key == Empty) {
            FHasEmptyKey = true;
            return;
        }
        // With 64 slots the 32nd key gives 32 * 2 = 64 and still fits; the 33rd gives 66 and
        // doubles the table to 128. With FSize at 0 the first key gives 2 > 0, which sets up the
        // inline table.
        if ((FCount + 1) * 2 > FSize) Grow();
        Place(Key);
    }

private:
    static constexpr std::uint64_t Empty = ~std::uint64_t{0};
    // A short expression's failures fit the table kept in the parser itself.
    static constexpr std::size_t kInline = 64;
    // Multiplies the key by a large odd constant and takes bits from the upper half of the
    // product, so that neighbouring token positions spread over the table. The mask works only for
    // sizes that are powers of two, which 64 and its doublings are.
    static std::size_t Slot(std::uint64_t Key, std::size_t Mask) {
        return static_cast<std::size_t>((Key * 0x9E3779B97F4A7C15ull) >> 32) & Mask;
    }
    // Needs a table that is set up and has a free slot, or the probe would not end. Insert and
    // Grow see to that before calling it.
    void Place(std::uint64_t Key) {
        const std::size_t mask = FSize - 1;
        for (std::size_t i = Slot(Key, mask);; i = (i + 1) & mask) {
            if (FSlots[i] == Key) return;
            if (FSlots[i] == Empty) {
                FSlots[i] = Key;
                ++FCount;
                return;
            }
        }
    }
    // The first call only prepares the inline table; later calls double the size on the heap and
    // place every key again, because a key's home slot depends on the mask.
    void Grow() {
        if (FSize == 0) {
            FInline.fill(Empty);
            FSlots = FInline.data();
            FSize = kInline;
            return;
        }
        // The old slots are copied out first: from the second doubling on FSlots points into
        // FHeap, which the assign below overwrites.
        std::vector<std::uint64_t> old(FSlots, FSlots + FSize);
        FHeap.assign(FSize * 2, Empty);
        FSlots = FHeap.data();
        FSize = FHeap.size();
        // Place counts each key it stores, so the count restarts at 0 to end up equal to the
        // number of keys moved.
        FCount = 0;
        for (const std::uint64_t key : old)
            if (key != Empty) Place(key);
    }

    // Left unfilled on construction. Grow writes the free mark into it when the first key arrives,
    // so a parse without failures pays nothing for it.
    std::array<std::uint64_t, kInline> FInline;
    std::vector<std::uint64_t> FHeap;
    // Points at FInline or at FHeap's buffer, whichever is in use, and is null until the first
    // key. It has to be set again whenever FHeap is reassigned.
    std::uint64_t* FSlots = nullptr;
    std::size_t FSize = 0;
    std::size_t FCount = 0;
    bool FHasEmptyKey = false;
};

}  // namespace

// Reads one expression from the lexer's current command, starting at its current token, and stops
// after the last token it could use. What follows stays in the lexer for the caller to judge. It
// keeps references to the expression and the lexer, so both must outlive it.
class TCVXExpressionParser {
public:
    TCVXExpressionParser(TCVXExpression& Expression, TCVXLexer& Lexer) : E(Expression), L(Lexer) {
        const std::int32_t cmd = Lexer.CurrentCommandNo();
        const std::int64_t tokens =
            cmd >= 0 && cmd < Lexer.NumCommands() ? Lexer.Commands()[static_cast<std::size_t>(cmd)].NumTokens() : 0;
        // The budget grows with the length of the command: 50 tokens allow 100000 + 2000 * 50 =
        // 200000 rule attempts. Long but ordinary statements pass, while a text that makes the
        // rules backtrack heavily is stopped.
        FBudget = 100000 + 2000 * tokens;
        // Has to run before any rule, since the token tests dereference FTok.
        Load();
    }

    // Builds OR as nested pairs from the left: a OR b OR c becomes OR(OR(a, b), c). Once OR has
    // been read, a missing right side is an error and not a failed attempt, because no other rule
    // could make use of that OR.
    TCVXExprNodePtr SearchCondition() {
        return Rule(1, [&]() -> TCVXExprNodePtr {
            TNest nest(*this);
            TCVXExprNodePtr l = BooleanTerm();
            if (!l) return nullptr;
            while (Word(rwOR)) {
                Advance();
                TCVXExprNodePtr r = BooleanTerm();
                if (!r) FoundError(30070, "Boolean expression expected, but '%s' found at line %d, column %d");
                auto o = std::make_unique<TCVXExprNodeBoolean>(doOR, true);
                o->AddChild(std::move(l));
                o->AddChild(std::move(r));
                l = std::move(o);
            }
            return l;
        });
    }

    // Tries the kinds of value in a fixed order, and each rule that fails puts the position back
    // for the next. Numeric comes first, so a + b over two columns is a sum. DateTimePrimary
    // follows DateTimeValueExpression because the latter declines a lone SYSDATE and accepts only
    // date arithmetic or a date value in parentheses.
    TCVXExprNodePtr ValueExpression() {
        return Rule(9, [&]() -> TCVXExprNodePtr {
            TNest nest(*this);
            // A whole number or a quoted text that nothing of the arithmetic
            // or of a concatenation follows is its constant: the rules below
            // find just that, through a dozen rules (a text's constant was
            // made three times on the way).
            if ((Is(tktInt) || Is(tktQuotedString)) && EndsArithmetic(L.PeekToken(1))) return Literal();
            // Numeric declines a text followed by "||" and a sum with a quoted operand, so Name +
            // 'x' falls through to StringValueExpression and becomes a concatenation.
            TCVXExprNodePtr n = Numeric();
            if (!n) n = DateTimeValueExpression();
            if (!n) n = DateTimePrimary();
            if (!n) n = StringValueExpression();
            if (!n) n = BooleanLiteral();
            if (!n) n = NullLiteral();
            if (!n) n = MimeToBin();
            return n;
        });
    }

    // A subquery with no row or column requirement (UPDATE's row form).
    TCVXExprNodePtr RowSubquery() { return Subquery(false, false, TCVXExprNodeSubquery::TRole::Row); }

    // Format must hold one %s and two %d, in that order, for the current token's text, line and
    // column.
    [[noreturn]] void FoundError(std::int32_t Code, const char* Format) {
        throw ECVXException(Code, Format, {Tok().Text, Tok().LineNum, Tok().ColumnNum});
    }

private:
    // --- Tokens ---
    // The current token is read where the lexer keeps it: the parser goes
    // back and forth over the same tokens many times, and a copy of each
    // token it meets cost more than the rest of a short statement's parse.
    const TToken& Tok() const { return *FTok; }
    // Refreshes the cached token after the lexer has moved. Every move has to be followed by it,
    // or Tok() would go on describing the earlier token. FTok is not null afterwards, since AtEnd
    // supplies a stand-by token.
    void Load() {
        FTok = L.PeekToken(0);
        if (!FTok) AtEnd();
    }
    void Advance() {
        L.MoveNext();
        Load();
    }
    // Past the last token: positions point at the last token of the command.
    void AtEnd() {
        // Starting from a fresh token clears what an earlier visit to the end left behind. The
        // line and column stay at their defaults when the command has no tokens.
        FEnd = TToken{};
        const std::int32_t cmd = L.CurrentCommandNo();
        if (cmd >= 0 && cmd < L.NumCommands()) {
            const auto& tokens = L.Commands()[static_cast<std::size_t>(cmd)].Tokens;
            if (!tokens.empty()) {
                FEnd.LineNum = tokens.back().LineNum;
                FEnd.ColumnNum = tokens.back().ColumnNum;
            }
        }
        FTok = &FEnd;
    }
    std::int32_t Pos() const { return L.GetCurrentTokenNo(); }
    // Goes back or forward to a token number obtained from Pos(). The lexer and the cached token
    // change together, which is why rules call this instead of moving the lexer themselves.
    void Reset(std::int32_t p) {
        L.SetCurrentTokenNo(p);
        Load();
    }
    bool Word(TReservedWord w) const { return IsReservedWord(Tok(), w); }
    // The token after a value is none of the arithmetic's (no "+", "-",
    // "*", "/" or "||" goes on with it): the end, ",", ")", a word or a
    // comparison.
    static bool EndsArithmetic(const TToken* Next) {
        if (!Next) return true;
        switch (Next->TokenType) {
            case tktComma:
            case tktRightParenthesis:
            case tktReservedWord: return true;
            case tktString:
                return Next->Text == u"=" || Next->Text == u"<>" || Next->Text == u"<" || Next->Text == u">" ||
                       Next->Text == u"<=" || Next->Text == u">=";
            default: return false;
        }
    }
    // Operators arrive as tktString, the same token type as unquoted names, so the text has to be
    // compared as well as the type.
    bool Sym(std::u16string_view s) const { return Tok().TokenType == tktString && Tok().Text == s; }
    bool Is(TTokenType k) const { return Tok().TokenType == k; }
    bool NextIs(TReservedWord w) const {
        const TToken* n = L.PeekToken(1);
        return n && IsReservedWord(*n, w);
    }

    // The format already puts What between single quotes. A caller offering alternatives closes
    // and reopens them itself: ",' or 'from" is printed as ',' or 'from'.
    [[noreturn]] void Expected(std::int32_t Code, std::string_view What) {
        throw ECVXException(Code, "Token '%s' expected, but '%s' found at line %d, column %d",
                            {What, Tok().Text, Tok().LineNum, Tok().ColumnNum});
    }
    [[noreturn]] void ArgumentExpected(std::int32_t Code, std::string_view Function) {
        throw ECVXException(Code, "Argument expected for function '%s' at line %d, column %d",
                            {Function, Tok().LineNum, Tok().ColumnNum});
    }
    // The caller tests the current token while evaluating the argument, so Ok refers to the token
    // before the step. On success that token is consumed; on failure the position has not moved
    // and the error names the token that did not fit.
    void Require(bool Ok, std::int32_t Code, std::string_view What) {
        if (!Ok) Expected(Code, What);
        Advance();
    }
    [[noreturn]] void NotAvailable(const char* What) {
        throw ECVXException(kSQLNotAvailableHere, "%s cannot run in this expression at line %d, column %d",
                            {What, Tok().LineNum, Tok().ColumnNum});
    }
    // Whether a query starts here: SELECT, after any number of "(".
    bool StartsQuery() const {
        const std::int32_t cmd = L.CurrentCommandNo();
        if (cmd < 0 || cmd >= L.NumCommands()) return false;
        const auto& tokens = L.Commands()[static_cast<std::size_t>(cmd)].Tokens;
        // Looks ahead in the command's token list without moving the lexer. The clamp to 0 keeps a
        // negative position from turning into a huge unsigned index.
        for (std::size_t i = static_cast<std::size_t>(std::max(Pos(), 0)); i < tokens.size(); ++i) {
            if (tokens[i].TokenType == tktLeftParenthesis) continue;
            return IsReservedWord(tokens[i], rwSELECT);
        }
        return false;
    }
    // Subqueries run only in statements (a filter, a default value or a
    // CHECK constraint has no query to run them in).
    void RejectSubquery() {
        // Without a dataset a query is refused with an error, but any other token passes quietly,
        // so the caller can go on trying the remaining kinds of value.
        if (!E.LDataset && StartsQuery()) NotAvailable("A subquery");
    }
    // A subquery node for the query at the current token; the text is parsed
    // once per position however often the grammar tries it.
    TCVXExprNodePtr SubqueryAt(bool OneField, bool OneRow, TCVXExprNodeSubquery::TRole Role) {
        const std::int32_t start = Pos();
        const auto known = FSubqueryEnds.find(start);
        // LDataset is dereferenced here, so each caller checks it first. The last argument is the
        // token position where this query was found to end on an earlier visit, or -1 on the
        // first.
        auto node = std::make_unique<TCVXExprNodeSubquery>(OneField, OneRow, Role, *E.LDataset, L,
                                                           known == FSubqueryEnds.end() ? -1 : known->second);
        // The node's constructor works on the same lexer, so the position it leaves behind is
        // taken as the end of the query. Load then has to refresh the cached token, which still
        // describes the start.
        FSubqueryEnds[start] = Pos();
        Load();
        return node;
    }
    // SELECT ..., or a query in one pair of parentheses (which may hold a
    // whole query expression with set operations and ORDER BY). nullptr
    // (position kept) when no query starts here or its ")" is missing.
    TCVXExprNodePtr Subquery(bool OneField, bool OneRow, TCVXExprNodeSubquery::TRole Role) {
        RejectSubquery();
        if (!E.LDataset) return nullptr;
        if (Word(rwSELECT)) return SubqueryAt(OneField, OneRow, Role);
        if (!Is(tktLeftParenthesis) || !StartsQuery()) return nullptr;
        const std::int32_t start = Pos();
        Advance();
        TCVXExprNodePtr node = SubqueryAt(OneField, OneRow, Role);
        // The end of the query stays in FSubqueryEnds although this attempt is dropped, so another
        // rule that starts at the same token can use it.
        if (!Is(tktRightParenthesis)) {
            Reset(start);
            return nullptr;
        }
        Advance();
        return node;
    }

    // Maps the token position where a query starts to the position after it. The numbers belong to
    // one command, which fits a parser that is made anew for each expression.
    std::unordered_map<std::int32_t, std::int32_t> FSubqueryEnds;

    // --- Limits ---
    struct TNest {
        // Counts one level for as long as the object lives, so returns and exceptions alike give
        // the level back. SearchCondition and ValueExpression each hold one, which bounds the
        // recursion through their parentheses and function arguments.
        explicit TNest(TCVXExpressionParser& p) : P(p) {
            if (++P.FNesting > MaxExpressionNesting) {
                // The destructor does not run for an object whose constructor throws, so the level
                // is taken back by hand before the exception leaves.
                --P.FNesting;
                throw ECVXException(kSQLTooComplex, "Expression is nested deeper than %d levels at line %d, column %d",
                                    {MaxExpressionNesting, P.Tok().LineNum, P.Tok().ColumnNum});
            }
        }
        ~TNest() { --P.FNesting; }
        TCVXExpressionParser& P;
    };

    // Frame of the numbered grammar rules. The body may return nullptr at any point with tokens
    // already consumed, because the start position is restored here. Only failures are remembered;
    // a rule that succeeded is run again when it is tried again. That works because a rule's
    // failure depends on its number, the position and settings that stay fixed during a parse.
    template <class F>
    TCVXExprNodePtr Rule(std::uint32_t Id, F&& Body) {
        // Each attempt counts, including those answered from the failure table, so the budget
        // measures backtracking and not only new work.
        if (++FWork > FBudget)
            throw ECVXException(kSQLTooComplex, "Expression is too complex to parse at line %d, column %d",
                                {Tok().LineNum, Tok().ColumnNum});
        const std::int32_t start = Pos();
        // The rule number fills the upper 32 bits and the token position the lower 32: rule 7 at
        // token 3 gives 0x0000000700000003. Two rules with the same number would block each other,
        // so a new rule needs a number that is not in use.
        const std::uint64_t key = (static_cast<std::uint64_t>(Id) << 32) | static_cast<std::uint32_t>(start);
        if (FFailed.Contains(key)) return nullptr;
        TCVXExprNodePtr r = Body();
        if (!r) {
            FFailed.Insert(key);
            Reset(start);
        }
        return r;
    }

    // --- Search conditions ---
    TCVXExprNodePtr BooleanTerm() {
        return Rule(2, [&]() -> TCVXExprNodePtr {
            TCVXExprNodePtr f = BooleanFactor();
            // A single factor is returned as it is, without an AND node around it. Several factors
            // become children of one node: a AND b AND c is AND(a, b, c), unlike OR, which nests.
            if (!f || !Word(rwAND)) return f;
            auto a = std::make_unique<TCVXExprNodeBoolean>(doAND, true);
            a->AddChild(std::move(f));
            while (Word(rwAND)) {
                Advance();
                TCVXExprNodePtr g = BooleanFactor();
                if (!g) FoundError(30069, "Boolean expression expected, but '%s' found at line %d, column %d");
                a->AddChild(std::move(g));
            }
            return a;
        });
    }

    // NOT binds tighter than AND, so NOT a AND b is AND(NOT(a), b). It applies to one BooleanTest,
    // which does not start with NOT itself; a doubled NOT needs parentheses, as in NOT (NOT a).
    TCVXExprNodePtr BooleanFactor() {
        return Rule(3, [&]() -> TCVXExprNodePtr {
            if (!Word(rwNOT)) return BooleanTest();
            Advance();
            TCVXExprNodePtr t = BooleanTest();
            if (!t) return nullptr;
            return Wrap(std::make_unique<TCVXExprNodeBoolean>(doNOT, true), std::move(t));
        });
    }

    // Handles IS [NOT] TRUE, FALSE and UNKNOWN after a condition. IS [NOT] NULL has been taken by
    // Predicate before control comes back here, so any other word after IS is an error.
    TCVXExprNodePtr BooleanTest() {
        return Rule(4, [&]() -> TCVXExprNodePtr {
            TCVXExprNodePtr p = BooleanPrimary();
            if (!p || !Word(rwIS)) return p;
            Advance();
            const bool negated = Word(rwNOT);
            if (negated) Advance();
            if (Word(rwTRUE) || Word(rwFALSE)) {
                // Word(rwTRUE) != negated: IS TRUE gives true != false and keeps the condition, IS
                // NOT FALSE gives false != true and keeps it too. IS FALSE and IS NOT TRUE compare
                // equal values and wrap the condition in NOT.
                const bool keep = Word(rwTRUE) != negated;  // IS TRUE, IS NOT FALSE
                Advance();
                return keep ? std::move(p) : Wrap(std::make_unique<TCVXExprNodeBoolean>(doNOT, true), std::move(p));
            }
            // UNKNOWN is the null state of a logical value, so the test becomes the same node as
            // IS NULL or IS NOT NULL.
            if (Word(rwUNKNOWN)) {
                Advance();
                return Wrap(std::make_unique<TCVXExprNodeBoolean>(negated ? doISNOTNULL : doISNULL, true), std::move(p));
            }
            Expected(30067, "TRUE, FALSE or UNKNOWN");
        });
    }

    // Predicate goes first because a parenthesis may open a value as well as a condition: (a + 1)
    // > 2 is a predicate. For (a = 1 OR b = 2) it fails, and the text is read as a condition in
    // parentheses. A bare value, such as a logical column, comes last.
    TCVXExprNodePtr BooleanPrimary() {
        return Rule(5, [&]() -> TCVXExprNodePtr {
            const std::int32_t start = Pos();
            if (TCVXExprNodePtr p = Predicate()) return p;
            if (Is(tktLeftParenthesis)) {
                Advance();
                TCVXExprNodePtr c = SearchCondition();
                if (c && Is(tktRightParenthesis)) {
                    Advance();
                    return c;
                }
                // Element is tried next inside the same rule, so the position must be restored
                // here and cannot wait for Rule to do it.
                Reset(start);
            }
            return Element();
        });
    }

    // Returns doUNDEFINED for any token that is not a comparison, and does not move the position.
    // The type test comes first so that a quoted text holding "=" is not taken for an operator.
    TCVXDataOperator CompareOperator() const {
        if (Tok().TokenType != tktString) return doUNDEFINED;
        if (Tok().Text == u"=") return doEQ;
        if (Tok().Text == u"<>") return doNE;
        if (Tok().Text == u"<") return doLT;
        if (Tok().Text == u">") return doGT;
        if (Tok().Text == u"<=") return doLE;
        if (Tok().Text == u">=") return doGE;
        return doUNDEFINED;
    }

    // Reads one value and lets the token after it choose the predicate: a comparison, IS NULL,
    // LIKE, BETWEEN or IN. With none of them it fails, and BooleanPrimary rereads the same value
    // as a plain element.
    TCVXExprNodePtr Predicate() {
        return Rule(6, [&]() -> TCVXExprNodePtr {
            if (TCVXExprNodePtr b = BooleanLiteral()) return b;
            if (Word(rwEXISTS)) return Exists();
            TCVXExprNodePtr e = Element();
            if (!e) return nullptr;
            const std::int32_t afterElement = Pos();
            if (const TCVXDataOperator op = CompareOperator(); op != doUNDEFINED) {
                Advance();
                if (Word(rwALL) || Word(rwANY) || Word(rwSOME)) {
                    // SOME is a synonym of ANY, so both map to qANY.
                    const TCVXQuantifier q = Word(rwALL) ? qALL : qANY;
                    Advance();
                    if (!E.LDataset) NotAvailable("A subquery");
                    // The set must have one column but may have any number of rows, since the
                    // quantifier decides how the rows are combined.
                    TCVXExprNodePtr s = Subquery(true, false, TCVXExprNodeSubquery::TRole::Set);
                    if (!s) Expected(30194, "SELECT");
                    // A quantified comparison takes its three-valued flag straight from the
                    // expression's setting, whereas MakeComparison works the flag out from its two
                    // operands.
                    auto c = std::make_unique<TCVXExprNodeComparison>(op, std::move(e), std::move(s), E.F3ValueLogic,
                                                                      E.FCaseInsensitive, E.FPartialKey);
                    c->FQuantifier = q;
                    return c;
                }
                if (TCVXExprNodePtr r = Element()) return MakeComparison(op, std::move(e), std::move(r));
                Reset(afterElement);
                return nullptr;
            }
            if (Word(rwIS)) {
                Advance();
                const bool negated = Word(rwNOT);
                if (negated) Advance();
                if (Word(rwNULL)) {
                    Advance();
                    return Wrap(std::make_unique<TCVXExprNodeBoolean>(negated ? doISNOTNULL : doISNULL, true),
                                std::move(e));
                }
                // IS TRUE, IS FALSE and IS UNKNOWN are left to BooleanTest. This rule gives up,
                // BooleanPrimary reads the value alone, and BooleanTest then finds IS again.
                return nullptr;
            }
            // NOT at this place belongs to the LIKE, BETWEEN or IN that must follow. It selects
            // the negated operator and does not add a NOT node.
            const bool negated = Word(rwNOT);
            if (negated) Advance();
            if (Word(rwLIKE)) {
                Advance();
                TCVXExprNodePtr p = Element();
                if (!p) return nullptr;
                return MakeLike(negated, std::move(e), std::move(p));
            }
            if (Word(rwBETWEEN)) {
                Advance();
                TCVXExprNodePtr lo = Element();
                // This AND belongs to BETWEEN. Element cannot read past it, so x BETWEEN 1 AND 5
                // AND y = 2 takes the first AND here and leaves the second to BooleanTerm. The
                // node's children are x, 1 and 5, in that order.
                if (!lo || !Word(rwAND)) return nullptr;
                Advance();
                TCVXExprNodePtr hi = Element();
                if (!hi) return nullptr;
                auto b = std::make_unique<TCVXExprNodeBoolean>(negated ? doNOTBETWEEN : doBETWEEN, true);
                b->AddChild(std::move(e));
                b->AddChild(std::move(lo));
                b->AddChild(std::move(hi));
                return b;
            }
            if (Word(rwIN)) {
                Advance();
                if (!Is(tktLeftParenthesis)) return nullptr;
                Advance();
                if (StartsQuery()) {
                    if (!E.LDataset) NotAvailable("A subquery");
                    // IN (SELECT ...), or IN ((SELECT ...) UNION ...) when the
                    // query fills the parentheses (else a list of values).
                    const bool direct = Word(rwSELECT);
                    const std::int32_t inside = Pos();
                    TCVXExprNodePtr set = SubqueryAt(true, false, TCVXExprNodeSubquery::TRole::Set);
                    // The query is the whole set when SELECT directly followed the "(" or when ")"
                    // comes right after it.
                    if (direct || Is(tktRightParenthesis)) {
                        auto in = std::make_unique<TCVXExprNodeBoolean>(negated ? doNOTIN : doIN, true);
                        in->AddChild(std::move(e));
                        in->AddChild(std::move(set));
                        if (Is(tktRightParenthesis)) Advance();
                        return in;
                    }
                    // For IN ((SELECT MAX(a) FROM t), 5) the query ends before a comma, so the
                    // position returns to just after the outer "(" and the subquery is read again
                    // as the first value of a list.
                    Reset(inside);
                }
                auto in = std::make_unique<TCVXExprNodeBoolean>(negated ? doNOTIN : doIN, true);
                in->AddChild(std::move(e));
                bool afterComma = false;
                // An empty list ends the loop at once and leaves the tested value as the only
                // child. After a comma ")" does not end the loop: ValueExpression fails on it, and
                // so does the whole predicate.
                while (!(Is(tktRightParenthesis) && !afterComma)) {
                    TCVXExprNodePtr item = ValueExpression();
                    if (!item) return nullptr;
                    in->AddChild(std::move(item));
                    afterComma = Is(tktComma);
                    if (afterComma) Advance();
                }
                Advance();
                return in;
            }
            return nullptr;
        });
    }

    // EXISTS, any number of "(", the query, then every ")" (30492 for a missing one).
    TCVXExprNodePtr Exists() {
        if (!E.LDataset) NotAvailable("A subquery");
        Advance();
        // Counts the parentheses opened before the query, so that as many closing ones are
        // required after it.
        int open = 0;
        while (Is(tktLeftParenthesis)) {
            ++open;
            Advance();
        }
        auto exists = std::make_unique<TCVXExprNodeBoolean>(doEXISTS, true);
        // Both requirements are off because EXISTS depends on rows and not on columns: SELECT * or
        // several columns are as good as one.
        exists->AddChild(SubqueryAt(false, false, TCVXExprNodeSubquery::TRole::Exists));
        for (; open > 0; --open) {
            if (!Is(tktRightParenthesis))
                throw ECVXException(30492, "Missing symbol ')' at line %d, column %d", {Tok().LineNum, Tok().ColumnNum});
            Advance();
        }
        return exists;
    }

    // Settles three things before it builds the node: whether a trailing "*" asks for a partial
    // match, whether the comparison is really a null test, and whether it uses three-valued logic.
    // The order matters, since the partial step may alter a constant that the later tests look at.
    TCVXExprNodePtr MakeComparison(TCVXDataOperator op, TCVXExprNodePtr l, TCVXExprNodePtr r) {
        auto isStringConst = [](const TCVXExprNode& n) { return n.IsConst() && IsStringFieldType(n.Value.DataType()); };
        bool partial = false;
        if (E.FPartialKey) {
            // The constant may stand on either side, as in 'ab*' = Name, so both are examined. The
            // cast to TCVXExprNodeConst rests on the IsConst test.
            for (TCVXExprNode* side : {l.get(), r.get()}) {
                if (!isStringConst(*side) || side->Value.IsNull()) continue;
                // Its value shapes the comparison: a new value needs a new parse.
                static_cast<TCVXExprNodeConst*>(side)->ParamTokenNo = -1;
                const rtl::String s = side->Value.AsWideString();
                // The partial flag needs the asterisk as well as the setting: with FPartialKey on,
                // 'ab*' matches partially while 'ab' is still compared as a whole.
                if (s.empty() || s.back() != u'*') continue;
                static_cast<TCVXExprNodeConst*>(side)->TruncateForPartialCompare();
                partial = true;
            }
        }
        // A field compared with an empty text, a NULL text or date is its IS NULL test.
        auto nullTextConst = [](const TCVXExprNode& n) {
            return n.IsConst() && n.Value.IsNull() &&
                   (IsStringFieldType(n.Value.DataType()) || IsDateTimeFieldType(n.Value.DataType()));
        };
        if (op == doEQ || op == doNE) {
            // Points at the operand that is the field. That one moves into the null test, and the
            // constant is dropped. The bare word NULL does not lead here, because NullLiteral
            // gives it an integer type.
            TCVXExprNodePtr* field = nullptr;
            if (l->IsField() && nullTextConst(*r)) field = &l;
            else if (r->IsField() && nullTextConst(*l)) field = &r;
            if (field)
                return Wrap(std::make_unique<TCVXExprNodeBoolean>(op == doEQ ? doISNULL : doISNOTNULL, true),
                            std::move(*field));
        }
        auto typedConst = [](const TCVXExprNode& n) {
            return n.IsConst() && (IsStringFieldType(n.Value.DataType()) || IsDateTimeFieldType(n.Value.DataType()) ||
                                   n.Value.IsNull());
        };
        // Two-valued logic is used for a field against a text, date or NULL constant: Name = 'x'
        // is two-valued, while Amount = 5 and Amount = Price keep three values.
        bool threeValued = !((l->IsField() && typedConst(*r)) || (r->IsField() && typedConst(*l)));
        auto valueConst = [](const TCVXExprNode& n) { return n.IsConst() && !n.Value.IsNull(); };
        // A text constant against anything but a non-null constant is two-valued as well, so
        // UPPER(Name) = 'X' is included. 1 = 'a' compares two known constants and stays
        // three-valued.
        if ((isStringConst(*l) && !valueConst(*r)) || (isStringConst(*r) && !valueConst(*l))) threeValued = false;
        return std::make_unique<TCVXExprNodeComparison>(op, std::move(l), std::move(r), threeValued,
                                                        E.FCaseInsensitive, partial);
    }

    // Starts after the pattern, at an optional ESCAPE. With ESCAPE the LIKE node is returned with
    // its pattern unchanged; without it a suitable constant pattern may be turned into a partial
    // comparison.
    TCVXExprNodePtr MakeLike(bool negated, TCVXExprNodePtr value, TCVXExprNodePtr pattern) {
        if (Word(rwESCAPE)) {
            Advance();
            // The escape character may come from a parameter's value or from the token itself. An
            // empty text and one longer than a single character both end in error 20294.
            const rtl::String escape = Is(tktParameter) && Tok().ParamValue ? Tok().ParamValue->AsWideString() : Tok().Text;
            if (escape.size() != 1)
                throw ECVXException(20294,
                                    "Invalid escape character length (should be a single character) at line %d, "
                                    "column %d",
                                    {Tok().LineNum, Tok().ColumnNum});
            Advance();
            auto like = std::make_unique<TCVXExprNodeBoolean>(negated ? doNOTLIKE : doLIKE, E.FCaseInsensitive);
            like->EscapeStr = escape;
            like->AddChild(std::move(value));
            like->AddChild(std::move(pattern));
            return like;
        }
        // The pattern's value decides the node: a new value needs a new parse.
        if (pattern->IsConst()) static_cast<TCVXExprNodeConst&>(*pattern).ParamTokenNo = -1;
        // A pattern that amounts to a partial comparison is cut down and compared with = or, for
        // NOT LIKE, with <>. The final true is the partial flag, and the false before
        // E.FCaseInsensitive turns three-valued logic off.
        if (pattern->IsConst() &&
            static_cast<TCVXExprNodeConst&>(*pattern).IsLikePatternEqualToPartialComparePattern()) {
            static_cast<TCVXExprNodeConst&>(*pattern).TruncateForPartialCompare();
            return std::make_unique<TCVXExprNodeComparison>(negated ? doNE : doEQ, std::move(value), std::move(pattern),
                                                            false, E.FCaseInsensitive, true);
        }
        auto like = std::make_unique<TCVXExprNodeBoolean>(negated ? doNOTLIKE : doLIKE, E.FCaseInsensitive);
        like->AddChild(std::move(value));
        like->AddChild(std::move(pattern));
        return like;
    }

    // One operand of a predicate. A subquery standing here as a whole must give one column and one
    // row, so it is tried first with both requirements on.
    TCVXExprNodePtr Element() {
        return Rule(7, [&]() -> TCVXExprNodePtr {
            const std::int32_t start = Pos();
            if (TCVXExprNodePtr q = Subquery(true, true, TCVXExprNodeSubquery::TRole::Value)) {
                // A subquery that is only part of a value ((SELECT ...) + 1)
                // is read as a value expression instead.
                if (!IsValueOperatorText()) return q;
                // In (SELECT ...) + 1 the "+" shows that the subquery is only the first operand,
                // so ValueExpression gets the text from its start.
                Reset(start);
            }
            // Tried before the general rule so that a NULL parameter keeps its declared type, or
            // becomes an integer null when that type is unknown.
            if (TCVXExprNodePtr n = NullLiteral()) return n;
            return ValueExpression();
        });
    }
    // Holds just the operators that continue a value. A comparison after a subquery does not
    // count, so (SELECT ...) = 5 keeps the subquery as an operand.
    bool IsValueOperatorText() const {
        return Tok().TokenType == tktString &&
               (Tok().Text == u"+" || Tok().Text == u"-" || Tok().Text == u"*" || Tok().Text == u"/" || Tok().Text == u"||");
    }

    // --- Value expressions ---
    static TCVXExprNodePtr Wrap(std::unique_ptr<TCVXExprNode> Parent, TCVXExprNodePtr Child) {
        Parent->AddChild(std::move(Child));
        return Parent;
    }
    // ParamTokenNo: the parameter token the value was read from (-1: none).
    static TCVXExprNodePtr Constant(const TCVXVariant& Value, std::int32_t ParamTokenNo = -1) {
        auto c = std::make_unique<TCVXExprNodeConst>();
        c->Value.Assign(Value, true);
        c->ParamTokenNo = ParamTokenNo;
        return c;
    }
    // Names and operators share tktString, so ColumnReference uses this list to avoid reading "+"
    // or "=" as a column.
    bool IsOperatorText() const {
        static constexpr std::u16string_view ops[] = {u"=", u"<", u">", u"<=", u">=", u"<>", u"+",
                                                      u"-", u"*", u"/", u"||", u"|"};
        return std::find(std::begin(ops), std::end(ops), Tok().Text) != std::end(ops);
    }
    // Tests the type of the parameter at the current token. The null test on ParamValue must come
    // before DataType(), since a parameter token need not carry a value.
    bool ParamOf(bool (*TypeTest)(TCVXBaseFieldType)) const {
        return Is(tktParameter) && Tok().ParamValue && TypeTest(Tok().ParamValue->DataType());
    }

    // Collects a whole sum in one node: a - b + c becomes ADD(a, SUB(b), c), where a SUB with one
    // child negates it. A single term is returned without an ADD node. If an operand is not
    // numeric the entire rule fails, which gives the date and string rules their turn at the same
    // text.
    TCVXExprNodePtr Numeric() {
        return Rule(10, [&]() -> TCVXExprNodePtr {
            TCVXExprNodePtr t = Term();
            if (!t) return nullptr;
            if (Sym(u"+") || Sym(u"-")) {
                auto add = std::make_unique<TCVXExprNodeArithmetic>(doADD);
                add->AddChild(std::move(t));
                while (Sym(u"+") || Sym(u"-")) {
                    const bool minus = Sym(u"-");
                    Advance();
                    TCVXExprNodePtr n = Term();
                    if (!n) return nullptr;
                    // Wrapping the subtracted term keeps each sign with its own operand, so the
                    // flat list needs no record of the operators between them.
                    if (minus) n = Wrap(std::make_unique<TCVXExprNodeArithmetic>(doSUB), std::move(n));
                    add->AddChild(std::move(n));
                }
                t = std::move(add);
            }
            if (Sym(u"||")) return nullptr;  // the string rule takes it
            return t;
        });
    }

    // Builds pairs from the left, because the order matters once division is involved: a / b * c
    // is MUL(DIV(a, b), c). It cannot be flattened the way Numeric flattens a sum.
    TCVXExprNodePtr Term() {
        return Rule(11, [&]() -> TCVXExprNodePtr {
            TCVXExprNodePtr t = Factor();
            while (t && (Sym(u"*") || Sym(u"/"))) {
                auto op = std::make_unique<TCVXExprNodeArithmetic>(Sym(u"*") ? doMUL : doDIV);
                Advance();
                TCVXExprNodePtr f = Factor();
                if (!f) return nullptr;
                op->AddChild(std::move(t));
                op->AddChild(std::move(f));
                t = std::move(op);
            }
            return t;
        });
    }

    // Accepts one sign at most. A plus leaves no trace, and a minus becomes a SUB with one child,
    // so -5 is SUB(5) and not a negative constant.
    TCVXExprNodePtr Factor() {
        return Rule(12, [&]() -> TCVXExprNodePtr {
            const bool minus = Sym(u"-");
            if (minus || Sym(u"+")) Advance();
            TCVXExprNodePtr p = NumericPrimary();
            if (!p || !minus) return p;
            return Wrap(std::make_unique<TCVXExprNodeArithmetic>(doSUB), std::move(p));
        });
    }

    TCVXExprNodePtr NumericPrimary() {
        return Rule(13, [&]() -> TCVXExprNodePtr {
            // A quoted text is a text constant (Literal), never a number.
            if (Is(tktQuotedString)) return nullptr;
            const std::int32_t start = Pos();
            if (TCVXExprNodePtr v = ValuePrimary()) {
                // Only a constant has its type checked here; a column, function or subquery is
                // accepted as it is. A date or logical constant is turned down so that the rules
                // for those kinds can read it.
                if (!v->IsConst() || IsNumericFieldType(v->Value.DataType())) return v;
                Reset(start);
                return nullptr;
            }
            return NumericFunction();
        });
    }

    // The operand shared by the numeric and string rules, tried from literals down to CAST. The
    // parenthesised branch goes back to ValueExpression and so reopens the whole grammar at one
    // more nesting level.
    TCVXExprNodePtr ValuePrimary() {
        return Rule(14, [&]() -> TCVXExprNodePtr {
            if (TCVXExprNodePtr n = Literal()) return n;
            if (TCVXExprNodePtr n = ColumnReference()) return n;
            if (TCVXExprNodePtr n = Aggregate()) return n;
            // Asks for one column but not for one row, unlike the first attempt in Element.
            if (TCVXExprNodePtr n = Subquery(true, false, TCVXExprNodeSubquery::TRole::Value)) return n;
            if (TCVXExprNodePtr n = Coalesce()) return n;
            if (TCVXExprNodePtr n = Case()) return n;
            if (Is(tktLeftParenthesis)) {
                const std::int32_t start = Pos();
                Advance();
                TCVXExprNodePtr v = ValueExpression();
                if (v && Is(tktRightParenthesis)) {
                    Advance();
                    return v;
                }
                Reset(start);
            }
            return Cast();
        });
    }

    // Reads a number, a quoted text, a parameter or a typed date literal. Numbers take the
    // narrowest type: 32-bit, then 64-bit, and double for tktFloat.
    TCVXExprNodePtr Literal() {
        return Rule(15, [&]() -> TCVXExprNodePtr {
            // A whole number of up to 18 digits goes straight into its
            // constant, as the text read as a number would (below); no
            // text value, casts and copy of it are made for it.
            if (Is(tktInt) && !Tok().Text.empty() && Tok().Text.size() <= 18) {
                std::int64_t i = 0;
                bool digits = true;
                // The limit of 18 digits keeps the sum in range: the largest, 999999999999999999,
                // is below the 64-bit maximum of 9223372036854775807, which a 19-digit number
                // could exceed.
                for (const char16_t ch : Tok().Text) {
                    digits = digits && ch >= u'0' && ch <= u'9';
                    i = i * 10 + (ch - u'0');
                }
                if (digits) {
                    auto c = std::make_unique<TCVXExprNodeConst>();
                    // Uses the same limit as the general path below, so both give one type for one
                    // number: 2147483646 is stored in 32 bits and 2147483647 already in 64.
                    if (i < 2147483647)
                        c->Value.SetAsInteger(static_cast<std::int32_t>(i));
                    else
                        c->Value.SetAsInt64(i);
                    Advance();
                    return c;
                }
            }
            TCVXVariant v;
            // Has to be noted before Advance, while Pos() still names the parameter token. It
            // stays -1 for a value written in the text.
            const std::int32_t param = Is(tktParameter) ? Pos() : -1;
            if (Is(tktInt)) {
                v.SetAsWideString(Tok().Text);
                v.Cast(bftSignedInt64);
                const std::int64_t i = v.AsInt64();
                if (i > -2147483647 && i < 2147483647) v.Cast(bftSignedInt32);
            } else if (Is(tktFloat)) {
                v.SetAsWideString(Tok().Text);
                v.Cast(bftDouble);
            } else if (ParamOf(IsNumericFieldType) || ParamOf(IsStringFieldType) || ParamOf(IsBLOBFieldType)) {
                v.Assign(*Tok().ParamValue, true);
            } else if (Is(tktQuotedString)) {
                v.Clear(bftWideVarchar);
                v.SetAsWideString(Tok().Text);
                v.TryToReduceWideStringToAnsiString();
            } else if (Word(rwDATE) || Word(rwTIME) || Word(rwTIMESTAMP)) {
                // Returns at once because DateTimeLiteral consumes its own tokens; the Advance
                // below would skip one more.
                return DateTimeLiteral();
            } else {
                return nullptr;
            }
            Advance();
            return Constant(v, param);
        });
    }

    // Called at DATE, TIME or TIMESTAMP, which must be followed by a quoted text. From here on a
    // mismatch throws and does not fail the rule, so these words cannot serve as unbracketed
    // column names.
    TCVXExprNodePtr DateTimeLiteral() {
        // The word is kept because Advance replaces the current token, and both the choice of
        // parser and the error codes depend on it.
        const TReservedWord w = Tok().ReservedWord;
        Advance();
        if (!Is(tktQuotedString)) {
            if (w == rwDATE)
                throw ECVXException(20283, "Date string expected \"YYYY-MM-DD\", but found \"%s\" at line %d, column %d",
                                    {Tok().Text, Tok().LineNum, Tok().ColumnNum});
            throw ECVXException(w == rwTIME ? 20285 : 20287,
                                "Time string expected \"HH:MM:SS\", but found \"%s\" at line %d, column %d",
                                {Tok().Text, Tok().LineNum, Tok().ColumnNum});
        }
        // The text is still the current token while it is parsed, so a badly formed date is quoted
        // in the error. Advance follows only after success.
        const rtl::AnsiString text = rtl::UnicodeToAnsi(Tok().Text);
        TDateTime dt = 0;
        TCVXVariant v;
        if (w == rwDATE) {
            if (!TryParseSQLDate(text, dt)) Expected(20284, "YYYY-MM-DD");
            v.SetAsTDate(dt);
        } else if (w == rwTIME) {
            if (!TryParseSQLTime(text, dt)) Expected(20286, "HH:MM:SS");
            v.SetAsTTime(dt);
        } else {
            if (!TryParseSQLTimestamp(text, dt)) Expected(20288, "YYYY-MM-DD");
            v.SetAsTDateTime(dt);
        }
        Advance();
        return Constant(v);
    }

    // The word NULL has no type of its own and gets a 32-bit integer null. A NULL parameter keeps
    // its type, except that bftUnknown is replaced by the same integer type.
    TCVXExprNodePtr NullLiteral() {
        return Rule(8, [&]() -> TCVXExprNodePtr {
            TCVXVariant v;
            const std::int32_t param = Is(tktParameter) ? Pos() : -1;
            if (Word(rwNULL)) {
                v.Clear(bftSignedInt32);
            } else if (Is(tktParameter) && Tok().ParamValue && Tok().ParamValue->IsNull()) {
                const TCVXBaseFieldType t = Tok().ParamValue->DataType();
                v.Clear(t == bftUnknown ? bftSignedInt32 : t);
            } else {
                return nullptr;
            }
            Advance();
            return Constant(v, param);
        });
    }

    // Takes the words TRUE and FALSE and parameters of the logical type. Literal does not name the
    // logical type among those it tests, so such a parameter is picked up here.
    TCVXExprNodePtr BooleanLiteral() {
        return Rule(27, [&]() -> TCVXExprNodePtr {
            TCVXVariant v;
            const std::int32_t param = Is(tktParameter) ? Pos() : -1;
            if (Word(rwTRUE) || Word(rwFALSE)) v.SetAsBoolean(Word(rwTRUE));
            else if (Is(tktParameter) && Tok().ParamValue && Tok().ParamValue->DataType() == bftLogical) v.Assign(*Tok().ParamValue, true);
            else return nullptr;
            Advance();
            return Constant(v, param);
        });
    }

    // Reads name or table.name. The first name is held as the field and becomes the table when a
    // dot follows: in t.a, "t" moves to table and "a" replaces it. Without a dot the table name
    // stays empty.
    TCVXExprNodePtr ColumnReference() {
        return Rule(16, [&]() -> TCVXExprNodePtr {
            // A bracketed name is accepted whatever its text, so [+] can be a column, whereas an
            // unbracketed operator cannot.
            const bool name = Is(tktBracketedString) || (Is(tktString) && !IsOperatorText());
            if (!name) return nullptr;
            rtl::String table, field = Tok().Text;
            Advance();
            if (Is(tktDot)) {
                Advance();
                if (!(Is(tktBracketedString) || (Is(tktString) && !IsOperatorText()))) return nullptr;
                table = std::move(field);
                field = Tok().Text;
                Advance();
            }
            if (Is(tktLeftParenthesis)) return nullptr;  // a function name
            // The node takes the cursor the expression has at this moment.
            // TCVXExpression::AssignCursor hands the tree another one later.
            return std::make_unique<TCVXExprNodeField>(E.LCursor, std::move(field), std::move(table));
        });
    }

    // The function word commits the rule: without a "(" after it an error is thrown, so a column
    // named Count has to be written in brackets.
    TCVXExprNodePtr Aggregate() {
        return Rule(17, [&]() -> TCVXExprNodePtr {
            // No initial value is needed, because each branch below either sets it or leaves the
            // rule.
            TCVXDataOperator op;
            if (Word(rwCOUNT)) op = doCOUNT;
            else if (Word(rwSUM)) op = doSUM;
            else if (Word(rwAVG)) op = doAVG;
            else if (Word(rwMIN)) op = doMIN;
            else if (Word(rwMAX)) op = doMAX;
            else return nullptr;
            Advance();
            Require(Is(tktLeftParenthesis), 30074, "(");
            // COUNT(*) gets an operator of its own and has no child, while COUNT(x) counts through
            // its argument. The star must be caught before ValueExpression, which cannot start
            // with "*".
            if (op == doCOUNT && Sym(u"*")) {
                Advance();
                Require(Is(tktRightParenthesis), 30073, ")");
                return std::make_unique<TCVXExprNodeAggregated>(doCOUNTALL, false);
            }
            const bool distinct = Word(rwDISTINCT);
            if (distinct) Advance();
            TCVXExprNodePtr v = ValueExpression();
            if (!v) ArgumentExpected(30102, DataOperatorText(op));
            Require(Is(tktRightParenthesis), 30075, ")");
            return Wrap(std::make_unique<TCVXExprNodeAggregated>(op, distinct), std::move(v));
        });
    }

    // Gathers the arguments as children in the order written. The loop stops at the first position
    // where no value can be read, and Require then decides whether that position is a proper end.
    TCVXExprNodePtr Coalesce() {
        return Rule(18, [&]() -> TCVXExprNodePtr {
            if (!Word(rwCOALESCE)) return nullptr;
            Advance();
            Require(Is(tktLeftParenthesis), 20275, "(");
            auto node = std::make_unique<TCVXExprNodeCase>(TCVXExprNodeCase::TKind::Coalesce, false);
            while (TCVXExprNodePtr a = ValueExpression()) {
                node->AddChild(std::move(a));
                if (!Is(tktComma)) break;
                Advance();
            }
            if (node->ChildCount() == 0)
                throw ECVXException(20276, "COALESCE arguments are missing at line %d, column %d", {Tok().LineNum, Tok().ColumnNum});
            Require(Is(tktRightParenthesis), 20275, ")");
            return node;
        });
    }

    // Reads both forms. A searched CASE has WHEN right after CASE and takes a condition in each
    // branch; a simple one has an input value first and takes values to compare with it.
    TCVXExprNodePtr Case() {
        return Rule(19, [&]() -> TCVXExprNodePtr {
            if (!Word(rwCASE)) return nullptr;
            Advance();
            const bool searched = Word(rwWHEN);
            // The parts are gathered before the node exists, because its constructor needs to know
            // about ELSE and that shows only at the end. CASE a WHEN 1 THEN 'x' ELSE 'y' END gives
            // a, 1, 'x', 'y'; a searched CASE has the same layout without the leading input.
            std::vector<TCVXExprNodePtr> parts;
            if (!searched) {
                TCVXExprNodePtr input = ValueExpression();
                if (!input) FoundError(30467, "Input expression for CASE function expected, but '%s' found at line %d, column %d");
                parts.push_back(std::move(input));
                if (!Word(rwWHEN)) Expected(30468, "WHEN");
            }
            const char* whenMessage = "When Expression for CASE function expected, but '%s' found at line %d, column %d";
            while (Word(rwWHEN)) {
                Advance();
                // The kind of WHEN part was fixed by the first token after CASE and holds for all
                // branches, so the two forms cannot be mixed.
                TCVXExprNodePtr when = searched ? SearchCondition() : ValueExpression();
                if (!when && searched)
                    FoundError(30474, "Search Condition for CASE function expected, but '%s' found at line %d, column %d");
                if (!when) FoundError(30469, whenMessage);
                Require(Word(rwTHEN), searched ? 30475 : 30470, "THEN");
                TCVXExprNodePtr result = ValueExpression();
                if (!result) FoundError(searched ? 30476 : 30469, whenMessage);
                parts.push_back(std::move(when));
                parts.push_back(std::move(result));
            }
            const bool hasElse = Word(rwELSE);
            if (hasElse) {
                Advance();
                TCVXExprNodePtr e = ValueExpression();
                if (!e)
                    FoundError(searched ? 30477 : 30471,
                               "'Else Result Expression' for CASE function expected, but '%s' found at line %d, column %d");
                parts.push_back(std::move(e));
            }
            Require(Word(rwEND), searched ? 30478 : 30472, "END");
            auto node = std::make_unique<TCVXExprNodeCase>(
                searched ? TCVXExprNodeCase::TKind::Searched : TCVXExprNodeCase::TKind::Simple, hasElse);
            for (auto& p : parts) node->AddChild(std::move(p));
            return node;
        });
    }

    // Reads CAST(value AS type) or CAST(value, type), with an optional size after the type as in
    // VARCHAR(20). Once CAST has been read, each mismatch is an error.
    TCVXExprNodePtr Cast() {
        return Rule(20, [&]() -> TCVXExprNodePtr {
            if (!Word(rwCAST)) return nullptr;
            Advance();
            Require(Is(tktLeftParenthesis), 30076, "(");
            TCVXExprNodePtr v = NullLiteral();
            if (!v) v = ValueExpression();
            if (!v) ArgumentExpected(30076, "CAST");
            Require(Word(rwAS) || Is(tktComma), 30076, "AS");
            // The type is looked up by the token's text alone, whatever its token type, so a type
            // name may be a reserved word or a plain one.
            const TCVXAdvancedFieldType type = SQLNameToAdvancedFieldType(rtl::UnicodeToAnsi(Tok().Text));
            if (type == aftUnknown || !IsValidCastType(type))
                throw ECVXException(30077, "Cannot convert an expression to specified type: '%s'",
                                    {AdvancedFieldTypeToSQLName(type)});
            Advance();
            TCVXExprNodePtr size;
            if (Is(tktLeftParenthesis)) {
                Advance();
                // The size has to be a literal or a parameter; a computed size is not read.
                // Without parentheses size stays null, and the node receives that null.
                size = Literal();
                if (!size || !IsNumericFieldType(size->Value.DataType())) Expected(30465, "size");
                Require(Is(tktRightParenthesis), 30465, ")");
            }
            Require(Is(tktRightParenthesis), 30076, ")");
            return std::make_unique<TCVXExprNodeCast>(std::move(v), type, std::move(size));
        });
    }

    // Covers date arithmetic that Numeric could not read, in three forms: a date followed by + or
    // - and a value, a text or column minus a date, and a parenthesised date expression. A date
    // standing alone makes it fail, and ValueExpression tries DateTimePrimary next.
    TCVXExprNodePtr DateTimeValueExpression() {
        return Rule(21, [&]() -> TCVXExprNodePtr {
            const std::int32_t start = Pos();
            if (TCVXExprNodePtr p = DateTimePrimary()) {
                if (Sym(u"+") || Sym(u"-")) {
                    const bool minus = Sym(u"-");
                    Advance();
                    if (TCVXExprNodePtr v = ValueExpression()) {
                        // The offset is wrapped in a node with one child that carries its sign:
                        // SYSDATE + 1 is ADD(SYSDATE, ADD(1)) and SYSDATE - 1 is ADD(SYSDATE,
                        // SUB(1)). The outer node is thus ADD in either case.
                        auto inner = std::make_unique<TCVXExprNodeArithmetic>(minus ? doSUB : doADD);
                        inner->AddChild(std::move(v));
                        auto add = std::make_unique<TCVXExprNodeArithmetic>(doADD);
                        add->AddChild(std::move(p));
                        add->AddChild(std::move(inner));
                        return add;
                    }
                }
            }
            // The forms are alternatives within one rule, so each must start from the same token,
            // even if the one before had consumed a date and a sign.
            Reset(start);
            if (TCVXExprNodePtr s = StringValueExpression()) {
                // Only "-" is tested, since StringValueExpression has already taken each "+" as a
                // concatenation. ShipDate - SYSDATE becomes ADD(ShipDate, SUB(SYSDATE)).
                if (Sym(u"-")) {
                    Advance();
                    if (TCVXExprNodePtr p = DateTimePrimary()) {
                        auto add = std::make_unique<TCVXExprNodeArithmetic>(doADD);
                        add->AddChild(std::move(s));
                        add->AddChild(Wrap(std::make_unique<TCVXExprNodeArithmetic>(doSUB), std::move(p)));
                        return add;
                    }
                }
            }
            Reset(start);
            if (Is(tktLeftParenthesis)) {
                Advance();
                if (TCVXExprNodePtr d = DateTimeValueExpression()) {
                    Require(Is(tktRightParenthesis), 30501, ")");
                    return d;
                }
            }
            return nullptr;
        });
    }

    // Reads a single date value. SYSDATE, NOW and CURRENT_TIMESTAMP all give the same doSYSDATE
    // node. The format of TODATE must be a quoted text because the node receives it when it is
    // built, while the value to convert becomes its child.
    TCVXExprNodePtr DateTimePrimary() {
        return Rule(22, [&]() -> TCVXExprNodePtr {
            if (Word(rwSYSDATE) || Word(rwNOW) || Word(rwCURRENT_TIMESTAMP)) {
                Advance();
                return std::make_unique<TCVXExprNodeDateFunction>(doSYSDATE);
            }
            if (Word(rwCURRENT_TIME) || Word(rwCURRENT_DATE)) {
                const TCVXDataOperator op = Word(rwCURRENT_TIME) ? doCURRENT_TIME : doCURRENT_DATE;
                Advance();
                return std::make_unique<TCVXExprNodeDateFunction>(op);
            }
            if (Word(rwTODATE)) {
                Advance();
                Require(Is(tktLeftParenthesis), 30105, "(");
                TCVXExprNodePtr s = ValueExpression();
                if (!s) ArgumentExpected(30107, "ToDate");
                Require(Is(tktComma), 30108, ",");
                if (!Is(tktQuotedString))
                    FoundError(30109, "Const DateFormat string expected, but '%s' found at line %d, column %d");
                auto node = std::make_unique<TCVXExprNodeDateFunction>(doTODATE, Tok().Text);
                Advance();
                Require(Is(tktRightParenthesis), 30106, ")");
                return Wrap(std::move(node), std::move(s));
            }
            if (ParamOf(IsDateTimeFieldType)) {
                // Built before Advance, because both the value and the recorded position belong to
                // the parameter token.
                TCVXExprNodePtr c = Constant(*Tok().ParamValue, Pos());
                Advance();
                return c;
            }
            return nullptr;
        });
    }

    // Joins any number of parts in one CONCAT node, so a || b || c has three children. A single
    // part is returned without the node.
    TCVXExprNodePtr StringValueExpression() {
        return Rule(23, [&]() -> TCVXExprNodePtr {
            TCVXExprNodePtr c = CharacterPrimary();
            // "+" concatenates as well. Within ValueExpression this comes into play after Numeric
            // has declined the text, for example because an operand is quoted.
            if (!c || !(Sym(u"||") || Sym(u"+"))) return c;
            auto concat = std::make_unique<TCVXExprNodeStringFunction>(doCONCAT);
            concat->AddChild(std::move(c));
            while (Sym(u"||") || Sym(u"+")) {
                Advance();
                if (TCVXExprNodePtr n = CharacterPrimary()) concat->AddChild(std::move(n));
            }
            return concat;
        });
    }

    TCVXExprNodePtr CharacterPrimary() {
        return Rule(24, [&]() -> TCVXExprNodePtr {
            if (TCVXExprNodePtr n = ValuePrimary()) return n;
            if (TCVXExprNodePtr n = StringFunction()) return n;
            return DateTimePrimary();
        });
    }

    // Functions that give a text. As with the other functions, the opening word commits the rule,
    // so a wrong argument or symbol throws with a code that names the place.
    TCVXExprNodePtr StringFunction() {
        return Rule(25, [&]() -> TCVXExprNodePtr {
            TCVXDataOperator op = doUNDEFINED;
            if (Word(rwUPPER)) op = doUPPER;
            else if (Word(rwLOWER)) op = doLOWER;
            else if (Word(rwTRIM)) op = doTRIM;
            else if (Word(rwLTRIM)) op = doLTRIM;
            else if (Word(rwRTRIM)) op = doRTRIM;
            if (op != doUNDEFINED) {
                Advance();
                Require(Is(tktLeftParenthesis), 30090, "(");
                // The argument is read by the string rule, so a "+" inside UPPER(a + b)
                // concatenates, although the same text would be tried as a sum elsewhere.
                TCVXExprNodePtr s = StringValueExpression();
                if (!s)
                    throw ECVXException(30092,
                                        "String argument expected for function '%s', but '%s' found at line %d, column %d",
                                        {DataOperatorText(op), Tok().Text, Tok().LineNum, Tok().ColumnNum});
                Require(Is(tktRightParenthesis), 30091, ")");
                return Wrap(std::make_unique<TCVXExprNodeStringFunction>(op), std::move(s));
            }
            if (Word(rwSUBSTRING)) {
                const std::string name = DataOperatorText(doSUBSTRING);
                Advance();
                Require(Is(tktLeftParenthesis), 30098, "(");
                TCVXExprNodePtr s = ValueExpression();
                if (!s) ArgumentExpected(30099, name);
                // SUBSTRING(s FROM 2 FOR 3) and SUBSTRING(s, 2, 3) give the same node. The words
                // and the commas can also be mixed, since each separator is checked on its own.
                Require(Word(rwFROM) || Is(tktComma), 30100, ",' or 'from");
                TCVXExprNodePtr start = Numeric();
                if (!start) ArgumentExpected(30101, name);
                auto node = std::make_unique<TCVXExprNodeStringFunction>(doSUBSTRING);
                node->AddChild(std::move(s));
                node->AddChild(std::move(start));
                // The length is optional: the node has two children without it and three with it.
                if (Word(rwFOR) || Is(tktComma)) {
                    Advance();
                    TCVXExprNodePtr length = Numeric();
                    if (!length) ArgumentExpected(30101, name);
                    node->AddChild(std::move(length));
                    Require(Is(tktRightParenthesis), 30104, ")");
                } else {
                    Require(Is(tktRightParenthesis), 30103, ")' or ',' or 'FOR");
                }
                return node;
            }
            if (Word(rwTOSTRING)) {
                Advance();
                Require(Is(tktLeftParenthesis), 30093, "(");
                TCVXExprNodePtr v = ValueExpression();
                if (!v) ArgumentExpected(30094, DataOperatorText(doTOSTRING));
                Require(Is(tktComma) || Word(rwFROM), 30095, ",");
                if (!Is(tktQuotedString))
                    FoundError(30096, "Const DateFormat string expected, but '%s' found at line %d, column %d");
                // The format text goes into the node itself, so it is taken from the token before
                // Advance, and the value becomes the only child.
                auto node = std::make_unique<TCVXExprNodeDateFunction>(doTOSTRING, Tok().Text);
                Advance();
                Require(Is(tktRightParenthesis), 30097, ")");
                return Wrap(std::move(node), std::move(v));
            }
            return nullptr;
        });
    }

    // Functions that give a number, tried after ValuePrimary has found nothing. Words that are not
    // in this rule make it fail quietly; a known word commits it.
    TCVXExprNodePtr NumericFunction() {
        return Rule(26, [&]() -> TCVXExprNodePtr {
            if (Word(rwPOSITION) || Word(rwPOS)) {
                Advance();
                Require(Is(tktLeftParenthesis), 30078, "(");
                // In POSITION(a IN b) this value ends by itself at IN, which is part of Predicate
                // and not of any value rule. The children are the text sought, then the text
                // searched, in both spellings.
                TCVXExprNodePtr sub = ValueExpression();
                if (!sub) ArgumentExpected(30079, "POS");
                Require(Is(tktComma) || Word(rwIN), 30080, ",' or 'IN");
                TCVXExprNodePtr s = ValueExpression();
                if (!s) ArgumentExpected(30081, "POS");
                Require(Is(tktRightParenthesis), 30082, ")");
                auto node = std::make_unique<TCVXExprNodeStringFunction>(doPOS);
                node->AddChild(std::move(sub));
                node->AddChild(std::move(s));
                return node;
            }
            if (Word(rwEXTRACT)) return Extract();
            if (Word(rwLENGTH)) {
                Advance();
                Require(Is(tktLeftParenthesis), 30083, "(");
                TCVXExprNodePtr s = ValueExpression();
                if (!s) ArgumentExpected(30085, "LENGTH");
                Require(Is(tktRightParenthesis), 30084, ")");
                return Wrap(std::make_unique<TCVXExprNodeStringFunction>(doLENGTH), std::move(s));
            }
            if (Word(rwLASTAUTOINC)) return LastAutoinc();
            // ROWNUM stands alone; parentheses are not read after it.
            if (Word(rwROWNUM)) {
                Advance();
                return std::make_unique<TCVXExprNodeSystem>(doROWNUM);
            }
            if (Word(rwPOWER)) {
                Advance();
                Require(Is(tktLeftParenthesis), 20264, "(");
                TCVXExprNodePtr x = ValueExpression();
                if (!x) ArgumentExpected(20265, "POWER");
                if (!Is(tktComma))
                    throw ECVXException(20267, "comma (\",\") expected but not found at line %d, column %d",
                                        {Tok().LineNum, Tok().ColumnNum});
                Advance();
                TCVXExprNodePtr y = ValueExpression();
                if (!y) ArgumentExpected(20268, "POWER");
                Require(Is(tktRightParenthesis), 20266, ")");
                auto node = std::make_unique<TCVXExprNodeArithmetic>(doPOWER);
                node->AddChild(std::move(x));
                node->AddChild(std::move(y));
                return node;
            }
            if (Word(rwROUND)) return Round();
            // Functions that differ only in word and operator share one table and one loop. Each
            // takes exactly one argument, RAND included. A new function of this shape needs only
            // another pair here.
            static constexpr std::pair<TReservedWord, TCVXDataOperator> oneArgument[] = {
                {rwABS, doABS}, {rwACOS, doACOS}, {rwASIN, doASIN}, {rwATAN, doATAN}, {rwCEIL, doCEIL},
                {rwCOS, doCOS}, {rwEXP, doEXP},   {rwFLOOR, doFLOOR}, {rwLOG, doLOG}, {rwRAND, doRAND},
                {rwSIGN, doSIGN}, {rwSIN, doSIN}, {rwSQR, doSQR},   {rwSQRT, doSQRT}};
            for (const auto& [word, op] : oneArgument) {
                if (!Word(word)) continue;
                // The name for the error text comes from the table's word, because the current
                // token is replaced by Advance before an error can occur.
                const std::string_view name = ReservedWordText(word);
                Advance();
                Require(Is(tktLeftParenthesis), 20261, "(");
                TCVXExprNodePtr x = ValueExpression();
                if (!x) ArgumentExpected(20262, name);
                Require(Is(tktRightParenthesis), 20263, ")");
                return Wrap(std::make_unique<TCVXExprNodeArithmetic>(op), std::move(x));
            }
            return nullptr;
        });
    }

    // LASTAUTOINC(table [MEMORY], column): in statements only, which name
    // the database and session its table is opened in.
    TCVXExprNodePtr LastAutoinc() {
        // The test comes first because the node takes its session and database names from the
        // dataset. A filter or default value has none and is refused.
        if (!E.LDataset) NotAvailable("LASTAUTOINC");
        Advance();
        Require(Is(tktLeftParenthesis), 30086, "(");
        const rtl::String table = NameText();
        Advance();
        const bool memory = Word(rwMEMORY);
        if (memory) Advance();
        Require(Is(tktComma), 30334, ",");
        const rtl::String column = NameText();
        Advance();
        Require(Is(tktRightParenthesis), 30089, ")");
        const TCVXDataSet& query = *E.LDataset;
        // The last argument is true when MEMORY follows the table name or when the query itself is
        // in memory.
        return std::make_unique<TCVXExprNodeSystem>(query.SessionName(), query.DatabaseName(), table, column,
                                                    memory || query.InMemory());
    }
    // The name a token gives: its text, or a parameter's value.
    rtl::String NameText() const {
        return Is(tktParameter) && Tok().ParamValue ? Tok().ParamValue->AsWideString() : Tok().Text;
    }

    // Called at EXTRACT. Two codes tell the mistakes apart: 20278 when the field is not a reserved
    // word at all and 20279 when it is a word other than the six listed.
    TCVXExprNodePtr Extract() {
        Advance();
        Require(Is(tktLeftParenthesis), 20277, "(");
        static constexpr std::string_view fields = "YEAR or MONTH or DAY or HOUR or MINUTE or SECOND";
        if (!Is(tktReservedWord)) Expected(20278, fields);
        static constexpr std::pair<TReservedWord, TCVXDateTimeExtractField> words[] = {
            {rwYEAR, dtefYear}, {rwMONTH, dtefMonth}, {rwDAY, dtefDay},
            {rwHOUR, dtefHour}, {rwMINUTE, dtefMinute}, {rwSECOND, dtefSecond}};
        const auto* found = std::find_if(std::begin(words), std::end(words), [&](const auto& w) { return Word(w.first); });
        if (found == std::end(words)) Expected(20279, fields);
        Advance();
        Require(Word(rwFROM), 20280, "FROM");
        // The source is a single ValuePrimary, so arithmetic has to be put in parentheses, as in
        // EXTRACT(YEAR FROM (d + 1)).
        TCVXExprNodePtr v = ValuePrimary();
        if (!v) ArgumentExpected(20281, "EXTRACT (... FROM ...)");
        Require(Is(tktRightParenthesis), 20282, ")");
        auto node = std::make_unique<TCVXExprNodeDateFunction>(doEXTRACT);
        node->ExtractDateTimeField = found->second;
        return Wrap(std::move(node), std::move(v));
    }

    // Called at ROUND. It reads one to three arguments: the value, the number of digits and a mode
    // word. The mode can be given only after the digits, since the second comma is looked for
    // inside the branch of the first.
    TCVXExprNodePtr Round() {
        Advance();
        Require(Is(tktLeftParenthesis), 30502, "(");
        auto node = std::make_unique<TCVXExprNodeArithmetic>(doROUND);
        TCVXExprNodePtr x = ValueExpression();
        if (!x) ArgumentExpected(30503, "ROUND");
        node->AddChild(std::move(x));
        if (Is(tktComma)) {
            Advance();
            TCVXExprNodePtr n = ValueExpression();
            if (!n) ArgumentExpected(30504, "ROUND");
            node->AddChild(std::move(n));
            if (Is(tktComma)) {
                Advance();
                // Only the nine mode words name a mode; any other word is refused
                // here instead of rounding in an undefined way.
                if (!Is(tktReservedWord) || Tok().ReservedWord < rwHALFEVEN || Tok().ReservedWord > rwRNDUP)
                    ArgumentExpected(30505, "ROUND");
                // Depends on the mode words following one another in TReservedWord from rwHALFEVEN
                // to rwRNDUP: the first gives 1 and the ninth gives 9. Reordering that part of the
                // enumeration would change the modes.
                node->FRoundMode = 1 + (Tok().ReservedWord - rwHALFEVEN);
                // The mode also becomes the third child, as a constant holding the reserved word's
                // own number and not the value from 1 to 9.
                TCVXVariant mode;
                mode.SetAsInteger(Tok().ReservedWord);
                node->AddChild(Constant(mode));
                Advance();
            }
        }
        Require(Is(tktRightParenthesis), 30506, ")");
        return node;
    }

    // Accepts a quoted text and nothing else, neither a parameter nor an expression. The encoded
    // text goes to the blob node as a constant child.
    TCVXExprNodePtr MimeToBin() {
        return Rule(28, [&]() -> TCVXExprNodePtr {
            if (!Word(rwMIMETOBIN)) return nullptr;
            Advance();
            Require(Is(tktLeftParenthesis), 30479, "(");
            if (!Is(tktQuotedString))
                throw ECVXException(30480, "String argument expected for function '%s', but '%s' found at line %d, column %d",
                                    {"MimeToBin()", Tok().Text, Tok().LineNum, Tok().ColumnNum});
            TCVXVariant text;
            text.SetAsAnsiString(rtl::UnicodeToAnsi(Tok().Text));
            Advance();
            Require(Is(tktRightParenthesis), 30481, ")");
            return std::make_unique<TCVXExprNodeBlob>(Constant(text));
        });
    }

    // Supplies the cursor, dataset and comparison settings the rules read. The parser does not
    // store the root here; the entry points do that with the node they get back.
    TCVXExpression& E;
    TCVXLexer& L;
    // The current token: the lexer's, or FEnd past the last one.
    const TToken* FTok = nullptr;
    // Stands in for the current token once the lexer has run out, so that token tests and error
    // messages need no null checks.
    TToken FEnd;
    // The number of TNest objects alive at the moment, compared with MaxExpressionNesting.
    int FNesting = 0;
    // Rule attempts so far. It is not reduced on backtracking, so it bounds the work of the whole
    // parse.
    std::int64_t FWork = 0;
    std::int64_t FBudget = 0;
    TFailedRules FFailed;
};

// --- Entry points ------------------------------------------------------------------------

namespace {

// Reports an expression that is wanted where the command has already ended. The position is that
// of the command's last token, or 0 and 0 when there is no current command or it is empty.
[[noreturn]] void EndOfCommand(std::int32_t Code, const TCVXLexer& Lexer) {
    std::int32_t line = 0, column = 0;
    const std::int32_t cmd = Lexer.CurrentCommandNo();
    if (cmd >= 0 && cmd < Lexer.NumCommands() && !Lexer.Commands()[static_cast<std::size_t>(cmd)].Tokens.empty()) {
        line = Lexer.Commands()[static_cast<std::size_t>(cmd)].Tokens.back().LineNum;
        column = Lexer.Commands()[static_cast<std::size_t>(cmd)].Tokens.back().ColumnNum;
    }
    throw ECVXException(Code, "Unexpected end of SQL command found at line %d, column %d", {line, column});
}

// Relies on the order of TCVXDataOperator: every operator from doNOT to doISNOTNULL counts as a
// condition, so a value added between them would count too.
bool IsBooleanNode(const TCVXExprNode& n) { return n.Operator >= doNOT && n.Operator <= doISNOTNULL; }

}  // namespace

// Reads a condition from the lexer's current token and leaves what follows it in the lexer, so
// that a statement can go on with its next clause. A command at its end, or a token that starts no
// condition, raises an error.
void TCVXExpression::ParseForBooleanExpression(TCVXLexer& Lexer, TCVXDataSet* Dataset) {
    // A null Dataset leaves the one set earlier in place, so it does not switch subqueries off for
    // an expression that already has a dataset.
    if (Dataset) LDataset = Dataset;
    // The old tree goes before parsing starts, so an exception leaves the expression empty and not
    // holding its former condition.
    FRootExprNode.reset();
    if (!Lexer.PeekToken(0)) EndOfCommand(30118, Lexer);
    TCVXExpressionParser parser(*this, Lexer);
    FRootExprNode = parser.SearchCondition();
    if (!FRootExprNode) parser.FoundError(30066, "Boolean expression expected, but '%s' found at line %d, column %d");
    MoveAndNodesToRoot();
    // Without a cursor this step is left out here; AssignCursor does it once a cursor is given.
    if (LCursor) AdjustConstTypes();
}

// Differs from the boolean form in that a text which starts no value leaves the root null and does
// not throw. The caller has to check for that. Constant types are not adjusted here either.
void TCVXExpression::ParseForValueExpression(TCVXLexer& Lexer, TCVXDataSet* Dataset) {
    if (Dataset) LDataset = Dataset;
    FRootExprNode.reset();
    if (!Lexer.PeekToken(0)) EndOfCommand(30136, Lexer);
    TCVXExpressionParser parser(*this, Lexer);
    FRootExprNode = parser.ValueExpression();
}

// The dataset is a reference because a subquery cannot be built without one. When no query starts
// at the current token the root stays null, without an error.
void TCVXExpression::ParseForRowSubqueryExpression(TCVXDataSet& Dataset, TCVXLexer& Lexer) {
    LDataset = &Dataset;
    FRootExprNode.reset();
    if (!Lexer.PeekToken(0)) EndOfCommand(30497, Lexer);
    TCVXExpressionParser parser(*this, Lexer);
    FRootExprNode = parser.RowSubquery();
}

// Gives null for an empty expression and for a root of another kind, which lets the two methods
// below be called on any expression.
TCVXExprNodeSubquery* TCVXExpression::RowSubquery() const {
    return dynamic_cast<TCVXExprNodeSubquery*>(FRootExprNode.get());
}

void TCVXExpression::ResetSubqueryFieldValues() {
    if (TCVXExprNodeSubquery* s = RowSubquery()) s->ResetSubqueryFieldValues();
}

// The pointer comes from the subquery node and is not the caller's to free. It is null when the
// root is no subquery.
TCVXVariant* TCVXExpression::GetSubqueryFieldValue(std::int32_t FieldNo) {
    TCVXExprNodeSubquery* s = RowSubquery();
    return s ? s->GetSubqueryFieldValue(FieldNo) : nullptr;
}

// The settings are stored before the parse, because MakeComparison and MakeLike read them while
// they build nodes; changing them later would not alter the finished tree.
void TCVXExpression::ParseForFilter(ICVXExprRecord* Cursor, std::u16string_view Filter, bool CaseInsensitive,
                                    bool PartialKey) {
    LCursor = Cursor;
    FCaseInsensitive = CaseInsensitive;
    FPartialKey = PartialKey;
    // No dataset is passed on, so a subquery in the filter is refused unless this expression was
    // given a dataset before.
    TCVXLexer lexer(Filter, nullptr, false);
    if (!lexer.GetNextCommand()) throw ECVXException(30119, "Blank SQL command");
    ParseForBooleanExpression(lexer);
    // A filter is one condition: anything after it would be silently ignored.
    TToken rest;
    // Looks first for a token left in the same command, as in a = 1 b, then for a further command
    // that holds a token. The root is dropped before the throw, so the part that did parse cannot
    // be used by mistake.
    if (lexer.GetCurrentToken(rest) || (lexer.GetNextCommand() && lexer.GetCurrentToken(rest))) {
        FRootExprNode.reset();
        throw ECVXException(30064, "Unexpected token '%s' found at line %d, column %d",
                            {rest.Text, rest.LineNum, rest.ColumnNum});
    }
}

// Builds field = value comparisons without going through the text parser. Names "A;B" with the
// values 1 and 2 give AND(A = 1, B = 2). The names are trimmed and put in upper case by
// SplitNameList.
void TCVXExpression::ParseForLocate(ICVXExprRecord* Cursor, std::u16string_view FieldNames,
                                    const std::vector<TVariantValue>& KeyValues, bool KeyIsArray,
                                    bool CaseInsensitive, bool PartialKey) {
    FRootExprNode.reset();
    LCursor = Cursor;
    F3ValueLogic = false;
    const std::vector<rtl::String> names = SplitNameList(FieldNames);
    // A single key is the first element of KeyValues and goes with one name. For an array each
    // value needs its own name.
    const std::size_t count = KeyIsArray ? KeyValues.size() : 1;
    // This check also keeps the code below in bounds. SplitNameList returns at least one name, so
    // an array without values is rejected here, and a single key without a value is caught by the
    // second test.
    if (names.size() != count || KeyValues.size() < count)
        throw ECVXException(30112, "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                            {names.size(), count});
    std::vector<TCVXExprNodePtr> parts;
    for (std::size_t i = 0; i < count; ++i) {
        auto field = std::make_unique<TCVXExprNodeField>(Cursor, names[i], rtl::String());
        TVariantValue key = KeyValues[i];
        // Numeric keys for a date field are relabelled as varDate with the same number, so that a
        // count of days is compared as a date and not as a plain number.
        if (IsDateTimeFieldType(field->BaseFieldType())) {
            if (key.VType >= varSmallint && key.VType <= varInteger) key = TVariantValue::OfFloat(varDate, double(key.Integer));
            else if (key.VType >= varShortInt && key.VType <= varInt64) key = TVariantValue::OfFloat(varDate, double(key.Integer));
            else if (key.VType == varSingle || key.VType == varDouble) key = TVariantValue::OfFloat(varDate, key.Float);
        }
        auto constant = std::make_unique<TCVXExprNodeConst>();
        constant->Value.SetAsVariant(key);
        // PartialKey is handed over directly, so no trailing "*" is needed here, unlike in a
        // filter's text. The false before CaseInsensitive selects two-valued logic.
        parts.push_back(std::make_unique<TCVXExprNodeComparison>(doEQ, std::move(field), std::move(constant), false,
                                                                 CaseInsensitive, PartialKey));
    }
    // An array key gets an AND node even when it has one value; a single key has its comparison as
    // the root.
    if (KeyIsArray) {
        auto a = std::make_unique<TCVXExprNodeBoolean>(doAND, true);
        for (auto& p : parts) a->AddChild(std::move(p));
        FRootExprNode = std::move(a);
    } else {
        FRootExprNode = std::move(parts.front());
    }
    AdjustConstTypes();
}

// Builds one comparison between a field and a copied constant. It is case-sensitive, whole and
// two-valued, whatever flags an earlier filter left on this expression.
void TCVXExpression::ParseForIsAnyRecordMatchCondition(ICVXExprRecord* Cursor, std::u16string_view FieldName,
                                                       TCVXDataOperator Operator, const TCVXVariant& Value) {
    FRootExprNode.reset();
    LCursor = Cursor;
    F3ValueLogic = false;
    auto field = std::make_unique<TCVXExprNodeField>(Cursor, rtl::String(FieldName), rtl::String());
    auto constant = std::make_unique<TCVXExprNodeConst>();
    constant->Value.Assign(Value, true);
    FRootExprNode = std::make_unique<TCVXExprNodeComparison>(Operator, std::move(field), std::move(constant), false,
                                                             false, false);
    if (LCursor) AdjustConstTypes();
}

// Tells whether a text can be read as one complete value expression. A text that cannot is an
// ordinary outcome, so the exceptions of the lexer and parser become false.
bool TCVXExpression::ParseForDefaultValueExpression(std::u16string_view DefaultValue) {
    try {
        TCVXLexer lexer(DefaultValue, nullptr, true);
        if (lexer.NumCommands() != 1 || !lexer.GetNextCommand()) return false;
        ParseForValueExpression(lexer);
        TToken rest;
        // Both parts are needed: ParseForValueExpression may leave the root null without an error,
        // and a token left over means that only the beginning of the text was an expression.
        return FRootExprNode && !lexer.GetCurrentToken(rest);
    } catch (const std::exception&) {
        FRootExprNode.reset();
        return false;
    }
}

// Evaluates the tree and returns the root node's own value, which the caller must not free and
// which the next evaluation may overwrite. With TrueFalseNullLogic off a NULL is replaced in place
// by false; with it on NULL is passed through. An empty expression gives a null pointer.
TCVXVariant* TCVXExpression::GetValue(bool TrueFalseNullLogic) {
    if (!FRootExprNode) return nullptr;
    TCVXVariant& v = FRootExprNode->GetDataValue();
    if (v.IsNull() && !TrueFalseNullLogic) {
        // A logical value of its own keeps its buffer (a condition that is NULL for many rows).
        if (v.DataType() != bftLogical || v.IsDataLinked()) v.Clear(bftLogical);
        v.SetAsBoolean(false);
    }
    return &v;
}

// The check on the root comes first because GetValue returns a null pointer without one and the
// result is dereferenced here. A NULL condition counts as false.
bool TCVXExpression::GetResult() {
    if (!FRootExprNode) throw ECVXException(30110, "Value is Null");
    return TruthOf(*GetValue(false));
}

// The cursor is kept even when there is no tree yet, so a later parse builds its fields on it. For
// an existing tree the constants are adjusted after the cursor, because the fields they are
// compared with may now be different ones.
void TCVXExpression::AssignCursor(ICVXExprRecord* Cursor) {
    LCursor = Cursor;
    if (!FRootExprNode) return;
    FRootExprNode->AssignCursor(Cursor);
    AdjustConstTypes();
}

// Like the methods after it, this passes the call to the root node and does nothing for an empty
// expression, so callers need no check of their own.
void TCVXExpression::Init() {
    if (FRootExprNode) FRootExprNode->Init();
}
void TCVXExpression::Accumulate() {
    if (FRootExprNode) FRootExprNode->Accumulate();
}
void TCVXExpression::SetCountAll(std::int32_t RecordCount) {
    if (FRootExprNode) FRootExprNode->SetCountAll(RecordCount);
}
// An empty expression reports aftUnknown here and a size of 0 below.
TCVXAdvancedFieldType TCVXExpression::GetDataType() {
    return FRootExprNode ? FRootExprNode->GetDataType() : aftUnknown;
}
std::int32_t TCVXExpression::GetDataSize() { return FRootExprNode ? FRootExprNode->GetDataSize() : 0; }

// A condition node without children counts as empty too, so an AND that has lost all its parts is
// treated like no condition.
bool TCVXExpression::IsEmpty() const {
    return !FRootExprNode || (IsBooleanNode(*FRootExprNode) && FRootExprNode->ChildCount() == 0);
}

// Looks at the root and its direct children and goes no deeper: true for the column a and for a +
// 1, where a is a child of the sum.
bool TCVXExpression::IsFieldsExpression() const {
    if (!FRootExprNode) return false;
    if (FRootExprNode->IsField()) return true;
    for (std::size_t i = 0; i < FRootExprNode->ChildCount(); ++i)
        if (FRootExprNode->Child(i).IsField()) return true;
    return false;
}

// The IsField test has to precede the cast, which is unchecked. Any other root, or none, raises
// error 30198.
void TCVXExpression::GetFieldInfo(rtl::String& TableName, rtl::String& FieldName) const {
    if (!IsField()) throw ECVXException(30198, "Node is not a field");
    const auto& f = static_cast<const TCVXExprNodeField&>(*FRootExprNode);
    TableName = f.TableName();
    FieldName = f.FieldName();
}

// An empty expression places no demand on the grouping and passes.
bool TCVXExpression::CanBeUsedInGroupBy(const TCVXGroupFieldTest& IsGroupField) const {
    return !FRootExprNode || FRootExprNode->CanBeUsedInGroupBy(IsGroupField);
}

void TCVXExpression::AdjustConstTypes() {
    if (FRootExprNode) FRootExprNode->AdjustConstTypes();
}

// AND-parts nested in AND-parts become parts of the root AND (the same
// condition, one level, so each part can be placed on its own).
// Moves the AND-parts of Source's condition into this one.
void TCVXExpression::AddAndMoveNodesFromExpression(TCVXExpression& Source) {
    if (!Source.FRootExprNode) return;
    if (!FRootExprNode) {
        FRootExprNode = std::move(Source.FRootExprNode);
        return;
    }
    // An existing root that is not an AND is put under a new one, so the parts from Source can be
    // added beside it: a OR b joined with c becomes AND(OR(a, b), c).
    if (FRootExprNode->Operator != doAND) {
        auto root = std::make_unique<TCVXExprNodeBoolean>(doAND, FCaseInsensitive);
        root->AddChild(std::move(FRootExprNode));
        FRootExprNode = std::move(root);
    }
    // Source gives up its tree and is empty from here on, as it is in the shorter path above, so
    // no node has two owners.
    TCVXExprNodePtr src = std::move(Source.FRootExprNode);
    if (src->Operator == doAND) {
        // Taking child 0 each time keeps the order: AND(a, b) joined with AND(c, d) gives AND(a,
        // b, c, d).
        std::vector<TCVXExprNodePtr> parts;
        while (src->ChildCount() > 0) parts.push_back(src->ReleaseChild(0));
        for (auto& p : parts) FRootExprNode->AddChild(std::move(p));
    } else {
        FRootExprNode->AddChild(std::move(src));
    }
}

// The parts of a nested AND go to the end of the root: AND(AND(a, b), c) becomes AND(c, a, b).
// Their order may change, but the condition does not. Only ANDs directly below the root are
// opened; one below an OR stays as it is.
void TCVXExpression::MoveAndNodesToRoot() {
    TCVXExprNode* root = FRootExprNode.get();
    if (!root || root->Operator != doAND) return;
    for (std::size_t i = 0; i < root->ChildCount();) {
        if (root->Child(i).Operator != doAND) {
            ++i;
            continue;
        }
        // Removing child i moves the next child into its place, so i is not advanced. Parts
        // appended at the end are reached by the same loop later, which also opens ANDs nested
        // several levels deep.
        TCVXExprNodePtr inner = root->ReleaseChild(i);
        std::vector<TCVXExprNodePtr> parts;
        while (inner->ChildCount() > 0) parts.push_back(inner->ReleaseChild(0));
        for (auto& p : parts) root->AddChild(std::move(p));
    }
}

// --- Module routines ---------------------------------------------------------------------------

bool IsDefaultValueExpression(const TCVXVariant& Value) {
    // A text counts as a default expression when it can be evaluated alone and its value reads
    // differently from the text. "2 + 3" gives 5 and qualifies, while "5" gives 5 again and
    // remains a plain value.
    if (Value.IsNull() || !Value.IsStringDataType()) return false;
    try {
        const rtl::String text = Value.AsWideString();
        TCVXExpression e;
        // A single word such as abc parses as a column name. It has no record to read from here,
        // so it is taken as plain text.
        if (!e.ParseForDefaultValueExpression(text) || e.IsFieldsExpression()) return false;
        const TCVXVariant* v = e.GetValue(true);
        return v && v->AsWideString() != text;
    } catch (const std::exception&) {
        return false;  // a text that cannot be evaluated alone is no default expression
    }
}

// Reads one item of a list separated by ";" and moves Pos on to the next. Pos counts from 1, and 0
// is taken as 1. For "A;B", Pos 1 gives "A" and Pos 3, and the next call gives "B" and Pos 5. The
// item is trimmed but keeps its case.
void ExtractListItem(std::u16string_view Text, std::size_t& Pos, rtl::String& Item) {
    const std::size_t start = Pos == 0 ? 0 : Pos - 1;
    // Past the end the item is empty and Pos becomes the length plus 2, the same value the last
    // item leaves, so a caller can tell from it that the list is finished.
    if (start >= Text.size()) {
        Item.clear();
        Pos = Text.size() + 2;
        return;
    }
    std::size_t end = Text.find(u';', start);
    if (end == std::u16string_view::npos) end = Text.size();
    Item = rtl::Trim(Text.substr(start, end - start));
    // The +2 skips the separator and turns the index from zero-based into one-based: a ";" at
    // index 1 is followed by an item at index 2, which is position 3.
    Pos = end + 2;
}

// Splits at ";" and returns the names trimmed and in upper case: "a; b" gives "A" and "B". Empty
// items are kept, so "a;" gives "A" and an empty name, and an empty text gives one empty name. The
// result therefore has at least one element.
std::vector<rtl::String> SplitNameList(std::u16string_view Text) {
    std::vector<rtl::String> items;
    std::size_t pos = 0;
    while (true) {
        std::size_t end = Text.find(u';', pos);
        const bool last = end == std::u16string_view::npos;
        if (last) end = Text.size();
        items.push_back(rtl::UpperCaseW(rtl::Trim(Text.substr(pos, end - pos))));
        if (last) break;
        pos = end + 1;
    }
    return items;
}

}  // namespace dbengine
