// Table and join operators: see CVXJoinOperators.h.
#include "dbengine/sql/CVXJoinOperators.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "dbengine/components/CVXDatabase.h"
#include "dbengine/core/CVXCursor.h"
#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/core/CVXTableData.h"
#include "dbengine/core/CVXRecordBuffer.h"
#include "dbengine/local/CVXLocalCursor.h"
#include "dbengine/sql/CVXGrouping.h"
#include "dbengine/sql/CVXIndexOrder.h"
#include "dbengine/sql/CVXStoredArithmetic.h"
#include "dbengine/sql/CVXSubquery.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXExactCast.h"
#include "dbengine/storage/CVXLikePattern.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

namespace {

rtl::String Upper(std::u16string_view s) { return rtl::UpperCaseW(s); }

// All of Stream from its start.
std::vector<std::uint8_t> ReadWhole(rtl::TStream& Stream) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, Stream.Size())));
    Stream.Seek(0, rtl::TSeekOrigin::soBeginning);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const std::int64_t n = Stream.Read(bytes.data() + got, static_cast<std::int64_t>(bytes.size() - got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// The content of BLOB field FieldNo (of the cursor's FieldDefs) of the
// cursor's current record, which itself holds only the BLOB's descriptor:
// read through a stream the table opens on the record, after which the
// table's cache of the record's BLOBs is let go again (the record itself
// keeps its BLOBs).
void ReadBlobField(TCVXCursor& Cursor, std::int32_t FieldNo, TCVXVariant& Value) {
    const TCVXBaseFieldType type = Cursor.FieldDefs.GetDef(FieldNo).BaseFieldType;
    Value.Clear(type);
    std::uint8_t* record = Cursor.CurrentRecordBuffer;
    if (!record || IsFieldNull(record, FieldNo)) return;
    std::vector<std::uint8_t> bytes;
    if (auto* local = dynamic_cast<TCVXLocalCursor*>(&Cursor); local && local->TableData) {
        TCVXTableData& table = *local->TableData;
        try {
            std::unique_ptr<rtl::TStream> stream = table.InternalCreateBlobStream(Cursor, false, FieldNo, bomRead);
            if (!stream) throw ECVXException(20162, "Cannot read BLOB field value");
            bytes = ReadWhole(*stream);
        } catch (...) {
            table.ClearBlobsCacheInRecordBuffer(record);
            throw;
        }
        table.ClearBlobsCacheInRecordBuffer(record);
    } else {
        // Another kind of cursor reads its BLOBs by visible field number.
        std::int32_t visible = -1;
        for (std::int32_t i = 0; i < Cursor.VisibleFieldDefs.Count() && visible < 0; ++i)
            if (Cursor.VisibleFieldDefs.GetDef(i).FieldNoReference == FieldNo) visible = i;
        rtl::TStream* stream =
            visible < 0 ? nullptr : Cursor.InternalCreateBlobStream(false, false, visible, bomRead, false);
        if (!stream) throw ECVXException(20162, "Cannot read BLOB field value");
        try {
            bytes = ReadWhole(*stream);
        } catch (...) {
            Cursor.InternalCloseBLOB(visible);
            throw;
        }
        Cursor.InternalCloseBLOB(visible);
    }
    if (!bytes.empty()) Value.SetData(bytes.data(), static_cast<std::int32_t>(bytes.size()), type, true);
}

// Whether a stored field name names the field Name, compared as their
// upper-cased forms are: unit by unit while both are ASCII (the stored
// name's other bytes become other units, and a character beyond ASCII may
// upper-case into it, so such names compare as upper-cased copies).
bool SameFieldName(std::string_view Stored, std::u16string_view Name) {
    if (Stored.size() == Name.size()) {
        bool ascii = true;
        for (std::size_t i = 0; ascii && i < Stored.size(); ++i) {
            const auto a = static_cast<unsigned char>(Stored[i]);
            const char16_t b = Name[i];
            if (a >= 0x80 || b >= 0x80) {
                ascii = false;
            } else if (a != b && rtl::UpperCaseChar(static_cast<char16_t>(a)) != rtl::UpperCaseChar(b)) {
                return false;
            }
        }
        if (ascii) return true;
    } else if (std::all_of(Stored.begin(), Stored.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
               std::all_of(Name.begin(), Name.end(), [](char16_t c) { return c < 0x80; })) {
        return false;
    }
    return Upper(rtl::AnsiToUnicode(Stored)) == Upper(Name);
}

// The filter of a table node as the table's SQL filter: the expression reads
// the record the table is judging, by stored field name.
class TCVXTableFilter : public ICVXRecordCondition, public ICVXExprRecord {
public:
    TCVXTableFilter(TCVXExpression& Expr, rtl::String TableName, rtl::String TableAlias)
        : FExpr(Expr), FTableName(Upper(TableName)), FTableAlias(Upper(TableAlias)) {}

    bool Matches(const TCVXFieldDefs& /*FieldDefs*/, const std::uint8_t* RecordBuffer) override {
        if (!FCursor) return true;
        if (FPending) ResolveScalars();
        if (!FTerms.empty()) {
            switch (MatchTerms<false>(RecordBuffer)) {
                case TTermsAnswer::Yes: return true;
                case TTermsAnswer::No: return false;
                case TTermsAnswer::Evaluate:
                case TTermsAnswer::Raise:
                case TTermsAnswer::Null: break;
            }
        }
        std::uint8_t* saved = FCursor->CurrentRecordBuffer;
        FCursor->CurrentRecordBuffer = const_cast<std::uint8_t*>(RecordBuffer);
        bool result = false;
        try {
            result = FExpr.IsEmpty() || FExpr.GetResult();
        } catch (...) {
            FCursor->CurrentRecordBuffer = saved;
            throw;
        }
        FCursor->CurrentRecordBuffer = saved;
        return result;
    }
    // The terms read the same bytes at the fields' disk offsets: the null
    // bitmap leads both forms, and an integer's stored bytes are its memory
    // bytes when the stored field is at least as wide as the value read.
    TStoredAnswer MatchesStored(const TCVXFieldDefs& FieldDefs, const std::uint8_t* StoredRecord) override {
        if (!FCursor || FTerms.empty()) return TStoredAnswer::Convert;
        if (FPending) ResolveScalars();
        if (&FieldDefs != FStoredDefs) PrepareStored(FieldDefs);
        if (!FStoredUsable) return TStoredAnswer::Convert;
        switch (MatchTerms<true>(StoredRecord)) {
            case TTermsAnswer::Yes: return TStoredAnswer::Yes;
            case TTermsAnswer::No: return TStoredAnswer::No;
            case TTermsAnswer::Evaluate:
            case TTermsAnswer::Raise:
            case TTermsAnswer::Null: break;
        }
        return TStoredAnswer::Convert;
    }
    // A term "field IN (subquery)" of its own (no OR group holds it), whose
    // rows are whole numbers: a NULL field meets it when a row is NULL (as
    // the IN node has it), another field when it is among the rows.
    bool KeySetPart(TKeySetPart& Part, bool WithKeys) override {
        if (!FCursor || FExpr.IsEmpty()) return false;
        const auto take = [&](TCVXExprNodeSubquery& Set, std::int32_t FieldNo, bool Whole) {
            Part.FieldNo = FieldNo;
            Part.Whole = Whole;
            Part.Keys.clear();
            if (!WithKeys) return true;
            bool hasNull = false;
            const TCVXIntegerKeySet* keys = Set.IntegerSetKeys(hasNull);
            if (!keys) return false;
            keys->AppendSorted(Part.Keys);
            Part.NullMeets = hasNull;
            return true;
        };
        for (std::size_t i = 0; i < FTerms.size(); i += 1 + static_cast<std::size_t>(FTerms[i].OrCount)) {
            const TTerm& t = FTerms[i];
            if (!t.Set || t.Text || t.Op != doIN || t.OrCount != 0) continue;
            return take(*t.Set, t.FieldNo, FTerms.size() == 1);
        }
        if (!FTerms.empty()) return false;
        // A condition the terms cannot answer whole (a correlated subquery
        // beside the IN, say) still holds the column to the set's keys
        // through an AND-part of its own.
        TCVXExprNode* root = FExpr.Root();
        if (!root || root->Operator != doAND || !dynamic_cast<TCVXExprNodeBoolean*>(root)) return false;
        for (std::size_t i = 0; i < root->ChildCount(); ++i) {
            TCVXExprNode& node = root->Child(i);
            if (node.Operator != doIN || node.ChildCount() != 2 || !dynamic_cast<TCVXExprNodeBoolean*>(&node)) continue;
            auto* field = dynamic_cast<TCVXExprNodeField*>(&node.Child(0));
            auto* set = dynamic_cast<TCVXExprNodeSubquery*>(&node.Child(1));
            if (!field || !set || set->Role() != TCVXExprNodeSubquery::TRole::Set || set->Correlated() ||
                field->Record() != this || field->FGetFromParent)
                continue;
            const std::int32_t no = field->FieldNo();
            if (no < 0 || no >= FCursor->FieldDefs.Count()) continue;
            const TCVXBaseFieldType type = FCursor->FieldDefs.GetDef(no).BaseFieldType;
            if (!IsSignedInteger(type) && !IsUnsignedInteger(type)) continue;
            return take(*set, no, false);
        }
        return false;
    }
    ICVXExpression* ScanExpression() override { return &FExpr; }
    bool IsEmpty() const override { return FExpr.IsEmpty(); }
    void AssignCursor(TCVXCursor* Cursor, void* /*ParentQueryAO*/, TCVXCursor* /*ParentCursor*/) override {
        FCursor = Cursor;
        FExpr.AssignCursor(this);
        CompileTerms();
    }

    // Asked for every field the filter reads at every run: compared as the
    // upper-cased forms would be, without making them.
    std::int32_t FindField(std::u16string_view TableName, std::u16string_view FieldName) const override {
        if (!FCursor) return -1;
        if (!TableName.empty() && !rtl::SameUpperCaseW(TableName, FTableName) &&
            !rtl::SameUpperCaseW(TableName, FTableAlias))
            return -1;
        for (std::int32_t i = 0; i < FCursor->FieldDefs.Count(); ++i)
            if (SameFieldName(FCursor->FieldDefs.GetDef(i).Name(), FieldName)) return i;
        return -1;
    }
    TCVXAdvancedFieldType FieldType(std::int32_t FieldNo) const override {
        return FCursor->FieldDefs.GetDef(FieldNo).AdvancedFieldType;
    }
    std::int32_t FieldSize(std::int32_t FieldNo) const override { return FCursor->FieldDefs.GetDef(FieldNo).FieldSize; }
    void GetFieldValue(std::int32_t FieldNo, TCVXVariant& Value) const override {
        if (IsBLOBFieldType(FCursor->FieldDefs.GetDef(FieldNo).BaseFieldType))
            ReadBlobField(*FCursor, FieldNo, Value);
        else
            FCursor->GetFieldValue(Value, FieldNo, true);
    }
    // Index-scan planning builds its keys with the table's cursor.
    TCVXCursor* TableCursor() const override { return FCursor; }

private:
    // A filter made only of comparisons of integer columns with integer
    // constants, of numbers with numbers that the comparison brings to
    // DOUBLE (a FLOAT column or constant), and of single-byte text columns
    // with text constants or LIKE patterns, and of integer columns IN (or NOT
    // IN) the integer rows of a subquery that reads no enclosing row, joined
    // by AND (and by OR within a group, such as an IN list), is answered from
    // the record's bytes (the value of such a scalar subquery counts as a
    // constant), and of number expressions compared with each other (see
    // TCVXStoredComparison): the tree's walk, its variants and their conversions cost far more than the
    // test on the thousands of rows of a filtered scan. The terms are taken
    // from the whole condition, so they stay right while a range scan has
    // parts of the tree out (those parts hold for every row in the range).
    // Raise: the tree would raise an error for the record; it must be
    // evaluated before any other term is asked. Null: the term's node is
    // NULL, which lets the tree go on to its next operand where False would
    // end an AND (only a term answers it, never the whole of them).
    enum class TTermsAnswer : std::uint8_t { Yes, No, Evaluate, Raise, Null };
    struct TTerm {
        std::int32_t FieldNo;
        std::int32_t Offset;
        std::int32_t StoredOffset;
        TCVXBaseFieldType Type;
        TCVXDataOperator Op;
        std::int64_t Value;
        // Compared as DOUBLE values (the column read as one) with FloatValue.
        bool Float = false;
        double FloatValue = 0;
        // A VARCHAR column of Size bytes compared through the collation with
        // TextValue (over LengthLimit characters when not -1), or matched
        // with Like (NotLike: NOT LIKE).
        bool Text = false;
        std::int32_t Size = 0;
        std::string TextValue;
        bool CaseInsensitive = false;
        std::int32_t LengthLimit = -1;
        std::shared_ptr<const TCVXLikePattern<char>> Like;
        bool NotLike = false;
        // This term and the OrCount terms after it hold when one of them does.
        std::int32_t OrCount = 0;
        // Op is doIN / doNOTIN: the integer column among the rows of an
        // uncorrelated subquery (asked once they are needed).
        TCVXExprNodeSubquery* Set = nullptr;
        // The constant is the value of an uncorrelated scalar subquery, or of
        // arithmetic on such values and constants, taken when the first
        // record is judged (Resolved); a value the terms cannot compare with
        // (NULL, another type), or arithmetic that raises, leaves the term to
        // the tree (!Usable), which raises where it reaches it.
        TCVXExprNode* Scalar = nullptr;
        bool ScalarComputed = false;  // arithmetic, not the subquery itself
        bool Resolved = true;
        bool Usable = true;
        // A comparison of number expressions (columns with columns, or with
        // arithmetic), which reads its own fields (FieldNo is -1).
        std::shared_ptr<TCVXStoredComparison> Numbers;
        // Op is doISNULL / doISNOTNULL: only the column's NULL mark is read.
        bool NullTest = false;
        // An integer column matched as its decimal text (Like, or compared
        // with TextValue), as the general nodes convert it.
        bool Digits = false;
        // What the term is worth where its column (or an operand of Numbers)
        // is NULL, taken from the node it came from: a comparison is False
        // there under three-valued logic and a NULL sorts below every value
        // without it; LIKE matches a NULL as an empty text; BETWEEN and IN
        // are NULL. Evaluate where the term cannot tell.
        TTermsAnswer NullAnswer = TTermsAnswer::Evaluate;
    };

    static bool IsSignedInteger(TCVXBaseFieldType t) {
        return t == bftSignedInt8 || t == bftSignedInt16 || t == bftSignedInt32 || t == bftSignedInt64;
    }
    static bool IsUnsignedInteger(TCVXBaseFieldType t) {
        return t == bftUnsignedInt8 || t == bftUnsignedInt16 || t == bftUnsignedInt32;
    }

    static std::int32_t IntegerSize(TCVXBaseFieldType t) {
        switch (t) {
            case bftSignedInt8:
            case bftUnsignedInt8: return 1;
            case bftSignedInt16:
            case bftUnsignedInt16: return 2;
            case bftSignedInt32:
            case bftUnsignedInt32: return 4;
            case bftSignedInt64:
            case bftDouble: return 8;
            default: return 0;
        }
    }

    // The stored offsets of the terms' fields in the table's definitions,
    // which must place each field where the cursor's do.
    void PrepareStored(const TCVXFieldDefs& Defs) {
        FStoredDefs = &Defs;
        FStoredUsable = true;
        for (TTerm& t : FTerms) {
            if (t.Numbers) {
                for (TCVXStoredComparison::TField& f : t.Numbers->Fields())
                    if ((f.StoredOffset = StoredOffset(Defs, f.FieldNo, f.Type, f.Offset, IntegerSize(f.Type))) < 0)
                        FStoredUsable = false;
            } else if (t.NullTest) {
                // The null bitmap leads both forms of the record.
                if (t.FieldNo >= Defs.Count()) FStoredUsable = false;
            } else {
                t.StoredOffset = StoredOffset(Defs, t.FieldNo, t.Type, t.Offset, t.Text ? t.Size : IntegerSize(t.Type));
                if (t.StoredOffset < 0) FStoredUsable = false;
            }
            if (!FStoredUsable) return;
        }
    }

    // The offset of field FieldNo in the stored record, where it holds Size
    // bytes of type Type as the memory record does at Offset; -1 otherwise.
    static std::int32_t StoredOffset(const TCVXFieldDefs& Defs, std::int32_t FieldNo, TCVXBaseFieldType Type,
                                     std::int32_t Offset, std::int32_t Size) {
        if (FieldNo >= Defs.Count()) return -1;
        const TCVXFieldDef& d = Defs.GetDef(FieldNo);
        if (Size == 0 || d.BaseFieldType != Type || d.MemoryOffset != Offset || d.DiskDataSize < Size ||
            d.DiskOffset < Defs.GetNullBitmapSize())
            return -1;
        return d.DiskOffset;
    }

    void CompileTerms() {
        FStoredDefs = nullptr;
        FStoredUsable = false;
        FPending = false;
        FTerms.clear();
        if (!FCursor || FExpr.IsEmpty() || !AddTerms(*FExpr.Root())) FTerms.clear();
    }

    // Negated: the terms of NOT Node. A comparison here never yields NULL, so
    // on non-NULL columns NOT is the opposite comparison (or LIKE, or IN), NOT
    // over AND an OR group and NOT over OR an AND; NULL columns still go the
    // general way, so the answer stays the tree's.
    bool AddTerms(TCVXExprNode& Node, bool Negated = false) {
        // Asked only of the operators a boolean node carries: a failed cast of
        // each comparison cost more than the rest of its term.
        bool boolean = false;
        switch (Node.Operator) {
            case doNOT:
            case doAND:
            case doOR:
            case doBETWEEN:
            case doNOTBETWEEN:
            case doIN:
            case doNOTIN: boolean = dynamic_cast<TCVXExprNodeBoolean*>(&Node) != nullptr; break;
            default: break;
        }
        if (Node.Operator == doNOT && boolean && Node.ChildCount() == 1) return AddTerms(Node.Child(0), !Negated);
        if (Node.Operator == (Negated ? doOR : doAND) && boolean) {
            if (Node.ChildCount() == 0) return false;
            for (std::size_t i = 0; i < Node.ChildCount(); ++i)
                if (!AddTerms(Node.Child(i), Negated)) return false;
            return true;
        }
        // x BETWEEN lo AND hi holds as lo <= x AND x <= hi (a NULL anywhere
        // goes the general way); texts compare ignoring case there. Its
        // negation is the group x < lo OR x > hi, but only with constant
        // bounds: a NULL in a column bound makes the whole BETWEEN NULL, even
        // where x is beyond the other bound.
        // NOT BETWEEN is the negation of BETWEEN, NULL where BETWEEN is.
        if ((Node.Operator == doBETWEEN || Node.Operator == doNOTBETWEEN) && boolean) {
            if (Node.Operator == doNOTBETWEEN) Negated = !Negated;
            const std::size_t first = FTerms.size();
            const auto constant = [](TCVXExprNode& Bound) { return Bound.IsConst() || NegatedLiteral(Bound); };
            if (Node.ChildCount() != 3 || (Negated && (!constant(Node.Child(1)) || !constant(Node.Child(2)))) ||
                !AddBoundTerm(Node.Child(0), Node.Child(1), Negated ? doLT : doGE) ||
                !AddBoundTerm(Node.Child(0), Node.Child(2), Negated ? doGT : doLE))
                return false;
            if (Negated) FTerms[first].OrCount = 1;
            SetNullAnswers(first, TTermsAnswer::Null);
            return true;
        }
        if ((Node.Operator == doLIKE || Node.Operator == doNOTLIKE) && Node.ChildCount() == 2)
            if (auto* like = dynamic_cast<TCVXExprNodeBoolean*>(&Node)) return AddLikeTerm(*like, Negated);
        if ((Node.Operator == doIN || Node.Operator == doNOTIN) && Node.ChildCount() == 2 && boolean &&
            dynamic_cast<TCVXExprNodeSubquery*>(&Node.Child(1)))
            return AddSetTerm(Node, Negated);
        // An OR of single terms, and x IN (constants) as x = each of them
        // (compared as the IN node compares: texts ignoring case), make one
        // group that holds when one of its terms does (their negations: terms
        // that all must hold).
        if (Node.Operator == (Negated ? doAND : doOR) && boolean && Node.ChildCount() >= 2) {
            // a OR b OR c is parsed as (a OR b) OR c: one group of all three.
            std::vector<TCVXExprNode*> parts;
            CollectOperands(Node, parts);
            const std::size_t first = FTerms.size();
            for (std::size_t i = 0; i < parts.size(); ++i) {
                TCVXExprNode* child = parts[i];
                while (child->Operator == doNOT && child->ChildCount() == 1) child = &child->Child(0);
                if (child->Operator == doAND || child->Operator == doOR || child->Operator == doBETWEEN ||
                    child->Operator == doIN || !AddTerms(*parts[i], Negated) || FTerms.size() != first + i + 1)
                    return false;
            }
            FTerms[first].OrCount = static_cast<std::int32_t>(parts.size() - 1);
            return true;
        }
        // NOT IN (constants) is the negation of IN, NULL where IN is.
        if ((Node.Operator == doIN || Node.Operator == doNOTIN) && boolean && Node.ChildCount() >= 2) {
            if (Node.Operator == doNOTIN) Negated = !Negated;
            const std::size_t first = FTerms.size();
            for (std::size_t i = 1; i < Node.ChildCount(); ++i)
                if ((!dynamic_cast<TCVXExprNodeConst*>(&Node.Child(i)) && !NegatedLiteral(Node.Child(i))) ||
                    !AddBoundTerm(Node.Child(0), Node.Child(i), Negated ? doNE : doEQ))
                    return false;
            if (!Negated) FTerms[first].OrCount = static_cast<std::int32_t>(Node.ChildCount() - 2);
            SetNullAnswers(first, TTermsAnswer::Null);
            return true;
        }
        // x IS [NOT] NULL is never NULL itself: NOT of it is the other test.
        if ((Node.Operator == doISNULL || Node.Operator == doISNOTNULL) && Node.ChildCount() == 1 &&
            dynamic_cast<TCVXExprNodeBoolean*>(&Node))
            return AddNullTerm(Node.Child(0), (Node.Operator == doISNULL) != Negated);
        auto* comparison = ExactOrDynamicCast<TCVXExprNodeComparison>(&Node);
        if (!comparison || comparison->FQuantifier != qUNDEFINED || Node.ChildCount() != 2) return false;
        switch (Node.Operator) {
            case doEQ:
            case doNE:
            case doGT:
            case doLT:
            case doGE:
            case doLE: break;
            default: return false;
        }
        const TCVXDataOperator op = Negated ? NegateCompareOperator(Node.Operator) : Node.Operator;
        if (!AddTerm(Node.Child(0), Node.Child(1), op, comparison->FCaseInsensitive, comparison->FPartialKey, true) &&
            !AddTerm(Node.Child(1), Node.Child(0), MirrorCompareOperator(op), comparison->FCaseInsensitive,
                     comparison->FPartialKey, false) &&
            !AddNumbersTerm(Node.Child(0), Node.Child(1), op))
            return false;
        // A NULL makes the comparison False under three-valued logic (True
        // once negated); without it the NULL column sorts below the term's
        // constant. Two number expressions might both be NULL there: left to the tree.
        TTerm& t = FTerms.back();
        if (comparison->F3ValueLogic)
            t.NullAnswer = Negated ? TTermsAnswer::Yes : TTermsAnswer::No;
        else if (!t.Numbers)
            t.NullAnswer = t.Op == doLT || t.Op == doLE || t.Op == doNE ? TTermsAnswer::Yes : TTermsAnswer::No;
        return true;
    }

    // The terms from First on stand for a node that is NULL where their columns are.
    void SetNullAnswers(std::size_t First, TTermsAnswer Answer) {
        for (std::size_t i = First; i < FTerms.size(); ++i) FTerms[i].NullAnswer = Answer;
    }

    // The operands of Node and of the nodes of its own operator below it, left to right.
    static void CollectOperands(TCVXExprNode& Node, std::vector<TCVXExprNode*>& Parts) {
        for (std::size_t i = 0; i < Node.ChildCount(); ++i) {
            TCVXExprNode& child = Node.Child(i);
            if (child.Operator == Node.Operator && child.ChildCount() >= 2 && dynamic_cast<TCVXExprNodeBoolean*>(&child))
                CollectOperands(child, Parts);
            else
                Parts.push_back(&child);
        }
    }

    // A column of this table tested for NULL (IsNull) or for a value.
    bool AddNullTerm(TCVXExprNode& FieldNode, bool IsNull) {
        auto* field = ExactOrDynamicCast<TCVXExprNodeField>(&FieldNode);
        if (!field || field->Record() != this || field->FGetFromParent) return false;
        const std::int32_t no = field->FieldNo();
        if (no < 0 || no >= FCursor->FieldDefs.Count()) return false;
        const TCVXFieldDef& def = FCursor->FieldDefs.GetDef(no);
        TTerm t{no, def.MemoryOffset, -1, def.BaseFieldType, IsNull ? doISNULL : doISNOTNULL, 0};
        t.NullTest = true;
        FTerms.push_back(std::move(t));
        return true;
    }

    // The value of a number written with a minus sign (-10, -0.5): the
    // negation node over a constant of the text, evaluated once. nullptr for
    // anything else, a parameter, or a negation that raises (the lowest
    // integer), which the tree is left to raise.
    static const TCVXVariant* NegatedLiteral(TCVXExprNode& Node) {
        if (Node.Operator != doSUB || Node.ChildCount() != 1 || !dynamic_cast<TCVXExprNodeArithmetic*>(&Node))
            return nullptr;
        auto* constant = ExactOrDynamicCast<TCVXExprNodeConst>(&Node.Child(0));
        if (!constant || constant->ParamTokenNo != -1 || constant->Value.IsNull() ||
            !IsNumericFieldType(constant->Value.DataType()))
            return nullptr;
        try {
            return &Node.GetDataValue();
        } catch (const ECVXException&) {
            return nullptr;
        }
    }

    // Value Op Bound of a BETWEEN or an IN list (compared as they compare:
    // texts ignoring case). Number expressions only against a constant or a
    // column: the terms of a BETWEEN may stop before its last bound, which the
    // tree evaluates first, so a bound must raise no error.
    bool AddBoundTerm(TCVXExprNode& Value, TCVXExprNode& Bound, TCVXDataOperator Op) {
        return AddTerm(Value, Bound, Op, true, false, true) ||
               ((Bound.IsConst() || Bound.IsField()) && AddNumbersTerm(Value, Bound, Op));
    }

    // Number expressions compared, as TCVXStoredComparison answers them.
    bool AddNumbersTerm(TCVXExprNode& Left, TCVXExprNode& Right, TCVXDataOperator Op) {
        std::shared_ptr<TCVXStoredComparison> numbers =
            TCVXStoredComparison::Compile(Left, Right, Op, this, FCursor->FieldDefs);
        if (!numbers) return false;
        TTerm t{-1, -1, -1, bftUnknown, Op, 0};
        t.Numbers = std::move(numbers);
        FTerms.push_back(std::move(t));
        return true;
    }

    // The stored VARCHAR column of this table a field node reads, or nullptr.
    const TCVXFieldDef* TextField(TCVXExprNode& FieldNode, std::int32_t& No) const {
        auto* field = dynamic_cast<TCVXExprNodeField*>(&FieldNode);
        if (!field || field->Record() != this || field->FGetFromParent) return nullptr;
        No = field->FieldNo();
        if (No < 0 || No >= FCursor->FieldDefs.Count()) return nullptr;
        const TCVXFieldDef& def = FCursor->FieldDefs.GetDef(No);
        return def.BaseFieldType == bftVarchar && def.DiskDataSize > 0 ? &def : nullptr;
    }

    // The integer column of this table a field node reads, when the general
    // nodes meet it with a single-byte text as a text (Comparison: as a
    // comparison does, with the column on the left when FieldLeft), or nullptr.
    const TCVXFieldDef* DigitsField(TCVXExprNode& FieldNode, bool Comparison, bool FieldLeft, std::int32_t& No) const {
        auto* field = ExactOrDynamicCast<TCVXExprNodeField>(&FieldNode);
        if (!field || field->Record() != this || field->FGetFromParent) return nullptr;
        No = field->FieldNo();
        if (No < 0 || No >= FCursor->FieldDefs.Count()) return nullptr;
        const TCVXFieldDef& def = FCursor->FieldDefs.GetDef(No);
        if (!IsSignedInteger(def.BaseFieldType) && !IsUnsignedInteger(def.BaseFieldType)) return nullptr;
        const TCVXBaseFieldType common = FieldLeft ? GetCommonBaseFieldType(def.BaseFieldType, bftVarchar, Comparison)
                                                   : GetCommonBaseFieldType(bftVarchar, def.BaseFieldType, Comparison);
        if (common != bftVarchar) return nullptr;
        return &def;
    }

    // Field LIKE 'constant' (or NOT LIKE) over a VARCHAR column, or over an
    // integer column read as its decimal text, as TCVXExprNodeBoolean matches it.
    bool AddLikeTerm(TCVXExprNodeBoolean& Node, bool Negated) {
        std::int32_t no = -1;
        const TCVXFieldDef* def = TextField(Node.Child(0), no);
        const bool digits = !def && (def = DigitsField(Node.Child(0), false, true, no)) != nullptr;
        auto* constant = dynamic_cast<TCVXExprNodeConst*>(&Node.Child(1));
        if (!def || !constant || constant->Value.IsNull() || constant->Value.DataType() != bftVarchar) return false;
        const bool escape = !Node.EscapeStr.empty();
        char esc = '\0';
        if (escape) {
            const rtl::AnsiString e = rtl::UnicodeToAnsi(Node.EscapeStr);
            esc = e.empty() ? '\0' : e[0];
        }
        TTerm t{no, def->MemoryOffset, -1, digits ? def->BaseFieldType : bftVarchar, Node.Operator, 0};
        t.Text = !digits;
        t.Digits = digits;
        t.Size = def->DiskDataSize;
        t.Like = std::make_shared<TCVXLikePattern<char>>(constant->Value.AsAnsiString(), escape, esc,
                                                         Node.FCaseInsensitive);
        t.NotLike = (Node.Operator == doNOTLIKE) != Negated;
        // A NULL is matched as the empty text.
        t.NullAnswer = t.Like->MatchesWhole({}) != t.NotLike ? TTermsAnswer::Yes : TTermsAnswer::No;
        FTerms.push_back(std::move(t));
        return true;
    }

    // Field IN (subquery) or NOT IN, for an integer column of this table and
    // a subquery that reads no enclosing row.
    bool AddSetTerm(TCVXExprNode& Node, bool Negated) {
        auto* field = dynamic_cast<TCVXExprNodeField*>(&Node.Child(0));
        auto* set = dynamic_cast<TCVXExprNodeSubquery*>(&Node.Child(1));
        if (!field || !set || set->Role() != TCVXExprNodeSubquery::TRole::Set || set->Correlated() ||
            field->Record() != this || field->FGetFromParent)
            return false;
        const TCVXDataOperator op = (Node.Operator == doIN) != Negated ? doIN : doNOTIN;
        std::int32_t textNo = -1;
        if (const TCVXFieldDef* text = TextField(Node.Child(0), textNo)) {
            // A VARCHAR column among the rows' texts, matched on its bytes.
            TTerm t{textNo, text->MemoryOffset, -1, bftVarchar, op, 0};
            t.Text = true;
            t.Size = text->DiskDataSize;
            t.Set = set;
            FTerms.push_back(std::move(t));
            return true;
        }
        const std::int32_t no = field->FieldNo();
        if (no < 0 || no >= FCursor->FieldDefs.Count()) return false;
        const TCVXFieldDef& def = FCursor->FieldDefs.GetDef(no);
        if (!IsSignedInteger(def.BaseFieldType) && !IsUnsignedInteger(def.BaseFieldType)) return false;
        TTerm t{no, def.MemoryOffset, -1, def.BaseFieldType, op, 0};
        t.Set = set;
        FTerms.push_back(std::move(t));
        return true;
    }

    // Field Op Constant, for an integer column of this table and a constant
    // the comparison widens with it without loss.
    // A partial (prefix) comparison of texts counts the right operand's
    // characters: a term only with the field on the left (FieldLeft).
    bool AddTerm(TCVXExprNode& FieldNode, TCVXExprNode& ConstNode, TCVXDataOperator Op, bool CaseInsensitive,
                 bool PartialKey, bool FieldLeft) {
        auto* field = ExactOrDynamicCast<TCVXExprNodeField>(&FieldNode);
        auto* constant = ExactOrDynamicCast<TCVXExprNodeConst>(&ConstNode);
        if (!field || field->Record() != this || field->FGetFromParent) return false;
        if (!constant) {
            if (const TCVXVariant* negated = NegatedLiteral(ConstNode)) {
                std::int32_t textNo = -1;
                if (TextField(FieldNode, textNo)) return false;
                const std::int32_t no = field->FieldNo();
                if (no < 0 || no >= FCursor->FieldDefs.Count()) return false;
                const TCVXFieldDef& def = FCursor->FieldDefs.GetDef(no);
                TTerm t{no, def.MemoryOffset, -1, def.BaseFieldType, Op, 0};
                if (!SetNumber(t, *negated)) return false;
                FTerms.push_back(std::move(t));
                return true;
            }
            return AddScalarTerm(*field, ConstNode, Op);
        }
        std::int32_t textNo = -1;
        if (const TCVXFieldDef* text = TextField(FieldNode, textNo)) {
            const TCVXVariant& value = constant->Value;
            if (value.IsNull() || value.DataType() != bftVarchar || (PartialKey && !FieldLeft)) return false;
            TTerm t{textNo, text->MemoryOffset, -1, bftVarchar, Op, 0};
            t.Text = true;
            t.Size = text->DiskDataSize;
            t.TextValue = value.AsAnsiString();
            t.CaseInsensitive = CaseInsensitive;
            t.LengthLimit = PartialKey ? value.StrLen() : -1;
            FTerms.push_back(std::move(t));
            return true;
        }
        // An integer column with a text: compared as the column's decimal text.
        if (const TCVXVariant& value = constant->Value; !value.IsNull() && value.DataType() == bftVarchar) {
            if (const TCVXFieldDef* digits = DigitsField(FieldNode, true, FieldLeft, textNo)) {
                if (PartialKey && !FieldLeft) return false;
                TTerm t{textNo, digits->MemoryOffset, -1, digits->BaseFieldType, Op, 0};
                t.Digits = true;
                t.TextValue = value.AsAnsiString();
                t.CaseInsensitive = CaseInsensitive;
                t.LengthLimit = PartialKey ? value.StrLen() : -1;
                FTerms.push_back(std::move(t));
                return true;
            }
        }
        const std::int32_t no = field->FieldNo();
        if (no < 0 || no >= FCursor->FieldDefs.Count()) return false;
        const TCVXFieldDef& def = FCursor->FieldDefs.GetDef(no);
        TTerm t{no, def.MemoryOffset, -1, def.BaseFieldType, Op, 0};
        if (!SetNumber(t, constant->Value)) return false;
        FTerms.push_back(std::move(t));
        return true;
    }

    // The constant of a number term, Value, when the terms compare the
    // column with it as the general comparison does; False otherwise.
    static bool SetNumber(TTerm& Term, const TCVXVariant& Value) {
        if (Value.IsNull()) return false;
        // Pairs that the general comparison widens without loss (both signed,
        // or one unsigned type on both sides) compare as 64-bit integers.
        const TCVXBaseFieldType ft = Term.Type, ct = Value.DataType();
        const auto number = [](TCVXBaseFieldType t) { return t == bftDouble || IsSignedInteger(t) || IsUnsignedInteger(t); };
        // A FLOAT on either side: both compare as DOUBLE values, as the general comparison does.
        if ((ft == bftDouble || ct == bftDouble) && number(ft) && number(ct) &&
            GetCommonBaseFieldType(ft, ct, true) == bftDouble) {
            Term.Float = true;
            Term.FloatValue = ct == bftDouble ? Value.AsDouble() : static_cast<double>(Value.AsInt64());
            return true;
        }
        if (!(IsSignedInteger(ft) && IsSignedInteger(ct)) && !(ft == ct && IsUnsignedInteger(ft))) return false;
        Term.Value = Value.AsInt64();
        return true;
    }

    // Field Op (scalar subquery) for a number column of this table and a
    // subquery that reads no enclosing row: its value is known once it has run.
    // Whether Node gives one value for the whole run and holds a scalar
    // subquery that reads no enclosing row: such a subquery, or arithmetic
    // on those and constants (Subquery: one was met).
    static bool ScalarOfRun(const TCVXExprNode& Node, bool& Subquery) {
        if (Node.IsConst()) return true;
        if (auto* scalar = dynamic_cast<const TCVXExprNodeSubquery*>(&Node)) {
            Subquery = true;
            return scalar->Role() == TCVXExprNodeSubquery::TRole::Value && !scalar->Correlated();
        }
        if ((typeid(Node) != typeid(TCVXExprNodeArithmetic) || Node.Operator == doRAND) &&
            typeid(Node) != typeid(TCVXExprNodeCast))
            return false;
        for (std::size_t i = 0; i < Node.ChildCount(); ++i)
            if (!ScalarOfRun(Node.Child(i), Subquery)) return false;
        return Node.ChildCount() > 0;
    }

    bool AddScalarTerm(TCVXExprNodeField& Field, TCVXExprNode& Node, TCVXDataOperator Op) {
        bool subquery = false;
        if (!ScalarOfRun(Node, subquery) || !subquery) return false;
        const std::int32_t no = Field.FieldNo();
        if (no < 0 || no >= FCursor->FieldDefs.Count()) return false;
        const TCVXFieldDef& def = FCursor->FieldDefs.GetDef(no);
        const TCVXBaseFieldType ft = def.BaseFieldType;
        if (ft != bftDouble && !IsSignedInteger(ft) && !IsUnsignedInteger(ft)) return false;
        TTerm t{no, def.MemoryOffset, -1, ft, Op, 0};
        t.Scalar = &Node;
        t.ScalarComputed = !dynamic_cast<TCVXExprNodeSubquery*>(&Node);
        t.Resolved = false;
        FTerms.push_back(std::move(t));
        FPending = true;
        return true;
    }

    // Runs the scalar subqueries of the terms (once each) and takes their values.
    void ResolveScalars() {
        FPending = false;
        for (TTerm& t : FTerms) {
            if (t.Resolved) continue;
            t.Resolved = true;
            if (!t.ScalarComputed) {
                t.Usable = SetNumber(t, t.Scalar->GetDataValue());
                continue;
            }
            try {
                t.Usable = SetNumber(t, t.Scalar->GetDataValue());
            } catch (const ECVXException&) {
                t.Usable = false;
            }
        }
    }

    // On a memory record, or on a stored one (Stored) once PrepareStored found the terms usable.
    // Yes, No or Evaluate: the groups are asked in the tree's order and stop
    // where its AND and OR stop, so a term the tree would not reach cannot
    // answer for an error it would raise. A NULL group lets the next one be
    // asked, as the AND does, and leaves the whole False at the end.
    template <bool Stored>
    TTermsAnswer MatchTerms(const std::uint8_t* RecordBuffer) const {
        bool sawNull = false;
        for (std::size_t i = 0; i < FTerms.size();) {
            const std::size_t end = i + 1 + static_cast<std::size_t>(FTerms[i].OrCount);
            // A group holds at its first term that does; one whose answer
            // needs the tree sends the whole there.
            bool holds = false, evaluate = false, null = false;
            for (; i < end && !holds; ++i) {
                const TTermsAnswer a = MatchTerm<Stored>(FTerms[i], RecordBuffer);
                if (a == TTermsAnswer::Raise) return TTermsAnswer::Evaluate;
                holds = a == TTermsAnswer::Yes;
                evaluate = evaluate || a == TTermsAnswer::Evaluate;
                null = null || a == TTermsAnswer::Null;
            }
            i = end;
            if (holds) continue;
            if (evaluate) return TTermsAnswer::Evaluate;
            if (!null) return TTermsAnswer::No;
            sawNull = true;
        }
        return sawNull ? TTermsAnswer::No : TTermsAnswer::Yes;
    }

    template <bool Stored>
    static TTermsAnswer MatchTerm(const TTerm& t, const std::uint8_t* RecordBuffer) {
        if (t.Numbers) {
            switch (t.Numbers->Match<Stored>(RecordBuffer)) {
                case TCVXStoredComparison::TAnswer::Yes: return TTermsAnswer::Yes;
                case TCVXStoredComparison::TAnswer::No: return TTermsAnswer::No;
                case TCVXStoredComparison::TAnswer::Null: return t.NullAnswer;
                case TCVXStoredComparison::TAnswer::Raise: return TTermsAnswer::Raise;
            }
            return TTermsAnswer::Evaluate;
        }
        if (t.NullTest) return IsFieldNull(RecordBuffer, t.FieldNo) == (t.Op == doISNULL) ? TTermsAnswer::Yes : TTermsAnswer::No;
        // A NULL column goes the general way (its answer depends on the logic
        // in use), but for membership in a subquery's rows: never NULL, it
        // holds when a row is NULL.
        if (IsFieldNull(RecordBuffer, t.FieldNo)) {
            if (!t.Set) return t.Usable ? t.NullAnswer : TTermsAnswer::Evaluate;
            bool hasNull = false;
            if (!(t.Text ? static_cast<const void*>(t.Set->SetTextBytes(hasNull))
                         : static_cast<const void*>(t.Set->IntegerSetKeys(hasNull))))
                return TTermsAnswer::Evaluate;
            return hasNull == (t.Op == doIN) ? TTermsAnswer::Yes : TTermsAnswer::No;
        }
        if (!t.Usable) return TTermsAnswer::Evaluate;
        const std::uint8_t* p = RecordBuffer + (Stored ? t.StoredOffset : t.Offset);
        if (t.Float) return MatchFloat(t, p);
        if (t.Text) return MatchText(t, p);
        std::int64_t v = 0;
        switch (t.Type) {
            case bftSignedInt8: v = Load<std::int8_t>(p); break;
            case bftSignedInt16: v = Load<std::int16_t>(p); break;
            case bftSignedInt32: v = Load<std::int32_t>(p); break;
            case bftSignedInt64: v = Load<std::int64_t>(p); break;
            case bftUnsignedInt8: v = Load<std::uint8_t>(p); break;
            case bftUnsignedInt16: v = Load<std::uint16_t>(p); break;
            case bftUnsignedInt32: v = Load<std::uint32_t>(p); break;
            default: return TTermsAnswer::Evaluate;
        }
        if (t.Digits) {
            char digits[24];
            const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, v);
            return MatchText(t, std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
        }
        if (t.Set) {
            // As the IN node answers a non-NULL value: found among the rows or not.
            bool hasNull = false;
            const TCVXIntegerKeySet* keys = t.Set->IntegerSetKeys(hasNull);
            if (!keys) return TTermsAnswer::Evaluate;
            return keys->Contains(v) == (t.Op == doIN) ? TTermsAnswer::Yes : TTermsAnswer::No;
        }
        bool holds = false;
        switch (t.Op) {
            case doEQ: holds = v == t.Value; break;
            case doNE: holds = v != t.Value; break;
            case doGT: holds = v > t.Value; break;
            case doLT: holds = v < t.Value; break;
            case doGE: holds = v >= t.Value; break;
            case doLE: holds = v <= t.Value; break;
            default: return TTermsAnswer::Evaluate;
        }
        return holds ? TTermsAnswer::Yes : TTermsAnswer::No;
    }

    // As CompareValues orders two texts of one type, and as the LIKE node matches.
    static TTermsAnswer MatchText(const TTerm& t, const std::uint8_t* p) {
        const char* c = reinterpret_cast<const char*>(p);
        return MatchText(t, std::string_view(c, strnlen(c, static_cast<std::size_t>(t.Size))));
    }
    static TTermsAnswer MatchText(const TTerm& t, std::string_view v) {
        if (t.Set) {
            bool hasNull = false;
            const std::vector<std::string>* texts = t.Set->SetTextBytes(hasNull);
            if (!texts) return TTermsAnswer::Evaluate;
            const auto at = std::lower_bound(texts->begin(), texts->end(), v);
            const bool found = at != texts->end() && *at == v;
            return found == (t.Op == doIN) ? TTermsAnswer::Yes : TTermsAnswer::No;
        }
        if (t.Like) return t.Like->MatchesWhole(v) != t.NotLike ? TTermsAnswer::Yes : TTermsAnswer::No;
        std::string_view k = t.TextValue;
        if (t.LengthLimit >= 0) {
            v = v.substr(0, static_cast<std::size_t>(t.LengthLimit));
            k = k.substr(0, static_cast<std::size_t>(t.LengthLimit));
        }
        // Equality needs no walk through the weights (IN lists and codes):
        // a byte maps to one unit, the order ranks a shorter text apart, and
        // the collation breaks every tie on the units, lower-cased where
        // case is ignored, which for ASCII letters is their own pairing.
        if (t.Op == doEQ || t.Op == doNE) {
            const TTermsAnswer equal = t.Op == doEQ ? TTermsAnswer::Yes : TTermsAnswer::No;
            const TTermsAnswer unequal = t.Op == doEQ ? TTermsAnswer::No : TTermsAnswer::Yes;
            if (v.size() != k.size()) return unequal;
            if (v == k) return equal;
            if (!t.CaseInsensitive) return unequal;
            bool ascii = true;
            for (std::size_t i = 0; i < v.size() && ascii; ++i) {
                const auto a = static_cast<unsigned char>(v[i]), b = static_cast<unsigned char>(k[i]);
                if (a == b) continue;
                if (a >= 0x80 || b >= 0x80) {
                    ascii = false;
                } else if ((a | 0x20) != (b | 0x20) || (a | 0x20) < 'a' || (a | 0x20) > 'z') {
                    return unequal;
                }
            }
            if (ascii) return equal;
        }
        const int c3 = rtl::CompareTextA(v, k, t.CaseInsensitive);
        bool holds = false;
        switch (t.Op) {
            case doEQ: holds = c3 == 0; break;
            case doNE: holds = c3 != 0; break;
            case doGT: holds = c3 > 0; break;
            case doLT: holds = c3 < 0; break;
            case doGE: holds = c3 >= 0; break;
            case doLE: holds = c3 <= 0; break;
            default: return TTermsAnswer::Evaluate;
        }
        return holds ? TTermsAnswer::Yes : TTermsAnswer::No;
    }

    // As CompareValues orders two DOUBLE values: neither below the other is equal (a NaN too).
    static TTermsAnswer MatchFloat(const TTerm& t, const std::uint8_t* p) {
        double v;
        if (t.Type == bftDouble) {
            std::memcpy(&v, p, sizeof v);
        } else {
            switch (t.Type) {
                case bftSignedInt8: v = static_cast<double>(Load<std::int8_t>(p)); break;
                case bftSignedInt16: v = static_cast<double>(Load<std::int16_t>(p)); break;
                case bftSignedInt32: v = static_cast<double>(Load<std::int32_t>(p)); break;
                case bftSignedInt64: v = static_cast<double>(Load<std::int64_t>(p)); break;
                case bftUnsignedInt8: v = static_cast<double>(Load<std::uint8_t>(p)); break;
                case bftUnsignedInt16: v = static_cast<double>(Load<std::uint16_t>(p)); break;
                case bftUnsignedInt32: v = static_cast<double>(Load<std::uint32_t>(p)); break;
                default: return TTermsAnswer::Evaluate;
            }
        }
        const bool below = v < t.FloatValue, above = t.FloatValue < v;
        bool holds = false;
        switch (t.Op) {
            case doEQ: holds = !below && !above; break;
            case doNE: holds = below || above; break;
            case doGT: holds = above; break;
            case doLT: holds = below; break;
            case doGE: holds = !below; break;
            case doLE: holds = !above; break;
            default: return TTermsAnswer::Evaluate;
        }
        return holds ? TTermsAnswer::Yes : TTermsAnswer::No;
    }

    template <class T>
    static std::int64_t Load(const std::uint8_t* p) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<std::int64_t>(v);
    }

    TCVXExpression& FExpr;
    rtl::String FTableName, FTableAlias;
    TCVXCursor* FCursor = nullptr;
    std::vector<TTerm> FTerms;
    const TCVXFieldDefs* FStoredDefs = nullptr;
    bool FStoredUsable = false;
    // Some term waits for the value of its scalar subquery.
    bool FPending = false;
};

bool IsLowerLike(TCVXCompareResult r) { return r == cmprLower || r == cmprLeftNull || r == cmprBothNull; }
bool IsGreaterLike(TCVXCompareResult r) { return r == cmprGreater || r == cmprRightNull || r == cmprBothNull; }

}  // namespace

bool IsIntegerKeyType(TCVXBaseFieldType t) {
    switch (t) {
        case bftSignedInt8:
        case bftSignedInt16:
        case bftSignedInt32:
        case bftSignedInt64:
        case bftUnsignedInt8:
        case bftUnsignedInt16:
        case bftUnsignedInt32: return true;
        default: return false;
    }
}

// The value of an integer variant, read in its own type (no conversion).
namespace {
// The value of type T in V's buffer, when it holds all of T's bytes (a key is read per row).
template <class T>
bool ReadKeyInPlace(const TCVXVariant& V, std::int64_t& Key) {
    if (V.IsNull() || V.DataSize() < static_cast<std::int32_t>(sizeof(T))) return false;
    T x;
    std::memcpy(&x, V.pData(), sizeof x);
    Key = x;
    return true;
}
}  // namespace

std::int64_t IntegerKeyValue(const TCVXVariant& v) {
    std::int64_t key = 0;
    switch (v.DataType()) {
        case bftSignedInt32:
            if (ReadKeyInPlace<std::int32_t>(v, key)) return key;
            break;
        case bftSignedInt64:
            if (ReadKeyInPlace<std::int64_t>(v, key)) return key;
            break;
        default: break;
    }
    switch (v.DataType()) {
        case bftSignedInt8: return v.AsShortint();
        case bftSignedInt16: return v.AsSmallint();
        case bftSignedInt32: return v.AsInteger();
        case bftUnsignedInt8: return v.AsByte();
        case bftUnsignedInt16: return v.AsWord();
        case bftUnsignedInt32: return v.AsCardinal();
        default: return v.AsInt64();
    }
}

// --- Table node -----------------------------------------------------------------------------

TCVXAOTable::TCVXAOTable(const rtl::String& TableName, const rtl::String& TableAlias, TCVXDatabase* DB,
                         std::unique_ptr<TCVXTable> Table)
    : TCVXAO(nullptr, nullptr, TableName, TableAlias, std::move(Table)), FDatabase(DB) {
    FDisableTempFiles = DB ? DB->DisableTempFiles : false;
    FIsAOTable = true;
    try {
        ResultDataset()->Open();
    } catch (const rtl::Exception& e) {
        throw ECVXException(10303, "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                            {TableName, ResultDataset()->InMemory() ? 1 : 0, e.Message()});
    }
    const TCVXAdvFieldDefs& defs = ResultDataset()->AdvFieldDefs();
    FFieldLinks.reserve(static_cast<std::size_t>(std::max(defs.Count(), 0)));
    for (int i = 0; i < defs.Count(); ++i) {
        const TCVXAdvFieldDef& def = defs.Items(i);
        TCVXFieldLink link;
        link.Dataset = ResultDataset();
        link.FieldNo = i;
        link.IsHidden = true;
        link.FieldName = def.Name;
        link.FieldType = def.DataType;
        link.FieldSize = def.Size;
        link.BLOBCompressionAlgorithm = static_cast<std::uint8_t>(def.BLOBCompressionAlgorithm);
        link.BLOBCompressionMode = def.BLOBCompressionMode;
        link.BLOBBlockSize = def.BLOBBlockSize;
        AppendLink(std::move(link));
    }
}

TCVXAOTable::~TCVXAOTable() {
    // A table lent between runs goes back to the pool.
    if (FLent)
        if (const std::shared_ptr<TCVXTablePool> pool = TablePool()) pool->EndLend(FResultDataset);
    // The table must not keep a pointer to the filter that goes with this node.
    if (FTableFilter && FResultDataset && FResultDataset->Handle())
        FResultDataset->Handle()->SetSQLFilter(nullptr, nullptr, nullptr);
    // A base table is the caller's data: it is closed, never dropped.
    if (FResultDataset && FResultDataset->Temporary()) {
        // Only result tables of this engine are dropped by the base; a
        // temporary base table stays.
        TCVXTable* table = FResultDataset.release();
        if (FIsLocked && table->Active() && table->Handle()) {
            try {
                table->Handle()->UnlockTable(ltS, true);
            } catch (...) {
            }
            FIsLocked = false;
        }
        try {
            table->Close();
        } catch (...) {
        }
        delete table;
    }
}

void TCVXAOTable::Execute(bool IsRootAO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor) {
    // A view found by its key holds one row at most, which is in any order
    // (SetKeyedViewInAnyOrder): the order asked waits until that view is
    // tried on the table in stored order, an index applied keeping it from
    // being found so. A table a run left read by the order's index (the key
    // found no view then) is read so again.
    const bool orderAfterKey = FKeyedViewInAnyOrder && FKeyedView && FFilterExpr && !FFilterCheckedByParent &&
                               !FDistinctApplied && HasResultOrder() && ResultDataset()->IndexName().empty();
    if (!orderAfterKey) ApplyOrderOfRun();
    if (FDistinctApplied) {
        ApplyDistinctToTable();
        FreeResultIndexLists();
    }
    // The last run found its view by a key of the enclosing row, its filter
    // bound to its cursor without a parent query (see below).
    const bool keyedByOuter = std::exchange(FKeyedViewShown, false) && FKeyedByOuterRow;
    FKeyedByOuterRow = false;
    TCVXCursor* c = ResultDataset()->Handle();
    // Such a view is found again by the enclosing row's new key alone, the
    // filter left bound: it is that one comparison, whose terms hold no
    // value of the enclosing row, so binding it again would change nothing.
    if (c && keyedByOuter && FTableFilter && FTableFilter->ScanExpression() == FFilterExpr.get() &&
        c->SQLFilterExpression == FTableFilter.get() && !ParentQueryAO && !ParentCursor) {
        c->DisableRecordBitmap();
        FKeyedViewShown = ShowKeyedView(*c);
        if (FKeyedViewShown) {
            ++KeyedViews;
            FKeyedByOuterRow = FKeyedValueOuter;
            c = nullptr;  // ready: the filter is not bound again
        }
    }
    const auto bindFilter = [&](TCVXCursor& Cursor) {
        if (FFilterExpr) {
            // A kept tree's node runs again with the filter of its last run,
            // bound anew below (its terms take the constants' new values).
            if (!FTableFilter || FTableFilter->ScanExpression() != FFilterExpr.get()) {
                FTableFilter = std::make_unique<TCVXTableFilter>(*FFilterExpr, QualifyingTableName(), FTableAlias);
                ++FiltersMade;
            }
            if (FFilterCheckedByParent) {
                // Bound to the cursor's fields, but no row is skipped.
                Cursor.SetSQLFilter(nullptr, ParentQueryAO, ParentCursor);
                FTableFilter->AssignCursor(&Cursor, ParentQueryAO, ParentCursor);
            } else {
                Cursor.SetSQLFilter(FTableFilter.get(), ParentQueryAO, ParentCursor);
            }
        } else {
            Cursor.SetSQLFilter(nullptr, ParentQueryAO, ParentCursor);
        }
        Cursor.DisableRecordBitmap();
    };
    if (c) {
        bindFilter(*c);
        FKeyedViewShown = FKeyedView && FFilterExpr && !FFilterCheckedByParent && ShowKeyedView(*c);
        if (FKeyedViewShown) ++KeyedViews;
        FKeyedByOuterRow = FKeyedViewShown && FKeyedValueOuter && !ParentQueryAO && !ParentCursor;
    }
    if (orderAfterKey) {
        if (FKeyedViewShown) {
            // Read in stored order, the node as ApplyResultIndex leaves it.
            FOrderIndexLentBy.clear();
            FOrderIndexApplied.clear();
            FreeResultIndexLists();
            ++OrdersLeftForKey;
        } else {
            // The order after all, the filter bound again as over the index.
            ApplyOrderOfRun();
            FKeyedByOuterRow = false;
            if (TCVXCursor* ordered = ResultDataset()->Handle()) bindFilter(*ordered);
        }
    }
    if (FPositionOnExecute && ResultDataset()->Active()) ResultDataset()->First();
    TCVXAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
}

namespace {

// Whether Node reads a column of the enclosing row. A filter comparing with
// such a value holds no copy of it (its terms refuse those columns), while
// a value of constants alone may be copied into the filter's terms.
bool ReadsEnclosingRow(const TCVXExprNode& Node) {
    if (Node.IsField()) return static_cast<const TCVXExprNodeField&>(Node).FGetFromParent;
    for (std::size_t i = 0; i < Node.ChildCount(); ++i)
        if (ReadsEnclosingRow(Node.Child(i))) return true;
    return false;
}

}  // namespace

bool TCVXAOTable::ShowKeyedView(TCVXCursor& Cursor) {
    // Only the filter restricts the view (it is bound to this cursor), and it
    // is the comparison alone: the records it keeps are those of the key.
    if (Cursor.SQLFilterExpression != FTableFilter.get()) return false;
    // The value side is a constant, or a column of the enclosing row of a
    // subquery: that row stays the same while the view is read.
    const TCVXExprNodeField* field = nullptr;
    TCVXExprNode* value = nullptr;
    if (!KeyEquality(FFilterExpr.get(), field, value)) return false;
    FKeyedValueOuter = ReadsEnclosingRow(*value);
    if (field->TableCursor() != &Cursor) return false;
    const std::int32_t no = field->TableFieldNo();
    if (no < 0 || no >= Cursor.FieldDefs.Count()) return false;
    // A NULL equals nothing (the search then finds no record either, and is
    // left to do so).
    const TCVXVariant* key = ExactKeyOf(*value, Cursor.FieldDefs.GetDef(no).BaseFieldType);
    return key && !key->IsNull() && Cursor.ShowKeyRecords(no, *key);
}

bool TCVXAOTable::KeyEquality(TCVXExpression* Filter, const TCVXExprNodeField*& Field, TCVXExprNode*& Value) {
    TCVXExprNode* root = Filter ? Filter->Root() : nullptr;
    if (!root || root->Operator != doEQ || root->ChildCount() != 2) return false;
    const auto* comparison = ExactOrDynamicCast<const TCVXExprNodeComparison>(root);
    if (!comparison || comparison->FQuantifier != qUNDEFINED) return false;
    const auto outer = [](TCVXExprNode* Node) {
        return Node->IsField() && static_cast<const TCVXExprNodeField&>(*Node).FGetFromParent;
    };
    TCVXExprNode* field = &root->Child(0);
    TCVXExprNode* value = &root->Child(1);
    if (!field->IsField() || outer(field)) std::swap(field, value);
    if (!field->IsField() || outer(field) || !(value->IsConst() || outer(value) || SameWhileQueryRuns(*value)))
        return false;
    Field = static_cast<const TCVXExprNodeField*>(field);
    Value = value;
    return true;
}

const TCVXVariant* TCVXAOTable::ExactKeyOf(TCVXExprNode& Value, TCVXBaseFieldType Type) {
    const TCVXVariant* computed = &Value.Value;
    if (Value.IsField()) {
        computed = &Value.GetDataValue();
    } else if (!Value.IsConst()) {
        // A key computed from its terms may raise: it is then no key, and the
        // row check meets the error as it would without the key.
        try {
            computed = &Value.GetDataValue();
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    const TCVXVariant& key = *computed;
    const auto whole = [](TCVXBaseFieldType T) { return T >= bftSignedInt8 && T <= bftUnsignedInt32; };
    if (!whole(Type) || (!key.IsNull() && (!whole(key.DataType()) || !FitsColumnExactly(key, Type)))) return nullptr;
    return &key;
}

bool TCVXAOTable::CurrentRowMatches() {
    if (!FTableFilter) return true;
    ++RowsTestedForParent;
    TCVXCursor* c = ResultDataset()->Handle();
    const std::uint8_t* record = ResultDataset()->CurrentRecordBytes();
    return c && record && FTableFilter->Matches(c->FieldDefs, record);
}

std::unique_ptr<ICVXRecordCondition> TCVXAOTable::RecordTest(TCVXExpression& Filter) {
    TCVXTable* table = ResultDataset();
    TCVXCursor* c = table && table->Active() ? table->Handle() : nullptr;
    if (!c) return nullptr;
    auto test = std::make_unique<TCVXTableFilter>(Filter, QualifyingTableName(), FTableAlias);
    test->AssignCursor(c, nullptr, nullptr);
    return test;
}

double TCVXAOTable::SampledShare(TCVXExpression& Filter, std::int32_t Samples) {
    TCVXTable* table = ResultDataset();
    TCVXCursor* c = table && table->Active() ? table->Handle() : nullptr;
    if (!c || Samples <= 0 || table->Filtered() || c->IsViewRestricted() || c->IsIndexApplied()) return -1;
    const std::int64_t count = c->GetRecordCount();
    if (count <= 0) return -1;
    const std::int64_t n = std::min<std::int64_t>(Samples, count);
    TCVXTableFilter filter(Filter, QualifyingTableName(), FTableAlias);
    filter.AssignCursor(c, nullptr, nullptr);
    const TCVXCursorPosition saved = c->SavePosition();
    std::uint8_t* const savedBuffer = c->CurrentRecordBuffer;
    TCVXRecordBuffer buffer(c->RecordBufferSize);
    std::int64_t kept = 0, judged = 0;
    try {
        // The middle record of each of n equal stretches of the table, the
        // numbers ascending: their records are found in one walk over the
        // table's pages rather than one walk from the start each.
        std::vector<std::int64_t> numbers(static_cast<std::size_t>(n));
        for (std::int64_t k = 0; k < n; ++k) numbers[static_cast<std::size_t>(k)] = 1 + (2 * k + 1) * count / (2 * n);
        std::vector<TCVXPageItemID> ids;
        const bool found = c->RecordIDsAtRecNos(numbers, ids);
        for (std::int64_t k = 0; k < n; ++k) {
            if (found)
                c->RestorePosition({false, false, ids[static_cast<std::size_t>(k)]});
            else
                c->SetRecNo(numbers[static_cast<std::size_t>(k)]);
            c->CurrentRecordBuffer = buffer.Data();
            ++RecordsSampled;
            if (c->GetRecordBuffer(grmCurrent) != grrOK) continue;
            ++judged;
            if (filter.Matches(c->FieldDefs, buffer.Data())) ++kept;
        }
    } catch (const rtl::Exception&) {
        judged = 0;
    }
    c->CurrentRecordBuffer = savedBuffer;
    c->RestorePosition(saved);
    return judged > 0 ? static_cast<double>(kept) / static_cast<double>(judged) : -1;
}

void TCVXAOTable::SetResultFields(std::vector<TCVXSelectListItem>& FieldRefs, bool bDistinct) {
    if (FieldRefs.empty()) {
        TCVXAO::SetResultFields(FieldRefs, bDistinct);
        return;
    }
    rtl::TStringList names, aliases;
    const rtl::String tableName = Upper(FTableName), tableAlias = Upper(FTableAlias);
    for (const TCVXSelectListItem& item : FieldRefs) {
        const rtl::String qualifier = Upper(item.TableName);
        if (!qualifier.empty() && !IsQualifiedBy(item.TableName))
            throw ECVXException(30327, "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
                                {tableName, tableAlias, qualifier});
        // A star keeps every field of the table: each is shown (a node
        // reading this one, such as TOP, shows what is not hidden).
        if (item.AllFields) {
            FieldExists(u"*", {}, true, nullptr, false, false);
            return;
        }
        names.Add(item.FieldName);
        aliases.Add(item.Pseudonym);
    }
    TCVXAO::SetResultFields(FieldRefs, bDistinct);
    if (FReadThroughLinksOnly) return;
    if (auto* table = dynamic_cast<TCVXResultTable*>(ResultDataset())) {
        // Computed items became links of their own; the table shows its stored columns.
        rtl::TStringList stored, shown;
        for (int i = 0; i < names.Count(); ++i) {
            if (names[i].empty() || !table->AdvFieldDefs().Find(names[i])) continue;
            stored.Add(names[i]);
            shown.Add(aliases[i]);
        }
        if (stored.Count() == 0) return;
        table->SetProjection(stored, shown);
        if (table->Active() && table->OpenedIndexCount >= 0) {
            // A table kept between runs keeps its cursor: only the dataset is
            // reopened over the projected fields, as a cursor opened with them.
            table->ApplyProjection(stored, shown);
            table->Handle()->SettingProjection = true;
        } else if (table->Active()) {
            const rtl::String index = table->IndexName();
            table->Close();
            table->SetIndexName(index);
            table->Open();
        }
    }
}

bool TCVXAOTable::TransferIndexToParentIfNeeded(std::unique_ptr<rtl::TStringList>& FieldNamesList,
                                                std::unique_ptr<rtl::TStringList>& AscDescList,
                                                std::unique_ptr<rtl::TStringList>& CaseSensitivityList) {
    if (!FResultDataset) throw ECVXException(10513, "Nil pointer occured");
    if (!HasResultOrder() || !ResultDataset()->IndexName().empty()) return false;
    TCVXCursor* c = ResultDataset()->Handle();
    if (c && c->IndexExists(*FResultIndexFieldsList, *FResultIndexAscDescFieldsList, *FResultIndexCaseInsFieldsList))
        return false;
    FieldNamesList = std::move(FResultIndexFieldsList);
    AscDescList = std::move(FResultIndexAscDescFieldsList);
    CaseSensitivityList = std::move(FResultIndexCaseInsFieldsList);
    return true;
}

// --- Join -----------------------------------------------------------------------------------

TCVXAOJoin::TCVXAOJoin(std::unique_ptr<TCVXAO> LeftChild, std::unique_ptr<TCVXAO> RightChild,
                       TCVXJoinType JoinType, bool IsNatural, const TCVXFields* FieldList1,
                       const TCVXFields* FieldList2, std::unique_ptr<TCVXExpression> JoinCondition)
    : TCVXAO(std::move(LeftChild), std::move(RightChild), {}, {}), FJoinType(JoinType),
      FJoinCondition(std::move(JoinCondition)) {
    if (FJoinType == ajtInner && !FJoinCondition && FieldList1 && FieldList1->ItemCount() == 0 &&
        (!FieldList2 || FieldList2->ItemCount() == 0))
        FJoinType = ajtCross;
    FInnerJoin = FJoinType == ajtInner;
    FDekart = FJoinType == ajtCross;
    FOuterJoin = FJoinType == ajtLeftOuter || FJoinType == ajtRightOuter || FJoinType == ajtFullOuter;
    if (!FDekart && !IsNatural) {
        const std::int32_t l1 = FieldList1 ? FieldList1->ItemCount() : 0;
        const std::int32_t l2 = FieldList2 ? FieldList2->ItemCount() : 0;
        if (l1 != l2) throw ECVXException(10330, "Error - different list lengths. L1 = %d, L2 = %d", {l1, l2});
    }
    FFieldsLink = FieldList1 && FieldList1->ItemCount() > 0;
    FEof = false;
    FFirstTimeCalled = true;

    const std::int32_t leftCount = FLeftAO->FieldCount();
    for (TCVXAO* input : {FLeftAO.get(), FRightAO.get()}) {
        for (std::int32_t i = 0; i < input->FieldCount(); ++i) {
            const TCVXFieldLink& source = input->FieldLink(i);
            TCVXFieldLink link;
            link.AO = input;
            link.FieldNo = i;
            link.FieldName = source.FieldName;
            link.FieldType = source.FieldType;
            link.FieldSize = source.FieldSize;
            link.IsHidden = source.IsHidden;
            link.BLOBCompressionAlgorithm = source.BLOBCompressionAlgorithm;
            link.BLOBCompressionMode = source.BLOBCompressionMode;
            link.BLOBBlockSize = source.BLOBBlockSize;
            AppendLink(std::move(link));
        }
    }

    if (IsNatural) {
        for (std::int32_t i = 0; i < FRightAO->FieldCount(); ++i) {
            const rtl::String rightName = FRightAO->FieldLink(i).FieldName;
            for (std::int32_t j = 0; j < leftCount; ++j) {
                const rtl::String leftName = FLeftAO->FieldLink(j).FieldName;
                if (Upper(leftName) != Upper(rightName)) continue;
                FFields1.Append(j);
                FFields2.Append(leftCount + i);
                FieldLink(j).IsHidden = false;
                FieldLink(leftCount + i).IsHidden = false;
                FLeftAO->FieldExists(leftName, {}, true, nullptr, false, false);
                FRightAO->FieldExists(rightName, {}, true, nullptr, false, false);
            }
        }
        if (FFields1.ItemCount() > 0) FFieldsLink = true;
    }

    if (!FDekart) {
        if (!IsNatural && FieldList1 && FieldList2) {
            for (std::int32_t i = 0; i < FieldList1->ItemCount(); ++i) {
                const TCVXSelectListItem& item = FieldList1->Items[static_cast<std::size_t>(i)];
                const std::int32_t n = FieldExists(item.FieldName, item.TableName, true, &FFields1, false, false);
                if (n != 1)
                    throw ECVXException(10331,
                                        "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = "
                                        "%d, FieldExists = %d",
                                        {item.TableName, item.FieldName, i, n});
            }
            for (std::int32_t i = 0; i < FieldList2->ItemCount(); ++i) {
                const TCVXSelectListItem& item = FieldList2->Items[static_cast<std::size_t>(i)];
                const std::int32_t n = FieldExists(item.FieldName, item.TableName, true, &FFields2, false, false);
                if (n != 1)
                    throw ECVXException(10332,
                                        "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = "
                                        "%d, FieldExists = %d",
                                        {item.TableName, item.FieldName, i, n});
            }
        }
        if (FFields1.ItemCount() != FFields2.ItemCount())
            throw ECVXException(10332, "Error - different list lengths. L1 = %d, L2 = %d",
                                {FFields1.ItemCount(), FFields2.ItemCount()});
        std::vector<rtl::String> leftOrder, rightOrder;
        for (std::int32_t i = 0; i < FFields1.ItemCount(); ++i) {
            std::int32_t& no1 = FFields1[i];
            std::int32_t& no2 = FFields2[i];
            const TCVXFieldLink& link1 = FieldLink(no1);
            const TCVXFieldLink& link2 = FieldLink(no2);
            if (link1.AO == link2.AO)
                throw ECVXException(10334,
                                    "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = "
                                    "%d, No2 = %d.",
                                    {link1.FieldName, link2.FieldName, no1, no2});
            if (link1.AO == FRightAO.get()) std::swap(no1, no2);
            leftOrder.push_back(FLeftAO->FieldLink(FieldLink(no1).FieldNo).FieldName);
            rightOrder.push_back(FRightAO->FieldLink(FieldLink(no2).FieldNo).FieldName);
        }
        const auto join = [](const std::vector<rtl::String>& names) {
            rtl::String r;
            for (std::size_t i = 0; i < names.size(); ++i) r += (i ? u";" : u"") + names[i];
            return r;
        };
        if (!leftOrder.empty()) {
            FLeftAO->SetIndex(join(leftOrder), {}, {});
            FRightAO->SetIndex(join(rightOrder), {}, {});
        }
    }
    MakeFieldNamesUnique();
    FIsMaterialized = false;
}

TCVXAOJoin::~TCVXAOJoin() = default;

void TCVXAOJoin::Execute(bool IsRootAO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor) {
    RestoreInnerKeyLinks();
    FKeyedInner = false;
    FTextSought = false;
    FTextInnerCut = false;
    // The index lookup is made ready anew at each run: a kept tree's next run
    // may find the table's cursor, session or indexes other than they were.
    if (FKeyedInnerLookUp) FKeyedInnerLookUp->Cursor = nullptr;
    FKeyedInnerLookUpRefused = false;
    if (std::exchange(FKeyedInnerIndexSwitched, false)) {
        // The inner table is read in the order it had before a run read it by the key's index.
        TCVXTable* inner = FRightAO && FRightAO->IsAOTable() ? FRightAO->ResultDataset() : nullptr;
        if (inner && inner->Active()) inner->SetIndexName(FKeyedInnerOldIndex);
    }
    FUnsortedDriving = false;
    FCountedRuns = false;
    FListedRuns = false;
    FInnerTestsJudged = false;
    FRunsSummed = false;
    FPairFilterTable = nullptr;
    FExecuteParentQueryAO = ParentQueryAO;
    FExecuteParentCursor = ParentCursor;
    // A join whose last run sought the inner rows by a computed key, the
    // inner table's filter tested on the rows sought: read so again (see
    // StartKeyedInner, which checks it still fits), not filtered first.
    if (FKeyedPairFilter && !FFieldsLink && FRightAO && typeid(*FRightAO) == typeid(TCVXAOTable) &&
        FRightAO->FilterExpr()) {
        FPairFilterTable = &static_cast<TCVXAOTable&>(*FRightAO);
        FPairFilterTable->SetFilterCheckedByParent(true);
    }
    bool deferInner = false;
    bool deferLookUp = false;
    bool deferDriving = false;
    std::int64_t wholeDriving = 0;
    if (FilteredRightDrives() || FewRightRowsDriveFilteredLeft()) SwapInputs();
    const bool lookUpShape = CanLookUpInner();
    // An inner table without an index on the join column is looked up in memory.
    FLookUpInner = lookUpShape && !InnerKeyIndexExists(*FRightAO, FFields2) &&
                   (FJoinType != ajtInner || !FLeftAO->IsAOTable() || !InnerKeyIndexExists(*FLeftAO, FFields1));
    // Where the inner table's index orders the key descending, a key's rows
    // are listed or counted through it (a merge cannot walk it): few driving
    // rows then seek theirs instead of the whole table being read for its
    // keys.
    if (FLookUpInner && FLeftAO->IsAOTable() && RunsReadInner(*FRightAO, *FLeftAO) &&
        CanDriveUnsorted(*FLeftAO, *FRightAO))
        FLookUpInner = false;
    // A LEFT join of a whole table onto a smaller one: the larger is read as
    // stored instead of through its index on the join column (a jump to a
    // record per row), the smaller's keys are kept once.
    if (!FLookUpInner && lookUpShape && FJoinType == ajtLeftOuter && LargerTableDrives()) FLookUpInner = true;
    if (!FLookUpInner && FFieldsLink) {
        const bool rightDriven = FJoinType == ajtRightOuter;
        std::unique_ptr<TCVXAO>& driving = rightDriven ? FRightAO : FLeftAO;
        std::unique_ptr<TCVXAO>& inner = rightDriven ? FLeftAO : FRightAO;
        if (driving && inner && CanDriveUnsorted(*driving, *inner)) {
            // Read as stored, its filter marking the rows in one pass
            // (InputsExecuted), not positioned beforehand.
            FUnsortedDriving = true;
            // Against a filtered inner table, whether its rows are sought or
            // looked up in memory waits for the driving rows to be counted.
            deferDriving = !rightDriven && lookUpShape && IsFilteredTableToSort(inner.get());
            if (deferDriving) wholeDriving = driving->ResultDataset()->RecordCount();
            driving->DropResultOrder();
            static_cast<TCVXAOTable&>(*driving).SetPositionOnExecute(false);
            if (inner->FilterExpr() && !deferDriving) {
                FPairFilterTable = &static_cast<TCVXAOTable&>(*inner);
                FPairFilterTable->SetFilterCheckedByParent(true);
            }
        }
        // A filtered inner table that a join's result, or a table's leading
        // rows, drive is sought when those turn out to be few (decided once
        // they are made).
        // So is one that a filtered table's sorted copy drives, where the
        // join column is a text the inner table's index can seek (see FTextSought).
        deferInner = !rightDriven && !FUnsortedDriving && (FJoinType == ajtInner || FJoinType == ajtLeftOuter) &&
                     (((dynamic_cast<TCVXAOJoin*>(driving.get()) || FLeadingRowsDrive) && IntegerJoinKeys() &&
                       CanFilterInnerOnPairs(*inner, FFields2)) ||
                      (driving && inner && CanSeekTextInnerLater(*driving, *inner)));
        // A filtered inner table that would be copied and sorted is looked up
        // in memory instead, unless the driving input comes in key order
        // through an index as it is: the same one reading of the inner
        // table's filtered rows, and no sort of either input. (Against a
        // driving table read through its index, a lookup's jump to each
        // partner cost a fifth more than the merge with the sorted copy.)
        FLookUpInner = lookUpShape && !FUnsortedDriving && !deferInner && IsFilteredTableToSort(FRightAO.get()) &&
                       (!FLeftAO->IsAOTable() || IsFilteredTableToSort(FLeftAO.get()));
        // So is an unfiltered inner table that a filtered driving table, one
        // the merge would copy and sort, meets through the inner table's
        // index, where the inner table holds no more rows than the driving
        // one before filtering: the inner keys come from one pass over its
        // stored records (KeepStoredInnerKeys), which costs less than the
        // pass of the driving table's filter, and the driving rows come as
        // the filter finds them, each going to its partners by bookmark,
        // instead of a sorted copy merged with a walk through the index.
        if (!FLookUpInner && lookUpShape && !FUnsortedDriving && !deferInner && IsFilteredTableToSort(FLeftAO.get()) &&
            !FRightAO->FilterExpr() && WholeInnerNoLarger())
            FLookUpInner = true;
        // An unfiltered inner table that a join's result drives is looked up
        // in memory unless that result turns out to be small next to it
        // (decided once it is made): its rows then come as they are, each
        // one going to its partners by their bookmarks, instead of stepping
        // through the inner table's index record by record.
        deferLookUp = !FLookUpInner && !FUnsortedDriving && !deferInner && lookUpShape &&
                      dynamic_cast<TCVXAOJoin*>(FLeftAO.get()) && !FRightAO->FilterExpr();
    }
    // A driving table read as stored that only counts its filtered inner
    // table's rows: each key's are counted from its run in the index.
    // One that reads them goes to each key's inner rows by their ids.
    if (FUnsortedDriving && !deferDriving && lookUpShape && FJoinType != ajtRightOuter && CanCountInnerRuns())
        CountInnerRunsInstead();
    else if (FUnsortedDriving && !deferDriving && lookUpShape && FJoinType != ajtRightOuter && CanListInnerRuns())
        ListInnerRunsInstead();
    // Two whole tables, one of them read only for its join column: its rows
    // are counted per key instead of stepped through by its index.
    if (!FLookUpInner && !FUnsortedDriving && !deferInner && !deferLookUp && lookUpShape &&
        (CountedLookUpPays() || WholeTablesLookUpPays()))
        FLookUpInner = true;
    if (FLookUpInner) {
        // Both inputs are read as they come: neither is sorted for a merge.
        FLeftAO->DropResultOrder();
        FRightAO->DropResultOrder();
        // A filtered driving table marks its rows in one pass (InputsExecuted)
        // and is read from its first row by the lookups, not positioned
        // beforehand; nor is a filtered inner one, whose rows the lookups
        // gather from its first row (or from its stored records) themselves.
        for (TCVXAO* input : {FLeftAO.get(), FRightAO.get()})
            if (input->IsAOTable() && input->FilterExpr())
                static_cast<TCVXAOTable*>(input)->SetPositionOnExecute(false);
    } else if (FFieldsLink) {
        const bool rightDriven = FJoinType == ajtRightOuter;
        // The merge reads both inputs in key order (but an unsorted driving
        // one; an inner table whose filter the pairs test is read in its index order).
        if ((!FUnsortedDriving || rightDriven) && FLeftAO.get() != FPairFilterTable)
            SortInputApart(FLeftAO, FFields1);
        if ((!FUnsortedDriving || !rightDriven) && FRightAO.get() != FPairFilterTable && !deferInner && !deferDriving)
            SortInputApart(FRightAO, FFields2);
        // The merge's first row places both inputs on their first rows
        // (InternalFirst): a table input placed there on its Execute too
        // read its first record twice a run.
        if (!FUnsortedDriving && !FPairFilterTable && !deferInner && !deferLookUp && !deferDriving)
            for (TCVXAO* input : {FLeftAO.get(), FRightAO.get()})
                if (input && typeid(*input) == typeid(TCVXAOTable))
                    static_cast<TCVXAOTable*>(input)->SetPositionOnExecute(false);
    }
    if (FJoinCondition) AssignAO(*FJoinCondition, this, ParentQueryAO, ParentCursor);
    FInnerOnTest.reset();
    if (FInnerOnCondition) {
        // Bound to the right table's fields, read on its current record.
        TCVXTable* table = FRightAO->IsAOTable() ? FRightAO->ResultDataset() : nullptr;
        TCVXCursor* c = table && table->Active() ? table->Handle() : nullptr;
        if (!c) throw ECVXException(10308, "Nil pointer occured");
        FInnerOnTest = std::make_unique<TCVXTableFilter>(*FInnerOnCondition, FRightAO->QualifyingTableName(),
                                                         FRightAO->TableAlias());
        FInnerOnTest->AssignCursor(c, ParentQueryAO, ParentCursor);
    }
    if (deferInner || deferLookUp || deferDriving) {
        // As TCVXAO::Execute, with the inner table's reading chosen between the inputs.
        FIsRootAO = IsRootAO;
        if (FFilterExpr) AssignAO(*FFilterExpr, this, ParentQueryAO, ParentCursor);
        FLeftAO->Execute(false, ParentQueryAO, ParentCursor);
        // Seeking each driving row's key pays where the inner table is much
        // the larger; else a filtered one's rows are copied, sorted and
        // merged, and an unfiltered one is looked up in memory.
        constexpr std::int64_t kSparseInner = 8;
        TCVXTable* innerTable = FRightAO->ResultDataset();
        const bool sparse = !deferDriving && FLeftAO->IsMaterialized() && innerTable && innerTable->Active() &&
                            static_cast<std::int64_t>(innerTable->RecordCount()) >=
                                kSparseInner * static_cast<std::int64_t>(FLeftAO->RecordCount());
        if (deferDriving) {
            ChooseInnerReading(wholeDriving);
        } else if (deferLookUp) {
            // An inner table read only for its join column has its keys
            // counted from its index alone (see CountedFromIndex), which
            // pays against seeking each driving key up to a much larger table,
            // and at any size where only the driving keys are counted (the
            // index walk then goes from one to the next, see CountWantedKeys).
            constexpr std::int64_t kIndexCountedInner = 64;
            std::int32_t wantedNo = -1;
            FLookUpInner = !sparse || (FLeftAO->IsMaterialized() && CountedFromIndex() &&
                                       (static_cast<std::int64_t>(innerTable->RecordCount()) <
                                            kIndexCountedInner * static_cast<std::int64_t>(FLeftAO->RecordCount()) ||
                                        WantedKeysTable(wantedNo)));
            if (FLookUpInner) FRightAO->DropResultOrder();
        } else if (sparse || (FTextInnerCut && FLeftAO->IsMaterialized() && innerTable && innerTable->Active() &&
                              innerTable->RecordCount() >= FLeftAO->RecordCount())) {
            // (A text key through an index that cuts texts is sought at any
            // count, see StartTextSoughtInner; the inputs are not swapped by
            // size then, the inner table being the larger.)
            FPairFilterTable = &static_cast<TCVXAOTable&>(*FRightAO);
            FPairFilterTable->SetFilterCheckedByParent(true);
        } else {
            SortFilteredTableApart(*this, FRightAO);
        }
        FRightAO->Execute(false, ParentQueryAO, ParentCursor);
        if (SwapInputsBySize() && FRightAO->RecordCount() < FLeftAO->RecordCount()) SwapInputs();
        InputsExecuted();
        Materialize();
        if (HasResultOrder()) ApplyResultIndex(true);
        return;
    }
    TCVXAO::Execute(IsRootAO, ParentQueryAO, ParentCursor);
}

namespace {

// Whether Node (an AND of parts, or one part) holds a comparison of the
// column Column with a constant, by equality.
bool FixesColumn(const TCVXExprNode& Node, const rtl::String& Column) {
    if (Node.Operator == doAND) {
        if (!dynamic_cast<const TCVXExprNodeBoolean*>(&Node)) return false;
        for (std::size_t i = 0; i < Node.ChildCount(); ++i)
            if (FixesColumn(Node.Child(i), Column)) return true;
        return false;
    }
    const auto* comparison = dynamic_cast<const TCVXExprNodeComparison*>(&Node);
    if (Node.Operator != doEQ || !comparison || comparison->FQuantifier != qUNDEFINED || Node.ChildCount() != 2)
        return false;
    const TCVXExprNode* field = &Node.Child(0);
    const TCVXExprNode* constant = &Node.Child(1);
    if (!field->IsField()) std::swap(field, constant);
    if (!field->IsField() || !constant->IsConst()) return false;
    const auto& column = static_cast<const TCVXExprNodeField&>(*field);
    return !column.FGetFromParent && rtl::SameUpperCaseW(column.FieldName(), Column);
}

}  // namespace

bool TCVXAOJoin::FilterFixesJoinKey(const TCVXAO& Input, const TCVXIntegerArray& Fields) {
    if (!Input.IsAOTable() || !Input.FilterExpr() || !Input.FilterExpr()->Root() || Fields.ItemCount() != 1 ||
        !IntegerJoinKeys())
        return false;
    const TCVXFieldLink& key = FieldLink(Fields[0]);
    if (key.AO != &Input || key.IsExpression || key.Expr || key.FieldNo < 0 || key.FieldNo >= Input.FieldCount())
        return false;
    const TCVXFieldLink& column = Input.FieldLink(key.FieldNo);
    if (column.IsExpression || column.Expr || column.FieldName.empty()) return false;
    return FixesColumn(*Input.FilterExpr()->Root(), column.FieldName);
}

void TCVXAOJoin::SortInputApart(std::unique_ptr<TCVXAO>& Input, const TCVXIntegerArray& Fields) {
    // A table whose filter fixes its one whole-number join column to a
    // constant gives its rows in key order as they come (their keys are
    // one value): it is read through its filter, not copied and sorted.
    if (IsFilteredTableToSort(Input.get()) && FilterFixesJoinKey(*Input, Fields)) {
        Input->DropResultOrder();
        return;
    }
    SortFilteredTableApart(*this, Input);
}

void TCVXAOJoin::SwapInputs() {
    TCVXAO::SwapInputs();
    TCVXIntegerArray fields;
    fields.Assign(FFields1);
    FFields1.Assign(FFields2);
    FFields2.Assign(fields);
}

void TCVXAOJoin::CompareJoinFields() {
    FLeftAONull = false;
    FRightAONull = false;
    TCVXVariant left, right;
    const bool leftEmpty = FLeftAO->ResultDataset()->Bof() && FLeftAO->Eof();
    const bool rightEmpty = FRightAO->ResultDataset()->Bof() && FRightAO->Eof();
    for (std::int32_t i = 0; i < FFields1.ItemCount(); ++i) {
        if (leftEmpty)
            left.Clear();
        else
            GetFieldValue(left, FFields1[i], false, true);
        if (rightEmpty)
            right.Clear();
        else
            GetFieldValue(right, FFields2[i], false, true);
        int order = 0;
        if (i == FMergeClassColumn && CompareTextClass(left, right, order)) {
            FCompareResult = order < 0 ? cmprLower : (order > 0 ? cmprGreater : cmprEqual);
            break;
        }
        try {
            FCompareResult = left.Compare(right, true, false, false);
        } catch (const ECVXException& e) {
            throw ECVXException(10328, "Cannot compare values for fields: %s, %s. Error: %s",
                                {FieldLink(FFields1[i]).FieldName, FieldLink(FFields2[i]).FieldName, e.Message()});
        }
        if (FCompareResult != cmprEqual) break;
    }
}

const std::vector<std::unique_ptr<TCVXVariant>>& TCVXAOJoin::DrivingKey(bool RightDriven) {
    if (FDrivingValuesRead) return FDrivingValues;
    TCVXAO& driving = RightDriven ? *FRightAO : *FLeftAO;
    const TCVXIntegerArray& fields = RightDriven ? FFields2 : FFields1;
    const bool empty = driving.ResultDataset()->Bof() && driving.Eof();
    while (FDrivingValues.size() < static_cast<std::size_t>(fields.ItemCount()))
        FDrivingValues.push_back(std::make_unique<TCVXVariant>());
    const bool leftNull = std::exchange(FLeftAONull, false), rightNull = std::exchange(FRightAONull, false);
    for (std::int32_t i = 0; i < fields.ItemCount(); ++i) {
        TCVXVariant& value = *FDrivingValues[static_cast<std::size_t>(i)];
        if (empty)
            value.Clear();
        else
            GetFieldValue(value, fields[i], false, true);
    }
    FLeftAONull = leftNull;
    FRightAONull = rightNull;
    FDrivingValuesRead = true;
    FDrivingIntegers = FIntegerKeys && !empty;
    FDrivingIntegerKey.clear();
    for (std::size_t i = 0; FDrivingIntegers && i < FDrivingValues.size() &&
                            i < static_cast<std::size_t>(fields.ItemCount());
         ++i) {
        const TCVXVariant& value = *FDrivingValues[i];
        FDrivingIntegers = !value.IsNull() && IsIntegerKeyType(value.DataType());
        if (FDrivingIntegers) FDrivingIntegerKey.push_back(IntegerKeyValue(value));
    }
    return FDrivingValues;
}

void TCVXAOJoin::CompareDrivenKeys(bool RightDriven) {
    FLeftAONull = false;
    FRightAONull = false;
    (void)ReadDrivingKey(RightDriven);
    TCVXAO& inner = RightDriven ? *FLeftAO : *FRightAO;
    const TCVXIntegerArray& innerFields = RightDriven ? FFields1 : FFields2;
    const bool innerEmpty = inner.ResultDataset()->Bof() && inner.Eof();
    for (std::int32_t i = 0; i < innerFields.ItemCount(); ++i) {
        // Two integers compare as numbers: read from the record's bytes
        // without a variant (a NULL goes the general way below).
        std::int64_t innerValue = 0;
        if (FInnerKeyTable && FDrivingIntegers && !innerEmpty &&
            FInnerKeyTable->GetIntegerFieldValue(FInnerKeyFieldNos[static_cast<std::size_t>(i)], innerValue)) {
            const std::int64_t own = FDrivingIntegerKey[static_cast<std::size_t>(i)];
            const std::int64_t a = RightDriven ? innerValue : own, b = RightDriven ? own : innerValue;
            FCompareResult = a < b ? cmprLower : (a > b ? cmprGreater : cmprEqual);
            if (FCompareResult != cmprEqual) break;
            continue;
        }
        ++InnerKeysComparedAsValues;
        if (innerEmpty)
            FKeyValue.Clear();
        else if (FInnerKeyTable)
            FInnerKeyTable->GetFieldValue(FKeyValue, FInnerKeyFieldNos[static_cast<std::size_t>(i)], true);
        else
            GetFieldValue(FKeyValue, innerFields[i], false, true);
        const TCVXVariant& own = *DrivingKey(RightDriven)[static_cast<std::size_t>(i)];
        int order = 0;
        if (i == FMergeClassColumn &&
            (RightDriven ? CompareTextClass(FKeyValue, own, order) : CompareTextClass(own, FKeyValue, order))) {
            FCompareResult = order < 0 ? cmprLower : (order > 0 ? cmprGreater : cmprEqual);
            break;
        }
        try {
            FCompareResult = RightDriven ? FKeyValue.Compare(own, true, false, false)
                                         : own.Compare(FKeyValue, true, false, false);
        } catch (const ECVXException& e) {
            throw ECVXException(10328, "Cannot compare values for fields: %s, %s. Error: %s",
                                {FieldLink(FFields1[i]).FieldName, FieldLink(FFields2[i]).FieldName, e.Message()});
        }
        if (FCompareResult != cmprEqual) break;
    }
}

bool TCVXAOJoin::InputTextCut(TCVXAO& Input, const TCVXIntegerArray& Fields, std::int32_t I, std::int32_t& Cut,
                              std::int32_t& Longest) {
    Cut = 0;
    Longest = std::numeric_limits<std::int32_t>::max();
    const TCVXFieldLink& link = FieldLink(Fields[I]);
    TCVXTable* table = Input.ResultDataset();
    TCVXCursor* c = table && table->Active() ? table->Handle() : nullptr;
    if (!c || link.AO != &Input || link.IsExpression || link.Dataset) return false;
    TCVXTable* dataset = nullptr;
    std::int32_t fieldNo = -1;
    if (!Input.GetFieldDatsetAndFieldNo(link.FieldNo, dataset, fieldNo) || dataset != table || fieldNo < 0 ||
        fieldNo >= c->FieldDefs.Count())
        return false;
    const TCVXFieldDef& field = c->FieldDefs.GetDef(fieldNo);
    // (A CHAR column's values may stand padded, a wide text's units are two
    // bytes: neither is compared by its kept bytes' weights.)
    if (field.BaseFieldType != bftVarchar) return true;
    Longest = std::max(field.MemoryDataSize - 1, 0);
    if (!c->IsIndexApplied()) return true;
    const auto* index = dynamic_cast<const TCVXIndexDef*>(c->IndexDefs.GetDefByObjectId(c->IndexID));
    if (!index) return false;
    const rtl::String name = rtl::AnsiToUnicode(field.Name());
    for (std::int32_t k = 0; k < index->ColumnCount(); ++k) {
        const TCVXIndexColumn& column = index->GetIndexColumn(k);
        if (!rtl::SameUpperCaseW(column.FieldName, name)) continue;
        Cut = IndexCutBytes(column, field);
        // A text that fits in the kept bytes is kept whole.
        if (Cut >= Longest) Cut = 0;
        return true;
    }
    return true;
}

void TCVXAOJoin::ChooseMergeTextOrder() {
    FMergeClassColumn = -1;
    FMergeClassKept = 0;
    const std::int32_t count = FFields1.ItemCount();
    if (!FFieldsLink || count < 1 || FFields2.ItemCount() != count || !FLeftAO || !FRightAO) return;
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t leftCut = 0, rightCut = 0, longest = 0;
        if (!InputTextCut(*FLeftAO, FFields1, i, leftCut, longest)) leftCut = 0;
        if (!InputTextCut(*FRightAO, FFields2, i, rightCut, longest)) rightCut = 0;
        if (leftCut == 0 && rightCut == 0) continue;
        FMergeClassColumn = i;
        FMergeClassKept = leftCut == 0 ? rightCut : (rightCut == 0 ? leftCut : std::min(leftCut, rightCut));
        ++MergesByTextClass;
        return;
    }
}

bool TCVXAOJoin::CompareTextClass(const TCVXVariant& A, const TCVXVariant& B, int& Order) const {
    if (A.IsNull() || B.IsNull() || A.DataType() != bftVarchar || B.DataType() != bftVarchar) return false;
    const auto kept = static_cast<std::size_t>(FMergeClassKept);
    const auto* a = static_cast<const std::uint8_t*>(A.pData());
    const auto* b = static_cast<const std::uint8_t*>(B.pData());
    const std::size_t na = std::min(strnlen(reinterpret_cast<const char*>(a), static_cast<std::size_t>(std::max(A.DataSize(), 0))), kept);
    const std::size_t nb = std::min(strnlen(reinterpret_cast<const char*>(b), static_cast<std::size_t>(std::max(B.DataSize(), 0))), kept);
    // As the text order's first level reads them: a text that ends first is lower.
    static const std::uint8_t* const ranks = rtl::AnsiPrimaryRanks(false);
    for (std::size_t i = 0;; ++i) {
        if (i == na || i == nb) {
            Order = na == nb ? 0 : (i == na ? -1 : 1);
            return true;
        }
        if (ranks[a[i]] != ranks[b[i]]) {
            Order = ranks[a[i]] < ranks[b[i]] ? -1 : 1;
            return true;
        }
    }
}

bool TCVXAOJoin::WholeKeysEqual() {
    TCVXVariant left, right;
    const bool leftNull = std::exchange(FLeftAONull, false), rightNull = std::exchange(FRightAONull, false);
    bool equal = true;
    for (std::int32_t i = FMergeClassColumn; equal && i < FFields1.ItemCount(); ++i) {
        GetFieldValue(left, FFields1[i], false, true);
        GetFieldValue(right, FFields2[i], false, true);
        equal = left.Compare(right, true, false, false) == cmprEqual;
    }
    FLeftAONull = leftNull;
    FRightAONull = rightNull;
    return equal;
}

void TCVXAOJoin::SetInnerOnCondition(std::unique_ptr<TCVXExpression> Condition) {
    FInnerOnCondition = std::move(Condition);
}

bool TCVXAOJoin::InnerOnMatches() {
    if (!FInnerOnTest) return true;
    TCVXTable* table = FRightAO->ResultDataset();
    TCVXCursor* c = table ? table->Handle() : nullptr;
    const std::uint8_t* record = table ? table->CurrentRecordBytes() : nullptr;
    return c && record && FInnerOnTest->Matches(c->FieldDefs, record);
}

bool TCVXAOJoin::PairMatches() {
    if (FFieldsLink && FCompareResult != cmprEqual) return false;
    // A run of one text class holds other texts too.
    if (FMergeClassColumn >= 0 && !WholeKeysEqual()) return false;
    if (FPairFilterTable && !FInnerTestsJudged && !FPairFilterTable->CurrentRowMatches()) return false;
    if (FInnerOnTest && !FInnerTestsJudged && !InnerOnMatches()) return false;
    if (!FJoinCondition) return true;
    const bool leftNull = std::exchange(FLeftAONull, false);
    const bool rightNull = std::exchange(FRightAONull, false);
    bool result = false;
    try {
        result = FJoinCondition->GetResult();
    } catch (...) {
        FLeftAONull = leftNull;
        FRightAONull = rightNull;
        throw;
    }
    FLeftAONull = leftNull;
    FRightAONull = rightNull;
    return result;
}

// The stored integer column of Table that this node's join column Own reads
// straight from Inner; null for an expression, another table or another type.
const TCVXFieldDef* TCVXAOJoin::InnerIntegerKeyField(TCVXAO& Inner, std::int32_t Own, const TCVXTable* Table,
                                                     const TCVXCursor& C) {
    const TCVXFieldLink& link = FieldLink(Own);
    if (link.AO != &Inner || link.IsExpression || link.Dataset) return nullptr;
    TCVXTable* dataset = nullptr;
    std::int32_t fieldNo = -1;
    if (!Inner.GetFieldDatsetAndFieldNo(link.FieldNo, dataset, fieldNo) || dataset != Table) return nullptr;
    if (fieldNo < 0 || fieldNo >= C.FieldDefs.Count()) return nullptr;
    const TCVXFieldDef& field = C.FieldDefs.GetDef(fieldNo);
    return IsIntegerKeyType(field.BaseFieldType) ? &field : nullptr;
}

bool TCVXAOJoin::CanSeekInner(TCVXAO& Inner, const TCVXIntegerArray& InnerFields) {
    if (!FFieldsLink || InnerFields.ItemCount() == 0 || !Inner.IsMaterialized()) return false;
    TCVXTable* table = Inner.ResultDataset();
    TCVXCursor* c = table && table->Active() ? table->Handle() : nullptr;
    if (!c || !c->IsIndexApplied() || c->IsViewRestricted() || table->Filtered()) return false;
    const auto* index = dynamic_cast<const TCVXIndexDef*>(c->IndexDefs.GetDefByObjectId(c->IndexID));
    if (!index || index->ColumnCount() < InnerFields.ItemCount()) return false;
    for (std::int32_t k = 0; k < InnerFields.ItemCount(); ++k) {
        const TCVXFieldDef* field = InnerIntegerKeyField(Inner, InnerFields[k], table, *c);
        if (!field) return false;
        const TCVXIndexColumn& column = index->GetIndexColumn(k);
        if (column.Descending || Upper(column.FieldName) != Upper(rtl::AnsiToUnicode(field->Name()))) return false;
    }
    return true;
}

bool TCVXAOJoin::CanDriveUnsorted(TCVXAO& Driving, TCVXAO& Inner) {
    if (FJoinType != ajtInner && FJoinType != ajtLeftOuter && FJoinType != ajtRightOuter) return false;
    if (!IsFilteredTableToSort(&Driving)) return false;
    if (!Inner.IsAOTable() || Inner.DistinctApplied() || !IntegerJoinKeys()) return false;
    if (Inner.FilterExpr() && !CanFilterInnerOnPairs(Inner, FJoinType == ajtRightOuter ? FFields1 : FFields2) &&
        !RunsReadInner(Inner, Driving))
        return false;
    TCVXTable* driving = Driving.ResultDataset();
    TCVXTable* inner = Inner.ResultDataset();
    if (!driving || !inner || !driving->Active() || !inner->Active()) return false;
    // A filtered inner table is then read row by row through its index where
    // the driving rows lead, several times the cost of a row of a plain scan:
    // that pays only where the inner table is clearly the larger (at 4 times
    // the driving one, with most driving rows kept, it cost 3 times the
    // scan, copy and sort of the inner table's filtered rows).
    constexpr std::int64_t kFilteredInnerFactor = 5;
    const std::int64_t innerRows = inner->RecordCount(), drivingRows = driving->RecordCount();
    const auto fewKept = [&] {
        return FewDrivingRowsKept(Driving, kFilteredInnerFactor, innerRows, InnerKeyIndexUnique(Inner));
    };
    // Seeking every driving row pays where the driving rows are few next to
    // the inner ones; a larger table sorted apart merges in one pass, unless
    // its filter keeps few of its rows.
    if (drivingRows > innerRows) return fewKept();
    return !Inner.FilterExpr() || innerRows >= kFilteredInnerFactor * drivingRows || fewKept();
}

bool TCVXAOJoin::RunsReadInner(const TCVXAO& Inner, TCVXAO& Driving) {
    if (&Inner != FRightAO.get() || FJoinType == ajtRightOuter || InnerKeyIndex(*FRightAO, FFields2) ||
        !(CanCountInnerRuns() || CanListInnerRuns()))
        return false;
    if (!FRightAO->FilterExpr()) return true;
    // Else its kept keys cost one reading of its filter, which its own index
    // may make short: the driving rows must be clearly few next to the rows
    // an index counts it keeping.
    double kept = static_cast<double>(FRightAO->RecordCount());
    const double counted = IndexCountedRows(*FRightAO->FilterExpr(), *FRightAO);
    if (counted >= 0) kept = std::min(kept, counted);
    return FewDrivingRowsKept(Driving, kSeekingDrivingFactor, static_cast<std::int64_t>(kept), false);
}

bool TCVXAOJoin::FilteredRightDrives() {
    if (FJoinType != ajtInner || !FFieldsLink || FFields1.ItemCount() != 1 || FJoinCondition || FLeadingRowsDrive ||
        !FLeftAO || !FRightAO || typeid(*FLeftAO) != typeid(TCVXAOTable) || typeid(*FRightAO) != typeid(TCVXAOTable) ||
        FLeftAO->FilterExpr() || !FRightAO->FilterExpr() || FLeftAO->DistinctApplied() ||
        FRightAO->DistinctApplied() || !IntegerJoinKeys())
        return false;
    TCVXTable* whole = FLeftAO->ResultDataset();
    if (!whole || !whole->Active() || whole->Filtered() || InnerKeyIndex(*FLeftAO, FFields1)) return false;
    const TCVXIndexDef* runs = InnerKeyIndex(*FLeftAO, FFields1, true);
    const bool unique = runs && runs->ColumnCount() == 1 && (runs->Unique || runs->Primary);
    return FewDrivingRowsKept(*FRightAO, kSeekingDrivingFactor, whole->RecordCount(), unique);
}

bool TCVXAOJoin::FewRightRowsDriveFilteredLeft() {
    if (FJoinType != ajtInner || !FFieldsLink || FFields1.ItemCount() != 1 || FJoinCondition || FLeadingRowsDrive ||
        !FLeftAO || !FRightAO || typeid(*FLeftAO) != typeid(TCVXAOTable) || typeid(*FRightAO) != typeid(TCVXAOTable) ||
        !FLeftAO->FilterExpr() || !FLeftAO->FilterExpr()->Root() || !FRightAO->FilterExpr() ||
        FLeftAO->DistinctApplied() || FRightAO->DistinctApplied() || FLeftAO->HasSetResultFields() ||
        !IntegerJoinKeys())
        return false;
    TCVXTable* left = FLeftAO->ResultDataset();
    TCVXTable* right = FRightAO->ResultDataset();
    if (!left || !right || !left->Active() || !right->Active() || left->Filtered() ||
        right->RecordCount() >= left->RecordCount())
        return false;
    const TCVXIndexDef* runs = InnerKeyIndex(*FLeftAO, FFields1, true);
    if (!runs) return false;
    // Each kept row then costs a seek, and the left table's filter a test
    // per row sought.
    const std::int64_t leftRows = left->RecordCount();
    // A left filter an index counts as keeping few rows is better read first.
    const double leftCounted = IndexCountedRows(*FLeftAO->FilterExpr(), *FLeftAO);
    if (leftCounted >= 0 && leftCounted * kSeekingDrivingFactor < static_cast<double>(leftRows)) return false;
    const bool unique = runs->ColumnCount() == 1 && (runs->Unique || runs->Primary);
    return FewDrivingRowsKept(*FRightAO, kSeekingDrivingFactor, leftRows, unique);
}

bool TCVXAOJoin::FewDrivingRowsKept(TCVXAO& Driving, std::int64_t Factor, std::int64_t InnerRows, bool InnerUnique) {
    // Below this many inner rows the pass over them costs less than the sample.
    constexpr std::int64_t kSampledInnerRows = 2048;
    constexpr std::int32_t kSamples = 32;
    auto* table = dynamic_cast<TCVXAOTable*>(&Driving);
    TCVXTable* dataset = table ? table->ResultDataset() : nullptr;
    if (!table || !dataset || !dataset->Active() || !Driving.FilterExpr() || !Driving.FilterExpr()->Root() ||
        InnerRows < kSampledInnerRows)
        return false;
    const double whole = static_cast<double>(dataset->RecordCount());
    // The inner rows one driving row reaches.
    const double fanout = InnerUnique ? 1.0 : std::max(1.0, static_cast<double>(InnerRows) / std::max(whole, 1.0));
    const auto few = [&](double Kept) { return static_cast<double>(InnerRows) >= static_cast<double>(Factor) * Kept * fanout; };
    if (table->KeptRowsEstimate() >= 0) return few(table->KeptRowsEstimate());
    // An index that counts a part of the filter costs a descent or two;
    // the sample a record read per sampled row.
    const double counted = IndexCountedRows(*Driving.FilterExpr(), Driving);
    if (counted >= 0 && few(counted)) return true;
    if (HoldsSubquery(*Driving.FilterExpr()->Root())) return false;
    // A copy: sampling binds the condition to the table's cursor, which the
    // run binds the filter to anew.
    TCVXExprNodePtr root = Driving.FilterExpr()->Root()->Copy();
    if (!root) return false;
    TCVXExpression condition(std::move(root));
    condition.FCaseInsensitive = Driving.FilterExpr()->FCaseInsensitive;
    condition.FPartialKey = Driving.FilterExpr()->FPartialKey;
    condition.F3ValueLogic = Driving.FilterExpr()->F3ValueLogic;
    const double share = table->SampledShare(condition, kSamples);
    if (share < 0) return false;
    // One more kept record than the sample found: a sample that keeps none
    // does not make the table's share nothing.
    return few((share * kSamples + 1) / kSamples * whole);
}

bool TCVXAOJoin::InnerKeyIndexUnique(TCVXAO& Inner) {
    const TCVXIndexDef* index = InnerKeyIndex(Inner, FJoinType == ajtRightOuter ? FFields1 : FFields2);
    return index && index->ColumnCount() == (FJoinType == ajtRightOuter ? FFields1 : FFields2).ItemCount() &&
           (index->Unique || index->Primary);
}

bool TCVXAOJoin::CanFilterInnerOnPairs(TCVXAO& Inner, const TCVXIntegerArray& InnerFields) {
    if (!Inner.IsAOTable() || !Inner.FilterExpr() || Inner.HasSetResultFields() || Inner.DistinctApplied())
        return false;
    return InnerKeyIndexExists(Inner, InnerFields);
}

bool TCVXAOJoin::InnerKeyIndexExists(TCVXAO& Inner, const TCVXIntegerArray& InnerFields) {
    return InnerKeyIndex(Inner, InnerFields) != nullptr;
}

const TCVXIndexDef* TCVXAOJoin::InnerKeyIndex(TCVXAO& Inner, const TCVXIntegerArray& InnerFields, bool DescendingToo) {
    if (!Inner.IsAOTable() || InnerFields.ItemCount() == 0) return nullptr;
    TCVXTable* table = Inner.ResultDataset();
    TCVXCursor* c = table && table->Active() ? table->Handle() : nullptr;
    if (!c || table->Filtered()) return nullptr;
    std::vector<rtl::String> names;
    for (std::int32_t k = 0; k < InnerFields.ItemCount(); ++k) {
        const TCVXFieldDef* field = InnerIntegerKeyField(Inner, InnerFields[k], table, *c);
        if (!field) return nullptr;
        names.push_back(Upper(rtl::AnsiToUnicode(field->Name())));
    }
    // Without such an index the whole table would be read for every driving row.
    // (An ascending one is taken before a descending one.)
    const TCVXIndexDef* descending = nullptr;
    for (std::int32_t i = 0; i < c->IndexDefs.Count(); ++i) {
        const TCVXIndexDef* index = &c->IndexDefs.GetIndexDef(i);
        if (index->ColumnCount() < static_cast<std::int32_t>(names.size())) continue;
        bool fits = true, flipped = false;
        for (std::size_t k = 0; fits && k < names.size(); ++k) {
            const TCVXIndexColumn& column = index->GetIndexColumn(static_cast<std::int32_t>(k));
            fits = Upper(column.FieldName) == names[k];
            flipped = flipped || column.Descending;
        }
        if (fits && !flipped) return index;
        if (fits && DescendingToo && !descending) descending = index;
    }
    return descending;
}

void TCVXAOJoin::InputsExecuted() {
    if (FUnsortedDriving) MarkFilteredRows(FJoinType == ajtRightOuter ? FRightAO.get() : FLeftAO.get());
    if (FLookUpInner) MarkFilteredRows(FLeftAO.get());
    if (FLookUpInner && !FCountedRuns && !FListedRuns && FJoinType == ajtInner && FLeftAO->IsAOTable() &&
        CountsLeftInput())
        SwapInputs();
    FLookUpCounts = FCountedRuns || (FLookUpInner && !FListedRuns && FJoinType == ajtInner &&
                                     InnerRowsUnread(*FRightAO, FFields2));
    // (Not on a LEFT join: its rows without partners show NULL there.)
    if (FLookUpCounts && FJoinType == ajtInner) ShowDrivingKeys();
}

bool TCVXAOJoin::CanLookUpInner() {
    if (!FFieldsLink || FFields1.ItemCount() != 1 || (FJoinType != ajtInner && FJoinType != ajtLeftOuter))
        return false;
    if (!FLeftAO || !FRightAO || !IntegerJoinKeys()) return false;
    TCVXAO& driving = *FLeftAO;
    TCVXAO& inner = *FRightAO;
    if (!inner.IsAOTable() || inner.DistinctApplied()) return false;
    const bool drivingJoin = dynamic_cast<TCVXAOJoin*>(&driving) != nullptr;
    // A LEFT join driven by a join whose DISTINCT was pushed down to it (a
    // chain under DISTINCT) reads that join's stored result, which holds each
    // row once, as it comes.
    if (driving.DistinctApplied() && !(FJoinType == ajtLeftOuter && drivingJoin)) return false;
    if (!driving.IsAOTable() && !drivingJoin && !FLeadingRowsDrive) return false;
    TCVXTable* table = inner.ResultDataset();
    return table && table->Active() && !table->Filtered() && table->Handle();
}

bool TCVXAOJoin::LargerTableDrives() {
    return !FLeftAO->FilterExpr() && !FRightAO->FilterExpr() && WholeInnerNoLarger();
}

bool TCVXAOJoin::WholeInnerNoLarger() {
    if (!FLeftAO->IsAOTable() || !FRightAO->IsAOTable()) return false;
    TCVXTable* driving = FLeftAO->ResultDataset();
    TCVXTable* inner = FRightAO->ResultDataset();
    return driving && inner && driving->Active() && inner->Active() && driving->RecordCount() >= inner->RecordCount();
}

bool TCVXAOJoin::InnerRowKey(std::int64_t& Key) {
    if (FInnerKeyTable && FInnerKeyTable->GetIntegerFieldValue(FInnerKeyFieldNos.front(), Key)) return true;
    GetFieldValue(FKeyValue, FFields2[0], false, true);
    if (FKeyValue.IsNull() || !IsIntegerKeyType(FKeyValue.DataType())) return false;
    Key = IntegerKeyValue(FKeyValue);
    return true;
}

bool TCVXAOJoin::SeekInner(bool RightDriven, TCVXAO& Inner) {
    if (FInnerKeyTable && ReadDrivingKey(RightDriven) && Inner.ResultDataset() == FInnerKeyTable &&
        FDrivingIntegerKey.size() == FInnerKeyFieldNos.size()) {
        // A driving value outside the range of the inner column's type is
        // sought as the bound it passes: below the lowest value, the inner
        // rows from that value on; above the highest, the rows after those
        // with the same leading columns (none at all on the first column).
        FSeekKey.assign(FDrivingIntegerKey.begin(), FDrivingIntegerKey.end());
        int count = static_cast<int>(FSeekKey.size());
        bool exclusive = false;
        const TCVXFieldDefs& defs = FInnerKeyTable->Handle()->FieldDefs;
        for (int i = 0; i < count; ++i) {
            std::int64_t low = 0, high = 0;
            const std::int32_t fieldNo = FInnerKeyFieldNos[static_cast<std::size_t>(i)];
            if (fieldNo < 0 || fieldNo >= defs.Count() ||
                !GetIntegerTypeRange(defs.GetDef(fieldNo).BaseFieldType, low, high))
                break;
            std::int64_t& v = FSeekKey[static_cast<std::size_t>(i)];
            if (v < low) {
                v = low;
                count = i + 1;
                break;
            }
            if (v > high) {
                if (i == 0) {
                    FInnerKeyTable->Last();
                    return true;
                }
                count = i;
                exclusive = true;
                break;
            }
        }
        if (FInnerKeyTable->FindNearestIntegers(FSeekKey.data(), FInnerKeyFieldNos.data(), count, exclusive)) {
            // The run the index counted is the driving key's only when the key was sought as it is.
            const bool whole = !exclusive && count == static_cast<int>(FDrivingIntegerKey.size()) &&
                               std::equal(FSeekKey.begin(), FSeekKey.end(), FDrivingIntegerKey.begin());
            FLandedRun = whole ? FInnerKeyTable->Handle()->FoundKeyRun : -1;
            return true;
        }
    }
    const std::vector<std::unique_ptr<TCVXVariant>>& values = DrivingKey(RightDriven);
    std::vector<data::TVariant> key;
    const TCVXIntegerArray& fields = RightDriven ? FFields2 : FFields1;
    for (std::int32_t k = 0; k < fields.ItemCount(); ++k) {
        const TCVXVariant& value = *values[static_cast<std::size_t>(k)];
        if (value.IsNull()) return false;
        key.emplace_back(static_cast<long long>(IsIntegerKeyType(value.DataType()) ? IntegerKeyValue(value)
                                                                                : value.AsInt64()));
    }
    Inner.ResultDataset()->FindNearest(key);
    return true;
}

bool TCVXAOJoin::IntegerJoinKeys() const {
    if (!FFieldsLink || FFields1.ItemCount() == 0) return false;
    for (const TCVXIntegerArray* fields : {&FFields1, &FFields2})
        for (std::int32_t k = 0; k < fields->ItemCount(); ++k)
            if (!IsIntegerKeyType(AdvancedToBaseFieldType(
                    const_cast<TCVXAOJoin*>(this)->FieldLink((*fields)[k]).FieldType)))
                return false;
    return true;
}

bool TCVXAOJoin::KeepDrivingKey(bool RightDriven) {
    FDrivingKey.clear();
    if (!ReadDrivingKey(RightDriven)) return false;
    FDrivingKey = FDrivingIntegerKey;
    return true;
}

bool TCVXAOJoin::DrivingKeySame(bool RightDriven) {
    return ReadDrivingKey(RightDriven) && FDrivingIntegerKey == FDrivingKey;
}

bool TCVXAOJoin::DrivingKeyRose(bool RightDriven) {
    if (!ReadDrivingKey(RightDriven) || FDrivingIntegerKey.size() != FDrivingKey.size()) return false;
    for (std::size_t k = 0; k < FDrivingKey.size(); ++k)
        if (FDrivingIntegerKey[k] != FDrivingKey[k]) return FDrivingIntegerKey[k] > FDrivingKey[k];
    return false;
}

void TCVXAOJoin::SaveBookmark(TCVXAO& Input, data::TBookmark& Bookmark) {
    Input.ResultDataset()->GetBookmark(Bookmark);
}

TCVXTable* TCVXAOJoin::StoredKeyTable(TCVXAO& Input, const TCVXIntegerArray& Fields, std::vector<std::int32_t>& FieldNos) {
    FieldNos.clear();
    TCVXTable* table = Input.ResultDataset();
    // A stored table, or the stored result of the input (such as a sorted copy of its filtered rows).
    bool direct = table && (Input.IsAOTable() || Input.IsMaterialized());
    for (std::int32_t k = 0; direct && k < Fields.ItemCount(); ++k) {
        const TCVXFieldLink& link = FieldLink(Fields[k]);
        direct = link.AO == &Input && !link.IsExpression && !link.Dataset;
        if (!direct) break;
        const TCVXFieldLink& stored = Input.FieldLink(link.FieldNo);
        direct = stored.Dataset == table && !stored.IsExpression;
        // The position must be the one of the column in the cursor's fields.
        TCVXTable* dataset = nullptr;
        std::int32_t fieldNo = -1;
        direct = direct && Input.GetFieldDatsetAndFieldNo(link.FieldNo, dataset, fieldNo) && dataset == table &&
                 fieldNo == stored.FieldNo;
        FieldNos.push_back(stored.FieldNo);
    }
    return direct ? table : nullptr;
}

void TCVXAOJoin::ForgetDrivingKey() {
    FDrivingValuesRead = false;
    FDrivingKeyRead = false;
}

bool TCVXAOJoin::ReadDrivingKey(bool RightDriven) {
    if (FDrivingKeyRead) return FDrivingIntegers;
    FDrivingKeyRead = true;
    TCVXAO& driving = RightDriven ? *FRightAO : *FLeftAO;
    if (FDrivingKeyTable && FIntegerKeys && !FDrivingValuesRead && !(driving.ResultDataset()->Bof() && driving.Eof())) {
        // Straight from the record's bytes.
        FDrivingIntegerKey.resize(FDrivingKeyFieldNos.size());
        bool all = true, null = false;
        std::size_t k = 0;
        for (; all && k < FDrivingKeyFieldNos.size(); ++k)
            all = FDrivingKeyTable->GetIntegerFieldValue(FDrivingKeyFieldNos[k], FDrivingIntegerKey[k], &null);
        if (all) {
            FDrivingIntegers = true;
            return true;
        }
        // A NULL column of the integer key: no integer key, as the general
        // way finds (its values are read only where they are asked for).
        if (null) {
            FDrivingIntegerKey.resize(k - 1);
            FDrivingIntegers = false;
            return false;
        }
    }
    ++DrivingKeysReadAsValues;
    (void)DrivingKey(RightDriven);
    return FDrivingIntegers;
}

bool TCVXAOJoin::DrivingKeyHasNull(bool RightDriven) {
    if (FIntegerKeys && ReadDrivingKey(RightDriven)) return false;
    const std::vector<std::unique_ptr<TCVXVariant>>& values = DrivingKey(RightDriven);
    return std::any_of(values.begin(), values.end(), [](const std::unique_ptr<TCVXVariant>& v) { return v->IsNull(); });
}

void TCVXAOJoin::LookUpFirst() {
    FLeftAONull = false;
    FRightAONull = false;
    FLookUpKeys.clear();
    FLookUpBookmarks.clear();
    FLookUpBookmarkSize = 0;
    FLookUpAt = 0;
    TCVXAO& inner = *FRightAO;
    TCVXTable& table = *inner.ResultDataset();
    // The inner keys are read through the inner join columns as they are.
    const bool drivingKeysShown = !FInnerKeyLinks.empty();
    FLookUpPlaces = FLookUpCounts && InnerColumnShown();
    RestoreInnerKeyLinks();
    FInnerKeyTable = StoredKeyTable(inner, FFields2, FInnerKeyFieldNos);
    if (FCountedRuns && !StartCountedRuns()) {
        // The inner rows are gone to after all, the filters tested on the pairs.
        FCountedRuns = false;
        FLookUpCounts = false;
        FLookUpPlaces = false;
    }
    // (Where the runs cannot be listed, the inner keys are kept as below.)
    if (FListedRuns && !StartListedRuns()) FListedRuns = false;
    const bool byKeys = FCountedRuns || FListedRuns;
    FDrivingKeysKept = false;
    if (!FListedRuns) GatherWantedInnerKeys();
    // Read from the stored bytes where the table allows, else row by row.
    const bool stored = byKeys || KeepStoredInnerKeys();
    FInnerKeysWanted = false;
    if (!stored) {
        for (inner.First(); !inner.Eof(); inner.Next()) {
            std::int64_t key = 0;
            if (!InnerRowKey(key)) continue;  // a NULL key meets no row
            table.GetBookmark(FLookUpBookmark);
            if (FLookUpBookmarkSize == 0) FLookUpBookmarkSize = FLookUpBookmark.size();
            if (FLookUpBookmark.size() != FLookUpBookmarkSize || FLookUpBookmarkSize == 0 ||
                FLookUpKeys.size() >= std::numeric_limits<std::uint32_t>::max() - 1)
                throw ECVXException(10328, "Cannot keep the position of a row of %s", {inner.TableName()});
            FLookUpKeys.push_back(key);
            FLookUpBookmarks.insert(FLookUpBookmarks.end(), FLookUpBookmark.begin(), FLookUpBookmark.end());
        }
    }
    // At least twice as many buckets as rows, a power of two.
    int bits = 4;
    while ((std::size_t(1) << bits) < 2 * FLookUpKeys.size()) ++bits;
    FLookUpShift = 64 - bits;
    FLookUpHeads.assign(std::size_t(1) << bits, 0);
    if (FLookUpCounts && drivingKeysShown) ShowDrivingKeys();
    if (FLookUpCounts && !FCountedRuns) {
        CountLookUpKeys();
    } else if (!byKeys) {
        FLookUpChain.resize(FLookUpKeys.size());
        // Linked from the last row back: a chain gives its rows in reading order.
        for (std::size_t r = FLookUpKeys.size(); r-- > 0;) {
            std::uint32_t& head = FLookUpHeads[LookUpBucket(FLookUpKeys[r], FLookUpShift)];
            FLookUpChain[r] = head;
            head = static_cast<std::uint32_t>(r + 1);
        }
    }
    // Rows gone to by their bookmarks keep a copy of their record for later visits.
    FLookUpCopies.clear();
    FLookUpCopyAt.clear();
    FLookUpCopySize = table.RecordBufferSize();
    if (!byKeys && !FLookUpCounts && FLookUpCopySize > 0 && table.CalcFieldsSize() == 0)
        FLookUpCopyAt.assign(FLookUpKeys.size(), 0);
    FIntegerKeys = true;
    FDrivingKeyTable = StoredKeyTable(*FLeftAO, FFields1, FDrivingKeyFieldNos);
    // (Kept driving keys are summed by their place among all the driving rows.)
    FMatchedDrivingOnly = !byKeys && !FDrivingKeysKept && GatherMatchedDrivingRows();
    FFirstPairOnly = FListedRuns && DistinctOfDrivingRowsOnly();
    FEof = !NextDrivingRow(true) || (FJoinType == ajtInner && FLookUpKeys.empty() && !byKeys);
    if (FEof) return;
    LookUpDrivingKey();
    LookUpNext();
}

void TCVXAOJoin::GoToLookUpRow(TCVXTable& Table, std::size_t Row) {
    std::uint32_t* copyAt = FLookUpCopyAt.empty() ? nullptr : &FLookUpCopyAt[Row];
    if (copyAt && *copyAt != 0 && Table.ShowRecordCopy(FLookUpCopies.data() + (*copyAt - 1) * FLookUpCopySize)) {
        ++InnerRowsShownFromCopies;
        return;
    }
    const std::uint8_t* at = FLookUpBookmarks.data() + Row * FLookUpBookmarkSize;
    FLookUpBookmark.assign(at, at + FLookUpBookmarkSize);
    Table.GotoBookmark(FLookUpBookmark);
    if (!copyAt || *copyAt != 0 || FLookUpCopies.size() + FLookUpCopySize > kMaxLookUpCopyBytes) return;
    const std::uint8_t* record = Table.CurrentRecordBytes();
    if (!record) return;
    FLookUpCopies.insert(FLookUpCopies.end(), record, record + FLookUpCopySize);
    *copyAt = static_cast<std::uint32_t>(FLookUpCopies.size() / FLookUpCopySize);
}

std::uint32_t TCVXAOJoin::LookUpPlace(std::int64_t Key) const {
    for (std::uint32_t at = FLookUpHeads[LookUpBucket(Key, FLookUpShift)]; at != 0; at = FLookUpChain[at - 1])
        if (FLookUpKeys[at - 1] == Key) return at;
    return 0;
}

void TCVXAOJoin::LookUpDrivingKey() {
    ForgetDrivingKey();
    FLinkCount = 0;
    FLookUpNullGiven = false;
    FLookUpAt = 0;
    FLookUpRowsLeft = 0;
    FRunAt = FRunIDs.size();
    if (FListedRuns && FFirstPairOnly && FDrivingRowTaken && FDrivingRowTaken()) {
        // Its values were taken: passed over, without a row of NULLs either.
        FLinkCount = 1;
        return;
    }
    if (!ReadDrivingKey(false) || FDrivingIntegerKey.empty()) return;
    FLookUpKey = FDrivingIntegerKey.front();
    FLookUpAt = FLookUpHeads[LookUpBucket(FLookUpKey, FLookUpShift)];
    if (FCountedRuns)
        TakeCountedRun();
    else if (FListedRuns)
        ListInnerRun(FLookUpKey);
    else if (FLookUpCounts)
        TakeCountedKey();
}

void TCVXAOJoin::LookUpNext() {
    if (FLookUpCounts) {
        while (FLookUpRowsLeft == 0) {
            // A LEFT join's driving row whose key counted no inner row.
            if (FLinkCount == 0 && FOuterJoin && !FLookUpNullGiven) {
                FLookUpNullGiven = true;
                FRightAONull = true;
                return;
            }
            if (!NextDrivingRow(false)) {
                FEof = true;
                return;
            }
            LookUpDrivingKey();
        }
        --FLookUpRowsLeft;
        FCompareResult = cmprEqual;
        ++FLinkCount;
        return;
    }
    TCVXTable& table = *FRightAO->ResultDataset();
    for (;;) {
        // (One pairing row shows a driving row that a DISTINCT of its own
        // columns keeps: the rest of the run is passed over.)
        while (FRunAt < FRunIDs.size() && !(FFirstPairOnly && FLinkCount > 0)) {
            const TCVXPageItemID& id = FRunIDs[FRunAt++];
            FRunBookmark.resize(sizeof id);
            std::memcpy(FRunBookmark.data(), &id, sizeof id);
            table.GotoBookmark(FRunBookmark);
            FCompareResult = cmprEqual;
            if (PairMatches()) {
                ++FLinkCount;
                return;
            }
        }
        while (FLookUpAt != 0) {
            const std::size_t row = FLookUpAt - 1;
            FLookUpAt = FLookUpChain[row];
            if (FLookUpKeys[row] != FLookUpKey) continue;
            GoToLookUpRow(table, row);
            FCompareResult = cmprEqual;
            if (PairMatches()) {
                ++FLinkCount;
                return;
            }
        }
        if (FLinkCount == 0 && FOuterJoin && !FLookUpNullGiven) {
            FLookUpNullGiven = true;
            FRightAONull = true;
            return;
        }
        if (!NextDrivingRow(false)) {
            FEof = true;
            return;
        }
        LookUpDrivingKey();
    }
}

void TCVXAOJoin::FirstSoughtRow(void (TCVXAOJoin::*Next)()) {
    FLeftAO->First();
    ForgetDrivingKey();
    FEof = FLeftAO->Eof();
    FLinkCount = 0;
    FFirstTimeCalled = true;
    if (!FEof) (this->*Next)();
    FFirstTimeCalled = false;
}

bool TCVXAOJoin::DrivingRowDone(bool& NullGiven) {
    if (FJoinType == ajtLeftOuter && FLinkCount == 0 && !NullGiven) {
        NullGiven = true;
        FRightAONull = true;
        return true;
    }
    FLeftAO->Next();
    if (FLeftAO->Eof()) {
        FEof = true;
        return true;
    }
    return false;
}

void TCVXAOJoin::InternalFirst() {
    FMergeClassColumn = -1;
    if (FLookUpInner) {
        LookUpFirst();
        return;
    }
    if (StartKeyedInner()) return FirstSoughtRow(&TCVXAOJoin::KeyedInnerNext);
    if (StartTextSoughtInner()) return FirstSoughtRow(&TCVXAOJoin::TextSoughtNext);
    ChooseMergeTextOrder();
    const bool rightDriven = FJoinType == ajtRightOuter;
    TCVXAO& drivingInput = rightDriven ? *FRightAO : *FLeftAO;
    TCVXAO& innerInput = rightDriven ? *FLeftAO : *FRightAO;
    // The one row of a keyed driving view seeks its inner rows at once
    // (below): the inner input is placed by that seek, not on its first
    // row beforehand.
    const bool innerPlacedBySeek =
        FFieldsLink && (FJoinType == ajtInner || FJoinType == ajtLeftOuter || rightDriven) && IsKeyedView(drivingInput);
    drivingInput.First();
    if (!innerPlacedBySeek) innerInput.First();
    ForgetDrivingKey();
    const auto noteEof = [&] {
        switch (FJoinType) {
            case ajtCross: FEof = FLeftAO->Eof() || FRightAO->Eof(); break;
            case ajtLeftOuter: FEof = FLeftAO->Eof(); break;
            case ajtRightOuter: FEof = FRightAO->Eof(); break;
            case ajtFullOuter: FEof = FLeftAO->Eof() && FRightAO->Eof(); break;
            case ajtInner: FEof = FLeftAO->Eof() || FRightAO->Eof(); break;
        }
    };
    if (innerPlacedBySeek)
        FEof = drivingInput.Eof();
    else
        noteEof();
    FRightBeginBookmark.clear();
    FRunStartSaved = false;
    FLinkCount = 0;
    FFullState = TFullState::Merge;
    FPendingAdvance = TAdvance::None;
    FRunRight.clear();
    FRunMatched.clear();
    FSeekInner = false;
    FSeekAtOnce = false;
    FIntegerKeys = FJoinType != ajtFullOuter && FJoinType != ajtCross && IntegerJoinKeys();
    if (FJoinType == ajtInner || FJoinType == ajtLeftOuter)
        FSeekInner = CanSeekInner(*FRightAO, FFields2);
    else if (FJoinType == ajtRightOuter)
        FSeekInner = CanSeekInner(*FLeftAO, FFields1);
    FInnerKeyTable = nullptr;
    FInnerKeyFieldNos.clear();
    FRunLength = FRunLeft = FLandedRun = -1;
    FOnKnownRunEnd = false;
    FFollowingKeys = 0;
    FFirstPairOnly = DistinctOfDrivingRowsOnly();
    // Whole-number inner keys are read from the stored table or result they
    // lie in, sought or not: the merge compares one on every step, and the
    // value read through the operator links cost several times the read.
    if (FSeekInner || FIntegerKeys) {
        TCVXAO& inner = FJoinType == ajtRightOuter ? *FLeftAO : *FRightAO;
        FInnerKeyTable = StoredKeyTable(inner, FJoinType == ajtRightOuter ? FFields1 : FFields2, FInnerKeyFieldNos);
    }
    FDrivingKeyTable = nullptr;
    FDrivingKeyFieldNos.clear();
    if (FIntegerKeys) {
        TCVXAO& driving = FJoinType == ajtRightOuter ? *FRightAO : *FLeftAO;
        FDrivingKeyTable =
            StoredKeyTable(driving, FJoinType == ajtRightOuter ? FFields2 : FFields1, FDrivingKeyFieldNos);
    }
    if (FSeekInner && !FEof) {
        // Counted only where that costs nothing: a stored result or an unfiltered table.
        TCVXAO& driving = FJoinType == ajtRightOuter ? *FRightAO : *FLeftAO;
        TCVXAO& inner = FJoinType == ajtRightOuter ? *FLeftAO : *FRightAO;
        TCVXTable* drivingTable = driving.ResultDataset();
        TCVXCursor* dc = drivingTable && drivingTable->Active() ? drivingTable->Handle() : nullptr;
        if (driving.IsMaterialized() && !driving.FilterExpr() && dc && !dc->IsViewRestricted() &&
            !drivingTable->Filtered()) {
            constexpr std::int64_t kSparse = 8;
            FSeekAtOnce = static_cast<std::int64_t>(inner.RecordCount()) >=
                          kSparse * static_cast<std::int64_t>(driving.RecordCount());
        } else if (IsKeyedView(driving)) {
            // One driving row at most: the inner rows below its key are
            // stepped over by no later row, so they are jumped at once.
            FSeekAtOnce = true;
        }
    }
    FRunRowsUnread = FSeekInner && FInnerKeyTable && (FSeekAtOnce || FUnsortedDriving) &&
                     InnerRowsUnread(*FRightAO, FFields2);
    if (innerPlacedBySeek) {
        // (Where the key cannot be sought, as a NULL, the merge starts from the inner input's first row.)
        if (FEof || !FSeekInner || !SeekInner(rightDriven, innerInput)) innerInput.First();
        noteEof();
    }
    if (!FEof) {
        FFirstTimeCalled = true;
        InternalNext();
    }
    FFirstTimeCalled = false;
}

bool TCVXAOJoin::IsKeyedView(const TCVXAO& Input) {
    return typeid(Input) == typeid(TCVXAOTable) && static_cast<const TCVXAOTable&>(Input).KeyedViewShown();
}

void TCVXAOJoin::InternalNext() {
    FLeftAONull = false;
    FRightAONull = false;
    if (FEof) return;
    if (FLookUpInner) {
        LookUpNext();
        return;
    }
    if (FKeyedInner) {
        KeyedInnerNext();
        return;
    }
    if (FTextSought) {
        TextSoughtNext();
        return;
    }
    switch (FJoinType) {
        case ajtCross: CrossNext(); break;
        case ajtFullOuter: FullOuterNext(); break;
        default: DrivenNext(); break;
    }
}

bool TCVXAOJoin::InternalGetEof() { return FEof || (FLeftAO->Eof() && FRightAO->Eof()); }

std::int32_t TCVXAOJoin::InternalGetRecordCount() {
    if (FIsMaterialized) return ResultDataset()->RecordCount();
    if (FDekart) {
        const std::int64_t n = static_cast<std::int64_t>(FLeftAO->RecordCount()) * FRightAO->RecordCount();
        if (n > std::numeric_limits<std::int32_t>::max())
            throw ECVXException(kSQLValueOutOfRange, "Record count out of range: %d", {n});
        return static_cast<std::int32_t>(n);
    }
    return 0;
}

void TCVXAOJoin::CrossNext() {
    if (!FFirstTimeCalled) {
        FRightAO->Next();
        if (FRightAO->Eof()) {
            FLeftAO->Next();
            if (!FLeftAO->Eof()) FRightAO->First();
        }
    }
    FFirstTimeCalled = false;
    if (FLeftAO->Eof() || FRightAO->Eof()) FEof = true;
}

// Inner, left outer and right outer joins: for each row of the driving input,
// the rows of the inner input from the start of the run of its key on.
void TCVXAOJoin::DrivenNext() {
    const bool rightDriven = FJoinType == ajtRightOuter;
    TCVXAO& driving = rightDriven ? *FRightAO : *FLeftAO;
    TCVXAO& inner = rightDriven ? *FLeftAO : *FRightAO;
    // The inner input has passed every row that can pair with the driving row.
    const auto past = [&] {
        if (inner.Eof()) return true;
        if (!FFieldsLink) return false;
        return rightDriven ? IsGreaterLike(FCompareResult) : IsLowerLike(FCompareResult);
    };
    // The inner row lies below the driving key: no later driving row pairs with it.
    const auto below = [&] {
        return rightDriven ? (FCompareResult == cmprLower || FCompareResult == cmprLeftNull)
                           : (FCompareResult == cmprGreater || FCompareResult == cmprRightNull);
    };
    // An outer join's driving row that met no inner row is produced once,
    // with the inner side NULL: True when that row is to be produced now.
    const auto noPartner = [&] {
        if (FLinkCount != 0 || !FOuterJoin) return false;
        if (rightDriven)
            FLeftAONull = true;
        else
            FRightAONull = true;
        return true;
    };
    // Inner rows stepped over below the current driving key; past a few, the inner input jumps
    // (at once where the rest of a run was left behind).
    // (An unsorted driving row that went on from the last one's run: a row
    // below its key means the key lies further on, which a seek finds.)
    const int stepsBeforeSeek = FSeekAtOnce || FFirstPairOnly || FUnsortedDriving ? 0 : 4;
    int belowSteps = 0;
    bool sought = false;
    // FRightBeginBookmark already holds the inner row (the landing row of a seek).
    bool savedHere = false;
    for (;;) {
        // The inner row is known to belong to the driving key's run.
        bool inRun = false;
        if (!FFirstTimeCalled) {
            savedHere = false;
            if (past() || (FFirstPairOnly && FLinkCount > 0)) {
                const bool keyKept = FIntegerKeys && !driving.Eof() && KeepDrivingKey(rightDriven);
                const bool hadRun = FRunStartSaved;
                const TInnerStand stand = keyKept && FUnsortedDriving ? InnerStandAfterRun(rightDriven, inner)
                                                                      : TInnerStand::Unknown;
                FOnKnownRunEnd = false;
                driving.Next();
                ForgetDrivingKey();
                belowSteps = 0;
                sought = false;
                FLinkCount = 0;
                FRunStartSaved = false;
                FRunLeft = FLandedRun = -1;
                if (driving.Eof()) {
                    FEof = true;
                    return;
                }
                if (FFirstPairOnly && FDrivingRowTaken && FDrivingRowTaken()) {
                    // On to the next driving row at once; the inner input stays
                    // where it is, and the next row starts from there without
                    // a run to rewind to.
                    FLinkCount = 1;
                    FRightBeginBookmark.clear();
                    continue;
                }
                if (DrivingKeyHasNull(rightDriven)) {
                    // No inner row pairs with it: the inner input stays where
                    // it is (the next driving row rewinds or seeks from there,
                    // as after any key not kept).
                    FLeftAONull = false;
                    FRightAONull = false;
                    FCompareResult = rightDriven ? cmprRightNull : cmprLeftNull;
                    if (noPartner()) return;
                    continue;
                }
                // With a risen key the inner row that ended the run, where the
                // inner input stands, is the first one the new key can meet
                // (or, after a known run, its last row, below the new key).
                // An unsorted driving input seeks every new key (a seek that
                // lands below it means no inner row reaches it) and rewinds
                // only for the key of the row before.
                if (FUnsortedDriving && !(keyKept && hadRun && DrivingKeySame(rightDriven))) {
                    sought = !GoOnFromRun(rightDriven, inner, stand);
                    if (sought && (!FSeekInner || !SeekInner(rightDriven, inner))) inner.First();
                } else if (FUnsortedDriving || !keyKept || !DrivingKeyRose(rightDriven)) {
                    if (!FRightBeginBookmark.empty()) {
                        inner.ResultDataset()->GotoBookmark(FRightBeginBookmark);
                        FLandedRun = FRunLength;
                    } else {
                        inner.First();
                    }
                }
            } else if (FRunLeft == 0) {
                // The last row of a known run: the next one lies above the
                // key, so it is not read only to learn that.
                FRunLeft = -1;
                FOnKnownRunEnd = true;
                FLeftAONull = false;
                FRightAONull = false;
                FCompareResult = rightDriven ? cmprGreater : cmprLower;
                if (noPartner()) return;
                continue;
            } else if (FRunLeft > 0 && FRunRowsUnread) {
                --FRunLeft;
                inRun = true;
            } else {
                inner.Next();
                if (FRunLeft > 0) {
                    --FRunLeft;
                    inRun = !inner.Eof();
                }
            }
        }
        FFirstTimeCalled = false;
        if (driving.Eof()) {
            FEof = true;
            return;
        }
        if (inRun) {
            FLeftAONull = false;
            FRightAONull = false;
            FCompareResult = cmprEqual;
        } else if (FFieldsLink) {
            CompareDrivenKeys(rightDriven);
        }
        if (past()) {
            if (noPartner()) return;
            continue;
        }
        if (FFieldsLink) {
            if (FCompareResult == cmprEqual && !FRunStartSaved) {
                // Rewind point: the first inner row of this key, whether or not
                // it meets the rest of the ON clause for this driving row.
                if (!savedHere) SaveBookmark(inner, FRightBeginBookmark);
                FRunStartSaved = true;
                FRunLength = FLandedRun > 0 ? FLandedRun : -1;
                FRunLeft = FRunLength > 0 ? FRunLength - 1 : -1;
                FLandedRun = -1;
            } else if (below()) {
                if (FSeekInner && !sought && ++belowSteps > stepsBeforeSeek) {
                    // Once per driving row: a jump that lands below again (the
                    // inner input has no larger key) goes on step by step.
                    sought = true;
                    FLandedRun = -1;
                    if (SeekInner(rightDriven, inner)) {
                        SaveBookmark(inner, FRightBeginBookmark);
                        savedHere = true;
                        FRunLength = -1;
                        FFirstTimeCalled = true;  // the landing row is compared without moving on
                        continue;
                    }
                }
                FLandedRun = -1;
                SaveBookmark(inner, FRightBeginBookmark);
                FRunLength = -1;
            }
        }
        if (PairMatches()) {
            ++FLinkCount;
            return;
        }
    }
}

TCVXAOJoin::TInnerStand TCVXAOJoin::InnerStandAfterRun(bool RightDriven, TCVXAO& Inner) const {
    // Only a plain walk of the inner table's index: every row before the
    // current one was stepped over or lies below the key a seek found.
    if (RightDriven || FFirstPairOnly || !FSeekInner || !FInnerKeyTable || Inner.Eof()) return TInnerStand::Unknown;
    // (Counted runs whose rows are not read leave the inner input on the run's first row.)
    if (FOnKnownRunEnd) return FRunRowsUnread ? TInnerStand::Unknown : TInnerStand::RunEnd;
    // A row compared above the driving key ended the run.
    return FCompareResult == cmprLower ? TInnerStand::AboveKey : TInnerStand::Unknown;
}

bool TCVXAOJoin::GoOnFromRun(bool RightDriven, TCVXAO& Inner, TInnerStand Stand) {
    FFollowingKeys = Stand != TInnerStand::Unknown && DrivingKeyFollows(RightDriven) ? FFollowingKeys + 1 : 0;
    if (Stand == TInnerStand::Unknown || !DrivingKeyRose(RightDriven)) return false;
    // A run gone on into has no known length (a seek tells it): each of its
    // rows is compared, and the row after it read to end it, which is the
    // next key's first row only where the keys go on one by one. So that
    // pays only where they have done so for a while (a key range, not keys
    // that happen to follow one another now and then).
    constexpr std::int32_t kFollowingKeysToGoOn = 4;
    const bool keysGoOn = FFollowingKeys >= kFollowingKeysToGoOn;
    if (Stand == TInnerStand::AboveKey) {
        // An inner key above the new one: no inner row has it, nothing sought.
        std::int64_t innerKey = 0;
        if (FDrivingIntegerKey.size() != 1 || !InnerRowKey(innerKey)) return keysGoOn;
        return innerKey > FDrivingIntegerKey[0] || (innerKey == FDrivingIntegerKey[0] && keysGoOn);
    }
    if (!keysGoOn) return false;
    Inner.Next();
    return true;
}

bool TCVXAOJoin::DrivingKeyFollows(bool RightDriven) {
    return FDrivingKey.size() == 1 && FDrivingKey[0] != std::numeric_limits<std::int64_t>::max() &&
           ReadDrivingKey(RightDriven) && FDrivingIntegerKey.size() == 1 && FDrivingIntegerKey[0] == FDrivingKey[0] + 1;
}

bool TCVXAOJoin::DistinctOfDrivingRowsOnly() const {
    if (!FDistinctByKeys || FFilterExpr || !FFieldsLink ||
        (FJoinType != ajtInner && FJoinType != ajtLeftOuter && FJoinType != ajtRightOuter))
        return false;
    const TCVXAO* driving = FJoinType == ajtRightOuter ? FRightAO.get() : FLeftAO.get();
    const TCVXTable* drivingTable = driving ? driving->ResultDataset() : nullptr;
    // Every DISTINCT column comes from the driving input (another column the
    // result keeps takes the values of whichever row of its set came first,
    // with or without the rows left out).
    for (const std::int32_t no : FDistinctFieldsMap) {
        if (no < 0 || no >= FFieldCount) return false;
        const TCVXFieldLink& link = FFieldLinks[static_cast<std::size_t>(no)];
        if (link.IsExpression || link.IsAggregate) return false;
        const bool fromDriving = link.Dataset ? link.Dataset == drivingTable && driving->IsAOTable() : link.AO == driving;
        if (!fromDriving) return false;
    }
    return !FDistinctFieldsMap.empty();
}

void TCVXAOJoin::StartRun() {
    FRunRight.clear();
    FRunMatched.clear();
    while (!FRightAO->Eof()) {
        if (FFieldsLink) {
            CompareJoinFields();
            if (FCompareResult != cmprEqual) break;
        }
        FRunRight.push_back(FRightAO->ResultDataset()->GetBookmark());
        FRightAO->Next();
    }
    FRunMatched.assign(FRunRight.size(), false);
    FRunPos = 0;
    FRunLeftMatched = false;
    FFullState = TFullState::InRun;
}

// Full outer join, run by run in merged key order.
void TCVXAOJoin::FullOuterNext() {
    for (;;) {
        switch (FFullState) {
            case TFullState::Merge: {
                if (FPendingAdvance == TAdvance::Left) FLeftAO->Next();
                if (FPendingAdvance == TAdvance::Right) FRightAO->Next();
                FPendingAdvance = TAdvance::None;
                const bool leftEnd = FLeftAO->Eof(), rightEnd = FRightAO->Eof();
                if (leftEnd && rightEnd) {
                    FEof = true;
                    return;
                }
                if (leftEnd || rightEnd) {
                    FLeftAONull = leftEnd;
                    FRightAONull = rightEnd;
                    FPendingAdvance = leftEnd ? TAdvance::Right : TAdvance::Left;
                    return;
                }
                if (FFieldsLink) {
                    CompareJoinFields();
                } else {
                    FCompareResult = cmprEqual;
                }
                if (FCompareResult == cmprEqual) {
                    StartRun();
                    continue;
                }
                // A NULL key pairs with nothing; the lower key goes first, and
                // of two NULL keys the left one.
                const bool leftFirst = IsLowerLike(FCompareResult);
                FRightAONull = leftFirst;
                FLeftAONull = !leftFirst;
                FPendingAdvance = leftFirst ? TAdvance::Left : TAdvance::Right;
                return;
            }
            case TFullState::InRun: {
                while (FRunPos < FRunRight.size()) {
                    const std::size_t pos = FRunPos++;
                    FRightAO->ResultDataset()->GotoBookmark(FRunRight[pos]);
                    FCompareResult = cmprEqual;
                    FLeftAONull = FRightAONull = false;
                    if (PairMatches()) {
                        FRunMatched[pos] = true;
                        FRunLeftMatched = true;
                        return;
                    }
                }
                if (!FRunLeftMatched) {
                    // Produced alone; the next step moves on to the next left row.
                    FRunLeftMatched = true;
                    FRightAONull = true;
                    return;
                }
                FLeftAO->Next();
                bool sameKey = !FLeftAO->Eof();
                if (sameKey && FFieldsLink && !FRunRight.empty()) {
                    FRightAO->ResultDataset()->GotoBookmark(FRunRight.front());
                    CompareJoinFields();
                    sameKey = FCompareResult == cmprEqual;
                }
                if (sameKey) {
                    FRunPos = 0;
                    FRunLeftMatched = false;
                } else {
                    FRunPos = 0;
                    FFullState = TFullState::RunLeftovers;
                }
                continue;
            }
            case TFullState::RunLeftovers: {
                while (FRunPos < FRunRight.size()) {
                    const std::size_t pos = FRunPos++;
                    if (FRunMatched[pos]) continue;
                    FRightAO->ResultDataset()->GotoBookmark(FRunRight[pos]);
                    FLeftAONull = true;
                    return;
                }
                // The right input continues after the run.
                if (!FRunRight.empty()) {
                    FRightAO->ResultDataset()->GotoBookmark(FRunRight.back());
                    FRightAO->Next();
                }
                FRunRight.clear();
                FRunMatched.clear();
                FFullState = TFullState::Merge;
                continue;
            }
        }
    }
}

}  // namespace dbengine
