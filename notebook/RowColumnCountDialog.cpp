/*
 * Asks for the row and column counts of a grid in two number fields. Run wraps the whole exchange:
 * it shows the current counts, waits for the user and copies the new ones back.
 */
#include "notebook/RowColumnCountDialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "notebook/logic/SpreadsheetCommands.h"

namespace notebook {

TRowColumnCountDialog::TRowColumnCountDialog(int colCount, int rowCount, QWidget* owner) : QDialog(owner) {
    setWindowTitle(QString::fromLatin1(kRowColCountCaption));
    auto* v = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    rows = new QSpinBox(this);
    cols = new QSpinBox(this);
    // The ranges are set before the values, as a new QSpinBox stops at 99. With a limit of 1000, a
    // grid of 1500 rows gets 1500 as its upper bound, so its count is not clamped.
    rows->setRange(kMinGridLines, std::max(kMaxGridLines, rowCount));
    cols->setRange(kMinGridLines, std::max(kMaxGridLines, colCount));
    rows->setValue(rowCount);
    cols->setValue(colCount);
    form->addRow(u"Row Count"_qs, rows);
    form->addRow(u"Column Count"_qs, cols);
    v->addLayout(form);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(u"&OK"_qs, this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(u"Cancel"_qs, this);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    v->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TRowColumnCountDialog::Run(int& colCount, int& rowCount, QWidget* owner) {
    TRowColumnCountDialog dialog(colCount, rowCount, owner);
    // On Cancel both references keep the values they came with.
    if (dialog.exec() != QDialog::Accepted) return false;
    colCount = dialog.cols->value();
    rowCount = dialog.rows->value();
    return true;
}

}  // namespace notebook
