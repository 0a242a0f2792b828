// The function nodes of the expression tree: strings, dates, CAST, CASE and
// COALESCE, aggregates, ROWNUM, LASTAUTOINC and MIMETOBIN (declared in CVXExprNodes.h).
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>

#include "dbengine/components/CVXTable.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/sql/CVXExprNodes.h"
#include "dbengine/storage/CVXDecUtil.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXTypesRoutines.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/DateUtils.h"

namespace dbengine {

namespace {

// The whole number a non-NULL value of a type narrower than 64 bits holds,
// read from its bytes where they are as wide as the type.
template <class T>
std::int64_t FromBytes(const TCVXVariant& V) {
    if (V.DataSize() != static_cast<std::int32_t>(sizeof(T))) return V.AsInt64();
    T x;
    // Copying the bytes avoids reading a T through a pointer that may not be aligned for it.
    std::memcpy(&x, V.pData(), sizeof x);
    return x;
}

// Picks the C++ type by the value's type, so the widening to 64 bits keeps the sign: the same two
// bytes give -2 as a signed and 65534 as an unsigned 16-bit value. SUM calls this for its quick
// path; types not listed go through AsInt64.
std::int64_t NarrowWholeNumber(const TCVXVariant& V) {
    switch (V.DataType()) {
        case bftSignedInt8: return FromBytes<std::int8_t>(V);
        case bftSignedInt16: return FromBytes<std::int16_t>(V);
        case bftSignedInt32: return FromBytes<std::int32_t>(V);
        case bftUnsignedInt8: return FromBytes<std::uint8_t>(V);
        case bftUnsignedInt16: return FromBytes<std::uint16_t>(V);
        case bftUnsignedInt32: return FromBytes<std::uint32_t>(V);
        default: return V.AsInt64();
    }
}

// The operand's value copied, as a string unless NULL.
void OperandAsString(TCVXExprNode& Operand, TCVXVariant& Result) {
    Result.Assign(Operand.GetDataValue(), true);
    if (!Result.IsStringDataType()) Result.Cast(bftVarchar);  // a NULL too: it joins a concatenation as empty
}

void SetText(TCVXVariant& v, bool wide, const rtl::String& w, const rtl::AnsiString& a) {
    // The type is read before Clear and given back to it, so a CHAR stays a CHAR and a wide text
    // stays wide. Only the text that matches the wide flag is used; callers pass {} for the other.
    const TCVXBaseFieldType t = v.DataType();
    v.Clear(t);
    if (wide) v.SetAsWideString(w);
    else v.SetAsAnsiString(a);
}

template <class S>
S TrimText(const S& s, bool left, bool right) {
    std::size_t b = 0, e = s.size();
    // Blank means any code up to 32, so tabs and line breaks go as well as spaces. The cast to the
    // unsigned type matters for single-byte text: a char of 0x80 or above may be negative and has
    // to be widened as a positive code.
    auto blank = [](auto c) { return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<decltype(c)>>(c)) <= 32; };
    if (left)
        while (b < e && blank(s[b])) ++b;
    if (right)
        while (e > b && blank(s[e - 1])) --e;
    // A text of blanks only ends with b equal to e and gives an empty text.
    return s.substr(b, e - b);
}

// Characters [Start, Start + Length) of S, 1-based; a start below 1 counts as 1.
template <class S>
S Slice(const S& s, std::int64_t start, std::int64_t length) {
    // Moving a low start up to 1 does not shorten the length: "abcdef" from -2 for 3 gives "abc".
    // From 3 for 2 it is substr(2, 2), "cd". A length that runs past the end is cut there, and a
    // negative one gives an empty text.
    if (length < 0) return S();
    if (start < 1) start = 1;
    if (start > static_cast<std::int64_t>(s.size())) return S();
    return s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(std::min<std::int64_t>(
                                                             length, static_cast<std::int64_t>(s.size()))));
}

// A GUID counts as text here, while memos do not. CAST uses this to decide whether a length limit
// applies.
bool IsStringResultType(TCVXAdvancedFieldType t) {
    return t == aftChar || t == aftString || t == aftWideChar || t == aftWideString || t == aftGuid;
}

// The common type of two results, holding the values of both: where the
// engine's type matrix gives an unsigned type for a signed and an unsigned
// integer (SMALLINT and WORD give WORD, which would turn -2 into 65534), the
// signed type that holds both.
TCVXAdvancedFieldType CommonResultType(TCVXAdvancedFieldType Left, TCVXAdvancedFieldType Right) {
    const TCVXAdvancedFieldType common = GetCommonAdvancedFieldType(Left, Right, false);
    const auto isSigned = [](TCVXAdvancedFieldType t) {
        const TCVXBaseFieldType b = AdvancedToBaseFieldType(t);
        return b == bftSignedInt8 || b == bftSignedInt16 || b == bftSignedInt32 || b == bftSignedInt64;
    };
    // With no signed side, the unsigned common type already holds both: BYTE and WORD may stay
    // WORD.
    if (!isSigned(Left) && !isSigned(Right)) return common;
    // One step wider is enough: SMALLINT with WORD spans -32768 to 65535, which INTEGER holds. A
    // common type that is already signed falls through unchanged.
    switch (AdvancedToBaseFieldType(common)) {
        case bftUnsignedInt8: return aftSmallint;
        case bftUnsignedInt16: return aftInteger;
        case bftUnsignedInt32: return aftLargeint;
        default: return common;
    }
}

// A value linked to bytes it does not own is cleared first, so that the number goes into a buffer
// of its own and not over those bytes.
void SetInteger(TCVXVariant& v, std::int32_t i) {
    // A value of the type keeps its buffer: a count shown for every group
    // (or a function's result for every row) is written into it.
    if (v.DataType() != bftSignedInt32 || v.IsDataLinked()) v.Clear(bftSignedInt32);
    v.SetAsInteger(i);
}

}  // namespace

