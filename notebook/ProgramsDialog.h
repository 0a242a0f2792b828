#pragma once
// TProgramsDialog ("Configure Programs..."): edits a copy of the Programs menu's list
// through TProgramsEditor; the caller takes List() when the dialog ends with OK.

#include <QDialog>

#include "notebook/logic/ProgramsMenu.h"

class QListWidget;
class QPushButton;

namespace notebook {

class TProgramsDialog : public QDialog {
    Q_OBJECT
public:
    TProgramsDialog(const TProgramList& list, IPrompter& prompter, QWidget* owner = nullptr);
    const TProgramList& List() const { return FEditor.List(); }

    QListWidget* tools;
    QPushButton *addbtn, *deletebtn, *editBtn, *restorebtn, *OKBtn, *CancelBtn;

private:
    void ShowList(int select);
    void addbtnClick();
    void editBtnClick();
    void deletebtnClick();
    void restorebtnClick();

    TProgramsEditor FEditor;
};

}  // namespace notebook
