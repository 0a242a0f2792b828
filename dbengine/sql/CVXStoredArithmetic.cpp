// Number comparisons on record bytes: see CVXStoredArithmetic.h.
#include "dbengine/sql/CVXStoredArithmetic.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dbengine/core/CVXFieldManager.h"
#include "dbengine/storage/CVXMetadata.h"

namespace dbengine {

struct TCVXStoredComparison::TValue {
    std::int64_t Int;
    double Float;
    bool Null;
    // A value of Mixed kind that is a DOUBLE (Float) rather than a whole number
    // (Int); set by COALESCE, read only after it (the stack stays uninitialised).
    bool IsFloat;
};

namespace {

using TKind = TCVXStoredComparison::TKind;

// Deeper expressions go the general way; a filter's arithmetic is far shallower.
constexpr std::size_t kMaxStack = 16;

// The kind a value of type T takes in the arithmetic (narrow and unsigned
// integers widened as the arithmetic node widens them); False for a type the
// bytes are not read for.
bool KindOf(TCVXBaseFieldType T, TKind& Kind) {
    switch (T) {
        case bftSignedInt8:
        case bftSignedInt16:
        case bftSignedInt32:
        case bftUnsignedInt8:
        case bftUnsignedInt16: Kind = TKind::Int32; return true;
        case bftSignedInt64:
        case bftUnsignedInt32: Kind = TKind::Int64; return true;
        case bftDouble: Kind = TKind::Float; return true;
        default: return false;
    }
}

template <class T>
std::int64_t Load(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<std::int64_t>(v);
}

using TValue = TCVXStoredComparison::TValue;

double AsFloat(const TValue& V, bool FromInteger) { return FromInteger ? static_cast<double>(V.Int) : V.Float; }

// As the variant's arithmetic on two integers of type T: +, - and * wrap in
// the width of T; a division by zero and the lowest value divided by -1 raise.
template <class T>
bool IntegerOp(TValue& A, std::int64_t B, bool Mul, bool Div) {
    using U = std::make_unsigned_t<T>;
    const T a = static_cast<T>(A.Int), b = static_cast<T>(B);
    if (Div) {
        if (b == 0 || (a == std::numeric_limits<T>::min() && b == -1)) return false;
        A.Int = a / b;
    } else if (Mul) {
        A.Int = static_cast<T>(static_cast<U>(static_cast<U>(a) * static_cast<U>(b)));
    } else {
        A.Int = static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
    }
    return true;
}

// As the variant's arithmetic on two DOUBLE values: a division by zero and a
// result that is not finite from finite operands raise.
bool FloatOp(double a, double b, bool Mul, bool Div, double& R) {
    if (Div) {
        if (b == 0) return false;
        R = a / b;
    } else {
        R = Mul ? a * b : a + b;
    }
    return std::isfinite(R) || !std::isfinite(a) || !std::isfinite(b);
}

// The first of the N values from First on that is not NULL, at First;
// DoubleBits: which of them are DOUBLEs. Kept out of the loop of the plain
// arithmetic, which a filter runs for every row.
[[gnu::noinline]] void Coalesce(TValue* First, std::size_t N, std::int64_t DoubleBits) {
    std::size_t i = 0;
    while (i < N && First[i].Null) ++i;
    if (i == N) return;  // all NULL: the first is NULL already
    First[0] = First[i];
    First[0].IsFloat = ((DoubleBits >> i) & 1) != 0;
}

// ABS of V in place, as the function node takes it; False where the node
// raises (NULL, the lowest whole number of the width).
[[gnu::noinline]] bool Absolute(TValue& V, TKind Kind) {
    if (V.Null) return false;
    if (Kind == TKind::Float || (Kind == TKind::Mixed && V.IsFloat)) {
        if (V.Float < 0) V.Float = -V.Float;
        return true;
    }
    const std::int64_t lowest =
        Kind == TKind::Int64 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int32_t>::min();
    if (V.Int == lowest) return false;
    if (V.Int < 0) V.Int = -V.Int;
    return true;
}

}  // namespace

std::unique_ptr<TCVXStoredComparison> TCVXStoredComparison::Compile(TCVXExprNode& Left, TCVXExprNode& Right,
                                                                    TCVXDataOperator Op,
                                                                    const ICVXExprRecord* Record,
                                                                    const TCVXFieldDefs& Defs) {
    if (Op != doEQ && Op != doNE && Op != doGT && Op != doLT && Op != doGE && Op != doLE) return nullptr;
    std::unique_ptr<TCVXStoredComparison> c(new TCVXStoredComparison());
    c->FOp = Op;
    if (!c->AddSteps(Left, Record, Defs, 0) || !c->AddSteps(Right, Record, Defs, 0) || c->FFields.empty() ||
        c->FKinds.size() != 2)
        return nullptr;
    c->FLeftKind = c->FKinds[0];
    c->FRightKind = c->FKinds[1];
    c->FMixed = c->FLeftKind == TKind::Mixed || c->FRightKind == TKind::Mixed;
    c->FKinds.clear();
    return c;
}

std::unique_ptr<TCVXStoredComparison> TCVXStoredComparison::CompileValue(
    TCVXExprNode& Node, const std::function<std::int32_t(const TCVXExprNodeField&)>& FieldOf,
    const TCVXFieldDefs& Defs, bool OuterFields) {
    std::unique_ptr<TCVXStoredComparison> c(new TCVXStoredComparison());
    c->FFieldOf = &FieldOf;
    c->FOuterFields = OuterFields;
    const bool compiled = c->AddSteps(Node, nullptr, Defs, 0);
    c->FFieldOf = nullptr;
    c->FOuterFields = false;
    if (!compiled || c->FFields.empty() || c->FKinds.size() != 1 || c->FKinds[0] == TKind::Mixed) return nullptr;
    c->FLeftKind = c->FKinds[0];
    c->FKinds.clear();
    return c;
}

bool TCVXStoredComparison::AddSteps(TCVXExprNode& Node, const ICVXExprRecord* Record, const TCVXFieldDefs& Defs,
                                    int Depth) {
    if (Depth > MaxExpressionTreeDepth) return false;
    if (auto* field = dynamic_cast<TCVXExprNodeField*>(&Node)) {
        const std::int32_t no = FFieldOf ? (*FFieldOf)(*field) : field->FieldNo();
        if ((!FFieldOf && field->Record() != Record) || (field->FGetFromParent && !FOuterFields) || no < 0 ||
            no >= Defs.Count())
            return false;
        const TCVXFieldDef& def = Defs.GetDef(no);
        TStep s{TCode::Load, TKind::Int32};
        if (def.BaseFieldType != field->BaseFieldType() || !KindOf(def.BaseFieldType, s.Kind)) return false;
        s.Slot = static_cast<std::int32_t>(FFields.size());
        FFields.push_back({no, def.BaseFieldType, def.MemoryOffset, -1});
        return AddLeaf(s);
    }
    if (auto* constant = dynamic_cast<TCVXExprNodeConst*>(&Node)) {
        const TCVXVariant& v = constant->Value;
        TStep s{TCode::Constant, TKind::Int32};
        if (v.IsNull() || !KindOf(v.DataType(), s.Kind)) return false;
        if (s.Kind == TKind::Float)
            s.Float = v.AsDouble();
        else
            s.Int = v.AsInt64();
        return AddLeaf(s);
    }
    if (auto* coalesce = dynamic_cast<TCVXExprNodeCase*>(&Node))
        return coalesce->Kind() == TCVXExprNodeCase::TKind::Coalesce && AddCoalesce(Node, Record, Defs, Depth);
    if (!dynamic_cast<TCVXExprNodeArithmetic*>(&Node)) return false;
    const std::size_t n = Node.ChildCount();
    switch (Node.Operator) {
        // The sum of all operands from the first on (a subtraction is the
        // addition of a negated operand); the product likewise.
        case doADD:
        case doMUL: {
            if (n == 0 || !AddSteps(Node.Child(0), Record, Defs, Depth + 1)) return false;
            for (std::size_t i = 1; i < n; ++i)
                if (!AddSteps(Node.Child(i), Record, Defs, Depth + 1) ||
                    !AddBinary(Node.Operator == doADD ? TCode::Add : TCode::Mul))
                    return false;
            return true;
        }
        case doDIV:
            return n == 2 && AddSteps(Node.Child(0), Record, Defs, Depth + 1) &&
                   AddSteps(Node.Child(1), Record, Defs, Depth + 1) && AddBinary(TCode::Div);
        case doSUB:
            if (n != 1 || !AddSteps(Node.Child(0), Record, Defs, Depth + 1) || FKinds.back() == TKind::Mixed)
                return false;
            FSteps.push_back({TCode::Negate, FKinds.back()});
            return true;
        case doABS:
            if (n != 1 || !AddSteps(Node.Child(0), Record, Defs, Depth + 1)) return false;
            FSteps.push_back({TCode::Abs, FKinds.back()});
            return true;
        default: return false;
    }
}

// COALESCE(column, ...): the value of its first operand that is not NULL,
// in that operand's type, so whole numbers of one width or DOUBLEs alike
// give their kind, and a mix of INTEGER-wide numbers with DOUBLEs gives a
// Mixed value. A first operand that reads no column is left to the tree.
bool TCVXStoredComparison::AddCoalesce(TCVXExprNode& Node, const ICVXExprRecord* Record, const TCVXFieldDefs& Defs,
                                       int Depth) {
    const std::size_t n = Node.ChildCount();
    if (n == 0 || n > kMaxStack || !dynamic_cast<TCVXExprNodeField*>(&Node.Child(0))) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (!AddSteps(Node.Child(i), Record, Defs, Depth + 1)) return false;
    TStep s{TCode::Coalesce, FKinds[FKinds.size() - n]};
    s.Slot = static_cast<std::int32_t>(n);
    bool whole = false, floats = false;
    for (std::size_t i = 0; i < n; ++i) {
        const TKind k = FKinds[FKinds.size() - n + i];
        if (k != s.Kind) s.Kind = TKind::Mixed;
        if (k == TKind::Float) {
            floats = true;
            s.Int |= std::int64_t{1} << i;
        } else {
            whole = whole || k == TKind::Int32;
            // A LARGEINT beside a DOUBLE, or beside an INTEGER (whose
            // arithmetic wraps at another width), is left to the tree.
            if (k != TKind::Int32 && s.Kind == TKind::Mixed) return false;
        }
    }
    if (s.Kind == TKind::Mixed && !(whole && floats)) return false;
    FKinds.resize(FKinds.size() - n + 1);
    FKinds.back() = s.Kind;
    FSteps.push_back(s);
    return true;
}

// A value pushed on the stack; False when the stack would grow too deep.
bool TCVXStoredComparison::AddLeaf(const TStep& Step) {
    FSteps.push_back(Step);
    FKinds.push_back(Step.Kind);
    FMaxStack = std::max(FMaxStack, FKinds.size());
    return FMaxStack <= kMaxStack;
}

// Both operands are brought to their common type, as the variant's arithmetic
// brings them: a DOUBLE on either side makes both DOUBLE, else a LARGEINT both LARGEINT.
bool TCVXStoredComparison::AddBinary(TCode Code) {
    if (FKinds.size() < 2) return false;
    const TKind b = FKinds.back();
    FKinds.pop_back();
    const TKind a = FKinds.back();
    if (a == TKind::Mixed || b == TKind::Mixed) return false;
    TStep s{Code, TKind::Int32};
    if (a == TKind::Float || b == TKind::Float)
        s.Kind = TKind::Float;
    else if (a == TKind::Int64 || b == TKind::Int64)
        s.Kind = TKind::Int64;
    s.LeftToFloat = s.Kind == TKind::Float && a != TKind::Float;
    s.RightToFloat = s.Kind == TKind::Float && b != TKind::Float;
    FKinds.back() = s.Kind;
    FSteps.push_back(s);
    return true;
}

template <bool Stored>
[[gnu::always_inline]] inline bool TCVXStoredComparison::RunSteps(const std::uint8_t* RecordBuffer,
                                                                  TValue* stack) const {
    std::size_t top = 0;
    for (const TStep& s : FSteps) {
        switch (s.Code) {
            case TCode::Load: {
                const TField& f = FFields[static_cast<std::size_t>(s.Slot)];
                TValue& v = stack[top++];
                v.Null = IsFieldNull(RecordBuffer, f.FieldNo);
                if (v.Null) break;
                const std::uint8_t* p = RecordBuffer + (Stored ? f.StoredOffset : f.Offset);
                switch (f.Type) {
                    case bftSignedInt8: v.Int = Load<std::int8_t>(p); break;
                    case bftSignedInt16: v.Int = Load<std::int16_t>(p); break;
                    case bftSignedInt32: v.Int = Load<std::int32_t>(p); break;
                    case bftSignedInt64: v.Int = Load<std::int64_t>(p); break;
                    case bftUnsignedInt8: v.Int = Load<std::uint8_t>(p); break;
                    case bftUnsignedInt16: v.Int = Load<std::uint16_t>(p); break;
                    case bftUnsignedInt32: v.Int = Load<std::uint32_t>(p); break;
                    default: std::memcpy(&v.Float, p, sizeof v.Float); break;
                }
                break;
            }
            case TCode::Constant: stack[top++] = TValue{s.Int, s.Float, false, false}; break;
            case TCode::Coalesce:
                top -= static_cast<std::size_t>(s.Slot) - 1;
                Coalesce(stack + top - 1, static_cast<std::size_t>(s.Slot), s.Int);
                break;
            case TCode::Abs:
                if (!Absolute(stack[top - 1], s.Kind)) return false;
                break;
            case TCode::Negate: {
                TValue& v = stack[top - 1];
                if (v.Null) break;
                if (s.Kind == TKind::Float) {
                    v.Float = -v.Float;
                    break;
                }
                const std::int64_t lowest = s.Kind == TKind::Int32 ? std::numeric_limits<std::int32_t>::min()
                                                                   : std::numeric_limits<std::int64_t>::min();
                if (v.Int == lowest) return false;
                v.Int = -v.Int;
                break;
            }
            default: {
                TValue& a = stack[top - 2];
                const TValue& b = stack[--top];
                // NULL on either side is NULL, before any check of the values.
                if (a.Null || b.Null) {
                    a.Null = true;
                    break;
                }
                const bool mul = s.Code == TCode::Mul, div = s.Code == TCode::Div;
                bool ok;
                if (s.Kind == TKind::Float)
                    ok = FloatOp(AsFloat(a, s.LeftToFloat), AsFloat(b, s.RightToFloat), mul, div, a.Float);
                else if (s.Kind == TKind::Int32)
                    ok = IntegerOp<std::int32_t>(a, b.Int, mul, div);
                else
                    ok = IntegerOp<std::int64_t>(a, b.Int, mul, div);
                if (!ok) return false;
                break;
            }
        }
    }
    return true;
}

template <bool Stored>
TCVXStoredComparison::TAnswer TCVXStoredComparison::Match(const std::uint8_t* RecordBuffer) const {
    TValue stack[kMaxStack];
    if (!RunSteps<Stored>(RecordBuffer, stack)) return TAnswer::Raise;
    const TValue& l = stack[0];
    const TValue& r = stack[1];
    if (l.Null || r.Null) return TAnswer::Null;
    bool below, above;
    bool leftFloat = FLeftKind == TKind::Float, rightFloat = FRightKind == TKind::Float;
    if (FMixed) {
        leftFloat = leftFloat || (FLeftKind == TKind::Mixed && l.IsFloat);
        rightFloat = rightFloat || (FRightKind == TKind::Mixed && r.IsFloat);
    }
    if (leftFloat || rightFloat) {
        // As the comparison orders a DOUBLE with a number: both as DOUBLE
        // values, neither below the other being equal (a NaN too).
        const double x = AsFloat(l, !leftFloat), y = AsFloat(r, !rightFloat);
        below = x < y;
        above = y < x;
    } else {
        below = l.Int < r.Int;
        above = r.Int < l.Int;
    }
    bool holds = false;
    switch (FOp) {
        case doEQ: holds = !below && !above; break;
        case doNE: holds = below || above; break;
        case doGT: holds = above; break;
        case doLT: holds = below; break;
        case doGE: holds = !below; break;
        default: holds = !above; break;
    }
    return holds ? TAnswer::Yes : TAnswer::No;
}

template <bool Stored>
TCVXStoredComparison::TAnswer TCVXStoredComparison::ValueOn(const std::uint8_t* RecordBuffer, std::int64_t& Int,
                                                             double& Float) const {
    TValue stack[kMaxStack];
    if (!RunSteps<Stored>(RecordBuffer, stack)) return TAnswer::Raise;
    if (stack[0].Null) return TAnswer::Null;
    Int = stack[0].Int;
    Float = stack[0].Float;
    return TAnswer::Yes;
}

TCVXStoredComparison::TAnswer TCVXStoredComparison::Value(const std::uint8_t* RecordBuffer, std::int64_t& Int,
                                                           double& Float) const {
    return ValueOn<false>(RecordBuffer, Int, Float);
}

TCVXStoredComparison::TAnswer TCVXStoredComparison::StoredValue(const std::uint8_t* RecordBuffer, std::int64_t& Int,
                                                                 double& Float) const {
    return ValueOn<true>(RecordBuffer, Int, Float);
}

TCVXBaseFieldType TCVXStoredComparison::ValueType() const {
    switch (FLeftKind) {
        case TKind::Int32: return bftSignedInt32;
        case TKind::Int64: return bftSignedInt64;
        default: return bftDouble;
    }
}

bool TCVXStoredComparison::ValueOf(const std::uint8_t* RecordBuffer, TCVXVariant& Value) const {
    std::int64_t whole = 0;
    double real = 0;
    const TAnswer answer = this->Value(RecordBuffer, whole, real);
    if (answer == TAnswer::Raise) return false;
    const TCVXBaseFieldType type = ValueType();
    // The last row's buffer takes the number where it holds the type.
    if (Value.DataType() != type || Value.IsDataLinked()) Value.Clear(type);
    if (answer == TAnswer::Null)
        Value.SetNull(type);
    else if (FLeftKind == TKind::Int32)
        Value.SetAsInteger(static_cast<std::int32_t>(whole));
    else if (FLeftKind == TKind::Int64)
        Value.SetAsInt64(whole);
    else
        Value.SetAsDouble(real);
    return true;
}

template TCVXStoredComparison::TAnswer TCVXStoredComparison::Match<false>(const std::uint8_t*) const;
template TCVXStoredComparison::TAnswer TCVXStoredComparison::Match<true>(const std::uint8_t*) const;

}  // namespace dbengine