// Puts a CAST between this node and the child when their types differ. A child that already
// reports Type is left alone, which keeps repeated GetDataSize calls from stacking casts.
void TCVXExprNode::WrapInCast(std::size_t Index, TCVXAdvancedFieldType Type) {
    if (Children.at(Index)->GetDataType() == Type) return;
    TCVXExprNodePtr old = std::move(Children[Index]);
    // No size node is given, so a cast to a text type made here cuts at the 4096 characters that
    // TCVXExprNodeCast uses by default.
    Children[Index] = std::make_unique<TCVXExprNodeCast>(std::move(old), Type, nullptr);
    // The subtree may have become one level deeper, so the stored depth has to follow.
    RecomputeDepth();
}

// --- String functions ----------------------------------------------------------------

TCVXVariant& TCVXExprNodeStringFunction::GetDataValue() {
    switch (Operator) {
        case doUPPER:
        case doLOWER: {
            OperandAsString(*Children.at(0), Value);
            if (Value.IsNull()) return Value;
            const bool up = Operator == doUPPER;
            // The operand's copy is this node's own buffer and a character
            // maps to one character: it is cased where it lies, so no text is
            // built for each row. A text holding a zero character goes the
            // long way (the copy ends at it).
            const std::int32_t length = Value.StrLen();
            // Linked data belongs to someone else, so casing it in place would change the owner's
            // text; such a value takes the slower way below.
            if (length >= 0 && !Value.IsDataLinked()) {
                if (Value.IsWideStringDataType()) {
                    auto* w = static_cast<char16_t*>(Value.pData());
                    if (std::char_traits<char16_t>::find(w, static_cast<std::size_t>(length), u'\0') == nullptr) {
                        for (std::int32_t i = 0; i < length; ++i)
                            w[i] = up ? rtl::UpperCaseChar(w[i]) : rtl::LowerCaseChar(w[i]);
                        return Value;
                    }
                } else {
                    auto* a = static_cast<char*>(Value.pData());
                    if (std::memchr(a, 0, static_cast<std::size_t>(length)) == nullptr) {
                        if (up) rtl::UpperCaseAInPlace(a, static_cast<std::size_t>(length));
                        else rtl::LowerCaseAInPlace(a, static_cast<std::size_t>(length));
                        return Value;
                    }
                }
            }
            // The long way builds the cased text apart from Value and only then writes it back
            // with SetText, which clears Value first.
            if (Value.IsWideStringDataType()) {
                const rtl::String s = Value.AsWideString();
                SetText(Value, true, up ? UpperCaseWide(s) : LowerCaseWide(s), {});
            } else {
                const rtl::AnsiString s = Value.AsAnsiString();
                SetText(Value, false, {}, up ? rtl::UpperCaseA(s) : rtl::LowerCaseA(s));
            }
            return Value;
        }
        case doTRIM:
        case doLTRIM:
        case doRTRIM: {
            OperandAsString(*Children.at(0), Value);
            if (Value.IsNull()) return Value;
            // TRIM is neither of the one-sided operators, so both flags come out true; LTRIM sets
            // only left and RTRIM only right.
            const bool left = Operator != doRTRIM, right = Operator != doLTRIM;
            if (Value.IsWideStringDataType())
                SetText(Value, true, TrimText(Value.AsWideString(), left, right), {});
            else
                SetText(Value, false, {}, TrimText(Value.AsAnsiString(), left, right));
            return Value;
        }
        case doCONCAT: {
            // The quick way is open only while the result is still untyped or already VARCHAR. A
            // result that has taken another type goes through the general way at the end of this
            // case.
            if (Children.size() == 2 && (Value.DataType() == bftUnknown || Value.DataType() == bftVarchar)) {
                // Two single-byte texts ('r' || s row after row) are joined
                // into the node's kept bytes: no buffer is taken and given
                // back for each row.
                const TCVXVariant& a = Children[0]->GetDataValue();
                const TCVXVariant& b = Children[1]->GetDataValue();
                // The first operand sets the type of the result, so it must be VARCHAR itself; a
                // CHAR is accepted only as the second, where it is merely appended.
                const auto text = [](const TCVXVariant& v, bool First) {
                    return !v.IsNull() && v.pData() &&
                           (v.DataType() == bftVarchar || (!First && v.DataType() == bftChar));
                };
                if (text(a, true) && text(b, false)) {
                    const auto bytes = [](const TCVXVariant& v) {
                        const char* p = static_cast<const char*>(v.pData());
                        // The text ends at the first zero byte or, without one, at the value's
                        // size, so no read goes beyond the buffer.
                        return std::string_view(p, strnlen(p, static_cast<std::size_t>(std::max(v.DataSize(), 0))));
                    };
                    FText.KeepTexts(Value, bytes(a), bytes(b));
                    return Value;
                }
                // Reached when either operand is NULL, wide, or not a text. The first is copied
                // and made a string, and Add appends the second.
                Value.Assign(a, true);
                if (!Value.IsStringDataType()) Value.Cast(bftVarchar);  // a NULL too: it joins as empty
                Value.Add(b);
                return Value;
            }
            // Three or more operands are joined from left to right onto a copy of the first.
            OperandAsString(*Children.at(0), Value);
            for (std::size_t i = 1; i < Children.size(); ++i) Value.Add(Children[i]->GetDataValue());
            return Value;
        }
        case doLENGTH: {
            // A text (or NULL) is measured where it lies: a copy of it would
            // take a buffer and give it back for every row. Other values are
            // measured as the text they convert to.
            const TCVXVariant& operand = Children.at(0)->GetDataValue();
            if (operand.IsNull() || operand.IsStringDataType()) {
                SetInteger(Value, operand.IsNull() ? 0 : operand.StrLen());
                return Value;
            }
            TCVXVariant s;
            s.Assign(operand, true);
            s.Cast(bftVarchar);
            SetInteger(Value, s.IsNull() ? 0 : s.StrLen());
            return Value;
        }
        case doPOS: {
            TCVXVariant sub, s;
            OperandAsString(*Children.at(0), sub);
            OperandAsString(*Children.at(1), s);
            std::size_t at;
            // Bytes are compared only when both texts are single-byte. If either is wide, both are
            // read as wide, so that one search compares like with like.
            if (!sub.IsWideStringDataType() && !s.IsWideStringDataType()) at = s.AsAnsiString().find(sub.AsAnsiString());
            else at = s.AsWideString().find(sub.AsWideString());
            // An empty (NULL) text is never found, as in the platform's Pos.
            if (sub.IsNull() || s.IsNull()) at = std::string::npos;
            // find counts from 0 and the SQL result from 1, which leaves 0 free for not found: 'b'
            // in 'abc' is found at 1 and gives 2.
            SetInteger(Value, at == std::string::npos ? 0 : static_cast<std::int32_t>(at + 1));
            return Value;
        }
        case doSUBSTRING: {
            const std::int64_t start = Children.at(1)->GetDataValue().AsInteger();
            std::int64_t length;
            if (Children.size() > 2) {
                length = Children[2]->GetDataValue().AsInteger();
            } else {
                // Without a length argument the whole text's length serves, and Slice stops at the
                // end: 'abcdef' from 3 asks for 6 characters and gets "cdef".
                TCVXVariant s;
                OperandAsString(*Children[0], s);
                length = s.IsNull() ? 0 : s.StrLen();
            }
            // A single-byte text is cut straight from the operand's bytes:
            // no copy of the whole text is made on the way (a SUBSTRING
            // grouped by or shown is worked out once per row).
            if (Children.size() > 2) {
                const TCVXVariant& text = Children[0]->GetDataValue();
                if (!text.IsNull() && (text.DataType() == bftVarchar || text.DataType() == bftChar)) {
                    const char* p = static_cast<const char*>(text.pData());
                    const std::string_view whole(p, strnlen(p, static_cast<std::size_t>(std::max(text.DataSize(), 0))));
                    // This is a view into the operand's bytes, so it has to be copied into Value
                    // before the operand is evaluated again.
                    const std::string_view part = Slice(whole, start, length);
                    // An untyped or VARCHAR result can use the kept bytes. A result that already
                    // has another type keeps that type and takes the text as a copy.
                    if (Value.DataType() == bftUnknown || Value.DataType() == bftVarchar) {
                        FText.KeepText(Value, part);
                        return Value;
                    }
                    Value.Clear(Value.DataType());
                    Value.SetAsAnsiString(part);
                    return Value;
                }
            }
            // What is left for this way is the form without a length, and operands that are NULL,
            // wide, or not a single-byte text.
            OperandAsString(*Children[0], Value);
            if (Value.IsNull()) return Value;
            if (Value.IsWideStringDataType()) SetText(Value, true, Slice(Value.AsWideString(), start, length), {});
            else SetText(Value, false, {}, Slice(Value.AsAnsiString(), start, length));
            return Value;
        }
        default: throw ECVXException(30131, "Unknown operator: '%s'", {DataOperatorText(Operator)});
    }
}

