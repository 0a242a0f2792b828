#pragma once
// TFunctionWizardDialog, the function wizard: a category box, the list of functions of the
// chosen category, the parameters, and OK (enabled only while a function is
// selected) and Cancel. The dialog only shows and forwards; TFunctionWizard,
// which the caller owns and reads after OK, decides lists and formula.

#include <QDialog>

#include "notebook/logic/FunctionWizard.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace notebook {

class TFunctionWizardDialog : public QDialog {
    Q_OBJECT
public:
    TFunctionWizardDialog(TFunctionWizard& wizard, QWidget* owner = nullptr);

    QComboBox* category;
    QListWidget* list;
    QLineEdit* param;
    QPushButton* ok;
    QPushButton* cancel;

    // Shows the dialog modally; true when OK was pressed (the wizard's
    // parameter and selection then hold the user's choice).
    static bool Run(TFunctionWizard& wizard, QWidget* owner);

private:
    void ShowList();

    TFunctionWizard& FWizard;
};

}  // namespace notebook
