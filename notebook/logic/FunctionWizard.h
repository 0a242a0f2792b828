#pragma once
// The decisions of the function wizard TFunctionWizardDialog, without widgets: the function
// catalogue by category (one text line per entry: name, parameters in
// parentheses when it takes any, ": " and what it does), the order of the
// lists, which entry is selected, and the formula OK writes into the cell.
//
// Lists are sorted as text without regard to case; "All functions" lists the
// entries of the six function categories once each, sorted, followed by the
// four constants in their stored order.

#include <QString>
#include <QStringList>

namespace notebook {

// In the order of the category box.
enum class TFunctionCategory : int {
    fcConstants,
    fcAllFunctions,
    fcSingleParameter,
    fcMultiParameter,
    fcCellRange,
    fcDateTime,
    fcLogical,
    fcString,
};

inline constexpr const char* kFunctionWizardCaption = "Function Wizard";
inline constexpr const char* kFunctionWizardParameters = "Parameters or Range";
inline constexpr const char* kFunctionWizardHelp =
    "When working with cell ranges:  1. select the range; 2. click the cell when the function will be placed; "
    "3. click the fx button";

class TFunctionWizard {
public:
    // The box's texts, in TFunctionCategory order.
    static QStringList CategoryNames();
    // The entries of a category as listed.
    static QStringList Entries(TFunctionCategory category);
    // The formula for an entry and the parameter text:
    //   an entry shorter than 6 characters (a constant): "=" + the entry;
    //   an entry with "(": "=" + the entry up to its first "(" + the trimmed parameter + ")";
    //   otherwise the name before the first ":": NOWDMY and NOWMDY give a date
    //   formula, any other name "=" + the name.
    static QString BuildFormula(const QString& entry, const QString& param);

    // Starts with "All functions" chosen; param is preset (with the last range selected).
    explicit TFunctionWizard(const QString& param = {});

    TFunctionCategory Category() const { return FCategory; }
    // Fills the list with the category's entries and selects the first.
    void ChooseCategory(TFunctionCategory category);
    const QStringList& List() const { return FList; }
    // -1 for none; a row outside the list selects none.
    int Selected() const { return FSelected; }
    void Select(int row);
    // OK is enabled only while an entry is selected.
    bool OkEnabled() const { return FSelected >= 0; }
    QString Param;
    // The formula OK writes; empty while nothing is selected.
    QString Formula() const;

private:
    TFunctionCategory FCategory = TFunctionCategory::fcAllFunctions;
    QStringList FList;
    int FSelected = -1;
};

}  // namespace notebook