// Stores a value in bytes that live on from row to row and links Result to them. Result is only
// valid while this object lives, and any step that replaces the storage of FBytes has to link it
// again.
std::uint8_t* TCVXKeptResult::Keep(TCVXVariant& Result, const void* Data, std::int32_t Size,
                                   TCVXBaseFieldType Type) {
    const auto n = static_cast<std::size_t>(std::max(Size, 0));
    // Result already points here with the same type and size, so replacing the bytes is enough.
    // memmove is used because Data may overlap the kept bytes.
    if (Holds(Result) && !Result.IsNull() && Result.DataType() == Type && Result.DataSize() == Size) {
        if (n) std::memmove(FBytes.data(), Data, n);
        return FBytes.data();
    }
    if (FBytes.size() < n) {
        // Data may lie in the bytes about to go.
        std::vector<std::uint8_t> bigger(std::max(n, 2 * FBytes.size()));
        if (n) std::memcpy(bigger.data(), Data, n);
        FBytes.swap(bigger);
    } else if (n) {
        std::memmove(FBytes.data(), Data, n);
    }
    // The last argument is false, so Result refers to these bytes and makes no copy of them.
    Result.SetData(FBytes.data(), Size, Type, false);
    return FBytes.data();
}

void TCVXKeptResult::KeepText(TCVXVariant& Result, std::string_view Text) {
    // An empty text becomes a NULL VARCHAR, the form the string functions here test for with
    // IsNull.
    if (Text.empty()) {
        Result.Clear(bftVarchar);
        return;
    }
    // The size includes a closing zero, so "abc" is stored as 4 bytes.
    const std::size_t n = Text.size() + 1;
    if (FBytes.size() < n) FBytes.resize(std::max(n, 2 * FBytes.size()));
    std::memmove(FBytes.data(), Text.data(), Text.size());
    FBytes[Text.size()] = 0;
    Result.SetData(FBytes.data(), static_cast<std::int32_t>(n), bftVarchar, false);
}

