/*
 * Checks how SQL text becomes commands and tokens, and how parameter values are attached to those
 * tokens. Tokens and ErrorCode each build a lexer and reduce it to a plain result, so the
 * table-driven tests can compare literals; the other tests hold a lexer and walk or rebind it. A
 * lexer does its work in the constructor, so lexical and binding errors come from there, or later
 * from Rebind. Commands and tokens count from 0, and -1 is the command number before one is
 * chosen. The rebinding tests share one rule: a kept lexer must give what a new one built from the
 * same text and list gives.
 */
#include "dbengine/sql/CVXLexer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/storage/CVXExcept.h"

namespace dbengine {
namespace {

// Holds just the two properties the token table compares. Text is an owned string, so it outlives
// the lexer that Tokens destroys on return.
struct TTok {
    TTokenType Type;
    std::u16string Text;
};

std::vector<TTok> Tokens(std::u16string_view sql, std::int32_t command = 0) {
    TCVXLexer lexer(sql, nullptr, true);
    std::vector<TTok> out;
    // A text without that many commands gives an empty list, which the size check in the caller
    // then reports, instead of an index past the end of Commands().
    if (command >= lexer.NumCommands()) return out;
    for (const TToken& t : lexer.Commands()[command].Tokens) out.push_back({t.TokenType, t.Text});
    return out;
}

// Returns the native error number, or 0 when construction throws no ECVXException. The message is
// written on failure alone, so a caller's string stays as it was otherwise. Passing no list also
// sets the lexer's last argument to true, which turns parameters off; the tests that want
// parameters on without a list construct the lexer themselves.
std::int32_t ErrorCode(std::u16string_view sql, const TCVXSQLParams* params = nullptr, std::string* message = nullptr) {
    try {
        TCVXLexer lexer(sql, params, params == nullptr);
    } catch (const ECVXException& e) {
        if (message) *message = e.what();
        return e.NativeError();
    }
    return 0;
}

// Each case pins one boundary between tokens. A sign is a token of its own, so x-1 gives three
// tokens, while x--1 gives one because the two dashes start a comment. A doubled delimiter
// collapses to one, but only for the delimiter in use: '' shrinks inside single quotes and stays
// doubled inside double quotes. A ! is not an operator, so it sticks to the word before it, and a
// quote in the middle of a word does not open a string.
TEST(CVXLexerTest, TokenTable) {
    struct TCase {
        std::u16string_view Sql;
        std::vector<TTok> Expected;
    } cases[] = {
        {u"a.b", {{tktString, u"a"}, {tktDot, u"."}, {tktString, u"b"}}},
        {u"t.*", {{tktString, u"t"}, {tktDot, u"."}, {tktString, u"*"}}},
        {u"1.5e-3", {{tktFloat, u"1.5e-3"}}},
        {u".5", {{tktFloat, u".5"}}},
        {u"1e", {{tktFloat, u"1e"}}},
        {u"12", {{tktInt, u"12"}}},
        {u"x-1", {{tktString, u"x"}, {tktString, u"-"}, {tktInt, u"1"}}},
        {u"-1", {{tktString, u"-"}, {tktInt, u"1"}}},
        {u"x--1", {{tktString, u"x"}}},
        {u"x/*c*/y", {{tktString, u"x"}, {tktString, u"y"}}},
        {u"a<>b", {{tktString, u"a"}, {tktString, u"<>"}, {tktString, u"b"}}},
        {u"a<=b", {{tktString, u"a"}, {tktString, u"<="}, {tktString, u"b"}}},
        {u"a>=b", {{tktString, u"a"}, {tktString, u">="}, {tktString, u"b"}}},
        {u"a||b", {{tktString, u"a"}, {tktString, u"||"}, {tktString, u"b"}}},
        {u"a<b", {{tktString, u"a"}, {tktString, u"<"}, {tktString, u"b"}}},
        {u"a!=b", {{tktString, u"a!"}, {tktString, u"="}, {tktString, u"b"}}},
        {u"'O''Brien'", {{tktQuotedString, u"O'Brien"}}},
        {u"\"O''Brien\"", {{tktQuotedString, u"O''Brien"}}},
        {u"\"say \"\"hi\"\"\"", {{tktQuotedString, u"say \"hi\""}}},
        {u"[a]]b]", {{tktBracketedString, u"a]b"}}},
        {u"[Order]", {{tktBracketedString, u"Order"}}},
        {u"`a\\`b\\\\c`", {{tktString, u"a`b\\c"}}},
        {u"`select`", {{tktString, u"select"}}},
        {u"f(a,b)", {{tktString, u"f"}, {tktLeftParenthesis, u"("}, {tktString, u"a"}, {tktComma, u","},
                     {tktString, u"b"}, {tktRightParenthesis, u")"}}},
        {u"abc'def'", {{tktString, u"abc'def'"}}},
        {u"ORDER order", {{tktReservedWord, u"ORDER"}, {tktReservedWord, u"order"}}},
        {u":x ?", {{tktString, u":x"}, {tktString, u"?"}}},  // plain words with parameters off
    };
    for (const auto& c : cases) {
        const auto got = Tokens(c.Sql);
        // Stops the test on a different count, because the loop below indexes both lists by the
        // same i.
        ASSERT_EQ(got.size(), c.Expected.size()) << rtl::Utf16ToUtf8(c.Sql);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Type, c.Expected[i].Type) << rtl::Utf16ToUtf8(c.Sql) << " token " << i;
            EXPECT_EQ(got[i].Text, c.Expected[i].Text) << rtl::Utf16ToUtf8(c.Sql) << " token " << i;
        }
    }
}

