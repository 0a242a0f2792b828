#include "dbengine/sql/CVXLexer.h"

#include <algorithm>
#include <array>

#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

// --- Reserved words and parameters --------------------------------------------

namespace {

// The reserved words by a hash of their letters folded to upper case: every
// name of every statement is looked up here, straight from the statement's
// text (no narrowed or upper-cased copy of it is made).
class TReservedWordTable {
public:
    TReservedWordTable() {
        FSlots.fill(-1);
        for (int i = 0; i < ReservedWordCount; ++i) {
            const std::string_view word = ReservedWords[static_cast<std::size_t>(i)];
            FLongest = std::max(FLongest, word.size());
            std::uint32_t h = static_cast<std::uint32_t>(word.size());
            for (char c : word) h = Step(h, static_cast<unsigned char>(c));
            std::size_t slot = h & kMask;
            // The first of two equal words wins (none are today).
            bool seen = false;
            for (; FSlots[slot] >= 0; slot = (slot + 1) & kMask)
                seen = seen || ReservedWords[static_cast<std::size_t>(FSlots[slot])] == word;
            if (!seen) FSlots[slot] = static_cast<std::int16_t>(i);
        }
    }

    std::int32_t Find(std::u16string_view Text) const {
        if (Text.empty() || Text.size() > FLongest) return -1;
        std::uint32_t h = static_cast<std::uint32_t>(Text.size());
        for (char16_t c : Text) {
            if (c == 0 || c > 0x7F) return -1;
            h = Step(h, Upper(c));
        }
        for (std::size_t slot = h & kMask; FSlots[slot] >= 0; slot = (slot + 1) & kMask) {
            const std::string_view word = ReservedWords[static_cast<std::size_t>(FSlots[slot])];
            if (word.size() != Text.size()) continue;
            std::size_t i = 0;
            while (i < word.size() && static_cast<unsigned char>(word[i]) == Upper(Text[i])) ++i;
            if (i == word.size()) return FSlots[slot];
        }
        return -1;
    }

private:
    static constexpr std::size_t kSlots = 1024;  // a power of two, over three times the words
    static constexpr std::size_t kMask = kSlots - 1;
    static std::uint32_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? c - 32u : c; }
    static std::uint32_t Step(std::uint32_t h, std::uint32_t c) { return (h ^ c) * 0x01000193u + (h >> 15); }

    std::array<std::int16_t, kSlots> FSlots;
    std::size_t FLongest = 0;
};

const TReservedWordTable& ReservedWordTable() {
    static const TReservedWordTable table;
    return table;
}

}  // namespace

std::int32_t FindReservedWord(std::u16string_view Text) { return ReservedWordTable().Find(Text); }

bool IsReservedWord(const TToken& Token, TReservedWord Word) {
    return Token.TokenType == tktReservedWord && (Word == rwNone || Token.ReservedWord == Word);
}

std::string_view ReservedWordText(TReservedWord Word) {
    return Word < ReservedWordCount ? ReservedWords[Word] : std::string_view();
}

std::string_view TokenTypeName(TTokenType Type) {
    static constexpr std::string_view names[] = {
        "tktNone",  "tktString", "tktQuotedString",    "tktBracketedString",  "tktInt",   "tktFloat",
        "tktReservedWord", "tktParameter", "tktLeftParenthesis", "tktRightParenthesis", "tktComma", "tktDot"};
    return Type < std::size(names) ? names[Type] : std::string_view("tktNone");
}

TCVXSQLParam& TCVXSQLParams::GetValue(std::int32_t Index) const {
    if (Index < 0 || Index >= Count())
        throw ECVXException(30359, "Parameter index %d out of range (%d parameters)", {Index, Count()});
    return *FParamList[static_cast<std::size_t>(Index)];
}

void TCVXSQLParams::SetValue(std::int32_t Index, std::unique_ptr<TCVXSQLParam> Value) {
    if (Index < 0 || Index >= Count() || !Value)
        throw ECVXException(30359, "Parameter index %d out of range (%d parameters)", {Index, Count()});
    FParamList[static_cast<std::size_t>(Index)] = std::move(Value);
}

TCVXSQLParam& TCVXSQLParams::AddCreated() {
    FParamList.push_back(std::make_unique<TCVXSQLParam>(bftUnknown));
    return *FParamList.back();
}

void TCVXSQLParams::GetNames(std::vector<rtl::String>& Names) const {
    Names.resize(FParamList.size());
    for (std::size_t i = 0; i < FParamList.size(); ++i) Names[i] = FParamList[i]->Name;
}