void TCVXKeptResult::KeepTexts(TCVXVariant& Result, std::string_view A, std::string_view B) {
    // Joins A and B with one closing zero: "r" and "smith" need 1 + 5 + 1 = 7 bytes. If both are
    // empty, n is 1 and the result is a NULL.
    const std::size_t n = A.size() + B.size() + 1;
    if (n == 1) {
        Result.Clear(bftVarchar);
        return;
    }
    // Tells whether a text lies inside the kept bytes. std::less is used because it orders
    // pointers into unrelated buffers, which the plain < operator does not promise.
    const auto inKept = [&](std::string_view t) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(t.data());
        return !t.empty() && !FBytes.empty() && !std::less<const std::uint8_t*>()(p, FBytes.data()) &&
               std::less<const std::uint8_t*>()(p, FBytes.data() + FBytes.size());
    };
    // A text inside the kept bytes could be overwritten by the first copy before it is read. A
    // fresh buffer is then filled even if the old one is large enough, and the old one goes only
    // after both copies.
    if (FBytes.size() < n || inKept(A) || inKept(B)) {
        std::vector<std::uint8_t> bytes(std::max(n, 2 * FBytes.size()));
        std::memcpy(bytes.data(), A.data(), A.size());
        std::memcpy(bytes.data() + A.size(), B.data(), B.size());
        FBytes.swap(bytes);
    } else {
        std::memcpy(FBytes.data(), A.data(), A.size());
        std::memcpy(FBytes.data() + A.size(), B.data(), B.size());
    }
    FBytes[n - 1] = 0;
    Result.SetData(FBytes.data(), static_cast<std::int32_t>(n), bftVarchar, false);
}

TCVXAdvancedFieldType TCVXExprNodeStringFunction::GetDataType() {
    switch (Operator) {
        case doLENGTH:
        case doPOS: return aftInteger;
        case doCONCAT: return TCVXExprNode::GetDataType();
        default: {
            const TCVXAdvancedFieldType t = Children.at(0)->GetDataType();
            if (IsStringResultType(t)) return t;
            // A memo operand yields an ordinary string of the same character width, since the
            // function returns the text itself and not a BLOB.
            const TCVXBaseFieldType b = AdvancedToBaseFieldType(t);
            if (b == bftClob) return aftString;
            if (b == bftWideClob) return aftWideString;
            return t;
        }
    }
}

// Asking a concatenation for its size also changes the tree: each child whose type differs from
// the result's is wrapped in a CAST.
std::int32_t TCVXExprNodeStringFunction::GetDataSize() {
    switch (Operator) {
        case doCONCAT: {
            const TCVXAdvancedFieldType t = GetDataType();
            for (std::size_t i = 0; i < Children.size(); ++i) WrapInCast(i, t);
            return TCVXExprNode::GetDataSize();
        }
        case doUPPER:
        case doLOWER:
        case doTRIM:
        case doLTRIM:
        case doRTRIM: return OperandSize();
        case doSUBSTRING: {
            const std::int32_t size = OperandSize();
            // A known operand size is an upper bound, as a part cannot be longer than the whole.
            // Only a text of size 0 needs another source: a constant length argument, with a
            // negative one counted as 0, or else 4096.
            if (size != 0 || !IsStringFieldType(AdvancedToBaseFieldType(GetDataType()))) return size;
            if (Children.size() > 2 && Children[2]->IsConst() && !Children[2]->Value.IsNull())
                return std::max(0, Children[2]->Value.AsInteger());
            return 4096;
        }
        default: return 0;
    }
}

std::int32_t TCVXExprNodeStringFunction::OperandSize() {
    // A MEMO's text has no size of its own (its column holds a BLOB's
    // descriptor): the size a CAST of it to a text gets.
    if (IsBLOBFieldType(AdvancedToBaseFieldType(Children.at(0)->GetDataType()))) return 4096;
    return Children.at(0)->GetDataSize();
}

// --- Date functions ------------------------------------------------------------------------

TCVXExprNodeDateFunction::TCVXExprNodeDateFunction(TCVXDataOperator Op, std::u16string_view Mask)
    : TCVXExprNode(Op) {
    // The mask is split once here and not for each row. The other operators leave DateFormater
    // null, so it may be used only under TODATE and TOSTRING.
    if (Op == doTODATE || Op == doTOSTRING) DateFormater = std::make_unique<TDateFormater>(Mask);
}

TCVXVariant& TCVXExprNodeDateFunction::GetDataValue() {
    switch (Operator) {
        case doSYSDATE:
            Value.Clear(bftDateTime);
            // The clock is read at each evaluation, so two evaluations can give different values.
            Value.SetAsTDateTime(rtl::Now());
            return Value;
        case doCURRENT_DATE:
            Value.Clear(bftDate);
            Value.SetAsTDate(rtl::Date());
            return Value;
        case doCURRENT_TIME:
            Value.Clear(bftTime);
            Value.SetAsTTime(rtl::TimeOf(rtl::Now()));
            return Value;
        case doTODATE: {
            const TCVXVariant& s = Children.at(0)->GetDataValue();
            // The result starts as a NULL date-time, which is what a NULL operand returns.
            Value.Clear(bftDateTime);
            if (s.IsNull()) return Value;
            const TDateTime dt = DateFormater->ToDate(s.AsWideString());
            // A value without a time part is a date, one without a day a time.
            if (rtl::TimeOf(dt) == 0) {
                Value.Clear(bftDate);
                Value.SetAsTDate(dt);
            } else if (rtl::DateOf(dt) == 0) {
                Value.Clear(bftTime);
                Value.SetAsTTime(dt);
            } else {
                Value.SetAsTDateTime(dt);
            }
            return Value;
        }
        case doTOSTRING: {
            const TCVXVariant& v = Children.at(0)->GetDataValue();
            Value.Clear(bftVarchar);
            // A NULL operand leaves the cleared VARCHAR, so the result is NULL too. Otherwise the
            // formatter's wide text is converted to single-byte.
            if (!v.IsNull()) Value.SetAsAnsiString(rtl::UnicodeToAnsi(DateFormater->ToString(v.AsTDateTime())));
            return Value;
        }
        case doEXTRACT: {
            const TCVXVariant& v = Children.at(0)->GetDataValue();
            Value.Clear(bftUnsignedInt16);
            if (v.IsNull()) return Value;
            int y, m, d, h, n, s, ms;
            rtl::DecodeDateTime(v.AsTDateTime(), y, m, d, h, n, s, ms);
            // ExtractDateTimeField indexes this array, so the order of the parts must stay in step
            // with its values. The milliseconds are decoded but are not among the parts.
            const int parts[] = {y, m, d, h, n, s};
            Value.SetAsWord(static_cast<std::uint16_t>(parts[ExtractDateTimeField]));
            return Value;
        }
        default: throw ECVXException(30130, "Unknown operator: '%s'", {DataOperatorText(Operator)});
    }
}

