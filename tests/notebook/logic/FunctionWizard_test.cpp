// The function wizard's catalogue, list order and the formulas it writes; every
// entry names a function the formula engine knows, and every formula it can
// write parses.
#include <gtest/gtest.h>

#include "notebook/logic/FunctionWizard.h"
#include "platform/grid/GridFormula.h"
#include "platform/grid/GridFunctions.h"

namespace notebook {
namespace {

// Checks the function wizard against the formula engine: the catalogue's entries and their order,
// the formula built from an entry and a parameter, and the selection that drives both. Entries are
// plain display strings, so the function name has to be cut out of the text before the engine can
// look it up. The static functions are tested first, then a wizard object whose category,
// selection and parameter together decide the formula.
QString NameOf(const QString& entry) {
    const qsizetype paren = entry.indexOf(u'('), colon = entry.indexOf(u':');
    // The name ends at whichever comes first, parenthesis or colon: "SQRT(parameter): ..." is cut
    // at 4, "NOW: ..." at 3. "PI" has neither, and left(-1) returns the whole string.
    return entry.left(paren >= 0 && (colon < 0 || paren < colon) ? paren : colon).trimmed();
}

TEST(FunctionWizard, AllFunctionsListsTheSeventyNineSortedThenTheConstantsInStoredOrder) {
    const QStringList all = TFunctionWizard::Entries(TFunctionCategory::fcAllFunctions);
    // The seven category sizes checked below also add up to 83, so a new entry changes its
    // category's size and this total.
    ASSERT_EQ(all.size(), 79 + 4);
    const QStringList functions = all.mid(0, 79);
    // The comparison is strict, so two functions whose names and texts differ only in case would
    // fail as well.
    for (qsizetype i = 1; i < functions.size(); ++i)
        EXPECT_LT(functions[i - 1].compare(functions[i], Qt::CaseInsensitive), 0) << functions[i].toStdString();
    EXPECT_EQ(all.mid(79), (QStringList{u"PI"_qs, u"E"_qs, u"True"_qs, u"False"_qs}));
    EXPECT_EQ(all.count(u"SQRT(parameter): square root of value"_qs), 1);
    EXPECT_TRUE(all.contains(u"CEILING(parameter; significance) : rounds the parameter to the nearest multiple of significance"_qs));
    EXPECT_TRUE(all.contains(u"NOWDMY: gets the current date as text in format Day/Month/Year"_qs));
    // The categories hold 4 + 31 + 4 + 12 + 11 + 8 + 13 entries; each list is sorted without regard to case.
    const std::pair<TFunctionCategory, int> sizes[] = {
        {TFunctionCategory::fcConstants, 4},  {TFunctionCategory::fcSingleParameter, 31},
        {TFunctionCategory::fcMultiParameter, 4}, {TFunctionCategory::fcCellRange, 12},
        {TFunctionCategory::fcDateTime, 11},  {TFunctionCategory::fcLogical, 8}, {TFunctionCategory::fcString, 13}};
    for (const auto& [category, size] : sizes) {
        const QStringList list = TFunctionWizard::Entries(category);
        EXPECT_EQ(list.size(), size) << static_cast<int>(category);
        for (qsizetype i = 1; i < list.size(); ++i) EXPECT_LE(list[i - 1].compare(list[i], Qt::CaseInsensitive), 0);
    }
    // The same four constants are sorted here, but keep their stored order at the end of the full
    // list.
    EXPECT_EQ(TFunctionWizard::Entries(TFunctionCategory::fcConstants),
              (QStringList{u"E"_qs, u"False"_qs, u"PI"_qs, u"True"_qs}));
    // Seven categories and the full list, which stands second.
    EXPECT_EQ(TFunctionWizard::CategoryNames().size(), 8);
    EXPECT_EQ(TFunctionWizard::CategoryNames()[1], u"All functions"_qs);
}

TEST(FunctionWizard, FormulasFollowTheEntrysShape) {
    // Each row holds entry, parameter and expected formula. The parameter is trimmed and used only
    // where the entry shows an argument list, so "ignored" leaves no trace in "=PI". NOWDMY and
    // NOWMDY are written out as a CONCATENATE of date parts.
    const std::tuple<const char16_t*, const char16_t*, const char16_t*> cases[] = {
        {u"SUM(range): sum of all cell values in range", u"A1:A3", u"=SUM(A1:A3)"},
        {u"SUM(range): sum of all cell values in range", u"  A1:A3 ", u"=SUM(A1:A3)"},
        {u"CEILING(parameter; significance) : rounds the parameter to the nearest multiple of significance", u"2.5; 2",
         u"=CEILING(2.5; 2)"},
        {u"PI", u"ignored", u"=PI"},
        {u"True", u"", u"=True"},
        {u"NOW: gets the current date and time", u"x", u"=NOW"},
        {u"NOWDMY: gets the current date as text in format Day/Month/Year", u"", u"=CONCATENATE(DAY(NOW),\"/\",MONTH(NOW),\"/\",YEAR(NOW))"},
        {u"NOWMDY: gets the current date as text in format Month/Day/Year", u"", u"=CONCATENATE(MONTH(NOW),\"/\",DAY(NOW),\"/\",YEAR(NOW))"},
    };
    for (const auto& [entry, param, formula] : cases)
        EXPECT_EQ(TFunctionWizard::BuildFormula(QString::fromUtf16(entry), QString::fromUtf16(param)),
                  QString::fromUtf16(formula));
}

TEST(FunctionWizard, EveryEntryIsAFunctionTheEngineKnowsAndWritesAFormulaThatParses) {
    for (const QString& entry : TFunctionWizard::Entries(TFunctionCategory::fcAllFunctions)) {
        // A negative index means that the engine does not know the name.
        EXPECT_GE(grid::FindFunction(NameOf(entry).toStdU16String()), 0) << entry.toStdString();
        // A plausible parameter for each shape of argument list.
        const QString param = entry.contains(u"range") ? u"A1:A3"_qs : entry.contains(u"text") ? u"\"a\"; 1; 1"_qs : u"1; 2"_qs;
        const QString formula = TFunctionWizard::BuildFormula(entry, param);
        const grid::TFormula f = grid::ParseFormula(formula.toStdU16String());
        // Only the syntax is checked, not the number of arguments: SQRT is given "1; 2" and still
        // has to parse.
        EXPECT_TRUE(f.Ok()) << formula.toStdString();
    }
}

TEST(FunctionWizard, StartsOnAllFunctionsWithTheFirstEntryAndOkFollowsTheSelection) {
    TFunctionWizard w(u"B2:B9"_qs);
    EXPECT_EQ(w.Category(), TFunctionCategory::fcAllFunctions);
    EXPECT_EQ(w.Selected(), 0);
    EXPECT_TRUE(w.OkEnabled());
    // The text passed to the constructor becomes the argument, and ABS is the first function of
    // the sorted list.
    EXPECT_EQ(w.Formula(), u"=ABS(B2:B9)"_qs);
    w.ChooseCategory(TFunctionCategory::fcCellRange);
    EXPECT_EQ(w.List().size(), 12);
    // Had the entry's text changed, indexOf would give -1, which selects nothing, and the next
    // check would fail.
    w.Select(static_cast<int>(w.List().indexOf(u"SUM(range): sum of all cell values in range"_qs)));
    EXPECT_EQ(w.Formula(), u"=SUM(B2:B9)"_qs);
    w.Select(-1);
    EXPECT_FALSE(w.OkEnabled());
    EXPECT_TRUE(w.Formula().isEmpty());
    // The list has 12 entries, so 99 is out of range and counts as no selection.
    w.Select(99);
    EXPECT_FALSE(w.OkEnabled());
    w.ChooseCategory(TFunctionCategory::fcConstants);
    // Choosing a category selects its first entry again, even after an invalid selection.
    EXPECT_EQ(w.Formula(), u"=E"_qs);
}

}  // namespace
}  // namespace notebook
