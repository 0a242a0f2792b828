#pragma once
// The function library of spreadsheet formulas and the evaluator of a parsed
// formula. A function gets its arguments already evaluated: a range (A1:B3) or
// a single cell reference also as its rectangle, so that the functions over
// cell ranges can walk the cells. Errors pass through: any argument that is an
// error makes the call an error, and so does a cell in a range a function reads.
//
// Functions (names matched without regard to case):
//   numbers  ABS ROUND TRUNC CEILING FRAC FACT INT SIN COS TAN COTAN SINH COSH
//            TANH COTANH ASIN ACOS ATAN ACOTAN LN LOG2 LOG10 EXP RAND RADIANS
//            DEGREES SQR SQRT CUBE CHS POWER
//   compare  LT (larger than) ST (smaller than) EQ CHOOSE
//   ranges   SUM PRODUCT AVERAGE MIN MAX COUNT COUNTA COUNTIF STDEV STDEVP DEVSQ VAR
//   time     HOUR MIN SECOND DAY MONTH YEAR WEEKDAY TODAY NOW NOWDMY NOWMDY
//   logic    AND OR NAND NOR XOR NOT TRUE FALSE
//   text     LEN LOWER UPPER CONCATENATE SUBSTITUTE LEFT RIGHT MID TRIM SEARCH
//            LOOKUP MATCH INDEX
//   constants PI E
// MIN is both the minimum and the minute: with one argument that is not a
// range it is the minute of a date-time, else the minimum of its arguments.
// Dates are day counts since 1899-12-30 with the time of day as fraction.

#include <functional>
#include <span>
#include <string_view>

#include "platform/grid/GridFormula.h"

namespace grid {

// What a formula can see: the sheet's cells, the clock and a random source.
class IFormulaContext {
public:
    virtual ~IFormulaContext() = default;
    // The value of a cell; an error for a cell outside the sheet.
    virtual TFormulaValue CellValue(int col, int row) = 0;
    // Calls visit for every cell of range that is not empty, row by row; stops
    // when visit answers false. Answers false when the range leaves the sheet.
    virtual bool ForEachValue(const TGridRect& range,
                              const std::function<bool(int col, int row, const TFormulaValue&)>& visit) = 0;
    // Now as a date-time; a random number in [0, 1).
    virtual double Now() = 0;
    virtual double Random() = 0;
    // Whether a name the library does not know is one of the program's own
    // functions (which have no calculation: they give an error that says so).
    virtual bool IsCustomFunction(std::u16string_view /*name*/) { return false; }
};

struct TFormulaArg {
    bool IsRange = false;  // written as a range, such as A1:B3
    bool IsRef = false;    // written as a range or a single cell reference
    TGridRect Range;       // the cells, when IsRef
    TFormulaValue Value;   // the value, when not IsRange
};

using TFormulaFunction = TFormulaValue (*)(IFormulaContext& context, std::span<const TFormulaArg> args);

struct TFunctionInfo {
    std::u16string_view Name;
    int MinArgs;
    int MaxArgs;  // -1: any number
    TFormulaFunction Call;
};

std::span<const TFunctionInfo> Functions();
// The library index of a name (any case), or -1.
int FindFunction(std::u16string_view name);

// Evaluates a parsed formula. A formula that did not parse gives its parse
// error; a result that is empty (a reference to an empty cell) becomes 0.
TFormulaValue EvaluateFormula(const TFormula& formula, IFormulaContext& context);

// The text of a value inside a text formula: numbers as NumberToText, Booleans
// as TRUE and FALSE.
rtl::String ValueToText(const TFormulaValue& value);

}  // namespace grid