bool TCVXSQLParams::HasNames(const std::vector<rtl::String>& Names) const {
    if (Names.size() != FParamList.size()) return false;
    // Names are a few characters: compared in place, not through a call.
    for (std::size_t i = 0; i < FParamList.size(); ++i) {
        const rtl::String& now = FParamList[i]->Name;
        const rtl::String& then = Names[i];
        if (now.size() != then.size()) return false;
        for (std::size_t c = 0; c < now.size(); ++c)
            if (now[c] != then[c]) return false;
    }
    return true;
}

TCVXSQLParam* TCVXSQLParams::GetParamByName(std::u16string_view Name) const {
    for (const auto& p : FParamList)
        if (rtl::SameTextAscii(p->Name, Name)) return p.get();
    return nullptr;
}

// --- Tokenizing --------------------------------------------------------------------

namespace {

bool IsWhite(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsAlwaysDelimiter(char16_t c) {
    switch (c) {
        case u'>': case u'<': case u'=': case u'(': case u')': case u',':
        case u'/': case u'*': case u':': case u'?': case u'|': return true;
        default: return false;
    }
}

// Gives a parameter token (its name, or its place for "?") a copy of the
// parameter's current value; 30358 when the list has none.
// (A prepared statement comes here for each parameter at every run: the
// name is looked up where the token holds it, and copied only for the error.)
// Takes the value of Param into the parameter token t.
inline void TakeParameterValue(TToken& t, const TCVXSQLParam& Param) {
    // A value no copy of the token shares (a statement run again) takes the
    // new one in place (no second owner made to write through).
    if (t.ParamValue && t.ParamValue.use_count() == 1) {
        const_cast<TCVXVariant*>(t.ParamValue.get())->Assign(Param, true);
        return;
    }
    auto value = std::make_shared<TCVXVariant>();
    value->Assign(Param, true);
    t.ParamValue = std::move(value);
}

// Binds t to its parameter of Params (by name, or by its place for "?");
// answers the parameter's place in the list when asked to (FindPlace),
// else -1.
std::int32_t BindParameterValue(TToken& t, const TCVXSQLParams* Params, bool FindPlace = false) {
    const TCVXSQLParam* param = nullptr;
    // Past the end of the list is the same failure as a missing name, not a
    // read outside the list; a "?" with no list at all names nothing.
    bool named = t.ParamIndex < 0;
    if (t.ParamIndex < 0) {
        if (Params) param = Params->GetParamByName(t.Text);
    } else if (Params) {
        if (t.ParamIndex < Params->Count())
            param = &Params->GetValue(t.ParamIndex);
        else
            named = true;
    }
    if (!param)
        throw ECVXException(30358, "Value for parameter '%s' not found", {named ? t.Text : rtl::String()});
    TakeParameterValue(t, *param);
    if (!FindPlace) return -1;
    if (!named) return t.ParamIndex;
    std::int32_t place = 0;
    while (&Params->At(place) != param) ++place;
    return place;
}

// One pass over the script; builds the command list of the lexer.
class TTokenizer {
public:
    TTokenizer(std::u16string_view sql, const TCVXSQLParams* params, bool noParams,
               std::vector<TSQLCommand>& commands)
        : FSQL(sql), FParams(params), FNoParams(noParams), FCommands(commands) {}

    void Run() {
        while (FPos < FSQL.size()) {
            const char16_t c = FSQL[FPos];
            const char16_t next = FPos + 1 < FSQL.size() ? FSQL[FPos + 1] : 0;
            if (c == u';') {
                EndCommand();
                Advance();
            } else if (c == u'-' && next == u'-') {
                EndToken();
                while (FPos < FSQL.size() && FSQL[FPos] != u'\n') Advance();
                if (FPos < FSQL.size()) Advance();
            } else if (c == u'/' && next == u'*') {
                EndToken();
                Advance();
                Advance();
                while (FPos < FSQL.size() && !(FSQL[FPos] == u'*' && FPos + 1 < FSQL.size() && FSQL[FPos + 1] == u'/'))
                    Advance();
                if (FPos < FSQL.size()) {
                    Advance();
                    Advance();
                }
            } else if (IsWhite(c)) {
                EndToken();
                Advance();
            } else if (FOpen && !IsDelimiter(c)) {
                Append(c);
                TakeWordRest();
            } else {
                EndToken();
                StartToken(c, next);
            }
        }
        EndCommand();
    }

private:
    void Advance() {
        const char16_t c = FSQL[FPos++];
        if (c == u'\n') {
            ++FLine;
            FColumn = 1;
        } else if (c != u'\r') {
            ++FColumn;
        }
    }

    // The letters, digits and "_" that follow in a name, or the digits in
    // a number, at once: none of them ends the token or changes its type.
    void TakeWordRest() {
        const std::size_t from = FPos;
        if (FToken.TokenType == tktString) {
            while (FPos < FSQL.size() && IsNameChar(FSQL[FPos])) ++FPos;
        } else if (FToken.TokenType == tktInt) {
            while (FPos < FSQL.size() && IsDigit(FSQL[FPos])) ++FPos;
            if (FPos != from) FAfterExponent = false;
        }
        FColumn += static_cast<std::int32_t>(FPos - from);
    }
    static bool IsNameChar(char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || IsDigit(c) || c == u'_';
    }

    bool IsDelimiter(char16_t c) const {
        if (IsAlwaysDelimiter(c)) return true;
        switch (FToken.TokenType) {
            case tktDot: return !IsDigit(c);
            case tktInt: return (c == u'+' || c == u'-') && !FAfterExponent;
            case tktString: return c == u'.' || c == u'+' || c == u'-';
            default: return c == u'.';
        }
    }

    void Append(char16_t c) {
        if (FToken.TokenType == tktDot) {
            FToken.TokenType = tktInt;  // ".5"
        } else if (FToken.TokenType == tktInt && !IsDigit(c) && c != u'.' && c != u'E' && c != u'e' && c != u'+' &&
                   c != u'-') {
            throw ECVXException(30062, "Invalid numeric symbol '%s' at line %d, column %d",
                                {std::u16string(1, c), FLine, FColumn});
        }
        FAfterExponent = c == u'E' || c == u'e';
        Advance();
    }

    void StartToken(char16_t c, char16_t next) {
        if (!FCommandOpen) {
            FCommands.emplace_back();
            // Room for a short statement's tokens at once: growing the list
            // one doubling after the other moved every token several times.
            FCommands.back().Tokens.reserve(kTokensAtOnce);
            FCommandOpen = true;
            FDepth = 0;
            FUnterminated = false;
        }
        FToken = TToken{};
        FSliced = false;
        FToken.LineNum = FLine;
        FToken.ColumnNum = FColumn;
        FQuotedWord = false;
        FAfterExponent = false;
        FOpen = true;
        if (c == u'\'' || c == u'"') {
            FToken.TokenType = tktQuotedString;
            Advance();
            ReadQuoted(c);
        } else if (c == u'[') {
            FToken.TokenType = tktBracketedString;
            Advance();
            ReadQuoted(u']');
        } else if (c == u'`') {
            FToken.TokenType = tktString;
            FQuotedWord = true;
            Advance();
            ReadQuoted(u'`');
        } else if (c == u':' && (next == u'\'' || next == u'"' || next == u'[')) {
            FToken.TokenType = tktString;
            FToken.Text = u":";
            Advance();
            Advance();
            ReadQuoted(next == u'[' ? u']' : next);
        } else if (c == u'(' || c == u')' || c == u',') {
            FToken.TokenType = c == u'(' ? tktLeftParenthesis : c == u')' ? tktRightParenthesis : tktComma;
            FToken.Text = std::u16string(1, c);
            if (c == u'(') {
                ++FDepth;
                FLastLeft = {FLine, FColumn};
            } else if (c == u')') {
                --FDepth;
                FLastRight = {FLine, FColumn};
            }
            Advance();
            EndToken();
        } else {
            FToken.TokenType = c == u'.' ? tktDot : IsDigit(c) ? tktInt : tktString;
            // The text is the script's own characters from here to the
            // token's end: taken at once when it ends.
            FSliced = true;
            FSliceStart = FPos;
            Advance();
            const char16_t n = FPos < FSQL.size() ? FSQL[FPos] : 0;
            if ((c == u'|' && n == u'|') || (c == u'<' && (n == u'=' || n == u'>')) || (c == u'>' && n == u'=')) {
                Advance();
                EndToken();
            } else if (std::u16string_view(u"-+*/=<>|").find(c) != std::u16string_view::npos) {
                // Operators are tokens of their own; a lone "<", ">" or "|"
                // does not take the name after it ("a<b" is three tokens).
                EndToken();
            } else if (FToken.TokenType != tktDot) {
                TakeWordRest();
            }
        }
    }

    // The opening character has been read; reads up to Close (a doubled Close
    // is one character) and ends the token, or leaves it open at the end of the script.
    void ReadQuoted(char16_t close) {
        const bool backslash = close == u'`';
        while (FPos < FSQL.size()) {
            char16_t c = FSQL[FPos];
            if (c == close) {
                if (FPos + 1 < FSQL.size() && FSQL[FPos + 1] == close) {
                    FToken.Text.push_back(close);
                    Advance();
                    Advance();
                    continue;
                }
                Advance();
                EndToken();
                return;
            }
            if (backslash && c == u'\\' && FPos + 1 < FSQL.size()) {
                Advance();
                c = FSQL[FPos];
            }
            FToken.Text.push_back(c);
            Advance();
        }
        FUnterminated = true;
        FUnterminatedAt = {FToken.LineNum, FToken.ColumnNum};
        EndToken();
    }

    void EndToken() {
        if (!FOpen) return;
        FOpen = false;
        TToken& t = FToken;
        if (FSliced) t.Text.assign(FSQL.substr(FSliceStart, FPos - FSliceStart));
        if (t.TokenType == tktInt && t.Text.find_first_of(u".Ee") != std::u16string::npos) t.TokenType = tktFloat;
        if (t.TokenType == tktString && !FQuotedWord) {
            if (!FNoParams && !t.Text.empty() && (t.Text[0] == u':' || t.Text[0] == u'?'))
                BindParameter(t);
            else if (const std::int32_t rw = FindReservedWord(t.Text); rw >= 0) {
                t.TokenType = tktReservedWord;
                t.ReservedWord = static_cast<TReservedWord>(rw);
            }
        }
        FCommands.back().Tokens.push_back(std::move(t));
    }

    void BindParameter(TToken& t) {
        if (t.Text[0] == u':') {
            t.Text = t.Text.substr(1);
        } else {
            t.ParamIndex = FQuestionMarks++;
            t.Text = u"Param" + rtl::IntToStr(t.ParamIndex + 1);
        }
        t.TokenType = tktParameter;
        BindParameterValue(t, FParams);
    }

    void EndCommand() {
        EndToken();
        if (!FCommandOpen) return;
        FCommandOpen = false;
        if (FDepth > 0)
            throw ECVXException(30059, "Missing symbol ')' at line %d, column %d", {FLastLeft.first, FLastLeft.second});
        if (FDepth < 0)
            throw ECVXException(30060, "Unexpected symbol ')' found at line %d, column %d",
                                {FLastRight.first, FLastRight.second});
        if (FUnterminated)
            throw ECVXException(30061, "Unterminated string at line %d, column %d",
                                {FUnterminatedAt.first, FUnterminatedAt.second});
    }

    // As many tokens as 1032 bytes hold (fourteen): the allocator's fast
    // lists take blocks up to that size, and a larger first block (sixteen
    // tokens) cost a short statement more than its other allocations.
    static constexpr std::size_t kTokensAtOnce = 1032 / sizeof(TToken);
    std::u16string_view FSQL;
    const TCVXSQLParams* FParams;
    bool FNoParams;
    std::vector<TSQLCommand>& FCommands;

    std::size_t FPos = 0;
    std::int32_t FLine = 1, FColumn = 1;
    bool FCommandOpen = false;
    bool FOpen = false;
    bool FQuotedWord = false;
    bool FAfterExponent = false;
    // The open token's text is the script from FSliceStart on (no quotes in it).
    bool FSliced = false;
    std::size_t FSliceStart = 0;
    TToken FToken;
    std::int32_t FDepth = 0;
    std::pair<std::int32_t, std::int32_t> FLastLeft{0, 0}, FLastRight{0, 0}, FUnterminatedAt{0, 0};
    bool FUnterminated = false;
    std::int32_t FQuestionMarks = 0;
};

}  // namespace

// --- The lexer -------------------------------------------------------------------

TCVXLexer::TCVXLexer(std::u16string_view SQLScript, const TCVXSQLParams* SQLParams, bool NoParams)
    : FSQL(SQLScript), FSQLParams(SQLParams), FNoParams(NoParams) {
    Tokenize();
}

void TCVXLexer::Tokenize() {
    TTokenizer(FSQL, FSQLParams, FNoParams, FCommands).Run();
    FParamTokens.clear();
    for (std::size_t c = 0; c < FCommands.size(); ++c)
        for (std::size_t t = 0; t < FCommands[c].Tokens.size(); ++t)
            if (FCommands[c].Tokens[t].TokenType == tktParameter)
                FParamTokens.emplace_back(static_cast<std::int32_t>(c), static_cast<std::int32_t>(t));
}


bool TCVXLexer::SetCurrentCommandNo(std::int32_t CommandNo) {
    FCurrentCommandNo = std::clamp(CommandNo, -1, NumCommands());
    return Current() != nullptr;
}

bool TCVXLexer::GetNextCommand() {
    if (FCurrentCommandNo < NumCommands()) ++FCurrentCommandNo;
    return Current() != nullptr;
}

void TCVXLexer::Rebind() {
    for (TSQLCommand& command : FCommands) command.CurrentTokenNo = 0;
    FCurrentCommandNo = -1;
    // A list of one is searched as fast as its name is checked.
    if (!FSQLParams || FSQLParams->Count() <= 1) {
        FBoundPlacesKnown = false;
        for (const auto& [command, token] : FParamTokens)
            BindParameterValue(FCommands[static_cast<std::size_t>(command)].Tokens[static_cast<std::size_t>(token)],
                               FSQLParams);
        return;
    }
    const auto tokenAt = [&](std::size_t i) -> TToken& {
        const auto& [command, token] = FParamTokens[i];
        return FCommands[static_cast<std::size_t>(command)].Tokens[static_cast<std::size_t>(token)];
    };
    // A list with the names of the last binding holds each name where it
    // was found then.
    if (FBoundPlacesKnown && FBoundPlaces.size() == FParamTokens.size() && FSQLParams->HasNames(FBoundNames)) {
        for (std::size_t i = 0; i < FParamTokens.size(); ++i)
            TakeParameterValue(tokenAt(i), FSQLParams->At(FBoundPlaces[i]));
        return;
    }
    FBoundPlacesKnown = false;
    FBoundPlaces.resize(FParamTokens.size());
    for (std::size_t i = 0; i < FParamTokens.size(); ++i)
        FBoundPlaces[i] = BindParameterValue(tokenAt(i), FSQLParams, true);
    FSQLParams->GetNames(FBoundNames);
    FBoundPlacesKnown = true;
}

namespace {
bool TokenAt(const TSQLCommand* cmd, std::int32_t no, TToken& Token) {
    if (cmd && no >= 0 && no < cmd->NumTokens()) {
        Token = cmd->Tokens[static_cast<std::size_t>(no)];
        return true;
    }
    Token = TToken{};
    return false;
}
}  // namespace

bool TCVXLexer::GetCurrentToken(TToken& Token) const {
    const TSQLCommand* cmd = Current();
    return TokenAt(cmd, cmd ? cmd->CurrentTokenNo : -1, Token);
}

bool TCVXLexer::LookNextToken(TToken& Token) const {
    const TSQLCommand* cmd = Current();
    return TokenAt(cmd, cmd ? cmd->CurrentTokenNo + 1 : -1, Token);
}

bool TCVXLexer::GetNextToken(TToken& Token) {
    const bool found = LookNextToken(Token);
    MoveNext();
    return found;
}


bool TCVXLexer::SetCurrentTokenNo(std::int32_t TokenNo, TToken& Token) {
    SetCurrentTokenNo(TokenNo);
    return GetCurrentToken(Token);
}

bool TCVXLexer::GetNextSpecifiedToken(TToken& Token, TTokenTypes Types) {
    while (GetNextToken(Token))
        if (Types & TokenTypeBit(Token.TokenType)) return true;
    return false;
}

void TCVXLexer::AddCommand() {
    FCommands.emplace_back();
    FCurrentCommandNo = NumCommands() - 1;
}

void TCVXLexer::AddToken(const TToken& Token) {
    if (!Current()) AddCommand();
    TSQLCommand* cmd = Current();
    cmd->Tokens.push_back(Token);
    cmd->CurrentTokenNo = cmd->NumTokens() - 1;
    if (Token.TokenType == tktParameter) FParamTokens.emplace_back(FCurrentCommandNo, cmd->CurrentTokenNo);
}

std::string TCVXLexer::Test(bool /*bGenerate*/, bool bShowDetails) const {
    std::string out = "Number of commands: " + std::to_string(NumCommands());
    for (std::size_t i = 0; i < FCommands.size(); ++i) {
        out += "\r\nCommand #" + std::to_string(i + 1) + ":\r\n";
        for (const TToken& t : FCommands[i].Tokens) {
            out += rtl::Utf16ToUtf8(t.Text) + "\r\n";
            if (!bShowDetails) continue;
            out += "Type = " + std::string(TokenTypeName(t.TokenType)) + "\r\n";
            out += t.ReservedWord == rwNone ? std::string("ReservedWord = None")
                                             : "ReservedWord = " + std::string(ReservedWordText(t.ReservedWord));
            out += "\r\nLine = " + std::to_string(t.LineNum) + "\r\nColumn = " + std::to_string(t.ColumnNum) +
                   "\r\n\r\n";
        }
    }
    return out;
}

}  // namespace dbengine