TCVXAdvancedFieldType TCVXExprNodeDateFunction::GetDataType() {
    switch (Operator) {
        case doSYSDATE: return aftDateTime;
        case doCURRENT_DATE: return aftDate;
        case doCURRENT_TIME: return aftTime;
        // The mask fixes the declared type before any row is read: date words alone give a date,
        // time words alone a time.
        case doTODATE: return DateFormater->GetDataType();
        case doTOSTRING: return aftString;
        case doEXTRACT: return aftWord;
        default: throw ECVXException(30287, "Unknown operator: '%s'", {DataOperatorText(Operator)});
    }
}

std::int32_t TCVXExprNodeDateFunction::GetDataSize() {
    return Operator == doTOSTRING ? DateFormater->GetStringMaxSize() : 0;
}

// --- CAST ----------------------------------------------------------------------------------------

TCVXExprNodeCast::TCVXExprNodeCast(TCVXExprNodePtr Operand, TCVXAdvancedFieldType CastType,
                                   TCVXExprNodePtr SizeNode)
    : TCVXExprNode(doCAST), FCastType(CastType), FHasSizeNode(SizeNode != nullptr) {
    // The operand is child 0 and the size, if written, child 1. FHasSizeNode is set in the
    // initializer list, before SizeNode is moved away here.
    AddChild(std::move(Operand));
    if (SizeNode) AddChild(std::move(SizeNode));
}

TCVXVariant& TCVXExprNodeCast::GetDataValue() {
    Value.Assign(Children.at(0)->GetDataValue(), true);
    const TCVXBaseFieldType target = AdvancedToBaseFieldType(FCastType);
    // A NULL takes the target type and skips the conversion and the length limit.
    if (Value.IsNull()) {
        Value.Clear(target);
        return Value;
    }
    Value.Cast(target);
    if (IsStringResultType(FCastType)) {
        // A negative size counts as 0, and with no size the limit is 4096. With a size of 3,
        // 'abcdef' is cut to "abc".
        const std::int64_t limit = FHasSizeNode ? std::max(0, Children[1]->GetDataValue().AsInteger()) : 4096;
        if (Value.IsWideStringDataType()) {
            const rtl::String s = Value.AsWideString();
            // The value is rewritten only when it is too long; one that fits stays as Cast left
            // it.
            if (static_cast<std::int64_t>(s.size()) > limit) SetText(Value, true, s.substr(0, limit), {});
        } else {
            const rtl::AnsiString s = Value.AsAnsiString();
            if (static_cast<std::int64_t>(s.size()) > limit) SetText(Value, false, {}, s.substr(0, limit));
        }
    }
    return Value;
}

std::int32_t TCVXExprNodeCast::GetDataSize() {
    // A size that is not a constant is unknown before the rows are read, so 4096 is declared for
    // it.
    if (FHasSizeNode) return Children[1]->IsConst() ? std::max(0, Children[1]->GetDataValue().AsInteger()) : 4096;
    if (!IsStringResultType(FCastType)) return 0;
    // With no size written, the width comes from the source type. For integers it is the longest
    // text including the sign: 6 for "-32768", 11 for "-2147483648". A GUID takes 38 with its
    // braces.
    const TCVXAdvancedFieldType t = Children.at(0)->GetDataType();
    switch (t) {
        case aftChar: case aftString: case aftWideChar: case aftWideString: case aftBytes: case aftVarBytes:
        case aftBlob: case aftGraphic: return Children[0]->GetDataSize();
        case aftShortint: case aftAutoIncShortint: return 4;
        case aftSmallint: case aftAutoIncSmallint: return 6;
        case aftInteger: case aftAutoInc: case aftAutoIncInteger: return 11;
        case aftLargeint: case aftAutoIncLargeint: return 20;
        case aftByte: case aftAutoIncByte: return 3;
        case aftWord: case aftAutoIncWord: return 5;
        case aftCardinal: case aftAutoIncCardinal: return 10;
        case aftSingle: case aftDouble: case aftExtended: return 26;
        case aftBoolean: return 5;
        case aftCurrency: return 21;
        case aftDate: case aftTime: case aftDateTime: case aftTimeStamp: return 26;
        case aftMemo: case aftFormattedMemo: case aftWideMemo: return 4096;
        case aftGuid: return 38;
        default: throw ECVXException(30466, "Unsupported data type '%s'", {AdvancedFieldTypeToSQLName(t)});
    }
}

// --- CASE and COALESCE ---------------------------------------------------------------------------