TEST(CVXLexerTest, ReservedWordsKeepTheirOrderAndCase) {
    TCVXLexer lexer(u"ABSOLUTE order RndUp [Order] `select`", nullptr, true);
    // A reference into the lexer, usable while the lexer lives and its commands are not rebuilt.
    const auto& t = lexer.Commands()[0].Tokens;
    EXPECT_EQ(t[0].ReservedWord, rwABSOLUTE);
    // The numeric values are pinned as well as the names: a word inserted into or moved within the
    // enum shifts the later ones and fails here or at the checks for 291 and 292.
    EXPECT_EQ(static_cast<int>(rwABSOLUTE), 0);
    EXPECT_EQ(t[1].ReservedWord, rwORDER);
    EXPECT_EQ(t[2].ReservedWord, rwRNDUP);
    EXPECT_EQ(static_cast<int>(rwRNDUP), 291);
    // Brackets and backquotes take away a word's reserved meaning, so Order and select can serve
    // as plain names here.
    EXPECT_EQ(t[3].ReservedWord, rwNone);
    EXPECT_EQ(t[4].ReservedWord, rwNone);
    // This word is spelled without the underscore its enumerator has, and the next one with a
    // hyphen where the enumerator has an underscore, so enumerator names can't stand in for the
    // table's text.
    EXPECT_EQ(FindReservedWord(u"lastautoinc"), static_cast<int>(rwLAST_AUTOINC));
    EXPECT_EQ(FindReservedWord(u"END-EXEC"), static_cast<int>(rwEND_EXEC));
    EXPECT_EQ(FindReservedWord(u"Vellum"), -1);
    EXPECT_EQ(FindReservedWord(u"S\u00c9LECT"), -1);
    // One past the last word, 291, so it can't collide with a real word; a failed lookup gives -1
    // instead.
    EXPECT_EQ(static_cast<int>(rwNone), 292);
}

