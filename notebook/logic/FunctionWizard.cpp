/*
 * Holds the function catalogue as text lines and turns a chosen line into a cell formula.
 * ChooseCategory has Entries copy and sort the tables of a category into FList and selects the
 * first row; Select moves the selection, and Formula passes the selected line with Param to
 * BuildFormula. The lines are both display text and input: BuildFormula takes the function name
 * out of the line itself, so the wording of an entry decides the formula. The selection is a row
 * of the current FList and is set anew whenever that list changes.
 */
#include "notebook/logic/FunctionWizard.h"

#include <algorithm>
#include <array>

namespace notebook {

namespace {

// BuildFormula parses these lines, as it does those of the tables below. A function with
// parameters needs "(" straight after its name. One without, like RAND, needs ":" after the name
// and no "(" anywhere in its description, or the description would be cut into the formula. A
// function line must also have at least 6 characters, since shorter ones count as constants.
const char* const kSingle[] = {
    "ABS(parameter): absolute value of the parameter",
    "ROUND(parameter; decimals): rounds the parameter to the given number of decimals",
    "TRUNC(parameter; decimals): cuts the parameter off after the given number of decimals",
    "CEILING(parameter; significance) : rounds the parameter to the nearest multiple of significance",
    "FRAC(parameter): fractional part of the parameter",
    "FACT(parameter): factorial of the parameter",
    "INT(parameter): the parameter rounded down to a whole number",
    "SIN(parameter): sine of the parameter (in radians)",
    "COS(parameter): cosine of the parameter (in radians)",
    "TAN(parameter): tangent of the parameter (in radians)",
    "COTAN(parameter): cotangent of the parameter (in radians)",
    "SINH(parameter): hyperbolic sine of the parameter",
    "COSH(parameter): hyperbolic cosine of the parameter",
    "TANH(parameter): hyperbolic tangent of the parameter",
    "COTANH(parameter): hyperbolic cotangent of the parameter",
    "ASIN(parameter): arc sine of the parameter, in radians",
    "ACOS(parameter): arc cosine of the parameter, in radians",
    "ATAN(parameter): arc tangent of the parameter, in radians",
    "ACOTAN(parameter): arc cotangent of the parameter, in radians",
    "LN(parameter): natural logarithm of the parameter",
    "LOG2(parameter): logarithm to base 2 of the parameter",
    "LOG10(parameter): logarithm to base 10 of the parameter",
    "EXP(parameter): e raised to the power of the parameter",
    "RAND: a random number from 0 up to 1",
    "RADIANS(parameter): converts degrees to radians",
    "DEGREES(parameter): converts radians to degrees",
    "SQR(parameter): square of the parameter",
    "SQRT(parameter): square root of value",
    "CUBE(parameter): cube of the parameter",
    "CHS(parameter): changes the sign of the parameter",
    "POWER(parameter; exponent): the parameter raised to the power of exponent",
};

const char* const kMulti[] = {
    "LT(value1; value2): TRUE when value1 is larger than value2",
    "ST(value1; value2): TRUE when value1 is smaller than value2",
    "EQ(value1; value2): TRUE when both values are equal",
    "CHOOSE(index; value1; value2; ...): the value at the position given by index",
};

const char* const kRange[] = {
    "SUM(range): sum of all cell values in range",
    "PRODUCT(range): product of all cell values in range",
    "AVERAGE(range): average of the cell values in range",
    "MIN(range): smallest cell value in range",
    "MAX(range): largest cell value in range",
    "COUNT(range): number of cells in range holding numbers",
    "COUNTA(range): number of cells in range that are not empty",
    "COUNTIF(range; criterion): number of cells in range that meet the criterion, such as \">5\"",
    "STDEV(range): standard deviation of a sample",
    "STDEVP(range): standard deviation of a whole population",
    "DEVSQ(range): sum of the squared deviations from the average",
    "VAR(range): variance of a sample",
};

// MIN stands here for minutes and in kRange for the smallest value. The lines differ, so "All
// functions" shows both, the range one first, and both build a formula starting "=MIN(".
const char* const kDateTime[] = {
    "HOUR(time): hour of a date-time value",
    "MIN(time): minute of a date-time value",
    "SECOND(time): second of a date-time value",
    "DAY(date): day of the month of a date",
    "MONTH(date): month of a date",
    "YEAR(date): year of a date",
    "WEEKDAY(date): day of the week of a date, 1 for Sunday to 7 for Saturday",
    "TODAY: gets the current date",
    "NOW: gets the current date and time",
    "NOWDMY: gets the current date as text in format Day/Month/Year",
    "NOWMDY: gets the current date as text in format Month/Day/Year",
};

// TRUE and FALSE carry a description here, which makes them other entries than the bare True and
// False of kConstants; "All functions" lists both kinds.
const char* const kLogical[] = {
    "AND(value1; value2; ...): TRUE when all values are true",
    "OR(value1; value2; ...): TRUE when any value is true",
    "NAND(value1; value2; ...): TRUE when not all values are true",
    "NOR(value1; value2; ...): TRUE when no value is true",
    "XOR(value1; value2; ...): TRUE when an odd number of values are true",
    "NOT(value): the opposite truth value",
    "TRUE: the truth value TRUE",
    "FALSE: the truth value FALSE",
};

const char* const kString[] = {
    "LEN(text): number of characters of text",
    "LOWER(text): text in lower case",
    "UPPER(text): text in upper case",
    "CONCATENATE(text1; text2; ...): joins the texts into one",
    "SUBSTITUTE(text; old; new): text with every old text replaced by new",
    "LEFT(text; count): the first count characters of text",
    "RIGHT(text; count): the last count characters of text",
    "MID(text; start; count): count characters of text from position start",
    "TRIM(text): text without blanks at both ends",
    "SEARCH(find; text): position of find in text, without regard to case",
    "LOOKUP(value; range; results): the result beside the largest value of range not above value",
    "MATCH(value; range; type): position of value in range",
    "INDEX(range; row; column): the value of a cell of range",
};

// Stored order; shown in this order after the functions of "All functions".
const char* const kConstants[] = {"PI", "E", "True", "False"};

// N is deduced from the table, so a line can be added to or taken from a table without a count to
// keep up to date.
template <std::size_t N>
QStringList ListOf(const char* const (&entries)[N]) {
    QStringList list;
    for (const char* e : entries) list << QString::fromUtf8(e);
    return list;
}

// The whole line is compared, not just the name, so punctuation counts: "(" sorts before letters,
// which puts COS before COSH, and LOG10 comes before LOG2 because "1" is less than "2". Entries
// equal but for case keep their table order.
void SortCaseless(QStringList& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}

}  // namespace

// The position of a text is the number of its category, Constants being 0 and String functions 7,
// so a change here needs the same change in the order of TFunctionCategory.
QStringList TFunctionWizard::CategoryNames() {
    return {u"Constants"_qs,          u"All functions"_qs,        u"Single parameter functions"_qs,
            u"Multi parameter functions"_qs, u"Cell range functions"_qs, u"Date & Time functions"_qs,
            u"Logical functions"_qs,  u"String functions"_qs};
}

QStringList TFunctionWizard::Entries(TFunctionCategory category) {
    QStringList list;
    switch (category) {
        case TFunctionCategory::fcConstants: list = ListOf(kConstants); break;
        case TFunctionCategory::fcSingleParameter: list = ListOf(kSingle); break;
        case TFunctionCategory::fcMultiParameter: list = ListOf(kMulti); break;
        case TFunctionCategory::fcCellRange: list = ListOf(kRange); break;
        case TFunctionCategory::fcDateTime: list = ListOf(kDateTime); break;
        case TFunctionCategory::fcLogical: list = ListOf(kLogical); break;
        case TFunctionCategory::fcString: list = ListOf(kString); break;
        case TFunctionCategory::fcAllFunctions: {
            list << ListOf(kSingle) << ListOf(kMulti) << ListOf(kRange) << ListOf(kDateTime) << ListOf(kLogical)
                 << ListOf(kString);
            // Duplicates are whole lines that match exactly, case included; two entries that share
            // just a name both stay.
            list.removeDuplicates();
            SortCaseless(list);
            // Returns from inside the switch so that the constants, added after the sort, escape
            // the sort at the end. The list thus closes with PI, E, True, False, while the
            // Constants category itself shows E, False, PI, True.
            return list << ListOf(kConstants);
        }
    }
    SortCaseless(list);
    return list;
}

QString TFunctionWizard::BuildFormula(const QString& entry, const QString& param) {
    // The longest constant, False, has 5 characters, so the length alone sets constants apart and
    // no ":" is needed in them. The parameter is ignored here.
    if (entry.size() < 6) return u'=' + entry;
    const qsizetype paren = entry.indexOf(u'(');
    // The first "(" ends the name; the parameter names and the description after it are dropped.
    // The entry for POWER with the parameter " A1;2 " gives "=POWER(A1;2)", and an empty parameter
    // gives "=POWER()". The parameter text is not checked.
    if (paren >= 0) return u'=' + entry.left(paren + 1) + param.trimmed() + u')';
    const QString name = entry.left(entry.indexOf(u':')).trimmed();
    // This name is not written into the cell as a function but replaced by an expression that
    // joins the parts of NOW with slashes.
    if (name == u"NOWDMY") return u"=CONCATENATE(DAY(NOW),\"/\",MONTH(NOW),\"/\",YEAR(NOW))"_qs;
    if (name == u"NOWMDY") return u"=CONCATENATE(MONTH(NOW),\"/\",DAY(NOW),\"/\",YEAR(NOW))"_qs;
    return u'=' + name;
}

TFunctionWizard::TFunctionWizard(const QString& param) : Param(param) {
    ChooseCategory(TFunctionCategory::fcAllFunctions);
}

// Replacing the list would leave an old row number pointing at some other entry, so the selection
// restarts at the first row.
void TFunctionWizard::ChooseCategory(TFunctionCategory category) {
    FCategory = category;
    FList = Entries(category);
    FSelected = FList.isEmpty() ? -1 : 0;
}

void TFunctionWizard::Select(int row) { FSelected = row >= 0 && row < FList.size() ? row : -1; }

// Reads Param at the time of the call, so a parameter edited after the entry was chosen still
// counts.
QString TFunctionWizard::Formula() const {
    if (FSelected < 0) return {};
    return BuildFormula(FList[FSelected], Param);
}

}  // namespace notebook
