/*
 * Shows a list of programs and lets the user add, edit, delete and restore entries. The changes go
 * to FEditor, and after each one ShowList rebuilds the visible list from it, so the widget never
 * holds data of its own. Row numbers in the widget therefore serve directly as indexes into the
 * editor's Titles and Paths. OK and Cancel only set the dialog's result.
 */
#include "notebook/ProgramsDialog.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "notebook/ProgramEntryDialog.h"

namespace notebook {

TProgramsDialog::TProgramsDialog(const TProgramList& list, IPrompter& prompter, QWidget* owner)
    : QDialog(owner), FEditor(list, prompter) {
    setWindowTitle(u"Programs"_qs);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* h = new QHBoxLayout(this);
    tools = new QListWidget(this);
    h->addWidget(tools, 1);
    auto* column = new QVBoxLayout;
    addbtn = new QPushButton(u"Add"_qs, this);
    deletebtn = new QPushButton(u"Delete"_qs, this);
    editBtn = new QPushButton(u"Edit"_qs, this);
    restorebtn = new QPushButton(u"Restore"_qs, this);
    restorebtn->setToolTip(u"Restore Default Programs"_qs);
    OKBtn = new QPushButton(u"&OK"_qs, this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(u"Cancel"_qs, this);
    for (QPushButton* b : {addbtn, deletebtn, editBtn, restorebtn}) column->addWidget(b);
    column->addStretch();
    column->addWidget(OKBtn);
    column->addWidget(CancelBtn);
    h->addLayout(column);
    connect(addbtn, &QPushButton::clicked, this, &TProgramsDialog::addbtnClick);
    connect(editBtn, &QPushButton::clicked, this, &TProgramsDialog::editBtnClick);
    connect(deletebtn, &QPushButton::clicked, this, &TProgramsDialog::deletebtnClick);
    connect(restorebtn, &QPushButton::clicked, this, &TProgramsDialog::restorebtnClick);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    ShowList(-1);
}

// Clearing the widget loses its selection, so the caller names the row to select afterwards. A
// value outside the list, such as -1, selects nothing.
void TProgramsDialog::ShowList(int select) {
    tools->clear();
    tools->addItems(FEditor.List().Titles);
    if (select >= 0 && select < tools->count()) tools->setCurrentRow(select);
}

void TProgramsDialog::addbtnClick() {
    // Asked before the entry dialog opens, so the user does not fill in an entry that could not be
    // added.
    if (!FEditor.CanAdd()) return;
    TProgramEntryDialog dialog(u"Add Program"_qs, this);
    if (dialog.exec() != QDialog::Accepted) return;
    FEditor.Add(dialog.title->text(), dialog.programa->text());
    // Selects the last row, where the added entry is expected: with four entries after the
    // addition, that is row 3.
    ShowList(FEditor.List().Count() - 1);
}

void TProgramsDialog::editBtnClick() {
    const int index = tools->currentRow();
    // The row is -1 when nothing is selected, so this check has to come before Titles and Paths
    // are indexed with it.
    if (!FEditor.CanEdit(index)) return;
    TProgramEntryDialog dialog(u"Edit Program"_qs, this);
    dialog.title->setText(FEditor.List().Titles[index]);
    dialog.programa->setText(FEditor.List().Paths[index]);
    if (dialog.exec() != QDialog::Accepted) return;
    // The entry dialog is modal, so the list cannot change while it is open and index still means
    // the same entry.
    FEditor.Replace(index, dialog.title->text(), dialog.programa->text());
    ShowList(index);
}

void TProgramsDialog::deletebtnClick() {
    // The list is rebuilt only if the editor reports a deletion; otherwise the current selection
    // stays as it is.
    if (FEditor.Delete(tools->currentRow())) ShowList(-1);
}

void TProgramsDialog::restorebtnClick() {
    if (FEditor.RestoreDefaults()) ShowList(-1);
}

}  // namespace notebook