// Every word of the table in any letter case, and the names next to each
// (one letter more or less, a letter outside ASCII, a NUL), answer as the
// engine's table of words answers for them.
TEST(CVXLexerTest, EveryReservedWordAndItsNeighboursAnswerAsTheTable) {
    // Answers through the narrow-string overload of FindReservedWord, giving the UTF-16 overload
    // something independent to be compared with.
    const auto expected = [](std::u16string_view name) {
        std::string narrow;
        for (char16_t c : name) {
            // Must come before the narrowing below: a cast to char could turn a wider character
            // into some ASCII letter and make a wrong name match.
            if (c == 0 || c > 0x7F) return -1;
            narrow.push_back(static_cast<char>(c));
        }
        TReservedWord w;
        // The word is read only when the lookup succeeds; it has no initial value.
        return FindReservedWord(std::string_view(narrow), w) ? static_cast<int>(w) : -1;
    };
    std::size_t checked = 0;
    for (int i = 0; i < ReservedWordCount; ++i) {
        const std::string_view word = ReservedWordText(static_cast<TReservedWord>(i));
        // All three start as the table's spelling, so characters that are not capitals, such as
        // the hyphen in END-EXEC, stay the same in each.
        std::u16string upper(word.begin(), word.end()), lower = upper, mixed = upper;
        for (std::size_t k = 0; k < upper.size(); ++k) {
            if (upper[k] >= u'A' && upper[k] <= u'Z') lower[k] = static_cast<char16_t>(upper[k] + 32);
            // Lowers every second character, so SELECT becomes SeLeCt. It copies from lower, which
            // is why lower[k] has to be set first.
            if (k % 2 == 1) mixed[k] = lower[k];
        }
        for (const std::u16string& spelling : {upper, lower, mixed}) {
            EXPECT_EQ(FindReservedWord(spelling), i) << word;
            // Six near misses for each spelling. The NUL is added through the count constructor
            // because a literal holding just a NUL would be read as an empty string and add
            // nothing.
            const std::u16string neighbours[] = {spelling + u"X", spelling.substr(0, spelling.size() - 1),
                                                 u"_" + spelling, spelling + u"É",
                                                 spelling + std::u16string(1, u'\0'), spelling + u"1"};
            for (const std::u16string& n : neighbours) {
                // Compared with the table's answer and not with -1, since a word made one letter
                // longer or shorter may itself be reserved.
                EXPECT_EQ(FindReservedWord(n), expected(n)) << word << " / " << rtl::Utf16ToUtf8(n);
                ++checked;
            }
        }
    }
    // 18 is three spellings times six neighbours for each word.
    EXPECT_EQ(checked, static_cast<std::size_t>(ReservedWordCount) * 18);
    EXPECT_EQ(FindReservedWord(u""), -1);
    EXPECT_EQ(FindReservedWord(std::u16string(200, u'A')), -1);
}

// Empty commands are dropped: the text between two semicolons adds none, so the first lexer has 2
// commands and not 3, and comments with blanks give 0. With no commands, each step reports false
// and the command number stays at -1.
TEST(CVXLexerTest, CommandsSplitAtSemicolons) {
    TCVXLexer two(u"select 1;;select 2", nullptr, true);
    EXPECT_EQ(two.NumCommands(), 2);
    TCVXLexer none(u"-- only\n/* comments */ ; ;", nullptr, true);
    EXPECT_EQ(none.NumCommands(), 0);
    EXPECT_EQ(none.CurrentCommandNo(), -1);
    TToken t;
    EXPECT_FALSE(none.GetCurrentToken(t));
    EXPECT_FALSE(none.GetNextToken(t));
    EXPECT_FALSE(none.GetNextCommand());
}

TEST(CVXLexerTest, PositionsCountLinesAndColumns) {
    // A line feed starts column 1; a carriage return leaves the column alone.
    TCVXLexer lexer(u"a\r\n  b /* x\n */ c\n\td", nullptr, true);
    const auto& t = lexer.Commands()[0].Tokens;
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(std::make_pair(t[0].LineNum, t[0].ColumnNum), std::make_pair(1, 1));
    EXPECT_EQ(std::make_pair(t[1].LineNum, t[1].ColumnNum), std::make_pair(2, 3));
    EXPECT_EQ(std::make_pair(t[2].LineNum, t[2].ColumnNum), std::make_pair(3, 5));
    EXPECT_EQ(std::make_pair(t[3].LineNum, t[3].ColumnNum), std::make_pair(4, 2));
}

