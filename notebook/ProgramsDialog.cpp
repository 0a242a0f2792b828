#include "notebook/ProgramsDialog.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "notebook/ProgramEntryDialog.h"

namespace notebook {

TFmytools::TFmytools(const TProgramList& list, IPrompter& prompter, QWidget* owner)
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
    connect(addbtn, &QPushButton::clicked, this, &TFmytools::addbtnClick);
    connect(editBtn, &QPushButton::clicked, this, &TFmytools::editBtnClick);
    connect(deletebtn, &QPushButton::clicked, this, &TFmytools::deletebtnClick);
    connect(restorebtn, &QPushButton::clicked, this, &TFmytools::restorebtnClick);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    ShowList(-1);
}

void TFmytools::ShowList(int select) {
    tools->clear();
    tools->addItems(FEditor.List().Titles);
    if (select >= 0 && select < tools->count()) tools->setCurrentRow(select);
}

void TFmytools::addbtnClick() {
    if (!FEditor.CanAdd()) return;
    Tfaddtool dialog(u"Add Program"_qs, this);
    if (dialog.exec() != QDialog::Accepted) return;
    FEditor.Add(dialog.title->text(), dialog.programa->text());
    ShowList(FEditor.List().Count() - 1);
}

void TFmytools::editBtnClick() {
    const int index = tools->currentRow();
    if (!FEditor.CanEdit(index)) return;
    Tfaddtool dialog(u"Edit Program"_qs, this);
    dialog.title->setText(FEditor.List().Titles[index]);
    dialog.programa->setText(FEditor.List().Paths[index]);
    if (dialog.exec() != QDialog::Accepted) return;
    FEditor.Replace(index, dialog.title->text(), dialog.programa->text());
    ShowList(index);
}

void TFmytools::deletebtnClick() {
    if (FEditor.Delete(tools->currentRow())) ShowList(-1);
}

void TFmytools::restorebtnClick() {
    if (FEditor.RestoreDefaults()) ShowList(-1);
}

}  // namespace notebook