TCVXExprNodeCase::TCVXExprNodeCase(TKind Kind, bool HasElse) : TCVXExprNode(doUNDEFINED), FKind(Kind), FHasElse(HasElse) {}

// Tells which children are results and not conditions. A simple CASE has its input at 0, then WHEN
// and THEN in turn, then the ELSE. With two pairs and an ELSE there are 6 children: first is 1,
// pairsEnd is 5, and the results are 2, 4 and 5.
std::vector<std::size_t> TCVXExprNodeCase::ResultIndexes() const {
    std::vector<std::size_t> r;
    if (FKind == TKind::Coalesce) {
        for (std::size_t i = 0; i < Children.size(); ++i) r.push_back(i);
        return r;
    }
    const std::size_t first = FKind == TKind::Simple ? 1 : 0;
    const std::size_t pairsEnd = Children.size() - (FHasElse ? 1 : 0);
    for (std::size_t i = first + 1; i < pairsEnd; i += 2) r.push_back(i);
    if (FHasElse) r.push_back(Children.size() - 1);
    return r;
}

// Takes over the chosen result without a new buffer for each row. For sizes 4, 4, 6 and 4 the
// first two use Value's own buffer and the third moves to the kept bytes. The fourth goes there
// too, because Value is now linked; this lasts until a NULL is assigned.
void TCVXExprNodeCase::TakeResult(const TCVXVariant& Chosen) {
    // The first value gets a buffer of its own, which later values of its
    // size reuse; only a value of another size goes to the kept bytes.
    if (Chosen.IsNull() ||
        (!Value.IsDataLinked() && (!Value.pData() || Value.DataSize() == Chosen.DataSize())))
        Value.Assign(Chosen, true);
    else
        FResult.Keep(Value, Chosen.pData(), Chosen.DataSize(), Chosen.DataType());
}

TCVXVariant& TCVXExprNodeCase::GetDataValue() {
    // A hit is copied over the last row's buffer (TakeResult); only no hit
    // leaves an empty NULL.
    if (FKind == TKind::Coalesce) {
        // Stops at the first operand that is not NULL, so the operands after it are not evaluated
        // for this row.
        for (auto& c : Children) {
            const TCVXVariant& v = c->GetDataValue();
            if (!v.IsNull()) {
                // The usual case, a value of the size of the last one, in line.
                if (Value.pData() && !Value.IsDataLinked() && Value.DataSize() == v.DataSize())
                    Value.Assign(v, true);
                else
                    TakeResult(v);
                return Value;
            }
        }
        // With only NULL operands the result is a NULL that keeps the type Value had.
        Value.Clear(Value.DataType());
        return Value;
    }
    const std::size_t first = FKind == TKind::Simple ? 1 : 0;
    const std::size_t pairsEnd = Children.size() - (FHasElse ? 1 : 0);
    // The input of a simple CASE is evaluated once, and every WHEN is compared with that one
    // value. A searched CASE has no input and tests its conditions as booleans.
    const TCVXVariant* input = FKind == TKind::Simple ? &Children.at(0)->GetDataValue() : nullptr;
    for (std::size_t i = first; i + 1 < pairsEnd; i += 2) {
        const TCVXVariant& when = Children[i]->GetDataValue();
        // In a searched CASE a NULL condition counts as not met; the NULL test stands first so
        // that AsBoolean is not asked of a NULL.
        const bool hit = input ? input->Compare(when, false, true, false) == cmprEqual
                               : !when.IsNull() && when.AsBoolean();
        if (hit) {
            // Only the THEN of the pair that hit is evaluated, so an expression in another branch
            // cannot raise an error for this row.
            TakeResult(Children[i + 1]->GetDataValue());
            return Value;
        }
    }
    if (FHasElse) TakeResult(Children.back()->GetDataValue());
    else Value.Clear(Value.DataType());
    return Value;
}

TCVXAdvancedFieldType TCVXExprNodeCase::GetDataType() {
    TCVXAdvancedFieldType t = aftUnknown;
    // The first result is taken as it is. Starting from aftUnknown instead would mix a type that
    // no branch has into the common one.
    bool first = true;
    for (std::size_t i : ResultIndexes()) {
        const TCVXAdvancedFieldType c = Children[i]->GetDataType();
        t = first ? c : CommonResultType(t, c);
        first = false;
    }
    // Raised when there is no result to judge or the results leave the type undetermined.
    if (t == aftUnknown) throw ECVXException(30283, "Cannot determine expression type");
    return t;
}

std::int32_t TCVXExprNodeCase::GetDataSize() {
    // The common type is settled before any child is wrapped. Each result is then cast to it, so
    // all branches deliver one type, and the widest sets the size.
    const TCVXAdvancedFieldType t = GetDataType();
    std::int32_t size = 0;
    for (std::size_t i : ResultIndexes()) {
        WrapInCast(i, t);
        size = std::max(size, Children[i]->GetDataSize());
    }
    return size;
}

// --- Aggregates --------------------------------------------------------------------------------------

TCVXExprNodeAggregated::TCVXExprNodeAggregated(TCVXDataOperator Op, bool Distinct)
    : TCVXExprNode(Op), distinct(Distinct) {}