// The position is that of the symbol at fault: in "select 12abc" the a is the tenth character. For
// something left open it is where it was opened, so "select (1" names column 8, the parenthesis,
// and not the end of the text. Columns run on across a semicolon, hence column 4 for the second
// command of "a; (b".
TEST(CVXLexerTest, ErrorsNameLineAndColumn) {
    struct TCase {
        std::u16string_view Sql;
        std::int32_t Code;
        std::string Message;
    } cases[] = {
        {u"select 12abc", 30062, "Invalid numeric symbol 'a' at line 1, column 10 - Native error: 30062"},
        {u"select (1", 30059, "Missing symbol ')' at line 1, column 8 - Native error: 30059"},
        {u"select 1)", 30060, "Unexpected symbol ')' found at line 1, column 9 - Native error: 30060"},
        {u"select\n 'abc", 30061, "Unterminated string at line 2, column 2 - Native error: 30061"},
        // The depth is checked before the open string.
        {u"select ('abc", 30059, "Missing symbol ')' at line 1, column 8 - Native error: 30059"},
        {u"a; (b", 30059, "Missing symbol ')' at line 1, column 4 - Native error: 30059"},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(ErrorCode(c.Sql, nullptr, &message), c.Code) << rtl::Utf16ToUtf8(c.Sql);
        EXPECT_EQ(message, c.Message);
    }
}

// Names match without regard to case, and a quoted name may hold a blank. A question mark binds by
// place, counted over the whole text and not per command: the one in the second command is Param2
// and takes the second value, whatever that parameter is called.
TEST(CVXLexerTest, ParametersBindByNameAndByPosition) {
    TCVXSQLParams params;
    auto& p1 = params.AddCreated();
    p1.Name = u"Name";
    p1.SetAsInteger(7);
    auto& p2 = params.AddCreated();
    p2.Name = u"a b";
    p2.SetAsAnsiString("x");

    TCVXLexer lexer(u"select :name, :NAME, :\"a b\" from t where ?=1; select ?", &params, false);
    // Commas are tokens too, so the parameters of the first command sit at 1, 3 and 5, and the
    // question mark at 9.
    const auto& t = lexer.Commands()[0].Tokens;
    EXPECT_EQ(t[1].TokenType, tktParameter);
    EXPECT_EQ(t[1].Text, u"name");
    EXPECT_EQ(t[1].ParamValue->AsInteger(), 7);
    EXPECT_EQ(t[3].ParamValue->AsInteger(), 7);
    EXPECT_EQ(t[5].Text, u"a b");
    EXPECT_EQ(t[5].ParamValue->AsAnsiString(), "x");
    EXPECT_EQ(t[9].Text, u"Param1");
    EXPECT_EQ(t[9].ParamValue->AsInteger(), 7);
    const auto& u = lexer.Commands()[1].Tokens;
    EXPECT_EQ(u[1].Text, u"Param2");
    EXPECT_EQ(u[1].ParamValue->AsAnsiString(), "x");
    // The token keeps its own copy of the value.
    p1.SetAsInteger(8);
    EXPECT_EQ(t[1].ParamValue->AsInteger(), 7);
}

