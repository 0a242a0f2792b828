#pragma once
// The SQL lexer: turns a script into commands (split at ";") and tokens that
// keep the line and column of their first character, binds parameter tokens
// (":name" by name, "?" by position over the whole script) to the values of a
// TCVXSQLParams list, and marks reserved words. Every parser of the SQL engine
// walks the tokens of one command with a position it may move back and forth.
//
// Ownership: the lexer does not own its parameter list; each parameter token
// holds its own copy of the bound value, shared by the copies of that token.
// Every lexical failure raises ECVXException from the constructor; no partial
// command list survives it. Every position is checked: moving before the first
// or past the last token, or reading without a current command, answers
// "no token" instead of reading outside the lists.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbengine/storage/CVXConst.h"
#include "dbengine/storage/CVXVariant.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

// Not a reserved word; ordinal 292, after the last word.
inline constexpr TReservedWord rwNone = static_cast<TReservedWord>(ReservedWordCount);
// The word with text "LASTAUTOINC".
inline constexpr TReservedWord rwLAST_AUTOINC = rwLASTAUTOINC;

enum TTokenType : std::uint8_t {
    tktNone = 0,
    tktString,           // a name or word without quotes, or a back-quoted name
    tktQuotedString,     // text in single or double quotes
    tktBracketedString,  // text in square brackets
    tktInt,
    tktFloat,
    tktReservedWord,
    tktParameter,
    tktLeftParenthesis,
    tktRightParenthesis,
    tktComma,
    tktDot,
};
// A set of TTokenType, one bit per type.
using TTokenTypes = std::uint16_t;
constexpr TTokenTypes TokenTypeBit(TTokenType t) { return static_cast<TTokenTypes>(1u << t); }

struct TToken {
    TTokenType TokenType = tktNone;
    TReservedWord ReservedWord = rwNone;
    rtl::String Text;  // without quotes; a parameter's name
    std::shared_ptr<const TCVXVariant> ParamValue;  // only for tktParameter
    std::int32_t ParamIndex = -1;                   // a "?" parameter's place in the list; -1: by name
    std::int32_t LineNum = 0;
    std::int32_t ColumnNum = 0;
};

struct TSQLCommand {
    std::vector<TToken> Tokens;
    std::int32_t NumTokens() const { return static_cast<std::int32_t>(Tokens.size()); }
    std::int32_t CurrentTokenNo = 0;
};

// A named value of the parameter list.
class TCVXSQLParam : public TCVXVariant {
public:
    using TCVXVariant::TCVXVariant;
    rtl::String Name;
};

// The parameters of a statement, in order; owns them.
class TCVXSQLParams {
public:
    TCVXSQLParams() = default;
    TCVXSQLParams(const TCVXSQLParams&) = delete;
    TCVXSQLParams& operator=(const TCVXSQLParams&) = delete;

    std::int32_t Count() const { return static_cast<std::int32_t>(FParamList.size()); }
    // Index outside 0..Count-1 raises 30359.
    TCVXSQLParam& GetValue(std::int32_t Index) const;
    // GetValue of an Index known to be inside the list.
    const TCVXSQLParam& At(std::int32_t Index) const { return *FParamList[static_cast<std::size_t>(Index)]; }
    // Replaces the parameter at Index (30359 outside the list).
    void SetValue(std::int32_t Index, std::unique_ptr<TCVXSQLParam> Value);
    // A new NULL parameter of bftUnknown, appended; the caller names and fills it.
    TCVXSQLParam& AddCreated();
    void Clear() { FParamList.clear(); }
    // Drops the parameters from Count on (none when Count is not below Count()).
    void KeepFirst(std::int32_t Count) {
        if (Count >= 0 && Count < this->Count()) FParamList.resize(static_cast<std::size_t>(Count));
    }
    // The first parameter named Name without regard to ASCII letter case; nullptr when none.
    TCVXSQLParam* GetParamByName(std::u16string_view Name) const;
    // The names of the parameters, in order, into Names.
    void GetNames(std::vector<rtl::String>& Names) const;
    // True when the parameters have exactly the names Names, in that order
    // (so that every name is found where it was found before).
    bool HasNames(const std::vector<rtl::String>& Names) const;

private:
    std::vector<std::unique_ptr<TCVXSQLParam>> FParamList;
};

// The ordinal of the reserved word spelled Text (ASCII letters in any case), or -1.
std::int32_t FindReservedWord(std::u16string_view Text);
// True for a reserved-word token that is Word, or any reserved word when Word is rwNone.
bool IsReservedWord(const TToken& Token, TReservedWord Word);
// The word's text ("END-EXEC" for rwEND_EXEC); "" for rwNone.
std::string_view ReservedWordText(TReservedWord Word);
// The enumeration name of a token type ("tktString").
std::string_view TokenTypeName(TTokenType Type);

