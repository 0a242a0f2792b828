/*
 * Asks for the size and border of a new table and hands the answers out through three plain
 * getters, which read the widgets directly.
 */
#include "notebook/InsertTableDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "notebook/logic/RichTextCommands.h"

namespace notebook {

TInsertTableDialog::TInsertTableDialog(QWidget* owner) : QDialog(owner) {
    setWindowTitle(u"Insert Table"_qs);
    auto* v = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    cols = new QSpinBox(this);
    rows = new QSpinBox(this);
    // Both boxes get the same limits. The range is set before the value because setValue clamps to
    // the range in force at that moment.
    for (QSpinBox* box : {cols, rows}) {
        box->setRange(kTableMin, kTableMax);
        box->setValue(kTableDefault);
    }
    form->addRow(u"Number of Columns"_qs, cols);
    form->addRow(u"Number of Rows"_qs, rows);
    auto* border = new QHBoxLayout;
    // The two buttons share this dialog as parent, so Qt keeps them exclusive and Border only
    // needs to look at "Yes".
    borderYes = new QRadioButton(u"Yes"_qs, this);
    borderNo = new QRadioButton(u"No"_qs, this);
    borderYes->setChecked(true);
    border->addWidget(borderYes);
    border->addWidget(borderNo);
    border->addStretch();
    form->addRow(u"Border"_qs, border);
    v->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    v->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

int TInsertTableDialog::Columns() const { return cols->value(); }

int TInsertTableDialog::Rows() const { return rows->value(); }

bool TInsertTableDialog::Border() const { return borderYes->isChecked(); }

}  // namespace notebook