// A lexer kept for the next run of its text takes the parameters' new
// values, by name and by place, stands before its first command again, and
// fails as a new lexer would when a parameter has gone from the list.
TEST(CVXLexerTest, RebindTakesTheCurrentValuesAndRewinds) {
    // The named and the positional markers share the list: :k and the first question mark both
    // read p1, and the second question mark reads p2.
    TCVXSQLParams params;
    auto& p1 = params.AddCreated();
    p1.Name = u"k";
    p1.SetAsInteger(7);
    auto& p2 = params.AddCreated();
    p2.Name = u"other";
    p2.SetAsAnsiString("x");
    TCVXLexer lexer(u"select :k, ? from t where a = ?; select :K", &params, false);
    ASSERT_TRUE(lexer.GetNextCommand());
    TToken token;
    ASSERT_TRUE(lexer.GetNextToken(token));
    // Token 1, since GetNextCommand already stands on the first token. The shared pointer keeps
    // this value alive past the rebinding, as a parser holding a token would.
    const std::shared_ptr<const TCVXVariant> handedOut = token.ParamValue;
    ASSERT_TRUE(lexer.GetNextCommand());

    p1.SetAsInteger(8);
    p2.SetAsAnsiString("y");
    // Until this call the tokens carry the values of the first binding; changing p1 and p2 alone
    // does not reach them.
    lexer.Rebind();
    EXPECT_EQ(lexer.CurrentCommandNo(), -1);
    ASSERT_TRUE(lexer.GetNextCommand());
    ASSERT_TRUE(lexer.GetCurrentToken(token));
    EXPECT_TRUE(IsReservedWord(token, rwSELECT));
    const auto& t = lexer.Commands()[0].Tokens;
    EXPECT_EQ(t[1].ParamValue->AsInteger(), 8);
    EXPECT_EQ(t[3].Text, u"Param1");
    EXPECT_EQ(t[3].ParamValue->AsInteger(), 8);
    EXPECT_EQ(t[9].Text, u"Param2");
    EXPECT_EQ(t[9].ParamValue->AsAnsiString(), "y");
    EXPECT_EQ(lexer.Commands()[1].Tokens[1].ParamValue->AsInteger(), 8);
    // A value a parser took from the earlier run is not changed under it.
    EXPECT_EQ(handedOut->AsInteger(), 7);

    // The same failure as a new lexer: a name gone, a place past the list's end.
    for (const bool keepK : {false, true}) {
        TCVXSQLParams list;
        auto& a = list.AddCreated();
        a.Name = u"k";
        a.SetAsInteger(1);
        list.AddCreated().Name = u"other";
        TCVXLexer kept(u"select :k, ? from t where a = ?; select :K", &list, false);
        list.Clear();
        // One entry remains. Named k, it satisfies :k and the first question mark, so the second
        // one fails as Param2; named other, it fails at once on :k.
        list.AddCreated().Name = keepK ? u"k" : u"other";
        std::string rebound, fresh;
        try {
            kept.Rebind();
        } catch (const ECVXException& e) {
            rebound = e.what();
        }
        // Runs before the comparisons below because it fills fresh. Had Rebind thrown nothing,
        // rebound would be empty and differ from it.
        EXPECT_EQ(ErrorCode(u"select :k, ? from t where a = ?; select :K", &list, &fresh), 30358);
        EXPECT_EQ(rebound, fresh);
        EXPECT_EQ(rebound, keepK ? "Value for parameter 'Param2' not found - Native error: 30358"
                                 : "Value for parameter 'k' not found - Native error: 30358");
    }
}

// The values of the parameter tokens of every command, in order ("NULL" or
// the type and text), or the failure's message.
std::vector<std::string> BoundValues(const std::function<const TCVXLexer&()>& Make) {
    std::vector<std::string> out;
    try {
        // Make is called inside the try so that a failure while constructing or rebinding becomes
        // a result too. The lexer it refers to must outlive the loops.
        const TCVXLexer& lexer = Make();
        for (const TSQLCommand& c : lexer.Commands())
            for (const TToken& t : c.Tokens)
                if (t.TokenType == tktParameter)
                    out.push_back(t.ParamValue->IsNull()
                                      ? std::string("NULL")
                                      : std::to_string(t.ParamValue->DataType()) + ":" +
                                            rtl::Utf16ToUtf8(t.ParamValue->AsWideString()));
    } catch (const ECVXException& e) {
        // Replaces whatever was gathered, so a failure is one entry holding the message and two
        // failures compare equal only with the same text.
        out = {e.what()};
    }
    return out;
}

