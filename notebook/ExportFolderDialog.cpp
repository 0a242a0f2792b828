/*
 * Asks whether text notes are exported as HTML or plain text. AskExportFormat runs the dialog
 * modally and turns the checked button into an index, or -1 when it is not accepted. Remembering
 * the answer for the next call is left to the caller, who passes it in as last.
 */
#include "notebook/ExportFolderDialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "notebook/logic/ImportExport.h"

namespace notebook {

// Any last other than exportText preselects HTML, so one button is checked from the start and
// ItemIndex has a valid answer.
TExportFolderDialog::TExportFolderDialog(int last, QWidget* owner) : QDialog(owner) {
    setWindowTitle(u"Select Note Format"_qs);
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(u"Any Spreadsheets Notes will be exported as CSV files"_qs, this));
    expoas = new QGroupBox(u" Export Text Notes as "_qs, this);
    auto* g = new QVBoxLayout(expoas);
    htmlItem = new QRadioButton(u"HTML Files (*.html)"_qs, expoas);
    textItem = new QRadioButton(u"Text Only Files (*.txt)"_qs, expoas);
    g->addWidget(htmlItem);
    g->addWidget(textItem);
    (last == exportText ? textItem : htmlItem)->setChecked(true);
    v->addWidget(expoas);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(u"&OK"_qs, QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    buttons->addButton(u"Cancel"_qs, QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    v->addWidget(buttons);
}

int TExportFolderDialog::ItemIndex() const { return textItem->isChecked() ? exportText : exportHtml; }

int AskExportFormat(int last, QWidget* owner) {
    TExportFolderDialog dialog(last, owner);
    // The choice is read while the dialog still exists, as its buttons go with it.
    return dialog.exec() == QDialog::Accepted ? dialog.ItemIndex() : -1;
}

}  // namespace notebook
