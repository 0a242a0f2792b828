/*
 * Parses and runs the SQL statements that create, drop, truncate, alter and rename tables, create
 * and drop indexes, and start, commit or roll back transactions. A statement's Parse reads tokens
 * into members, and ExecSQL turns those members into calls on a table or database, so Parse has to
 * come first. CREATE TABLE and ALTER TABLE share the column and constraint parsing of
 * TCVXDDLTableManipulation, which fills SQLFieldDefs and Indexes; ApplyTo and AddIndexDefs later
 * copy these into the table's definitions. The parsing methods pass one current Token between
 * them, so the token on which each one starts and stops is part of its contract.
 */
#include "dbengine/sql/CVXDDL.h"

#include <charconv>

#include "dbengine/components/CVXDataSet.h"
#include "dbengine/components/CVXDatabase.h"
#include "dbengine/components/CVXTable.h"
#include "dbengine/sql/CVXExpressions.h"
#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXTypes.h"

namespace dbengine {

namespace {

constexpr TTokenTypes kNames =
    TokenTypeBit(tktString) | TokenTypeBit(tktQuotedString) | TokenTypeBit(tktBracketedString);
// Word tokens count as names too, so a table, column or index may be called by a keyword. Parsers
// that give a word a meaning of its own at such a place have to test for it before taking the
// token as a name.
constexpr TTokenTypes kNamesOrWords = kNames | TokenTypeBit(tktReservedWord);

// Which selects the fields: 0 takes all, 1 those marked DESC, 2 those marked NOCASE. For (A, B
// DESC, C NOCASE) and ',' the three calls give "A,B,C", "B" and "C". When no field matches, the
// result is empty.
rtl::String Join(const std::vector<TSQLIndexField>& Fields, char16_t Separator, int Which) {
    rtl::String r;
    for (const auto& f : Fields) {
        if ((Which == 1 && !f.desc) || (Which == 2 && !f.nocase)) continue;
        if (!r.empty()) r.push_back(Separator);
        r += f.FieldName;
    }
    return r;
}

// Runs Body; any failure but a parse error of the statement becomes Code with Format.
template <class F>
void Wrapped(std::int32_t Code, const char* Format, F&& Body) {
    try {
        Body();
    } catch (const std::exception& e) {
        // The error number of the caught exception is not kept; its what() text alone survives as
        // the argument of Format. Errors that must reach the caller under their own number
        // therefore have to be raised outside Body.
        throw ECVXException(Code, Format, {e.what()});
    }
}

bool IsAutoincType(TCVXAdvancedFieldType t) { return IsAutoincAdvancedFieldType(t); }

// For these types the parser insists on a length in parentheses. For other types no length is read
// and Length stays 0.
bool NeedsLength(TCVXAdvancedFieldType t) {
    return t == aftChar || t == aftString || t == aftWideChar || t == aftWideString || t == aftBytes ||
           t == aftVarBytes;
}

}  // namespace

// The three variants exist from the start, so the parser and ApplyTo dereference them without a
// null check. Whether a value was really given is told by the new... flags, not by the pointers.
TSQLFieldDef::TSQLFieldDef()
    : DefaultValue(std::make_unique<TCVXVariant>()), MinValue(std::make_unique<TCVXVariant>()),
      MaxValue(std::make_unique<TCVXVariant>()) {}

// Copies just the parts whose new... flag is set, which lets one routine serve both a fresh
// definition and a MODIFY of an existing one. MODIFY (Name STRING(30)) replaces type and size but
// leaves Required, the default and the bounds as they were. CreateIfNotExists is not copied, since
// it steers the statement and is no property of the column.
void TSQLFieldDef::ApplyTo(TCVXAdvFieldDef& Def) const {
    Def.Name = FieldName;
    if (newFieldType) Def.DataType = FieldType;
    if (newLength) Def.Size = Length;
    if (newRequired) Def.Required = Required;
    if (newAutoincIncrement) Def.AutoincIncrement = AutoincIncrement;
    if (newAutoincLastValue) Def.AutoincInitialValue = AutoincLastValue;
    if (newAutoincMinValue) Def.AutoincMinValue = AutoincMinValue;
    if (newAutoincMaxValue) Def.AutoincMaxValue = AutoincMaxValue;
    if (newAutoincCycled) Def.AutoincCycled = AutoincCycled;
    if (newBlobBlockSize) Def.BLOBBlockSize = BlobBlockSize;
    if (newBlobCompressionAlgorithm) Def.BLOBCompressionAlgorithm = BlobCompressionAlgorithm;
    if (newBlobCompressionMode) Def.BLOBCompressionMode = BlobCompressionMode;
    if (newDefaultValue) Def.DefaultValue().Assign(*DefaultValue, true);
    if (newMinValue) Def.MinValue().Assign(*MinValue, true);
    if (newMaxValue) Def.MaxValue().Assign(*MaxValue, true);
}

// Builds a name from the kind of index and its fields when none was given: PRIMARY KEY (Id, Line)
// becomes C_PK$Id$Line, and INDEX (City) becomes i$City. Primary is tested before Unique. DESC and
// NOCASE play no part in the name.
rtl::String TSQLIndexDescription::EffectiveName() const {
    if (!IndexName.empty()) return IndexName;
    rtl::String name = Primary ? u"C_PK" : Unique ? u"C_Unique" : u"i";
    for (const auto& f : IndexFields) name += u"$" + f.FieldName;
    return name;
}

// --- Shared parsing of the table statements ---------------------------------------------------

void TCVXDDLTableManipulation::Parse() {
    // Closing check for the derived Parse methods, to be called once they have read all they
    // understand. Any token left over is an error.
    if (!AtEnd()) TokenError(30246, "Unexpected token '%s' found at line %d, column %d");
}

// Reads the token after the option's keyword and leaves Token on the number itself, so the caller
// has to advance. NotIntCode reports a token of another kind, ConvertCode an integer that does not
// fit: 9223372036854775808 is one above the int64 limit and ends in ConvertCode.
std::int64_t TCVXDDLTableManipulation::IntegerOption(std::int32_t NotIntCode, std::int32_t ConvertCode) {
    if (!NextToken()) EndError(30290);
    if (Token.TokenType != tktInt) TokenError(NotIntCode, "Integer expected, but '%s' found at line %d, column %d");
    const std::string text = rtl::U8(Token.Text);
    std::int64_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops quietly at the first character it cannot use, so the end pointer is
    // compared too; otherwise a partly read text would pass as a number.
    if (ec != std::errc() || p != text.data() + text.size())
        TokenError(ConvertCode, "Integer expected, but '%s' found at line %d, column %d");
    return v;
}

// Starts on "(" and ends on the token after the matching ")". Columns and table constraints may be
// mixed in any order, since each item is told apart by its first word.
void TCVXDDLTableManipulation::ParseColumnDefinitionList() {
    if (Token.TokenType != tktLeftParenthesis) TokenExpected(30226, "(");
    while (true) {
        if (!NextToken()) EndError(30161);
        if (!(kNamesOrWords & TokenTypeBit(Token.TokenType)))
            TokenError(30227, "Field name expected, but '%s' found at line %d, column %d");
        if (IsWord(rwPRIMARY) || IsWord(rwUNIQUE) || IsWord(rwINDEX)) {
            ParseTableConstraint();
        } else {
            auto def = std::make_unique<TSQLFieldDef>();
            ParseColumnDefinition(*def);
            SQLFieldDefs.push_back(std::move(def));
        }
        // Both item parsers must stop on the separator that follows their item. A constraint has
        // its own parentheses, and ParseIndexColumns has already stepped past the inner ")", so a
        // ")" seen here closes the whole list.
        if (AtEnd()) EndError(30161);
        if (Token.TokenType == tktRightParenthesis) break;
        if (Token.TokenType != tktComma)
            TokenError(30229, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
    }
    NextToken();
}

// Accepts PRIMARY [KEY], UNIQUE INDEX or INDEX, then an optional name and the column list. All
// paths meet with Token just behind the keywords, on either the name or "(". An omitted name stays
// empty and is made up later by EffectiveName.
void TCVXDDLTableManipulation::ParseTableConstraint() {
    TSQLIndexDescription index;
    if (IsWord(rwPRIMARY)) {
        index.Primary = true;
        if (!NextToken()) EndError(30161);
        if (IsWord(rwKEY) && !NextToken()) EndError(30161);
    } else {
        if (IsWord(rwUNIQUE)) {
            index.Unique = true;
            if (!NextToken()) EndError(30161);
            if (Token.TokenType != tktReservedWord)
                TokenError(30267, "'INDEX' keyword expected, but '%s' found at line %d, column %d");
            if (!IsWord(rwINDEX)) TokenError(30268, "'INDEX' keyword expected, but '%s' found at line %d, column %d");
        }
        if (!NextToken()) EndError(30161);
    }
    if (Token.TokenType != tktLeftParenthesis) {
        if (!(kNamesOrWords & TokenTypeBit(Token.TokenType)))
            TokenError(30269, "index name expected, but '%s' found at line %d, column %d");
        index.IndexName = NameOf(Token);
        if (!NextToken()) EndError(30161);
        if (Token.TokenType != tktLeftParenthesis) TokenExpected(30226, "(");
    }
    ParseIndexColumns(index.IndexFields);
    Indexes.push_back(std::move(index));
}

// Starts on "(" and ends behind ")". An empty list is refused, because ")" is not a name. Options
// of a field may follow in any order and the last one wins, so "A DESC ASC" is ascending.
void TCVXDDLTableManipulation::ParseIndexColumns(std::vector<TSQLIndexField>& Fields) {
    while (true) {
        if (!NextToken()) EndError(30161);
        if (!(kNamesOrWords & TokenTypeBit(Token.TokenType)))
            TokenError(30274, "Field name expected, but '%s' found at line %d, column %d");
        TSQLIndexField f;
        f.FieldName = NameOf(Token);
        if (!NextToken()) EndError(30161);
        while (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis) {
            if (IsWord(rwDESC)) f.desc = true;
            else if (IsWord(rwASC)) f.desc = false;
            else if (IsWord(rwNOCASE)) f.nocase = true;
            else if (IsWord(rwCASE)) f.nocase = false;
            else TokenError(30229, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
            if (!NextToken()) EndError(30161);
        }
        // The inner loop ends on nothing but "," or ")", so a token that is not ")" here is a
        // comma and another field must follow.
        Fields.push_back(std::move(f));
        if (Token.TokenType == tktRightParenthesis) break;
    }
    NextToken();
}

void TCVXDDLTableManipulation::ParseColumnDefinition(TSQLFieldDef& Def) {
    // IF NOT EXISTS comes before the column name. ALTER TABLE ADD is the statement that acts on
    // it, by skipping a column the table already has.
    if (IsWord(rwIF)) {
        if (!NextToken() || !IsWord(rwNOT)) TokenExpected(30488, "NOT");
        if (!NextToken() || !IsWord(rwEXISTS)) TokenExpected(30489, "EXISTS");
        if (!NextToken()) EndError(30161);
        Def.CreateIfNotExists = true;
    }
    Def.FieldName = NameOf(Token);
    if (!NextToken()) EndError(30161);
    if (!((TokenTypeBit(tktString) | TokenTypeBit(tktBracketedString) | TokenTypeBit(tktReservedWord)) &
          TokenTypeBit(Token.TokenType)))
        TokenError(30228, "Field type expected, but '%s' found at line %d, column %d");
    // The type name is raised to upper case before the lookup, so "Integer" and "INTEGER" name the
    // same type.
    Def.FieldType = SQLNameToAdvancedFieldType(rtl::UnicodeToAnsi(rtl::AsciiUpperCase(Token.Text)));
    if (Def.FieldType == aftUnknown) TokenError(30232, "Unknown field type '%s' at line %d, column %d");
    Def.newFieldType = true;
    // The length is marked as given even for types that have none. A MODIFY from STRING(30) to
    // INTEGER thus resets Size to 0 instead of keeping 30.
    Def.Length = 0;
    Def.newLength = true;
    if (!NextToken()) EndError(30161);
    if (NeedsLength(Def.FieldType)) {
        if (Token.TokenType != tktLeftParenthesis)
            TokenError(30233, "'(' symbol expected, but '%s' found at line %d, column %d");
        if (!NextToken() || Token.TokenType != tktInt)
            TokenError(30235, "Decimal constant expected, but '%s' found at line %d, column %d");
        const std::string text = rtl::U8(Token.Text);
        std::int32_t length = 0;
        const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
        // Zero is refused along with text that does not convert, so Length is at least 1 for every
        // type in NeedsLength.
        if (ec != std::errc() || p != text.data() + text.size() || length <= 0)
            TokenError(30235, "Decimal constant expected, but '%s' found at line %d, column %d");
        Def.Length = length;
        if (!NextToken() || Token.TokenType != tktRightParenthesis)
            TokenError(30236, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
        // Moves past ")" so that the option loop does not take the parenthesis of the length for
        // the end of the column list.
        if (!NextToken()) EndError(30161);
    } else if (IsAutoincType(Def.FieldType) && Token.TokenType == tktLeftParenthesis) {
        ParseAutoincOptions(Def);
    }
    // Options up to "," or ")".
    bool defaultExpression = false;
    // Each branch has to leave Token on the first token behind its option, because the checks at
    // the foot of the loop judge that token. The loop stops on the separator without consuming it,
    // as ParseColumnDefinitionList wants to see it.
    while (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis) {
        if (IsWord(rwNOT)) {
            if (!NextToken() || !IsWord(rwNULL))
                TokenError(2011, "'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d");
            Def.Required = true;
            Def.newRequired = true;
            NextToken();
        } else if (IsWord(rwNULL)) {
            // NULL is recorded as a choice of its own and not just as the absence of NOT NULL.
            // With newRequired set, MODIFY can lift an existing NOT NULL; a column that states
            // neither leaves the setting alone.
            Def.Required = false;
            Def.newRequired = true;
            NextToken();
        } else if (IsWord(rwDEFAULT)) {
            const bool expression = Token.TokenType == tktReservedWord;
            (void)expression;
            if (!NextToken()) EndError(30161);
            // Quoted text and the date words are told apart from expressions. Only expressions
            // take part in the check for a second default.
            const bool plain = Token.TokenType == tktQuotedString ||
                               IsWord(rwNOW) || IsWord(rwCURRENT_TIMESTAMP) || IsWord(rwCURRENT_TIME) ||
                               IsWord(rwCURRENT_DATE) || IsWord(rwSYSDATE);
            if (!plain) {
                if (defaultExpression)
                    throw ECVXException(30299, "default value for column '%s' declared twice", {Def.FieldName});
                defaultExpression = true;
            }
            ParseDefault(Def);
        } else if (IsWord(rwMINVALUE) || IsWord(rwMAXVALUE)) {
            const bool min = IsWord(rwMINVALUE);
            if (!NextToken()) EndError(30161);
            // A sign is a token of its own: "MINVALUE -1" is what an export writes.
            std::string text;
            bool sign = false;
            // The quoting is looked at first so that a quoted "-" stays a text and is not taken as
            // the sign of a number to come.
            const bool unquoted = Token.TokenType != tktQuotedString && Token.TokenType != tktBracketedString;
            if (unquoted && (Token.Text == u"-" || Token.Text == u"+")) {
                // A plus is consumed but not copied, since from_chars accepts a leading minus but
                // no leading plus. The minus is joined to the digits before conversion, which also
                // lets -9223372036854775808 through, although its digits alone exceed int64.
                if (Token.Text == u"-") text = "-";
                sign = true;
                if (!NextToken()) EndError(30161);
            }
            text += rtl::U8(Token.Text);
            TCVXVariant& target = min ? *Def.MinValue : *Def.MaxValue;
            if (Token.TokenType == tktQuotedString && !sign) {
                // A quoted bound (a date, a text) becomes the column's type
                // when the table is created.
                target.Clear(bftWideVarchar);
                target.SetAsWideString(Token.Text);
            } else if (Token.TokenType == tktFloat) {
                // A bound of a floating column keeps its fraction.
                double d = 0;
                const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
                if (ec != std::errc() || p != text.data() + text.size())
                    TokenError(30291, "Integer expected, but '%s' found at line %d, column %d");
                target.Clear(bftDouble);
                target.SetAsDouble(d);
            } else {
                // For "MINVALUE -1" the tokens "-" and "1" have been joined to "-1", which gives v
                // = -1. A fraction never gets this far, since tktFloat tokens are handled above.
                std::int64_t v = 0;
                const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
                if (ec != std::errc() || p != text.data() + text.size())
                    TokenError(30291, "Integer expected, but '%s' found at line %d, column %d");
                target.Clear(bftSignedInt64);
                target.SetAsInt64(v);
            }
            (min ? Def.newMinValue : Def.newMaxValue) = true;
            NextToken();
        } else if (IsWord(rwNOMINVALUE) || IsWord(rwNOMAXVALUE)) {
            // The bound is emptied yet still marked as given, so MODIFY wipes out an earlier
            // bound. Without the flag ApplyTo would leave the old one in place.
            const bool min = IsWord(rwNOMINVALUE);
            (min ? *Def.MinValue : *Def.MaxValue).Clear(bftSignedInt64);
            (min ? Def.newMinValue : Def.newMaxValue) = true;
            NextToken();
        } else if (IsWord(rwPRIMARY) || IsWord(rwUNIQUE)) {
            // A column-level PRIMARY [KEY] or UNIQUE is turned into an index over this one column,
            // just as if it had been written as a table constraint. It has no name here, so
            // PRIMARY on Id ends up as C_PK$Id.
            TSQLIndexDescription index;
            index.Primary = IsWord(rwPRIMARY);
            index.Unique = !index.Primary;
            index.IndexFields.push_back({Def.FieldName, false, false});
            Indexes.push_back(std::move(index));
            NextToken();
            if (IsWord(rwKEY)) NextToken();
        } else if (IsWord(rwBLOBBLOCKSIZE)) {
            const std::int64_t v = IntegerOption(30292, 30291);
            // IntegerOption returns 64 bits while the field holds 32, so the range is checked
            // before the cast; a larger number would otherwise be cut to a different block size.
            if (v <= 0 || v > INT32_MAX) TokenError(30291, "Integer expected, but '%s' found at line %d, column %d");
            Def.BlobBlockSize = static_cast<std::int32_t>(v);
            Def.newBlobBlockSize = true;
            NextToken();
        } else if (IsWord(rwBLOBCOMPRESSIONMODE)) {
            const std::int64_t v = IntegerOption(30292, 30291);
            // The mode is stored in one byte. Without this check 256 would silently become 0.
            if (v < 0 || v > 255) TokenError(30291, "Integer expected, but '%s' found at line %d, column %d");
            Def.BlobCompressionMode = static_cast<std::uint8_t>(v);
            Def.newBlobCompressionMode = true;
            NextToken();
        } else if (IsWord(rwBLOBCOMPRESSIONALGORITHM)) {
            if (!NextToken()) EndError(30161);
            Def.BlobCompressionAlgorithm =
                static_cast<TCompressionAlgorithm>(StrToCompressionAlgorithm(std::u16string_view(NameOf(Token))));
            Def.newBlobCompressionAlgorithm = true;
            NextToken();
        } else {
            // Just one token is skipped. If the unknown option carries a number, as in "FOO 5",
            // the check below meets the 5 and raises 30229.
            NextToken();  // an option this engine has no use for
        }
        // A column definition is always inside the parenthesised list, so running out of text here
        // means that ")" is missing.
        if (AtEnd()) EndError(30161);
        if (!((TokenTypeBit(tktReservedWord) | TokenTypeBit(tktString) | TokenTypeBit(tktComma) |
               TokenTypeBit(tktRightParenthesis)) &
              TokenTypeBit(Token.TokenType)))
            TokenError(30229, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
    }
}

// Starts on "(" and ends behind ")". At least one option is needed. Each branch leaves Token on
// the last token of its option, and the shared step at the foot of the loop moves on to "," or
// ")".
void TCVXDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& Def) {
    while (true) {
        if (!NextToken()) EndError(30290);
        if (IsWord(rwINCREMENT)) {
            Def.AutoincIncrement = IntegerOption(30292, 30291);
            Def.newAutoincIncrement = true;
        } else if (IsWord(rwINITIALVALUE) || IsWord(rwSTARTVALUE)) {
            Def.AutoincLastValue = IntegerOption(30292, 30291);
            Def.newAutoincLastValue = true;
        } else if (IsWord(rwMINVALUE)) {
            Def.AutoincMinValue = IntegerOption(30292, 30291);
            Def.newAutoincMinValue = true;
        } else if (IsWord(rwMAXVALUE)) {
            Def.AutoincMaxValue = IntegerOption(30292, 30291);
            Def.newAutoincMaxValue = true;
        } else if (IsWord(rwNOMINVALUE)) {
            // NOMINVALUE and NOMAXVALUE store concrete limits, 0 and the largest int64, and mark
            // them as given, so they replace earlier limits when a column is modified.
            Def.AutoincMinValue = 0;
            Def.newAutoincMinValue = true;
        } else if (IsWord(rwNOMAXVALUE)) {
            Def.AutoincMaxValue = 9223372036854775807LL;
            Def.newAutoincMaxValue = true;
        } else if (IsWord(rwCYCLED) || IsWord(rwNOCYCLED)) {
            // One branch serves both words: CYCLED stores true, and NOCYCLED stores false because
            // the test for CYCLED fails.
            Def.AutoincCycled = IsWord(rwCYCLED);
            Def.newAutoincCycled = true;
        } else {
            // Anything that is not an option must be the integer type behind the counter, as in
            // (SMALLINT, INCREMENT 5). It is accepted only while the column still has the general
            // type aftAutoInc; a column declared with a specific autoincrement type cannot be
            // given another one here.
            const TCVXAdvancedFieldType t =
                Token.TokenType == tktString || Token.TokenType == tktReservedWord
                    ? SQLNameToAdvancedFieldType(rtl::UnicodeToAnsi(rtl::AsciiUpperCase(Token.Text)))
                    : aftUnknown;
            if (t == aftUnknown || Def.FieldType != aftAutoInc)
                TokenError(30294, "Unexpected token '%s' found at line %d, column %d");
            // Plain integer types are mapped to their autoincrement counterparts, so SMALLINT
            // gives aftAutoIncSmallint. A name that already denotes an autoincrement type is taken
            // as it is, and types such as a string end in error 30295.
            switch (t) {
                case aftShortint: Def.FieldType = aftAutoIncShortint; break;
                case aftSmallint: Def.FieldType = aftAutoIncSmallint; break;
                case aftInteger: Def.FieldType = aftAutoInc; break;
                case aftLargeint: Def.FieldType = aftAutoIncLargeint; break;
                case aftByte: Def.FieldType = aftAutoIncByte; break;
                case aftWord: Def.FieldType = aftAutoIncWord; break;
                case aftCardinal: Def.FieldType = aftAutoIncCardinal; break;
                default:
                    if (IsAutoincType(t))
                        Def.FieldType = t;
                    else
                        TokenError(30295, "Unsupported Autoinc DataType (%s) found at line %d, column %d");
            }
        }
        if (!NextToken()) EndError(30290);
        if (Token.TokenType == tktRightParenthesis) break;
        if (Token.TokenType != tktComma) TokenError(30294, "Unexpected token '%s' found at line %d, column %d");
    }
    if (!NextToken()) EndError(30161);
}

// Tries three forms in turn: a date or time word, a quoted text, and an expression. The stored
// value is always a string; words and expression results go in bare, while quoted text keeps
// quotes around it, which keeps the two apart. Starts on the first token behind DEFAULT and moves
// past the value.
void TCVXDDLTableManipulation::ParseDefault(TSQLFieldDef& Def) {
    static constexpr std::u16string_view kWords[] = {u"NOW", u"CURRENT_TIMESTAMP", u"CURRENT_TIME", u"CURRENT_DATE",
                                                     u"SYSDATE"};
    const bool quoted = Token.TokenType == tktQuotedString;
    if (quoted || Token.TokenType == tktReservedWord) {
        const rtl::String upper = rtl::AsciiUpperCase(Token.Text);
        // The comparison ignores case and covers quoted tokens as well, so DEFAULT "now" is stored
        // as the word NOW, exactly like the bare keyword. This has to run before the quoted
        // branch, which would store it as a text.
        for (std::u16string_view w : kWords) {
            if (upper != w) continue;
            Def.DefaultValue->Clear(bftVarchar);
            Def.DefaultValue->SetAsAnsiString(rtl::UnicodeToAnsi(w));
            Def.newDefaultValue = true;
            NextToken();
            return;
        }
    }
    if (quoted) {
        // A doubled quote inside keeps the text one string constant when it is read back.
        rtl::String text = u"\"";
        // A text a"b is stored as "a""b", with the outer quotes being part of the value.
        for (char16_t c : Token.Text) {
            if (c == u'"') text.push_back(u'"');
            text.push_back(c);
        }
        text.push_back(u'"');
        Def.DefaultValue->Clear(bftWideVarchar);
        Def.DefaultValue->SetAsWideString(text);
        Def.newDefaultValue = true;
        NextToken();
        return;
    }
    // Parsing the expression moves the lexer on, so the first token is kept for the error message,
    // which should point to where the default begins.
    const TToken start = Token;
    // Declared outside the try block because value points to a result obtained from e and is still
    // read after the block.
    TCVXExpression e;
    const TCVXVariant* value = nullptr;
    try {
        e.ParseForValueExpression(LLex, &LQuery);
        if (e.Root()) value = e.GetValue(true);
    } catch (const std::exception&) {
        value = nullptr;  // any failure to evaluate is the statement's parse error
    }
    if (!value) {
        Token = start;
        TokenError(30297, "Error parsing parameter '%s' at line %d, column %d");
    }
    Def.DefaultValue->Clear(bftWideVarchar);
    // The expression is evaluated once, while parsing, and its result is kept as text: 2 + 3 is
    // stored as 5. A null result leaves the cleared variant, still marked as given, so DEFAULT
    // NULL can remove an existing default.
    if (!value->IsNull()) Def.DefaultValue->SetAsWideString(value->AsWideString());
    Def.newDefaultValue = true;
    // The expression parser read from LLex directly, so Token is brought back in step here instead
    // of being advanced with NextToken, which could skip the separator.
    CurrentToken();
}

// For a restructure the new indexes are added to those the table already has, and nothing is
// cleared. Otherwise the old definitions are dropped first and the indexes go into the advanced
// definitions as well as the restructure ones.
void TCVXDDLTableManipulation::AddIndexDefs(TCVXTable& T, bool ForRestructure) const {
    if (!ForRestructure) T.IndexDefs().Clear();
    for (const auto& index : Indexes) {
        const data::TIndexOptions options = index.Primary ? data::ixPrimary : index.Unique ? data::ixUnique : 0;
        const rtl::String name = index.EffectiveName();
        // The lists are joined with ',' here, whereas CREATE INDEX hands AddIndex lists joined
        // with ';'. The two separators are not interchangeable without checking the receiving
        // call.
        const rtl::String fields = Join(index.IndexFields, u',', 0);
        const rtl::String desc = Join(index.IndexFields, u',', 1);
        const rtl::String nocase = Join(index.IndexFields, u',', 2);
        if (!ForRestructure) T.AdvIndexDefs().Add(name, fields, options, false, desc, nocase);
        T.RestructureIndexDefs().Add(name, fields, options, false, desc, nocase);
    }
}

// --- CREATE TABLE ---------------------------------------------------------------------------

void TCVXDDLCreateTable::Parse() {
    if (!NextToken()) throw ECVXException(30249, "Blank SQL command");
    if (IsWord(rwIF)) {
        if (!NextToken() || !IsWord(rwNOT)) TokenExpected(30486, "NOT");
        if (!NextToken() || !IsWord(rwEXISTS)) TokenExpected(30487, "EXISTS");
        if (!NextToken()) EndError(30161);
        FCreateIfNotExists = true;
    }
    ParseTableReference(Table);
    // Has to follow ParseTableReference, which fills in Table.
    IntoMemory = Table.InMemory;
    if (AtEnd()) EndError(30161);
    ParseColumnDefinitionList();
    TCVXDDLTableManipulation::Parse();
}

void TCVXDDLCreateTable::ExecSQL(TCVXDataSet& Query, bool, bool, bool&) {
    TSQLTableAccess access(Query, Table, "ExternalDb");
    TCVXTable& t = access.Table();
    bool exists = false;
    // Existence is asked in a Wrapped call of its own, so that "already exists" can be raised
    // outside it and keep its number 30247 instead of turning into 30248.
    Wrapped(30248, "Error creating table: '%s'", [&] { exists = t.Exists(); });
    if (exists) {
        // With IF NOT EXISTS the statement ends before any definition is touched. The columns of
        // the existing table are not compared with those in the statement.
        if (FCreateIfNotExists) return;
        throw ECVXException(30247, "Cannot create table. Table '%s' already exists", {Table.TableName});
    }
    Wrapped(30248, "Error creating table: '%s'", [&] {
        // Cleared first, so the new table gets the columns of the statement alone, in the order in
        // which they were written.
        t.AdvFieldDefs().Clear();
        for (const auto& d : SQLFieldDefs) d->ApplyTo(t.AdvFieldDefs().AddFieldDef());
        AddIndexDefs(t);
        t.CreateTable();
    });
}

// --- DROP and TRUNCATE TABLE ------------------------------------------------------------------

void TCVXDDLDropTable::Parse() {
    if (!NextToken()) throw ECVXException(30251, "Blank SQL command");
    // IF EXISTS is checked for form but not remembered, because ExecSQL treats both spellings
    // alike.
    if (IsWord(rwIF)) {
        if (!NextToken() || !IsWord(rwEXISTS)) TokenExpected(30485, "EXISTS");
        if (!NextToken()) EndError(30161);
    }
    ParseTableReference(Table);
    TCVXDDLTableManipulation::Parse();
}

void TCVXDDLDropTable::ExecSQL(TCVXDataSet& Query, bool, bool, bool&) {
    TSQLTableAccess access(Query, Table, "ExternalDb");
    TCVXTable& t = access.Table();
    // A missing table is no error.
    Wrapped(30250, "Error dropping table: '%s'", [&] {
        if (t.Exists()) t.DeleteTable();
    });
}

void TCVXDDLTruncateTable::Parse() {
    if (!NextToken()) throw ECVXException(30490, "Blank SQL command");
    // The word TABLE is optional. When present, a name must follow it.
    if (IsWord(rwTABLE) && !NextToken()) throw ECVXException(30490, "Blank SQL command");
    ParseTableReference(Table);
    TCVXDDLTableManipulation::Parse();
}

void TCVXDDLTruncateTable::ExecSQL(TCVXDataSet& Query, bool, bool, bool&) {
    TSQLTableAccess access(Query, Table, "ExternalDb");
    // The table access is set up outside Wrapped, so a failure there keeps its own error, while a
    // failure of EmptyTable is reported as 30491.
    Wrapped(30491, "Error truncating table: '%s'", [&] { access.Table().EmptyTable(); });
}

// --- ALTER and RENAME TABLE -------------------------------------------------------------------

void TCVXDDLAlterTable::Parse() {
    if (!NextToken()) throw ECVXException(30261, "Blank SQL command");
    ParseTableReference(Table);
    if (AtEnd()) throw ECVXException(30261, "Blank SQL command");
    if (Token.TokenType != tktReservedWord)
        TokenError(30253, "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d");
    // ADD and MODIFY share the grammar of CREATE TABLE, parentheses included. They differ only in
    // what ExecSQL does with the parsed columns.
    if (IsWord(rwADD) || IsWord(rwMODIFY)) {
        AlterType = IsWord(rwADD) ? atAdd : atModify;
        if (!NextToken()) EndError(30161);
        ParseColumnDefinitionList();
    } else if (IsWord(rwDROP)) {
        AlterType = atDrop;
        // The first step lands on "(" or COLUMN, the second on the first column name, where
        // ParseColumnNameList takes over.
        if (!NextToken()) EndError(30161);  // "(" or COLUMN
        if (!NextToken()) EndError(30161);
        ParseColumnNameList(DropColumnNamesList);
    } else if (IsWord(rwRENAME)) {
        if (!NextToken()) EndError(30161);
        // TO straight after RENAME means the table itself; otherwise an old column name is
        // expected, with COLUMN as an optional word before it.
        if (IsWord(rwTO)) {
            AlterType = atRenameTable;
            if (!NextToken()) EndError(30161);
            NewTableName = NameOf(Token);
        } else {
            AlterType = atRenameColumn;
            if (IsWord(rwCOLUMN) && !NextToken()) EndError(30161);
            // The old and new names go into two parallel lists. ExecSQL pairs them by index, so
            // both must grow together.
            RenameColumnOldNamesList.push_back(NameOf(Token));
            if (!NextToken() || !IsWord(rwTO)) TokenExpected(30352, "TO");
            if (!NextToken()) EndError(30161);
            RenameColumnNewNamesList.push_back(NameOf(Token));
        }
    } else {
        TokenError(30252, "ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d");
    }
}

void TCVXDDLRenameTable::Parse() {
    // Unlike the other table statements this one does not advance first: Token must already stand
    // on the table name. It fills AlterType and NewTableName in the same way as ALTER TABLE with
    // RENAME TO.
    if (AtEnd()) throw ECVXException(30354, "Blank SQL command");
    ParseTableReference(Table, false);
    if (!IsWord(rwTO)) TokenExpected(30355, "TO");
    if (!NextToken()) EndError(30161);
    AlterType = atRenameTable;
    NewTableName = NameOf(Token);
}

void TCVXDDLAlterTable::ExecSQL(TCVXDataSet& Query, bool, bool, bool&) {
    TSQLTableAccess access(Query, Table, "ExternalDb");
    TCVXTable& t = access.Table();
    Wrapped(30265, "Error altering table: '%s'", [&] {
        // Renames are direct calls on the table and leave the lambda here. Adding, dropping and
        // modifying go on to change the restructure definitions and rebuild the table from them.
        switch (AlterType) {
            case atRenameTable: t.RenameTable(NewTableName); return;
            case atRenameColumn:
                for (std::size_t i = 0; i < RenameColumnOldNamesList.size(); ++i)
                    t.RenameField(RenameColumnOldNamesList[i], RenameColumnNewNamesList[i]);
                return;
            default: break;
        }
        // Opening the table once reads its current definitions into the
        // restructure definitions; the change is made on those.
        t.Open();
        // The flag is dropped before UpdateIndexDefs so that index definitions already held are
        // not taken as current. All this happens while the table is open; it is closed again
        // before the restructure.
        t.IndexDefs().SetUpdated(false);
        t.UpdateIndexDefs();
        t.Close();
        TCVXAdvFieldDefs& fields = t.RestructureFieldDefs();
        switch (AlterType) {
            case atAdd: {
                // Records whether there is any work at all. If each named column exists already,
                // was written with IF NOT EXISTS, and no index was given, the costly rebuild is
                // skipped.
                bool anything = !Indexes.empty();
                for (const auto& d : SQLFieldDefs) {
                    // The search runs on the list that is being extended, so a column named twice
                    // in one ADD is caught on its second turn. An error at this point comes before
                    // RestructureTable, so the stored table has not been rebuilt.
                    if (fields.Find(d->FieldName)) {
                        if (d->CreateIfNotExists) continue;
                        throw ECVXException(30351, "Field by name '%s' already exists", {d->FieldName});
                    }
                    d->ApplyTo(fields.AddFieldDef());
                    anything = true;
                }
                if (!anything) return;  // every column is there already
                AddIndexDefs(t, true);
                break;
            }
            case atDrop:
                for (const rtl::String& name : DropColumnNamesList) fields.DeleteFieldDef(name);
                break;
            case atModify:
                for (const auto& d : SQLFieldDefs) {
                    TCVXAdvFieldDef* def = fields.Find(d->FieldName);
                    if (!def) throw ECVXException(30259, "Field '%s' not found", {d->FieldName});
                    // The existing definition is changed in place, and just in the parts the
                    // statement gave. Type and size are always among them, as the parser requires
                    // a type for each column.
                    d->ApplyTo(*def);
                }
                AddIndexDefs(t, true);
                break;
            default: break;
        }
        rtl::String log;
        // A failed restructure is reported by the return value, with the details in log, so it is
        // turned into an exception here for Wrapped to pass on.
        if (!t.RestructureTable(log)) throw ECVXException(30347, "Restructure table error: '%s'", {log});
    });
}

// --- Indexes ----------------------------------------------------------------------------------

void TCVXDDLCreateIndex::Parse() {
    // Starts on UNIQUE or INDEX, not behind them. After the optional UNIQUE both forms stand on
    // INDEX, and the next step moves to the index name.
    if (IsWord(rwUNIQUE)) {
        Unique = true;
        if (!NextToken()) EndError(30161);
        if (Token.TokenType != tktReservedWord)
            TokenError(30267, "'INDEX' keyword expected, but '%s' found at line %d, column %d");
        if (!IsWord(rwINDEX)) TokenError(30268, "'INDEX' keyword expected, but '%s' found at line %d, column %d");
    }
    if (!NextToken()) EndError(30161);
    if (!(kNamesOrWords & TokenTypeBit(Token.TokenType)))
        TokenError(30269, "index name expected, but '%s' found at line %d, column %d");
    IndexName = NameOf(Token);
    if (!NextToken()) EndError(30161);
    if (Token.TokenType != tktReservedWord)
        TokenError(30270, "'ON' keyword expected, but '%s' found at line %d, column %d");
    if (!IsWord(rwON)) TokenError(30271, "'ON' keyword expected, but '%s' found at line %d, column %d");
    if (!NextToken()) EndError(30161);
    ParseTableReference(Table, false);
    if (Token.TokenType != tktLeftParenthesis)
        TokenError(30273, "'(' symbol expected, but '%s' found at line %d, column %d");
    while (true) {
        if (!NextToken()) EndError(30161);
        // The table password is given inside the column list, as in (PASSWORD "x", City). It goes
        // to Table and adds no index field.
        if (IsWord(rwPASSWORD)) {
            if (!NextToken()) EndError(30161);
            if (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter)
                TokenError(30275,
                           "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, "
                           "column %d");
            Table.Password = NameOf(Token);
            if (!NextToken()) EndError(30161);
            if (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis)
                TokenError(30276, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
        } else {
            if (!(kNamesOrWords & TokenTypeBit(Token.TokenType)))
                TokenError(30274, "Field name expected, but '%s' found at line %d, column %d");
            TSQLIndexField f;
            f.FieldName = NameOf(Token);
            if (!NextToken()) EndError(30161);
            while (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis) {
                if (IsWord(rwDESC)) f.desc = true;
                else if (IsWord(rwASC)) f.desc = false;
                else if (IsWord(rwNOCASE)) f.nocase = true;
                else if (IsWord(rwCASE)) f.nocase = false;
                // A word that is none of the four options is passed over here, whereas
                // ParseIndexColumns raises an error for it.
                if (!NextToken()) EndError(30161);
            }
            CVXIndexFields.push_back(std::move(f));
        }
        if (Token.TokenType == tktRightParenthesis) break;
    }
    NextToken();
    if (!AtEnd()) TokenError(30246, "Unexpected token '%s' found at line %d, column %d");
}

void TCVXDDLCreateIndex::ExecSQL(TCVXDataSet& Query, bool, bool, bool&) {
    TSQLTableAccess access(Query, Table, "TEMP_DB");
    // The three lists are all fields, the descending ones and the case-insensitive ones. For (A, B
    // DESC) they are "A;B", "B" and an empty string. The call is not wrapped, so an error reaches
    // the caller unchanged.
    access.Table().AddIndex(IndexName, Join(CVXIndexFields, u';', 0), Unique ? data::ixUnique : 0,
                            Join(CVXIndexFields, u';', 1), Join(CVXIndexFields, u';', 2));
}

void TCVXDDLDropIndex::Parse() {
    if (!NextToken()) EndError(30278);
    if (IsWord(rwMEMORY)) {
        Table.InMemory = true;
        if (!NextToken()) EndError(30278);
    }
    // The names are collected first, because their meaning depends on how many there are:
    // table.index or file.table.index. They are then assigned from the end backwards.
    std::vector<TToken> names;
    while (true) {
        // A parameter never names a file, a table or an index.
        if (!(kNamesOrWords & TokenTypeBit(Token.TokenType)))
            TokenError(30498, "Table name expected, but '%s' found at line %d, column %d");
        names.push_back(Token);
        NextToken();
        // Reading stops after three names. A further dot stays in Token and is reported by the
        // final check as an unexpected token.
        if (Token.TokenType != tktDot || names.size() == 3) break;
        if (!NextToken()) EndError(30281);
    }
    if (names.size() < 2) {
        // A lone name cannot say which table the index belongs to. Token is set back to that name
        // so that the error points to it and not to what follows.
        Token = names.back();
        TokenError(30498, "Table name expected, but '%s' found at line %d, column %d");
    }
    IndexName = names.back().Text;
    Table.TableName = names[names.size() - 2].Text;
    if (names.size() == 3) Table.DatabaseFileName = names[0].Text;
    if (IsWord(rwPASSWORD)) {
        if (!NextToken()) EndError(30161);
        if (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter)
            TokenError(30282,
                       "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
        Table.Password = NameOf(Token);
        NextToken();
    }
    if (!AtEnd()) TokenError(30246, "Unexpected token '%s' found at line %d, column %d");
}

void TCVXDDLDropIndex::ExecSQL(TCVXDataSet& Query, bool, bool, bool&) {
    TSQLTableAccess access(Query, Table, "TEMP_DB");
    access.Table().DeleteIndex(IndexName);
}

// --- Transactions ---------------------------------------------------------------------------

void TCVXSQLStartTransaction::Parse() {
    if (!IsWord(rwSTART)) TokenExpected(30458, "START");
    if (!NextToken()) EndError(30459);
    if (!IsWord(rwTRANSACTION)) TokenExpected(30460, "TRANSACTION");
}

void TCVXSQLStartTransaction::ExecSQL(TCVXDataSet& Query, bool, bool, bool&) {
    TSQLQueryDatabase db(Query);
    db.Database().StartTransaction();
}

void TCVXSQLCommit::Parse() {
    if (!IsWord(rwCOMMIT)) TokenExpected(30462, "COMMIT");
    // Reads the rest of the statement and looks only for FLUSH, so COMMIT FLUSH sets the flag that
    // ExecSQL passes on to the database; other words have no effect.
    while (NextToken())
        if (IsWord(rwFLUSH)) FFlush = true;
}

void TCVXSQLCommit::ExecSQL(TCVXDataSet& Query, bool, bool, bool&) {
    TSQLQueryDatabase db(Query);
    db.Database().Commit(FFlush);
}

void TCVXSQLRollback::Parse() {
    if (!IsWord(rwROLLBACK)) TokenExpected(30464, "ROLLBACK");
}

void TCVXSQLRollback::ExecSQL(TCVXDataSet& Query, bool, bool, bool&) {
    // The database is found through the query, so the rollback applies to the database this query
    // works on.
    TSQLQueryDatabase db(Query);
    db.Database().Rollback();
}

}  // namespace dbengine