// A lexer bound again and again binds each token where its name stood at
// the last binding while the list keeps its names; every change of the
// list between bindings (values only, a name written over, a parameter
// replaced, dropped or added, the same name in another case in front)
// binds as a new lexer of the text would.
TEST(CVXLexerTest, RepeatedRebindsBindAsANewLexer) {
    // Mixes repeated names, letter cases and question marks over two commands, so one binding
    // needs several places of the list, some of them twice.
    const std::u16string_view sql = u"select :k, :K, ? from t where a = :other or b = :k; select ?, :third";
    struct TChange {
        const char* Name;
        std::function<void(TCVXSQLParams&)> Apply;
    };
    // Makes a parameter that SetValue takes over through the unique_ptr, so the entry itself is
    // replaced and not just its name.
    const auto named = [](const char16_t* Name, int Value) {
        auto p = std::make_unique<TCVXSQLParam>(bftUnknown);
        p->Name = Name;
        p->SetAsInteger(Value);
        return p;
    };
    // Each change runs on a new list of k, x, other and third. Where it leaves no k, as with
    // "nobody" or the emptied list, the right outcome is the failure message; dropping the last
    // entry makes :third the missing one.
    const std::vector<TChange> changes = {
        {"values only", [](TCVXSQLParams& l) { l.GetValue(0).SetAsInteger(11); l.GetValue(2).SetAsInteger(12); }},
        {"a NULL, then a text",
         [](TCVXSQLParams& l) {
             l.GetValue(0).Clear();
             l.GetValue(2).Clear();
             l.GetValue(2).SetAsWideString(u"w");
         }},
        {"name written over", [](TCVXSQLParams& l) { l.GetValue(0).Name = u"nobody"; }},
        {"name written over in another case", [](TCVXSQLParams& l) { l.GetValue(0).Name = u"K"; }},
        {"an earlier name written over with a later one's in another case",
         [](TCVXSQLParams& l) { l.GetValue(1).Name = u"THIRD"; }},
        {"names swapped in place", [](TCVXSQLParams& l) { std::swap(l.GetValue(0).Name, l.GetValue(2).Name); }},
        {"first replaced by another name", [&](TCVXSQLParams& l) { l.SetValue(0, named(u"other", 21)); }},
        {"last dropped", [](TCVXSQLParams& l) { l.KeepFirst(l.Count() - 1); }},
        {"all dropped", [](TCVXSQLParams& l) { l.Clear(); }},
        {"one added", [&](TCVXSQLParams& l) { l.AddCreated().Name = u"k"; }},
        {"the name again in front in another case", [&](TCVXSQLParams& l) { l.SetValue(0, named(u"OTHER", 31)); }},
    };
    for (const TChange& change : changes) {
        SCOPED_TRACE(change.Name);
        TCVXSQLParams list;
        for (const auto& [name, value] :
             std::vector<std::pair<const char16_t*, int>>{{u"k", 1}, {u"x", 2}, {u"other", 3}, {u"third", 4}}) {
            TCVXSQLParam& p = list.AddCreated();
            p.Name = name;
            p.SetAsInteger(value);
        }
        TCVXLexer kept(sql, &list, false);
        // Owned out here because the lambda returns a reference: the lexer has to live until
        // BoundValues has read it.
        std::unique_ptr<TCVXLexer> fresh;
        const auto freshly = [&]() -> const TCVXLexer& {
            fresh = std::make_unique<TCVXLexer>(sql, &list, false);
            return *fresh;
        };
        const auto again = [&]() -> const TCVXLexer& {
            kept.Rebind();
            return kept;
        };
        // Bound twice with the list as it is: the places are known.
        for (int run = 0; run < 2; ++run) {
            // The value differs in each run, 40 and then 41, so a rebinding that reused old values
            // would show up.
            list.GetValue(3).SetAsInteger(40 + run);
            EXPECT_EQ(BoundValues(again), BoundValues(freshly));
        }
        change.Apply(list);
        EXPECT_EQ(BoundValues(again), BoundValues(freshly));
        // And once more, with the places found anew.
        if (list.Count() > 0) list.GetValue(0).SetAsInteger(99);
        EXPECT_EQ(BoundValues(again), BoundValues(freshly));
    }
}

TEST(CVXLexerTest, MissingParameterIsAnEngineErrorNeverAReadPastTheList) {
    TCVXSQLParams params;
    params.AddCreated().SetAsInteger(1);
    std::string message;
    // The single unnamed parameter serves the first question mark by place; the second asks for a
    // place the list doesn't have.
    EXPECT_EQ(ErrorCode(u"select ?, ?", &params, &message), 30358);
    EXPECT_EQ(message, "Value for parameter 'Param2' not found - Native error: 30358");
    EXPECT_EQ(ErrorCode(u"select :nope", &params, &message), 30358);
    EXPECT_EQ(message, "Value for parameter 'nope' not found - Native error: 30358");
    try {
        // Parameters are on but there is no list at all: the same error number, with an empty name
        // in the message.
        TCVXLexer lexer(u"select ?", nullptr, false);
        FAIL();
    } catch (const ECVXException& e) {
        EXPECT_EQ(e.NativeError(), 30358);
        EXPECT_STREQ(e.what(), "Value for parameter '' not found - Native error: 30358");
    }
    EXPECT_THROW(params.GetValue(1), ECVXException);
    EXPECT_THROW(params.GetValue(-1), ECVXException);
}

