#pragma once
// Formulas of spreadsheet cells: the value a cell computes to, cell and range
// names, the parser that turns a formula text into a tree, and the rewriting
// of a formula's references when rows or columns are inserted or removed.
//
// Syntax of a formula text: "=" followed by an expression of numbers (1, 2.5,
// 1e3), texts in double quotes ("" inside for a quote), cell references (B3,
// $B$3; column letters then the row, both counted from 1 as the grid's data
// cells are), ranges (A1:C4), function calls NAME(a; b) whose arguments are
// separated by ";" or ",", names of functions that take no argument written
// alone or with "()" (PI, NOW, TRUE), the operators + - * / ^ & = <> < > <= >=
// and parentheses. Names are matched without regard to case. "#REF!" stands
// where a reference lost its cell to a removed row or column.
//
// The parser never raises and never recurses without bound: a text that does
// not parse, that nests deeper than MaxNesting, builds a tree deeper than
// MaxTreeDepth or is longer than MaxFormulaLength gives a formula that is not
// Ok(), which evaluates to an error. Std-only, so the fuzz target drives it
// without Qt.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/grid/GridData.h"

namespace grid {

enum class TValueKind : std::uint8_t { vkEmpty, vkNumber, vkText, vkBool, vkError };

// What a cell holds for the formulas that read it, or what a formula computed.
struct TFormulaValue {
    TValueKind Kind = TValueKind::vkEmpty;
    double Number = 0;  // the number, or 1/0 for a Boolean
    rtl::String Text;   // the text, or why an error happened

    // A number that is not finite (an overflow, 0/0) is an error.
    static TFormulaValue Num(double value);
    static TFormulaValue Str(rtl::String text);
    static TFormulaValue Bool(bool value);
    static TFormulaValue Error(rtl::String why);

    bool IsError() const { return Kind == TValueKind::vkError; }
    bool IsEmpty() const { return Kind == TValueKind::vkEmpty; }
    bool operator==(const TFormulaValue&) const = default;
};

// "A".."Z", "AA".. for column 1, 2, ...; empty for a column below 1.
rtl::String ColumnName(int col);
// "B3" for (2, 3).
rtl::String CellName(int col, int row);
// "A1:A5" for a range, "B3" when it is a single cell: the grid's range names.
rtl::String RangeName(const TGridRect& range);
// Reads "B3", "$b$3" and the like (nothing else around it); false when the text
// is not a cell name or names a cell beyond the grid's limits.
bool ParseCellName(std::u16string_view text, int& col, int& row);

// A cell text as a number: blanks around it are ignored, "." is the decimal
// separator and "," may stand between digits as a thousands separator.
bool TryTextToNumber(std::u16string_view text, double& value);
// The shortest plain text of a number: "5", "0.25", "1E+20" (what a number
// becomes inside a text formula).
rtl::String NumberToText(double value);
// A number in a cell format: an optional text, "%", an optional "." and a count
// of decimals (0 to 30), one of f e g (or F E G), an optional text ("%%" for a
// percent sign in the texts). Any other format shows the number as NumberToText
// does: a format that comes from a file never reaches printf.
rtl::String FormatNumber(std::u16string_view format, double value);

enum class TNodeKind : std::uint8_t {
    nkNumber,    // Number
    nkText,      // Text
    nkCell,      // Ref (one cell)
    nkRange,     // Ref
    nkRefError,  // "#REF!"
    nkNegate,    // Args[0]
    nkBinary,    // Op, Args[0], Args[1]
    nkCall,      // Function (library index, or -1 when unknown), Text = name as written, Args
};

enum class TBinaryOp : std::uint8_t { boAdd, boSub, boMul, boDiv, boPow, boConcat, boEq, boNe, boLt, boGt, boLe, boGe };

struct TFormulaNode {
    TNodeKind Kind = TNodeKind::nkNumber;
    TBinaryOp Op = TBinaryOp::boAdd;
    int Function = -1;
    double Number = 0;
    rtl::String Text;
    TGridRect Ref;
    std::vector<int> Args;  // indexes into the formula's nodes
};

class TFormula {
public:
    static constexpr int MaxNesting = 100;          // parentheses, calls and signs inside each other
    static constexpr int MaxTreeDepth = 1000;       // operator chains such as 1+1+...+1
    static constexpr std::size_t MaxFormulaLength = 65536;

    bool Ok() const { return FError.empty(); }
    const rtl::String& Error() const { return FError; }
    const std::vector<TFormulaNode>& Nodes() const { return FNodes; }
    int Root() const { return FRoot; }
    // Every cell and range the formula reads, each once, in the order written.
    const std::vector<TGridRect>& References() const { return FReferences; }

private:
    friend class TFormulaParser;
    std::vector<TFormulaNode> FNodes;
    int FRoot = -1;
    rtl::String FError;
    std::vector<TGridRect> FReferences;
};

// Parses a formula cell's text, "=" included. A text without the "=" is not a formula.
TFormula ParseFormula(std::u16string_view text);

// The formula text after `count` lines were inserted before line `at` (count > 0)
// or the lines [at, at - count) removed (count < 0); rows when `rows`, else
// columns. References behind the change move with their cells, a range the
// change falls inside grows or shrinks, and a reference whose cells are all
// removed becomes "#REF!". Everything else of the text is kept as written; a
// text that does not read as a formula comes back unchanged.
rtl::String ShiftFormulaReferences(std::u16string_view formula, bool rows, int at, int count);

}  // namespace grid