class TCVXLexer {
public:
    // Tokenizes SQLScript at once. SQLParams may be null and is not owned;
    // with NoParams ":" and "?" words stay plain words.
    TCVXLexer(std::u16string_view SQLScript, const TCVXSQLParams* SQLParams, bool NoParams);
    TCVXLexer(const TCVXLexer&) = delete;
    TCVXLexer& operator=(const TCVXLexer&) = delete;

    std::int32_t NumCommands() const { return static_cast<std::int32_t>(FCommands.size()); }
    const std::vector<TSQLCommand>& Commands() const { return FCommands; }
    std::int32_t CurrentCommandNo() const { return FCurrentCommandNo; }
    // Selects a command by number; False (and no current command) outside the list.
    bool SetCurrentCommandNo(std::int32_t CommandNo);

    // Advances to the next command; False when there is none.
    bool GetNextCommand();
    // The token at the position; False (tktNone) past the last one.
    bool GetCurrentToken(TToken& Token) const;
    // The token after the position, without moving; False (tktNone, empty text) when none.
    bool LookNextToken(TToken& Token) const;
    // LookNextToken, then the position moves by one (never past the end).
    bool GetNextToken(TToken& Token);
    // Moves the position by one (never past the end) without reading a token.
    void MoveNext() {
        if (TSQLCommand* cmd = Current(); cmd && cmd->CurrentTokenNo < cmd->NumTokens()) ++cmd->CurrentTokenNo;
    }
    // The token Ahead places after the position, in place (no copy), or
    // nullptr outside the command. Valid until tokens are added.
    const TToken* PeekToken(std::int32_t Ahead) const {
        const TSQLCommand* cmd = Current();
        if (!cmd) return nullptr;
        const std::int32_t no = cmd->CurrentTokenNo + Ahead;
        return no >= 0 && no < cmd->NumTokens() ? &cmd->Tokens[static_cast<std::size_t>(no)] : nullptr;
    }
    std::int32_t GetCurrentTokenNo() const {
        const TSQLCommand* cmd = Current();
        return cmd ? cmd->CurrentTokenNo : 0;
    }
    // Moves to TokenNo (0..NumTokens; other numbers leave the position); True
    // when a token is there.
    bool SetCurrentTokenNo(std::int32_t TokenNo) {
        TSQLCommand* cmd = Current();
        if (!cmd) return false;
        if (TokenNo >= 0 && TokenNo <= cmd->NumTokens()) cmd->CurrentTokenNo = TokenNo;
        return TokenNo >= 0 && TokenNo < cmd->NumTokens();
    }
    bool SetCurrentTokenNo(std::int32_t TokenNo, TToken& Token);
    // Moves forward to the next token whose type is in Types and returns it.
    bool GetNextSpecifiedToken(TToken& Token, TTokenTypes Types);
    // Appends an empty command and makes it current.
    void AddCommand();
    // Appends a copy of Token to the current command and makes it current
    // (a command is added first when there is none).
    void AddToken(const TToken& Token);

    // Takes the current values of the parameters into the parameter tokens
    // again (30358 for one no longer in the list) and goes back before the
    // first command, as a new lexer of the same text would stand.
    void Rebind();

    // A diagnostic listing of the commands and tokens, lines ended by CR LF.
    std::string Test(bool bGenerate, bool bShowDetails) const;

private:
    // (The parsers ask for the position at every step: these stay inline.)
    TSQLCommand* Current() {
        return FCurrentCommandNo >= 0 && FCurrentCommandNo < NumCommands() ? &FCommands[FCurrentCommandNo] : nullptr;
    }
    const TSQLCommand* Current() const {
        return FCurrentCommandNo >= 0 && FCurrentCommandNo < NumCommands() ? &FCommands[FCurrentCommandNo] : nullptr;
    }
    void Tokenize();

    rtl::String FSQL;
    const TCVXSQLParams* FSQLParams;
    bool FNoParams;
    std::vector<TSQLCommand> FCommands;
    std::int32_t FCurrentCommandNo = -1;
    // Where the parameter tokens stand (command, token), in script order:
    // a kept statement is bound again at every run, and its other tokens
    // need no look.
    std::vector<std::pair<std::int32_t, std::int32_t>> FParamTokens;
    // The place in the parameter list each of FParamTokens was bound to by
    // the last Rebind, and the list's names then: while the list has the
    // same names, the next Rebind takes the values from those places
    // without looking for names.
    std::vector<std::int32_t> FBoundPlaces;
    std::vector<rtl::String> FBoundNames;
    bool FBoundPlacesKnown = false;
};

}  // namespace dbengine