// With two tokens the position may reach 2, one past the last, and further steps leave it there.
// Looking ahead does not move it, which is why GetNextToken returns b after LookNextToken already
// did.
TEST(CVXLexerTest, PositionsNeverLeaveTheTokenList) {
    TCVXLexer lexer(u"a b", nullptr, true);
    TToken t;
    EXPECT_FALSE(lexer.GetCurrentToken(t));  // no command chosen yet
    ASSERT_TRUE(lexer.GetNextCommand());
    EXPECT_TRUE(lexer.GetCurrentToken(t));
    EXPECT_EQ(t.Text, u"a");
    EXPECT_TRUE(lexer.LookNextToken(t));
    EXPECT_EQ(t.Text, u"b");
    EXPECT_TRUE(lexer.GetNextToken(t));
    EXPECT_FALSE(lexer.GetNextToken(t));
    EXPECT_EQ(t.TokenType, tktNone);
    for (int i = 0; i < 5; ++i) lexer.GetNextToken(t);
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 2);
    EXPECT_FALSE(lexer.SetCurrentTokenNo(-5));
    EXPECT_FALSE(lexer.SetCurrentTokenNo(1000));
    EXPECT_TRUE(lexer.SetCurrentTokenNo(0, t));
    EXPECT_EQ(t.Text, u"a");
    // The search begins after the current token: a is a string as well, yet b is found.
    EXPECT_TRUE(lexer.GetNextSpecifiedToken(t, TokenTypeBit(tktString)));
    EXPECT_EQ(t.Text, u"b");
    // A command number out of range is refused and leaves no current token either.
    EXPECT_FALSE(lexer.SetCurrentCommandNo(7));
    EXPECT_FALSE(lexer.GetCurrentToken(t));
}

// A token added to an empty lexer opens the first command by itself; AddCommand then opens the
// second and makes it current, giving 2 commands and number 1.
TEST(CVXLexerTest, BuildsCommandsFromPieces) {
    TCVXLexer lexer(u"", nullptr, true);
    EXPECT_EQ(lexer.NumCommands(), 0);
    TToken t;
    t.TokenType = tktReservedWord;
    t.ReservedWord = rwSELECT;
    t.Text = u"SELECT";
    lexer.AddToken(t);
    lexer.AddCommand();
    lexer.AddToken(t);
    EXPECT_EQ(lexer.NumCommands(), 2);
    EXPECT_EQ(lexer.CurrentCommandNo(), 1);
}

// The listing numbers commands from 1, unlike the index into Commands(), and ends lines with CR
// LF. The bracketed name is shown without its brackets, but its column, 6, is that of the opening
// bracket.
TEST(CVXLexerTest, TestListing) {
    TCVXLexer lexer(u"select a\nfrom [t]", nullptr, true);
    EXPECT_EQ(lexer.Test(false, false), "Number of commands: 1\r\nCommand #1:\r\nselect\r\na\r\nfrom\r\nt\r\n");
    EXPECT_EQ(lexer.Test(true, true),
              "Number of commands: 1\r\nCommand #1:\r\n"
              "select\r\nType = tktReservedWord\r\nReservedWord = SELECT\r\nLine = 1\r\nColumn = 1\r\n\r\n"
              "a\r\nType = tktString\r\nReservedWord = None\r\nLine = 1\r\nColumn = 8\r\n\r\n"
              "from\r\nType = tktReservedWord\r\nReservedWord = FROM\r\nLine = 2\r\nColumn = 1\r\n\r\n"
              "t\r\nType = tktBracketedString\r\nReservedWord = None\r\nLine = 2\r\nColumn = 6\r\n\r\n");
}

}  // namespace
}  // namespace dbengine
