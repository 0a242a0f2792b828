#pragma once
// A comparison of two number expressions over one table's record, answered
// from the record's bytes: the operands are integer and DOUBLE columns and
// number constants, joined by +, -, *, / and unary minus, ABS, and COALESCE
// of a column with other operands (a column's default). The answer is the
// one the expression nodes give for the same tree: the same result types
// (narrow and unsigned integers widened first, INTEGER with LARGEINT as
// LARGEINT, a DOUBLE on either side as DOUBLE), integers wrapping in their
// width, NULL operands making the result NULL. COALESCE takes the type of the
// operand it picks, so one that mixes integers and DOUBLEs gives a value
// whose kind is known only per row: such a value may only be compared or
// go through ABS. Where the nodes would raise an error (a division by zero,
// the lowest integer divided by -1, negated or given to ABS, ABS of NULL, a
// DOUBLE result that overflows) the comparison says so instead of
// answering, and the caller evaluates the tree, which raises it.
//
// The comparison copies the constants and the fields' numbers, types and
// offsets when it is compiled and keeps no pointer into the tree.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/sql/CVXExprNodes.h"
#include "dbengine/storage/CVXTypes.h"

namespace dbengine {

class TCVXFieldDefs;
class TCVXVariant;

class TCVXStoredComparison {
public:
    enum class TAnswer : std::uint8_t { Yes, No, Null, Raise };

    // A field the comparison reads: its number, type and memory offset, and
    // its offset in the stored record (set by the caller once it has checked
    // that the stored field holds the same bytes).
    struct TField {
        std::int32_t FieldNo;
        TCVXBaseFieldType Type;
        std::int32_t Offset;
        std::int32_t StoredOffset;
    };

    // Left Op Right (Op one of doEQ..doLE) when both sides are such
    // expressions over the fields of Record (none read from an enclosing
    // query), one side at least reading a field; nullptr otherwise.
    static std::unique_ptr<TCVXStoredComparison> Compile(TCVXExprNode& Left, TCVXExprNode& Right,
                                                        TCVXDataOperator Op, const ICVXExprRecord* Record,
                                                        const TCVXFieldDefs& Defs);

    // The value of Node over a memory record, where Node is such an
    // expression reading at least one field: FieldOf gives the record's field
    // a field node reads (-1 for one it cannot tell). A value whose kind is
    // known only per row (Mixed) is not taken. nullptr otherwise. A field of
    // an enclosing query's row is taken only where OuterFields says FieldOf
    // places such fields in the record.
    static std::unique_ptr<TCVXStoredComparison> CompileValue(
        TCVXExprNode& Node, const std::function<std::int32_t(const TCVXExprNodeField&)>& FieldOf,
        const TCVXFieldDefs& Defs, bool OuterFields = false);

    std::vector<TField>& Fields() { return FFields; }

    // On a memory record, or on a stored one (Stored) once every field's StoredOffset is set.
    template <bool Stored>
    TAnswer Match(const std::uint8_t* RecordBuffer) const;

    // The widened kinds a value takes in the arithmetic; Mixed: a whole
    // number (Int32) or a DOUBLE, told row by row.
    enum class TKind : std::uint8_t { Int32, Int64, Float, Mixed };

    // A compiled value's kind, and its value on a memory record: Yes with
    // Int (Int32, Int64) or Float set, Null, or Raise where the nodes raise.
    TKind ValueKind() const { return FLeftKind; }
    TAnswer Value(const std::uint8_t* RecordBuffer, std::int64_t& Int, double& Float) const;
    // The same on a stored record, once every field's StoredOffset is set.
    TAnswer StoredValue(const std::uint8_t* RecordBuffer, std::int64_t& Int, double& Float) const;
    // The type the nodes give a compiled value: INTEGER, LARGEINT or DOUBLE.
    TCVXBaseFieldType ValueType() const;
    // The compiled value into Value as the nodes type it (NULL of that type),
    // the value's buffer kept where it holds that type already; False (Value
    // untouched) where the nodes would raise.
    bool ValueOf(const std::uint8_t* RecordBuffer, TCVXVariant& Value) const;

    struct TValue;

private:
    enum class TCode : std::uint8_t { Load, Constant, Add, Mul, Div, Negate, Abs, Coalesce };
    struct TStep {
        TCode Code;
        // The kind the step computes in (a Load: the kind its field widens to).
        TKind Kind;
        // Coalesce: the number of operands (Slot) and, where Kind is Mixed,
        // the bit of each that is a DOUBLE (Int).
        // Add, Mul, Div: the left (right) operand is an integer to be read as a DOUBLE.
        bool LeftToFloat = false, RightToFloat = false;
        // Load: the field's place in FFields.
        std::int32_t Slot = -1;
        std::int64_t Int = 0;
        double Float = 0;
    };

    TCVXStoredComparison() = default;
    // Appends the steps of Node; False when it is not such an expression.
    bool AddSteps(TCVXExprNode& Node, const ICVXExprRecord* Record, const TCVXFieldDefs& Defs, int Depth);
    bool AddCoalesce(TCVXExprNode& Node, const ICVXExprRecord* Record, const TCVXFieldDefs& Defs, int Depth);
    bool AddLeaf(const TStep& Step);
    // The steps run over a record, the result at Stack[0] (and the right
    // side's at Stack[1]); False where the nodes would raise.
    template <bool Stored>
    bool RunSteps(const std::uint8_t* RecordBuffer, TValue* Stack) const;
    bool AddBinary(TCode Code);
    template <bool Stored>
    TAnswer ValueOn(const std::uint8_t* RecordBuffer, std::int64_t& Int, double& Float) const;

    std::vector<TField> FFields;
    std::vector<TStep> FSteps;
    // The static kinds of the values on the stack while compiling.
    std::vector<TKind> FKinds;
    std::size_t FMaxStack = 0;
    TCVXDataOperator FOp = doEQ;
    // The sides' kinds: two integers compare as 64-bit integers, else both as DOUBLEs.
    TKind FLeftKind = TKind::Int32, FRightKind = TKind::Int32;
    // A side is Mixed: whether it is a DOUBLE is read from its value.
    bool FMixed = false;
    // While CompileValue compiles: where a field node's field lies.
    const std::function<std::int32_t(const TCVXExprNodeField&)>* FFieldOf = nullptr;
    bool FOuterFields = false;
};

}  // namespace dbengine