// Returns true if the value is new to the group. Whole numbers stay in a set of plain 64-bit
// integers as long as nothing else has come; other values go into a set ordered by TLess.
bool TCVXDistinctValues::Insert(const TCVXVariant& Value) {
    std::int64_t low = 0, high = 0;
    const bool whole = !Value.IsNull() && GetIntegerTypeRange(Value.DataType(), low, high);
    // Once FValues holds anything, whole numbers go there as well, so that 2 and 2.0 are judged by
    // the same comparison.
    if (whole && FValues.empty()) return FWholeNumbers.insert(Value.AsInt64()).second;
    // The first value of another kind moves the numbers gathered so far into the ordered set. Left
    // behind, they would not be seen as duplicates of later values.
    for (const std::int64_t number : FWholeNumbers) {
        auto copy = std::make_unique<TCVXVariant>();
        copy->SetAsInt64(number);
        FValues.insert(std::move(copy));
    }
    FWholeNumbers.clear();
    std::string_view text;
    const bool varchar = !Value.IsNull() && Value.DataType() == bftVarchar && Value.pData();
    if (varchar) {
        const char* p = static_cast<const char*>(Value.pData());
        text = std::string_view(p, strnlen(p, static_cast<std::size_t>(std::max(Value.DataSize(), 0))));
        // A text met before with exactly these bytes is a duplicate for certain, which saves the
        // search in the ordered set.
        if (FTextsTaken.find(text) != FTextsTaken.end()) return false;
    }
    const auto at = FValues.lower_bound(Value);
    // lower_bound gives the first entry not less than Value. If Value is not less than that entry
    // either, the two are equal in TLess order.
    const bool taken = at != FValues.end() && !TLess::Less(Value, **at);
    // The text is noted whether or not it was new, since by the end of this call the set holds it
    // or its equal. When the limit is reached no more texts are noted; they still go through the
    // ordered search, so the answer does not change.
    if (varchar && FTextsTaken.size() < kTextsTaken) FTextsTaken.emplace(text);
    if (taken) return false;
    auto copy = std::make_unique<TCVXVariant>();
    copy->Assign(Value, true);
    // The position already found serves as a hint and spares a second search.
    FValues.insert(at, std::move(copy));
    return true;
}

// Empties the group's state. The results go back to an unknown type so that the first value of the
// next group sets it anew, and Seen is emptied so that DISTINCT starts again.
void TCVXExprNodeAggregated::Init() {
    TCVXExprNode::Init();
    FState->Count = 0;
    FState->Result.Clear(bftUnknown);
    FState->AvgSum.Clear(bftUnknown);
    FState->Seen.Clear();
}

void TCVXExprNodeAggregated::Accumulate() {
    TCVXAggregateState& s = *FState;
    if (Operator == doCOUNTALL) {
        // COUNT(*) counts rows and has no operand to look at, so it must return before child 0 is
        // read.
        ++s.Count;
        return;
    }
    // Read in place: the operand's value stays put until it is evaluated again.
    const TCVXVariant& v = Children.at(0)->GetDataValue();
    // A value already taken in this group adds nothing more. NULL never
    // counts, and a text under SUM or AVG goes on to its error below.
    const bool once = Operator == doCOUNT || ((Operator == doSUM || Operator == doAVG) && v.IsNumericDataType());
    // MIN and MAX do not use the set, as a repeated value cannot change their result.
    if (distinct && once && !v.IsNull() && !s.Seen.Insert(v)) return;
    switch (Operator) {
        case doSUM:
            if (v.IsNull()) return;
            if (!v.IsNumericDataType()) throw ECVXException(30132, "Not numeric argument in numeric operator '%s'", {"SUM"});
            if (s.Result.DataType() == bftSignedInt64 && !s.Result.IsNull() && v.DataType() >= bftSignedInt8 &&
                v.DataType() <= bftUnsignedInt32 && v.DataType() != bftSignedInt64) {
                // A narrower whole number into the 64-bit sum, row after row:
                // no common type sought nor the sum cast to it, and it wraps
                // as Add does (a 64-bit one is added in place by Add).
                std::uint64_t sum = 0;
                // The sum is written straight into its bytes only if they are exactly 8 and belong
                // to it; otherwise it goes through the accessors.
                const bool own = s.Result.DataSize() == 8 && !s.Result.IsDataLinked();
                if (own)
                    std::memcpy(&sum, s.Result.pData(), 8);
                else
                    sum = static_cast<std::uint64_t>(s.Result.AsInt64());
                // Unsigned addition wraps by definition, where signed overflow would be undefined.
                // A negative number still works: 5 plus -2, taken as 2^64 - 2, leaves 3.
                sum += static_cast<std::uint64_t>(NarrowWholeNumber(v));
                if (own)
                    std::memcpy(s.Result.pData(), &sum, 8);
                else
                    s.Result.SetAsInt64(static_cast<std::int64_t>(sum));
                return;
            }
            // The first value that is not NULL starts the sum. A group of NULLs never gets here,
            // so its SUM stays NULL.
            if (s.Result.IsNull()) {
                s.Result.Assign(v, true);
                // Whole numbers add up in 64 bits, the width SUM declares.
                if (GetDataType() == aftLargeint) s.Result.Cast(bftSignedInt64);
            } else {
                s.Result.Add(v);
            }
            return;
        case doAVG:
            if (v.IsNull()) return;
            if (!v.IsNumericDataType()) throw ECVXException(30133, "Not numeric argument in numeric operator '%s'", {"AVG"});
            // The sum is kept as a double from the first value on. Count rises only for values
            // that are not NULL, so NULLs do not lower the average.
            if (s.AvgSum.IsNull()) {
                s.AvgSum.Assign(v, true);
                if (s.AvgSum.DataType() != bftDouble) s.AvgSum.Cast(bftDouble);
            } else {
                s.AvgSum.Add(v);
            }
            ++s.Count;
            return;
        case doMIN:
        case doMAX: {
            if (v.IsNull()) return;
            // cmprEqual is only a placeholder for the first value, which the next line takes
            // because Result is NULL. Later values must be strictly lower or greater, so among
            // equals the earliest stays.
            const TCVXCompareResult c = s.Result.IsNull() ? cmprEqual : v.Compare(s.Result, true, true, false);
            if (s.Result.IsNull() || c == (Operator == doMIN ? cmprLower : cmprGreater)) s.Result.Assign(v, true);
            return;
        }
        case doCOUNT:
            if (!v.IsNull()) ++s.Count;
            return;
        default: throw ECVXException(30134, "Unknown operator: '%s'", {DataOperatorText(Operator)});
    }
}

