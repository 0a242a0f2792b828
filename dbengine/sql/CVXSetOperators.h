#pragma once
// UNION, INTERSECT and EXCEPT of two queries (each with or without ALL): the
// inputs' columns are paired by position, by name (CORRESPONDING) or by a
// list (CORRESPONDING BY). When rows must be compared (anything but UNION
// ALL) both inputs are read sorted by the paired columns and merged; NULL
// equals NULL and sorts below every value. Without ALL the result table's
// unique index on the paired columns drops the repeats the merge lets pass.
//
// A union's columns read straight from the input shown: the left input's
// dataset while the left row is shown, the right one's otherwise. A column
// takes the left field's name and type and the larger of the two sizes.
// Types that cannot be compared (bytes, BLOBs, GUIDs) are left out of a
// union that compares rows.

#include <cstdint>
#include <memory>

#include "dbengine/sql/CVXRelOperators.h"
#include "dbengine/storage/CVXArrays.h"

namespace dbengine {

enum TCVXUnionType : std::uint8_t { autUnion, autIntersect, autExcept };

class TCVXAOUnion : public TCVXAO {
public:
    // Executes both inputs at once (their columns must be known to pair
    // them). FieldList: the CORRESPONDING BY names (nullptr when none; not owned).
    // 10337 for an empty CORRESPONDING BY list, 10339 when no column pairs.
    TCVXAOUnion(std::unique_ptr<TCVXAO> LeftChild, std::unique_ptr<TCVXAO> RightChild, TCVXUnionType UnionType,
                TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor, bool IsCorresponding, bool bDistinct,
                const TCVXFields* FieldList);

    TCVXUnionType UnionType() const { return FUnionType; }
    const TCVXIntegerArray& Fields1() const { return FFields1; }
    const TCVXIntegerArray& Fields2() const { return FFields2; }
    // For tests of the step rules: any other value makes the next step raise 10336.
    void SetUnionTypeForTest(TCVXUnionType Value) { FUnionType = Value; }
    void Execute(bool IsRootAO, TCVXAO* ParentQueryAO, TCVXCursor* ParentCursor) override;
    // A kept tree (CVXKeptTree.cpp) runs its set operator again from the
    // inputs it was built with: an input read through a sorted copy of its
    // rows (SortInputApart) is taken back out of the copy, which goes.
    // False when an input is neither.
    bool InputsAsBuilt(const TCVXAO& Left, const TCVXAO& Right);
    // The inputs' tables, and those of the table nodes kept apart from
    // their sorted copies.
    bool UnlockTables() override;
    // Inputs read through a sorted copy of their filtered rows (see
    // SortInputApart; on this thread; tests read it).
    static inline thread_local std::uint64_t InputsSortedApart = 0;
    // Paired columns compared as the whole numbers their records hold, no
    // value copied (on this thread; tests read it).
    static inline thread_local std::uint64_t WholeNumbersCompared = 0;

protected:
    void InternalFirst() override;
    void InternalNext() override;
    bool InternalGetEof() override;
    std::int32_t InternalGetRecordCount() override;
    // The inputs are read by visible field number until the union is stored.
    bool DirectAccessForDataset() const override { return FIsMaterialized; }
    bool LinksMoveRowByRow() const override { return true; }
    bool ColumnTypeSameInEveryInput(std::int32_t FieldNo) const override {
        return FieldNo >= 0 && static_cast<std::size_t>(FieldNo) < FPairTypesEqual.size() &&
               FPairTypesEqual[static_cast<std::size_t>(FieldNo)];
    }

private:
    // Reads Input, a filtered table whose order its filter cannot serve,
    // through a sorted copy of its filtered rows.
    void SortInputApart(std::unique_ptr<TCVXAO>& Input);
    void AddPair(std::int32_t LeftNo, std::int32_t RightNo, bool ComparesRows, rtl::String& LeftNames,
                 rtl::String& RightNames);
    TCVXCompareResult CompareRows();
    void Step();
    void ShowLeft(bool Left);
    bool LeftEof() { return FLeftAO->Eof(); }
    bool RightEof() { return FRightAO->Eof(); }

    bool FEof = false;
    TCVXUnionType FUnionType;
    TCVXIntegerArray FFields1;
    TCVXIntegerArray FFields2;
    // Per column: its two paired fields have one stored type.
    std::vector<bool> FPairTypesEqual;
    TCVXCompareResult FCompareResult = cmprEqual;
    // The values CompareRows reads, kept from row to row: a value of the
    // size the last one had is read into its buffer, none allocated per row.
    TCVXVariant FCompareLeft, FCompareRight;
    // Per column, where both paired fields hold whole numbers: where each
    // lies in its input's memory record, worked out at the first row of each
    // read (PlanWholeNumbers); CompareRows then compares the two numbers as
    // read there, with no value copied. Empty for a column of another type.
    struct TWholeNumberPair {
        bool Planned = false;
        TCVXDataSet::TStoredNumber Left, Right;
    };
    std::vector<TWholeNumberPair> FWholeNumbers;
    void PlanWholeNumbers();
    bool FFirstTimeCalled = false;
    bool FShowLeft = true;
    // A kept tree's input while a sorted copy of its rows stands in its
    // place (SortInputApart), left and right.
    std::unique_ptr<TCVXAO> FSortedApart[2];
};

}  // namespace dbengine
