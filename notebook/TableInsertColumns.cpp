/*
 * Builds the dialog that asks how many table columns to insert and on which side; once it is
 * accepted, the caller reads the answers through Count and Before.
 */
#include "notebook/TableInsertColumns.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

#include "notebook/logic/RichTextCommands.h"

namespace notebook {

TFTableInsertColumns::TFTableInsertColumns(QWidget* owner) : QDialog(owner) {
    setWindowTitle(u"Insert Columns"_qs);
    auto* v = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    howMany = new QSpinBox(this);
    // The range must be set before the value: a spin box clamps setValue to its current range, so
    // a later setRange could alter the default.
    howMany->setRange(kTableMin, kTableMax);
    howMany->setValue(kInsertColumnsDefault);
    form->addRow(u"How Many?"_qs, howMany);
    v->addLayout(form);
    before = new QCheckBox(u"Insert before current Column"_qs, this);
    v->addWidget(before);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    v->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

int TFTableInsertColumns::Count() const { return howMany->value(); }

bool TFTableInsertColumns::Before() const { return before->isChecked(); }

}  // namespace notebook