TCVXVariant& TCVXExprNodeAggregated::GetDataValue() {
    const TCVXAggregateState& s = *FState;
    switch (Operator) {
        case doCOUNT:
        case doCOUNTALL: SetInteger(Value, s.Count); return Value;
        case doAVG:
            Value.Clear(bftDouble);
            // With no values to average, the answer is a NULL double and nothing is divided by
            // zero.
            if (s.AvgSum.IsNull() || s.Count == 0) return Value;
            // The division is done on a copy, so the group's sum stays intact and the result can
            // be asked for again.
            Value.Assign(s.AvgSum, true);
            {
                TCVXVariant n;
                n.SetAsDouble(s.Count);
                Value.Division(n);
            }
            return Value;
        // SUM, MIN and MAX are finished as they stand in the state; a group without values gives
        // NULL.
        default: Value.Assign(s.Result, true); return Value;
    }
}

TCVXAdvancedFieldType TCVXExprNodeAggregated::GetDataType() {
    switch (Operator) {
        case doCOUNT:
        case doCOUNTALL: return aftInteger;
        case doAVG: return aftDouble;
        case doSUM: {
            const TCVXAdvancedFieldType t = Children.at(0)->GetDataType();
            // Floating types and currency keep their own type, and everything else is declared as
            // LARGEINT. Accumulate asks for this type to decide whether the sum is widened to 64
            // bits.
            return t == aftSingle || t == aftDouble || t == aftExtended || t == aftCurrency ? t : aftLargeint;
        }
        default: return Children.at(0)->GetDataType();
    }
}

std::int32_t TCVXExprNodeAggregated::GetDataSize() {
    // Only MIN and MAX can return a text, so only they need the operand's size.
    return Operator == doMIN || Operator == doMAX ? Children.at(0)->GetDataSize() : 0;
}

// --- System values and MIMETOBIN -----------------------------------------------------------------------

TCVXExprNodeSystem::TCVXExprNodeSystem(TCVXDataOperator Op) : TCVXExprNode(Op) {}

// Opens the table when the node is built, so a missing table or column shows before any row is
// read. The names and modes must be set before Open.
TCVXExprNodeSystem::TCVXExprNodeSystem(const rtl::String& SessionName, const rtl::String& DatabaseName,
                                       const rtl::String& TableName, const rtl::String& ColumnName, bool InMemory)
    : TCVXExprNode(doLASTAUTOINC), FTable(std::make_unique<TCVXTable>()), FColumnName(ColumnName) {
    FTable->SetSessionName(SessionName);
    FTable->SetDatabaseName(DatabaseName);
    FTable->SetTableName(TableName);
    FTable->SetInMemory(InMemory);
    FTable->SetReadOnly(true);
    FTable->Open();
    const data::TField* field = FTable->FindField(ColumnName);
    if (!field) throw ECVXException(30337, "Field '%s' not found", {ColumnName});
    // FieldNo counts from 1 and the definitions from 0. The engine's definition supplies the
    // advanced type that GetDataType reports.
    FFieldType = FTable->Handle()->FieldDefs.GetDef(field->FieldNo() - 1).AdvancedFieldType;
}

// Defined here, where TCVXTable is a complete type, because unique_ptr needs that to delete the
// table.
TCVXExprNodeSystem::~TCVXExprNodeSystem() = default;

TCVXVariant& TCVXExprNodeSystem::GetDataValue() {
    switch (Operator) {
        case doROWNUM:
            // Tested before the increment, since going past the largest 32-bit integer would be
            // signed overflow.
            if (FRowNumValue == std::numeric_limits<std::int32_t>::max())
                throw ECVXException(kSQLValueOutOfRange, "Value out of range in function '%s'", {"ROWNUM"});
            // Each evaluation counts one further, so the node has to be evaluated once per
            // numbered row; the first gives FRowNumValue + 1.
            SetInteger(Value, ++FRowNumValue);
            return Value;
        case doLASTAUTOINC:
            Value.Clear(bftSignedInt64);
            // The table is asked at each evaluation, so the result is not frozen at the value it
            // had when the node was built.
            Value.SetAsInt64(FTable->LastAutoincValue(FColumnName));
            return Value;
        default: throw ECVXException(30338, "Unknown operator: '%s'", {DataOperatorText(Operator)});
    }
}

TCVXAdvancedFieldType TCVXExprNodeSystem::GetDataType() {
    switch (Operator) {
        case doROWNUM: return aftInteger;
        case doLASTAUTOINC: return FFieldType;
        default: throw ECVXException(30338, "Unknown operator: '%s'", {DataOperatorText(Operator)});
    }
}

TCVXExprNodeBlob::TCVXExprNodeBlob(TCVXExprNodePtr Text) : TCVXExprNode(doMIMETOBIN) { AddChild(std::move(Text)); }

TCVXVariant& TCVXExprNodeBlob::GetDataValue() {
    const rtl::AnsiString text = Children.at(0)->GetDataValue().AsAnsiString();
    const std::string bytes = TStringFormat_MIME64().ToStr(text);
    Value.Clear(bftBlob);
    // The last argument is true so that Value takes a copy, as the decoded bytes are a local that
    // ends with this call. If nothing was decoded, the cleared BLOB stays NULL.
    if (!bytes.empty()) Value.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), bftBlob, true);
    return Value;
}

}  // namespace dbengine
